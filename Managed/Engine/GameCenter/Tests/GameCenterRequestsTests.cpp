// The kit's requests through the social platform: players and their photos, achievements and their
// descriptions, progress, score loads, leaderboard queries, the reset and the kit's screens, and the
// records the answers arrive in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/Marshal.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/GameCenter/Tests/GameCenterTestSupport.h"
#include "Testing/LogCapture.h"

namespace GameCenterTests
{
using OrvixEngine::Texture2D;
using OrvixEngine::SocialPlatforms::SocialAchievement;
using OrvixEngine::SocialPlatforms::SocialAchievementDescription;
using OrvixEngine::SocialPlatforms::SocialLeaderboard;
using OrvixEngine::SocialPlatforms::SocialScore;
using OrvixEngine::SocialPlatforms::SocialUserProfile;
using OrvixEngine::SocialPlatforms::SocialPlatformInterface;
using OrvixEngine::SocialPlatforms::GameCenter::GcAchievementData;
using OrvixEngine::SocialPlatforms::GameCenter::GcAchievementDescriptionData;
using OrvixEngine::SocialPlatforms::GameCenter::GcLeaderboard;
using OrvixEngine::SocialPlatforms::GameCenter::GcScoreData;
using OrvixEngine::SocialPlatforms::GameCenter::GcUserProfileData;
using System::Action;
using System::Array;

// The facade returns just the interface, so the cast is needed to reach LoadFriends, LoadUsers,
// ReportProgress and the other requests that the interface lacks.
Ref<GameCenterPlatform> Platform() { return mr::Cast<GameCenterPlatform>(SocialApi::get_Active()); }

// Gives one comparable text per user, such as "Ada friend 12x8". A null image reads "none", which
// keeps a missing picture distinct from the 76x76 placeholder.
std::string Describe(Ref<SocialUserProfile> p)
{
    Ref<Texture2D> image = p->get_image();
    return p->get_userName()->ToUtf8() + (p->get_isFriend() ? " friend " : " other ") +
        (image ? std::to_string(image->get_width()) + "x" + std::to_string(image->get_height()) : std::string("none"));
}

// Joins the users with commas in array order, so a comparison also checks their order. An empty
// array gives an empty text.
std::string Describe(Ref<Array<SocialUserProfile>> profiles)
{
    std::string text;
    for (Ref<SocialUserProfile> p : *profiles)
        text += (text.empty() ? "" : ", ") + Describe(p);
    return text;
}

// An empty photo leaves the user with the placeholder. The photoFrames number delays the photo's
// arrival: a player with 3 gets it later than one with 1, which lets a test make loads overlap.
host::GameKitPlayerSetup Player(const char* id, const char* alias, std::vector<uint8_t> photo = {}, int photoFrames = 1)
{
    return host::GameKitPlayerSetup{id, alias, std::move(photo), photoFrames};
}

TEST_F(GameCenterTest, FriendsArriveWithTheirPhotosBeforeTheCallback)
{
    host::GameKitSetup setup = SignedInSetup();
    // A photo that is not a PNG leaves the placeholder.
    setup.friends = {Player("G:1", "Ada", MakePng(12, 8)), Player("G:2", "Bo", {1, 2, 3})};
    SignIn(setup);
    // The friends are described inside the callback, so the recorded text shows the image sizes at
    // that very moment. A callback that ran before the photos were in place would record different
    // sizes and fail the comparison.
    Platform()->LoadFriends(SocialApi::get_localUser(), Action<bool>::Create([](bool ok) {
        s_Answers.push_back(std::string(ok ? "loaded " : "failed ") + Describe(SocialApi::get_localUser()->get_friends()));
    }));
    Frames(4);
    // 12x8 is the size of the PNG made above, while 76x76 is the placeholder kept by the friend
    // whose three bytes are no image.
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"loaded Ada friend 12x8, Bo friend 76x76"}));

    // None: the callback still comes, with true, and nothing waits for photos.
    setup.friends.clear();
    // Signing in again also empties s_Answers, since the list expected below holds only the new
    // answer and not the one from the first load.
    SignIn(setup);
    Platform()->LoadFriends(SocialApi::get_localUser(), Action<bool>::Create([](bool ok) { s_Answers.push_back(ok ? "loaded" : "failed"); }));
    Frame();
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 0u);
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"loaded"}));
    // Having no friends is an empty array, not null, so callers may ask for its length without a
    // test.
    EXPECT_EQ(SocialApi::get_localUser()->get_friends()->get_Length(), 0);
}

