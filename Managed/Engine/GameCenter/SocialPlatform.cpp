/*
 * Sets the starting values and text forms of the Social objects, creates the active platform on
 * first use and registers the types for lookup by name. The starting values matter to other code:
 * the default identifier marks a local user that still has to be filled in, and empty arrays stand
 * where null would break a length call. Sign-in and loading questions go from these objects to
 * ActiveSocialPlatform, whose one instance is a GameCenterPlatform. The enum numbers at the end
 * are the ones sent to the native layer.
 */
#include "Managed/Engine/GameCenter/SocialPlatform.h"

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/GameCenter/GameCenterPlatform.h"

namespace
{
// The outer namespace, without the GameCenter part under which the platform and its records are
// registered.
const char kSocialPlatformsNamespace[] = "OrvixEngine.SocialPlatforms";
} // namespace

namespace OrvixEngine::SocialPlatforms
{
// Builds a placeholder. GameCenterPlatform::get_localUser compares the identifier with this
// default to see whether the native profile has been copied in, so changing what is stored here
// would stop that. Each placeholder gets its own 32 by 32 texture, so an image is present from the
// start.
void SocialUserProfile::ctor()
{
    Super::ctor();
    m_UserName = mr::Str(kDefaultName);
    m_ID = mr::Str(kDefaultIdentifier);
    m_IsFriend = false;
    m_State = SocialUserState::Offline;
    m_Image = mr::New<Texture2D>(32, 32);
}

// Stores what it is given and puts no defaults in place of missing values.
// GcUserProfileData::ToUserProfile builds friends and looked-up users this way.
void SocialUserProfile::ctor(Ref<String> name, Ref<String> id, bool friend_, SocialUserState state, Ref<Texture2D> image)
{
    Super::ctor();
    m_UserName = name;
    m_ID = id;
    m_IsFriend = friend_;
    m_State = state;
    m_Image = image;
}

// The base constructor supplies the placeholder name and identifier; this one adds the signed-out
// state. The friends list is an empty array until a friends load replaces it.
void SocialLocalUser::ctor()
{
    Super::ctor();
    m_Friends = mr::NewArray<SocialUserProfile>(0);
    m_Authenticated = false;
    m_Underage = false;
}

void SocialAchievement::ctor(Ref<String> id, double percent, bool completed, bool hidden, System::DateTime lastReportedDate)
{
    Super::ctor();
    m_Identifier = id;
    m_PercentCompleted = percent;
    m_Completed = completed;
    m_Hidden = hidden;
    m_LastReportedDate = lastReportedDate;
}

// An achievement made by the game, not read from the service: not completed, not hidden, and with
// a date of 0 ticks, the first instant of year 1. The flags do not follow from the percentage, so
// 100 percent here still leaves completed false.
void SocialAchievement::ctor(Ref<String> id, double percent)
{
    ctor(id, percent, false, false, System::DateTime::FromTicks(0));
}

// Passes through the two-argument form to the full one, so the base constructor runs once, at the
// end of the chain.
void SocialAchievement::ctor() { ctor(mr::Str(kDefaultIdentifier), 0.0); }

Ref<String> SocialAchievement::ToString()
{
    return String::Format(mr::Str("{0} - {1} - {2} - {3} - {4}"), m_Identifier, m_PercentCompleted, m_Completed, m_Hidden, m_LastReportedDate);
}

// The only constructor, so a description has all its texts from the beginning; the image can be
// changed afterwards through SetImage.
void SocialAchievementDescription::ctor(Ref<String> id, Ref<String> title, Ref<Texture2D> image, Ref<String> achievedDescription,
    Ref<String> unachievedDescription, bool hidden, int32_t points)
{
    Super::ctor();
    m_Identifier = id;
    m_Title = title;
    m_Image = image;
    m_AchievedDescription = achievedDescription;
    m_UnachievedDescription = unachievedDescription;
    m_Hidden = hidden;
    m_Points = points;
}

// Prints the points before the hidden flag, the reverse of the constructor's order, and leaves the
// image out. Code that reads this text back depends on the positions.
Ref<String> SocialAchievementDescription::ToString()
{
    return String::Format(mr::Str("{0} - {1} - {2} - {3} - {4} - {5}"), m_Identifier, m_Title, m_AchievedDescription, m_UnachievedDescription, m_Points, m_Hidden);
}

// A score that has not come from the service: it takes the current time, the default user
// identifier and a rank of -1. Scores from the native layer use the full constructor with their
// own values.
void SocialScore::ctor(Ref<String> leaderboardID, int64_t value)
{
    ctor(leaderboardID, value, mr::Str(SocialUserProfile::kDefaultIdentifier), System::DateTime::get_Now(), mr::Str(""), -1);
}

void SocialScore::ctor(Ref<String> leaderboardID, int64_t value, Ref<String> userID, System::DateTime date, Ref<String> formattedValue, int32_t rank)
{
    Super::ctor();
    m_LeaderboardID = leaderboardID;
    m_Value = value;
    m_UserID = userID;
    m_Date = date;
    m_FormattedValue = formattedValue;
    m_Rank = rank;
}

Ref<String> SocialScore::ToString()
{
    return String::Format(mr::Str("Rank: {0} Value: {1} Board: {2} User: {3} Date: {4}"), m_Rank, m_Value, m_LeaderboardID, m_UserID, m_Date);
}

// Gives a board that can be loaded as soon as its identifier is set. The range begins at 1 with a
// count of 10. The scores and user list are empty arrays and not null, because ToString asks both
// for their length, and the local user's score is an object with value 0, so it can be read before
// a load.
void SocialLeaderboard::ctor()
{
    Super::ctor();
    m_Identifier = mr::Str(kDefaultIdentifier);
    m_Range = SocialRange{1, 10};
    m_UserScope = SocialUserScope::Global;
    m_TimeScope = SocialTimeScope::AllTime;
    m_Loading = false;
    // The zero is written as a 64-bit value to match the score constructor's parameter type.
    m_LocalUserScore = mr::New<SocialScore>(mr::Str(kDefaultIdentifier), int64_t{0});
    m_MaxRange = 0;
    m_Scores = mr::NewArray<SocialScore>(0);
    m_Title = mr::Str(kDefaultIdentifier);
    m_UserIDs = mr::NewArray<String>(0);
}

// Asks the platform on each call and does not read m_Loading. It passes this object itself because
// GetLoading matches boards by reference; a board that has not been loaded gives false. The cast
// is to the concrete platform class, so another kind of platform behind the interface would not
// fit here.
bool SocialLeaderboard::get_loading() { return mr::Cast<GameCenter::GameCenterPlatform>(ActiveSocialPlatform::get_Instance())->GetLoading(this); }

// Prints the stored m_Loading and does not call get_loading, so turning a board into text makes no
// native call.
Ref<String> SocialLeaderboard::ToString()
{
    return String::Format(mr::Str("Board: {0} Title: {1} Loading: {2} From: {3} Count: {4} Max range: {5} Scores: {6} User scope: {7} Time scope: {8} "
                                  "Filtered users: {9}"),
        m_Identifier, m_Title, m_Loading, m_Range.from, m_Range.count, m_MaxRange, m_Scores->get_Length(), m_UserScope, m_TimeScope, m_UserIDs->get_Length());
}

// Passes itself along, but GameCenterPlatform ignores that argument and updates its own local
// user. The new state therefore shows on the object returned by get_localUser.
void SocialLocalUser::Authenticate(Ref<System::Action<bool>> callback) { ActiveSocialPlatform::get_Instance()->Authenticate(this, callback); }
void SocialLocalUser::Authenticate(Ref<System::Action<bool, Ref<String>>> callback) { ActiveSocialPlatform::get_Instance()->Authenticate(this, callback); }

// Creates the platform on the first request and returns the same one from then on. Even a question
// such as get_loading can be that first request.
Ref<SocialPlatformInterface> ActiveSocialPlatform::get_Instance()
{
    if (!s_Instance)
        s_Instance = Ref<SocialPlatformInterface>(mr::New<GameCenter::GameCenterPlatform>().Get());
    return s_Instance;
}

// The three setters are how PopulateLocalUser and the image calls change a profile; friend flag
// and state have no setter listed here.
MR_DESCRIBE(SocialUserProfile, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_UserName, mr::kFieldPrivate);
    MR_FIELD(m_ID, mr::kFieldPrivate);
    MR_FIELD(m_IsFriend, mr::kFieldPrivate);
    MR_FIELD(m_State, mr::kFieldPrivate);
    MR_FIELD(m_Image, mr::kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, bool, SocialUserState, Ref<Texture2D>);
    MR_METHOD(get_userName);
    MR_METHOD(get_id);
    MR_METHOD(get_isFriend);
    MR_METHOD(get_state);
    MR_METHOD(get_image);
    MR_METHOD(SetUserName);
    MR_METHOD(SetUserID);
    MR_METHOD(SetImage);
}

