#pragma once

namespace divari {

// The JPEG writer thread's save step: writes the held frame.
class StillWriter {
public:
    virtual ~StillWriter() = default;
    // Saves the held frame and clears the request.
    virtual void SaveHeldFrame() = 0;
};

} // namespace divari
