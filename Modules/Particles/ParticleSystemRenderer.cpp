/*
 * Draws particle systems and keeps what their drawing needs: settings, usable meshes, vertex
 * layout and bounds. Node preparation copies the renderer's current render data into memory of the
 * queue and picks the draw functions by mesh mode and mask; those functions later read only that
 * copy and issue ranges of the dynamic vertex buffer, trails before particles. Transform changes
 * arrive through a scene callback that refreshes bounds and matrices. The stencil states for masks
 * are shared by all renderers and follow the life of the graphics device. The class start-up
 * registers these callbacks and the clean-up removes them.
 */
#include "Modules/Particles/ParticleSystemRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Meshes/VertexChannelLayout.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Player/PluginEvents.h"


namespace
{
// Stencil states per mask interaction: none, visible inside a mask (stencil >= 1), outside (stencil 0).
const GfxStencilStateDesc kMaskStencil[3] = {
    {0, 0xFF, 0xFF, 0, 8, 0, 0, 0, 8, 0, 0, 0},
    {1, 0xFF, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0},
    {1, 0xFF, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0},
};
// Indexed like kMaskStencil. Entry 0 also tells whether the states have been made, and serves to
// undo a mask after drawing.
const DeviceStencilState* s_MaskStates[3] = {};

// Made once the device exists and forgotten when it goes, so a later device never sees the old handles.
void CreateMaskStencilStates()
{
    GfxDevice* device = GetGfxDevicePtr();
    // Both the graphics start-up callback and the device event lead here; whichever comes second
    // finds the states made and leaves them.
    if (device == nullptr || s_MaskStates[0] != nullptr)
        return;
    for (int32_t mode = 0; mode < 3; ++mode)
        s_MaskStates[mode] = device->CreateStencilState(kMaskStencil[mode]);
}

void ReleaseMaskStencilStates()
{
    // Only the pointers are dropped; no call goes to the device, which is shutting down.
    for (const DeviceStencilState*& s : s_MaskStates)
        s = nullptr;
}

void OnMaskDeviceEvent(int32_t eventType)
{
    if (eventType == kNativePluginDeviceInitialize)
        CreateMaskStencilStates();
    else if (eventType == kNativePluginDeviceShutdown)
        ReleaseMaskStencilStates();
}

// Null while no device holds the states: the draw then goes without a stencil test.
const DeviceStencilState* MaskStencilState(int32_t mode) { return mode >= 0 && mode <= 2 ? s_MaskStates[mode] : nullptr; }

// The name is resolved on the first call and kept for all later ones.
ShaderPropertyName MaskPropertyName()
{
    static ShaderPropertyName name = kShaderPropertyNameUnset;
    if (name == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(name, "_MaskInteractionEnabled");
    return name;
}

// The node's copy: the renderer's render data followed by its render mode.
struct ParticleNodeData
{
    // A copy and not a pointer, so that changes to the renderer after preparation do not reach a
    // draw already queued.
    ParticleRenderData data;
    int32_t renderMode;
};

const uint8_t kLegacyMaskStreams[14][3] = {
    {0}, {1}, {2}, {3}, {4, 5}, {5, 8, 9}, {10, 11}, {14, 12}, {16, 15}, {19, 31}, {21, 22}, {34}, {38}, {25, 27},
};
// The counts are needed because unused places in a row above hold 0, which is itself a stream
// number: row 0 means one stream 0, not three.
const uint8_t kLegacyMaskStreamCounts[14] = {1, 1, 1, 1, 2, 3, 2, 2, 2, 2, 2, 1, 1, 2};

MeshVertexFormat* TrailVertexFormat(bool lit, uint32_t& channels)
{
    VertexChannelsInfo info;
    LineVertexChannels(lit, info, channels);
    return MeshVertexFormatManagerGetFormat(info);
}

// The channels a draw binds are the applied pass's inputs, not the layout's: the GL program numbers its
// attribute locations over the inputs it reads, so binding over the layout (which carries normals the
// pass may skip) shifts every later attribute onto its neighbour's data. Missing inputs come from the
// device's default streams.
uint32_t PassChannels(uint32_t available)
{
    const int32_t applied = GetAppliedPassChannels();
    // A negative value means that no pass tells its inputs; all channels of the layout are bound
    // then.
    return applied >= 0 ? static_cast<uint32_t>(applied) : available;
}

void DrawParticleChunk(DynamicVBO& vbo, GfxDevice& device, DynamicVBOChunkHandle chunk, MeshVertexFormat& format,
    const DynamicVBODrawRange* items, int32_t count)
{
    const uint32_t available = format.GetChannelMask();
    const uint32_t required = PassChannels(available);
    vbo.DrawChunk(chunk, required, available, format.GetVertexDeclaration(device, required, nullptr), items, count);
}

void ApplyNodeProperties(const RenderNode& node, GfxDevice& device)
{
    if (node.propertySheet)
        device.SetShaderPropertiesCopied(*node.propertySheet);
}

// Draws of one batch (nodes sharing a batch key and mask interaction); nodeAt gives the entries' nodes.
template<bool MeshMode, int32_t Mask, class NodeAt>
void DrawParticleNodes(const NodeAt& nodeAt, const RenderNodeDrawEntry* entries, int32_t count, GfxDevice& device)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr || count <= 0)
        return;
    // The camera's geometry jobs end (and their chunk is handed back) before its vertices are read.
    device.FinishDynamicVBOJob();
    // With the identity here, the positions in the vertex buffer are taken as world positions.
    device.SetWorldMatrix(Matrix4x4f::identity);
    // Mask is a template argument, so an unmasked draw changes no stencil state. The states may be
    // missing without a device event, and the draw then goes on untested.
    if (Mask == 1 || Mask == 2)
        if (const DeviceStencilState* state = MaskStencilState(Mask))
            device.SetStencilState(state, 1);
    dynamic_array<DynamicVBODrawRange> items(kMemTempAlloc);
    items.reserve(static_cast<size_t>(count) * 2);

