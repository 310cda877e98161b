// The script side of GUI events: key strings parsed into key presses, equality and hashing that ignore
// caps lock alike, the consumed state, and the master event the native dispatch makes current.
#include <gtest/gtest.h>

#include <unordered_set>

#include "Managed/UI/IMGUI/Event.h"
#include "Host/ManagedRuntime/Invoke.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Testing/LogCapture.h"

namespace IMGUITests
{
using mr::Ref;
using OrvixEngine::Event;
using OrvixEngine::EventModifiers;
using OrvixEngine::EventType;
using OrvixEngine::KeyCode;

TEST(Event, FromKeyStringParsesPrefixesNamesAndCharacters)
{
    struct Case
    {
        const char* key;
        int32_t keyCode;
        char16_t character;
        int32_t modifiers;
        bool logsError;
    } cases[] = {
        {"", 0, 0, 0, false},
        {"a", 'a', u'a', 0, false},
        {"A", 'a', u'a', 0, false},
        {"%a", 'a', 0, 8, false},                // a modifier takes the character away
        {"#^&%x", 'x', 0, 1 | 2 | 4 | 8, false}, // repeated prefixes
        {"#", 0, 0, 1, true},                    // a prefix alone names no key
        {"LEFT", 276, 0, 64, false},             // named keys in any case; the function-key flag
        {"#home", 278, 0, 1 | 64, false},
        {"[0]", 256, u'0', 0, false},
        {"[enter]", 271, u'\n', 0, false},
        {"return", 13, u'\n', 0, false},
        {"f15", 296, 0, 64, false},
        {"backspace", 8, 0, 64, false},
        {"tab", 9, 0, 0, false},
        {"escape", 27, 0, 0, false},
        {"Mouse1", 324, 0, 0, false},           // a key code member, ignoring case
        {"nosuchkey", 0, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        Ref<Event> e = Event::FromKeyString(mr::Str(c.key));
        EXPECT_EQ(e->get_type(), EventType::KeyPress) << c.key;
        EXPECT_EQ(static_cast<int32_t>(e->get_keyCode()), c.keyCode) << c.key;
        EXPECT_EQ(static_cast<int32_t>(e->get_character()), static_cast<int32_t>(c.character)) << c.key;
        EXPECT_EQ(static_cast<int32_t>(e->get_modifiers()), c.modifiers) << c.key;
        EXPECT_EQ(log.Count() > 0, c.logsError) << c.key;
    }
    Ref<Event> none = Event::FromKeyString(nullptr);
    EXPECT_EQ(none->get_keyCode(), KeyCode::None);
    // Space clears the function-key flag that a named key would set.
    EXPECT_EQ(static_cast<int32_t>(Event::FromKeyString(mr::Str("space"))->get_modifiers()), 0);
}

TEST(Event, EqualEventsHashAlikeWhateverCapsLockSays)
{
    Ref<Event> a = Event::FromKeyString(mr::Str("#a"));
    Ref<Event> b = Event::FromKeyString(mr::Str("#a"));
    b->set_modifiers(static_cast<EventModifiers>(static_cast<int32_t>(b->get_modifiers()) | static_cast<int32_t>(EventModifiers::CapsLockOn)));
    EXPECT_TRUE(a->Equals(b));
    EXPECT_EQ(a->GetHashCode(), b->GetHashCode());
    EXPECT_FALSE(a->Equals(Event::FromKeyString(mr::Str("a")))) << "shift differs";
    EXPECT_FALSE(a->Equals(Event::FromKeyString(mr::Str("#b"))));
    EXPECT_FALSE(a->Equals(nullptr));

    Ref<Event> paint = mr::New<Event>();
    paint->set_type(EventType::Paint);
    Ref<Event> otherPaint = mr::New<Event>();
    otherPaint->set_type(EventType::Paint);
    EXPECT_FALSE(paint->Equals(otherPaint)) << "only key and pointer events compare";
    EXPECT_TRUE(paint->Equals(paint));
}

// A position far from the origin has a hash near the integer range's end: its product must wrap, not overflow.
TEST(Event, PointerEventsAtTheSamePlaceHashAlike)
{
    const OrvixEngine::Vector2 where{-81920.5f, 3.0e7f};
    Ref<Event> events[2];
    for (Ref<Event>& e : events)
    {
        e = mr::New<Event>();
        e->set_type(EventType::PointerDrag);
        static_cast<NativeGUIEvent*>(e->m_Ptr)->mousePosition = Vector2f(where.x, where.y);
    }
    EXPECT_TRUE(events[0]->Equals(events[1]));
    const uint32_t expected = static_cast<uint32_t>(where.GetHashCode()) * 37u;
    EXPECT_EQ(events[0]->GetHashCode(), static_cast<int32_t>(expected));
    EXPECT_EQ(events[1]->GetHashCode(), events[0]->GetHashCode());
}

TEST(Event, UseConsumesAndWarnsOnLayoutAndPaint)
{
    struct Case
    {
        EventType type;
        bool warns;
    } cases[] = {{EventType::KeyPress, false}, {EventType::LayoutPass, true}, {EventType::Paint, true}};
    for (const Case& c : cases)
    {
        Ref<Event> e = mr::New<Event>();
        e->set_type(c.type);
        LogCapture log;
        e->Use();
        EXPECT_EQ(e->get_rawType(), EventType::Consumed) << static_cast<int32_t>(c.type);
        EXPECT_EQ(log.Count() > 0, c.warns) << static_cast<int32_t>(c.type);
    }
}

// Scripts reach the event through its managed names: the display constructor, the static current event
// that the dispatch's by-name call sets, and the static native-event call.
TEST(Event, ScriptsReachTheDisplayConstructorAndTheCurrentEventByName)
{
    mr::Class* klass = Event::StaticClass();
    const mr::Method* ctor = klass->FindMethod(".ctor", 1);
    ASSERT_NE(ctor, nullptr) << "the constructor with a display index";
    Ref<Event> onDisplay(static_cast<Event*>(mr::NewObject(klass)));
    int32_t display = 3;
    void* ctorArgs[] = {&display};
    mr::Exception* raised = nullptr;
    mr::Invoke(ctor, onDisplay.Get(), ctorArgs, &raised);
    ASSERT_EQ(raised, nullptr);
    EXPECT_NE(onDisplay->m_Ptr, nullptr) << "the constructor made its native record";

    const mr::Method* makeCurrent = klass->FindMethod("Internal_MakeMasterEventCurrent", 1);
    const mr::Method* current = klass->FindMethod("get_currentEvent", 0);
    ASSERT_NE(makeCurrent, nullptr);
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->IsStatic());
    int32_t zero = 0;
    void* makeArgs[] = {&zero};
    mr::Invoke(makeCurrent, nullptr, makeArgs, &raised);
    ASSERT_EQ(raised, nullptr);
    EXPECT_EQ(mr::Invoke(current, nullptr, nullptr, &raised), Event::get_currentEvent().Get());
    ASSERT_NE(klass->FindMethod("Internal_SetNativeEvent", 1), nullptr);
    EXPECT_TRUE(klass->FindMethod("Internal_SetNativeEvent", 1)->IsStatic());
}

TEST(Event, TheMasterEventBecomesCurrentOnce)
{
    Event::Internal_MakeMasterEventCurrent(0);
    Ref<Event> first = Event::get_currentEvent();
    ASSERT_TRUE(first);
    Event::Internal_MakeMasterEventCurrent(1);
    EXPECT_EQ(Event::get_currentEvent().Get(), first.Get()) << "never replaced";
}
} // namespace IMGUITests
