/*
 * Turns a list of reflection probes into two parallel arrays, world boxes and shading data, and
 * picks from them the two reflections a renderer blends. Probes enter through AddProbe, get their
 * entries in RebuildProbeData, and reach the selection code as a copy made by
 * CopyProbeDataSnapshot. ResolveProbeAnchor then settles where a renderer looks, and
 * GetRendererProbeBlendInfo fills its blend info from that result. Wherever no probe applies, the
 * default reflection set by SetDefaultReflection takes the place. One global manager holds the
 * live state and is hooked to the scene callbacks between its creation and destruction.
 */
#include "Runtime/Lighting/ReflectionProbes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/TextureDecodeValues.h"

namespace
{
// Null before creation and after destruction, so the scene callbacks below test it before use.
ReflectionProbeManager* s_ReflectionProbeManager = nullptr;

// An identifier of 0 means no texture and skips the lookup; callers treat null as a request for
// the black cube.
Texture* ResolveTexture(int32_t instanceID) { return instanceID != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(instanceID)) : nullptr; }

TextureID TextureIDOrBlackCube(const Texture* texture) { return texture ? texture->GetTextureID() : GetBlackCubeTextureID(); }

// The extents are half sizes, so the volume is 2x * 2y * 2z: extents (1, 2, 3) give 48.
float Volume(const AABB& box) { return 8.0f * box.m_Extent.x * box.m_Extent.y * box.m_Extent.z; }

// Touching faces count as inside, so two equal boxes are each inside the other and the order of
// the tests in ProbeBlendFactor decides between them.
bool BoxInside(const AABB& inner, const AABB& outer)
{
    const Vector3f a = inner.GetMin(), b = inner.GetMax(), c = outer.GetMin(), d = outer.GetMax();
    return a.x >= c.x && a.y >= c.y && a.z >= c.z && b.x <= d.x && b.y <= d.y && b.z <= d.z;
}

// Grows the box to hold the point, keeping it in centre-and-extents form.
void Encapsulate(Vector3f& center, Vector3f& extents, const Vector3f& point)
{
    // On one axis, centre 0 and extent 1 with a point at 3 give the range -1 to 3, so centre 1 and
    // extent 2. A point already inside leaves the range as it was.
    const Vector3f lo = center - extents, hi = center + extents;
    const Vector3f mn(std::min(lo.x, point.x), std::min(lo.y, point.y), std::min(lo.z, point.z));
    const Vector3f mx(std::max(hi.x, point.x), std::max(hi.y, point.y), std::max(hi.z, point.z));
    center = 0.5f * (mn + mx);
    extents = 0.5f * (mx - mn);
}

// Null sends the callers to the probe's own fields. That happens without a game object, and also
// when the game object has no Transform.
const Transform* ProbeTransform(const ReflectionProbe& probe) { return probe.gameObject ? probe.gameObject->QueryComponent<Transform>() : nullptr; }

// A probe in the running for one renderer. The index counts into the snapshot's arrays, and the
// weight is the overlap volume, or 1 for a probe pinned by an anchor.
struct Candidate
{
    int32_t index;
    float weight;
    int32_t importance;
};
} // namespace

void ClearProbeBlendInfo(ProbeBlendInfo& info) { info = ProbeBlendInfo(); }

const char* GetProbeName(const ReflectionProbe& probe) { return probe.gameObject ? probe.gameObject->GetName() : probe.name; }

Vector3f GetProbeWorldPosition(const ReflectionProbe& probe)
{
    const Transform* transform = ProbeTransform(probe);
    return transform ? TransformGetWorldPosition(*transform) : probe.position;
}

Matrix4x4f GetProbeLocalToWorld(const ReflectionProbe& probe)
{
    const Transform* transform = ProbeTransform(probe);
    return transform ? TransformGetLocalToWorldMatrix(*transform) : probe.localToWorld;
}

Vector3f GetProbeWorldScale(const ReflectionProbe& probe)
{
    const Transform* transform = ProbeTransform(probe);
    return transform ? TransformGetLossyScale(*transform) : probe.worldScale;
}