// Two user loads whose photos arrive interleaved: a counter shared between them would finish neither
// (or the wrong one); each request counts its own.
TEST_F(GameCenterTest, OverlappingUserLoadsEachFinishWithTheirOwnPlayers)
{
    host::GameKitSetup setup = SignedInSetup();
    setup.friends = {Player("G:1", "Ada", MakePng(4, 4), 1)};
    // The first player's photo takes 3 frames and the second has none, so a load of the second can
    // overtake a load of the first.
    setup.players = {Player("G:7", "Slow", MakePng(2, 2), 3), Player("G:8", "Cy", {}, 1)};
    SignIn(setup);
    // Builds a callback that prefixes its answer with a label, so the order of the answers shows
    // which request finished first. The label is captured as a pointer, which is fine for the
    // string literals passed here because they last for the whole run.
    auto record = [](const char* name) {
        return Action<Ref<Array<SocialUserProfile>>>::Create([name](Ref<Array<SocialUserProfile>> users) { s_Answers.push_back(std::string(name) + ": " + Describe(users)); });
    };
    // One id is a player, one a friend and one unknown. The unknown id drops out and the rest come
    // back in the order asked, the friend still marked as such.
    Platform()->LoadUsers(mr::NewArray<String>({mr::Str("G:7"), mr::Str("G:1"), mr::Str("G:nobody")}), record("first"));
    Frames(8);
    Platform()->LoadUsers(mr::NewArray<String>({mr::Str("G:8")}), record("second"));
    Frames(8);
    // Stops the test here when an answer is missing, since the next lines index the vector without
    // a bounds check.
    ASSERT_EQ(s_Answers.size(), 2u);
    EXPECT_EQ(s_Answers[0], "first: Slow other 2x2, Ada friend 4x4");
    EXPECT_EQ(s_Answers[1], "second: Cy other 76x76");

    // Started in the same frame, the slow photo of the first arrives after the second has finished.
    s_Answers.clear();
    Platform()->LoadUsers(mr::NewArray<String>({mr::Str("G:7"), mr::Str("G:1")}), record("first"));
    Platform()->LoadUsers(mr::NewArray<String>({mr::Str("G:8")}), record("second"));
    Frames(8);
    ASSERT_EQ(s_Answers.size(), 2u);
    // Only the labels are compared, 7 characters for "second:" and 6 for "first:". The contents
    // were checked above; what counts here is that the later request finishes first.
    EXPECT_EQ(s_Answers[0].substr(0, 7), "second:");
    EXPECT_EQ(s_Answers[1].substr(0, 6), "first:");

    // Nobody the kit knows: an empty answer.
    s_Answers.clear();
    Platform()->LoadUsers(mr::NewArray<String>({mr::Str("G:nobody")}), record("none"));
    Frames(3);
    // An id that matches nobody still brings exactly one callback, so a caller waiting for the
    // answer is not left hanging.
    ASSERT_EQ(s_Answers.size(), 1u);
}

// Kit answers on worker threads: the list items wait in the queue and run on the main thread with their
// completion, in order.
TEST_F(GameCenterTest, ListItemsFromWorkerThreadsRunOnTheMainThread)
{
    // Signs in by hand here, because the sign-in answer also comes on a worker: the workers must
    // be joined and the queue drained before the result can be seen.
    host::GameKitSetup setup = SignedInSetup();
    setup.friends = {Player("G:1", "Ada", MakePng(3, 3)), Player("G:2", "Bo")};
    setup.completionsOnWorkers = true;
    host::GameKit::Get().Configure(setup);
    Authenticate();
    // Joining is repeated because one answer can lead to more work on a further worker, as the
    // friends lead to their photos below.
    for (int i = 0; i < 2; ++i)
        host::GameKit::Get().JoinWorkers();
    DrainGameCenterCallback();
    ASSERT_EQ(s_Answers, (std::vector<std::string>{"yes <null>"}));
    // Removes the sign-in answer so that the checks below count the friends' answer alone.
    s_Answers.clear();
    // Starts as the id of no thread, so the comparison at the end fails if the callback does not
    // run at all. Being static, it can be written by the lambda without a capture.
    static std::thread::id s_CallbackThread;
    Platform()->LoadFriends(SocialApi::get_localUser(), Action<bool>::Create([](bool ok) {
        s_CallbackThread = std::this_thread::get_id();
        s_Answers.push_back(std::string(ok ? "loaded " : "failed ") + Describe(GameCenterPlatform::s_friends));
    }));
    // The friends, then their photos, come on workers; nothing of it has reached managed code yet.
    for (int i = 0; i < 3; ++i)
        host::GameKit::Get().JoinWorkers();
    // Even the list's length is still 0 although the workers have finished: resizing the list and
    // filling it are themselves queued for the main thread.
    EXPECT_EQ(GameCenterPlatform::s_friends->get_Length(), 0);
    EXPECT_TRUE(s_Answers.empty());
    // A single drain has to run the list items, the photos and the completion, because nothing is
    // pumped between it and the checks.
    DrainGameCenterCallback();
    ASSERT_EQ(s_Answers.size(), 1u);
    EXPECT_EQ(s_Answers[0], "loaded Ada friend 3x3, Bo friend 76x76");
    EXPECT_EQ(s_CallbackThread, std::this_thread::get_id());
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 0u);
}

