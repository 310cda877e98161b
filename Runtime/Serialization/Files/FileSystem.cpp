/*
 * Routes file operations to the handler that serves a path and keeps the process-wide table of
 * those handlers. Setting the path of a FileEntry looks up a handler, which attaches itself to the
 * entry; the FileEntry functions and FileAccessor then forward to the attached pointers. Copies
 * and moves that one handler cannot do alone are built here from streaming, renaming and deleting,
 * with steps to undo a failure. CreateFileSystem has to run first, because an entry whose path is
 * set without a file system gets no handler and its operations just fail.
 */
#include "Runtime/Serialization/Files/FileSystem.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Serialization/Files/FileSystemInternal.h"
#include "Runtime/Serialization/Files/FileSystemReadWriteLock.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"
#include "Runtime/Serialization/Files/MemoryFileSystem.h"

// Owns the handlers it names, but not the ones in mounted. rootHandler is a second pointer to one
// of the others: localHandler at first, rootChain once an archive handler exists.
struct FileSystem
{
    FileSystemHandler* rootHandler = nullptr;
    LocalFileSystemHandler* localHandler = nullptr;
    ArchiveMountHandler* archiveHandler = nullptr;
    HandlerChain* rootChain = nullptr;
    MemoryFileSystem* memoryFileSystem = nullptr;
    // Searched from back to front, so the handler mounted last wins when two claim the same path.
    dynamic_array<FileSystemHandler*> mounted{kMemFile};
    // Guards mounted, and the switch of rootHandler, rootChain and archiveHandler when an archive
    // handler is created.
    FileSystemReadWriteLock lock;
    Mutex mutex;
    // Acquires minus releases of the memory file system, changed only while mutex is held.
    int32_t memoryUseCount = 0;
};

namespace
{
FileSystem* s_FileSystem = nullptr;
char s_CurrentDirectory[kFileEntryPathSize] = {};
// Both callbacks live outside FileSystem, so they can be registered before CreateFileSystem and
// survive DestroyFileSystem.
std::atomic<ArchiveMountHandlerFactory> s_ArchiveFactory{nullptr};
std::atomic<FileSystemCloseHeldFilesCallback> s_CloseHeldFiles{nullptr};

// The entry whose path buffer is being handed to a handler by the current thread, so that the
// path-taking defaults can leave their "not supported" code in it.
thread_local FileEntry* t_PathEntry = nullptr;

// Saves the previous entry rather than resetting to null, so scopes nest: when a handler works on
// a second entry during a call, the outer entry is current again afterwards.
struct PathEntryScope
{
    explicit PathEntryScope(FileEntry& entry) : previous(t_PathEntry) { t_PathEntry = &entry; }
    ~PathEntryScope() { t_PathEntry = previous; }
    FileEntry* previous;
};

// Unlocks in the destructor, which the lookup loops rely on when they return from the middle of a
// search.
struct ReadLockScope
{
    explicit ReadLockScope(FileSystemReadWriteLock& l) : lock(l) { lock.ReadLock(); }
    ~ReadLockScope() { lock.ReadUnlock(); }
    FileSystemReadWriteLock& lock;
};

struct WriteLockScope
{
    explicit WriteLockScope(FileSystemReadWriteLock& l) : lock(l) { lock.WriteLock(); }
    ~WriteLockScope() { lock.WriteUnlock(); }
    FileSystemReadWriteLock& lock;
};

// Does nothing when path is not the buffer of the current entry, for instance when a handler is
// called directly with a plain string.
void SetNotSupported(const char* path)
{
    if (FileEntry* entry = FileEntryOfPath(path))
        entry->errorCode = kFileSystemErrorNotSupported;
}

// Drops the handler pointers without calling ReleaseEntry, so an attached entry must be released
// before this runs.
void ResetEntryFields(FileEntry& entry)
{
    entry.owningHandler = nullptr;
    entry.accessingHandler = nullptr;
    entry.reserved = 0;
    entry.nativeHandle = nullptr;
    entry.errorCode = kFileSystemErrorNone;
}
} // namespace

