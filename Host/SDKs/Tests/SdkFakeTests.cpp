// The fakes as the kit meets them: console lines, the record, callbacks only on the run loop after their
// latency, the mediation's fills, expiries and both reward orders, and the settings file.
#include <gtest/gtest.h>

#include "Host/Platform/Application.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/Touch.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Host/SDKs/EventAnalytics/EventAnalytics.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Host/SDKs/Progression/Progression.h"
#include "Host/SDKs/Social/Social.h"

using namespace host;
using namespace host::sdk;

namespace
{
struct FakeTest : ::testing::Test
{
    std::vector<std::string> lines;
    std::vector<std::string> events;

    void SetUp() override
    {
        HostClock::Get().SetMode(ClockMode::Virtual);
        RunLoop::Main().RemoveAll();
        ResetAllFakes();
        SetLogSink([this](LogLevel, const char* text) { lines.push_back(text); });
        Mediation::Events& e = Mediation::Get().events;
        auto unitEvent = [this](const char* name) { return [this, name](const std::string& unit) { events.push_back(std::string(name) + " " + unit); }; };
        auto failEvent = [this](const char* name) { return [this, name](const std::string&, const std::string& error) { events.push_back(std::string(name) + " " + error); }; };
        e.interstitialLoaded = unitEvent("loaded");
        e.interstitialShown = unitEvent("shown");
        e.interstitialDismissed = unitEvent("dismissed");
        e.interstitialExpired = unitEvent("expired");
        e.interstitialFailed = failEvent("failed");
        e.rewardedLoaded = unitEvent("loaded");
        e.rewardedClosed = unitEvent("closed");
        e.rewardedShown = unitEvent("shown");
        e.rewardedFailedToPlay = failEvent("failedToPlay");
        e.rewardReceived = [this](const std::string& unit, const std::string& label, float amount) { events.push_back("reward " + unit + " " + label + " " + Number(amount)); };
    }
    void TearDown() override
    {
        ResetAllFakes();
        RunLoop::Main().RemoveAll();
        SetLogSink(nullptr);
    }
    // Runs the main loop for whole frames of the virtual clock.
    void Frames(int32_t n)
    {
        const uint64_t end = HostMonotonicNanoseconds() + static_cast<uint64_t>(n * kRefreshInterval * 1e9);
        RunLoop::Main().PerformAfterDelay(n * kRefreshInterval, [] {});
        while (HostMonotonicNanoseconds() < end)
            RunLoop::Main().RunOnce();
    }
};

TEST_F(FakeTest, MediationLoadsFillsExpiresAndNeverCallsBackInsideTheCall)
{
    Mediation& m = Mediation::Get();
    m.units["a"].loadFrames = 2;
    m.units["a"].expireFrames = 5;
    m.units["b"].fill = false;
    m.RequestInterstitial("a", "");
    m.RequestInterstitial("b", "");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(m.StateOf("a"), Mediation::UnitState::Loading);
    Frames(1);
    EXPECT_TRUE(events.empty());
    Frames(1);
    EXPECT_EQ(events, (std::vector<std::string>{"loaded a", "failed unit b failed"}));
    EXPECT_EQ(m.StateOf("a"), Mediation::UnitState::Loaded);
    EXPECT_EQ(m.StateOf("b"), Mediation::UnitState::Idle);
    Frames(5);
    EXPECT_EQ(events.back(), "expired a");
    EXPECT_EQ(m.StateOf("a"), Mediation::UnitState::Idle);
    EXPECT_EQ(lines.front(), "SDK mediation RequestInterstitial a");
}

TEST_F(FakeTest, RewardedVideoEndsInEitherOrder)
{
    for (bool rewardFirst : {true, false})
    {
        events.clear();
        Mediation& m = Mediation::Get();
        m.rewardBeforeClosed = rewardFirst;
        m.RequestRewardedVideo("r", 99999, 99999);
        Frames(3);
        bool failed = true;
        EXPECT_TRUE(m.HasRewardedVideo("r", &failed));
        EXPECT_FALSE(failed);
        m.ShowRewardedVideo("r");
        EXPECT_FALSE(m.CoversScreen()); // no shell to present in
        Frames(10);
        const std::vector<std::string> ends = rewardFirst ? std::vector<std::string>{"reward r coins 1", "closed r"} : std::vector<std::string>{"closed r", "reward r coins 1"};
        EXPECT_EQ(events, (std::vector<std::string>{"loaded r", "shown r", ends[0], ends[1]})) << rewardFirst;
    }
    EXPECT_EQ(Mediation::Get().Calls()[0], "RequestRewardedVideo r lat=99999 lon=99999");
}

TEST_F(FakeTest, ShowingWhatIsNotLoadedFailsToPlay)
{
    Mediation& m = Mediation::Get();
    m.units["r"].availabilityFails = true;
    bool failed = false;
    EXPECT_FALSE(m.HasRewardedVideo("r", &failed));
    EXPECT_TRUE(failed);
    m.ShowRewardedVideo("r");
    Frames(1);
    EXPECT_EQ(events, (std::vector<std::string>{"failedToPlay unit r failed"}));
}

namespace
{
// The game's view: records the phases of the touches it gets.
class GameView : public View
{
public:
    using View::View;
    void TouchesBegan(const TouchSet&, const Event&) override { phases.push_back("began"); }
    void TouchesEnded(const TouchSet&, const Event&) override { phases.push_back("ended"); }
    void TouchesCancelled(const TouchSet&, const Event&) override { phases.push_back("cancelled"); }
    std::vector<std::string> phases;
};

class GameController : public ViewController
{
public:
    void LoadView() override { SetView(std::make_shared<GameView>(Screen::Main()->Bounds())); }
    GameView& Game() { return static_cast<GameView&>(*GetView()); }
};

// The fakes inside a shell: an application, its key window and the game's root controller.
struct ShellFakeTest : FakeTest
{
    std::shared_ptr<Window> window;
    std::shared_ptr<GameController> root;

