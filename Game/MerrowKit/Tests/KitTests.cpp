// The kit over its SDK fakes: start-up order and each failing step, cohort picks, analytics parameters and
// dispatch, pacing on a fake clock, the ad managers (fill, no-fill online and offline, expiry, other units,
// both reward orders), the facade's immediate answers, and the rating rule.
#include "Game/MerrowKit/Tests/KitTestSupport.h"

#include "Game/MerrowKit/KitAppRater.h"
#include "Game/MerrowKit/KitCore.h"
#include "Game/MerrowKit/KitLiterals.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Host/SDKs/Attribution/Attribution.h"
#include "Host/SDKs/EventAnalytics/EventAnalytics.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Host/SDKs/Progression/Progression.h"
#include "Host/SDKs/Rater/Rater.h"
#include "Host/JavaVM/JavaVM.h"
#include "Managed/Engine/AndroidJNI/AndroidJava.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace KitTests
{
namespace
{
using host::sdk::EventAnalytics;
using host::sdk::Mediation;
using OrvixEngine::PlayerPrefs;

// Turns a list of numbers into the random source for AssignCohort: each call takes the next value,
// then 1.0 once the list is used up. The values live in statics because the lambda captures
// nothing, so a second call of Draws also replaces the numbers behind an earlier delegate. Use one
// at a time.
Ref<System::Func<float>> Draws(std::vector<float> values)
{
    static std::vector<float> s_Values;
    static size_t s_Next;
    s_Values = std::move(values);
    s_Next = 0;
    return System::Func<float>::Create([]() -> float { return s_Next < s_Values.size() ? s_Values[s_Next++] : 1.0f; });
}

// Null means that no cohort is stored, which Name turns into "(none)". A stored baseline comes
// back under its own name here, whereas the facade's GetCohort answers null for it.
Ref<String> Cohort() { return PlayerPrefs::HasKey(mr::Str(Literals::kCohortKey)) ? PlayerPrefs::GetString(mr::Str(Literals::kCohortKey)) : nullptr; }
std::string Name(Ref<String> s) { return s ? s->ToUtf8() : "(none)"; }

TEST_F(KitFixture, StartUpConfiguresTheSdksInOrderWithoutLoggingKeys)
{
    Ref<KitSettings> settings = MakeSettings();
    host::sdk::Progression::Get().platforms.push_back({11, "", "", ""}); // an Android entry of the SDK's own settings
    UseSettings(settings);
    Bootstrap();
    std::vector<std::string> calls;
    // Keeps the first three words of each line. The search from position 4 skips "SDK " and finds
    // the space after the SDK's name, and the outer search finds the one after the call: "SDK
    // adnetwork Init key=set" becomes "SDK adnetwork Init". A line that ends with the call gives
    // npos and is kept whole.
    for (const std::string& line : SdkLines())
        calls.push_back(line.substr(0, line.find(' ', line.find(' ', 4) + 1)));
    const std::vector<std::string> expected = {"SDK crash Init", "SDK eventanalytics Configure", "SDK progression RegisterPlatform", "SDK progression RemovePlatform",
        "SDK progression SetOptions", "SDK progression Activate", "SDK social Init", "SDK mediation InitClass", "SDK adnetwork2 Init", "SDK adnetwork Init",
        "SDK mediation CreatePlugin", "SDK mediation CreatePlugin", "SDK mediation RequestInterstitial", "SDK mediation InitRewardedVideo",
        "SDK mediation CreatePlugin", "SDK mediation RequestRewardedVideo", "SDK rater Init"};
    // Only the beginning is compared, so more calls may follow the rater's. The size is asserted
    // first because the iterator range below would otherwise run past the end.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    EXPECT_EQ(SdkLines()[1], "SDK eventanalytics Configure production=set development=set enabled=true options=3,1"); // the empty development token copied
    EXPECT_TRUE(Logged("The event-analytics development token is empty"));
    EXPECT_EQ(SdkLines()[9], "SDK adnetwork Init key=set");
    // With 0 as its second argument rfind can match only at the start, so this is a starts-with
    // check. Later tests use it in the same way.
    EXPECT_EQ(host::sdk::Rater::Get().Calls()[0].rfind("Init conditions=1,0,0,60,60,86400 ", 0), 0u);
    // The keys in MakeSettings are the string "k", so one printed in clear with more text after it
    // would show up as "=k ".
    for (const std::string& line : SdkLines())
        EXPECT_EQ(line.find("=k "), std::string::npos) << line;
    EXPECT_TRUE(PlayerPrefs::HasKey(mr::Str(Literals::kLaunchCountKey))); // the cohort step ran
    EXPECT_EQ(host::sdk::Progression::Get().IndexOf(11), -1);
}

// The authoring tools read the settings asset's menu entry and the inspector's headers and sliders.
TEST(KitSettingsAsset, CarriesItsMenuEntryHeadersAndSliders)
{
    const mr::Class* settings = mr::ManagedClassOf<KitSettings>();
    const OrvixEngine::AssetCreationMenuAttribute* menu = nullptr;
    // The getter can be null, so it is tested before it is called. If there were several menu
    // attributes, the last one would be used.
    for (const mr::CustomAttribute& a : settings->attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<OrvixEngine::AssetCreationMenuAttribute>())
            menu = static_cast<const OrvixEngine::AssetCreationMenuAttribute*>(a.GetInstance());
    // Asserted rather than expected, because the next checks dereference it.
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Name(menu->m_MenuName), "MerrowKit/Settings file");
    EXPECT_EQ(Name(menu->m_FileName), "Assets/Resources/MerrowSettings");
    EXPECT_EQ(menu->m_Order, 1000);

    std::vector<std::string> headers, sliders;
    // The order of fields and of attributes within a field is part of the check:
    // EventAnalyticsProductionToken carries two headers, and swapping them would fail.
    for (const mr::Field& f : settings->fields)
        for (const mr::CustomAttribute& a : f.attributes)
        {
            const mr::Class* k = a.classGetter ? a.classGetter() : nullptr;
            if (k == mr::ManagedClassOf<OrvixEngine::HeaderAttribute>())
                headers.push_back(f.name + ": " + Name(static_cast<const OrvixEngine::HeaderAttribute*>(a.GetInstance())->header));
            if (k == mr::ManagedClassOf<OrvixEngine::RangeAttribute>())
            {
                auto* range = static_cast<const OrvixEngine::RangeAttribute*>(a.GetInstance());
                // std::to_string prints six decimals, so a limit of 0.01 appears as "0.010000" in
                // the expected list.
                sliders.push_back(f.name + ": " + std::to_string(range->min) + " " + std::to_string(range->max));
            }
        }
    EXPECT_EQ(headers, (std::vector<std::string>{"EventAnalyticsProductionToken: Merrow Kit version 2.10", "EventAnalyticsProductionToken: Event Analytics",
                           "ProgressionGameKeyIos: Progression Analytics", "SocialAppId: Social Login", "AdUnits: Ad Units", "AdNetworkKey: Ad Network",
                           "Cohorts: A/B Tests", "CrossPromo: Cross Promotion", "AppStoreId: App Rater"}));
    EXPECT_EQ(sliders, (std::vector<std::string>{"EventShare: 0.000000 1.000000", "AbTestShare: 0.010000 0.250000", "PeopleShare: 0.000000 1.000000"}));
}

// Spoils one setting per case and takes the last SDK line as the place where the start-up stopped.
// A step moved within the start-up therefore changes the expected lines here as well as the list
// in the order test.
TEST_F(KitFixture, EachFailingStepStopsTheStartUpThere)
{
    const struct
    {
        const char* name;
        // Applied to a freshly made asset in every round, so that the spoiled settings do not add
        // up.
        void (*spoil)(KitSettings&);
        const char* lastLine; // the last SDK call made
    } cases[] = {
        {"no production token", [](KitSettings& s) { s.EventAnalyticsProductionToken = String::GetEmpty(); }, "SDK crash Init"},
        {"no iOS secret", [](KitSettings& s) { s.ProgressionSecretKeyIos = String::GetEmpty(); }, "SDK eventanalytics Configure"},
        {"one Android key", [](KitSettings& s) { s.ProgressionGameKeyAndroid = mr::Str("k"); }, "SDK eventanalytics Configure"},
        {"no social id", [](KitSettings& s) { s.SocialAppId = String::GetEmpty(); }, "SDK progression Activate"},
        {"social id not listed", [](KitSettings& s) { s.SocialAppId = mr::Str("other"); }, "SDK progression Activate"},
        {"no App Store id", [](KitSettings& s) { s.AppStoreId = String::GetEmpty(); }, "SDK mediation RequestRewardedVideo"},
    };
    for (const auto& c : cases)
    {
        // The framework calls SetUp once per test, so the loop renews the fixture itself. The
        // first TearDown pairs with the framework's SetUp, and the last SetUp is paired with the
        // framework's TearDown.
        TearDown();
        SetUp();
        Ref<KitSettings> settings = MakeSettings();
        c.spoil(*settings);
        UseSettings(settings);
        Bootstrap();
        // Asserted because back() on an empty list is undefined.
        ASSERT_FALSE(SdkLines().empty()) << c.name;
        EXPECT_EQ(SdkLines().back().rfind(c.lastLine, 0), 0u) << c.name << ": " << SdkLines().back();
        // The cohort step writes this key, and it comes after all of these checks. Even without an
        // App Store id, where the ads have already been requested, the key must still be missing.
        EXPECT_FALSE(PlayerPrefs::HasKey(mr::Str(Literals::kLaunchCountKey))) << c.name;
        EXPECT_TRUE(Logged("InvalidOperationException")) << c.name;
    }
    // A progression-analytics object already in the scene: the kit makes no second one.
    TearDown();
    SetUp();
    UseSettings(MakeSettings());
    // Must exist before Bootstrap so that the start-up finds it. Keeping it in made lets TearDown
    // destroy it.
    made.push_back(mr::New<OrvixEngine::GameObject>(mr::Str("Progression")));
    made.back()->AddComponentOf<SdkPackages::ProgressionAnalyticsComponent>();
    Bootstrap();
    // The stop comes after event analytics and before the progression SDK's first call, so no
    // RegisterPlatform line follows.
    EXPECT_EQ(SdkLines().back().rfind("SDK eventanalytics Configure", 0), 0u) << SdkLines().back();
    EXPECT_TRUE(Logged("A progression-analytics component is already in the scene."));
    TearDown();
    SetUp();
    Bootstrap(); // no settings asset at all
    EXPECT_TRUE(SdkLines().empty());
    EXPECT_TRUE(Logged("settings asset"));
}

TEST_F(KitFixture, ASecondBootstrapDestroysItself)
{
    UseSettings(MakeSettings());
    Ref<KitBootstrap> first = Bootstrap();
    first->Start();
    const size_t lines = SdkLines().size();
    Ref<KitBootstrap> second = Bootstrap();
    EXPECT_NE(second.Get(), KitBootstrap::Instance.Get()); // its object goes at the end of the frame
    EXPECT_TRUE(Logged("already started"));
    // The second bootstrap must give up before it calls an SDK, so the count taken before it stays
    // the same.
    EXPECT_EQ(SdkLines().size(), lines);
    EXPECT_EQ(KitBootstrap::Instance.Get(), first.Get());
}

TEST_F(KitFixture, CohortPicksFollowTheSharesOrTheDebugCohort)
{
    Ref<System::Array<String>> two = mr::NewArray<String>({mr::Str("c1"), mr::Str("c2")});
    Ref<KitSettings> settings = MakeSettings();
    settings->Cohorts = two; // the debug cohort names its entry from the asset
    UseSettings(settings);
    const struct
    {
        bool development;
        // 0 leaves the choice to the draw. 2 names the baseline, and 3 and 4 name the first and
        // second entries of the list, so an entry's selection is its index plus 3.
        int32_t debug;
        // In the release rows each choice has a share of 0.05, so the bands end at 0.05, 0.10 and
        // 0.15: 0.04 gives the baseline, 0.07 c1, 0.12 c2, and 0.2 lies past them all. In
        // development the three choices spread over the whole range: 0.2, 0.5 and 0.9 pick one
        // each and 1.0 picks none.
        float draw;
        const char* cohort;
    } cases[] = {
        {false, 0, 0.04f, "baseline"}, {false, 0, 0.07f, "c1"}, {false, 0, 0.12f, "c2"}, {false, 0, 0.2f, "(none)"},
        {false, 3, 0.2f, "(none)"}, // the debug cohort is for development only
        {true, 0, 0.2f, "baseline"}, {true, 0, 0.5f, "c1"}, {true, 0, 0.9f, "c2"}, {true, 0, 1.0f, "(none)"},
        {true, 2, 0.9f, "baseline"}, {true, 3, 0.1f, "c1"}, {true, 4, 0.1f, "c2"},
    };
    for (const auto& c : cases)
    {
        // A cohort stored by the row before would be kept and the new draw ignored.
        PlayerPrefsDeleteAll();
        Ref<KitDebugCohort> debug = mr::New<KitDebugCohort>();
        debug->Selection = c.debug;
        // The second number feeds the people-tracking draw, which does not matter here because
        // that share is 0.
        KitCore::AssignCohort(two, debug, 0.05f, 0.05f, 0.0f, c.development, Draws({c.draw, 1.0f}));
        EXPECT_EQ(Name(Cohort()), c.cohort) << c.development << " " << c.debug << " " << c.draw;
    }
    // A selection past the list is a settings mistake: it raises and nothing is stored.
    PlayerPrefsDeleteAll();
    Ref<KitDebugCohort> past = mr::New<KitDebugCohort>();
    // Two cohorts end at selection 4. Selection 5 would mean index 2 in a list of two.
    past->Selection = 5;
    EXPECT_EQ(RaisedBy([&] { KitCore::AssignCohort(two, past, 0.05f, 0.05f, 0.0f, true, Draws({0.1f, 1.0f})); }).type, "System.ArgumentOutOfRangeException");
    EXPECT_EQ(Name(Cohort()), "(none)");
    // Later launches keep the stored cohort; in development a debug selection draws again.
    PlayerPrefsDeleteAll();
    Ref<KitDebugCohort> debug = mr::New<KitDebugCohort>();
    KitCore::AssignCohort(two, debug, 0.05f, 0.05f, 0.0f, false, Draws({0.07f, 1.0f}));
    // A draw of 0.12 would pick c2, as in the table above. Finding c1 afterwards shows that the
    // stored cohort won.
    KitCore::AssignCohort(two, debug, 0.05f, 0.05f, 0.0f, false, Draws({0.12f, 1.0f}));
    EXPECT_EQ(Name(Cohort()), "c1");
    debug->Selection = 4;
    KitCore::AssignCohort(two, debug, 0.05f, 0.05f, 0.0f, true, Draws({0.1f, 1.0f}));
    EXPECT_EQ(Name(Cohort()), "c2");
    // Each of the three calls counts as a launch, including the one that kept the stored cohort.
    EXPECT_EQ(PlayerPrefs::GetInt(mr::Str(Literals::kLaunchCountKey)), 3);
}

TEST_F(KitFixture, PeopleTrackingTakesTheConditionalShare)
{
    Ref<System::Array<String>> two = mr::NewArray<String>({mr::Str("c1"), mr::Str("c2")});
    // Tracked share 0.15; c = 0.03 people-tracks a fifth of the tracked players.
    const struct
    {
        float second;
        bool people;
    } cases[] = {{0.19f, true}, {0.21f, false}};
    for (const auto& c : cases)
    {
        PlayerPrefsDeleteAll();
        // The first draw, 0.01, falls in the baseline's band, so the player is tracked. The second
        // is compared with 0.03 / 0.15 = 0.2, so 0.19 is people-tracked and 0.21 is not.
        KitCore::AssignCohort(two, mr::New<KitDebugCohort>(), 0.05f, 0.05f, 0.03f, false, Draws({0.01f, c.second}));
        EXPECT_EQ(KitCore::IsPeopleTracked(), c.people) << c.second;
    }
}

TEST_F(KitFixture, ParametersPassByTheirExactTypeOnly)
{
    Ref<KitParameters> p = mr::New<KitParameters>();
    p->Add(mr::Str("i"), mr::Box<int32_t>(3));
    p->Add(mr::Str("s"), mr::Str("x"));
    p->Add(mr::Str("f"), mr::Box(1.5f));
    p->Add(mr::Str("b"), mr::Box(true));
    // From here on the values are refused: 1.5 passes as a float but not as a double, and 3 passes
    // as a 32-bit integer but not as a 64-bit one. Each refused entry is left out and logged, and
    // the others still go through.
    p->Add(mr::Str("d"), mr::Box(1.5));
    p->Add(mr::Str("l"), mr::Box<int64_t>(3));
    p->Add(mr::Str("n"), nullptr);
    Ref<SdkPackages::EventAnalyticsProperties> set = KitCore::ConvertParameters(p);
    ASSERT_EQ(set->get_Count(), 4);
    // The accepted names keep the order in which they were added, so entry i must be the i-th
    // letter of "isfb".
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(set->Names->get_Item(i)->ToUtf8(), std::string(1, "isfb"[i]));
    for (const char* key : {"d", "l", "n"})
        EXPECT_TRUE(Logged(std::string("The parameter ") + key + " is not")) << key;
    // A null parameter set gives an empty set rather than null.
    EXPECT_EQ(KitCore::ConvertParameters(nullptr)->get_Count(), 0);
}

TEST_F(KitFixture, AFinishedGameStoresTheBestReportsAndRaisesItsEvent)
{
    // This test has no bootstrap, so the SDK is configured by hand. The stored cohort below makes
    // the player a tracked one, which the event-analytics "game" event needs.
    EventAnalytics::Get().Configure("k", "k", true, 3, 1);
    PlayerPrefs::SetString(mr::Str(Literals::kCohortKey), mr::Str("c1"));
    // The delegate's lambda captures nothing, so what it receives is kept in statics. The other
    // callback tests do the same and clear theirs before use.
    static int32_t s_Games;
    static bool s_NewBest;
    KitCore::SubscribeGameFinished(System::Action<int32_t, bool>::Create([](int32_t g, bool best) {
        s_Games = g;
        s_NewBest = best;
    }));
    // Five starts bring the games-played count to 5, which comes back both in the event's first
    // argument and in the name 5_games_played.
    for (int32_t i = 0; i < 5; ++i)
        KitFacade::OnGameStarted();
    // The lost game is reported with status 3. The score goes out cut to 12, while the stored best
    // keeps the full 12.9.
    KitFacade::OnGameFinished(false, 12.9f);
    EXPECT_EQ(s_Games, 5);
    EXPECT_TRUE(s_NewBest); // a lost game still sets a new best
    EXPECT_FLOAT_EQ(PlayerPrefs::GetFloat(mr::Str(Literals::kBestScoreKey)), 12.9f);
    // A reference, so back() below also sees calls made after this point.
    const std::vector<std::string>& progression = host::sdk::Progression::Get().Calls();
    EXPECT_EQ(progression.back(), "ProgressionEvent status=3 game score=12");
    EXPECT_EQ(host::sdk::Attribution::Get().Calls().back(), "CustomEvent 5_games_played key=set");
    EXPECT_EQ(EventAnalytics::Get().Tracked().back().name, "game");
    // Without a result argument the status is 2. A score of 3 does not beat the stored 12.9, so
    // the new-best flag turns false.
    KitFacade::OnGameFinished(3.0f);
    EXPECT_FALSE(s_NewBest);
    EXPECT_EQ(progression.back(), "ProgressionEvent status=2 game score=3");
}

TEST_F(KitFixture, PacingAllowsByTimeOrByGames)
{
    // The preferences are empty, so this object is in the first-interstitial state, where only
    // time counts.
    Ref<InterstitialPacing> fresh = mr::New<InterstitialPacing>();
    EXPECT_FALSE(fresh->IsAllowed(29.9f));
    fresh->GameFinished();
    fresh->GameFinished();
    fresh->GameFinished();
    EXPECT_FALSE(fresh->IsAllowed(29.9f)); // games do not count before the first one
    // The limit itself is enough: 29.9 is refused and 30.0 is allowed.
    EXPECT_TRUE(fresh->IsAllowed(30.0f));

    // Second start-up: the first-interstitial key exists.
    const struct
    {
        float rewardedAt; // -1: none
        bool rewarded;
        int32_t games;
        float now;
        bool allowed;
    } cases[] = {
        {-1, false, 0, 28.5f, false}, {-1, false, 0, 29.5f, true}, {25, true, 0, 35, false}, {25, true, 3, 35, true},
        {25, false, 0, 35, true}, // closed without a reward: no cooldown
        {25, true, 0, 40, true},
    };
    // Without a rewarded video the boundary lies between 28.5 and 29.5. A reward at 25 still
    // blocks at 35 but no longer at 40, and three finished games lift the block at 35.
    for (const auto& c : cases)
    {
        Ref<InterstitialPacing> pacing = mr::New<InterstitialPacing>();
        // The test never writes the key itself; it is there because of the first pacing object.
        // Without it these rows would follow the first-interstitial rule instead.
        ASSERT_TRUE(pacing->NotFirst);
        if (c.rewardedAt >= 0)
            pacing->RewardedShown(c.rewarded, c.rewardedAt);
        for (int32_t g = 0; g < c.games; ++g)
            pacing->GameFinished();
        EXPECT_EQ(pacing->IsAllowed(c.now), c.allowed) << c.rewardedAt << " " << c.games << " " << c.now;
    }
    Ref<InterstitialPacing> shown = mr::New<InterstitialPacing>();
    shown->InterstitialShown(100.0f);
    EXPECT_FALSE(shown->IsAllowed(120.0f));
    // An interstitial shown at 100 blocks 20 seconds later and no longer does after 30.
    EXPECT_TRUE(shown->IsAllowed(130.0f));
}

TEST_F(KitFixture, ManagersFollowTheSdkAndIgnoreOtherUnits)
{
    UseSettings(MakeSettings());
    // Set on the fake before Bootstrap, because the start-up already requests both units.
    Mediation::Get().units["interstitial-unit"].fill = false;
    Mediation::Get().units["rewarded-unit"].expireFrames = 4;
    Bootstrap();
    Ref<InterstitialAdManager> interstitial = KitAds::Interstitial;
    Ref<RewardedAdManager> rewarded = KitAds::Rewarded;
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), 1u);
    Frames(2);
    EXPECT_FALSE(interstitial->IsLoaded);
    EXPECT_TRUE(rewarded->IsLoaded);
    // No fill online: requested again on each failure event (a load takes two frames).
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), 2u);
    // The rewarded video expires and is requested again.
    const size_t requests = Mediation::Get().CountOf("RequestRewardedVideo");
    Frames(4);
    EXPECT_EQ(Mediation::Get().CountOf("RequestRewardedVideo"), requests + 1);
    // The interstitial keeps failing every two frames, so the four frames just run bring at least
    // two more requests: 2 + 2 = 4.
    EXPECT_GE(Mediation::Get().CountOf("RequestInterstitial"), 4u);
    // Offline, a second after the failure.
    const host::DeviceProfile online = host::Device::Current().Profile();
    host::DeviceProfile offline = online;
    offline.reachability = 0;
    host::Device::Current().SetProfile(offline);
    // Lets the request still under way fail while the device is offline. That failure starts the
    // one-second wait, so the count read next has to stay the same.
    Frames(2);
    const size_t offlineRequests = Mediation::Get().CountOf("RequestInterstitial");
    Frames(2);
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), offlineRequests);
    // Together with the few frames since the failure, 0.9 is still short of one second, and the
    // next 0.1 passes it. Seconds leaves the run loop alone, so no callback of a fake can add a
    // request meanwhile.
    Seconds(0.9);
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), offlineRequests);
    Seconds(0.1);
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), offlineRequests + 1);
    host::Device::Current().SetProfile(online);
    // Events of other units change nothing.
    rewarded->IsLoaded = true;
    // The interstitial is unloaded and the rewarded video loaded at this point, the opposite of
    // what these two events would leave behind. A handler that did not compare the unit would flip
    // its flag.
    interstitial->OnLoaded(mr::Str("other-unit"));
    rewarded->OnFailedToPlay(mr::Str("x"), mr::Str("unit other failed"));
    EXPECT_FALSE(interstitial->IsLoaded);
    EXPECT_TRUE(rewarded->IsLoaded);
}

