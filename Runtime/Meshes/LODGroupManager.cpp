/*
 * Picks, per camera, which levels of each group show and how far they blend. UpdateGroup turns a
 * group's size and level heights into thresholds and fade words in its record, and SyncTransforms
 * refreshes records whose transforms changed, so it belongs before the cameras are evaluated.
 * EvaluateCamera computes a metric from the distance, and Select compares it with the thresholds.
 * The resulting level mask and fade stay in the camera's state, from which animated fades continue
 * at the next evaluation.
 */
#include "Runtime/Meshes/LODGroupManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Containers/IndexHandlePool.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
LODGroupRecord EmptyRecord()
{
    LODGroupRecord record{};
    record.worldReferencePoint = Vector3f::zero;
    return record;
}

bool IsAnimated(uint32_t word) { return word == kLODFadeAnimated || word == kLODFadeAnimatedAfterFirst; }

// Animated cross-fade between the chosen level (bit x) and its neighbour; false when the state does not
// take part in a transition and the caller jumps to the level.
bool AnimateTransition(uint32_t word, uint8_t x, float step, uint8_t& mask, float& fade)
{
    // A zero duration or a zero time step gives step 0, and the level then switches at once.
    if (step <= 0.0f)
        return false;
    // Bit 1 of the word picks the neighbour: when set, x blends in from the next finer level,
    // otherwise from the next coarser. Either way fade is 1 at the finer end and 0 at the coarser.
    if (word & 2u)
    {
        const uint8_t finer = static_cast<uint8_t>(x >> 1);
        if (mask == finer)
        {
            // With x 0b010 and mask 0b001 the mask becomes 0b011 at fade 1; later calls lower fade
            // by step until 0 leaves 0b010.
            mask = static_cast<uint8_t>(x | finer);
            fade = 1.0f;
            return true;
        }
        if (mask == (x | finer))
        {
            fade -= step;
            if (fade <= 0.0f)
            {
                mask = x;
                fade = 0.0f;
            }
            return true;
        }
        return false;
    }
    // The top bit has no coarser neighbour: the shift would yield 0 and match the mask of a hidden
    // group.
    if (x == 0x80)
        return false;
    const uint8_t coarser = static_cast<uint8_t>(x << 1);
    if (mask == coarser)
    {
        // The mirror case: x 0b001 coming from 0b010 passes through 0b011 while fade climbs from 0
        // to 1.
        mask = static_cast<uint8_t>(x | coarser);
        fade = 0.0f;
        return true;
    }
    if (mask == (x | coarser))
    {
        fade += step;
        if (fade >= 1.0f)
        {
            mask = x;
            fade = 0.0f;
        }
        return true;
    }
    // A mask already at x also ends here; the caller then writes x with fade 0, which leaves a
    // settled level as it was.
    return false;
}
} // namespace

namespace
{
// Indices of the live managers; 0 is never handed out.
IndexHandlePool* s_ManagerIndices = nullptr;
int32_t s_ManagerCount = 0;
LODGroupManager* s_BuiltinManager = nullptr;
} // namespace

LODGroupManager::LODGroupManager() : m_Records(kMemRenderer), m_FreeRecords(kMemRenderer), m_CameraStates(kMemRenderer)
{
    // Occupies index 0, so that a recordIndex of 0 can stand for unregistered; loops over the
    // records start at 1.
    m_Records.push_back(EmptyRecord());
    if (GetTransformChangeDispatch())
    {
        // Rotation counts as movement because the reference point is an offset in the transform's
        // local space.
        m_MoveSystem = TransformChangeDispatchRegisterSystem(kTransformKindsPosition | kTransformKindsRotation);
        m_ScaleSystem = TransformChangeDispatchRegisterSystem(kTransformKindsScale);
    }
    if (s_ManagerIndices == nullptr)
    {
        s_ManagerIndices = OrvixNew<IndexHandlePool>(kMemRenderer);
        IndexHandlePoolInit(*s_ManagerIndices, kMemRenderer);
    }
    ++s_ManagerCount;
    m_ManagerIndex = IndexHandlePoolAllocateIndex(*s_ManagerIndices);
}

