/*
 * Keeps the enabled lights in an intrusive linked list and turns them into an ActiveLightList for
 * one camera. GatherActiveLights refreshes moved lights, filters them, appends the directional
 * records and takes references to the spot and point records; CullGatheredLights then tests those
 * against the camera, optionally in parallel blocks, and appends them behind the directional ones.
 * The same gather and output list must go through both steps in that order. Each list entry with a
 * record owns one reference to it, which clearing the list gives back.
 */
#include "Runtime/Lighting/LightManager.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Objects/Transform/TransformHierarchy.h"

namespace
{
LightManager* s_LightManager = nullptr;
const uint32_t kHideAndDontSave = 61;
const int32_t kMinimumLightsPerBlock = 16;

Transform* LightTransform(const Light& light)
{
    GameObject* go = light.GetGameObjectPtr();
    return go ? go->QueryComponent<Transform>() : nullptr;
}

bool HasShadows(const SharedLightData& d) { return d.m_Shadows.m_Type != kLightShadowsNone; }

// Shadows weigh 16 times: a shadowed light of importance 0.1 scores 1.6 and beats an unshadowed
// one of 1.5.
float MainLightScore(const SharedLightData& d) { return LightImportance(d) * (HasShadows(d) ? 16.0f : 1.0f); }

// The first light of the strictly highest score; not-important lights never win.
Light* ChooseMainLight(const dynamic_array<Light*>& lights)
{
    // Starts below zero so that a black light, whose score is 0, can still be chosen when nothing
    // brighter exists.
    float best = -1.0f;
    Light* chosen = nullptr;
    for (Light* light : lights)
    {
        const SharedLightData& d = light->GetLightData();
        if (d.m_RenderMode == kLightRenderModeNotImportant)
            continue;
        const float score = MainLightScore(d);
        if (score > best)
        {
            best = score;
            chosen = light;
        }
    }
    return chosen;
}


void AppendDirectional(const SharedLightData& d, ActiveLightList& list)
{
    ActiveLight& r = list.lights.emplace_back();
    FillActiveLightRecord(d, r);
    // Replaces the binding that FillActiveLightRecord copied from the record with one built from
    // the cookie as it is now.
    r.cookieBinding = BuildLightCookieBinding(d);
    r.shadowRelevant = true;
    r.onScreen = true;
    const float inf = std::numeric_limits<float>::infinity();
    // A directional light reaches everywhere, so it gets infinite bounds and the full viewport for
    // both eyes and is never culled by position.
    r.bounds = AABB(Vector3f(0, 0, 0), Vector3f(inf, inf, inf));
    r.screenRects[0] = r.screenRects[1] = Vector4f(0, 0, 1, 1);
    r.weight = 1.0f;
    r.offScreen = false;
    list.lightmappingMaskBit3 = list.lightmappingMaskBit3 || (d.m_BakingOutput.lightmappingMask & 8) != 0;
}

// The plain arrays the culling blocks read and write.
struct LightCullingJob
{
    const LightCullingCamera* camera;
    const Vector4f* spheres;
    SharedLightData* const* lights;
    int32_t count;
    BlockRange ranges[kMaxJobsPerSplit];
    int32_t blockCount;
    // Per light, written by the block that owns it.
    Vector4f* rects; // two per light
    // Bit 0 is set when the first eye's rectangle is not empty, bit 1 for the second; 0 sends the
    // light to the off-screen lists during the merge.
    uint8_t* rectBits;
    // Per block, lists over the block's own range.
    int32_t* visible;
    int32_t* fade;
    float* fadeWeights;
    int32_t visibleCounts[kMaxJobsPerSplit];
    int32_t fadeCounts[kMaxJobsPerSplit];
};

// Sorts the lights of one block into visible, fading or dropped. Blocks may run at the same time
// without locks, because each writes only to the slots of its own index range and to its own two
// counters.
void CullLightBlock(void* userData, uint32_t block)
{
    LightCullingJob& job = *static_cast<LightCullingJob*>(userData);
    const BlockRange& range = job.ranges[block];
    int32_t visible = 0, fade = 0;
    for (int32_t i = range.startIndex; i < range.startIndex + range.rangeSize; ++i)
    {
        job.rectBits[i] = 0;
        const Vector4f& s = job.spheres[i];
        const float d = PointPlanesPenetration(Vector3f(s.x, s.y, s.z), job.camera->planes, job.camera->planeCount);
        if (s.w > d)
        {
            job.visible[range.startIndex + visible++] = i;
            job.rectBits[i] = static_cast<uint8_t>(ComputeLightScreenRects(*job.camera, *job.lights[i], job.rects + 2 * i));
        }
        else if (d < 2.0f * s.w)
        {
            job.fade[range.startIndex + fade] = i;
            // The weight falls from 1 where the sphere just leaves the view to 0 one radius
            // further out: with radius 4 and d = 6 it is 1 - 2 / 4 = 0.5. The divisor cannot be 0
            // here, since a radius of 0 fails both tests above.
            job.fadeWeights[range.startIndex + fade] = 1.0f - (d - s.w) / s.w;
            ++fade;
        }
    }
    job.visibleCounts[block] = visible;
    job.fadeCounts[block] = fade;
}
} // namespace

