/*
 * Exercises UI canvases from component setters through batching, drawing and stored records, using
 * gtest and a graphics device that logs its calls instead of showing pixels. The fixture installs
 * that device and an 800 x 600 screen, and its helpers build small object trees whose roots it
 * destroys afterwards. A typical test changes components, calls WillRenderCanvases to rebuild,
 * waits for the canvas jobs, and then reads batch data, dirty flags or the device log. Reading
 * results before that wait would race with the rebuild. The tests without the fixture cover sort
 * keys, vertex stream assembly, serialised records and module start-up, and clean up after
 * themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Modules/UI/Tests/RecordingGfxDevice.h"
#include "Modules/UI/UIBindings.h"
#include "Modules/UI/UIModule.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/GfxDevice/GfxDeviceScreenParams.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Testing/LogCapture.h"

namespace
{
// The two message handler steps hang on different points of the environment's start-up: the
// handler is initialised from the type registry once the runtime types exist, and resolved after
// the class initialisers have run. Keep them in this order.
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }

// The environment built from these hooks is registered during static initialisation, before main
// runs the tests. gtest takes ownership of a registered environment and deletes it, so
// s_Environment must not be deleted here.
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

// Writes a square directly into the mesh's shared data, bypassing the mesh editing calls. Because
// of that, the sub-mesh range and the bounds have to be filled in by hand and kept in step with
// the vertices. Calling code passes the edge length in the element's local units.
Mesh* MakeQuadMesh(float size)
{
    Mesh* mesh = ObjectProduce<Mesh>();
    mesh->ResizeVerticesDefault(4, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
    StrideIterator pos = mesh->GetVertexData().GetChannelIterator(kShaderChannelVertex);
    StrideIterator col = mesh->GetVertexData().GetChannelIterator(kShaderChannelColor);
    for (uint32_t v = 0; v < 4; ++v)
    {
        // Bit 0 of the vertex number selects x and bit 1 selects y. With size 10 the corners come
        // out as (0,0), (10,0), (0,10) and (10,10).
        const float p[3] = {(v & 1) ? size : 0.0f, (v & 2) ? size : 0.0f, 0.0f};
        // Channels are interleaved, so each vertex is reached through the channel's own stride; 12
        // bytes are the three floats of one position.
        std::memcpy(pos.pointer + v * pos.stride, p, 12);
        const uint8_t c[4] = {255, 255, 255, 255};
        std::memcpy(col.pointer + v * col.stride, c, 4);
    }
    SharedMeshData& data = mesh->GetSharedData();
    // Two triangles that share the edge between vertices 1 and 2. The buffer is sized in bytes, so
    // six 16-bit indices take 12.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    data.indexBuffer.resize_uninitialized(12);
    std::memcpy(data.indexBuffer.data(), indices, 12);
    data.subMeshes.resize(1);
    data.subMeshes[0].firstByte = 0;
    data.subMeshes[0].indexCount = 6;
    data.subMeshes[0].firstVertex = 0;
    data.subMeshes[0].vertexCount = 4;
    // The box is given as centre and half extent, which for a square starting at the origin are
    // the same vector: size 10 gives (5, 5, 0) for both.
    mesh->SetLocalAABB(AABB(Vector3f(size / 2, size / 2, 0), Vector3f(size / 2, size / 2, 0)));
    return mesh;
}

// The component list is taken by value because it is edited here: RectTransform goes first, and a
// null pointer closes the array that CreateGameObjectWithComponents walks. Callers name just the
// extra components, and an empty list gives a bare rectangle.
GameObject* MakeUIObject(const char* name, std::vector<const char*> components, GameObject* parent = nullptr)
{
    components.insert(components.begin(), "RectTransform");
    components.push_back(nullptr);
    GameObject* go = CreateGameObjectWithComponents(name, components.data());
    if (parent)
        TransformSetParent(*go->QueryComponent<Transform>(), parent->QueryComponent<Transform>(), kWorldPositionStays);
    return go;
}

// Fixture for the tests that need live objects and a device. The objects list holds roots, one
// entry per tree, since tear-down destroys whole hierarchies. A test that destroys a root itself
// must take it out of the list first, and one that creates a root without MakeCanvas or MakeCamera
// must add it.
class CanvasTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeJobSystem(); }
    void SetUp() override
    {
        // The device has to be installed before any canvas exists, because rebuilds create their
        // vertex and index buffers through the current device.
        SetGfxDevice(&device);
        // The screen manager outlives a single test, so it is created just once, while the size is
        // set again for each test. Many expected values below, such as the centre (400, 300),
        // depend on 800 x 600.
        if (!GetScreenManagerPtr())
            CreateScreenManager();
        ScreenRecordSetScreenSize(800, 600, 1);
    }
    void TearDown() override
    {
        // Objects go while the recording device is still installed, so that canvases can give back
        // their buffers to the device that made them. Clearing the device first would leave them
        // without one.
        for (GameObject* go : objects)
            DestroyGameObjectHierarchy(*go);
        objects.clear();
        SetGfxDevice(nullptr);
    }
    // A canvas with a parent is not recorded, because destroying the parent's hierarchy destroys
    // it too; listing it as well would destroy it twice.
    Canvas* MakeCanvas(const char* name, GameObject* parent = nullptr)
    {
        GameObject* go = MakeUIObject(name, {"Canvas"}, parent);
        if (!parent)
            objects.push_back(go);
        return go->QueryComponent<Canvas>();
    }
    // Builds a drawable element: a quad of four vertices and one material slot. The slot count is
    // set before the material, since SetMaterial refuses an index outside the count. The material
    // may be null for tests that look at flags and not at batches.
    CanvasRenderer* MakeElement(const char* name, GameObject* parent, Material* material, float size = 10.0f)
    {
        GameObject* go = MakeUIObject(name, {"CanvasRenderer"}, parent);
        CanvasRenderer* renderer = go->QueryComponent<CanvasRenderer>();
        Mesh* mesh = MakeQuadMesh(size);
        meshes.push_back(mesh);
        renderer->SetMesh(mesh);
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material, 0);
        return renderer;
    }

    // gtest constructs a new fixture object for each test, so the log starts empty every time. As
    // a member, the device also outlives TearDown, which still needs it while objects are
    // destroyed.
    RecordingGfxDevice device;
    std::vector<GameObject*> objects;
    std::vector<Mesh*> meshes;
};

TEST_F(CanvasTest, RenderModeFallsBackToOverlayWithoutACamera)
{
    Canvas* canvas = MakeCanvas("c");
    // A new canvas is in world mode and stays there without a camera. The fallback concerns camera
    // mode alone: the stored mode is kept apart from the effective one, which becomes overlay
    // while no camera is assigned.
    EXPECT_EQ(canvas->GetEffectiveRenderMode(), kCanvasRenderModeWorld);
    canvas->SetRenderMode(kCanvasRenderModeCamera);
    EXPECT_EQ(canvas->GetEffectiveRenderMode(), kCanvasRenderModeOverlay);
}

TEST_F(CanvasTest, SettersClampTruncateAndRefuseBadValues)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    canvas->SetSortingOrder(40000);
    // The order is truncated to 16 bits and not clamped: 40000 wraps to -25536, and 70000 becomes
    // 70000 - 65536 = 4464.
    EXPECT_EQ(canvas->GetEffectiveSortingOrder(), int16_t(40000));
    canvas->SetSortingOrder(70000);
    EXPECT_EQ(canvas->GetEffectiveSortingOrder(), 4464);
    canvas->SetScaleFactor(0.0f);
    EXPECT_FLOAT_EQ(canvas->GetScaleFactor(), 1e-4f);
    {
        LogCapture log;
        // Read beforehand because the later check is that a NaN leaves the old value in place,
        // whatever the default is.
        const float pixelsPerUnit = canvas->GetReferencePixelsPerUnit();
        canvas->SetScaleFactor(std::nanf(""));
        canvas->SetReferencePixelsPerUnit(std::nanf(""));
        EXPECT_EQ(log.Count(), 0u) << "a NaN scale or pixels-per-unit is ignored silently";
        EXPECT_EQ(canvas->GetReferencePixelsPerUnit(), pixelsPerUnit);
        canvas->SetPlaneDistance(std::numeric_limits<float>::quiet_NaN());
        // Unlike the two setters above, the plane distance setter does report a NaN. The count
        // goes from 0 to 1, and the distance keeps its default of 100.
        EXPECT_EQ(log.Count(), 1u);
    }
    EXPECT_FLOAT_EQ(canvas->GetScaleFactor(), 1e-4f);
    EXPECT_FLOAT_EQ(canvas->GetPlaneDistance(), 100.0f);
    // The consistency check has a higher floor than the setter: 0.0001 passes SetScaleFactor but
    // is raised to 0.001 here.
    canvas->CheckConsistency();
    EXPECT_FLOAT_EQ(canvas->GetScaleFactor(), 0.001f);
    canvas->SetSortingLayerID(12345);
    // An ID that belongs to no known sorting layer is not kept as the effective layer; the result
    // is layer 0.
    EXPECT_EQ(canvas->GetEffectiveSortingLayerID(), 0);
}

TEST_F(CanvasTest, NestedCanvasesSortWithTheirParentUnlessTheyOverride)
{
    Canvas* root = MakeCanvas("root");
    root->SetRenderMode(kCanvasRenderModeOverlay);
    Canvas* nested = MakeCanvas("nested", root->GetGameObjectPtr());
    ASSERT_EQ(nested->GetParentCanvas(), root);
    EXPECT_FALSE(nested->IsRootCanvas());
    EXPECT_EQ(nested->GetRootCanvas(), root);
    nested->SetSortingOrder(9);
    // Without an override the nested canvas reports its root's order, 0 here, so the 9 has no
    // visible effect.
    EXPECT_EQ(nested->GetEffectiveSortingOrder(), 0);
    ASSERT_EQ(root->GetNestedCanvases().size(), 1u);

    // Overriding the sorting makes the canvas sort among the roots: it enters the manager's root
    // list and leaves its parent's nested list. The hierarchy relation is untouched, so it still
    // has a parent and still does not count as a root canvas. Code that walks the root list must
    // therefore expect canvases with parents in it.
    nested->SetOverrideSorting(true);
    const dynamic_array<Canvas*>& roots = GetCanvasManagerPtr()->GetRootCanvases();
    EXPECT_NE(std::find(roots.begin(), roots.end(), nested), roots.end());
    EXPECT_EQ(nested->GetParentCanvas(), root);
    EXPECT_FALSE(nested->IsRootCanvas());
    EXPECT_TRUE(root->GetNestedCanvases().empty());
    nested->SetSortingOrder(9);
    EXPECT_EQ(nested->GetEffectiveSortingOrder(), 9);
}

TEST_F(CanvasTest, OverlayCanvasesAreOrderedBySortingOrder)
{
    Canvas* a = MakeCanvas("a");
    Canvas* b = MakeCanvas("b");
    a->SetRenderMode(kCanvasRenderModeOverlay);
    b->SetRenderMode(kCanvasRenderModeOverlay);
    a->SetSortingOrder(5);
    b->SetSortingOrder(2);
    CanvasManager& manager = *GetCanvasManagerPtr();
    // Creation order would put a first. The sorting orders 5 and 2 reverse that, and the lower one
    // gets the earlier place.
    EXPECT_LT(manager.GetRenderOrder(b), manager.GetRenderOrder(a));
}

TEST_F(CanvasTest, OverlayRootCoversTheScreen)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    canvas->SetScaleFactor(2.0f);
    canvas->UpdateRootRectTransform(false);
    RectTransform* rect = canvas->GetRectTransform();
    // The rectangle is measured in canvas units, so the screen size is divided by the scale
    // factor: 800 / 2 by 600 / 2. The world scale of 2 brings it back to full screen size, and its
    // position is the screen centre.
    EXPECT_EQ(rect->GetSizeDelta(), Vector2f(400, 300));
    const Vector3f position = TransformGetWorldPosition(*rect);
    EXPECT_FLOAT_EQ(position.x, 400.0f);
    EXPECT_FLOAT_EQ(position.y, 300.0f);
    EXPECT_FLOAT_EQ(TransformGetLossyScale(*rect).x, 2.0f);
}

TEST_F(CanvasTest, GroupsMultiplyDownToTheElements)
{
    Canvas* canvas = MakeCanvas("c");
    GameObject* panel = MakeUIObject("panel", {"CanvasGroup"}, canvas->GetGameObjectPtr());
    GameObject* item = MakeUIObject("item", {"CanvasGroup"}, panel);
    panel->QueryComponent<CanvasGroup>()->SetAlpha(0.5f);
    CanvasGroup* itemGroup = item->QueryComponent<CanvasGroup>();
    CanvasRenderer* element = MakeElement("e", item, nullptr);
    // This rebuild consumes the dirty flags left by building the tree. Without it the alpha bit
    // might already be set, and the checks below could not tell what set it.
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    ASSERT_EQ(element->GetDirtyFlags() & kCanvasDirtyGroupAlpha, 0);
    itemGroup->SetAlpha(1.5f); // differs from the stored alpha before clamping: the subtree is told
    EXPECT_EQ(itemGroup->GetAlpha(), 1.0f);
    EXPECT_NE(element->GetDirtyFlags() & kCanvasDirtyGroupAlpha, 0);
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    itemGroup->SetAlpha(1.0f); // the stored value again: nothing below it is told
    EXPECT_EQ(element->GetDirtyFlags() & kCanvasDirtyGroupAlpha, 0);
    itemGroup->SetEnabled(false);
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    itemGroup->SetAlpha(0.25f); // a disabled group's changes are not sent
    EXPECT_EQ(element->GetDirtyFlags() & kCanvasDirtyGroupAlpha, 0);
    itemGroup->SetEnabled(true);
    itemGroup->SetAlpha(0.5f);
    const Transform* stop = canvas->GetTransform();
    // The walk starts at the item and multiplies the enabled groups it meets on the way to the
    // canvas: 1.0 * 0.5 (item) * 0.5 (panel) = 0.25.
    EXPECT_FLOAT_EQ(CanvasGroup::GetGroupAlphaBetween(item->QueryComponent<Transform>(), stop, 1.0f), 0.25f);
    itemGroup->SetEnabled(false);
    // A disabled group drops out of the product without ending the walk, so the panel's 0.5 is
    // what remains.
    EXPECT_FLOAT_EQ(CanvasGroup::GetGroupAlphaBetween(item->QueryComponent<Transform>(), stop, 1.0f), 0.5f);
}

TEST_F(CanvasTest, ScreenPointsHitRectanglesAndPointsSnapToPixels)
{
    // An overlay root of scale 2 over 800 x 600, and a 100 x 100 element at its centre: the element covers
    // (300, 200) to (500, 400) on screen.
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    canvas->SetScaleFactor(2.0f);
    canvas->UpdateRootRectTransform(false);
    GameObject* item = MakeUIObject("item", {});
    // Keeping the local placement lets the element take on the canvas scale, so its 100 units span
    // 200 pixels. The screen coordinates tested below depend on that.
    TransformSetParent(*item->QueryComponent<Transform>(), canvas->GetTransform(), kLocalPositionStays);
    RectTransform* rect = item->QueryComponent<RectTransform>();
    rect->SetSizeDelta(Vector2f(100, 100));
    rect->SetAnchoredPosition(Vector2f(0, 0));
    const struct
    {
        // The edges count as inside: (300, 250) lies on the left edge and (500, 400) on the upper
        // right corner. A tenth of a pixel beyond either edge is a miss.
        float x, y;
        bool inside;
    } points[] = {{400, 300, true}, {300, 250, true}, {500, 400, true}, {299.9f, 250, false}, {400, 400.1f, false}};
    for (const auto& p : points)
        EXPECT_EQ(RectTransformContainsScreenPoint(rect, Vector2f(p.x, p.y), nullptr), p.inside) << p.x << ", " << p.y;
    EXPECT_FALSE(RectTransformContainsScreenPoint(nullptr, Vector2f(400, 300), nullptr));

    // Half-unit steps of the element's space are whole pixels at scale 2.
    Transform* element = item->QueryComponent<Transform>();
    EXPECT_EQ(CanvasPixelAdjustPoint(Vector2f(10.3f, 0), element, canvas).x, 10.3f); // not pixel perfect
    canvas->SetPixelPerfect(true);
    // The point is rounded in screen pixels and brought back: 10.3 units are 20.6 pixels from the
    // centre, which round to 21, and 21 / 2 = 10.5. In the same way -3.1 gives -6.2 pixels, then
    // -6, then -3.0.
    EXPECT_FLOAT_EQ(CanvasPixelAdjustPoint(Vector2f(10.3f, 0), element, canvas).x, 10.5f);
    EXPECT_FLOAT_EQ(CanvasPixelAdjustPoint(Vector2f(10.2f, -3.1f), element, canvas).y, -3.0f);
    // Without a canvas there is no pixel grid to snap to, so the point comes back unchanged.
    EXPECT_EQ(CanvasPixelAdjustPoint(Vector2f(10.3f, 0), element, nullptr).x, 10.3f);
    const Rectf snapped = CanvasPixelAdjustRect(rect, canvas);
    // The rectangle runs from -50 to 50 units, which already falls on whole pixels at scale 2, so
    // snapping must not change it.
    EXPECT_FLOAT_EQ(snapped.x, -50.0f);
    EXPECT_FLOAT_EQ(snapped.width, 100.0f);
    EXPECT_EQ(CanvasPixelAdjustRect(nullptr, canvas).width, 0.0f);
}

TEST_F(CanvasTest, RendererSettersMarkTheirDirtyBits)
{
    Canvas* canvas = MakeCanvas("c");
    CanvasRenderer* renderer = MakeElement("e", canvas->GetGameObjectPtr(), nullptr);
    renderer->SyncToEntries();
    LogCapture log;
    // MakeElement gave the renderer one material slot, so both 2 and -1 are outside the range.
    // Each refused call adds one log entry, and the entry carries the renderer's instance ID so
    // the message can be traced to its object.
    renderer->SetMaterial(nullptr, 2);
    EXPECT_TRUE(log.Has("Failed setting material. Index is out of bounds."));
    EXPECT_EQ(log.Entries().back().instanceID, renderer->GetInstanceID());
    renderer->SetMaterial(nullptr, -1);
    EXPECT_EQ(log.Count(), 2u);
    // No rebuild has run yet, and -1 is the depth of a renderer that has not been numbered.
    EXPECT_EQ(renderer->GetAbsoluteDepth(), -1);
    const uint16_t before = renderer->GetDirtyFlags();
    // Both bits of 0x840 must be set even though the colour is the one it already has. The setter
    // does not filter equal values, unlike CanvasGroup::SetAlpha.
    renderer->SetColor(renderer->GetColor());
    EXPECT_EQ(renderer->GetDirtyFlags() & 0x840, 0x840);
    (void)before;
}

// Follows one canvas through a whole frame: the rebuild first, then the overlay pass. The elements
// share one material, so that any split into several batches would come from the tree walk and not
// from a change of state.
TEST_F(CanvasTest, RebuildWalksTheTreeNumbersDepthsAndBatches)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    Material* material = MaterialCreate(nullptr);
    ASSERT_NE(material, nullptr);
    CanvasRenderer* first = MakeElement("first", canvas->GetGameObjectPtr(), material);
    // Being a child of the first element, this one is visited after it and before the parent's
    // next sibling. Its pop entry is drawn on the way back up and adds a second copy of its four
    // vertices.
    CanvasRenderer* second = MakeElement("second", first->GetGameObjectPtr(), material);
    second->SetHasPopInstruction(true);
    second->SetPopMaterialCount(1);
    second->SetPopMaterial(material, 0);
    CanvasRenderer* culled = MakeElement("culled", canvas->GetGameObjectPtr(), material);
    culled->SetCull(true);

    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    EXPECT_EQ(first->GetAbsoluteDepth(), 0);
    EXPECT_EQ(second->GetAbsoluteDepth(), 1);
    // Main and pop entry of the second element, nothing of the culled one.
    EXPECT_EQ(canvas->GetRendererList().vertexTotal, 4u + 8u);
    const CanvasBatchData& data = canvas->GetBatchData();
    ASSERT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(data.subBatches.size(), 1u);
    // All three entries merge into one range: 4 vertices of the first element plus 4 + 4 of the
    // second make 12.
    EXPECT_EQ(data.subBatches[0].range.vertexCount, 12u);

    // The overlay draw state of one display.
    device.ClearLog();
    GetCanvasManagerPtr()->RenderOverlays(0);
    const std::string& log = device.GetLog();
    EXPECT_NE(log.find("Clear(4"), std::string::npos) << log;
    EXPECT_NE(log.find("SetViewport"), std::string::npos) << log;
    ShaderPropertyName zTest = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(zTest, "orvix_GUIZTestMode");
    const int32_t index = GetGlobalShaderProperties().Find(zTest, kShaderPropFloat);
    // Find gives a negative index for a property that was never set, so this has to stop the test
    // before the index is used to read a value.
    ASSERT_GE(index, 0);
    // The overlay pass leaves 8 in this global, while emission for a camera leaves 4, as the
    // camera canvas test checks. The value is shared by all canvases, so each path has to set it
    // for itself.
    EXPECT_EQ(GetGlobalShaderProperties().GetFloat(index), 8.0f);
    const Vector4fPacked screen = device.GetBuiltinVector(kBuiltinVectorScreenParams);
    EXPECT_EQ(screen.x, 800.0f);
    EXPECT_EQ(screen.y, 600.0f);
    // Third and fourth components are one plus the reciprocal of the size: 1.00125 for 800 and
    // about 1.00167 for 600.
    EXPECT_FLOAT_EQ(screen.z, 1.0f + 1.0f / 800.0f);
    EXPECT_FLOAT_EQ(screen.w, 1.0f + 1.0f / 600.0f);
    Matrix4x4f projection;
    Matrix4x4SetOrtho(projection, 0, 800, 0, 600, -1000.0f, 1000.0f);
    Matrix4x4MultiplyInPlace(projection, TransformGetLocalToWorldMatrix(*canvas->GetTransform()));
    // The comparison is bit for bit, so the expected matrix must be built with the same operations
    // in the same order: the orthographic projection first, then multiplied by the canvas's
    // local-to-world matrix. An equivalent formula that rounds differently would fail.
    EXPECT_EQ(std::memcmp(&projection, &canvas->GetOverlayProjection(), sizeof(projection)), 0) << "the canvas keeps the last overlay projection";

    // A canvas of display 1 is drawn on no display here.
    device.ClearLog();
    canvas->SetTargetDisplay(1);
    GetCanvasManagerPtr()->RenderOverlays(0);
    EXPECT_EQ(device.GetLog().find("Clear("), std::string::npos);
    DestroyObjectAndFree(material);
}

TEST_F(CanvasTest, ADisabledCanvasLetsGoOfItsBatchesUntilItComesBack)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    Material* material = MaterialCreate(nullptr);
    MakeElement("e", canvas->GetGameObjectPtr(), material);
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    // Held by reference through the whole test, so the later checks see the same batch data change
    // as the canvas is disabled and enabled.
    const CanvasBatchData& data = canvas->GetBatchData();
    ASSERT_EQ(data.batches.size(), 1u);
    ASSERT_NE(data.vertexBuffer, nullptr);

    canvas->SetEnabled(false);
    // Disabling releases the result at once, without waiting for another rebuild. Both the batch
    // lists and the buffers go together, so no batch is left that refers to a missing buffer.
    EXPECT_TRUE(data.batches.empty());
    EXPECT_TRUE(data.subBatches.empty());
    EXPECT_EQ(data.vertexBuffer, nullptr);
    EXPECT_EQ(data.indexBuffer, nullptr);

    canvas->SetEnabled(true);
    // Enabling alone is not relied on to bring the geometry back; the batches and buffers are made
    // again by the next rebuild.
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    EXPECT_EQ(data.batches.size(), 1u);
    EXPECT_NE(data.vertexBuffer, nullptr);
    DestroyObjectAndFree(material);
}

TEST_F(CanvasTest, TheCanvasClassJoinsTheDeviceResetAndTheCameraRenders)
{
    // The test environment starts the classes as the player does, without the UI module's start-up.
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    Material* material = MaterialCreate(nullptr);
    MakeElement("e", canvas->GetGameObjectPtr(), material);
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    ASSERT_EQ(canvas->GetBatchData().batches.size(), 1u);
    // Invoking the release callbacks plays the part of a device reset. The canvas drops its
    // buffers and batches and keeps exactly the dirty flag, so the next rebuild recreates them
    // from the elements.
    GetGfxResourceReleaseCallbacks().Invoke();
    EXPECT_TRUE(canvas->GetBatchData().batches.empty());
    EXPECT_EQ(canvas->GetBatchData().vertexBuffer, nullptr);
    EXPECT_EQ(canvas->GetRendererList().flags, kCanvasDirty);
    DestroyObjectAndFree(material);

    // The camera emission fills one of the 64 places of the before-render list; a full list refuses more.
    BeforeCameraRenderCallbackList& list = GetBeforeCameraRenderCallbacks();
    // One place is already taken by the canvas emission. The loop fills the other 63, each with a
    // different user pointer so that every registration is a distinct pair of function and data.
    ASSERT_EQ(list.GetCount(), 1u);
    void (*filler)(void*, Camera&) = [](void*, Camera&) {};
    for (uintptr_t i = 1; i < 64; ++i)
        EXPECT_TRUE(list.Register(filler, reinterpret_cast<void*>(i)));
    LogCapture log;
    EXPECT_FALSE(list.Register(filler, reinterpret_cast<void*>(uintptr_t(64))));
    EXPECT_TRUE(log.Has("Callback registration failed. Increase kMaxCallback."));
    // The list is shared by the process, so the fillers are removed again with the same pairs;
    // left in place, they would keep later registrations out.
    for (uintptr_t i = 1; i < 64; ++i)
        list.Unregister(filler, reinterpret_cast<void*>(i));
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST_F(CanvasTest, AnOverlayBatchSetsTheClipKeywordFromItsSubBatches)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    Material* material = MaterialCreate(nullptr);
    ASSERT_NE(material, nullptr);
    CanvasRenderer* element = MakeElement("e", canvas->GetGameObjectPtr(), material);
    // Reads the keyword text from the material itself, because the overlay pass changes the
    // material's own keywords while drawing.
    const auto keywordOn = [&] { return std::string(material->m_ShaderKeywords.c_str()).find("ORVIX_UI_CLIP_RECT") != std::string::npos; };

    // Starts from the opposite of the expected state: the element has no clip rectangle, so
    // drawing must actively switch the keyword off. The second half then shows that it is switched
    // on once clipping is enabled.
    MaterialEnableKeyword(*material, "ORVIX_UI_CLIP_RECT");
    GetCanvasManagerPtr()->WillRenderCanvases();
    GetCanvasManagerPtr()->RenderOverlays(0);
    EXPECT_FALSE(keywordOn());

    element->EnableRectClipping(Rectf(0, 0, 5, 5));
    GetCanvasManagerPtr()->WillRenderCanvases();
    GetCanvasManagerPtr()->RenderOverlays(0);
    EXPECT_TRUE(keywordOn());
    DestroyObjectAndFree(material);
}

TEST_F(CanvasTest, AnElementTooLargeForSixteenBitIndicesIsNotDrawnAndWarnsOnce)
{
    Canvas* canvas = MakeCanvas("c");
    canvas->SetRenderMode(kCanvasRenderModeOverlay);
    Material* material = MaterialCreate(nullptr);
    CanvasRenderer* big = MakeElement("big", canvas->GetGameObjectPtr(), material);
    Mesh* mesh = MakeQuadMesh(10.0f);
    meshes.push_back(mesh);
    // 70000 vertices exceed the 65535 that 16-bit indices can serve. The six indices of the quad
    // are unchanged and small, so it is the sub-mesh's vertex count that gets the element refused,
    // not an index value.
    mesh->ResizeVerticesDefault(70000, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
    mesh->GetSharedData().subMeshes[0].vertexCount = 70000;
    big->SetMesh(mesh);
    LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
    {
        // Setting the colour dirties the canvas again, which makes each of the three frames
        // rebuild and meet the oversized element again. The warning must still appear once in
        // total.
        big->SetColor(Vector4f(1, 1, 1, 1));
        GetCanvasManagerPtr()->WillRenderCanvases();
        canvas->WaitForJobs();
        EXPECT_TRUE(canvas->GetBatchData().batches.empty());
    }
    GetCanvasManagerPtr()->WillRenderCanvases();
    EXPECT_EQ(log.Count("A canvas element has more than 65535 vertices in one sub-mesh; it is not drawn."), 1u);
    DestroyObjectAndFree(material);
}

// Follows the shared geometry records as a renderer and a mesh pass them between each other. A
// renderer shares the mesh's record instead of copying it, so clearing the mesh must switch it to
// another record. When the renderer was the last holder of the one it drops, the mesh can take
// that back and keep its allocations.
TEST_F(CanvasTest, ARendererHandsTheRecordItDropsToTheMeshItTakesWhenNoOneElseHoldsIt)
{
    Canvas* canvas = MakeCanvas("c");
    Material* material = MaterialCreate(nullptr);
    CanvasRenderer* element = MakeElement("e", canvas->GetGameObjectPtr(), material);
    Mesh* scratch = MakeQuadMesh(5.0f);
    meshes.push_back(scratch);
    const float eight[24] = {};
    // The element's first record is still its own mesh's: released, not kept.
    element->SetMesh(scratch);
    SharedMeshData* first = &scratch->GetSharedData();
    MeshClear(*scratch, true);
    // The element holds this record as well, so the clear may not empty it in place; the mesh
    // moves on to a different one.
    ASSERT_NE(&scratch->GetSharedData(), first);
    // Eight vertices of three floats use all 24 values. The count differs from the quad's four, so
    // the records can be told apart later.
    MeshSetVertices(*scratch, eight, 8);
    SharedMeshData* second = &scratch->GetSharedData();

    // Only the element holds the first record when it takes the second: the next clear reuses it.
    element->SetMesh(scratch);
    MeshClear(*scratch, true);
    EXPECT_EQ(&scratch->GetSharedData(), first);
    EXPECT_GE(scratch->GetSharedData().indexBuffer.capacity(), 12u) << "the quad's index bytes are kept for reuse";
    EXPECT_EQ(scratch->GetVertexCount(), 0u);
    EXPECT_EQ(scratch->GetSubMeshCount(), 1u);
    EXPECT_EQ(scratch->GetIndexCount(), 0u);
    EXPECT_EQ(second->vertexData.GetVertexCount(), 8u) << "the element's geometry stays";

    // A record a batch job still holds is not reused.
    MeshSetVertices(*scratch, eight, 4);
    // Stands in for a batch job that holds the record. With this extra reference the element is no
    // longer the last holder when it drops the record, so the mesh must not get it back.
    second->AddRef();
    element->SetMesh(scratch);
    MeshClear(*scratch, true);
    // The mesh now needs a record, but the first is held by the element and the second by the
    // extra reference, so it has to use a new one. Reusing either would overwrite geometry still
    // being read.
    EXPECT_NE(&scratch->GetSharedData(), second);
    EXPECT_NE(&scratch->GetSharedData(), first);
    EXPECT_EQ(second->vertexData.GetVertexCount(), 8u);
    // Balances the AddRef above; without it the record would never be freed.
    MeshSharedDataRelease(second);
    DestroyObjectAndFree(material);
}

TEST_F(CanvasTest, AGroupAtZeroLeavesTheCanvasWithoutGeometry)
{
    Canvas* canvas = MakeCanvas("c");
    // The group sits on the canvas's own object, above all elements. An alpha of zero there makes
    // the whole canvas invisible, so the rebuild produces no batches, although the element has a
    // mesh and a material.
    AddComponentByName(*canvas->GetGameObjectPtr(), "CanvasGroup", nullptr);
    canvas->GetGameObjectPtr()->QueryComponent<CanvasGroup>()->SetAlpha(0.0f);
    Material* material = MaterialCreate(nullptr);
    MakeElement("e", canvas->GetGameObjectPtr(), material);
    GetCanvasManagerPtr()->WillRenderCanvases();
    canvas->WaitForJobs();
    EXPECT_TRUE(canvas->GetBatchData().batches.empty());
    DestroyObjectAndFree(material);
}

// The camera gets a plain Transform and goes into the caller's list, so the fixture's tear-down
// destroys it along with the canvases. The list is a parameter because this is a free function
// outside the fixture.
Camera* MakeCamera(std::vector<GameObject*>& objects, const char* name)
{
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents(name, classes);
    objects.push_back(go);
    return go->QueryComponent<Camera>();
}

// Returns the batch renderers queued for one camera, in list order, or an empty vector if the
// camera has no list. The cast is unchecked and holds because these tests queue nothing but canvas
// batches. The pointers are borrowed from the list, so do not use them once the lists are cleared.
std::vector<CanvasBatchIntermediateRenderer*> BatchRenderersOf(const Camera& camera)
{
    std::vector<CanvasBatchIntermediateRenderer*> out;
    if (IntermediateRendererList* list = FindCameraIntermediateRenderers(camera.GetInstanceID()))
        for (const SceneNode& node : list->nodes)
            out.push_back(static_cast<CanvasBatchIntermediateRenderer*>(node.renderer));
    return out;
}

TEST_F(CanvasTest, ACameraRayHitsEitherFaceOfARectangleInFrontOfIt)
{
    Camera* camera = MakeCamera(objects, "camera");
    GameObject* item = MakeUIObject("item", {});
    objects.push_back(item);
    RectTransform* rect = item->QueryComponent<RectTransform>();
    rect->SetSizeDelta(Vector2f(2, 2));
    // The camera stays at the origin looking along +z, so a 2 x 2 rectangle at z = 10 lies under
    // the screen centre, while a point near the corner passes it by.
    TransformSetLocalPosition(*rect, Vector3f(0, 0, 10));
    const Vector2f centre(400, 300);
    EXPECT_TRUE(RectTransformContainsScreenPoint(rect, centre, camera));
    EXPECT_FALSE(RectTransformContainsScreenPoint(rect, Vector2f(10, 10), camera));
    // This quaternion is half a turn about the y axis. The hit must not depend on which side the
    // rectangle shows.
    TransformSetLocalRotation(*rect, Quaternionf(0, 1, 0, 0)); // turned away: its back faces the camera
    EXPECT_TRUE(RectTransformContainsScreenPoint(rect, centre, camera));
    TransformSetLocalPosition(*rect, Vector3f(0, 0, -10)); // behind the camera
    EXPECT_FALSE(RectTransformContainsScreenPoint(rect, centre, camera));
}

TEST_F(CanvasTest, WorldAndCameraCanvasesBecomeBatchRenderersOfTheCamerasThatDrawThem)
{
    RegisterCanvasBatchRenderNodes();
    Material* material = MaterialCreate(nullptr);
    Camera* camera = MakeCamera(objects, "camera");
    Camera* other = MakeCamera(objects, "other");
    Canvas* world = MakeCanvas("world");
    MakeElement("w", world->GetGameObjectPtr(), material);
    Canvas* screen = MakeCanvas("screen");
    screen->SetRenderMode(kCanvasRenderModeCamera);
    screen->SetCameraInstanceID(camera->GetInstanceID());
    // The lower order puts this canvas ahead of the world canvas, although it was created later.
    // This fixes which entry of the camera's list belongs to which canvas in the checks below.
    screen->SetSortingOrder(-1);
    MakeElement("s", screen->GetGameObjectPtr(), material);
    CanvasManager& manager = *GetCanvasManagerPtr();
    manager.SortRootCanvases();
    manager.WillRenderCanvases();

    manager.EmitForCamera(*camera);
    manager.EmitForCamera(*other);
    ShaderPropertyName zTest = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(zTest, "orvix_GUIZTestMode");
    EXPECT_EQ(GetGlobalShaderProperties().GetFloat(GetGlobalShaderProperties().Find(zTest, kShaderPropFloat)), 4.0f);
    // The camera canvas sorts before the world one; the other camera sees the world canvas alone.
    const std::vector<CanvasBatchIntermediateRenderer*> mine = BatchRenderersOf(*camera);
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_EQ(BatchRenderersOf(*other).size(), 1u);
    EXPECT_EQ(mine[0]->m_SortKey, CanvasBatchSortKey(0, -1));
    // The world canvas has layer 0 and order 0, and each half of the key is offset by 0x8000. The
    // camera canvas with order -1 gets 0x80007FFF, just below it.
    EXPECT_EQ(mine[1]->m_SortKey, 0x80008000u);
    for (CanvasBatchIntermediateRenderer* r : mine)
    {
        EXPECT_EQ(r->GetRendererType(), kRendererCanvasBatch);
        EXPECT_EQ(r->m_Material, material->GetInstanceID());
        EXPECT_EQ(r->m_Ranges.size(), 1u);
        EXPECT_GT(r->m_LocalAABB.m_Extent.x, 0.0f);
    }

    // Their nodes draw the canvas ranges in list order with the sub-batch values.
    RenderNodeQueue queue;
    // Builds the render nodes the way a frame would, but the loop below runs their draw callbacks
    // by hand, so the log holds nothing but these draws.
    for (CanvasBatchIntermediateRenderer* r : mine)
        ASSERT_TRUE(queue.Add(*r, 0));
    device.ClearLog();
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
        queue.GetNode(i).drawCallback(queue.GetNode(i), 0, device);
    const std::string log = device.GetLog();
    const size_t firstDraw = log.find("DrawBuffers");
    ASSERT_NE(firstDraw, std::string::npos) << log;
    EXPECT_NE(log.find("DrawBuffers", firstDraw + 1), std::string::npos) << log;
    // The sub-batch values must reach the device before the draw that uses them, so their position
    // in the log is compared and not just their presence.
    EXPECT_LT(log.find("SetShaderPropertiesCopied"), firstDraw) << log;

    // A rebuild takes the buffers back: the renderers left in the lists draw nothing.
    screen->MarkDirty();
    manager.WillRenderCanvases();
    EXPECT_TRUE(mine[0]->m_Ranges.empty());
    EXPECT_EQ(mine[0]->m_VertexBuffer, nullptr);
    EXPECT_FALSE(queue.Add(*mine[0], 0));
    queue.Clear();

    // Through the frame's lists a disabled camera receives nothing.
    ClearAllIntermediateRenderers();
    camera->SetEnabled(false);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.push_back(camera->GetInstanceID());
    ids.push_back(other->GetInstanceID());
    manager.EmitForCameraLists(ids, -1);
    EXPECT_TRUE(BatchRenderersOf(*camera).empty());
    EXPECT_EQ(BatchRenderersOf(*other).size(), 1u);
    // The lists are global, so they are emptied before the material and the canvases that their
    // renderers refer to are destroyed.
    ClearAllIntermediateRenderers();
    DestroyObjectAndFree(material);
}

// The key packs the layer into the upper 16 bits and the order into the lower 16, each with its
// sign bit flipped, so that a plain unsigned comparison sorts signed values correctly. For layer 1
// and order -1, the halves are 0x0001 ^ 0x8000 = 0x8001 and 0xFFFF ^ 0x8000 = 0x7FFF. The last two
// cases are the ends of the order's range.
TEST(CanvasBatchSortKeyTest, LayerAboveOrderWithTheSignBitsFlipped)
{
    const struct
    {
        int32_t layer;
        int16_t order;
        uint32_t key;
    } cases[] = {{0, 0, 0x80008000u}, {-1, 0, 0x7FFF8000u}, {1, -1, 0x80017FFFu}, {0, 32767, 0x8000FFFFu}, {0, -32768, 0x80000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(CanvasBatchSortKey(c.layer, c.order), c.key) << c.layer << "," << c.order;
}

TEST_F(CanvasTest, MovingANestedCanvasMovesItsMarkerInTheParent)
{
    Canvas* root = MakeCanvas("root");
    Material* material = MaterialCreate(nullptr);
    Canvas* nested = MakeCanvas("nested", root->GetGameObjectPtr());
    MakeElement("e", nested->GetGameObjectPtr(), material);
    CanvasManager& manager = *GetCanvasManagerPtr();
    manager.WillRenderCanvases();
    // Finds the entry that marks the nested canvas's place in its parent's list. If there is none
    // it returns NaN, which compares unequal to everything, so a missing marker fails the checks
    // instead of passing as zero.
    auto markerX = [&] {
        for (const CanvasRenderEntry& entry : root->GetRendererList().entries)
            if (entry.nestedMarker)
                return entry.matrix.GetPosition().x;
        return std::numeric_limits<float>::quiet_NaN();
    };
    ASSERT_EQ(markerX(), 0.0f);
    // A clean parent is the starting point: whatever the move does to its state is then visible on
    // its own.
    EXPECT_EQ(root->GetRendererList().flags, 0);
    TransformSetLocalPosition(*nested->GetTransform(), Vector3f(25, 0, 0));
    manager.WillRenderCanvases();
    EXPECT_EQ(markerX(), 25.0f);
    // A move updates the marker's matrix in place. It must not count as a hierarchy change, which
    // would cost the parent a new tree walk.
    EXPECT_EQ(root->GetRendererList().flags & kCanvasHierarchyChanged, 0);
    DestroyObjectAndFree(material);
}

TEST_F(CanvasTest, AReparentedRendererBelongsToTheCanvasAboveItsNewPlace)
{
    Canvas* first = MakeCanvas("first");
    Canvas* second = MakeCanvas("second");
    GameObject* outside = MakeUIObject("outside", {});
    objects.push_back(outside);
    Material* material = MaterialCreate(nullptr);
    CanvasRenderer* element = MakeElement("e", first->GetGameObjectPtr(), material);
    CanvasManager& manager = *GetCanvasManagerPtr();
    manager.WillRenderCanvases();
    ASSERT_EQ(element->GetCanvas(), first);

    // Each step gives the new parent and the canvas expected to own the element there, with null
    // for a place outside any canvas. The steps run in sequence, so the element goes from the
    // first canvas to none, then to the second and back to the first.
    struct Move
    {
        GameObject* parent;
        Canvas* owner;
    };
    for (const Move& move : {Move{outside, nullptr}, Move{second->GetGameObjectPtr(), second}, Move{first->GetGameObjectPtr(), first}})
    {
        TransformSetParent(*element->GetGameObjectPtr()->QueryComponent<Transform>(), move.parent->QueryComponent<Transform>(), kWorldPositionStays);
        manager.WillRenderCanvases();
        first->WaitForJobs();
        second->WaitForJobs();
        EXPECT_EQ(element->GetCanvas(), move.owner) << move.parent->GetName();
        // As the sole element of its canvas it gets depth 0, and it falls back to -1 when no
        // canvas owns it.
        EXPECT_EQ(element->GetAbsoluteDepth(), move.owner ? 0 : -1) << move.parent->GetName();
        // Checks both canvases after each move, because the old owner has to give up the four
        // vertices as well as the new one gaining them.
        for (Canvas* canvas : {first, second})
            EXPECT_EQ(canvas->GetRendererList().vertexTotal, canvas == move.owner ? 4u : 0u) << move.parent->GetName();
    }

    // Moved away and its old canvas destroyed before any rebuild: it names no freed canvas.
    TransformSetParent(*element->GetGameObjectPtr()->QueryComponent<Transform>(), outside->QueryComponent<Transform>(), kWorldPositionStays);
    // The root is destroyed by the test itself, so it has to leave the tear-down list first or it
    // would be destroyed a second time. The lookup also needs the canvas pointer while it is still
    // valid.
    objects.erase(std::find(objects.begin(), objects.end(), first->GetGameObjectPtr()));
    DestroyGameObjectHierarchy(*first->GetGameObjectPtr());
    EXPECT_EQ(element->GetCanvas(), nullptr);
    // The setter would normally notify the owning canvas. Here the owner is gone, so the call and
    // the rebuild after it must work without one.
    element->SetColor(Vector4f(1, 0, 0, 1));
    manager.WillRenderCanvases();
    EXPECT_EQ(element->GetCanvas(), nullptr);
    DestroyObjectAndFree(material);
}

// A fixed-size view for the stream assembly.
struct VectorView
{
    // The view owns a copy of the bytes, so it can be made from a temporary vector. ViewOf fills
    // it by aggregate initialisation, which depends on this order: bytes first, then element size.
    std::vector<uint8_t> bytes;
    int32_t size;
    // An element size of zero gives a count of zero, avoiding a division by zero. Leftover bytes
    // that do not fill a whole element are not counted.
    int32_t Count() const { return size == 0 ? 0 : int32_t(bytes.size()) / size; }
    int32_t ElementSize() const { return size; }
    // Both factors are widened before multiplying, so the offset is computed as size_t. The index
    // is not checked here; that is left to the caller.
    const void* Element(int32_t i) const { return bytes.data() + size_t(i) * size_t(size); }
};

// Copies the raw bytes of the values, so T has to be trivially copyable. The empty case skips
// memcpy, because data() of an empty vector may be null.
template<class T>
VectorView ViewOf(const std::vector<T>& values)
{
    VectorView view{std::vector<uint8_t>(values.size() * sizeof(T)), int32_t(sizeof(T))};
    if (!values.empty())
        std::memcpy(view.bytes.data(), values.data(), view.bytes.size());
    return view;
}

TEST_F(CanvasTest, AHierarchyChangeDirtiesEveryCanvasOfTheTrees)
{
    Canvas* root = MakeCanvas("root");
    Canvas* nested = MakeCanvas("nested", root->GetGameObjectPtr());
    Canvas* deeper = MakeCanvas("deeper", nested->GetGameObjectPtr());
    ASSERT_EQ(deeper->GetParentCanvas(), nested);
    for (Canvas* canvas : {root, nested, deeper})
        canvas->GetRendererList().flags = 0;
    MakeCanvas("elsewhere"); // joining the managers announces a hierarchy change
    for (Canvas* canvas : {root, nested, deeper})
        EXPECT_TRUE(canvas->GetRendererList().flags & kCanvasHierarchyChanged) << canvas->GetGameObjectPtr()->GetName();
}

TEST_F(CanvasTest, PlacingInFrontOfTheCameraFlagsTheTreeRootForSiblingSystems)
{
    Camera* camera = MakeCamera(objects, "camera");
    Canvas* canvas = MakeCanvas("screen");
    canvas->SetRenderMode(kCanvasRenderModeCamera);
    canvas->SetCameraInstanceID(camera->GetInstanceID());
    canvas->SetPlaneDistance(10.0f);
    RectTransform* rect = canvas->GetRectTransform();
    const TransformAccess access = TransformGetHierarchyAccess(*rect);
    ASSERT_NE(access.hierarchy, nullptr);
    int32_t system = TransformChangeDispatchRegisterSystem(kTransformKindsSiblingOrder);
    ASSERT_GE(system, 0);
    // Registers interest for index 0, the root of the hierarchy, which is the entry expected back
    // after the canvas is placed.
    TransformHierarchySetSystemInterested(*access.hierarchy, 0, system, true);
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    // Drains what building the objects may have reported, so the next query shows the effect of
    // the placement alone.
    TransformChangeDispatchGetChangedForSystem(system, changed);

    canvas->PlaceInFrontOfCamera();
    const Vector3f position = TransformGetWorldPosition(*rect);
    EXPECT_FLOAT_EQ(position.z, 10.0f);
    changed.clear();
    TransformChangeDispatchGetChangedForSystem(system, changed);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].index, 0);

    changed.clear();
    canvas->PlaceInFrontOfCamera(); // already there: nothing written, nothing flagged
    TransformChangeDispatchGetChangedForSystem(system, changed);
    EXPECT_TRUE(changed.empty());
    // Change systems are registered process-wide, so the slot is given back for other tests.
    TransformChangeDispatchUnregisterSystem(system);
}

TEST_F(CanvasTest, CameraCanvasesFitTheViewSortByPlaneDistanceAndNeverMoveTheirCamera)
{
    Camera* camera = MakeCamera(objects, "camera");
    camera->SetFieldOfView(90.0f);
    Canvas* near = MakeCanvas("near");
    Canvas* far = MakeCanvas("far");
    for (Canvas* canvas : {near, far})
    {
        canvas->SetRenderMode(kCanvasRenderModeCamera);
        canvas->SetCameraInstanceID(camera->GetInstanceID());
        canvas->SetScaleFactor(2.0f);
    }
    near->SetPlaneDistance(10.0f);
    far->SetPlaneDistance(50.0f);
    CanvasManager& manager = *GetCanvasManagerPtr();
    // Both canvases share the same sorting order, so the plane distance decides: 50 is drawn
    // before 10. After the change to 80 the order flips, which means the setter has to trigger a
    // new sort.
    EXPECT_LT(manager.GetRenderOrder(far), manager.GetRenderOrder(near)) << "the farther plane draws first";
    near->SetPlaneDistance(80.0f);
    EXPECT_LT(manager.GetRenderOrder(near), manager.GetRenderOrder(far)) << "a plane distance change re-sorts";

    // 600 pixels high at 90 degrees and 80 units: 160 / 600 world units per pixel, times the scale factor.
    near->UpdateRootRectTransform(true);
    RectTransform* rect = near->GetRectTransform();
    EXPECT_EQ(rect->GetSizeDelta(), Vector2f(400, 300));
    EXPECT_NEAR(TransformGetLocalScale(*rect).x, 160.0f / 600.0f * 2.0f, 1e-5f);
    EXPECT_NEAR(TransformGetWorldPosition(*rect).z, 80.0f, 1e-3f);

    camera->SetOrthographic(true);
    camera->SetOrthographicSize(3.0f);
    near->UpdateRootRectTransform(false);
    // In an orthographic view the visible height does not depend on the distance: a size of 3 is
    // half the height, so 6 units over 600 pixels, times the scale factor 2, gives 0.02.
    EXPECT_NEAR(TransformGetLocalScale(*rect).x, 6.0f / 600.0f * 2.0f, 1e-6f);

    // Under its own camera a canvas would move the camera with it: it stays where it is.
    Transform* cameraTransform = camera->GetGameObjectPtr()->QueryComponent<Transform>();
    // With the camera below the canvas, moving the canvas to the plane would carry the camera
    // along, and each placement would push both farther. The position set next must therefore
    // survive the call.
    TransformSetParent(*cameraTransform, far->GetTransform(), kWorldPositionStays);
    TransformSetWorldPosition(*far->GetTransform(), Vector3f(1, 2, 3));
    far->PlaceInFrontOfCamera();
    EXPECT_EQ(TransformGetWorldPosition(*far->GetTransform()), Vector3f(1, 2, 3));
    // Detaches the camera again, so that it is a root once more, as its own entry in the tear-down
    // list expects.
    TransformSetParent(*cameraTransform, nullptr, kWorldPositionStays);
}

TEST(UIVertexStreamTest, IndicesOutsideAnyStreamAreRefused)
{
    const VectorView positions = ViewOf(std::vector<Vector3f>{{1, 2, 3}, {4, 5, 6}});
    const VectorView normals = ViewOf(std::vector<Vector3f>{{0, 0, -1}, {0, 0, -1}});
    const VectorView colors = ViewOf(std::vector<ColorRGBA32>{ColorRGBA32(), ColorRGBA32()});
    const VectorView uvs = ViewOf(std::vector<Vector2f>{{0, 0}, {1, 1}});
    const VectorView shortUv = ViewOf(std::vector<Vector2f>{{0, 0}});
    const VectorView tangents = ViewOf(std::vector<Vector4f>{{1, 0, 0, -1}, {1, 0, 0, -1}});
    std::vector<UIVertex> out;
    // The return value is null on success and non-null on failure. Each index produces one output
    // vertex, so the repeated 0 gives two equal vertices and three in total.
    EXPECT_EQ(BuildUIVertexStream(positions, normals, colors, uvs, uvs, uvs, uvs, tangents, ViewOf(std::vector<int32_t>{0, 0, 1}), out), nullptr);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].position, out[1].position);
    EXPECT_EQ(out[2].position, Vector3f(4, 5, 6));

    out.clear();
    // The streams have two elements, so 2 is one past the end, and -1 is below the start. The
    // first list begins with a valid index, yet the output must stay empty: a failed call leaves
    // no partial result.
    for (const std::vector<int32_t>& indices : {std::vector<int32_t>{0, 2}, std::vector<int32_t>{-1}})
        EXPECT_NE(BuildUIVertexStream(positions, normals, colors, uvs, uvs, uvs, uvs, tangents, ViewOf(indices), out), nullptr);
    // Index 1 is valid for every stream but the short one, so a check against the positions alone
    // would miss it.
    EXPECT_NE(BuildUIVertexStream(positions, normals, colors, uvs, shortUv, uvs, uvs, tangents, ViewOf(std::vector<int32_t>{1}), out), nullptr);
    EXPECT_TRUE(out.empty());
}
} // namespace

namespace
{
// Little-endian record spelling.
struct Record
{
    // Builds expected records byte by byte. The appenders return the record itself so that calls
    // can be chained in stored order, and wider values are split low byte first, independent of
    // the machine's own byte order.
    std::vector<uint8_t> data;
    Record& U8(uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    Record& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Record& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    Record& F32(float f)
    {
        uint32_t v;
        // Copies the bit pattern, since converting the float to an integer would change the value.
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // Twelve zero bytes, a null reference.
    Record& Ref() { return U32(0).U32(0).U32(0); } // file index and 64-bit path identifier
    Record& Pad(int n)
    {
        while (n-- > 0)
            U8(0);
        return *this;
    }
};

// The stored canvas: behaviour part, then its fields in stored order (the seed of the record fuzzer too).
Record CanvasVersion3()
{
    // The padding after m_Enabled brings the offset from 13 to 16, while the four flags fill four
    // bytes and need none. The order -3 is stored as 0xFFFD, bytes FD FF. The record ends straight
    // after the display byte, at 55 bytes, and the written form has to match that length too.
    Record r;
    r.Ref().U8(1).Pad(3);                  // m_GameObject, m_Enabled
    r.U32(0).Ref().F32(50.0f);             // m_RenderMode, m_Camera, m_PlaneDistance
    r.U8(1).U8(1).U8(1).U8(0);             // pixel perfect, receives events, override sorting, override pixel perfect
    r.F32(0.25f).U32(9);                   // bucket size, additional channels
    r.U32(0).U16(uint16_t(-3)).U8(1);      // sorting layer, sorting order, target display
    return r;
}
} // namespace

TEST(CanvasStoredForm, ReadsAndWritesTheVersionThreeRecord)
{
    const Record record = CanvasVersion3();
    Canvas* canvas = ObjectProduce<Canvas>();
    ASSERT_TRUE(ReadValueFromMemory(*canvas, record.data.data(), record.data.size()));
    EXPECT_EQ(canvas->GetRenderMode(), kCanvasRenderModeOverlay);
    EXPECT_EQ(canvas->GetPlaneDistance(), 50.0f);
    EXPECT_TRUE(canvas->GetOverrideSorting());
    EXPECT_EQ(canvas->GetSortingBucketNormalizedSize(), 0.25f);
    EXPECT_EQ(canvas->GetAdditionalShaderChannels(), 9u);
    EXPECT_EQ(canvas->GetOwnSortingOrder(), -3);
    EXPECT_EQ(canvas->GetTargetDisplay(), 1);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*canvas, written));
    // Comparing whole byte vectors checks field order, padding and total length together, so a
    // field that is read but not written back shows up here.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), record.data);

    // A version-2 record had every channel: texture coordinate 1, normal and tangent.
    TypeTree tree;
    BuildTypeTree(*canvas, "Canvas", tree, 0);
    // Changes the version in the type tree alone; the bytes stay those just written. The
    // conversion therefore sees a record that says version 2 but holds a channel value of 9.
    tree.Node(0).m_Version = 2;
    Canvas* old = ObjectProduce<Canvas>();
    MemoryCacheReader cache(written.data(), written.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, written.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(*old, "Base", "Canvas");
    // The result is 25 and not the stored 9, so the version step has replaced the channels. The
    // plane distance still comes from the data, which shows the other fields are read normally.
    EXPECT_EQ(old->GetAdditionalShaderChannels(), 25u);
    EXPECT_EQ(old->GetPlaneDistance(), 50.0f);
    DestroyObjectAndFree(old);
    DestroyObjectAndFree(canvas);
}

TEST(CanvasStoredForm, ReadsTheCanvasGroupRecord)
{
    Record r;
    // The flag in the middle differs from its neighbours, so a shift by one field would be
    // noticed. The last padding byte completes the 24 bytes of the record.
    r.Ref().U8(1).Pad(3).F32(0.5f).U8(1).U8(0).U8(1).Pad(1);
    CanvasGroup* group = ObjectProduce<CanvasGroup>();
    ASSERT_TRUE(ReadValueFromMemory(*group, r.data.data(), r.data.size()));
    EXPECT_EQ(group->GetAlpha(), 0.5f);
    EXPECT_TRUE(group->GetInteractable());
    EXPECT_FALSE(group->GetBlocksRaycasts());
    EXPECT_TRUE(group->GetIgnoreParentGroups());
    DestroyObjectAndFree(group);
}

TEST(UIModuleTest, StartUpPutsTheCanvasStepsIntoTheFrameAndShutDownTakesThemOut)
{
    // A local callback set keeps the module's registration away from the global one.
    // RegisterUIModule only adds its functions to the set; the frame steps appear when initialize
    // is invoked.
    GlobalCallbacks callbacks;
    RegisterUIModule(callbacks);
    callbacks.initialize.Invoke();
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate), nullptr);
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopCanvasPreRender), nullptr);
    EXPECT_NE(hooks.CanvasLayout, nullptr);
    EXPECT_NE(hooks.CanvasWillRenderSend, nullptr);
    EXPECT_NE(hooks.DisplayOverlays, nullptr);
    EXPECT_NE(hooks.CanvasRenderOverlaysPass1, nullptr);
    EXPECT_NE(hooks.CanvasRenderOverlaysPass2, nullptr);
    // The hooks are shared by the process and hold plain pointers, so cleanup has to reset them to
    // null, or the player loop would go on calling a module that has shut down.
    callbacks.cleanup.Invoke();
    EXPECT_EQ(hooks.CanvasRenderOverlaysPass1, nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate), nullptr);
    EXPECT_EQ(hooks.CanvasWillRenderSend, nullptr);
    EXPECT_EQ(hooks.DisplayOverlays, nullptr);
}
