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

namespace host
{
class Image;
class ViewController;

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
    // Every score report fails with this text when it is set.
    std::string scoreReportError;
    bool completionsOnWorkers = false;
};

class GKPlayer
{
public:
    std::string playerID;
    std::string alias;
    // A size-0 photo request; the image is null with an error when the player has no photo (or it is not a PNG).
    void LoadPhotoForSize(int size, std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const;

    std::vector<uint8_t> photo;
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
    // Runs a completion the way the kit delivers them.
    void Deliver(std::function<void()> completion);
    // Tests: waits for the worker threads of delivered completions.
    void JoinWorkers();

private:
    GameKit() = default;
    GameKitSetup m_Setup;
    mutable std::mutex m_Mutex;
    std::vector<GKScore> m_Scores;
    std::vector<std::thread> m_Workers;
    friend struct GKScore;
};
} // namespace host
