// The internal calls of the managed immediate-mode GUI classes. Event, GUIStyle and GUIStyleState keep
// their native record in their first field; a null object or one without its record raises
// NullReferenceException "GetRef". A style handed over as a pointer is used only while it is a live
// record (a null or freed one raises ArgumentException). A GUIContent argument becomes the one shared
// native content the call works on.
#include <cstddef>
#include <cstring>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Text/Font.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/IMGUI/GUIDispatcher.h"
#include "Runtime/IMGUI/GUISkin.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The native record in a managed object's first field.
template<class T>
T& Record(ScriptingObjectPtr self)
{
    // The cast is unchecked, so T has to be the type that the Init call of the managed class
    // stored. After Cleanup the field is null, and a late access raises instead of reading freed
    // memory.
    void* record = self ? ScriptingObjectCachedPtr(self) : nullptr;
    if (record == nullptr)
        RaiseNullReferenceFormatted("GetRef");
    return *static_cast<T*>(record);
}

// Looks the address up among the registered styles before anything is read through it, so a stale
// pointer raises without being dereferenced.
GUIStyle& StyleArgument(void* style)
{
    if (!IsLiveGUIStyle(style))
        RaiseArgumentException("The GUIStyle pointer does not name a live style");
    return *static_cast<GUIStyle*>(style);
}

// Field offsets of the content class last seen, with -1 for a field it does not have.
struct ContentFields
{
    ScriptingClassPtr klass = nullptr;
    int32_t text = -1, image = -1, tooltip = -1;
};

int32_t FieldOffset(ScriptingClassPtr klass, const char* name)
{
    ScriptingFieldPtr field = ScriptingClassGetFieldByName(klass, name);
    return field ? ScriptingFieldGetOffset(field) : -1;
}

// Copies a field out of a managed object by its offset from the object's start. A missing field,
// offset -1, reads as a zero value, which is null for the references used here.
template<class T>
T FieldAt(ScriptingObjectPtr object, int32_t offset)
{
    T value{};
    if (offset >= 0)
        std::memcpy(&value, reinterpret_cast<const char*>(object) + offset, sizeof(T));
    return value;
}

// Refers to the managed characters, which outlive the call; whoever keeps the text (windows, the text
// mesh cache) copies it.
void AssignString(UTF16String& out, ScriptingStringPtr string)
{
    // A null managed string becomes an empty text, so the drawing and measuring code can test for
    // empty without a null case.
    if (string)
        out.AssignBorrowed(ScriptingStringChars(string), ScriptingStringLength(string));
    else
        out.AssignBorrowed(nullptr, 0);
}

// The one native content every call converts into; overwritten by the next call.
NativeGUIContent& Content(ScriptingObjectPtr content)
{
    static NativeGUIContent shared;
    static ContentFields fields;
    if (content == nullptr)
    {
        // Null content is tolerated: it warns and then works as empty content, so the call still
        // draws or measures its style.
        WarningString("GUIContent is null. Use GUIContent.none.");
        shared.Clear();
        return shared;
    }
    ScriptingClassPtr klass = ScriptingObjectGetClass(content);
    // The lookup by name runs when the class differs from the last one, which makes repeated calls
    // with the same class a pointer comparison.
    if (klass != fields.klass)
    {
        fields.klass = klass;
        fields.text = FieldOffset(klass, "m_Label");
        fields.image = FieldOffset(klass, "m_Image");
        fields.tooltip = FieldOffset(klass, "m_HoverText");
    }
    AssignString(shared.text, FieldAt<ScriptingStringPtr>(content, fields.text));
    AssignString(shared.tooltip, FieldAt<ScriptingStringPtr>(content, fields.tooltip));
    ScriptingObjectPtr image = FieldAt<ScriptingObjectPtr>(content, fields.image);
    Object* texture = image ? static_cast<Object*>(ScriptingObjectCachedPtr(image)) : nullptr;
    // Stores the instance id rather than the pointer, so whoever uses the image resolves it again
    // and finds nothing once the texture is gone. A managed texture without its native object
    // gives 0.
    shared.image = texture ? texture->GetInstanceID() : 0;
    return shared;
}

