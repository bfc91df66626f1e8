// Lab USB camera: a UVC device played from user space through gadgetfs on
// dummy_hcd's device controller, so that uvcvideo on the same machine
// drives it as it drives a real USB camera. Its streaming interface offers
// uncompressed YUYV (format 1) and MJPEG (format 2) at one size, each with
// its own discrete frame intervals, and streams over a bulk endpoint:
// dummy_hcd moves no isochronous data, and the kernel's own UVC gadget
// function streams only that way. The product string is the model's name,
// which uvcvideo gives its node as the card name.
//
// Its camera terminal has auto-exposure mode, exposure time, iris and zoom
// (absolute), its processing unit brightness, contrast, white balance
// temperature and its automatic mode, each answering GET_CUR, GET_MIN,
// GET_MAX, GET_RES, GET_DEF, GET_INFO, GET_LEN and SET_CUR. A camera head
// reports its buttons through zoom or iris: the test changes a value from
// the device's side, as a pressed button does. GET_INFO tells get and set,
// as most cameras do, and for the controls named by --auto-update also that
// the camera changes them itself; uvcvideo keeps the value of the others
// once it has read it.
//
//   devicelab_uvc_camera --model NAME --size WxH --yuyv-intervals N[,N...]
//                        --mjpeg-intervals N[,N...]      (100 ns units)
//                        [--auto-update NAME[,NAME...]]
//
// The device answers the host's probe and commit with the format, frame
// and interval the host asked for when it offers them (else its first
// interval of that format), and once committed streams the lab picture
// (LabPicture.h, frame number stamped) in the committed format at the
// committed rate. Events on standard output:
//   connected high|full            the host enumerates it
//   committed yuyv|mjpeg WxH N     the host committed a format (N: interval)
//   set NAME N                     the host set a control (SET_CUR)
//   read NAME N                    the host read a control's value (GET_CUR)
//   changed NAME N                 the device's own change is in place
//   error TEXT
// Commands on standard input: "value NAME N" changes a control from the
// device's side (a head button); "quit" (or the input's end, SIGTERM,
// SIGINT) unplugs it. NAME: ae-mode, exposure, iris, zoom, brightness,
// contrast, wb-temperature, wb-auto.

#include "LabFixture.h"
#include "LabPicture.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <linux/usb/video.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using divari::lab::Event;
using divari::lab::g_stop;

namespace {

constexpr char kMountPoint[] = "/dev/gadget";
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kBulkIn = USB_DIR_IN | 1;
// One payload: its header and data; uvcvideo reads it in bulk transfers of
// at most 32 packets, which is this much at high speed.
constexpr uint32_t kMaxPayload = 16384;
constexpr std::size_t kProbeSize = 26; // UVC 1.0 probe and commit
// The units of the control chain: camera terminal, processing unit, then
// the streaming terminal.
constexpr uint8_t kCameraTerminal = 1;
constexpr uint8_t kOutputTerminal = 2;
constexpr uint8_t kProcessingUnit = 3;

struct Options {
    std::string model;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> intervals[2];  // by format: 0 YUYV, 1 MJPEG
    std::vector<std::string> autoUpdate; // controls the camera changes itself
};

std::vector<uint32_t> ParseIntervals(const std::string &text)
{
    std::vector<uint32_t> list;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        list.push_back(static_cast<uint32_t>(std::strtoul(text.substr(at, end - at).c_str(), nullptr, 10)));
        at = end + 1;
    }
    return list;
}

bool ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--model")
            o.model = value;
        else if (key == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2)
                return false;
        } else if (key == "--yuyv-intervals")
            o.intervals[0] = ParseIntervals(value);
        else if (key == "--mjpeg-intervals")
            o.intervals[1] = ParseIntervals(value);
        else if (key == "--auto-update") {
            for (std::size_t at = 0; at < value.size();) {
                const std::size_t end = std::min(value.find(',', at), value.size());
                o.autoUpdate.push_back(value.substr(at, end - at));
                at = end + 1;
            }
        } else
            return false;
    }
    const auto valid = [](const std::vector<uint32_t> &list) {
        return !list.empty() && std::find(list.begin(), list.end(), 0u) == list.end();
    };
    return argc % 2 == 1 && !o.model.empty() && o.width > 0 && o.height > 0 && o.width % 2 == 0 &&
           valid(o.intervals[0]) && valid(o.intervals[1]);
}

