// The managed GUI pass as the native dispatch runs it: a behaviour's OnGUI button answering taps, the
// pass entry points, aborts, per-control state, target masks, content scratch, styles and skins.
#include <gtest/gtest.h>

#include <cfloat>

#include "Host/ManagedRuntime/Invoke.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/UI/IMGUI/GUI.h"
#include "Managed/UI/IMGUI/GUILayout.h"
#include "Runtime/IMGUI/GUIDispatcher.h"
#include "Modules/Text/Font.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

// The native script component, named here without its header, whose names would meet the managed ones.
class MonoBehaviour;
void MonoBehaviourSetScriptClass(MonoBehaviour& behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance);
#include "Testing/LogCapture.h"

namespace IMGUITests
{
using mr::Ref;
using namespace OrvixEngine;

// Counts the clicks of one button at a fixed rectangle.
class ClickCounter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ClickCounter, OrvixEngine::MonoBehaviour)
    int32_t clicks;
    int32_t passes;
    Ref<OrvixEngine::GUIStyle> style;
    void OnGUI()
    {
        ++passes;
        if (!style)
            style = mr::New<OrvixEngine::GUIStyle>();
        if (GUI::ButtonControl(Rect{100, 100, 80, 30}, mr::New<GUIContent>(mr::Str("Go")), style))
            ++clicks;
    }
};

// Shows one modal window with a button; reads its rectangle back and moves it once when asked.
class ModalWindowUser : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ModalWindowUser, OrvixEngine::MonoBehaviour)
    int32_t clicks;
    int32_t windowRuns;
    bool moveOnce;
    Rect declared;
    Rect read;
    Ref<OrvixEngine::GUIStyle> style;
    Ref<GUI::WindowFunction> function;
    Ref<OrvixEngine::GUISkin> skin;
    void OnGUI()
    {
        GUI::set_currentSkin(skin);
        if (!style)
            style = mr::New<OrvixEngine::GUIStyle>();
        if (!function)
            function = GUI::WindowFunction::Create(this, &ModalWindowUser::DoWindow);
        declared = GUI::ShowModalWindow(5, Rect{20, 20, 100, 80}, function, mr::Str("Title"), style);
        GUILayoutUtility::INTERNAL_CALL_Internal_GetWindowRect(5, read);
        if (moveOnce)
        {
            moveOnce = false;
            Rect moved{40, 50, 100, 80};
            GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow(5, moved);
        }
    }
    void DoWindow(int32_t)
    {
        ++windowRuns;
        if (GUI::ButtonControl(Rect{10, 10, 50, 20}, mr::New<GUIContent>(mr::Str("In")), style))
            ++clicks;
    }
};

// Remembers whether its Start had run when its first OnGUI came.
class GUIAfterStart : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(GUIAfterStart, OrvixEngine::MonoBehaviour)
    bool started;
    bool firstGUISawStart;
    int32_t passes;
    void Start() { started = true; }
    void OnGUI()
    {
        if (passes++ == 0)
            firstGUISawStart = started;
    }
};

// Its Start destroys it (or, armed so, its game object); its OnGUI counts the calls it got.
class GUIStartVanisher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(GUIStartVanisher, OrvixEngine::MonoBehaviour)
    static inline bool s_TakesGameObject = false;
    static inline int32_t s_GUIs = 0;
    void Start()
    {
        if (s_TakesGameObject)
            OrvixEngine::Object::DestroyImmediate(get_gameObject());
        else
            OrvixEngine::Object::DestroyImmediate(this);
    }
    void OnGUI() { ++s_GUIs; }
};

// A GUI method that names its displays, one that does not, and an override that inherits the mask.
class TargetedGUI : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(TargetedGUI, OrvixEngine::MonoBehaviour)
    virtual void OnGUI() {}
    void Plain() {}
};
class DerivedTargetedGUI : public TargetedGUI
{
    MR_CLASS(DerivedTargetedGUI, TargetedGUI)
    void OnGUI() override {}
};

