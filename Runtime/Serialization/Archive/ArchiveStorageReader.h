#pragma once
// Random reads from the uncompressed stream of one archive file of any kind. The file stays open while
// somebody uses it; compressed blocks are decoded into a cache of decoded blocks shared by every thread
// that reads the archive.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Serialization/Archive/ArchiveFormat.h"
#include "Runtime/Serialization/Files/FileSystem.h"

class MemoryFile;

class ArchiveStorageReader
{
public:
    explicit ArchiveStorageReader(MemoryLabel label = kMemFile);
    ~ArchiveStorageReader();
    ArchiveStorageReader(const ArchiveStorageReader&) = delete;
    ArchiveStorageReader& operator=(const ArchiveStorageReader&) = delete;

    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    // 0 on success (the file left open for one use, ended by ReleaseFile), 1 when the archive is
    // incomplete or a read failed, -1 when it is no archive this system reads or cannot be opened.
    // The archive may start baseOffset bytes into the file (a bundle stored inside another file). The
    // directory of the older single-stream kind is learnt from the first reads of its stream.
    int32_t ReadHeader(const char* path, bool closeWhenIdle = true, uint64_t baseOffset = 0);
    // The same over a file that is still arriving (the stream converter's): the entry stays open until
    // the reader goes and the stored blocks are checked against archiveSize (0: not known yet).
    int32_t ReadHeaderFromEntry(const FileEntry& entry, const char* name, uint64_t archiveSize);
    // Reads on from the end of the stream's bytes seen so far until the directory of the older kinds is
    // known; true once it is. Every read from the stream's start learns it on the way.
    bool DiscoverDirectory();
    // False on a decoding or file error or at or past the stream's end; true with the bytes copied
    // otherwise, fewer than asked (0 included) at the stream's end or where bytes have not arrived yet.
    bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead);
    bool OpenFile();
    void ReleaseFile();
    bool HasStreamedCompressedBlocks() const;

    const ArchiveStorageHeader& GetHeader() const { return m_Layout.header; }
    ArchiveKind GetKind() const { return m_Layout.kind; }
    const dynamic_array<ArchiveBlockInfo>& GetBlocks() const { return m_Layout.blocks; }
    const dynamic_array<ArchiveNode>& GetNodes() const { return m_Layout.nodes; }
    bool IsDirectoryKnown() const { return m_Layout.directoryKnown; }
    uint64_t GetStreamLength() const { return m_UncompressedStarts.empty() ? 0 : m_UncompressedStarts.back(); }
    const dynamic_array<uint64_t>& GetUncompressedStarts() const { return m_UncompressedStarts; }
    uint32_t GetWindowEstimate() const { return m_WindowEstimate; }
    // Where a block's stored bytes start in the file, and the largest stored block.
    uint64_t GetStoredBlockStart(size_t block) const
    {
        return m_DataStart + m_CompressedStarts[block] + (m_Layout.skipLzmaLength && block > 0 ? 8 : 0);
    }
    uint64_t GetLargestStoredBlock() const;
    const CoreString& GetPath() const { return m_Path; }
    const CoreString& GetMountName() const { return m_MountName; }
    void SetMountName(const char* name) { m_MountName = name ? name : ""; }
    const CoreString& GetArchiveFolder() const { return m_ArchiveFolder; }
    void SetArchiveFolder(const CoreString& folder) { m_ArchiveFolder = folder; }
    // Decoded blocks held now (for tests).
    size_t GetCacheEntryCount();

private:
    // A decoded window of one block: the whole block, or for a streamed block the window its single
    // owner has reached.
    struct CacheEntry
    {
        uint32_t block = 0xFFFFFFFFu;
        uint32_t windowStart = 0xFFFFFFFFu;
        dynamic_array<uint8_t> bytes{kMemFile};
        std::atomic<int32_t> users{0};
        std::atomic<int32_t> busy{1};
        uint32_t stamp = 0;
        void* streamState = nullptr;
        uint32_t streamType = 0; // the compression type whose decompressor made the stream state
        dynamic_array<uint8_t> input{kMemFile};
        uint32_t inputPosition = 0;
        uint32_t inputTotal = 0;
    };
    enum : uint32_t { kDecompressorSlots = 5 };

    int32_t ParseFromFile(uint64_t available, uint64_t archiveSize);
    int32_t ParseBlockInfoFromFile(const ArchiveStorageHeader& header, uint64_t fileSize, uint64_t archiveSize);
    int32_t FinishHeader(int32_t result);
    // True once the bytes decide: the directory known, or never to be.
    bool AdoptDirectory(const uint8_t* bytes, uint64_t size);
    void DiscoverFromRead(uint64_t position, const uint8_t* bytes, uint64_t size);
    bool FileRead(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead);
    bool ReadFromBlock(uint32_t block, uint64_t offset, uint64_t size, uint8_t* out, uint64_t* copied);
    CacheEntry* FindCachedBlock(uint32_t block, uint64_t offset);
    CacheEntry* LoadBlock(uint32_t block, int32_t* status);
    void ResetEntry(CacheEntry& entry, uint32_t block);
    int32_t DecodeWholeBlock(CacheEntry& entry);
    int32_t DecodeNextWindow(CacheEntry& entry);
    void ReleaseEntry(CacheEntry* entry);
    IDecompressor* GetDecompressor(uint32_t type);
    bool IsStreamed(uint32_t block) const { return (m_Layout.blocks[block].flags & kBlockFlagStreamed) != 0; }
    uint32_t CompressionOf(uint32_t block) const { return m_Layout.blocks[block].flags & kBlockFlagCompressionMask; }
    void FreeCache();
    void DeleteEntry(CacheEntry* entry);

    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount;
    ArchiveLayout m_Layout;
    dynamic_array<uint64_t> m_UncompressedStarts{kMemFile};
    dynamic_array<uint64_t> m_CompressedStarts{kMemFile};
    uint32_t m_WindowEstimate = 0;
    // The stream's first bytes, gathered while the directory inside them is not known yet.
    MemoryFile* m_DirectoryAccumulator = nullptr;
    std::atomic<bool> m_DirectoryPending{false};
    Mutex m_DirectoryMutex;
    CoreString m_Path{kMemFile};
    CoreString m_MountName{kMemFile};
    CoreString m_ArchiveFolder{kMemFile};
    FileAccessor m_File;
    bool m_CloseWhenIdle = true;
    uint64_t m_DataStart = 0;
    int32_t m_OpenCount = 0;
    Mutex m_FileMutex;

    Mutex m_CacheMutex;
    dynamic_array<CacheEntry*> m_Cache{kMemFile};
    uint32_t m_StampCounter = 0;
    std::atomic<IDecompressor*> m_Decompressors[kDecompressorSlots] = {};
};
