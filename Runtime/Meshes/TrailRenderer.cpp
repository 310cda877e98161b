/*
 * Records the world positions of a moving transform in a ring of timed points and keeps the boxes
 * around them. While a trail is in the scene, its transform marks its changes for the trail point
 * system. The update handler takes that mark, has the trails add a point, expire old ones and
 * refresh the point box, and then writes bounds and matrices to the renderer. The point list and
 * the line parameters are reference counted and may be shared, so each writer first makes its own
 * copy. Class start-up registers the system, the handler and the animation binding that all of
 * this relies on, and clean-up takes them back.
 */
#include "Runtime/Meshes/TrailRenderer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
// An empty point box has its minimum at +infinity and its maximum at -infinity, so the first Min
// and Max with a point yield that point.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Rings of fewer points than this are rearranged through a copy on the stack while they grow.
constexpr int32_t kTrailStackCopyPoints = 125;

// Every transform that moves, turns or scales while a trail on it is in the scene; read straight from the
// node bits by the trails' transform update.
int32_t s_TrailPointSystem = -1;
// The animatable width multiplier, made at class start-up and freed at its clean-up.
GenericPropertyBinding* s_WidthBinding = nullptr;

void SetTrailPointInterest(Transform* transform, bool interested)
{
    // Nothing is done without a registered system or a transform, so callers may pass the null
    // they got from a failed lookup.
    if (s_TrailPointSystem < 0 || transform == nullptr)
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    if (access.hierarchy)
        TransformHierarchySetSystemInterested(*access.hierarchy, access.index, s_TrailPointSystem, interested);
}

// Whether the transform changed since the trail point system last looked; the look clears the mark.
bool TakeTrailPointChange(Transform& transform)
{
    if (s_TrailPointSystem < 0)
        return false;
    const TransformAccess access = TransformGetHierarchyAccess(transform);
    if (access.hierarchy == nullptr)
        return false;
    // One word for each node, one bit for each system: clearing this bit leaves the marks of other
    // systems alone.
    uint64_t& changed = access.hierarchy->changedSystems[access.index];
    const uint64_t bit = uint64_t(1) << s_TrailPointSystem;
    if ((changed & bit) == 0)
        return false;
    changed &= ~bit;
    return true;
}

float CurrentGameTime()
{
    TimeManager* time = GetTimeManagerPtr();
    return time ? time->GetCurTime() : 0.0f;
}

float DistanceSquared(const Vector3f& a, const Vector3f& b)
{
    const Vector3f d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}
} // namespace

// Relaxed order is enough here because the caller already holds a reference, so the list cannot go
// away meanwhile.
void TrailPointListAddRef(TrailPointList& list) { list.refCount.fetch_add(1, std::memory_order_relaxed); }

void TrailPointListRelease(TrailPointList* list)
{
    // The last holder deletes. Acquire-release order makes the other holders' earlier accesses
    // finish before the deletion.
    if (list && list->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(list, list->label);
}

TrailRenderer::TrailRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Super(kRendererTrail, label, mode), m_BoundsMin(kInf, kInf, kInf), m_BoundsMax(-kInf, -kInf, -kInf)
{
    // The list is born with a count of one, which is this renderer's own reference; the destructor
    // gives it back, and the list lives on if another holder remains.
    m_Points = OrvixNew<TrailPointList>(label, label);
    m_Parameters = LineParametersConstruct(label);
    m_RendererFlags.reflectionProbeUsage = 0;
    m_RendererFlags.lightProbeUsage = 0;
}

TrailRenderer::~TrailRenderer()
{
    LineParametersRelease(m_Parameters);
    TrailPointListRelease(m_Points);
    m_Parameters = nullptr;
    m_Points = nullptr;
}

void TrailRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Objects made at run time (added or cloned) start with a point where they are; loaded ones start empty.
    if ((mode & kAwakeFromLoadQueue) != 0)
        if (Transform* transform = GetGameObject().QueryComponent<Transform>())
            AddPoint(TransformGetWorldPosition(*transform));
}

void TrailRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // The check gets parameters it can write to, so sharing ends first.
    LineParametersMakeUnique(m_Parameters);
    LineParametersCheckConsistency(*m_Parameters);
}

void TrailRenderer::Reset()
{
    Super::Reset();
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    LineParametersMakeUnique(m_Parameters);
    LineParametersResetToDefaults(*m_Parameters);
    // Clearing replaces the storage inside the list itself; on a shared list that would take the
    // points from the other holders.
    MakePointsUnique();
    ClearPoints();
}

LineParameters& TrailRenderer::GetWritableParameters()
{
    LineParametersMakeUnique(m_Parameters);
    return *m_Parameters;
}

