/*
 * Turns requests to the game service into native calls, and the native answers into Social
 * objects. Requests that need a signed-in user pass RequireAuthenticatedUser first; a refused
 * request that takes a callback answers it at once, with false or an empty array. Answers come
 * back in one of three ways: as a whole array converted for one callback, as a list built up in a
 * static cache (clear, set each entry, set images, trigger), or through a GcLeaderboard that
 * writes into the caller's board. Sign-in and achievement reset keep their callbacks in static
 * slots instead, because their native calls take no callback argument.
 */
#include "Managed/Engine/GameCenter/GameCenterPlatform.h"

#include "Managed/Engine/Core/Debug.h"

namespace
{
// The describe blocks below register their types under this name; it spells out the C++ namespace
// used in this file.
const char kGameCenterNamespace[] = "OrvixEngine.SocialPlatforms.GameCenter";
const char kNotAuthenticated[] = "Not authenticated to the game service: sign the local user in first.";
const char kProfileIndexOutOfRange[] = "A player profile came back for a place outside its list; it is ignored.";
const char kImageIndexOutOfRange[] = "A player photo came back for a place outside its list; a blank image is used.";
const char kImageNotSet[] = "The player photo has no profile to go to; it is ignored.";
const char kDescriptionImageOutOfRange[] = "An achievement image came back for a description outside its list; it is ignored.";
const char kNoDescriptions[] = "No achievement descriptions came back from the game service.";
const char kNoAchievements[] = "No achievements came back from the game service.";
} // namespace

