// The managed video player's events as the engine raises them through the methods it finds by name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Video/Video.h"
#include "Modules/Video/VideoPlayer.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Textures/RenderTexture.h"

namespace ManagedVideoTests
{
using mr::Ref;
using mr::Str;
using OrvixEngine::Video::VideoPlayer;

// Adds the video assembly to the shared bridge set-up, once for the whole test program and before
// the first test runs.
class VideoEnvironment : public BridgeTestEnvironment
{
public:
    void SetUp() override
    {
        // The base set-up goes first because the lines below rely on the manager being there.
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        // The name has to be in the list before the load that follows, since that load works from
        // the manager's list. Without it the lookups by assembly name in these tests would find
        // nothing.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.VideoModule.dll"));
        MonoManagerLoadAssemblies(*manager);
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

// The log that the handlers write to. It is at file scope so that lambdas without captures can
// reach it, and it outlives each test, so every test that uses it clears it first.
std::vector<std::string> s_Calls;

TEST(ManagedVideoPlayer, TheEngineFindsItsEightNotificationMethodsByName)
{
    // These strings have to match the names registered in the class description in Video.cpp. A
    // method that is renamed or left out there still compiles but is no longer found, and the
    // failure message prints which one.
    for (const char* name : {"InvokeClockResyncOccurredCallback_Internal", "InvokeErrorReceivedCallback_Internal", "InvokeFrameDroppedCallback_Internal",
             "InvokeFrameReadyCallback_Internal", "InvokeLoopPointReachedCallback_Internal", "InvokePrepareCompletedCallback_Internal",
             "InvokeSeekCompletedCallback_Internal", "InvokeStartedCallback_Internal"})
        EXPECT_NE(FindManagedMethod("OrvixEngine.VideoModule.dll", "OrvixEngine.Video", "VideoPlayer", name), nullptr) << name;
}

TEST(ManagedVideoPlayer, SubscribersRunInOrderOncePerSubscriptionAndANullSourceRaises)
{
    // Entries left by an earlier test would otherwise appear in the comparisons below.
    s_Calls.clear();
    Ref<VideoPlayer> player = mr::New<VideoPlayer>();
    // Nobody subscribed: nothing runs and nothing is raised.
    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokePrepareCompletedCallback_Internal(player); }).Text(), "");

    auto once = VideoPlayer::VideoEventHandler::Create([](Ref<VideoPlayer>) { s_Calls.push_back("once"); });
    auto twice = VideoPlayer::VideoEventHandler::Create([](Ref<VideoPlayer>) { s_Calls.push_back("twice"); });
    // The same handler is added on both sides of another one, so the test can tell apart the order
    // of calls, the repeat, and which of the two copies a removal takes.
    player->add_prepareCompleted(twice);
    player->add_prepareCompleted(once);
    player->add_prepareCompleted(twice);
    VideoPlayer::InvokePrepareCompletedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"twice", "once", "twice"}));
    // Removal takes the last matching entry and only that one: twice, once, twice becomes twice,
    // once. Had the first been taken, the result would be once, twice.
    player->remove_prepareCompleted(twice);
    s_Calls.clear();
    VideoPlayer::InvokePrepareCompletedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"twice", "once"}));

    // The loop-point event is kept apart from the prepare one.
    s_Calls.clear();
    // The prepare event still has two subscribers here, so a shared field would show up as extra
    // entries. The handler is attached for the first raise and gone for the second, which leaves
    // exactly one entry.
    player->add_loopPointReached(once);
    VideoPlayer::InvokeLoopPointReachedCallback_Internal(player);
    player->remove_loopPointReached(once);
    VideoPlayer::InvokeLoopPointReachedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"once"}));

    // The exception is expected even though no handler is involved, because the source is checked
    // before its event field is read. The second check covers a notification that carries an extra
    // argument.
    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokeStartedCallback_Internal(nullptr); }).type, "System.NullReferenceException");
    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokeErrorReceivedCallback_Internal(nullptr, Str("x")); }).type, "System.NullReferenceException");
}

