#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/Projectors.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

namespace
{
const uint32_t kTestRendererType = 11;

struct Draw
{
    uint32_t layer;
    int32_t subset;
    int32_t pass;
};
std::vector<Draw> s_Draws;
int32_t s_Pass = -1;

bool SetPass(int32_t, int32_t passIndex, GfxDevice&, const ShaderPropertySheet&)
{
    s_Pass = passIndex;
    return true;
}
int32_t NoQueue(int32_t) { return 2000; }
int32_t NoPasses(int32_t, int32_t, int32_t*, int32_t) { return 0; }
const RenderMaterialOps s_Materials = {&NoQueue, &NoPasses, &SetPass, nullptr};

void RecordDraw(const RenderNode& node, int32_t subset, GfxDevice&) { s_Draws.push_back(Draw{node.layer, subset, s_Pass}); }

// A renderer of the test's own kind: bounds, a layer and material slots that map to sub-meshes.
class BoxRenderer : public BaseRenderer
{
public:
    BoxRenderer(const Vector3f& centre, uint32_t layer, std::vector<int32_t> subMeshes, std::vector<int32_t> materials = {})
        : BaseRenderer(kTestRendererType), m_Layer(layer), m_SubMeshes(subMeshes), m_Materials(materials)
    {
        m_WorldAABB = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
        m_WorldMatrix.SetPosition(centre);
    }
    void BecameVisible() override {}
    void BecameInvisible() override {}
    uint32_t GetLayer() const override { return m_Layer; }
    int32_t GetMaterialCount() const override { return static_cast<int32_t>(m_SubMeshes.size()); }
    int32_t GetMaterialInstanceID(int32_t index) const override
    {
        return static_cast<size_t>(index) < m_Materials.size() ? m_Materials[static_cast<size_t>(index)] : 0;
    }
    int32_t GetSubMeshIndexForMaterial(int32_t index) const override { return m_SubMeshes[static_cast<size_t>(index)]; }
    void RefreshSceneNode() override {}
    void SetSceneHandle(int32_t) override {}

private:
    uint32_t m_Layer;
    std::vector<int32_t> m_SubMeshes;
    std::vector<int32_t> m_Materials;
};

bool PrepareBox(BaseRenderer&, RenderNode& node, RenderNodeJobContext&)
{
    node.drawCallback = &RecordDraw;
    return true;
}

class ProjectorTest : public LightingTest
{
protected:
    void SetUp() override
    {
        RegisterRenderNodePrepareFunction(kTestRendererType, &PrepareRenderNodesOnMainThread<&PrepareBox>);
        SetRenderMaterialOps(&s_Materials);
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        camera = go->QueryComponent<Camera>();
        material = ObjectProduce<Material>();
        s_Draws.clear();
    }
    void TearDown() override
    {
        queue.Clear();
        DestroyObjectAndFree(material);
        SetRenderMaterialOps(nullptr);
        RegisterRenderNodePrepareFunction(kTestRendererType, nullptr);
        LightingTest::TearDown();
    }
    // Looks down +z from the origin.
    ProjectorSettings Projector() const
    {
        ProjectorSettings p;
        p.nearClipPlane = 1.0f;
        p.farClipPlane = 11.0f;
        p.fieldOfView = 30.0f;
        p.materialID = material->GetInstanceID();
        p.ignoreLayers = 1u << 4;
        return p;
    }
    Camera* camera = nullptr;
    Material* material = nullptr;
    RenderNodeQueue queue;
};

Vector3f Project(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
    return Vector3f(r.x / r.w, r.y / r.w, r.z / r.w);
}
} // namespace

// A point on the axis lands in the middle of the projected picture; distance reads 0 at the projector and
// 1 at the far plane, the clip value 0 at the near plane and 1 at the far one; both projections apply.
TEST_F(ProjectorTest, MatricesMapTheFrustumToTextureAndDepthRanges)
{
    for (bool orthographic : {false, true})
    {
        SCOPED_TRACE(orthographic);
        ProjectorSettings p = Projector();
        p.orthographic = orthographic;
        p.orthographicSize = 2.0f;
        p.aspectRatio = 2.0f;
        ProjectorDrawData d = {};
        ComputeProjectorMatrices(p, *material, d);
        const Vector3f centre = Project(d.projectorMatrix, Vector3f(0, 0, 6));
        EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
        EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
        EXPECT_NEAR(d.distanceMatrix.MultiplyPoint3(Vector3f(3, 2, 11)).x, 1.0f, 1e-5f);
        EXPECT_NEAR(d.clipMatrix.MultiplyPoint3(Vector3f(0, 0, 1)).x, 0.0f, 1e-5f);
        EXPECT_NEAR(d.clipMatrix.MultiplyPoint3(Vector3f(0, 0, 11)).x, 1.0f, 1e-5f);
        if (orthographic)
        {
            // The picture's right edge is size x aspect off the axis.
            EXPECT_NEAR(Project(d.projectorMatrix, Vector3f(4, 0, 6)).x, 1.0f, 1e-5f);
        }
    }
}

