// The cross-promotion: the server records' checks (cache keys, confined paths, web URLs), their read and
// write through the engine's JSON utility with hostile creatives left out, and the kit over a loopback
// server: creatives of installed games dropped, videos cached with their records, a hostile path refused
// with nothing written, the offline restore from
// the cache, the rotation, and the game's nothing-to-show callback; the single and cycling players playing
// cached creatives (two WebM videos of different sizes) into their raw images.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "Game/MerrowKit/CrossPromoRecords.h"
#include "Game/MerrowKit/KitCrossPromo.h"
#include "Game/MerrowKit/KitCrossPromoPlayers.h"
#include "Game/MerrowKit/KitLiterals.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Game/MerrowKit/Tests/KitTestSupport.h"
#include "Game/MerrowKit/Tests/LoopbackServer.h"
#include "Host/Platform/Application.h"
#include "Host/SDKs/EventAnalytics/EventAnalytics.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Host/Platform/HostClock.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Modules/Video/VideoPlayer.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Testing/WebMFixture.h"

namespace KitTests
{
namespace
{
namespace fs = std::filesystem;
namespace data = MerrowKit::CrossPromoData;
using OrvixEngine::PlayerPrefs;

// A key is the last folder's name and the file name run together, with no separator:
// deep/b/ax.webm and b/ax.webm both give bax.webm. It names the creative's record in the player
// preferences, where the later tests look it up.
TEST(CrossPromoRecords, CacheKeysPathsAndUrlsAreConfined)
{
    EXPECT_EQ(data::CacheKeyOf("a/x.webm"), "ax.webm");
    EXPECT_EQ(data::CacheKeyOf("b/ax.webm"), "bax.webm");
    EXPECT_EQ(data::CacheKeyOf("deep/b/ax.webm"), "bax.webm");
    EXPECT_EQ(data::CacheKeyOf("x.webm"), "x.webm");

    const std::string longName(125, 'n');
    // The refused paths cover a step upwards, an absolute path, a backslash, an empty or dot
    // segment, a missing file name and characters outside the plain set. A percent sign is refused
    // as it stands, so an encoded .. needs no decoding to be turned down.
    const struct
    {
        const char* path;
        bool safe;
    } paths[] = {{"a/x.webm", true},       {"x.webm", true},        {"a/b/x-1_2.webm", true}, {"../x.webm", false},  {"a/../../x.webm", false},
                 {"/tmp/x.webm", false},   {"a\\x.webm", false},    {"a//x.webm", false},     {"a/./x.webm", false}, {"a/", false},
                 {"", false},              {"a/x y.webm", false},   {"a/x\n.webm", false},    {"C:x.webm", false},   {"a/%2e%2e.webm", false}};
    for (const auto& c : paths)
        EXPECT_EQ(data::IsSafeCachePath(c.path), c.safe) << c.path;
    // The 125-character file name puts the key on either side of the 128-byte limit: 2 + 125 fits,
    // 4 + 125 does not. The slash is not counted, since the key drops it.
    EXPECT_TRUE(data::IsSafeCachePath("ab/" + longName)); // key of 127 bytes
    EXPECT_FALSE(data::IsSafeCachePath("abcd/" + longName)); // key of 129 bytes
    EXPECT_TRUE(data::IsValidCacheKey(std::string(128, 'k')));
    EXPECT_FALSE(data::IsValidCacheKey(std::string(129, 'k')));
    EXPECT_FALSE(data::IsValidCacheKey("MerrowKit Cohort"));

    const struct
    {
        const char* url;
        bool web;
    } urls[] = {{"http://127.0.0.1:8/v.webm", true}, {"HTTPS://promo.invalid/v?x=1", true}, {"file:///etc/passwd", false}, {"ftp://host/v", false},
                {"http://", false}, {"http:///v", false}, {"javascript:alert(1)", false}, {"http://host/a b", false}, {"//host/v", false}, {"", false}};
    for (const auto& c : urls)
        EXPECT_EQ(data::IsWebUrl(c.url), c.web) << c.url;
}

// The member order and spacing here are part of the test:
// ACachedRecordIsWrittenWithTheServersMemberNames compares the written record with this text
// character for character. The appStoreId is above 4294967295, so a 32-bit member could not hold
// it.
const char kGoodCreative[] =
    R"({"id":"c1","video":"promo/a.webm","videoUrl":"http://h.invalid/a.webm","clickUrl":"","impressionUrl":"http://h.invalid/t","label":"A",)"
    R"("game":{"appStoreId":9000000001,"name":"Ring Drop","schemeName":"Ring-Drop","urlScheme":"ringdrop"}})";

std::string Utf8(Ref<String> s) { return s ? s->ToUtf8() : std::string("<null>"); }

using CrossPromoRecordsRead = KitFixture;

// The server's text goes through the engine's JSON utility: members the kit does not know are passed over
// and a member of another type is converted as the utility converts it, so one odd member costs nothing
// else; a creative that would leave the cache or fetch another scheme is left out alone.
TEST_F(CrossPromoRecordsRead, TheServersConfigurationKeepsEveryCreativeTheKitMayList)
{
    const std::string good = kGoodCreative;
    // Replaces the first occurrence of from. The text has to be present: find would otherwise
    // return npos and replace would throw std::out_of_range.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string c = good;
        c.replace(c.find(from), from.size(), to);
        return c;
    };
    // Each row gives the server's text, the labels that must survive and a part of the expected
    // warning; a null warning means nothing may be logged as left out. The number in a warning is
    // the creative's place in the server's array, counted from 0, so a refused creative in second
    // place is reported as creative 1.
    const struct
    {
        std::string text;
        std::vector<std::string> labels;
        const char* warning;
    } cases[] = {
        {R"({"version":3,"creatives":[)" + good + "," + changed(R"("label":"A")", R"("label":"B","extra":{"x":[1]})") + "]}", {"A", "B"}, nullptr},
        {R"({"creatives":[)" + changed(R"("label":"A")", R"("label":7)") + "]}", {"7"}, nullptr},
        {R"({"creatives":[)" + good + "," + changed(R"("promo/a.webm")", R"("../../escape.webm")") + "]}", {"A"},
         "creative 1 is left out: the video path \"../../escape.webm\" is not a plain path inside the cache."},
        {R"({"creatives":[)" + changed(R"("promo/a.webm")", R"("/tmp/escape.webm")") + "," + good + "]}", {"A"}, "creative 0 is left out"},
        {R"({"creatives":[)" + changed(R"("http://h.invalid/a.webm")", R"("file:///etc/passwd")") + "," + good + "]}", {"A"},
         "the video URL is not http or https"},
        {R"({"creatives":[)" + changed(R"("http://h.invalid/t")", R"("gopher://h/t")") + "]}", {}, "a tracking URL is not http or https"},
        {R"({"creatives":[1,)" + good + "]}", {"A"}, "creative 0 is left out"},
        {R"({"other":[]})", {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 160));
        log.Clear();
        Ref<CrossPromoConfiguration> configuration = CrossPromoConfiguration::Parse(mr::Str(c.text));
        // Even a text without a creatives member has to give a configuration with a list, empty
        // and not null, since the loop below reads its count.
        ASSERT_TRUE(configuration);
        std::vector<std::string> labels;
        for (int32_t i = 0; i < configuration->Creatives->get_Count(); ++i)
            labels.push_back(Utf8(configuration->Creatives->get_Item(i)->Label));
        EXPECT_EQ(labels, c.labels);
        if (c.warning)
            EXPECT_TRUE(Logged(c.warning));
        else
            EXPECT_FALSE(Logged("left out"));
    }
    Ref<CrossPromoConfiguration> read = CrossPromoConfiguration::Parse(mr::Str(R"({"creatives":[)" + good + "]}"));
    Ref<CrossPromoCreative> first = read->Creatives->get_Item(0);
    EXPECT_EQ(Utf8(first->Video), "promo/a.webm");
    ASSERT_TRUE(first->Game);
    EXPECT_EQ(first->Game->AppStoreId, 9000000001);
    EXPECT_EQ(Utf8(first->Game->SchemeName), "Ring-Drop");

    // Texts the utility refuses, and one over the cap, raise: the request step logs them and keeps nothing.
    const struct
    {
        // The last row's padding alone is as long as the cap, so the JSON around it takes the text
        // over 1048576 bytes (1024 * 1024).
        std::string text;
        const char* message;
    } refused[] = {
        {"", "The server's configuration is empty."},
        {"{", "JSON parse error"},
        {"[]", "JSON must represent an object type."},
        {R"({"creatives":[], "padding":")" + std::string(data::kMaxRecordBytes, 'p') + "\"}", "more than 1048576"},
    };
    for (const auto& c : refused)
    {
        // Stays in place when Parse returns normally. It contains none of the expected parts, so a
        // missing exception shows up as a failed match.
        std::string message = "<nothing raised>";
        try
        {
            CrossPromoConfiguration::Parse(mr::Str(c.text));
        }
        catch (const mr::ManagedException& e)
        {
            message = e.Get() ? Utf8(e.Get()->get_Message()) : std::string("<null>");
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text.substr(0, 40) << ": " << message;
    }
}

// A cached record is the creative written by the engine's JSON utility, in the records' member order under
// the server's member names, so the kit reads its own records as it reads the server's.
TEST_F(CrossPromoRecordsRead, ACachedRecordIsWrittenWithTheServersMemberNames)
{
    Ref<CrossPromoConfiguration> read = CrossPromoConfiguration::Parse(mr::Str(std::string(R"({"creatives":[)") + kGoodCreative + "]}"));
    ASSERT_EQ(read->Creatives->get_Count(), 1);
    // Writing, reading and writing again must give the same text. A member renamed or dropped on
    // the way out would already differ from kGoodCreative, and one that is not read back would
    // differ at the second comparison.
    const std::string record = Utf8(OrvixEngine::JsonUtility::ToJson(read->Creatives->get_Item(0)));
    EXPECT_EQ(record, kGoodCreative);
    Ref<CrossPromoCreative> again = OrvixEngine::JsonUtility::FromJsonOf<CrossPromoCreative>(mr::Str(record));
    ASSERT_TRUE(again);
    EXPECT_EQ(Utf8(OrvixEngine::JsonUtility::ToJson(again)), record);
}

// Runs the cross-promotion against a server inside the test process, with the cache in a temporary
// folder of its own. A test typically serves its answers, starts the kit with StartKit or
// CrossPromo::Initialise, waits with Until(Settled) and then looks at the rotation, the cache
// folder, the player preferences and the requests the server has seen.
struct CrossPromoFixture : KitFixture
{
    LoopbackServer server;
    fs::path root;
    fs::path cache;
    std::vector<std::string> before;

    void SetUp() override
    {
        KitFixture::SetUp();
        // Requests time out by the engine's clock: it follows real time here, as the transfers do.
        host::HostClock::Get().SetMode(host::ClockMode::Real);
        // Once per process, as in the player; in-flight requests of a test end at its server's close.
        static const bool s_Started = [] {
            ExecuteRuntimeInitializations();
            CreateBackgroundWorker();
            GetOrvixWebRequestManager()->Initialize();
            return true;
        }();
        ASSERT_TRUE(s_Started);
        ASSERT_GT(server.Port(), 0);
        root = fs::temp_directory_path() / ("kit-crosspromo-" + std::to_string(::getpid()));
        fs::remove_all(root);
        cache = root / "Caches" / "MerrowCrossPromo";
        // Stops one level above the cache folder: the kit has to make MerrowCrossPromo and the
        // folders below it itself.
        fs::create_directories(root / "Caches");
        // Reset comes before Point here and wherever a test starts over, so that the folder and
        // address set by Point are the ones the next run uses.
        MerrowKit::CrossPromo::Reset();
        Point(server.Base());
        host::Application::SetInstalledURLSchemes({});
    }
    void TearDown() override
    {
        MerrowKit::CrossPromo::Reset();
        // The installed schemes belong to the host application and not to the fixture, so they
        // would carry over into the next test.
        host::Application::SetInstalledURLSchemes({});
        fs::remove_all(root);
        KitFixture::TearDown();
    }
    // The four places are filled with the version, the application identifier, the service id and
    // the query: the request arrives under /v1/, then the identifier and the service id, with
    // ?platform=ios behind it. ServeConfiguration has to build the same path.
    void Point(const std::string& base)
    {
        MerrowKit::CreativeCache::Folder = mr::Str(cache.string());
        MerrowKit::CrossPromo::UrlFormat = base + "/{0}/{1}/{2}?{3}";
    }
    // Frames, with the web requests' completions, until the condition holds (false after 30 s).
    bool Until(const std::function<bool()>& condition)
    {
        // The limit runs on the steady clock and not on game time, so a transfer that hangs ends
        // the wait even though the frames go on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Completions from the background worker are handed over on this thread, then a frame
            // runs, then the delayed calls due at its end. Work that waits for one of these steps
            // would not move on without its line.
            BackgroundWorkerDrainCallbacks();
            Frames(1);
            GetDelayedCallManager()->Update(kEndOfFrame);
            std::this_thread::yield();
        }
        return true;
    }
    static bool Settled()
    {
        using MerrowKit::CrossPromo;
        // A run is over when the state is ready and the runner is idle; both are required. A wait
        // placed straight after Run relies on Running being set before Run returns, because Until
        // tests its condition ahead of the first frame. The null checks let this be polled while
        // there is no state or runner.
        return CrossPromo::State && CrossPromo::State->IsReady && CrossPromo::Runner && !CrossPromo::Runner->Running;
    }
    void ServeConfiguration(const std::string& creatives)
    {
        // Serving a path again replaces its answer, which the retry test uses to turn a failure
        // into a success. An empty argument still makes a valid answer with no creatives; several
        // creatives are passed joined by commas.
        server.Serve("/v1/" + Text(OrvixEngine::Application::get_identifier()) + "/" + MerrowKit::Literals::kCrossPromoServiceId,
                     {200, R"({"version":1,"creatives":[)" + creatives + "]}"});
    }
    static std::string Creative(const std::string& video, const std::string& url, const std::string& scheme)
    {
        // The label repeats the video path, so Labels lists paths, and the game's name is Game
        // plus the path, which the single player's label is checked against. The arguments are
        // pasted in unescaped and must not hold quotes or backslashes.
        return R"({"id":"x","video":")" + video + R"(","videoUrl":")" + url + R"(","clickUrl":"","impressionUrl":"","label":")" + video +
               R"(","game":{"appStoreId":42,"name":"Game )" + video + R"(","schemeName":")" + scheme + R"(","urlScheme":""}})";
    }
    void StartKit()
    {
        Ref<KitSettings> settings = MakeSettings();
        settings->CrossPromoEnabled = true;
        UseSettings(settings);
        Bootstrap();
        ASSERT_TRUE(MerrowKit::CrossPromo::Initialised);
        ASSERT_TRUE(Until(Settled));
    }
    static std::string Text(Ref<String> s) { return s ? s->ToUtf8() : std::string(); }
    static std::vector<std::string> Labels()
    {
        std::vector<std::string> labels;
        Ref<MerrowKit::List<MerrowKit::CrossPromoCreative>> all = MerrowKit::CrossPromo::State->AllCreatives;
        for (int32_t i = 0; i < all->get_Count(); ++i)
            labels.push_back(Text(all->get_Item(i)->Label));
        // Sorted, so that a comparison does not depend on the order the creatives were added in.
        // The order of the rotation itself is tested through NextCreative.
        std::sort(labels.begin(), labels.end());
        return labels;
    }
};

