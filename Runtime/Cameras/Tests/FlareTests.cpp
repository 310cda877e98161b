#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/DrawingTraceDevice.h"
#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/LensFlares.h"
#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Cameras/Tests/CamerasTestSupport.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"

namespace
{
// Answers every ray with the same verdict and notes what it was asked.
class BlockingRaycast : public IRaycast
{
public:
    void BatchCollide(const ParticleCollisionContext&, const ParticleCollisionPacket*, uint32_t, uint32_t, const ParticleCollideSettings&,
        dynamic_array<ParticleCollisionHit>&, dynamic_array<ParticleCollisionForce>&) override
    {
    }
    void ApplyCollisionForces(const ParticleCollisionForce*, uint32_t) override {}
    void BatchIntersectColliders(ParticleIntersectPacket*, uint32_t, Component* const*, uint32_t) override {}
    bool ServiceRaycast(const PhysicsRay& r, int32_t mask, int32_t, RaycastHit&, float distance) override
    {
        ++casts;
        ray = r;
        layers = mask;
        maxDistance = distance;
        return blocked;
    }
    void ServiceRaycastAll(const PhysicsRay&, int32_t, int32_t, dynamic_array<RaycastHit>&, float) override {}
    GameObject* HitGameObject(const RaycastHit&) override { return nullptr; }

    bool blocked = false;
    int casts = 0;
    PhysicsRay ray = {};
    int32_t layers = 0;
    float maxDistance = 0.0f;
};

// The physics module's transform syncing as the flare rays see it: the ray notes whether syncing was on.
class SyncingPhysics : public IPhysics
{
public:
    void OverlapBoxWithCollector(const Vector3f&, const Vector3f&, const Quaternionf&, int32_t, int32_t, PhysicsOverlapCollector&) override {}
    bool GetColliderShapeDescription(Component*, PhysicsShapeDescription&) override { return false; }
    void CollectCollidersInChildren(GameObject&, bool, bool, dynamic_array<Component*>&) override {}
    void SetRigidbodyState(Component*, const RigidbodyState&) override {}
    void GetRigidbodyState(Component*, RigidbodyState&) override {}
    void GetRigidbodyVelocity(Component*, Vector3f&) override {}
    void GetSceneGravity(Vector3f&) override {}
    bool IsRigidbodyKinematic(Component*) override { return false; }
    void SetCapsuleHeight(Component*, float) override {}
    System::Object* CreateManagedCollision(const void*) override { return nullptr; }
    int32_t GetColliderMaterialID(Component*) override { return 0; }
    int32_t GetMeshColliderMeshID(Component*) override { return 0; }
    void* CookToKitMesh(Object*, bool, bool, const Matrix4x4f&, int32_t, float) override { return nullptr; }
    bool CookToBytes(Object*, bool, bool, bool, dynamic_array<uint8_t>&) override { return false; }
    void ReleaseKitObject(PxBase*) override {}
    PxHeightField* CreateKitHeightField(const PxHeightFieldDesc&) override { return nullptr; }
    void* GetSharedCollisionMesh(Object*, bool) override { return nullptr; }
    void ReleaseKitTriangleMesh(void*) override {}
    void ReleaseKitConvexMesh(void*) override {}
    void* CreateKitMeshFromBytes(bool, const void*, uint32_t) override { return nullptr; }
    void FreeCookedBytes(void*) override {}
    void SyncTransformsIfAuto() override { syncs += autoSync ? 1 : 0; }
    bool GetAutoSyncTransforms() override { return autoSync; }
    void SetAutoSyncTransforms(bool value) override { autoSync = value; }

