// The kit's requests behind the platform's internal calls: friends and other players with their photos,
// achievements and their descriptions, progress and score reports, score loads, the reset and the kit's
// own screens. List items go to managed code as they arrive, each request's completion through the queue.
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/Platform/GameKit.h"
#include "Host/Platform/Image.h"
#include "Modules/GameCenter/GameCenter.h"
#include "Modules/GameCenter/GameCenterInternal.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace
{
using namespace gamecenter;
using host::GKPlayer;

// These names go with the byte offsets in the record builders below. A builder's offsets, field
// widths and gaps have to match the managed value type it names, because fields are written by
// offset and not by name. Texts and objects take 8 bytes, ints 4, so an int at 16 followed by an
// object at 24 leaves a 4-byte gap.
const char kUserProfileData[] = "GcUserProfileData";
const char kAchievementDescriptionData[] = "GcAchievementDescriptionData";
const char kAchievementData[] = "GcAchievementData";
const char kScoreData[] = "GcScoreData";

typedef std::function<void()> Completion;
typedef std::function<bool(const GKPlayer&)> FriendTest;

// "2026-01-01 00:00:00 +0000", as the kit describes its dates.
std::string DateDescription(int64_t seconds)
{
    // gmtime_r gives UTC, which is what makes the fixed "+0000" in the format true. 0 seconds
    // gives "1970-01-01 00:00:00 +0000", 25 characters, so the 40-byte buffer has room to spare.
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    char text[40];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// Players.

GameCenterArgument UserRecord(const GKPlayer& player, bool isFriend)
{
    // The placeholder fills the texture field at once, so the record is complete before its photo
    // arrives. ProcessUsers sends the photo later as a separate item for the same index.
    return GameCenterRecord(kUserProfileData,
        {GameCenterField(0, GameCenterString(player.alias)), GameCenterField(8, GameCenterString(player.playerID)),
            GameCenterField(16, GameCenterInt(isFriend ? 1 : 0)), GameCenterField(24, GameCenterPlaceholderTexture())});
}

// Sends one list to managed code: the clear call with the count, then one record per player, then
// one photo per player as each load answers. `done` runs after the last photo answer, or at once
// for an empty list. `isFriend` is only called inside the loop, so it need not outlive this call.
void ProcessUsers(const std::vector<GKPlayer>& players, bool friends, Completion done, FriendTest isFriend)
{
    const int32_t n = static_cast<int32_t>(players.size());
    InvokeGameCenterCallback(friends ? "ClearFriends" : "ClearUsers", {GameCenterInt(n)});
    if (n == 0)
    {
        done();
        return;
    }
    // Each request counts its own photos, so overlapping requests cannot finish each other.
    auto arrived = std::make_shared<std::atomic<int32_t>>(0);
    // n is fixed before the first photo is asked for, so even loads that answer at once cannot
    // reach it until the last request has been made. With n = 3, two early answers bring the count
    // to 2 and `done` waits for the third.
    for (int32_t i = 0; i < n; ++i)
    {
        InvokeGameCenterCallback(friends ? "SetFriends" : "SetUser", {UserRecord(players[i], isFriend(players[i])), GameCenterInt(i)});
        players[i].LoadPhotoForSize(0, [friends, i, n, arrived, done](std::shared_ptr<host::Image> photo, const host::GameKitError*) {
            // A missing photo still sends an item, with empty bytes that become the placeholder.
            // It goes out before the count is raised, so this photo is already run or queued when
            // the completion is queued.
            InvokeGameCenterCallback(friends ? "SetFriendImage" : "SetUserImage",
                {GameCenterImageTexture(photo ? photo->PNGRepresentation() : std::vector<uint8_t>()), GameCenterInt(i)});
            // The atomic increment gives each answer its own number, so just one of them sees n
            // and `done` runs once, even when photos arrive on different threads.
            if (++*arrived == n)
                done();
        });
    }
}

bool AlwaysFriend(const GKPlayer&) { return true; }

void LoadFriends(Completion done)
{
    // A failed load means no friends.
    LocalPlayer().LoadFriendPlayers([done](std::vector<GKPlayer> friends, const host::GameKitError*) { ProcessUsers(friends, true, done, &AlwaysFriend); });
}

// Sends `players` as the user list and marks those who are also in `friends`; friends do not drop
// out of it. With players A and B and friends B and C, A is sent with 0, B with 1, and C is not
// sent.
void ProcessNonFriendUsers(const std::vector<GKPlayer>& players, Completion done, const std::vector<GKPlayer>& friends)
{
    std::set<std::string> friendIDs;
    for (const GKPlayer& f : friends)
        friendIDs.insert(f.playerID);
    ProcessUsers(players, false, done, [friendIDs](const GKPlayer& p) { return friendIDs.count(p.playerID) != 0; });
}

// Turns identifiers into players and passes them to ProcessUsers. With no identifiers, a failed
// lookup or nobody found, it goes straight to `done` without a clear call, so managed code gets
// its completion but no change to the list. `done` must run on each path, as it delivers the
// callback's handle.
void LoadUserIds(const std::vector<std::string>& identifiers, bool friends, Completion done)
{
    if (identifiers.empty())
    {
        done();
        return;
    }
    GKPlayer::LoadPlayersForIdentifiers(identifiers, [friends, done](std::vector<GKPlayer> players, const host::GameKitError* error) {
        if (error || players.empty())
        {
            done();
            return;
        }
        if (friends)
        {
            ProcessUsers(players, true, done, &AlwaysFriend);
            return;
        }
        // The friend list is needed only to set each user's friend flag. Its error is not looked
        // at: the users were found and are sent whatever this second load answers.
        LocalPlayer().LoadFriendPlayers(
            [players, done](std::vector<GKPlayer> known, const host::GameKitError*) { ProcessNonFriendUsers(players, done, known); });
    });
}

std::vector<std::string> StringsOf(ScriptingArrayPtr array)
{
    std::vector<std::string> strings;
    const int32_t n = ScriptingArrayLengthSafe(array);
    for (int32_t i = 0; i < n; ++i)
    {
        // Elements are 8-byte string references. A null element becomes an empty string instead of
        // being skipped, so the result keeps the array's length and order.
        ScriptingStringPtr s = *static_cast<ScriptingStringPtr*>(ScriptingArrayElementPtr8(array, i));
        strings.push_back(s ? ScriptingStringToCore(s).c_str() : "");
    }
    return strings;
}

void GameCenterPlatform_Internal_LoadFriends(ScriptingObjectPtr callback)
{
    // The callback's handle keeps it alive until its completion has run.
    const GameCenterArgument held = GameCenterObject(callback);
    // The lambda's copies of `held` all carry the same strong handle, and the queue entry that
    // delivers it releases it. A request must therefore deliver `held` exactly once: never would
    // leak the managed callback, twice would release the handle twice. The same holds for the
    // other requests here that keep a callback this way.
    LoadFriends([held] { QueueGameCenterCallback("TriggerFriendsCallbackWrapper", {held, GameCenterInt(1)}); });
}

void GameCenterPlatform_Internal_LoadUsers(ScriptingArrayPtr identifiers, ScriptingObjectPtr callback)
{
    const GameCenterArgument held = GameCenterObject(callback);
    LoadUserIds(StringsOf(identifiers), false, [held] { QueueGameCenterCallback("TriggerUsersCallbackWrapper", {held}); });
}

// Achievement descriptions.

GameCenterArgument DescriptionRecord(const host::GKAchievementDescription& d)
{
    // The image field at 16 starts as null and is filled by a later SetAchievementDescriptionImage
    // item, if the image loads.
    return GameCenterRecord(kAchievementDescriptionData,
        {GameCenterField(0, GameCenterString(d.identifier)), GameCenterField(8, GameCenterString(d.title)), GameCenterField(16, GameCenterObject(nullptr)),
            GameCenterField(24, GameCenterString(d.achievedDescription)), GameCenterField(32, GameCenterString(d.unachievedDescription)),
            GameCenterField(40, GameCenterInt(d.hidden ? 1 : 0)), GameCenterField(44, GameCenterInt(d.maximumPoints))});
}

// Works like ProcessUsers: clear with the count, one record per description, then images as they
// load, with the completion after the last image answer. A failed load and an empty list both
// clear the managed list with 0 and still complete, so the caller is answered on every path.
void GameCenterPlatform_Internal_LoadAchievementDescriptions(ScriptingObjectPtr callback)
{
    const GameCenterArgument held = GameCenterObject(callback);
    host::GKAchievementDescription::LoadAchievementDescriptions([held](std::vector<host::GKAchievementDescription> descriptions, const host::GameKitError* error) {
        if (error)
        {
            ConsolePrint("Failed to load achievement descriptions %s\n", error->localizedDescription.c_str());
            // Both calls are queued as completions and run in this order. As a frame runs at most
            // one completion, the callback comes in a later frame than the clear.
            QueueGameCenterCallback("ClearAchievementDescriptions", {GameCenterInt(0)});
            QueueGameCenterCallback("TriggerAchievementDescriptionCallback", {held});
            return;
        }
        const int32_t n = static_cast<int32_t>(descriptions.size());
        InvokeGameCenterCallback("ClearAchievementDescriptions", {GameCenterInt(n)});
        if (n == 0)
        {
            QueueGameCenterCallback("TriggerAchievementDescriptionCallback", {held});
            return;
        }
        auto answered = std::make_shared<std::atomic<int32_t>>(0);
        for (int32_t i = 0; i < n; ++i)
        {
            InvokeGameCenterCallback("SetAchievementDescription", {DescriptionRecord(descriptions[i]), GameCenterInt(i)});
            descriptions[i].LoadImage([held, i, n, answered](std::shared_ptr<host::Image> image, const host::GameKitError* imageError) {
                // Without an image no item is sent and the record keeps its null, but the answer
                // is still counted below. Counting only the images that loaded would leave the
                // completion waiting after a single failure.
                if (!imageError && image)
                    InvokeGameCenterCallback("SetAchievementDescriptionImage", {GameCenterImageTexture(image->PNGRepresentation()), GameCenterInt(i)});
                if (++*answered == n)
                    QueueGameCenterCallback("TriggerAchievementDescriptionCallback", {held});
            });
        }
    });
}

// Achievements. The cache is filled from the kit's threads and read by later reports.

struct AchievementCache
{
    std::mutex mutex;
    // Guarded by the mutex. No value means that the achievements have not been loaded yet, and a
    // report must load them first; an empty map means they were loaded and there were none.
    std::optional<std::map<std::string, std::shared_ptr<host::GKAchievement>>> byIdentifier;
    // Atomic because the banner switch is written without the mutex, while reports may read it on
    // one of the kit's threads.
    std::atomic<bool> showCompletionBanner{false};
};
AchievementCache s_Achievements;

// One achievement as a field list: a text at 0, a double at 8 and 4-byte ints from 16 on. The date
// is narrowed to 32 bits, which holds seconds up to 2147483647.
GameCenterArguments AchievementElement(const host::GKAchievement& a)
{
    return {GameCenterField(0, GameCenterString(a.identifier)), GameCenterField(8, GameCenterDouble(a.percentComplete)),
        GameCenterField(16, GameCenterInt(a.IsCompleted() ? 1 : 0)), GameCenterField(20, GameCenterInt(a.hidden ? 1 : 0)),
        GameCenterField(24, GameCenterInt(static_cast<int32_t>(a.lastReportedDate))), GameCenterField(28, GameCenterInt(0))};
}

// Loads all achievements, replaces the whole cache with them and hands them to managed code as one
// array. On an error the cache stays as it was and the callback gets an empty array. If an
// identifier occurs twice, both go into the array, while the cache keeps the later one.
void GameCenterPlatform_Internal_LoadAchievements(ScriptingObjectPtr callback)
{
    const GameCenterArgument held = GameCenterObject(callback);
    host::GKAchievement::LoadAchievements([held](std::vector<std::shared_ptr<host::GKAchievement>> achievements, const host::GameKitError* error) {
        std::vector<GameCenterArguments> elements;
        if (error)
            ConsolePrint("Failed to load achievements %s\n", error->localizedDescription.c_str());
        else
        {
            std::map<std::string, std::shared_ptr<host::GKAchievement>> cache;
            for (size_t i = 0; i < achievements.size(); ++i)
            {
                const host::GKAchievement& a = *achievements[i];
                ConsolePrint("Nr %d: %s - %d - %s\n", static_cast<int>(i), a.identifier.c_str(), a.IsCompleted() ? 1 : 0, DateDescription(a.lastReportedDate).c_str());
                cache[a.identifier] = achievements[i];
                elements.push_back(AchievementElement(a));
            }
            // The map is built before the lock is taken, so the lock covers only the swap. It ends
            // with this block, ahead of the callback below: on the main thread that runs managed
            // code at once, which may report progress and take this same non-recursive mutex.
            std::lock_guard<std::mutex> lock(s_Achievements.mutex);
            s_Achievements.byIdentifier = std::move(cache);
        }
        InvokeGameCenterCallback("AchievementCallbackWrapper", {held, GameCenterRecordArray(kAchievementData, std::move(elements))});
    });
}

typedef std::function<void(bool)> ProgressResult;

// Decides from the cache whether a report is worth sending. byIdentifier must hold a map, since it
// is dereferenced unchecked; both callers see to that first. `result` gets false when there is
// nothing to send, otherwise whether the kit accepted the report.
void ReportProgressWithCache(double percent, const std::string& identifier, ProgressResult result)
{
    std::shared_ptr<host::GKAchievement> achievement;
    {
        std::lock_guard<std::mutex> lock(s_Achievements.mutex);
        auto& cache = *s_Achievements.byIdentifier;
        auto found = cache.find(identifier);
        if (found != cache.end())
        {
            achievement = found->second;
            // Progress never goes back, and a finished achievement stays as it is.
            if (achievement->percentComplete >= 100 || percent <= achievement->percentComplete)
            {
                achievement = nullptr;
            }
            else
            {
                achievement->showsCompletionBanner = s_Achievements.showCompletionBanner;
                achievement->percentComplete = percent;
            }
            if (!achievement)
            {
                result(false);
                return;
            }
        }
        else
        {
            // An identifier the kit did not list gets a new achievement. It joins the cache, so
            // the next report for it is compared with this percentage. The first one is sent
            // whatever its value, even 0.
            achievement = std::make_shared<host::GKAchievement>(identifier);
            achievement->percentComplete = percent;
            achievement->showsCompletionBanner = s_Achievements.showCompletionBanner;
            cache[identifier] = achievement;
        }
    }
    // Sent after the lock's block has ended, so the kit's answer does not run under the mutex even
    // if it comes at once.
    host::GKAchievement::ReportAchievements({achievement}, [result](const host::GameKitError* error) { result(error == nullptr); });
}

// Progress can only be compared once the achievements are known, so the first report loads them
// and continues in the load's answer; later ones go straight to the cache. If the load fails, the
// answer is false and the cache stays unset, so the next report tries the load again.
void GameCenterPlatform_Internal_ReportProgress(ScriptingStringPtr identifierString, double percent, ScriptingObjectPtr callback)
{
    const std::string identifier = ScriptingStringToCore(identifierString).c_str();
    const GameCenterArgument held = GameCenterObject(callback);
    ProgressResult result = [held](bool success) { QueueGameCenterCallback("ProgressCallbackWrapper", {held, GameCenterBool(success)}); };
    bool cached;
    {
        // The lock covers only this check. ReportProgressWithCache takes the same mutex itself,
        // and holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(s_Achievements.mutex);
        cached = s_Achievements.byIdentifier.has_value();
    }
    if (cached)
    {
        ReportProgressWithCache(percent, identifier, result);
        return;
    }
    host::GKAchievement::LoadAchievements([percent, identifier, result](std::vector<std::shared_ptr<host::GKAchievement>> achievements, const host::GameKitError* error) {
        if (error)
        {
            result(false);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(s_Achievements.mutex);
            // Checked again because another load may have filled the cache in the meantime. If two
            // first reports of 30 and 60 overlap, the second keeps the map in which 30 is already
            // stored; replacing it with its own load's objects would lose that.
            if (!s_Achievements.byIdentifier)
            {
                // Makes the map even when the kit returned no achievements, so that an empty list
                // also counts as loaded and ReportProgressWithCache has a map to work on.
                s_Achievements.byIdentifier.emplace();
                for (const std::shared_ptr<host::GKAchievement>& a : achievements)
                    (*s_Achievements.byIdentifier)[a->identifier] = a;
            }
        }
        ReportProgressWithCache(percent, identifier, result);
    });
}

void GameCenterPlatform_Internal_ResetAllAchievements()
{
    host::GKAchievement::ResetAchievements(
        [](const host::GameKitError* error) { QueueGameCenterCallback("TriggerResetAchievementCallback", {GameCenterBool(error == nullptr)}); });
}

// Sends nothing by itself. Each later report that is sent copies the switch into its achievement.
void GameCenterPlatform_Internal_ShowDefaultAchievementBanner(bool value) { s_Achievements.showCompletionBanner = value; }

// Scores.

void GameCenterPlatform_Internal_ReportScore(int64_t value, ScriptingStringPtr board, ScriptingObjectPtr callback)
{
    host::GKScore score;
    score.leaderboardIdentifier = ScriptingStringToCore(board).c_str();
    score.value = value;
    score.playerID = LocalPlayer().playerID;
    const GameCenterArgument held = GameCenterObject(callback);
    host::GKScore::ReportScores(
        {score}, [held](const host::GameKitError* error) { QueueGameCenterCallback("ScoreCallbackWrapper", {held, GameCenterBool(error == nullptr)}); });
}

GameCenterArguments ScoreFields(const host::GKScore& s)
{
    // The 64-bit score travels as two unsigned halves, the low one at 8 and the high one at 12.
    // 4294967298 gives low 2 and high 1; -1 gives 4294967295 in both. Going through uint64_t keeps
    // the shift free of sign bits.
    const uint64_t v = static_cast<uint64_t>(s.value);
    return {GameCenterField(0, GameCenterString(s.leaderboardIdentifier)), GameCenterField(8, GameCenterUInt(static_cast<uint32_t>(v))),
        GameCenterField(12, GameCenterUInt(static_cast<uint32_t>(v >> 32))), GameCenterField(16, GameCenterInt(static_cast<int32_t>(s.date))),
        GameCenterField(24, GameCenterString(s.formattedValue)), GameCenterField(32, GameCenterString(s.playerID)), GameCenterField(40, GameCenterInt(s.rank)),
        GameCenterField(44, GameCenterInt(0))};
}

// The native half of a managed leaderboard query. The managed object is held weakly, so that its
// finaliser can still run; a load that finishes after Dispose only answers its callback.
struct GcLeaderboardHolder
{
    // Guards both fields below, which are used by calls from managed code and by the kit's answers
    // on other threads.
    std::mutex mutex;
    std::shared_ptr<host::GKLeaderboard> leaderboard;
    int64_t managed = -1; // weak handle
};
typedef std::shared_ptr<GcLeaderboardHolder> HolderPtr;

// Cuts the holder off from its managed object. The handle is released and set to -1 under one
// lock, so a load that finishes meanwhile finds either a live handle or -1, never a released one.
// The kind must be weak here, as that is how the handle was acquired.
void ForgetManaged(GcLeaderboardHolder& holder)
{
    std::lock_guard<std::mutex> lock(holder.mutex);
    ScriptingObjectHandle h;
    h.handle = holder.managed;
    h.kind = ScriptingObjectHandle::kWeak;
    ScriptingObjectHandleRelease(h);
    holder.managed = -1;
    holder.leaderboard = nullptr;
}

// What the managed object's first field points at.
struct HolderBox
{
    HolderPtr holder;
};

// Loads the scores and answers in one of two ways. A query (`forQuery`) has its managed object
// filled first and its callback queued with success or failure; a plain load gets the scores as an
// array, empty after an error. `holder` is null for a plain load and may be used only under
// `forQuery`. Each path delivers `held` once.
void LoadLeaderboardScores(const std::shared_ptr<host::GKLeaderboard>& leaderboard, HolderPtr holder, bool forQuery, GameCenterArgument held)
{
    // The lambda holds `leaderboard` because the answer still reads its title, range and local
    // score after the caller has let go of it.
    leaderboard->LoadScores([leaderboard, holder, forQuery, held](std::vector<host::GKScore> scores, const host::GameKitError* error) {
        std::vector<GameCenterArguments> elements;
        if (error)
        {
            ConsolePrint("Failed to load scores %s\n", error->localizedDescription.c_str());
            if (forQuery)
                QueueGameCenterCallback("LeaderboardCallbackWrapper", {held, GameCenterBool(false)});
        }
        else
        {
            for (size_t i = 0; i < scores.size(); ++i)
            {
                ConsolePrint("Nr %d: %s - %s - %s\n", static_cast<int>(i), scores[i].playerID.c_str(), scores[i].formattedValue.c_str(),
                    DateDescription(scores[i].date).c_str());
                elements.push_back(ScoreFields(scores[i]));
            }
            if (forQuery)
            {
                // Pinned for the calls, which run without the holder's lock.
                ScriptingObjectPtr target = nullptr;
                {
                    // The lock ends before managed code is called. Those calls may dispose of this
                    // same object or start another load on it, and both take this mutex through
                    // ForgetManaged.
                    std::lock_guard<std::mutex> lock(holder->mutex);
                    if (holder->managed != -1)
                        target = ScriptingHandleTarget(holder->managed);
                }
                GameCenterArguments pin{GameCenterObject(target)};
                // The target is null once the object was disposed of, loaded again or collected.
                // The scores are then dropped, but the callback below is still queued with true,
                // since the load itself succeeded.
                if (target)
                {
                    InvokeGameCenterCallback("SetScores", {GameCenterRecordArray(kScoreData, elements)}, target);
                    if (leaderboard->hasLocalPlayerScore)
                        InvokeGameCenterCallback("SetLocalScore", {GameCenterRecord(kScoreData, ScoreFields(leaderboard->localPlayerScore))}, target);
                    InvokeGameCenterCallback("SetMaxRange", {GameCenterUInt(leaderboard->maxRange)}, target);
                    InvokeGameCenterCallback("SetTitle", {GameCenterString(leaderboard->title)}, target);
                }
                // The pin can go now even if the calls above are still waiting: a queued entry
                // holds its target by itself until it has run.
                GameCenterReleaseArguments(pin);
                // Queued after the setters, so the managed query has its scores, range and title
                // by the time its callback runs.
                QueueGameCenterCallback("LeaderboardCallbackWrapper", {held, GameCenterBool(true)});
            }
        }
        if (!forQuery)
            InvokeGameCenterCallback("ScoreLoaderCallbackWrapper", {held, GameCenterRecordArray(kScoreData, std::move(elements))});
    });
}

void GameCenterPlatform_Internal_LoadScores(ScriptingStringPtr identifier, ScriptingObjectPtr callback)
{
    // The local player's own question: the all-time best score only.
    auto leaderboard = std::make_shared<host::GKLeaderboard>();
    leaderboard->identifier = ScriptingStringToCore(identifier).c_str();
    leaderboard->timeScope = 2;
    leaderboard->range = host::GameKitRange{1, 1};
    LoadLeaderboardScores(leaderboard, nullptr, false, GameCenterObject(callback));
}

// Gives null for a null object, before the first load and after Dispose. The raw pointer is good
// only while the object keeps its box, so it must not be held past a Dispose or a new load.
GcLeaderboardHolder* HolderOf(ScriptingObjectPtr self)
{
    HolderBox* box = self ? static_cast<HolderBox*>(ScriptingObjectCachedPtr(self)) : nullptr;
    return box ? box->holder.get() : nullptr;
}

void GcLeaderboard_Internal_LoadScores(ScriptingObjectPtr self, ScriptingStringPtr identifierString, int32_t rangeStart, int32_t rangeLength,
    ScriptingArrayPtr playerIdentifiers, int32_t playerScope, int32_t timeScope, ScriptingObjectPtr callback)
{
    if (self == nullptr)
        RaiseNullReferenceEmpty();
    // A second load on the same object replaces the first one's holder.
    if (HolderBox* old = static_cast<HolderBox*>(ScriptingObjectCachedPtr(self)))
    {
        ForgetManaged(*old->holder);
        delete old;
    }
    // The managed object owns the box through its cached pointer; Dispose or the next load deletes
    // it. The handle can be stored without the lock because nobody else knows the new holder yet.
    auto* box = new HolderBox{std::make_shared<GcLeaderboardHolder>()};
    ScriptingObjectHandle weak;
    ScriptingObjectHandleAcquire(weak, self, ScriptingObjectHandle::kWeak);
    box->holder->managed = weak.handle;
    ScriptingObjectSetCachedPtr(self, box);

    const std::string identifier = ScriptingStringToCore(identifierString).c_str();
    const GameCenterArgument held = GameCenterObject(callback);
    HolderPtr holder = box->holder;
    // May run after this call has returned and on another thread, so it captures copies and native
    // strings instead of the managed arguments.
    auto configure = [holder, identifier, rangeStart, rangeLength, playerScope, timeScope, held](std::shared_ptr<host::GKLeaderboard> leaderboard) {
        {
            // Stored before the load starts, so that Loading can ask this leaderboard from then
            // on.
            std::lock_guard<std::mutex> lock(holder->mutex);
            holder->leaderboard = leaderboard;
        }
        leaderboard->identifier = identifier;
        leaderboard->timeScope = timeScope;
        leaderboard->playerScope = playerScope;
        leaderboard->range = host::GameKitRange{rangeStart, rangeLength};
        LoadLeaderboardScores(leaderboard, holder, true, held);
    };
    // A null or empty array means no restriction to certain players, and the load starts without a
    // player lookup.
    const std::vector<std::string> players = playerIdentifiers ? StringsOf(playerIdentifiers) : std::vector<std::string>();
    if (players.empty())
    {
        configure(std::make_shared<host::GKLeaderboard>());
        return;
    }
    GKPlayer::LoadPlayersForIdentifiers(players, [configure, players](std::vector<GKPlayer> found, const host::GameKitError* error) {
        if (error)
        {
            std::string list;
            for (const std::string& p : players)
                list += (list.empty() ? "" : ", ") + p;
            ConsolePrint("Failed to init leaderboard with player ids %s\n", list.c_str());
            // A failed lookup does not end the query. It goes on with a leaderboard without
            // players, so the callback is still answered by the score load.
            configure(std::make_shared<host::GKLeaderboard>());
            return;
        }
        configure(std::make_shared<host::GKLeaderboard>(std::move(found)));
    });
}

// False without a holder, and also while the players are still being looked up, as the leaderboard
// is only set once that has answered.
bool GcLeaderboard_Loading(ScriptingObjectPtr self)
{
    GcLeaderboardHolder* holder = HolderOf(self);
    if (holder == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(holder->mutex);
    return holder->leaderboard && holder->leaderboard->IsLoading();
}

// A second call does nothing, because the cached pointer is cleared at the end. The handle is
// released before the box goes, while the holder can still be reached through it.
void GcLeaderboard_Dispose(ScriptingObjectPtr self)
{
    HolderBox* box = self ? static_cast<HolderBox*>(ScriptingObjectCachedPtr(self)) : nullptr;
    if (box == nullptr)
        return;
    ForgetManaged(*box->holder);
    delete box;
    ScriptingObjectSetCachedPtr(self, nullptr);
}

// Screens. Each kind has one wrapper while its screen is up; the kit tells it when the player is done.

class GameCenterScreen : public host::GKGameCenterControllerDelegate
{
public:
    void Show(int32_t viewState, const std::string* leaderboard, int32_t timeScope, std::shared_ptr<GameCenterScreen>& shared)
    {
        // Remembers which of the static slots owns this wrapper, so that the finish call can empty
        // that one. The slot has to outlive the screen.
        m_Shared = &shared;
        m_Controller = host::GKGameCenterViewController::Create();
        if (!m_Controller)
            return;
        // The controller gets a plain pointer to this wrapper, so the wrapper must live until the
        // delegate is cleared in the finish call.
        m_Controller->SetGameCenterDelegate(this);
        m_Controller->viewState = viewState;
        // The time scope is set only together with an identifier. Without one both stay as the
        // controller was created, so the 2 passed by ShowLeaderboardUI is not applied.
        if (leaderboard)
        {
            m_Controller->leaderboardIdentifier = *leaderboard;
            m_Controller->leaderboardTimeScope = timeScope;
        }
        PresentOnRoot(m_Controller);
    }
    void GameCenterViewControllerDidFinish(host::GKGameCenterViewController& controller) override
    {
        // Releasing the shared wrapper ends this object; keep it until the screen is gone.
        std::shared_ptr<GameCenterScreen> self = std::move(*m_Shared);
        if (host::ViewController* presenter = controller.PresentingViewController())
            presenter->DismissViewController(true, nullptr);
        // Cleared while the wrapper still exists, so the controller is not left with a pointer to
        // a destroyed delegate if something else keeps it alive. Then the focus that presenting
        // took goes back to the game.
        controller.SetGameCenterDelegate(nullptr);
        EngineSetFocus(true);
    }

private:
    std::shared_ptr<host::GKGameCenterViewController> m_Controller;
    std::shared_ptr<GameCenterScreen>* m_Shared = nullptr;
};
std::shared_ptr<GameCenterScreen> s_AchievementScreen;
std::shared_ptr<GameCenterScreen> s_LeaderboardScreen;

const int32_t kViewStateLeaderboards = 0;
const int32_t kViewStateAchievements = 1;

void ShowScreen(std::shared_ptr<GameCenterScreen>& shared, int32_t viewState, const std::string* leaderboard, int32_t timeScope)
{
    if (!shared)
        shared = std::make_shared<GameCenterScreen>();
    // A second reference for the length of Show: if the finish call came during it and emptied the
    // slot, the wrapper would otherwise be destroyed while its method runs.
    std::shared_ptr<GameCenterScreen> screen = shared;
    screen->Show(viewState, leaderboard, timeScope, shared);
}

void GameCenterPlatform_Internal_ShowAchievementsUI() { ShowScreen(s_AchievementScreen, kViewStateAchievements, nullptr, 0); }
void GameCenterPlatform_Internal_ShowLeaderboardUI() { ShowScreen(s_LeaderboardScreen, kViewStateLeaderboards, nullptr, 2); }
void GameCenterPlatform_Internal_ShowSpecificLeaderboardUI(ScriptingStringPtr identifier, int32_t timeScope)
{
    const std::string board = ScriptingStringToCore(identifier).c_str();
    // Passing the address of a local is enough, because Show copies the text into the controller
    // before it returns. Both leaderboard calls share one slot.
    ShowScreen(s_LeaderboardScreen, kViewStateLeaderboards, &board, timeScope);
}

// Ties each managed method, by its full name, to its function here. The argument lists must agree
// with the managed declarations, and a new call needs its own row to be registered with this
// table.
const InternalCallEntry kGameCenterRequestCalls[] = {
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadFriends", GameCenterPlatform_Internal_LoadFriends),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievementDescriptions", GameCenterPlatform_Internal_LoadAchievementDescriptions),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadAchievements", GameCenterPlatform_Internal_LoadAchievements),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportProgress", GameCenterPlatform_Internal_ReportProgress),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportScore", GameCenterPlatform_Internal_ReportScore),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadScores", GameCenterPlatform_Internal_LoadScores),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowAchievementsUI", GameCenterPlatform_Internal_ShowAchievementsUI),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowLeaderboardUI", GameCenterPlatform_Internal_ShowLeaderboardUI),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadUsers", GameCenterPlatform_Internal_LoadUsers),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ResetAllAchievements", GameCenterPlatform_Internal_ResetAllAchievements),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowDefaultAchievementBanner", GameCenterPlatform_Internal_ShowDefaultAchievementBanner),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowSpecificLeaderboardUI", GameCenterPlatform_Internal_ShowSpecificLeaderboardUI),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores", GcLeaderboard_Internal_LoadScores),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading", GcLeaderboard_Loading),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose", GcLeaderboard_Dispose),
};
void RegisterGameCenterRequestCalls() { RegisterInternalCallTable(kGameCenterRequestCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterGameCenterRequestCalls)
} // namespace

namespace gamecenter
{
void ResetRequestState()
{
    std::lock_guard<std::mutex> lock(s_Achievements.mutex);
    // Back to no value, not to an empty map, so the next report loads the achievements from the
    // kit again.
    s_Achievements.byIdentifier.reset();
    s_Achievements.showCompletionBanner = false;
}
} // namespace gamecenter
