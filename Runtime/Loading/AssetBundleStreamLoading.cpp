/*
 * Converts an AssetBundle that arrives in chunks into an archive file on disk or in memory, then
 * hands it to the preload manager. Feed creates the converter with its first call, and the
 * converter reports back through OnHeaderReady, which chooses and locks a work folder, and
 * OnDirectoryReady, which turns away archives that are no bundle. Finish ends the conversion,
 * checks the CRC, commits to the cache and opens the result, strictly in that order. A nonzero
 * error code or an open reader ends the streaming phase. The cache operation tries an existing
 * entry first and streams only when that yields nothing.
 */
#include "Runtime/Loading/AssetBundleStreamLoading.h"
#include "Runtime/Objects/Files/CachingManager.h"

#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
const char* const kDataFileName = "__data";
const char* const kLockFileName = "__lock";
// 0x20000 is 131072 bytes, so the converted archive is written in chunks of 128 KiB.
constexpr uint32_t kCacheChunkSize = 0x20000;

CoreString JoinPath(const CoreString& folder, const char* name) { return AppendPathName(folder, CoreString(name)); }
} // namespace

AssetBundleLoadFromStreamAsyncOperation::AssetBundleLoadFromStreamAsyncOperation(MemoryLabel label) : AssetBundleLoadFromAsyncOperation(label) {}

AssetBundleLoadFromStreamAsyncOperation::~AssetBundleLoadFromStreamAsyncOperation()
{
    // The converter goes first: it holds this operation as its listener and writes into the work
    // folder, so it has to be gone before the lock file and the cache reference are given up.
    OrvixDelete(m_Converter, kMemFile);
    m_Converter = nullptr;
    // Released before it is closed: closing the file alone leaves the lock's stream open.
    ReleaseLockFile();
    ReleaseCache();
}

void AssetBundleLoadFromStreamAsyncOperation::ReleaseCache()
{
    // Gives back the reference PrepareCacheFolder took. Clearing the pointer makes a second call
    // do nothing.
    if (m_Cache)
        m_Cache->Release();
    m_Cache = nullptr;
}

float AssetBundleLoadFromStreamAsyncOperation::GetProgress()
{
    if (m_BundleInstanceID.load(std::memory_order_acquire) != 0)
        return 1.0f;
    // Conversion counts for nine tenths and the loading step for one. With half the stream
    // converted and loading not begun, this gives 0 * 0.1 + 0.5 * 0.9 = 0.45; only a live bundle
    // reports 1 outright.
    return PreloadManagerOperation::GetProgress() * 0.1f + m_ConversionProgress * 0.9f;
}

void AssetBundleLoadFromStreamAsyncOperation::SetPriority(int32_t priority)
{
    PreloadManagerOperation::SetPriority(priority);
    // Feed passes the priority on when it creates the converter; a later change has to be
    // forwarded here.
    if (m_Converter)
        m_Converter->SetThreadPriority(priority);
}

bool AssetBundleLoadFromStreamAsyncOperation::SetCacheEntryPath(const CoreString& relative)
{
    // An empty path is accepted and means that the bundle is not cached. A refused path is cleared
    // to the same state, so the download can still go ahead into memory.
    if (!relative.empty() && !CachingEntryPathIsSafe(relative))
    {
        ErrorStringFormat("The cache entry '%s' is not a path inside the cache; the AssetBundle '%s' is not cached.", relative.c_str(), m_Name.c_str());
        m_CacheEntryPath.clear();
        return false;
    }
    m_CacheEntryPath = relative;
    return true;
}

CoreString AssetBundleLoadFromStreamAsyncOperation::CacheEntryFolder() const
{
    return m_Cache ? CacheGetPath(*m_Cache, m_CacheEntryPath, false) : CoreString();
}

