// The dropdown: its options, caption and selection, the checks of its list template, and the list it opens
// through taps on an overlay canvas: rows built and placed from the template, navigation between them,
// the fades on unscaled time, the click catcher behind the list, choosing a row and the delayed close.
#include <gtest/gtest.h>

#include <algorithm>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/UI/Controls/DefaultControlFactory.h"
#include "Managed/UI/Controls/Dropdown.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/Tests/CanvasScene.h"
#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Controls/Scrollbar.h"
#include "Managed/UI/Masking/Mask.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"

namespace UITests
{
namespace
{
typedef std::vector<std::string> Lines;
typedef DropdownRow Row;
using OrvixEngine::RectTransform;
using OrvixEngine::TouchPhase;

std::string LabelOf(Ref<Text> text) { return text->get_text()->ToUtf8(); }
Ref<RectTransform> RectOfObject(Ref<GameObject> go) { return mr::Cast<RectTransform>(go->get_transform()); }

// Copies keep a script component's class through its script asset, which code-added components find by
// class; the player's data holds those assets, this test makes them once for the classes a list copies.
void MakeListScripts()
{
    // The flag lasts for the whole process, because the fixture calls this before each of its
    // tests. Without it the manager's list would gain the same scripts again with every test.
    static bool s_Made = false;
    if (s_Made)
        return;
    s_Made = true;
    // A component class that the copied list carries has to appear here. When the template gains a
    // new kind of script component, its class belongs in this array too.
    mr::Class* const classes[] = {Image::StaticClass(), Text::StaticClass(), Mask::StaticClass(), ScrollRect::StaticClass(), Scrollbar::StaticClass(),
        Toggle::StaticClass(), Row::StaticClass(), GraphicRaycaster::StaticClass()};
    for (mr::Class* klass : classes)
        GetMonoManagerPtr()->m_Scripts.push_back(MonoScriptCreateForClass(klass)->GetInstanceID());
}

// The factory's dropdown centred at (400, 400) of an overlay canvas over the 800 x 600 screen, its list
// template hanging 150 units below it; an event system reads scripted taps.
class DropdownTest : public ::testing::Test
{
protected:
    // The scripts and the job system come before anything that may copy a list or batch a canvas.
    // The event system and its scripted input follow, then the canvas with the dropdown, and one
    // frame that settles them all.
    void SetUp() override
    {
        MakeListScripts();
        // Nested sorting canvases batch on the job system.
        ownJobSystem = !IsJobQueueCreated();
        // The fixture remembers whether it started the job system itself, so that TearDown leaves
        // one alone that was already running.
        if (ownJobSystem)
            InitializeJobSystem();
        Ref<GameObject> go = scene.Make("EventSystem");
        system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        input = UIScene::Add<ScriptedInput>(go);
        module = UIScene::Add<StandaloneInputModule>(go);
        // The module reads its touches and mouse from this scripted source, which is how Tap and
        // the hover check reach it.
        module->m_InputReplacement = input;
        canvas = MakeCanvas(scene, "HUD");
        NativeCanvas(canvas).SetRenderMode(0);
        // The raycaster is what lets a tap find the graphics of this canvas; without it no press
        // would reach the dropdown.
        UIScene::Add<GraphicRaycaster>(canvas->get_gameObject());
        Ref<GameObject> built = DefaultControlFactory::BuildDropdown(DefaultControlFactory::Resources{});
        DefaultControlFactory::AttachToParent(built, canvas->get_gameObject());
        // The middle of the 800 x 600 screen is (400, 300). An offset of 100 upward puts the
        // dropdown at (400, 400), the point the tests tap to open it.
        RectOfObject(built)->set_anchoredPosition(Vector2{0.0f, 100.0f});
        dropdown = built->GetComponentOf<Dropdown>();
        // The selection event is written to the shared journal, so a test can check both that it
        // was raised and with which index.
        dropdown->get_onSelectionChanged()->AddListener(
            Dropdown::DropdownSelectionEvent::Action::Create([](int32_t index) { s_Journal.push_back("selected " + std::to_string(index)); }));
        // The first frame draws the canvas and lets the event system take up its input module, so
        // the first tap of a test is already read. Whatever the setup journalled is then dropped.
        Frame(0.0);
        s_Journal.clear();
    }
    void TearDown() override
    {
        if (ownJobSystem)
            ShutdownJobSystem();
    }
    // The order matters. The clock moves first so that everything after it reads the same time.
    // The canvases are drawn before the event system runs, so taps meet the present layout.
    // Coroutines step last, after the input has had its effect.
    void Frame(double seconds)
    {
        clock.Set(seconds);
        DrawCanvases();
        system->Update();
        frames.Step();
    }
    // A tap at `seconds`, its press and release one frame apart.
    void Tap(float x, float y, double seconds)
    {
        input->SetTouch(0, TouchPhase::Began, x, y);
        Frame(seconds);
        input->SetTouch(0, TouchPhase::Ended, x, y);
        // The click comes with the release, so what a tap at 2.0 sets off starts at 2.01. The
        // later times in these tests count from there.
        Frame(seconds + 0.01);
        // The ended touch is removed, or the next frame would read it again.
        input->touches->Clear();
    }
    // Rows stand in the order of the options and are there only while a list exists; once the list
    // is destroyed the collection is empty.
    Ref<Row> RowAt(int32_t i) { return dropdown->m_Rows->get_Item(i); }

