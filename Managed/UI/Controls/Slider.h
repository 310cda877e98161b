/*
 * Holds two kinds of slider state: settings that are serialized, and references derived from them
 * that Slider.cpp refreshes. The normalized setter passes through the virtual set_value and from
 * there to SetValue, while axis moves and range changes call SetValue directly. A subclass that
 * wants to see both kinds of change therefore has to override SetValue.
 */
#pragma once
// A selectable holding a value between a minimum and a maximum: shown by the anchors of a fill rect and a
// handle rect (or the fill fraction of a part-filled image), changed by pointer presses and drags and by
// moves along its axis.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/Controls/Selectable.h"
#include "Managed/UI/Graphics/CanvasRebuildRegistry.h"

namespace OrvixEngine::UI
{
enum class Direction : int32_t
{
    LeftToRight = 0,
    RightToLeft = 1,
    BottomToTop = 2,
    TopToBottom = 3,
};

// Gives the float event a class of its own, which can be described as serializable and used as a
// field type.
class SliderEvent : public Events::OrvixEvent<float>
{
    MR_CLASS(SliderEvent, Events::OrvixEvent<float>)
};

class Slider : public Selectable, public IDragCandidateReceiver, public IDragReceiver, public ICanvasRebuildable
{
    MR_CLASS(Slider, Selectable)
    Ref<RectTransform> m_FillRect;
    Ref<RectTransform> m_HandleRect;
    Direction m_Direction;
    float m_MinValue;
    float m_MaxValue;
    bool m_WholeNumbers;
    // SetValue stores it clamped and, if asked for, rounded. A loaded or animated value may be out
    // of range until OnEnable or OnDidApplyAnimationProperties has run.
    float m_Value;
    Ref<SliderEvent> m_OnValueChanged;
    Ref<Image> m_FillImage;
    Ref<Transform> m_FillTransform;
    // The fill's anchors are fractions of this parent rect. UpdateVisuals tests it, not
    // m_FillRect, before drawing the fill.
    Ref<RectTransform> m_FillContainerRect;
    Ref<Transform> m_HandleTransform;
    Ref<RectTransform> m_HandleContainerRect;
    // Where the handle was caught, relative to its pivot; zero after a press beside the handle.
    Vector2 m_Offset;

    void ctor();

    Ref<RectTransform> get_fillRect() { return m_FillRect; }
    void set_fillRect(Ref<RectTransform> value);
    Ref<RectTransform> get_handleRect() { return m_HandleRect; }
    void set_handleRect(Ref<RectTransform> value);
    Direction get_direction() { return m_Direction; }
    void set_direction(Direction value);
    float get_minValue() { return m_MinValue; }
    void set_minValue(float value);
    float get_maxValue() { return m_MaxValue; }
    void set_maxValue(float value);
    bool get_wholeNumbers() { return m_WholeNumbers; }
    void set_wholeNumbers(bool value);
    virtual float get_value();
    virtual void set_value(float value) { SetValue(value, true); }
    float get_normalizedValue();
    // With ends 10 and 30, 0.25 becomes 15. Listeners are called as for any other set value.
    void set_normalizedValue(float value) { set_value(Mathf::Lerp(m_MinValue, m_MaxValue, value)); }
    // A tenth of the range, so 5 for 0 to 50; whole numbers step by 1 whatever the range, as a
    // fraction could be rounded away.
    float get_stepSize() { return m_WholeNumbers ? 1.0f : (m_MaxValue - m_MinValue) * 0.1f; }
    Ref<SliderEvent> get_onValueChanged() { return m_OnValueChanged; }
    void set_onValueChanged(Ref<SliderEvent> value) { m_OnValueChanged = value; }
    // Serves as an index into Vector2: 0 is x, 1 is y.
    int32_t get_axis() { return m_Direction == Direction::LeftToRight || m_Direction == Direction::RightToLeft ? 0 : 1; }
    // True where the minimum lies at the anchor 1 end, so positions are mirrored as 1 -
    // normalized.
    bool get_isReversed() { return m_Direction == Direction::RightToLeft || m_Direction == Direction::TopToBottom; }

    virtual void SetValue(float input, bool sendCallback);
    void SetDirection(Direction direction, bool includeRectLayouts);

    Ref<Selectable> FindSelectableOnLeft() override;
    Ref<Selectable> FindSelectableOnRight() override;
    Ref<Selectable> FindSelectableOnUp() override;
    Ref<Selectable> FindSelectableOnDown() override;

    void OnPointerDown(Ref<PointerEventRecord> record) override;
    void OnMove(Ref<MoveEventRecord> record) override;
    // Without the threshold the value follows the pointer from its first movement.
    void ReceiveDragCandidate(Ref<PointerEventRecord> record) override { record->applyDragThreshold = false; }
    void ReceiveDrag(Ref<PointerEventRecord> record) override;

    void PerformRebuild(RebuildPhase) override {}
    // The call is qualified because a plain get_transform() would find this override and recurse
    // without end.
    Ref<Transform> get_transform() override { return Component::get_transform(); }
    void NotifyLayoutDone() override {}
    void NotifyGraphicDone() override {}
    bool HasBeenDestroyed() override { return UIComponent::HasBeenDestroyed(); }

    void OnEnable() override;
    void OnRectTransformDimensionsChange() override;
    void OnDidApplyAnimationProperties() override;

private:
    float ClampValue(float input);
    void RefreshCachedReferences();
    void UpdateVisuals();
    void UpdateDrag(Ref<PointerEventRecord> record, Ref<Camera> camera);
    bool MayDrag(Ref<PointerEventRecord> record);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::Direction)
