// The natives behind the managed GUI classes' internal calls, reached by the names the managed wrappers
// bind them by.
#include <gtest/gtest.h>

#include <type_traits>

#include <string>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace IMGUIBindingScripts
{
// A managed front of a native GUI record: the record's address in its first field.
class Front : public System::Object
{
    MR_CLASS(Front, System::Object)
    void* native;
    void ctor() { Super::ctor(); }
};
MR_DESCRIBE(Front, "TestScripts.dll", "IMGUIBindingScripts")
{
    MR_FIELD(native, mr::kFieldAssembly);
    MR_CTOR();
}
} // namespace IMGUIBindingScripts

namespace
{
using IMGUIBindingScripts::Front;
using imguitest::IMGUITest;

// The native is found at run time and cast to F. The lookup gives a bare const void*, so nothing
// here compares F with the native's real signature: F has to be spelled exactly as the native is
// declared. The check is EXPECT rather than ASSERT because an ASSERT cannot be used in a function
// that returns a value.
template<class F>
mr::TypedInternalCall<F> Call(const char* name)
{
    const void* function = mr::FindInternalCall(name);
    EXPECT_NE(function, nullptr) << name;
    return mr::InternalCallAs<F>(function);
}

// Gives the managed exception that body raises as "Class: message", or an empty string if it
// raises none, so one comparison checks both class and text. A null message leaves just "Class: ".
// C++ exceptions of other kinds pass through to gtest.
template<class Body>
std::string Raised(Body body)
{
    try
    {
        body();
    }
    catch (const mr::ManagedException& e)
    {
        return e.GetClass()->GetFullName() + std::string(": ") + (e.Get()->get_Message() ? e.Get()->get_Message()->ToUtf8() : "");
    }
    return "";
}

// The new object has no native record yet: a test gives it one with the Init native of Event or
// GUIStyle, and the matching Cleanup takes it away again.
ScriptingObjectPtr NewFront() { return reinterpret_cast<ScriptingObjectPtr>(mr::New<Front>().Get()); }

class IMGUIBindingsTest : public IMGUITest
{
protected:
    // Registration has to come before the first Call, which looks names up in the registered
    // tables.
    void SetUp() override
    {
        IMGUITest::SetUp();
        RegisterAllInternalCalls();
    }
};
} // namespace