// Takes a reference for the record it fills and overwrites out.lightData without releasing it, so
// out must be a fresh entry. The holder gives the reference back through ClearActiveLightList.
void FillActiveLightRecord(const SharedLightData& d, ActiveLight& out)
{
    d.AddRef();
    out.lightData = const_cast<SharedLightData*>(&d);
    out.probeOcclusionLightIndex = d.m_BakingOutput.probeOcclusionLightIndex;
    out.occlusionMaskChannel = d.m_BakingOutput.occlusionMaskChannel;
    out.lightmappingMask = d.m_BakingOutput.lightmappingMask;
    out.shadowedLightIndex = -1;
    out.bakeCategory = GetLightBakeCategory(d);
    out.cullingMask = d.m_CullingMask;
    out.hasCookie = d.m_HasCookie;
    out.cookieBinding = d.m_CookieBinding;
    out.renderMode = d.m_RenderMode;
    out.type = d.m_Type;
    out.importance = LightImportance(d);
    const Vector3f position = d.m_LightToWorld.GetPosition();
    out.positionAndRange = Vector4f(position.x, position.y, position.z, d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range);
}

// Intensity times the luma of the stored colour, not of the linear one: white at intensity 2 gives
// 2, pure green at the same intensity 1.18. Render mode plays no part here.
float LightImportance(const SharedLightData& d) { return d.m_Intensity * (0.3f * d.m_Color.r + 0.59f * d.m_Color.g + 0.11f * d.m_Color.b); }

bool LightAffectsCamera(const SharedLightData& d, uint32_t cullingMask)
{
    // Only fully baked lights are dropped for their category; mixed ones still count as active.
    // One shared bit between the two masks is enough to pass.
    if (GetLightBakeCategory(d) == kLightBakeBaked || (d.m_CullingMask & cullingMask) == 0 || d.m_Intensity < 0.001f)
        return false;
    return LightHasEffect(d);
}

ActiveLightList::~ActiveLightList() { ClearActiveLightList(*this); }

void ClearActiveLightList(ActiveLightList& list)
{
    for (ActiveLight& light : list.lights)
        if (light.lightData)
            light.lightData->Release();
    // The entries go only after their references are released, since they hold the only pointers
    // this list has to the records.
    list.lights.clear();
    list.hasMainLight = list.anyDirectionalShadows = list.lightmappingMaskBit3 = false;
    list.directionalCount = list.onScreenSpotCount = list.onScreenPointCount = list.offScreenSpotCount = list.offScreenPointCount = 0;
}

void CopyActiveLightList(const ActiveLightList& from, ActiveLightList& to)
{
    // Without this test a self-copy would clear its own source before reading it.
    if (&from == &to)
        return;
    ClearActiveLightList(to);
    to.lights.assign(from.lights.begin(), from.lights.end());
    // The assignment copies raw pointers only, so the new list has to add its own references;
    // otherwise both lists would release the same one.
    for (ActiveLight& light : to.lights)
        if (light.lightData)
            light.lightData->AddRef();
    to.hasMainLight = from.hasMainLight;
    to.anyDirectionalShadows = from.anyDirectionalShadows;
    to.lightmappingMaskBit3 = from.lightmappingMaskBit3;
    to.directionalCount = from.directionalCount;
    to.onScreenSpotCount = from.onScreenSpotCount;
    to.onScreenPointCount = from.onScreenPointCount;
    to.offScreenSpotCount = from.offScreenSpotCount;
    to.offScreenPointCount = from.offScreenPointCount;
}

