#pragma once
// The stored forms of the controller constant's records in every transfer kind: layers and masks, state
// machines, states, transitions, conditions, selectors and blend trees. The records are the runtime's
// (Kinetra); their routines live here, beside the asset that stores them, and reach the engine's kinds
// through SerializeTraits. Arrays of records are tables of relative pointers, one separately placed record
// per entry; everything a read creates comes from the blob allocator the owner installs for the transfer.
#include <cstdint>
#include <type_traits>

#include "Modules/Animation/Kinetra/BlobTransfer.h"
#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Runtime/Foundation/Math/Vector2.h"

namespace orvix::animation
{
// Versions of the records stored with one other than 1.
constexpr int16_t kStateConstantVersion = 3;
constexpr int16_t kBlendTreeNodeConstantVersion = 2;

// A counted table of pointers to records: a stored "vector" whose elements are "OffsetPtr" nodes holding the
// record in place. Reads make a fresh table (the old one stays in the allocator) and a default record per
// entry before reading it; writes create the records of null entries first.
template<class TransferFunction, class T>
void TransferBlobRecordArray(TransferFunction& transfer, OffsetPtr<OffsetPtr<T>>& table, uint32_t& count, const char* name)
{
    using kinetra::blob_detail::ResizeArray;
    if constexpr (kinetra::kIsBlobImageTransfer<TransferFunction>)
        ::TransferOffsetPtrArray(transfer, table, count, name);
    else if constexpr (std::is_same_v<TransferFunction, TypeTreeBuilder>)
    {
        transfer.PushField(name, "vector", &table, kNoTransferMetaFlags);
        int32_t size = 0;
        transfer.PushArray("Array", "Array", &size, kNoTransferMetaFlags);
        OffsetPtr<T> element;
        kinetra::TransferBlobPtr(transfer, element, "data");
        transfer.PopArray();
        transfer.PopField();
    }
    else if constexpr (std::is_same_v<TransferFunction, ConvertingReader>)
    {
        ConversionFunction conversion = nullptr;
        if (transfer.EnterField(name, "vector", &conversion, true) == kFieldAbsent)
            return;
        int32_t stored = static_cast<int32_t>(count);
        if (transfer.EnterArray("Array", "Array", stored) != kFieldAbsent)
        {
            if (ResizeArray(transfer, table, count, stored < 0 ? 0u : static_cast<uint32_t>(stored)))
                for (uint32_t i = 0; i < count; ++i)
                    kinetra::TransferBlobPtr(transfer, table[i], "data");
            transfer.LeaveArray();
        }
        transfer.LeaveField();
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else if constexpr (TransferFunction::IsReading())
    {
        // Every stored record takes at least one 4-byte field, which bounds the count by the bytes left.
        const uint32_t stored = kinetra::blob_detail::StreamReadCount(transfer, 4);
        if (!ResizeArray(transfer, table, count, stored))
        {
            // The table cannot be had: read the records into scratch entries so the fields after still read.
            for (uint32_t i = 0; i < stored; ++i)
            {
                OffsetPtr<T> scratch;
                kinetra::TransferBlobPtr(transfer, scratch, "data");
            }
            return;
        }
        for (uint32_t i = 0; i < count; ++i)
            kinetra::TransferBlobPtr(transfer, table[i], "data");
    }
    else
    {
        uint32_t written = table.IsNull() ? 0 : count;
        transfer.Transfer(written, "size");
        for (uint32_t i = 0; i < written; ++i)
            kinetra::TransferBlobPtr(transfer, table[i], "data");
    }
}

// A record held by reference whose type is shared with the other blobs (parameter list, default values):
// a converting read still finds it by its field name alone, as the controller's own records are.
template<class TransferFunction, class T>
void TransferSharedRecordPtr(TransferFunction& transfer, OffsetPtr<T>& pointer, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, ConvertingReader>)
    {
        ConversionFunction conversion = nullptr;
        if (transfer.EnterField(name, "OffsetPtr", &conversion, true) == kFieldAbsent)
            return;
        if (kinetra::blob_detail::EnsurePointee(transfer, pointer))
            transfer.TransferAnyType(*pointer, "data");
        transfer.LeaveField();
    }
    else
        kinetra::TransferBlobPtr(transfer, pointer, name);
}

// The record routines, one per record, in stored field order.
template<class F> void TransferRecord(F& t, kinetra::SkeletonMaskElement& r)
{
    t.Transfer(r.m_PathHash, "m_PathHash");
    t.Transfer(r.m_Weight, "m_Weight");
}
template<class F> void TransferRecord(F& t, kinetra::SkeletonMask& r) { kinetra::TransferBlobArray(t, r.m_Data, r.m_Count, "m_Data"); }
template<class F> void TransferRecord(F& t, kinetra::LayerConstant& r)
{
    t.Transfer(r.m_StateMachineIndex, "m_StateMachineIndex");
    t.Transfer(r.m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
    if constexpr (std::is_same_v<F, ConvertingReader>)
        t.TransferAnyType(r.m_BodyMask, "m_BodyMask");
    else
        t.Transfer(r.m_BodyMask, "m_BodyMask");
    kinetra::TransferBlobPtr(t, r.m_SkeletonMask, "m_SkeletonMask");
    t.Transfer(r.m_Binding, "m_Binding");
    t.Transfer(r.m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
    t.Transfer(r.m_DefaultWeight, "m_DefaultWeight");
    t.Transfer(r.m_IKPass, "m_IKPass");
    t.Transfer(r.m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
    t.Align();
}
template<class F> void TransferRecord(F& t, kinetra::ConditionConstant& r)
{
    t.Transfer(r.m_ConditionMode, "m_ConditionMode");
    t.Transfer(r.m_EventID, "m_EventID");
    t.Transfer(r.m_EventThreshold, "m_EventThreshold");
    t.Transfer(r.m_ExitTime, "m_ExitTime");
}
template<class F> void TransferRecord(F& t, kinetra::TransitionConstant& r)
{
    TransferBlobRecordArray(t, r.m_ConditionConstantArray, r.m_ConditionConstantCount, "m_ConditionConstantArray");
    t.Transfer(r.m_DestinationState, "m_DestinationState");
    t.Transfer(r.m_FullPathID, "m_FullPathID");
    t.Transfer(r.m_ID, "m_ID");
    t.Transfer(r.m_UserID, "m_UserID");
    t.Transfer(r.m_TransitionDuration, "m_TransitionDuration");
    t.Transfer(r.m_TransitionOffset, "m_TransitionOffset");
    t.Transfer(r.m_ExitTime, "m_ExitTime");
    t.Transfer(r.m_HasExitTime, "m_HasExitTime");
    t.Transfer(r.m_HasFixedDuration, "m_HasFixedDuration");
    t.Align();
    t.Transfer(r.m_InterruptionSource, "m_InterruptionSource");
    t.Transfer(r.m_OrderedInterruption, "m_OrderedInterruption");
    t.Transfer(r.m_CanTransitionToSelf, "m_CanTransitionToSelf");
    t.Align();
}
template<class F> void TransferRecord(F& t, kinetra::SelectorTransitionConstant& r)
{
    t.Transfer(r.m_Destination, "m_Destination");
    TransferBlobRecordArray(t, r.m_ConditionConstantArray, r.m_ConditionConstantCount, "m_ConditionConstantArray");
}
template<class F> void TransferRecord(F& t, kinetra::SelectorStateConstant& r)
{
    TransferBlobRecordArray(t, r.m_TransitionConstantArray, r.m_TransitionConstantCount, "m_TransitionConstantArray");
    t.Transfer(r.m_FullPathID, "m_FullPathID");
    t.Transfer(r.m_IsEntry, "m_IsEntry");
    t.Align();
}
template<class F> void TransferRecord(F& t, kinetra::Blend1dDataConstant& r)
{
    kinetra::TransferBlobArray(t, r.m_ChildThresholdArray, r.m_ChildCount, "m_ChildThresholdArray");
}
template<class F> void TransferRecord(F& t, kinetra::MotionNeighborList& r)
{
    kinetra::TransferBlobArray(t, r.m_NeighborArray, r.m_Count, "m_NeighborArray");
}
template<class F> void TransferRecord(F& t, kinetra::Blend2dDataConstant& r)
{
    kinetra::TransferBlobArray(t, r.m_ChildPositionArray, r.m_ChildCount, "m_ChildPositionArray");
    kinetra::TransferBlobArray(t, r.m_ChildMagnitudeArray, r.m_ChildMagnitudeCount, "m_ChildMagnitudeArray");
    kinetra::TransferBlobArray(t, r.m_ChildPairVectorArray, r.m_ChildPairVectorCount, "m_ChildPairVectorArray");
    kinetra::TransferBlobArray(t, r.m_ChildPairAvgMagInvArray, r.m_ChildPairAvgMagInvCount, "m_ChildPairAvgMagInvArray");
    kinetra::TransferBlobArray(t, r.m_ChildNeighborListArray, r.m_ChildNeighborListCount, "m_ChildNeighborListArray");
}
template<class F> void TransferRecord(F& t, kinetra::BlendDirectDataConstant& r)
{
    kinetra::TransferBlobArray(t, r.m_ChildBlendEventIDArray, r.m_ChildCount, "m_ChildBlendEventIDArray");
    t.Transfer(r.m_NormalizedBlendValues, "m_NormalizedBlendValues");
    t.Align();
}
template<class F> void TransferRecord(F& t, kinetra::BlendTreeNodeConstant& r)
{
    t.SetVersion(kBlendTreeNodeConstantVersion);
    t.Transfer(r.m_BlendType, "m_BlendType");
    t.Transfer(r.m_BlendEventID, "m_BlendEventID");
    t.Transfer(r.m_BlendEventYID, "m_BlendEventYID");
    kinetra::TransferBlobArray(t, r.m_ChildIndices, r.m_ChildCount, "m_ChildIndices");
    kinetra::TransferBlobPtr(t, r.m_Blend1dData, "m_Blend1dData");
    kinetra::TransferBlobPtr(t, r.m_Blend2dData, "m_Blend2dData");
    kinetra::TransferBlobPtr(t, r.m_BlendDirectData, "m_BlendDirectData");
    t.Transfer(r.m_ClipID, "m_ClipID");
    t.Transfer(r.m_Duration, "m_Duration");
    t.Transfer(r.m_CycleOffset, "m_CycleOffset");
    t.Transfer(r.m_Mirror, "m_Mirror");
    t.Align();
    // Nodes of the first version kept a one-dimensional blend's thresholds on the node itself.
    if constexpr (F::IsConvertingRead())
        if (t.IsVersionSmallerOrEqual(1) && !t.IsVersionSmallerOrEqual(0))
            if (kinetra::blob_detail::EnsurePointee(t, r.m_Blend1dData))
                kinetra::TransferBlobArray(t, r.m_Blend1dData->m_ChildThresholdArray, r.m_Blend1dData->m_ChildCount, "m_ChildThresholdArray");
}
template<class F> void TransferRecord(F& t, kinetra::BlendTreeConstant& r)
{
    TransferBlobRecordArray(t, r.m_NodeArray, r.m_NodeCount, "m_NodeArray");
}
template<class F> void TransferRecord(F& t, kinetra::LeafInfoConstant& r)
{
    kinetra::TransferBlobArray(t, r.m_IDArray, r.m_Count, "m_IDArray");
    t.Transfer(r.m_IndexOffset, "m_IndexOffset");
}

// States stored before version 3 named their blend tree leaves' clips through leaf-info tables: a leaf's
// clip identifier found at position l of entry k becomes that entry's index offset plus l (the last match
// wins, always against the identifier as read).
void RemapLeafClipIDs(kinetra::StateConstant& state, const kinetra::LeafInfoConstant* leafInfo, uint32_t leafInfoCount);

template<class F> void TransferRecord(F& t, kinetra::StateConstant& r)
{
    t.SetVersion(kStateConstantVersion);
    TransferBlobRecordArray(t, r.m_TransitionConstantArray, r.m_TransitionConstantCount, "m_TransitionConstantArray");
    kinetra::TransferBlobArray(t, r.m_BlendTreeConstantIndexArray, r.m_BlendTreeConstantIndexCount, "m_BlendTreeConstantIndexArray");
    TransferBlobRecordArray(t, r.m_BlendTreeConstantArray, r.m_BlendTreeCount, "m_BlendTreeConstantArray");
    t.Transfer(r.m_NameID, "m_NameID");
    t.Transfer(r.m_PathID, "m_PathID");
    t.Transfer(r.m_FullPathID, "m_FullPathID");
    t.Transfer(r.m_TagID, "m_TagID");
    t.Transfer(r.m_SpeedParamID, "m_SpeedParamID");
    t.Transfer(r.m_MirrorParamID, "m_MirrorParamID");
    t.Transfer(r.m_CycleOffsetParamID, "m_CycleOffsetParamID");
    t.Transfer(r.m_TimeParamID, "m_TimeParamID");
    t.Transfer(r.m_Speed, "m_Speed");
    t.Transfer(r.m_CycleOffset, "m_CycleOffset");
    t.Transfer(r.m_IKOnFeet, "m_IKOnFeet");
    t.Transfer(r.m_WriteDefaultValues, "m_WriteDefaultValues");
    t.Transfer(r.m_Loop, "m_Loop");
    t.Transfer(r.m_Mirror, "m_Mirror");
    t.Align();
    if constexpr (F::IsConvertingRead())
    {
        if (t.IsVersionSmallerOrEqual(1))
            r.m_CycleOffset = 0.0f;
        if (t.IsVersionSmallerOrEqual(2))
        {
            // The leaf-info list is only read for the remap; its pieces stay unreferenced in the allocator.
            OffsetPtr<kinetra::LeafInfoConstant> leafInfo;
            uint32_t leafInfoCount = 0;
            kinetra::TransferBlobArray(t, leafInfo, leafInfoCount, "m_LeafInfoArray");
            RemapLeafClipIDs(r, leafInfo.Get(), leafInfoCount);
        }
    }
}
template<class F> void TransferRecord(F& t, kinetra::StateMachineConstant& r)
{
    TransferBlobRecordArray(t, r.m_StateConstantArray, r.m_StateConstantCount, "m_StateConstantArray");
    TransferBlobRecordArray(t, r.m_AnyStateTransitionConstantArray, r.m_AnyStateTransitionConstantCount, "m_AnyStateTransitionConstantArray");
    TransferBlobRecordArray(t, r.m_SelectorStateConstantArray, r.m_SelectorStateConstantCount, "m_SelectorStateConstantArray");
    t.Transfer(r.m_DefaultState, "m_DefaultState");
    t.Transfer(r.m_MotionSetCount, "m_MotionSetCount");
}
template<class F> void TransferRecord(F& t, kinetra::ControllerConstant& r)
{
    TransferBlobRecordArray(t, r.m_LayerArray, r.m_LayerCount, "m_LayerArray");
    TransferBlobRecordArray(t, r.m_StateMachineArray, r.m_StateMachineCount, "m_StateMachineArray");
    TransferSharedRecordPtr(t, r.m_Values, "m_Values");
    TransferSharedRecordPtr(t, r.m_DefaultValues, "m_DefaultValues");
}
template<class F> void TransferRecord(F& t, Vector2f& r)
{
    t.Transfer(r.x, "x");
    t.Transfer(r.y, "y");
}
} // namespace orvix::animation

// The engine's kinds reach the routines above through these traits.
#define ORVIX_CONTROLLER_RECORD_TRAITS(Type, Name) \
    template<> \
    struct SerializeTraits<Type> \
    { \
        static const char* GetTypeString(const Type*) { return Name; } \
        static constexpr bool kIsBasicType = false; \
        static constexpr uint32_t kMinStoredSize = 4; \
        template<class TransferFunction> \
        static void Transfer(Type& data, TransferFunction& transfer) { orvix::animation::TransferRecord(transfer, data); } \
    };

ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::SkeletonMaskElement, "SkeletonMaskElement")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::SkeletonMask, "SkeletonMask")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::LayerConstant, "LayerConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::ConditionConstant, "ConditionConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::TransitionConstant, "TransitionConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::SelectorTransitionConstant, "SelectorTransitionConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::SelectorStateConstant, "SelectorStateConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::Blend1dDataConstant, "Blend1dDataConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::MotionNeighborList, "MotionNeighborList")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::Blend2dDataConstant, "Blend2dDataConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::BlendDirectDataConstant, "BlendDirectDataConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::BlendTreeNodeConstant, "BlendTreeNodeConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::BlendTreeConstant, "BlendTreeConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::LeafInfoConstant, "LeafInfoConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::StateConstant, "StateConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::StateMachineConstant, "StateMachineConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(kinetra::ControllerConstant, "ControllerConstant")
ORVIX_CONTROLLER_RECORD_TRAITS(Vector2f, "Vector2f")
#undef ORVIX_CONTROLLER_RECORD_TRAITS
