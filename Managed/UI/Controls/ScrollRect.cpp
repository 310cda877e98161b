/*
 * Moves a content rectangle against a view rectangle by drags, wheel input, scrollbar values and
 * leftover velocity, and fits optional scrollbars around the view. The input handlers and
 * LateUpdate share m_ViewBounds and m_ContentBounds, both in the view's local space, which must be
 * recomputed after anything moves. LateUpdate applies spring-back and inertia, then compares with
 * the remembered state and on a change updates the bars and raises the event. A layout rebuild
 * caches the bar rectangles first, then sizes view and bars, and finally marks the layout as
 * built; until then EnsureLayoutBuilt forces a canvas update.
 */
#include "Managed/UI/Controls/ScrollRect.h"

#include <cfloat>
#include <cmath>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Layout/LayoutRebuilder.h"

namespace OrvixEngine::UI
{
namespace
{
Bounds BoxOf(Vector3 center, Vector3 size)
{
    Bounds b{};
    b.ctor(center, size);
    return b;
}
} // namespace

// Sets the defaults that serialized data may later replace, and creates the two scrollbar
// callbacks once. They are kept in fields so that BindScrollbar hands the same object to
// AddListener and RemoveListener.
void ScrollRect::ctor()
{
    m_Horizontal = true;
    m_Vertical = true;
    m_MovementType = MovementType::Elastic;
    m_Elasticity = 0.1f;
    m_Inertia = true;
    // The share of velocity left after one second: 0.135 keeps 13.5 percent.
    m_DecelerationRate = 0.135f;
    m_ScrollSensitivity = 1.0f;
    m_HorizontalScrollbarVisibility = ScrollbarVisibility::Permanent;
    m_VerticalScrollbarVisibility = ScrollbarVisibility::Permanent;
    m_OnValueChanged = mr::New<ScrollRectEvent>();
    m_Corners = mr::NewArray<Vector3>(4);
    Super::ctor();
    m_HorizontalCallback = PositionCallback::Create(this, &ScrollRect::SetHorizontalNormalizedPosition);
    m_VerticalCallback = PositionCallback::Create(this, &ScrollRect::SetVerticalNormalizedPosition);
}

void ScrollRect::set_viewport(Ref<RectTransform> value)
{
    m_Viewport = value;
    MarkCachesAndLayoutDirty();
}

void ScrollRect::BindScrollbar(Ref<Scrollbar> bar, Ref<PositionCallback> callback, bool add)
{
    // Bars are optional, so callers pass their fields without checking them.
    if (!Exists(bar))
        return;
    if (add)
        bar->get_onValueChanged()->AddListener(callback);
    else
        bar->get_onValueChanged()->RemoveListener(callback);
}

void ScrollRect::set_horizontalScrollbar(Ref<Scrollbar> value)
{
    // The old bar is unbound before the field is overwritten; afterwards nothing here would refer
    // to it, and it would go on moving this content.
    BindScrollbar(m_HorizontalScrollbar, m_HorizontalCallback, false);
    m_HorizontalScrollbar = value;
    BindScrollbar(m_HorizontalScrollbar, m_HorizontalCallback, true);
    MarkCachesAndLayoutDirty();
}

void ScrollRect::set_verticalScrollbar(Ref<Scrollbar> value)
{
    BindScrollbar(m_VerticalScrollbar, m_VerticalCallback, false);
    m_VerticalScrollbar = value;
    BindScrollbar(m_VerticalScrollbar, m_VerticalCallback, true);
    MarkCachesAndLayoutDirty();
}

// Visibility decides the expand flags, which are worked out in RefreshCachedLayout, so the caches
// must be refreshed as well as the layout.
void ScrollRect::set_horizontalScrollbarVisibility(ScrollbarVisibility value)
{
    m_HorizontalScrollbarVisibility = value;
    MarkCachesAndLayoutDirty();
}

void ScrollRect::set_verticalScrollbarVisibility(ScrollbarVisibility value)
{
    m_VerticalScrollbarVisibility = value;
    MarkCachesAndLayoutDirty();
}

// Spacing is read directly while the layout is set, not cached, so marking the layout is enough.
void ScrollRect::set_horizontalScrollbarSpacing(float value)
{
    m_HorizontalScrollbarSpacing = value;
    MarkLayoutDirtyIfActive();
}

void ScrollRect::set_verticalScrollbarSpacing(float value)
{
    m_VerticalScrollbarSpacing = value;
    MarkLayoutDirtyIfActive();
}

// Without a viewport the component's own rectangle serves as the view. The rectangle found is kept
// for as long as it exists.
Ref<RectTransform> ScrollRect::get_viewRect()
{
    if (!Exists(m_ViewRect))
        m_ViewRect = m_Viewport;
    if (!Exists(m_ViewRect))
        m_ViewRect = mr::Cast<RectTransform>(Component::get_transform());
    return m_ViewRect;
}

Ref<RectTransform> ScrollRect::get_rectTransform()
{
    if (!Exists(m_RectCache))
        m_RectCache = GetComponentOf<RectTransform>();
    return m_RectCache;
}

// Being active includes having content, so methods that return early on this check can use
// m_Content without testing it again.
bool ScrollRect::IsActiveComponent() { return Super::IsActiveComponent() && Exists(m_Content); }

void ScrollRect::MarkCachesAndLayoutDirty()
{
    if (!IsActiveComponent())
        return;
    // Registering brings PerformRebuild, which refreshes the cached bar data; marking the layout
    // brings the SetLayout calls that use it.
    CanvasRebuildRegistry::RegisterForLayoutRebuild(this);
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
}

void ScrollRect::MarkLayoutDirtyIfActive()
{
    if (IsActiveComponent())
        LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
}

// The margin of 0.01 keeps rounding from making a bar appear: content of 100.005 in a view of 100
// does not scroll. Outside play mode scrolling counts as needed, whatever the sizes.
bool ScrollRect::get_hScrollingNeeded()
{
    if (Application::get_isPlaying())
        return m_ContentBounds.get_size().x > m_ViewBounds.get_size().x + 0.01f;
    return true;
}

bool ScrollRect::get_vScrollingNeeded()
{
    if (Application::get_isPlaying())
        return m_ContentBounds.get_size().y > m_ViewBounds.get_size().y + 0.01f;
    return true;
}

void ScrollRect::set_normalizedPosition(Vector2 value)
{
    SetNormalizedPositionOnAxis(value.x, 0);
    SetNormalizedPositionOnAxis(value.y, 1);
}

// Gives how much of the hidden length lies before the view's lower edge. With a view from 0 to 100
// and content from -50 to 250, that is 50 of 200, or 0.25. The result is not clamped, so
// overstretched content yields values below 0 or above 1.
float ScrollRect::GetNormalizedPositionOnAxis(int32_t axis)
{
    RecomputeBounds();
    const float contentSize = m_ContentBounds.get_size().get_Item(axis);
    const float viewSize = m_ViewBounds.get_size().get_Item(axis);
    const float viewMin = m_ViewBounds.get_min().get_Item(axis);
    const float contentMin = m_ContentBounds.get_min().get_Item(axis);
    // With nothing hidden the quotient would divide by zero or change sign, so the answer is one
    // end or the other.
    if (contentSize <= viewSize)
        return viewMin > contentMin ? 1.0f : 0.0f;
    return (viewMin - contentMin) / (contentSize - viewSize);
}

// The inverse of GetNormalizedPositionOnAxis: finds where the content's lower edge should lie and
// shifts the local position by the difference. With view minimum 0, 200 hidden and value 0.25 the
// edge belongs at -50, so content whose edge is at 0 moves by -50.
void ScrollRect::SetNormalizedPositionOnAxis(float value, int32_t axis)
{
    // The hidden length comes from sizes that exist only after a layout pass, so a call made
    // before the first one forces it.
    EnsureLayoutBuilt();
    RecomputeBounds();
    const float hidden = m_ContentBounds.get_size().get_Item(axis) - m_ViewBounds.get_size().get_Item(axis);
    Vector3 local = m_Content->get_localPosition();
    const float target = local.get_Item(axis) + (m_ViewBounds.get_min().get_Item(axis) - value * hidden) - m_ContentBounds.get_min().get_Item(axis);
    // Tiny differences are ignored. If a scrollbar merely reports back the position it was just
    // given, the content stays still and its velocity survives.
    if (std::fabs(local.get_Item(axis) - target) > 0.01f)
    {
        local.set_Item(axis, target);
        m_Content->set_localPosition(local);
        // A position set directly ends the motion on that axis; otherwise LateUpdate would carry
        // the content on from the new place.
        m_Velocity.set_Item(axis, 0.0f);
        RecomputeBounds();
    }
}

// Final step for drag, wheel and inertia. A disabled axis keeps its present coordinate here, so
// callers need not filter their result, and the bounds are recomputed only if the content really
// moved.
void ScrollRect::MoveContentTo(Vector2 position)
{
    const Vector2 anchored = m_Content->get_anchoredPosition();
    if (!m_Horizontal)
        position.x = anchored.x;
    if (!m_Vertical)
        position.y = anchored.y;
    if (!(position == anchored))
    {
        m_Content->set_anchoredPosition(position);
        RecomputeBounds();
    }
}

// Turns an overshoot into a smaller one that approaches the view size but never reaches it,
// keeping the sign. With a view of 100, an overshoot of 100 gives about 35.5, and further pulling
// adds less and less.
float ScrollRect::RubberBand(float overStretching, float viewSize)
{
    const float sign = overStretching < 0.0f ? -1.0f : 1.0f;
    return (1.0f - 1.0f / (std::fabs(overStretching) * 0.55f / viewSize + 1.0f)) * viewSize * sign;
}

Bounds ScrollRect::ContentBoundsInView()
{
    // Missing content gives empty bounds at the origin.
    if (!Exists(m_Content))
        return Bounds{};
    m_Content->GetWorldCorners(m_Corners);
    // The corners go through world space because content and view may have different parents,
    // scales or rotations. Taking the minimum and maximum over all four gives an axis-aligned box
    // even for rotated content.
    const Matrix4x4 toView = get_viewRect()->get_worldToLocalMatrix();
    Vector3 min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vector3 max{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int32_t i = 0; i < 4; ++i)
    {
        const Vector3 corner = toView.MultiplyPoint3x4((*m_Corners)[i]);
        min = Vector3::Min(corner, min);
        max = Vector3::Max(corner, max);
    }
    // Starts as a point at the minimum and grows to reach the maximum, which yields the full box
    // without computing centre and size separately.
    Bounds bounds = BoxOf(min, Vector3{0.0f, 0.0f, 0.0f});
    bounds.Encapsulate(max);
    return bounds;
}

// Content smaller than the view counts as view-sized, grown away from its pivot.
void ScrollRect::PadContentBounds(const Bounds& viewBounds, Vector2 contentPivot, Vector3& contentSize, Vector3& contentPos)
{
    // The centre moves so that the edge at the pivot stays in place. Content 60 wide in a view of
    // 100 with pivot 0 has an excess of 40: the centre moves by +20 and the left edge does not
    // move. With pivot 0.5 the growth is equal on both sides.
    const Vector3 excess = viewBounds.get_size() - contentSize;
    if (excess.x > 0.0f)
    {
        contentPos.x -= excess.x * (contentPivot.x - 0.5f);
        contentSize.x = viewBounds.get_size().x;
    }
    if (excess.y > 0.0f)
    {
        contentPos.y -= excess.y * (contentPivot.y - 0.5f);
        contentSize.y = viewBounds.get_size().y;
    }
}

// Leaves the content at its real size. The layout passes use it, since they compare that size with
// a view they are still resizing.
void ScrollRect::RecomputeBoundsWithoutGrowth()
{
    const Rect view = get_viewRect()->get_rect();
    m_ViewBounds = BoxOf(Vector3{view.get_center().x, view.get_center().y, 0.0f}, Vector3{view.get_width(), view.get_height(), 0.0f});
    m_ContentBounds = ContentBoundsInView();
}

// The form used for scrolling: after the padding the content is at least as large as the view,
// which OffsetIntoView and the normalized positions build on.
void ScrollRect::RecomputeBounds()
{
    RecomputeBoundsWithoutGrowth();
    if (!Exists(m_Content))
        return;
    Vector3 contentSize = m_ContentBounds.get_size();
    Vector3 contentPos = m_ContentBounds.get_center();
    const Vector2 contentPivot = m_Content->get_pivot();
    PadContentBounds(m_ViewBounds, contentPivot, contentSize, contentPos);
    m_ContentBounds.set_size(contentSize);
    m_ContentBounds.set_center(contentPos);

    if (m_MovementType != MovementType::Clamped)
        return;
    // Content that shrank may no longer reach the view; the correction feeds only this computation.
    Vector2 delta{0.0f, 0.0f};
    const Vector3 viewMin = m_ViewBounds.get_min(), viewMax = m_ViewBounds.get_max();
    const Vector3 contentMin = m_ContentBounds.get_min(), contentMax = m_ContentBounds.get_max();
    if (viewMax.x > contentMax.x)
        delta.x = Mathf::Min(viewMin.x - contentMin.x, viewMax.x - contentMax.x);
    else if (viewMin.x < contentMin.x)
        delta.x = Mathf::Max(viewMin.x - contentMin.x, viewMax.x - contentMax.x);
    if (viewMin.y < contentMin.y)
        delta.y = Mathf::Max(viewMin.y - contentMin.y, viewMax.y - contentMax.y);
    else if (viewMax.y > contentMax.y)
        delta.y = Mathf::Min(viewMin.y - contentMin.y, viewMax.y - contentMax.y);
    if (delta.get_sqrMagnitude() > FLT_MIN)
    {
        const Vector2 anchored = m_Content->get_anchoredPosition();
        Vector2 position = anchored + delta;
        if (!m_Horizontal)
            position.x = anchored.x;
        if (!m_Vertical)
            position.y = anchored.y;
        Vector3 center = Vector2::op_Implicit(position);
        PadContentBounds(m_ViewBounds, contentPivot, contentSize, center);
    }
}

// Returns the shift that would close a gap between content and view after the content has moved by
// delta. With a view from 0 to 100, content from -20 to 280 and delta 50, the lower edge would be
// at 30, so the offset is -30. Unrestricted movement and disabled axes give 0.
Vector2 ScrollRect::OffsetIntoView(Vector2 delta)
{
    Vector2 offset{0.0f, 0.0f};
    if (m_MovementType == MovementType::Unrestricted)
        return offset;
    Vector2 min = Vector2::op_Implicit(m_ContentBounds.get_min());
    Vector2 max = Vector2::op_Implicit(m_ContentBounds.get_max());
    min = min + delta;
    max = max + delta;
    const Vector3 viewMin = m_ViewBounds.get_min(), viewMax = m_ViewBounds.get_max();
    if (m_Horizontal)
    {
        // Padded content is at least view-sized, so a gap can open on one side only and the second
        // test can be an else. On the vertical axis the upper edge is tested first.
        if (min.x > viewMin.x)
            offset.x = viewMin.x - min.x;
        else if (max.x < viewMax.x)
            offset.x = viewMax.x - max.x;
    }
    if (m_Vertical)
    {
        if (max.y < viewMax.y)
            offset.y = viewMax.y - max.y;
        else if (min.y > viewMin.y)
            offset.y = viewMin.y - min.y;
    }
    return offset;
}

void ScrollRect::ReceiveDragCandidate(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    // Pressing on moving content stops it at once, even if no drag follows.
    m_Velocity = Vector2{0.0f, 0.0f};
}

void ScrollRect::ReceiveBeginDrag(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left || !IsActiveComponent())
        return;
    RecomputeBounds();
    // The cursor and the content position at the start are both stored; ReceiveDrag works from
    // this pair, so rounding does not build up from event to event.
    m_PointerStartLocalCursor = Vector2{0.0f, 0.0f};
    RectTransformUtility::ScreenPointToLocalPointInRectangle(get_viewRect(), record->screenPoint, record->get_pressCamera(), m_PointerStartLocalCursor);
    m_ContentStartPosition = m_Content->get_anchoredPosition();
    m_Dragging = true;
}