LightProviderCallbacks& GetLightProviderCallbacks()
{
    static LightProviderCallbacks s_Providers;
    return s_Providers;
}

// Projects the light's volume for each eye and returns one bit per eye with a non-empty rectangle.
// Rectangles hold x, y, width and height in 0..1 of the viewport. With a single eye rects[1] is
// left untouched, so the caller has to initialise it.
uint32_t ComputeLightScreenRects(const LightCullingCamera& camera, const SharedLightData& d, Vector4f rects[2])
{
    // The light volume's faces, one after another: a spot light's cone frustum or a point light's cube.
    Vector3f vertices[24];
    // The cube fills both arrays exactly, 6 faces of 4 corners being 24 vertices; the spot volume
    // needs 5 faces and 4 + 4 * 3 = 16 vertices.
    int32_t sizes[6];
    int32_t faceCount = 0, used = 0;
    const auto addFace = [&](std::initializer_list<Vector3f> corners) {
        for (const Vector3f& corner : corners)
            vertices[used++] = corner;
        sizes[faceCount++] = static_cast<int32_t>(corners.size());
    };
    const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
    if (d.m_Type == kLightSpot)
    {
        Vector3f p[5];
        GetPyramidCorners(d.m_LightToWorld, range, d.m_SpotCotangent, p);
        addFace({p[1], p[2], p[3], p[4]});
        // Each side is a triangle from p[0] to two neighbouring base corners; the modulo closes
        // the ring, so i = 3 joins p[4] with p[1].
        for (int i = 0; i < 4; ++i)
            addFace({p[0], p[1 + i], p[1 + (i + 1) % 4]});
    }
    else
    {
        const Vector3f c = d.m_LightToWorld.GetPosition();
        const float r = range;
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side)
            {
                Vector3f u(0, 0, 0), v(0, 0, 0), n(0, 0, 0);
                n[axis] = side ? r : -r;
                u[(axis + 1) % 3] = r;
                v[(axis + 2) % 3] = r;
                // The four corners go round the face in order, as a polygon needs; swapping two of
                // them would make its outline cross itself.
                addFace({c + n - u - v, c + n + u - v, c + n + u + v, c + n - u + v});
            }
    }
    const Vector3f nearPoint = camera.position + camera.forward * camera.nearPlane;
    const float dd = Dot(nearPoint, camera.forward);
    // Clipping comes before projection because points at or behind the eye have no usable
    // projected position. The offset grows with the range and the plane's distance from the
    // origin, so float rounding does not swallow it at large coordinates.
    const Plane clip(camera.forward, -dd - 0.0001f * (range + std::fabs(dd)));
    uint32_t bits = 0;
    for (int32_t eye = 0; eye < (camera.eyeCount > 1 ? 2 : 1); ++eye)
    {
        // The box starts inside out, so the test below fails and yields a zero rectangle unless
        // projected points have widened it.
        MinMaxBox box(Vector3f(1e30f, 1e30f, 1e30f), Vector3f(-1e30f, -1e30f, -1e30f));
        GetClippedPolygonsProjectedBounds(vertices, sizes, faceCount, clip, camera.viewProjection[eye], box);
        const float minX = box.m_Min.x, minY = box.m_Min.y, maxX = box.m_Max.x, maxY = box.m_Max.y;
        if (maxX > minX && maxY > minY)
        {
            // Maps clip space -1..1 to 0..1: minX = -0.5 and maxX = 0.5 give x = 0.25 and width
            // 0.5.
            rects[eye] = Vector4f((minX + 1.0f) * 0.5f, (minY + 1.0f) * 0.5f, (maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
            bits |= 1u << eye;
        }
        else
            rects[eye] = Vector4f(0, 0, 0, 0);
    }
    return bits;
}

// Completes the record of a spot or point light: screen rectangles, bounds, near and far plane
// crossing and shadow relevance. Off-screen callers pass null rects and get zero rectangles. Like
// FillActiveLightRecord, it expects a fresh entry in out.
void BuildLocalActiveLight(const LightCameraPlane& plane, const LightCullingCamera& camera, const Vector4f& sphere, const Vector4f* rects,
    bool twoEyes, bool onScreen, SharedLightData& d, float weight, ActiveLight& out)
{
    FillActiveLightRecord(d, out);
    out.onScreen = onScreen;
    out.twoEyes = twoEyes;
    out.screenRects[0] = rects ? rects[0] : Vector4f(0, 0, 0, 0);
    out.screenRects[1] = rects && twoEyes ? rects[1] : Vector4f(0, 0, 0, 0);
    out.weight = weight;
    out.boundingSphere = sphere;
    // From the list the record joins; a spot found beyond the far plane below stays in its on-screen run.
    out.offScreen = !onScreen;
    const Vector3f centre(sphere.x, sphere.y, sphere.z);
    const float radius = sphere.w;
    const float r = Dot(plane.forward, centre) + plane.planeDistance;
    // r is the signed depth of the sphere's centre along the view direction and t that of its
    // nearest point, so t goes negative when the sphere reaches behind the camera.
    float t = r - radius;
    if (d.m_Type != kLightSpot)
    {
        out.bounds = AABB(centre, Vector3f(radius, radius, radius));
        // The widened radius makes both tests err towards crossing: with radius 10 and a near
        // plane of 0.3, a centre at depth 13 counts as crossing although the sphere itself begins
        // at depth 3.
        out.crossesNearPlane = r - 1.27f * radius <= 1.001f * camera.nearPlane;
        out.crossesFarPlane = r + 1.27f * radius >= 0.999f * camera.farPlane;
    }
    else
    {
        Vector3f p[5];
        GetPyramidCorners(d.m_LightToWorld, d.m_Range, d.m_SpotCotangent, p);
        float lo = 1e30f, hi = -1e30f;
        Vector3f mn = p[0], mx = p[0];
        for (const Vector3f& q : p)
        {
            const float depth = Dot(plane.forward, q) + plane.planeDistance;
            lo = std::min(lo, depth), hi = std::max(hi, depth);
            for (int i = 0; i < 3; ++i)
                mn[i] = std::min(mn[i], q[i]), mx[i] = std::max(mx[i], q[i]);
        }
        out.crossesNearPlane = 1.001f * camera.nearPlane >= lo;
        out.crossesFarPlane = 0.999f * camera.farPlane <= hi;
        // The pyramid often starts deeper than the sphere around it, as when the spot points away
        // from the camera. Taking the larger depth gives the tighter nearest distance for the far
        // plane and shadow tests.
        t = std::max(t, lo);
        if (t > plane.farDistance)
        {
            out.onScreen = false;
            out.screenRects[0] = out.screenRects[1] = Vector4f(0, 0, 0, 0);
        }
        out.bounds = AABB((mn + mx) * 0.5f, (mx - mn) * 0.5f);
    }
    out.shadowRelevant = false;
    // A light whose nearest point lies at or beyond the shadow distance stays irrelevant for
    // shadows, as does every local light when the shadow distance does not reach past the near
    // plane.
    if (t < camera.shadowDistance && plane.shadowDistanceBeyondNear)
    {
        out.shadowRelevant = out.onScreen;
        // Without a culling sphere, being on screen is enough. With one, the light must both touch
        // the sphere and have bounds that pass the caster planes. Squared distances are compared,
        // which spares a square root.
        if (out.onScreen && camera.hasShadowCullingSphere)
        {
            const Vector4f& s = camera.shadowCullingSphere;
            const Vector3f delta = centre - Vector3f(s.x, s.y, s.z);
            const bool overlaps = SqrMagnitude(delta) < (radius + s.w) * (radius + s.w);
            const bool castsIntoView = AABBInsidePlanes(out.bounds, camera.shadowCasterPlanes, camera.shadowCasterPlaneCount);
            out.shadowRelevant = overlaps && castsIntoView;
        }
    }
}

// Only a stable fit supplies a sphere and caster planes. Otherwise the flag stays off and the
// plane count 0, so BuildLocalActiveLight skips the volume test.
void SetLightCullingShadowVolume(const ShadowCullData& cull, LightCullingCamera& camera)
{
    camera.hasShadowCullingSphere = cull.stableFit;
    camera.shadowCasterPlaneCount = 0;
    if (!cull.stableFit)
        return;
    const Vector3f& c = cull.fadeSphereCentre;
    camera.shadowCullingSphere = Vector4f(c.x, c.y, c.z, cull.fadeSphereRadius);
    std::copy(cull.frustumPlanes, cull.frustumPlanes + 6, camera.shadowCasterPlanes);
    camera.shadowCasterPlaneCount = 6;
}

// Manager.
LightManager::LightManager()
{
    if (GetTransformChangeDispatch())
        m_TransformSystem = TransformChangeDispatchRegisterSystem(7);
}

LightManager::~LightManager()
{
    for (OrvixInputLightFalloffTable* table : m_FalloffTables)
        if (table)
            table->Release();
    m_FalloffTables.clear();
    // RemoveLight moves m_Oldest on with each call, which ends the loop. Passing false leaves the
    // transforms alone; the whole system is unregistered next.
    while (m_Oldest)
        RemoveLight(*m_Oldest, false);
    if (m_TransformSystem >= 0 && GetTransformChangeDispatch())
        TransformChangeDispatchUnregisterSystem(m_TransformSystem);
}

void LightManager::AddLight(Light& light)
{
    // Adding a listed light again moves it to the newest end; linking it a second time without the
    // removal would corrupt the chain and the count.
    if (light.IsInLightList())
        RemoveLight(light);
    light.m_ListNext = m_Newest ? m_Newest : &light; // the oldest points at itself: linked, nothing older
    light.m_ListPrevious = nullptr;
    if (m_Newest)
        m_Newest->m_ListPrevious = &light;
    else
        m_Oldest = &light;
    m_Newest = &light;
    ++m_Count;
    if (Transform* t = LightTransform(light); t && m_TransformSystem >= 0)
    {
        // From here on the dispatch marks this transform's changes for the light system, which is
        // what UpdateChangedLights later collects.
        const TransformAccess access = t->GetAccess();
        TransformHierarchySetSystemInterested(*access.hierarchy, access.index, m_TransformSystem, true);
    }
}

// Unlinks the light and does nothing if it is not listed. Null in m_ListNext is what marks a light
// as unlisted, so the oldest light must keep pointing at itself rather than at null.
void LightManager::RemoveLight(Light& light, bool clearTransformInterest)
{
    if (!light.IsInLightList())
        return;
    Light* older = light.m_ListNext == &light ? nullptr : light.m_ListNext;
    Light* newer = light.m_ListPrevious;
    // If the removed light was the oldest, its newer neighbour becomes the oldest and has to point
    // at itself. With A oldest and B after it, removing A leaves B.m_ListNext == &B.
    if (newer)
        newer->m_ListNext = older ? older : newer;
    else
        m_Newest = older;
    if (older)
        older->m_ListPrevious = newer;
    else
        m_Oldest = newer;
    light.m_ListNext = light.m_ListPrevious = nullptr;
    --m_Count;
    if (Transform* t = clearTransformInterest ? LightTransform(light) : nullptr; t && m_TransformSystem >= 0)
    {
        const TransformAccess access = t->GetAccess();
        if (access.hierarchy)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, m_TransformSystem, false);
    }
}

