#pragma once
// Every file the engine touches is reached through FileSystemHandler and the one global FileSystem.
// A path is resolved once into a FileEntry, which caches the handlers that serve it; FileAccessor wraps an
// entry for I/O. Failures are reported by results and the entry's error code, never thrown.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class FileSystemHandler;
class FileAccessorHandler;
class FileAccessor;

enum FileSystemError : int32_t
{
    kFileSystemErrorNone = 0,
    kFileSystemErrorNotFound = 1,
    kFileSystemErrorAccessDenied = 9,
    kFileSystemErrorCrossDevice = 10,
    kFileSystemErrorFailed = 14,
    kFileSystemErrorNotSupported = 15,
};

enum FileOpenMode : int32_t
{
    kFileOpenRead = 0,
    kFileOpenWrite = 1,
    kFileOpenReadWrite = 2,
    kFileOpenAppend = 3,
};

enum FileOrigin : int32_t
{
    kFileOriginBegin = 1,
    kFileOriginCurrent = 2,
    kFileOriginEnd = 3,
};

enum FileLockMode : int32_t
{
    kFileLockShared = 1,
    kFileLockExclusive = 2,
    kFileLockRelease = 8,
};

enum EnumerationFilter : uint32_t
{
    kEnumerateSkipHiddenFiles = 2,
    kEnumerateSkipHiddenDirectories = 4,
    kEnumerateSkipVisibleFiles = 8,
    kEnumerateSkipVisibleDirectories = 16,
    kEnumerateSkipDotCvsAndBackups = 32,
    kEnumerateSkipTmpFiles = 64,
};

enum FileCopyOptions : uint32_t
{
    kFileCopyDeleteTarget = 1,
    kFileCopyBackupTarget = 2, // move only: options & 3 == 2
    kFileCopyKeepExisting = 4,
};

// 100-nanosecond ticks since 1 January of year 1.
typedef int64_t FileTime;
constexpr FileTime kUnixEpochTicks = 621355968000000000LL;
FileTime FileTimeFromUnixSeconds(int64_t seconds);

enum : size_t
{
    kFileEntryPathSize = 1040,
    kFileEntryMaxPathLength = kFileEntryPathSize - 1,
};

// A resolved path. Lives by value (no allocation); its handlers must outlive it.
struct FileEntry
{
    char path[kFileEntryPathSize];
    FileSystemHandler* owningHandler;
    FileAccessorHandler* accessingHandler;
    uint64_t reserved;
    void* nativeHandle;
    int32_t errorCode;

    FileEntry();
    explicit FileEntry(const char* path);
    FileEntry(const FileEntry& other);
    FileEntry& operator=(const FileEntry& other);
    ~FileEntry();
};

void FileEntryClear(FileEntry& entry);
void FileEntryConstruct(FileEntry& entry, const char* path);
void FileEntrySetPath(FileEntry& entry, const char* path);
void FileEntryCopyConstruct(FileEntry& entry, const FileEntry& other);
void FileEntryAssign(FileEntry& entry, const FileEntry& other);
void FileEntryDestroy(FileEntry& entry);

bool FileEntryExists(FileEntry& entry);
bool FileEntryIsDirectory(FileEntry& entry);
bool FileEntryIsExistingDirectory(FileEntry& entry);
uint64_t FileEntrySize(FileEntry& entry);
bool FileEntryIsInUse(FileEntry& entry);
bool FileEntrySetFlags(FileEntry& entry, uint32_t mask, uint32_t value);
bool FileEntryCreateFile(FileEntry& entry);
bool FileEntryCreateDirectory(FileEntry& entry);
bool FileEntryDelete(FileEntry& entry, bool recursive);
bool FileEntryLock(FileEntry& entry, FileLockMode mode, FileAccessor* accessor);
bool FileEntryCopy(FileEntry& from, FileEntry& to, uint32_t options);
bool FileEntryMoveByCopy(FileEntry& from, FileEntry& to, uint32_t options);
bool FileEntryMoveWithBackup(FileEntry& from, FileEntry& to, uint32_t options);

// One record of an enumeration.
struct FileEntryInfo
{
    char path[kFileEntryPathSize];
    FileTime modificationTime;
    uint8_t isDirectory;
    uint8_t isSymbolicLink;
    uint8_t isHidden;
};
typedef dynamic_array<FileEntryInfo> FileEntryInfoArray;

// True when the record is dropped by the filter word (name = last path component of the record).
bool FileEntryInfoMatchesFilter(const FileEntryInfo& info, uint32_t filter);
// Appends a record (path cut to 1039 characters) and returns it.
FileEntryInfo& FileEntryInfoAppend(FileEntryInfoArray& out, const char* path, size_t length);