// Compares addresses, not text. A different buffer with the same characters gives null, so an
// error code cannot land in an unrelated entry.
FileEntry* FileEntryOfPath(const char* path)
{
    FileEntry* entry = t_PathEntry;
    return entry != nullptr && entry->path == path ? entry : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// FileSystemHandler defaults

FileTime FileTimeFromUnixSeconds(int64_t seconds)
{
    FileTime ticks;
    UnixSecondsToTicks(seconds, ticks);
    return ticks;
}

// The defaults that simply return false leave errorCode as it was; those that call SetNotSupported
// also record why they failed.
bool FileSystemHandler::GetParentDirectory(const char*, CoreString&) { return false; }
const char* FileSystemHandler::GetFileName(const char*) { return nullptr; }
bool FileSystemHandler::TestFlag4(const char* path) { SetNotSupported(path); return false; }
bool FileSystemHandler::IsSymbolicLink(const char* path) { SetNotSupported(path); return false; }
bool FileSystemHandler::IsReadOnly(const char* path) { SetNotSupported(path); return false; }
FileTime FileSystemHandler::GetLastModified(const char* path) { SetNotSupported(path); return 0; }
bool FileSystemHandler::IsInUse(const char* path) { SetNotSupported(path); return false; }
bool FileSystemHandler::TestPathOption(const char*, uint32_t) { return false; }
bool FileSystemHandler::SetFlags(const char*, uint32_t, uint32_t) { return false; }
bool FileSystemHandler::CreateFile(const char*) { return false; }
bool FileSystemHandler::DeleteTree(const char* path)
{
    Delete(path, true);
    return true;
}
bool FileSystemHandler::GetRealPath(const char* path, FileEntry&) { SetNotSupported(path); return false; }
bool FileSystemHandler::SetReadOnly(const char* path, bool) { SetNotSupported(path); return false; }
bool FileSystemHandler::CopyFile(FileEntry& from, FileEntry&) { from.errorCode = kFileSystemErrorNotSupported; return false; }
// The code goes on the source entry, because that is where the move functions below look when they
// decide whether to fall back to copying.
bool FileSystemHandler::Move(FileEntry& from, FileEntry&) { from.errorCode = kFileSystemErrorNotSupported; return false; }
// Two zero words mean "no record", which HandlerChain::QueryPathRecord takes as the sign to ask
// the next handler.
FilePathRecord FileSystemHandler::QueryPathRecord(const char*) { return FilePathRecord{{0, 0}}; }
bool FileSystemHandler::CheckExists(const char* path, bool) { SetNotSupported(path); return false; }
bool FileSystemHandler::SetLastModified(const char* path) { SetNotSupported(path); return false; }
bool FileSystemHandler::ReservedOperation(FileEntry& entry) { entry.errorCode = kFileSystemErrorNotSupported; return false; }
bool FileSystemHandler::HandlesRelativePaths(const char*) { return false; }

// ---------------------------------------------------------------------------------------------------------
// FileEntry

FileEntry::FileEntry() { FileEntryClear(*this); }
FileEntry::FileEntry(const char* p) { FileEntryConstruct(*this, p); }
FileEntry::FileEntry(const FileEntry& other) { FileEntryCopyConstruct(*this, other); }
FileEntry& FileEntry::operator=(const FileEntry& other)
{
    FileEntryAssign(*this, other);
    return *this;
}
FileEntry::~FileEntry() { FileEntryDestroy(*this); }

// Meant for storage that holds no attached entry, since nothing is released here. Only the first
// path byte is cleared; the rest of the buffer keeps its content.
void FileEntryClear(FileEntry& entry)
{
    entry.path[0] = 0;
    ResetEntryFields(entry);
}

void FileEntryConstruct(FileEntry& entry, const char* path)
{
    FileEntryClear(entry);
    FileEntrySetPath(entry, path);
}

// Rebinds the entry to a new path. The old handler is released while the entry still has its old
// fields, then the path is stored and a handler is looked up for it. A null path is treated as an
// empty one and still goes through the lookup.
void FileEntrySetPath(FileEntry& entry, const char* path)
{
    if (entry.owningHandler)
        entry.owningHandler->ReleaseEntry(entry);
    ResetEntryFields(entry);
    size_t length = path ? strlen(path) : 0;
    size_t copied = length > kFileEntryMaxPathLength ? kFileEntryMaxPathLength : length;
    // memmove is used because path may point into entry.path itself, for example at its last
    // component, and the ranges then overlap.
    if (copied > 0 && path != entry.path)
        memmove(entry.path, path, copied);
    entry.path[copied] = 0;
    entry.path[kFileEntryPathSize - 1] = 0;
    // Done before the lookup, so handlers match against forward slashes only: "data\level0" is
    // resolved as "data/level0".
    for (size_t i = 0; i < copied; ++i)
        if (entry.path[i] == '\\')
            entry.path[i] = '/';
    if (length > kFileEntryMaxPathLength)
    {
        // A cut path names another file; such an entry is served by nobody.
        FileSystemLog(kLogModeError, "Path is too long (%zu characters, at most %zu are supported): '%.80s...'",
            length, static_cast<size_t>(kFileEntryMaxPathLength), entry.path);
        entry.errorCode = kFileSystemErrorFailed;
        return;
    }
    // The handler decides what goes into owningHandler and accessingHandler; HandlerChain, for
    // one, puts itself in both.
    if (FileSystemHandler* handler = FileSystemFindHandler(entry.path))
        handler->AttachEntry(entry);
}

// Copies the binding without a new lookup, so the copy stays with the source's handler even if the
// mounts have changed since. An open handle is not shared: the copy starts with none. The old
// content of entry is overwritten without a release, so FileEntryAssign has to do that first.
void FileEntryCopyConstruct(FileEntry& entry, const FileEntry& other)
{
    memcpy(entry.path, other.path, kFileEntryPathSize);
    entry.owningHandler = other.owningHandler;
    entry.accessingHandler = other.accessingHandler;
    entry.reserved = 0;
    entry.nativeHandle = nullptr;
    entry.errorCode = kFileSystemErrorNone;
    if (entry.owningHandler)
        entry.owningHandler->AttachEntry(entry);
}

void FileEntryAssign(FileEntry& entry, const FileEntry& other)
{
    // Without this test, self-assignment would release the entry and then clear its own native
    // handle.
    if (&entry == &other)
        return;
    if (entry.owningHandler)
        entry.owningHandler->ReleaseEntry(entry);
    FileEntryCopyConstruct(entry, other);
}

// Tells the handler that the entry is going away, but does not close a file itself; that is the
// work of FileAccessor.
void FileEntryDestroy(FileEntry& entry)
{
    if (entry.owningHandler)
        entry.owningHandler->ReleaseEntry(entry);
    entry.owningHandler = nullptr;
    entry.accessingHandler = nullptr;
}

// The scope is what lets a handler's default implementation store its error code in this entry
// although it receives only the path.
bool FileEntryExists(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->Exists(entry.path);
}

bool FileEntryIsDirectory(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->IsDirectory(entry.path);
}

// IsDirectory alone is not taken as proof that the path exists, so Exists is asked as well.
bool FileEntryIsExistingDirectory(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->IsDirectory(entry.path) && entry.owningHandler->Exists(entry.path);
}

// Asks the accessing handler, so it also works for adapter entries, which have no owning handler.
uint64_t FileEntrySize(FileEntry& entry)
{
    return entry.accessingHandler ? entry.accessingHandler->GetSize(entry) : 0;
}

bool FileEntryIsInUse(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->IsInUse(entry.path);
}

bool FileEntrySetFlags(FileEntry& entry, uint32_t mask, uint32_t value)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->SetFlags(entry.path, mask, value);
}

