/*
 * Turns keyboard, mouse and touch input into UI events for the selected object and for the objects
 * under the pointers. TickModule keeps the last two mouse positions, and WantsActivation compares
 * them to notice movement. ProcessFrame first serves the selection, where an event that gets used
 * holds back the later ones, and then the touches or the mouse. The time, direction and count of
 * the last moves live between frames and pace the repeats of a held direction. The second module
 * handles touches alone, or plays the left mouse button as one.
 */
#include "Managed/UI/EventSystem/StandaloneInputModule.h"

#include "Managed/Engine/Core/Attributes.h"

namespace OrvixEngine::UI
{
namespace
{
// For axis and scroll values, where rounding may leave a tiny remainder; mouse movement is
// compared with zero exactly.
bool NearZero(float value) { return Mathf::Approximately(value, 0.0f); }
} // namespace

void StandaloneInputModule::ctor()
{
    Super::ctor();
    m_HorizontalAxisName = mr::Lit<"Horizontal">();
    m_VerticalAxisName = mr::Lit<"Vertical">();
    m_SubmitButtonName = mr::Lit<"Submit">();
    m_CancelButtonName = mr::Lit<"Cancel">();
    // With these defaults a held direction repeats first after 0.5 seconds and then every 1 / 10 =
    // 0.1 seconds.
    m_NavigationRate = 10.0f;
    m_NavigationRepeatDelay = 0.5f;
}

bool StandaloneInputModule::IgnoresInputWithoutFocus()
{
    // Desktop families only: macOS, Windows, Linux.
    const int32_t family = static_cast<int32_t>(SystemInfo::get_operatingSystemFamily());
    return family >= 1 && family <= 3;
}

// On other families input is handled with or without focus. While this is true, ticks are skipped
// too, so both mouse samples stand still and the first tick after focus returns sees the whole
// distance moved meanwhile as one step.
bool StandaloneInputModule::SkippedForFocus() { return !m_OwnerSystem->get_appHasFocus() && IgnoresInputWithoutFocus(); }

void StandaloneInputModule::TickModule()
{
    if (SkippedForFocus())
        return;
    // The old sample must be moved over before the new one is read, or the two would be equal and
    // movement would never show.
    m_PreviousMousePosition = m_CurrentMousePosition;
    m_CurrentMousePosition = get_inputSource()->get_mousePosition();
}

bool StandaloneInputModule::IsSupported()
{
    Ref<InputSource> source = get_inputSource();
    // A device with neither mouse nor touch, such as one with only a gamepad, is supported only
    // when the module is forced.
    return m_ForceActive || source->get_mousePresent() || source->get_touchSupported();
}

bool StandaloneInputModule::WantsActivation()
{
    if (!Super::WantsActivation())
        return false;
    Ref<InputSource> source = get_inputSource();
    // Every test runs, in this order, as the input source may count its reads.
    bool wants = m_ForceActive;
    // On a bool, |= still evaluates its right side when wants is already true; || would stop there
    // and skip the remaining reads.
    wants |= source->GetButtonDown(m_SubmitButtonName);
    wants |= source->GetButtonDown(m_CancelButtonName);
    wants |= !NearZero(source->GetAxisRaw(m_HorizontalAxisName));
    wants |= !NearZero(source->GetAxisRaw(m_VerticalAxisName));
    // Compares the two samples kept by TickModule; a step from (100, 50) to (101, 50) gives 1 and
    // is enough.
    wants |= (m_CurrentMousePosition - m_PreviousMousePosition).get_sqrMagnitude() > 0.0f;
    wants |= source->GetMouseButtonDown(0);
    wants |= source->get_touchCount() > 0;
    return wants;
}

void StandaloneInputModule::Activate()
{
    if (SkippedForFocus())
        return;
    Super::Activate();
    m_CurrentMousePosition = get_inputSource()->get_mousePosition();
    // Both samples start equal, so mouse travel from before the activation does not count as
    // movement.
    m_PreviousMousePosition = m_CurrentMousePosition;
    Ref<GameObject> target = m_OwnerSystem->get_selection();
    // A selection that still exists is kept, and the start selection only fills a gap. The target
    // may be missing in both places, and Select is called all the same.
    if (!Exists(target))
        target = m_OwnerSystem->get_startSelection();
    m_OwnerSystem->Select(target, PreparePlainRecord());
}

void StandaloneInputModule::Deactivate()
{
    Super::Deactivate();
    ResetPointersAndSelection();
}

void StandaloneInputModule::ProcessFrame()
{
    if (SkippedForFocus())
        return;
    bool used = SendUpdateToSelection();
    // Submit and cancel sit inside this block as well, so switching navigation events off silences
    // all three. Touches and the mouse below are processed whatever happened here.
    if (m_OwnerSystem->get_navigationEventsOn())
    {
        if (!used)
            used = SendNavigationToSelection();
        if (!used)
            SendSubmitCancelToSelection();
    }
    // With touches on the screen the mouse is left alone this frame.
    if (!ProcessTouches() && get_inputSource()->get_mousePresent())
        ProcessMouse();
}

bool StandaloneInputModule::SendUpdateToSelection()
{
    Ref<GameObject> selection = m_OwnerSystem->get_selection();
    if (!Exists(selection))
        return false;
    Ref<UIEventRecord> record = PreparePlainRecord();
    EventDispatch::Send(selection, record, EventKind::UpdateSelected);
    return record->IsUsed();
}

Vector2 StandaloneInputModule::ReadNavigationVector()
{
    Ref<InputSource> source = get_inputSource();
    Vector2 v{source->GetAxisRaw(m_HorizontalAxisName), source->GetAxisRaw(m_VerticalAxisName)};
    // On the frame of a press a partial value becomes a full step with its sign kept: 0.3 gives 1,
    // -0.2 gives -1 and 0 stays 0. On other frames the raw value passes unchanged.
    auto unit = [](float value) { return value < 0.0f ? -1.0f : (value > 0.0f ? 1.0f : value); };
    if (source->GetButtonDown(m_HorizontalAxisName))
        v.x = unit(v.x);
    if (source->GetButtonDown(m_VerticalAxisName))
        v.y = unit(v.y);
    return v;
}

bool StandaloneInputModule::SendNavigationToSelection()
{
    // Unscaled time keeps menus repeating while game time is slowed or paused.
    const float now = Time::get_unscaledTime();
    const Vector2 v = ReadNavigationVector();
    if (NearZero(v.x) && NearZero(v.y))
    {
        // Letting go ends the run of repeats; the time and direction of the last move are kept.
        m_NavigationRepeatCount = 0;
        return false;
    }
    Ref<InputSource> source = get_inputSource();
    // A fresh press always passes.
    bool allow = source->GetButtonDown(m_HorizontalAxisName) || source->GetButtonDown(m_VerticalAxisName);
    // Positive when the directions are less than 90 degrees apart. After (1, 0), a diagonal (1, 1)
    // gives 1 and is similar, while (0, 1) gives 0 and is not. Before the first move the stored
    // vector is zero, so nothing is similar to it.
    const bool similar = Vector2::Dot(v, m_LastNavigationVector) > 0.0f;
    if (!allow)
    {
        // The count is 1 only after the first move in a direction, so only the first repeat waits
        // for the long delay. With the defaults, a press at 2.0 moves at once, the next move comes
        // after 2.5, and later ones follow at least 0.1 apart. A held stick turned to a new
        // direction waits only the short interval.
        if (similar && m_NavigationRepeatCount == 1)
            allow = now > m_LastNavigationTime + m_NavigationRepeatDelay;
        else
            allow = now > m_LastNavigationTime + 1.0f / m_NavigationRate;
    }
    if (!allow)
        return false;
    Ref<MoveEventRecord> record = PrepareMoveRecord(v.x, v.y, 0.6f);
    if (record->moveDirection != NavigationDirection::None)
    {
        EventDispatch::Send(m_OwnerSystem->get_selection(), record, EventKind::Move);
        // Resetting before the increment makes a turn the first move of a new run: a count of 3
        // goes to 0 and then 1, so the long delay applies again.
        if (!similar)
            m_NavigationRepeatCount = 0;
        ++m_NavigationRepeatCount;
        // Stored only when a move was sent, so frames that were held back do not push the next
        // repeat further away.
        m_LastNavigationTime = now;
        m_LastNavigationVector = v;
    }
    else
    {
        m_NavigationRepeatCount = 0;
    }
    return record->IsUsed();
}

bool StandaloneInputModule::SendSubmitCancelToSelection()
{
    Ref<GameObject> selection = m_OwnerSystem->get_selection();
    if (!Exists(selection))
        return false;
    Ref<InputSource> source = get_inputSource();
    Ref<UIEventRecord> record = PreparePlainRecord();
    if (source->GetButtonDown(m_SubmitButtonName))
        EventDispatch::Send(selection, record, EventKind::Submit);
    // Not an else: when both buttons go down in one frame, both events are sent with the same
    // record, submit first.
    if (source->GetButtonDown(m_CancelButtonName))
        EventDispatch::Send(selection, record, EventKind::Cancel);
    return record->IsUsed();
}

bool StandaloneInputModule::ProcessTouches() { return ProcessTouchList(); }

void StandaloneInputModule::ProcessMousePressRelease(Ref<MouseButtonFrame> frame)
{
    Ref<PointerEventRecord> record = frame->record;
    // Press comes before release and both are tested, so a click that starts and ends within one
    // frame still runs in the right order.
    if (frame->WasPressed())
        HandlePress(record, false);
    if (frame->WasReleased())
        HandleRelease(record, false);
}

void StandaloneInputModule::ProcessMouse(int32_t identifier)
{
    Ref<MouseButtonSet> buttons = PrepareMouseState(identifier);
    Ref<MouseButtonFrame> left = buttons->TrackButton(PointerButton::Left)->frame;
    // Kept for the obsolete getter; nothing in this module decides by it.
    m_MouseFocusObject = left->record->pointerCurrentRaycast.m_GameObject;
    ProcessMousePressRelease(left);
    ProcessHover(left->record);
    ProcessDragMotion(left->record);
    // Only the left record drives hover.
    for (PointerButton button : {PointerButton::Right, PointerButton::Middle})
    {
        Ref<MouseButtonFrame> frame = buttons->TrackButton(button)->frame;
        ProcessMousePressRelease(frame);
        ProcessDragMotion(frame->record);
    }
    // The squared length catches scrolling along either axis and in either direction: (0, -1)
    // gives 1. Scrolling is read from the left button's record alone, so it is sent at most once
    // per call.
    if (!NearZero(left->record->scrollAmount.get_sqrMagnitude()))
    {
        Ref<GameObject> handler = EventDispatch::FindReceiver(left->record->pointerCurrentRaycast.m_GameObject, EventKind::Scroll);
        EventDispatch::SendUpward(handler, left->record, EventKind::Scroll);
    }
}

// Asked anew on each call, so activation, processing and the text form all follow what the input
// source reports at that moment.
bool TouchInputModule::EmulatesTouchWithMouse() { return !get_inputSource()->get_touchSupported(); }

void TouchInputModule::TickModule()
{
    m_PreviousMousePosition = m_CurrentMousePosition;
    m_CurrentMousePosition = get_inputSource()->get_mousePosition();
}

bool TouchInputModule::IsSupported() { return m_ForceActive || get_inputSource()->get_touchSupported(); }

bool TouchInputModule::WantsActivation()
{
    if (!Super::WantsActivation())
        return false;
    // Unlike the standalone module, a forced one answers before any input is read.
    if (m_ForceActive)
        return true;
    Ref<InputSource> source = get_inputSource();
    if (EmulatesTouchWithMouse())
        return source->GetMouseButtonDown(0) || (m_CurrentMousePosition - m_PreviousMousePosition).get_sqrMagnitude() > 0.0f;
    return source->get_touchCount() > 0;
}

void TouchInputModule::Deactivate()
{
    Super::Deactivate();
    ResetPointersAndSelection();
}

void TouchInputModule::ProcessFrame()
{
    if (EmulatesTouchWithMouse())
        ProcessMouseAsTouch();
    else
        ProcessTouches();
}

void TouchInputModule::ProcessMouseAsTouch()
{
    Ref<MouseButtonSet> buttons = PrepareMouseState(0);
    Ref<MouseButtonFrame> frame = buttons->TrackButton(PointerButton::Left)->frame;
    Ref<PointerEventRecord> record = frame->record;
    // A touch has no travel before it lands, so movement made up to the press is dropped: a delta
    // of (40, 0) on that frame becomes (0, 0) and cannot count towards a drag.
    if (frame->WasPressed())
        record->screenDelta = Vector2{0.0f, 0.0f};
    ProcessTouchPressRelease(record, frame->WasPressed(), frame->WasReleased());
    // A lifted finger is nowhere on the screen, so hover and drag follow the mouse only while the
    // button is held. The release itself was already handled above.
    if (get_inputSource()->GetMouseButton(0))
    {
        ProcessHover(record);
        ProcessDragMotion(record);
    }
}

Ref<String> TouchInputModule::ToString()
{
    if (EmulatesTouchWithMouse())
    {
        // There may be no record for the left button yet; the text is then the heading alone.
        Ref<PointerEventRecord> left = FindPointer(MouseLeftPointer);
        Ref<String> text = mr::Lit<"Input: Mouse\n">();
        return left ? String::Concat(text, left->ToString()) : text;
    }
    Ref<String> text = mr::Lit<"Input: Touch\n">();
    for (auto entry : *m_Pointers)
        text = String::Concat(text, String::Format(mr::Lit<"{0}: {1}\n">(), entry.key, entry.value));
    return text;
}

namespace
{
// Shared by the older property names of both modules, which read and write the same m_ForceActive
// field.
void MarkForceActiveAlias(System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Use forceModuleActive instead.">(); }
} // namespace

MR_DESCRIBE(StandaloneInputModule, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Standalone Input Module");
    MR_FIELD(m_LastNavigationTime, mr::kFieldPrivate);
    MR_FIELD(m_LastNavigationVector, mr::kFieldPrivate);
    MR_FIELD(m_NavigationRepeatCount, mr::kFieldPrivate);
    MR_FIELD(m_PreviousMousePosition, mr::kFieldPrivate);
    MR_FIELD(m_CurrentMousePosition, mr::kFieldPrivate);
    MR_FIELD(m_MouseFocusObject, mr::kFieldPrivate);
    // From here on the fields carry SerializeField and are stored; the six above are run-time
    // state and are not.
    MR_FIELD(m_HorizontalAxisName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalAxisName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_SubmitButtonName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_CancelButtonName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_NavigationRate, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_NavigationRepeatDelay, mr::kFieldPrivate).Attr<SerializeField>();
    // The former name lets data saved under it still fill this field, so it has to stay as long as
    // such data is around.
    MR_FIELD(m_ForceActive, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("m_AllowActivationOnMobileDevice");
    MR_CTOR();
    MR_METHOD(get_horizontalAxisName);
    MR_METHOD(set_horizontalAxisName);
    MR_METHOD(get_verticalAxisName);
    MR_METHOD(set_verticalAxisName);
    MR_METHOD(get_submitButtonName);
    MR_METHOD(set_submitButtonName);
    MR_METHOD(get_cancelButtonName);
    MR_METHOD(set_cancelButtonName);
    MR_METHOD(get_navigationRate);
    MR_METHOD(set_navigationRate);
    MR_METHOD(get_navigationRepeatDelay);
    MR_METHOD(set_navigationRepeatDelay);
    MR_METHOD(get_forceModuleActive);
    MR_METHOD(set_forceModuleActive);
    MR_METHOD(get_allowActivationOnMobileDevice).Attr<System::ObsoleteAttribute>(&MarkForceActiveAlias);
    MR_METHOD(set_allowActivationOnMobileDevice).Attr<System::ObsoleteAttribute>(&MarkForceActiveAlias);
    MR_METHOD(get_legacyMode).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"Mode is no longer needed on input module as it handles both mouse and keyboard simultaneously.">();
    });
    MR_METHOD(get_mouseFocusObject).Attr<System::ObsoleteAttribute>(
        [](System::ObsoleteAttribute* a) { a->_message = mr::Lit<"Kept for older scripts; the module no longer uses it.">(); });
    MR_VIRTUAL(AutoSelectRequested).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"This method is no longer checked, overriding it with return true does nothing!">();
    });
    MR_METHOD(IgnoresInputWithoutFocus);
    MR_VIRTUAL(TickModule);
    MR_VIRTUAL(IsSupported);
    MR_VIRTUAL(WantsActivation);
    MR_VIRTUAL(Activate);
    MR_VIRTUAL(Deactivate);
    MR_VIRTUAL(ProcessFrame);
    MR_METHOD(SendUpdateToSelection);
    MR_METHOD(SendNavigationToSelection);
    MR_METHOD(SendSubmitCancelToSelection);
    MR_METHOD(ReadNavigationVector);
    MR_METHOD(ProcessTouches);
    // ProcessMouse has two overloads and its name alone would be ambiguous, so each entry gives
    // the signature it means.
    MR_OVERLOAD(ProcessMouse, void());
    MR_OVERLOAD(ProcessMouse, void(int32_t));
    MR_METHOD(ProcessMousePressRelease);
}

