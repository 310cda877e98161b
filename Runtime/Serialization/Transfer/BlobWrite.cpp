/*
 * Builds a relocatable image in one growing byte array, where a pointer is stored as the distance
 * from its own slot to its target. A stack of regions records where each open record starts and
 * how far its cursor has come: Allocate appends space and pushes a region, values go to the top
 * one, and PopRegion returns to the enclosing record. WriteOffsetPtr sets m_NewRegion to announce
 * a target, and the next Allocate clears it. The first failure is logged and latched in m_Failed.
 */
#include "Runtime/Serialization/Transfer/BlobWrite.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"

bool BlobTargetHasWideOffsets(int32_t targetPlatform)
{
    return targetPlatform == 19 || targetPlatform == 24 || targetPlatform == 25 || targetPlatform == kBuildTargetRunningPlatform;
}

BlobRegionStack::~BlobRegionStack()
{
    for (Page* page : m_Pages)
        FreeWithLabel(page, kMemSerialization);
}

void BlobRegionStack::push_back(const BlobRegion& region)
{
    // A page is added only when the existing ones are full. Growing moves just the page pointers,
    // so regions already stored stay at their addresses.
    if (m_Size == m_Pages.size() * kRegionsPerPage)
        m_Pages.push_back(static_cast<Page*>(AllocateWithLabel(sizeof(Page), 16, kMemSerialization, kAllocateOptionNone, __FILE__, __LINE__)));
    m_Pages[m_Size / kRegionsPerPage]->regions[m_Size % kRegionsPerPage] = region;
    ++m_Size;
}

BlobWriter::BlobWriter(dynamic_array<uint8_t>& output, TransferInstructionFlags flags, int32_t targetPlatform)
    : TransferBase(flags)
    , m_Output(output)
    , m_TargetPlatform(targetPlatform)
    , m_WideOffsets(BlobTargetHasWideOffsets(targetPlatform))
    , m_Swap((flags & kSwapEndianess) != 0)
{
}

void BlobWriter::Allocate(uint64_t size, const void* source, uint64_t alignment)
{
    // With 13 bytes in the image, a size of 8 and an alignment of 8, the region starts at 16 and
    // ends at 24. An alignment of 0 counts as 1.
    const uint64_t start = BlobRoundUp(m_Output.size(), alignment ? alignment : 1);
    // Compares by subtraction because start + size could wrap around and look small.
    const bool fits = size <= UINT64_MAX - start;
    const uint64_t end = fits ? start + size : 0;
    if (fits && end > m_Output.capacity())
        m_Output.reserve(std::max<uint64_t>(end, m_Output.capacity() * 2));
    // Growth may move the image, which is why regions hold offsets and a pointer from SlotAt must
    // not be kept across an Allocate.
    if (fits)
        m_Output.resize(end); // new bytes are zero
    if (!fits || m_Output.size() != end)
    {
        // Out of memory: the region keeps no bytes, so whatever is meant for it is dropped, not written
        // past the output.
        if (!m_Failed)
            ErrorString("The blob writer could not grow its image to hold a region; the image is incomplete.");
        m_Failed = true;
        // An empty region is pushed even on failure, so that the caller's later PopRegion still
        // removes this one and not its parent.
        m_Regions.push_back(BlobRegion{m_Output.size(), 0, source, 0});
    }
    else
        m_Regions.push_back(BlobRegion{start, 0, source, size});
    m_NewRegion = false;
}

void BlobWriter::AlignCursor(uint64_t alignment)
{
    if (m_Regions.empty() || alignment <= 1)
        return;
    BlobRegion& top = m_Regions.back();
    // Aligns the position in the whole image, not within the region: start 4, cursor 6 and
    // alignment 8 round 10 up to 16, which makes the cursor 12.
    top.cursor = BlobRoundUp(top.start + top.cursor, alignment) - top.start;
}

void BlobWriter::AdvanceCursor(uint64_t count)
{
    if (!m_Regions.empty())
        m_Regions.back().cursor += count;
}

void BlobWriter::PopRegion()
{
    if (!m_Regions.empty())
        m_Regions.pop_back();
}

// Opens a region for the pointer slot itself when the slot is the target just announced; otherwise
// the slot lies inside the current record. True tells the caller that a region was pushed and has
// to be popped.
bool BlobWriter::BeginOffsetPtr(const void* pointer)
{
    const uint64_t width = m_WideOffsets ? 8 : 4;
    const bool ownRegion = m_NewRegion;
    if (ownRegion)
        Allocate(width, pointer, width);
    AlignCursor(width);
    return ownRegion;
}

uint8_t* BlobWriter::SlotAt(uint64_t size)
{
    if (m_Regions.empty())
        return nullptr;
    BlobRegion& top = m_Regions.back();
    if (top.cursor + size > top.size)
    {
        // The sizing pass and the writing pass of a record routine disagree; dropping the value keeps
        // the neighbouring regions intact.
        if (!m_Failed)
            ErrorString("The blob writer was given more data for a record than its size allows; the image is incomplete.");
        m_Failed = true;
        return nullptr;
    }
    return m_Output.data() + top.start + top.cursor;
}

void BlobWriter::WriteValue(const void* value, uint64_t size)
{
    if (uint8_t* slot = SlotAt(size))
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        // Reverses the value as a whole, so bytes 01 02 03 04 are stored as 04 03 02 01.
        if (m_Swap)
            for (uint64_t i = 0; i < size; ++i)
                slot[i] = bytes[size - 1 - i];
        else
            memcpy(slot, bytes, size);
    }
    // The cursor moves on even when the value was dropped, so the fields after it keep their
    // places.
    AdvanceCursor(size);
}

BlobOffsetPtrSlot BlobWriter::WriteOffsetPtr(bool hasTarget, uint64_t targetAlignment)
{
    m_NewRegion = hasTarget;
    BlobOffsetPtrSlot out = {kBlobNoTarget, kBlobNoTarget, kBlobNoTarget};
    if (m_Regions.empty())
        return out;
    // Predicts where the next Allocate will start, so nothing may be appended before the target is
    // allocated with the same alignment. With the slot at 8, an image of 20 bytes and alignment
    // 16, the target is 32 and the stored distance 24. A pointer without a target stores 0.
    const uint64_t target = BlobRoundUp(m_Output.size(), targetAlignment ? targetAlignment : 1);
    const BlobRegion& top = m_Regions.back();
    const uint64_t slot = top.start + top.cursor;
    const int64_t distance = hasTarget ? static_cast<int64_t>(target - slot) : 0;
    if (m_WideOffsets)
        WriteValue(&distance, 8);
    else
    {
        const int32_t narrow = static_cast<int32_t>(distance);
        WriteValue(&narrow, 4);
    }
    if (hasTarget)
        out = BlobOffsetPtrSlot{slot, target, m_Output.size()};
    return out;
}

void* BlobCopyImageToBlock(const dynamic_array<uint8_t>& image, MemoryLabel label)
{
    if (image.empty())
        return nullptr;
    // The caller owns the block. Null means either an empty image or a failed allocation.
    void* block = AllocateWithLabel(image.size(), 16, label, kAllowFailure, __FILE__, __LINE__);
    if (block)
        memcpy(block, image.data(), image.size());
    return block;
}
