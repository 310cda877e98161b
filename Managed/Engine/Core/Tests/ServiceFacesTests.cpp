// The managed faces of input, preferences, resources and scriptable objects over their bound calls: the
// defaults and refusals the managed side adds, and the value records it copies.
#include <gtest/gtest.h>

#include <string>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Core/TouchScreenKeyboard.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace ServiceFacesTests
{
using mr::Ref;
using OrvixEngine::Input;
using OrvixEngine::PlayerPrefs;
using OrvixEngine::Resources;

TEST(InputFace, KeysTouchesAndAxesAnswerOrRefuse)
{
    // The static Input calls take no manager argument, so one is put in the input slot before the
    // first call.
    InputManager* input = ObjectProduce<InputManager>();
    SetGameManager(kInputManagerSlot, input);
    EXPECT_FALSE(Input::GetKeyDown(OrvixEngine::KeyCode::None));
    // A key code outside the accepted range raises, while an unknown axis or button name below
    // quietly answers 0 or false.
    EXPECT_EQ(RaisedBy([] { Input::GetKeyDownInt(670); }).Text(), "System.ArgumentException: Invalid KeyCode enum.");
    EXPECT_EQ(Input::GetAxisRaw(mr::Str("No Such Axis")), 0.0f);
    EXPECT_FALSE(Input::GetButtonDown(mr::Str("No Such Button")));
    EXPECT_EQ(Input::get_touchCount(), 0);
    // The touch count is 0 here, so even index 0 is past the end and raises instead of returning
    // an empty touch.
    EXPECT_EQ(RaisedBy([] { Input::GetTouch(0); }).Text(), "System.ArgumentException: Index out of bounds.");
    EXPECT_TRUE(Input::get_touchSupported());
    EXPECT_FALSE(Input::get_mousePresent());

    input->SetMousePosition(30, 40);
    // The two coordinates set on the native manager come back as a three-part vector whose z is 0.
    // Equals takes an object, hence the boxing of the expected value.
    const OrvixEngine::Vector3 mouse = Input::get_mousePosition();
    EXPECT_TRUE(mouse.Equals(mr::Box(OrvixEngine::Vector3{30, 40, 0})));
    Input::set_compositionCursorPos(OrvixEngine::Vector2{5, 6});
    EXPECT_TRUE(Input::get_compositionCursorPos().Equals(mr::Box(OrvixEngine::Vector2{5, 6})));
    Input::set_imeCompositionMode(OrvixEngine::IMECompositionMode::On);
    EXPECT_EQ(Input::get_imeCompositionMode(), OrvixEngine::IMECompositionMode::On);
    // The slot is emptied before the manager is freed, so it never holds a pointer to freed
    // memory.
    SetGameManager(kInputManagerSlot, nullptr);
    DestroyObjectAndFree(input);
}

// What the shell's keyboard was told, and what it answers.
struct ShellKeyboardLog
{
    // The callbacks below are lambdas without captures, so whatever they share with the test body
    // has to be static.
    static inline std::string params;
    static inline std::string text = "typed";
    static inline bool active = true;
};

TEST(KeyboardFace, OpeningPacksTheDefaultsAndAKeyboardWithoutItsRecordAnswersNothing)
{
    // This is a copy, while the reference on the next line is the live table. Changes made through
    // c take effect at once and saved stays untouched for the restore at the end.
    ShellCallbacks saved = GetShellCallbacks();
    ShellCallbacks& c = GetShellCallbacks();
    c.keyboardSetParams = [](int32_t type, bool autocorrection, bool multiline, bool secure, bool alert, const char* text, const char* placeholder) {
        // Each flag becomes one letter, upper case when set, in the order autocorrection,
        // multiline, secure, alert. "0aMsl [abc] []" thus reads as type 0, only multiline on, text
        // abc and an empty placeholder.
        ShellKeyboardLog::params = std::to_string(type) + (autocorrection ? "A" : "a") + (multiline ? "M" : "m") + (secure ? "S" : "s") +
                                   (alert ? "L" : "l") + " [" + text + "] [" + placeholder + "]";
    };
    c.keyboardText = [](size_t* length) {
        *length = ShellKeyboardLog::text.size();
        return ShellKeyboardLog::text.c_str();
    };
    c.keyboardIsActive = [] { return ShellKeyboardLog::active; };
    c.keyboardIsDone = [] { return true; };
    c.keyboardWasCanceled = [] { return true; };

    using OrvixEngine::TouchScreenKeyboard;
    Ref<TouchScreenKeyboard> keyboard = TouchScreenKeyboard::Open(mr::Str("abc"), OrvixEngine::TouchScreenKeyboardType::Default, false, true);
    EXPECT_EQ(ShellKeyboardLog::params, "0aMsl [abc] []");
    EXPECT_EQ(keyboard->get_text()->ToUtf8(), "typed");
    // The text is taken by its length: a zero byte inside does not cut it.
    ShellKeyboardLog::text.assign("ty\0ped", 6);
    // The expected string also needs its explicit length of 6, since built from the bare literal
    // it would end after "ty".
    EXPECT_EQ(keyboard->get_text()->ToUtf8(), std::string("ty\0ped", 6));
    ShellKeyboardLog::text = "typed";
    EXPECT_TRUE(keyboard->get_active());
    EXPECT_TRUE(keyboard->get_done());
    EXPECT_TRUE(keyboard->get_wasCanceled());
    // With only the text given, autocorrection defaults to on and the other flags to off, which
    // gives "Amsl" in the log.
    TouchScreenKeyboard::Open(mr::Str("x"))->Destroy();
    EXPECT_EQ(ShellKeyboardLog::params, "0Amsl [x] []");
    // The type goes through the general conversion of its boxed value: a negative one cannot be unsigned.
    EXPECT_EQ(RaisedBy([] { TouchScreenKeyboard::Open(mr::Str("y"), static_cast<OrvixEngine::TouchScreenKeyboardType>(-1)); }).type,
        "System.OverflowException");
    // The log still shows the keyboard opened with "x", so the conversion raised before the shell
    // was told anything.
    EXPECT_EQ(ShellKeyboardLog::params, "0Amsl [x] []");

    keyboard->Destroy();
    EXPECT_EQ(keyboard->m_Ptr, 0);
    EXPECT_EQ(keyboard->get_text()->ToUtf8(), "");
    EXPECT_FALSE(keyboard->get_active());
    EXPECT_FALSE(keyboard->get_done());
    EXPECT_FALSE(keyboard->get_wasCanceled());
    // A second Destroy, now with m_Ptr already 0, has to pass without raising.
    keyboard->Destroy();
    // Without a shell nothing can be selected.
    c = ShellCallbacks{};
    EXPECT_FALSE(TouchScreenKeyboard::get_canGetSelection());
    EXPECT_EQ(TouchScreenKeyboard::get_selection().m_X, 0);
    // A failed EXPECT does not leave the test, so this restore is still reached and later tests
    // get the callbacks they started with.
    c = saved;
    ResetEngineEntryPointState();
}

TEST(RandomFace, IntegerRangesExcludeTheirUpperEndAndEqualEndsDrawNothing)
{
    // The results are random, so each range is drawn repeatedly to give a wrong bound a chance to
    // show.
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(OrvixEngine::Random::Range(0, 1), 0);
        // With the ends reversed the second one is still the excluded end: Range(5, 2) may give 5,
        // 4 or 3, but not 2.
        const int32_t below = OrvixEngine::Random::Range(5, 2);
        EXPECT_TRUE(below >= 3 && below <= 5) << below;
        // Unlike the integer form, the float form may return its upper end.
        const float f = OrvixEngine::Random::Range(-1.0f, 1.0f);
        EXPECT_TRUE(f >= -1.0f && f <= 1.0f) << f;
    }
    EXPECT_EQ(OrvixEngine::Random::Range(5, 5), 5);
}

