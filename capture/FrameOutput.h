#pragma once

namespace cv {
class Mat;
}

namespace divari {

// Where the frame grabber hands each processed frame: the live display in
// the program, a recording fake in tests. Called on the backend's streaming
// thread with g_FrameMutex held; the frame is valid only during the call.
class FrameOutput {
public:
    virtual ~FrameOutput() = default;
    virtual void DisplayFrame(const cv::Mat &frame) = 0;
};

} // namespace divari
