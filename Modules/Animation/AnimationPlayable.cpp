/*
 * Implements the default behaviour of an animation node: evaluation and collection calls are
 * handed on to the node's animation inputs, so a derived class overrides just the steps where it
 * does work of its own. Calls go down through ForEachAnimationInput, while rebind requests go up
 * through FindAnimationRoot to the topmost node. Between calls, changes are kept in flags:
 * SetInputConnection raises m_TopologyChanged and CapturePoses lowers it, and MarkBindingsDirty
 * raises m_BindingsDirty until AllocateBindings runs.
 */
#include "Modules/Animation/AnimationPlayable.h"
#include "Modules/Animation/AnimationClipPlayable.h"

#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Managers/AssetReferenceStorage.h"

void RootMotionRecordInit(RootMotionRecord& record)
{
    kinetra::ResetMotionOutput(record);
}

AnimationPlayable::AnimationPlayable(int32_t outputKind) : Playable(outputKind)
{
    DeclarePlainFrameKind<AnimationPlayable>();
}

AnimationPlayable::~AnimationPlayable()
{
    if (m_AssetReference != 0)
        AssetReferenceRelease(m_AssetReference);
}

void AnimationPlayable::Cleanup()
{
    DeallocateBindings();
    Playable::Cleanup();
}

bool AnimationPlayable::SetInputConnection(Playable* source, int32_t index)
{
    const bool connected = Playable::SetInputConnection(source, index);
    // Raised whatever the result; callers that want no change recorded, such as
    // AnimationPlayableConnect, lower it afterwards.
    m_TopologyChanged = true;
    // A refused connection marks the topology all the same: the graph's shape moves with it, so that what
    // is kept while the shape holds (an Animator's captured tree) is looked at again.
    if (!connected && GetGraph() != nullptr)
        GetGraph()->NoteShapeChange();
    return connected;
}

AnimationPlayable* AsAnimationPlayable(Playable* playable)
{
    // The cast is unchecked and rests on the output kind alone, so a playable that reports
    // kAnimationPlayableOutputKind must derive from AnimationPlayable.
    return playable && playable->GetOutputKind() == kAnimationPlayableOutputKind ? static_cast<AnimationPlayable*>(playable) : nullptr;
}

AnimationClipPlayable* AsClipPlayable(Playable* playable)
{
    AnimationPlayable* animation = AsAnimationPlayable(playable);
    return animation != nullptr && animation->m_NodeKind == AnimationPlayable::kNodeClip ? static_cast<AnimationClipPlayable*>(animation) : nullptr;
}

AnimationPosePlayable* AsPosePlayable(Playable* playable)
{
    AnimationPlayable* animation = AsAnimationPlayable(playable);
    return animation != nullptr && animation->m_NodeKind == AnimationPlayable::kNodePose ? static_cast<AnimationPosePlayable*>(animation) : nullptr;
}

AnimationPlayable* GetAnimationInputThroughOthers(Playable* playable, int32_t index)
{
    Playable* current = playable;
    while (current)
    {
        // The same index is used at every level. With index 1, a node of another kind that has a
        // single input ends the search with null, since 1 >= 1, even when its input 0 leads to an
        // animation node.
        if (index < 0 || index >= current->GetInputCount())
            return nullptr;
        Playable* source = current->GetInput(index).connection;
        if (!source || source == kPlayableConnectionMarker)
            return nullptr;
        if (source->GetOutputKind() == kAnimationPlayableOutputKind)
            return static_cast<AnimationPlayable*>(source);
        current = source;
    }
    return nullptr;
}

// Every animation input in index order; the count is read once.
template<class F>
static void ForEachAnimationInput(AnimationPlayable& playable, F&& f)
{
    // Ports without an animation node are skipped but still counted, so i stays the port number
    // that GetInputWeight expects. An input appended by a callback is not visited in this walk.
    const int32_t count = playable.GetInputCount();
    for (int32_t i = 0; i < count; ++i)
        if (AnimationPlayable* input = GetAnimationInput(&playable, i))
            f(*input, i);
}

void AnimationPlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.ProcessRootMotion(constant, input, output); });
}

void AnimationPlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.ProcessAnimation(constant, input, output); });
}

