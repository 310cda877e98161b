#pragma once
// The kit's own texts, chosen once: preference keys, event and property names, the baseline cohort,
// object names, the settings path and the log texts that more than one file uses.
namespace MerrowKit
{
namespace Literals
{
inline constexpr char kVersion[] = "2.10";
inline constexpr char kSettingsPath[] = "MerrowSettings";
inline constexpr char kLogPrefix[] = "[MerrowKit] ";

// The cohort of tracked players outside every A/B test.
inline constexpr char kBaselineCohort[] = "baseline";
inline constexpr char kProgressionName[] = "game";
inline constexpr char kAttributionKey[] = "attribution-key-dummy";
inline constexpr char kMilestoneSuffix[] = "_games_played";
inline constexpr int kMilestones[4] = {5, 10, 25, 50};
// Invariant, sortable, culture-free.
inline constexpr char kDateFormat[] = "yyyy-MM-dd'T'HH:mm:ss";

// Player preferences.
inline constexpr char kGamesPlayedKey[] = "MerrowKit.GamesPlayed";
inline constexpr char kBestScoreKey[] = "MerrowKit.BestScore";
inline constexpr char kInterstitialsShownKey[] = "MerrowKit.InterstitialsShown";
inline constexpr char kRewardedShownKey[] = "MerrowKit.RewardedShown";
inline constexpr char kCohortKey[] = "MerrowKit.Cohort";
inline constexpr char kLaunchCountKey[] = "MerrowKit.LaunchCount";
inline constexpr char kPeopleTrackedKey[] = "MerrowKit.PeopleTracked";
inline constexpr char kFirstInterstitialKey[] = "MerrowKit.FirstInterstitial";

// Event-analytics events and properties.
inline constexpr char kFirstLaunchEvent[] = "first_launch";
inline constexpr char kLaunchEvent[] = "launch";
inline constexpr char kGameEvent[] = "game";
inline constexpr char kInterstitialShownEvent[] = "interstitial_shown";
inline constexpr char kRewardedShownEvent[] = "rewarded_shown";
inline constexpr char kCrossPromoClickEvent[] = "crosspromo_click";
inline constexpr char kCrossPromoShownEvent[] = "crosspromo_shown";
inline constexpr char kCrossPromoErrorEvent[] = "crosspromo_error";
inline constexpr char kCohortProperty[] = "cohort";
inline constexpr char kAppVersionProperty[] = "app_version";
inline constexpr char kKitVersionProperty[] = "kit_version";
inline constexpr char kDateProperty[] = "date";
inline constexpr char kWonProperty[] = "won";
inline constexpr char kScoreProperty[] = "score";
inline constexpr char kGamesPlayedProperty[] = "games_played";
inline constexpr char kShownCountProperty[] = "count";
inline constexpr char kGameNameProperty[] = "game_name";
inline constexpr char kCreativeProperty[] = "creative";
inline constexpr char kErrorProperty[] = "error";

// Objects the kit makes.
inline constexpr char kCrashObjectName[] = "MerrowCrashReporter";
inline constexpr char kAttributionObjectName[] = "MerrowAttribution";
inline constexpr char kAdNetworkObjectName[] = "MerrowAdNetwork";

// Platform codes of the progression SDK.
inline constexpr int kPlatformIos = 8;
inline constexpr int kPlatformAndroid = 11;
} // namespace Literals
} // namespace MerrowKit
