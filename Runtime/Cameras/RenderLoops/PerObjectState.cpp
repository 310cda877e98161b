/*
 * Feeds shaders the values that change from object to object while a batch renderer walks its
 * nodes: lightmap transforms, LOD fade, probe occlusion, the reflection probe pair and the probe
 * volume. For most of these a small state struct remembers what was last set. Its Init function
 * writes a known starting value and must run before the matching Set function, which can then skip
 * or reduce writes for nodes that share values. Names and built-in indices are looked up once and
 * shared by all of them. Reflection and volume data come through functions registered from
 * outside, with defaults when none are registered.
 */
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/BuiltinTextures.h"

namespace
{
// One shader value under two handles: its index among the device's built-ins, or -1 when it has
// none, and its property name for the per-draw values. Writers test for builtin >= 0 before they
// use the index.
struct PerObjectValue
{
    int32_t builtin = -1;
    ShaderPropertyName name = kShaderPropertyNameUnset;
};

struct PerObjectValues
{
    // The second index order is fixed: WriteReflectionProbes fills an array in the same order and
    // pairs the two by position.
    PerObjectValue lightmapST, dynamicLightmapST, lodFade, probesOcclusion;
    // Per probe of the pair: HDR, box minimum, box maximum, position.
    PerObjectValue probe[2][4];
    PerObjectValue cube[2];
    PerObjectValue volumeMin, volumeSizeInv, volumeParams;
    int32_t volumeMatrixBuiltin = -1;
    ShaderPropertyName volumeMatrix = kShaderPropertyNameUnset;
    PerObjectValue volumeTexture;
};

const PerObjectValues& Values()
{
    // Built on the first call and constant afterwards, so the string lookups are not repeated per
    // node.
    static const PerObjectValues values = [] {
        PerObjectValues v;
        auto init = [](PerObjectValue& value, const char* name) {
            // A name that is no built-in vector should leave the index at -1, which is why the
            // property name is set as well.
            FindBuiltinVector(name, &value.builtin);
            ShaderPropertyNameInit(value.name, name);
        };
        init(v.lightmapST, "orvix_LightmapST");
        init(v.dynamicLightmapST, "orvix_DynamicLightmapST");
        init(v.lodFade, "orvix_LODFade");
        init(v.probesOcclusion, "orvix_ProbesOcclusion");
        static const char* const kProbe[2][4] = {
            {"orvix_SpecCube0_HDR", "orvix_SpecCube0_BoxMin", "orvix_SpecCube0_BoxMax", "orvix_SpecCube0_ProbePosition"},
            {"orvix_SpecCube1_HDR", "orvix_SpecCube1_BoxMin", "orvix_SpecCube1_BoxMax", "orvix_SpecCube1_ProbePosition"}};
        for (int p = 0; p < 2; ++p)
        {
            for (int k = 0; k < 4; ++k)
                init(v.probe[p][k], kProbe[p][k]);
            // Cubemaps are looked up among the built-in textures, so they can't go through init,
            // which searches the vectors.
            const char* cube = p == 0 ? "orvix_SpecCube0" : "orvix_SpecCube1";
            FindBuiltinTexture(cube, &v.cube[p].builtin);
            ShaderPropertyNameInit(v.cube[p].name, cube);
        }
        init(v.volumeMin, "orvix_ProbeVolumeMin");
        init(v.volumeSizeInv, "orvix_ProbeVolumeSizeInv");
        init(v.volumeParams, "orvix_ProbeVolumeParams");
        FindBuiltinMatrix("orvix_ProbeVolumeWorldToObject", &v.volumeMatrixBuiltin);
        ShaderPropertyNameInit(v.volumeMatrix, "orvix_ProbeVolumeWorldToObject");
        FindBuiltinTexture("orvix_ProbeVolumeSH", &v.volumeTexture.builtin);
        ShaderPropertyNameInit(v.volumeTexture.name, "orvix_ProbeVolumeSH");
        return v;
    }();
    return values;
}

// Scale 1, 1 in x and y, offset 0, 0 in z and w: lightmap coordinates pass through unchanged.
const Vector4f kIdentityST(1, 1, 0, 0);

// Null until registered. The reflection blend and the volume table are tested before use, so
// rendering works without them.
ReflectionProbeBlendFunction s_ReflectionBlend = nullptr;
ReflectionProbeSnapshotFunction s_ReflectionSnapshot = nullptr;
const ProbeVolumeOps* s_VolumeOps = nullptr;

void DefaultReflectionBlend(ReflectionProbeBlend& out)
{
    // Clears padding along with the fields, since SetNodeReflectionProbesChanged compares whole
    // structs byte by byte. Without a registered function the zeroed blend is the result.
    memset(static_cast<void*>(&out), 0, sizeof(out));
    if (s_ReflectionBlend)
        s_ReflectionBlend(nullptr, out);
}
} // namespace