uint64_t GetProbeSceneCullingMask(const ReflectionProbe& probe)
{
    if (!probe.gameObject)
        return probe.sceneCullingMask;
    // Once there is a game object, the probe's own mask is no longer used: a missing Transform or
    // scene gives all bits, not the field.
    const Transform* transform = ProbeTransform(probe);
    return transform && TransformGetScene(*transform) ? probe.gameObject->GetCullSceneMask() : ~0ull;
}

Vector4f GetProbeTextureDecodeValues(const Texture* texture, float intensity)
{
    // Without a texture the black cube shows; the intensity has nothing to scale.
    if (!texture)
        return GetTextureHDRDecodeValues(0, false);
    const int32_t colorSpace = GetActiveColorSpace();
    const bool gammaInLinear = colorSpace == 1 && texture->GetStoredColorSpace() == 1;
    return GetTextureHDRDecodeValuesWithIntensity(texture->GetLightmapFormat(), gammaInLinear, colorSpace, intensity);
}

// The default blend info stays zero until the first rebuild (the render settings' hand-over or the frame).
ReflectionProbeManager::ReflectionProbeManager() = default;
ReflectionProbeManager::~ReflectionProbeManager()
{
    // The textures are objects of the registry and go with it.
    for (ProbeRenderSlot* slot : m_SlotPool)
        delete slot;
    // The list does not own its probes, so they may live on; their pointers to the slots just
    // deleted must not.
    for (ReflectionProbe* probe : m_Probes)
        probe->renderSlot = nullptr;
}

ProbeBlendEntry ReflectionProbeManager::MakeDefaultEntry() const
{
    const float infinity = std::numeric_limits<float>::infinity();
    const Texture* texture = ResolveTexture(m_DefaultTexture);
    // The zeroed entry leaves boxProjection at 0. That matters with infinite extents:
    // SelectAndBlendProbes would otherwise grow this box, and adding minus and plus infinity would
    // make its centre NaN.
    ProbeBlendEntry entry = {};
    entry.extents = Vector3f(infinity, infinity, infinity);
    entry.textureID = TextureIDOrBlackCube(texture);
    entry.decodeValues = GetProbeTextureDecodeValues(texture, m_DefaultIntensity);
    return entry;
}

void ReflectionProbeManager::SetDefaultReflection(int32_t textureInstanceID, float intensity)
{
    m_DefaultTexture = textureInstanceID;
    m_DefaultIntensity = intensity;
    // The default entry is built only during a rebuild, so without this call the renderers would
    // keep the former reflection.
    RebuildProbeData();
}

// Null and duplicates are ignored, which lets RemoveProbe erase a single element. The probe gets
// no data entry here; the next rebuild makes it.
void ReflectionProbeManager::AddProbe(ReflectionProbe* probe)
{
    if (probe && !HasProbe(probe))
        m_Probes.push_back(probe);
}

void ReflectionProbeManager::RemoveProbe(ReflectionProbe* probe)
{
    auto it = std::find(m_Probes.begin(), m_Probes.end(), probe);
    if (it == m_Probes.end())
        return;
    // The data arrays stay as they are until the next rebuild, so the indices held by the other
    // probes still match their entries.
    m_Probes.erase(it);
    probe->dataIndex = -1;
    // Nothing queued may outlive the probe: its requests go and its slot returns to the pool.
    m_Immediate.erase(std::remove_if(m_Immediate.begin(), m_Immediate.end(), [&](const ProbeRefreshRequest& r) { return r.probe == probe; }),
        m_Immediate.end());
    m_TimeSliced.erase(std::remove_if(m_TimeSliced.begin(), m_TimeSliced.end(), [&](const ProbeRefreshRequest& r) { return r.probe == probe; }),
        m_TimeSliced.end());
    // The slot is only marked free and stays in the pool with its textures.
    if (probe->renderSlot)
        probe->renderSlot->free = true;
    probe->renderSlot = nullptr;
    probe->refreshing = false;
    probe->refreshScheduled = false;
}

bool ReflectionProbeManager::HasProbe(const ReflectionProbe* probe) const
{
    return std::find(m_Probes.begin(), m_Probes.end(), probe) != m_Probes.end();
}

