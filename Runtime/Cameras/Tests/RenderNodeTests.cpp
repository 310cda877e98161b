#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/DrawingTraceDevice.h"

// Named, not anonymous: the test sources are compiled together.
namespace render_node_tests
{
int32_t AnyQueue(int32_t) { return 2000; }
int32_t OnePass(int32_t, int32_t, int32_t* out, int32_t capacity)
{
    if (capacity < 1)
        return 0;
    out[0] = 0;
    return 1;
}
// Each applied pass as "<material> <fade keyword>": "percentage", "crossfade" or "none".
std::vector<std::string> s_Applied;
bool ApplyPass(int32_t materialID, int32_t, GfxDevice&, const ShaderPropertySheet&)
{
    const ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    const char* fade = keywords.IsEnabled(23) ? "percentage" : keywords.IsEnabled(24) ? "crossfade" : "none";
    s_Applied.push_back(std::to_string(materialID) + " " + fade);
    return true;
}
const RenderMaterialOps kMaterials = {&AnyQueue, &OnePass, &ApplyPass, nullptr};

// Draws through the node's custom draw, by index.
std::vector<uint32_t> s_CustomDraws;
void CustomDraw(const RenderNodeQueue&, uint32_t nodeIndex, int32_t, GfxDevice&) { s_CustomDraws.push_back(nodeIndex); }

class RenderNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 32;
        CreateScreenManager();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kMaterials);
        s_CustomDraws.clear();
        s_Applied.clear();
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Object* object : objects)
            DestroyObjectAndFree(object);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    Mesh& Triangle()
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        objects.push_back(mesh);
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        return *mesh;
    }
    MeshRenderer& MakeRenderer(const char* name, const Vector3f& position, const Vector3f& scale = Vector3f(1, 1, 1))
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        Transform& transform = *go->QueryComponent<Transform>();
        TransformSetWorldPosition(transform, position);
        TransformSetLocalScale(transform, scale);
        go->QueryComponent<MeshFilter>()->SetSharedMesh(Triangle().GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(2000));
        return renderer;
    }
    Camera& MakeCamera(const Vector3f& position)
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), position);
        return *go->QueryComponent<Camera>();
    }
    // The transform type of every matrix the log shows set with one, in order.
    std::vector<int32_t> TransformTypes() const
    {
        std::vector<int32_t> types;
        std::istringstream lines(device.GetLog());
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("SetWorldMatrixAndType(", 0) == 0)
                types.push_back(std::atoi(line.c_str() + line.rfind(", ") + 2));
        return types;
    }
    float WorldTransformSign()
    {
        int32_t index = -1;
        EXPECT_TRUE(FindBuiltinVector("orvix_WorldTransformParams", &index));
        return device.GetBuiltinVector(index).w;
    }

    ScreenRecord saved;
    DrawingTraceDevice device;
    RendererScene scene;
    std::vector<GameObject*> made;
    std::vector<Object*> objects;
};
} // namespace render_node_tests
using render_node_tests::RenderNodeTest;
using render_node_tests::s_CustomDraws;
using render_node_tests::CustomDraw;
using render_node_tests::s_Applied;

TEST(RenderNodeSorting, TheGroupKeyHoldsTheIndexAboveTheOrder)
{
    struct Case
    {
        uint32_t index, order, key;
    };
    const Case cases[] = {{kSortGroupNone, 0, 0xFFFFF000u}, {0, 0, 0}, {5, 7, 0x5007u}, {0xFFFFE, 0xFFF, 0xFFFFEFFFu}};
    for (const Case& c : cases)
    {
        MeshRenderer* renderer = ObjectProduce<MeshRenderer>();
        EXPECT_EQ(renderer->m_SortGroup, 0xFFFFF000u) << "no group, order 0";
        renderer->SetSortGroupOrder(c.order);
        renderer->SetSortGroupIndex(c.index);
        EXPECT_EQ(renderer->m_SortGroup, c.key);
        EXPECT_EQ(renderer->GetSortGroupIndex(), c.index);
        EXPECT_EQ(renderer->GetSortGroupOrder(), c.order);
        EXPECT_EQ(renderer->GetSortingWords(), (static_cast<uint64_t>(c.key) << 32) | kDefaultSortKey);
        renderer->SetSortingWords(0x0000123480017FFFull);
        EXPECT_EQ(renderer->m_SortKey, 0x80017FFFu);
        EXPECT_EQ(renderer->GetSortGroupIndex(), 1u);
        EXPECT_EQ(renderer->GetSortGroupOrder(), 0x234u);
        DestroyObjectAndFree(renderer);
    }
}

TEST_F(RenderNodeTest, ANodeCarriesWhatItsRendererKnows)
{
    Material* material = ObjectProduce<Material>();
    objects.push_back(material);
    material->m_CustomRenderQueue = 2450;
    MeshRenderer& renderer = MakeRenderer("Mirrored", Vector3f(0, 0, 0), Vector3f(-1, 2, 1));
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
    renderer.SetMaterial(1, PPtr<Material>(2000));
    renderer.SetSortGroupIndex(5);
    renderer.SetSortGroupOrder(7);
    ShaderPropertyName tint = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(tint, "_Tint");
    ShaderPropertySheet& sheet = renderer.GetWritablePropertySheet();
    EXPECT_EQ(sheet.GetMemoryLabel(), kMemShader);
    sheet.SetFloat(tint, 0, 2.0f);
    Renderer::UpdateSceneTransforms();
    EXPECT_EQ(scene.GetNode(renderer.GetSceneHandle()).cullingMask, 1ull << 63) << "a new scene node belongs to the default scene only";

    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(renderer, 0, nullptr, -0.25f));
    const RenderNode& node = queue.GetNode(0);
    EXPECT_EQ(node.transformKind & 4u, 4u) << "one negative scale mirrors";
    EXPECT_EQ(node.transformKind & 2u, 2u) << "non-uniform";
    EXPECT_EQ(node.lodFade, -0.25f);
    EXPECT_EQ(node.rendererInstanceID, renderer.GetInstanceID());
    EXPECT_EQ(node.groupKey, 0x5007u);
    EXPECT_EQ(node.nodeKind, kRenderNodeFromRenderer);
    EXPECT_EQ(node.sortOffset, 0.0f);
    EXPECT_EQ(node.canvasOrder, 0u);
    EXPECT_EQ(node.drawData, nullptr);
    EXPECT_EQ(node.propertySheet, &sheet);
    EXPECT_EQ(node.propertySheetWords[0], sheet.GetHash());
    EXPECT_EQ(node.propertySheetWords[1], 1u);
    ASSERT_EQ(node.materialCount, 2u);
    EXPECT_EQ(node.materials[0].customRenderQueue, 2450);
    EXPECT_EQ(node.materials[1].customRenderQueue, -1) << "no material object: its shader's queue";

    // The node keeps the values it was prepared with; the renderer writes into a copy of its own.
    EXPECT_EQ(sheet.GetRefCount(), 2);
    renderer.GetWritablePropertySheet().SetFloat(tint, 0, 3.0f);
    EXPECT_NE(renderer.GetPropertySheet(), &sheet);
    EXPECT_EQ(sheet.GetRefCount(), 1);
    EXPECT_EQ(node.propertySheet->GetFloat(0), 2.0f);
    EXPECT_EQ(renderer.GetPropertySheet()->GetFloat(0), 3.0f);
    EXPECT_EQ(renderer.GetPropertySheet()->GetMemoryLabel(), kMemShader);
    ShaderPropertySheet* own = renderer.GetPropertySheet() ? const_cast<ShaderPropertySheet*>(renderer.GetPropertySheet()) : nullptr;
    EXPECT_EQ(&renderer.GetWritablePropertySheet(), own) << "a sheet held by the renderer alone is written in place";

    // A sheet the renderer holds goes with its node even before it has values.
    MeshRenderer& bare = MakeRenderer("Bare", Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    ShaderPropertySheet& empty = bare.GetWritablePropertySheet();
    ASSERT_TRUE(queue.Add(bare, 0));
    EXPECT_EQ(queue.GetNode(1).propertySheet, &empty);
    EXPECT_EQ(empty.GetRefCount(), 2);
    EXPECT_EQ(queue.GetNode(1).propertySheetWords[1], 0u);

    // A renderer without material slots takes no room for them.
    MeshRenderer& slotless = MakeRenderer("Slotless", Vector3f(0, 0, 0));
    slotless.SetMaterialCount(0);
    ASSERT_TRUE(queue.Add(slotless, 0));
    EXPECT_EQ(queue.GetNode(2).materialCount, 0u);
    EXPECT_EQ(queue.GetNode(2).materials, nullptr);
}

