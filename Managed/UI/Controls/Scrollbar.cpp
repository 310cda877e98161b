#include "Managed/UI/Controls/Scrollbar.h"

#include <cmath>

#include "Host/ManagedRuntime/Enumerator.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/UI/UIModule.h"

namespace OrvixEngine::UI
{
void Scrollbar::ctor()
{
    m_Direction = ScrollbarDirection::LeftToRight;
    m_Value = 0.0f;
    m_Size = 0.2f;
    m_NumberOfSteps = 0;
    m_OnValueChanged = mr::New<ScrollbarEvent>();
    m_Offset = Vector2{0.0f, 0.0f};
    m_PointerDownAndNotDragging = false;
    Super::ctor();
}

void Scrollbar::set_handleRect(Ref<RectTransform> value)
{
    if (Object::op_Equality(m_HandleRect, value))
        return;
    m_HandleRect = value;
    UpdateCachedReferences();
    UpdateVisuals();
}

void Scrollbar::set_direction(ScrollbarDirection value)
{
    if (m_Direction == value)
        return;
    m_Direction = value;
    UpdateVisuals();
}

float Scrollbar::get_value()
{
    float value = m_Value;
    if (m_NumberOfSteps > 1)
        value = Mathf::Round(value * static_cast<float>(m_NumberOfSteps - 1)) / static_cast<float>(m_NumberOfSteps - 1);
    return value;
}

void Scrollbar::Set(float input, bool sendCallback)
{
    // Not a number would reach the handle's anchors and every listener; it leaves the value as it is.
    if (std::isnan(input))
        return;
    const float previous = m_Value;
    m_Value = Mathf::Clamp01(input);
    // The raw value before against the quantised value now.
    if (previous == get_value())
        return;
    UpdateVisuals();
    if (sendCallback)
    {
        UISystemProfilerApi::AddMarker(mr::Lit<"Scrollbar.value">(), this);
        m_OnValueChanged->Invoke(get_value());
    }
}

void Scrollbar::set_size(float value)
{
    const float clamped = Mathf::Clamp01(value);
    // Not a number compares unequal to itself and would be stored on every write.
    if (std::isnan(clamped) || m_Size == clamped)
        return;
    m_Size = clamped;
    UpdateVisuals();
}

void Scrollbar::set_numberOfSteps(int32_t value)
{
    if (m_NumberOfSteps == value)
        return;
    m_NumberOfSteps = value;
    Set(m_Value, true);
    UpdateVisuals();
}

void Scrollbar::SetDirection(ScrollbarDirection direction, bool includeRectLayouts)
{
    const int32_t oldAxis = get_axis();
    const bool oldReverse = get_reverseValue();
    set_direction(direction);
    if (!includeRectLayouts)
        return;
    Ref<RectTransform> rect = mr::As<RectTransform>(Component::get_transform());
    if (get_axis() != oldAxis)
        RectTransformUtility::FlipLayoutAxes(rect, true, true);
    if (get_reverseValue() != oldReverse)
        RectTransformUtility::FlipLayoutOnAxis(rect, get_axis(), true, true);
}

void Scrollbar::UpdateCachedReferences()
{
    if (Exists(m_HandleRect) && Exists(m_HandleRect->get_parent()))
        m_ContainerRect = m_HandleRect->get_parent()->GetComponentOf<RectTransform>();
    else
        m_ContainerRect = nullptr;
}

void Scrollbar::UpdateVisuals()
{
    m_Tracker.Clear();
    if (!Exists(m_ContainerRect))
        return;
    m_Tracker.Add(this, m_HandleRect, static_cast<DrivenTransformProperties>(0xF00));
    Vector2 anchorMin{0.0f, 0.0f};
    Vector2 anchorMax{1.0f, 1.0f};
    const float movement = get_value() * (1.0f - m_Size);
    const int32_t axis = get_axis();
    if (get_reverseValue())
    {
        anchorMin.set_Item(axis, 1.0f - movement - m_Size);
        anchorMax.set_Item(axis, 1.0f - movement);
    }
    else
    {
        anchorMin.set_Item(axis, movement);
        anchorMax.set_Item(axis, movement + m_Size);
    }
    m_HandleRect->set_anchorMin(anchorMin);
    m_HandleRect->set_anchorMax(anchorMax);
}

void Scrollbar::OnEnable()
{
    Super::OnEnable();
    UpdateCachedReferences();
    Set(m_Value, false);
    UpdateVisuals();
}

void Scrollbar::OnDisable()
{
    m_Tracker.Clear();
    Super::OnDisable();
}

void Scrollbar::OnRectTransformDimensionsChange()
{
    Super::OnRectTransformDimensionsChange();
    if (IsActiveComponent())
        UpdateVisuals();
}

bool Scrollbar::MayDrag(Ref<PointerEventRecord> record)
{
    return IsActiveComponent() && IsInteractable() && record->pointerButton == PointerButton::Left;
}

void Scrollbar::ReceiveBeginDrag(Ref<PointerEventRecord> record)
{
    m_PointerDownAndNotDragging = false;
    if (!MayDrag(record) || !Exists(m_ContainerRect))
        return;
    m_Offset = Vector2{0.0f, 0.0f};
    Vector2 local{0.0f, 0.0f};
    // Caught on the handle, the handle keeps its grip; caught on the track, its centre jumps under the pointer.
    if (RectTransformUtility::RectangleContainsScreenPoint(m_HandleRect, record->screenPoint, record->get_hoverCamera())
        && RectTransformUtility::ScreenPointToLocalPointInRectangle(m_HandleRect, record->screenPoint, record->get_pressCamera(), local))
    {
        const Rect handle = m_HandleRect->get_rect();
        m_Offset = local - Vector2{handle.get_x() + handle.get_width() * 0.5f, handle.get_y() + handle.get_height() * 0.5f};
    }
}

void Scrollbar::ReceiveDrag(Ref<PointerEventRecord> record)
{
    if (MayDrag(record) && Exists(m_ContainerRect))
        UpdateDrag(record);
}

void Scrollbar::UpdateDrag(Ref<PointerEventRecord> record)
{
    if (record->pointerButton != PointerButton::Left || !Exists(m_ContainerRect))
        return;
    Vector2 local{0.0f, 0.0f};
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(m_ContainerRect, record->screenPoint, record->get_pressCamera(), local))
        return;
    const Rect container = m_ContainerRect->get_rect();
    const Rect handle = m_HandleRect->get_rect();
    const Vector2 handleCenter = local - m_Offset - Vector2{container.get_x(), container.get_y()};
    const Vector2 handleCorner = handleCenter - (Vector2{handle.get_width(), handle.get_height()} - m_HandleRect->get_sizeDelta()) * 0.5f;
    const float parentSize = get_axis() == 0 ? container.get_width() : container.get_height();
    const float remaining = parentSize * (1.0f - m_Size);
    if (remaining <= 0.0f)
        return;
    switch (m_Direction)
    {
    case ScrollbarDirection::LeftToRight: Set(handleCorner.x / remaining, true); break;
    case ScrollbarDirection::RightToLeft: Set(1.0f - handleCorner.x / remaining, true); break;
    case ScrollbarDirection::BottomToTop: Set(handleCorner.y / remaining, true); break;
    case ScrollbarDirection::TopToBottom: Set(1.0f - handleCorner.y / remaining, true); break;
    }
}