    void SetUp() override
    {
        FakeTest::SetUp();
        Application::Destroy();
        TouchRouter::Get().Reset();
        Application::Launch(std::make_unique<ApplicationDelegate>(), {}, {});
        window = std::make_shared<Window>(Screen::Main()->Bounds());
        window->MakeKeyAndVisible();
        for (auto& g : window->GestureRecognizers())
            g->SetDelaysTouchesBegan(false);
        root = std::make_shared<GameController>();
        window->SetRootViewController(root);
    }
    void TearDown() override
    {
        FakeTest::TearDown();
        TouchRouter::Get().Reset();
        root.reset();
        window.reset();
        Application::Destroy();
    }
    void Touch(int finger, TouchPhase phase)
    {
        TouchRouter::Get().Post({finger, phase, {150, 300}});
        RunLoop::Main().AcceptInput();
    }
    void Tap(int finger)
    {
        Touch(finger, TouchPhase::Began);
        Touch(finger, TouchPhase::Ended);
    }
};
} // namespace

// A shown ad covers the game from the show to its end: a touch in progress is cancelled, taps meanwhile
// reach the ad's view, and the game's view has them again after the dismissed or closed event, which come
// at the frames they always did.
TEST_F(ShellFakeTest, AShownAdTakesTheTouchesUntilItEnds)
{
    struct Case
    {
        bool rewarded;
        std::vector<std::string> ends;
    };
    const Case cases[] = {{false, {"dismissed u"}}, {true, {"reward u coins 1", "closed u"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rewarded ? "rewarded" : "interstitial");
        Mediation& m = Mediation::Get();
        GameView& game = root->Game();
        events.clear();
        game.phases.clear();
        if (c.rewarded)
            m.RequestRewardedVideo("u", 0, 0);
        else
            m.RequestInterstitial("u", "");
        Frames(2);
        Touch(1, TouchPhase::Began);
        if (c.rewarded)
            m.ShowRewardedVideo("u");
        else
            m.ShowInterstitial("u");
        EXPECT_TRUE(m.CoversScreen());
        ASSERT_NE(root->PresentedViewController(), nullptr);
        EXPECT_EQ(game.phases, (std::vector<std::string>{"began", "cancelled"}));
        Touch(1, TouchPhase::Ended);
        Tap(2);
        Frames(1);
        EXPECT_EQ(events, (std::vector<std::string>{"loaded u", "shown u"}));
        Tap(3);
        Frames(2);
        EXPECT_TRUE(m.CoversScreen());
        Tap(4);
        EXPECT_EQ(game.phases, (std::vector<std::string>{"began", "cancelled"}));
        Frames(1);
        std::vector<std::string> expected{"loaded u", "shown u"};
        expected.insert(expected.end(), c.ends.begin(), c.ends.end());
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(m.CoversScreen());
        EXPECT_EQ(root->PresentedViewController(), nullptr);
        Tap(5);
        EXPECT_EQ(game.phases, (std::vector<std::string>{"began", "cancelled", "began", "ended"}));
    }
}

// The ad goes over whatever is presented on top (here another sheet), and leaves it in place at its end.
TEST_F(ShellFakeTest, AnAdIsPresentedOverTheTopMostController)
{
    auto sheet = std::make_shared<ViewController>();
    root->PresentViewController(sheet, false, nullptr);
    Mediation& m = Mediation::Get();
    m.RequestInterstitial("u", "");
    Frames(2);
    m.ShowInterstitial("u");
    ASSERT_NE(sheet->PresentedViewController(), nullptr);
    Frames(5);
    EXPECT_EQ(sheet->PresentedViewController(), nullptr);
    EXPECT_EQ(root->PresentedViewController(), sheet.get());
    EXPECT_EQ(sheet->GetView()->Superview(), window.get());
}

// A show of what is not loaded presents nothing: the game keeps its touch and gets the next tap.
TEST_F(ShellFakeTest, AFailedShowPresentsNothing)
{
    Mediation& m = Mediation::Get();
    GameView& game = root->Game();
    Touch(1, TouchPhase::Began);
    m.ShowInterstitial("i");
    m.ShowRewardedVideo("r");
    EXPECT_FALSE(m.CoversScreen());
    EXPECT_EQ(root->PresentedViewController(), nullptr);
    Touch(1, TouchPhase::Ended);
    Tap(2);
    Frames(1);
    EXPECT_EQ(events, (std::vector<std::string>{"failedToPlay unit r failed"}));
    EXPECT_EQ(game.phases, (std::vector<std::string>{"began", "ended", "began", "ended"}));
}

TEST_F(FakeTest, EventAnalyticsAddsSuperPropertiesAndDurationsAndIgnoresCallsWhileDisabled)
{
    EventAnalytics& a = EventAnalytics::Get();
    a.Track("early", {});
    a.Configure("secret-token", "", true, 3, 1);
    EXPECT_EQ(lines.back(), "SDK eventanalytics Configure production=set development=empty enabled=true options=3,1");
    a.RegisterSuperProperty("cohort", std::string("c1"));
    a.StartTimedEvent("game");
    HostClock::Get().AdvanceBy(1500000000ull);
    a.Track("game", {{"won", true}, {"score", 12.5f}, {"games", 3}});
    ASSERT_EQ(a.Tracked().size(), 1u);
    EXPECT_EQ(a.Calls().back(), "Track game cohort=c1,won=true,score=12.5,games=3,$duration=1.5");
    a.Track("game", {});
    EXPECT_EQ(a.Calls().back(), "Track game cohort=c1"); // the timed event ended with its first track
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("secret-token"), std::string::npos);
}

TEST_F(FakeTest, SettingsFileSetsTheFakesOrIsRefusedWhole)
{
    EXPECT_TRUE(ApplyFakeSettingsJson(R"({"latencyFrames": 2, "mediation": {"rewardBeforeClosed": false, "units": {"u": {"fill": false}}},
        "social": {"appIds": ["id1"], "initialized": false}, "progression": {"platforms": [11]}})"));
    EXPECT_FALSE(Mediation::Get().rewardBeforeClosed);
    EXPECT_FALSE(Mediation::Get().units["u"].fill);
    EXPECT_EQ(Social::Get().latencyFrames, 2);
    EXPECT_TRUE(Social::Get().Lists("id1"));
    EXPECT_EQ(Progression::Get().IndexOf(11), 0);
    const char* const refused[] = {"[1]", "{\"mediation\": {\"units\": {\"u\": {\"loadFrames\": 0}}}}", "{\"latencyFrames\": \"2\"}", "{\"other\": 1}",
                                   "{\"social\": {\"appIds\": [1]}}", "{\"mediation\": {"};
    for (const char* json : refused)
    {
        lines.clear();
        EXPECT_FALSE(ApplyFakeSettingsJson(json)) << json;
        EXPECT_TRUE(Mediation::Get().rewardBeforeClosed) << json;
        EXPECT_TRUE(Social::Get().appIds.empty()) << json;
        ASSERT_EQ(lines.size(), 1u) << json;
        EXPECT_EQ(lines[0].rfind("The SDK fakes' settings were refused: ", 0), 0u) << lines[0];
    }
    EXPECT_FALSE(LoadFakeSettings("/nonexistent/fakes.json"));
}

// A session refreshes its banner and tracks events without end: the records keep the latest calls within
// a bound while the counts by name stay whole.
TEST_F(FakeTest, RecordsKeepTheLatestCallsWithinABoundAndCountThemAll)
{
    SetLogSink(nullptr);
    EventAnalytics& a = EventAnalytics::Get();
    a.Configure("token", "", true, 3, 1);
    const size_t n = 100000;
    for (size_t i = 0; i < n; ++i)
    {
        a.StartTimedEvent("refresh");
        a.Track("refresh", {{"i", static_cast<int32_t>(i)}});
    }
    EXPECT_GE(a.Calls().size(), SdkFake::kKeptCalls);
    EXPECT_LE(a.Calls().size(), 2 * SdkFake::kKeptCalls);
    EXPECT_GE(a.Tracked().size(), SdkFake::kKeptCalls / 2);
    EXPECT_LE(a.Tracked().size(), 2 * SdkFake::kKeptCalls);
    EXPECT_EQ(a.Calls().back().rfind("Track refresh i=" + std::to_string(n - 1) + ",$duration=", 0), 0u) << a.Calls().back();
    EXPECT_EQ(a.Calls()[a.Calls().size() - 2], "StartTimedEvent refresh");
    EXPECT_EQ(a.CountOf("Track"), n);
    EXPECT_EQ(a.CountOf("StartTimedEvent"), n);
    EXPECT_EQ(a.CountOf("Configure"), 1u) << "counted although long gone from the record";
    EXPECT_EQ(a.CountOf("StartTimedEvent refresh"), a.Calls().size() / 2) << "a text with arguments counts the record";
    a.Reset();
    EXPECT_EQ(a.CountOf("Track"), 0u);
    EXPECT_TRUE(a.Calls().empty());
}

TEST_F(FakeTest, SocialCallsBackTheNextFrame)
{
    bool done = false;
    Social::Get().Init([&] { done = true; });
    EXPECT_FALSE(done);
    EXPECT_FALSE(Social::Get().IsInitialized());
    Frames(1);
    EXPECT_TRUE(done);
    EXPECT_TRUE(Social::Get().IsInitialized());
}
} // namespace