bool FileEntryCreateFile(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->CreateFile(entry.path);
}

bool FileEntryCreateDirectory(FileEntry& entry)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->CreateDirectory(entry.path);
}

bool FileEntryDelete(FileEntry& entry, bool recursive)
{
    if (!entry.owningHandler)
        return false;
    PathEntryScope scope(entry);
    return entry.owningHandler->Delete(entry.path, recursive);
}

// Locks through the owning handler. With an accessor, the resulting handle moves into it and the
// accessor becomes responsible for closing; without one, the handle stays in entry.
bool FileEntryLock(FileEntry& entry, FileLockMode mode, FileAccessor* accessor)
{
    if (!entry.owningHandler)
        return false;
    if (!entry.owningHandler->Lock(entry, mode))
        return false;
    if (accessor)
    {
        // The assignment clears the target's native handle, so the handle has to be moved after
        // it. Clearing it in entry then leaves a single holder.
        FileEntryAssign(accessor->m_Entry, entry);
        accessor->m_Entry.nativeHandle = entry.nativeHandle;
        accessor->m_IsOpen = true;
        entry.nativeHandle = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Copy and move across handlers

static bool SameHandlers(const FileEntry& a, const FileEntry& b)
{
    // Both pointers must match, as an entry can be owned by one handler and read through another.
    // Only then is the pair given to that handler's own CopyFile or Move.
    return a.owningHandler == b.owningHandler && a.accessingHandler == b.accessingHandler;
}

// Copies the bytes through two accessors of its own, so the caller's entries get no handles. On
// the early returns the accessors' destructors do the closing.
static bool StreamCopy(FileEntry& from, FileEntry& to)
{
    FileAccessor source;
    FileAccessor target;
    if (!source.OpenEntry(from, kFileOpenRead, 0))
        return false;
    if (!target.OpenEntry(to, kFileOpenWrite, 0))
        return false;
    // Read once; the loop runs until this many bytes have been written, so data appended to the
    // source later is not copied.
    uint64_t size = source.Size();
    if (size == 0)
        return true;
    // The buffer is never larger than the file. A file of 100 bytes gets a 100-byte buffer; one of
    // 150000 bytes is copied, given full reads, as 65536, 65536 and 18928 bytes.
    uint64_t bufferSize = size < 65536 ? size : 65536;
    void* buffer = ORVIX_MALLOC(kMemTempAlloc, bufferSize);
    // If the allocation fails, the loop is skipped and the copy reports failure.
    bool ok = buffer != nullptr;
    uint64_t written = 0;
    while (ok && written != size)
    {
        uint64_t bytesRead = 0;
        uint64_t bytesWritten = 0;
        // A source that yields nothing more (it shrank) must not spin forever.
        if (!source.Read(bufferSize, buffer, &bytesRead) || bytesRead == 0)
            ok = false;
        else if (!target.Write(bytesRead, buffer, &bytesWritten))
            ok = false;
        else
            written += bytesWritten;
    }
    ORVIX_FREE(kMemTempAlloc, buffer);
    if (!ok)
        return false;
    // The result of closing counts too, so a target that cannot be closed properly makes the whole
    // copy fail.
    return target.Close();
}

// Copies a file or, by calling itself for each child, a directory tree. It stops at the first
// child that fails and leaves what was already copied; FileEntryMoveByCopy does the cleaning up
// for moves.
bool FileEntryCopy(FileEntry& from, FileEntry& to, uint32_t options)
{
    if (!from.owningHandler || !to.owningHandler)
        return false;
    // The target is removed before the source is read, so with this option the two entries must
    // not name the same file or nested ones.
    if (options & kFileCopyDeleteTarget)
    {
        PathEntryScope scope(to);
        to.owningHandler->Delete(to.path, true);
    }
    if (FileEntryIsDirectory(from))
    {
        FileEntryInfoArray items(kMemTempAlloc);
        // Lists one level only, because the recursion below goes into the subdirectories itself.
        from.owningHandler->Enumerate(from, items, false, nullptr, 0);
        // The result is ignored, so a target directory that already exists is no obstacle: the
        // children are merged into it.
        FileEntryCreateDirectory(to);
        for (const FileEntryInfo& item : items)
        {
            FileEntry source(item.path);
            // Only the last component is carried over: copying "a" to "b", an item "a/x.txt" ends
            // up in "b" as "x.txt".
            CoreString targetPath = AppendPathName(to.path, FilePathLastComponent(item.path));
            FileEntry target(targetPath.c_str());
            if (!FileEntryCopy(source, target, options))
                return false;
        }
        return true;
    }
    // Tested after the directory branch, so an existing target directory is still descended into
    // and only its missing files are filled in. The rollback in FileEntryMoveByCopy depends on
    // that.
    if ((options & kFileCopyKeepExisting) && FileEntryExists(to))
        return true;
    if (SameHandlers(from, to))
        return from.owningHandler->CopyFile(from, to);
    return StreamCopy(from, to);
}

static void LogCleanupFailure(const FileEntry& from, const FileEntry& to)
{
    FileSystemLog(kLogModeError, "Unable to cleanup copied data after failed file move operation from '%s' to '%s'.", from.path, to.path);
}

static void LogRollbackFailure(const FileEntry& from, const FileEntry& to, const char* backup)
{
    FileSystemLog(kLogModeInternalError,
        "Error while rolling data back after failed file move operation from '%s' to '%s'. Backup is located at '%s'",
        from.path, to.path, backup);
}

static bool DeleteEntryOrFalse(FileEntry& entry, bool recursive)
{
    return entry.owningHandler != nullptr && FileEntryDelete(entry, recursive);
}

// Moves by copying everything first and deleting the source only when the copy is complete. If the
// copy or the deletion fails, it tries to bring back the state from before, and it returns false
// even when that works.
bool FileEntryMoveByCopy(FileEntry& from, FileEntry& to, uint32_t options)
{
    if (!FileEntryCopy(from, to, options))
    {
        if (!DeleteEntryOrFalse(to, true))
            LogCleanupFailure(from, to);
        return false;
    }
    if (!from.owningHandler)
    {
        if (!DeleteEntryOrFalse(to, false))
            LogCleanupFailure(from, to);
        return false;
    }
    if (FileEntryIsDirectory(from))
    {
        // A source directory is renamed aside before it is deleted, so its path is given up in one
        // step rather than file by file.
        CoreString tmpPath = AppendPathNameExtension(from.path, "tmp");
        FileEntry tmpEntry(tmpPath.c_str());
        FileEntry* tmp = &tmpEntry;
        if (SameHandlers(tmpEntry, from))
        {
            if (!from.owningHandler->Move(from, tmpEntry))
            {
                // These two codes only say that renaming is not possible here, so the source is
                // then deleted in place. With any other code the move is given up and the copy
                // removed.
                if (from.errorCode != kFileSystemErrorCrossDevice && from.errorCode != kFileSystemErrorNotSupported)
                {
                    if (!DeleteEntryOrFalse(to, true))
                        LogCleanupFailure(from, to);
                    return false;
                }
                tmp = &from;
            }
        }
        else
        {
            from.errorCode = kFileSystemErrorCrossDevice;
            tmp = &from;
        }
        if (DeleteEntryOrFalse(*tmp, true))
            return true;
        // Callers look for the reason in from, so the code is brought over from the renamed entry.
        // When tmp is from itself this changes nothing.
        from.errorCode = tmp->errorCode;
        // The deletion may have stopped halfway, so lost files are copied back from the target and
        // surviving ones are kept. If x was deleted and y was not, only x is copied. The target
        // still holds the full copy, which is why the log names its path as the backup.
        if (!FileEntryCopy(to, from, kFileCopyKeepExisting))
            LogRollbackFailure(from, to, to.path);
        return false;
    }
    if (FileEntryDelete(from, false))
        return true;
    // The source file could not be deleted and is taken to be still there, so removing the copy is
    // all the undoing needed.
    if (!DeleteEntryOrFalse(to, false))
        LogCleanupFailure(from, to);
    return false;
}

// Tries the handler's own Move first and falls back to copying. If asked to, it renames an
// existing target aside before copying, so that the old target can be put back when the move
// fails.
bool FileEntryMoveWithBackup(FileEntry& from, FileEntry& to, uint32_t options)
{
    if (from.owningHandler && SameHandlers(from, to))
    {
        if (from.owningHandler->Move(from, to))
            return true;
        // Only "not supported" and "cross device" lead on to the copy; any other error is final.
        if (from.errorCode != kFileSystemErrorNotSupported && from.errorCode != kFileSystemErrorCrossDevice)
            return false;
    }
    else
        from.errorCode = kFileSystemErrorCrossDevice;

    // The low two options bits are compared as one value, so no backup is made if the other bit is
    // set as well. Nor is one made when there is no target to protect.
    bool wantBackup = (options & 3) == kFileCopyBackupTarget && to.owningHandler && FileEntryExists(to);
    FileEntry backup;
    if (wantBackup)
    {
        CoreString backupPath = AppendPathNameExtension(to.path, "bak");
        FileEntrySetPath(backup, backupPath.c_str());
        // Setting the target aside and putting it back are both done with one handler's Move, so
        // the backup path has to resolve to the same handlers as the target.
        if (!SameHandlers(backup, to))
        {
            to.errorCode = kFileSystemErrorCrossDevice;
            return false;
        }
        // Nothing has been copied yet, so a failure here needs no undoing.
        if (!to.owningHandler->Move(to, backup))
            return false;
        FileEntrySetFlags(backup, 11, 3);
    }
    if (FileEntryMoveByCopy(from, to, options))
    {
        // A leftover backup is only logged, since the move itself has succeeded.
        if (wantBackup && !DeleteEntryOrFalse(backup, true))
            FileSystemLog(kLogModeError, "Unable to delete backup after file move operation from '%s' to '%s'.", from.path, to.path);
        return true;
    }
    // False is returned even when the old target is back in place, because the move still failed.
    // If it cannot be put back, the log says where it is.
    if (wantBackup)
    {
        if (SameHandlers(backup, to))
        {
            if (backup.owningHandler->Move(backup, to))
                return false;
        }
        else
            backup.errorCode = kFileSystemErrorCrossDevice;
        LogRollbackFailure(from, to, backup.path);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Enumeration records

FileEntryInfo& FileEntryInfoAppend(FileEntryInfoArray& out, const char* path, size_t length)
{
    // The returned reference points into the array, so it must not be used after the next append,
    // which can move the records. The path needs no terminating zero, as its length is passed in;
    // an overlong one is cut.
    FileEntryInfo& info = out.emplace_back();
    size_t n = length > kFileEntryMaxPathLength ? kFileEntryMaxPathLength : length;
    memcpy(info.path, path, n);
    info.path[n] = 0;
    info.modificationTime = 0;
    info.isDirectory = 0;
    info.isSymbolicLink = 0;
    info.isHidden = 0;
    return info;
}

// True means the item is to be left out. The filter bits are independent, and one that applies is
// enough.
bool FileEntryInfoMatchesFilter(const FileEntryInfo& info, uint32_t filter)
{
    if (filter == 0)
        return false;
    bool dir = info.isDirectory != 0;
    bool hidden = info.isHidden != 0;
    // This and the next three tests cover the four combinations of file or directory with hidden
    // or visible, so an item can match only one of them.
    if ((filter & kEnumerateSkipHiddenFiles) && !dir && hidden)
        return true;
    if ((filter & kEnumerateSkipHiddenDirectories) && dir && hidden)
        return true;
    if ((filter & kEnumerateSkipVisibleFiles) && !dir && !hidden)
        return true;
    if ((filter & kEnumerateSkipVisibleDirectories) && dir && !hidden)
        return true;
    const char* name = FilePathLastComponent(info.path);
    // Applies to files and directories alike: ".svn", "CVS" and "notes.txt~" are left out. The
    // length test keeps an empty name from being indexed at -1.
    if (filter & kEnumerateSkipDotCvsAndBackups)
    {
        size_t n = strlen(name);
        if (name[0] == '.' || FileNameEqualsNoCase(name, "cvs") || (n > 0 && name[n - 1] == '~'))
            return true;
    }
    // Files only, so a directory named "cache.tmp" stays in the list.
    if ((filter & kEnumerateSkipTmpFiles) && !dir && FileNameEndsWithNoCase(name, ".tmp"))
        return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// IFileAdapter

IFileAdapter::~IFileAdapter() = default;

// Nothing is really opened: the wrapped file is published as the entry's handle, and mode and
// flags are ignored.
bool IFileAdapter::Open(FileEntry& entry, FileOpenMode, uint32_t)
{
    entry.nativeHandle = m_File;
    return true;
}

uint64_t IFileAdapter::GetSize(FileEntry& entry)
{
    // Before the entry is opened the adapter still knows its file.
    IFile* f = entry.nativeHandle ? EntryIFile(entry) : m_File;
    return f ? f->GetSize() : 0;
}

// Ends the life of the adapter as well, since it deletes itself. A file it does not own is left
// open for its owner, and the result is then true.
bool IFileAdapter::Close(FileEntry& entry)
{
    bool result = true;
    if (m_OwnsFile && m_File)
    {
        result = m_File->Close();
        OrvixDelete(m_File, m_Label);
    }
    m_File = nullptr;
    entry.nativeHandle = nullptr;
    // Has to happen before the adapter deletes itself: FileAccessor tests this pointer, so its
    // destructor makes no second call into freed memory.
    entry.accessingHandler = nullptr;
    OrvixDelete(this, m_Label);
    return result;
}

// Sets only the accessing handler, so path queries such as FileEntryExists return false for this
// entry. Copies of it share the one adapter, which Close deletes, so only one of them may be
// opened and closed.
FileEntry MakeAdapterEntry(MemoryLabel label, IFile* file, bool ownsFile)
{
    FileEntry entry;
    entry.accessingHandler = OrvixNew<IFileAdapter>(label, file, label, ownsFile);
    return entry;
}

// ---------------------------------------------------------------------------------------------------------
// FileAccessor

FileAccessor::FileAccessor() : m_IsOpen(false) {}

// The body runs before m_Entry is destroyed, so the file is closed before the entry is released
// from its handler.
FileAccessor::~FileAccessor()
{
    if (m_IsOpen && m_Entry.accessingHandler)
        m_Entry.accessingHandler->Close(m_Entry);
}

// Reopening an accessor first closes what it still holds, so no open file is lost.
void FileAccessor::CloseHeld()
{
    // m_IsOpen alone does not prove that there is an open file, because Open sets it before the
    // handler has answered; hence the test of the handle.
    if (m_IsOpen && m_Entry.accessingHandler && m_Entry.nativeHandle)
        m_Entry.accessingHandler->Close(m_Entry);
}

bool FileAccessor::Open(const char* path, FileOpenMode mode, uint32_t flags)
{
    CloseHeld();
    FileEntrySetPath(m_Entry, path);
    m_IsOpen = true;
    // Cleared once more after AttachEntry has run, so the handler's Open starts without a handle
    // whatever happened there.
    m_Entry.nativeHandle = nullptr;
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Open(m_Entry, mode, flags);
}

// Takes over the entry's handlers instead of looking up its path. That is what makes adapter
// entries usable, as they have an empty path.
bool FileAccessor::OpenEntry(const FileEntry& entry, FileOpenMode mode, uint32_t flags)
{
    CloseHeld();
    FileEntryAssign(m_Entry, entry);
    m_IsOpen = true;
    m_Entry.nativeHandle = nullptr;
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Open(m_Entry, mode, flags);
}

// Without an accessing handler this and the calls below return false or zero, and the output
// counts are left untouched.
bool FileAccessor::ReadAt(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->ReadAt(m_Entry, position, size, buffer, bytesRead);
}
bool FileAccessor::Read(uint64_t size, void* buffer, uint64_t* bytesRead)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Read(m_Entry, size, buffer, bytesRead);
}
bool FileAccessor::WriteAt(uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->WriteAt(m_Entry, position, size, data, bytesWritten);
}
bool FileAccessor::Write(uint64_t size, const void* data, uint64_t* bytesWritten)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Write(m_Entry, size, data, bytesWritten);
}
bool FileAccessor::Seek(int64_t offset, FileOrigin origin)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Seek(m_Entry, offset, origin);
}
uint64_t FileAccessor::GetPosition()
{
    return m_Entry.accessingHandler ? m_Entry.accessingHandler->GetPosition(m_Entry) : 0;
}
bool FileAccessor::SetLength(uint64_t length)
{
    return m_Entry.accessingHandler && m_Entry.accessingHandler->SetLength(m_Entry, length);
}
uint64_t FileAccessor::Size()
{
    return m_Entry.accessingHandler ? m_Entry.accessingHandler->GetSize(m_Entry) : 0;
}
bool FileAccessor::Close()
{
    // Closing an accessor that was never opened counts as success.
    if (!m_IsOpen)
        return true;
    return m_Entry.accessingHandler && m_Entry.accessingHandler->Close(m_Entry);
}

// ---------------------------------------------------------------------------------------------------------
// HandlerChain

#define CHAIN_ANY(call)                                                           \
    for (size_t i = m_Handlers.size(); i-- > 0;)                                   \
        if (m_Handlers[i]->call)                                                   \
            return true;                                                           \
    return false

// Tries the handler pushed last first. The handle is cleared before each attempt, so nothing left
// by a handler that failed reaches the next one.
bool HandlerChain::Open(FileEntry& entry, FileOpenMode mode, uint32_t flags)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        entry.nativeHandle = nullptr;
        if (m_Handlers[i]->Open(entry, mode, flags))
            return true;
    }
    return false;
}

