/*
 * Runs a hidraw device through two worker threads that share one report slot in each direction.
 * Opening checks the ids, takes the report lengths from the descriptor, sizes the buffers and
 * starts both workers; closing raises the stop flag, wakes them, joins them and only then closes
 * the node. Incoming data goes from the reader's buffer into the input slot, and taking it lets
 * the reader go on; outgoing data goes through the output slot into the writer's copy. One mutex
 * guards the slots and flags, and one condition variable wakes whoever waits on them.
 */
#include "hid/HidChannel.h"

#include "hid/HidReportDescriptor.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace divari {

namespace {

// Interrupted or not ready yet: the next cycle tries again.
bool Retry(int error)
{
    return error == EINTR || error == EAGAIN;
}

std::string Ids(uint16_t vendor, uint16_t product)
{
    // Four digits, a colon, four digits and the terminator take 10 bytes, as in "0483:7e60".
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

} // namespace

HidChannel::HidChannel(HidOps ops) : ops_(std::move(ops)) {}

HidChannel::~HidChannel()
{
    close();
}

HidOpenResult HidChannel::open(const std::string &path, uint16_t vendor, uint16_t product)
{
    // The old workers must be gone before the descriptor and buffers they use without the lock are
    // replaced.
    close();
    HidOpenResult result;
    // Non-blocking, so that a read or write with nothing to do returns EAGAIN and the worker gets
    // back to its stop check.
    const int fd = ops_.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        result.status = error == EACCES || error == EPERM ? HidOpenStatus::Refused : HidOpenStatus::Failed;
        result.error = path + ": " + std::strerror(error);
        return result;
    }
    const auto fail = [&](const std::string &why) {
        ops_.close(fd);
        result.status = HidOpenStatus::Failed;
        result.error = path + ": " + why;
        return result;
    };

    hidraw_devinfo info{};
    if (ops_.ioctl(fd, HIDIOCGRAWINFO, &info) != 0)
        return fail(std::string("device ids unreadable: ") + std::strerror(errno));
    // The kernel structure holds the ids as signed 16-bit values; without the cast an id of 0x8000
    // or more would turn negative and never match.
    const auto gotVendor = static_cast<uint16_t>(info.vendor);
    const auto gotProduct = static_cast<uint16_t>(info.product);
    if (gotVendor != vendor || gotProduct != product)
        return fail("is " + Ids(gotVendor, gotProduct) + ", not " + Ids(vendor, product));
    int size = 0;
    if (ops_.ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0)
        return fail(std::string("report descriptor unreadable: ") + std::strerror(errno));
    // The upper bound is the capacity of the descriptor's value array, which the span below relies
    // on.
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE)
        return fail("report descriptor of " + std::to_string(size) + " bytes");
    hidraw_report_descriptor descriptor{};
    // The kernel reads this field to learn how many bytes to copy out.
    descriptor.size = static_cast<uint32_t>(size);
    if (ops_.ioctl(fd, HIDIOCGRDESC, &descriptor) != 0)
        return fail(std::string("report descriptor unreadable: ") + std::strerror(errno));
    const HidReportLengths lengths =
        ParseReportDescriptor(std::span<const uint8_t>(descriptor.value, descriptor.size));
    if (!lengths.ok)
        return fail("report descriptor refused: " + lengths.error);

    // Up to here a failure closes the local descriptor itself; from here on close() is what lets
    // it go.
    fd_ = fd;
    numbered_ = lengths.numbered;
    readBuffer_.assign(lengths.input, 0);
    sendBuffer_.assign(lengths.output, 0);
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
        hungUp_ = false;
        inputLength_ = lengths.input;
        outputLength_ = lengths.output;
        input_.assign(lengths.input, 0);
        inputCount_ = 0;
        inputReady_ = false;
        output_.assign(lengths.output, 0);
        writePending_ = false;
    }
    // Set before the workers start: a reader that meets a hang-up at once clears it, and setting
    // it afterwards would undo that.
    open_ = true;
    // Both are tried, so that the user hears of each that failed.
    result.readThreadError = ops_.createThread(&reader_, &HidChannel::ReaderBody, this);
    readerRunning_ = result.readThreadError == 0;
    result.writeThreadError = ops_.createThread(&writer_, &HidChannel::WriterBody, this);
    writerRunning_ = result.writeThreadError == 0;
    // When just one worker started, its running flag makes close() join that one alone.
    if (!readerRunning_ || !writerRunning_) {
        close();
        result.status = HidOpenStatus::ThreadFailed;
        result.error = path + ": worker not started";
        return result;
    }
    ++openings_;
    result.status = HidOpenStatus::Opened;
    return result;
}

void HidChannel::close()
{
    {
        std::lock_guard lock(mutex_);
        // Changed under the lock, so that a worker between testing its condition and falling
        // asleep cannot miss the wake-up.
        stop_ = true;
    }
    wake_.notify_all();
    open_ = false;
    // The node is closed only after both workers have ended, so that neither
    // touches a number the system may already have given to another file.
    if (readerRunning_)
        pthread_join(reader_, nullptr);
    if (writerRunning_)
        pthread_join(writer_, nullptr);
    readerRunning_ = false;
    writerRunning_ = false;
    if (fd_ >= 0)
        ops_.close(fd_);
    // With this and the cleared running flags, a second close() joins and closes nothing.
    fd_ = -1;
    std::lock_guard lock(mutex_);
    stop_ = false;
    hungUp_ = false;
    inputLength_ = 0;
    outputLength_ = 0;
    inputReady_ = false;
    inputCount_ = 0;
    writePending_ = false;
}

