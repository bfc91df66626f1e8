#include "app/AllocatorSettings.h"

#include <malloc.h>

namespace divari {

void SetAllocatorForFrames()
{
    // Frame buffers (2.7 MB at 1280 x 720), the recording's frame queue, the
    // encoder's and the decoders' pictures come and go with every recording,
    // playback window and thumbnail. By default glibc raises its mmap
    // threshold to the size of each mapped block freed, so that all later
    // ones come from the heaps of whichever thread asks for them (one more
    // per writer or decoder thread), where the small blocks placed between
    // them keep the freed room from going back to the system: resident
    // memory then grew by megabytes a minute over an examination. A fixed
    // threshold (it also fixes the trim threshold) keeps every large block in
    // a mapping of its own, returned to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
}

} // namespace divari
