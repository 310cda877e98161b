/*
 * Tests the particle renderer from its stored settings through bounds, culling, vertex layout and
 * geometry jobs to the recorded draws. The fixture installs a recording device and a scene, and
 * Make builds game objects with a known row of particles. Prepare then runs the geometry jobs for
 * one frame, after which tests read the vertex chunks, or add the renderers to a node queue and
 * call the node's draw callback. Device, scene, update manager, module hooks and the playing flag
 * are shared global state, so a test that changes one of them restores it before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleTrailJob.h"
#include "Modules/Particles/Tests/ParticleGeometryTestSupport.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
// Hands out its own buffer recorder, which keeps the chunks and draws in memory for the tests to
// inspect. The buffer is a member, so it lives exactly as long as the device.
class RecordingDevice : public DrawingTraceDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    // Distinct stand-in handles; nothing draws with them.
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc&) override
    {
        return reinterpret_cast<const DeviceStencilState*>(stencilHandles + (stencilStatesMade++ % 8));
    }
    RecordingVBO vbo;
    // The address of each byte serves as a distinct handle. The handles repeat after eight states,
    // which is more than any test here makes.
    char stencilHandles[8] = {};
    int stencilStatesMade = 0;
};

class ParticleRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The initialisers run first, then the device and the scene are installed, because the
        // objects that Make creates afterwards register with that scene.
        ExecuteRuntimeInitializations();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
    }
    void TearDown() override
    {
        // Geometry jobs read the particle storages, so they finish before the game objects go. The
        // scene and device are taken away last, since destroying a renderer still needs its place
        // in the scene.
        device.FinishDynamicVBOJob();
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
    }
    // Builds a game object with a particle system and its renderer and fills the storage with a
    // row of particles. They sit at x = 0, 1, 2 and so on, 10 units in front of a camera that
    // looks down -z, with size 1, no velocity, white colour and half their lifetime gone. The
    // object is remembered in made, so TearDown destroys it.
    ParticleSystemRenderer& Make(size_t particles)
    {
        const char* const classes[] = {"Transform", "ParticleSystem", "ParticleSystemRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Effect", classes);
        made.push_back(go);
        ParticleStorage& s = go->QueryComponent<ParticleSystem>()->GetParticles();
        // The capacity is a multiple of 32 with at least 32 slots to spare: 0 particles give 32, 5
        // give 64 and 33 give 96.
        s.Reserve((particles + 31) / 32 * 32 + 32);
        s.Resize(particles);
        for (size_t i = 0; i < particles; ++i)
        {
            s.positionX[i] = static_cast<float>(i);
            s.positionY[i] = 0.0f;
            s.positionZ[i] = -10.0f;
            s.velocityX[i] = s.velocityY[i] = s.velocityZ[i] = 0.0f;
            s.animatedVelocityX[i] = s.animatedVelocityY[i] = s.animatedVelocityZ[i] = 0.0f;
            s.rotationZ[i] = 0.0f;
            s.sizeX[i] = 1.0f;
            s.color[i] = 0xFFFFFFFFu;
            s.randomSeed[i] = static_cast<uint32_t>(i);
            s.ageNormalised[i] = 50.0f;
            s.inverseStartLifetime[i] = 1.0f;
        }
        ParticleSystemRenderer& r = *go->QueryComponent<ParticleSystemRenderer>();
        // A very large limit keeps the screen-size clamp from shrinking the particles, so their
        // vertex positions can be computed by hand.
        r.m_MaxParticleSize = 1e6f;
        return r;
    }
    // Prepares one frame with an identity camera and waits for the jobs. On return the recorded
    // chunk holds the finished vertices.
    void Prepare(std::vector<ParticleSystemRenderer*> renderers)
    {
        ParticleCameraValues camera;
        camera.worldToCamera = Matrix4x4f::identity;
        PrepareParticleRenderers(renderers.data(), static_cast<int32_t>(renderers.size()), camera);
        device.FinishDynamicVBOJob();
    }

    RecordingDevice device;
    RendererScene scene;
    std::vector<GameObject*> made;
};

// A stored record of an older layout, without the renderer base.
struct LegacyRendererFields
{
    // Takes over the renderer's type name for serialisation, so that its data passes for a stored
    // renderer. The defaults are a stretched render mode, a pivot of 2 on each axis and the mask
    // 27.
    ORVIX_DECLARE_SERIALIZE(ParticleSystemRenderer)
    uint16_t renderMode = 1;
    StoredVector3f pivot = {2, 2, 2};
    int32_t vertexStreamMask = 27;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderMode, "m_RenderMode");
        // The render mode takes two bytes, so the alignment fills the record up to four before the
        // pivot.
        transfer.Align();
        transfer.Transfer(pivot, "m_Pivot");
        transfer.Transfer(vertexStreamMask, "m_VertexStreamMask");
    }
};

// Writes the old fields to memory together with a type tree that describes them, then reads them
// into a current renderer through the converting reader. That reader matches fields by the tree
// rather than by position, so a record without the other fields can still be read.
void ReadLegacy(ParticleSystemRenderer& into, LegacyRendererFields& legacy, int16_t version)
{
    TypeTree tree;
    BuildTypeTree(legacy, "ParticleSystemRenderer", tree, 0);
    // The version is stamped on the tree before the reader sees it. It decides which conversions
    // the renderer applies.
    tree.Node(0).m_Version = version;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(legacy, bytes));
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(into, "Base", "ParticleSystemRenderer");
}

std::vector<uint8_t> Streams(const ParticleSystemRenderer& r)
{
    std::vector<uint8_t> out;
    // The list ends at its terminator or, when it is full, at the array bound.
    for (int i = 0; i < kParticleStreamListMax && r.m_VertexStreams[i] != kParticleStreamListEnd; ++i)
        out.push_back(r.m_VertexStreams[i]);
    return out;
}
} // namespace

// The stored layout after the renderer fields: names, types, meta flags and the alignment points.
TEST_F(ParticleRendererTest, TypeTreeDescribesTheStoredSettings)
{
    ParticleSystemRenderer& r = Make(0);
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(r, tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Type(), "ParticleSystemRenderer");
    EXPECT_EQ(root.Version(), 4);
    TypeTreeIterator node = root.FirstChild();
    // The fields of the renderer base come first, so the walk skips to the first one that belongs
    // to particles.
    while (node && strcmp(node.Name(), "m_RenderMode") != 0)
        node = node.Next();
    const struct
    {
        const char* name;
        const char* type;
        uint32_t flags;
    } fields[] = {{"m_RenderMode", "UInt16", 0}, {"m_SortMode", "UInt16", 0}, {"m_MinParticleSize", "float", 0}, {"m_MaxParticleSize", "float", 0},
        {"m_CameraVelocityScale", "float", 0}, {"m_VelocityScale", "float", 0}, {"m_LengthScale", "float", 0}, {"m_SortingFudge", "float", 0},
        {"m_NormalDirection", "float", 0}, {"m_RenderAlignment", "int", 0}, {"m_Pivot", "Vector3f", 0x200000},
        {"m_UseCustomVertexStreams", "bool", 0x800000 | kAlignBytesFlag}, {"m_VertexStreams", "vector", kAlignBytesFlag}, {"m_Mesh", "PPtr<Mesh>", 0},
        {"m_Mesh1", "PPtr<Mesh>", 0}, {"m_Mesh2", "PPtr<Mesh>", 0}, {"m_Mesh3", "PPtr<Mesh>", 0}, {"m_MaskInteraction", "int", 0}};
    for (const auto& f : fields)
    {
        ASSERT_TRUE(node) << f.name;
        EXPECT_STREQ(node.Name(), f.name);
        EXPECT_STREQ(node.Type(), f.type) << f.name;
        // Only three flag bits are compared; any other flag on a node is left out of the test.
        EXPECT_EQ(node.MetaFlags() & (0x200000u | 0x800000u | kAlignBytesFlag), f.flags) << f.name;
        if (strcmp(f.name, "m_Pivot") == 0)
        {
            ASSERT_EQ(node.ChildCount(), 3u);
            const TypeTreeIterator z = node.FirstChild().Next().Next();
            EXPECT_STREQ(node.FirstChild().Name(), "x");
            EXPECT_STREQ(z.Name(), "z");
            EXPECT_STREQ(z.Type(), "float");
        }
        if (strcmp(f.name, "m_VertexStreams") == 0)
        {
            const TypeTreeIterator array = node.FirstChild();
            EXPECT_STREQ(array.Type(), "Array");
            const TypeTreeIterator element = array.FirstChild().Next();
            EXPECT_STREQ(element.Name(), "data");
            EXPECT_STREQ(element.Type(), "UInt8");
        }
        node = node.Next();
    }
    // After the last expected field there must be no sibling left, so a field newly added to the
    // stored form makes this fail until the list is extended.
    EXPECT_FALSE(node);
}

TEST_F(ParticleRendererTest, DefaultsConsistencyAndAwake)
{
    ParticleSystemRenderer& r = Make(0);
    EXPECT_EQ(r.GetRendererType(), kRendererParticleSystem);
    EXPECT_EQ(Streams(r), (std::vector<uint8_t>{0, 1, 3, 4}));
    EXPECT_EQ(r.m_VertexStreams[45], kParticleStreamListEnd);
    struct Case
    {
        float minSize, maxSize, normal;
        float wantMin, wantMax, wantNormal;
    };
    // Negative sizes become 0, and a maximum below the minimum is raised to it: 0.2 and 0.1 give
    // 0.2 and 0.2. The normal direction is clamped to 0 to 1, so 2 becomes 1. The third case is
    // valid and must pass unchanged.
    const Case cases[] = {{-0.5f, -1.0f, -1.0f, 0, 0, 0}, {0.2f, 0.1f, 2.0f, 0.2f, 0.2f, 1.0f}, {0.1f, 0.6f, 0.5f, 0.1f, 0.6f, 0.5f}};
    for (const Case& c : cases)
    {
        r.m_MinParticleSize = c.minSize;
        r.m_MaxParticleSize = c.maxSize;
        r.m_NormalDirection = c.normal;
        r.CheckConsistency();
        EXPECT_EQ(r.m_MinParticleSize, c.wantMin);
        EXPECT_EQ(r.m_MaxParticleSize, c.wantMax);
        EXPECT_EQ(r.m_NormalDirection, c.wantNormal);
    }
    // One material is too few for this renderer: loading brings the count to two and creates the
    // property sheet.
    r.SetMaterialCount(1);
    r.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(r.GetMaterialCount(), 2);
    ASSERT_NE(r.GetPropertySheet(), nullptr);

    // A reset brings back every default, the empty active stream list among them.
    r.m_UseCustomVertexStreams = true;
    // Building the layout first fills the active stream list. Without that step the check after
    // the reset would pass on a list that had never been used.
    r.BuildVertexLayout();
    ASSERT_EQ(r.m_Layout.activeStreams[0], r.m_VertexStreams[0]);
    r.Reset();
    EXPECT_EQ(std::vector<uint8_t>(r.m_Layout.activeStreams, r.m_Layout.activeStreams + kParticleStreamListBytes),
        std::vector<uint8_t>(kParticleStreamListBytes, kParticleStreamListEnd));
    EXPECT_EQ(r.m_LayoutCustomFlag, 1);
}

TEST_F(ParticleRendererTest, WorldBoundsFollowTheSimulationSpace)
{
    struct Case
    {
        int32_t space;
        Vector3f boundsMin, boundsMax;
    };
    // The emitter sits at (5, 0, 0); every case describes the same world box around it.
    const Case cases[] = {
        {kParticleSimulationLocal, Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {kParticleSimulationWorld, Vector3f(4, -1, -1), Vector3f(6, 1, 1)},
    };
    for (const Case& c : cases)
    {
        ParticleSystemRenderer& r = Make(0);
        ParticleSystem& system = *r.GetParticleSystem();
        Transform& t = *r.GetGameObject().QueryComponent<Transform>();
        TransformSetLocalPosition(t, Vector3f(5, 0, 0));
        system.GetSettings().simulationSpace = c.space;
        // The cached matrices have to be refreshed by hand after the move, since no update runs
        // here and the bounds are built from them.
        ParticleSystemUpdateCachedTransforms(system, false);
        // A local box of -1 to 1 is shifted by the emitter to 4 to 6 on x, which is the box the
        // world case stores directly. Both must give the centre (5, 0, 0) and the extent 1.
        system.GetState().boundsMin = c.boundsMin;
        system.GetState().boundsMax = c.boundsMax;
        const AABB& world = r.GetWorldAABB();
        EXPECT_NEAR(Magnitude(world.m_Center - Vector3f(5, 0, 0)), 0.0f, 1e-5f) << c.space;
        EXPECT_NEAR(Magnitude(world.m_Extent - Vector3f(1, 1, 1)), 0.0f, 1e-5f) << c.space;

        // Moved after its update (a parent that follows something late in the frame): the particles are
        // drawn with the latest matrix, so a local box goes with them; a world box stays where it is.
        TransformSetLocalPosition(t, Vector3f(9, 0, 0));
        ParticleSystemUpdateCachedTransforms(system, true);
        const Vector3f expected = c.space == kParticleSimulationLocal ? Vector3f(9, 0, 0) : Vector3f(5, 0, 0);
        EXPECT_NEAR(Magnitude(r.GetWorldAABB().m_Center - expected), 0.0f, 1e-5f) << c.space;
    }
}

TEST(ParticleBoundsFrame, InvertsOrPseudoInvertsTheWorldMatrix)
{
    struct Case
    {
        Vector3f position, scale;
        Quaternionf rotation;
        float wantDiagonal[3]; // of the 3 x 3 part when unrotated; NaN: not checked
    };
    // NaN marks the diagonal entries that are not compared, because a rotated matrix has no simple
    // expected value there.
    const float n = std::numeric_limits<float>::quiet_NaN();
    // A flat or collapsed scale has no ordinary inverse. The axes that still have a size are
    // inverted (2 gives 0.5, 4 gives 0.25) and the others give 0. A scale of 1e-9 counts as
    // collapsed; dividing by it would yield huge bounds.
    const Case cases[] = {
        {Vector3f(1, 2, 3), Vector3f(2, 3, 4), EulerToQuaternion(Vector3f(0.3f, 0.5f, 0.7f)), {n, n, n}},
        {Vector3f(5, 0, 0), Vector3f(2, 2, 0), Quaternionf::identity, {0.5f, 0.5f, 0.0f}},
        {Vector3f(0, 0, 0), Vector3f(4, 1e-9f, 1e-9f), Quaternionf::identity, {0.25f, 0.0f, 0.0f}},
        {Vector3f(1, 1, 1), Vector3f(0, 0, 0), Quaternionf::identity, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f m;
        Matrix4x4SetTRS(m, c.position, c.rotation, c.scale);
        const Matrix4x4f l = InverseForParticleBounds(m);
        // M L M = M holds for the inverse and the pseudo-inverse alike.
        Matrix4x4f ml, mlm;
        MultiplyAffineMatrices(m, l, ml);
        MultiplyAffineMatrices(ml, m, mlm);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(mlm.Get(r, k), m.Get(r, k), 1e-4f) << r << k;
        for (int r = 0; r < 3; ++r)
        {
            // With the scale (0, 0, 0) a plain inverse would divide by zero, so each entry of the
            // affine part is checked to be finite.
            EXPECT_TRUE(std::isfinite(l.Get(r, 0)) && std::isfinite(l.Get(r, 1)) && std::isfinite(l.Get(r, 2)) && std::isfinite(l.Get(r, 3)));
            if (!std::isnan(c.wantDiagonal[r]))
            {
                EXPECT_NEAR(l.Get(r, r), c.wantDiagonal[r], 1e-5f) << r;
            }
        }
        // The transform's own position maps to the origin wherever the matrix can reach it.
        const Vector3f origin = l.MultiplyPoint3(c.position);
        EXPECT_NEAR(Magnitude(origin), 0.0f, 1e-4f);
    }
}

TEST_F(ParticleRendererTest, TransformChangeMapsTheBoundsByScalingModeAndKeepsThePreviousMatrix)
{
    struct Case
    {
        int32_t scalingMode;
        Vector3f scale;
        Vector3f wantLocalExtent;
    };
    // A world box of half size 1 around the emitter at (5, 0, 0).
    const Case cases[] = {
        {kParticleScalingHierarchy, Vector3f(2, 2, 2), Vector3f(0.5f, 0.5f, 0.5f)},
        {kParticleScalingHierarchy, Vector3f(2, 2, 0), Vector3f(0.5f, 0.5f, 0.0f)},
        {kParticleScalingLocal, Vector3f(2, 2, 2), Vector3f(1, 1, 1)},
        {kParticleScalingShape, Vector3f(2, 2, 0), Vector3f(1, 1, 1)},
    };
    for (const Case& c : cases)
    {
        ParticleSystemRenderer& r = Make(0);
        ParticleSystem& system = *r.GetParticleSystem();
        Transform& t = *r.GetGameObject().QueryComponent<Transform>();
        TransformSetLocalPosition(t, Vector3f(5, 0, 0));
        TransformSetLocalScale(t, c.scale);
        system.GetSettings().simulationSpace = kParticleSimulationWorld;
        system.GetSettings().scalingMode = c.scalingMode;
        system.GetState().boundsMin = Vector3f(4, -1, -1);
        system.GetState().boundsMax = Vector3f(6, 1, 1);
        r.m_UpdateFrame = -1; // never updated: the first matrix is its own previous one
        r.UpdateTransformInfo();
        const AABB& local = r.GetLocalAABB();
        EXPECT_NEAR(Magnitude(local.m_Center), 0.0f, 1e-5f) << c.scalingMode;
        EXPECT_NEAR(Magnitude(local.m_Extent - c.wantLocalExtent), 0.0f, 1e-5f) << c.scalingMode << " " << c.scale.z;
        ASSERT_TRUE(r.IsInScene());
        // The scene culls with world bounds, so its copy must keep the world box whatever local
        // box was derived from it.
        EXPECT_EQ(scene.GetBounds(r.GetSceneHandle()).m_Center, Vector3f(5, 0, 0));
        EXPECT_EQ(scene.GetBounds(r.GetSceneHandle()).m_Extent, Vector3f(1, 1, 1));
        // The matrix keeps the scale whatever the mode; the frame before a move becomes the previous one.
        EXPECT_EQ(r.m_WorldMatrix.Get(0, 0), c.scale.x);
        EXPECT_EQ(r.m_PreviousWorldMatrix.Get(0, 3), 5.0f);
        const Matrix4x4f before = r.m_WorldMatrix;
        // A new frame must begin before the move. The previous matrix is replaced on the first
        // transform update of a frame.
        Renderer::AdvanceFrameCounter();
        TransformSetLocalPosition(t, Vector3f(7, 0, 0));
        r.UpdateTransformInfo();
        // A second update in the same frame must not take the matrix just written as the previous
        // one: it stays at x = 5 while the current one is at 7.
        r.UpdateTransformInfo();
        EXPECT_EQ(r.m_PreviousWorldMatrix.Get(0, 3), before.Get(0, 3));
        EXPECT_EQ(r.m_WorldMatrix.Get(0, 3), 7.0f);
    }
    // Without a system the renderer is a point at its position.
    const char* const classes[] = {"Transform", "ParticleSystemRenderer", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Lone", classes);
    made.push_back(go);
    ParticleSystemRenderer& lone = *go->QueryComponent<ParticleSystemRenderer>();
    TransformSetLocalPosition(*go->QueryComponent<Transform>(), Vector3f(0, 3, 0));
    lone.UpdateTransformInfo();
    EXPECT_EQ(lone.GetWorldAABB().m_Center, Vector3f(0, 3, 0));
    EXPECT_EQ(lone.GetWorldAABB().m_Extent, Vector3f(0, 0, 0));
    EXPECT_EQ(lone.GetLocalAABB().m_Extent, Vector3f(0, 0, 0));
}

TEST_F(ParticleRendererTest, TurningInvisibleCullsOnlySystemsThatCanBeReplayed)
{
    struct Case
    {
        uint8_t supportsProcedural, proceduralInvalidated;
        bool culled;
    };
    // An unseen system may stop updating if its state can be computed again later. That needs
    // procedural support that has not been invalidated, so one case is culled and the other two
    // keep running.
    const Case cases[] = {{1, 0, true}, {0, 0, false}, {1, 1, false}};
    // Culling is tested in a playing world. The flag is global and is cleared again at the end.
    SetWorldPlayingFlag(true);
    for (const Case& c : cases)
    {
        ParticleSystemRenderer& r = Make(0);
        ParticleSystem& system = *r.GetParticleSystem();
        ASSERT_TRUE(r.IsInScene());
        system.GetState().supportsProcedural = c.supportsProcedural;
        system.GetState().proceduralInvalidated = c.proceduralInvalidated;
        r.BecameInvisible();
        EXPECT_EQ(system.GetState().culled != 0, c.culled) << int(c.supportsProcedural) << int(c.proceduralInvalidated);
    }
    SetWorldPlayingFlag(false);
}

// The end-of-frame walk completes a system whose renderer is out of sight, which culls it and takes it off
// the list; the system moved into its slot is still synced and, finished, stopped in the same walk.
TEST_F(ParticleRendererTest, TheEndOfFrameWalkGoesOnBehindASystemItCulls)
{
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    // After the reset, time has to advance before there is a frame with a non-zero delta. The
    // assertion below guards that, as the test would otherwise check nothing.
    time->Update();
    time->Update();
    ASSERT_NE(time->GetDeltaTime(), 0.0f) << "the completion runs only for a frame with time";
    SetWorldPlayingFlag(true);
    // The hidden system is registered first and takes the slot before the finished one. When it is
    // culled during the walk, the finished system moves into the slot just handled, and a loop
    // that simply stepped on would miss it.
    ParticleSystemRenderer& hiddenRenderer = Make(4);
    ASSERT_FALSE(hiddenRenderer.IsVisibleInScene());
    ParticleSystem& hidden = *hiddenRenderer.GetParticleSystem();
    ParticleSystem& finished = *Make(0).GetParticleSystem();
    ParticleUpdateManager& manager = GetParticleUpdateManager();
    for (ParticleSystem* s : {&hidden, &finished})
    {
        s->GetState().playState = kParticleStatePlaying;
        manager.Register(*s);
    }
    // With no particles and emission stopped, this system has nothing left to do, so the walk must
    // set it to stopped and take it off the list.
    finished.GetState().stopEmitting = 1;
    hidden.GetState().supportsProcedural = 1; // replayable, so an unseen system is culled
    hidden.m_JobPending = 1; // its update has run; the walk's sync completes it

    manager.EndUpdate();
    EXPECT_TRUE(hidden.GetState().culled);
    EXPECT_EQ(hidden.m_ListIndex, -1);
    EXPECT_EQ(finished.GetState().playState, kParticleStateStopped);
    EXPECT_EQ(finished.m_ListIndex, -1);

    // The manager is global, so the system is unregistered before its game object is destroyed;
    // here the walk has already removed it.
    manager.Unregister(finished);
    SetWorldPlayingFlag(false);
    // The manager slot is cleared before the time manager is destroyed, so that it does not keep a
    // dangling pointer.
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

// The render loop's sync before culling completes a system out of sight, which culls it off the list; the
// system moved into its slot must still be synced, or its job would write while the culling reads it.
TEST_F(ParticleRendererTest, TheRenderLoopsSyncGoesOnBehindASystemItCulls)
{
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    time->Update();
    time->Update();
    ASSERT_NE(time->GetDeltaTime(), 0.0f) << "the completion runs only for a frame with time";
    SetWorldPlayingFlag(true);
    ParticleSystemRenderer& hiddenRenderer = Make(4);
    ASSERT_FALSE(hiddenRenderer.IsVisibleInScene());
    ParticleSystem& hidden = *hiddenRenderer.GetParticleSystem();
    ParticleSystem& other = *Make(4).GetParticleSystem();
    ParticleUpdateManager& manager = GetParticleUpdateManager();
    // Registration order matters here: hidden gets slot 0 and other gets slot 1. Both are marked
    // as updated but not yet completed.
    for (ParticleSystem* s : {&hidden, &other})
    {
        s->GetState().playState = kParticleStatePlaying;
        manager.Register(*s);
        s->m_JobPending = 1; // updated; the sync completes it
    }
    // Only the hidden system can be replayed. The other one is out of sight as well but stays on
    // the list.
    hidden.GetState().supportsProcedural = 1;

    manager.SyncAll();
    EXPECT_EQ(hidden.m_ListIndex, -1);
    EXPECT_EQ(hidden.m_JobPending, 0);
    EXPECT_EQ(other.m_JobPending, 0);
    // Index 0 shows that the remaining system really moved into the freed slot, which is the
    // situation the loop has to handle.
    EXPECT_EQ(other.m_ListIndex, 0);

    manager.Unregister(other);
    SetWorldPlayingFlag(false);
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

TEST_F(ParticleRendererTest, MaskStencilStatesAreMadeAndForgottenWithTheDevice)
{
    // The first event makes three states and a repeated one makes none, because they already
    // exist. After a shutdown the next event makes three more, so the count goes 3, 3, 6.
    NativePluginDeviceEvent(nullptr, 0, kNativePluginDeviceInitialize);
    EXPECT_EQ(device.stencilStatesMade, 3);
    NativePluginDeviceEvent(nullptr, 0, kNativePluginDeviceInitialize);
    EXPECT_EQ(device.stencilStatesMade, 3);
    // After a release the next device gets states of its own, never the old handles.
    NativePluginDeviceEvent(nullptr, 0, kNativePluginDeviceShutdown);
    NativePluginDeviceEvent(nullptr, 0, kNativePluginDeviceInitialize);
    EXPECT_EQ(device.stencilStatesMade, 6);
    NativePluginDeviceEvent(nullptr, 0, kNativePluginDeviceShutdown);
}

TEST_F(ParticleRendererTest, StoredFormsRoundTripAndOldVersionsConvert)
{
    ParticleSystemRenderer& stored = Make(0);
    stored.m_RenderMode = kParticleRenderStretched;
    stored.m_Pivot = Vector3f(1, 2, 3);
    stored.m_UseCustomVertexStreams = true;
    // 45 entries fill the list up to its last usable slot; the terminator belongs at index 45. An
    // error of one in the stored length would show at this end.
    for (int i = 0; i < 45; ++i)
        stored.m_VertexStreams[i] = static_cast<uint8_t>(i);
    stored.m_MaskInteraction = 2;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    // The target is a fresh renderer with default settings, so the values checked below can only
    // have come from the bytes.
    ParticleSystemRenderer& read = Make(0);
    ASSERT_TRUE(ReadValueFromMemory(read, bytes.data(), bytes.size()));
    EXPECT_EQ(read.m_RenderMode, kParticleRenderStretched);
    EXPECT_EQ(read.m_Pivot, Vector3f(1, 2, 3));
    EXPECT_TRUE(read.m_UseCustomVertexStreams);
    EXPECT_EQ(Streams(read).size(), 45u);
    EXPECT_EQ(read.m_VertexStreams[45], kParticleStreamListEnd);
    EXPECT_EQ(read.m_MaskInteraction, 2);

    struct Case
    {
        int16_t version;
        uint16_t renderMode;
        int32_t mask;
        std::vector<uint8_t> streams;
        bool custom;
        float pivot;
        int32_t alignment;
    };
    // The mask 27 has bits 0, 1, 3 and 4 set, which become streams 0, 1, 3 and 4; the stretched
    // version 2 record also gains stream 5. Its pivot goes from 2 to 1, while the other two keep
    // 2. Mask 1 gives stream 0 alone.
    const Case cases[] = {
        {2, 1, 27, {0, 1, 3, 4, 5}, false, 1.0f, 0}, // old stretched pivots halve
        {1, 0, 1, {0}, true, 2.0f, 0},               // a mask other than 27 turns custom streams on
        {3, 4, 27, {0, 1, 3, 4}, false, 2.0f, 2},    // old mesh particles align locally
    };
    for (const Case& c : cases)
    {
        ParticleSystemRenderer& converted = Make(0);
        LegacyRendererFields legacy;
        legacy.renderMode = c.renderMode;
        legacy.vertexStreamMask = c.mask;
        ReadLegacy(converted, legacy, c.version);
        EXPECT_EQ(Streams(converted), c.streams) << "version " << c.version;
        EXPECT_EQ(converted.m_UseCustomVertexStreams, c.custom);
        EXPECT_EQ(converted.m_Pivot.x, c.pivot);
        EXPECT_EQ(converted.m_RenderAlignment, c.alignment);
    }
}

// A record spelled from the stored layout reads as spelled and writes back the same bytes.
TEST_F(ParticleRendererTest, AHandSpelledRecordReadsAndWritesBackByteForByte)
{
    const std::vector<uint8_t> spelled = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "ParticleSystemRendererRecord.hex"));
    // From the third term on, the sizes follow the settings: two 16-bit modes, eight 4-byte
    // values, the pivot, the padded bool, a stream list of 4 + 5 bytes plus 3 of padding, four
    // mesh references of 12 bytes, and the mask interaction. The sum is 224 bytes.
    ASSERT_EQ(spelled.size(), 12u + 96u + 4u + 32u + 12u + 4u + 12u + 48u + 4u);
    ParticleSystemRenderer& r = Make(0);
    ASSERT_TRUE(ReadValueFromMemory(r, spelled.data(), spelled.size()));
    EXPECT_EQ(r.m_RenderMode, kParticleRenderStretched);
    EXPECT_EQ(r.m_SortMode, kParticleSortYoungestFirst);
    EXPECT_EQ(r.m_MinParticleSize, 0.25f);
    EXPECT_EQ(r.m_MaxParticleSize, 0.75f);
    EXPECT_EQ(r.m_CameraVelocityScale, 1.5f);
    EXPECT_EQ(r.m_VelocityScale, 2.0f);
    EXPECT_EQ(r.m_LengthScale, 3.0f);
    EXPECT_EQ(r.m_SortingFudge, -4.0f);
    EXPECT_EQ(r.m_NormalDirection, 0.5f);
    EXPECT_EQ(r.m_RenderAlignment, kParticleAlignWorld);
    EXPECT_EQ(r.m_Pivot, Vector3f(0.5f, -1.0f, 2.0f));
    EXPECT_TRUE(r.m_UseCustomVertexStreams);
    EXPECT_EQ(Streams(r), (std::vector<uint8_t>{0, 1, 3, 4, 7}));
    EXPECT_EQ(r.m_MaskInteraction, 2);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(r, written));
    // Comparing the raw bytes also covers padding and field order, which the value checks above
    // cannot see.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), spelled);
}

TEST_F(ParticleRendererTest, LegacyMasksAndStripConversion)
{
    uint8_t list[kParticleStreamListBytes];
    // The mask has its 14 low bits set and expands to 23 ids, so one bit can stand for several
    // streams. The order of the ids matters, as it decides the vertex layout.
    EXPECT_EQ(ConvertLegacyVertexStreamMask(0x3FFF, list), 23);
    const uint8_t expected[] = {0, 1, 2, 3, 4, 5, 5, 8, 9, 10, 11, 14, 12, 16, 15, 19, 31, 21, 22, 34, 38, 25, 27};
    EXPECT_EQ(memcmp(list, expected, sizeof(expected)), 0);
    // Degenerate triangles go; odd triangles keep their winding.
    const uint16_t strip[] = {0, 1, 2, 3, 3, 4, 5};
    // Seven strip indices hold at most five triangles, so 15 entries cover the worst case in which
    // none is degenerate.
    uint16_t triangles[15];
    ASSERT_EQ(ConvertStripToTriangles(strip, 7, triangles), 9u);
    const uint16_t want[] = {0, 1, 2, 2, 1, 3, 3, 4, 5};
    EXPECT_EQ(memcmp(triangles, want, sizeof(want)), 0);
}

TEST_F(ParticleRendererTest, BillboardsShareOneChunkAndOneQuadIndexList)
{
    // The same expectations must hold with and without worker threads. The job system is created
    // only if none exists, and then shut down again at the end of that pass.
    for (bool workers : {false, true})
    {
        const bool ownJobSystem = workers && !IsJobQueueCreated();
        if (ownJobSystem)
            InitializeJobSystem();
        ParticleSystemRenderer& five = Make(5);
        ParticleSystemRenderer& empty = Make(0);
        ParticleSystemRenderer& nine = Make(9);
        // The recorder keeps the chunks of earlier passes, so the test compares counts instead of
        // expecting a single chunk.
        const size_t chunksBefore = device.vbo.chunks.size();
        Prepare({&five, &empty, &nine});
        ASSERT_EQ(device.vbo.chunks.size(), chunksBefore + 1);
        const RecordingVBO::Chunk& chunk = device.vbo.chunks.back();
        // Particle counts are padded to four: 5 becomes 8 quads or 32 vertices, and 9 becomes 12
        // quads or 48 vertices. A vertex takes 36 bytes.
        EXPECT_EQ(chunk.vertices.size(), (32u + 48u) * 36u);
        // One quad per padded particle slot of the largest system (9 rounded up to 12).
        ASSERT_EQ(chunk.indices.size(), 72u);
        // Quad q uses the vertices 4q to 4q + 3 and six indices. Quad 8 starts at index 48 with
        // vertex 32, and quad 11 ends at index 71 with vertex 47.
        EXPECT_EQ(chunk.indices[48], 32);
        EXPECT_EQ(chunk.indices[53], 35);
        EXPECT_EQ(chunk.indices[71], 47);
        EXPECT_EQ(five.m_RenderData.firstVertexByte, 0);
        // The empty renderer between the two takes no space, so the second block begins right
        // behind the 32 vertices of the first. The empty one keeps a negative chunk handle, which
        // means there is nothing to draw.
        EXPECT_EQ(nine.m_RenderData.firstVertexByte, 32 * 36);
        EXPECT_EQ(nine.m_RenderData.particleCount, 9u);
        EXPECT_LT(empty.m_RenderData.chunk.chunk, 0);
        // Particle 8 of the second renderer is at x = 8.
        float x;
        // The first corner of a size 1 billboard lies half a unit to the left of its centre, so
        // particle 8 gives x = 7.5.
        memcpy(&x, chunk.vertices.data() + (32 + 8 * 4) * 36, 4);
        EXPECT_FLOAT_EQ(x, 7.5f);
        // Every job gave its reference back.
        for (ParticleSystemRenderer* r : {&five, &nine})
            EXPECT_EQ(r->GetParticleSystem()->GetParticles().referenceCount.load(), 1);
        if (ownJobSystem)
            ShutdownJobSystem();
    }
}

TEST_F(ParticleRendererTest, NodesDrawTheirRangesSplitUnderTheIndexList)
{
    // 16-bit indices reach 65536 vertices, which is 16384 quads. The 20000 particles therefore
    // split into 16384 and 3616, and the second range starts where the first one ends.
    ParticleSystemRenderer& big = Make(20000);
    ParticleSystemRenderer& small = Make(3);
    Prepare({&big, &small});
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(big, 0));
    ASSERT_TRUE(queue.Add(small, 0));
    // Both nodes go into one batch. The result must be a single draw call with three ranges: two
    // for the large system and one for the small one.
    const RenderNodeDrawEntry entries[] = {{0, 0}, {1, 0}};
    const RenderNode& node = queue.GetNode(0);
    ASSERT_NE(node.drawBatchCallback, nullptr);
    EXPECT_EQ(node.batchingFlags >> 32, 0u);
    device.vbo.draws.clear();
    node.drawBatchCallback(queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, device);
    ASSERT_EQ(device.vbo.draws.size(), 1u);
    const std::vector<DynamicVBODrawRange>& items = device.vbo.draws[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].vertexCount, 4u * 16384u);
    EXPECT_EQ(items[1].vertexCount, 4u * 3616u);
    EXPECT_EQ(items[1].firstVertexByte, 4u * 16384u * 36u);
    EXPECT_EQ(items[1].indexCount, 6u * 3616u);
    EXPECT_EQ(items[2].firstVertexByte, static_cast<uint32_t>(small.m_RenderData.firstVertexByte));
    // Ranges of different systems start at the same index byte, because the quad index list counts
    // from 0 and each range brings its own first vertex.
    EXPECT_EQ(items[0].firstIndexByte, items[2].firstIndexByte);
}

// Job workers prepare particle nodes too; a node a job wrote into the camera's queue, behind one prepared
// on the main thread, still draws its own particles alone.
TEST_F(ParticleRendererTest, NodesPreparedOnJobsDrawTheirOwnParticles)
{
    EXPECT_NE(GetRenderNodePrepareInJobFunction(kRendererParticleSystem), nullptr);
    EXPECT_NE(GetRenderNodePrepareFunction(kRendererParticleSystem), nullptr);
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    ParticleSystemRenderer& five = Make(5);
    ParticleSystemRenderer& nine = Make(9);
    Prepare({&five, &nine});
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(five, 0));
    // The first node is added on this thread and the second through AddRenderers, so the queue
    // holds nodes from both preparation paths.
    const RenderNodeQueue::RendererEntry entries[] = {{&nine, 0}};
    queue.AddRenderers(entries, 1);
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    const RenderNode& node = queue.GetNode(1);
    ASSERT_NE(node.drawCallback, nullptr);
    // The recorded draws are cleared first, so the one draw found below must come from this
    // callback. It covers 9 particles or 36 vertices, without those of the first system.
    device.vbo.draws.clear();
    node.drawCallback(node, 0, device);
    ASSERT_EQ(device.vbo.draws.size(), 1u);
    ASSERT_EQ(device.vbo.draws[0].items.size(), 1u);
    EXPECT_EQ(device.vbo.draws[0].items[0].firstVertexByte, static_cast<uint32_t>(nine.m_RenderData.firstVertexByte));
    EXPECT_EQ(device.vbo.draws[0].items[0].vertexCount, 4u * 9u);
    // The queue is emptied while the job system still exists, and only then is the job system shut
    // down.
    queue.Clear();
    if (ownJobSystem)
        ShutdownJobSystem();
}

// The renderer's sorting bias moves its nodes among other transparent objects, whichever thread
// prepared them.
TEST_F(ParticleRendererTest, NodesCarryTheSortingFudge)
{
    ParticleSystemRenderer& main = Make(3);
    ParticleSystemRenderer& job = Make(3);
    // Two biases with different signs, so a node that took the other renderer's value or lost the
    // sign would fail.
    main.m_SortingFudge = 2.5f;
    job.m_SortingFudge = -4.0f;
    Prepare({&main, &job});
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(main, 0));
    const RenderNodeQueue::RendererEntry entries[] = {{&job, 0}};
    queue.AddRenderers(entries, 1);
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    EXPECT_EQ(queue.GetNode(0).sortOffset, 2.5f);
    EXPECT_EQ(queue.GetNode(1).sortOffset, -4.0f);
    queue.Clear();
}

// Billboard vertices hold position, normal, colour and one texture coordinate; a pass reading only some of
// them gets exactly its inputs bound (the GL program numbers its locations over those), the rest of the
// layout stays available. Without an applied pass the layout's channels are bound.
TEST_F(ParticleRendererTest, DrawsBindTheAppliedPassInputs)
{
    ParticleSystemRenderer& r = Make(3);
    Prepare({&r});
    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(r, 0));
    const RenderNodeDrawEntry entries[] = {{0, 0}};
    const uint32_t layout = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    const uint32_t colourAndUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    // The value -1 stands for no applied pass and falls back to the layout's channels. In the last
    // case the pass wants a tangent that the vertices lack: it is still listed as required, while
    // the available channels stay those of the layout.
    const struct
    {
        int32_t applied;
        uint32_t required;
    } cases[] = {{-1, layout}, {static_cast<int32_t>(colourAndUV), colourAndUV}, {1 << kShaderChannelVertex, 1u << kShaderChannelVertex},
        {static_cast<int32_t>(layout | (1u << kShaderChannelTangent)), layout | (1u << kShaderChannelTangent)}};
    for (const auto& c : cases)
    {
        SetAppliedPassChannels(c.applied);
        device.vbo.draws.clear();
        queue.GetNode(0).drawBatchCallback(queue, RenderNodeBatch{entries, 1, true, 0, true, nullptr}, device);
        ASSERT_EQ(device.vbo.draws.size(), 1u);
        EXPECT_EQ(device.vbo.draws[0].requiredChannels, c.required) << c.applied;
        EXPECT_EQ(device.vbo.draws[0].availableChannels, layout) << c.applied;
    }
    // The applied channels are global, so they return to the "no pass" value for the tests that
    // follow.
    SetAppliedPassChannels(-1);
}

TEST_F(ParticleRendererTest, MeshParticlesPlanSubDrawsUnder16BitIndices)
{
    ParticleSystemRenderer& r = Make(5);
    Mesh* mesh = ObjectProduce<Mesh>();
    mesh->ResizeVerticesDefault(30000, 1u << kShaderChannelVertex);
    // Six bytes make three 16-bit indices, the smallest index buffer with one triangle.
    mesh->GetSharedData().indexBuffer.resize_uninitialized(6);
    mesh->GetSharedData().subMeshes.resize(1);
    // The mesh goes into the second slot and the first is left empty, so the cache has to close
    // the gap.
    r.m_Meshes[1] = PPtr<Mesh>(mesh->GetInstanceID());
    r.CacheMeshes();
    EXPECT_EQ(r.m_CachedMeshes[0], mesh) << "meshes are compacted to the front";
    MeshParticleDrawRecord record;
    ASSERT_TRUE(r.ComputeMeshParticleDraws(record, r.GetParticleSystem()->GetParticles()));
    // Two copies of the mesh have 60000 vertices, and a third would pass the 16-bit range. Five
    // particles therefore split 2, 2, 1, and the ends are running totals: particles 2, 4, 5 and
    // vertices up to 5 x 30000 = 150000.
    ASSERT_EQ(record.subDrawCount, 3);
    EXPECT_EQ(record.particleEnd[0], 2u);
    EXPECT_EQ(record.particleEnd[1], 4u);
    EXPECT_EQ(record.particleEnd[2], 5u);
    EXPECT_EQ(record.vertexEnd[2], 150000u);
    // A planned record holds a reference to the mesh's shared data. No job consumes this record,
    // so the test gives the reference back itself.
    MeshSharedDataRelease(record.meshes[0].sharedData);

    // Nine sub-draws would be needed: eight stay, with one report.
    ParticleSystemRenderer& many = Make(20);
    many.m_Meshes[0] = PPtr<Mesh>(mesh->GetInstanceID());
    many.CacheMeshes();
    LogCapture log;
    ASSERT_TRUE(many.ComputeMeshParticleDraws(record, many.GetParticleSystem()->GetParticles()));
    EXPECT_EQ(record.subDrawCount, 8);
    // The numbers in the message are 20 particles x 30000 vertices and 8 sub-draws x 65535
    // vertices.
    EXPECT_TRUE(log.Has("Mesh particle system has too many vertices - some particles will be ignored (600000 exceeds limit of 524280)"));
    MeshSharedDataRelease(record.meshes[0].sharedData);

    // A deleted mesh is dropped from the cache.
    many.OnMeshDeleted(mesh);
    DestroyObjectAndFree(mesh);
    EXPECT_EQ(many.m_CachedMeshes[0], nullptr);
}

// The job writes mesh particles in their sorted order. With meshes of different sizes that order moves the
// sub-draw ends, and every sub-draw must still draw whole particles out of its own vertex range.
TEST_F(ParticleRendererTest, MeshSubDrawsAreDrawnInTheOrderTheJobWritesThem)
{
    // The mesh of a particle follows from its random seed. The loop searches for the first seed
    // that selects each of the two meshes; found collects one bit per mesh and is 3 once both are
    // known.
    uint32_t seedOf[2] = {};
    for (uint32_t seed = 0, found = 0; found != 3; ++seed)
    {
        const uint32_t m = ChooseParticleMesh(seed, 2);
        if (!(found & (1u << m)))
            seedOf[m] = seed;
        found |= 1u << m;
    }
    // The sizes are chosen so that two copies of the smaller mesh fit into one sub-draw (60000)
    // while any pair with the larger one does not (70000 or 80000). The split therefore depends on
    // the order of the particles.
    const uint32_t vertexCounts[2] = {40000, 30000};
    // Both lists use the last vertex of their mesh, so a sub-draw with a wrong vertex range gives
    // an index outside it. The meshes have one and two triangles, which tells them apart when
    // triangles are counted.
    const std::vector<uint16_t> indexLists[2] = {{0, 1, 39999}, {0, 1, 2, 2, 1, 29999}};
    Mesh* meshes[2];
    for (int m = 0; m < 2; ++m)
    {
        meshes[m] = ObjectProduce<Mesh>();
        meshes[m]->ResizeVerticesDefault(vertexCounts[m], 1u << kShaderChannelVertex);
        const StrideIterator at = meshes[m]->GetVertexData().GetChannelIterator(kShaderChannelVertex);
        // With all mesh vertices at the origin, each written vertex lands on its particle's
        // position. Its z then tells which particle it belongs to.
        for (uint32_t v = 0; v < vertexCounts[m]; ++v)
            memset(at.pointer + static_cast<size_t>(at.stride) * v, 0, 12);
        SharedMeshData& shared = meshes[m]->GetSharedData();
        shared.indexBuffer.resize_uninitialized(indexLists[m].size() * 2);
        memcpy(shared.indexBuffer.data(), indexLists[m].data(), indexLists[m].size() * 2);
        shared.subMeshes.resize(1);
    }
    const struct
    {
        uint16_t sortMode;
        std::vector<int> meshOf; // per particle in storage order; later particles are older and farther
    } cases[] = {
        {kParticleSortOldestFirst, {0, 0, 1, 1}},
        {kParticleSortYoungestFirst, {0, 0, 1, 1}},
        {kParticleSortByDistance, {1, 0, 1, 0, 0}},
        {kParticleSortNone, {1, 0, 1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        const uint32_t n = static_cast<uint32_t>(c.meshOf.size());
        ParticleSystemRenderer& r = Make(n);
        ParticleStorage& s = r.GetParticleSystem()->GetParticles();
        uint32_t totalVertices = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            s.randomSeed[i] = seedOf[c.meshOf[i]];
            // Age and distance both grow with the index, so each sort mode has one definite order.
            s.ageNormalised[i] = 10.0f + 10.0f * static_cast<float>(i);
            s.positionZ[i] = -10.0f - static_cast<float>(i);
            totalVertices += vertexCounts[c.meshOf[i]];
        }
        r.m_RenderMode = kParticleRenderMesh;
        r.m_SortMode = c.sortMode;
        r.m_Meshes[0] = PPtr<Mesh>(meshes[0]->GetInstanceID());
        r.m_Meshes[1] = PPtr<Mesh>(meshes[1]->GetInstanceID());
        r.CacheMeshes();
        Prepare({&r});
        const RecordingVBO::Chunk& chunk = device.vbo.chunks.back();
        RenderNodeQueue queue;
        ASSERT_TRUE(queue.Add(r, 0));
        const RenderNodeDrawEntry entries[] = {{0, 0}};
        device.vbo.draws.clear();
        queue.GetNode(0).drawBatchCallback(queue, RenderNodeBatch{entries, 1, true, 0, true, nullptr}, device);
        ASSERT_GE(device.vbo.draws.size(), 3u) << c.sortMode;

        // Triangles per particle, told apart by the particle's position.
        std::vector<uint32_t> triangles(n, 0);
        uint32_t vertexEnd = 0;
        for (const RecordingVBO::Draw& draw : device.vbo.draws)
        {
            ASSERT_EQ(draw.items.size(), 1u);
            const DynamicVBODrawRange& p = draw.items[0];
            // Each sub-draw must start at the vertex where the one before it ended. A gap or an
            // overlap would make it read another particle's vertices.
            ASSERT_EQ(p.firstVertexByte, static_cast<uint32_t>(r.m_RenderData.firstVertexByte) + p.stride * vertexEnd) << c.sortMode;
            vertexEnd += p.vertexCount;
            ASSERT_LT(p.vertexCount, 65535u);
            ASSERT_EQ(p.indexCount % 3, 0u);
            for (uint32_t t = 0; t < p.indexCount; t += 3)
            {
                float z[3];
                for (uint32_t e = 0; e < 3; ++e)
                {
                    // Indices count from the start of their own sub-draw, so they are checked
                    // against its vertex count and then offset by its first vertex byte. The z
                    // coordinate lies 8 bytes into the position.
                    const uint16_t index = chunk.indices[p.firstIndexByte / 2 + t + e];
                    ASSERT_LT(index, p.vertexCount) << "sort mode " << c.sortMode << ", triangle " << t / 3;
                    memcpy(&z[e], chunk.vertices.data() + p.firstVertexByte + static_cast<size_t>(p.stride) * index + 8, 4);
                }
                // The three corners must share one z, or the triangle would join vertices of two
                // particles.
                ASSERT_EQ(z[0], z[1]);
                ASSERT_EQ(z[0], z[2]);
                // Particle i was placed at z = -10 - i, so the index comes back as -10 - z: a
                // depth of -12 is particle 2.
                const int particle = static_cast<int>(std::lround(-10.0f - z[0]));
                ASSERT_TRUE(particle >= 0 && particle < static_cast<int>(n)) << z[0];
                ++triangles[particle];
            }
        }
        EXPECT_EQ(vertexEnd, totalVertices) << c.sortMode;
        // The number of triangles must match the mesh each particle was given, which shows that no
        // particle was dropped, doubled or drawn with the other mesh's indices.
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(triangles[i], indexLists[c.meshOf[i]].size() / 3) << "sort mode " << c.sortMode << ", particle " << i;
        queue.Clear();
    }
    for (Mesh* mesh : meshes)
    {
        // Renderers from each of the cases still cache these meshes, so every one that was made is
        // told before the mesh is freed.
        for (GameObject* go : made)
            if (ParticleSystemRenderer* r = go->QueryComponent<ParticleSystemRenderer>())
                r->OnMeshDeleted(mesh);
        DestroyObjectAndFree(mesh);
    }
}

TEST_F(ParticleRendererTest, SizeLimitsComeFromTheCamerasProjection)
{
    struct Case
    {
        bool orthographic;
        float fovOrSize;
        // Per unit of (negative) camera depth for perspective, constant for orthographic.
        float wantMin, wantMax;
    };
    // Min 0.1, max 0.5 of the screen height.
    const Case cases[] = {
        {false, 90.0f, -0.2f, -1.0f},  // height at depth d is 2d
        {false, 60.0f, -0.2f / 1.7320508f, -1.0f / 1.7320508f},
        {true, 5.0f, 1.0f, 5.0f},      // height 10
    };
    ParticleSystemRenderer& r = Make(4);
    r.m_MinParticleSize = 0.1f;
    r.m_MaxParticleSize = 0.5f;
    for (const Case& c : cases)
    {
        Matrix4x4f projection;
        if (c.orthographic)
            Matrix4x4SetOrtho(projection, -c.fovOrSize * 1.5f, c.fovOrSize * 1.5f, -c.fovOrSize, c.fovOrSize, 0.3f, 100.0f);
        else
            Matrix4x4SetPerspective(projection, c.fovOrSize, 1.5f, 0.3f, 100.0f);
        const CameraRenderData camera = MakeCameraRenderData(Matrix4x4f::identity, projection, c.orthographic, Vector3f(1, 0, 0));
        GeometryJobRecord record;
        SetupParticleCameraData(r, *r.GetParticleSystem(), camera, record);
        // The record has one pair of limits for each projection kind. The pair not in use must be
        // 0, so that adding both terms gives the right limit for either camera.
        const float* limits = c.orthographic ? record.sizeClampConstant : record.sizeClampPerspective;
        const float* other = c.orthographic ? record.sizeClampPerspective : record.sizeClampConstant;
        EXPECT_NEAR(limits[0], c.wantMin, 1e-5f) << c.fovOrSize;
        EXPECT_NEAR(limits[1], c.wantMax, 1e-5f) << c.fovOrSize;
        EXPECT_EQ(other[0], 0.0f);
        EXPECT_EQ(other[1], 0.0f);
        EXPECT_EQ(record.cameraVelocity, Vector3f(1, 0, 0));
        // A maximum that is not finite becomes -1 in its own projection's pair, a minimum 0.
        r.m_MinParticleSize = INFINITY;
        r.m_MaxParticleSize = INFINITY;
        SetupParticleCameraData(r, *r.GetParticleSystem(), camera, record);
        EXPECT_EQ(limits[0], 0.0f);
        EXPECT_EQ(limits[1], -1.0f);
        EXPECT_EQ(other[1], 0.0f);
        r.m_MinParticleSize = 0.1f;
        r.m_MaxParticleSize = 0.5f;
    }
}

TEST_F(ParticleRendererTest, SheetWordCarriesTilesAndTheChannelMask)
{
    ParticleSystemRenderer& r = Make(4);
    UVModule& uv = r.GetParticleSystem()->GetModules().uv;
    // 0x45 is binary 1000101; its low six bits are 000101, which is 5. Bit 6 must not leak into
    // the sheet word.
    uv.uvChannelMask = 0x45; // the low six bits count
    uv.tilesX = 3;
    uv.tilesY = 2;
    const CameraRenderData camera = MakeCameraRenderData(Matrix4x4f::identity, Matrix4x4f::identity, true, Vector3f(0, 0, 0));
    for (bool enabled : {false, true})
    {
        uv.enabled = enabled;
        GeometryJobRecord record;
        SetupParticleCameraData(r, *r.GetParticleSystem(), camera, record);
        // A disabled sheet counts as a single tile, 1 x 1, whatever is stored in the module. The
        // channel mask is carried in both cases.
        EXPECT_EQ(record.sheetWord & kSheetTilesXMask, enabled ? 3u : 1u);
        EXPECT_EQ((record.sheetWord >> kSheetTilesYShift) & kSheetTilesXMask, enabled ? 2u : 1u);
        EXPECT_EQ((record.sheetWord >> kSheetChannelShift) & 0x3Fu, 5u) << enabled;
    }
}

TEST_F(ParticleRendererTest, SystemRotationIsThePolarRotationOfTheRenderMatrix)
{
    // A non-uniform scale between two rotations shears the matrix; its rotation is the product of the two
    // rotations, with no translation, whatever the simulation space.
    ParticleSystemRenderer& r = Make(4);
    const Quaternionf outer = EulerToQuaternion(Vector3f(0.3f, -0.7f, 0.2f)), inner = EulerToQuaternion(Vector3f(-0.4f, 0.5f, 1.1f));
    Matrix4x4f a, b, sheared;
    Matrix4x4SetTRS(a, Vector3f(4, 5, 6), outer, Vector3f(1, 3, 0.5f));
    Matrix4x4SetTRS(b, Vector3f(0, 0, 0), inner, Vector3f(1, 1, 1));
    // The matrix is outer x scale x inner. It can be written as (outer x inner) times a symmetric
    // matrix, and the first factor is its polar rotation. Normalising the axes of the sheared
    // matrix would give a different result.
    MultiplyAffineMatrices(a, b, sheared);
    // The matrix is set directly in the state, as no transform of a single object could hold this
    // shear.
    r.GetParticleSystem()->GetState().latestSimulationToWorld = sheared;
    Matrix4x4f want;
    QuaternionToMatrix(outer * inner, want);
    const CameraRenderData camera = MakeCameraRenderData(Matrix4x4f::identity, Matrix4x4f::identity, true, Vector3f(0, 0, 0));
    GeometryJobRecord record;
    SetupParticleCameraData(r, *r.GetParticleSystem(), camera, record);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(record.systemRotation[i], want[i], 1e-4f) << i;
}

TEST_F(ParticleRendererTest, MeshLayoutFollowsTheFirstMeshAcrossFrames)
{
    struct Case
    {
        uint32_t channels; // 0: no mesh
        bool custom;
        uint16_t renderMode;
    };
    const uint32_t v = 1u << kShaderChannelVertex, n = 1u << kShaderChannelNormal, t = 1u << kShaderChannelTangent;
    const uint32_t uv0 = 1u << kShaderChannelTexCoord0, uv1 = 1u << kShaderChannelTexCoord1;
    // Each frame repeats the one before and then changes one input; the cached layout must match a fresh one.
    // The last leaves mesh mode with the same stream flag: billboards must not keep the mesh layout.
    const Case frames[] = {{v | n, false, 4}, {v | n, false, 4}, {v | n | t | uv0 | uv1, false, 4}, {v | n | t | uv0 | uv1, false, 4},
        {0, false, 4}, {v | uv0, false, 4}, {v | uv0, true, 4}, {v | uv0, false, 0}, {v | n, false, 4}, {v | n, false, 0}};
    ParticleSystemRenderer& r = Make(4);
    r.m_RenderMode = kParticleRenderMesh;
    r.m_VertexStreams[0] = kStreamPosition;
    r.m_VertexStreams[1] = kStreamVertexColor;
    r.m_VertexStreams[2] = kParticleStreamListEnd;
    for (const Case& c : frames)
    {
        Mesh* mesh = nullptr;
        // The description of the mesh is built by hand from its channel bits, since the reference
        // layout takes this summary and not a mesh.
        ParticleMeshLayoutInfo info;
        if (c.channels)
        {
            mesh = ObjectProduce<Mesh>();
            mesh->ResizeVerticesDefault(3, c.channels);
            info.present = true;
            info.hasNormals = (c.channels & n) != 0;
            info.hasTangents = (c.channels & t) != 0;
            info.texCoordMask = (c.channels & uv0 ? 1u : 0u) | (c.channels & uv1 ? 2u : 0u);
        }
        r.m_CachedMeshes[0] = mesh;
        r.m_UseCustomVertexStreams = c.custom;
        r.m_RenderMode = c.renderMode;
        r.BuildVertexLayout();
        ParticleVertexLayout fresh;
        BuildRendererVertexLayout(r.m_VertexStreams, c.custom, c.renderMode, info, fresh);
        EXPECT_EQ(r.m_Layout.vertexStride, fresh.vertexStride) << c.channels;
        EXPECT_EQ(r.m_Layout.uvStreamCount, fresh.uvStreamCount) << c.channels;
        EXPECT_EQ(memcmp(r.m_Layout.activeStreams, fresh.activeStreams, kParticleStreamListBytes), 0) << c.channels;
        EXPECT_EQ(r.m_RenderData.vertexStride, static_cast<int32_t>(fresh.vertexStride));
        // The cached pointer is cleared before the mesh is destroyed, so the renderer does not
        // keep a freed mesh until the next frame.
        r.m_CachedMeshes[0] = nullptr;
        if (mesh)
            DestroyObjectAndFree(mesh);
    }
}

// Without custom streams mesh mode rebuilds its layout every frame: without a mesh the stored list is walked
// again each time, so a bad id in it is reported every frame, not once.
TEST_F(ParticleRendererTest, MeshModeWithoutCustomStreamsRebuildsEachFrame)
{
    ParticleSystemRenderer& r = Make(4);
    r.m_RenderMode = kParticleRenderMesh;
    r.m_UseCustomVertexStreams = false;
    r.m_VertexStreams[0] = kStreamPosition;
    // 200 is no known stream id. It is reported and skipped, so the stride stays at the 12 bytes
    // of the position alone.
    r.m_VertexStreams[1] = 200;
    r.m_VertexStreams[2] = kParticleStreamListEnd;
    r.m_CachedMeshes[0] = nullptr;
    for (int frame = 0; frame < 2; ++frame)
    {
        // A new capture for each frame makes sure the second frame has to log the message itself.
        LogCapture log;
        r.BuildVertexLayout();
        EXPECT_TRUE(log.Has("Unexpected Particle System vertex stream (200)")) << "frame " << frame;
        EXPECT_EQ(r.m_Layout.vertexStride, 12);
    }
}

TEST_F(ParticleRendererTest, SpriteModeFramesComeFromTheSprites)
{
    std::vector<Object*> objects;
    // The helpers note each object they create, so that the end of the test can destroy them
    // together.
    auto texture = [&](int32_t w, int32_t h) {
        Texture2D* t = ObjectProduce<Texture2D>();
        EXPECT_TRUE(t->InitTexture(w, h, kTexFormatRGBA32, 0, 1, 1));
        objects.push_back(t);
        return t;
    };
    auto sprite = [&](Texture2D* t, Rectf rect, Vector2f pivot) {
        Sprite* sp = ObjectProduce<Sprite>();
        sp->GetRenderData().texture = PPtr<Texture2D>(t->GetInstanceID());
        sp->GetRenderData().textureRect = rect;
        sp->SetPivot(pivot);
        objects.push_back(sp);
        return sp->GetInstanceID();
    };
    Texture2D* sheet = texture(64, 32);
    Texture2D* other = texture(8, 8);
    const int32_t a = sprite(sheet, Rectf(0, 0, 16, 32), Vector2f(0.5f, 0.5f));
    const int32_t b = sprite(sheet, Rectf(16, 8, 32, 16), Vector2f(0, 1));
    const int32_t elsewhere = sprite(other, Rectf(0, 0, 8, 8), Vector2f(0.5f, 0.5f));
    // Frame values are texture coordinates, pivot offset and relative size. On the 64 x 32 sheet,
    // sprite b covers u 16/64 to 48/64 and v 8/32 to 24/32. Its pivot (0, 1) becomes the offset
    // (0.5, -0.5). Sizes are divided by the first sprite's width of 16, so a is 1 x 2 and b is 2 x
    // 1.
    const SheetSpriteFrame wantA = {0, 0, 0.25f, 1, 0, 0, 1, 2};
    const SheetSpriteFrame wantB = {0.25f, 0.25f, 0.75f, 0.75f, 0.5f, -0.5f, 2, 1};
    const SheetSpriteFrame empty = {0, 0, 0, 0, 0, 0, 1, 1};
    struct Case
    {
        int32_t mode;
        std::vector<int32_t> sprites; // instance ids; 0 and the texture's id are not usable sprites
        std::vector<SheetSpriteFrame> want;
        bool textureSet;
    };
    // Unusable entries are skipped while at least one sprite is left. A list without any still
    // yields one empty frame, so a frame lookup has something to read. In mode 0 the sprites are
    // ignored altogether.
    const Case cases[] = {
        {1, {0, a, sheet->GetInstanceID(), b}, {wantA, wantB}, true},
        {1, {a, elsewhere}, {wantA, wantA}, true}, // two textures: every frame shows the first sprite
        {1, {0}, {empty}, false},
        {0, {a}, {}, false},
    };
    ParticleSystemRenderer& r = Make(4);
    UVModule& uv = r.GetParticleSystem()->GetModules().uv;
    uv.enabled = true;
    for (const Case& c : cases)
    {
        uv.mode = c.mode;
        uv.sprites.clear();
        for (int32_t id : c.sprites)
            uv.sprites.push_back(UVModuleSprite{id});
        GeometryJobRecord record;
        SetupParticleCameraData(r, *r.GetParticleSystem(), ParticleCameraValues(), record);
        ASSERT_EQ(record.sheet.spriteCount, static_cast<int32_t>(c.want.size())) << c.sprites.size();
        for (size_t i = 0; i < c.want.size(); ++i)
        {
            // The frame is read as eight consecutive floats starting at its first member, so the
            // order of the fields in the structure matters here.
            const float* got = &record.sheet.sprites[i].uMin;
            const float* want = &c.want[i].uMin;
            for (int k = 0; k < 8; ++k)
                EXPECT_FLOAT_EQ(got[k], want[k]) << i << " " << k;
        }
        EXPECT_EQ(uv.spriteTextureSet, c.textureSet);
        // The renderer has a property sheet exactly while a sprite texture is set, so it must
        // disappear again in the cases without a texture.
        EXPECT_EQ(r.GetPropertySheet() != nullptr, c.textureSet);
    }
    // Relative sizes are the quotients themselves (5 / 3 differs from 5 x (1 / 3) in the last bit).
    uv.mode = 1;
    uv.sprites.clear();
    uv.sprites.push_back(UVModuleSprite{sprite(sheet, Rectf(0, 0, 3, 3), Vector2f(0.5f, 0.5f))});
    uv.sprites.push_back(UVModuleSprite{sprite(sheet, Rectf(3, 0, 5, 7), Vector2f(0.5f, 0.5f))});
    GeometryJobRecord sized;
    SetupParticleCameraData(r, *r.GetParticleSystem(), ParticleCameraValues(), sized);
    ASSERT_EQ(sized.sheet.spriteCount, 2);
    // Exact equality is intended. Multiplying by a reciprocal would come close but fail in the
    // last bit.
    EXPECT_EQ(sized.sheet.sprites[1].sizeFactorX, 5.0f / 3.0f);
    EXPECT_EQ(sized.sheet.sprites[1].sizeFactorY, 7.0f / 3.0f);
    for (Object* o : objects)
        DestroyObjectAndFree(o);
}

TEST_F(ParticleRendererTest, DestroyedSystemIsFreedByItsLastJob)
{
    ParticleSystemRenderer& r = Make(4);
    ParticleSystem& system = *r.GetParticleSystem();
    GeometryJobRecord record;
    // The job record is filled by hand in the order the renderer does it: layout first, then
    // settings, then a copy of the layout, then camera data. It points into the system, whose
    // storage must therefore outlive it.
    record.storage = &system.GetParticles();
    record.modules = &system.GetModules();
    r.BuildVertexLayout();
    r.FillSettings(record.settings);
    record.layout = r.m_Layout;
    ParticleCameraValues camera;
    camera.worldToCamera = Matrix4x4f::identity;
    SetupParticleCameraData(r, system, camera, record);
    // The job's own reference is taken before the object is destroyed. It is what keeps the
    // particles alive after their component has gone.
    record.storage->AddReference();
    GameObject* go = made.back();
    // The object leaves the list before it is destroyed, otherwise TearDown would destroy it a
    // second time.
    made.pop_back();
    DestroyGameObjectHierarchy(*go);
    // The component is gone; the job still reads the particles and frees them at its end.
    std::vector<uint8_t> vertices(16u * 36u);
    RunParticleGeometryJob(&record, vertices.data(), nullptr, 0, 16);
    // The job clears its pointer after giving the reference back. Being the last owner, it also
    // freed the storage.
    EXPECT_EQ(record.storage, nullptr);
}

// A device that hands geometry batches to another thread, as the device client does with a render thread:
// its own dynamic-buffer state never sees them, so only the batches' own completion tells they are done.
class ForwardingDevice : public RecordingDevice
{
public:
    struct Batch
    {
        GeometryJobFunction function;
        GeometryJobReleaseFunction release;
        void* userData;
        DynamicVBOJobData* jobs;
        int32_t count;
    };
    void ScheduleDynamicVBOGeometryJobs(GeometryJobFunction function, GeometryJobReleaseFunction release, void* userData, DynamicVBOJobData* jobs,
        int32_t count, int32_t, DynamicVBOChunkHandle* chunk) override
    {
        // There is no real chunk, so the caller gets an empty handle. The batch is stored and runs
        // only when the test calls its function.
        if (chunk)
            *chunk = DynamicVBOChunkHandle();
        batches.push_back(Batch{function, release, userData, jobs, count});
    }
    std::vector<Batch> batches;
};

TEST_F(ParticleRendererTest, TheGeometryWaitCoversBatchesRunOnAnotherThread)
{
    ForwardingDevice forwarding;
    // The forwarding device replaces the fixture's device for this test and is taken out again
    // before it goes out of scope.
    SetGfxDevice(&forwarding);
    ParticleSystemRenderer& r = Make(6);
    ParticleCameraValues camera;
    camera.worldToCamera = Matrix4x4f::identity;
    ParticleSystemRenderer* list[] = {&r};
    PrepareParticleRenderers(list, 1, camera);
    ASSERT_EQ(forwarding.batches.size(), 1u);
    ParticleStorage& storage = r.GetParticleSystem()->GetParticles();
    // Two references: the storage's own and that of the job which has not run yet.
    EXPECT_EQ(storage.referenceCount.load(), 2);
    ParticleGeometryFence& fence = GetParticleUpdateManager().GetParticleGeometryFence();
    EXPECT_TRUE(fence.IsPending());
    // The batch is copied, and the thread captures the copy, so it does not read the device's
    // vector.
    const ForwardingDevice::Batch batch = forwarding.batches[0];
    std::thread renderThread([batch] {
        for (int32_t i = 0; i < batch.count; ++i)
        {
            // Null buffers mean that no memory could be mapped. The job must still give back its
            // storage reference, or the wait would leave the count at 2.
            batch.jobs[i].vertices = nullptr;
            batch.jobs[i].indices = nullptr;
            batch.function(&batch.jobs[i]);
        }
        // The release comes after the last job and completes the batch. The wait on the main
        // thread depends on it.
        batch.release(batch.userData);
    });
    GetParticleUpdateManager().WaitForGeometryJobs();
    // The job gave its storage reference back before the wait returned.
    EXPECT_EQ(storage.referenceCount.load(), 1);
    EXPECT_FALSE(fence.IsPending());
    renderThread.join();
    SetGfxDevice(&device);
}

TEST_F(ParticleRendererTest, TrailRibbons)
{
    ParticleSystemRenderer& r = Make(3);
    ParticleSystem& system = *r.GetParticleSystem();
    ParticleStorage& s = system.GetParticles();
    system.GetModules().trail.enabled = true;
    system.GetModules().trail.textureMode = 3;
    s.EnsureTrails();
    // Particle 0 with one point, particle 1 none, particle 2 with four.
    const uint64_t counts[3] = {1, 0, 4};
    for (size_t i = 0; i < 3; ++i)
    {
        s.trailCount[i] = counts[i];
        s.trailStart[i] = 0;
        // The head is the column of the newest point; a particle without points has it at the last
        // column. The particle itself adds one more point to its ribbon, so four stored points
        // draw as five.
        s.trailHead[i] = counts[i] ? counts[i] - 1 : s.trailColumns - 1;
        for (uint64_t j = 0; j < counts[i]; ++j)
            s.trailPoints[s.TrailIndex(i, j)] = ParticleTrailPoint{static_cast<float>(i), static_cast<float>(j) + 1.0f, -10.0f, 0.0f};
    }
    s.UpdateTrailVertexTotal();
    // A ribbon of n points takes 2n + 2 vertices, and a particle without trail points takes none.
    // Two points give 6 and five points give 12.
    ASSERT_EQ(s.trailVertexTotal, 6u + 12u);
    Prepare({&r});
    EXPECT_EQ(r.m_RenderData.trailVertexCount, 18);
    const RecordingVBO::Chunk& chunk = device.vbo.chunks.back();
    ASSERT_EQ(chunk.vertices.size(), 18u * kLineVertexStrideUnlit);
    // u runs 0..4 over the five points of particle 2 (texture mode 3).
    for (int v = 0; v < 12; ++v)
    {
        float u;
        memcpy(&u, chunk.vertices.data() + (6 + v) * kLineVertexStrideUnlit + 16, 4);
        // The first and last point have three vertices each and those between have two. Vertices 3
        // and 4 belong to point 1, for example, and vertices 9 to 11 to point 4. The texture
        // coordinate follows 12 bytes of position and 4 of colour.
        const int point = v < 3 ? 0 : v >= 9 ? 4 : (v - 1) / 2;
        EXPECT_EQ(u, static_cast<float>(point)) << v;
    }
    EXPECT_EQ(s.referenceCount.load(), 1);
}

// The update manager does not go while the frame's geometry jobs may still read particle storages.
TEST_F(ParticleRendererTest, TheManagerFinishesTheGeometryJobsBeforeItGoes)
{
    ParticleSystemRenderer& r = Make(4);
    ParticleSystemRenderer* list[] = {&r};
    ParticleCameraValues camera;
    camera.worldToCamera = Matrix4x4f::identity;
    // The frame is prepared without the fixture's Prepare, which would wait for the jobs. They are
    // left open for the manager's cleanup to finish.
    PrepareParticleRenderers(list, 1, camera);
    ASSERT_FALSE(device.vbo.chunks.empty());
    const int releasedBefore = device.vbo.released;
    CleanupParticleUpdateManager();
    EXPECT_EQ(device.vbo.released, releasedBefore + 1) << "the geometry chunk is finished with the manager";
    // The manager is global and other tests use it, so it is created again.
    InitializeParticleUpdateManager();
}

// An inherited particle colour passes through the colour module and colour by speed, as the particle's own does.
TEST_F(ParticleRendererTest, TrailsInheritTheParticlesRenderColour)
{
    struct Case
    {
        bool inherit, colorModule, colorBySpeed;
        uint32_t want;
    };
    // Red is the low byte of the colour. The red module gradient therefore keeps 0x20 and clears
    // green and blue, and colour by speed then lowers the alpha to 0x80. Without inheritance the
    // trail stays white although both modules are on.
    const Case cases[] = {
        {false, true, true, 0xFFFFFFFFu},
        {true, false, false, 0xFF804020u},
        {true, true, false, 0xFF000020u},
        {true, true, true, 0x80000020u},
    };
    ParticleModuleHooks hooks = {};
    // Colour by speed halves the alpha when it is handed its gradient's sampled table.
    hooks.colorBySpeed = [](const ParticleSystemModuleSet&, const ParticleStorage&, uint32_t* colors, uint32_t count,
                             const GradientSampleTable* tables) {
        // An alpha of 0x40 instead of 0x80 would reveal that the hook was called without a sampled
        // gradient table.
        for (uint32_t i = 0; i < count; ++i)
            colors[i] = (colors[i] & 0x00FFFFFFu) | (tables[0].count > 0 ? 0x80000000u : 0x40000000u);
    };
    // The hooks live on this stack frame, so they are taken out before the test returns.
    SetParticleModuleHooks(&hooks);
    for (const Case& c : cases)
    {
        ParticleSystemRenderer& r = Make(1);
        ParticleSystem& system = *r.GetParticleSystem();
        ParticleStorage& s = system.GetParticles();
        s.color[0] = 0xFF804020u;
        ParticleSystemModuleSet& modules = system.GetModules();
        modules.trail.enabled = true;
        modules.trail.inheritParticleColor = c.inherit;
        modules.color.enabled = c.colorModule;
        MinMaxGradientReset(modules.color.gradient, kMinMaxGradientColor);
        modules.color.gradient.maxColor = ColorRGBA(1, 0, 0, 1);
        modules.colorBySpeed.enabled = c.colorBySpeed;
        MinMaxGradientReset(modules.colorBySpeed.gradient, kMinMaxGradientGradient);
        s.EnsureTrails();
        s.trailCount[0] = 1;
        s.trailStart[0] = s.trailHead[0] = 0;
        s.trailPoints[s.TrailIndex(0, 0)] = ParticleTrailPoint{0.0f, 1.0f, -10.0f, 0.0f};
        s.UpdateTrailVertexTotal();
        Prepare({&r});
        const RecordingVBO::Chunk& chunk = device.vbo.chunks.back();
        ASSERT_GE(chunk.vertices.size(), kLineVertexStrideUnlit);
        uint32_t color;
        // The colour follows the 12 bytes of the position in a trail vertex.
        memcpy(&color, chunk.vertices.data() + 12, 4);
        EXPECT_EQ(color, c.want) << c.inherit << c.colorModule << c.colorBySpeed;
    }
    SetParticleModuleHooks(nullptr);
}

// The bounds read the renderer they are drawn with: mesh particles grow the size margin by the largest
// cached mesh extent, and the pivot widens the box.
TEST_F(ParticleRendererTest, BoundsReadTheMeshExtentAndPivotOfTheRenderer)
{
    ParticleSystemRenderer& r = Make(0);
    ParticleSystem& system = *r.GetParticleSystem();
    // Without gravity the particles' path adds nothing that could change the box between the two
    // measurements, so the difference comes from the renderer settings.
    ResetMinMaxCurve(system.GetModules().initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
    system.GetState().supportsProcedural = 1;
    system.GetState().proceduralInvalidated = 0;
    ComputeParticleSystemBounds(system);
    // The box of the default billboard renderer is the baseline that the mesh and pivot settings
    // are compared with.
    const float plain = system.GetState().boundsMax.z;

    Mesh* mesh = ObjectProduce<Mesh>();
    mesh->ResizeVerticesDefault(4, 1u << kShaderChannelVertex);
    mesh->GetSharedData().indexBuffer.resize_uninitialized(6);
    mesh->GetSharedData().subMeshes.resize(1);
    mesh->SetLocalAABB(AABB(Vector3f::zero, Vector3f(3.0f, 4.0f, 0.0f)));
    r.m_Meshes[0] = PPtr<Mesh>(mesh->GetInstanceID());
    r.m_RenderMode = kParticleRenderMesh;
    r.m_Pivot = Vector3f(0.0f, -3.0f, 0.0f);
    r.CacheMeshes();
    // The largest extent is the length of the half size vector: (3, 4, 0) gives 5.
    ASSERT_EQ(r.m_MaxMeshExtent, 5.0f);
    ComputeParticleSystemBounds(system);
    // The larger mesh adds 0.71 x 4 = 2.84 to the margin and the pivot adds its length 3, together
    // 5.84. The pivot points along y but widens z as well, because a turning particle can carry it
    // in any direction.
    EXPECT_NEAR(system.GetState().boundsMax.z - plain, 0.71f * 4.0f + 3.0f, 1e-4f);
    r.OnMeshDeleted(mesh);
    DestroyObjectAndFree(mesh);
}

// An id outside the catalogue in a custom stream list is reported when the layout is built, and again by
// each frame's geometry job that walks the list.
TEST_F(ParticleRendererTest, AnUnknownStreamIdIsReportedByLayoutAndJob)
{
    ParticleSystemRenderer& r = Make(3);
    r.m_UseCustomVertexStreams = true;
    // The terminator is part of the copied list, so the default ids behind it are not read.
    const uint8_t list[] = {0, 200, 4, kParticleStreamListEnd};
    memcpy(r.m_VertexStreams, list, sizeof(list));
    LogCapture log;
    Prepare({&r});
    Prepare({&r});
    // The first frame reports the id twice, in the layout and in the job. The second frame reuses
    // the cached layout, so just its job reports, which makes three.
    EXPECT_EQ(log.Count("Unexpected Particle System vertex stream (200)"), 3u);
    EXPECT_EQ(r.m_RenderData.particleCount, 3u);
}

// The light culling's call hands each visible system with lights its particles as records; hidden systems
// and systems without the lights module give none. A paused system, out of the update list, still gives its own.
TEST_F(ParticleRendererTest, LightCullingGetsTheParticlesOfVisibleLitSystems)
{
    // The hook is a plain function pointer, so its lambda cannot capture and writes to a static
    // list. The list is cleared first in case the test is repeated.
    static std::vector<std::vector<float>> s_Handed;
    s_Handed.clear();
    ParticleModuleHooks hooks = {};
    hooks.lightsCollect = [](LightsModule&, const ParticleRecord* particles, size_t count, const LightCameraPlane&, const LightCullingCamera&,
                              ActiveLightList&, int32_t&, int32_t) {
        std::vector<float> xs;
        for (size_t i = 0; i < count; ++i)
            xs.push_back(particles[i].position[0]);
        s_Handed.push_back(xs);
    };
    SetParticleModuleHooks(&hooks);
    ParticleSystemRenderer& lit = Make(3);
    ParticleSystemRenderer& hidden = Make(2);
    ParticleSystemRenderer& dark = Make(2);
    ParticleSystemRenderer& paused = Make(1);
    for (ParticleSystemRenderer* r : {&lit, &hidden, &dark, &paused})
    {
        // One system differs in each respect: dark lacks the lights module, hidden is not visible,
        // and paused is visible and lit but not registered with the update manager.
        r->GetParticleSystem()->GetModules().lights.enabled = r != &dark;
        if (r != &paused)
            GetParticleUpdateManager().Register(*r->GetParticleSystem());
        if (r != &hidden)
            r->BecameVisible();
    }
    RegisterParticleLightCollection();
    LightCameraPlane plane = {};
    LightCullingCamera camera = {};
    ActiveLightList list;
    int32_t counter = 0;
    GetLightProviderCallbacks().Invoke(plane, camera, list, counter, 0);
    // The collection is unregistered again, and the hooks are cleared below, because both are
    // global.
    UnregisterParticleLightCollection();
    for (ParticleSystemRenderer* r : {&lit, &hidden, &dark})
        GetParticleUpdateManager().Unregister(*r->GetParticleSystem());
    SetParticleModuleHooks(nullptr);
    // The x positions show whose particles were handed over: 0, 1, 2 for the lit system and a
    // single 0 for the paused one.
    ASSERT_EQ(s_Handed.size(), 2u);
    EXPECT_EQ(s_Handed[0], std::vector<float>({0.0f, 1.0f, 2.0f}));
    EXPECT_EQ(s_Handed[1], std::vector<float>({0.0f}));
}

// A camera's light culling takes the particle renderers that camera sees, as its visible-list split listed
// them, rather than those some culling marked visible; systems without the lights module still give none.
TEST_F(ParticleRendererTest, ACamerasLightCullingGetsTheParticlesOfTheSystemsItSees)
{
    // The systems have 3, 2 and 1 particles, so a count alone tells which of them was handed over.
    static std::vector<size_t> s_Counts;
    s_Counts.clear();
    ParticleModuleHooks hooks = {};
    hooks.lightsCollect = [](LightsModule&, const ParticleRecord*, size_t count, const LightCameraPlane&, const LightCullingCamera&,
                              ActiveLightList&, int32_t&, int32_t) { s_Counts.push_back(count); };
    SetParticleModuleHooks(&hooks);
    ParticleSystemRenderer& seenElsewhere = Make(3);
    ParticleSystemRenderer& seenHere = Make(2);
    ParticleSystemRenderer& dark = Make(1);
    dark.GetParticleSystem()->GetModules().lights.enabled = false;
    seenHere.GetParticleSystem()->GetModules().lights.enabled = true;
    seenElsewhere.GetParticleSystem()->GetModules().lights.enabled = true;
    // This renderer is marked visible by some other culling but is missing from the camera's list,
    // so its 3 particles must not appear.
    seenElsewhere.BecameVisible();
    ASSERT_TRUE(HasRendererBeforeRender(kRendererParticleSystem));
    CullingResults results;
    results.perType[kRendererParticleSystem].push_back(&seenHere);
    results.perType[kRendererParticleSystem].push_back(&dark);
    RegisterParticleLightCollection();
    LightCameraPlane plane = {};
    LightCullingCamera camera = {};
    // With results attached, the culling call takes its renderers from this list; the default
    // camera of the test before had none.
    camera.results = &results;
    ActiveLightList list;
    int32_t counter = 0;
    GetLightProviderCallbacks().Invoke(plane, camera, list, counter, 0);
    UnregisterParticleLightCollection();
    SetParticleModuleHooks(nullptr);
    // Just the 2 particles of seenHere arrive. The dark system is on the camera's list too but has
    // its lights module switched off.
    EXPECT_EQ(s_Counts, std::vector<size_t>({2u}));
}