// Only renderers inside the frustum and off the ignored layers are drawn again, once per slot's sub-mesh
// and pass, with the projector matrices set; a frustum that touches nothing adds no node.
TEST_F(ProjectorTest, TheNodeRedrawsTheRenderersInsideItsFrustum)
{
    BoxRenderer inside(Vector3f(0, 0, 5), 1, {0, 2});
    BoxRenderer behind(Vector3f(0, 0, -5), 1, {0});
    BoxRenderer ignored(Vector3f(0, 0, 6), 4, {0});
    BoxRenderer farther(Vector3f(0, 0, 8), 3, {1});
    for (BoxRenderer* r : {&inside, &behind, &ignored, &farther})
        queue.Add(*r, r->GetLayer());

    RenderNode node = {};
    ProjectorSettings p = Projector();
    ASSERT_TRUE(AddProjectorRenderNode(77, node, p, queue, *camera));
    EXPECT_EQ(node.layer, 77u);
    ProjectorDrawData& d = *static_cast<ProjectorDrawData*>(node.customData);
    EXPECT_EQ(d.nodeCount, 2);
    d.passCount = 2;

    TraceGfxDevice device;
    device.SetWorldMatrix(Matrix4x4f::identity);
    node.drawCallback(node, 0, device);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {1, 0}, {1, 1}};
    ASSERT_EQ(s_Draws.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(s_Draws[i].subset, expected[i].first);
        EXPECT_EQ(s_Draws[i].pass, expected[i].second);
    }
    int32_t projector = -1;
    ASSERT_TRUE(FindBuiltinMatrix("orvix_Projector", &projector));
    // The last node drawn sits at z = 8: its projected centre is mid-picture.
    const Vector3f centre = Project(device.GetBuiltinMatrix(projector), Vector3f(0, 0, 0));
    EXPECT_NEAR(centre.x, 0.5f, 1e-4f);
    ReleaseProjectorNode(node);

    p.worldToLocal.SetPosition(Vector3f(100, 0, 0));
    RenderNode untouched = {};
    EXPECT_FALSE(AddProjectorRenderNode(1, untouched, p, queue, *camera));
    EXPECT_EQ(untouched.drawCallback, nullptr);
}

// Registered projectors append their callback nodes after the renderers' nodes, in key order; one that
// projects onto nothing appends none.
TEST_F(ProjectorTest, RegisteredProjectorsAppendCallbackNodesInKeyOrder)
{
    BoxRenderer inside(Vector3f(0, 0, 5), 1, {0});
    queue.Add(inside, inside.GetLayer());
    ProjectorSettings onto = Projector();
    ProjectorSettings away = Projector();
    away.worldToLocal.SetPosition(Vector3f(100, 0, 0));
    RegisterProjector(9, onto);
    RegisterProjector(3, away);
    RegisterProjector(5, onto);
    EXPECT_EQ(queue.AddProjectorNodes(*camera), 2u);
    for (uint32_t key : {9u, 3u, 5u})
        UnregisterProjector(key);
    const RenderManager& manager = GetRenderManager();
    EXPECT_TRUE(manager.GetProjectors().empty());
    ASSERT_EQ(queue.GetNodeCount(), 3u);
    EXPECT_EQ(queue.GetProjectorNodeCount(), 2u);
    EXPECT_EQ(queue.GetNode(0).nodeKind, kRenderNodeFromRenderer);
    for (size_t i : {1u, 2u})
    {
        EXPECT_EQ(queue.GetNode(i).nodeKind, kRenderNodeCallback);
        EXPECT_EQ(queue.GetNode(i).drawCallback, &DrawProjectorNode);
    }
    EXPECT_EQ(queue.GetNode(1).layer, 5u);
    EXPECT_EQ(queue.GetNode(2).layer, 9u);
}