TEST_F(IMGUIBindingsTest, EveryCallOfTheGUIClassesIsBound)
{
    // The loop checks only that each name resolves, not what the function takes or returns. It
    // uses EXPECT with the name as its message, so one run lists all the missing names.
    const char* const names[] = {"OrvixEngine.Event::Init", "OrvixEngine.Event::Cleanup", "OrvixEngine.Event::get_rawType", "OrvixEngine.Event::get_type",
        "OrvixEngine.Event::set_type", "OrvixEngine.Event::Internal_GetMousePosition", "OrvixEngine.Event::get_modifiers",
        "OrvixEngine.Event::set_modifiers", "OrvixEngine.Event::get_clickCount", "OrvixEngine.Event::get_character", "OrvixEngine.Event::set_character",
        "OrvixEngine.Event::get_commandName", "OrvixEngine.Event::get_keyCode", "OrvixEngine.Event::set_keyCode",
        "OrvixEngine.Event::Internal_SetNativeEvent", "OrvixEngine.Event::set_displayIndex", "OrvixEngine.Event::Internal_Use",
        "OrvixEngine.Event::PopEvent", "OrvixEngine.GUI::set_changed", "OrvixEngine.GUI::INTERNAL_CALL_DoLabel", "OrvixEngine.GUI::INTERNAL_CALL_DoButton",
        "OrvixEngine.GUI::INTERNAL_CALL_Internal_DoModalWindow", "OrvixEngine.GUIClip::INTERNAL_CALL_Internal_Push", "OrvixEngine.GUIClip::Internal_Pop",
        "OrvixEngine.GUILayoutUtility::INTERNAL_CALL_Internal_GetWindowRect", "OrvixEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow",
        "OrvixEngine.GUISettings::Internal_GetCursorFlashSpeed", "OrvixEngine.GUIStyleState::Init", "OrvixEngine.GUIStyleState::Cleanup",
        "OrvixEngine.GUIStyleState::SetBackgroundInternal", "OrvixEngine.GUIStyleState::GetBackgroundInternal", "OrvixEngine.GUIStyle::Init",
        "OrvixEngine.GUIStyle::Cleanup", "OrvixEngine.GUIStyle::get_name", "OrvixEngine.GUIStyle::INTERNAL_CALL_GetStyleStatePtr",
        "OrvixEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr", "OrvixEngine.GUIStyle::get_imagePosition", "OrvixEngine.GUIStyle::get_wordWrap",
        "OrvixEngine.GUIStyle::INTERNAL_get_contentOffset", "OrvixEngine.GUIStyle::INTERNAL_set_contentOffset",
        "OrvixEngine.GUIStyle::INTERNAL_set_Internal_clipOffset", "OrvixEngine.GUIStyle::get_fixedWidth", "OrvixEngine.GUIStyle::get_fixedHeight",
        "OrvixEngine.GUIStyle::get_stretchWidth", "OrvixEngine.GUIStyle::set_stretchWidth", "OrvixEngine.GUIStyle::get_stretchHeight",
        "OrvixEngine.GUIStyle::Internal_GetLineHeight", "OrvixEngine.GUIStyle::GetFontInternal", "OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_Draw2",
        "OrvixEngine.GUIStyle::Internal_GetCursorFlashOffset", "OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_DrawCursor",
        "OrvixEngine.GUIStyle::Internal_DrawWithTextSelection", "OrvixEngine.GUIStyle::SetDefaultFont",
        "OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorPixelPosition", "OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorStringIndex",
        "OrvixEngine.GUIStyle::Internal_CalcSize", "OrvixEngine.GUIStyle::INTERNAL_CALL_Internal_CalcSizeWithConstraints",
        "OrvixEngine.GUIStyle::Internal_CalcHeight", "OrvixEngine.GUIStyle::Internal_CalcMinMaxWidth", "OrvixEngine.GUIUtility::Internal_GetPixelsPerPoint",
        "OrvixEngine.GUIUtility::GetControlID", "OrvixEngine.GUIUtility::Internal_GetHotControl", "OrvixEngine.GUIUtility::Internal_SetHotControl",
        "OrvixEngine.GUIUtility::Internal_GetKeyboardControl", "OrvixEngine.GUIUtility::Internal_SetKeyboardControl",
        "OrvixEngine.GUIUtility::get_systemCopyBuffer", "OrvixEngine.GUIUtility::set_systemCopyBuffer", "OrvixEngine.GUIUtility::Internal_GetDefaultSkin",
        "OrvixEngine.GUIUtility::Internal_ExitGUI", "OrvixEngine.GUIUtility::Internal_GetGUIDepth", "OrvixEngine.GUIUtility::set_mouseUsed",
        "OrvixEngine.GUIUtility::set_textFieldInput"};
    for (const char* name : names)
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
}

// The event record's type is a 64-bit signed integer and its key code 16 bits.
static_assert(std::is_same_v<decltype(NativeGUIEvent::type), int64_t>, "the event type is 64 bits wide");
// The getters are called below with int32_t results, so the record's own widths would not show
// there; a changed field type stops the build here instead.
static_assert(std::is_same_v<decltype(NativeGUIEvent::keyCode), uint16_t>, "the key code is 16 bits wide");

