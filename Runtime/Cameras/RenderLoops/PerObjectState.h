#pragma once
// The per-object values a draw walk keeps while it goes through its nodes: each cache remembers what it
// last wrote and writes (flushing the pending batch first) only when a node needs something else, so
// nodes with equal values stay in one batch.
#include <cstring>

#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct ShaderKeywordSet;

class BatchRenderer;
class GfxDevice;

struct LightmapSTState
{
    BatchRenderer* batches = nullptr;
    bool identitySet = false;
};
// Both scale-offsets start as the identity.
void LightmapSTStateInit(LightmapSTState& state, BatchRenderer& batches);
// A statically batched node, or one with neither lightmap, draws with the identity scale-offsets.
inline bool UsesIdentityLightmapST(const RenderNode& node)
{
    return node.staticBatch.subMeshCount != 0 || (node.lightmapIndex >= 0xfffe && node.realtimeLightmapIndex >= 0xfffe);
}
void SetNodeLightmapSTChanged(LightmapSTState& state, const RenderNode& node);
// Inline: a walk of unlightmapped nodes pays only the test.
inline void SetNodeLightmapST(LightmapSTState& state, const RenderNode& node)
{
    if (!state.identitySet || !UsesIdentityLightmapST(node))
        SetNodeLightmapSTChanged(state, node);
}
// The vertex-lit lightmap passes' matrix: the node's baked scale on the diagonal, its offset as the
// translation (the identity for nodes without lightmaps or in a static batch).
Matrix4x4f GetVertexLitLightmapMatrix(const RenderNode& node);
// "orvix_LightmapMatrix" for the "VERTEXLM"/"VERTEXLMRGBM" passes, after the pending batch is drawn.
void SetVertexLitLightmapMatrix(BatchRenderer& batches, const RenderNode& node);

struct LODFadeState
{
    BatchRenderer* batches = nullptr;
    float last = 0.0f;
};
void LODFadeStateInit(LODFadeState& state, BatchRenderer& batches);
// The break reason of a batch ended by a fade value change.
constexpr int32_t kLODFadeBreakReason = 1;
// (|x|, |x| in sixteenths, 0, 0); the sixteenths never reach 1.
Vector4f LODFadeValue(float x);
// Whether x needs another value than last: a sign change, a negative value moving by more than 1e-6, or
// a positive one entering another sixteenth.
bool LODFadeChanged(float last, float x);
void SetLODFade(LODFadeState& state, float x);
// The fade keyword of a node's fade sign: -1 "LOD_FADE_PERCENTAGE", 1 "LOD_FADE_CROSSFADE", 0 neither.
inline int32_t LODFadeMode(float x) { return x < 0.0f ? -1 : x > 0.0f ? 1 : 0; }
void SetLODFadeKeyword(ShaderKeywordSet& keywords, int32_t mode);
// For draws that do not batch: the value straight to the device, the keyword from x's sign.
void SetLODFadeImmediate(GfxDevice& device, ShaderKeywordSet& keywords, float x);

struct ProbesOcclusionState
{
    BatchRenderer* batches = nullptr;
    Vector4f last;
};
void ProbesOcclusionStateInit(ProbesOcclusionState& state, BatchRenderer& batches);
void SetProbesOcclusion(ProbesOcclusionState& state, const Vector4f& occlusion);

// Lighting chooses a node's pair as the node is prepared (FillRenderNodeLightingData, on any thread), from
// the probes it took for the camera's nodes just before (the snapshot function, on the main thread); a
// null node asks for the default pair (the scene's default reflection); it writes the whole record. Without
// it nodes keep the zero pair set at the start.
typedef void (*ReflectionProbeBlendFunction)(const RenderNode* node, ReflectionProbeBlend& out);
void SetReflectionProbeBlendFunction(ReflectionProbeBlendFunction function);
ReflectionProbeBlendFunction GetReflectionProbeBlendFunction();
// The snapshot answers the pair the blend function would give every node of the camera when the probes
// leave them nothing to choose between (valid until the next snapshot), else null.
typedef const ReflectionProbeBlend* (*ReflectionProbeSnapshotFunction)();
void SetReflectionProbeSnapshotFunction(ReflectionProbeSnapshotFunction function);
ReflectionProbeSnapshotFunction GetReflectionProbeSnapshotFunction();
struct ReflectionProbeState
{
    BatchRenderer* batches = nullptr;
    ReflectionProbeBlend last;
    // The last node's pair by address: nodes sharing a pair skip the compare. Never a node's at the start.
    const ReflectionProbeBlend* lastSource = &last;
    // Lighting chooses pairs: without it every node keeps the pair set at the start.
    bool chosen = false;
};
// Starts from the default pair, written at once.
void ReflectionProbeStateInit(ReflectionProbeState& state, BatchRenderer& batches);
// "orvix_SpecCube0/1" and their HDR, box and position values; the caller writes only on a change.
void SetReflectionProbeState(BatchRenderer& batches, const ReflectionProbeBlend& blend);
void SetNodeReflectionProbesChanged(ReflectionProbeState& state, const RenderNode& node);
// The pair the node was prepared with; one at another address is compared byte for byte (the record has
// no padding, and every field written alike compares alike).
inline void SetNodeReflectionProbes(ReflectionProbeState& state, const RenderNode& node)
{
    if (state.chosen && node.reflectionProbes != state.lastSource)
        SetNodeReflectionProbesChanged(state, node);
}