TEST_F(GameCenterTest, AchievementDescriptionsComeWithTheirImages)
{
    host::GameKitSetup setup = SignedInSetup();
    // The texts are the identifier, the title, then the achieved and the unachieved description,
    // followed by the hidden flag, the points and the image. The second entry has no image, to
    // show what becomes of it.
    setup.achievementDescriptions = {{"ring.first", "First ring", "Done", "Pass a ring", false, 10, MakePng(5, 6)},
        {"ring.secret", "Secret", "Found", "?", true, 50, {}}};
    SignIn(setup);
    Ref<Array<SocialAchievementDescription>> got;
    // The callback writes to got by reference, so got has to stay alive until the frames that
    // deliver the answer have run.
    auto keep = [&got]() {
        return Action<Ref<Array<SocialAchievementDescription>>>::Create([&got](Ref<Array<SocialAchievementDescription>> d) { got = d; });
    };
    Platform()->LoadAchievementDescriptions(keep());
    Frames(3);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->get_Length(), 2);
    EXPECT_EQ((*got)[0]->get_title()->ToUtf8(), "First ring");
    EXPECT_EQ((*got)[0]->get_image()->get_width(), 5);
    EXPECT_EQ((*got)[1]->get_unachievedDescription()->ToUtf8(), "?");
    EXPECT_TRUE((*got)[1]->get_hidden());
    EXPECT_EQ((*got)[1]->get_points(), 50);
    // A description without a picture keeps a null image, unlike a user, who gets a placeholder.
    EXPECT_FALSE((*got)[1]->get_image());

    // A failing load prints the kit's error and still answers, with nothing.
    setup.Fail(host::GameKitRequest::LoadAchievementDescriptions, "offline");
    SignIn(setup);
    // Cleared so that the check after the load can pass only if the callback ran again and brought
    // an array. A failure gives an empty array, not null.
    got = nullptr;
    PrintCapture printed;
    Platform()->LoadAchievementDescriptions(keep());
    Frames(3);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->get_Length(), 0);
    EXPECT_TRUE(printed.Contains("Failed to load achievement descriptions offline"));
}

TEST_F(GameCenterTest, ProgressOnlyMovesForwardAndIsReportedOnce)
{
    SignIn(SignedInSetup());
    // Reports one value and runs three frames before returning, so each answer is in and the
    // stored progress is up to date before the next value is tried.
    auto progress = [](const char* id, double percent) {
        Platform()->ReportProgress(mr::Str(id), percent, Action<bool>::Create([id, percent](bool ok) {
            s_Answers.push_back(std::string(id) + " " + std::to_string(static_cast<int>(percent)) + (ok ? " reported" : " refused"));
        }));
        Frames(3);
    };
    // Before any load the achievements are loaded first, then the new one reported.
    progress("ring.ten", 80);
    // The cases depend on their order, as each is judged against the progress left by those before
    // it. After the 80 reported above, 50 is lower and 80 is equal, so both are refused; 100 goes
    // through, and 120 after it is refused. The other achievement starts afresh, so 5 is reported.
    struct Case
    {
        const char* id;
        double percent;
        const char* answer;
    };
    const Case cases[] = {
        {"ring.ten", 50, "ring.ten 50 refused"},
        {"ring.ten", 80, "ring.ten 80 refused"},
        {"ring.ten", 100, "ring.ten 100 reported"},
        {"ring.ten", 120, "ring.ten 120 refused"},
        {"ring.other", 5, "ring.other 5 reported"},
    };
    for (const Case& c : cases)
        progress(c.id, c.percent);
    // Begins with the answer to the 80 sent before the table, since s_Answers holds that one as
    // well.
    std::vector<std::string> expected{"ring.ten 80 reported"};
    for (const Case& c : cases)
        expected.push_back(c.answer);
    EXPECT_EQ(s_Answers, expected);
    const std::vector<host::GKAchievement> sent = host::GameKit::Get().ReportedAchievements();
    // Six values were tried but just three reached the kit: 80, 100 and the 5 of the other
    // achievement. The refused ones were stopped on the way and not merely answered with false.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].percentComplete, 100);
    EXPECT_EQ(sent[2].identifier, "ring.other");

    // What the kit keeps comes back through a load, converted.
    Ref<Array<SocialAchievement>> loaded;
    Platform()->LoadAchievements(Action<Ref<Array<SocialAchievement>>>::Create([&loaded](Ref<Array<SocialAchievement>> a) { loaded = a; }));
    Frames(2);
    ASSERT_TRUE(loaded);
    // Three reports but two achievements, because the kit keeps one entry per identifier: the 100
    // took the place of the 80.
    ASSERT_EQ(loaded->get_Length(), 2);
    EXPECT_TRUE((*loaded)[0]->get_completed());
    EXPECT_FALSE((*loaded)[1]->get_completed());
    EXPECT_EQ((*loaded)[1]->get_lastReportedDate().get_Year(), 2026);

    // A reset answers through its own callback and leaves the cache: 50 for the finished one is refused.
    GameCenterPlatform::ResetAllAchievements(Action<bool>::Create([](bool ok) { s_Answers.push_back(ok ? "reset" : "not reset"); }));
    Frames(2);
    // Only the last entry is looked at, since the list still holds the answers from the table.
    EXPECT_EQ(s_Answers.back(), "reset");
    progress("ring.ten", 50);
    EXPECT_EQ(s_Answers.back(), "ring.ten 50 refused");
}

