/*
 * Plays one animation clip inside the Animator's playable graph. Binding attaches the clip's
 * constant, sampling memory and output buffer; each update then moves the time, and the root pass
 * samples the clip at the previous and current times to derive root motion. The value pass
 * normally reuses that current sample and the saved motion record to fill the workspace's values,
 * mask and human pose, so the root pass has to come first unless the constant asks for sampling in
 * the value pass. Event collection works from the same two times. A message from the clip drops
 * the bindings, because they point into its data.
 */
#include "Modules/Animation/AnimationClipPlayable.h"

#include <cmath>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/Motion.h"
#include "Modules/Animation/ObjectUserList.h"
#include "Modules/Animation/Kinetra/ClipRootMotion.h"
#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/ClipTime.h"
#include "Modules/Animation/Kinetra/ClipValues.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

using kinetra::ValueArray;
using kinetra::ValueArrayMask;
using kinetra::float3;
using kinetra::ClipOutput;
using kinetra::ClipMuscleConstant;
using kinetra::Clip;
using kinetra::ClipTime;
using kinetra::ClipMuscleInput;
using kinetra::ValidateClipMuscleConstant;
using kinetra::ClipHasMotionCurves;
using kinetra::ClipHasRootCurves;
using kinetra::ClipHasHumanCurves;
using kinetra::ClipCurveCount;
using kinetra::CreateClipMemory;
using kinetra::CreateClipOutput;
using kinetra::DestroyClipMemory;
using kinetra::DestroyClipOutput;
using kinetra::EvaluateClip;
using kinetra::ComputeClipTime;
using kinetra::EvaluateClipRootMotion;
using kinetra::EvaluateClipHumanPose;
using kinetra::SubtractClipReferencePose;
using kinetra::CopyMotionOutput;
using kinetra::FullHumanPoseMask;
using kinetra::FillValueArrayMask;
using kinetra::SetValueArrayMaskEntries;
using kinetra::CopyTransformValues;
using kinetra::CopyValueArrayMaskFloats;
using kinetra::CopyValueArrayFloatsMasked;
using kinetra::CreateValueArrayMask;
using kinetra::DestroyValueArrayMask;
using kinetra::ClearTransformMask;
using kinetra::CopyValueArrayMasked;

namespace
{
// The root-motion node of an avatar, when the constant has one and its skeleton holds it.
int32_t RootMotionNode(const PlayableEvalConstant& constant)
{
    const kinetra::AvatarConstant* avatar = constant.avatar;
    if (!constant.hasGenericRootMotion || avatar == nullptr || constant.nodeValueIndices == nullptr)
        return -1;
    const kinetra::Skeleton* skeleton = avatar->m_AvatarSkeleton.Get();
    const int32_t node = avatar->m_RootMotionBoneIndex;
    // The stored bone index is checked against the node count because the result is later used to
    // index the skeleton's arrays directly.
    return skeleton != nullptr && node >= 0 && static_cast<uint32_t>(node) < skeleton->m_NodeCount ? node : -1;
}

// The transform of a triple's values; a member without a value stays identity and is never read back.
kinetra::xform TripleTransform(const kinetra::TransformTriple& triple, const ValueArray& values)
{
    kinetra::xform x;
    if (triple.position != -1)
        x.t = values.m_PositionValues[triple.position];
    if (triple.rotation != -1)
        x.q = values.m_QuaternionValues[triple.rotation];
    if (triple.scale != -1)
        x.s = values.m_ScaleValues[triple.scale];
    return x;
}

// Additive clips give their difference from their reference pose, loop-pose clips close their loop at the
// cycle's position; only values the filter selects and the clip drives change, and of those the ones the
// mask marks written. With a root triple (the root pass) only the root transform and the masked floats are
// adjusted. With a root-motion node (motion given), the node leaves the root motion to the Animator's
// transform first, in the sampled values and, for the loop correction, in the start and stop references. A
// failed allocation leaves the values as sampled.
void AdjustClipValues(const ClipMuscleConstant& c, const AnimationSetClip& maps, const ValueArrayMask* filter, bool additive, float cycleFraction,
    const kinetra::ValueArrayConstant* layout, ValueArray& values, const ValueArrayMask& mask, kinetra::memory::Allocator& allocator,
    const kinetra::TransformTriple* root = nullptr, const PlayableEvalConstant* constant = nullptr, int32_t motionNode = -1,
    const RootMotionRecord* motion = nullptr)
{
    // Both flags are needed: a clip that loops without blending keeps its pose as sampled.
    const bool loopPose = c.m_LoopTime && c.m_LoopBlend;
    // The root pass hands over neither constant nor motion, so the node is relieved of its motion
    // only in the value pass, and never for an additive clip.
    const bool removeMotion = !additive && motionNode >= 0 && motion != nullptr && constant != nullptr;
    if (!additive && !loopPose)
    {
        if (removeMotion)
            RemoveRootMotionFromNode(*constant, motionNode, motion->m_MotionX, values, allocator);
        return;
    }
    // Each array is tried only when the one before it was had, so a non-null reference proves that
    // all three exist.
    ValueArray* start = kinetra::CreateValueArray(layout, allocator);
    ValueArray* stop = start ? kinetra::CreateValueArray(layout, allocator) : nullptr;
    ValueArray* reference = stop ? kinetra::CreateValueArray(layout, allocator) : nullptr;
    // Without a filter every value the clip drives has its references.
    kinetra::ValueArrayMask* all = reference && !filter ? kinetra::CreateValueArrayMask(layout, allocator) : nullptr;
    if (all)
        kinetra::FillValueArrayMask(*all, 1);
    // When the references cannot be had, the other branch still takes the motion out of the node,
    // as that needs none of these arrays.
    if (reference && (filter || all))
    {
        // What the clip does not drive has no difference to its reference and nothing to close.
        kinetra::CopyValueArray(values, *start);
        kinetra::CopyValueArray(values, *stop);
        kinetra::CopyValueArray(values, *reference);
        // Overwrites the copies with the clip's start, stop and reference values, limited to what
        // the filter selects.
        kinetra::ClipDeltasToValueArrays(c, ClipValueBindingsOf(maps, *start), filter ? *filter : *all, *start, *stop, *reference);
        if (removeMotion)
        {
            // Has to come after the references are filled and before they are blended in: the
            // current pose, the start and the stop each lose the motion of their own moment, so
            // the loop correction compares poses in the same frame.
            RemoveRootMotionFromNode(*constant, motionNode, motion->m_MotionX, values, allocator);
            if (loopPose)
            {
                RemoveRootMotionFromNode(*constant, motionNode, motion->m_MotionStartX, *start, allocator);
                RemoveRootMotionFromNode(*constant, motionNode, motion->m_MotionStopX, *stop, allocator);
            }
        }
        if (root)
        {
            // An additive clip may also close its loop. The reference is subtracted first, then
            // the correction between start and stop is added on top.
            if (additive)
            {
                kinetra::SubtractTransformReference(*root, TripleTransform(*root, *reference), values);
                kinetra::SubtractValueArrayFloats(*reference, mask, values);
            }
            if (loopPose)
            {
                kinetra::AddTransformDelta(*root, TripleTransform(*root, *start), TripleTransform(*root, *stop), values, cycleFraction);
                kinetra::AddValueArrayFloatsDelta(*start, *stop, mask, values, cycleFraction);
            }
        }
        else
        {
            if (additive)
                kinetra::SubtractValueArray(*reference, mask, values);
            if (loopPose)
                kinetra::AddValueArrayDelta(*start, *stop, mask, values, cycleFraction);
        }
    }
    else if (removeMotion)
        RemoveRootMotionFromNode(*constant, motionNode, motion->m_MotionX, values, allocator);
    // Any of the three may be null after a failed allocation, hence the test.
    for (ValueArray* v : {start, stop, reference})
        if (v)
            kinetra::DestroyValueArray(v, allocator);
    kinetra::DestroyValueArrayMask(all, allocator);
}
} // namespace

