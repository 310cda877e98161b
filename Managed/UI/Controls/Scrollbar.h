/*
 * Adds a value, a handle rectangle and drag handling to Selectable, so presses and moves arrive
 * through the base class's Receive methods and land in the overrides here. Both one-argument ways
 * of assigning the value funnel into the two-argument Set. The direction is split into an axis and
 * a reversal flag, which together identify each of its four values.
 */
#pragma once
// A handle inside a track reporting a value from 0 to 1, optionally in steps: dragged, stepped one handle
// length a frame while the track is held outside the handle, or moved by navigation along its axis.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"

namespace OrvixEngine
{
class Coroutine;
}

namespace OrvixEngine::UI
{
enum class ScrollbarDirection : int32_t
{
    LeftToRight = 0,
    RightToLeft = 1,
    BottomToTop = 2,
    TopToBottom = 3,
};

class ScrollbarEvent : public Events::OrvixEvent<float>
{
    MR_CLASS(ScrollbarEvent, Events::OrvixEvent<float>)
};

class Scrollbar : public Selectable, public IBeginDragReceiver, public IDragReceiver, public IDragCandidateReceiver, public ICanvasRebuildable
{
    MR_CLASS(Scrollbar, Selectable)
    Ref<RectTransform> m_HandleRect;
    ScrollbarDirection m_Direction;
    // Kept unquantised; get_value is the reader that applies the steps.
    float m_Value;
    float m_Size;
    int32_t m_NumberOfSteps;
    Ref<ScrollbarEvent> m_OnValueChanged;
    Ref<RectTransform> m_ContainerRect;
    Vector2 m_Offset;
    DrivenPropertiesTracker m_Tracker;
    Ref<Coroutine> m_PointerDownRepeat;
    bool m_PointerDownAndNotDragging;

    void ctor();

    Ref<RectTransform> get_handleRect() { return m_HandleRect; }
    void set_handleRect(Ref<RectTransform> value);
    ScrollbarDirection get_direction() { return m_Direction; }
    void set_direction(ScrollbarDirection value);
    // The stored value quantised to the steps.
    float get_value();
    // Assigning through the property asks for the callback; the two-argument Set with false is the
    // way to leave it out.
    void set_value(float value) { Set(value, true); }
    void Set(float input) { Set(input, true); }
    void Set(float input, bool sendCallback);
    float get_size() { return m_Size; }
    void set_size(float value);
    int32_t get_numberOfSteps() { return m_NumberOfSteps; }
    void set_numberOfSteps(int32_t value);
    Ref<ScrollbarEvent> get_onValueChanged() { return m_OnValueChanged; }
    // Replaces the whole event object, so listeners added to the previous one do not carry over.
    void set_onValueChanged(Ref<ScrollbarEvent> value) { m_OnValueChanged = value; }
    // Five steps have four gaps, so the result is 1 / 4 = 0.25, and two steps give 1. A count of 1
    // would divide by zero and a count of 0 by -1, so both use 0.1 instead.
    float get_stepSize() { return m_NumberOfSteps > 1 ? 1.0f / static_cast<float>(m_NumberOfSteps - 1) : 0.1f; }
    // Axis 0 is horizontal and 1 vertical: TopToBottom gives axis 1 with a reversed value,
    // LeftToRight axis 0 without reversal.
    int32_t get_axis() { return m_Direction == ScrollbarDirection::LeftToRight || m_Direction == ScrollbarDirection::RightToLeft ? 0 : 1; }
    bool get_reverseValue() { return m_Direction == ScrollbarDirection::RightToLeft || m_Direction == ScrollbarDirection::TopToBottom; }
    void SetDirection(ScrollbarDirection direction, bool includeRectLayouts);

    Ref<Selectable> FindSelectableOnLeft() override;
    Ref<Selectable> FindSelectableOnRight() override;
    Ref<Selectable> FindSelectableOnUp() override;
    Ref<Selectable> FindSelectableOnDown() override;

    void OnPointerDown(Ref<PointerEventRecord> record) override;
    void OnPointerUp(Ref<PointerEventRecord> record) override;
    void OnMove(Ref<MoveEventRecord> record) override;
    // Clears the flag while the press is only a drag candidate, so that even a small movement can
    // start the drag.
    void ReceiveDragCandidate(Ref<PointerEventRecord> record) override { record->applyDragThreshold = false; }
    void ReceiveBeginDrag(Ref<PointerEventRecord> record) override;
    void ReceiveDrag(Ref<PointerEventRecord> record) override;

    // ICanvasRebuildable demands these callbacks, but the control does no work in them.
    void PerformRebuild(RebuildPhase) override {}
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }

    void OnEnable() override;
    void OnDisable() override;
    void OnRectTransformDimensionsChange() override;

    // Steps the value toward the held pointer once a frame until the press ends or turns into a drag.
    Ref<System::Collections::IEnumerator> ClickRepeat(Ref<PointerEventRecord> record);

private:
    void UpdateCachedReferences();
    void UpdateVisuals();
    void UpdateDrag(Ref<PointerEventRecord> record);
    bool MayDrag(Ref<PointerEventRecord> record);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ScrollbarDirection)
