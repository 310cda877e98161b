/*
 * Evaluates two kinds of mixing node in an animation graph, each in a root motion pass and an
 * animation pass that share one template. The plain mixer forms a weighted combination: it
 * evaluates its active inputs into one temporary workspace, accumulates them, then completes the
 * result with defaults. The layer mixer keeps a workspace per layer and applies layers in index
 * order, each over what the lower ones left, limited by its masks. Layer masks are turned into
 * value masks in AllocateBindings, so changing them or the layer count marks the bindings dirty.
 * Layer settings must be synced with the input ports before they are indexed.
 */
#include "Modules/Animation/AnimationMixerPlayable.h"

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

using kinetra::ValueArray;
using kinetra::ValueArrayMask;
using kinetra::ValueConstant;
using kinetra::ValueArrayWeight;
using kinetra::TransformTriple;
using kinetra::AvatarConstant;
using kinetra::kIntType;
using kinetra::kPositionType;
using kinetra::kQuaternionType;
using kinetra::kScaleType;
using kinetra::FillValueArrayMask;
using kinetra::SetValueArrayMaskEntries;
using kinetra::CopyTransformValues;
using kinetra::CopyValueArrayMaskFloats;
using kinetra::CreateValueArrayMask;
using kinetra::DestroyValueArrayMask;
using kinetra::CopyValueArrayMasked;
using kinetra::ClearValueArrayMaskFloats;
using kinetra::CreateValueArrayWeight;
using kinetra::DestroyValueArrayWeight;
using kinetra::ClearValueArrayWeight;
using kinetra::ResetMotionOutputAllZero;
using kinetra::ClearHumanPoseForAccumulation;
using kinetra::AddWeightedMotionOutput;
using kinetra::AccumulateTransformValues;
using kinetra::AccumulateValueArrayFloats;
using kinetra::AccumulateValueArray;
using kinetra::AccumulateHumanPose;
using kinetra::CompleteTransformWithDefaults;
using kinetra::CompleteValueArrayFloatsWithDefaults;
using kinetra::NormalizeMotionOutput;
using kinetra::CompleteValueArrayWithDefaults;
using kinetra::FinishHumanPoseAccumulation;
using kinetra::CopyValueArray;
using kinetra::CopyMotionOutput;
using kinetra::AndValueArrayMask;
using kinetra::CopyTransformMask;
using kinetra::CopyValueArrayFloats;
using kinetra::OrValueArrayMask;
using kinetra::ApplyHumanPoseMaskDefaults;
using kinetra::CreateValueArray;
using kinetra::DestroyValueArray;
using kinetra::BlendTransformLayer;
using kinetra::BlendValueArrayFloatsLayer;
using kinetra::BlendMotionOutput;
using kinetra::BlendValueArrayLayer;
using kinetra::AddHumanPoseMasked;
using kinetra::BlendHumanPoseMasked;
using kinetra::FullHumanPoseMask;

namespace
{
// An input already resolved to an animation playable, with its port's weight. The pointer is
// borrowed from the graph.
struct ActiveInput
{
    AnimationPlayable* playable;
    float weight;
};

void CollectActiveInputs(AnimationPlayable& mixer, dynamic_array<ActiveInput>& out)
{
    const int32_t count = mixer.GetInputCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const PlayablePort& port = mixer.GetInput(i);
        // A port holding the marker counts as unconnected. Writing the weight test as a negation
        // also drops a NaN weight, which would otherwise spread through the sums.
        if (!port.connection || port.connection == kPlayableConnectionMarker || !(port.weight > 0.0f))
            continue;
        if (AnimationPlayable* input = GetAnimationInput(&mixer, i))
            out.push_back(ActiveInput{input, port.weight});
    }
}

// Decides whether the motion output takes part: it does for generic root motion and for humanoids.
bool HasMotion(const PlayableEvalConstant& c) { return c.hasGenericRootMotion || c.isHumanoid; }

// Without a mask on the input, a full mask built once is returned by reference, so callers need no
// null case.
const HumanMask& MaskOf(const PlayableEvalInput& input)
{
    static const HumanMask full = FullHumanPoseMask();
    return input.humanMask ? *input.humanMask : full;
}

// Additive evaluation hands null to the completing calls in place of defaults. Otherwise an
// override given with the input wins over the constant's default values.
const ValueArray* CompletionDefaults(const PlayableEvalConstant& c, const PlayableEvalInput& input)
{
    if (input.additive)
        return nullptr;
    return input.defaultOverride ? input.defaultOverride : c.defaultValues;
}