namespace OrvixEngine::SocialPlatforms::GameCenter
{
using System::Action;
using System::Array;
using System::DateTime;

namespace
{
// Seconds after 1970-01-01 00:00:00, added as they are, without a time zone.
DateTime FromSeconds(int32_t seconds) { return DateTime::Create(1970, 1, 1, 0, 0, 0, 0).AddSeconds(seconds); }

// Makes a new zero-length array on each call, so the caches and the callbacks of refused requests
// do not share one. Callers get an array they can measure and loop over without a null test.
template<class T>
Ref<Array<T>> Empty() { return mr::NewArray<T>(0); }
} // namespace

// Only the value 1 counts as a friend, while the achievement records below take anything other
// than 0 as true. The record carries no presence, so each converted profile is given the state
// Offline.
Ref<SocialUserProfile> GcUserProfileData::ToUserProfile()
{
    return mr::New<SocialUserProfile>(userName, userID, isFriend == 1, SocialUserState::Offline, image);
}

// Replaces one slot of a list that ClearFriends or ClearUsers has already sized; it does not grow
// the array. With a length of 3, indexes 0 to 2 are stored, while -1, 3 or a null array only write
// a log line.
void GcUserProfileData::AddToArray(Ref<Array<SocialUserProfile>>& array, int32_t index)
{
    if (array && index >= 0 && index < array->get_Length())
        (*array)[index] = ToUserProfile();
    else
        Debug::Log(mr::Str(kProfileIndexOutOfRange));
}

// The image may still be missing or change later: SetAchievementDescriptionImage puts a new one on
// the object built here.
Ref<SocialAchievementDescription> GcAchievementDescriptionData::ToAchievementDescription()
{
    return mr::New<SocialAchievementDescription>(m_Identifier, m_Title, m_Image, m_AchievedDescription, m_UnachievedDescription, m_Hidden != 0, m_Points);
}

// The date arrives as seconds and goes through FromSeconds: 0 gives 1970-01-01 00:00:00 and 86400
// gives 1970-01-02 00:00:00. The percentage is handed on unchanged and is not used to work out the
// completed flag, which has its own field.
Ref<SocialAchievement> GcAchievementData::ToAchievement()
{
    return mr::New<SocialAchievement>(m_Identifier, m_PercentCompleted, m_Completed != 0, m_Hidden != 0, FromSeconds(m_LastReportedDate));
}

// Used both for the array given to a LoadScores callback and for the scores a GcLeaderboard puts
// on its board.
Ref<SocialScore> GcScoreData::ToScore()
{
    // Joins the two 32-bit halves into one signed 64-bit score; 4294967296 is 2 to the power 32.
    // High 1 and low 5 give 4294967301. High -1 and low 4294967295 give -1, which works because
    // the low half is unsigned and widens without a sign. Both halves are widened before the
    // arithmetic, so the product is not cut to 32 bits.
    const int64_t value = static_cast<int64_t>(m_ValueHigh) * 4294967296LL + static_cast<int64_t>(m_ValueLow);
    return mr::New<SocialScore>(m_Category, value, m_PlayerID, FromSeconds(m_Date), m_FormattedValue, m_Rank);
}

// Keeps a reference to the caller's own board, not a copy. The setters below write into that
// object, and Contains recognises it by identity.
void GcLeaderboard::ctor(Ref<SocialLeaderboard> board)
{
    Super::ctor();
    m_GenericLeaderboard = board;
}

// Converts the whole list first and hands it over in one call, so the board is not given a
// half-filled array. An empty input gives the board an empty list; without a board the data is
// dropped.
void GcLeaderboard::SetScores(Ref<Array<GcScoreData>> scoreDatas)
{
    if (!m_GenericLeaderboard)
        return;
    Ref<Array<SocialScore>> scores = mr::NewArray<SocialScore>(scoreDatas->get_Length());
    for (int32_t i = 0; i < scoreDatas->get_Length(); ++i)
        (*scores)[i] = (*scoreDatas)[i].ToScore();
    m_GenericLeaderboard->SetScores(scores);
}

// Delivers the local user's own entry apart from the list that SetScores replaces, so neither call
// overwrites the other's result.
void GcLeaderboard::SetLocalScore(GcScoreData scoreData)
{
    if (m_GenericLeaderboard)
        m_GenericLeaderboard->SetLocalUserScore(scoreData.ToScore());
}

void GcLeaderboard::SetMaxRange(uint32_t maxRange)
{
    if (m_GenericLeaderboard)
        m_GenericLeaderboard->SetMaxRange(maxRange);
}

void GcLeaderboard::SetTitle(Ref<String> title)
{
    if (m_GenericLeaderboard)
        m_GenericLeaderboard->SetTitle(title);
}

// Runs once for the class and gives the shared state its starting values. LoadScores and
// GetLoading use m_GcBoards without a null test, so the list has to be created here. The local
// user stays null until get_localUser, PopulateLocalUser or TriggerFriendsCallbackWrapper first
// needs it.
void GameCenterPlatform::cctor()
{
    s_AuthenticateCallback = nullptr;
    s_adCache = Empty<SocialAchievementDescription>();
    s_friends = Empty<SocialUserProfile>();
    s_users = Empty<SocialUserProfile>();
    s_ResetAchievements = nullptr;
    m_LocalUser = nullptr;
    m_GcBoards = mr::New<System::Collections::Generic::List<GcLeaderboard>>();
}

// Creates the local user on first use and fills it in when the native layer reports a sign-in that
// the object does not show yet. The default identifier is the sign of an unfilled user: once a
// real one is stored, later calls return the object without copying the native values again.
Ref<SocialLocalUser> GameCenterPlatform::get_localUser()
{
    if (!m_LocalUser)
        m_LocalUser = mr::New<SocialLocalUser>();
    // A local user not filled yet still has the profile's default identifier.
    if (Internal_Authenticated() && String::Equals(m_LocalUser->get_id(), mr::Str(SocialUserProfile::kDefaultIdentifier)))
        PopulateLocalUser();
    return m_LocalUser;
}

// Goes through get_localUser, so the check itself can pull in the profile of a user who is already
// signed in natively. On false a line has been logged, but the caller still has to answer its own
// callback.
bool GameCenterPlatform::RequireAuthenticatedUser()
{
    if (get_localUser()->get_authenticated())
        return true;
    Debug::Log(mr::Str(kNotAuthenticated));
    return false;
}

// The user argument is ignored; the result is written to the platform's own local user. There is
// one callback slot, so a second call made before the first is answered replaces the first
// callback. The slot is filled before the native call so that it is ready whenever the answer
// comes.
void GameCenterPlatform::Authenticate(Ref<SocialLocalUser>, Ref<Action<bool, Ref<String>>> callback)
{
    s_AuthenticateCallback = callback;
    Internal_Authenticate();
}

void GameCenterPlatform::Authenticate(Ref<SocialLocalUser> user, Ref<Action<bool>> callback)
{
    // Adapts the one-argument callback to the two-argument form and drops the error text. The
    // lambda holds its own reference to the callback, because the answer can come after this
    // method has returned. The null test sits inside it, since the wrapper exists even when the
    // caller passed no callback.
    Ref<Action<bool, Ref<String>>> wrapped = Action<bool, Ref<String>>::Create([callback](bool success, Ref<String>) {
        if (callback)
            callback->Invoke(success);
    });
    // Calls through the interface, which leads to the two-argument overload above; that one stores
    // the wrapper and starts the sign-in.
    static_cast<SocialPlatformInterface*>(this)->Authenticate(user, wrapped);
}

// The user argument is not used: friends are loaded for the signed-in user. On success the list is
// put on the local user by TriggerFriendsCallbackWrapper, and the callback itself carries just a
// flag.
void GameCenterPlatform::LoadFriends(Ref<SocialLocalUser>, Ref<Action<bool>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(false);
        return;
    }
    Internal_LoadFriends(callback);
}

