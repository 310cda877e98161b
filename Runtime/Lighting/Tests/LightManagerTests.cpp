#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace
{
// A camera at the origin looking down +z with a 90 degree view, near 0.3, far 100.
LightCullingCamera MakeCamera()
{
    LightCullingCamera camera;
    Matrix4x4f projection, view;
    Matrix4x4SetPerspective(projection, 90.0f, 1.0f, 0.3f, 100.0f);
    Matrix4x4SetScale(view, Vector3f(1, 1, -1)); // view space looks down -z
    Matrix4x4f vp = projection;
    Matrix4x4MultiplyInPlace(vp, view);
    camera.viewProjection[0] = vp;
    ExtractFrustumPlanes(vp, camera.planes);
    camera.planeCount = 6;
    camera.position = Vector3f(0, 0, 0);
    camera.forward = Vector3f(0, 0, 1);
    camera.nearPlane = 0.3f;
    camera.farPlane = 100.0f;
    camera.shadowDistance = 50.0f;
    return camera;
}

std::vector<int32_t> Ids(const ActiveLightList& list)
{
    std::vector<int32_t> ids;
    for (const ActiveLight& l : list.lights)
        ids.push_back(l.lightData->m_LightInstanceID);
    return ids;
}
} // namespace

TEST_F(LightingTest, DirectionalLightsComeFirstWithTheMainLightAhead)
{
    Light* first = MakeLight("first", kLightDirectional);
    Light* same = MakeLight("same", kLightDirectional);
    Light* quiet = MakeLight("quiet", kLightDirectional);
    quiet->SetIntensity(8.0f);
    quiet->SetRenderMode(kLightRenderModeNotImportant);
    Light* shadowed = MakeLight("shadowed", kLightDirectional);
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    // Equal scores: the earlier registration; shadows weigh 16 times.
    EXPECT_TRUE(list.hasMainLight);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{first->GetInstanceID(), same->GetInstanceID(), quiet->GetInstanceID(), shadowed->GetInstanceID()}));
    shadowed->SetShadowType(kLightShadowsHard);
    Manager().BuildActiveLightList(MakeCamera(), list);
    EXPECT_EQ(list.lights[0].lightData->m_LightInstanceID, shadowed->GetInstanceID());
    EXPECT_TRUE(list.anyDirectionalShadows);
    EXPECT_EQ(list.directionalCount, 4);
    // A not-important light never leads, even alone.
    for (Light* l : {first, same, shadowed})
        l->GetGameObject().Deactivate();
    Manager().BuildActiveLightList(MakeCamera(), list);
    EXPECT_FALSE(list.hasMainLight);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{quiet->GetInstanceID()}));
}

// A directional record binds the cookie as it is at culling, not the binding the light made last.
TEST_F(LightingTest, DirectionalRecordsRebuildTheirCookieBinding)
{
    Texture2D* cookie = ObjectProduce<Texture2D>();
    cookie->InitTexture(64, 64, 4, 0, 1, 1);
    Texture2D* smaller = ObjectProduce<Texture2D>();
    smaller->InitTexture(32, 16, 4, 0, 1, 1);
    Light* sun = MakeLight("sun", kLightDirectional);
    sun->SetCookie(cookie);
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    ASSERT_EQ(list.lights.size(), 1u);
    EXPECT_EQ(list.lights[0].cookieBinding.width, 64.0f);
    sun->GetWritableLightData().m_Cookie = PPtr<Texture>(smaller);
    Manager().BuildActiveLightList(MakeCamera(), list);
    ASSERT_EQ(list.lights.size(), 1u);
    EXPECT_EQ(list.lights[0].cookieBinding.width, 32.0f);
    EXPECT_EQ(list.lights[0].cookieBinding.height, 16.0f);
    EXPECT_EQ(sun->GetLightData().m_CookieBinding.width, 64.0f);
    ClearActiveLightList(list);
    DestroyObjectAndFree(cookie);
    DestroyObjectAndFree(smaller);
}

