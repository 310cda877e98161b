/*
 * Turns path strings into file-system calls, usually by building a FileEntry from the absolute
 * path and handing it to the FileEntry functions. File keeps an entry and an accessor on the heap
 * from a successful Open until Close; outside that span its reads return 0 and its writes return
 * false. The remaining code formats 128-bit values as text, makes random UUIDs and logs a message
 * only the first time it is seen. The record of messages already logged is shared by all callers
 * and lasts until it is cleared.
 */
#include "Runtime/Serialization/Files/FileUtilities.h"

#include <algorithm>
#include <cstring>
#include <sys/random.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Files/FileSystemInternal.h"

CoreString ToAbsolutePath(const CoreString& path) { return FileSystemToAbsolutePath(path.c_str()); }
bool IsAbsolutePath(const CoreString& path) { return FileSystemIsAbsolutePath(path.c_str()); }

// The entry holds the path in its own array, so it does not depend on the local string after the
// return.
static FileEntry AbsoluteEntry(const CoreString& path)
{
    CoreString absolute = FileSystemToAbsolutePath(path.c_str());
    return FileEntry(absolute.c_str());
}

bool PathExists(const CoreString& path)
{
    if (path.empty())
        return false;
    FileEntry entry = AbsoluteEntry(path);
    return FileEntryExists(entry);
}

bool PathIsExistingDirectory(const CoreString& path)
{
    FileEntry entry = AbsoluteEntry(path);
    return FileEntryIsExistingDirectory(entry);
}

// True for whatever exists and is not a directory.
bool PathIsExistingFile(const CoreString& path)
{
    FileEntry entry = AbsoluteEntry(path);
    return !FileEntryIsDirectory(entry) && FileEntryExists(entry);
}

uint64_t GetFileLength(const CoreString& path)
{
    FileEntry entry = AbsoluteEntry(path);
    return FileEntrySize(entry);
}

bool PathSetFlags(const CoreString& path, uint32_t mask, uint32_t value)
{
    FileEntry entry = AbsoluteEntry(path);
    return FileEntrySetFlags(entry, mask, value);
}

bool PathIsInUse(const CoreString& path)
{
    FileEntry entry(path.c_str());
    return FileEntryIsInUse(entry);
}

// Always recursive, so a directory goes together with its contents.
bool DeletePath(const CoreString& path)
{
    CoreString absolute = FileSystemToAbsolutePath(path.c_str());
    return DeletePathEntry(absolute.c_str(), true);
}

// False means either that nothing was there or that the deletion failed.
bool DeleteIfExists(const CoreString& path, bool recursive)
{
    FileEntry entry = AbsoluteEntry(path);
    return FileEntryExists(entry) && FileEntryDelete(entry, recursive);
}

// An existing file is left untouched and counts as success; a directory of that name counts as
// failure.
bool CreateFileIfMissing(const char* path)
{
    FileEntry entry = AbsoluteEntry(CoreString(path));
    if (FileEntryExists(entry))
        return !FileEntryIsDirectory(entry);
    return FileEntryCreateFile(entry);
}

// Something other than a directory at the path gives false. Without recursive, just the last
// component is created.
bool EnsureDirectoryExists(const char* path, bool recursive)
{
    FileEntry entry = AbsoluteEntry(CoreString(path));
    if (FileEntryExists(entry))
        return FileEntryIsDirectory(entry);
    return recursive ? CreateDirectoryRecursive(CoreString(path)) : FileEntryCreateDirectory(entry);
}

bool CreateDirectory(const CoreString& path)
{
    CoreString absolute = FileSystemToAbsolutePath(path.c_str());
    FileEntry entry(absolute.c_str());
    if (FileEntryExists(entry))
        return FileEntryIsDirectory(entry);
    // The existence test above makes a repeated call succeed without another create, so only a
    // real failure reaches the log.
    if (FileEntryCreateDirectory(entry))
        return true;
    CoreString error = FileSystemGetLastErrorText();
    ConsolePrint("CreateDirectory '%s' failed: %s (current dir: %s)\n", absolute.c_str(), error.c_str(), FileSystemCurrentDirectoryBuffer());
    return false;
}