// Little-endian descriptor bytes.
class Bytes {
public:
    Bytes &u8(unsigned v)
    {
        data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes &u16(unsigned v) { return u8(v & 0xff).u8(v >> 8); }
    Bytes &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes &add(const Bytes &other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    void put16(std::size_t at, unsigned v)
    {
        data.at(at) = static_cast<uint8_t>(v & 0xff);
        data.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
    std::vector<uint8_t> data;
};

// A frame descriptor of format `subtype + 1` with discrete intervals.
Bytes Frame(uint8_t subtype, const Options &o, const std::vector<uint32_t> &intervals, uint32_t bufferSize)
{
    const uint32_t bitsPerFrame = static_cast<uint32_t>(o.width * o.height * 16);
    Bytes b;
    b.u8(26 + 4 * intervals.size()).u8(USB_DT_CS_INTERFACE).u8(subtype).u8(1).u8(0);
    b.u16(static_cast<unsigned>(o.width)).u16(static_cast<unsigned>(o.height));
    b.u32(bitsPerFrame).u32(bitsPerFrame * 60).u32(bufferSize).u32(intervals.front());
    b.u8(static_cast<unsigned>(intervals.size()));
    for (const uint32_t interval : intervals)
        b.u32(interval);
    return b;
}

// The whole configuration: the video control interface (camera terminal to
// streaming terminal) and the streaming interface with its bulk endpoint.
Bytes Configuration(const Options &o, unsigned bulkPacket)
{
    const uint32_t frameBytes = static_cast<uint32_t>(o.width * o.height * 2);
    Bytes control;
    control.u8(13).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_HEADER).u16(0x0100).u16(13 + 18 + 11 + 9).u32(48000000);
    control.u8(1).u8(kStreamingInterface);
    // Camera terminal controls: D1 auto-exposure mode, D3 exposure time,
    // D7 iris, D9 zoom (absolute).
    control.u8(18).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_INPUT_TERMINAL).u8(kCameraTerminal).u16(UVC_ITT_CAMERA);
    control.u8(0).u8(0).u16(0).u16(0).u16(0).u8(3).u8(0x8a).u8(0x02).u8(0x00);
    // Processing unit (UVC 1.0 layout) controls: D0 brightness, D1 contrast,
    // D6 white balance temperature, D12 its automatic mode.
    control.u8(11).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_PROCESSING_UNIT).u8(kProcessingUnit).u8(kCameraTerminal);
    control.u16(0).u8(2).u8(0x43).u8(0x10).u8(0);
    control.u8(9)
        .u8(USB_DT_CS_INTERFACE)
        .u8(UVC_VC_OUTPUT_TERMINAL)
        .u8(kOutputTerminal)
        .u16(UVC_TT_STREAMING);
    control.u8(0).u8(kProcessingUnit).u8(0);

