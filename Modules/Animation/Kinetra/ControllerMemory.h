/*
 * Defines plain records whose Transfer templates decide what a whole copy contains.
 * CopyAnimationMemory writes a record through its Transfer into one image and casts that image
 * straight back to the record type, so the fields are transferred in the order they are declared.
 * A new field has to go into both lists at the same place, or copies lose it or come out shifted.
 * ControllerMemory is the root of a small tree: it points at one StateMachineMemory per state
 * machine, the layer weights and the parameter values, and its Transfer takes these along.
 */
#pragma once
// The per-instance evaluation memories: rewritten every frame and copied whole as blob images (to record a
// frame, restore one, or take a private copy). They are never stored in files.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/ValueArray.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"

namespace kinetra
{
struct AvatarMemory
{
    ORVIX_DECLARE_SERIALIZE(AvatarMemory)
    xform m_AvatarX;
    xform m_LeftFootX;
    xform m_RightFootX;
    float3 m_Pivot;
    float m_PivotWeight = 0.0f;
    // A bool here, whereas the field of the same name in ControllerMemory is a 32-bit integer;
    // each is transferred at its own width.
    bool m_FirstEval = false;
    bool m_SkeletonPoseOutputReady = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_AvatarX, "m_AvatarX");
        transfer.Transfer(m_LeftFootX, "m_LeftFootX");
        transfer.Transfer(m_RightFootX, "m_RightFootX");
        TransferVector(transfer, m_Pivot, "m_Pivot");
        transfer.Transfer(m_PivotWeight, "m_PivotWeight");
        transfer.Transfer(m_FirstEval, "m_FirstEval");
        transfer.Transfer(m_SkeletonPoseOutputReady, "m_SkeletonPoseOutputReady");
    }
};

// Four states are tracked side by side: current, next, exit and interrupted. Each has an index, a
// previous time, a duration and a speed modifier, and the next state also has a base duration. The
// four do not come in the same order in each group: exit precedes interrupted among the indices
// but follows it among the previous times. Transfer repeats exactly this order.
struct StateMachineMemory
{
    ORVIX_DECLARE_SERIALIZE(StateMachineMemory)
    uint32_t m_MotionSetCount = 0;
    // Holds m_MotionSetCount floats; the two must change together, because Transfer uses the count
    // as the array's length.
    OffsetPtr<float> m_MotionSetAutoWeightArray;
    uint32_t m_CurrentStateIndex = 0;
    uint32_t m_NextStateIndex = 0;
    uint32_t m_ExitStateIndex = 0;
    uint32_t m_InterruptedStateIndex = 0;
    int32_t m_TransitionIndex = 0;
    // Signed, unlike the four state indices above. Comparing it directly with one of them converts
    // a negative value to a very large unsigned one.
    int32_t m_TransitionSourceStateIndex = 0;
    uint32_t m_TransitionType = 0;
    float m_CurrentStatePreviousTime = 0.0f;
    float m_NextStatePreviousTime = 0.0f;
    float m_InterruptedStatePreviousTime = 0.0f;
    float m_ExitStatePreviousTime = 0.0f;
    float m_CurrentStateDuration = 0.0f;
    float m_NextStateDuration = 0.0f;
    float m_NextStateBaseDuration = 0.0f;
    float m_ExitStateDuration = 0.0f;
    float m_InterruptedStateDuration = 0.0f;
    float m_CurrentStateSpeedModifier = 0.0f;
    float m_NextStateSpeedModifier = 0.0f;
    float m_ExitStateSpeedModifier = 0.0f;
    float m_InterruptedStateSpeedModifier = 0.0f;
    float m_TransitionStartTime = 0.0f;
    float m_TransitionTime = 0.0f;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    bool m_InInterruptedTransition = false;
    bool m_InTransition = false;
    bool m_InDynamicTransition = false;
    bool m_ActiveGotoState = false;
    bool m_FixedTransition = false;
    bool m_CleanAfterTransition = false;
    bool m_ResetPlayableGraph = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A memory made by CreateControllerMemory consists of separate blocks, which
// DestroyControllerMemory frees one by one. A copy made by CopyAnimationMemory is a single block
// with its arrays inside, so it is released with one deallocation and must not go through
// DestroyControllerMemory.
struct ControllerMemory
{
    ORVIX_DECLARE_SERIALIZE(ControllerMemory)
    uint32_t m_StateMachineCount = 0;
    // A table of pointers, not of records: entry i leads to the memory of state machine i in the
    // controller constant.
    OffsetPtr<OffsetPtr<StateMachineMemory>> m_StateMachineMemory;
    uint32_t m_LayerCount = 0;
    // One weight per layer, first filled from each layer's default weight.
    OffsetPtr<float> m_LayerWeights;
    OffsetPtr<ValueArray> m_Values;
    // CreateControllerMemory does not touch this field or the next, so a new memory starts with 0
    // and false.
    int32_t m_FirstEval = 0;
    bool m_InPlayback = false;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The count has no transfer line of its own; it travels as an argument beside its pointer,
        // here and for the layer weights.
        TransferOffsetPtrArray(transfer, m_StateMachineMemory, m_StateMachineCount, "m_StateMachineMemory");
        TransferOffsetPtrArray(transfer, m_LayerWeights, m_LayerCount, "m_LayerWeights");
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_FirstEval, "m_FirstEval");
        transfer.Transfer(m_InPlayback, "m_InPlayback");
    }
};

