/*
 * Creates, resets, copies and destroys the records an avatar is evaluated with: the shared
 * constant, input, memory, workspace, avatar output and the node outputs. Records that hold others
 * are built step by step; when an allocation fails, the matching destroy function takes the partly
 * built record apart and the caller gets null. That works because the destroy functions hand over
 * pointers that were never filled as well. Memory must go back to the allocator it came from.
 * Values and motion of an avatar output are attached and released separately from its poses, so
 * they can be replaced while the poses stay.
 */
#include "Modules/Animation/Kinetra/AvatarRuntime.h"

#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"

namespace kinetra
{
namespace
{
// Ends the record's lifetime before returning its memory, as the allocator's Deallocate receives
// just the pointer. Null is accepted, which lets the destroy functions pass optional records
// without testing them.
template<class T>
void DestroyAvatarRecord(T* record, memory::Allocator& allocator)
{
    if (record != nullptr)
    {
        record->~T();
        allocator.Deallocate(record);
    }
}

uint32_t AvatarNodeCount(const Skeleton* skeleton) { return skeleton ? skeleton->m_NodeCount : 0; }

const Skeleton* AvatarHumanSkeleton(const AvatarConstant& constant)
{
    const Human* human = constant.m_Human.Get();
    return human ? human->m_Skeleton.Get() : nullptr;
}

HumanPose* NewAvatarHumanPose(memory::Allocator& allocator)
{
    HumanPose* pose = allocator.Construct<HumanPose>();
    if (pose != nullptr)
        InitializeHumanPose(*pose);
    return pose;
}
} // namespace

// Stores the given skeletons, poses and human by pointer and allocates only the node maps between
// them. The caller keeps ownership of what it passed in, also when null is returned, and must keep
// it alive as long as the constant. The root-motion pose and the skeleton name IDs are not filled
// here.
AvatarConstant* CreateAvatarConstant(Skeleton* skeleton, SkeletonPose* skeletonPose, SkeletonPose* defaultPose, Human* human,
                                     Skeleton* rootMotionSkeleton, int32_t rootMotionBoneIndex, const xform& rootMotionBoneX,
                                     memory::Allocator& allocator)
{
    AvatarConstant* c = allocator.Construct<AvatarConstant>();
    if (c == nullptr)
        return nullptr;
    c->m_AvatarSkeleton.Set(skeleton);
    c->m_AvatarSkeletonPose.Set(skeletonPose);
    c->m_DefaultPose.Set(defaultPose);
    c->m_Human.Set(human);
    c->m_RootMotionSkeleton.Set(rootMotionSkeleton);
    c->m_RootMotionBoneIndex = rootMotionBoneIndex;
    c->m_RootMotionBoneX = rootMotionBoneX;
    const Skeleton* humanSkeleton = human ? human->m_Skeleton.Get() : nullptr;
    bool ok = true;
    // A human takes precedence: with one, the human maps are built and the root-motion map is not,
    // even if a root-motion bone is given.
    if (human != nullptr)
    {
        const uint32_t humanNodes = AvatarNodeCount(humanSkeleton), avatarNodes = AvatarNodeCount(skeleton);
        if (humanNodes != 0)
        {
            int32_t* map = allocator.ConstructArray<int32_t>(humanNodes);
            c->m_HumanSkeletonIndexArray.Set(map);
            // The count follows the pointer, so a failed allocation never leaves a count that
            // promises entries.
            c->m_HumanSkeletonIndexCount = map ? humanNodes : 0;
            ok = map != nullptr;
            if (map != nullptr)
            {
                // Filled before matching, so that the map reads -1 throughout when there is no
                // avatar skeleton to match against.
                for (uint32_t i = 0; i < humanNodes; ++i)
                    map[i] = -1;
                if (skeleton != nullptr)
                    MapNodesById(map, *humanSkeleton, *skeleton);
            }
        }
        // A nonzero avatar node count implies that the skeleton exists, which is why it is
        // dereferenced below without a test of its own. The forward map has to be finished first,
        // since the reverse map is its inversion.
        if (ok && avatarNodes != 0)
        {
            int32_t* reverse = allocator.ConstructArray<int32_t>(avatarNodes);
            c->m_HumanSkeletonReverseIndexArray.Set(reverse);
            c->m_HumanSkeletonReverseIndexCount = reverse ? avatarNodes : 0;
            ok = reverse != nullptr;
            if (reverse != nullptr && humanSkeleton != nullptr)
                InvertNodeMap(reverse, c->m_HumanSkeletonIndexArray.Get(), *humanSkeleton, *skeleton);
            else if (reverse != nullptr)
                for (uint32_t i = 0; i < avatarNodes; ++i)
                    reverse[i] = -1;
        }
    }
    else if (rootMotionBoneIndex != -1 && AvatarNodeCount(rootMotionSkeleton) != 0)
    {
        // Reached only without a human. The map has one entry per root-motion node, holding an
        // avatar node index or -1.
        const uint32_t n = rootMotionSkeleton->m_NodeCount;
        int32_t* map = allocator.ConstructArray<int32_t>(n);
        c->m_RootMotionSkeletonIndexArray.Set(map);
        c->m_RootMotionSkeletonIndexCount = map ? n : 0;
        ok = map != nullptr;
        if (map != nullptr)
        {
            for (uint32_t i = 0; i < n; ++i)
                map[i] = -1;
            if (skeleton != nullptr)
                MapNodesById(map, *rootMotionSkeleton, *skeleton);
        }
    }
    if (!ok)
    {
        DestroyAvatarConstant(c, allocator);
        return nullptr;
    }
    return c;
}

// Frees the three maps and the constant itself. The skeletons, poses and human it points to belong
// to the caller of CreateAvatarConstant and are left alone.
void DestroyAvatarConstant(AvatarConstant* c, memory::Allocator& allocator)
{
    if (c == nullptr)
        return;
    allocator.Deallocate(c->m_HumanSkeletonIndexArray.Get());
    allocator.Deallocate(c->m_HumanSkeletonReverseIndexArray.Get());
    allocator.Deallocate(c->m_RootMotionSkeletonIndexArray.Get());
    allocator.Deallocate(c);
}

AvatarInput* CreateAvatarInput(memory::Allocator& allocator) { return allocator.Construct<AvatarInput>(); }
void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator) { DestroyAvatarRecord(input, allocator); }