// Both passes of the mixer: clear, or the single full-weight input straight into the output, or every
// active input into one temporary workspace folded into the output.
template<bool RootPass>
void MixInputs(AnimationPlayable& mixer, const PlayableEvalConstant& c, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    AnimationWorkspace* o = output.workspace;
    if (!o)
        return;
    // Locates the root transform's values; the animation pass does not use it.
    const TransformTriple root = RootTransformTriple(c);
    // The common case, one input at full weight, needs no list.
    AnimationPlayable* single = nullptr;
    // Counting stops at two, which is enough to tell none, one and several apart. It is therefore
    // not the number of active inputs.
    int32_t activeCount = 0;
    // The weight is read first: most inputs of a state machine's mixers are idle. The port is the one
    // GetAnimationInput reads, so its checks are not made again.
    for (int32_t i = 0, count = mixer.GetInputCount(); i < count && activeCount < 2; ++i)
    {
        const PlayablePort& port = mixer.GetInput(i);
        Playable* source = port.connection;
        if (!(port.weight > 0.0f) || !source || source == kPlayableConnectionMarker)
            continue;
        // An animation playable is cast directly; another kind of playable is looked through for
        // an animation input behind it, which may yield none.
        AnimationPlayable* input = source->GetOutputKind() == kAnimationPlayableOutputKind ? static_cast<AnimationPlayable*>(source)
                                                                                             : GetAnimationInputThroughOthers(source, i);
        if (input)
        {
            ++activeCount;
            // Meaningful only together with a count of one. With weights 0.5 and then 1.0 it
            // points at the second input, but the count of two keeps the shortcut below from being
            // taken.
            single = port.weight == 1.0f ? input : nullptr;
        }
    }
    // The input writes straight into the caller's output, with no workspace, accumulation or
    // completion. The weight must be exactly 1: a lone input at 0.5 takes the long way and is
    // completed from the defaults.
    if (activeCount == 1 && single != nullptr)
    {
        if constexpr (RootPass)
            single->ProcessRootMotion(c, input, output);
        else
            single->ProcessAnimation(c, input, output);
        return;
    }
    dynamic_array<ActiveInput> active(kMemTempJobAlloc);
    if (activeCount > 0)
        CollectActiveInputs(mixer, active);
    // With nothing to evaluate, the output is marked as unwritten through its mask while the
    // values themselves stay.
    if (active.empty())
    {
        if constexpr (RootPass)
        {
            // The root pass clears just the mask entries it is responsible for, the root transform
            // and, with gravity weight, the floats. The other entries are left to the animation
            // pass, which clears the whole mask.
            if (c.hasRootValues && o->mask)
                SetValueArrayMaskEntries(root, *o->mask, 0);
            if (input.gravityWeightActive && o->mask)
                ClearValueArrayMaskFloats(*o->mask);
            kinetra::ResetNodeMotionOutput(*o);
        }
        else
        {
            if (o->mask)
                FillValueArrayMask(*o->mask, 0);
            kinetra::ResetNodeHumanPoses(*o);
        }
        return;
    }
    if (active.size() == 1 && active[0].weight == 1.0f)
    {
        if constexpr (RootPass)
            active[0].playable->ProcessRootMotion(c, input, output);
        else
            active[0].playable->ProcessAnimation(c, input, output);
        return;
    }

    // The weights record, value by value, how much weight has arrived, because an input's mask may
    // leave some values unwritten. The single workspace is reused for all inputs, so memory does
    // not grow with their number.
    kinetra::memory::KinetraAllocator temp(kMemTempJobAlloc);
    ValueArrayWeight* weights = c.valueLayout ? CreateValueArrayWeight(c.valueLayout, temp) : nullptr;
    AnimationWorkspace* x = kinetra::CreateAnimationNodeOutput(c.valueLayout, c.hasGenericRootMotion, c.isHumanoid, c.noSecondHumanPose, temp);
    // When an allocation fails, whatever was obtained is released and the output is left as it
    // was. Value weights are required only if there is a value layout.
    if (!x || (c.valueLayout && !weights))
    {
        kinetra::DestroyAnimationNodeOutput(x, temp);
        if (weights)
            DestroyValueArrayWeight(weights, temp);
        return;
    }
    // Prepare.
    if constexpr (RootPass)
    {
        // The loop below adds into the output, so its accumulators and mask have to start empty;
        // otherwise the previous evaluation would be mixed in.
        if (HasMotion(c) && o->rootMotion)
            ResetMotionOutputAllZero(*o->rootMotion);
        if (c.hasRootValues && o->mask)
            SetValueArrayMaskEntries(root, *o->mask, 0);
        if (input.gravityWeightActive && o->mask)
            ClearValueArrayMaskFloats(*o->mask);
    }
    else
    {
        if (o->mask)
            FillValueArrayMask(*o->mask, 0);
        if (c.isHumanoid && o->humanPose)
        {
            ClearHumanPoseForAccumulation(*o->humanPose);
            if (o->secondHumanPose)
                ClearHumanPoseForAccumulation(*o->secondHumanPose);
        }
    }
    if (weights)
        ClearValueArrayWeight(*weights);

    float sum = 0.0f;
    for (const ActiveInput& a : active)
    {
        // The child's output refers to the shared workspace and has a foot IK flag of its own,
        // which is merged into the caller's output only for humanoids.
        PlayableEvalOutput child{x, false};
        // The workspace still holds the previous input's results. Clearing the mask and both valid
        // flags keeps an input that writes nothing from counting those results a second time under
        // its own weight.
        if (x->mask)
            FillValueArrayMask(*x->mask, 0);
        x->rootMotionValid = false;
        x->humanPoseValid = false;
        if constexpr (RootPass)
        {
            a.playable->ProcessRootMotion(c, input, child);
            // One input with valid motion is enough to make the mixed motion valid.
            o->rootMotionValid |= x->rootMotionValid;
            if (HasMotion(c) && o->rootMotion && x->rootMotion)
                AddWeightedMotionOutput(*o->rootMotion, *x->rootMotion, c.hasGenericRootMotion, c.isHumanoid, MaskOf(input), a.weight);
            if (c.hasRootValues && o->values)
                AccumulateTransformValues(root, *x->values, *x->mask, *o->values, *o->mask, *weights, a.weight);
            // With gravity weight active the float values are mixed in the root pass as well,
            // alongside the root transform.
            if (input.gravityWeightActive && o->values)
                AccumulateValueArrayFloats(*x->values, *x->mask, *o->values, *o->mask, *weights, a.weight);
        }
        else
        {
            a.playable->ProcessAnimation(c, input, child);
            // The input's mask goes along with its values, so that values it did not write gain no
            // weight.
            if (o->values)
                AccumulateValueArray(*x->values, *x->mask, *o->values, *o->mask, *weights, a.weight);
            if (c.isHumanoid)
            {
                output.footIK |= child.footIK;
                o->humanPoseValid |= x->humanPoseValid;
                if (o->humanPose && x->humanPose)
                    AccumulateHumanPose(*o->humanPose, *x->humanPose, a.weight);
                if (o->secondHumanPose && x->secondHumanPose)
                    AccumulateHumanPose(*o->secondHumanPose, *x->secondHumanPose, a.weight);
            }
        }
        // The weights need not add up to 1. Inputs at 0.25 and 0.5 give 0.75, which is handed to
        // the final step of the motion and the poses.
        sum += a.weight;
    }
    // Finish.
    const ValueArray* defaults = CompletionDefaults(c, input);
    if constexpr (RootPass)
    {
        if (c.hasRootValues && o->values)
            CompleteTransformWithDefaults(root, defaults, *o->mask, *weights, *o->values);
        if (input.gravityWeightActive && o->values)
            CompleteValueArrayFloatsWithDefaults(defaults, *o->mask, *weights, *o->values);
        if (HasMotion(c) && o->rootMotion)
            NormalizeMotionOutput(*o->rootMotion, c.hasGenericRootMotion, c.isHumanoid, MaskOf(input), sum);
    }
    else
    {
        // Completion works from the weights gathered per value, not from the sum: a value written
        // by one of two inputs has received less weight than one written by both.
        if (o->values)
            CompleteValueArrayWithDefaults(defaults, *o->mask, *weights, *o->values);
        if (c.isHumanoid)
        {
            // The poses were cleared for accumulation in the preparing step and need this closing
            // step before they are read as ordinary poses.
            if (o->humanPose)
                FinishHumanPoseAccumulation(*o->humanPose, sum);
            if (o->secondHumanPose)
                FinishHumanPoseAccumulation(*o->secondHumanPose, sum);
        }
    }
    // Both go back to the allocator that made them, before it leaves scope.
    kinetra::DestroyAnimationNodeOutput(x, temp);
    if (weights)
        DestroyValueArrayWeight(weights, temp);
}
} // namespace

void AnimationMixerPlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    MixInputs<true>(*this, constant, input, output);
}

void AnimationMixerPlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    MixInputs<false>(*this, constant, input, output);
}

// The inputs the mixing passes evaluate: those of positive weight.
void AnimationMixerPlayable::SampleClips()
{
    const int32_t count = GetInputCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const PlayablePort& port = GetInput(i);
        // This test has to agree with the one in MixInputs; an input evaluated there but skipped
        // here would not have had its clips sampled.
        if (port.connection && port.connection != kPlayableConnectionMarker && port.weight > 0.0f)
            if (AnimationPlayable* input = GetAnimationInput(this, i))
                input->SampleClips();
    }
}

// Layer mixer.

AnimationLayerMixerPlayable::~AnimationLayerMixerPlayable()
{
    // Virtual dispatch in a destructor does not reach a derived class, and the qualified name says
    // so openly. The transform masks are released separately because they belong to the layer
    // settings, not to the bindings.
    AnimationLayerMixerPlayable::DeallocateBindings();
    for (LayerSettings& layer : m_Layers)
        ReleaseTransformMask(layer);
}

// The pointer is reset after the release, so Cleanup followed by the destructor does not free one
// mask twice.
void AnimationLayerMixerPlayable::ReleaseTransformMask(LayerSettings& layer)
{
    kinetra::FreeSkeletonMask(layer.transformMask, m_Allocator);
    layer.transformMask = nullptr;
}