// An event that names a display without a state is judged against the current display instead.
DisplayGUIState& EventState(const NativeGUIEvent& event)
{
    DisplayGUIState* state = GetDisplayGUIState(event.displayIndex);
    return state ? *state : CurrentDisplayGUIState();
}

// The way back from InstanceIDOf: id 0 or an object that no longer resolves gives null instead of
// raising.
ScriptingObjectPtr ManagedOf(int32_t instanceID)
{
    Object* object = instanceID ? PPtrGetObject(instanceID) : nullptr;
    return object ? ScriptingObjectForNative(object) : nullptr;
}

int32_t InstanceIDOf(ScriptingObjectPtr managed)
{
    Object* object = managed ? static_cast<Object*>(ScriptingObjectCachedPtr(managed)) : nullptr;
    return object ? object->GetInstanceID() : 0;
}

// OrvixEngine.Event
void Event_Init(ScriptingObjectPtr self, int32_t display)
{
    if (self == nullptr)
        RaiseNullReferenceFormatted("GetRef");
    // The record belongs to the managed object from here on and is freed by Event_Cleanup.
    ScriptingObjectSetCachedPtr(self, OrvixNew<NativeGUIEvent>(kMemEditorGui, display));
}
void Event_Cleanup(ScriptingObjectPtr self)
{
    if (self == nullptr)
        return;
    NativeGUIEvent* event = static_cast<NativeGUIEvent*>(ScriptingObjectCachedPtr(self));
    // A second cleanup finds the field empty and does nothing.
    if (event == nullptr)
        return;
    // A display state still working on this record falls back to none of its own.
    for (int32_t d = 0; d < kGUIDisplayCount; ++d)
        if (DisplayGUIState* state = GetDisplayGUIState(d))
            if (state->event == event)
            {
                // The replacement goes in before the record is deleted, so no display state is
                // left pointing at freed memory. ownsEvent marks the new record as the state's own
                // rather than a managed object's.
                state->event = OrvixNew<NativeGUIEvent>(kMemEditorGui, d);
                state->ownsEvent = true;
            }
    OrvixDelete(event, kMemEditorGui);
    ScriptingObjectSetCachedPtr(self, nullptr);
}
// The stored type as it is, narrowed from 64 to 32 bits. Event_get_type passes the same event
// through the display's filter and may answer differently.
int32_t Event_get_rawType(ScriptingObjectPtr self) { return static_cast<int32_t>(Record<NativeGUIEvent>(self).type); }
int32_t Event_get_type(ScriptingObjectPtr self)
{
    const NativeGUIEvent& event = Record<NativeGUIEvent>(self);
    return FilteredEventType(EventState(event), event);
}
void Event_set_type(ScriptingObjectPtr self, int32_t type) { Record<NativeGUIEvent>(self).type = type; }
void Event_Internal_GetMousePosition(ScriptingObjectPtr self, Vector2f* out) { *out = Record<NativeGUIEvent>(self).mousePosition; }
int32_t Event_get_modifiers(ScriptingObjectPtr self) { return Record<NativeGUIEvent>(self).modifiers; }
void Event_set_modifiers(ScriptingObjectPtr self, int32_t value) { Record<NativeGUIEvent>(self).modifiers = value; }
int32_t Event_get_clickCount(ScriptingObjectPtr self) { return Record<NativeGUIEvent>(self).clickCount; }
uint16_t Event_get_character(ScriptingObjectPtr self) { return Record<NativeGUIEvent>(self).character; }
void Event_set_character(ScriptingObjectPtr self, uint16_t value) { Record<NativeGUIEvent>(self).character = value; }
ScriptingStringPtr Event_get_commandName(ScriptingObjectPtr self) { return ScriptingStringFromUtf8(Record<NativeGUIEvent>(self).GetCommandName()); }
int32_t Event_get_keyCode(ScriptingObjectPtr self) { return Record<NativeGUIEvent>(self).keyCode; }
// Keeps the low 16 bits of the value: 0x10041 is stored as 0x0041.
void Event_set_keyCode(ScriptingObjectPtr self, int32_t value) { Record<NativeGUIEvent>(self).keyCode = static_cast<uint16_t>(value); }
// Makes a native event the current one of the display named inside it. A null pointer raises,
// while a display that has no state is skipped silently.
void Event_Internal_SetNativeEvent(void* native)
{
    NativeGUIEvent* event = static_cast<NativeGUIEvent*>(native);
    if (event == nullptr)
        RaiseArgumentNullException("ptr");
    if (DisplayGUIState* state = GetDisplayGUIState(event->displayIndex))
        state->SetEvent(event);
}
// Changes the index in the record alone. A display state already working on this event keeps it,
// but EventState picks the new display from now on.
void Event_set_displayIndex(ScriptingObjectPtr self, int32_t display) { Record<NativeGUIEvent>(self).displayIndex = display; }
// Marks the event as consumed by overwriting its type; position, key and modifiers stay readable.
void Event_Internal_Use(ScriptingObjectPtr self) { Record<NativeGUIEvent>(self).type = kGUIConsumed; }
// The record is looked up before the queue is touched, so a null or uninitialised event raises
// without losing a queued one.
bool Event_PopEvent(ScriptingObjectPtr outEvent) { return GUIEventQueuePop(Record<NativeGUIEvent>(outEvent)); }

