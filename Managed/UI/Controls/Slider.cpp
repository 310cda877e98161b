/*
 * Keeps a slider's value inside its range, draws it through anchors, and turns pointer, navigation
 * and animation input back into a value. Drags, axis moves and range changes go through SetValue,
 * which clamps, stores, redraws and then calls the listeners if asked to. Animation writes m_Value
 * without passing that way, so OnDidApplyAnimationProperties does its own clamping and reporting.
 * Drawing and dragging rely on container references looked up by RefreshCachedReferences, which
 * therefore runs before UpdateVisuals when a rect is replaced or the component is enabled. The
 * tables at the end describe the types to the managed runtime.
 */
#include "Managed/UI/Controls/Slider.h"

#include <cmath>

#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/Graphics/Image.h"

namespace OrvixEngine::UI
{
// The fields are filled before the base constructor runs, so a virtual call made from there would
// already find the defaults.
void Slider::ctor()
{
    m_Direction = Direction::LeftToRight;
    m_MinValue = 0.0f;
    m_MaxValue = 1.0f;
    m_WholeNumbers = false;
    m_Value = 0.0f;
    // SetValue invokes the event without testing the reference, so one has to exist from the
    // start.
    m_OnValueChanged = mr::New<SliderEvent>();
    m_Offset = Vector2{0.0f, 0.0f};
    Super::ctor();
}

void Slider::set_fillRect(Ref<RectTransform> value)
{
    if (Object::op_Equality(m_FillRect, value))
        return;
    m_FillRect = value;
    // The containers are the parents of the rects, so they are looked up again before
    // UpdateVisuals writes anchors for the new rect.
    RefreshCachedReferences();
    UpdateVisuals();
}

void Slider::set_handleRect(Ref<RectTransform> value)
{
    if (Object::op_Equality(m_HandleRect, value))
        return;
    m_HandleRect = value;
    RefreshCachedReferences();
    UpdateVisuals();
}

// Only the anchors follow the new direction here; SetDirection is the variant that can also flip
// the layout of the rects.
void Slider::set_direction(Direction value)
{
    if (m_Direction == value)
        return;
    m_Direction = value;
    UpdateVisuals();
}

void Slider::set_minValue(float value)
{
    if (m_MinValue == value)
        return;
    m_MinValue = value;
    // Clamps the stored value to the new range and tells the listeners if it moved: with 0 to 1
    // and a value of 0.2, a minimum of 0.5 raises the value to 0.5.
    SetValue(m_Value, true);
    // SetValue returns early when the value stands, yet its place between the ends has changed, so
    // the redraw is needed here as well.
    UpdateVisuals();
}

void Slider::set_maxValue(float value)
{
    if (m_MaxValue == value)
        return;
    m_MaxValue = value;
    SetValue(m_Value, true);
    // A value of 5 in 0 to 10 is drawn at 0.5; with the maximum raised to 20 the value stays 5 but
    // belongs at 0.25.
    UpdateVisuals();
}

void Slider::set_wholeNumbers(bool value)
{
    if (m_WholeNumbers == value)
        return;
    m_WholeNumbers = value;
    // Turning whole numbers on rounds the stored value itself, 2.4 to 2. Turning them off later
    // does not bring the fraction back.
    SetValue(m_Value, true);
    UpdateVisuals();
}

// Rounds on reading too, because m_Value can be written by loading or animation without passing
// through ClampValue.
float Slider::get_value() { return m_WholeNumbers ? Mathf::Round(m_Value) : m_Value; }

float Slider::get_normalizedValue()
{
    // Ends that are nearly equal would make the division below blow up; such a slider counts as
    // standing at its start.
    if (Mathf::Approximately(m_MinValue, m_MaxValue))
        return 0.0f;
    const float value = get_value();
    // With ends 10 and 30, a value of 15 gives 5 / 20 = 0.25.
    return (value - m_MinValue) / (m_MaxValue - m_MinValue);
}

float Slider::ClampValue(float input)
{
    // With the minimum above the maximum the minimum wins, as in every clamp of the engine.
    const float clamped = Mathf::Clamp(input, m_MinValue, m_MaxValue);
    return m_WholeNumbers ? Mathf::Round(clamped) : clamped;
}

// The common way to a new value. The comparison is made after clamping, so pushing against an end
// redraws nothing and calls nobody.
void Slider::SetValue(float input, bool sendCallback)
{
    // Not a number has no place between the ends: it would reach the anchors and every listener.
    if (std::isnan(input))
        return;
    const float value = ClampValue(input);
    if (m_Value == value)
        return;
    // Stored and drawn before the event goes out: a listener that reads the slider sees the new
    // value, and one that sets the same value again stops at the comparison above instead of
    // recursing.
    m_Value = value;
    UpdateVisuals();
    if (sendCallback)
    {
        UISystemProfilerApi::AddMarker(mr::Lit<"Slider.value">(), this);
        m_OnValueChanged->Invoke(value);
    }
}

// The old axis and side are read before the change, since afterwards they could no longer be
// compared. From LeftToRight to TopToBottom both differ, so the layout has its axes swapped and is
// then mirrored along the new axis.
void Slider::SetDirection(Direction direction, bool includeRectLayouts)
{
    const int32_t oldAxis = get_axis();
    const bool oldReverse = get_isReversed();
    set_direction(direction);
    if (!includeRectLayouts)
        return;
    Ref<RectTransform> rect = mr::As<RectTransform>(Component::get_transform());
    if (get_axis() != oldAxis)
        RectTransformUtility::FlipLayoutAxes(rect, true, true);
    if (get_isReversed() != oldReverse)
        RectTransformUtility::FlipLayoutOnAxis(rect, get_axis(), true, true);
}

// Looks up what the drawing code needs from the two assigned rects: the parent each one moves in
// and, for the fill, an image that may be part-filled. Clearing a rect clears its container, which
// switches that half of UpdateVisuals off.
void Slider::RefreshCachedReferences()
{
    if (Exists(m_FillRect))
    {
        m_FillTransform = m_FillRect->get_transform();
        m_FillImage = m_FillRect->GetComponentOf<Image>();
        if (Exists(m_FillTransform->get_parent()))
            m_FillContainerRect = m_FillTransform->get_parent()->GetComponentOf<RectTransform>();
    }
    else
    {
        m_FillContainerRect = nullptr;
        m_FillImage = nullptr;
    }
    if (Exists(m_HandleRect))
    {
        m_HandleTransform = m_HandleRect->get_transform();
        if (Exists(m_HandleTransform->get_parent()))
            m_HandleContainerRect = m_HandleTransform->get_parent()->GetComponentOf<RectTransform>();
    }
    else
        m_HandleContainerRect = nullptr;
}

// Writes the normalized value into the anchors of the fill and the handle. Both corners start at 0
// and 1, so the axis across the slider stays fully stretched and only the slider's own axis is
// changed.
void Slider::UpdateVisuals()
{
    const int32_t axis = get_axis();
    const float normalized = get_normalizedValue();
    if (Exists(m_FillContainerRect))
    {
        Vector2 anchorMin{0.0f, 0.0f};
        Vector2 anchorMax{1.0f, 1.0f};
        // A part-filled image shows the value by its fraction, so its anchors keep the whole
        // container. Otherwise the rect itself grows: at 0.3, LeftToRight ends it at x = 0.3,
        // while RightToLeft starts it at x = 0.7.
        if (Exists(m_FillImage) && m_FillImage->get_drawMode() == ImageDrawMode::PartFilled)
            m_FillImage->set_fillFraction(normalized);
        else if (get_isReversed())
            anchorMin.set_Item(axis, 1.0f - normalized);
        else
            anchorMax.set_Item(axis, normalized);
        m_FillRect->set_anchorMin(anchorMin);
        m_FillRect->set_anchorMax(anchorMax);
    }
    if (Exists(m_HandleContainerRect))
    {
        Vector2 anchorMin{0.0f, 0.0f};
        Vector2 anchorMax{1.0f, 1.0f};
        const float at = get_isReversed() ? 1.0f - normalized : normalized;
        // Both anchors get the same place along the axis, so the handle moves with the value
        // without being stretched.
        anchorMin.set_Item(axis, at);
        anchorMax.set_Item(axis, at);
        m_HandleRect->set_anchorMin(anchorMin);
        m_HandleRect->set_anchorMax(anchorMax);
    }
}

// Turns a screen point into a value. The handle's container is preferred as the track, with the
// fill's container as the fallback; with neither there is nothing to measure against and the value
// stays.
void Slider::UpdateDrag(Ref<PointerEventRecord> record, Ref<Camera> camera)
{
    Ref<RectTransform> clickRect = Exists(m_HandleContainerRect) ? m_HandleContainerRect : m_FillContainerRect;
    if (!Exists(clickRect))
        return;
    const int32_t axis = get_axis();
    const Rect rect = clickRect->get_rect();
    const float size = axis == 0 ? rect.get_width() : rect.get_height();
    // A track with no length would be divided by below.
    if (size <= 0.0f)
        return;
    Vector2 local{0.0f, 0.0f};
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(clickRect, record->screenPoint, camera, local))
        return;
    // The local point is measured from the pivot, while the value needs the distance from the
    // rect's lower left corner. With a track 200 wide and its pivot in the middle, x is -100, so a
    // local 50 becomes 150 and gives 150 / 200 = 0.75, or 0.25 when reversed.
    local = local - Vector2{rect.get_x(), rect.get_y()};
    const float v = Mathf::Clamp01((local - m_Offset).get_Item(axis) / size);
    set_normalizedValue(get_isReversed() ? 1.0f - v : v);
}

