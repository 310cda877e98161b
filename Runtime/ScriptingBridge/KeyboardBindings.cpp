// The internal calls of the managed touch-screen keyboard. Each managed keyboard owns a small record of how
// it was opened; the keyboard itself is the shell's one on-screen keyboard, reached through the shell's
// callbacks (a run without a shell answers as if no keyboard were shown).
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
// The managed constructor's options, read through a pointer: five 32-bit values whose order must
// match the managed side. The last four are flags, and any nonzero value counts as true.
struct KeyboardOpenArguments
{
    uint32_t keyboardType, autocorrection, multiline, secure, alert;
};

// Owned by one managed keyboard through its cached pointer, from construction until Destroy or a
// second construction. The placeholder is a native copy, so it does not depend on the managed
// string. Most calls below use the record's presence as the sign that the keyboard is still
// usable.
struct KeyboardRecord
{
    uint32_t keyboardType;
    CoreString placeholder;
    bool autocorrection, multiline, secure, alert;
};

// Null both for a null object and for one already destroyed, since Destroy clears the cached
// pointer. Callers need just this one test.
KeyboardRecord* RecordOf(ScriptingObjectPtr self) { return self ? static_cast<KeyboardRecord*>(ScriptingObjectCachedPtr(self)) : nullptr; }
const ShellCallbacks& Shell() { return GetShellCallbacks(); }

void TouchScreenKeyboard_InternalConstructorHelper(ScriptingObjectPtr self, KeyboardOpenArguments* args, ScriptingStringPtr text, ScriptingStringPtr placeholder)
{
    if (self == nullptr || args == nullptr)
        RaiseNullReferenceEmpty();
    // Turns the 32-bit flags into plain booleans: 1, 0, 2, 0 for the last four arguments gives
    // autocorrection on, multiline off, secure on and alert off.
    KeyboardRecord* record = new KeyboardRecord{args->keyboardType, ScriptingStringToCore(placeholder), args->autocorrection != 0,
                                                args->multiline != 0, args->secure != 0, args->alert != 0};
    const CoreString initial = ScriptingStringToCore(text);
    // The parameters go in before the show request below, so they are in place when the keyboard
    // is asked to appear. The initial text is a local copy that ends with this function, so the
    // shell must copy it if it needs it later.
    if (Shell().keyboardSetParams)
        Shell().keyboardSetParams(static_cast<int32_t>(record->keyboardType), record->autocorrection, record->multiline, record->secure,
                                  record->alert, initial.c_str(), record->placeholder.c_str());
    EngineRequestKeyboardShow();
    // A second construction on the same object replaces its record.
    delete RecordOf(self);
    ScriptingObjectSetCachedPtr(self, record);
}

// The shell keyboard stays as it is: another managed keyboard may be using it.
void TouchScreenKeyboard_Destroy(ScriptingObjectPtr self)
{
    KeyboardRecord* record = RecordOf(self);
    if (record == nullptr)
        return;
    // Cleared before the record is freed, so the object never points at freed memory and a second
    // Destroy finds null and returns.
    ScriptingObjectSetCachedPtr(self, nullptr);
    delete record;
}

ScriptingStringPtr TouchScreenKeyboard_get_text(ScriptingObjectPtr self)
{
    // A destroyed keyboard, or a run without a shell, reads as an empty string, not as null.
    if (RecordOf(self) == nullptr || Shell().keyboardText == nullptr)
        return ScriptingStringFromUtf8("");
    size_t length = 0;
    // The shell reports the length beside the pointer, and the text is turned into a managed
    // string at once, so the shell's buffer is not held on to.
    const char* text = Shell().keyboardText(&length);
    return ScriptingStringFromUtf8Len(text, length);
}

void TouchScreenKeyboard_set_text(ScriptingObjectPtr self, ScriptingStringPtr text)
{
    if (RecordOf(self) && Shell().keyboardSetText)
        Shell().keyboardSetText(ScriptingStringToCore(text).c_str());
}

// Takes no keyboard object: the setting applies to the shell's single keyboard, whichever managed
// keyboard is in use.
void TouchScreenKeyboard_set_hideInput(bool hide)
{
    if (Shell().keyboardSetInputHidden)
        Shell().keyboardSetInputHidden(hide);
}

// Asks one yes-or-no question of the shell, chosen by a pointer to the callback's member. The
// record is tested first, then the callback, then the answer. A destroyed keyboard therefore reads
// false even while the shell's keyboard is up, and without a shell both active and done are false.
bool Answer(ScriptingObjectPtr self, bool (*ShellCallbacks::*query)())
{
    return RecordOf(self) && Shell().*query && (Shell().*query)();
}
bool TouchScreenKeyboard_get_active(ScriptingObjectPtr self) { return Answer(self, &ShellCallbacks::keyboardIsActive); }
bool TouchScreenKeyboard_get_done(ScriptingObjectPtr self) { return Answer(self, &ShellCallbacks::keyboardIsDone); }
bool TouchScreenKeyboard_get_wasCanceled(ScriptingObjectPtr self) { return Answer(self, &ShellCallbacks::keyboardWasCanceled); }

void TouchScreenKeyboard_set_active(ScriptingObjectPtr self, bool active)
{
    if (RecordOf(self) == nullptr)
        return;
    // Each direction has its own optional callback; if the one needed is missing, the call does
    // nothing.
    if (active && Shell().showKeyboard)
        Shell().showKeyboard();
    else if (!active && Shell().keyboardLostFocus)
        Shell().keyboardLostFocus();
}

bool TouchScreenKeyboard_get_canGetSelection() { return Shell().keyboardExists && Shell().keyboardExists(); }

void TouchScreenKeyboard_GetSelectionInternal(int32_t* start, int32_t* length)
{
    *start = 0;
    *length = 0;
    // The zeros written above stand when the shell has no such callback, so the caller reads an
    // empty selection at position 0.
    if (Shell().keyboardSelection)
        Shell().keyboardSelection(start, length);
}

const InternalCallEntry kKeyboardCalls[] = {
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper", TouchScreenKeyboard_InternalConstructorHelper),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::Destroy", TouchScreenKeyboard_Destroy),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::get_text", TouchScreenKeyboard_get_text),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::set_text", TouchScreenKeyboard_set_text),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::set_hideInput", TouchScreenKeyboard_set_hideInput),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::get_active", TouchScreenKeyboard_get_active),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::set_active", TouchScreenKeyboard_set_active),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::get_done", TouchScreenKeyboard_get_done),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::get_wasCanceled", TouchScreenKeyboard_get_wasCanceled),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::get_canGetSelection", TouchScreenKeyboard_get_canGetSelection),
    ORVIX_ICALL("OrvixEngine.TouchScreenKeyboard::GetSelectionInternal", TouchScreenKeyboard_GetSelectionInternal),
};

void RegisterKeyboardBindings() { RegisterInternalCallTable(kKeyboardCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterKeyboardBindings)
} // namespace