    Bytes formats;
    static const uint8_t kYuy2[16] = {'Y',  'U',  'Y',  '2',  0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    formats.u8(27).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_FORMAT_UNCOMPRESSED).u8(1).u8(1);
    for (const uint8_t byte : kYuy2)
        formats.u8(byte);
    formats.u8(16).u8(1).u8(0).u8(0).u8(0).u8(0);
    formats.add(Frame(UVC_VS_FRAME_UNCOMPRESSED, o, o.intervals[0], frameBytes));
    formats.u8(11).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_FORMAT_MJPEG).u8(2).u8(1).u8(0).u8(1).u8(0).u8(0).u8(0);
    formats.u8(0);
    formats.add(Frame(UVC_VS_FRAME_MJPEG, o, o.intervals[1], frameBytes));

    Bytes streaming;
    const unsigned headerLength = 13 + 2;
    streaming.u8(headerLength).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_INPUT_HEADER).u8(2);
    streaming.u16(headerLength + static_cast<unsigned>(formats.data.size())).u8(kBulkIn).u8(0).u8(2);
    streaming.u8(0).u8(0).u8(0).u8(1).u8(0).u8(0);
    streaming.add(formats);

    Bytes config;
    config.u8(USB_DT_CONFIG_SIZE).u8(USB_DT_CONFIG).u16(0).u8(2).u8(1).u8(0).u8(USB_CONFIG_ATT_ONE).u8(250);
    // Interface association, then each interface with its class descriptors.
    config.u8(8)
        .u8(USB_DT_INTERFACE_ASSOCIATION)
        .u8(0)
        .u8(2)
        .u8(USB_CLASS_VIDEO)
        .u8(UVC_SC_VIDEO_INTERFACE_COLLECTION);
    config.u8(0).u8(0);
    config.u8(USB_DT_INTERFACE_SIZE).u8(USB_DT_INTERFACE).u8(0).u8(0).u8(0).u8(USB_CLASS_VIDEO);
    config.u8(UVC_SC_VIDEOCONTROL).u8(0).u8(0);
    config.add(control);
    config.u8(USB_DT_INTERFACE_SIZE).u8(USB_DT_INTERFACE).u8(kStreamingInterface).u8(0).u8(1);
    config.u8(USB_CLASS_VIDEO).u8(UVC_SC_VIDEOSTREAMING).u8(0).u8(0);
    config.add(streaming);
    config.u8(USB_DT_ENDPOINT_SIZE)
        .u8(USB_DT_ENDPOINT)
        .u8(kBulkIn)
        .u8(USB_ENDPOINT_XFER_BULK)
        .u16(bulkPacket)
        .u8(0);
    config.put16(2, static_cast<unsigned>(config.data.size()));
    return config;
}

Bytes DeviceDescriptor()
{
    Bytes d;
    // Miscellaneous class with interface associations; Linux Foundation's
    // ids for a gadget's own use.
    d.u8(USB_DT_DEVICE_SIZE).u8(USB_DT_DEVICE).u16(0x0200).u8(USB_CLASS_MISC).u8(2).u8(1).u8(64);
    d.u16(0x1d6b).u16(0x0102).u16(0x0100).u8(1).u8(2).u8(0).u8(1);
    return d;
}

Bytes StringDescriptor(const std::string &text)
{
    Bytes s;
    s.u8(2 + 2 * text.size()).u8(USB_DT_STRING);
    for (const char c : text)
        s.u16(static_cast<unsigned char>(c));
    return s;
}

// What probe and commit carry (UVC 1.0 layout).
struct StreamControl {
    uint8_t format = 1; // 1 YUYV, 2 MJPEG
    uint32_t interval = 0;
};

// The camera's controls: what the host may ask and set, and what the
// device's own side (a head button) changes. The host's requests come on the
// main thread, the device's changes on the input thread.
class Controls {
public:
    struct Control {
        const char *name;
        uint8_t entity;
        uint8_t selector;
        uint8_t size;
        bool isSigned;
        int32_t min, max, res, def;
        int32_t cur;
        bool autoUpdate = false;
    };

    explicit Controls(const std::vector<std::string> &autoUpdate)
        : controls_{{
              // Auto-exposure mode: a bitmap; GET_RES lists the modes offered
              // (1 manual, 8 aperture priority).
              {"ae-mode", kCameraTerminal, UVC_CT_AE_MODE_CONTROL, 1, false, 0, 0, 0x09, 8, 8},
              // Exposure time in 100 us units.
              {"exposure", kCameraTerminal, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, false, 1, 10000, 1, 156,
               156},
              {"iris", kCameraTerminal, UVC_CT_IRIS_ABSOLUTE_CONTROL, 2, false, 0, 100, 1, 0, 0},
              {"zoom", kCameraTerminal, UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, false, 0, 30, 1, 0, 0},
              {"brightness", kProcessingUnit, UVC_PU_BRIGHTNESS_CONTROL, 2, true, -64, 64, 1, 0, 0},
              {"contrast", kProcessingUnit, UVC_PU_CONTRAST_CONTROL, 2, false, 0, 64, 1, 32, 32},
              {"wb-temperature", kProcessingUnit, UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, false, 2800,
               6500, 1, 4600, 4600},
              {"wb-auto", kProcessingUnit, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, false, 0, 1, 1,
               1, 1},
          }}
    {
        for (Control &c : controls_)
            c.autoUpdate = std::find(autoUpdate.begin(), autoUpdate.end(), c.name) != autoUpdate.end();
    }