MR_DESCRIBE(ClickCounter, "TestScripts.dll", "IMGUITests")
{
    MR_FIELD(clicks);
    MR_FIELD(passes);
    MR_FIELD(style);
    MR_CTOR();
    MR_METHOD(OnGUI, mr::kMethodPrivate);
}
MR_DESCRIBE(ModalWindowUser, "TestScripts.dll", "IMGUITests")
{
    MR_FIELD(clicks);
    MR_FIELD(windowRuns);
    MR_FIELD(moveOnce);
    MR_FIELD(declared);
    MR_FIELD(read);
    MR_FIELD(style);
    MR_FIELD(function);
    MR_FIELD(skin);
    MR_CTOR();
    MR_METHOD(OnGUI, mr::kMethodPrivate);
    MR_METHOD(DoWindow, mr::kMethodPrivate);
}
MR_DESCRIBE(GUIAfterStart, "TestScripts.dll", "IMGUITests")
{
    MR_FIELD(started);
    MR_FIELD(firstGUISawStart);
    MR_FIELD(passes);
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(OnGUI, mr::kMethodPrivate);
}
MR_DESCRIBE(GUIStartVanisher, "TestScripts.dll", "IMGUITests")
{
    MR_CTOR();
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(OnGUI, mr::kMethodPrivate);
}
MR_DESCRIBE(TargetedGUI, "TestScripts.dll", "IMGUITests")
{
    MR_CTOR();
    b.template Method<&TargetedGUI::OnGUI>("OnGUI", mr::kMethodPrivate | mr::kMethodVirtual).Attr<GUITargetAttribute>([](GUITargetAttribute* a) {
        a->displayMask = 6;
    });
    MR_METHOD(Plain);
}
MR_DESCRIBE(DerivedTargetedGUI, "TestScripts.dll", "IMGUITests")
{
    MR_CTOR();
    MR_VIRTUAL(OnGUI);
}

namespace
{
NativeGUIEvent Pointer(int32_t type, float x, float y)
{
    NativeGUIEvent e(0);
    e.type = type;
    e.mousePosition = Vector2f(x, y);
    e.clickCount = 1;
    return e;
}

// The GUI module started, with a behaviour's pass depth entered by hand where a test needs one.
class GUIPass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUIEventQueueClear();
        InitializeIMGUIModule();
    }
    void TearDown() override
    {
        while (CurrentDisplayGUIState().guiDepth > 0)
            --CurrentDisplayGUIState().guiDepth;
        CleanupIMGUIModule();
        GUIEventQueueClear();
    }
    void EnterPass()
    {
        ++CurrentDisplayGUIState().guiDepth;
        Event::Internal_MakeMasterEventCurrent(0);
    }
};
} // namespace

TEST_F(GUIPass, AnOnGUIButtonAnswersAScriptedTapExactlyOnce)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str("Clicker"));
    Ref<ClickCounter> counter = go->AddComponentOf<ClickCounter>();
    ASSERT_TRUE(counter);
    RepaintDisplayGUI(0);
    EXPECT_GT(counter->passes, 0) << "the native dispatch ran OnGUI through the managed pass";
    // A tap inside the button as the touch input queues it: press, release, and the release far away.
    for (NativeGUIEvent e : {Pointer(kGUIPointerDown, 120, 110), Pointer(kGUIPointerUp, 120, 110), Pointer(kGUIPointerUp, FLT_MAX, FLT_MAX)})
        GUIEventQueuePush(e);
    ProcessQueuedGUIEvents();
    RepaintDisplayGUI(0);
    EXPECT_EQ(counter->clicks, 1);
    // A tap outside clicks nothing.
    for (NativeGUIEvent e : {Pointer(kGUIPointerDown, 10, 10), Pointer(kGUIPointerUp, 10, 10)})
        GUIEventQueuePush(e);
    ProcessQueuedGUIEvents();
    EXPECT_EQ(counter->clicks, 1);
    EXPECT_EQ(CurrentDisplayGUIState().guiDepth, 0) << "every pass was closed";
    OrvixEngine::Object::DestroyImmediate(go);
}

