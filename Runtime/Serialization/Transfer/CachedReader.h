#pragma once
// Block caches for reading and the cursor the stream kinds read through. The cursor's hot path is one
// bounds test and one copy; the slow path moves between blocks, checks the readable range and turns every
// read past its end into zeros with one corruption report per cursor.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() = default;
    // Copies bytes without going through the block cache.
    virtual void DirectRead(void* destination, uint64_t position, uint64_t size) = 0;
    // The block stays valid until unlocked; begin may be null for a block past the end.
    virtual void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int32_t block) = 0;
    virtual uint64_t GetCacheSize() const = 0;
    virtual CoreString GetPathName() const = 0;
    virtual uint64_t GetFileLength() const = 0;
    virtual const uint8_t* GetAddressOfMemory() const;
};

// The three resource-image pointers a serialized file hands to class routines that read resource data.
struct ResourceImageGroup
{
    void* images[3] = {nullptr, nullptr, nullptr};
};

class CacheBlockReader
{
public:
    CacheBlockReader() = default;
    CacheBlockReader(const CacheBlockReader&) = delete;
    CacheBlockReader& operator=(const CacheBlockReader&) = delete;
    ~CacheBlockReader();

    void Start(CacheReaderBase& cache, uint64_t position, uint64_t size);
    // Absolute position reached; unlocks the block.
    uint64_t End();

    uint64_t GetPosition() const { return static_cast<uint64_t>(m_Current - m_Begin) + static_cast<uint64_t>(m_Block) * m_CacheSize; }
    uint64_t GetRangeBegin() const { return m_RangeBegin; }
    uint64_t GetRangeEnd() const { return m_RangeEnd; }
    // Bytes left before the end of the readable range (0 once past it).
    uint64_t GetBytesRemaining() const
    {
        uint64_t pos = GetPosition();
        return pos < m_ReadableEnd ? m_ReadableEnd - pos : 0;
    }
    bool IsOutOfBounds() const { return m_OutOfBounds; }
    CacheReaderBase* GetCacher() const { return m_Cacher; }
    ResourceImageGroup& GetResourceImages() { return m_ResourceImages; }

    void Seek(uint64_t position);
    void Skip(uint64_t count)
    {
        if (m_End >= m_Current && count <= static_cast<uint64_t>(m_End - m_Current))
            m_Current += count;
        else
            Seek(GetPosition() + count);
    }
    void Align()
    {
        uint64_t offset = static_cast<uint64_t>(m_Current - m_Begin);
        m_Current = m_Begin + ((offset + 3) & ~uint64_t(3));
    }

    // The bytes from the cursor to the end of the current block, for a reader that parses a run of fixed
    // fields in place; null when fewer than minimum bytes are there or the cursor is off a 4-byte boundary.
    const uint8_t* ContiguousRun(size_t minimum, size_t& available) const
    {
        if (m_End - m_Current < static_cast<ptrdiff_t>(minimum) || ((m_Current - m_Begin) & 3) != 0)
            return nullptr;
        available = static_cast<size_t>(m_End - m_Current);
        return m_Current;
    }
    // The bytes from the cursor to the end of the readable range when the source is one memory buffer, for
    // the same readers at a block's end: its small blocks would split a run of records. Null for any other
    // source, off a 4-byte boundary, or once out of bounds.
    const uint8_t* RunInMemory(size_t& available) const;
    // Moves past bytes of a run ContiguousRun or RunInMemory handed out (the cursor may then lie past the
    // locked block; the next read outside it moves to the block holding its position).
    void SkipInBlock(size_t bytes) { m_Current += bytes; }

