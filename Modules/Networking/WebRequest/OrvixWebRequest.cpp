/*
 * Runs a request as a last-in, first-out stack of steps that RunSteps pops on the background
 * worker. Begin stacks Prepare, SendStep and Finish; a redirect puts a pause, CompleteRedirect and
 * another SendStep on top of the waiting Finish, and ResolveRedirect starts the runner again once
 * the new URL is set. The steps talk through m_Result: after an error a later SendStep does
 * nothing, while Finish still cleans up. Begin takes one reference for the whole pipeline, given
 * back by RunSteps at the end or by Begin when no worker takes the job.
 */
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"

#include <chrono>
#include <thread>

#include "Host/Platform/URLConnection.h"
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Networking/WebRequest/UploadHandler.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Atomic because it may be installed while workers read it; null means ResolveNatively.
std::atomic<WebRequestRedirectResolver> s_RedirectResolver{nullptr};

bool ResolveNatively(const char* url, const char* location, CoreString& result)
{
    result.assign(host::ResolveURL(url, location).c_str());
    return true;
}
} // namespace

void SetWebRequestRedirectResolver(WebRequestRedirectResolver resolver)
{
    s_RedirectResolver.store(resolver, std::memory_order_release);
}

#define WEB_REQUEST_TEMPLATE \
    template <class Transport, class RefCounter, class Redirects, class Responses, class Download, class Upload, class Headers, class AsyncOp>
#define WEB_REQUEST OrvixWebRequestProto<Transport, RefCounter, Redirects, Responses, Download, Upload, Headers, AsyncOp>

// No transport is made here: CreateTransport is still pure virtual during this constructor, so
// Prepare calls it later.
WEB_REQUEST_TEMPLATE
WEB_REQUEST::OrvixWebRequestProto()
{
    m_Redirects.SetLimit(RedirectHelper::kDefaultLimit);
    OrvixWebRequestManagerRegister(this);
}