// Picks the single handler whose version of the path is visible, so that size, type and time are
// asked of the same one. Null when no handler has the path.
FileSystemHandler* HandlerChain::FirstExisting(const char* path)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
        if (m_Handlers[i]->Exists(path))
            return m_Handlers[i];
    return nullptr;
}

uint64_t HandlerChain::GetSize(FileEntry& entry)
{
    FileSystemHandler* h = FirstExisting(entry.path);
    return h ? h->GetSize(entry) : 0;
}
// Handlers further down are not consulted: a file in an upper one hides a directory of the same
// name below it.
bool HandlerChain::IsDirectory(const char* path)
{
    FileSystemHandler* h = FirstExisting(path);
    return h && h->IsDirectory(path);
}
bool HandlerChain::TestFlag4(const char* path)
{
    FileSystemHandler* h = FirstExisting(path);
    return h && h->TestFlag4(path);
}
bool HandlerChain::IsSymbolicLink(const char* path)
{
    FileSystemHandler* h = FirstExisting(path);
    return h && h->IsSymbolicLink(path);
}
FileTime HandlerChain::GetLastModified(const char* path)
{
    FileSystemHandler* h = FirstExisting(path);
    return h ? h->GetLastModified(path) : 0;
}

// These calls go from the last handler to the first and stop at the first true. A handler that
// refused may have left an error code in the entry, so callers should go by the result.
bool HandlerChain::OwnsPath(const char* path) { CHAIN_ANY(OwnsPath(path)); }
bool HandlerChain::IsAbsolutePath(const char* path) { CHAIN_ANY(IsAbsolutePath(path)); }
bool HandlerChain::GetParentDirectory(const char* path, CoreString& out) { CHAIN_ANY(GetParentDirectory(path, out)); }
bool HandlerChain::IsInUse(const char* path) { CHAIN_ANY(IsInUse(path)); }
bool HandlerChain::TestPathOption(const char* path, uint32_t option) { CHAIN_ANY(TestPathOption(path, option)); }
bool HandlerChain::SetFlags(const char* path, uint32_t mask, uint32_t value) { CHAIN_ANY(SetFlags(path, mask, value)); }
bool HandlerChain::CreateFile(const char* path) { CHAIN_ANY(CreateFile(path)); }
bool HandlerChain::CreateDirectory(const char* path) { CHAIN_ANY(CreateDirectory(path)); }
// Stops after one success, so the same path in a lower handler is not deleted and can become
// visible.
bool HandlerChain::Delete(const char* path, bool recursive) { CHAIN_ANY(Delete(path, recursive)); }
bool HandlerChain::GetRealPath(const char* path, FileEntry& out) { CHAIN_ANY(GetRealPath(path, out)); }
bool HandlerChain::Lock(FileEntry& entry, FileLockMode mode) { CHAIN_ANY(Lock(entry, mode)); }
bool HandlerChain::CopyFile(FileEntry& from, FileEntry& to) { CHAIN_ANY(CopyFile(from, to)); }
bool HandlerChain::Move(FileEntry& from, FileEntry& to) { CHAIN_ANY(Move(from, to)); }
bool HandlerChain::CheckExists(const char* path, bool skip) { CHAIN_ANY(CheckExists(path, skip)); }
bool HandlerChain::Exists(const char* path) { CHAIN_ANY(Exists(path)); }