// A behaviour added between delayed-call passes gets its Start before its first OnGUI, not after it.
TEST_F(GUIPass, TheFirstOnGUIComesAfterStart)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str("Starter"));
    Ref<GUIAfterStart> script = go->AddComponentOf<GUIAfterStart>();
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->started) << "Start waits for the delayed-call pass";
    RepaintDisplayGUI(0);
    ASSERT_GT(script->passes, 0);
    EXPECT_TRUE(script->firstGUISawStart);
    OrvixEngine::Object::DestroyImmediate(go);
}

// A Start that the GUI pass runs and that destroys the behaviour, or its game object, ends that behaviour's
// part of the pass: its OnGUI is not called and the pass closes.
TEST_F(GUIPass, AStartThatDestroysTheBehaviourEndsItsGUI)
{
    for (bool takesGameObject : {false, true})
    {
        GUIStartVanisher::s_TakesGameObject = takesGameObject;
        GUIStartVanisher::s_GUIs = 0;
        Ref<GameObject> go = mr::New<GameObject>(mr::Str("Vanishing"));
        Ref<GUIStartVanisher> script = go->AddComponentOf<GUIStartVanisher>();
        ASSERT_TRUE(script);
        RepaintDisplayGUI(0);
        // A destroyed object's managed side no longer points to it.
        EXPECT_EQ(ScriptingObjectCachedPtr(script.Get()), nullptr) << takesGameObject;
        EXPECT_EQ(ScriptingObjectCachedPtr(go.Get()) != nullptr, !takesGameObject);
        EXPECT_EQ(GUIStartVanisher::s_GUIs, 0) << takesGameObject;
        EXPECT_EQ(CurrentDisplayGUIState().guiDepth, 0) << takesGameObject;
        if (ScriptingObjectCachedPtr(go.Get()))
            OrvixEngine::Object::DestroyImmediate(go);
    }
    GUIStartVanisher::s_TakesGameObject = false;
}

// A script's modal window runs its function through the managed window caller, answers a tap on its
// button, and its rectangle is read and moved through the layout utility's window calls.
TEST_F(GUIPass, AScriptedModalWindowRunsItsFunctionAndItsRectangleIsReadAndMoved)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str("Windowed"));
    Ref<ModalWindowUser> user = go->AddComponentOf<ModalWindowUser>();
    ASSERT_TRUE(user);
    user->skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    RepaintDisplayGUI(0);
    EXPECT_EQ(user->windowRuns, 0) << "the dispatch began without a modal window, so the new one waits for the next";
    RepaintDisplayGUI(0);
    EXPECT_GT(user->windowRuns, 0);
    EXPECT_EQ(user->declared, (Rect{20, 20, 100, 80}));
    EXPECT_EQ(user->read, (Rect{20, 20, 100, 80}));
    for (NativeGUIEvent e : {Pointer(kGUIPointerDown, 35, 35), Pointer(kGUIPointerUp, 35, 35)})
        GUIEventQueuePush(e);
    ProcessQueuedGUIEvents();
    EXPECT_EQ(user->clicks, 1) << "the tap inside the window's button";
    EXPECT_EQ(GUIEventQueueCount(), 0) << "the window used both events";

    // A move (made in the layout pass) is kept by the next declaration (the paint pass's), then the
    // declarations lead again.
    user->moveOnce = true;
    RepaintDisplayGUI(0);
    EXPECT_EQ(user->declared, (Rect{40, 50, 100, 80}));
    RepaintDisplayGUI(0);
    EXPECT_EQ(user->declared, (Rect{20, 20, 100, 80}));
    OrvixEngine::Object::DestroyImmediate(user->skin);
    OrvixEngine::Object::DestroyImmediate(go);
}