TEST_F(RenderNodeTest, DisablingProbesClearsBothUsagesAndTheChoices)
{
    MeshRenderer& renderer = MakeRenderer("Lit", Vector3f(0, 0, 0));
    Renderer::UpdateSceneTransforms();
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(renderer, 0));
    RenderNode& node = queue.GetNode(0);
    ASSERT_EQ(node.rendererFlags.reflectionProbeUsage, 1u);
    ASSERT_EQ(node.rendererFlags.lightProbeUsage, 1u);
    static const ReflectionProbeBlend pair = {};
    node.reflectionProbes = &pair;
    node.lightProbeProxyIndex = 3;
    RenderNodeDisableProbes(node);
    EXPECT_EQ(node.rendererFlags.reflectionProbeUsage, 0u);
    EXPECT_EQ(node.rendererFlags.lightProbeUsage, 0u);
    EXPECT_EQ(node.reflectionProbes, nullptr);
    EXPECT_EQ(node.lightProbeProxyIndex, -1);
}

namespace render_node_tests
{
// Where and from which cell each search started; every search lands one cell further.
struct ProbeSearch
{
    Vector3f position;
    int32_t hint;
};
std::vector<ProbeSearch> s_Searches;
bool RecordSearch(const void*, const Vector3f& position, int32_t& hint, ProbeInterpolation& out)
{
    s_Searches.push_back({position, hint});
    out.tetrahedron = hint + 1;
    return true;
}
} // namespace render_node_tests

// The probe search runs at the anchor's position while the anchor is there and at the bounds centre when
// there is none or it is gone, starting at the renderer's last cell, which then takes the cell found; a
// single-probe renderer keeps its probe without a search, and one that uses no probes is not searched.
TEST_F(RenderNodeTest, AProbeSearchStartsAtTheRenderersLastCellAtItsAnchorOrElseItsBoundsCentre)
{
    using render_node_tests::s_Searches;
    MeshRenderer& renderer = MakeRenderer("Lit", Vector3f(1, 2, 3));
    const char* const classes[] = {"Transform", nullptr};
    GameObject* anchor = CreateGameObjectWithComponents("Anchor", classes);
    made.push_back(anchor);
    TransformSetWorldPosition(*anchor->QueryComponent<Transform>(), Vector3f(5, 6, 7));
    GameObject* gone = CreateGameObjectWithComponents("Gone", classes);
    const int32_t goneID = gone->QueryComponent<Transform>()->GetInstanceID();
    DestroyGameObjectHierarchy(*gone);
    Renderer::UpdateSceneTransforms();
    const Vector3f centre = renderer.m_WorldAABB.m_Center;
    ASSERT_EQ(centre, Vector3f(1, 2, 3));

    const ProbeTetrahedron cell = {{0, 1, 2, 3}};
    LightProbeSnapshot probes;
    probes.tetrahedra = &cell;
    probes.tetrahedronCount = 1;
    probes.findTetrahedron = &render_node_tests::RecordSearch;
    struct Case
    {
        const char* what;
        int32_t anchorID;
        bool singleProbe;
        uint32_t usage;
        bool searched;
        Vector3f at;
        int32_t cellAfter;
    };
    const Case cases[] = {
        {"no anchor", 0, false, 1, true, centre, 0},
        {"anchor", anchor->QueryComponent<Transform>()->GetInstanceID(), false, 1, true, Vector3f(5, 6, 7), 1},
        {"anchor gone", goneID, false, 1, true, centre, 2},
        {"single probe", 0, true, 1, false, centre, 2},
        {"no probes", 0, false, 0, false, centre, 2},
    };
    for (const Case& c : cases)
    {
        const int32_t before = renderer.m_ProbeCellCache;
        renderer.m_ProbeAnchor = c.anchorID;
        renderer.m_RendererFlags.reserved1 = c.singleProbe ? 1 : 0;
        renderer.m_RendererFlags.lightProbeUsage = c.usage;
        s_Searches.clear();
        RenderNodeQueue queue;
        ASSERT_TRUE(queue.Add(renderer, 0, &probes)) << c.what;
        const RenderNode& node = queue.GetNode(0);
        ASSERT_EQ(s_Searches.size(), c.searched ? 1u : 0u) << c.what;
        if (c.searched)
        {
            EXPECT_EQ(s_Searches[0].position, c.at) << c.what;
            EXPECT_EQ(s_Searches[0].hint, before) << c.what;
            EXPECT_EQ(node.lightProbeData.tetrahedron, c.cellAfter) << c.what;
        }
        else
            EXPECT_EQ(node.lightProbeData.tetrahedron, c.singleProbe ? before : -1) << c.what;
        EXPECT_EQ(renderer.m_ProbeCellCache, c.cellAfter) << c.what;
    }
    renderer.m_ProbeAnchor = 0;
    s_Searches.clear();
}

// A mirrored object draws with the winding turned round and the shaders' sign at -1; what follows the
// walk is back to the plain winding. A single draw that asks for it goes through the node's custom draw.
TEST_F(RenderNodeTest, TheBatchRendererDrawsMirroredNodesWithTheirWindingAndCustomDrawsWhenAsked)
{
    MeshRenderer& plain = MakeRenderer("Plain", Vector3f(0, 0, 0));
    MeshRenderer& mirrored = MakeRenderer("Mirrored", Vector3f(1, 0, 0), Vector3f(-1, 1, 1));
    Renderer::UpdateSceneTransforms();
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(plain, 0));
    ASSERT_TRUE(queue.Add(mirrored, 0));
    queue.GetNode(1).drawData = &CustomDraw;
    ShaderPropertySheet globals(kMemTempAlloc);
    device.ClearLog();
    {
        BatchRenderer batches(queue, device, false);
        batches.DrawSingle(2000, 0, globals, 1, 0);
        EXPECT_EQ(WorldTransformSign(), -1.0f);
        batches.DrawSingle(2000, 0, globals, 0, 0);
        EXPECT_EQ(WorldTransformSign(), 1.0f);
        batches.DrawSingle(2000, 0, globals, 1, 0, nullptr, -1, true);
        batches.DrawSingle(2000, 0, globals, 0, 0, nullptr, -1, true);
        EXPECT_EQ(s_CustomDraws, (std::vector<uint32_t>{1})) << "only a node with a custom draw takes it";
    }
    const std::vector<int32_t> types = TransformTypes();
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0] & 4, 4);
    EXPECT_EQ(types[1] & 4, 0);
    EXPECT_EQ(types[2] & 4, 4) << "the custom draw's matrix comes with the node's winding";
    EXPECT_NE(device.GetLog().find("SetMirroredWorld(false)"), std::string::npos) << "put back at the end of the walk";
    EXPECT_EQ(WorldTransformSign(), 1.0f);
}

