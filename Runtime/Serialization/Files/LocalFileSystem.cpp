/*
 * Implements file access on stdio streams and POSIX calls, with a second class that changes where
 * some folders come from and how backup exclusion is marked. An entry carries the path, the stream
 * in nativeHandle and the last error: Open fills it, reads, writes and seeks use the stream, and
 * Close clears it. Size and length go by path instead, so they flush the stream first. The second
 * class asks the shell services for a folder, or uses the one recorded at start when no shell is
 * installed, and falls back to a POSIX answer when that is empty.
 */
#include "Runtime/Serialization/Files/LocalFileSystem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Files/FileSystemInternal.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

const char* const kExcludeFromBackupAttribute = "user.com.apple.MobileBackup";

// Move's callers can tell a rename across file systems (EXDEV) from other failures, as it has a
// code of its own.
FileSystemError FileSystemErrorFromErrno(int error)
{
    switch (error)
    {
        case 0: return kFileSystemErrorNone;
        case EPERM:
        case EACCES: return kFileSystemErrorAccessDenied;
        case ENOENT: return kFileSystemErrorNotFound;
        case EXDEV: return kFileSystemErrorCrossDevice;
        default: return kFileSystemErrorFailed;
    }
}

static FILE* Stream(FileEntry& entry) { return static_cast<FILE*>(entry.nativeHandle); }

bool LocalFileSystemPosix::Open(FileEntry& entry, FileOpenMode mode, uint32_t)
{
    // Indexed by the mode value, so the order must match FileOpenMode; the range check below
    // guards the lookup.
    static const char* const kModes[] = {"rb", "wb", "r+b", "ab"};
    entry.owningHandler = this;
    entry.accessingHandler = this;
    entry.nativeHandle = nullptr;
    if (mode < kFileOpenRead || mode > kFileOpenAppend)
    {
        entry.errorCode = kFileSystemErrorFailed;
        return false;
    }
    errno = 0;
    FILE* f = fopen(entry.path, kModes[mode]);
    // "r+b" only opens an existing file, so read-write mode tries "w+b" next, which creates it.
    if (f == nullptr && mode == kFileOpenReadWrite)
    {
        errno = 0;
        f = fopen(entry.path, "w+b");
    }
    // Appended data goes to the end in any case; the seek makes GetPosition report the file's end
    // before the first write.
    if (f != nullptr && mode == kFileOpenAppend)
        fseeko(f, 0, SEEK_END);
    entry.nativeHandle = f;
    entry.errorCode = f ? kFileSystemErrorNone : FileSystemErrorFromErrno(errno);
    // The stream is tested as well as the code, because a failed fopen that left errno at 0 would
    // map to no error.
    return entry.errorCode == kFileSystemErrorNone && f != nullptr;
}

// Moves the stream position, so a following Read continues after these bytes. A short read at the
// end of the file still succeeds: asking for 100 bytes when 40 remain gives true and a count of
// 40, and callers must check the count.
bool LocalFileSystemPosix::ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    FILE* f = Stream(entry);
    if (!f)
        return false;
    if (fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0)
    {
        entry.errorCode = FileSystemErrorFromErrno(errno);
        if (bytesRead)
            *bytesRead = 0;
        return false;
    }
    size_t n = fread(buffer, 1, size, f);
    if (bytesRead)
        *bytesRead = n;
    entry.errorCode = ferror(f) ? FileSystemErrorFromErrno(errno) : kFileSystemErrorNone;
    // The end-of-file and error marks stick to a stream; clearing them lets later calls judge only
    // their own result.
    clearerr(f);
    return entry.errorCode == kFileSystemErrorNone;
}

bool LocalFileSystemPosix::Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    FILE* f = Stream(entry);
    if (!f)
        return false;
    size_t n = fread(buffer, 1, size, f);
    if (bytesRead)
        *bytesRead = n;
    if (ferror(f))
    {
        entry.errorCode = FileSystemErrorFromErrno(errno);
        clearerr(f);
        return false;
    }
    clearerr(f);
    entry.errorCode = kFileSystemErrorNone;
    // Unlike ReadAt, reading nothing counts as failure, so a loop over Read stops at the end of
    // the file. errorCode stays at none then, which tells the end from a real error.
    return n > 0;
}

