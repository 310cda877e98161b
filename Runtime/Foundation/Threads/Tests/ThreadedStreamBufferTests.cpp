#include "Runtime/Foundation/Threads/ThreadedStreamBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Threads/Semaphore.h"

namespace
{
std::vector<unsigned char> Pattern(uint32_t size, uint32_t seed)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(seed);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// The item sequence both sides of the stress test derive from one seed.
struct Item
{
    uint32_t size;
    uint32_t alignment;
    bool streamed;
    uint32_t commitAfter; // writer: items before the next commit
};

Item NextItem(std::mt19937& random, uint32_t ringSize)
{
    static const uint32_t kAlignments[] = {1, 4, 8, 16};
    Item item;
    item.streamed = random() % 64 == 0;
    item.alignment = kAlignments[random() % 4];
    item.size = item.streamed ? random() % (3 * ringSize) : 1 + random() % 64;
    if (item.streamed && item.alignment == 1)
        item.alignment = 4;
    item.commitAfter = random() % 3;
    return item;
}
} // namespace

// Names every field with its place, so that a test can see which fields share a 128-byte line pair.
class StreamLayoutProbe : public ThreadedStreamBuffer
{
public:
    enum Owner : int { kPadding = -1, kSpare = -2, kOther = -3 }; // the shared items are 0..3
    struct Field
    {
        const char* name;
        size_t offset;
        size_t size;
        int owner;
    };
    static constexpr int kSharedItems = 4;

    std::vector<Field> Fields() const
    {
        std::vector<Field> fields;
        auto add = [&](const char* name, const void* field, size_t size, int owner) {
            const char* base = reinterpret_cast<const char*>(static_cast<const ThreadedStreamBuffer*>(this));
            fields.push_back({name, static_cast<size_t>(static_cast<const char*>(field) - base), size, owner});
        };
        add("consumed total", &m_ReaderConsumed, sizeof(m_ReaderConsumed), 0);
        add("committed total", &m_WriterCommitted, sizeof(m_WriterCommitted), 1);
        add("reader state", &m_Reader, sizeof(m_Reader), 2);
        add("writer state", &m_Writer, sizeof(m_Writer), 3);
        add("virtual table pointer", static_cast<const ThreadedStreamBuffer*>(this), sizeof(void*), kOther);
        add("mode", &m_Mode, sizeof(m_Mode), kOther);
        add("buffer", &m_Buffer, sizeof(m_Buffer), kOther);
        add("label", &m_Label, sizeof(m_Label), kOther);
        add("writer semaphore", &m_WriterSemaphore, sizeof(m_WriterSemaphore), kOther);
        add("reader semaphore", &m_ReaderSemaphore, sizeof(m_ReaderSemaphore), kOther);
        add("writer blocking callback", &m_WriterBlockingCallback, sizeof(m_WriterBlockingCallback), kOther);
        add("reader blocking callback", &m_ReaderBlockingCallback, sizeof(m_ReaderBlockingCallback), kOther);
        add("reader idle callback", &m_ReaderIdleCallback, sizeof(m_ReaderIdleCallback), kOther);
        add("publisher fence", &m_PublisherFence, sizeof(m_PublisherFence), kOther);
        for (const SpareLine* spare : {&m_SpareBeforeConsumed, &m_SpareAfterConsumed, &m_SpareAfterCommitted, &m_SpareAfterReader, &m_SpareAfterWriter})
            add("spare line", spare, sizeof(*spare), kSpare);
        return fields;
    }
};