TEST_F(GameCenterTest, TheLocalPlayersScoreLoadAsksForTheAllTimeBestOnly)
{
    host::GameKitSetup setup = SignedInSetup();
    // The first value is 4294967296 + 5, too large for 32 bits, so a lost upper half would show up
    // as 5. The long number after its formatted text counts seconds since 1970 and falls in the
    // year checked below.
    setup.leaderboards = {{"probe.board", "Probe", {{"probe.board", 4294967301, "G:9", "4,294,967,301", 1767225600, 1}, {"probe.board", 7, "G:42", "7", 0, 2}}}};
    SignIn(setup);
    Ref<Array<SocialScore>> got;
    Platform()->LoadScores(mr::Str("probe.board"), Action<Ref<Array<SocialScore>>>::Create([&got](Ref<Array<SocialScore>> s) { got = s; }));
    Frames(2);
    const std::vector<host::GameKitLeaderboardQuery> queries = host::GameKit::Get().LoadedLeaderboards();
    ASSERT_EQ(queries.size(), 1u);
    // 2 is SocialTimeScope::AllTime. A range with location 1 and length 1 covers the top rank
    // alone, which is why one of the two scores set up comes back.
    EXPECT_EQ(queries[0].timeScope, 2);
    EXPECT_EQ(queries[0].range.location, 1);
    EXPECT_EQ(queries[0].range.length, 1);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->get_Length(), 1);
    EXPECT_EQ((*got)[0]->get_value(), 4294967301);
    EXPECT_EQ((*got)[0]->get_userID()->ToUtf8(), "G:9");
    EXPECT_EQ((*got)[0]->get_date().get_Year(), 2026);

    // A board the kit does not have answers with nothing.
    got = nullptr;
    // Captures from here on, so the message it finds belongs to the load of the unknown board and
    // not to the one before.
    PrintCapture printed;
    Platform()->LoadScores(mr::Str("no.board"), Action<Ref<Array<SocialScore>>>::Create([&got](Ref<Array<SocialScore>> s) { got = s; }));
    Frames(2);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->get_Length(), 0);
    EXPECT_TRUE(printed.Contains("Failed to load scores"));
}

TEST_F(GameCenterTest, LeaderboardQueriesFillTheirBoard)
{
    host::GameKitSetup setup = SignedInSetup();
    setup.friends = {Player("G:1", "Ada")};
    setup.players = {Player("G:9", "Zed")};
    // The scores hold ranks 1 to 3 and the middle one is the local player's, which lets the range,
    // the player filter and the local score each give a different result below.
    setup.leaderboards = {{"tower", "Tower", {{"tower", 900, "G:9", "900", 0, 1}, {"tower", 500, "G:42", "500", 0, 2}, {"tower", 300, "G:1", "300", 0, 3}}}};
    SignIn(setup);
    Ref<SocialLeaderboard> board = Platform()->CreateLeaderboard();
    // A new board asks for ranks 1 to 10 of everybody over all time.
    EXPECT_EQ(board->get_range().from, 1);
    // The range holds a start and a count, so from 1 with a count of 10 means ranks 1 to 10. The
    // time scope 2 is AllTime.
    EXPECT_EQ(board->get_range().count, 10);
    EXPECT_EQ(static_cast<int>(board->get_timeScope()), 2);
    EXPECT_FALSE(board->get_loading());

    board->set_id(mr::Str("tower"));
    // Asks for ranks 2 to 6. The board ends at rank 3, so two scores are expected and the first of
    // them is the 500.
    board->set_range({2, 5});
    // The board is passed as a plain object to choose the overload that fills a leaderboard and
    // answers with a bool, not the one that takes an identifier and answers with an array.
    auto load = [](Ref<SocialLeaderboard> b) {
        Platform()->LoadScores(Ref<System::Object>(b.Get()), Action<bool>::Create([](bool ok) { s_Answers.push_back(ok ? "loaded" : "failed"); }));
    };
    load(board);
    // Checked before any frame has run: the board counts as loading from the call itself, not from
    // the time the kit gets to work.
    EXPECT_TRUE(board->get_loading());
    Frames(2);
    EXPECT_FALSE(board->get_loading());
    EXPECT_EQ(s_Answers, (std::vector<std::string>{"loaded"}));
    ASSERT_EQ(board->get_scores()->get_Length(), 2);
    EXPECT_EQ((*board->get_scores())[0]->get_value(), 500);
    // The local player's score is delivered next to the list, and its rank is the place on the
    // board (2), not the position in the returned array (0).
    EXPECT_EQ(board->get_localUserScore()->get_rank(), 2);
    // Counts all three scores of the board although the range brought back just two.
    EXPECT_EQ(board->get_maxRange(), 3u);
    EXPECT_EQ(board->get_title()->ToUtf8(), "Tower");

    // A user filter the kit cannot resolve still loads, from a query over everybody.
    Ref<SocialLeaderboard> filtered = Platform()->CreateLeaderboard();
    filtered->set_id(mr::Str("tower"));
    // The range stays at its default of ranks 1 to 10, so the fallback over everybody is expected
    // to return all three scores.
    filtered->SetUserFilter(mr::NewArray<String>({mr::Str("G:gone")}));
    PrintCapture printed;
    load(filtered);
    Frames(3);
    EXPECT_TRUE(printed.Contains("Failed to init leaderboard with player ids G:gone"));
    EXPECT_EQ(filtered->get_scores()->get_Length(), 3);
    // A filter it knows narrows the query to those players.
    Ref<SocialLeaderboard> friends = Platform()->CreateLeaderboard();
    friends->set_id(mr::Str("tower"));
    friends->SetUserFilter(mr::NewArray<String>({mr::Str("G:1"), mr::Str("G:9")}));
    load(friends);
    Frames(3);
    ASSERT_EQ(friends->get_scores()->get_Length(), 2);
    // The results follow the board's ranking and not the filter's order: "G:1" is named first in
    // the filter, but its 300 comes after the 900 of "G:9".
    EXPECT_EQ((*friends->get_scores())[1]->get_userID()->ToUtf8(), "G:1");
    const std::vector<host::GameKitLeaderboardQuery> queries = host::GameKit::Get().LoadedLeaderboards();
    // One query per board: the range query, the fallback without players and the filtered one. The
    // id that could not be resolved did not produce a query of its own.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_FALSE(queries[1].hasPlayers);
    EXPECT_EQ(queries[2].playerIDs, (std::vector<std::string>{"G:1", "G:9"}));
}