void ScrollRect::ReceiveDrag(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left || !IsActiveComponent())
        return;
    Vector2 localCursor{0.0f, 0.0f};
    // If the pointer cannot be projected onto the view, this event is skipped and the content
    // stays where it is.
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(get_viewRect(), record->screenPoint, record->get_pressCamera(), localCursor))
        return;
    RecomputeBounds();
    Vector2 position = m_ContentStartPosition + (localCursor - m_PointerStartLocalCursor);
    // The correction is measured from where the content is now to where the cursor asks it to be,
    // because the bounds describe its present place.
    const Vector2 offset = OffsetIntoView(position - m_Content->get_anchoredPosition());
    position = position + offset;
    // The full correction has put the content at the edge; elastic movement then gives part of it
    // back. In a view 100 wide, pulling 100 too far right gives offset -100, and subtracting the
    // rubber band value of about -35.5 leaves the content 35.5 past the edge.
    if (m_MovementType == MovementType::Elastic)
    {
        if (offset.x != 0.0f)
            position.x = position.x - RubberBand(offset.x, m_ViewBounds.get_size().x);
        if (offset.y != 0.0f)
            position.y = position.y - RubberBand(offset.y, m_ViewBounds.get_size().y);
    }
    MoveContentTo(position);
}

void ScrollRect::ReceiveEndDrag(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left)
        return;
    // There is no active check here, so the drag also ends if the content disappeared meanwhile.
    // LateUpdate can then apply spring-back and inertia.
    m_Dragging = false;
}