// The two totals and the two side states are each written by one side and read by the other. A processor
// may fetch a line together with its neighbour in the same 128 bytes, so each of the four needs a line of
// its own whose pair holds nothing but unused bytes, wherever a 64-aligned allocation puts the object.
TEST(ThreadedStreamBufferTest, SharedItemsOwnTheirLinePairAtEitherPlacement)
{
    static_assert(alignof(ThreadedStreamBuffer) == 64);
    StreamLayoutProbe probe;
    const std::vector<StreamLayoutProbe::Field> fields = probe.Fields();
    const size_t objectSize = sizeof(ThreadedStreamBuffer);
    std::vector<int> owner(objectSize, StreamLayoutProbe::kPadding);
    std::vector<const char*> names(objectSize, "padding");
    for (const StreamLayoutProbe::Field& field : fields)
    {
        ASSERT_LE(field.offset + field.size, objectSize) << field.name;
        for (size_t b = field.offset; b < field.offset + field.size; ++b)
        {
            ASSERT_EQ(owner[b], StreamLayoutProbe::kPadding) << field.name << " overlaps " << names[b];
            owner[b] = field.owner;
            names[b] = field.name;
        }
    }
    for (const StreamLayoutProbe::Field& field : fields)
    {
        if (field.owner < 0)
            continue;
        EXPECT_EQ(field.offset / 64, (field.offset + field.size - 1) / 64) << field.name << " spans two lines";
        for (size_t placement : {size_t{0}, size_t{64}}) // the object's address modulo 128
        {
            const size_t pairStart = (placement + field.offset) / 128 * 128;
            for (size_t at = pairStart; at < pairStart + 128; ++at)
            {
                ASSERT_GE(at, placement) << field.name << "'s line pair starts before the object (placement " << placement << ")";
                const size_t b = at - placement;
                ASSERT_LT(b, objectSize) << field.name << "'s line pair ends past the object (placement " << placement << ")";
                if (owner[b] != field.owner && owner[b] != StreamLayoutProbe::kPadding && owner[b] != StreamLayoutProbe::kSpare)
                {
                    ADD_FAILURE() << field.name << " shares its line pair with " << names[b] << " (placement " << placement << ")";
                    break;
                }
            }
        }
    }

    // The engine's rings come from labelled allocations, which must keep the object's alignment.
    for (MemoryLabel label : {kMemGfxThread, kMemGarbageCollector})
    {
        ThreadedStreamBuffer* ring = OrvixNew<ThreadedStreamBuffer>(label, ThreadedStreamBuffer::kModeThreaded, 256u, label);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ring) % 64, 0u) << GetMemoryLabelName(label);
        OrvixDelete(ring, label);
    }
}

TEST(ThreadedStreamBufferTest, ValuesReadBackAtTheirAlignments)
{
    ThreadedStreamBuffer buffer;
    ASSERT_TRUE(ThreadedStreamBufferCreate(buffer, ThreadedStreamBuffer::kModeThreaded, 256, kMemThread));
    EXPECT_EQ(buffer.GetCurrentSize(), 256u);
    EXPECT_EQ(buffer.GetHalfSize(), 128u);
    buffer.WriteValueType<uint8_t>(7, 1);
    buffer.WriteValueType<uint64_t>(0x1122334455667788ull, 8);
    buffer.WriteValueType<uint32_t>(99, 4);
    buffer.WriteSubmitData();

    const uint8_t* first = static_cast<const uint8_t*>(buffer.GetReadDataPointer(1, 1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 7);
    const void* second = buffer.GetReadDataPointer(8, 8);
    EXPECT_EQ(static_cast<const char*>(second) - reinterpret_cast<const char*>(first), 8); // padded to 8
    EXPECT_EQ(*static_cast<const uint64_t*>(second), 0x1122334455667788ull);
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(4), 99u);
    buffer.ReadReleaseData();
}

