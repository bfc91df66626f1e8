#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace divari::test {

// What FFmpeg's demuxer and decoder make of a recorded file.
struct AviProbe {
    bool opened = false;
    std::string format;
    int codecId = 0;
    uint32_t codecTag = 0;
    double fps = 0;
    int width = 0;
    int height = 0;
    int packets = 0;
    int decoded = 0; // frames the decoder returned without error
    // The length the file declares, in frames, and so in seconds at `fps`:
    // how long a player plays it.
    int64_t declaredFrames = 0;
    double seconds() const { return fps > 0 ? double(declaredFrames) / fps : 0.0; }
    // Of each decoded frame: its place on the timeline (its time in frames)
    // and the number NumberedFrame drew into it.
    std::vector<int64_t> places;
    std::vector<int> numbers;
};

AviProbe ProbeAvi(const std::string &path);

// The number of the frame on screen at `place` after a seek there through
// the file's index with FFmpeg (the picture before it at an empty place);
// -1 when the seek or the decoding fails.
int NumberAtPlace(const std::string &path, int64_t place);

// Every frame OpenCV's reader returns, in order.
std::vector<cv::Mat> ReadAllWithOpenCV(const std::string &path, double *fps = nullptr);

// A frame whose content tells its number: a bar whose position moves with
// it over a gradient, plus the number in the top-left pixel block's colour.
cv::Mat NumberedFrame(cv::Size size, int number);
// The number NumberedFrame wrote, read back from a decoded frame.
int FrameNumberOf(const cv::Mat &decoded);

} // namespace divari::test
