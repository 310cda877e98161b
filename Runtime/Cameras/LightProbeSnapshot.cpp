/*
 * Copies lighting's pointers and counts into a snapshot, then answers from it which probes
 * surround a position, what spherical harmonics light an object and how far the probes occlude
 * each light. A search yields a ProbeInterpolation, and the SH and occlusion functions turn its
 * cell index and weights into blended values. Indices are range-checked against the snapshot's
 * counts, so a bad index gives zero SH or an occlusion of 1 for a light. On the draw side SHState
 * remembers the last SH written; SHStateInit must run before SetObjectSH or SetObjectSHValue,
 * because it supplies the batch renderer they write through.
 */
#include "Runtime/Cameras/LightProbeSnapshot.h"

#include <cstring>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

namespace
{
struct SHValue
{
    // Stays -1 unless the builtin lookup writes an index.
    int32_t builtin = -1;
    ShaderPropertyName name = kShaderPropertyNameUnset;
};

// The name lookups run once, on the first call; later calls return the same static table, whose
// order matches the constants SHToShaderConstants fills.
const SHValue* SHValues()
{
    static const auto values = [] {
        static const char* const kNames[kSHShaderConstantCount] = {"orvix_SHAr", "orvix_SHAg", "orvix_SHAb", "orvix_SHBr", "orvix_SHBg",
            "orvix_SHBb", "orvix_SHC"};
        struct Table
        {
            SHValue v[kSHShaderConstantCount];
        } t;
        for (int i = 0; i < kSHShaderConstantCount; ++i)
        {
            FindBuiltinVector(kNames[i], &t.v[i].builtin);
            ShaderPropertyNameInit(t.v[i].name, kNames[i]);
        }
        return t;
    }();
    return values.v;
}

// The probes of a tetrahedron: three for an outer cell.
int32_t CellProbeCount(const ProbeTetrahedron& t) { return t.indices[3] < 0 ? 3 : 4; }

// Null for a record of -1, for an index past the end and for a snapshot without tetrahedra, so
// callers need a single test before reading the cell.
const ProbeTetrahedron* ValidCell(const LightProbeSnapshot& s, const ProbeInterpolation& record)
{
    if (!s.tetrahedra || record.tetrahedron < 0 || record.tetrahedron >= s.tetrahedronCount)
        return nullptr;
    return &s.tetrahedra[record.tetrahedron];
}

const ProbeOcclusionRecord* OcclusionOf(const LightProbeSnapshot& s, int32_t probe)
{
    // Outer cells carry a negative fourth index, and the lower bound here also covers a probe
    // index of -1.
    return s.occlusion && probe >= 0 && probe < s.occlusionCount ? &s.occlusion[probe] : nullptr;
}
LightProbeSnapshotSourceFunction s_Source = nullptr;
} // namespace

// Passing null goes back to empty snapshots.
void SetLightProbeSnapshotSourceFunction(LightProbeSnapshotSourceFunction function) { s_Source = function; }
LightProbeSnapshotSourceFunction GetLightProbeSnapshotSourceFunction() { return s_Source; }

void TakeCurrentLightProbeSnapshot(LightProbeSnapshot& snapshot)
{
    // With no source function the default values go through: zero ambient SH, no probes and no
    // flags.
    LightProbeSnapshotSource source;
    if (s_Source)
        s_Source(source);
    TakeLightProbeSnapshot(snapshot, source);
}

void TakeLightProbeSnapshot(LightProbeSnapshot& snapshot, const LightProbeSnapshotSource& source)
{
    // Resetting first matters when a snapshot is reused: the fields skipped below would otherwise
    // keep pointers from the previous scene state.
    snapshot = LightProbeSnapshot();
    if (source.ambientSH)
        memcpy(snapshot.ambientSH.sh, source.ambientSH, sizeof(snapshot.ambientSH.sh));
    snapshot.realtimeWeight = source.realtimeWeight;
    if (source.hasProbes)
    {
        snapshot.tetrahedra = source.tetrahedra;
        // A count is kept only along with its array, so a null array always has a count of 0.
        snapshot.tetrahedronCount = source.tetrahedra ? source.tetrahedronCount : 0;
        snapshot.probeSH = source.probeSH;
        snapshot.probeSHCount = source.probeSH ? source.probeSHCount : 0;
        snapshot.occlusion = source.occlusion;
        snapshot.occlusionCount = source.occlusion ? source.occlusionCount : 0;
        snapshot.realtimeSH = source.realtimeSH;
        snapshot.realtimeSHCount = source.realtimeSH ? source.realtimeSHCount : 0;
        snapshot.findTetrahedron = source.findTetrahedron;
        snapshot.searchData = source.searchData;
    }
    // The flags follow the two counts alone, independently of hasProbes. With firstCount 0 neither
    // bit is set, whatever secondCount is.
    if (source.firstCount > 0)
    {
        snapshot.flags |= kLightProbeSnapshotHasProbes;
        if (source.secondCount > 0)
            snapshot.flags |= kLightProbeSnapshotHasProbeData;
    }
}