// Returns early when the light's own transform has no pending change. Otherwise it updates all
// changed lights, not just this one, so one moved light brings the rest up to date as well.
void LightManager::EnsureLightTransformsUpToDate(Light& light)
{
    if (light.IsInLightList() && m_TransformSystem >= 0)
    {
        Transform* t = LightTransform(light);
        const TransformAccess access = t ? t->GetAccess() : TransformAccess{nullptr, 0};
        if (!access.hierarchy || (access.hierarchy->changedSystems[access.index] & (1ull << m_TransformSystem)) == 0)
            return;
    }
    UpdateChangedLights();
}

// Fetches the transforms changed for the light system and refreshes the lights on them. Changed
// entries without a transform, game object or light are passed over.
void LightManager::UpdateChangedLights()
{
    if (m_TransformSystem < 0)
        return;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystem(m_TransformSystem, changed);
    for (const TransformAccess& access : changed)
    {
        Transform* t = access.hierarchy->transforms[access.index];
        GameObject* go = t ? t->GetGameObjectPtr() : nullptr;
        if (Light* light = go ? go->QueryComponent<Light>() : nullptr)
        {
            // The matrices come first because the derived values include the vertex record, which
            // is built from m_LightToWorld. GetWritableLightData leaves records still held by an
            // earlier frame unchanged.
            light->UpdateTransformMatrices();
            ComputeLightDerivedValues(light->GetWritableLightData());
        }
    }
}