// A refused request answers with an empty array, so the callback can read its length without
// testing for null. An accepted one is answered from s_adCache by
// TriggerAchievementDescriptionCallback.
void GameCenterPlatform::LoadAchievementDescriptions(Ref<Action<Ref<Array<SocialAchievementDescription>>>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(Empty<SocialAchievementDescription>());
        return;
    }
    Internal_LoadAchievementDescriptions(callback);
}

// A refusal runs the callback before this method returns, while an accepted report hands it to the
// native layer. Callers should be ready for both orders. The progress value is passed on as given.
void GameCenterPlatform::ReportProgress(Ref<String> id, double progress, Ref<Action<bool>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(false);
        return;
    }
    Internal_ReportProgress(id, progress, callback);
}

// The callback crosses the native layer as a plain object, and AchievementCallbackWrapper casts it
// back to this exact Action type. If the two types drift apart, the cast gives null and the caller
// gets no answer.
void GameCenterPlatform::LoadAchievements(Ref<Action<Ref<Array<SocialAchievement>>>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(Empty<SocialAchievement>());
        return;
    }
    Internal_LoadAchievements(callback);
}

void GameCenterPlatform::ReportScore(int64_t score, Ref<String> board, Ref<Action<bool>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(false);
        return;
    }
    Internal_ReportScore(score, board, callback);
}

// This form returns the scores straight to the callback and leaves no query in m_GcBoards. The
// form below fills a board object and reports just success or failure.
void GameCenterPlatform::LoadScores(Ref<String> category, Ref<Action<Ref<Array<SocialScore>>>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(Empty<SocialScore>());
        return;
    }
    Internal_LoadScores(category, callback);
}