// Walks up to the nearest existing folder and creates downwards from there. For "a/b/c" where only
// "a" exists, the call for "a/b" finds its parent and creates it, then the last line runs "a/b/c"
// again, which now finds its parent too.
bool CreateDirectoryRecursive(const CoreString& path)
{
    if (path.empty())
        return CreateDirectory(path);
    if (PathIsExistingDirectory(path))
        return true;
    CoreString parent = DeleteLastPathNameComponent(path);
    if (PathIsExistingDirectory(parent))
    {
        if (PathIsExistingFile(path))
            return false;
        return CreateDirectory(path);
    }
    // A top folder the file system does not know cannot be made from above: make it directly, or the walk
    // would come back to the same path for ever.
    if (parent.empty())
        return CreateDirectory(path);
    if (!CreateDirectoryRecursive(parent))
        return false;
    return CreateDirectoryRecursive(path);
}

// The 32 hex digits are appended to base as it stands, so base needs a trailing '/' if the new
// directory is to lie inside it. A name that exists and a failed create each use up one attempt;
// when none are left, or attempts is 0 or less, the result is an empty string.
CoreString CreateUniqueDirectory(const CoreString& base, int32_t attempts)
{
    for (int32_t i = 0; i < attempts; ++i)
    {
        uint8_t uuid[16];
        CreateUUID(uuid);
        Hash128Words hash;
        memcpy(hash.words, uuid, sizeof(uuid));
        CoreString candidate = base + Hash128ToString(hash);
        FileEntry entry = AbsoluteEntry(candidate);
        if (FileEntryExists(entry))
        {
            FileSystemLog(kLogModeWarning, "Temporary cache directory '%s' exists", candidate.c_str());
            continue;
        }
        if (FileEntryCreateDirectory(entry))
            return candidate;
        FileSystemLog(kLogModeWarning, "Failed to create temporary cache directory '%s'", candidate.c_str());
    }
    return CoreString(kMemString);
}

bool ReadStringFromFile(CoreString* out, const CoreString& path)
{
    FileEntry entry = AbsoluteEntry(path);
    uint64_t size = FileEntrySize(entry);
    FileAccessor accessor;
    // An all-ones size is treated as an error value. Leaving here does not touch *out, whereas a
    // failed or short read further down empties it.
    if (!accessor.OpenEntry(entry, kFileOpenRead, 0) || size == ~uint64_t(0))
        return false;
    out->resize(size);
    uint64_t bytesRead = 0;
    // An empty file succeeds without a read, since bytesRead and size are both 0.
    bool ok = size == 0 || accessor.Read(size, out->mutable_data(), &bytesRead);
    accessor.Close();
    if (ok && bytesRead == size)
        return true;
    *out = CoreString(out->get_label());
    return false;
}

bool ReadFileRange(const CoreString& path, void* buffer, uint64_t position, uint64_t size)
{
    FileAccessor accessor;
    if (!accessor.Open(path.c_str(), kFileOpenRead, 0))
        return false;
    uint64_t bytesRead = 0;
    bool ok = accessor.ReadAt(position, size, buffer, &bytesRead);
    accessor.Close();
    // A short read is a failure: callers count on every byte having been filled.
    return ok && bytesRead == size;
}

// std::unique drops only neighbouring equals, so the sort must come first.
static void SortUnique(DirectoryListing& out)
{
    std::sort(out.begin(), out.end());
    CoreString* last = std::unique(out.begin(), out.end());
    out.erase(last, out.end());
}