TEST_F(GameCenterTest, TheKitsScreensComeUpOnTheRootControllerAndGoWhenDone)
{
    // Has to live for the whole test, because root below is a reference to one of its members.
    const ApplicationBehindAnExternalWindow windows;
    const std::shared_ptr<host::ViewController>& root = windows.root;
    SignIn(SignedInSetup());

    // One way of opening a screen and what the kit's controller should then hold: viewState 1 for
    // achievements and 0 for leaderboards. Calls that name no board leave the identifier empty and
    // the time scope at 2, while the specific call passes its board on and Week as 1.
    struct Case
    {
        std::function<void()> show;
        int32_t viewState;
        const char* board;
        int32_t timeScope;
    };
    const Case cases[] = {
        {[] { Platform()->ShowAchievementsUI(); }, 1, "", 2},
        {[] { SocialApi::ShowLeaderboardUI(); }, 0, "", 2},
        {[] { GameCenterPlatform::ShowLeaderboardUI(mr::Str("tower"), OrvixEngine::SocialPlatforms::SocialTimeScope::Week); }, 0, "tower", 1},
    };
    for (const Case& c : cases)
    {
        c.show();
        // The cast gives null both when nothing is presented and when another kind of controller
        // is, so the assertion covers the two cases before the fields are read.
        auto* screen = dynamic_cast<host::GKGameCenterViewController*>(root->PresentedViewController());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->viewState, c.viewState);
        EXPECT_EQ(screen->leaderboardIdentifier, c.board);
        EXPECT_EQ(screen->leaderboardTimeScope, c.timeScope);
        // Plays the part of the user closing the screen. The root must be free again before the
        // next case, or that case could be looking at the earlier screen.
        screen->Finish();
        EXPECT_EQ(root->PresentedViewController(), nullptr);
    }
}

TEST_F(GameCenterTest, RecordsConvertAsTheirFieldsSay)
{
    // The third field is the friend flag. A 2 is not taken as a friend here, while the 2 for
    // completed further down does count as true, so the two conversions do not share one rule.
    // State 3 is Offline.
    GcUserProfileData profile{mr::Str("Ada"), mr::Str("G:1"), 2, nullptr};
    EXPECT_FALSE(profile.ToUserProfile()->get_isFriend());
    EXPECT_EQ(static_cast<int>(profile.ToUserProfile()->get_state()), 3);
    // The last field counts seconds since 1970. 86400 seconds are exactly one day, which gives the
    // second day of the month.
    GcAchievementData achievement{mr::Str("a"), 40.0, 2, 0, 86400};
    EXPECT_TRUE(achievement.ToAchievement()->get_completed());
    EXPECT_EQ(achievement.ToAchievement()->get_lastReportedDate().get_Day(), 2);
    // The score crosses in two halves, the low one first: 1 * 4294967296 + 5 = 4294967301.
    GcScoreData score{mr::Str("b"), 5, 1, 0, mr::Str("x"), mr::Str("p"), 3};
    EXPECT_EQ(score.ToScore()->get_value(), 4294967301);
    // The low half has to be widened as an unsigned number: -1 * 4294967296 + 4294967295 = -1.
    // Adding it as a signed -1 would give -4294967297.
    GcScoreData negative{mr::Str("b"), 0xFFFFFFFFu, -1, 0, mr::Str("x"), mr::Str("p"), 3};
    EXPECT_EQ(negative.ToScore()->get_value(), -1);

    // A score made from a board and a value is unranked and belongs to nobody yet.
    Ref<SocialScore> fresh = mr::New<SocialScore>(mr::Str("b"), int64_t{9});
    // Rank -1 cannot be mistaken for a real place, since ranks start at 1.
    EXPECT_EQ(fresh->get_rank(), -1);
    EXPECT_EQ(fresh->get_userID()->ToUtf8(), SocialUserProfile::kDefaultIdentifier);

    // Out-of-range places from the native layer are logged and change nothing.
    LogCapture log;
    // Makes room for one friend, so place 0 is the only valid one and the two writes to place 4
    // below fall outside the list.
    GameCenterPlatform::ClearFriends(1);
    GameCenterPlatform::SetFriends(profile, 4);
    GameCenterPlatform::SetFriendImage(nullptr, 4);
    EXPECT_EQ(log.Count(), 3u);
    // Place 0 exists but is still null: the rejected writes were neither moved to a valid place
    // nor allowed to extend the list.
    EXPECT_FALSE((*GameCenterPlatform::s_friends)[0]);

    // An empty description list is logged and still handed over.
    GameCenterPlatform::ClearAchievementDescriptions(0);
    // Goes up only for an answer whose array is empty, so a final 1 means one callback with an
    // empty list. A null list would fail at get_Length.
    int calls = 0;
    GameCenterPlatform::TriggerAchievementDescriptionCallback(
        Action<Ref<Array<SocialAchievementDescription>>>::Create([&calls](Ref<Array<SocialAchievementDescription>> d) { calls += d->get_Length() == 0; }));
    EXPECT_EQ(calls, 1);
    // The capture keeps counting from above: three entries from the friend calls and one for the
    // empty description list.
    EXPECT_EQ(log.Count(), 4u);
}