    bool ownJobSystem = false;
    UIScene scene;
    ScriptedClock clock;
    // This must live as long as the test. Its constructor installs the frame counter and sets the
    // world playing flag, which the coroutines of the fades and the delayed close run on, and its
    // destructor takes both back.
    LayoutTests::CoroutineFrames frames;
    Ref<EventSystem> system;
    Ref<ScriptedInput> input;
    Ref<StandaloneInputModule> module;
    Ref<OrvixEngine::Canvas> canvas;
    Ref<Dropdown> dropdown;
};

TEST_F(DropdownTest, TheSelectedIndexIsClampedAndRaisesItsEventOnlyForANewRequest)
{
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "Option A");
    // Each row starts from the index the row before it stored. A request is compared with that
    // index before it is clamped: the second 7 differs from the stored 2, so it raises "selected
    // 2" again, while a request for 2 is no change. Likewise -1 raises with 0, and the 0 after it
    // does not.
    const struct
    {
        int32_t request;
        int32_t stored;
        bool raised;
    } cases[] = {{7, 2, true}, {7, 2, true}, {2, 2, false}, {-1, 0, true}, {0, 0, false}, {1, 1, true}};
    for (const auto& c : cases)
    {
        s_Journal.clear();
        dropdown->set_selectedIndex(c.request);
        EXPECT_EQ(dropdown->get_selectedIndex(), c.stored) << c.request;
        EXPECT_EQ(s_Journal, c.raised ? Lines{"selected " + std::to_string(c.stored)} : Lines{}) << c.request;
    }
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "Option B");

    s_Journal.clear();
    // Removing the options blanks the caption but keeps the stored index at 1. With nothing to
    // choose from, the setter then ignores the request for 0.
    dropdown->RemoveAllOptions();
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "");
    dropdown->set_selectedIndex(0);
    EXPECT_EQ(dropdown->get_selectedIndex(), 1) << "nothing to select from";
    Ref<System::Collections::Generic::List<System::String>> labels = mr::New<System::Collections::Generic::List<System::String>>();
    labels->Add(mr::Str("only"));
    // One option leaves 0 as the only valid index, so the caption shows option 0 while the stored
    // index stays at 1.
    dropdown->AppendOptions(labels);
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "only") << "the caption shows the option at the clamped index";
    EXPECT_EQ(dropdown->get_selectedIndex(), 1);
    EXPECT_TRUE(s_Journal.empty()) << "option changes raise nothing";
}

TEST_F(DropdownTest, TheCaptionIconShowsOnlyWhenTheOptionHasASprite)
{
    LayoutTests::TestSprite picture(10, 10, 100, OrvixEngine::Vector4{0, 0, 0, 0});
    Ref<GameObject> iconObject = DefaultControlFactory::NewChildObject("Icon", dropdown->get_gameObject());
    Ref<Image> icon = iconObject->AddComponentOf<Image>();
    Ref<Dropdown::OptionList> options = mr::New<Dropdown::OptionList>();
    options->Add(mr::New<Dropdown::DropdownOption>(mr::Str("pictured"), picture.sprite));
    // A null entry is allowed in the list and counts as an option with no text and no sprite.
    options->Add(nullptr);
    dropdown->set_options(options);
    dropdown->set_captionIcon(icon);
    EXPECT_TRUE(icon->get_enabled());
    // No frame runs between this call and the checks, so the setter itself has to bring the
    // caption and icon up to date.
    dropdown->set_selectedIndex(1);
    EXPECT_FALSE(icon->get_enabled()) << "a null option has no sprite";
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "");
}

