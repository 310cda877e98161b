// The internal calls of the screen, the displays, input (keys, mouse, axes, touches, composition) and the
// frame clock. Range checks come before any state is read, so a refused call writes nothing.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"

namespace
{
// Filled or read through a pointer by the INTERNAL_ calls, so the two floats must keep the order
// and size the managed side uses.
struct Vector2Value
{
    float x, y;
};
struct Vector3Value
{
    float x, y, z;
};

// A manager that is not loaded (a build without its settings, a call after shutdown) refuses the call.
template<class Manager>
Manager& Loaded(Manager* manager, const char* what)
{
    // The raise does not return, so the dereference below is reached only with a live manager and
    // the accessors can hand out references that callers use unchecked.
    if (manager == nullptr)
        RaiseInvalidOperationException("The %s is not loaded.", what);
    return *manager;
}
// The manager is looked up again on each call instead of being kept, so one that goes away between
// two calls is noticed by the next.
ScreenManager& Screen() { return Loaded(GetScreenManagerPtr(), "screen manager"); }
InputManager& Input() { return Loaded(GetInputManagerPtr(), "input manager"); }
TimeManager& Time() { return Loaded(GetTimeManagerPtr(), "time manager"); }

int32_t Screen_get_width() { return Screen().GetWidth(); }
int32_t Screen_get_height() { return Screen().GetHeight(); }
float Screen_get_dpi() { return Screen().GetDPI(); }
bool Screen_get_fullScreen() { return Screen().IsFullScreen(); }
void Screen_set_fullScreen(bool value) { Screen().RequestFullScreen(value); }
int32_t Cursor_get_lockState() { return Screen().GetCursorLockState(); }

// A null display, or one the shell has no connection or surface for, leaves the caller's values as they were.
void DisplaySize(bool (*size)(const void*, int32_t*, int32_t*), void* display, int32_t* width, int32_t* height)
{
    // The query is an optional shell callback. A shell that does not supply it is treated like a
    // null display.
    if (display == nullptr || size == nullptr)
        return;
    // The query works on copies, and only success copies them back. If the caller holds 800 by 600
    // and the query writes 1920 before returning false, the caller still reads 800 by 600.
    // Starting from the caller's values also keeps a dimension that a successful query leaves
    // unset.
    int32_t w = *width, h = *height;
    if (size(display, &w, &h))
    {
        *width = w;
        *height = h;
    }
}
void Display_GetRenderingExtImpl(void* display, int32_t* width, int32_t* height)
{
    DisplaySize(GetShellCallbacks().displayRenderingSize, display, width, height);
}
void Display_GetSystemExtImpl(void* display, int32_t* width, int32_t* height)
{
    DisplaySize(GetShellCallbacks().displaySystemSize, display, width, height);
}
int32_t Display_RelativeMouseAtImpl(int32_t, int32_t, int32_t* rx, int32_t* ry)
{
    // Zeroed first, so the results below are defined even if the query leaves the coordinates
    // alone.
    float x = 0.0f, y = 0.0f;
    // The position comes back in floats and the casts below cut toward zero: 12.9 becomes 12 and
    // -0.5 becomes 0. Both results are written whatever display index is returned.
    const int32_t display = EngineMouseAtDisplay(&x, &y);
    *rx = static_cast<int32_t>(x);
    *ry = static_cast<int32_t>(y);
    return display;
}

// Shared by the three mouse button calls. Valid indices run from 0 to kMouseButtonCount - 1, and
// since a raise does not return, the callers go on only with an index in that range.
void CheckMouseButton(int32_t button)
{
    if (button < 0 || button >= kMouseButtonCount)
        RaiseArgumentException("Invalid mouse button index.");
}
bool Input_GetKeyDownInt(int32_t key)
{
    // The count itself is already out of range. The test comes before Input(), so a bad key raises
    // the argument exception even when no input manager is loaded.
    if (key < 0 || key >= kKeyCodeCount)
        RaiseArgumentException("Invalid KeyCode enum.");
    return Input().GetKeyDown(key);
}
// The converted name is a temporary that lives until the end of this statement. The pointer is
// good for the length of the call and must not be kept by the manager.
float Input_GetAxisRaw(ScriptingStringPtr name) { return Input().GetAxisRaw(ScriptingStringToCore(name).c_str()); }
bool Input_GetButtonDown(ScriptingStringPtr name) { return Input().GetButtonDown(ScriptingStringToCore(name).c_str()); }
// Held or went down this frame: a press released within the frame still reads true.
bool Input_GetMouseButton(int32_t button)
{
    CheckMouseButton(button);
    return Input().GetMouseButton(button);
}
bool Input_GetMouseButtonDown(int32_t button)
{
    CheckMouseButton(button);
    return Input().GetMouseButtonDown(button);
}
bool Input_GetMouseButtonUp(int32_t button)
{
    CheckMouseButton(button);
    return Input().GetMouseButtonUp(button);
}
void Input_INTERNAL_get_mousePosition(Vector3Value* value)
{
    // The mouse position has two coordinates; z is filled with 0 so that the caller's whole vector
    // is written.
    const InputManager& input = Input();
    *value = Vector3Value{input.GetMouseX(), input.GetMouseY(), 0.0f};
}
void Input_INTERNAL_get_mouseScrollDelta(Vector2Value* value)
{
    // The scroll sits in elements 2 and 3, so the array must hold at least four floats. From {5,
    // -3, 0, 1} the caller gets (0, 1).
    const float* delta = Input().GetMouseDelta();
    *value = Vector2Value{delta[2], delta[3]};
}
bool Input_get_mousePresent() { return IsMousePresent(); }
void Input_INTERNAL_CALL_GetTouch(int32_t index, Touch* out)
{
    // The negative test has to come before the cast, which would turn -1 into 4294967295. With
    // three active touches the indices 0 to 2 pass; with none, every index is refused.
    if (index < 0 || static_cast<uint32_t>(index) >= TouchTableActiveCount())
        RaiseArgumentException("Index out of bounds.");
    // The index was in range here, so a failed copy is raised as an engine error and not blamed on
    // the caller's argument.
    if (!TouchTableCopyRecord(static_cast<uint32_t>(index), out))
        RaiseEngineException("Internal error.");
}
// The same count bounds the index in GetTouch, so a loop from 0 to this value minus 1 stays in
// range as long as the table does not change meanwhile.
int32_t Input_get_touchCount() { return static_cast<int32_t>(TouchTableActiveCount()); }
bool Input_get_touchSupported() { return true; }
int32_t Input_get_imeCompositionMode() { return Input().GetIMECompositionMode(); }
void Input_set_imeCompositionMode(int32_t mode) { Input().SetIMECompositionMode(mode); }
ScriptingStringPtr Input_get_compositionString()
{
    // Read several times for every caret move and label refresh of an input field, and empty but while an
    // input method composes: no new string each time.
    const CoreString& text = Input().GetCompositionString();
    return text.empty() ? mr::String::GetEmpty().Get() : ScriptingStringFromUtf8Len(text.c_str(), text.size());
}
void Input_INTERNAL_get_compositionCursorPos(Vector2Value* value)
{
    const float* cursor = Input().GetCompositionCursorPosition();
    *value = Vector2Value{cursor[0], cursor[1]};
}
void Input_INTERNAL_set_compositionCursorPos(const Vector2Value* value)
{
    // The pair is copied out of the caller's memory first and handed to the manager by value, so
    // the caller's pointer is not needed after this line.
    const Vector2Value v = *value;
    Input().SetCompositionCursorPosition(v.x, v.y);
}

// The clock reads below all go through Time(), so without a time manager they raise instead of
// returning 0.
float Time_get_time() { return Time().GetCurTime(); }
float Time_get_deltaTime() { return Time().GetDeltaTime(); }
float Time_get_unscaledTime() { return Time().GetUnscaledTime(); }
float Time_get_unscaledDeltaTime() { return Time().GetUnscaledDeltaTime(); }
float Time_get_realtimeSinceStartup() { return Time().GetRealtimeSinceStartup(); }

// Each row ties a managed name, written as namespace, class and method, to a native function. The
// text must match the managed declaration exactly, and so must the parameters, as the name carries
// no signature. Renaming a managed method or changing its arguments means changing its row or
// function here too. The INTERNAL_ rows pass their structures by pointer instead of returning
// them.
const InternalCallEntry kInputCalls[] = {
    ORVIX_ICALL("OrvixEngine.Screen::get_width", Screen_get_width),
    ORVIX_ICALL("OrvixEngine.Screen::get_height", Screen_get_height),
    ORVIX_ICALL("OrvixEngine.Screen::get_dpi", Screen_get_dpi),
    ORVIX_ICALL("OrvixEngine.Screen::get_fullScreen", Screen_get_fullScreen),
    ORVIX_ICALL("OrvixEngine.Screen::set_fullScreen", Screen_set_fullScreen),
    ORVIX_ICALL("OrvixEngine.Cursor::get_lockState", Cursor_get_lockState),
    ORVIX_ICALL("OrvixEngine.Display::GetRenderingExtImpl", Display_GetRenderingExtImpl),
    ORVIX_ICALL("OrvixEngine.Display::GetSystemExtImpl", Display_GetSystemExtImpl),
    ORVIX_ICALL("OrvixEngine.Display::RelativeMouseAtImpl", Display_RelativeMouseAtImpl),
    ORVIX_ICALL("OrvixEngine.Input::GetKeyDownInt", Input_GetKeyDownInt),
    ORVIX_ICALL("OrvixEngine.Input::GetAxisRaw", Input_GetAxisRaw),
    ORVIX_ICALL("OrvixEngine.Input::GetButtonDown", Input_GetButtonDown),
    ORVIX_ICALL("OrvixEngine.Input::GetMouseButton", Input_GetMouseButton),
    ORVIX_ICALL("OrvixEngine.Input::GetMouseButtonDown", Input_GetMouseButtonDown),
    ORVIX_ICALL("OrvixEngine.Input::GetMouseButtonUp", Input_GetMouseButtonUp),
    ORVIX_ICALL("OrvixEngine.Input::INTERNAL_get_mousePosition", Input_INTERNAL_get_mousePosition),
    ORVIX_ICALL("OrvixEngine.Input::INTERNAL_get_mouseScrollDelta", Input_INTERNAL_get_mouseScrollDelta),
    ORVIX_ICALL("OrvixEngine.Input::get_mousePresent", Input_get_mousePresent),
    ORVIX_ICALL("OrvixEngine.Input::INTERNAL_CALL_GetTouch", Input_INTERNAL_CALL_GetTouch),
    ORVIX_ICALL("OrvixEngine.Input::get_touchCount", Input_get_touchCount),
    ORVIX_ICALL("OrvixEngine.Input::get_touchSupported", Input_get_touchSupported),
    ORVIX_ICALL("OrvixEngine.Input::get_imeCompositionMode", Input_get_imeCompositionMode),
    ORVIX_ICALL("OrvixEngine.Input::set_imeCompositionMode", Input_set_imeCompositionMode),
    ORVIX_ICALL("OrvixEngine.Input::get_compositionString", Input_get_compositionString),
    ORVIX_ICALL("OrvixEngine.Input::INTERNAL_get_compositionCursorPos", Input_INTERNAL_get_compositionCursorPos),
    ORVIX_ICALL("OrvixEngine.Input::INTERNAL_set_compositionCursorPos", Input_INTERNAL_set_compositionCursorPos),
    ORVIX_ICALL("OrvixEngine.Time::get_time", Time_get_time),
    ORVIX_ICALL("OrvixEngine.Time::get_deltaTime", Time_get_deltaTime),
    ORVIX_ICALL("OrvixEngine.Time::get_unscaledTime", Time_get_unscaledTime),
    ORVIX_ICALL("OrvixEngine.Time::get_unscaledDeltaTime", Time_get_unscaledDeltaTime),
    ORVIX_ICALL("OrvixEngine.Time::get_realtimeSinceStartup", Time_get_realtimeSinceStartup),
};

void RegisterInputBindings() { RegisterInternalCallTable(kInputCalls); }
// Creates a static object that only links the function into the registrar list; the table itself
// is registered when RegisterAllInternalCalls runs. The macro pastes the function's name into a
// variable name, so it takes a plain identifier, and it brings its own semicolon.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterInputBindings)
} // namespace