    bool Knows(const std::string &name) const
    {
        return std::any_of(controls_.begin(), controls_.end(),
                           [&](const Control &c) { return name == c.name; });
    }

    // Answers one class request on the control interface; false stalls it.
    bool Request(const usb_ctrlrequest &setup, int ep0)
    {
        const uint8_t entity = setup.wIndex >> 8;
        const uint8_t selector = setup.wValue >> 8;
        std::unique_lock lock(mutex_);
        Control *control = nullptr;
        for (Control &c : controls_)
            if (c.entity == entity && c.selector == selector)
                control = &c;
        if (!control)
            return false;
        const std::size_t size = std::min<std::size_t>(control->size, setup.wLength);
        const auto answer = [&](int32_t value) {
            uint8_t data[4];
            for (std::size_t i = 0; i < sizeof data; ++i)
                data[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
            lock.unlock();
            return Answer(ep0, data, size);
        };
        switch (setup.bRequest) {
        case UVC_SET_CUR: {
            lock.unlock();
            uint8_t data[8] = {};
            const ssize_t n = read(ep0, data, sizeof data);
            if (n < 0 && errno == EIDRM)
                Event("error the host's next request came before this one's data was taken");
            if (n < control->size)
                return true;
            uint32_t raw = 0;
            for (std::size_t i = 0; i < control->size; ++i)
                raw |= static_cast<uint32_t>(data[i]) << (8 * i);
            int32_t value = static_cast<int32_t>(raw);
            if (control->isSigned && control->size < 4) {
                const uint32_t sign = 1u << (8 * control->size - 1);
                value = static_cast<int32_t>((raw ^ sign)) - static_cast<int32_t>(sign);
            }
            lock.lock();
            control->cur = value;
            const std::string name = control->name;
            lock.unlock();
            Event("set " + name + " " + std::to_string(value));
            return true;
        }
        case UVC_GET_CUR: {
            const int32_t value = control->cur;
            const std::string name = control->name;
            const bool answered = answer(value);
            Event("read " + name + " " + std::to_string(value));
            return answered;
        }
        case UVC_GET_MIN:
            return answer(control->min);
        case UVC_GET_MAX:
            return answer(control->max);
        case UVC_GET_RES:
            return answer(control->res);
        case UVC_GET_DEF:
            return answer(control->def);
        case UVC_GET_INFO: {
            const uint8_t info = static_cast<uint8_t>(UVC_CONTROL_CAP_GET | UVC_CONTROL_CAP_SET |
                                                      (control->autoUpdate ? UVC_CONTROL_CAP_AUTOUPDATE : 0));
            lock.unlock();
            return Answer(ep0, &info, 1);
        }
        case UVC_GET_LEN: {
            const uint8_t length[2] = {control->size, 0};
            lock.unlock();
            return Answer(ep0, length, std::min<std::size_t>(2, setup.wLength));
        }
        default:
            return false;
        }
    }

    // "value NAME N" from the device's own side.
    void Command(const std::string &line)
    {
        char name[32] = {};
        long value = 0;
        if (std::sscanf(line.c_str(), "value %31s %ld", name, &value) != 2) {
            Event("error unknown command: " + line);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            for (Control &c : controls_)
                if (name == std::string(c.name)) {
                    c.cur = static_cast<int32_t>(value);
                    Event("changed " + std::string(name) + " " + std::to_string(value));
                    return;
                }
        }
        Event("error no control " + std::string(name));
    }

    static bool Answer(int ep0, const void *data, std::size_t size)
    {
        if (write(ep0, data, size) < 0)
            Event(std::string("error answering the host: ") + std::strerror(errno));
        return true;
    }

private:
    std::mutex mutex_;
    std::array<Control, 8> controls_;
};

class Camera {
public:
    explicit Camera(Options o) : o_(std::move(o))
    {
        probe_.interval = o_.intervals[0].front();
        committed_ = probe_;
    }

