#pragma once
// The social game service's kit: the local player, other players, achievements and scores, all in memory.
// It answers absent unless the device profile ("gameCenter": "signedIn", "signInRequired" or
// "signInFails") or a test sets it up. Completion handlers run one host-clock frame later on the main run
// loop, so runs repeat exactly; a test can ask for them on worker threads instead.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/Platform/ViewController.h"

namespace host
{
class Image;

// Null means success.
struct GameKitError
{
    std::string localizedDescription;
};

struct GameKitPlayerSetup
{
    std::string playerID;
    std::string alias;
    std::vector<uint8_t> photo; // PNG bytes; empty: the photo request fails
    int photoFrames = 1;        // how many frames the photo takes to arrive
};

struct GameKitAchievementDescriptionSetup
{
    std::string identifier;
    std::string title;
    std::string achievedDescription;
    std::string unachievedDescription;
    bool hidden = false;
    int32_t maximumPoints = 0;
    std::vector<uint8_t> image; // PNG bytes; empty or not a PNG: the image request fails
};

struct GKScore;

struct GameKitLeaderboardSetup
{
    std::string identifier;
    std::string title;
    std::vector<GKScore> scores; // in rank order
};

// The kit's requests a test can make fail, by name.
enum class GameKitRequest
{
    ReportScores,
    LoadPlayers,
    LoadAchievementDescriptions,
    LoadAchievements,
    ReportAchievements,
    ResetAchievements,
    LoadScores,
    Count
};

struct GameKitSetup
{
    enum class Mode
    {
        Absent,
        SignedIn,
        SignInRequired,
        SignInFails
    };
    Mode mode = Mode::Absent;
    GameKitPlayerSetup localPlayer{"G:0000000001", "Player", {}};
    bool underage = false;
    std::vector<GameKitPlayerSetup> friends;
    // Players the kit knows besides the local player and the friends.
    std::vector<GameKitPlayerSetup> players;
    std::vector<GameKitAchievementDescriptionSetup> achievementDescriptions;
    std::vector<GameKitLeaderboardSetup> leaderboards;
    // A request whose text is set fails with it.
    std::string failures[static_cast<int>(GameKitRequest::Count)];
    bool completionsOnWorkers = false;

    void Fail(GameKitRequest request, const std::string& text) { failures[static_cast<int>(request)] = text; }
};

class GKPlayer
{
public:
    std::string playerID;
    std::string alias;
    // A size-0 photo request; the image is null with an error when the player has no photo (or it is not a PNG).
    void LoadPhotoForSize(int size, std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const;
    // The players the kit knows among the identifiers, in their order; unknown ones are left out, and
    // the request fails when it knows none of them.
    static void LoadPlayersForIdentifiers(const std::vector<std::string>& identifiers, std::function<void(std::vector<GKPlayer>, const GameKitError*)> completion);

    std::vector<uint8_t> photo;
    int photoFrames = 1;
};

class GKLocalPlayer : public GKPlayer
{
public:
    static GKLocalPlayer& LocalPlayer();
    bool IsAuthenticated() const { return m_Authenticated; }
    bool IsUnderage() const { return m_Underage; }
    // Called once a frame later: with a sign-in controller to present when the player must sign in (and
    // again, without one, once the sign-in ends), else without one, signed in or with the error.
    void SetAuthenticateHandler(std::function<void(std::shared_ptr<ViewController>, const GameKitError*)> handler);
    void LoadFriendPlayers(std::function<void(std::vector<GKPlayer>, const GameKitError*)> completion) const;

private:
    friend class GameKit;
    // Set where the kit delivers its answers, which may be a worker.
    std::atomic<bool> m_Authenticated{false};
    bool m_Underage = false;
};

struct GKScore
{
    std::string leaderboardIdentifier;
    int64_t value = 0;
    std::string playerID;
    std::string formattedValue;
    int64_t date = 0; // seconds since 1970
    int32_t rank = 0;
    static void ReportScores(const std::vector<GKScore>& scores, std::function<void(const GameKitError*)> completion);
};

class GKAchievementDescription
{
public:
    std::string identifier;
    std::string title;
    std::string achievedDescription;
    std::string unachievedDescription;
    bool hidden = false;
    int32_t maximumPoints = 0;
    static void LoadAchievementDescriptions(std::function<void(std::vector<GKAchievementDescription>, const GameKitError*)> completion);
    // Null with an error when the description has no image.
    void LoadImage(std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const;

    std::vector<uint8_t> image;
};

class GKAchievement
{
public:
    explicit GKAchievement(std::string id = std::string()) : identifier(std::move(id)) {}
    std::string identifier;
    double percentComplete = 0;
    bool hidden = false;
    bool showsCompletionBanner = false;
    int64_t lastReportedDate = 0; // seconds since 1970
    bool IsCompleted() const { return percentComplete >= 100; }

