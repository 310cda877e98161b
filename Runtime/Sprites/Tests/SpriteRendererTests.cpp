#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/AnimationBinding.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Sprites/SpriteRenderNode.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Runtime/Sprites/Tests/SpriteTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
// "name:type:bytes" of each child.
std::vector<std::string> ChildTypes(TypeTreeIterator node)
{
    std::vector<std::string> out;
    for (TypeTreeIterator child = node.FirstChild(); child; child = child.Next())
        out.push_back(std::string(child.Name()) + ":" + child.Type() + ":" + std::to_string(child.ByteSize()));
    return out;
}

// An animation module is handed the binding for sprite renderers under kind 23; without one nothing happens.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* type, int32_t kind, const IAnimationBinding* binding) override { calls.push_back({type, kind, binding}); }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
    struct Call
    {
        const Type* type;
        int32_t kind;
        const IAnimationBinding* binding;
    };
    std::vector<Call> calls;
};

// The binding the engine registered at start-up, or one registered here for the test's length.
struct RegisteredBinding
{
    RegisteredBinding()
    {
        if (GetSpriteRendererAnimationBinding() == nullptr)
        {
            RegisterSpriteRendererAnimationBinding(&animation);
            own = true;
        }
    }
    ~RegisteredBinding()
    {
        if (own)
            ReleaseSpriteRendererAnimationBinding();
    }
    const IAnimationBinding& Get() const { return *GetSpriteRendererAnimationBinding(); }
    RecordingAnimation animation;
    bool own = false;
};

class SpriteRendererTest : public SpriteDeviceTest
{
protected:
    void TearDown() override
    {
        for (GameObject* go : m_Objects)
            DestroyGameObjectHierarchy(*go);
        SpriteDeviceTest::TearDown();
    }
    SpriteRenderer& MakeRenderer()
    {
        const char* const classes[] = {"Transform", "SpriteRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Sprite", classes);
        m_Objects.push_back(go);
        return *go->QueryComponent<SpriteRenderer>();
    }
    // A quad sprite of width x height pixels over a texture of that size.
    Sprite* MakeSprite(float width, float height, Vector2f pivot = Vector2f(0.5f, 0.5f), size_t vertexCount = 4, size_t indexCount = 6)
    {
        Sprite* sprite = Keep(ObjectProduce<Sprite>());
        sprite->SetRect(Rectf(0, 0, width, height));
        sprite->SetPivot(pivot);
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.texture = PPtr<Texture2D>(MakeTexture(static_cast<int32_t>(width), static_cast<int32_t>(height)));
        rd.textureRect = Rectf(0, 0, width, height);
        std::vector<Vector3f> positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
        positions.resize(vertexCount, Vector3f(0.5f, 0.5f, 0));
        std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
        for (size_t i = indices.size(); i < indexCount; ++i)
            indices.push_back(static_cast<uint16_t>(i % 3));
        indices.resize(indexCount);
        SetSpriteGeometry(*rd.mesh, positions, indices);
        sprite->AwakeFromLoad(kDefaultAwakeFromLoad);
        return sprite;
    }
    // Prepares one node the way a camera does and hands over its data; the queue cleans up.
    const SpriteNodeData* Prepare(SpriteRenderer& renderer)
    {
        m_Queue.Clear();
        if (!m_Queue.Add(renderer, 0))
            return nullptr;
        return static_cast<const SpriteNodeData*>(m_Queue.GetNode(0).customData);
    }

    std::vector<GameObject*> m_Objects;
    RenderNodeQueue m_Queue;
};

// Before a device reset every sliced render data drops its device buffers and the mask states are
// forgotten; once the device is back the three states are made on it again.
TEST_F(SpriteRendererTest, ADeviceResetInvalidatesSlicedDataAndRemakesTheMaskStates)
{
    SpriteRenderer& first = MakeRenderer();
    SpriteRenderer& second = MakeRenderer();
    for (SpriteRenderer* r : {&first, &second})
        r->GetSlicedRenderData().uvsDirty = r->GetSlicedRenderData().buffersDirty = 0;

    GetGfxDeviceCleanupCallbacks().Invoke();
    for (SpriteRenderer* r : {&first, &second})
        EXPECT_EQ(r->GetSlicedRenderData().buffersDirty, 1);
    const int made = CountCalls("CreateStencilState");
    GetGfxDeviceRecreatedCallbacks().Invoke();
    EXPECT_EQ(CountCalls("CreateStencilState"), made + 3);
}

TEST_F(SpriteRendererTest, ARendererTakesTheSizeOfItsFirstSpriteOnly)
{
    SpriteRenderer& renderer = MakeRenderer();
    EXPECT_EQ(renderer.GetRendererFlags().castShadows, 0u);
    EXPECT_EQ(renderer.GetRendererFlags().receiveShadows, 0u);
    EXPECT_EQ(renderer.GetSize().x, 1.0f);
    renderer.SetSprite(MakeSprite(200, 100)->GetInstanceID());
    EXPECT_FLOAT_EQ(renderer.GetSize().x, 2.0f);
    EXPECT_FLOAT_EQ(renderer.GetSize().y, 1.0f);
    EXPECT_TRUE(renderer.WasSpriteAssigned());
    renderer.SetSprite(MakeSprite(50, 50)->GetInstanceID());
    EXPECT_FLOAT_EQ(renderer.GetSize().x, 2.0f);
}

// A node prepared in an earlier frame may still be drawing with the sheet: a refresh writes a copy.
TEST_F(SpriteRendererTest, ARefreshLeavesASheetHeldByANodeUntouched)
{
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(32, 32)->GetInstanceID());
    ShaderPropertySheet* held = const_cast<ShaderPropertySheet*>(renderer.GetPropertySheet());
    ASSERT_NE(held, nullptr);
    held->AddRef();
    const uint32_t version = held->GetVersion();
    renderer.SetSprite(MakeSprite(64, 16)->GetInstanceID());
    EXPECT_NE(renderer.GetPropertySheet(), held);
    EXPECT_EQ(held->GetVersion(), version);
    held->Release();
}

namespace
{
Material* s_Pipeline2DMaterial = nullptr;
bool PipelineActive() { return true; }
Material* Pipeline2DMaterial(const char* method) { return std::strcmp(method, "GetDefault2DMaterial") == 0 ? s_Pipeline2DMaterial : nullptr; }
} // namespace

// A new renderer takes the built-in 2D material when the pipeline has one, else the configured sprite one.
TEST_F(SpriteRendererTest, ANewRendererTakesTheBuiltInTwoDimensionalMaterialFirst)
{
    s_Pipeline2DMaterial = Keep(ObjectProduce<Material>());
    const ScriptablePipelineHooks hooks = {&PipelineActive, &Pipeline2DMaterial, nullptr, nullptr, nullptr};
    SetScriptablePipelineHooks(&hooks);
    SpriteRenderer& renderer = MakeRenderer();
    SetScriptablePipelineHooks(nullptr);
    EXPECT_EQ(renderer.GetMaterialCount(), 1);
    EXPECT_EQ(renderer.GetMaterial(0).GetInstanceID(), s_Pipeline2DMaterial->GetInstanceID());
    s_Pipeline2DMaterial = nullptr;
}

TEST_F(SpriteRendererTest, SlicedBoundsFollowSizePivotAndFlip)
{
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(100, 100)->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeSliced);
    renderer.SetSize(Vector2f(2, 1));
    renderer.SetFlip(true, false);
    AABB box = renderer.GetLocalAABB();
    EXPECT_FLOAT_EQ(box.m_Center.x, 0.0f);
    EXPECT_FLOAT_EQ(box.m_Extent.x, 1.0f);
    EXPECT_FLOAT_EQ(box.m_Extent.y, 0.5f);
    EXPECT_FLOAT_EQ(box.m_Extent.z, 0.1f);

    SpriteRenderer& cornered = MakeRenderer();
    cornered.SetSprite(MakeSprite(100, 100, Vector2f(0, 0))->GetInstanceID());
    cornered.SetDrawMode(kSpriteDrawModeSliced);
    cornered.SetSize(Vector2f(2, 1));
    cornered.SetFlip(true, false);
    box = cornered.GetLocalAABB();
    EXPECT_FLOAT_EQ(box.m_Center.x - box.m_Extent.x, -2.0f);
    EXPECT_FLOAT_EQ(box.m_Center.x + box.m_Extent.x, 0.0f);
    // The sliced mesh is what gets drawn.
    EXPECT_EQ(cornered.GetDrawnRenderData(), &cornered.GetSlicedRenderData());
    EXPECT_EQ(cornered.GetSlicedRenderData().mesh->vertexData.GetVertexCount(), 4u);
}

TEST_F(SpriteRendererTest, AChangedDrawModeKeepsTheWorldSizeOnAPlainAwake)
{
    Sprite* sprite = MakeSprite(100, 100);
    // The stored form of a sliced renderer at twice the sprite's size.
    SpriteRenderer& sliced = MakeRenderer();
    sliced.SetSprite(sprite->GetInstanceID());
    sliced.SetDrawMode(kSpriteDrawModeSliced);
    sliced.SetSize(Vector2f(2, 2));
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(sliced, stored, kIgnoreHierarchyLinks));
    for (AwakeFromLoadMode mode : {kDefaultAwakeFromLoad, kAwakeFromLoadQueue})
    {
        SpriteRenderer& renderer = MakeRenderer();
        renderer.SetSprite(sprite->GetInstanceID());
        renderer.AwakeFromLoad(kDefaultAwakeFromLoad);
        // The renderer keeps its own game object.
        ASSERT_TRUE(ReadValueFromMemory(renderer, stored.data(), stored.size(), kIgnoreHierarchyLinks));
        renderer.AwakeFromLoad(mode);
        const Vector3f scale = TransformGetLocalScale(*renderer.GetGameObject().QueryComponent<Transform>());
        EXPECT_FLOAT_EQ(scale.x, mode == kDefaultAwakeFromLoad ? 0.5f : 1.0f) << mode;
        EXPECT_FLOAT_EQ(renderer.GetLocalAABB().m_Extent.x, 1.0f);
    }
}

TEST_F(SpriteRendererTest, NodesCarryTheRendererValuesAndRefuseASecondMaterial)
{
    SpriteRenderer& renderer = MakeRenderer();
    Sprite* sprite = MakeSprite(64, 64);
    renderer.SetSprite(sprite->GetInstanceID());
    renderer.SetColor(ColorRGBA(1, 0.5f, 0.25f, 1));
    renderer.SetMaskInteraction(kSpriteMaskVisibleOutside);
    const SpriteNodeData* data = Prepare(renderer);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->color.g, 0.5f);
    EXPECT_EQ(data->maskInteraction, kSpriteMaskVisibleOutside);
    EXPECT_EQ(m_Queue.GetNode(0).customValue, sprite->GetSpriteID());
    EXPECT_TRUE(sprite->IsRenderDataReady());
    renderer.SetColor(ColorRGBA(0, 0, 0, 1));
    EXPECT_EQ(Prepare(renderer)->color.r, 0.0f);

    // Sprites mirror through their flip flags: a negative scale leaves the node's winding alone, and the
    // node takes no probes.
    TransformSetLocalScale(*renderer.GetGameObject().QueryComponent<Transform>(), Vector3f(-1, 1, 1));
    renderer.UpdateTransformInfo();
    ASSERT_NE(Prepare(renderer), nullptr);
    EXPECT_EQ(m_Queue.GetNode(0).transformKind & 4u, 0u);
    EXPECT_EQ(m_Queue.GetNode(0).rendererFlags.lightProbeUsage, 0u);
    EXPECT_EQ(m_Queue.GetNode(0).lightProbeProxyIndex, -1);

    renderer.SetMaterialCount(2);
    LogCapture log;
    EXPECT_EQ(Prepare(renderer), nullptr);
    EXPECT_TRUE(log.Has("Sprite has more than 1 material attached to its SpriteRenderer. Use Debug Inspector to reset the SpriteRenderer's material list."));
}