TEST_F(DropdownTest, ATemplateDefectIsLoggedOnEveryOpeningAndTheListNeverOpens)
{
    Ref<Text> caption = dropdown->get_captionLabel();
    dropdown->set_rowLabel(caption); // outside the row's toggle
    // Two attempts show that a failed check is not remembered as a finished one: the second
    // opening examines the template again and logs again. The capture is made anew in each pass,
    // so the count of 1 belongs to one opening.
    for (int32_t attempt = 0; attempt < 2; ++attempt)
    {
        LogCapture log;
        dropdown->OpenList();
        ASSERT_EQ(log.Count(), 1u) << attempt;
        EXPECT_NE(log.Entries()[0].message.find("row label"), std::string::npos) << log.Entries()[0].message;
        EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
        EXPECT_FALSE(dropdown->get_listTemplate()->get_gameObject()->get_activeSelf()) << "deactivated again";
    }

    // The template is inactive, so the search has to be told to include inactive objects, which
    // the true does.
    Ref<Toggle> rowToggle = mr::Cast<Toggle>(dropdown->get_listTemplate()->get_gameObject()->GetComponentInChildren(Toggle::StaticClass()->GetTypeObject(), true));
    // The parent is fetched while the toggle still exists, because the plain row is attached to it
    // later.
    Ref<OrvixEngine::Transform> content = rowToggle->get_transform()->get_parent();
    // This removes the toggle component but leaves the row object. The row label is still the
    // misplaced caption, yet the single entry speaks of the missing row, so the toggle is checked
    // before the label.
    OrvixEngine::Object::DestroyImmediate(rowToggle);
    {
        LogCapture log;
        dropdown->OpenList();
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_NE(log.Entries()[0].message.find("no row"), std::string::npos) << log.Entries()[0].message;
        EXPECT_FALSE(dropdown->m_TemplateReady);
    }

    // A toggle that passes every check but sits on a plain transform cannot be a row: the cast raises on
    // every opening, and no list is copied from the half-made template.
    dropdown->set_rowLabel(nullptr);
    // With the row label cleared there is no label left to object to, and the new object brings
    // the toggle that was missing. An object made this way has a plain transform, and adding a
    // toggle does not turn it into a rect transform.
    Ref<GameObject> plain = mr::New<GameObject>(mr::Str("Plain Row"));
    plain->get_transform()->SetParent(content, false);
    plain->AddComponentOf<Toggle>();
    for (int32_t attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_EQ(RaisedBy([&] { dropdown->OpenList(); }).type, "System.InvalidCastException") << attempt;
        // The ready flag must stay false after the exception. Were it set before the cast, the
        // second opening would skip the setup and copy the list.
        EXPECT_FALSE(dropdown->m_TemplateReady) << attempt;
        EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList)) << attempt;
    }
}