// Rebuilds everything from the list. Both arrays grow together, so index i means the same probe in
// each, and earlier indices are replaced.
void ReflectionProbeManager::RebuildProbeData()
{
    m_Bounds.clear();
    m_Data.clear();
    m_Bounds.reserve(m_Probes.size());
    m_Data.reserve(m_Probes.size());
    m_DefaultInfo = ProbeBlendInfo();
    // Both places hold the same entry, so the blend factor left at 0 makes no difference to the
    // result.
    m_DefaultInfo.probes[0] = m_DefaultInfo.probes[1] = MakeDefaultEntry();
    for (ReflectionProbe* probe : m_Probes)
    {
        if (probe->type != kReflectionProbeCube)
        {
            // This 0 is no link to entry 0. Code that follows dataIndex must check for a cube type
            // first, as the update, texture and anchor methods here do.
            probe->dataIndex = 0;
            continue;
        }
        // Taken before the push, so it names the new entry: a cube, a card and a cube get 0, 0 and
        // 1. The entry must exist before UpdateProbeDataEntry runs, because that method checks the
        // index against the array size.
        const int64_t index = static_cast<int64_t>(m_Data.size());
        m_Bounds.push_back(AABB());
        m_Data.push_back(ReflectionProbeDataEntry());
        UpdateProbeDataEntry(*probe, index);
    }
}

void ReflectionProbeManager::UpdateProbeDataEntry(ReflectionProbe& probe, int64_t index)
{
    // An index of -1 leaves the probe untouched, whereas other values are stored in dataIndex even
    // if the range check below then stops the update.
    if (index == -1)
        return;
    probe.dataIndex = index;
    if (probe.type != kReflectionProbeCube || index < 0 || static_cast<size_t>(index) >= m_Data.size())
        return;
    m_Bounds[static_cast<size_t>(index)] = GetProbeBox(probe);
    const int32_t textureInstanceID = GetProbeTexture(probe);
    const Texture* texture = ResolveTexture(textureInstanceID);
    ReflectionProbeDataEntry& e = m_Data[static_cast<size_t>(index)];
    e.textureID = TextureIDOrBlackCube(texture);
    e.decodeValues = GetProbeTextureDecodeValues(texture, probe.intensity);
    e.boxOffset = probe.boxOffset;
    e.blendDistance = probe.blendDistance;
    e.localToWorld = GetProbeLocalToWorld(probe);
    e.importance = probe.importance;
    // Falls back to 0 when the identifier no longer resolves, in step with the black cube chosen
    // above.
    e.textureInstanceID = texture ? textureInstanceID : 0;
    e.boxProjection = probe.boxProjection;
    e.probeInstanceID = probe.instanceID;
    e.valid = true;
    e.sceneCullingMask = GetProbeSceneCullingMask(probe);
}

// Swaps just the shown texture and its decode values, leaving textureInstanceID alone. The change
// lasts until the entry is next updated or rebuilt from the probe's own settings.
void ReflectionProbeManager::SetProbeDataTexture(ReflectionProbe& probe, Texture* texture)
{
    if (probe.type != kReflectionProbeCube || probe.dataIndex < 0 || static_cast<size_t>(probe.dataIndex) >= m_Data.size())
        return;
    ReflectionProbeDataEntry& e = m_Data[static_cast<size_t>(probe.dataIndex)];
    e.textureID = TextureIDOrBlackCube(texture);
    e.decodeValues = GetProbeTextureDecodeValues(texture, probe.intensity);
}

int32_t ReflectionProbeManager::GetProbeTexture(const ReflectionProbe& probe) const
{
    switch (probe.mode)
    {
    case kReflectionProbeBaked:
        return probe.bakedTexture;
    case kReflectionProbeCustom:
        return probe.customBakedTexture;
    // The order matters: a target texture that resolves wins, then the probe's own realtime
    // texture once it has a result, then the baked one. With no target and hasResult still false,
    // the baked texture bridges the wait for the first render.
    case kReflectionProbeRealtime:
        if (ResolveTexture(probe.targetTexture))
            return probe.targetTexture;
        if (probe.realtimeTexture != 0 && probe.hasResult)
            return probe.realtimeTexture;
        return probe.bakedTexture;
    default:
        ErrorStringFormat("Unknown probe mode: %d", probe.mode);
        return 0;
    }
}