// Lists only what a local user adds to a profile. Names, identifier and image are registered with
// SocialUserProfile.
MR_DESCRIBE(SocialLocalUser, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_Friends, mr::kFieldPrivate);
    MR_FIELD(m_Authenticated, mr::kFieldPrivate);
    MR_FIELD(m_Underage, mr::kFieldPrivate);
    MR_CTOR();
    MR_OVERLOAD(Authenticate, void(Ref<System::Action<bool>>));
    MR_OVERLOAD(Authenticate, void(Ref<System::Action<bool, Ref<String>>>));
    MR_METHOD(get_authenticated);
    MR_METHOD(get_underage);
    MR_METHOD(get_friends);
    MR_METHOD(SetFriends);
    MR_METHOD(SetAuthenticated);
    MR_METHOD(SetUnderage);
}

// The identifier and percentage have setters, while the completed flag, hidden flag and date are
// listed with getters alone; those three are set in the constructor.
MR_DESCRIBE(SocialAchievement, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_Completed, mr::kFieldPrivate);
    MR_FIELD(m_Hidden, mr::kFieldPrivate);
    MR_FIELD(m_LastReportedDate, mr::kFieldPrivate);
    MR_FIELD(m_Identifier, mr::kFieldPrivate);
    MR_FIELD(m_PercentCompleted, mr::kFieldPrivate);
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>, double);
    MR_CTOR_OVERLOAD(Ref<String>, double, bool, bool, System::DateTime);
    MR_METHOD(ToString);
    MR_METHOD(get_id);
    MR_METHOD(set_id);
    MR_METHOD(get_percentCompleted);
    MR_METHOD(set_percentCompleted);
    MR_METHOD(get_completed);
    MR_METHOD(get_hidden);
    MR_METHOD(get_lastReportedDate);
}