TEST_F(CrossPromoFixture, TheStartUpFetchesCachesAndDropsInstalledGames)
{
    // Scheme names are compared without case, hyphens or spaces: Other-Rings below matches
    // otherrings, and Ring Drop matches the ringdrop set further down.
    host::Application::SetInstalledURLSchemes({"otherrings"});
    server.Serve("/a.webm", {200, "video-a"});
    server.Serve("/b.webm", {200, "video-b"});
    ServeConfiguration(Creative("promo/a.webm", server.Base() + "/a.webm", "Ring Drop") + "," +
                       Creative("promo/b.webm", server.Base() + "/b.webm", "Other-Rings"));
    StartKit();
    EXPECT_TRUE(Logged("Initialising the cross promotion."));
    EXPECT_TRUE(MerrowKit::CrossPromo::State->Online);
    EXPECT_EQ(Labels(), std::vector<std::string>{"promo/a.webm"});
    std::ifstream video(cache / "promo" / "a.webm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(video), {}), "video-a");
    EXPECT_FALSE(fs::exists(cache / "promo" / "b.webm"));
    // The installed game is dropped before the downloads, so its video is not just missing from
    // the cache but was not asked for.
    EXPECT_FALSE(server.Requested("/b.webm"));
    EXPECT_TRUE(PlayerPrefs::HasKey(mr::Str("MerrowKit.Creative.promoa.webm")));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The configuration is the first request, ahead of the video, and carries the platform in its
    // query and the kit's version in a header.
    EXPECT_NE(requests[0].find("?platform=ios"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("X-Merrow-Kit: 2.10"), std::string::npos) << requests[0];

    // The game becomes installed: its creative leaves the rotation at its next turn.
    Ref<MerrowKit::CrossPromoCreative> next = MerrowKit::CrossPromo::State->NextCreative();
    ASSERT_TRUE(next);
    EXPECT_EQ(Text(next->Label), "promo/a.webm");
    // The list still holds the creative at this point. NextCreative checks the installed games
    // again, takes it out and, with nothing left, returns null.
    host::Application::SetInstalledURLSchemes({"ringdrop"});
    EXPECT_FALSE(MerrowKit::CrossPromo::State->NextCreative());
    EXPECT_TRUE(Labels().empty());
}

TEST_F(CrossPromoFixture, AHostileCreativeIsLeftOutAndWritesNothing)
{
    server.Serve("/escape.webm", {200, "escaped"});
    server.Serve("/a.webm", {200, "video-a"});
    // Seen from the cache folder, the first two paths lead to escape.webm in Caches and the
    // absolute one to escape.webm in the root, the two places checked at the end of the loop.
    for (const std::string& video : {std::string("../escape.webm"), std::string("promo/../../escape.webm"), root.string() + "/escape.webm"})
    {
        SCOPED_TRACE(video);
        MerrowKit::CrossPromo::Reset();
        Point(server.Base());
        log.Clear();
        ServeConfiguration(Creative(video, server.Base() + "/escape.webm", "x") + "," + Creative("promo/a.webm", server.Base() + "/a.webm", "a"));
        MerrowKit::CrossPromo::Initialise();
        ASSERT_TRUE(Until(Settled));
        EXPECT_TRUE(Logged("The server's creative 0 is left out"));
        EXPECT_EQ(Labels(), std::vector<std::string>{"promo/a.webm"});
        EXPECT_TRUE(fs::exists(cache / "promo" / "a.webm"));
        EXPECT_FALSE(server.Requested("/escape.webm"));
        EXPECT_FALSE(fs::exists(root / "escape.webm"));
        EXPECT_FALSE(fs::exists(root / "Caches" / "escape.webm"));
    }
    // A tracking URL of another scheme is not fetched.
    MerrowKit::CrossPromo::FireAndForget(mr::Str("file:///etc/passwd"));
    EXPECT_TRUE(Logged("not http or https"));
}

TEST_F(CrossPromoFixture, OfflineTheCachedCreativesAreRestored)
{
    server.Serve("/a.webm", {200, "video-a"});
    server.Serve("/b.webm", {200, "video-b"});
    ServeConfiguration(Creative("promo/a.webm", server.Base() + "/a.webm", "a") + "," + Creative("b.webm", server.Base() + "/b.webm", "b"));
    MerrowKit::CrossPromo::Initialise();
    ASSERT_TRUE(Until(Settled));
    ASSERT_EQ(Labels(), (std::vector<std::string>{"b.webm", "promo/a.webm"}));

    // A video without its record and a record naming another video: both go at the restore.
    std::ofstream(cache / "promo" / "orphan.webm") << "x";
    std::ofstream(cache / "promo" / "forged.webm") << "x";
    // The record's key belongs to promo/forged.webm while its text names promo/a.webm, whose key
    // is promoa.webm and not promoforged.webm. The mismatch costs both the file and the record,
    // and a.webm stays listed once.
    PlayerPrefs::SetString(mr::Str("MerrowKit.Creative.promoforged.webm"), mr::Str(Creative("promo/a.webm", "http://h.invalid/a", "a")));

    // A new process with nothing listening on the server's port.
    MerrowKit::CrossPromo::Reset();
    int closedPort;
    {
        // A server that is opened and closed again yields a port where nothing should be
        // listening, so the request fails with code 0 instead of an HTTP status.
        LoopbackServer gone;
        closedPort = gone.Port();
    }
    Point("http://127.0.0.1:" + std::to_string(closedPort));
    log.Clear();
    MerrowKit::CrossPromo::Initialise();
    ASSERT_TRUE(Until(Settled));
    EXPECT_FALSE(MerrowKit::CrossPromo::State->Online);
    EXPECT_TRUE(MerrowKit::CrossPromo::State->IsUnavailable());
    EXPECT_TRUE(Logged("The configuration request failed (code 0)"));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"b.webm", "promo/a.webm"}));
    EXPECT_FALSE(fs::exists(cache / "promo" / "orphan.webm"));
    EXPECT_FALSE(fs::exists(cache / "promo" / "forged.webm"));
    EXPECT_FALSE(PlayerPrefs::HasKey(mr::Str("MerrowKit.Creative.promoforged.webm")));
    // Without its first letter the word matches both Error and error. Being offline is an expected
    // state here, so no message may read like an error.
    for (const auto& m : log.Messages())
        EXPECT_EQ(m.message.find("rror"), std::string::npos) << m.message;
}