// Asked on the press and again on each drag event, so a slider turned off in the middle of a drag
// stops following the pointer.
bool Slider::MayDrag(Ref<PointerEventRecord> record)
{
    return IsActiveComponent() && IsInteractable() && record->pointerButton == PointerButton::Left;
}

void Slider::OnPointerDown(Ref<PointerEventRecord> record)
{
    if (!MayDrag(record))
        return;
    Super::OnPointerDown(record);
    // Drops the catch point of an earlier drag; a press beside the handle must put the value right
    // under the pointer.
    m_Offset = Vector2{0.0f, 0.0f};
    if (Exists(m_HandleContainerRect) && RectTransformUtility::RectangleContainsScreenPoint(m_HandleRect, record->screenPoint, record->get_hoverCamera()))
    {
        // A press on the handle keeps the value: the drag moves it from where the handle was caught.
        Vector2 local{0.0f, 0.0f};
        if (RectTransformUtility::ScreenPointToLocalPointInRectangle(m_HandleRect, record->screenPoint, record->get_pressCamera(), local))
            m_Offset = local;
    }
    else
        UpdateDrag(record, record->get_pressCamera());
}

void Slider::ReceiveDrag(Ref<PointerEventRecord> record)
{
    if (!MayDrag(record))
        return;
    UpdateDrag(record, record->get_pressCamera());
}