AvatarMemory* CreateAvatarMemory(memory::Allocator& allocator)
{
    AvatarMemory* memory = allocator.Construct<AvatarMemory>();
    if (memory != nullptr)
    {
        memory->m_PivotWeight = 0.5f;
        memory->m_FirstEval = true;
        memory->m_SkeletonPoseOutputReady = false;
    }
    return memory;
}
void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator) { DestroyAvatarRecord(memory, allocator); }

// The three scratch poses are sized by the human skeleton, not the avatar's. Without human nodes
// or without an avatar skeleton the workspace is still returned, but no poses are allocated, so
// null here means only that memory ran out.
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& constant, memory::Allocator& allocator)
{
    AvatarWorkspace* w = allocator.Construct<AvatarWorkspace>();
    if (w == nullptr)
        return nullptr;
    const uint32_t nodes = AvatarNodeCount(AvatarHumanSkeleton(constant));
    if (nodes != 0 && !constant.m_AvatarSkeleton.IsNull())
    {
        w->m_BodySkeletonPoseWs = NewPose(nodes, allocator);
        w->m_BodySkeletonPoseWsA = NewPose(nodes, allocator);
        w->m_BodySkeletonPoseWsB = NewPose(nodes, allocator);
        // Tested once after all three attempts; the destroy call releases whichever of them
        // succeeded.
        if (!w->m_BodySkeletonPoseWs || !w->m_BodySkeletonPoseWsA || !w->m_BodySkeletonPoseWsB)
        {
            DestroyAvatarWorkspace(w, allocator);
            return nullptr;
        }
    }
    return w;
}

void DestroyAvatarWorkspace(AvatarWorkspace* w, memory::Allocator& allocator)
{
    if (w == nullptr)
        return;
    FreePose(w->m_BodySkeletonPoseWsB, allocator);
    FreePose(w->m_BodySkeletonPoseWsA, allocator);
    FreePose(w->m_BodySkeletonPoseWs, allocator);
    allocator.Deallocate(w);
}

