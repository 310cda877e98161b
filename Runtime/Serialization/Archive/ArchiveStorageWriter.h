#pragma once
// Packs files into one "OrvixFS" archive: the files laid back to back in one stream, cut into chunks
// that are compressed on their own (stored raw where a chunk does not shrink), and the block list with
// the directory either before the data or at the end.
#include "Runtime/Serialization/Archive/ArchiveFormat.h"

class ArchiveStorageWriter
{
public:
    explicit ArchiveStorageWriter(const ArchiveBuildSettings& settings) : m_Settings(settings) {}

    // The bytes are not copied: they must stay as they are until Finish. Node names are the archive's
    // paths ("globalgamemanagers", "level0").
    void AddFile(const char* path, const void* data, uint64_t size, uint32_t flags = 0);
    // False (with an error) for an unsafe node path or an unsupported compression.
    bool Finish(dynamic_array<uint8_t>& out);
    // Written to a temporary file beside the target (a local path), then renamed over it.
    bool WriteToFile(const char* path);
    size_t GetFileCount() const { return m_Paths.size(); }

private:
    ArchiveBuildSettings m_Settings;
    dynamic_array<CoreString> m_Paths{kMemFile};
    dynamic_array<ArchiveInputFile> m_Files{kMemFile};
};