// 16-byte record of QueryPathRecord; all zero means none.
struct FilePathRecord
{
    uint64_t words[2];
};

class FileAccessorHandler
{
public:
    FileAccessorHandler() = default;
    FileAccessorHandler(const FileAccessorHandler&) = delete;
    FileAccessorHandler& operator=(const FileAccessorHandler&) = delete;
    virtual ~FileAccessorHandler() = default;

    virtual bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) = 0;
    virtual bool ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) = 0;
    virtual bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead) = 0;
    virtual bool WriteAt(FileEntry& entry, uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten) = 0;
    virtual bool Write(FileEntry& entry, uint64_t size, const void* data, uint64_t* bytesWritten) = 0;
    virtual bool Close(FileEntry& entry) = 0;
    virtual bool Seek(FileEntry& entry, int64_t offset, FileOrigin origin) = 0;
    virtual uint64_t GetPosition(FileEntry& entry) = 0;
    virtual bool SetLength(FileEntry& entry, uint64_t length) = 0;
    virtual uint64_t GetSize(FileEntry& entry) = 0;
};

// Paths are NUL-terminated; operations that take a path and report an error code are given an entry's
// path, and the code lands in that entry (see FileEntryOfPath).
class FileSystemHandler : public FileAccessorHandler
{
public:
    virtual bool OwnsPath(const char* path) = 0;
    virtual CoreString ToAbsolutePath(const char* path) = 0;
    virtual bool IsAbsolutePath(const char* path) = 0;
    virtual void AttachEntry(FileEntry& entry) = 0;
    virtual void ReleaseEntry(FileEntry& entry) = 0;
    virtual const char* GetName() = 0;
    virtual bool GetParentDirectory(const char* path, CoreString& out);
    virtual const char* GetFileName(const char* path);
    virtual bool IsDirectory(const char* path) = 0;
    virtual bool TestFlag4(const char* path);
    virtual bool IsSymbolicLink(const char* path);
    virtual bool IsReadOnly(const char* path);
    virtual FileTime GetLastModified(const char* path);
    virtual bool IsInUse(const char* path);
    virtual bool TestPathOption(const char* path, uint32_t option);
    virtual bool SetFlags(const char* path, uint32_t mask, uint32_t value);
    virtual bool CreateFile(const char* path);
    virtual bool CreateDirectory(const char* path) = 0;
    virtual bool Delete(const char* path, bool recursive) = 0;
    virtual bool DeleteTree(const char* path);
    virtual bool GetRealPath(const char* path, FileEntry& out);
    virtual bool Lock(FileEntry& entry, FileLockMode mode) = 0;
    virtual bool SetReadOnly(const char* path, bool readOnly);
    virtual bool CopyFile(FileEntry& from, FileEntry& to);
    virtual bool Move(FileEntry& from, FileEntry& to);
    virtual FilePathRecord QueryPathRecord(const char* path);
    virtual bool CheckExists(const char* path, bool skip);
    virtual bool Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter) = 0;
    virtual bool SetLastModified(const char* path);
    virtual bool Exists(const char* path) = 0;
    virtual bool ReservedOperation(FileEntry& entry);
    virtual bool HandlesRelativePaths(const char* path);
};

// When a path argument is the path buffer of an entry, that entry; else null. Lets the path-taking
// defaults report "not supported" in the entry the path came from.
FileEntry* FileEntryOfPath(const char* path);

// An open file object served through an entry (memory files, files inside archives).
class IFile
{
public:
    IFile() = default;
    IFile(const IFile&) = delete;
    IFile& operator=(const IFile&) = delete;
    virtual ~IFile() = default;

    virtual bool IsOpen() = 0;
    virtual bool Close() = 0;
    virtual bool ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) = 0;
    virtual bool Read(uint64_t size, void* buffer, uint64_t* bytesRead) = 0;
    virtual bool WriteAt(uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten) = 0;
    virtual bool Write(uint64_t size, const void* data, uint64_t* bytesWritten) = 0;
    virtual bool Seek(int64_t offset, FileOrigin origin) = 0;
    virtual uint64_t GetPosition() = 0;
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t GetSize() = 0;
    virtual bool Flush() = 0;
};

