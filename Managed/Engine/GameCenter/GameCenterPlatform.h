/*
 * Declares the value records, the board query and the platform class through which game service
 * results pass. Each record converts itself into a Social object, so native layouts stay out of
 * the objects that callers see. GcLeaderboard pairs a native query with the caller's board, and
 * the platform keeps such queries together with its caches and two callback slots. That state is
 * static, so platform instances share one local user and one set of lists. Changing a record's
 * fields changes the native format, which the size and offset assertions guard.
 */
#pragma once
// The game service platform: requests check the local user's sign-in, go to the native layer through
// internal calls, and come back through the static methods the native layer calls by name on the main
// thread, carrying the records below.
#include "Managed/Engine/GameCenter/SocialPlatform.h"

namespace OrvixEngine::SocialPlatforms::GameCenter
{
using mr::Ref;
using System::String;

// The records results cross the native boundary in; their layouts are the native exchange format.
struct GcUserProfileData
{
    Ref<String> userName;
    Ref<String> userID;
    // An integer flag, true only when it is exactly 1.
    int32_t isFriend;
    Ref<Texture2D> image;

    Ref<SocialUserProfile> ToUserProfile();
    void AddToArray(Ref<System::Array<SocialUserProfile>>& array, int32_t index);
};
// Three 8-byte references and a 4-byte flag make 28 bytes; 4 bytes of padding after the flag bring
// image to offset 24 and the total to 32. A build with 4-byte references fails here.
static_assert(sizeof(GcUserProfileData) == 32 && offsetof(GcUserProfileData, image) == 24);

struct GcAchievementDescriptionData
{
    Ref<String> m_Identifier;
    Ref<String> m_Title;
    // The picture known when the record is sent; SetAchievementDescriptionImage can supply one
    // later.
    Ref<Texture2D> m_Image;
    Ref<String> m_AchievedDescription;
    Ref<String> m_UnachievedDescription;
    // Any value other than 0 means hidden.
    int32_t m_Hidden;
    int32_t m_Points;

    Ref<SocialAchievementDescription> ToAchievementDescription();
};
// Five references take 40 bytes, so the two integers sit at 40 and 44 and fill the 48 bytes
// without padding.
static_assert(sizeof(GcAchievementDescriptionData) == 48 && offsetof(GcAchievementDescriptionData, m_Points) == 44);

struct GcAchievementData
{
    Ref<String> m_Identifier;
    double m_PercentCompleted;
    int32_t m_Completed;
    int32_t m_Hidden;
    // Seconds since the start of 1970. As a signed 32-bit number it reaches to January 2038.
    int32_t m_LastReportedDate;

    Ref<SocialAchievement> ToAchievement();
};
// The reference and the double take 16 bytes and the three integers 12; 4 bytes of padding at the
// end round 28 up to 32.
static_assert(sizeof(GcAchievementData) == 32 && offsetof(GcAchievementData, m_LastReportedDate) == 24);

struct GcScoreData
{
    Ref<String> m_Category;
    // Lower half of the score. It must stay unsigned: read as signed, a low half of 4294967295
    // would count as -1 and spoil the sum in ToScore.
    uint32_t m_ValueLow;
    // Upper half, which carries the sign of the whole score.
    int32_t m_ValueHigh;
    int32_t m_Date;
    Ref<String> m_FormattedValue;
    Ref<String> m_PlayerID;
    int32_t m_Rank;

    Ref<SocialScore> ToScore();
};
// The date ends at byte 20, so 4 bytes of padding put m_FormattedValue at 24. The rank at 40 is
// followed by 4 more, which gives 48.
static_assert(sizeof(GcScoreData) == 48 && offsetof(GcScoreData, m_FormattedValue) == 24 && offsetof(GcScoreData, m_Rank) == 40);

// One load of one board. The native side fills it through the setters, which pass each value on to
// m_GenericLeaderboard.
class GcLeaderboard : public System::Object
{
    MR_CLASS(GcLeaderboard, System::Object)
    intptr_t m_InternalLeaderboard;
    // The caller's board, shared with the caller. The setters do nothing while it is null.
    Ref<SocialLeaderboard> m_GenericLeaderboard;

    void ctor(Ref<SocialLeaderboard> board);
    // The finaliser releases the native query.
    ~GcLeaderboard() noexcept(false) { Dispose(); }
    // Compares references, not identifiers, so only the very board given to the constructor
    // matches.
    bool Contains(Ref<SocialLeaderboard> board) { return m_GenericLeaderboard.Get() == board.Get(); }
    void SetScores(Ref<System::Array<GcScoreData>> scoreDatas);
    void SetLocalScore(GcScoreData scoreData);
    void SetMaxRange(uint32_t maxRange);
    void SetTitle(Ref<String> title);