void LightmapSTStateInit(LightmapSTState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    batches.SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, kIdentityST);
    batches.SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, kIdentityST);
    // Matches the two identity writes above, so a walk that begins with nodes without their own
    // transform writes nothing more.
    state.identitySet = true;
}

// Runs of identity nodes cost one write at most. A node with its own transforms writes both
// vectors without comparing them to the previous node's.
void SetNodeLightmapSTChanged(LightmapSTState& state, const RenderNode& node)
{
    if (UsesIdentityLightmapST(node))
    {
        if (!state.identitySet)
        {
            state.batches->SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, kIdentityST);
            state.batches->SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, kIdentityST);
        }
        state.identitySet = true;
        return;
    }
    // Must be cleared here, or the next identity node would skip its write and draw with this
    // node's transforms.
    state.identitySet = false;
    state.batches->SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, node.lightmapScaleOffset);
    state.batches->SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, node.realtimeLightmapScaleOffset);
}

// Puts the scale on the diagonal and the offset in the fourth column, to be applied to a
// coordinate with w = 1. A scale of 0.5 and an offset of 0.25 take u = 1 to 0.5 + 0.25 = 0.75.
Matrix4x4f GetVertexLitLightmapMatrix(const RenderNode& node)
{
    const Vector4f st = UsesIdentityLightmapST(node) ? kIdentityST : node.lightmapScaleOffset;
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = st.x;
    m.Get(1, 1) = st.y;
    m.Get(0, 3) = st.z;
    m.Get(1, 3) = st.w;
    return m;
}

// Keeps no state and compares nothing: each call flushes the batch, even if the matrix is the same
// as before.
void SetVertexLitLightmapMatrix(BatchRenderer& batches, const RenderNode& node)
{
    static const int32_t builtin = [] {
        int32_t index = -1;
        FindBuiltinMatrix("orvix_LightmapMatrix", &index);
        return index;
    }();
    static const ShaderPropertyName name = [] {
        ShaderPropertyName n = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(n, "orvix_LightmapMatrix");
        return n;
    }();
    const Matrix4x4f m = GetVertexLitLightmapMatrix(node);
    // The nodes batched so far keep the matrix they were added with.
    batches.Flush();
    // The device's store is written only if the built-in exists; the per-draw value is written
    // either way.
    if (builtin >= 0)
        batches.GetDevice().SetBuiltinMatrix(builtin, m);
    batches.GetPerDrawProperties().SetMatrix(name, m, 0);
}

void LODFadeStateInit(LODFadeState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    // Agrees with the zero vector written next, so nodes with a fade of 0 at the start of a walk
    // don't break the batch.
    state.last = 0.0f;
    batches.SetPerObjectVector(Values().lodFade.builtin, Values().lodFade.name, Vector4f(0, 0, 0, 0));
}