// Prepared in a job, a renderer only reads: one whose geometry still has to be uploaded, and one with
// something to report, go back to the main thread, which prepares them after the job's own nodes.
TEST_F(SpriteRendererTest, AJobPreparesReadySpritesAndHandsTheRestToTheMainThread)
{
    Sprite* pending = MakeSprite(64, 64);
    Sprite* ready = MakeSprite(32, 32);
    ASSERT_TRUE(ready->PrepareRenderData(true));
    ASSERT_TRUE(ready->IsRenderDataReady());
    ASSERT_FALSE(pending->IsRenderDataReady());
    Sprite* broken = MakeSprite(16, 16);
    ASSERT_TRUE(broken->PrepareRenderData(true));
    broken->GetRenderData().mesh->subMeshes.push_back(SubMesh());

    SpriteRenderer& first = MakeRenderer();
    first.SetSprite(pending->GetInstanceID());
    SpriteRenderer& second = MakeRenderer();
    second.SetSprite(ready->GetInstanceID());
    SpriteRenderer& third = MakeRenderer();
    third.SetSprite(broken->GetInstanceID());
    const RenderNodeQueue::RendererEntry entries[3] = {{&first, 1}, {&second, 2}, {&third, 3}};
    m_Queue.Clear();
    LogCapture log;
    m_Queue.AddRenderers(entries, 3);
    ASSERT_EQ(m_Queue.GetNodeCount(), 2u);
    EXPECT_EQ(m_Queue.GetNode(0).renderer, &second) << "prepared in the job";
    EXPECT_EQ(m_Queue.GetNode(0).layer, 2u);
    EXPECT_EQ(m_Queue.GetNode(1).renderer, &first) << "handed back, uploaded on the main thread";
    EXPECT_EQ(m_Queue.GetNode(1).layer, 1u);
    EXPECT_TRUE(pending->IsRenderDataReady());
    EXPECT_EQ(log.Count("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite."), 1u) << "reported once, by the main thread";
    m_Queue.Clear();
}

// A sliced renderer's mesh is rebuilt with both of its render data's flags raised, and uploading clears
// only the buffers' one: job preparation never takes it, the main thread draws it after the job's nodes.
TEST_F(SpriteRendererTest, ASlicedRendererIsAlwaysPreparedOnTheMainThread)
{
    Sprite* sprite = MakeSprite(64, 64);
    SpriteRenderer& sliced = MakeRenderer();
    sliced.SetSprite(sprite->GetInstanceID());
    sliced.SetDrawMode(kSpriteDrawModeSliced);
    ASSERT_TRUE(sliced.PrepareForDrawing(false));
    EXPECT_EQ(sliced.GetSlicedRenderData().buffersDirty, 0);
    EXPECT_FALSE(sliced.PrepareForDrawing(true));
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    SpriteRenderer& simple = MakeRenderer();
    simple.SetSprite(sprite->GetInstanceID());
    const RenderNodeQueue::RendererEntry entries[2] = {{&sliced, 1}, {&simple, 2}};
    m_Queue.Clear();
    m_Queue.AddRenderers(entries, 2);
    ASSERT_EQ(m_Queue.GetNodeCount(), 2u);
    EXPECT_EQ(m_Queue.GetNode(0).renderer, &simple) << "prepared in the job";
    EXPECT_EQ(m_Queue.GetNode(1).renderer, &sliced) << "handed back";
    EXPECT_EQ(static_cast<const SpriteNodeData*>(m_Queue.GetNode(1).customData)->mesh, sliced.GetSlicedRenderData().mesh);
    m_Queue.Clear();
}

// The job preparation's slot holds its material's shared data; a material whose data is not built yet
// sends the renderer to the main thread, which builds it.
TEST_F(SpriteRendererTest, JobPreparedSlotsHoldTheirMaterialsSharedData)
{
    Sprite* sprite = MakeSprite(32, 32);
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Sprites/Test", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    Material* built = ObjectProduce<Material>();
    MaterialSetShader(*built, shader);
    SharedMaterialData* data = MaterialGetSharedData(*built);
    ASSERT_NE(data, nullptr);
    Material* unbuilt = ObjectProduce<Material>();
    MaterialSetShader(*unbuilt, shader);
    // Its state keys go stale: a job may not rebuild them.
    MaterialEnableKeyword(*unbuilt, "SPRITE_TEST");
    if (SharedMaterialData* ready = MaterialTryGetSharedData(*unbuilt))
    {
        ready->Release();
        FAIL() << "the material's data should wait for the main thread";
    }
    SpriteRenderer& first = MakeRenderer();
    first.SetSprite(sprite->GetInstanceID());
    first.SetMaterial(0, PPtr<Material>(built->GetInstanceID()));
    SpriteRenderer& second = MakeRenderer();
    second.SetSprite(sprite->GetInstanceID());
    second.SetMaterial(0, PPtr<Material>(unbuilt->GetInstanceID()));
    const RenderNodeQueue::RendererEntry entries[2] = {{&second, 2}, {&first, 1}};
    m_Queue.Clear();
    m_Queue.AddRenderers(entries, 2);
    ASSERT_EQ(m_Queue.GetNodeCount(), 2u);
    EXPECT_EQ(m_Queue.GetNode(0).renderer, &first) << "prepared in the job";
    EXPECT_EQ(m_Queue.GetMaterial(m_Queue.GetNode(0), 0).sharedData, data);
    EXPECT_EQ(m_Queue.GetNode(1).renderer, &second) << "handed back";
    EXPECT_NE(m_Queue.GetMaterial(m_Queue.GetNode(1), 0).sharedData, nullptr);
    m_Queue.Clear();
    data->Release();
    DestroyObjectAndFree(built);
    DestroyObjectAndFree(unbuilt);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// A renderer with nothing to draw (no sprite, incomplete geometry, no texture) is passed over before its
// node's materials are filled, on the main thread and in a job: its stale material is not rebuilt. One whose
// material a job cannot take gives back the mesh it took before it goes to the main thread.
TEST_F(SpriteRendererTest, NothingToDrawBuildsNoMaterialAndAHandedBackRendererKeepsNoMesh)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Sprites/Test", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    // Its state keys go stale: only a main-thread fill rebuilds them.
    auto staleMaterial = [&]() {
        Material* material = ObjectProduce<Material>();
        MaterialSetShader(*material, shader);
        if (SharedMaterialData* data = MaterialGetSharedData(*material))
            data->Release();
        MaterialEnableKeyword(*material, "SPRITE_TEST");
        return material;
    };
    auto built = [](Material& material) {
        SharedMaterialData* data = MaterialTryGetSharedData(material);
        if (data)
            data->Release();
        return data != nullptr;
    };
    Sprite* incomplete = MakeSprite(16, 16);
    incomplete->GetRenderData().mesh->subMeshes.push_back(SubMesh());
    Sprite* untextured = MakeSprite(16, 16);
    untextured->GetRenderData().texture = PPtr<Texture2D>();
    struct Case
    {
        const char* name;
        Sprite* sprite;
        bool inJob;
    };
    const Case cases[] = {
        {"no sprite, main thread", nullptr, false},
        {"no sprite, job", nullptr, true},
        {"incomplete geometry, main thread", incomplete, false},
        {"incomplete geometry, job", incomplete, true},
        {"no texture, main thread", untextured, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Material* material = staleMaterial();
        ASSERT_FALSE(built(*material));
        SpriteRenderer& renderer = MakeRenderer();
        if (c.sprite)
            renderer.SetSprite(c.sprite->GetInstanceID());
        renderer.SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
        LogCapture log;
        m_Queue.Clear();
        if (c.inJob)
        {
            const RenderNodeQueue::RendererEntry entry = {&renderer, 0};
            m_Queue.AddRenderers(&entry, 1);
        }
        else
            m_Queue.Add(renderer, 0);
        EXPECT_EQ(m_Queue.GetNodeCount(), 0u);
        EXPECT_FALSE(built(*material));
        m_Queue.Clear();
        DestroyObjectAndFree(material);
    }

    // The job takes the mesh, finds the material stale and hands the renderer back: only the main
    // thread's node holds the mesh then.
    Sprite* sprite = MakeSprite(32, 32);
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    Material* material = staleMaterial();
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(sprite->GetInstanceID());
    renderer.SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
    const int32_t held = sprite->GetRenderData().mesh->refCount.load();
    const RenderNodeQueue::RendererEntry entry = {&renderer, 0};
    m_Queue.Clear();
    m_Queue.AddRenderers(&entry, 1);
    ASSERT_EQ(m_Queue.GetNodeCount(), 1u);
    EXPECT_TRUE(built(*material)) << "handed back and built by the main thread";
    EXPECT_EQ(sprite->GetRenderData().mesh->refCount.load(), held + 1);
    m_Queue.Clear();
    EXPECT_EQ(sprite->GetRenderData().mesh->refCount.load(), held);
    DestroyObjectAndFree(material);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
}

// On the job workers: several ranges of renderers, every one of them a node exactly once.
TEST_F(SpriteRendererTest, ConcurrentJobRangesPrepareEveryRendererOnce)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    Sprite* ready = MakeSprite(32, 32);
    ASSERT_TRUE(ready->PrepareRenderData(true));
    Sprite* pending = MakeSprite(64, 64);
    std::vector<RenderNodeQueue::RendererEntry> entries;
    for (uint32_t i = 0; i < 300; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite((i % 50 == 0 ? pending : ready)->GetInstanceID());
        entries.push_back({&r, i});
    }
    m_Queue.Clear();
    m_Queue.AddRenderers(entries.data(), entries.size());
    ASSERT_EQ(m_Queue.GetNodeCount(), entries.size());
    std::vector<int> seen(entries.size(), 0);
    for (size_t n = 0; n < m_Queue.GetNodeCount(); ++n)
    {
        const RenderNode& node = m_Queue.GetNode(n);
        ASSERT_LT(node.layer, seen.size());
        EXPECT_EQ(node.renderer, entries[node.layer].renderer);
        ++seen[node.layer];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(entries.size()));
    m_Queue.Clear();
    if (ownJobSystem)
        ShutdownJobSystem();
}

TEST_F(SpriteRendererTest, IncompleteGeometryIsReportedAndDrawsNothing)
{
    SpriteRenderer& renderer = MakeRenderer();
    Sprite* sprite = MakeSprite(64, 64);
    sprite->GetRenderData().mesh->subMeshes.push_back(SubMesh());
    renderer.SetSprite(sprite->GetInstanceID());
    LogCapture log;
    EXPECT_EQ(Prepare(renderer), nullptr);
    EXPECT_TRUE(log.Has("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite."));
}

