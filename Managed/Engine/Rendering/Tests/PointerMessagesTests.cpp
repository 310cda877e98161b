// Pointer messages over one real camera on a 100 x 50 screen, the real input manager, and test natives for
// the ray casts (registered under their full names, so they stand in front of the engine's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Host/ManagedRuntime/Marshal.h"
#include "Managed/Engine/Rendering/PointerMessages.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace PointerMessagesTests
{
using mr::Ref;

// What the listeners heard, in order of arrival. Frame hands it out and empties it, so each
// expectation covers one frame.
std::vector<std::string> s_Heard;

// Records each pointer message as the object's name and a word, such as "ring down". The handlers
// must keep these exact names, since the messages are sent by name.
class Listener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Listener, OrvixEngine::MonoBehaviour)
    void Hear(const char* what) { s_Heard.push_back(get_gameObject()->get_name()->ToUtf8() + " " + what); }
    void OnMouseDown() { Hear("down"); }
    void OnMouseClick() { Hear("click"); }
    void OnMouseUp() { Hear("up"); }
    void OnMouseDrag() { Hear("drag"); }
    void OnMouseOver() { Hear("over"); }
    void OnMouseEnter() { Hear("enter"); }
    void OnMouseExit() { Hear("exit"); }
};
MR_DESCRIBE(Listener, "PointerMessagesTests.dll", "PointerMessagesTests")
{
    MR_CTOR();
    MR_METHOD(OnMouseDown);
    MR_METHOD(OnMouseClick);
    MR_METHOD(OnMouseUp);
    MR_METHOD(OnMouseDrag);
    MR_METHOD(OnMouseOver);
    MR_METHOD(OnMouseEnter);
    MR_METHOD(OnMouseExit);
}

// What the 3D cast finds; the 2D cast finds nothing.
ScriptingObjectPtr s_Under;
// Counts 3D casts only. Tests compare it before and after a frame to learn whether the camera was
// asked at all.
int s_Casts;
// The parameters follow the registered signature: camera, ray by address, distance and layer mask.
// All are ignored, so the answer does not depend on where the pointer is.
ScriptingObjectPtr RaycastTry(ScriptingObjectPtr, const void*, float, int32_t)
{
    ++s_Casts;
    return s_Under;
}
ScriptingObjectPtr RaycastTry2D(ScriptingObjectPtr, const void*, float, int32_t) { return nullptr; }

// A static object, so its constructor registers both natives before any test runs.
struct Registrar
{
    Registrar()
    {
        mr::RegisterInternalCall("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry(OrvixEngine.Camera,OrvixEngine.Ray&,System.Single,System.Int32)",
            mr::InternalCallEntryPoint<&RaycastTry>());
        mr::RegisterInternalCall("OrvixEngine.Camera::INTERNAL_CALL_RaycastTry2D(OrvixEngine.Camera,OrvixEngine.Ray&,System.Single,System.Int32)",
            mr::InternalCallEntryPoint<&RaycastTry2D>());
    }
} s_Registrar;

// Sets up the global state a pointer frame reads: screen size, input manager and one camera.
// TearDown undoes it, since other tests share these globals.
struct PointerMessages : ::testing::Test
{
    ScreenRecord saved;
    InputManager* input = nullptr;
    GameObject* camera = nullptr;
    std::vector<GameObject*> targets;