// A camera's culling gives each renderer of a level-of-detail group the fade of its group's state; the
// state goes with the camera.
TEST_F(RenderNodeTest, CulledNodesFadeByTheirGroupAndTheCamerasStateGoesWithIt)
{
    Camera& camera = MakeCamera(Vector3f(0, 0, -5));
    MeshRenderer& fine = MakeRenderer("Fine", Vector3f(0, 0, 0));
    MeshRenderer& coarse = MakeRenderer("Coarse", Vector3f(0, 0, 0));
    MeshRenderer& plain = MakeRenderer("Plain", Vector3f(0, 0, 0));
    LODGroupData group;
    group.fadeMode = kLODFadeModeCrossFade;
    group.levels.resize(2);
    group.levels[0].screenRelativeHeight = 0.6f;
    group.levels[0].renderers.push_back(&fine);
    group.levels[1].screenRelativeHeight = 0.3f;
    group.levels[1].fadeTransitionWidth = 1.0f;
    group.levels[1].renderers.push_back(&coarse);
    LODGroupManager& manager = GetLODGroupManager();
    const uint32_t index = manager.AddGroup(group);
    manager.UpdateGroup(index, group, Vector3f::zero, 2.0f);
    for (MeshRenderer* r : {&fine, &coarse})
    {
        r->SetLODGroup(&group);
        r->SetEnabled(false);
        r->SetEnabled(true);
    }
    Renderer::UpdateSceneTransforms();
    const size_t states = manager.GetCameraStateCount();
    {
        // At 5 units the coarse level shows, inside its band towards culled.
        CullingResults results;
        CameraCullForFrame(camera, results);
        ASSERT_EQ(manager.GetCameraStateCount(), states + 1);
        ASSERT_NE(results.lodMasks.fades, nullptr);
        const uint8_t mask = results.lodMasks.masks[index];
        const float fade = results.lodMasks.fades[index];
        ASSERT_EQ(mask, 0x6u);
        ASSERT_GT(fade, 0.0f);
        RenderNodeQueue& queue = PrepareSharedRenderData(results).queue;
        ASSERT_EQ(queue.GetNodeCount(), 2u);
        for (size_t i = 0; i < queue.GetNodeCount(); ++i)
        {
            const RenderNode& node = queue.GetNode(i);
            if (node.renderer == static_cast<BaseRenderer*>(&coarse))
                EXPECT_EQ(node.lodFade, LODFadeValue(mask, 0x2u, fade));
            else
                EXPECT_EQ(node.lodFade, 0.0f) << "outside any group";
        }
        results.Clear();
        scene.EndCulling();
    }
    for (MeshRenderer* r : {&fine, &coarse})
        r->SetLODGroup(nullptr);
    manager.RemoveGroup(group);
    (void)plain;
    GameObject* cameraObject = &camera.GetGameObject();
    made.erase(std::find(made.begin(), made.end(), cameraObject));
    DestroyGameObjectHierarchy(*cameraObject);
    EXPECT_EQ(manager.GetCameraStateCount(), states) << "destroyed with its camera";
}

// The forward loop and both object passes of legacy deferred lighting draw a fading node with the keyword
// of its fade's sign and the plain ones without, and leave no fade keyword behind.
TEST_F(RenderNodeTest, TheForwardLoopDrawsAFadingNodeWithItsFadeKeyword)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t hadDeferredLighting = caps.hasDeferredLighting;
    caps.hasDeferredLighting = 1;
    Camera& camera = MakeCamera(Vector3f(0, 0, -5));
    for (const int32_t path : {kRenderingPathForward, kRenderingPathLegacyDeferred})
    {
        s_Applied.clear();
        camera.SetRenderingPath(path);
        MeshRenderer& fine = MakeRenderer("Fine", Vector3f(0, 0, 0));
        MeshRenderer& coarse = MakeRenderer("Coarse", Vector3f(0, 0, 0));
        coarse.SetMaterial(0, PPtr<Material>(2002));
        LODGroupData group;
        group.fadeMode = kLODFadeModeCrossFade;
        group.levels.resize(2);
        group.levels[0].screenRelativeHeight = 0.6f;
        group.levels[0].renderers.push_back(&fine);
        group.levels[1].screenRelativeHeight = 0.3f;
        group.levels[1].fadeTransitionWidth = 1.0f;
        group.levels[1].renderers.push_back(&coarse);
        LODGroupManager& manager = GetLODGroupManager();
        manager.UpdateGroup(manager.AddGroup(group), group, Vector3f::zero, 2.0f);
        coarse.SetLODGroup(&group);
        coarse.SetEnabled(false);
        coarse.SetEnabled(true);
        fine.SetLODGroup(nullptr);
        Renderer::UpdateSceneTransforms();
        GetRenderManager().RenderCameras(0);
        coarse.SetLODGroup(nullptr);
        manager.RemoveGroup(group);
        fine.SetEnabled(false);
        coarse.SetEnabled(false);
        ASSERT_FALSE(s_Applied.empty());
        bool sawCoarse = false;
        for (const std::string& applied : s_Applied)
        {
            if (applied.rfind("2002 ", 0) == 0)
            {
                sawCoarse = true;
                EXPECT_EQ(applied, "2002 percentage");
            }
            else
                EXPECT_EQ(applied.substr(applied.find(' ') + 1), "none") << applied;
        }
        EXPECT_TRUE(sawCoarse) << path;
        EXPECT_FALSE(GetDefaultPassContext().keywords.IsEnabled(23)) << path;
    }
    caps.hasDeferredLighting = hadDeferredLighting;
}

namespace render_node_tests
{
std::vector<BaseRenderer*> s_WillRender;
Matrix4x4f s_WillRenderView;
void RecordWillRender(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    s_WillRender.assign(renderers, renderers + count);
    s_WillRenderView = camera.worldToCamera;
}
} // namespace render_node_tests

// One renderer's will-render callbacks run with the current camera's view, or the identity without one.
TEST_F(RenderNodeTest, ARenderersWillRenderCallbacksRunForItAloneWithTheCurrentCamera)
{
    using namespace render_node_tests;
    MeshRenderer& renderer = MakeRenderer("Alone", Vector3f(0, 0, 0));
    ASSERT_TRUE(RegisterRendererBeforeRender(kRendererMesh, &RecordWillRender));
    GetRenderManager().SetCurrentCamera(nullptr);
    InvokeWillRenderCallbacksForCurrentCamera(renderer);
    EXPECT_EQ(s_WillRender, (std::vector<BaseRenderer*>{&renderer}));
    EXPECT_EQ(s_WillRenderView.GetPosition().z, 0.0f);
    Camera& camera = MakeCamera(Vector3f(0, 0, -4));
    GetRenderManager().SetCurrentCamera(&camera);
    InvokeWillRenderCallbacksForCurrentCamera(renderer);
    GetRenderManager().SetCurrentCamera(nullptr);
    UnregisterRendererBeforeRender(kRendererMesh, &RecordWillRender);
    EXPECT_FLOAT_EQ(std::fabs(s_WillRenderView.GetPosition().z), 4.0f) << "the camera's view";
}

