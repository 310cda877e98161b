#pragma once
// The renderer component beside a particle system: how its particles are shaped, sorted and sized on
// screen, the meshes mesh particles use and the extra per-vertex values the shader receives. It does not
// simulate; each camera's preparation lets the geometry jobs write its particles into the dynamic vertex
// buffer, and its render nodes draw from there.
#include <cstdint>

#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleVertexStreams.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Transform/Transform.h"

class MeshVertexFormat;
class ParticleSystem;
class RendererScene;

enum ParticleMaskInteraction : int32_t
{
    kParticleMaskNone = 0,
    kParticleMaskVisibleInside = 1,
    kParticleMaskVisibleOutside = 2,
};

// Sub-draws of mesh particles under the 16-bit index limit.
struct MeshParticleDrawRecord
{
    uint16_t meshCount = 0;
    uint16_t subDrawCount = 0;
    uint32_t largestVertexCount = 0;
    uint32_t particleEnd[kMaxMeshBatches] = {};
    uint32_t vertexEnd[kMaxMeshBatches] = {};
    uint32_t indexEnd[kMaxMeshBatches] = {};
    MeshParticleEntry meshes[4];
};

// What every render node of the renderer copies.
struct ParticleRenderData
{
    DynamicVBOChunkHandle chunk;
    int32_t firstVertexByte = 0;
    int32_t firstIndexByte = 0;
    uint32_t particleCount = 0;
    MeshParticleDrawRecord meshDraws;
    MeshVertexFormat* vertexFormat = nullptr;
    int32_t vertexStride = 0;
    DynamicVBOChunkHandle trailChunk;
    int32_t trailVertexCount = 0;
    int32_t trailFirstVertexByte = 0;
    uint8_t litTrails = 0;
};

class ParticleSystemRenderer : public Renderer
{
    ORVIX_DECLARE_OBJECT(ParticleSystemRenderer, Renderer)
public:
    ~ParticleSystemRenderer() override;
    static void InitializeClass();
    static void CleanupClass();

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void BecameVisible() override;
    void BecameInvisible() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void CacheMeshes();
    void ApplyMaskInteraction();
    void OnMeshDeleted(Mesh* mesh);
    // World matrix, bounds (the system's box, mapped into the frame its scaling mode gives) and the
    // motion-vector matrices after the transform changed.
    void ApplyTransformChange(RendererJobData& data, const Transform& transform);
    // Rebuilds the vertex layout when what it is built from changed: the custom flag, the render mode, the
    // stream list (custom), or the first mesh's channels (default mesh layout).
    void BuildVertexLayout();
    // Plans the mesh sub-draws for the system's particles, visited in the given draw order (storage order
    // when null), and takes the mesh references the job releases; false when nothing can be drawn.
    bool ComputeMeshParticleDraws(MeshParticleDrawRecord& record, const ParticleStorage& particles, const ParticleSortRecord* order = nullptr);
    // Whether the sub-draws of that many particles can close at other particles when they are drawn in
    // another order: meshes that differ in vertex or triangle count, more vertices than one sub-draw holds.
    bool MeshDrawsDependOnOrder(uint32_t particleCount) const;
    // The settings block a geometry job copies.
    void FillSettings(ParticleRendererSettings& settings) const;

    // Serialized settings.
    uint16_t m_RenderMode = 0;
    uint16_t m_SortMode = 0;
    float m_MinParticleSize = 0.0f;
    float m_MaxParticleSize = 0.5f;
    float m_CameraVelocityScale = 0.0f;
    float m_VelocityScale = 0.0f;
    float m_LengthScale = 2.0f;
    float m_SortingFudge = 0.0f;
    float m_NormalDirection = 1.0f;
    int32_t m_RenderAlignment = 0;
    Vector3f m_Pivot = Vector3f(0, 0, 0);
    bool m_UseCustomVertexStreams = false;
    uint8_t m_VertexStreams[kParticleStreamListBytes];
    PPtr<Mesh> m_Meshes[4];
    int32_t m_MaskInteraction = 0;

    // Run-time state.
    uint8_t m_LayoutCustomFlag = 1;
    uint8_t m_LayoutRenderMode = 0xFF;
    ParticleVertexLayout m_Layout;
    float m_MaxMeshExtent = 0.0f;
    Mesh* m_CachedMeshes[4] = {};
    MeshUserNode m_MeshUserLinks[4];
    dynamic_array<uint16_t> m_StripTriangles[4];
    int32_t m_TrailBatchMarker = 0;
    ParticleRenderData m_RenderData;

    // The leading cached meshes that have vertices (the ones mesh particles use), and a cached mesh's
    // 16-bit index count (its strip converted to triangles when it has one).
    int32_t DrawableMeshCount() const;
    uint32_t MeshIndexCount(int32_t mesh) const;

    // The system on the same game object, or null.
    ParticleSystem* GetParticleSystem() const;

private:
    void ResetToDefaults();
};

// The particle renderers' transform-change callback: each transform's renderer takes its matrices and bounds.
void ParticleRenderersTransformChanged(RendererJobData& data, const TransformAccess* nodes, const uint64_t* bits, uint32_t count);

