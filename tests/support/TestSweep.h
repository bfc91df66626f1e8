#pragma once

// Sweeps of single-threaded code over many values (every colour, every
// picture size) run whole in the normal build. The sanitizer builds, many
// times slower, take every kSweepStep-th value: the same code paths, fewer
// values through them.

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace divari::test {

#ifdef DIVARI_TEST_SWEEP_STEP
constexpr int kSweepStep = DIVARI_TEST_SWEEP_STEP;
#else
constexpr int kSweepStep = 1;
#endif

// Every kSweepStep-th value, the first and the last always among them.
template <typename T>
std::vector<T> Sampled(std::initializer_list<T> values)
{
    std::vector<T> taken;
    std::size_t index = 0;
    for (const T &value : values) {
        if (index % kSweepStep == 0 || index + 1 == values.size())
            taken.push_back(value);
        ++index;
    }
    return taken;
}

} // namespace divari::test
