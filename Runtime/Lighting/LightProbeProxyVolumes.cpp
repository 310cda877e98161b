/*
 * Samples light probes on a grid inside a volume and stores them in 3D textures, so that large
 * renderers can be lit by probes that vary across their surface. The manager's Update runs the
 * volumes in list order: it refreshes the box, then the resolution, refills a texture if the
 * volume is dirty or refreshes every frame, and appends one render data entry. A volume's index is
 * its place in that list and so also finds its render data. Changes to the box, the resolution or
 * the probes reach the texture through the dirty flag.
 */
#include "Runtime/Lighting/LightProbeProxyVolumes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/Texture3D.h"

namespace
{
LightProbeProxyVolumeManager* s_ProxyVolumeManager = nullptr;

// Limit per axis. As a texture is four times as wide as the grid, the largest one is 128 x 32 x 32
// texels.
const int32_t kMaxResolution = 32;
const uint32_t kProbeTextureHideFlags = 61;
const int32_t kUseProxyVolume = 2;

Vector3f AbsVector(const Vector3f& v) { return Vector3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

Transform* TransformOf(const LightProbeProxyVolume& volume) { return volume.gameObject ? volume.gameObject->QueryComponent<Transform>() : nullptr; }

// Every active renderer under the volume that asks for a proxy volume.
template<class F>
void ForEachVolumeRenderer(Transform& transform, F&& f)
{
    // An inactive object contributes no renderers of its own, but its children are still visited
    // and tested themselves. The volume's own object is included.
    GameObject& go = transform.GetGameObject();
    if (go.IsActive())
        for (size_t i = 0; i < go.GetComponentCount(); ++i)
            if (Renderer* renderer = dynamic_object_cast<Renderer>(go.GetComponentAtIndex(i)))
                if (renderer->GetEnabled() && renderer->m_RendererFlags.lightProbeUsage == kUseProxyVolume)
                    f(*renderer);
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            ForEachVolumeRenderer(*child, f);
}

// The first point replaces the box outright, so its initial contents never count; the caller keeps
// the flag and learns from it whether anything was added.
void Grow(MinMaxBox& box, bool& any, const Vector3f& p)
{
    if (!any)
        box = MinMaxBox(p, p);
    box.m_Min = Vector3f(std::min(box.m_Min.x, p.x), std::min(box.m_Min.y, p.y), std::min(box.m_Min.z, p.z));
    box.m_Max = Vector3f(std::max(box.m_Max.x, p.x), std::max(box.m_Max.y, p.y), std::max(box.m_Max.z, p.z));
    any = true;
}

void Corners(const AABB& box, Vector3f out[8])
{
    // The three bits of i pick the signs: i = 5 (binary 101) gives +x, -y, +z.
    for (int i = 0; i < 8; ++i)
        out[i] = box.m_Center + Vector3f(i & 1 ? box.m_Extent.x : -box.m_Extent.x, i & 2 ? box.m_Extent.y : -box.m_Extent.y,
                                    i & 4 ? box.m_Extent.z : -box.m_Extent.z);
}

// The result is the axis-aligned box around the eight transformed corners, so under rotation it
// can be larger than the box it came from.
AABB TransformBox(const Matrix4x4f& m, const AABB& box)
{
    Vector3f corners[8];
    Corners(box, corners);
    MinMaxBox out;
    bool any = false;
    for (const Vector3f& c : corners)
        Grow(out, any, m.MultiplyPoint3(c));
    return MinMaxBoxToAABB(out);
}

// Renderers' bounds in the volume's local space (local) or the world; a unit box where none qualifies.
AABB RendererBounds(Transform& transform, bool local)
{
    const Matrix4x4f worldToLocal = TransformGetWorldToLocalMatrix(transform);
    MinMaxBox box;
    bool any = false;
    ForEachVolumeRenderer(transform, [&](Renderer& renderer) {
        const AABB& world = renderer.GetWorldAABB();
        // Renderers with practically no extent (length under about 0.00035) are skipped so that
        // they do not stretch the box to their position. Both modes test the world box.
        if (SqrMagnitude(world.m_Extent) <= 1.1920929e-7f)
            return;
        if (!local)
        {
            Grow(box, any, world.GetMin());
            Grow(box, any, world.GetMax());
            return;
        }
        // Takes the renderer's own local box straight into volume space. Starting from its world
        // box would enlarge it twice when the objects are rotated.
        Vector3f corners[8];
        Corners(renderer.GetLocalAABB(), corners);
        Matrix4x4f toVolume;
        MultiplyAffineMatrices(worldToLocal, TransformGetLocalToWorldMatrix(*renderer.GetGameObject().QueryComponent<Transform>()), toVolume);
        for (const Vector3f& c : corners)
            Grow(box, any, toVolume.MultiplyPoint3(c));
    });
    if (!any)
        return AABB(local ? Vector3f(0, 0, 0) : TransformGetWorldPosition(transform), Vector3f(0.5f, 0.5f, 0.5f));
    return MinMaxBoxToAABB(box);
}

// Custom and automatic-local boxes live in the transform's space; in automatic-world mode volume
// space is the world, and both matrices below are the identity.
bool Local(const LightProbeProxyVolume& v) { return v.boundingBoxMode != kProxyVolumeAutomaticWorld; }

// Volume space to the world: the transform's local space, moved to the custom origin in custom mode.
Matrix4x4f VolumeToWorld(const LightProbeProxyVolume& v, Transform* transform)
{
    if (!Local(v) || !transform)
        return Matrix4x4f::identity;
    Matrix4x4f m = TransformGetLocalToWorldMatrix(*transform);
    if (v.boundingBoxMode == kProxyVolumeCustom)
        Matrix4x4Translate(m, v.boxOrigin);
    return m;
}

// Must stay the inverse of VolumeToWorld: that one shifts by the origin and then goes to the
// world, so this one goes to local space first and shifts back last.
Matrix4x4f WorldToVolume(const LightProbeProxyVolume& v, Transform* transform)
{
    if (!Local(v) || !transform)
        return Matrix4x4f::identity;
    if (v.boundingBoxMode != kProxyVolumeCustom)
        return TransformGetWorldToLocalMatrix(*transform);
    Matrix4x4f shift, m;
    Matrix4x4SetTranslate(shift, -v.boxOrigin);
    MultiplyAffineMatrices(shift, TransformGetWorldToLocalMatrix(*transform), m);
    return m;
}

void UpdateBox(LightProbeProxyVolume& v, Transform& transform)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // An infinite size on all three axes, as the constructor sets it, means not fitted yet. The
    // box is fitted to the renderers once; from then on the size is finite and later renderer
    // changes leave it alone.
    if (v.boundingBoxMode == kProxyVolumeCustom && v.boxSize.x == infinity && v.boxSize.y == infinity && v.boxSize.z == infinity)
    {
        const AABB computed = RendererBounds(transform, true);
        v.boxSize = 2.0f * computed.m_Extent;
        v.boxOrigin = computed.m_Center;
    }
    if (v.boundingBoxMode == kProxyVolumeCustom)
        v.box = AABB(Vector3f(0, 0, 0), 0.5f * v.boxSize);
    else
        v.box = RendererBounds(transform, v.boundingBoxMode == kProxyVolumeAutomaticLocal);
    // Compared in world space so that moving the transform counts as a change even when the local
    // box stays the same. The comparison is bytewise, so the smallest difference makes an
    // automatic volume resample.
    const AABB world = Local(v) ? TransformBox(VolumeToWorld(v, &transform), v.box) : v.box;
    if (v.refreshMode == kProxyVolumeRefreshAutomatic && memcmp(&world, &v.previousWorldBox, sizeof(world)) != 0)
        v.dirty = true;
    v.previousWorldBox = world;
}

void UpdateResolution(LightProbeProxyVolume& v, Transform& transform)
{
    Vector3f size = 2.0f * v.box.m_Extent;
    if (Local(v))
    {
        // Local boxes are scaled so that the density applies to the scaled size. The absolute
        // value matters for mirrored objects: a negative size would collapse to a resolution of 1.
        const Vector3f scale = AbsVector(TransformGetLocalScale(transform));
        size = Vector3f(size.x * scale.x, size.y * scale.y, size.z * scale.z);
    }
    int32_t resolution[3];
    ComputeProxyVolumeResolution(size, v.probeDensity, v.resolutionMode, v.customResolution, resolution);
    // Has to compare before the copy below overwrites the old resolution.
    if (v.refreshMode == kProxyVolumeRefreshAutomatic && memcmp(resolution, v.resolution, sizeof(resolution)) != 0)
        v.dirty = true;
    memcpy(v.resolution, resolution, sizeof(resolution));
}

void EnsureTextures(LightProbeProxyVolume& v)
{
    // Four blocks lie side by side along x: one for each colour channel and a last one for
    // occlusion.
    const int32_t width = 4 * v.resolution[0], height = v.resolution[1], depth = v.resolution[2];
    // A reference to the pointer, so that a replaced or failed texture updates the volume's own
    // slot. Textures that already have the right size are reused.
    for (Texture3D*& texture : v.textures)
    {
        if (texture && (texture->GetDataWidth() != width || texture->GetDataHeight() != height || texture->GetDepth() != depth))
        {
            DestroyObjectAndFree(texture);
            texture = nullptr;
        }
        if (texture)
            continue;
        texture = ObjectProduce<Texture3D>();
        texture->SetHideFlags(kProbeTextureHideFlags);
        texture->SetName("LPPV_SHCoefficients");
        if (!texture->Create(width, height, depth, kTexFormatARGBFloat, false))
        {
            // A failed creation leaves the slot null, which Fill checks before writing and
            // UpdateVolume reports as texture id 0.
            DestroyObjectAndFree(texture);
            texture = nullptr;
        }
    }
}

// One texel of four floats stored alpha first.
void WriteTexel(float* texel, const Vector4f& v)
{
    texel[0] = v.w, texel[1] = v.x, texel[2] = v.y, texel[3] = v.z;
}

// The cell a renderer under the volume found last: the first qualifying one's, else none.
int32_t VolumeStartCell(Transform* transform)
{
    // The start cell only speeds up the first search. The separate flag is needed because the
    // first renderer's cached cell may itself be -1, which must not let a later renderer take its
    // place.
    int32_t start = -1;
    bool found = false;
    if (transform)
        ForEachVolumeRenderer(*transform, [&](Renderer& renderer) {
            if (!found)
                start = renderer.m_ProbeCellCache, found = true;
        });
    return start;
}

// The last batch takes the remainder: a 5 x 5 x 5 grid has 125 positions, giving batches of 64 and
// 61.
constexpr int32_t kPositionsPerBatch = 64;

// One batch of positions with its own copy of the render loops' probe context and the start cell.
struct VolumeFillBatch
{
    LightProbeSnapshot probes;
    int32_t startCell;
    int32_t first, count;
};

struct VolumeFillJob
{
    const VolumeFillBatch* batches;
    const Vector3f* positions;
    int32_t resolution[3];
    bool alternative;
    float* pixels;
};

// Each walk continues from the previous position's cell; a batch writes only its own positions' texels.
void FillVolumeBatch(void* userData, uint32_t index)
{
    const VolumeFillJob& job = *static_cast<const VolumeFillJob*>(userData);
    const VolumeFillBatch& batch = job.batches[index];
    const int32_t x = job.resolution[0], y = job.resolution[1];
    int32_t hint = batch.startCell;
    for (int32_t n = batch.first; n < batch.first + batch.count; ++n)
    {
        ProbeInterpolation record;
        FindProbeInterpolation(batch.probes, job.positions[n], hint, record);
        // A failed lookup keeps the last good cell as the start for the next position.
        if (record.tetrahedron >= 0)
            hint = record.tetrahedron;
        SphericalHarmonicsL2 sh;
        InterpolateProbeSH(batch.probes, record, sh);
        const Vector4f occlusion = ComputeProbesOcclusion(batch.probes, record, false, true);
        // Recovers the grid cell from the running number, x fastest, which must match the order in
        // which Fill writes positions. On a 4 x 2 grid, n = 13 is cell (1, 1, 1); its row starts
        // at texel 48, and channel 2 goes to texel 48 + 1 + 2 * 4 = 57.
        const int32_t i = n % x, j = (n / x) % y, k = n / (x * y);
        const size_t row = (static_cast<size_t>(k) * y + j) * static_cast<size_t>(4 * x);
        for (int channel = 0; channel < 3; ++channel)
        {
            // Each channel has nine coefficients, but one texel holds four: the linear terms 3, 1
            // and 2, and the constant 0 less term 6. The other second-order terms are not stored.
            const float* c = sh.sh + 9 * channel;
            // WriteTexel puts w first, so in memory the alternative order is constant, 3, 1, 2,
            // and the other is 2, constant, 3, 1. The occlusion below is rotated the same way.
            const Vector4f value = job.alternative ? Vector4f(c[3], c[1], c[2], c[0] - c[6]) : Vector4f(c[0] - c[6], c[3], c[1], c[2]);
            WriteTexel(job.pixels + (row + static_cast<size_t>(i + channel * x)) * 4, value);
        }
        const Vector4f o = job.alternative ? Vector4f(occlusion.y, occlusion.z, occlusion.w, occlusion.x) : occlusion;
        WriteTexel(job.pixels + (row + static_cast<size_t>(i + 3 * x)) * 4, o);
    }
}

void Fill(LightProbeProxyVolume& v, Transform* transform)
{
    // Switches to the other texture before writing, so the one filled last time keeps its contents
    // while the new one is produced.
    v.currentTexture ^= 1;
    Texture3D* texture = v.textures[v.currentTexture];
    if (!texture || !texture->GetPixelData())
        return;
    const int32_t x = v.resolution[0], y = v.resolution[1], z = v.resolution[2];
    const Vector3f size = 2.0f * v.box.m_Extent, minimum = v.box.GetMin();
    const Matrix4x4f toWorld = VolumeToWorld(v, transform);
    const int32_t count = x * y * z;
    dynamic_array<Vector3f> positions(kMemTempJobAlloc);
    // Left uninitialised because the loops below write each element.
    positions.resize_uninitialized(static_cast<size_t>(count));
    for (int32_t k = 0, n = 0; k < z; ++k)
        for (int32_t j = 0; j < y; ++j)
            for (int32_t i = 0; i < x; ++i, ++n)
                positions[static_cast<size_t>(n)] =
                    toWorld.MultiplyPoint3(minimum + Vector3f((i + 0.5f) / x * size.x, (j + 0.5f) / y * size.y, (k + 0.5f) / z * size.z));

    LightProbeSnapshot probes;
    // Taken once so that all batches interpolate from the same set of probes.
    TakeCurrentLightProbeSnapshot(probes);
    const int32_t startCell = VolumeStartCell(transform);
    const uint32_t batchCount = static_cast<uint32_t>((count + kPositionsPerBatch - 1) / kPositionsPerBatch);
    dynamic_array<VolumeFillBatch> batches(kMemTempJobAlloc);
    batches.resize(batchCount);
    for (uint32_t b = 0; b < batchCount; ++b)
    {
        VolumeFillBatch& batch = batches[b];
        batch.probes = probes;
        batch.startCell = startCell;
        batch.first = static_cast<int32_t>(b) * kPositionsPerBatch;
        batch.count = std::min(kPositionsPerBatch, count - batch.first);
    }
    // The job and the arrays it points to belong to this call, so the batches must have finished
    // before it returns.
    VolumeFillJob job = {batches.data(), positions.data(), {x, y, z}, GetGraphicsCaps().hasFloatLinear != 0,
        reinterpret_cast<float*>(texture->GetPixelData())};
    JobCompletionFence fence = {};
    // Without a job queue, or when scheduling fails, the same batches run here one after another
    // with the same result.
    if (IsJobQueueCreated() && ScheduleJobForEach(fence, &FillVolumeBatch, &job, batchCount))
        SyncFence(fence);
    else
        for (uint32_t b = 0; b < batchCount; ++b)
            FillVolumeBatch(&job, b);
    // Must follow the last batch, as it passes on the pixels they wrote.
    texture->Apply(false);
}
} // namespace