// The poses depend on both flags. A full output gets a local and a global pose, a reduced human
// one only the local pose, and a reduced one without a human neither. The two human poses depend
// on the human alone. Values, mask and motion are left to AttachAvatarOutputValues.
AvatarOutput* CreateAvatarOutput(const AvatarConstant& constant, bool reduced, memory::Allocator& allocator)
{
    AvatarOutput* o = allocator.Construct<AvatarOutput>();
    if (o == nullptr)
        return nullptr;
    const uint32_t nodes = AvatarNodeCount(constant.m_AvatarSkeleton.Get());
    const bool human = !constant.m_Human.IsNull();
    bool ok = true;
    if (nodes != 0 && (!reduced || human))
    {
        o->m_LocalPose = NewPose(nodes, allocator);
        ok = o->m_LocalPose != nullptr;
        if (ok && !reduced)
        {
            o->m_GlobalPose = NewAffinePose(nodes, allocator);
            ok = o->m_GlobalPose != nullptr;
        }
    }
    if (ok && human)
    {
        o->m_BaseHumanPose = NewAvatarHumanPose(allocator);
        o->m_HumanPose = NewAvatarHumanPose(allocator);
        ok = o->m_BaseHumanPose && o->m_HumanPose;
    }
    if (!ok)
    {
        DestroyAvatarOutput(o, allocator);
        return nullptr;
    }
    return o;
}

// All or nothing: on failure the output holds no motion, values or mask. Existing pointers are
// overwritten without being freed, so values attached earlier must be released before attaching
// again.
bool AttachAvatarOutputValues(AvatarOutput& o, bool withMotion, const ValueArrayConstant* values, memory::Allocator& allocator)
{
    if (withMotion)
    {
        o.m_MotionOutput = allocator.Construct<MotionOutput>();
        if (o.m_MotionOutput != nullptr)
            ResetMotionOutput(*o.m_MotionOutput);
    }
    o.m_Values = CreateValueArray(values, allocator);
    o.m_ValueMask = CreateValueArrayMask(values, allocator);
    // Missing motion counts as a failure only if it was asked for.
    if ((withMotion && !o.m_MotionOutput) || !o.m_Values || !o.m_ValueMask)
    {
        ReleaseAvatarOutputValues(o, allocator);
        return false;
    }
    return true;
}

void ReleaseAvatarOutputValues(AvatarOutput& o, memory::Allocator& allocator)
{
    DestroyAvatarRecord(o.m_MotionOutput, allocator);
    DestroyValueArray(o.m_Values, allocator);
    DestroyValueArrayMask(o.m_ValueMask, allocator);
    // Cleared because the output lives on: DestroyAvatarOutput would otherwise free the same
    // records a second time.
    o.m_MotionOutput = nullptr;
    o.m_Values = nullptr;
    o.m_ValueMask = nullptr;
}

// Also frees attached values, mask and motion, so no separate release is needed beforehand.
void DestroyAvatarOutput(AvatarOutput* o, memory::Allocator& allocator)
{
    if (o == nullptr)
        return;
    DestroyValueArray(o->m_Values, allocator);
    DestroyValueArrayMask(o->m_ValueMask, allocator);
    FreePose(o->m_LocalPose, allocator);
    FreeAffinePose(o->m_GlobalPose, allocator);
    DestroyAvatarRecord(o->m_MotionOutput, allocator);
    DestroyAvatarRecord(o->m_HumanPose, allocator);
    DestroyAvatarRecord(o->m_BaseHumanPose, allocator);
    allocator.Deallocate(o);
}

AnimationNodeOutput* CreateAnimationNodeOutput(const ValueArrayConstant* values, bool hasMotion, bool isHuman, bool noBasePose,
                                               memory::Allocator& allocator)
{
    // The layout is counted once for both records.
    return CreateAnimationNodeOutputOfCounts(values != nullptr ? CountValues(*values) : ValueArrayCounts(), hasMotion, isHuman, noBasePose, allocator);
}

