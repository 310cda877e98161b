#pragma once
// The registry of enabled, active lights and the per-camera list of the lights that matter to it.
//
// A camera's culling calls, per frame: UpdateChangedLights (once, at scene culling start), then
// BuildActiveLightList with its LightCullingCamera. The result is ordered: main directional light,
// other directional lights in registration order, on-screen spot lights, provider spot lights, on-screen
// point lights, provider point lights, off-screen spot lights, off-screen point lights. Records hold
// references to their light's SharedLightData until ClearActiveLightList.
//
// Threads: main thread, except the culling blocks, which run on job workers over plain arrays.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Lighting/Light.h"

struct ActiveLight
{
    SharedLightData* lightData = nullptr;
    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    int32_t lightmappingMask = 0;
    int32_t shadowedLightIndex = -1;
    bool shadowRelevant = false;
    bool onScreen = false;
    int32_t bakeCategory = 0;
    uint32_t cullingMask = 0;
    bool crossesNearPlane = false;
    bool crossesFarPlane = false;
    AABB bounds = ZeroAABB;
    Vector4f screenRects[2] = {};
    bool twoEyes = false;
    bool hasCookie = false;
    LightCookieBinding cookieBinding;
    int32_t renderMode = 0;
    int32_t type = 0;
    Vector4f boundingSphere = {};
    Vector4f positionAndRange = {};
    float importance = 0.0f;
    bool offScreen = false;
    float weight = 1.0f;
};

struct ActiveLightList
{
    dynamic_array<ActiveLight> lights{kMemRenderer};
    bool hasMainLight = false;
    bool anyDirectionalShadows = false;
    bool lightmappingMaskBit3 = false;
    int32_t directionalCount = 0;
    int32_t onScreenSpotCount = 0;
    int32_t onScreenPointCount = 0;
    int32_t offScreenSpotCount = 0;
    int32_t offScreenPointCount = 0;

    ActiveLightList() = default;
    ActiveLightList(const ActiveLightList&) = delete;
    ActiveLightList& operator=(const ActiveLightList&) = delete;
    ~ActiveLightList();
};
// Drops every record's reference and resets the counts and flags.
void ClearActiveLightList(ActiveLightList& list);
// Makes to a copy of from, each record taking another reference to its light.
void CopyActiveLightList(const ActiveLightList& from, ActiveLightList& to);