void TrailRenderer::MakePointsUnique()
{
    // A count of one means that nobody else can be reading, so the list may be written in place.
    if (m_Points->refCount.load(std::memory_order_acquire) == 1)
        return;
    TrailPointList* copy = OrvixNew<TrailPointList>(m_Points->label, m_Points->label);
    copy->points = m_Points->points;
    // Released only after the copy, since this may delete the old list. The ring indices live in
    // the renderer and stay valid, as the copy keeps every slot where it was.
    TrailPointListRelease(m_Points);
    m_Points = copy;
}

void TrailRenderer::ClearPoints()
{
    // Storage freed, not only emptied: a reset trail starts as a new one.
    m_Points->points = dynamic_array<TrailPoint>(m_Points->label);
    m_NewestIndex = m_OldestIndex = m_PointCount = 0;
    m_BoundsMin = Vector3f(kInf, kInf, kInf);
    m_BoundsMax = Vector3f(-kInf, -kInf, -kInf);
}

const TrailPoint& TrailRenderer::GetPoint(int32_t k) const
{
    const dynamic_array<TrailPoint>& points = m_Points->points;
    // Valid for k from 0 to m_PointCount - 1; an empty ring would divide by zero. With 4 slots and
    // the oldest in slot 3, point 2 is in slot (3 + 2) % 4 = 1.
    return points[static_cast<size_t>((m_OldestIndex + k) % static_cast<int32_t>(points.size()))];
}

void TrailRenderer::AddPoint(const Vector3f& position)
{
    // Only the newest point is compared, with squared lengths to spare the root. Because of <=, a
    // position that has not moved is skipped even at a minimum distance of 0.
    if (m_PointCount > 0 && DistanceSquared(position, m_Points->points[static_cast<size_t>(m_NewestIndex)].position) <=
            m_MinVertexDistance * m_MinVertexDistance)
        return;
    // Done after the early return, so a skipped position copies nothing, and before taking the
    // reference below, since the list may be replaced here.
    MakePointsUnique();
    dynamic_array<TrailPoint>& points = m_Points->points;
    const int32_t size = static_cast<int32_t>(points.size());
    // The newest point sits at (oldest + count - 1) % size, so the slot after it is free whenever
    // the count is below the size. This also holds after every point has expired.
    if (m_PointCount < size)
        m_NewestIndex = (m_NewestIndex + 1) % size;
    else
    {
        // A full ring grows by one slot with its points moved to the front in order, oldest first; a
        // short ring's copy stays on the stack.
        ScratchArray<TrailPoint, kTrailStackCopyPoints> scratch;
        // The scratch copy is needed because moving points within the ring would overwrite some
        // not yet moved. Slots D, B, C with B the oldest become B, C, D and a new slot 3.
        TrailPoint* ordered = scratch.Take(static_cast<size_t>(m_PointCount), m_PointCount < kTrailStackCopyPoints);
        for (int32_t k = 0; k < m_PointCount; ++k)
            ordered[k] = points[static_cast<size_t>((m_OldestIndex + k) % (size > 0 ? size : 1))];
        points.push_back(TrailPoint());
        if (m_PointCount > 0)
            memcpy(points.data(), ordered, sizeof(TrailPoint) * static_cast<size_t>(m_PointCount));
        m_OldestIndex = 0;
        // The count is not yet raised, so it is the index of the slot just added.
        m_NewestIndex = m_PointCount;
    }
    ++m_PointCount;
    points[static_cast<size_t>(m_NewestIndex)] = TrailPoint{position, CurrentGameTime()};
}

void TrailRenderer::RemoveExpiredPoints(int32_t mode)
{
    if (m_PointCount != 0)
    {
        const float now = CurrentGameTime();
        const int32_t size = static_cast<int32_t>(m_Points->points.size());
        // Points are stored in time order, so the walk can stop at the first live one. With m_Time
        // 5, a point from time 10 is still live at 15 and goes just after. Only indices change, so
        // a shared list needs no copy, and the freed slots are reused by AddPoint.
        while (m_PointCount > 0)
        {
            if (now > m_Points->points[static_cast<size_t>(m_OldestIndex)].time + m_Time)
            {
                m_OldestIndex = (m_OldestIndex + 1) % size;
                --m_PointCount;
                // Widening cannot shrink a box, so it has to be rebuilt from the remaining points.
                m_BoundsDirty = true;
                continue;
            }
            // Remembered so that a trail found empty later counts as faded, not as one that has
            // yet to begin.
            m_HadLivePoints = true;
            return;
        }
    }
    // Reached only when no point is left.
    if (mode == 1 && m_Autodestruct && m_HadLivePoints && GetWorldPlayingFlag())
        DestroyObjectDelayed(GetGameObjectPtr(), -100.0f);
}