    // Answers one class request on the streaming interface; false stalls it.
    bool StreamingRequest(const usb_ctrlrequest &setup, int ep0)
    {
        const unsigned selector = setup.wValue >> 8;
        if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
            return false;
        uint8_t data[64] = {};
        switch (setup.bRequest) {
        case UVC_SET_CUR: {
            const ssize_t n = read(ep0, data, sizeof data);
            if (n < 0 && errno == EIDRM)
                Event("error the host's next request came before this one's data was taken");
            if (n < 9)
                return true; // a short or failed data stage: nothing to take
            StreamControl asked;
            asked.format = data[2] == 2 ? 2 : 1;
            std::memcpy(&asked.interval, data + 4, 4);
            const std::vector<uint32_t> &offered = o_.intervals[asked.format - 1];
            if (std::find(offered.begin(), offered.end(), asked.interval) == offered.end())
                asked.interval = offered.front();
            if (selector == UVC_VS_PROBE_CONTROL) {
                probe_ = asked;
            } else {
                std::lock_guard lock(mutex_);
                committed_ = asked;
                ++commits_;
                changed_.notify_all();
                Event(std::string("committed ") + (asked.format == 2 ? "mjpeg " : "yuyv ") +
                      std::to_string(o_.width) + "x" + std::to_string(o_.height) + " " +
                      std::to_string(asked.interval));
            }
            return true;
        }
        case UVC_GET_CUR:
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_DEF: {
            StreamControl answer = probe_;
            if (setup.bRequest == UVC_GET_DEF)
                answer = StreamControl{1, o_.intervals[0].front()};
            if (selector == UVC_VS_COMMIT_CONTROL) {
                std::lock_guard lock(mutex_);
                answer = committed_;
            }
            Bytes b;
            b.u16(0).u8(answer.format).u8(1).u32(answer.interval).u16(0).u16(0).u16(0).u16(0).u16(0);
            b.u32(static_cast<uint32_t>(o_.width * o_.height * 2)).u32(kMaxPayload);
            return Answer(ep0, b.data.data(), std::min<std::size_t>(kProbeSize, setup.wLength));
        }
        case UVC_GET_INFO: {
            const uint8_t info = 0x03; // supports GET and SET
            return Answer(ep0, &info, 1);
        }
        case UVC_GET_LEN: {
            const uint8_t length[2] = {kProbeSize, 0};
            return Answer(ep0, length, std::min<std::size_t>(2, setup.wLength));
        }
        default:
            return false;
        }
    }

    static bool Answer(int ep0, const void *data, std::size_t size)
    {
        if (write(ep0, data, size) < 0)
            Event(std::string("error answering the host: ") + std::strerror(errno));
        return true;
    }

    // Streams the committed format into the bulk endpoint, from each commit
    // on, until stopped. A write blocks while the host reads nothing.
    void Stream(int endpoint)
    {
        StreamUntilStopped(endpoint);
        streamEnded_ = true;
    }
    bool StreamEnded() const { return streamEnded_; }