LightProbeProxyVolume::LightProbeProxyVolume()
{
    const float infinity = std::numeric_limits<float>::infinity();
    boxSize = Vector3f(infinity, infinity, infinity);
    // A volume without a transform skips UpdateBox and keeps this unit box.
    box = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
}

LightProbeProxyVolume::~LightProbeProxyVolume()
{
    for (Texture3D* texture : textures)
        if (texture)
            DestroyObjectAndFree(texture);
}

// Gives a resolution of 1 to 32 per axis, either from the custom values or from size times density
// rounded to the nearest power of two.
void ComputeProxyVolumeResolution(const Vector3f& size, float density, int32_t resolutionMode, const int32_t custom[3], int32_t out[3])
{
    density = std::clamp(density, 0.01f, 1.0f);
    for (int a = 0; a < 3; ++a)
    {
        int32_t r;
        if (resolutionMode != 0)
            r = custom[a];
        else
        {
            const uint32_t n = static_cast<uint32_t>(std::max(0.0f, size[a] * density + 0.5f));
            uint32_t u = 1;
            // Finds the first power of two not below n. The limit stops the shift before it
            // overflows to 0, which would loop forever.
            while (u < n && u < (1u << 30))
                u <<= 1;
            // Takes the power below when it is strictly nearer; ties go up. Size 10 at density 0.5
            // gives n = 5, which becomes 4, while n = 6 is equally far from 4 and 8 and becomes 8.
            r = static_cast<int32_t>(n - u / 2 < u - n ? u / 2 : u);
        }
        // Also bounds custom values, so zero or negative input becomes 1 and later divisions by
        // the resolution hold.
        out[a] = std::min(r < 2 ? 1 : r, kMaxResolution);
    }
}

