// Buttons on a real canvas: taps and clicks reach them through the graphic raycaster and the standalone
// module, submits click and show the pressed look, and selectables find their neighbours.
#include <gtest/gtest.h>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/EventSystem/Tests/CanvasScene.h"
#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Layout/Tests/LayoutScene.h"
#include "Managed/UI/Raycasting/GraphicRaycaster.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Sprites/Sprite.h"

namespace UITests
{
using OrvixEngine::TouchPhase;
using OrvixEngine::Events::StoredCall;
using OrvixEngine::Events::StoredCallMode;
using OrvixEngine::Events::StoredCallState;

// What a button's stored call runs.
class ClickListener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ClickListener, OrvixEngine::MonoBehaviour)
    int32_t clicks;
    Ref<Selectable> turnOff; // made not interactable by the click
    void OnClicked()
    {
        // Counted before the button is turned off, so the click that disables it is included.
        ++clicks;
        if (turnOff)
            turnOff->set_interactable(false);
    }
};

// Journals the state transitions of the button.
class JournalButton : public Button
{
    MR_CLASS(JournalButton, Button)
    void DoStateTransition(SelectionState state, bool instant) override
    {
        // Indexed by the number of the state, so the order has to follow SelectionState.
        static const char* const kNames[] = {"normal", "highlighted", "pressed", "disabled"};
        // Written before the base class acts, and for each call, even one that repeats the current
        // state.
        s_Journal.push_back(kNames[static_cast<int32_t>(state)]);
        Super::DoStateTransition(state, instant);
    }
};

MR_DESCRIBE(ClickListener, "TestScripts.dll", "UITests")
{
    MR_FIELD(clicks);
    MR_FIELD(turnOff);
    MR_CTOR();
    // The stored call names its method by the string "OnClicked", so the method has to be
    // described under that name.
    MR_METHOD(OnClicked);
}
MR_DESCRIBE(JournalButton, "TestScripts.dll", "UITests")
{
    MR_CTOR();
    MR_VIRTUAL(DoStateTransition);
}

namespace
{
typedef std::vector<std::string> Lines;

// An overlay canvas with a graphic raycaster, an event system reading scripted input, and a 100 x 100
// button at (400, 300) whose click event calls a listener's method.
class ButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Ref<GameObject> go = scene.Make("EventSystem");
        system = UIScene::Add<EventSystem>(go);
        EventSystem::set_currentSystem(system);
        input = UIScene::Add<ScriptedInput>(go);
        module = UIScene::Add<StandaloneInputModule>(go);
        // The module reads the scripted touches and mouse in place of the real devices; set before
        // the first frame runs.
        module->m_InputReplacement = input;
        canvas = MakeCanvas(scene, "HUD");
        NativeCanvas(canvas).SetRenderMode(0);
        UIScene::Add<GraphicRaycaster>(canvas->get_gameObject());
        // The point is the lower left corner: the button covers x 400 to 500 and y 300 to 400,
        // with its centre at (450, 350).
        button = MakeButton("OK", 400, 300);
        listener = UIScene::Add<ClickListener>(button->get_gameObject());
        // Builds by hand the kind of call a scene would store with the button: a target, a method
        // name and no argument.
        Ref<StoredCall> call = mr::New<StoredCall>();
        call->m_Target = listener;
        call->m_MethodName = mr::Str("OnClicked");
        call->m_Mode = StoredCallMode::NoArgument;
        call->m_CallState = StoredCallState::OnRuntime;
        button->get_onClick()->m_PersistentCalls->m_Calls->Add(call);
        Frame(); // activates the module
        // Adding and enabling the button may already have journalled transitions; tests start from
        // an empty journal.
        s_Journal.clear();
    }
    Ref<JournalButton> MakeButton(const char* name, float x, float y)
    {
        // The swatch is both the graphic a raycast can hit and the one the button tints.
        Ref<Swatch> face = MakeSwatch(scene, name, canvas->get_gameObject(), x, y, 100, 100);
        Ref<JournalButton> made = UIScene::Add<JournalButton>(face->get_gameObject());
        made->set_targetGraphic(face);
        return made;
    }
    // The canvases are drawn first, so the raycast made by the event system's update meets
    // graphics that are up to date.
    void Frame()
    {
        DrawCanvases();
        system->Update();
    }
    // Three frames: the finger goes down, lifts, and is gone. The list is cleared because an ended
    // touch left in it would be reported again.
    void Tap(float x, float y)
    {
        input->SetTouch(0, TouchPhase::Began, x, y);
        Frame();
        input->SetTouch(0, TouchPhase::Ended, x, y);
        Frame();
        input->touches->Clear();
        Frame();
    }
    void Click(int32_t mouseButton, float x, float y)
    {
        input->mousePresent = true;
        input->mouse = Vector2{x, y};
        // The button fields are bit masks: the left button 0 gives 1, the right button 1 gives 2.
        input->buttonDown = input->buttonHeld = 1 << mouseButton;
        Frame();
        input->buttonDown = input->buttonHeld = 0;
        input->buttonUp = 1 << mouseButton;
        Frame();
        // Cleared without another frame, so the next frame a test runs does not see a second
        // release.
        input->buttonUp = 0;
    }
    UIScene scene;
    ScriptedClock clock;
    Ref<EventSystem> system;
    Ref<ScriptedInput> input;
    Ref<StandaloneInputModule> module;
    Ref<OrvixEngine::Canvas> canvas;
    Ref<JournalButton> button;
    Ref<ClickListener> listener;
};