    // Passes this as well, so that the native side knows which query the scores belong to. The
    // callback travels as a plain object and returns through LeaderboardCallbackWrapper.
    void Internal_LoadScores(Ref<String> category, int32_t from, int32_t count, Ref<System::Array<String>> userIDs, int32_t playerScope, int32_t timeScope,
        Ref<System::Object> callback)
    {
        MR_INTERNAL_CALL(Internal_LoadScores, this, category, from, count, userIDs, playerScope, timeScope, callback);
    }
    bool Loading() { MR_INTERNAL_CALL(Loading, this); }
    void Dispose() { MR_INTERNAL_CALL(Dispose, this); }
};


// Serves both as the platform that game code calls and as the set of static entry points for the
// native layer. Those entry points have no instance, which is why the state they fill is static.
class GameCenterPlatform : public System::Object, public SocialPlatformInterface
{
    MR_CLASS(GameCenterPlatform, System::Object)
    static inline Ref<System::Action<bool, Ref<String>>> s_AuthenticateCallback;
    // Descriptions of the latest load, indexed by the number the native layer gives with each
    // entry and image.
    static inline Ref<System::Array<SocialAchievementDescription>> s_adCache;
    // Also becomes the local user's friends list when a friends load ends.
    static inline Ref<System::Array<SocialUserProfile>> s_friends;
    static inline Ref<System::Array<SocialUserProfile>> s_users;
    // Callback of the latest reset request, null when none was given.
    static inline Ref<System::Action<bool>> s_ResetAchievements;
    // Static in spite of its prefix: one local user for the whole process, updated in place by
    // PopulateLocalUser.
    static inline Ref<SocialLocalUser> m_LocalUser;
    // Queries started by the LoadScores overload that takes a board. GetLoading searches it from
    // the front.
    static inline Ref<System::Collections::Generic::List<GcLeaderboard>> m_GcBoards;

    // The caches start empty, not null: the native layer may answer a request without filling them.
    static void cctor();
    void ctor() { Super::ctor(); }
    // The platform interface.
    Ref<SocialLocalUser> get_localUser() override;
    void ReportScore(int64_t score, Ref<String> board, Ref<System::Action<bool>> callback) override;
    void ShowLeaderboardUI() override;
    // Built on the overload below: it wraps the callback and leaves out the error text.
    void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback) override;
    void Authenticate(Ref<SocialLocalUser> user, Ref<System::Action<bool, Ref<String>>> callback) override;

    void LoadFriends(Ref<SocialLocalUser> user, Ref<System::Action<bool>> callback);
    void LoadAchievementDescriptions(Ref<System::Action<Ref<System::Array<SocialAchievementDescription>>>> callback);
    void ReportProgress(Ref<String> id, double progress, Ref<System::Action<bool>> callback);
    void LoadAchievements(Ref<System::Action<Ref<System::Array<SocialAchievement>>>> callback);
    void LoadScores(Ref<String> category, Ref<System::Action<Ref<System::Array<SocialScore>>>> callback);
    // The board must be a SocialLeaderboard, although the parameter type is a plain object.
    void LoadScores(Ref<System::Object> board, Ref<System::Action<bool>> callback);
    bool GetLoading(Ref<System::Object> board);
    void ShowAchievementsUI();
    void LoadUsers(Ref<System::Array<String>> userIDs, Ref<System::Action<Ref<System::Array<SocialUserProfile>>>> callback);
    Ref<SocialLeaderboard> CreateLeaderboard();
    Ref<SocialAchievement> CreateAchievement();
    static void ResetAllAchievements(Ref<System::Action<bool>> callback);
    static void ShowDefaultAchievementCompletionBanner(bool value);
    static void ShowLeaderboardUI(Ref<String> leaderboardID, SocialTimeScope timeScope);

