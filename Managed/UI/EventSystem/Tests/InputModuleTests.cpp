// The input modules: hover bookkeeping, taps, clicks and their tally, drags and drops, the mouse, and
// navigation repeat, on scripted input through the event system.
#include <gtest/gtest.h>

#include <cmath>

#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace UITests
{
using OrvixEngine::TouchPhase;

// Journals "object:kind" for every pointer kind it implements; which ones is chosen by the class.
class PointerJournal : public UIComponent,
                       public IPointerEnterReceiver,
                       public IPointerExitReceiver,
                       public IPointerDownReceiver,
                       public IPointerUpReceiver,
                       public IPointerClickReceiver
{
    // Lines go to the shared s_Journal in the order the calls arrive, so the tests check the order
    // between objects as well as which calls came.
    MR_CLASS(PointerJournal, UIComponent)
    void Note(const char* kind) { s_Journal.push_back(NameOf(get_gameObject()) + ":" + kind); }
    void ReceivePointerEnter(Ref<PointerEventRecord>) override { Note("enter"); }
    void ReceivePointerExit(Ref<PointerEventRecord>) override { Note("exit"); }
    void ReceivePointerDown(Ref<PointerEventRecord>) override { Note("down"); }
    void ReceivePointerUp(Ref<PointerEventRecord>) override { Note("up"); }
    void ReceivePointerClick(Ref<PointerEventRecord> record) override
    {
        Note("click");
        lastTally = record->clickTally;
    }
    // Taken from the record of the latest click. It is written on click, not on press, so a test
    // reads it after the release frame.
    int32_t lastTally;
};

// Has no down receiver, so a press has to be resolved through its click receiver, and hovering
// over it leaves no line in the journal.
class ClickOnly : public UIComponent, public IPointerClickReceiver
{
    MR_CLASS(ClickOnly, UIComponent)
    void ReceivePointerClick(Ref<PointerEventRecord>) override { s_Journal.push_back(NameOf(get_gameObject()) + ":click"); }
};

// Takes the drag kinds but neither down nor click, so the object pressed and the object dragged
// can differ, as Item and List do in the drag test.
class DragJournal : public UIComponent, public IDragCandidateReceiver, public IBeginDragReceiver, public IDragReceiver, public IEndDragReceiver
{
    MR_CLASS(DragJournal, UIComponent)
    void Note(const char* kind) { s_Journal.push_back(NameOf(get_gameObject()) + ":" + kind); }
    void ReceiveDragCandidate(Ref<PointerEventRecord>) override { Note("candidate"); }
    void ReceiveBeginDrag(Ref<PointerEventRecord>) override { Note("begin"); }
    void ReceiveDrag(Ref<PointerEventRecord>) override { Note("drag"); }
    void ReceiveEndDrag(Ref<PointerEventRecord>) override { Note("end"); }
};

class DropJournal : public UIComponent, public IDropReceiver
{
    MR_CLASS(DropJournal, UIComponent)
    void ReceiveDrop(Ref<PointerEventRecord>) override { s_Journal.push_back(NameOf(get_gameObject()) + ":drop"); }
};

// Writes one bare line per move, so the size of the journal is the number of moves sent so far.
class MoveJournal : public UIComponent, public IMoveReceiver
{
    MR_CLASS(MoveJournal, UIComponent)
    void ReceiveMove(Ref<MoveEventRecord>) override { s_Journal.push_back("move"); }
};

// Passed over by the input source search: only the plain source is the default.
class OtherInput : public InputSource
{
    MR_CLASS(OtherInput, InputSource)
};

MR_DESCRIBE(PointerJournal, "TestScripts.dll", "UITests")
{
    // Repeats the receiver interfaces of the C++ base list; the two lists are written by hand and
    // have to be kept in step.
    b.Implements<IPointerEnterReceiver, IPointerExitReceiver, IPointerDownReceiver, IPointerUpReceiver, IPointerClickReceiver>();
    MR_FIELD(lastTally);
    MR_CTOR();
}
MR_DESCRIBE(ClickOnly, "TestScripts.dll", "UITests")
{
    b.Implements<IPointerClickReceiver>();
    MR_CTOR();
}
MR_DESCRIBE(DragJournal, "TestScripts.dll", "UITests")
{
    b.Implements<IDragCandidateReceiver, IBeginDragReceiver, IDragReceiver, IEndDragReceiver>();
    MR_CTOR();
}
MR_DESCRIBE(DropJournal, "TestScripts.dll", "UITests")
{
    b.Implements<IDropReceiver>();
    MR_CTOR();
}
MR_DESCRIBE(MoveJournal, "TestScripts.dll", "UITests")
{
    b.Implements<IMoveReceiver>();
    MR_CTOR();
}
MR_DESCRIBE(OtherInput, "TestScripts.dll", "UITests") { MR_CTOR(); }

namespace
{
// Uses inside EXPECT_EQ put Lines{...} in parentheses: the macro would otherwise split its
// arguments at the commas between the braces.
typedef std::vector<std::string> Lines;

// An event system with a standalone module on scripted input, and a raycaster over screen rectangles.
class ModuleTest : public ::testing::Test
{
protected:
    // The scripted source has to replace the module's input before the first Frame, or that frame
    // would read another source.
    void SetUp() override
    {
        Ref<GameObject> go = scene.Make("EventSystem");
        system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        input = UIScene::Add<ScriptedInput>(go);
        module = UIScene::Add<StandaloneInputModule>(go);
        module->m_InputReplacement = input;
        raycaster = UIScene::Add<RectRaycaster>(scene.Make("Raycaster"));
        Frame(); // activates the module
        // Drops whatever the activating frame wrote, so each test starts from an empty journal.
        s_Journal.clear();
    }
    // Runs one update of the event system. Zero or more seconds moves the clock first, so the
    // update sees the new time; the negative default leaves the clock where it was.
    void Frame(double seconds = -1.0)
    {
        if (seconds >= 0.0)
            clock.Set(seconds);
        system->Update();
    }
    // Shows finger 0 for exactly one frame. The list is cleared afterwards so that a later plain
    // Frame does not see the same touch again.
    void Touch(TouchPhase phase, float x, float y, double seconds = -1.0)
    {
        input->SetTouch(0, phase, x, y);
        Frame(seconds);
        input->touches->Clear();
    }
    // Declared first and so destroyed last: the clock has already put the previous time manager
    // back when the scene destroys its objects.
    UIScene scene;
    ScriptedClock clock;
    Ref<EventSystem> system;
    Ref<ScriptedInput> input;
    Ref<StandaloneInputModule> module;
    Ref<RectRaycaster> raycaster;
};

TEST_F(ModuleTest, ATapInOneFrameHoversPressesReleasesAndClicks)
{
    // Panel gets no rectangle, so the raycaster cannot hit it; its enter comes only from being the
    // parent of Button.
    Ref<GameObject> panel = scene.Make("Panel");
    Ref<GameObject> button = scene.Make("Button", panel);
    UIScene::Add<PointerJournal>(panel);
    UIScene::Add<PointerJournal>(button);
    raycaster->Place(button, 0, 0, 100, 100);

    Touch(TouchPhase::Ended, 50, 50); // a finger first seen ending: pressed and released at once
    // Exit goes upward from the hover target only to the nearest exit receiver.
    EXPECT_EQ(s_Journal, (Lines{"Button:enter", "Panel:enter", "Button:down", "Button:up", "Button:click", "Button:exit"}));
    EXPECT_FALSE(module->FindPointer(0)) << "the finger's record is forgotten";
}

TEST_F(ModuleTest, ATouchReadingThatIsNotANumberKeepsTheFingerWhereItWas)
{
    Ref<GameObject> button = scene.Make("Button");
    UIScene::Add<ClickOnly>(button);
    raycaster->Place(button, 0, 0, 100, 100);
    // Captures the log for the whole test, so the count below covers both broken readings, the
    // move and the end.
    LogCapture log;
    Touch(TouchPhase::Began, 10, 10);
    Touch(TouchPhase::Moved, NAN, 10);
    EXPECT_EQ(module->FindPointer(0)->screenPoint.x, 10.0f);
    // The point is still 10, 10 from the first touch, inside the button, so the release counts as
    // a click there.
    Touch(TouchPhase::Ended, INFINITY, NAN);
    EXPECT_EQ(s_Journal, (Lines{"Button:click"}));
    EXPECT_EQ(log.Count(), 1u) << "warned once";

    // A new finger that starts broken sits off screen and hits nothing.
    s_Journal.clear();
    // The ended touch dropped the record of finger 0, so this one has no earlier point to fall
    // back on. RectRaycaster rejects with < and >, which are false for NaN, so a NaN point handed
    // to it would hit the button and click; an empty journal shows that the point was replaced
    // first.
    Touch(TouchPhase::Began, NAN, NAN);
    Touch(TouchPhase::Ended, NAN, NAN);
    EXPECT_TRUE(s_Journal.empty());
}

TEST_F(ModuleTest, APressWithoutDownReceiverGoesToTheClickReceiver)
{
    Ref<GameObject> button = scene.Make("Button");
    Ref<GameObject> icon = scene.Make("Icon", button);
    UIScene::Add<ClickOnly>(button);
    raycaster->Place(icon, 0, 0, 100, 100);
    Touch(TouchPhase::Began, 10, 10);
    // Icon is what the ray hits but receives nothing, so the press climbs to Button, the nearest
    // object with a click receiver. The raw target keeps the object that was hit.
    EXPECT_EQ(NameOf(module->FindPointer(0)->get_pressTarget()), "Button");
    EXPECT_EQ(NameOf(module->FindPointer(0)->rawPressTarget), "Icon");
    Touch(TouchPhase::Ended, 10, 10);
    EXPECT_EQ(s_Journal, (Lines{"Button:click"}));
}

TEST_F(ModuleTest, MouseClicksCountWhilePressesFollowWithinAThirdOfASecond)
{
    input->mousePresent = true;
    input->mouse = Vector2{10, 10};
    Ref<GameObject> button = scene.Make("Button");
    Ref<PointerJournal> journal = UIScene::Add<PointerJournal>(button);
    raycaster->Place(button, 0, 0, 100, 100);
    // From press to press the gaps are 0.2, 0.25, 0.31 and 0.24 seconds. The tally grows across
    // 0.25 and starts over at 1 after 0.31, so the limit lies between those two.
    const std::pair<double, int32_t> presses[] = {{1.0, 1}, {1.2, 2}, {1.45, 3}, {1.76, 1}, {2.0, 2}};
    for (const auto& [at, tally] : presses)
    {
        // Bit 0 is mouse button 0. The scripted source never resets these masks itself, so each
        // one is cleared by hand before the next frame, or the press or release would be seen
        // twice.
        input->buttonDown = 1;
        Frame(at);
        input->buttonDown = 0;
        input->buttonUp = 1;
        Frame(at + 0.01);
        input->buttonUp = 0;
        EXPECT_EQ(journal->lastTally, tally) << "press at " << at;
    }
}

TEST_F(ModuleTest, DraggingPastTheThresholdBeginsADragAndDropsWhereReleased)
{
    Ref<GameObject> list = scene.Make("List");
    Ref<GameObject> item = scene.Make("Item", list);
    Ref<GameObject> bin = scene.Make("Bin");
    Ref<GameObject> binIcon = scene.Make("BinIcon", bin);
    UIScene::Add<DragJournal>(list);
    UIScene::Add<PointerJournal>(item);
    UIScene::Add<DropJournal>(bin);
    raycaster->Place(item, 0, 0, 100, 100);
    raycaster->Place(binIcon, 200, 0, 100, 100);

    Touch(TouchPhase::Began, 10, 10);
    // Item has no drag receiver, so the drag candidate is found on its parent, List.
    EXPECT_EQ(s_Journal, (Lines{"Item:enter", "Item:down", "List:candidate"}));
    s_Journal.clear();
    // Moves 3 and 3 from the press, a distance of about 4.24.
    Touch(TouchPhase::Moved, 13, 13);
    EXPECT_TRUE(s_Journal.empty()) << "short of the threshold";
    Touch(TouchPhase::Moved, 13, 14); // a distance of exactly 5 reaches it
    // Item gets its up as the drag starts, not when the finger lifts; the final journal therefore
    // holds neither an up nor a click for it.
    EXPECT_EQ(s_Journal, (Lines{"List:begin", "Item:up", "List:drag"}));
    s_Journal.clear();
    // Lands on BinIcon, which spans 200 to 300. The icon has no receiver, so the drop goes up to
    // Bin. The single drag line belongs to this move; the release at the same point adds only the
    // drop and the end.
    Touch(TouchPhase::Moved, 250, 50);
    Touch(TouchPhase::Ended, 250, 50);
    EXPECT_EQ(s_Journal, (Lines{"Item:exit", "List:drag", "Bin:drop", "List:end"})) << "no click after a drag";
}

TEST_F(ModuleTest, TheMouseHoverMovesBetweenSiblingsWithoutTouchingTheirParent)
{
    input->mousePresent = true;
    Ref<GameObject> parent = scene.Make("Parent");
    Ref<GameObject> left = scene.Make("Left", parent);
    Ref<GameObject> right = scene.Make("Right", parent);
    for (Ref<GameObject> go : {parent, left, right})
        UIScene::Add<PointerJournal>(go);
    raycaster->Place(left, 0, 0, 100, 100);
    // Rectangle edges count as inside, so starting at 100.5 keeps the siblings from sharing the
    // edge at 100.
    raycaster->Place(right, 100.5f, 0, 100, 100);

    input->mouse = Vector2{50, 50};
    Frame();
    EXPECT_EQ(s_Journal, (Lines{"Left:enter", "Parent:enter"}));
    s_Journal.clear();
    input->mouse = Vector2{150, 50};
    Frame();
    // Parent is above both siblings, so it stays hovered and gets neither an exit nor a second
    // enter.
    EXPECT_EQ(s_Journal, (Lines{"Left:exit", "Right:enter"}));
    s_Journal.clear();
    input->mouse = Vector2{500, 50};
    Frame();
    // Left has gone from the list and Right was added after Parent, so Parent exits first, the
    // reverse of the child-first order of entering.
    EXPECT_EQ(s_Journal, (Lines{"Parent:exit", "Right:exit"})) << "leaving every object exits the hovered list in its order";
    EXPECT_FALSE(system->IsPointerOverObject());

    // Touches present: the mouse is not processed that frame.
    s_Journal.clear();
    // This point would enter Left if the mouse were processed. The finger at 900, 900 hits
    // nothing, so an empty journal shows that the mouse was skipped.
    input->mouse = Vector2{50, 50};
    input->SetTouch(3, TouchPhase::Stationary, 900, 900);
    Frame();
    EXPECT_TRUE(s_Journal.empty());
}

TEST_F(ModuleTest, AMouseClickFollowsDownAndUpOverTheSameObject)
{
    input->mousePresent = true;
    Ref<GameObject> button = scene.Make("Button");
    UIScene::Add<PointerJournal>(button);
    raycaster->Place(button, 0, 0, 100, 100);
    input->mouse = Vector2{20, 20};
    input->buttonDown = 1;
    input->buttonHeld = 1;
    Frame();
    input->buttonDown = 0;
    input->buttonHeld = 0;
    input->buttonUp = 1;
    Frame();
    // For the mouse the press comes before the hover within a frame, so down precedes enter, the
    // opposite of a touch. No exit follows, as the mouse is still over the button.
    EXPECT_EQ(s_Journal, (Lines{"Button:down", "Button:enter", "Button:up", "Button:click"}));
}

TEST_F(ModuleTest, AHeldDirectionRepeatsAfterTheDelayThenAtTheRate)
{
    Ref<GameObject> selected = scene.Make("Selected");
    UIScene::Add<MoveJournal>(selected);
    // Moves are sent to the selected object, so without a selection the journal would stay empty.
    system->Select(selected);
    input->horizontal = 1.0f;
    // The second value is the total so far. The first move goes at once; 10.5 is exactly 0.5 later
    // and still too early, 10.51 passes the delay. After that a gap of 0.09 is too short and 0.11
    // is enough.
    const std::pair<double, size_t> frames[] = {{10.0, 1}, {10.3, 1}, {10.5, 1}, {10.51, 2}, {10.6, 2}, {10.62, 3}, {10.73, 4}};
    for (const auto& [at, moves] : frames)
    {
        Frame(at);
        EXPECT_EQ(s_Journal.size(), moves) << "at " << at;
    }
    // Letting go resets the repeat: after the rate interval the next move goes, then the delay applies again.
    input->horizontal = 0.0f;
    Frame(10.74);
    input->horizontal = 1.0f;
    // The last move went at 10.73: 10.8 is 0.07 later and waits, 10.84 is 0.11 later and moves.
    // From there 11.3 is 0.46 later, short of the delay, and 11.35 is 0.51 later.
    const std::pair<double, size_t> again[] = {{10.8, 4}, {10.84, 5}, {11.3, 5}, {11.35, 6}};
    for (const auto& [at, moves] : again)
    {
        Frame(at);
        EXPECT_EQ(s_Journal.size(), moves) << "at " << at;
    }
}

TEST(InputModuleHelpers, DirectionsAndThresholds)
{
    struct Case
    {
        float x, y;
        NavigationDirection expected;
    };
    // The dead zone applies to the length of the vector, not to one axis: 0.5, 0.5 is about 0.71
    // long and counts, 0.4, 0.4 is about 0.57 and does not. Equal axes resolve to the vertical
    // one.
    const Case cases[] = {
        {0.5f, 0.5f, NavigationDirection::Up},
        {0.4f, 0.4f, NavigationDirection::None},
        {-0.7f, 0.1f, NavigationDirection::Left},
        {0.7f, -0.1f, NavigationDirection::Right},
        {0.1f, -0.7f, NavigationDirection::Down},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InputModuleBase::ClassifyDirection(c.x, c.y), c.expected) << c.x << ", " << c.y;
    EXPECT_TRUE(PointerInputModuleBase::DragThresholdReached(Vector2{0, 0}, Vector2{3, 4}, 5.0f, true));
    // A distance of about 4.92, just short of 5.
    EXPECT_FALSE(PointerInputModuleBase::DragThresholdReached(Vector2{0, 0}, Vector2{3, 3.9f}, 5.0f, true));
    // With the last argument false the threshold is ignored, so even 0.1 counts.
    EXPECT_TRUE(PointerInputModuleBase::DragThresholdReached(Vector2{0, 0}, Vector2{0, 0.1f}, 5.0f, false));
}

TEST(InputModuleHelpers, TheDefaultSourceIsAPlainOneAddedBesideSubclasses)
{
    UIScene scene;
    Ref<GameObject> go = scene.Make("EventSystem");
    UIScene::Add<OtherInput>(go);
    Ref<StandaloneInputModule> module = UIScene::Add<StandaloneInputModule>(go);
    EXPECT_TRUE(go->GetComponentOf<EventSystem>()) << "the module requires its event system";
    Ref<InputSource> source = module->get_inputSource();
    ASSERT_TRUE(source);
    // Compares the exact class, since the OtherInput already on the object is an InputSource too
    // and would pass a looser test.
    EXPECT_EQ(source->GetClass(), InputSource::StaticClass());
    EXPECT_EQ(module->get_inputSource(), source) << "found once and kept";
}

// The obsolete text of a mark among the attributes, or null without one.
const System::ObsoleteAttribute* ObsoleteMark(const std::vector<mr::CustomAttribute>& attributes)
{
    // Attributes without a class getter are skipped, and the first one of exactly the obsolete
    // class is returned.
    for (const mr::CustomAttribute& a : attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
            return static_cast<System::ObsoleteAttribute*>(a.GetInstance());
    return nullptr;
}

// Scripts reach the pointer bookkeeping by name; the old names and the older touch module carry notes.
TEST(InputModuleHelpers, ScriptsReachThePointerCallsAndOldNamesCarryNotes)
{
    const mr::Class* pointer = mr::ManagedClassOf<PointerInputModuleBase>();
    EXPECT_TRUE(mr::ManagedClassOf<InputModuleBase>()->IsAbstract());
    EXPECT_TRUE(pointer->IsAbstract());
    EXPECT_FALSE(mr::ManagedClassOf<StandaloneInputModule>()->IsAbstract());
    for (const char* name : {"FindOrCreatePointer", "PrepareTouchRecord", "ProcessTouchPressRelease", "FindPointer", "ForgetPointer"})
        EXPECT_NE(pointer->FindMethod(name), nullptr) << name;

    const mr::Class* standalone = mr::ManagedClassOf<StandaloneInputModule>();
    const mr::Class* touch = mr::ManagedClassOf<TouchInputModule>();
    const struct
    {
        const mr::Class* klass;
        const char* name;
        const char* note; // null: no mark; empty: a mark whose wording is ours
    } rows[] = {
        {standalone, "get_legacyMode", "Mode is no longer needed on input module as it handles both mouse and keyboard simultaneously."},
        {standalone, "AutoSelectRequested", "This method is no longer checked, overriding it with return true does nothing!"},
        {standalone, "get_allowActivationOnMobileDevice", ""},
        {standalone, "set_allowActivationOnMobileDevice", ""},
        {standalone, "get_mouseFocusObject", ""},
        {standalone, "get_forceModuleActive", nullptr},
        {touch, "get_allowActivationOnStandalone", ""},
        {touch, "set_allowActivationOnStandalone", ""},
        {touch, "get_forceModuleActive", nullptr},
    };
    for (const auto& row : rows)
    {
        const mr::Method* method = row.klass->FindMethod(row.name);
        ASSERT_NE(method, nullptr) << row.name;
        const System::ObsoleteAttribute* mark = ObsoleteMark(method->attributes);
        // The mark has to be present exactly when the row has a note, so the null rows also check
        // that no mark is there.
        EXPECT_EQ(mark != nullptr, row.note != nullptr) << row.name;
        if (mark && row.note && *row.note)
        {
            EXPECT_EQ(const_cast<System::ObsoleteAttribute*>(mark)->get_Message()->ToUtf8(), row.note) << row.name;
        }
    }

    // The false argument leaves out inherited attributes, so the counts here and for
    // StandaloneInputModule cover marks on the class itself.
    Ref<System::Array<System::Object>> classMarks =
        mr::TypeObjectOf<TouchInputModule>()->GetCustomAttributes(mr::TypeObjectOf<System::ObsoleteAttribute>(), false);
    ASSERT_EQ(classMarks->get_Length(), 1);
    Ref<System::ObsoleteAttribute> mark = mr::As<System::ObsoleteAttribute>(Ref<System::Object>((*classMarks)[0]));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->get_Message()->ToUtf8(), "TouchInputModule is no longer required as Touch input is now handled in StandaloneInputModule.");
    EXPECT_EQ(mr::TypeObjectOf<StandaloneInputModule>()->GetCustomAttributes(mr::TypeObjectOf<System::ObsoleteAttribute>(), false)->get_Length(), 0);
}
} // namespace
} // namespace UITests