// An answer equal to the input is read as "not mine", and the next handler is asked.
CoreString HandlerChain::ToAbsolutePath(const char* path)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        CoreString answer = m_Handlers[i]->ToAbsolutePath(path);
        if (answer != path)
            return answer;
    }
    return CoreString(path);
}

// The chain attaches itself, not one of its members, so each later operation on the entry searches
// the members again.
void HandlerChain::AttachEntry(FileEntry& entry)
{
    entry.owningHandler = this;
    entry.accessingHandler = this;
}

const char* HandlerChain::GetFileName(const char* path)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
        if (const char* name = m_Handlers[i]->GetFileName(path))
            return name;
    return nullptr;
}

FilePathRecord HandlerChain::QueryPathRecord(const char* path)
{
    for (size_t i = m_Handlers.size(); i-- > 0;)
    {
        FilePathRecord r = m_Handlers[i]->QueryPathRecord(path);
        if (r.words[0] != 0 || r.words[1] != 0)
            return r;
    }
    return FilePathRecord{{0, 0}};
}

// Unlike the other calls this one asks every handler, since |= does not stop early. All of them
// append to the same array, and nothing here removes duplicates.
bool HandlerChain::Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter)
{
    bool any = false;
    for (size_t i = m_Handlers.size(); i-- > 0;)
        any |= m_Handlers[i]->Enumerate(entry, out, recursive, counter, filter);
    return any;
}

