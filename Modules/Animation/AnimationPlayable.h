#pragma once
// The base of every playable that produces animation, and the records evaluation flows through. An
// Animator evaluates the root of its sub-graph twice an update (root motion, then values); each playable
// evaluates its animation inputs and writes into the workspace handed down. Playables of another output
// kind are transparent to the traversal, one input index through each.
#include <cstdint>

#include "Modules/Animation/AnimationStateRecords.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/ValueArray.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/Playable.h"

namespace kinetra
{
struct AvatarConstant;
}
class AnimationClip;
class AnimationClipPlayable;
class AnimatorControllerPlayable;
class ObjectUserList;
struct AnimationSetClip;
struct GenericBinding;
class Object;

// The output kind of every animation playable.
constexpr int32_t kAnimationPlayableOutputKind = 0;
// Memory label of the playables' binding allocators.
constexpr MemoryLabel kAnimationPlayableLabel = kMemAnimation;

// The runtime's root-motion state.
typedef kinetra::MotionOutput RootMotionRecord;
void RootMotionRecordInit(RootMotionRecord& record);

// Generic binding kinds of bound values.
enum AnimationBindingKind : uint32_t
{
    kBindingKindFloat = 1,
    kBindingKindInt = 3,
    kBindingKindPosition = 6,
    kBindingKindRotation = 7,
    kBindingKindScale = 8,
};

// One clip the Animator has bound: its value count and its clip-to-value bindings.
struct PlayableEvalClipBinding
{
    const AnimationClip* clip = nullptr;
    uint32_t valueCount = 0;
    const AnimationSetClip* setClip = nullptr;
};

struct PlayableEvalConstant
{
    const kinetra::ValueArrayConstant* valueLayout = nullptr;
    // valueLayout's counts when the filler keeps them (an Animator counts its layout once a binding), else
    // null and counted where needed.
    const kinetra::ValueArrayCounts* valueCounts = nullptr;
    const kinetra::ValueArray* defaultValues = nullptr;
    const kinetra::ValueArrayConstant* bindingLayout = nullptr;
    const kinetra::AvatarConstant* avatar = nullptr;
    // Three value indices (position, rotation, scale; -1 not animated) per node of the avatar's skeleton,
    // null without one.
    const int32_t* nodeValueIndices = nullptr;
    const PlayableEvalClipBinding* clipBindings = nullptr;
    uint32_t clipBindingCount = 0;
    int32_t gravityWeightIndex = -1;
    int32_t rootPositionIndex = -1;
    int32_t rootRotationIndex = -1;
    int32_t rootScaleIndex = -1;
    bool hasRootValues = false;
    bool clipCountsFromBindings = false;
    bool hasGenericRootMotion = false;
    bool isHumanoid = false;
    bool noSecondHumanPose = false;
    bool allInputsFlag = false;
    // Set for the value pass of an Animator whose root pass left the sampling to it: each clip samples as
    // it is evaluated.
    bool clipsSampleInValuePass = false;
    // The Animator the constant was filled by, and the float bindings whose order the float values follow.
    Object* owner = nullptr;
    const GenericBinding* floatBindings = nullptr;
    uint32_t floatBindingCount = 0;
};

// The constant's value layout counted: the filler's counts when it keeps them.
inline kinetra::ValueArrayCounts LayoutCounts(const PlayableEvalConstant& constant)
{
    if (constant.valueCounts != nullptr)
        return *constant.valueCounts;
    return constant.valueLayout != nullptr ? kinetra::CountValues(*constant.valueLayout) : kinetra::ValueArrayCounts();
}

// A node's output records for the constant's layout.
inline kinetra::AnimationNodeOutput* CreateNodeOutput(const PlayableEvalConstant& constant, const kinetra::ValueArrayCounts& counts, kinetra::memory::Allocator& allocator)
{
    return kinetra::CreateAnimationNodeOutputOfCounts(counts, constant.hasGenericRootMotion, constant.isHumanoid, constant.noSecondHumanPose, allocator);
}

typedef kinetra::HumanPoseMask HumanMask;

// The Animator's avatar input: its velocities-per-second flag tells the clips their motion is blended as
// velocities already.
using MotionParameters = kinetra::AvatarInput;

struct PlayableEvalInput
{
    bool gravityWeightActive = false;
    const kinetra::ValueArrayMask* valueMask = nullptr;
    const MotionParameters* motionParameters = nullptr;
    bool additive = false;
    const HumanMask* humanMask = nullptr;
    const kinetra::ValueArray* defaultOverride = nullptr;
    const kinetra::ValueArray* layerSnapshot = nullptr;
};

// What a playable evaluates into: the runtime's node output.
typedef kinetra::AnimationNodeOutput AnimationWorkspace;

struct PlayableEvalOutput
{
    AnimationWorkspace* workspace = nullptr;
    bool footIK = false;
};