// A light probe proxy volume as the shaders read it; index -1 gives the default (the default volume
// texture, texel size 1, an infinite box at the origin, identity matrix, local space).
struct ProbeVolumeData
{
    int32_t textureID;
    float texelSize;
    Vector3f centre;
    Vector3f extents;
    Matrix4x4f worldToVolume;
    bool localSpace;
};
// Lighting's volumes: a node's volume this frame (-1 none) and a volume's values (false: none).
struct ProbeVolumeOps
{
    int32_t (*getNodeVolumeIndex)(const RenderNode& node);
    bool (*getVolumeData)(int32_t index, ProbeVolumeData& out);
    // Before cameras render: every volume follows its bounds and samples the probes again.
    void (*update)();
    // How many volumes there are this frame (the indices getVolumeData answers).
    int32_t (*getVolumeCount)() = nullptr;
};
void SetProbeVolumeOps(const ProbeVolumeOps* ops);
const ProbeVolumeOps* GetProbeVolumeOps();

struct ProbeVolumeState
{
    BatchRenderer* batches = nullptr;
    int32_t index = -1;
    // The volumes as the camera's nodes were prepared against, which their indices name; null reads
    // lighting's volumes as they stand.
    const dynamic_array<ProbeVolumeData>* volumes = nullptr;
};
// Index -1 and the default values.
void ProbeVolumeStateInit(ProbeVolumeState& state, BatchRenderer& batches, const dynamic_array<ProbeVolumeData>* volumes = nullptr);
// Every volume's values as they stand, in index order (empty without lighting's volumes).
void CopyProbeVolumes(dynamic_array<ProbeVolumeData>& out);
void GetProbeVolumeData(int32_t index, ProbeVolumeData& out);
void SetProbeVolumeState(BatchRenderer& batches, const ProbeVolumeData& volume, bool enabled);
void SetNodeProbeVolumeChanged(ProbeVolumeState& state, const RenderNode& node);
// Only when the scene has light probes, and only when the node's volume is another one than the last.
inline void SetNodeProbeVolume(ProbeVolumeState& state, const LightProbeSnapshot& probes, const RenderNode& node)
{
    if ((probes.flags & kLightProbeSnapshotHasProbes) && node.lightProbeProxyIndex != state.index)
        SetNodeProbeVolumeChanged(state, node);
}

// The lighting values a draw walk writes per node beside the lightmap scale-offsets, from the snapshot
// the walk took when it began: SH, probe occlusion and the reflection pair.
struct ObjectLightingState
{
    LightProbeSnapshot probes;
    SHState sh;
    ProbesOcclusionState occlusion;
    ReflectionProbeState reflections;
    ProbeVolumeState volume;
};
// snapshot: the loop's, taken on the main thread before its jobs; without one the current probes are taken.
void ObjectLightingStateInit(ObjectLightingState& state, BatchRenderer& batches, const dynamic_array<ProbeVolumeData>* volumes = nullptr,
    const LightProbeSnapshot* snapshot = nullptr);
// A node lit by the ambient or its probes (passes that read no light set): its SH, its proxy volume and its
// probe occlusion when wanted (else none). Its reflection pair is SetNodeReflectionProbes' (state.reflections).
void SetNodeObjectLighting(ObjectLightingState& state, const RenderNode& node, bool wantOcclusion);