// One record is taken through its whole life: made, pressed, used, refilled from the queue and
// freed. rawType gives what the record holds, while type first asks the state of the record's
// display.
TEST_F(IMGUIBindingsTest, AManagedEventReadsItsOwnRecordFilteredByItsDisplay)
{
    ScriptingObjectPtr event = NewFront();
    // The event belongs to display 2 while display 0 stays current, so a filter that looked at the
    // current display would fail the checks below.
    Call<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.Event::Init")(event, 2);
    auto rawType = Call<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.Event::get_rawType");
    auto type = Call<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.Event::get_type");
    auto setType = Call<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.Event::set_type");
    EXPECT_EQ(rawType(event), kGUIIgnored) << "a new event";
    setType(event, kGUIPointerDown);
    GetDisplayGUIState(2)->enabled = 0;
    GetDisplayGUIState(2)->clip.pointerInsideTop = -1;
    EXPECT_EQ(type(event), kGUIIgnored) << "its display's GUI is disabled";
    EXPECT_EQ(rawType(event), kGUIPointerDown);
    EXPECT_EQ(GetDisplayGUIState(0)->enabled, 1) << "another display is not";
    // Display 2 is still disabled here. The press read as ignored through type, but a used event
    // reads as consumed, so the filter does not hide consumption.
    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.Event::Internal_Use")(event);
    EXPECT_EQ(rawType(event), 12);
    EXPECT_EQ(type(event), kGUIConsumed);

    // PopEvent moves the oldest queued event into the record; false once the queue is empty.
    NativeGUIEvent queued(1);
    queued.type = kGUIKeyPress;
    // The value needs more than 8 bits: a getter that cut it to one byte would give 0x34.
    queued.keyCode = 0x1234;
    GUIEventQueuePush(queued);
    auto pop = Call<bool (*)(ScriptingObjectPtr)>("OrvixEngine.Event::PopEvent");
    EXPECT_TRUE(pop(event));
    EXPECT_EQ(rawType(event), kGUIKeyPress);
    EXPECT_EQ(Call<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.Event::get_keyCode")(event), 0x1234);
    // SetUp cleared the queue and one event was pushed, so the second pop finds nothing.
    EXPECT_FALSE(pop(event));
    // A key press carries no command, yet the getter has to return a string object, since ToUtf8
    // is called on the result. The text itself is not compared, only that no managed exception
    // comes out.
    EXPECT_EQ(Raised([&] { Call<ScriptingStringPtr (*)(ScriptingObjectPtr)>("OrvixEngine.Event::get_commandName")(event)->ToUtf8(); }), "");

    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.Event::Cleanup")(event);
    // After Cleanup the wrapper behaves as if it were null itself: both fail in the same GetRef
    // step with the same message.
    EXPECT_EQ(Raised([&] { rawType(event); }), "System.NullReferenceException: GetRef");
    EXPECT_EQ(Raised([&] { rawType(nullptr); }), "System.NullReferenceException: GetRef");
    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.Event::Cleanup")(event); // twice frees nothing twice
}

TEST_F(IMGUIBindingsTest, DrawingAndMeasuringRefuseAStyleThatIsNotLive)
{
    // The measuring and drawing natives take the style as a raw address, not as a managed object,
    // so they must check that address against the live styles. The natives that take the wrapper
    // fail earlier and in another way, as the last check shows.
    ScriptingObjectPtr style = NewFront();
    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.GUIStyle::Init")(style);
    // The address is kept apart from the wrapper so that it can still be passed in after Cleanup
    // has freed the style.
    void* record = ScriptingObjectCachedPtr(style);
    ASSERT_TRUE(IsLiveGUIStyle(record));
    auto calcSize = Call<void (*)(void*, ScriptingObjectPtr, Vector2f*)>("OrvixEngine.GUIStyle::Internal_CalcSize");
    auto lineHeight = Call<float (*)(void*)>("OrvixEngine.GUIStyle::Internal_GetLineHeight");
    auto doLabel = Call<void (*)(Rectf*, ScriptingObjectPtr, void*)>("OrvixEngine.GUI::INTERNAL_CALL_DoLabel");
    LogCapture log;
    // Starting at -1 shows that the result was written by the call. With 3 on the left and nothing
    // else adding to the width, x must come out as exactly 3.
    Vector2f size(-1, -1);
    static_cast<GUIStyle*>(record)->padding.left = 3;
    calcSize(record, nullptr, &size);
    EXPECT_EQ(size.x, 3.0f) << "empty content measures its padding";
    // Null content is logged and measured as empty content; it does not raise.
    EXPECT_TRUE(log.Has("GUIContent is null. Use GUIContent.none."));

    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.GUIStyle::Cleanup")(style);
    EXPECT_FALSE(IsLiveGUIStyle(record));
    const std::string refused = "System.ArgumentException: The GUIStyle pointer does not name a live style";
    EXPECT_EQ(Raised([&] { calcSize(record, nullptr, &size); }), refused) << "a freed style";
    EXPECT_EQ(Raised([&] { calcSize(nullptr, nullptr, &size); }), refused) << "a null style";
    // No style lives at 0x10, and reading through it would normally crash the process, so the
    // refusal must rest on the address alone.
    EXPECT_EQ(Raised([&] { lineHeight(reinterpret_cast<void*>(0x10)); }), refused) << "a stray pointer";
    Rectf rect(0, 0, 1, 1);
    // Content and style are both null here, and the expected text is the one about the style.
    EXPECT_EQ(Raised([&] { doLabel(&rect, nullptr, nullptr); }), refused);
    EXPECT_EQ(Raised([&] { Call<bool (*)(ScriptingObjectPtr)>("OrvixEngine.GUIStyle::get_wordWrap")(style); }), "System.NullReferenceException: GetRef");
}

TEST_F(IMGUIBindingsTest, StyleStatesAndOffsetsAreReachedInsideTheStyleRecord)
{
    ScriptingObjectPtr style = NewFront();
    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.GUIStyle::Init")(style);
    GUIStyle& record = *static_cast<GUIStyle*>(ScriptingObjectCachedPtr(style));
    void* pointer = nullptr;
    // Index 5 selects the on-hover state. The comparison is between addresses: the native hands
    // out a pointer into the style's own record, so writes through it change the style and it is
    // valid only as long as the style is.
    Call<void (*)(ScriptingObjectPtr, int32_t, void**)>("OrvixEngine.GUIStyle::INTERNAL_CALL_GetStyleStatePtr")(style, 5, &pointer);
    EXPECT_EQ(pointer, &record.states[kGUIStyleOnHover]);
    // Index 2 selects the padding, again as an address inside the record.
    Call<void (*)(ScriptingObjectPtr, int32_t, void**)>("OrvixEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr")(style, 2, &pointer);
    EXPECT_EQ(pointer, &record.padding);
    // Index 4 names no offset and must raise. Only the fact that something was raised is checked,
    // not its text.
    EXPECT_NE(Raised([&] { Call<void (*)(ScriptingObjectPtr, int32_t, void**)>("OrvixEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr")(style, 4, &pointer); }),
        "");
    Vector2f offset(4, 5);
    // The vector travels by address, and reading the record directly afterwards shows that the
    // setter wrote to the style itself.
    Call<void (*)(ScriptingObjectPtr, Vector2f*)>("OrvixEngine.GUIStyle::INTERNAL_set_Internal_clipOffset")(style, &offset);
    EXPECT_EQ(record.clipOffset, offset);
    Call<void (*)(ScriptingObjectPtr)>("OrvixEngine.GUIStyle::Cleanup")(style);
}

TEST_F(IMGUIBindingsTest, TheCopyBufferAndTheCurrentStateCallsWorkOnTheCurrentDisplay)
{
    Call<void (*)(ScriptingStringPtr)>("OrvixEngine.GUIUtility::set_systemCopyBuffer")(ScriptingStringFromUtf8("copied"));
    EXPECT_EQ(Call<ScriptingStringPtr (*)()>("OrvixEngine.GUIUtility::get_systemCopyBuffer")()->ToUtf8(), "copied");
    // The property is the process-wide clipboard text, shared with native code.
    EXPECT_EQ(std::string(GetClipboardText().c_str()), "copied");
    // The other direction: text set by native code is seen by the managed getter, so neither side
    // keeps a copy of its own.
    SetClipboardText(CoreString("from native"));
    EXPECT_EQ(Call<ScriptingStringPtr (*)()>("OrvixEngine.GUIUtility::get_systemCopyBuffer")()->ToUtf8(), "from native");
    // The clipboard text outlives the fixture, so it is emptied here to keep it from later tests.
    SetClipboardText(CoreString());
    Call<void (*)(bool)>("OrvixEngine.GUI::set_changed")(true);
    EXPECT_EQ(GetDisplayGUIState(0)->changed, 1);
    // The setter takes no display, so it writes to whichever one is current. Between push and pop
    // that is display 4: its keyboardControl becomes 9 while display 0 keeps 0. An unmatched push
    // would send the calls below to display 4 as well.
    PushGUIDisplay(4);
    Call<void (*)(int32_t)>("OrvixEngine.GUIUtility::Internal_SetKeyboardControl")(9);
    PopGUIDisplay();
    EXPECT_EQ(GetDisplayGUIState(4)->keyboardControl, 9);
    EXPECT_EQ(GetDisplayGUIState(0)->keyboardControl, 0);
    EXPECT_EQ(Call<float (*)()>("OrvixEngine.GUISettings::Internal_GetCursorFlashSpeed")(), 2.0f);
    // Equal arguments do not give an equal ID: each call hands out the next one.
    const int32_t a = Call<int32_t (*)(int32_t, int32_t)>("OrvixEngine.GUIUtility::GetControlID")(1, 1);
    EXPECT_EQ(Call<int32_t (*)(int32_t, int32_t)>("OrvixEngine.GUIUtility::GetControlID")(1, 1), a + 1);
}

namespace
{
// What the replaced attribute query should answer, and a record of how it was asked. answers is
// the hook's return value and value its result; asked counts the calls and method keeps the last
// name passed.
struct TargetQuery
{
    bool answers = false;
    int32_t value = 0;
    int32_t asked = 0;
    std::string method;
};
// The hook's lambda captures nothing, so it reaches its settings and its record through this
// static. The static outlives a test, which is why the test resets it at both ends.
TargetQuery& Query()
{
    static TargetQuery query;
    return query;
}
} // namespace

// A behaviour class draws on the displays its target attribute names; without an answer it draws on display 0.
TEST_F(IMGUIBindingsTest, ABehaviourClassDrawsOnTheDisplaysItsTargetAttributeNames)
{
    Query() = TargetQuery();
    // The fixture's TearDown resets the managed calls, so this replacement does not reach other
    // tests.
    GetGUIManagedCalls().guiTargetAttrValue = [](ScriptingSystemTypeObjectPtr, const char* method, int32_t& result) {
        TargetQuery& q = Query();
        ++q.asked;
        q.method = method;
        result = q.value;
        return q.answers;
    };
    IIMGUI* imgui = GetIMGUIInterface();
    ASSERT_TRUE(imgui);
    // A mask has one bit per display: 1u is display 0 alone, 6u is displays 1 and 2. A 0 is taken
    // as given and means no display at all. Only -1 or a failed query falls back to 1u; in the
    // first case the 6 must be disregarded because the query returned false.
    const struct
    {
        bool answers;
        int32_t value;
        uint32_t mask;
    } cases[] = {
        {false, 6, 1u}, // the query is absent or threw
        {true, -1, 1u}, // no attribute on the method
        {true, 6, 6u},
        {true, 0, 0u},
    };
    for (const auto& c : cases)
    {
        Query().answers = c.answers;
        Query().value = c.value;
        EXPECT_EQ(imgui->GetGUITargetDisplayMask(Front::StaticClass()), c.mask) << c.answers << " " << c.value;
    }
    EXPECT_EQ(Query().method, "OnGUI");
    // The count is saved to show that a null class gets the default mask without reaching the
    // hook.
    const int32_t asked = Query().asked;
    EXPECT_EQ(imgui->GetGUITargetDisplayMask(nullptr), 1u);
    EXPECT_EQ(Query().asked, asked) << "no class: nothing is asked";
    Query() = TargetQuery();
}