// A sprite whose stored geometry was refused on load (here a vertex count its block cannot hold) makes no
// node on the main thread or in a job; a tiled renderer draws only the mesh it makes from the kept rectangle.
TEST_F(SpriteRendererTest, ASpriteWhoseGeometryWasNotLoadedDrawsNothingOfIt)
{
    Sprite* model = MakeSprite(64, 64);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*model, bytes));
    const uint32_t header[2] = {0x09, 4}, damaged = 4000;
    size_t counted = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, header, 8) == 0)
            counted = i + 4;
    ASSERT_NE(counted, 0u);
    std::memcpy(bytes.data() + counted, &damaged, 4);
    Sprite* sprite = Keep(ObjectProduce<Sprite>());
    {
        LogCapture log;
        ReadValueFromMemory(*sprite, bytes.data(), bytes.size());
        ASSERT_TRUE(log.Has("Sprite render data was not loaded: its vertex data is shorter than its channel layout."));
    }
    sprite->GetRenderData().texture = model->GetRenderData().texture;
    sprite->AwakeFromLoad(kDefaultAwakeFromLoad);
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(sprite->GetInstanceID());

    LogCapture log;
    EXPECT_EQ(Prepare(renderer), nullptr);
    ASSERT_TRUE(sprite->IsRenderDataReady());
    const RenderNodeQueue::RendererEntry entries[1] = {{&renderer, 1}};
    m_Queue.Clear();
    m_Queue.AddRenderers(entries, 1);
    EXPECT_EQ(m_Queue.GetNodeCount(), 0u) << "handed back by the job, refused by the main thread";
    EXPECT_EQ(log.Count("Incomplete mesh data in Sprite. Please reimport or recreate the Sprite."), 2u);

    renderer.SetDrawMode(kSpriteDrawModeTiled);
    const SpriteNodeData* data = Prepare(renderer);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->mesh, renderer.GetSlicedRenderData().mesh);
    EXPECT_EQ(sprite->GetRenderData().mesh->vertexData.GetVertexCount(), 0u);
    m_Queue.Clear();
}

TEST_F(SpriteRendererTest, ANodeOutlivesItsSpriteAndTheRendererForgetsIt)
{
    SpriteRenderer& renderer = MakeRenderer();
    Sprite* sprite = ObjectProduce<Sprite>();
    // Borrowed from a kept sprite: its texture and quad.
    Sprite* model = MakeSprite(64, 64);
    sprite->SetRect(model->GetRect());
    sprite->GetRenderData().texture = model->GetRenderData().texture;
    MeshSharedDataRelease(sprite->GetRenderData().mesh);
    sprite->GetRenderData().mesh = model->GetRenderData().AcquireWritableMeshData();
    sprite->AwakeFromLoad(kDefaultAwakeFromLoad);
    renderer.SetSprite(sprite->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeTiled);
    const SpriteNodeData* data = Prepare(renderer);
    ASSERT_NE(data, nullptr);
    const SharedMeshData* drawn = data->mesh;
    DestroyObjectAndFree(sprite);
    EXPECT_EQ(renderer.GetCachedSprite(), nullptr);
    // The node still holds its geometry.
    EXPECT_EQ(drawn->subMeshes.size(), 1u);
    EXPECT_GT(drawn->vertexData.GetVertexCount(), 0u);
    m_Queue.Clear();
    renderer.Refresh();
    EXPECT_EQ(renderer.GetSlicedRenderData().mesh->vertexData.GetVertexCount(), 0u);
    EXPECT_FALSE(renderer.WasSpriteAssigned());
}

// A renderer going away does not wait for its sliced mesh job: the job holds its own mesh reference and
// finishes on a worker after the renderer is gone.
TEST_F(SpriteRendererTest, DestroyingARendererLeavesItsPendingSlicingJobToTheWorkers)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(1);
    // Every worker is held, so the slicing job stays queued until the gate opens.
    const int32_t workers = GetJobQueueWorkerCount();
    struct Gate
    {
        std::atomic<int32_t> started{0};
        std::atomic<bool> open{false};
    } gate;
    std::vector<JobCompletionFence> held(static_cast<size_t>(workers));
    for (JobCompletionFence& fence : held)
        ASSERT_TRUE(ScheduleJob(fence, [](void* user) {
            Gate& g = *static_cast<Gate*>(user);
            g.started.fetch_add(1);
            while (!g.open.load())
                std::this_thread::yield();
        }, &gate));
    while (gate.started.load() < workers)
        std::this_thread::yield();

    SpriteRenderer& renderer = MakeRenderer();
    GameObject* go = m_Objects.back();
    m_Objects.pop_back();
    renderer.SetSprite(MakeSprite(64, 64)->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeSliced);
    SharedMeshData* mesh = renderer.GetSlicedRenderData().mesh;
    ASSERT_NE(mesh, nullptr);
    mesh->AddRef();
    DestroyGameObjectHierarchy(*go);
    // Ours and the queued job's.
    EXPECT_EQ(mesh->refCount.load(), 2);
    EXPECT_EQ(GetSlicedRenderDataCount(), 0u);

    gate.open.store(true);
    for (JobCompletionFence& fence : held)
        SyncFence(fence);
    while (mesh->refCount.load() != 1)
        if (!ExecuteOneJobIfAny())
            std::this_thread::yield();
    EXPECT_EQ(mesh->subMeshes.size(), 1u);
    EXPECT_EQ(mesh->vertexData.GetVertexCount(), 4u);
    MeshSharedDataRelease(mesh);
    if (ownJobSystem)
        ShutdownJobSystem();
}

// A refresh takes the sliced mesh for writing only once the previous slicing job is done with it: a copy
// taken while the job still holds its reference would read vertices the job is writing.
TEST_F(SpriteRendererTest, ARefreshWaitsForThePendingSlicingJobBeforeTakingTheMesh)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem(1);
    const int32_t workers = GetJobQueueWorkerCount();
    struct Gate
    {
        std::atomic<int32_t> started{0};
        std::atomic<bool> open{false};
    } gate;
    std::vector<JobCompletionFence> held(static_cast<size_t>(workers));
    for (JobCompletionFence& fence : held)
        ASSERT_TRUE(ScheduleJob(fence, [](void* user) {
            Gate& g = *static_cast<Gate*>(user);
            g.started.fetch_add(1);
            while (!g.open.load())
                std::this_thread::yield();
        }, &gate));
    while (gate.started.load() < workers)
        std::this_thread::yield();

    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(64, 64)->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeTiled);
    const SharedMeshData* pending = renderer.GetSlicedRenderData().mesh;
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->refCount.load(), 2) << "the queued job holds the record";
    renderer.SetSize(Vector2f(1.28f, 0.64f));
    // The waiting main thread ran the held-back job itself; the record was then unique and reused.
    EXPECT_EQ(renderer.GetSlicedRenderData().mesh, pending);

    gate.open.store(true);
    for (JobCompletionFence& fence : held)
        SyncFence(fence);
    renderer.GetDrawnRenderData();
    EXPECT_EQ(renderer.GetSlicedRenderData().mesh->refCount.load(), 1);
    EXPECT_EQ(renderer.GetSlicedRenderData().mesh->vertexData.GetVertexCount(), 8u);
    if (ownJobSystem)
        ShutdownJobSystem();
}

// Under the thread checker: refreshes in a row while the workers write each tiled mesh.
TEST_F(SpriteRendererTest, ConcurrentSlicingJobsAndRefreshesShareNoMeshRecord)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(64, 64)->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeTiled);
    for (int32_t i = 0; i < 40; ++i)
        renderer.SetSize(Vector2f(i % 2 ? 40.96f : 20.48f, 20.48f));
    renderer.GetDrawnRenderData();
    // 64 x 32 tiles of 0.64 units.
    EXPECT_EQ(renderer.GetSlicedRenderData().mesh->vertexData.GetVertexCount(), 64u * 32u * 4u);
    if (ownJobSystem)
        ShutdownJobSystem();
}

