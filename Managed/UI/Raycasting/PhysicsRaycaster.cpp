/*
 * Turns a pointer position into a ray from a camera, runs it through the shared physics queries
 * and appends one result per hit. Both AppendHits methods find the camera, build the ray, cast
 * through CastInto with the combined layer mask and then copy the hits out. The raycaster's hit
 * capacity chooses between a query that returns its own array and one that fills a kept buffer.
 * The 3D path also tests the camera's pixel rectangle and sorts by distance, while the 2D path
 * adds sprite sorting data.
 */
#include "Managed/UI/Raycasting/PhysicsRaycaster.h"

#include <algorithm>
#include <cmath>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/UI/EventSystem/EventRecords.h"

namespace OrvixEngine::UI
{
void PhysicsRaycaster::ctor()
{
    Super::ctor();
    // With all bits set, the AND in get_effectiveMask leaves the camera's culling mask unchanged
    // until a mask is chosen.
    m_LayerMask = LayerMask{NoMaskSet};
}

Ref<Camera> PhysicsRaycaster::get_castCamera()
{
    // The lookup runs again whenever no live camera is held, so a destroyed camera is not kept.
    // The main camera is only returned, never stored, so a camera added to this object later still
    // takes over.
    if (!Exists(m_CastCamera))
        m_CastCamera = get_gameObject()->GetComponentOf<Camera>();
    return Exists(m_CastCamera) ? m_CastCamera : Camera::get_main();
}

int32_t PhysicsRaycaster::get_cameraDepth()
{
    Ref<Camera> camera = get_castCamera();
    // The cast cuts toward zero: a depth of -2.7 gives -2, and depths 0.2 and 0.8 both give 0.
    return Exists(camera) ? static_cast<int32_t>(camera->get_depth()) : kNoCameraDepth;
}

int32_t PhysicsRaycaster::get_effectiveMask()
{
    Ref<Camera> camera = get_castCamera();
    // A layer is hit only if both masks contain it: a culling mask of 8 with a layer mask of -1
    // gives 8.
    return Exists(camera) ? camera->get_cullingMask() & m_LayerMask.m_Mask : NoMaskSet;
}

// Needs a camera to exist, which both AppendHits methods check before calling.
void PhysicsRaycaster::BuildPointerRay(Ref<PointerEventRecord> record, Ray& ray, float& distance)
{
    Ref<Camera> camera = get_castCamera();
    ray = camera->ScreenPointToRay(Vector3{record->screenPoint.x, record->screenPoint.y, 0.0f});
    const float z = ray.m_Direction.z;
    // Dividing the depth range by the ray's z gives the length along the slanted ray: near 1, far
    // 101 and z 0.5 give 200. A z close to zero would make the division meaningless, so the reach
    // becomes unlimited.
    distance = Mathf::Approximately(z, 0.0f) ? INFINITY : std::fabs((camera->get_farClipPlane() - camera->get_nearClipPlane()) / z);
}

namespace
{
// Casts through the all-hits query without a fixed buffer, or into the raycaster's buffer of `capacity` hits
// (made again when the capacity changed); a query the physics class does not publish finds nothing.
template <typename Hit, typename AllQuery, typename NonAllocQuery, typename Buffer, typename Mask>
int32_t CastInto(const Ref<AllQuery>& all, const Ref<NonAllocQuery>& nonAlloc, Ref<Buffer>& buffer, int32_t capacity, int32_t& allocated, const Ray& ray, float distance, Mask mask)
{
    if (capacity == 0)
    {
        if (!all)
            return 0;
        buffer = all->Invoke(ray, distance, mask);
        // A null array counts as no hits.
        return buffer ? buffer->get_Length() : 0;
    }
    if (!nonAlloc)
        return 0;
    if (allocated != capacity)
    {
        buffer = mr::NewArray<Hit>(capacity);
        allocated = capacity;
    }
    // The returned count, not the buffer's length, bounds the valid hits; later slots may still
    // hold an earlier cast's.
    return nonAlloc->Invoke(ray, buffer, distance, mask);
}
} // namespace

void PhysicsRaycaster::AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results)
{
    Ref<Camera> camera = get_castCamera();
    if (!Exists(camera))
        return;
    const Rect pixels = camera->get_pixelRect();
    const Vector2 p = record->screenPoint;
    // The left and bottom edges are inside, the right and top edges outside: with x from 0 to 800,
    // 0 hits and 800 does not. Writing the test as a negation also turns away NaN, which fails
    // every comparison.
    if (!(p.x >= pixels.m_XMin && p.x < pixels.m_XMin + pixels.m_Width && p.y >= pixels.m_YMin && p.y < pixels.m_YMin + pixels.m_Height))
        return;
    Ray ray;
    float distance;
    BuildPointerRay(record, ray, distance);
    Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
    const int32_t count = CastInto<RaycastHit>(physics->raycast3DAll, physics->getRaycastNonAlloc, m_HitBuffer, m_HitCapacity, m_AllocatedHitCapacity, ray, distance, get_effectiveMask());
    // The queries promise no order. Only the first `count` entries are sorted, as stale hits
    // behind them would otherwise mix in; the guard also keeps a null buffer from being touched
    // when nothing was found.
    if (count > 1)
        std::sort(m_HitBuffer->begin(), m_HitBuffer->begin() + count, [](const RaycastHit& a, const RaycastHit& b) { return a.m_Distance < b.m_Distance; });
    for (int32_t i = 0; i < count; ++i)
    {
        const RaycastHit& hit = (*m_HitBuffer)[i];
        RaycastResult result{};
        result.m_GameObject = hit.m_Collider->get_gameObject();
        result.raycaster = this;
        result.hitDistance = hit.m_Distance;
        result.worldPosition = hit.m_Point;
        result.worldNormal = hit.m_Normal;
        result.pointerScreenPosition = p;
        // Counts on from hits already in the list, including those of other raycasters.
        result.appendIndex = static_cast<float>(results->get_Count());
        results->Add(result);
    }
}

