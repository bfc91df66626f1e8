// The allocator as the program sets it up: a camera frame, the recording's
// frame queue and a thumbnail stay in mappings of their own after one such
// block was freed, and go back to the system when they are freed, so that
// what a recording or a playback window took does not stay resident.
#include "app/AllocatorSettings.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <malloc.h>

#include <cstddef>
#include <vector>

namespace divari {
namespace {

std::size_t MappedBytes()
{
    return mallinfo2().hblkhd;
}

TEST(AllocatorSettingsTest, LargeBlocksKeepMappingsOfTheirOwnAfterOneWasFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer brings its own allocator";
#endif
    SetAllocatorForFrames();
    struct Case {
        const char *what;
        cv::Size size;
        int type;
    };
    for (const Case &c : {Case{"camera frame", {1280, 720}, CV_8UC3}, Case{"thumbnail", {246, 139}, CV_8UC4},
                          Case{"Full HD frame", {1920, 1080}, CV_8UC3}}) {
        SCOPED_TRACE(c.what);
        const std::size_t bytes = static_cast<std::size_t>(c.size.area()) * CV_ELEM_SIZE(c.type);
        ASSERT_GE(bytes, static_cast<std::size_t>(kLargeBlockBytes));
        // glibc by default raises its threshold to the size of a mapped block
        // that is freed: from then on such blocks come from the heap.
        cv::Mat(c.size, c.type, cv::Scalar::all(1)).release();
        const std::size_t before = MappedBytes();
        {
            std::vector<cv::Mat> queue;
            for (int i = 0; i < 4; ++i)
                queue.emplace_back(c.size, c.type, cv::Scalar::all(i));
            EXPECT_GE(MappedBytes(), before + 4 * bytes);
        }
        EXPECT_EQ(MappedBytes(), before);
    }
}

} // namespace
} // namespace divari