// Appends to out, then sorts and deduplicates the whole list, including names the caller already
// had in it. Mode 0 gives names relative to the current directory, mode 1 relative to base, mode 2
// the enumerated path; another mode adds nothing. With current directory "/data/app", mode 0 turns
// "/data/app/Cache/x" into "Cache/x", while a path outside it stays whole.
bool GetDirectoryContents(const CoreString& path, uint32_t filter, DirectoryListing& out, int32_t namingMode, const CoreString& base)
{
    CoreString absolute = FileSystemToAbsolutePath(path.c_str());
    FileEntryInfoArray items(kMemDynamicArray);
    FileSystemEnumerate(absolute.c_str(), items, false, filter);
    for (const FileEntryInfo& item : items)
    {
        const char* name = nullptr;
        if (namingMode == 0)
        {
            const char* cwd = FileSystemCurrentDirectoryBuffer();
            name = FilePathSkipPrefix(item.path, cwd, strlen(cwd), true);
        }
        else if (namingMode == 1)
            name = FilePathSkipPrefix(item.path, base.c_str(), base.size(), true);
        else if (namingMode == 2)
            name = item.path;
        if (name)
            out.push_back(CoreString(name));
    }
    SortUnique(out);
    return true;
}

bool GetDirectoryContentsUnfiltered(const CoreString& path, DirectoryListing& out, int32_t namingMode, const CoreString& base)
{
    return GetDirectoryContents(path, 0, out, namingMode, base);
}

// --- File ------------------------------------------------------------------------------------------------

File::File() : m_Entry(nullptr), m_Accessor(nullptr), m_Position(0), m_Spare(kMemString), m_SpareWord(0) {}

File::~File() { Close(); }

// Can be called on an object that is already open: the earlier file is closed and its position
// forgotten first. With kRetryOpen there are up to 5 attempts with a pause before each one but the
// first, so 4 pauses at most.
bool File::Open(const CoreString& path, FileOpenMode mode, uint32_t options)
{
    FileEntry built = AbsoluteEntry(path);
    OrvixDelete(m_Entry, kMemResource);
    m_Entry = nullptr;
    if (m_Accessor)
    {
        m_Accessor->Close();
        OrvixDelete(m_Accessor, kMemResource);
        m_Accessor = nullptr;
    }
    m_Position = 0;
    m_Entry = OrvixNew<FileEntry>(kMemResource, built);
    m_Accessor = OrvixNew<FileAccessor>(kMemResource);
    int attempts = (options & kRetryOpen) ? 5 : 1;
    for (int i = 0; i < attempts; ++i)
    {
        if (i > 0)
            ThreadSleep(0.2);
        if (m_Accessor->OpenEntry(*m_Entry, mode, 0))
            return true;
    }
    // Frees the entry and accessor, so that later calls see null pointers and fail instead of
    // using a file that never opened.
    Close();
    return false;
}

bool File::Lock(FileLockMode mode) { return m_Entry && FileEntryLock(*m_Entry, mode, nullptr); }

uint64_t File::ReadAt(uint64_t position, void* buffer, uint64_t size)
{
    uint64_t bytesRead = 0;
    if (!m_Accessor || !m_Accessor->ReadAt(position, size, buffer, &bytesRead))
        return 0;
    // Later sequential reads count on from the end of this one: 20 bytes read at 100 leave
    // m_Position at 120. A failed read leaves it unchanged.
    m_Position = position + bytesRead;
    return bytesRead;
}

uint64_t File::Read(void* buffer, uint64_t size)
{
    uint64_t bytesRead = 0;
    if (!m_Accessor || !m_Accessor->Read(size, buffer, &bytesRead))
        return 0;
    m_Position += bytesRead;
    return bytesRead;
}

bool File::Write(const void* data, uint64_t size)
{
    uint64_t written = 0;
    if (!m_Accessor)
        return false;
    bool ok = m_Accessor->Write(size, data, &written);
    // Advances by what was really written, even when the write failed or fell short.
    m_Position += written;
    return ok && written == size;
}

// The accessor's copy of the entry carries the open handle, so buffered writes are counted.
uint64_t File::Size() { return m_Accessor ? FileEntrySize(m_Accessor->GetEntry()) : 0; }

