#pragma once
// A content rect moved inside a view rect by drags and the scroll wheel, carried on by inertia after a
// release, pulled back by a spring or clamped at the edges, and bound to two optional scrollbars that can
// hide, and give their room to the viewport, while the content fits. Bounds are boxes in the view rect's
// local space; positions and velocities are the content's anchored position and its rate of change.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Scrollbar.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"

namespace OrvixEngine::UI
{
enum class MovementType : int32_t
{
    Unrestricted = 0,
    Elastic = 1,
    Clamped = 2,
};

enum class ScrollbarVisibility : int32_t
{
    Permanent = 0,
    AutoHide = 1,
    AutoHideAndExpandViewport = 2,
};

class ScrollRectEvent : public Events::OrvixEvent<Vector2>
{
    MR_CLASS(ScrollRectEvent, Events::OrvixEvent<Vector2>)
};

class ScrollRect : public UIComponent,
                   public IDragCandidateReceiver,
                   public IBeginDragReceiver,
                   public IDragReceiver,
                   public IEndDragReceiver,
                   public IScrollReceiver,
                   public ICanvasRebuildable,
                   public ILayoutElement,
                   public ILayoutGroup
{
    MR_CLASS(ScrollRect, UIComponent)
    typedef ScrollbarEvent::Action PositionCallback;

    Ref<RectTransform> m_Content;
    bool m_Horizontal;
    bool m_Vertical;
    MovementType m_MovementType;
    float m_Elasticity;
    bool m_Inertia;
    float m_DecelerationRate;
    float m_ScrollSensitivity;
    Ref<RectTransform> m_Viewport;
    Ref<Scrollbar> m_HorizontalScrollbar;
    Ref<Scrollbar> m_VerticalScrollbar;
    ScrollbarVisibility m_HorizontalScrollbarVisibility;
    ScrollbarVisibility m_VerticalScrollbarVisibility;
    float m_HorizontalScrollbarSpacing;
    float m_VerticalScrollbarSpacing;
    Ref<ScrollRectEvent> m_OnValueChanged;
    Vector2 m_PointerStartLocalCursor;
    Vector2 m_ContentStartPosition;
    Ref<RectTransform> m_ViewRect;
    Bounds m_ContentBounds;
    Bounds m_ViewBounds;
    Vector2 m_Velocity;
    bool m_Dragging;
    Vector2 m_PrevPosition;
    Bounds m_PrevContentBounds;
    Bounds m_PrevViewBounds;
    bool m_HasRebuiltLayout;
    bool m_HScrollbarExpand;
    bool m_VScrollbarExpand;
    float m_HScrollbarHeight;
    float m_VScrollbarWidth;
    Ref<RectTransform> m_RectCache;
    Ref<RectTransform> m_HorizontalScrollbarRect;
    Ref<RectTransform> m_VerticalScrollbarRect;
    Ref<System::Array<Vector3>> m_Corners;
    // The delegates bound to the bars' value events, kept so that the same ones are removed.
    Ref<PositionCallback> m_HorizontalCallback;
    Ref<PositionCallback> m_VerticalCallback;

    void ctor();

    Ref<RectTransform> get_content() { return m_Content; }
    void set_content(Ref<RectTransform> value) { m_Content = value; }
    bool get_horizontal() { return m_Horizontal; }
    void set_horizontal(bool value) { m_Horizontal = value; }
    bool get_vertical() { return m_Vertical; }
    void set_vertical(bool value) { m_Vertical = value; }
    MovementType get_movementType() { return m_MovementType; }
    void set_movementType(MovementType value) { m_MovementType = value; }
    float get_elasticity() { return m_Elasticity; }
    void set_elasticity(float value) { m_Elasticity = value; }
    bool get_inertia() { return m_Inertia; }
    void set_inertia(bool value) { m_Inertia = value; }
    float get_decelerationRate() { return m_DecelerationRate; }
    void set_decelerationRate(float value) { m_DecelerationRate = value; }
    float get_scrollSensitivity() { return m_ScrollSensitivity; }
    void set_scrollSensitivity(float value) { m_ScrollSensitivity = value; }
    Ref<RectTransform> get_viewport() { return m_Viewport; }
    void set_viewport(Ref<RectTransform> value);
    Ref<Scrollbar> get_horizontalScrollbar() { return m_HorizontalScrollbar; }
    void set_horizontalScrollbar(Ref<Scrollbar> value);
    Ref<Scrollbar> get_verticalScrollbar() { return m_VerticalScrollbar; }
    void set_verticalScrollbar(Ref<Scrollbar> value);
    ScrollbarVisibility get_horizontalScrollbarVisibility() { return m_HorizontalScrollbarVisibility; }
    void set_horizontalScrollbarVisibility(ScrollbarVisibility value);
    ScrollbarVisibility get_verticalScrollbarVisibility() { return m_VerticalScrollbarVisibility; }
    void set_verticalScrollbarVisibility(ScrollbarVisibility value);
    float get_horizontalScrollbarSpacing() { return m_HorizontalScrollbarSpacing; }
    void set_horizontalScrollbarSpacing(float value);
    float get_verticalScrollbarSpacing() { return m_VerticalScrollbarSpacing; }
    void set_verticalScrollbarSpacing(float value);
    Ref<ScrollRectEvent> get_onValueChanged() { return m_OnValueChanged; }
    void set_onValueChanged(Ref<ScrollRectEvent> value) { m_OnValueChanged = value; }
    Vector2 get_velocity() { return m_Velocity; }
    void set_velocity(Vector2 value) { m_Velocity = value; }
    Ref<RectTransform> get_viewRect();
    Ref<RectTransform> get_rectTransform();

    Vector2 get_normalizedPosition() { return Vector2{get_horizontalNormalizedPosition(), get_verticalNormalizedPosition()}; }
    void set_normalizedPosition(Vector2 value);
    float get_horizontalNormalizedPosition() { return GetNormalizedPositionOnAxis(0); }
    void set_horizontalNormalizedPosition(float value) { SetNormalizedPositionOnAxis(value, 0); }
    float get_verticalNormalizedPosition() { return GetNormalizedPositionOnAxis(1); }
    void set_verticalNormalizedPosition(float value) { SetNormalizedPositionOnAxis(value, 1); }
    void SetHorizontalNormalizedPosition(float value) { SetNormalizedPositionOnAxis(value, 0); }
    void SetVerticalNormalizedPosition(float value) { SetNormalizedPositionOnAxis(value, 1); }
    virtual void SetNormalizedPositionOnAxis(float value, int32_t axis);
    virtual void MoveContentTo(Vector2 position);
    void StopMovement() { m_Velocity = Vector2{0.0f, 0.0f}; }

    bool IsActiveComponent() override;

    void ReceiveDragCandidate(Ref<PointerEventRecord> record) override;
    void ReceiveBeginDrag(Ref<PointerEventRecord> record) override;
    void ReceiveDrag(Ref<PointerEventRecord> record) override;
    void ReceiveEndDrag(Ref<PointerEventRecord> record) override;
    void ReceiveScroll(Ref<PointerEventRecord> record) override;

    void PerformRebuild(RebuildPhase phase) override;
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }

    // The scroll view never drives its parent's layout.
    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}
    float get_minWidth() override { return -1.0f; }
    float get_preferredWidth() override { return -1.0f; }
    float get_flexibleWidth() override { return -1.0f; }
    float get_minHeight() override { return -1.0f; }
    float get_preferredHeight() override { return -1.0f; }
    float get_flexibleHeight() override { return -1.0f; }
    int32_t get_layoutPriority() override { return -1; }
    void SetLayoutHorizontal() override;
    void SetLayoutVertical() override;

    void OnEnable() override;
    void OnDisable() override;
    void OnRectTransformDimensionsChange() override { MarkLayoutDirtyIfActive(); }
    virtual void LateUpdate();

    static float RubberBand(float overStretching, float viewSize);

private:
    float GetNormalizedPositionOnAxis(int32_t axis);
    bool get_hScrollingNeeded();
    bool get_vScrollingNeeded();
    void RecomputeBounds();
    void RecomputeBoundsWithoutGrowth();
    Bounds ContentBoundsInView();
    static void PadContentBounds(const Bounds& viewBounds, Vector2 contentPivot, Vector3& contentSize, Vector3& contentPos);
    Vector2 OffsetIntoView(Vector2 delta);
    void SyncScrollbars(Vector2 offset);
    void ApplyScrollbarVisibility();
    static void ApplyOneScrollbarVisibility(Ref<Scrollbar> bar, ScrollbarVisibility visibility, bool axisEnabled, bool needed);
    void RefreshCachedLayout();
    void LayoutScrollbars();
    void EnsureLayoutBuilt();
    void RememberState();
    void MarkCachesAndLayoutDirty();
    void MarkLayoutDirtyIfActive();
    void BindScrollbar(Ref<Scrollbar> bar, Ref<PositionCallback> callback, bool add);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::MovementType)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ScrollbarVisibility)