LODGroupManager::~LODGroupManager()
{
    TransformChangeDispatchUnregisterSystem(m_MoveSystem);
    TransformChangeDispatchUnregisterSystem(m_ScaleSystem);
    for (LODCameraState* state : m_CameraStates)
        OrvixDelete(state, kMemRenderer);
    IndexHandlePoolReleaseIndex(*s_ManagerIndices, m_ManagerIndex);
    // The pool is shared by the managers and goes with the last of them, after that one has
    // returned its index.
    if (--s_ManagerCount == 0)
    {
        IndexHandlePoolClear(*s_ManagerIndices);
        OrvixDelete(s_ManagerIndices, kMemRenderer);
        s_ManagerIndices = nullptr;
    }
}

uint32_t LODGroupManager::AddGroup(LODGroupData& group)
{
    uint32_t index;
    if (!m_FreeRecords.empty())
    {
        // The index freed last is reused first: with 1 and 2 in use, removing 1 gives 1 to the
        // next group.
        index = m_FreeRecords.back();
        m_FreeRecords.pop_back();
    }
    else
    {
        index = static_cast<uint32_t>(m_Records.size());
        m_Records.push_back(EmptyRecord());
    }
    m_Records[index] = EmptyRecord();
    m_Records[index].group = &group;
    group.recordIndex = index;
    WatchTransform(group, true);
    return index;
}

void LODGroupManager::WatchTransform(LODGroupData& group, bool watch)
{
    if (group.transform == nullptr || m_MoveSystem < 0 || GetTransformChangeDispatch() == nullptr)
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*group.transform);
    if (access.hierarchy == nullptr)
        return;
    for (int32_t system : {m_MoveSystem, m_ScaleSystem})
        if (system >= 0)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, watch);
}

void LODGroupManager::RemoveGroup(LODGroupData& group)
{
    const uint32_t index = group.recordIndex;
    // The record must still belong to this group, so a repeated call changes nothing.
    if (index == 0 || index >= m_Records.size() || m_Records[index].group != &group)
        return;
    WatchTransform(group, false);
    // Also drops a forced mask, which UpdateGroup never writes and the next group in this record
    // would otherwise inherit.
    m_Records[index] = EmptyRecord();
    m_FreeRecords.push_back(index);
    group.recordIndex = 0;
}

void LODGroupManager::UpdateGroup(uint32_t index, LODGroupData& group, const Vector3f& worldReferencePoint, float worldSize)
{
    LODGroupRecord& r = m_Records[index];
    r.worldReferencePoint = worldReferencePoint;
    r.worldSize = worldSize;
    r.group = &group;
    const uint32_t levelCount = static_cast<uint32_t>(std::min<size_t>(group.levels.size(), kMaximumLODLevels));
    r.levelCount = levelCount;
    float culled = 0.0f;

    // No renderer class here is exempt from percentage fading, so the last level is never special.
    int32_t percentageLevels = 0;
    // In percentage mode the levels before the last carry a percentage and only the last can fade,
    // towards culled. In cross-fade mode the count stays 0, so each level can fade.
    if (group.fadeMode == kLODFadeModePercentage)
        percentageLevels = static_cast<int32_t>(levelCount) - 1;

    for (uint32_t i = 0; i < levelCount; ++i)
    {
        const LODLevel& level = group.levels[i];
        // The metric from which the level no longer shows: size 2 at height 0.5 gives 4. Height 0
        // with a positive size gives infinity, a level without a far limit.
        r.thresholds[i] = worldSize / level.screenRelativeHeight;
        culled = std::max(culled, r.thresholds[i]);
        r.fadeWords[i] = 0;
        if (std::fabs(worldSize) <= 1e-6f)
            continue;
        const bool fades = static_cast<int32_t>(i) >= percentageLevels && group.fadeMode != kLODFadeModeNone;
        if (fades)
        {
            // An eighth level has no bit left to fade to culled with: without animation it stops at its
            // threshold, with animation after its fade word.
            const bool last = i == kMaximumLODLevels - 1;
            // With cross-fading, level 0 gets kLODFadeAnimated and the later ones
            // kLODFadeAnimatedAfterFirst; in percentage mode the last level sits exactly at
            // percentageLevels and gets kLODFadeAnimated.
            if (group.animateCrossFading)
                r.fadeWords[i] = static_cast<int32_t>(i) > percentageLevels ? kLODFadeAnimatedAfterFirst : kLODFadeAnimated;
            else if (!last && level.fadeTransitionWidth > 1e-5f)
            {
                // The first level measures its gap from the full height 1. Size 1, heights 0.5 and
                // 0.25 and width 0.5 give level 1 a start of 0.375 and a band of 4 - 2.667 =
                // 1.333.
                const float previous = i == 0 ? 1.0f : group.levels[i - 1].screenRelativeHeight;
                const float start = level.screenRelativeHeight + level.fadeTransitionWidth * (previous - level.screenRelativeHeight);
                const float band = r.thresholds[i] - worldSize / start;
                // The band's float bits share the word with the fade constants; it has to be above
                // 0 because word 0 means no fade.
                if (band > 0.0f)
                    std::memcpy(&r.fadeWords[i], &band, 4);
            }
            if (last)
            {
                if (!level.renderers.empty())
                    WarningString(FormatString("Cross-fading from LOD%d to Culled is disabled.", 7).c_str());
                break;
            }
        }
        else if (group.fadeMode == kLODFadeModePercentage)
            r.fadeWords[i] = kLODFadePercentage;
    }
    // The largest threshold rather than the last, so that even with heights out of order a group
    // is culled only past all its levels.
    r.culledThreshold = culled;
}