void ScrollRect::ReceiveScroll(Ref<PointerEventRecord> record)
{
    if (!IsActiveComponent())
        return;
    EnsureLayoutBuilt();
    RecomputeBounds();
    Vector2 delta = record->scrollAmount;
    // Wheel input and content run in opposite vertical directions: scrolling up must move the
    // content down.
    delta.y = -delta.y;
    // With one axis enabled the larger of the two amounts is used, so an ordinary vertical wheel
    // also moves a horizontal list: an input of (0, 3) becomes (-3, 0) there.
    if (m_Vertical && !m_Horizontal)
    {
        if (std::fabs(delta.x) > std::fabs(delta.y))
            delta.y = delta.x;
        delta.x = 0.0f;
    }
    if (m_Horizontal && !m_Vertical)
    {
        if (std::fabs(delta.y) > std::fabs(delta.x))
            delta.x = delta.y;
        delta.y = 0.0f;
    }
    const Vector2 anchored = m_Content->get_anchoredPosition();
    Vector2 position = anchored + delta * m_ScrollSensitivity;
    // Only clamped content is held at the edge here. Elastic content may pass it, and LateUpdate
    // pulls it back.
    if (m_MovementType == MovementType::Clamped)
        position = position + OffsetIntoView(position - anchored);
    MoveContentTo(position);
    RecomputeBounds();
}