TEST(PreferencesFace, KindsKeepTheirDefaultsAndKeysFoldTheirAtSigns)
{
    const auto key = [](const char* k) { return mr::Str(k); };
    PlayerPrefs::SetInt(key("Faces.count"), 7);
    PlayerPrefs::SetFloat(key("Faces.speed"), 1.5f);
    // The at sign is folded to an underscore, so "Faces@name" and "Faces_name" reach the same
    // entry for reading, testing and deleting.
    PlayerPrefs::SetString(key("Faces@name"), mr::Str("tower"));
    EXPECT_EQ(PlayerPrefs::GetInt(key("Faces.count")), 7);
    EXPECT_EQ(PlayerPrefs::GetFloat(key("Faces.speed")), 1.5f);
    // Another kind reads as the default.
    EXPECT_EQ(PlayerPrefs::GetInt(key("Faces.speed"), -1), -1);
    EXPECT_EQ(PlayerPrefs::GetFloat(key("Faces.count"), -1.0f), -1.0f);
    EXPECT_EQ(PlayerPrefs::GetString(key("Faces.missing"))->ToUtf8(), "");
    EXPECT_EQ(PlayerPrefs::GetString(key("Faces.missing"), mr::Str("fallback"))->ToUtf8(), "fallback");
    EXPECT_EQ(PlayerPrefs::GetString(key("Faces_name"))->ToUtf8(), "tower");
    EXPECT_TRUE(PlayerPrefs::HasKey(key("Faces@name")));
    PlayerPrefs::DeleteKey(key("Faces_name"));
    EXPECT_FALSE(PlayerPrefs::HasKey(key("Faces@name")));
    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey(key("Faces.count")));
    EXPECT_FALSE(PlayerPrefs::HasKey(key("Faces.speed")));
}