    bool autoSync = true;
    int syncs = 0;
};

class FlareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 64;
        CreateScreenManager();
        SetRaycastInterface(&raycast);
    }
    void TearDown() override
    {
        SetRaycastInterface(nullptr);
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    GameObject& Make(const char* name, const char* const* classes)
    {
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        made.push_back(go);
        return *go;
    }
    Camera& MakeCamera(bool withLayer)
    {
        const char* const classes[] = {"Transform", "Camera", withLayer ? "FlareLayer" : nullptr, nullptr};
        return *Make("Camera", classes).QueryComponent<Camera>();
    }
    Transform& MakeSource(const Vector3f& position)
    {
        const char* const classes[] = {"Transform", nullptr};
        Transform& t = *Make("Source", classes).QueryComponent<Transform>();
        TransformSetWorldPosition(t, position);
        return t;
    }

    BlockingRaycast raycast;
    ScreenRecord saved;
    std::vector<GameObject*> made;
};
} // namespace

// A removed flare's handle is the next one handed out; every camera's brightness list follows the
// records, and a camera whose layer comes on later starts every flare at 0.
TEST_F(FlareTest, HandlesAreReusedAndCamerasStartDark)
{
    FlareManager manager;
    Camera* camera = reinterpret_cast<Camera*>(0x10);
    manager.AddCamera(camera);
    const int32_t a = manager.AddFlare(), b = manager.AddFlare();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(manager.GetCameraBrightness(camera)->size(), 2u);
    manager.RemoveFlare(a);
    EXPECT_EQ(manager.AddFlare(), a);
    EXPECT_EQ(manager.GetFlare(a).fadeSpeed, 3.0f) << "a reused record starts afresh";
    EXPECT_EQ(manager.GetFlare(a).layerMask, -1);
    manager.RemoveCamera(camera);
    EXPECT_EQ(manager.GetCameraBrightness(camera), nullptr);
}

// The flare layer keeps its camera's entry while it is enabled; re-enabling starts from 0 again.
TEST_F(FlareTest, TheLayerAddsAndRemovesItsCamera)
{
    FlareManager& manager = GetFlareManager();
    const int32_t handle = manager.AddFlare();
    Camera& camera = MakeCamera(true);
    FlareLayer& layer = *camera.GetGameObject().QueryComponent<FlareLayer>();
    ASSERT_NE(manager.GetCameraBrightness(&camera), nullptr);
    EXPECT_TRUE(CameraHasFlareLayer(camera));
    const_cast<dynamic_array<float>*>(manager.GetCameraBrightness(&camera))->data()[handle] = 0.8f;
    layer.SetEnabled(false);
    EXPECT_EQ(manager.GetCameraBrightness(&camera), nullptr);
    EXPECT_FALSE(CameraHasFlareLayer(camera));
    layer.SetEnabled(true);
    EXPECT_EQ(manager.GetCameraBrightness(&camera)->data()[handle], 0.0f);

    // Without a camera on its object the layer keeps an entry under no camera, which nothing draws.
    FlareLayer* loose = ObjectProduce<FlareLayer>();
    loose->AddToManager();
    ASSERT_NE(manager.GetCameraBrightness(nullptr), nullptr);
    EXPECT_EQ(manager.GetCameraBrightness(nullptr)->size(), manager.GetCameraBrightness(&camera)->size());
    loose->RemoveFromManager();
    EXPECT_EQ(manager.GetCameraBrightness(nullptr), nullptr);
    DestroyObjectAndFree(loose);
    manager.RemoveFlare(handle);
}

