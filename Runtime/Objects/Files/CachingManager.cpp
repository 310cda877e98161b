/*
 * Stores downloaded bundles in folders below the library folder and indexes their size and last
 * use, so that the oldest can be deleted to make room. An entry folder holds an __info record
 * naming its files; the cache folder holds one with its expiry time. Creating a cache can start a
 * thread that lists the folders into the index while writers record entries alongside it. The
 * cache's mutex guards that index and is taken again by functions called with it held, so it must
 * be recursive. Lookups go by name and hash, and move entries found under legacy names to their
 * new place.
 */
#include "Runtime/Objects/Files/CachingManager.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "Host/Platform/HostClock.h"
#include "Host/Platform/SystemServices.h"
#include "Runtime/Foundation/Config/ShellPathServices.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Serialization/Files/LocalFileSystem.h"

namespace
{
const char* const kInfoFileName = "__info";
const char* const kLockFileName = "__lock";
constexpr uint32_t kBackupFlags = 10;

CoreString Join(const CoreString& left, const char* right) { return AppendPathName(left, CoreString(right)); }

// The records are split at newlines; empty pieces are dropped.
dynamic_array<CoreString> SplitLines(const CoreString& text)
{
    dynamic_array<CoreString> lines(kMemTempAlloc);
    size_t start = 0;
    // Running one step past the end closes a last line that has no newline: "a\n\nb" gives "a" and
    // "b". Empty text gives no lines.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n')
        {
            if (i > start)
                lines.push_back(CoreString(text.c_str() + start, i - start));
            start = i + 1;
        }
    return lines;
}

// Times are kept and written as 64-bit decimals; older records with 32-bit values read the same.
int64_t ParseNumber(const CoreString& text) { return strtoll(text.c_str(), nullptr, 10); }

// Entry folders and the items below them are local paths; a symbolic link is never followed.
bool IsSymbolicLink(const CoreString& path)
{
    struct stat st;
    // A path that lstat cannot read counts as no link, so callers that need a folder must test for
    // existence as well.
    return lstat(ToAbsolutePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRealDirectory(const CoreString& path) { return !IsSymbolicLink(path) && PathIsExistingDirectory(path); }

Mutex& DirectoryMutex()
{
    // Allocated and not freed, so the mutex stays usable while static objects are destroyed at
    // exit.
    static Mutex* mutex = new Mutex();
    return *mutex;
}

std::atomic<int32_t> s_NextCacheID{0};
std::atomic<int64_t> s_FixedTime{0};
CachingManager* s_CachingManager = nullptr;

// Folders holding files, walked without entering links; at the top only folders count.
void ListEntries(const CoreString& directory, bool top, std::map<CoreString, int64_t>& candidates)
{
    FileEntryInfoArray items(kMemTempAlloc);
    FileSystemEnumerate(ToAbsolutePath(directory).c_str(), items, false, 0);
    // Sums the files directly inside this folder; subfolders become candidates of their own. For
    // name/hash holding files of 100 and 50 bytes, name/hash is listed with 150, while name, which
    // has no files itself, is left out.
    int64_t sum = 0;
    for (const FileEntryInfo& item : items)
    {
        if (item.isSymbolicLink)
            continue;
        if (item.isDirectory)
            ListEntries(CoreString(item.path), false, candidates);
        else if (!top)
            sum += static_cast<int64_t>(GetFileLength(CoreString(item.path)));
    }
    if (!top && sum != 0)
        candidates[directory] = sum;
}

void* IndexThread(void* data)
{
    Cache& cache = *static_cast<Cache*>(data);
    std::map<CoreString, int64_t> candidates;
    ListEntries(cache.path, true, candidates);
    for (const auto& c : candidates)
    {
        // indexReady is false while this thread works, so finding it true means that
        // Cache::Release wants the thread to stop.
        if (cache.indexReady.load() || cache.indexThread.IsQuitSignalled())
            break;
        CacheIndexListedEntry(cache, c.first, c.second);
    }
    // The record is written and the index declared ready under one lock, so no entry can be added
    // between the two. CacheWriteInfo takes the same mutex again.
    Mutex::AutoLock lock(cache.mutex);
    CacheWriteInfo(cache, false);
    cache.indexReady.store(true);
    return nullptr;
}

bool DeleteEntryDirectory(Cache& cache, const CacheEntry& entry)
{
    // Needs the cache's mutex, because it reads lockedPaths. A folder that is missing, a link,
    // locked or in use gives false, and its entry then stays in the index.
    if (!IsRealDirectory(entry.path) || cache.lockedPaths.count(entry.path) || PathIsInUse(entry.path))
        return false;
    return DeleteIfExists(entry.path, true);
}

// Deletes the oldest deletable entry; its size, or -1 when none could go.
int64_t DeleteOldestEntry(Cache& cache)
{
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
        if (DeleteEntryDirectory(cache, *it))
        {
            // The size is copied first because erasing the entry invalidates the iterator;
            // returning at once keeps the loop from using it again.
            const int64_t size = it->size;
            cache.bytesUsed -= size;
            cache.entries.erase(it);
            return size;
        }
    return -1;
}

bool PlainFileName(const CoreString& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == '\0')
            return false;
    return true;
}

// A path of plain names below the cache: no component climbs out, none is empty (so it does not start at
// the root), and no backslash can become a separator on the way.
bool PlainRelativePath(const CoreString& path)
{
    if (path.empty())
        return false;
    // Checks each piece between slashes: "maps/city" passes, while "/maps", "maps//city", "maps/"
    // and "../maps" fail on an empty or dotted piece.
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
        {
            if (!PlainFileName(CoreString(path.c_str() + start, i - start)))
                return false;
            start = i + 1;
        }
    return true;
}

// The URL's last '/'-separated component, cut before its query.
CoreString UrlLastComponent(const CoreString& url)
{
    // For "dir/city.bundle?v=2" this gives "city.bundle"; text without a slash is used from its
    // start.
    const char* slash = strrchr(url.c_str(), '/');
    CoreString last(slash ? slash + 1 : url.c_str());
    const char* query = strchr(last.c_str(), '?');
    return query ? CoreString(last.c_str(), static_cast<size_t>(query - last.c_str())) : last;
}

// Entry folders also split at backslashes; legacy names digest the component as it stands, so that
// entries written under those names are still found.
CoreString UrlLastComponentAnySeparator(const CoreString& url)
{
    CoreString path = url;
    char* chars = path.mutable_data();
    for (size_t i = 0; i < path.size(); ++i)
        if (chars[i] == '\\')
            chars[i] = '/';
    return UrlLastComponent(path);
}

CoreString HashDigits(const Hash128Words& hash)
{
    uint8_t bytes[16];
    memcpy(bytes, hash.words, sizeof(bytes));
    return Hash128ToHexString(bytes);
}
} // namespace

void Cache::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means that this was the last
    // reference.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Tells the index thread to stop at its next candidate. The thread works on this object, so it
    // has to be gone before anything is freed.
    indexReady.store(true);
    ThreadWaitForExit(indexThread, true);
    {
        Mutex::AutoLock lock(mutex);
        // Paths locked through CacheLockPath have no file, hence the null test.
        for (auto& locked : lockedPaths)
            if (locked.second)
            {
                locked.second->Close();
                OrvixDelete(locked.second, kMemFile);
            }
        lockedPaths.clear();
        entries.clear();
    }
    OrvixDelete(this, label);
}

