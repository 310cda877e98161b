/*
 * Hands out memory from the last block of a chain and appends a new block when a request does not
 * fit there. A block's header and data share one piece of memory, so freeing the block frees both.
 * Append links a block in and moves the cursor to it, after which the rest of the previous block
 * is not used again. Release resets the whole state, and the allocator can then be filled anew.
 */
#include "Modules/Animation/ChainedAllocator.h"

namespace kinetra::memory
{
namespace
{
constexpr size_t kHeaderSize = sizeof(ChainedAllocator::Block);
// Reserved and lent blocks start their data at the header rounded up to 16.
constexpr size_t kRoundedHeaderSize = 32;
static_assert(kHeaderSize <= kRoundedHeaderSize, "a block's header fits its first 32 bytes");

// False on overflow.
bool RoundUp(size_t value, size_t alignment, size_t& out)
{
    if (value > SIZE_MAX - (alignment - 1))
        return false;
    out = (value + alignment - 1) & ~(alignment - 1);
    return true;
}
} // namespace

ChainedAllocator::Block* ChainedAllocator::CreateBlock(size_t capacity, size_t alignment)
{
    const size_t a = alignment > 16 ? alignment : 16;
    size_t header = 0, body = 0;
    // On a 64-bit platform, capacity 100 at alignment 64 rounds the 24-byte header to 64 and the
    // body to 128: 192 bytes, with the data at byte 64.
    if (!RoundUp(kHeaderSize, a, header) || !RoundUp(capacity, a, body) || body > SIZE_MAX - header)
        return nullptr;
    // The block itself is aligned as strictly as its data, or aligning the data could push it past the end.
    void* memory = AllocateWithLabel(header + body, a, m_Label, kAllowFailure, __FILE__, __LINE__);
    if (!memory)
        return nullptr;
    Block* block = static_cast<Block*>(memory);
    block->next = nullptr;
    block->capacity = capacity;
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory) + kHeaderSize;
    block->data = reinterpret_cast<uint8_t*>((start + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1));
    return block;
}

void ChainedAllocator::Append(Block* block)
{
    if (!m_First)
        m_First = block;
    else
        m_Last->next = block;
    m_Last = block;
    m_Cursor = block->data;
}

// A reserved block's data is 16-aligned, so up to 16 the padding is what it will be there; a stricter
// alignment may need all of its padding.
void ChainedAllocator::CountPacked(size_t size, size_t alignment)
{
    size_t at = 0;
    const size_t extra = alignment > 16 ? alignment - 1 : 0;
    // From 6 packed bytes, 8 more at alignment 4 start at 8 and give 16; at alignment 32 they give
    // 6 + 8 + 31 = 45. Overflow pins the total at SIZE_MAX until Release.
    if (!RoundUp(m_Packed, alignment > 16 ? 1 : alignment, at) || size > SIZE_MAX - extra || at > SIZE_MAX - size - extra)
        m_Packed = SIZE_MAX;
    else
        m_Packed = at + size + extra;
}

void* ChainedAllocator::Allocate(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    CountPacked(size, alignment);
    if (m_Last)
    {
        const uintptr_t cursor = reinterpret_cast<uintptr_t>(m_Cursor);
        const uintptr_t p = (cursor + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(m_Last->data) + m_Last->capacity;
        // The first test catches an address that wrapped while being aligned; the second keeps end
        // - p from wrapping.
        if (p >= cursor && p <= end && size <= end - p)
        {
            m_Cursor = reinterpret_cast<uint8_t*>(p + size);
            return reinterpret_cast<void*>(p);
        }
    }
    // With 4096-byte blocks, a request for 5000 bytes gets a block of exactly 5000, which is full
    // at once.
    Block* block = CreateBlock(size > m_BlockSize ? size : m_BlockSize, alignment);
    if (!block)
        return nullptr;
    Append(block);
    m_Cursor = block->data + size;
    return block->data;
}

bool ChainedAllocator::Reserve(size_t size)
{
    if (size == 0)
        return true;
    size_t body = 0;
    if (!RoundUp(size, 16, body) || body > SIZE_MAX - kRoundedHeaderSize)
        return false;
    void* memory = AllocateWithLabel(body + kRoundedHeaderSize, 16, m_Label, kAllowFailure, __FILE__, __LINE__);
    if (!memory)
        return false;
    Block* block = static_cast<Block*>(memory);
    block->next = nullptr;
    block->capacity = size;
    block->data = static_cast<uint8_t*>(memory) + kRoundedHeaderSize;
    Append(block);
    return true;
}

bool ChainedAllocator::Lend(void* memory, size_t size)
{
    if (m_First != nullptr || memory == nullptr || size <= kRoundedHeaderSize || (reinterpret_cast<uintptr_t>(memory) & 15) != 0)
        return false;
    // The header goes into the lender's memory: of 4096 bytes lent, 4064 can be allocated. Release
    // still reads that header, so the memory must last until then.
    Block* block = static_cast<Block*>(memory);
    block->next = nullptr;
    block->capacity = size - kRoundedHeaderSize;
    block->data = static_cast<uint8_t*>(memory) + kRoundedHeaderSize;
    Append(block);
    m_FirstLent = true;
    return true;
}

void ChainedAllocator::Release()
{
    for (Block* block = m_First; block;)
    {
        // Read first, since the link lies inside the block about to be freed.
        Block* next = block->next;
        if (block != m_First || !m_FirstLent)
            FreeWithLabel(block, m_Label);
        block = next;
    }
    // Left set, it would make the next Release skip a first block that was allocated here.
    m_FirstLent = false;
    m_First = m_Last = nullptr;
    m_Cursor = nullptr;
    m_Packed = 0;
}
} // namespace kinetra::memory
