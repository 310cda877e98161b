// The life cycle of an edit in the input field: requesting and beginning it, the touch keyboard's text and
// selection flowing back every late update, ending it (with the cancel rule), enabling and disabling,
// the kept highlight while focused, and the caret blink on unscaled time.
#include <cmath>
#include <string>

#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/EventSystem/EventSystem.h"
#include "Managed/UI/EventSystem/InputModules.h"
#include "Managed/UI/Graphics/UIText.h"

namespace OrvixEngine::UI
{
void InputField::set_blinkRate(float value)
{
    // An unchanged rate leaves a running blink undisturbed.
    if (m_BlinkRate == value)
        return;
    m_BlinkRate = value;
    if (m_EditActive)
        EnsureBlinking();
}

void InputField::set_caretThickness(int32_t value)
{
    if (m_CaretThickness == value)
        return;
    m_CaretThickness = value;
    MarkCaretDirty();
}

Color InputField::get_caretTint()
{
    // Without a tint of its own the caret takes the display text's current colour, read at each
    // call.
    if (m_UseCaretTint)
        return m_CaretTint;
    if (!m_TextDisplay)
        mr::ThrowNullReference();
    return m_TextDisplay->get_tintColor();
}

void InputField::set_caretTint(Color value)
{
    if (SetColorIfChanged(m_CaretTint, value))
        MarkCaretDirty();
}

void InputField::set_useCaretTint(bool value)
{
    if (m_UseCaretTint == value)
        return;
    m_UseCaretTint = value;
    MarkCaretDirty();
}

void InputField::set_selectionColor(Color value)
{
    if (SetColorIfChanged(m_SelectionTint, value))
        MarkCaretDirty();
}

// Only queues the field for a graphic rebuild. It also serves as the display text's geometry
// callback, so the caret follows changes to the text.
void InputField::MarkCaretDirty() { CanvasRebuildRegistry::RegisterForGraphicRebuild(this); }

void InputField::ActivateEditing()
{
    if (!Exists(m_TextDisplay) || !Exists(m_TextDisplay->get_font()) || !IsActiveComponent() || !IsInteractable())
        return;
    // Already editing, but the keyboard was put away: it is brought back with the field's current
    // value rather than opened anew.
    if (m_EditActive && m_OpenKeyboard && !m_OpenKeyboard->get_active())
    {
        m_OpenKeyboard->set_active(true);
        m_OpenKeyboard->set_text(m_Value);
    }
    // Only a request; LateUpdate begins the edit.
    m_ActivatePending = true;
}

void InputField::BeginEditingNow()
{
    Ref<EventSystem> system = EventSystem::get_currentSystem();
    if (!Exists(system))
        return;
    if (system->get_selection() != get_gameObject())
        system->Select(get_gameObject(), system->SelectionEventRecord());
    Ref<InputSource> source = get_currentInputSource();
    if (TouchScreenKeyboard::get_isSupported())
    {
        if (Exists(source) && source->get_touchSupported())
            TouchScreenKeyboard::set_hideInput(get_hideMobileInput());
        const bool masked = m_InputKind == InputKind::Masked;
        m_OpenKeyboard = TouchScreenKeyboard::Open(m_Value, m_KeyboardKind, !masked && m_InputKind == InputKind::Corrected, get_isMultiLine(), masked,
                                                   false, mr::Str(""));
        // With a touch keyboard the caret starts at the end with nothing selected; editing in
        // place selects everything, so the first typed character replaces the value.
        MoveToEnd(false);
    }
    else
    {
        if (Exists(source))
            source->set_imeCompositionMode(IMECompositionMode::On);
        SelectAllText();
    }
    // Set before RestartBlink, which does nothing unless an edit is active.
    m_EditActive = true;
    // Kept for the cancel rule: DeactivateEditing restores this text. The flag is cleared next, so
    // an earlier cancel cannot undo the new edit.
    m_TextAtFocus = m_Value;
    m_Cancelled = false;
    RestartBlink();
    RefreshLabel();
}

void InputField::DeactivateEditing()
{
    // Lets the method be called again without harm: Return ends the edit and a later OnDeselect
    // comes here too, but the end is reported once.
    if (!m_EditActive)
        return;
    m_KeepHighlight = false;
    m_EditActive = false;
    if (Exists(m_PlaceholderGraphic))
        m_PlaceholderGraphic->set_enabled(m_Value->get_Length() == 0);
    if (Exists(m_TextDisplay) && IsInteractable())
    {
        // Restored before FireEditEnd, so listeners see the text the edit really ended with.
        if (m_Cancelled)
            set_text(m_TextAtFocus);
        if (m_OpenKeyboard)
        {
            m_OpenKeyboard->set_active(false);
            m_OpenKeyboard = nullptr;
        }
        m_SelAnchor = m_SelFocus = 0;
        FireEditEnd();
        Ref<InputSource> source = get_currentInputSource();
        // Undoes the On mode that BeginEditingNow set for editing in place.
        if (Exists(source))
            source->set_imeCompositionMode(IMECompositionMode::Auto);
    }
    MarkCaretDirty();
}

namespace
{
// Returns true only if it shortened the text, so callers rebuild m_Value just then. A limit of 0
// or less means none.
bool CutToCharacterLimit(std::u16string& value, int32_t limit)
{
    if (limit <= 0 || static_cast<int32_t>(value.size()) <= limit)
        return false;
    // The cut keeps a surrogate pair whole.
    size_t cut = static_cast<size_t>(limit);
    // With a limit of 3 and "ab" plus a pair, unit 2 is a high half, so the cut moves back to 2
    // and "ab" remains.
    if (value[cut - 1] >= 0xD800 && value[cut - 1] <= 0xDBFF)
        --cut;
    value.resize(cut);
    return true;
}
} // namespace

void InputField::LateUpdate()
{
    if (m_ActivatePending)
    {
        // Cleared after beginning: selecting the field on the way asks for editing again.
        if (!m_EditActive)
        {
            BeginEditingNow();
            m_ActivatePending = false;
            // The keyboard is first read on the next late update.
            return;
        }
        m_ActivatePending = false;
    }
    // The rest serves the touch keyboard only; typing in place arrives through
    // ReceiveUpdateSelected.
    if (EditsInPlace() || !m_EditActive)
        return;
    AlignCaretRect();
    if (!m_OpenKeyboard || m_OpenKeyboard->get_done())
    {
        if (m_OpenKeyboard)
        {
            // The keyboard's last text is taken before the cancel flag is read. OnDeselect comes
            // last, because it ends the edit, applies the cancel and drops the keyboard.
            if (!m_IsReadOnly)
                set_text(m_OpenKeyboard->get_text());
            if (m_OpenKeyboard->get_wasCanceled())
                m_Cancelled = true;
        }
        OnDeselect(nullptr);
        return;
    }
    Ref<String> typed = m_OpenKeyboard->get_text();
    // With the text unchanged, only the keyboard's selection may have moved.
    if (String::Equals(typed, m_Value))
    {
        if (TouchScreenKeyboard::get_canGetSelection())
            SyncCaretFromKeyboard();
    }
    else if (m_IsReadOnly)
        m_OpenKeyboard->set_text(m_Value);
    else
    {
        const bool builtIn = m_ValidationKind != ValidationKind::AnyChar;
        std::u16string value;
        m_Value = mr::Str("");
        const int32_t length = typed ? typed->get_Length() : 0;
        for (int32_t i = 0; i < length; ++i)
        {
            char16_t c = typed->get_Chars(i);
            if (c == u'\r' || c == 3)
                c = u'\n';
            // The validator sees the characters accepted so far, with their count as the position.
            // That is why m_Value is renewed after each accepted character and not once after the
            // loop.
            if (m_CharValidator)
                c = m_CharValidator->Invoke(m_Value, m_Value->get_Length(), c);
            else if (builtIn)
                c = ValidateChar(m_Value, m_Value->get_Length(), c);
            // Tested after validation, so a validator that replaces or rejects the line break also
            // prevents the submit. The break itself is not added to the value.
            if (c == u'\n' && m_LineMode == LineMode::MultiLineReturnSubmits)
            {
                // What is submitted keeps to the limit as typed text does.
                if (CutToCharacterLimit(value, m_MaxChars))
                    m_Value = String::FromUtf16(value);
                // Must come before OnDeselect, which can clear m_OpenKeyboard.
                m_OpenKeyboard->set_text(m_Value);
                OnDeselect(nullptr);
                return;
            }
            if (c != 0)
            {
                value.push_back(c);
                m_Value = String::FromUtf16(value);
            }
        }
        // The limit is applied once to the whole accepted text, so validators may see more
        // characters than are kept.
        if (CutToCharacterLimit(value, m_MaxChars))
            m_Value = String::FromUtf16(value);
        if (TouchScreenKeyboard::get_canGetSelection())
            SyncCaretFromKeyboard();
        else
        {
            set_focusInternal(m_Value->get_Length());
            set_anchorInternal(m_Value->get_Length());
        }
        // Keyboard text the caret was taken from may be longer than what was kept.
        m_SelAnchor = ClampCaret(m_SelAnchor);
        m_SelFocus = ClampCaret(m_SelFocus);
        // Sends back what validation or the limit changed; otherwise the next late update would
        // find the texts different again.
        if (!String::Equals(m_Value, typed))
            m_OpenKeyboard->set_text(m_Value);
        FireTextChanged();
        RefreshLabel();
    }
    if (m_OpenKeyboard && m_OpenKeyboard->get_done())
    {
        if (m_OpenKeyboard->get_wasCanceled())
            m_Cancelled = true;
        OnDeselect(nullptr);
    }
}

void InputField::SyncCaretFromKeyboard()
{
    int32_t start = 0, length = 0;
    TouchScreenKeyboard::GetSelectionInternal(start, length);
    // The anchor takes the start and the focus the end: start 2 and length 3 give 2 and 5.
    const int32_t end = start + length;
    bool changed = false;
    if (get_anchorInternal() != start)
    {
        set_anchorInternal(start);
        changed = true;
    }
    if (get_focusInternal() != end)
    {
        set_focusInternal(end);
        changed = true;
    }
    // This runs on each late update while the text is unchanged, so the label is refreshed only
    // when an end moved. The new origin starts the blink in its shown half.
    if (changed)
    {
        m_BlinkOrigin = Time::get_unscaledTime();
        RefreshLabel();
    }
}

void InputField::ReceivePointerClick(Ref<PointerEventRecord> record)
{
    if (record->pointerButton == PointerButton::Left)
        ActivateEditing();
}

void InputField::OnSelect(Ref<UIEventRecord> record)
{
    Super::OnSelect(record);
    // On platform 31 being selected does not ask for editing; a click or a submit still does.
    if (Application::get_platform() != 31)
        ActivateEditing();
}

void InputField::OnDeselect(Ref<UIEventRecord> record)
{
    DeactivateEditing();
    Super::OnDeselect(record);
}

void InputField::ReceiveSubmit(Ref<UIEventRecord>)
{
    // Sets the request directly, and only when no edit is running.
    if (IsActiveComponent() && IsInteractable() && !m_EditActive)
        m_ActivatePending = true;
}

void InputField::DoStateTransition(SelectionState state, bool instant)
{
    // The first press is shown as it is. From then on each state is shown as highlighted, until
    // DeactivateEditing clears the flag.
    if (m_KeepHighlight)
        state = SelectionState::Highlighted;
    else if (state == SelectionState::Pressed)
        m_KeepHighlight = true;
    Super::DoStateTransition(state, instant);
}

// The callbacks are made anew on each call, so removal has to match them by target and method, not
// by object. Callers check that the display text exists.
void InputField::AddDisplayListeners(bool add)
{
    using Callback = Graphic::DirtyCallback;
    Ref<Callback> caret = Callback::Create(Ref<InputField>(this), &InputField::MarkCaretDirty);
    Ref<Callback> label = Callback::Create(Ref<InputField>(this), &InputField::RefreshLabel);
    Ref<Callback> material = Callback::Create(Ref<InputField>(this), &InputField::RefreshCaretMaterial);
    if (add)
    {
        m_TextDisplay->AddGeometryDirtyListener(caret);
        m_TextDisplay->AddGeometryDirtyListener(label);
        m_TextDisplay->AddMaterialDirtyListener(material);
    }
    else
    {
        m_TextDisplay->RemoveGeometryDirtyListener(caret);
        m_TextDisplay->RemoveGeometryDirtyListener(label);
        m_TextDisplay->RemoveMaterialDirtyListener(material);
    }
}

void InputField::OnEnable()
{
    Super::OnEnable();
    // Later steps, and much of the editing code, read the value's length without a null test.
    if (!m_Value)
        m_Value = mr::Str("");
    m_VisibleStart = 0;
    m_VisibleEnd = m_Value->get_Length();
    if (Exists(m_CaretRenderer))
        RefreshCaretMaterial();
    if (Exists(m_TextDisplay))
    {
        AddDisplayListeners(true);
        RefreshLabel();
    }
}

void InputField::OnDisable()
{
    // EnsureBlinking starts a coroutine only when this is null, so a stale one would keep the
    // caret from blinking after the field is enabled again.
    m_BlinkRoutine = nullptr;
    DeactivateEditing();
    if (Exists(m_TextDisplay))
        AddDisplayListeners(false);
    // Has to follow DeactivateEditing, which queues the field for a rebuild through
    // MarkCaretDirty.
    CanvasRebuildRegistry::UnregisterFromRebuild(this);
    if (Exists(m_CaretRenderer))
        m_CaretRenderer->Clear();
    if (Exists(m_CaretMesh))
        Object::DestroyImmediate(m_CaretMesh);
    m_CaretMesh = nullptr;
    Super::OnDisable();
}

void InputField::RestartBlink()
{
    if (!m_EditActive)
        return;
    // Starting the period now puts the caret at the beginning of its shown half.
    m_CaretShown = true;
    m_BlinkOrigin = Time::get_unscaledTime();
    EnsureBlinking();
}

void InputField::EnsureBlinking()
{
    if (!m_EditActive)
        return;
    if (m_BlinkRate > 0.0f)
    {
        // At most one blink routine runs at a time. A new rate needs no restart, since BlinkSteps
        // reads it on each step.
        if (!m_BlinkRoutine)
            m_BlinkRoutine = StartCoroutine(BlinkSteps());
    }
    else
        m_CaretShown = true;
}

MR_ITERATOR Ref<System::Collections::IEnumerator> InputField::BlinkSteps()
{
    m_CaretShown = true;
    co_yield nullptr;
    while (m_EditActive && m_BlinkRate > 0.0f)
    {
        const float period = 1.0f / m_BlinkRate;
        // Shown in the first half of each period. At rate 2 the period is 0.5 s: 0.6 s after the
        // origin the phase is 0.1, shown; at 0.8 s it is 0.3, hidden. Unscaled time keeps this
        // going while the game is paused.
        const bool shown = std::fmod(Time::get_unscaledTime() - m_BlinkOrigin, period) < period * 0.5f;
        if (shown != m_CaretShown)
        {
            m_CaretShown = shown;
            // With a range selected the flag still changes, but no redraw is queued.
            if (!get_hasSelectionRange())
                MarkCaretDirty();
        }
        co_yield nullptr;
    }
    // Cleared on the way out so EnsureBlinking can start a new routine.
    m_BlinkRoutine = nullptr;
}
} // namespace OrvixEngine::UI