TEST_F(GUIPass, GUIOperationsOutsideAPassRaiseTheArgumentError)
{
    auto raisesArgument = [](void (*operation)()) {
        try
        {
            operation();
        }
        catch (const mr::ManagedException& e)
        {
            return e.GetClass() == System::ArgumentException::StaticClass();
        }
        return false;
    };
    EXPECT_TRUE(raisesArgument([] { GUI::get_currentSkin(); }));
    EXPECT_TRUE(raisesArgument([] { GUI::set_currentSkin(nullptr); }));
    EXPECT_TRUE(raisesArgument([] { GUI::LabelControl(Rect{0, 0, 1, 1}, GUIContent::get_blank(), OrvixEngine::GUIStyle::get_emptyStyle()); }));
    EXPECT_TRUE(raisesArgument([] { GUI::BeginClipGroup(Rect{0, 0, 1, 1}, GUIContent::get_blank(), OrvixEngine::GUIStyle::get_emptyStyle()); }));
    // The skin's button style is looked up only inside a pass, so even with no skin yet the error is the pass's.
    Ref<OrvixEngine::GUISkin> kept = GUI::s_Skin;
    GUI::s_Skin = nullptr;
    EXPECT_TRUE(raisesArgument([] { GUI::ButtonControl(Rect{0, 0, 1, 1}, GUIContent::get_blank()); }));
    GUI::s_Skin = kept;
}

TEST_F(GUIPass, EndGUIFromExceptionRecognisesAnAbortThroughAnyWrappers)
{
    auto wrap = [](Ref<System::Exception> inner) -> Ref<System::Exception> {
        return mr::New<System::Reflection::TargetInvocationException>(mr::Str("wrapped"), inner);
    };
    struct Case
    {
        const char* what;
        Ref<System::Exception> exception;
        bool abort;
    } cases[] = {
        {"an abort", mr::New<GUIAbortException>(), true},
        {"two wrappers round an abort", wrap(wrap(mr::New<GUIAbortException>())), true},
        {"a wrapper without an inner exception", mr::New<System::Reflection::TargetInvocationException>(), false},
        {"another exception", wrap(mr::New<System::InvalidOperationException>()), false},
        {"none", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GUIUtility::EndGUIFromException(c.exception), c.abort) << c.what;
}

TEST_F(GUIPass, ControlStateIsReplacedWhenAnotherTypeIsAskedFor)
{
    Ref<System::Type> contentType = GUIContent::StaticClass()->GetTypeObject();
    Ref<System::Type> styleType = OrvixEngine::GUIStyle::StaticClass()->GetTypeObject();
    Ref<System::Object> first = GUIUtility::GetControlState(contentType, 9001);
    EXPECT_EQ(GUIUtility::GetControlState(contentType, 9001).Get(), first.Get());
    Ref<System::Object> second = GUIUtility::GetControlState(styleType, 9001);
    EXPECT_EQ(second->GetClass(), OrvixEngine::GUIStyle::StaticClass());
    Ref<System::Object> again = GUIUtility::GetControlState(contentType, 9001);
    EXPECT_NE(again.Get(), first.Get()) << "a fresh object after the replacement";
}

// The displays a behaviour's OnGUI runs on are its script class's, asked again each time it joins the GUI:
// a behaviour given another script while enabled takes the new class's displays.
TEST_F(GUIPass, ABehaviourTakesItsNewScriptsDisplaysWhenItJoinsAgain)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str("Retargeted"));
    Ref<TargetedGUI> targeted = go->AddComponentOf<TargetedGUI>();
    ASSERT_TRUE(targeted);
    ::Object* native = static_cast<::Object*>(ScriptingObjectCachedPtr(targeted.Get()));
    MonoBehaviourSetScriptClass(*reinterpret_cast<::MonoBehaviour*>(native), ClickCounter::StaticClass(), nullptr);
    auto* counter = static_cast<ClickCounter*>(ScriptingObjectHandleGetObject(native->GetScriptingObjectHandle()));
    ASSERT_NE(counter, nullptr);
    ASSERT_EQ(counter->GetClass(), ClickCounter::StaticClass());
    RepaintDisplayGUI(0);
    EXPECT_GT(counter->passes, 0) << "the first display is the new class's";
    OrvixEngine::Object::DestroyImmediate(go);
}

