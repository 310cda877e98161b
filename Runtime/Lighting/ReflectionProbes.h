#pragma once
// Reflection probes: the global manager's probe list and the per-probe data culling and shading read,
// the default (skybox) reflection built from the render settings, and the per-renderer choice and blend
// of the two probes that light a renderer. No component in this player adds probes, so the list stays
// empty and every renderer takes the default reflection; the operations still serve a list with probes.
// Main thread, but for SelectAndBlendProbes, which reads only a camera's snapshot.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

class Texture;

enum ReflectionProbeType : int32_t
{
    kReflectionProbeCube = 0,
    kReflectionProbeCard = 1,
};
enum ReflectionProbeMode : int32_t
{
    kReflectionProbeBaked = 0,
    kReflectionProbeRealtime = 1,
    kReflectionProbeCustom = 2,
};

// What the manager reads of a probe (its owner keeps the rest).
struct ReflectionProbe
{
    int32_t instanceID = 0;
    int32_t type = kReflectionProbeCube;
    int32_t mode = kReflectionProbeBaked;
    int16_t importance = 1;
    Vector3f position = Vector3f(0, 0, 0);
    Matrix4x4f localToWorld = Matrix4x4f::identity;
    Vector3f boxSize = Vector3f(10, 10, 10);
    Vector3f boxOffset = Vector3f(0, 0, 0);
    float intensity = 1.0f;
    float blendDistance = 1.0f;
    bool boxProjection = false;
    int32_t bakedTexture = 0;
    int32_t customBakedTexture = 0;
    int32_t targetTexture = 0;
    int32_t realtimeTexture = 0;
    bool hasResult = false;
    uint64_t sceneCullingMask = ~0ull;
    int64_t dataIndex = -1;
};

struct ReflectionProbeDataEntry
{
    int32_t textureID;
    Vector4f decodeValues;
    Vector3f boxOffset;
    float blendDistance;
    Matrix4x4f localToWorld;
    int32_t importance;
    int32_t textureInstanceID;
    bool boxProjection;
    int32_t probeInstanceID;
    bool valid;
    uint64_t sceneCullingMask;
};

// 15 four-byte values per probe.
struct ProbeBlendEntry
{
    Vector3f center;
    Vector3f extents;
    int32_t textureID;
    Vector4f decodeValues;
    Vector3f position;
    float boxProjection;
};
static_assert(sizeof(ProbeBlendEntry) == 60, "a probe blend entry is 15 values");

struct ProbeBlendInfo
{
    ProbeBlendEntry probes[2];
    float blendFactor; // the first probe's weight
};
void ClearProbeBlendInfo(ProbeBlendInfo& info);

// The probe data a camera culls with, copied once per camera so render jobs never read the live arrays.
struct ReflectionProbeSnapshot
{
    dynamic_array<AABB> bounds{kMemRenderer};
    dynamic_array<ReflectionProbeDataEntry> data{kMemRenderer};
    ProbeBlendInfo defaultInfo = {};
};

enum ReflectionProbeUsage : int32_t
{
    kReflectionProbeUsageOff = 0,
    kReflectionProbeUsageBlendProbes = 1,
    kReflectionProbeUsageBlendProbesAndSkybox = 2,
    kReflectionProbeUsageSimple = 3,
};

class ReflectionProbeManager
{
public:
    ReflectionProbeManager();
    ~ReflectionProbeManager();

    // The render settings hand over the reflection every renderer without a probe gets.
    void SetDefaultReflection(int32_t textureInstanceID, float intensity);
    int32_t GetDefaultReflectionTexture() const { return m_DefaultTexture; }
    float GetDefaultReflectionIntensity() const { return m_DefaultIntensity; }

    void AddProbe(ReflectionProbe* probe);
    void RemoveProbe(ReflectionProbe* probe);
    bool HasProbe(const ReflectionProbe* probe) const;

    void RebuildProbeData();
    void UpdateProbeDataEntry(ReflectionProbe& probe, int64_t index);
    // Null shows the black cube (a probe being rendered sees the others that way).
    void SetProbeDataTexture(ReflectionProbe& probe, Texture* texture);
    // The instance identifier of the cube the probe currently shows; 0 with an error for an unknown mode.
    int32_t GetProbeTexture(const ReflectionProbe& probe) const;
    void CopyProbeDataSnapshot(ReflectionProbeSnapshot& out) const;

    const dynamic_array<AABB>& GetProbeBounds() const { return m_Bounds; }
    const dynamic_array<ReflectionProbeDataEntry>& GetProbeData() const { return m_Data; }
    const ProbeBlendInfo& GetDefaultBlendInfo() const { return m_DefaultInfo; }

private:
    ProbeBlendEntry MakeDefaultEntry() const;

    int32_t m_DefaultTexture = 0;
    float m_DefaultIntensity = 1.0f;
    dynamic_array<ReflectionProbe*> m_Probes{kMemRenderer};
    dynamic_array<AABB> m_Bounds{kMemRenderer};
    dynamic_array<ReflectionProbeDataEntry> m_Data{kMemRenderer};
    ProbeBlendInfo m_DefaultInfo = {};
};

void CreateReflectionProbeManager();
void DestroyReflectionProbeManager();
ReflectionProbeManager* GetReflectionProbeManager();

// A texture's decode values with an intensity folded in; the default ones for no texture.
Vector4f GetProbeTextureDecodeValues(const Texture* texture, float intensity);

// Where a renderer looks for probes: its bounds, or those re-centred on its anchor; an anchor carrying a
// cube probe pins that probe.
struct ProbeAnchorResult
{
    AABB bounds;
    int32_t anchorIndex;
    int32_t anchorImportance;
};
// anchorPosition null: no anchor. anchorProbe: the cube probe the anchor carries, if any.
ProbeAnchorResult ResolveProbeAnchor(const Vector3f* anchorPosition, const ReflectionProbe* anchorProbe, const AABB& rendererBounds);

float ProbeOverlapVolume(const AABB& a, const AABB& b);
float ProbeBlendFactor(int32_t firstImportance, const AABB& first, int32_t secondImportance, const AABB& second, const AABB& probeBounds,
    int32_t usage, float firstWeight, float secondWeight);
void SelectAndBlendProbes(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out);
void GetRendererProbeBlendInfo(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out);