// Fade speed 3 at a tenth of a second: four frames up to full, seven frames back down at half speed once a
// collider hides it; a source outside the view fades without a ray.
TEST_F(FlareTest, BrightnessFadesWithVisibility)
{
    FlareManager manager;
    Camera& camera = MakeCamera(false);
    manager.AddCamera(&camera);
    const int32_t flare = manager.AddFlare();
    manager.UpdateFlare(flare, 0, &MakeSource(Vector3f(0, 0, 20)), false, ColorRGBA(1, 1, 1, 1), 1, 6, 1.0f, 3.0f);
    std::vector<float> seen;
    for (int frame = 0; frame < 4; ++frame)
    {
        manager.UpdateVisibility(camera, 0.1f);
        seen.push_back(manager.GetCameraBrightness(&camera)->data()[0]);
    }
    EXPECT_NEAR(seen[0], 0.3f, 1e-5f);
    EXPECT_NEAR(seen[2], 0.9f, 1e-5f);
    EXPECT_EQ(seen[3], 1.0f);
    EXPECT_EQ(raycast.layers, ~6);
    EXPECT_NEAR(raycast.maxDistance, 20.0f, 1e-4f);
    EXPECT_NEAR(raycast.ray.direction.z, 1.0f, 1e-5f);
    raycast.blocked = true;
    int frames = 0;
    while (manager.GetCameraBrightness(&camera)->data()[0] > 0.0f && frames < 20)
    {
        manager.UpdateVisibility(camera, 0.1f);
        ++frames;
    }
    EXPECT_EQ(frames, 7);

    raycast.blocked = false;
    const int casts = raycast.casts;
    manager.UpdateFlare(flare, 0, &MakeSource(Vector3f(-500, 0, 20)), false, ColorRGBA(1, 1, 1, 1), 1, 6, 1.0f, 3.0f);
    (*const_cast<dynamic_array<float>*>(manager.GetCameraBrightness(&camera)))[0] = 0.5f;
    manager.UpdateVisibility(camera, 0.1f);
    EXPECT_NEAR(manager.GetCameraBrightness(&camera)->data()[0], 0.35f, 1e-5f);
    EXPECT_EQ(raycast.casts, casts) << "off screen: no ray";
}

TEST(FlareTextures, ImagesMapToTheirLayoutsCells)
{
    struct Case
    {
        int32_t layout, image;
        float left, bottom, right, top; // before the vertical flip
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, 0.5f},
        {0, 1, 0, 0.5f, 0.5f, 0.75f},
        {0, 4, 0.5f, 0.75f, 1, 1},
        {1, 2, 0, 0.75f, 0.5f, 1},
        {1, 3, 0.5f, 0.5f, 0.75f, 0.625f},
        {1, 6, 0.75f, 0.625f, 1, 0.75f},
        {2, 0, 0, 0, 1, 1},
        {3, 3, 0.5f, 0.5f, 1, 1},
        {5, 6, 0.5f, 0.25f, 0.75f, 0.5f},
    };
    for (const Case& c : cases)
    {
        float out[4];
        FlareTextureRect(c.layout, c.image, 0, 0, out);
        EXPECT_FLOAT_EQ(out[0], c.left) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(out[1], 1.0f - c.bottom) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(out[2], c.right) << c.layout << "/" << c.image;
        EXPECT_FLOAT_EQ(out[3], 1.0f - c.top) << c.layout << "/" << c.image;
    }
    // Half a texel in from every side, but not at the lower corner of layout 1's first three images.
    float inset[4], first[4];
    FlareTextureRect(0, 0, 0.01f, 0.02f, inset);
    EXPECT_FLOAT_EQ(inset[0], 0.01f);
    EXPECT_FLOAT_EQ(inset[1], 0.98f);
    EXPECT_FLOAT_EQ(inset[2], 0.99f);
    FlareTextureRect(1, 0, 0.01f, 0.02f, first);
    EXPECT_FLOAT_EQ(first[0], 0.0f);
    EXPECT_FLOAT_EQ(first[1], 1.0f);
    EXPECT_FLOAT_EQ(first[2], 0.99f);
}

