#pragma once
// The main thread's synchronization context: a queue of work requests the engine drains once a frame.
#include "Host/ManagedRuntime/SynchronizationContext.h"
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
struct WorkRequest
{
    typedef WorkRequest Self;
    Ref<System::Threading::SendOrPostCallback> m_DelagateCallback;
    Ref<System::Object> m_DelagateState;
    Ref<System::Threading::ManualResetEvent> m_WaitHandle;

    void Invoke();
};

class OrvixSynchronizationContext : public System::Threading::SynchronizationContext
{
    MR_CLASS(OrvixSynchronizationContext, System::Threading::SynchronizationContext)
    typedef System::Collections::Generic::Queue<WorkRequest> WorkQueue;
    Ref<WorkQueue> m_AsyncWorkQueue;
    int32_t m_MainThreadID;

    void ctor();
    // Runs every queued request in order while holding the queue's lock, so a request must not wait on
    // a thread that is queueing. A request that raises leaves the rest for the next frame.
    void Exec();
    static void InitializeSynchronizationContext();
    static void ExecuteTasks();
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::WorkRequest)