// A request that fails after one that succeeded leaves no configuration behind: the download step restores
// the cached creatives rather than fetching what the older answer listed.
TEST_F(CrossPromoFixture, AFailedRequestForgetsTheLastConfiguration)
{
    server.Serve("/a.webm", {200, "video-a"});
    ServeConfiguration(Creative("promo/a.webm", server.Base() + "/a.webm", "a"));
    MerrowKit::CrossPromo::Initialise();
    ASSERT_TRUE(Until(Settled));
    ASSERT_TRUE(MerrowKit::CrossPromo::State->Configuration);
    // The server still offers the video, so a run that used the older answer would fetch it and
    // the file would be back.
    fs::remove(cache / "promo" / "a.webm");

    server.Serve("/v1/" + Text(OrvixEngine::Application::get_identifier()) + "/" + MerrowKit::Literals::kCrossPromoServiceId, {503, "busy"});
    log.Clear();
    MerrowKit::CrossPromo::Runner->Run();
    ASSERT_TRUE(Until(Settled));
    EXPECT_TRUE(Logged("The configuration request failed (code 503)"));
    EXPECT_FALSE(MerrowKit::CrossPromo::State->Configuration);
    // Online means that a server answered: 503 leaves it true, while the failed connection in the
    // offline test, with code 0, makes it false.
    EXPECT_TRUE(MerrowKit::CrossPromo::State->Online) << "an HTTP error still counts as online";
    EXPECT_FALSE(fs::exists(cache / "promo" / "a.webm")) << "the older answer's video is not fetched again";
}