TEST(SpriteColorTest, ColoursGoToLinearSpaceOnlyWhenThePlayerRendersLinear)
{
    auto bytes = [](uint32_t packed) { return std::vector<uint32_t>{packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, packed >> 24}; };
    const ColorRGBA grey(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(bytes(SpriteColorToDeviceColor(grey, false)), (std::vector<uint32_t>{128, 128, 128, 128}));
    // 0.5 is about 0.214 in linear space; alpha stays.
    EXPECT_EQ(bytes(SpriteColorToDeviceColor(grey, true)), (std::vector<uint32_t>{55, 55, 55, 128}));
    // Over-bright and negative values clamp after the conversion.
    EXPECT_EQ(bytes(SpriteColorToDeviceColor(ColorRGBA(2, -1, 1, 1), true)), (std::vector<uint32_t>{255, 0, 255, 255}));
    // A NaN a script set becomes 0 in either space.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const bool linear : {false, true})
        EXPECT_EQ(bytes(SpriteColorToDeviceColor(ColorRGBA(nan, 1, nan, nan), linear)), (std::vector<uint32_t>{0, 255, 0, 0})) << linear;
}

TEST_F(SpriteRendererTest, TheStoredFieldsTakeSixtyBytesAfterTheRenderer)
{
    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(32, 32)->GetInstanceID());
    renderer.SetColor(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    renderer.SetDrawMode(kSpriteDrawModeTiled);
    renderer.SetMaskInteraction(kSpriteMaskVisibleInside);
    dynamic_array<uint8_t> whole(kMemTempAlloc), base(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(renderer, whole));
    ASSERT_TRUE(WriteValueToMemory(static_cast<Renderer&>(renderer), base));
    EXPECT_EQ(whole.size() - base.size(), 60u);

    SpriteRenderer& back = MakeRenderer();
    ASSERT_TRUE(ReadValueFromMemory(back, whole.data(), whole.size()));
    EXPECT_EQ(back.GetSpriteID(), renderer.GetSpriteID());
    // Not refreshed yet, the read renderer still animates from its stored reference.
    RegisteredBinding registered;
    BoundCurve bound;
    bound.targetObject = &back;
    EXPECT_EQ(registered.Get().GetObjectReferenceValue(bound), renderer.GetSpriteID());
    EXPECT_FLOAT_EQ(back.GetColor().a, 0.4f);
    EXPECT_EQ(back.GetDrawMode(), kSpriteDrawModeTiled);
    EXPECT_EQ(back.GetMaskInteraction(), kSpriteMaskVisibleInside);
    EXPECT_TRUE(back.WasSpriteAssigned());
}

// The described fields after the renderer's: names, type names, byte sizes and flags as stored files have
// them (align-after marks aside), with the vector's own flag on its node.
TEST_F(SpriteRendererTest, TheTypeTreeDescribesTheStoredFieldsInOrder)
{
    SpriteRenderer& renderer = MakeRenderer();
    TypeTree tree;
    BuildTypeTree(renderer, "SpriteRenderer", tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Name(), "Base");
    EXPECT_STREQ(root.Type(), "SpriteRenderer");
    TypeTreeIterator field = FindChild(root, "m_Sprite");
    ASSERT_TRUE(field);
    struct Row
    {
        const char* name;
        const char* type;
        int32_t bytes;
        uint32_t flags;
        bool alignAfter;
    };
    const Row rows[] = {
        {"m_Sprite", "PPtr<Sprite>", 12, 0, false},
        {"m_Color", "ColorRGBA", 16, 0, true},
        {"m_FlipX", "bool", 1, 0, false},
        {"m_FlipY", "bool", 1, 0, true},
        {"m_DrawMode", "int", 4, 0, false},
        {"m_Size", "Vector2f", 8, 0x200000, false},
        {"m_AdaptiveModeThreshold", "float", 4, 0, false},
        {"m_SpriteTileMode", "int", 4, 0, false},
        {"m_WasSpriteAssigned", "bool", 1, 0x800001, true},
        {"m_MaskInteraction", "int", 4, 0, false},
    };
    for (const Row& row : rows)
    {
        ASSERT_TRUE(field) << row.name;
        EXPECT_STREQ(field.Name(), row.name);
        EXPECT_STREQ(field.Type(), row.type) << row.name;
        EXPECT_EQ(field.ByteSize(), row.bytes) << row.name;
        EXPECT_EQ(field.MetaFlags() & ~uint32_t(kAlignBytesFlag), row.flags) << row.name;
        EXPECT_EQ((field.MetaFlags() & kAlignBytesFlag) != 0, row.alignAfter) << row.name;
        field = field.Next();
    }
    EXPECT_FALSE(field) << "nothing follows the mask interaction";

    const TypeTreeIterator sprite = FindChild(root, "m_Sprite");
    const TypeTreeIterator fileID = FindChild(sprite, "m_FileID"), pathID = FindChild(sprite, "m_PathID");
    ASSERT_TRUE(fileID && pathID);
    EXPECT_STREQ(fileID.Type(), "int");
    EXPECT_STREQ(pathID.Type(), "SInt64");
    const TypeTreeIterator size = FindChild(root, "m_Size");
    EXPECT_EQ(ChildTypes(size), (std::vector<std::string>{"x:float:4", "y:float:4"}));
    EXPECT_EQ(ChildTypes(FindChild(root, "m_Color")), (std::vector<std::string>{"r:float:4", "g:float:4", "b:float:4", "a:float:4"}));
}

// Data of another layout: the draw mode, tile mode, mask interaction and assigned flag are absent and the
// size's children come in the other order.
struct PartialSpriteRendererRecord
{
    static const char* GetTypeString() { return "SpriteRenderer"; }
    struct SwappedSize
    {
        static const char* GetTypeString() { return "Vector2f"; }
        float y = 0, x = 0;
        template<class T>
        void Transfer(T& transfer)
        {
            transfer.Transfer(y, "y");
            transfer.Transfer(x, "x");
        }
    };
    PPtr<Sprite> sprite;
    StoredColorRGBA color = {ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f)};
    uint8_t flipX = 1;
    SwappedSize size;
    float threshold = 0.125f;
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(sprite, "m_Sprite");
        transfer.Transfer(color, "m_Color");
        transfer.Align();
        transfer.TransferWithTypeString(flipX, "m_FlipX", "bool");
        transfer.Align();
        transfer.Transfer(size, "m_Size", 0x200000);
        transfer.Transfer(threshold, "m_AdaptiveModeThreshold");
    }
};

TEST_F(SpriteRendererTest, AConvertingReadTakesFieldsByNameAndKeepsWhatTheDataLacks)
{
    Sprite* stored = MakeSprite(16, 16);
    PartialSpriteRendererRecord record;
    record.sprite = PPtr<Sprite>(stored->GetInstanceID());
    record.size.x = 3;
    record.size.y = 7;
    const StoredRecord data = StoreRecord(record, "SpriteRenderer");

    SpriteRenderer& renderer = MakeRenderer();
    renderer.SetSprite(MakeSprite(32, 32)->GetInstanceID());
    renderer.SetDrawMode(kSpriteDrawModeTiled);
    renderer.SetTileMode(1, 0.5f);
    renderer.SetMaskInteraction(kSpriteMaskVisibleOutside);
    const bool assigned = renderer.WasSpriteAssigned();
    ASSERT_TRUE(ConvertRecord(renderer, "SpriteRenderer", data));
    EXPECT_EQ(renderer.GetSpriteID(), stored->GetInstanceID());
    EXPECT_FLOAT_EQ(renderer.GetColor().g, 0.5f);
    EXPECT_TRUE(renderer.GetFlipX());
    EXPECT_FALSE(renderer.GetFlipY());
    EXPECT_EQ(renderer.GetSize(), Vector2f(3, 7));
    EXPECT_EQ(renderer.GetDrawMode(), kSpriteDrawModeTiled);
    EXPECT_EQ(renderer.GetMaskInteraction(), kSpriteMaskVisibleOutside);
    EXPECT_EQ(renderer.WasSpriteAssigned(), assigned);
    SpriteTilingProperty tiling;
    renderer.FillTilingProperty(tiling);
    EXPECT_TRUE(tiling.adaptive) << "the tile mode kept its value";
    EXPECT_FLOAT_EQ(tiling.adaptiveThreshold, 0.125f);
}

// The remapper reaches the sprite after every reference of the renderer and the renderer keeps the result.
TEST_F(SpriteRendererTest, RemappingVisitsTheSpriteAfterTheRendererReferences)
{
    SpriteRenderer& renderer = MakeRenderer();
    const int32_t spriteID = MakeSprite(8, 8)->GetInstanceID();
    renderer.SetSprite(spriteID);
    RecordingRemapper base;
    static_cast<Renderer&>(renderer).Transfer(base);
    RecordingRemapper remapper;
    remapper.table = {{spriteID, 9001}};
    renderer.Transfer(remapper);
    std::vector<int32_t> expected = base.visited;
    expected.push_back(spriteID);
    EXPECT_EQ(remapper.visited, expected);
    EXPECT_EQ(renderer.GetSpriteID(), 9001);
}
} // namespace

namespace
{
TEST_F(SpriteRendererTest, AnimationSwapsTheSpriteOnlyThroughItsOwnField)
{
    RegisteredBinding registered;
    const IAnimationBinding& binding = registered.Get();
    BoundCurve bound;
    EXPECT_FALSE(binding.GenerateBinding("m_Sprite", false, bound));
    EXPECT_FALSE(binding.GenerateBinding("m_SpriteTileMode", true, bound));
    // A curve record that held another binding's data word gets this binding's own: 0.
    bound.attribute = 0x1234;
    bound.customIndex = 5;
    ASSERT_TRUE(binding.GenerateBinding("m_Sprite", true, bound));
    EXPECT_EQ(bound.attribute, 0u);
    EXPECT_EQ(bound.customIndex, 0);
    EXPECT_EQ(binding.BindValue(bound), &GetSpriteAnimationValueType());

    SpriteRenderer& renderer = MakeRenderer();
    Sprite* sprite = MakeSprite(100, 100);
    bound.targetObject = &renderer;
    binding.SetObjectReferenceValue(bound, sprite->GetInstanceID());
    EXPECT_EQ(binding.GetObjectReferenceValue(bound), sprite->GetInstanceID());
    // The same sprite again refreshes nothing: the uploaded sliced mesh stays uploaded.
    renderer.SetDrawMode(kSpriteDrawModeSliced);
    ASSERT_TRUE(renderer.PrepareForDrawing(false));
    ASSERT_EQ(renderer.GetSlicedRenderData().buffersDirty, 0);
    binding.SetObjectReferenceValue(bound, sprite->GetInstanceID());
    EXPECT_EQ(renderer.GetSlicedRenderData().buffersDirty, 0);
    binding.SetObjectReferenceValue(bound, MakeSprite(50, 50)->GetInstanceID());
    EXPECT_EQ(renderer.GetSlicedRenderData().buffersDirty, 1);
}

TEST(SpriteRendererAnimation, TheBindingIsRegisteredWithTheAnimationModule)
{
    const IAnimationBinding* before = GetSpriteRendererAnimationBinding();
    RegisterSpriteRendererAnimationBinding(nullptr);
    EXPECT_EQ(GetSpriteRendererAnimationBinding(), before);
    RecordingAnimation animation;
    RegisterSpriteRendererAnimationBinding(&animation);
    ASSERT_EQ(animation.calls.size(), 1u);
    EXPECT_EQ(animation.calls[0].type, TypeOf(SpriteRenderer));
    EXPECT_EQ(animation.calls[0].kind, 23);
    EXPECT_EQ(animation.calls[0].binding, GetSpriteRendererAnimationBinding());
    if (before == nullptr)
        ReleaseSpriteRendererAnimationBinding();
}
} // namespace

namespace
{
TEST_F(SpriteRendererTest, ANodeDrawsItsGeometryWithColourAndFlipsBakedIn)
{
    SpriteRenderer& renderer = MakeRenderer();
    Sprite* sprite = MakeSprite(64, 64);
    renderer.SetSprite(sprite->GetInstanceID());
    renderer.SetColor(ColorRGBA(1, 0, 0, 1));
    renderer.SetFlip(true, false);
    ASSERT_NE(Prepare(renderer), nullptr);
    const RenderNode& node = m_Queue.GetNode(0);
    ASSERT_NE(node.drawCallback, nullptr);
    ASSERT_NE(node.propertySheet, nullptr);
    m_Device.ClearLog();
    node.drawCallback(node, 0, m_Device);
    // The renderer's values (the sprite's texture) go to the pass; nothing is bound around them.
    EXPECT_EQ(CountCalls("SetShaderPropertiesCopied"), 1);
    EXPECT_EQ(CountCalls("SetTextures"), 0);
    RecordingDynamicVBO& vbo = m_Device.vbo;
    // Position, colour, texture coordinates.
    ASSERT_EQ(vbo.chunkStride, 24u);
    ASSERT_EQ(vbo.vertices.size(), 4u * 24u);
    EXPECT_EQ(vbo.indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    float x1;
    std::memcpy(&x1, vbo.vertices.data() + 24, 4);
    EXPECT_FLOAT_EQ(x1, -1.0f);
    uint32_t color;
    std::memcpy(&color, vbo.vertices.data() + 12, 4);
    EXPECT_EQ(color, 0xFF0000FFu);
    float u2;
    std::memcpy(&u2, vbo.vertices.data() + 2 * 24 + 16, 4);
    EXPECT_FLOAT_EQ(u2, 1.0f / 64.0f);
    EXPECT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x0Du}));
}

