#include "Managed/UI/IMGUI/Event.h"

#include <cstring>
#include <string>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/ValueType.h"
#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine
{
namespace
{
constexpr int32_t kKeepFunctionFlag = 0, kSetFunctionFlag = 1, kClearFunctionFlag = 2;

struct KeyName
{
    const char* name;
    char16_t character;
    int32_t keyCode;
    int32_t functionFlag;
};

// The named keys of key strings, matched after lower-casing: the keypad, the arrows and editing keys, the
// function keys and the main keyboard's return and space.
const KeyName kKeyNames[] = {
    {"[0]", u'0', 256, kKeepFunctionFlag},
    {"[1]", u'1', 257, kKeepFunctionFlag},
    {"[2]", u'2', 258, kKeepFunctionFlag},
    {"[3]", u'3', 259, kKeepFunctionFlag},
    {"[4]", u'4', 260, kKeepFunctionFlag},
    {"[5]", u'5', 261, kKeepFunctionFlag},
    {"[6]", u'6', 262, kKeepFunctionFlag},
    {"[7]", u'7', 263, kKeepFunctionFlag},
    {"[8]", u'8', 264, kKeepFunctionFlag},
    {"[9]", u'9', 265, kKeepFunctionFlag},
    {"[.]", u'.', 266, kKeepFunctionFlag},
    {"[/]", u'/', 267, kKeepFunctionFlag},
    {"[-]", u'-', 269, kKeepFunctionFlag},
    {"[+]", u'+', 270, kKeepFunctionFlag},
    {"[=]", u'=', 272, kKeepFunctionFlag},
    {"equals", u'=', 272, kKeepFunctionFlag},
    {"[enter]", u'\n', 271, kKeepFunctionFlag},
    {"up", 0, 273, kSetFunctionFlag},
    {"down", 0, 274, kSetFunctionFlag},
    {"left", 0, 276, kSetFunctionFlag},
    {"right", 0, 275, kSetFunctionFlag},
    {"insert", 0, 277, kSetFunctionFlag},
    {"home", 0, 278, kSetFunctionFlag},
    {"end", 0, 279, kSetFunctionFlag},
    {"pgdown", 0, 281, kSetFunctionFlag},
    {"pgup", 0, 280, kSetFunctionFlag},
    {"page up", 0, 280, kSetFunctionFlag},
    {"page down", 0, 281, kSetFunctionFlag},
    {"backspace", 0, 8, kSetFunctionFlag},
    {"delete", 0, 127, kSetFunctionFlag},
    {"tab", 0, 9, kKeepFunctionFlag},
    {"f1", 0, 282, kSetFunctionFlag},
    {"f2", 0, 283, kSetFunctionFlag},
    {"f3", 0, 284, kSetFunctionFlag},
    {"f4", 0, 285, kSetFunctionFlag},
    {"f5", 0, 286, kSetFunctionFlag},
    {"f6", 0, 287, kSetFunctionFlag},
    {"f7", 0, 288, kSetFunctionFlag},
    {"f8", 0, 289, kSetFunctionFlag},
    {"f9", 0, 290, kSetFunctionFlag},
    {"f10", 0, 291, kSetFunctionFlag},
    {"f11", 0, 292, kSetFunctionFlag},
    {"f12", 0, 293, kSetFunctionFlag},
    {"f13", 0, 294, kSetFunctionFlag},
    {"f14", 0, 295, kSetFunctionFlag},
    {"f15", 0, 296, kSetFunctionFlag},
    {"escape", 0, 27, kKeepFunctionFlag},
    {"return", u'\n', 13, kClearFunctionFlag},
    {"space", u' ', 32, kClearFunctionFlag},
};
static_assert(std::size(kKeyNames) == 49, "the key-name table has 49 entries");

int32_t Flags(EventModifiers m) { return static_cast<int32_t>(m); }
bool IsPointerType(EventType t)
{
    const int32_t v = static_cast<int32_t>(t);
    return (v >= 0 && v <= 3) || v == 16 || v == 20 || v == 21;
}
} // namespace

bool Event::get_isKeyEvent()
{
    const EventType t = get_type();
    return t == EventType::KeyPress || t == EventType::KeyRelease;
}

bool Event::get_isPointerEvent() { return IsPointerType(get_type()); }

void Event::Use()
{
    const EventType t = get_type();
    if (t == EventType::Paint || t == EventType::LayoutPass)
        Debug::LogWarning(mr::Str(t == EventType::Paint ? "A Paint event was used; painting consumes no events." : "A LayoutPass event was used; layout passes consume no events."));
    Internal_Use();
}

void Event::Internal_MakeMasterEventCurrent(int32_t displayIndex)
{
    if (!s_MasterEvent)
        s_MasterEvent = mr::New<Event>(displayIndex);
    s_MasterEvent->set_displayIndex(displayIndex);
    s_CurrentEvent = s_MasterEvent;
    Internal_SetNativeEvent(s_MasterEvent->m_Ptr);
}

Ref<Event> Event::FromKeyString(Ref<String> key)
{
    Ref<Event> e = mr::New<Event>(0);
    e->set_type(EventType::KeyPress);
    if (!key || key->get_Length() == 0)
        return e;
    int32_t modifiers = 0;
    int32_t start = 0;
    for (; start < key->get_Length(); ++start)
    {
        const char16_t c = key->get_Chars(start);
        const int32_t flag = c == u'#' ? Flags(EventModifiers::ShiftKey)
            : c == u'^'                ? Flags(EventModifiers::ControlKey)
            : c == u'&'                ? Flags(EventModifiers::AltKey)
            : c == u'%'                ? Flags(EventModifiers::CommandKey)
                                       : 0;
        if (flag == 0)
            break;
        modifiers |= flag;
    }
    e->set_modifiers(static_cast<EventModifiers>(modifiers));
    Ref<String> rest = key->Substring(start)->ToLower();
    const std::string name = rest->ToUtf8();
    for (const KeyName& entry : kKeyNames)
        if (name == entry.name)
        {
            e->set_character(entry.character);
            e->set_keyCode(static_cast<KeyCode>(entry.keyCode));
            if (entry.functionFlag == kSetFunctionFlag)
                modifiers |= Flags(EventModifiers::FunctionKeyFlag);
            else if (entry.functionFlag == kClearFunctionFlag)
                modifiers &= ~Flags(EventModifiers::FunctionKeyFlag);
            e->set_modifiers(static_cast<EventModifiers>(modifiers));
            return e;
        }
    if (rest->get_Length() == 1)
    {
        const char16_t c = rest->get_Chars(0);
        e->set_character(modifiers != 0 ? u'\0' : c);
        e->set_keyCode(static_cast<KeyCode>(c));
        return e;
    }
    try
    {
        Ref<System::Object> parsed = System::Enum::Parse(mr::ClassOf<KeyCode>::Get()->GetTypeObject(), rest, true);
        int32_t code = 0;
        std::memcpy(&code, mr::UnboxAddress(parsed.Get()), sizeof(code));
        e->set_keyCode(static_cast<KeyCode>(code));
    }
    catch (const mr::ManagedException& raised)
    {
        if (!raised.As<System::ArgumentException>())
            throw;
        Debug::LogError(String::Concat(mr::Str("Unknown key in the key string \""), key, mr::Str("\".")));
        e->set_keyCode(KeyCode::None);
    }
    return e;
}

bool Event::Equals(Ref<System::Object> obj)
{
    if (!obj)
        return false;
    if (obj.Get() == this)
        return true;
    if (obj->klass != klass)
        return false;
    Ref<Event> other = mr::Cast<Event>(obj);
    if (get_type() != other->get_type())
        return false;
    const int32_t ignoreCaps = ~Flags(EventModifiers::CapsLockOn);
    if ((Flags(get_modifiers()) & ignoreCaps) != (Flags(other->get_modifiers()) & ignoreCaps))
        return false;
    if (get_isKeyEvent())
        return get_keyCode() == other->get_keyCode();
    if (get_isPointerEvent())
        return (get_mousePosition() - other->get_mousePosition()).get_sqrMagnitude() < 9.9999994e-11f;
    return false;
}

// Caps lock is left out: equality ignores it, and equal events must meet in a dictionary. A position's hash
// is a float's bit pattern, so the product wraps as managed arithmetic does.
int32_t Event::GetHashCode()
{
    uint32_t hash = 1;
    if (get_isKeyEvent())
        hash = static_cast<uint16_t>(get_keyCode());
    if (get_isPointerEvent())
        hash = static_cast<uint32_t>(get_mousePosition().GetHashCode());
    return static_cast<int32_t>(hash * 37u) | (Flags(get_modifiers()) & ~Flags(EventModifiers::CapsLockOn));
}

Ref<String> Event::ToString()
{
    const EventType t = get_type();
    Ref<String> typeName = mr::Box(t)->ToString();
    if (get_isKeyEvent())
    {
        const char16_t c = get_character();
        Ref<String> character = c == 0 ? mr::Str("no character") : mr::Box(static_cast<int32_t>(c))->ToString();
        return String::Format(mr::Str("Event:{0}   Character:{1}   Modifiers:{2}   KeyCode:{3}"), typeName, character, mr::Box(get_modifiers()), mr::Box(get_keyCode()));
    }
    if (get_isPointerEvent())
        return String::Format(mr::Str("Event: {0}   Position: {1} Modifiers: {2}"), typeName, mr::Box(get_mousePosition()), mr::Box(get_modifiers()));
    if (t == EventType::CommandQuery || t == EventType::CommandRun)
        return String::Format(mr::Str("Event: {0}  \"{1}\""), typeName, get_commandName());
    return typeName;
}

MR_DESCRIBE(Event, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Ptr, mr::kFieldAssembly | mr::kFieldNotSerialized);
    MR_STATIC_FIELD(s_CurrentEvent, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_MasterEvent, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_CTOR_OVERLOAD(int32_t);
    MR_METHOD(get_rawType);
    MR_METHOD(get_type);
    MR_METHOD(set_type);
    MR_METHOD(get_mousePosition);
    MR_METHOD(get_modifiers);
    MR_METHOD(set_modifiers);
    MR_METHOD(get_clickCount);
    MR_METHOD(get_character);
    MR_METHOD(set_character);
    MR_METHOD(get_commandName);
    MR_METHOD(get_keyCode);
    MR_METHOD(set_keyCode);
    MR_METHOD(set_displayIndex);
    MR_METHOD(get_isShiftDown);
    MR_METHOD(get_isAltDown);
    MR_METHOD(get_isKeyEvent);
    MR_METHOD(get_isPointerEvent);
    MR_METHOD(get_currentEvent, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Use);
    MR_METHOD(Internal_MakeMasterEventCurrent, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(FromKeyString, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(PopEvent, mr::kMethodPublic | mr::kMethodStatic);
    MR_VIRTUAL(Equals);
    MR_VIRTUAL(GetHashCode);
    MR_VIRTUAL(ToString);
    MR_METHOD(Init, mr::kMethodPrivate);
    MR_METHOD(Cleanup, mr::kMethodPrivate);
    MR_METHOD(Internal_GetMousePosition, mr::kMethodPrivate);
    MR_METHOD(Internal_Use, mr::kMethodPrivate);
    MR_METHOD(Internal_SetNativeEvent, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::EventType, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    b.EnumValues({{"PointerDown", 0}, {"PointerUp", 1}, {"PointerMove", 2}, {"PointerDrag", 3}, {"KeyPress", 4}, {"KeyRelease", 5}, {"Paint", 7},
        {"LayoutPass", 8}, {"Ignored", 11}, {"Consumed", 12}, {"CommandQuery", 13}, {"CommandRun", 14}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::EventModifiers, OrvixEngine::kIMGUIImage, "OrvixEngine")
{
    b.EnumValues({{"None", 0}, {"ShiftKey", 1}, {"ControlKey", 2}, {"AltKey", 4}, {"CommandKey", 8}, {"CapsLockOn", 32}, {"FunctionKeyFlag", 64}});
}
