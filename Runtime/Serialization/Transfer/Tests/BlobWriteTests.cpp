/*
 * Copies small record trees through the blob writer and checks the bytes that come out: where each
 * region lands, how wide the offset pointers are and in which byte order, and what is left when a
 * region cannot be held. The records name their fields in a Transfer routine that the writer
 * follows, putting a record's own bytes in one region and the target of a non-null pointer in a
 * later one. Expected sizes and distances are worked out by hand from the record layouts, so a
 * field added or moved in a record changes the numbers in the tests that use it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Serialization/Transfer/BlobWrite.h"
#include "Testing/LogCapture.h"

namespace
{
// The fields end at byte 10, but the double's alignment pads the record to 16, so a copy of it
// takes 16 bytes of the image.
struct Leaf
{
    double weight;
    int16_t tag;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(weight, "weight");
        transfer.Transfer(tag, "tag");
    }
};

// Smaller alignment than the 16 bytes an image block starts at: elements must stay 8 bytes apart.
struct Pair
{
    int32_t a;
    int32_t b;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
    }
};

// With 8-byte alignment for 64-bit fields the offsets are flag 0, value 4, leaf 8, sameLeaf 16,
// none 24, pairCount 32, pairs 40, valueCount 48 and values 56, for 64 bytes in all. The size and
// distance checks rest on this order.
struct Root
{
    uint8_t flag;
    int32_t value;
    OffsetPtr<Leaf> leaf;
    OffsetPtr<Leaf> sameLeaf;
    OffsetPtr<Leaf> none;
    uint32_t pairCount;
    OffsetPtr<Pair> pairs;
    uint32_t valueCount;
    OffsetPtr<float> values;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(flag, "flag");
        transfer.Transfer(value, "value");
        transfer.Transfer(leaf, "leaf");
        transfer.Transfer(sameLeaf, "sameLeaf");
        transfer.Transfer(none, "none");
        // Count and pointer go as one array value, so pairCount has no Transfer call of its own;
        // one would name the field twice.
        TransferOffsetPtrArray(transfer, pairs, pairCount, "pairs");
        TransferOffsetPtrArray(transfer, values, valueCount, "values");
    }
};

// With 8-byte offsets p sits at 8 and the record takes 16 bytes; with 4-byte offsets p moves up to
// 4 and the record takes 8.
struct Small
{
    int32_t a;
    OffsetPtr<int32_t> p;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(p, "p");
    }
};

// A failed ASSERT returns from this helper only, so the calling test carries on. Pointers are
// checked for null before they are followed.
void CheckRoot(const Root* root)
{
    EXPECT_EQ(root->flag, 7);
    EXPECT_EQ(root->value, -5);
    ASSERT_NE(root->leaf.Get(), nullptr);
    ASSERT_NE(root->sameLeaf.Get(), nullptr);
    EXPECT_NE(root->leaf.Get(), root->sameLeaf.Get()) << "targets are copied, never shared";
    EXPECT_EQ(root->leaf->weight, 2.5);
    EXPECT_EQ(root->sameLeaf->tag, 11);
    EXPECT_TRUE(root->none.IsNull());
    ASSERT_EQ(root->pairCount, 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(root->pairs[i].a, i);
        EXPECT_EQ(root->pairs[i].b, 10 * i);
    }
    ASSERT_EQ(root->valueCount, 2u);
    EXPECT_EQ(root->values[1], 0.75f);
}
} // namespace

TEST(BlobWrite, CopiesATreeIntoOneRelocatableBlockWithTheRecordsLayout)
{
    Leaf leaf{2.5, 11};
    Pair pairs[3] = {{0, 0}, {1, 10}, {2, 20}};
    float values[2] = {0.25f, 0.75f};
    Root source = {};
    source.flag = 7;
    source.value = -5;
    source.leaf.Set(&leaf);
    source.sameLeaf.Set(&leaf);
    source.pairCount = 3;
    source.pairs.Set(pairs);
    source.valueCount = 2;
    source.values.Set(values);

    // Counts the record's own 64 bytes without its targets, which add another 64 to the image.
    EXPECT_EQ(BlobSizeOf(source, true), sizeof(Root));
    EXPECT_EQ(BlobSizeOf(leaf, true), sizeof(Leaf));

    dynamic_array<uint8_t> image(kMemTest);
    ASSERT_TRUE(BlobWriteStructure(source, image));
    // Root 64, two leaves of 16, three pairs of 8, two floats.
    ASSERT_EQ(image.size(), 64u + 16 + 16 + 24 + 8);
    EXPECT_EQ(image[1] | image[2] | image[3], 0) << "padding between a byte and a wider value is zero";
    int64_t noneOffset;
    memcpy(&noneOffset, image.data() + offsetof(Root, none), 8);
    EXPECT_EQ(noneOffset, 0);
    int64_t pairsOffset;
    memcpy(&pairsOffset, image.data() + offsetof(Root, pairs), 8);
    // The pairs start after the root and two leaves, at 64 + 16 + 16 = 96, and the distance runs
    // from the pointer field itself at 40, not from the block's start: 96 - 40 = 56.
    EXPECT_EQ(pairsOffset, 96 - static_cast<int64_t>(offsetof(Root, pairs)));

    uint64_t size = 0;
    Root* copy = BlobCopyStructure(source, kMemTest, &size);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(size, image.size());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 16, 0u);
    CheckRoot(copy);

    // All links are relative: the moved bytes resolve to the moved targets.
    void* moved = AllocateWithLabel(size, 16, kMemTest, kAllocateOptionNone, __FILE__, __LINE__);
    // Has to be a raw byte copy: assigning the record would run OffsetPtr's operator=, which aims
    // the new pointers at the old block's targets. Freeing the old block before the second check
    // leaves only the moved targets to resolve to.
    memcpy(moved, copy, size);
    FreeWithLabel(copy, kMemTest);
    CheckRoot(static_cast<Root*>(moved));
    FreeWithLabel(moved, kMemTest);
}

TEST(BlobWrite, OffsetWidthFollowsTheTargetPlatform)
{
    struct Row
    {
        int32_t platform;
        bool target;
        size_t imageSize;
        size_t slot;
        int64_t distance;
    };
    // An image is the record plus a 4-byte pointee: 16 + 4 = 20 with 8-byte offsets, 8 + 4 = 12
    // with 4-byte ones. The pointee follows the record directly, so the distance is 16 - 8 = 8 or
    // 8 - 4 = 4.
    const Row rows[] = {
        {kBuildTargetRunningPlatform, true, 20, 8, 8},
        {19, true, 20, 8, 8},
        {24, true, 20, 8, 8},
        {25, true, 20, 8, 8},
        {9, true, 12, 4, 4},
        {kBuildTargetRunningPlatform, false, 16, 8, 0}, // a null pointer writes 0 and no further region
        {9, false, 8, 4, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.platform);
        int32_t pointee = 0x5A5A;
        Small small = {};
        small.a = 3;
        if (row.target)
            small.p.Set(&pointee);
        dynamic_array<uint8_t> image(kMemTest);
        BlobWriter writer(image, 0, row.platform);
        writer.Transfer(small, "Base");
        // Both the record's region and its target's have been closed again when Transfer returns.
        EXPECT_EQ(writer.RegionDepth(), 0u);
        ASSERT_EQ(image.size(), row.imageSize);
        int64_t distance = 0;
        if (row.slot == 8)
            memcpy(&distance, image.data() + row.slot, 8);
        else
        {
            // A narrow slot is a signed 32-bit value, so it is read at that width and then widened
            // with its sign.
            int32_t narrow;
            memcpy(&narrow, image.data() + row.slot, 4);
            distance = narrow;
        }
        EXPECT_EQ(distance, row.distance);
        if (row.target)
        {
            // Follows the pointer as a reader of the image would, from the slot's own position: 8
            // + 8 = 16, or 4 + 4 = 8.
            int32_t copied;
            memcpy(&copied, image.data() + row.slot + distance, 4);
            EXPECT_EQ(copied, 0x5A5A);
        }
    }
}

TEST(BlobWrite, SwapFlagWritesValuesAndOffsetsBigEndian)
{
    int32_t pointee = 0x0A0B0C0D;
    Small small = {};
    small.a = 0x01020304;
    small.p.Set(&pointee);
    dynamic_array<uint8_t> image(kMemTest);
    BlobWriter writer(image, kSwapEndianess, kBuildTargetRunningPlatform);
    writer.Transfer(small, "Base");
    // In order: the int, four padding bytes, the 8-byte distance of 8 with its low byte last, then
    // the pointee. Padding stays zero and no field changes its position under the swap flag.
    const uint8_t expected[20] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x0A, 0x0B, 0x0C, 0x0D};
    ASSERT_EQ(image.size(), sizeof(expected));
    EXPECT_EQ(memcmp(image.data(), expected, sizeof(expected)), 0);
}

TEST(BlobWrite, OffsetPointerSlotRecord)
{
    dynamic_array<uint8_t> image(kMemTest);
    BlobWriter writer(image, 0, kBuildTargetRunningPlatform);
    // The region covers bytes 0 to 24. Advancing by 4 and aligning to 8 puts the slot at 8; the
    // output ends at 24 at that time, and the target is the next multiple of 16, which is 32.
    writer.Allocate(24, nullptr, 8);
    writer.AdvanceCursor(4);
    writer.AlignCursor(8);
    BlobOffsetPtrSlot slot = writer.WriteOffsetPtr(true, 16);
    EXPECT_EQ(slot.slot, 8u);
    EXPECT_EQ(slot.target, 32u);
    EXPECT_EQ(slot.outputSize, 24u);
    slot = writer.WriteOffsetPtr(false, 16);
    EXPECT_EQ(slot.slot, kBlobNoTarget);
    EXPECT_EQ(slot.target, kBlobNoTarget);
    EXPECT_EQ(slot.outputSize, kBlobNoTarget);
    // One pop balances the single Allocate: writing an offset pointer leaves no region open by
    // itself.
    writer.PopRegion();
    EXPECT_EQ(writer.RegionDepth(), 0u);
    EXPECT_FALSE(writer.Failed());
}

namespace
{
struct Link
{
    int32_t value;
    OffsetPtr<Link> next;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(next, "next");
    }
};
} // namespace

// Every link stays open while the rest of the chain is written: far more regions than one page holds.
TEST(BlobWrite, ChainsDeeperThanAPageOfRegionsAreCopiedWhole)
{
    const int32_t kLinks = 3 * BlobRegionStack::kRegionsPerPage + 5;
    // Sized up front because the links point at elements of this vector; growing it after Set
    // would leave them aimed at the old storage.
    std::vector<Link> chain(static_cast<size_t>(kLinks));
    for (int32_t i = 0; i < kLinks; ++i)
    {
        chain[i].value = i;
        if (i + 1 < kLinks)
            chain[i].next.Set(&chain[i + 1]);
    }
    dynamic_array<uint8_t> image(kMemTest);
    BlobWriter writer(image, 0, kBuildTargetRunningPlatform);
    writer.Transfer(chain[0], "Base");
    EXPECT_EQ(writer.RegionDepth(), 0u);
    // A link is 16 bytes with its padding, so consecutive regions leave no gaps between them.
    ASSERT_EQ(image.size(), static_cast<size_t>(kLinks) * sizeof(Link));

    Link* copy = BlobCopyStructure(chain[0], kMemTest);
    ASSERT_NE(copy, nullptr);
    int32_t count = 0;
    for (const Link* link = copy; link; link = link->next.Get(), ++count)
        ASSERT_EQ(link->value, count);
    EXPECT_EQ(count, kLinks);
    FreeWithLabel(copy, kMemTest);
}

// A region the output cannot grow to hold (its end past what memory can serve, or past the address range)
// must not be written: the values meant for it are dropped and the image is reported incomplete, while the
// region before it keeps its bytes.
TEST(BlobWrite, ARegionTheOutputCannotHoldIsNotWritten)
{
    // Added to a start of 8 or 16, the first size still ends below 2^64, while the second wraps
    // round to a small number that would look like a region that fits.
    for (const uint64_t size : {UINT64_MAX - 80, UINT64_MAX})
    {
        SCOPED_TRACE(size);
        dynamic_array<uint8_t> image(kMemTest);
        BlobWriter writer(image, 0, kBuildTargetRunningPlatform);
        writer.Allocate(8, nullptr, 8);
        int32_t first = 0x11223344;
        writer.TransferBasicData(first);
        // Capturing starts after the first region is written, so the message found below comes
        // from the oversized one.
        LogCapture log;
        writer.Allocate(size, nullptr, 16);
        int32_t lost = 0x55667788;
        writer.TransferBasicData(lost);
        // Two pops for two Allocate calls: the region that got no bytes is closed like the other.
        writer.PopRegion();
        writer.PopRegion();
        EXPECT_TRUE(writer.Failed());
        EXPECT_TRUE(log.Has("The blob writer could not grow its image to hold a region; the image is incomplete."));
        ASSERT_EQ(image.size(), 8u);
        int32_t kept;
        memcpy(&kept, image.data(), 4);
        EXPECT_EQ(kept, first);
    }
}