    // Trails (the second material slot).
    const ParticleNodeData* trailSource = nullptr;
    for (int32_t e = 0; e < count; ++e)
    {
        // This loop takes the entries of material slot 1, and the second loop takes all others, so
        // each entry is looked at for one kind of geometry only.
        if (entries[e].subset != 1)
            continue;
        const ParticleNodeData* d = static_cast<const ParticleNodeData*>(nodeAt(entries[e].nodeIndex).customData);
        // A negative chunk index means that no geometry was written for this node.
        if (d == nullptr || d->data.particleCount == 0 || d->data.trailVertexCount <= 0 || d->data.trailChunk.chunk < 0)
            continue;
        // The first node with trails supplies the chunk and the vertex format for every range
        // collected here, so the nodes of one batch have to share them.
        if (trailSource == nullptr)
            trailSource = d;
        const uint32_t stride = d->data.litTrails ? kLineVertexStrideLit : kLineVertexStrideUnlit;
        // Index offset and index count are 0: trails are drawn from their vertices alone.
        items.push_back(DynamicVBODrawRange{
            stride, static_cast<uint32_t>(d->data.trailFirstVertexByte), static_cast<uint32_t>(d->data.trailVertexCount), 0, 0});
    }
    if (trailSource && !items.empty())
    {
        uint32_t channels = 0;
        MeshVertexFormat* format = TrailVertexFormat(trailSource->data.litTrails != 0, channels);
        DrawParticleChunk(*vbo, device, trailSource->data.trailChunk, *format, items.data(), static_cast<int32_t>(items.size()));
    }
    // The same array is used again; without this the trail ranges would be drawn a second time as
    // particles.
    items.clear();

    const ParticleNodeData* first = nullptr;
    for (int32_t e = 0; e < count; ++e)
    {
        if (entries[e].subset == 1)
            continue;
        const RenderNode& node = nodeAt(entries[e].nodeIndex);
        const ParticleNodeData* d = static_cast<const ParticleNodeData*>(node.customData);
        if (d == nullptr || d->data.particleCount == 0 || d->data.chunk.chunk < 0 || d->data.vertexFormat == nullptr)
            continue;
        const ParticleRenderData& rd = d->data;
        const uint32_t stride = static_cast<uint32_t>(rd.vertexStride);
        if constexpr (MeshMode)
        {
            // Mesh draws go out node by node, so each one uses the properties of its own node.
            ApplyNodeProperties(node, device);
            const MeshParticleDrawRecord& m = rd.meshDraws;
            for (uint32_t j = 0; j < m.subDrawCount; ++j)
            {
                // The record stores running ends, so a sub-draw starts where the one before ended.
                // With vertexEnd 60000 and 90000, sub-draw 1 starts at vertex 60000 and has 30000
                // vertices. Indices take two bytes each, hence the factor 2 in the byte offset.
                const uint32_t v0 = j ? m.vertexEnd[j - 1] : 0, i0 = j ? m.indexEnd[j - 1] : 0;
                const DynamicVBODrawRange p = {stride, static_cast<uint32_t>(rd.firstVertexByte) + stride * v0, m.vertexEnd[j] - v0,
                    static_cast<uint32_t>(rd.firstIndexByte) + 2 * i0, m.indexEnd[j] - i0};
                DrawParticleChunk(*vbo, device, rd.chunk, *rd.vertexFormat, &p, 1);
            }
        }
        else
        {
            // This mode hides the particles only; the trails of the same node were drawn above.
            if (d->renderMode == kParticleRenderNone)
                continue;
            if (first == nullptr)
                first = d;
            ApplyNodeProperties(node, device);
            uint32_t firstVertexByte = static_cast<uint32_t>(rd.firstVertexByte);
            for (uint32_t done = 0; done < rd.particleCount;)
            {
                // The shared index list covers a limited number of quads, so a larger system is
                // cut into pieces. Each piece moves the vertex start on but begins again at the
                // same first index. Ten particles more than the limit give one full range and one
                // of 40 vertices and 60 indices.
                const uint32_t piece = std::min(rd.particleCount - done, kMaxQuadsPerIndexList);
                items.push_back(
                    DynamicVBODrawRange{stride, firstVertexByte, 4 * piece, static_cast<uint32_t>(rd.firstIndexByte), 6 * piece});
                firstVertexByte += 4 * piece * stride;
                done += piece;
            }
        }
    }
    if constexpr (!MeshMode)
        if (first && !items.empty())
        {
            // One call draws the ranges of all nodes, from the chunk and with the format of the
            // first. It runs after the loop, so the properties copied last are in force.
            DrawParticleChunk(*vbo, device, first->data.chunk, *first->data.vertexFormat, items.data(), static_cast<int32_t>(items.size()));
        }
    // Puts back the unmasked state with reference 0, so that later draws are not tested against
    // this mask.
    if (Mask == 1 || Mask == 2)
        if (const DeviceStencilState* state = MaskStencilState(0))
            device.SetStencilState(state, 0);
}