bool AreProxyVolumesSupported()
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return false;
    static const int32_t kDevices[] = {2, 18, 17, 14, 13, 21, 16};
    if (std::find(std::begin(kDevices), std::end(kDevices), device->GetRenderer()) == std::end(kDevices))
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.has3DTextures && (caps.hasFloatLinear || caps.hasHalfFloatLinear);
}

LightProbeProxyVolumeManager::LightProbeProxyVolumeManager()
{
    // A full callback list refuses us: automatic volumes then miss probe changes, nothing worse.
    m_Registered = GetLightProbesChangedCallbacks().Register(&OnLightProbesChanged, this);
}

LightProbeProxyVolumeManager::~LightProbeProxyVolumeManager()
{
    // Skipping this would leave the callback list with a pointer to a destroyed manager.
    if (m_Registered)
        GetLightProbesChangedCallbacks().Unregister(&OnLightProbesChanged, this);
}

void LightProbeProxyVolumeManager::OnLightProbesChanged(void* manager) { static_cast<LightProbeProxyVolumeManager*>(manager)->MarkAutomaticVolumesDirty(); }

void LightProbeProxyVolumeManager::MarkAutomaticVolumesDirty()
{
    // Only sets the flag; the resampling waits for the next Update. Volumes in other refresh modes
    // are not touched.
    for (LightProbeProxyVolume* v : m_Volumes)
        if (v->refreshMode == kProxyVolumeRefreshAutomatic)
            v->dirty = true;
}