TEST_F(GameCenterTest, TheUserImageIsAPlaceholderUntilThePhotoArrives)
{
    // Taken before any sign-in, so no photo can have arrived yet. The placeholder is a real
    // texture, which lets callers use the image without a null test.
    Ref<Texture2D> before = GameCenterPlatform::Internal_UserImage();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->get_width(), 76);
    EXPECT_EQ(before->get_height(), 76);

    host::GameKitSetup setup = SignedInSetup();
    // A size unlike 76x76, so that the photo and the placeholder cannot be confused.
    setup.localPlayer.photo = MakePng(20, 10);
    SignIn(setup);
    EXPECT_EQ(SocialApi::get_localUser()->get_image()->get_width(), 20);
    // Compares the pointers, not the sizes: the platform and the local user have to hold the same
    // texture object, so both show the photo.
    EXPECT_EQ(GameCenterPlatform::Internal_UserImage().Get(), SocialApi::get_localUser()->get_image().Get());
}

TEST_F(GameCenterTest, UnauthenticatedRequestsAnswerAtOnceWithNothing)
{
    // No sign-in takes place in this test, and that is the state under test.
    LogCapture log;
    // Goes up only for a false or an empty array, so 4 means that all four requests answered and
    // that none brought data.
    int answers = 0;
    Platform()->LoadFriends(SocialApi::get_localUser(), Action<bool>::Create([&answers](bool ok) { answers += !ok; }));
    Platform()->LoadAchievements(Action<Ref<Array<SocialAchievement>>>::Create([&answers](Ref<Array<SocialAchievement>> a) { answers += a->get_Length() == 0; }));
    Platform()->LoadUsers(mr::NewArray<String>(0), Action<Ref<Array<SocialUserProfile>>>::Create([&answers](Ref<Array<SocialUserProfile>> u) { answers += u->get_Length() == 0; }));
    Platform()->LoadScores(Ref<System::Object>(Platform()->CreateLeaderboard().Get()), Action<bool>::Create([&answers](bool ok) { answers += !ok; }));
    // No frame has been run and no queue drained, so the callbacks must have been called inside
    // the requests themselves. The empty queue checked below confirms that nothing is still to
    // come.
    EXPECT_EQ(answers, 4);
    // One log entry for each of the four requests.
    EXPECT_EQ(log.Count(), 4u);
    EXPECT_EQ(GameCenterCallbackQueue::Get().Size(), 0u);
}
// The kit may answer a request without sending list items first: the caches it would fill start empty.
TEST_F(GameCenterTest, AnswersWithoutListItemsGiveEmptyLists)
{
    SignIn(SignedInSetup());
    std::vector<std::string> got;
    // Keeps a null list apart from an empty one, "users null" against "users 0", because the
    // difference is what this test is about. The auto parameter lets it take arrays of users and
    // of descriptions alike.
    auto length = [&got](const char* what, auto list) {
        got.push_back(std::string(what) + (list ? " " + std::to_string(list->get_Length()) : std::string(" null")));
    };
    // No identifiers: the native layer completes at once, without a users list.
    Platform()->LoadUsers(mr::NewArray<String>(0), Action<Ref<Array<SocialUserProfile>>>::Create([&](Ref<Array<SocialUserProfile>> users) {
        length("users", users);
    }));
    // This answer needs frames to arrive, unlike the descriptions' one below, which comes directly
    // from the trigger call.
    Frames(3);
    // The descriptions' completion by name before any description arrived: logged, and still answered.
    LogCapture log;
    GameCenterPlatform::TriggerAchievementDescriptionCallback(Action<Ref<Array<SocialAchievementDescription>>>::Create(
        [&](Ref<Array<SocialAchievementDescription>> d) { length("descriptions", d); }));
    EXPECT_EQ(got, (std::vector<std::string>{"users 0", "descriptions 0"}));
    // The capture began after the user load, so the single entry belongs to the descriptions.
    EXPECT_EQ(log.Count(), 1u);
}

