/*
 * Lays out the controller as plain records without behaviour, from ControllerConstant down to
 * conditions and blend tree nodes. The controller holds tables of layers and state machines; a
 * state machine holds states, any-state transitions and selectors, and a state holds its
 * transitions and blend trees. Some links are numbers instead of pointers, such as a transition's
 * destination or a state's choice of blend tree, and their reserved values must be tested before
 * use. Array lengths sit in a count field next to the pointer, so the two have to be kept in step.
 */
#pragma once
// The compiled, read-only controller constant: layers, state machines, states, transitions, conditions,
// selectors and blend trees, joined by offset pointers in one blob. Arrays of records are tables of
// offset pointers, one per separately placed record; arrays of plain values hold the values.
// Defaults are those of a freshly created record; the stored forms and transfers belong to the controller
// asset. A converting read finds each record by its field name alone, whatever type name it was stored
// under, and reads its fields by name.
#include <cstdint>

#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/ValueArray.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Serialization/Transfer/OffsetPtr.h"

namespace kinetra
{
template<>
inline constexpr TransferMetaFlags kBlobElementMetaFlags<Vector2f> = kVectorMetaFlag;
// Goes with the size check below: two 4-byte floats with no padding make 8 bytes, so an array of
// them has the same layout as a plain run of floats.
template<>
inline constexpr bool kBlobBlockReadable<Vector2f> = true;
static_assert(sizeof(Vector2f) == 8, "a Vector2f is stored as its two floats");

// Destinations: none, a state index below kSelectorStateEncoding, or a selector at (value - encoding).
constexpr uint32_t kNoDestination = 0xFFFFFFFFu;
// A value of 30002 is selector 2, and states are limited to indices 0 .. 29999. Test for
// kNoDestination first, because it is also above this bound and would otherwise pass for a
// selector.
constexpr uint32_t kSelectorStateEncoding = 30000;
constexpr uint32_t kNoClip = 0xFFFFFFFFu;

// The value 5 has no name, so a table indexed by mode needs a gap there. ConditionConstant keeps
// the mode as a plain integer, so a stored value need not be one of these.
enum ConditionMode : uint32_t
{
    kConditionModeIf = 1,
    kConditionModeIfNot = 2,
    kConditionModeGreater = 3,
    kConditionModeLess = 4,
    kConditionModeEquals = 6,
    kConditionModeNotEqual = 7,
};

enum InterruptionSource : int32_t
{
    kInterruptionSourceNone = 0,
    kInterruptionSourceSource = 1,
    kInterruptionSourceDestination = 2,
    kInterruptionSourceSourceThenDestination = 3,
    kInterruptionSourceDestinationThenSource = 4,
};

// The type is stored as a plain integer in BlendTreeNodeConstant. Three of the types are
// two-dimensional, yet the node has a single record for 2D data.
enum BlendTreeType : uint32_t
{
    kBlendTree1D = 0,
    kBlendTreeSimpleDirectional2D = 1,
    kBlendTreeFreeformDirectional2D = 2,
    kBlendTreeFreeformCartesian2D = 3,
    kBlendTreeDirect = 4,
};

struct SkeletonMaskElement
{
    // Because records and fields are found by name, the field names are part of the stored format:
    // renaming one would stop a converting read from finding its value.
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_PathHash = 0;
    float m_Weight = 0.0f;
};

struct SkeletonMask
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_Count = 0;
    // The elements lie next to each other behind one pointer, unlike the tables elsewhere in which
    // each entry is itself an offset pointer.
    OffsetPtr<SkeletonMaskElement> m_Data;
};

struct LayerConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_StateMachineIndex = 0;
    uint32_t m_StateMachineMotionSetIndex = 0;
    HumanPoseMask m_BodyMask;
    OffsetPtr<SkeletonMask> m_SkeletonMask;
    uint32_t m_Binding = 0;
    int32_t m_LayerBlendingMode = 0; // 0 override, 1 additive
    float m_DefaultWeight = 0.0f;
    bool m_IKPass = true;
    bool m_SyncedLayerAffectsTiming = false;
};

struct ConditionConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_ConditionMode = kConditionModeIf;
    uint32_t m_EventID = 0;
    float m_EventThreshold = 0.0f;
    float m_ExitTime = 0.0f;
};

struct TransitionConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_ConditionConstantCount = 0;
    // Two steps lead to a condition: the outer pointer reaches the table, and each entry in it
    // reaches one record.
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    // The default of 0 is a real destination, state 0. A transition that leads nowhere has to hold
    // kNoDestination explicitly.
    uint32_t m_DestinationState = 0;
    uint32_t m_FullPathID = 0;
    uint32_t m_ID = 0;
    uint32_t m_UserID = 0;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    // Holds 0.9 even in a new record whose m_HasExitTime is false, so the number alone does not
    // show that an exit time is set.
    float m_ExitTime = 0.9f;
    bool m_HasExitTime = false;
    bool m_HasFixedDuration = false;
    int32_t m_InterruptionSource = kInterruptionSourceNone;
    bool m_OrderedInterruption = true;
    bool m_CanTransitionToSelf = false;
};

struct SelectorTransitionConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    // Uses the same encoding as a transition's destination, so a selector can lead on to another
    // selector.
    uint32_t m_Destination = 0;
    uint32_t m_ConditionConstantCount = 0;
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
};