// Each item starts at the previous one's end rounded up to its alignment, on both sides, whether the end is
// aligned already (most are: the reserve then skips the rounding) or not.
TEST(ThreadedStreamBufferTest, ItemsStartAtTheLastEndRoundedUpToTheirAlignment)
{
    struct Case
    {
        uint32_t size, alignment, offset;
    };
    const Case kCases[] = {
        {4, 4, 0},   // aligned at the start
        {4, 8, 8},   // 4 modulo 8: four bytes skipped
        {1, 1, 12},  // aligned for any size
        {2, 2, 14},  // 13 rounds up to 14
        {8, 4, 16},  // 16 is aligned to 4
        {3, 16, 32}, // 24 rounds up to 32
        {4, 4, 36},  // 35 rounds up to 36
        {16, 16, 48},
        {4, 64, 64},
    };
    for (int32_t mode : {int32_t{ThreadedStreamBuffer::kModeThreaded}, int32_t{ThreadedStreamBuffer::kModeGrowable}})
    {
        SCOPED_TRACE(mode);
        ThreadedStreamBuffer buffer;
        ASSERT_TRUE(ThreadedStreamBufferCreate(buffer, mode, 256, kMemThread));
        const char* base = nullptr;
        for (const Case& c : kCases)
        {
            char* p = static_cast<char*>(buffer.GetWriteDataPointer(c.size, c.alignment));
            ASSERT_NE(p, nullptr);
            if (base == nullptr)
                base = p;
            EXPECT_EQ(static_cast<uint32_t>(p - base), c.offset) << "written size " << c.size << " alignment " << c.alignment;
            memset(p, static_cast<int>(c.offset), c.size);
        }
        buffer.WriteSubmitData();
        const char* readBase = nullptr;
        for (const Case& c : kCases)
        {
            const char* p = static_cast<const char*>(buffer.GetReadDataPointer(c.size, c.alignment));
            ASSERT_NE(p, nullptr);
            if (readBase == nullptr)
                readBase = p;
            EXPECT_EQ(static_cast<uint32_t>(p - readBase), c.offset) << "read size " << c.size << " alignment " << c.alignment;
            EXPECT_EQ(static_cast<unsigned char>(p[c.size - 1]), c.offset);
        }
        buffer.ReadReleaseData();
    }
}

TEST(ThreadedStreamBufferTest, GrowableGrowsToTheRequestInOneStepThenDoubles)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 100, kMemThread);
    EXPECT_EQ(buffer.GetAllocatedSize(), 100u);
    const std::vector<unsigned char> block = Pattern(5000, 1);
    void* p = buffer.GetWriteDataPointer(5000, 4);
    ASSERT_NE(p, nullptr);
    memcpy(p, block.data(), block.size());
    EXPECT_EQ(buffer.GetAllocatedSize(), 5000u);
    buffer.WriteValueType<uint32_t>(0xABCD, 4);
    EXPECT_EQ(buffer.GetAllocatedSize(), 10000u);
    EXPECT_EQ(buffer.GetCurrentSize(), 5004u);
    buffer.WriteSubmitData();

    // A recorded buffer is replayed through a read-only view over its bytes.
    ThreadedStreamBuffer view(buffer.GetReadBufferPointer(), buffer.GetCurrentSize());
    EXPECT_EQ(view.GetMode(), ThreadedStreamBuffer::kModeReadOnly);
    EXPECT_EQ(memcmp(view.GetReadDataPointer(5000, 4), block.data(), 5000), 0);
    EXPECT_EQ(view.ReadValueType<uint32_t>(), 0xABCDu);

    ConsoleCapture console;
    EXPECT_EQ(view.GetReadDataPointer(4, 4), nullptr);
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_NE(console.Lines()[0].text.find("passes the end of the stream buffer"), std::string::npos) << console.Lines()[0].text;

    buffer.ResetGrowable();
    EXPECT_EQ(buffer.GetCurrentSize(), 0u);
    EXPECT_EQ(buffer.GetAllocatedSize(), 10000u);

    // An empty growable buffer starts at the minimum step.
    ThreadedStreamBuffer empty(ThreadedStreamBuffer::kModeGrowable, 0, kMemThread);
    empty.WriteValueType<uint32_t>(1);
    EXPECT_EQ(empty.GetAllocatedSize(), 4096u);
}