TEST(ManagedVideoPlayer, NotificationsCarryTheirArgumentsUnchanged)
{
    s_Calls.clear();
    Ref<VideoPlayer> player = mr::New<VideoPlayer>();
    // These three events have no add or remove method on the class, so the test assigns their
    // fields directly.
    player->errorReceived = VideoPlayer::VideoErrorHandler::Create([](Ref<VideoPlayer>, Ref<System::String> message) { s_Calls.push_back(message->ToUtf8()); });
    player->frameReady = VideoPlayer::VideoFrameReadyHandler::Create([](Ref<VideoPlayer>, int64_t frame) { s_Calls.push_back(std::to_string(frame)); });
    player->clockResyncOccurred =
        VideoPlayer::VideoTimeHandler::Create([](Ref<VideoPlayer>, double seconds) { s_Calls.push_back(std::to_string(seconds)); });
    VideoPlayer::InvokeErrorReceivedCallback_Internal(player, Str("Can't play movie [a.mp4]"));
    // The frame number does not fit in 32 bits; cut down to them it would arrive as 705032704 and
    // fail the comparison.
    VideoPlayer::InvokeFrameReadyCallback_Internal(player, 5000000000ll);
    // The value 2.5 is exact in binary, and std::to_string prints six decimals, hence 2.500000
    // below.
    VideoPlayer::InvokeClockResyncOccurredCallback_Internal(player, 2.5);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"Can't play movie [a.mp4]", "5000000000", "2.500000"}));
}
template<class F>
mr::TypedInternalCall<F> Bound(const char* name)
{
    // The signature comes from the caller and should match the bound function's. A missing name is
    // reported with EXPECT, since the fatal ASSERT forms of gtest cannot be used in a function
    // that returns a value.
    auto f = mr::InternalCallAs<F>(mr::FindInternalCall(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

TEST(VideoPlayerBindings, TheFiveCallsReachTheNativePlayerAndRefuseAPlayerThatIsGone)
{
    auto setUrl = Bound<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>("OrvixEngine.Video.VideoPlayer::set_url");
    auto setTarget = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>("OrvixEngine.Video.VideoPlayer::set_targetTexture");
    auto getTexture = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvixEngine.Video.VideoPlayer::get_texture");
    // Prepare and Stop are bound under their static INTERNAL_CALL_ names, while the three calls
    // above are bound under the method's own name.
    auto prepare = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.Video.VideoPlayer::INTERNAL_CALL_Prepare");
    auto stop = Bound<void (*)(ScriptingObjectPtr)>("OrvixEngine.Video.VideoPlayer::INTERNAL_CALL_Stop");

    ::VideoPlayer* player = ObjectProduce<::VideoPlayer>();
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(16);
    texture->SetHeight(16);
    ScriptingObjectPtr self = ScriptingObjectForNative(player);
    {
        LogCapture log; // no device: the output texture cannot be created here
        // The accented letter is one UTF-16 unit but two bytes in UTF-8, so a path that was
        // narrowed rather than converted would not compare equal.
        setUrl(self, Str("clips/vid\u00e9o.webm").Get());
        EXPECT_EQ(std::string(player->GetUrl().c_str()), "clips/vid\u00e9o.webm");
        setTarget(self, ScriptingObjectForNative(texture));
        EXPECT_EQ(player->GetTargetTexture(), texture);
        // Null is a valid target and clears the one set before, whereas a null player raises, as
        // checked below.
        setTarget(self, nullptr);
        EXPECT_EQ(player->GetTargetTexture(), nullptr);
        EXPECT_EQ(getTexture(self), nullptr) << "nothing prepared, no texture";
        stop(self);
    }

    // Only the native player goes; the managed object in self stays and now refers to nothing,
    // which is the state the calls below are given.
    DestroyObjectChecked(player, true);
    ScriptingObjectPtr target = ScriptingObjectForNative(texture);
    // Each entry fixes all arguments except the player, and the texture is still alive, so an
    // exception can come only from the player. Five calls with two kinds of missing player make
    // ten checks.
    const std::function<void(ScriptingObjectPtr)> calls[] = {
        [&](ScriptingObjectPtr on) { setUrl(on, Str("other.webm").Get()); },
        [&](ScriptingObjectPtr on) { setTarget(on, target); },
        [&](ScriptingObjectPtr on) { getTexture(on); },
        [&](ScriptingObjectPtr on) { prepare(on); },
        [&](ScriptingObjectPtr on) { stop(on); },
    };
    // A destroyed player and a null self alike: the exception, with an empty message.
    for (const auto& call : calls)
        for (ScriptingObjectPtr on : {self, static_cast<ScriptingObjectPtr>(nullptr)})
            EXPECT_EQ(RaisedBy([&] { call(on); }).Text(), "System.NullReferenceException: ");
    // Destroyed last because the set-target call above still passes it.
    DestroyObjectChecked(texture, true);
}

// Scripts may call the notifications asynchronously; the call gets the arguments it began with.
TEST(ManagedVideoPlayer, HandlerTypesCarryTheirAsynchronousCalls)
{
    // The callback and the state object, which BeginInvoke takes after the delegate's own
    // parameters.
    const char* const kTail = "System.AsyncCallback,System.Object";
    const struct
    {
        mr::Class* klass;
        std::string begin;
    } kTypes[] = {
        {mr::ClassOf<VideoPlayer::VideoEventHandler>::Get(), std::string("OrvixEngine.Video.VideoPlayer,") + kTail},
        {mr::ClassOf<VideoPlayer::VideoFrameReadyHandler>::Get(), std::string("OrvixEngine.Video.VideoPlayer,System.Int64,") + kTail},
        {mr::ClassOf<VideoPlayer::VideoTimeHandler>::Get(), std::string("OrvixEngine.Video.VideoPlayer,System.Double,") + kTail},
        {mr::ClassOf<VideoPlayer::VideoErrorHandler>::Get(), std::string("OrvixEngine.Video.VideoPlayer,System.String,") + kTail},
    };
    for (const auto& t : kTypes)
        ExpectAsyncForms(t.klass, t.begin);

    s_Calls.clear();
    Ref<VideoPlayer> player = mr::New<VideoPlayer>();
    // Writes a different text if the player does not arrive, so one comparison checks both
    // arguments.
    Ref<VideoPlayer::VideoErrorHandler> onError =
        VideoPlayer::VideoErrorHandler::Create([](Ref<VideoPlayer> source, Ref<System::String> message) { s_Calls.push_back(source ? message->ToUtf8() : "no source"); });
    // EndInvoke waits for the handler to finish, so the log can be read right after it without a
    // race. The two nulls are the callback and the state.
    onError->EndInvoke(onError->BeginInvoke(player, Str("late frame"), nullptr, nullptr));
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"late frame"}));
}

} // namespace ManagedVideoTests