template<bool MeshMode, int32_t Mask>
void DrawParticleBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    DrawParticleNodes<MeshMode, Mask>(
        [&queue](uint32_t index) -> const RenderNode& { return queue.GetNode(index); }, batch.entries, batch.count, device);
}

// A node prepared on a job worker reaches its camera's queue at an index of its own later: the single draw
// takes the node as it is.
template<bool MeshMode, int32_t Mask>
void DrawParticleNode(const RenderNode& node, int32_t subset, GfxDevice& device)
{
    // The index 0 is a filler: the lambda below returns the given node whatever index it is asked
    // for.
    const RenderNodeDrawEntry entry = {0, static_cast<uint32_t>(subset)};
    DrawParticleNodes<MeshMode, Mask>([&node](uint32_t) -> const RenderNode& { return node; }, &entry, 1, device);
}

// Mesh variants take places 0 to 2 and quad variants 3 to 5, each in the order of the mask. The
// single draws and the index computed in PrepareParticleRenderNode depend on this order.
const RenderNodeDrawBatchFunction kBatchDraws[6] = {&DrawParticleBatch<true, 0>, &DrawParticleBatch<true, 1>, &DrawParticleBatch<true, 2>,
    &DrawParticleBatch<false, 0>, &DrawParticleBatch<false, 1>, &DrawParticleBatch<false, 2>};
const RenderNodeDrawFunction kSingleDraws[6] = {&DrawParticleNode<true, 0>, &DrawParticleNode<true, 1>, &DrawParticleNode<true, 2>,
    &DrawParticleNode<false, 0>, &DrawParticleNode<false, 1>, &DrawParticleNode<false, 2>};

bool PrepareParticleRenderNode(BaseRenderer& base, RenderNode& node, RenderNodeJobContext& queue)
{
    ParticleSystemRenderer& renderer = static_cast<ParticleSystemRenderer&>(base);
    ParticleNodeData* d = static_cast<ParticleNodeData*>(queue.Allocate(sizeof(ParticleNodeData)));
    // Without memory for the copy the node is reported as not prepared.
    if (d == nullptr)
        return false;
    d->data = renderer.m_RenderData;
    d->renderMode = renderer.m_RenderMode;
    node.customData = d;
    node.sortOffset = renderer.m_SortingFudge;
    // A stored value may lie outside the enumeration; unclamped it would read past the function
    // tables. A billboard with mask 2 gets index 5, the last entry.
    const int32_t mask = std::clamp(renderer.m_MaskInteraction, 0, 2);
    const int32_t index = renderer.m_RenderMode == kParticleRenderMesh ? mask : mask + 3;
    node.drawCallback = kSingleDraws[index];
    node.drawBatchCallback = kBatchDraws[index];
    const uint32_t key = static_cast<uint32_t>(renderer.m_Layout.streamListHash ^ renderer.m_TrailBatchMarker);
    // The key fills the upper 32 bits and bit 0 is set: key 0x12 gives 0x0000001200000001. The
    // trail marker is mixed in so that it separates batches as the stream list does.
    node.batchingFlags = (static_cast<uint64_t>(key) << 32) | 1u;
    // The node's data is plain memory from the queue, so the node has nothing of its own to free.
    node.cleanupCallback = nullptr;
    return true;
}

void RegisterParticleRendererCallbacks()
{
    // The node only copies what the renderer's camera preparation left, so jobs may prepare it as well.
    RegisterRenderNodeCallbacks(kRendererParticleSystem, &PrepareRenderNodesOnMainThread<&PrepareParticleRenderNode>,
        &PrepareRenderNodesInJob<&PrepareParticleRenderNode>);
}
} // namespace

int32_t ConvertLegacyVertexStreamMask(int32_t mask, uint8_t list[kParticleStreamListBytes])
{
    // The whole list is filled with the end marker first, so whatever follows the written streams
    // already terminates it.
    memset(list, kParticleStreamListEnd, kParticleStreamListBytes);
    int32_t n = 0;
    for (int32_t bit = 0; bit < 14; ++bit)
        if (mask & (1 << bit))
            for (int32_t k = 0; k < kLegacyMaskStreamCounts[bit] && n < kParticleStreamListMax; ++k)
                list[n++] = kLegacyMaskStreams[bit][k];
    return n;
}

// The output needs room for three indices per triangle that CountTrianglesInStrip reports, and the
// return value is that number of indices.
uint32_t ConvertStripToTriangles(const uint16_t* strip, uint32_t count, uint16_t* out)
{
    StripToTriangles(strip, count, out);
    return 3u * static_cast<uint32_t>(CountTrianglesInStrip(strip, count));
}

ParticleSystemRenderer::ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererParticleSystem, label, mode)
{
    ResetToDefaults();
}