// The skeleton's own conversions do the work: the chain's values to a local pose, the chain to global, the
// node under the motion, the node back to local and into its values. The node's value rows are the
// skeleton's nodes.
void RemoveRootMotionFromNode(const PlayableEvalConstant& constant, int32_t node, const kinetra::xform& motion, ValueArray& values,
    kinetra::memory::Allocator& allocator)
{
    // Nothing is tested here: the node has to come from RootMotionNode, which has shown that the
    // avatar, its skeleton and the row table are present and the node is in range.
    const kinetra::AvatarConstant& avatar = *constant.avatar;
    const kinetra::Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    const uint32_t count = skeleton.m_NodeCount;
    // Climbs to the nearest ancestor whose m_ID is 0, or to -1 above the top. With node 4 under 2
    // under 0, and only m_ID[0] being 0, root is 0 and the chain to check is 4, 2.
    int32_t root = skeleton.m_Node[node].m_ParentId;
    while (root >= 0 && skeleton.m_ID[root] != 0)
        root = skeleton.m_Node[root].m_ParentId;
    // The flat index table is read as one triple per node. The counts are cast to signed in the
    // test below so that -1, an unbound part, passes; compared as unsigned it would look like a
    // huge index and stop the whole removal.
    const kinetra::TransformTriple* rows = reinterpret_cast<const kinetra::TransformTriple*>(constant.nodeValueIndices);
    // A chain value outside these arrays leaves them as they are.
    for (int32_t n = node; n != root; n = skeleton.m_Node[n].m_ParentId)
        if (rows[n].position >= int32_t(values.m_PositionCount) || rows[n].rotation >= int32_t(values.m_QuaternionCount) ||
            rows[n].scale >= int32_t(values.m_ScaleCount))
            return;
    // Each allocation depends on the one before it, so the map alone tells whether everything
    // needed is there.
    kinetra::SkeletonPose* local = kinetra::NewPose(count, allocator);
    kinetra::SkeletonPose* global = local ? kinetra::NewPose(count, allocator) : nullptr;
    int32_t* nodeToRow = global ? allocator.ConstructArray<int32_t>(count) : nullptr;
    if (nodeToRow != nullptr)
    {
        // Rows are already ordered by node, so the map the conversions ask for is the identity.
        for (uint32_t n = 0; n < count; ++n)
            nodeToRow[n] = static_cast<int32_t>(n);
        const kinetra::SkeletonPose* stored = avatar.m_AvatarSkeletonPose.Get();
        // Unbound parts come from the avatar's pose; without a whole one, from the identity the new pose holds.
        const kinetra::SkeletonPose& defaults = stored != nullptr && stored->m_Count >= count ? *stored : *local;
        kinetra::ValueArrayToPoseChain(skeleton, defaults, values, rows, nodeToRow, *local, node, root);
        kinetra::ChainToGlobal(skeleton, *local, *global, node, root);
        // The inverse of the motion is applied in global space: without rotation, a motion of 3
        // along x and a node at x = 5 leave the node at 2.
        global->m_X[node] = kinetra::XformInvMul(motion, global->m_X[node]);
        // Only the node is turned back to local. Its ancestors did not move, so their local
        // transforms still hold.
        kinetra::ChainToLocal(skeleton, *global, *local, node, node);
        // The trip to global and back leaves rounding error in the rotation, which would otherwise
        // be stored as a quaternion that is not quite unit length.
        local->m_X[node].q = kinetra::QuatNormalize(local->m_X[node].q);
        // The ancestors were inputs only, so the range handed back starts at the node and ends at
        // its parent.
        kinetra::PoseChainToValueArray(skeleton, *local, rows, nodeToRow, values, node, skeleton.m_Node[node].m_ParentId);
    }
    // Reached after a partial failure too; the values then stay as they came in.
    allocator.Deallocate(nodeToRow);
    kinetra::FreePose(global, allocator);
    kinetra::FreePose(local, allocator);
}