// Starts a load that writes its results into the caller's board. A new GcLeaderboard is made on
// each call and ties that board to the native query, so GetLoading can later find it.
void GameCenterPlatform::LoadScores(Ref<System::Object> board, Ref<Action<bool>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(false);
        return;
    }
    Ref<SocialLeaderboard> leaderboard = mr::Cast<SocialLeaderboard>(board);
    Ref<GcLeaderboard> query = mr::New<GcLeaderboard>(leaderboard);
    // Must come before the native call: GetLoading looks for the query here, and the list's
    // reference keeps the query reachable. Without it the finaliser could dispose of the native
    // query once this method's own reference is gone.
    m_GcBoards->Add(query);
    // An empty filter is sent as null, so "no users chosen" has a single form on the native side.
    // A new board begins with an empty user list, which makes this the usual case.
    Ref<Array<String>> filter = leaderboard->GetUserFilter();
    if (filter && filter->get_Length() == 0)
        filter = nullptr;
    const SocialRange range = leaderboard->get_range();
    // The scopes cross as their enum numbers. A board left as its constructor made it sends from
    // 1, count 10, player scope 0 (Global) and time scope 2 (AllTime).
    query->Internal_LoadScores(leaderboard->get_id(), range.from, range.count, filter, static_cast<int32_t>(leaderboard->get_userScope()),
        static_cast<int32_t>(leaderboard->get_timeScope()), callback);
}

// Finds the query that holds this same board object and asks the native layer about it. Boards are
// matched by reference, so another board with an equal identifier does not match. The first match
// in the order of loading answers; a board that was not loaded through this platform gives false.
bool GameCenterPlatform::GetLoading(Ref<System::Object> board)
{
    if (!RequireAuthenticatedUser())
        return false;
    Ref<SocialLeaderboard> leaderboard = mr::Cast<SocialLeaderboard>(board);
    for (int32_t i = 0; i < m_GcBoards->get_Count(); ++i)
    {
        Ref<GcLeaderboard> query = m_GcBoards->get_Item(i);
        if (query->Contains(leaderboard))
            return query->Loading();
    }
    return false;
}

// There is no callback to tell the caller about a refusal: when no user is signed in, the log line
// is the one visible effect.
void GameCenterPlatform::ShowAchievementsUI()
{
    if (RequireAuthenticatedUser())
        Internal_ShowAchievementsUI();
}

void GameCenterPlatform::ShowLeaderboardUI()
{
    if (RequireAuthenticatedUser())
        Internal_ShowLeaderboardUI();
}

// Goes straight to the native layer. The time scope is sent as its number, Today 0, Week 1 or
// AllTime 2, so renumbering the enum would change what is shown.
void GameCenterPlatform::ShowLeaderboardUI(Ref<String> leaderboardID, SocialTimeScope timeScope)
{
    Internal_ShowSpecificLeaderboardUI(leaderboardID, static_cast<int32_t>(timeScope));
}

// The native call takes no callback, so it waits in s_ResetAchievements until
// TriggerResetAchievementCallback runs it. It is stored first so that an early answer finds it;
// passing null leaves the reset without a report.
void GameCenterPlatform::ResetAllAchievements(Ref<Action<bool>> callback)
{
    MR_STATICS();
    s_ResetAchievements = callback;
    Internal_ResetAllAchievements();
}

void GameCenterPlatform::ShowDefaultAchievementCompletionBanner(bool value) { Internal_ShowDefaultAchievementBanner(value); }

// The profiles are gathered in s_users by ClearUsers, SetUser and SetUserImage before
// TriggerUsersCallbackWrapper hands them to this callback.
void GameCenterPlatform::LoadUsers(Ref<Array<String>> userIDs, Ref<Action<Ref<Array<SocialUserProfile>>>> callback)
{
    if (!RequireAuthenticatedUser())
    {
        if (callback)
            callback->Invoke(Empty<SocialUserProfile>());
        return;
    }
    Internal_LoadUsers(userIDs, callback);
}

// Returns a board with default settings and contacts no service. Scores arrive once the caller has
// set it up and passed it to the LoadScores overload that takes a board.
Ref<SocialLeaderboard> GameCenterPlatform::CreateLeaderboard() { return mr::New<SocialLeaderboard>(); }
Ref<SocialAchievement> GameCenterPlatform::CreateAchievement() { return mr::New<SocialAchievement>(); }

