#pragma once
// What render jobs read of the scene's lighting while the main thread may change it: the ambient SH and
// the light probe data as they stood when a camera render or a render loop began, and the per-object SH
// and probe occlusion computed from them. The probe data itself belongs to lighting, which hands it over
// through LightProbeSnapshotSource; the snapshot only points at it (the data is not replaced while
// rendering runs). Written on the main thread, then read by any number of jobs.
#include <cstdint>

#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

class BatchRenderer;
struct RenderNode;

struct ProbeTetrahedron
{
    // The fourth index is negative for an outer cell, which has three probes.
    int32_t indices[4];
};

struct ProbeOcclusionRecord
{
    int32_t lightIds[4];
    float occlusion[4];
    int8_t channels[4]; // negative: none
};

// Where a node lies among the probes: four weights, the search's further value, the tetrahedron (or,
// for renderers that use one probe, the probe index); -1 none.
struct ProbeInterpolation
{
    float weights[4] = {0, 0, 0, 0};
    float t = 0.0f;
    int32_t tetrahedron = -1;
};

// The probe data lighting exposes; a record with no search function finds nothing.
struct LightProbeSnapshotSource
{
    const float* ambientSH = nullptr; // 27 floats
    float realtimeWeight = 0.0f;
    bool hasProbes = false;           // the light probes exist and report data
    int32_t firstCount = 0;           // flag bit 0 when above 0
    int32_t secondCount = 0;          // flag bit 1 (with bit 0) when above 0
    const ProbeTetrahedron* tetrahedra = nullptr;
    int32_t tetrahedronCount = 0;
    const SphericalHarmonicsL2* probeSH = nullptr;
    int32_t probeSHCount = 0;
    const ProbeOcclusionRecord* occlusion = nullptr;
    int32_t occlusionCount = 0;
    const SphericalHarmonicsL2* realtimeSH = nullptr;
    int32_t realtimeSHCount = 0;
    // The tetrahedron search: from hint, writes weights, t and the index; false when it finds no cell.
    bool (*findTetrahedron)(const void* data, const Vector3f& position, int32_t& hint, ProbeInterpolation& out) = nullptr;
    const void* searchData = nullptr;
};

struct LightProbeSnapshot
{
    SphericalHarmonicsL2 ambientSH = {};
    float realtimeWeight = 0.0f;
    const ProbeTetrahedron* tetrahedra = nullptr;
    int32_t tetrahedronCount = 0;
    const SphericalHarmonicsL2* probeSH = nullptr;
    int32_t probeSHCount = 0;
    const ProbeOcclusionRecord* occlusion = nullptr;
    int32_t occlusionCount = 0;
    const SphericalHarmonicsL2* realtimeSH = nullptr;
    int32_t realtimeSHCount = 0;
    bool (*findTetrahedron)(const void* data, const Vector3f& position, int32_t& hint, ProbeInterpolation& out) = nullptr;
    const void* searchData = nullptr;
    uint8_t flags = 0;
};

enum : uint8_t
{
    kLightProbeSnapshotHasProbes = 1 << 0,
    kLightProbeSnapshotHasProbeData = 1 << 1,
};

void TakeLightProbeSnapshot(LightProbeSnapshot& snapshot, const LightProbeSnapshotSource& source);
// Lighting describes the scene's ambient and probe data (main thread); without it snapshots are empty.
typedef void (*LightProbeSnapshotSourceFunction)(LightProbeSnapshotSource& out);
void SetLightProbeSnapshotSourceFunction(LightProbeSnapshotSourceFunction function);
LightProbeSnapshotSourceFunction GetLightProbeSnapshotSourceFunction();
// The snapshot of the scene as it is now: what a camera render or a render loop takes first.
void TakeCurrentLightProbeSnapshot(LightProbeSnapshot& snapshot);
void GetProbeSH(const LightProbeSnapshot& snapshot, int32_t probe, SphericalHarmonicsL2& out);
void InterpolateProbeSH(const LightProbeSnapshot& snapshot, const ProbeInterpolation& record, SphericalHarmonicsL2& out);
bool FindProbeInterpolation(const LightProbeSnapshot& snapshot, const Vector3f& position, int32_t hint, ProbeInterpolation& out);
void SetNoProbeInterpolation(int32_t index, ProbeInterpolation& out);
float ProbeOcclusionOfProbe(const LightProbeSnapshot& snapshot, int32_t probe, int32_t lightId);
float ProbeOcclusionForLight(const LightProbeSnapshot& snapshot, const ProbeInterpolation& record, int32_t lightId);
// The probe occlusion vector of a node (by shadow-mask channel); (1, 1, 1, 1) unless wanted.
Vector4f ComputeProbesOcclusion(const LightProbeSnapshot& snapshot, const ProbeInterpolation& record, bool singleProbe, bool wanted);

// Lit by the probes rather than the ambient: it asks for probes, the scene has them, and it has no lightmap.
bool NodeIsProbeLit(const LightProbeSnapshot& snapshot, const RenderNode& node);
// NodeUsesSingleProbe and FindNodeProbeInterpolation are in RenderNode.h, inline for node preparation.

// The SH a draw job last wrote; writes only when one of the 27 floats changes.
struct SHState
{
    SphericalHarmonicsL2 last = {};
    BatchRenderer* batches = nullptr;
};
void SHStateInit(SHState& state, BatchRenderer& batches);
void SetObjectSH(SHState& state, const LightProbeSnapshot& snapshot, const ProbeInterpolation& record, bool singleProbe, bool probeLit);
// The same with the SH already made (a forward base pass's light set).
void SetObjectSHValue(SHState& state, const SphericalHarmonicsL2& sh);
// The seven shader vectors "orvix_SHAr" ... "orvix_SHC", to the device and the per-draw values.
void SHStateWrite(BatchRenderer& batches, const SphericalHarmonicsL2& sh);