TEST_F(DropdownTest, ATapOpensAListOfRowsPlacedFromTheTemplateWithTheSelectedRowOn)
{
    // Choosing option 1 first makes the selected row differ from row 0, so a list that simply
    // starts at the top would fail the checks on the toggle and the selection.
    dropdown->set_selectedIndex(1);
    Tap(400, 400, 1.0);
    ASSERT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
    EXPECT_EQ(NameOf(dropdown->m_OpenList), "Dropdown List");
    ASSERT_EQ(dropdown->m_Rows->get_Count(), 3);
    Lines names;
    for (int32_t i = 0; i < 3; ++i)
        names.push_back(NameOf(RowAt(i)->get_gameObject()));
    EXPECT_EQ(names, (Lines{"Row 0: Option A", "Row 1: Option B", "Row 2: Option C"}));
    EXPECT_FALSE(RowAt(0)->m_Toggle->get_isOn());
    EXPECT_TRUE(RowAt(1)->m_Toggle->get_isOn());
    EXPECT_EQ(system->get_selection(), RowAt(1)->get_gameObject()) << "navigation starts on the selected option";
    EXPECT_EQ(LabelOf(RowAt(2)->m_LabelText), "Option C");

    // The template's content is 28 high around a 20-high row: three rows make 3 x 20 + 8, and the
    // 150-high list shrinks to that.
    Ref<RectTransform> content = mr::Cast<RectTransform>(RowAt(0)->m_RowRect->get_parent());
    EXPECT_FLOAT_EQ(content->get_rect().m_Height, 68.0f);
    EXPECT_FLOAT_EQ(RectOfObject(dropdown->m_OpenList)->get_rect().m_Height, 68.0f);
    // The heights are those of the row centres above the content's bottom. The spare 8 units split
    // into 4 below and 4 above, so row 2 sits at 4 + 10 = 14, and each row above it is 20 higher.
    // Row 0 ends at 64, 4 below the top at 68.
    const float expectedY[] = {54.0f, 34.0f, 14.0f};
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(RowAt(i)->m_RowRect->get_anchoredPosition().y, expectedY[i]) << "row 0 highest, " << i;

    Navigation first = RowAt(0)->m_Toggle->get_navigation();
    Navigation middle = RowAt(1)->m_Toggle->get_navigation();
    EXPECT_EQ(middle.m_Mode, NavigationMode::Explicit);
    // Neighbouring rows are linked both ways: down and right lead to the next row, up to the one
    // before. The first row has none before it, so its upward link stays as copied from the
    // template, which is empty.
    EXPECT_EQ(first.m_SelectOnDown, Ref<Selectable>(RowAt(1)->m_Toggle));
    EXPECT_EQ(middle.m_SelectOnUp, Ref<Selectable>(RowAt(0)->m_Toggle));
    EXPECT_EQ(middle.m_SelectOnRight, Ref<Selectable>(RowAt(2)->m_Toggle));
    EXPECT_FALSE(first.m_SelectOnUp) << "the template's own link";

    Ref<OrvixEngine::CanvasGroup> group = dropdown->m_OpenList->GetComponentOf<OrvixEngine::CanvasGroup>();
    EXPECT_LT(group->get_alpha(), 0.5f) << "fading in";
    // The fade advances when a frame steps the coroutines, so the time is carried past its end
    // frame by frame.
    Frame(1.1);
    Frame(1.3);
    EXPECT_FLOAT_EQ(group->get_alpha(), 1.0f);
    ASSERT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher));
    EXPECT_EQ(dropdown->m_ClickCatcher->GetComponentOf<OrvixEngine::Canvas>()->get_sortingOrder(), 29999) << "just below the list";
    EXPECT_FALSE(dropdown->get_listTemplate()->get_gameObject()->get_activeSelf());

    // A mouse resting on the first row moves the keyboard selection there without a press.
    input->mousePresent = true;
    // With its bottom at 319 and a height of 68 the list spans 319 to 387, and row 0 is centred 54
    // above the bottom, at 373. The selection has to move there from row 1.
    input->mouse = Vector2{400, 373};
    Frame(1.4);
    EXPECT_EQ(system->get_selection(), RowAt(0)->get_gameObject()) << "hovering selects the row";
}

TEST_F(DropdownTest, ATappedRowIsChosenAndTheListGoesAfterItsFadeOut)
{
    Tap(400, 400, 1.0);
    // This frame lets the fade in run out, so the choice is made on a list that is fully open.
    Frame(1.3);
    Tap(400, 333, 2.0); // row 2, 14 units above the list's bottom at 319
    EXPECT_EQ(dropdown->get_selectedIndex(), 2);
    EXPECT_EQ(s_Journal, (Lines{"selected 2"}));
    EXPECT_EQ(LabelOf(dropdown->get_captionLabel()), "Option C");
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher));
    EXPECT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList)) << "still fading out";
    EXPECT_EQ(system->get_selection(), dropdown->get_gameObject());

    // The old list still exists while it fades, and an opening is ignored for as long as it does.
    // The absent click catcher shows that nothing was opened.
    dropdown->OpenList();
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher)) << "no opening while closing";
    // The close began at 2.01, so at 2.1 only 0.09 s have passed and the list remains. At 2.2 it
    // is 0.19 s, and the frame at 2.3 leaves the expired wait time to be acted on before the
    // check.
    Frame(2.1);
    EXPECT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
    Frame(2.2);
    Frame(2.3);
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList)) << "destroyed 0.15 s of real time after the close";
    EXPECT_EQ(dropdown->m_Rows->get_Count(), 0);

    s_Journal.clear();
    Tap(400, 400, 3.0);
    ASSERT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
    Frame(3.3);
    Tap(400, 333, 4.0); // the selected row again: its toggle goes off, is switched back on, and nothing changes
    // The row can still be read here because the list is only fading out; its rows go when the
    // list is destroyed.
    EXPECT_TRUE(RowAt(2)->m_Toggle->get_isOn());
    EXPECT_TRUE(s_Journal.empty());
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher));
    Frame(4.2);
    Frame(4.3);
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
}

