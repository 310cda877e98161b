// The camera's shadow facts and the caster culling of each shadowed light: a volume from the view and the
// light, then the scene's nodes filtered by it in blocks on the job system.
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Managers/BuildSettings.h"

namespace
{
// Indexed like the frustum planes: entry i points from the centre of the clip cube to the face
// that plane i bounds. AddEdgePlane adds these directions up to name cube corners, so the order
// has to match the order of the planes in frustum, with side planes 0 to 3, near 4 and far 5.
const Vector3f kPlaneDirections[6] = {
    Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(0, -1, 0), Vector3f(0, 1, 0), Vector3f(0, 0, -1), Vector3f(0, 0, 1)};
// Side planes around the view's silhouette: left-bottom, bottom-right, right-top, top-left.
const int32_t kSilhouette[4][2] = {{0, 2}, {2, 1}, {1, 3}, {3, 0}};

// A w of almost zero has no finite world point; the origin comes back instead of an infinity or
// NaN that would spread into the planes.
Vector3f ClipToWorld(const Matrix4x4f& clipToWorld, const Vector3f& ndc)
{
    const Vector4f p = clipToWorld.MultiplyVector4(Vector4f(ndc.x, ndc.y, ndc.z, 1.0f));
    if (std::fabs(p.w) <= 1e-7f)
        return Vector3f(0, 0, 0);
    return Vector3f(p.x / p.w, p.y / p.w, p.z / p.w);
}

// Collects the planes of one caster volume into out. Plane normals point into the volume. The
// builder only borrows the frustum, the matrix and the output array, so it must not outlive the
// call that set them up.
struct PlaneBuilder
{
    bool orthographic;
    const Plane* frustum;
    const Matrix4x4f& clipToWorld;
    Vector3f camera;
    bool directional;
    // The direction the light travels when directional is set, otherwise the light's position.
    Vector3f light;
    // Factors on the vector from the camera to a near or far corner. With a far distance of 1000
    // and a shadow distance of 150, farScale is 0.15 and a corner at depth 1000 moves along its
    // own ray to depth 150.
    float nearScale, farScale;
    Plane* out;
    int32_t count = 0;

    bool Full() const { return count >= kMaxShadowCasterCullPlanes; }
    // Planes past the limit are dropped. The volume is an intersection of half-spaces, so a
    // missing plane lets extra casters through but never loses one.
    void Add(const Plane& p)
    {
        if (!Full())
            out[count++] = p;
    }