// Brings the layer settings to the number of input ports: surplus layers go from the end, new ones
// get default settings, and existing ones keep theirs.
void AnimationLayerMixerPlayable::ResizeLayers()
{
    const size_t count = static_cast<size_t>(GetInputCount());
    while (m_Layers.size() > count)
    {
        // The mask is a separate allocation, so it is released before its layer leaves the list.
        ReleaseTransformMask(m_Layers[m_Layers.size() - 1]);
        m_Layers.pop_back();
    }
    // A single layer lives in a member, which saves a heap block for the common one-layer mixer.
    // This is done only while the list has no storage or already points at that member.
    if (count == 1 && m_Layers.empty() && (m_Layers.data() == nullptr || m_Layers.data() == &m_InlineLayer))
    {
        m_InlineLayer = LayerSettings();
        m_Layers.assign_external(&m_InlineLayer, &m_InlineLayer + 1);
    }
    while (m_Layers.size() < count)
        m_Layers.push_back(LayerSettings());
    // Workspaces and value masks are laid out per layer, so a changed count makes the existing
    // bindings unusable.
    MarkBindingsDirty(*this);
}

bool AnimationLayerMixerPlayable::SetInputCount(int32_t count)
{
    const bool ok = AnimationPlayable::SetInputCount(count);
    // Runs whether or not the base call succeeded, so the settings follow the port count actually
    // in force.
    SyncLayers();
    return ok;
}

// The weight is kept on the port and in the layer settings. CollectEventInfos reads both, so the
// two are written together here.
void AnimationLayerMixerPlayable::SetInputWeight(int32_t index, float weight)
{
    SyncLayers();
    AnimationPlayable::SetInputWeight(index, weight);
    SyncLayers();
    // An index out of range changes no layer.
    if (index >= 0 && static_cast<size_t>(index) < m_Layers.size())
        m_Layers[static_cast<size_t>(index)].weight = weight;
}

void AnimationLayerMixerPlayable::Cleanup()
{
    // The layers themselves stay in the list without their transform masks.
    for (LayerSettings& layer : m_Layers)
        ReleaseTransformMask(layer);
    AnimationPlayable::Cleanup();
}

bool AnimationLayerMixerPlayable::SetInputConnection(Playable* source, int32_t index)
{
    const bool connected = AnimationPlayable::SetInputConnection(source, index);
    // A successful connection may change the number of ports, so the layers are brought in line
    // with it.
    if (connected)
        SyncLayers();
    return connected;
}

void AnimationLayerMixerPlayable::SetLayerWeight(int32_t index, float weight)
{
    SyncLayers();
    if (index >= 0 && index < GetLayerCount())
        m_Layers[static_cast<size_t>(index)].weight = weight;
}

void AnimationLayerMixerPlayable::SetLayerAdditive(int32_t index, bool additive)
{
    SyncLayers();
    // No rebinding is needed: the flag is read from the settings again at every evaluation.
    if (index >= 0 && index < GetLayerCount())
        m_Layers[static_cast<size_t>(index)].additive = additive;
}

// The transform entries are cloned, so the caller keeps ownership of its array. A null array
// removes the layer's transform mask, and the layer may then write every value.
void AnimationLayerMixerPlayable::SetLayerMask(int32_t index, const HumanMask& humanMask, const TransformMaskEntry* transformMask, uint32_t count)
{
    SyncLayers();
    if (index < 0 || index >= GetLayerCount())
        return;
    LayerSettings& layer = m_Layers[static_cast<size_t>(index)];
    layer.humanMask = humanMask;
    ReleaseTransformMask(layer);
    // The entries are copied as opaque bytes, so the two record names of one layout may meet here.
    static_assert(sizeof(TransformMaskEntry) == sizeof(kinetra::SkeletonMaskElement), "mask entries are (path hash, weight)");
    if (transformMask)
        layer.transformMask = kinetra::CloneSkeletonMask(count, reinterpret_cast<const kinetra::SkeletonMaskElement*>(transformMask), m_Allocator);
    // The human mask is read at each evaluation, but the transform mask takes effect through the
    // value masks built in AllocateBindings, so these must be rebuilt.
    MarkBindingsDirty(*this);
}