// Elements sit on the line from the source (position 0) to the screen centre (1); a rotating element
// turns its corners towards the source.
TEST(FlareGeometry, ElementsRunFromTheSourceToTheCentre)
{
    FlareGeometryInput input;
    input.view = Matrix4x4f::identity;
    input.position = Vector3f(3, 4, 10);
    FlareElement elements[3];
    elements[0].position = 0.0f;
    elements[0].size = 100.0f;
    elements[1].position = 1.0f;
    elements[1].size = 100.0f;
    elements[2].position = 0.5f;
    elements[2].size = 100.0f;
    elements[2].rotate = true;
    FlareVertex v[12];
    BuildFlareGeometry(input, elements, 3, v);
    auto centre = [&](int e) { return (v[4 * e].position + v[4 * e + 2].position) * 0.5f; };
    EXPECT_NEAR(centre(0).x, 3.0f, 1e-5f);
    EXPECT_NEAR(centre(0).y, 4.0f, 1e-5f);
    EXPECT_NEAR(centre(1).x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre(2).x, 1.5f, 1e-5f);
    // Half size = depth x size x 0.01 = 10; unrotated corners are axis-aligned.
    EXPECT_NEAR(v[0].position.x - centre(0).x, -10.0f, 1e-4f);
    EXPECT_NEAR(v[0].position.y - centre(0).y, -10.0f, 1e-4f);
    // Rotated: the offset is the source direction (0.6, 0.8) times 1.4 x 10.
    EXPECT_NEAR(v[10].position.x - centre(2).x, 0.6f * 14.0f, 1e-4f);
    EXPECT_NEAR(v[10].position.y - centre(2).y, 0.8f * 14.0f, 1e-4f);
    EXPECT_EQ(v[0].color, 0xFFFFFFFFu) << "full brightness, white element";
    EXPECT_EQ(v[1].u, 1.0f);
}

// For a stereo camera the quads are in world space facing the camera: one on the view's axis is the
// view-space quad carried into the world, one off it still faces the camera.
TEST(FlareGeometry, StereoQuadsFaceTheCameraInWorldSpace)
{
    FlareGeometryInput input;
    Matrix4x4f cameraToWorld;
    Matrix4x4SetTRS(cameraToWorld, Vector3f(1, 2, 3), EulerToQuaternion(Vector3f(0.2f, 0.7f, 0)), Vector3f(1, 1, 1));
    ASSERT_TRUE(InvertAffineMatrix(cameraToWorld, input.view));
    input.position = cameraToWorld.MultiplyPoint3(Vector3f(2, 1, -10));
    FlareElement elements[2];
    elements[0].position = 1.0f;
    elements[0].size = 50.0f;
    elements[1].position = 0.0f;
    elements[1].size = 50.0f;
    FlareVertex flat[8], stereo[8];
    BuildFlareGeometry(input, elements, 2, flat);
    input.stereo = true;
    input.cameraPosition = Vector3f(1, 2, 3);
    BuildFlareGeometry(input, elements, 2, stereo);
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f expected = cameraToWorld.MultiplyPoint3(flat[i].position);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(stereo[i].position[axis], expected[axis], 1e-4f) << i << " " << axis;
    }
    const Vector3f centre = (stereo[4].position + stereo[6].position) * 0.5f;
    EXPECT_NEAR(Magnitude(centre - input.position), 0.0f, 1e-4f) << "on the source";
    const Vector3f toCamera = Normalize(input.cameraPosition - centre);
    for (int i = 4; i < 8; ++i)
        EXPECT_NEAR(Dot(stereo[i].position - centre, toCamera), 0.0f, 1e-4f) << i;
}

// The two layers store only the behaviour part: the object reference and the enabled byte, aligned.
TEST(CameraLayers, StoredRecordsHoldTheBehaviourPart)
{
    StoredBytes b;
    b.Ref(0).U8(0).Pad(3);
    for (int kind = 0; kind < 2; ++kind)
    {
        Behaviour* layer = kind == 0 ? static_cast<Behaviour*>(ObjectProduce<FlareLayer>()) : ObjectProduce<GUILayer>();
        EXPECT_TRUE(layer->GetEnabled()) << "made enabled";
        ASSERT_TRUE(kind == 0 ? ReadValueFromMemory(*static_cast<FlareLayer*>(layer), b.data.data(), b.data.size())
                              : ReadValueFromMemory(*static_cast<GUILayer*>(layer), b.data.data(), b.data.size()));
        EXPECT_FALSE(layer->GetEnabled());
        dynamic_array<uint8_t> written(kMemTempAlloc);
        ASSERT_TRUE(kind == 0 ? WriteValueToMemory(*static_cast<FlareLayer*>(layer), written) : WriteValueToMemory(*static_cast<GUILayer*>(layer), written));
        EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), b.data);
        DestroyObjectAndFree(layer);
    }
}