    // The plane through the edge where planes a and b meet, spanned by the direction of plane c.
    void AddEdgePlane(int32_t a, int32_t b, int32_t c)
    {
        // Two face directions sum to the middle of their shared edge, and c moves along it to both
        // ends. For a = 0, b = 2, c = 5 the sum is (-1, -1, 0), and the ends are (-1, -1, -1) and
        // (-1, -1, 1), the near and far corners of the left-bottom edge.
        const Vector3f da = kPlaneDirections[a] + kPlaneDirections[b];
        Vector3f p0 = ClipToWorld(clipToWorld, da - kPlaneDirections[c]);
        Vector3f p1 = ClipToWorld(clipToWorld, da + kPlaneDirections[c]);
        if (!orthographic)
        {
            // The sign of z tells near corners from far ones. An edge lying in the near or far
            // plane has the same z at both ends, so both take the same scale.
            const float z0 = (da - kPlaneDirections[c]).z, z1 = (da + kPlaneDirections[c]).z;
            p0 = camera + (p0 - camera) * (z0 < 0.0f ? nearScale : farScale);
            p1 = camera + (p1 - camera) * (z1 < 0.0f ? nearScale : farScale);
        }
        // Both normals point inward, so their sum points into the view from the edge. It decides
        // which way the new plane faces, as the cross product's sign depends on the edge's
        // direction.
        const Vector3f side = frustum[a].normal + frustum[b].normal;
        if (directional)
        {
            // The plane holds the edge and the light's direction. A collapsed edge becomes a zero
            // vector here, which makes the cross product zero, and the test below then drops it
            // together with edges that run almost parallel to the light.
            Vector3f d = p1 - p0;
            const float length = Magnitude(d);
            d = length <= 1e-5f ? Vector3f(0, 0, 0) : d / length;
            Vector3f n = Cross(d, light);
            const float nl = Magnitude(n);
            if (nl < 0.001f)
                return;
            n = n / nl;
            if (Dot(n, side) < 0.0f)
                n = -n;
            Add(Plane(n, -Dot(n, p0)));
        }
        else
        {
            // The plane goes through both corners and the light. The unnormalised cross product is
            // twice the area of that triangle, so a light in line with the edge gives almost zero
            // and no plane.
            Vector3f n = Cross(p1 - p0, light - p0);
            const float nl = Magnitude(n);
            if (nl < 1e-5f)
                return;
            n = n / nl;
            float d = -Dot(n, p0);
            // Normal and constant change sign together: the plane stays where it is and only its
            // inner side changes.
            if (Dot(n, side) < 0.0f)
            {
                n = -n;
                d = -d;
            }
            Add(Plane(n, d));
        }
    }
};

// One light's culling of one node list: the blocks filter their own slices in place, the combine step
// closes them up.
struct CasterListJob
{
    // A copy, because the jobs may run after the scheduling call and its locals are gone. The list
    // below copies only pointers, so its arrays have to live until the fence has completed.
    SceneCullingParameters params;
    CasterCullingList list;
    int32_t lightType;
    BlockRange ranges[kMaxJobsPerSplit];
    int32_t blockCount;
    // One slot per block here and in blockBounds: a block writes only its own slot, so the blocks
    // need no lock.
    int32_t visibleCounts[kMaxJobsPerSplit];
    MinMaxBox blockBounds[kMaxJobsPerSplit];
};

static_assert(int(kCasterLightSpot) == int(kLightSpot) && int(kCasterLightPoint) == int(kLightPoint) && int(kCasterLightDirectional) == int(kLightDirectional),
    "caster tests take light types");

// Runs one block, on a worker or inline. The frustum test fills the slice with node indices, and
// each later filter works on what the one before it left, so the frustum test must come first.
// Slices start at their range's startIndex, which keeps the blocks' writes apart and means the
// index array needs room for every node of the list.
void CullCasterBlock(void* userData, uint32_t block)
{
    CasterListJob& job = *static_cast<CasterListJob*>(userData);
    const BlockRange& range = job.ranges[block];
    const SceneNode* nodes = job.list.nodes;
    const AABB* bounds = job.list.bounds;
    // The slice's own part of the output: the frustum keeps the indices, the later filters close them up.
    IndexList slice{job.list.indices + range.startIndex, 0, range.rangeSize};
    CullRangeByFrustum(slice, job.params, bounds, range.startIndex, range.startIndex + range.rangeSize);
    // Shadows-only nodes stay: only the cameras leave them out.
    CullListVisibleAndInDistance(job.params, nodes, bounds, slice, false);
    // The spot test relies on lightSpaceMatrix and the point test on cullingSphere, and
    // SetupShadowCasterCulling fills each of them only for its own light type. Directional and
    // area lights go by the candidate test.
    if (job.lightType == kLightSpot)
        CullCastersByLightSpace(slice, nodes, bounds, job.params);
    else if (job.lightType == kLightPoint)
        CullCastersBySphere(slice, nodes, bounds, job.params);
    else
        CullCastersByCandidate(slice, nodes, bounds, job.params);
    job.visibleCounts[block] = slice.count;
    if (job.list.casterBounds)
        job.blockBounds[block] = UnionOfBounds(bounds, slice);
}

// Must run after all blocks have finished, since it reads their counts and moves their indices. It
// also frees the job, so nobody may touch the job afterwards.
void CombineCasterCulling(void* userData)
{
    CasterListJob* job = static_cast<CasterListJob*>(userData);
    if (job->list.casterBounds)
        GrowBoxByBoxes(job->blockBounds, job->blockCount, job->list.casterBounds);
    int32_t total = 0;
    for (int32_t b = 0; b < job->blockCount; ++b)
    {
        const int32_t start = job->ranges[b].startIndex, found = job->visibleCounts[b];
        // Blocks close up in ascending order, so the target never lies beyond the source and no
        // unread slice is overwritten. With starts 0 and 100 and counts 60 and 50, the second
        // block moves from 100 to 60. Its target 60 to 109 overlaps its source 100 to 149, hence
        // memmove and not memcpy.
        if (found > 0 && start != total)
            std::memmove(job->list.indices + total, job->list.indices + start, sizeof(int32_t) * static_cast<size_t>(found));
        total += found;
    }
    *job->list.count = static_cast<uint32_t>(total);
    OrvixDelete(job, kMemTempJobAlloc);
}
} // namespace