bool LocalFileSystemPosix::WriteAt(FileEntry& entry, uint64_t position, uint64_t size, const void* data, uint64_t* bytesWritten)
{
    FILE* f = Stream(entry);
    if (!f)
        return false;
    if (fseeko(f, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    return Write(entry, size, data, bytesWritten);
}

// Success means stdio took the bytes, which may still sit in its buffer; a full disk can show up
// only at a flush or in Close.
bool LocalFileSystemPosix::Write(FileEntry& entry, uint64_t size, const void* data, uint64_t* bytesWritten)
{
    FILE* f = Stream(entry);
    if (!f)
        return false;
    size_t n = fwrite(data, 1, size, f);
    if (bytesWritten)
        *bytesWritten = n;
    entry.errorCode = ferror(f) ? FileSystemErrorFromErrno(errno) : kFileSystemErrorNone;
    clearerr(f);
    return entry.errorCode == kFileSystemErrorNone;
}

bool LocalFileSystemPosix::Close(FileEntry& entry)
{
    FILE* f = Stream(entry);
    if (!f)
        return true;
    entry.errorCode = kFileSystemErrorNone;
    // The handle is dropped before fclose, since the stream is gone even when fclose fails. A
    // second Close then finds null and returns true.
    entry.nativeHandle = nullptr;
    if (fclose(f) != 0)
        entry.errorCode = FileSystemErrorFromErrno(errno);
    return entry.errorCode == kFileSystemErrorNone;
}

bool LocalFileSystemPosix::Seek(FileEntry& entry, int64_t offset, FileOrigin origin)
{
    FILE* f = Stream(entry);
    if (!f)
        return false;
    int whence = origin == kFileOriginCurrent ? SEEK_CUR : origin == kFileOriginEnd ? SEEK_END : SEEK_SET;
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
}

uint64_t LocalFileSystemPosix::GetPosition(FileEntry& entry)
{
    FILE* f = Stream(entry);
    if (!f)
        return 0;
    off_t p = ftello(f);
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

bool LocalFileSystemPosix::SetLength(FileEntry& entry, uint64_t length)
{
    // Buffered writes must reach the file before it is cut, or a later flush would write them
    // after the new end and grow it again.
    if (FILE* f = Stream(entry))
        fflush(f);
    return truncate(entry.path, static_cast<off_t>(length)) == 0;
}

uint64_t LocalFileSystemPosix::GetSize(FileEntry& entry)
{
    if (FILE* f = Stream(entry))
        fflush(f); // buffered writes count
    struct stat st;
    if (stat(entry.path, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

const CoreString& LocalFileSystemPosix::GetHomeFolder()
{
    // Looked up once and kept, so later changes to HOME go unnoticed here. The account database
    // answers when HOME is unset; if neither knows, the folder stays empty.
    if (!m_HomeFolderKnown)
    {
        m_HomeFolderKnown = true;
        if (const char* home = getenv("HOME"))
            m_HomeFolder = home;
        else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            m_HomeFolder = pw->pw_dir;
    }
    return m_HomeFolder;
}

CoreString LocalFileSystemPosix::ToAbsolutePath(const char* path)
{
    if (IsAbsolutePath(path))
        return CoreString(path);
    // "~/saves" with home "/home/u" becomes "/home/u/saves": only the tilde is replaced.
    if (path[0] == '~')
    {
        CoreString result(GetHomeFolder());
        result.append(path + 1);
        return result;
    }
    // Relative paths hang off the engine's own current directory, which can differ from the
    // process's.
    return AppendPathName(FileSystemCurrentDirectoryBuffer(), path);
}

void LocalFileSystemPosix::AttachEntry(FileEntry& entry)
{
    entry.owningHandler = this;
    entry.accessingHandler = this;
}

// Works on a copy with backslashes turned into slashes and ignores trailing ones: "a\b\" gives
// "a". "/a" gives an empty parent and true, while "a" or "/" returns false and leaves out
// untouched.
bool LocalFileSystemPosix::GetParentDirectory(const char* path, CoreString& out)
{
    CoreString copy(path);
    char* p = copy.mutable_data();
    size_t n = copy.size();
    for (size_t i = 0; i < n; ++i)
        if (p[i] == '\\')
            p[i] = '/';
    while (n > 0 && p[n - 1] == '/')
        --n;
    size_t slash = n;
    while (slash > 0 && p[slash - 1] != '/')
        --slash;
    if (slash == 0)
        return false;
    out.assign(p, slash - 1);
    return true;
}

// Returns a pointer into the argument, valid only as long as that is. Backslashes count only if
// there is no slash, and "a/" gives an empty name.
const char* LocalFileSystemPosix::GetFileName(const char* path)
{
    if (const char* slash = strrchr(path, '/'))
        return slash + 1;
    if (const char* backslash = strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

// stat follows links, so a link to a directory counts as one; Delete relies on IsSymbolicLink to
// tell them apart.
bool LocalFileSystemPosix::IsDirectory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool LocalFileSystemPosix::IsSymbolicLink(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Looks only at the owner's write bit, not at whether this process may write. A missing path is
// not read-only.
bool LocalFileSystemPosix::IsReadOnly(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

FileTime LocalFileSystemPosix::GetLastModified(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    return FileTimeFromUnixSeconds(st.st_mtime);
}

// A directory is in use as soon as one item in it is, found by going down through PathIsInUse. For
// a file, failing to open it counts as in use, while a missing path does not.
bool LocalFileSystemPosix::IsInUse(const char* path)
{
    CoreString p(path);
    if (PathIsExistingDirectory(p))
    {
        // Full paths: an item named relative to the engine's current directory would be opened
        // relative to the process's.
        DirectoryListing items;
        GetDirectoryContents(p, 0, items, 2, CoreString());
        for (const CoreString& item : items)
            if (PathIsInUse(item))
                return true;
        return false;
    }
    if (!PathExists(p))
        return false;
    FileEntry entry(path);
    if (!Open(entry, kFileOpenRead, 0))
        return true;
    int fd = fileno(Stream(entry));
    // flock belongs to the open stream, so a lock held through another open of the same file shows
    // up even within this process. It is advisory and sees only flock locks. LOCK_NB makes it
    // answer at once instead of waiting.
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        flock(fd, LOCK_UN);
    Close(entry);
    return locked;
}

bool LocalFileSystemPosix::SetFlags(const char*, uint32_t, uint32_t) { return true; }

bool LocalFileSystemPosix::CreateFile(const char* path)
{
    // Mode "w" would empty an existing file, so that case is refused first.
    if (Exists(path))
        return false;
    FILE* f = fopen(path, "w");
    if (!f)
        return false;
    fclose(f);
    return true;
}

// Fails if the path already exists or its parent is missing. The process's umask can narrow 0755
// further.
bool LocalFileSystemPosix::CreateDirectory(const char* path) { return mkdir(path, 0755) == 0; }

bool LocalFileSystemPosix::Delete(const char* path, bool recursive)
{
    if (IsDirectory(path))
    {
        bool link = IsSymbolicLink(path);
        // Only the link goes; the directory it points to keeps its contents.
        if (link)
            return unlink(path) == 0;
        if (recursive)
        {
            // Lists one level and lets each child's handler delete its own subtree. Failures of
            // children are not checked here: whatever remains makes the rmdir below fail, and that
            // is the result.
            FileEntry dir(path);
            FileEntryInfoArray items(kMemTempAlloc);
            Enumerate(dir, items, false, nullptr, 0);
            for (const FileEntryInfo& item : items)
            {
                FileEntry child(item.path);
                if (child.owningHandler)
                    child.owningHandler->Delete(child.path, true);
            }
        }
        return rmdir(path) == 0;
    }
    return unlink(path) == 0;
}

// Links and ".." are resolved by realpath, which needs the path to exist; on failure out is left
// as it was.
bool LocalFileSystemPosix::GetRealPath(const char* path, FileEntry& out)
{
    char resolved[PATH_MAX > 1024 ? PATH_MAX : 1024];
    if (realpath(path, resolved) == nullptr)
        return false;
    FileEntrySetPath(out, resolved);
    return true;
}

bool LocalFileSystemPosix::Lock(FileEntry& entry, FileLockMode mode)
{
    // Releasing also closes the entry, so it must be opened again before further use.
    if (mode == kFileLockRelease)
    {
        FILE* f = Stream(entry);
        if (f && flock(fileno(f), LOCK_UN) == 0)
            return Close(entry);
        return false;
    }
    if (!Stream(entry) && !Open(entry, kFileOpenReadWrite, 1))
        return false;
    // The mode's value is passed straight to flock, so FileLockMode must keep matching the LOCK_
    // constants. A lock held elsewhere fails at once, and the entry is then closed even if it was
    // open before the call.
    if (flock(fileno(Stream(entry)), static_cast<int>(mode) | LOCK_NB) == 0)
        return true;
    Close(entry);
    return false;
}

bool LocalFileSystemPosix::SetReadOnly(const char* path, bool readOnly)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return false;
    mode_t m = st.st_mode & 07777;
    // Setting removes write access for everyone, while clearing gives it back to the owner only:
    // 0664 becomes 0444 and then 0644.
    m = readOnly ? (m & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
    return chmod(path, m) == 0;
}

bool LocalFileSystemPosix::CopyFile(FileEntry& from, FileEntry& to)
{
    FileAccessor source;
    FileAccessor target;
    if (!source.OpenEntry(from, kFileOpenRead, 0) || !target.OpenEntry(to, kFileOpenWrite, 0))
        return false;
    uint64_t size = GetSize(from);
    // Opening the target has already created or emptied it, so an empty source needs no copying.
    if (size == 0)
        return true;
    // The buffer is never larger than the file or 64 KiB: 100000 bytes go as 65536 and then 34464.
    uint64_t bufferSize = size < 65536 ? size : 65536;
    void* buffer = ORVIX_MALLOC(kMemTempAlloc, bufferSize);
    bool ok = buffer != nullptr;
    uint64_t written = 0;
    while (ok && written < size)
    {
        uint64_t bytesRead = 0, bytesWritten = 0;
        if (!source.Read(bufferSize, buffer, &bytesRead) || !target.Write(bytesRead, buffer, &bytesWritten))
            ok = false;
        else
            written += bytesWritten;
    }
    ORVIX_FREE(kMemTempAlloc, buffer);
    // The target's close is part of the result because buffered data may fail to be written only
    // then.
    return ok && target.Close();
}

// rename replaces an existing target file and cannot cross file systems. The error is stored in
// the source entry.
bool LocalFileSystemPosix::Move(FileEntry& from, FileEntry& to)
{
    CoreString source = ToAbsolutePath(from.path);
    CoreString target = ToAbsolutePath(to.path);
    errno = 0;
    int r = rename(source.c_str(), target.c_str());
    from.errorCode = r == 0 ? kFileSystemErrorNone : FileSystemErrorFromErrno(errno);
    return from.errorCode == kFileSystemErrorNone;
}

bool LocalFileSystemPosix::CheckExists(const char* path, bool skip) { return !skip && Exists(path); }

// Appends to out without clearing it, which lets the recursion collect a whole tree in one array.
// If a subdirectory cannot be opened the walk stops with false, and the items found so far stay in
// out.
bool LocalFileSystemPosix::Enumerate(FileEntry& entry, FileEntryInfoArray& out, bool recursive, int32_t* counter, uint32_t filter)
{
    DIR* dir = opendir(entry.path);
    if (!dir)
        return false;
    CoreString base(entry.path);
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    bool ok = true;
    while (dirent* item = readdir(dir))
    {
        const char* name = item->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        CoreString full = base + name;
        // Refers to an element of out, so it must not be used after the next append. The recursion
        // below copies the path into its own entry first.
        FileEntryInfo& info = FileEntryInfoAppend(out, full.c_str(), full.size());
        struct stat st;
        // stat describes a link's target and lstat the link itself, so a link to a directory sets
        // both flags. A dangling link fails stat and is still listed, without these fields being
        // filled.
        if (stat(info.path, &st) == 0)
        {
            info.isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
            struct stat own;
            info.isSymbolicLink = (lstat(info.path, &own) == 0 && S_ISLNK(own.st_mode)) ? 1 : 0;
            info.modificationTime = FileTimeFromUnixSeconds(st.st_mtime);
        }
        info.isHidden = name[0] == '.' ? 1 : 0;
        // A match means the item is left out. The item was appended last, so pop_back removes
        // exactly it, and a directory dropped here is not entered.
        if (FileEntryInfoMatchesFilter(info, filter))
        {
            out.pop_back();
            continue;
        }
        if (recursive && info.isDirectory)
        {
            FileEntry child(info.path);
            if (!Enumerate(child, out, true, counter, filter))
            {
                ok = false;
                break;
            }
        }
    }
    closedir(dir);
    return ok;
}

// A null time array sets both access and modification time to the current time.
bool LocalFileSystemPosix::SetLastModified(const char* path) { return utimes(path, nullptr) == 0; }

// access follows links, so a link whose target is gone does not exist by this test.
bool LocalFileSystemPosix::Exists(const char* path) { return access(path, F_OK) == 0; }

// --- folders ----------------------------------------------------------------------------------------------

namespace
{
char s_ApplicationPath[kFileEntryPathSize] = {};
CoreString* s_BundleFolder = nullptr;
CoreString* s_LibraryFolder = nullptr;
CoreString* s_CachesFolder = nullptr;

// The string is created on first use. Null is stored as an empty string, which the getters treat
// as no folder.
void SetFolder(CoreString*& slot, const char* value)
{
    if (!slot)
        slot = OrvixNew<CoreString>(kMemFile, kMemString);
    *slot = value ? value : "";
}

CoreString ExecutableFolder()
{
    char buffer[PATH_MAX];
    // readlink does not end the text with a zero, so one byte is kept back for it. Where /proc is
    // missing the call fails and the result is empty.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return CoreString();
    buffer[n] = 0;
    return DeleteLastPathNameComponent(buffer);
}
} // namespace

void LocalFileSystemSetPlatformFolders(const char* bundle, const char* library, const char* caches)
{
    SetFolder(s_BundleFolder, bundle);
    SetFolder(s_LibraryFolder, library);
    SetFolder(s_CachesFolder, caches);
}

CoreString LocalFileSystemPosix::GetApplicationContentsPath() { return CoreString(s_ApplicationPath); }
CoreString LocalFileSystemPosix::GetApplicationPath() { return DeleteLastPathNameComponent(GetApplicationContentsPath()); }
CoreString LocalFileSystemPosix::GetManagedFolder() { return AppendPathName(GetDataFolder(), "Managed"); }
// Built from the application path: "/a/b" gives "/a/b/Data", and the managed folder is "Managed"
// inside that.
CoreString LocalFileSystemPosix::GetDataFolder() { return AppendPathName(GetApplicationPath(), "Data"); }
CoreString LocalFileSystemPosix::GetApplicationResourcesPath() { return GetApplicationContentsPath(); }

CoreString LocalFileSystemPosix::GetCachesFolder()
{
    CoreString path = AppendPathName(GetLibraryFolder(), "Caches");
    // The global function is meant; without the :: the member of the same name would be chosen.
    if (!path.empty())
        ::CreateDirectory(path);
    return path;
}

CoreString LocalFileSystemPosix::GetLibraryFolder() { return GetUserConfigFolder(); }

// Reads HOME on each call and has no fallback to the account database, unlike GetHomeFolder:
// without HOME the result is empty. Missing folders are made with access for the owner only, and
// the path is returned even if making them failed.
CoreString LocalFileSystemPosix::GetUserConfigFolder()
{
    const char* home = getenv("HOME");
    if (!home || !home[0])
        return CoreString();
    CoreString path = AppendPathName(home, ".config/orvix3d");
    if (!PathIsExistingDirectory(path))
    {
        ConsolePrint("Creating user config folder: %s\n", path.c_str());
        // ".config" itself may be missing on a fresh account.
        mkdir(AppendPathName(home, ".config").c_str(), 0700);
        mkdir(path.c_str(), 0700);
    }
    return path;
}

bool LocalFileSystemPosix::GetAvailableDiskSpace(const char* path, uint64_t& bytes)
{
    struct statvfs st;
    if (statvfs(path, &st) != 0)
    {
        ConsolePrint("statvfs failed with errno=%d; path was %s\n", errno, path);
        return false;
    }
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened first so that the product is computed in 64 bits.
    bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return true;
}

bool LocalFileSystemiPhone::SetFlags(const char* path, uint32_t mask, uint32_t value)
{
    const uint32_t backupBits = 1 | 8;
    // Bits 1 and 8 both ask for exclusion, but only a mask with 8 can lift it. Mask 1 with value 1
    // excludes, mask 1 with value 0 changes nothing and returns true, and mask 8 with value 0
    // removes the mark.
    if ((mask & backupBits) == 0 || ((mask & 8) == 0 && (value & backupBits) == 0))
        return true;
    const bool exclude = (value & backupBits) != 0;
    // An installed shell decides alone; the file attribute is touched only when there is none.
    if (const ShellPathServices* shell = GetShellPathServices())
        return shell->setExcludeFromBackup(path, exclude);
    if (exclude)
    {
        const char one = 1;
        return setxattr(path, kExcludeFromBackupAttribute, &one, 1, 0) == 0;
    }
    return removexattr(path, kExcludeFromBackupAttribute) == 0;
}

namespace
{
// The shell's answer while it is installed; else the folder the engine's start recorded. Empty for none.
CoreString ShellOrRecordedFolder(const char* (*ShellPathServices::*entry)(), const CoreString* recorded)
{
    if (const ShellPathServices* shell = GetShellPathServices())
    {
        // entry selects which of the shell's functions to call. If it returns null the result is
        // empty, and the recorded folder is not consulted.
        const char* path = (shell->*entry)();
        return path ? CoreString(path, kMemFile) : CoreString();
    }
    return recorded ? *recorded : CoreString();
}
} // namespace

CoreString LocalFileSystemiPhone::GetApplicationContentsPath()
{
    const CoreString bundle = ShellOrRecordedFolder(&ShellPathServices::bundlePath, s_BundleFolder);
    // With no bundle folder known, the directory of the running executable stands in.
    return !bundle.empty() ? bundle : ExecutableFolder();
}

CoreString LocalFileSystemiPhone::GetApplicationPath() { return GetApplicationContentsPath(); }

CoreString LocalFileSystemiPhone::GetCachesFolder()
{
    const CoreString caches = ShellOrRecordedFolder(&ShellPathServices::cachesPath, s_CachesFolder);
    // The qualified call reaches the base version, where a plain one would call this method again.
    // The base version also creates its folder, while a path from the shell or the start is
    // returned as it is.
    return !caches.empty() ? caches : LocalFileSystemPosix::GetCachesFolder();
}

CoreString LocalFileSystemiPhone::GetLibraryFolder()
{
    const CoreString library = ShellOrRecordedFolder(&ShellPathServices::libraryPath, s_LibraryFolder);
    // The fallback is the user config folder, so this can still be empty when HOME is unset.
    return !library.empty() ? library : LocalFileSystemPosix::GetLibraryFolder();
}
