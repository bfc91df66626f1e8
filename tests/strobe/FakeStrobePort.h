#pragma once

#include "strobe/StrobePort.h"

#include <deque>
#include <vector>

namespace divari::test {

// A strobe channel whose writer runs when the test says: it records the
// reports the writer took and hands out queued input reports.
class FakeStrobePort final : public StrobePort {
public:
    bool isOpen() const override { return open; }
    bool writeReport(std::span<const uint8_t> report) override
    {
        if (!open) {
            ++refused;
            return false;
        }
        if (pending)
            ++replaced;
        buffer.assign(report.begin(), report.end());
        pending = true;
        return true;
    }
    bool writePending() const override { return pending; }
    std::optional<HidReport> takeReport() override
    {
        if (input.empty())
            return std::nullopt;
        HidReport report = input.front();
        input.pop_front();
        return report;
    }

    // One writer cycle: the waiting report goes to the device.
    void writerCycle()
    {
        if (pending)
            sent.push_back(buffer);
        pending = false;
    }
    // A report of the device; `count` bytes of it arrived (the rest is left over).
    void queue(std::vector<uint8_t> bytes, std::size_t count)
    {
        bytes.resize(8, 0);
        input.push_back({bytes, count});
    }
    void queue(std::vector<uint8_t> bytes)
    {
        const std::size_t count = bytes.size();
        queue(std::move(bytes), count);
    }

    bool open = true;
    bool pending = false;
    int replaced = 0;
    int refused = 0; // writes tried on a closed channel
    std::vector<uint8_t> buffer;
    std::vector<std::vector<uint8_t>> sent;
    std::deque<HidReport> input;
};

} // namespace divari::test