// Sums the baked SH and the realtime SH scaled by realtimeWeight. Each array has its own range
// check, so a probe present in only one of them still gets that part, and one in neither gives
// zero.
void GetProbeSH(const LightProbeSnapshot& s, int32_t probe, SphericalHarmonicsL2& out)
{
    SHClear(out);
    if (s.probeSH && probe >= 0 && probe < s.probeSHCount)
        out = s.probeSH[probe];
    if (s.realtimeSH && probe >= 0 && probe < s.realtimeSHCount)
        SHAddWeighted(out, s.realtimeSH[probe], s.realtimeWeight);
}

void InterpolateProbeSH(const LightProbeSnapshot& s, const ProbeInterpolation& record, SphericalHarmonicsL2& out)
{
    SHClear(out);
    const ProbeTetrahedron* cell = ValidCell(s, record);
    if (!cell)
        return;
    // An outer cell stops after three probes, leaving weights[3] unread. With weights 0.5, 0.3 and
    // 0.2 the result is half of the first probe's SH plus 0.3 and 0.2 of the others.
    for (int32_t k = 0; k < CellProbeCount(*cell); ++k)
    {
        SphericalHarmonicsL2 probe;
        GetProbeSH(s, cell->indices[k], probe);
        SHAddWeighted(out, probe, record.weights[k]);
    }
}

// The hint is taken by value, so whatever the search writes to it is lost here; the cell found
// comes back through out.tetrahedron.
bool FindProbeInterpolation(const LightProbeSnapshot& s, const Vector3f& position, int32_t hint, ProbeInterpolation& out)
{
    if (!s.tetrahedra || !s.findTetrahedron)
    {
        out.tetrahedron = -1;
        return false;
    }
    return s.findTetrahedron(s.searchData, position, hint, out);
}

void SetNoProbeInterpolation(int32_t index, ProbeInterpolation& out)
{
    // Weights are zeroed and only the index is kept, which single-probe lookups read as a probe
    // index rather than a cell.
    out = ProbeInterpolation();
    out.tetrahedron = index;
}

float ProbeOcclusionOfProbe(const LightProbeSnapshot& s, int32_t probe, int32_t lightId)
{
    const ProbeOcclusionRecord* r = OcclusionOf(s, probe);
    // A light without an id, or a probe that doesn't list the light, counts as unoccluded.
    if (lightId < 0 || !s.occlusion)
        return 1.0f;
    if (!r)
        return 1.0f;
    for (int32_t j = 0; j < 4; ++j)
        if (r->lightIds[j] == lightId)
            return r->occlusion[j];
    return 1.0f;
}

// Weighted mean over the cell's probes. With weights 0.5, 0.25, 0.25 and 0, where only the first
// probe lists the light, at 0.2, the sum is 0.1 + 0.25 + 0.25 = 0.6.
float ProbeOcclusionForLight(const LightProbeSnapshot& s, const ProbeInterpolation& record, int32_t lightId)
{
    const ProbeTetrahedron* cell = ValidCell(s, record);
    if (lightId < 0 || !s.occlusion || !cell)
        return 1.0f;
    float sum = 0.0f;
    for (int32_t k = 0; k < CellProbeCount(*cell); ++k)
        sum += record.weights[k] * ProbeOcclusionOfProbe(s, cell->indices[k], lightId);
    return sum;
}