// Sprites of one texture batch into one chunk in world space with their indices rebased; without dynamic
// batching, or with another texture in between, each draws alone.
TEST_F(SpriteRendererTest, ARunOfOneTextureDrawsAsOneChunkInWorldSpace)
{
    Sprite* sprite = MakeSprite(64, 64);
    Sprite* other = MakeSprite(32, 32);
    std::vector<SpriteRenderer*> renderers;
    for (int i = 0; i < 3; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite((i == 2 ? other : sprite)->GetInstanceID());
        TransformSetWorldPosition(*r.GetGameObject().QueryComponent<Transform>(), Vector3f(10.0f * static_cast<float>(i), 0, 0));
        renderers.push_back(&r);
    }
    m_Queue.Clear();
    for (SpriteRenderer* r : renderers)
    {
        r->UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(*r, 0));
    }
    const RenderNode& first = m_Queue.GetNode(0);
    ASSERT_NE(first.drawBatchCallback, nullptr);
    EXPECT_EQ(first.batchingFlags, m_Queue.GetNode(1).batchingFlags);
    EXPECT_NE(first.batchingFlags, m_Queue.GetNode(2).batchingFlags);

    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    RecordingDynamicVBO& vbo = m_Device.vbo;
    m_Device.GetFrameStats() = GfxDeviceStats();
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.drawnChannels.size(), 1u);
    // The frame's statistics count it as one dynamic batch of two draws.
    const GfxDeviceStats& stats = m_Device.GetFrameStats();
    EXPECT_EQ(stats.dynamicBatches, 1u);
    EXPECT_EQ(stats.dynamicBatchedDraws, 2u);
    EXPECT_EQ(stats.dynamicBatchedPrimitives, 4u);
    EXPECT_EQ(stats.dynamicBatchedVertices, 8u);
    ASSERT_EQ(vbo.vertices.size(), 8u * 24u);
    EXPECT_EQ(vbo.indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    float x0, x4;
    std::memcpy(&x0, vbo.vertices.data(), 4);
    std::memcpy(&x4, vbo.vertices.data() + 4 * 24, 4);
    EXPECT_FLOAT_EQ(x4 - x0, 10.0f);

    vbo.drawnChannels.clear();
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, false, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.drawnChannels.size(), 2u);
    vbo.drawnChannels.clear();
    const RenderNodeDrawEntry mixed[3] = {{0, 0}, {2, 0}, {1, 0}};
    first.drawBatchCallback(m_Queue, RenderNodeBatch{mixed, 3, true, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.drawnChannels.size(), 3u);
}

// A group is the device's dynamic batch: begun for triangles with the group's totals, each sprite added from
// its first vertex with its flips and colour for the vertex copy, ended with the plain transform kind, and
// every mesh handed back to the device after the end, so that a render thread copying later still has it.
TEST_F(SpriteRendererTest, AGroupDrawsThroughTheDevicesDynamicBatching)
{
    Sprite* sprite = MakeSprite(64, 64);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetFlip(i == 0, i == 1);
        r.SetColor(i == 0 ? ColorRGBA(1, 0, 0, 1) : ColorRGBA(0, 0, 1, 1));
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    SharedMeshData* mesh = static_cast<const SpriteNodeData*>(m_Queue.GetNode(0).customData)->mesh;
    const int32_t held = mesh->refCount.load();
    m_Device.ClearLog();
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    const std::string& log = m_Device.GetLog();
    EXPECT_EQ(CountCalls("BeginDynamicBatching"), 1) << log;
    EXPECT_EQ(CountCalls("DynamicBatchMesh"), 2) << log;
    EXPECT_EQ(CountCalls("EndDynamicBatching"), 1) << log;
    EXPECT_EQ(CountCalls("ReleaseSharedMeshData"), 2) << log;
    EXPECT_NE(log.find("EndDynamicBatching(0)"), std::string::npos) << log;
    EXPECT_LT(log.find("EndDynamicBatching"), log.find("ReleaseSharedMeshData")) << log;
    EXPECT_EQ(mesh->refCount.load(), held) << "each reference handed to the device is dropped by it";
    // Begin: the channels, the mesh's, the stride of position, colour and uv, 8 vertices, 12 indices, triangles.
    const std::string begin = "BeginDynamicBatching(" + std::to_string(0x0D) + ", " + std::to_string(mesh->vertexData.GetChannelMask()) + ", 24, ";
    EXPECT_NE(log.find(begin), std::string::npos) << log;
    EXPECT_NE(log.find(", 8, 12, 0)"), std::string::npos) << log;
    // First vertex 0, four vertices, six indices; options 0x20 | 0x02 plus 0x40 or 0x80; the packed colour.
    for (const auto& [options, color] : {std::pair<uint32_t, uint32_t>{0x62, 0xFF0000FFu}, {0xA2, 0xFFFF0000u}})
    {
        const std::string added = ", 0, 4, ";
        const std::string tail = ", 6, " + std::to_string(options) + ", " + std::to_string(color) + ")";
        EXPECT_NE(log.find(tail), std::string::npos) << tail << "\n" << log;
        EXPECT_NE(log.find(added), std::string::npos) << log;
    }
    // The copy mirrored the first sprite in x and the second in y, and baked both colours.
    RecordingDynamicVBO& vbo = m_Device.vbo;
    ASSERT_EQ(vbo.vertices.size(), 8u * 24u);
    float x1 = 0, y6 = 0;
    uint32_t color0 = 0, color4 = 0;
    std::memcpy(&x1, vbo.vertices.data() + 24, 4);
    std::memcpy(&y6, vbo.vertices.data() + 6 * 24 + 4, 4);
    std::memcpy(&color0, vbo.vertices.data() + 12, 4);
    std::memcpy(&color4, vbo.vertices.data() + 4 * 24 + 12, 4);
    EXPECT_LT(x1, 0.0f);
    EXPECT_LT(y6, 0.0f);
    EXPECT_EQ(color0, 0xFF0000FFu);
    EXPECT_EQ(color4, 0xFFFF0000u);
}

// With a render thread the group's commands carry each sprite's vertex record across, the render thread's
// device writes the same batch as a direct draw does, and it drops the mesh references once it has.
TEST_F(SpriteRendererTest, AGroupDrawnThroughTheClientWritesWhatADirectDrawWrites)
{
    Sprite* sprite = MakeSprite(64, 64);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetFlip(i == 1, false);
        r.SetColor(ColorRGBA(0.5f, 1, 0, 1));
        TransformSetWorldPosition(*r.GetGameObject().QueryComponent<Transform>(), Vector3f(4.0f * static_cast<float>(i), 1, 0));
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    const std::vector<uint8_t> direct = m_Device.vbo.vertices;
    ASSERT_EQ(direct.size(), 8u * 24u);

    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, 0u, 0u, 0x10000u);
    SpriteTraceDevice* real = OrvixNew<SpriteTraceDevice>(kMemGfxDevice);
    client->AttachRealDevice(real);
    client->StartWorkerThread();
    // The sprite format's declarations were made by the direct device; a client takes declarations of its own.
    AdvanceVertexDeclarationGeneration();
    SharedMeshData* mesh = static_cast<const SpriteNodeData*>(m_Queue.GetNode(0).customData)->mesh;
    const int32_t held = mesh->refCount.load();
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, *client);
    client->FinishRendering();
    EXPECT_EQ(mesh->refCount.load(), held) << "the render thread drops the references handed to it";
    EXPECT_EQ(real->vbo.chunkStride, 24u);
    EXPECT_EQ(real->vbo.vertices, direct);
    EXPECT_EQ(real->vbo.indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    OrvixDelete(client, kMemGfxDevice); // the worker destroys the real device
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

// A lit pass gets the normal and tangent sprites lack, alone and batched; a batch has the shader's colour and
// flip multipliers neutral (they are baked into the vertices).
TEST_F(SpriteRendererTest, RunsBakeNeutralMultipliersAddWhatThePassReadsAndFallBackToSingleDraws)
{
    Sprite* sprite = MakeSprite(64, 64);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    RecordingDynamicVBO& vbo = m_Device.vbo;
    const RenderNode& first = m_Queue.GetNode(0);

    // Position, normal, colour, texture coordinates, tangent.
    SetAppliedPassChannels(0x8F);
    first.drawCallback(first, 0, m_Device);
    EXPECT_EQ(vbo.chunkStride, 52u);
    EXPECT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x8Fu}));
    float normalZ = 0, tangentW = 0;
    std::memcpy(&normalZ, vbo.vertices.data() + 20, 4);
    std::memcpy(&tangentW, vbo.vertices.data() + 48, 4);
    EXPECT_FLOAT_EQ(normalZ, -1.0f);
    EXPECT_FLOAT_EQ(tangentW, -1.0f);
    vbo.drawnChannels.clear();
    m_Device.copiedSheets.clear();
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.chunkStride, 52u);
    EXPECT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x8Fu}));
    // A device that cannot make up normals gets none written; the draw still binds what the pass reads.
    GetGraphicsCaps().vertexChannelMask = 0x84;
    vbo.drawnChannels.clear();
    first.drawCallback(first, 0, m_Device);
    EXPECT_EQ(vbo.chunkStride, 40u);
    EXPECT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x8Fu}));
    GetGraphicsCaps().vertexChannelMask = 0x86;
    // A channel no sprite vertex carries (a second texture coordinate) is bound for the device's default
    // streams, which are chosen against what the sprite's mesh holds, alone and batched.
    SetAppliedPassChannels(0x1D);
    vbo.drawnChannels.clear();
    vbo.availableChannelsDrawn.clear();
    first.drawCallback(first, 0, m_Device);
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.chunkStride, 24u);
    EXPECT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x1Du, 0x1Du}));
    const uint32_t meshChannels = static_cast<const SpriteNodeData*>(first.customData)->mesh->vertexData.GetChannelMask();
    EXPECT_EQ(vbo.availableChannelsDrawn, (std::vector<uint32_t>{meshChannels, meshChannels}));
    SetAppliedPassChannels(-1);
    ShaderPropertyName color = -1, flip = -1;
    ShaderPropertyNameInit(color, "_RendererColor");
    ShaderPropertyNameInit(flip, "_Flip");
    const auto neutral = std::find_if(m_Device.copiedSheets.begin(), m_Device.copiedSheets.end(),
        [&](const ShaderPropertySheet& sheet) { return sheet.Find(color, kShaderPropVector) >= 0; });
    ASSERT_NE(neutral, m_Device.copiedSheets.end());
    EXPECT_EQ(neutral->GetVector(neutral->Find(color, kShaderPropVector)).x, 1.0f);
    EXPECT_EQ(neutral->GetVector(neutral->Find(flip, kShaderPropVector)).z, 0.0f);

    // A group the dynamic buffer has no room for is not drawn that frame, as a single sprite is not.
    vbo.drawnChannels.clear();
    vbo.maxVertices = 4;
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    EXPECT_EQ(vbo.drawnChannels.size(), 0u);
}

// Only sprites of at most 300 vertices (position, colour and texture coordinates: three channels, 900 values)
// start a batch, and a batch stops before 32000 indices.
TEST_F(SpriteRendererTest, OnlySmallSpritesBatchAndBatchesStayUnderTheirIndexLimit)
{
    const struct
    {
        size_t vertices, indices;
        int32_t passChannels;
        size_t draws;
    } cases[] = {{300, 6, -1, 1}, {301, 6, -1, 2}, {4, 15999, -1, 1}, {4, 16002, -1, 2}, {301, 6, 0x0D, 2},
        // Channels 0, 2 and 5: 3 and 4 between them count, so five per vertex.
        {181, 6, 0x25, 2}, {180, 6, 0x25, 1}};
    for (const auto& c : cases)
    {
        SetAppliedPassChannels(c.passChannels);
        Sprite* sprite = MakeSprite(64, 64, Vector2f(0.5f, 0.5f), c.vertices, c.indices);
        m_Queue.Clear();
        for (int i = 0; i < 2; ++i)
        {
            SpriteRenderer& r = MakeRenderer();
            r.SetSprite(sprite->GetInstanceID());
            r.UpdateTransformInfo();
            ASSERT_TRUE(m_Queue.Add(r, 0));
        }
        const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
        m_Device.vbo.drawnChannels.clear();
        m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        EXPECT_EQ(m_Device.vbo.drawnChannels.size(), c.draws) << c.vertices << " vertices, " << c.indices << " indices, pass channels " << c.passChannels;
    }
    SetAppliedPassChannels(-1);
}