// Prepares what ProcessLayers reads: a workspace, a value mask and a root motion flag per layer.
// Transform masks name paths by hash; they are resolved here into one byte per value, so the
// passes need no search.
void AnimationLayerMixerPlayable::AllocateBindings(const PlayableEvalConstant& constant)
{
    // Repeated calls do nothing until the bindings are released, so a mask change shows only after
    // a release and a new allocation.
    if (m_BindingsAllocated)
        return;
    SyncLayers();
    const size_t n = static_cast<size_t>(GetInputCount());
    const kinetra::ValueArrayCounts counts = LayoutCounts(constant);
    // Workspaces are rebuilt only if their number differs from the number of inputs.
    if (m_LayerWorkspaces.size() != n)
    {
        for (AnimationWorkspace* w : m_LayerWorkspaces)
            kinetra::DestroyAnimationNodeOutput(w, m_Allocator);
        m_LayerWorkspaces.clear();
        // As with the settings, the pointer to a lone workspace is kept in a member instead of a
        // heap block; the workspace itself is still allocated.
        if (n == 1 && (m_LayerWorkspaces.data() == nullptr || m_LayerWorkspaces.data() == &m_InlineWorkspace))
        {
            m_InlineWorkspace = CreateNodeOutput(constant, counts, m_Allocator);
            m_LayerWorkspaces.assign_external(&m_InlineWorkspace, &m_InlineWorkspace + 1);
        }
        else
            for (size_t i = 0; i < n; ++i)
                m_LayerWorkspaces.push_back(CreateNodeOutput(constant, counts, m_Allocator));
    }
    m_FirstLayerMaskFull = false;
    m_LayerPoseMaskFull = false;
    if (n > 0)
    {
        m_LayerValueMasks = static_cast<ValueArrayMask**>(m_Allocator.Allocate(sizeof(ValueArrayMask*) * n, alignof(ValueArrayMask*)));
        m_LayerRootMotion = static_cast<uint8_t*>(m_Allocator.Allocate(n, 1));
        if (m_LayerValueMasks && m_LayerRootMotion)
        {
            // Set once both arrays exist. The mask lookup in ProcessLayers and the release loop go
            // by this count.
            m_LayerMaskCount = static_cast<int32_t>(n);
            for (size_t i = 0; i < n; ++i)
            {
                m_LayerValueMasks[i] = nullptr;
                // Root motion is allowed unless the layer's transform mask takes it away below.
                m_LayerRootMotion[i] = 1;
                AnimationWorkspace* w = m_LayerWorkspaces[i];
                // The single-layer path hands these values to its child as the snapshot, so they
                // must be meaningful before the first evaluation has written a pose.
                if (w && w->values && constant.defaultValues)
                    CopyValueArray(*constant.defaultValues, *w->values);
                // The mask follows the binding layout. When that is the same layout object as the
                // value layout, the counts computed above are reused instead of being counted
                // again.
                ValueArrayMask* mask = constant.bindingLayout == nullptr ? nullptr
                    : constant.bindingLayout == constant.valueLayout ? kinetra::CreateValueArrayMaskOfCounts(counts, m_Allocator)
                                                                     : CreateValueArrayMask(constant.bindingLayout, m_Allocator);
                m_LayerValueMasks[i] = mask;
                if (mask)
                    FillValueArrayMask(*mask, 1);
                // Without a transform mask the layer may write every value.
                const kinetra::SkeletonMask* tm = m_Layers[i].transformMask;
                // An empty mask means no restriction, the same as no mask. For layer 0 the fact is
                // remembered, so that ProcessLayers can skip combining with a mask of ones.
                if (!tm || tm->m_Count == 0)
                {
                    if (i == 0)
                        m_FirstLayerMaskFull = mask != nullptr;
                    continue;
                }
                auto covered = [&](uint32_t path) {
                    for (uint32_t k = 0; k < tm->m_Count; ++k)
                    {
                        const kinetra::SkeletonMaskElement& e = tm->m_Data[k];
                        // A path is covered by an entry of its own with positive weight, and hash
                        // 0 by an entry of whatever path with positive weight. With entries A at 0
                        // and B at 1, path A is refused while B and 0 are covered; with A alone, 0
                        // is refused as well.
                        if (e.m_Weight > 0.0f && (e.m_PathHash == path || path == 0))
                            return true;
                    }
                    return false;
                };
                if (mask && constant.bindingLayout)
                {
                    // Per kind, the running index of the binding within the mask's arrays.
                    uint32_t positions = 0, rotations = 0, scales = 0, ints = 0;
                    // The layout lists bindings of mixed kinds, while the mask keeps a separate
                    // array per kind. For position, rotation, position the bindings land in
                    // position 0, rotation 0 and position 1, so a counter must advance even when
                    // its entry is not covered.
                    for (uint32_t b = 0; b < constant.bindingLayout->m_Count; ++b)
                    {
                        const ValueConstant& v = constant.bindingLayout->m_ValueArray[b];
                        const uint8_t keep = covered(v.m_ID) ? 1 : 0;
                        switch (v.m_Type)
                        {
                        case kPositionType:
                            // The bounds test guards the array; the counter moves on regardless
                            // and stays in step with the layout.
                            if (positions < mask->m_PositionCount)
                                mask->m_PositionValues[positions] = keep;
                            ++positions;
                            break;
                        case kQuaternionType:
                            if (rotations < mask->m_QuaternionCount)
                                mask->m_QuaternionValues[rotations] = keep;
                            ++rotations;
                            break;
                        case kScaleType:
                            if (scales < mask->m_ScaleCount)
                                mask->m_ScaleValues[scales] = keep;
                            ++scales;
                            break;
                        case kIntType:
                            if (ints < mask->m_IntCount)
                                mask->m_IntValues[ints] = keep;
                            ++ints;
                            break;
                        // Other kinds keep the 1 they were filled with, so a transform mask does
                        // not restrict them.
                        default:
                            break;
                        }
                    }
                }
                // Layer 0 keeps its root motion whatever its transform mask says.
                if (i == 0)
                    continue;
                const AvatarConstant* avatar = constant.avatar;
                const int32_t node = avatar ? avatar->m_RootMotionBoneIndex : -1;
                // The index is -1 without an avatar. With no usable root motion bone to look up, a
                // masked layer contributes no generic root motion.
                if (node < 0 || avatar->m_AvatarSkeleton.IsNull() || static_cast<uint32_t>(node) >= avatar->m_AvatarSkeleton->m_NodeCount)
                    m_LayerRootMotion[i] = 0;
                else
                {
                    const uint32_t hash = avatar->m_AvatarSkeleton->m_ID[node];
                    // Stays 0 if the bone's hash is not listed. Otherwise the first matching entry
                    // decides, unlike the coverage test above, where a later duplicate with
                    // positive weight also counts.
                    m_LayerRootMotion[i] = 0;
                    for (uint32_t k = 0; k < tm->m_Count; ++k)
                        if (tm->m_Data[k].m_PathHash == hash)
                        {
                            m_LayerRootMotion[i] = tm->m_Data[k].m_Weight > 0.0f ? 1 : 0;
                            break;
                        }
                }
            }
        }
    }
    AnimationPlayable::AllocateBindings(constant);
}

