#pragma once
// The managed face of a culling group: the engine's group behind it, and the state changes the engine
// reports to the group's callback after its target camera culled. Disposal belongs on the main thread.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
// One sphere's change, as the engine writes it.
struct CullingGroupEvent
{
    int32_t m_Index;
    uint8_t m_PrevState;
    uint8_t m_ThisState;
};
static_assert(sizeof(CullingGroupEvent) == 8, "the engine hands the events over as 8-byte records");

class CullingGroup : public System::Object
{
    MR_CLASS(CullingGroup, System::Object)
    class CullingGroupStateCallback : public mr::DelegateOf<CullingGroupStateCallback, void, CullingGroupEvent>
    {
        MR_CLASS(CullingGroupStateCallback, System::MulticastDelegate)
    };

    void* m_Ptr = nullptr;
    Ref<CullingGroupStateCallback> m_OnStateChanged;

    void ctor() { Super::ctor(); }
    // A group still alive here was never disposed: the engine reports it and frees the group.
    ~CullingGroup() noexcept(false)
    {
        if (m_Ptr != nullptr)
            FinalizerFailure();
    }
    void Dispose() { MR_INTERNAL_CALL(Dispose, this); }
    void FinalizerFailure() { MR_INTERNAL_CALL(FinalizerFailure, this); }
    // Called by the engine by name; the callback is read again for every event, so one that removes
    // itself stops the rest with NullReferenceException.
    static void SendEvents(Ref<CullingGroup> cullingGroup, void* eventsPtr, int32_t count);
};
MR_ASSERT_OFFSET(CullingGroup, m_Ptr, 16);
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::CullingGroupEvent)
