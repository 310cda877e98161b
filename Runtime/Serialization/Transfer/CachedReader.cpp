/*
 * Reads through one locked block of a source at a time and gives zeros where bytes are out of
 * range. Start locks the block of the first position, the cursor's inline reads fall back here
 * when that block cannot serve them, and End or the destructor releases it. A block change unlocks
 * before it locks. CheckRange tests against the readable end that Start computes, and a failed
 * test marks the cursor until the next Start.
 */
#include "Runtime/Serialization/Transfer/CachedReader.h"

#include <algorithm>
#include <typeinfo>

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
// Blocks past the end of a source hand out this (empty) range, so the cursor never works on null.
uint8_t s_EmptyBlock[4];
}

const uint8_t* CacheReaderBase::GetAddressOfMemory() const
{
    ErrorString("GetAddressOfMemory called on CacheReaderBase which does not support it");
    return nullptr;
}

CacheBlockReader::~CacheBlockReader()
{
    if (m_Block != -1 && m_Cacher)
        m_Cacher->UnlockCacheBlock(m_Block);
}

void CacheBlockReader::LockBlock(int32_t block)
{
    m_Block = block;
    m_Cacher->LockCacheBlock(block, &m_Begin, &m_End);
    if (m_Begin == nullptr)
        m_Begin = m_End = s_EmptyBlock;
    // The fast paths test against the block's end only: in whichever block the range ends, that end is
    // the range's, so a read never runs on into the next object's bytes.
    const uint64_t blockStart = static_cast<uint64_t>(block) * m_CacheSize;
    // With 256-byte blocks and a range ending at 300, block 1 starts at 256 and m_End becomes
    // m_Begin + 44. A block at or past the range's end gets length 0, which sends reads to the
    // slow path.
    const uint64_t inBlock = static_cast<uint64_t>(m_End - m_Begin);
    if (m_RangeEnd < blockStart + inBlock)
        m_End = m_Begin + (m_RangeEnd > blockStart ? m_RangeEnd - blockStart : 0);
}

void CacheBlockReader::Start(CacheReaderBase& cache, uint64_t position, uint64_t size)
{
    // A restart without End is allowed: the old lock is released through the old m_Cacher before
    // that pointer is replaced.
    if (m_Block != -1 && m_Cacher)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Cacher = &cache;
    m_CacheSize = cache.GetCacheSize();
    m_RangeBegin = position;
    m_RangeEnd = position + size;
    m_ReadableEnd = std::min<uint64_t>(m_RangeEnd, cache.GetFileLength());
    m_OutOfBounds = false;
    LockBlock(static_cast<int32_t>(position / m_CacheSize));
    m_Current = m_Begin + (position - static_cast<uint64_t>(m_Block) * m_CacheSize);
}

uint64_t CacheBlockReader::End()
{
    uint64_t position = GetPosition();
    // Align and SkipInBlock move the cursor without a check, so the final position is tested here;
    // the exact end still passes.
    CheckRange(position, 0);
    if (m_Block != -1 && m_Cacher)
        m_Cacher->UnlockCacheBlock(m_Block);
    m_Block = -1;
    m_Current = m_Begin = m_End = nullptr;
    return position;
}

const uint8_t* CacheBlockReader::RunInMemory(size_t& available) const
{
    // The exact type matters: MemoryCacherReadBlocks also returns an address, but that is its
    // first block alone, not the whole source.
    if (m_Cacher == nullptr || m_Block < 0 || m_OutOfBounds || typeid(*m_Cacher) != typeid(MemoryCacheReader))
        return nullptr;
    const uint64_t position = GetPosition();
    if ((position & 3) != 0 || position < m_RangeBegin || position >= m_ReadableEnd)
        return nullptr;
    const uint8_t* data = static_cast<const MemoryCacheReader*>(m_Cacher)->GetAddressOfMemory();
    if (data == nullptr)
        return nullptr;
    available = static_cast<size_t>(m_ReadableEnd - position);
    return data + position;
}