// A sprite that may start a group goes through the dynamic batch even when nothing joins it (another mask
// interaction, or the index limit), so its vertices are written in world space; one too large to batch is
// drawn alone in local space under its own, mirrored, transform.
TEST_F(SpriteRendererTest, AGroupOfOneIsStillADynamicBatchAndALargeSpriteDrawsAloneUnderItsOwnTransform)
{
    const struct
    {
        size_t vertices, indices;
        int32_t masks[2];
        uint32_t batches;
    } cases[] = {{4, 6, {kSpriteMaskVisibleInside, kSpriteMaskVisibleOutside}, 2}, {4, 16002, {kSpriteMaskNone, kSpriteMaskNone}, 2},
        {301, 6, {kSpriteMaskNone, kSpriteMaskNone}, 0}};
    int32_t signIndex = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_WorldTransformParams", &signIndex));
    for (const auto& c : cases)
    {
        Sprite* sprite = MakeSprite(64, 64, Vector2f(0.5f, 0.5f), c.vertices, c.indices);
        std::vector<SpriteRenderer*> renderers;
        for (int i = 0; i < 2; ++i)
        {
            SpriteRenderer& r = MakeRenderer();
            r.SetSprite(sprite->GetInstanceID());
            r.SetMaskInteraction(c.masks[i]);
            Transform& transform = *r.GetGameObject().QueryComponent<Transform>();
            TransformSetWorldPosition(transform, Vector3f(10.0f * static_cast<float>(i + 1), 0, 0));
            TransformSetLocalScale(transform, Vector3f(-1, 1, 1));
            renderers.push_back(&r);
        }
        m_Queue.Clear();
        for (SpriteRenderer* r : renderers)
        {
            r->UpdateTransformInfo();
            ASSERT_TRUE(m_Queue.Add(*r, 0));
        }
        const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
        m_Device.GetFrameStats() = GfxDeviceStats();
        m_Device.vbo.drawnChannels.clear();
        // The shaders' odd-negative-scale sign as each chunk is drawn.
        std::vector<float> signs;
        m_Device.SetBuiltinVector(signIndex, Vector4fPacked{0, 0, 0, -1});
        m_Device.vbo.onDraw = [&] { signs.push_back(m_Device.GetBuiltinVector(signIndex).w); };
        m_Device.ClearLog();
        m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        m_Device.vbo.onDraw = nullptr;
        const std::string where = std::to_string(c.vertices) + " vertices, " + std::to_string(c.indices) + " indices";
        EXPECT_EQ(m_Device.vbo.drawnChannels.size(), 2u) << where;
        // Sprites never mirror (their renderers drop the odd-negative bit): whatever a mirrored node before
        // the run left, each chunk draws with the unmirrored sign, batched or alone.
        EXPECT_EQ(signs, std::vector<float>(2, 1.0f)) << where;
        EXPECT_EQ(m_Device.GetFrameStats().dynamicBatches, c.batches) << where;
        // The last chunk holds the second sprite, at x = 20 and mirrored in world space, at x = 0 locally.
        float x0;
        std::memcpy(&x0, m_Device.vbo.vertices.data(), 4);
        EXPECT_FLOAT_EQ(x0, c.batches ? 20.0f : 0.0f) << where;
        // Set up as the loop sets up a node: the transform with its kind, the identity for a batch.
        const std::string alone =
            "SetWorldMatrixAndType([-1 -0 -0 0 0 1 0 0 0 0 1 0 20 0 0 1], " + std::to_string(m_Queue.GetNode(1).transformKind) + ")";
        const char* const batched = "SetWorldMatrixAndType([1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1], 0)";
        EXPECT_NE(m_Device.GetLog().find(c.batches ? std::string(batched) : alone), std::string::npos) << where << "\n" << m_Device.GetLog();
    }
}

// Each mask mode has its stencil state (enabled, read and write masks, then comparison and operations of
// both faces, as the device's stencil interface numbers them); a node interacting with a mask draws under
// its mode's state with reference 1, alone or in a group, and a node of no mode, or of another, under none.
TEST_F(SpriteRendererTest, AMaskedNodeDrawsUnderItsModesStencilStateWithReferenceOne)
{
    const GfxStencilStateDesc expected[3] = {
        {0, 0xFF, 0xFF, 0, 8, 0, 0, 0, 8, 0, 0, 0},
        {1, 0xFF, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0},
        {1, 0xFF, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0},
    };
    for (int32_t mode = 0; mode < 3; ++mode)
    {
        const DeviceStencilState* state = GetSpriteMaskStencilState(m_Device, mode);
        ASSERT_NE(state, nullptr) << mode;
        EXPECT_EQ(std::memcmp(&state->sourceState, &expected[mode], sizeof(GfxStencilStateDesc)), 0) << mode;
    }
    EXPECT_EQ(GetSpriteMaskStencilState(m_Device, 3), nullptr);
    EXPECT_EQ(GetSpriteMaskStencilState(m_Device, -1), nullptr);

    Sprite* sprite = MakeSprite(64, 64);
    // The state applied when each chunk is drawn (-1 for none since the last chunk) and its reference.
    std::vector<std::pair<int32_t, int32_t>> drawn;
    m_Device.vbo.onDraw = [&] {
        int32_t mode = -1;
        for (int32_t m = 0; m < 3; ++m)
            if (m_Device.appliedStencil && m_Device.appliedStencil == GetSpriteMaskStencilState(m_Device, m))
                mode = m;
        drawn.emplace_back(mode, m_Device.appliedStencil ? m_Device.appliedStencilRef : -1);
        m_Device.appliedStencil = nullptr;
    };
    const int32_t modes[4] = {kSpriteMaskNone, 3, kSpriteMaskVisibleInside, kSpriteMaskVisibleOutside};
    for (bool grouped : {false, true})
    {
        SCOPED_TRACE(grouped ? "in groups" : "alone");
        m_Queue.Clear();
        for (int32_t mode : modes)
        {
            SpriteRenderer& r = MakeRenderer();
            r.SetSprite(sprite->GetInstanceID());
            r.SetMaskInteraction(mode);
            ASSERT_TRUE(m_Queue.Add(r, 0));
        }
        drawn.clear();
        m_Device.appliedStencil = nullptr;
        const RenderNodeDrawEntry entries[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        if (grouped)
            m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 4, true, 0, true, nullptr}, m_Device);
        else
            for (uint32_t i = 0; i < 4; ++i)
            {
                m_Device.appliedStencil = nullptr;
                m_Queue.GetNode(i).drawCallback(m_Queue.GetNode(i), 0, m_Device);
            }
        EXPECT_EQ(drawn, (std::vector<std::pair<int32_t, int32_t>>{{-1, -1}, {-1, -1}, {1, 1}, {2, 1}}));
        if (grouped)
            EXPECT_EQ(m_Device.GetFrameStats().dynamicBatches, 4u);
        m_Device.GetFrameStats() = GfxDeviceStats();
    }
    m_Device.vbo.onDraw = nullptr;
    m_Queue.Clear();
}

// A batch bakes the renderer colour only for a pass that reads colour (or one not reported); a single draw
// always writes it.
TEST_F(SpriteRendererTest, ABatchWritesColourOnlyForAPassThatReadsIt)
{
    Sprite* sprite = MakeSprite(64, 64);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetColor(ColorRGBA(1, 0, 0, 1));
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    const RenderNode& first = m_Queue.GetNode(0);
    RecordingDynamicVBO& vbo = m_Device.vbo;
    for (const auto& [passChannels, batchStride] : {std::pair<int32_t, uint32_t>{0x09, 20}, {0x0D, 24}, {-1, 24}})
    {
        SetAppliedPassChannels(passChannels);
        first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        EXPECT_EQ(vbo.chunkStride, batchStride) << "pass channels " << passChannels;
        EXPECT_EQ(vbo.vertices.size(), 8u * batchStride) << "pass channels " << passChannels;
        if (batchStride == 20)
        {
            // Position then texture coordinates: the top-right corner's u follows the position.
            float u2;
            std::memcpy(&u2, vbo.vertices.data() + 2 * 20 + 12, 4);
            EXPECT_FLOAT_EQ(u2, 1.0f / 64.0f);
        }
        first.drawCallback(first, 0, m_Device);
        EXPECT_EQ(vbo.chunkStride, 24u) << "pass channels " << passChannels;
        uint32_t color;
        std::memcpy(&color, vbo.vertices.data() + 12, 4);
        EXPECT_EQ(color, 0xFF0000FFu);
    }
    SetAppliedPassChannels(-1);
}