// Returns the size of the fade in x and the same value rounded down to sixteenths in y; the sign
// is dropped. For -0.3, 16 * 0.3 = 4.8 gives step 4, so y = 0.25. A fade of 1 would give step 16
// and is capped at 15, so y = 0.9375.
Vector4f LODFadeValue(float x)
{
    const float a = std::fabs(x);
    const float q = std::min(std::floor(16.0f * a), 15.0f) / 16.0f;
    return Vector4f(a, q, 0, 0);
}

// Decides whether a new fade is worth ending the batch for. A change of sign, or to or from 0,
// counts in all cases.
bool LODFadeChanged(float last, float x)
{
    auto sign = [](float v) { return v < 0.0f ? -1 : v > 0.0f ? 1 : 0; };
    if (sign(last) != sign(x))
        return true;
    // Negative fades are compared almost exactly, as the unrounded value matters here.
    if (x < 0.0f)
        return std::fabs(x - last) > 1e-6f;
    // Positive fades count as changed only when they enter another sixteenth: 0.30 and 0.31 both
    // give step 4, while 0.32 gives 5.12 and so step 5. Within one step the batch goes on with the
    // value already set.
    if (x > 0.0f)
        return std::floor(16.0f * x) != std::floor(16.0f * last);
    return false;
}

void SetLODFade(LODFadeState& state, float x)
{
    // Instanced nodes carry their own fade in the per-instance array: the run goes on unbroken.
    if (state.batches->GetInstancingLayout() != nullptr)
    {
        // Written straight to the device with no flush, and only if the built-in exists.
        if (const Vector4f v = LODFadeValue(x); Values().lodFade.builtin >= 0)
            state.batches->GetDevice().SetBuiltinVector(Values().lodFade.builtin, Vector4fPacked{v.x, v.y, v.z, v.w});
        state.last = x;
        return;
    }
    if (LODFadeChanged(state.last, x))
    {
        // The nodes pending drew with the old fade: their batch ends for the fade's own reason.
        state.batches->Flush(kLODFadeBreakReason);
        state.batches->SetPerObjectVector(Values().lodFade.builtin, Values().lodFade.name, LODFadeValue(x));
    }
    // Stored even when nothing was written. For positive fades that is harmless, as the skipped
    // value lies in the same sixteenth as the one set.
    state.last = x;
}

// For draws outside a batch: sets the vector and the keywords at once. It updates no LODFadeState,
// so a walk's remembered fade is unaffected.
void SetLODFadeImmediate(GfxDevice& device, ShaderKeywordSet& keywords, float x)
{
    if (const Vector4f v = LODFadeValue(x); Values().lodFade.builtin >= 0)
        device.SetBuiltinVector(Values().lodFade.builtin, Vector4fPacked{v.x, v.y, v.z, v.w});
    SetLODFadeKeyword(keywords, LODFadeMode(x));
}


// Mode -1 turns on the percentage keyword, 1 the crossfade keyword, and other values neither. Both
// are set or cleared on each call, so nothing is left over from the object before.
void SetLODFadeKeyword(ShaderKeywordSet& keywords, int32_t mode)
{
    constexpr int32_t kKeywordLODFadePercentage = 23, kKeywordLODFadeCrossfade = 24;
    if (mode == -1)
        keywords.Enable(kKeywordLODFadePercentage);
    else
        keywords.Disable(kKeywordLODFadePercentage);
    if (mode == 1)
        keywords.Enable(kKeywordLODFadeCrossfade);
    else
        keywords.Disable(kKeywordLODFadeCrossfade);
}

void ProbesOcclusionStateInit(ProbesOcclusionState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    state.last = Vector4f(0, 0, 0, 0);
    batches.SetPerObjectVector(Values().probesOcclusion.builtin, Values().probesOcclusion.name, state.last);
}