TEST_F(GUIPass, TheTargetMaskIsReadFromTheNamedMethodAndItsOverriddenOnes)
{
    struct Case
    {
        mr::Class* klass;
        const char* method;
        int32_t mask;
    } cases[] = {
        {TargetedGUI::StaticClass(), "OnGUI", 6},
        {DerivedTargetedGUI::StaticClass(), "OnGUI", 6},
        {TargetedGUI::StaticClass(), "Plain", -1},
        {TargetedGUI::StaticClass(), "NoSuchMethod", -1},
        {ClickCounter::StaticClass(), "OnGUI", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GUITargetAttribute::GetGUITargetAttrValue(c.klass->GetTypeObject(), mr::Str(c.method)), c.mask) << c.klass->name << "." << c.method;
}

TEST_F(GUIPass, ScratchContentsAreSharedAndClearedAtTheEndOfAPass)
{
    Ref<GUIContent> empty = mr::New<GUIContent>();
    EXPECT_EQ(empty->get_text()->ToUtf8(), "");
    EXPECT_EQ(empty->m_HoverText->ToUtf8(), "");
    EXPECT_FALSE(mr::New<GUIContent>(Ref<String>())->get_text()) << "a null text stays null";

    Ref<GUIContent> a = GUIContent::Scratch(mr::Str("one"));
    Ref<GUIContent> b = GUIContent::Scratch(mr::Str("two"));
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a->get_text()->ToUtf8(), "two");
    EnterPass();
    GUIUtility::EndGUI(1);
    EXPECT_FALSE(a->get_text()) << "cleared by the end of the pass";
    EXPECT_EQ(a->m_HoverText->ToUtf8(), "");
}

// The end of a pass reads the event it ends whatever the layout kind; without one the failure reaches the caller.
TEST_F(GUIPass, EndGUIWithoutACurrentEventRaisesTheNullReference)
{
    EnterPass();
    Ref<Event> saved = Event::s_CurrentEvent;
    Event::s_CurrentEvent = nullptr;
    bool raised = false;
    try
    {
        GUIUtility::EndGUI(0);
    }
    catch (const mr::ManagedException& e)
    {
        raised = e.GetClass() == System::NullReferenceException::StaticClass();
    }
    Event::s_CurrentEvent = saved;
    EXPECT_TRUE(raised);
}

TEST_F(GUIPass, BeginGUIInstallsTheDefaultSkinAndASkinSetInAPassSticks)
{
    EnterPass();
    GUIUtility::BeginGUI(0, 77, 0);
    EXPECT_EQ(GUIUtility::ownerInstanceId, 77);
    EXPECT_EQ(GUI::get_currentSkin().Get(), GUIUtility::GetDefaultSkin().Get());
    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    GUI::set_currentSkin(skin);
    EXPECT_EQ(GUI::get_currentSkin().Get(), skin.Get());
    GUI::set_currentSkin(nullptr);
    EXPECT_EQ(GUI::get_currentSkin().Get(), GUIUtility::GetDefaultSkin().Get()) << "null stands for the default skin";

    // Scripts set and read it by its managed name; the next pass's begin puts the default back.
    const mr::Method* setter = GUI::StaticClass()->FindMethod("set_currentSkin", 1);
    const mr::Method* getter = GUI::StaticClass()->FindMethod("get_currentSkin", 0);
    ASSERT_NE(setter, nullptr);
    ASSERT_NE(getter, nullptr);
    mr::Exception* raised = nullptr;
    void* args[] = {skin.Get()};
    mr::Invoke(setter, nullptr, args, &raised);
    ASSERT_EQ(raised, nullptr);
    EXPECT_EQ(mr::Invoke(getter, nullptr, nullptr, &raised), skin.Get());
    GUIUtility::BeginGUI(0, 78, 0);
    EXPECT_EQ(mr::Invoke(getter, nullptr, nullptr, &raised), GUIUtility::GetDefaultSkin().Get());
    OrvixEngine::Object::DestroyImmediate(skin);
}