namespace
{
// Hides every source to the right of the screen centre; keeps no state, so jobs may ask at once.
class RightHalfBlocked : public BlockingRaycast
{
public:
    bool ServiceRaycast(const PhysicsRay& ray, int32_t, int32_t, RaycastHit&, float) override { return ray.direction.x > 0.0f; }
};
} // namespace

// Flares in groups of ten on the job system's workers: each group writes only its own flares'
// brightness, and every flare ends as its own visibility says.
TEST_F(FlareTest, ConcurrentVisibilityGroupsFadeTheirOwnFlares)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    RightHalfBlocked blocked;
    SetRaycastInterface(&blocked);
    FlareManager manager;
    Camera& camera = MakeCamera(false);
    manager.AddCamera(&camera);
    std::vector<float> xs;
    for (int32_t i = 0; i < 45; ++i)
    {
        const float x = static_cast<float>(i % 9) - 4.0f;
        xs.push_back(x);
        const int32_t flare = manager.AddFlare();
        manager.UpdateFlare(flare, 0, &MakeSource(Vector3f(x, 0.5f * static_cast<float>(i / 9) - 1.0f, 20)), false, ColorRGBA(1, 1, 1, 1), 1, 0, 1.0f, 3.0f);
    }
    for (int frame = 0; frame < 4; ++frame)
        manager.UpdateVisibility(camera, 0.1f);
    const dynamic_array<float>& brightness = *manager.GetCameraBrightness(&camera);
    for (size_t i = 0; i < xs.size(); ++i)
        EXPECT_EQ(brightness[i], xs[i] > 0.0f ? 0.0f : 1.0f) << "flare " << i;
    SetRaycastInterface(&raycast);
    if (ownJobSystem)
        ShutdownJobSystem();
}

// Handles grow from the last entry; removal keeps the others' order; a replacement render has no halos.
TEST(LightHalos, HandlesFollowTheLastEntry)
{
    HaloList list;
    EXPECT_EQ(list.Add(), 1);
    EXPECT_EQ(list.Add(), 2);
    EXPECT_EQ(list.Add(), 3);
    list.Remove(2);
    EXPECT_EQ(list.At(1).handle, 3);
    list.Remove(3);
    EXPECT_EQ(list.Add(), 2) << "the last entry's handle plus one";
    list.Update(2, nullptr, ColorRGBA32(10, 20, 30, 40), 8, 2.5f);
    EXPECT_EQ(list.At(1).size, 2.5f);
    EXPECT_EQ(list.At(1).layerMask, 8u);
    list.Update(99, nullptr, ColorRGBA32(), 0, 0.0f);
    CullingResults results;
    EXPECT_TRUE(list.HasHalos(&results));
    results.replacementShader = reinterpret_cast<Shader*>(0x10);
    EXPECT_FALSE(list.HasHalos(&results));
    results.replacementShader = nullptr;
    EXPECT_FALSE(HaloList().HasHalos(nullptr));
}

// 21 strip vertices fanning around the centre; between one and two sizes in front the colour fades.
TEST(LightHalos, VerticesRingTheCentreAndFadeWhenNear)
{
    Halo halo;
    halo.color = ColorRGBA32(255, 128, 64, 255);
    halo.size = 2.0f;
    halo.viewPosition = Vector3f(1, 1, -10);
    FlareVertex v[kHaloVertexCount];
    BuildHaloVertices(halo, false, v);
    EXPECT_EQ(v[0].position.z, -10.0f + 0.333f * 2.0f);
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[2].position.x, -1.0f); // left
    EXPECT_EQ(v[2].u, 0.0f);
    EXPECT_EQ(v[4].position.y, -1.0f); // bottom-left
    EXPECT_EQ(v[10].position.x, 3.0f); // right
    EXPECT_EQ(v[18].position.x, -1.0f); // left again
    for (int i : {0, 1, 3, 5, 19, 20})
        EXPECT_EQ(v[i].position.x, 1.0f) << i;
    EXPECT_EQ(v[0].color, 0xFF4080FFu);
    halo.viewPosition.z = -4.0f; // exactly two sizes: no fade
    BuildHaloVertices(halo, false, v);
    EXPECT_EQ(v[0].color, 0xFF4080FFu);
    halo.viewPosition.z = -2.0f; // one size: factor 1 of 256
    BuildHaloVertices(halo, false, v);
    EXPECT_EQ(v[0].color, 0u);
    halo.viewPosition.z = -3.0f; // halfway: factor 129
    BuildHaloVertices(halo, false, v);
    EXPECT_EQ(v[0].color & 0xFF, 255u * 129u / 256u);
}

