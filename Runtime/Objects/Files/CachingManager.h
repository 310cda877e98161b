#pragma once
// The asset-bundle cache on disk: "OrvixCache" under the library folder holds one cache ("Shared") of
// entry folders <bundle name>/<32 hex digits>, each with an "__info" record naming its data files, an
// index of the entries in last-used order read on a thread at start-up, eviction of the least recently
// used entries, and a "Temp" area for downloads in progress.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

struct CacheEntry
{
    CoreString path;
    int64_t size = 0;
    int64_t lastUsed = 0;
};

struct CacheEntryOlder
{
    bool operator()(const CacheEntry& a, const CacheEntry& b) const { return a.lastUsed < b.lastUsed; }
};

struct Cache
{
    MemoryLabel label = kMemDefault;
    std::atomic<int32_t> refCount{1};
    int32_t cacheID = 0;
    CoreString name;
    CoreString path;
    int64_t expirationTime = 2147483647;
    int64_t bytesUsed = 0;
    int64_t maximumBytes = INT64_MAX;
    int32_t expirationDelay = 12960000;
    Thread indexThread;
    Mutex mutex; // recursive
    std::atomic<bool> indexReady{false};
    std::multiset<CacheEntry, CacheEntryOlder> entries;
    std::map<CoreString, File*> lockedPaths;

    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
};

constexpr int32_t kCacheExpirationDelay = 12960000;

CoreString GetCachingRoot();
CoreString CachingEnsureDirectory(const CoreString& path);
CoreString GetCachingPath(const CoreString& relative, bool create);
CoreString CacheGetPath(Cache& cache, const CoreString& relative, bool create);
bool CacheFindEntry(Cache& cache, const CoreString& relative, CoreString& fullPath, dynamic_array<CoreString>& names);
bool CachingReadEntryInfo(const CoreString& directory, int64_t* lastUsed, dynamic_array<CoreString>* names);
// Bytes written, 0 when the record could not be written whole.
uint64_t CachingWriteInfoFile(const CoreString& directory, const dynamic_array<CoreString>& names, int64_t lastUsed);
uint64_t CachingWriteInfoFileNow(const CoreString& directory, const dynamic_array<CoreString>& names);
void CacheWriteInfo(Cache& cache, bool refreshExpiration);
void CacheReadIndex(Cache& cache, bool startThread);
void CacheIndexEntry(Cache& cache, const CoreString& directory, int64_t size);
// The start-up index's step for a folder it listed: a folder already recorded keeps its record.
void CacheIndexListedEntry(Cache& cache, const CoreString& directory, int64_t size);
void CacheTouchEntry(Cache& cache, const CoreString& path, int64_t time);
void CacheLockPath(Cache& cache, const CoreString& path);
bool CacheUnlockPath(Cache& cache, const CoreString& path);
int64_t CacheAvailableSpace(Cache& cache);
bool CacheFreeSpace(Cache& cache, int64_t bytes);
bool CacheFreeSpaceForDownload(Cache& cache, int64_t bytes);
// Waits until the cache's index thread has finished.
void CacheWaitForIndex(Cache& cache);
CoreString GetCachingTempDirectory();
bool CachingMoveFile(const CoreString& from, const CoreString& to);
bool CachingMoveIntoCache(const CoreString& from, const CoreString& to);

// Seconds since 1970: the wall clock at the first call carried forward by the host clock, so that runs
// on virtual time repeat. Tests may fix it (0 restores the clock).
int64_t CachingCurrentTime();
void CachingSetCurrentTimeForTests(int64_t seconds);

// An entry path relative to a cache: a bundle name (which may name folders, "group/level"), "/", 32 hex
// digits. A name with an empty, "." or ".." component or a backslash gives an empty path with an error:
// it could lead outside the cache.
CoreString CachingEntryRelativePath(const CoreString& url, const CoreString& name, const Hash128Words& hash);
CoreString CachingLegacyEntryName(const CoreString& url, const Hash128Words& hash);
// Entry paths are plain names joined by '/': a bundle name and the hash digits, or one legacy name.
bool CachingEntryPathIsSafe(const CoreString& relative);

struct CachingManager
{
    dynamic_array<Cache*> caches{kMemDynamicArray};
    Cache* currentCache = nullptr;
    Cache* defaultCache = nullptr;
    // Cached bundles are written recompressed with LZ4 while this is set, else uncompressed.
    bool compressionEnabled = true;
};
CachingManager& GetCachingManager();
Cache* CachingManagerGetCurrentCache();
Cache* CachingManagerGetDefaultCache();
bool CachingManagerUnlockPath(const CoreString& path);
bool CachingManagerFindCachedEntry(const CoreString& url, const CoreString& name, const Hash128Words& hash, Cache** cache, CoreString& fullPath,
    dynamic_array<CoreString>& names);
// Creates a cache over caching root / name (tests use their own).
Cache* CachingCreateCache(const CoreString& name, int64_t maximumBytes, bool startIndexThread);
// Stops the index thread and frees the cache once its last reference goes.
void CachingDestroyCache(Cache* cache);
// Tests: drops the manager's caches so the next GetCachingManager starts afresh.
void CachingManagerResetForTests();