TEST_F(DropdownTest, ATapBesideTheListClosesItAndReachesNothingBelow)
{
    Ref<Swatch> face = MakeSwatch(scene, "Under", canvas->get_gameObject(), 50, 50, 100, 100);
    Ref<Button> under = UIScene::Add<Button>(face->get_gameObject());
    under->get_onClick()->AddListener(ClickEvent::Action::Create([] { s_Journal.push_back("under clicked"); }));
    // This first tap proves that the button can be hit at this point. The silence of the same tap
    // later is then the work of the click catcher and not of a badly placed button.
    Tap(100, 100, 0.5);
    EXPECT_EQ(s_Journal, (Lines{"under clicked"}));
    s_Journal.clear();

    Tap(400, 400, 1.0);
    Frame(1.3);
    Tap(100, 100, 2.0);
    EXPECT_TRUE(s_Journal.empty()) << "the click catcher took the tap";
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher));
    EXPECT_EQ(dropdown->get_selectedIndex(), 0);

    // The close of 2.01 has run its 0.15 s by now, so the next tap can open a new list.
    Frame(2.3);
    Tap(400, 400, 3.0);
    ASSERT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList));
    // The row's cancel handler works without event data, so the test calls it directly with null.
    RowAt(1)->ReceiveCancel(nullptr);
    EXPECT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_ClickCatcher)) << "cancel on a row closes the list";
}

TEST_F(DropdownTest, AListThatWouldLeaveTheCanvasIsMirrored)
{
    const struct
    {
        const char* name;
        Vector2 at;
        // A list opened with the dropdown's centre at height 400 spans 387 down to 319, so it
        // starts 13 below the centre. At an offset of -250 the centre is at height 50: the list
        // would reach from 37 down to -31 and leave the canvas. Only then is it mirrored on y. The
        // x axis is decided separately.
        bool flipX, flipY;
    } cases[] = {
        {"inside", {0, 100}, false, false},
        {"below the bottom", {0, -250}, false, true},
        {"past the right edge", {350, 100}, true, false},
        {"both", {-350, -250}, true, true},
    };
    // A pivot at the left edge shows a mirror on x; the list still spans the dropdown's width.
    dropdown->get_listTemplate()->set_pivot(Vector2{0.0f, 1.0f});
    double t = 1.0;
    for (const auto& c : cases)
    {
        RectOfObject(dropdown->get_gameObject())->set_anchoredPosition(c.at);
        dropdown->OpenList();
        ASSERT_TRUE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList)) << c.name;
        Ref<RectTransform> list = RectOfObject(dropdown->m_OpenList);
        // Mirroring on y turns a pivot of 1 into 0, an anchor of 0 into 1 and an offset of 2 into
        // -2. The list that hung from the dropdown's lower edge then stands on its upper edge,
        // still overlapping it by 2 units.
        EXPECT_FLOAT_EQ(list->get_pivot().y, c.flipY ? 0.0f : 1.0f) << c.name;
        EXPECT_FLOAT_EQ(list->get_anchoredPosition().y, c.flipY ? -2.0f : 2.0f) << c.name;
        EXPECT_FLOAT_EQ(list->get_anchorMin().y, c.flipY ? 1.0f : 0.0f) << c.name;
        EXPECT_FLOAT_EQ(list->get_anchorMin().x, 0.0f) << c.name << ": a stretched range mirrors onto itself";
        EXPECT_FLOAT_EQ(list->get_pivot().x, c.flipX ? 1.0f : 0.0f) << c.name;
        dropdown->CloseList();
        // Two frames of 0.2 s outlast the 0.15 s of the delayed close. The old list has to be gone
        // before the next case, since an opening does nothing while one exists.
        Frame(t += 0.2);
        Frame(t += 0.2);
        ASSERT_FALSE(OrvixEngine::Object::op_Implicit(dropdown->m_OpenList)) << c.name;
    }
}
} // namespace