void LightProbeProxyVolumeManager::AddVolume(LightProbeProxyVolume* volume)
{
    // Null and duplicates are ignored, since a volume listed twice would be updated twice and have
    // its index overwritten. The manager does not own volumes, so they must be removed before they
    // are destroyed.
    if (volume && std::find(m_Volumes.begin(), m_Volumes.end(), volume) == m_Volumes.end())
        m_Volumes.push_back(volume);
}

void LightProbeProxyVolumeManager::RemoveVolume(LightProbeProxyVolume* volume)
{
    auto it = std::find(m_Volumes.begin(), m_Volumes.end(), volume);
    if (it != m_Volumes.end())
    {
        (*it)->index = -1;
        // Later volumes move up in the list but keep their old index until the next Update. Until
        // then the index still fits the render data, which is rebuilt at the same time.
        m_Volumes.erase(it);
    }
}

int32_t LightProbeProxyVolumeManager::GetVolumeIndex(const LightProbeProxyVolume* volume) const
{
    // Looks the pointer up before reading through it, so null or a volume already removed gives
    // -1.
    auto it = std::find(m_Volumes.begin(), m_Volumes.end(), volume);
    return it == m_Volumes.end() ? -1 : volume->index;
}

int32_t LightProbeProxyVolumeManager::FindVolumeIndexOn(const GameObject* gameObject) const
{
    if (!gameObject)
        return -1;
    for (const LightProbeProxyVolume* v : m_Volumes)
        if (v->gameObject == gameObject)
            return v->index;
    return -1;
}