#undef CHAIN_ANY

// ---------------------------------------------------------------------------------------------------------
// The global file system

FileSystem* CreateFileSystem()
{
    if (s_FileSystem)
        return s_FileSystem;
    FileSystem* fs = OrvixNew<FileSystem>(kMemFile);
    fs->localHandler = OrvixNew<LocalFileSystemiPhone>(kMemFile);
    fs->rootHandler = fs->localHandler;
    // Created here but not mounted; it serves paths only after FileSystemAcquireMemoryFileSystem.
    fs->memoryFileSystem = OrvixNew<MemoryFileSystem>(kMemFile, "mem:/");
    // Set last, so a lookup made while the handlers are being constructed finds no file system
    // rather than a half-filled one.
    s_FileSystem = fs;
    return fs;
}

void DestroyFileSystem()
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return;
    // A file closed after its handler is freed would call into freed memory.
    if (FileSystemCloseHeldFilesCallback closeHeld = s_CloseHeldFiles.load())
        closeHeld();
    // Cleared before the deletes, so a path lookup from one of the destructors gets null and not a
    // handler that is being destroyed.
    s_FileSystem = nullptr;
    OrvixDelete(fs->memoryFileSystem, kMemFile);
    // The chain goes before the two handlers it points to. Other handlers still in mounted are not
    // deleted; they belong to whoever mounted them.
    OrvixDelete(fs->rootChain, kMemFile);
    OrvixDelete(fs->archiveHandler, kMemFile);
    OrvixDelete(fs->localHandler, kMemFile);
    OrvixDelete(fs, kMemFile);
}

