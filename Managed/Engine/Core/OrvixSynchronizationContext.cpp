#include "Managed/Engine/Core/OrvixSynchronizationContext.h"

#include <vector>

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
void WorkRequest::Invoke()
{
    m_DelagateCallback->Invoke(m_DelagateState);
    if (m_WaitHandle)
        m_WaitHandle->Set();
}

void OrvixSynchronizationContext::ctor()
{
    Super::ctor();
    m_AsyncWorkQueue = mr::New<WorkQueue>();
    m_MainThreadID = mr::CurrentManagedThreadId();
}

void OrvixSynchronizationContext::Exec()
{
    Ref<System::Array<WorkRequest>> taken;
    {
        mr::Lock lock(m_AsyncWorkQueue);
        taken = m_AsyncWorkQueue->ToArray();
        m_AsyncWorkQueue->Clear();
    }
    for (int32_t i = 0; i < taken->get_Length(); ++i)
    {
        try
        {
            (*taken)[i].Invoke();
        }
        catch (const mr::ManagedException&)
        {
            // The requests not yet run go back in front of any queued meanwhile.
            mr::Lock lock(m_AsyncWorkQueue);
            Ref<System::Array<WorkRequest>> later = m_AsyncWorkQueue->ToArray();
            m_AsyncWorkQueue->Clear();
            for (int32_t j = i + 1; j < taken->get_Length(); ++j)
                m_AsyncWorkQueue->Enqueue((*taken)[j]);
            for (int32_t j = 0; j < later->get_Length(); ++j)
                m_AsyncWorkQueue->Enqueue((*later)[j]);
            throw;
        }
    }
}

void OrvixSynchronizationContext::InitializeSynchronizationContext()
{
    if (!System::Threading::SynchronizationContext::get_Current())
        System::Threading::SynchronizationContext::SetSynchronizationContext(mr::New<OrvixSynchronizationContext>());
}

void OrvixSynchronizationContext::ExecuteTasks()
{
    Ref<System::Threading::SynchronizationContext> current = System::Threading::SynchronizationContext::get_Current();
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