// Failed requests come back after 0.2 s, 0.4 s, ... of game time; a success resets the wait, and after the
// tenth retry the runner gives up.
TEST_F(CrossPromoFixture, AFailedRequestIsRetriedWithDoublingWaitsUntilItGivesUp)
{
    const std::string path = "/v1/" + Text(OrvixEngine::Application::get_identifier()) + "/" + MerrowKit::Literals::kCrossPromoServiceId;
    // Counts the configuration requests since the start of the test. Waiting for a count together
    // with Settled tells the runs apart, as Settled alone may still hold from the run before.
    auto asked = [&] {
        size_t n = 0;
        for (const std::string& r : server.Requests())
            n += r.find(path) != std::string::npos;
        return n;
    };
    server.Serve(path, {503, "busy"});
    MerrowKit::CrossPromo::Initialise();
    ASSERT_TRUE(Until([&] { return asked() == 1 && Settled(); }));
    const std::string request = server.Requests().front();
    EXPECT_NE(request.find(std::string(MerrowKit::Literals::kCrossPromoHeaderName) + ": " + MerrowKit::Literals::kCrossPromoHeaderValue),
              std::string::npos);
    Ref<MerrowKit::CrossPromoRunner> runner = MerrowKit::CrossPromo::Runner;
    // The wait is 0.1 s times 2 to the power of the exponent: 0.2 s for 1, 0.4 s for 2, 102.4 s
    // for 10. The exponent goes up when the retry starts, not when the request fails.
    EXPECT_EQ(runner->RetryExponent, 1);
    Seconds(0.19);
    EXPECT_EQ(runner->RetryExponent, 1);
    Seconds(0.02);
    EXPECT_EQ(runner->RetryExponent, 2);
    ASSERT_TRUE(Until([&] { return asked() == 2 && Settled(); }));
    Seconds(0.39);
    EXPECT_EQ(runner->RetryExponent, 2);

    ServeConfiguration("");
    Seconds(0.02);
    ASSERT_TRUE(Until([&] { return asked() == 3 && Settled(); }));
    EXPECT_EQ(runner->RetryExponent, 1) << "a success resets the wait";
    EXPECT_TRUE(MerrowKit::CrossPromo::State->Configuration);

    // The last retry waits 102.4 s; its failure starts no further one.
    server.Serve(path, {503, "busy"});
    // Set by hand to skip the waits in between. The failing run then waits 102.4 s, which the two
    // steps below enclose with 102.3 and 102.5.
    runner->RetryExponent = 10;
    runner->Run();
    ASSERT_TRUE(Until([&] { return asked() == 4 && Settled(); }));
    Seconds(102.3);
    EXPECT_EQ(runner->RetryExponent, 10);
    Seconds(0.2);
    EXPECT_EQ(runner->RetryExponent, 11);
    ASSERT_TRUE(Until([&] { return asked() == 5 && Settled(); }));
    // A further doubling would be 204.8 s, so 1000 s leaves ample time for a retry that must not
    // come.
    Seconds(1000);
    Frames(2);
    EXPECT_EQ(asked(), 5u);
    EXPECT_EQ(runner->RetryExponent, 11);
}

