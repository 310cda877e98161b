/*
 * Models users, achievements, scores and leaderboards as plain managed records, and sends the
 * game's static calls to one platform object. SocialApi fetches that object from
 * ActiveSocialPlatform on each call and goes on through SocialPlatformInterface, so game code
 * needs no concrete platform type. Requests that take a callback report through it, and their
 * results are then read from the records. The inline setters store the reference they are given
 * without checking or copying, so a record shares its arrays, texts and images with whoever
 * supplied them.
 */
#pragma once
// The platform-neutral social records and the facade the game reaches the social platform through: the
// local user, score reports and the leaderboard screen. On this system the active platform is always the
// game service platform.
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Textures/Textures.h"

// The image that holds the social platform's managed classes, the game service's among them.
inline constexpr char kGameCenterModule[] = "OrvixEngine.GameCenterModule.dll";

namespace OrvixEngine::SocialPlatforms
{
using mr::Ref;
using System::String;
using OrvixEngine::Texture2D;

// The numbers are compared as integers: a converted profile record is expected to give state 3,
// which is Offline here. Reordering the names would change their meaning.
enum class SocialUserState : int32_t
{
    Online = 0,
    OnlineAndAway = 1,
    OnlineAndBusy = 2,
    Offline = 3,
    Playing = 4,
};
// Passed unchanged to the kit's leaderboard query.
enum class SocialUserScope : int32_t
{
    Global = 0,
    FriendsOnly = 1,
};
// The number itself reaches the kit. A default board or the local player's score load sends 2 for
// AllTime, and a screen opened with Week carries 1.
enum class SocialTimeScope : int32_t
{
    Today = 0,
    Week = 1,
    AllTime = 2,
};

// A window of ranks that starts at 1, not 0. For example {2, 5} asks for ranks 2 to 6, and a board
// with three scores answers with the two at ranks 2 and 3.
struct SocialRange
{
    int32_t from;
    int32_t count;
};

// Base of the local user as well as the type of the friends and loaded users. The image can be
// null, so readers have to test it before asking for its size.
class SocialUserProfile : public System::Object
{
    MR_CLASS(SocialUserProfile, System::Object)
    Ref<String> m_UserName;
    Ref<String> m_ID;
    bool m_IsFriend;
    SocialUserState m_State;
    Ref<Texture2D> m_Image;

    static constexpr const char* kDefaultName = "Uninitialized";
    // Also the user id of a score made from just a board and a value, so "0" there means that no
    // player is attached yet.
    static constexpr const char* kDefaultIdentifier = "0";

    void ctor();
    // The trailing underscore is needed because friend is a C++ keyword.
    void ctor(Ref<String> name, Ref<String> id, bool friend_, SocialUserState state, Ref<Texture2D> image);
    Ref<String> get_userName() { return m_UserName; }
    Ref<String> get_id() { return m_ID; }
    bool get_isFriend() { return m_IsFriend; }
    SocialUserState get_state() { return m_State; }
    Ref<Texture2D> get_image() { return m_Image; }
    void SetUserName(Ref<String> name) { m_UserName = name; }
    void SetUserID(Ref<String> id) { m_ID = id; }
    void SetImage(Ref<Texture2D> image) { m_Image = image; }
};

// Adds the sign-in state and the friends to the ordinary profile. The two Authenticate overloads
// differ in their callback: one reports success alone, the other success and a text. They mirror
// the pair on the platform interface.
class SocialLocalUser : public SocialUserProfile
{
    MR_CLASS(SocialLocalUser, SocialUserProfile)
    Ref<System::Array<SocialUserProfile>> m_Friends;
    bool m_Authenticated;
    bool m_Underage;

