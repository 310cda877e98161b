#pragma once
// The one owner of the web request system's life: requests can be made only while it is initialised, it
// keeps every live request so that shutdown can abort the running ones, and it fills the player loop's
// web request step. Also the asynchronous operation that managed code gets for a begun request.
#include <atomic>

#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Async/AsyncOperation.h"

class OrvixWebRequestManager
{
public:
    OrvixWebRequestManager();
    virtual ~OrvixWebRequestManager() = default;
    OrvixWebRequestManager(const OrvixWebRequestManager&) = delete;
    OrvixWebRequestManager& operator=(const OrvixWebRequestManager&) = delete;
    // Called at initialisation and whenever a request registers; and at shutdown and removal.
    virtual void OnRegister() {}
    virtual void OnUnregister() {}

    // Null, with an error, while the system is not initialised.
    OrvixWebRequest* CreateRequest(); // OrvixWebRequestManagerCreateRequest
    void Register(OrvixWebRequestProtoBase* request);
    void Unregister(OrvixWebRequestProtoBase* request);
    void Initialize();
    void Shutdown();
    void Update();

    bool IsInitialized() const { return m_Initialized.load(std::memory_order_acquire); }
    size_t GetRequestCount() const;

private:
    dynamic_array<DownloadHandler*> m_Delivery{kMemWebRequest};
    Mutex m_DeliveryLock;
    std::atomic<bool> m_Initialized{false};
    dynamic_array<OrvixWebRequestProtoBase*> m_Requests{kMemWebRequest};
    mutable Mutex m_RequestsLock;
};

// Null before the runtime initialisation made it and after its clean-up.
OrvixWebRequestManager* GetOrvixWebRequestManager();
void OrvixWebRequestManagerRegister(OrvixWebRequestProtoBase* request);
void OrvixWebRequestManagerUnregister(OrvixWebRequestProtoBase* request);
// The start-up and shut-down halves, as the engine's module callbacks run them.
void OrvixWebRequestManagerInitialize();
void OrvixWebRequestManagerShutdown();

class OrvixWebRequestAsyncOperation : public AsyncOperation
{
public:
    OrvixWebRequestAsyncOperation(MemoryLabel label, OrvixWebRequest* request);
    ~OrvixWebRequestAsyncOperation() override;
    bool IsDone() override;
    float GetProgress() override;
    OrvixWebRequest* GetRequest() const { return m_Request; }

private:
    OrvixWebRequest* m_Request;
};

// Posts the completion to the main thread's callback queue; the queued call owns the reference.
void OrvixWebRequestAsyncOperationNotifyLater(AsyncOperation* operation);