Vector4f ReflectionProbeManager::GetProbeHDRDecodeValues(const ReflectionProbe& probe) const
{
    return GetProbeTextureDecodeValues(ResolveTexture(GetProbeTexture(probe)), probe.intensity);
}

// The offset is added along the world axes; the probe's rotation and scale do not affect the box.
AABB ReflectionProbeManager::GetProbeBox(const ReflectionProbe& probe)
{
    return AABB(GetProbeWorldPosition(probe) + probe.boxOffset, GetProbeHalfExtents(probe));
}
// The absolute value keeps the extents from going negative: a size of (-10, 4, 10) gives (5, 2,
// 5). A negative extent would swap the box's minimum and maximum and spoil the overlap tests.
Vector3f ReflectionProbeManager::GetProbeHalfExtents(const ReflectionProbe& probe) { return 0.5f * Abs(probe.boxSize); }

Texture* ReflectionProbeManager::ResolveProbeTextureWithFallback(int32_t textureInstanceID, bool& fallback)
{
    Texture* texture = ResolveTexture(textureInstanceID);
    fallback = texture == nullptr;
    return texture ? texture : GetBlackCubeTexture();
}

void ReflectionProbeManager::CopyProbeDataSnapshot(ReflectionProbeSnapshot& out) const
{
    out.bounds.assign(m_Bounds.begin(), m_Bounds.end());
    out.data.assign(m_Data.begin(), m_Data.end());
    out.defaultInfo = m_DefaultInfo;
}

namespace
{
void ReleaseSlotsOnSceneChange(RuntimeScene*, RuntimeScene*)
{
    if (s_ReflectionProbeManager)
        s_ReflectionProbeManager->ReleaseSlotPool(true);
}
// A newly loaded level renders every probe again.
void RefreshProbesAfterLoad()
{
    if (s_ReflectionProbeManager)
        s_ReflectionProbeManager->RefreshAllProbes();
}
} // namespace

void CreateReflectionProbeManager()
{
    // A second call does nothing, so the callbacks are registered once per manager.
    if (s_ReflectionProbeManager)
        return;
    // The manager and its slots are allocated by the global new, under the new/delete label.
    s_ReflectionProbeManager = new ReflectionProbeManager();
    GetSceneManagerCallbacks().activeSceneChanged.Register(&ReleaseSlotsOnSceneChange);
    GetSceneManagerCallbacks().levelLoaded.Register(&RefreshProbesAfterLoad);
}

void DestroyReflectionProbeManager()
{
    if (!s_ReflectionProbeManager)
        return;
    // The callbacks go first, and the pool is released while the manager still exists.
    GetSceneManagerCallbacks().activeSceneChanged.Unregister(&ReleaseSlotsOnSceneChange);
    GetSceneManagerCallbacks().levelLoaded.Unregister(&RefreshProbesAfterLoad);
    s_ReflectionProbeManager->ReleaseSlotPool(false);
    delete s_ReflectionProbeManager;
    s_ReflectionProbeManager = nullptr;
}

ReflectionProbeManager* GetReflectionProbeManager() { return s_ReflectionProbeManager; }

ProbeAnchorResult ResolveProbeAnchor(const Vector3f* anchorPosition, const ReflectionProbe* anchorProbe, const AABB& rendererBounds)
{
    if (!anchorPosition)
        return {rendererBounds, -1, -1};
    // A pinned probe is found by index and not by place, so the bounds stay those of the renderer.
    if (anchorProbe && anchorProbe->type == kReflectionProbeCube && anchorProbe->dataIndex != -1)
        return {rendererBounds, static_cast<int32_t>(anchorProbe->dataIndex), anchorProbe->importance};
    // Only the centre moves: a box of extent 1 with its anchor at x = 5 searches from 4 to 6.
    return {AABB(*anchorPosition, rendererBounds.m_Extent), -1, -1};
}

