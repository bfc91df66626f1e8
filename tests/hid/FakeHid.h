#pragma once

// The tests' names for the simulated hidraw kernel (hid/sim/SimulatedHidraw.h),
// the one stand-in for the kernel that the simulated devices run on too.

#include "hid/HidDeviceTable.h"
#include "hid/sim/SimulatedHidraw.h"

#include <cstdint>
#include <vector>

namespace divari::fake {

using Bytes = std::vector<uint8_t>;
using HidStep = SimulatedHidrawStep;
using FakeHidNode = SimulatedHidrawNode;
using FakeHidKernel = SimulatedHidraw;

// The report descriptor of the lab devices: 7 data bytes per identifier.
inline Bytes LabDescriptor(const std::vector<uint8_t> &inputIds, const std::vector<uint8_t> &outputIds)
{
    return VendorReportDescriptor(inputIds, outputIds);
}

} // namespace divari::fake