TEST_F(KitFixture, ARewardedContinueFinishesOnceInEitherEventOrder)
{
    for (bool rewardFirst : {true, false})
    {
        TearDown();
        SetUp();
        UseSettings(MakeSettings());
        Mediation::Get().rewardBeforeClosed = rewardFirst;
        Bootstrap();
        // A load takes two frames, so after three the video is ready.
        Frames(3);
        ASSERT_TRUE(KitFacade::IsRewardedVideoAvailable());
        static std::vector<bool> s_Results;
        s_Results.clear();
        KitFacade::ShowRewardedVideo(KitRewardAction::Create([](bool r) { s_Results.push_back(r); }));
        // Leaves room for the show, its reward, its close and the extra frame a close may wait.
        // The vector must hold exactly one true, so a second callback would fail the comparison.
        Frames(10);
        EXPECT_EQ(s_Results, std::vector<bool>{true}) << rewardFirst;
        // A time of zero or more shows that the pacing was told of the rewarded video.
        EXPECT_GE(KitAds::Pacing->LastRewardedTime, 0.0f);
    }
    // Closed without any reward finishes false, a frame later.
    static std::vector<bool> s_Results;
    s_Results.clear();
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back(r); });
    // The handler is called directly, so no reward follows from the fake. The manager holds the
    // answer back for one frame because a reward may arrive after the close.
    manager->OnClosed(manager->AdUnit);
    EXPECT_TRUE(s_Results.empty());
    Frames(1);
    EXPECT_EQ(s_Results, std::vector<bool>{false});
}