// For a stereo camera the ring is in world space around the halo, across the direction to the camera,
// with the centre pushed a third of the size along it.
TEST(LightHalos, StereoVerticesFaceTheCameraInWorldSpace)
{
    Halo halo;
    halo.color = ColorRGBA32(255, 255, 255, 255);
    halo.size = 2.0f;
    halo.worldPosition = Vector3f(0, 0, 0);
    halo.viewPosition = Vector3f(0, 0, -10);
    struct Case
    {
        Vector3f camera, left, centre;
    } cases[] = {
        {Vector3f(0, 0, 10), Vector3f(-2, 0, 0), Vector3f(0, 0, -0.666f)},
        {Vector3f(10, 0, 0), Vector3f(0, 0, 2), Vector3f(-0.666f, 0, 0)}, // turned a quarter: the ring turns with it
    };
    for (const Case& c : cases)
    {
        FlareVertex v[kHaloVertexCount];
        BuildHaloVertices(halo, false, v, &c.camera);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(v[2].position[axis], c.left[axis], 1e-5f) << axis;
            EXPECT_NEAR(v[0].position[axis], c.centre[axis], 1e-5f) << axis;
        }
        EXPECT_NEAR(v[6].position.y, -2.0f, 1e-5f) << "bottom";
    }
}

// Outside play a flare fades a whole step per update; the rays run with the colliders synced once and
// their automatic syncing off, which comes back afterwards.
TEST_F(FlareTest, VisibilityOutsidePlayStepsByOneAndPausesTheTransformSync)
{
    class NotingRaycast : public BlockingRaycast
    {
    public:
        bool ServiceRaycast(const PhysicsRay& r, int32_t mask, int32_t rule, RaycastHit& hit, float distance) override
        {
            syncedDuringCast = physics->autoSync;
            return BlockingRaycast::ServiceRaycast(r, mask, rule, hit, distance);
        }
        SyncingPhysics* physics = nullptr;
        bool syncedDuringCast = true;
    };
    SyncingPhysics physics;
    NotingRaycast noting;
    noting.physics = &physics;
    SetRaycastInterface(&noting);
    SetPhysicsInterface(&physics);
    const bool wasPlaying = GetWorldPlayingFlag();
    SetWorldPlayingFlag(false);
    FlareManager manager;
    Camera& camera = MakeCamera(false);
    manager.AddCamera(&camera);
    const int32_t flare = manager.AddFlare();
    manager.UpdateFlare(flare, 0, &MakeSource(Vector3f(0, 0, 20)), false, ColorRGBA(1, 1, 1, 1), 1, 6, 1.0f, 0.25f);
    manager.UpdateVisibility(camera);
    EXPECT_FLOAT_EQ(manager.GetCameraBrightness(&camera)->data()[0], 0.25f);
    EXPECT_EQ(noting.casts, 1);
    EXPECT_FALSE(noting.syncedDuringCast);
    EXPECT_TRUE(physics.autoSync);
    EXPECT_EQ(physics.syncs, 1);
    SetWorldPlayingFlag(wasPlaying);
    SetPhysicsInterface(nullptr);
    SetRaycastInterface(&raycast);
}