// OrvixEngine.GUI, GUIClip, GUILayoutUtility, GUISettings
void GUI_set_changed(bool value) { CurrentDisplayGUIState().changed = value ? 1 : 0; }
// Structures such as the rectangle cross from managed code as pointers, for input and for results
// alike.
void GUI_DoLabel(Rectf* rect, ScriptingObjectPtr content, void* style)
{
    // A statement of its own, here and in the calls below, because C++ leaves the order of
    // argument evaluation open. A bad style thus raises before the shared content is overwritten.
    GUIStyle& s = StyleArgument(style);
    DoLabelNative(*rect, Content(content), s);
}
bool GUI_DoButton(Rectf* rect, ScriptingObjectPtr content, void* style)
{
    GUIStyle& s = StyleArgument(style);
    return DoButtonNative(*rect, Content(content), s);
}
// The two options combine to 0x0101: the high byte selects the modal slot, and the low byte is
// what RunWindowFunction passes on to the layout. The result is the rectangle the window really
// has, so it can differ from the input after a move.
void GUI_DoModalWindow(int32_t id, int32_t ownerId, Rectf* rect, ScriptingObjectPtr function, ScriptingObjectPtr title, ScriptingObjectPtr style,
    ScriptingObjectPtr skin, Rectf* result)
{
    *result = DeclareWindow(CurrentDisplayGUIState(), id, ownerId, *rect, function, Content(title), style, skin, kGUIWindowModal | kGUIWindowForceRect);
}
// Needs a matching GUIClip_Pop. Inside a window function an unmatched push would make the window's
// own PopClip remove the wrong entry.
void GUIClip_Push(Rectf* rect, Vector2f* scroll, Vector2f* renderOffset, bool reset)
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    PushClip(state.clip, *state.event, *rect, *scroll, *renderOffset, reset);
}
void GUIClip_Pop()
{
    DisplayGUIState& state = CurrentDisplayGUIState();
    PopClip(state.clip, *state.event);
}
// An unknown id, or a display that has not had a window yet, gives an empty rectangle.
void GUILayoutUtility_GetWindowRect(int32_t id, Rectf* out) { *out = GetWindowRect(CurrentDisplayGUIState(), id); }
// Marks the window as moved, so its next declaration keeps this rectangle instead of the one
// passed in.
void GUILayoutUtility_MoveWindow(int32_t id, Rectf* rect) { MoveWindow(CurrentDisplayGUIState(), id, *rect); }
float GUISettings_GetCursorFlashSpeed() { return 2.0f; }