TEST_F(KitFixture, TheRewardFinishesTheShowWithoutWaitingForTheClose)
{
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    ASSERT_TRUE(KitFacade::IsRewardedVideoAvailable());
    static std::vector<bool> s_Results;
    s_Results.clear();
    KitFacade::ShowRewardedVideo(KitRewardAction::Create([](bool r) { s_Results.push_back(r); }));
    // A network that reports the reward and never the close (or long after it).
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    // Called before any frame has run, so the fake has not yet sent its own events for this show.
    // The callback has to run inside this call.
    manager->OnRewardReceived(manager->AdUnit, mr::Str("coins"), 1.0f);
    EXPECT_EQ(s_Results, std::vector<bool>{true});
    EXPECT_GE(KitAds::Pacing->LastRewardedTime, 0.0f);
    // The fake's own reward and close that follow call nobody back again.
    Frames(10);
    EXPECT_EQ(s_Results, std::vector<bool>{true});
}

TEST_F(KitFixture, AnAvailabilityQueryThatFailsIsAnsweredByTheLoadedFlag)
{
    UseSettings(MakeSettings());
    Mediation::Get().units["rewarded-unit"].availabilityFails = true;
    Bootstrap();
    // Nothing has loaded directly after the start-up, so the flag that replaces the failed query
    // is still false.
    EXPECT_FALSE(KitFacade::IsRewardedVideoAvailable());
    Frames(3);
    ASSERT_TRUE(KitAds::Rewarded->IsLoaded);
    // The query still fails here; the true answer comes from IsLoaded.
    EXPECT_TRUE(KitFacade::IsRewardedVideoAvailable());
    static std::vector<bool> s_Results;
    s_Results.clear();
    KitFacade::ShowRewardedVideo(KitRewardAction::Create([](bool r) { s_Results.push_back(r); }));
    EXPECT_EQ(Mediation::Get().CountOf("ShowRewardedVideo"), 1u);
    // The show clears the flag until the next load.
    EXPECT_FALSE(KitFacade::IsRewardedVideoAvailable());
    Frames(10);
    EXPECT_EQ(s_Results, std::vector<bool>{true});
}