CoreString GetCachingRoot()
{
    LocalFileSystemHandler* local = FileSystemGetLocalHandler();
    const CoreString library = local ? local->GetLibraryFolder() : CoreString();
    return library.empty() ? CoreString() : Join(library, "OrvixCache");
}

CoreString CachingEnsureDirectory(const CoreString& path)
{
    // Keeps two threads from both finding the folder missing and both trying to create it.
    Mutex::AutoLock lock(DirectoryMutex());
    if (path.empty())
        return CoreString();
    if (PathIsExistingDirectory(path) || CreateDirectoryRecursive(path))
        return path;
    return CoreString();
}

CoreString GetCachingPath(const CoreString& relative, bool create)
{
    const CoreString root = GetCachingRoot();
    if (root.empty())
        return CoreString();
    CoreString path = relative.empty() ? root : Join(root, relative.c_str());
    return create ? CachingEnsureDirectory(path) : path;
}

CoreString CacheGetPath(Cache& cache, const CoreString& relative, bool create)
{
    if (cache.path.empty())
        return CoreString();
    CoreString path = relative.empty() ? cache.path : Join(cache.path, relative.c_str());
    return create ? CachingEnsureDirectory(path) : path;
}

bool CacheFindEntry(Cache& cache, const CoreString& relative, CoreString& fullPath, dynamic_array<CoreString>& names)
{
    // Cleared first so that a miss leaves no names from an earlier lookup. fullPath is overwritten
    // on a miss too, so it means something just when the result is true.
    names.clear();
    fullPath = CacheGetPath(cache, relative, false);
    return !fullPath.empty() && CachingEntryPathIsSafe(relative) && CachingReadEntryInfo(fullPath, nullptr, &names);
}

