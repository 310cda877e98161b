#pragma once
// A response body streamed into the loader's asset-bundle operation, which looks in the asset-bundle
// cache first: a cached copy spares the transmission.
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

class AssetBundleLoadFromCacheAsyncOperation;

class DownloadHandlerAssetBundle : public DownloadHandler
{
public:
    enum State : int32_t { kNotStarted = 0, kReceiving = 1, kComplete = 2, kFailed = -1 };

    // The operation is made for the URL; with a cache name or hash, the bundle goes to (and comes from)
    // the cache entry they name.
    static DownloadHandlerAssetBundle* Create(const char* url, const char* cacheName, const Hash128Words& hash, uint32_t crc);
    ~DownloadHandlerAssetBundle() override;

    uint32_t ReceiveData(const void* bytes, uint32_t length) override;
    void ReceiveContentLength(uint32_t) override {}
    void CompleteContent() override;
    const void* GetData() const override { return nullptr; }
    uint64_t GetMemorySize() const override { return GetDataSize(); }
    uint64_t GetDataSize() const override;
    float GetProgress() const override;
    WebRequestError OnStart() override;
    void OnAbort() override;
    bool IsDone() const override;
    WebRequestError GetError() const override;

    int32_t GetState() const { return m_State.load(std::memory_order_acquire); }
    AssetBundleLoadFromCacheAsyncOperation* GetOperation() const { return m_Operation; }

private:
    DownloadHandlerAssetBundle() = default;
    void Fail();
    static void CleanUpAbortedOperation(void* operation);
    static void ReleaseOperation(void* operation);

    // Set once by Create, kept until the handler goes: threads that feed it never see it change.
    AssetBundleLoadFromCacheAsyncOperation* m_Operation = nullptr;
    std::atomic<int32_t> m_State{kNotStarted};
};