AnimationClipPlayable::AnimationClipPlayable()
{
    m_NodeKind = kNodeClip;
    SetTraversalMode(1);
    // Until a state machine says otherwise the clip follows its own time.
    m_StateFields.timeParameterHistory[0] = -1.0f;
}

AnimationClipPlayable::~AnimationClipPlayable()
{
    // Naming the class spells out which version runs: in a destructor a virtual call would not
    // reach a further derived one.
    AnimationClipPlayable::DeallocateBindings();
    if (m_ClipLink != nullptr)
        OrvixDelete(m_ClipLink, kMemDirector);
}

void AnimationClipPlayable::SetTime(double seconds)
{
    // Taken before the base class replaces the time, so the event window runs from the old
    // position to the new one.
    m_PreviousTime = static_cast<float>(GetTime());
    Playable::SetTime(seconds);
}

void AnimationClipPlayable::UpdateTime(double delta)
{
    // The state machine has set the time, the previous time and the event flags of this update already.
    if (m_TimeFromStateMachine)
        return;
    // A paused playable keeps its previous time, flags and event state, while the base class still
    // gets the delta.
    if (GetPlayState() != kPlayablePaused)
    {
        m_PreviousTime = static_cast<float>(GetTime());
        SetEventFlags(kClipEventsUnchosen);
        // The event state goes from 0 (has not moved yet) to 1 (first moving update) to 2 (later
        // ones). Deltas of 0, 0.1 and 0.1 give 0, 1 and 2, and only the middle update asks for
        // events lying exactly on the start. At 0 no events are collected.
        if (m_EventState == 1)
            m_EventState = 2;
        else if (delta != 0.0 && m_EventState == 0)
        {
            SetEventFlags(kClipEventsIncludeStart);
            m_EventState = 1;
        }
    }
    Playable::UpdateTime(delta);
}

void AnimationClipPlayable::ApplyStateFields()
{
    // The state machine's fields are copied into the members that sampling and event collection
    // read, so a change to them has no effect here until this runs again.
    kinetra::ClipPlayableFields& f = m_StateFields;
    m_Speed = f.speed;
    m_Mirror = f.mirror;
    m_CycleOffset = f.cycleOffset;
    m_WriteDefaults = f.writeDefaultValues;
    m_FootIK = f.ikOnFeet;
    m_StateInfo.nameHash = f.stateNameID;
    m_StateInfo.pathHash = f.statePathID;
    m_StateInfo.fullPathHash = f.stateFullPathID;
    m_StateInfo.normalizedTime = f.stateTime;
    m_StateInfo.length = f.stateDuration;
    m_StateInfo.speed = f.stateSpeed;
    m_StateInfo.speedMultiplier = f.speedModifier;
    m_StateInfo.tagHash = f.stateTagID;
    m_StateInfo.loop = f.loop ? 1 : 0;
    // A time parameter drives the state: its last two values are the event window.
    if (f.timeParameterHistory[0] >= 0.0f)
    {
        // These are normalized values, not seconds: a history of 0.2 and 0.5 makes the events
        // between those fractions of the clip due, whatever the playable's own time says.
        m_PreviousParameterTime = f.timeParameterHistory[0];
        m_ParameterTime = f.timeParameterHistory[1];
    }
    else
    {
        // A negative value is the sign for "no time parameter" that CollectEventInfos tests before
        // falling back to seconds.
        m_PreviousParameterTime = m_ParameterTime = -1.0f;
        // The state's own previous time: a playable that played another state before has its own time
        // from there.
        m_PreviousTime = f.previousTimeSeconds;
    }
    // Takes the place of the counting in UpdateTime, which returns early while a state machine
    // drives the time; 0 here likewise keeps events from being collected.
    m_EventState = f.firstEvaluation;
    m_EventFlags = static_cast<int32_t>(f.eventFlags);
    // One update's flags: a playable the next update leaves alone chooses none.
    f.eventFlags = kinetra::kClipEventNoFlags;
    if (f.memory != nullptr)
    {
        // The transition data is copied into a record of the playable's own, so m_StateMemory
        // points to a member and not into the controller's memory. Its speed multiplier comes from
        // the fields, not from that memory.
        m_StateRecord.transitionStart = f.memory->m_TransitionStartTime;
        m_StateRecord.transitionDuration = f.memory->m_TransitionDuration;
        m_StateRecord.durationInSeconds = f.memory->m_FixedTransition;
        m_StateRecord.speedMultiplier = f.speedModifier;
        m_StateMemory = &m_StateRecord;
    }
    else
        m_StateMemory = nullptr;
}