bool CachingReadEntryInfo(const CoreString& directory, int64_t* lastUsed, dynamic_array<CoreString>* names)
{
    CoreString text;
    if (!ReadStringFromFile(&text, Join(directory, kInfoFileName)))
        return false;
    const dynamic_array<CoreString> lines = SplitLines(text);
    // An entry record starts with a negative number. The cache's own __info starts with its expiry
    // time, so it is not taken for an entry.
    if (lines.empty() || ParseNumber(lines[0]) >= 0)
        return false;
    // Set even if the record is then rejected for being too short, so callers must look at the
    // result before using it.
    if (lastUsed && lines.size() > 1)
        *lastUsed = ParseNumber(lines[1]);
    if (lines.size() < 3)
        return false;
    // Without a name list the count is not checked; a caller that wants the time alone accepts
    // such a record.
    if (!names)
        return true;
    const int64_t count = ParseNumber(lines[2]);
    // A count larger than the lines that follow cannot be complete: no list is sized by it.
    if (count <= 0 || static_cast<uint64_t>(count) > lines.size() - 3)
        return false;
    names->clear();
    for (int64_t i = 0; i < count; ++i)
        names->push_back(lines[static_cast<size_t>(3 + i)]);
    return true;
}

uint64_t CachingWriteInfoFile(const CoreString& directory, const dynamic_array<CoreString>& names, int64_t lastUsed)
{
    char line[64];
    CoreString text;
    // Writes -1, the last use, the number of names and then one name per line. For time 1000 and
    // the single name "a" that is "-1\n1000\n1\na\n", 12 bytes. A name must not contain a newline,
    // or it would be read back as two.
    snprintf(line, sizeof(line), "%d\n%" PRId64 "\n%d\n", -1, lastUsed, static_cast<int>(names.size()));
    text += line;
    for (const CoreString& name : names)
    {
        text += name;
        text += "\n";
    }
    const CoreString path = Join(directory, kInfoFileName);
    File file;
    if (!file.Open(path, kFileOpenWrite))
        return 0;
    PathSetFlags(path, kBackupFlags, kBackupFlags);
    const bool ok = file.Write(text.c_str(), text.size());
    file.Close();
    return ok ? text.size() : 0;
}

uint64_t CachingWriteInfoFileNow(const CoreString& directory, const dynamic_array<CoreString>& names)
{
    return CachingWriteInfoFile(directory, names, CachingCurrentTime());
}

void CacheWriteInfo(Cache& cache, bool refresh)
{
    if (!PathIsExistingDirectory(cache.path))
        return;
    Mutex::AutoLock lock(cache.mutex);
    // Without refresh the expiry time stays as it was loaded, so indexing a cache does not extend
    // its life.
    if (refresh)
        cache.expirationTime = CachingCurrentTime() + cache.expirationDelay;
    const int64_t oldest = cache.entries.empty() ? 0 : cache.entries.begin()->lastUsed;
    char text[96];
    snprintf(text, sizeof(text), "%" PRId64 "\n%d\n%" PRId64 "\n", cache.expirationTime, 1, oldest);
    const CoreString path = Join(cache.path, kInfoFileName);
    File file;
    if (!file.Open(path, kFileOpenWrite))
        return;
    PathSetFlags(path, kBackupFlags, kBackupFlags);
    file.Write(text, strlen(text));
    file.Close();
}

void CacheReadIndex(Cache& cache, bool startThread)
{
    // A default for a cache without a readable record; the first line of an existing record
    // replaces it.
    cache.expirationTime = CachingCurrentTime() + cache.expirationDelay;
    CoreString text;
    if (ReadStringFromFile(&text, Join(cache.path, kInfoFileName)))
    {
        const dynamic_array<CoreString> lines = SplitLines(text);
        if (!lines.empty())
            cache.expirationTime = ParseNumber(lines[0]);
    }
    if (!startThread)
    {
        cache.indexReady.store(true);
        return;
    }
    // Must be false before the thread starts, because the thread takes true as a request to stop.
    cache.indexReady.store(false);
    {
        Mutex::AutoLock lock(cache.mutex);
        cache.bytesUsed = 0;
        cache.entries.clear();
    }
    cache.indexThread.SetName("ReadCacheIndex");
    // If the thread cannot start, the index counts as ready and stays empty until writers record
    // entries.
    if (!ThreadRun(cache.indexThread, &IndexThread, &cache, 0, -1))
        cache.indexReady.store(true);
}