    template<class T>
    void Read(T& value)
    {
        if (m_End - m_Current >= static_cast<ptrdiff_t>(sizeof(T)))
        {
            memcpy(&value, m_Current, sizeof(T));
            m_Current += sizeof(T);
        }
        else
            ReadAcrossBlocks(&value, sizeof(T));
    }
    void ReadBytes(void* destination, uint64_t count)
    {
        if (m_End >= m_Current && static_cast<uint64_t>(m_End - m_Current) >= count)
        {
            memcpy(destination, m_Current, count);
            m_Current += count;
        }
        else
            ReadBytesSlow(static_cast<uint8_t*>(destination), count);
    }
    // Typed read at an absolute position (the converting reader's access).
    template<class T>
    void ReadAt(T& value, uint64_t position)
    {
        int64_t offset = static_cast<int64_t>(position) - static_cast<int64_t>(static_cast<uint64_t>(m_Block) * m_CacheSize);
        if (offset >= 0 && offset + static_cast<int64_t>(sizeof(T)) <= m_End - m_Begin)
        {
            m_Current = m_Begin + offset;
            memcpy(&value, m_Current, sizeof(T));
            m_Current += sizeof(T);
        }
        else
        {
            SetPosition(position);
            ReadAcrossBlocks(&value, sizeof(T));
        }
    }
    void ReadBytesAt(void* destination, uint64_t position, uint64_t count)
    {
        SetPosition(position);
        ReadBytes(destination, count);
    }
    // Marks the cursor damaged and reports the corruption once, as a read past the range does.
    void ReportCorruption();

    void ReadAcrossBlocks(void* destination, uint64_t count);

private:
    void ReadBytesSlow(uint8_t* destination, uint64_t count);
    // Moves the current pointer (possibly outside the locked block) so that GetPosition gives position.
    void SetPosition(uint64_t position)
    {
        m_Current = m_Begin + (static_cast<int64_t>(position) - static_cast<int64_t>(static_cast<uint64_t>(m_Block) * m_CacheSize));
    }
    bool CheckRange(uint64_t position, uint64_t count);
    // Seek without the range check, for a position the caller has checked.
    void MoveTo(uint64_t position);
    void LockBlock(int32_t block);

    uint8_t* m_Current = nullptr;
    uint8_t* m_Begin = nullptr;
    uint8_t* m_End = nullptr;
    CacheReaderBase* m_Cacher = nullptr;
    int32_t m_Block = -1;
    uint64_t m_CacheSize = 0;
    uint64_t m_RangeBegin = 0;
    uint64_t m_RangeEnd = 0;
    // The range's end clamped to the cacher's length (a cacher's length is fixed while it is read): counts
    // are checked against it at every vector and string.
    uint64_t m_ReadableEnd = 0;
    bool m_OutOfBounds = false;
    ResourceImageGroup m_ResourceImages;
};

// One memory buffer presented as 256-byte blocks; the array is not owned.
class MemoryCacheReader final : public CacheReaderBase
{
public:
    enum : uint64_t { kBlockSize = 256 };
    explicit MemoryCacheReader(const dynamic_array<uint8_t>& data) : m_Data(data.data()), m_Size(data.size()) {}
    MemoryCacheReader(const void* data, uint64_t size) : m_Data(static_cast<const uint8_t*>(data)), m_Size(size) {}
    ~MemoryCacheReader() override = default;

    void DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t) override { --m_LockCount; }
    uint64_t GetCacheSize() const override { return kBlockSize; }
    CoreString GetPathName() const override { return CoreString("MemoryStream"); }
    uint64_t GetFileLength() const override { return m_Size; }
    const uint8_t* GetAddressOfMemory() const override { return m_Data; }

private:
    const uint8_t* m_Data;
    uint64_t m_Size;
    int32_t m_LockCount = 0;
};

// An array of equal-sized memory blocks (the output of BlockMemoryCacheWriter); owns nothing.
class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    MemoryCacherReadBlocks(uint8_t* const* blocks, uint64_t length, uint64_t blockSize)
        : m_Blocks(blocks), m_Length(length), m_BlockSize(blockSize) {}

    void DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t) override {}
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    CoreString GetPathName() const override { return CoreString("none"); }
    uint64_t GetFileLength() const override { return m_Length; }
    const uint8_t* GetAddressOfMemory() const override { return m_Blocks ? m_Blocks[0] : nullptr; }

private:
    uint8_t* const* m_Blocks;
    uint64_t m_Length;
    uint64_t m_BlockSize;
};