// OrvixEngine.GUIStyleState
void GUIStyleState_Init(ScriptingObjectPtr self)
{
    if (self == nullptr)
        RaiseNullReferenceFormatted("GetRef");
    ScriptingObjectSetCachedPtr(self, OrvixNew<GUIStyleState>(kMemEditorGui));
}
// Meant for records made by GUIStyleState_Init. A pointer from GUIStyle_GetStyleStatePtr lies
// inside a GUIStyle and is not an allocation of its own, so it must not be deleted here.
void GUIStyleState_Cleanup(ScriptingObjectPtr self)
{
    if (self == nullptr)
        return;
    OrvixDelete(static_cast<GUIStyleState*>(ScriptingObjectCachedPtr(self)), kMemEditorGui);
    ScriptingObjectSetCachedPtr(self, nullptr);
}
// Keeps the texture's instance id, not a reference, so the style does not hold the texture alive.
// A null texture stores 0 and clears the background.
void GUIStyleState_SetBackgroundInternal(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    Record<GUIStyleState>(self).background.instanceID = InstanceIDOf(texture);
}
// Returns null when no background is set or when its texture no longer resolves.
ScriptingObjectPtr GUIStyleState_GetBackgroundInternal(ScriptingObjectPtr self) { return ManagedOf(Record<GUIStyleState>(self).background.instanceID); }

// OrvixEngine.GUIStyle
void GUIStyle_Init(ScriptingObjectPtr self)
{
    if (self == nullptr)
        RaiseNullReferenceFormatted("GetRef");
    GUIStyle* style = OrvixNew<GUIStyle>(kMemEditorGui);
    // Calls that take the style as a raw pointer reject it until it is registered, so this has to
    // happen for each style made here.
    RegisterLiveGUIStyle(style);
    ScriptingObjectSetCachedPtr(self, style);
}
void GUIStyle_Cleanup(ScriptingObjectPtr self)
{
    if (self == nullptr)
        return;
    GUIStyle* style = static_cast<GUIStyle*>(ScriptingObjectCachedPtr(self));
    if (style == nullptr)
        return;
    // Taken off the list before the memory goes, so an address that has been freed does not pass
    // StyleArgument.
    UnregisterLiveGUIStyle(style);
    OrvixDelete(style, kMemEditorGui);
    ScriptingObjectSetCachedPtr(self, nullptr);
}
ScriptingStringPtr GUIStyle_get_name(ScriptingObjectPtr self) { return ScriptingStringFromUtf8(Record<GUIStyle>(self).name.c_str()); }
// Hands out a pointer into the style itself. Writes through it change the style directly, and it
// is valid as long as the style is.
void GUIStyle_GetStyleStatePtr(ScriptingObjectPtr self, int32_t index, void** out)
{
    GUIStyle& style = Record<GUIStyle>(self);
    if (index < 0 || index >= kGUIStyleStateCount)
        RaiseIndexOutOfRange("GUIStyle state index %d", index);
    *out = &style.states[index];
}
void GUIStyle_GetRectOffsetPtr(ScriptingObjectPtr self, int32_t index, void** out)
{
    GUIStyle& style = Record<GUIStyle>(self);
    // The order is an agreement with the managed side: 0 border, 1 margin, 2 padding, 3 overflow.
    // Reordering the array would swap the offsets without an error. The pointers share the style's
    // lifetime.
    GUIRectOffset* offsets[4] = {&style.border, &style.margin, &style.padding, &style.overflow};
    if (index < 0 || index >= 4)
        RaiseIndexOutOfRange("GUIStyle offset index %d", index);
    *out = offsets[index];
}
// The measuring code reads 0 as image beside text, where widths add up, 1 as image above text,
// where heights add up, 2 as image alone and 3 as text alone.
int32_t GUIStyle_get_imagePosition(ScriptingObjectPtr self) { return Record<GUIStyle>(self).imagePosition; }
bool GUIStyle_get_wordWrap(ScriptingObjectPtr self) { return Record<GUIStyle>(self).wordWrap; }
void GUIStyle_get_contentOffset(ScriptingObjectPtr self, Vector2f* out) { *out = Record<GUIStyle>(self).contentOffset; }
void GUIStyle_set_contentOffset(ScriptingObjectPtr self, Vector2f* value) { Record<GUIStyle>(self).contentOffset = *value; }
// Shifts the text cursor just as contentOffset does: GetCursorPixelPosition adds both, and
// GetCursorStringIndex takes both off again.
void GUIStyle_set_clipOffset(ScriptingObjectPtr self, Vector2f* value) { Record<GUIStyle>(self).clipOffset = *value; }
float GUIStyle_get_fixedWidth(ScriptingObjectPtr self) { return Record<GUIStyle>(self).fixedWidth; }
float GUIStyle_get_fixedHeight(ScriptingObjectPtr self) { return Record<GUIStyle>(self).fixedHeight; }
bool GUIStyle_get_stretchWidth(ScriptingObjectPtr self) { return Record<GUIStyle>(self).stretchWidth; }
void GUIStyle_set_stretchWidth(ScriptingObjectPtr self, bool value) { Record<GUIStyle>(self).stretchWidth = value; }
bool GUIStyle_get_stretchHeight(ScriptingObjectPtr self) { return Record<GUIStyle>(self).stretchHeight; }
// Receives the record's address instead of the managed object, so it goes through StyleArgument
// and not Record. The same holds for the other calls with a style pointer.
float GUIStyle_GetLineHeight(void* style) { return StyleLineHeight(StyleArgument(style)); }
// Reports the font set on the style itself, null if there is none. The font that drawing resolves
// through ResolveStyleFont is not consulted.
ScriptingObjectPtr GUIStyle_GetFontInternal(ScriptingObjectPtr self) { return ManagedOf(Record<GUIStyle>(self).font.instanceID); }
void GUIStyle_Draw2(void* style, Rectf* rect, ScriptingObjectPtr content, int32_t controlID, bool on)
{
    GUIStyle& s = StyleArgument(style);
    DrawStyleControl(s, *rect, Content(content), controlID, on);
}
// The offset is the time of the last input on the current display, so it moves forward as the user
// types.
float GUIStyle_GetCursorFlashOffset() { return GetGUILastInputTime(CurrentDisplayGUIState().displayIndex); }
void GUIStyle_DrawCursor(void* style, Rectf* rect, ScriptingObjectPtr content, int32_t index, ColorRGBA* color)
{
    GUIStyle& s = StyleArgument(style);
    DrawStyleCursor(s, *rect, Content(content), index, *color);
}