TEST_F(LightingTest, LocalLightsAreListedOnScreenFadingOrNotAtAll)
{
    // Radius 2 spheres: inside the view, 1.5 radii outside the left plane, 2.5 radii outside it.
    const float left = std::sqrt(0.5f); // the left plane's normal is (0.707, 0, 0.707) through the origin
    Light* inside = MakeLight("inside", kLightPoint, Vector3f(0, 0, 10));
    Light* fading = MakeLight("fading", kLightPoint, Vector3f(-10.0f - 3.0f / left, 0, 10));
    Light* gone = MakeLight("gone", kLightPoint, Vector3f(-10.0f - 5.0f / left, 0, 10));
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 2, 10), LookDown());
    for (Light* l : {inside, fading, gone, spot})
        l->SetRange(2.0f);
    Light* dim = MakeLight("dim", kLightPoint, Vector3f(0, 0, 10));
    dim->SetIntensity(0.0005f);
    Light* masked = MakeLight("masked", kLightPoint, Vector3f(0, 0, 10));
    masked->SetCullingMask(1u << 5);
    LightCullingCamera camera = MakeCamera();
    camera.cullingMask = ~(1u << 5);
    ActiveLightList list;
    Manager().BuildActiveLightList(camera, list);
    ASSERT_EQ(Ids(list), (std::vector<int32_t>{spot->GetInstanceID(), inside->GetInstanceID(), fading->GetInstanceID()}));
    EXPECT_EQ(list.onScreenSpotCount, 1);
    EXPECT_EQ(list.onScreenPointCount, 1);
    EXPECT_EQ(list.offScreenPointCount, 1);
    const ActiveLight& on = list.lights[1];
    EXPECT_TRUE(on.onScreen);
    EXPECT_GT(on.screenRects[0].z, 0.0f);
    EXPECT_TRUE(on.shadowRelevant);
    const ActiveLight& off = list.lights[2];
    EXPECT_TRUE(off.offScreen);
    EXPECT_NEAR(off.weight, 0.5f, 1e-3f);
    EXPECT_EQ(off.screenRects[0].z, 0.0f);
    EXPECT_EQ(list.lights[0].bounds.m_Extent.x > 0.0f, true);
    // The records hold their lights' data until the list is cleared.
    const SharedLightData* held = list.lights[1].lightData;
    EXPECT_EQ(held->GetRefCount(), 2);
    ClearActiveLightList(list);
    EXPECT_EQ(held->GetRefCount(), 1);
}

TEST_F(LightingTest, AVisibleLightWithAnEmptyRectangleFades)
{
    // A spot just behind the camera, facing away: its sphere reaches past the near plane, its cone does not.
    Light* behind = MakeLight("behind", kLightSpot, Vector3f(0, 0, -0.5f), Quaternionf(0, 1, 0, 0));
    behind->SetRange(1.0f);
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    ASSERT_EQ(list.lights.size(), 1u);
    EXPECT_TRUE(list.lights[0].offScreen);
    EXPECT_EQ(list.lights[0].weight, 1.0f);
    EXPECT_EQ(list.offScreenSpotCount, 1);
}

// A spot light whose cone starts beyond the far plane is not on screen, yet stays where it was listed:
// only a light built from the fade list is an off-screen record.
TEST_F(LightingTest, ASpotBeyondTheFarPlaneIsNeitherOnNorOffScreen)
{
    Light* beyond = MakeLight("beyond", kLightSpot, Vector3f(0, 0, 101));
    beyond->SetRange(2.0f);
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    ASSERT_EQ(list.lights.size(), 1u);
    EXPECT_EQ(list.onScreenSpotCount, 1);
    const ActiveLight& record = list.lights[0];
    EXPECT_FALSE(record.onScreen);
    EXPECT_FALSE(record.offScreen);
    EXPECT_EQ(record.screenRects[0].z, 0.0f);
    EXPECT_FALSE(record.shadowRelevant);
}

TEST_F(LightingTest, MovingALightUpdatesItsMatricesThroughTheChangeDispatch)
{
    Light* light = MakeLight("lamp", kLightPoint, Vector3f(1, 2, 3));
    EXPECT_EQ(light->GetLightData().m_LightToWorld.GetPosition(), Vector3f(1, 2, 3));
    Manager().UpdateChangedLights();
    TransformSetWorldPosition(*light->GetGameObject().QueryComponent<Transform>(), Vector3f(4, 5, 6));
    Manager().EnsureLightTransformsUpToDate(*light);
    EXPECT_EQ(light->GetLightData().m_LightToWorld.GetPosition(), Vector3f(4, 5, 6));
    EXPECT_EQ(light->GetLightData().m_VertexRecord.data[0], 4.0f);
}