void CacheWaitForIndex(Cache& cache) { ThreadWaitForExit(cache.indexThread, false); }

namespace
{
// A writer's record replaces an earlier one of the same folder, so the folder's size counts once. The
// index thread's record never replaces: its sizes come from the listing made when it started, and a
// writer that recorded the folder since then holds the newer size.
void RecordIndexedEntry(Cache& cache, const CoreString& directory, int64_t size, bool replace)
{
    int64_t lastUsed = 0;
    // An unreadable record means that the last use is unknown. Zero is exempt from the expiry
    // below, so the folder is still indexed.
    if (!CachingReadEntryInfo(directory, &lastUsed, nullptr))
        lastUsed = 0;
    // With a delay of 100 at time 1000 the limit is 900: an entry last used at 899 is deleted, one
    // used at 900 is kept.
    if (lastUsed > 0 && lastUsed < CachingCurrentTime() - cache.expirationDelay)
    {
        if (!IsSymbolicLink(directory))
            DeleteIfExists(directory, true);
        return;
    }
    Mutex::AutoLock lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
    {
        if (it->path == directory)
        {
            if (!replace)
                return;
            // The old size comes off before the new one is added: with 500 bytes in use, replacing
            // an entry of 100 by one of 150 gives 400, then 550.
            cache.bytesUsed -= it->size;
            cache.entries.erase(it);
            break;
        }
    }
    cache.bytesUsed += size;
    CacheEntry entry;
    entry.path = directory;
    entry.size = size;
    entry.lastUsed = lastUsed;
    cache.entries.insert(entry);
}
} // namespace

void CacheIndexEntry(Cache& cache, const CoreString& directory, int64_t size) { RecordIndexedEntry(cache, directory, size, true); }

void CacheIndexListedEntry(Cache& cache, const CoreString& directory, int64_t size) { RecordIndexedEntry(cache, directory, size, false); }

// Copies the entry out and inserts it again, so that it takes the place its new time calls for.
// Its size is unchanged, so bytesUsed stays. A path not in the index is ignored, and the record on
// disk is not written here.
void CacheTouchEntry(Cache& cache, const CoreString& path, int64_t time)
{
    Mutex::AutoLock lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
        if (it->path == path)
        {
            CacheEntry moved = *it;
            cache.entries.erase(it);
            moved.lastUsed = time;
            cache.entries.insert(moved);
            return;
        }
}

// Keeps the path from being chosen for deletion in this process. Locks are not counted: after two
// calls for the same path, one CacheUnlockPath releases it.
void CacheLockPath(Cache& cache, const CoreString& path)
{
    Mutex::AutoLock lock(cache.mutex);
    cache.lockedPaths.emplace(path, nullptr);
}

bool CacheUnlockPath(Cache& cache, const CoreString& path)
{
    Mutex::AutoLock lock(cache.mutex);
    return cache.lockedPaths.erase(path) != 0;
}

// Gives the smaller of the quota left and the free disk space: with a maximum of 1000, 300 used
// and 200 free on disk the result is 200. A cache over its maximum has 0 left, and if the disk
// cannot be queried the quota alone decides.
int64_t CacheAvailableSpace(Cache& cache)
{
    int64_t quota;
    {
        Mutex::AutoLock lock(cache.mutex);
        quota = cache.bytesUsed < cache.maximumBytes ? cache.maximumBytes - cache.bytesUsed : 0;
    }
    uint64_t free = 0;
    const CoreString root = GetCachingPath(CoreString(), true);
    if (!root.empty() && FileSystemAvailableDiskSpace(ToAbsolutePath(root).c_str(), free) && free < static_cast<uint64_t>(quota))
        return static_cast<int64_t>(free);
    return quota;
}

// Looks at the quota alone, not at the disk. With a maximum of 1000 and 900 used, a request for
// 200 finds 100; deleting an entry of 150 leaves 250 and succeeds. Entries deleted on the way stay
// deleted even if the result is false.
bool CacheFreeSpace(Cache& cache, int64_t bytes)
{
    Mutex::AutoLock lock(cache.mutex);
    while (cache.maximumBytes - cache.bytesUsed < bytes)
        if (DeleteOldestEntry(cache) < 0)
            break;
    return cache.maximumBytes - cache.bytesUsed >= bytes;
}