// Steps the value only for a move along the slider's axis that finds no neighbour on that side;
// otherwise the base class navigates. An explicit neighbour therefore takes precedence over the
// step. SetValue clamps the result, so 0.95 plus a step of 0.1 ends at 1 in a range of 0 to 1.
void Slider::OnMove(Ref<MoveEventRecord> record)
{
    if (!IsActiveComponent() || !IsInteractable())
    {
        Super::OnMove(record);
        return;
    }
    const bool horizontal = get_axis() == 0;
    const bool reverse = get_isReversed();
    const float step = get_stepSize();
    switch (record->moveDirection)
    {
    case NavigationDirection::Left:
        if (horizontal && !Exists(FindSelectableOnLeft()))
            SetValue(reverse ? get_value() + step : get_value() - step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Right:
        if (horizontal && !Exists(FindSelectableOnRight()))
            SetValue(reverse ? get_value() - step : get_value() + step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Up:
        if (!horizontal && !Exists(FindSelectableOnUp()))
            SetValue(reverse ? get_value() - step : get_value() + step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Down:
        if (!horizontal && !Exists(FindSelectableOnDown()))
            SetValue(reverse ? get_value() + step : get_value() - step, true);
        else
            Super::OnMove(record);
        break;
    default:
        break;
    }
}

// Automatic navigation never leaves along the slider's own axis: those moves change the value.
Ref<Selectable> Slider::FindSelectableOnLeft()
{
    // In the other modes the base search still answers, so a neighbour set by hand on the axis can
    // be reached.
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 0)
        return nullptr;
    return Super::FindSelectableOnLeft();
}

Ref<Selectable> Slider::FindSelectableOnRight()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 0)
        return nullptr;
    return Super::FindSelectableOnRight();
}

Ref<Selectable> Slider::FindSelectableOnUp()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 1)
        return nullptr;
    return Super::FindSelectableOnUp();
}

