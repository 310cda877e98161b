#pragma once
// Reflection probes: the global manager's probe list and the per-probe data culling and shading read,
// the default (skybox) reflection built from the render settings, and the per-renderer choice and blend
// of the two probes that light a renderer. No component in this player adds probes, so the list stays
// empty and every renderer takes the default reflection; the operations still serve a list with probes.
// Main thread, but for SelectAndBlendProbes, which reads only a camera's snapshot.
#include <cstdint>

#include <deque>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

class Camera;
class GameObject;
class RenderTexture;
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

enum ReflectionProbeRefreshMode : int32_t
{
    kReflectionProbeRefreshOnAwake = 0,
    kReflectionProbeRefreshEveryFrame = 1,
    kReflectionProbeRefreshByRequest = 2,
};
enum ReflectionProbeTimeSlicing : int32_t
{
    kReflectionProbeAllFacesAtOnce = 0,
    kReflectionProbeIndividualFaces = 1,
    kReflectionProbeNoTimeSlicing = 2,
};
// The steps of a refresh; the last does the whole refresh at once.
enum ReflectionProbeRefreshStep : int32_t
{
    kProbeStepRenderFaces = 0,
    kProbeStepFilter = 1,
    kProbeStepFinish = 2,
    kProbeStepWhole = 3,
};
constexpr uint32_t kProbeAllFaces = 63;

// A pair of cube targets a refresh renders and filters in, pooled by everything that fixes their format.
struct ProbeRenderSlot
{
    uint64_t key[2];
    bool free;
    RenderTexture* result;
    RenderTexture* scratch;
    bool ownsTextures;
};

// What the manager reads of a probe (its owner keeps the rest). A probe on a game object takes its name,
// position, world matrix, world scale and scene culling mask from it; one without uses the fields below.
struct ReflectionProbe
{
    const GameObject* gameObject = nullptr;
    const char* name = "";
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

    // Refresh settings and state.
    int32_t refreshMode = kReflectionProbeRefreshOnAwake;
    int32_t timeSlicing = kReflectionProbeAllFacesAtOnce;
    int32_t resolution = 128;
    Vector3f worldScale = Vector3f(1, 1, 1);
    float nearClip = 0.3f;
    float farClip = 1000.0f;
    float shadowDistance = 100.0f;
    uint32_t clearFlags = 1;
    uint32_t cullingMask = ~0u;
    ColorRGBA backgroundColor = ColorRGBA(0.192f, 0.302f, 0.475f, 0.0f);
    bool hdr = true;
    uint8_t cameraFlag = 0; // the hidden camera's occlusion culling while this probe renders
    bool refreshScheduled = false;
    int32_t lastRenderedFrame = -1;
    int32_t renderID = -1;
    bool refreshing = false;
    ProbeRenderSlot* renderSlot = nullptr;
};

struct ProbeRefreshRequest
{
    ReflectionProbe* probe;
    uint32_t faceMask; // bit f: cube face f
    int32_t step;
};

// Where a probe is, read from its game object when it has one.
const char* GetProbeName(const ReflectionProbe& probe);
Vector3f GetProbeWorldPosition(const ReflectionProbe& probe);
Matrix4x4f GetProbeLocalToWorld(const ReflectionProbe& probe);
Vector3f GetProbeWorldScale(const ReflectionProbe& probe);
// The culling mask of the scene the probe's game object is in; every scene (-1) when it is in none.
uint64_t GetProbeSceneCullingMask(const ReflectionProbe& probe);

// Raised while a cube probe renders.
int32_t GetReflectionProbeRenderDepth();
// Raises the depth for its lifetime.
struct ReflectionProbeRenderScope
{
    ReflectionProbeRenderScope();
    ~ReflectionProbeRenderScope();
    ReflectionProbeRenderScope(const ReflectionProbeRenderScope&) = delete;
    ReflectionProbeRenderScope& operator=(const ReflectionProbeRenderScope&) = delete;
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

Vector4f GetProbeTextureDecodeValues(const Texture* texture, float intensity);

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
    // What the render loops read of one probe and of textures.
    Vector4f GetProbeHDRDecodeValues(const ReflectionProbe& probe) const;
    static AABB GetProbeBox(const ReflectionProbe& probe);
    static Vector3f GetProbeHalfExtents(const ReflectionProbe& probe);
    // The texture, or the black cube with fallback set.
    static Texture* ResolveProbeTextureWithFallback(int32_t textureInstanceID, bool& fallback);
    Vector4f GetDefaultIntensityDecodeValues(const Texture* texture) const { return GetProbeTextureDecodeValues(texture, m_DefaultIntensity); }