    void ctor();
    void Authenticate(Ref<System::Action<bool>> callback);
    void Authenticate(Ref<System::Action<bool, Ref<String>>> callback);
    bool get_authenticated() { return m_Authenticated; }
    bool get_underage() { return m_Underage; }
    Ref<System::Array<SocialUserProfile>> get_friends() { return m_Friends; }
    // Replaces the whole array and does not merge, so an array fetched earlier through get_friends
    // keeps the old list.
    void SetFriends(Ref<System::Array<SocialUserProfile>> friends) { m_Friends = friends; }
    void SetAuthenticated(bool value) { m_Authenticated = value; }
    void SetUnderage(bool value) { m_Underage = value; }
};

// Percentage and completion are stored separately. Setting the percentage to 100 leaves
// get_completed() as it was, because completion is given at construction and has no setter.
class SocialAchievement : public System::Object
{
    MR_CLASS(SocialAchievement, System::Object)
    bool m_Completed;
    bool m_Hidden;
    System::DateTime m_LastReportedDate;
    Ref<String> m_Identifier;
    double m_PercentCompleted;

    static constexpr const char* kDefaultIdentifier = "unknown achievement";

    void ctor(Ref<String> id, double percent, bool completed, bool hidden, System::DateTime lastReportedDate);
    void ctor(Ref<String> id, double percent);
    void ctor();
    Ref<String> ToString() override;
    Ref<String> get_id() { return m_Identifier; }
    void set_id(Ref<String> id) { m_Identifier = id; }
    double get_percentCompleted() { return m_PercentCompleted; }
    void set_percentCompleted(double percent) { m_PercentCompleted = percent; }
    bool get_completed() { return m_Completed; }
    bool get_hidden() { return m_Hidden; }
    System::DateTime get_lastReportedDate() { return m_LastReportedDate; }
};

// Keeps two texts, one for before and one for after the achievement is earned. An achievement
// without a picture has a null image, with no placeholder as users have.
class SocialAchievementDescription : public System::Object
{
    MR_CLASS(SocialAchievementDescription, System::Object)
    Ref<String> m_Title;
    Ref<Texture2D> m_Image;
    Ref<String> m_AchievedDescription;
    Ref<String> m_UnachievedDescription;
    bool m_Hidden;
    int32_t m_Points;
    Ref<String> m_Identifier;

    void ctor(Ref<String> id, Ref<String> title, Ref<Texture2D> image, Ref<String> achievedDescription, Ref<String> unachievedDescription, bool hidden,
        int32_t points);
    Ref<String> ToString() override;
    void SetImage(Ref<Texture2D> image) { m_Image = image; }
    Ref<String> get_id() { return m_Identifier; }
    void set_id(Ref<String> id) { m_Identifier = id; }
    Ref<String> get_title() { return m_Title; }
    Ref<Texture2D> get_image() { return m_Image; }
    Ref<String> get_achievedDescription() { return m_AchievedDescription; }
    Ref<String> get_unachievedDescription() { return m_UnachievedDescription; }
    bool get_hidden() { return m_Hidden; }
    int32_t get_points() { return m_Points; }
};

class SocialScore : public System::Object
{
    MR_CLASS(SocialScore, System::Object)
    System::DateTime m_Date;
    // Display text held apart from the number: set_value changes m_Value alone and leaves this
    // text as it was.
    Ref<String> m_FormattedValue;
    Ref<String> m_UserID;
    int32_t m_Rank;
    Ref<String> m_LeaderboardID;
    int64_t m_Value;

    // Makes a score that has not been placed: its rank reads -1 and its user id is the default
    // profile identifier.
    void ctor(Ref<String> leaderboardID, int64_t value);
    void ctor(Ref<String> leaderboardID, int64_t value, Ref<String> userID, System::DateTime date, Ref<String> formattedValue, int32_t rank);
    Ref<String> ToString() override;
    Ref<String> get_leaderboardID() { return m_LeaderboardID; }
    void set_leaderboardID(Ref<String> id) { m_LeaderboardID = id; }
    int64_t get_value() { return m_Value; }
    void set_value(int64_t value) { m_Value = value; }
    System::DateTime get_date() { return m_Date; }
    Ref<String> get_formattedValue() { return m_FormattedValue; }
    Ref<String> get_userID() { return m_UserID; }
    int32_t get_rank() { return m_Rank; }
};

// Carries both the question and the answer. Identifier, scopes, range and user filter are set
// before a load; scores, the local user's score, the maximum range and the title are filled in by
// it.
class SocialLeaderboard : public System::Object
{
    MR_CLASS(SocialLeaderboard, System::Object)
    bool m_Loading;
    Ref<SocialScore> m_LocalUserScore;
    // Size of the whole board, not of the returned page: a load that brings back two of three
    // scores still gives 3.
    uint32_t m_MaxRange;
    Ref<System::Array<SocialScore>> m_Scores;
    Ref<String> m_Title;
    Ref<System::Array<String>> m_UserIDs;
    Ref<String> m_Identifier;
    SocialUserScope m_UserScope;
    SocialRange m_Range;
    SocialTimeScope m_TimeScope;