ParticleSystemRenderer::~ParticleSystemRenderer()
{
    for (dynamic_array<uint16_t>& strip : m_StripTriangles)
        strip = dynamic_array<uint16_t>(strip.get_label());
}

void ParticleSystemRenderer::ResetToDefaults()
{
    m_RenderMode = 0;
    m_SortMode = 0;
    m_MinParticleSize = 0.0f;
    m_MaxParticleSize = 0.5f;
    m_CameraVelocityScale = 0.0f;
    m_VelocityScale = 0.0f;
    m_LengthScale = 2.0f;
    m_SortingFudge = 0.0f;
    m_NormalDirection = 1.0f;
    m_RenderAlignment = 0;
    m_Pivot = Vector3f(0, 0, 0);
    m_UseCustomVertexStreams = false;
    SetDefaultParticleStreams(m_VertexStreams);
    m_MaskInteraction = 0;
    // Set against m_UseCustomVertexStreams on purpose of the comparison in BuildVertexLayout: 1
    // against false differs, so the next call builds the layout anew.
    m_LayoutCustomFlag = 1;
    memset(m_Layout.activeStreams, kParticleStreamListEnd, kParticleStreamListBytes);
}

void ParticleSystemRenderer::InitializeClass()
{
    // Meshes in use notify this renderer through the user links made in CacheMeshes; the cached
    // pointer is dropped before it could dangle.
    GetMessageHandler().RegisterCallback(TypeOf(ParticleSystemRenderer), kDidModifyMeshDelete,
        [](Component* receiver, int32_t, MessageData& data) {
            static_cast<ParticleSystemRenderer*>(receiver)->OnMeshDeleted(reinterpret_cast<Mesh*>(data.payload));
        },
        TypeOf(Mesh));
    RegisterParticleRendererCallbacks();
    RendererSceneRegisterTypeCallbacks(kRendererParticleSystem, &ParticleRenderersTransformChanged, &RendererJobDataCreate, &RendererJobDataCreateForOne,
        &RendererJobDataRelease);
    // Covers a device that is already up when graphics start-up ends; the device event covers
    // those that come later.
    GetEngineCallbacks().afterEngineInitGraphics.Register(&CreateMaskStencilStates);
    GetEngineCallbacks().deviceEvent.Register(&OnMaskDeviceEvent);
}

void ParticleSystemRenderer::CleanupClass()
{
    // Removed only if the registered function is still this one, so a registration made by someone
    // else stays.
    if (GetRenderNodePrepareFunction(kRendererParticleSystem) == &PrepareRenderNodesOnMainThread<&PrepareParticleRenderNode>)
        RegisterRenderNodeCallbacks(kRendererParticleSystem, nullptr, nullptr);
    RendererSceneUnregisterTypeCallbacks(kRendererParticleSystem);
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&CreateMaskStencilStates);
    GetEngineCallbacks().deviceEvent.Unregister(&OnMaskDeviceEvent);
    // With the device event unregistered no shutdown notice will arrive any more, so the pointers
    // are dropped here.
    ReleaseMaskStencilStates();
}

void ParticleSystemRenderer::ReleaseBeforeDestroy()
{
    // The links are members of this object; a mesh that still listed them would keep pointers into
    // freed memory.
    for (MeshUserNode& link : m_MeshUserLinks)
        link.Unlink();
    Super::ReleaseBeforeDestroy();
}

void ParticleSystemRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Slot 0 draws the particles, slot 1 the trails.
    if (GetMaterialCount() <= 1)
        SetMaterialCount(2);
    CacheMeshes();
    ApplyMaskInteraction();
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // The comparison is written so that NaN fails it and becomes 0. The next line works likewise:
    // a NaN maximum, or one below the minimum, takes the minimum, so 0.8 and 0.5 end as 0.8 and
    // 0.8.
    m_MinParticleSize = m_MinParticleSize > 0.0f ? m_MinParticleSize : 0.0f;
    m_MaxParticleSize = m_MinParticleSize < m_MaxParticleSize ? m_MaxParticleSize : m_MinParticleSize;
    m_NormalDirection = m_NormalDirection < 0.0f ? 0.0f : std::min(m_NormalDirection, 1.0f);
    // A NaN passes through the clamp above, because every comparison with it is false; only this
    // test of the value against itself catches it.
    if (!(m_NormalDirection == m_NormalDirection))
        m_NormalDirection = 1.0f;
}

void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    ResetToDefaults();
}

void ParticleSystemRenderer::SmartReset()
{
    Super::SmartReset();
    ResetToDefaults();
}

ParticleSystem* ParticleSystemRenderer::GetParticleSystem() const
{
    GameObject* go = GetGameObjectPtr();
    return go ? go->QueryComponent<ParticleSystem>() : nullptr;
}

void ParticleSystemRenderer::BecameVisible()
{
    Super::BecameVisible();
    if (ParticleSystem* system = GetParticleSystem())
        ParticleSystemLeaveCulled(*system);
}

void ParticleSystemRenderer::BecameInvisible()
{
    Super::BecameInvisible();
    // Only a system whose state follows from its settings may stop while unseen.
    if (ParticleSystem* system = GetParticleSystem())
        ParticleSystemTryCull(*system);
}