    void StreamUntilStopped(int endpoint)
    {
        const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
        std::vector<uint8_t> frame = divari::lab::MakeYuyvFrame(o_.width, o_.height, 0);
        std::vector<uint8_t> jpeg(tjBufSize(o_.width, o_.height, TJSAMP_422));
        std::vector<uint8_t> payload(kMaxPayload);
        uint8_t fid = 0;
        uint32_t number = 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!g_stop) {
            StreamControl control;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return commits_ > 0 || g_stop; });
                control = committed_;
            }
            if (g_stop)
                break;
            divari::lab::StampFrameNumber(frame.data(), o_.width, number++);
            const uint8_t *data = frame.data();
            std::size_t size = frame.size();
            if (control.format == 2) {
                const std::vector<uint8_t> rgb = divari::lab::YuyvToRgb(frame.data(), o_.width, o_.height);
                unsigned char *out = jpeg.data();
                unsigned long jpegSize = jpeg.size();
                if (tjCompress2(encoder.get(), rgb.data(), o_.width, 0, o_.height, TJPF_RGB, &out, &jpegSize,
                                TJSAMP_422, 90, TJFLAG_NOREALLOC) != 0) {
                    Event(std::string("error JPEG encoding: ") + tjGetErrorStr2(encoder.get()));
                    return;
                }
                data = jpeg.data();
                size = jpegSize;
            }
            fid ^= UVC_STREAM_FID;
            while (size > 0) {
                std::size_t chunk = std::min<std::size_t>(size, kMaxPayload - 2);
                // A payload shorter than the largest ends with a short
                // packet; one of whole packets would run into the next.
                if (chunk + 2 < kMaxPayload && (chunk + 2) % 512 == 0)
                    --chunk;
                const bool last = chunk == size;
                payload[0] = 2;
                payload[1] = static_cast<uint8_t>(UVC_STREAM_EOH | fid | (last ? UVC_STREAM_EOF : 0));
                std::memcpy(payload.data() + 2, data, chunk);
                if (write(endpoint, payload.data(), chunk + 2) < 0) {
                    if (errno != EINTR && errno != ESHUTDOWN)
                        Event(std::string("error streaming: ") + std::strerror(errno));
                    return;
                }
                data += chunk;
                size -= chunk;
            }
            // The committed rate, or slower where emulation cannot keep up.
            next.tv_nsec += static_cast<long>(control.interval) * 100;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
                next = now;
            else
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    void Wake()
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    const Options &options() const { return o_; }

private:
    Options o_;
    StreamControl probe_;
    std::mutex mutex_;
    std::condition_variable changed_;
    StreamControl committed_;
    int commits_ = 0;
    std::atomic<bool> streamEnded_{false};
};

