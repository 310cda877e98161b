#pragma once
// The device's own file system through C streams and POSIX calls. An open entry's native handle is a FILE*.
#include "Runtime/Serialization/Files/FileSystem.h"

// Maps errno to the entry error codes: EPERM/EACCES 9, ENOENT 1, EXDEV 10, 0 0, anything else 14.
FileSystemError FileSystemErrorFromErrno(int error);

class LocalFileSystemHandler : public FileSystemHandler
{
public:
    virtual CoreString GetApplicationContentsPath() = 0;
    virtual CoreString GetApplicationPath() = 0;
    virtual CoreString GetManagedFolder() = 0;
    virtual CoreString GetDataFolder() = 0;
    virtual CoreString GetApplicationResourcesPath() = 0;
    virtual CoreString GetCachesFolder() = 0;
    virtual CoreString GetLibraryFolder() = 0;
    virtual CoreString GetUserConfigFolder() = 0;
    virtual CoreString GetLastErrorText() = 0;
    virtual uint64_t QueryReservedValue() = 0;
    virtual bool GetAvailableDiskSpace(const char* path, uint64_t& bytes) = 0;
};

class LocalFileSystemPosix : public LocalFileSystemHandler
{
public:
    LocalFileSystemPosix() : m_HomeFolder(kMemString) {}
    ~LocalFileSystemPosix() override = default;

    bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) override;
    bool ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool WriteAt(FileEntry& entry, uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten) override;
    bool Write(FileEntry& entry, uint64_t size, const void* data, uint64_t* bytesWritten) override;
    bool Close(FileEntry& entry) override;
    bool Seek(FileEntry& entry, int64_t offset, FileOrigin origin) override;
    uint64_t GetPosition(FileEntry& entry) override;
    bool SetLength(FileEntry& entry, uint64_t length) override;
    uint64_t GetSize(FileEntry& entry) override;

    bool OwnsPath(const char*) override { return true; }
    CoreString ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) override { return path != nullptr && path[0] == '/'; }
    void AttachEntry(FileEntry& entry) override;
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "Local"; }
    bool GetParentDirectory(const char* path, CoreString& out) override;
    const char* GetFileName(const char* path) override;
    bool IsDirectory(const char* path) override;
    bool TestFlag4(const char*) override { return false; }
    bool IsSymbolicLink(const char* path) override;
    bool IsReadOnly(const char* path) override;
    FileTime GetLastModified(const char* path) override;
    bool IsInUse(const char* path) override;
    bool SetFlags(const char* path, uint32_t mask, uint32_t value) override;
    bool CreateFile(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Delete(const char* path, bool recursive) override;
    bool GetRealPath(const char* path, FileEntry& out) override;
    bool Lock(FileEntry& entry, FileLockMode mode) override;
    bool SetReadOnly(const char* path, bool readOnly) override;
    bool CopyFile(FileEntry& from, FileEntry& to) override;
    bool Move(FileEntry& from, FileEntry& to) override;
    bool CheckExists(const char* path, bool skip) override;
    bool Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter) override;
    bool SetLastModified(const char* path) override;
    bool Exists(const char* path) override;
    bool HandlesRelativePaths(const char*) override { return true; }

    CoreString GetApplicationContentsPath() override;
    CoreString GetApplicationPath() override;
    CoreString GetManagedFolder() override;
    CoreString GetDataFolder() override;
    CoreString GetApplicationResourcesPath() override;
    CoreString GetCachesFolder() override;
    CoreString GetLibraryFolder() override;
    CoreString GetUserConfigFolder() override;
    CoreString GetLastErrorText() override { return CoreString(); }
    uint64_t QueryReservedValue() override { return 0; }
    bool GetAvailableDiskSpace(const char* path, uint64_t& bytes) override;

    // The home folder: "HOME", else the user's password-database record; cached on first use.
    const CoreString& GetHomeFolder();

private:
    CoreString m_HomeFolder;
    bool m_HomeFolderKnown = false;
};

// The application's folders on the device when no shell answers them. The platform layer sets them at
// start-up; until then the bundle is the folder of the executable and library and caches fall back to
// the POSIX rules.
void LocalFileSystemSetPlatformFolders(const char* bundle, const char* library, const char* caches);

// Where the backup-exclusion attribute is set; the device name is not a valid attribute name on Linux,
// so it lives in the user namespace there.
extern const char* const kExcludeFromBackupAttribute;

class LocalFileSystemiPhone : public LocalFileSystemPosix
{
public:
    bool SetFlags(const char* path, uint32_t mask, uint32_t value) override;
    CoreString GetApplicationContentsPath() override;
    CoreString GetApplicationPath() override;
    CoreString GetCachesFolder() override;
    CoreString GetLibraryFolder() override;
};