TEST_F(ButtonTest, OnlyALeftClickOrATapOnAnInteractableButtonCallsItsListener)
{
    enum How
    {
        TapIt,
        LeftClick,
        RightClick
    };
    struct Case
    {
        const char* name;
        How how;
        float x, y;
        bool interactable;
        int32_t clicks;
    };
    // The points follow from the button's square: 550 lies 50 to the right of its edge at 500,
    // while (420, 310) is inside but off the centre.
    const Case cases[] = {
        {"a tap at the centre", TapIt, 450, 350, true, 1},
        {"a tap beside the button", TapIt, 550, 350, true, 0},
        {"a left click", LeftClick, 420, 310, true, 1},
        {"a right click", RightClick, 420, 310, true, 0},
        {"a tap on a button that is not interactable", TapIt, 450, 350, false, 0},
        {"a left click on a button that is not interactable", LeftClick, 450, 350, false, 0},
    };
    for (const Case& c : cases)
    {
        // All cases share one fixture, so the count and the interactable flag are set anew for
        // each.
        listener->clicks = 0;
        button->set_interactable(c.interactable);
        if (c.how == TapIt)
            Tap(c.x, c.y);
        else
            Click(c.how == LeftClick ? 0 : 1, c.x, c.y);
        EXPECT_EQ(listener->clicks, c.clicks) << c.name;
    }
}

TEST_F(ButtonTest, ATapPressesTheButtonAndTheSelectionItLeavesKeepsItHighlighted)
{
    // Spelled out instead of calling Tap, because the pressed state has to be looked at between
    // the touch and its release.
    input->SetTouch(0, TouchPhase::Began, 450, 350);
    Frame();
    EXPECT_EQ(button->get_currentSelectionState(), SelectionState::Pressed);
    EXPECT_TRUE(button->get_isPointerDown());
    input->SetTouch(0, TouchPhase::Ended, 450, 350);
    Frame();
    EXPECT_EQ(NameOf(system->get_selection()), "OK");
    EXPECT_EQ(button->get_currentSelectionState(), SelectionState::Highlighted) << "selected after the pointer left";
    EXPECT_EQ(listener->clicks, 1);
}

TEST_F(ButtonTest, ASubmitClicksAndAZeroFadeEndsThePressedLookAtOnce)
{
    system->Select(button->get_gameObject());
    // The colours are changed in a local value and handed back with set_colors, which is what
    // makes the button use them.
    TransitionColors colors = button->get_colors();
    colors.m_FadeDuration = 0.0f;
    button->set_colors(colors);
    // Selecting and setting colours can cause transitions of their own; only those of the submit
    // are to be compared.
    s_Journal.clear();
    button->ReceiveSubmit(system->SelectionEventRecord());
    EXPECT_EQ(listener->clicks, 1);
    // No frame is run after the submit, so both transitions must have happened within the call. It
    // ends highlighted, not normal, because the button is still selected.
    EXPECT_EQ(s_Journal, (Lines{"pressed", "highlighted"}));
}

// The pressed look of a submit lasts the fade time in real time, also with the game paused by a time scale
// of 0; a listener that turns the button off leaves it without one.
TEST_F(ButtonTest, ASubmitHoldsThePressedLookForTheFadeInRealTimeUnlessAListenerTurnsItOff)
{
    // The held look ends in a coroutine, which this helper steps by hand.
    LayoutTests::CoroutineFrames frames;
    system->Select(button->get_gameObject());
    // Scaled time now stands still, so a wait counted in it would never end.
    GetTimeManager().SetTimeScale(0.0f);
    clock.Set(10.0);
    clock.Set(10.01); // the first step adds this frame's 0.01 s
    s_Journal.clear();
    button->ReceiveSubmit(system->SelectionEventRecord());
    EXPECT_EQ(listener->clicks, 1);
    // With the 0.01 s from the submit, these steps bring the wait to 0.05 s and 0.09 s, both short
    // of the fade.
    for (double at : {10.05, 10.09})
    {
        clock.Set(at);
        frames.Step();
    }
    EXPECT_EQ(s_Journal, (Lines{"pressed"})) << "0.09 s of the 0.1 s fade have passed";
    // The wait passes 0.1 s at 10.2. The further step at 10.21 lets a wait that adds time in one
    // step and tests it in the next come to its end.
    clock.Set(10.2);
    frames.Step();
    clock.Set(10.21);
    frames.Step();
    EXPECT_EQ(s_Journal, (Lines{"pressed", "highlighted"}));

    // The listener now disables the button from inside the click.
    listener->turnOff = button;
    s_Journal.clear();
    button->ReceiveSubmit(system->SelectionEventRecord());
    EXPECT_EQ(listener->clicks, 2);
    // The click counted, yet no pressed entry appears: the listeners run before the pressed look
    // is shown, and a button that is off by then skips it.
    EXPECT_EQ(s_Journal, (Lines{"disabled"}));
    listener->turnOff = nullptr;
}