bool AssetBundleLoadFromStreamAsyncOperation::Feed(const void* bytes, uint64_t count)
{
    // Once an archive is open, from a cache hit or a completed Finish, further chunks are refused
    // without setting an error.
    if (GetErrorCode() != 0 || m_Reader)
        return false;
    if (!m_Converter)
    {
        // Created even when the chunk is empty, and Finish needs it: a Finish without any earlier
        // Feed returns false and sets no error.
        m_Converter = OrvixNew<ArchiveStorageConverter>(kMemFile, this, m_ThreadedConversion);
        m_Converter->SetThreadPriority(GetPriority());
    }
    if (bytes && count && m_Converter->Feed(bytes, count) < 0)
    {
        SetError(kAssetBundleDecompressFailed);
        // Nothing more is written: the converter's thread and files and the lock go now, not when the
        // last holder of the operation lets go of it.
        OrvixDelete(m_Converter, kMemFile);
        m_Converter = nullptr;
        ReleaseLockFile();
        return false;
    }
    m_ConversionProgress = m_Converter->GetProgress();
    return true;
}

bool AssetBundleLoadFromStreamAsyncOperation::OnHeaderReady(ArchiveStorageConverter& converter, ArchiveStorageReader& source)
{
    // The memory folder is the fallback for every reason the cache folder can't be used. Only when
    // both fail does the operation fail.
    if (!PrepareCacheFolder() && !PrepareMemoryFolder(source))
    {
        SetError(kAssetBundleCacheFailed);
        return false;
    }
    PathSetFlags(m_DataPath, 3, 3);
    if (!m_LockFile.Open(JoinPath(m_DataPath, kLockFileName), kFileOpenWrite, 1))
    {
        SetError(kAssetBundleCacheFailed);
        return false;
    }
    m_LockFile.Lock(kFileLockExclusive);
    // The compression setting of the caching manager applies to a memory folder too, not just to
    // cached data.
    if (!converter.BeginConversion(JoinPath(m_DataPath, kDataFileName).c_str(),
            GetCachingManager().compressionEnabled ? kCompressionLz4 : kCompressionNone, kCacheChunkSize))
    {
        SetError(kAssetBundleDecompressFailed);
        return false;
    }
    return true;
}

bool AssetBundleLoadFromStreamAsyncOperation::OnDirectoryReady(ArchiveStorageConverter&, ArchiveStorageReader& source)
{
    // One node flagged as a serialized file is enough; an archive without nodes fails as well.
    for (const ArchiveNode& node : source.GetNodes())
        if (node.flags & kNodeFlagSerializedFile)
            return true;
    SetError(kAssetBundleNotABundle);
    return false;
}

bool AssetBundleLoadFromStreamAsyncOperation::PrepareCacheFolder()
{
    // No entry path is no error here: false sends OnHeaderReady on to the memory folder.
    if (m_CacheEntryPath.empty())
        return false;
    ReleaseCache();
    m_Cache = CachingManagerGetCurrentCache();
    if (!m_Cache)
        return false;
    // From here on the reference is held even if a later check returns false; a successful commit
    // or the destructor drops it.
    m_Cache->AddRef();
    const CoreString entry = CacheEntryFolder();
    if (entry.empty())
        return false;
    // The old entry is deleted before the new data is written, so a download that fails later
    // leaves no cached copy behind.
    if (PathExists(entry) && !DeleteIfExists(entry, true))
    {
        WarningStringFormat("Couldn't remove existing cached file '%s'.", entry.c_str());
        return false;
    }
    // Space is freed only when the estimate exceeds what is available: 50 MB needed with 80 MB
    // available passes directly, with 30 MB available the cache has to make room first.
    const int64_t needed = static_cast<int64_t>(m_Converter ? m_Converter->EstimateConvertedSize() : 0);
    if (needed > CacheAvailableSpace(*m_Cache) && !CacheFreeSpaceForDownload(*m_Cache, needed))
    {
        WarningStringFormat("Not enough space in cache to write file '%s'.", entry.c_str());
        return false;
    }
    // The data is written to a temporary folder, so a partly converted archive never sits under
    // the entry's path. CommitToCache moves it there when it is complete.
    const CoreString temporary = GetCachingTempDirectory();
    if (temporary.empty())
    {
        WarningStringFormat("Couldn't create temporary cache directory '%s'!", GetCachingPath(CoreString("Temp"), false).c_str());
        return false;
    }
    SetDataPath(temporary.c_str(), true);
    return true;
}

