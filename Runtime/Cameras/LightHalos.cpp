/*
 * Keeps a list of halos addressed by handle and draws those visible to the current camera as one
 * triangle strip of camera-facing squares. Render refreshes positions and culls on the calling
 * thread, then copies the survivors into batches that vertex jobs expand through
 * BuildHaloVertices. Header, job descriptors and batches share one memory block, which passes to
 * the device when the jobs are scheduled. The draw then waits for those jobs, so geometry is
 * requested first and the material pass applied afterwards.
 */
#include "Runtime/Cameras/LightHalos.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
// One mask serves the vertex format, its declaration and the draw call, and has to agree with the
// layout of FlareVertex.
constexpr uint32_t kHaloChannels = 13;
StaticVertexFormat s_HaloVertexFormat(kHaloChannels);

// The sRGB curve on one byte, rounded to nearest: 128 becomes about 0.216, stored as 55.
uint8_t ToLinear(uint8_t byte)
{
    const float v = byte / 255.0f;
    const float l = v <= 0.04045f ? v / 12.92f : (v < 1.0f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : 1.0f);
    return static_cast<uint8_t>(std::clamp(l, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Red ends up in the lowest byte and alpha in the highest.
uint32_t Pack(const ColorRGBA32& c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24; }

// What one vertex job reads: copies of up to 64 halos, taken on the main thread, so the list may change
// while the job runs.
constexpr int32_t kHalosPerBatch = 64;
struct HaloBatch
{
    Halo halos[kHalosPerBatch];
    Vector3f cameraPosition;
    int32_t count;
    uint8_t stereo;
};
struct HaloJobHeader
{
    // Points into the same block as the header, so it needs no freeing of its own.
    HaloBatch* batches;
    bool linear;
};
// Rounded up to a multiple of 16. Render places the descriptors at this offset and the job steps
// back by it, so both must use this constant.
constexpr size_t kHaloHeaderSize = (sizeof(HaloJobHeader) + 15) & ~size_t(15);

void HaloVertexJob(void* data)
{
    DynamicVBOJobData* entry = static_cast<DynamicVBOJobData*>(data);
    // Render stores the descriptor's own index in padding. Stepping back by it reaches descriptor
    // 0, and the header lies just before that. This works only while the descriptors stay in place
    // inside the block.
    const uint32_t index = entry->padding;
    const HaloJobHeader* header = reinterpret_cast<const HaloJobHeader*>(reinterpret_cast<uint8_t*>(entry - index) - kHaloHeaderSize);
    if (entry->vertices == nullptr)
        return;
    const HaloBatch& batch = header->batches[index];
    FlareVertex* out = static_cast<FlareVertex*>(entry->vertices);
    for (int32_t i = 0; i < batch.count; ++i)
        BuildHaloVertices(batch.halos[i], header->linear, out + i * kHaloVertexCount, batch.stereo ? &batch.cameraPosition : nullptr);
}

void HaloBlockFree(void* block) { ORVIX_FREE(kMemTempJobAlloc, block); }

} // namespace

int32_t HaloList::Add()
{
    Halo halo;
    // Handles start at 1 and ascend along the list, so the last entry holds the highest. Removing
    // 2 from 1, 2, 3 makes the next handle 4, while removing 3 gives 3 out again.
    halo.handle = m_Halos.empty() ? 1 : m_Halos.back().handle + 1;
    m_Halos.push_back(halo);
    return halo.handle;
}

// An unknown handle changes nothing. The world position is not set here; Render reads it from the
// transform.
void HaloList::Update(int32_t handle, Transform* transform, const ColorRGBA32& color, uint32_t layerMask, float size)
{
    for (Halo& halo : m_Halos)
        if (halo.handle == handle)
        {
            halo.transform = transform;
            halo.color = color;
            halo.layerMask = layerMask;
            halo.size = size;
            return;
        }
}

void HaloList::Remove(int32_t handle)
{
    for (size_t i = 0; i < m_Halos.size(); ++i)
        if (m_Halos[i].handle == handle)
        {
            // Erasing keeps the remaining order, which Add relies on to find the highest handle at
            // the back.
            m_Halos.erase(m_Halos.begin() + i);
            return;
        }
}

// A replacement shader in the culling results turns halos off; null results count as having none.
bool HaloList::HasHalos(const CullingResults* results) const { return !m_Halos.empty() && (results == nullptr || results->replacementShader == nullptr); }

void BuildHaloVertices(const Halo& halo, bool linear, FlareVertex* out, const Vector3f* stereoCameraPosition)
{
    const Vector3f p = halo.viewPosition;
    const float s = halo.size;
    ColorRGBA32 c = halo.color;
    // Fades all four channels as the camera nears, from full at twice the size to almost nothing
    // at one size. At z = -1.5 * size, f is 129, so a channel of 200 becomes 100. Render's cull at
    // z <= -size keeps f within 1..256; nearer halos would make it zero or negative.
    if (p.z > -2.0f * s)
    {
        const int32_t f = static_cast<int32_t>(std::floor(-255.0f * p.z / s - 255.0f + 0.5f)) + 1;
        for (int i = 0; i < 4; ++i)
            c[i] = static_cast<uint8_t>(c[i] * f / 256);
    }
    // Runs after the fade, so the fade acts on the stored bytes. Alpha is not converted.
    if (linear)
        for (int i = 0; i < 3; ++i)
            c[i] = ToLinear(c[i]);
    const uint32_t color = Pack(c);
    // Camera space: the ring in the view's x-y plane around the view position. Stereo: world space, the
    // ring across a rotation looking from the halo to the camera.
    Vector3f origin = p, right(1, 0, 0), up(0, 1, 0), centrePoint(p.x, p.y, p.z + 0.333f * s);
    if (stereoCameraPosition)
    {
        Matrix3x3f look;
        // A direction along the y axis cannot be paired with y as up, so x is the second choice.
        if (!LookRotationToMatrix(*stereoCameraPosition - halo.worldPosition, Vector3f(0, 1, 0), &look))
            LookRotationToMatrix(*stereoCameraPosition - halo.worldPosition, Vector3f(1, 0, 0), &look);
        origin = halo.worldPosition;
        right = look.GetColumn(0);
        up = look.GetColumn(1);
        centrePoint = origin - look.GetColumn(2) * (0.333f * s);
    }
    const FlareVertex centre = {centrePoint, color, 0.5f, 0.5f};
    // Around the square ring from the left, each ring point followed by the centre.
    const float ring[9][4] = {{-1, 0, 0, 0.5f}, {-1, -1, 0, 0}, {0, -1, 0.5f, 0}, {1, -1, 1, 0}, {1, 0, 1, 0.5f}, {1, 1, 1, 1}, {0, 1, 0.5f, 1},
        {-1, 1, 0, 1}, {-1, 0, 0, 0.5f}};
    // Writes 21 vertices: two centres, nine ring points each followed by a centre, and a last
    // centre. The ninth ring point repeats the first to close the square, giving eight visible
    // triangles. The repeated centres make zero-area triangles that join one halo to the next in
    // the strip.
    int32_t n = 0;
    out[n++] = centre;
    out[n++] = centre;
    for (const auto& r : ring)
    {
        out[n++] = {origin + right * (r[0] * s) + up * (r[1] * s), color, r[2], r[3]};
        out[n++] = centre;
    }
    out[n++] = centre;
}

void HaloList::Render(const CullingResults* results, const Matrix4x4f& view)
{
    if (!HasHalos(results))
        return;
    Material* material = HeldBuiltinShaderMaterial(&GraphicsSettings::m_LightHalo, m_Material);
    Camera* camera = GetRenderManager().GetCurrentCamera();
    GfxDevice* device = GetGfxDevicePtr();
    if (material == nullptr || camera == nullptr || device == nullptr)
        return;
    // Camera values are read once here and copied into the batches, so the jobs never touch the
    // camera.
    const uint32_t cullingMask = camera->GetCullingMask();
    const bool stereo = camera->IsStereoEnabled();
    const Vector3f cameraPosition = camera->GetPosition();

    // One block: the header, a job descriptor per halo at most, a batch per started group of 64.
    const size_t haloCount = m_Halos.size();
    // Rounds up: 65 halos need 2 batches. Sized for the whole list, since culling has not happened
    // yet.
    const size_t batchSlots = (haloCount + kHalosPerBatch - 1) / kHalosPerBatch;
    const size_t jobBytes = (sizeof(DynamicVBOJobData) * haloCount + 15) & ~size_t(15);
    uint8_t* block = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, kHaloHeaderSize + jobBytes + sizeof(HaloBatch) * batchSlots));
    HaloJobHeader* header = reinterpret_cast<HaloJobHeader*>(block);
    DynamicVBOJobData* jobs = reinterpret_cast<DynamicVBOJobData*>(block + kHaloHeaderSize);
    header->batches = reinterpret_cast<HaloBatch*>(block + kHaloHeaderSize + jobBytes);
    header->linear = IsActiveColorSpaceLinear();
    int32_t jobCount = 0;
    uint32_t totalVertices = 0;
    HaloBatch* batch = nullptr;
    // Completes the open batch with a descriptor of the same index, which is how the job finds its
    // batch. Clearing the pointer makes the next visible halo open a new one; with nothing open,
    // it does nothing.
    auto closeBatch = [&]() {
        if (batch == nullptr || batch->count == 0)
            return;
        const uint32_t vertices = static_cast<uint32_t>(batch->count) * kHaloVertexCount;
        jobs[jobCount] = DynamicVBOJobData{nullptr, nullptr, vertices, 0, sizeof(FlareVertex), static_cast<uint32_t>(jobCount)};
        ++jobCount;
        totalVertices += vertices;
        batch = nullptr;
    };
    for (Halo& halo : m_Halos)
    {
        // Without a transform the halo stays at its last known position.
        if (halo.transform)
            halo.worldPosition = TransformGetWorldPosition(*halo.transform);
        // Must be stored before the halo is copied, because the job builds from the copy's view
        // position.
        halo.viewPosition = view.MultiplyPoint3(halo.worldPosition);
        if (!(halo.viewPosition.z <= -halo.size && (halo.layerMask & cullingMask) != 0))
            continue;
        if (batch == nullptr)
        {
            batch = &header->batches[jobCount];
            batch->cameraPosition = cameraPosition;
            batch->count = 0;
            batch->stereo = stereo ? 1 : 0;
        }
        batch->halos[batch->count++] = halo;
        if (batch->count == kHalosPerBatch)
            closeBatch();
    }
    // Closes a last batch of fewer than 64; 130 visible halos make batches of 64, 64 and 2.
    closeBatch();
    if (jobCount == 0)
    {
        // Nothing was scheduled, so the block is still owned here.
        HaloBlockFree(block);
        return;
    }
    DynamicVBOChunkHandle chunk;
    // Hands over the block together with the function that frees it; only local values are used
    // from here on.
    device->ScheduleDynamicVBOGeometryJobs(&HaloVertexJob, &HaloBlockFree, block, jobs, jobCount, kPrimitiveTriangleStrip, &chunk);

    const Matrix4x4f savedView = device->GetViewMatrix(), savedWorld = device->GetWorldMatrix();
    // Without stereo the vertices are already in view space, and the camera's view would transform
    // them twice. Stereo vertices are in world space and still need it.
    if (!stereo)
        device->SetViewMatrix(Matrix4x4f::identity);
    device->SetWorldMatrix(Matrix4x4f::identity);
    SharedMaterialData* data = MaterialGetSharedData(*material);
    Shader* shader = data ? MaterialGetShader(*material) : nullptr;
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    RoziroVerPass* pass = form && form->GetSubShaderCount() > 0 ? form->GetActiveSubShader().GetPass(0) : nullptr;
    if (pass)
    {
        ShaderPropertySheet sheet(kMemTempAlloc, data->properties);
        const int32_t inputs = ApplyPassWithValues(*pass, 0, *data, shader, sheet, GetDefaultPassContext());
        DynamicVBO* vbo = device->GetDynamicVBO();
        // The job's vertices are in the chunk once the device has finished it.
        device->FinishDynamicVBOJob();
        if (inputs != -1 && vbo && chunk.chunk >= 0)
        {
            VertexDeclaration* declaration = s_HaloVertexFormat.Get()->GetVertexDeclaration(*device, kHaloChannels, nullptr);
            // One range covers the vertices of all the batches, drawn as a single strip.
            const DynamicVBODrawRange params = {sizeof(FlareVertex), 0, totalVertices, 0, 0};
            vbo->DrawChunk(chunk, static_cast<uint32_t>(inputs), kHaloChannels, declaration, &params, 1);
        }
    }
    // Comes after the property sheet built from this data has gone out of scope.
    if (data)
        data->Release();
    if (!stereo)
        device->SetViewMatrix(savedView);
    device->SetWorldMatrix(savedWorld);
}

HaloList& GetHaloList() { return GetRenderManager().GetHalos(); }