void SetProbesOcclusion(ProbesOcclusionState& state, const Vector4f& occlusion)
{
    const Vector4f d = occlusion - state.last;
    // Squared distance, so differences up to about 0.00001 in length are ignored. The remembered
    // value stays as it was on this path, so slow drift adds up over many nodes until it passes
    // the limit and is written.
    if (d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w <= 1e-10f)
        return;
    state.last = occlusion;
    state.batches->SetPerObjectVector(Values().probesOcclusion.builtin, Values().probesOcclusion.name, occlusion);
}

void SetReflectionProbeBlendFunction(ReflectionProbeBlendFunction function) { s_ReflectionBlend = function; }
ReflectionProbeBlendFunction GetReflectionProbeBlendFunction() { return s_ReflectionBlend; }
void SetReflectionProbeSnapshotFunction(ReflectionProbeSnapshotFunction function) { s_ReflectionSnapshot = function; }
ReflectionProbeSnapshotFunction GetReflectionProbeSnapshotFunction() { return s_ReflectionSnapshot; }

namespace
{
// Where a walk's per-object values go. A changed value goes to the device's built-in store, which passes
// read as they are applied, and to the per-draw values, for the nodes of a batch whose pass is applied
// already. The walk's first values need only the store: none of its passes is applied yet.
struct PerObjectWriter
{
    BatchRenderer& batches;
    bool start;

    void Vector(const PerObjectValue& value, const Vector4f& v)
    {
        // Mid-walk changes go through the batch renderer. At the start the device's store is
        // enough, and the per-draw values serve only for a value that has no built-in.
        if (!start)
            batches.SetPerObjectVector(value.builtin, value.name, v);
        else if (value.builtin >= 0)
            batches.GetDevice().SetBuiltinVector(value.builtin, Vector4fPacked{v.x, v.y, v.z, v.w});
        else
            batches.GetPerDrawProperties().SetVector(value.name, v, 0);
    }
    // Doesn't flush: the caller must have done so before the first write, or pending nodes would
    // pick up the new texture. Matrix works the same way.
    void Texture(const PerObjectValue& value, int32_t textureID, int32_t dimension)
    {
        if (value.builtin >= 0)
            batches.GetDevice().SetBuiltinTexture(value.builtin, textureID, dimension);
        if (!start || value.builtin < 0)
            batches.GetPerDrawProperties().SetTextureId(value.name, textureID, dimension, 0);
    }
    void Matrix(int32_t builtin, ShaderPropertyName name, const Matrix4x4f& m)
    {
        if (builtin >= 0)
            batches.GetDevice().SetBuiltinMatrix(builtin, m);
        if (!start || builtin < 0)
            batches.GetPerDrawProperties().SetMatrix(name, m, 0);
    }
};

// Flushes once, then writes both probes, so the nodes already pending are drawn with the old pair.
void WriteReflectionProbes(PerObjectWriter out, const ReflectionProbeBlend& blend)
{
    out.batches.Flush();
    const PerObjectValues& v = Values();
    for (int p = 0; p < 2; ++p)
    {
        const ReflectionProbeBlendProbe& probe = blend.probes[p];
        // The box is given as centre and half size: centre (0, 1, 0) with extents (5, 2, 5)
        // becomes minimum (-5, -1, -5) and maximum (5, 3, 5).
        const Vector3f lo = probe.center - probe.extents, hi = probe.center + probe.extents;
        // The first box minimum carries the blend between the two probes.
        const Vector4f values[4] = {probe.hdr, Vector4f(lo.x, lo.y, lo.z, p == 0 ? blend.blendFactor : 1.0f), Vector4f(hi.x, hi.y, hi.z, 1.0f),
            Vector4f(probe.position.x, probe.position.y, probe.position.z, probe.boxProjection)};
        for (int k = 0; k < 4; ++k)
            out.Vector(v.probe[p][k], values[k]);
    }
    for (int p = 0; p < 2; ++p)
        out.Texture(v.cube[p], blend.probes[p].textureID, kTexDimCube);
}

void WriteProbeVolume(PerObjectWriter out, const ProbeVolumeData& volume, bool enabled)
{
    out.batches.Flush();
    const PerObjectValues& v = Values();
    const Vector3f lo = volume.centre - volume.extents;
    const Vector3f& e = volume.extents;
    // Keeps the division below away from a box without size; a disabled volume takes the same path
    // and gets a scale of 1.
    const bool sized = enabled && SqrMagnitude(e) > 1e-10f;
    out.Vector(v.volumeMin, Vector4f(lo.x, lo.y, lo.z, 0));
    // Extents are half sizes, so 0.5 / e is one over the full size. Extents of (4, 2, 4) give
    // (0.125, 0.25, 0.125), which scales an offset from the minimum corner to 0..1 across the box.
    out.Vector(v.volumeSizeInv, sized ? Vector4f(0.5f / e.x, 0.5f / e.y, 0.5f / e.z, 0) : Vector4f(1, 1, 1, 0));
    // x is the on/off flag, y tells whether the volume is in local space, z is the texel size.
    out.Vector(v.volumeParams, Vector4f(enabled ? 1.0f : 0.0f, volume.localSpace ? 1.0f : 0.0f, volume.texelSize, 0));
    out.Matrix(v.volumeMatrixBuiltin, v.volumeMatrix, volume.worldToVolume);
    out.Texture(v.volumeTexture, volume.textureID, kTexDim3D);
}
} // namespace

