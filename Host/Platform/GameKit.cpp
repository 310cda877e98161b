#include "Host/Platform/GameKit.h"

#include "Host/Platform/Image.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/ViewController.h"

namespace host
{
namespace
{
const double kFrame = 1.0 / 60.0;
const char kNotSignedIn[] = "The local player is not signed in to the game service.";
const char kNoPhoto[] = "The player has no photo.";
} // namespace

GameKit& GameKit::Get()
{
    static GameKit kit;
    return kit;
}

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
    JoinWorkers();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Setup = setup;
    m_Scores.clear();
    GKLocalPlayer& local = GKLocalPlayer::LocalPlayer();
    local.playerID = setup.localPlayer.playerID;
    local.alias = setup.localPlayer.alias;
    local.photo = setup.localPlayer.photo;
    local.m_Authenticated = false;
    local.m_Underage = setup.underage;
}

std::vector<GKScore> GameKit::ReportedScores() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scores;
}

void GameKit::Deliver(std::function<void()> completion)
{
    if (m_Setup.completionsOnWorkers)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Workers.emplace_back(std::move(completion));
        return;
    }
    RunLoop::Main().PerformAfterDelay(kFrame, std::move(completion), kRunLoopCommonModes);
}

void GameKit::JoinWorkers()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        workers.swap(m_Workers);
    }
    for (std::thread& t : workers)
        t.join();
}

void GKPlayer::LoadPhotoForSize(int, std::function<void(std::shared_ptr<Image>, const GameKitError*)> completion) const
{
    std::vector<uint8_t> bytes = photo;
    GameKit::Get().Deliver([bytes, completion] {
        std::shared_ptr<Image> image = Image::WithData(bytes);
        const GameKitError error{kNoPhoto};
        completion(image, image ? nullptr : &error);
    });
}

GKLocalPlayer& GKLocalPlayer::LocalPlayer()
{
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
            m_Authenticated = true;
            handler(nullptr, nullptr);
        });
        break;
    case GameKitSetup::Mode::SignInRequired:
        // The sign-in screen comes up, and the player signs in on it a frame later.
        kit.Deliver([this, handler] {
            std::shared_ptr<ViewController> signIn = std::make_shared<ViewController>();
            handler(signIn, nullptr);
            GameKit::Get().Deliver([this, handler, signIn] {
                if (ViewController* presenter = signIn->PresentingViewController())
                    presenter->DismissViewController(false, nullptr);
                m_Authenticated = true;
                handler(nullptr, nullptr);
            });
        });
        break;
    case GameKitSetup::Mode::SignInFails:
    case GameKitSetup::Mode::Absent:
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
    {
        GKPlayer p;
        p.playerID = f.playerID;
        p.alias = f.alias;
        p.photo = f.photo;
        friends.push_back(std::move(p));
    }
    const bool signedIn = m_Authenticated;
    GameKit::Get().Deliver([friends, signedIn, completion] {
        const GameKitError error{kNotSignedIn};
        completion(signedIn ? friends : std::vector<GKPlayer>(), signedIn ? nullptr : &error);
    });
}

void GKScore::ReportScores(const std::vector<GKScore>& scores, std::function<void(const GameKitError*)> completion)
{
    GameKit& kit = GameKit::Get();
    std::string failure = kit.Setup().scoreReportError;
    if (failure.empty() && !GKLocalPlayer::LocalPlayer().IsAuthenticated())
        failure = kNotSignedIn;
    if (failure.empty())
    {
        std::lock_guard<std::mutex> lock(kit.m_Mutex);
        kit.m_Scores.insert(kit.m_Scores.end(), scores.begin(), scores.end());
    }
    kit.Deliver([failure, completion] {
        const GameKitError error{failure};
        completion(failure.empty() ? nullptr : &error);
    });
}
} // namespace host