TEST_F(KitFixture, AShowStartedWhileACloseWaitsForItsRewardDoesNotTakeOverTheClosedShow)
{
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    ASSERT_TRUE(KitFacade::IsRewardedVideoAvailable());
    static std::vector<std::pair<int, bool>> s_Results;
    s_Results.clear();
    // The first show closes without a reward; in that same frame a second show starts (the close's
    // request empties the unit here, so the second show's callback is handed in as the facade would).
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back({1, r}); });
    manager->OnClosed(manager->AdUnit);
    // Writes to the same field as the first show's callback. The close must already have set that
    // callback aside, or it would be lost here and show 1 would never be answered.
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back({2, r}); });
    Frames(1);
    EXPECT_EQ(s_Results, (std::vector<std::pair<int, bool>>{{1, false}}));
    // The second show's reward is its own.
    manager->OnRewardReceived(manager->AdUnit, mr::Str("coins"), 1.0f);
    // One entry per show: the late reward goes to show 2, and show 1 keeps its false.
    EXPECT_EQ(s_Results, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
}

TEST_F(KitFixture, AShowCallsBackOnceWithItsRewardInEveryOrderOfItsEndEvents)
{
    // R reward, C closed, P failed to play, '.' a frame.
    struct Case
    {
        const char* events;
        bool rewarded;
    };
    // In "CR." both events fall in one frame, so the reward still counts. In "C.R." the frame
    // between them has already answered false, and the reward finds nobody to call. "CC.." must
    // answer once although two closes arrive, and in "PR." the failed play has settled the show
    // before the reward comes.
    const Case cases[] = {{"RC.", true}, {"CR.", true}, {"C.", false}, {"C.R.", false}, {"R.", true},
                          {"P.", false}, {"CP.", false}, {"CC..", false}, {"PR.", false}};
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    // One manager serves all the cases, so each has to leave it with no show waiting. The
    // ClosedShow check at the end of the round confirms that.
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    for (const Case& c : cases)
    {
        static std::vector<bool> s_Results;
        s_Results.clear();
        manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back(r); });
        // Each end event requests the next video at once, a close too while its show waits.
        size_t requests = Mediation::Get().CountOf("RequestRewardedVideo");
        for (const char* e = c.events; *e; ++e)
        {
            if (*e == 'R')
                manager->OnRewardReceived(manager->AdUnit, mr::Str("coins"), 1.0f);
            else if (*e == 'C')
                manager->OnClosed(manager->AdUnit);
            else if (*e == 'P')
                manager->OnFailedToPlay(manager->AdUnit, mr::Str("unit rewarded-unit failed"));
            else
            {
                // A frame alone must not request anything, even when it is the one that answers a
                // waiting close.
                Frames(1);
                EXPECT_EQ(Mediation::Get().CountOf("RequestRewardedVideo"), requests) << c.events;
                continue;
            }
            // The expected count goes up by one before the comparison, so each event makes exactly
            // one request, including a reward or close that comes too late to change the result.
            EXPECT_EQ(Mediation::Get().CountOf("RequestRewardedVideo"), ++requests) << c.events << " at " << *e;
        }
        // Gives a close that is still waiting time to answer, and a wrong second callback time to
        // appear.
        Frames(2);
        EXPECT_EQ(s_Results, std::vector<bool>{c.rewarded}) << c.events;
        EXPECT_FALSE(manager->ClosedShow) << c.events;
    }
}