TEST_F(GUIPass, ANewSkinHasDefaultSettingsAndOneEmptyCustomStyle)
{
    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    ASSERT_TRUE(skin);
    ASSERT_TRUE(skin->m_CustomStyles);
    EXPECT_EQ(skin->m_CustomStyles->get_Length(), 1);
    EXPECT_FALSE((*skin->m_CustomStyles)[0]);
    EXPECT_FALSE(skin->get_font());
    Ref<OrvixEngine::GUISettings> settings = skin->get_settings();
    EXPECT_TRUE(settings->get_wordOnDoubleClick());
    EXPECT_TRUE(settings->get_lineOnTripleClick());
    EXPECT_EQ(settings->get_selectionColor().b, 1.0f);
    EXPECT_EQ(settings->get_selectionColor().r, 0.5f);
    struct Case
    {
        float stored;
        float read;
    } cases[] = {{-1, 2.0f}, {0, 0}, {0.8f, 0.8f}, {NAN, 2.0f}};
    for (const Case& c : cases)
    {
        settings->m_CursorFlashSpeed = c.stored;
        EXPECT_EQ(settings->get_cursorFlashSpeed(), c.read) << c.stored;
    }
    OrvixEngine::Object::DestroyImmediate(skin);
}

TEST_F(GUIPass, TheCursorShowsInTheFirstHalfOfEachFlashPeriod)
{
    EnterPass();
    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    GUI::set_currentSkin(skin);
    const float offset = OrvixEngine::GUIStyle::Internal_GetCursorFlashOffset();
    struct Case
    {
        float speed;
        float after;
        bool shown;
    } cases[] = {{1, 0.4f, true}, {1, 0.6f, false}, {1, 1.2f, true}, {0, 0.6f, true}};
    for (const Case& c : cases)
    {
        skin->get_settings()->m_CursorFlashSpeed = c.speed;
        EXPECT_EQ(OrvixEngine::GUIStyle::CursorColorAt(offset + c.after).a > 0, c.shown) << c.speed << " " << c.after;
    }
    OrvixEngine::Object::DestroyImmediate(skin);
}