// Ends the sign-in begun by Authenticate. The local user is refreshed first, on failure as well,
// so that the callback already reads the new state. Only a result of 1 is reported as success; the
// error text is passed on unchanged.
void GameCenterPlatform::AuthenticateCallbackWrapper(int32_t result, Ref<String> error)
{
    MR_STATICS();
    PopulateLocalUser();
    if (s_AuthenticateCallback)
    {
        // Taken before it runs, so that a callback that signs in again keeps its new request's callback.
        Ref<Action<bool, Ref<String>>> callback = s_AuthenticateCallback;
        s_AuthenticateCallback = nullptr;
        callback->Invoke(result == 1, error);
    }
}

// Copies the native state into the existing object instead of making a new one, so references that
// callers already hold show the new values. It does not touch the friends list, which
// TriggerFriendsCallbackWrapper sets.
void GameCenterPlatform::PopulateLocalUser()
{
    MR_STATICS();
    if (!m_LocalUser)
        m_LocalUser = mr::New<SocialLocalUser>();
    m_LocalUser->SetAuthenticated(Internal_Authenticated());
    m_LocalUser->SetUserName(Internal_UserName());
    m_LocalUser->SetUserID(Internal_UserID());
    m_LocalUser->SetUnderage(Internal_Underage());
    m_LocalUser->SetImage(Internal_UserImage());
}

// First step of a description load. A new array is made only when the size differs; with an equal
// size the array is reused, and its earlier entries stay until SetAchievementDescription
// overwrites them.
void GameCenterPlatform::ClearAchievementDescriptions(int32_t size)
{
    MR_STATICS();
    if (!s_adCache || s_adCache->get_Length() != size)
        s_adCache = mr::NewArray<SocialAchievementDescription>(size);
}

// Second step: number is a place from 0 to size - 1 in the array that ClearAchievementDescriptions
// has just sized.
void GameCenterPlatform::SetAchievementDescription(GcAchievementDescriptionData data, int32_t number)
{
    MR_STATICS();
    (*s_adCache)[number] = data.ToAchievementDescription();
}

// The image goes onto the description object already in the slot, so SetAchievementDescription has
// to run for the same number before this. A number outside the array is logged and dropped.
void GameCenterPlatform::SetAchievementDescriptionImage(Ref<Texture2D> texture, int32_t number)
{
    MR_STATICS();
    if (!s_adCache || number < 0 || number >= s_adCache->get_Length())
    {
        Debug::Log(mr::Str(kDescriptionImageOutOfRange));
        return;
    }
    (*s_adCache)[number]->SetImage(texture);
}

// Last step. The callback receives the shared cache array itself, so a later load of the same size
// writes into the array that the callback may have kept. An empty list is logged and still
// delivered, so the caller is not left waiting.
void GameCenterPlatform::TriggerAchievementDescriptionCallback(Ref<System::Object> callback)
{
    MR_STATICS();
    Ref<Action<Ref<Array<SocialAchievementDescription>>>> action = mr::As<Action<Ref<Array<SocialAchievementDescription>>>>(callback);
    if (!action || !s_adCache)
        return;
    if (s_adCache->get_Length() == 0)
        Debug::Log(mr::Str(kNoDescriptions));
    action->Invoke(s_adCache);
}

// Works without a cache: the records arrive together and are converted into a new array for this
// one callback. The callback is tested first, which skips the conversion when nobody can receive
// it.
void GameCenterPlatform::AchievementCallbackWrapper(Ref<System::Object> callback, Ref<Array<GcAchievementData>> result)
{
    Ref<Action<Ref<Array<SocialAchievement>>>> action = mr::As<Action<Ref<Array<SocialAchievement>>>>(callback);
    if (!action)
        return;
    if (result->get_Length() == 0)
        Debug::Log(mr::Str(kNoAchievements));
    Ref<Array<SocialAchievement>> achievements = mr::NewArray<SocialAchievement>(result->get_Length());
    for (int32_t i = 0; i < result->get_Length(); ++i)
        (*achievements)[i] = (*result)[i].ToAchievement();
    action->Invoke(achievements);
}