TEST_F(KitFixture, ReplacingTheRewardedUnitWhileACloseWaitsStillAnswersTheClosedShow)
{
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    static std::vector<bool> s_Results;
    s_Results.clear();
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back(r); });
    manager->OnClosed(manager->AdUnit);
    // Read after the close, whose own request is therefore included and does not count against the
    // new manager.
    const size_t requests = Mediation::Get().CountOf("RequestRewardedVideo");
    // Kind 2 is the rewarded unit. This puts a new manager in KitAds::Rewarded while the old one,
    // kept alive by the local reference, still owes its answer.
    KitFacade::SetAdUnit(2, mr::Str("other-rewarded-unit"));
    Frames(3);
    EXPECT_EQ(s_Results, std::vector<bool>{false});
    // Only the new manager requests.
    EXPECT_EQ(Mediation::Get().CountOf("RequestRewardedVideo"), requests + 1);
}

TEST_F(KitFixture, AClosedShowIsAnsweredWhenTheFrameWaitForItsRewardCannotRun)
{
    // Without the kit's start-up there is no frame to wait on: the close answers at once.
    static std::vector<bool> s_Results;
    s_Results.clear();
    // Creates the rewarded manager without a bootstrap, so there is no kit object on which a
    // coroutine could wait.
    KitFacade::SetAdUnit(2, mr::Str("rewarded-unit"));
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    ASSERT_TRUE(manager);
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back(r); });
    manager->OnClosed(manager->AdUnit);
    EXPECT_EQ(s_Results, std::vector<bool>{false});
    EXPECT_FALSE(manager->ClosedShow);
    // A reward after it calls nobody back again.
    manager->OnRewardReceived(manager->AdUnit, mr::Str("coins"), 1.0f);
    EXPECT_EQ(s_Results, std::vector<bool>{false});
}