void LightProbeProxyVolumeManager::UpdateVolume(LightProbeProxyVolume& v, bool resample)
{
    Transform* transform = TransformOf(v);
    if (transform)
    {
        UpdateBox(v, *transform);
        UpdateResolution(v, *transform);
    }
    // Comes after the box and resolution steps so that a change they detect is sampled in the same
    // update. With resample false the flag stays set, and the work is done once volumes are
    // enabled again.
    if (resample && (v.refreshMode == kProxyVolumeRefreshEveryFrame || v.dirty))
    {
        EnsureTextures(v);
        Fill(v, transform);
        v.dirty = false;
    }
    ProxyVolumeRenderData data = {};
    // Read after Fill, which switches currentTexture.
    Texture3D* current = v.textures[v.currentTexture];
    data.textureID = current ? current->GetTextureID() : 0;
    data.texelSize = 1.0f / static_cast<float>(4 * std::max(v.resolution[0], 1));
    data.centre = v.box.m_Center;
    // With extent 4 and 4 cells, the adjustment below gives 3, the position of the outermost
    // samples. With one cell it gives 0.
    data.extents = v.box.m_Extent;
    // The samples sit at the cells' centres: the box the shaders map onto the texels ends half a cell in.
    if (!v.fullRenderBox)
        for (int a = 0; a < 3; ++a)
            data.extents[a] -= v.box.m_Extent[a] / static_cast<float>(v.resolution[a]);
    data.local = Local(v);
    data.volumeMatrix = WorldToVolume(v, transform);
    // Appended even when nothing was resampled, so that entries stay aligned with the volume
    // indices.
    m_RenderData.push_back(data);
}