void Scrollbar::OnPointerDown(Ref<PointerEventRecord> record)
{
    if (!MayDrag(record))
        return;
    Super::OnPointerDown(record);
    m_PointerDownAndNotDragging = true;
    m_PointerDownRepeat = StartCoroutine(ClickRepeat(record));
}

void Scrollbar::OnPointerUp(Ref<PointerEventRecord> record)
{
    Super::OnPointerUp(record);
    m_PointerDownAndNotDragging = false;
}

MR_ITERATOR Ref<System::Collections::IEnumerator> Scrollbar::ClickRepeat(Ref<PointerEventRecord> record)
{
    while (true)
    {
        // Finishing is the stop: stopping the running routine from inside would free the frame it runs in.
        if (!m_PointerDownAndNotDragging)
        {
            m_PointerDownRepeat = nullptr;
            co_return;
        }
        Vector2 local{0.0f, 0.0f};
        if (!RectTransformUtility::RectangleContainsScreenPoint(m_HandleRect, record->screenPoint, record->get_hoverCamera())
            && RectTransformUtility::ScreenPointToLocalPointInRectangle(m_HandleRect, record->screenPoint, record->get_pressCamera(), local))
        {
            // One handle length toward the press point.
            const bool below = local.get_Item(get_axis()) < 0.0f;
            if (below)
                Set(get_reverseValue() ? get_value() + m_Size : get_value() - m_Size, true);
            else
                Set(get_reverseValue() ? get_value() - m_Size : get_value() + m_Size, true);
        }
        co_yield mr::New<WaitForEndOfFrame>();
    }
}