void AnimationLayerMixerPlayable::DeallocateBindings()
{
    if (m_BindingsAllocated)
    {
        // Goes by the count stored at allocation, since the number of inputs may have changed
        // since then.
        for (int32_t i = 0; i < m_LayerMaskCount; ++i)
            if (m_LayerValueMasks[i])
                DestroyValueArrayMask(m_LayerValueMasks[i], m_Allocator);
        if (m_LayerValueMasks)
            m_Allocator.Deallocate(m_LayerValueMasks);
        if (m_LayerRootMotion)
            m_Allocator.Deallocate(m_LayerRootMotion);
        m_LayerValueMasks = nullptr;
        m_LayerRootMotion = nullptr;
        m_LayerMaskCount = 0;
        // Both flags describe masks that have just been released; left set, they would make a
        // later pass skip combining with the new ones.
        m_FirstLayerMaskFull = false;
        m_LayerPoseMaskFull = false;
        for (AnimationWorkspace* w : m_LayerWorkspaces)
            kinetra::DestroyAnimationNodeOutput(w, m_Allocator);
        m_LayerWorkspaces.clear();
    }
    AnimationPlayable::DeallocateBindings();
}

// Has two paths. A single non-additive layer evaluates straight into the output and keeps a copy
// in its workspace, which serves as its snapshot next time. Otherwise the layers evaluate into
// their own workspaces and are blended into the output in index order, so a higher layer acts on
// the result of the lower ones.
template<bool RootPass>
void AnimationLayerMixerPlayable::ProcessLayers(const PlayableEvalConstant& c, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    AnimationWorkspace* o = output.workspace;
    if (!o)
        return;
    SyncLayers();
    const TransformTriple root = RootTransformTriple(c);
    const int32_t count = GetInputCount();
    // Copies the incoming input and replaces the layer's additive flag, human mask and snapshot.
    // The mask pointer refers into m_Layers, so the list must not be resized while a child is
    // being evaluated.
    auto layerInput = [&](int32_t i, const ValueArray* snapshot) {
        PlayableEvalInput li = input;
        li.additive = m_Layers[static_cast<size_t>(i)].additive;
        li.humanMask = &m_Layers[static_cast<size_t>(i)].humanMask;
        li.layerSnapshot = snapshot;
        return li;
    };
    // Layers beyond the allocated masks have none and are not restricted.
    auto layerMask = [&](int32_t i) -> const ValueArrayMask* { return i < m_LayerMaskCount ? m_LayerValueMasks[i] : nullptr; };
    // Mask bytes are 0 or 1, so a full mask leaves the output's mask as it is.
    auto restrictingMask = [&](int32_t i) -> const ValueArrayMask* { return i == 0 && m_FirstLayerMaskFull ? nullptr : layerMask(i); };

    // The layer's weight is not consulted on this path: a lone layer at 0.3 still gives its full
    // result.
    if (count == 1 && !m_Layers[0].additive)
    {
        AnimationPlayable* child = GetAnimationInput(this, 0);
        if (!child)
            return;
        AnimationWorkspace* lw = GetLayerWorkspace(0);
        // The workspace still holds the pose kept by earlier evaluations, which the child receives
        // as its snapshot.
        const PlayableEvalInput li = layerInput(0, lw ? lw->values : nullptr);
        if constexpr (RootPass)
        {
            child->ProcessRootMotion(c, li, output);
            if (!lw)
                return;
            if (lw->rootMotion && o->rootMotion)
                CopyMotionOutput(*lw->rootMotion, *o->rootMotion, c.hasGenericRootMotion, c.isHumanoid, m_Layers[0].humanMask);
            // Without root values or gravity weight this pass has no values to keep in the
            // workspace.
            if (!c.hasRootValues && !input.gravityWeightActive)
                return;
            if (!o->values || !lw->values)
                return;
            // Takes out of the output what the layer may not write: an output mask of 1, 1 and a
            // layer mask of 1, 0 leave 1, 0.
            if (const ValueArrayMask* m = restrictingMask(0))
                AndValueArrayMask(*m, *o->mask);
            if (c.hasRootValues)
            {
                CopyTransformValues(root, *o->values, *lw->values);
                CopyTransformMask(root, *o->mask, *lw->mask);
                // The copy can bring zeros into the workspace's mask, so it may no longer be
                // assumed full; the animation pass has to test it again.
                m_LayerPoseMaskFull = false;
            }
            if (input.gravityWeightActive)
            {
                CopyValueArrayFloats(*o->values, *lw->values);
                CopyValueArrayMaskFloats(*o->mask, *lw->mask);
                m_LayerPoseMaskFull = false;
            }
        }
        else
        {
            child->ProcessAnimation(c, li, output);
            if (!lw || !o->values || !lw->values)
                return;
            // Has to come before the masked copy below, or values outside the layer's mask would
            // enter the kept pose.
            if (const ValueArrayMask* m = restrictingMask(0))
                AndValueArrayMask(*m, *o->mask);
            // Kept also when no state reads unwritten values back: an interrupted fade freezes this pose.
            CopyValueArrayMasked(*o->values, *lw->values, *o->mask);
            // The layer's mask only gains entries here: once all are set the or is skipped.
            if (!m_LayerPoseMaskFull)
                m_LayerPoseMaskFull = kinetra::OrValueArrayMaskTestFull(*o->mask, *lw->mask);
            if (c.isHumanoid && o->humanPose && lw->humanPose)
            {
                // Applied to the output before the poses are copied, so that the pose kept in the
                // workspace is made from the masked one.
                ApplyHumanPoseMaskDefaults(*o->humanPose, m_Layers[0].humanMask);
                kinetra::CopyNodeHumanPoses(*o, *lw, m_Layers[0].humanMask);
            }
        }
        return;
    }

    // The blending path builds the output up from nothing: the valid state and the mask are reset
    // first, and a mixer without layers ends with this empty result.
    if constexpr (RootPass)
        kinetra::ResetNodeMotionOutput(*o);
    else
        kinetra::ResetNodeHumanPoses(*o);
    if (o->mask)
        FillValueArrayMask(*o->mask, 0);
    if (count < 1)
        return;
    // The layers evaluate into their workspaces, layer 0's mask among them.
    m_LayerPoseMaskFull = false;
    kinetra::memory::KinetraAllocator temp(kMemTempJobAlloc);
    // Shows a layer what lies beneath it. It starts from the values the output held on entry,
    // which remain visible wherever no lower layer writes.
    ValueArray* snapshot = c.valueLayout ? CreateValueArray(c.valueLayout, temp) : nullptr;
    if (snapshot && o->values)
        CopyValueArray(*o->values, *snapshot);
    // Unlike in the plain mixer, the defaults are not dropped for additive layers: the blend calls
    // take them together with the additive flag. Without defaults no values are blended.
    const ValueArray* defaults = input.defaultOverride ? input.defaultOverride : c.defaultValues;
    for (int32_t i = 0; i < count; ++i)
    {
        const float w = GetInputWeight(i);
        AnimationPlayable* child = GetAnimationInput(this, i);
        AnimationWorkspace* x = GetLayerWorkspace(i);
        // A skipped layer leaves the output as the lower layers made it. A NaN weight is skipped
        // too.
        if (!(w > 0.0f) || !child || !x)
            continue;
        const LayerSettings& layer = m_Layers[static_cast<size_t>(i)];
        const PlayableEvalInput li = layerInput(i, snapshot);
        // Runs before the child, so layer 1 sees in its snapshot what layer 0 wrote. The output
        // mask limits the copy to values written so far.
        if (snapshot && o->values)
            CopyValueArrayMasked(*o->values, *snapshot, *o->mask);
        PlayableEvalOutput childOutput{x, false};
        if constexpr (RootPass)
        {
            child->ProcessRootMotion(c, li, childOutput);
            if ((c.hasRootValues || input.gravityWeightActive) && x->values && o->values && defaults)
            {
                // Narrows the layer's own result before the blend, so values it may not write keep
                // what lower layers gave them.
                if (const ValueArrayMask* m = restrictingMask(i))
                    AndValueArrayMask(*m, *x->mask);
                if (c.hasRootValues)
                    BlendTransformLayer(root, *defaults, *x->values, *x->mask, layer.additive, *o->values, w, *o->mask);
                if (input.gravityWeightActive)
                    BlendValueArrayFloatsLayer(*defaults, *x->values, *x->mask, layer.additive, *o->values, *o->mask, w);
            }
            if (x->rootMotionValid)
            {
                // Additive layers do not blend root motion, though they still pass on its valid
                // flag below. The generic part needs the root flag derived from the transform
                // mask; the humanoid part goes by the human mask.
                if (!layer.additive && HasMotion(c) && o->rootMotion && x->rootMotion)
                    BlendMotionOutput(*o->rootMotion, *x->rootMotion, c.hasGenericRootMotion && (!m_LayerRootMotion || m_LayerRootMotion[i]),
                        c.isHumanoid, layer.humanMask, w);
                o->rootMotionValid |= x->rootMotionValid;
            }
        }
        else
        {
            child->ProcessAnimation(c, li, childOutput);
            if (x->values && o->values && defaults)
            {
                if (const ValueArrayMask* m = restrictingMask(i))
                    AndValueArrayMask(*m, *x->mask);
                BlendValueArrayLayer(*defaults, *x->values, *x->mask, layer.additive, *o->values, *o->mask, w);
            }
            if (c.isHumanoid && x->humanPoseValid && o->humanPose && x->humanPose)
            {
                output.footIK |= childOutput.footIK;
                // A hand the avatar's human lacks takes no part in the blend.
                HumanMask mask = layer.humanMask;
                // The mask edited here is a local copy, so the layer's setting is unchanged.
                // Without an avatar or human both hand bits are cleared.
                const kinetra::Human* human = c.avatar ? c.avatar->m_Human.Get() : nullptr;
                if (!human || !human->m_HasLeftHand)
                    kinetra::SetHumanPoseMaskBit(mask, kinetra::human::kMaskLeftHandBit, false);
                if (!human || !human->m_HasRightHand)
                    kinetra::SetHumanPoseMaskBit(mask, kinetra::human::kMaskRightHandBit, false);
                if (layer.additive)
                    AddHumanPoseMasked(*o->humanPose, *x->humanPose, mask, w);
                else
                    BlendHumanPoseMasked(*o->humanPose, *x->humanPose, mask, w);
                // The second pose follows the layer only when the mask includes the root bit;
                // otherwise it keeps what lower layers produced.
                if (o->secondHumanPose && x->secondHumanPose && kinetra::HumanPoseMaskBit(mask, kinetra::human::kMaskRootBit))
                {
                    if (layer.additive)
                        AddHumanPoseMasked(*o->secondHumanPose, *x->secondHumanPose, mask, w);
                    else
                        BlendHumanPoseMasked(*o->secondHumanPose, *x->secondHumanPose, mask, w);
                }
                o->humanPoseValid |= x->humanPoseValid;
            }
        }
    }
    if (snapshot)
        DestroyValueArray(snapshot, temp);
}

