// The social platform over the game service kit's stand-in: sign-in in each of the kit's modes, the local
// user it fills, score reports, and the queue that brings the kit's answers to the main thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Host/Platform/View.h"
#include "Managed/Engine/GameCenter/Tests/GameCenterTestSupport.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace GameCenterTests
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

TEST_F(GameCenterTest, WithoutTheKitSignInFailsAtOnceAndNothingReachesIt)
{
    Authenticate();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"no GameCenter is not supported"}));
    EXPECT_FALSE(SocialApi::get_localUser()->get_authenticated());
    EXPECT_EQ(SocialApi::get_localUser()->get_userName()->ToUtf8(), "");

    LogCapture log;
    ReportScore(5);
    EXPECT_EQ(s_Answers.back(), "refused");
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 0u);
}

TEST_F(GameCenterTest, EachSignInModeAnswersInALaterFrame)
{
    struct Case
    {
        host::GameKitSetup::Mode mode;
        int frames;
        const char* answer;
    };
    const Case cases[] = {
        {host::GameKitSetup::Mode::SignedIn, 1, "yes <null>"},
        {host::GameKitSetup::Mode::SignInRequired, 2, "yes <null>"},
        {host::GameKitSetup::Mode::SignInFails, 1, "no The local player is not signed in to the game service."},
    };
    for (const Case& c : cases)
    {
        Configure(c.mode);
        GameCenterPlatform::m_LocalUser = nullptr;
        s_Answers.clear();
        Authenticate();
        EXPECT_TRUE(s_Answers.empty());
        // The kit answers, then its photo request, then the queued callback runs in its frame.
        for (int i = 0; i < c.frames + 2 && s_Answers.empty(); ++i)
            Frame();
        ASSERT_EQ(s_Answers.size(), 1u);
        EXPECT_EQ(s_Answers[0], c.answer);
        const bool signedIn = c.mode != host::GameKitSetup::Mode::SignInFails;
        EXPECT_EQ(SocialApi::get_localUser()->get_authenticated(), signedIn);
        if (signedIn)
        {
            EXPECT_EQ(SocialApi::get_localUser()->get_userName()->ToUtf8(), "Ringmaster");
            EXPECT_EQ(SocialApi::get_localUser()->get_id()->ToUtf8(), "G:42");
            // Signed in already: the answer comes at once, without the kit.
            Authenticate();
            EXPECT_EQ(s_Answers.back(), "yes <null>");
        }
    }
}

// The sign-in screen comes up on the application's root controller, even while another window (an
// external display's) is key, and is gone once the player has signed in.
TEST_F(GameCenterTest, TheSignInScreenComesUpOnTheApplicationsRootController)
{
    const ApplicationBehindAnExternalWindow windows;
    const std::shared_ptr<host::ViewController>& root = windows.root;

    Configure(host::GameKitSetup::Mode::SignInRequired);
    Authenticate();
    NextAnswer();
    EXPECT_NE(root->PresentedViewController(), nullptr);
    for (int i = 0; i < 4 && s_Answers.empty(); ++i)
        Frame();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"yes <null>"}));
    EXPECT_EQ(root->PresentedViewController(), nullptr);
}

TEST_F(GameCenterTest, ScoresReachTheKitAndTheirAnswersComeOnePerFrameInOrder)
{
    Configure(host::GameKitSetup::Mode::SignedIn);
    Authenticate();
    for (int i = 0; i < 4 && s_Answers.empty(); ++i)
        Frame();
    s_Answers.clear();
    ReportScore(7);
    ReportScore(4294967301);
    NextAnswer();
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 2u);
    DrainGameCenterCallback();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"reported"}));
    DrainGameCenterCallback();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"reported", "reported"}));
    EXPECT_FALSE(GameCenterCallbackQueue::Get().DrainOne());
    const std::vector<host::GKScore> scores = host::GameKit::Get().ReportedScores();
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[1].value, 4294967301);
    EXPECT_EQ(scores[1].leaderboardIdentifier, "board");
    EXPECT_EQ(scores[1].playerID, "G:42");
}