void TrailRenderer::UpdatePointBounds(const Vector3f& position)
{
    // After an expiry the box is taken afresh from all live points: with x values 0, 4 and 9,
    // losing the 0 gives 4 to 9. With none left it shrinks to the current position.
    if (m_BoundsDirty)
    {
        if (m_PointCount < 1)
            m_BoundsMin = m_BoundsMax = position;
        else
        {
            m_BoundsMin = m_BoundsMax = GetPoint(0).position;
            for (int32_t k = 1; k < m_PointCount; ++k)
            {
                m_BoundsMin = Min(m_BoundsMin, GetPoint(k).position);
                m_BoundsMax = Max(m_BoundsMax, GetPoint(k).position);
            }
        }
        m_BoundsDirty = false;
        return;
    }
    // Merging the newest point is enough, because RecordPosition adds at most one before each
    // call. If none was added, the merge changes nothing.
    if (m_PointCount > 0)
    {
        const Vector3f& newest = m_Points->points[static_cast<size_t>(m_NewestIndex)].position;
        m_BoundsMin = Min(m_BoundsMin, newest);
        m_BoundsMax = Max(m_BoundsMax, newest);
    }
}

bool TrailRenderer::HasPointBounds() const
{
    // Tests for the infinities of an empty box, which must not reach the center and extent
    // arithmetic.
    return !(m_BoundsMin.x == kInf && m_BoundsMin.y == kInf && m_BoundsMin.z == kInf) &&
        !(m_BoundsMax.x == -kInf && m_BoundsMax.y == -kInf && m_BoundsMax.z == -kInf);
}

AABB TrailRenderer::ComputeLocalAABB()
{
    // The transform-change handler writes the bounds; this serves callers that ask for a local box alone.
    const Transform* transform = GetBatchTransform();
    const Matrix4x4f world = transform ? TransformGetLocalToWorldMatrix(*transform) : Matrix4x4f::identity;
    AABB worldBounds, localBounds;
    ComputeBounds(world, worldBounds, localBounds);
    // Only the local box is returned; no member is written, so the stored bounds stay as the last
    // update left them.
    return localBounds;
}