void AnimationLayerMixerPlayable::ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    ProcessLayers<true>(constant, input, output);
}

void AnimationLayerMixerPlayable::ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output)
{
    ProcessLayers<false>(constant, input, output);
}

// The layers the passes evaluate: a single plain layer whatever its weight, otherwise those of positive weight.
void AnimationLayerMixerPlayable::SampleClips()
{
    SyncLayers();
    const int32_t count = GetInputCount();
    // The same condition as in ProcessLayers, where a lone plain layer is evaluated at weight 0
    // too, so its clips must be sampled here. The sync above makes reading layer 0 valid when
    // there is one input.
    const bool single = count == 1 && !m_Layers[0].additive;
    for (int32_t i = 0; i < count; ++i)
        if (single || GetInputWeight(i) > 0.0f)
            if (AnimationPlayable* child = GetAnimationInput(this, i))
                child->SampleClips();
}

void AnimationLayerMixerPlayable::CollectEventInfos(dynamic_array<ClipEventSample>& samples, float weight)
{
    SyncLayers();
    const int32_t count = GetInputCount();
    for (int32_t i = 0; i < count; ++i)
    {
        const PlayablePort& port = GetInput(i);
        // The layer's weight decides whether events are gathered at all, and the port's weight
        // scales them.
        if (!port.connection || port.connection == kPlayableConnectionMarker || !(m_Layers[static_cast<size_t>(i)].weight > 0.0f))
            continue;
        if (AnimationPlayable* input = GetAnimationInput(this, i))
            input->CollectEventInfos(samples, weight * port.weight);
    }
}
