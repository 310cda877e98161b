#pragma once
// Asset bundles that arrive as a stream of chunks (a download): converted while they arrive into a
// "__data" archive in a work folder, checked against their CRC, moved into the asset-bundle cache when
// the request names a cache entry (else kept in the memory file system), then loaded like a bundle file.
// The cache operation first looks for a valid cached copy.
#include "Runtime/Loading/AssetBundleLoading.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Serialization/Archive/ArchiveStorageConverter.h"

struct Cache;

class AssetBundleLoadFromStreamAsyncOperation : public AssetBundleLoadFromAsyncOperation, public IArchiveStorageConverterListener
{
public:
    explicit AssetBundleLoadFromStreamAsyncOperation(MemoryLabel label);
    ~AssetBundleLoadFromStreamAsyncOperation() override;

    float GetProgress() override;
    void SetPriority(int32_t priority) override;
    virtual bool TryLoadFromCache() { return false; }

    // One chunk; false once the operation has failed (its error says why).
    bool Feed(const void* bytes, uint64_t count);
    // The stream has ended: finish the conversion, verify, cache, open, and queue the loading step.
    bool Finish();
    uint64_t GetSourceTotalSize() const { return m_Converter ? m_Converter->GetSourceTotalSize() : 0; }
    // Relative to the cache ("name/32 hex digits"); anything else is refused with an error and the
    // bundle is not cached.
    bool SetCacheEntryPath(const CoreString& relative);
    const CoreString& GetCacheEntryPath() const { return m_CacheEntryPath; }
    void SetThreadedConversion(bool threaded) { m_ThreadedConversion = threaded; }
    const CoreString& GetDataPath() const { return m_DataPath; }
    bool IsDataPathCached() const { return m_DataPathIsCached; }

    bool OnHeaderReady(ArchiveStorageConverter& converter, ArchiveStorageReader& source) override;
    bool OnDirectoryReady(ArchiveStorageConverter& converter, ArchiveStorageReader& source) override;

protected:
    bool PrepareCacheFolder();
    bool PrepareMemoryFolder(const ArchiveStorageReader& source);
    bool CommitToCache();
    void ReleaseLockFile();
    void ReleaseCache();
    CoreString CacheEntryFolder() const;

    Cache* m_Cache = nullptr;
    ArchiveStorageConverter* m_Converter = nullptr;
    float m_ConversionProgress = 0.0f;
    File m_LockFile;
    CoreString m_CacheEntryPath;
    bool m_ThreadedConversion = false;
};

class AssetBundleLoadFromCacheAsyncOperation : public AssetBundleLoadFromStreamAsyncOperation
{
public:
    AssetBundleLoadFromCacheAsyncOperation(MemoryLabel label, const char* url);

    void SetCacheName(const char* name) { m_CacheName = name ? name : ""; }
    void SetVersionHash(const Hash128Words& hash) { m_VersionHash = hash; }
    // The entry path from the URL, cache name and version hash; false (not cached) for a name that is
    // no plain file name.
    bool UseCacheEntryFromRequest();
    bool TryLoadFromCache() override;

private:
    CoreString m_CacheName;
    Hash128Words m_VersionHash{{0, 0, 0, 0}};
    CoreString m_URL;
};