// The cast gives null when the object is not an Action taking a bool, and then nothing is run. The
// same pattern serves the two wrappers below.
void GameCenterPlatform::ProgressCallbackWrapper(Ref<System::Object> callback, bool success)
{
    if (Ref<Action<bool>> action = mr::As<Action<bool>>(callback))
        action->Invoke(success);
}

void GameCenterPlatform::ScoreCallbackWrapper(Ref<System::Object> callback, bool success)
{
    if (Ref<Action<bool>> action = mr::As<Action<bool>>(callback))
        action->Invoke(success);
}

// Carries only the outcome of a board load. The scores themselves reach the board through
// GcLeaderboard::SetScores.
void GameCenterPlatform::LeaderboardCallbackWrapper(Ref<System::Object> callback, bool success)
{
    if (Ref<Action<bool>> action = mr::As<Action<bool>>(callback))
        action->Invoke(success);
}

// Answers the LoadScores overload that takes a category. An empty result is delivered as an empty
// array and, unlike an empty achievement list, is not logged.
void GameCenterPlatform::ScoreLoaderCallbackWrapper(Ref<System::Object> callback, Ref<Array<GcScoreData>> result)
{
    Ref<Action<Ref<Array<SocialScore>>>> action = mr::As<Action<Ref<Array<SocialScore>>>>(callback);
    if (!action)
        return;
    Ref<Array<SocialScore>> scores = mr::NewArray<SocialScore>(result->get_Length());
    for (int32_t i = 0; i < result->get_Length(); ++i)
        (*scores)[i] = (*result)[i].ToScore();
    action->Invoke(scores);
}

// Takes the cache by reference because it may have to replace the static field itself. With 3
// slots, a size of 3 keeps the array and its profiles, while a size of 5 installs a new array.
void GameCenterPlatform::ResetProfileCache(Ref<Array<SocialUserProfile>>& cache, int32_t size)
{
    if (!cache || cache->get_Length() != size)
        cache = mr::NewArray<SocialUserProfile>(size);
}

// Puts a photo on the profile already stored in the slot, so AddToArray has to fill that slot
// first. A null cache or a number outside 0 to length - 1 leaves the stored profiles unchanged.
void GameCenterPlatform::SafeSetUserImage(Ref<Array<SocialUserProfile>>& cache, Ref<Texture2D> texture, int32_t number)
{
    const bool inside = cache && number >= 0 && number < cache->get_Length();
    if (!inside)
    {
        Debug::Log(mr::Str(kImageIndexOutOfRange));
        texture = mr::New<Texture2D>(76, 76);
    }
    if (inside)
        (*cache)[number]->SetImage(texture);
    else
        Debug::Log(mr::Str(kImageNotSet));
}

// Opens a friends load. For two friends the order is ClearFriends(2), SetFriends for 0 and 1,
// SetFriendImage for either, then TriggerFriendsCallbackWrapper.
void GameCenterPlatform::ClearFriends(int32_t size)
{
    MR_STATICS();
    ResetProfileCache(s_friends, size);
}
void GameCenterPlatform::SetFriends(GcUserProfileData data, int32_t number)
{
    MR_STATICS();
    data.AddToArray(s_friends, number);
}
void GameCenterPlatform::SetFriendImage(Ref<Texture2D> texture, int32_t number)
{
    MR_STATICS();
    SafeSetUserImage(s_friends, texture, number);
}

// Attaches the list before running the callback, so the callback can read the friends from the
// local user. The list is attached whatever the result is; only 1 is reported as success. The
// local user and s_friends then share one array.
void GameCenterPlatform::TriggerFriendsCallbackWrapper(Ref<System::Object> callback, int32_t result)
{
    MR_STATICS();
    if (s_friends)
    {
        if (!m_LocalUser)
            m_LocalUser = mr::New<SocialLocalUser>();
        m_LocalUser->SetFriends(s_friends);
    }
    if (Ref<Action<bool>> action = mr::As<Action<bool>>(callback))
        action->Invoke(result == 1);
}