TEST(ThreadedStreamBufferTest, ImpossibleRequestsAreReportedNotWaitedFor)
{
    ConsoleCapture console;
    ThreadedStreamBuffer ring(ThreadedStreamBuffer::kModeThreaded, 128, kMemThread);
    EXPECT_EQ(ring.GetWriteDataPointer(129, 4), nullptr);
    EXPECT_EQ(ring.GetReadDataPointer(200, 4), nullptr);
    ThreadedStreamBuffer view("abcd", 4);
    EXPECT_EQ(view.GetWriteDataPointer(4, 4), nullptr);
    ThreadedStreamBuffer bad;
    EXPECT_FALSE(bad.Create(ThreadedStreamBuffer::kModeThreaded, 0, kMemThread));
    EXPECT_FALSE(bad.Create(ThreadedStreamBuffer::kModeReadOnly, 64, kMemThread));
    EXPECT_FALSE(ring.WriteStreamingData("x", 1, 3, 64));
    const char* expected[] = {
        "A stream buffer item of 129 bytes does not fit into a ring of 128 bytes; stream it in chunks.",
        "A stream buffer item of 200 bytes does not fit into a ring of 128 bytes; stream it in chunks.",
        "A read-only stream buffer cannot be written.",
        "A stream buffer of 0 bytes cannot be created.",
        "A stream buffer cannot be created in mode 1; use the read-only form for existing bytes.",
        "Streaming data needs a power-of-two alignment and a chunk size (got 3 and 64).",
    };
    ASSERT_EQ(console.Lines().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(console.Lines()[i].text.rfind(expected[i], 0), 0u) << console.Lines()[i].text;
}

TEST(ThreadedStreamBufferTest, StreamedDataPlacement)
{
    // Alignment 16: the size word, then chunks at 16-byte positions, each rounded up to 16.
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 0, kMemThread);
    const std::vector<unsigned char> block = Pattern(70, 2);
    ASSERT_TRUE(ThreadedStreamBufferWriteStreamingData(buffer, block.data(), 70, 16, 32));
    EXPECT_EQ(buffer.GetCurrentSize(), 16u + 32 + 32 + 16);
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer.GetReadBufferPointer());
    EXPECT_EQ(memcmp(bytes + 16, block.data(), 32), 0);
    EXPECT_EQ(memcmp(bytes + 80, block.data() + 64, 6), 0);

    // Alignment 4 places chunks wherever the stream stands.
    buffer.ResetGrowable();
    buffer.WriteValueType<uint32_t>(1);
    ASSERT_TRUE(buffer.WriteStreamingData(block.data(), 10, 4, 4096));
    EXPECT_EQ(buffer.GetCurrentSize(), 4u + 4 + 12);

    ThreadedStreamBuffer view(buffer.GetReadBufferPointer(), buffer.GetCurrentSize());
    EXPECT_EQ(view.ReadValueType<uint32_t>(), 1u);
    unsigned char out[10] = {};
    ASSERT_TRUE(ThreadedStreamBufferReadStreamingData(view, out, 10, 4, 4096));
    EXPECT_EQ(memcmp(out, block.data(), 10), 0);
}

namespace
{
Semaphore* s_Blocked;
std::vector<bool>* s_Calls;
void RecordBlocking(bool blocking)
{
    s_Calls->push_back(blocking);
    if (blocking)
        s_Blocked->Signal();
}
std::atomic<int> s_IdleCalls;
bool IdleTrueAtFirst()
{
    return ++s_IdleCalls <= 20000;
}
} // namespace