// A callback that signs in again from its answer keeps the new request's callback: the pending one is
// taken before it runs.
TEST_F(GameCenterTest, ASignInStartedFromTheAnswerIsAnsweredToo)
{
    Configure(host::GameKitSetup::Mode::SignInFails);
    SocialApi::get_localUser()->Authenticate(System::Action<bool, Ref<String>>::Create([](bool, Ref<String>) {
        s_Answers.push_back("first");
        Authenticate();
    }));
    for (int i = 0; i < 8 && s_Answers.size() < 2; ++i)
        Frame();
    ASSERT_EQ(s_Answers.size(), 2u);
    EXPECT_EQ(s_Answers[1], "no The local player is not signed in to the game service.");
}

// The entry being delivered stays in front until its call returns; another thread that queues meanwhile
// lands behind it.
TEST_F(GameCenterTest, AQueuedCallbackStaysInFrontUntilItHasRun)
{
    static size_t s_SizeDuringCall;
    static std::thread s_Other;
    s_SizeDuringCall = 0;
    Configure(host::GameKitSetup::Mode::SignedIn);
    SocialApi::get_localUser()->Authenticate(System::Action<bool, Ref<String>>::Create([](bool, Ref<String>) {
        s_SizeDuringCall = GameCenterCallbackQueue::Get().Size();
        s_Other = std::thread([] { GameCenterCallbackQueue::Get().Queue("TriggerNothing", nullptr, 0); });
        s_Answers.push_back("ran");
    }));
    for (int i = 0; i < 4 && s_Answers.empty(); ++i)
        Frame();
    ASSERT_TRUE(s_Other.joinable());
    s_Other.join();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"ran"}));
    EXPECT_EQ(s_SizeDuringCall, 1u);
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 1u);
}

TEST_F(GameCenterTest, CompletionsOnWorkerThreadsStillRunOnTheMainThread)
{
    Configure(host::GameKitSetup::Mode::SignedIn, true);
    Authenticate();
    host::GameKit::Get().JoinWorkers();
    // The photo request of the sign-in answer is the kit's as well.
    host::GameKit::Get().JoinWorkers();
    EXPECT_TRUE(s_Answers.empty());
    DrainGameCenterCallback();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"yes <null>"}));
    ReportScore(9);
    host::GameKit::Get().JoinWorkers();
    DrainGameCenterCallback();
    EXPECT_EQ(s_Answers.back(), "reported");
}
// The platform's classes and wrappers are script manager memory, given back when managed code is torn
// down; the next call, or the next set-up, finds them again.
TEST_F(GameCenterTest, TheClassRecordFollowsManagedCodesSetUpAndTearDown)
{
    ScriptingTearDownCallbacks().Invoke();
    EXPECT_EQ(GameCenterClassCacheRecord(), nullptr);
    Authenticate();
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"no GameCenter is not supported"}));
    const void* record = GameCenterClassCacheRecord();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(GetAllocatorForLabel(kMemScriptManager), nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(record), GetAllocatorForLabel(kMemScriptManager));

    // Managed code going away never runs the tear-down list, so a set-up alone must make the record again.
    {
        LogCapture log;
        RunScriptingSetUpCallbacks();
    }
    const void* rebuilt = GameCenterClassCacheRecord();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, record);
    EXPECT_EQ(GetAllocatorContainingPtr(rebuilt), GetAllocatorForLabel(kMemScriptManager));
    Authenticate();
    EXPECT_EQ(s_Answers.size(), 2u);

    ScriptingTearDownCallbacks().Invoke();
    EXPECT_EQ(GameCenterClassCacheRecord(), nullptr);
    {
        // Other modules' set-ups may report methods this process lacks.
        LogCapture log;
        RunScriptingSetUpCallbacks();
    }
    EXPECT_NE(GameCenterClassCacheRecord(), nullptr);
    Authenticate();
    EXPECT_EQ(s_Answers.size(), 3u);
}
} // namespace GameCenterTests
