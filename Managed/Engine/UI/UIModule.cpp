/*
 * Implements the canvas will-render event, the renderer's material and vertex-stream helpers, and
 * the rect-transform maths, then registers all of it with the runtime. The event is a single
 * static delegate: adding and removing swap in a new one atomically, and a send invokes whichever
 * delegate it has read. The screen helpers build on each other, from a ray to a world point to a
 * local point. The describe blocks at the end list types and members by name, which is how the
 * native side finds a method such as SendWillRenderCanvases.
 */
#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine
{
namespace
{
typedef Canvas::CanvasWillRenderHandler Handler;

// Compare-exchange retry: a subscriber added or removed by another thread meanwhile is kept. A combined
// value that is not of the event's type raises InvalidCastException.
template<class Combine>
void Exchange(Ref<Handler>& field, Combine combine)
{
    // Treats the reference as the bare pointer inside it, because the atomic built-ins work on
    // plain pointers. This holds only while a Ref is exactly one pointer in size and layout.
    Handler** slot = reinterpret_cast<Handler**>(&field);
    // Acquire pairs with the release in the exchange below, so a delegate published by another
    // thread is seen fully built.
    Handler* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    for (;;)
    {
        // The new value is worked out afresh on every turn, so combine may run more than once and
        // must have no side effects. The cast comes before the exchange, so when it throws the
        // field is still as it was.
        Handler* next = mr::Cast<Handler>(combine(Ref<System::Delegate>(current))).Get();
        // On failure the built-in puts the field's present value into current, so the next turn
        // starts from it without another load. If one thread adds x while this one adds y, the
        // first exchange here fails, current becomes x, and the retry stores x and y together.
        if (__atomic_compare_exchange_n(slot, &current, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
}
} // namespace

void Canvas::add_CanvasWillRender(Ref<CanvasWillRenderHandler> value)
{
    Exchange(CanvasWillRender, [&](Ref<System::Delegate> current) { return System::Delegate::Combine(current, value); });
}

void Canvas::remove_CanvasWillRender(Ref<CanvasWillRenderHandler> value)
{
    // Taking away the last subscriber leaves the field null, which the send treats as having
    // nothing to call.
    Exchange(CanvasWillRender, [&](Ref<System::Delegate> current) { return System::Delegate::Remove(current, value); });
}

void Canvas::SendWillRenderCanvases()
{
    // The field is read once into a local, so the null test and the call see the same delegate
    // even if a subscriber is removed in between. A change made by a handler during the send takes
    // effect from the next send.
    if (Ref<CanvasWillRenderHandler> handler = CanvasWillRender)
        handler->Invoke();
}

void CanvasRenderer::SetMaterial(Ref<Material> material, Ref<Texture> texture)
{
    // Slot 0 has to exist before it is filled. A count of 0 becomes 1, while a count of 3 stays 3,
    // so further slots are not dropped.
    set_materialCount(std::max(1, get_materialCount()));
    // The integer argument selects the slot form of SetMaterial, so this is not a call to itself.
    SetMaterial(material, 0);
    SetTexture(texture);
}

void CanvasRenderer::SplitUIVertexStreams(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
    Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents, Ref<IndexList> indices)
{
    // Vertices and indices are split by two separate native calls. AddUIVertexStream makes only
    // the first of them and so has no index list.
    SplitUIVertexStreamsInternal(verts, positions, colors, uv0S, uv1S, uv2S, uv3S, normals, tangents);
    SplitIndicesStreamsInternal(verts, indices);
}

void CanvasRenderer::AddUIVertexStream(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
    Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents)
{
    SplitUIVertexStreamsInternal(verts, positions, colors, uv0S, uv1S, uv2S, uv3S, normals, tangents);
}

void CanvasRenderer::CreateUIVertexStream(Ref<VertexList> verts, Ref<Vector3List> positions, Ref<Color32List> colors, Ref<Vector2List> uv0S,
    Ref<Vector2List> uv1S, Ref<Vector2List> uv2S, Ref<Vector2List> uv3S, Ref<Vector3List> normals, Ref<Vector4List> tangents, Ref<IndexList> indices)
{
    // In this direction a single native call takes the indices along with the nine vertex
    // arguments.
    CreateUIVertexStreamInternal(verts, positions, colors, uv0S, uv1S, uv2S, uv3S, normals, tangents, indices);
}

void RectTransformUtility::cctor() { s_Corners = mr::NewArray<Vector3>(4); }

Ray RectTransformUtility::ScreenPointToRay(Ref<Camera> cam, Vector2 screenPos)
{
    if (OrvixEngine::Object::op_Inequality(cam, nullptr))
        return cam->ScreenPointToRay(Vector3{screenPos.x, screenPos.y, 0.0f});
    Ray ray{};
    // With no camera, screen coordinates count as world units. The start at z = -100 sets the
    // limit: a plane that crosses the ray's line at a smaller z lies behind it and is not hit.
    ray.ctor(Vector3{screenPos.x, screenPos.y, -100.0f}, Vector3::get_forward());
    return ray;
}

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(Ref<RectTransform> rect, Vector2 screenPoint, Ref<Camera> cam, Vector3& worldPoint)
{
    // Cleared before the test, so a miss hands back zero and not whatever the caller had there.
    worldPoint = Vector2::op_Implicit(Vector2::get_zero());
    const Ray ray = ScreenPointToRay(cam, screenPoint);
    Plane plane{};
    // The plane passes through the rectangle's position and faces along its rotated back
    // direction. For an unrotated rectangle at the origin the normal is (0, 0, -1), and the ray
    // from (10, 20, -100) hits after 100 units at (10, 20, 0).
    plane.ctor(rect->get_rotation() * Vector3::get_back(), rect->get_position());
    float distance = 0.0f;
    if (!plane.Raycast(ray, distance))
        return false;
    worldPoint = ray.GetPoint(distance);
    return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(Ref<RectTransform> rect, Vector2 screenPoint, Ref<Camera> cam, Vector2& localPoint)
{
    localPoint = Vector2::get_zero();
    Vector3 world{};
    if (!ScreenPointToWorldPointInRectangle(rect, screenPoint, cam, world))
        return false;
    // Dropping z loses nothing but rounding, because the hit lies in the rectangle's own plane,
    // where local z is 0.
    localPoint = Vector2::op_Implicit(rect->InverseTransformPoint(world));
    return true;
}

void RectTransformUtility::FlipLayoutOnAxis(Ref<RectTransform> rect, int32_t axis, bool keepPositioning, bool recursive)
{
    if (OrvixEngine::Object::op_Equality(rect, nullptr))
        return;
    // Children go first and always with keepPositioning false, so they move inside their parent
    // even when the outermost rectangle keeps its place. A child that is not a RectTransform is
    // skipped along with everything under it.
    if (recursive)
        for (int32_t i = 0; i < rect->get_childCount(); ++i)
            if (Ref<RectTransform> child = mr::As<RectTransform>(rect->GetChild(i)))
                FlipLayoutOnAxis(child, axis, false, true);
    // Through the indexer, so an axis other than 0 or 1 raises its index error rather than flipping y.
    Vector2 pivot = rect->get_pivot();
    // Mirrors the pivot within the 0 to 1 range, 0.25 becoming 0.75, so a second flip restores it.
    pivot.set_Item(axis, 1.0f - pivot.get_Item(axis));
    rect->set_pivot(pivot);
    if (keepPositioning)
        return;
    Vector2 position = rect->get_anchoredPosition();
    position.set_Item(axis, -position.get_Item(axis));
    Vector2 anchorMin = rect->get_anchorMin();
    Vector2 anchorMax = rect->get_anchorMax();
    // Both anchors are read before either is written, and they trade places: 0.2 and 0.7 become
    // 0.3 and 0.8. Mirroring each in its own place would give 0.8 and 0.3, with the minimum above
    // the maximum.
    const float a = anchorMin.get_Item(axis), b = anchorMax.get_Item(axis);
    anchorMin.set_Item(axis, 1.0f - b);
    anchorMax.set_Item(axis, 1.0f - a);
    rect->set_anchoredPosition(position);
    rect->set_anchorMin(anchorMin);
    rect->set_anchorMax(anchorMax);
}

void RectTransformUtility::FlipLayoutAxes(Ref<RectTransform> rect, bool keepPositioning, bool recursive)
{
    if (OrvixEngine::Object::op_Equality(rect, nullptr))
        return;
    // As in FlipLayoutOnAxis, the children are transposed first, and keepPositioning applies only
    // to the rectangle the caller passed.
    if (recursive)
        for (int32_t i = 0; i < rect->get_childCount(); ++i)
            if (Ref<RectTransform> child = mr::As<RectTransform>(rect->GetChild(i)))
                FlipLayoutAxes(child, false, true);
    rect->set_pivot(GetTransposed(rect->get_pivot()));
    // The size turns with the pivot even when positioning is kept, so 40 by 30 becomes 30 by 40.
    // Only the anchored position and the anchors depend on keepPositioning.
    rect->set_sizeDelta(GetTransposed(rect->get_sizeDelta()));
    if (keepPositioning)
        return;
    rect->set_anchoredPosition(GetTransposed(rect->get_anchoredPosition()));
    rect->set_anchorMin(GetTransposed(rect->get_anchorMin()));
    rect->set_anchorMax(GetTransposed(rect->get_anchorMax()));
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RenderMode, OrvixEngine::kUIModule, "OrvixEngine")
{
    // The pairs are written by hand, so an enumerator added to RenderMode needs its entry here as
    // well.
    b.EnumValues({{"ScreenSpaceOverlay", 0}, {"ScreenSpaceCamera", 1}, {"WorldSpace", 2}});
}

// This enum is nested in a class, so its registration and describer are written out here and not
// made by the value-type macro used for RenderMode.
static mr::ClassRegistration s_SampleTypeRegistration{&mr::ClassOf<OrvixEngine::UISystemProfilerApi::SampleType>::Get};
void mr::Describer<OrvixEngine::UISystemProfilerApi::SampleType>::Describe(mr::ClassBuilder<OrvixEngine::UISystemProfilerApi::SampleType>& b)
{
    // Nesting gives the type its name with a slash after the outer class, the form in which it
    // appears in the bound names of BeginSample and EndSample.
    b.NestedIn(mr::ClassOf<OrvixEngine::UISystemProfilerApi>::Get(), "SampleType");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::UISystemProfilerApi::SampleType>::DescribeMembers(mr::ClassBuilder<OrvixEngine::UISystemProfilerApi::SampleType>& b)
{
    b.EnumValues({{"Layout", 0}, {"Render", 1}});
}

namespace OrvixEngine
{
MR_DESCRIBE(Canvas, kUIModule, "OrvixEngine")
{
    // The event's backing field is described as private; subscribers go through the add and remove
    // methods listed further down.
    MR_STATIC_FIELD(CanvasWillRender, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(get_renderMode);
    MR_METHOD(get_isRootCanvas);
    MR_METHOD(get_worldCamera);
    MR_METHOD(get_scaleFactor);
    MR_METHOD(set_scaleFactor);
    MR_METHOD(get_referencePixelsPerUnit);
    MR_METHOD(set_referencePixelsPerUnit);
    MR_METHOD(get_pixelPerfect);
    MR_METHOD(get_renderOrder);
    MR_METHOD(get_overrideSorting);
    MR_METHOD(set_overrideSorting);
    MR_METHOD(get_sortingOrder);
    MR_METHOD(set_sortingOrder);
    MR_METHOD(get_targetDisplay);
    MR_METHOD(get_sortingLayerID);
    MR_METHOD(set_sortingLayerID);
    MR_METHOD(get_rootCanvas);
    MR_METHOD(GetDefaultCanvasMaterial);
    MR_METHOD(GetETC1SupportedCanvasMaterial);
    MR_METHOD(add_CanvasWillRender);
    MR_METHOD(remove_CanvasWillRender);
    MR_METHOD(SendWillRenderCanvases);
    MR_METHOD(ForceUpdateCanvases);
}
MR_DESCRIBE_NESTED(Canvas::CanvasWillRenderHandler, Canvas)
{
    DescribeInvoke(b);
}
MR_DESCRIBE(ICanvasHitFilter, kUIModule, "OrvixEngine")
{
    // Marked abstract because the interface has no body for it; CanvasGroup supplies one and
    // describes it as virtual.
    MR_METHOD(AcceptsScreenPoint, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}
MR_DESCRIBE(CanvasGroup, kUIModule, "OrvixEngine")
{
    b.Implements<ICanvasHitFilter>();
    MR_METHOD(get_alpha);
    MR_METHOD(set_alpha);
    MR_METHOD(get_interactable);
    MR_METHOD(get_blocksRaycasts);
    MR_METHOD(get_ignoreParentGroups);
    MR_VIRTUAL(AcceptsScreenPoint);
}
MR_DESCRIBE(CanvasRenderer, kUIModule, "OrvixEngine")
{
    MR_METHOD(SetColor);
    MR_METHOD(GetColor);
    MR_METHOD(EnableRectClipping);
    MR_METHOD(DisableRectClipping);
    MR_METHOD(set_hasPopInstruction);
    MR_METHOD(get_materialCount);
    MR_METHOD(set_materialCount);
    MR_METHOD(set_popMaterialCount);
    MR_METHOD(get_cull);
    MR_METHOD(set_cull);
    MR_METHOD(get_absoluteDepth);
    MR_METHOD(get_hasMoved);
    // SetMaterial has two forms, so each is listed with its full signature; the name alone would
    // be ambiguous.
    MR_OVERLOAD(SetMaterial, void(Ref<Material>, int32_t));
    MR_OVERLOAD(SetMaterial, void(Ref<Material>, Ref<Texture>));
    MR_METHOD(SetPopMaterial);
    MR_METHOD(SetTexture);
    MR_METHOD(SetAlphaTexture);
    MR_METHOD(SetMesh);
    MR_METHOD(Clear);
    MR_STATIC_OVERLOAD(SplitUIVertexStreams, void(Ref<VertexList>, Ref<Vector3List>, Ref<Color32List>, Ref<Vector2List>, Ref<Vector2List>,
                                                 Ref<Vector2List>, Ref<Vector2List>, Ref<Vector3List>, Ref<Vector4List>, Ref<IndexList>));
    MR_METHOD(AddUIVertexStream);
    MR_METHOD(CreateUIVertexStream);
    // The natives behind the public methods are described too, each under its own name.
    MR_METHOD(INTERNAL_CALL_SetColor);
    MR_METHOD(INTERNAL_CALL_GetColor);
    MR_METHOD(INTERNAL_CALL_EnableRectClipping);
    MR_METHOD(SplitUIVertexStreamsInternal);
    MR_METHOD(SplitIndicesStreamsInternal);
    MR_METHOD(CreateUIVertexStreamInternal);
}
MR_DESCRIBE(RectTransformUtility, kUIModule, "OrvixEngine")
{
    MR_STATIC_FIELD(s_Corners, mr::kFieldPrivate | mr::kFieldStatic);
    // Registers the static constructor that allocates the four-element s_Corners array described
    // just above.
    MR_CCTOR();
    MR_STATIC_OVERLOAD(RectangleContainsScreenPoint, bool(Ref<RectTransform>, Vector2, Ref<Camera>));
    MR_METHOD(PixelAdjustPoint);
    MR_METHOD(PixelAdjustRect);
    MR_METHOD(ScreenPointToRay);
    MR_METHOD(ScreenPointToWorldPointInRectangle);
    MR_METHOD(ScreenPointToLocalPointInRectangle);
    MR_METHOD(FlipLayoutOnAxis);
    MR_METHOD(FlipLayoutAxes);
    MR_METHOD(GetTransposed);
    MR_METHOD(INTERNAL_CALL_RectangleContainsScreenPoint);
    MR_METHOD(INTERNAL_CALL_PixelAdjustPoint);
    MR_METHOD(INTERNAL_CALL_PixelAdjustRect);
    MR_METHOD(INTERNAL_CALL_GetKeptCornerBounds);
    MR_METHOD(INTERNAL_GetGeometryChangeCount);
}
MR_DESCRIBE(UISystemProfilerApi, kUIModule, "OrvixEngine")
{
    MR_METHOD(BeginSample);
    MR_METHOD(EndSample);
    MR_METHOD(AddMarker);
}
} // namespace OrvixEngine