namespace
{
// A dynamic vertex buffer with one chunk in memory that remembers what it was asked to draw.
class FlareVBO : public DynamicVBO
{
public:
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, DynamicVBOChunkHandle* handle) override
    {
        vertices.assign(static_cast<size_t>(stride) * vertexCount, 0);
        indices.assign(indexCount, 0);
        handle->vertices = vertices.data();
        handle->indices = indices.data();
        handle->chunk = 0;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    void DrawChunk(
        DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, const DynamicVBODrawRange* params, int32_t count) override
    {
        draws.insert(draws.end(), params, params + count);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    std::vector<DynamicVBODrawRange> draws;
};
class FlareDevice : public DrawingTraceDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    FlareVBO vbo;
};
// The flare pass reads position, colour and its texture coordinate.
GpuProgram* FlareProgramFactory(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    output.vertexInputMask = 13;
    return shadertest::TestFactory(type, source, output);
}

// Flare asset n is one element on texture n.
class TextureFlares : public FlareSources
{
public:
    bool ResolveFlareAsset(int32_t id, FlareAssetData& out) override
    {
        out = FlareAssetData();
        out.elements = &element;
        out.elementCount = 1;
        out.texture = textures[id];
        return true;
    }
    float GetFogDensity() override { return 0.0f; }
    FlareElement element;
    Texture* textures[2] = {};
};
} // namespace

// Flares next to each other with one texture draw as one run, from rectangles the geometry jobs wrote;
// a flare on another texture starts the next run.
TEST_F(FlareTest, ConsecutiveFlaresOfOneTextureDrawAsOneRun)
{
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    SetGpuProgramFactory(kGpuProgramFamilyGL, &FlareProgramFactory);
    FlareDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    Shader* shader = ObjectProduce<Shader>();
    shader->SetStoredForm(shadertest::MakeForm("Test/Flare", {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
    shader->EnsureReady();
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    graphics->m_LensFlare.m_Shader = shader->GetInstanceID();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    TextureFlares sources;
    Texture2D* textures[2] = {ObjectProduce<Texture2D>(), ObjectProduce<Texture2D>()};
    sources.textures[0] = textures[0];
    sources.textures[1] = textures[1];
    SetFlareSources(&sources);

    {
        FlareManager manager;
        Camera& camera = MakeCamera(false);
        manager.AddCamera(&camera);
        GetRenderManager().SetCurrentCamera(&camera);
        for (int32_t texture : {0, 0, 1})
            manager.UpdateFlare(manager.AddFlare(), texture, &MakeSource(Vector3f(0, 0, 20)), false, ColorRGBA(1, 1, 1, 1), 1, 0, 1.0f, 3.0f);
        manager.RenderFlares(camera.GetWorldToCameraMatrix());
        GetRenderManager().SetCurrentCamera(nullptr);

        ASSERT_EQ(device.vbo.draws.size(), 2u);
        const DynamicVBODrawRange& a = device.vbo.draws[0];
        const DynamicVBODrawRange& b = device.vbo.draws[1];
        EXPECT_EQ(std::vector<uint32_t>({a.stride, a.firstVertexByte, a.vertexCount, a.firstIndexByte, a.indexCount}),
            std::vector<uint32_t>({24, 0, 8, 0, 12}));
        EXPECT_EQ(std::vector<uint32_t>({b.stride, b.firstVertexByte, b.vertexCount, b.firstIndexByte, b.indexCount}),
            std::vector<uint32_t>({24, 192, 4, 24, 6}));
        // The second flare's indices count from its run's first vertex; the third starts its own run.
        EXPECT_EQ(std::vector<uint16_t>(device.vbo.indices.begin() + 6, device.vbo.indices.end()),
            std::vector<uint16_t>({4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3}));
        FlareVertex written;
        std::memcpy(&written, device.vbo.vertices.data() + 2 * 4 * sizeof(FlareVertex), sizeof(written));
        EXPECT_NE(written.color, 0u) << "the job wrote the third flare's rectangle";
    }

    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Material), materials, true);
    for (Object* material : materials)
        if (MaterialGetShader(*static_cast<Material*>(material)) == shader)
            DestroyObjectAndFree(material);
    SetFlareSources(nullptr);
    for (Texture2D* texture : textures)
        DestroyObjectAndFree(texture);
    SetGfxDevice(nullptr);
    SetRenderThreadGfxDevice(nullptr);
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
    DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    caps = savedCaps;
    if (ownJobSystem)
        ShutdownJobSystem();
}