Ref<Selectable> Slider::FindSelectableOnDown()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 1)
        return nullptr;
    return Super::FindSelectableOnDown();
}

void Slider::OnEnable()
{
    Super::OnEnable();
    // The references are not serialized, so they are looked up here before anything is drawn.
    RefreshCachedReferences();
    // Brings a loaded value into range without calling the listeners. An unchanged value makes
    // SetValue return early, hence the separate redraw after it.
    SetValue(m_Value, false);
    UpdateVisuals();
}

void Slider::OnRectTransformDimensionsChange()
{
    Super::OnRectTransformDimensionsChange();
    if (IsActiveComponent())
        UpdateVisuals();
}

// Animation has already overwritten m_Value, so the previous position is read back from the fill
// or the handle, which still show it. That reading has to come before UpdateVisuals, which
// replaces it with the new one.
void Slider::OnDidApplyAnimationProperties()
{
    m_Value = ClampValue(m_Value);
    float oldNormalized = get_normalizedValue();
    const int32_t axis = get_axis();
    if (Exists(m_FillContainerRect))
    {
        if (Exists(m_FillImage) && m_FillImage->get_drawMode() == ImageDrawMode::PartFilled)
            oldNormalized = m_FillImage->get_fillFraction();
        else
            oldNormalized = get_isReversed() ? 1.0f - m_FillRect->get_anchorMin().get_Item(axis) : m_FillRect->get_anchorMax().get_Item(axis);
    }
    else if (Exists(m_HandleContainerRect))
        oldNormalized = get_isReversed() ? 1.0f - m_HandleRect->get_anchorMin().get_Item(axis) : m_HandleRect->get_anchorMin().get_Item(axis);
    UpdateVisuals();
    if (oldNormalized != get_normalizedValue())
    {
        UISystemProfilerApi::AddMarker(mr::Lit<"Slider.value">(), this);
        m_OnValueChanged->Invoke(m_Value);
    }
}

MR_DESCRIBE(SliderEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(Slider, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Slider", 33);
    b.Implements<IDragCandidateReceiver, IDragReceiver>();
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_FillRect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_HandleRect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Direction, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_MinValue, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_MaxValue, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_WholeNumbers, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Value, mr::kFieldFamily).Attr<SerializeField>();
    MR_FIELD(m_OnValueChanged, mr::kFieldPrivate).Attr<SerializeField>();
    // From here on the fields are working state: references found again in OnEnable and the catch
    // point reset by a press.
    MR_FIELD(m_FillImage, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_FillTransform, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_FillContainerRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HandleTransform, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_HandleContainerRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Offset, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_fillRect);
    MR_METHOD(set_fillRect);
    MR_METHOD(get_handleRect);
    MR_METHOD(set_handleRect);
    MR_METHOD(get_direction);
    MR_METHOD(set_direction);
    MR_METHOD(get_minValue);
    MR_METHOD(set_minValue);
    MR_METHOD(get_maxValue);
    MR_METHOD(set_maxValue);
    MR_METHOD(get_wholeNumbers);
    MR_METHOD(set_wholeNumbers);
    MR_VIRTUAL(get_value);
    MR_VIRTUAL(set_value);
    MR_METHOD(get_normalizedValue);
    MR_METHOD(set_normalizedValue);
    MR_METHOD(get_stepSize);
    MR_METHOD(get_onValueChanged);
    MR_METHOD(set_onValueChanged);
    MR_VIRTUAL(SetValue);
    MR_METHOD(SetDirection);
    MR_VIRTUAL(FindSelectableOnLeft);
    MR_VIRTUAL(FindSelectableOnRight);
    MR_VIRTUAL(FindSelectableOnUp);
    MR_VIRTUAL(FindSelectableOnDown);
    MR_VIRTUAL(OnPointerDown);
    MR_VIRTUAL(OnMove);
    MR_VIRTUAL(ReceiveDragCandidate);
    MR_VIRTUAL(ReceiveDrag);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_VIRTUAL(OnDidApplyAnimationProperties);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::Direction, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Names and numbers have to agree with the enum in the header.
    b.EnumValues({{"LeftToRight", 0}, {"RightToLeft", 1}, {"BottomToTop", 2}, {"TopToBottom", 3}});
}