    void SetUp() override
    {
        // Copied before the size is overwritten, so that TearDown can put the whole record back.
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 100;
        GetScreenRecord().screenHeight = 50;
        CreateScreenManager();
        input = ObjectProduce<InputManager>();
        SetGameManager(kInputManagerSlot, input);
        const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
        camera = CreateGameObjectWithComponents("Camera", cameraClasses);
        s_Heard.clear();
        s_Under = nullptr;
        s_Casts = 0;
        // Forget what an earlier test left under the pointer.
        OrvixEngine::SendMouseEvents::SetMouseMoved();
        // The hits of the last frame are static and outlive a test. With the pointer marked as
        // used this frame casts nothing and so empties them; any exit message it causes is cleared
        // below.
        OrvixEngine::SendMouseEvents::DoSendMouseEvents(1);
        s_Heard.clear();
    }
    void TearDown() override
    {
        s_Under = nullptr;
        OrvixEngine::SendMouseEvents::SetMouseMoved();
        // Must run before the targets are destroyed, because the static hits may still refer to
        // them.
        OrvixEngine::SendMouseEvents::DoSendMouseEvents(1);
        for (GameObject* go : targets)
            DestroyObjectChecked(go, true);
        DestroyObjectChecked(camera, true);
        // The slot is emptied before the manager is freed, so it never points at freed memory.
        SetGameManager(kInputManagerSlot, nullptr);
        DestroyObjectAndFree(input);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    ScriptingObjectPtr Target(const char* name)
    {
        const char* const classes[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(script);
        // The native script is already on the object when its managed Listener is created, so the
        // handlers can reach their game object and its name.
        ScriptingCreateWrapperForNative(Listener::StaticClass(), script);
        targets.push_back(go);
        // Returns the game object, not the listener, because that is what a ray cast answers with.
        return ScriptingObjectForNative(go);
    }
    // One frame: the button's change (if any), the engine's call, the end of the frame.
    std::vector<std::string> Frame(int button = 0, float x = 50, float y = 25)
    {
        if (button != 0)
            input->SetKeyState(kMouseButtonKeyCode0, button > 0);
        // The default point, 50 by 25, is the centre of the screen.
        input->SetMousePosition(x, y);
        OrvixEngine::SendMouseEvents::DoSendMouseEvents(1);
        // Ends the press or release of this frame but keeps the button held, so the next Frame()
        // after Frame(+1) gives a drag and not a second down.
        input->ClearFrameState();
        std::vector<std::string> heard = s_Heard;
        s_Heard.clear();
        return heard;
    }
    typedef std::vector<std::string> Heard;
};

TEST_F(PointerMessages, ATapPressesDragsAndClicksTheObjectUnderThePointer)
{
    s_Under = Target("ring");
    // The press is told before the enter, even though the pointer arrives in this same frame.
    EXPECT_EQ(Frame(+1), (Heard{"ring down", "ring enter", "ring over"}));
    EXPECT_EQ(Frame(), (Heard{"ring drag", "ring over"}));
    // Released over the object that was pressed, so the click comes, ahead of the up.
    EXPECT_EQ(Frame(-1), (Heard{"ring click", "ring up", "ring over"}));
    EXPECT_EQ(Frame(), (Heard{"ring over"}));
    s_Under = nullptr;
    EXPECT_EQ(Frame(), (Heard{"ring exit"}));
}

TEST_F(PointerMessages, ReleasingOverAnotherObjectIsNoClick)
{
    ScriptingObjectPtr a = Target("a");
    ScriptingObjectPtr b = Target("b");
    s_Under = a;
    EXPECT_EQ(Frame(+1), (Heard{"a down", "a enter", "a over"}));
    s_Under = b;
    // The drag still goes to the pressed object a, although the pointer is over b. The exit from a
    // comes before the enter to b.
    EXPECT_EQ(Frame(), (Heard{"a drag", "a exit", "b enter", "b over"}));
    // The up also goes to a, and there is no click because b was not the one pressed. Since b was
    // entered a frame earlier, it hears only over.
    EXPECT_EQ(Frame(-1), (Heard{"a up", "b over"}));
}

TEST_F(PointerMessages, AUsedPointerCastsNothingAndLeavesWhatWasUnderIt)
{
    s_Under = Target("ring");
    EXPECT_EQ(Frame(), (Heard{"ring enter", "ring over"}));
    const int casts = s_Casts;
    OrvixEngine::SendMouseEvents::SetMouseMoved();
    EXPECT_EQ(Frame(), (Heard{"ring exit"}));
    // An unchanged count shows the exit came from skipping the cast, not from a cast that missed;
    // s_Under is still the ring.
    EXPECT_EQ(s_Casts, casts);
    // The mark lasts one frame.
    EXPECT_EQ(Frame(), (Heard{"ring enter", "ring over"}));
}

TEST_F(PointerMessages, ACameraSeesItsPixelRectangleWithoutItsHighEdges)
{
    s_Under = Target("ring");
    const struct
    {
        float x, y;
        // The low edges belong to the rectangle and the high ones do not: x runs from 0 up to but
        // not including 100, y likewise to 50. So 99.5 by 49.5 is seen, while x = 100 or y = 50 is
        // not.
        bool seen;
    } points[] = {{0, 0, true}, {99.5f, 49.5f, true}, {100, 25, false}, {50, 50, false}, {-0.5f, 25, false}};
    for (const auto& p : points)
    {
        const int casts = s_Casts;
        Frame(0, p.x, p.y);
        // Judged by the casts made, not by messages, as the camera should not even cast for a
        // point outside.
        EXPECT_EQ(s_Casts > casts, p.seen) << p.x << "," << p.y;
    }
}

// A hit holds references, so it never crosses to native code; there is nothing to release either.
TEST(PointerHits, AreRefusedByTheMarshallerBothWays)
{
    mr::Class* klass = mr::ClassOf<OrvixEngine::SendMouseEvents::HitInfo>::Get();
    // Zeroed buffers with room to spare for a hit's two references.
    alignas(16) unsigned char managed[64] = {};
    alignas(16) unsigned char native[64] = {};
    // The error names target because it is the first field of the hit, and it is the same in both
    // directions.
    const std::string expected = "System.Runtime.InteropServices.MarshalDirectiveException: Cannot marshal field 'target' of type 'HitInfo': "
                                 "Reference type field marshaling is not supported.";
    EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(klass, managed, native); }).Text(), expected);
    EXPECT_EQ(RaisedBy([&] { mr::MarshalFromNative(klass, native, managed); }).Text(), expected);
    // Empty text means that nothing was raised.
    EXPECT_EQ(RaisedBy([&] { mr::MarshalCleanup(klass, native); }).Text(), "");
}
} // namespace PointerMessagesTests
