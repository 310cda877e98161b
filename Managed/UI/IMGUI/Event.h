#pragma once
// The script side of one immediate-mode GUI input event: a handle to the native event record, the event
// being processed, the master event the native dispatch makes current, key-string parsing for shortcuts,
// and value equality and hashing so events can key a dictionary.
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
inline constexpr const char kIMGUIImage[] = "OrvixEngine.IMGUIModule.dll";

enum class EventType : int32_t
{
    PointerDown = 0,
    PointerUp = 1,
    PointerMove = 2,
    PointerDrag = 3,
    KeyPress = 4,
    KeyRelease = 5,
    Paint = 7,
    LayoutPass = 8,
    Ignored = 11,
    Consumed = 12,
    CommandQuery = 13,
    CommandRun = 14,
};

enum class EventModifiers : int32_t
{
    None = 0,
    ShiftKey = 1,
    ControlKey = 2,
    AltKey = 4,
    CommandKey = 8,
    CapsLockOn = 32,
    FunctionKeyFlag = 64,
};

class Event : public System::Object
{
    MR_CLASS(Event, System::Object)
    void* m_Ptr;

    static inline Ref<Event> s_CurrentEvent;
    static inline Ref<Event> s_MasterEvent;

    void ctor() { ctor(0); }
    void ctor(int32_t displayIndex)
    {
        Super::ctor();
        Init(displayIndex);
    }
    ~Event() noexcept(false) { Cleanup(); }

    EventType get_rawType() { MR_INTERNAL_CALL(get_rawType, this); }
    EventType get_type() { MR_INTERNAL_CALL(get_type, this); }
    void set_type(EventType value) { MR_INTERNAL_CALL(set_type, this, value); }
    Vector2 get_mousePosition()
    {
        Vector2 value{0, 0};
        Internal_GetMousePosition(value);
        return value;
    }
    EventModifiers get_modifiers() { MR_INTERNAL_CALL(get_modifiers, this); }
    void set_modifiers(EventModifiers value) { MR_INTERNAL_CALL(set_modifiers, this, value); }
    int32_t get_clickCount() { MR_INTERNAL_CALL(get_clickCount, this); }
    char16_t get_character() { MR_INTERNAL_CALL(get_character, this); }
    void set_character(char16_t value) { MR_INTERNAL_CALL(set_character, this, value); }
    Ref<String> get_commandName() { MR_INTERNAL_CALL(get_commandName, this); }
    KeyCode get_keyCode() { MR_INTERNAL_CALL(get_keyCode, this); }
    void set_keyCode(KeyCode value) { MR_INTERNAL_CALL(set_keyCode, this, value); }
    void set_displayIndex(int32_t value) { MR_INTERNAL_CALL(set_displayIndex, this, value); }
    bool get_isShiftDown() { return (static_cast<int32_t>(get_modifiers()) & static_cast<int32_t>(EventModifiers::ShiftKey)) != 0; }
    bool get_isAltDown() { return (static_cast<int32_t>(get_modifiers()) & static_cast<int32_t>(EventModifiers::AltKey)) != 0; }
    bool get_isKeyEvent();
    bool get_isPointerEvent();
    static Ref<Event> get_currentEvent() { return s_CurrentEvent; }

    // Consumes the event; a paint or layout event is consumed with a warning.
    void Use();
    // Called by the native GUI dispatch, by this name, before each GUI pass of a display.
    static void Internal_MakeMasterEventCurrent(int32_t displayIndex);
    // "#^&%" prefixes for shift, control, alt and command, then a key name, one character or a key code name.
    static Ref<Event> FromKeyString(Ref<String> key);
    static bool PopEvent(Ref<Event> outEvent) { MR_INTERNAL_CALL(PopEvent, outEvent); }

    bool Equals(Ref<System::Object> obj) override;
    int32_t GetHashCode() override;
    Ref<String> ToString() override;

    void Init(int32_t displayIndex) { MR_INTERNAL_CALL(Init, this, displayIndex); }
    void Cleanup() { MR_INTERNAL_CALL(Cleanup, this); }
    void Internal_GetMousePosition(Vector2& value) { MR_INTERNAL_CALL(Internal_GetMousePosition, this, value); }
    void Internal_Use() { MR_INTERNAL_CALL(Internal_Use, this); }
    static void Internal_SetNativeEvent(void* ptr) { MR_INTERNAL_CALL(Internal_SetNativeEvent, ptr); }
};
MR_ASSERT_OFFSET(Event, m_Ptr, 16);
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::EventType)
MR_DECLARE_VALUE_TYPE(OrvixEngine::EventModifiers)