// Values and mask are required even for empty counts. Root motion is made for a human as well as
// for motion, so isHuman alone yields a motion record and a human pose, plus a second human pose
// unless noBasePose is set.
AnimationNodeOutput* CreateAnimationNodeOutputOfCounts(const ValueArrayCounts& counts, bool hasMotion, bool isHuman, bool noBasePose,
                                                       memory::Allocator& allocator)
{
    AnimationNodeOutput* o = allocator.Construct<AnimationNodeOutput>();
    if (o == nullptr)
        return nullptr;
    o->values = CreateValueArrayOfCounts(counts, allocator);
    o->mask = CreateValueArrayMaskOfCounts(counts, allocator);
    bool ok = o->values && o->mask;
    if (ok && (hasMotion || isHuman))
    {
        o->rootMotion = allocator.Construct<MotionOutput>();
        ok = o->rootMotion != nullptr;
        if (ok)
            ResetMotionOutput(*o->rootMotion);
    }
    if (ok && isHuman)
    {
        o->humanPose = NewAvatarHumanPose(allocator);
        ok = o->humanPose != nullptr;
        if (ok && !noBasePose)
        {
            o->secondHumanPose = NewAvatarHumanPose(allocator);
            ok = o->secondHumanPose != nullptr;
        }
    }
    // Each step above runs only while the earlier ones succeeded, so the record may be cut off at
    // any point here.
    if (!ok)
    {
        DestroyAnimationNodeOutput(o, allocator);
        return nullptr;
    }
    return o;
}

void DestroyAnimationNodeOutput(AnimationNodeOutput* o, memory::Allocator& allocator)
{
    if (o == nullptr)
        return;
    DestroyValueArray(o->values, allocator);
    DestroyValueArrayMask(o->mask, allocator);
    DestroyAvatarRecord(o->rootMotion, allocator);
    DestroyAvatarRecord(o->humanPose, allocator);
    DestroyAvatarRecord(o->secondHumanPose, allocator);
    allocator.Deallocate(o);
}

// Assigning a freshly constructed value restores the defaults of all fields, with no list of them
// to maintain here.
void ResetMotionOutput(MotionOutput& o)
{
    o = MotionOutput();
}

// The flag is cleared even when the node has no motion record, so a reset node never claims valid
// motion.
void ResetNodeMotionOutput(AnimationNodeOutput& o)
{
    if (o.rootMotion != nullptr)
        ResetMotionOutput(*o.rootMotion);
    o.rootMotionValid = false;
}

// One flag covers both poses, so they are reset together; either may be absent, depending on how
// the node was created.
void ResetNodeHumanPoses(AnimationNodeOutput& o)
{
    if (o.humanPose != nullptr)
        ResetHumanPose(*o.humanPose);
    if (o.secondHumanPose != nullptr)
        ResetHumanPose(*o.secondHumanPose);
    o.humanPoseValid = false;
}

// CopyMotionOutput takes the destination first, unlike CopyValueArray and this function. Nothing
// is copied when either node lacks a motion record, and rootMotionValid of the destination stays
// as it was.
void CopyNodeMotionOutput(const AnimationNodeOutput& s, AnimationNodeOutput& d, bool hasMotion, bool isHuman,
                          const HumanPoseMask& mask)
{
    if (s.rootMotion != nullptr && d.rootMotion != nullptr)
        CopyMotionOutput(*d.rootMotion, *s.rootMotion, hasMotion, isHuman, mask);
}

// The two poses are copied independently: a destination created with noBasePose receives the first
// and skips the second.
void CopyNodeHumanPoses(const AnimationNodeOutput& s, AnimationNodeOutput& d, const HumanPoseMask& mask)
{
    if (s.humanPose != nullptr && d.humanPose != nullptr)
        CopyHumanPoseMasked(*d.humanPose, *s.humanPose, mask);
    if (s.secondHumanPose != nullptr && d.secondHumanPose != nullptr)
        CopyHumanPoseMasked(*d.secondHumanPose, *s.secondHumanPose, mask);
}

// Copies into records the destination already has and allocates nothing, so parts missing on
// either side are skipped. The two validity flags are not carried over; a caller that relies on
// them must set them itself.
void CopyAnimationNodeOutput(const AnimationNodeOutput& s, AnimationNodeOutput& d, bool hasMotion, bool isHuman,
                             const HumanPoseMask& mask)
{
    if (s.values && d.values)
        CopyValueArray(*s.values, *d.values);
    if (s.mask && d.mask)
        CopyValueArrayMask(*s.mask, *d.mask);
    CopyNodeMotionOutput(s, d, hasMotion, isHuman, mask);
    if (isHuman)
        CopyNodeHumanPoses(s, d, mask);
}

// Pairs the stored names m_Skeleton and m_SkeletonPose with the names AvatarConstant::Transfer
// asks for. The upgrade of an old avatar needs both fields, so the renames have to be registered
// before such data is read.
void RegisterAvatarConstantRenames()
{
    RegisterRenamedField("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
    RegisterRenamedField("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
}
} // namespace kinetra