struct CullingResults;
// What light culling needs of a camera (the camera's culling fills it).
struct LightCullingCamera
{
    // The culling of the camera whose lights are gathered, its visible-list split done; null for a camera
    // outside its culling. Light providers offer lights for the renderers it lists.
    const CullingResults* results = nullptr;
    Plane planes[12];
    int32_t planeCount = 0;
    uint32_t cullingMask = 0xFFFFFFFFu;
    uint64_t sceneMask = ~0ull;
    Vector3f position;
    Vector3f forward = Vector3f(0, 0, 1);
    float nearPlane = 0.3f;
    float farPlane = 1000.0f;
    float shadowDistance = 0.0f;
    // The camera's shadow culling sphere (centre, radius) and caster planes, when it has them: a local
    // light whose sphere misses the sphere, or whose bounds lie outside the planes, throws no shadow that
    // matters to the view.
    bool hasShadowCullingSphere = false;
    Vector4f shadowCullingSphere = {};
    Plane shadowCasterPlanes[6];
    int32_t shadowCasterPlaneCount = 0;
    int32_t eyeCount = 1;
    Matrix4x4f viewProjection[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
};

struct ShadowCullData;
// The camera's shadow facts as light culling reads them: a stable-fit camera's shadows reach as far as its
// fade sphere, within the frustum its casters are culled from; other cameras have no culling sphere.
void SetLightCullingShadowVolume(const ShadowCullData& cull, LightCullingCamera& camera);

// The record the providers and the local-record builder share.
struct LightCameraPlane
{
    Vector3f forward;
    float planeDistance;
    float farDistance;
    bool shadowDistanceBeyondNear;
    uint32_t cullingMask;
};

// Extra lights (the particle system's lights module): called once for spot and once for point lights.
typedef FixedCallbackList<void(const LightCameraPlane& plane, const LightCullingCamera& camera, ActiveLightList& providerList,
    int32_t& counter, int32_t lightType)>
    LightProviderCallbacks;
LightProviderCallbacks& GetLightProviderCallbacks();

// A spot or point light's record, also for provider lights.
void BuildLocalActiveLight(const LightCameraPlane& plane, const LightCullingCamera& camera, const Vector4f& sphere, const Vector4f* rects,
    bool twoEyes, bool onScreen, SharedLightData& light, float weight, ActiveLight& out);
// Per-eye screen rectangles of a spot or point light (x, y, width, height in viewport units); the bit of
// each eye whose rectangle is not empty.
uint32_t ComputeLightScreenRects(const LightCullingCamera& camera, const SharedLightData& light, Vector4f rects[2]);
float LightImportance(const SharedLightData& light);
// The parts of an active light every kind shares, holding a new reference to the record.
void FillActiveLightRecord(const SharedLightData& light, ActiveLight& out);

// Per light of the manager, in registration order, what gathering a camera's lights found.
enum : uint8_t
{
    kLightGathered = 1 << 0,        // it can light the camera
    kLightNeedsShadowData = 1 << 1, // and casts shadows
    kLightGatheredDirectional = 1 << 2, // a directional light: culling keeps it
};

// A camera's lights gathered on the main thread (transforms, game objects and providers are read there),
// for CullGatheredLights to finish on a job worker.
struct ActiveLightGather
{
    LightCullingCamera camera;
    LightCameraPlane plane = {};
    // Spot and point lights, one reference each, with their bounding spheres.
    dynamic_array<SharedLightData*> locals{kMemTempJobAlloc};
    dynamic_array<Vector4f> spheres{kMemTempJobAlloc};
    // Per local light: 1 when it casts shadows at full strength, for a lighting module that culls shadows itself.
    dynamic_array<uint8_t> shadowFlags{kMemTempJobAlloc};
    ActiveLightList providerLists[2];
    int32_t providerCounts[2] = {0, 0};

    ActiveLightGather() = default;
    ActiveLightGather(const ActiveLightGather&) = delete;
    ActiveLightGather& operator=(const ActiveLightGather&) = delete;
    ~ActiveLightGather();
};
// Culls the gathered spot and point lights and appends them, with the providers', after the directional
// records already in out. Reads only the gather and the lights' shared data: any thread.
void CullGatheredLights(const ActiveLightGather& gather, bool parallel, ActiveLightList& out);

class LightManager
{
public:
    LightManager();
    ~LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    void AddLight(Light& light);
    // A light being destroyed leaves without touching its transform, which may be gone already.
    void RemoveLight(Light& light, bool clearTransformInterest = true);
    void EnsureLightTransformsUpToDate(Light& light);
    void UpdateChangedLights();
    Light* FindBrightestDirectionalLight(bool requireEffect) const;
    void BuildActiveLightList(const LightCullingCamera& camera, ActiveLightList& out);
    // The main-thread half of BuildActiveLightList: out gets the directional records, gather the rest.
    // perLightFlags, when given, gets one byte a light of the manager. Returns how many need shadow data.
    int32_t GatherActiveLights(const LightCullingCamera& camera, ActiveLightGather& gather, ActiveLightList& out, dynamic_array<uint8_t>* perLightFlags);

    int32_t GetLightCount() const { return m_Count; }
    // Oldest registration first.
    template<class Fn>
    void ForEachLight(Fn&& fn) const
    {
        for (Light* light = m_Oldest; light; light = light->m_ListPrevious)
            fn(*light);
    }
    int32_t GetTransformSystem() const { return m_TransformSystem; }

private:
    Light* m_Newest = nullptr; // m_ListNext points to the older neighbour
    Light* m_Oldest = nullptr;
    int32_t m_Count = 0;
    int32_t m_TransformSystem = -1;
    dynamic_array<OrvixInputLightFalloffTable*> m_FalloffTables{kMemDefault};
};

// Created by the lighting module's start-up, destroyed by its clean-up; null outside.
LightManager* GetLightManagerPtr();
void CreateLightManager();
void DestroyLightManager();

// False when the light is baked, culled by the mask, too dim or has no effect.
bool LightAffectsCamera(const SharedLightData& light, uint32_t cullingMask);