// A slot holds its material's shared data with a reference until the queue clears. A job takes only data
// that is built and current: a material whose keys went stale sends its renderer to the main thread, which
// brings the data up to date.
namespace render_node_tests
{
class RenderNodeMaterialTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        shadertest::ShaderTest::SetUp();
        SetRendererScene(&scene);
    }
    void TearDown() override
    {
        if (go)
            DestroyGameObjectHierarchy(*go);
        SetRendererScene(nullptr);
        shadertest::ShaderTest::TearDown();
    }
    RendererScene scene;
    GameObject* go = nullptr;
};
} // namespace render_node_tests
using render_node_tests::RenderNodeMaterialTest;

TEST_F(RenderNodeMaterialTest, MaterialSlotsHoldTheSharedDataAndAJobTakesOnlyCurrentData)
{
    shadertest::PassSpec pass;
    Material* material = Track(MaterialCreate(MakeShader(shadertest::MakeForm("Test/Slots", {{pass}}))));
    SharedMaterialData* data = MaterialGetSharedData(*material);
    ASSERT_NE(data, nullptr);
    data->Release();
    const int32_t references = data->GetRefCount();
    const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    go = CreateGameObjectWithComponents("Slots", classes);
    Mesh* mesh = Track(ObjectProduce<Mesh>());
    const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    MeshSetVertices(*mesh, positions, 3);
    MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
    go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
    MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
    renderer.SetMaterial(1, PPtr<Material>(2000));
    Renderer::UpdateSceneTransforms();

    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(renderer, 0));
    EXPECT_EQ(queue.GetNode(0).materials[0].sharedData, data);
    EXPECT_EQ(queue.GetNode(0).materials[1].sharedData, nullptr) << "no material object, no data";
    EXPECT_EQ(data->GetRefCount(), references + 1);
    queue.Clear();
    EXPECT_EQ(data->GetRefCount(), references);

    for (const bool stale : {false, true})
    {
        if (stale)
            material->m_SharedData->flags |= kSharedMaterialKeysStale;
        const RenderNodeQueue::RendererEntry entry = {&renderer, 0};
        queue.AddRenderers(&entry, 1);
        ASSERT_EQ(queue.GetNodeCount(), 1u);
        SharedMaterialData* held = queue.GetNode(0).materials[0].sharedData;
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->flags & kSharedMaterialKeysStale, 0) << (stale ? "the main thread made the stale data current" : "current data");
        EXPECT_EQ(held->GetRefCount(), references + 1) << "a job that gave up let its references go";
        queue.Clear();
        EXPECT_EQ(held->GetRefCount(), references);
    }
}

namespace render_node_tests
{
// Renderers known by their entry's layer. The job type prepares in jobs, may drop a renderer or hand it
// back; the main type has no job preparation.
constexpr uint32_t kJobType = 13;
constexpr uint32_t kMainType = 14;
enum class JobAnswer
{
    Node,
    Nothing,
    HandBack
};
class OrderRenderer : public BaseRenderer
{
public:
    OrderRenderer(uint32_t type, JobAnswer answer) : BaseRenderer(type), answer(answer) {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return 0; }
    int32_t GetMaterialCount() const override { return 0; }
    int32_t GetMaterialInstanceID(int32_t) const override { return 0; }
    int32_t GetSubMeshIndexForMaterial(int32_t) const override { return 0; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}
    JobAnswer answer;
};
bool PrepareOnMain(BaseRenderer&, RenderNode&, RenderNodeJobContext&) { return true; }
bool PrepareInJob(BaseRenderer& renderer, RenderNode&, RenderNodeJobContext& queue)
{
    const JobAnswer answer = static_cast<OrderRenderer&>(renderer).answer;
    if (answer == JobAnswer::HandBack)
        queue.AddRendererEntry(renderer);
    return answer == JobAnswer::Node;
}

class RenderNodeOrderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRenderNodeCallbacks(kJobType, &PrepareRenderNodesOnMainThread<&PrepareOnMain>, &PrepareRenderNodesInJob<&PrepareInJob>);
        RegisterRenderNodeCallbacks(kMainType, &PrepareRenderNodesOnMainThread<&PrepareOnMain>, nullptr);
    }
    void TearDown() override
    {
        queue.Clear();
        RegisterRenderNodeCallbacks(kJobType, nullptr, nullptr);
        RegisterRenderNodeCallbacks(kMainType, nullptr, nullptr);
    }
    // Entry i's renderer is r[i], its layer i; '.' a place without a renderer.
    std::vector<RenderNodeQueue::RendererEntry> Entries(const std::string& kinds)
    {
        std::vector<RenderNodeQueue::RendererEntry> entries;
        for (size_t i = 0; i < kinds.size(); ++i)
        {
            const char k = kinds[i];
            if (k == '.')
            {
                entries.push_back({nullptr, static_cast<uint32_t>(i)});
                continue;
            }
            const JobAnswer answer = k == 'x' ? JobAnswer::Nothing : k == 'h' ? JobAnswer::HandBack : JobAnswer::Node;
            renderers.push_back(std::make_unique<OrderRenderer>(k == 'm' ? kMainType : kJobType, answer));
            entries.push_back({renderers.back().get(), static_cast<uint32_t>(i)});
        }
        return entries;
    }
    std::vector<uint32_t> Order()
    {
        std::vector<uint32_t> order;
        for (size_t n = 0; n < queue.GetNodeCount(); ++n)
            order.push_back(queue.GetNode(n).layer);
        return order;
    }
    std::vector<std::unique_ptr<OrderRenderer>> renderers;
    RenderNodeQueue queue;
};
} // namespace render_node_tests
using render_node_tests::RenderNodeOrderTest;

// One range: the nodes its job made, in list order, then those it could not make ('m' a type without a
// job preparation, 'h' handed back), in list order. 'x' and '.' give no node.
TEST_F(RenderNodeOrderTest, OneRangesJobNodesComeBeforeWhatItHandedBack)
{
    const std::vector<RenderNodeQueue::RendererEntry> entries = Entries("jmhj.xjm");
    queue.AddRenderers(entries.data(), entries.size());
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 3, 6, 1, 2, 7}));
}

// Two ranges of 128: the first one's gaps are closed from the end of the second, one node at a time; what
// the ranges handed back follows, range by range.
TEST_F(RenderNodeOrderTest, GapsBetweenRangesAreClosedFromTheLastRangesEnd)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    ASSERT_GT(GetJobQueueWorkerCount(), 0);
    std::string kinds(256, 'j');
    kinds[5] = 'm';
    kinds[10] = '.';
    kinds[49] = 'x';
    kinds[99] = 'x';
    kinds[127] = 'h';
    kinds[200] = 'h';
    const std::vector<RenderNodeQueue::RendererEntry> entries = Entries(kinds);
    queue.AddRenderers(entries.data(), entries.size());
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 128; ++i)
        if (kinds[i] == 'j')
            expected.push_back(i);
    for (uint32_t i : {255u, 254u, 253u, 252u, 251u})
        expected.push_back(i);
    for (uint32_t i = 128; i < 251; ++i)
        if (kinds[i] == 'j')
            expected.push_back(i);
    for (uint32_t i : {5u, 127u, 200u})
        expected.push_back(i);
    EXPECT_EQ(Order(), expected);
    queue.Clear();
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace render_node_tests
{
// The renderers a type's look-ahead was handed, with the distance.
std::vector<std::pair<const BaseRenderer*, RenderNodeLookAhead>> s_LookedAhead;
void RecordLookAhead(const BaseRenderer& renderer, RenderNodeLookAhead distance) { s_LookedAhead.emplace_back(&renderer, distance); }
} // namespace render_node_tests

