/*
 * Works out how visible each lens flare is from a camera and draws the visible ones as textured
 * quads. RenderFlares first runs UpdateVisibility, whose jobs cast rays and fade a brightness per
 * flare and camera; it then collects the flares above zero, has a second set of jobs write their
 * vertices and indices, and draws one range per run of equal textures. A flare's handle is its
 * index in the record array and in each camera's brightness array, so these must keep the same
 * length. Assets and fog density come from the FlareSources, which must be set beforehand.
 */
#include "Runtime/Cameras/LensFlares.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RaycastQueries.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Texture.h"

namespace
{
constexpr int32_t kFlaresPerJob = 10;
// Per-frame scratch below this many bytes stays on the stack.
constexpr size_t kFlareStackBytes = 2000;
constexpr uint32_t kFlareChannels = 13; // position, colour, first texture coordinate
StaticVertexFormat s_FlareVertexFormat(kFlareChannels);
constexpr int32_t kUseGlobalTriggerRule = 0;
// Borrowed pointer, set by SetFlareSources. While it is null, RenderFlares still updates the fades
// but draws nothing.
FlareSources* s_Sources = nullptr;
// Points into the manager's record and brightness arrays, so neither may grow until the jobs are
// done.
struct FlareVisibilityEntry
{
    const FlareRecord* record;
    float* brightness;
    Vector3f viewportPoint;
};

struct FlareVisibilityJob
{
    float farClip;
    Vector3f cameraPosition;
    float deltaTime;
    int32_t count;
    FlareVisibilityEntry entries[kFlaresPerJob];
};

// Decides for each entry whether the flare is seen, then moves its brightness towards 1 or 0. The
// target is 1 when the flare projects strictly inside the 0..1 viewport on both axes and the ray
// from the camera hits nothing. Without a raycast interface there is no occlusion test, and such a
// flare counts as seen.
void UpdateFlareGroup(void* data)
{
    const FlareVisibilityJob& job = *static_cast<FlareVisibilityJob*>(data);
    IRaycast* raycast = GetRaycastInterface();
    for (int32_t i = 0; i < job.count; ++i)
    {
        const FlareVisibilityEntry& e = job.entries[i];
        const FlareRecord& r = *e.record;
        const Vector3f& p = e.viewportPoint;
        // A directional flare has no distance, so only a positional one is held against the far
        // clip plane.
        const bool candidate = (r.directional || p.z < job.farClip) && p.x > 0.0f && p.x < 1.0f && p.y > 0.0f && p.y < 1.0f;
        float target = 0.0f;
        if (candidate)
        {
            target = 1.0f;
            PhysicsRay ray;
            ray.origin = job.cameraPosition;
            float distance = 10000.0f;
            // For directional flares the record's position is the direction the light points, so
            // the ray goes against it over a fixed 10000 units. For the others the ray ends at the
            // flare, and a collider behind it doesn't hide it.
            if (r.directional)
                ray.direction = -r.position;
            else
            {
                ray.direction = r.position - job.cameraPosition;
                distance = Magnitude(ray.direction);
            }
            const float length = Magnitude(ray.direction);
            // A flare exactly at the camera gives a zero vector, which can't be normalised; the
            // cast is skipped and the target stays 1.
            if (length > 0.0f)
                ray.direction = ray.direction / length;
            RaycastHit hit;
            if (raycast && length > 0.0f && raycast->ServiceRaycast(ray, ~r.ignoreLayers, kUseGlobalTriggerRule, hit, distance))
                target = 0.0f;
        }
        *e.brightness = FadeFlareBrightness(*e.brightness, target, r.fadeSpeed * job.deltaTime);
    }
}

// Packs red into the lowest byte and alpha into the highest, each channel clamped to 0..1 and
// rounded to 8 bits.
uint32_t PackColor(const ColorRGBA& c, bool linear)
{
    uint32_t out = 0;
    const float channels[4] = {c.r, c.g, c.b, c.a};
    for (int i = 0; i < 4; ++i)
    {
        float v = std::clamp(channels[i], 0.0f, 1.0f);
        uint8_t byte = static_cast<uint8_t>(v * 255.0f + 0.5f);
        if (linear && i < 3)
        {
            // The 8-bit value is taken back to linear and stored again.
            const float s = byte / 255.0f;
            // In linear mode a channel of 0.5 is first stored as 128, decoded by the sRGB curve to
            // about 0.216 and stored again as 55. Alpha skips this step and stays 128.
            const float l = s <= 0.04045f ? s / 12.92f : (s < 1.0f ? std::pow((s + 0.055f) / 1.055f, 2.4f) : std::pow(s, 2.2f));
            byte = static_cast<uint8_t>(std::clamp(l, 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        out |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return out;
}

// Applies the sRGB encoding curve below 1 and a 1/2.2 power above it, so a brightness over 1 isn't
// cut off here. For example, 0.5 gives about 0.735.
float LinearToGamma(float b)
{
    if (b <= 0.0f)
        return 0.0f;
    if (b <= 0.0031308f)
        return 12.92f * b;
    if (b < 1.0f)
        return 1.055f * std::pow(b, 1.0f / 2.4f) - 0.055f;
    if (b == 1.0f)
        return 1.0f;
    return std::pow(b, 1.0f / 2.2f);
}

} // namespace

// Fading out runs at half the speed of fading in: with a step of 0.2, a brightness of 0.5 rises to
// 0.7 or falls to 0.4. The result is limited by 1 and 0, the two targets UpdateFlareGroup passes,
// and not by the target itself.
float FadeFlareBrightness(float brightness, float target, float step)
{
    if (target > brightness)
        return std::min(brightness + step, 1.0f);
    if (target < brightness)
        return std::max(brightness - step * 0.5f, 0.0f);
    return brightness;
}

// Finds the texture rectangle of image i, measured from the bottom of the texture, and flips it
// with 1 - v on output. Edges are pulled in by half a texel so that filtering there doesn't pick
// up the neighbouring image.
void FlareTextureRect(int32_t layout, int32_t i, float halfTexelX, float halfTexelY, float out[4])
{
    float left = 0, bottom = 0, right = 1, top = 1;
    bool insetLowerCorner = true;
    auto cell = [&](float width, float height, int32_t column, int32_t row, float u0, float v0) {
        left = u0 + width * static_cast<float>(column);
        bottom = v0 + height * static_cast<float>(row);
        right = left + width;
        top = bottom + height;
    };
    if (layout == 0)
    {
        // Image 0 fills the lower half, the others a grid of two columns above it. Image 4 is
        // column 1, row 1: left 0.5, bottom 0.5 + 0.25 = 0.75, right and top 1.
        if (i <= 0)
            cell(1.0f, 0.5f, 0, 0, 0, 0);
        else
            cell(0.5f, 0.25f, (i - 1) % 2, (i - 1) / 2, 0.0f, 0.5f);
    }
    else if (layout == 1)
    {
        // Image 0 fills the lower half, 1 and 2 are stacked at the upper left, and small cells
        // from 3 on fill the upper right. Image 6 is column 1, row 1 there: left 0.75, bottom
        // 0.625.
        if (i <= 0)
            cell(1.0f, 0.5f, 0, 0, 0, 0);
        else if (i == 1)
            cell(0.5f, 0.25f, 0, 0, 0.0f, 0.5f);
        else if (i == 2)
            cell(0.5f, 0.25f, 0, 0, 0.0f, 0.75f);
        else
            cell(0.25f, 0.125f, (i - 3) % 2, (i - 3) / 2, 0.5f, 0.5f);
        insetLowerCorner = i > 2;
    }
    else
    {
        // Layouts 2 to 5 are square grids of 1 to 4 cells a side; other numbers are clamped into
        // that range. Layout 4 with image 5 gives k = 3, column 2, row 1, so left is 2/3 and
        // bottom 1/3. A negative image number reads as 0.
        const int32_t k = std::clamp(layout, 2, 5) - 1;
        const float size = 1.0f / static_cast<float>(k);
        cell(size, size, std::max(i, 0) % k, std::max(i, 0) / k, 0, 0);
    }
    if (insetLowerCorner)
    {
        left += halfTexelX;
        bottom += halfTexelY;
    }
    right -= halfTexelX;
    top -= halfTexelY;
    out[0] = left;
    out[1] = 1.0f - bottom;
    out[2] = right;
    out[3] = 1.0f - top;
}

// Writes four vertices per element, so out needs room for 4 * count. The elements lie on the line
// from the flare through the centre of the view. Vertices come out in view space, or in world
// space for stereo, and RenderFlares sets the device's view matrix to suit.
void BuildFlareGeometry(const FlareGeometryInput& in, const FlareElement* elements, int32_t count, FlareVertex* out)
{
    // A directional flare has no place of its own, so it is put at the given distance from the
    // camera, against the light's direction.
    const Vector3f p = in.directional ? in.view.MultiplyVector3(-(in.position * in.distance)) : in.view.MultiplyPoint3(in.position);
    const float ex = p.x, ey = p.y, depth = p.z;
    const float length = std::sqrt(ex * ex + ey * ey);
    // Unit vector from the view's centre to the flare, used to turn rotating elements. With the
    // flare at the centre this direction is undefined, and the x axis stands in.
    const float ux = length > 1e-5f ? ex / length : 1.0f, uy = length > 1e-5f ? ey / length : 0.0f;
    float brightness = in.brightness;
    // The fog falls off with the square of depth: a density of 0.01 at depth 100 leaves exp(-1),
    // about 0.37 of the brightness.
    if (in.useFog)
        brightness *= std::exp(-(in.fogDensity * in.fogDensity * depth * depth));
    const float gamma = LinearToGamma(brightness);
    Matrix4x4f viewToWorld = Matrix4x4f::identity;
    if (in.stereo && !InvertAffineMatrix(in.view, viewToWorld))
        viewToWorld = Matrix4x4f::identity;
    for (int32_t e = 0; e < count; ++e)
    {
        const FlareElement& element = elements[e];
        // Position 0 sits on the flare, 1 at the view's centre and 2 mirrored beyond it: with ex =
        // 4, a position of 1.5 gives x = -2.
        const Vector3f centre(ex * (1.0f - element.position), ey * (1.0f - element.position), depth);
        // Scaling by depth cancels the perspective division, so an element keeps its size on
        // screen however far the flare is. Zooming elements also scale with the brightness.
        const float s = depth * element.size * (element.zoom ? brightness * 0.01f : 0.01f);
        // Unrotated, a and b are both s and the corners below form an upright square of half-size
        // s. Rotated, (a, b) is 1.4 * s along the line to the flare, close to that square's half
        // diagonal of 1.414 * s, so the quad turns at nearly the same size.
        const float a = element.rotate ? ux * 1.4f * s : s, b = element.rotate ? uy * 1.4f * s : s;
        // The fade flag matters only with the light's colour; otherwise the encoded brightness
        // always tints the element, alpha included.
        const ColorRGBA tint = element.useLightColor
            ? ColorRGBA(in.color.r, in.color.g, in.color.b, in.color.a) * (element.fade ? gamma : 1.0f)
            : ColorRGBA(gamma, gamma, gamma, gamma);
        const uint32_t color = PackColor(element.color * tint, in.linearColorSpace);
        float uv[4];
        FlareTextureRect(in.textureLayout, element.imageIndex, in.halfTexelX, in.halfTexelY, uv);
        FlareVertex* v = out + 4 * e;
        Vector3f origin = centre, right(1, 0, 0), up(0, 1, 0);
        if (in.stereo)
        {
            // A rotated element turns about the line to the camera from the world's up, else from the camera's.
            origin = viewToWorld.MultiplyPoint3(centre);
            const Vector3f toCamera = in.cameraPosition - origin;
            Matrix3x3f look;
            if (element.rotate)
            {
                if (!LookRotationToMatrix(toCamera, Vector3f(0, 1, 0), &look))
                    LookRotationToMatrix(toCamera, Vector3f(1, 0, 0), &look);
            }
            else
                LookRotationToMatrix(toCamera, viewToWorld.MultiplyVector3(Vector3f(0, 1, 0)), &look);
            right = look.GetColumn(0);
            up = look.GetColumn(1);
        }
        const auto corner = [&](float x, float y) { return origin + right * x + up * y; };
        v[0] = {corner(-a, -b), color, uv[0], uv[1]};
        v[1] = {corner(b, -a), color, uv[2], uv[1]};
        v[2] = {corner(a, b), color, uv[2], uv[3]};
        v[3] = {corner(-b, a), color, uv[0], uv[3]};
    }
}

// A free slot is reused before the array grows, and the other flares keep their handles. The
// slot's brightness is zeroed for every camera, or a new flare would start with the glow of the
// one that had the slot before.
int32_t FlareManager::AddFlare()
{
    for (size_t i = 0; i < m_Flares.size(); ++i)
        if (!m_Flares[i].used)
        {
            m_Flares[i] = FlareRecord();
            for (auto& entry : m_Brightness)
                entry.second[i] = 0.0f;
            return static_cast<int32_t>(i);
        }
    m_Flares.push_back(FlareRecord());
    for (auto& entry : m_Brightness)
        entry.second.push_back(0.0f);
    return static_cast<int32_t>(m_Flares.size() - 1);
}

// Also marks the slot as used, without which UpdateVisibility and RenderFlares skip it. The
// position isn't set here; UpdateVisibility takes it from the transform. A handle out of range is
// ignored.
void FlareManager::UpdateFlare(int32_t handle, int32_t flareAsset, Transform* transform, bool directional, const ColorRGBA& color, int32_t layerMask,
    int32_t ignoreLayers, float brightness, float fadeSpeed)
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_Flares.size())
        return;
    FlareRecord& r = m_Flares[static_cast<size_t>(handle)];
    r.flareAsset = flareAsset;
    r.transform = transform;
    r.directional = directional;
    r.color = color;
    r.layerMask = layerMask;
    r.ignoreLayers = ignoreLayers;
    r.brightness = brightness;
    r.fadeSpeed = fadeSpeed;
    r.used = true;
}

// Only clears the flag: the record and its brightness slots stay, so that later handles keep their
// meaning.
void FlareManager::RemoveFlare(int32_t handle)
{
    if (handle >= 0 && static_cast<size_t>(handle) < m_Flares.size())
        m_Flares[static_cast<size_t>(handle)].used = false;
}

// Adding a camera that is already known starts all its fades again from zero.
void FlareManager::AddCamera(Camera* camera)
{
    dynamic_array<float>& values = m_Brightness.emplace(camera, dynamic_array<float>(kMemRenderer)).first->second;
    values = dynamic_array<float>(kMemRenderer);
    values.resize(m_Flares.size(), 0.0f);
}

void FlareManager::RemoveCamera(Camera* camera) { m_Brightness.erase(camera); }

const dynamic_array<float>* FlareManager::GetCameraBrightness(Camera* camera) const
{
    auto it = m_Brightness.find(camera);
    return it == m_Brightness.end() ? nullptr : &it->second;
}

// Does nothing for a camera without an entry from AddCamera. A negative deltaTime asks for the
// time manager's value; without a time manager or a playing world it becomes 1.
void FlareManager::UpdateVisibility(Camera& camera, float deltaTime)
{
    auto it = m_Brightness.find(&camera);
    if (it == m_Brightness.end())
        return;
    if (deltaTime < 0.0f)
    {
        const TimeManager* time = GetTimeManagerPtr();
        deltaTime = time && GetWorldPlayingFlag() ? time->GetDeltaTime() : 1.0f;
    }
    dynamic_array<float>& brightness = it->second;
    // The group records are read by the jobs.
    dynamic_array<FlareVisibilityJob> jobs(kMemTempJobAlloc);
    const Vector3f cameraPosition = camera.GetPosition();
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        FlareRecord& r = m_Flares[i];
        if (!r.used)
            continue;
        // For directional flares the position becomes the transform's forward axis. A flare
        // without a transform keeps the position it had.
        if (r.transform)
            r.position = r.directional ? RotateVectorByQuat(TransformGetWorldRotation(*r.transform), Vector3f(0, 0, 1)) : TransformGetWorldPosition(*r.transform);
        if (jobs.empty() || jobs.back().count == kFlaresPerJob)
        {
            FlareVisibilityJob job;
            job.farClip = camera.GetFarClipPlane();
            job.cameraPosition = cameraPosition;
            job.deltaTime = deltaTime;
            job.count = 0;
            jobs.push_back(job);
        }
        FlareVisibilityJob& job = jobs.back();
        job.entries[job.count++] = {&r, &brightness[i], camera.WorldToViewportPoint(r.directional ? cameraPosition + r.position : r.position)};
    }
    if (jobs.empty())
        return;
    // The groups run together and are waited for here; each writes only its own brightness slots.
    ScratchArray<JobDescription, kFlareStackBytes / sizeof(JobDescription)> scratch;
    JobDescription* descriptions = scratch.Take(jobs.size(), jobs.size() * sizeof(JobDescription) < kFlareStackBytes);
    // Addresses are taken only now that jobs is complete; an earlier push_back could have moved
    // the records.
    for (size_t j = 0; j < jobs.size(); ++j)
        descriptions[j] = {&UpdateFlareGroup, &jobs[j]};
    // The rays read collider poses: they are brought up to date once, and no query of the jobs may sync
    // them again from another thread.
    IPhysics* physics = GetPhysicsInterface();
    bool autoSync = false;
    if (physics)
    {
        physics->SyncTransformsIfAuto();
        autoSync = physics->GetAutoSyncTransforms();
        physics->SetAutoSyncTransforms(false);
    }
    JobCompletionFence fence = {};
    if (IsJobQueueCreated() && ScheduleDifferentJobsConcurrent(fence, descriptions, static_cast<uint32_t>(jobs.size()), JobCompletionFence()))
        SyncFence(fence);
    else
        for (FlareVisibilityJob& job : jobs)
            UpdateFlareGroup(&job);
    // Restored only after the jobs have ended, whichever way they ran.
    if (physics)
        physics->SetAutoSyncTransforms(autoSync);
}

namespace
{
// One flare's geometry job: what it draws with, where its elements are, and the first vertex of its run
// of one texture (its indices count from there).
struct FlareJobRecord
{
    FlareGeometryInput input;
    const FlareElement* elements;
    int32_t elementCount;
    uint32_t runFirstVertex;
};
struct FlareJobHeader
{
    int32_t count;
};
constexpr size_t kFlareJobHeaderSize = (sizeof(FlareJobHeader) + 15) & ~size_t(15);

// The job gets a pointer to one entry of the block's array, and the padding field carries that
// entry's index. Stepping back by the index and the header's size finds the block's start, so the
// entry must still lie inside the block.
void FlareGeometryJob(void* data)
{
    DynamicVBOJobData* entry = static_cast<DynamicVBOJobData*>(data);
    const uint32_t index = entry->padding;
    const FlareJobHeader* header = reinterpret_cast<const FlareJobHeader*>(reinterpret_cast<uint8_t*>(entry - index) - kFlareJobHeaderSize);
    const FlareJobRecord& record = reinterpret_cast<const FlareJobRecord*>(reinterpret_cast<const DynamicVBOJobData*>(
        reinterpret_cast<const uint8_t*>(header) + kFlareJobHeaderSize) + header->count)[index];
    if (entry->vertices)
        BuildFlareGeometry(record.input, record.elements, record.elementCount, static_cast<FlareVertex*>(entry->vertices));
    if (entry->indices)
        for (int32_t q = 0; q < record.elementCount; ++q)
        {
            // Indices count from the run's first vertex. If 12 vertices precede the flare in its
            // run, its first quad uses 12, 13, 14 and 12, 14, 15.
            const uint16_t b = static_cast<uint16_t>(record.runFirstVertex + 4u * static_cast<uint32_t>(q));
            const uint16_t quad[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2), b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)};
            std::memcpy(entry->indices + 6 * q, quad, sizeof(quad));
        }
}