void ScrollRect::LateUpdate()
{
    if (!Exists(m_Content))
        return;
    // Must come before the bounds are read, as sizes are not settled until a first layout pass has
    // run.
    EnsureLayoutBuilt();
    ApplyScrollbarVisibility();
    RecomputeBounds();
    // Unscaled time keeps scrolling alive while the game's time scale is zero.
    const float deltaTime = Time::get_unscaledDeltaTime();
    Vector2 offset = OffsetIntoView(Vector2{0.0f, 0.0f});
    const Vector2 zero{0.0f, 0.0f};
    // During a drag the pointer alone decides the position. Content at rest and inside its limits
    // skips the whole step.
    if (!m_Dragging && (!(offset == zero) || !(m_Velocity == zero)))
    {
        const Vector2 anchored = m_Content->get_anchoredPosition();
        Vector2 position = anchored;
        for (int32_t axis = 0; axis < 2; ++axis)
        {
            // Content past its edge on this axis is drawn back to it, with m_Elasticity as the
            // smoothing time. The present velocity is the starting speed, so a fling runs smoothly
            // into the spring.
            if (m_MovementType == MovementType::Elastic && offset.get_Item(axis) != 0.0f)
            {
                float speed = m_Velocity.get_Item(axis);
                position.set_Item(axis, Mathf::SmoothDamp(anchored.get_Item(axis), anchored.get_Item(axis) + offset.get_Item(axis), speed,
                    m_Elasticity, FLT_MAX, deltaTime));
                // Speeds under one unit per second are dropped so that the motion ends instead of
                // fading for ever.
                if (std::fabs(speed) < 1.0f)
                    speed = 0.0f;
                m_Velocity.set_Item(axis, speed);
            }
            else if (m_Inertia)
            {
                // Raising the rate to the elapsed time makes the decay independent of the frame
                // rate: at 0.135 a speed of 1000 falls to 135 after one second, whether that
                // passes in one frame or many.
                float speed = m_Velocity.get_Item(axis) * Mathf::Pow(m_DecelerationRate, deltaTime);
                if (std::fabs(speed) < 1.0f)
                    speed = 0.0f;
                m_Velocity.set_Item(axis, speed);
                position.set_Item(axis, position.get_Item(axis) + speed * deltaTime);
            }
            else
                m_Velocity.set_Item(axis, 0.0f);
        }
        // A step that ends with zero velocity on both axes is not applied to the content.
        if (!(m_Velocity == zero))
        {
            // Clamped content carried by inertia stops exactly at its edge instead of passing it
            // for a frame.
            if (m_MovementType == MovementType::Clamped)
            {
                offset = OffsetIntoView(position - anchored);
                position = position + offset;
            }
            MoveContentTo(position);
        }
    }
    // A frame of no time measures no rate: dividing by it would leave the velocity, and then the content, NaN.
    if (m_Dragging && m_Inertia && deltaTime > 0.0f)
    {
        // Measures the drag speed that inertia continues after release. It is blended in to even
        // out jerky input: with a frame of 0.02 seconds the factor is 0.2, so a velocity of 0 and
        // a measured 500 give 100.
        const Vector2 newVelocity = (m_Content->get_anchoredPosition() - m_PrevPosition) / deltaTime;
        // The factor is taken as it is: above 1 it extrapolates.
        m_Velocity = m_Velocity + (newVelocity - m_Velocity) * (deltaTime * 10.0f);
    }
    // A resized view or changed content counts as well as movement, because both alter the bar
    // sizes and the normalized position.
    if (!(m_ViewBounds == m_PrevViewBounds) || !(m_ContentBounds == m_PrevContentBounds) || !(m_Content->get_anchoredPosition() == m_PrevPosition))
    {
        // The bars are updated before the event, so listeners find them already matching the
        // content.
        SyncScrollbars(offset);
        UISystemProfilerApi::AddMarker(mr::Lit<"ScrollRect.value">(), this);
        m_OnValueChanged->Invoke(get_normalizedPosition());
        // Comes after the listeners, so if one of them moves the content, the new position is
        // remembered too and does not raise the event again next frame.
        RememberState();
    }
}