Light* LightManager::FindBrightestDirectionalLight(bool requireEffect) const
{
    dynamic_array<Light*> candidates(kMemTempAlloc);
    ForEachLight([&](Light& light) {
        // All bits of the constant must be set; a light carrying just some of them remains a
        // candidate.
        if ((light.GetHideFlags() & kHideAndDontSave) == kHideAndDontSave)
            return;
        const SharedLightData& d = light.GetLightData();
        if (d.m_Type != kLightDirectional)
            return;
        // With every bit set in the camera mask, only an empty culling mask on the light can fail
        // the mask test.
        if (requireEffect && !LightAffectsCamera(d, 0xFFFFFFFFu))
            return;
        candidates.push_back(&light);
    });
    return ChooseMainLight(candidates);
}

// Gives back the references GatherActiveLights took. Entries built from these records hold their
// own, so the finished list may outlive the gather.
ActiveLightGather::~ActiveLightGather()
{
    for (SharedLightData* d : locals)
        d->Release();
}

// Fills the gather and the directional part of out, and returns how many accepted lights cast
// shadows, directional ones included. Runs on the main thread, since it may rewrite light records
// and calls the providers.
int32_t LightManager::GatherActiveLights(const LightCullingCamera& camera, ActiveLightGather& gather, ActiveLightList& out,
    dynamic_array<uint8_t>* perLightFlags)
{
    ClearActiveLightList(out);
    gather.camera = camera;
    if (perLightFlags)
        perLightFlags->resize(static_cast<size_t>(m_Count), 0);
    LightProviderCallbacks& providers = GetLightProviderCallbacks();
    // Providers can supply lights of their own, so an empty light list alone does not end the
    // work.
    if (m_Count == 0 && providers.IsEmpty())
        return 0;

    // The culling job's arrays are sized once, for every light the camera could take.
    gather.locals.reserve(static_cast<size_t>(m_Count));
    gather.spheres.reserve(static_cast<size_t>(m_Count));
    gather.shadowFlags.reserve(static_cast<size_t>(m_Count));
    dynamic_array<Light*> directional(kMemTempAlloc);
    int32_t shadowed = 0;
    int32_t index = -1;
    ForEachLight([&](Light& light) {
        // Counts before any early return, so a flag's index matches the light's position in the
        // list even when lights before it were skipped.
        ++index;
        GameObject* go = light.GetGameObjectPtr();
        if (!go || (go->GetCullSceneMask() & camera.sceneMask) == 0)
            return;
        // Must come before the record is read: an update may replace a shared record by a copy,
        // and a reference taken earlier would then show the old transform.
        EnsureLightTransformsUpToDate(light);
        const SharedLightData& d = light.GetLightData();
        if (!LightAffectsCamera(d, camera.cullingMask))
            return;
        uint8_t flags = kLightGathered;
        if (d.m_Type == kLightDirectional)
            flags |= kLightGatheredDirectional;
        if (HasShadows(d))
        {
            flags |= kLightNeedsShadowData;
            ++shadowed;
        }
        if (perLightFlags)
            (*perLightFlags)[static_cast<size_t>(index)] = flags;
        // Area lights do not reach the error branch, as their category is baked and
        // LightAffectsCamera has already rejected them; it catches unknown type values.
        if (d.m_Type == kLightDirectional)
            directional.push_back(&light);
        else if (d.m_Type == kLightSpot || d.m_Type == kLightPoint)
        {
            float radius = d.m_Range;
            // The sphere is centred on the light, and the rim of the cone lies further away than
            // its range. At 30 degrees and range 10 the radius becomes 10 * 1.0353, about 10.35.
            if (d.m_Type == kLightSpot)
                radius *= d.m_SpotInverseCosine;
            const Vector3f p = d.m_LightToWorld.GetPosition();
            gather.spheres.push_back(Vector4f(p.x, p.y, p.z, radius));
            gather.shadowFlags.push_back(HasShadows(d) && d.m_Shadows.m_Strength >= 1.0f ? 1 : 0);
            // Keeps the record alive for the culling step and makes a later change to the light
            // work on a copy instead of this one.
            d.AddRef();
            gather.locals.push_back(const_cast<SharedLightData*>(&d));
        }
        else
            ErrorStringObject("Unsupported light type", light.GetInstanceID());
    });

    // Directional records, main light first.
    Light* main = ChooseMainLight(directional);
    // The main light, when there is one, is entry 0 of the list. If all directional lights are
    // marked not important there is none, yet they are still appended below.
    if (main)
    {
        AppendDirectional(main->GetLightData(), out);
        out.hasMainLight = true;
    }
    for (Light* light : directional)
    {
        const SharedLightData& d = light->GetLightData();
        out.anyDirectionalShadows = out.anyDirectionalShadows || HasShadows(d);
        if (light != main)
            AppendDirectional(d, out);
    }
    // Taken before any local light is appended; CullGatheredLights uses it as the index where the
    // local lights begin.
    out.directionalCount = static_cast<int32_t>(out.lights.size());

    LightCameraPlane& plane = gather.plane;
    plane.forward = camera.forward;
    // Chosen so that Dot(forward, p) + planeDistance is the depth of p: a camera at z = 5 looking
    // along +z gets -5, and a point at z = 12 has depth 7.
    plane.planeDistance = -Dot(camera.forward, camera.position);
    plane.farDistance = camera.farPlane;
    plane.shadowDistanceBeyondNear = camera.shadowDistance > camera.nearPlane;
    plane.cullingMask = camera.cullingMask;

    // Providers belong to the main thread (they read their particle systems).
    providers.Invoke(plane, gather.camera, gather.providerLists[0], gather.providerCounts[0], static_cast<int32_t>(kLightSpot));
    providers.Invoke(plane, gather.camera, gather.providerLists[1], gather.providerCounts[1], static_cast<int32_t>(kLightPoint));
    return shadowed;
}

