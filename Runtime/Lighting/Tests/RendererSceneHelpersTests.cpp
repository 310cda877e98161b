#include <gtest/gtest.h>

#include <cstdint>

#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Lighting/RendererSceneHelpers.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Testing/LogCapture.h"

TEST(RendererSceneHelpers, NewIndexEntriesNameNoRenderer)
{
    dynamic_array<int32_t> table(kMemTempAlloc);
    table.push_back(7);
    ResizeIndexArray(table, 5, true);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.capacity(), 5u);
    EXPECT_EQ(table[0], 7);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(table[i], 0) << i; // not the array's label value
    ResizeIndexArray(table, 6, false);
    EXPECT_EQ(table.capacity(), 10u); // twice the capacity, not just room for 6
    EXPECT_EQ(table[5], 0);
}

TEST(RendererSceneHelpers, OcclusionEntriesByScene)
{
    const OcclusionSceneEntry entries[] = {{0, 3, {1, 2, 3, 4}}, {3, 5, {5, 6, 7, 8}}};
    const uint32_t second[4] = {5, 6, 7, 8}, missing[4] = {5, 6, 7, 9};
    EXPECT_EQ(FindOcclusionSceneEntry(entries, 2, second), &entries[1]);
    EXPECT_EQ(FindOcclusionSceneEntry(entries, 2, missing), nullptr);
    EXPECT_EQ(CountOcclusionStaticRenderers(entries, 2), 8);
    EXPECT_EQ(CountOcclusionStaticRenderers(entries, 0), 0);
    // Stored counts: a negative block adds nothing and a sum past the 32-bit range stops at its top.
    const OcclusionSceneEntry stored[] = {{0, -4, {}}, {0, INT32_MAX, {}}, {0, 5, {}}};
    EXPECT_EQ(CountOcclusionStaticRenderers(stored, 1), 0);
    EXPECT_EQ(CountOcclusionStaticRenderers(stored, 3), INT32_MAX);
    EXPECT_EQ(ResolveInstanceIdFast(0), nullptr);
}

namespace
{
class NullRenderer : public BaseRenderer
{
public:
    NullRenderer() : BaseRenderer(kRendererMesh) {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return 0; }
    int32_t GetMaterialCount() const override { return 0; }
    int32_t GetMaterialInstanceID(int32_t) const override { return 0; }
    int32_t GetSubMeshIndexForMaterial(int32_t) const override { return 0; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}
};
int32_t s_IntermediatesDeleted = 0;
class CountedIntermediate : public IntermediateRenderer
{
public:
    CountedIntermediate() : IntermediateRenderer(0) {}
    ~CountedIntermediate() override { ++s_IntermediatesDeleted; }
};
int s_Changes = 0;
void CountChange(void*) { ++s_Changes; }
} // namespace

// A reset unbinds everything: nodes and holders get -1, the result buffer goes and the nodes whose renderer
// is gone (placeholders for unresolved identifiers) are removed, even when they follow each other. The
// scene's lifetime registers and unregisters its change handler.
TEST(RendererSceneHelpers, ResetAndLifetimeOfTheOcclusionBinding)
{
    RendererScene scene;
    NullRenderer renderers[6];
    // Nodes 1, 2 and 4 are placeholders whose renderer is gone.
    for (int32_t i = 0; i < 6; ++i)
    {
        const int32_t node = scene.Add(&renderers[i]);
        if (i == 1 || i == 2 || i == 4)
            scene.GetNode(node).renderer = nullptr;
    }
    EngineCallbackList changes;
    RendererSceneOcclusion binding;
    ConstructRendererScene(binding, scene, changes, &CountChange);
    EXPECT_TRUE(changes.IsRegistered(&CountChange, &scene));
    binding.boundData = &scene;
    binding.results = static_cast<uint8_t*>(ORVIX_MALLOC(kMemCulling, 16));
    for (int32_t i = 0; i < 6; ++i)
        binding.nodeOcclusionIndices.push_back(i);
    int32_t held = 7;
    OcclusionIndexHolder holder;
    holder.occlusionIndex = &held;
    LinkOcclusionIndexHolder(holder);

    ResetOcclusionBinding(binding);
    EXPECT_EQ(binding.boundData, nullptr);
    EXPECT_EQ(binding.results, nullptr);
    EXPECT_EQ(held, -1);
    ASSERT_EQ(scene.GetNodeCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_NE(scene.GetNode(i).renderer, nullptr);
        EXPECT_EQ(binding.nodeOcclusionIndices[static_cast<size_t>(i)], -1);
    }
    UnlinkOcclusionIndexHolder(holder);
    OcclusionIndexHolder& head = GetOcclusionIndexHolders();
    EXPECT_EQ(head.next, &head);

    // The nodes left belong to live renderers: destroying the binding leaves them to their renderers.
    DestroyRendererScene(binding);
    EXPECT_EQ(scene.GetNodeCount(), 3);
    EXPECT_FALSE(changes.IsRegistered(&CountChange, &scene));
    EXPECT_FALSE(OcclusionSettingsPresent());
}