bool HidChannel::stillOpen()
{
    if (!open_ || fd_ < 0)
        return false;
    // A poll that waits for nothing answers at once, with the hang-up of a
    // device that went away.
    pollfd watch{fd_, 0, 0};
    // poll() reports these three conditions even though no events were asked for.
    if (ops_.poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)))
        hangUp();
    return isOpen();
}

std::size_t HidChannel::inputLength() const
{
    std::lock_guard lock(mutex_);
    return inputLength_;
}

std::size_t HidChannel::outputLength() const
{
    std::lock_guard lock(mutex_);
    return outputLength_;
}

bool HidChannel::writeReport(std::span<const uint8_t> report)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_ || hungUp_ || outputLength_ == 0)
            return false;
        const std::size_t count = std::min(report.size(), outputLength_);
        std::copy_n(report.begin(), count, output_.begin());
        // Clears what an earlier, longer report left behind: 3 bytes for a length of 64 are
        // followed by 61 zeros.
        std::fill(output_.begin() + static_cast<std::ptrdiff_t>(count), output_.end(), 0);
        writePending_ = true;
    }
    wake_.notify_all();
    return true;
}

bool HidChannel::writePending() const
{
    std::lock_guard lock(mutex_);
    return writePending_;
}

std::optional<HidReport> HidChannel::takeReport()
{
    std::unique_lock lock(mutex_);
    if (!inputReady_)
        return std::nullopt;
    inputReady_ = false;
    // Copied rather than moved, because input_ has to keep its length: the reader swaps it with
    // its own buffer and reads into it next.
    HidReport report{input_, inputCount_};
    lock.unlock();
    // The reader waits for this to read the next report.
    wake_.notify_all();
    return report;
}

void HidChannel::setReportListener(std::function<void()> listener)
{
    // The reader calls the listener under this lock, so a call in progress is waited out before
    // the swap.
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void *HidChannel::ReaderBody(void *self)
{
    static_cast<HidChannel *>(self)->readerLoop();
    return nullptr;
}

void *HidChannel::WriterBody(void *self)
{
    static_cast<HidChannel *>(self)->writerLoop();
    return nullptr;
}

bool HidChannel::stopping() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

// Joins nothing and leaves the node open, because it may run on a worker, which cannot join
// itself. The flag ends the writer's wait, and a report still queued is dropped.
void HidChannel::hangUp()
{
    {
        std::lock_guard lock(mutex_);
        hungUp_ = true;
        writePending_ = false;
        open_ = false;
    }
    wake_.notify_all();
}

void HidChannel::readerLoop()
{
    // Without identifiers hidraw delivers the data alone, so it is read in from byte 1: 64 bytes
    // read give a count of 65.
    const std::size_t skip = numbered_ ? 0 : 1; // byte 0 stays the identifier 0
    for (;;) {
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            held = inputReady_;
        }
        // Also true when the device has no input bytes to read; the reader then polls for a
        // hang-up only.
        const bool waiting = held || readBuffer_.size() <= skip;
        // While a report waits unconsumed, the next stays in the kernel's
        // queue; the poll still sees a hang-up. Once the report is taken the
        // reader goes on at once, without waiting out its cycle.
        pollfd watch{fd_, static_cast<short>(waiting ? 0 : POLLIN), 0};
        // With a report held the poll just looks for a hang-up, as the cycle is spent in the wait
        // below, which takeReport() and close() can cut short.
        const int ready = ops_.poll(&watch, 1, held ? 0 : kCycleMs);
        if (held && ready >= 0 && !(watch.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(kCycleMs),
                           [this] { return stop_ || !inputReady_; });
            continue;
        }
        if (ready < 0) {
            if (Retry(errno))
                continue;
            hangUp();
            return;
        }
        if (ready == 0)
            continue;
        if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            hangUp();
            return;
        }
        if (!(watch.revents & POLLIN) || waiting)
            continue;
        // After a swap this buffer holds an older report, whose tail would otherwise show behind a
        // short one.
        std::fill(readBuffer_.begin(), readBuffer_.end(), 0);
        const ssize_t got = ops_.read(fd_, readBuffer_.data() + skip, readBuffer_.size() - skip);
        if (got < 0) {
            if (Retry(errno))
                continue;
            hangUp();
            return;
        }
        if (got == 0)
            continue;
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        // Both buffers were sized to the same input length, so swapping hands the report over
        // without copying and leaves the reader a buffer of the right size.
        input_.swap(readBuffer_);
        inputCount_ = std::min(static_cast<std::size_t>(got) + skip, input_.size());
        inputReady_ = true;
        // Under the lock, so that a listener replaced or cleared is never
        // called after: its owner may be gone.
        if (listener_)
            listener_();
    }
}

void HidChannel::writerLoop()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || hungUp_ || writePending_; });
            if (stop_ || hungUp_)
                return;
            // The writer sends its own copy: the GUI may queue the next report meanwhile.
            std::copy(output_.begin(), output_.end(), sendBuffer_.begin());
            writePending_ = false;
        }
        for (;;) {
            // Any result that is not negative counts as the whole report sent; no remainder is
            // written.
            if (ops_.write(fd_, sendBuffer_.data(), sendBuffer_.size()) >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // Waits up to one cycle for room, then checks for a stop, since close() would
                // otherwise hang in its join while the device accepts nothing.
                pollfd watch{fd_, POLLOUT, 0};
                ops_.poll(&watch, 1, kCycleMs);
                if (stopping())
                    return;
                continue;
            }
            hangUp();
            return;
        }
    }
}

} // namespace divari