void CacheBlockReader::ReportCorruption()
{
    if (m_OutOfBounds)
        return;
    // Later slow reads fail CheckRange because of this mark and give zeros without another
    // message.
    m_OutOfBounds = true;
    CoreString message("The file '");
    message += m_Cacher ? m_Cacher->GetPathName() : CoreString("none");
    message += "' is corrupted! Remove it and launch orvix again!\n[Position out of bounds!]";
    ErrorString(message.c_str());
}

bool CacheBlockReader::CheckRange(uint64_t position, uint64_t count)
{
    if (m_OutOfBounds)
        return false;
    // m_ReadableEnd is the lesser of the source's length and the range's end, so one test covers both.
    const uint64_t end = position + count;
    // The first test catches a sum that wraps: position 16 with count 2^64 - 8 gives end 8, which
    // would look in range.
    if (end < position || end > m_ReadableEnd || position < m_RangeBegin)
    {
        ReportCorruption();
        return false;
    }
    return true;
}

void CacheBlockReader::MoveTo(uint64_t position)
{
    // Reads cross into the next block far more often than they jump: both are found without a division.
    const uint64_t offset = position - static_cast<uint64_t>(m_Block) * m_CacheSize;
    if (m_Block >= 0 && offset < m_CacheSize)
    {
        m_Current = m_Begin + offset;
        return;
    }
    // A target before the locked block makes the unsigned offset wrap to a huge value, so the
    // division decides. With 256-byte blocks and block 2 locked, position 800 has offset 288 and
    // goes to block 3; position 100 goes to block 0.
    const int32_t block = m_Block >= 0 && offset < 2 * m_CacheSize ? m_Block + 1 : static_cast<int32_t>(position / m_CacheSize);
    m_Cacher->UnlockCacheBlock(m_Block);
    LockBlock(block);
    m_Current = m_Begin + (position - static_cast<uint64_t>(block) * m_CacheSize);
}

void CacheBlockReader::Seek(uint64_t position)
{
    if (CheckRange(position, 0))
        MoveTo(position);
}

// Serves a value in one block or across two neighbours, so count must not exceed m_CacheSize. With
// 256-byte blocks, 8 bytes at 250 take 6 from block 0 and, after MoveTo(258), 2 from the start of
// block 1.
void CacheBlockReader::ReadAcrossBlocks(void* destination, uint64_t count)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint64_t position = GetPosition();
    if (!CheckRange(position, count))
    {
        memset(out, 0, count);
        return;
    }
    // SetPosition or SkipInBlock may have left the cursor outside the locked block, so the block
    // holding position is locked first.
    MoveTo(position);
    uint64_t available = m_End > m_Current ? static_cast<uint64_t>(m_End - m_Current) : 0;
    uint64_t first = count < available ? count : available;
    // The head is copied now because the next MoveTo may unlock its block.
    memcpy(out, m_Current, first);
    if (first == count)
    {
        m_Current += count;
        return;
    }
    MoveTo(position + count);
    const uint64_t rest = count - first;
    // The length is tested as well as the offset: for 4 bytes at the start of an empty block,
    // MoveTo stays there and the offset equals rest, yet no bytes exist.
    const uint64_t inBlock = static_cast<uint64_t>(m_End - m_Begin);
    // A short block in the middle of a source (a failed block load) cannot hold the rest.
    if (m_Current - m_Begin != static_cast<ptrdiff_t>(rest) || rest > inBlock)
    {
        memset(out + first, 0, rest);
        return;
    }
    memcpy(out + first, m_Begin, rest);
}