void FreeFlareJobs(void* block) { ORVIX_FREE(kMemTempJobAlloc, block); }

struct SelectedFlare
{
    const FlareRecord* record;
    float brightness;
    FlareAssetData asset;
};
// Consecutive flares of one texture draw as one run.
struct FlareRun
{
    Texture* texture;
    DynamicVBODrawRange range;
};
constexpr size_t kStackSelected = kFlareStackBytes / sizeof(SelectedFlare);
constexpr size_t kStackRuns = kFlareStackBytes / sizeof(FlareRun);
static_assert(kStackSelected > 0 && kStackRuns > 0, "flare scratch fits the stack");
} // namespace

void FlareManager::RenderFlares(const Matrix4x4f& view)
{
    Material* material = HeldBuiltinShaderMaterial(&GraphicsSettings::m_LensFlare, m_Material);
    Camera* camera = GetRenderManager().GetCurrentCamera();
    GfxDevice* device = GetGfxDevicePtr();
    Shader* shader = material ? MaterialGetShader(*material) : nullptr;
    if (shader == nullptr || shader->GetRuntimeForm() == nullptr || camera == nullptr || device == nullptr)
        return;
    const float fogDensity = s_Sources ? s_Sources->GetFogDensity() : 0.0f;
    const bool linear = GetActiveColorSpace() == 1;
    UpdateVisibility(*camera);
    const dynamic_array<float>* brightness = GetCameraBrightness(camera);
    if (brightness == nullptr || s_Sources == nullptr)
        return;
    ScratchArray<SelectedFlare, kStackSelected> selectedScratch;
    SelectedFlare* selected = selectedScratch.Take(m_Flares.size(), m_Flares.size() * sizeof(SelectedFlare) < kFlareStackBytes);
    int32_t count = 0;
    size_t elementTotal = 0;
    for (size_t i = 0; i < m_Flares.size(); ++i)
    {
        const FlareRecord& r = m_Flares[i];
        // The slot is filled on trial: a rejected flare leaves count as it is and the next
        // candidate overwrites it. As count never exceeds i, the slot lies within the array.
        SelectedFlare& flare = selected[count];
        if (!r.used || (*brightness)[i] <= 0.0f || !s_Sources->ResolveFlareAsset(r.flareAsset, flare.asset) || flare.asset.texture == nullptr)
            continue;
        flare.record = &r;
        flare.brightness = (*brightness)[i];
        flare.asset.elementCount = std::max(flare.asset.elementCount, 0);
        elementTotal += static_cast<size_t>(flare.asset.elementCount);
        ++count;
    }
    if (count == 0)
        return;
    SharedMaterialData* data = MaterialGetSharedData(*material);
    if (data == nullptr)
        return;

    // The job block: header, the device's job records, the flares' records, their elements.
    const size_t entriesBytes = (sizeof(DynamicVBOJobData) * static_cast<size_t>(count) + 15) & ~size_t(15);
    const size_t recordsBytes = (sizeof(FlareJobRecord) * static_cast<size_t>(count) + 15) & ~size_t(15);
    // Between here and the scheduling of the jobs there must be no early return, since the block
    // is freed through FreeFlareJobs.
    uint8_t* block = static_cast<uint8_t*>(
        ORVIX_MALLOC(kMemTempJobAlloc, kFlareJobHeaderSize + entriesBytes + recordsBytes + sizeof(FlareElement) * elementTotal));
    reinterpret_cast<FlareJobHeader*>(block)->count = count;
    DynamicVBOJobData* entries = reinterpret_cast<DynamicVBOJobData*>(block + kFlareJobHeaderSize);
    FlareJobRecord* records = reinterpret_cast<FlareJobRecord*>(block + kFlareJobHeaderSize + entriesBytes);
    FlareElement* elements = reinterpret_cast<FlareElement*>(block + kFlareJobHeaderSize + entriesBytes + recordsBytes);
    ScratchArray<FlareRun, kStackRuns> runScratch;
    FlareRun* runs = runScratch.Take(static_cast<size_t>(count), static_cast<size_t>(count) * sizeof(FlareRun) < kFlareStackBytes);
    int32_t runCount = 0;
    uint32_t vertexByte = 0, indexByte = 0;
    const bool stereo = camera->IsStereoEnabled();
    for (int32_t j = 0; j < count; ++j)
    {
        const SelectedFlare& flare = selected[j];
        const FlareRecord& r = *flare.record;
        const uint32_t vertices = 4u * static_cast<uint32_t>(flare.asset.elementCount), indices = 6u * static_cast<uint32_t>(flare.asset.elementCount);
        // A run's indices are 16-bit from its first vertex: one that would outgrow them starts another.
        if (runCount == 0 || runs[runCount - 1].texture != flare.asset.texture || runs[runCount - 1].range.vertexCount + vertices > 0xFFFFu)
            runs[runCount++] = FlareRun {flare.asset.texture, DynamicVBODrawRange{sizeof(FlareVertex), vertexByte, 0, indexByte, 0}};
        // Textures in the order A, A, B, A give three runs, because only the latest run is
        // compared.
        FlareRun& run = runs[runCount - 1];
        FlareJobRecord& record = *new (&records[j]) FlareJobRecord();
        FlareGeometryInput& input = record.input;
        input.view = view;
        input.position = r.position;
        input.directional = r.directional;
        input.distance = 2.0f * camera->GetNearClipPlane();
        input.brightness = r.brightness * flare.brightness;
        input.color = r.color;
        input.textureLayout = flare.asset.textureLayout;
        input.useFog = flare.asset.useFog;
        input.fogDensity = fogDensity;
        input.linearColorSpace = linear;
        input.stereo = stereo;
        input.cameraPosition = camera->GetPosition();
        float texelX = 0.0f, texelY = 0.0f;
        flare.asset.texture->GetTexelSize(texelX, texelY);
        input.halfTexelX = 0.5f * texelX;
        input.halfTexelY = 0.5f * texelY;
        if (flare.asset.elementCount > 0)
            std::memcpy(static_cast<void*>(elements), flare.asset.elements, sizeof(FlareElement) * static_cast<size_t>(flare.asset.elementCount));
        record.elements = elements;
        record.elementCount = flare.asset.elementCount;
        // Read before this flare's vertices are added to the run, so it is the number of vertices
        // ahead of it.
        record.runFirstVertex = run.range.vertexCount;
        elements += flare.asset.elementCount;
        entries[j] = DynamicVBOJobData{nullptr, nullptr, vertices, indices, static_cast<uint32_t>(sizeof(FlareVertex)), static_cast<uint32_t>(j)};
        run.range.vertexCount += vertices;
        run.range.indexCount += indices;
        vertexByte += vertices * static_cast<uint32_t>(sizeof(FlareVertex));
        indexByte += indices * static_cast<uint32_t>(sizeof(uint16_t));
    }
    DynamicVBOChunkHandle chunk;
    device->ScheduleDynamicVBOGeometryJobs(&FlareGeometryJob, &FreeFlareJobs, block, entries, count, kPrimitiveTriangles, &chunk);

    RoziroVerPass* pass = shader->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    const ShaderPropertyName flareTexture = GetRenderPropertyNames().flareTexture;
    const Matrix4x4f savedView = device->GetViewMatrix(), savedWorld = device->GetWorldMatrix();
    // Without stereo the vertices are already in view space, so the view matrix becomes the
    // identity. Stereo vertices are in world space and need the device's own view.
    if (!stereo)
        device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
    VertexDeclaration* declaration = s_FlareVertexFormat.Get()->GetVertexDeclaration(*device, kFlareChannels, nullptr);
    DynamicVBO* vbo = device->GetDynamicVBO();
    // The jobs end and hand their chunk back before it is drawn.
    device->FinishDynamicVBOJob();
    for (int32_t k = 0; k < runCount && chunk.chunk >= 0 && vbo != nullptr; ++k)
    {
        const FlareRun& run = runs[k];
        float texelX = 0.0f, texelY = 0.0f;
        run.texture->GetTexelSize(texelX, texelY);
        // Each run starts from the material's values in a sheet of its own, where only the flare
        // texture is set anew.
        ShaderPropertySheet sheet(kMemTempAlloc, data->properties);
        sheet.SetTextureIdWithSize(MakeTextureNameRecord(flareTexture), run.texture->GetTextureID(), run.texture->GetDataWidth(),
            run.texture->GetDataHeight(), texelX, texelY);
        const int32_t inputs = pass ? ApplyPassWithValues(*pass, 0, *data, shader, sheet, GetDefaultPassContext()) : -1;
        // An input value of -1 means there was no pass or it wasn't applied; a run without indices
        // comes from flares whose assets have no elements.
        if (inputs == -1 || run.range.indexCount == 0)
            continue;
        vbo->DrawChunk(chunk, static_cast<uint32_t>(inputs), kFlareChannels, declaration, &run.range, 1);
    }
    // Pairs with MaterialGetSharedData above; the loop skips runs with continue and never returns,
    // so this and the matrix restores are always reached.
    data->Release();
    device->SetViewMatrix(savedView);
    device->SetWorldMatrix(savedWorld);
}

void SetFlareSources(FlareSources* sources) { s_Sources = sources; }
FlareSources* GetFlareSources() { return s_Sources; }

FlareManager& GetFlareManager()
{
    // Made on the first call; later calls return the same manager.
    static FlareManager* s_Manager = OrvixNew<FlareManager>(kMemRenderer);
    return *s_Manager;
}