namespace
{
// Cyclic Jacobi rotations on a symmetric 3 x 3 matrix: a ends diagonal (the eigenvalues), v holds the
// eigenvectors as columns. Doubles, so that squared singular values near the cut-off stay apart from 0.
void SymmetricEigen3(double a[3][3], double v[3][3])
{
    // The eigenvectors start as the identity and gather each rotation that is applied to the
    // matrix.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v[r][c] = r == c ? 1.0 : 0.0;
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 32; ++sweep)
    {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double diagonal = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        // Both sums hold squares, so the limit means off-diagonal entries about 1e-16 of the
        // diagonal, near the precision of a double. The sweep count bounds the loop if that is not
        // reached.
        if (off <= 1e-32 * diagonal || off == 0.0)
            break;
        for (const int* pair : kPairs)
        {
            const int p = pair[0], q = pair[1];
            // An entry that is already zero needs no rotation, and would be the divisor in the
            // next step.
            if (a[p][q] == 0.0)
                continue;
            const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
            // Takes the smaller of the two possible tangents, which keeps the rotation within 45
            // degrees. With 2 and 2 on the diagonal and 1 beside it, theta is 0, t is 1, and the
            // diagonal becomes 1 and 3.
            const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
            for (int k = 0; k < 3; ++k)
            {
                const double kp = a[k][p], kq = a[k][q];
                a[k][p] = c * kp - s * kq;
                a[k][q] = s * kp + c * kq;
            }
            // The rows are turned after the columns and from their results; both together keep the
            // matrix symmetric and its eigenvalues unchanged.
            for (int k = 0; k < 3; ++k)
            {
                const double pk = a[p][k], qk = a[q][k];
                a[p][k] = c * pk - s * qk;
                a[q][k] = s * pk + c * qk;
            }
            for (int k = 0; k < 3; ++k)
            {
                const double kp = v[k][p], kq = v[k][q];
                v[k][p] = c * kp - s * kq;
                v[k][q] = s * kp + c * kq;
            }
        }
    }
}

// n = U S V^T gives n+ = sum over the singular values above the cut-off of v_i (n v_i)^T / s_i^2.
void PseudoInverse3(const float n[3][3], float out[3][3])
{
    double b[3][3], v[3][3];
    // This is the transpose of n times n: symmetric, with the squared singular values of n as its
    // eigenvalues.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            b[r][c] = double(n[0][r]) * n[0][c] + double(n[1][r]) * n[1][c] + double(n[2][r]) * n[2][c];
    SymmetricEigen3(b, v);
    double result[3][3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const double squared = b[i][i];
        // The negated test also skips NaN. Leaving a flattened axis out gives zeros for it, where
        // dividing by its square would give huge or infinite entries.
        if (!(squared >= 1e-12)) // singular value below 1e-6 counts as zero
            continue;
        double nv[3];
        for (int r = 0; r < 3; ++r)
            nv[r] = n[r][0] * v[0][i] + n[r][1] * v[1][i] + n[r][2] * v[2][i];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                result[r][c] += v[r][i] * nv[c] / squared;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = static_cast<float>(result[r][c]);
}
} // namespace

