// The managed video player's events as the engine raises them through the methods it finds by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Video/Video.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace ManagedVideoTests
{
using mr::Ref;
using mr::Str;
using OrvixEngine::Video::VideoPlayer;

class VideoEnvironment : public BridgeTestEnvironment
{
public:
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.VideoModule.dll"));
        MonoManagerLoadAssemblies(*manager);
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

std::vector<std::string> s_Calls;

TEST(ManagedVideoPlayer, TheEngineFindsItsEightNotificationMethodsByName)
{
    for (const char* name : {"InvokeClockResyncOccurredCallback_Internal", "InvokeErrorReceivedCallback_Internal", "InvokeFrameDroppedCallback_Internal",
             "InvokeFrameReadyCallback_Internal", "InvokeLoopPointReachedCallback_Internal", "InvokePrepareCompletedCallback_Internal",
             "InvokeSeekCompletedCallback_Internal", "InvokeStartedCallback_Internal"})
        EXPECT_NE(FindManagedMethod("OrvixEngine.VideoModule.dll", "OrvixEngine.Video", "VideoPlayer", name), nullptr) << name;
}

TEST(ManagedVideoPlayer, SubscribersRunInOrderOncePerSubscriptionAndANullSourceRaises)
{
    s_Calls.clear();
    Ref<VideoPlayer> player = mr::New<VideoPlayer>();
    // Nobody subscribed: nothing runs and nothing is raised.
    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokePrepareCompletedCallback_Internal(player); }).Text(), "");

    auto once = VideoPlayer::VideoEventHandler::Create([](Ref<VideoPlayer>) { s_Calls.push_back("once"); });
    auto twice = VideoPlayer::VideoEventHandler::Create([](Ref<VideoPlayer>) { s_Calls.push_back("twice"); });
    player->add_prepareCompleted(twice);
    player->add_prepareCompleted(once);
    player->add_prepareCompleted(twice);
    VideoPlayer::InvokePrepareCompletedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"twice", "once", "twice"}));
    player->remove_prepareCompleted(twice);
    s_Calls.clear();
    VideoPlayer::InvokePrepareCompletedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"twice", "once"}));

    // The loop-point event is kept apart from the prepare one.
    s_Calls.clear();
    player->add_loopPointReached(once);
    VideoPlayer::InvokeLoopPointReachedCallback_Internal(player);
    player->remove_loopPointReached(once);
    VideoPlayer::InvokeLoopPointReachedCallback_Internal(player);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"once"}));

    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokeStartedCallback_Internal(nullptr); }).type, "System.NullReferenceException");
    EXPECT_EQ(RaisedBy([&] { VideoPlayer::InvokeErrorReceivedCallback_Internal(nullptr, Str("x")); }).type, "System.NullReferenceException");
}

TEST(ManagedVideoPlayer, NotificationsCarryTheirArgumentsUnchanged)
{
    s_Calls.clear();
    Ref<VideoPlayer> player = mr::New<VideoPlayer>();
    player->errorReceived = VideoPlayer::VideoErrorHandler::Create([](Ref<VideoPlayer>, Ref<System::String> message) { s_Calls.push_back(message->ToUtf8()); });
    player->frameReady = VideoPlayer::VideoFrameReadyHandler::Create([](Ref<VideoPlayer>, int64_t frame) { s_Calls.push_back(std::to_string(frame)); });
    player->clockResyncOccurred =
        VideoPlayer::VideoTimeHandler::Create([](Ref<VideoPlayer>, double seconds) { s_Calls.push_back(std::to_string(seconds)); });
    VideoPlayer::InvokeErrorReceivedCallback_Internal(player, Str("Can't play movie [a.mp4]"));
    VideoPlayer::InvokeFrameReadyCallback_Internal(player, 5000000000ll);
    VideoPlayer::InvokeClockResyncOccurredCallback_Internal(player, 2.5);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"Can't play movie [a.mp4]", "5000000000", "2.500000"}));
}
} // namespace ManagedVideoTests