TEST_F(CrossPromoFixture, TheRotationGoesInOrderThenStartsAgain)
{
    MerrowKit::CrossPromo::State = mr::New<MerrowKit::CrossPromoState>();
    fs::create_directories(cache / "p");
    for (const char* name : {"one", "two", "three"})
    {
        Ref<MerrowKit::CrossPromoCreative> c = mr::New<MerrowKit::CrossPromoCreative>();
        c->Video = mr::Str(std::string("p/") + name + ".webm");
        c->Label = mr::Str(name);
        // The files matter though they hold no video: NextCreative passes over a creative whose
        // file is missing.
        std::ofstream(cache / Text(c->Video)) << name;
        MerrowKit::CrossPromo::State->AllCreatives->Add(c);
    }
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i)
        order.push_back(Text(MerrowKit::CrossPromo::State->NextCreative()->Label));
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "one", "two"}));
    // A creative whose video is gone is passed over while others are cached.
    fs::remove(cache / "p" / "three.webm");
    // After five calls the turn is three's. Its file is gone, so the search goes on past the end
    // of the list and comes back to one.
    EXPECT_EQ(Text(MerrowKit::CrossPromo::State->NextCreative()->Label), "one");
}

// Offline, every retry of the runner restores again, and a later answer of the server lists the same
// creatives: each stays in the rotation once, with the server's record.
TEST_F(CrossPromoFixture, EveryRunListsACreativeOnce)
{
    using MerrowKit::CrossPromo;
    CrossPromo::State = mr::New<MerrowKit::CrossPromoState>();
    fs::create_directories(cache / "p");
    for (const std::string video : {"p/one.webm", "p/two.webm"})
    {
        std::ofstream(cache / video) << video;
        PlayerPrefs::SetString(mr::Str(MerrowKit::CreativeCache::RecordKey(data::CacheKeyOf(video))), mr::Str(Creative(video, "http://h.invalid/v", "x")));
    }
    CrossPromo::State->RestoreFromCache();
    CrossPromo::State->RestoreFromCache();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"p/one.webm", "p/two.webm"}));
    Ref<MerrowKit::CrossPromoCreative> restoredTwo = CrossPromo::State->AllCreatives->get_Item(CrossPromo::State->IndexOfVideo(mr::Str("p/two.webm")));

    // The answer repeats p/two, adds p/three and leaves out p/one. The result is the union of
    // three, so a cached creative is not removed for being absent from the answer.
    CrossPromo::State->Configuration = MerrowKit::CrossPromoConfiguration::Parse(
        mr::Str(R"({"creatives":[)" + Creative("p/two.webm", "http://h.invalid/two", "two") + "," + Creative("p/three.webm", "http://h.invalid/three", "three") + "]}"));
    ASSERT_TRUE(CrossPromo::State->Configuration);
    // The listing step runs here without the downloads, so p/three is listed before it has a file.
    CrossPromo::State->KeepUninstalled();
    EXPECT_EQ(Labels(), (std::vector<std::string>{"p/one.webm", "p/three.webm", "p/two.webm"}));
    EXPECT_NE(CrossPromo::State->AllCreatives->get_Item(CrossPromo::State->IndexOfVideo(mr::Str("p/two.webm"))), restoredTwo);
}

