#pragma once
// Block caches for writing and the cursor the stream writer writes through.
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() = default;
    virtual bool CompleteWriting(uint64_t size) = 0;
    virtual bool IsFileBacked() const { return false; }
    // Creates the block when it does not exist yet.
    virtual void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int32_t block) = 0;
    virtual uint64_t GetCacheSize() const = 0;
    virtual CoreString GetPathName() const { return CoreString("MemoryStream"); }
    virtual uint8_t* GetAddressOfMemory();
};

class CacheBlockWriter
{
public:
    CacheBlockWriter() = default;
    CacheBlockWriter(const CacheBlockWriter&) = delete;
    CacheBlockWriter& operator=(const CacheBlockWriter&) = delete;

    void Start(CacheWriterBase& cache);
    // Unlocks the block and completes the cache at the position reached.
    bool Complete();

    uint64_t GetPosition() const { return static_cast<uint64_t>(m_Current - m_Begin) + static_cast<uint64_t>(m_Block) * m_CacheSize; }
    CacheWriterBase* GetCacher() const { return m_Cacher; }

    template<class T>
    void Write(const T& value)
    {
        if (m_End - m_Current > static_cast<ptrdiff_t>(sizeof(T)))
        {
            memcpy(m_Current, &value, sizeof(T));
            m_Current += sizeof(T);
        }
        else
            WriteAcrossBlocks(&value, sizeof(T));
    }
    void WriteBytes(const void* source, uint64_t count)
    {
        if (static_cast<uint64_t>(m_End - m_Current) > count)
        {
            memcpy(m_Current, source, count);
            m_Current += count;
        }
        else
            WriteBytesSlow(static_cast<const uint8_t*>(source), count);
    }
    void Align()
    {
        const uint8_t zero = 0;
        while (((m_Current - m_Begin) & 3) != 0)
            Write(zero);
    }

private:
    void WriteBytesSlow(const uint8_t* source, uint64_t count);
    void WriteAcrossBlocks(const void* source, uint64_t count);

    uint8_t* m_Current = nullptr;
    uint8_t* m_Begin = nullptr;
    uint8_t* m_End = nullptr;
    int32_t m_Block = -1;
    uint64_t m_CacheSize = 0;
    CacheWriterBase* m_Cacher = nullptr;
};

// Grows one byte array (not owned) in 256-byte blocks.
class MemoryCacheWriter : public CacheWriterBase
{
public:
    enum : uint64_t { kBlockSize = 256 };
    explicit MemoryCacheWriter(dynamic_array<uint8_t>& data) : m_Data(data) {}

    bool CompleteWriting(uint64_t size) override;
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t) override { --m_LockCount; }
    uint64_t GetCacheSize() const override { return kBlockSize; }

private:
    dynamic_array<uint8_t>& m_Data;
    int32_t m_LockCount = 0;
};

// A list of owned 256-byte blocks; read them back with MemoryCacherReadBlocks.
class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    enum : uint64_t { kBlockSize = 256 };
    explicit BlockMemoryCacheWriter(MemoryLabel label);
    ~BlockMemoryCacheWriter() override;
    BlockMemoryCacheWriter(const BlockMemoryCacheWriter&) = delete;
    BlockMemoryCacheWriter& operator=(const BlockMemoryCacheWriter&) = delete;

    bool CompleteWriting(uint64_t size) override { return SetStreamLength(size); }
    // Keeps exactly the blocks that cover the length (one more when it ends on a block boundary).
    bool SetStreamLength(uint64_t length);
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t) override { --m_LockCount; }
    uint64_t GetCacheSize() const override { return kBlockSize; }
    // The writer's own addition to the cache operations, after those of the base.
    virtual uint64_t GetStreamLength() const { return m_Size; }
    uint64_t GetFileLength() const { return m_Size; }
    uint8_t* const* GetBlocks() const { return m_Blocks.data(); }
    size_t GetBlockCount() const { return m_Blocks.size(); }

private:
    MemoryLabel m_Label;
    dynamic_array<uint8_t*> m_Blocks;
    uint64_t m_Size = 0;
    int32_t m_LockCount = 0;
};