// Opens a user lookup with the same steps as a friends load but in its own cache, so the two kinds
// of load do not overwrite each other's profiles.
void GameCenterPlatform::ClearUsers(int32_t size)
{
    MR_STATICS();
    ResetProfileCache(s_users, size);
}
void GameCenterPlatform::SetUser(GcUserProfileData data, int32_t number)
{
    MR_STATICS();
    data.AddToArray(s_users, number);
}
void GameCenterPlatform::SetUserImage(Ref<Texture2D> texture, int32_t number)
{
    MR_STATICS();
    SafeSetUserImage(s_users, texture, number);
}

// Hands over s_users itself, not a copy, and leaves the local user alone. If no profile has come
// in since the class was set up, this is the empty array from cctor.
void GameCenterPlatform::TriggerUsersCallbackWrapper(Ref<System::Object> callback)
{
    MR_STATICS();
    if (Ref<Action<Ref<Array<SocialUserProfile>>>> action = mr::As<Action<Ref<Array<SocialUserProfile>>>>(callback))
        action->Invoke(s_users);
}

// Runs the callback stored by ResetAllAchievements. It stays in the slot afterwards, until the
// next reset request replaces it.
void GameCenterPlatform::TriggerResetAchievementCallback(bool result)
{
    MR_STATICS();
    if (s_ResetAchievements)
        s_ResetAchievements->Invoke(result);
}

// The native layer calls back by name, so renaming a setter such as SetScores means changing the
// native side too.
MR_DESCRIBE(GcLeaderboard, kGameCenterModule, kGameCenterNamespace)
{
    MR_FIELD(m_InternalLeaderboard, mr::kFieldPrivate);
    MR_FIELD(m_GenericLeaderboard, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<SocialLeaderboard>);
    MR_METHOD(Contains);
    MR_METHOD(SetScores);
    MR_METHOD(SetLocalScore);
    MR_METHOD(SetMaxRange);
    MR_METHOD(SetTitle);
    MR_METHOD(Internal_LoadScores);
    MR_METHOD(Loading);
    MR_METHOD(Dispose);
}

