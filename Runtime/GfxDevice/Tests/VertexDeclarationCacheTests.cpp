/*
 * Exercises the cache's lookup, merge and clear steps through a subclass that counts creations and
 * records destructions. Fabricated pointers stand in for declarations, so no graphics device is
 * involved.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace
{
struct CountingCache final : VertexDeclarationCache
{
    std::atomic<int32_t> created{0};
    std::vector<VertexDeclaration*> destroyed;
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& key) override
    {
        ++created;
        // The address is derived from the key and never dereferenced here. Layout gives its keys
        // the same channel 0, so Layout(1) and Layout(2) yield values one apart and a mixed-up
        // result shows.
        return reinterpret_cast<VertexDeclaration*>(static_cast<uintptr_t>(0x1000 + key.channels[7].dimension + 16 * key.channels[0].format));
    }
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override { destroyed.push_back(declaration); }
};

VertexChannelsInfo Layout(uint8_t lastByte)
{
    VertexChannelsInfo key = {};
    key.channels[0] = {0, 0, 0, 3};
    key.channels[7].dimension = lastByte;
    return key;
}

TEST(VertexDeclarationCacheTest, ConcurrentRequestsCreateEachDeclarationOnce)
{
    CountingCache cache;
    std::vector<std::thread> threads;
    std::vector<VertexDeclaration*> got(4);
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = cache.GetVertexDeclaration(Layout(1)); });
    // The joins order each thread's write to got before the reads below.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(cache.created.load(), 1);
    for (VertexDeclaration* d : got)
        EXPECT_EQ(d, got[0]);
    // Keys that differ in their last byte only are different keys.
    EXPECT_NE(cache.GetVertexDeclaration(Layout(2)), got[0]);
    // Both declarations can already be fetched, yet neither counts as published until MergePending
    // runs.
    EXPECT_EQ(cache.GetPublishedCount(), 0u);
    cache.MergePending();
    EXPECT_EQ(cache.GetPublishedCount(), 2u);
    EXPECT_EQ(cache.GetVertexDeclaration(Layout(1)), got[0]);
    cache.GetVertexDeclaration(Layout(3)); // still pending when cleared
    cache.ClearDeclarations();
    // Two published declarations plus the pending one; a second clear adds none.
    EXPECT_EQ(cache.destroyed.size(), 3u);
    EXPECT_EQ(cache.created.load(), 3);
    cache.ClearDeclarations();
    EXPECT_EQ(cache.destroyed.size(), 3u);
}
} // namespace