// The records' text forms for logging: every value in its order, the scores' and boards' labelled.
TEST_F(GameCenterTest, RecordsReadAsText)
{
    const System::DateTime date = System::DateTime::Create(2026, 12, 31, 23, 59, 58, 0);
    Ref<SocialLeaderboard> board = Platform()->CreateLeaderboard();
    board->set_id(mr::Str("tower"));
    board->SetTitle(mr::Str("Tower"));
    board->set_range({3, 7});
    board->SetMaxRange(40);
    // Two empty places are enough, as the text shows the number of scores and not the scores
    // themselves.
    board->SetScores(mr::NewArray<SocialScore>(2));
    // Set away from the default along with the week below, because the text should give the names
    // FriendsOnly and Week and not the numbers 1 and 1.
    board->set_userScope(OrvixEngine::SocialPlatforms::SocialUserScope::FriendsOnly);
    board->set_timeScope(OrvixEngine::SocialPlatforms::SocialTimeScope::Week);
    board->SetUserFilter(mr::NewArray<String>({mr::Str("G:1")}));
    // Expected texts by record. The description prints its points before the hidden flag, "10 -
    // True", although its constructor takes the flag first, so the text does not simply follow the
    // argument order.
    const struct
    {
        Ref<System::Object> record;
        const char* text;
    } cases[] = {
        {mr::New<SocialAchievement>(mr::Str("ring.ten"), 50.5, true, false, date), "ring.ten - 50.5 - True - False - 12/31/2026 23:59:58"},
        {mr::New<SocialAchievementDescription>(mr::Str("ring.first"), mr::Str("First"), nullptr, mr::Str("Done"), mr::Str("Pass one"), true, 10),
            "ring.first - First - Done - Pass one - 10 - True"},
        {mr::New<SocialScore>(mr::Str("tower"), int64_t{4294967301}, mr::Str("G:9"), date, mr::Str("4,294,967,301"), 2),
            "Rank: 2 Value: 4294967301 Board: tower User: G:9 Date: 12/31/2026 23:59:58"},
        {board, "Board: tower Title: Tower Loading: False From: 3 Count: 7 Max range: 40 Scores: 2 User scope: FriendsOnly Time scope: Week Filtered users: 1"},
    };
    // The call goes through System::Object, so a record that failed to override ToString would
    // show the base class's text here.
    for (const auto& c : cases)
        EXPECT_EQ(c.record->ToString()->ToUtf8(), c.text);
}