// A dropdown's wake-up is its own: it does not take the graphic beside it as its target the way a plain
// selectable does, and it hides its list template.
TEST_F(DropdownTest, WakingTakesNoTargetGraphicAndHidesTheTemplate)
{
    Ref<GameObject> go = DefaultControlFactory::NewChildObject("Bare", canvas->get_gameObject());
    Ref<Image> face = go->AddComponentOf<Image>();
    Ref<GameObject> list = DefaultControlFactory::NewChildObject("List", go);
    // The object is inactive while the dropdown is added and given its template, which holds the
    // wake-up back until both are in place. Switching the object on then runs it.
    go->SetActive(false);
    Ref<Dropdown> bare = go->AddComponentOf<Dropdown>();
    bare->m_ListTemplate = RectOfObject(list);
    go->SetActive(true);
    EXPECT_FALSE(Exists(bare->get_targetGraphic()));
    EXPECT_FALSE(list->get_activeSelf());
    // The object is active now, so this component wakes as soon as it is added and takes the image
    // beside it.
    Ref<Selectable> plain = go->AddComponentOf<Selectable>();
    EXPECT_EQ(plain->get_targetGraphic(), Ref<Graphic>(face)) << "the plain selectable beside it does";
}

// Scripts build options through any of the record's four constructors.
TEST(DropdownOption, EveryConstructorIsDescribed)
{
    std::vector<std::string> found;
    for (const mr::Method& method : mr::ClassOf<Dropdown::DropdownOption>::Get()->methods)
        if (method.name == ".ctor")
        {
            std::string parameters;
            // The parameter types are joined with commas, so the constructor without parameters
            // becomes an empty string.
            for (const mr::MethodParameter& parameter : method.parameters)
                parameters += (parameters.empty() ? "" : ",") + parameter.typeClass->GetFullName();
            found.push_back(parameters);
        }
    // Sorting makes the comparison independent of the order in which the constructors are
    // described.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"", "OrvixEngine.Sprite", "System.String", "System.String,OrvixEngine.Sprite"}));
}

// A script names the option records, the selection event and the row component (the parameter of the row
// hooks it may override) through the dropdown.
TEST(DropdownOption, TheDropdownsRecordsAndRowAreNestedInIt)
{
    mr::Class* dropdown = Dropdown::StaticClass();
    for (const char* name : {"DropdownOption", "DropdownOptionList", "DropdownSelectionEvent", "DropdownRow"})
    {
        mr::Class* nested = dropdown->FindNestedClass(name);
        ASSERT_NE(nested, nullptr) << name;
        EXPECT_EQ(nested->declaringClass, dropdown) << name;
    }
    // Looking the row up by name must give the class itself, not a second description that happens
    // to share the name.
    EXPECT_EQ(dropdown->FindNestedClass("DropdownRow"), Row::StaticClass());
}

// The delayed close waits on the engine's real-time wait; its iterator cannot be reset.
TEST_F(DropdownTest, TheDelayedCloseWaitsOnRealTime)
{
    // The iterator is driven by hand and not as a coroutine, so the test can look at what it
    // yields.
    Ref<System::Collections::IEnumerator> close = dropdown->DestroyListAfter(0.15f);
    ASSERT_TRUE(close->MoveNext());
    Ref<OrvixEngine::WaitForRealtimeSeconds> wait = mr::As<OrvixEngine::WaitForRealtimeSeconds>(close->get_Current());
    ASSERT_TRUE(wait);
    // The clock has not moved since the setup's frame at 0, so the 0.15 s cannot have passed and
    // the wait must still hold.
    EXPECT_TRUE(wait->get_keepWaiting());
    EXPECT_EQ(RaisedBy([&] { close->Reset(); }).type, "System.NotSupportedException");
    mr::Cast<System::IDisposable>(close)->Dispose();
    EXPECT_FALSE(close->MoveNext()) << "disposing ends it";
}
} // namespace UITests
