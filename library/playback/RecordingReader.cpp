#include "library/playback/RecordingReader.h"

#include "capture/StoredPictureLimits.h"

#include <exception>

namespace divari {

namespace {

bool OpenWith(cv::VideoCapture &capture, const std::string &path, int api)
{
    try {
        if (capture.open(path, api) && capture.isOpened())
            return true;
    } catch (const std::exception &) {
        // A damaged file is a reader that did not open.
    }
    try {
        capture.release();
    } catch (const std::exception &) {
    }
    return false;
}

} // namespace

bool RecordingReader::open(const std::string &path)
{
    release();
    reason_.clear();
    // Both readers that can open the program's recordings; other back ends
    // (the GStreamer one among them) are not tried on a stored file.
    if (!OpenWith(capture_, path, cv::CAP_FFMPEG) && !OpenWith(capture_, path, cv::CAP_OPENCV_MJPEG)) {
        reason_ = QStringLiteral("cannot be opened");
        return false;
    }
    // Checked before the first frame is decoded: a header that declares
    // frames beyond any camera's would have every read allocate for them.
    if (!StoredPictureSizeAllowed(int64_t(property(cv::CAP_PROP_FRAME_WIDTH)),
                                  int64_t(property(cv::CAP_PROP_FRAME_HEIGHT)), &reason_)) {
        release();
        return false;
    }
    return true;
}

void RecordingReader::release()
{
    try {
        capture_.release();
    } catch (const std::exception &) {
    }
}

double RecordingReader::property(int id)
{
    if (!capture_.isOpened())
        return 0.0;
    try {
        return capture_.get(id);
    } catch (const std::exception &) {
        return 0.0;
    }
}

bool RecordingReader::read(cv::Mat &frame)
{
    bool got = false;
    try {
        got = capture_.isOpened() && capture_.read(frame) && !frame.empty();
    } catch (const std::exception &) {
        got = false;
    }
    if (!got)
        frame.release();
    return got;
}

bool RecordingReader::grab()
{
    try {
        return capture_.isOpened() && capture_.grab();
    } catch (const std::exception &) {
        return false;
    }
}

bool RecordingReader::seek(int position)
{
    try {
        return capture_.isOpened() && capture_.set(cv::CAP_PROP_POS_FRAMES, position);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace divari