    // The local player's achievements as the kit last stored them (copies: the caller's own objects).
    static void LoadAchievements(std::function<void(std::vector<std::shared_ptr<GKAchievement>>, const GameKitError*)> completion);
    static void ReportAchievements(const std::vector<std::shared_ptr<GKAchievement>>& achievements, std::function<void(const GameKitError*)> completion);
    static void ResetAchievements(std::function<void(const GameKitError*)> completion);
};

struct GameKitRange
{
    int32_t location = 1;
    int32_t length = 10;
};

// A leaderboard query; it stays alive while its scores load.
class GKLeaderboard : public std::enable_shared_from_this<GKLeaderboard>
{
public:
    GKLeaderboard() = default;
    // A query over these players only.
    explicit GKLeaderboard(std::vector<GKPlayer> players) : m_Players(std::move(players)), m_HasPlayers(true) {}

    std::string identifier;
    int32_t timeScope = 2;   // 0 today, 1 week, 2 all time
    int32_t playerScope = 0; // 0 global, 1 friends
    GameKitRange range;
    // Filled by the load.
    std::string title;
    uint32_t maxRange = 0;
    bool hasLocalPlayerScore = false;
    GKScore localPlayerScore;

    bool IsLoading() const { return m_Loading; }
    void LoadScores(std::function<void(std::vector<GKScore>, const GameKitError*)> completion);
    const std::vector<GKPlayer>& Players() const { return m_Players; }
    bool HasPlayers() const { return m_HasPlayers; }

private:
    std::vector<GKPlayer> m_Players;
    bool m_HasPlayers = false;
    std::atomic<bool> m_Loading{false};
};

// What a score load asked the kit for.
struct GameKitLeaderboardQuery
{
    std::string identifier;
    int32_t timeScope;
    int32_t playerScope;
    GameKitRange range;
    std::vector<std::string> playerIDs;
    bool hasPlayers;
};

class GKGameCenterViewController;
class GKGameCenterControllerDelegate
{
public:
    virtual ~GKGameCenterControllerDelegate() = default;
    virtual void GameCenterViewControllerDidFinish(GKGameCenterViewController& controller) = 0;
};

// The kit's own screen; null from Create when the kit is absent.
class GKGameCenterViewController : public ViewController
{
public:
    static std::shared_ptr<GKGameCenterViewController> Create();
    void SetGameCenterDelegate(GKGameCenterControllerDelegate* delegate) { m_Delegate = delegate; }
    int32_t viewState = 0; // 0 leaderboards, 1 achievements
    std::string leaderboardIdentifier;
    int32_t leaderboardTimeScope = 2;
    // The player closes the screen.
    void Finish();

private:
    GKGameCenterControllerDelegate* m_Delegate = nullptr;
};

class GameKit
{
public:
    static GameKit& Get();
    // Whether the kit's classes exist on this device.
    bool Available() const { return m_Setup.mode != GameKitSetup::Mode::Absent; }
    void Configure(const GameKitSetup& setup);
    const GameKitSetup& Setup() const { return m_Setup; }
    // The mode of a profile's "gameCenter" value; false for an unknown one.
    static bool ModeFromName(const std::string& name, GameKitSetup::Mode& mode);

    // The scores reported so far, in order.
    std::vector<GKScore> ReportedScores() const;
    // The achievement reports so far, in order, and the queries whose scores were asked for.
    std::vector<GKAchievement> ReportedAchievements() const;
    std::vector<GameKitLeaderboardQuery> LoadedLeaderboards() const;
    // The text of a request that fails; empty when it succeeds.
    std::string FailureOf(GameKitRequest request) const;
    // Runs a completion the way the kit delivers them, after that many frames on the main run loop.
    void Deliver(std::function<void()> completion, int frames = 1);
    // Tests: waits for the worker threads of delivered completions.
    void JoinWorkers();

private:
    GameKit() = default;
    GameKitSetup m_Setup;
    mutable std::mutex m_Mutex;
    std::vector<GKScore> m_Scores;
    std::vector<GKAchievement> m_AchievementReports;
    std::vector<GKAchievement> m_Achievements;
    std::vector<GameKitLeaderboardQuery> m_Queries;
    std::vector<std::thread> m_Workers;
    friend struct GKScore;
    friend class GKAchievement;
    friend class GKLeaderboard;
};
} // namespace host