void TrailRenderer::ComputeBounds(const Matrix4x4f& world, AABB& worldBounds, AABB& localBounds) const
{
    // The translation column of the matrix is the world position.
    const Vector3f position(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
    Vector3f minimum = HasPointBounds() ? m_BoundsMin : Vector3f(0, 0, 0);
    Vector3f maximum = HasPointBounds() ? m_BoundsMax : Vector3f(0, 0, 0);
    // The current position is taken in too, since it may be nearer to the newest point than the
    // minimum distance and so not be recorded.
    minimum = Min(minimum, position);
    maximum = Max(maximum, position);
    // Half the width on every side, along all axes because the ribbon may face any way: a
    // multiplier of 2 adds 1 to each extent.
    const float widen = m_Parameters->widthMultiplier * 0.5f;
    const Vector3f center = (minimum + maximum) * 0.5f;
    const Vector3f extent = (maximum - minimum) * 0.5f + Vector3f(widen, widen, widen);
    worldBounds = AABB(center, extent);
    Matrix4x4f inverse;
    // A matrix without an inverse, such as one with zero scale, gives a local box that is only
    // shifted by the position, without rotation or scale.
    if (!InvertAffineMatrix(world, inverse))
    {
        localBounds = AABB(center - position, extent);
        return;
    }
    const Vector3f localCenter = inverse.MultiplyPoint3(center);
    // Absolute axes give the box that encloses the turned one. At 45 degrees in a plane, extents
    // of 1 and 1 become 0.707 + 0.707 = 1.414 each.
    const Vector3f localExtent = Abs(inverse.GetAxisX()) * extent.x + Abs(inverse.GetAxisY()) * extent.y + Abs(inverse.GetAxisZ()) * extent.z;
    localBounds = AABB(localCenter, localExtent);
}

void TrailRenderer::RecordPosition(const Vector3f& position)
{
    // The order matters: expiry may mark the box for rebuilding, and the bounds step must see both
    // the new point and that mark.
    AddPoint(position);
    RemoveExpiredPoints(0);
    UpdatePointBounds(position);
}

// Joining the scene is no change: a trail that never moves records nothing, and so never fades.
void TrailRenderer::OnAddedToScene()
{
    Transform* transform = GetBatchTransform();
    // Kept as an id, with 0 for none, so that removal does not rely on a pointer to a transform
    // that may be gone.
    m_InterestedTransform = transform ? transform->GetInstanceID() : 0;
    SetTrailPointInterest(transform, true);
}

void TrailRenderer::OnRemovedFromScene()
{
    // Found by its id: the game object may be going.
    Transform* transform = dynamic_object_cast<Transform>(FindRegisteredObject(m_InterestedTransform));
    m_InterestedTransform = 0;
    SetTrailPointInterest(transform, false);
}

int32_t TrailRenderer::GetTrailPointSystem() { return s_TrailPointSystem; }

void TrailRenderer::ApplyTransformChange(RendererJobData& data, const Transform& transform, const Matrix4x4f& world)
{
    // The points are in world space: the world box is taken around them, not carried out of a local one.
    ComputeBounds(world, m_WorldAABB, m_LocalAABB);
    m_TransformType = static_cast<uint32_t>(TransformGetWorldScaleKind(transform)) & GetTransformTypeMask();
    // The scene keeps its own copy of the world box under this handle, which must follow the
    // member.
    data.BoundsOf(m_SceneHandle) = m_WorldAABB;
    const int32_t frame = data.frameCounter;
    // The previous matrix moves on once per frame; a second call in the same frame replaces only
    // the current one. At the first update, marked by -1, both are the same, so no motion appears.
    if (m_UpdateFrame != frame)
    {
        m_PreviousWorldMatrix = m_UpdateFrame == -1 ? world : m_WorldMatrix;
        m_UpdateFrame = frame;
    }
    m_WorldMatrix = world;
}

void TrailRendererUpdateTransformInfo(RendererJobData& data, const TransformAccess* nodes, const uint64_t*, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = nodes[i].hierarchy->transforms[nodes[i].index];
        GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        // A changed transform's position goes to the game object's trail before it takes the bounds.
        const Matrix4x4f world = TransformGetLocalToWorldMatrix(*transform);
        // Taken once for each transform, before the loop: the look clears the mark, so asking
        // again for a second trail on the same game object would find nothing.
        const bool changed = TakeTrailPointChange(*transform);
        const Vector3f position(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
        TrailRenderer* first = nullptr;
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            if (TrailRenderer* trail = dynamic_object_cast<TrailRenderer>(go->GetComponentAtIndex(c)))
            {
                if (changed)
                    trail->RecordPosition(position);
                if (first == nullptr)
                    first = trail;
            }
        // Runs after the recording, changed or not, so the box includes a point added in this
        // pass.
        if (first != nullptr)
            first->ApplyTransformChange(data, *transform, world);
    }
}

void AddTrailRendererGenericProperties(GenericPropertyBinding& binding)
{
    binding.Register(
        "m_Parameters.widthMultiplier", &kAnimationFloatValue,
        [](Object* target, const BoundCurve&) {
            TrailRenderer* trail = dynamic_object_cast<TrailRenderer>(target);
            return trail ? trail->GetParameters().widthMultiplier : 0.0f;
        },
        [](Object* target, const BoundCurve&, float value) {
            // The write goes through GetWritableParameters, so holders of the shared parameters
            // keep the old width.
            if (TrailRenderer* trail = dynamic_object_cast<TrailRenderer>(target))
                trail->GetWritableParameters().widthMultiplier = value;
        });
}

const IAnimationBinding* GetTrailRendererAnimationBinding() { return s_WidthBinding; }

void RegisterTrailRendererAnimationBinding(IAnimation* animation)
{
    if (animation == nullptr)
        return;
    // Made once; a later call registers the same binding again.
    if (s_WidthBinding == nullptr)
    {
        s_WidthBinding = CreateGenericPropertyBinding();
        AddTrailRendererGenericProperties(*s_WidthBinding);
    }
    animation->RegisterCustomBinding(TypeOf(TrailRenderer), kTrailRendererBindingKind, s_WidthBinding);
}

void TrailRenderer::InitializeClass()
{
    // Without a dispatch the handle stays -1, and transform changes record no points.
    if (GetTransformChangeDispatch())
        s_TrailPointSystem = TransformChangeDispatchRegisterDirectQuerySystem(kTransformKindsTRS);
    RendererSceneRegisterTypeCallbacks(kRendererTrail, &TrailRendererUpdateTransformInfo, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease);
    RegisterTrailRendererAnimationBinding(GetAnimationInterface());
}

void TrailRenderer::CleanupClass()
{
    RendererSceneUnregisterTypeCallbacks(kRendererTrail);
    if (s_TrailPointSystem >= 0)
        TransformChangeDispatchUnregisterSystem(s_TrailPointSystem);
    // Back to -1, so that the helpers above do nothing instead of using a handle that is no longer
    // registered.
    s_TrailPointSystem = -1;
    DestroyGenericPropertyBinding(s_WidthBinding);
    // Cleared so that a later start-up makes a new binding rather than registering the freed one.
    s_WidthBinding = nullptr;
}

ORVIX_IMPLEMENT_CLASS_WITH(TrailRenderer, &TrailRenderer::InitializeClass, nullptr, &TrailRenderer::CleanupClass, false)
ORVIX_REGISTER_OBJECT_TRANSFER(TrailRenderer)