// A preparation appends the projectors' nodes after its renderers' only when asked to, and only when it
// had renderers to prepare; its answer says whether the queue changed.
TEST_F(ProjectorTest, APreparationAppendsProjectorNodesOnlyWhenAskedAndNotEmpty)
{
    BoxRenderer inside(Vector3f(0, 0, 5), 1, {0});
    const RenderNodeQueue::RendererEntry entry = {&inside, inside.GetLayer()};
    // The registry keeps the settings by reference: they outlive every preparation below.
    const ProjectorSettings settings = Projector();
    RegisterProjector(5, settings);
    struct Case
    {
        uint32_t options;
        size_t entries;
        size_t nodes;
        size_t projectorNodes;
    };
    for (const Case& c : {Case{0, 1, 1, 0}, Case{kPrepareRenderNodesWithProjectors, 1, 2, 1}, Case{kPrepareRenderNodesWithProjectors, 0, 0, 0}})
    {
        SCOPED_TRACE(testing::Message() << "options " << c.options << ", entries " << c.entries);
        RenderNodePreparation* preparation = ScheduleRenderNodePreparation(queue, &entry, c.entries, c.options, camera);
        EXPECT_EQ(preparation == nullptr, c.entries == 0);
        EXPECT_EQ(FinishRenderNodePreparation(preparation), c.nodes != 0);
        ASSERT_EQ(queue.GetNodeCount(), c.nodes);
        EXPECT_EQ(queue.GetProjectorNodeCount(), c.projectorNodes);
        EXPECT_EQ(queue.GetPreparedNodeCount(), c.entries);
        if (c.projectorNodes)
        {
            EXPECT_EQ(queue.GetNode(1).nodeKind, kRenderNodeCallback);
        }
        queue.Clear();
    }
    UnregisterProjector(5);
}

// Only renderers are projected onto: neither the node being set up nor an earlier projector's node (both
// without bounds of their own, at the origin) counts as a hit, even inside the frustum.
TEST_F(ProjectorTest, OnlyRenderersCountAsHits)
{
    ProjectorSettings atOrigin = Projector();
    atOrigin.worldToLocal.SetPosition(Vector3f(0, 0, 5));
    BoxRenderer outside(Vector3f(0, 0, 100), 1, {0});
    queue.Add(outside, outside.GetLayer());
    RegisterProjector(2, atOrigin);
    EXPECT_EQ(queue.AddProjectorNodes(*camera), 0u);
    EXPECT_EQ(queue.GetNodeCount(), 1u);
    queue.Clear();

    BoxRenderer inside(Vector3f(0, 0, 0), 1, {0});
    queue.Add(inside, inside.GetLayer());
    RegisterProjector(1, atOrigin);
    const size_t added = queue.AddProjectorNodes(*camera);
    UnregisterProjector(1);
    UnregisterProjector(2);
    ASSERT_EQ(added, 2u);
    for (size_t i : {1u, 2u})
    {
        const ProjectorDrawData& d = *static_cast<const ProjectorDrawData*>(queue.GetNode(i).customData);
        ASSERT_EQ(d.nodeCount, 1) << i;
        EXPECT_EQ(d.nodes[0], 0u) << i;
    }
}

// A mirrored renderer is redrawn with its winding flipped, as the render loops draw it, and the device
// is left unmirrored afterwards.
TEST_F(ProjectorTest, AMirroredRendererIsRedrawnMirrored)
{
    BoxRenderer inside(Vector3f(0, 0, 5), 1, {0});
    queue.Add(inside, inside.GetLayer());
    queue.GetNode(0).transformKind |= 4;
    RenderNode node = {};
    ASSERT_TRUE(AddProjectorRenderNode(1, node, Projector(), queue, *camera));
    static_cast<ProjectorDrawData*>(node.customData)->passCount = 1;
    TraceGfxDevice device;
    node.drawCallback(node, 0, device);
    ReleaseProjectorNode(node);
    ASSERT_EQ(s_Draws.size(), 1u);
    const std::string& log = device.GetLog();
    const size_t on = log.find("SetWorldMatrixAndType([1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1], 4)");
    ASSERT_NE(on, std::string::npos);
    EXPECT_NE(log.find("SetMirroredWorld(false)", on), std::string::npos);
}