// Methods that share a name are listed with their full signature, because the bare name would not
// tell the compiler which overload is meant. A new overload of a method listed by name alone needs
// the same change.
MR_DESCRIBE(GameCenterPlatform, kGameCenterModule, kGameCenterNamespace)
{
    b.Implements<SocialPlatformInterface>();
    MR_STATIC_FIELD(s_AuthenticateCallback, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_adCache, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_friends, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_users, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_ResetAchievements, mr::kFieldPrivate);
    MR_STATIC_FIELD(m_LocalUser, mr::kFieldPrivate);
    MR_STATIC_FIELD(m_GcBoards, mr::kFieldPrivate);
    MR_CCTOR();
    MR_CTOR();
    MR_METHOD(get_localUser);
    MR_METHOD(ReportScore);
    MR_OVERLOAD(ShowLeaderboardUI, void());
    MR_OVERLOAD(Authenticate, void(Ref<SocialLocalUser>, Ref<Action<bool>>));
    MR_OVERLOAD(Authenticate, void(Ref<SocialLocalUser>, Ref<Action<bool, Ref<String>>>));
    MR_METHOD(LoadFriends);
    MR_METHOD(LoadAchievementDescriptions);
    MR_METHOD(ReportProgress);
    MR_METHOD(LoadAchievements);
    MR_OVERLOAD(LoadScores, void(Ref<String>, Ref<Action<Ref<Array<SocialScore>>>>));
    MR_OVERLOAD(LoadScores, void(Ref<System::Object>, Ref<Action<bool>>));
    MR_METHOD(GetLoading);
    MR_METHOD(ShowAchievementsUI);
    MR_METHOD(LoadUsers);
    MR_METHOD(CreateLeaderboard);
    MR_METHOD(CreateAchievement);
    MR_METHOD(ResetAllAchievements);
    MR_METHOD(ShowDefaultAchievementCompletionBanner);
    // The static form of ShowLeaderboardUI, entered apart from the instance form above, which
    // takes no arguments.
    MR_STATIC_OVERLOAD(ShowLeaderboardUI, void(Ref<String>, SocialTimeScope));
    MR_METHOD(AuthenticateCallbackWrapper);
    MR_METHOD(PopulateLocalUser);
    MR_METHOD(ClearAchievementDescriptions);
    MR_METHOD(SetAchievementDescription);
    MR_METHOD(SetAchievementDescriptionImage);
    MR_METHOD(TriggerAchievementDescriptionCallback);
    MR_METHOD(AchievementCallbackWrapper);
    MR_METHOD(ProgressCallbackWrapper);
    MR_METHOD(ScoreCallbackWrapper);
    MR_METHOD(ScoreLoaderCallbackWrapper);
    MR_METHOD(LeaderboardCallbackWrapper);
    MR_METHOD(ClearFriends);
    MR_METHOD(SetFriends);
    MR_METHOD(SetFriendImage);
    MR_METHOD(TriggerFriendsCallbackWrapper);
    MR_METHOD(ClearUsers);
    MR_METHOD(SetUser);
    MR_METHOD(SetUserImage);
    MR_METHOD(TriggerUsersCallbackWrapper);
    MR_METHOD(SafeSetUserImage);
    MR_METHOD(TriggerResetAchievementCallback);
    MR_METHOD(Internal_Authenticate);
    MR_METHOD(Internal_Authenticated);
    MR_METHOD(Internal_UserName);
    MR_METHOD(Internal_UserID);
    MR_METHOD(Internal_Underage);
    MR_METHOD(Internal_UserImage);
    MR_METHOD(Internal_LoadFriends);
    MR_METHOD(Internal_LoadAchievementDescriptions);
    MR_METHOD(Internal_LoadAchievements);
    MR_METHOD(Internal_ReportProgress);
    MR_METHOD(Internal_ReportScore);
    MR_METHOD(Internal_LoadScores);
    MR_METHOD(Internal_ShowAchievementsUI);
    MR_METHOD(Internal_ShowLeaderboardUI);
    MR_METHOD(Internal_LoadUsers);
    MR_METHOD(Internal_ResetAllAchievements);
    MR_METHOD(Internal_ShowDefaultAchievementBanner);
    MR_METHOD(Internal_ShowSpecificLeaderboardUI);
}
} // namespace OrvixEngine::SocialPlatforms::GameCenter

// The fields of this record and of those below are listed in the order of their declaration; a
// field added to a struct needs an entry here and a new look at its size assertion.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcUserProfileData, kGameCenterModule, kGameCenterNamespace)
{
    MR_FIELD(userName);
    MR_FIELD(userID);
    MR_FIELD(isFriend);
    MR_FIELD(image);
}

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcAchievementDescriptionData, kGameCenterModule, kGameCenterNamespace)
{
    MR_FIELD(m_Identifier);
    MR_FIELD(m_Title);
    MR_FIELD(m_Image);
    MR_FIELD(m_AchievedDescription);
    MR_FIELD(m_UnachievedDescription);
    MR_FIELD(m_Hidden);
    MR_FIELD(m_Points);
}

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcAchievementData, kGameCenterModule, kGameCenterNamespace)
{
    MR_FIELD(m_Identifier);
    MR_FIELD(m_PercentCompleted);
    MR_FIELD(m_Completed);
    MR_FIELD(m_Hidden);
    MR_FIELD(m_LastReportedDate);
}

// The score appears as its two stored halves; the joined 64-bit value exists only after ToScore.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SocialPlatforms::GameCenter::GcScoreData, kGameCenterModule, kGameCenterNamespace)
{
    MR_FIELD(m_Category);
    MR_FIELD(m_ValueLow);
    MR_FIELD(m_ValueHigh);
    MR_FIELD(m_Date);
    MR_FIELD(m_FormattedValue);
    MR_FIELD(m_PlayerID);
    MR_FIELD(m_Rank);
}
