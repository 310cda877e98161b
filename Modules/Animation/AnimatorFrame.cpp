// The Animator's bindings to its hierarchy and its two frame callbacks. Prepare: the root values of every
// bound playable are evaluated on the job workers (one job per Animator), the clip events collected
// there are fired on the main thread, then the root is moved. Process: one job per transform hierarchy
// evaluates the full poses of its Animators and writes their transforms; the properties follow on the main
// thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/AnimationEvents.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/HierarchyJobOrder.h"
#include "Modules/Animation/StateMachineBehaviours.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/AnimatorHumanoid.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/RootMotion.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Motion.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/TakenBlocks.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
// Bindings kinds of transform channels.
enum : int32_t
{
    kChannelPosition = 1,
    kChannelRotation = 2,
    kChannelScale = 3,
    kChannelEuler = 4,
};

// Object mode bit 0: objects destroyed from inside animation callbacks wait until the callback returns.
constexpr uint32_t kAnimationCallbackMode = 1;

// What the transform writes of an Animator that animates physics mark besides their channels: the systems
// that follow animation flushes (physics moves a body so written instead of teleporting it).
uint64_t AnimatePhysicsSystems(int32_t updateMode)
{
    return updateMode == 1 ? TransformChangeDispatchGetSystemsMask(1u << kTransformChangeAnimationFlush) : 0;
}

struct HierarchyEntry
{
    uint32_t hash;
    Transform* transform;
};

// Depth first, the transform before its children; the root's own name is not part of any path, and a path
// below one of its children continues with "/" even when that child's name is empty.
void CollectHierarchyBindings(Transform& transform, uint32_t state, bool isRoot, dynamic_array<HierarchyEntry>& entries)
{
    entries.push_back(HierarchyEntry{CRC32Finish(state), &transform});
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
    {
        Transform* child = transform.GetChild(i);
        GameObject* go = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        uint32_t childState = state;
        if (!isRoot)
            childState = CRC32Update(childState, "/", 1);
        const char* name = go->GetName();
        childState = CRC32Update(childState, name, std::strlen(name));
        CollectHierarchyBindings(*child, childState, false, entries);
    }
}

Transform* FindEntry(const dynamic_array<HierarchyEntry>& entries, uint32_t hash)
{
    for (const HierarchyEntry& entry : entries)
        if (entry.hash == hash)
            return entry.transform;
    return nullptr;
}

Transform* AnimatorTransform(const Animator& animator)
{
    GameObject* go = animator.GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<Transform>() : nullptr;
}

bool IsActive(const Animator& animator)
{
    GameObject* go = animator.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

AnimationPlayable* BoundPlayable(const AnimatorOutputBinding& binding)
{
    Playable* source = binding.source.Get();
    if (source == nullptr || (source->GetFlags() & kPlayableDestroyed) != 0)
        return nullptr;
    if (AnimationPlayable* animation = AsAnimationPlayable(source))
        return animation;
    return GetAnimationInput(source, binding.sourcePort);
}

void DeallocateTree(AnimationPlayable& playable)
{
    playable.DeallocateBindings();
    for (int32_t i = 0; i < playable.GetInputCount(); ++i)
        if (AnimationPlayable* input = GetAnimationInput(&playable, i))
            DeallocateTree(*input);
}

// Algorithm of the bound trees: a playable whose bindings went stale binds again, then its inputs; with
// every set, each playable binds again whatever it held (binding the Animator's trees).
void RebindAnimationPlayableTree(AnimationPlayable& playable, const PlayableEvalConstant& constant, bool every = false)
{
    if (every || playable.m_BindingsDirty || !playable.m_BindingsAllocated)
    {
        playable.DeallocateBindings();
        playable.AllocateBindings(constant);
    }
    for (int32_t i = 0; i < playable.GetInputCount(); ++i)
        if (AnimationPlayable* input = GetAnimationInput(&playable, i))
            RebindAnimationPlayableTree(*input, constant, every);
    playable.m_RebindNeeded = false;
}

uint32_t AnimatorMessageBit(const MessageIdentifier& message)
{
    return message.messageID >= 0 && message.messageID < 32 ? 1u << message.messageID : 0u;
}

Vector3f ToVector(const kinetra::float3& v) { return Vector3f(v.x, v.y, v.z); }

// Writes each bound property from its value; a target is notified once for every run of consecutive
// bindings of it whose writes changed something.
template<class Value, class Write>
void WriteBoundPropertyRuns(dynamic_array<BoundProperty>& bindings, const Value* values, uint32_t count, Write&& write)
{
    if (bindings.empty())
        return;
    Object* pending = nullptr;
    auto flush = [&pending] {
        if (pending != nullptr)
            NotifyAnimatedObject(*pending);
        pending = nullptr;
    };
    for (size_t i = 0; i < bindings.size() && i < count; ++i)
    {
        BoundProperty& p = bindings[i];
        if (p.kind == kBoundNone)
        {
            flush();
            continue;
        }
        if (pending != nullptr && pending != p.target)
            flush();
        if (write(p, values[i]))
            pending = p.target;
        else
            flush();
    }
    flush();
}

bool WriteFloatProperty(BoundProperty& p, float value) { return BoundPropertySetFloat(p, value); }
bool WriteObjectReferenceProperty(BoundProperty& p, int32_t value) { return BoundPropertySetObjectReference(p, value); }

// An exposed transform takes its scale when a scale binding addresses its node or an ancestor of it; the
// bones of a human skeleton keep theirs.
void MarkExposedScales(AnimatorSkeletonPose& pose, const ClipSetBindings& set, bool human)
{
    const kinetra::AvatarConstant& avatar = *pose.avatar;
    const kinetra::Skeleton& skeleton = *avatar.m_AvatarSkeleton;
    dynamic_array<uint8_t> marks(kMemTempAlloc);
    marks.resize(skeleton.m_NodeCount, 0);
    for (uint64_t i = 0; i < set.transformBindingCount; ++i)
        if (set.transformBindings[i].attribute == kChannelScale)
        {
            const int32_t node = kinetra::FindNodeById(skeleton, set.transformBindings[i].path);
            if (node >= 0)
                marks[size_t(node)] = 1;
        }
    for (uint32_t n = 1; n < skeleton.m_NodeCount; ++n)
    {
        const int32_t parent = skeleton.m_Node[n].m_ParentId;
        if (parent >= 0 && static_cast<uint32_t>(parent) < n)
            marks[n] |= marks[size_t(parent)];
        if (human && pose.humanNodes[n] != -1)
            marks[n] = 0;
    }
    for (AnimatorExposedTransform& e : pose.exposed)
        e.scale = e.poseNode >= 0 && marks[size_t(e.poseNode)] != 0;
}
Quaternionf ToQuaternion(const kinetra::float4& q) { return Quaternionf(q.x, q.y, q.z, q.w); }

// The count of transform bindings to evaluate: every binding after it is constant in all clips and holds
// what the scene holds already (the bound transforms, or without them the avatar's skeleton pose). A binding
// with nothing to compare against is no reason to keep it; a constant that differs keeps itself and every
// binding before it.
template<class FindTarget>
uint64_t TrimConstantTransformBindings(const ClipSetBindings& set, FindTarget&& findTarget, const kinetra::AvatarConstant* avatar, bool useTransforms)
{
    const uint64_t count = set.transformBindingCount;
    const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(set.transformEvaluationCount, 0)), count);
    // The constants of those bindings close the list of every non-animated binding's constants.
    uint64_t tail = 0;
    for (uint64_t i = first; i < count; ++i)
        tail += static_cast<uint64_t>(BindingValueCount(set.transformBindings[i].attribute));
    if (tail > set.constantValueCount || (tail > 0 && set.constantValues == nullptr))
        return count;
    const float* constants = set.constantValues + (set.constantValueCount - tail);
    const kinetra::Skeleton* skeleton = avatar != nullptr ? avatar->m_AvatarSkeleton.Get() : nullptr;
    const kinetra::SkeletonPose* pose = avatar != nullptr ? avatar->m_AvatarSkeletonPose.Get() : nullptr;
    constexpr float kRadiansToDegrees = 57.295776f;
    uint64_t result = first;
    for (uint64_t i = first; i < count; ++i)
    {
        const TransformBinding& binding = set.transformBindings[i];
        const int32_t c = BindingValueCount(binding.attribute);
        const float* constant = constants;
        constants += c;
        Vector3f position, scale;
        Quaternionf rotation;
        if (useTransforms)
        {
            const Transform* transform = findTarget(i, binding.path);
            if (transform == nullptr)
                continue;
            position = TransformGetLocalPosition(*transform);
            rotation = TransformGetLocalRotation(*transform);
            scale = TransformGetLocalScale(*transform);
        }
        else
        {
            const int32_t node = skeleton != nullptr ? kinetra::FindNodeById(*skeleton, binding.path) : -1;
            if (node < 0 || pose == nullptr || static_cast<uint32_t>(node) >= pose->m_Count)
                continue;
            const kinetra::xform& x = pose->m_X[node];
            position = ToVector(x.t);
            rotation = ToQuaternion(x.q);
            scale = ToVector(x.s);
        }
        float scene[4];
        switch (binding.attribute)
        {
            case kChannelPosition: scene[0] = position.x, scene[1] = position.y, scene[2] = position.z; break;
            case kChannelRotation: scene[0] = rotation.x, scene[1] = rotation.y, scene[2] = rotation.z, scene[3] = rotation.w; break;
            case kChannelScale: scene[0] = scale.x, scene[1] = scale.y, scene[2] = scale.z; break;
            case kChannelEuler:
            {
                const Vector3f euler = QuaternionToEuler(rotation, kOrderZXY) * kRadiansToDegrees;
                scene[0] = euler.x, scene[1] = euler.y, scene[2] = euler.z;
                break;
            }
            default: continue;
        }
        for (int32_t k = 0; k < c; ++k)
            if (!(std::fabs(scene[k] - constant[k]) <= 1e-5f))
            {
                result = i + 1;
                break;
            }
    }
    return result;
}

// Clips may sample only the values their bindings need when every value of the layout lies inside that
// count: a constant sorted before the last animated binding can sit past it in a clip's own value order.
bool ClipsCoverLayout(const AnimationSet& set, const kinetra::ValueArrayCounts& counts)
{
    auto covers = [](const int16_t* map, uint32_t slots, int32_t width, int32_t needed) {
        for (uint32_t i = 0; map != nullptr && i < slots; ++i)
            if (map[i] >= 0 && map[i] + width > needed)
                return false;
        return true;
    };
    for (uint32_t i = 0; i < set.clipCount; ++i)
    {
        const AnimationSetClip& c = set.clips[i];
        if (!covers(c.positionMap, counts.position, 3, c.valueCount) || !covers(c.rotationMap, counts.quaternion, 4, c.valueCount) ||
            !covers(c.eulerMap, counts.quaternion, 3, c.valueCount) || !covers(c.scaleMap, counts.scale, 3, c.valueCount) ||
            !covers(c.floatMap, counts.floats, 1, c.valueCount) || !covers(c.objectReferenceMap, counts.ints, 1, c.valueCount))
            return false;
    }
    return true;
}

// The system's own playable kinds answer only through their inputs, so a tree of nothing else answers
// false whatever its connections; a kind of another make (or one derived from them) may answer by its state.
// Every node the inputs pass through must be of the kept graph, whose shape alone is watched: a connection
// made in another graph moves only that graph's shape.
bool AnswersOnlyThroughInputs(AnimationPlayable& playable, const PlayableGraph* graph)
{
    // The kinds are told by their type names' addresses, which a full comparison would spend a string
    // compare on for every kind a node is not; a kind whose name were not the one record only costs a walk.
    const char* const kind = typeid(playable).name();
    if (kind != typeid(AnimationMixerPlayable).name() && kind != typeid(AnimationClipPlayable).name() &&
        kind != typeid(AnimationPosePlayable).name() && kind != typeid(AnimationStateMachineMixerPlayable).name() &&
        kind != typeid(AnimationLayerMixerPlayable).name() && kind != typeid(AnimatorControllerPlayable).name())
        return false;
    const int32_t count = playable.GetInputCount();
    for (int32_t i = 0; i < count; ++i)
    {
        // The steps of GetAnimationInput, each node met checked.
        const Playable* current = &playable;
        while (i < current->GetInputCount())
        {
            Playable* source = current->GetInput(i).connection;
            if (source == nullptr || source == kPlayableConnectionMarker)
                break;
            if (source->GetGraph() != graph)
                return false;
            if (source->GetOutputKind() == kAnimationPlayableOutputKind)
            {
                if (!AnswersOnlyThroughInputs(*static_cast<AnimationPlayable*>(source), graph))
                    return false;
                break;
            }
            current = source;
        }
    }
    return true;
}
} // namespace

// What one Animator's evaluation reads besides its bindings: the defaults and the pose.
struct BindingRecords
{
    kinetra::ValueArray* defaults = nullptr;
    AnimationWorkspace* pose = nullptr;
};

// The records an Animator over one clip set made first (before the scene's values went in), laid out in two
// images (the defaults and masks of the binding allocator, the pose of the avatar allocator) with the
// offsets of each record and of the pose's parts, and the hierarchy it bound: the next
// Animator over the set copies the image, and with a hierarchy of the same paths takes its targets by
// position.
struct AnimatorBindingTemplate
{
    const ClipSetBindings* set = nullptr;
    bool rootMotion = false;
    // The transform bindings the records' layout keeps.
    uint32_t evaluatedTransforms = 0;
    // Path hashes of the hierarchy, depth first; per binding (transforms, floats, object references) the
    // position of its target among them, -1 for none.
    dynamic_array<uint32_t> paths{kMemAnimation};
    dynamic_array<int32_t> targets{kMemAnimation};
    uint8_t* image = nullptr;
    size_t imageSize = 0;
    size_t defaults = 0;
    uint8_t* poseImage = nullptr;
    size_t poseImageSize = 0;
    size_t pose = 0, values = 0, mask = 0;
    // Offset of the pose's root-motion record in the pose image; SIZE_MAX without one.
    size_t rootMotionRecord = SIZE_MAX;
};

void DestroyAnimatorBindingTemplate(AnimatorBindingTemplate* bindingTemplate)
{
    if (bindingTemplate == nullptr)
        return;
    if (bindingTemplate->image != nullptr)
        ORVIX_FREE(kMemAnimation, bindingTemplate->image);
    if (bindingTemplate->poseImage != nullptr)
        ORVIX_FREE(kMemAnimation, bindingTemplate->poseImage);
    OrvixDelete(bindingTemplate, kMemAnimation);
}

