/*
 * Decides whether a player is tracked and under which cohort, and sends game, advertisement and
 * custom events to the analytics SDKs. The stored preferences hold the state: the presence of the
 * cohort key means tracked, and most methods test it before they send to event analytics.
 * AssignCohort runs at start-up and lets Pick either store a cohort or clear it. GameStarted then
 * counts a game, and GameFinished reads that count, updates the best score and tells the
 * subscribers last. Progression and attribution events are sent for untracked players too.
 */
#include "Game/MerrowKit/KitCore.h"

#include <cmath>

#include "Game/MerrowKit/KitLog.h"
#include "Game/Packages/Packages.h"

namespace MerrowKit
{
using OrvixEngine::PlayerPrefs;
using SdkPackages::EventAnalyticsProperties;
using SdkPackages::EventAnalyticsSdk;

namespace
{
Ref<String> Now() { return System::DateTime::get_Now().ToString(mr::Str(Literals::kDateFormat)); }
Ref<String> StoredCohort() { return PlayerPrefs::GetString(Key(Literals::kCohortKey)); }
Ref<String> AppVersion() { return OrvixEngine::Application::get_version(); }

// A missing key counts as 0, so the first call stores and returns 1.
int32_t Increment(const char* key)
{
    const int32_t n = PlayerPrefs::GetInt(Key(key), 0) + 1;
    PlayerPrefs::SetInt(Key(key), n);
    return n;
}
} // namespace

bool KitCore::DevelopmentMode() { return OrvixEngine::Debug::get_isDebugBuild() || OrvixEngine::Application::get_isEditor(); }
bool KitCore::IsTracked() { return PlayerPrefs::HasKey(Key(Literals::kCohortKey)); }
// Clear leaves this key in place, so GameFinished reads it only after its own IsTracked test.
bool KitCore::IsPeopleTracked() { return PlayerPrefs::HasKey(Key(Literals::kPeopleTrackedKey)); }
Ref<String> KitCore::KitVersion() { return mr::Str(Literals::kVersion); }

void KitCore::AssignCohort(Ref<System::Array<String>> cohorts, Ref<KitDebugCohort> debug, float a, float b, float c, bool development, Ref<System::Func<float>> draw)
{
    const int32_t launches = PlayerPrefs::GetInt(Key(Literals::kLaunchCountKey), 0);
    // Counted before the draw, so a Pick that raises on a bad setting has still used up the first
    // launch.
    PlayerPrefs::SetInt(Key(Literals::kLaunchCountKey), launches + 1);
    if (launches == 0)
    {
        KitLog("First launch: drawing the cohort.");
        Pick(cohorts, debug, a, b, c, development, draw);
        // Pick may have left the player untracked. A tracked first launch sends this event and the
        // ordinary launch event below.
        if (IsTracked())
            EventAnalyticsSdk::Track(mr::Str(Literals::kFirstLaunchEvent));
    }
    else if (development && debug && debug->IsSet())
    {
        KitLog("Development launch with a debug cohort: drawing the cohort again.");
        Pick(cohorts, debug, a, b, c, development, draw);
    }
    if (IsTracked())
        EventAnalyticsSdk::Track(mr::Str(Literals::kLaunchEvent));
}

void KitCore::Pick(Ref<System::Array<String>> cohorts, Ref<KitDebugCohort> debug, float a, float b, float c, bool development, Ref<System::Func<float>> draw)
{
    const int32_t listed = cohorts ? cohorts->get_Length() : 0;
    const int32_t n = listed + 1;
    // Index 0 is the built-in baseline and index i is entry i - 1 of the list, so a null or empty
    // list still gives one candidate.
    auto candidate = [&](int32_t i) { return i == 0 ? mr::Str(Literals::kBaselineCohort) : (*cohorts)[i - 1]; };
    const float r = draw->Invoke();
    Ref<String> result;
    // The first limit above r wins. With two listed cohorts, a = 0.1 and b = 0.05, the release
    // limits are 0.1, 0.15 and 0.2: r = 0.12 gives the first listed cohort and r = 0.5 gives none.
    // In development the limits are 1/3, 2/3 and 1, so r = 0.5 gives the first listed cohort and a
    // draw below 1 always finds one.
    for (int32_t i = 0; i < n && !result; ++i)
        if (development ? r < static_cast<float>(i + 1) / static_cast<float>(n) : r < a + static_cast<float>(i) * b)
            result = candidate(i);
    if (development && debug)
    {
        if (debug->IsRandomDraw())
        {
            KitLog("Debug cohort: a fresh draw.");
            // Removes the cohort of an earlier launch; the result drawn above stands and is stored
            // below.
            Clear();
        }
        else if (debug->Selection >= 2)
        {
            // A selection past the list raises, as every other settings mistake stops the start-up.
            KitLog("Debug cohort: selection " + std::to_string(debug->Selection) + ".");
            result = debug->CohortName();
        }
    }
    // No share was hit, so a cohort left from before is removed as well and IsTracked turns false.
    if (!result)
    {
        Clear();
        KitLog("The player is not tracked.");
        return;
    }
    Store(result);
    KitLog("The player's cohort is " + Text(result) + ".");
    if (!development)
    {
        // c is a share of all players, but only tracked ones get here, so it is divided by the
        // tracked share. With a = 0.1, b = 0.05 and n = 3 that share is 0.2; c = 0.05 then gives a
        // limit of 0.25, and a quarter of 0.2 is the wanted 0.05. A c above the tracked share
        // takes in every tracked player.
        const float tracked = a + static_cast<float>(n - 1) * b;
        if (!(draw->Invoke() < c / tracked))
            return;
    }
    StartPeopleTracking();
}

void KitCore::Store(Ref<String> cohort)
{
    KitLog("Storing the cohort.");
    // Written first, because the cohort property below is read back from the preferences.
    PlayerPrefs::SetString(Key(Literals::kCohortKey), cohort);
    EventAnalyticsSdk::RegisterSuperProperty(mr::Str(Literals::kCohortProperty), StoredCohort());
    EventAnalyticsSdk::RegisterSuperProperty(mr::Str(Literals::kAppVersionProperty), AppVersion());
    EventAnalyticsSdk::RegisterSuperProperty(mr::Str(Literals::kKitVersionProperty), KitVersion());
    EventAnalyticsSdk::RegisterSuperProperty(mr::Str(Literals::kDateProperty), Now());
}

void KitCore::Clear()
{
    KitLog("Clearing the cohort.");
    // Has to be tested before the key is deleted, since the key is what the test looks at.
    if (!IsTracked())
        return;
    PlayerPrefs::DeleteKey(Key(Literals::kCohortKey));
    EventAnalyticsSdk::UnregisterSuperProperty(mr::Str(Literals::kCohortProperty));
    EventAnalyticsSdk::UnregisterSuperProperty(mr::Str(Literals::kAppVersionProperty));
    EventAnalyticsSdk::UnregisterSuperProperty(mr::Str(Literals::kKitVersionProperty));
}

void KitCore::StartPeopleTracking()
{
    KitLog("Tracking the player's profile.");
    EventAnalyticsSdk::SetPersonProperty(mr::Str(Literals::kDateProperty), Now());
    // Read from the preferences, so Store must have run before this method.
    EventAnalyticsSdk::SetPersonProperty(mr::Str(Literals::kCohortProperty), StoredCohort());
    EventAnalyticsSdk::SetPersonProperty(mr::Str(Literals::kAppVersionProperty), AppVersion());
    EventAnalyticsSdk::SetPersonProperty(mr::Str(Literals::kKitVersionProperty), KitVersion());
    PlayerPrefs::SetInt(Key(Literals::kPeopleTrackedKey), 1);
}

void KitCore::GameStarted()
{
    // Counts games of untracked players too, which the milestones and the rating prompt rely on.
    Increment(Literals::kGamesPlayedKey);
    if (IsTracked())
        EventAnalyticsSdk::StartTimedEvent(mr::Str(Literals::kGameEvent));
    // The first argument is 1 for a start; GameFinished sends 2 for a win and 3 for a loss under
    // the same name.
    SdkPackages::ProgressionSdk::ProgressionEvent(1, mr::Str(Literals::kProgressionName), 0, false);
}

void KitCore::GameFinished(bool won, Ref<KitParameters> parameters, float score)
{
    // Only read here: GameStarted has already counted this game, so it must be called first.
    const int32_t g = PlayerPrefs::GetInt(Key(Literals::kGamesPlayedKey), 0);
    // The old best stays in this local, so the comparison passed to the subscribers still holds
    // after the new value is stored. With a best of 40, a score of 55 is stored and reported as
    // new; a second 55 is not. The default of 0 means a first score of 0 is no new best.
    const float best = PlayerPrefs::GetFloat(Key(Literals::kBestScoreKey), 0.0f);
    if (best < score)
        PlayerPrefs::SetFloat(Key(Literals::kBestScoreKey), score);
    if (IsTracked())
    {
        Ref<EventAnalyticsProperties> properties = ConvertParameters(parameters);
        properties->Set(mr::Str(Literals::kWonProperty), mr::Box(won));
        properties->Set(mr::Str(Literals::kScoreProperty), mr::Box(score));
        properties->Set(mr::Str(Literals::kGamesPlayedProperty), mr::Box(g));
        KitLog("Game finished: tracking the game event.");
        EventAnalyticsSdk::Track(mr::Str(Literals::kGameEvent), properties);
        if (IsPeopleTracked())
            EventAnalyticsSdk::SetPersonProperty(mr::Str(Literals::kGamesPlayedProperty), mr::Box(g));
    }
    KitLog(std::string("Game finished: ") + (won ? "won" : "lost") + ".");
    // The fraction is dropped towards zero, so 12.9 is sent as 12, while the analytics property
    // above keeps the full score.
    SdkPackages::ProgressionSdk::ProgressionEvent(won ? 2 : 3, mr::Str(Literals::kProgressionName), static_cast<int32_t>(std::trunc(score)), true);
    for (int milestone : Literals::kMilestones)
        if (g == milestone)
        {
            KitLog("Games-played milestone " + std::to_string(g) + ".");
            AttributionEvent(mr::Str(std::to_string(g) + Literals::kMilestoneSuffix));
        }
    // The field is null until someone subscribes. The handlers run last, so they find the count
    // and the best score already stored.
    if (Ref<System::Action<int32_t, bool>> handler = GameFinishedEvent)
        handler->Invoke(g, best < score);
}

void KitCore::CustomEvent(Ref<String> name, Ref<KitParameters> parameters)
{
    if (IsTracked())
    {
        Ref<EventAnalyticsProperties> properties = ConvertParameters(parameters);
        KitLog("Custom event " + Text(name) + ".");
        EventAnalyticsSdk::Track(name, properties);
    }
    KitLog("Custom progression event " + Text(name) + ".");
    // Sent whether or not the player is tracked, and with the name alone: the parameters reach
    // event analytics only.
    SdkPackages::ProgressionSdk::DesignEvent(name);
}

void KitCore::AttributionEvent(Ref<String> name) { SdkPackages::AttributionSdk::CustomEvent(mr::Str(Literals::kAttributionKey), name); }

void KitCore::InterstitialShown()
{
    if (!IsTracked())
        return;
    Ref<EventAnalyticsProperties> properties = mr::New<EventAnalyticsProperties>();
    // Increment runs after the tracking test, so this number counts the shows made while tracked,
    // not all of them.
    properties->Set(mr::Str(Literals::kShownCountProperty), mr::Box(Increment(Literals::kInterstitialsShownKey)));
    KitLog("Interstitial shown.");
    EventAnalyticsSdk::Track(mr::Str(Literals::kInterstitialShownEvent), properties);
}

void KitCore::CrossPromoCreativeEvent(const char* event, Ref<String> gameName, Ref<String> label)
{
    if (!IsTracked())
        return;
    Ref<EventAnalyticsProperties> properties = mr::New<EventAnalyticsProperties>();
    // A null name or label becomes an empty string, so both properties are present in each event.
    properties->Set(mr::Str(Literals::kGameNameProperty), gameName ? gameName : String::GetEmpty());
    properties->Set(mr::Str(Literals::kCreativeProperty), label ? label : String::GetEmpty());
    EventAnalyticsSdk::Track(mr::Str(event), properties);
}

void KitCore::CrossPromoError(Ref<String> message)
{
    if (!IsTracked())
        return;
    Ref<EventAnalyticsProperties> properties = mr::New<EventAnalyticsProperties>();
    properties->Set(mr::Str(Literals::kErrorProperty), message ? message : String::GetEmpty());
    EventAnalyticsSdk::Track(mr::Str(Literals::kCrossPromoErrorEvent), properties);
}

void KitCore::RewardedShown()
{
    if (!IsTracked())
        return;
    Ref<EventAnalyticsProperties> properties = mr::New<EventAnalyticsProperties>();
    properties->Set(mr::Str(Literals::kShownCountProperty), mr::Box(Increment(Literals::kRewardedShownKey)));
    KitLog("Rewarded video shown.");
    EventAnalyticsSdk::Track(mr::Str(Literals::kRewardedShownEvent), properties);
}

Ref<EventAnalyticsProperties> KitCore::ConvertParameters(Ref<KitParameters> parameters)
{
    Ref<EventAnalyticsProperties> properties = mr::New<EventAnalyticsProperties>();
    // Null parameters give an empty set rather than null, so GameFinished can add its own
    // properties without a test.
    if (!parameters)
        return properties;
    for (auto pair : *parameters)
    {
        Ref<System::Object> value = pair.value;
        // The exact class of the boxed value is compared, without conversion: a float 1.5 is sent,
        // while a double 1.5 or a null value is left out with a warning and the remaining pairs go
        // on.
        mr::Class* k = value ? value->klass : nullptr;
        if (k && (k == mr::ClassOf<int32_t>::Get() || k == mr::ClassOf<String>::Get() || k == mr::ClassOf<float>::Get() || k == mr::ClassOf<bool>::Get()))
            properties->Set(pair.key, value);
        else
            KitWarning("The parameter " + Text(pair.key) + " is not an int, a string, a float or a bool; it is not sent.");
    }
    return properties;
}

void KitCore::SubscribeGameFinished(Ref<System::Action<int32_t, bool>> handler)
{
    // Combine accepts the null field of a first subscription and returns a delegate that calls the
    // handlers in the order they were added. A handler subscribed twice is called twice.
    GameFinishedEvent = mr::CastReference<System::Action<int32_t, bool>>(System::Delegate::Combine(GameFinishedEvent, handler).Get());
}
} // namespace MerrowKit