// Inverts the 3 x 3 part after taking out a common scale, and falls back to a pseudo-inverse where
// an axis has collapsed. A uniform scale of 2 has a square sum of 12, a mean of 4 and s = 2; the
// normalised matrix is the identity and the result scales by 0.5.
Matrix4x4f InverseForParticleBounds(const Matrix4x4f& world)
{
    float sum = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            sum += world.Get(r, c) * world.Get(r, c);
    // Normalised by the root-mean-square axis length, the determinant test does not depend on the scale.
    const float mean = sum / 3.0f;
    // An all but zero matrix keeps a divisor of 1, which avoids a division by zero; the
    // pseudo-inverse then returns zeros.
    const float s = mean < 1e-30f ? 1.0f : std::sqrt(mean);
    float n[3][3], inverse[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            n[r][c] = world.Get(r, c) / s;
    // The cofactors of the first row serve twice: for the determinant and as the first column of
    // the inverse.
    const float c00 = n[1][1] * n[2][2] - n[1][2] * n[2][1];
    const float c01 = n[1][2] * n[2][0] - n[1][0] * n[2][2];
    const float c02 = n[1][0] * n[2][1] - n[1][1] * n[2][0];
    const float det = n[0][0] * c00 + n[0][1] * c01 + n[0][2] * c02;
    // With scales 1, 1 and 0 the determinant is 0, and dividing by it would spoil the bounds; the
    // other branch still inverts the two remaining axes.
    if (std::fabs(det) > 1e-6f)
    {
        const float k = 1.0f / det;
        inverse[0][0] = c00 * k;
        inverse[1][0] = c01 * k;
        inverse[2][0] = c02 * k;
        inverse[0][1] = (n[0][2] * n[2][1] - n[0][1] * n[2][2]) * k;
        inverse[1][1] = (n[0][0] * n[2][2] - n[0][2] * n[2][0]) * k;
        inverse[2][1] = (n[0][1] * n[2][0] - n[0][0] * n[2][1]) * k;
        inverse[0][2] = (n[0][1] * n[1][2] - n[0][2] * n[1][1]) * k;
        inverse[1][2] = (n[0][2] * n[1][0] - n[0][0] * n[1][2]) * k;
        inverse[2][2] = (n[0][0] * n[1][1] - n[0][1] * n[1][0]) * k;
    }
    else
        PseudoInverse3(n, inverse);
    Matrix4x4f out = Matrix4x4f::identity;
    // The matrix was divided by s before it was inverted, so its inverse has to be divided by s
    // once more.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.Get(r, c) = inverse[r][c] / s;
    const Vector3f position(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
    // Uses the 3 x 3 part just written, so that the result takes the world position back to the
    // origin.
    for (int r = 0; r < 3; ++r)
        out.Get(r, 3) = -(out.Get(r, 0) * position.x + out.Get(r, 1) * position.y + out.Get(r, 2) * position.z);
    return out;
}

void ParticleRenderersTransformChanged(RendererJobData& data, const TransformAccess* nodes, const uint64_t*, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // A place in the hierarchy may have no transform, and its object may have no particle
        // renderer; both are passed over.
        Transform* transform = nodes[i].hierarchy->transforms[nodes[i].index];
        GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
        if (ParticleSystemRenderer* renderer = go ? go->QueryComponent<ParticleSystemRenderer>() : nullptr)
            renderer->ApplyTransformChange(data, *transform);
    }
}

void ParticleSystemRenderer::ApplyTransformChange(RendererJobData& data, const Transform& transform)
{
    Matrix4x4f world;
    TransformGetLocalToWorldMatrix(transform, world);
    // Forces the bottom row of an affine matrix, so that stray values there cannot reach the
    // stored matrices or the inverse.
    world.Get(3, 0) = world.Get(3, 1) = world.Get(3, 2) = 0.0f;
    world.Get(3, 3) = 1.0f;
    if (ParticleSystem* system = GetParticleSystem())
    {
        Vector3f centre, extent;
        ParticleSystemGetBoundsCentreExtent(*system, centre, extent);
        m_WorldAABB = AABB(centre, extent);
        // Only the hierarchy mode scales the particles with the transform; the others draw them unscaled.
        const Matrix4x4f toLocal =
            system->GetScalingMode() == kParticleScalingHierarchy ? InverseForParticleBounds(world) : TransformGetWorldToLocalMatrixNoScale(transform);
        Vector3f e(0, 0, 0);
        // Absolute values give the box that encloses the turned one. With signs, a quarter turn
        // about z could make an extent negative; as it is, extents 3, 1, 1 become 1, 3, 1.
        for (int r = 0; r < 3; ++r)
            e[r] = std::fabs(toLocal.Get(r, 0)) * extent.x + std::fabs(toLocal.Get(r, 1)) * extent.y + std::fabs(toLocal.Get(r, 2)) * extent.z;
        m_LocalAABB = AABB(toLocal.MultiplyPoint3(centre), e);
    }
    else
    {
        // Without a system the bounds shrink to a point at the object's position.
        m_WorldAABB = AABB(Vector3f(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3)), Vector3f(0, 0, 0));
        m_LocalAABB = ZeroAABB;
    }
    data.BoundsOf(m_SceneHandle) = m_WorldAABB;
    const int32_t frame = data.frameCounter;
    // The previous matrix moves on once per frame: further changes in the same frame keep the
    // matrix from before that frame. Both tests must run before m_UpdateFrame and m_WorldMatrix
    // are overwritten.
    if (m_UpdateFrame != frame)
        m_PreviousWorldMatrix = m_WorldMatrix;
    // On the very first update there is no earlier matrix, so the current one is taken and the
    // object does not seem to have moved.
    if (m_UpdateFrame == -1)
        m_PreviousWorldMatrix = world;
    m_UpdateFrame = frame;
    m_WorldMatrix = world;
    m_TransformType = static_cast<uint32_t>(TransformGetWorldScaleKind(transform));
}

// Packs the usable meshes, those with exactly one submesh, to the front of the cache. Meshes A,
// none, B, none end up as A, B and two nulls. Slot a is never beyond slot i, so clearing slot i
// cannot remove a mesh already packed.
void ParticleSystemRenderer::CacheMeshes()
{
    m_MaxMeshExtent = 0.0f;
    // All links are taken off before new ones are made, because a link may pass to another mesh.
    for (MeshUserNode& link : m_MeshUserLinks)
        link.Unlink();
    int32_t a = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        m_CachedMeshes[i] = nullptr;
        Mesh* mesh = m_Meshes[i];
        if (mesh == nullptr || mesh->GetSubMeshCount() != 1)
        {
            m_StripTriangles[i] = dynamic_array<uint16_t>(m_StripTriangles[i].get_label());
            continue;
        }
        m_CachedMeshes[a] = mesh;
        m_StripTriangles[a] = dynamic_array<uint16_t>(m_StripTriangles[a].get_label());
        const SubMesh& sub = mesh->GetSubMesh(0);
        // Strips become triangle lists because the sub-draws join the indices of many particles in
        // one list. Fewer than three indices form no triangle, and the array stays empty.
        if (sub.topology == kMeshTopologyTriangleStrip && sub.indexCount >= 3)
        {
            const uint16_t* strip = mesh->GetSubMeshIndexData(0);
            if (strip)
            {
                m_StripTriangles[a].resize_uninitialized(3 * static_cast<size_t>(CountTrianglesInStrip(strip, sub.indexCount)));
                StripToTriangles(strip, sub.indexCount, m_StripTriangles[a].data());
            }
        }
        bool linked = false;
        for (int32_t b = 0; b < a; ++b)
            linked |= m_CachedMeshes[b] == mesh;
        // A mesh used in several slots is linked once; OnMeshDeleted clears every slot that holds
        // it, so one notice is enough.
        if (!linked)
            mesh->AddUser(m_MeshUserLinks[a], this);
        m_MaxMeshExtent = std::max(m_MaxMeshExtent, Magnitude(mesh->GetLocalAABB().m_Extent));
        ++a;
    }
}

