#pragma once
// Reads a file in fixed-size blocks through the global file system, keeping at most two blocks in memory.
// Serves one reader at a time (serialized files are read under the persistent manager's load lock).
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"

class FileCacherRead : public CacheReaderBase
{
public:
    FileCacherRead(MemoryLabel label, const char* path, uint64_t blockSize, bool prefetch);
    ~FileCacherRead() override;
    FileCacherRead(const FileCacherRead&) = delete;
    FileCacherRead& operator=(const FileCacherRead&) = delete;

    // False when the file could not be opened; it then reads as empty.
    bool IsOpen() const { return m_Accessor.IsOpen(); }

    void DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, uint8_t** begin, uint8_t** end) override;
    void UnlockCacheBlock(int32_t block) override;
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    CoreString GetPathName() const override { return m_Path; }
    uint64_t GetFileLength() const override { return m_FileSize; }

private:
    struct Slot
    {
        uint8_t* buffer = nullptr;
        int32_t block = -1;
        uint32_t bytes = 0;
        int32_t locks = 0;
    };
    // Reads [position, position + size) into destination; bytes the file does not deliver become zeros.
    void ReadRange(void* destination, uint64_t position, uint64_t size);

    MemoryLabel m_Label;
    uint64_t m_BlockSize;
    uint64_t m_FileSize;
    CoreString m_Path;
    Slot m_Slots[2];
    uint32_t m_NextVictim;
    FileAccessor m_Accessor;
};