bool AssetBundleLoadFromStreamAsyncOperation::PrepareMemoryFolder(const ArchiveStorageReader& source)
{
    // Without an entry path CommitToCache has nothing to do, so the data stays in memory.
    m_CacheEntryPath.clear();
    // Taken before the folder is created and given back below if that fails; on success it stays
    // taken for as long as the folder is in use.
    FileSystemAcquireMemoryFileSystem();
    // The header can be ready before the directory is known, in which case no node can lend its
    // name.
    const char* name = source.IsDirectoryKnown() && !source.GetNodes().empty() ? source.GetNodes()[0].path.c_str() : "OrvixAssetBundle";
    const CoreString folder = CreateUniqueDirectory(JoinPath(CoreString("mem:/"), name), 100);
    if (folder.empty())
    {
        FileSystemReleaseMemoryFileSystem();
        return false;
    }
    SetDataPath(folder.c_str(), false);
    return true;
}

// The lock guards the work folder while the data is written, and no longer. A folder left in memory is
// the bundle's once it loads (its unload deletes the folder), and the operation may outlive the file system
// that served the lock: its last reference can go with a request the collector finalizes at any time.
void AssetBundleLoadFromStreamAsyncOperation::ReleaseLockFile()
{
    // Several paths end here one after another, such as Finish, CommitToCache and the destructor;
    // after the first the file is closed and the rest return at once.
    if (!m_LockFile.IsOpen())
        return;
    m_LockFile.Lock(kFileLockRelease);
    m_LockFile.Close();
    // The path is built from m_DataPath, so this has to run while that still names the work
    // folder, before CommitToCache points it at the entry.
    DeleteIfExists(JoinPath(m_DataPath, kLockFileName), false);
}

bool AssetBundleLoadFromStreamAsyncOperation::CommitToCache()
{
    if (m_CacheEntryPath.empty())
        return true;
    // The lock file lies inside the folder about to be moved; it is closed and deleted first so
    // that it doesn't end up in the entry.
    ReleaseLockFile();
    char text[1024];
    if (!m_Cache || GetCachingPath(CoreString(), true).empty())
    {
        snprintf(text, sizeof(text), "Couldn't create cache folder '%s' when caching AssetBundle '%s'.", m_DataPath.c_str(), m_Name.c_str());
        SetError(kAssetBundleCacheFailed, text);
        return false;
    }
    const CoreString entry = CacheEntryFolder();
    if (!CachingMoveIntoCache(m_DataPath, entry))
    {
        snprintf(text, sizeof(text), "Couldn't move cache data '%s' into place '%s' when caching AssetBundle '%s'.", m_DataPath.c_str(), entry.c_str(),
            m_Name.c_str());
        SetError(kAssetBundleCacheFailed, text);
        return false;
    }
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString(kDataFileName));
    const uint64_t infoSize = CachingWriteInfoFileNow(entry, names);
    // The size returned doubles as the result: 0 is a failure, anything else is counted into the
    // entry's size below.
    if (infoSize == 0)
    {
        snprintf(text, sizeof(text), "Couldn't write cache header file when caching AssetBundle '%s'.", m_Name.c_str());
        SetError(kAssetBundleCacheFailed, text);
        return false;
    }
    const CoreString data = JoinPath(entry, kDataFileName);
    PathSetFlags(data, 10, 10);
    CacheLockPath(*m_Cache, entry);
    CacheIndexEntry(*m_Cache, entry, static_cast<int64_t>(GetFileLength(data) + infoSize));
    // Finish builds the path it opens from m_DataPath, which must name the entry now that the work
    // folder has moved.
    SetDataPath(entry.c_str(), true);
    ReleaseCache();
    return true;
}

