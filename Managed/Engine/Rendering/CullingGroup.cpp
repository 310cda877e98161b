/*
 * Delivers the engine's batch of state changes to a culling group's callback, one call per record,
 * and describes the group, its callback and the event record to the managed runtime.
 */
#include "Managed/Engine/Rendering/CullingGroup.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
void CullingGroup::SendEvents(Ref<CullingGroup> cullingGroup, void* eventsPtr, int32_t count)
{
    const CullingGroupEvent* events = static_cast<const CullingGroupEvent*>(eventsPtr);
    // Checked before the loop, so a group without a callback or an empty batch never has its
    // records read.
    if (!cullingGroup->m_OnStateChanged || count <= 0)
        return;
    for (int32_t i = 0; i < count; ++i)
        cullingGroup->m_OnStateChanged->Invoke(events[i]);
}

MR_DESCRIBE(CullingGroup, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldAssembly);
    MR_FIELD(m_OnStateChanged, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Dispose);
    MR_METHOD(FinalizerFailure, mr::kMethodPrivate);
    MR_METHOD(SendEvents, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(CullingGroup::CullingGroupStateCallback, CullingGroup)
{
    DescribeInvoke(b);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::CullingGroupEvent, kCoreModule, "OrvixEngine")
{
    // Field order and widths must keep the 8-byte record SendEvents steps through.
    MR_FIELD(m_Index, mr::kFieldAssembly);
    MR_FIELD(m_PrevState, mr::kFieldAssembly);
    MR_FIELD(m_ThisState, mr::kFieldAssembly);
}