void SetReflectionProbeState(BatchRenderer& batches, const ReflectionProbeBlend& blend) { WriteReflectionProbes(PerObjectWriter{batches, false}, blend); }

void ReflectionProbeStateInit(ReflectionProbeState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    state.chosen = s_ReflectionBlend != nullptr;
    // Points into the state itself, so a copied or moved state would still refer to the old one's
    // blend.
    state.lastSource = &state.last;
    DefaultReflectionBlend(state.last);
    WriteReflectionProbes(PerObjectWriter{batches, true}, state.last);
}

// Equality is by content, not address: two nodes with separate but byte-identical blends stay in
// one batch.
void SetNodeReflectionProbesChanged(ReflectionProbeState& state, const RenderNode& node)
{
    // Recorded before the comparison, so it follows the node even when the write is skipped.
    state.lastSource = node.reflectionProbes;
    const ReflectionProbeBlend& pair = GetNodeReflectionProbes(node);
    if (std::memcmp(&pair, &state.last, sizeof(state.last)) == 0)
        return;
    state.last = pair;
    SetReflectionProbeState(*state.batches, pair);
}

// Keeps the pointer, not a copy: the table must stay alive while it is registered. Null goes back
// to the defaults.
void SetProbeVolumeOps(const ProbeVolumeOps* ops) { s_VolumeOps = ops; }
const ProbeVolumeOps* GetProbeVolumeOps() { return s_VolumeOps; }

// Index -1 asks for the default outright. The same default is used when no table is registered or
// when the getter reports failure, so callers get usable data in each case.
void GetProbeVolumeData(int32_t index, ProbeVolumeData& out)
{
    if (index != -1 && s_VolumeOps && s_VolumeOps->getVolumeData && s_VolumeOps->getVolumeData(index, out))
        return;
    const float infinity = std::numeric_limits<float>::infinity();
    out.textureID = static_cast<int32_t>(GetDefaultTextureIDForDimension(kTexDim3D));
    out.texelSize = 1.0f;
    out.centre = Vector3f(0, 0, 0);
    // An unbounded box around the origin, together with the default 3D texture and an identity
    // matrix.
    out.extents = Vector3f(infinity, infinity, infinity);
    out.worldToVolume = Matrix4x4f::identity;
    out.localSpace = true;
}