// No node without a material, for a camera whose culling mask leaves out the projector's layer, or for a
// camera that replaces its shaders; the free node stays as it was.
TEST_F(ProjectorTest, ACameraThatCannotTakeTheProjectionGetsNoNode)
{
    BoxRenderer inside(Vector3f(0, 0, 5), 1, {0});
    queue.Add(inside, inside.GetLayer());
    Shader* replacement = ObjectProduce<Shader>();
    struct Case
    {
        const char* name;
        bool material;
        uint32_t cullingMask;
        bool replaces;
        bool added;
    };
    const Case cases[] = {
        {"sees the projector", true, ~0u, false, true},
        {"no material", false, ~0u, false, false},
        {"layer culled", true, ~(1u << 3), false, false},
        {"replaces shaders", true, ~0u, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProjectorSettings p = Projector();
        p.layer = 3;
        if (!c.material)
            p.materialID = replacement->GetInstanceID();
        camera->SetCullingMask(c.cullingMask);
        camera->SetReplacementShader(c.replaces ? replacement->GetInstanceID() : 0, 0);
        RenderNode node = {};
        node.layer = 12345;
        EXPECT_EQ(AddProjectorRenderNode(7, node, p, queue, *camera), c.added);
        if (c.added)
            ReleaseProjectorNode(node);
        else
        {
            EXPECT_EQ(node.layer, 12345u);
            EXPECT_EQ(node.drawCallback, nullptr);
        }
    }
    camera->SetReplacementShader(0, 0);
    camera->SetCullingMask(~0u);
    DestroyObjectAndFree(replacement);
}

// A slot whose own material's shader ignores projectors is not drawn again; the node holds one reference
// of the projector material's data, which its release gives back.
TEST_F(ProjectorTest, ASlotWhoseShaderIgnoresProjectorsIsSkipped)
{
    // A device that takes the test's programs, so the shaders build.
    struct BuildingDevice
    {
        BuildingDevice()
        {
            ResetGraphicsCaps();
            GraphicsCaps& caps = GetGraphicsCaps();
            caps.gles.acceptedProgramTypes[0] = 4;
            caps.gles.acceptedProgramTypeCount = 1;
            device.SetRenderer(kGfxRendererOpenGLES3);
            SetGfxDevice(&device);
            SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
        }
        ~BuildingDevice()
        {
            SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
            SetGfxDevice(nullptr);
            ResetGraphicsCaps();
        }
        TraceGfxDevice device;
    } building;
    std::vector<Object*> objects;
    auto makeMaterial = [&](bool ignoresProjectors) {
        SerializedShader* form = shadertest::MakeForm("Test/Projected", {{shadertest::PassSpec()}});
        if (ignoresProjectors)
            form->m_SubShaders[0].m_Tags.Set(ShaderTagNameToId("IgnoreProjector"), ShaderTagNameToId("True"));
        Shader* shader = ObjectProduce<Shader>();
        shader->SetStoredForm(form, dynamic_array<uint8_t>(kMemTempAlloc));
        shader->EnsureReady();
        Material* m = ObjectProduce<Material>();
        MaterialSetShader(*m, shader);
        objects.insert(objects.begin(), {m, shader});
        return m;
    };
    Material* ignores = makeMaterial(true);
    Material* plain = makeMaterial(false);
    ProjectorSettings p = Projector();
    p.materialID = makeMaterial(false)->GetInstanceID();
    Material& projected = *static_cast<Material*>(objects.front());
    ASSERT_TRUE(MaterialGetShader(*ignores)->GetRuntimeForm()->ignoreProjector);

    BoxRenderer inside(Vector3f(0, 0, 5), 1, {3, 5}, {ignores->GetInstanceID(), plain->GetInstanceID()});
    queue.Add(inside, inside.GetLayer());
    SharedMaterialData* data = MaterialGetSharedData(projected);
    ASSERT_NE(data, nullptr);
    const int32_t held = data->GetRefCount();
    RenderNode node = {};
    ASSERT_TRUE(AddProjectorRenderNode(1, node, p, queue, *camera));
    EXPECT_EQ(data->GetRefCount(), held + 1);
    EXPECT_EQ(static_cast<const ProjectorDrawData*>(node.customData)->passCount, 1);
    node.drawCallback(node, 0, building.device);
    ReleaseProjectorNode(node);
    EXPECT_EQ(data->GetRefCount(), held);
    data->Release();
    ASSERT_EQ(s_Draws.size(), 1u);
    EXPECT_EQ(s_Draws[0].subset, 5);

    queue.Clear();
    for (Object* object : objects)
        DestroyObjectAndFree(object);
}