TEST_F(ButtonTest, TurningInteractableOffDropsTheSelectionAndShowsDisabled)
{
    system->Select(button->get_gameObject());
    ASSERT_TRUE(button->get_hasSelection());
    s_Journal.clear();
    button->set_interactable(false);
    EXPECT_EQ(NameOf(system->get_selection()), "none");
    EXPECT_FALSE(button->get_hasSelection());
    // Calling back() on an empty journal would be undefined, so the test stops here if nothing was
    // written.
    ASSERT_FALSE(s_Journal.empty());
    EXPECT_EQ(s_Journal.back(), "disabled");
    // A submit sent straight to the disabled button must not reach the listener either.
    button->ReceiveSubmit(system->SelectionEventRecord());
    EXPECT_EQ(listener->clicks, 0);
}

TEST_F(ButtonTest, NeighboursComeFromTheModeOfTheNavigation)
{
    // Both stand in the button's row, 20 and 200 to the right of its edge at 500, so a search to
    // the right has a nearer and a farther candidate. The third button lies straight above, from y
    // 450.
    Ref<JournalButton> near = MakeButton("Near", 520, 300);
    Ref<JournalButton> far = MakeButton("Far", 700, 300);
    MakeButton("Above", 400, 450);
    DrawCanvases();
    struct Case
    {
        const char* name;
        NavigationMode mode;
        const char* right;
        const char* up;
    };
    const Case cases[] = {
        {"automatic", NavigationMode::Automatic, "Near", "Above"},
        {"horizontal only", NavigationMode::Horizontal, "Near", "none"},
        {"vertical only", NavigationMode::Vertical, "none", "Above"},
        {"none", NavigationMode::None, "none", "none"},
        {"explicit", NavigationMode::Explicit, "Far", "none"},
    };
    for (const Case& c : cases)
    {
        Navigation navigation = Navigation::get_defaultNavigation();
        navigation.m_Mode = c.mode;
        // The explicit neighbour is set in every case, so a mode that wrongly used it would answer
        // "Far". No upper one is set, which is why explicit navigation finds none above.
        navigation.m_SelectOnRight = far;
        button->set_navigation(navigation);
        // Turns a missing neighbour into "none", so that the table can hold plain strings.
        auto name = [](Ref<Selectable> s) { return Exists(s) ? NameOf(s->get_gameObject()) : std::string("none"); };
        EXPECT_EQ(name(button->FindSelectableOnRight()), c.right) << c.name;
        EXPECT_EQ(name(button->FindSelectableOnUp()), c.up) << c.name;
    }
    near->set_interactable(false);
    button->set_navigation(Navigation::get_defaultNavigation());
    EXPECT_EQ(NameOf(button->FindSelectableOnRight()->get_gameObject()), "Far") << "the search passes over what is not interactable";
}

TEST_F(ButtonTest, ASpriteSwapShowsTheStateSpriteOnAnImageTarget)
{
    Ref<GameObject> go = button->get_gameObject();
    // Removed at once, not at the end of the frame, so that the image added next takes over as the
    // graphic on this object.
    OrvixEngine::Object::DestroyImmediate(go->GetComponent(Swatch::StaticClass()->GetTypeObject()));
    Ref<Image> image = UIScene::Add<Image>(go);
    // Makes a bare native sprite and wraps it in its managed object; the test needs the sprites
    // only to tell them apart.
    auto makeSprite = [] { return Ref<OrvixEngine::Sprite>(static_cast<OrvixEngine::Sprite*>(ScriptingObjectForNative(ObjectProduce<::Sprite>()))); };
    Ref<OrvixEngine::Sprite> normal = makeSprite();
    Ref<OrvixEngine::Sprite> pressed = makeSprite();
    image->set_sourceSprite(normal);
    // The image of a button is its target graphic seen as an Image, as the next check and the last
    // one show.
    button->set_image(image);
    EXPECT_EQ(button->get_targetGraphic(), image);
    // Only the pressed sprite is filled in; the other states have none to swap to.
    SpriteState sprites{};
    sprites.m_PressedSprite = pressed;
    button->set_spriteState(sprites);
    button->set_transition(Transition::SpriteSwap);

    input->SetTouch(0, TouchPhase::Began, 450, 350);
    Frame();
    EXPECT_EQ(image->get_shownSprite(), pressed);
    // The finger is still down, so the button goes from pressed straight to disabled and the
    // swapped sprite has to be taken off.
    button->set_interactable(false);
    EXPECT_EQ(image->get_shownSprite(), normal) << "no disabled sprite: the image's own shows";
    button->set_targetGraphic(nullptr);
    EXPECT_FALSE(button->get_image());
    // The sprites were produced by hand and are not objects of the scene, so the test destroys
    // them itself.
    OrvixEngine::Object::DestroyImmediate(normal);
    OrvixEngine::Object::DestroyImmediate(pressed);
}
} // namespace
} // namespace UITests