void Scrollbar::OnMove(Ref<MoveEventRecord> record)
{
    if (!IsActiveComponent() || !IsInteractable())
    {
        Super::OnMove(record);
        return;
    }
    const bool horizontal = get_axis() == 0;
    const bool reverse = get_reverseValue();
    const float step = get_stepSize();
    switch (record->moveDirection)
    {
    case NavigationDirection::Left:
        if (horizontal && !Exists(FindSelectableOnLeft()))
            Set(reverse ? get_value() + step : get_value() - step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Right:
        if (horizontal && !Exists(FindSelectableOnRight()))
            Set(reverse ? get_value() - step : get_value() + step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Up:
        if (!horizontal && !Exists(FindSelectableOnUp()))
            Set(reverse ? get_value() - step : get_value() + step, true);
        else
            Super::OnMove(record);
        break;
    case NavigationDirection::Down:
        if (!horizontal && !Exists(FindSelectableOnDown()))
            Set(reverse ? get_value() + step : get_value() - step, true);
        else
            Super::OnMove(record);
        break;
    default:
        break;
    }
}

// Automatic navigation never leaves along the scrollbar's own axis: those moves change the value.
Ref<Selectable> Scrollbar::FindSelectableOnLeft()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 0)
        return nullptr;
    return Super::FindSelectableOnLeft();
}

Ref<Selectable> Scrollbar::FindSelectableOnRight()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 0)
        return nullptr;
    return Super::FindSelectableOnRight();
}

Ref<Selectable> Scrollbar::FindSelectableOnUp()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 1)
        return nullptr;
    return Super::FindSelectableOnUp();
}

Ref<Selectable> Scrollbar::FindSelectableOnDown()
{
    if (m_Navigation.m_Mode == NavigationMode::Automatic && get_axis() == 1)
        return nullptr;
    return Super::FindSelectableOnDown();
}

MR_DESCRIBE(ScrollbarEvent, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_CTOR();
}

MR_DESCRIBE(Scrollbar, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Scrollbar", 34);
    b.Implements<IBeginDragReceiver, IDragReceiver, IDragCandidateReceiver>();
    b.Implements<ICanvasRebuildable>();
    MR_FIELD(m_HandleRect, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Direction, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Value, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Size, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_NumberOfSteps, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_OnValueChanged, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_ContainerRect, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Offset, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_Tracker, mr::kFieldPrivate);
    MR_FIELD(m_PointerDownRepeat, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_PointerDownAndNotDragging, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_handleRect);
    MR_METHOD(set_handleRect);
    MR_METHOD(get_direction);
    MR_METHOD(set_direction);
    MR_METHOD(get_value);
    MR_METHOD(set_value);
    MR_METHOD(get_size);
    MR_METHOD(set_size);
    MR_METHOD(get_numberOfSteps);
    MR_METHOD(set_numberOfSteps);
    MR_METHOD(get_onValueChanged);
    MR_METHOD(set_onValueChanged);
    MR_METHOD(SetDirection);
    MR_VIRTUAL(FindSelectableOnLeft);
    MR_VIRTUAL(FindSelectableOnRight);
    MR_VIRTUAL(FindSelectableOnUp);
    MR_VIRTUAL(FindSelectableOnDown);
    MR_VIRTUAL(OnPointerDown);
    MR_VIRTUAL(OnPointerUp);
    MR_VIRTUAL(OnMove);
    MR_VIRTUAL(ReceiveDragCandidate);
    MR_VIRTUAL(ReceiveBeginDrag);
    MR_VIRTUAL(ReceiveDrag);
    MR_VIRTUAL(PerformRebuild);
    MR_VIRTUAL(NotifyLayoutDone);
    MR_VIRTUAL(NotifyGraphicDone);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(OnRectTransformDimensionsChange);
    MR_METHOD(ClickRepeat);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ScrollbarDirection, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"LeftToRight", 0}, {"RightToLeft", 1}, {"BottomToTop", 2}, {"TopToBottom", 3}});
}
