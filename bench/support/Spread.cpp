/*
 * Sorts a copy of the samples once and picks the percentiles from it by rank.
 */
#include "bench/support/Spread.h"

#include <algorithm>
#include <cmath>

namespace divari::bench {

double Percentile(const std::vector<double> &sorted, double p)
{
    // Ranks count from 1: ten samples at 0.95 give ceil(9.5) = 10, the largest.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

Spread Summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {Percentile(samples, 0.50), Percentile(samples, 0.95), Percentile(samples, 0.99), samples.back(),
            samples.size()};
}

} // namespace divari::bench
