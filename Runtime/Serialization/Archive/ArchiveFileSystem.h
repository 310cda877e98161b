#pragma once
// A read-only file system over the nodes of mounted archives: the player data archive under the data
// folder, and loaded asset bundles under "archive:/". A node's key is its reader's mount name followed by
// its path; paths are found under the prefix, under a reader's archive folder or bare.
#include <map>

#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Serialization/Archive/ArchiveStorageReader.h"
#include "Runtime/Serialization/Files/FileSystem.h"

class ArchiveFileSystem : public ArchiveMountHandler
{
public:
    explicit ArchiveFileSystem(const char* prefix);
    ~ArchiveFileSystem() override;

    bool MountArchive(const char* archivePath, const char* mountName) override;
    // Registers an archive the caller opened and keeps.
    bool AddReader(ArchiveStorageReader* reader);
    bool RemoveReader(ArchiveStorageReader* reader);
    bool HasReaders();
    const CoreString& GetPrefix() const { return m_Prefix; }

    bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) override;
    bool ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool WriteAt(FileEntry&, uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(FileEntry&, uint64_t, const void*, uint64_t*) override { return false; }
    bool Close(FileEntry& entry) override;
    bool Seek(FileEntry& entry, int64_t offset, FileOrigin origin) override;
    uint64_t GetPosition(FileEntry& entry) override;
    bool SetLength(FileEntry&, uint64_t) override { return false; }
    uint64_t GetSize(FileEntry& entry) override;

    bool OwnsPath(const char* path) override;
    CoreString ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) override { return OwnsPath(path); }
    void AttachEntry(FileEntry& entry) override;
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "Archive"; }
    bool GetParentDirectory(const char* path, CoreString& out) override;
    const char* GetFileName(const char* path) override { return path; }
    bool IsDirectory(const char* path) override;
    bool TestFlag4(const char*) override { return false; }
    bool IsSymbolicLink(const char*) override { return false; }
    FileTime GetLastModified(const char*) override { return 0; }
    bool IsInUse(const char*) override { return false; }
    bool TestPathOption(const char*, uint32_t) override { return false; }
    bool SetFlags(const char*, uint32_t, uint32_t) override { return false; }
    bool CreateFile(const char*) override { return false; }
    bool CreateDirectory(const char*) override { return false; }
    bool Delete(const char*, bool) override { return false; }
    bool DeleteTree(const char*) override { return false; }
    bool GetRealPath(const char*, FileEntry&) override { return false; }
    bool Lock(FileEntry&, FileLockMode) override { return false; }
    bool CopyFile(FileEntry&, FileEntry&) override { return false; }
    FilePathRecord QueryPathRecord(const char*) override { return FilePathRecord{{0, 0}}; }
    bool CheckExists(const char*, bool) override { return false; }
    bool Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter) override;
    bool SetLastModified(const char*) override { return false; }
    bool Exists(const char* path) override;

private:
    struct NodeRef
    {
        ArchiveStorageReader* reader;
        const ArchiveNode* node;
    };
    struct KeyLess
    {
        bool operator()(const CoreString& a, const CoreString& b) const;
    };
    typedef std::map<CoreString, NodeRef, KeyLess> NodeIndex;

    const char* StripPath(const char* path);
    const NodeRef* FindNode(const char* path);
    void RegisterReaderNodes(ArchiveStorageReader* reader);

    CoreString m_Prefix{kMemFile};
    dynamic_array<ArchiveStorageReader*> m_Readers{kMemFile};
    dynamic_array<ArchiveStorageReader*> m_Opened{kMemFile};
    Mutex m_Lock;
    NodeIndex m_Index;
};

// The factory the global file system uses for the player data archive.
ArchiveMountHandler* CreateArchiveFileSystem(const char* mountPath, MemoryLabel label);
