/*
 * Clips elements to a rectangle without the stencil buffer, by intersecting the rectangles of a
 * chain of nested masks. Elements register through AddClippable, and each ApplyClipping pass
 * rebuilds the chain if it is stale, combines its rectangles in the outermost canvas's space, and
 * hands the result to the registered targets for clipping and culling. Changes to parents,
 * canvases or targets merely mark the chain stale, so the hierarchy walk waits for the next pass.
 */
#include "Managed/UI/Masking/RectMask2D.h"
#include "Managed/UI/Graphics/FormerNames.h"

#include "Managed/UI/Graphics/ComponentQueries.h"
#include "Managed/UI/Masking/MaskUtilities.h"
#include "Managed/UI/Masking/MaskableGraphic.h"

namespace OrvixEngine::UI
{
Rect ClipRectUtility::IntersectRects(Rect a, Rect b)
{
    // Spans 0 to 100 and 60 to 200 meet in 60 to 100, width 40. Spans that only touch keep their
    // position with size zero, and separate ones give the zero rectangle; FindCombinedClipRect
    // rejects both.
    const float xMin = std::max(a.m_XMin, b.m_XMin);
    const float xMax = std::min(a.m_XMin + a.m_Width, b.m_XMin + b.m_Width);
    const float yMin = std::max(a.m_YMin, b.m_YMin);
    const float yMax = std::min(a.m_YMin + a.m_Height, b.m_YMin + b.m_Height);
    if (xMax >= xMin && yMax >= yMin)
        return Rect{xMin, yMin, xMax - xMin, yMax - yMin};
    return Rect{0.0f, 0.0f, 0.0f, 0.0f};
}

Rect ClipRectUtility::FindCombinedClipRect(Ref<RectMaskList> rectMaskParents, bool& validRect)
{
    validRect = false;
    // No masks, or a null list, gives an invalid rectangle, which culls the targets rather than
    // leaving them unclipped.
    if (!rectMaskParents || rectMaskParents->get_Count() == 0)
        return Rect{0.0f, 0.0f, 0.0f, 0.0f};
    Rect r = rectMaskParents->get_Item(0)->get_canvasRect();
    for (int32_t i = 1; i < rectMaskParents->get_Count(); ++i)
        r = IntersectRects(r, rectMaskParents->get_Item(i)->get_canvasRect());
    // An empty intersection is turned into the zero rectangle, so each invalid result looks the
    // same to the comparison in ApplyClipping.
    if (r.m_Width <= 0.0f || r.m_Height <= 0.0f)
        return Rect{0.0f, 0.0f, 0.0f, 0.0f};
    validRect = true;
    return Rect::MinMaxRect(r.m_XMin, r.m_YMin, r.m_XMin + r.m_Width, r.m_YMin + r.m_Height);
}

void CanvasRectCalculator::ctor()
{
    Super::ctor();
    // Allocated once and overwritten by each GetCanvasRect call, so a rectangle query needs no new
    // arrays.
    m_WorldCorners = mr::NewArray<Vector3>(4);
    m_CanvasCorners = mr::NewArray<Vector3>(4);
}

Rect CanvasRectCalculator::GetCanvasRect(Ref<RectTransform> t, Ref<Canvas> c)
{
    // Outside any canvas the mask has zero size, which makes the combined rectangle invalid and
    // culls its targets.
    if (!Exists(c))
        return Rect{0.0f, 0.0f, 0.0f, 0.0f};
    t->GetWorldCorners(m_WorldCorners);
    Ref<Transform> canvasTransform = c->GetComponentOf<Transform>();
    for (int32_t i = 0; i < 4; ++i)
        (*m_CanvasCorners)[i] = canvasTransform->InverseTransformPoint((*m_WorldCorners)[i]);
    const Vector3 a = (*m_CanvasCorners)[0], b = (*m_CanvasCorners)[2];
    return Rect{a.x, a.y, b.x - a.x, b.y - a.y};
}

void RectMask2D::ctor()
{
    m_CanvasRectCalculator = mr::New<CanvasRectCalculator>();
    m_ClipTargets = mr::New<TargetSet>();
    m_Clippers = mr::New<RectMaskList>();
    Super::ctor();
}

Rect RectMask2D::get_canvasRect()
{
    Ref<Canvas> outermost;
    {
        PooledList<Component> canvases;
        GetComponentsInParents<Canvas>(get_gameObject(), canvases.Get());
        // The list starts with the nearest canvas, so the last is the outermost. Measuring every
        // mask against that one puts a chain's rectangles in a common space, which intersecting
        // them requires.
        if (canvases->get_Count() > 0)
            outermost = mr::As<Canvas>(canvases->get_Item(canvases->get_Count() - 1));
    }
    return m_CanvasRectCalculator->GetCanvasRect(get_rectTransform(), outermost);
}

Ref<RectTransform> RectMask2D::get_rectTransform()
{
    if (!m_RectTransform)
        m_RectTransform = GetComponentOf<RectTransform>();
    return m_RectTransform;
}

void RectMask2D::AddClippable(Ref<IClippable> clippable)
{
    if (!clippable)
        return;
    m_ClippersDirty = true;
    m_ClipTargets->Add(clippable);
    // Makes the next pass hand out the rectangle even if it has not changed, since a new target
    // has not received it yet.
    m_ForceClip = true;
}

void RectMask2D::RemoveClippable(Ref<IClippable> clippable)
{
    if (!clippable)
        return;
    m_ClippersDirty = true;
    // The leaving target stops being clipped here, as later passes no longer reach it. Its culled
    // state is for the caller to reset.
    clippable->SetClipRect(Rect{0.0f, 0.0f, 0.0f, 0.0f}, false);
    m_ClipTargets->Remove(clippable);
    m_ForceClip = true;
}

void RectMask2D::ApplyClipping()
{
    if (m_ClippersDirty)
    {
        MaskUtilities::GetRectMasksForClip(this, m_Clippers);
        m_ClippersDirty = false;
    }
    bool validRect = false;
    const Rect clipRect = ClipRectUtility::FindCombinedClipRect(m_Clippers, validRect);
    // Validity needs no comparison of its own: an invalid result is the zero rectangle and a valid
    // one has positive width and height, so a switch between them shows in the sizes.
    const bool changed = clipRect.m_XMin != m_LastClipRect.m_XMin || clipRect.m_YMin != m_LastClipRect.m_YMin ||
        clipRect.m_Width != m_LastClipRect.m_Width || clipRect.m_Height != m_LastClipRect.m_Height;
    // Once a target came or went, every pass hands the rectangle to all of them.
    if (changed || m_ForceClip)
    {
        for (Ref<IClippable> target : *m_ClipTargets)
            target->SetClipRect(clipRect, validRect);
        m_LastClipRect = clipRect;
        m_LastClipRectValid = validRect;
    }
    for (Ref<IClippable> target : *m_ClipTargets)
    {
        Ref<MaskableGraphic> graphic = mr::As<MaskableGraphic>(target);
        // A graphic that has not moved under an unchanged rectangle keeps its culled state.
        // Targets that are not MaskableGraphic are culled on each pass, as their movement is not
        // known here.
        if (graphic && !graphic->get_ownCanvasRenderer()->get_hasMoved() && !changed)
            continue;
        target->Cull(m_LastClipRect, m_LastClipRectValid);
    }
}

bool RectMask2D::AcceptsScreenPoint(Vector2 sp, Ref<Camera> eventCamera)
{
    // A disabled mask lets the hit through, wherever the point lies.
    if (!get_isActiveAndEnabled())
        return true;
    return RectTransformUtility::RectangleContainsScreenPoint(get_rectTransform(), sp, eventCamera);
}

void RectMask2D::OnEnable()
{
    UIComponent::OnEnable();
    m_ClippersDirty = true;
    ActiveClipperRegistry::Register(this);
    // Elements below look for their nearest mask again and may register here, leaving one further
    // out.
    MaskUtilities::NotifyClipStateChanged(this);
}

void RectMask2D::OnDisable()
{
    UIComponent::OnDisable();
    // The targets still hold this mask as their clip parent. The notification below makes them
    // call RemoveClippable, which switches off their clip rectangle although the set is already
    // empty.
    m_ClipTargets->Clear();
    m_Clippers->Clear();
    ActiveClipperRegistry::Unregister(this);
    MaskUtilities::NotifyClipStateChanged(this);
}

void RectMask2D::OnTransformParentChanged()
{
    UIComponent::OnTransformParentChanged();
    // The chain consists of masks among the parents, so a new parent can change it.
    m_ClippersDirty = true;
}

void RectMask2D::OnCanvasHierarchyChanged()
{
    UIComponent::OnCanvasHierarchyChanged();
    // A canvas that starts or stops sorting on its own can cut outer masks off or let them back
    // in.
    m_ClippersDirty = true;
}

MR_DESCRIBE(ClipRectUtility, kUIImage, kUINamespace)
{
    MR_METHOD(FindCombinedClipRect);
    MR_METHOD(IntersectRects);
}
MR_DESCRIBE(CanvasRectCalculator, kUIImage, kUINamespace)
{
    MR_FIELD(m_WorldCorners, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_FIELD(m_CanvasCorners, mr::kFieldPrivate | mr::kFieldInitOnly);
    MR_CTOR();
    MR_METHOD(GetCanvasRect);
}
MR_DESCRIBE(RectMask2D, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Rect Mask 2D", 13);
    b.Implements<IClipProvider>();
    b.Implements<ICanvasHitFilter>();
    // No field here is serialized: the constructor creates the helper and collections, and
    // enabling the mask starts filling them again.
    MR_FIELD(m_CanvasRectCalculator, mr::kFieldPrivate | mr::kFieldInitOnly | mr::kFieldNotSerialized);
    MR_FIELD(m_RectTransform, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ClipTargets, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ClippersDirty, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Clippers, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LastClipRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LastClipRectValid, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ForceClip, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_canvasRect);
    MR_METHOD(get_rectTransform);
    MR_METHOD(AddClippable);
    MR_METHOD(RemoveClippable);
    MR_VIRTUAL(ApplyClipping);
    MR_VIRTUAL(AcceptsScreenPoint);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnTransformParentChanged);
    MR_VIRTUAL(OnCanvasHierarchyChanged);
}
} // namespace OrvixEngine::UI