void LODGroupManager::SyncRecord(uint32_t index, bool scaled)
{
    LODGroupRecord& record = m_Records[index];
    LODGroupData* group = record.group;
    if (group == nullptr || group->transform == nullptr)
        return;
    const Vector3f point = TransformTransformPoint(*group->transform, group->localReferencePoint);
    // Movement alone alters neither thresholds nor fade words; both depend on the world size.
    if (!scaled)
    {
        record.worldReferencePoint = point;
        return;
    }
    const Vector3f scale = TransformGetLossyScale(*group->transform);
    const float largest = std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
    UpdateGroup(index, *group, point, group->size * largest);
}

void LODGroupManager::SyncTransforms()
{
    if (m_MoveSystem < 0 || GetTransformChangeDispatch() == nullptr)
    {
        // Without change lists each record is recomputed in full.
        for (uint32_t i = 1; i < m_Records.size(); ++i)
            SyncRecord(i, true);
        return;
    }
    dynamic_array<TransformAccess> moved(kMemTempAlloc), scaled(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystem(m_MoveSystem, moved);
    TransformChangeDispatchGetChangedForSystem(m_ScaleSystem, scaled);
    if (moved.empty() && scaled.empty())
        return;
    auto listed = [](const dynamic_array<TransformAccess>& changes, const TransformAccess& access) {
        for (const TransformAccess& c : changes)
            if (c.hierarchy == access.hierarchy && c.index == access.index)
                return true;
        return false;
    };
    for (uint32_t i = 1; i < m_Records.size(); ++i)
    {
        const LODGroupData* group = m_Records[i].group;
        if (group == nullptr || group->transform == nullptr)
            continue;
        const TransformAccess access = TransformGetHierarchyAccess(*group->transform);
        // Scale is tested first because it rebuilds the whole record, point included; a transform
        // on both lists needs nothing more.
        if (listed(scaled, access))
            SyncRecord(i, true);
        else if (listed(moved, access))
            SyncRecord(i, false);
    }
}

void LODGroupManager::Select(const LODGroupRecord& r, float metric, uint32_t firstLevel, float step, uint8_t& mask, float& fade) const
{
    if (r.forcedMask)
    {
        mask = r.forcedMask;
        fade = 0.0f;
        return;
    }
    const uint32_t count = r.levelCount;
    if (firstLevel >= count || metric >= r.culledThreshold)
    {
        // With an animated last level, culled gets a bit of its own just past that level, which no
        // renderer's mask contains. More than 7 levels would leave no room for it.
        if (count >= 1 && count <= 7 && IsAnimated(r.fadeWords[count - 1]))
        {
            const uint8_t culledBit = static_cast<uint8_t>(1u << count);
            const uint8_t last = static_cast<uint8_t>(1u << (count - 1));
            if (step > 0.0f)
            {
                if (mask == last)
                {
                    // With 2 levels, mask 0b010 becomes 0b110 at fade 1 and ends as 0b100.
                    mask = static_cast<uint8_t>(last | culledBit);
                    fade = 1.0f;
                    return;
                }
                if (mask == (last | culledBit))
                {
                    fade -= step;
                    if (fade > 0.0f)
                        return;
                }
            }
            // Keeping this bit instead of 0 lets AnimateTransition blend the group back in if the
            // last level's word uses its coarser neighbour.
            mask = culledBit;
        }
        else
            mask = 0;
        fade = 0.0f;
        return;
    }
    for (uint32_t i = firstLevel; i < count; ++i)
    {
        // The first threshold above the metric wins, so levels have to run from finest to
        // coarsest. A NaN metric matches none.
        if (!(metric < r.thresholds[i]))
            continue;
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        const uint32_t word = r.fadeWords[i];
        if (word == kLODFadePercentage)
        {
            // Fade is the position within the level's range. Size 2 with thresholds 4 and 8:
            // metric 3 gives 0.5 in level 0, metric 5 gives 0.25 in level 1. Level 0 counts from
            // the size itself, the threshold of height 1, so a smaller metric gives a negative
            // fade.
            const float previous = i == 0 ? r.worldSize : r.thresholds[i - 1];
            mask = bit;
            fade = (metric - previous) / (r.thresholds[i] - previous);
        }
        else if (IsAnimated(word))
        {
            if (!AnimateTransition(word, bit, step, mask, fade))
            {
                mask = bit;
                fade = 0.0f;
            }
        }
        else if (word != 0)
        {
            float width;
            std::memcpy(&width, &word, 4);
            // With threshold 4, width 1.333 and metric 3, inside is 1 and the fade 0.75.
            const float inside = r.thresholds[i] - metric;
            if (inside < width)
            {
                // After the last level the second bit stands for no level, so the blend runs to
                // nothing. An eighth level never gets a band, so the shifted bit fits.
                mask = static_cast<uint8_t>(bit | (bit << 1));
                fade = inside / width;
            }
            else
            {
                mask = bit;
                fade = 0.0f;
            }
        }
        else
        {
            mask = bit;
            fade = 0.0f;
        }
        return;
    }
    // Reached, for example, when only levels finer than firstLevel have a threshold above the
    // metric; the group is hidden.
    mask = 0;
    fade = 0.0f;
}

const LODCameraState& LODGroupManager::EvaluateCamera(int32_t cameraID, const LODCameraParameters& camera, float deltaTime, double now)
{
    LODCameraState* state = nullptr;
    for (LODCameraState* s : m_CameraStates)
        if (s->cameraID == cameraID)
            state = s;
    if (state == nullptr)
    {
        // States are allocated singly, so a returned reference survives the adding of other
        // cameras, until ExpireCameraStates or RemoveCamera deletes its state.
        state = OrvixNew<LODCameraState>(kMemRenderer);
        state->cameraID = cameraID;
        m_CameraStates.push_back(state);
    }
    // Groups added since the state was made get entries (hidden, no fade) before anything reads them.
    const size_t groups = m_Records.size();
    if (state->masks.size() < groups)
    {
        state->masks.resize(groups, 0);
        state->fades.resize(groups, 0.0f);
    }
    // Evaluating again within a millisecond returns the stored result, so that animated fades
    // don't advance twice.
    if (state->lastEvaluation >= 0.0 && now - state->lastEvaluation <= 0.001)
        return *state;
    state->lastEvaluation = now;

    // Degrees times pi / 360 is half the view angle in radians. 60 degrees at bias 1 give k =
    // 1.155; bias 2 halves it, and levels last to twice the distance.
    const float k = camera.orthographic ? 2.0f * camera.orthographicSize / m_LODBias
                                        : 2.0f * std::tan(camera.fieldOfView * 3.14159265358979f / 360.0f) / m_LODBias;
    const float step = m_Duration > 0.0f ? deltaTime / m_Duration : 0.0f;
    const uint32_t firstLevel = std::min<uint32_t>(m_MaximumLODLevel, 7);
    for (uint32_t g = 1; g < groups; ++g)
    {
        const LODGroupRecord& r = m_Records[g];
        // An orthographic view shows objects at the same size at any distance, so each group gets
        // the same metric.
        const float metric = camera.orthographic ? k : k * Magnitude(camera.position - r.worldReferencePoint);
        Select(r, metric, firstLevel, step, state->masks[g], state->fades[g]);
    }
    state->fades[0] = 0.0f;
    return *state;
}

void LODGroupManager::ExpireCameraStates(double now)
{
    // A state goes once it has been unused for longer than a fade lasts. After an erase i stays,
    // since the next state has moved into that slot.
    for (size_t i = 0; i < m_CameraStates.size();)
        if (now - m_CameraStates[i]->lastEvaluation > m_Duration)
        {
            OrvixDelete(m_CameraStates[i], kMemRenderer);
            m_CameraStates.erase(m_CameraStates.begin() + i);
        }
        else
            ++i;
}

void LODGroupManager::RemoveCamera(int32_t cameraID)
{
    for (size_t i = 0; i < m_CameraStates.size(); ++i)
        if (m_CameraStates[i]->cameraID == cameraID)
        {
            OrvixDelete(m_CameraStates[i], kMemRenderer);
            m_CameraStates.erase(m_CameraStates.begin() + i);
            return;
        }
}

// Valid only while the built-in manager exists; the pointer form returns null outside that time.
LODGroupManager& GetLODGroupManager() { return *s_BuiltinManager; }
LODGroupManager* GetLODGroupManagerPtr() { return s_BuiltinManager; }

void LODGroupManagerCollect(dynamic_array<LODGroupManager*>& managers, [[maybe_unused]] bool onlyBuiltin)
{
    managers.clear();
    if (s_BuiltinManager)
        managers.push_back(s_BuiltinManager);
    // Beyond the built-in manager only the optional culling module would add managers, and the player
    // has no such module: its interface is never set.
}

namespace
{
void CreateBuiltinManager(void*) { s_BuiltinManager = OrvixNew<LODGroupManager>(kMemRenderer); }
void DestroyBuiltinManager(void*)
{
    OrvixDelete(s_BuiltinManager, kMemRenderer);
    s_BuiltinManager = nullptr;
}
// After the transform change dispatch, whose systems the manager registers.
RuntimeInitializeAndCleanupRegistrar s_BuiltinLODManager(&CreateBuiltinManager, &DestroyBuiltinManager, -1);
} // namespace

// A renderer in levels 0 and 2 gives 0b101, one in no level 0. For an unregistered group
// recordIndex comes back as 0.
uint8_t LODRendererMask(const LODGroupData& group, const Renderer* renderer, uint32_t& recordIndex)
{
    recordIndex = group.recordIndex;
    uint8_t mask = 0;
    const size_t levels = std::min<size_t>(group.levels.size(), kMaximumLODLevels);
    for (size_t i = 0; i < levels; ++i)
        for (const Renderer* r : group.levels[i].renderers)
            if (r == renderer)
                mask = static_cast<uint8_t>(mask | (1u << i));
    return mask;
}

void LODRemoveRenderer(dynamic_array<Renderer*>& renderers, const Renderer* renderer)
{
    for (size_t i = 0; i < renderers.size(); ++i)
        if (renderers[i] == renderer)
        {
            // The last entry fills the gap, so order is not kept; only the first match is removed.
            renderers[i] = renderers.back();
            renderers.pop_back();
            return;
        }
}

float LODFadeValue(uint8_t groupMask, uint8_t rendererMask, float fade)
{
    const int bits = std::popcount(static_cast<unsigned>(rendererMask));
    if (bits == 1)
        return std::min(-fade, 0.0f);
    if ((rendererMask & groupMask) == rendererMask || bits > 2)
        return 0.0f;
    // Keeps a blend off 0, 0.5 and 1: they become 0.001, 0.499 and 0.999. A blend therefore can't
    // be mistaken for the 0 returned above.
    fade = fade <= 0.5f ? std::clamp(fade, 0.001f, 0.499f) : std::clamp(fade, 0.501f, 0.999f);
    // For a second mask of 0b011 and fade 0.3, a first mask of 0b010 shifts to 0b001, overlaps and
    // gives 0.7; a first mask of 0b001 shifts to 0 and gives 0.3.
    return (rendererMask & (groupMask >> 1)) ? 1.0f - fade : fade;
}
