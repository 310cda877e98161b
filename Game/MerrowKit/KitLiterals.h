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
inline constexpr char kErrorProperty[] = "message";

// Objects the kit makes.
inline constexpr char kCrashObjectName[] = "MerrowCrashReporter";
inline constexpr char kAttributionObjectName[] = "MerrowAttribution";
inline constexpr char kAdNetworkObjectName[] = "MerrowAdNetwork";

// The rating prompt's texts, the store page of this game and the feedback mail.
inline constexpr char kStoreHost[] = "apps.store.invalid";
inline constexpr char kStoreUrlPrefix[] = "https://apps.store.invalid/app/id";
inline constexpr const char* kRaterTexts[4] = {"Enjoying the game?", "Please take a moment to rate it.", "Rate now", "Later"};
inline constexpr char kFeedbackUrlStart[] = "mailto:feedback@merrow.invalid?subject=";
inline constexpr char kFeedbackUrlEnd[] = "%20feedback";
inline constexpr int kGoodRating = 4;
// The other platform's star-rating dialog: its class, its static show(receiver name, text) and the text
// around the product name.
inline constexpr char kRatingDialogClass[] = "com/merrow/kit/RatingDialog";
inline constexpr char kRatingDialogShow[] = "show";
inline constexpr char kRatingDialogTextStart[] = "How do you like ";
inline constexpr char kRatingDialogTextEnd[] = "?";

// Cross-promotion. The server's URL: the fixed first value, the application identifier, the service
// identifier and the fixed last value. The player's settings point it at the loopback address, where the
// offline path runs.
inline constexpr char kCrossPromoUrlFormat[] = "http://127.0.0.1:47631/{0}/{1}/{2}?{3}";
inline constexpr char kCrossPromoUrlFirst[] = "v1";
inline constexpr char kCrossPromoUrlLast[] = "platform=ios";
inline constexpr char kCrossPromoServiceId[] = "merrow-crosspromo";
inline constexpr char kCrossPromoHeaderName[] = "X-Merrow-Kit";
inline constexpr char kCrossPromoHeaderValue[] = "2.10";
inline constexpr int kCrossPromoTimeout = 10;
inline constexpr char kCrossPromoRunnerName[] = "MerrowCrossPromo";
inline constexpr char kCrossPromoLogPrefix[] = "[MerrowKit] Cross promotion: ";
inline constexpr char kCrossPromoCacheFormat[] = "{0}/MerrowCrossPromo";
inline constexpr char kCrossPromoFilePattern[] = "*.webm";
// Creative records in the player preferences: the cache key under this prefix, so a server's path
// can never name one of the kit's own keys.
inline constexpr char kCrossPromoRecordPrefix[] = "MerrowKit.Creative.";
// Removed from a game's scheme-source name before the install check, then the suffix is appended.
inline constexpr const char* kSchemeRemovals[3] = {" ", ":", "-"};
inline constexpr char kSchemeSuffix[] = "://";

// Platform codes of the progression SDK.
inline constexpr int kPlatformIos = 8;
inline constexpr int kPlatformAndroid = 11;
} // namespace Literals
} // namespace MerrowKit