// Splits a long read into a head up to the block boundary, whole blocks through DirectRead, and a
// tail: with 256-byte blocks, 1000 bytes at 200 become 56, 768 and 176. The full count is checked
// first, so an overlong read gives only zeros and leaves the cursor in place.
void CacheBlockReader::ReadBytesSlow(uint8_t* destination, uint64_t count)
{
    uint64_t position = GetPosition();
    if (!CheckRange(position, count))
    {
        memset(destination, 0, count);
        return;
    }
    const uint64_t offset = position - static_cast<uint64_t>(m_Block) * m_CacheSize;
    const bool inLockedBlock = m_Block >= 0 && offset < m_CacheSize;
    // The usual ways here: a value that starts in a whole locked block, or at its end, and ends in the next
    // one. Its head is what is left of this block and no whole block lies between, so it is two copies
    // around one block change.
    if (m_Block >= 0 && offset <= m_CacheSize && count < 2 * m_CacheSize - offset && static_cast<uint64_t>(m_End - m_Begin) == m_CacheSize)
    {
        // ReadBytes comes here when the locked block has fewer than count bytes left, so head is
        // below count.
        const uint64_t head = m_CacheSize - offset;
        memcpy(destination, m_Current, head);
        MoveTo(position + count);
        const uint64_t rest = count - head;
        if (static_cast<uint64_t>(m_End - m_Begin) >= rest)
            memcpy(destination + head, m_Begin, rest);
        else
            memset(destination + head, 0, rest);
        return;
    }
    const uint64_t inBlock = inLockedBlock ? offset : position % m_CacheSize;
    if (inBlock != 0)
    {
        uint64_t head = m_CacheSize - inBlock;
        if (head > count)
            head = count;
        ReadAcrossBlocks(destination, head);
        destination += head;
        count -= head;
        position += head;
    }
    const uint64_t whole = (count / m_CacheSize) * m_CacheSize;
    if (whole != 0)
    {
        m_Cacher->DirectRead(destination, position, whole);
        // DirectRead leaves the cursor alone; the old block stays locked until a later read moves
        // to the right one.
        SetPosition(position + whole);
        destination += whole;
        count -= whole;
    }
    while (count != 0)
    {
        uint64_t piece = count < m_CacheSize ? count : m_CacheSize;
        ReadAcrossBlocks(destination, piece);
        destination += piece;
        count -= piece;
    }
}

void MemoryCacheReader::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    // Testing position first keeps the subtraction from wrapping. A request that runs past the end
    // is zeroed whole, not copied in part.
    if (position > m_Size || m_Size - position < size)
    {
        memset(destination, 0, size);
        return;
    }
    memcpy(destination, m_Data + position, size);
}

void MemoryCacheReader::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    ++m_LockCount;
    const uint64_t start = static_cast<uint64_t>(block) * kBlockSize;
    if (block < 0 || start >= m_Size)
    {
        *begin = *end = nullptr;
        return;
    }
    uint64_t length = m_Size - start < kBlockSize ? m_Size - start : kBlockSize;
    *begin = const_cast<uint8_t*>(m_Data) + start;
    *end = *begin + length;
}

// Copies what exists and zeroes the rest: with length 600 and 256-byte blocks, 200 bytes at 500
// take 12 from block 1, 88 from block 2, then 100 zeros.
void MemoryCacherReadBlocks::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size != 0)
    {
        if (position >= m_Length)
        {
            memset(out, 0, size);
            return;
        }
        const uint64_t block = position / m_BlockSize;
        const uint64_t offset = position % m_BlockSize;
        uint64_t n = m_BlockSize - offset;
        if (n > size)
            n = size;
        if (n > m_Length - position)
            n = m_Length - position;
        memcpy(out, m_Blocks[block] + offset, n);
        out += n;
        position += n;
        size -= n;
    }
}

void MemoryCacherReadBlocks::LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end)
{
    // The last block's end follows m_Length, so its unused tail is not handed out.
    const uint64_t start = static_cast<uint64_t>(block) * m_BlockSize;
    if (block < 0 || start >= m_Length)
    {
        *begin = *end = nullptr;
        return;
    }
    *begin = m_Blocks[block];
    *end = *begin + (m_Length - start < m_BlockSize ? m_Length - start : m_BlockSize);
}