namespace
{
void DestroyBindingRecords(BindingRecords& records, kinetra::AvatarOutput& output, kinetra::memory::Allocator& allocator,
    kinetra::memory::Allocator& poseAllocator)
{
    if (records.defaults != nullptr)
        kinetra::DestroyValueArray(records.defaults, allocator);
    // The pose's values, mask and motion are the output's to give back.
    if (records.pose != nullptr)
    {
        records.pose->values = nullptr;
        records.pose->mask = nullptr;
        records.pose->rootMotion = nullptr;
        kinetra::DestroyAnimationNodeOutput(records.pose, poseAllocator);
    }
    kinetra::ReleaseAvatarOutputValues(output, poseAllocator);
    records = BindingRecords();
}

// The evaluation's workspace over the avatar output: the values, mask and motion attached to the output for
// the layout, and human poses of its own. False when a record cannot be had.
bool MakeOutputWorkspace(kinetra::AvatarOutput& output, const kinetra::ValueArrayConstant& layout, bool rootMotion, bool humanoid,
    bool noSecondHumanPose, kinetra::memory::Allocator& allocator, AnimationWorkspace*& workspace)
{
    workspace = allocator.Construct<AnimationWorkspace>();
    if (workspace == nullptr || !kinetra::AttachAvatarOutputValues(output, rootMotion || humanoid, &layout, allocator))
        return false;
    workspace->values = output.m_Values;
    workspace->mask = output.m_ValueMask;
    workspace->rootMotion = output.m_MotionOutput;
    if (!humanoid)
        return true;
    for (kinetra::HumanPose** pose : {&workspace->humanPose, &workspace->secondHumanPose})
    {
        if (pose == &workspace->secondHumanPose && noSecondHumanPose)
            break;
        *pose = allocator.Construct<kinetra::HumanPose>();
        if (*pose == nullptr)
            return false;
        kinetra::InitializeHumanPose(**pose);
    }
    return true;
}

// The defaults and masks from the allocator, the pose over the output from the pose allocator. False when
// any record cannot be had (the caller destroys what was made).
bool MakeBindingRecords(const kinetra::ValueArrayConstant& layout, bool rootMotion, bool humanoid, bool noSecondHumanPose,
    kinetra::memory::Allocator& allocator, kinetra::memory::Allocator& poseAllocator, kinetra::AvatarOutput& output, BindingRecords& records)
{
    records.defaults = kinetra::CreateValueArray(&layout, allocator);
    const bool pose = MakeOutputWorkspace(output, layout, rootMotion, humanoid, noSecondHumanPose, poseAllocator, records.pose);
    return records.defaults != nullptr && pose;
}

bool BindingTemplateMatches(const AnimatorBindingTemplate& bindingTemplate, const dynamic_array<HierarchyEntry>& entries)
{
    if (bindingTemplate.paths.size() != entries.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (bindingTemplate.paths[i] != entries[i].hash)
            return false;
    return true;
}

// The hierarchy a template's targets are positions in: its path hashes, and per binding (transforms,
// floats, object references) the position of the target the binding found.
template<class FindTarget>
void SetTemplateHierarchy(AnimatorBindingTemplate& t, const ClipSetBindings& set, const dynamic_array<HierarchyEntry>& entries, FindTarget&& findTarget)
{
    t.paths.resize_uninitialized(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        t.paths[i] = entries[i].hash;
    const uint64_t bindings = set.transformBindingCount + set.floatBindingCount + set.objectReferenceBindingCount;
    dynamic_array<int32_t> targets(kMemAnimation);
    targets.resize_uninitialized(static_cast<size_t>(bindings));
    auto position = [&entries](const Transform* transform) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].transform == transform)
                return static_cast<int32_t>(i);
        return -1;
    };
    uint64_t at = 0;
    for (uint64_t i = 0; i < set.transformBindingCount; ++i, ++at)
        targets[static_cast<size_t>(at)] = position(findTarget(at, set.transformBindings[i].path));
    for (uint64_t i = 0; i < set.floatBindingCount; ++i, ++at)
        targets[static_cast<size_t>(at)] = position(findTarget(at, set.floatBindings[i].path));
    for (uint64_t i = 0; i < set.objectReferenceBindingCount; ++i, ++at)
        targets[static_cast<size_t>(at)] = position(findTarget(at, set.objectReferenceBindings[i].path));
    t.targets.swap(targets);
}

// The records of a non-human pose made again into two images (the value records are relative inside);
// null when memory runs out.
AnimatorBindingTemplate* CreateBindingTemplate(const ClipSetBindings& set, const kinetra::ValueArrayConstant& layout, const kinetra::ValueArrayCounts& counts, uint32_t evaluatedTransforms,
    bool rootMotion, const BindingRecords& made)
{
    if (made.pose == nullptr || made.pose->humanPose != nullptr)
        return nullptr;
    // The records' sizes with every alignment's worst padding: their values are 64-aligned.
    const uint64_t valueBytes = kinetra::ValueArrayBlockSize(counts) + 64;
    const uint64_t maskBytes = sizeof(kinetra::ValueArrayMask) + 16 + counts.position + counts.quaternion + counts.scale + counts.floats + counts.ints;
    const uint64_t bound = valueBytes + 64;
    const uint64_t poseBound = valueBytes + maskBytes + sizeof(AnimationWorkspace) + sizeof(RootMotionRecord) + 64;
    uint8_t* image = static_cast<uint8_t*>(AllocateWithLabel(static_cast<size_t>(bound), 64, kMemAnimation, kAllowFailure, __FILE__, __LINE__));
    uint8_t* poseImage = image != nullptr
        ? static_cast<uint8_t*>(AllocateWithLabel(static_cast<size_t>(poseBound), 64, kMemAnimation, kAllowFailure, __FILE__, __LINE__))
        : nullptr;
    auto freeImages = [&] {
        ORVIX_FREE(kMemAnimation, image);
        ORVIX_FREE(kMemAnimation, poseImage);
    };
    if (poseImage == nullptr)
    {
        freeImages();
        return nullptr;
    }
    kinetra::memory::InPlaceAllocator place(image, bound);
    kinetra::memory::InPlaceAllocator posePlace(poseImage, poseBound);
    BindingRecords records;
    // The output attached here is the image's: a copy of the image attaches the copied records.
    kinetra::AvatarOutput imageOutput;
    if (!MakeBindingRecords(layout, made.pose->rootMotion != nullptr, false, true, place, posePlace, imageOutput, records))
    {
        freeImages();
        return nullptr;
    }
    AnimatorBindingTemplate* t = OrvixNew<AnimatorBindingTemplate>(kMemAnimation);
    if (t == nullptr)
    {
        freeImages();
        return nullptr;
    }
    auto offset = [image](const void* p) { return static_cast<size_t>(static_cast<const uint8_t*>(p) - image); };
    auto poseOffset = [poseImage](const void* p) { return static_cast<size_t>(static_cast<const uint8_t*>(p) - poseImage); };
    t->set = &set;
    t->rootMotion = rootMotion;
    t->evaluatedTransforms = evaluatedTransforms;
    t->image = image;
    t->imageSize = static_cast<size_t>(place.BytesUsed());
    t->defaults = offset(records.defaults);
    t->poseImage = poseImage;
    t->poseImageSize = static_cast<size_t>(posePlace.BytesUsed());
    t->pose = poseOffset(records.pose);
    t->values = poseOffset(records.pose->values);
    t->mask = poseOffset(records.pose->mask);
    t->rootMotionRecord = records.pose->rootMotion != nullptr ? poseOffset(records.pose->rootMotion) : SIZE_MAX;
    return t;
}

// The template's images copied into one piece of each allocator and their records placed on them; false
// when a piece cannot be had.
bool CopyBindingRecords(const AnimatorBindingTemplate& t, kinetra::memory::Allocator& allocator, kinetra::memory::Allocator& poseAllocator,
    kinetra::AvatarOutput& output, BindingRecords& records)
{
    uint8_t* base = static_cast<uint8_t*>(allocator.Allocate(t.imageSize, 64));
    uint8_t* poseBase = base != nullptr ? static_cast<uint8_t*>(poseAllocator.Allocate(t.poseImageSize, 64)) : nullptr;
    if (poseBase == nullptr)
        return false;
    std::memcpy(base, t.image, t.imageSize);
    std::memcpy(poseBase, t.poseImage, t.poseImageSize);
    records.defaults = reinterpret_cast<kinetra::ValueArray*>(base + t.defaults);
    records.pose = reinterpret_cast<AnimationWorkspace*>(poseBase + t.pose);
    records.pose->values = reinterpret_cast<kinetra::ValueArray*>(poseBase + t.values);
    records.pose->mask = reinterpret_cast<kinetra::ValueArrayMask*>(poseBase + t.mask);
    records.pose->rootMotion = t.rootMotionRecord != SIZE_MAX ? reinterpret_cast<RootMotionRecord*>(poseBase + t.rootMotionRecord) : nullptr;
    output.m_Values = records.pose->values;
    output.m_ValueMask = records.pose->mask;
    output.m_MotionOutput = records.pose->rootMotion;
    return true;
}
} // namespace

// The frame passes reach the Animator's records through this.
struct AnimatorFramePass
{
    struct OutputEntry
    {
        float weight;
        PlayableHandle playable;
    };

    struct Job
    {
        TransformHierarchy* hierarchy = nullptr;
        int32_t node = 0;
        Animator* animator = nullptr;
        // The output that made the job: its source's tree is asked for ahead of the job's evaluation.
        const PlayableOutput* output = nullptr;
        uint64_t changeMask = 0;
        // The IK layer being run asks this job's Animator for its IK stage and a write.
        bool ikLayer = false;
        // The records are kept between frames (main thread only); their lists are temporaries of one pass.
        dynamic_array<OutputEntry> inputs{kMemTempJobAlloc};
        dynamic_array<ClipEventSample> events{kMemTempJobAlloc};
    };

    static void FreeJobPool()
    {
        for (Job* job : JobPool())
            OrvixDelete(job, kMemAnimation);
        dynamic_array<Job*>(kMemAnimation).swap(JobPool());
        LastJobOrder().Release();
    }
    // The last process pass's order by hierarchy, kept for the next (main thread only).
    static HierarchyJobOrder& LastJobOrder()
    {
        static HierarchyJobOrder s_Order;
        return s_Order;
    }

    static dynamic_array<Job*>& JobPool()
    {
        static dynamic_array<Job*> s_Pool(kMemAnimation);
        return s_Pool;
    }
    static Job* AcquireJob()
    {
        dynamic_array<Job*>& pool = JobPool();
        if (pool.empty())
            return OrvixNew<Job>(kMemAnimation);
        Job* job = pool.back();
        pool.pop_back();
        return job;
    }
    // A list that took storage of its own gives it back; one over the pass's slots (or over nothing) is only
    // detached, which costs no allocator call.
    template<class T>
    static void ReleaseList(dynamic_array<T>& list)
    {
        if (list.owns_data() && list.capacity() != 0)
            dynamic_array<T>(kMemTempJobAlloc).swap(list);
        else if (list.capacity() != 0 || list.data() != nullptr)
            list.assign_external(nullptr, nullptr);
    }
    static void ReleaseJob(Job* job)
    {
        ReleaseList(job->inputs);
        ReleaseList(job->events);
        job->hierarchy = nullptr;
        job->animator = nullptr;
        job->output = nullptr;
        job->ikLayer = false;
        JobPool().push_back(job);
    }

    struct Batch
    {
        dynamic_array<Job*> jobs{kMemTempJobAlloc};
        // Runs of jobs of one transform hierarchy: [starts[g], starts[g + 1]).
        dynamic_array<uint32_t> groupStarts{kMemTempJobAlloc};
        // The jobs' first inputs, one slot per output of the batch, reserved once: a job's input list starts
        // in its slot and takes storage of its own only when a second input joins it.
        dynamic_array<OutputEntry> inputSlots{kMemTempJobAlloc};
        float graphDelta = 0.0f;
        bool rootPass = true;
        // Which jobs a write of the groups takes: those of human Animators, the others, or those of the IK
        // layer being run.
        enum class Writes
        {
            Humans,
            Others,
            IKLayer,
        };
        Writes writes = Writes::Others;
        Batch() = default;
        ~Batch()
        {
            for (Job* job : jobs)
                ReleaseJob(job);
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };

    static void CollectJobs(PlayableOutput* const* outputs, int32_t count, Batch& batch, bool prepare, bool force);
    static void GroupByHierarchy(Batch& batch);
    static void EvaluateJob(void* userData, uint32_t index);
    static void EvaluateAndWriteGroupJob(void* userData, uint32_t index);
    static void WriteGroupJob(void* userData, uint32_t index);
    static void IKStageJob(void* userData, uint32_t index);
    // True when an evaluated playable asks a human avatar for foot IK.
    static bool Evaluate(Job& job, bool rootPass);
    static bool RootPassOnlySamples(const Animator& animator);
    static bool MayHaveClipEvents(const Animator& animator);
    static bool SamplesInValuePass(const Animator& animator);
    // Binds and captures what the job's trees need before their evaluation and, when asked, samples their clips.
    static void SampleForValuePass(Job& job, bool sample);
    static void FireEvents(Animator& animator, Job& job);
    static void ApplyRootMotion(Animator& animator);
    static void ApplyBuiltinRootMotion(Animator& animator);
    // The delta the avatar input takes: unscaled time for update mode 2 while the world plays.
    static float RootMotionDelta(const Animator& animator, float graphDelta)
    {
        return animator.m_UpdateMode == 2 && GetWorldPlayingFlag() ? GetTimeManager().GetUnscaledDeltaTime() : graphDelta;
    }
    static void WriteRootValues(Animator& animator, bool rootMotionApplied);
    static void WriteTransforms(Animator& animator, uint64_t changeMask);
    static int32_t IKLayerCount(const Animator& animator);
    static bool LayerTakesIK(const Animator& animator, int32_t layer);
    static void RunIKPasses(Batch& batch);
    static void WriteProperties(Animator& animator, float graphDelta);
    static void ProcessOutputs(PlayableOutput* const* outputs, int32_t count, bool prepare, bool process, bool force);
    static void PreparePass(PlayableOutput* const* outputs, int32_t count, bool force);
    static void ProcessPass(PlayableOutput* const* outputs, int32_t count, bool force);
    // The items are cut into one block per taking thread (the calling thread and the workers asked), each
    // block first the thread's of the same index (see TakenBlocks). One tiny job per Animator would cost
    // more in scheduling than its work.
    // An item's memory is asked for while the item before it runs (null: nothing is asked for).
    struct RangedRun
    {
        JobForEachFunction function;
        void* userData;
        JobForEachFunction prefetch;
        // Asked for the item after the next (null: nothing is asked for).
        JobForEachFunction prefetchFar = nullptr;
        uint32_t count = 0;
        TakenBlocks blocks{};
    };
    // One temporary block a range's Animators build their pass masks in, one after the other: an allocation
    // per Animator costs more than filling its mask.
    struct MaskScratch
    {
        kinetra::memory::KinetraAllocator temporary{kMemTempJobAlloc};
        void* block = nullptr;
        size_t size = 0;
        MaskScratch() = default;
        MaskScratch(const MaskScratch&) = delete;
        MaskScratch& operator=(const MaskScratch&) = delete;
        ~MaskScratch()
        {
            if (block != nullptr)
                temporary.Deallocate(block);
        }
        // Null when memory runs out.
        void* Take(size_t bytes)
        {
            if (bytes <= size)
                return block;
            if (block != nullptr)
                temporary.Deallocate(block);
            block = temporary.Allocate(bytes, 16);
            size = block != nullptr ? bytes : 0;
            return block;
        }
    };
    // The scratch of the runs the thread takes now (they nest when a waiting thread runs another's jobs).
    static inline thread_local MaskScratch* t_MaskScratch = nullptr;
    // The items after a run are asked for too: mostly they are the thread's next run.
    static void RunItems(const RangedRun& run, uint32_t begin, uint32_t end)
    {
        for (uint32_t i = begin; i < end; ++i)
        {
            if (run.prefetchFar != nullptr && i + 2 < run.count)
                run.prefetchFar(run.userData, i + 2);
            if (run.prefetch != nullptr && i + 1 < run.count)
                run.prefetch(run.userData, i + 1);
            run.function(run.userData, i);
        }
    }
    static void RunTakenRuns(RangedRun& run)
    {
        MaskScratch scratch;
        MaskScratch* const outer = t_MaskScratch;
        t_MaskScratch = &scratch;
        const uint32_t own = static_cast<uint32_t>(JobQueueCurrentWorkerIndex(GetJobQueue()) + 1);
        run.blocks.TakeRuns(own, [&run](uint32_t begin, uint32_t end) { RunItems(run, begin, end); });
        t_MaskScratch = outer;
    }
    static void TakenRunsJob(void* userData, uint32_t) { RunTakenRuns(*static_cast<RangedRun*>(userData)); }
    static void RunForEach(JobForEachFunction function, Batch& batch, uint32_t count, JobForEachFunction prefetch = nullptr,
        JobForEachFunction prefetchFar = nullptr)
    {
        if (count == 0)
            return;
        RangedRun run{function, &batch, prefetch, prefetchFar};
        run.count = count;
        // One job per worker that can have a block of its own, and no more than the processors beside the
        // calling thread's can run at once: a worker woken beyond them only takes turns with the others on the
        // same processors. The processors are those the queue was sized by: asking the system costs a call on
        // every pass.
        constexpr uint32_t kMinimumRun = TakenBlocks::kMinimumRun;
        const uint32_t workers = static_cast<uint32_t>(std::max(GetJobQueueWorkerCount(), 0));
        const uint32_t besides = static_cast<uint32_t>(std::max(GetJobQueueProcessorCount() - 1, 0));
        const uint32_t jobs = std::min({workers, besides, count / kMinimumRun > 1 ? count / kMinimumRun - 1 : 0, TakenBlocks::kMaximumTakers - 1});
        run.blocks.Reset(count, jobs + 1);
        JobCompletionFence fence;
        const bool scheduled = jobs > 0 && ScheduleJobForEach(fence, &TakenRunsJob, &run, jobs);
        if (!scheduled)
            run.blocks.Reset(count, 1);
        RunTakenRuns(run);
        if (scheduled)
            SyncFence(fence);
    }
    static void PrefetchGroup(void* userData, uint32_t index)
    {
        const Batch& batch = *static_cast<const Batch*>(userData);
        for (uint32_t i = batch.groupStarts[index]; i < batch.groupStarts[index + 1]; ++i)
        {
            if (batch.jobs[i]->output != nullptr)
                batch.jobs[i]->output->PrefetchTree();
            PrefetchAnimatorRecords(*batch.jobs[i]->animator);
        }
    }
    // What the value pass reads beside the tree: the bound outputs' handle records for the cycle flag, the
    // pose's values, the avatar memory the placement goes to, and the transforms the pose is written to.
    static void PrefetchAnimatorRecords(const Animator& animator)
    {
        for (const AnimatorOutputBinding& binding : animator.m_OutputBindings)
        {
            __builtin_prefetch(binding.output.record);
            __builtin_prefetch(binding.source.record);
        }
        if (const AnimationWorkspace* pose = animator.m_Pose)
            __builtin_prefetch(pose->values);
        __builtin_prefetch(animator.m_AvatarRecords.memory);
        if (const AnimatorGenericBindings* generic = animator.m_Generic)
            for (const AnimatorTransformBinding& b : generic->transforms)
                __builtin_prefetch(b.transform);
    }
    // For the group after the next: its trees' nodes, so that PrefetchGroup finds them at hand for their ports.
    static void PrefetchGroupFar(void* userData, uint32_t index)
    {
        const Batch& batch = *static_cast<const Batch*>(userData);
        for (uint32_t i = batch.groupStarts[index]; i < batch.groupStarts[index + 1]; ++i)
            if (batch.jobs[i]->output != nullptr)
                batch.jobs[i]->output->PrefetchTreeNodes();
    }
    static constexpr size_t kWriteFetchAhead = 4;
    static void PrefetchWriteFields(const Animator& animator)
    {
        __builtin_prefetch(&animator);
        __builtin_prefetch(&animator.m_StateFlags);
        __builtin_prefetch(&animator.m_Generic);
        __builtin_prefetch(&animator.m_AvatarRecords);
        __builtin_prefetch(&animator.m_Pose);
    }
    static void PrefetchWriteRecords(const Animator& animator)
    {
        if (const GameObject* go = animator.GetGameObjectPtr())
        {
            __builtin_prefetch(go);
            __builtin_prefetch(reinterpret_cast<const char*>(go) + 64);
        }
        if (const AnimatorGenericBindings* generic = animator.m_Generic)
            __builtin_prefetch(generic);
        if (const AnimationWorkspace* pose = animator.m_Pose)
            __builtin_prefetch(pose->values);
        if (const kinetra::AvatarMemory* memory = animator.m_AvatarRecords.memory)
            __builtin_prefetch(memory);
    }
    static float GraphDelta(PlayableOutput* const* outputs, int32_t count)
    {
        return count > 0 && outputs[0] != nullptr ? static_cast<float>(outputs[0]->GetGraph().m_LastDelta) : 0.0f;
    }
};

// ---------------------------------------------------------------------------------------------------------
// Bindings.

bool Animator::EnsureBound()
{
    if (!IsBound())
        CreateBindings();
    if (!m_Controller.IsNull() && m_ControllerPlayable != nullptr && m_ControllerPlayable->IsValid())
        m_ControllerPlayable->GetMemory().input->m_Float = m_Speed;
    return IsBound();
}

// Position, rotation (quaternion or Euler) and scale values are numbered apart: 0, 1, 2; -1 for other channels.
static int32_t TransformValueSpace(int32_t kind)
{
    return kind == kChannelPosition ? 0 : (kind == kChannelRotation || kind == kChannelEuler) ? 1 : kind == kChannelScale ? 2 : -1;
}

void Animator::CreateGenericBindings()
{
    Transform* root = AnimatorTransform(*this);
    if (IsBound() || root == nullptr || !IsActive(*this))
        return;
    ReleaseGenericBindings();
    m_BindingsHeld = true;
    // Without its transform hierarchy the Animator poses the avatar's skeleton: no skeleton, nothing to bind.
    Avatar* avatarAsset = m_Avatar.Get();
    const kinetra::AvatarConstant* avatar = avatarAsset != nullptr ? avatarAsset->GetConstant() : nullptr;
    const kinetra::Skeleton* skeleton = avatar ? avatar->m_AvatarSkeleton.Get() : nullptr;
    if (!m_HasTransformHierarchy && (skeleton == nullptr || skeleton->m_NodeCount == 0))
        return;

    // The controller's own clip-set bindings serve when its playable is all there is to evaluate.
    const bool controllerOnly = m_OutputBindings.size() == 1 && m_ControllerPlayable != nullptr &&
        m_OutputBindings[0].source.Get() == m_ControllerPlayable && m_ControllerPlayable->GetController() != nullptr;
    // A controller of one clip, played alone, lists it in the Animator's own slot; anything else in an array.
    AnimationClip* onlyClip = nullptr;
    uint32_t controllerClips = 0;
    if (controllerOnly && m_ControllerPlayable->IsValid())
        for (const PPtr<AnimationClip>& reference : m_ControllerPlayable->GetController()->GetAnimationClips())
            if (AnimationClip* clip = reference.Get())
                if (controllerClips++ == 0)
                    onlyClip = clip;
    m_Clips.clear();
    if (controllerClips == 1 && (m_Clips.data() == nullptr || m_Clips.data() == &m_FirstClip))
    {
        m_FirstClip = onlyClip;
        m_Clips.assign_external(&m_FirstClip, &m_FirstClip + 1);
    }
    else
    {
        for (const AnimatorOutputBinding& binding : m_OutputBindings)
            if (AnimationPlayable* playable = BoundPlayable(binding))
                playable->CollectAnimationClips(m_Clips);
    }
    if (controllerOnly)
        m_ClipSetBindings = const_cast<ClipSetBindings*>(m_ControllerPlayable->GetController()->GetClipSetBindings());
    if (m_ClipSetBindings == nullptr)
    {
        const dynamic_array<AnimationClip*>& clips = m_Clips;
        if (!clips.empty())
        {
            m_ClipSetBindings = BuildClipSetBindingsFromClips(clips.data(), static_cast<uint32_t>(clips.size()), m_BindingAllocator);
            m_OwnsClipSetBindings = m_ClipSetBindings != nullptr;
        }
        // The set points into these clips: a changed or destroyed one must reach this Animator.
        for (const AnimatorOutputBinding& binding : m_OutputBindings)
            if (AnimationPlayable* playable = BoundPlayable(binding))
                playable->LinkUsers(m_ClipLinks);
        for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i] != nullptr && std::find(clips.begin(), clips.begin() + static_cast<std::ptrdiff_t>(i), clips[i]) == clips.begin() + static_cast<std::ptrdiff_t>(i))
                clips[i]->AddObjectUser(m_ClipLinks);
    }
    if (m_ClipSetBindings == nullptr || m_ClipSetBindings->animationSet == nullptr || m_ClipSetBindings->animationSet->constant == nullptr)
    {
        ReleaseGenericBindings();
        return;
    }
    const ClipSetBindings& set = *m_ClipSetBindings;
    const AnimationSet& animationSet = *set.animationSet;
    const bool rootMotion = m_ApplyRootMotion || animationSet.rootMotion;
    // Over the controller's own set every Animator makes the same records: one block of each allocator,
    // sized by the last one's.
    RuntimeAnimatorController::RuntimeMemorySizes* sizes = controllerOnly && !m_OwnsClipSetBindings
        ? &m_ControllerPlayable->GetController()->GetRuntimeMemorySizes() : nullptr;
    size_t* packed = sizes != nullptr ? &sizes->bindings[rootMotion ? 1 : 0] : nullptr;
    size_t* avatarPacked = sizes != nullptr ? &sizes->avatarBindings[rootMotion ? 1 : 0] : nullptr;
    if (packed != nullptr && *packed > 0)
    {
        // A block's header takes 32 bytes of the room.
        if (*packed > kBindingRoomSize - 32 || !m_BindingAllocator.Lend(m_BindingRoom, kBindingRoomSize))
            m_BindingAllocator.Reserve(*packed);
    }
    if (avatarPacked != nullptr && *avatarPacked > 0)
    {
        // The controller playable's block (label Animation) has room for them when its controller knew their size.
        uint8_t* region = m_ControllerPlayable->LendAnimatorBindingRegion(*avatarPacked, m_BindingBlock);
        if (region == nullptr || !m_AvatarAllocator.Lend(region, *avatarPacked + 32))
        {
            ReleaseBindingBlock();
            m_AvatarAllocator.Reserve(*avatarPacked);
        }
    }

    if (avatar == nullptr)
    {
        m_OwnedAvatar = kinetra::CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, kinetra::xform(), m_AvatarAllocator);
        if (m_OwnedAvatar == nullptr)
        {
            ErrorStringObject("The Animator could not be given the memory of its avatar.", GetInstanceID());
            ReleaseGenericBindings();
            return;
        }
        avatar = m_OwnedAvatar;
    }
    // Every Animator keeps the avatar's records, whatever its avatar; the skeleton's poses only with the
    // transform hierarchy.
    if (!CreateAnimatorAvatarRecords(*avatar, !m_HasTransformHierarchy, m_AvatarAllocator, m_AvatarRecords))
    {
        ErrorStringObject("The Animator could not be given the memory of its avatar.", GetInstanceID());
        ReleaseGenericBindings();
        return;
    }

    void* genericMemory = m_BindingAllocator.Allocate(sizeof(AnimatorGenericBindings), alignof(AnimatorGenericBindings));
    if (genericMemory == nullptr)
    {
        ErrorStringObject("The Animator could not be given the memory of its bindings.", GetInstanceID());
        ReleaseGenericBindings();
        return;
    }
    AnimatorGenericBindings* generic = new (genericMemory) AnimatorGenericBindings();
    m_Generic = generic;
    Transform* avatarRoot = FindAvatarRoot(*root, avatar, m_HasTransformHierarchy);
    generic->avatarRoot = avatarRoot;
    dynamic_array<HierarchyEntry> entries(kMemTempAlloc);
    if (m_HasTransformHierarchy)
    {
        // One entry per transform of the subtree, which its hierarchy counts.
        const TransformAccess access = TransformGetHierarchyAccess(*avatarRoot);
        if (access.hierarchy != nullptr && access.index >= 0)
            entries.reserve(access.hierarchy->subtreeSizes[access.index]);
        CollectHierarchyBindings(*avatarRoot, CRC32Init(), true, entries);
    }
    else
    {
        m_SkeletonPose = CreateAnimatorSkeletonPose(*avatar, *avatarRoot, m_AvatarAllocator);
        if (m_SkeletonPose == nullptr)
        {
            ErrorStringObject("The Animator could not be given the memory of its avatar.", GetInstanceID());
            ReleaseGenericBindings();
            return;
        }
        // Properties bind on the root and on the exposed transforms, each found by its node's path.
        entries.push_back(HierarchyEntry{0, avatarRoot});
        for (const AnimatorExposedTransform& e : m_SkeletonPose->exposed)
            entries.push_back(HierarchyEntry{skeleton->m_ID[e.node], e.transform});
    }
    // A human avatar's skeleton drives its bones; their own transform bindings give way to it.
    if (AvatarConstantIsHuman(avatar))
    {
        auto find = [](const void* context, uint32_t hash) { return FindEntry(*static_cast<const dynamic_array<HierarchyEntry>*>(context), hash); };
        // Exposed transforms take the skeleton's pose whole; no bone is driven apart.
        auto none = [](const void*, uint32_t) -> Transform* { return nullptr; };
        m_Human = CreateAnimatorHumanBindings(*avatar, m_AvatarRecords, m_HasTransformHierarchy ? +find : +none, &entries, m_AvatarAllocator);
        if (m_Human == nullptr)
        {
            ErrorStringObject("The Animator could not be given the memory of its avatar.", GetInstanceID());
            ReleaseGenericBindings();
            return;
        }
    }

    // The avatar starts out where its root stands in the world.
    AnimatorTakeRootPlacement(*m_AvatarRecords.memory, *avatarRoot);

    // The avatar input says whether the workspaces keep a second human pose (what the base layers evaluated);
    // without a human there is none to keep.
    const bool noSecondHumanPose = m_Human != nullptr && m_AvatarRecords.input->m_NoBaseHumanPose;

    // The last Animator over the controller's own set left its bindings as a template: a hierarchy of the
    // same paths takes its targets by position, and the records are copied rather than made again.
    RuntimeAnimatorController* templateOwner = packed != nullptr && m_OwnedAvatar != nullptr ? m_ControllerPlayable->GetController() : nullptr;
    AnimatorBindingTemplate* bindingTemplate = templateOwner != nullptr ? templateOwner->GetBindingTemplate(rootMotion) : nullptr;
    if (bindingTemplate != nullptr && (bindingTemplate->set != &set || bindingTemplate->rootMotion != rootMotion))
        bindingTemplate = nullptr;
    const bool sameHierarchy = bindingTemplate != nullptr && BindingTemplateMatches(*bindingTemplate, entries);
    m_BoundFromTemplate = false;
    auto findTarget = [&](uint64_t binding, uint32_t path) -> Transform* {
        if (!sameHierarchy)
            return FindEntry(entries, path);
        const int32_t at = bindingTemplate->targets[static_cast<size_t>(binding)];
        return at >= 0 ? entries[static_cast<size_t>(at)].transform : nullptr;
    };

    // Transform bindings whose clips only hold what the scene holds already are neither evaluated nor
    // written: the layout keeps the values before them (floats and object references come first).
    // A human bone is the skeleton's: its binding has no transform to compare with.
    auto findTrimTarget = [&](uint64_t binding, uint32_t path) -> Transform* {
        Transform* transform = findTarget(binding, path);
        return transform != nullptr && m_Human != nullptr && AnimatorHumanDrives(*m_Human, transform) ? nullptr : transform;
    };
    const uint64_t evaluated = m_AllowConstantClipSamplingOptimization
        ? TrimConstantTransformBindings(set, findTrimTarget, avatar, m_HasTransformHierarchy)
        : set.transformBindingCount;
    // The bindings' own copy of the set's layout, less the values of the dropped transform bindings.
    const kinetra::ValueArrayConstant* layout = animationSet.constant;
    const uint64_t keptValues = set.floatBindingCount + set.objectReferenceBindingCount + evaluated;
    if (keptValues <= layout->m_Count)
    {
        kinetra::ValueArrayConstant* reduced = kinetra::CreateValueArrayConstant(kinetra::kLastType, static_cast<uint32_t>(keptValues), m_BindingAllocator);
        if (reduced == nullptr)
        {
            ErrorStringObject("The Animator could not be given the memory of its bindings.", GetInstanceID());
            ReleaseGenericBindings();
            return;
        }
        if (keptValues > 0)
            std::memcpy(reduced->m_ValueArray.Get(), layout->m_ValueArray.Get(), sizeof(kinetra::ValueConstant) * size_t(keptValues));
        layout = reduced;
    }
    // Counted once for the checks and records below and for the passes' masks.
    m_ValueCounts = kinetra::CountValues(*layout);
    generic->evaluatedTransforms = static_cast<uint32_t>(layout == animationSet.constant ? set.transformBindingCount : evaluated);
    generic->constantSampling = m_AllowConstantClipSamplingOptimization &&
        generic->evaluatedTransforms == static_cast<uint64_t>(std::max<int64_t>(set.transformEvaluationCount, 0)) && ClipsCoverLayout(animationSet, m_ValueCounts);

    int32_t counters[3] = {-1, -1, -1};
    // Room for every transform binding in the binding allocator; the list refers to the ones bound.
    AnimatorTransformBinding* boundTransforms = m_HasTransformHierarchy && generic->evaluatedTransforms > 0
        ? static_cast<AnimatorTransformBinding*>(m_BindingAllocator.Allocate(sizeof(AnimatorTransformBinding) * size_t(generic->evaluatedTransforms), alignof(AnimatorTransformBinding)))
        : nullptr;
    if (boundTransforms == nullptr)
        generic->transforms.reserve(static_cast<size_t>(generic->evaluatedTransforms));
    size_t boundTransformCount = 0;
    // Exposed transforms are written through the skeleton: no transform of its own is bound.
    for (uint64_t i = 0; m_HasTransformHierarchy && i < generic->evaluatedTransforms; ++i)
    {
        const TransformBinding& binding = set.transformBindings[i];
        const int32_t kind = static_cast<int32_t>(binding.attribute);
        const int32_t space = TransformValueSpace(kind);
        if (space < 0)
            continue;
        const int32_t index = ++counters[space];
        Transform* transform = findTarget(i, binding.path);
        if (transform == nullptr || (m_Human != nullptr && AnimatorHumanDrives(*m_Human, transform)))
            continue;
        if (boundTransforms != nullptr)
            new (boundTransforms + boundTransformCount++) AnimatorTransformBinding{transform, kind, index};
        else
            generic->transforms.push_back(AnimatorTransformBinding{transform, kind, index});
        generic->changeMask |= kind == kChannelScale ? 11u : 3u;
        if (transform == avatarRoot)
            (space == 0 ? generic->rootPosition : space == 1 ? generic->rootRotation : generic->rootScale) = index;
    }
    if (boundTransforms != nullptr)
        generic->transforms.assign_external(boundTransforms, boundTransforms + boundTransformCount);
    AnimationBindingCache* cache = GetAnimationBindingCache();
    // The property bindings are records of the binding allocator too, each entry zeroed until it is bound.
    static_assert(std::is_trivially_destructible_v<BoundProperty>, "the allocator's release drops the entries");
    auto placeProperties = [this](dynamic_array<BoundProperty>& list, uint64_t count) {
        BoundProperty* entries = count > 0
            ? static_cast<BoundProperty*>(m_BindingAllocator.Allocate(sizeof(BoundProperty) * size_t(count), alignof(BoundProperty)))
            : nullptr;
        if (entries == nullptr)
        {
            list.resize(static_cast<size_t>(count));
            return;
        }
        for (uint64_t i = 0; i < count; ++i)
            new (entries + i) BoundProperty();
        list.assign_external(entries, entries + count);
    };
    placeProperties(generic->floats, set.floatBindingCount);
    const uint64_t floatsAt = set.transformBindingCount, referencesAt = floatsAt + set.floatBindingCount;
    for (uint64_t i = 0; i < set.floatBindingCount; ++i)
        if (Transform* transform = cache != nullptr ? findTarget(floatsAt + i, set.floatBindings[i].path) : nullptr)
            BindGenericProperty(*cache, set.floatBindings[i], *transform, generic->floats[i]);
    placeProperties(generic->objectReferences, set.objectReferenceBindingCount);
    for (uint64_t i = 0; i < set.objectReferenceBindingCount; ++i)
        if (Transform* transform = cache != nullptr ? findTarget(referencesAt + i, set.objectReferenceBindings[i].path) : nullptr)
            BindGenericObjectReference(*cache, set.objectReferenceBindings[i], *transform, generic->objectReferences[i]);

    // The avatar's skeleton nodes find their values through the transform bindings of their paths.
    if (skeleton != nullptr && skeleton->m_NodeCount > 0)
    {
        // With the other binding records in the binding allocator, so one reserved block holds them all.
        const size_t slots = size_t(skeleton->m_NodeCount) * 3;
        int32_t* triples = static_cast<int32_t*>(m_BindingAllocator.Allocate(sizeof(int32_t) * slots, alignof(int32_t)));
        if (triples != nullptr)
        {
            std::fill(triples, triples + slots, -1);
            generic->nodeValueIndices.assign_external(triples, triples + slots);
        }
        else
            generic->nodeValueIndices.resize(slots, -1);
        int32_t spaces[3] = {-1, -1, -1};
        for (uint64_t i = 0; i < generic->evaluatedTransforms; ++i)
        {
            const TransformBinding& binding = set.transformBindings[i];
            const int32_t kind = static_cast<int32_t>(binding.attribute);
            const int32_t space = TransformValueSpace(kind);
            if (space < 0)
                continue;
            const int32_t index = ++spaces[space];
            const int32_t node = kinetra::FindNodeById(*skeleton, binding.path);
            if (node >= 0)
                generic->nodeValueIndices[size_t(node) * 3 + size_t(space)] = index;
        }
    }
    if (m_SkeletonPose != nullptr)
        MarkExposedScales(*m_SkeletonPose, set, m_Human != nullptr);

    // The value records: the defaults and the pose, as made or as copied.
    BindingRecords records;
    // The records follow the value layout alone; another hierarchy has searched its targets in full and
    // becomes the template's.
    const bool copied = bindingTemplate != nullptr &&
        bindingTemplate->evaluatedTransforms == generic->evaluatedTransforms && CopyBindingRecords(*bindingTemplate, m_BindingAllocator, m_AvatarAllocator,
        *m_AvatarRecords.output, records);
    m_BoundFromTemplate = copied && sameHierarchy;
    if (copied && !sameHierarchy)
        SetTemplateHierarchy(*bindingTemplate, set, entries, findTarget);
    if (!copied)
    {
        // An avatar naming a root-motion node computes root motion from it.
        const bool workspaceRootMotion = rootMotion || m_Human != nullptr || (avatar != nullptr && avatar->m_RootMotionBoneIndex >= 0);
        if (!MakeBindingRecords(*layout, workspaceRootMotion, m_Human != nullptr, noSecondHumanPose, m_BindingAllocator, m_AvatarAllocator,
                *m_AvatarRecords.output, records))
        {
            DestroyBindingRecords(records, *m_AvatarRecords.output, m_BindingAllocator, m_AvatarAllocator);
            ErrorStringObject("The Animator could not be given the memory of its bindings.", GetInstanceID());
            ReleaseGenericBindings();
            return;
        }
        // The next Animator over this set copies what was made here, before the scene's values go in.
        if (templateOwner != nullptr && m_Human == nullptr)
        {
            AnimatorBindingTemplate* made = CreateBindingTemplate(set, *layout, m_ValueCounts, generic->evaluatedTransforms, rootMotion, records);
            if (made != nullptr)
                SetTemplateHierarchy(*made, set, entries, findTarget);
            templateOwner->SetBindingTemplate(rootMotion, made);
            bindingTemplate = nullptr;
        }
    }
    generic->defaults = records.defaults;
    m_Pose = records.pose;
    // Defaults: what the scene holds now.
    kinetra::ValueArray& defaults = *generic->defaults;
    // Without the hierarchy the defaults are the avatar's pose.
    const kinetra::SkeletonPose* avatarPose = avatar != nullptr ? avatar->m_AvatarSkeletonPose.Get() : nullptr;
    if (m_SkeletonPose != nullptr && avatarPose != nullptr && !generic->nodeValueIndices.empty())
        for (uint32_t n = 0; n < skeleton->m_NodeCount && n < avatarPose->m_Count; ++n)
        {
            const int32_t* at = &generic->nodeValueIndices[size_t(n) * 3];
            const kinetra::xform& x = avatarPose->m_X[n];
            if (at[0] >= 0 && static_cast<uint32_t>(at[0]) < defaults.m_PositionCount)
                defaults.m_PositionValues[at[0]] = x.t;
            if (at[1] >= 0 && static_cast<uint32_t>(at[1]) < defaults.m_QuaternionCount)
                defaults.m_QuaternionValues[at[1]] = x.q;
            if (at[2] >= 0 && static_cast<uint32_t>(at[2]) < defaults.m_ScaleCount)
                defaults.m_ScaleValues[at[2]] = x.s;
        }
    for (const AnimatorTransformBinding& b : generic->transforms)
    {
        const uint32_t at = static_cast<uint32_t>(b.valueIndex);
        if (b.kind == kChannelPosition && at < defaults.m_PositionCount)
        {
            const Vector3f p = TransformGetLocalPosition(*b.transform);
            defaults.m_PositionValues[at] = kinetra::float3{p.x, p.y, p.z, 0.0f};
        }
        else if ((b.kind == kChannelRotation || b.kind == kChannelEuler) && at < defaults.m_QuaternionCount)
        {
            const Quaternionf q = TransformGetLocalRotation(*b.transform);
            defaults.m_QuaternionValues[at] = kinetra::float4{q.x, q.y, q.z, q.w};
        }
        else if (b.kind == kChannelScale && at < defaults.m_ScaleCount)
        {
            const Vector3f s = TransformGetLocalScale(*b.transform);
            defaults.m_ScaleValues[at] = kinetra::float3{s.x, s.y, s.z, 0.0f};
        }
    }
    for (size_t i = 0; i < generic->floats.size() && i < defaults.m_FloatCount; ++i)
        if (generic->floats[i].kind != kBoundNone)
            defaults.m_FloatValues[i] = BoundPropertyGetFloat(generic->floats[i]);
    for (size_t i = 0; i < generic->objectReferences.size() && i < defaults.m_IntCount; ++i)
        if (generic->objectReferences[i].kind != kBoundNone)
            defaults.m_IntValues[i] = BoundPropertyGetObjectReference(generic->objectReferences[i]);
    kinetra::CopyValueArray(defaults, *m_Pose->values);
    SetFirstFrame(true);

    // Destroyed targets unbind themselves.
    if (avatarRoot != root)
        ObjectEventListAdd(avatarRoot->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    if (m_SkeletonPose != nullptr)
        for (const AnimatorExposedTransform& e : m_SkeletonPose->exposed)
            if (!ObjectEventListHas(e.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this))
                ObjectEventListAdd(e.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    for (const AnimatorTransformBinding& b : generic->transforms)
        if (!ObjectEventListHas(b.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this))
            ObjectEventListAdd(b.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    if (m_Human != nullptr)
        for (Transform* bone : m_Human->nodeTransforms)
            if (bone != nullptr && !ObjectEventListHas(bone->GetEventListHead(), &Animator::OnBoundObjectEvent, this))
                ObjectEventListAdd(bone->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    for (dynamic_array<BoundProperty>* list : {&generic->floats, &generic->objectReferences})
        for (const BoundProperty& p : *list)
            if (p.target != nullptr && !ObjectEventListHas(p.target->GetEventListHead(), &Animator::OnBoundObjectEvent, this))
                ObjectEventListAdd(p.target->GetEventListHead(), &Animator::OnBoundObjectEvent, this);

    m_EvalClips.clear();
    // In the binding allocator, released with the rest of the bindings.
    PlayableEvalClipBinding* evalClips = animationSet.clipCount > 0
        ? static_cast<PlayableEvalClipBinding*>(m_BindingAllocator.Allocate(sizeof(PlayableEvalClipBinding) * animationSet.clipCount, alignof(PlayableEvalClipBinding)))
        : nullptr;
    if (evalClips == nullptr)
        m_EvalClips.reserve(animationSet.clipCount);
    for (uint32_t i = 0; i < animationSet.clipCount; ++i)
    {
        PlayableEvalClipBinding entry;
        entry.clip = animationSet.clips[i].clip;
        entry.valueCount = static_cast<uint32_t>(animationSet.clips[i].valueCount);
        entry.setClip = &animationSet.clips[i];
        if (evalClips != nullptr)
            new (evalClips + i) PlayableEvalClipBinding(entry);
        else
            m_EvalClips.push_back(entry);
    }
    if (evalClips != nullptr)
        m_EvalClips.assign_external(evalClips, evalClips + animationSet.clipCount);
    if (packed != nullptr)
    {
        *packed = m_BindingAllocator.GetPackedSize();
        *avatarPacked = m_AvatarAllocator.GetPackedSize();
    }
    PlayableEvalConstant& c = m_EvalConstant;
    c = PlayableEvalConstant();
    c.valueLayout = layout;
    c.valueCounts = &m_ValueCounts;
    c.defaultValues = generic->defaults;
    // The layer masks are made from this layout: they must match the values they select.
    c.bindingLayout = layout;
    c.clipBindings = m_EvalClips.data();
    c.clipBindingCount = static_cast<uint32_t>(m_EvalClips.size());
    c.gravityWeightIndex = animationSet.gravityWeightIndex;
    c.rootPositionIndex = generic->rootPosition;
    c.rootRotationIndex = generic->rootRotation;
    c.rootScaleIndex = generic->rootScale;
    c.hasRootValues = generic->rootPosition >= 0 || generic->rootRotation >= 0 || generic->rootScale >= 0;
    c.clipCountsFromBindings = generic->constantSampling;
    c.isHumanoid = m_Human != nullptr;
    c.hasGenericRootMotion = !c.isHumanoid && m_Pose->rootMotion != nullptr;
    c.avatar = avatar;
    c.nodeValueIndices = generic->nodeValueIndices.empty() ? nullptr : generic->nodeValueIndices.data();
    c.noSecondHumanPose = noSecondHumanPose;
    RefreshAllInputsFlag();
    c.owner = this;
    c.floatBindings = set.floatBindings;
    c.floatBindingCount = static_cast<uint32_t>(set.floatBindingCount);
    // The bound playables take the new layout by BindPlayables, which follows, or, once UnbindPlayables has
    // released them, at their next evaluation.
    CollectAnimatedRenderers();
}

void Animator::UnbindPlayables()
{
    // They bind to the current layout before their next evaluation.
    for (const AnimatorOutputBinding& binding : m_OutputBindings)
        if (AnimationPlayable* playable = BoundPlayable(binding))
            DeallocateTree(*playable);
}

// The clips' cycle flag: every playable an output of positive weight feeds must answer; each one is asked.
// A tree of only the system's kinds answers false (they answer only through their inputs): it is walked once
// while its graph keeps its shape and its output keeps its source, which the bindings' making and the
// source's change both ask again.
void Animator::RefreshAllInputsFlag()
{
    // A new source or binding may bring a tree that happens to meet the evaluation's kept key: the key is
    // given again only to a tree found silent here.
    m_SilentTree = nullptr;
    bool all = true;
    for (const AnimatorOutputBinding& binding : m_OutputBindings)
        if (binding.output.Get() != nullptr && binding.output.Get()->GetWeight() > 0.0f)
            if (AnimationPlayable* playable = BoundPlayable(binding))
            {
                const PlayableGraph* graph = playable->GetGraph();
                // The own controller's sub-graph as its build made it is of the system's kinds, in its graph.
                const bool known = graph != nullptr &&
                    ((playable == m_RefreshedSilentTree && graph == m_RefreshedSilentGraph && graph->GetShape() == m_RefreshedSilentShape &&
                         binding.source == m_RefreshedSilentSource && binding.sourcePort == m_RefreshedSilentPort) ||
                        (playable == m_ControllerPlayable && m_ControllerPlayable->HoldsBuiltTree()));
                if (known || (graph != nullptr && AnswersOnlyThroughInputs(*playable, graph)))
                {
                    m_RefreshedSilentTree = m_SilentTree = playable;
                    m_RefreshedSilentGraph = m_SilentTreeGraph = graph;
                    m_RefreshedSilentShape = m_SilentTreeShape = graph->GetShape();
                    m_RefreshedSilentSource = binding.source;
                    m_RefreshedSilentPort = binding.sourcePort;
                    all = false;
                }
                else
                    all = playable->AnyInputAnswers() && all;
            }
    m_EvalConstant.allInputsFlag = all;
}

bool Animator::WeightedInputAnswers(AnimationPlayable& playable)
{
    // A tree of the system's kinds answers false until its graph changes shape: it is walked once a shape.
    const PlayableGraph* graph = playable.GetGraph();
    if (graph != nullptr && &playable == m_SilentTree && graph == m_SilentTreeGraph && graph->GetShape() == m_SilentTreeShape)
        return false;
    if (graph != nullptr && AnswersOnlyThroughInputs(playable, graph))
    {
        m_SilentTree = &playable;
        m_SilentTreeGraph = graph;
        m_SilentTreeShape = graph->GetShape();
        return false;
    }
    return playable.AnyInputAnswers();
}

bool Animator::HumanPoseIsBase() const
{
    if (m_AvatarRecords.input != nullptr && m_AvatarRecords.input->m_NoBaseHumanPose)
        return true;
    if (m_ControllerPlayables.empty() || m_ControllerPlayables.size() != m_OutputBindings.size())
        return false;
    for (const AnimatorControllerPlayable* playable : m_ControllerPlayables)
        if (playable->GetLayerCount() > 1)
            return false;
    return true;
}

void Animator::CollectAnimatedRenderers()
{
    if (m_Generic == nullptr)
        return;
    const Object* previous = nullptr;
    for (const BoundProperty& p : m_Generic->floats)
    {
        if (p.kind != kRendererMaterialBindingKind || p.target == nullptr || p.target == previous)
            continue;
        previous = p.target;
        // A rebind finds the same renderers again.
        const int32_t id = p.target->GetInstanceID();
        if (std::find(m_AnimatedRenderers.begin(), m_AnimatedRenderers.end(), id) == m_AnimatedRenderers.end())
            m_AnimatedRenderers.push_back(id);
    }
}

void Animator::ReleaseAnimatedRenderers()
{
    for (int32_t id : m_AnimatedRenderers)
        if (Renderer* renderer = dynamic_object_cast<Renderer>(FindRegisteredObject(id)))
            renderer->ClearPropertySheet();
    m_AnimatedRenderers.clear();
}

void Animator::ReleaseGenericBindings(const AnimationPlayable* going)
{
    if (!m_BindingsHeld)
    {
        m_EvalConstant = PlayableEvalConstant();
        return;
    }
    // Only this Animator's bindings give its playables bindings into its layout.
    const bool wasBound = m_Generic != nullptr || m_Pose != nullptr;
    if (m_Generic != nullptr)
    {
        if (m_Generic->avatarRoot != nullptr && m_Generic->avatarRoot != AnimatorTransform(*this))
            ObjectEventListRemove(m_Generic->avatarRoot->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
        for (const AnimatorTransformBinding& b : m_Generic->transforms)
            if (b.transform != nullptr)
                ObjectEventListRemove(b.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
        for (dynamic_array<BoundProperty>* list : {&m_Generic->floats, &m_Generic->objectReferences})
            for (const BoundProperty& p : *list)
                if (p.target != nullptr)
                    ObjectEventListRemove(p.target->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
        m_Generic->~AnimatorGenericBindings();
        m_Generic = nullptr;
    }
    // The constant made here goes before the records made over it.
    kinetra::DestroyAvatarConstant(m_OwnedAvatar, m_AvatarAllocator);
    m_OwnedAvatar = nullptr;
    if (m_Human != nullptr)
        for (Transform* bone : m_Human->nodeTransforms)
            if (bone != nullptr)
                ObjectEventListRemove(bone->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    DestroyAnimatorHumanBindings(m_Human, m_AvatarAllocator);
    m_Human = nullptr;
    DestroyAnimatorAvatarRecords(m_AvatarRecords, m_AvatarAllocator);
    if (m_SkeletonPose != nullptr)
        for (const AnimatorExposedTransform& e : m_SkeletonPose->exposed)
            if (e.transform != nullptr)
                ObjectEventListRemove(e.transform->GetEventListHead(), &Animator::OnBoundObjectEvent, this);
    DestroyAnimatorSkeletonPose(m_SkeletonPose, m_AvatarAllocator);
    m_SkeletonPose = nullptr;
    // The value records, the root's memory, the generic bindings and their lists, an own clip set: all plain
    // records of the two allocators, dropped at once by their release.
    static_assert(std::is_trivially_destructible_v<kinetra::HumanPose>, "a workspace's poses need no destruction");
    m_Pose = nullptr;
    m_ClipSetBindings = nullptr;
    m_OwnsClipSetBindings = false;
    m_Clips.clear();
    m_ClipLinks.Clear();
    m_EvalClips.clear();
    m_BindingAllocator.Release();
    m_AvatarAllocator.Release();
    ReleaseBindingBlock();
    m_EvalConstant = PlayableEvalConstant();
    m_ValueCounts = kinetra::ValueArrayCounts();
    m_BindingsHeld = false;
    // The playables' bindings point into the released layout.
    if (wasBound)
        for (const AnimatorOutputBinding& binding : m_OutputBindings)
            if (AnimationPlayable* playable = BoundPlayable(binding))
                if (playable != going)
                    DeallocateTree(*playable);
}

void Animator::RebuildGenericBindings()
{
    // The avatar part outlives the generic one: the avatar's placement, feet and first-frame flag, and the
    // pose its skeleton's transforms had when they were bound, carry over into the records made again. A
    // culled Animator is not prepared again, and the feet do not start over.
    const bool keep = m_AvatarRecords.memory != nullptr;
    const kinetra::AvatarMemory memory = keep ? *m_AvatarRecords.memory : kinetra::AvatarMemory();
    const bool firstFrame = m_FirstFrame;
    dynamic_array<kinetra::xform> boundPose(kMemTempAlloc);
    if (m_Human != nullptr && m_Human->boundPose != nullptr)
        boundPose.assign(m_Human->boundPose->m_X.Get(), m_Human->boundPose->m_X.Get() + m_Human->boundPose->m_Count);
    ReleaseGenericBindings();
    CreateGenericBindings();
    if (!keep || m_AvatarRecords.memory == nullptr)
        return;
    *m_AvatarRecords.memory = memory;
    m_FirstFrame = firstFrame;
    if (m_Human != nullptr && m_Human->boundPose != nullptr && m_Human->boundPose->m_Count == boundPose.size())
        std::copy(boundPose.begin(), boundPose.end(), m_Human->boundPose->m_X.Get());
}

void Animator::WriteDefaultValues()
{
    // The skeleton's transforms are bound with the hierarchy, or as the exposed transforms without it.
    if (m_Generic == nullptr || m_Pose == nullptr || m_Generic->defaults == nullptr || (!m_HasTransformHierarchy && m_SkeletonPose == nullptr))
        return;
    AnimatorGenericBindings& generic = *m_Generic;
    const kinetra::ValueArray& current = *m_Pose->values;
    m_StateFlags |= kAnimatorWritingProperties;
    // As in the frame's writes: an object a property write destroys waits until the writes are done.
    const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
    WriteBoundPropertyRuns(generic.floats, current.m_FloatValues.Get(), current.m_FloatCount, &WriteFloatProperty);
    WriteBoundPropertyRuns(generic.objectReferences, current.m_IntValues.Get(), current.m_IntCount, &WriteObjectReferenceProperty);
    SwapObjectModeFlags(previousMode);
    m_StateFlags &= ~static_cast<uint32_t>(kAnimatorWritingProperties);
    const kinetra::ValueArray& defaults = *generic.defaults;
    Transform* own = AnimatorTransform(*this);
    const uint64_t extra = AnimatePhysicsSystems(m_UpdateMode);
    if (m_Human != nullptr)
        AnimatorWriteBoundTransformPose(*m_Human, extra);
    for (const AnimatorTransformBinding& b : generic.transforms)
    {
        if (b.transform == nullptr || (m_ApplyRootMotion && b.transform == own))
            continue;
        const uint32_t at = static_cast<uint32_t>(b.valueIndex);
        switch (b.kind)
        {
            case kChannelPosition:
                if (at < defaults.m_PositionCount)
                    TransformSetLocalPositionAndNotify(*b.transform, ToVector(defaults.m_PositionValues[at]), extra);
                break;
            case kChannelRotation:
            case kChannelEuler:
                if (at < defaults.m_QuaternionCount)
                    TransformSetLocalRotationAndNotify(*b.transform, ToQuaternion(defaults.m_QuaternionValues[at]), extra);
                break;
            case kChannelScale:
                if (at < defaults.m_ScaleCount)
                    TransformSetLocalScaleAndNotify(*b.transform, ToVector(defaults.m_ScaleValues[at]), extra);
                break;
            default: break;
        }
    }
    if (own != nullptr)
        TransformSendPendingChanges(*own, m_UpdateMode == 1 ? 0x40 : 0);
}

void Animator::BindPlayables()
{
    if (!IsBound())
        return;
    for (const AnimatorOutputBinding& binding : m_OutputBindings)
        if (AnimationPlayable* playable = BoundPlayable(binding))
        {
            RebindAnimationPlayableTree(*playable, m_EvalConstant, true);
            playable->CapturePoses(m_EvalConstant, nullptr);
        }
    // Follows the playables bound now: a controller without behaviours that replaced one with them takes the
    // message pass away again.
    m_HasStateMachineBehaviours = false;
    for (const AnimatorControllerPlayable* playable : m_ControllerPlayables)
        if (playable->HasStateMachineBehaviours())
            m_HasStateMachineBehaviours = true;
}

void Animator::BindControllerPlayables()
{
    if (!IsBound())
        return;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayables)
    {
        RebindAnimationPlayableTree(*playable, m_EvalConstant);
        playable->CapturePoses(m_EvalConstant, nullptr);
    }
}

void Animator::ReleaseBindingBlock()
{
    if (m_BindingBlock == nullptr)
        return;
    --m_BindingBlock->live;
    PlayableBlockReleaseIfEmpty(m_BindingBlock);
    m_BindingBlock = nullptr;
}

void Animator::OnBoundObjectEvent(void* userData, Object* sender, int32_t eventCode)
{
    if (eventCode != kWillDestroyEvent)
        return;
    Animator& animator = *static_cast<Animator*>(userData);
    if (animator.m_SkeletonPose != nullptr)
        for (AnimatorExposedTransform& e : animator.m_SkeletonPose->exposed)
            if (e.transform == sender)
                e.transform = nullptr;
    if (animator.m_Human != nullptr)
        for (Transform*& bone : animator.m_Human->nodeTransforms)
            if (bone == sender)
                bone = nullptr;
    AnimatorGenericBindings* generic = animator.m_Generic;
    if (generic == nullptr)
        return;
    if (generic->avatarRoot == sender)
        generic->avatarRoot = nullptr;
    for (AnimatorTransformBinding& b : generic->transforms)
        if (b.transform == sender)
            b.transform = nullptr;
    for (dynamic_array<BoundProperty>* list : {&generic->floats, &generic->objectReferences})
        for (BoundProperty& p : *list)
            if (p.target == sender)
                p = BoundProperty();
}

// ---------------------------------------------------------------------------------------------------------
// Visibility.

void Animator::ClearWatchedRenderers()
{
    for (int32_t id : m_WatchedRenderers)
        if (Object* renderer = FindRegisteredObject(id))
            ObjectEventListRemove(renderer->GetEventListHead(), &Animator::OnRendererEvent, this);
    m_WatchedRenderers.clear();
}

void Animator::InitializeVisibility()
{
    if (!IsActive(*this))
        return;
    ClearWatchedRenderers();
    if (m_CullingMode == 0)
    {
        m_Visible = true;
        return;
    }
    bool visible = false;
    dynamic_array<Transform*> stack(kMemTempAlloc);
    if (Transform* root = AnimatorTransform(*this))
        stack.push_back(root);
    while (!stack.empty())
    {
        Transform* t = stack.back();
        stack.pop_back();
        // Children are pushed in reverse so that the walk stays depth first in order.
        for (size_t i = t->GetChildCount(); i-- > 0;)
            if (Transform* child = t->GetChild(i))
                stack.push_back(child);
        GameObject* go = t->GetGameObjectPtr();
        Renderer* renderer = go != nullptr ? go->QueryComponent<Renderer>() : nullptr;
        if (renderer == nullptr)
            continue;
        m_WatchedRenderers.push_back(renderer->GetInstanceID());
        ObjectEventListAdd(renderer->GetEventListHead(), &Animator::OnRendererEvent, this);
        visible = visible || renderer->IsVisibleInScene();
    }
    m_Visible = visible;
}

void Animator::OnRendererEvent(void* userData, Object* sender, int32_t eventCode)
{
    Animator& animator = *static_cast<Animator*>(userData);
    auto anyVisible = [&animator] {
        for (int32_t id : animator.m_WatchedRenderers)
            if (Renderer* renderer = dynamic_cast<Renderer*>(FindRegisteredObject(id)))
                if (renderer->IsVisibleInScene())
                    return true;
        return false;
    };
    switch (eventCode)
    {
        case kRendererBecameVisibleEvent: animator.SetVisible(true); break;
        case kRendererBecameVisibleEvent + 1: animator.SetVisible(anyVisible()); break;
        case kWillDestroyEvent:
        {
            dynamic_array<int32_t>& watched = animator.m_WatchedRenderers;
            for (size_t i = 0; i < watched.size(); ++i)
                if (watched[i] == sender->GetInstanceID())
                {
                    watched[i] = watched.back();
                    watched.pop_back();
                    break;
                }
            animator.SetVisible(anyVisible());
            break;
        }
        default: break;
    }
}

void Animator::SetVisible(bool visible)
{
    const bool becameVisible = visible && !m_Visible;
    m_Visible = visible;
    if (!GetWorldPlayingFlag() || !IsAddedToManager())
        return;
    const TimeManager* time = GetTimeManagerPtr();
    if (becameVisible && time != nullptr && time->GetDeltaTime() != 0.0f && m_Graph.IsValid() && EnsureBound())
    {
        const bool wasFirstFrame = m_FirstFrame;
        SetFirstFrame(true);
        if (m_ControllerPlayable != nullptr)
            if (PlayableOutput* output = m_Output.Get())
            {
                PlayableOutput* outputs[] = {output};
                AnimatorFramePass::ProcessOutputs(outputs, 1, m_CullingMode == 2 || wasFirstFrame, true, true);
            }
    }
    UpdatePlayablesCulling();
}

void Animator::SetFirstFrame(bool value)
{
    m_FirstFrame = value;
    if (m_AvatarRecords.memory != nullptr)
        m_AvatarRecords.memory->m_FirstEval = value;
}

void Animator::KeepFirstFrameWhileDeltaZero(float delta)
{
    m_FirstFrame = m_FirstFrame && delta == 0.0f;
    if (m_AvatarRecords.memory != nullptr)
        kinetra::KeepFirstEvalWhileWeightZero(*m_AvatarRecords.memory, delta);
}

void Animator::UpdatePlayablesCulling()
{
    const bool culled = !IsVisible() && m_CullingMode == 2;
    for (const AnimatorOutputBinding& binding : m_OutputBindings)
        if (Playable* source = binding.source.Get())
            source->SetEnabledFlag(!culled);
}

// ---------------------------------------------------------------------------------------------------------
// The frame.

void AnimatorFramePass::CollectJobs(PlayableOutput* const* outputs, int32_t count, Batch& batch, bool prepare, bool force)
{
    // At most one job per output: the lists take their storage once a pass instead of growing through it.
    batch.inputSlots.reserve(static_cast<size_t>(count));
    batch.jobs.reserve(static_cast<size_t>(count));
    // The outputs, their source records and their Animators are asked for a few outputs ahead: each output
    // is its own record, read once a pass.
    constexpr int32_t kAhead = 4;
    for (int32_t i = 0; i < count; ++i)
    {
        if (i + 2 * kAhead < count)
            __builtin_prefetch(outputs[i + 2 * kAhead]);
        if (i + kAhead < count && outputs[i + kAhead] != nullptr)
        {
            const PlayableOutput& ahead = *outputs[i + kAhead];
            ahead.PrefetchSourceRecord();
            if (ahead.GetKind() == 0)
                __builtin_prefetch(static_cast<const AnimationPlayableOutput&>(ahead).GetTarget());
        }
        PlayableOutput* output = outputs[i];
        if (output == nullptr || output->GetKind() != 0)
            continue;
        AnimationPlayableOutput& animationOutput = *static_cast<AnimationPlayableOutput*>(output);
        AnimationOutputTarget* target = animationOutput.GetTarget();
        Animator* animator = target != nullptr ? target->AsAnimator() : nullptr;
        Playable* source = output->GetSourcePlayable();
        if (animator == nullptr || source == nullptr)
            continue;
        if (!animator->GetEnabled() && !force)
            continue;
        if (!animator->EnsureBound())
            continue;
        if (!animator->IsVisible() && (prepare ? animator->m_CullingMode == 2 && !animator->m_FirstFrame : true))
            continue;
        AnimationPlayable* playable = AsAnimationPlayable(source);
        if (playable == nullptr)
            playable = GetAnimationInput(source, animationOutput.GetSourcePort());
        if (playable == nullptr)
            continue;
        const OutputEntry entry{output->GetWeight(), playable->GetHandle()};
        Job* existing = nullptr;
        if (animator->m_OutputBindings.size() > 1)
            for (Job* job : batch.jobs)
                if (job->animator == animator)
                    existing = job;
        if (existing != nullptr)
        {
            if (playable == animator->m_ControllerPlayable)
                existing->inputs.insert(existing->inputs.begin(), entry);
            else
                existing->inputs.push_back(entry);
            continue;
        }
        Job* job = AcquireJob();
        // The hierarchy, node and change mask serve the process pass's grouping, placement and writes; the
        // prepare pass reads none of them.
        if (!prepare)
        {
            if (Transform* transform = AnimatorTransform(*animator))
            {
                const TransformAccess access = TransformGetHierarchyAccess(*transform);
                job->hierarchy = access.hierarchy;
                job->node = access.index;
            }
            job->changeMask = AnimatePhysicsSystems(animator->m_UpdateMode);
        }
        job->animator = animator;
        job->output = output;
        if (const size_t at = batch.inputSlots.size(); at < batch.inputSlots.capacity())
        {
            // Within the reserved storage the slot is taken in place.
            batch.inputSlots.resize_uninitialized(at + 1);
            OutputEntry* slot = batch.inputSlots.data() + at;
            *slot = entry;
            job->inputs.assign_external(slot, slot + 1);
        }
        else
            job->inputs.push_back(entry);
        batch.jobs.push_back(job);
    }
}

void AnimatorFramePass::GroupByHierarchy(Batch& batch)
{
    // Jobs sorted by their hierarchy, ascending by its identity, then cut into runs of one hierarchy; jobs of
    // one hierarchy keep their collection order. The main-thread steps after the grouping (IK messages,
    // property writes) take the Animators in this order.
    dynamic_array<Job*>& jobs = batch.jobs;
    const uint32_t count = static_cast<uint32_t>(jobs.size());
    // Sorted through (hierarchy, position) keys in the pass's own memory: equal hierarchies keep their order.
    struct Key
    {
        const TransformHierarchy* hierarchy;
        uint32_t position;
        Job* job;
    };
    // Jobs already in order (one Animator, or one hierarchy) are neither sorted nor copied.
    bool ordered = true;
    for (uint32_t i = 1; i < count && ordered; ++i)
        ordered = !std::less<const TransformHierarchy*>()(jobs[i]->hierarchy, jobs[i - 1]->hierarchy);
    // The batches of one frame after another mostly hold the same hierarchies in the same order: the order
    // kept from the last batch serves while they do.
    HierarchyJobOrder& kept = LastJobOrder();
    if (count > 1 && kept.Take(count, [&jobs](uint32_t i) { return jobs[i]->hierarchy; }, ordered))
    {
        if (!ordered)
        {
            dynamic_array<Job*> collected(kMemTempJobAlloc);
            collected.assign(jobs.begin(), jobs.end());
            if (collected.size() == count)
            {
                for (uint32_t i = 0; i < count; ++i)
                    jobs[i] = collected[kept.Position(i)];
                ordered = true;
            }
        }
    }
    if (!ordered)
    {
        dynamic_array<Key> keys(kMemTempJobAlloc);
        keys.resize_uninitialized(count);
        for (uint32_t i = 0; i < count; ++i)
            keys[i] = Key{jobs[i]->hierarchy, i, jobs[i]};
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.hierarchy != b.hierarchy)
                return std::less<const TransformHierarchy*>()(a.hierarchy, b.hierarchy);
            return a.position < b.position;
        });
        for (uint32_t i = 0; i < count; ++i)
            jobs[i] = keys[i].job;
    }
    dynamic_array<uint32_t>& starts = batch.groupStarts;
    starts.clear();
    starts.reserve(count + 1);
    for (uint32_t i = 0; i < count; ++i)
        if (i == 0 || jobs[i]->hierarchy != jobs[i - 1]->hierarchy)
            starts.push_back(i);
    starts.push_back(count);
}

// The weighted evaluation of a job's inputs: one input of weight exactly 1 is evaluated straight into the
// pose; otherwise each input goes through a temporary workspace and is blended in by its weight.
bool AnimatorFramePass::Evaluate(Job& job, bool rootPass)
{
    Animator& animator = *job.animator;
    const PlayableEvalConstant& constant = animator.m_EvalConstant;
    AnimationWorkspace& pose = *animator.m_Pose;
    kinetra::memory::KinetraAllocator temporary(kMemTempJobAlloc);

    // The pass's mask, a temporary of the pass: the root pass selects the root's values and the gravity
    // weight, the value pass the rest.
    MaskScratch own;
    MaskScratch& scratch = t_MaskScratch != nullptr ? *t_MaskScratch : own;
    // It is laid out from the layout's counts taken at binding and made filled as the pass starts: cleared for
    // the root pass, set for the value pass.
    const size_t maskBytes = kinetra::ValueArrayMaskBlockSize(animator.m_ValueCounts);
    kinetra::ValueArrayMask* passMask = kinetra::PlaceValueArrayMask(animator.m_ValueCounts, scratch.Take(maskBytes), maskBytes, rootPass ? 0 : 1);
    if (passMask == nullptr)
        return false;
    const kinetra::TransformTriple rootValues = RootTransformTriple(constant);
    if (rootPass)
        kinetra::SetValueArrayMaskEntries(rootValues, *passMask, 1);
    else
        kinetra::ClearTransformMask(rootValues, *passMask);
    PlayableEvalInput input;
    input.valueMask = passMask;
    input.motionParameters = animator.m_AvatarRecords.input;
    const HumanMask fullMask = kinetra::FullHumanPoseMask();
    input.humanMask = &fullMask;
    if (constant.gravityWeightIndex >= 0 && static_cast<uint32_t>(constant.gravityWeightIndex) < passMask->m_FloatCount)
    {
        passMask->m_FloatValues[constant.gravityWeightIndex] = rootPass ? 1 : 0;
        input.gravityWeightActive = true;
    }
    if (rootPass && pose.rootMotion != nullptr)
        RootMotionRecordInit(*pose.rootMotion);
    pose.rootMotionValid = false;

    const bool direct = job.inputs.size() == 1 && job.inputs[0].weight == 1.0f;
    AnimationWorkspace* target = direct ? &pose
                                        : kinetra::CreateAnimationNodeOutput(constant.valueLayout, constant.hasGenericRootMotion, constant.isHumanoid, constant.noSecondHumanPose,
                                              temporary);
    if (target == nullptr)
        return false;
    if (!direct)
        kinetra::FillValueArrayMask(*pose.mask, 0);
    // The value pass starts a human avatar's pose from the neutral pose; each input's pose is blended in.
    if (!rootPass && constant.isHumanoid)
        for (AnimationWorkspace* w : {&pose, target})
        {
            for (kinetra::HumanPose* human : {w->humanPose, w->secondHumanPose})
                if (human != nullptr)
                    kinetra::InitializeHumanPose(*human);
            w->humanPoseValid = false;
        }
    // The clips' cycle flag follows the weights the outputs have now; a playable kind may answer for its tree.
    // Every bound output counts, also one the batch does not evaluate (a stopped graph's, or the others while
    // an Animator that became visible is evaluated alone).
    if (!rootPass)
    {
        bool all = true;
        for (const AnimatorOutputBinding& binding : animator.m_OutputBindings)
        {
            const PlayableOutput* output = binding.output.Get();
            if (output == nullptr || !(output->GetWeight() > 0.0f))
                continue;
            if (AnimationPlayable* playable = BoundPlayable(binding); playable != nullptr && (playable->GetFlags() & kPlayableDestroyed) == 0)
                all = animator.WeightedInputAnswers(*playable) && all;
        }
        animator.m_EvalConstant.allInputsFlag = all;
    }
    const bool partial = rootPass ? (constant.hasRootValues || input.gravityWeightActive) : true;
    bool footIK = false;
    for (const OutputEntry& entry : job.inputs)
    {
        AnimationPlayable* playable = AsAnimationPlayable(entry.playable.Get());
        if (playable == nullptr || (playable->GetFlags() & kPlayableDestroyed) != 0)
            continue;
        if (playable->m_BindingsDirty || playable->m_RebindNeeded || !playable->m_BindingsAllocated)
            RebindAnimationPlayableTree(*playable, constant);
        if (rootPass && playable->m_CapturePending)
        {
            playable->CapturePoses(constant, nullptr);
            playable->m_CapturePending = false;
        }
        if (rootPass)
        {
            if (target->rootMotion != nullptr)
                RootMotionRecordInit(*target->rootMotion);
            target->rootMotionValid = false;
        }
        if (partial)
            kinetra::FillValueArrayMask(*target->mask, 0);
        // Each output's human pose starts neutral: one that moves no muscle leaves none to blend in.
        if (!rootPass && constant.isHumanoid)
            kinetra::ResetNodeHumanPoses(*target);
        PlayableEvalOutput output;
        output.workspace = target;
        if (rootPass)
            playable->ProcessRootMotion(constant, input, output);
        else
            playable->ProcessAnimation(constant, input, output);
        footIK = footIK || output.footIK;
        // Values the pass selects but no clip wrote take their defaults.
        if (partial && constant.defaultValues != nullptr)
            kinetra::FillUnwrittenFromDefaults(*constant.defaultValues, *target->values, *passMask, *target->mask);
        if (direct)
            continue;
        // The outputs after this one stand on the blend so far where they animate nothing.
        input.defaultOverride = pose.values;
        if (rootPass)
        {
            if (target->rootMotionValid && target->rootMotion != nullptr && pose.rootMotion != nullptr)
            {
                kinetra::BlendMotionOutput(*pose.rootMotion, *target->rootMotion, constant.hasGenericRootMotion, constant.isHumanoid, fullMask, entry.weight);
                pose.rootMotionValid = true;
            }
            // The root values blend in whether or not this output animated them: what it left holds its
            // default, which pulls the root back by the output's weight.
            if (constant.hasRootValues)
            {
                const kinetra::TransformTriple root = RootTransformTriple(constant);
                kinetra::SetValueArrayMaskEntries(root, *target->mask, 1);
                kinetra::BlendTransformLayer(root, *constant.defaultValues, *target->values, *target->mask, false, *pose.values, entry.weight, *pose.mask);
            }
            if (input.gravityWeightActive)
                kinetra::BlendValueArrayFloatsLayer(*constant.defaultValues, *target->values, *target->mask, false, *pose.values, *pose.mask, entry.weight);
            continue;
        }
        if (constant.isHumanoid && target->humanPoseValid && target->humanPose != nullptr && pose.humanPose != nullptr)
        {
            kinetra::BlendHumanPoseMasked(*pose.humanPose, *target->humanPose, fullMask, entry.weight);
            if (pose.secondHumanPose != nullptr && target->secondHumanPose != nullptr)
                kinetra::BlendHumanPoseMasked(*pose.secondHumanPose, *target->secondHumanPose, fullMask, entry.weight);
            pose.humanPoseValid = true;
        }
        kinetra::BlendValueArrayLayer(*constant.defaultValues, *target->values, *target->mask, false, *pose.values, *pose.mask, entry.weight);
    }
    if (!direct)
        kinetra::DestroyAnimationNodeOutput(target, temporary);
    return footIK;
}

// The root pass's samples wait for the value pass when nothing between the two can read or move them: no
// root values or motion (the root pass only samples), no events to collect, no behaviours or move message
// run in between, and the value pass follows at the next stage.
bool AnimatorFramePass::SamplesInValuePass(const Animator& animator)
{
    if (animator.m_UpdateMode != 0 || !GetWorldPlayingFlag() || !RootPassOnlySamples(animator) || MayHaveClipEvents(animator))
        return false;
    for (const AnimatorControllerPlayable* playable : animator.m_ControllerPlayables)
        if (playable->HasStateMachineBehaviours())
            return false;
    GameObject* go = animator.GetGameObjectPtr();
    return go != nullptr && (go->GetSupportedMessages() & AnimatorMessageBit(kAnimatorMove)) == 0;
}

// Without root values, root motion, a gravity weight or curve-driven parameters the root pass computes
// nothing but the clip samples the value pass reads.
bool AnimatorFramePass::RootPassOnlySamples(const Animator& animator)
{
    const PlayableEvalConstant& c = animator.m_EvalConstant;
    if (c.hasRootValues || c.gravityWeightIndex >= 0 || c.hasGenericRootMotion || c.isHumanoid || animator.m_Pose->rootMotion != nullptr)
        return false;
    for (const AnimatorControllerPlayable* playable : animator.m_ControllerPlayables)
        if (playable->DrivesParametersByCurves())
            return false;
    return true;
}

void AnimatorFramePass::SampleForValuePass(Job& job, bool sample)
{
    const PlayableEvalConstant& constant = job.animator->m_EvalConstant;
    for (const OutputEntry& entry : job.inputs)
    {
        AnimationPlayable* playable = AsAnimationPlayable(entry.playable.Get());
        if (playable == nullptr || (playable->GetFlags() & kPlayableDestroyed) != 0)
            continue;
        if (playable->m_BindingsDirty || playable->m_RebindNeeded || !playable->m_BindingsAllocated)
            RebindAnimationPlayableTree(*playable, constant);
        if (playable->m_CapturePending)
        {
            playable->CapturePoses(constant, nullptr);
            playable->m_CapturePending = false;
        }
        if (sample)
            playable->SampleClips();
    }
}

void AnimatorFramePass::EvaluateJob(void* userData, uint32_t index)
{
    Batch& batch = *static_cast<Batch*>(userData);
    Job& job = *batch.jobs[index];
    Animator& animator = *job.animator;
    if (!animator.IsBound() || (batch.rootPass && animator.m_SampleInValuePass))
        return;
    if (!batch.rootPass)
    {
        // The avatar stands where its root is now, which a physics step since the root pass may have moved; a
        // human's pose stage takes the placement itself.
        // The pass collected the root's hierarchy and node for its writes; the placement reads them too.
        if (animator.m_Human == nullptr && animator.m_AvatarRecords.memory != nullptr)
        {
            if (job.hierarchy != nullptr)
                AnimatorTakeRootPlacement(*animator.m_AvatarRecords.memory, *job.hierarchy, job.node);
            else if (Transform* transform = AnimatorTransform(animator))
                AnimatorTakeRootPlacement(*animator.m_AvatarRecords.memory, *transform);
        }
        // The clips the evaluation reaches sample as it reaches them, which are the ones a sampling walk of
        // the same tree would take: the inputs of positive weight.
        bool footIK = false;
        if (animator.m_SampleInValuePass)
        {
            SampleForValuePass(job, false);
            animator.m_EvalConstant.clipsSampleInValuePass = true;
            footIK = Evaluate(job, false);
            animator.m_EvalConstant.clipsSampleInValuePass = false;
        }
        else
            footIK = Evaluate(job, false);
        if (animator.m_Human != nullptr)
        {
            animator.m_AvatarRecords.input->m_ComputeFeetGoals = footIK;
            // The first pass retargets and solves; the goal hints only when an IK layer's pass follows.
            kinetra::AvatarWorkspace& workspace = *animator.m_AvatarRecords.workspace;
            workspace.m_RetargetAndIK = true;
            workspace.m_IKPassRequested = IKLayerCount(animator) > 0;
            AnimatorEvaluateHumanPose(*animator.m_Human, *animator.m_Pose, *AnimatorTransform(animator), animator.HumanPoseIsBase());
        }
        return;
    }
    // Every Animator's memory stands where its root is, root motion or not: the built-in root motion hands
    // that placement on.
    kinetra::AvatarMemory* rootMemory = animator.m_AvatarRecords.memory;
    Transform* transform = rootMemory != nullptr ? AnimatorTransform(animator) : nullptr;
    if (transform != nullptr)
        AnimatorTakeRootPlacement(*rootMemory, *transform);
    if (RootPassOnlySamples(animator))
        SampleForValuePass(job, true);
    else
        Evaluate(job, true);
    animator.m_DeltaPosition = animator.m_Velocity = animator.m_AngularVelocity = Vector3f(0, 0, 0);
    const PlayableEvalConstant& constant = animator.m_EvalConstant;
    const kinetra::AvatarInput& avatarInput = *animator.m_AvatarRecords.input;
    if ((constant.hasGenericRootMotion || constant.isHumanoid) && animator.m_Pose->rootMotion != nullptr && transform != nullptr)
    {
        const AnimatorRootMotion motion = AnimatorStepRootMotion(*animator.m_Pose->rootMotion, *rootMemory, constant.avatar, animator.m_Human,
            avatarInput.m_DeltaTime, avatarInput.m_VelocitiesPerSecond);
        animator.m_DeltaPosition = motion.deltaPosition;
        animator.m_Velocity = motion.velocity;
        animator.m_AngularVelocity = motion.angularVelocity;
    }
    if ((animator.m_StateFlags & kAnimatorFiringEvents) != 0 || !MayHaveClipEvents(animator))
        return;
    for (const OutputEntry& entry : job.inputs)
        if (AnimationPlayable* playable = AsAnimationPlayable(entry.playable.Get()))
            playable->CollectEventInfos(job.events, 1.0f);
}

// An Animator playing only its controller plays only the clips of the controller's set: when none of them
// holds an event there is nothing to collect.
bool AnimatorFramePass::MayHaveClipEvents(const Animator& animator)
{
    if (animator.m_OwnsClipSetBindings || animator.m_OutputBindings.size() != 1 || animator.m_ControllerPlayable == nullptr ||
        animator.m_OutputBindings[0].source.Get() != animator.m_ControllerPlayable)
        return true;
    for (const PlayableEvalClipBinding& binding : animator.m_EvalClips)
        if (binding.clip == nullptr || !binding.clip->m_Events.empty())
            return true;
    return false;
}

void AnimatorFramePass::EvaluateAndWriteGroupJob(void* userData, uint32_t index)
{
    Batch& batch = *static_cast<Batch*>(userData);
    for (uint32_t i = batch.groupStarts[index]; i < batch.groupStarts[index + 1]; ++i)
        EvaluateJob(userData, i);
    for (uint32_t i = batch.groupStarts[index]; i < batch.groupStarts[index + 1]; ++i)
        if (batch.jobs[i]->animator->IsBound())
            WriteTransforms(*batch.jobs[i]->animator, batch.jobs[i]->changeMask);
}

void AnimatorFramePass::WriteGroupJob(void* userData, uint32_t index)
{
    Batch& batch = *static_cast<Batch*>(userData);
    for (uint32_t i = batch.groupStarts[index]; i < batch.groupStarts[index + 1]; ++i)
    {
        Animator& animator = *batch.jobs[i]->animator;
        bool takes = false;
        switch (batch.writes)
        {
            case Batch::Writes::Humans: takes = animator.m_Human != nullptr; break;
            case Batch::Writes::Others: takes = animator.m_Human == nullptr; break;
            case Batch::Writes::IKLayer: takes = batch.jobs[i]->ikLayer; break;
        }
        if (takes && animator.IsBound())
            WriteTransforms(animator, batch.jobs[i]->changeMask);
    }
}

void AnimatorFramePass::FireEvents(Animator& animator, Job& job)
{
    if ((animator.m_StateFlags & kAnimatorFiringEvents) != 0)
        return;
    animator.m_StateFlags |= kAnimatorFiringEvents;
    if (animator.m_FireEvents)
        for (size_t i = 0; i < job.events.size() && animator.IsBound(); ++i)
            if (AnimationClip* clip = job.events[i].clip)
                FireAnimationEvents(*clip, job.events[i], animator);
    job.events.clear();
    animator.m_StateFlags &= ~static_cast<uint32_t>(kAnimatorFiringEvents);
}

void AnimatorFramePass::WriteRootValues(Animator& animator, bool rootMotionApplied)
{
    const AnimatorGenericBindings* generic = animator.m_Generic;
    Transform* transform = generic != nullptr ? generic->avatarRoot : nullptr;
    if (transform == nullptr || generic == nullptr)
        return;
    const kinetra::ValueArray& values = *animator.m_Pose->values;
    const uint64_t extra = AnimatePhysicsSystems(animator.m_UpdateMode);
    if (!rootMotionApplied)
    {
        if (generic->rootPosition >= 0 && static_cast<uint32_t>(generic->rootPosition) < values.m_PositionCount)
            TransformSetLocalPositionAndNotify(*transform, ToVector(values.m_PositionValues[generic->rootPosition]), extra);
        if (generic->rootRotation >= 0 && static_cast<uint32_t>(generic->rootRotation) < values.m_QuaternionCount)
            TransformSetLocalRotationAndNotify(*transform, ToQuaternion(values.m_QuaternionValues[generic->rootRotation]), extra);
    }
    if (generic->rootScale >= 0 && static_cast<uint32_t>(generic->rootScale) < values.m_ScaleCount)
        TransformSetLocalScaleAndNotify(*transform, ToVector(values.m_ScaleValues[generic->rootScale]), extra);
    TransformSendPendingChanges(*transform, animator.m_UpdateMode == 1 ? 0x40 : 0);
}

// The root motion the scripts left alone: a physics body takes it through "OnAnimatorMoveBuiltin", otherwise
// the Animator's transform goes where the root-motion pass moved the root.
void AnimatorFramePass::ApplyBuiltinRootMotion(Animator& animator)
{
    if ((animator.m_StateFlags & kAnimatorRootMotionStep) == 0 || !animator.IsBound())
        return;
    // Without a root-motion record the move still goes out, with no movement and no gravity weight, and carries
    // where the root stands: a physics body under the Animator is held there.
    const kinetra::AvatarMemory* rootMemory = animator.m_AvatarRecords.memory;
    if (rootMemory == nullptr)
        return;
    const kinetra::AvatarMemory& memory = *rootMemory;
    const kinetra::float4 q = memory.m_AvatarX.q;
    const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const Quaternionf rotation = lengthSquared > 1e-30f ? ToQuaternion(kinetra::QuatNormalize(q)) : Quaternionf(0, 0, 0, 1);
    RootMotionData data{animator.m_DeltaPosition, rotation, animator.m_Pose->rootMotion != nullptr ? animator.m_Pose->rootMotion->m_GravityWeight : 0.0f,
        false};
    MessageData message;
    message.parameterClass = &g_NonObjectTypeRecord_RootMotionData;
    message.payload = reinterpret_cast<intptr_t>(&data);
    ComponentSendMessage(&animator, kAnimatorMoveBuiltin, message);
    const Vector3f zero(0, 0, 0);
    if (data.handled || (animator.m_Velocity == zero && animator.m_AngularVelocity == zero))
        return;
    if (Transform* transform = AnimatorTransform(animator))
        TransformSetPositionAndRotation(*transform, ToVector(memory.m_AvatarX.t), rotation);
}

void AnimatorFramePass::ApplyRootMotion(Animator& animator)
{
    animator.m_StateFlags |= kAnimatorRootMotionStep;
    GameObject* go = animator.GetGameObjectPtr();
    bool handled = false;
    if (go != nullptr && (go->GetSupportedMessages() & AnimatorMessageBit(kAnimatorMove)) != 0)
    {
        MessageData data;
        const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
        ComponentSendMessage(&animator, kAnimatorMove, data);
        SwapObjectModeFlags(previous);
        handled = true;
    }
    {
        const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
        handled |= AnimatorSendStateMachineMessages(animator, kStateMessagesOfMove);
        SwapObjectModeFlags(previous);
    }
    bool rootFromRecord = false;
    if (animator.IsBound())
    {
        const bool setHasRootMotion = animator.m_ClipSetBindings != nullptr && animator.m_ClipSetBindings->animationSet != nullptr
                                      && animator.m_ClipSetBindings->animationSet->rootMotion;
        const kinetra::MotionOutput* record = animator.m_Pose->rootMotion;
        Transform* root = animator.m_Generic->avatarRoot;
        // Nothing weighs in: the root rests where the record's root is rather than where last frame left it.
        // A human avatar's output always holds a record.
        if (animator.m_EvalConstant.allInputsFlag && record != nullptr && (animator.m_Human != nullptr || setHasRootMotion))
        {
            if (root != nullptr)
            {
                const uint64_t extra = AnimatePhysicsSystems(animator.m_UpdateMode);
                const kinetra::float4 q = record->m_RootX.q;
                const float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
                TransformSetLocalPositionAndNotify(*root, ToVector(record->m_RootX.t), extra);
                TransformSetLocalRotationAndNotify(*root, lengthSquared > 1e-30f ? ToQuaternion(kinetra::QuatNormalize(q)) : Quaternionf(0, 0, 0, 1),
                    extra);
                WriteRootValues(animator, true);
            }
            rootFromRecord = true;
        }
        else if (!handled && animator.m_ApplyRootMotion)
            ApplyBuiltinRootMotion(animator);
    }
    if (!rootFromRecord && animator.IsBound())
    {
        const AnimatorGenericBindings& generic = *animator.m_Generic;
        // With root motion applied only the root's scale follows the clip; without, all of the root does.
        const bool write = animator.m_ApplyRootMotion ? generic.rootScale >= 0 : generic.rootPosition >= 0 || generic.rootRotation >= 0 || generic.rootScale >= 0;
        if (write)
            WriteRootValues(animator, animator.m_ApplyRootMotion);
    }
    animator.m_StateFlags &= ~static_cast<uint32_t>(kAnimatorRootMotionStep);
}

void AnimatorFramePass::WriteTransforms(Animator& animator, uint64_t changeMask)
{
    if (animator.m_SkeletonPose != nullptr)
    {
        if (Transform* transform = AnimatorTransform(animator))
            AnimatorWriteExposedTransforms(*animator.m_SkeletonPose, *animator.m_Pose->values, animator.m_EvalConstant.nodeValueIndices, *transform,
                animator.m_Human, changeMask);
        return;
    }
    if (animator.m_Human != nullptr)
        AnimatorWriteHumanSkeleton(*animator.m_Human, changeMask);
    const AnimatorGenericBindings& generic = *animator.m_Generic;
    const kinetra::ValueArray& values = *animator.m_Pose->values;
    Transform* root = AnimatorTransform(animator);
    const uint64_t extra = changeMask;
    for (const AnimatorTransformBinding& b : generic.transforms)
    {
        // The root belongs to the root motion step.
        if (b.transform == nullptr || b.transform == root)
            continue;
        const uint32_t at = static_cast<uint32_t>(b.valueIndex);
        switch (b.kind)
        {
            case kChannelPosition:
                if (at < values.m_PositionCount)
                    TransformSetLocalPositionAndNotify(*b.transform, ToVector(values.m_PositionValues[at]), extra);
                break;
            case kChannelRotation:
            case kChannelEuler:
                if (at < values.m_QuaternionCount)
                    TransformSetLocalRotationAndNotify(*b.transform, ToQuaternion(values.m_QuaternionValues[at]), extra);
                break;
            case kChannelScale:
                if (at < values.m_ScaleCount)
                    TransformSetLocalScaleAndNotify(*b.transform, ToVector(values.m_ScaleValues[at]), extra);
                break;
            default: break;
        }
    }
}

void AnimatorFramePass::WriteProperties(Animator& animator, float graphDelta)
{
    if (!IsActive(animator))
        return;
    animator.m_StateFlags |= kAnimatorWritingProperties;
    AnimatorGenericBindings& generic = *animator.m_Generic;
    const kinetra::ValueArray& values = *animator.m_Pose->values;
    WriteBoundPropertyRuns(generic.floats, values.m_FloatValues.Get(), values.m_FloatCount, &WriteFloatProperty);
    if (animator.IsBound())
        WriteBoundPropertyRuns(generic.objectReferences, values.m_IntValues.Get(), values.m_IntCount, &WriteObjectReferenceProperty);
    // Without its hierarchy the skeleton wrote the exposed transforms: their changes are delivered as well.
    if (animator.IsBound() && (animator.m_HasTransformHierarchy || animator.m_EvalConstant.avatar != nullptr))
        if (Transform* transform = AnimatorTransform(animator))
            TransformSendPendingChanges(*transform, animator.m_UpdateMode == 1 ? 0x40 : 0);
    animator.KeepFirstFrameWhileDeltaZero(graphDelta);
    animator.m_StateFlags &= ~static_cast<uint32_t>(kAnimatorWritingProperties);
}

void AnimatorFramePass::PreparePass(PlayableOutput* const* outputs, int32_t count, bool force)
{
    for (int32_t i = 0; i < count; ++i)
        if (outputs[i] != nullptr && outputs[i]->GetKind() == 0 && outputs[i]->GetSourcePlayable() == nullptr)
            if (AnimationOutputTarget* target = static_cast<AnimationPlayableOutput*>(outputs[i])->GetTarget())
                if (Animator* animator = target->AsAnimator())
                    animator->EnsureBound();
    Batch batch;
    batch.rootPass = true;
    batch.graphDelta = GraphDelta(outputs, count);
    CollectJobs(outputs, count, batch, true, force);
    if (batch.jobs.empty())
        return;
    // Animators whose root pass would only sample have no root job: their value pass samples.
    bool anyRootJob = false;
    for (Job* job : batch.jobs)
    {
        Animator& animator = *job->animator;
        // The root motion step and the human pose stage of the process pass run on this delta.
        if (kinetra::AvatarInput* input = animator.m_AvatarRecords.input)
        {
            input->m_DeltaTime = RootMotionDelta(animator, batch.graphDelta);
            input->m_VelocitiesPerSecond = animator.m_LinearVelocityBlending;
        }
        if (animator.m_SkeletonPose != nullptr)
            animator.m_SkeletonPose->transformsWritten = false;
        animator.m_SampleInValuePass = animator.IsBound() && SamplesInValuePass(animator);
        if (animator.m_SampleInValuePass)
        {
            animator.m_DeltaPosition = animator.m_Velocity = animator.m_AngularVelocity = Vector3f(0, 0, 0);
            // The root's placement that the root job would take is read only by the built-in root motion.
            if (animator.m_ApplyRootMotion && animator.m_AvatarRecords.memory != nullptr)
                if (Transform* transform = AnimatorTransform(animator))
                    AnimatorTakeRootPlacement(*animator.m_AvatarRecords.memory, *transform);
        }
        anyRootJob = anyRootJob || !animator.m_SampleInValuePass;
    }
    if (anyRootJob)
        RunForEach(&EvaluateJob, batch, static_cast<uint32_t>(batch.jobs.size()));

    const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
    for (Job* job : batch.jobs)
        if (job->animator->IsBound())
        {
            FireEvents(*job->animator, *job);
            AnimatorSendStateMachineMessages(*job->animator, kStateMessagesOfPrepare);
        }
    SwapObjectModeFlags(previous);

    for (Job* job : batch.jobs)
    {
        for (AnimatorControllerPlayable* playable : job->animator->m_ControllerPlayables)
            playable->AdvanceFrameStage();
        if (job->animator->IsBound())
        {
            ApplyRootMotion(*job->animator);
            if (!job->animator->IsVisible())
                job->animator->KeepFirstFrameWhileDeltaZero(batch.graphDelta);
        }
    }
}

// The layers an IK pass runs for: those of the Animator's controller playables with their IK pass on.
bool AnimatorFramePass::LayerTakesIK(const Animator& animator, int32_t layer)
{
    for (const AnimatorControllerPlayable* playable : animator.m_ControllerPlayables)
    {
        const kinetra::ControllerConstant* c = playable != nullptr && playable->GetLayerCount() > layer ? playable->GetMemory().constant : nullptr;
        if (c != nullptr && c->m_LayerArray[layer]->m_IKPass)
            return true;
    }
    return false;
}

int32_t AnimatorFramePass::IKLayerCount(const Animator& animator)
{
    int32_t layers = 0;
    for (const AnimatorControllerPlayable* playable : animator.m_ControllerPlayables)
        if (playable != nullptr && playable->GetLayerCount() > layers)
            layers = playable->GetLayerCount();
    for (int32_t i = layers - 1; i >= 0; --i)
        if (LayerTakesIK(animator, i))
            return i + 1;
    return 0;
}

// Per IK layer: the scripts' IK message (and the behaviours') to every human Animator with that layer's IK
// pass on, then the IK stage of those Animators with the goals the messages left, on the workers, then the
// writes of their groups.
void AnimatorFramePass::RunIKPasses(Batch& batch)
{
    int32_t layers = 0;
    for (Job* job : batch.jobs)
        if (job->animator->m_Human != nullptr && job->animator->IsBound())
            layers = std::max(layers, IKLayerCount(*job->animator));
    const uint32_t groups = static_cast<uint32_t>(batch.groupStarts.size() - 1);
    for (int32_t layer = 0; layer < layers; ++layer)
    {
        bool any = false;
        for (Job* job : batch.jobs)
        {
            job->ikLayer = false;
            Animator& animator = *job->animator;
            if (animator.m_Human == nullptr || !animator.IsBound() || !LayerTakesIK(animator, layer))
                continue;
            animator.m_StateFlags |= kAnimatorIKCallback;
            GameObject* go = animator.GetGameObjectPtr();
            if (go != nullptr && (go->GetSupportedMessages() & AnimatorMessageBit(kAnimatorIK)) != 0)
            {
                MessageData data;
                data.parameterClass = &g_NonObjectTypeRecord_int;
                data.payload = layer;
                ComponentSendMessage(&animator, kAnimatorIK, data);
            }
            const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
            AnimatorSendStateMachineMessages(animator, kStateMessagesOfIK);
            SwapObjectModeFlags(previous);
            animator.m_StateFlags &= ~static_cast<uint32_t>(kAnimatorIKCallback);
            job->ikLayer = true;
        }
        // A script may have cleared the bindings of its own Animator or of another one that had its message
        // before it: only those still bound are solved and written.
        for (Job* job : batch.jobs)
        {
            job->ikLayer = job->ikLayer && job->animator->m_Human != nullptr && job->animator->IsBound();
            if (job->animator->m_Human != nullptr && job->animator->IsBound())
            {
                // Past the first pass: no hints; the stage runs for the Animators this layer asked.
                kinetra::AvatarWorkspace& workspace = *job->animator->m_AvatarRecords.workspace;
                workspace.m_IKPassRequested = false;
                workspace.m_RetargetAndIK = job->ikLayer;
            }
            any = any || job->ikLayer;
        }
        if (!any)
            continue;
        RunForEach(&IKStageJob, batch, static_cast<uint32_t>(batch.jobs.size()));
        batch.writes = Batch::Writes::IKLayer;
        RunForEach(&WriteGroupJob, batch, groups);
    }
    for (Job* job : batch.jobs)
        job->ikLayer = false;
}

void AnimatorFramePass::IKStageJob(void* userData, uint32_t index)
{
    Job& job = *static_cast<Batch*>(userData)->jobs[index];
    if (job.ikLayer)
        AnimatorSolveHumanIK(*job.animator->m_Human);
}

void AnimatorFramePass::ProcessPass(PlayableOutput* const* outputs, int32_t count, bool force)
{
    Batch batch;
    batch.rootPass = false;
    batch.graphDelta = GraphDelta(outputs, count);
    CollectJobs(outputs, count, batch, false, force);
    if (batch.jobs.empty())
        return;
    GroupByHierarchy(batch);

    // One job per hierarchy evaluates its Animators' poses, then writes them: a pose is read by no other
    // Animator, so the write need not wait for every evaluation.
    const uint32_t groups = static_cast<uint32_t>(batch.groupStarts.size() - 1);
    bool anyHuman = false;
    for (const Job* job : batch.jobs)
        anyHuman = anyHuman || job->animator->m_Human != nullptr;
    if (!anyHuman)
        RunForEach(&EvaluateAndWriteGroupJob, batch, groups, &PrefetchGroup, &PrefetchGroupFar);
    else
    {
        // The IK messages find the human Animators' hierarchies written and the others' not yet: every pose is
        // evaluated first, the human ones are written, the IK passes run, then the rest is written.
        RunForEach(&EvaluateJob, batch, static_cast<uint32_t>(batch.jobs.size()));
        batch.writes = Batch::Writes::Humans;
        RunForEach(&WriteGroupJob, batch, groups);
        RunIKPasses(batch);
        batch.writes = Batch::Writes::Others;
        RunForEach(&WriteGroupJob, batch, groups);
    }

    // Half the Animators were evaluated on another core: the records their writes read are asked for a few
    // Animators ahead, the Animator's own fields first, then what they point to.
    const uint32_t previous = SwapObjectModeFlags(GetObjectModeFlags() | kAnimationCallbackMode);
    const size_t jobCount = batch.jobs.size();
    for (size_t i = 0; i < jobCount && i < kWriteFetchAhead; ++i)
        PrefetchWriteFields(*batch.jobs[i]->animator);
    for (size_t i = 0; i < jobCount; ++i)
    {
        if (i + kWriteFetchAhead < jobCount)
            PrefetchWriteFields(*batch.jobs[i + kWriteFetchAhead]->animator);
        if (i + kWriteFetchAhead / 2 < jobCount)
            PrefetchWriteRecords(*batch.jobs[i + kWriteFetchAhead / 2]->animator);
        if (batch.jobs[i]->animator->IsBound())
            WriteProperties(*batch.jobs[i]->animator, batch.graphDelta);
    }
    SwapObjectModeFlags(previous);
}

void AnimatorFramePass::ProcessOutputs(PlayableOutput* const* outputs, int32_t count, bool prepare, bool process, bool force)
{
    if (prepare)
        PreparePass(outputs, count, force);
    if (process)
        ProcessPass(outputs, count, force);
}

void AnimatorFrameReleaseJobs()
{
    AnimatorFramePass::FreeJobPool();
}

void AnimatorPrepareCallback(PlayableOutput* const* outputs, int32_t count, int32_t)
{
    AnimatorFramePass::ProcessOutputs(outputs, count, true, false, false);
}

void AnimatorProcessCallback(PlayableOutput* const* outputs, int32_t count, int32_t)
{
    AnimatorFramePass::ProcessOutputs(outputs, count, false, true, false);
}