TEST_F(CrossPromoFixture, WithoutAPlayerTheGameHearsNothingToShow)
{
    static int s_Nothing;
    s_Nothing = 0;
    ServeConfiguration("");
    StartKit();
    PlayerPrefs::SetString(mr::Str(MerrowKit::Literals::kCohortKey), mr::Str("c1"));
    KitFacade::ShowCrossPromo(nullptr, KitAction::Create([] { ++s_Nothing; }));
    EXPECT_EQ(s_Nothing, 1);
    EXPECT_TRUE(Logged("Nothing to show: No cross-promotion player is enabled."));
    ASSERT_FALSE(host::sdk::EventAnalytics::Get().Tracked().empty());
    EXPECT_EQ(host::sdk::EventAnalytics::Get().Tracked().back().name, MerrowKit::Literals::kCrossPromoErrorEvent);
    // Hiding with no player reports through the same callback that the Show call left behind, so
    // the count goes to 2.
    KitFacade::HideCrossPromo();
    EXPECT_EQ(s_Nothing, 2);
    MerrowKit::CrossPromo::Initialise();
    EXPECT_TRUE(Logged("already initialised"));
}

// A tap: both tracking requests, the promoted game's store page, then the game's click callback with the
// creative before the click reaches analytics.
TEST_F(CrossPromoFixture, AClickTracksOpensTheStoreAndHandsTheGameItsCreative)
{
    // Both statics are written by a lambda without captures. s_Clicked would keep a reference to
    // the creative beyond the test, which is why it is cleared at the end.
    static Ref<MerrowKit::CrossPromoCreative> s_Clicked;
    static size_t s_TrackedBefore;
    s_Clicked = nullptr;
    ServeConfiguration("");
    server.Serve("/click", {200, "ok"});
    server.Serve("/impression", {200, "ok"});
    StartKit();
    PlayerPrefs::SetString(mr::Str(MerrowKit::Literals::kCohortKey), mr::Str("c1"));
    KitFacade::ShowCrossPromo(MerrowKit::CrossPromo::CreativeAction::Create([](Ref<MerrowKit::CrossPromoCreative> c) {
                                  s_Clicked = c;
                                  // The number of events at the moment the game is told. Equal to
                                  // the count before the click, it shows that the click event is
                                  // tracked after the callback.
                                  s_TrackedBefore = host::sdk::EventAnalytics::Get().Tracked().size();
                              }),
                              nullptr);
    Ref<MerrowKit::CrossPromoCreative> creative = OrvixEngine::JsonUtility::FromJsonOf<MerrowKit::CrossPromoCreative>(mr::Str(
        R"({"video":"promo/a.webm","videoUrl":")" + server.Base() + R"(/a.webm","clickUrl":")" + server.Base() + R"(/click","impressionUrl":")" +
        server.Base() + R"(/impression","label":"spring","game":{"appStoreId":9000000001,"name":"Ring Drop"}})"));
    ASSERT_TRUE(creative);
    const size_t trackedAtStart = host::sdk::EventAnalytics::Get().Tracked().size();

    MerrowKit::CrossPromo::ClickCreative(creative);
    EXPECT_EQ(s_Clicked.Get(), creative.Get());
    EXPECT_EQ(s_TrackedBefore, trackedAtStart) << "the game hears the click before analytics";
    ASSERT_FALSE(host::sdk::EventAnalytics::Get().Tracked().empty());
    EXPECT_EQ(host::sdk::EventAnalytics::Get().Tracked().back().name, MerrowKit::Literals::kCrossPromoClickEvent);
    EXPECT_EQ(MerrowKit::SharedNativeAppStore().productId, 9000000001);
    // The two tracking requests need frames to arrive, unlike the callback and the store page,
    // which are checked straight after the call.
    EXPECT_TRUE(Until([&] { return server.Requested("/click") && server.Requested("/impression"); }));

    MerrowKit::SharedNativeAppStore().productViewController.reset();
    MerrowKit::SharedNativeAppStore().productId = 0;
    s_Clicked = nullptr;
}

