#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <QString>

#include <memory>
#include <string>

namespace divari {

// The reader of a stored recording, for the playback window and the
// thumbnails. Whatever the file holds, no call throws: a reader that cannot
// open, or a recording whose frames are larger than any camera's (refused
// before a frame is decoded), reports zero for every property and reads no
// frames; a read or seek that fails inside a decoding library is a frame that
// did not come. Each frame is converted into a picture of the size it was
// decoded at; a frame of another size than the recording declares is damaged
// and passed over (its position still counts), never read into a picture of
// the declared size. Not shared between threads by itself: the window holds a
// mutex around every call.
class RecordingReader {
public:
    RecordingReader();
    ~RecordingReader();
    RecordingReader(const RecordingReader &) = delete;
    RecordingReader &operator=(const RecordingReader &) = delete;

    // False when the file is not opened; reason() says why. `callTimeoutMs`
    // (0: none) bounds the opening and, afterwards, each read, grab and seek:
    // a file that stalls the demuxer longer ends the call as a failure.
    bool open(const std::string &path, int callTimeoutMs = 0);
    void release();
    bool isOpened() const;
    const QString &reason() const { return reason_; }

    // What the recording declares (cv::CAP_PROP_FRAME_COUNT, _FPS,
    // _FRAME_WIDTH, _FRAME_HEIGHT) and the index of the next frame
    // (cv::CAP_PROP_POS_FRAMES); 0 when not opened, not known or asked for
    // anything else.
    double property(int id);
    // The next frame, BGR; false (and `frame` empty) at the end or when the
    // file cannot be read further.
    bool read(cv::Mat &frame);
    // Passes over the next frame without converting it; false at the end.
    bool grab();
    // Sets the index of the next frame to be read: the next read returns
    // frame `position` exactly.
    bool seek(int position);

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    QString reason_;
};

} // namespace divari