FileSystem* GetFileSystem() { return s_FileSystem; }

void FileSystemSetArchiveHandlerFactory(ArchiveMountHandlerFactory factory) { s_ArchiveFactory.store(factory); }

void FileSystemSetCloseHeldFilesCallback(FileSystemCloseHeldFilesCallback callback) { s_CloseHeldFiles.store(callback); }

// The lock is released on return while entries keep the pointer, so a handler must outlive the
// entries attached to it, even after it is unmounted. OwnsPath runs under the read lock and so
// must not mount or unmount anything.
FileSystemHandler* FileSystemFindHandler(const char* path)
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return nullptr;
    ReadLockScope lock(fs->lock);
    for (size_t i = fs->mounted.size(); i-- > 0;)
        if (fs->mounted[i]->OwnsPath(path))
            return fs->mounted[i];
    return fs->rootHandler;
}

// Refuses null and a handler that is already mounted, so one unmount is enough to remove it.
// Ownership stays with the caller.
bool FileSystemMountHandler(FileSystemHandler* handler)
{
    FileSystem* fs = s_FileSystem;
    if (!fs || !handler)
        return false;
    WriteLockScope lock(fs->lock);
    for (FileSystemHandler* h : fs->mounted)
        if (h == handler)
            return false;
    fs->mounted.push_back(handler);
    return true;
}

bool FileSystemUnmountHandler(FileSystemHandler* handler)
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return false;
    WriteLockScope lock(fs->lock);
    for (size_t i = 0; i < fs->mounted.size(); ++i)
    {
        if (fs->mounted[i] == handler)
        {
            // The others keep their order and with it their precedence. Entries already attached
            // to this handler are not changed.
            fs->mounted.erase(fs->mounted.begin() + i);
            return true;
        }
    }
    return false;
}