// Appends the local lights in four runs: on-screen spots, on-screen points, off-screen spots,
// off-screen points. Readers find a run by adding up the counts before it, so the order here and
// the counts must agree.
void CullGatheredLights(const ActiveLightGather& gather, bool parallel, ActiveLightList& out)
{
    const LightCullingCamera& camera = gather.camera;
    const LightCameraPlane& plane = gather.plane;
    const dynamic_array<SharedLightData*>& locals = gather.locals;
    const dynamic_array<Vector4f>& spheres = gather.spheres;
    const int32_t count = static_cast<int32_t>(locals.size());
    // Zeroed, so that with no gathered lights blockCount stays 0 and only provider lights are
    // appended.
    LightCullingJob job = {};
    job.camera = &camera;
    job.spheres = spheres.data();
    job.lights = locals.data();
    job.count = count;
    dynamic_array<Vector4f> rects(kMemTempJobAlloc);
    dynamic_array<uint8_t> rectBits(kMemTempJobAlloc);
    dynamic_array<int32_t> visible(kMemTempJobAlloc), fade(kMemTempJobAlloc);
    dynamic_array<float> fadeWeights(kMemTempJobAlloc);
    if (count > 0)
    {
        rects.resize(static_cast<size_t>(count) * 2, Vector4f(0, 0, 0, 0));
        rectBits.resize(static_cast<size_t>(count), 0);
        // These arrays may start uninitialised because the merge reads only as many entries per
        // block as that block counted.
        visible.resize_uninitialized(static_cast<size_t>(count));
        fade.resize_uninitialized(static_cast<size_t>(count));
        fadeWeights.resize_uninitialized(static_cast<size_t>(count));
        job.rects = rects.data();
        job.rectBits = rectBits.data();
        job.visible = visible.data();
        job.fade = fade.data();
        job.fadeWeights = fadeWeights.data();
        job.blockCount = ConfigureBlockRanges(job.ranges, count, kMinimumLightsPerBlock);
        // The job data lives on this stack frame, so the fence has to be waited for before going
        // on. If scheduling is not possible or fails, the same blocks run here one after another.
        JobCompletionFence fence = {};
        if (parallel && IsJobQueueCreated() && ScheduleJobForEach(fence, &CullLightBlock, &job, static_cast<uint32_t>(job.blockCount)))
            SyncFence(fence);
        else
            for (int32_t b = 0; b < job.blockCount; ++b)
                CullLightBlock(&job, static_cast<uint32_t>(b));
    }

    // Merge: on-screen lights and provider lights per type, then off-screen lights per type.
    dynamic_array<int32_t> fadeList(kMemTempJobAlloc);
    dynamic_array<float> fadeListWeights(kMemTempJobAlloc);
    // Walking the blocks in index order keeps the result the same whatever order the jobs finished
    // in.
    for (int32_t b = 0; b < job.blockCount; ++b)
    {
        const int32_t start = job.ranges[b].startIndex;
        for (int32_t k = 0; k < job.fadeCounts[b]; ++k)
        {
            fadeList.push_back(fade[start + k]);
            fadeListWeights.push_back(fadeWeights[start + k]);
        }
    }
    const int32_t types[2] = {kLightSpot, kLightPoint};
    int32_t* onScreenCounts[2] = {&out.onScreenSpotCount, &out.onScreenPointCount};
    int32_t* offScreenCounts[2] = {&out.offScreenSpotCount, &out.offScreenPointCount};
    const bool twoEyes = camera.eyeCount > 1;
    for (int t = 0; t < 2; ++t)
    {
        const size_t before = out.lights.size();
        for (int32_t b = 0; b < job.blockCount; ++b)
        {
            const int32_t start = job.ranges[b].startIndex;
            for (int32_t k = 0; k < job.visibleCounts[b]; ++k)
            {
                const int32_t i = visible[start + k];
                if (locals[i]->m_Type != types[t])
                    continue;
                // The sphere passed the planes, but the tighter projected volume covers nothing in
                // either eye. The light joins the off-screen list at full weight instead of being
                // dropped.
                if (rectBits[i] == 0)
                {
                    fadeList.push_back(i);
                    fadeListWeights.push_back(1.0f);
                    continue;
                }
                BuildLocalActiveLight(plane, camera, spheres[i], &rects[2 * i], twoEyes, true, *locals[i], 1.0f, out.lights.emplace_back());
            }
        }
        for (const ActiveLight& provided : gather.providerLists[t].lights)
        {
            // The copy needs its own reference, because the gather's provider list keeps the one
            // it already has.
            ActiveLight& copy = out.lights.emplace_back(provided);
            if (copy.lightData)
                copy.lightData->AddRef();
        }
        *onScreenCounts[t] = static_cast<int32_t>(out.lights.size() - before);
    }
    for (int t = 0; t < 2; ++t)
    {
        const size_t before = out.lights.size();
        // Runs after both on-screen passes, since these still add lights with empty rectangles to
        // the fade list.
        for (size_t k = 0; k < fadeList.size(); ++k)
        {
            const int32_t i = fadeList[k];
            if (locals[i]->m_Type == types[t])
                BuildLocalActiveLight(plane, camera, spheres[i], nullptr, twoEyes, false, *locals[i], fadeListWeights[k], out.lights.emplace_back());
        }
        *offScreenCounts[t] = static_cast<int32_t>(out.lights.size() - before);
    }
    // Starts behind the directional entries, which AppendDirectional has already counted in.
    for (size_t i = static_cast<size_t>(out.directionalCount); i < out.lights.size(); ++i)
        out.lightmappingMaskBit3 = out.lightmappingMaskBit3 || (out.lights[i].lightmappingMask & 8) != 0;
}

void LightManager::BuildActiveLightList(const LightCullingCamera& camera, ActiveLightList& out)
{
    // The gather owns the references that culling reads through, so it must live until
    // CullGatheredLights returns.
    ActiveLightGather gather;
    GatherActiveLights(camera, gather, out, nullptr);
    CullGatheredLights(gather, true, out);
}


LightManager* GetLightManagerPtr() { return s_LightManager; }

void CreateLightManager()
{
    // A repeated call keeps the existing manager and its light list.
    if (!s_LightManager)
        s_LightManager = OrvixNew<LightManager>(kMemRenderer);
}

void DestroyLightManager()
{
    OrvixDelete(s_LightManager, kMemRenderer);
    s_LightManager = nullptr;
}