// The managed argument record of the selection drawing, field for field.
struct DrawWithTextSelectionArguments
{
    // The pointer takes 8 bytes in front of rect, so the offsets asserted below hold for 64-bit
    // builds. The rectangle and the two positions then end at 32, and the two colours of 16 bytes
    // each end at 64.
    void* style;
    Rectf rect;
    int32_t firstPos;
    int32_t lastPos;
    ColorRGBA cursorColor;
    ColorRGBA selectionColor;
    // Flags of four bytes each, at 64, 68, 72, 76 and 80. Declared as one-byte bools the last
    // would fall at 68 and no longer match the managed record.
    int32_t isHover, isActive, on, hasKeyboardFocus, drawSelectionAsComposition;
};
// The managed record is laid out by hand to match; these pin the native side of the agreement.
static_assert(offsetof(DrawWithTextSelectionArguments, rect) == 8 && offsetof(DrawWithTextSelectionArguments, firstPos) == 24 &&
        offsetof(DrawWithTextSelectionArguments, cursorColor) == 32 && offsetof(DrawWithTextSelectionArguments, selectionColor) == 48 &&
        offsetof(DrawWithTextSelectionArguments, isHover) == 64 && offsetof(DrawWithTextSelectionArguments, drawSelectionAsComposition) == 80,
    "the selection drawing's argument record");