MR_DESCRIBE(SocialAchievementDescription, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_Title, mr::kFieldPrivate);
    MR_FIELD(m_Image, mr::kFieldPrivate);
    MR_FIELD(m_AchievedDescription, mr::kFieldPrivate);
    MR_FIELD(m_UnachievedDescription, mr::kFieldPrivate);
    MR_FIELD(m_Hidden, mr::kFieldPrivate);
    MR_FIELD(m_Points, mr::kFieldPrivate);
    MR_FIELD(m_Identifier, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<String>, Ref<Texture2D>, Ref<String>, Ref<String>, bool, int32_t);
    MR_METHOD(ToString);
    MR_METHOD(SetImage);
    MR_METHOD(get_id);
    MR_METHOD(set_id);
    MR_METHOD(get_title);
    MR_METHOD(get_image);
    MR_METHOD(get_achievedDescription);
    MR_METHOD(get_unachievedDescription);
    MR_METHOD(get_hidden);
    MR_METHOD(get_points);
}

// Only the board identifier and the value have setters here. User, date, rank and formatted text
// stay as constructed.
MR_DESCRIBE(SocialScore, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_Date, mr::kFieldPrivate);
    MR_FIELD(m_FormattedValue, mr::kFieldPrivate);
    MR_FIELD(m_UserID, mr::kFieldPrivate);
    MR_FIELD(m_Rank, mr::kFieldPrivate);
    MR_FIELD(m_LeaderboardID, mr::kFieldPrivate);
    MR_FIELD(m_Value, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>, int64_t);
    MR_CTOR_OVERLOAD(Ref<String>, int64_t, Ref<String>, System::DateTime, Ref<String>, int32_t);
    MR_METHOD(ToString);
    MR_METHOD(get_leaderboardID);
    MR_METHOD(set_leaderboardID);
    MR_METHOD(get_value);
    MR_METHOD(set_value);
    MR_METHOD(get_date);
    MR_METHOD(get_formattedValue);
    MR_METHOD(get_userID);
    MR_METHOD(get_rank);
}