// The world-to-local map of a renderer under the hierarchy scaling mode: the inverse of the world matrix, or
// for a nearly singular one (a zero scale axis) its pseudo-inverse, so a flattened system keeps finite bounds.
Matrix4x4f InverseForParticleBounds(const Matrix4x4f& world);

// The stream ids an old bit mask of stored version 2 or lower stands for.
int32_t ConvertLegacyVertexStreamMask(int32_t mask, uint8_t list[kParticleStreamListBytes]);

// Converts a triangle strip into a triangle list through the meshes' strip conversion (degenerate
// triangles dropped, winding kept); returns the index count written (out holds 3 x (count - 2)).
uint32_t ConvertStripToTriangles(const uint16_t* strip, uint32_t count, uint16_t* out);

// Per-camera preparation: syncs each system, builds layouts, fills the job records and schedules the
// geometry and trail jobs into the camera's dynamic vertex buffer chunks. Registered as the particle
// renderers' before-render callback.
void PrepareParticleRenderersForCamera(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera);
// The camera's view, velocity and size terms (the render loop's record).
using ParticleCameraValues = CameraRenderData;
void PrepareParticleRenderers(ParticleSystemRenderer* const* renderers, int32_t count, const ParticleCameraValues& camera);

// Fills the camera-dependent part of a job record (matrices, depth row, size limits, sheet tiles and sprite
// frames).
void SetupParticleCameraData(ParticleSystemRenderer& renderer, ParticleSystem& system, const ParticleCameraValues& camera, GeometryJobRecord& record);

// Waits for this frame's particle geometry jobs (the next update must not change particles they read).
void WaitForParticleGeometryJobs();

template<class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(4);
    const uint16_t renderModeBefore = m_RenderMode;
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        for (PPtr<Mesh>& mesh : m_Meshes)
            transfer.Transfer(mesh, "m_Mesh");
        return;
    }
    else
    {
        transfer.Transfer(m_RenderMode, "m_RenderMode");
        transfer.Transfer(m_SortMode, "m_SortMode");
        transfer.Transfer(m_MinParticleSize, "m_MinParticleSize");
        transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
        transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
        transfer.Transfer(m_VelocityScale, "m_VelocityScale");
        transfer.Transfer(m_LengthScale, "m_LengthScale");
        transfer.Transfer(m_SortingFudge, "m_SortingFudge");
        transfer.Transfer(m_NormalDirection, "m_NormalDirection");
        transfer.Transfer(m_RenderAlignment, "m_RenderAlignment");
        StoredVector3f pivot = {m_Pivot.x, m_Pivot.y, m_Pivot.z};
        transfer.Transfer(pivot, "m_Pivot", 0x200000);
        m_Pivot = Vector3f(pivot.x, pivot.y, pivot.z);
        transfer.Transfer(m_UseCustomVertexStreams, "m_UseCustomVertexStreams", 0x800000);
        transfer.Align();
        dynamic_array<uint8_t> streams(kMemTempAlloc);
        if constexpr (!TransferFunction::IsReading())
            for (int32_t i = 0; i < kParticleStreamListMax && m_VertexStreams[i] != kParticleStreamListEnd; ++i)
                streams.push_back(m_VertexStreams[i]);
        transfer.Transfer(streams, "m_VertexStreams");
        transfer.Align();
        if constexpr (TransferFunction::IsReading())
        {
            bool present = true;
            if constexpr (TransferFunction::IsConvertingRead())
                present = transfer.DidReadLastProperty();
            // A longer stored list keeps its first 45 ids.
            if (present)
                CopyParticleStreamList(m_VertexStreams, streams.data(), static_cast<int32_t>(streams.size()));
        }
        transfer.Transfer(m_Meshes[0], "m_Mesh");
        transfer.Transfer(m_Meshes[1], "m_Mesh1");
        transfer.Transfer(m_Meshes[2], "m_Mesh2");
        transfer.Transfer(m_Meshes[3], "m_Mesh3");
        if constexpr (TransferFunction::IsConvertingRead())
        {
            if (transfer.IsVersionSmallerOrEqual(3) && m_RenderMode == kParticleRenderMesh)
                m_RenderAlignment = kParticleAlignLocal;
            if (transfer.IsVersionSmallerOrEqual(3) && m_RenderMode == kParticleRenderStretched)
                m_Pivot = m_Pivot * 0.5f;
            if (transfer.IsVersionSmallerOrEqual(2))
            {
                int32_t mask = 27;
                transfer.Transfer(mask, "m_VertexStreamMask");
                ConvertLegacyVertexStreamMask(mask, m_VertexStreams);
                if (transfer.IsVersionSmallerOrEqual(1) && mask != 27)
                    m_UseCustomVertexStreams = true;
            }
        }
        transfer.Transfer(m_MaskInteraction, "m_MaskInteraction");
    }
    if constexpr (TransferFunction::IsReading())
        if (m_RenderMode != renderModeBefore)
            m_LayoutCustomFlag = m_UseCustomVertexStreams ? 0 : 1;
}