// Two cached creatives of different sizes, and a player object with the components the players need.
struct CrossPromoPlayerFixture : CrossPromoFixture
{
    Ref<OrvixEngine::GameObject> go;
    Ref<OrvixEngine::Video::VideoPlayer> video;
    Ref<OrvixEngine::UI::RawImage> image;

    static std::string Video(int width, int height)
    {
        webm_fixture::Spec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = 6;
        const std::vector<uint8_t> bytes = webm_fixture::Build(spec);
        return std::string(bytes.begin(), bytes.end());
    }
    void SetUp() override
    {
        CrossPromoFixture::SetUp();
        // The video reader opens its file through the engine's file system.
        if (GetFileSystem() == nullptr)
            CreateFileSystem();
        // The sizes differ in both directions, so the texture's width and height tell which video
        // is on show.
        server.Serve("/a.webm", {200, Video(33, 17)});
        server.Serve("/b.webm", {200, Video(20, 30)});
        ServeConfiguration(Creative("promo/a.webm", server.Base() + "/a.webm", "a") + "," + Creative("promo/b.webm", server.Base() + "/b.webm", "b"));
        MerrowKit::CrossPromo::Initialise();
        ASSERT_TRUE(Until(Settled));
        ASSERT_EQ(MerrowKit::CrossPromo::State->AllCreatives->get_Count(), 2);
        go = mr::New<OrvixEngine::GameObject>(mr::Str("Promo"));
        made.push_back(go);
        // These come before the tests add a player component, which is expected to have its
        // Surface as soon as it is added.
        video = go->AddComponentOf<OrvixEngine::Video::VideoPlayer>();
        image = go->AddComponentOf<OrvixEngine::UI::RawImage>();
        ASSERT_TRUE(OrvixEngine::Object::op_Implicit(video) && OrvixEngine::Object::op_Implicit(image));
        // No decode shader is built here: frames are converted on the processor.
        Native().SetGpuOutput(false);
        Native().SetPlayOnAwake(false);
    }
    void TearDown() override
    {
        // SetUp can stop at a failed assertion before the video player is made, and TearDown still
        // runs. The player is stopped before the playback manager is destroyed.
        if (OrvixEngine::Object::op_Implicit(video))
            video->Stop();
        DestroyPlaybackManager();
        CrossPromoFixture::TearDown();
    }
    ::VideoPlayer& Native() { return *static_cast<::VideoPlayer*>(ScriptingObjectCachedPtr(video.Get())); }
    // Frames with the video's decoding and its player's update until the condition holds.
    bool Playing(const std::function<bool()>& condition)
    {
        // Decoding and the native player's update come ahead of the condition, so each check sees
        // their result.
        return Until([&] {
            UpdateVideoPlaybacks();
            Native().Update();
            return condition();
        });
    }
    int32_t ShownWidth() { return image->get_texture() ? image->get_texture()->get_width() : -1; }
    int32_t ShownHeight() { return image->get_texture() ? image->get_texture()->get_height() : -1; }
    std::string Url() { return Native().GetUrl().c_str(); }
};