bool AssetBundleLoadFromStreamAsyncOperation::Finish()
{
    if (GetErrorCode() != 0 || m_Reader || !m_Converter)
        return false;
    uint32_t crc = 0;
    const bool finished = m_Converter->Finish(&crc);
    // Deleted before the data file is opened or moved, as the converter holds the files it writes.
    OrvixDelete(m_Converter, kMemFile);
    m_Converter = nullptr;
    // A work folder in the cache's temporary area stays guarded until it has moved into its entry:
    // another process cleaning that area skips only folders whose lock is held.
    if (!m_DataPathIsCached)
        ReleaseLockFile();
    if (!finished)
    {
        SetError(kAssetBundleDecompressFailed);
        return false;
    }
    const CoreString data = JoinPath(m_DataPath, kDataFileName);
    if (m_ExpectedCRC != 0)
    {
        // A result of 0 is not compared with the expected value. The archive is opened while
        // m_ExpectedCRC is still set, and the reader is released again because the file may yet
        // have to move.
        if (crc == 0)
        {
            if (OpenArchive(data.c_str()) != 0)
                return false;
            m_Reader->Release();
            m_Reader = nullptr;
        }
        else if (crc != m_ExpectedCRC)
        {
            char text[512];
            snprintf(text, sizeof(text), "CRC Mismatch. Provided %x, calculated %x from data. Will not load AssetBundle '%s'", m_ExpectedCRC, crc,
                m_Name.c_str());
            SetError(kAssetBundleInvalidCRC, text);
            return false;
        }
        m_ExpectedCRC = 0;
    }
    // Committing comes after the CRC comparison, so data that fails it is not moved into the
    // cache.
    if (!CommitToCache())
        return false;
    const bool opened = OpenArchive(JoinPath(m_DataPath, kDataFileName).c_str()) == 0;
    if (!opened)
    {
        // An error that OpenArchive has already set is more exact and is kept.
        if (GetErrorCode() == 0)
            SetError(kAssetBundleDecompressFailed);
        return false;
    }
    m_ConversionProgress = 1.0f;
    // Queued last, when the reader and the data path are in place for the loading step.
    PreloadManagerQueueOperation(*GetPreloadManager(), *this);
    return true;
}

// ---- The cache operation ----

AssetBundleLoadFromCacheAsyncOperation::AssetBundleLoadFromCacheAsyncOperation(MemoryLabel label, const char* url)
    : AssetBundleLoadFromStreamAsyncOperation(label), m_URL(url ? url : "")
{
    SetName(url);
    // The converter takes this flag when it is created, so it has to be set before the first Feed.
    SetThreadedConversion(true);
}

bool AssetBundleLoadFromCacheAsyncOperation::UseCacheEntryFromRequest()
{
    const CoreString relative = CachingEntryRelativePath(m_URL, m_CacheName, m_VersionHash);
    return !relative.empty() && SetCacheEntryPath(relative);
}

bool AssetBundleLoadFromCacheAsyncOperation::TryLoadFromCache()
{
    if (m_CacheEntryPath.empty())
        return false;
    Cache* cache = nullptr;
    CoreString folder;
    dynamic_array<CoreString> names(kMemTempAlloc);
    // The entry looked up is the one this request names, so a name changed after the request was made
    // cannot reach another folder.
    const bool found = CachingManagerFindCachedEntry(m_URL, m_CacheName, m_VersionHash, &cache, folder, names) &&
        folder == CacheGetPath(*cache, m_CacheEntryPath, false);
    if (found)
    {
        CachingWriteInfoFileNow(folder, names);
        CacheTouchEntry(*cache, folder, CachingCurrentTime());
        if (OpenArchive(JoinPath(folder, kDataFileName).c_str()) == 0)
        {
            CacheLockPath(*cache, folder);
            SetDataPath(folder.c_str(), true);
            PreloadManagerQueueOperation(*GetPreloadManager(), *this);
            return true;
        }
    }
    Cache* current = CachingManagerGetCurrentCache();
    // What remains is an entry that was found but did not open, or a folder at this request's path
    // that the lookup did not accept. It is deleted so that the download starts afresh.
    const CoreString stale = found ? folder : (current ? CacheGetPath(*current, m_CacheEntryPath, false) : CoreString());
    if (!stale.empty() && PathIsExistingDirectory(stale))
        DeleteIfExists(stale, true);
    return false;
}