void AnimationPlayable::SampleClips()
{
    ForEachAnimationInput(*this, [](AnimationPlayable& p, int32_t) { p.SampleClips(); });
}

void AnimationPlayable::CollectAnimationClips(dynamic_array<AnimationClip*>& clips)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.CollectAnimationClips(clips); });
}

void AnimationPlayable::CapturePoses(const PlayableEvalConstant& constant, const AnimationWorkspace* workspace)
{
    m_TopologyChanged = false;
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.CapturePoses(constant, workspace); });
}

void AnimationPlayable::CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight)
{
    // Weights multiply on the way down: a node reached with weight 0.5 whose input weight is 0.4
    // passes 0.2 on. The factor is this node's own port weight; weights inside playables of other
    // kinds between the two nodes are not applied.
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t i) { p.CollectEventInfos(samples, weight * GetInputWeight(i)); });
}

void AnimationPlayable::CollectControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.CollectControllerPlayables(playables); });
}

void AnimationPlayable::CollectClipPlayables(dynamic_array<AnimationClipPlayable*>& playables)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.CollectClipPlayables(playables); });
}

void AnimationPlayable::LinkUsers(ObjectUserList& users)
{
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { p.LinkUsers(users); });
}

void AnimationPlayable::AllocateBindings(const PlayableEvalConstant&)
{
    // The base has nothing to allocate and does not visit the inputs; it only records that the
    // node is bound and no longer dirty.
    m_BindingsAllocated = true;
    m_BindingsDirty = false;
}

void AnimationPlayable::DeallocateBindings()
{
    m_BindingsAllocated = false;
}

bool AnimationPlayable::HasTopologyChanged()
{
    bool changed = m_TopologyChanged;
    // The call stands left of || so that each input is asked even after one has said yes; the
    // other order would skip the rest.
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { changed = p.HasTopologyChanged() || changed; });
    return changed;
}

bool AnimationPlayable::AnyInputAnswers()
{
    bool any = false;
    ForEachAnimationInput(*this, [&](AnimationPlayable& p, int32_t) { any = p.AnyInputAnswers() || any; });
    return any;
}

AnimationPlayable* FindAnimationRoot(AnimationPlayable* playable)
{
    // Going up from a clip through a mixer and a playable of another kind to a layer mixer gives
    // the layer mixer. If the topmost node is of another kind, the last animation node below it is
    // the result. A null argument gives null.
    AnimationPlayable* root = playable;
    Playable* current = playable;
    while (current != nullptr)
    {
        // A node feeding two consumers has no single root, nor has one bound to the graph's marker.
        int32_t connected = 0;
        for (int32_t i = 0, count = current->GetOutputCount(); i < count; ++i)
            connected += current->GetOutputPort(i).connection != nullptr ? 1 : 0;
        if (connected > 1)
            return nullptr;
        Playable* up = current->GetOutputCount() > 0 ? current->GetOutputPort(0).connection : nullptr;
        if (up == kPlayableConnectionMarker)
            return nullptr;
        if (up == nullptr)
            break;
        // Other kinds are passed through, as the evaluation passes through them, so that the root above
        // still learns of a rebind below them.
        if (AnimationPlayable* animation = AsAnimationPlayable(up))
            root = animation;
        current = up;
    }
    return root;
}

void MarkBindingsDirty(AnimationPlayable& playable)
{
    playable.m_BindingsDirty = true;
    AnimationPlayable* root = FindAnimationRoot(&playable);
    // A node that is its own root already carries m_BindingsDirty, and where there is no single
    // root no node above is told.
    if (root && root != &playable)
        root->m_RebindNeeded = true;
}

bool AnimationPlayableConnect(AnimationPlayable* source, AnimationPlayable* destination, int32_t sourcePort, int32_t destinationInput)
{
    // PlayableConnect takes the destination input before the source port, the reverse of this
    // function's order. The flags are lowered after it because a connection made through
    // SetInputConnection raises the destination's.
    const bool connected = PlayableConnect(source, destination, destinationInput, sourcePort);
    if (source)
        source->m_TopologyChanged = false;
    if (destination)
        destination->m_TopologyChanged = false;
    return connected;
}

void AnimationPlayableDisconnect(AnimationPlayable& playable, int32_t input)
{
    PlayableDisconnect(playable, input);
    playable.m_TopologyChanged = false;
}