    // Refresh. The render id is the frame the request was made in; a probe outside the list is ignored
    // with a warning. Force queues again what is already queued.
    int32_t RequestProbeRefresh(ReflectionProbe& probe, int32_t timeSlicing, int32_t targetTexture, bool force);
    void ScheduleProbeStep(ReflectionProbe& probe, int32_t step, uint32_t faceMask);
    void ScheduleEveryFrameProbes();
    void RefreshAllProbes();
    // Every immediate request (but on-awake ones before GI is ready) and at most one queued step; true when
    // a refresh finished. Nothing runs while the quality level has realtime probes off.
    bool ProcessRefreshQueue();
    // The frame's probe work, after all cameras have rendered.
    void Update();
    void ReleaseSlotPool(bool destroyTextures);
    // The hidden camera, made again when it went.
    Camera* GetProbeCamera();
    // A cube (a 2D target for cards) of the probe's size, clamped to 16...2048 with a warning.
    RenderTexture* CreateProbeTexture(const ReflectionProbe& probe, bool mipmapped);
    ProbeRenderSlot* AcquireProbeRenderSlot(ReflectionProbe& probe);

    const dynamic_array<ProbeRefreshRequest>& GetImmediateRequests() const { return m_Immediate; }
    const std::deque<ProbeRefreshRequest>& GetTimeSlicedRequests() const { return m_TimeSliced; }
    const dynamic_array<ProbeRenderSlot*>& GetSlotPool() const { return m_SlotPool; }
    int32_t GetLastQualityFlag() const { return m_LastQualityFlag; }

    const dynamic_array<AABB>& GetProbeBounds() const { return m_Bounds; }
    const dynamic_array<ReflectionProbeDataEntry>& GetProbeData() const { return m_Data; }
    const ProbeBlendInfo& GetDefaultBlendInfo() const { return m_DefaultInfo; }

private:
    ProbeBlendEntry MakeDefaultEntry() const;
    void HandleRefreshRequest(const ProbeRefreshRequest& request);
    void RenderProbeFaces(ReflectionProbe& probe, uint32_t faceMask);
    void RenderCubeProbe(ReflectionProbe& probe, RenderTexture& target, uint32_t faceMask);
    void RenderCardProbe(ReflectionProbe& probe, RenderTexture& target);
    void FilterProbe(ReflectionProbe& probe, bool secondPass);
    void CompleteProbeRefresh(ReflectionProbe& probe);
    bool ProbeUsesHDR(const ReflectionProbe& probe) const;

    int32_t m_DefaultTexture = 0;
    float m_DefaultIntensity = 1.0f;
    dynamic_array<ReflectionProbe*> m_Probes{kMemRenderer};
    dynamic_array<AABB> m_Bounds{kMemRenderer};
    dynamic_array<ReflectionProbeDataEntry> m_Data{kMemRenderer};
    ProbeBlendInfo m_DefaultInfo = {};
    int32_t m_ProbeCamera = 0;
    int32_t m_LastQualityFlag = -1;
    dynamic_array<ProbeRenderSlot*> m_SlotPool{kMemRenderer};
    dynamic_array<ProbeRefreshRequest> m_Immediate{kMemRenderer};
    std::deque<ProbeRefreshRequest> m_TimeSliced;
    bool m_SchedulingAllowed = true;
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
// The same with the cube probe looked up in a camera's snapshot: the one whose owner is a component of the
// anchor's game object. Reads only the snapshot and that game object, so render jobs may call it.
ProbeAnchorResult ResolveProbeAnchor(
    const ReflectionProbeSnapshot& snapshot, const Vector3f* anchorPosition, const GameObject* anchorObject, const AABB& rendererBounds);

float ProbeOverlapVolume(const AABB& a, const AABB& b);
float ProbeBlendFactor(int32_t firstImportance, const AABB& first, int32_t secondImportance, const AABB& second, const AABB& probeBounds,
    int32_t usage, float firstWeight, float secondWeight);
void SelectAndBlendProbes(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out);
void GetRendererProbeBlendInfo(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out);
