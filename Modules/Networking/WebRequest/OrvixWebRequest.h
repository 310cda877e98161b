#pragma once
// The engine's one HTTP(S) and file-URL request. Once begun it runs as a short stack of steps on the
// background worker (prepare, one send per redirect hop, finish) and reports its end to the main thread
// through its asynchronous operation. Created only through the web request manager.
#include <atomic>
#include <cstdint>

#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Modules/Networking/WebRequest/WebRequestError.h"
#include "Modules/Networking/WebRequest/WebRequestResponses.h"
#include "Modules/Networking/WebRequest/WebRequestTransport.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/AtomicRefCounter.h"
#include "Runtime/Foundation/Threads/Mutex.h"

class DownloadHandler;
class UploadHandler;
class AsyncOperation;
namespace mr { struct Domain; }

enum WebRequestState : uint32_t
{
    kWebRequestCreated = 1,
    kWebRequestInProgress = 2,
    kWebRequestDone = 3,
    kWebRequestNetworkError = 4,
    kWebRequestHttpError = 5,
};

// How a redirect's location becomes the next URL: the managed side installs its resolver; without one the
// location is resolved against the URL it came from. False when the resolver failed (it has reported why).
typedef bool (*WebRequestRedirectResolver)(const char* url, const char* location, CoreString& result);
void SetWebRequestRedirectResolver(WebRequestRedirectResolver resolver);

// All of a request's state and its pipeline, over the types it is made of; only the choice of transport is
// left to the classes above.
template <class Transport, class RefCounter, class Redirects, class Responses, class Download, class Upload, class Headers, class AsyncOp>
class OrvixWebRequestProto
{
public:
    OrvixWebRequestProto();
    OrvixWebRequestProto(const OrvixWebRequestProto&) = delete;
    OrvixWebRequestProto& operator=(const OrvixWebRequestProto&) = delete;

    virtual Transport* CreateTransport() = 0;
    virtual ~OrvixWebRequestProto();
    // 0, or 35 when the request was already begun or is not Created. Never blocks.
    virtual WebRequestError Begin();
    // Any thread, any time, without a lock.
    virtual void Abort();
    virtual float GetDownloadProgress();
    virtual uint64_t GetDownloadedBytes();
    virtual float GetUploadProgress();
    virtual uint64_t GetUploadedBytes();

    // Configuration: before Begin only (callers check IsSent).
    void SetUrl(const char* url);
    CoreString GetUrl() const;
    void SetMethod(uint32_t method);
    void SetCustomMethod(const char* method);
    uint32_t GetMethod() const { return m_Method; }
    const CoreString& GetCustomMethod() const { return m_CustomMethod; }
    void SetTimeout(uint64_t milliseconds) { m_Timeout = milliseconds; }
    uint64_t GetTimeout() const { return m_Timeout; }
    Headers& GetRequestHeaders() { return m_RequestHeaders; }
    Redirects& GetRedirectHelper() { return m_Redirects; }
    WebRequestError SetDownloadHandler(Download* handler); // OrvixWebRequestSetDownloadHandler
    WebRequestError SetUploadHandler(Upload* handler);     // OrvixWebRequestSetUploadHandler
    Download* GetDownloadHandler() const { return m_DownloadHandler; }
    Upload* GetUploadHandler() const { return m_UploadHandler; }
    // Takes over the caller's reference.
    void SetAsyncOperation(AsyncOp* operation) { m_AsyncOperation = operation; }

    WebRequestState GetState() const { return static_cast<WebRequestState>(m_State.load(std::memory_order_acquire)); }
    WebRequestError GetResult() const { return static_cast<WebRequestError>(m_Result.load(std::memory_order_acquire)); }
    bool IsFinished() const { return GetState() >= kWebRequestDone; }
    // Begun, or no longer Created.
    bool IsSent() const { return m_Begun.load(std::memory_order_acquire) || GetState() != kWebRequestCreated; }
    // The last response's status, 0 before any.
    int64_t GetResponseCode() const;
    size_t GetResponseCount() const;
    // A header of the last response, or empty; found says whether it was there.
    CoreString GetResponseHeader(const char* name, bool* found = nullptr) const;
    // Every header of the last response.
    Headers GetResponseHeaders() const;

    void Retain() { m_RefCount.Retain(); }
    bool TryRetain() { return m_RefCount.TryRetain(); }
    void Release(); // OrvixWebRequestRelease

private:
    typedef void (OrvixWebRequestProto::*Step)();

    void PushStep(Step step) { m_Steps.push_back(step); }
    static void RunSteps(void* request);
    void Prepare();
    void SendStep();
    void Finish();
    void CompleteRedirect();
    WebRequestError Transmit();
    WebRequestError HandleResponse();
    void ScheduleRedirect();
    static void ResolveRedirect(void* request);
    static void ResolveRedirectAttached(void* request);
    void UpdateStateAndNotify();
    StatusHelper* LastResponse() const { return m_Responses.Last(); }
    void SetResult(uint32_t code) { m_Result.store(code, std::memory_order_release); }

    RefCounter m_RefCount;
    std::atomic<Transport*> m_Transport{nullptr};
    Redirects m_Redirects;
    Headers m_RequestHeaders;
    Responses m_Responses;
    Download* m_DownloadHandler = nullptr;
    Upload* m_UploadHandler = nullptr;
    // The main thread reads the URL while a redirect replaces it.
    mutable Mutex m_UrlLock;
    CoreString m_Url{kMemWebRequest};
    uint32_t m_Method = kWebRequestGET;
    CoreString m_CustomMethod{kMemWebRequest};
    std::atomic<uint32_t> m_Result{kWebErrorOK};
    std::atomic<uint32_t> m_State{kWebRequestCreated};
    std::atomic<bool> m_Begun{false};
    dynamic_array<Step> m_Steps{kMemWebRequest};
    Mutex m_StepLock;
    mr::Domain* m_Domain = nullptr;
    AsyncOp* m_AsyncOperation = nullptr;
    uint64_t m_Timeout = 0;
};

// The one set of types every request of the engine is made of; the manager keeps requests by it.
typedef OrvixWebRequestProto<OrvixWebRequestTransport, AtomicRefCounter, RedirectHelper, ResponseHelper, DownloadHandler, UploadHandler,
    HeaderHelper, AsyncOperation>
    OrvixWebRequestProtoBase;
extern template class OrvixWebRequestProto<OrvixWebRequestTransport, AtomicRefCounter, RedirectHelper, ResponseHelper, DownloadHandler,
    UploadHandler, HeaderHelper, AsyncOperation>;

// File URLs always go to the engine's file layer; every other URL to the given network transport.
template <class NetworkTransport>
class OrvixWebRequestDefaultBase : public OrvixWebRequestProtoBase
{
public:
    OrvixWebRequestTransport* CreateTransport() override
    {
        if (IsFileURL(GetUrl().c_str()))
            return OrvixNew<TransportVFS>(kMemWebRequest);
        return OrvixNew<NetworkTransport>(kMemWebRequest);
    }
};

class OrvixWebRequestiPhone : public OrvixWebRequestDefaultBase<TransportiPhone>
{
};

class OrvixWebRequest : public OrvixWebRequestiPhone
{
};

inline void OrvixWebRequestRelease(OrvixWebRequestProtoBase* request) { request->Release(); }