void ParticleSystemRenderer::OnMeshDeleted(Mesh* mesh)
{
    for (int32_t i = 0; i < 4; ++i)
        if (m_CachedMeshes[i] == mesh)
        {
            // This can leave a gap in the packed slots. DrawableMeshCount stops at it, so meshes
            // behind it are not drawn until CacheMeshes packs the slots again.
            m_CachedMeshes[i] = nullptr;
            m_MeshUserLinks[i].Unlink();
        }
}

void ParticleSystemRenderer::ApplyMaskInteraction()
{
    ShaderPropertySheet& sheet = GetWritablePropertySheet();
    sheet.SetFloat(MaskPropertyName(), 0, m_MaskInteraction != kParticleMaskNone ? 1.0f : 0.0f);
    // The hash is computed after the value is set, since it has to match the sheet's new contents.
    sheet.ComputeHash();
}

void ParticleSystemRenderer::BuildVertexLayout()
{
    const bool custom = m_UseCustomVertexStreams;
    // The layout is kept until one of its inputs changes: the custom flag, the render mode, the
    // stream list or, for default mesh layouts, the first mesh.
    bool rebuild = m_LayoutCustomFlag != static_cast<uint8_t>(custom) || m_LayoutRenderMode != m_RenderMode;
    ParticleMeshLayoutInfo mesh;
    if (Mesh* first = m_CachedMeshes[0])
    {
        mesh.present = true;
        const VertexData& v = first->GetVertexData();
        mesh.hasNormals = v.HasChannel(kShaderChannelNormal);
        mesh.hasTangents = v.HasChannel(kShaderChannelTangent);
        // Bit c stands for texture coordinate set c: a mesh with sets 0 and 1 gives a mask of 3.
        for (int32_t c = 0; c < 4; ++c)
            if (v.HasChannel(kShaderChannelTexCoord0 + c))
                mesh.texCoordMask |= 1u << c;
    }
    if (custom)
        rebuild |= memcmp(m_VertexStreams, m_Layout.activeStreams, kParticleStreamListBytes) != 0;
    else if (m_RenderMode == kParticleRenderMesh)
        rebuild = true; // the default mesh layout follows the first mesh, which may have changed channels
    // A missing format forces the first build even when the flags happen to agree.
    if (!rebuild && m_RenderData.vertexFormat)
        return;
    BuildRendererVertexLayout(m_VertexStreams, custom, m_RenderMode, mesh, m_Layout);
    m_LayoutCustomFlag = static_cast<uint8_t>(custom);
    m_LayoutRenderMode = static_cast<uint8_t>(m_RenderMode);
    // Format and stride go into the render data together, as the node copies both and the draw
    // computes its offsets from the stride.
    m_RenderData.vertexFormat = MeshVertexFormatManagerGetFormat(m_Layout.channels);
    m_RenderData.vertexStride = m_Layout.vertexStride;
}

void ParticleSystemRenderer::FillSettings(ParticleRendererSettings& s) const
{
    s.renderMode = m_RenderMode;
    s.sortMode = m_SortMode;
    s.minParticleSize = m_MinParticleSize;
    s.maxParticleSize = m_MaxParticleSize;
    s.cameraVelocityScale = m_CameraVelocityScale;
    s.velocityScale = m_VelocityScale;
    s.lengthScale = m_LengthScale;
    s.sortingFudge = m_SortingFudge;
    s.normalDirection = m_NormalDirection;
    s.renderAlignment = m_RenderAlignment;
    s.pivot = m_Pivot;
    s.useCustomVertexStreams = m_UseCustomVertexStreams;
    memcpy(s.storedStreams, m_VertexStreams, kParticleStreamListBytes);
    // The active streams, the stride and the texture coordinate count come from the built layout,
    // so BuildVertexLayout has to run before for them to be current.
    memcpy(s.activeStreams, m_Layout.activeStreams, kParticleStreamListBytes);
    s.customStride = m_Layout.blockBytes;
    s.uvChannelCount = m_Layout.uvStreamCount;
}

int32_t ParticleSystemRenderer::DrawableMeshCount() const
{
    int32_t n = 0;
    // Counts up to the first empty slot or mesh without vertices. Every index below the result is
    // therefore usable, even if good meshes beyond it are left out.
    while (n < 4 && m_CachedMeshes[n] && m_CachedMeshes[n]->GetVertexCount() != 0)
        ++n;
    return n;
}