WEB_REQUEST_TEMPLATE
WEB_REQUEST::~OrvixWebRequestProto()
{
    // Inside a destructor this reaches the class's own Abort. It comes first, while the handlers
    // and the transport still exist.
    Abort();
    OrvixWebRequestManagerUnregister(this);
    if (m_UploadHandler)
        m_UploadHandler->Release();
    if (m_DownloadHandler)
        m_DownloadHandler->Release();
    OrvixDelete(m_Transport.exchange(nullptr), kMemWebRequest);
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::Release()
{
    if (m_RefCount.Release())
        OrvixDelete(this, kMemWebRequest);
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::SetUrl(const char* url)
{
    Mutex::AutoLock lock(m_UrlLock);
    m_Url.assign(url);
}

WEB_REQUEST_TEMPLATE
CoreString WEB_REQUEST::GetUrl() const
{
    Mutex::AutoLock lock(m_UrlLock);
    return m_Url;
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::SetMethod(uint32_t method)
{
    // Emptying would keep the buffer; a fresh string gives it back.
    m_CustomMethod = CoreString(kMemWebRequest);
    m_Method = method;
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::SetCustomMethod(const char* method)
{
    m_CustomMethod.assign(method);
    m_Method = kWebRequestCustom;
}

WEB_REQUEST_TEMPLATE
WebRequestError WEB_REQUEST::SetDownloadHandler(Download* handler)
{
    if (IsSent())
        return kWebErrorCannotModifyRequest;
    // Setting the same handler again must stop here: the Release below could drop its last
    // reference before Retain is reached.
    if (handler == m_DownloadHandler)
        return kWebErrorOK;
    if (m_DownloadHandler)
        m_DownloadHandler->Release();
    m_DownloadHandler = handler;
    if (handler)
        handler->Retain();
    return kWebErrorOK;
}

WEB_REQUEST_TEMPLATE
WebRequestError WEB_REQUEST::SetUploadHandler(Upload* handler)
{
    if (IsSent())
        return kWebErrorCannotModifyRequest;
    if (handler == m_UploadHandler)
        return kWebErrorOK;
    if (m_UploadHandler)
        m_UploadHandler->Release();
    m_UploadHandler = handler;
    if (handler)
        handler->Retain();
    return kWebErrorOK;
}

WEB_REQUEST_TEMPLATE
int64_t WEB_REQUEST::GetResponseCode() const
{
    return m_Responses.GetStatusCode();
}

WEB_REQUEST_TEMPLATE
size_t WEB_REQUEST::GetResponseCount() const
{
    return m_Responses.Count();
}

WEB_REQUEST_TEMPLATE
CoreString WEB_REQUEST::GetResponseHeader(const char* name, bool* found) const
{
    // Until the request is finished the worker may still be adding records, so the answer stays
    // empty and found is false.
    const StatusHelper* last = IsFinished() ? LastResponse() : nullptr;
    const CoreString* value = last ? last->GetResponseHeaders().GetValue(name) : nullptr;
    if (found)
        *found = value != nullptr;
    return value ? *value : CoreString(kMemWebRequest);
}

WEB_REQUEST_TEMPLATE
Headers WEB_REQUEST::GetResponseHeaders() const
{
    const StatusHelper* last = IsFinished() ? LastResponse() : nullptr;
    return last ? last->GetResponseHeaders() : Headers();
}

WEB_REQUEST_TEMPLATE
WebRequestError WEB_REQUEST::Begin()
{
    // The exchange lets a single caller through even when several call Begin at once.
    if (GetState() != kWebRequestCreated || m_Begun.exchange(true, std::memory_order_acq_rel))
        return kWebErrorAlreadySent;
    // Kept for ResolveRedirectAttached, which attaches its worker thread to this domain.
    m_Domain = ScriptingGetDomain();
    // Pushed in reverse: Prepare, the last one in, runs first, and Finish stays at the bottom
    // until the sends are over.
    PushStep(&WEB_REQUEST::Finish);
    PushStep(&WEB_REQUEST::SendStep);
    PushStep(&WEB_REQUEST::Prepare);
    // Taken before scheduling, since the worker may reach its own Release before this call
    // returns.
    Retain();
    JobCompletionFence fence = BackgroundWorkerScheduleJob(&RunSteps, this);
    if (fence.group == nullptr)
    {
        // No worker to run it: the request ends at once rather than never.
        m_Steps.clear();
        SetResult(kWebErrorSDKError);
        UpdateStateAndNotify();
        Release();
    }
    return kWebErrorOK;
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::Abort()
{
    // Null until Prepare has made the transport; then only the handler is told. No result or state
    // is set here: that is left to the pipeline.
    if (Transport* transport = m_Transport.load(std::memory_order_acquire))
        transport->Abort();
    if (m_DownloadHandler)
        m_DownloadHandler->OnAbort();
}

WEB_REQUEST_TEMPLATE
float WEB_REQUEST::GetDownloadProgress()
{
    // A finished request reports 1 even when it failed.
    if (IsFinished())
        return 1.0f;
    return m_DownloadHandler ? m_DownloadHandler->GetProgress() : 0.0f;
}

WEB_REQUEST_TEMPLATE
uint64_t WEB_REQUEST::GetDownloadedBytes()
{
    return m_DownloadHandler ? m_DownloadHandler->GetReceivedBytes() : 0;
}

WEB_REQUEST_TEMPLATE
float WEB_REQUEST::GetUploadProgress()
{
    if (IsFinished())
        return 1.0f;
    return m_UploadHandler ? m_UploadHandler->GetProgress() : 0.0f;
}

WEB_REQUEST_TEMPLATE
uint64_t WEB_REQUEST::GetUploadedBytes()
{
    return m_UploadHandler ? m_UploadHandler->GetBytesSent() : 0;
}

// Holds m_StepLock for the whole run. A redirect schedules the next runner while this one is still
// inside its step, and the lock makes that runner wait until this one has popped the pause.
WEB_REQUEST_TEMPLATE
void WEB_REQUEST::RunSteps(void* userData)
{
    OrvixWebRequestProto* request = static_cast<OrvixWebRequestProto*>(userData);
    {
        Mutex::AutoLock lock(request->m_StepLock);
        while (!request->m_Steps.empty())
        {
            // Popped before it is called, because a step may push others on top.
            const Step step = request->m_Steps.back();
            request->m_Steps.pop_back();
            // A pause: something else schedules the runner again, and the pipeline keeps its reference.
            if (step == nullptr)
                return;
            (request->*step)();
        }
    }
    // Outside the lock's scope: this may be the last reference, and m_StepLock goes with the
    // request.
    request->Release();
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::Prepare()
{
    if (m_UploadHandler)
    {
        m_UploadHandler->Rewind();
        // A Content-Type set by the caller wins over the upload handler's.
        if (m_RequestHeaders.Find("Content-Type") == nullptr)
        {
            const CoreString type = m_UploadHandler->GetContentType();
            m_RequestHeaders.AddRequestHeader("Content-Type", type.empty() ? "application/octet-stream" : type.c_str(), true);
        }
    }
    // Goes through SetHeader because AddRequestHeader refuses this reserved name.
    m_RequestHeaders.SetHeader("X-Orvix-Version", GetEngineVersion(), true);
    if (m_DownloadHandler)
    {
        const WebRequestError start = m_DownloadHandler->OnStart();
        // On failure no transport is made: the stored error keeps SendStep from using the null
        // pointer, and Finish tests for it.
        SetResult(start);
        if (start != kWebErrorOK)
            return;
    }
    if (m_Transport.load(std::memory_order_relaxed) == nullptr)
        m_Transport.store(CreateTransport(), std::memory_order_release);
    SetResult(m_Transport.load(std::memory_order_relaxed)->GetError());
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::SendStep()
{
    if (GetResult() != kWebErrorOK)
        return;
    const StatusHelper* last = LastResponse();
    if (last != nullptr && last->IsFinal())
        return;
    SetResult(Transmit());
    Transport* transport = m_Transport.load(std::memory_order_relaxed);
    if (IsWebRequestSuccess(GetResult()))
    {
        // Only for a transport that calls itself synchronous is the response handled right after
        // Send.
        if (transport->IsSynchronous())
            SetResult(HandleResponse());
    }
    else if (StatusHelper* record = LastResponse())
        record->SetStatusCode(transport->GetResponseCode());
}

WEB_REQUEST_TEMPLATE
WebRequestError WEB_REQUEST::Transmit()
{
    if (m_UploadHandler)
        m_UploadHandler->Rewind();
    // Read before Append, which puts a new record in last place. The body goes out on the first
    // send and again after a 307; after a 302 the upload handler is passed as null.
    const StatusHelper* last = LastResponse();
    const bool withBody = last == nullptr || !last->IsRedirect() || last->GetStatusCode() == 307;
    StatusHelper* record = m_Responses.Append();
    // From here on the manager's Shutdown picks this request for aborting.
    m_State.store(kWebRequestInProgress, std::memory_order_release);

    TransportSendParams params;
    params.url = GetUrl();
    params.timeoutMilliseconds = m_Timeout;
    params.method = m_Method;
    params.customMethod = m_CustomMethod;
    params.headers = &m_RequestHeaders;
    params.uploadHandler = withBody ? m_UploadHandler : nullptr;
    params.downloadHandler = m_DownloadHandler;
    params.response = record;
    return m_Transport.load(std::memory_order_relaxed)->Send(params);
}

WEB_REQUEST_TEMPLATE
WebRequestError WEB_REQUEST::HandleResponse()
{
    Transport* transport = m_Transport.load(std::memory_order_relaxed);
    StatusHelper* last = LastResponse();
    // Stored first, since Count below reads the status back from the record.
    last->SetStatusCode(transport->GetResponseCode());
    if (!last->IsRedirect())
        return transport->GetResultError();
    const WebRequestError counted = m_Redirects.Count(last->GetStatusCode());
    // Codes below kWebErrorUnknown let the redirect go on. The others return before any step is
    // pushed, so Finish comes next.
    if (counted >= kWebErrorUnknown)
        return counted;
    if (last->GetResponseHeaders().GetValue("Location") == nullptr)
        return kWebErrorInvalidRedirect;
    // The stack grows from [Finish] to [Finish, SendStep, CompleteRedirect, null]. The runner pops
    // the null and stops; the next run takes CompleteRedirect, then SendStep.
    PushStep(&WEB_REQUEST::SendStep);
    PushStep(&WEB_REQUEST::CompleteRedirect);
    PushStep(nullptr);
    ScheduleRedirect();
    return kWebErrorOK;
}

// An installed resolver runs on a worker attached to the domain Begin recorded; without a domain
// it goes through the callback queue that completion notices also use. Native resolving needs no
// attaching.
WEB_REQUEST_TEMPLATE
void WEB_REQUEST::ScheduleRedirect()
{
    if (s_RedirectResolver.load(std::memory_order_acquire) == nullptr)
        BackgroundWorkerScheduleJob(&ResolveRedirect, this);
    else if (m_Domain != nullptr)
        BackgroundWorkerScheduleJob(&ResolveRedirectAttached, this);
    else
        BackgroundWorkerEnqueueCallback(&ResolveRedirect, this);
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::ResolveRedirectAttached(void* userData)
{
    ScriptingThreadAttachScopeEnter(static_cast<OrvixWebRequestProto*>(userData)->m_Domain);
    ResolveRedirect(userData);
    ScriptingThreadAttachScopeExit();
}

// Works on the pipeline's reference while the steps are paused, so it neither retains nor releases
// the request.
WEB_REQUEST_TEMPLATE
void WEB_REQUEST::ResolveRedirect(void* userData)
{
    OrvixWebRequestProto* request = static_cast<OrvixWebRequestProto*>(userData);
    const StatusHelper* last = request->LastResponse();
    const CoreString* location = last->GetResponseHeaders().GetValue("Location");
    const CoreString current = request->GetUrl();
    CoreString next(kMemWebRequest);
    // Loaded again because it may have changed since ScheduleRedirect looked; null falls back to
    // ResolveNatively.
    WebRequestRedirectResolver resolver = s_RedirectResolver.load(std::memory_order_acquire);
    if (resolver == nullptr)
        resolver = &ResolveNatively;
    // A resolver that reports failure does not stop the pipeline: what it wrote is dropped and the
    // steps resume all the same.
    if (!resolver(current.c_str(), location ? location->c_str() : "", next))
        next.assign("");
    request->SetUrl(next.c_str());
    // Must stay last: the new runner may finish the request and drop its reference at any moment
    // after this.
    BackgroundWorkerScheduleJob(&RunSteps, request);
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::CompleteRedirect()
{
    Transport* transport = m_Transport.load(std::memory_order_relaxed);
    const int64_t status = transport->GetResponseCode();
    // Has to happen before the next SendStep, whose Transmit reads m_Method: a POST answered with
    // 302 goes on as GET, one answered with 307 stays POST.
    if (status == 302 || status == 303)
    {
        m_Method = kWebRequestGET;
        // GetUrl already gives the redirect's target, set by ResolveRedirect during the pause.
        if (m_DownloadHandler == nullptr)
            WarningStringFormat("Redirect to %s expects a GET, but DownloadHandler is not set", GetUrl().c_str());
    }
    // An error stored here makes the waiting SendStep return without sending.
    SetResult(transport->GetResultError());
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::Finish()
{
    if (Transport* transport = m_Transport.load(std::memory_order_relaxed))
    {
        if (IsWebRequestSuccess(GetResult()))
            transport->Finish();
        // Cleanup follows failures too; the transport's Finish is for successes only.
        transport->Cleanup();
    }
    if (m_DownloadHandler)
    {
        // Holds this worker, in sleeps of 10 ms, until the handler is no longer busy; only then
        // does this step complete or abort it.
        while (m_DownloadHandler->IsBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (IsWebRequestSuccess(GetResult()))
        {
            m_DownloadHandler->PrepareCompletion();
            m_DownloadHandler->NeedsMainThreadCompletion();
            m_DownloadHandler->CompleteContent();
        }
        else
            m_DownloadHandler->OnAbort();
    }
    UpdateStateAndNotify();
}

WEB_REQUEST_TEMPLATE
void WEB_REQUEST::UpdateStateAndNotify()
{
    // A transfer that succeeded still fails if the handler reports an error; an earlier error is
    // kept and the handler is not asked.
    uint32_t result = GetResult();
    if (m_DownloadHandler && IsWebRequestSuccess(result))
        result = m_DownloadHandler->GetError();
    // Stored before the state, so a thread that sees a finished state through the acquire load
    // also sees this result.
    SetResult(result);
    // kWebErrorGenericHttpError alone gives kWebRequestHttpError; another failure, such as Begin's
    // kWebErrorSDKError, gives kWebRequestNetworkError.
    const WebRequestState state = IsWebRequestSuccess(result) ? kWebRequestDone
                                  : result == kWebErrorGenericHttpError ? kWebRequestHttpError
                                                                        : kWebRequestNetworkError;
    m_State.store(state, std::memory_order_release);
    if (AsyncOp* operation = m_AsyncOperation)
    {
        // Cleared first because the reference moves on with the call, and NotifyCompletion may
        // drop it at any moment.
        m_AsyncOperation = nullptr;
        OrvixWebRequestAsyncOperationNotifyLater(operation);
    }
}

// The member bodies live in this source and the header declares the template extern, so this line
// provides the code that other sources link to.
template class OrvixWebRequestProto<OrvixWebRequestTransport, AtomicRefCounter, RedirectHelper, ResponseHelper, DownloadHandler, UploadHandler,
    HeaderHelper, AsyncOperation>;
