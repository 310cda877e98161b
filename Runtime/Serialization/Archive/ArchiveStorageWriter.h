#pragma once
// Packs files into one "OrvixFS" archive: the files laid back to back in one stream, cut into chunks
// that are compressed on their own (stored raw where a chunk does not shrink), and the block list with
// the directory either before the data or at the end.
#include <map>

#include "Runtime/Serialization/Archive/ArchiveFormat.h"
#include "Runtime/Serialization/Files/FileSystem.h"

class ICompressor;

class ArchiveStorageWriter
{
public:
    ArchiveStorageWriter();
    explicit ArchiveStorageWriter(const ArchiveBuildSettings& settings);
    ~ArchiveStorageWriter();
    ArchiveStorageWriter(const ArchiveStorageWriter&) = delete;
    ArchiveStorageWriter& operator=(const ArchiveStorageWriter&) = delete;

    // Streaming: Open, BeginBlock, AddData ... (BeginBlock again to change the kind of block), AddNode at
    // any time, Finalize. The data goes to the file as it comes; with the block info at the start it
    // goes to "<path>.tmp" first and is copied behind the block info at the end.
    bool Open(const char* path, bool blockInfoAtStart);
    bool AddNode(const char* path, uint32_t flags, uint64_t offset, uint64_t size);
    // Streamed blocks hold a whole run of data (only raw ones can be written: the block codec has no
    // stream form); chunked blocks cut the data into chunks of chunkSize compressed on their own.
    bool BeginBlock(bool streamed, uint32_t compressionType, int32_t level, uint64_t chunkSize);
    bool AddData(const void* data, uint64_t size);
    bool EndBlock(bool final);
    // The CRC-32 of the data with the block info at the start, else 0.
    bool Finalize(uint32_t* crc);
    const dynamic_array<ArchiveBlockInfo>& GetBlocks() const { return m_Blocks; }
    const dynamic_array<ArchiveNode>& GetNodes() const { return m_Nodes; }

    // In memory: files given whole, packed by ArchiveBuild.

    // The bytes are not copied: they must stay as they are until Finish. Node names are the archive's
    // paths ("globalgamemanagers", "level0").
    void AddFile(const char* path, const void* data, uint64_t size, uint32_t flags = 0);
    // False (with an error) for an unsafe node path or an unsupported compression.
    bool Finish(dynamic_array<uint8_t>& out);
    // Written to a temporary file beside the target (a local path), then renamed over it.
    bool WriteToFile(const char* path);
    size_t GetFileCount() const { return m_Paths.size(); }

private:
    bool WriteChunk();
    bool WriteStream(bool final);
    bool WriteOut(const void* data, uint64_t size);
    bool ReserveHeader();
    bool WriteBlocksAndDirectory();
    bool WriteHeader();
    void ClearPending();

    // Streaming state.
    CoreString m_Path{kMemFile};
    FileAccessor m_Output;
    std::map<CoreString, size_t> m_NodeIndex;
    ArchiveStorageHeader m_Header;
    uint8_t m_Reserved[kArchiveReservedSize] = {};
    dynamic_array<ArchiveBlockInfo> m_Blocks{kMemFile};
    dynamic_array<ArchiveNode> m_Nodes{kMemFile};
    uint64_t m_TotalUncompressed = 0;
    uint64_t m_TotalStored = 0;
    uint32_t m_CRC = 0;
    bool m_ComputeCRC = false;
    int32_t m_Level = 5;
    uint64_t m_ChunkSize = 0;
    ICompressor* m_Compressor = nullptr;
    // Bytes not yet written; m_Borrowed points at the caller's memory for the length of one call.
    dynamic_array<uint8_t> m_Pending{kMemFile};
    const uint8_t* m_Borrowed = nullptr;
    uint64_t m_BorrowedSize = 0;
    dynamic_array<uint8_t> m_Compressed{kMemFile};
    ArchiveBlockInfo m_Current{0, 0, 0};
    bool m_BlockOpen = false;

    ArchiveBuildSettings m_Settings;
    dynamic_array<CoreString> m_Paths{kMemFile};
    dynamic_array<ArchiveInputFile> m_Files{kMemFile};
};