// What managed code and the native layer agree on: the interface's slots, the calls' names, and which
// records can cross by value.
TEST(GameCenterContract, SlotsNamesAndMarshalledRecords)
{
    std::vector<std::string> slots;
    // Pairs each slot number with the full signature, so a moved method, a renamed one or a
    // changed parameter type all show up. The signature is also what tells the two Authenticate
    // overloads apart.
    for (const mr::Method& m : SocialPlatformInterface::StaticClass()->methods)
        slots.push_back(std::to_string(m.slot) + " " + m.GetFullSignatureName());
    const std::string i = "OrvixEngine.SocialPlatforms.SocialPlatformInterface::";
    const std::string user = "OrvixEngine.SocialPlatforms.SocialLocalUser";
    EXPECT_EQ(slots, (std::vector<std::string>{
                         "0 " + i + "get_localUser()",
                         "1 " + i + "ReportScore(System.Int64,System.String,System.Action`1[System.Boolean])",
                         "2 " + i + "ShowLeaderboardUI()",
                         "3 " + i + "Authenticate(" + user + ",System.Action`1[System.Boolean])",
                         "4 " + i + "Authenticate(" + user + ",System.Action`2[System.Boolean,System.String])",
                     }));

    // Each entry pairs a member's key with the name the native side uses. Overloads need the
    // parameter list in that name, so changing a parameter type in a declaration changes the name
    // as well.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } calls[] = {
        {GameCenterPlatform::StaticClass(), &mr::detail::kMemberKey<&GameCenterPlatform::Internal_ReportProgress>,
            "OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportProgress(System.String,System.Double,System.Object)"},
        {GameCenterPlatform::StaticClass(), &mr::detail::kMemberKey<&GameCenterPlatform::Internal_ReportScore>,
            "OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportScore(System.Int64,System.String,System.Object)"},
        {GameCenterPlatform::StaticClass(), &mr::detail::kMemberKey<&GameCenterPlatform::Internal_LoadUsers>,
            "OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_LoadUsers(System.String[],System.Object)"},
        {GameCenterPlatform::StaticClass(), &mr::detail::kMemberKey<&GameCenterPlatform::Internal_ShowSpecificLeaderboardUI>,
            "OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ShowSpecificLeaderboardUI(System.String,System.Int32)"},
        {GcLeaderboard::StaticClass(), &mr::detail::kMemberKey<&GcLeaderboard::Internal_LoadScores>,
            "OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores(System.String,System.Int32,System.Int32,System.String[],System.Int32,"
            "System.Int32,System.Object)"},
        {GcLeaderboard::StaticClass(), &mr::detail::kMemberKey<&GcLeaderboard::Loading>, "OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading()"},
        {GcLeaderboard::StaticClass(), &mr::detail::kMemberKey<&GcLeaderboard::Dispose>, "OrvixEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose()"},
    };
    for (const auto& c : calls)
    {
        // Checks both directions: the key must lead to this exact name, and the name must lead to
        // a registered native function. With only the first, a call could be named correctly and
        // still have nothing to run.
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
        EXPECT_NE(mr::FindInternalCall(c.name), nullptr) << c.name;
    }
    // Every call the platform makes has its native function registered under its full name.
    const std::string platform = "OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::";
    // Looked up by text alone, without the member keys, so a native function registered under a
    // slightly different signature is found out. The failing call's name is printed with the
    // error.
    for (const char* call : {"Internal_Authenticate()", "Internal_Authenticated()", "Internal_UserName()", "Internal_UserID()", "Internal_Underage()",
             "Internal_UserImage()", "Internal_LoadFriends(System.Object)", "Internal_LoadAchievementDescriptions(System.Object)",
             "Internal_LoadAchievements(System.Object)", "Internal_LoadScores(System.String,System.Object)", "Internal_ShowAchievementsUI()",
             "Internal_ShowLeaderboardUI()", "Internal_ResetAllAchievements()", "Internal_ShowDefaultAchievementBanner(System.Boolean)"})
        EXPECT_NE(mr::FindInternalCall((platform + call).c_str()), nullptr) << call;

    // Records that hold a reference to a managed object, such as a texture, cannot be copied to
    // the native layout. Text fields are the exception, as the score below shows.
    const struct
    {
        mr::Class* klass;
        const char* text;
    } refused[] = {
        {mr::ClassOf<GcAchievementDescriptionData>::Get(),
            "Cannot marshal field 'm_Image' of type 'GcAchievementDescriptionData': Reference type field marshaling is not supported."},
        {mr::ClassOf<GcUserProfileData>::Get(), "Cannot marshal field 'image' of type 'GcUserProfileData': Reference type field marshaling is not supported."},
        {GcLeaderboard::StaticClass(), "Cannot marshal field 'm_GenericLeaderboard' of type 'GcLeaderboard': Reference type field marshaling is not supported."},
    };
    for (const auto& c : refused)
    {
        // Zeroed storage stands in for a real record, so the object fields read as null. The
        // refusal is thus expected because of the field's type, even when nothing is stored in it.
        alignas(16) unsigned char managed[128] = {};
        alignas(16) unsigned char native[128] = {};
        EXPECT_EQ(RaisedBy([&] { mr::MarshalToNative(c.klass, managed, native); }).Text(),
            std::string("System.Runtime.InteropServices.MarshalDirectiveException: ") + c.text);
    }

    // A score crosses with its texts as UTF-8 copies, which the clean-up frees, and its numbers as they are.
    mr::Class* scoreClass = mr::ClassOf<GcScoreData>::Get();
    // The two score halves differ, 5 and 1, so that swapping them in the native layout would be
    // noticed.
    GcScoreData score{mr::Str("tower"), 5, 1, 60, mr::Str("5 rings"), mr::Str("G:1"), 2};
    alignas(16) unsigned char native[64] = {};
    // Has to hold before the record is written, because the conversion fills a fixed buffer of 64
    // bytes.
    ASSERT_LE(mr::NativeSizeOf(scoreClass), sizeof(native));
    mr::MarshalToNative(scoreClass, &score, native);
    const char* category;
    uint32_t low;
    int32_t high;
    const char* player;
    int32_t rank;
    // The fields are copied out by byte offset: a pointer at 0, the halves at 8 and 12, the player
    // at 32 and the rank at 40. These offsets assume pointers of 8 bytes, and adding or reordering
    // fields in the record moves them.
    memcpy(&category, native, sizeof(category));
    memcpy(&low, native + 8, sizeof(low));
    memcpy(&high, native + 12, sizeof(high));
    memcpy(&player, native + 32, sizeof(player));
    memcpy(&rank, native + 40, sizeof(rank));
    // The texts must be compared before the clean-up, since the pointers read above lead to memory
    // that it frees.
    EXPECT_STREQ(category, "tower");
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(high, 1);
    EXPECT_STREQ(player, "G:1");
    EXPECT_EQ(rank, 2);
    mr::MarshalCleanup(scoreClass, native);
    // Read again from the buffer because the local variable still holds the old pointer. The
    // clean-up has to clear the field as well as free the text.
    memcpy(&category, native, sizeof(category));
    EXPECT_EQ(category, nullptr);
}

} // namespace GameCenterTests
