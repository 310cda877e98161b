// The managed Camera's bound calls: the main camera, the list of every camera with its refusals, and the
// values the wrapper reads and writes.
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Rendering/CullingGroup.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Looks up a bound call by its registered name and casts it to F, which must match the native's
// real signature because the cast cannot check it. A missing name is reported as a failure that
// shows the name.
template<class F>
mr::TypedInternalCall<F> Bound(const char* name)
{
    auto f = mr::InternalCallAs<F>(mr::FindInternalCall(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

// Three objects with a camera each, alive for one test. The destructor removes them, so the next
// test's camera count and main camera lookup start without them.
struct Cameras
{
    GameObject* made[3];
    Cameras()
    {
        // The null ends the list of class names.
        const char* const classes[] = {"Transform", "Camera", nullptr};
        for (GameObject*& go : made)
            go = CreateGameObjectWithComponents("Camera", classes);
    }
    ~Cameras()
    {
        for (GameObject* go : made)
            DestroyObjectChecked(go, true);
    }
    Camera& At(int i) { return *made[i]->QueryComponent<Camera>(); }
    // The tests compare these pointers directly, so they rely on a native camera giving the same
    // managed object each time it is asked for.
    ScriptingObjectPtr Managed(int i) { return ScriptingObjectForNative(&At(i)); }
};
} // namespace

TEST(CameraBindings, TheMainCameraIsTheFirstEnabledOneTaggedForIt)
{
    Cameras c;
    auto getMain = Bound<ScriptingObjectPtr (*)()>("OrvixEngine.Camera::get_main");
    // The cameras exist and are enabled, but none carries the tag yet, so there is no main camera.
    EXPECT_EQ(getMain(), nullptr);
    c.made[0]->SetTag(5);
    c.made[1]->SetTag(5);
    // Cameras 0 and 1 are both tagged. Disabling 0 makes the lookup pass over it and answer with
    // 1, which shows that order alone does not decide.
    c.At(0).SetEnabled(false);
    EXPECT_EQ(getMain(), c.Managed(1));
    EXPECT_EQ(ScriptingObjectGetClass(getMain())->name, "Camera");
}

TEST(CameraBindings, AllCamerasFillTheArrayAndLeaveItsTail)
{
    Cameras c;
    auto count = Bound<int32_t (*)()>("OrvixEngine.Camera::get_allCamerasCount");
    auto fill = Bound<int32_t (*)(ScriptingArrayPtr)>("OrvixEngine.Camera::GetAllCameras");
    // The count covers every camera there is, so this holds only if earlier tests left none
    // behind. The assertion stops the test here, since the array lengths below are chosen for
    // three.
    ASSERT_EQ(count(), 3);
    mr::Class* cameraClass = OrvixEngine::Camera::StaticClass();
    // Two elements for three cameras, one too few.
    ScriptingArrayPtr shorter = ScriptingArrayCreate(cameraClass, 8, 2);
    // Camera 2 marks element 0, where a fill would put camera 0, so even a partial write before
    // the refusal would show.
    ScriptingArraySetRef(shorter, 0, c.Managed(2));
    EXPECT_EQ(RaisedBy([&] { fill(shorter); }).Text(),
        "System.ArgumentException: Passed in array to fill with cameras is to small to hold the number of cameras. Use Camera.allCamerasCount to get the needed size.");
    EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(shorter, 0)), c.Managed(2)) << "a refused call writes nothing";
    EXPECT_EQ(RaisedBy([&] { fill(nullptr); }).Text(), "System.NullReferenceException: (null)");

    ScriptingArrayPtr longer = ScriptingArrayCreate(cameraClass, 8, 5);
    // Every element starts as camera 0. After the fill, elements 0 to 2 must hold cameras 0 to 2,
    // while 3 and 4 must still hold camera 0.
    for (int32_t i = 0; i < 5; ++i)
        ScriptingArraySetRef(longer, i, c.Managed(0));
    EXPECT_EQ(fill(longer), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(longer, i)), c.Managed(i));
    // Past the cameras the caller's elements stay as they were.
    EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(longer, 3)), c.Managed(0));
    EXPECT_EQ(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(longer, 4)), c.Managed(0));
}

TEST(CameraBindings, ValuesReadAndWriteTheCamera)
{
    Cameras c;
    c.At(0).SetDepth(-2.0f);
    c.At(0).SetClearFlags(kCameraClearDepth);
    auto depth = Bound<float (*)(ScriptingObjectPtr)>("OrvixEngine.Camera::get_depth");
    auto clearFlags = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.Camera::get_clearFlags");
    auto setMode = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvixEngine.Camera::set_depthTextureMode");
    auto getMode = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvixEngine.Camera::get_depthTextureMode");
    EXPECT_EQ(depth(c.Managed(0)), -2.0f);
    // The enum crosses as a plain integer, so scripts depend on kCameraClearDepth staying 3.
    EXPECT_EQ(clearFlags(c.Managed(0)), 3);
    LogCapture log;
    setMode(c.Managed(0), 4);
    // Writing 4 reads back as 5: bit 1 comes on along with the bit written, so a script may not
    // read exactly the mode it set.
    EXPECT_EQ(getMode(c.Managed(0)), 5);
    // A null camera raises a managed exception that a script can catch.
    EXPECT_EQ(RaisedBy([&] { depth(nullptr); }).type, "System.NullReferenceException");
}

