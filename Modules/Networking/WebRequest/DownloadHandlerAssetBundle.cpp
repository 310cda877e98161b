#include "Modules/Networking/WebRequest/DownloadHandlerAssetBundle.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/AssetBundleStreamLoading.h"

namespace
{
void ReportBundleError(const char* format, const CoreString& error)
{
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError | kLogModeDontExtractStacktrace, 0, format, error.c_str());
}
} // namespace

DownloadHandlerAssetBundle* DownloadHandlerAssetBundle::Create(const char* url, const char* cacheName, const Hash128Words& hash, uint32_t crc)
{
    DownloadHandlerAssetBundle* handler = new (AllocateWithLabel(sizeof(DownloadHandlerAssetBundle), 16, kMemWebRequest, kAllocateOptionNone, __FILE__, __LINE__))
        DownloadHandlerAssetBundle();
    AssetBundleLoadFromCacheAsyncOperation* op = CreateAsyncOperation<AssetBundleLoadFromCacheAsyncOperation>(kMemDefault, url ? url : "");
    op->SetCacheName(cacheName);
    op->SetVersionHash(hash);
    op->SetExpectedCRC(crc);
    op->SetName(url);
    // A cache name that is no plain file name leaves the bundle out of the cache (the loader says so).
    op->UseCacheEntryFromRequest();
    handler->m_Operation = op;
    return handler;
}

DownloadHandlerAssetBundle::~DownloadHandlerAssetBundle()
{
    // The last handle of a request may go on a job thread; the operation is let go where the loader
    // integrates.
    if (m_Operation && (CurrentThreadIsMainThread() || !BackgroundWorkerEnqueueCallback(&ReleaseOperation, m_Operation)))
        ReleaseOperation(m_Operation);
}

void DownloadHandlerAssetBundle::Fail() { m_State.store(kFailed, std::memory_order_release); }

uint32_t DownloadHandlerAssetBundle::ReceiveData(const void* bytes, uint32_t length)
{
    const int32_t state = GetState();
    if (m_Operation == nullptr || state == kFailed)
        return 0;
    if (state != kReceiving)
        return length;
    if (!m_Operation->Feed(bytes, length))
    {
        ReportBundleError("Error while downloading Asset Bundle: %s", m_Operation->GetError());
        Fail();
        return 0;
    }
    AddReceivedBytes(length);
    return length;
}

void DownloadHandlerAssetBundle::CompleteContent()
{
    if (m_Operation == nullptr || GetState() != kReceiving)
        return;
    if (GetReceivedBytes() == 0)
    {
        Fail();
        ReportBundleError("%s", CoreString("Asset Bundle download is complete, but no data have been received"));
        return;
    }
    if (m_Operation->Finish())
    {
        // An abort from another thread since the check above has the last word.
        int32_t receiving = kReceiving;
        m_State.compare_exchange_strong(receiving, kComplete, std::memory_order_acq_rel);
    }
    else
    {
        ReportBundleError("Error while downloading Asset Bundle: %s", m_Operation->GetError());
        Fail();
    }
}

uint64_t DownloadHandlerAssetBundle::GetDataSize() const { return m_Operation ? m_Operation->GetSourceTotalSize() : 0; }

float DownloadHandlerAssetBundle::GetProgress() const
{
    if (GetState() == kFailed)
        return 1.0f;
    return m_Operation ? m_Operation->GetProgress() : 0.0f;
}

WebRequestError DownloadHandlerAssetBundle::OnStart()
{
    DownloadHandler::OnStart();
    if (m_Operation && m_Operation->TryLoadFromCache())
    {
        m_State.store(kComplete, std::memory_order_release);
        return kWebErrorOKCached;
    }
    m_State.store(kReceiving, std::memory_order_release);
    return kWebErrorOK;
}

void DownloadHandlerAssetBundle::OnAbort()
{
    // Any thread, at any time, more than once. A finished download keeps its bundle: the request may be
    // aborted or dropped after its end, which must not cancel what it delivered.
    int32_t state = GetState();
    do
    {
        if (state == kFailed || state == kComplete)
            return;
    } while (!m_State.compare_exchange_weak(state, kFailed, std::memory_order_acq_rel));
    if (m_Operation == nullptr)
        return;
    // The operation is taken down on the main thread, where the loader integrates; the handler keeps its
    // own reference, which a job thread may still be using.
    m_Operation->AddRef();
    if (!BackgroundWorkerEnqueueCallback(&CleanUpAbortedOperation, m_Operation))
        CleanUpAbortedOperation(m_Operation);
}

void DownloadHandlerAssetBundle::CleanUpAbortedOperation(void* raw)
{
    AssetBundleLoadFromCacheAsyncOperation* op = static_cast<AssetBundleLoadFromCacheAsyncOperation*>(raw);
    if (!op->IsDone())
        op->Cancel();
    op->Release();
}

void DownloadHandlerAssetBundle::ReleaseOperation(void* raw) { static_cast<AssetBundleLoadFromCacheAsyncOperation*>(raw)->Release(); }

bool DownloadHandlerAssetBundle::IsDone() const
{
    const int32_t state = GetState();
    if (state == kFailed || state == kComplete)
        return true;
    return m_Operation && m_Operation->IsDone();
}

WebRequestError DownloadHandlerAssetBundle::GetError() const
{
    return GetState() == kFailed && GetReceivedBytes() == 0 ? kWebErrorReceivedNoData : kWebErrorOK;
}