bool CacheFreeSpaceForDownload(Cache& cache, int64_t bytes)
{
    Mutex::AutoLock lock(cache.mutex);
    // Measured once, then raised by each size freed instead of asking the disk again: 200
    // available and 500 wanted needs entries of, say, 180 and 150 to go, giving 530.
    int64_t available = CacheAvailableSpace(cache);
    while (available < bytes)
    {
        const int64_t freed = DeleteOldestEntry(cache);
        if (freed < 0)
            break;
        available += freed;
    }
    return available >= bytes;
}

CoreString GetCachingTempDirectory()
{
    const CoreString temp = GetCachingPath(CoreString("Temp"), true);
    if (temp.empty())
    {
        ReportLogMessage("Failed to get Caching Temp directory!", 0, __FILE__, 802, kLogModeError, 0);
        return CoreString();
    }
    CoreString base = temp;
    base += "/";
    return CreateUniqueDirectory(base, 100);
}

bool CachingMoveFile(const CoreString& from, const CoreString& to)
{
    // An existing target is refused, so callers have to clear it first, as CachingMoveIntoCache
    // does.
    if (PathExists(to))
    {
        ReportLogMessageFormat(0, __FILE__, 817, kLogModeError, 0, "Unable to move cache file '%s' to '%s': destination exists", from.c_str(), to.c_str());
        return false;
    }
    FileEntry source(ToAbsolutePath(from).c_str());
    FileEntry target(ToAbsolutePath(to).c_str());
    if (!FileEntryMoveWithBackup(source, target, 0))
    {
        ReportLogMessageFormat(0, __FILE__, 824, kLogModeError, 0, "Unable to move cache file '%s' to '%s': error code - %d", from.c_str(), to.c_str(),
            static_cast<int>(source.errorCode));
        return false;
    }
    PathSetFlags(to, 1, 0);
    return true;
}

bool CachingMoveIntoCache(const CoreString& from, const CoreString& to)
{
    // A folder already at the target is replaced, but a link there is refused, so that the
    // deletion cannot reach what it points to.
    if (PathIsExistingDirectory(to) && (IsSymbolicLink(to) || !DeleteIfExists(to, true)))
        return false;
    CoreString parent = to;
    const char* slash = strrchr(to.c_str(), '/');
    if (slash)
    {
        parent = CoreString(to.c_str(), static_cast<size_t>(slash - to.c_str()));
        if (!PathIsExistingDirectory(parent) && CachingEnsureDirectory(parent).empty())
            return false;
    }
    return CachingMoveFile(from, to);
}

int64_t CachingCurrentTime()
{
    const int64_t fixed = s_FixedTime.load();
    if (fixed != 0)
        return fixed;
    // The wall clock is read once and the time since startup added from then on, so a clock change
    // during the run does not disturb expiry. First called at 10000 with 40 seconds of uptime,
    // start is 9960; at 100 seconds the result is 10060.
    static const int64_t start = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(host::HostTimeSinceStartup());
    return start + static_cast<int64_t>(host::HostTimeSinceStartup());
}

void CachingSetCurrentTimeForTests(int64_t seconds) { s_FixedTime.store(seconds); }

bool CachingEntryPathIsSafe(const CoreString& relative) { return PlainRelativePath(relative); }

CoreString CachingEntryRelativePath(const CoreString& url, const CoreString& name, const Hash128Words& hash)
{
    // A given name wins over the URL and may have several components: "maps/city.bundle" becomes
    // "maps/city" followed by the hash digits. The check comes after the extension is removed,
    // since the removal could leave an empty component.
    const CoreString base = DeletePathNameExtension(!name.empty() ? name : UrlLastComponentAnySeparator(url));
    if (!PlainRelativePath(base))
    {
        ErrorStringFormat("The cache name '%s' is not a path of plain names; the AssetBundle is not cached.", (name.empty() ? url : name).c_str());
        return CoreString();
    }
    return Join(base, HashDigits(hash).c_str());
}

CoreString CachingLegacyEntryName(const CoreString& url, const Hash128Words& hash)
{
    CoreString text = UrlLastComponent(url);
    // A hash of four zero words adds nothing, so the name is then the digest of the URL component
    // alone.
    if (hash.words[0] | hash.words[1] | hash.words[2] | hash.words[3])
        text += HashDigits(hash);
    if (const ShellPathServices* shell = GetShellPathServices())
        return shell->computeSHA1Hex(text.c_str(), text.size());
    const std::string digest = host::Sha1Hex(text.c_str(), text.size());
    return CoreString(digest.c_str());
}

