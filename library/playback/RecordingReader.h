#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <QString>

#include <string>

namespace divari {

// The playback window's reader of a stored recording. Whatever the file
// holds, no call throws: a reader that cannot open, or a recording whose
// frames are larger than any camera's (refused before a frame is decoded),
// reports zero for every property and reads no frames; a read or seek that
// fails inside a decoding library is a frame that did not come. Not shared
// between threads by itself: the window holds a mutex around every call.
class RecordingReader {
public:
    // False when the file is not opened; reason() says why.
    bool open(const std::string &path);
    void release();
    bool isOpened() const { return capture_.isOpened(); }
    const QString &reason() const { return reason_; }

    // What the recording declares; 0 when not opened or not known.
    double property(int id);
    // The next frame; false (and `frame` empty) at the end or on a damaged one.
    bool read(cv::Mat &frame);
    // Passes over the next frame without decoding it; false at the end.
    bool grab();
    // Sets the index of the next frame to be read.
    bool seek(int position);

private:
    cv::VideoCapture capture_;
    QString reason_;
};

} // namespace divari
