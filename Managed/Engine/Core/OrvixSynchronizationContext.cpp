/*
 * Installs a queue-backed synchronization context and runs its pending requests on the thread that
 * calls ExecuteTasks. InitializeSynchronizationContext has to run first on that thread, since
 * ExecuteTasks looks the context up as the current one and does nothing when it finds none of this
 * exact type. Each request invokes its callback and then signals its wait handle, if it has one.
 */
#include "Managed/Engine/Core/OrvixSynchronizationContext.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
void WorkRequest::Invoke()
{
    m_DelagateCallback->Invoke(m_DelagateState);
    // Set only after the callback has returned, so a thread waiting on the handle wakes to
    // finished work.
    if (m_WaitHandle)
        m_WaitHandle->Set();
}

void OrvixSynchronizationContext::ctor()
{
    Super::ctor();
    // Twenty is a starting capacity, not a limit: the queue grows when more requests arrive.
    m_AsyncWorkQueue = mr::New<WorkQueue>(20);
    m_MainThreadID = mr::CurrentManagedThreadId();
}

// Runs under the queue's lock: work queued from another thread meanwhile waits until the drain ends, and one
// that raises leaves the rest queued for the next frame.
void OrvixSynchronizationContext::Exec()
{
    mr::Lock lock(m_AsyncWorkQueue);
    // The count is read afresh on each pass, so a request that a running callback adds is run in
    // this same drain.
    while (m_AsyncWorkQueue->get_Count() > 0)
        m_AsyncWorkQueue->Dequeue().Invoke();
}

void OrvixSynchronizationContext::InitializeSynchronizationContext()
{
    // A context that is already installed is kept, whatever its type, so a second call changes
    // nothing.
    if (!System::Threading::SynchronizationContext::get_Current())
        System::Threading::SynchronizationContext::SetSynchronizationContext(mr::New<OrvixSynchronizationContext>());
}

void OrvixSynchronizationContext::ExecuteTasks()
{
    Ref<System::Threading::SynchronizationContext> current = System::Threading::SynchronizationContext::get_Current();
    // The exact class is compared because the cast below is unchecked.
    if (current && current->klass == StaticClass())
        static_cast<OrvixSynchronizationContext*>(current.Get())->Exec();
}

MR_DESCRIBE(OrvixSynchronizationContext, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSealed);
    MR_FIELD(m_AsyncWorkQueue, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_FIELD(m_MainThreadID, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_CTOR();
    MR_METHOD(Exec, mr::kMethodPrivate);
    MR_METHOD(InitializeSynchronizationContext, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ExecuteTasks, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::WorkRequest, kCoreModule, "OrvixEngine")
{
    b.MarshalRefusedAt("m_WaitHandle");
    MR_FIELD(m_DelagateCallback, mr::kFieldPrivate);
    MR_FIELD(m_DelagateState, mr::kFieldPrivate);
    MR_FIELD(m_WaitHandle, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_METHOD(Invoke);
}