void BuildShadowCullData(Camera& camera, float shadowDistance, bool stableFit, ShadowCullData& out, bool stereo, const CullingParameters* parameters)
{
    out.cameraToWorld = camera.GetCameraToWorldMatrix();
    out.cullingWorldToClip = camera.GetCullingMatrix();
    // A culling matrix without an inverse leaves the identity, so that later corner lookups still
    // read defined values.
    if (!InvertMatrixFull(out.cullingWorldToClip, out.clipToWorld))
        out.clipToWorld = Matrix4x4f::identity;
    out.worldToClip = camera.GetWorldToClipMatrix();
    out.skewedWorldToClip = out.worldToClip;
    out.cullingMask = camera.GetCullingMask();
    out.cameraPosition = camera.GetPosition();
    // The camera looks down its negative Z axis, so the view direction is this axis negated and
    // normalised. A zero-length axis falls back to (0, 0, 1) instead of dividing by zero.
    const Vector3f back = out.cameraToWorld.GetAxisZ();
    const float length = Magnitude(back);
    out.viewDirection = length > 0.0f ? -back / length : Vector3f(0, 0, 1);
    const Rectf pixels = camera.GetScreenViewportRect();
    out.pixelWidth = pixels.width;
    out.pixelHeight = pixels.height;
    out.stereo = stereo;
    for (int32_t eye = 0; eye < 2; ++eye)
        out.eyeMatrices[eye] = stereo ? camera.GetStereoViewMatrix(eye) : Matrix4x4f::identity;
    out.orthographic = camera.GetOrthographic();
    out.computedNear = camera.GetProjectionNear();
    out.computedFar = camera.GetProjectionFar();
    out.nearClip = camera.GetNearClipPlane();
    out.farClip = camera.GetFarClipPlane();
    out.fieldOfView = camera.GetFieldOfView();
    out.aspect = camera.GetAspect();
    if (out.orthographic)
    {
        const float size = camera.GetOrthographicSize();
        Matrix4x4SetOrtho(out.cameraProjection, -size * out.aspect, size * out.aspect, -size, size, out.computedNear, out.computedFar);
    }
    else
        Matrix4x4SetPerspective(out.cameraProjection, out.fieldOfView, out.aspect, out.computedNear, out.computedFar);
    // The planes come from the culling matrix, the same one clipToWorld inverts, so planes and
    // unprojected corners describe one frustum.
    ExtractFrustumPlanes(out.cullingWorldToClip, out.cullingPlanes);
    for (int i = 0; i < 6; ++i)
        out.frustumPlanes[i] = out.cullingPlanes[i];
    // The far plane moved onto the camera: its constant plus the far distance is the far plane's.
    out.farPlaneBase = Dot(out.viewDirection, out.cameraPosition);
    // A camera at z = 10 looking along +Z with a far distance of 100 gives a base of 10 and a sum
    // of 110. With the normal -viewDirection, a point at z = 110 then evaluates to -110 + 110 = 0,
    // on the far plane.
    out.farPlaneBasePlusFarClip = out.farPlaneBase + out.farClip;
    // The pointer is kept, so the parameters must outlive this data. Null is allowed and gives
    // zero layer distances and no spherical culling.
    out.cullingParameters = parameters;
    for (int32_t layer = 0; layer < 32; ++layer)
        out.layerCullDistances[layer] = parameters ? parameters->layerFarDistances[layer] : 0.0f;
    out.sphericalLayerCulling = parameters && parameters->layerCullSpherical;
    out.lodCameraPixelHeight = parameters ? parameters->lod.cameraPixelHeight : 0;
    out.lodOrthographicSize = parameters ? parameters->lod.orthographicSize : 0.0f;

    out.shadowDistance = shadowDistance;
    // The factor that pulls far corners in to the shadow distance; a zero far distance leaves them
    // in place.
    out.distanceRatio = out.computedFar != 0.0f ? shadowDistance / out.computedFar : 1.0f;
    // The sphere sits ahead of the camera and reaches exactly to the shadow distance. For a 60
    // degree field of view, d is 0.4 * (1 - 60 / 180), about 0.267. A shadow distance of 150 then
    // puts the centre 40 ahead with radius 110, and 40 + 110 = 150. Wider views move the centre
    // back towards the camera.
    if (stableFit)
    {
        float d = 0.4f;
        if (!out.orthographic)
        {
            const float t = 1.0f - out.fieldOfView / 180.0f;
            d = 0.4f * (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
        }
        out.fadeSphereCentre = out.cameraPosition + out.cameraToWorld.MultiplyVector3(Vector3f(0, 0, -d * shadowDistance));
        out.fadeSphereRadius = (1.0f - d) * shadowDistance;
        out.stableFit = true;
    }
    else
    {
        out.fadeSphereCentre = Vector3f(0, 0, 0);
        // Large enough to hold any practical scene, yet its square, 1e30, still fits a float.
        out.fadeSphereRadius = 1e15f;
        out.stableFit = false;
    }
    out.fadeSphereRadiusSquared = out.fadeSphereRadius * out.fadeSphereRadius;
}

// Takes a snapshot of the settings and device limits that shadows depend on. The quality, graphics
// and build settings may each be absent, and their fields then keep the values ShadowEnvironment
// starts with.
ShadowEnvironment GetShadowEnvironment()
{
    ShadowEnvironment env;
    if (QualitySettings* quality = GetQualitySettingsIfExists())
    {
        const QualitySetting& q = quality->GetCurrent();
        env.shadows = q.shadows;
        env.shadowResolution = q.shadowResolution;
        env.shadowProjection = q.shadowProjection;
        env.shadowCascades = q.shadowCascades;
        env.shadowDistance = q.shadowDistance;
        env.shadowNearPlaneOffset = q.shadowNearPlaneOffset;
        env.shadowCascade2Split = q.shadowCascade2Split;
        env.shadowCascade4Split[0] = q.shadowCascade4Split.x;
        env.shadowCascade4Split[1] = q.shadowCascade4Split.y;
        env.shadowCascade4Split[2] = q.shadowCascade4Split.z;
    }
    if (GraphicsSettingsExists())
        env.useCascadedShadowMaps = GetGraphicsSettings().GetCurrentTierSettings().useCascadedShadowMaps;
    if (BuildSettings* build = GetBuildSettingsPtr())
    {
        env.hasShadows = build->hasShadows;
        env.hasSoftShadows = build->hasSoftShadows;
        env.enableDynamicBatching = build->enableDynamicBatching;
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    // A renderbuffer limit of zero or less counts as not reported, and the texture limit stands
    // in.
    env.maxRenderTextureSize = caps.maxRenderbufferSize > 0 ? caps.maxRenderbufferSize : caps.maxTextureSize;
    env.maxCubeMapSize = caps.maxCubeMapSize;
    env.videoMemoryMB = caps.videoMemoryMB;
    env.nativeShadowMaps = caps.hasShadowSamplers != 0;
    // A point light's map is a cube whose faces keep each caster's distance in a float colour format:
    // a device that cannot render into cubes gets none, and the formats it renders decide the rest.
    env.renderToCubeDepth = caps.hasRenderToCubemap != 0 && caps.maxCubeMapSize > 0;
    env.eightBitPointShadows = caps.wants8BitPointShadows != 0;
    // Depth runs as the drawing device keeps it (behind a client, the render thread's): a map of a device
    // whose depth runs reversed is drawn and read with its shadow projections' depth turned.
    const GfxDevice* drawing = GetRenderThreadGfxDevicePtr() ? GetRenderThreadGfxDevicePtr() : GetGfxDevicePtr();
    env.reversedDepth = drawing != nullptr && drawing->m_UsesReverseZ;
    env.clipDepthMinusOneToOne = caps.usesOpenGLClipSpace != 0;
    env.softShadowSupport = true;
    env.softShadowVeto = false;
    env.shadowCapabilities = caps.hasShadowSamplers && caps.hasDepthTextures;
    env.renderableFormats = 0;
    // Bit f stands for format number f. The loop stops at 32 because the mask has 32 bits and a
    // wider shift would be undefined.
    for (int32_t f = 0; f < kRenderTextureFormatSupportCount && f < 32; ++f)
        if (caps.renderTextureFormatSupport[f])
            env.renderableFormats |= 1u << f;
    if (caps.hasDepthTextures)
        env.renderableFormats |= (1u << 1) | (caps.hasShadowSamplers ? (1u << 3) : 0u);
    return env;
}

// Extends the view towards the light, so that casters outside the view whose shadows fall into it
// are kept. Planes the light leaves the view through stay, the others go, and each edge between
// the two kinds gets a plane along the light. For a box view lit straight down, the bottom stays,
// the top goes, and the side walls come back as edge planes, leaving the volume open upwards.
// Returns the number of planes written.
int32_t BuildShadowCasterCullPlanes(bool orthographic, const Plane frustum[6], const Matrix4x4f& clipToWorld, const Vector3f& cameraPosition,
    int32_t lightType, const Vector3f& lightDirectionOrPosition, Plane out[kMaxShadowCasterCullPlanes], uint32_t skip, float nearScale,
    float farScale)
{
    const bool directional = lightType == kLightDirectional;
    PlaneBuilder b{orthographic, frustum, clipToWorld, cameraPosition, directional, lightDirectionOrPosition, nearScale, farScale, out};
    bool facing[6], usable[6];
    for (int32_t i = 0; i < 6 && !b.Full(); ++i)
    {
        Plane plane = frustum[i];
        const float s = Dot(plane.normal, lightDirectionOrPosition);
        const bool skipped = (skip >> i) & 1u;
        if (directional)
        {
            // The normal points inward, so a negative product means the light travels out through
            // this plane. A caster beyond it could only throw its shadow further away.
            facing[i] = s < 0.0f;
            usable[i] = true;
            if (facing[i] && !skipped)
                b.Add(plane);
            continue;
        }
        // Distance from the plane to the light, positive inside. A light clearly outside drops the
        // plane, because casters between it and the view lie out there. Within 0.01 of the plane
        // it is too close to tell: the plane stays, but it is not usable for silhouette edges,
        // where it would give unstable planes.
        const float signedDistance = s + plane.distance;
        if (signedDistance <= -0.01f)
        {
            facing[i] = false;
            usable[i] = true;
            continue;
        }
        facing[i] = true;
        usable[i] = signedDistance >= 0.01f;
        // Moves the plane back until the light lies on it: at a signed distance of -0.004 the
        // constant grows by 0.004 and the light evaluates to 0.
        if (signedDistance < 0.0f)
            plane.distance -= signedDistance;
        if (!skipped)
            b.Add(plane);
    }
    // Needed before the edge loops: the loop above may have stopped early, with facing and usable
    // not set for every plane.
    if (b.Full())
        return b.count;
    for (int32_t e = 0; e < 4 && !b.Full(); ++e)
    {
        // Neighbouring side planes meet in an edge running from near to far, hence direction 5.
        // Only an edge between a facing and a non-facing plane is on the silhouette.
        const int32_t a = kSilhouette[e][0], c = kSilhouette[e][1];
        if (!((skip >> a) & 1u) && facing[a] != facing[c] && usable[a] && usable[c])
            b.AddEdgePlane(a, c, 5);
    }
    for (int32_t p = 4; p <= 5 && !b.Full(); ++p)
    {
        if ((skip >> p) & 1u)
            continue;
        for (int32_t e = 0; e < 4 && !b.Full(); ++e)
        {
            // r is the next side around the ring and always perpendicular to q, so the edge of p
            // and q runs along r's axis. For p = 4, q = 0, r = 2 the ends are (-1, 1, -1) and (-1,
            // -1, -1), the left edge of the near face.
            const int32_t q = kSilhouette[e][0], r = kSilhouette[(e + 1) % 4][0];
            if (facing[p] != facing[q] && usable[p] && usable[q])
                b.AddEdgePlane(p, q, r);
        }
    }
    return b.count;
}

bool ExcludesLightmappedCasters(const ActiveLight& light, bool shadowmaskDistance)
{
    if (shadowmaskDistance && light.occlusionMaskChannel != -1)
        return true;
    return light.bakeCategory != 0;
}

// An empty box, with its minimum at plus infinity and its maximum at minus infinity, changes
// nothing, and neither does a NaN corner, since both comparisons fail. A null target is accepted
// and ignored.
void GrowBoxByBoxes(const MinMaxBox* boxes, int32_t count, MinMaxBox* box)
{
    if (box == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
        {
            box->m_Min[k] = boxes[i].m_Min[k] < box->m_Min[k] ? boxes[i].m_Min[k] : box->m_Min[k];
            box->m_Max[k] = boxes[i].m_Max[k] > box->m_Max[k] ? boxes[i].m_Max[k] : box->m_Max[k];
        }
}

namespace
{
// The interval a box covers along an axis.
void ProjectBox(const Vector3f& centre, const Vector3f& extent, const Vector3f& axis, float& lo, float& hi)
{
    const float c = Dot(centre, axis);
    // The box's half-width seen along the axis: extent (1, 2, 0) on axis (0.6, 0.8, 0) reaches 0.6
    // + 1.6 = 2.2 to each side of the centre.
    const float r = std::fabs(axis.x) * extent.x + std::fabs(axis.y) * extent.y + std::fabs(axis.z) * extent.z;
    lo = c - r;
    hi = c + r;
}
} // namespace

// A conservative test: false means a gap was found on one of the tested axes, while true only
// means the shadow may reach the receivers. Boxes that just touch pass.
bool CasterReachesReceivers(const AABB& caster, const MinMaxBox& receivers, int32_t lightType, const Vector3f& lightDirectionOrPosition)
{
    const Vector3f rc = (receivers.m_Min + receivers.m_Max) * 0.5f, rx = (receivers.m_Max - receivers.m_Min) * 0.5f;
    if (lightType != kLightDirectional)
    {
        // The shadow lies between the light and the receivers: the caster meets the box around both.
        const Vector3f lo = Min(receivers.m_Min, lightDirectionOrPosition), hi = Max(receivers.m_Max, lightDirectionOrPosition);
        const Vector3f clo = caster.GetMin(), chi = caster.GetMax();
        return clo.x <= hi.x && chi.x >= lo.x && clo.y <= hi.y && chi.y >= lo.y && clo.z <= hi.z && chi.z >= lo.z;
    }
    const float length = Magnitude(lightDirectionOrPosition);
    // Without a usable direction nothing can be ruled out, so the caster is kept.
    if (length <= 1e-6f)
        return true;
    const Vector3f d = lightDirectionOrPosition / length;
    // Across the light the caster and the receivers overlap; along it the caster does not lie wholly past them.
    const Vector3f u = Normalize(std::fabs(d.x) < 0.9f ? Cross(d, Vector3f(1, 0, 0)) : Cross(d, Vector3f(0, 1, 0)));
    const Vector3f v = Cross(d, u);
    float clo, chi, rlo, rhi;
    for (const Vector3f& axis : {u, v})
    {
        ProjectBox(caster.m_Center, caster.m_Extent, axis, clo, chi);
        ProjectBox(rc, rx, axis, rlo, rhi);
        if (clo > rhi || chi < rlo)
            return false;
    }
    ProjectBox(caster.m_Center, caster.m_Extent, d, clo, chi);
    ProjectBox(rc, rx, d, rlo, rhi);
    // Only the far side along the light is bounded. With receivers spanning 0 to 10, a caster at
    // -50 to -40 is upstream and stays, and one at 12 to 15 starts past them and goes.
    return clo <= rhi;
}

MinMaxBox PadShadowReceiverBounds(const MinMaxBox& receivers)
{
    // An inverted box means no receivers and must stay inverted, as TakeShadowCasters reads it as
    // no filter. The negated comparison also returns a box with a NaN here unchanged.
    if (!(receivers.m_Min.x <= receivers.m_Max.x))
        return receivers;
    const Vector3f pad(0.01f, 0.01f, 0.01f);
    return MinMaxBox(receivers.m_Min - pad, receivers.m_Max + pad);
}

// Turns parameters that start as the camera's into the light's: planes, masks, layer distances and
// light shape are replaced, and other fields keep what the caller put there.
void SetupShadowCasterCulling(const ActiveLight& light, const ShadowCullData& cull, SceneCullingParameters& out, ShadowedLight&)
{
    const SharedLightData& d = *light.lightData;
    const bool directional = d.m_Type == kLightDirectional;
    const Vector3f n = directional ? d.m_LightToWorld.GetAxisZ() : d.m_LightToWorld.GetPosition();
    Plane planes[kMaxShadowCasterCullPlanes];
    // The volume ends at the shadow distance.
    const int32_t count = BuildShadowCasterCullPlanes(cull.orthographic, cull.frustumPlanes, cull.clipToWorld, cull.cameraPosition, d.m_Type, n,
        planes, 0, 1.0f, cull.distanceRatio);
    for (int32_t i = 0; i < count; ++i)
        out.planes[i] = planes[i];
    out.planeCount = count;
    out.cullingMask = cull.cullingMask;
    // A caster's layer has to be in both masks: light 0110 and camera 0011 leave 0010.
    out.casterCullingMask = d.m_CullingMask & cull.cullingMask;
    // A caster keeps to its layer's distance from the camera: around it, or along the view from the plane
    // through it.
    LayerDistances& layers = out.shadowLayerDistances;
    for (int32_t layer = 0; layer < 32; ++layer)
        layers.distances[layer] = cull.layerCullDistances[layer];
    layers.mode = cull.sphericalLayerCulling ? kLayerDistanceSpherical : kLayerDistancePlanar;
    layers.centre = cull.cameraPosition;
    // Together with farPlaneBase as offset this is the far plane moved onto the camera, so adding
    // a layer's distance gives that layer's own far plane.
    layers.planeNormal = -cull.viewDirection;
    out.shadowPlaneOffset = cull.farPlaneBase;
    out.casterWorldPlaneCount = 0;
    const float range = d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range;
    if (d.m_Type == kLightSpot)
    {
        Matrix4x4f frustum;
        Matrix4x4SetPerspectiveCotan(frustum, d.m_SpotCotangent, 1e-4f, range);
        Matrix4x4f flip;
        Matrix4x4SetScale(flip, Vector3f(1, 1, -1));
        // Applied from right to left: world to light space, then Z mirrored, then the projection.
        // The mirror is needed because the light shines along its positive Z while the projection
        // looks down negative Z.
        out.lightSpaceMatrix = MultiplyMatrices(MultiplyMatrices(frustum, flip), d.m_WorldToLight);
    }
    else if (d.m_Type == kLightPoint)
    {
        const Vector3f p = d.m_LightToWorld.GetPosition();
        out.cullingSphere = Vector4f(p.x, p.y, p.z, range);
    }
}

// Culls every list for one light, on jobs where possible and inline otherwise. The caller has to
// wait for the fence before reading counts, indices or bounds, and must keep the lists' arrays
// alive until then.
void ScheduleCasterCulling(const ActiveLight& light, const ShadowCullData& cull, bool shadowmaskDistance, const SceneCullingParameters& camera,
    const CasterCullingList* lists, int32_t listCount, JobCompletionFence& fence)
{
    // Cleared first, so that the early returns leave a fence with nothing to wait for.
    JobCompletionFenceClear(fence);
    if (light.lightData == nullptr)
        return;
    ShadowedLight unused;
    SceneCullingParameters params = camera;
    SetupShadowCasterCulling(light, cull, params, unused);
    params.excludeLightmapped = ExcludesLightmappedCasters(light, shadowmaskDistance);
    int32_t nonEmpty = 0;
    for (int32_t l = 0; l < listCount; ++l)
    {
        *lists[l].count = 0;
        // An inverted infinite box: the first caster's bounds replace it whole, and a list without
        // casters stays recognisably empty.
        if (lists[l].casterBounds)
            *lists[l].casterBounds = MinMaxBox(Vector3f(kInfinity, kInfinity, kInfinity), -Vector3f(kInfinity, kInfinity, kInfinity));
        nonEmpty += lists[l].nodeCount > 0 ? 1 : 0;
    }
    if (nonEmpty == 0)
        return;
    const bool jobs = IsJobQueueCreated();
    // One list needs no fence list: its own job-for-each finishes the light.
    JobCompletionFenceList* fences = jobs && nonEmpty > 1 ? AllocateJobCompletionFenceList(fence, nonEmpty) : nullptr;
    for (int32_t l = 0; l < listCount; ++l)
    {
        if (lists[l].nodeCount <= 0)
            continue;
        CasterListJob* job = OrvixNew<CasterListJob>(kMemTempJobAlloc);
        job->params = params;
        job->list = lists[l];
        job->lightType = light.lightData->m_Type;
        job->blockCount = ConfigureBlockRanges(job->ranges, lists[l].nodeCount, kMinimumCastersPerBlock);
        const uint32_t blocks = static_cast<uint32_t>(job->blockCount);
        bool scheduled = false;
        if (fences)
            scheduled = AppendJobForEachToFenceList(fences, &CullCasterBlock, job, blocks, JobCompletionFence(), &CombineCasterCulling);
        else if (jobs)
            scheduled = ScheduleJobForEach(fence, &CullCasterBlock, job, blocks, &CombineCasterCulling);
        // A scheduled job belongs to its combine step, which may already have deleted it, so it
        // must not be used from here on.
        if (scheduled)
            continue;
        // With no job queue, or when scheduling was refused, the same blocks run here in turn, and
        // the combine step still has to follow them to close up the indices and free the job.
        for (uint32_t b = 0; b < blocks; ++b)
            CullCasterBlock(job, b);
        CombineCasterCulling(job);
    }
    if (fences && !CombineFenceList(fence, fences))
        JobCompletionFenceClear(fence);
}

// Appends one culled list to the light's casters, so calls for several lists add up and the bounds
// keep growing. Indices are relative to the list: with a base of 1000, index 3 reads bounds[1003].
void TakeShadowCasters(const ActiveLight& light, const int32_t* indices, int32_t count, int32_t indexBase, const AABB* bounds,
    ShadowedLight& shadowed, const MinMaxBox* culledBounds, const SceneNode* intermediateNodes)
{
    const SharedLightData& d = *light.lightData;
    const bool filtered = shadowed.receiverBounds.m_Min.x <= shadowed.receiverBounds.m_Max.x;
    const Vector3f from = d.m_Type == kLightDirectional ? d.m_LightToWorld.GetAxisZ() : d.m_LightToWorld.GetPosition();
    MinMaxBox& box = shadowed.casterBounds;
    // The bounds from culling cover every index in the list, so they serve only when no receiver
    // filter drops casters. With a filter they would be too large, and the box is measured from
    // the accepted casters instead.
    const bool measured = !filtered && culledBounds != nullptr;
    if (measured && shadowed.boundsWanted)
        GrowBoxByBoxes(culledBounds, 1, &box);
    for (int32_t k = 0; k < count; ++k)
    {
        const int32_t index = indexBase + indices[k];
        const AABB& b = bounds[index];
        if (filtered && !CasterReachesReceivers(b, shadowed.receiverBounds, d.m_Type, from))
            continue;
        // Intermediate casters are kept as pointers into the caller's array, which therefore must
        // not move or be freed while the light uses them; the others are kept as scene indices.
        if (intermediateNodes)
            shadowed.intermediateCasters.push_back(&intermediateNodes[index]);
        else
            shadowed.casters.push_back(index);
        if (!shadowed.boundsWanted || measured)
            continue;
        const Vector3f lo = b.GetMin(), hi = b.GetMax();
        for (int i = 0; i < 3; ++i)
        {
            box.m_Min[i] = lo[i] < box.m_Min[i] ? lo[i] : box.m_Min[i];
            box.m_Max[i] = hi[i] > box.m_Max[i] ? hi[i] : box.m_Max[i];
        }
    }
}