// Binding fills one identifier per static renderer of the data, each loaded scene of that data at its block;
// a scene of other data, a scene the data does not list and a block past the table leave their places 0.
TEST(RendererSceneHelpers, BindingFillsTheStaticRendererTablePerLoadedScene)
{
    RendererScene scene;
    EngineCallbackList changes;
    RendererSceneOcclusion binding;
    ConstructRendererScene(binding, scene, changes, nullptr);
    int data = 0, otherData = 0;
    const OcclusionSceneEntry entries[] = {{0, 2, {1, 1, 1, 1}}, {2, 3, {2, 2, 2, 2}}, {5, 1, {3, 3, 3, 3}}, {4, 4, {4, 4, 4, 4}}};
    const OcclusionDataView view = {&data, entries, 3};
    const int32_t first[] = {11, 12}, second[] = {21, 22, 23, 24}, third[] = {31}, unlisted[] = {91};
    const OcclusionSceneRenderers scenes[] = {
        {&data, {2, 2, 2, 2}, second, 4},          // more identifiers than its block: the block's count is taken
        {&otherData, {1, 1, 1, 1}, first, 2},      // another data's scene
        {&data, {9, 9, 9, 9}, unlisted, 1},        // not in the data
        {&data, {1, 1, 1, 1}, first, 2},
    };
    EXPECT_FALSE(BindOcclusionData(binding, nullptr, scenes, 4));
    EXPECT_EQ(binding.boundData, nullptr);

    ASSERT_TRUE(BindOcclusionData(binding, &view, scenes, 4));
    EXPECT_EQ(binding.boundData, &data);
    const std::vector<int32_t> expected = {11, 12, 21, 22, 23, 0};
    EXPECT_EQ(std::vector<int32_t>(binding.staticRendererIDs.begin(), binding.staticRendererIDs.end()), expected);

    // Stored blocks that run past the table write nothing: 1 + 4 renderers, blocks at 5 and at 4..7.
    const OcclusionDataView bad = {&data, entries + 2, 2};
    const OcclusionSceneRenderers badScenes[] = {{&data, {4, 4, 4, 4}, second, 4}, {&data, {3, 3, 3, 3}, third, 1}};
    {
        LogCapture log;
        ASSERT_TRUE(BindOcclusionData(binding, &bad, badScenes, 2));
        EXPECT_EQ(log.Count(), 2u);
    }
    ASSERT_EQ(binding.staticRendererIDs.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(binding.staticRendererIDs.begin(), binding.staticRendererIDs.end()), std::vector<int32_t>({0, 0, 0, 0, 0}));
    DestroyRendererScene(binding);
}

// The engine's own scene is bound from start-up: a level reset drops its binding, and once the objects are
// destroyed at shut-down the scene is emptied of the renderers made for the frame.
TEST(RendererSceneHelpers, EngineSceneIsBoundFromStartUpAndEmptiedAtShutDown)
{
    RendererSceneOcclusion& binding = GetEngineRendererSceneOcclusion();
    RendererScene& scene = GetRendererScene();
    EXPECT_EQ(binding.scene, &scene);
    EXPECT_TRUE(GetEngineCallbacks().resetLevelState.IsRegistered(&RebindRendererSceneOcclusion, &scene));
    EXPECT_TRUE(GetEngineCallbacks().afterObjectCleanup.IsRegistered(&EmptyEngineRendererScene));
    int data = 0;
    binding.boundData = &data;
    RebindRendererSceneOcclusion(&scene);
    EXPECT_EQ(binding.boundData, nullptr);

    // Emptying deletes the renderers made for the frame; a component's node stays for its renderer to remove.
    NullRenderer renderer;
    const int32_t node = scene.Add(&renderer);
    const int32_t nodes = scene.GetNodeCount();
    IntermediateRendererList& intermediates = GetSceneIntermediateRenderers();
    s_IntermediatesDeleted = 0;
    intermediates.Add(new CountedIntermediate());
    intermediates.Add(new CountedIntermediate());
    EmptyEngineRendererScene();
    EXPECT_EQ(s_IntermediatesDeleted, 2);
    EXPECT_EQ(intermediates.Size(), 0u);
    EXPECT_EQ(scene.GetNodeCount(), nodes);
    EXPECT_EQ(scene.GetNode(node).renderer, &renderer);
    scene.Remove(node);
}
