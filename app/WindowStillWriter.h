#pragma once

#include "storage/StorageServices.h"

namespace divari {

class DIVUZAV30Eze;

// The JPEG writer thread's save step: stores the held camera frame, then keeps
// Capture and Freeze off for a second.
class WindowStillWriter final : public StillWriter {
public:
    explicit WindowStillWriter(DIVUZAV30Eze &window) : window_(window) {}
    void SaveHeldFrame() override;

private:
    DIVUZAV30Eze &window_;
};

} // namespace divari