// Copies the managed record into the native one field by field, so the drawing code does not
// depend on the managed layout. args itself is read without a null test and has to be valid.
void GUIStyle_DrawWithTextSelection(ScriptingObjectPtr content, DrawWithTextSelectionArguments* args)
{
    GUIStyle& s = StyleArgument(args->style);
    GUITextSelectionDraw draw;
    draw.rect = args->rect;
    draw.firstIndex = args->firstPos;
    draw.lastIndex = args->lastPos;
    draw.cursorColor = args->cursorColor;
    draw.selectionColor = args->selectionColor;
    // Managed flags count as set for any value other than 0.
    draw.hover = args->isHover != 0;
    draw.active = args->isActive != 0;
    draw.on = args->on != 0;
    draw.keyboardFocus = args->hasKeyboardFocus != 0;
    draw.composition = args->drawSelectionAsComposition != 0;
    DrawStyleWithTextSelection(s, Content(content), draw);
}
// A null font stores id 0, which means that no default font is chosen.
void GUIStyle_SetDefaultFont(ScriptingObjectPtr font) { SetGUIDefaultFontID(InstanceIDOf(font)); }
void GUIStyle_GetCursorPixelPosition(void* style, Rectf* rect, ScriptingObjectPtr content, int32_t index, Vector2f* out)
{
    GUIStyle& s = StyleArgument(style);
    *out = GetCursorPixelPosition(s, *rect, Content(content), index);
}
// The counterpart of GUIStyle_GetCursorPixelPosition. Both need the same style, rectangle and
// content to agree on where a character lies. Without a text generator the answer is index 0.
int32_t GUIStyle_GetCursorStringIndex(void* style, Rectf* rect, ScriptingObjectPtr content, Vector2f* point)
{
    GUIStyle& s = StyleArgument(style);
    return GetCursorStringIndex(s, *rect, Content(content), *point);
}
void GUIStyle_CalcSize(void* style, ScriptingObjectPtr content, Vector2f* out)
{
    GUIStyle& s = StyleArgument(style);
    *out = CalcStyleSize(s, Content(content));
}
// A component of 0 in the constraints leaves that axis unlimited, so (0, 0) gives the same result
// as GUIStyle_CalcSize.
void GUIStyle_CalcSizeWithConstraints(void* style, ScriptingObjectPtr content, Vector2f* constraints, Vector2f* out)
{
    GUIStyle& s = StyleArgument(style);
    *out = CalcStyleSizeWithConstraints(s, Content(content), *constraints);
}
// The width includes the style's padding, which is taken off before the text is laid out, and the
// returned height includes it too unless the style fixes the height.
float GUIStyle_CalcHeight(void* style, ScriptingObjectPtr content, float width)
{
    GUIStyle& s = StyleArgument(style);
    return CalcStyleHeight(s, Content(content), width);
}
// Both results are written in place. Without the text module and a fixed width they are not
// written, and the managed caller sees its own values again.
void GUIStyle_CalcMinMaxWidth(void* style, ScriptingObjectPtr content, float* minWidth, float* maxWidth)
{
    GUIStyle& s = StyleArgument(style);
    CalcStyleMinMaxWidth(s, Content(content), *minWidth, *maxWidth);
}

// OrvixEngine.GUIUtility
float GUIUtility_GetPixelsPerPoint() { return CurrentDisplayGUIState().pixelsPerPoint; }
// Passes no rectangle for the control, hence the null last argument. The id comes from the current
// display, and RunWindowFunction has switched that state to the window's own id list while a
// window runs.
int32_t GUIUtility_GetControlID(int32_t hint, int32_t focusType) { return GetControlID(CurrentDisplayGUIState(), hint, focusType, nullptr); }
int32_t GUIUtility_GetHotControl() { return GetHotControl(); }
void GUIUtility_SetHotControl(int32_t id) { SetHotControl(id); }
int32_t GUIUtility_GetKeyboardControl() { return GetKeyboardControl(); }
void GUIUtility_SetKeyboardControl(int32_t id) { SetKeyboardControl(id); }
ScriptingStringPtr GUIUtility_get_systemCopyBuffer() { return ScriptingStringFromUtf8(GetClipboardText().c_str()); }
// A null string is turned into an empty one, so assigning null from managed code empties the
// clipboard text instead of raising.
void GUIUtility_set_systemCopyBuffer(ScriptingStringPtr value) { SetClipboardText(value ? ScriptingStringToCore(value) : CoreString()); }
// The argument is ignored, so whichever skin is asked for, the answer is the same default skin, or
// null when there is none.
ScriptingObjectPtr GUIUtility_GetDefaultSkin(int32_t)
{
    MonoBehaviour* skin = GetDefaultGUISkin();
    return skin ? skin->GetInstance() : nullptr;
}
// Has no effect on native state; the clip stack, the depth and the current window stay as they
// are.
void GUIUtility_ExitGUI() {}
// RunWindowFunction raises the depth by one for the length of a window function, so code running
// in a window sees a higher value than the code around it.
int32_t GUIUtility_GetGUIDepth() { return CurrentDisplayGUIState().guiDepth; }
void GUIUtility_set_mouseUsed(bool value) { CurrentDisplayGUIState().mouseUsed = value ? 1 : 0; }
void GUIUtility_set_textFieldInput(bool value)
{
    // Without an input manager the request is dropped, as there is nothing to tell.
    if (InputManager* input = GetInputManagerPtr())
        input->SetTextFieldInput(value);
}