// A type warms only renderers of its own type (it reads them as its own class) and never one going away
// (it may be gone), on both sides, and its warming changes nothing of the nodes made or their order.
TEST_F(RenderNodeOrderTest, ATypeLooksAheadOnlyAtRenderersOfItsOwnTypeThatStay)
{
    using namespace render_node_tests;
    RegisterRenderNodeCallbacks(
        kJobType, &PrepareRenderNodesOnMainThread<&PrepareOnMain, &RecordLookAhead>, &PrepareRenderNodesInJob<&PrepareInJob, &RecordLookAhead>);
    s_LookedAhead.clear();
    const std::string kinds = "jjjmmjjjjjjhjjmjjjjjjj";
    std::vector<OrderRenderer> owned;
    owned.reserve(kinds.size());
    std::vector<SceneNode> scene(kinds.size());
    std::vector<int32_t> visible(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
    {
        owned.emplace_back(kinds[i] == 'm' ? kMainType : kJobType, kinds[i] == 'h' ? JobAnswer::HandBack : JobAnswer::Node);
        scene[i].renderer = &owned.back();
        scene[i].layer = static_cast<uint32_t>(i);
        scene[i].rendererType = static_cast<uint8_t>(owned.back().GetRendererType());
        visible[i] = static_cast<int32_t>(i);
    }
    // Going away: one both looks of its run land on, and one only the near look of its run's start reaches.
    const size_t goingAway[] = {9, 2};
    for (size_t i : goingAway)
        scene[i].flags |= kSceneNodePendingRemoval;
    CullingListSource sources[kVisibleListCount] = {};
    VisibleIndexList lists[kVisibleListCount] = {};
    sources[kVisibleListStatic] = {nullptr, scene.data(), static_cast<uint32_t>(scene.size())};
    lists[kVisibleListStatic] = {visible.data(), static_cast<uint32_t>(visible.size()), static_cast<uint32_t>(visible.size())};
    EXPECT_TRUE(FinishRenderNodePreparation(ScheduleRenderNodePreparation(queue, sources, lists, nullptr, 0)));
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 1, 5, 6, 7, 8, 10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 3, 4, 11, 14}));
    ASSERT_FALSE(s_LookedAhead.empty());
    bool far = false, near = false;
    for (const auto& [renderer, distance] : s_LookedAhead)
    {
        EXPECT_EQ(renderer->GetRendererType(), kJobType);
        for (size_t i : goingAway)
            EXPECT_NE(renderer, &owned[i]) << "renderer " << i << " is going away";
        far |= distance == kRenderNodeLookAheadFar;
        near |= distance == kRenderNodeLookAheadNear;
    }
    EXPECT_TRUE(far && near);
    s_LookedAhead.clear();
}

namespace render_node_tests
{
// Each node keeps a word of node data that names its renderer's entry.
bool PrepareWithData(BaseRenderer&, RenderNode& node, RenderNodeJobContext& queue)
{
    uint32_t* data = static_cast<uint32_t*>(queue.Allocate(sizeof(uint32_t)));
    if (data == nullptr)
        return false;
    *data = node.layer;
    node.customData = data;
    return true;
}
} // namespace render_node_tests