    // Called by the native layer.
    static void AuthenticateCallbackWrapper(int32_t result, Ref<String> error);
    // Also called from get_localUser, when a sign-in is found that the local user does not show
    // yet.
    static void PopulateLocalUser();
    static void ClearAchievementDescriptions(int32_t size);
    static void SetAchievementDescription(GcAchievementDescriptionData data, int32_t number);
    static void SetAchievementDescriptionImage(Ref<Texture2D> texture, int32_t number);
    static void TriggerAchievementDescriptionCallback(Ref<System::Object> callback);
    static void AchievementCallbackWrapper(Ref<System::Object> callback, Ref<System::Array<GcAchievementData>> result);
    static void ProgressCallbackWrapper(Ref<System::Object> callback, bool success);
    static void ScoreCallbackWrapper(Ref<System::Object> callback, bool success);
    static void ScoreLoaderCallbackWrapper(Ref<System::Object> callback, Ref<System::Array<GcScoreData>> result);
    static void LeaderboardCallbackWrapper(Ref<System::Object> callback, bool success);
    static void ClearFriends(int32_t size);
    static void SetFriends(GcUserProfileData data, int32_t number);
    static void SetFriendImage(Ref<Texture2D> texture, int32_t number);
    static void TriggerFriendsCallbackWrapper(Ref<System::Object> callback, int32_t result);
    static void ClearUsers(int32_t size);
    static void SetUser(GcUserProfileData data, int32_t number);
    static void SetUserImage(Ref<Texture2D> texture, int32_t number);
    static void TriggerUsersCallbackWrapper(Ref<System::Object> callback);
    static void TriggerResetAchievementCallback(bool result);

    // The Internal_ methods hold no logic: each passes its arguments to the native function of the
    // same name. Sign-in checks belong in the public methods that call them.
    static void Internal_Authenticate() { MR_INTERNAL_CALL(Internal_Authenticate); }
    static bool Internal_Authenticated() { MR_INTERNAL_CALL(Internal_Authenticated); }
    static Ref<String> Internal_UserName() { MR_INTERNAL_CALL(Internal_UserName); }
    static Ref<String> Internal_UserID() { MR_INTERNAL_CALL(Internal_UserID); }
    static bool Internal_Underage() { MR_INTERNAL_CALL(Internal_Underage); }
    static Ref<Texture2D> Internal_UserImage() { MR_INTERNAL_CALL(Internal_UserImage); }
    // Taking the callback as System::Object lets the native side carry it without knowing its
    // type; the matching wrapper casts it back.
    static void Internal_LoadFriends(Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_LoadFriends, callback); }
    static void Internal_LoadAchievementDescriptions(Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_LoadAchievementDescriptions, callback); }
    static void Internal_LoadAchievements(Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_LoadAchievements, callback); }
    static void Internal_ReportProgress(Ref<String> id, double progress, Ref<System::Object> callback)
    {
        MR_INTERNAL_CALL(Internal_ReportProgress, id, progress, callback);
    }
    static void Internal_ReportScore(int64_t score, Ref<String> board, Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_ReportScore, score, board, callback); }
    static void Internal_LoadScores(Ref<String> category, Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_LoadScores, category, callback); }
    static void Internal_ShowAchievementsUI() { MR_INTERNAL_CALL(Internal_ShowAchievementsUI); }
    static void Internal_ShowLeaderboardUI() { MR_INTERNAL_CALL(Internal_ShowLeaderboardUI); }
    static void Internal_LoadUsers(Ref<System::Array<String>> userIDs, Ref<System::Object> callback) { MR_INTERNAL_CALL(Internal_LoadUsers, userIDs, callback); }
    static void Internal_ResetAllAchievements() { MR_INTERNAL_CALL(Internal_ResetAllAchievements); }
    static void Internal_ShowDefaultAchievementBanner(bool value) { MR_INTERNAL_CALL(Internal_ShowDefaultAchievementBanner, value); }
    // The enum is turned into its number before this point, so the native side receives a plain
    // integer.
    static void Internal_ShowSpecificLeaderboardUI(Ref<String> leaderboardID, int32_t timeScope)
    {
        MR_INTERNAL_CALL(Internal_ShowSpecificLeaderboardUI, leaderboardID, timeScope);
    }

private:
    // Not static, because it reads the user through the virtual get_localUser.
    bool RequireAuthenticatedUser();
    static void ResetProfileCache(Ref<System::Array<SocialUserProfile>>& cache, int32_t size);
    static void SafeSetUserImage(Ref<System::Array<SocialUserProfile>>& cache, Ref<Texture2D> texture, int32_t number);
};
} // namespace OrvixEngine::SocialPlatforms::GameCenter

// Stands outside the namespace, so the records are named in full. The last line of this group pins
// the native query field at byte 16 of GcLeaderboard, so no field may be put before it without
// matching the native side.
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcUserProfileData)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcAchievementDescriptionData)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcAchievementData)
MR_DECLARE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcScoreData)
MR_ASSERT_OFFSET(OrvixEngine::SocialPlatforms::GameCenter::GcLeaderboard, m_InternalLeaderboard, 16)
