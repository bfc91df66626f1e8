/*
 * Opens one simulated camera, ends the process unless it delivers the size and format the figures
 * are given for, then passes its frames to the benchmark's callback and counts them until
 * destruction.
 */
#include "bench/support/CameraStream.h"

#include "platform/sim/SimulatedCaptureBackend.h"

#include <linux/videodev2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace divari::bench {

namespace {

[[noreturn]] void Fail(const char *model, const char *what)
{
    std::fprintf(stderr, "simulated camera %s: %s\n", model, what);
    std::exit(1);
}

} // namespace

SimulatedStream::SimulatedStream(const Stream &stream, bool mjpeg, FrameCallback onFrame, bool raisesPriority)
{
    auto backend = std::make_unique<SimulatedCaptureBackend>(std::vector<std::string>{stream.model}, mjpeg);
    backend->setRaisesPriority(raisesPriority);
    backend_ = std::move(backend);
    device_ = backend_->open(backend_->listDevices().at(0));
    if (!device_)
        Fail(stream.model, "does not open");
    const CaptureFormat format = device_->currentFormat();
    if (format.width != stream.width || format.height != stream.height)
        Fail(stream.model, "streams another size");
    // Fails either way round: MJPEG wanted but not set, or set on a raw run.
    if (mjpeg != (format.fourcc == V4L2_PIX_FMT_MJPEG))
        Fail(stream.model, "streams another format");
    const auto start = std::chrono::steady_clock::now();
    const bool started = device_->start(
        [this, onFrame = std::move(onFrame)](FrameBuffer &frame) {
            if (onFrame)
                onFrame(frame);
            // Counted after onFrame returns, so frames() leaves out a frame still being handled.
            ++frames_;
        },
        {});
    startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!started)
        Fail(stream.model, "does not start");
}

SimulatedStream::~SimulatedStream()
{
    // The callback counts in frames_ through `this`, and frames_ is declared after device_, so it
    // would be destroyed first: stop before any member goes.
    device_->stop();
}

} // namespace divari::bench
