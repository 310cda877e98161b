/*
 * Owns the manager's lifetime, keeps the list of live requests and ends the running ones at
 * shutdown. CreateManager only makes the object; Initialize must follow before CreateRequest gives
 * out requests. Requests enter and leave the list from their own constructor and destructor,
 * through free functions that do nothing while there is no manager. An asynchronous operation and
 * its request hold each other until the request finishes and passes its reference to
 * OrvixWebRequestAsyncOperationNotifyLater.
 */
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"

#include "Classes/Orvix/Web/WWWConnection.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

namespace
{
std::atomic<OrvixWebRequestManager*> s_WebRequestManager{nullptr};

void CreateManager(void*)
{
    if (s_WebRequestManager.load() == nullptr)
        s_WebRequestManager.store(OrvixNew<OrvixWebRequestManager>(kMemWebRequest));
}

void DestroyManager(void*)
{
    // Requests still running are aborted first: a cancelled transfer sends no callback, so the job waiting for
    // one would never wake. Then no transfer thread may still free engine memory once the runtime's heaps go.
    if (OrvixWebRequestManager* manager = s_WebRequestManager.load())
        manager->Shutdown();
    // Needed besides the same call in Shutdown, which returns early when the manager was not
    // initialized or is already shut down.
    FinishWWWConnections();
    // The pointer is null before the delete begins, so a request released later finds no manager
    // and skips unregistering.
    OrvixDelete(s_WebRequestManager.exchange(nullptr), kMemWebRequest);
}

RuntimeInitializeAndCleanupRegistrar s_ManagerRegistration(&CreateManager, &DestroyManager, 0);

void WebRequestUpdateStep()
{
    if (OrvixWebRequestManager* manager = GetOrvixWebRequestManager())
        manager->Update();
}

void NotifyCompletion(void* userData)
{
    AsyncOperation* operation = static_cast<AsyncOperation*>(userData);
    // Completion comes before the Release, which may drop the operation's last reference.
    AsyncOperationInvokeCompletion(*operation);
    operation->Release();
}
} // namespace

OrvixWebRequestManager* GetOrvixWebRequestManager()
{
    return s_WebRequestManager.load(std::memory_order_acquire);
}

OrvixWebRequestManager::OrvixWebRequestManager() = default;

OrvixWebRequest* OrvixWebRequestManager::CreateRequest()
{
    if (!IsInitialized())
    {
        ErrorString("Cannot create web request without initializing the system");
        return nullptr;
    }
    // No Register call is needed: the request's base constructor makes it.
    return OrvixNew<OrvixWebRequest>(kMemWebRequest);
}

void OrvixWebRequestManager::Register(OrvixWebRequestProtoBase* request)
{
    OnRegister();
    Mutex::AutoLock lock(m_RequestsLock);
    m_Requests.push_back(request);
}

void OrvixWebRequestManager::Unregister(OrvixWebRequestProtoBase* request)
{
    OnUnregister();
    Mutex::AutoLock lock(m_RequestsLock);
    for (size_t i = 0; i < m_Requests.size(); ++i)
        if (m_Requests[i] == request)
        {
            // The last entry fills the gap, so order is not kept: removing A from [A, B, C] leaves
            // [C, B].
            m_Requests[i] = m_Requests.back();
            m_Requests.pop_back();
            return;
        }
}

size_t OrvixWebRequestManager::GetRequestCount() const
{
    Mutex::AutoLock lock(m_RequestsLock);
    return m_Requests.size();
}

void OrvixWebRequestManager::Initialize()
{
    // A second call must not repeat OnRegister, which Shutdown balances with one OnUnregister; the
    // player-loop step is set either way.
    if (!IsInitialized())
    {
        OnRegister();
        m_Initialized.store(true, std::memory_order_release);
    }
    SetPlayerLoopStep(kPlayerLoopWebRequestUpdate, &WebRequestUpdateStep);
}