// Harmless to repeat: with nothing open it returns true. Both objects are freed even when closing
// fails, so false reports the failure but the close cannot be tried again.
bool File::Close()
{
    bool ok = true;
    if (m_Accessor && !m_Accessor->Close())
    {
        // Must come before the deletes, because the message takes its path from m_Entry.
        FileSystemLog(kLogModeError, "Closing file %s", m_Entry ? m_Entry->path : "");
        ok = false;
    }
    OrvixDelete(m_Entry, kMemResource);
    OrvixDelete(m_Accessor, kMemResource);
    m_Entry = nullptr;
    m_Accessor = nullptr;
    m_SpareWord = 0;
    return ok;
}

// --- hashes and UUIDs ------------------------------------------------------------------------------------

static const char kHexDigits[] = "0123456789abcdef";

// Writes each word from its lowest hex digit up, so 0x12345678 becomes "87654321".
// Hash128ToHexString puts the high digit of each byte first, so the two give different text for
// the same hash and are not interchangeable.
CoreString Hash128ToString(const Hash128Words& hash)
{
    char text[32];
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k)
            text[8 * i + k] = kHexDigits[(hash.words[i] >> (4 * k)) & 0xF];
    return CoreString(text, size_t(32));
}

CoreString Hash128ToHexString(const uint8_t bytes[16])
{
    char text[32];
    for (int i = 0; i < 16; ++i)
    {
        text[2 * i] = kHexDigits[bytes[i] >> 4];
        text[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
    }
    return CoreString(text, size_t(32));
}

// The bytes are taken in memory order, so on a little-endian machine w0 = 0x12345678 begins the
// text with "78563412".
CoreString Hash128ToHexStringFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint32_t words[4] = {w0, w1, w2, w3};
    uint8_t bytes[16];
    memcpy(bytes, words, sizeof(bytes));
    return Hash128ToHexString(bytes);
}

void CreateUUID(uint8_t out[16])
{
    size_t filled = 0;
    // getrandom may return fewer bytes than asked, or -1 when interrupted; the loop asks again for
    // just the part still unfilled.
    while (filled < 16)
    {
        ssize_t n = getrandom(out + filled, 16 - filled, 0);
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    // These two lines must follow the fill, as they overwrite bits of it: 0xAB in byte 6 becomes
    // 0x4B, and 0xFF in byte 8 becomes 0xBF.
    out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40); // version 4
    out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80); // RFC 4122 variant
}

// --- once-only log messages ------------------------------------------------------------------------------

namespace
{
// All three fields make up the identity, so the same text with another mode or instance is logged
// again.
struct LogOnceKey
{
    CoreString message;
    uint32_t mode;
    int32_t instanceID;
};

// Compares the integers first, so the strings are compared only when both integers are equal.
bool LogOnceLess(const LogOnceKey& a, const LogOnceKey& b)
{
    if (a.instanceID != b.instanceID)
        return a.instanceID < b.instanceID;
    if (a.mode != b.mode)
        return a.mode < b.mode;
    return a.message < b.message;
}

struct LogOnceSet
{
    // Kept sorted by LogOnceLess and without duplicates; the binary search relies on it.
    dynamic_array<LogOnceKey> keys{kMemUtility};
};

RuntimeStatic<LogOnceSet> s_LogMessages(kMemUtility, "LogMessages");
} // namespace

void ReportLogMessageOnce(const CoreString& message, uint32_t mode, int32_t instanceID)
{
    // If the set is not available, the message is still reported, just without the once-only
    // check.
    if (LogOnceSet* set = s_LogMessages.Get())
    {
        LogOnceKey key{message, mode, instanceID};
        LogOnceKey* at = std::lower_bound(set->keys.begin(), set->keys.end(), key, LogOnceLess);
        // lower_bound gives the first key not less than this one; if this one is not less than it
        // either, they are equal and the message was already logged.
        if (at != set->keys.end() && !LogOnceLess(key, *at))
            return;
        // Inserting at the found position keeps the order without sorting again.
        set->keys.insert(at, key);
    }
    ReportLogMessage(message.c_str(), 0, "", 0, mode, instanceID);
}

// Afterwards each message can be logged once more.
void ClearLogMessagesOnce()
{
    if (LogOnceSet* set = s_LogMessages.Get())
        set->keys.clear();
}