// Entry operations of a handler whose open entries hold an IFile (stored as IFile*) in nativeHandle.
template <class Handler>
class IFileEntryHandler : public Handler
{
public:
    bool ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->ReadAt(position, size, buffer, bytesRead);
    }
    bool Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->Read(size, buffer, bytesRead);
    }
    bool WriteAt(FileEntry& entry, uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->WriteAt(position, size, data, bytesWritten);
    }
    bool Write(FileEntry& entry, uint64_t size, const void* data, uint64_t* bytesWritten) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->Write(size, data, bytesWritten);
    }
    bool Seek(FileEntry& entry, int64_t offset, FileOrigin origin) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->Seek(offset, origin);
    }
    uint64_t GetPosition(FileEntry& entry) override
    {
        IFile* f = EntryIFile(entry);
        return f ? f->GetPosition() : 0;
    }
    bool SetLength(FileEntry& entry, uint64_t length) override
    {
        IFile* f = EntryIFile(entry);
        return f && f->SetLength(length);
    }

protected:
    static IFile* EntryIFile(FileEntry& entry) { return static_cast<IFile*>(entry.nativeHandle); }
};

// Serves exactly one IFile; lives from MakeAdapterEntry until Close on its entry.
class IFileAdapter : public IFileEntryHandler<FileAccessorHandler>
{
public:
    IFileAdapter(IFile* file, MemoryLabel label, bool ownsFile) : m_File(file), m_Label(label), m_OwnsFile(ownsFile) {}
    ~IFileAdapter() override;

    bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) override;
    bool Close(FileEntry& entry) override;
    uint64_t GetSize(FileEntry& entry) override;

private:
    IFile* m_File;
    MemoryLabel m_Label;
    bool m_OwnsFile;
};

// An entry with no path and no owning handler whose accessing handler is a new adapter over the file.
// Open it with FileAccessorOpenEntry; closing it frees the adapter (and the file when owned).
FileEntry MakeAdapterEntry(MemoryLabel label, IFile* file, bool ownsFile);

class FileAccessor
{
public:
    FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;
    virtual ~FileAccessor();

    bool Open(const char* path, FileOpenMode mode, uint32_t flags = 0);
    bool OpenEntry(const FileEntry& entry, FileOpenMode mode, uint32_t flags = 0);
    bool ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead);
    bool Read(uint64_t size, void* buffer, uint64_t* bytesRead);
    bool WriteAt(uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten);
    bool Write(uint64_t size, const void* data, uint64_t* bytesWritten);
    bool Seek(int64_t offset, FileOrigin origin);
    uint64_t GetPosition();
    bool SetLength(uint64_t length);
    uint64_t Size();
    bool Close();

    FileEntry& GetEntry() { return m_Entry; }
    bool IsOpen() const { return m_IsOpen; }

private:
    friend bool FileEntryLock(FileEntry&, FileLockMode, FileAccessor*);
    void CloseHeld();
    FileEntry m_Entry;
    bool m_IsOpen;
};

inline bool FileAccessorOpen(FileAccessor& a, const char* path, FileOpenMode mode, uint32_t flags) { return a.Open(path, mode, flags); }
inline bool FileAccessorOpenEntry(FileAccessor& a, const FileEntry& e, FileOpenMode mode, uint32_t flags) { return a.OpenEntry(e, mode, flags); }
inline bool FileAccessorReadAt(FileAccessor& a, uint64_t position, uint64_t size, void* buffer, uint64_t* read) { return a.ReadAt(position, size, buffer, read); }
inline bool FileAccessorRead(FileAccessor& a, uint64_t size, void* buffer, uint64_t* read) { return a.Read(size, buffer, read); }
inline bool FileAccessorWriteAt(FileAccessor& a, uint64_t position, uint64_t size, const void* data, uint64_t* written) { return a.WriteAt(position, size, data, written); }
inline bool FileAccessorWrite(FileAccessor& a, uint64_t size, const void* data, uint64_t* written) { return a.Write(size, data, written); }
inline bool FileAccessorSeek(FileAccessor& a, int64_t offset, FileOrigin origin) { return a.Seek(offset, origin); }
inline uint64_t FileAccessorGetPosition(FileAccessor& a) { return a.GetPosition(); }
inline bool FileAccessorSetLength(FileAccessor& a, uint64_t length) { return a.SetLength(length); }
inline uint64_t FileAccessorSize(FileAccessor& a) { return a.Size(); }
inline bool FileAccessorClose(FileAccessor& a) { return a.Close(); }

// Combines handlers into one; the last pushed is asked first. Does not own them.
class HandlerChain : public FileSystemHandler
{
public:
    explicit HandlerChain(MemoryLabel label = kMemFile) : m_Handlers(label) {}
    void Push(FileSystemHandler* handler) { m_Handlers.push_back(handler); }