void AnimationClipPlayable::SetClip(AnimationClip* clip)
{
    if (clip == m_Clip)
        return;
    // The old clip's link goes first, so its messages can no longer drop the bindings made for the
    // new clip.
    UnlinkClip();
    SetControllerClip(clip);
    if (clip == nullptr)
        return;
    // The link is made for the first clip that needs one and reused for later ones; its context
    // pointer is how OnClipMessage finds this playable.
    if (m_ClipLink == nullptr)
        m_ClipLink = OrvixNew<ObjectUserList>(kMemDirector, nullptr, &AnimationClipPlayable::OnClipMessage, this);
    clip->AddObjectUser(*m_ClipLink);
}

void AnimationClipPlayable::UnlinkClip()
{
    // Only the connection is cleared. The link object stays for the next SetClip and is deleted by
    // the destructor.
    if (m_ClipLink != nullptr)
        m_ClipLink->Clear();
}

void AnimationClipPlayable::SetControllerClip(AnimationClip* clip)
{
    if (clip == m_Clip)
        return;
    // Swaps the clip without linking to it, so OnClipMessage is set up only by SetClip. Bindings
    // made for the former clip are merely marked dirty here.
    m_Clip = clip;
    MarkBindingsDirty(*this);
}

void AnimationClipPlayable::OnClipMessage(ObjectUserList& link, const MessageIdentifier& message)
{
    AnimationClipPlayable& playable = *static_cast<AnimationClipPlayable*>(link.GetContext());
    // The bindings point into the clip's data.
    playable.DeallocateBindings();
    MarkBindingsDirty(playable);
    // After any other message the clip is kept and simply bound again. After a deletion the
    // pointer must go too, or the next binding would read a clip that no longer exists.
    if (message.messageID == kDidDeleteMotion.messageID)
    {
        playable.UnlinkClip();
        playable.m_Clip = nullptr;
    }
}

const Object* AnimationClipPlayable::GetSourceAsset() const { return m_Clip; }

float AnimationClipPlayable::GetClipLength() const { return m_Clip ? m_Clip->GetLength() : 0.0f; }

float AnimationClipPlayable::NormalizedTime(double seconds) const
{
    // The result is not wrapped: 3 seconds in a clip of 2 give 1.5, and folding it into a cycle is
    // left to the sampling. A clip of zero length, or none, gives 0.
    const float length = GetClipLength();
    return length != 0.0f ? static_cast<float>(seconds) / length : 0.0f;
}

void AnimationClipPlayable::FillSampleInput(const PlayableEvalConstant& constant, ClipMuscleInput& input) const
{
    // Root motion and human pose are both evaluated from an input filled here, so the two agree on
    // times, speed, mirroring and offset.
    input.m_Time = NormalizedTime(GetTime());
    input.m_PreviousTime = NormalizedTime(m_PreviousTime);
    input.m_Speed = m_Speed;
    input.m_Mirror = m_Mirror;
    input.m_CycleOffset = m_CycleOffset;
    input.m_AccumulateCycles = constant.allInputsFlag;
    input.m_RelativeToStart = m_SampleExtraFlag;
}

float AnimationClipPlayable::ClipTimeFromNormalized(float normalized, int32_t* wholeCycles, bool forceLoop) const
{
    const ClipMuscleConstant* c = m_Clip ? m_Clip->GetMuscleClip() : nullptr;
    // GetMuscleClip answers null while the block size is zero; the start and stop times of such a
    // constant are still used.
    if (!c && m_Clip && m_Clip->m_MuscleClip)
        c = m_Clip->m_MuscleClip;
    if (!c)
    {
        if (wholeCycles)
            *wholeCycles = 0;
        return 0.0f;
    }
    const bool loop = forceLoop || c->m_LoopTime;
    const float offset = c->m_CycleOffset + m_CycleOffset;
    float u, whole = 0.0f;
    if (loop)
    {
        // With start 0, stop 2 and an offset of 0.5, a normalized 1.75 becomes 2.25: two whole
        // cycles and a quarter, which is 0.5 seconds. Flooring also serves negative input: -0.25
        // without an offset is cycle -1 at 0.75.
        const float t = normalized + offset;
        whole = std::floor(t);
        u = t - whole;
    }
    else
        u = std::fmin(std::fmax(normalized, 0.0f), 1.0f);
    // Backward play mirrors the position inside the cycle, 0.25 becoming 0.75, and leaves the
    // cycle count alone. The sign bit is tested, so a speed of negative zero counts as backward.
    if (std::signbit(m_Speed))
        u = 1.0f - u;
    if (wholeCycles)
        *wholeCycles = static_cast<int32_t>(whole);
    return c->m_StartTime + (c->m_StopTime - c->m_StartTime) * u;
}