// Ties managed method names to the functions above. The names have to match the managed
// declarations to the letter, including the INTERNAL_CALL_ and INTERNAL_get_ prefixes, which the
// native functions do not carry, and parameters have to agree in order and size.
void RegisterIMGUIBindings()
{
    // Static, so the entries stay in memory after this function returns.
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Event::Init", Event_Init),
        ORVIX_ICALL("OrvixEngine.Event::Cleanup", Event_Cleanup),
        ORVIX_ICALL("OrvixEngine.Event::get_rawType", Event_get_rawType),
        ORVIX_ICALL("OrvixEngine.Event::get_type", Event_get_type),
        ORVIX_ICALL("OrvixEngine.Event::set_type", Event_set_type),
        ORVIX_ICALL("OrvixEngine.Event::Internal_GetMousePosition", Event_Internal_GetMousePosition),
        ORVIX_ICALL("OrvixEngine.Event::get_modifiers", Event_get_modifiers),
        ORVIX_ICALL("OrvixEngine.Event::set_modifiers", Event_set_modifiers),
        ORVIX_ICALL("OrvixEngine.Event::get_clickCount", Event_get_clickCount),
        ORVIX_ICALL("OrvixEngine.Event::get_character", Event_get_character),
        ORVIX_ICALL("OrvixEngine.Event::set_character", Event_set_character),
        ORVIX_ICALL("OrvixEngine.Event::get_commandName", Event_get_commandName),
        ORVIX_ICALL("OrvixEngine.Event::get_keyCode", Event_get_keyCode),
        ORVIX_ICALL("OrvixEngine.Event::set_keyCode", Event_set_keyCode),
        ORVIX_ICALL("OrvixEngine.Event::Internal_SetNativeEvent", Event_Internal_SetNativeEvent),
        ORVIX_ICALL("OrvixEngine.Event::set_displayIndex", Event_set_displayIndex),
        ORVIX_ICALL("OrvixEngine.Event::Internal_Use", Event_Internal_Use),
        ORVIX_ICALL("OrvixEngine.Event::PopEvent", Event_PopEvent),
        ORVIX_ICALL("OrvixEngine.GUI::set_changed", GUI_set_changed),
        ORVIX_ICALL("OrvixEngine.GUI::INTERNAL_CALL_DoLabel", GUI_DoLabel),
        ORVIX_ICALL("OrvixEngine.GUI::INTERNAL_CALL_DoButton", GUI_DoButton),
        ORVIX_ICALL("OrvixEngine.GUI::INTERNAL_CALL_Internal_DoModalWindow", GUI_DoModalWindow),
        ORVIX_ICALL("OrvixEngine.GUIClip::INTERNAL_CALL_Internal_Push", GUIClip_Push),
        ORVIX_ICALL("OrvixEngine.GUIClip::Internal_Pop", GUIClip_Pop),
        ORVIX_ICALL("OrvixEngine.GUILayoutUtility::INTERNAL_CALL_Internal_GetWindowRect", GUILayoutUtility_GetWindowRect),
        ORVIX_ICALL("OrvixEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow", GUILayoutUtility_MoveWindow),
        ORVIX_ICALL("OrvixEngine.GUISettings::Internal_GetCursorFlashSpeed", GUISettings_GetCursorFlashSpeed),
        ORVIX_ICALL("OrvixEngine.GUIStyleState::Init", GUIStyleState_Init),
        ORVIX_ICALL("OrvixEngine.GUIStyleState::Cleanup", GUIStyleState_Cleanup),
        ORVIX_ICALL("OrvixEngine.GUIStyleState::SetBackgroundInternal", GUIStyleState_SetBackgroundInternal),
        ORVIX_ICALL("OrvixEngine.GUIStyleState::GetBackgroundInternal", GUIStyleState_GetBackgroundInternal),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Init", GUIStyle_Init),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Cleanup", GUIStyle_Cleanup),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_name", GUIStyle_get_name),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_GetStyleStatePtr", GUIStyle_GetStyleStatePtr),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr", GUIStyle_GetRectOffsetPtr),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_imagePosition", GUIStyle_get_imagePosition),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_wordWrap", GUIStyle_get_wordWrap),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_get_contentOffset", GUIStyle_get_contentOffset),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_set_contentOffset", GUIStyle_set_contentOffset),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_set_Internal_clipOffset", GUIStyle_set_clipOffset),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_fixedWidth", GUIStyle_get_fixedWidth),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_fixedHeight", GUIStyle_get_fixedHeight),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_stretchWidth", GUIStyle_get_stretchWidth),
        ORVIX_ICALL("OrvixEngine.GUIStyle::set_stretchWidth", GUIStyle_set_stretchWidth),
        ORVIX_ICALL("OrvixEngine.GUIStyle::get_stretchHeight", GUIStyle_get_stretchHeight),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_GetLineHeight", GUIStyle_GetLineHeight),
        ORVIX_ICALL("OrvixEngine.GUIStyle::GetFontInternal", GUIStyle_GetFontInternal),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_Draw2", GUIStyle_Draw2),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_GetCursorFlashOffset", GUIStyle_GetCursorFlashOffset),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_DrawCursor", GUIStyle_DrawCursor),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_DrawWithTextSelection", GUIStyle_DrawWithTextSelection),
        ORVIX_ICALL("OrvixEngine.GUIStyle::SetDefaultFont", GUIStyle_SetDefaultFont),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorPixelPosition", GUIStyle_GetCursorPixelPosition),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorStringIndex", GUIStyle_GetCursorStringIndex),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_CalcSize", GUIStyle_CalcSize),
        ORVIX_ICALL("OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_CalcSizeWithConstraints", GUIStyle_CalcSizeWithConstraints),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_CalcHeight", GUIStyle_CalcHeight),
        ORVIX_ICALL("OrvixEngine.GUIStyle::Internal_CalcMinMaxWidth", GUIStyle_CalcMinMaxWidth),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_GetPixelsPerPoint", GUIUtility_GetPixelsPerPoint),
        ORVIX_ICALL("OrvixEngine.GUIUtility::GetControlID", GUIUtility_GetControlID),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_GetHotControl", GUIUtility_GetHotControl),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_SetHotControl", GUIUtility_SetHotControl),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_GetKeyboardControl", GUIUtility_GetKeyboardControl),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_SetKeyboardControl", GUIUtility_SetKeyboardControl),
        ORVIX_ICALL("OrvixEngine.GUIUtility::get_systemCopyBuffer", GUIUtility_get_systemCopyBuffer),
        ORVIX_ICALL("OrvixEngine.GUIUtility::set_systemCopyBuffer", GUIUtility_set_systemCopyBuffer),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_GetDefaultSkin", GUIUtility_GetDefaultSkin),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_ExitGUI", GUIUtility_ExitGUI),
        ORVIX_ICALL("OrvixEngine.GUIUtility::Internal_GetGUIDepth", GUIUtility_GetGUIDepth),
        ORVIX_ICALL("OrvixEngine.GUIUtility::set_mouseUsed", GUIUtility_set_mouseUsed),
        ORVIX_ICALL("OrvixEngine.GUIUtility::set_textFieldInput", GUIUtility_set_textFieldInput),
    };
    // Fails the build when an entry is added or dropped without changing the count here, so a lost
    // binding shows at compile time and not at the first managed call.
    static_assert(sizeof(kCalls) / sizeof(kCalls[0]) == 72, "the immediate-mode GUI classes bind 72 calls");
    RegisterInternalCallTable(kCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterIMGUIBindings)
} // namespace
