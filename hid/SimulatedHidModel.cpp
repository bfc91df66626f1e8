/*
 * Describes the simulated devices and plays the strobe light's side of its protocol. For each kind
 * it gives the option name, title, product number and a generated report descriptor. The strobe
 * part checks a command frame, stores the value if it is in range and builds the status frame that
 * answers it; autoReport() yields frames by time instead. Nothing here takes a lock, so callers
 * that share a SimulatedStrobe must do so.
 */
#include "hid/SimulatedHidModel.h"

#include "hid/HidDevicePath.h"

namespace divari {

std::vector<uint8_t> SimulatedHidDescriptor(std::span<const uint8_t> inputIds,
                                            std::span<const uint8_t> outputIds)
{
    // Report Size and Report Count are global items and hold for each report added below: 7 fields
    // of 8 bits, so 8 bytes with the identifier. Two inputs and no output make 16 + 2 * 6 + 1 = 29
    // bytes.
    std::vector<uint8_t> d = {
        0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x07,       //   Report Count (7)
    };
    // The count runs on from inputs to outputs, so no usage repeats: one input and one output get
    // 2 and 3.
    uint8_t usage = 0x02;
    for (uint8_t id : inputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x81, 0x02}); // Report ID, Usage, Input (Data,Var,Abs)
    for (uint8_t id : outputIds)
        d.insert(d.end(), {0x85, id, 0x09, usage++, 0x91, 0x02}); // Report ID, Usage, Output (Data,Var,Abs)
    d.push_back(0xC0);                                            // End Collection
    return d;
}

SimulatedHidInfo SimulatedHidDevice(SimulatedHidKind kind)
{
    static constexpr uint8_t pedals[] = {kPedal1Report, kPedal2Report};
    static constexpr uint8_t cameraIn[] = {kCameraKeyReport};
    static constexpr uint8_t cameraOut[] = {kCameraCommandReport};
    static constexpr uint8_t strobeIn[] = {kStrobeStatusReport};
    static constexpr uint8_t strobeOut[] = {kStrobeCommandReport};
    switch (kind) {
    case SimulatedHidKind::FootSwitch:
        return {kind, "footswitch", "Foot Switch", kFootSwitchProduct, SimulatedHidDescriptor(pedals, {})};
    case SimulatedHidKind::CameraKey:
        return {kind, "camerakey", "Camera Key", kCameraKeyProduct,
                SimulatedHidDescriptor(cameraIn, cameraOut)};
    case SimulatedHidKind::Strobe:
        return {kind, "strobe", "Strobe Light", kStrobeProduct, SimulatedHidDescriptor(strobeIn, strobeOut)};
    }
    return {kind, "", "", 0, {}};
}

std::optional<SimulatedHidKind> SimulatedHidKindFromOption(std::string_view option)
{
    for (SimulatedHidKind kind : kSimulatedHidKinds) {
        // The match is exact, so "Strobe" is not found.
        if (SimulatedHidDevice(kind).option == option)
            return kind;
    }
    return std::nullopt;
}

std::string SimulatedHidKnownNames()
{
    std::string names;
    for (SimulatedHidKind kind : kSimulatedHidKinds) {
        if (!names.empty())
            names += ", ";
        names += SimulatedHidDevice(kind).option;
    }
    return names;
}

std::vector<uint8_t> StrobeFrame(uint8_t id, uint8_t code, uint16_t value)
{
    std::vector<uint8_t> f(kSimulatedReportBytes, 0);
    f[0] = id;
    f[1] = code;
    // The value goes high byte first, and the checksum is the sum of the first four bytes modulo
    // 256. Identifier 1, code 7 and value 511 give 1, 7, 1, 255 and the checksum 264 - 256 = 8.
    f[2] = static_cast<uint8_t>(value >> 8);
    f[3] = static_cast<uint8_t>(value & 0xFF);
    f[4] = static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]);
    return f;
}

bool StrobeChecksumOk(std::span<const uint8_t> f)
{
    return f.size() >= 5 && static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3]) == f[4];
}

std::optional<std::vector<uint8_t>> SimulatedStrobe::answer(std::span<const uint8_t> frame)
{
    // A short, foreign or damaged frame gets no answer at all. Bytes after the fifth are not
    // examined.
    if (frame.size() < 5 || frame[0] != kStrobeCommandReport || !StrobeChecksumOk(frame))
        return std::nullopt;
    const uint8_t code = frame[1];
    const auto value = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    auto setting = settings_.find(code);
    // A code without a setting is acknowledged, with the code itself in the value field.
    if (setting == settings_.end())
        return StrobeFrame(kStrobeStatusReport, kAcknowledgeCode, code);
    // A value out of range leaves the setting as it was, and the answer carries the value in
    // force: code 5 with 150 returns the earlier value.
    if (!outOfRange(frame))
        setting->second = value;
    return StrobeFrame(kStrobeStatusReport, code, setting->second);
}

bool SimulatedStrobe::outOfRange(std::span<const uint8_t> frame)
{
    if (frame.size() < 5)
        return false;
    const auto value = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    switch (frame[1]) {
    case 2:
    case 3:
        return value > 1;
    case 5:
        return value > 100;
    case 6:
        return value > 10;
    // Both ends are allowed: 50 and 1000 pass, 49 and 1001 do not.
    case 7:
        return value < 50 || value > 1000;
    default:
        return false;
    }
}

std::optional<std::vector<uint8_t>> SimulatedStrobe::autoReport(Clock::time_point now)
{
    if (period_.count() <= 0 || now < nextReport_)
        return std::nullopt;
    // Counted from now, not from the missed time, so a late call causes no burst: with a period of
    // 1000 ms, a report due at 5000 and asked for at 5300 is next due at 6300. The time moves on
    // even if autoStrobe() then says no.
    nextReport_ = now + period_;
    if (!autoStrobe())
        return std::nullopt;
    return statusFrame(kFrequencyCode);
}

std::vector<uint8_t> SimulatedStrobe::statusFrame(uint8_t code) const
{
    // This code is answered from a constant, whatever settings_ holds; other codes without a
    // setting report 0.
    if (code == kFrequencyCode)
        return StrobeFrame(kStrobeStatusReport, code, kWorkingFrequency);
    const auto setting = settings_.find(code);
    return StrobeFrame(kStrobeStatusReport, code, setting == settings_.end() ? 0 : setting->second);
}

} // namespace divari