// Before the cameras cull, the render manager's renderer-state update brings moved lights up to date too.
TEST_F(LightingTest, TheRenderersStateUpdateMovesTheLights)
{
    Light* light = MakeLight("lamp", kLightPoint, Vector3f(1, 2, 3));
    Manager().UpdateChangedLights();
    TransformSetWorldPosition(*light->GetGameObject().QueryComponent<Transform>(), Vector3f(4, 5, 6));
    GetRenderManager().UpdateRendererState();
    EXPECT_EQ(light->GetLightData().m_LightToWorld.GetPosition(), Vector3f(4, 5, 6));
}

TEST_F(LightingTest, BrightestDirectionalSkipsHiddenAndBakedLights)
{
    Light* hidden = MakeLight("hidden", kLightDirectional);
    hidden->SetIntensity(5.0f);
    hidden->SetHideFlags(61);
    Light* baked = MakeLight("baked", kLightDirectional);
    baked->SetIntensity(4.0f);
    baked->GetWritableLightData().m_BakingOutput.lightmappingMask = 2;
    Light* plain = MakeLight("plain", kLightDirectional);
    EXPECT_EQ(Manager().FindBrightestDirectionalLight(true), plain);
    EXPECT_EQ(Manager().FindBrightestDirectionalLight(false), baked);
    // The camera gathering still sees the hidden light.
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    EXPECT_EQ(list.lights[0].lightData->m_LightInstanceID, hidden->GetInstanceID());
}

TEST_F(LightingTest, RegistrationFollowsEnabledAndActive)
{
    Light* light = MakeLight("lamp", kLightPoint);
    EXPECT_TRUE(light->IsInLightList());
    EXPECT_EQ(Manager().GetLightCount(), 1);
    light->SetEnabled(false);
    EXPECT_FALSE(light->IsInLightList());
    light->SetEnabled(true);
    light->GetGameObject().Deactivate();
    EXPECT_FALSE(light->IsInLightList());
    EXPECT_EQ(Manager().GetLightCount(), 0);
    EXPECT_EQ(light->GetHaloHandle(), 0);
    EXPECT_EQ(light->GetFlareHandle(), -1);
}

TEST_F(LightingTest, ADestroyedLightLeavesTheList)
{
    Light* kept = MakeLight("kept", kLightPoint);
    GameObject* go = ObjectProduce<GameObject>();
    go->AddComponentAtFront(ObjectProduce<Transform>());
    Light* gone = ObjectProduce<Light>();
    gone->Reset();
    go->AddComponentInternal(gone);
    go->Activate();
    ASSERT_EQ(Manager().GetLightCount(), 2);
    // Destroyed without being deactivated first.
    DestroyObjectAndFree(gone);
    EXPECT_EQ(Manager().GetLightCount(), 1);
    int32_t seen = 0;
    Manager().ForEachLight([&](Light& l) { seen += &l == kept; });
    EXPECT_EQ(seen, 1);
    DestroyObjectAndFree(go->QueryComponent<Transform>());
    DestroyObjectAndFree(go);
}

// Enough local lights for several culling blocks on the job system's workers: the list is the one the
// calling thread builds alone.
TEST_F(LightingTest, ConcurrentCullingBlocksGiveTheSerialList)
{
    for (int i = 0; i < 96; ++i)
        MakeLight("local", i % 3 == 0 ? kLightSpot : kLightPoint, Vector3f(static_cast<float>(i % 12) * 3.0f - 18.0f, 0, 5.0f + static_cast<float>(i / 12) * 4.0f),
            LookDown())
            ->SetRange(2.0f);
    ActiveLightList serial;
    Manager().BuildActiveLightList(MakeCamera(), serial);
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    ActiveLightList parallel;
    Manager().BuildActiveLightList(MakeCamera(), parallel);
    if (ownJobSystem)
        ShutdownJobSystem();
    EXPECT_EQ(Ids(parallel), Ids(serial));
    EXPECT_EQ(parallel.onScreenPointCount, serial.onScreenPointCount);
    EXPECT_EQ(parallel.onScreenSpotCount, serial.onScreenSpotCount);
    EXPECT_GT(serial.lights.size(), 20u);
}

