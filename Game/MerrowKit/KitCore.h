#pragma once
// The kit's analytics: the player's A/B cohort, drawn once per install (tracked players hold a stored
// cohort; untracked ones send nothing to the event-analytics SDK), and the dispatch of game, ad and custom
// events to the event-analytics, progression and attribution SDKs, with the games-played counter, the
// best score and the game-finished event.
#include "Game/MerrowKit/KitSettings.h"
#include "Game/Packages/EventAnalytics/EventAnalyticsSdk.h"

namespace MerrowKit
{
typedef System::Collections::Generic::Dictionary<Ref<String>, Ref<System::Object>> KitParameters;

class KitCore
{
public:
    // Development mode: a debug build or the editor; every candidate cohort is then equally likely.
    static bool DevelopmentMode();

    // The assignment at start-up; draw gives uniform numbers in [0, 1].
    static void AssignCohort(Ref<System::Array<String>> cohorts, Ref<KitDebugCohort> debug, float a, float b, float c, bool development,
                             Ref<System::Func<float>> draw);
    static bool IsTracked();
    static bool IsPeopleTracked();
    static Ref<String> KitVersion();

    static void GameStarted();
    static void GameFinished(bool won, Ref<KitParameters> parameters, float score);
    static void CustomEvent(Ref<String> name, Ref<KitParameters> parameters);
    static void AttributionEvent(Ref<String> name);
    static void InterstitialShown();
    static void RewardedShown();
    // The cross-promotion's events: click and shown name the promoted game and the creative's label.
    static void CrossPromoCreativeEvent(const char* event, Ref<String> gameName, Ref<String> label);
    static void CrossPromoError(Ref<String> message);
    // Values of exactly 32-bit integer, string, 32-bit float or bool become properties; others are skipped
    // with a warning naming the key.
    static Ref<SdkPackages::EventAnalyticsProperties> ConvertParameters(Ref<KitParameters> parameters);

    // (games played, new best), raised at the end of every finished game.
    static inline Ref<System::Action<int32_t, bool>> GameFinishedEvent;
    static void SubscribeGameFinished(Ref<System::Action<int32_t, bool>> handler);

private:
    static void Pick(Ref<System::Array<String>> cohorts, Ref<KitDebugCohort> debug, float a, float b, float c, bool development, Ref<System::Func<float>> draw);
    static void Store(Ref<String> cohort);
    static void Clear();
    static void StartPeopleTracking();
};
} // namespace MerrowKit