TEST(ThreadedStreamBufferTest, ConcurrentWriterBlocksUntilTheReaderReleases)
{
    Semaphore blocked;
    std::vector<bool> calls;
    s_Blocked = &blocked;
    s_Calls = &calls;
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 256, kMemThread);
    buffer.SetWriterBlockingCallback(&RecordBlocking);
    std::thread writer([&] {
        for (uint32_t i = 0; i < 5; ++i) // four fill the ring; the fifth must wait for room
        {
            uint32_t* item = static_cast<uint32_t*>(buffer.GetWriteDataPointer(64, 4));
            for (int k = 0; k < 16; ++k)
                item[k] = i * 100 + k;
            buffer.WriteSubmitData();
        }
    });
    blocked.WaitForSignal();
    for (uint32_t i = 0; i < 5; ++i)
    {
        const uint32_t* item = static_cast<const uint32_t*>(buffer.GetReadDataPointer(64, 4));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item[0], i * 100);
        EXPECT_EQ(item[15], i * 100 + 15);
        buffer.ReadReleaseData();
    }
    writer.join();
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST(ThreadedStreamBufferTest, ConcurrentReaderIdlesThenBlocksUntilDataIsCommitted)
{
    Semaphore blocked;
    std::vector<bool> calls;
    s_Blocked = &blocked;
    s_Calls = &calls;
    s_IdleCalls = 0;
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 256, kMemThread);
    buffer.SetReaderBlockingCallback(&RecordBlocking);
    buffer.SetReaderIdleCallback(&IdleTrueAtFirst);
    int idleCallsAtBlock = 0;
    uint32_t value = 0;
    std::thread reader([&] { value = buffer.ReadValueType<uint32_t>(); buffer.ReadReleaseData(); });
    blocked.WaitForSignal();
    idleCallsAtBlock = s_IdleCalls.load();
    buffer.WriteValueType<uint32_t>(1234);
    buffer.WriteSubmitData();
    reader.join();
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    // Every check but the last polls once: the true answers restart the count, the false ones use it up.
    EXPECT_EQ(idleCallsAtBlock, 20000 + static_cast<int>(ThreadedStreamBuffer::kSpinChecks) - 1);
}

// A writer that submits rarely: when the ring is full of bytes the reader cannot see yet, the writer
// submits them before it waits, so the reader can free the room.
TEST(ThreadedStreamBufferTest, ConcurrentWriterSubmitsBeforeWaitingForRoom)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 256, kMemThread);
    constexpr uint32_t kItems = 40;
    std::thread writer([&] {
        for (uint32_t i = 0; i < kItems; ++i)
            buffer.WriteValueType<uint64_t>(i * 3 + 1); // never submitted but at the end
        buffer.WriteSubmitData();
    });
    for (uint32_t i = 0; i < kItems; ++i)
    {
        EXPECT_EQ(buffer.ReadValueType<uint64_t>(), i * 3 + 1);
        buffer.ReadReleaseData();
    }
    writer.join();
    EXPECT_EQ(buffer.GetUnsubmittedSize(), 0u);
}

// A large item that wraps must not wait for the reader to pass bytes the writer skipped.
TEST(ThreadedStreamBufferTest, ConcurrentItemLongerThanTheRestOfTheLapStillGoesThrough)
{
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 256, kMemThread);
    std::thread writer([&] {
        buffer.WriteValueType<uint32_t>(1);
        buffer.WriteSubmitData();
        memset(buffer.GetWriteDataPointer(200, 4), 0x5A, 200); // 4 + 200 fits
        buffer.WriteSubmitData();
        memset(buffer.GetWriteDataPointer(240, 4), 0xA5, 240); // wraps; only 204 bytes lie before the cut
        buffer.WriteSubmitData();
    });
    EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 1u);
    buffer.ReadReleaseData();
    EXPECT_EQ(static_cast<const unsigned char*>(buffer.GetReadDataPointer(200, 4))[199], 0x5A);
    buffer.ReadReleaseData();
    const unsigned char* last = static_cast<const unsigned char*>(buffer.GetReadDataPointer(240, 4));
    EXPECT_EQ(last - static_cast<const unsigned char*>(buffer.GetReadBufferPointer()), 0);
    EXPECT_EQ(last[239], 0xA5);
    buffer.ReadReleaseData();
    writer.join();
}