TEST_F(KitFixture, AClosedShowIsAnsweredWhenTheKitGoesAwayDuringItsFrameWait)
{
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    static std::vector<bool> s_Results;
    s_Results.clear();
    Ref<RewardedAdManager> manager = KitAds::Rewarded;
    manager->FinishedOnce = KitRewardAction::Create([](bool r) { s_Results.push_back(r); });
    manager->OnClosed(manager->AdUnit);
    // Destroyed before a frame has passed, which takes away the object that the wait depends on.
    // The show must still be answered, and only once.
    OrvixEngine::Object::DestroyImmediate(KitBootstrap::Instance->get_gameObject());
    Frames(3);
    EXPECT_EQ(s_Results, std::vector<bool>{false});
    EXPECT_FALSE(manager->ClosedShow);
}

TEST_F(KitFixture, BeforeTheStartUpTheFacadeAnswersAtOnce)
{
    static int32_t s_Interstitial;
    static std::vector<bool> s_Rewarded;
    s_Interstitial = 0;
    s_Rewarded.clear();
    // There is no ad manager yet, so the callback runs within the call. A game that waits for it
    // before going on is not left hanging.
    KitFacade::ShowInterstitial(KitAction::Create([] { ++s_Interstitial; }));
    KitFacade::ShowRewardedVideo(KitRewardAction::Create([](bool r) { s_Rewarded.push_back(r); }));
    // A null callback is accepted here.
    KitFacade::ShowBanner(nullptr);
    EXPECT_EQ(s_Interstitial, 1);
    EXPECT_EQ(s_Rewarded, std::vector<bool>{false});
    EXPECT_FALSE(KitFacade::IsInterstitialAvailable());
    // A player with no cohort and one in the baseline both read as null. Only a named cohort
    // reaches the caller, as cohort8 does below.
    EXPECT_EQ(KitFacade::GetCohort().Get(), nullptr);
    PlayerPrefs::SetString(mr::Str(Literals::kCohortKey), mr::Str(Literals::kBaselineCohort));
    EXPECT_EQ(KitFacade::GetCohort().Get(), nullptr);
    PlayerPrefs::SetString(mr::Str(Literals::kCohortKey), mr::Str("cohort8"));
    EXPECT_EQ(KitFacade::GetCohort()->ToUtf8(), "cohort8");
    KitFacade::OnGameFinished(1.0f); // no pacing yet: nothing to count
    static int32_t s_Nothing;
    s_Nothing = 0;
    // With nothing to show, the second callback runs at once.
    KitFacade::ShowCrossPromo(nullptr, KitAction::Create([] { ++s_Nothing; }));
    KitFacade::HideCrossPromo();
    EXPECT_EQ(s_Nothing, 1);
}

TEST_F(KitFixture, InterstitialShowsUnderThePacingAndCallsBackWhenClosed)
{
    UseSettings(MakeSettings());
    Bootstrap();
    Frames(3);
    ASSERT_TRUE(KitFacade::IsInterstitialAvailable());
    static int32_t s_Done;
    s_Done = 0;
    // A fresh install before the first interstitial's delay.
    KitFacade::SetInterstitialConditions(1000000, 30, 3);
    // Puts the pacing into its first-interstitial state, in which the first delay set above
    // applies.
    KitAds::Pacing->NotFirst = false;
    KitFacade::ShowInterstitial(KitAction::Create([] { ++s_Done; }));
    EXPECT_EQ(s_Done, 1);
    EXPECT_EQ(Mediation::Get().CountOf("ShowInterstitial"), 0u);
    KitFacade::SetInterstitialConditions(0, 30, 3);
    KitAds::Pacing->NotFirst = false;
    KitFacade::ShowInterstitial(KitAction::Create([] { ++s_Done; }));
    // The show has started, but its callback waits for the close, so the count has not moved.
    EXPECT_EQ(s_Done, 1);
    EXPECT_EQ(Mediation::Get().CountOf("ShowInterstitial"), 1u);
    Frames(6);
    EXPECT_EQ(s_Done, 2);
    EXPECT_TRUE(KitAds::Pacing->NotFirst);
    // One request from the start-up and one more after the show.
    EXPECT_EQ(Mediation::Get().CountOf("RequestInterstitial"), 2u);
    // Kind 1 is the interstitial unit. With an empty unit none can be available, even though one
    // was requested a moment ago.
    KitFacade::SetAdUnit(1, String::GetEmpty());
    EXPECT_FALSE(KitFacade::IsInterstitialAvailable());
}