// The root transform's three value indices.
inline kinetra::TransformTriple RootTransformTriple(const PlayableEvalConstant& constant)
{
    kinetra::TransformTriple triple;
    triple.position = constant.rootPositionIndex;
    triple.rotation = constant.rootRotationIndex;
    triple.scale = constant.rootScaleIndex;
    return triple;
}

class AnimationPlayable : public Playable
{
public:
    explicit AnimationPlayable(int32_t outputKind = kAnimationPlayableOutputKind);
    ~AnimationPlayable() override;

    // Unbinds, then the base clean-up.
    void Cleanup() override;
    // The graph's connect; any connection through it counts as a topology change.
    bool SetInputConnection(Playable* source, int32_t index) override;

    virtual void ForwardAllocateBindings(const PlayableEvalConstant& constant) { AllocateBindings(constant); }
    virtual void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output);
    virtual void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output);
    // The clip sampling of the root pass alone, for an Animator whose root pass has nothing else to compute
    // (no root values, root motion, gravity weight or curve-driven parameters): the value pass reads it.
    virtual void SampleClips();
    virtual void CollectAnimationClips(dynamic_array<AnimationClip*>& clips);
    virtual void CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace* workspace);
    virtual void CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight);
    virtual void CollectControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables);
    virtual void CollectClipPlayables(dynamic_array<AnimationClipPlayable*>& playables);
    virtual void LinkUsers(ObjectUserList& users);
    virtual void AllocateBindings(const PlayableEvalConstant& constant);
    virtual void DeallocateBindings();
    virtual bool HasTopologyChanged();
    virtual bool AnyInputAnswers();
    virtual const Object* GetSourceAsset() const { return nullptr; }
    virtual void SetEventFlags(uint32_t) {}
    // Asks the memory for what the node's next frame preparation reads (see PlayableOutput::PrefetchFrame).
    virtual void PrefetchFrame() const {}

    kinetra::memory::KinetraAllocator m_Allocator{kAnimationPlayableLabel};
    bool m_TopologyChanged = false;
    bool m_CapturePending = false;
    bool m_BindingsDirty = false;
    bool m_RebindNeeded = false;
    bool m_BindingsAllocated = false;
    int32_t m_AssetReference = 0;
    // What the frame's hot paths ask of a node instead of a dynamic cast: set by the derived constructors.
    enum NodeKind : uint8_t
    {
        kNodeOther,
        kNodeClip,
        kNodePose,
    };
    NodeKind m_NodeKind = kNodeOther;
};

// Input i of the playable, followed through playables of other output kinds by the same index; null
// when there is none. Inline for the common case, an animation playable connected straight to the input:
// every evaluation walk takes this step for each edge of its graph.
AnimationPlayable* GetAnimationInputThroughOthers(Playable* playable, int32_t index);
inline AnimationPlayable* GetAnimationInput(Playable* playable, int32_t index)
{
    if (playable == nullptr || index < 0 || index >= playable->GetInputCount())
        return nullptr;
    Playable* source = playable->GetInput(index).connection;
    if (source == nullptr || source == kPlayableConnectionMarker)
        return nullptr;
    if (source->GetOutputKind() == kAnimationPlayableOutputKind)
        return static_cast<AnimationPlayable*>(source);
    return GetAnimationInputThroughOthers(source, index);
}
// The topmost animation playable above the given one, through first outputs.
AnimationPlayable* FindAnimationRoot(AnimationPlayable* playable);
// The playable's bindings changed; the root learns that something below needs rebinding.
void MarkBindingsDirty(AnimationPlayable& playable);
// Connections the system makes itself: no topology change is recorded on either side.
bool AnimationPlayableConnect(AnimationPlayable* source, AnimationPlayable* destination, int32_t sourcePort, int32_t destinationInput);
void AnimationPlayableDisconnect(AnimationPlayable& playable, int32_t input);
// Downcast: null for null and for playables of another output kind.
AnimationPlayable* AsAnimationPlayable(Playable* playable);
// Downcasts by node kind: null for null and for any other playable.
AnimationClipPlayable* AsClipPlayable(Playable* playable);
class AnimationPosePlayable;
AnimationPosePlayable* AsPosePlayable(Playable* playable);

// Keeps a snapshot of an evaluated pose and replays it.
class AnimationPosePlayable : public AnimationPlayable
{
public:
    AnimationPosePlayable()
    {
        m_NodeKind = kNodePose;
        DeclarePlainFrameKind<AnimationPosePlayable>();
    }
    ~AnimationPosePlayable() override;

    void AllocateBindings(const PlayableEvalConstant& constant) override;
    void DeallocateBindings() override;
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override;
    void SampleClips() override {}
    void CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace* workspace) override;

    // The stored pose, made at binding.
    AnimationWorkspace* m_Workspace = nullptr;
    bool m_CaptureRequested = false;
    bool m_CaptureFootIK = false;
    // Whether the bound constant was humanoid: a capture then takes the human poses.
    bool m_Humanoid = false;
};