void AnimationClipPlayable::AllocateBindings(const PlayableEvalConstant& constant)
{
    // Without a clip there is nothing to bind: the playable stays unbound until one is set.
    if (m_BindingsAllocated || !m_Clip)
        return;
    const PlayableEvalClipBinding* entry = nullptr;
    // The clip is matched by pointer and the first match wins. Without a match the playable is
    // bound as one without data.
    for (uint32_t i = 0; i < constant.clipBindingCount; ++i)
        if (constant.clipBindings[i].clip == m_Clip)
        {
            entry = &constant.clipBindings[i];
            break;
        }
    const ClipMuscleConstant* muscle = m_Clip->GetMuscleClip();
    const Clip* data = muscle ? muscle->m_Clip.Get() : nullptr;
    // Results of an earlier scan count only when they were taken from this very constant;
    // otherwise the clip is validated and its curves are examined here.
    const AnimationSetClip* scanned = entry && entry->setClip != nullptr && entry->setClip->scannedMuscle == muscle ? entry->setClip : nullptr;
    // The runtime reads the clip's data and its value index unchecked: a damaged clip plays as one without data.
    if (entry && data && ((scanned != nullptr && scanned->sampleable) || ValidateClipMuscleConstant(*muscle)))
    {
        m_Memory.clipConstant = muscle;
        m_AnimatesRootMotion |= scanned != nullptr ? scanned->animatesRootMotion : ClipHasMotionCurves(*muscle) || ClipHasRootCurves(*muscle);
        m_AnimatesMuscles |= scanned != nullptr ? scanned->animatesMuscles : ClipHasHumanCurves(*muscle);
        m_Memory.clipBinding = entry;
        m_ClipCurveCount = ClipCurveCount(*data);
        // The sampling memory is sized either by the value count of the binding or by the clip's
        // own curve count, as the constant asks.
        const uint32_t count = constant.clipCountsFromBindings ? entry->valueCount : m_ClipCurveCount;
        m_Memory.clipMemory = CreateClipMemory(*data, count, m_Allocator);
        m_Memory.clipOutput = CreateClipOutput(*data, m_Allocator);
        if (constant.hasGenericRootMotion || constant.isHumanoid)
        {
            // Failure here is tolerated: both passes test the saved record before use, whereas
            // missing memory or output makes the clip count as having no data.
            m_Memory.savedRootMotion = m_Allocator.Construct<RootMotionRecord>();
            if (m_Memory.savedRootMotion)
                RootMotionRecordInit(*m_Memory.savedRootMotion);
        }
        if (!m_Memory.clipMemory || !m_Memory.clipOutput)
        {
            // Out of memory: evaluate as a clip without data.
            m_BindingsAllocated = true;
            DeallocateBindings();
        }
    }
    AnimationPlayable::AllocateBindings(constant);
}

void AnimationClipPlayable::DeallocateBindings()
{
    if (m_BindingsAllocated)
    {
        // Memory, output and record go back to the allocator they came from. Clearing the pointers
        // afterwards makes the passes treat the playable as one without data.
        if (m_Memory.clipMemory)
            DestroyClipMemory(m_Memory.clipMemory, m_Allocator);
        if (m_Memory.clipOutput)
            DestroyClipOutput(m_Memory.clipOutput, m_Allocator);
        if (m_Memory.savedRootMotion)
            m_Allocator.Deallocate(m_Memory.savedRootMotion);
        m_Memory.clipConstant = nullptr;
        m_Memory.clipBinding = nullptr;
        m_Memory.clipMemory = nullptr;
        m_Memory.clipOutput = nullptr;
        m_Memory.savedRootMotion = nullptr;
    }
    AnimationPlayable::DeallocateBindings();
}

bool AnimationClipPlayable::Sample(float normalizedTime, ClipOutput& output, float* cycleFraction)
{
    // Callers must have made sure that clipConstant is set. The sampling memory is shared by all
    // calls while the output is the caller's choice, which lets the root pass hold two moments at
    // once.
    const ClipMuscleConstant& c = *m_Memory.clipConstant;
    // The clip's own offset and the playable's are added, as in ClipTimeFromNormalized, so poses
    // and events use the same shift.
    const ClipTime t = ComputeClipTime(c.m_LoopTime, normalizedTime, c.m_StartTime, c.m_StopTime, c.m_CycleOffset + m_CycleOffset, m_Speed,
                                       normalizedTime < 0.0f);
    EvaluateClip(*c.m_Clip, t.seconds, *m_Memory.clipMemory, output);
    if (cycleFraction)
        *cycleFraction = t.cycleTime;
    return true;
}

namespace
{
// The root values of one source (and the masked floats) copied into the workspace.
void CopyRootFrom(const PlayableEvalConstant& constant, const ValueArray& source, AnimationWorkspace& w)
{
    CopyTransformValues(RootTransformTriple(constant), source, *w.values);
}

const ValueArray* UnanimatedSource(const PlayableEvalConstant& constant, const PlayableEvalInput& input, bool writeDefaults)
{
    // Where values come from that the clip does not drive: the layer's snapshot when defaults are
    // not written, otherwise the defaults, with an override taking precedence. An additive layer
    // never uses the snapshot. The result can be null, and both passes test for that.
    const ValueArray* defaults = input.defaultOverride ? input.defaultOverride : constant.defaultValues;
    if (!input.additive && !writeDefaults && input.layerSnapshot)
        return input.layerSnapshot;
    return defaults;
}
} // namespace

void AnimationClipPlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    AnimationWorkspace* w = output.workspace;
    if (!w)
        return;
    w->rootMotionValid |= m_AnimatesRootMotion;
    const bool rootValues = constant.hasRootValues || input.gravityWeightActive;
    if (!m_Memory.clipConstant)
    {
        // Without clip data the record is reset and marked invalid, which also undoes what was
        // merged into the flag just before.
        if (w->rootMotion)
            RootMotionRecordInit(*w->rootMotion);
        w->rootMotionValid = false;
        if (!rootValues || !w->values)
            return;
        FillValueArrayMask(*w->mask, 0);
        // When defaults are not written, the root entries are marked so that the values copied
        // from the snapshot below count as written; with write defaults the mask stays empty.
        SetValueArrayMaskEntries(RootTransformTriple(constant), *w->mask, m_WriteDefaults ? 0 : 1);
        if (m_WriteDefaults)
            return;
        if (input.layerSnapshot)
        {
            CopyRootFrom(constant, *input.layerSnapshot, *w);
            if (input.gravityWeightActive && input.valueMask)
            {
                // The float marks have to be in place before the copy that follows, which takes
                // only marked floats.
                CopyValueArrayMaskFloats(*input.valueMask, *w->mask);
                CopyValueArrayFloatsMasked(*input.layerSnapshot, *w->values, *w->mask);
            }
        }
        return;
    }

    const ClipMuscleConstant& c = *m_Memory.clipConstant;
    const float now = NormalizedTime(GetTime());
    const float before = NormalizedTime(m_PreviousTime);
    const bool motion = constant.hasGenericRootMotion || constant.isHumanoid;
    // What the pass needs only while it runs: the playable's own allocator may draw from a binding arena
    // that never reuses what is freed in it.
    kinetra::memory::KinetraAllocator temporary(kMemTempJobAlloc);
    ClipOutput* previous = nullptr;
    if (motion)
    {
        // The earlier moment gets a buffer of its own because root motion needs both samples side
        // by side. If it cannot be had, the motion is left out and the values are still produced.
        previous = CreateClipOutput(*c.m_Clip, temporary);
        if (previous)
            Sample(before, *previous, nullptr);
    }
    // Sampled last and into the lasting buffer: unless the value pass samples for itself, it reads
    // this output and this cycle fraction as they stand.
    Sample(now, *m_Memory.clipOutput, &m_CycleFraction);

    // Only the root transform's values (and the floats of the pass when gravity weight is animated); they
    // are adjusted after the root motion, which reads the gravity weight as sampled.
    ValueArrayMask* filter = nullptr;
    if (rootValues && w->values && m_Memory.clipBinding && m_Memory.clipBinding->setClip)
    {
        const ValueArray* source = UnanimatedSource(constant, input, m_WriteDefaults);
        FillValueArrayMask(*w->mask, 0);
        // The mark given to selected values the clip does not drive: 0 leaves them to the
        // defaults, 1 counts the value taken from the source as written.
        const uint8_t unanimated = m_WriteDefaults ? 0 : 1;
        // Also tells the end of the pass whether any values were produced here; when it is null,
        // the adjustment is skipped.
        filter = source ? CreateValueArrayMask(constant.valueLayout, temporary) : nullptr;
        if (filter)
        {
            SetValueArrayMaskEntries(RootTransformTriple(constant), *filter, 1);
            const bool floats = input.gravityWeightActive && input.valueMask;
            if (floats)
                CopyValueArrayMaskFloats(*input.valueMask, *filter);
            const AnimationSetClip& maps = *m_Memory.clipBinding->setClip;
            kinetra::ClipSamplesToNodeValues(constant.rootPositionIndex, constant.rootRotationIndex, constant.rootScaleIndex, *source,
                m_Memory.clipOutput->m_Values, ClipValueBindingsOf(maps, *w->values), *w->values, *w->mask, unanimated);
            // The gravity weight is one of these floats, so they must be written before the motion
            // block below reads it.
            if (floats)
                WriteClipSampleToFloatValues(*source, m_Memory.clipOutput->m_Values, maps, *w->values, *w->mask, unanimated, input.valueMask);
        }
    }

    if (motion && w->rootMotion && previous)
    {
        ClipMuscleInput sampleInput;
        FillSampleInput(constant, sampleInput);
        EvaluateClipRootMotion(c, sampleInput, previous->m_Values, m_Memory.clipOutput->m_Values, *w->rootMotion, constant.isHumanoid);
        if (!input.motionParameters || !input.motionParameters->m_VelocitiesPerSecond)
        {
            // Unless velocities per second are asked for, they become amounts per step: a velocity
            // of 3 with an m_DT of 0.02 becomes 0.06.
            const float scale = w->rootMotion->m_DT;
            for (float3* v : {&w->rootMotion->m_Velocity, &w->rootMotion->m_AngularVelocity})
                *v = float3{v->x * scale, v->y * scale, v->z * scale};
        }
        // An animated gravity weight wins; else a humanoid's or a root-motion node's clip keeps its height
        // only when its vertical position is baked into the pose.
        const int32_t gravity = constant.gravityWeightIndex;
        // The index is checked against both the mask's and the value array's float count, and the
        // mask must mark the weight as written; otherwise a value left from elsewhere could be
        // taken for an animated one.
        if (gravity >= 0 && input.gravityWeightActive && w->values && w->mask && static_cast<uint32_t>(gravity) < w->mask->m_FloatCount &&
            w->mask->m_FloatValues[gravity] && static_cast<uint32_t>(gravity) < w->values->m_FloatCount)
            w->rootMotion->m_GravityWeight = w->values->m_FloatValues[gravity];
        else if (constant.isHumanoid || RootMotionNode(constant) >= 0)
            w->rootMotion->m_GravityWeight = c.m_LoopBlendPositionY ? 1.0f : 0.0f;
        else
            w->rootMotion->m_GravityWeight = 1.0f;
        // An additive layer moves nothing; its pose still stands in the frame the motion gave it.
        if (input.additive)
            kinetra::ResetMotionOutputPartial(*w->rootMotion);
    }
    if (filter)
    {
        const kinetra::TransformTriple root = RootTransformTriple(constant);
        // Passing the root triple confines the adjustment to the root transform and the masked
        // floats; the remaining values belong to the value pass.
        AdjustClipValues(c, *m_Memory.clipBinding->setClip, filter, input.additive, m_CycleFraction, constant.valueLayout, *w->values, *w->mask,
            temporary, &root);
        DestroyValueArrayMask(filter, temporary);
    }
    // Kept for ProcessAnimation, which may be given another workspace whose motion record does not
    // hold this clip's result.
    if (motion && w->rootMotion && previous && m_Memory.savedRootMotion)
        *m_Memory.savedRootMotion = *w->rootMotion;
    if (previous)
        DestroyClipOutput(previous, temporary);
}