struct SelectorStateConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_TransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<SelectorTransitionConstant>> m_TransitionConstantArray;
    uint32_t m_FullPathID = 0;
    bool m_IsEntry = false;
};

struct Blend1dDataConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_ChildCount = 0;
    OffsetPtr<float> m_ChildThresholdArray;
};

struct MotionNeighborList
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_Count = 0;
    OffsetPtr<uint32_t> m_NeighborArray;
};

// Each array has a count of its own, since their lengths differ: the pair arrays grow with the
// square of the child count, and an array can be empty while others are filled.
struct Blend2dDataConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_ChildCount = 0;
    OffsetPtr<Vector2f> m_ChildPositionArray;
    uint32_t m_ChildMagnitudeCount = 0;
    OffsetPtr<float> m_ChildMagnitudeArray;
    uint32_t m_ChildPairVectorCount = 0;
    // With 3 children the table has 9 entries, and child 1 with neighbour 2 is at 2 * 3 + 1 = 7.
    OffsetPtr<Vector2f> m_ChildPairVectorArray; // n * n: entry j * n + i for child i and neighbour j
    uint32_t m_ChildPairAvgMagInvCount = 0;
    OffsetPtr<float> m_ChildPairAvgMagInvArray;
    uint32_t m_ChildNeighborListCount = 0;
    // The lists themselves are contiguous here, but each one points to its own separate neighbour
    // array.
    OffsetPtr<MotionNeighborList> m_ChildNeighborListArray;
};

struct BlendDirectDataConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_ChildCount = 0;
    OffsetPtr<uint32_t> m_ChildBlendEventIDArray;
    bool m_NormalizedBlendValues = false;
};

struct BlendTreeNodeConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_BlendType = kBlendTree1D;
    // All bits set stands for no parameter in a new node, since 0 is not reserved here.
    uint32_t m_BlendEventID = 0xFFFFFFFFu;
    uint32_t m_BlendEventYID = 0xFFFFFFFFu;
    uint32_t m_ChildCount = 0;
    // Children are given as numbers, not offset pointers, so a node cannot be followed downwards
    // without the tree that holds it.
    OffsetPtr<uint32_t> m_ChildIndices;
    OffsetPtr<Blend1dDataConstant> m_Blend1dData;
    OffsetPtr<Blend2dDataConstant> m_Blend2dData;
    OffsetPtr<BlendDirectDataConstant> m_BlendDirectData;
    uint32_t m_ClipID = kNoClip;
    float m_Duration = 0.0f;
    float m_CycleOffset = 0.0f;
    bool m_Mirror = false;
};

struct BlendTreeConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_NodeCount = 0;
    OffsetPtr<OffsetPtr<BlendTreeNodeConstant>> m_NodeArray;
};

// Only in stored states of version 2 and below; read to remap the leaves' clip identifiers.
struct LeafInfoConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_Count = 0;
    OffsetPtr<uint32_t> m_IDArray;
    uint32_t m_IndexOffset = 0;
};

struct StateConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_TransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_TransitionConstantArray;
    uint32_t m_BlendTreeConstantIndexCount = 0;
    // Signed because of the -1, which must be tested before indexing the blend tree table. With
    // the entries 0 and -1, motion set 0 uses tree 0 and motion set 1 has no tree.
    OffsetPtr<int32_t> m_BlendTreeConstantIndexArray; // per motion set, -1 for none
    uint32_t m_BlendTreeCount = 0;
    OffsetPtr<OffsetPtr<BlendTreeConstant>> m_BlendTreeConstantArray;
    uint32_t m_NameID = 0;
    uint32_t m_PathID = 0;
    uint32_t m_FullPathID = 0;
    uint32_t m_TagID = 0;
    // The parameter identifiers of a state start at 0, whereas those of a blend tree node start at
    // 0xFFFFFFFF, so one test for an unset identifier does not fit both.
    uint32_t m_SpeedParamID = 0;
    uint32_t m_MirrorParamID = 0;
    uint32_t m_CycleOffsetParamID = 0;
    uint32_t m_TimeParamID = 0;
    float m_Speed = 1.0f;
    float m_CycleOffset = 0.0f;
    bool m_IKOnFeet = true;
    bool m_WriteDefaultValues = true;
    bool m_Loop = false;
    bool m_Mirror = false;
};

struct StateMachineConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_StateConstantCount = 0;
    OffsetPtr<OffsetPtr<StateConstant>> m_StateConstantArray;
    uint32_t m_AnyStateTransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_AnyStateTransitionConstantArray;
    uint32_t m_SelectorStateConstantCount = 0;
    OffsetPtr<OffsetPtr<SelectorStateConstant>> m_SelectorStateConstantArray;
    // A new state machine already names state 0 here while its state count is 0, so check the
    // count before following it.
    uint32_t m_DefaultState = 0;
    uint32_t m_MotionSetCount = 0;
};

struct ControllerConstant
{
    static constexpr bool kReadsAnyStoredType = true;
    uint32_t m_LayerCount = 0;
    OffsetPtr<OffsetPtr<LayerConstant>> m_LayerArray;
    uint32_t m_StateMachineCount = 0;
    OffsetPtr<OffsetPtr<StateMachineConstant>> m_StateMachineArray;
    // This and the default values are single records, not tables, and so have no count beside
    // them.
    OffsetPtr<ValueArrayConstant> m_Values;
    OffsetPtr<ValueArray> m_DefaultValues;
};
} // namespace kinetra