    static constexpr const char* kDefaultIdentifier = "Invalid";

    void ctor();
    Ref<String> ToString() override;
    void SetLocalUserScore(Ref<SocialScore> score) { m_LocalUserScore = score; }
    void SetMaxRange(uint32_t maxRange) { m_MaxRange = maxRange; }
    void SetScores(Ref<System::Array<SocialScore>> scores) { m_Scores = scores; }
    void SetTitle(Ref<String> title) { m_Title = title; }
    Ref<System::Array<String>> GetUserFilter() { return m_UserIDs; }
    void SetUserFilter(Ref<System::Array<String>> ids) { m_UserIDs = ids; }
    Ref<String> get_id() { return m_Identifier; }
    void set_id(Ref<String> id) { m_Identifier = id; }
    SocialUserScope get_userScope() { return m_UserScope; }
    void set_userScope(SocialUserScope scope) { m_UserScope = scope; }
    SocialRange get_range() { return m_Range; }
    void set_range(SocialRange range) { m_Range = range; }
    SocialTimeScope get_timeScope() { return m_TimeScope; }
    void set_timeScope(SocialTimeScope scope) { m_TimeScope = scope; }
    // Reads true as soon as a load has been started and false once its answer has been delivered.
    // The record offers no setter for it.
    bool get_loading();
    Ref<SocialScore> get_localUserScore() { return m_LocalUserScore; }
    uint32_t get_maxRange() { return m_MaxRange; }
    Ref<System::Array<SocialScore>> get_scores() { return m_Scores; }
    Ref<String> get_title() { return m_Title; }
};

// Declaration order fixes the slot numbers, from 0 for get_localUser to 4 for the last
// Authenticate. Inserting or moving a method shifts the ones after it and breaks the slot check in
// the tests.
class SocialPlatformInterface : public mr::Interface
{
    MR_INTERFACE(SocialPlatformInterface, mr::Interface)
    virtual Ref<SocialLocalUser> get_localUser() = 0;
    virtual void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) = 0;
    virtual void ShowLeaderboardUI() = 0;
    virtual void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback) = 0;
    virtual void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool, Ref<String>>> callback) = 0;
};

class ActiveSocialPlatform : public System::Object
{
    MR_CLASS(ActiveSocialPlatform, System::Object)
    static inline Ref<SocialPlatformInterface> s_Instance;
    // Hands the platform out as the interface. Code that needs members beyond it, such as the
    // friend or achievement loads, has to cast to the concrete platform.
    static Ref<SocialPlatformInterface> get_Instance();
};

class SocialApi : public System::Object
{
    MR_CLASS(SocialApi, System::Object)
    static Ref<SocialPlatformInterface> get_Active() { return ActiveSocialPlatform::get_Instance(); }
    static Ref<SocialLocalUser> get_localUser() { return get_Active()->get_localUser(); }
    static void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) { get_Active()->ReportScore(score, board, callback); }
    static void ShowLeaderboardUI() { get_Active()->ShowLeaderboardUI(); }
};
} // namespace OrvixEngine::SocialPlatforms

// These stand outside the namespace, which is why the type names are written out in full.
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialUserState)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialUserScope)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialTimeScope)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::SocialRange)
