#include "storage/recording/AviFrameQueue.h"
#include "AviProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace divari {
namespace {

using namespace std::chrono_literals;
using test::FrameNumberOf;
using test::NumberedFrame;

TEST(AviFrameQueueTest, KeepsArrivalOrderAndCountsOnlyOverflowAsLost)
{
    const cv::Size size(64, 48);
    AviFrameQueue queue(4, size);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(queue.offer(NumberedFrame(size, i)), i < 4) << i;
    EXPECT_EQ(queue.offered(), 6u);
    EXPECT_EQ(queue.lost(), 2u);
    EXPECT_EQ(queue.highWater(), 4);

    // Two out, two more in: the ring wraps and the order holds.
    for (int expected : {0, 1}) {
        const cv::Mat *front = queue.front(0ms);
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(FrameNumberOf(*front), expected);
        queue.pop();
    }
    EXPECT_TRUE(queue.offer(NumberedFrame(size, 6)));
    EXPECT_TRUE(queue.offer(NumberedFrame(size, 7)));
    for (int expected : {2, 3, 6, 7}) {
        const cv::Mat *front = queue.front(0ms);
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(FrameNumberOf(*front), expected);
        queue.pop();
    }
    EXPECT_EQ(queue.front(10ms), nullptr);
    EXPECT_EQ(queue.lost(), 2u);

    // Not BGR: counted lost, the queue unchanged.
    EXPECT_FALSE(queue.offer(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0))));
    EXPECT_EQ(queue.lost(), 3u);

    // Closed: nothing is taken or counted any more; a waiting reader returns.
    EXPECT_TRUE(queue.offer(NumberedFrame(size, 8)));
    queue.close();
    EXPECT_FALSE(queue.offer(NumberedFrame(size, 9)));
    EXPECT_EQ(queue.offered(), 10u);
    EXPECT_FALSE(queue.drained());
    ASSERT_NE(queue.front(0ms), nullptr);
    queue.pop();
    EXPECT_TRUE(queue.drained());
    EXPECT_EQ(queue.front(1s), nullptr);
}

// The grabber fills a reserved buffer itself: the writer sees it only once
// committed, with the arrival given then; an offer meanwhile finds no free
// buffer, and a full queue reserves none, each counted lost.
TEST(AviFrameQueueTest, ReservedBufferIsQueuedOnlyOnceCommitted)
{
    const cv::Size size(64, 48);
    AviFrameQueue queue(2, size);
    cv::Mat *buffer = queue.reserve();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size(), size);
    EXPECT_EQ(buffer->type(), CV_8UC3);
    EXPECT_FALSE(queue.offer(NumberedFrame(size, 9)));
    EXPECT_EQ(queue.front(0ms), nullptr);
    NumberedFrame(size, 1).copyTo(*buffer);
    const auto arrival = std::chrono::steady_clock::time_point(5s);
    queue.commit(arrival);
    queue.commit(); // nothing reserved: no effect
    const cv::Mat *front = queue.front(0ms);
    ASSERT_EQ(front, buffer);
    EXPECT_EQ(FrameNumberOf(*front), 1);
    EXPECT_EQ(queue.frontArrival(), arrival);

    EXPECT_TRUE(queue.offer(NumberedFrame(size, 2)));
    EXPECT_EQ(queue.reserve(), nullptr) << "both buffers wait for the writer";
    EXPECT_EQ(queue.offered(), 4u);
    EXPECT_EQ(queue.lost(), 2u);
    EXPECT_EQ(queue.highWater(), 2);
    queue.close();
    EXPECT_EQ(queue.reserve(), nullptr);
    EXPECT_EQ(queue.offered(), 4u);
}

// Larger frames land scaled in the buffers they were given at the start:
// the frames a reader sees always live in the same few buffers.
TEST(AviFrameQueueTest, ScalesIntoItsOwnBuffersWithoutAllocating)
{
    const cv::Size slot(1280, 720);
    AviFrameQueue queue(3, slot);
    const cv::Mat big = NumberedFrame(cv::Size(1920, 1080), 5);
    const cv::Mat same = NumberedFrame(slot, 6);
    std::set<const uchar *> buffers;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(queue.offer(round % 2 ? big : same));
        const cv::Mat *front = queue.front(0ms);
        ASSERT_NE(front, nullptr);
        EXPECT_EQ(front->size(), slot);
        EXPECT_EQ(FrameNumberOf(*front), round % 2 ? 5 : 6);
        buffers.insert(front->data);
        queue.pop();
    }
    EXPECT_EQ(buffers.size(), 3u);
}

// A producer that never waits and a slower consumer on another thread: what
// was not lost arrives complete and in order.
TEST(AviFrameQueueTest, ProducerAndConsumerThreads)
{
    const cv::Size size(64, 48);
    AviFrameQueue queue(8, size);
    std::vector<int> seen;
    std::thread consumer([&] {
        while (!queue.drained()) {
            if (const cv::Mat *front = queue.front(5ms)) {
                seen.push_back(FrameNumberOf(*front));
                std::this_thread::sleep_for(100us);
                queue.pop();
            }
        }
    });
    const int frames = 300;
    for (int i = 0; i < frames; ++i)
        queue.offer(NumberedFrame(size, i));
    queue.close();
    consumer.join();
    EXPECT_EQ(seen.size() + queue.lost(), static_cast<std::size_t>(frames));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1], seen[i]);
}

// The writer gives the buffers back while the grabber still offers frames
// (it offers until the window's flag is cleared): those offers are ignored.
TEST(AviFrameQueueTest, BuffersReleasedWhileTheProducerStillOffers)
{
    const cv::Size size(640, 480);
    AviFrameQueue queue(4, size);
    const cv::Mat frame = NumberedFrame(size, 1);
    std::atomic<bool> running{true};
    std::atomic<int> calls{0};
    std::thread producer([&] {
        while (running.load()) {
            queue.offer(frame);
            ++calls;
        }
    });
    while (queue.offered() < 20)
        std::this_thread::yield();
    queue.releaseBuffers();
    const uint64_t offered = queue.offered();
    // Twenty more offers after the release, the one under way then included.
    const int callsAtRelease = calls.load();
    while (calls.load() < callsAtRelease + 21)
        std::this_thread::yield();
    running = false;
    producer.join();
    EXPECT_EQ(queue.offered(), offered);
    EXPECT_TRUE(queue.drained());
    EXPECT_EQ(queue.front(0ms), nullptr);
}

} // namespace
} // namespace divari
