#pragma once
// Level-of-detail selection: one flat record per group, rebuilt when the group or its transform changes,
// and per camera a visibility mask and a fade value per group, evaluated once a frame.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Renderer;
class Transform;

constexpr uint32_t kMaximumLODLevels = 8;

enum LODFadeMode : int32_t
{
    kLODFadeModeNone = 0,
    kLODFadeModeCrossFade = 1,
    kLODFadeModePercentage = 2,
};

// Fade words of a level besides a positive band width.
constexpr uint32_t kLODFadePercentage = 0x80000000u;
constexpr uint32_t kLODFadeAnimated = 0x80000001u;
constexpr uint32_t kLODFadeAnimatedAfterFirst = 0x80000003u;

struct LODLevel
{
    float screenRelativeHeight = 0.0f;
    float fadeTransitionWidth = 0.0f;
    dynamic_array<Renderer*> renderers;
};

// What a level-of-detail group component gives the manager.
struct LODGroupData
{
    Vector3f localReferencePoint = Vector3f::zero;
    float size = 1.0f;
    int32_t fadeMode = kLODFadeModeNone;
    bool animateCrossFading = false;
    dynamic_array<LODLevel> levels;
    Transform* transform = nullptr;
    uint32_t recordIndex = 0;
};

struct LODGroupRecord
{
    Vector3f worldReferencePoint;
    float worldSize;
    float culledThreshold;
    uint32_t levelCount;
    float thresholds[kMaximumLODLevels];
    uint32_t fadeWords[kMaximumLODLevels];
    LODGroupData* group;
    uint8_t forcedMask;
};
static_assert(sizeof(LODGroupRecord) == 104, "records are flat 104-byte entries");

struct LODCameraParameters
{
    int32_t orthographic = 0;
    Vector3f position = Vector3f::zero;
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
};

struct LODCameraState
{
    int32_t cameraID = 0;
    double lastEvaluation = -1.0;
    dynamic_array<uint8_t> masks;
    dynamic_array<float> fades;
};

class LODGroupManager
{
public:
    // Registers the two transform change systems (moves and turns; scales) and takes an index in the list
    // of managers; the destructor gives both back.
    LODGroupManager();
    ~LODGroupManager();
    LODGroupManager(const LODGroupManager&) = delete;
    LODGroupManager& operator=(const LODGroupManager&) = delete;

    // A record for the group (its index is stored in the group); freed indices are reused.
    uint32_t AddGroup(LODGroupData& group);
    void RemoveGroup(LODGroupData& group);
    void UpdateGroup(uint32_t index, LODGroupData& group, const Vector3f& worldReferencePoint, float worldSize);
    // Records follow their groups' transforms: a move or turn carries the reference point along, a scale
    // also resizes the group and rebuilds its record. Only groups whose transforms changed since are
    // recomputed (all of them where no transform change dispatch runs).
    void SyncTransforms();
    void SetForcedMask(uint32_t index, uint8_t mask) { m_Records[index].forcedMask = mask; }

    // Masks and fades of every group for the camera at real time `now`; a camera evaluated again within
    // a millisecond gets its previous result.
    const LODCameraState& EvaluateCamera(int32_t cameraID, const LODCameraParameters& camera, float deltaTime, double now);
    void ExpireCameraStates(double now);
    void RemoveCamera(int32_t cameraID);

    uint32_t GetGroupCount() const { return static_cast<uint32_t>(m_Records.size()); }
    const LODGroupRecord& GetRecord(uint32_t index) const { return m_Records[index]; }
    size_t GetCameraStateCount() const { return m_CameraStates.size(); }
    uint32_t GetManagerIndex() const { return m_ManagerIndex; }

    float m_LODBias = 1.0f;
    uint32_t m_MaximumLODLevel = 0;
    float m_Duration = 0.5f;

private:
    void Select(const LODGroupRecord& record, float metric, uint32_t firstLevel, float step, uint8_t& mask, float& fade) const;
    void SyncRecord(uint32_t index, bool scaled);
    void WatchTransform(LODGroupData& group, bool watch);

    dynamic_array<LODGroupRecord> m_Records;
    dynamic_array<uint32_t> m_FreeRecords;
    dynamic_array<LODCameraState*> m_CameraStates;
    // The transform change systems the groups' transforms report to: moves and turns, and scales.
    int32_t m_MoveSystem = -1;
    int32_t m_ScaleSystem = -1;
    uint32_t m_ManagerIndex = 0;
};

// The built-in manager, made at runtime initialisation and destroyed at its clean-up.
LODGroupManager& GetLODGroupManager();
// Null outside runtime initialisation.
LODGroupManager* GetLODGroupManagerPtr();
// The managers a camera culls with: the built-in one first, then (unless only built-in ones are asked
// for) those the optional culling module adds.
void LODGroupManagerCollect(dynamic_array<LODGroupManager*>& managers, bool onlyBuiltin);

// The group's record index and the renderer's membership mask (bit i: level i lists it).
uint8_t LODRendererMask(const LODGroupData& group, const Renderer* renderer, uint32_t& recordIndex);
void LODRemoveRenderer(dynamic_array<Renderer*>& renderers, const Renderer* renderer);
float LODFadeValue(uint8_t groupMask, uint8_t rendererMask, float fade);