void LightProbeProxyVolumeManager::Update()
{
    if (m_Volumes.empty())
        return;
    m_RenderData.clear();
    bool tier = false;
    if (GraphicsSettingsExists())
        tier = GetGraphicsSettings().GetCurrentTierSettings().enableLPPV;
    const LightmapSettings* lightmaps = GetLightmapSettings();
    // Sampling needs baked probe positions, a capable device and a graphics tier that allows it.
    // Otherwise the volumes still get boxes and render data, but their textures are not refilled.
    m_Enabled = lightmaps && lightmaps->HasLightProbePositions() && AreProxyVolumesSupported() && tier;
    for (size_t i = 0; i < m_Volumes.size(); ++i)
    {
        m_Volumes[i]->index = static_cast<int16_t>(i);
        UpdateVolume(*m_Volumes[i], m_Enabled);
    }
}

void CreateLightProbeProxyVolumeManager()
{
    // A second call keeps the existing manager and its registered volumes.
    if (!s_ProxyVolumeManager)
        s_ProxyVolumeManager = OrvixNew<LightProbeProxyVolumeManager>(kMemRenderer);
}

void DestroyLightProbeProxyVolumeManager()
{
    if (s_ProxyVolumeManager)
        OrvixDelete(s_ProxyVolumeManager, kMemRenderer);
    // Cleared so that the getter returns null afterwards and the manager can be created again.
    s_ProxyVolumeManager = nullptr;
}

LightProbeProxyVolumeManager* GetLightProbeProxyVolumeManager() { return s_ProxyVolumeManager; }
