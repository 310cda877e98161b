/*
 * Drives the block reader and writer over caches with different block sizes and checks that block
 * ends never show in the bytes. A reader is started on a range of a cache, works with absolute
 * cache positions and holds a block locked until it moves on or is ended. Reading past the range
 * gives zeros, sets the out-of-bounds state and logs a single report, however many reads follow.
 * Writers are checked by reading their output back after Complete. The local vector-backed cache
 * exposes lock and direct-read counts, which show how the reader got its bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"

namespace
{
// A cache of arbitrary block size over a byte vector, counting locks.
class VectorCache : public CacheReaderBase
{
public:
    // Takes the bytes by value: the tests pass a named vector, so the cache owns a copy and the
    // original stays at hand for comparison.
    VectorCache(std::vector<uint8_t> bytes, uint64_t blockSize) : m_Bytes(std::move(bytes)), m_BlockSize(blockSize) {}
    void DirectRead(void* destination, uint64_t position, uint64_t size) override
    {
        ++directReads;
        memcpy(destination, m_Bytes.data() + position, size);
    }
    // The block must start no later than the end of the bytes, since the length is an unsigned
    // subtraction. The last block may be short: with 600 bytes and blocks of 256, block 2 runs
    // from 512 to 600, 88 bytes.
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override
    {
        ++locks;
        lastLocked = block;
        uint64_t start = block * m_BlockSize;
        *begin = m_Bytes.data() + start;
        *end = *begin + std::min<uint64_t>(m_BlockSize, m_Bytes.size() - start);
    }
    void UnlockCacheBlock(int32_t) override { --locks; }
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    CoreString GetPathName() const override { return CoreString("/data/level0"); }
    uint64_t GetFileLength() const override { return m_Bytes.size(); }

    // Blocks held at the moment, not locks taken in total: unlocking counts it down again, so 0
    // means that each lock was given back.
    int locks = 0;
    int lastLocked = -1;
    int directReads = 0;

private:
    std::vector<uint8_t> m_Bytes;
    uint64_t m_BlockSize;
};

// Values are i * 7 + 1 modulo 256: 1, 8, 15 and so on, with index 37 giving 260 - 256 = 4. Since 7
// and 256 share no factor, 256 neighbouring bytes are all different, and a read that is off by a
// few bytes shows up.
std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}
}

TEST(CachedBlock, ValueStraddlingTwoBlocksLeavesSecondLocked)
{
    std::vector<uint8_t> bytes = Counting(3 * 7168);
    VectorCache cache(bytes, 7168);
    CacheBlockReader reader;
    reader.Start(cache, 0, bytes.size());
    // Two bytes before the end of block 0, so the four-byte value takes 7166 and 7167 from block 0
    // and the next two from block 1.
    reader.Seek(7166);
    uint32_t v = 0;
    reader.Read(v);
    uint32_t expected;
    memcpy(&expected, bytes.data() + 7166, 4);
    EXPECT_EQ(v, expected);
    EXPECT_EQ(cache.lastLocked, 1);
    // Block 0 was released on the way into block 1; holding both would count 2. End gives back the
    // remaining one.
    EXPECT_EQ(cache.locks, 1);
    EXPECT_EQ(reader.GetPosition(), 7170u);
    reader.End();
    EXPECT_EQ(cache.locks, 0);
}

TEST(CachedBlock, RangeEndIsExactAndOneMoreByteIsCorruption)
{
    std::vector<uint8_t> bytes = Counting(64);
    VectorCache cache(bytes, 16);
    LogCapture log;
    CacheBlockReader reader;
    reader.Start(cache, 8, 40); // [8, 48)
    uint8_t buffer[40];
    reader.ReadBytes(buffer, 40);
    EXPECT_EQ(memcmp(buffer, bytes.data() + 8, 40), 0);
    EXPECT_FALSE(reader.IsOutOfBounds());
    // Preset to a non-zero value so that the zero has to come from the reader. The cache does hold
    // a byte at position 48, with the value 81, and it must not get through.
    uint8_t one = 0xAA;
    reader.Read(one);
    EXPECT_EQ(one, 0);
    EXPECT_TRUE(reader.IsOutOfBounds());
    uint32_t more = 0xFFFFFFFF;
    reader.Read(more);
    EXPECT_EQ(more, 0u);
    // Two reads failed but only the first one is reported.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Has("The file '/data/level0' is corrupted! Remove it and launch orvix again!\n[Position out of bounds!]"));
}

// A range ending inside a later block than its first: reads up to the end, and nothing of the bytes after
// it (the next object's), whichever way the cursor reached that block.
TEST(CachedBlock, ARangeEndingInsideALaterBlockStopsThere)
{
    std::vector<uint8_t> bytes = Counting(64);
    VectorCache cache(bytes, 16);
    for (int way = 0; way < 3; ++way)
    {
        LogCapture log;
        CacheBlockReader reader;
        reader.Start(cache, 4, 38); // [4, 42): ends 10 bytes into block 2
        uint8_t buffer[38];
        if (way == 0)
            reader.ReadBytes(buffer, 38);
        else if (way == 1)
        {
            // Seek takes a position in the cache, not in the range: 36 lies in block 2, and six
            // bytes from there reach the range's end at 42. This way jumps into the last block,
            // while the other two walk through blocks 0 and 1.
            reader.Seek(36);
            reader.ReadBytes(buffer, 6);
        }
        else
            for (int i = 0; i < 38; ++i)
                reader.Read(buffer[i]);
        EXPECT_FALSE(reader.IsOutOfBounds()) << way;
        // Positions 42 and 43 hold 39 and 46 in the cache, so a zero shows that the reader stopped
        // at the range's end and not at the block's, which is 48.
        uint16_t after = 0xBEEF;
        reader.Read(after);
        EXPECT_EQ(after, 0u) << way;
        EXPECT_TRUE(reader.IsOutOfBounds()) << way;
        EXPECT_EQ(log.Count(), 1u) << way;
        reader.End();
    }
}

TEST(CachedBlock, LargeReadsGoStraightToTheDestination)
{
    std::vector<uint8_t> bytes = Counting(10 * 256 + 30);
    VectorCache cache(bytes, 256);
    CacheBlockReader reader;
    reader.Start(cache, 0, bytes.size());
    reader.Skip(10);
    std::vector<uint8_t> out(bytes.size() - 10);
    reader.ReadBytes(out.data(), out.size());
    EXPECT_EQ(memcmp(out.data(), bytes.data() + 10, out.size()), 0);
    // The 2580 bytes touch eleven blocks, yet the whole blocks are fetched by one direct read
    // instead of one for each block.
    EXPECT_EQ(cache.directReads, 1);
    EXPECT_EQ(reader.End(), bytes.size());
}

TEST(CachedBlock, AlignAndPositionedReads)
{
    std::vector<uint8_t> bytes = Counting(600);
    VectorCache cache(bytes, 256);
    CacheBlockReader reader;
    reader.Start(cache, 0, bytes.size());
    reader.Seek(5);
    reader.Align();
    EXPECT_EQ(reader.GetPosition(), 8u);
    reader.Align();
    EXPECT_EQ(reader.GetPosition(), 8u);
    // The order matters: 254 straddles blocks 0 and 1, 300 stays in block 1, 100 goes back to
    // block 0, and 596 takes the last four bytes of the cache.
    for (uint64_t at : {uint64_t(0), uint64_t(254), uint64_t(300), uint64_t(100), uint64_t(596)})
    {
        uint32_t v = 0, expected;
        reader.ReadAt(v, at);
        memcpy(&expected, bytes.data() + at, 4);
        EXPECT_EQ(v, expected) << at;
    }
}

TEST(CachedBlock, MemoryCacheReaderBlocks)
{
    // 256-byte blocks: over 300 bytes, block 1 holds bytes 256 to 299 and block 2 is past the end.
    std::vector<uint8_t> bytes = Counting(300);
    MemoryCacheReader cache(bytes.data(), bytes.size());
    EXPECT_EQ(cache.GetCacheSize(), 256u);
    uint8_t *begin, *end;
    cache.LockCacheBlock(1, &begin, &end);
    EXPECT_EQ(begin, bytes.data() + 256);
    EXPECT_EQ(end - begin, 44);
    // begin still holds the address of block 1 here, so the null below must have been written by
    // this call.
    cache.LockCacheBlock(2, &begin, &end);
    EXPECT_EQ(begin, nullptr);
    EXPECT_EQ(cache.GetPathName(), "MemoryStream");
}

TEST(CachedBlock, AMemoryBufferHandsOutTheRestOfTheRangeAcrossBlockEnds)
{
    std::vector<uint8_t> bytes = Counting(600);
    MemoryCacheReader memory(bytes.data(), bytes.size());
    // Positions relative to a range [8, 500) of the buffer; the run never reaches past the range's end.
    const struct
    {
        // Counted from the range's start at 8: a skip of 244 lands on position 252, and 500 - 252
        // leaves 248 bytes.
        uint64_t skip;
        const uint8_t* run;
        size_t available;
    } cases[] = {
        {0, bytes.data() + 8, 492},
        {244, bytes.data() + 252, 248}, // four bytes before the first block's end
        {248, bytes.data() + 256, 244}, // at a block's start
        {490, nullptr, 0},              // off a 4-byte boundary
        {492, nullptr, 0},              // at the range's end
    };
    for (const auto& c : cases)
    {
        CacheBlockReader reader;
        reader.Start(memory, 8, 492);
        reader.Skip(c.skip);
        size_t available = 0;
        EXPECT_EQ(reader.RunInMemory(available), c.run) << c.skip;
        EXPECT_EQ(available, c.available) << c.skip;
        reader.End();
    }

    // Moved past a run that crossed the block's end, the cursor reads on from the right bytes and position.
    LogCapture log;
    CacheBlockReader reader;
    reader.Start(memory, 8, 492);
    reader.Skip(244);
    size_t available = 0;
    ASSERT_NE(reader.RunInMemory(available), nullptr);
    // Goes from 252 to 272 and so over the block end at 256, which is allowed because the run just
    // handed out covers those bytes.
    reader.SkipInBlock(20);
    EXPECT_EQ(reader.GetPosition(), 272u);
    uint32_t value = 0, expected = 0;
    reader.Read(value);
    memcpy(&expected, bytes.data() + 272, 4);
    EXPECT_EQ(value, expected);
    uint8_t tail[8] = {};
    // The four-byte read moved the cursor to 276, and 276 + 220 = 496 leaves exactly four bytes of
    // the range.
    reader.Skip(220);
    EXPECT_EQ(reader.GetPosition(), 496u);
    reader.ReadBytes(tail, 8); // four bytes past the range: zeros and one report
    EXPECT_TRUE(reader.IsOutOfBounds());
    // tail[4] stands for position 500, the first one past the range, where the buffer holds 173.
    EXPECT_EQ(tail[4], 0);
    EXPECT_EQ(log.Count(), 1u);
    // Once the reader is out of bounds it hands out no run either.
    EXPECT_EQ(reader.RunInMemory(available), nullptr);
    reader.End();
}

TEST(CachedBlock, OnlyAOneBufferSourceHandsOutARunAcrossBlocks)
{
    std::vector<uint8_t> bytes = Counting(600);
    // The vector is one piece of memory too, but the reader does not work that out from the
    // addresses: through this cache it gets blocks only.
    VectorCache vector(bytes, 256);
    BlockMemoryCacheWriter written(kMemTempAlloc);
    CacheBlockWriter writer;
    writer.Start(written);
    writer.WriteBytes(bytes.data(), bytes.size());
    ASSERT_TRUE(writer.Complete());
    MemoryCacherReadBlocks blocks(written.GetBlocks(), 600, 256);
    for (CacheReaderBase* source : {static_cast<CacheReaderBase*>(&vector), static_cast<CacheReaderBase*>(&blocks)})
    {
        CacheBlockReader reader;
        reader.Start(*source, 0, 600);
        // Four bytes before the end of block 0, where a run across blocks would have to go on into
        // block 1.
        reader.Skip(252);
        size_t available = 0;
        EXPECT_EQ(reader.RunInMemory(available), nullptr);
        // The in-block run still ends at the block's end.
        ASSERT_NE(reader.ContiguousRun(4, available), nullptr);
        EXPECT_EQ(available, 4u);
        reader.End();
    }
}

TEST(CachedBlock, WritersLandValuesAtAndAcrossBlockEnds)
{
    // Every offset around the first block boundary, for 1, 4 and 8 byte values and a long run.
    for (int lead = 248; lead <= 256; ++lead)
    {
        dynamic_array<uint8_t> out;
        MemoryCacheWriter cache(out);
        CacheBlockWriter writer;
        writer.Start(cache);
        std::vector<uint8_t> expected;
        for (int i = 0; i < lead; ++i)
        {
            uint8_t b = static_cast<uint8_t>(i);
            writer.Write(b);
            expected.push_back(b);
        }
        // With the boundary at 256, the 32-bit value straddles it for leads 253 to 255 and the
        // 64-bit one, four bytes further on, for leads 248 to 251. Lead 252 ends the first value
        // exactly on the boundary, and lead 256 starts it there.
        uint32_t v32 = 0xA1B2C3D4;
        uint64_t v64 = 0x1122334455667788ull;
        writer.Write(v32);
        writer.Write(v64);
        expected.insert(expected.end(), reinterpret_cast<uint8_t*>(&v32), reinterpret_cast<uint8_t*>(&v32) + 4);
        expected.insert(expected.end(), reinterpret_cast<uint8_t*>(&v64), reinterpret_cast<uint8_t*>(&v64) + 8);
        std::vector<uint8_t> run = Counting(700);
        writer.WriteBytes(run.data(), run.size());
        expected.insert(expected.end(), run.begin(), run.end());
        // Pads with zeros to a multiple of 4: lead 249 gives 249 + 12 + 700 = 961 bytes, so three
        // zeros follow.
        writer.Align();
        while (expected.size() % 4)
            expected.push_back(0);
        ASSERT_TRUE(writer.Complete());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected) << lead;
    }
}

TEST(CachedBlock, BlockWriterKeepsOnlyTheBlocksItNeeds)
{
    BlockMemoryCacheWriter cache(kMemTempAlloc);
    CacheBlockWriter writer;
    writer.Start(cache);
    std::vector<uint8_t> run = Counting(600);
    writer.WriteBytes(run.data(), run.size());
    ASSERT_TRUE(writer.Complete());
    EXPECT_EQ(cache.GetFileLength(), 600u);
    MemoryCacherReadBlocks reader(cache.GetBlocks(), 600, 256);
    std::vector<uint8_t> back(600);
    reader.DirectRead(back.data(), 0, 600);
    EXPECT_EQ(back, run);
    // Three blocks of 256 hold 768 bytes, enough for 600.
    EXPECT_EQ(cache.GetBlockCount(), 3u);
    EXPECT_EQ(cache.GetCacheSize(), 256u);
    EXPECT_EQ(std::string(cache.GetPathName().c_str()), "MemoryStream");

    // A length set directly grows the list as well as shrinking it: every byte up to it has a block.
    const struct
    {
        // The block count is length / 256 + 1, so an exact multiple keeps one block more than its
        // bytes fill: 256 gives 2, 2048 gives 9, and a length of 0 still keeps 1.
        uint64_t length;
        size_t blocks;
    } lengths[] = {{1000, 4}, {256, 2}, {255, 1}, {0, 1}, {2048, 9}};
    // The cases share one cache and build on each other: from 3 blocks it grows to 4, shrinks to 1
    // and grows again to 9. The pointer check covers blocks added by the length call alone, with
    // nothing written to them.
    for (const auto& c : lengths)
    {
        EXPECT_TRUE(cache.SetStreamLength(c.length));
        EXPECT_EQ(cache.GetStreamLength(), c.length);
        EXPECT_EQ(cache.GetBlockCount(), c.blocks) << c.length;
        for (size_t i = 0; i < cache.GetBlockCount(); ++i)
            EXPECT_NE(cache.GetBlocks()[i], nullptr) << c.length;
    }
}