bool FileSystemMountPlayerDataArchive(const CoreString& mountPath, const CoreString& archivePath)
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return false;
    {
        // Checked before the write lock is taken, because constructing an entry does a lookup that
        // needs the read lock.
        FileEntry entry(archivePath.c_str());
        if (!entry.owningHandler || !FileEntryExists(entry))
        {
            ConsolePrint("Player data archive not found at `%s`, using local filesystem\n", archivePath.c_str());
            return false;
        }
    }
    ArchiveMountHandler* archive = nullptr;
    {
        WriteLockScope lock(fs->lock);
        // The handler and the chain are set up once. Later calls add their archive to the same
        // handler, and their mountPath is then not used. Without a registered factory the handler
        // stays null and the call fails below.
        if (!fs->archiveHandler)
        {
            if (ArchiveMountHandlerFactory factory = s_ArchiveFactory.load())
            {
                fs->archiveHandler = factory(mountPath.c_str(), kMemFile);
                if (fs->archiveHandler)
                {
                    fs->rootChain = OrvixNew<HandlerChain>(kMemFile, kMemFile);
                    // The order matters: the chain asks the last one pushed first, so files in the
                    // archive hide local files with the same path.
                    fs->rootChain->Push(fs->localHandler);
                    fs->rootChain->Push(fs->archiveHandler);
                    fs->rootHandler = fs->rootChain;
                }
            }
        }
        archive = fs->archiveHandler;
    }
    // Called after the write lock is released, so the handler can resolve paths through the file
    // system while mounting. If it fails, the chain stays in place as root handler.
    if (!archive || !archive->MountArchive(archivePath.c_str(), nullptr))
    {
        ConsolePrint("Failed to install Player data archive: %s!", archivePath.c_str());
        return false;
    }
    return true;
}

MemoryFileSystem* FileSystemAcquireMemoryFileSystem()
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return nullptr;
    Mutex::AutoLock lock(fs->mutex);
    // Only the step from 0 to 1 mounts: a first call mounts, a second just counts. The mutex is
    // held while mounting takes the other lock, so nobody may take the two in the opposite order.
    if (fs->memoryUseCount++ <= 0)
        FileSystemMountHandler(fs->memoryFileSystem);
    return fs->memoryFileSystem;
}

void FileSystemReleaseMemoryFileSystem()
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return;
    Mutex::AutoLock lock(fs->mutex);
    // With two users, the first release goes from 2 to 1 and changes nothing; the second goes from
    // 1 to 0 and unmounts. Each acquire therefore needs exactly one release.
    if (fs->memoryUseCount-- == 1)
        FileSystemUnmountHandler(fs->memoryFileSystem);
}

// Asks each mounted handler, newest first, whether the path is already absolute and then whether
// it takes relative paths. The local handler converts whatever none of them claims.
CoreString FileSystemToAbsolutePath(const char* path)
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return CoreString(path);
    {
        ReadLockScope lock(fs->lock);
        for (size_t i = fs->mounted.size(); i-- > 0;)
        {
            FileSystemHandler* h = fs->mounted[i];
            if (h->IsAbsolutePath(path))
                return CoreString(path);
            if (h->HandlesRelativePaths(path))
                return h->ToAbsolutePath(path);
        }
    }
    return fs->localHandler->ToAbsolutePath(path);
}

bool FileSystemIsAbsolutePath(const char* path)
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return false;
    {
        ReadLockScope lock(fs->lock);
        for (size_t i = fs->mounted.size(); i-- > 0;)
            if (fs->mounted[i]->IsAbsolutePath(path))
                return true;
    }
    // Falls back to the local handler, not the root handler, so the archive handler in the root
    // chain is not asked.
    return fs->localHandler->IsAbsolutePath(path);
}

bool FileSystemEnumerate(const char* path, FileEntryInfoArray& out, bool recursive, uint32_t filter)
{
    FileEntry entry(path);
    if (!entry.owningHandler)
        return false;
    // Handlers get a fresh counter here but a null one from FileEntryCopy, so Enumerate has to
    // accept both.
    int32_t counter = 0;
    return entry.owningHandler->Enumerate(entry, out, recursive, &counter, filter);
}

bool DeletePathEntry(const char* path, bool recursive)
{
    FileEntry entry(path);
    return FileEntryDelete(entry, recursive);
}

// Stores the text as given, cut to the maximum length, with no check that the directory exists.
// path must not be null or point into the current buffer, as memcpy does not allow overlap.
CoreString FileSystemSetCurrentDirectory(const char* path)
{
    CoreString previous(s_CurrentDirectory);
    size_t n = strlen(path);
    if (n > kFileEntryMaxPathLength)
        n = kFileEntryMaxPathLength;
    memcpy(s_CurrentDirectory, path, n);
    s_CurrentDirectory[n] = 0;
    return previous;
}

CoreString FileSystemGetCurrentDirectory() { return CoreString(s_CurrentDirectory); }
// Hands out the live buffer, so its text changes with the next FileSystemSetCurrentDirectory.
const char* FileSystemCurrentDirectoryBuffer() { return s_CurrentDirectory; }

LocalFileSystemHandler* FileSystemGetLocalHandler() { return s_FileSystem ? s_FileSystem->localHandler : nullptr; }

FileSystemHandler* FileSystemGetRootHandler()
{
    FileSystem* fs = s_FileSystem;
    if (!fs)
        return nullptr;
    // The lock is needed because mounting an archive can replace the root handler, while the local
    // handler stays the same until DestroyFileSystem.
    ReadLockScope lock(fs->lock);
    return fs->rootHandler;
}

CoreString FileSystemGetLastErrorText()
{
    LocalFileSystemHandler* local = FileSystemGetLocalHandler();
    return local ? local->GetLastErrorText() : CoreString();
}

bool FileSystemAvailableDiskSpace(const char* path, uint64_t& bytes)
{
    LocalFileSystemHandler* local = FileSystemGetLocalHandler();
    // Without a file system bytes is left as it was, so it is only meaningful when the result is
    // true.
    return local && local->GetAvailableDiskSpace(path, bytes);
}