// Takes a copy of the current volumes, which a walk can then read by index instead of calling the
// registered functions. The list is left empty if the table lacks either function.
void CopyProbeVolumes(dynamic_array<ProbeVolumeData>& out)
{
    out.clear();
    if (!s_VolumeOps || !s_VolumeOps->getVolumeData || !s_VolumeOps->getVolumeCount)
        return;
    const int32_t count = s_VolumeOps->getVolumeCount();
    out.reserve(count > 0 ? static_cast<size_t>(count) : 0);
    for (int32_t i = 0; i < count; ++i)
    {
        ProbeVolumeData volume;
        // A volume that can't be read still takes its place in the list as the default; skipping
        // it would shift the later ones away from their indices.
        if (!s_VolumeOps->getVolumeData(i, volume))
            GetProbeVolumeData(-1, volume);
        out.push_back(volume);
    }
}

void SetProbeVolumeState(BatchRenderer& batches, const ProbeVolumeData& volume, bool enabled)
{
    WriteProbeVolume(PerObjectWriter{batches, false}, volume, enabled);
}

// The list is kept by pointer and must outlive the state. Null means that each node's volume is
// fetched through the registered functions instead.
void ProbeVolumeStateInit(ProbeVolumeState& state, BatchRenderer& batches, const dynamic_array<ProbeVolumeData>* volumes)
{
    state.batches = &batches;
    state.index = -1;
    state.volumes = volumes;
    ProbeVolumeData defaults;
    GetProbeVolumeData(-1, defaults);
    // Index -1 and the disabled default go together: nodes without a volume match what is set
    // here.
    WriteProbeVolume(PerObjectWriter{batches, true}, defaults, false);
}

// Writes, and so flushes, on each call without comparing the index to the last one. With no way to
// find volumes it returns early and the values from ProbeVolumeStateInit stay.
void SetNodeProbeVolumeChanged(ProbeVolumeState& state, const RenderNode& node)
{
    if (!s_VolumeOps || !s_VolumeOps->getNodeVolumeIndex)
        return;
    // Found when the node was prepared.
    const int32_t index = node.lightProbeProxyIndex;
    state.index = index;
    ProbeVolumeData volume;
    // Chooses between a live lookup and the copied list. An index outside the list falls back to
    // the default volume rather than reading past its end.
    if (state.volumes == nullptr)
        GetProbeVolumeData(index, volume);
    else if (index >= 0 && static_cast<size_t>(index) < state.volumes->size())
        volume = (*state.volumes)[static_cast<size_t>(index)];
    else
        GetProbeVolumeData(-1, volume);
    SetProbeVolumeState(*state.batches, volume, index != -1);
}

// Prepares all the lighting states for one walk over the same batch renderer. A given snapshot is
// copied into the state; otherwise the current probes are taken, and SetNodeObjectLighting uses
// that one set for its nodes.
void ObjectLightingStateInit(ObjectLightingState& state, BatchRenderer& batches, const dynamic_array<ProbeVolumeData>* volumes,
    const LightProbeSnapshot* snapshot)
{
    if (snapshot)
        state.probes = *snapshot;
    else
        TakeCurrentLightProbeSnapshot(state.probes);
    SHStateInit(state.sh, batches);
    ProbesOcclusionStateInit(state.occlusion, batches);
    ReflectionProbeStateInit(state.reflections, batches);
    ProbeVolumeStateInit(state.volume, batches, volumes);
}

// Sets a node's harmonics, probe volume and occlusion from the state's own probes. Reflection
// probes are initialised with this state but not written here.
void SetNodeObjectLighting(ObjectLightingState& state, const RenderNode& node, bool wantOcclusion)
{
    const bool probeLit = NodeIsProbeLit(state.probes, node);
    // Found when the node was prepared.
    const ProbeInterpolation record = probeLit ? node.lightProbeData : ProbeInterpolation();
    const bool single = NodeUsesSingleProbe(node);
    SetObjectSH(state.sh, state.probes, record, single, probeLit);
    SetNodeProbeVolume(state.volume, state.probes, node);
    SetProbesOcclusion(state.occlusion, ComputeProbesOcclusion(state.probes, record, single, wantOcclusion && probeLit));
}