// Matches by instance identifier within the snapshot, so the returned index fits that snapshot
// even if the live probes have been renumbered since. The first component with a match wins;
// without one, the bounds are re-centred on the anchor.
ProbeAnchorResult ResolveProbeAnchor(
    const ReflectionProbeSnapshot& snapshot, const Vector3f* anchorPosition, const GameObject* anchorObject, const AABB& rendererBounds)
{
    if (anchorPosition && anchorObject)
        for (size_t c = 0; c < anchorObject->GetComponentCount(); ++c)
        {
            const Component* component = anchorObject->GetComponentAtIndex(c);
            if (!component)
                continue;
            // Only cube probes have data entries.
            for (size_t i = 0; i < snapshot.data.size(); ++i)
                if (snapshot.data[i].valid && snapshot.data[i].probeInstanceID == component->GetInstanceID())
                    return {rendererBounds, static_cast<int32_t>(i), snapshot.data[i].importance};
        }
    return ResolveProbeAnchor(anchorPosition, nullptr, rendererBounds);
}

// Returns -1 for boxes that are apart and a small positive value for ones that merely touch, so a
// flat renderer can still find a probe. Two boxes of extent 1 whose centres are 1.5 apart on x
// overlap by 0.5 * 2 * 2 = 2.
float ProbeOverlapVolume(const AABB& a, const AABB& b)
{
    const Vector3f amin = a.GetMin(), amax = a.GetMax(), bmin = b.GetMin(), bmax = b.GetMax();
    const float x = std::min(amax.x, bmax.x) - std::max(amin.x, bmin.x);
    const float y = std::min(amax.y, bmax.y) - std::max(amin.y, bmin.y);
    const float z = std::min(amax.z, bmax.z) - std::max(amin.z, bmin.z);
    if (x < 0.0f || y < 0.0f || z < 0.0f)
        return -1.0f;
    return std::max(x * y * z, 0.00001f);
}

// Gives the first probe's weight; the second gets the remainder. A secondWeight of 0 means there
// is no second probe, and its importance and box are then ignored.
float ProbeBlendFactor(int32_t firstImportance, const AABB& first, int32_t secondImportance, const AABB& second, const AABB& probeBounds,
    int32_t usage, float firstWeight, float secondWeight)
{
    // The same floor as in ProbeOverlapVolume: it prevents a division by zero, and a flat renderer
    // wholly inside a probe gets 0.00001 / 0.00001 = 1.
    const float v = std::max(Volume(probeBounds), 0.00001f);
    const float d = firstWeight, e = secondWeight;
    if (e > 0.0f)
    {
        // The more important probe takes the share of the renderer it covers: an overlap of 6 in a
        // volume of 8 gives 0.75.
        if (firstImportance > secondImportance)
            return d / v;
        // Here the second probe takes its share first: its overlap of 2 in 8 leaves 0.75 for the
        // first.
        if (secondImportance > firstImportance)
            return 1.0f - e / v;
        // At equal importance a nested box counts as the more important one, so a small probe
        // inside a large one keeps its full share.
        if (BoxInside(first, second))
            return d / v;
        if (BoxInside(second, first))
            return 1.0f - e / v;
        // Neither box holds the other, so the overlaps are weighed against each other: 6 and 2
        // give 0.75.
        return d / (d + e);
    }
    // A lone probe covering 2 of 8 gets 0.25 in the skybox mode, leaving 0.75 to the default
    // reflection in the second place. In the other modes it gets everything.
    return usage == kReflectionProbeUsageBlendProbesAndSkybox ? std::clamp(d / v, 0.0f, 1.0f) : 1.0f;
}

