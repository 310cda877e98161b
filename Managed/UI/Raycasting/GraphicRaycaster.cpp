/*
 * Finds the graphics of one canvas that lie under a pointer and appends them to a shared result
 * list. AppendHits turns the pointer position into a point on the canvas's display, asks
 * BlockingDistance how far physics objects let the ray go, and collects the candidates that pass
 * IsHit. With a camera every candidate is tested; without one, cached corner bounds rule most
 * misses out first. Both ways gather into the static s_SortScratch, and SortHitsInto copies it out
 * by descending depth. AppendHits then drops reversed, behind-camera and blocked graphics before
 * it records the rest.
 */
#include "Managed/UI/Raycasting/GraphicRaycaster.h"

#include <cfloat>
#include <cmath>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/EventSystem/EventRecords.h"
#include "Managed/UI/Raycasting/PhysicsQueryCache.h"

namespace OrvixEngine::UI
{
namespace
{
// Given by both priorities for canvases that are not screen space overlays; no sorting or render
// order can be lower.
constexpr int32_t kLowestPriority = INT32_MIN;

// The sorting list is shared by every raycaster, so it is emptied however a collection ends: a candidate that
// raises part-way must not leave the graphics gathered before it to the next cast.
struct EmptiedOnExit
{
    // A reference to the static itself, so the list it holds at exit is the one emptied. Only one
    // collection may use it at a time.
    Ref<System::Collections::Generic::List<Graphic>>& list;
    ~EmptiedOnExit() { list->Clear(); }
};
} // namespace

void GraphicRaycaster::cctor() { s_SortScratch = mr::New<GraphicList>(); }

void GraphicRaycaster::ctor()
{
    Super::ctor();
    m_IgnoreReversed = true;
    m_BlockerKinds = BlockerKinds::NoBlockers;
    // All bits set: every layer can block. It has no effect while the blocker kind is NoBlockers.
    m_BlockingLayers = LayerMask{-1};
    m_HitGraphics = mr::New<GraphicList>();
}

Ref<Canvas> GraphicRaycaster::get_targetCanvas()
{
    // Looked up again once the cached canvas no longer exists. The result can still be null, so
    // callers check it.
    if (!Exists(m_CachedCanvas))
        m_CachedCanvas = get_gameObject()->GetComponentOf<Canvas>();
    return m_CachedCanvas;
}

int32_t GraphicRaycaster::get_sortOrderPriority()
{
    Ref<Canvas> canvas = get_targetCanvas();
    if (!Exists(canvas))
        mr::ThrowNullReference();
    return canvas->get_renderMode() == RenderMode::ScreenSpaceOverlay ? canvas->get_sortingOrder() : kLowestPriority;
}

int32_t GraphicRaycaster::get_renderOrderPriority()
{
    Ref<Canvas> canvas = get_targetCanvas();
    if (!Exists(canvas))
        mr::ThrowNullReference();
    // Takes the render order of the root canvas, whereas the sort order above comes from this
    // raycaster's own canvas.
    return canvas->get_renderMode() == RenderMode::ScreenSpaceOverlay ? canvas->get_rootCanvas()->get_renderOrder() : kLowestPriority;
}

// Null means that screen points are used directly, without projection. A ScreenSpaceCamera canvas
// that has no camera is treated this way too, like an overlay; in the remaining mode a missing
// camera is replaced by the main one.
Ref<Camera> GraphicRaycaster::get_castCamera()
{
    Ref<Canvas> canvas = get_targetCanvas();
    const RenderMode mode = canvas->get_renderMode();
    if (mode == RenderMode::ScreenSpaceOverlay)
        return nullptr;
    Ref<Camera> world = canvas->get_worldCamera();
    if (mode == RenderMode::ScreenSpaceCamera && !Exists(world))
        return nullptr;
    return Exists(world) ? world : Camera::get_main();
}

float GraphicRaycaster::BlockingDistance(Ref<Camera> camera, Ray ray)
{
    float reach = 100.0f;
    if (Exists(camera))
    {
        const float z = ray.m_Direction.z;
        // The depth between the clip planes is divided by the ray's z to get a length along the
        // ray: planes at 1 and 101 with z 0.5 give a reach of 200. A z near zero would divide by
        // nothing, so the reach becomes infinite.
        reach = Mathf::Approximately(z, 0.0f) ? INFINITY : std::fabs((camera->get_farClipPlane() - camera->get_nearClipPlane()) / z);
    }
    // Stays at FLT_MAX when no blocker is found or the physics queries are not bound, so no
    // graphic is held back.
    float blocking = FLT_MAX;
    Ref<PhysicsQueryCache> physics = PhysicsQueryCache::get_Singleton();
    const bool want3D = m_BlockerKinds == BlockerKinds::Blockers3D || m_BlockerKinds == BlockerKinds::AllBlockers;
    const bool want2D = m_BlockerKinds == BlockerKinds::Blockers2D || m_BlockerKinds == BlockerKinds::AllBlockers;
    // The all-hits queries answer in no set order, so the nearest hit blocks, not the first one listed; with
    // both kinds the nearer blocker decides, so a far 2D object does not let hits behind a near 3D one through.
    if (want3D && physics->raycast3D && physics->raycast3DAll)
    {
        Ref<PhysicsQueryCache::Hits3D> hits = physics->raycast3DAll->Invoke(ray, reach, m_BlockingLayers.m_Mask);
        for (int32_t i = 0; hits && i < hits->get_Length(); ++i)
            blocking = std::min(blocking, (*hits)[i].m_Distance);
    }
    if (want2D && physics->raycast2D && physics->getRayIntersectionAll)
    {
        Ref<PhysicsQueryCache::Hits2D> hits = physics->getRayIntersectionAll->Invoke(ray, reach, m_BlockingLayers.m_Mask);
        for (int32_t i = 0; hits && i < hits->get_Length(); ++i)
            blocking = std::min(blocking, (*hits)[i].m_Distance);
    }
    return blocking;
}

void GraphicRaycaster::AppendHits(Ref<PointerEventRecord> record, Ref<ResultList> results)
{
    Ref<Canvas> canvas = get_targetCanvas();
    if (!Exists(canvas))
        return;
    // Leaves before any display, camera or physics work when the canvas has no candidates.
    Ref<CanvasGraphicRegistry::GraphicSet> candidates = CanvasGraphicRegistry::GraphicsOf(canvas);
    if (!candidates || candidates->get_Count() == 0)
        return;
    Ref<Camera> camera = get_castCamera();
    const RenderMode mode = canvas->get_renderMode();
    const int32_t display = mode == RenderMode::ScreenSpaceOverlay || !Exists(camera) ? canvas->get_targetDisplay() : camera->get_targetDisplay();

    Vector3 p = Display::RelativeMouseAt(Vector3{record->screenPoint.x, record->screenPoint.y, 0.0f});
    // A non-zero answer carries the display index in z, and a pointer on another display ends the
    // cast. An all-zero answer is taken as none: the raw screen point is used and no display is
    // compared.
    if (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f)
    {
        if (static_cast<int32_t>(p.z) != display)
            return;
    }
    else
    {
        p = Vector3{record->screenPoint.x, record->screenPoint.y, 0.0f};
    }

    Vector2 viewport;
    if (!Exists(camera))
    {
        float width = static_cast<float>(Screen::get_width());
        float height = static_cast<float>(Screen::get_height());
        Ref<System::Array<Display>> displays = Display::displays;
        // Display 0, or an index beyond the list, keeps the Screen size taken above.
        if (display > 0 && displays && display < displays->get_Length())
        {
            width = static_cast<float>((*displays)[display]->get_systemWidth());
            height = static_cast<float>((*displays)[display]->get_systemHeight());
        }
        // Scaled to 0..1 for the range check below: x 960 on a width of 1920 gives 0.5, while 2000
        // gives about 1.04 and is refused.
        viewport = Vector2{p.x / width, p.y / height};
    }
    else
    {
        const Vector3 v = camera->ScreenToViewportPoint(p);
        viewport = Vector2{v.x, v.y};
    }
    // Outside the display; also refuses points that are not numbers.
    if (!(viewport.x >= 0.0f && viewport.x <= 1.0f && viewport.y >= 0.0f && viewport.y <= 1.0f))
        return;

    float hitDistance = FLT_MAX;
    Ray ray{};
    if (Exists(camera))
        ray = camera->ScreenPointToRay(p);
    // Overlay canvases skip the physics queries; their limit stays FLT_MAX and their distance 0,
    // so nothing blocks them.
    if (mode != RenderMode::ScreenSpaceOverlay && m_BlockerKinds != BlockerKinds::NoBlockers)
        hitDistance = BlockingDistance(camera, ray);

    // The list is reused between casts and the collectors only append, so hits of the previous
    // cast must go first.
    m_HitGraphics->Clear();
    const Vector2 point{p.x, p.y};
    if (Exists(camera))
        CollectHitGraphics(camera, point, candidates, m_HitGraphics);
    else
        CollectHitGraphicsByBounds(point, candidates, m_HitGraphics);
    const Vector3 forward = Vector3::get_forward();
    for (int32_t i = 0; i < m_HitGraphics->get_Count(); ++i)
    {
        Ref<Graphic> graphic = m_HitGraphics->get_Item(i);
        Ref<GameObject> go = graphic->get_gameObject();
        Ref<Transform> t = go->get_transform();
        if (m_IgnoreReversed)
        {
            // Without a camera the view is plain forward. An unturned graphic then gives a dot
            // product of 1 and stays; one turned half round the y axis gives -1 and is skipped.
            const Vector3 facing = t->get_rotation() * forward;
            const Vector3 view = Exists(camera) ? camera->get_transform()->get_rotation() * forward : forward;
            // Kept only when it plainly faces the view: edge-on and undefined facings are skipped.
            if (!(Vector3::Dot(view, facing) > 0.0f))
                continue;
        }
        float distance = 0.0f;
        if (Exists(camera) && mode != RenderMode::ScreenSpaceOverlay)
        {
            const Vector3 f = t->get_forward();
            // Distance along the ray to the plane of the graphic. With the plane 10 units ahead,
            // facing along z, and a ray direction z of 0.8, it is 10 / 0.8 = 12.5. A negative
            // value means the plane lies behind the camera.
            distance = Vector3::Dot(f, t->get_position() - camera->get_transform()->get_position()) / Vector3::Dot(f, ray.m_Direction);
            if (distance < 0.0f)
                continue;
        }
        // A graphic at exactly the blocker's distance counts as blocked.
        if (distance >= hitDistance)
            continue;
        RaycastResult hit{};
        hit.m_GameObject = go;
        hit.raycaster = this;
        hit.hitDistance = distance;
        // The number of hits already in the list, including those added before this call: with
        // three present the next gets 3. It keeps the front-first order readable after the list is
        // sorted by something else.
        hit.appendIndex = static_cast<float>(results->get_Count());
        hit.graphicDepth = graphic->get_drawDepth();
        hit.sortLayerId = canvas->get_sortingLayerID();
        hit.orderInLayer = canvas->get_sortingOrder();
        hit.pointerScreenPosition = point;
        results->Add(hit);
    }
}

bool GraphicRaycaster::IsHit(Ref<Graphic> graphic, Vector2 point, Ref<Camera> eventCamera)
{
    // The cheap rejections first; the graphic's own test may walk the hierarchy.
    if (graphic->get_drawDepth() == -1 || !graphic->get_acceptsRaycasts() || graphic->get_ownCanvasRenderer()->get_cull())
        return false;
    // The rectangle is tested before HitTest, so a graphic is never asked about points outside its
    // own rectangle.
    if (!RectTransformUtility::RectangleContainsScreenPoint(graphic->get_ownRect(), point, eventCamera))
        return false;
    return graphic->HitTest(point, eventCamera);
}

// Expects the caller to have filled s_SortScratch, and appends to results without clearing them.
// Depths 2, 7, 5 come out as 7, 5, 2.
void GraphicRaycaster::SortHitsInto(Ref<GraphicList> results)
{
    // Made on first use and kept, as it captures nothing and can serve every raycaster.
    if (!s_ByDepthDescending)
        s_ByDepthDescending = GraphicComparison::Create([](Ref<Graphic> a, Ref<Graphic> b) {
            const int32_t da = a->get_drawDepth();
            const int32_t db = b->get_drawDepth();
            // Compared rather than subtracted, so extreme depths cannot overflow. Equal depths
            // give 0, and nothing here settles their order.
            return da == db ? 0 : (da > db ? -1 : 1);
        });
    s_SortScratch->Sort(s_ByDepthDescending);
    for (int32_t i = 0; i < s_SortScratch->get_Count(); ++i)
        results->Add(s_SortScratch->get_Item(i));
}

void GraphicRaycaster::CollectHitGraphics(Ref<Camera> eventCamera, Vector2 point, Ref<CanvasGraphicRegistry::GraphicSet> candidates,
    Ref<GraphicList> results)
{
    MR_STATICS();
    EmptiedOnExit emptied{s_SortScratch};
    const int32_t count = candidates->get_Count();
    for (int32_t i = 0; i < count; ++i)
    {
        Ref<Graphic> graphic = candidates->get_Item(i);
        if (IsHit(graphic, point, eventCamera))
            s_SortScratch->Add(graphic);
    }
    SortHitsInto(results);
}

// An instance method, unlike CollectHitGraphics, because the bounds cache belongs to one
// raycaster. The bounds only rule candidates out; whatever remains still goes through IsHit, so
// both methods apply the same test.
void GraphicRaycaster::CollectHitGraphicsByBounds(Vector2 point, Ref<CanvasGraphicRegistry::GraphicSet> candidates, Ref<GraphicList> results)
{
    MR_STATICS();
    EmptiedOnExit emptied{s_SortScratch};
    const int32_t count = candidates->get_Count();
    const int32_t version = candidates->m_List->EnumerationVersion();
    const int64_t geometry = RectTransformUtility::INTERNAL_GetGeometryChangeCount();
    // The kept bounds are used only if the set is the same object, its list has the same version
    // and count, and the geometry count has not moved. Dropping one of these checks could match
    // bounds to the wrong graphic or to an old position.
    if (!m_CandidateBounds || m_BoundsCandidates.Get() != candidates.Get() || m_BoundsVersion != version || m_BoundsCount != count ||
        m_BoundsGeometry != geometry)
    {
        // The array grows but never shrinks, so it may be longer than count; both loops must stop
        // at count, not at its length.
        if (!m_CandidateBounds || m_CandidateBounds->get_Length() < count)
            m_CandidateBounds = mr::NewArray<Vector4>(count);
        Vector4* bounds = m_CandidateBounds->Data();
        for (int32_t i = 0; i < count; ++i)
        {
            // Bounds that may move unnoticed cover everything, so the full test always runs; so do those of a
            // graphic without its renderer, which then fails at the depth read as it would with a camera.
            Ref<Graphic> graphic = candidates->get_Item(i);
            if (!Exists(graphic->get_ownCanvasRenderer()) ||
                !RectTransformUtility::INTERNAL_CALL_GetKeptCornerBounds(graphic->get_ownRect(), bounds[i]))
                bounds[i] = Vector4{-INFINITY, -INFINITY, INFINITY, INFINITY};
        }
        // Recorded after the loop: if filling raises part-way, the old values stay and the next
        // cast fills again.
        m_BoundsCandidates = candidates;
        m_BoundsVersion = version;
        m_BoundsCount = count;
        // The count read before: rects brought up to date while filling make the next cast refill once.
        m_BoundsGeometry = geometry;
    }
    const Vector4* bounds = m_CandidateBounds->Data();
    for (int32_t i = 0; i < count; ++i)
    {
        const Vector4& b = bounds[i];
        // Edges count as inside. With bounds (10, 20, 110, 70) the point (110, 45) goes on to the
        // full test and (111, 45) is skipped. A rotated rectangle is smaller than its bounds, so
        // passing here is not yet a hit.
        if (!(point.x >= b.x && point.x <= b.z && point.y >= b.y && point.y <= b.w))
            continue;
        Ref<Graphic> graphic = candidates->get_Item(i);
        if (IsHit(graphic, point, nullptr))
            s_SortScratch->Add(graphic);
    }
    SortHitsInto(results);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::BlockerKinds, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Must match the header's values. AllBlockers is 3, the sum of the two kinds, but
    // BlockingDistance compares whole values and does not test bits.
    b.EnumValues({{"NoBlockers", 0}, {"Blockers2D", 1}, {"Blockers3D", 2}, {"AllBlockers", 3}});
}

namespace OrvixEngine::UI
{
namespace
{
// Fills in the component requirement: get_targetCanvas looks for the canvas on the raycaster's own
// game object.
void RequireCanvas(RequiresComponents* a) { a->m_Type0 = Canvas::StaticClass()->GetTypeObject(); }
} // namespace

MR_DESCRIBE(GraphicRaycaster, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Graphic Raycaster");
    b.Attr<RequiresComponents>(&RequireCanvas);
    MR_FIELD(m_IgnoreReversed, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("ignoreReversedGraphics");
    MR_FIELD(m_BlockerKinds, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("blockingObjects");
    MR_FIELD(m_BlockingLayers, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CachedCanvas, mr::kFieldPrivate);
    MR_FIELD(m_HitGraphics, mr::kFieldPrivate);
    MR_FIELD(m_CandidateBounds, mr::kFieldPrivate);
    MR_FIELD(m_BoundsCandidates, mr::kFieldPrivate);
    MR_FIELD(m_BoundsVersion, mr::kFieldPrivate);
    MR_FIELD(m_BoundsCount, mr::kFieldPrivate);
    MR_FIELD(m_BoundsGeometry, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_SortScratch, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ByDepthDescending, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_ignoreReversedGraphics);
    MR_METHOD(set_ignoreReversedGraphics);
    MR_METHOD(get_blockingObjects);
    MR_METHOD(set_blockingObjects);
    MR_METHOD(get_targetCanvas);
    MR_VIRTUAL(get_sortOrderPriority);
    MR_VIRTUAL(get_renderOrderPriority);
    MR_VIRTUAL(get_castCamera);
    MR_VIRTUAL(AppendHits);
    MR_METHOD(CollectHitGraphics, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(CollectHitGraphicsByBounds);
    MR_METHOD(IsHit, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(SortHitsInto, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::UI