MR_DESCRIBE(TouchInputModule, kUIImage, kUINamespace)
{
    UI_MENU_PATH("Event/Touch Input Module");
    // Set on b, the description of the type, so the whole class is marked obsolete and not just
    // one member.
    b.Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"TouchInputModule is no longer required as Touch input is now handled in StandaloneInputModule.">();
    });
    MR_FIELD(m_PreviousMousePosition, mr::kFieldPrivate);
    MR_FIELD(m_CurrentMousePosition, mr::kFieldPrivate);
    MR_FIELD(m_ForceActive, mr::kFieldPrivate).Attr<SerializeField>().UI_FORMER_NAME("m_AllowActivationOnStandalone");
    MR_CTOR();
    MR_METHOD(get_forceModuleActive);
    MR_METHOD(set_forceModuleActive);
    MR_METHOD(get_allowActivationOnStandalone).Attr<System::ObsoleteAttribute>(&MarkForceActiveAlias);
    MR_METHOD(set_allowActivationOnStandalone).Attr<System::ObsoleteAttribute>(&MarkForceActiveAlias);
    MR_METHOD(EmulatesTouchWithMouse);
    MR_VIRTUAL(TickModule);
    MR_VIRTUAL(IsSupported);
    MR_VIRTUAL(WantsActivation);
    MR_VIRTUAL(Deactivate);
    MR_VIRTUAL(ProcessFrame);
    MR_METHOD(ProcessMouseAsTouch);
    MR_METHOD(ProcessTouches);
    MR_VIRTUAL(ToString);
}
} // namespace OrvixEngine::UI