TEST_F(CrossPromoPlayerFixture, TheSinglePlayerPlaysOneCreativePerShowAtItsOwnSize)
{
    static std::vector<std::string> s_Shown;
    s_Shown.clear();
    mr::EventAdd(MerrowKit::CrossPromo::Events->Shown, MerrowKit::CrossPromo::CreativeAction::Create([](Ref<MerrowKit::CrossPromoCreative> c) {
        s_Shown.push_back(c ? Text(c->Label) : "null");
    }));
    Ref<OrvixEngine::UI::Text> label = go->AddComponentOf<OrvixEngine::UI::Text>();
    Ref<MerrowKit::CrossPromoSinglePlayer> player = go->AddComponentOf<MerrowKit::CrossPromoSinglePlayer>();
    ASSERT_TRUE(player->Surface);
    EXPECT_FALSE(image->get_enabled()) << "hidden until a video is prepared";
    EXPECT_EQ(MerrowKit::CrossPromo::CurrentPlayer.Get(), player.Get());

    KitFacade::ShowCrossPromo(nullptr, nullptr);
    EXPECT_TRUE(player->Loading);
    KitFacade::ShowCrossPromo(nullptr, nullptr); // while choosing: only visible, no second choice
    ASSERT_TRUE(Playing([&] { return image->get_enabled(); }));
    EXPECT_EQ(Url(), (cache / "promo" / "a.webm").string());
    EXPECT_EQ(Text(label->get_text()), "Game promo/a.webm");
    EXPECT_EQ(ShownWidth(), 33);
    EXPECT_EQ(ShownHeight(), 17);
    EXPECT_EQ(s_Shown, std::vector<std::string>{"promo/a.webm"});

    KitFacade::HideCrossPromo();
    EXPECT_FALSE(image->get_enabled());
    EXPECT_FALSE(player->Visible);
    // With the creative let go, the next Show asks the rotation again and gets b, not a once more.
    EXPECT_FALSE(player->Creative);
    KitFacade::ShowCrossPromo(nullptr, nullptr);
    ASSERT_TRUE(Playing([&] { return image->get_enabled(); }));
    EXPECT_EQ(Url(), (cache / "promo" / "b.webm").string());
    EXPECT_EQ(ShownWidth(), 20) << "the next creative brings its own size";
    EXPECT_EQ(ShownHeight(), 30);
    EXPECT_EQ(s_Shown, (std::vector<std::string>{"promo/a.webm", "promo/b.webm"}));

    // A hide while choosing leaves the player hidden: the chosen creative is not played.
    KitFacade::HideCrossPromo();
    KitFacade::ShowCrossPromo(nullptr, nullptr);
    KitFacade::HideCrossPromo();
    ASSERT_TRUE(Until([&] { return !player->Loading; }));
    Frames(3);
    EXPECT_FALSE(image->get_enabled());
    EXPECT_EQ(s_Shown.size(), 2u);
}

TEST_F(CrossPromoPlayerFixture, TheCyclingPlayerMovesOnAtEachEndAndRetriesWithGrowingWaits)
{
    Ref<MerrowKit::CrossPromoCyclingPlayer> player = go->AddComponentOf<MerrowKit::CrossPromoCyclingPlayer>();
    ASSERT_TRUE(player->Surface);
    // The wait in seconds is 2 to the power of the exponent: 2 s for 1, 4 s for 2. The runner's
    // waits double in the same way but are ten times shorter.
    EXPECT_EQ(player->RetryExponent, 1);
    KitFacade::ShowCrossPromo(nullptr, nullptr);
    ASSERT_TRUE(Playing([&] { return image->get_enabled(); }));
    EXPECT_EQ(Url(), (cache / "promo" / "a.webm").string());
    EXPECT_EQ(ShownWidth(), 33);

    // The video's end, as the engine reports it: the next creative plays.
    OrvixEngine::Video::VideoPlayer::InvokeLoopPointReachedCallback_Internal(video);
    EXPECT_FALSE(image->get_enabled());
    ASSERT_TRUE(Playing([&] { return image->get_enabled() && Url().find("b.webm") != std::string::npos; }));
    EXPECT_EQ(ShownWidth(), 20);
    EXPECT_EQ(ShownHeight(), 30);

    // Nothing left to show (both games installed): the player retries after 2 s, then 4 s, and so on.
    static int s_Nothing;
    s_Nothing = 0;
    // These are the scheme names given to the two creatives in SetUp, so the rotation loses both
    // at its next turn.
    host::Application::SetInstalledURLSchemes({"a", "b"});
    KitFacade::HideCrossPromo();
    KitFacade::ShowCrossPromo(nullptr, KitAction::Create([] { ++s_Nothing; }));
    ASSERT_TRUE(Until([&] { return s_Nothing == 1 && !player->Loading; }));
    EXPECT_FALSE(image->get_enabled());
    EXPECT_EQ(player->RetryExponent, 1);
    Seconds(1.9);
    EXPECT_EQ(player->RetryExponent, 1);
    // 1.9 + 0.2 = 2.1 s, just past the first wait. The callback is called again for the retry that
    // finds nothing, and 4.1 s then passes the second wait of 4 s.
    Seconds(0.2);
    EXPECT_EQ(player->RetryExponent, 2);
    ASSERT_TRUE(Until([&] { return s_Nothing == 2 && !player->Loading; }));
    Seconds(4.1);
    EXPECT_EQ(player->RetryExponent, 3);
    // Hiding resets the waits.
    KitFacade::HideCrossPromo();
    EXPECT_EQ(player->RetryExponent, 1);
}
} // namespace
} // namespace KitTests