// Each gathered spot or point light carries a byte saying whether it casts shadows at full strength.
TEST_F(LightingTest, GatheredLocalLightsCarryTheirShadowByte)
{
    const struct
    {
        int32_t type;
        float strength;
        uint8_t flag;
    } cases[] = {{kLightShadowsNone, 1.0f, 0}, {kLightShadowsHard, 1.0f, 1}, {kLightShadowsSoft, 0.5f, 0}};
    std::vector<uint8_t> expected;
    for (const auto& c : cases)
    {
        expected.push_back(c.flag);
        Light* light = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10));
        light->SetShadowType(c.type);
        light->GetWritableLightData().m_Shadows.m_Strength = c.strength;
    }
    MakeLight("sun", kLightDirectional);
    ActiveLightGather gather;
    ActiveLightList list;
    Manager().GatherActiveLights(MakeCamera(), gather, list, nullptr);
    ASSERT_EQ(gather.shadowFlags.size(), gather.locals.size());
    std::vector<uint8_t> flags(gather.shadowFlags.begin(), gather.shadowFlags.end());
    EXPECT_EQ(flags, expected);
    ClearActiveLightList(list);
}

namespace
{
// One provider record of each local type, as the particle lights add theirs.
SharedLightData* s_ProvidedLights[2] = {nullptr, nullptr};
void ProvideOneLightOfEachType(const LightCameraPlane&, const LightCullingCamera&, ActiveLightList& list, int32_t& counter, int32_t type)
{
    SharedLightData* provided = s_ProvidedLights[type == kLightSpot ? 0 : 1];
    FillActiveLightRecord(*provided, list.lights.emplace_back());
    ++counter;
}

struct ProvidedLights
{
    ProvidedLights()
    {
        for (int i = 0; i < 2; ++i)
        {
            void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
            s_ProvidedLights[i] = new (memory) SharedLightData(kMemDefault);
            s_ProvidedLights[i]->m_Type = i == 0 ? kLightSpot : kLightPoint;
            s_ProvidedLights[i]->m_LightInstanceID = 9000 + i;
        }
        registered = GetLightProviderCallbacks().Register(&ProvideOneLightOfEachType);
    }
    ~ProvidedLights()
    {
        GetLightProviderCallbacks().Unregister(&ProvideOneLightOfEachType);
        for (SharedLightData*& provided : s_ProvidedLights)
        {
            provided->Release();
            provided = nullptr;
        }
    }
    bool registered = false;
};

const ActiveLight* FindRecord(const ActiveLightList& list, const Light* light)
{
    for (const ActiveLight& record : list.lights)
        if (record.lightData->m_LightInstanceID == light->GetInstanceID())
            return &record;
    return nullptr;
}
} // namespace

// Provider lights follow the scene's on-screen lights of their type and count with them; the fading lights
// come last. Every record, off-screen ones included, adds its light's mask bit 3 to the list's flag.
TEST_F(LightingTest, ProviderLightsFollowTheOnScreenLightsOfTheirType)
{
    const float left = std::sqrt(0.5f);
    Light* point = MakeLight("point", kLightPoint, Vector3f(0, 0, 10));
    Light* spot = MakeLight("spot", kLightSpot, Vector3f(0, 2, 10), LookDown());
    Light* fading = MakeLight("fading", kLightPoint, Vector3f(-10.0f - 3.0f / left, 0, 10));
    for (Light* l : {point, spot, fading})
        l->SetRange(2.0f);
    ProvidedLights provided;
    ASSERT_TRUE(provided.registered);
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    ASSERT_EQ(Ids(list), (std::vector<int32_t>{spot->GetInstanceID(), 9000, point->GetInstanceID(), 9001, fading->GetInstanceID()}));
    EXPECT_EQ(list.onScreenSpotCount, 2);
    EXPECT_EQ(list.onScreenPointCount, 2);
    EXPECT_EQ(list.offScreenSpotCount, 0);
    EXPECT_EQ(list.offScreenPointCount, 1);
    EXPECT_FALSE(list.lightmappingMaskBit3);
    // The copied provider records hold references of their own.
    EXPECT_EQ(s_ProvidedLights[0]->GetRefCount(), 2);
    EXPECT_EQ(s_ProvidedLights[1]->GetRefCount(), 2);
    fading->GetWritableLightData().m_BakingOutput.lightmappingMask = 8;
    Manager().BuildActiveLightList(MakeCamera(), list);
    EXPECT_TRUE(list.lightmappingMaskBit3);
    ClearActiveLightList(list);
    EXPECT_EQ(s_ProvidedLights[1]->GetRefCount(), 1);
}