void AnimationClipPlayable::SampleClips()
{
    if (m_Memory.clipConstant)
        Sample(NormalizedTime(GetTime()), *m_Memory.clipOutput, &m_CycleFraction);
}

void AnimationClipPlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    // Comes before the workspace test, so the output and the cycle fraction are brought up to date
    // even when there is nothing to write into.
    if (constant.clipsSampleInValuePass)
        SampleClips();
    AnimationWorkspace* w = output.workspace;
    if (!w)
        return;
    if (!m_Memory.clipConstant)
    {
        if (w->values)
        {
            if (m_WriteDefaults)
                FillValueArrayMask(*w->mask, 0);
            else
            {
                // The mask is opened fully and then narrowed: the root transform is taken out
                // because the root pass deals with it, and the floats follow the layer's mask.
                // Only then is the snapshot copied, since the copy obeys the mask.
                FillValueArrayMask(*w->mask, 1);
                ClearTransformMask(RootTransformTriple(constant), *w->mask);
                if (input.valueMask)
                    CopyValueArrayMaskFloats(*input.valueMask, *w->mask);
                if (input.layerSnapshot)
                    CopyValueArrayMasked(*input.layerSnapshot, *w->values, *w->mask);
            }
        }
        if (constant.isHumanoid)
        {
            // Merged with "or", so a clip without foot IK does not switch off what another clip
            // asked for.
            output.footIK |= m_FootIK;
            if (w->rootMotion)
                RootMotionRecordInit(*w->rootMotion);
            w->rootMotionValid = false;
            kinetra::ResetNodeHumanPoses(*w);
        }
        return;
    }
    // Must happen before the values are adjusted: removing motion from the root-motion node reads
    // the current, start and stop motion from this record.
    if (constant.hasGenericRootMotion && m_Memory.savedRootMotion && w->rootMotion)
        CopyMotionOutput(*w->rootMotion, *m_Memory.savedRootMotion, true, false, FullHumanPoseMask());

    const ValueArray* source = UnanimatedSource(constant, input, m_WriteDefaults);
    if (w->values && source && m_Memory.clipBinding && m_Memory.clipBinding->setClip)
    {
        // Takes the current sample from the output buffer; values the clip does not drive come
        // from the source chosen above.
        WriteClipSampleToValues(*source, m_Memory.clipOutput->m_Values, *m_Memory.clipBinding->setClip, 4, *w->values, *w->mask,
            m_WriteDefaults ? 0 : 1, input.valueMask);
        // The adjustment's own first test, made here: a plain clip without a root-motion node to take motion
        // from has nothing to adjust, and every frame of every such clip would pay the call.
        const ClipMuscleConstant& clipConstant = *m_Memory.clipConstant;
        const int32_t motionNode = RootMotionNode(constant);
        if (input.additive || (clipConstant.m_LoopTime && clipConstant.m_LoopBlend) || (motionNode >= 0 && w->rootMotion != nullptr))
        {
            kinetra::memory::KinetraAllocator temporary(kMemTempJobAlloc);
            // No root triple is given, so the whole value array is adjusted. A null value mask is
            // allowed and stands for every value.
            AdjustClipValues(clipConstant, *m_Memory.clipBinding->setClip, input.valueMask, input.additive, m_CycleFraction, constant.valueLayout,
                *w->values, *w->mask, temporary, nullptr, &constant, motionNode, w->rootMotion);
        }
    }

    if (constant.isHumanoid)
    {
        output.footIK |= m_FootIK;
        w->humanPoseValid |= m_AnimatesMuscles;
        if (w->humanPose && w->rootMotion)
        {
            // A mixer hands each input a fresh workspace: the pose stands on the motion this clip computed.
            if (m_Memory.savedRootMotion)
                CopyMotionOutput(*w->rootMotion, *m_Memory.savedRootMotion, false, true, FullHumanPoseMask());
            ClipMuscleInput sampleInput;
            FillSampleInput(constant, sampleInput);
            // The pose is evaluated against the motion record, which is why the saved motion is
            // restored first.
            EvaluateClipHumanPose(*m_Memory.clipConstant, sampleInput, m_Memory.clipOutput->m_Values, *w->rootMotion, *w->humanPose);
            if (input.additive)
                SubtractClipReferencePose(*m_Memory.clipConstant, *w->rootMotion, *w->humanPose);
            // Copied after the additive subtraction, so both poses start out identical.
            if (w->secondHumanPose)
                *w->secondHumanPose = *w->humanPose;
        }
    }
}

