#pragma once
// Read-only access to the data assets of the application's asset catalog: every path that begins with the
// root ("res:") names the data asset given by the rest of it, so "res:sounds/hit" and "res:/sounds/hit"
// read the same bytes. Each open file keeps its asset's bytes until it is closed.
#include "Runtime/Serialization/Files/FileSystem.h"

class AssetCatalogFileSystemHandler : public FileSystemHandler
{
public:
    explicit AssetCatalogFileSystemHandler(const char* root);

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
    const char* GetName() override { return "AssetCatalog"; }
    bool IsDirectory(const char*) override { return false; }
    bool CreateDirectory(const char*) override { return false; }
    bool Delete(const char*, bool) override { return false; }
    bool Lock(FileEntry&, FileLockMode) override { return true; }
    bool Enumerate(FileEntry&, FileEntryInfoArray&, bool, int32_t*, uint32_t) override { return false; }
    bool Exists(const char* path) override;

    // The asset a path names: the part that agrees with the root and the slashes after it are dropped.
    CoreString AssetName(const char* path) const;

private:
    CoreString m_Root;
};

// Start-up without graphics mounts the handler for "res:"; shutdown unmounts and destroys it.
void MountAssetCatalogFileSystem();
void UnmountAssetCatalogFileSystem();