void ScrollRect::SyncScrollbars(Vector2 offset)
{
    if (Exists(m_HorizontalScrollbar))
    {
        const float contentSize = m_ContentBounds.get_size().x;
        // The bar size is the visible share of the content, reduced by the overshoot so that the
        // handle shrinks as content is pulled past its edge. With a view of 100 and content of 400
        // it is 0.25, and with an overshoot of 20 it is 0.2. Content of no size fills the bar.
        m_HorizontalScrollbar->set_size(contentSize > 0.0f ? Mathf::Clamp01((m_ViewBounds.get_size().x - std::fabs(offset.x)) / contentSize) : 1.0f);
        m_HorizontalScrollbar->set_value(get_horizontalNormalizedPosition());
    }
    if (Exists(m_VerticalScrollbar))
    {
        const float contentSize = m_ContentBounds.get_size().y;
        m_VerticalScrollbar->set_size(contentSize > 0.0f ? Mathf::Clamp01((m_ViewBounds.get_size().y - std::fabs(offset.y)) / contentSize) : 1.0f);
        m_VerticalScrollbar->set_value(get_verticalNormalizedPosition());
    }
}

void ScrollRect::ApplyOneScrollbarVisibility(Ref<Scrollbar> bar, ScrollbarVisibility visibility, bool axisEnabled, bool needed)
{
    if (!Exists(bar))
        return;
    // A permanent bar follows its axis setting alone; the auto-hiding kinds follow only whether
    // the content is larger than the view.
    const bool active = visibility == ScrollbarVisibility::Permanent ? axisEnabled : needed;
    // SetActive is called only on a real change, since this runs every frame from LateUpdate.
    if (bar->get_gameObject()->get_activeSelf() != active)
        bar->get_gameObject()->SetActive(active);
}

