/*
 * Writes a stream through one locked block at a time into memory, held either as one growing
 * buffer or as separate blocks. Start must come first, as it locks block 0 and sets the cursor;
 * Complete releases the current block and passes the final length to the sink. Locking a block is
 * also what makes the sink grow.
 */
#include "Runtime/Serialization/Transfer/CachedWriter.h"

#include "Runtime/Foundation/Logging/LogAssert.h"

uint8_t* CacheWriterBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheWriterBase which does not support it");
    return nullptr;
}

void CacheBlockWriter::Start(CacheWriterBase& cache)
{
    m_Cacher = &cache;
    m_CacheSize = cache.GetCacheSize();
    m_Block = 0;
    cache.LockCacheBlock(0, &m_Begin, &m_End);
    m_Current = m_Begin;
}

bool CacheBlockWriter::Complete()
{
    const uint64_t position = GetPosition();
    // The position is taken before this and the block released before CompleteWriting, which may
    // move or free the memory that the cursor points into.
    m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    bool ok = m_Cacher->CompleteWriting(position);
    m_Current = m_Begin = m_End = nullptr;
    m_Block = 0;
    return ok;
}

void CacheBlockWriter::WriteAcrossBlocks(const void* source, uint64_t count)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const uint64_t position = GetPosition();
    uint64_t fits = static_cast<uint64_t>(m_End - m_Current);
    if (fits > count)
        fits = count;
    // The head goes out before the next lock, which can reallocate the buffer. With 256-byte
    // blocks, 10 bytes at 250 put 6 here and 4 at the start of block 1.
    memcpy(m_Current, in, fits);
    const uint64_t next = position + count;
    m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = static_cast<int32_t>(next / m_CacheSize);
    m_Cacher->LockCacheBlock(m_Block, &m_Begin, &m_End);
    m_Current = m_Begin + (next - static_cast<uint64_t>(m_Block) * m_CacheSize);
    memcpy(m_Begin, in + fits, count - fits);
}

void CacheBlockWriter::WriteBytesSlow(const uint8_t* source, uint64_t count)
{
    while (count != 0)
    {
        // Each piece ends at most one block further on, which WriteAcrossBlocks handles.
        uint64_t room = static_cast<uint64_t>(m_End - m_Current);
        uint64_t piece = count < m_CacheSize ? count : m_CacheSize;
        if (piece > room + m_CacheSize)
            piece = room + m_CacheSize;
        WriteAcrossBlocks(source, piece);
        source += piece;
        count -= piece;
    }
}

bool MemoryCacheWriter::CompleteWriting(uint64_t size)
{
    m_Data.resize_uninitialized(size);
    // Locking grows the buffer by whole blocks, so owned storage is reallocated to the exact size;
    // swap leaves the old storage to be released with the local array. Storage that is not owned
    // is only resized.
    if (m_Data.owns_data() && m_Data.capacity() != size)
    {
        dynamic_array<uint8_t> exact(m_Data.get_label());
        exact.reserve(size);
        exact.resize_uninitialized(size);
        if (size)
            memcpy(exact.data(), m_Data.data(), size);
        m_Data.swap(exact);
    }
    return true;
}

void MemoryCacheWriter::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    ++m_LockCount;
    const uint64_t need = kBlockSize * (static_cast<uint64_t>(block) + 1);
    if (m_Data.size() < need)
    {
        if (m_Data.capacity() < need)
        {
            // Doubling keeps reallocations rare: at capacity 1024, block 4 needs 1280 and 2048 is
            // reserved. Growth can move the data, so pointers from an earlier lock no longer hold.
            uint64_t grown = m_Data.capacity() * 2;
            m_Data.reserve(grown > need ? grown : need);
        }
        m_Data.resize_uninitialized(need);
    }
    *begin = m_Data.data() + kBlockSize * static_cast<uint64_t>(block);
    *end = *begin + kBlockSize;
}

BlockMemoryCacheWriter::BlockMemoryCacheWriter(MemoryLabel label) : m_Label(label), m_Blocks(label) {}

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    for (uint8_t* block : m_Blocks)
        FreeWithLabel(block, m_Label);
}

bool BlockMemoryCacheWriter::SetStreamLength(uint64_t length)
{
    // One block beyond the full ones is kept, so the block holding the end position exists even
    // for length 0 or an exact multiple.
    const uint64_t keep = length / kBlockSize + 1;
    while (m_Blocks.size() > keep)
    {
        FreeWithLabel(m_Blocks.back(), m_Label);
        m_Blocks.pop_back();
    }
    while (m_Blocks.size() < keep)
        m_Blocks.push_back(static_cast<uint8_t*>(AllocateWithLabel(kBlockSize, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__)));
    m_Size = length;
    return true;
}

void BlockMemoryCacheWriter::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    ++m_LockCount;
    // Skipped blocks are allocated too, so the index has no gaps. Growth moves at most the pointer
    // array; existing blocks keep their addresses.
    while (m_Blocks.size() <= static_cast<size_t>(block))
    {
        uint8_t* fresh = static_cast<uint8_t*>(AllocateWithLabel(kBlockSize, 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
        m_Blocks.push_back(fresh);
    }
    *begin = m_Blocks[block];
    *end = *begin + kBlockSize;
}
