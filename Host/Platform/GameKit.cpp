/*
 * Answers game service requests from a configured setup held in memory. A request typically works
 * out its failure text and its result at the call, records what was reported or asked for under
 * the kit's mutex, and hands a closure to GameKit::Deliver, which runs the completion later on the
 * main run loop or on a worker thread. Configure starts a fresh state, in which the local player
 * is signed out until an authenticate handler is set and its answer arrives. The other requests
 * then see that sign-in state, mostly through FailureOf.
 */
#include "Host/Platform/GameKit.h"

#include <algorithm>

#include "Host/Platform/HostClock.h"
#include "Host/Platform/Image.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/ViewController.h"

namespace host
{
namespace
{
// Seconds in one frame; Deliver multiplies it by the number of frames to wait.
const double kFrame = 1.0 / 60.0;
const char kNotSignedIn[] = "The local player is not signed in to the game service.";
const char kNoPhoto[] = "The player has no photo.";
// Report dates count from a fixed day on the host clock, so that runs repeat.
const int64_t kReportEpoch = 1767225600; // 2026-01-01
const char kNoImage[] = "The achievement has no image.";
const char kUnknownPlayers[] = "None of the player identifiers is known.";
const char kNoLeaderboard[] = "The leaderboard does not exist.";

GKPlayer PlayerFrom(const GameKitPlayerSetup& setup)
{
    GKPlayer p;
    p.playerID = setup.playerID;
    p.alias = setup.alias;
    p.photo = setup.photo;
    p.photoFrames = setup.photoFrames;
    return p;
}

// Runs a completion with the failure text as its error, or none.
void DeliverResult(const std::string& failure, std::function<void(const GameKitError*)> completion)
{
    // The strings are captured by value because the caller has returned by the time this runs. The
    // error lives inside the closure, so the pointer is good only during the completion.
    GameKit::Get().Deliver([failure, completion] {
        const GameKitError error{failure};
        completion(failure.empty() ? nullptr : &error);
    });
}
} // namespace

GameKit& GameKit::Get()
{
    static GameKit kit;
    return kit;
}

// The name must match exactly, including case; on an unknown name the mode argument is left as it
// was.
bool GameKit::ModeFromName(const std::string& name, GameKitSetup::Mode& mode)
{
    static const struct
    {
        const char* name;
        GameKitSetup::Mode mode;
    } kModes[] = {{"absent", GameKitSetup::Mode::Absent},
                  {"signedIn", GameKitSetup::Mode::SignedIn},
                  {"signInRequired", GameKitSetup::Mode::SignInRequired},
                  {"signInFails", GameKitSetup::Mode::SignInFails}};
    for (const auto& m : kModes)
        if (name == m.name)
        {
            mode = m.mode;
            return true;
        }
    return false;
}

void GameKit::Configure(const GameKitSetup& setup)
{
    // Joined before the mutex is taken: a completion still running may need the same mutex, and
    // waiting for it with the lock held would deadlock.
    JoinWorkers();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Setup = setup;
    m_Scores.clear();
    m_AchievementReports.clear();
    m_Achievements.clear();
    m_Queries.clear();
    GKLocalPlayer& local = GKLocalPlayer::LocalPlayer();
    local.playerID = setup.localPlayer.playerID;
    local.alias = setup.localPlayer.alias;
    local.photo = setup.localPlayer.photo;
    // Even in the SignedIn mode the player counts as signed in only after SetAuthenticateHandler
    // has delivered its answer, so requests made before that fail.
    local.m_Authenticated = false;
    local.m_Underage = setup.underage;
}

std::vector<GKScore> GameKit::ReportedScores() const
{
    // The caller gets a copy made under the lock, so later reports do not change it.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scores;
}

std::vector<GKAchievement> GameKit::ReportedAchievements() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AchievementReports;
}

std::vector<GameKitLeaderboardQuery> GameKit::LoadedLeaderboards() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queries;
}

std::string GameKit::FailureOf(GameKitRequest request) const
{
    // A configured failure text wins over the sign-in check, so a test sees its own text even when
    // the player is signed out.
    std::string failure = m_Setup.failures[static_cast<int>(request)];
    if (failure.empty() && !GKLocalPlayer::LocalPlayer().IsAuthenticated())
        failure = kNotSignedIn;
    return failure;
}

void GameKit::Deliver(std::function<void()> completion, int frames)
{
    if (m_Setup.completionsOnWorkers)
    {
        // On workers the frame count is not used: the completion starts at once on a thread of its
        // own, which stays in the list until JoinWorkers.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Workers.emplace_back(std::move(completion));
        return;
    }
    // For example, 3 frames give a delay of 0.05 seconds.
    RunLoop::Main().PerformAfterDelay(kFrame * frames, std::move(completion), kRunLoopCommonModes);
}