TEST(CameraBindings, TheTargetTextureIsSetAndCleared)
{
    Cameras c;
    auto set = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("OrvixEngine.Camera::set_targetTexture");
    auto get = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvixEngine.Camera::get_targetTexture");
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(16);
    LogCapture log; // no device: the texture cannot be created here
    set(c.Managed(0), ScriptingObjectForNative(texture));
    // The camera is checked by the texture's instance ID, and the getter below must turn that back
    // into the same managed object.
    EXPECT_EQ(c.At(0).GetTargetTextureID(), texture->GetInstanceID());
    EXPECT_EQ(get(c.Managed(0)), ScriptingObjectForNative(texture));
    set(c.Managed(0), c.Managed(1));
    EXPECT_EQ(c.At(0).GetTargetTextureID(), 0) << "a camera is no render texture";
    set(c.Managed(0), ScriptingObjectForNative(texture));
    set(c.Managed(0), nullptr);
    // The texture was set again first, because the refused camera had already left the ID at 0 and
    // clearing it would have proved nothing.
    EXPECT_EQ(c.At(0).GetTargetTextureID(), 0);
    EXPECT_EQ(RaisedBy([&] { set(nullptr, nullptr); }).type, "System.NullReferenceException");
    // By now the camera no longer refers to the texture, so it can be destroyed before the cameras
    // are.
    DestroyObjectChecked(texture, true);
}

namespace
{
using mr::Ref;
// The callbacks below capture nothing, so they leave what they received in these variables for the
// test to read.
Ref<OrvixEngine::Camera> s_NotifiedCamera;
OrvixEngine::CullingGroupEvent s_NotifiedEvent;
int s_DisplayNotices = 0;
} // namespace

// Scripts may call each notification asynchronously: BeginInvoke hands the call to a worker and EndInvoke
// collects it, with the arguments as they were when it began.
TEST(NotificationDelegates, BeginAndEndInvokeAreDescribedAndCarryTheArguments)
{
    using OrvixEngine::Camera;
    using OrvixEngine::CullingGroup;
    using OrvixEngine::Display;
    // Pairs each delegate class with the full signature its BeginInvoke must have: the delegate's
    // own parameters first, then the AsyncCallback and the state object. DisplaysUpdatedCallback
    // has no parameters, so only those two remain.
    const struct
    {
        mr::Class* klass;
        const char* begin;
    } kTypes[] = {
        {mr::ClassOf<Camera::CameraEventCallback>::Get(),
            "OrvixEngine.Camera/CameraEventCallback::BeginInvoke(OrvixEngine.Camera,System.AsyncCallback,System.Object)"},
        {mr::ClassOf<Display::DisplaysUpdatedCallback>::Get(), "OrvixEngine.Display/DisplaysUpdatedCallback::BeginInvoke(System.AsyncCallback,System.Object)"},
        {mr::ClassOf<CullingGroup::CullingGroupStateCallback>::Get(),
            "OrvixEngine.CullingGroup/CullingGroupStateCallback::BeginInvoke(OrvixEngine.CullingGroupEvent,System.AsyncCallback,System.Object)"},
    };
    for (const auto& t : kTypes)
    {
        const mr::Method* begin = t.klass->FindMethod("BeginInvoke");
        const mr::Method* end = t.klass->FindMethod("EndInvoke");
        // The assertions stop the test before a missing method is dereferenced, and the class name
        // tells which row failed.
        ASSERT_NE(begin, nullptr) << t.klass->GetFullName();
        ASSERT_NE(end, nullptr) << t.klass->GetFullName();
        EXPECT_EQ(begin->GetFullSignatureName(), t.begin);
        EXPECT_EQ(begin->returnType, mr::ClassOf<System::IAsyncResult>::Get());
        EXPECT_EQ(end->GetFullSignatureName(), t.klass->GetFullName() + "::EndInvoke(System.IAsyncResult)");
        // The callbacks return nothing, which the description of EndInvoke shows as a null return
        // type.
        EXPECT_EQ(end->returnType, nullptr);
    }

    Ref<Camera> camera = mr::New<Camera>();
    Ref<Camera::CameraEventCallback> onCamera = Camera::CameraEventCallback::Create([](Ref<Camera> c) { s_NotifiedCamera = c; });
    // EndInvoke waits for the worker's call to finish, so the variable can be read on the next
    // line without further locking.
    onCamera->EndInvoke(onCamera->BeginInvoke(camera, nullptr, nullptr));
    EXPECT_EQ(s_NotifiedCamera.Get(), camera.Get());
    // Drops the reference so that the static does not hold the camera after this check.
    s_NotifiedCamera = nullptr;

    // The event is a value type, so this checks that a whole struct reaches the worker: the first
    // field must come back as 6 and the last as 0x80.
    OrvixEngine::CullingGroupEvent e {6, 0, 0x80};
    Ref<CullingGroup::CullingGroupStateCallback> onState = CullingGroup::CullingGroupStateCallback::Create([](OrvixEngine::CullingGroupEvent got) { s_NotifiedEvent = got; });
    Ref<System::IAsyncResult> pending = onState->BeginInvoke(e, nullptr, nullptr);
    onState->EndInvoke(pending);
    EXPECT_EQ(s_NotifiedEvent.m_Index, 6);
    EXPECT_EQ(s_NotifiedEvent.m_ThisState, 0x80);

    // The counter is static, so it is reset for the case where the test runs more than once in a
    // process.
    s_DisplayNotices = 0;
    Ref<Display::DisplaysUpdatedCallback> onDisplays = Display::DisplaysUpdatedCallback::Create([] { ++s_DisplayNotices; });
    onDisplays->EndInvoke(onDisplays->BeginInvoke(nullptr, nullptr));
    EXPECT_EQ(s_DisplayNotices, 1);
}