void AnimationClipPlayable::CollectAnimationClips(dynamic_array<AnimationClip*>& clips)
{
    if (m_Clip)
        clips.push_back(m_Clip);
    AnimationPlayable::CollectAnimationClips(clips);
}

void AnimationClipPlayable::CollectClipPlayables(dynamic_array<AnimationClipPlayable*>& playables)
{
    // Added even when no clip is set, unlike the clip list above, so a user of this list has to
    // expect playables without a clip.
    playables.push_back(this);
    AnimationPlayable::CollectClipPlayables(playables);
}

void AnimationClipPlayable::CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight)
{
    if (!m_Clip || !m_Memory.clipConstant || m_Clip->m_Events.empty())
        return;
    const bool includeStart = (m_EventFlags & kClipEventsIncludeStart) != 0;
    const bool stopAtTransition = (m_EventFlags & kClipEventsStopAtTransitionEnd) != 0;
    // A weight of zero normally silences the clip, but not on the update that includes the start
    // or the one that ends a transition, where the events at the edge are still due.
    if (m_EventState == 0 || (weight <= 0.0f && !includeStart && !stopAtTransition))
    {
        AnimationPlayable::CollectEventInfos(samples, weight);
        return;
    }
    ClipEventSample sample;
    sample.clip = m_Clip;
    sample.stateInfo = m_StateInfo;
    sample.clipInfo.clipInstanceID = m_Clip->GetInstanceID();
    sample.clipInfo.weight = weight;
    // The sign of this product is the direction of play, which decides below how whole cycles are
    // added and which way the start is widened.
    sample.speed = (m_StateMemory ? m_StateMemory->speedMultiplier : 1.0f) * m_Speed;
    sample.fireAtEnd = true;
    const float length = GetClipLength();
    // A clip of zero length divides by 1 here and at the transition test below, which keeps
    // infinities out of the event window.
    const float divisor = length != 0.0f ? length : 1.0f;
    float previousNormalized, currentNormalized;
    if (m_PreviousParameterTime >= 0.0f)
    {
        previousNormalized = m_PreviousParameterTime;
        currentNormalized = m_ParameterTime;
    }
    else
    {
        previousNormalized = m_PreviousTime / divisor;
        currentNormalized = static_cast<float>(GetTime()) / divisor;
    }
    int32_t w0 = 0, w1 = 0;
    sample.previousTime = ClipTimeFromNormalized(previousNormalized, &w0);
    sample.time = ClipTimeFromNormalized(currentNormalized, &w1);
    // Unrolls the loop so the window stays continuous. In a looping clip from 0 to 2 without
    // offsets, moving from 1.5 to 2.5 seconds yields clip times 1.5 and 0.5 with one cycle between
    // them, so the end becomes 2.5. Backward play subtracts instead. A clip that does not loop
    // counts no cycles and is left alone.
    if (w1 > w0 && sample.speed > 0.0f)
        sample.time += length * static_cast<float>(w1 - w0);
    else if (w1 < w0 && sample.speed < 0.0f)
        sample.time -= length * static_cast<float>(w0 - w1);

    // Moves the window's beginning a hair against the direction of play, so an event exactly on
    // the start lies inside it.
    if (includeStart)
        sample.previousTime += sample.speed >= 0.0f ? -1e-6f : 1e-6f;
    else if (stopAtTransition && m_Memory.clipConstant->m_LoopTime && m_StateMemory)
    {
        int32_t whole = 0;
        float g = ClipTimeFromNormalized(m_StateMemory->transitionStart, &whole, true);
        // A transition starting exactly on a cycle border belongs to the end of the finished
        // cycle: start 1.0 in a clip from 0 to 2 gives time 0 with one whole cycle, which becomes
        // 2.
        if (g == 0.0f && whole != 0)
            g += length;
        // The duration is in seconds or in clip lengths: with a length of 2, a start at 0.5 and a
        // duration of 0.25 lengths, the transition ends at 1 + 0.5 = 1.5.
        g += m_StateMemory->durationInSeconds ? m_StateMemory->transitionDuration : m_StateMemory->transitionDuration * length;
        // Rounding could leave the end just beside the stop time, and the whole-cycle test below
        // compares exactly, so a near hit is snapped onto it.
        if (std::fabs(g - m_Memory.clipConstant->m_StopTime) <= 1e-6f)
            g = m_Memory.clipConstant->m_StopTime;
        if (sample.time >= g)
        {
            sample.time = g;
            const float cycles = g / divisor;
            // When the transition ends on a whole cycle, as with 2 in a clip of length 2, the
            // sample is told not to fire at its end; at 1.5 the quotient is 0.75 and the end still
            // counts.
            if (cycles == std::floor(cycles))
                sample.fireAtEnd = false;
            // If the previous time already lies past the transition's end, the window shrinks to a
            // single point instead of running backwards.
            sample.previousTime = std::fmin(sample.previousTime, sample.time);
        }
    }
    // This clip's sample goes in ahead of whatever the base class adds.
    samples.push_back(sample);
    AnimationPlayable::CollectEventInfos(samples, weight);
}