template<class TransferFunction>
void StateMachineMemory::Transfer(TransferFunction& transfer)
{
    // Comes first because the count and the pointer are the first two fields of the record.
    TransferOffsetPtrArray(transfer, m_MotionSetAutoWeightArray, m_MotionSetCount, "m_MotionSetAutoWeightArray");
    transfer.Transfer(m_CurrentStateIndex, "m_CurrentStateIndex");
    transfer.Transfer(m_NextStateIndex, "m_NextStateIndex");
    transfer.Transfer(m_ExitStateIndex, "m_ExitStateIndex");
    transfer.Transfer(m_InterruptedStateIndex, "m_InterruptedStateIndex");
    transfer.Transfer(m_TransitionIndex, "m_TransitionIndex");
    transfer.Transfer(m_TransitionSourceStateIndex, "m_TransitionSourceStateIndex");
    transfer.Transfer(m_TransitionType, "m_TransitionType");
    transfer.Transfer(m_CurrentStatePreviousTime, "m_CurrentStatePreviousTime");
    transfer.Transfer(m_NextStatePreviousTime, "m_NextStatePreviousTime");
    transfer.Transfer(m_InterruptedStatePreviousTime, "m_InterruptedStatePreviousTime");
    transfer.Transfer(m_ExitStatePreviousTime, "m_ExitStatePreviousTime");
    transfer.Transfer(m_CurrentStateDuration, "m_CurrentStateDuration");
    transfer.Transfer(m_NextStateDuration, "m_NextStateDuration");
    transfer.Transfer(m_NextStateBaseDuration, "m_NextStateBaseDuration");
    transfer.Transfer(m_ExitStateDuration, "m_ExitStateDuration");
    transfer.Transfer(m_InterruptedStateDuration, "m_InterruptedStateDuration");
    transfer.Transfer(m_CurrentStateSpeedModifier, "m_CurrentStateSpeedModifier");
    transfer.Transfer(m_NextStateSpeedModifier, "m_NextStateSpeedModifier");
    transfer.Transfer(m_ExitStateSpeedModifier, "m_ExitStateSpeedModifier");
    transfer.Transfer(m_InterruptedStateSpeedModifier, "m_InterruptedStateSpeedModifier");
    transfer.Transfer(m_TransitionStartTime, "m_TransitionStartTime");
    transfer.Transfer(m_TransitionTime, "m_TransitionTime");
    transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
    transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
    // The seven flags stay together at the end, after the four-byte fields, in the same order as
    // in the struct.
    transfer.Transfer(m_InInterruptedTransition, "m_InInterruptedTransition");
    transfer.Transfer(m_InTransition, "m_InTransition");
    transfer.Transfer(m_InDynamicTransition, "m_InDynamicTransition");
    transfer.Transfer(m_ActiveGotoState, "m_ActiveGotoState");
    transfer.Transfer(m_FixedTransition, "m_FixedTransition");
    transfer.Transfer(m_CleanAfterTransition, "m_CleanAfterTransition");
    transfer.Transfer(m_ResetPlayableGraph, "m_ResetPlayableGraph");
}
} // namespace kinetra