// Over several ranges the node data of a queue under the job label comes from that queue's own page
// allocator, which frees it with the queue; a queue under a thread's temporary label cannot lend its pages
// to the workers, whose pages then come from the job pages the queue keeps beside its own.
TEST_F(RenderNodeOrderTest, RangesCarveTheirNodeDataFromTheQueuesPagesWhenItsLabelAllowsIt)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    ASSERT_GT(GetJobQueueWorkerCount(), 0);
    RegisterRenderNodeCallbacks(render_node_tests::kJobType, &PrepareRenderNodesOnMainThread<&render_node_tests::PrepareWithData>,
        &PrepareRenderNodesInJob<&render_node_tests::PrepareWithData>);
    const std::vector<RenderNodeQueue::RendererEntry> entries = Entries(std::string(256, 'j'));
    for (const MemoryLabel label : {kMemTempJobAlloc, kMemTempAlloc})
    {
        RenderNodeQueue prepared(label);
        prepared.AddRenderers(entries.data(), entries.size());
        ASSERT_EQ(prepared.GetNodeCount(), 256u) << label;
        for (size_t n = 0; n < prepared.GetNodeCount(); ++n)
            ASSERT_EQ(*static_cast<const uint32_t*>(prepared.GetNode(n).customData), prepared.GetNode(n).layer) << label;
        PageAllocator& pages = prepared.GetPageAllocator();
        EXPECT_EQ(pages.pageCount.load(), label == kMemTempJobAlloc ? 2 : 0) << "one page for each range's data, label " << label;
        prepared.Clear();
        EXPECT_EQ(pages.pageCount.load(), 0) << label;
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace render_node_tests
{
// The job type's data for one preparation, numbered in the order made; every node records the number of
// the data it read, or 0 when its preparation saw none or saw it already handed back.
struct TypeJobData
{
    uint32_t serial = 0;
    std::atomic<bool> destroyed{false};
};
std::vector<std::unique_ptr<TypeJobData>> s_TypeJobData;
std::vector<uint32_t> s_DestroyedSerials;
void* CreateTypeJobData()
{
    s_TypeJobData.push_back(std::make_unique<TypeJobData>());
    s_TypeJobData.back()->serial = static_cast<uint32_t>(s_TypeJobData.size());
    return s_TypeJobData.back().get();
}
void DestroyTypeJobData(void* data)
{
    TypeJobData& d = *static_cast<TypeJobData*>(data);
    d.destroyed.store(true);
    s_DestroyedSerials.push_back(d.serial);
}
uint32_t ReadTypeJobData(const RenderNodeJobContext& queue)
{
    const TypeJobData* data = static_cast<const TypeJobData*>(queue.GetTypeJobData(kJobType));
    const bool other = queue.GetTypeJobData(kMainType) != nullptr;
    return data && !data->destroyed.load() && !other ? data->serial : 0;
}
bool PrepareInJobReadingData(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& queue)
{
    node.customValue = ReadTypeJobData(queue);
    return PrepareInJob(renderer, node, queue);
}
bool PrepareOnMainReadingData(BaseRenderer&, RenderNode& node, RenderNodeJobContext& queue)
{
    node.customValue = ReadTypeJobData(queue);
    return true;
}
} // namespace render_node_tests

// A type's job data is made once per preparation before its ranges start, read by its preparations in
// every range and on the main thread, and handed back once, after the handed-back nodes; a preparation
// of nothing makes none, and a type without the functions reads none.
TEST_F(RenderNodeOrderTest, ATypesJobDataLivesForOnePreparationAndEveryNodeReadsIt)
{
    using namespace render_node_tests;
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    ASSERT_GT(GetJobQueueWorkerCount(), 0);
    RegisterRenderNodeCallbacks(kJobType, &PrepareRenderNodesOnMainThread<&PrepareOnMainReadingData>, &PrepareRenderNodesInJob<&PrepareInJobReadingData>, &CreateTypeJobData, &DestroyTypeJobData);
    std::string kinds(256, 'j');
    kinds[3] = 'h';
    kinds[200] = 'h';
    const std::vector<RenderNodeQueue::RendererEntry> entries = Entries(kinds);
    queue.AddRenderers(entries.data(), 0);
    EXPECT_TRUE(s_TypeJobData.empty()) << "nothing to prepare";
    for (uint32_t preparation = 1; preparation <= 2; ++preparation)
    {
        RenderNodeQueue prepared(kMemTempJobAlloc);
        prepared.AddRenderers(entries.data(), entries.size());
        ASSERT_EQ(prepared.GetNodeCount(), 256u);
        ASSERT_EQ(s_TypeJobData.size(), preparation);
        std::vector<uint32_t> destroyed;
        for (uint32_t i = 1; i <= preparation; ++i)
            destroyed.push_back(i);
        EXPECT_EQ(s_DestroyedSerials, destroyed) << "each preparation's data handed back once";
        size_t read = 0;
        for (size_t n = 0; n < prepared.GetNodeCount(); ++n)
            read += prepared.GetNode(n).customValue == preparation ? 1 : 0;
        EXPECT_EQ(read, 256u) << "preparation " << preparation;
        EXPECT_EQ(prepared.GetNode(255).layer, 200u) << "the handed-back nodes came last";
    }
    RegisterRenderNodeCallbacks(kJobType, nullptr, nullptr);
    s_TypeJobData.clear();
    s_DestroyedSerials.clear();
    if (ownJobSystem)
        ShutdownJobSystem();
}

// Scheduled through a dispatcher, the ranges run once it is kicked or waited for; their nodes and what
// they hand back reach the queue at the finishing, which then hands the types' data back and answers
// whether the queue changed. Nothing to prepare schedules nothing.
TEST_F(RenderNodeOrderTest, APreparationIsCompletedByItsFinishing)
{
    using namespace render_node_tests;
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    ASSERT_GT(GetJobQueueWorkerCount(), 0);
    RegisterRenderNodeCallbacks(kJobType, &PrepareRenderNodesOnMainThread<&PrepareOnMainReadingData>, &PrepareRenderNodesInJob<&PrepareInJobReadingData>, &CreateTypeJobData, &DestroyTypeJobData);
    std::string kinds(256, 'j');
    kinds[7] = 'h';
    kinds[130] = 'm';
    const std::vector<RenderNodeQueue::RendererEntry> entries = Entries(kinds);
    EXPECT_EQ(ScheduleRenderNodePreparation(queue, entries.data(), 0, 0), nullptr);
    EXPECT_FALSE(FinishRenderNodePreparation(nullptr));
    EXPECT_TRUE(s_TypeJobData.empty()) << "nothing scheduled";
    for (const bool kick : {false, true})
    {
        SCOPED_TRACE(kick ? "kicked" : "waited for");
        RenderNodeQueue prepared(kMemTempJobAlloc);
        JobBatchDispatcher dispatcher;
        JobBatchDispatcherConstruct(dispatcher, 0, kJobBatchNeverKick);
        RenderNodePreparation* preparation = ScheduleRenderNodePreparation(prepared, entries.data(), entries.size(), 0, nullptr, &dispatcher);
        ASSERT_NE(preparation, nullptr);
        EXPECT_EQ(prepared.GetNodeCount(), 0u);
        EXPECT_TRUE(s_DestroyedSerials.empty()) << "the data lives until the finishing";
        if (kick)
            JobBatchDispatcherKickJobs(dispatcher);
        EXPECT_TRUE(FinishRenderNodePreparation(preparation));
        ASSERT_EQ(prepared.GetNodeCount(), 256u);
        EXPECT_EQ(prepared.GetPreparedNodeCount(), 256u);
        EXPECT_EQ(prepared.GetNode(254).layer, 7u);
        EXPECT_EQ(prepared.GetNode(255).layer, 130u);
        EXPECT_EQ(s_DestroyedSerials.size(), 1u);
        // The last node is of the type that keeps no data.
        for (size_t n = 0; n + 1 < prepared.GetNodeCount(); ++n)
            ASSERT_NE(prepared.GetNode(n).customValue, 0u) << "node " << n << " read the data";
        s_DestroyedSerials.clear();
    }
    // Renderers that give no node leave the queue as it was.
    const std::vector<RenderNodeQueue::RendererEntry> nothing = Entries("x.x");
    EXPECT_FALSE(FinishRenderNodePreparation(ScheduleRenderNodePreparation(queue, nothing.data(), nothing.size(), 0)));
    EXPECT_EQ(queue.GetNodeCount(), 0u);
    RegisterRenderNodeCallbacks(kJobType, nullptr, nullptr);
    s_TypeJobData.clear();
    s_DestroyedSerials.clear();
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace render_node_tests
{
// Every call of the job type's functions: which list, from where to where, and on which side.
struct RunCall
{
    int32_t list;
    uint32_t position;
    uint32_t end;
    bool mainThread;
    bool operator==(const RunCall&) const = default;
};
std::vector<RunCall> s_Runs;
const RenderNode* s_NodesSeen = nullptr;
void RecordingJobRun(RenderNodeJobContext& context)
{
    s_Runs.push_back({context.listIndex, context.position, context.endPosition, false});
    s_NodesSeen = context.nodes;
    PrepareRendererNodeRun(context, &PrepareInJob, true);
}
void RecordingMainRun(RenderNodeJobContext& context)
{
    s_Runs.push_back({context.listIndex, context.position, context.endPosition, true});
    PrepareRendererNodeRun(context, &PrepareOnMain, false);
}
} // namespace render_node_tests

// A type's function is handed a run of consecutive nodes of its type in one list and stops where the type
// changes; nodes going away give nothing; what a job leaves goes to the main thread as its list and
// position, one node per call, after every job's nodes. The visible indices pick the list's nodes, and a
// node of a level-of-detail group fades by the camera's data for its group. The jobs write the queue's
// own array.
TEST_F(RenderNodeOrderTest, TypesPrepareRunsOfTheirNodesFromTheVisibleLists)
{
    using namespace render_node_tests;
    RegisterRenderNodeCallbacks(kJobType, &RecordingMainRun, &RecordingJobRun);
    OrderRenderer j0(kJobType, JobAnswer::Node), j1(kJobType, JobAnswer::Node), m2(kMainType, JobAnswer::Node), h3(kJobType, JobAnswer::HandBack),
        j4(kJobType, JobAnswer::Node), j5(kJobType, JobAnswer::Node);
    auto node = [](BaseRenderer& renderer, uint32_t layer) {
        SceneNode n;
        n.renderer = &renderer;
        n.layer = layer;
        n.rendererType = static_cast<uint8_t>(renderer.GetRendererType());
        return n;
    };
    SceneNode scene[4] = {node(j0, 0), node(j1, 1), node(m2, 2), node(h3, 3)};
    scene[1].flags |= kSceneNodePendingRemoval;
    SceneNode intermediate[2] = {node(j4, 4), node(j5, 5)};
    intermediate[0].flags = 1;
    intermediate[0].lodMask = 1;
    const uint8_t masks[2] = {0, 1};
    const float fades[2] = {0.0f, 0.5f};
    const LODCameraMasks lod = {masks, 2, fades};
    int32_t sceneVisible[4] = {0, 1, 2, 3};
    int32_t intermediateVisible[2] = {1, 0};
    CullingListSource sources[kVisibleListCount] = {};
    VisibleIndexList lists[kVisibleListCount] = {};
    sources[kVisibleListStatic] = {nullptr, scene, 4};
    lists[kVisibleListStatic] = {sceneVisible, 4, 4};
    sources[kVisibleListSceneIntermediate] = {nullptr, intermediate, 2};
    lists[kVisibleListSceneIntermediate] = {intermediateVisible, 2, 2};

    s_Runs.clear();
    EXPECT_TRUE(FinishRenderNodePreparation(ScheduleRenderNodePreparation(queue, sources, lists, &lod, 0)));
    EXPECT_EQ(Order(), (std::vector<uint32_t>{0, 5, 4, 2, 3}));
    EXPECT_EQ(s_Runs, (std::vector<RunCall>{{0, 0, 4, false}, {0, 3, 4, false}, {2, 0, 2, false}, {0, 3, 4, true}}));
    EXPECT_EQ(s_NodesSeen, &queue.GetNode(0));
    const float expectedFade = SceneNodeLODFade(intermediate[0], lod);
    ASSERT_NE(expectedFade, 0.0f);
    EXPECT_EQ(queue.GetNode(2).lodFade, expectedFade);
    EXPECT_EQ(queue.GetNode(1).lodFade, 0.0f);
    EXPECT_EQ(queue.GetPreparedNodeCount(), 5u);

    // Empty lists schedule nothing and leave the queue as it was.
    const VisibleIndexList none[kVisibleListCount] = {};
    EXPECT_EQ(ScheduleRenderNodePreparation(queue, sources, none, &lod, kPrepareRenderNodesWithProjectors), nullptr);
    EXPECT_EQ(queue.GetNodeCount(), 5u);
    s_Runs.clear();
}

namespace render_node_tests
{
// A type that registered no preparation of its own.
constexpr uint32_t kBareType = 15;
} // namespace render_node_tests

// A type without preparations still gets a node for each of its visible renderers, filled with what every
// renderer gives and nothing to draw of its own, after the jobs' nodes and faded by the camera's data; a
// node going away gives none, and a renderer drawn alone gets the same node.
TEST_F(RenderNodeOrderTest, ATypeWithoutPreparationsGetsTheRenderersOwnNode)
{
    using namespace render_node_tests;
    ASSERT_EQ(GetRenderNodePrepareFunction(kBareType), nullptr);
    OrderRenderer j0(kJobType, JobAnswer::Node), b1(kBareType, JobAnswer::Node), b2(kBareType, JobAnswer::Node), b3(kBareType, JobAnswer::Node);
    b1.m_SortKey = 77;
    b3.m_SortKey = 78;
    auto node = [](BaseRenderer& renderer, uint32_t layer) {
        SceneNode n;
        n.renderer = &renderer;
        n.layer = layer;
        n.rendererType = static_cast<uint8_t>(renderer.GetRendererType());
        return n;
    };
    SceneNode scene[4] = {node(b1, 1), node(j0, 0), node(b2, 2), node(b3, 3)};
    scene[2].flags |= kSceneNodePendingRemoval;
    scene[3].flags = 1;
    scene[3].lodMask = 1;
    const uint8_t masks[2] = {0, 1};
    const float fades[2] = {0.0f, 0.5f};
    const LODCameraMasks lod = {masks, 2, fades};
    int32_t visible[4] = {0, 1, 2, 3};
    CullingListSource sources[kVisibleListCount] = {};
    VisibleIndexList lists[kVisibleListCount] = {};
    sources[kVisibleListStatic] = {nullptr, scene, 4};
    lists[kVisibleListStatic] = {visible, 4, 4};

    EXPECT_TRUE(FinishRenderNodePreparation(ScheduleRenderNodePreparation(queue, sources, lists, &lod, 0)));
    ASSERT_EQ(Order(), (std::vector<uint32_t>{0, 1, 3}));
    const RenderNode& bare = queue.GetNode(1);
    EXPECT_EQ(bare.renderer, &b1);
    EXPECT_EQ(bare.sortKey, 77u);
    EXPECT_EQ(bare.drawCallback, nullptr);
    EXPECT_EQ(bare.drawBatchCallback, nullptr);
    EXPECT_EQ(bare.lodFade, 0.0f);
    EXPECT_EQ(queue.GetNode(2).sortKey, 78u);
    const float expectedFade = SceneNodeLODFade(scene[3], lod);
    ASSERT_NE(expectedFade, 0.0f);
    EXPECT_EQ(queue.GetNode(2).lodFade, expectedFade);

    RenderNodeQueue alone;
    ASSERT_TRUE(alone.AddOne(b1, 9));
    ASSERT_EQ(alone.GetNodeCount(), 1u);
    EXPECT_EQ(alone.GetNode(0).renderer, &b1);
    EXPECT_EQ(alone.GetNode(0).layer, 9u);
    EXPECT_EQ(alone.GetNode(0).sortKey, 77u);
}

namespace render_node_tests
{
std::mutex s_JobArraysLock;
std::vector<const RenderNode*> s_JobArrays;
void RecordingDataRun(RenderNodeJobContext& context)
{
    {
        std::lock_guard<std::mutex> lock(s_JobArraysLock);
        s_JobArrays.push_back(context.nodes);
    }
    PrepareRendererNodeRun(context, &PrepareWithData, true);
}
} // namespace render_node_tests

// Over several ranges on the workers each job writes its nodes into the queue's array from its range's
// first slot (its own pages for their data), so the nodes the finishing leaves are those the jobs wrote.
TEST_F(RenderNodeOrderTest, JobsOnWorkersWriteTheQueuesArray)
{
    using namespace render_node_tests;
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    ASSERT_GT(GetJobQueueWorkerCount(), 0);
    for (const MemoryLabel label : {kMemTempJobAlloc, kMemTempAlloc})
    {
        RegisterRenderNodeCallbacks(kJobType, &PrepareRenderNodesOnMainThread<&PrepareWithData>, &RecordingDataRun);
        s_JobArrays.clear();
        const std::vector<RenderNodeQueue::RendererEntry> entries = Entries(std::string(300, 'j'));
        RenderNodeQueue prepared(label);
        RenderNodePreparation* preparation = RenderNodeQueue::ScheduleEntries(prepared, entries.data(), entries.size(), 0, nullptr, nullptr, nullptr);
        ASSERT_NE(preparation, nullptr);
        EXPECT_EQ(prepared.GetNodeCount(), 0u) << "no slot is a node before the finishing";
        EXPECT_TRUE(FinishRenderNodePreparation(preparation));
        ASSERT_EQ(prepared.GetNodeCount(), 300u) << label;
        for (size_t n = 0; n < prepared.GetNodeCount(); ++n)
        {
            ASSERT_EQ(prepared.GetNode(n).layer, n) << label;
            ASSERT_EQ(*static_cast<const uint32_t*>(prepared.GetNode(n).customData), n) << label;
        }
        ASSERT_GE(s_JobArrays.size(), 2u) << "one call per range at least";
        for (const RenderNode* array : s_JobArrays)
            EXPECT_EQ(array, &prepared.GetNode(0)) << label;
        prepared.Clear();
    }
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace render_node_tests
{
// Two slots per renderer over the materials given, in turn; the answer decides the type's part in a job.
class SlotRenderer : public OrderRenderer
{
public:
    SlotRenderer(JobAnswer answer, int32_t first, int32_t second) : OrderRenderer(kJobType, answer), ids{first, second} {}
    int32_t GetMaterialCount() const override { return 2; }
    int32_t GetMaterialInstanceID(int32_t slot) const override { return ids[slot]; }
    int32_t ids[2];
};
} // namespace render_node_tests

// Slots of one material filled in a job take their holds on its data together, once the job is done or
// before a node that gives up lets its own go; the queue gives them all back when it clears. Each count
// then says exactly how many slots hold the data, with few materials and with more than the clearing
// batches at once.
TEST_F(RenderNodeMaterialTest, JobsTakeAndTheQueueGivesBackOneHoldPerSlot)
{
    using namespace render_node_tests;
    shadertest::PassSpec pass;
    Shader* shader = MakeShader(shadertest::MakeForm("Test/Holds", {{pass}}));
    std::vector<Material*> materials;
    std::vector<SharedMaterialData*> data;
    std::vector<int32_t> references;
    for (int32_t m = 0; m < 40; ++m)
    {
        materials.push_back(Track(MaterialCreate(shader)));
        data.push_back(MaterialGetSharedData(*materials.back()));
        ASSERT_NE(data.back(), nullptr);
        data.back()->Release();
        references.push_back(data.back()->GetRefCount());
    }
    RegisterRenderNodeCallbacks(kJobType, &PrepareRenderNodesOnMainThread<&PrepareOnMain>, &PrepareRenderNodesInJob<&PrepareInJob>);
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(2);
    for (const uint32_t used : {3u, 40u})
    {
        // Every seventh renderer gives nothing and every fifth is handed back after its slots were filled.
        std::vector<std::unique_ptr<SlotRenderer>> renderers;
        std::vector<RenderNodeQueue::RendererEntry> entries;
        std::vector<int32_t> slots(used);
        for (uint32_t i = 0; i < 300; ++i)
        {
            const JobAnswer answer = i % 7 == 3 ? JobAnswer::Nothing : i % 5 == 1 ? JobAnswer::HandBack : JobAnswer::Node;
            const uint32_t first = i % used, second = (i / 2) % used;
            renderers.push_back(std::make_unique<SlotRenderer>(answer, materials[first]->GetInstanceID(), materials[second]->GetInstanceID()));
            entries.push_back({renderers.back().get(), i});
            if (answer != JobAnswer::Nothing)
            {
                ++slots[first];
                ++slots[second];
            }
        }
        for (const MemoryLabel label : {kMemTempJobAlloc, kMemTempAlloc})
        {
            RenderNodeQueue queue(label);
            queue.AddRenderers(entries.data(), entries.size());
            for (uint32_t m = 0; m < used; ++m)
                EXPECT_EQ(data[m]->GetRefCount(), references[m] + slots[m]) << used << " materials, material " << m << ", label " << label;
            queue.Clear();
            for (uint32_t m = 0; m < used; ++m)
                EXPECT_EQ(data[m]->GetRefCount(), references[m]) << used << " materials, material " << m << ", label " << label;
        }
    }
    RegisterRenderNodeCallbacks(kJobType, nullptr, nullptr);
    if (ownJobSystem)
        ShutdownJobSystem();
}

namespace render_node_tests
{
// The node's place in its list, kept in the queue's pages so the clean-up reads what the pages still hold.
std::vector<uint32_t> s_CleanedUp;
void RecordCleanup(RenderNode& node) { s_CleanedUp.push_back(*static_cast<const uint32_t*>(node.customData)); }
bool PrepareWithCleanup(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& context)
{
    if (static_cast<OrderRenderer&>(renderer).answer == JobAnswer::Nothing)
        return false;
    uint32_t* place = static_cast<uint32_t*>(context.Allocate(sizeof(uint32_t)));
    if (place == nullptr)
        return false;
    *place = node.layer;
    node.customData = place;
    node.cleanupCallback = &RecordCleanup;
    return true;
}
class SheetSlotRenderer : public OrderRenderer
{
public:
    SheetSlotRenderer(JobAnswer answer, int32_t first, int32_t second, ShaderPropertySheet* sheet)
        : OrderRenderer(kMainType, answer), ids{first, second}
    {
        // The renderer's own hold, which it lets go when it goes.
        sheet->AddRef();
        m_PropertySheet = sheet;
    }
    int32_t GetMaterialCount() const override { return 2; }
    int32_t GetMaterialInstanceID(int32_t slot) const override { return ids[slot]; }
    int32_t ids[2];
};
} // namespace render_node_tests

// A queue that goes runs every node's clean-up in node order while the pages its nodes point into are still
// there, and lets go of each node's sheet and of every slot's hold, with more materials than the holds are
// batched over at once and materials whose ids start the batches' search at the same place.
TEST_F(RenderNodeMaterialTest, AQueueThatGoesCleansUpEveryNodeInOrderAndLetsItsSheetsAndHoldsGo)
{
    using namespace render_node_tests;
    shadertest::PassSpec pass;
    Shader* shader = MakeShader(shadertest::MakeForm("Test/Goes", {{pass}}));
    std::vector<Material*> materials;
    std::vector<SharedMaterialData*> data;
    std::vector<int32_t> references;
    for (int32_t m = 0; m < 20; ++m)
    {
        materials.push_back(Track(MaterialCreate(shader)));
        data.push_back(MaterialGetSharedData(*materials.back()));
        ASSERT_NE(data.back(), nullptr);
        data.back()->Release();
        references.push_back(data.back()->GetRefCount());
    }
    ShaderPropertySheet* sheet = OrvixNew<ShaderPropertySheet>(kMemShader);
    RegisterRenderNodeCallbacks(kMainType, &PrepareRenderNodesOnMainThread<&PrepareWithCleanup>, nullptr);
    for (const MemoryLabel label : {kMemTempAlloc, kMemTempJobAlloc})
    {
        // Every fourth renderer gives no node and lets its sheet and slots go at once; the others' slots run through the materials at two paces.
        std::vector<std::unique_ptr<SheetSlotRenderer>> renderers;
        std::vector<RenderNodeQueue::RendererEntry> entries;
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < 90; ++i)
        {
            const JobAnswer answer = i % 4 == 2 ? JobAnswer::Nothing : JobAnswer::Node;
            const int32_t first = materials[i % 20]->GetInstanceID(), second = materials[(i * 7 + 3) % 20]->GetInstanceID();
            renderers.push_back(std::make_unique<SheetSlotRenderer>(answer, first, second, sheet));
            entries.push_back({renderers.back().get(), i});
            if (answer == JobAnswer::Node)
                expected.push_back(i);
        }
        s_CleanedUp.clear();
        {
            RenderNodeQueue queue(label);
            queue.AddRenderers(entries.data(), entries.size());
            ASSERT_EQ(queue.GetNodeCount(), expected.size());
            EXPECT_EQ(sheet->GetRefCount(), 1 + static_cast<int32_t>(renderers.size() + expected.size()));
        }
        EXPECT_EQ(s_CleanedUp, expected) << "label " << label;
        EXPECT_EQ(sheet->GetRefCount(), 1 + static_cast<int32_t>(renderers.size())) << "label " << label;
        for (size_t m = 0; m < materials.size(); ++m)
            EXPECT_EQ(data[m]->GetRefCount(), references[m]) << "material " << m << ", label " << label;
    }
    RegisterRenderNodeCallbacks(kMainType, nullptr, nullptr);
    sheet->Release();
}