void GameKit::JoinWorkers()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The list is swapped out so that the joins happen without the lock, which a completion
        // needs when it calls Deliver itself. Threads added in the meantime go to the emptied list
        // and are left for the next call.
        workers.swap(m_Workers);
    }
    for (std::thread& t : workers)
        t.join();
}

void GKPlayer::LoadPhotoForSize(int, std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const
{
    // Copied so that the player object may be gone before the photo arrives. The requested size
    // plays no part.
    std::vector<uint8_t> bytes = photo;
    GameKit::Get().Deliver(
        [bytes, completion] {
            std::shared_ptr<Image> image = Image::WithData(bytes);
            const GameKitError error{kNoPhoto};
            completion(image, image ? nullptr : &error);
        },
        photoFrames);
}

GKLocalPlayer& GKLocalPlayer::LocalPlayer()
{
    // One object for the whole process; Configure rewrites its fields in place, so references to
    // it stay good.
    static GKLocalPlayer player;
    return player;
}

void GKLocalPlayer::SetAuthenticateHandler(std::function<void(std::shared_ptr<ViewController>, const GameKitError*)> handler)
{
    GameKit& kit = GameKit::Get();
    switch (kit.Setup().mode)
    {
    case GameKitSetup::Mode::SignedIn:
        kit.Deliver([this, handler] {
            // Set before the handler runs, so that the handler already sees IsAuthenticated as
            // true and can make requests.
            m_Authenticated = true;
            handler(nullptr, nullptr);
        });
        break;
    case GameKitSetup::Mode::SignInRequired:
        // The sign-in screen comes up, and the player signs in on it a frame later.
        kit.Deliver([this, handler] {
            // The handler is called twice in this mode: with the controller after one frame and,
            // with the run loop delivery, with null one frame after that. The inner closure holds
            // the controller, so it lives until the sign-in ends even if the handler drops it.
            std::shared_ptr<ViewController> signIn = std::make_shared<ViewController>();
            handler(signIn, nullptr);
            GameKit::Get().Deliver([this, handler, signIn] {
                // There is no presenter when the handler did not present the screen; the sign-in
                // succeeds all the same.
                if (ViewController* presenter = signIn->PresentingViewController())
                    presenter->DismissViewController(false, nullptr);
                m_Authenticated = true;
                handler(nullptr, nullptr);
            });
        });
        break;
    case GameKitSetup::Mode::SignInFails:
    case GameKitSetup::Mode::Absent:
        // The authenticated flag is not touched, so after a fresh Configure it stays false and
        // later requests fail as not signed in.
        kit.Deliver([handler] {
            const GameKitError error{kNotSignedIn};
            handler(nullptr, &error);
        });
        break;
    }
}

void GKLocalPlayer::LoadFriendPlayers(std::function<void(std::vector<GKPlayer>, const GameKitError*)> completion) const
{
    std::vector<GKPlayer> friends;
    for (const GameKitPlayerSetup& f : GameKit::Get().Setup().friends)
        friends.push_back(PlayerFrom(f));
    // Sampled at the call: a sign-in that completes before the delivery does not turn this answer
    // into a success.
    const bool signedIn = m_Authenticated;
    GameKit::Get().Deliver([friends, signedIn, completion] {
        const GameKitError error{kNotSignedIn};
        completion(signedIn ? friends : std::vector<GKPlayer>(), signedIn ? nullptr : &error);
    });
}

void GKScore::ReportScores(const std::vector<GKScore>& scores, std::function<void(const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    const std::string failure = kit.FailureOf(GameKitRequest::ReportScores);
    if (failure.empty())
    {
        // FailureOf was called before this without the lock; the mutex guards only the list. A
        // failed report stores nothing, yet its completion still runs with the error.
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        kit.m_Scores.insert(kit.m_Scores.end(), scores.begin(), scores.end());
    }
    DeliverResult(failure, std::move(completion));
}

void GKPlayer::LoadPlayersForIdentifiers(const std::vector<std::string>& identifiers, std::function<void(std::vector<GKPlayer>, const GameKitError*)> completion)
{
    const GameKitSetup& setup = GameKit::Get().Setup();
    std::vector<GKPlayer> found;
    // These pointers lead into the kit's setup and are used only before this function returns; the
    // closure gets copies in found. The order matters for duplicate identifiers: the local player
    // comes first, then friends, then other players, and the first match wins.
    std::vector<const GameKitPlayerSetup*> known{&setup.localPlayer};
    for (const std::vector<GameKitPlayerSetup>* list : {&setup.friends, &setup.players})
        for (const GameKitPlayerSetup& p : *list)
            known.push_back(&p);
    // The outer loop runs over the identifiers, so the result follows their order: asking for b,
    // x, a when only a and b are known gives b, a and no error. An identifier asked for twice
    // gives its player twice.
    for (const std::string& id : identifiers)
        for (const GameKitPlayerSetup* p : known)
            if (p->playerID == id)
            {
                found.push_back(PlayerFrom(*p));
                break;
            }
    std::string failure = GameKit::Get().FailureOf(GameKitRequest::LoadPlayers);
    // An empty list of identifiers ends here too, since nothing was found.
    if (failure.empty() && found.empty())
        failure = kUnknownPlayers;
    GameKit::Get().Deliver([found, failure, completion] {
        const GameKitError error{failure};
        completion(failure.empty() ? found : std::vector<GKPlayer>(), failure.empty() ? nullptr : &error);
    });
}

void GKAchievementDescription::LoadAchievementDescriptions(std::function<void(std::vector<GKAchievementDescription>, const GameKitError*)> completion)
{
    std::vector<GKAchievementDescription> descriptions;
    for (const GameKitAchievementDescriptionSetup& d : GameKit::Get().Setup().achievementDescriptions)
    {
        GKAchievementDescription description;
        description.identifier = d.identifier;
        description.title = d.title;
        description.achievedDescription = d.achievedDescription;
        description.unachievedDescription = d.unachievedDescription;
        description.hidden = d.hidden;
        description.maximumPoints = d.maximumPoints;
        description.image = d.image;
        descriptions.push_back(std::move(description));
    }
    // The descriptions are gathered whatever the outcome; on failure the closure passes an empty
    // list instead.
    const std::string failure = GameKit::Get().FailureOf(GameKitRequest::LoadAchievementDescriptions);
    GameKit::Get().Deliver([descriptions, failure, completion] {
        const GameKitError error{failure};
        completion(failure.empty() ? descriptions : std::vector<GKAchievementDescription>(), failure.empty() ? nullptr : &error);
    });
}

void GKAchievementDescription::LoadImage(std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const
{
    // The bytes are copied now but decoded at delivery, so the description need not outlive the
    // request, and whether it fails is known only then.
    std::vector<uint8_t> bytes = image;
    GameKit::Get().Deliver([bytes, completion] {
        std::shared_ptr<Image> loaded = Image::WithData(bytes);
        const GameKitError error{kNoImage};
        completion(loaded, loaded ? nullptr : &error);
    });
}

void GKAchievement::LoadAchievements(std::function<void(std::vector<std::shared_ptr<GKAchievement>>, const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    std::vector<std::shared_ptr<GKAchievement>> achievements;
    {
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        for (const GKAchievement& a : kit.m_Achievements)
        {
            // New objects keep the caller's changes away from the stored achievements; only a
            // report changes those.
            auto copy = std::make_shared<GKAchievement>(a.identifier);
            copy->percentComplete = a.percentComplete;
            copy->hidden = a.hidden;
            copy->lastReportedDate = a.lastReportedDate;
            achievements.push_back(std::move(copy));
        }
    }
    const std::string failure = kit.FailureOf(GameKitRequest::LoadAchievements);
    kit.Deliver([achievements, failure, completion] {
        const GameKitError error{failure};
        completion(failure.empty() ? achievements : std::vector<std::shared_ptr<GKAchievement>>(), failure.empty() ? nullptr : &error);
    });
}

void GKAchievement::ReportAchievements(const std::vector<std::shared_ptr<GKAchievement>>& achievements, std::function<void(const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    const std::string failure = kit.FailureOf(GameKitRequest::ReportAchievements);
    if (failure.empty())
    {
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        for (const std::shared_ptr<GKAchievement>& a : achievements)
        {
            GKAchievement stored(a->identifier);
            stored.percentComplete = a->percentComplete;
            stored.hidden = a->hidden;
            stored.showsCompletionBanner = a->showsCompletionBanner;
            // The cast drops fractions of a second: a startup time of 90.7 gives 1767225690.
            stored.lastReportedDate = kReportEpoch + static_cast<int64_t>(HostClock::Get().TimeSinceStartup());
            // Two records are kept. The reports grow with each entry, while m_Achievements holds
            // the latest state per identifier: reporting 50 and then 100 percent for one
            // identifier leaves two reports and one achievement at 100.
            kit.m_AchievementReports.push_back(stored);
            bool replaced = false;
            for (GKAchievement& known : kit.m_Achievements)
                if (known.identifier == stored.identifier)
                {
                    known = stored;
                    replaced = true;
                }
            if (!replaced)
                kit.m_Achievements.push_back(stored);
        }
    }
    DeliverResult(failure, std::move(completion));
}

void GKAchievement::ResetAchievements(std::function<void(const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    const std::string failure = kit.FailureOf(GameKitRequest::ResetAchievements);
    if (failure.empty())
    {
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        // Only the current state is cleared; the history in m_AchievementReports stays for
        // ReportedAchievements to return.
        kit.m_Achievements.clear();
    }
    DeliverResult(failure, std::move(completion));
}

void GKLeaderboard::LoadScores(std::function<void(std::vector<GKScore>, const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    // Built from the fields as they are at the call, so changing the leaderboard object afterwards
    // does not alter what is recorded. It is recorded for failing requests too.
    GameKitLeaderboardQuery query{identifier, timeScope, playerScope, range, {}, m_HasPlayers};
    for (const GKPlayer& p : m_Players)
        query.playerIDs.push_back(p.playerID);
    std::string failure = kit.FailureOf(GameKitRequest::LoadScores);
    const GameKitLeaderboardSetup* board = nullptr;
    // The search does not stop at a match, so among boards with the same identifier the last one
    // is used.
    for (const GameKitLeaderboardSetup& b : kit.Setup().leaderboards)
        if (b.identifier == identifier)
            board = &b;
    if (failure.empty() && board == nullptr)
        failure = kNoLeaderboard;

    // The scores the query selects: its players (or the local player's friends), then its range of ranks.
    std::vector<GKScore> scores;
    std::string boardTitle;
    uint32_t boardSize = 0;
    bool hasLocal = false;
    GKScore local;
    if (failure.empty())
    {
        boardTitle = board->title;
        const GameKitSetup& setup = kit.Setup();
        std::vector<GKScore> selected;
        for (const GKScore& s : board->scores)
        {
            bool included = true;
            // An explicit player list takes precedence over playerScope, and an empty one selects
            // nobody.
            if (m_HasPlayers)
            {
                included = false;
                for (const GKPlayer& p : m_Players)
                    included = included || p.playerID == s.playerID;
            }
            else if (playerScope == 1)
            {
                // The friends scope includes the local player's own score.
                included = s.playerID == setup.localPlayer.playerID;
                for (const GameKitPlayerSetup& f : setup.friends)
                    included = included || f.playerID == s.playerID;
            }
            if (!included)
                continue;
            // Noted before the range is applied, so the local player's score is reported even when
            // its rank lies outside the requested range.
            if (s.playerID == setup.localPlayer.playerID)
            {
                hasLocal = true;
                local = s;
            }
            selected.push_back(s);
        }
        // The size counts the scores left after the player filter, not just those in the range.
        boardSize = static_cast<uint32_t>(selected.size());
        // Ranks start at 1 and indices at 0: location 3 with length 2 gives indices 2 and 3. A
        // location below 1 counts as 1, a negative length selects nothing, and 64-bit sums cannot
        // overflow here.
        const int64_t first = std::max<int64_t>(range.location, 1) - 1;
        for (int64_t i = first; i < first + std::max(range.length, 0) && i < static_cast<int64_t>(selected.size()); ++i)
            scores.push_back(selected[static_cast<size_t>(i)]);
    }
    {
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        kit.m_Queries.push_back(std::move(query));
    }
    // Must come before Deliver: a worker may finish at once and clear the flag, and setting it
    // afterwards would leave it true for good.
    m_Loading = true;
    // Keeps the query alive until its answer arrives, so the leaderboard must already be owned by
    // a shared_ptr.
    std::shared_ptr<GKLeaderboard> self = shared_from_this();
    kit.Deliver([self, scores, failure, boardTitle, boardSize, hasLocal, local, completion] {
        // After a failure the title, size and local score of an earlier load stay in place.
        if (failure.empty())
        {
            self->title = boardTitle;
            self->maxRange = boardSize;
            self->hasLocalPlayerScore = hasLocal;
            self->localPlayerScore = local;
        }
        // Cleared before the completion, which can then start another load without its flag being
        // reset by this one.
        self->m_Loading = false;
        const GameKitError error{failure};
        completion(scores, failure.empty() ? nullptr : &error);
    });
}

std::shared_ptr<GKGameCenterViewController> GKGameCenterViewController::Create()
{
    if (!GameKit::Get().Available())
        return nullptr;
    return std::make_shared<GKGameCenterViewController>();
}

void GKGameCenterViewController::Finish()
{
    // The delegate is a plain pointer that the controller does not own, so it must be reset before
    // the delegate is destroyed.
    if (m_Delegate)
        m_Delegate->GameCenterViewControllerDidFinish(*this);
}
} // namespace host