void ScrollRect::ApplyScrollbarVisibility()
{
    ApplyOneScrollbarVisibility(m_VerticalScrollbar, m_VerticalScrollbarVisibility, m_Vertical, get_vScrollingNeeded());
    ApplyOneScrollbarVisibility(m_HorizontalScrollbar, m_HorizontalScrollbarVisibility, m_Horizontal, get_hScrollingNeeded());
}

// Caches what the layout passes need. It has to run before them, and again when a bar or a
// visibility changes, because they read these fields without checking them afresh.
void ScrollRect::RefreshCachedLayout()
{
    m_HorizontalScrollbarRect = Exists(m_HorizontalScrollbar) ? mr::Cast<RectTransform>(m_HorizontalScrollbar->Component::get_transform()) : nullptr;
    m_VerticalScrollbarRect = Exists(m_VerticalScrollbar) ? mr::Cast<RectTransform>(m_VerticalScrollbar->Component::get_transform()) : nullptr;
    Ref<Transform> self = Component::get_transform();
    // Expanding sets anchors and sizes relative to the parent, so it is allowed only if the view
    // and both bars sit directly under this object. A missing bar does not stand in the way, but a
    // view that is this object itself rules it out.
    const bool viewIsChild = Object::op_Equality(get_viewRect()->get_parent(), self);
    const bool hBarIsChild = !Exists(m_HorizontalScrollbarRect) || Object::op_Equality(m_HorizontalScrollbarRect->get_parent(), self);
    const bool vBarIsChild = !Exists(m_VerticalScrollbarRect) || Object::op_Equality(m_VerticalScrollbarRect->get_parent(), self);
    const bool allAreChildren = viewIsChild && hBarIsChild && vBarIsChild;
    m_HScrollbarExpand = allAreChildren && Exists(m_HorizontalScrollbarRect) && m_HorizontalScrollbarVisibility == ScrollbarVisibility::AutoHideAndExpandViewport;
    m_VScrollbarExpand = allAreChildren && Exists(m_VerticalScrollbarRect) && m_VerticalScrollbarVisibility == ScrollbarVisibility::AutoHideAndExpandViewport;
    m_HScrollbarHeight = Exists(m_HorizontalScrollbarRect) ? m_HorizontalScrollbarRect->get_rect().get_height() : 0.0f;
    m_VScrollbarWidth = Exists(m_VerticalScrollbarRect) ? m_VerticalScrollbarRect->get_rect().get_width() : 0.0f;
}

// Finds the view size by trial: it starts with no bars, then takes room for each bar that proves
// necessary. The order matters, because each bar reduces the space that decides whether the other
// is needed.
void ScrollRect::SetLayoutHorizontal()
{
    Ref<RectTransform> view = get_viewRect();
    if (m_HScrollbarExpand || m_VScrollbarExpand)
    {
        // Stretches the view over its whole parent, so results of an earlier pass do not influence
        // this one.
        view->set_anchorMin(Vector2{0.0f, 0.0f});
        view->set_anchorMax(Vector2{1.0f, 1.0f});
        view->set_sizeDelta(Vector2{0.0f, 0.0f});
        view->set_anchoredPosition(Vector2{0.0f, 0.0f});
        // Content that adapts to the view must be laid out again at the new size before the bounds
        // are compared.
        LayoutRebuilder::ForceRebuildLayoutImmediate(m_Content);
        RecomputeBoundsWithoutGrowth();
    }
    if (m_VScrollbarExpand && get_vScrollingNeeded())
    {
        // With stretched anchors sizeDelta is added to the parent's size. A bar 20 wide with
        // spacing -3 gives -17, so a parent 300 wide leaves a view of 283; negative spacing lets
        // the two overlap.
        view->set_sizeDelta(Vector2{-(m_VScrollbarWidth + m_VerticalScrollbarSpacing), view->get_sizeDelta().y});
        LayoutRebuilder::ForceRebuildLayoutImmediate(m_Content);
        RecomputeBoundsWithoutGrowth();
    }
    if (m_HScrollbarExpand && get_hScrollingNeeded())
    {
        view->set_sizeDelta(Vector2{view->get_sizeDelta().x, -(m_HScrollbarHeight + m_HorizontalScrollbarSpacing)});
        RecomputeBoundsWithoutGrowth();
    }
    // The horizontal bar may have taken height that the content now needs: the vertical bar appears.
    if (m_VScrollbarExpand && get_vScrollingNeeded() && view->get_sizeDelta().x == 0.0f && view->get_sizeDelta().y < 0.0f)
        view->set_sizeDelta(Vector2{-(m_VScrollbarWidth + m_VerticalScrollbarSpacing), view->get_sizeDelta().y});
}