TEST_F(GUIPass, AStyleKeepsItsOffsetViewsAndLogsANullContent)
{
    Ref<OrvixEngine::GUIStyle> style = mr::New<OrvixEngine::GUIStyle>();
    Ref<RectOffset> margin = style->get_margin();
    EXPECT_EQ(style->get_margin().Get(), margin.Get());
    margin->set_left(7);
    EXPECT_EQ(style->get_margin()->get_left(), 7);
    EXPECT_EQ(style->get_padding()->get_left(), 0) << "margin and padding are separate offsets";
    EXPECT_EQ(style->get_normal().Get(), style->get_normal().Get());
    EXPECT_FALSE(style->get_heightDependsOnWidth()) << "no word wrap";
    LogCapture log;
    style->DrawContent(Rect{0, 0, 10, 10}, nullptr, 0);
    style->DrawContent(Rect{0, 0, 10, 10}, nullptr, 0);
    EXPECT_EQ(log.Count(), 2);
}
// Drawing a null content is forgiven with a logged error; every other use of one raises before the native
// conversion would quietly measure or draw an empty content.
TEST_F(GUIPass, AStyleRaisesOnANullContentOutsideItsPlainDraw)
{
    EnterPass();
    Event::get_currentEvent()->set_type(EventType::Paint);
    Ref<OrvixEngine::GUIStyle> style = mr::New<OrvixEngine::GUIStyle>();
    const Rect rect{0, 0, 50, 20};
    struct Case
    {
        const char* operation;
        void (*call)(OrvixEngine::GUIStyle&, Rect);
    } cases[] = {
        {"DrawTextCursor", [](OrvixEngine::GUIStyle& s, Rect r) { s.DrawTextCursor(r, nullptr, 1, 0); }},
        {"DrawSelectedText", [](OrvixEngine::GUIStyle& s, Rect r) { s.DrawSelectedText(r, nullptr, 1, 0, 1); }},
        {"CursorPixelPosition", [](OrvixEngine::GUIStyle& s, Rect r) { s.CursorPixelPosition(r, nullptr, 0); }},
        {"CursorStringIndex", [](OrvixEngine::GUIStyle& s, Rect r) { s.CursorStringIndex(r, nullptr, Vector2{1, 1}); }},
        {"MeasureSize", [](OrvixEngine::GUIStyle& s, Rect) { s.MeasureSize(nullptr); }},
        {"MeasureSizeWithin", [](OrvixEngine::GUIStyle& s, Rect) { s.MeasureSizeWithin(nullptr, Vector2{0, 0}); }},
        {"HeightForWidth", [](OrvixEngine::GUIStyle& s, Rect) { s.HeightForWidth(nullptr, 40); }},
        {"MeasureMinMaxWidth", [](OrvixEngine::GUIStyle& s, Rect) {
             float lo = 0, hi = 0;
             s.MeasureMinMaxWidth(nullptr, lo, hi);
         }},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        bool raised = false;
        try
        {
            c.call(*style, rect);
        }
        catch (const mr::ManagedException& e)
        {
            raised = e.GetClass() == System::NullReferenceException::StaticClass();
        }
        EXPECT_TRUE(raised) << c.operation;
        EXPECT_EQ(log.Count(), 0) << c.operation;
    }
}
TEST_F(GUIPass, AStyleReadsItsNativeRecordThroughItsScriptMembers)
{
    Ref<OrvixEngine::GUIStyle> style = mr::New<OrvixEngine::GUIStyle>();
    ::GUIStyle& native = *static_cast<::GUIStyle*>(style->m_Handle);
    style->get_margin()->set_left(7);
    style->get_padding()->set_top(3);
    EXPECT_EQ(native.margin.left, 7) << "margin is offset 1";
    EXPECT_EQ(native.padding.top, 3) << "padding is offset 2";

    // Scripts ask through the managed getter; the image position only counts under word wrap.
    const mr::Method* depends = OrvixEngine::GUIStyle::StaticClass()->FindMethod("get_heightDependsOnWidth", 0);
    ASSERT_NE(depends, nullptr);
    struct Case
    {
        float fixedHeight;
        bool wordWrap;
        int32_t imagePosition;
        bool depends;
    } cases[] = {{20, true, 0, false}, {0, true, 2, false}, {0, true, 0, true}, {0, true, 1, true}, {0, false, 0, false}};
    for (const Case& c : cases)
    {
        native.fixedHeight = c.fixedHeight;
        native.wordWrap = c.wordWrap;
        native.imagePosition = c.imagePosition;
        mr::Exception* raised = nullptr;
        System::Object* answer = mr::Invoke(depends, style.Get(), nullptr, &raised);
        ASSERT_EQ(raised, nullptr);
        EXPECT_EQ(mr::Unbox<bool>(answer), c.depends) << c.fixedHeight << " " << c.wordWrap << " " << c.imagePosition;
    }

    // The line height of the style's font, rounded with exact halves to the even neighbour.
    ::Font* font = ObjectProduce<::Font>();
    native.font.instanceID = font->GetInstanceID();
    const float heights[][2] = {{14.5f, 14}, {15.5f, 16}, {15.4f, 15}, {15.6f, 16}};
    for (const auto& h : heights)
    {
        font->SetLineSpacing(h[0]);
        EXPECT_EQ(style->get_roundedLineHeight(), h[1]) << h[0];
    }
    native.font.instanceID = 0;
    DestroyObjectAndFree(font);
}