void OrvixWebRequestManager::Shutdown()
{
    if (!IsInitialized())
        return;
    // Aborted outside the list's lock: a connection's cancel waits for the lock its callbacks run under, and a
    // callback may be making a request, which registers under the list's lock.
    dynamic_array<OrvixWebRequestProtoBase*> aborting(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_RequestsLock);
        // A request's destructor needs this lock to unregister, so no entry can vanish while it is
        // looked at; TryRetain then keeps the chosen ones alive beyond the lock. Requests not yet
        // sent or already finished are passed over.
        for (OrvixWebRequestProtoBase* request : m_Requests)
            if (request->GetState() == kWebRequestInProgress && request->TryRetain())
                aborting.push_back(request);
    }
    for (OrvixWebRequestProtoBase* request : aborting)
    {
        request->Abort();
        // This may be the last reference, and the destructor then unregisters, which takes the
        // list's lock: one more reason to be outside it.
        request->Release();
    }
    // Aborted transfers end on their own threads; the process may exit once this returns, so they must be over.
    FinishWWWConnections();
    OnUnregister();
    m_Initialized.store(false, std::memory_order_release);
    ClearPlayerLoopStep(kPlayerLoopWebRequestUpdate);
}

void OrvixWebRequestManager::Update()
{
    Mutex::AutoLock lock(m_DeliveryLock);
    if (m_Delivery.empty())
        return;
}

void OrvixWebRequestManagerRegister(OrvixWebRequestProtoBase* request)
{
    if (OrvixWebRequestManager* manager = GetOrvixWebRequestManager())
        manager->Register(request);
}

void OrvixWebRequestManagerUnregister(OrvixWebRequestProtoBase* request)
{
    if (OrvixWebRequestManager* manager = GetOrvixWebRequestManager())
        manager->Unregister(request);
}

void OrvixWebRequestManagerInitialize()
{
    if (OrvixWebRequestManager* manager = GetOrvixWebRequestManager())
        manager->Initialize();
}

void OrvixWebRequestManagerShutdown()
{
    if (OrvixWebRequestManager* manager = GetOrvixWebRequestManager())
        manager->Shutdown();
}

OrvixWebRequestAsyncOperation::OrvixWebRequestAsyncOperation(MemoryLabel label, OrvixWebRequest* request) : AsyncOperation(label), m_Request(request)
{
    // Keeps the request alive for IsDone and GetProgress, however early its other owners let go.
    m_Request->Retain();
}

OrvixWebRequestAsyncOperation::~OrvixWebRequestAsyncOperation()
{
    m_Request->Release();
}

bool OrvixWebRequestAsyncOperation::IsDone()
{
    return m_Request->IsFinished();
}

float OrvixWebRequestAsyncOperation::GetProgress()
{
    if (IsDone())
        return 1.0f;
    // The number of handlers present is the divisor, so a request with neither must return before
    // the division.
    const int n = (m_Request->GetDownloadHandler() ? 1 : 0) + (m_Request->GetUploadHandler() ? 1 : 0);
    if (n == 0)
        return 0.0f;
    // Upload at 1.0 and download at 0.5 give 0.75; with a download handler alone the upload side
    // adds 0 and the divisor is 1. If the request finishes after the IsDone check, both getters
    // return 1 even for an absent handler, and 2 / 1 is cut to 1 below.
    const float p = (m_Request->GetUploadProgress() + m_Request->GetDownloadProgress()) / static_cast<float>(n);
    return p < 0.0f ? 0.0f : (p < 1.0f ? p : 1.0f);
}

// Takes over the caller's reference. Once queued, NotifyCompletion releases it; if queueing fails
// it is released here and the completion is not invoked.
void OrvixWebRequestAsyncOperationNotifyLater(AsyncOperation* operation)
{
    if (!BackgroundWorkerEnqueueCallback(&NotifyCompletion, operation))
        operation->Release();
}