Cache* CachingCreateCache(const CoreString& name, int64_t maximumBytes, bool startIndexThread)
{
    Cache* cache = OrvixNew<Cache>(kMemDefault);
    cache->label = kMemDefault;
    cache->cacheID = s_NextCacheID.fetch_add(1);
    cache->name = name;
    cache->path = GetCachingPath(name, false);
    cache->maximumBytes = maximumBytes;
    // Comes last because it may start the index thread, which uses the path set above.
    CacheReadIndex(*cache, startIndexThread);
    return cache;
}

void CachingDestroyCache(Cache* cache)
{
    if (cache)
        cache->Release();
}

// Download folders left behind by an earlier run go, unless another process still holds their lock.
static void CleanTemporaryArea()
{
    const CoreString temp = GetCachingPath(CoreString("Temp"), false);
    if (temp.empty() || !PathIsExistingDirectory(temp))
        return;
    FileEntryInfoArray items(kMemTempAlloc);
    FileSystemEnumerate(ToAbsolutePath(temp).c_str(), items, false, 0);
    for (const FileEntryInfo& item : items)
    {
        const CoreString path(item.path);
        const CoreString lock = Join(path, kLockFileName);
        // Both conditions are needed to keep a folder: the lock file exists and the folder is in
        // use. A lock file left by a run that ended does not protect it.
        if (!item.isSymbolicLink && PathExists(lock) && PathIsInUse(path))
            continue;
        DeleteIfExists(path, true);
    }
}

CachingManager& GetCachingManager()
{
    // First use may come from a conversion thread as well as from the main thread.
    static Mutex* creation = new Mutex();
    Mutex::AutoLock lock(*creation);
    if (!s_CachingManager)
    {
        s_CachingManager = OrvixNew<CachingManager>(kMemDefault);
        // With the largest possible maximum the quota hardly limits this cache; in
        // CacheAvailableSpace the free disk space does.
        Cache* cache = CachingCreateCache(CoreString("Shared"), INT64_MAX, true);
        s_CachingManager->caches.push_back(cache);
        s_CachingManager->defaultCache = s_CachingManager->currentCache = cache;
        CleanTemporaryArea();
    }
    return *s_CachingManager;
}

Cache* CachingManagerGetCurrentCache() { return GetCachingManager().currentCache; }
Cache* CachingManagerGetDefaultCache() { return GetCachingManager().defaultCache; }

bool CachingManagerUnlockPath(const CoreString& path)
{
    for (Cache* cache : GetCachingManager().caches)
        if (CacheUnlockPath(*cache, path))
            return true;
    return false;
}

bool CachingManagerFindCachedEntry(const CoreString& url, const CoreString& name, const Hash128Words& hash, Cache** cache, CoreString& fullPath,
    dynamic_array<CoreString>& names)
{
    CachingManager& manager = GetCachingManager();
    const CoreString relative = CachingEntryRelativePath(url, name, hash);
    if (relative.empty())
        return false;
    for (Cache* c : manager.caches)
        if (CacheFindEntry(*c, relative, fullPath, names))
        {
            *cache = c;
            return true;
        }
    if (url.empty())
        return false;
    // Entries under legacy names are looked for in the default cache alone. A hit is moved to its
    // new path in the current cache, so the next lookup finds it in the loop above; names was
    // filled before the move and stays valid.
    const CoreString legacy = CachingLegacyEntryName(url, hash);
    CoreString legacyPath;
    if (!CacheFindEntry(*manager.defaultCache, legacy, legacyPath, names))
        return false;
    const CoreString target = CacheGetPath(*manager.currentCache, relative, false);
    // If the move fails, the lookup counts as a miss although names is already filled.
    if (!CachingMoveIntoCache(legacyPath, target))
        return false;
    fullPath = target;
    *cache = manager.currentCache;
    return true;
}

void CachingManagerResetForTests()
{
    // Takes no lock, so no other thread may be using the manager. The next GetCachingManager call
    // builds a new one.
    if (!s_CachingManager)
        return;
    for (Cache* cache : s_CachingManager->caches)
        cache->Release();
    OrvixDelete(s_CachingManager, kMemDefault);
    s_CachingManager = nullptr;
}