// Whether a local light's volume reaches the near or the far plane: spheres widened by 1.27, spot cones by
// their corner points.
TEST_F(LightingTest, LocalRecordsTellWhichClipPlanesTheyCross)
{
    const struct
    {
        const char* name;
        int32_t type;
        float depth;
        bool nearPlane, farPlane;
    } cases[] = {
        {"point near", kLightPoint, 2.8f, true, false},
        {"point middle", kLightPoint, 2.9f, false, false},
        {"point far", kLightPoint, 97.4f, false, true},
        {"spot near", kLightSpot, 0.29f, true, false},
        {"spot middle", kLightSpot, 0.31f, false, false},
        {"spot far", kLightSpot, 98.0f, false, true},
    };
    std::vector<Light*> lights;
    for (const auto& c : cases)
    {
        // Spots look down +z, the camera's way.
        lights.push_back(MakeLight(c.name, c.type, Vector3f(0, 0, c.depth)));
        lights.back()->SetRange(2.0f);
    }
    ActiveLightList list;
    Manager().BuildActiveLightList(MakeCamera(), list);
    for (size_t i = 0; i < lights.size(); ++i)
    {
        const ActiveLight* record = FindRecord(list, lights[i]);
        ASSERT_NE(record, nullptr) << cases[i].name;
        EXPECT_EQ(record->crossesNearPlane, cases[i].nearPlane) << cases[i].name;
        EXPECT_EQ(record->crossesFarPlane, cases[i].farPlane) << cases[i].name;
    }
}

// With a stable-fit camera's shadow facts a local light's shadows matter only when its sphere meets the
// camera's fade sphere and its bounds lie within the planes its casters are culled from.
TEST_F(LightingTest, ShadowRelevanceFollowsTheCamerasFadeSphereAndCasterPlanes)
{
    const struct
    {
        const char* name;
        Vector3f position;
        bool relevant;
    } cases[] = {
        {"inside both", Vector3f(4, 0, 10), true},
        {"left of the caster planes", Vector3f(0, 0, 10), false},
        {"beyond the sphere", Vector3f(4, 0, 40), false},
    };
    std::vector<Light*> lights;
    for (const auto& c : cases)
    {
        lights.push_back(MakeLight(c.name, kLightPoint, c.position));
        lights.back()->SetRange(2.0f);
    }
    LightCullingCamera camera = MakeCamera();
    ShadowCullData cull;
    cull.stableFit = true;
    cull.fadeSphereCentre = Vector3f(0, 0, 10);
    cull.fadeSphereRadius = 20.0f;
    std::copy(camera.planes, camera.planes + 6, cull.frustumPlanes);
    cull.frustumPlanes[0] = Plane(Vector3f(1, 0, 0), -5.0f); // keeps x >= 5
    SetLightCullingShadowVolume(cull, camera);
    ActiveLightList list;
    Manager().BuildActiveLightList(camera, list);
    for (size_t i = 0; i < lights.size(); ++i)
    {
        const ActiveLight* record = FindRecord(list, lights[i]);
        ASSERT_NE(record, nullptr) << cases[i].name;
        EXPECT_TRUE(record->onScreen) << cases[i].name;
        EXPECT_EQ(record->shadowRelevant, cases[i].relevant) << cases[i].name;
    }
    // Close-fit facts bring no culling sphere: every on-screen light within the shadow distance counts.
    cull.stableFit = false;
    SetLightCullingShadowVolume(cull, camera);
    Manager().BuildActiveLightList(camera, list);
    for (const ActiveLight& record : list.lights)
        EXPECT_TRUE(record.shadowRelevant);
}