void Physics2DRaycaster::AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results)
{
    Ref<Camera> camera = get_castCamera();
    if (!Exists(camera))
        return;
    Ray ray;
    float distance;
    BuildPointerRay(record, ray, distance);
    Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
    const int32_t count = CastInto<RaycastHit2D>(physics->getRayIntersectionAll, physics->getRayIntersectionAllNonAlloc, m_HitBuffer2D, m_HitCapacity, m_AllocatedHitCapacity, ray, distance, get_effectiveMask());
    const Vector3 eye = camera->get_transform()->get_position();
    for (int32_t i = 0; i < count; ++i)
    {
        const RaycastHit2D& hit = (*m_HitBuffer2D)[i];
        Ref<GameObject> owner = hit.m_Collider->get_gameObject();
        Ref<SpriteRenderer> sprite = owner->GetComponentOf<SpriteRenderer>();
        // A 2D hit carries no z, so it is placed on the plane z = 0 and its distance is measured
        // from the camera's position: eye (0, 0, -12) and hit (3, 4) give 13.
        const Vector3 point{hit.m_Point.x, hit.m_Point.y, 0.0f};
        RaycastResult result{};
        result.m_GameObject = owner;
        result.raycaster = this;
        result.hitDistance = Vector3::Distance(eye, point);
        result.worldPosition = point;
        result.worldNormal = Vector3{hit.m_Normal.x, hit.m_Normal.y, 0.0f};
        result.pointerScreenPosition = record->screenPoint;
        result.appendIndex = static_cast<float>(results->get_Count());
        // Without a sprite renderer both sorting values keep the zero from the initialiser.
        if (Exists(sprite))
        {
            result.sortLayerId = sprite->get_sortingLayerID();
            result.orderInLayer = sprite->get_sortingOrder();
        }
        results->Add(result);
    }
}

namespace
{
void RequireCamera(RequiresComponents* a) { a->m_Type0 = Camera::StaticClass()->GetTypeObject(); }
} // namespace

MR_DESCRIBE(PhysicsRaycaster, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Physics Raycaster");
    b.Attr<RequiresComponents>(&RequireCamera);
    MR_FIELD(m_CastCamera, mr::kFieldPrivate);
    // Only the mask and the capacity are marked for serialization; the camera, the buffer and its
    // size are filled in as casts need them.
    MR_FIELD(m_LayerMask, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HitCapacity, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AllocatedHitCapacity, mr::kFieldPrivate);
    MR_FIELD(m_HitBuffer, mr::kFieldPrivate);
    MR_CTOR();
    MR_VIRTUAL(get_castCamera);
    MR_VIRTUAL(AppendHits);
    MR_METHOD(get_cameraDepth);
    MR_METHOD(get_effectiveMask);
    MR_METHOD(get_layerMask);
    MR_METHOD(set_layerMask);
    MR_METHOD(get_hitCapacity);
    MR_METHOD(set_hitCapacity);
    MR_METHOD(BuildPointerRay);
}

MR_DESCRIBE(Physics2DRaycaster, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Physics 2D Raycaster");
    b.Attr<RequiresComponents>(&RequireCamera);
    MR_FIELD(m_HitBuffer2D, mr::kFieldPrivate);
    MR_CTOR();
    MR_VIRTUAL(AppendHits);
}
} // namespace OrvixEngine::UI