// Enables the bulk endpoint for the speed the host connected at.
int EnableBulkEndpoint()
{
    const int fd = open((std::string(kMountPoint) + "/ep1in-bulk").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Event(std::string("error no bulk endpoint ep1in-bulk: ") + std::strerror(errno));
        return -1;
    }
    Bytes b;
    b.u32(1);
    for (const unsigned packet : {64u, 512u})
        b.u8(USB_DT_ENDPOINT_SIZE)
            .u8(USB_DT_ENDPOINT)
            .u8(kBulkIn)
            .u8(USB_ENDPOINT_XFER_BULK)
            .u16(packet)
            .u8(0);
    if (write(fd, b.data.data(), b.data.size()) < 0) {
        Event(std::string("error enabling the bulk endpoint: ") + std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void OnStop(int)
{
    g_stop = true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s --model NAME --size WxH --yuyv-intervals N[,N...] --mjpeg-intervals N[,N...]"
                     " [--auto-update NAME[,NAME...]]\n",
                     argv[0]);
        return 2;
    }
    Controls controls(o.autoUpdate);
    for (const std::string &name : o.autoUpdate)
        if (!controls.Knows(name)) {
            std::fprintf(stderr, "%s: no control %s\n", argv[0], name.c_str());
            return 2;
        }
    // No SA_RESTART: a stop interrupts the blocking reads and writes.
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    mkdir(kMountPoint, 0755);
    // gadgetfs takes one mount; a camera that was killed may have left its.
    umount2(kMountPoint, MNT_DETACH);
    if (mount("gadgetfs", kMountPoint, "gadgetfs", 0, nullptr) != 0) {
        Event(std::string("error cannot mount gadgetfs (gadgetfs and dummy_hcd loaded?): ") +
              std::strerror(errno));
        return 1;
    }
    const int ep0 = open((std::string(kMountPoint) + "/dummy_udc").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0) {
        Event(std::string("error no dummy_udc in gadgetfs: ") + std::strerror(errno));
        umount(kMountPoint);
        return 1;
    }
    Bytes setup;
    setup.u32(0).add(Configuration(o, 64)).add(Configuration(o, 512)).add(DeviceDescriptor());
    if (write(ep0, setup.data.data(), setup.data.size()) < 0) {
        Event(std::string("error gadgetfs refused the descriptors: ") + std::strerror(errno));
        close(ep0);
        umount(kMountPoint);
        return 1;
    }

    // gadgetfs holds one request at a time: the host's next one, which
    // follows the data of a SET_CUR at once, cancels that SET_CUR unless its
    // data was taken first, and stalls an answer not yet given. The device's
    // side keeps up only ahead of the host's thread.
    // The test's thread shares the first processor with it: there the
    // device's side, woken with the host's thread, always runs first.
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    sched_setaffinity(0, sizeof first, &first);
    sched_param realtime{};
    realtime.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO, &realtime) != 0)
        Event(std::string("error no real-time priority for the device's side: ") + std::strerror(errno));

    Camera camera(o);
    const pthread_t mainThread = pthread_self();
    // Input ends or says quit: the camera is unplugged.
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "quit")
            controls.Command(line);
        pthread_kill(mainThread, SIGTERM);
    });
    // Ends with the process: it may be blocked reading the test's pipe.
    input.detach();

    int bulk = -1;
    std::thread streamer;
    usb_gadgetfs_event events[5];
    while (!g_stop) {
        const ssize_t n = read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno != EINTR)
                Event(std::string("error reading the host's requests: ") + std::strerror(errno));
            if (errno == EINTR || errno == EIDRM || errno == EAGAIN)
                continue;
            break;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
            const usb_gadgetfs_event &event = events[i];
            if (event.type == GADGETFS_CONNECT) {
                Event(std::string("connected ") + (event.u.speed == USB_SPEED_HIGH ? "high" : "full"));
                continue;
            }
            if (event.type != GADGETFS_SETUP)
                continue;
            const usb_ctrlrequest &req = event.u.setup;
            bool answered = false;
            if ((req.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD) {
                if (req.bRequest == USB_REQ_GET_DESCRIPTOR && (req.wValue >> 8) == USB_DT_STRING) {
                    const unsigned index = req.wValue & 0xff;
                    Bytes s;
                    if (index == 0)
                        s.u8(4).u8(USB_DT_STRING).u16(0x0409);
                    else if (index == 1)
                        s = StringDescriptor("DIVARI device lab");
                    else if (index == 2)
                        s = StringDescriptor(o.model);
                    answered =
                        !s.data.empty() &&
                        Camera::Answer(ep0, s.data.data(), std::min<std::size_t>(s.data.size(), req.wLength));
                } else if (req.bRequest == USB_REQ_SET_CONFIGURATION) {
                    if ((req.wValue & 0xff) != 0 && bulk < 0) {
                        bulk = EnableBulkEndpoint();
                        if (bulk >= 0)
                            streamer = std::thread([&camera, bulk] {
                                // Frames at the ordinary priority.
                                sched_param normal{};
                                pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
                                camera.Stream(bulk);
                            });
                    }
                    // Acknowledged once the endpoint is ready for the host.
                    (void)!read(ep0, nullptr, 0);
                    answered = true;
                } else if (req.bRequest == USB_REQ_SET_INTERFACE) {
                    (void)!read(ep0, nullptr, 0);
                    answered = true;
                } else if (req.bRequest == USB_REQ_GET_INTERFACE) {
                    const uint8_t alternate = 0;
                    answered = Camera::Answer(ep0, &alternate, 1);
                }
            } else if ((req.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS &&
                       (req.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE &&
                       (req.wIndex & 0xff) == kStreamingInterface) {
                answered = camera.StreamingRequest(req, ep0);
            } else if ((req.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS &&
                       (req.bRequestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE &&
                       (req.wIndex & 0xff) == 0) {
                answered = controls.Request(req, ep0);
            }
            if (!answered) {
                // Stalled: a read for a request with data to the host, a
                // write for one from it.
                uint8_t none = 0;
                if (req.bRequestType & USB_DIR_IN)
                    (void)!read(ep0, &none, 0);
                else
                    (void)!write(ep0, &none, 0);
            }
        }
    }

    g_stop = true;
    camera.Wake();
    // A write the host no longer reads blocks until a signal interrupts it;
    // the streamer may be just about to start one, so until it has ended.
    if (streamer.joinable()) {
        while (!camera.StreamEnded()) {
            pthread_kill(streamer.native_handle(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        streamer.join();
    }
    if (bulk >= 0)
        close(bulk);
    // Unplugged: closing the controller's file unregisters the device.
    close(ep0);
    umount(kMountPoint);
    return 0;
}