void ScrollRect::SetLayoutVertical()
{
    // The bars come second because their lengths depend on the needs found with the view size that
    // SetLayoutHorizontal settled.
    LayoutScrollbars();
    RecomputeBoundsWithoutGrowth();
}

void ScrollRect::LayoutScrollbars()
{
    // Each bar is shortened by the other's strip so that they do not meet in the corner. The
    // vertical bar's expand flag therefore governs the horizontal bar's width, and the block below
    // does the reverse. When the other bar is not needed, the full length is used.
    if (m_VScrollbarExpand && Exists(m_HorizontalScrollbar))
    {
        m_HorizontalScrollbarRect->set_anchorMin(Vector2{0.0f, m_HorizontalScrollbarRect->get_anchorMin().y});
        m_HorizontalScrollbarRect->set_anchorMax(Vector2{1.0f, m_HorizontalScrollbarRect->get_anchorMax().y});
        m_HorizontalScrollbarRect->set_anchoredPosition(Vector2{0.0f, m_HorizontalScrollbarRect->get_anchoredPosition().y});
        const float width = get_vScrollingNeeded() ? -(m_VScrollbarWidth + m_VerticalScrollbarSpacing) : 0.0f;
        m_HorizontalScrollbarRect->set_sizeDelta(Vector2{width, m_HorizontalScrollbarRect->get_sizeDelta().y});
    }
    if (m_HScrollbarExpand && Exists(m_VerticalScrollbar))
    {
        m_VerticalScrollbarRect->set_anchorMin(Vector2{m_VerticalScrollbarRect->get_anchorMin().x, 0.0f});
        m_VerticalScrollbarRect->set_anchorMax(Vector2{m_VerticalScrollbarRect->get_anchorMax().x, 1.0f});
        m_VerticalScrollbarRect->set_anchoredPosition(Vector2{m_VerticalScrollbarRect->get_anchoredPosition().x, 0.0f});
        const float height = get_hScrollingNeeded() ? -(m_HScrollbarHeight + m_HorizontalScrollbarSpacing) : 0.0f;
        m_VerticalScrollbarRect->set_sizeDelta(Vector2{m_VerticalScrollbarRect->get_sizeDelta().x, height});
    }
}

void ScrollRect::EnsureLayoutBuilt()
{
    // The second test avoids forcing a canvas update from within a layout rebuild that is already
    // running.
    if (!m_HasRebuiltLayout && !CanvasRebuildRegistry::IsRebuildingLayout())
        Canvas::ForceUpdateCanvases();
}

// Stores the reference for two things in LateUpdate: detecting changes and measuring drag
// velocity.
void ScrollRect::RememberState()
{
    m_PrevPosition = Exists(m_Content) ? m_Content->get_anchoredPosition() : Vector2{0.0f, 0.0f};
    m_PrevViewBounds = m_ViewBounds;
    m_PrevContentBounds = m_ContentBounds;
}

void ScrollRect::PerformRebuild(RebuildPhase phase)
{
    if (phase == RebuildPhase::PrepareLayout)
        RefreshCachedLayout();
    if (phase == RebuildPhase::FinishLayout)
    {
        RecomputeBounds();
        // Bars and remembered state are brought up to date here, so a change caused purely by
        // layout is not reported as scrolling in the next LateUpdate.
        SyncScrollbars(Vector2{0.0f, 0.0f});
        RememberState();
        m_HasRebuiltLayout = true;
    }
}

void ScrollRect::OnEnable()
{
    Super::OnEnable();
    BindScrollbar(m_HorizontalScrollbar, m_HorizontalCallback, true);
    BindScrollbar(m_VerticalScrollbar, m_VerticalCallback, true);
    // Asks for a rebuild, which fills the caches and sets m_HasRebuiltLayout; OnDisable had
    // cleared it.
    CanvasRebuildRegistry::RegisterForLayoutRebuild(this);
}

void ScrollRect::OnDisable()
{
    // Undoes OnEnable, starting with the pending rebuild so that it does not reach a disabled
    // component.
    CanvasRebuildRegistry::UnregisterFromRebuild(this);
    BindScrollbar(m_HorizontalScrollbar, m_HorizontalCallback, false);
    BindScrollbar(m_VerticalScrollbar, m_VerticalCallback, false);
    // Makes the next use after enabling wait for a fresh layout, and with the velocity cleared
    // below, the content does not resume an old glide.
    m_HasRebuiltLayout = false;
    m_Velocity = Vector2{0.0f, 0.0f};
    LayoutRebuilder::MarkLayoutForRebuild(get_rectTransform());
    Super::OnDisable();
}