TEST_F(GUIPass, TheTextCursorIsDrawnOnlyOnPaintAndASkinWithoutFontClearsTheDefaultFont)
{
    EnterPass();
    Ref<OrvixEngine::GUIStyle> style = mr::New<OrvixEngine::GUIStyle>();
    void* live = style->m_Handle;
    style->m_Handle = nullptr; // the native drawing refuses it, so a call that reaches it raises
    Ref<GUIContent> content = mr::New<GUIContent>(mr::Str("abc"));
    const mr::Method* drawCursor = OrvixEngine::GUIStyle::StaticClass()->FindMethod("DrawTextCursor", 4);
    ASSERT_NE(drawCursor, nullptr);
    for (EventType type : {EventType::LayoutPass, EventType::PointerDown, EventType::KeyPress, EventType::Paint})
    {
        Event::get_currentEvent()->set_type(type);
        Rect rect{0, 0, 50, 20};
        int32_t id = 1, index = 0;
        void* args[] = {&rect, content.Get(), &id, &index};
        mr::Exception* raised = nullptr;
        mr::Invoke(drawCursor, style.Get(), args, &raised);
        EXPECT_EQ(raised != nullptr, type == EventType::Paint) << static_cast<int>(type);
    }
    style->m_Handle = live;

    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    const int32_t kept = GetGUIDefaultFontID();
    SetGUIDefaultFontID(12345);
    skin->ApplySkinFont();
    EXPECT_EQ(GetGUIDefaultFontID(), 0);
    SetGUIDefaultFontID(kept);
    OrvixEngine::Object::DestroyImmediate(skin);
}
TEST_F(GUIPass, ScriptsReachTheShortDrawFormsByTheirManagedNames)
{
    EnterPass();
    Event::get_currentEvent()->set_type(EventType::Paint);
    Ref<OrvixEngine::GUIStyle> style = mr::New<OrvixEngine::GUIStyle>();
    Ref<GUIContent> content = mr::New<GUIContent>(mr::Str("abc"));
    Rect rect{0, 0, 50, 20};
    int32_t id = 1, first = 0, last = 2;

    // The three-argument draw is the full one with "on" false: a null content is logged, never raised.
    const mr::Method* drawContent = OrvixEngine::GUIStyle::StaticClass()->FindMethod("DrawContent", 3);
    ASSERT_NE(drawContent, nullptr);
    {
        LogCapture log;
        void* args[] = {&rect, nullptr, &id};
        mr::Exception* raised = nullptr;
        mr::Invoke(drawContent, style.Get(), args, &raised);
        EXPECT_EQ(raised, nullptr);
        EXPECT_EQ(log.Count(), 1);
    }

    // The five-argument selection draw hands the style's record to the native drawing, which refuses a
    // style without one: reaching it is what raises. Its cursor colour reads the real time and the skin.
    const mr::Method* drawSelected = OrvixEngine::GUIStyle::StaticClass()->FindMethod("DrawSelectedText", 5);
    ASSERT_NE(drawSelected, nullptr);
    TimeManager* time = ObjectProduce<TimeManager>();
    ::Object* previousTime = GetGameManagerByIndex(kTimeManagerSlot);
    SetGameManager(kTimeManagerSlot, time);
    Ref<OrvixEngine::GUISkin> skin = ScriptableObject::CreateInstanceOf<OrvixEngine::GUISkin>();
    GUI::set_currentSkin(skin);
    void* live = style->m_Handle;
    for (void* handle : {live, static_cast<void*>(nullptr)})
    {
        style->m_Handle = handle;
        void* args[] = {&rect, content.Get(), &id, &first, &last};
        mr::Exception* raised = nullptr;
        mr::Invoke(drawSelected, style.Get(), args, &raised);
        EXPECT_EQ(raised != nullptr, handle == nullptr) << (raised ? raised->get_Message()->ToUtf8() : std::string());
    }
    style->m_Handle = live;
    OrvixEngine::Object::DestroyImmediate(skin);
    SetGameManager(kTimeManagerSlot, previousTime);
    DestroyObjectAndFree(time);
}
} // namespace IMGUITests