// The converted list replaces the mesh's own count for strips. The index must be below
// DrawableMeshCount, as the cached pointer is used untested.
uint32_t ParticleSystemRenderer::MeshIndexCount(int32_t m) const
{
    if (!m_StripTriangles[m].empty())
        return static_cast<uint32_t>(m_StripTriangles[m].size());
    return m_CachedMeshes[m]->GetIndexCount();
}

bool ParticleSystemRenderer::MeshDrawsDependOnOrder(uint32_t particleCount) const
{
    const int32_t n = DrawableMeshCount();
    if (n < 2)
        return false;
    // Sub-draws close at the same particles in any order when every particle adds the same counts, and
    // never close while the whole system stays under one sub-draw's vertex limit.
    bool alike = true;
    uint32_t largest = 0;
    for (int32_t m = 0; m < n; ++m)
    {
        const uint32_t v = m_CachedMeshes[m]->GetVertexCount();
        largest = std::max(largest, v);
        // Triangles are compared, not raw indices, because ComputeMeshParticleDraws drops an
        // incomplete triangle at the end.
        alike &= v == m_CachedMeshes[0]->GetVertexCount() && MeshIndexCount(m) / 3 == MeshIndexCount(0) / 3;
    }
    // The product is taken in 64 bits: 100000 particles of 60000 vertices make 6e9, which would
    // wrap in 32.
    return !alike && static_cast<uint64_t>(particleCount) * largest >= kMeshBatchVertexLimit;
}

// Splits the particles, in drawing order, into sub-draws that each stay under the vertex limit,
// and records where each one ends. Returns false without a drawable mesh.
bool ParticleSystemRenderer::ComputeMeshParticleDraws(MeshParticleDrawRecord& record, const ParticleStorage& particles, const ParticleSortRecord* order)
{
    record = MeshParticleDrawRecord();
    uint32_t vertexCounts[4] = {};
    const int32_t drawable = DrawableMeshCount();
    for (int32_t m = 0; m < drawable; ++m)
    {
        Mesh* mesh = m_CachedMeshes[m];
        MeshParticleEntry& entry = record.meshes[m];
        entry.sharedData = mesh->AcquireSharedData();
        // Both pointers are borrowed, from this renderer's strip array or from the shared data, so
        // CacheMeshes must not replace the strips while the record is in use.
        entry.indices = !m_StripTriangles[m].empty() ? m_StripTriangles[m].data() : entry.sharedData->GetIndices();
        entry.indexCount = static_cast<int32_t>(MeshIndexCount(m));
        vertexCounts[m] = mesh->GetVertexCount();
        record.largestVertexCount = std::max(record.largestVertexCount, vertexCounts[m]);
        ++record.meshCount;
    }
    if (record.meshCount == 0)
        return false;
    const uint32_t count = static_cast<uint32_t>(particles.GetParticleCount());
    // g and s count the vertices and indices so far over all sub-draws; f is the value of g at
    // which the open sub-draw began.
    uint32_t g = 0, s = 0, f = 0;
    bool full = false;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t i = order ? order[k].index : k;
        // The mesh follows from the particle's own seed, so a particle keeps its mesh when sorting
        // changes its place.
        const uint32_t m = record.meshCount > 1 ? ChooseParticleMesh(particles.randomSeed[i], record.meshCount) : 0;
        const uint32_t V = vertexCounts[m];
        // Rounds down to whole triangles: 38 indices count as 36.
        const uint32_t I = static_cast<uint32_t>(record.meshes[m].indexCount) / 3 * 3;
        // Closes the open sub-draw before particle k is added, so k becomes the first particle of
        // the next one and the closed one stays below the limit.
        if (g + V >= f + kMeshBatchVertexLimit)
        {
            const uint32_t j = record.subDrawCount++;
            record.particleEnd[j] = k;
            record.vertexEnd[j] = g;
            record.indexEnd[j] = s;
            f = g;
            // The arrays of ends are full. The particles from k on are left out, and the flag
            // keeps the closing step below from writing one entry too many.
            if (record.subDrawCount == kMaxMeshBatches)
            {
                full = true;
                const size_t needed = std::max<size_t>(static_cast<size_t>(count) * vertexCounts[0], 524281);
                ReportLogMessageFormat(0, __FILE__, __LINE__, 512, GetInstanceID(),
                    "Mesh particle system has too many vertices - some particles will be ignored (%zu exceeds limit of %d)", needed,
                    static_cast<int32_t>(kMaxMeshBatches * kMeshBatchVertexLimit));
                break;
            }
        }
        g += V;
        s += I;
    }
    if (!full)
    {
        // Closes the last sub-draw at the end of the particles. Three particles of 24 vertices and
        // 36 indices give the ends 3, 72 and 108; no particles at all give one empty sub-draw.
        const uint32_t j = record.subDrawCount++;
        record.particleEnd[j] = count;
        record.vertexEnd[j] = g;
        record.indexEnd[j] = s;
    }
    return true;
}

// Without its own registration a stored renderer would go through the base renderer's transfer and lose
// every particle setting.
ORVIX_REGISTER_OBJECT_TRANSFER(ParticleSystemRenderer)

ORVIX_IMPLEMENT_CLASS_WITH(ParticleSystemRenderer, &ParticleSystemRenderer::InitializeClass, nullptr, &ParticleSystemRenderer::CleanupClass, false)