// The banner's failed callback runs once per request; custom events reach the event-analytics SDK only
// for tracked players but the progression SDK always; a finished game counts towards the pacing; an
// interstitial unit set to empty leaves the facade answering at once.
TEST_F(KitFixture, TheFacadeForwardsBannerEventsAndUnitChanges)
{
    UseSettings(MakeSettings());
    Mediation::Get().units["banner-unit"].fill = false;
    Bootstrap();
    Frames(3);
    static int32_t s_Failed;
    s_Failed = 0;
    KitFacade::ShowBanner(KitAction::Create([] { ++s_Failed; }));
    // CreateBanner is expected just before the last call, as the fake records one further call
    // after it.
    EXPECT_EQ(Mediation::Get().Calls()[Mediation::Get().Calls().size() - 2], "CreateBanner banner-unit size=0 position=5");
    // Creating the banner makes it count as visible at once; the failed load is reported some
    // frames later.
    EXPECT_TRUE(Mediation::Get().BannerVisible("banner-unit"));
    Frames(3);
    EXPECT_EQ(s_Failed, 1);
    KitFacade::ShowBanner(nullptr);
    Frames(3);
    EXPECT_EQ(s_Failed, 1); // one-shot: cleared when it ran
    KitFacade::HideBanner();
    EXPECT_EQ(Mediation::Get().Calls().back(), "DestroyBanner banner-unit");
    EXPECT_FALSE(Mediation::Get().BannerVisible("banner-unit"));

    const std::vector<std::string>& progression = host::sdk::Progression::Get().Calls();
    // Whether a player is tracked depends on the stored cohort key, so setting or deleting it is
    // enough to switch between rounds.
    for (bool tracked : {true, false})
    {
        if (tracked)
            PlayerPrefs::SetString(mr::Str(Literals::kCohortKey), mr::Str("c1"));
        else
            PlayerPrefs::DeleteKey(mr::Str(Literals::kCohortKey));
        // Counts are compared as differences, because the start-up and the round before have left
        // calls of their own.
        const size_t events = EventAnalytics::Get().CountOf("Track");
        const size_t timed = EventAnalytics::Get().CountOf("StartTimedEvent");
        const int32_t games = PlayerPrefs::GetInt(mr::Str(Literals::kGamesPlayedKey), 0);
        KitFacade::OnGameStarted();
        EXPECT_EQ(PlayerPrefs::GetInt(mr::Str(Literals::kGamesPlayedKey), 0), games + 1);
        EXPECT_EQ(EventAnalytics::Get().CountOf("StartTimedEvent"), timed + (tracked ? 1 : 0)) << tracked;
        EXPECT_EQ(progression.back(), "ProgressionEvent status=1 game");
        KitFacade::TrackCustomEvent(mr::Str("level_up"));
        EXPECT_EQ(EventAnalytics::Get().CountOf("Track"), events + (tracked ? 1 : 0)) << tracked;
        if (tracked)
        {
            EXPECT_EQ(EventAnalytics::Get().Tracked().back().name, "level_up");
        }
        EXPECT_EQ(progression.back(), "DesignEvent level_up");
    }
    // The last round left the player untracked, and the attribution event is sent all the same.
    KitFacade::TrackAttributionEvent(mr::Str("tutorial_done"));
    EXPECT_EQ(host::sdk::Attribution::Get().Calls().back(), "CustomEvent tutorial_done key=set");

    const int32_t gamesSince = KitAds::Pacing->GamesSinceLast;
    KitFacade::OnGameFinished(true, 4.0f);
    EXPECT_EQ(KitAds::Pacing->GamesSinceLast, gamesSince + 1);

    // Asserted so that the false answer below can only come from the change of unit.
    ASSERT_TRUE(KitFacade::IsInterstitialAvailable());
    KitFacade::SetAdUnit(1, String::GetEmpty());
    EXPECT_TRUE(Logged("No ad unit of kind 1"));
    EXPECT_FALSE(KitFacade::IsInterstitialAvailable());
    static int32_t s_Done;
    s_Done = 0;
    // With a zero first delay the pacing would allow a show, so the immediate callback and the
    // missing ShowInterstitial are due to the empty unit alone.
    KitAds::Pacing->NotFirst = false;
    KitAds::Pacing->DelayBeforeFirst = 0;
    KitFacade::ShowInterstitial(KitAction::Create([] { ++s_Done; }));
    EXPECT_EQ(s_Done, 1);
    EXPECT_EQ(Mediation::Get().CountOf("ShowInterstitial"), 0u);
}

TEST_F(KitFixture, TheRatingPromptIsAskedByItsRule)
{
    const struct
    {
        int32_t m, g;
        bool best, ask;
    } cases[] = {{5, 5, false, true}, {5, 7, false, false}, {5, 7, true, true}, {5, 4, true, false}, {0, 5, true, false}, {0, 0, false, false}};
    // With 5 as the first value, 5 asks without a new best, 7 asks only with one, and 4 does not
    // ask even with one. With 0 as the first value neither row asks.
    for (const auto& c : cases)
        EXPECT_EQ(KitAppRater::ShouldAsk(c.m, c.g, c.best), c.ask) << c.m << " " << c.g << " " << c.best;

    Ref<OrvixEngine::GameObject> go = Prefab("Receiver");
    Ref<KitRatingDialogReceiver> receiver = go->AddComponentOf<KitRatingDialogReceiver>();
    static std::string s_Calls;
    s_Calls.clear();
    receiver->Rate = KitAction::Create([] { s_Calls += "rate "; });
    receiver->Later = KitAction::Create([] { s_Calls += "later "; });
    receiver->Feedback = KitAction::Create([] { s_Calls += "feedback "; });
    receiver->SetClosedCallback(KitAction::Create([] { s_Calls += "closed "; }));
    // The rating arrives as text and is parsed: 4 leads to the rate callback and 3 to the feedback
    // callback.
    for (const char* text : {"4", "3"})
        receiver->OnRatingResult(mr::Str(text));
    receiver->OnDismissed();
    // The closed callback follows each outcome's own callback. It runs three times, so it is not
    // used up by the first.
    EXPECT_EQ(s_Calls, "rate closed feedback closed later closed ");
    // A rating that is no number is the caller's format error: no callback runs.
    s_Calls.clear();
    EXPECT_EQ(RaisedBy([&] { receiver->OnRatingResult(mr::Str("three")); }).type, "System.FormatException");
    EXPECT_EQ(s_Calls, "");
}