// SetScores, SetLocalUserScore, SetMaxRange and SetTitle are the ones GcLeaderboard calls with
// results; the set_ methods hold the caller's query settings.
MR_DESCRIBE(SocialLeaderboard, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(m_Loading, mr::kFieldPrivate);
    MR_FIELD(m_LocalUserScore, mr::kFieldPrivate);
    MR_FIELD(m_MaxRange, mr::kFieldPrivate);
    MR_FIELD(m_Scores, mr::kFieldPrivate);
    MR_FIELD(m_Title, mr::kFieldPrivate);
    MR_FIELD(m_UserIDs, mr::kFieldPrivate);
    MR_FIELD(m_Identifier, mr::kFieldPrivate);
    MR_FIELD(m_UserScope, mr::kFieldPrivate);
    MR_FIELD(m_Range, mr::kFieldPrivate);
    MR_FIELD(m_TimeScope, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(ToString);
    MR_METHOD(SetLocalUserScore);
    MR_METHOD(SetMaxRange);
    MR_METHOD(SetScores);
    MR_METHOD(SetTitle);
    MR_METHOD(GetUserFilter);
    MR_METHOD(SetUserFilter);
    MR_METHOD(get_id);
    MR_METHOD(set_id);
    MR_METHOD(get_userScope);
    MR_METHOD(set_userScope);
    MR_METHOD(get_range);
    MR_METHOD(set_range);
    MR_METHOD(get_timeScope);
    MR_METHOD(set_timeScope);
    MR_METHOD(get_loading);
    MR_METHOD(get_localUserScore);
    MR_METHOD(get_maxRange);
    MR_METHOD(get_scores);
    MR_METHOD(get_title);
}

MR_DESCRIBE(SocialPlatformInterface, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_VIRTUAL(get_localUser);
    MR_VIRTUAL(ReportScore);
    MR_VIRTUAL(ShowLeaderboardUI);
    // Authenticate has two overloads, so each is picked by a cast to its exact signature and
    // entered under the same name. The virtual flag is written out here because the short macro
    // above takes only a name.
    b.template Method<static_cast<mr::detail::MemberOf<Self, void(Ref<SocialLocalUser>, Ref<System::Action<bool>>)>::Type>(&Self::Authenticate)>(
        "Authenticate", mr::kMethodPublic | mr::kMethodVirtual);
    b.template Method<static_cast<mr::detail::MemberOf<Self, void(Ref<SocialLocalUser>, Ref<System::Action<bool, Ref<String>>>)>::Type>(&Self::Authenticate)>(
        "Authenticate", mr::kMethodPublic | mr::kMethodVirtual);
}

MR_DESCRIBE(ActiveSocialPlatform, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_METHOD(get_Instance);
}

MR_DESCRIBE(SocialApi, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_METHOD(get_Active);
    MR_METHOD(get_localUser);
    MR_METHOD(ReportScore);
    MR_METHOD(ShowLeaderboardUI);
}
} // namespace OrvixEngine::SocialPlatforms

// These names and numbers must match the enum's own values. Profiles built from native records use
// Offline, 3.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialUserState, kGameCenterModule, kSocialPlatformsNamespace)
{
    b.EnumValues({{"Online", 0}, {"OnlineAndAway", 1}, {"OnlineAndBusy", 2}, {"Offline", 3}, {"Playing", 4}});
}
// Sent to the native layer as a number with each board load, so existing values must not be
// renumbered.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialUserScope, kGameCenterModule, kSocialPlatformsNamespace)
{
    b.EnumValues({{"Global", 0}, {"FriendsOnly", 1}});
}
// Sent as a number both when a board is loaded and when one leaderboard is shown; a new value has
// to be known on the native side as well.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialTimeScope, kGameCenterModule, kSocialPlatformsNamespace)
{
    b.EnumValues({{"Today", 0}, {"Week", 1}, {"AllTime", 2}});
}
// LoadScores passes the two fields to the native layer as separate integers, from first and count
// second.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialRange, kGameCenterModule, kSocialPlatformsNamespace)
{
    MR_FIELD(from);
    MR_FIELD(count);
}
