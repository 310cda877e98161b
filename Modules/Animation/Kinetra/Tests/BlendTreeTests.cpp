/*
 * Builds small blend trees in an arena, evaluates them against a fake animator and checks which
 * leaves play, at what weight and for how long. The fixture's Evaluate takes a tree through
 * validation, sizing, evaluation and clean-up, and returns a copy of the result; tests that reuse
 * an output or check allocation make the calls themselves. Trees and parameters live in the arena,
 * while outputs, workspaces and inputs come from a counting heap that must be empty again after
 * each test. Other tests cover the trees that validation must refuse and the freeing of a tree
 * built at run time.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/BlendTree.h"
#include "Modules/Animation/Kinetra/Tests/FakeAnimator.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"
#include "Testing/LogCapture.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
// Holds copies, because the output the entries come from is destroyed before Evaluate returns.
struct Evaluated
{
    std::vector<BlendTreeOutputEntry> entries;
    float duration;
};

class KinetraBlendTree : public testing::Test
{
protected:
    // Sizes the output by the number of leaves and the workspace by the widest node, so it also
    // tests both size functions. The objects go back to the heap before it returns.
    Evaluated Evaluate(const BlendTreeConstant& tree)
    {
        // An expectation and not an assertion, since gtest assertions need a function that returns
        // void.
        EXPECT_TRUE(ValidateBlendTree(tree));
        BlendTreeOutput* out = CreateBlendTreeOutput(BlendTreeLeafCount(tree), heap);
        BlendTreeWorkspace* ws = CreateBlendTreeWorkspace(BlendTreeWorkspaceSize(tree), heap);
        BlendTreeInput* in = CreateBlendTreeInput(heap);
        in->m_Values = params.constant;
        in->m_ValueArray = params.values;
        EvaluateBlendTree(tree, *in, *out, *ws, &clipList, &animator);
        Evaluated e{{}, out->m_Duration};
        // Entries are packed at the front and ended by kNoClip. A full output has no such end
        // mark, so the capacity is tested first to avoid reading past the last entry.
        for (uint32_t i = 0; i < out->m_Capacity && out->m_Entries[i].m_ClipID != kNoClip; ++i)
            e.entries.push_back(out->m_Entries[i]);
        DestroyBlendTreeInput(in, heap);
        DestroyBlendTreeOutput(out, heap);
        DestroyBlendTreeWorkspace(ws, heap);
        return e;
    }
    void SetUp() override
    {
        // Count is an integer so that a test can name a parameter that exists but has the wrong
        // type.
        params.Build(arena, {{"Speed", kFloatType, 0.25f}, {"A", kFloatType, 0.8f}, {"B", kFloatType, 0.6f},
                             {"X", kFloatType, 0.5f}, {"Y", kFloatType, 0.5f}, {"Count", kIntType, 1}});
        // The clips last 2 s and 4 s; the third is null and stands for a leaf whose clip is
        // missing.
        clips = {animator.MakeClip(2.0f), animator.MakeClip(4.0f), nullptr};
        // The list points into the vector's storage, so clips must not be resized after this.
        clipList = {clips.data(), uint32_t(clips.size())};
    }
    void TearDown() override { EXPECT_EQ(heap.live, 0); }

    Arena arena;
    Parameters params;
    FakeAnimator animator;
    std::vector<AnimationClip*> clips;
    ControllerClipList clipList;
    CountingAllocator heap;
};

TEST_F(KinetraBlendTree, OneDimensionalWeightsAndDuration)
{
    // The second leaf scales its 4 s clip by 0.5. It then lasts 2 s like the first and plays at
    // speed 1 / 0.5 = 2.
    BlendTreeConstant* tree = Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2}), Leaf(arena, 0), Leaf(arena, 1, 0.5f)});
    const struct
    {
        // Speeds outside the thresholds are clamped to the nearest child: 2 gives the last one
        // full weight, -1 the first. 0.25 lies a quarter of the way, giving 0.75 and 0.25.
        float speed, w0, w1;
    } cases[] = {{2.0f, 0, 1}, {-1.0f, 1, 0}, {0.25f, 0.75f, 0.25f}};
    for (const auto& c : cases)
    {
        params.SetFloat("Speed", c.speed);
        const Evaluated e = Evaluate(*tree);
        // Leaves without weight produce no entry, so the weights start at zero and are filled in
        // by leaf index, not by position in the output.
        std::vector<float> w = {0, 0};
        float duration = 0;
        for (const BlendTreeOutputEntry& entry : e.entries)
        {
            w[entry.m_LeafIndex] = entry.m_Weight;
            duration += (entry.m_ClipID == 0 ? 2.0f : 4.0f * 0.5f) * entry.m_Weight;
            EXPECT_FLOAT_EQ(entry.m_Speed, entry.m_ClipID == 0 ? 1.0f : 2.0f);
        }
        EXPECT_FLOAT_EQ(w[0], c.w0) << c.speed;
        EXPECT_FLOAT_EQ(w[1], c.w1) << c.speed;
        EXPECT_FLOAT_EQ(e.duration, duration) << c.speed;
    }
}

// Zero-weight leaves are left out but still count in the leaf index of later leaves.
TEST_F(KinetraBlendTree, LeafIndexCountsSilentLeaves)
{
    // On the second threshold the first leaf weighs nothing, so one entry is left, at position 0
    // but with leaf index 1.
    params.SetFloat("Speed", 1.0f);
    BlendTreeConstant* tree = Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2}), Leaf(arena, 0), Leaf(arena, 1)});
    const Evaluated e = Evaluate(*tree);
    ASSERT_EQ(e.entries.size(), 1u);
    EXPECT_EQ(e.entries[0].m_ClipID, 1u);
    EXPECT_EQ(e.entries[0].m_LeafIndex, 1u);
}

// A one-clip state's tree shares the state machine's output, sized for its widest tree: the leaf at full weight
// with its own fields, and the entries a wider tree left behind ended.
TEST_F(KinetraBlendTree, OneLeafTreeInAWiderOutput)
{
    // Halfway between the thresholds both leaves play, so the wide tree fills entries 0 and 1
    // before the single leaf is evaluated.
    params.SetFloat("Speed", 0.5f);
    BlendTreeConstant* wide = Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2}), Leaf(arena, 0), Leaf(arena, 1)});
    BlendTreeNodeConstant* leaf = Leaf(arena, 1, -0.5f);
    leaf->m_Mirror = true;
    leaf->m_CycleOffset = 0.25f;
    BlendTreeConstant* single = Tree(arena, {leaf});
    ASSERT_TRUE(ValidateBlendTree(*single));
    BlendTreeOutput* out = CreateBlendTreeOutput(3, heap);
    // Sized for the wide tree, the larger need of the two, as the same workspace then serves the
    // smaller trees as well.
    BlendTreeWorkspace* ws = CreateBlendTreeWorkspace(BlendTreeWorkspaceSize(*wide), heap);
    BlendTreeInput* in = CreateBlendTreeInput(heap);
    in->m_Values = params.constant;
    in->m_ValueArray = params.values;
    EvaluateBlendTree(*wide, *in, *out, *ws, &clipList, &animator);
    ASSERT_EQ(out->m_Entries[1].m_ClipID, 1u);
    EvaluateBlendTree(*single, *in, *out, *ws, &clipList, &animator);
    const BlendTreeOutputEntry& e = out->m_Entries[0];
    EXPECT_EQ(e.m_ClipID, 1u);
    EXPECT_EQ(e.m_LeafIndex, 0u);
    EXPECT_FLOAT_EQ(e.m_Weight, 1.0f);
    // The speed is 1 / -0.5 and keeps its sign, so the clip runs backwards, while the duration
    // below uses the absolute value.
    EXPECT_FLOAT_EQ(e.m_Speed, -2.0f);
    EXPECT_TRUE(e.m_Mirror);
    EXPECT_FLOAT_EQ(e.m_CycleOffset, 0.25f);
    // Entry 1 held clip 1 after the wide tree. Unless it is ended here, a reader that stops at
    // kNoClip would go on into the old result.
    EXPECT_EQ(out->m_Entries[1].m_ClipID, kNoClip);
    EXPECT_FLOAT_EQ(out->m_Duration, 2.0f); // |4 s clip x -0.5|
    // Without its clip the leaf still plays, for no time.
    EvaluateBlendTree(*Tree(arena, {Leaf(arena, 2)}), *in, *out, *ws, &clipList, &animator);
    EXPECT_EQ(out->m_Entries[0].m_ClipID, 2u);
    EXPECT_FLOAT_EQ(out->m_Duration, 0.0f);
    DestroyBlendTreeInput(in, heap);
    DestroyBlendTreeOutput(out, heap);
    DestroyBlendTreeWorkspace(ws, heap);
}

TEST_F(KinetraBlendTree, DirectWeights)
{
    // No parameter is called Nothing, so the third child weighs zero.
    const uint32_t a = Key("A"), b = Key("B"), missing = Key("Nothing");
    // Normalizing divides by the total when that is above 1: 0.8 and 0.6 become about 0.571 and
    // 0.429, lasting 4 / 1.4 = 2.86 s. Without it the weights stay and the duration is the plain
    // sum of 4 s. A total of 0.5 is not scaled up to 1, and with no weight at all the duration is
    // 1.
    const struct
    {
        float a, b;
        bool normalized;
        float w0, w1, duration;
    } cases[] = {
        {0.8f, 0.6f, true, 0.8f / 1.4f, 0.6f / 1.4f, 2.0f * 0.8f / 1.4f + 4.0f * 0.6f / 1.4f},
        {0.8f, 0.6f, false, 0.8f, 0.6f, 2.0f * 0.8f + 4.0f * 0.6f},
        // A negative value weighs nothing but still counts in the total (1.5 - 0.3 = 1.2 > 1).
        {1.5f, -0.3f, true, 1.5f / 1.2f, 0.0f, 2.0f * 1.5f / 1.2f},
        // Weighted leaves summing to 0.5: the duration is the weighted lengths over 0.5.
        {0.5f, 0.0f, true, 0.5f, 0.0f, 2.0f},
        {0.0f, 0.0f, true, 0.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        params.SetFloat("A", c.a);
        params.SetFloat("B", c.b);
        BlendTreeConstant* tree =
            Tree(arena, {NodeDirect(arena, {a, b, missing}, {1, 2, 3}, c.normalized), Leaf(arena, 0), Leaf(arena, 1), Leaf(arena, 2)});
        const Evaluated e = Evaluate(*tree);
        // With two slots and the checked at() below, an entry from the third leaf would throw
        // instead of going unnoticed.
        std::vector<float> w = {0, 0};
        for (const BlendTreeOutputEntry& entry : e.entries)
            w.at(entry.m_LeafIndex) = entry.m_Weight;
        EXPECT_FLOAT_EQ(w[0], c.w0) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ(w[1], c.w1) << c.a << " " << c.b;
        EXPECT_FLOAT_EQ(e.duration, c.duration) << c.a << " " << c.b;
    }
}

TEST_F(KinetraBlendTree, SimpleDirectionalUnderOneDimensional)
{
    // Root 1D picks the 2D node fully; the 2D node splits between its two directions.
    params.SetFloat("Speed", 0.0f);
    // Leaves are nodes 2 to 5 and get the leaf indices 0 to 3. X and Y are both 0.5, midway
    // between the directions (1, 0) and (0, 1), so leaves 1 and 2 take half each and the centre
    // gets nothing.
    BlendTreeConstant* tree = Tree(
        arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 5}),
                Node2d(arena, kBlendTreeSimpleDirectional2D, "X", "Y", {{0, 0}, {1, 0}, {0, 1}}, {2, 3, 4}), Leaf(arena, 0),
                Leaf(arena, 1), Leaf(arena, 0), Leaf(arena, 1)});
    const Evaluated e = Evaluate(*tree);
    ASSERT_EQ(e.entries.size(), 2u);
    EXPECT_EQ(e.entries[0].m_LeafIndex, 1u);
    EXPECT_FLOAT_EQ(e.entries[0].m_Weight, 0.5f);
    EXPECT_EQ(e.entries[1].m_LeafIndex, 2u);
    EXPECT_FLOAT_EQ(e.entries[1].m_Weight, 0.5f);
    // Leaf 1 plays the 4 s clip and leaf 2 the 2 s clip, which makes 3 s.
    EXPECT_FLOAT_EQ(e.duration, 0.5f * 4.0f + 0.5f * 2.0f);
}

// A node whose parameter is missing or not a float passes nothing on.
TEST_F(KinetraBlendTree, MissingParameterSilencesChildren)
{
    // The first name is unknown and the second is an integer parameter; both have to act the same.
    for (const char* name : {"Nothing", "Count"})
    {
        BlendTreeConstant* tree = Tree(arena, {Node1d(arena, name, {0.0f, 1.0f}, {1, 2}), Leaf(arena, 0), Leaf(arena, 1)});
        const Evaluated e = Evaluate(*tree);
        EXPECT_TRUE(e.entries.empty()) << name;
        EXPECT_FLOAT_EQ(e.duration, 1.0f) << name;
    }
}

TEST_F(KinetraBlendTree, ValidationRejectsBrokenTrees)
{
    struct Case
    {
        const char* what;
        BlendTreeConstant* tree;
    };
    // One threshold for two children; reading the second would run past the array.
    BlendTreeNodeConstant* shortThresholds = Node1d(arena, "Speed", {0.0f}, {1, 2});
    BlendTreeNodeConstant* badType = Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2});
    badType->m_BlendType = 9;
    BlendTreeNodeConstant* noData = Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2});
    noData->m_Blend1dData.Set(nullptr);
    BlendTreeNodeConstant* freeform = Node2d(arena, kBlendTreeFreeformCartesian2D, "X", "Y", {{0, 0}, {1, 0}}, {1, 2});
    BlendTreeConstant* missingNode = Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 2}), Leaf(arena, 0)});
    // Child index 1 is within the count but its entry is null, so a range check alone would not
    // find it. The count has to grow along with the new three-entry table.
    missingNode->m_NodeCount = 3;
    missingNode->m_NodeArray.Set(arena.Table<BlendTreeNodeConstant>({missingNode->m_NodeArray[0].Get(), nullptr, Leaf(arena, 1)}));
    // A child's index has to be greater than its parent's, which also rules out cycles; the second
    // and third trees break this. In the first, child 7 lies outside a tree of two nodes.
    const Case cases[] = {
        {"child outside", Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {1, 7}), Leaf(arena, 0)})},
        {"child before parent", Tree(arena, {Leaf(arena, 0), Node1d(arena, "Speed", {0.0f, 1.0f}, {0, 2}), Leaf(arena, 1)})},
        {"self child", Tree(arena, {Node1d(arena, "Speed", {0.0f, 1.0f}, {0, 1}), Leaf(arena, 0)})},
        {"short thresholds", Tree(arena, {shortThresholds, Leaf(arena, 0), Leaf(arena, 1)})},
        {"unknown type", Tree(arena, {badType, Leaf(arena, 0), Leaf(arena, 1)})},
        {"no data", Tree(arena, {noData, Leaf(arena, 0), Leaf(arena, 1)})},
        {"freeform without bands", Tree(arena, {freeform, Leaf(arena, 0), Leaf(arena, 1)})},
        {"missing node", missingNode},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(ValidateBlendTree(*c.tree)) << c.what;
        // One message per tree: validation must not go on to report further errors after the
        // first.
        ASSERT_EQ(log.Count(), 1u) << c.what;
        EXPECT_NE(log.Messages()[0].message.find("The blend tree is invalid"), std::string::npos);
    }
}

TEST_F(KinetraBlendTree, WorkspaceSizedByWidestNode)
{
    BlendTreeConstant* tree =
        Tree(arena, {NodeDirect(arena, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, false), Leaf(arena, 0)});
    // The workspace follows the number of children, 5, while the leaf count follows the leaf
    // nodes: the one leaf is counted once although it is listed five times.
    EXPECT_EQ(BlendTreeWorkspaceSize(*tree), 5u);
    EXPECT_EQ(BlendTreeLeafCount(*tree), 1u);
    const Evaluated e = Evaluate(*tree); // five children writing into a two-node tree's workspace would overrun
    EXPECT_TRUE(e.entries.empty());
}

TEST_F(KinetraBlendTree, CreationFailuresLeaveNothing)
{
    // Lets the allocation fail at a later point on each pass. Whatever the create functions return
    // goes straight to the destroy functions, which must cope with it and leave nothing allocated.
    for (int failAfter = 0; failAfter < 5; ++failAfter)
    {
        heap.failAfter = failAfter;
        DestroyBlendTreeWorkspace(CreateBlendTreeWorkspace(4, heap), heap);
        DestroyBlendTreeOutput(CreateBlendTreeOutput(3, heap), heap);
        EXPECT_EQ(heap.live, 0) << failAfter;
    }
    heap.failAfter = -1;
}

// A tree built at run time owns every array it points to; destroying it returns all of them.
TEST_F(KinetraBlendTree, DestroyingARunTimeTreeFreesEveryArray)
{
    // The element type is taken from the value, which is why the calls below write uint32_t(1): a
    // plain 1 would make an array of int.
    auto array = [this](auto value, uint32_t count) {
        auto* a = heap.ConstructArray<decltype(value)>(count);
        for (uint32_t i = 0; i < count; ++i)
            a[i] = value;
        return a;
    };
    auto node = [this] { return heap.Construct<BlendTreeNodeConstant>(); };

    BlendTreeNodeConstant* freeform = node();
    freeform->m_BlendType = kBlendTreeFreeformCartesian2D;
    freeform->m_ChildCount = 2;
    freeform->m_ChildIndices.Set(array(uint32_t(1), 2));
    Blend2dDataConstant* d2 = heap.Construct<Blend2dDataConstant>();
    // Two children need two positions, magnitudes and neighbour lists, but 2 x 2 = 4 entries in
    // the pair arrays.
    d2->m_ChildCount = d2->m_ChildMagnitudeCount = d2->m_ChildNeighborListCount = 2;
    d2->m_ChildPairVectorCount = d2->m_ChildPairAvgMagInvCount = 4;
    d2->m_ChildPositionArray.Set(array(Vector2f(0, 0), 2));
    d2->m_ChildMagnitudeArray.Set(array(0.0f, 2));
    d2->m_ChildPairVectorArray.Set(array(Vector2f(0, 0), 4));
    d2->m_ChildPairAvgMagInvArray.Set(array(0.0f, 4));
    MotionNeighborList* lists = heap.ConstructArray<MotionNeighborList>(2);
    lists[0].m_Count = 1;
    // The lists own arrays of their own, one level deeper than the others, so freeing the list
    // array alone would leak this one.
    lists[0].m_NeighborArray.Set(array(uint32_t(1), 1)); // the second list has no array of its own
    d2->m_ChildNeighborListArray.Set(lists);
    freeform->m_Blend2dData.Set(d2);

    BlendTreeNodeConstant* oneD = node();
    oneD->m_ChildCount = 1;
    oneD->m_ChildIndices.Set(array(uint32_t(3), 1));
    Blend1dDataConstant* d1 = heap.Construct<Blend1dDataConstant>();
    d1->m_ChildCount = 1;
    d1->m_ChildThresholdArray.Set(array(0.0f, 1));
    oneD->m_Blend1dData.Set(d1);

    BlendTreeNodeConstant* direct = node();
    direct->m_BlendType = kBlendTreeDirect;
    direct->m_ChildCount = 1;
    direct->m_ChildIndices.Set(array(uint32_t(3), 1));
    BlendDirectDataConstant* dd = heap.Construct<BlendDirectDataConstant>();
    dd->m_ChildCount = 1;
    dd->m_ChildBlendEventIDArray.Set(array(uint32_t(0xFFFFFFFFu), 1));
    direct->m_BlendDirectData.Set(dd);

    BlendTreeNodeConstant* leaf = node();
    leaf->m_ClipID = 0;

    BlendTreeConstant* tree = heap.Construct<BlendTreeConstant>();
    tree->m_NodeCount = 4;
    // Nodes must be freed through this array, not by following child links: leaf 3 is a child of
    // both nodes 1 and 2, so links would free it twice, and node 2 is nobody's child, so they
    // would miss it.
    OffsetPtr<BlendTreeNodeConstant>* nodes = heap.ConstructArray<OffsetPtr<BlendTreeNodeConstant>>(4);
    nodes[0].Set(freeform);
    nodes[1].Set(oneD);
    nodes[2].Set(direct);
    nodes[3].Set(leaf);
    tree->m_NodeArray.Set(nodes);
    // Shows that the heap really counted something, as the final check for zero would otherwise
    // prove nothing.
    ASSERT_GT(heap.live, 0);

    DestroyBlendTreeConstant(tree, heap);
    DestroyBlendTreeConstant(nullptr, heap);
    DestroyBlendTreeNodeConstant(nullptr, heap);
    EXPECT_EQ(heap.live, 0); // also checked on tear-down
}
} // namespace
