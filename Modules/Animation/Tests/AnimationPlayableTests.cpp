/*
 * Builds small playable graphs by hand and checks what they evaluate to. Stub playables write
 * known values or velocities; the mixers, layer mixers, pose and clip playables combine, replay or
 * clear them in a workspace whose values and mask are then read back. Layer mixers and pose
 * playables normally go through a fixed order: AllocateBindings, then the root or value pass, then
 * DeallocateBindings. Evaluation supplies a shared layout, defaults and workspace for this. The
 * last tests connect outputs to a recording target and check attachment, storage and callback
 * stages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationPlayableCreation.h"
#include "Modules/Animation/AnimationPlayableOutput.h"
#include "Modules/Animation/AnimationStateMachineMixerPlayable.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Managers/GameManager.h"

// Named one by one: a using-directive here would meet the runtime's own opaque AnimationClip and
// Playable in a jumbo batch.
namespace memory = kinetra::memory;
using kinetra::CreateValueArray;
using kinetra::CreateValueArrayConstant;
using kinetra::DestroyValueArray;
using kinetra::DestroyValueArrayConstant;
using kinetra::ValueArray;
using kinetra::ValueArrayConstant;
using kinetra::ValueConstant;
using kinetra::float3;
using kinetra::kFloatType;
using kinetra::kIntType;
using kinetra::kLastType;
using kinetra::kPositionType;

namespace
{
// Writes one position, one int and records the weights event collection reached it with.
class ValuePlayable : public AnimationPlayable
{
public:
    // The evaluation writes entry 0 of the position and int arrays without a check, so the layout
    // must have at least one of both, as the one in Evaluation has. Floats are left unwritten and
    // unmarked.
    ValuePlayable(float x, int32_t i) : m_X(x), m_Int(i) {}
    void ProcessAnimation(const PlayableEvalConstant&, const PlayableEvalInput&, PlayableEvalOutput& output) override
    {
        output.workspace->values->m_PositionValues[0] = float3{m_X, 0, 0};
        output.workspace->mask->m_PositionValues[0] = 1;
        output.workspace->values->m_IntValues[0] = m_Int;
        output.workspace->mask->m_IntValues[0] = 1;
    }
    // Adds no sample, so the recorded weights are the sole trace of the collection.
    void CollectEventInfos(dynamic_array<ClipEventSample>&, float weight) override { weights.push_back(weight); }
    float m_X;
    int32_t m_Int;
    std::vector<float> weights;
};

// Derives from Playable directly and not from AnimationPlayable, so traversal has to step through
// it to reach an animation node below.
class OtherKindPlayable : public Playable
{
public:
    OtherKindPlayable() : Playable(3) {}
};

// One position and one int, and a float when asked; defaults at x = 10, int 0.
struct Evaluation
{
    // Declared before the layout: members are initialized in the order of declaration, and the
    // initializer list already makes the layout with this allocator.
    memory::KinetraAllocator allocator{kMemAnimation};
    ValueArrayConstant* layout = nullptr;
    ValueArray* defaults = nullptr;
    AnimationWorkspace* workspace = nullptr;
    PlayableEvalConstant constant;
    PlayableEvalInput input;

    explicit Evaluation(bool withFloat = false)
        : layout(CreateValueArrayConstant(kLastType, withFloat ? 3 : 2, allocator))
    {
        // An entry holds the ID that layer masks compare, the type, and the index within that
        // type's own array. Position, int and float can therefore all have index 0.
        layout->m_ValueArray[0] = ValueConstant{1, kPositionType, 0};
        layout->m_ValueArray[1] = ValueConstant{2, kIntType, 0};
        if (withFloat)
            layout->m_ValueArray[2] = ValueConstant{3, kFloatType, 0};
        // Made from the layout, so the entries have to be filled in before this, and before the
        // workspace too. The default x of 10 differs from what the stubs write, so a share of the
        // default shows in a mixed result.
        defaults = CreateValueArray(layout, allocator);
        defaults->m_PositionValues[0] = float3{10, 0, 0};
        workspace = kinetra::CreateAnimationNodeOutput(layout, false, false, true, allocator);
        constant.valueLayout = layout;
        constant.defaultValues = defaults;
        constant.bindingLayout = layout;
    }
    ~Evaluation()
    {
        // Workspace and defaults were made from the layout, so they are released before it.
        kinetra::DestroyAnimationNodeOutput(workspace, allocator);
        DestroyValueArray(defaults, allocator);
        DestroyValueArrayConstant(layout, allocator);
    }
    float Run(AnimationPlayable& root)
    {
        // Clearing the mask makes the marks found afterwards those of this run. The values are not
        // cleared, so a node that writes nothing leaves the x of the run before to be returned.
        FillValueArrayMask(*workspace->mask, 0);
        PlayableEvalOutput output{workspace, false};
        root.ProcessAnimation(constant, input, output);
        return workspace->values->m_PositionValues[0].x;
    }
};

// The vector owns the new playable and the returned pointer just borrows it, so it is valid as
// long as the vector lives. Arguments are taken by value, which suits the numbers passed here.
template<class T, class... A>
T* Make(std::vector<std::unique_ptr<Playable>>& keep, A... args)
{
    T* p = new T(args...);
    keep.emplace_back(p);
    return p;
}
} // namespace

TEST(AnimationPlayable, TraversalPassesThroughOtherKindsByIndexAndTracksTopology)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(keep);
    OtherKindPlayable* other = Make<OtherKindPlayable>(keep);
    OtherKindPlayable* narrow = Make<OtherKindPlayable>(keep);
    ValuePlayable* a = Make<ValuePlayable>(keep, 2.0f, 1);
    ValuePlayable* b = Make<ValuePlayable>(keep, 0.0f, 2);
    // A connection made with -1 and -1 takes the next input, so the mixer gets other at 0, narrow
    // at 1 and b at 2.
    ASSERT_TRUE(PlayableConnect(other, mixer, -1, -1));
    ASSERT_TRUE(PlayableConnect(narrow, mixer, -1, -1));
    ASSERT_TRUE(PlayableConnect(b, mixer, -1, -1));
    ASSERT_TRUE(PlayableConnect(a, other, -1, -1));
    // The child of narrow sits at its input 0. Stepping through another kind keeps the index asked
    // of the mixer, so the mixer's input 1 looks for input 1 of narrow and finds nothing, although
    // narrow does have a child.
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 0.0f, 0), narrow, -1, -1));
    EXPECT_EQ(GetAnimationInput(mixer, 0), a) << "through the other kind's input 0";
    EXPECT_EQ(GetAnimationInput(mixer, 1), nullptr) << "the other kind has no input 1";
    EXPECT_EQ(GetAnimationInput(mixer, 2), b);
    EXPECT_TRUE(mixer->HasTopologyChanged());
    PlayableEvalConstant constant;
    // The capture step resets the topology flag, even when there is no workspace to capture from.
    mixer->CapturePoses(constant, nullptr);
    EXPECT_FALSE(mixer->HasTopologyChanged());

    mixer->SetInputWeight(0, 0.5f);
    mixer->SetInputWeight(2, 0.25f);
    dynamic_array<ClipEventSample> samples(kMemTempAlloc);
    // Collection starts with 1.0 at the root, so the children should see their input weights as
    // they stand: 0.25 for b, and 0.5 for a although another kind lies between.
    mixer->CollectEventInfos(samples, 1.0f);
    ASSERT_EQ(b->weights.size(), 1u);
    EXPECT_EQ(b->weights[0], 0.25f);
    ASSERT_EQ(a->weights.size(), 1u);
    EXPECT_EQ(a->weights[0], 0.5f);

    // The root is marked before the leaf on purpose: marking the leaf sets the rebind request on
    // the root, which would hide that marking the root itself does not.
    MarkBindingsDirty(*mixer);
    EXPECT_TRUE(mixer->m_BindingsDirty);
    EXPECT_FALSE(mixer->m_RebindNeeded) << "the root itself only marks its own bindings";
    MarkBindingsDirty(*a);
    EXPECT_TRUE(mixer->m_RebindNeeded) << "the climb passes the other kind";
}

// The root is found through first outputs only while the way up is unique.
TEST(AnimationPlayable, AnimationRootNeedsASingleWayUp)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationMixerPlayable* top = Make<AnimationMixerPlayable>(keep);
    AnimationMixerPlayable* middle = Make<AnimationMixerPlayable>(keep);
    AnimationMixerPlayable* other = Make<AnimationMixerPlayable>(keep);
    ValuePlayable* leaf = Make<ValuePlayable>(keep, 0.0f, 0);
    ValuePlayable* lone = Make<ValuePlayable>(keep, 0.0f, 0);
    // Builds the chain leaf, middle, top. The playable called other stays apart until it becomes
    // the second consumer, and lone stays unconnected.
    ASSERT_TRUE(PlayableConnect(middle, top, -1, -1));
    ASSERT_TRUE(PlayableConnect(leaf, middle, -1, -1));
    EXPECT_EQ(FindAnimationRoot(lone), lone) << "no outputs: the playable itself";
    EXPECT_EQ(FindAnimationRoot(leaf), top);

    // A second consumer anywhere on the way up leaves no single root, and nothing above is told.
    ASSERT_TRUE(middle->SetOutputCount(2));
    // The second consumer hangs on middle, so looking at the leaf's own outputs would not reveal
    // it. The search has to check the outputs at the steps above as well.
    ASSERT_TRUE(PlayableConnect(middle, other, -1, 1));
    EXPECT_EQ(FindAnimationRoot(leaf), nullptr);
    EXPECT_EQ(FindAnimationRoot(middle), nullptr);
    // Connecting may itself have requested a rebind, so both flags are reset to leave just the
    // effect of MarkBindingsDirty.
    top->m_RebindNeeded = other->m_RebindNeeded = false;
    MarkBindingsDirty(*leaf);
    EXPECT_TRUE(leaf->m_BindingsDirty);
    EXPECT_FALSE(top->m_RebindNeeded);
    EXPECT_FALSE(other->m_RebindNeeded);

    // Bound to the graph's marker rather than to a playable: no root either.
    ASSERT_TRUE(PlayableConnect(lone, kPlayableConnectionMarker, -1, -1));
    EXPECT_EQ(FindAnimationRoot(lone), nullptr);
}

TEST(AnimationPlayable, MixerWeightsAccumulateAndCompleteTowardDefaults)
{
    struct Case
    {
        float wa, wb;
        bool additive;
        float expected;
        int32_t expectedInt;
    };
    // The 0.999 row shows that nearly full weight is not treated as full: completing it gives
    // 1.998 + 0.01 = 2.008, while a straight copy would give 2, well outside the tolerance of
    // 1e-5. In the last row x is 0.3 x 2 + 0.7 x 0 = 0.6 and the int comes from the heavier second
    // input. Ints are picked from one input, not blended.
    const Case cases[] = {
        {0.5f, 0.5f, false, 1.0f, 1}, // (2 + 0) / 2, equal int weights keep the first
        {0.5f, 0.0f, false, 6.0f, 1}, // 0.5 x 2 + 0.5 x default 10
        {0.5f, 0.0f, true, 1.0f, 1},  // additive: no completion
        {1.0f, 0.0f, false, 2.0f, 1}, // straight through
        {0.999f, 0.0f, false, 2.0f * 0.999f + 10.0f * 0.001f, 1},
        {0.3f, 0.7f, false, 0.6f, 2},
    };
    for (const Case& c : cases)
    {
        std::vector<std::unique_ptr<Playable>> keep;
        AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(keep);
        ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 2.0f, 1), mixer, -1, -1));
        ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 0.0f, 2), mixer, -1, -1));
        mixer->SetInputWeight(0, c.wa);
        mixer->SetInputWeight(1, c.wb);
        Evaluation e;
        e.input.additive = c.additive;
        EXPECT_NEAR(e.Run(*mixer), c.expected, 1e-5f) << c.wa << " " << c.wb;
        EXPECT_EQ(e.workspace->values->m_IntValues[0], c.expectedInt) << c.wa << " " << c.wb;
    }
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationMixerPlayable* idle = Make<AnimationMixerPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 2.0f, 1), idle, -1, -1));
    idle->SetInputWeight(0, 0.0f);
    Evaluation e;
    e.Run(*idle);
    EXPECT_EQ(e.workspace->mask->m_PositionValues[0], 0) << "no active input: cleared";

    // An input that writes nothing adds nothing: the shared child workspace does not hand it the marks of
    // the input before.
    AnimationMixerPlayable* silent = Make<AnimationMixerPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 2.0f, 1), silent, -1, -1));
    ASSERT_TRUE(PlayableConnect(Make<AnimationPlayable>(keep), silent, -1, -1));
    // If the marks of the first input leaked into the second, the x of 2 would be counted twice.
    // The weights would then add up to 1, no default would be mixed in, and the result would be 2.
    silent->SetInputWeight(0, 0.5f);
    silent->SetInputWeight(1, 0.5f);
    EXPECT_NEAR(e.Run(*silent), 6.0f, 1e-5f) << "0.5 x 2 + 0.5 x default 10";
}

// The temporaries of a mixing pass (the mixer's input list and child workspace, the layer mixer's
// snapshot) are the evaluation job's: none comes from the thread's temporary stack.
TEST(AnimationPlayable, MixingPassesTakeTheirTemporariesFromTheJobAllocator)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 2.0f, 1), mixer, -1, -1));
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 0.0f, 2), mixer, -1, -1));
    mixer->SetInputWeight(0, 0.5f);
    mixer->SetInputWeight(1, 0.5f);
    AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 4.0f, 7), layers, -1, -1));
    layers->SetInputWeight(0, 1.0f);
    layers->SetLayerAdditive(0, true); // the general path, with its snapshot
    Evaluation e;
    layers->AllocateBindings(e.constant);
    // Read after the graph, the Evaluation and the bindings are made, so the counter covers just
    // the two evaluations below.
    const uint64_t before = GetThreadTempAllocationCount();
    EXPECT_NEAR(e.Run(*mixer), 1.0f, 1e-5f);
    // The additive layer puts its 4 on top of the default 10. The 14 also shows that it does not
    // start from the 1 that the mixer left in the same workspace.
    EXPECT_NEAR(e.Run(*layers), 14.0f, 1e-5f);
    EXPECT_EQ(GetThreadTempAllocationCount(), before);
    layers->DeallocateBindings();
}

namespace
{
// Writes one value into every value of the workspace.
class FillPlayable : public AnimationPlayable
{
public:
    // The value goes into x of the positions and is truncated for the ints. The whole mask is
    // marked, so whatever is missing in a layer mixer's result was held back by the layer's own
    // mask.
    explicit FillPlayable(float value) : m_Value(value) {}
    void ProcessAnimation(const PlayableEvalConstant&, const PlayableEvalInput&, PlayableEvalOutput& output) override
    {
        ValueArray& v = *output.workspace->values;
        for (uint32_t i = 0; i < v.m_PositionCount; ++i)
            v.m_PositionValues[i] = float3{m_Value, 0, 0};
        for (uint32_t i = 0; i < v.m_IntCount; ++i)
            v.m_IntValues[i] = static_cast<int32_t>(m_Value);
        for (uint32_t i = 0; i < v.m_FloatCount; ++i)
            v.m_FloatValues[i] = m_Value;
        FillValueArrayMask(*output.workspace->mask, 1);
    }
    float m_Value;
};
} // namespace

// A layer's transform mask decides which transform and integer bindings it may write (the animated root,
// path 0, by any entry of positive weight); floats always pass. Every layer binds a value mask of its own,
// with or without a transform mask.
TEST(AnimationPlayable, LayerTransformMasksSelectTheBindingsALayerWrites)
{
    struct Case
    {
        const char* name;
        std::vector<TransformMaskEntry> mask;
        float path5, root, integer, floating; // what the upper layer (2) leaves over the lower (1)
    };
    // With the entry {9, 0.5} nothing matches path 5, so its position and int keep the lower
    // layer's 1. The positive weight is still enough for the root to become 2. With {5, 0.0} the
    // path matches, but a weight of 0 does not count, so the root stays at 1 as well. The float is
    // 2 in all four rows.
    const Case cases[] = {
        {"no transform mask", {}, 2, 2, 2, 2},
        {"only weight 0", {{5, 0.0f}}, 1, 1, 1, 2},
        {"path 5", {{5, 1.0f}}, 2, 2, 2, 2},
        {"another path", {{9, 0.5f}}, 1, 2, 1, 2},
    };
    // Zero stands for not measured yet: the first row sets the count that the later rows have to
    // repeat.
    uint64_t bindingAllocations = 0;
    for (const Case& c : cases)
    {
        memory::KinetraAllocator allocator{kMemAnimation};
        ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 4, allocator);
        // Both positions share one array, at index 0 for path 5 and index 1 for the root, path 0.
        // The checks at the end read them by these indices.
        layout->m_ValueArray[0] = ValueConstant{5, kPositionType, 0};
        layout->m_ValueArray[1] = ValueConstant{0, kPositionType, 1};
        layout->m_ValueArray[2] = ValueConstant{5, kIntType, 0};
        layout->m_ValueArray[3] = ValueConstant{5, kinetra::kFloatType, 0};
        ValueArray* defaults = CreateValueArray(layout, allocator);
        AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(layout, false, false, true, allocator);
        PlayableEvalConstant constant;
        constant.valueLayout = layout;
        constant.defaultValues = defaults;
        constant.bindingLayout = layout;

        std::vector<std::unique_ptr<Playable>> keep;
        AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
        ASSERT_TRUE(PlayableConnect(Make<FillPlayable>(keep, 1.0f), layers, -1, -1));
        ASSERT_TRUE(PlayableConnect(Make<FillPlayable>(keep, 2.0f), layers, -1, -1));
        layers->SetInputWeight(0, 1.0f);
        layers->SetInputWeight(1, 1.0f);
        // An empty list is passed as null, which means no mask. That is different from a list
        // whose entries have weight 0, which holds back the positions and the int.
        layers->SetLayerMask(1, kinetra::FullHumanPoseMask(), c.mask.empty() ? nullptr : c.mask.data(), static_cast<uint32_t>(c.mask.size()));
        // The layer keeps the runtime's own copy of the mask, not the caller's entries.
        const kinetra::SkeletonMask* copy = layers->GetLayer(1).transformMask;
        if (c.mask.empty())
            EXPECT_EQ(copy, nullptr) << c.name;
        else
        {
            ASSERT_NE(copy, nullptr) << c.name;
            ASSERT_EQ(copy->m_Count, c.mask.size()) << c.name;
            EXPECT_NE(static_cast<const void*>(copy->m_Data.Get()), static_cast<const void*>(c.mask.data())) << c.name;
            EXPECT_EQ(copy->m_Data[0].m_PathHash, c.mask[0].pathHash) << c.name;
            EXPECT_EQ(copy->m_Data[0].m_Weight, c.mask[0].weight) << c.name;
        }
        const uint64_t before = GetThreadLastingAllocationCount();
        // Comes after SetLayerMask because binding turns the transform mask into the layer's value
        // mask. A mask set later takes effect at the next binding.
        layers->AllocateBindings(constant);
        const uint64_t made = GetThreadLastingAllocationCount() - before;
        if (bindingAllocations == 0)
            bindingAllocations = made;
        EXPECT_EQ(made, bindingAllocations) << c.name << ": the same records bind with any mask";

        FillValueArrayMask(*w->mask, 0);
        PlayableEvalInput input;
        PlayableEvalOutput output{w, false};
        layers->ProcessAnimation(constant, input, output);
        EXPECT_EQ(w->values->m_PositionValues[0].x, c.path5) << c.name;
        EXPECT_EQ(w->values->m_PositionValues[1].x, c.root) << c.name;
        EXPECT_EQ(w->values->m_IntValues[0], static_cast<int32_t>(c.integer)) << c.name;
        EXPECT_EQ(w->values->m_FloatValues[0], c.floating) << c.name;
        // The bindings are released while the layout they were made from still exists.
        layers->DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(w, allocator);
        DestroyValueArray(defaults, allocator);
        DestroyValueArrayConstant(layout, allocator);
    }
}

TEST(AnimationPlayable, LayersOverrideOrAddAboveTheLayersBelow)
{
    struct Case
    {
        float weight;
        bool additive;
        float expected;
        int32_t expectedInt;
    };
    // The rows of weight 0.5 and 0.6 lie on either side of the int's threshold. At exactly half
    // the lower layer's 1 stays, while at 0.6 the upper 7 replaces it and x becomes 3.2.
    const Case cases[] = {
        {1.0f, false, 4.0f, 7},
        {0.5f, false, 3.0f, 1}, // 2 + 0.5 (4 - 2); an int needs more than half
        {0.6f, false, 2.0f + 0.6f * 2.0f, 7},
        {0.5f, true, 4.0f, 1},  // 2 + 0.5 x 4
    };
    for (const Case& c : cases)
    {
        std::vector<std::unique_ptr<Playable>> keep;
        AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
        ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 2.0f, 1), layers, -1, -1));
        ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 4.0f, 7), layers, -1, -1));
        // Layers come with the inputs: connecting two playables gives two layers, which can then
        // be set by index.
        ASSERT_EQ(layers->GetLayerCount(), 2);
        layers->SetInputWeight(0, 1.0f);
        layers->SetInputWeight(1, c.weight);
        layers->SetLayerAdditive(1, c.additive);
        Evaluation e;
        layers->AllocateBindings(e.constant);
        EXPECT_NEAR(e.Run(*layers), c.expected, 1e-5f) << c.weight;
        EXPECT_EQ(e.workspace->values->m_IntValues[0], c.expectedInt) << c.weight;
        layers->DeallocateBindings();
    }
}

// A lone layer writes only what its transform mask takes; binding again after the mask changed follows the
// new mask either way, since the mixer skips and-ing with a mask that takes everything.
TEST(AnimationPlayable, ALoneLayerFollowsItsCurrentTransformMask)
{
    // In Evaluation's layout ID 2 is the int and ID 1 the position, so this mask takes the int and
    // holds back the position.
    const std::vector<TransformMaskEntry> intOnly = {{2, 1.0f}};
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 3.0f, 4), layers, -1, -1));
    layers->SetInputWeight(0, 1.0f);
    Evaluation e;
    // Going from unmasked to masked and back catches both kinds of leftover: an old value mask
    // still in use, and an old note that the mask takes everything.
    for (const bool masked : {false, true, false})
    {
        layers->SetLayerMask(0, kinetra::FullHumanPoseMask(), masked ? intOnly.data() : nullptr, masked ? 1u : 0u);
        // The value mask is made at binding, so the bindings have to be released and made again to
        // pick up the new transform mask. In the first turn nothing is bound yet, so the release
        // also has to work on a mixer without bindings.
        layers->DeallocateBindings();
        layers->AllocateBindings(e.constant);
        e.Run(*layers);
        EXPECT_EQ(e.workspace->mask->m_PositionValues[0], masked ? 0 : 1) << "masked " << masked;
        EXPECT_EQ(e.workspace->mask->m_IntValues[0], 1) << "masked " << masked;
        EXPECT_EQ(e.workspace->values->m_IntValues[0], 4) << "masked " << masked;
    }
    layers->DeallocateBindings();
}

namespace
{
// Writes the int and any float, and the position only when asked (else marks it unwritten).
class IntWriter : public AnimationPlayable
{
public:
    void ProcessAnimation(const PlayableEvalConstant&, const PlayableEvalInput&, PlayableEvalOutput& output) override
    {
        // The 5 is stored whether or not the position is asked for. The mask alone tells a reader
        // whether it counts.
        output.workspace->values->m_PositionValues[0] = float3{5, 0, 0};
        output.workspace->mask->m_PositionValues[0] = writesPosition ? 1 : 0;
        output.workspace->values->m_IntValues[0] = 6;
        output.workspace->mask->m_IntValues[0] = 1;
        for (uint32_t i = 0; i < output.workspace->values->m_FloatCount; ++i)
        {
            output.workspace->values->m_FloatValues[i] = 0.5f;
            output.workspace->mask->m_FloatValues[i] = 1;
        }
    }
    bool writesPosition = true;
};
} // namespace

// The single layer's kept pose marks everything its results ever wrote. Once every entry is marked the
// or is skipped, which holds only while nothing else writes the mask: the root pass's copies of the root
// values and of the floats under gravity weight, and the general path evaluating into the workspace all do,
// and after each the next single-layer pass marks again what it writes.
TEST(AnimationPlayable, TheSingleLayersKeptPoseMarksWhatItWritesAfterOtherWrites)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
    IntWriter* child = Make<IntWriter>(keep);
    ASSERT_TRUE(PlayableConnect(child, layers, -1, -1));
    layers->SetInputWeight(0, 1.0f);
    // The layout with a float is needed for the gravity-weight part further down.
    Evaluation e(true);
    layers->AllocateBindings(e.constant);
    // This workspace belongs to the layer's bindings. The bindings are not remade until the end of
    // the test, so the one pointer can be used to watch the kept pose through the passes.
    const AnimationWorkspace* kept = layers->GetLayerWorkspace(0);
    ASSERT_NE(kept, nullptr);
    EXPECT_NEAR(e.Run(*layers), 5.0f, 1e-6f);
    ASSERT_EQ(kept->mask->m_PositionValues[0], 1);
    ASSERT_EQ(kept->mask->m_IntValues[0], 1);
    ASSERT_EQ(kept->mask->m_FloatValues[0], 1);

    // The root pass copies the root's value and mask entry: the output marks no root value this time.
    e.constant.hasRootValues = true;
    // Index 0 makes the layout's position the root's. IntWriter has no root pass of its own, so
    // the cleared output mask is what gets copied, and the kept mark goes from 1 to 0.
    e.constant.rootPositionIndex = 0;
    FillValueArrayMask(*e.workspace->mask, 0);
    PlayableEvalOutput rootOutput{e.workspace, false};
    layers->ProcessRootMotion(e.constant, e.input, rootOutput);
    EXPECT_EQ(kept->mask->m_PositionValues[0], 0);
    // Switched off again, so that the next value pass treats the position as an ordinary value and
    // not as the root's.
    e.constant.hasRootValues = false;
    e.constant.rootPositionIndex = -1;
    e.Run(*layers);
    EXPECT_EQ(kept->mask->m_PositionValues[0], 1) << "written again after the root pass";

    // Under gravity weight the root pass copies the floats and their mask: the output marks no float.
    e.input.gravityWeightActive = true;
    // Removes the float mark left by the last run, so that the copy has a 0 to bring over.
    FillValueArrayMask(*e.workspace->mask, 0);
    layers->ProcessRootMotion(e.constant, e.input, rootOutput);
    EXPECT_EQ(kept->mask->m_FloatValues[0], 0);
    e.input.gravityWeightActive = false;
    e.Run(*layers);
    EXPECT_EQ(kept->mask->m_FloatValues[0], 1) << "written again after the gravity-weight copy";

    // An additive layer takes the general path, which evaluates into the layer's workspace.
    layers->SetLayerAdditive(0, true);
    // With the position left unmarked, the kept mark drops to 0. Or-ing the result into the old
    // mask would have kept the 1, so this shows that the general path writes the layer's workspace
    // directly.
    child->writesPosition = false;
    e.Run(*layers);
    EXPECT_EQ(kept->mask->m_PositionValues[0], 0);
    layers->SetLayerAdditive(0, false);
    child->writesPosition = true;
    // If the mixer still trusted the full mask it had seen before the general path, it would skip
    // the or here and the position would stay at 0.
    e.Run(*layers);
    EXPECT_EQ(kept->mask->m_PositionValues[0], 1) << "written again after the general path";
    EXPECT_EQ(kept->mask->m_IntValues[0], 1);
    layers->DeallocateBindings();
}

// Nodes size their records from the counts the constant's filler kept for its value layout, or count the
// layout without them; a layer's value mask follows the binding layout, which need not be the value layout.
TEST(AnimationPlayable, NodesSizeTheirRecordsByTheLayoutsTheyServe)
{
    memory::KinetraAllocator allocator{kMemAnimation};
    // The value layout has two positions and a float, the binding layout a single position. The
    // different sizes show which layout a record was sized by: 2 and 1 for the workspaces, 1 and 0
    // for a mask made from the binding layout.
    ValueArrayConstant* values = CreateValueArrayConstant(kLastType, 3, allocator);
    values->m_ValueArray[0] = ValueConstant{5, kPositionType, 0};
    values->m_ValueArray[1] = ValueConstant{6, kPositionType, 1};
    values->m_ValueArray[2] = ValueConstant{5, kFloatType, 0};
    ValueArrayConstant* binding = CreateValueArrayConstant(kLastType, 1, allocator);
    binding->m_ValueArray[0] = ValueConstant{5, kPositionType, 0};
    // The constant holds a pointer to these counts, so they are made outside the loops and outlive
    // the nodes.
    const kinetra::ValueArrayCounts counts = kinetra::CountValues(*values);
    // Runs the four combinations of kept or missing counts and of the two binding layouts. Kept
    // counts and counting on the spot must lead to the same sizes.
    for (const bool kept : {false, true})
        for (const ValueArrayConstant* masks : {static_cast<const ValueArrayConstant*>(values), static_cast<const ValueArrayConstant*>(binding)})
        {
            const std::string name = std::string(kept ? "kept counts, " : "counted, ") + (masks == values ? "same layout" : "own binding layout");
            PlayableEvalConstant constant;
            constant.valueLayout = values;
            constant.valueCounts = kept ? &counts : nullptr;
            constant.bindingLayout = masks;
            std::vector<std::unique_ptr<Playable>> keep;
            AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
            ASSERT_TRUE(PlayableConnect(Make<FillPlayable>(keep, 1.0f), layers, -1, -1));
            layers->SetInputWeight(0, 1.0f);
            layers->AllocateBindings(constant);
            const AnimationWorkspace* w = layers->GetLayerWorkspace(0);
            ASSERT_NE(w, nullptr) << name;
            EXPECT_EQ(w->values->m_PositionCount, 2u) << name;
            EXPECT_EQ(w->values->m_FloatCount, 1u) << name;
            EXPECT_EQ(w->mask->m_PositionCount, 2u) << name;
            // The mask of the layer, unlike the mask inside its workspace, has one entry for each
            // value of the binding layout, so its size changes with the inner loop.
            const kinetra::ValueArrayMask* mask = layers->GetLayerValueMask(0);
            ASSERT_NE(mask, nullptr) << name;
            EXPECT_EQ(mask->m_PositionCount, masks == values ? 2u : 1u) << name;
            EXPECT_EQ(mask->m_FloatCount, masks == values ? 1u : 0u) << name;
            layers->DeallocateBindings();

            // The stored pose of a pose playable has the size of the value layout even when the
            // binding layout is the smaller one.
            AnimationPosePlayable* pose = Make<AnimationPosePlayable>(keep);
            pose->AllocateBindings(constant);
            ASSERT_NE(pose->m_Workspace, nullptr) << name;
            EXPECT_EQ(pose->m_Workspace->values->m_PositionCount, 2u) << name;
            EXPECT_EQ(pose->m_Workspace->values->m_FloatCount, 1u) << name;
            EXPECT_EQ(pose->m_Workspace->mask->m_FloatCount, 1u) << name;
            pose->DeallocateBindings();
        }
    DestroyValueArrayConstant(binding, allocator);
    DestroyValueArrayConstant(values, allocator);
}

// A mixer of one layer keeps that layer's settings and workspace in itself, so binding it from an arena with
// room takes no allocation. A second layer moves them out with their settings; back to one layer, the mixer
// goes on with what it kept.
TEST(AnimationPlayable, ALayerMixerKeepsItsLayerAsLayersComeAndGo)
{
    // The arena hands out this stack block: begin and cursor start at the first byte and end lies
    // one past the last. Block and arena are declared before the vector of playables, so they
    // outlive the mixer that draws on them.
    alignas(64) uint8_t room[8192];
    memory::AllocatorArena arena;
    arena.begin = arena.cursor = room;
    arena.end = room + sizeof(room);
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
    // Set before the first binding, so that the records can come from the arena.
    layers->m_Allocator.SetArena(&arena);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 3.0f, 4), layers, -1, -1));
    layers->SetInputWeight(0, 1.0f);
    layers->SetLayerAdditive(0, true);
    ASSERT_EQ(layers->GetLayerCount(), 1);
    Evaluation e;
    // Read after the Evaluation is made, since that makes a layout, defaults and a workspace of
    // its own.
    const uint64_t before = GetThreadLastingAllocationCount();
    layers->AllocateBindings(e.constant);
    EXPECT_EQ(GetThreadLastingAllocationCount(), before) << "one layer binds in its arena alone";
    ASSERT_NE(layers->GetLayerWorkspace(0), nullptr);
    layers->DeallocateBindings();

    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 4.0f, 7), layers, -1, -1));
    // Connecting the second input has changed the mixer to two layers, but the bindings were
    // released before, so there was no bound workspace to carry over.
    ASSERT_EQ(layers->GetLayerCount(), 2);
    EXPECT_EQ(layers->GetLayerWeight(0), 1.0f) << "the first layer's settings move out with it";
    EXPECT_TRUE(layers->GetLayer(0).additive);
    // With override the first layer gives 3 and the second moves it halfway to 4: 3 + 0.5 x (4 -
    // 3) = 3.5. Left additive, the first layer would add its 3 to the default 10.
    layers->SetLayerAdditive(0, false);
    layers->SetInputWeight(1, 0.5f);
    layers->AllocateBindings(e.constant);
    ASSERT_NE(layers->GetLayerWorkspace(0), nullptr);
    ASSERT_NE(layers->GetLayerWorkspace(1), nullptr);
    EXPECT_NE(layers->GetLayerWorkspace(0), layers->GetLayerWorkspace(1));
    EXPECT_NEAR(e.Run(*layers), 3.5f, 1e-5f);
    layers->DeallocateBindings();

    // Shrinking drops the second input. The additive flag read below must be the false set while
    // there were two layers, not the true from the start, so the current settings have to move
    // back.
    ASSERT_TRUE(layers->SetInputCount(1));
    ASSERT_EQ(layers->GetLayerCount(), 1);
    EXPECT_EQ(layers->GetLayerWeight(0), 1.0f);
    EXPECT_FALSE(layers->GetLayer(0).additive);
    layers->AllocateBindings(e.constant);
    // After binding again the second index gives null, and the result is the first child's 3 and 4
    // with no share of the second.
    ASSERT_NE(layers->GetLayerWorkspace(0), nullptr);
    EXPECT_EQ(layers->GetLayerWorkspace(1), nullptr);
    EXPECT_NEAR(e.Run(*layers), 3.0f, 1e-5f);
    EXPECT_EQ(e.workspace->values->m_IntValues[0], 4);
    layers->DeallocateBindings();
}

namespace
{
// Moves the root by a velocity along x.
class MotionPlayable : public AnimationPlayable
{
public:
    explicit MotionPlayable(float velocity) : m_Velocity(velocity) {}
    void ProcessRootMotion(const PlayableEvalConstant&, const PlayableEvalInput&, PlayableEvalOutput& output) override
    {
        // Writes through rootMotion without a check, so the workspace handed in must have one. The
        // flag is set together with the velocity to mark it as produced by this pass.
        output.workspace->rootMotion->m_Velocity = float3{m_Velocity, 0, 0};
        output.workspace->rootMotionValid = true;
    }
    float m_Velocity;
};
} // namespace

// Generic root motion comes from the bottom layer whatever its mask, from an upper override layer only
// when its transform mask takes the avatar's root-motion node (none without an avatar), and never from
// an additive layer. A single layer keeps the motion it produced in its workspace.
TEST(AnimationPlayable, LayerRootMotionFollowsTheLayersMaskAndBlending)
{
    const std::vector<TransformMaskEntry> masked = {{5, 1.0f}};
    struct Case
    {
        const char* name;
        bool maskLower, maskUpper, additive;
        float upperWeight, expected;
    };
    // The lower layer moves by 2 and the upper by 4, so half weight gives 2 + 0.5 x (4 - 2) = 3.
    // In the last row the constant names no root-motion node for a mask to take, so the upper
    // layer is left out in spite of its full weight, while the lower one still delivers its 2.
    const Case cases[] = {
        {"upper overrides", false, false, false, 1.0f, 4.0f},
        {"half way", false, false, false, 0.5f, 3.0f},
        {"upper additive", false, false, true, 1.0f, 2.0f},
        {"masked layers, no root-motion node", true, true, false, 1.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<std::unique_ptr<Playable>> keep;
        AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
        ASSERT_TRUE(PlayableConnect(Make<MotionPlayable>(keep, 2.0f), layers, -1, -1));
        ASSERT_TRUE(PlayableConnect(Make<MotionPlayable>(keep, 4.0f), layers, -1, -1));
        layers->SetInputWeight(0, 1.0f);
        layers->SetInputWeight(1, c.upperWeight);
        layers->SetLayerAdditive(1, c.additive);
        if (c.maskLower)
            layers->SetLayerMask(0, kinetra::FullHumanPoseMask(), masked.data(), static_cast<uint32_t>(masked.size()));
        if (c.maskUpper)
            layers->SetLayerMask(1, kinetra::FullHumanPoseMask(), masked.data(), static_cast<uint32_t>(masked.size()));
        Evaluation e;
        e.constant.hasGenericRootMotion = true;
        // Evaluation's own workspace is made with other flags, so a second one is made here, with
        // root motion to read back.
        AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(e.layout, true, false, true, e.allocator);
        ASSERT_NE(w, nullptr);
        layers->AllocateBindings(e.constant);
        PlayableEvalOutput output{w, false};
        layers->ProcessRootMotion(e.constant, e.input, output);
        EXPECT_NEAR(w->rootMotion->m_Velocity.x, c.expected, 1e-5f) << c.name;
        EXPECT_TRUE(w->rootMotionValid) << c.name;
        layers->DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(w, e.allocator);
    }

    std::vector<std::unique_ptr<Playable>> keep;
    AnimationLayerMixerPlayable* single = Make<AnimationLayerMixerPlayable>(keep);
    // No weight is set for this lone layer, and the output is still expected to be the child's
    // full 7.
    ASSERT_TRUE(PlayableConnect(Make<MotionPlayable>(keep, 7.0f), single, -1, -1));
    Evaluation e;
    e.constant.hasGenericRootMotion = true;
    AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(e.layout, true, false, true, e.allocator);
    ASSERT_NE(w, nullptr);
    single->AllocateBindings(e.constant);
    PlayableEvalOutput output{w, false};
    single->ProcessRootMotion(e.constant, e.input, output);
    EXPECT_EQ(w->rootMotion->m_Velocity.x, 7.0f);
    // Has to be read before DeallocateBindings, as the layer's workspace belongs to the bindings.
    ASSERT_NE(single->GetLayerWorkspace(0), nullptr);
    EXPECT_EQ(single->GetLayerWorkspace(0)->rootMotion->m_Velocity.x, 7.0f) << "the layer keeps its latest motion";
    single->DeallocateBindings();
    kinetra::DestroyAnimationNodeOutput(w, e.allocator);
}

TEST(AnimationPlayable, StateMachineMixerSwapsItsLayoutOnTransitionsAndInterruptions)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationStateMachineMixerPlayable* mixer = Make<AnimationStateMachineMixerPlayable>(keep);
    AnimationMixerPlayable* current = Make<AnimationMixerPlayable>(keep);
    AnimationMixerPlayable* next = Make<AnimationMixerPlayable>(keep);
    AnimationPosePlayable* pose = Make<AnimationPosePlayable>(keep);
    AnimationClipPlayable* clip = Make<AnimationClipPlayable>(keep);
    OwnedObject<AnimationClip> asset;
    clip->SetClip(asset.object);
    // Gives the current mixer something to lose: a clip input at weight 1 with a pose playable
    // beside it. The end of the transition can then be seen to reset the weight and take the clip
    // away.
    ASSERT_TRUE(PlayableConnect(clip, current, -1, -1));
    ASSERT_TRUE(PlayableConnect(Make<AnimationPosePlayable>(keep), current, -1, -1));
    current->SetInputWeight(0, 1.0f);
    // Fills the inputs in the order current, next, pose. The casts give the list one common
    // element type.
    for (AnimationPlayable* p : {static_cast<AnimationPlayable*>(current), static_cast<AnimationPlayable*>(next), static_cast<AnimationPlayable*>(pose)})
        ASSERT_TRUE(AnimationPlayableConnect(p, mixer, 0, -1));
    EXPECT_EQ(mixer->GetStateMixer(0), next);
    EXPECT_EQ(mixer->GetPoseInput(), pose);

    // The order changes from current, next, pose to next, current, pose. The mixer that has been
    // left is emptied too: its clip input goes to weight 0 and the clip playable lets go of its
    // clip.
    mixer->EndTransition();
    EXPECT_EQ(GetAnimationInput(mixer, 0), next);
    EXPECT_EQ(GetAnimationInput(mixer, 1), current);
    EXPECT_EQ(current->GetInputWeight(0), 0.0f);
    EXPECT_EQ(clip->GetClip(), nullptr);

    // The pose playable changes places with the mixer at input 0, which gives pose, current, next.
    // The foot IK request is set on the pose playable as part of this.
    mixer->BeginInterruption(true);
    EXPECT_EQ(GetAnimationInput(mixer, 0), pose);
    EXPECT_TRUE(pose->m_CaptureFootIK);
    EXPECT_EQ(GetAnimationInput(mixer, 2), next);
    // Ending the interrupted transition puts the pose playable back at input 2, where the next
    // interruption will look for it. The recorded index has to agree with the real input, so both
    // are checked.
    mixer->EndTransition();
    EXPECT_EQ(mixer->m_PoseInputIndex, 2u);
    EXPECT_EQ(GetAnimationInput(mixer, 2), pose);
    EXPECT_FALSE(pose->m_CaptureFootIK);
    EXPECT_FALSE(mixer->HasTopologyChanged()) << "the system's own connections are no topology change";
}

// A pose playable replays its snapshot through the pass's human mask: the body parts a layer leaves out come
// back neutral, and their root-motion transforms are not copied.
// The stored pose is made at binding and replays zeros until a capture with a workspace; the root
// transform's values are the root pass's to replay, never the value pass's.
TEST(AnimationPlayable, PosePlayableReplaysWhatItCapturedAndLeavesTheRootToTheRootPass)
{
    Evaluation e;
    // Makes the layout's one position the root's. The position then belongs to the root pass and
    // the int to the value pass, so the two can be told apart by their results.
    e.constant.rootPositionIndex = 0;
    e.constant.hasRootValues = true;
    AnimationWorkspace* source = kinetra::CreateAnimationNodeOutput(e.layout, false, false, true, e.allocator);
    ASSERT_NE(source, nullptr);
    source->values->m_PositionValues[0] = float3{3, 0, 0};
    source->values->m_IntValues[0] = 9;
    FillValueArrayMask(*source->mask, 1);

    AnimationPosePlayable pose;
    pose.AllocateBindings(e.constant);
    EXPECT_NE(pose.m_Workspace, nullptr) << "made at binding";
    // The request is made once. The call without a workspace leaves it set, and the capture in the
    // second row below relies on that.
    pose.m_CaptureRequested = true;
    pose.CapturePoses(e.constant, nullptr);
    EXPECT_TRUE(pose.m_CaptureRequested) << "no workspace: the request waits";

    // The uncaptured row has to come first, since a captured pose stays. Before the capture the
    // root pass replaces the 10 with the stored 0 and leaves it unmarked, and the int is an
    // unmarked 0 too. Afterwards 3 and 9 arrive with their marks.
    const struct
    {
        bool captured;
        float rootPass, valuePass;
        int32_t integer;
        uint8_t intMask;
    } cases[] = {{false, 0, 10, 0, 0}, {true, 3, 10, 9, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.captured);
        if (c.captured)
        {
            pose.CapturePoses(e.constant, source);
            EXPECT_FALSE(pose.m_CaptureRequested);
        }
        // The value pass leaves the root where the workspace had it (the default here).
        e.workspace->values->m_PositionValues[0] = float3{10, 0, 0};
        // Cleared again before the root pass as well, so that a mark found after a pass was set by
        // that pass.
        FillValueArrayMask(*e.workspace->mask, 0);
        PlayableEvalOutput output{e.workspace, false};
        pose.ProcessAnimation(e.constant, e.input, output);
        EXPECT_EQ(e.workspace->values->m_PositionValues[0].x, c.valuePass);
        EXPECT_EQ(e.workspace->mask->m_PositionValues[0], 0);
        EXPECT_EQ(e.workspace->values->m_IntValues[0], c.integer);
        EXPECT_EQ(e.workspace->mask->m_IntValues[0], c.intMask);
        FillValueArrayMask(*e.workspace->mask, 0);
        pose.ProcessRootMotion(e.constant, e.input, output);
        EXPECT_EQ(e.workspace->values->m_PositionValues[0].x, c.rootPass);
        EXPECT_EQ(e.workspace->mask->m_PositionValues[0], c.captured ? 1 : 0);
    }
    pose.DeallocateBindings();
    EXPECT_EQ(pose.m_Workspace, nullptr);
    kinetra::DestroyAnimationNodeOutput(source, e.allocator);
}

TEST(AnimationPlayable, PosePlayableReplaysOnlyThePartsOfTheHumanMask)
{
    namespace human = kinetra::human;
    using kinetra::HumanPoseMask;
    // These are full masks with one bit taken out. The first goal is the left foot, so its bit
    // governs both goal 0 of the human poses and m_LeftFootX of the root motion.
    HumanPoseMask noRoot = kinetra::FullHumanPoseMask(), noLeftFoot = kinetra::FullHumanPoseMask();
    kinetra::SetHumanPoseMaskBit(noRoot, human::kMaskRootBit, false);
    kinetra::SetHumanPoseMaskBit(noLeftFoot, human::kMaskFirstGoalBit, false);
    const struct Case
    {
        const char* name;
        const HumanPoseMask* mask;
        bool root, leftFoot;
    } cases[] = {{"no mask", nullptr, true, true}, {"no root", &noRoot, false, true}, {"no left foot", &noLeftFoot, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Evaluation e;
        e.constant.isHumanoid = true;
        // A workspace made with these flags has two human poses and a rootMotion, which the steps
        // below write without a check. Both workspaces are new in each row, so nothing is left
        // over from the row before.
        AnimationWorkspace* source = kinetra::CreateAnimationNodeOutput(e.layout, false, true, false, e.allocator);
        AnimationWorkspace* target = kinetra::CreateAnimationNodeOutput(e.layout, false, true, false, e.allocator);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        // Both poses get the same values, so a replay that handled just one of them would fail on
        // the other.
        for (kinetra::HumanPose* pose : {source->humanPose, source->secondHumanPose})
        {
            pose->m_RootX.t = float3{1, 2, 3};
            pose->m_GoalArray[0].m_X.t = float3{4, 0, 0};
        }
        source->rootMotion->m_RootX.t = float3{5, 0, 0};
        source->rootMotion->m_LeftFootX.t = float3{6, 0, 0};

        AnimationPosePlayable pose;
        pose.AllocateBindings(e.constant);
        pose.m_CaptureRequested = true;
        pose.CapturePoses(e.constant, source);
        EXPECT_FALSE(pose.m_CaptureRequested);
        // The mask is set after the capture and comes in with the pass, so the playable has to
        // store the complete pose and filter it on replay.
        e.input.humanMask = c.mask;
        PlayableEvalOutput output{target, false};
        pose.ProcessRootMotion(e.constant, e.input, output);
        pose.ProcessAnimation(e.constant, e.input, output);
        EXPECT_EQ(target->rootMotion->m_RootX.t.x, c.root ? 5.0f : 0.0f);
        EXPECT_EQ(target->rootMotion->m_LeftFootX.t.x, c.leftFoot ? 6.0f : 0.0f);
        for (const kinetra::HumanPose* replayed : {target->humanPose, target->secondHumanPose})
        {
            EXPECT_EQ(replayed->m_RootX.t.y, c.root ? 2.0f : 0.0f);
            EXPECT_EQ(replayed->m_GoalArray[0].m_X.t.x, c.leftFoot ? 4.0f : 0.0f);
        }
        // The pose counts as valid even when a part is masked out, because the other parts were
        // replayed.
        EXPECT_TRUE(target->humanPoseValid);
        pose.DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(source, e.allocator);
        kinetra::DestroyAnimationNodeOutput(target, e.allocator);
    }
}

// The clear steps leave no stale human result behind: a mixer without an active input, a layer mixer whose
// layers all have weight 0 and a clip playable without clip data reset both human poses to neutral.
// The playables evaluate into the runtime's node output itself, so its create, reset and release steps are
// theirs.
static_assert(std::is_same_v<AnimationWorkspace, kinetra::AnimationNodeOutput>);

TEST(AnimationPlayable, ClearStepsResetTheHumanPoses)
{
    std::vector<std::unique_ptr<Playable>> keep;
    AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(keep);
    AnimationLayerMixerPlayable* layers = Make<AnimationLayerMixerPlayable>(keep);
    AnimationClipPlayable* clip = Make<AnimationClipPlayable>(keep);
    ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 1.0f, 1), mixer, -1, -1));
    // Two layers are connected because a lone layer can take a path of its own. With two at weight
    // 0 the layer mixer has nothing to blend.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(PlayableConnect(Make<ValuePlayable>(keep, 1.0f, 1), layers, -1, -1));
    mixer->SetInputWeight(0, 0.0f);
    layers->SetInputWeight(0, 0.0f);
    layers->SetInputWeight(1, 0.0f);
    const struct Case
    {
        const char* name;
        AnimationPlayable* playable;
    } cases[] = {{"mixer without active input", mixer}, {"layer mixer without weighted layer", layers}, {"clip playable without clip", clip}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // AllocateBindings is not called for the three nodes, so their clear steps have to work
        // without bindings.
        Evaluation e;
        e.constant.isHumanoid = true;
        AnimationWorkspace* target = kinetra::CreateAnimationNodeOutput(e.layout, false, true, false, e.allocator);
        ASSERT_NE(target, nullptr);
        // Leaves old results in the target: a root position, an entry of m_DoFArray and both valid
        // flags. A reset that is skipped for either pose then shows as a non-zero value.
        for (kinetra::HumanPose* pose : {target->humanPose, target->secondHumanPose})
        {
            pose->m_RootX.t = float3{1, 2, 3};
            pose->m_DoFArray[0] = 0.5f;
        }
        target->humanPoseValid = true;
        target->rootMotionValid = true;
        PlayableEvalOutput output{target, false};
        c.playable->ProcessAnimation(e.constant, e.input, output);
        EXPECT_FALSE(target->humanPoseValid);
        for (const kinetra::HumanPose* pose : {target->humanPose, target->secondHumanPose})
        {
            EXPECT_EQ(pose->m_RootX.t.y, 0.0f);
            EXPECT_EQ(pose->m_DoFArray[0], 0.0f);
        }
        // The root-motion flag is checked for the clip playable alone. For the two mixers the test
        // leaves open what happens to it.
        if (c.playable == clip)
        {
            EXPECT_FALSE(target->rootMotionValid);
        }
        kinetra::DestroyAnimationNodeOutput(target, e.allocator);
    }
}

namespace
{
// Keeps counters instead of a list of outputs, so a test can compare both numbers after a step.
// The update mode is a plain field that a test can change between calls, and changes of source are
// ignored.
class RecordingTarget : public AnimationOutputTarget
{
public:
    void AddOutputBinding(AnimationPlayableOutput&) override { ++added; }
    void RemoveOutputBinding(AnimationPlayableOutput&) override { ++removed; }
    void OnOutputSourceChanged(Playable*, int32_t) override {}
    int32_t GetUpdateMode() const override { return mode; }
    int added = 0;
    int removed = 0;
    int32_t mode = 0;
};
} // namespace

// The output is attached while it has a target and a live source, and detaches before every change of
// target, source or port; a source marked destroyed still detaches while its handle holds.
TEST(AnimationPlayableOutput, AttachesWhileItHasATargetAndALiveSource)
{
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationMixerPlayable* source = NewAnimationPlayable<AnimationMixerPlayable>(*graph);
    AnimationPlayableOutput* output = CreateAnimationPlayableOutput(*graph, "AnimatorOuput");
    ASSERT_TRUE(source && output);
    RecordingTarget target;
    // The pair holds attachments and detachments. Their difference is 1 while the output is
    // attached and 0 while it is not.
    const auto counts = [&] { return std::pair<int, int>(target.added, target.removed); };
    output->SetTarget(&target);
    EXPECT_EQ(counts(), std::make_pair(0, 0)) << "no source";
    EXPECT_TRUE(output->SetSourcePlayable(source));
    EXPECT_EQ(counts(), std::make_pair(1, 0));
    // Setting the same target again is not skipped: the output detaches and attaches once more, so
    // both counters go up by one.
    output->SetTarget(&target);
    EXPECT_EQ(counts(), std::make_pair(2, 1)) << "the same target again";
    output->SetSourcePort(0);
    EXPECT_EQ(counts(), std::make_pair(3, 2)) << "port";
    // After this the output still counts as attached. Clearing the target must bring the missing
    // detachment, or the target would be left with a binding to an output that no longer belongs
    // to it.
    graph->DestroyPlayable(source->GetHandle());
    output->SetTarget(nullptr);
    EXPECT_EQ(counts(), std::make_pair(3, 3)) << "a source marked destroyed";
    output->SetTarget(&target);
    EXPECT_EQ(counts(), std::make_pair(3, 3)) << "nothing to attach";
    // The target is a local of this test, so the output must drop its pointer before the function
    // ends.
    output->TargetDestroyed(&target);
    EXPECT_EQ(output->GetTarget(), nullptr);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// A graph's first animation output is made in the graph's own room, a second one in a block of its own; both
// are the graph's outputs (the newest first) and go with it.
TEST(AnimationPlayableOutput, TheFirstOutputOfAGraphIsMadeInTheGraph)
{
    PlayableGraph* graph = PlayableGraph::Create();
    // Tells whether an address lies within the bytes of the PlayableGraph object itself, from its
    // first byte up to, but not including, its size.
    const auto inGraph = [graph](const void* p) {
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(graph);
        return static_cast<const uint8_t*>(p) >= begin && static_cast<const uint8_t*>(p) < begin + sizeof(PlayableGraph);
    };
    AnimationPlayableOutput* first = CreateAnimationPlayableOutput(*graph, "AnimatorOuput");
    AnimationPlayableOutput* second = CreateAnimationPlayableOutput(*graph, "Second");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(inGraph(first));
    EXPECT_FALSE(inGraph(second));
    // New outputs go to the front of the list, so the second one leads and links to the first.
    EXPECT_EQ(graph->GetFirstOutput(), second);
    EXPECT_EQ(second->GetNextOutput(), first);
    // Copied before the graph goes, since the output pointers must not be used after that. A
    // handle can still be asked whether its output exists.
    const PlayableOutputHandle handles[] = {first->GetHandle(), second->GetHandle()};
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    for (const PlayableOutputHandle& handle : handles)
        EXPECT_FALSE(handle.IsValid());
}

// Both callbacks go to the phases of the target's update mode; no target counts as mode 0.
TEST(AnimationPlayableOutput, CallbackPhasesFollowTheUpdateModeWhilePlaying)
{
    // The playing flag is global, so its value is saved here and put back at the end for the tests
    // that follow.
    const bool wasPlaying = GetWorldPlayingFlag();
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationPlayableOutput* output = CreateAnimationPlayableOutput(*graph, "AnimatorOuput");
    ASSERT_NE(output, nullptr);
    RecordingTarget target;
    // While playing, modes 0 and 2 and a missing target share stages 3 and 4, and mode 1 uses 0
    // and 1. While not playing, the mode makes no difference: the rows without a target and with
    // modes 1 and 2 give 2 and 5.
    const struct
    {
        bool target;
        int32_t mode;
        bool playing;
        int32_t prepare, process;
    } cases[] = {{false, 0, true, 3, 4}, {true, 0, true, 3, 4}, {true, 2, true, 3, 4}, {true, 1, true, 0, 1}, {false, 0, false, 2, 5},
                 {true, 1, false, 2, 5}, {true, 2, false, 2, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.mode << " " << c.playing);
        target.mode = c.mode;
        output->SetTarget(c.target ? &target : nullptr);
        SetWorldPlayingFlag(c.playing);
        dynamic_array<PlayableStageCallbackEntry> entries(kMemTempAlloc);
        output->GetStageCallbacks(entries);
        ASSERT_EQ(entries.size(), 2u);
        // The prepare callback comes first in the list, and its stage is the lower of the two in
        // each row.
        EXPECT_EQ(entries[0].callback, &AnimatorPrepareCallback);
        EXPECT_EQ(entries[0].stage, c.prepare);
        EXPECT_EQ(entries[1].callback, &AnimatorProcessCallback);
        EXPECT_EQ(entries[1].stage, c.process);
    }
    SetWorldPlayingFlag(wasPlaying);
    // Detaches while the local target is still alive, before the graph takes the output down.
    output->SetTarget(nullptr);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}