// Two threads pass several megabytes of items of random sizes and alignments, and streamed blocks up to
// three times the ring, through a 1 KiB ring; the reader re-derives every byte from the shared seed.
TEST(ThreadedStreamBufferTest, StressRingCarriesEveryByteInOrder)
{
    constexpr uint32_t kRing = 1024, kItems = 60000;
    constexpr uint32_t kSeed = 20240601;
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, kRing, kMemThread);

    uint64_t writtenSum = 0;
    std::thread writer([&] {
        std::mt19937 layout(kSeed), content(kSeed + 1);
        std::vector<unsigned char> block;
        uint32_t sinceCommit = 0;
        for (uint32_t i = 0; i < kItems; ++i)
        {
            const Item item = NextItem(layout, kRing);
            block.resize(item.size);
            for (unsigned char& b : block)
            {
                b = static_cast<unsigned char>(content());
                writtenSum += b;
            }
            if (item.streamed)
            {
                buffer.WriteStreamingData(block.data(), item.size, item.alignment, buffer.GetHalfSize());
                continue;
            }
            memcpy(buffer.GetWriteDataPointer(item.size, item.alignment), block.data(), item.size);
            if (++sinceCommit > item.commitAfter)
            {
                buffer.WriteSubmitData();
                sinceCommit = 0;
            }
        }
        buffer.WriteSubmitData();
    });

    std::mt19937 layout(kSeed), content(kSeed + 1);
    std::vector<unsigned char> block;
    uint64_t readSum = 0, bytes = 0;
    uint32_t mismatches = 0;
    for (uint32_t i = 0; i < kItems; ++i)
    {
        const Item item = NextItem(layout, kRing);
        block.resize(item.size);
        if (item.streamed)
        {
            if (!buffer.ReadStreamingData(block.data(), item.size, item.alignment, buffer.GetHalfSize()))
                break;
        }
        else
        {
            const void* p = buffer.GetReadDataPointer(item.size, item.alignment);
            if (p == nullptr)
                break;
            memcpy(block.data(), p, item.size);
            buffer.ReadReleaseData();
        }
        for (unsigned char b : block)
        {
            mismatches += b != static_cast<unsigned char>(content());
            readSum += b;
        }
        bytes += item.size;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(readSum, writtenSum);
    EXPECT_GT(bytes, 3000000u);
}

// Blocks up to three times the ring pass between two threads, copied or skipped by a null destination,
// and leave both sides at the same place in the stream: a value written after them reads back.
TEST(ThreadedStreamBufferTest, ConcurrentStreamedBlocksLargerThanTheRing)
{
    struct Case
    {
        uint32_t size, alignment, chunk;
        bool skip;
    };
    const Case kCases[] = {
        {768, 4, 128, false}, // three rings in half-ring chunks
        {768, 16, 128, true}, // placed at 16, discarded by the reader
        {768, 4, 256, false}, // each chunk takes the whole ring
        {500, 8, 100, true},  // chunks of 100 occupy 104
        {700, 32, 100, false}, // chunks of 100 occupy 128 at 32-byte positions
        {0, 4, 128, false},   // only the size word
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, alignment " << c.alignment << ", chunk " << c.chunk);
        ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeThreaded, 256, kMemThread);
        const std::vector<unsigned char> block = Pattern(c.size, c.size + c.alignment);
        bool written = true;
        std::thread writer([&] {
            for (uint32_t round = 0; round < 3; ++round)
            {
                buffer.WriteValueType<uint32_t>(0x1000 + round);
                written = written && buffer.WriteStreamingData(block.data(), c.size, c.alignment, c.chunk);
            }
            buffer.WriteValueType<uint32_t>(0xBEEF);
            buffer.WriteSubmitData();
        });
        for (uint32_t round = 0; round < 3; ++round)
        {
            EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0x1000u + round);
            std::vector<unsigned char> out(c.size);
            ASSERT_TRUE(buffer.ReadStreamingData(c.skip ? nullptr : out.data(), c.size, c.alignment, c.chunk));
            if (!c.skip)
            {
                EXPECT_EQ(out, block);
            }
        }
        EXPECT_EQ(buffer.ReadValueType<uint32_t>(), 0xBEEFu);
        buffer.ReadReleaseData();
        writer.join();
        EXPECT_TRUE(written);
    }
}
