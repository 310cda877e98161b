#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"

namespace
{
class GeometryChangeCountTest : public TransformTest
{
};

// A different scale for each i, none the default one, so every write is a change.
Vector3f NextScale(int i) { return Vector3f(2.0f + static_cast<float>(i), 1.0f, 1.0f); }
} // namespace

TEST_F(GeometryChangeCountTest, HoldsWhileNothingMovesAndGrowsAfterAMove)
{
    GameObject* go = MakeTransformObject("a");
    TransformSetLocalScale(T(go), Vector3f(2, 2, 2));
    const uint64_t first = TransformGeometryChangeCount();
    // A count that moved on every read would make every kept snapshot look stale.
    EXPECT_EQ(TransformGeometryChangeCount(), first);
    TransformSetLocalScale(T(go), Vector3f(2, 2, 2));
    EXPECT_EQ(TransformGeometryChangeCount(), first) << "writing the same scale is no change";
    TransformSetLocalScale(T(go), Vector3f(3, 2, 2));
    TransformSetLocalScale(T(go), Vector3f(4, 2, 2));
    const uint64_t moved = TransformGeometryChangeCount();
    EXPECT_GT(moved, first);
    EXPECT_EQ(TransformGeometryChangeCount(), moved);
}

// A write on another thread, ordered between two reads of this thread, is seen by the second read, while
// rival readers keep consuming pending changes.
TEST_F(GeometryChangeCountTest, WriteOnAnotherThreadBetweenTwoReadsIsSeen)
{
    constexpr int kRounds = 2000, kRivalReaders = 2;
    GameObject* watched = MakeTransformObject("watched");

    std::atomic<bool> stop{false};
    std::vector<std::thread> rivals;
    for (int i = 0; i < kRivalReaders; ++i)
        rivals.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed))
            {
                TransformGeometryChangeCount();
                // Leaves the handshake its turn on a machine with few cores.
                std::this_thread::yield();
            }
        });

    // Even: the writer's turn to write round / 2; odd: written, the reader's turn.
    std::atomic<int> turn{-1};
    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round)
        {
            turn.wait(2 * round - 1, std::memory_order_acquire);
            TransformSetLocalScaleAndNotify(T(watched), NextScale(round), 0);
            turn.store(2 * round + 1, std::memory_order_release);
            turn.notify_one();
        }
    });
    int missed = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        const uint64_t before = TransformGeometryChangeCount();
        turn.store(2 * round, std::memory_order_release);
        turn.notify_one();
        turn.wait(2 * round, std::memory_order_acquire);
        if (TransformGeometryChangeCount() <= before)
            ++missed;
    }
    writer.join();
    stop.store(true, std::memory_order_relaxed);
    for (std::thread& t : rivals)
        t.join();
    EXPECT_EQ(missed, 0) << "of " << kRounds << " rounds";
}