TEST(ResourcesFace, LoadsByPathWithAndWithoutAType)
{
    ResourceManager* resources = ObjectProduce<ResourceManager>();
    SetGameManager(kResourceManagerSlot, resources);
    // The list of component names ends with a null pointer.
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Prop", transformOnly);
    resources->AddResource("props/ring", go->GetInstanceID());

    // The lookup ignores case and takes a backslash for a slash, so this finds the entry added as
    // "props/ring".
    Ref<OrvixEngine::Object> any = Resources::Load(mr::Str("Props\\Ring"));
    ASSERT_TRUE(any);
    EXPECT_EQ(ScriptingObjectCachedPtr(any.Get()), go);
    // The entry is a game object, yet asking for a Transform yields the component on it, whose
    // game object leads back to "Prop".
    Ref<OrvixEngine::Transform> transform = Resources::LoadOf<OrvixEngine::Transform>(mr::Str("props/ring"));
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->get_gameObject()->get_name()->ToUtf8(), "Prop");
    // A type the object cannot supply gives null, just as an unknown path does; only an explicit
    // null type raises.
    EXPECT_FALSE(Resources::LoadOf<OrvixEngine::TextAsset>(mr::Str("props/ring")));
    EXPECT_FALSE(Resources::Load(mr::Str("props/none")));
    EXPECT_EQ(RaisedBy([] { Resources::Load(mr::Str("props/ring"), nullptr); }).Text(), "System.NullReferenceException: (null)");
    SetGameManager(kResourceManagerSlot, nullptr);
    DestroyObjectChecked(go, true);
    DestroyObjectAndFree(resources);
}

class Settings : public OrvixEngine::ScriptableObject
{
    MR_CLASS(Settings, OrvixEngine::ScriptableObject)
    int32_t level;
};
// The namespace given here, Kit, is the prefix seen in the warning text expected below.
MR_DESCRIBE(Settings, "TestScripts.dll", "Kit")
{
    MR_FIELD(level);
    MR_CTOR();
}

TEST(ScriptableObjects, CreateInstanceLinksFirstAndThePlainConstructorWarns)
{
    // The core module's table is filled by whichever test first needs it; filled here it reports the
    // methods of modules this executable does not load, which are not this test's messages.
    GetCoreModuleScriptingClasses();
    LogCapture log;
    Ref<Settings> made = OrvixEngine::ScriptableObject::CreateInstanceOf<Settings>();
    ASSERT_TRUE(made);
    EXPECT_TRUE(OrvixEngine::Object::HasLiveNativeObject(made));
    // The native object is linked before the constructor runs, so the constructor finds it in
    // place and logs nothing.
    EXPECT_EQ(log.Count(), 0u);

    // Plain construction still ends with a live native object, at the price of exactly one
    // warning.
    Ref<Settings> plain = mr::New<Settings>();
    EXPECT_TRUE(OrvixEngine::Object::HasLiveNativeObject(plain));
    EXPECT_EQ(log.Count("Kit.Settings must be instantiated using the ScriptableObject.CreateInstance method instead of new Settings."), 1u);
    EXPECT_FALSE(OrvixEngine::ScriptableObject::CreateInstance(nullptr));
    // Both instances hold live native objects, the plainly constructed one included, so each is
    // destroyed explicitly.
    OrvixEngine::Object::DestroyImmediate(made);
    OrvixEngine::Object::DestroyImmediate(plain);
}
} // namespace ServiceFacesTests