// Gathers the candidates, sorts them, copies the best two into out and works out their blend. It
// reads only its arguments, and out is filled on each path, early returns included.
void SelectAndBlendProbes(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out)
{
    const size_t count = std::min(snapshot.bounds.size(), snapshot.data.size());
    if (count == 0)
    {
        out = snapshot.defaultInfo;
        return;
    }
    dynamic_array<Candidate> candidates(kMemTempAlloc);
    if (anchorIndex != -1)
    {
        // An index outside the snapshot adds no candidate, so the renderer gets the default
        // reflection; it does not go back to the overlap search.
        if (anchorIndex >= 0 && static_cast<size_t>(anchorIndex) < count)
            candidates.push_back({anchorIndex, 1.0f, anchorImportance});
        usage = kReflectionProbeUsageSimple;
    }
    else
        for (size_t i = 0; i < count; ++i)
        {
            const float weight = ProbeOverlapVolume(probeBounds, snapshot.bounds[i]);
            if (weight > 0.0f)
                candidates.push_back({static_cast<int32_t>(i), weight, snapshot.data[i].importance});
        }
    if (candidates.empty())
    {
        out = snapshot.defaultInfo;
        return;
    }
    const Vector3f centre = probeBounds.m_Center;
    // Importance comes before overlap: a probe of importance 2 that barely touches the renderer
    // precedes one of importance 1 that encloses it.
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.importance != b.importance)
            return a.importance > b.importance;
        const float diff = a.weight - b.weight;
        if (diff * diff > 0.00001f)
            return a.weight > b.weight;
        return SqrMagnitude(snapshot.bounds[static_cast<size_t>(a.index)].m_Center - centre) <
               SqrMagnitude(snapshot.bounds[static_cast<size_t>(b.index)].m_Center - centre);
    });
    for (int j = 0; j < 2; ++j)
    {
        if (static_cast<size_t>(j) >= candidates.size())
        {
            // With a single candidate the second place holds the default reflection, which is what
            // the skybox mode blends towards.
            out.probes[j] = snapshot.defaultInfo.probes[j];
            continue;
        }
        const size_t i = static_cast<size_t>(candidates[static_cast<size_t>(j)].index);
        const ReflectionProbeDataEntry& data = snapshot.data[i];
        ProbeBlendEntry& e = out.probes[j];
        e.center = snapshot.bounds[i].m_Center;
        e.extents = snapshot.bounds[i].m_Extent;
        e.textureID = data.textureID;
        e.decodeValues = data.decodeValues;
        // The position leaves out boxOffset, while the centre above includes it, so the two differ
        // for a probe with an offset box.
        e.position = data.localToWorld.GetPosition();
        e.boxProjection = data.boxProjection ? 1.0f : 0.0f;
    }
    // The first probe counts in full. A pinned probe also ends here, since the usage was changed
    // above.
    if (usage == kReflectionProbeUsageSimple)
        out.blendFactor = 1.0f;
    else
    {
        const Candidate& first = candidates[0];
        const bool two = candidates.size() > 1;
        out.blendFactor = ProbeBlendFactor(first.importance, snapshot.bounds[static_cast<size_t>(first.index)], two ? candidates[1].importance : -1,
            two ? snapshot.bounds[static_cast<size_t>(candidates[1].index)] : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), probeBounds, usage,
            first.weight, two ? candidates[1].weight : 0.0f);
    }
    // Grows a projected box until it holds the whole renderer; the two opposite corners are enough
    // for that. A box from -5 to 5 with a renderer reaching 7 becomes -5 to 7, so centre 1 and
    // extent 6. Only the copies in out change, so the shared snapshot and the blend factor keep
    // the probe's own box.
    for (ProbeBlendEntry& e : out.probes)
        if (e.boxProjection > 0.0f)
        {
            Encapsulate(e.center, e.extents, probeBounds.GetMin());
            Encapsulate(e.center, e.extents, probeBounds.GetMax());
        }
}

void GetRendererProbeBlendInfo(const ReflectionProbeSnapshot& snapshot, const AABB& probeBounds, int32_t anchorIndex, int32_t anchorImportance,
    int32_t usage, ProbeBlendInfo& out)
{
    // Off still yields a usable result, the default reflection, and skips the search, pinned probe
    // included.
    if (usage == kReflectionProbeUsageOff)
        out = snapshot.defaultInfo;
    else
        SelectAndBlendProbes(snapshot, probeBounds, anchorIndex, anchorImportance, usage, out);
}
