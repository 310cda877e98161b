#pragma once
// Block caches over files of the global file system (CreateFileSystem must have run): FileCacherRead
// keeps two blocks of a file in memory and loads them through the read service, FileCacherWrite writes
// blocks of one buffer to a file.
#include <cstdint>

#include "Runtime/Serialization/Transfer/AsyncReadCommand.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/CachedWriter.h"

class FileAccessor;

enum : uint64_t
{
    // The block size serialized files are read with.
    kFileCacherDefaultBlockSize = 7168,
};

class FileCacherRead : public CacheReaderBase
{
public:
    // The path is made absolute; a missing file reads as empty. A cache size of 0 takes the default.
    // With prefetch set, locking block i also starts reading block i + 1 into the other slot.
    FileCacherRead(MemoryLabel label, const CoreString& path, uint64_t cacheSize, bool prefetch = false);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    void DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t block) override;
    uint64_t GetCacheSize() const override { return m_CacheSize; }
    CoreString GetPathName() const override { return m_Path; }
    uint64_t GetFileLength() const override { return m_FileSize; }
    // False when no file was there at construction; it then reads as empty.
    bool IsOpen() const { return m_Exists; }

private:
    struct Slot
    {
        uint8_t* buffer = nullptr;
        int32_t block = -1;       // the block the buffer holds or is being filled with
        int32_t lockedBlock = -1; // the block a cursor has locked here, -1 when unlocked
        uint64_t byteCount = 0;
        AsyncReadCommand request;
    };
    bool InFlight(const Slot& slot) const { return slot.request.status.load() == kAsyncReadInProgress; }
    void PrepareRequest(Slot& slot, int32_t block);
    // Waits for the slot's read; a failed read leaves zeros and forgets the block so that it is read again.
    void FinishRead(Slot& slot);

    MemoryLabel m_Label;
    uint64_t m_CacheSize;
    uint64_t m_FileSize;
    CoreString m_Path;
    bool m_Prefetch;
    bool m_Exists = false;
    Slot m_Slots[2];
    AsyncReadCommand m_DirectRequest;
};

class FileCacherWrite : public CacheWriterBase
{
public:
    // Creates (or empties) the file; a file that cannot be opened is reported and CompleteWriting fails.
    FileCacherWrite(MemoryLabel label, const CoreString& path, uint64_t cacheSize = kFileCacherDefaultBlockSize);
    ~FileCacherWrite() override;
    FileCacherWrite(const FileCacherWrite&) = delete;
    FileCacherWrite& operator=(const FileCacherWrite&) = delete;

    // Writes the last block and cuts the file to the size; false when any write failed.
    bool CompleteWriting(uint64_t size) override;
    bool IsFileBacked() const override { return true; }
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t) override {}
    uint64_t GetCacheSize() const override { return m_CacheSize; }
    CoreString GetPathName() const override { return m_Path; }
    bool IsOpen() const { return m_File != nullptr; }

private:
    void FlushBlock();

    MemoryLabel m_Label;
    uint64_t m_CacheSize;
    CoreString m_Path;
    FileAccessor* m_File = nullptr;
    uint8_t* m_Buffer = nullptr;
    int32_t m_Block = -1;
    uint64_t m_Extent = 0; // bytes of the file written so far
    bool m_Failed = false;
};