MR_DESCRIBE(ScrollRectEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(ScrollRect, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Scroll Rect", 37);
    // These interfaces are how the component takes part in pointer events, canvas rebuilds and
    // layout, so each must stay in step with the virtual methods listed further down.
    b.Implements<IDragCandidateReceiver, IBeginDragReceiver, IDragReceiver, IEndDragReceiver, IScrollReceiver>();
    b.Implements<ICanvasRebuildable>();
    b.Implements<ILayoutElement>();
    b.Implements<ILayoutGroup>();
    // The fields marked with SerializeField are private yet saved with the object, so renaming one
    // affects stored data.
    MR_FIELD(m_Content, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Horizontal, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Vertical, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_MovementType, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Elasticity, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Inertia, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_DecelerationRate, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_ScrollSensitivity, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Viewport, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbar, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbar, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbarVisibility, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbarVisibility, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HorizontalScrollbarSpacing, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalScrollbarSpacing, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OnValueChanged, mr::kFieldPrivate).Attr<SerializeField>();
    // From here on the fields hold working state that is not saved. It is set up in the
    // constructor or worked out again at run time.
    MR_FIELD(m_PointerStartLocalCursor, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ContentStartPosition, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_ViewRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ContentBounds, mr::kFieldFamily | mr::kFieldNotSerialized);
    MR_FIELD(m_ViewBounds, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Velocity, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Dragging, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PrevPosition, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PrevContentBounds, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PrevViewBounds, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HasRebuiltLayout, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HScrollbarExpand, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_VScrollbarExpand, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HScrollbarHeight, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_VScrollbarWidth, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_RectCache, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HorizontalScrollbarRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_VerticalScrollbarRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Corners, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HorizontalCallback, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_VerticalCallback, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_content);
    MR_METHOD(set_content);
    MR_METHOD(get_horizontal);
    MR_METHOD(set_horizontal);
    MR_METHOD(get_vertical);
    MR_METHOD(set_vertical);
    MR_METHOD(get_movementType);
    MR_METHOD(set_movementType);
    MR_METHOD(get_elasticity);
    MR_METHOD(set_elasticity);
    MR_METHOD(get_inertia);
    MR_METHOD(set_inertia);
    MR_METHOD(get_decelerationRate);
    MR_METHOD(set_decelerationRate);
    MR_METHOD(get_scrollSensitivity);
    MR_METHOD(set_scrollSensitivity);
    MR_METHOD(get_viewport);
    MR_METHOD(set_viewport);
    MR_METHOD(get_horizontalScrollbar);
    MR_METHOD(set_horizontalScrollbar);
    MR_METHOD(get_verticalScrollbar);
    MR_METHOD(set_verticalScrollbar);
    MR_METHOD(get_horizontalScrollbarVisibility);
    MR_METHOD(set_horizontalScrollbarVisibility);
    MR_METHOD(get_verticalScrollbarVisibility);
    MR_METHOD(set_verticalScrollbarVisibility);
    MR_METHOD(get_horizontalScrollbarSpacing);
    MR_METHOD(set_horizontalScrollbarSpacing);
    MR_METHOD(get_verticalScrollbarSpacing);
    MR_METHOD(set_verticalScrollbarSpacing);
    MR_METHOD(get_onValueChanged);
    MR_METHOD(set_onValueChanged);
    MR_METHOD(get_velocity);
    MR_METHOD(set_velocity);
    MR_METHOD(get_viewRect);
    MR_METHOD(get_normalizedPosition);
    MR_METHOD(set_normalizedPosition);
    MR_METHOD(get_horizontalNormalizedPosition);
    MR_METHOD(set_horizontalNormalizedPosition);
    MR_METHOD(get_verticalNormalizedPosition);
    MR_METHOD(set_verticalNormalizedPosition);
    // Registered as private: these two are the targets of the scrollbar callbacks.
    MR_METHOD(SetHorizontalNormalizedPosition, mr::kMethodPrivate);
    MR_METHOD(SetVerticalNormalizedPosition, mr::kMethodPrivate);
    MR_VIRTUAL(SetNormalizedPositionOnAxis);
    MR_VIRTUAL(MoveContentTo);
    MR_METHOD(StopMovement);
    MR_VIRTUAL(IsActiveComponent);
    MR_VIRTUAL(ReceiveDragCandidate);
    MR_VIRTUAL(ReceiveBeginDrag);
    MR_VIRTUAL(ReceiveDrag);
    MR_VIRTUAL(ReceiveEndDrag);
    MR_VIRTUAL(ReceiveScroll);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
    MR_VIRTUAL(SetLayoutHorizontal);
    MR_VIRTUAL(SetLayoutVertical);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(LateUpdate);
}
} // namespace OrvixEngine::UI

// m_MovementType is serialized, so these numbers must stay fixed; a reordering would change the
// meaning of stored settings.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::MovementType, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Unrestricted", 0}, {"Elastic", 1}, {"Clamped", 2}});
}
// The stored numbers must keep their meaning here too. The last two hide the bar in the same way;
// only the last also lets the view take over the freed space.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ScrollbarVisibility, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Permanent", 0}, {"AutoHide", 1}, {"AutoHideAndExpandViewport", 2}});
}