// Records the Java bridge's raw operations, answering a handle for the class lookups.
class DialogJava : public host::java::Environment
{
public:
    std::vector<std::string> calls;
    // The order of the answers matters to the bridge: 0 for ExceptionOccurred means that no Java
    // exception is pending. Each new string gets its own handle, 0x500 plus the number of calls so
    // far, and other operations share the non-zero handle 0x10.
    int64_t Invoke(const char* operation, const host::java::Arguments& arguments, std::string*) override
    {
        // A string creation is recorded as NewStringUTF 'text', the form that the dialog test
        // compares with.
        std::string line = operation;
        for (const std::string& t : arguments.texts)
            line += " '" + t + "'";
        calls.push_back(line);
        const std::string op = operation;
        if (op == "ExceptionOccurred")
            return 0;
        return op == "NewStringUTF" ? 0x500 + static_cast<int64_t>(calls.size()) : 0x10;
    }
};

TEST_F(KitFixture, TheRatingDialogIsOpenedThroughTheJavaBridgeWithTheProductName)
{
    Ref<KitRatingDialogReceiver> receiver = Prefab("Receiver")->AddComponentOf<KitRatingDialogReceiver>();
    const std::string product = OrvixEngine::Application::get_productName()->ToUtf8();
    Ref<KitAction> rate = KitAction::Create([] {});
    // Without Java (this platform) the bridge refuses before the dialog's callbacks are taken.
    EXPECT_EQ(RaisedBy([&] { receiver->Open(rate, rate, rate); }).type, "System.Exception");
    EXPECT_FALSE(receiver->Rate);

    DialogJava java;
    host::java::AttachEnvironment(&java);
    const RaisedException raised = RaisedBy([&] { receiver->Open(rate, rate, rate); });
    // Detached straight after the call, because java is a local object and must not stay
    // registered once the test returns.
    host::java::AttachEnvironment(nullptr);
    // A class handle cached during the call came from the recording environment and has no meaning
    // without it, so it is dropped for whatever uses the bridge next.
    OrvixEngine::AndroidJavaInstance::javaClassClass = nullptr;
    // An empty text means that nothing was raised.
    EXPECT_EQ(raised.Text(), "");
    bool named = false, texted = false, shown = false;
    // The flags gather over all recorded calls, so neither their order nor extra bridge calls
    // affect the result.
    for (const std::string& c : java.calls)
    {
        named |= c == "NewStringUTF 'com.merrow.kit.RatingDialog'";
        texted |= c == "NewStringUTF '" + std::string(Literals::kRatingDialogTextStart) + product + Literals::kRatingDialogTextEnd + "'";
        shown |= c.rfind("CallStaticVoidMethod", 0) == 0;
    }
    EXPECT_TRUE(named && texted && shown) << product;
    EXPECT_EQ(receiver->Rate, rate);
    EXPECT_EQ(receiver->Feedback, rate);
}
} // namespace
} // namespace KitTests

namespace KitTests
{
namespace
{
TEST_F(KitFixture, NativeHelpersUseTheStoreSheetOrItsUrlAndCheckInstalledSchemes)
{
    static std::vector<std::string> s_Opened;
    s_Opened.clear();
    for (bool sheet : {true, false})
    {
        // This switch applies to the class rather than to one object, so it is set back to true
        // after the loop for the code that follows.
        host::SKStoreProductViewController::SetClassPresent(sheet);
        NativeAppStore store;
        store.OpenStoreProduct(); // before any load: an empty sheet, or the URL of product 0
        store.LoadStoreProduct(42);
        // Without the sheet class the load keeps no product, so the id stays 0. That is why the
        // URL looked for further down contains id0 and not id42.
        EXPECT_EQ(store.productId, sheet ? 42 : 0) << sheet;
        EXPECT_EQ(static_cast<bool>(store.productViewController), sheet);
        if (sheet)
        {
            EXPECT_FALSE(store.productViewController->ShouldAutorotate());
        }
        store.OpenStoreProduct();
    }
    host::SKStoreProductViewController::SetClassPresent(true);
    {
        // The sheet goes on the shell's own controller, though another display's window is key.
        static std::shared_ptr<host::ViewController> s_ShellRoot;
        s_ShellRoot = std::make_shared<host::ViewController>();
        // The lambda captures nothing, so it reaches the controller through the static.
        GetShellCallbacks().rootViewController = [] { return s_ShellRoot.get(); };
        auto other = std::make_shared<host::Window>(host::Rect{0, 0, 100, 100});
        other->SetRootViewController(std::make_shared<host::ViewController>());
        // Makes the other window the key one, so that code choosing the key window's controller
        // would present there and fail the checks below.
        other->MakeKeyAndVisible();
        NativeAppStore store;
        store.LoadStoreProduct(7);
        store.OpenStoreProduct();
        EXPECT_EQ(s_ShellRoot->PresentedViewController(), store.productViewController.get());
        EXPECT_FALSE(other->RootViewController()->PresentedViewController());
        // Taken out again so that later code does not ask for a controller that is released on the
        // next line.
        GetShellCallbacks().rootViewController = nullptr;
        s_ShellRoot.reset();
    }
    // No application object in these tests: the product URL is reported, not opened.
    bool urlReported = false;
    for (const std::string& line : SdkLines())
        urlReported = urlReported || line.find("http://apps.store.invalid/app/id0?mt=8") != std::string::npos;
    EXPECT_TRUE(urlReported);

    host::SKStoreReviewController::ResetRequestCount();
    KitStoreReviewRequestIfAvailable();
    host::SKStoreReviewController::SetClassPresent(false);
    EXPECT_FALSE(KitStoreReviewAvailable());
    KitStoreReviewRequestIfAvailable();
    host::SKStoreReviewController::SetClassPresent(true);
    // Two requests were made, but the second came while the class was absent and must not be
    // counted.
    EXPECT_EQ(host::SKStoreReviewController::RequestCount(), 1);

    host::Application::SetInstalledURLSchemes({"othergame"});
    const struct
    {
        // The scheme is compared without regard to case, and what follows "://" does not matter.
        // Text without "://", an empty scheme, a space inside the scheme and a null pointer all
        // answer false.
        const char* url;
        bool installed;
    } cases[] = {{"othergame://", true}, {"OtherGame://open", true}, {"another://", false}, {"othergame", false}, {"://x", false}, {"other game://", false}, {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(KitIsAppInstalled(c.url), c.installed) << (c.url ? c.url : "null");
    // The list belongs to the application class and would outlast this test, so it is emptied.
    host::Application::SetInstalledURLSchemes({});
}
} // namespace
} // namespace KitTests
