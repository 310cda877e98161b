/*
 * Tests the session service, the connect client, the analytics objects and the settings against a
 * loopback HTTP server, in a sandbox folder and with clocks that a test moves by hand.
 * ConnectTestBase prepares files, preferences and clocks; ConnectClientTest adds the server, two
 * managers and the client; AnalyticsObjectTest adds a running session and an analytics object. A
 * typical client test changes the session state, runs frames with RunUntil until an event line has
 * been posted, and then compares the recorded requests. The wall clock decides sessions and hourly
 * limits, the seconds clock the client's timers; RunUntil advances just the second.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "Host/Platform/Sandbox.h"
#include "Host/Platform/UserDefaults.h"
#include "Modules/Networking/Analytics/OrvixAnalytics.h"
#include "Modules/Networking/Analytics/PerformanceReporting.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Modules/Networking/CloudWebService/CloudServiceHandler.h"
#include "Modules/Networking/Connect/ConnectClient.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Modules/Networking/Connect/ConnectSettings.h"
#include "Modules/Networking/WebRequest/Tests/WebRequestTestSupport.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHTTPServer.h"

using namespace OrvixEngine;
using namespace OrvixEngine::Connect;
using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;
namespace fs = std::filesystem;

namespace
{
::testing::Environment* const s_Objects = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

// The wall clock of the tests, in milliseconds. It stands still until a test adds to it, so time
// spans come out exactly. It is not put back between tests, so they work with differences from the
// present value. Requests under way may read it, hence the atomic.
std::atomic<int64_t> g_WallClock{1800000000000};
int64_t WallClock() { return g_WallClock.load(); }
// Seconds since start-up, carried on from test to test as well. RunUntil adds a quarter of a
// second per frame, and the running-time test sets it outright.
std::atomic<double> g_Seconds{10};
double Seconds(void*) { return g_Seconds.load(); }
// Counted in the wall clock's unit: 30 * kMinute is 1800000, the value of
// kNewSessionAfterMilliseconds.
const int64_t kMinute = 60000;

// A sandbox of our own (preferences, documents) and a settable wall clock.
class ConnectTestBase : public WebRequestTest
{
protected:
    void SetUp() override
    {
        WebRequestTest::SetUp();
        CreateFileSystem();
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array, and the folder's real name is read from it afterwards.
        char pattern[] = "/tmp/orvix-connect-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        ASSERT_TRUE(host::Sandbox::Initialize(m_Root));
        // The standard preferences are shared by the whole process. Without this reset a session
        // id stored by an earlier test could be continued here.
        host::UserDefaults::ResetStandard();
        CloudWebService::SetWallClockSource(&WallClock);
        CloudWebService::SetCloudServiceBaseFolder((m_Root + "/Documents").c_str());
        SetTimeSinceStartupSource(&Seconds);
    }
    void TearDown() override
    {
        // A request still running reads the clock and the files: the requests end first.
        WebRequestTest::TearDown();
        // Withdraws the test's source, so that nothing that runs later in the process reads a
        // clock that stands still.
        SetTimeSinceStartupSource(nullptr);
        CloudWebService::SetCloudServiceBaseFolder("");
        CloudWebService::SetWallClockSource(nullptr);
        host::UserDefaults::ResetStandard();
        fs::remove_all(m_Root);
        DestroyFileSystem();
    }
    std::string m_Root;
};

// The server never answers, so the download started here is still under way when the manager is
// destroyed. Any report of it would show up in the listener's counter.
TEST_F(ConnectTestBase, TheManagerKeepsOneHandlerPerTypeAndItsReferenceOutlivesTheClients)
{
    Server silent([](const Request&) {
        Reply reply;
        reply.silent = true;
        return reply;
    });
    CloudWebServicesManager* manager = ObjectProduce<CloudWebServicesManager>();
    ASSERT_NE(manager, nullptr);
    SetGameManager(kCloudWebServicesManagerSlot, manager);
    CloudWebService::CloudServiceHandler* analytics = manager->GetOrCreateHandler(CloudWebService::kCloudServiceAnalytics);
    ASSERT_NE(analytics, nullptr);
    EXPECT_EQ(manager->GetOrCreateHandler(CloudWebService::kCloudServiceAnalytics), analytics);
    // The unknown type, the count that ends the list of types and a negative value all give null
    // instead of a handler.
    EXPECT_EQ(manager->GetOrCreateHandler(CloudWebService::kCloudServiceUnknown), nullptr);
    EXPECT_EQ(manager->GetOrCreateHandler(CloudWebService::kCloudServiceTypeCount), nullptr);
    EXPECT_EQ(manager->GetOrCreateHandler(static_cast<CloudWebService::CloudServiceType>(-1)), nullptr);

    // The test takes a reference of its own, as a client would. The Release further down gives
    // back this one and leaves the manager's.
    analytics->AddRef();
    // The first Initialize starts the handler; a second one with the same arguments is refused
    // while it runs.
    ASSERT_TRUE(analytics->Initialize("other", 0));
    EXPECT_FALSE(analytics->Initialize("other", 0));
    struct : CloudWebService::ICloudServiceHandlerListener
    {
        void OnConfigDownloaded(const CoreString&, const CoreString&, bool, int32_t) override { ++downloads; }
        void OnConfigRead(const CoreString&, const CoreString&, bool) override {}
        std::atomic<int> downloads{0};
    } reports;
    analytics->SetListener(&reports);
    ASSERT_TRUE(analytics->DownloadFile("config", silent.URL("/config").c_str(), {}, CoreString()));
    // Waits until the server has seen the request. Destroying the manager earlier could test a
    // download that was merely queued, not one that is running.
    ASSERT_TRUE(Pump([&] { manager->Update(); return silent.RequestCount() == 1; }));
    analytics->Release();
    EXPECT_TRUE(analytics->IsStarted()); // the manager's reference keeps it running
    manager->Update();
    // The manager's end releases the last reference: the running download is aborted, never reported.
    DestroyObjectAndFree(manager);
    SetGameManager(kCloudWebServicesManagerSlot, nullptr);
    EXPECT_EQ(reports.downloads.load(), 0);
}

// Records the session notifications.
struct SessionLog
{
    // The registration lasts as long as the object. A log declared inside a loop or after some
    // steps holds just the notifications that come after its declaration, and it leaves no pointer
    // to itself behind in the list.
    SessionLog() { GetSessionStateCallbacks().Register(&Record, this); }
    ~SessionLog() { GetSessionStateCallbacks().Unregister(&Record, this); }
    static void Record(void* self, int32_t state, uint64_t id, uint64_t elapsed)
    {
        static_cast<SessionLog*>(self)->entries.push_back({state, id, elapsed});
    }
    struct Entry
    {
        int32_t state;
        uint64_t id;
        uint64_t elapsed;
    };
    std::vector<Entry> entries;
};

typedef ConnectTestBase SessionTest;

// Takes one session through start, pause, resume and quit with the clock moved by hand, then
// starts a second service that has nothing but the stored preferences to go by.
TEST_F(SessionTest, ThirtyMinutesInTheBackgroundBeginANewSession)
{
    SessionLog log;
    OrvixConnectService service;
    service.SetSessionState(kSessionResumed); // ignored while stopped
    EXPECT_TRUE(log.entries.empty());
    service.SetSessionState(kSessionStarted);
    ASSERT_EQ(log.entries.size(), 1u);
    const uint64_t first = service.GetSessionId();
    EXPECT_NE(first, 0u);
    // The high half of an identifier repeats the low half without its top bit. With a low half of
    // 0x80000001 the high half is 1, and masking the low half gives 1 as well.
    EXPECT_EQ(first >> 32, first & 0x7FFFFFFFu);
    EXPECT_EQ(log.entries[0].elapsed, 0u);

    // Elapsed counts foreground time: 5 minutes up to the first pause, nothing for the 29 spent in
    // the background, 2 more after the return, so 7 at the second pause. The 29 minutes stay below
    // the limit of 30, and the id stays the same.
    struct Step
    {
        int64_t advance;
        SessionState state;
        bool newSession;
        uint64_t elapsed;
    } steps[] = {
        {5 * kMinute, kSessionPaused, false, 5 * kMinute},
        {29 * kMinute, kSessionResumed, false, 5 * kMinute},
        {2 * kMinute, kSessionPaused, false, 7 * kMinute},
        // A quit while paused adds nothing again.
        {10 * kMinute, kSessionStopped, false, 7 * kMinute},
    };
    uint64_t id = first;
    for (const Step& s : steps)
    {
        g_WallClock += s.advance;
        service.SetSessionState(s.state);
        EXPECT_EQ(service.GetSessionId() != id, s.newSession) << s.state;
        EXPECT_EQ(log.entries.back().elapsed, s.elapsed) << s.state;
        // Taken anew after each step, so newSession is judged against the step before and not
        // against the start.
        id = service.GetSessionId();
    }
    // The time is stored as decimal text in milliseconds: 7 minutes are written as 420000.
    EXPECT_STREQ(PlayerPrefsGetString(CoreString("orvix.player_session_elapsed_time"), CoreString()).c_str(),
        std::to_string(7 * kMinute).c_str());

    // A relaunch within the half hour continues the stored session; one after it starts another.
    {
        // The first service still exists but is stopped. The new object begins without an id or a
        // time, so whatever it continues with has come from the preferences.
        OrvixConnectService relaunched;
        // The relaunch falls 10 minutes after the quit and 20 after the last pause, within the
        // half hour by either count.
        g_WallClock += 10 * kMinute;
        relaunched.SetSessionState(kSessionStarted);
        EXPECT_EQ(relaunched.GetSessionId(), first);
        g_WallClock += kMinute;
        // The 7 stored minutes plus the one that has just passed in the foreground. The running
        // period is added at the query, without a state change.
        EXPECT_EQ(relaunched.GetSessionElapsedTime(), 8 * static_cast<uint64_t>(kMinute));
        relaunched.SetSessionState(kSessionPaused);
        // 31 minutes in the background are past the limit, so the resume makes a new id and counts
        // from 0.
        g_WallClock += 31 * kMinute;
        relaunched.SetSessionState(kSessionResumed);
        EXPECT_NE(relaunched.GetSessionId(), first);
        EXPECT_EQ(log.entries.back().elapsed, 0u);
    }
}

// A start reads the stored session back and keeps it only while it has an id, foreground time and a last
// background moment at most half an hour ago.
TEST_F(SessionTest, AStartKeepsTheStoredSessionOnlyWithAnIdTimeAndARecentBackground)
{
    // Each rejected row breaks one of the three conditions. The limit itself still counts as
    // recent: exactly 30 minutes keeps the session, one millisecond more loses it.
    const struct Case
    {
        const char* name;
        uint64_t id, elapsed;
        int64_t backgroundAgo;
        bool kept;
    } cases[] = {
        {"recent", 77, 5000, 29 * kMinute, true},
        {"exactly half an hour", 77, 5000, 30 * kMinute, true},
        {"stale", 77, 5000, 30 * kMinute + 1, false},
        {"never in the background", 77, 0, kMinute, false},
        {"no id", 0, 5000, kMinute, false},
    };
    for (const Case& c : cases)
    {
        // Clears what the service of the row before has written, so that the three values below
        // are the whole stored session.
        host::UserDefaults::ResetStandard();
        PlayerPrefsSetString(CoreString("orvix.player_sessionid"), CoreString(std::to_string(c.id).c_str()));
        PlayerPrefsSetString(CoreString("orvix.player_session_elapsed_time"), CoreString(std::to_string(c.elapsed).c_str()));
        PlayerPrefsSetString(CoreString("orvix.player_session_background_time"),
            CoreString(std::to_string(g_WallClock.load() - c.backgroundAgo).c_str()));
        OrvixConnectService service;
        SessionLog log;
        service.SetSessionState(kSessionStarted);
        ASSERT_EQ(log.entries.size(), 1u) << c.name;
        // A fresh identifier cannot be 77: its high half would be 0 and its low half 77, yet the
        // two must agree but for the top bit. So an id of 77 proves that the stored session was
        // kept.
        EXPECT_EQ(service.GetSessionId() == 77, c.kept) << c.name;
        EXPECT_NE(service.GetSessionId(), 0u) << c.name;
        EXPECT_EQ(log.entries[0].elapsed, c.kept ? c.elapsed : 0u) << c.name;
        // The start writes the id to the preferences whether it was kept or made anew, so the next
        // launch finds the session that is running.
        EXPECT_STREQ(PlayerPrefsGetString(CoreString("orvix.player_sessionid"), CoreString()).c_str(),
            std::to_string(service.GetSessionId()).c_str()) << c.name;
    }
}

// A scene load while resumed reads the stored session back: more than half an hour after the last pause it
// begins a new session, though the application has been in the foreground since.
TEST_F(SessionTest, ASceneLoadLongAfterTheLastPauseBeginsANewSession)
{
    // One time on each side of the half hour: the first keeps the session, the second replaces it.
    for (int64_t sincePause : {10 * kMinute, 31 * kMinute})
    {
        host::UserDefaults::ResetStandard();
        OrvixConnectService service;
        service.SetSessionState(kSessionStarted);
        g_WallClock += kMinute;
        // Pause and resume fall on the same moment. That stores a background time and one minute
        // of foreground time without any time passing in the background.
        service.SetSessionState(kSessionPaused);
        service.SetSessionState(kSessionResumed);
        const uint64_t first = service.GetSessionId();
        g_WallClock += sincePause;
        // Made this late so that it holds nothing but the notification of the scene load.
        SessionLog log;
        // Mode 2 is the load of the first scene. The mode is all this call passes; the scene and
        // its load information are null.
        GetSceneLoadedCallbacks().Invoke(nullptr, nullptr, 2);
        ASSERT_EQ(log.entries.size(), 1u) << sincePause;
        EXPECT_EQ(log.entries[0].state, kSessionStarted);
        const bool kept = sincePause <= 30 * kMinute;
        EXPECT_EQ(service.GetSessionId() == first, kept) << sincePause;
        // A kept session starts from the time stored at the pause, which is one minute. The time
        // spent in the foreground since that pause is not part of the figure. A new session starts
        // from 0.
        EXPECT_EQ(log.entries[0].elapsed, kept ? static_cast<uint64_t>(kMinute) : 0u) << sincePause;
    }
}

// The player's quit and either end of the object clean-up stop the session; a service gone hears none of them.
TEST_F(SessionTest, TheQuitAndTheShutdownListsStopTheSession)
{
    EngineCallbacks& engine = GetEngineCallbacks();
    // Each list gets a service of its own. The second Invoke comes after the service's scope has
    // closed and would call into a destroyed object if the destructor had left its registration in
    // the list.
    for (EngineCallbackList* list : {&engine.beforePlayerShutdown, &engine.beforeObjectCleanup, &engine.afterObjectCleanup})
    {
        {
            OrvixConnectService service;
            service.SetSessionState(kSessionStarted);
            list->Invoke();
            EXPECT_EQ(service.GetState(), kSessionStopped);
        }
        list->Invoke();
    }
}

TEST_F(SessionTest, TheCloudUserIdIsKeptReplacedWhenZeroAndSurvivesDeleteAll)
{
    OrvixConnectService service;
    // A stored id of 32 zeros counts as no id, so the service replaces it. The checks below look
    // for the same length with another text.
    PlayerPrefsSetString(CoreString("orvix.cloud_userid"), CoreString("00000000000000000000000000000000"));
    const std::string id = service.GetCloudUserId().c_str();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(id, "00000000000000000000000000000000");
    service.SetSessionState(kSessionStarted);
    const std::string session = PlayerPrefsGetString(CoreString("orvix.player_sessionid"), CoreString()).c_str();
    // This form of delete-all notifies its listeners. The service holds its values across the wipe
    // and writes them back, so both keys read as before.
    PlayerPrefsDeleteAllNotifying();
    EXPECT_EQ(PlayerPrefsGetString(CoreString("orvix.cloud_userid"), CoreString()).c_str(), id);
    EXPECT_EQ(PlayerPrefsGetString(CoreString("orvix.player_sessionid"), CoreString()).c_str(), session);
}

// What a delete-all writes back: the user id whenever it has text, each number only when it reads non-zero.
TEST_F(SessionTest, DeleteAllWritesBackTheUserIdWithAnyTextAndTheNumbersThatReadNonZero)
{
    OrvixConnectService service;
    // The user id is carried over as text, so "0" survives. The numbers are judged by value: "00"
    // and "0" read as zero and are not written back, which leaves their keys empty, while "17"
    // returns.
    const struct
    {
        const char* key;
        const char* stored;
        const char* after;
    } cases[] = {
        {"orvix.cloud_userid", "0", "0"},
        {"orvix.player_sessionid", "00", ""},
        {"orvix.player_session_elapsed_time", "0", ""},
        {"orvix.player_session_background_time", "17", "17"},
    };
    // The values go in after the service was made, so what is restored has been read at the delete
    // and not at construction.
    for (const auto& c : cases)
        PlayerPrefsSetString(CoreString(c.key), CoreString(c.stored));
    PlayerPrefsDeleteAllNotifying();
    for (const auto& c : cases)
        EXPECT_STREQ(PlayerPrefsGetString(CoreString(c.key), CoreString()).c_str(), c.after) << c.key;
}

// Without a stored id, an older release's stored values give it (the first folder that has the file), else a
// fresh one is made: a UUID's 128 bits in the hash text form, where its version digit stands at 13.
TEST_F(SessionTest, TheCloudUserIdComesFromAnOlderReleasesValuesElseFromANewUUID)
{
    // Player settings may be absent in this process, and then the path has no project id. The test
    // has to build the same folders that the service searches.
    const PlayerSettings* player = GetPlayerSettingsPtr();
    const std::string base = std::string(GetPersistentDataPath().c_str()) + "/Orvix/" + (player ? player->cloudProjectId.c_str() : "");
    const std::string first = base + "/Analytics", second = base + "/Cloud/Analytics";
    // In the first row both files name a user: the first folder wins, and in its file the first of
    // two equal keys. A blank after the colon hides the id in the third row; since that file
    // exists, the second folder is not asked and a fresh id is made.
    struct Case
    {
        const char* firstValues; // null: no file
        const char* secondValues;
        const char* id;          // null: a fresh one
    } cases[] = {
        {"{\"a\":1,\"userid\":\"old-id\",\"userid\":\"later\"}", "{\"userid\":\"other\"}", "old-id"},
        {nullptr, "{\"userid\":\"from-cloud\"}", "from-cloud"},
        {"{\"userid\": \"spaced\"}", "{\"userid\":\"other\"}", nullptr},
        {nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr}, // fresh ones again: the fixed digits are no accident
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        // Removes the files of the row before, which would otherwise answer for a row that has
        // none.
        fs::remove_all(std::string(GetPersistentDataPath().c_str()) + "/Orvix");
        for (auto [folder, text] : {std::pair{first, c.firstValues}, std::pair{second, c.secondValues}})
        {
            if (text == nullptr)
                continue;
            fs::create_directories(folder);
            std::ofstream(folder + "/values") << text;
        }
        // The id found in the row before is in the preferences by now and would be taken ahead of
        // the files.
        host::UserDefaults::ResetStandard();
        OrvixConnectService service;
        const std::string id = service.GetCloudUserId().c_str();
        if (c.id)
            EXPECT_EQ(id, c.id);
        else
        {
            ASSERT_EQ(id.size(), 32u);
            EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
            // Counting hex digits from 0, a random UUID has its version digit 4 at place 12 and
            // its variant digit, one of 8, 9, a and b, at 16. The hash text writes each byte's low
            // digit first, so a byte 0x4c appears as c4 and the two digits move to 13 and 17.
            EXPECT_EQ(id[13], '4') << id;
            EXPECT_NE(std::string("89ab").find(id[17]), std::string::npos) << id;
        }
        EXPECT_EQ(PlayerPrefsGetString(CoreString("orvix.cloud_userid"), CoreString()).c_str(), id);
        // Both calls return the same string object, so the id is settled once and not built anew
        // for each caller.
        EXPECT_EQ(&service.GetCloudUserId(), &service.GetCloudUserId());
    }
    fs::remove_all(std::string(GetPersistentDataPath().c_str()) + "/Orvix");
}

// The first scene (mode 2) and the internal mode 4 start the session, a script's load does not; the player's
// pause and resume pause and resume it.
TEST_F(SessionTest, SceneLoadsAndPausesMoveTheSession)
{
    static_assert(std::has_virtual_destructor_v<OrvixConnectService>);
    // Modes 0 and 1 must leave the service stopped, and the loop leaves them there. The two modes
    // that start it go on to the pause and the resume.
    for (int32_t mode : {0, 1, 2, 4})
    {
        host::UserDefaults::ResetStandard();
        OrvixConnectService service;
        GetSceneLoadedCallbacks().Invoke(nullptr, nullptr, mode);
        const bool starts = mode == 2 || mode == 4;
        EXPECT_EQ(service.GetState(), starts ? kSessionStarted : kSessionStopped) << mode;
        if (!starts)
            continue;
        GetEngineCallbacks().playerPauseChanged.Invoke(true);
        EXPECT_EQ(service.GetState(), kSessionPaused);
        GetEngineCallbacks().playerPauseChanged.Invoke(false);
        EXPECT_EQ(service.GetState(), kSessionResumed);
    }
}

// userid is written though it is empty, while debug_device and deviceid appear once they have a
// value. The session id is larger than 32 bits can hold, so a narrowed number would show in the
// text.
TEST(ConnectHeader, WritesOptionalMembersOnlyWhenSet)
{
    ConnectHeader header;
    header.appid = "local.0123";
    header.sessionid = 5000000000;
    header.sdk_ver = "u1.0";
    EXPECT_STREQ(header.HeaderToJson().c_str(),
        "{\"appid\":\"local.0123\",\"userid\":\"\",\"sessionid\":5000000000,\"platform\":\"iPhonePlayer\",\"platformid\":8,\"sdk_ver\":\"u1.0\"}");
    header.debug_device = true;
    header.deviceid = "D";
    // Puts the same header as an object under the given key, with the outer braces around it.
    EXPECT_STREQ(header.WrapHeader("common").c_str(),
        "{\"common\":{\"appid\":\"local.0123\",\"userid\":\"\",\"sessionid\":5000000000,\"platform\":\"iPhonePlayer\",\"platformid\":8,"
        "\"sdk_ver\":\"u1.0\",\"debug_device\":true,\"deviceid\":\"D\"}}");
}

TEST(PersistentValues, WriteInTheirOrderAndReadBackWhatIsThere)
{
    PersistentValues values;
    // The members are set in another order than they are written in: the expected text has the
    // hash and the installed flag before the versions, as Write decides.
    values.configEtag = "\"e\"";
    values.engineVersion = "2.0";
    values.appVersion = "1.4";
    // 4000000000 does not fit a signed 32-bit number and the 6000000000 below does not fit 32 bits
    // at all. A write or read through a smaller type would change them.
    values.appInfoHash = 4000000000u;
    values.appInstalled = true;
    values.customEventTime = 6000000000ull;
    values.customEventCount = 7;
    JsonTransferWriter writer(kNoTransferInstructionFlags);
    values.Write(writer);
    CoreString text;
    writer.WriteDocument(text, false);
    // The quotes are part of the ETag itself. They are escaped in the JSON text and are back in
    // place after the read.
    EXPECT_STREQ(text.c_str(), "{\"config_etag\":\"\\\"e\\\"\",\"app_info_hash\":4000000000,\"app_installed\":true,\"engine_ver\":\"2.0\","
                               "\"app_ver\":\"1.4\",\"custom_event_time\":6000000000,\"custom_event_count\":7}");

    PersistentValues read;
    JsonTransferReader reader;
    ASSERT_EQ(reader.InitDocument(text.c_str(), kNoTransferInstructionFlags), 0);
    read.Read(reader);
    EXPECT_STREQ(read.configEtag.c_str(), "\"e\"");
    EXPECT_STREQ(read.engineVersion.c_str(), "2.0");
    EXPECT_STREQ(read.appVersion.c_str(), "1.4");
    EXPECT_EQ(read.appInfoHash, 4000000000u);
    EXPECT_TRUE(read.appInstalled);
    EXPECT_EQ(read.customEventTime, 6000000000ull);
    EXPECT_EQ(read.customEventCount, 7u);

    // Missing keys leave the values; a reset clears the etag, hash, flag and counters but keeps the versions.
    JsonTransferReader partial;
    // One key is given: app_ver becomes 1.5, while engine_ver keeps the 2.0 that the first read
    // left there.
    ASSERT_EQ(partial.InitDocument("{\"app_ver\":\"1.5\"}", kNoTransferInstructionFlags), 0);
    read.Read(partial);
    EXPECT_STREQ(read.appVersion.c_str(), "1.5");
    EXPECT_STREQ(read.engineVersion.c_str(), "2.0");
    // Called through a base reference, as code that knows nothing of the derived class would do.
    // Clearing what the derived class adds then depends on the call being virtual.
    BasePersistentValues& base = read;
    base.Reset();
    EXPECT_TRUE(read.configEtag.empty());
    EXPECT_EQ(read.appInfoHash, 0u);
    EXPECT_FALSE(read.appInstalled);
    EXPECT_EQ(read.customEventTime, 0u);
    EXPECT_EQ(read.customEventCount, 0u);
    EXPECT_STREQ(read.appVersion.c_str(), "1.5");
}

// TZ and the state behind tzset belong to the whole process, so the old setting is put back
// afterwards, also when there was none.
TEST(AppRunning, LocalTimeOffsetIsMillisecondsFromLocalTimeToUtc)
{
    const char* saved = getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    struct Zone
    {
        const char* tz;
        int32_t offset;
    };
    // POSIX zone names count hours west of Greenwich.
    // Summer time counts: a zone one hour east of Greenwich keeping summer time all year is two hours ahead.
    for (const Zone& zone : {Zone{"UTC0", 0}, Zone{"XST-2", -7200000}, Zone{"YST5", 18000000}, Zone{"ZST-5:30", -19800000},
             Zone{"XST-1XDT,J1/0,J365/25", -7200000}})
    {
        // The offset is what has to be added to local time to reach UTC. XST-2 is two hours ahead,
        // so 2 * 3600 * 1000 = 7200000 with a minus sign; YST5 is five behind and gives +18000000.
        setenv("TZ", zone.tz, 1);
        tzset();
        EXPECT_EQ(LocalTimeOffsetMilliseconds(), zone.offset) << zone.tz;
    }
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    AppRunningEvent running;
    running.duration = 61;
    running.localTimeOffset = -7200000;
    JsonTransferWriter writer(kNoTransferInstructionFlags);
    running.WriteFields(writer);
    CoreString text;
    writer.WriteDocument(text, false);
    // Nothing has stamped this event, so ts is still 0; the event's own fields follow it.
    EXPECT_STREQ(text.c_str(), "{\"ts\":0,\"duration\":61,\"local_time_offset\":-7200000}");
}

// Looks among the direct children and returns an empty iterator, which is false in a condition,
// when no name matches. A field further down takes one call per level, as with "Array" and its
// "data" below.
TypeTreeIterator ChildNamed(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator child = parent.FirstChild(); child; child = child.Next())
        if (strcmp(child.Name(), name) == 0)
            return child;
    return {};
}

// Gives the stored fields values that differ from their defaults, so that one left out of a
// Transfer comes back different. The values then go through memory into a second object, whose
// type tree and reset are checked after that.
TEST(ConnectSettings, StoreEveryFieldAndResetKeepsTheUrls)
{
    OrvixConnectSettings* settings = ObjectProduce<OrvixConnectSettings>();
    for (BaseConnectSettings* record : settings->subRecords)
        EXPECT_EQ(record->owner, settings);
    EXPECT_TRUE(settings->GetAnalyticsSettings().m_InitializeOnStartup);
    EXPECT_TRUE(settings->GetAdsSettings().m_InitializeOnStartup);
    settings->m_Enabled = settings->m_TestMode = true;
    settings->m_TestEventUrl = "http://e";
    settings->m_TestConfigUrl = "http://c";
    settings->m_TestInitMode = 2;
    settings->m_CrashReportingSettings.m_EventUrl = "http://crash";
    settings->m_CrashReportingSettings.m_NativeEventUrl = "http://native";
    settings->m_CrashReportingSettings.m_Enabled = true;
    settings->m_UnusedSettings.m_Enabled = settings->m_UnusedSettings.m_Second = true;
    OrvixAnalyticsSettings& analytics = settings->GetAnalyticsSettings();
    analytics.m_Enabled = analytics.m_TestMode = true;
    // true is the default here, so false is the value that proves the field was stored.
    analytics.m_InitializeOnStartup = false;
    analytics.m_TestEventUrl = "http://ae";
    analytics.m_TestConfigUrl = "http://ac";
    OrvixAdsSettings& ads = settings->GetAdsSettings();
    ads.m_Enabled = ads.m_TestMode = true;
    ads.m_InitializeOnStartup = false;
    ads.m_GameId = "g1";
    settings->GetPerformanceReportingSettings().m_Enabled = true;

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*settings, bytes));
    OrvixConnectSettings* loaded = ObjectProduce<OrvixConnectSettings>();
    ASSERT_TRUE(ReadValueFromMemory(*loaded, bytes.data(), bytes.size()));
    EXPECT_TRUE(loaded->m_Enabled && loaded->m_TestMode);
    EXPECT_STREQ(loaded->m_TestEventUrl.c_str(), "http://e");
    EXPECT_STREQ(loaded->m_TestConfigUrl.c_str(), "http://c");
    EXPECT_EQ(loaded->m_TestInitMode, 2);
    EXPECT_STREQ(loaded->m_CrashReportingSettings.m_EventUrl.c_str(), "http://crash");
    EXPECT_STREQ(loaded->m_CrashReportingSettings.m_NativeEventUrl.c_str(), "http://native");
    EXPECT_TRUE(loaded->m_CrashReportingSettings.m_Enabled);
    EXPECT_TRUE(loaded->m_UnusedSettings.m_Enabled && loaded->m_UnusedSettings.m_Second);
    EXPECT_TRUE(loaded->GetAnalyticsSettings().m_Enabled && loaded->GetAnalyticsSettings().m_TestMode);
    EXPECT_FALSE(loaded->GetAnalyticsSettings().m_InitializeOnStartup);
    EXPECT_STREQ(loaded->GetAnalyticsSettings().m_TestEventUrl.c_str(), "http://ae");
    EXPECT_STREQ(loaded->GetAnalyticsSettings().m_TestConfigUrl.c_str(), "http://ac");
    EXPECT_TRUE(loaded->GetAdsSettings().m_Enabled && loaded->GetAdsSettings().m_TestMode);
    EXPECT_FALSE(loaded->GetAdsSettings().m_InitializeOnStartup);
    EXPECT_STREQ(loaded->GetAdsSettings().m_GameId.c_str(), "g1");
    EXPECT_TRUE(loaded->GetPerformanceReportingSettings().m_Enabled);

    // Each sub-record is stored under its own class name; strings as "string" over an array of char.
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(*loaded, tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(ChildNamed(root, "m_TestInitMode").Type(), "int");
    EXPECT_STREQ(ChildNamed(root, "m_TestMode").Type(), "bool");
    const TypeTreeIterator url = ChildNamed(root, "m_TestEventUrl");
    ASSERT_TRUE(url);
    EXPECT_STREQ(url.Type(), "string");
    ASSERT_TRUE(ChildNamed(url, "Array"));
    ASSERT_TRUE(ChildNamed(ChildNamed(url, "Array"), "data"));
    EXPECT_STREQ(ChildNamed(ChildNamed(url, "Array"), "data").Type(), "char");
    for (const char* record : {"CrashReportingSettings", "OrvixAnalyticsSettings", "OrvixAdsSettings", "PerformanceReportingSettings"})
    {
        ASSERT_TRUE(ChildNamed(root, record)) << record;
        EXPECT_STREQ(ChildNamed(root, record).Type(), record);
    }

    // The second object is reset, with every text filled. The switches and the ads game id must
    // go, and the URLs must still read as they were loaded.
    loaded->ResetToDefaults();
    EXPECT_FALSE(loaded->m_Enabled || loaded->m_TestMode);
    EXPECT_EQ(loaded->m_TestInitMode, 0);
    EXPECT_STREQ(loaded->m_TestEventUrl.c_str(), "http://e");
    EXPECT_STREQ(loaded->m_TestConfigUrl.c_str(), "http://c");
    EXPECT_FALSE(loaded->m_CrashReportingSettings.m_Enabled);
    EXPECT_STREQ(loaded->m_CrashReportingSettings.m_EventUrl.c_str(), "http://crash");
    EXPECT_FALSE(loaded->m_UnusedSettings.m_Enabled || loaded->m_UnusedSettings.m_Second);
    EXPECT_TRUE(loaded->GetAnalyticsSettings().m_InitializeOnStartup);
    EXPECT_FALSE(loaded->GetAnalyticsSettings().m_Enabled || loaded->GetAnalyticsSettings().m_TestMode);
    EXPECT_STREQ(loaded->GetAnalyticsSettings().m_TestEventUrl.c_str(), "http://ae");
    EXPECT_TRUE(loaded->GetAdsSettings().m_InitializeOnStartup);
    EXPECT_TRUE(loaded->GetAdsSettings().m_GameId.empty());
    EXPECT_FALSE(loaded->GetPerformanceReportingSettings().m_Enabled);
    DestroyObjectAndFree(loaded);
    DestroyObjectAndFree(settings);
}

TEST(ConnectConfig, ReadsWhatIsThereAndKeepsTheRest)
{
    // Without a key the intervals are 60, 120, 120, 300, 600 and 900, the resume timeout is 1800,
    // the protocol -1 and the group size 30. Zeros in the interval list are skipped, and a list of
    // nothing but zeros leaves the default. At most 20 intervals are kept: of the 22 given, 21 and
    // 22 are dropped. A resume timeout of 0 is ignored, and the text "7" is read as a number.
    struct Case
    {
        const char* json;
        std::vector<uint32_t> running;
        int32_t resume;
        int32_t protocol;
        uint32_t inGroup;
    } cases[] = {
        {"{\"connect\":{\"app_running_timeout_in_sec\":[0,0]}}", {60, 120, 120, 300, 600, 900}, 1800, -1, 30},
        {"{\"connect\":{\"app_running_timeout_in_sec\":[0,45],\"protocol_version\":2}}", {45}, 1800, 2, 30},
        {"{\"connect\":{\"app_running_timeout_in_sec\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22]}}",
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 1800, -1, 30},
        {"{\"connect\":{\"session\":{\"resume_timeout_in_sec\":0,\"grouping\":{\"max_num_in_group\":\"7\"}}}}",
            {60, 120, 120, 300, 600, 900}, 1800, -1, 7},
        // Wrong kinds change nothing.
        {"{\"connect\":[1,2]}", {60, 120, 120, 300, 600, 900}, 1800, -1, 30},
        {"{\"connect\":{\"app_running_timeout_in_sec\":\"often\",\"session\":5,\"protocol_version\":3}}",
            {60, 120, 120, 300, 600, 900}, 1800, 3, 30},
        {"{\"connect\":{\"session\":{\"resume_timeout_in_sec\":90,\"grouping\":{\"max_num_in_group\":[]}}}}",
            {60, 120, 120, 300, 600, 900}, 90, -1, 30},
    };
    for (const Case& c : cases)
    {
        // A new object for each row, so what a row leaves out shows the default and not the
        // previous row's value.
        ConnectConfig config;
        JsonTransferReader reader;
        ASSERT_EQ(reader.InitDocument(c.json, kNoTransferInstructionFlags), 0);
        config.Read(reader);
        EXPECT_EQ(config.appRunningTimeoutInSec, c.running) << c.json;
        EXPECT_EQ(config.session.resumeTimeoutInSec, c.resume) << c.json;
        EXPECT_EQ(config.protocolVersion, c.protocol) << c.json;
        EXPECT_EQ(config.session.grouping.maxNumInGroup, c.inGroup) << c.json;
    }
}

TEST(DeviceInfo, GraphicsVersionDropsTheDriverTextWithTheCharacterBeforeIt)
{
    // In "Metal (1.2)" the driver text is found at 7, so the cut runs from 6 to its end and takes
    // the opening bracket along; the closing one stays behind. In "(Mesa 22)" the text is found at
    // 1 and nothing is cut.
    const struct
    {
        const char* version;
        const char* driver;
        const char* reported;
    } cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", "Mesa 22.3.6", "OpenGL ES 3.2"},
        {"Metal (1.2)", "1.2", "Metal )"},
        // Found at 0 or 1, absent, or no driver text: the version stays whole.
        {"Mesa 22 on GL", "Mesa 22", "Mesa 22 on GL"},
        {"(Mesa 22)", "Mesa 22", "(Mesa 22)"},
        {"OpenGL ES 3.0", "Other", "OpenGL ES 3.0"},
        {"OpenGL ES 3.0", "", "OpenGL ES 3.0"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GraphicsVersionWithoutDriver(CoreString(c.version), CoreString(c.driver)).c_str(), c.reported) << c.version;
}

TEST(DeviceInfo, GraphicsMasksKeepTheirFixedBitsAndPackTheCapabilities)
{
    GraphicsCaps caps;
    caps.shaderFeatureBits = 0;
    // Render targets of every format until a device says otherwise.
    memset(caps.renderTextureFormatSupport, 0, sizeof(caps.renderTextureFormatSupport));
    // The second argument is passed through as the graphics API's number: 0 here, 11 in the call
    // below.
    DeviceGraphicsInfo none = DeviceGraphicsInfoFromCaps(caps, 0);
    // Bit 0 is set in both masks even when no format is supported, so an empty device reads as 1
    // and not as 0.
    EXPECT_EQ(none.textureBits, 1u);
    EXPECT_EQ(none.renderTargetBits, 1u);
    EXPECT_EQ(none.flags, 0u);
    EXPECT_EQ(none.infoFlags, 0u);
    EXPECT_EQ(none.shaderLevel, 30u);
    EXPECT_EQ(none.api, 0u);

    caps.textureFormatSupport[kTexFormatETC] = 1;      // the fourth reported format
    caps.textureFormatSupport[kTexFormatBC7] = 1;      // the ninth
    caps.textureFormatSupport[kTexFormatRGB24] = 1;    // not reported
    caps.renderTextureFormatSupport[kRTFormatDepth] = 1;
    caps.renderTextureFormatSupport[kRTFormatBGRA8] = 1; // beyond the eight reported
    caps.hasMSAA = 1;
    caps.hasLinearRendering = 1;
    caps.npotSupport = 2;
    caps.rendererText = "llvmpipe";
    caps.maxTextureSize = 8192;
    caps.maxCubeMapSize = 4096;
    caps.simultaneousRenderTargets = 8;
    caps.copyTextureMask = 0x1F;
    caps.videoMemoryMB = 512.5f;
    DeviceGraphicsInfo g = DeviceGraphicsInfoFromCaps(caps, 11);
    // With bit 0 fixed, the reported formats count from 1: the fourth sets 1 << 4 and the ninth 1
    // << 9, which makes 0x211. RGB24 is supported but leaves no bit.
    EXPECT_EQ(g.textureBits, 1u | 1u << 4 | 1u << 9);
    // The depth format sets bit 2. BGRA8 is switched on as well and must not spill into the mask.
    EXPECT_EQ(g.renderTargetBits, 1u | 1u << 2);
    EXPECT_EQ(g.flags, 1u << 1 | 1u << 9 | 1u << 12);
    EXPECT_EQ(g.infoFlags, 1u << 24 | 1u << 25);
    EXPECT_EQ(g.api, 11u);
    EXPECT_STREQ(g.name.c_str(), "llvmpipe");
    EXPECT_EQ(g.maxTextureSize, 8192);
    EXPECT_EQ(g.maxCubemapSize, 4096);
    EXPECT_EQ(g.renderTargetCount, 8);
    EXPECT_EQ(g.copyTextureSupport, 0x1Fu);
    // 512.5 is cut down to whole megabytes.
    EXPECT_EQ(g.videoMemoryMB, 512u);
    EXPECT_EQ(g.deviceId, 0);
    EXPECT_EQ(g.vendorId, 0);
}

// Modes 1 to 5 have a text. 0, 6 and a negative value give the empty one, so a mode outside the
// range still yields a string that can be written.
TEST(DeviceInfo, InstallModesHaveTheirTexts)
{
    const char* const expected[] = {"", "store", "dev_release", "adhoc", "enterprise", "editor", ""};
    for (int32_t mode = 0; mode <= 6; ++mode)
        EXPECT_STREQ(InstallModeText(mode), expected[mode]) << mode;
    EXPECT_STREQ(InstallModeText(-1), "");
}

// The analytics service on 127.0.0.1: a configuration with small groups, an events endpoint that records.
class AnalyticsServer
{
public:
    AnalyticsServer() : server([this](const Request& r) { return Answer(r); }) {}
    // Just /config gets headers and a body of its own. Any other path, the events endpoint
    // included, is answered with a default Reply, and the tests read what was posted from the
    // server's record.
    Reply Answer(const Request& r)
    {
        Reply reply;
        if (r.path == "/config")
        {
            // The client stores this tag with its values, quotes included, which the first-run
            // test checks.
            reply.headers.push_back({"ETag", "\"c1\""});
            // The small group and the timeout of one second keep events from waiting long. Two
            // custom events an hour are few enough for a test to reach the limit. The prefs hold a
            // whole number, a real one, a flag, a text and a null.
            reply.body = std::string("{\"connect\":{") + (unversioned ? "\"protocol_version\":0," : "") +
                "\"session\":{\"grouping\":{\"max_num_in_group\":0,\"max_timeout_in_sec\":1}}},"
                         "\"analytics\":{\"events\":{\"custom_event\":{\"max_event_per_hour\":2}}},"
                         "\"prefs\":{\"lives\":3,\"speed\":1.5,\"hard\":true,\"name\":\"tower\",\"nothing\":null}}";
        }
        return reply;
    }
    // The "type" of every event line posted so far, in order.
    std::vector<std::string> EventTypes() const
    {
        std::vector<std::string> types;
        for (const Request& r : server.Requests())
        {
            if (r.path != "/v1/events")
                continue;
            std::istringstream lines(r.body);
            std::string line;
            while (std::getline(lines, line))
            {
                // A body holds one JSON object per line, and the common header on its own line
                // does not begin this way. The searched text is 9 characters long, so the type's
                // name starts at 9 and runs to the next quote.
                const size_t at = line.find("{\"type\":\"");
                if (at == 0)
                    types.push_back(line.substr(9, line.find('"', 9) - 9));
            }
        }
        return types;
    }
    // The posted event lines of one type, in order.
    std::vector<std::string> EventLines(const std::string& type, size_t fromRequest = 0) const
    {
        std::vector<std::string> found;
        // The closing quote belongs to the head, so a longer type that merely begins with the same
        // name is not taken for this one.
        const std::string head = "{\"type\":\"" + type + "\"";
        // A copy of the list, since more requests may arrive while this one is being searched.
        const std::vector<Request> requests = server.Requests();
        // fromRequest is a request count taken earlier; a test with several launches passes it to
        // see just the lines of its latest one.
        for (size_t i = fromRequest; i < requests.size(); ++i)
        {
            const Request& r = requests[i];
            if (r.path != "/v1/events")
                continue;
            std::istringstream lines(r.body);
            std::string line;
            while (std::getline(lines, line))
                if (line.rfind(head, 0) == 0)
                    found.push_back(line);
        }
        return found;
    }
    // Asks for events without a versioned "type" and their "msg" wrapper.
    std::atomic<bool> unversioned{false};
    // Declared after the flag that Answer reads, so it is built later and destroyed earlier, and
    // no request can meet a flag that is gone.
    Server server;
};

// The member names of the line's "msg" object, in order.
std::vector<std::string> MessageKeys(const std::string& line)
{
    std::vector<std::string> keys;
    // The reader serves as a check: a line that is not valid JSON gives an empty list. The order
    // of the names is then taken from the text itself.
    JsonTransferReader reader;
    if (reader.InitDocument(line.c_str(), kNoTransferInstructionFlags) != 0)
        return keys;
    const size_t msg = line.find("\"msg\":{");
    if (msg == std::string::npos)
        return keys;
    int depth = 0;
    bool inString = false;
    // msg + 6 is the object's opening brace, so the first step raises depth to 1 and the object's
    // own members lie at that depth. Names inside nested objects lie deeper and are not collected.
    // The scan ends when depth is back at 0.
    for (size_t i = msg + 6; i < line.size(); ++i)
    {
        const char c = line[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
        {
            if (--depth == 0)
                break;
        }
        else if (c == '"')
        {
            // A quoted text is a member name when a colon follows its closing quote; a value is
            // followed by a comma or a bracket.
            const size_t end = line.find('"', i + 1);
            if (depth == 1 && end + 1 < line.size() && line[end + 1] == ':')
                keys.push_back(line.substr(i + 1, end - i - 1));
            i = end;
        }
    }
    return keys;
}

std::atomic<int> g_AdsAsked{0};
// Read at the moment of the query, so a test changes the next answer by pointing it at another
// text.
const char* g_AdsIdentifier = "";
// Answers for the platform: counts the question, hands out the identifier set by the test and
// returns true. A source that returns false means that the platform had no answer.
bool FakeAdvertisingId(EngineAdvertisingRecord& record)
{
    ++g_AdsAsked;
    record.identifier = g_AdsIdentifier;
    record.trackingEnabled = true;
    return true;
}

class ConnectClientTest : public ConnectTestBase
{
protected:
    // Both managers are in their slots before the client is made, and the settings' test mode
    // points it at the loopback server. The client itself starts later, when a test starts the
    // session.
    void SetUp() override
    {
        ConnectTestBase::SetUp();
        m_Cloud = ObjectProduce<CloudWebServicesManager>();
        SetGameManager(kCloudWebServicesManagerSlot, m_Cloud);
        m_Settings = ObjectProduce<OrvixConnectSettings>();
        m_Settings->m_TestMode = true;
        m_Settings->m_TestConfigUrl = analytics.server.URL("/config").c_str();
        m_Settings->m_TestEventUrl = analytics.server.URL("/v1/events").c_str();
        SetGameManager(kOrvixConnectSettingsSlot, m_Settings);
        CreateConnectClient();
    }
    void TearDown() override
    {
        // The client goes first, while the managers it works with still exist.
        DestroyConnectClient();
        DestroyObjectAndFree(m_Cloud);
        DestroyObjectAndFree(m_Settings);
        ConnectTestBase::TearDown();
    }
    // One frame: the client's and the service handlers' steps, then the main-thread callbacks.
    bool RunUntil(const std::function<bool()>& condition)
    {
        return Pump([&] {
            GetConnectClient()->Update();
            m_Cloud->Update();
            // Four frames make a second, so the server's group timeout of one second passes within
            // a few. The wall clock is left alone, and no session or hourly limit can run out
            // while a test waits.
            g_Seconds = g_Seconds + 0.25;
            return condition();
        });
    }
    // Looks at what the server has received, so it turns true when an event has arrived and not
    // when the client has queued it.
    bool HasType(const std::string& type) const
    {
        for (const std::string& t : analytics.EventTypes())
            if (t == type)
                return true;
        return false;
    }

    AnalyticsServer analytics;
    CloudWebServicesManager* m_Cloud = nullptr;
    OrvixConnectSettings* m_Settings = nullptr;
};

// Follows one first launch from end to end, since each part builds on the one before: the
// configuration request, the lifecycle events, the remote settings, the custom events and the
// pause.
TEST_F(ConnectClientTest, TheFirstRunPostsItsConfigurationRequestThenItsLifecycleEventsInOrder)
{
    OrvixConnectClient* client = GetConnectClient();
    EXPECT_FALSE(client->IsConfigDownloaded());
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return client->GetState() == kConnectRunning; }));
    EXPECT_TRUE(client->IsConfigDownloaded());
    // deviceInfo is the last of the three lifecycle events of a first launch, so the other two are
    // there once it has arrived.
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.deviceInfo.v1"); }));

    const std::vector<Request> seen = analytics.server.Requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/config");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
    // A first run has no stored tag to compare with, so the request carries no condition and the
    // server sends the whole configuration.
    EXPECT_FALSE(seen[0].HasHeader("If-None-Match"));
    // The body opens with the common header. Without a cloud project the application id is the
    // local project's, with "local." in front.
    EXPECT_EQ(seen[0].body.rfind("{\"common\":{\"appid\":\"local.", 0), 0u) << seen[0].body;
    EXPECT_NE(seen[0].body.find("\"sessionid\":" + std::to_string(GetConnectService()->GetSessionId())), std::string::npos);
    const std::vector<std::string> first = {"analytics.appStart.v1", "analytics.appInstall.v1", "analytics.deviceInfo.v1"};
    EXPECT_EQ(analytics.EventTypes(), first);
    for (const Request& r : seen)
    {
        if (r.path != "/v1/events")
            continue;
        EXPECT_EQ(r.body.rfind("{\"common\":{\"appid\":", 0), 0u) << r.body;
    }
    EXPECT_STREQ(client->GetValues().configEtag.c_str(), "\"c1\"");
    // kind tells which member holds the value: 0 and 1 a whole and a real number in number, 2 the
    // flag, 3 the text. A null in the prefs has no kind and is not stored.
    RemoteSetting lives, name, nothing;
    ASSERT_TRUE(client->GetRemoteSetting("lives", lives));
    ASSERT_TRUE(client->GetRemoteSetting("name", name));
    EXPECT_EQ(lives.kind, 0);
    EXPECT_EQ(name.kind, 3);
    EXPECT_STREQ(name.text.c_str(), "tower");
    EXPECT_FALSE(client->GetRemoteSetting("nothing", nothing));
    {
        // Every kind the store keeps, the first of two equal keys, and a new delivery replacing the store.
        client->GetConfigListeners().Deliver(CoreString("{\"prefs\":{\"i\":7,\"f\":2.5,\"b\":true,\"s\":\"x\",\"i\":9}}"));
        RemoteSetting i, f, b, str, gone;
        ASSERT_TRUE(client->GetRemoteSetting("i", i) && client->GetRemoteSetting("f", f) && client->GetRemoteSetting("b", b) &&
            client->GetRemoteSetting("s", str));
        EXPECT_EQ(i.kind, 0);
        EXPECT_EQ(i.number, 7);
        EXPECT_EQ(f.kind, 1);
        EXPECT_EQ(f.number, 2.5);
        EXPECT_EQ(b.kind, 2);
        EXPECT_TRUE(b.flag);
        EXPECT_EQ(str.kind, 3);
        EXPECT_STREQ(str.text.c_str(), "x");
        EXPECT_FALSE(client->GetRemoteSetting("lives", gone));
        ASSERT_TRUE(RunUntil([] { return true; }));
    }

    // Custom events through the analytics object, within the configured hour of two.
    Analytics::OrvixAnalytics* analyticsObject = OrvixNew<Analytics::OrvixAnalytics>(kMemCloudService);
    analyticsObject->Start();
    // The configuration already arrived: deliver the cached copy to the new listener.
    CoreString cached;
    ASSERT_TRUE(client->GetHandler()->ReadFile("config", cached));
    client->GetConfigListeners().Deliver(cached);
    EXPECT_EQ(analyticsObject->GetConfig().events.customEvent.maxEventPerHour, 2u);
    Analytics::UserCustomEvent won("won");
    won.AddInt32("level", 3);
    // A parameter name can be used once in an event. The second value is refused and the 3 stays.
    EXPECT_FALSE(won.AddInt32("level", 4));
    EXPECT_EQ(analyticsObject->SendCustomEvent(won), Analytics::kAnalyticsSent);
    EXPECT_EQ(analyticsObject->SendCustomEventByName("again"), Analytics::kAnalyticsSent);
    // Two events have passed in this hour, so the third meets the limit of 2. The first refusal
    // also posts customLimitReached; the fourth event is dropped without another one, as the list
    // of types below shows.
    EXPECT_EQ(analyticsObject->SendCustomEventByName("third"), Analytics::kAnalyticsHourlyLimitReached);
    EXPECT_EQ(analyticsObject->SendCustomEventByName("fourth"), Analytics::kAnalyticsHourlyLimitReached);
    EXPECT_EQ(analyticsObject->SendTransaction("gem", "", false, 1.0), Analytics::kAnalyticsMissingTransactionData);
    // Goes out although the hour's custom events are used up: transactions are not counted against
    // that limit.
    EXPECT_EQ(analyticsObject->SendTransaction("gem", "EUR", true, 0.99), Analytics::kAnalyticsSent);
    g_WallClock += 61 * kMinute;
    // 61 minutes are past the hour that the first custom event opened. customLimitResumed is
    // posted ahead of this event and the count starts again.
    EXPECT_EQ(analyticsObject->SendCustomEventByName("next hour"), Analytics::kAnalyticsSent);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.customLimitResumed.v1"); }));
    std::vector<std::string> later = analytics.EventTypes();
    // The three lifecycle events of the launch were compared above, so the list starts after them.
    later.erase(later.begin(), later.begin() + 3);
    // The running-time reports follow their own clock.
    later.erase(std::remove(later.begin(), later.end(), "analytics.appRunning.v1"), later.end());
    EXPECT_EQ(later, (std::vector<std::string>{"analytics.custom.v1", "analytics.custom.v1", "analytics.customLimitReached.v1",
        "analytics.transaction.v1", "analytics.customLimitResumed.v1", "analytics.custom.v1"}));
    analyticsObject->Release();

    // Going to the background reports the running time and flushes.
    GetConnectService()->SetSessionState(kSessionPaused);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.appRunning.v1"); }));
    EXPECT_EQ(client->GetState(), kConnectPaused);
}

// Back within the same session the client runs on what it has; a new session asks for the configuration
// again and opens with appStart once it is applied.
TEST_F(ConnectClientTest, OnlyANewSessionAsksForTheConfigurationAgainAndSendsAppStart)
{
    OrvixConnectClient* client = GetConnectClient();
    // Nothing has started the client yet, so it has nothing to pause and refuses the move.
    EXPECT_FALSE(client->RequestState(kConnectPaused)) << "not started";
    // Counts requests by path or posted events by type. A comparison adds 0 or 1 to the sum.
    auto count = [&](const char* what, bool path) {
        size_t n = 0;
        if (path)
        {
            for (const Request& r : analytics.server.Requests())
                n += r.path == what;
        }
        else
        {
            for (const std::string& t : analytics.EventTypes())
                n += t == what;
        }
        return n;
    };
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return client->GetState() == kConnectRunning && HasType("analytics.deviceInfo.v1"); }));
    const uint64_t session = GetConnectService()->GetSessionId();
    const size_t asked = count("/config", true);
    EXPECT_FALSE(client->RequestState(kConnectRunning)) << "Running to Running";

    // The client's callback is called directly and not through the service. That lets the test
    // choose the session id and announce a new session without half an hour on the clock.
    client->OnSessionStateChanged(kSessionPaused, session);
    EXPECT_EQ(client->GetState(), kConnectPaused);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.appRunning.v1"); }));
    client->OnSessionStateChanged(kSessionResumed, session);
    EXPECT_EQ(client->GetState(), kConnectRunning) << "same session, configuration in hand";

    client->OnSessionStateChanged(kSessionPaused, session);
    // Another id than the paused one makes this a new session; the state alone is the same as in
    // the resume above.
    client->OnSessionStateChanged(kSessionResumed, session + 1);
    EXPECT_EQ(client->GetState(), kConnectRequestingConfig) << "a new session";
    ASSERT_TRUE(RunUntil([&] { return client->GetState() == kConnectRunning && count("analytics.appStart.v1", false) == 2; }));
    EXPECT_EQ(count("/config", true), asked + 1) << "one request for the new session, none for the return within the old";
    // appInstall belongs to the first run of the application and not to a session, so the second
    // session adds none.
    EXPECT_EQ(count("analytics.appInstall.v1", false), 1u);
    ASSERT_TRUE(RunUntil([&] { return count("analytics.appRunning.v1", false) == 2; })) << "the second pause's report";

    client->OnSessionStateChanged(kSessionStopped, session + 1);
    EXPECT_EQ(client->GetState(), kConnectStopped);
    // The stop gives up the handler. The second stop below finds nothing to do, and Shutdown
    // reports that with false.
    EXPECT_EQ(client->GetHandler(), nullptr);
    client->OnSessionStateChanged(kSessionStopped, session + 1);
    EXPECT_FALSE(client->Shutdown()) << "nothing left to stop";
}

// The running-time reports follow the configured intervals, the last one repeating; the pause adds its own.
TEST_F(ConnectClientTest, RunningTimeIsReportedAtTheConfiguredIntervals)
{
    OrvixConnectClient* client = GetConnectClient();
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return client->GetState() == kConnectRunning && HasType("analytics.deviceInfo.v1"); }));
    // The server's configuration names no intervals, so the defaults are in force.
    ASSERT_EQ(client->GetConfig().appRunningTimeoutInSec, (std::vector<uint32_t>{60, 120, 120, 300, 600, 900}));
    client->SetAppRunningEnabled();
    // A whole second, at least 9 ahead of the clock's present value. The steps below then land
    // exactly on the due times and do not go back behind a frame that has already run.
    const double start = std::floor(g_Seconds.load()) + 10;
    // Seconds after the timer was armed: one report at each of 60, 180, 300, 600, 1200, 2100 and 3000.
    for (double at : {0.0, 59.0, 60.0, 179.0, 180.0, 299.0, 300.0, 599.0, 600.0, 1199.0, 1200.0, 2099.0, 2100.0, 2999.0, 3000.0})
    {
        // The due times are running sums of the intervals: 60, 60 + 120 = 180, 300, 600, 1200 and
        // 2100, then the last interval again for 3000. The time one second before each is tried
        // too, where a report would be early.
        g_Seconds = start + at;
        client->Update();
    }
    GetConnectService()->SetSessionState(kSessionPaused);
    auto reports = [&] {
        const std::vector<std::string> all = analytics.EventTypes();
        return std::count(all.begin(), all.end(), "analytics.appRunning.v1");
    };
    // Waits for at least eight, the seven timed reports and the one of the pause, and then checks
    // that it is exactly eight.
    ASSERT_TRUE(RunUntil([&] { return reports() >= 8; }));
    EXPECT_EQ(reports(), 8);
}

// The analytics object made once the session runs and the configuration arrived, as the manager makes it.
class AnalyticsObjectTest : public ConnectClientTest
{
protected:
    void SetUp() override
    {
        ConnectClientTest::SetUp();
        GetConnectService()->SetSessionState(kSessionStarted);
        // Waits for deviceInfo as well, so the launch's own events are out before the object
        // exists.
        ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->IsConfigDownloaded() && HasType("analytics.deviceInfo.v1"); }));
        object = OrvixNew<Analytics::OrvixAnalytics>(kMemCloudService);
        object->Start();
    }
    void TearDown() override
    {
        // An assertion that fails in SetUp can leave object null, and TearDown runs all the same.
        // The object is released before the client it sends through goes away.
        if (object)
            object->Release();
        ConnectClientTest::TearDown();
    }
    // Hands a configuration straight to the client's listeners, without a request to the server.
    void Deliver(const char* text) { GetConnectClient()->GetConfigListeners().Deliver(CoreString(text)); }
    // The posted "msg" of every custom event with that name.
    std::vector<std::string> CustomMessages(const std::string& name) const
    {
        // Each match is cut to start at its "msg" member, so callers compare the event's content
        // without its type.
        std::vector<std::string> found;
        for (const std::string& line : analytics.EventLines("analytics.custom.v1"))
            if (line.find("\"name\":\"" + name + "\"") != std::string::npos)
                found.push_back(line.substr(line.find("\"msg\":")));
        return found;
    }

    Analytics::OrvixAnalytics* object = nullptr;
};

TEST_F(AnalyticsObjectTest, TheSectionsLimitsAreCheckedNameFirstAndAValueAtItsLimitPasses)
{
    // A text holding an integer and a real number both read as limits; what the section leaves out stays.
    Deliver("{\"analytics\":{\"events\":{\"custom_event\":{\"max_name_size\":\"10\",\"max_num_of_items\":2.9,\"max_total_items_size\":20}}}}");
    const Analytics::CustomEventConfig& limits = object->GetConfig().events.customEvent;
    EXPECT_EQ(limits.maxNameSize, 10u);
    // 2.9 loses its fraction, so a third parameter is one too many.
    EXPECT_EQ(limits.maxNumOfItems, 2u);
    EXPECT_EQ(limits.maxTotalItemsSize, 20u);
    // 100 is the default. The server's configuration says 2, but it was delivered before this
    // object listened.
    EXPECT_EQ(limits.maxEventPerHour, 100u);
    // A parameter costs its name's length plus 8. p1 and p2 cost 10 each, 20 together, which is
    // the limit and passes; the name of 13 letters costs 21 and fails. The second row breaks both
    // the name limit and the parameter count, and its result names the size, so the name is
    // checked first.
    const struct
    {
        const char* name;
        std::vector<const char*> parameters; // each an int64: its name's length + 8
        Analytics::AnalyticsSendResult expected;
    } cases[] = {
        {"0123456789", {}, Analytics::kAnalyticsSent},
        {"0123456789A", {"p1", "p2", "p3"}, Analytics::kAnalyticsSizeLimitExceeded},
        {"few", {"p1", "p2", "p3"}, Analytics::kAnalyticsTooManyParameters},
        {"few", {"p1", "p2"}, Analytics::kAnalyticsSent},
        {"few", {"abcdefghijklm"}, Analytics::kAnalyticsSizeLimitExceeded},
    };
    for (const auto& c : cases)
    {
        Analytics::UserCustomEvent event(c.name);
        for (const char* parameter : c.parameters)
            event.AddInt64(parameter, 1);
        EXPECT_EQ(object->SendCustomEvent(event), c.expected) << c.name << " with " << c.parameters.size();
    }
    // A limit of another kind reads as 0.
    Deliver("{\"analytics\":{\"events\":{\"custom_event\":{\"max_name_size\":true}}}}");
    // With a name limit of 0 a name of one letter is already too long.
    EXPECT_EQ(object->SendCustomEventByName("a"), Analytics::kAnalyticsSizeLimitExceeded);
}

TEST_F(AnalyticsObjectTest, TheEnabledFlagReadsAnyValueByTheReadersRules)
{
    // The rows share one object, so their order matters. A number is true unless it is 0, and a
    // text is true when it spells the word, whatever its case. A section without the key keeps the
    // value from before: the empty one follows null and stays false, while sections that name just
    // limits leave sending on in the other tests.
    const struct
    {
        const char* section;
        bool enabled;
    } cases[] = {
        {"{\"analytics\":{\"enabled\":0}}", false},
        {"{\"analytics\":{\"enabled\":\"TRUE\"}}", true},
        {"{\"analytics\":{\"enabled\":null}}", false},
        {"{\"analytics\":{}}", false},
        {"{\"analytics\":{\"enabled\":1}}", true},
        {"{\"analytics\":{\"enabled\":\"yes\"}}", false},
        {"{\"analytics\":{\"enabled\":true}}", true},
    };
    for (const auto& c : cases)
    {
        Deliver(c.section);
        const Analytics::BaseOrvixAnalytics* base = object;
        EXPECT_EQ(base->IsEnabled(), c.enabled) << c.section;
        const Analytics::AnalyticsSendResult expected = c.enabled ? Analytics::kAnalyticsSent : Analytics::kAnalyticsDisabled;
        // The flag stops custom events and transactions alike, and both say so with the same
        // result.
        EXPECT_EQ(object->SendCustomEventByName("probe"), expected) << c.section;
        EXPECT_EQ(object->SendTransaction("gem", "EUR", false, 1.0), expected) << c.section;
    }
}

TEST_F(AnalyticsObjectTest, ParametersAreWrittenInTheOrderTheyWereAddedByTheirKind)
{
    Analytics::UserCustomEvent event("mixed");
    const char text[] = "ab\0cd";
    // Five bytes with a zero in the middle. The size counts all five, while the JSON text ends at
    // the zero and holds "ab".
    EXPECT_TRUE(event.AddString("zeta", text, 5));
    EXPECT_TRUE(event.AddInt32("alpha", -3));
    // Refused because the name is taken. The 9 is neither written nor counted in the size.
    EXPECT_FALSE(event.AddInt32("alpha", 9));
    EXPECT_TRUE(event.AddUInt32("mid", 4000000000u));
    // The top bit alone is the smallest 64-bit number. It must be written with all its digits and
    // its sign.
    EXPECT_TRUE(event.AddInt64("big", static_cast<int64_t>(uint64_t{1} << 63)));
    EXPECT_TRUE(event.AddDouble("half", 1.5));
    EXPECT_TRUE(event.AddBool("on", true));
    EXPECT_EQ(event.parameterCount, 6u);
    // The parts are name length plus value size: 9 + 9 + 7 + 11 + 12 + 3 = 51.
    EXPECT_EQ(event.totalSize, (4u + 5) + (5 + 4) + (3 + 4) + (3 + 8) + (4 + 8) + (2 + 1)) << "the text counts every byte given, the first value once";
    EXPECT_EQ(object->SendCustomEvent(event), Analytics::kAnalyticsSent);
    EXPECT_EQ(object->SendCustomEventByName("bare"), Analytics::kAnalyticsSent);
    ASSERT_TRUE(RunUntil([&] { return !CustomMessages("mixed").empty() && !CustomMessages("bare").empty(); }));
    const std::string mixed = CustomMessages("mixed")[0];
    EXPECT_NE(mixed.find("\"name\":\"mixed\",\"custom_params\":{\"zeta\":\"ab\",\"alpha\":-3,\"mid\":4000000000,"
                         "\"big\":-9223372036854775808,\"half\":1.5,\"on\":true}"),
        std::string::npos)
        << mixed;
    // The event without parameters was sent last. It has no custom_params member at all, not an
    // empty one.
    EXPECT_EQ(MessageKeys(analytics.EventLines("analytics.custom.v1").back()), (std::vector<std::string>{"ts", "name"}));
}

TEST_F(AnalyticsObjectTest, TheHourlyLimitReportsItsFirstRefusalAndTheDroppedCountWhenTheNextHourBegins)
{
    // A limit of 0 makes each event after the hour's first one a refusal, so two refusals are
    // quickly had.
    Deliver("{\"analytics\":{\"events\":{\"custom_event\":{\"max_event_per_hour\":0}}}}");
    EXPECT_EQ(object->SendCustomEventByName("first"), Analytics::kAnalyticsSent) << "the first event opens the hour";
    g_WallClock += 10 * kMinute;
    EXPECT_EQ(object->SendCustomEventByName("second"), Analytics::kAnalyticsHourlyLimitReached);
    g_WallClock += 5 * kMinute;
    EXPECT_EQ(object->SendCustomEventByName("third"), Analytics::kAnalyticsHourlyLimitReached);
    // Sent in the middle of a used-up hour, and absent from the dropped count checked next, which
    // is 2 for the second and third events.
    EXPECT_EQ(object->SendTransaction("gem", "EUR", true, 0.99), Analytics::kAnalyticsSent);
    EXPECT_EQ(object->GetDroppedEvents(), 2u);
    g_WallClock += 45 * kMinute; // exactly an hour after the first
    // 10 + 5 + 45 minutes make 60: the new hour begins at the 60th minute and not just after it.
    EXPECT_EQ(object->SendCustomEventByName("next"), Analytics::kAnalyticsSent);
    // The 2 has gone into the customLimitResumed event, and counting starts over with the new
    // hour.
    EXPECT_EQ(object->GetDroppedEvents(), 0u);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.customLimitResumed.v1") && !CustomMessages("next").empty(); }));
    const std::vector<std::string> reached = analytics.EventLines("analytics.customLimitReached.v1");
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_NE(reached[0].find("\"limit\":0,\"time_remaining_in_msec\":600000,\"limit_reached_in_msec\":3000000}"), std::string::npos) << reached[0];
    const std::vector<std::string> resumed = analytics.EventLines("analytics.customLimitResumed.v1");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_NE(resumed[0].find("\"dropped_events\":2}"), std::string::npos) << resumed[0];
    // Refused events are lost. They are not kept and sent when the next hour begins.
    EXPECT_TRUE(CustomMessages("second").empty());
    EXPECT_TRUE(CustomMessages("third").empty());
}

TEST_F(AnalyticsObjectTest, AFinishedSceneLoadInTheBuildIsReportedWithItsNameIndexAndTheBuildsSceneCount)
{
    BuildSettings* build = ObjectProduce<BuildSettings>();
    build->m_Scenes.push_back(CoreString("Assets/Scenes/Title.scene"));
    build->m_Scenes.push_back(CoreString("Assets/Scenes/Tower.scene"));
    SetGameManager(kBuildSettingsSlot, build);
    // Scenes in the scene manager's list, as a load makes them; their loads find no level and are abandoned.
    RuntimeScene* inBuild = nullptr;
    RuntimeScene* outside = nullptr;
    // The number after the null pointers is the scene's index in the build: 1 for Tower, the
    // second entry of the list above. -1 marks a scene outside the build, which must not be
    // reported.
    LoadSceneOperation* loads[] = {
        RuntimeSceneManagerCreateLoadOperation("Assets/Scenes/Tower.scene", "no-level", nullptr, nullptr, 1, kSceneLoadAdditive, false, &inBuild),
        RuntimeSceneManagerCreateLoadOperation("Assets/Scenes/Extra.scene", "no-level", nullptr, nullptr, -1, kSceneLoadAdditive, false, &outside),
    };
    ASSERT_NE(loads[0], nullptr);
    ASSERT_NE(loads[1], nullptr);
    AwakeQueue awake;
    // The scene is reported once its load has finished: after what its objects send while they wake.
    GetSceneLoadedCallbacks().Invoke(inBuild, nullptr, kSceneLoadAdditive);
    GetSceneManagerCallbacks().beforeSceneAwake.Invoke(inBuild->GetHandle(), awake, kSceneLoadAdditive);
    // Sent between the two scene callbacks, as an object would from its own awakening. It has to
    // arrive ahead of the scene's report.
    EXPECT_EQ(object->SendCustomEventByName("awake"), Analytics::kAnalyticsSent);
    GetSceneManagerCallbacks().afterSceneAwake.Invoke(inBuild->GetHandle(), awake, kSceneLoadAdditive);
    GetSceneManagerCallbacks().afterSceneAwake.Invoke(outside->GetHandle(), awake, kSceneLoadAdditive);
    // 0 is the handle of no scene here, and nothing may be reported for it.
    GetSceneManagerCallbacks().afterSceneAwake.Invoke(0, awake, kSceneLoadAdditive);
    // Brings both loads to their end before the test gives back its references to them.
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    for (LoadSceneOperation* load : loads)
        load->Release();
    ASSERT_TRUE(RunUntil([&] { return !CustomMessages("orvix.sceneLoad").empty(); }));
    // A marker sent after the report has arrived. Once it is there too, a report for the other
    // scene or for handle 0 would already have shown up in the list.
    object->SendCustomEventByName("after");
    ASSERT_TRUE(RunUntil([&] { return !CustomMessages("after").empty(); }));
    std::vector<std::string> names;
    for (const std::string& line : analytics.EventLines("analytics.custom.v1"))
    {
        // The searched text is 8 characters long, so the name begins right after it and runs to
        // the next quote.
        const size_t at = line.find("\"name\":\"") + 8;
        names.push_back(line.substr(at, line.find('"', at) - at));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"awake", "orvix.sceneLoad", "after"}));
    const std::vector<std::string> loaded = CustomMessages("orvix.sceneLoad");
    ASSERT_EQ(loaded.size(), 1u);
    // level_name is the file's name without folder and extension, level_num its index in the
    // build's list and total_levels the length of that list.
    EXPECT_NE(loaded[0].find("\"custom_params\":{\"level_name\":\"Tower\",\"level_num\":1,\"total_levels\":2}"), std::string::npos) << loaded[0];
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(build);
}

TEST_F(ConnectClientTest, TheQuitSendsAppStopOnceAndTheNextLaunchOnlyAppStart)
{
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.deviceInfo.v1"); }));
    GetConnectService()->SetSessionState(kSessionStopped);
    EXPECT_EQ(GetConnectClient()->GetHandler(), nullptr);

    // The next process: same stored values, same device. The stop event goes out before the quit took
    // effect or from the archive at this start, exactly once either way.
    DestroyConnectClient();
    // The stored values are still in the sandbox, so this client belongs to the same installation.
    // It opens a second session with appStart but has neither an install nor a changed device to
    // report.
    CreateConnectClient();
    GetConnectService()->SetSessionState(kSessionStarted);
    auto sent = [&](const char* type) {
        const std::vector<std::string> all = analytics.EventTypes();
        return std::count(all.begin(), all.end(), type);
    };
    ASSERT_TRUE(RunUntil([&] { return sent("analytics.appStart.v1") == 2 && sent("analytics.appStop.v1") == 1; }))
        << testing::PrintToString(analytics.EventTypes());
    // Waits until the dispatcher has nothing left to send. A second appStop still on its way would
    // have arrived by then, so the counts below are final.
    ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->GetHandler()->GetDispatcher().IsIdle(); }));
    EXPECT_EQ(sent("analytics.appStop.v1"), 1);
    EXPECT_EQ(sent("analytics.appInstall.v1"), 1);
    EXPECT_EQ(sent("analytics.deviceInfo.v1"), 1);
}

// The next launch after the stored values were changed as an update of the application, of the engine or of
// the operating system would leave them.
TEST_F(ConnectClientTest, AnUpdateSinceTheLastRunIsReportedBeforeTheDeviceInfo)
{
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.deviceInfo.v1"); }));
    GetConnectService()->SetSessionState(kSessionStopped);
    // The client has to be gone before the test works on the values file, so that the two do not
    // write it at the same time.
    DestroyConnectClient();
    fs::path stored;
    // Looks for the file by its name, so the test does not depend on the folder the client keeps
    // it in.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_Root))
        if (entry.path().filename() == "values")
            stored = entry.path();
    ASSERT_FALSE(stored.empty());
    // Reads with PersistentValues itself, and so follows the stored format if that changes.
    const auto readStored = [&] {
        std::ifstream in(stored);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PersistentValues values;
        JsonTransferReader reader;
        EXPECT_EQ(reader.InitDocument(text.c_str(), kNoTransferInstructionFlags), 0) << text;
        values.Read(reader);
        return values;
    };
    // What the first run left behind. Each row starts from this copy and alters just the versions
    // it is about.
    const PersistentValues current = readStored();
    EXPECT_TRUE(current.appInstalled);
    EXPECT_STREQ(current.engineVersion.c_str(), GetEngineVersion());
    EXPECT_STREQ(current.appVersion.c_str(), GetBundleVersion().c_str());

    // A null version means that it stays as it is. The members are those expected in the update
    // event; an empty list means that no such event may be sent.
    struct Case
    {
        const char* what;
        const char* engineVersion;
        const char* appVersion;
        std::vector<std::string> members;
    };
    // A bundle that names no version still reports a changed application version, without "app_ver".
    const std::vector<std::string> appVersion = GetBundleVersion().empty() ? std::vector<std::string>{} : std::vector<std::string>{"app_ver"};
    std::vector<std::string> appOnly = {"ts"}, both = {"ts", "orvix_ver"};
    appOnly.insert(appOnly.end(), appVersion.begin(), appVersion.end());
    both.insert(both.end(), appVersion.begin(), appVersion.end());
    const std::vector<Case> cases = {
        {"application", nullptr, "0.0.1-old", appOnly},
        {"engine", "0.0-old", nullptr, {"ts", "orvix_ver"}},
        {"both", "0.0-old", "0.0.1-old", both},
        {"operating system", nullptr, nullptr, {}},
    };
    for (const Case& c : cases)
    {
        PersistentValues changed = current;
        // 0 differs from the real hash, as the last check of the loop confirms, so deviceInfo is
        // sent in each row. In the row of the operating system this is the one change.
        changed.appInfoHash = 0;
        if (c.engineVersion)
            changed.engineVersion = c.engineVersion;
        if (c.appVersion)
            changed.appVersion = c.appVersion;
        JsonTransferWriter writer(kNoTransferInstructionFlags);
        changed.Write(writer);
        CoreString text;
        writer.WriteDocument(text, false);
        std::ofstream(stored, std::ios::trunc) << text.c_str();

        // The server still holds the requests of the rows before. This count marks where the new
        // launch begins.
        const size_t from = analytics.server.Requests().size();
        const size_t infoBefore = analytics.EventLines("analytics.deviceInfo.v1").size();
        CreateConnectClient();
        GetConnectService()->SetSessionState(kSessionStarted);
        ASSERT_TRUE(RunUntil([&] { return analytics.EventLines("analytics.deviceInfo.v1").size() == infoBefore + 1; })) << c.what;
        std::vector<std::string> types;
        // Just these three types are compared. The others, appStart among them, would stand
        // between the two whose neighbourhood is checked below.
        for (const std::string& type : analytics.EventTypes())
            if (type == "analytics.appUpdate.v1" || type == "analytics.deviceInfo.v1" || type == "analytics.appInstall.v1")
                types.push_back(type);
        const std::vector<std::string> update = analytics.EventLines("analytics.appUpdate.v1", from);
        if (c.members.empty())
            EXPECT_TRUE(update.empty()) << c.what;
        else
        {
            ASSERT_EQ(update.size(), 1u) << c.what;
            EXPECT_EQ(MessageKeys(update[0]), c.members) << c.what << ": " << update[0];
            EXPECT_EQ(types.back(), "analytics.deviceInfo.v1") << c.what;
            // The update comes directly before the device description: second to last, with
            // deviceInfo at the end.
            EXPECT_EQ(types[types.size() - 2], "analytics.appUpdate.v1") << c.what;
        }
        EXPECT_TRUE(analytics.EventLines("analytics.appInstall.v1", from).empty()) << c.what;
        GetConnectService()->SetSessionState(kSessionStopped);
        DestroyConnectClient();
        // The launch has written the present versions back, so the same update is not reported a
        // second time.
        const PersistentValues after = readStored();
        EXPECT_STREQ(after.engineVersion.c_str(), GetEngineVersion()) << c.what;
        EXPECT_STREQ(after.appVersion.c_str(), GetBundleVersion().c_str()) << c.what;
        EXPECT_NE(after.appInfoHash, 0u) << c.what;
    }
    // TearDown destroys a client, and the loop has left none.
    CreateConnectClient();
}

TEST_F(ConnectClientTest, PerformanceReportsGoOutOnThePerfChannel)
{
    m_Settings->m_PerformanceReportingSettings.m_Enabled = true;
    PerformanceReportingManager* perf = ObjectProduce<PerformanceReportingManager>();
    SetGameManager(kPerformanceReportingManagerSlot, perf);
    // A start-up as the engine runs it: each step's time is what the start-up event reports.
    static double now = 10.0;
    // The source is a plain function, so the lambda can capture nothing and reads a static
    // variable instead.
    SetTimeSinceStartupSource([](void*) { return now; });
    EngineCallbacks& engine = GetEngineCallbacks();
    engine.managedDomainReady.Invoke();
    engine.managedAssembliesLoaded.Invoke();
    engine.afterEngineInitGraphics.Invoke();
    engine.beforeFirstSceneLoad.Invoke();
    AwakeQueue awake;
    GetSceneManagerCallbacks().beforeSceneAwake.Invoke(1, awake, 2);
    // The first scene's load starts the session, and with it the reporting, which then times the load;
    // the load is finished only once the scene's objects have woken.
    GetSceneLoadedCallbacks().Invoke(nullptr, nullptr, 2);
    // The clock moves between the notice that the scene is loaded and the end of its awakening, so
    // the end of the load has a time of its own.
    now = 12.5;
    GetSceneManagerCallbacks().afterSceneAwake.Invoke(1, awake, 2);
    // Takes the fixed clock away before the wait, in which the client's timers need time that
    // moves on.
    SetTimeSinceStartupSource(nullptr);
    ASSERT_TRUE(RunUntil([&] { return HasType("perf.startupTime.v1"); }));
    std::string startup;
    for (const Request& r : analytics.server.Requests())
        if (const size_t at = r.body.find("{\"type\":\"perf.startupTime.v1\""); at != std::string::npos)
            startup = r.body.substr(at, r.body.find('\n', at) - at);
    for (const char* step : {"\"gfx_done\":", "\"assemblies_done\":", "\"domain_done\":", "\"first_scene\":", "\"scene_init\":"})
        EXPECT_NE(startup.find(step), std::string::npos) << step << " in " << startup;
    // The time since start-up in microseconds, 12.5 * 1000000, and not the 2.5 seconds that the
    // last step took.
    EXPECT_NE(startup.find("\"scene_done\":12500000"), std::string::npos) << startup;
    // Every tenth frame takes 0.1 seconds: 12 slow frames among 108 at 60 a second, enough for
    // dropped frames to appear in the report.
    for (int i = 0; i < 120; ++i)
        perf->AddFrame(i % 10 == 0 ? 0.1f : 1.0f / 60.0f);
    // Frames the player loop's step adds carry the device's draw-call and batch counts.
    TraceGfxDevice device;
    device.GetFrameStats().drawCalls = 200;
    device.GetFrameStats().batches = 50;
    SetRenderThreadGfxDevice(&device);
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    const PlayerLoopStep step = GetPlayerLoopStep(kPlayerLoopPerformanceReportingUpdate);
    // A null step would mean that reporting has no place in the player loop; the assertion stops
    // the test before the call through it.
    ASSERT_NE(step, nullptr);
    for (int i = 0; i < 30; ++i)
        step();
    // The slot and the render thread's pointer are cleared, since the time manager is destroyed
    // here and the device is local to this test.
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
    SetRenderThreadGfxDevice(nullptr);
    // Built while the client pauses, the report waits for the return to the foreground.
    GetConnectService()->SetSessionState(kSessionPaused);
    GetConnectService()->SetSessionState(kSessionResumed);
    ASSERT_TRUE(RunUntil([&] { return HasType("perf.renderingInfo.v1"); }));
    std::string rendering;
    for (const Request& r : analytics.server.Requests())
    {
        const size_t at = r.body.find("{\"type\":\"perf.renderingInfo.v1\"");
        if (at != std::string::npos)
            rendering = r.body.substr(at, r.body.find('\n', at) - at);
    }
    const size_t bins = rendering.find("\"frame_bins\":\"");
    ASSERT_NE(bins, std::string::npos) << rendering;
    // Base64 makes 4 characters of 3 bytes, so 480 / 3 * 4 = 640. The 14 added to bins are the
    // length of the searched text, which ends with the value's opening quote.
    EXPECT_EQ(rendering.find('"', bins + 14) - (bins + 14), 640u); // 480 bytes in Base64
    EXPECT_NE(rendering.find("\"frame_drops\":"), std::string::npos);
    // Reads the number that follows the key and gives 0 when the key is missing, so the checks
    // below then fail with the report in their message.
    const auto count = [&](const char* key) {
        const size_t at = rendering.find(key);
        return at == std::string::npos ? 0ul : std::stoul(rendering.substr(at + strlen(key)));
    };
    // The device gives 200 draw calls and 50 batches per step; the report must come out above half
    // of each.
    EXPECT_GT(count("\"draw_calls\":"), 100ul) << rendering;
    EXPECT_GT(count("\"batches\":"), 25ul) << rendering;
    DestroyObjectAndFree(perf);
}

TEST_F(ConnectClientTest, FrameTimesAreJudgedAgainstTheRateThePlayerRunsAt)
{
    // A vertical-sync count paces the player by the screen (60 Hz without one): every second blank gives
    // 30 frames a second, whose period falls in bin 44; without quality settings the default 60 gives 24.
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->GetLevels().resize(1);
    quality->SetCurrentIndexInternal(0);
    const struct
    {
        int32_t vSyncCount;
        uint32_t targetBin;
    } cases[] = {{2, 44}, {1, 24}, {-1, 24}};
    for (const auto& c : cases)
    {
        quality->GetLevels()[0].vSyncCount = c.vSyncCount;
        // -1 is no real count but this test's mark for a player without quality settings, so the
        // slot is left empty.
        SetGameManager(kQualitySettingsSlot, c.vSyncCount < 0 ? nullptr : quality);
        // The histogram has its target as soon as the manager is made, without a start, so each
        // row needs a manager of its own.
        PerformanceReportingManager* perf = ObjectProduce<PerformanceReportingManager>();
        EXPECT_EQ(perf->GetHistogram().GetTargetBin(), c.targetBin) << c.vSyncCount;
        DestroyObjectAndFree(perf);
    }
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
}

// Scene loads are reported in nanoseconds of their single-precision milliseconds, only for scenes of the
// build; a configuration that switches the reports off also stops the frame histogram.
TEST_F(ConnectClientTest, SceneLoadTimesGoOutForBuildScenesUntilTheConfigurationSwitchesThemOff)
{
    m_Settings->m_PerformanceReportingSettings.m_Enabled = true;
    PerformanceReportingManager* perf = ObjectProduce<PerformanceReportingManager>();
    SetGameManager(kPerformanceReportingManagerSlot, perf);
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->GetState() == kConnectRunning; }));
    // The first number is the scene's index in the build, and -1 says that it is not in it. One
    // report is expected although two timings are given.
    const SceneLoadTiming outside = {-1, 1.0f, 1.0f, 1.0f, 3.0f};
    // Background, integration, a third part and the total, in milliseconds: 12.5 + 2.25 + 0.5 =
    // 15.25. All four are exact in single precision, so the report must say 12500000 for the first
    // without a rounding error.
    const SceneLoadTiming tower = {0, 12.5f, 2.25f, 0.5f, 15.25f};
    GetSceneLoadTimingCallbacks().Invoke(outside, "Loose");
    GetSceneLoadTimingCallbacks().Invoke(tower, "Tower");
    ASSERT_TRUE(RunUntil([&] { return HasType("perf.sceneLoadingTime.v1"); }));
    const std::vector<std::string> lines = analytics.EventLines("perf.sceneLoadingTime.v1");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"scene_name\":\"Tower\",\"scene_index\":0,\"background_time\":12500000,\"integrate_time\":2250000,"
                            "\"ts_integrate_time\":500000,\"total_time\":15250000}"),
        std::string::npos)
        << lines[0];

    GetConnectClient()->GetConfigListeners().Deliver(CoreString("{\"performance\":{\"enabled\":false}}"));
    EXPECT_FALSE(perf->IsEnabled());
    // A frame of half a second gets its bin looked up first. That bin must still be 0 after
    // AddFrame, since a switched-off manager does not count.
    const uint32_t slowBin = perf->GetHistogram().BinOf(0.5f);
    perf->AddFrame(0.5f);
    EXPECT_EQ(perf->GetHistogram().GetBinCounts()[slowBin], 0u);
    SetGameManager(kPerformanceReportingManagerSlot, nullptr);
    DestroyObjectAndFree(perf);
}

// Each pause reports the worst moment so far, without resetting it; a stopped session stops the scene-load
// timings until the next start.
TEST_F(ConnectClientTest, PausesReportTheSameWorstMomentAndAStoppedSessionStopsTheTimings)
{
    m_Settings->m_PerformanceReportingSettings.m_Enabled = true;
    PerformanceReportingManager* perf = ObjectProduce<PerformanceReportingManager>();
    SetGameManager(kPerformanceReportingManagerSlot, perf);
    SceneLoadTimingCallbackList& timings = GetSceneLoadTimingCallbacks();
    // Other code may listen to the timings too, so the test compares with this count and not with
    // 0.
    const uint32_t idle = timings.GetCount();
    GetConnectService()->SetSessionState(kSessionStarted);
    // The manager listens from the start of the session; the configuration has not arrived at this
    // point.
    EXPECT_EQ(timings.GetCount(), idle + 1);
    ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->GetState() == kConnectRunning; }));
    for (int i = 0; i < 120; ++i)
        perf->AddFrame(i % 10 == 0 ? 0.1f : 1.0f / 60.0f);
    // Without a dropped frame there would be no worst moment, and two equal reports would say
    // little.
    ASSERT_GT(perf->GetHistogram().GetMaxDroppedFrames(), 0u);
    // No frame is added between the two pauses, so the reports can differ just if the first one
    // had reset something.
    for (int pause = 0; pause < 2; ++pause)
    {
        GetConnectService()->SetSessionState(kSessionPaused);
        GetConnectService()->SetSessionState(kSessionResumed);
    }
    ASSERT_TRUE(RunUntil([&] { return analytics.EventLines("perf.renderingInfo.v1").size() >= 2; }));
    const std::vector<std::string> lines = analytics.EventLines("perf.renderingInfo.v1");
    ASSERT_EQ(lines.size(), 2u);
    // Compares from the bins to the end of the line and leaves out what stands before them.
    const auto report = [](const std::string& line) { return line.substr(line.find("\"frame_bins\":")); };
    EXPECT_EQ(report(lines[0]), report(lines[1]));

    GetConnectService()->SetSessionState(kSessionStopped);
    EXPECT_EQ(timings.GetCount(), idle);
    GetConnectService()->SetSessionState(kSessionStarted);
    EXPECT_EQ(timings.GetCount(), idle + 1);
    SetGameManager(kPerformanceReportingManagerSlot, nullptr);
    // Destroyed while the session runs. The manager must take its own listener off, or the next
    // timing would reach a freed object.
    DestroyObjectAndFree(perf);
    EXPECT_EQ(timings.GetCount(), idle);
}

// The "performance" section is read as a ConfigValue record, so the record's former member names count too.
TEST_F(ConnectClientTest, ThePerformanceSectionIsReadAsAConfigValueRecord)
{
    // Makes reportingEnabled a former name of enabled in ConfigValue records, so the text below
    // has to switch the reports off through the old name.
    RegisterRenamedField("ConfigValue", "reportingEnabled", "enabled");
    PerformanceReportingManager* perf = ObjectProduce<PerformanceReportingManager>();
    // Started by hand: this test begins no session that would start it.
    perf->Start();
    ASSERT_TRUE(perf->IsEnabled());
    GetConnectClient()->GetConfigListeners().Deliver(CoreString("{\"performance\":{\"reportingEnabled\":false}}"));
    EXPECT_FALSE(perf->IsEnabled());
    DestroyObjectAndFree(perf);
}

TEST_F(ConnectClientTest, WithoutConnectSettingsTheClientNeverStarts)
{
    // The slot is emptied after the client was made, so the client looks for its settings when the
    // session starts. The object still belongs to the fixture, which destroys it in TearDown.
    SetGameManager(kOrvixConnectSettingsSlot, nullptr);
    GetConnectService()->SetSessionState(kSessionStarted);
    EXPECT_EQ(GetConnectClient()->GetState(), kConnectNone);
    EXPECT_EQ(analytics.server.RequestCount(), 0);
}
// The project and build identifiers go out in the 128-bit hash text: each word in order, lowest digit first.
TEST_F(ConnectClientTest, TheHeaderNamesProjectAndBuildInTheHashTextForm)
{
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    // The first word, 0x12345678, is written from its lowest digit up as 87654321 and opens the
    // text; the second becomes 0fedcba9.
    player->productGUID.data[0] = 0x12345678u;
    player->productGUID.data[1] = 0x9abcdef0u;
    player->productGUID.data[2] = 0x0fedcba9u;
    player->productGUID.data[3] = 0x87654321u;
    // Without a cloud project id the application id is formed from the product's own identifier,
    // which is what the appid check below expects.
    player->cloudProjectId = "";
    SetGameManager(kPlayerSettingsSlot, player);
    BuildSettings* build = ObjectProduce<BuildSettings>();
    // Small numbers show the zeros: 1 becomes 10000000 and 0x20 becomes 02000000. Each word keeps
    // its eight digits.
    build->m_BuildGUID.data[0] = 1;
    build->m_BuildGUID.data[1] = 0x20;
    build->m_BuildGUID.data[2] = 0x300;
    build->m_BuildGUID.data[3] = 0xabcd0000u;
    SetGameManager(kBuildSettingsSlot, build);
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->GetState() == kConnectRunning; }));
    const ConnectHeader& header = GetConnectClient()->GetHeader();
    EXPECT_STREQ(header.localprojectid.c_str(), "876543210fedcba99abcdef012345678");
    EXPECT_STREQ(header.appid.c_str(), "local.876543210fedcba99abcdef012345678");
    EXPECT_STREQ(header.build_guid.c_str(), "1000000002000000003000000000dcba");
    // The shell reads the same texts through the client.
    EXPECT_STREQ(GetConnectClient()->GetBuildGuidText().c_str(), "1000000002000000003000000000dcba");
    EXPECT_STREQ(GetConnectClient()->GetDeviceIdText().c_str(), GetVendorIdentifier());
    // The text form of a UUID: 32 digits and 4 hyphens.
    EXPECT_EQ(std::string(GetVendorIdentifier()).size(), 36u);
    const std::string body = analytics.server.Requests().at(0).body;
    EXPECT_NE(body.find("\"localprojectid\":\"876543210fedcba99abcdef012345678\",\"build_guid\":\"1000000002000000003000000000dcba\""),
        std::string::npos)
        << body;
    // The session ends while both managers still exist, so the client's shutdown does not meet
    // destroyed settings.
    GetConnectService()->SetSessionState(kSessionStopped);
    SetGameManager(kBuildSettingsSlot, nullptr);
    SetGameManager(kPlayerSettingsSlot, nullptr);
    DestroyObjectAndFree(build);
    DestroyObjectAndFree(player);
}

TEST_F(ConnectClientTest, DeviceInfoWritesEveryMemberOfTheFullVariantInOrder)
{
    BuildSettings* build = ObjectProduce<BuildSettings>();
    build->m_Version = "7.1";
    build->m_BuildTags.push_back(CoreString("beta"));
    build->m_EnabledVRDevices.push_back(CoreString("cardboard"));
    SetGameManager(kBuildSettingsSlot, build);
    GetConnectService()->SetSessionState(kSessionStarted);
    // xrDeviceInfo follows deviceInfo, so both lines can be read once it has arrived.
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.xrDeviceInfo.v1"); }));
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(build);

    const std::vector<std::string> info = analytics.EventLines("analytics.deviceInfo.v1");
    ASSERT_EQ(info.size(), 1u);
    // Without a VR device its name and model are left out.
    const std::vector<std::string> keys = {"ts", "os_ver", "app_ver", "debug_build", "vr_devices", "build_tags", "ar_plugin_loaded",
        "device_info_hash", "make", "model", "device_name", "cpu", "cpu_count", "cpu_freq", "ram", "vram", "screen", "dpi", "lang",
        "sensors", "flags", "app_name", "app_install_mode", "app_install_store", "app_build_ver", "gfx_device_id",
        "gfx_device_vendor_id", "gfx_name", "gfx_vendor", "gfx_ver", "gfx_driver", "gfx_shader", "gfx_api", "gfx_tex", "gfx_rt",
        "gfx_flags", "max_texture_size", "copy_texture_support", "max_cubemap_size", "render_target_count"};
    EXPECT_EQ(MessageKeys(info[0]), keys) << info[0];
    EXPECT_NE(info[0].find("\"vr_devices\":[\"cardboard\"]"), std::string::npos) << info[0];
    EXPECT_NE(info[0].find("\"app_build_ver\":\"7.1\""), std::string::npos) << info[0];
    EXPECT_NE(info[0].find("\"make\":\"iPhonePlayer\""), std::string::npos) << info[0];
    EXPECT_NE(info[0].find("\"cpu_freq\":0,"), std::string::npos) << "the platform reports no frequency: " << info[0];
    // The fixed bits of "sensors" (1, 2, 7) and "flags" (6, 11, 30, 31) are always there.
    const size_t sensorsAt = info[0].find("\"sensors\":");
    // The quote in front keeps this search from stopping at gfx_flags.
    const size_t flagsAt = info[0].find("\"flags\":");
    const unsigned long sensors = std::stoul(info[0].substr(sensorsAt + 10));
    const unsigned long flags = std::stoul(info[0].substr(flagsAt + 8));
    // Bits 1, 2 and 7 are 2 + 4 + 128 = 0x86. In the same way bits 6, 11, 30 and 31 make
    // 0xC0000840. Other bits may be set as well and are masked out.
    EXPECT_EQ(sensors & 0x86u, 0x86u);
    EXPECT_EQ(flags & 0xC0000840u, 0xC0000840u);
    // The VR list brings an xrDeviceInfo holding only its time stamp: no device answers the queries.
    const std::vector<std::string> xr = analytics.EventLines("analytics.xrDeviceInfo.v1");
    ASSERT_EQ(xr.size(), 1u);
    EXPECT_EQ(MessageKeys(xr[0]), std::vector<std::string>{"ts"}) << xr[0];
}

// The provider belongs to the runtime: gone at its clean-up, made again by the next start.
TEST(AdvertisingIdProvider, IsMadeByTheRuntimeStartAndGoneAtItsCleanUp)
{
    EXPECT_NE(GetAdvertisingIdProvider(), nullptr);
    // The clean-up would take the runtime away from the tests that follow, so it runs in a child
    // process. This style starts the test program anew for the child instead of going on in a fork
    // of a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExecuteRuntimeCleanups();
            const bool gone = GetAdvertisingIdProvider() == nullptr;
            ExecuteRuntimeInitializations();
            fprintf(stderr, "gone %d back %d\n", gone ? 1 : 0, GetAdvertisingIdProvider() ? 1 : 0);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "gone 1 back 1");
}

// Every request asks the platform again, so an identifier the user reset between two requests is the new one.
TEST(AdvertisingIdProvider, EachRequestAsksThePlatformAnew)
{
    struct Listener : IAdsIdListener
    {
        std::vector<std::string> received;
        void OnAdvertisingIdReceived(const CoreString& identifier, bool, const CoreString&) override { received.push_back(identifier.c_str()); }
    } listener;
    // The provider is shared by the whole process, so the source set here has to be withdrawn
    // again before the test ends.
    GetAdvertisingIdProvider()->SetSource(&FakeAdvertisingId);
    g_AdsAsked = 0;
    g_AdsIdentifier = "4F1C-AD";
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&listener));
    g_AdsIdentifier = "77E0-B2";
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&listener));
    GetAdvertisingIdProvider()->SetSource(nullptr);
    EXPECT_EQ(g_AdsAsked.load(), 2);
    // The listener is called once per registration, each time with the identifier in force at that
    // request.
    EXPECT_EQ(listener.received, (std::vector<std::string>{"4F1C-AD", "77E0-B2"}));
}

// A listener whose request the platform could not answer waits, and is answered with the next request's
// identifier, before the listener that made that request.
TEST(AdvertisingIdProvider, ListenersStillWaitingAreAnsweredByTheNextRequest)
{
    std::vector<std::string> calls;
    struct Listener : IAdsIdListener
    {
        Listener(std::vector<std::string>& c, const char* n) : calls(c), name(n) {}
        std::vector<std::string>& calls;
        const char* name;
        void OnAdvertisingIdReceived(const CoreString& identifier, bool, const CoreString& error) override
        {
            calls.push_back(std::string(name) + " " + identifier.c_str() + (error.empty() ? "" : " error"));
        }
    } first(calls, "first"), second(calls, "second");
    // This source has no answer. The registration still returns true: the listener has been
    // accepted and waits.
    GetAdvertisingIdProvider()->SetSource([](EngineAdvertisingRecord&) { return false; });
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&first));
    EXPECT_TRUE(calls.empty());
    GetAdvertisingIdProvider()->SetSource(&FakeAdvertisingId);
    g_AdsIdentifier = "9C2B-01";
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&second));
    GetAdvertisingIdProvider()->SetSource(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 9C2B-01", "second 9C2B-01"}));
}

// A listener that asks again from its callback is answered by its own new request; the listeners of the
// delivery under way are each called once, and after it, not from inside the nested request.
TEST(AdvertisingIdProvider, AListenerAskingAgainFromItsCallbackLeavesTheDeliveryUnderWayIntact)
{
    std::vector<std::string> calls;
    struct Again : IAdsIdListener
    {
        explicit Again(std::vector<std::string>& c) : calls(c) {}
        std::vector<std::string>& calls;
        int received = 0;
        void OnAdvertisingIdReceived(const CoreString&, bool, const CoreString&) override
        {
            // Copied before the nested request, which calls this method again and raises received
            // to 2. The outer call goes on as number 1.
            const int call = ++received;
            calls.push_back("again " + std::to_string(call));
            if (call == 1)
            {
                EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(this));
                calls.push_back("again 1 returned");
            }
        }
    } again(calls);
    struct Once : IAdsIdListener
    {
        explicit Once(std::vector<std::string>& c) : calls(c) {}
        std::vector<std::string>& calls;
        void OnAdvertisingIdReceived(const CoreString&, bool, const CoreString&) override { calls.push_back("once"); }
    } once(calls);
    GetAdvertisingIdProvider()->SetSource([](EngineAdvertisingRecord&) { return false; });
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&again));
    GetAdvertisingIdProvider()->SetSource(&FakeAdvertisingId);
    g_AdsIdentifier = "5D0E-C3";
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(&once));
    // Nothing is left waiting: a later request calls no one of these again.
    EXPECT_TRUE(GetAdvertisingIdProvider()->RegisterListener(nullptr));
    GetAdvertisingIdProvider()->SetSource(nullptr);
    // The request for once answers again first, because it was waiting. Its nested request is
    // answered at once as call 2 and returns, and after that the delivery goes on to once.
    EXPECT_EQ(calls, (std::vector<std::string>{"again 1", "again 2", "again 1 returned", "once"}));
}

TEST_F(ConnectClientTest, TheAdvertisingIdentifierIsSentOnceTheAdsServiceIsEnabled)
{
    GetAdvertisingIdProvider()->SetSource(&FakeAdvertisingId);
    // asked counts the queries to the platform: none while the ads service is off, one when it is
    // on, even if the answer is empty and nothing is sent.
    struct Case
    {
        bool adsEnabled;
        const char* identifier;
        int asked;
        bool sent;
    } cases[] = {
        {false, "4F1C-AD", 0, false},
        // An empty identifier (tracking limited) is never reported.
        {true, "", 1, false},
        {true, "4F1C-AD", 1, true},
    };
    for (const Case& c : cases)
    {
        const size_t from = analytics.server.Requests().size();
        g_AdsAsked = 0;
        g_AdsIdentifier = c.identifier;
        GetAdvertisingIdProvider()->SetSource(&FakeAdvertisingId);
        // Set before the session starts, since the query has already been made when the client
        // reaches its running state.
        m_Settings->m_OrvixAdsSettings.m_Enabled = c.adsEnabled;
        GetConnectService()->SetSessionState(kSessionStarted);
        ASSERT_TRUE(RunUntil([&] { return GetConnectClient()->GetState() == kConnectRunning; })) << c.identifier;
        EXPECT_EQ(g_AdsAsked.load(), c.asked) << c.adsEnabled << c.identifier;
        // Going to the background flushes what waited for the next group, the advertising variant among it.
        GetConnectService()->SetSessionState(kSessionPaused);
        ASSERT_TRUE(RunUntil([&] { return !analytics.EventLines("analytics.appRunning.v1", from).empty(); }));
        std::vector<std::string> ads;
        // The advertising identifier travels in a deviceInfo event too; the adsid member tells
        // that variant from the full description.
        for (const std::string& line : analytics.EventLines("analytics.deviceInfo.v1", from))
            if (line.find("\"adsid\"") != std::string::npos)
                ads.push_back(line);
        ASSERT_EQ(ads.size(), c.sent ? 1u : 0u) << c.adsEnabled << c.identifier;
        if (c.sent)
        {
            EXPECT_EQ(MessageKeys(ads[0]), (std::vector<std::string>{"ts", "adsid", "ads_tracking"})) << ads[0];
            EXPECT_NE(ads[0].find("\"adsid\":\"4F1C-AD\",\"ads_tracking\":true"), std::string::npos) << ads[0];
        }
        GetConnectService()->SetSessionState(kSessionStopped);
        // A new client for the next row, so that no queued event or answer is carried over. The
        // last round leaves one for TearDown.
        DestroyConnectClient();
        CreateConnectClient();
    }
    GetAdvertisingIdProvider()->SetSource(nullptr);
}
} // namespace

namespace
{
// A headset as the analytics client sees it: fixed answers and the three change lists.
struct FakeVRDevice : IVRDevice
{
    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return false; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
    bool IsActive() const override { return active; }
    const char* GetDeviceName() const override { return "headset"; }
    const char* GetDeviceModel() const override { return "HMD 2"; }
    float GetRefreshRate() const override { return 90.0f; }
    float GetFieldOfView() const override { return 100.0f; }
    float GetRenderScale() const override { return 1.25f; }
    // 0 on purpose different from a missing value: the test expects an aspect ratio of 0 to be
    // written.
    float GetAspect() const override { return 0.0f; }
    // Selector 0 is the one with an answer and ends up as the play area's dimension. The others
    // give a zero vector, which the client leaves out.
    Vector3f GetDeviceInfoVector(int32_t selector) override { return selector == 0 ? Vector3f(3, 0, 4) : Vector3f(); }
    void FillDeviceInfoList(int32_t selector, std::vector<Vector3f>& list) override
    {
        if (selector == 0)
            list = {Vector3f(-1, 0, -2), Vector3f(1, 0, 2)};
    }
    // The three lists are members of the device, so the device must outlive the callbacks that the
    // client registers in them.
    VRDisplayChangedListeners* GetDisplayChangedListeners() override { return &presence; }
    VRAspectChangedListeners* GetAspectChangedListeners() override { return &aspect; }
    VRControllerNamesListeners* GetControllerNamesListeners() override { return &controllers; }

    VRDisplayChangedListeners presence;
    VRAspectChangedListeners aspect;
    VRControllerNamesListeners controllers;
    bool active = true;
};

// Returns the text between the quotes as it stands, without undoing escapes. A missing member
// gives an empty string.
std::string StringMember(const std::string& line, const std::string& key)
{
    const std::string head = "\"" + key + "\":\"";
    const size_t at = line.find(head);
    return at == std::string::npos ? std::string() : line.substr(at + head.size(), line.find('"', at + head.size()) - at - head.size());
}

TEST_F(ConnectClientTest, AVRDeviceDescribesItselfAndReportsItsChangesAsDeviceStatus)
{
    FakeVRDevice headset;
    // Set before the session starts, because the description is built and sent during the start.
    SetVRDevice(&headset);
    BuildSettings* build = ObjectProduce<BuildSettings>();
    build->m_EnabledVRDevices.push_back(CoreString("headset"));
    SetGameManager(kBuildSettingsSlot, build);
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.xrDeviceInfo.v1"); }));

    const std::vector<std::string> info = analytics.EventLines("analytics.deviceInfo.v1");
    ASSERT_EQ(info.size(), 1u);
    const std::vector<std::string> keys = MessageKeys(info[0]);
    ASSERT_GE(keys.size(), 6u);
    // Without a headset debug_build is followed directly by vr_devices; with one, its name and
    // model stand between them.
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 3, keys.begin() + 6),
        (std::vector<std::string>{"debug_build", "vr_device_name", "vr_device_model"}));
    EXPECT_NE(info[0].find("\"vr_device_name\":\"headset\",\"vr_device_model\":\"HMD 2\""), std::string::npos) << info[0];
    // Another headset is another description: the name and model are part of the change hash.
    const uint32_t hash = DeviceInfoHash(StringMember(info[0], "os_ver").c_str(), StringMember(info[0], "app_ver").c_str(),
        GetEngineVersion(), info[0].find("\"debug_build\":true") != std::string::npos, "headset", "HMD 2");
    // The hash is computed again from the values the event itself carries. The comma after the
    // number keeps a longer number with the same first digits from matching.
    EXPECT_NE(info[0].find("\"device_info_hash\":" + std::to_string(hash) + ","), std::string::npos) << info[0];

    const std::vector<std::string> xr = analytics.EventLines("analytics.xrDeviceInfo.v1");
    ASSERT_EQ(xr.size(), 1u);
    // The tracked area is all zero and has no outline, so it is left out; an aspect ratio of 0 is written.
    EXPECT_EQ(MessageKeys(xr[0]), (std::vector<std::string>{"ts", "xr_device_name", "xr_device_model", "vr_refresh_rate",
                                      "vr_play_area_dimension", "vr_play_area_geometry", "vr_render_scale", "vr_aspectratio",
                                      "vr_field_of_view"}))
        << xr[0];
    EXPECT_NE(xr[0].find("\"vr_play_area_dimension\":{\"x\":3"), std::string::npos) << xr[0];
    EXPECT_NE(xr[0].find("\"vr_play_area_geometry\":[{\"x\":-1"), std::string::npos) << xr[0];
    EXPECT_NE(xr[0].find("\"vr_render_scale\":1.25"), std::string::npos) << xr[0];

    // Marks the requests sent so far, so that just the status events after this point are counted.
    const size_t from = analytics.server.Requests().size();
    headset.presence.Invoke(1);
    headset.aspect.Invoke(1.5f);
    headset.controllers.Invoke(std::vector<std::string>{"Left Hand", "Right Hand"});
    // Not sent at once: going to the background flushes them.
    GetConnectService()->SetSessionState(kSessionPaused);
    ASSERT_TRUE(RunUntil([&] { return analytics.EventLines("analytics.deviceStatus.v1", from).size() == 3; }));
    const std::vector<std::string> status = analytics.EventLines("analytics.deviceStatus.v1", from);
    // A status event carries its one changed value first and the time stamp after it, the other
    // way round than the events above.
    EXPECT_EQ(MessageKeys(status[0]), (std::vector<std::string>{"vr_user_presence", "ts"})) << status[0];
    EXPECT_NE(status[0].find("\"vr_user_presence\":1,"), std::string::npos) << status[0];
    EXPECT_NE(status[1].find("\"vr_aspect_ratio\":1.5,"), std::string::npos) << status[1];
    EXPECT_NE(status[2].find("\"vr_active_controllers\":[\"Left Hand\",\"Right Hand\"],"), std::string::npos) << status[2];

    // Shutting the client down takes its callbacks off the device.
    GetConnectService()->SetSessionState(kSessionStopped);
    // If a callback were left in a list, a later change of the headset would reach a client that
    // has shut down.
    EXPECT_TRUE(headset.presence.IsEmpty() && headset.aspect.IsEmpty() && headset.controllers.IsEmpty());
    // The headset is local to this test, so the pointer to it is withdrawn before it goes out of
    // scope.
    SetVRDevice(nullptr);
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(build);
}
// A headset loaded but not running: nothing of it is described, and the hash is that of no headset.
TEST_F(ConnectClientTest, AnInactiveVRDeviceGivesNoNameModelOrRefreshRate)
{
    FakeVRDevice headset;
    // Everything else about the headset stays the same, so differences from the test above come
    // from this flag.
    headset.active = false;
    SetVRDevice(&headset);
    BuildSettings* build = ObjectProduce<BuildSettings>();
    build->m_EnabledVRDevices.push_back(CoreString("headset"));
    SetGameManager(kBuildSettingsSlot, build);
    GetConnectService()->SetSessionState(kSessionStarted);
    // The event is still sent, as the build lists a VR device whether or not one is running.
    ASSERT_TRUE(RunUntil([&] { return HasType("analytics.xrDeviceInfo.v1"); }));

    const std::vector<std::string> info = analytics.EventLines("analytics.deviceInfo.v1");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].find("\"vr_device_name\""), std::string::npos) << info[0];
    EXPECT_EQ(info[0].find("\"vr_device_model\""), std::string::npos) << info[0];
    // Computed with an empty name and model, so an inactive headset does not count as a change of
    // the device.
    const uint32_t hash = DeviceInfoHash(StringMember(info[0], "os_ver").c_str(), StringMember(info[0], "app_ver").c_str(),
        GetEngineVersion(), info[0].find("\"debug_build\":true") != std::string::npos, "", "");
    EXPECT_NE(info[0].find("\"device_info_hash\":" + std::to_string(hash) + ","), std::string::npos) << info[0];
    const std::vector<std::string> xr = analytics.EventLines("analytics.xrDeviceInfo.v1");
    ASSERT_EQ(xr.size(), 1u);
    // The refresh rate is missing along with the name and model. The play area, render scale,
    // aspect ratio and field of view are still asked for and written.
    EXPECT_EQ(MessageKeys(xr[0]), (std::vector<std::string>{"ts", "vr_play_area_dimension", "vr_play_area_geometry",
                                      "vr_render_scale", "vr_aspectratio", "vr_field_of_view"}))
        << xr[0];

    GetConnectService()->SetSessionState(kSessionStopped);
    SetVRDevice(nullptr);
    SetGameManager(kBuildSettingsSlot, nullptr);
    DestroyObjectAndFree(build);
}
// Unversioned events carry their fields beside "type"; a status change must not lose it.
TEST_F(ConnectClientTest, AnUnversionedDeviceStatusKeepsItsType)
{
    // Set before the session starts, since the answer to the configuration request decides how
    // events are written.
    analytics.unversioned = true;
    FakeVRDevice headset;
    SetVRDevice(&headset);
    // Unversioned events are posted as one object holding the header and an "events" array.
    const auto posted = [&](const std::string& type) {
        // Cuts the event out from its type to the first closing brace. That is enough here, where
        // the checks ask whether it was posted and how it begins.
        const std::string head = "{\"type\":\"" + type + "\"";
        for (const Request& r : analytics.server.Requests())
            if (const size_t at = r.body.find(head); at != std::string::npos)
                return r.body.substr(at, r.body.find('}', at) + 1 - at);
        return std::string();
    };
    GetConnectService()->SetSessionState(kSessionStarted);
    ASSERT_TRUE(RunUntil([&] { return !posted("deviceInfo").empty(); }));
    // With version 0 the types are written without prefix and version: deviceInfo instead of
    // analytics.deviceInfo.v1.
    EXPECT_EQ(GetConnectClient()->GetProtocolVersion(), 0u);
    headset.presence.Invoke(1);
    GetConnectService()->SetSessionState(kSessionPaused);
    ASSERT_TRUE(RunUntil([&] { return !posted("deviceStatus").empty(); }));
    // Finding the text at position 0 means that the event begins with it: the type first, then the
    // changed value, then the time stamp.
    EXPECT_EQ(posted("deviceStatus").rfind("{\"type\":\"deviceStatus\",\"vr_user_presence\":1,\"ts\":", 0), 0u) << posted("deviceStatus");
    GetConnectService()->SetSessionState(kSessionStopped);
    SetVRDevice(nullptr);
}
} // namespace