// A batch writes the renderer colour only for a colour the mesh lacks: a mesh's own colours reach the batch
// as they are, whether the pass reads them or not.
TEST_F(SpriteRendererTest, ABatchCarriesAMeshsOwnColoursInsteadOfTheRendererColour)
{
    Sprite* sprite = MakeSprite(64, 64);
    VertexData& vd = sprite->GetRenderData().mesh->vertexData;
    vd.CreateChannels(4, 1u << kShaderChannelColor, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    const uint32_t own[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    for (uint32_t v = 0; v < 4; ++v)
        std::memcpy(vd.GetChannelIterator(kShaderChannelColor, v).pointer, &own[v], 4);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetColor(ColorRGBA(1, 0, 0, 1));
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    RecordingDynamicVBO& vbo = m_Device.vbo;
    for (const int32_t passChannels : {0x0D, 0x09})
    {
        SetAppliedPassChannels(passChannels);
        m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        // Position, colour, texture coordinates.
        ASSERT_EQ(vbo.chunkStride, 24u) << "pass channels " << passChannels;
        ASSERT_EQ(vbo.vertices.size(), 8u * 24u) << "pass channels " << passChannels;
        for (uint32_t v = 0; v < 8; ++v)
        {
            uint32_t color;
            float u, expectedU;
            std::memcpy(&color, vbo.vertices.data() + v * 24 + 12, 4);
            std::memcpy(&u, vbo.vertices.data() + v * 24 + 16, 4);
            std::memcpy(&expectedU, vd.GetChannelIterator(kShaderChannelTexCoord0, v % 4).pointer, 4);
            EXPECT_EQ(color, own[v % 4]) << "pass channels " << passChannels << ", vertex " << v;
            EXPECT_FLOAT_EQ(u, expectedU) << "vertex " << v;
        }
    }
    SetAppliedPassChannels(-1);
}

// A mesh colour of a format the copy cannot size is left out of a batch whose pass reads no colour, as the
// batch's layout leaves it: the sprites still reach the batch with their texture coordinates.
TEST_F(SpriteRendererTest, ABatchLeavesOutAMeshColourItCannotReadForAPassThatReadsNone)
{
    Sprite* sprite = MakeSprite(64, 64);
    VertexData& vd = sprite->GetRenderData().mesh->vertexData;
    vd.CreateChannels(4, 1u << kShaderChannelColor, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    // As a stored mesh might name it: a format number past the known ones.
    const_cast<VertexChannelsInfo&>(vd.GetChannels()).channels[kShaderChannelColor].format = kVertexFormatKinds;
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    RecordingDynamicVBO& vbo = m_Device.vbo;
    SetAppliedPassChannels(0x09);
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    SetAppliedPassChannels(-1);
    ASSERT_EQ(vbo.chunkStride, 20u);
    ASSERT_EQ(vbo.vertices.size(), 8u * 20u);
    for (uint32_t v = 0; v < 8; ++v)
    {
        float u, expectedU;
        std::memcpy(&u, vbo.vertices.data() + v * 20 + 12, 4);
        std::memcpy(&expectedU, vd.GetChannelIterator(kShaderChannelTexCoord0, v % 4).pointer, 4);
        EXPECT_FLOAT_EQ(u, expectedU) << "vertex " << v;
    }
}

// A stored sprite whose vertex block ends before its colour's stream keeps its place in a batch: the colour
// it cannot read gives way to the renderer's, in the batch's layout and in the copy alike.
TEST_F(SpriteRendererTest, ABatchTakesTheRendererColourForAMeshColourPastTheVertexBlock)
{
    Sprite* sprite = MakeSprite(64, 64);
    VertexData& vd = sprite->GetRenderData().mesh->vertexData;
    VertexStreamsLayout streams = vd.GetStreamsLayout();
    streams.channelMasks[1] = 1u << kShaderChannelColor;
    vd.CreateChannels(4, 1u << kShaderChannelColor, 0, streams, GetDefaultChannelFormats());
    ASSERT_EQ(vd.GetChannel(kShaderChannelColor).stream, 1);
    const uint32_t kept = vd.GetStream(1).offset;
    ASSERT_GT(kept, 0u);
    const std::vector<uint8_t> first(vd.GetData(), vd.GetData() + kept);
    vd.AllocateBlock(kept);
    std::memcpy(vd.GetData(), first.data(), kept);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetColor(ColorRGBA(1, 0, 0, 1));
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    RecordingDynamicVBO& vbo = m_Device.vbo;
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    // Position, the renderer's colour, texture coordinates.
    ASSERT_EQ(vbo.chunkStride, 24u);
    ASSERT_EQ(vbo.vertices.size(), 8u * 24u);
    for (uint32_t v = 0; v < 8; ++v)
    {
        uint32_t colour;
        float u, expectedU;
        std::memcpy(&colour, vbo.vertices.data() + v * 24 + 12, 4);
        EXPECT_EQ(colour, SpriteColorToDeviceColor(ColorRGBA(1, 0, 0, 1))) << "vertex " << v;
        std::memcpy(&u, vbo.vertices.data() + v * 24 + 16, 4);
        std::memcpy(&expectedU, vd.GetChannelIterator(kShaderChannelTexCoord0, v % 4).pointer, 4);
        EXPECT_FLOAT_EQ(u, expectedU) << "vertex " << v;
    }
}

// A mesh's colour in any format rides in a batch as it is, in front of its texture coordinates with them
// or, where it cannot share their whole words (a stream of its own, a part word), in a place of its own
// there; the batch is declared as written and the sprites draw as one batch.
TEST_F(SpriteRendererTest, ABatchCarriesAMeshsColourInItsOwnFormatWhereverItLies)
{
    constexpr uint32_t kColorBit = 1u << kShaderChannelColor;
    const struct
    {
        uint8_t format, dimension;
        const char* name;
        bool split;
        uint32_t colorBytes;
    } cases[] = {
        {kVertexFormatFloat32, 4, "float colour", false, 16},
        {kVertexFormatFloat16, 4, "half colour", false, 8},
        {kVertexFormatColor32, 4, "byte colour in a stream of its own", true, 4},
        {kVertexFormatUNorm8, 3, "three bytes", false, 3},
        {kVertexFormatFloat16, 3, "three halves", false, 6},
        {kVertexFormatFloat16, 4, "half colour in a stream of its own", true, 8},
        {kVertexFormatFloat32, 4, "float colour in a stream of its own", true, 16},
    };
    for (const auto& c : cases)
    {
        Sprite* sprite = MakeSprite(64, 64);
        VertexData& vd = sprite->GetRenderData().mesh->vertexData;
        VertexChannelFormat formats[kShaderChannelCount];
        std::copy(GetDefaultChannelFormats(), GetDefaultChannelFormats() + kShaderChannelCount, formats);
        formats[kShaderChannelColor] = VertexChannelFormat{c.format, c.dimension};
        const VertexStreamsLayout streams = c.split ? VertexStreamsLayout{{kShaderChannelsAll & ~kColorBit, kColorBit, 0, 0}} : kVertexStreamsDefault;
        vd.CreateChannels(4, kColorBit, 0, streams, formats);
        const uint32_t meshColorBytes = VertexFormatComponentSize(c.format) * c.dimension;
        for (uint32_t v = 0; v < 4; ++v)
            for (uint32_t b = 0; b < meshColorBytes; ++b)
                vd.GetChannelIterator(kShaderChannelColor, v).pointer[b] = static_cast<uint8_t>(0x10 * v + b + 1);
        m_Queue.Clear();
        for (int i = 0; i < 2; ++i)
        {
            SpriteRenderer& r = MakeRenderer();
            r.SetSprite(sprite->GetInstanceID());
            r.SetColor(ColorRGBA(1, 0, 0, 1));
            r.UpdateTransformInfo();
            ASSERT_TRUE(m_Queue.Add(r, 0));
        }
        const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
        RecordingDynamicVBO& vbo = m_Device.vbo;
        vbo.declarations.clear();
        SetAppliedPassChannels(0x0D);
        m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        // A colour takes whole words, the colour word's place at least.
        const uint32_t colorBytes = std::max(4u, (c.colorBytes + 3) / 4 * 4);
        const uint32_t stride = 12 + colorBytes + 8;
        ASSERT_EQ(vbo.declarations.size(), 1u) << c.name;
        ASSERT_EQ(vbo.chunkStride, stride) << c.name;
        ASSERT_EQ(vbo.vertices.size(), 8u * stride) << c.name;
        for (uint32_t v = 0; v < 8; ++v)
        {
            const uint8_t* vertex = vbo.vertices.data() + v * stride;
            EXPECT_EQ(std::memcmp(vertex + 12, vd.GetChannelIterator(kShaderChannelColor, v % 4).pointer, c.colorBytes), 0) << c.name << ", vertex " << v;
            float u, expectedU;
            std::memcpy(&u, vertex + 12 + colorBytes, 4);
            std::memcpy(&expectedU, vd.GetChannelIterator(kShaderChannelTexCoord0, v % 4).pointer, 4);
            EXPECT_FLOAT_EQ(u, expectedU) << c.name << ", vertex " << v;
        }
        VertexChannelsInfo written = {};
        written.channels[kShaderChannelVertex] = VertexChannelDesc{0, 0, kVertexFormatFloat32, 3};
        written.channels[kShaderChannelColor] = VertexChannelDesc{0, 12, c.format, c.dimension};
        written.channels[kShaderChannelTexCoord0] = VertexChannelDesc{0, static_cast<uint8_t>(12 + colorBytes), kVertexFormatFloat32, 2};
        EXPECT_EQ(vbo.declarations[0], MeshVertexFormatManagerGetFormat(written)->GetVertexDeclaration(m_Device, vbo.drawnChannels.back(), nullptr)) << c.name;
    }
    SetAppliedPassChannels(-1);
}

// Texture coordinates in a stream of their own, of another stride than the positions', reach the vertices
// a single draw and a batch write.
TEST_F(SpriteRendererTest, TextureCoordinatesInAStreamOfTheirOwnAreWritten)
{
    constexpr uint32_t kUVBit = 1u << kShaderChannelTexCoord0;
    Sprite* sprite = MakeSprite(64, 64);
    VertexData& vd = sprite->GetRenderData().mesh->vertexData;
    vd.CreateChannels(4, 0, 0, VertexStreamsLayout{{kShaderChannelsAll & ~kUVBit, kUVBit, 0, 0}}, GetDefaultChannelFormats());
    ASSERT_EQ(vd.GetChannel(kShaderChannelTexCoord0).stream, 1u);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    RecordingDynamicVBO& vbo = m_Device.vbo;
    SetAppliedPassChannels(0x0D);
    auto expectUVs = [&](uint32_t count, const char* path) {
        ASSERT_EQ(vbo.chunkStride, 24u) << path;
        ASSERT_EQ(vbo.vertices.size(), count * 24u) << path;
        for (uint32_t v = 0; v < count; ++v)
            EXPECT_EQ(std::memcmp(vbo.vertices.data() + v * 24 + 16, vd.GetChannelIterator(kShaderChannelTexCoord0, v % 4).pointer, 8), 0)
                << path << ", vertex " << v;
    };
    const RenderNode& first = m_Queue.GetNode(0);
    // The coordinates the sprite computed for its texture, not zero.
    float u;
    std::memcpy(&u, vd.GetChannelIterator(kShaderChannelTexCoord0, 1).pointer, 4);
    ASSERT_NE(u, 0.0f);
    first.drawCallback(first, 0, m_Device);
    expectUVs(4, "single draw");
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
    expectUVs(8, "batch");
    SetAppliedPassChannels(-1);
}

// A run groups sprites only while the channels the pass reads are present in all of them alike.
TEST_F(SpriteRendererTest, SpritesWhoseReadChannelsDifferDrawInSeparateGroups)
{
    Sprite* plain = MakeSprite(64, 64);
    Sprite* coloured = MakeSprite(64, 64);
    coloured->GetRenderData().texture = plain->GetRenderData().texture;
    coloured->GetRenderData().mesh->vertexData.CreateChannels(4, 1u << kShaderChannelColor, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    m_Queue.Clear();
    for (Sprite* sprite : {plain, coloured})
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    for (const auto& [passChannels, draws] : {std::pair<int32_t, size_t>{-1, 1}, {0x0D, 2}})
    {
        SetAppliedPassChannels(passChannels);
        m_Device.vbo.drawnChannels.clear();
        m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        EXPECT_EQ(m_Device.vbo.drawnChannels.size(), draws) << "pass channels " << passChannels;
    }
    SetAppliedPassChannels(-1);
}

// A sprite whose mesh holds its own normals and tangents draws them, alone and batched; only a sprite
// without them gets the made-up ones (a normal of -z, a tangent of handedness -1).
TEST_F(SpriteRendererTest, ASpritesOwnNormalsAndTangentsAreDrawnRatherThanMadeUp)
{
    Sprite* sprite = MakeSprite(64, 64);
    VertexData& vd = sprite->GetRenderData().mesh->vertexData;
    vd.CreateChannels(4, (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent), 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    for (uint32_t v = 0; v < 4; ++v)
    {
        const float normal[3] = {0, 1, 0}, tangent[4] = {0, 0, 1, 1};
        std::memcpy(vd.GetChannelIterator(kShaderChannelNormal, v).pointer, normal, sizeof(normal));
        std::memcpy(vd.GetChannelIterator(kShaderChannelTangent, v).pointer, tangent, sizeof(tangent));
    }
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    const RenderNode& first = m_Queue.GetNode(0);
    RecordingDynamicVBO& vbo = m_Device.vbo;
    SetAppliedPassChannels(0x8F);
    for (const bool batched : {false, true})
    {
        vbo.drawnChannels.clear();
        if (batched)
            first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, m_Device);
        else
            first.drawCallback(first, 0, m_Device);
        // Position, normal, colour, texture coordinates, tangent.
        ASSERT_EQ(vbo.chunkStride, 52u) << "batched " << batched;
        ASSERT_EQ(vbo.drawnChannels, (std::vector<uint32_t>{0x8Fu})) << "batched " << batched;
        float normalY = 0, tangentZ = 0, tangentW = 0;
        std::memcpy(&normalY, vbo.vertices.data() + 16, 4);
        std::memcpy(&tangentZ, vbo.vertices.data() + 44, 4);
        std::memcpy(&tangentW, vbo.vertices.data() + 48, 4);
        EXPECT_FLOAT_EQ(normalY, 1.0f) << "batched " << batched;
        EXPECT_FLOAT_EQ(tangentZ, 1.0f) << "batched " << batched;
        EXPECT_FLOAT_EQ(tangentW, 1.0f) << "batched " << batched;
    }
    SetAppliedPassChannels(-1);
}

// With the pass's per-instance layout a run draws instanced from the sprite's own buffers, not through the
// dynamic chunk: one draw of both instances, their colours and flips in the instance arrays.
// A pass of eight instances that reads the sprite's per-instance transform, colour and flips.
void SpriteInstancingProps(InstancingProps& props)
{
    GpuProgramParameters program;
    const int32_t cb = program.AddConstantBuffer("OrvixInstancingSprites", 0, 0);
    program.constantBuffers[cb].kind = kConstantBufferInstancing;
    program.AddMatrixParam("orvix_ObjectToWorldArray", 0, 8, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    program.AddVectorParam("orvix_SpriteRendererColorArray", 0, 8, kShaderParamFloat, 4, cb, nullptr);
    program.AddVectorParam("orvix_SpriteFlipArray", 0, 8, kShaderParamFloat, 4, cb, nullptr);
    const GpuProgramParameters* stages[6] = {nullptr, &program, nullptr, nullptr, nullptr, nullptr};
    BuildInstancingProps(props, stages);
}

TEST_F(SpriteRendererTest, AnInstancedRunDrawsTheSpritesBuffersWithColoursAndFlipsPerInstance)
{
    Sprite* sprite = MakeSprite(64, 64);
    m_Queue.Clear();
    for (int i = 0; i < 2; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        r.SetColor(i == 0 ? ColorRGBA(1, 0, 0, 1) : ColorRGBA(0, 1, 0, 0.5f));
        r.SetFlip(i == 1, false);
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
    }
    const RenderNode& first = m_Queue.GetNode(0);
    EXPECT_EQ(first.batchingFlags & 3u, 3u) << "sprites may batch and draw instanced";
    const SpriteNodeData& data = *static_cast<const SpriteNodeData*>(first.customData);
    ASSERT_NE(data.buffers, nullptr);

    InstancingProps props;
    SpriteInstancingProps(props);
    ASSERT_EQ(props.maxInstances, 8);

    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    first.drawBatchCallback(m_Queue, RenderNodeBatch{entries, 2, true, 0, true, &props}, m_Device);
    EXPECT_TRUE(m_Device.vbo.drawnChannels.empty());
    ASSERT_EQ(m_Device.draws.size(), 1u);
    EXPECT_EQ(m_Device.draws[0].range.instanceCount, 2u);
    EXPECT_EQ(m_Device.draws[0].indices, data.buffers->indexBuffer);
    EXPECT_EQ(m_Device.draws[0].vertices, data.buffers->streams[0].buffer);
    ASSERT_EQ(m_Device.sharedSheets.size(), 1u);
    const ShaderPropertySheet& instances = m_Device.sharedSheets[0];
    const InstancingNames& names = GetInstancingNames();
    const int32_t colors = instances.Find(names.builtins[kInstancingSpriteColor], kShaderPropVector);
    const int32_t flips = instances.Find(names.builtins[kInstancingSpriteFlip], kShaderPropVector);
    ASSERT_GE(colors, 0);
    ASSERT_GE(flips, 0);
    ASSERT_EQ(instances.GetElementCount(colors), 2);
    float c[8], f[8];
    std::memcpy(c, instances.GetValueData(colors), sizeof(c));
    std::memcpy(f, instances.GetValueData(flips), sizeof(f));
    EXPECT_EQ(std::vector<float>(c, c + 8), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 0.5f}));
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[4], -1.0f) << "the second is flipped in x";
    EXPECT_EQ(f[5], 1.0f);
}

// Sliced renderers of one sprite share its identifier but each draws its own mesh: an instanced run draws
// every run of one mesh from that mesh's buffers, never one renderer's geometry for its neighbour.
TEST_F(SpriteRendererTest, SlicedRenderersOfOneSpriteDrawTheirOwnGeometryInstanced)
{
    Sprite* sprite = MakeSprite(64, 64);
    ASSERT_TRUE(sprite->PrepareRenderData(true));
    m_Queue.Clear();
    const Vector2f sizes[4] = {Vector2f(1, 1), Vector2f(2, 1), Vector2f(2, 1), Vector2f(1, 3)};
    std::vector<SpriteRenderer*> renderers;
    for (int i = 0; i < 4; ++i)
    {
        SpriteRenderer& r = MakeRenderer();
        r.SetSprite(sprite->GetInstanceID());
        // The middle two draw the same mesh: the sprite's own.
        if (i != 2 && i != 1)
        {
            r.SetDrawMode(kSpriteDrawModeSliced);
            r.SetSize(sizes[i]);
        }
        r.UpdateTransformInfo();
        ASSERT_TRUE(m_Queue.Add(r, 0));
        renderers.push_back(&r);
    }
    ASSERT_EQ(m_Queue.GetNode(0).customValue, m_Queue.GetNode(3).customValue);
    InstancingProps props;
    SpriteInstancingProps(props);
    const RenderNodeDrawEntry entries[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    m_Queue.GetNode(0).drawBatchCallback(m_Queue, RenderNodeBatch{entries, 4, true, 0, true, &props}, m_Device);
    ASSERT_EQ(m_Device.draws.size(), 3u);
    const auto buffersOf = [&](size_t node) { return static_cast<const SpriteNodeData*>(m_Queue.GetNode(node).customData)->buffers; };
    EXPECT_EQ(m_Device.draws[0].vertices, buffersOf(0)->streams[0].buffer);
    EXPECT_EQ(m_Device.draws[0].range.instanceCount, 1u);
    EXPECT_EQ(m_Device.draws[1].vertices, buffersOf(1)->streams[0].buffer);
    EXPECT_EQ(m_Device.draws[1].range.instanceCount, 2u) << "the two plain renderers share the sprite's draw";
    EXPECT_EQ(m_Device.draws[2].vertices, buffersOf(3)->streams[0].buffer);
    EXPECT_NE(buffersOf(0), buffersOf(3));
    m_Queue.Clear();
}
} // namespace

namespace
{
// Instanced drawing reads the node's device buffers: streams up to the first empty one, the index buffer and
// the one sub-mesh's range, quads as their triangulated copy; without a format, vertices or indices, nothing.
TEST_F(SpriteDeviceTest, InstancedGeometryComesFromTheNodesDeviceBuffers)
{
    SharedMeshData mesh(kMemTempAlloc);
    SetSpriteGeometry(mesh, {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)}, {0, 1, 2, 3});
    mesh.subMeshes[0].topology = kMeshTopologyQuadList;
    mesh.subMeshes[0].firstVertex = 2;
    mesh.subMeshes[0].triangulatedFirstByte = 8;
    mesh.subMeshes[0].triangulatedIndexCount = 6;
    MeshBuffers buffers(kMemTempAlloc);
    GfxBuffer* const index = reinterpret_cast<GfxBuffer*>(uintptr_t(0x100));
    GfxBuffer* const first = reinterpret_cast<GfxBuffer*>(uintptr_t(0x200));
    GfxBuffer* const third = reinterpret_cast<GfxBuffer*>(uintptr_t(0x300));
    buffers.indexBuffer = index;
    buffers.streams[0] = {first, 24};
    buffers.streams[2] = {third, 8}; // after an empty stream: not read
    buffers.vertexFormat = GetSpriteVertexFormat(0);
    SpriteNodeData data = {&buffers, &mesh, ColorRGBA(1, 1, 1, 1), 0, 0, 0};

    InstancedGeometry geometry;
    ASSERT_TRUE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    EXPECT_EQ(geometry.indexBuffer, index);
    ASSERT_EQ(geometry.streamCount, 1);
    EXPECT_EQ(geometry.streams[0].buffer, first);
    EXPECT_EQ(geometry.streams[0].stride, 24u);
    EXPECT_EQ(geometry.range.topology, kMeshTopologyTriangles);
    EXPECT_EQ(geometry.range.firstIndexByte, 8u);
    EXPECT_EQ(geometry.range.indexCount, 6u);
    EXPECT_EQ(geometry.range.firstVertex, 2u);
    EXPECT_EQ(geometry.range.vertexCount, 4u);
    EXPECT_EQ(geometry.channelMask, 0x0Du);

    // A shader that reads normals the sprite lacks gets the device's float normal and tangent stream after
    // the sprite's own; one the device cannot supply gets none.
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t suppliedChannels = caps.vertexChannelMask;
    caps.vertexChannelMask = 134;
    ASSERT_TRUE(SpriteRenderNodeFillInstancedDraw(data, 0x0F, m_Device, geometry));
    ASSERT_EQ(geometry.streamCount, 2);
    EXPECT_EQ(geometry.streams[1].buffer, m_Device.GetDefaultVertexBuffer(2, 4).buffer);
    EXPECT_EQ(geometry.streams[1].stride, 28u);
    caps.vertexChannelMask = 0;
    ASSERT_TRUE(SpriteRenderNodeFillInstancedDraw(data, 0x0F, m_Device, geometry));
    EXPECT_EQ(geometry.streamCount, 1);
    caps.vertexChannelMask = suppliedChannels;

    mesh.subMeshes[0].topology = kMeshTopologyTriangles;
    ASSERT_TRUE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    EXPECT_EQ(geometry.range.firstIndexByte, 0u);
    EXPECT_EQ(geometry.range.indexCount, 4u);

    buffers.streams[0].buffer = nullptr;
    EXPECT_FALSE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    buffers.streams[0].buffer = first;
    buffers.indexBuffer = nullptr;
    EXPECT_FALSE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    buffers.indexBuffer = index;
    buffers.vertexFormat = nullptr;
    EXPECT_FALSE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    buffers.vertexFormat = GetSpriteVertexFormat(0);
    SetSpriteGeometry(mesh, {}, {0, 1, 2});
    EXPECT_FALSE(SpriteRenderNodeFillInstancedDraw(data, 0x0D, m_Device, geometry));
    // The record holds no device objects of its own.
    buffers.indexBuffer = nullptr;
    buffers.streams[0] = buffers.streams[2] = {};
}
} // namespace