Vector4f ComputeProbesOcclusion(const LightProbeSnapshot& s, const ProbeInterpolation& record, bool singleProbe, bool wanted)
{
    const Vector4f none(1, 1, 1, 1);
    if (!wanted || !s.occlusion)
        return none;
    float sums[4] = {0, 0, 0, 0};
    bool got[4] = {false, false, false, false};
    auto addProbe = [&](int32_t probe, float weight) {
        const ProbeOcclusionRecord* r = OcclusionOf(s, probe);
        if (!r)
            return;
        for (int32_t j = 0; j < 4; ++j)
        {
            const int32_t c = r->channels[j];
            // Negative channels mean none, and the upper bound keeps the write inside sums.
            if (c < 0 || c > 3)
                continue;
            sums[c] += weight * r->occlusion[j];
            got[c] = true;
        }
    };
    if (singleProbe)
    {
        addProbe(record.tetrahedron, 1.0f);
        return Vector4f(sums[0], sums[1], sums[2], sums[3]);
    }
    const ProbeTetrahedron* cell = ValidCell(s, record);
    if (!cell)
        return none;
    for (int32_t k = 0; k < CellProbeCount(*cell); ++k)
        addProbe(cell->indices[k], record.weights[k]);
    return Vector4f(got[0] ? sums[0] : 1.0f, got[1] ? sums[1] : 1.0f, got[2] ? sums[2] : 1.0f, got[3] ? sums[3] : 1.0f);
}

bool NodeIsProbeLit(const LightProbeSnapshot& s, const RenderNode& node)
{
    // Lightmap indices from 0xFFFE up stand for no lightmap; both the baked and the realtime index
    // must be in that range.
    return node.rendererFlags.lightProbeUsage != 0 && (s.flags & kLightProbeSnapshotHasProbes) != 0 && node.lightmapIndex >= 0xFFFE &&
           node.realtimeLightmapIndex >= 0xFFFE;
}

// Apart, so that the common answers, inline in preparation, need no frame of their own.
__attribute__((noinline)) void SearchNodeProbeCell(const LightProbeSnapshot& s, const RenderNode& node, int32_t hint, ProbeInterpolation& out)
{
    BaseRenderer* renderer = node.renderer;
    Vector3f position = node.worldBounds.m_Center;
    // The probe anchor replaces the bounds centre as the sampling point; if its id finds no
    // Transform, the centre is used.
    if (renderer && renderer->m_ProbeAnchor != 0)
        if (Transform* anchor = dynamic_object_cast<Transform>(FindRegisteredObject(renderer->m_ProbeAnchor)))
            position = TransformGetWorldPosition(*anchor);
    out = ProbeInterpolation();
    FindProbeInterpolation(s, position, hint, out);
    // Stored even when the search fails, in which case it can be -1.
    if (renderer)
        renderer->m_ProbeCellCache = out.tetrahedron;
}

void SHStateWrite(BatchRenderer& batches, const SphericalHarmonicsL2& sh)
{
    Vector4f constants[kSHShaderConstantCount];
    SHToShaderConstants(sh, constants);
    const SHValue* values = SHValues();
    // Each write flushes the pending batch first, so the batch drawn so far keeps its SH.
    for (int32_t i = 0; i < kSHShaderConstantCount; ++i)
        batches.SetPerObjectVector(values[i].builtin, values[i].name, constants[i]);
}

void SHStateInit(SHState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    // Writing the cleared SH makes the shader constants agree with last, which the comparison in
    // SetObjectSHValue relies on.
    SHClear(state.last);
    SHStateWrite(batches, state.last);
}

void SetObjectSH(SHState& state, const LightProbeSnapshot& s, const ProbeInterpolation& record, bool singleProbe, bool probeLit)
{
    SphericalHarmonicsL2 sh;
    if (!probeLit)
        sh = s.ambientSH;
    else if (singleProbe)
        GetProbeSH(s, record.tetrahedron, sh);
    else
        InterpolateProbeSH(s, record, sh);
    SetObjectSHValue(state, sh);
}

void SetObjectSHValue(SHState& state, const SphericalHarmonicsL2& sh)
{
    // A bytewise comparison: 0 and -0 count as different, which costs only an extra write.
    if (memcmp(sh.sh, state.last.sh, sizeof(sh.sh)) == 0)
        return;
    state.last = sh;
    SHStateWrite(*state.batches, sh);
}