    bool Open(FileEntry& entry, FileOpenMode mode, uint32_t flags) override;
    bool ReadAt(FileEntry&, uint64_t, uint64_t, void*, uint64_t*) override { return false; }
    bool Read(FileEntry&, uint64_t, void*, uint64_t*) override { return false; }
    bool WriteAt(FileEntry&, uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(FileEntry&, uint64_t, const void*, uint64_t*) override { return false; }
    bool Close(FileEntry&) override { return true; }
    bool Seek(FileEntry&, int64_t, FileOrigin) override { return false; }
    uint64_t GetPosition(FileEntry&) override { return 0; }
    bool SetLength(FileEntry&, uint64_t) override { return false; }
    uint64_t GetSize(FileEntry& entry) override;

    bool OwnsPath(const char* path) override;
    CoreString ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) override;
    void AttachEntry(FileEntry& entry) override;
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "Chain"; }
    bool GetParentDirectory(const char* path, CoreString& out) override;
    const char* GetFileName(const char* path) override;
    bool IsDirectory(const char* path) override;
    bool TestFlag4(const char* path) override;
    bool IsSymbolicLink(const char* path) override;
    FileTime GetLastModified(const char* path) override;
    bool IsInUse(const char* path) override;
    bool TestPathOption(const char* path, uint32_t option) override;
    bool SetFlags(const char* path, uint32_t mask, uint32_t value) override;
    bool CreateFile(const char* path) override;
    bool CreateDirectory(const char* path) override;
    bool Delete(const char* path, bool recursive) override;
    bool DeleteTree(const char* path) override { return Delete(path, true); }
    bool GetRealPath(const char* path, FileEntry& out) override;
    bool Lock(FileEntry& entry, FileLockMode mode) override;
    bool CopyFile(FileEntry& from, FileEntry& to) override;
    bool Move(FileEntry& from, FileEntry& to) override;
    FilePathRecord QueryPathRecord(const char* path) override;
    bool CheckExists(const char* path, bool skip) override;
    bool Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter) override;
    bool SetLastModified(const char*) override { return false; }
    bool Exists(const char* path) override;
    bool HandlesRelativePaths(const char*) override { return false; }

private:
    FileSystemHandler* FirstExisting(const char* path);
    dynamic_array<FileSystemHandler*> m_Handlers;
};
inline void HandlerChainPush(HandlerChain& chain, FileSystemHandler* handler) { chain.Push(handler); }

// The handler that serves the player data archive. The archive file system implements it and registers
// its factory; until one is registered the player data archive cannot be installed.
class ArchiveMountHandler : public FileSystemHandler
{
public:
    virtual bool MountArchive(const char* archivePath, const char* mountName) = 0;
};
typedef ArchiveMountHandler* (*ArchiveMountHandlerFactory)(const char* mountPath, MemoryLabel label);
void FileSystemSetArchiveHandlerFactory(ArchiveMountHandlerFactory factory);

class LocalFileSystemHandler;
class MemoryFileSystem;
struct FileSystem;

FileSystem* CreateFileSystem();
void DestroyFileSystem();
FileSystem* GetFileSystem();
// Run by DestroyFileSystem while its handlers still live, so that a holder of files kept open across
// uses (the read manager's cache) closes them in time. Null removes it.
typedef void (*FileSystemCloseHeldFilesCallback)();
void FileSystemSetCloseHeldFilesCallback(FileSystemCloseHeldFilesCallback callback);

FileSystemHandler* FileSystemFindHandler(const char* path);
bool FileSystemMountHandler(FileSystemHandler* handler);
bool FileSystemUnmountHandler(FileSystemHandler* handler);
bool FileSystemMountPlayerDataArchive(const CoreString& mountPath, const CoreString& archivePath);
MemoryFileSystem* FileSystemAcquireMemoryFileSystem();
void FileSystemReleaseMemoryFileSystem();
CoreString FileSystemToAbsolutePath(const char* path);
bool FileSystemIsAbsolutePath(const char* path);
bool FileSystemEnumerate(const char* path, FileEntryInfoArray& out, bool recursive, uint32_t filter);
bool DeletePathEntry(const char* path, bool recursive);
CoreString FileSystemSetCurrentDirectory(const char* path);
CoreString FileSystemGetCurrentDirectory();
// The process-wide current-directory buffer (1040 bytes, NUL-terminated).
const char* FileSystemCurrentDirectoryBuffer();
LocalFileSystemHandler* FileSystemGetLocalHandler();
// The root handler: the local handler, or the (local, archive) chain once the player data archive is mounted.
FileSystemHandler* FileSystemGetRootHandler();
CoreString FileSystemGetLastErrorText();
bool FileSystemAvailableDiskSpace(const char* path, uint64_t& bytes);
