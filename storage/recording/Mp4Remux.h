#pragma once

#include <cstdint>
#include <string>

namespace divari {

// What a recording's stream is, as its MP4 copy carries it.
struct Mp4RemuxResult {
    bool ok = false;
    std::string error;  // why not, when !ok
    int64_t frames = 0; // coded pictures in the MP4 (the AVI's empty places hold none)
    int64_t places = 0; // places on the recording's timeline, empty ones included
    int rateNum = 0;    // the recording's declared rate, frames per second as a fraction
    int rateDen = 1;
    int width = 0;
    int height = 0;
    int profile = 0;    // H.264 profile_idc (100: High)
    int level = 0;      // H.264 level_idc (32: 3.2)
    uint64_t bytes = 0; // size of the MP4 written
};

// Copies the H.264 stream of a recording (AVI) into an MP4 file at `mp4`
// (created or truncated), packet for packet: no picture is decoded or
// encoded again. The AVI's empty places (frames repeated on the timeline)
// become the longer duration of the picture before them. On failure the
// MP4 is left for the caller to remove.
Mp4RemuxResult RemuxRecordingToMp4(const std::string &avi, const std::string &mp4);

} // namespace divari
