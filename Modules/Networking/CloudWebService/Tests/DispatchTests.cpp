/*
 * Runs the cloud service handler against a real HTTP server on the loopback address and checks the
 * requests that arrive, the files that remain and the reports a listener gets. Events pass from
 * the producer through an archived block to the dispatcher, which makes progress when the test
 * calls Update, mostly from inside a Pump loop. Waiting times follow a clock that the tests move
 * by hand, while requests and jobs run on other threads, so shared state is atomic or locked. The
 * last part tests the job scheduler alone, using a gate that holds its worker at a known point.
 */
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Modules/Networking/CloudWebService/CloudServiceHandler.h"
#include "Modules/Networking/WebRequest/Tests/WebRequestTestSupport.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHTTPServer.h"
#include "Testing/TestFixtures.h"

using namespace OrvixEngine::CloudWebService;
using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;
namespace fs = std::filesystem;

namespace
{
// Atomic because requests and jobs read the clock from other threads. It is not set back between
// tests, so the tests move it by differences and do not rely on absolute times.
std::atomic<double> g_Seconds{100};
double Seconds(void*) { return g_Seconds.load(); }

// Answers the events endpoints with the statuses queued by the test (200 once they run out).
class EventServer
{
public:
    EventServer() : server([this](const Request& r) { return Answer(r); }) {}
    Reply Answer(const Request&)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The request is counted before it waits, so WaitForEntered also sees one that is being
        // held.
        ++m_Entered;
        m_Changed.notify_all();
        // The wait gives up the lock, which lets the test call Hold and Queue while a request is
        // parked here.
        m_Changed.wait(lock, [this] { return !m_Held; });
        Reply reply;
        if (!statuses.empty())
        {
            reply.status = statuses.front();
            statuses.erase(statuses.begin());
        }
        return reply;
    }
    void Queue(std::vector<std::string> s)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The new list replaces whatever statuses were left from before.
        statuses = std::move(s);
    }
    // While held, requests wait unanswered; WaitForEntered tells when one has arrived.
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Held = held;
        m_Changed.notify_all();
    }
    bool WaitForEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // The limit turns a request that never comes into a false result instead of a test that
        // hangs.
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_Entered >= count; });
    }
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Held = false;
    int m_Entered = 0;
    std::vector<std::string> statuses;
    // Declared last, so the lock and the lists its callback uses exist before the server can
    // answer and outlive it when the object is destroyed.
    Server server;
};

class DispatchTest : public WebRequestTest
{
protected:
    void SetUp() override
    {
        WebRequestTest::SetUp();
        CreateFileSystem();
        m_Base = fs::temp_directory_path() / ("orvix-dispatch-" + std::to_string(getpid()));
        fs::remove_all(m_Base);
        // The base folder and the clock are in place before Initialize, which creates the service
        // and archive folders below that base.
        SetCloudServiceBaseFolder(m_Base.c_str());
        SetTimeSinceStartupSource(&Seconds);
        ASSERT_TRUE(handler.Initialize("project", 0));
        // Plain events go to the first address and new-protocol events to the second. Events sent
        // alone use neither.
        config.formatOneUrl = events.server.URL("/v0/events").c_str();
        config.formatTwoUrl = events.server.URL("/v1/events").c_str();
        config.retrySeconds = {5, 10, 30};
    }
    void TearDown() override
    {
        // A request still held would never get its answer, so the gate opens before anything waits
        // for requests to end.
        events.Hold(false);
        handler.Shutdown();
        // A request still running reads the clock and the files: the requests end first.
        WebRequestTest::TearDown();
        SetTimeSinceStartupSource(nullptr);
        SetCloudServiceBaseFolder("");
        fs::remove_all(m_Base);
        DestroyFileSystem();
    }
    // Works like the producer fixture's helper, but goes through the handler, whose real scheduler
    // does the work on its own thread.
    void Queue(const std::string& text, uint32_t flags = 0, uint32_t kind = kCloudEventPlain)
    {
        CloudEventRecord* r = CloudEventRecord::Create();
        r->text = text.c_str();
        r->flags = flags;
        r->kind = kind;
        EXPECT_TRUE(handler.QueueEvent(r));
        r->Release();
    }
    bool WaitForRequests(int count)
    {
        // Update is called on every round because the dispatcher advances there. The count covers
        // the whole test, so later waits have to include the earlier requests.
        return Pump([&] { handler.Update(); return events.server.RequestCount() >= count; });
    }
    bool WaitUntilIdle()
    {
        return Pump([&] {
            handler.Update();
            // An idle dispatcher is not enough: it is also idle while a folder it has not taken
            // yet sits in the archive. An empty archive shows that every block was delivered or
            // dropped.
            return handler.GetDispatcher().IsIdle() && fs::is_empty(fs::path(handler.GetArchiveFolder().c_str()));
        });
    }
    void CopyFixture(const char* name)
    {
        fs::copy(fs::path(TestFixturePath(ORVIX_TEST_FIXTURES, "ArchivedEvents")) / name,
            fs::path(handler.GetArchiveFolder().c_str()) / name);
    }

    EventServer events;
    CloudServiceHandler handler{kCloudServiceAnalytics};
    DispatchConfig config;
    fs::path m_Base;
};

TEST_F(DispatchTest, ABlockGoesOutInBatchesAndItsFolderGoesWhenDelivered)
{
    // Five events in batches of two make three requests with 2, 2 and 1 events.
    config.maxEventsPerRequest = 2;
    ASSERT_TRUE(handler.StartDispatch(config, {{CoreString("debug_device"), CoreString("true")}}));
    ASSERT_TRUE(handler.StartProducer("{\"appid\":\"a\"}", 300, 300));
    for (int i = 0; i < 4; ++i)
        Queue("{\"n\":" + std::to_string(i) + "}");
    Queue("{\"n\":4}", kEventFlagCompleteBlock);
    ASSERT_TRUE(WaitForRequests(3));
    ASSERT_TRUE(WaitUntilIdle());
    const std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    const char* counts[] = {"2", "2", "1"};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].path, "/v0/events");
        EXPECT_EQ(seen[i].Header("event_count"), counts[i]);
        // The header counts attempts starting from 1, so "1" on every request means that no batch
        // was sent twice.
        EXPECT_EQ(seen[i].Header("data_retry_count"), "1");
        EXPECT_EQ(seen[i].Header("debug_device"), "true");
        EXPECT_EQ(seen[i].Header("Content-Type"), "application/json");
        // The block id is computed from the body, so the test can work out the expected value from
        // what the server received.
        EXPECT_EQ(seen[i].Header("data_block_id"), DataBlockId(CoreString(seen[i].body.c_str())).c_str());
        EXPECT_EQ(seen[i].Header("data_block_id").size(), 32u);
    }
    EXPECT_EQ(seen[0].body, "{\"header\":{\"appid\":\"a\"},\"events\":[{\"n\":0},{\"n\":1}]}");
    EXPECT_EQ(seen[2].body, "{\"header\":{\"appid\":\"a\"},\"events\":[{\"n\":4}]}");
}

TEST_F(DispatchTest, FailuresWaitTheConfiguredStepsAndClientErrorsCountAsDelivered)
{
    // Each attempt takes one status from the front: two failures that are tried again, then a 404
    // that ends the batch.
    events.Queue({"503 Service Unavailable", "503 Service Unavailable", "404 Not Found"});
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(handler.StartProducer("", 300, 300));
    Queue("{\"a\":1}", kEventFlagCompleteBlock, kCloudEventNewProtocol);
    ASSERT_TRUE(WaitForRequests(1));
    // The first failure waits 10 seconds, the second entry of {5, 10, 30}, and the next one waits
    // 30.
    ASSERT_TRUE(Pump([&] { return handler.GetDispatcher().GetWaitSeconds() == 10; }));
    // After 9 of the 10 seconds an Update must not send anything; the tenth second lets the second
    // request go. Adding to the clock is a separate load and store, which works because the test
    // thread is its only writer.
    g_Seconds = g_Seconds + 9;
    handler.Update();
    EXPECT_EQ(events.server.RequestCount(), 1);
    g_Seconds = g_Seconds + 1;
    ASSERT_TRUE(WaitForRequests(2));
    ASSERT_TRUE(Pump([&] { return handler.GetDispatcher().GetWaitSeconds() == 30; }));
    g_Seconds = g_Seconds + 30;
    ASSERT_TRUE(WaitForRequests(3));
    ASSERT_TRUE(WaitUntilIdle()); // the 404 dropped the batch
    const std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].Header("data_retry_count"), "2");
    EXPECT_EQ(seen[2].Header("data_retry_count"), "3");
    // Format 2 with no session header: the event lines alone.
    EXPECT_EQ(seen[0].path, "/v1/events");
    EXPECT_EQ(seen[0].body, "{\"a\":1}\n");
    // A retry repeats the same body, and only the attempt count in the headers changes.
    EXPECT_EQ(seen[2].body, seen[0].body);
}

TEST_F(DispatchTest, InvalidEventsGoUnsentAndALongRunOfRequestsPausesBeforeTheNextOne)
{
    // The seven events form batches of two: the two invalid ones, then 1 and 2, 3 and 4, and
    // finally 5 alone. With a limit of two requests in a row, the pause falls before the batch
    // that holds event 5.
    config.maxEventsPerRequest = 2;
    config.maxContinuousRequests = 2;
    config.continuousPauseSeconds = 60;
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(handler.StartProducer("", 300, 300));
    // The first batch holds only invalid events: it is removed without a request.
    for (const char* text : {"plain", "{unclosed", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"})
        Queue(text);
    Queue("{\"n\":5}", kEventFlagCompleteBlock);
    ASSERT_TRUE(WaitForRequests(2));
    // The third request in a row waits for the pause, then goes out as the first of a new run.
    ASSERT_TRUE(Pump([&] { return handler.GetDispatcher().GetWaitSeconds() == 60; }));
    // The same edge as with the retries: 59 of the 60 seconds send nothing and the last second
    // lets the request go.
    g_Seconds = g_Seconds + 59;
    handler.Update();
    EXPECT_EQ(events.server.RequestCount(), 2);
    g_Seconds = g_Seconds + 1;
    ASSERT_TRUE(WaitForRequests(3));
    ASSERT_TRUE(WaitUntilIdle());
    const std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    struct Expected
    {
        const char* body;
        const char* count;
        const char* run;
    };
    // The run numbers go 1, 2 and then 1 again after the pause. The invalid batch uses no number,
    // because no request was made for it.
    const Expected expected[] = {
        {"{\"events\":[{\"n\":1},{\"n\":2}]}", "2", "1"},
        {"{\"events\":[{\"n\":3},{\"n\":4}]}", "2", "2"},
        {"{\"events\":[{\"n\":5}]}", "1", "1"},
    };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(seen[i].body, expected[i].body);
        EXPECT_EQ(seen[i].Header("event_count"), expected[i].count);
        EXPECT_EQ(seen[i].Header("continuous_request"), expected[i].run);
        EXPECT_EQ(seen[i].Header("data_retry_count"), "1");
    }
}

TEST_F(DispatchTest, AnEventSentAloneGoesToItsOwnDestinationAsItIs)
{
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(handler.StartProducer("{\"appid\":\"a\"}", 300, 300));
    CloudEventRecord* r = CloudEventRecord::Create();
    // This text would be dropped as invalid in a plain block. Here it must arrive unchanged,
    // without the session header that was given to the producer.
    r->text = "not checked";
    r->kind = kCloudEventAlone;
    r->destination = events.server.URL("/perf").c_str();
    r->flags = kEventFlagCompleteBlock;
    ASSERT_TRUE(handler.QueueEvent(r));
    r->Release();
    ASSERT_TRUE(WaitForRequests(1));
    ASSERT_TRUE(WaitUntilIdle());
    const std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/perf");
    EXPECT_EQ(seen[0].body, "not checked");
    EXPECT_EQ(seen[0].Header("event_count"), "1");
}

TEST_F(DispatchTest, AnAnswerThatCameWhileStoppedMovesTheBlockOnAtTheNextStart)
{
    events.Hold(true);
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(handler.StartProducer("", 300, 300));
    Queue("{\"a\":1}", kEventFlagCompleteBlock);
    // The request must have reached the server before the dispatcher stops; otherwise no answer
    // would be on its way while it is stopped.
    ASSERT_TRUE(events.WaitForEntered(1));
    ASSERT_TRUE(handler.StopDispatcher());
    events.Hold(false);
    // The request finishes only after its outcome has reached the dispatcher.
    ASSERT_TRUE(Pump([&] { return handler.GetRestClient().IsDone(); }));
    // While stopped, Update must leave the finished request alone, so the block is still in flight
    // afterwards.
    handler.Update();
    EXPECT_FALSE(handler.GetDispatcher().IsIdle()); // the block stays in flight while stopped
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(WaitUntilIdle());
    // The count stays at one: the answer received while stopped was kept and used, and the block
    // was not sent again.
    EXPECT_EQ(events.server.RequestCount(), 1);
}

TEST_F(DispatchTest, TheArchiveIsScannedAtStartSendingWhatIsLeftAndDroppingExpiredAndDeliveredFolders)
{
    for (const char* name : {"100000000000017.1c3a68d7", "100000000000018.1c3a68d7", "100000000000019.00000000"})
        CopyFixture(name);
    // With 0 the expiry is switched off, so folders from 2001 are still sent. A batch size of 0
    // likewise means no limit, which is why three events arrive in one request below.
    config.expirySeconds = 0;
    config.maxEventsPerRequest = 0;
    {
        LogCapture log;
        ASSERT_TRUE(handler.StartDispatch(config, {}));
        ASSERT_TRUE(WaitForRequests(2));
        ASSERT_TRUE(WaitUntilIdle());
    }
    // The delivered folder goes unsent; a folder whose name does not hash its header is still sent.
    std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/v1/events");
    EXPECT_EQ(seen[0].Header("event_count"), "3");
    // In the second format the session header is a line of its own under "common", followed by one
    // line for each event. The first format, checked next, puts the header and an array of events
    // into one object.
    EXPECT_EQ(seen[0].body, "{\"common\":{\"appid\":\"fixture\",\"sessionid\":7}}\n{\"type\":\"a\",\"n\":0}\n"
        "{\"type\":\"b\",\"n\":1}\n{\"type\":\"c\",\"n\":2}\n");
    EXPECT_EQ(seen[1].body, "{\"header\":{\"appid\":\"fixture\",\"sessionid\":7},\"events\":[{\"type\":\"forged\"}]}");

    // With the default expiry the same folder (written in 2001) is dropped unread and counted.
    handler.StopDispatcher();
    // The folder is copied while the dispatcher is stopped, so the scan at the next start finds
    // it.
    CopyFixture("100000000000017.1c3a68d7");
    // 2592000 seconds are 30 days of 86400 seconds.
    config.expirySeconds = 2592000;
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    ASSERT_TRUE(handler.StartProducer("", 300, 300));
    ASSERT_TRUE(WaitUntilIdle());
    Queue("{\"fresh\":1}", kEventFlagCompleteBlock);
    // Two requests were made before the restart, so the fresh event is the third. It carries the
    // count of the folder dropped in between, which made no request itself.
    ASSERT_TRUE(WaitForRequests(3));
    seen = events.server.Requests();
    EXPECT_EQ(seen[2].Header("expired_session_dropped"), "1");
    EXPECT_EQ(seen[2].body, "{\"events\":[{\"fresh\":1}]}");
}

TEST_F(DispatchTest, TheArchiveScanEndsAtTheFolderOfTheBlockStillBeingFilled)
{
    config.expirySeconds = 0;
    config.maxEventsPerRequest = 0;
    // The producer starts before the dispatcher here, so the folder of the open block already
    // exists when the archive is scanned.
    ASSERT_TRUE(handler.StartProducer("", 300, 300));
    // Written at once, so its folder exists while the block still fills.
    Queue("{\"a\":1}", kEventFlagArchiveBlock);
    // Listed after the filling block's folder.
    const fs::path later = fs::path(handler.GetArchiveFolder().c_str()) / "9.00000000";
    // The copy gets a new name to place it behind the open block's folder in the listing. Its
    // contents are still the forged event and its header.
    fs::copy(fs::path(TestFixturePath(ORVIX_TEST_FIXTURES, "ArchivedEvents")) / "100000000000019.00000000", later);
    ASSERT_TRUE(handler.StartDispatch(config, {}));
    std::atomic<bool> drained{false};
    // The worker runs jobs in order, so once this marker has run, the jobs scheduled by
    // StartDispatch have run as well. The flag is atomic because the worker sets it while the test
    // thread reads it.
    ASSERT_TRUE(handler.GetScheduler().ScheduleJob([](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &drained));
    ASSERT_TRUE(Pump([&] { handler.Update(); return drained.load(); }));
    EXPECT_TRUE(handler.GetDispatcher().IsIdle()); // nothing was taken
    EXPECT_EQ(events.server.RequestCount(), 0);
    EXPECT_TRUE(fs::exists(later));

    // Once the block is complete it goes out, and the next scan reaches the folder behind it.
    ASSERT_TRUE(handler.Flush());
    ASSERT_TRUE(WaitForRequests(2));
    ASSERT_TRUE(WaitUntilIdle());
    const std::vector<Request> seen = events.server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "{\"events\":[{\"a\":1}]}");
    EXPECT_EQ(seen[1].body, "{\"header\":{\"appid\":\"fixture\",\"sessionid\":7},\"events\":[{\"type\":\"forged\"}]}");
}

TEST_F(DispatchTest, InitModesEmptyTheArchiveOrTheWholeServiceFolder)
{
    const fs::path service(handler.GetServiceFolder().c_str());
    // Leaves one file beside the archive and one folder inside it, so the two modes can be told
    // apart by what survives.
    auto fill = [&] {
        std::ofstream(service / "config") << "{}";
        fs::create_directories(service / "ArchivedEvents" / "1.00000000");
    };
    fill();
    // The modes act during Initialize, so the handler is shut down and started again for each. The
    // project name stays the same, which keeps the service path taken above valid.
    handler.Shutdown();
    ASSERT_TRUE(handler.Initialize("project", CloudServiceHandler::kInitDeleteArchive));
    EXPECT_TRUE(fs::exists(service / "config"));
    EXPECT_TRUE(fs::is_empty(service / "ArchivedEvents"));
    fill();
    handler.Shutdown();
    // This mode also removes the file beside the archive, yet an empty archive folder must exist
    // again afterwards.
    ASSERT_TRUE(handler.Initialize("project", CloudServiceHandler::kInitDeleteServiceFolder));
    EXPECT_FALSE(fs::exists(service / "config"));
    EXPECT_TRUE(fs::is_empty(service / "ArchivedEvents"));
}
} // namespace

namespace
{
struct FileReports : ICloudServiceHandlerListener
{
    struct Report
    {
        std::string name, text;
        bool flag;
        int32_t code;
        // How many requests the file server had seen when the report came, which shows whether the
        // next download had already started.
        int requestsSeen;
    };
    void OnConfigDownloaded(const CoreString& fileName, const CoreString& etag, bool changed, int32_t responseCode) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        downloads.push_back({fileName.c_str(), etag.c_str(), changed, responseCode, server ? server->RequestCount() : 0});
    }
    void OnConfigRead(const CoreString& fileName, const CoreString& content, bool ok) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Reads share the report type, and the two fields that have no meaning for them are set to
        // 0.
        reads.push_back({fileName.c_str(), content.c_str(), ok, 0, 0});
    }
    size_t Count(const std::vector<Report>& list)
    {
        // Reports can arrive on the job thread, so even the size is read under the lock.
        std::lock_guard<std::mutex> lock(m_Lock);
        return list.size();
    }
    std::mutex m_Lock;
    std::vector<Report> downloads, reads;
    Server* server = nullptr;
};
} // namespace

TEST_F(DispatchTest, DownloadsRunOneAtATimeAndTellWhetherTheETagChanged)
{
    Server files([](const Request& r) {
        Reply reply;
        // The path is part of the body, so each saved file shows which request filled it.
        reply.body = "body of " + r.path;
        // The two tagged answers spell the header name differently, which checks that its case
        // does not matter. Any other path answers without a tag.
        if (r.path == "/same")
            reply.headers.push_back({"ETag", "\"e1\""});
        else if (r.path == "/new")
            reply.headers.push_back({"etag", "\"e2\""});
        return reply;
    });
    FileReports reports;
    reports.server = &files;
    handler.SetListener(&reports);
    struct Case
    {
        const char* file;
        const char* path;
        const char* sentTag;
        const char* body;
        const char* etag;
        bool changed;
    };
    // An answer with the sent tag counts as unchanged, while a different tag or no tag at all
    // counts as changed. The second case has a body to send and therefore goes out as a POST.
    const Case cases[] = {
        {"a", "/same", "\"e1\"", "", "\"e1\"", false},
        {"b", "/none", "\"e1\"", "{\"q\":1}", "", true},
        {"c", "/new", "\"e1\"", "", "\"e2\"", true},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(handler.DownloadFile(c.file, files.URL(c.path).c_str(),
            {{CoreString("If-None-Match"), CoreString(c.sentTag)}}, CoreString(c.body)));
    // A target that cannot be prepared (a folder of that name) is not queued.
    fs::create_directories(fs::path(handler.GetServiceFolder().c_str()) / "taken");
    EXPECT_FALSE(handler.DownloadFile("taken", files.URL("/x").c_str(), {}, CoreString()));
    // The refused target is not counted, so the three good downloads are still the whole queue.
    EXPECT_EQ(handler.GetDownloadCount(), 3u);

    ASSERT_TRUE(Pump([&] { handler.Update(); return reports.Count(reports.downloads) == 3; }));
    EXPECT_EQ(handler.GetDownloadCount(), 0u);
    const std::vector<Request> seen = files.Requests();
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const Case& c = cases[i];
        // Read without the lock: all three download reports are in, and no further download is
        // queued.
        const FileReports::Report& r = reports.downloads[i];
        EXPECT_EQ(r.name, c.file);
        EXPECT_EQ(r.text, c.etag) << c.file;
        EXPECT_EQ(r.flag, c.changed) << c.file;
        EXPECT_EQ(r.code, 200);
        // The next download starts only after this one has been reported.
        EXPECT_EQ(r.requestsSeen, static_cast<int>(i) + 1) << c.file;
        EXPECT_EQ(seen[i].path, c.path);
        // The first character of an empty body is the terminating zero, which selects GET.
        EXPECT_EQ(seen[i].method, c.body[0] ? "POST" : "GET");
        EXPECT_EQ(seen[i].body, c.body);
        std::ifstream in(fs::path(handler.GetServiceFolder().c_str()) / c.file);
        // The extra parentheses keep the compiler from reading this line as the declaration of a
        // function.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, std::string("body of ") + c.path);
    }

    // Reads: a missing file answers false with nothing; a written one with its text, on the job thread.
    ASSERT_TRUE(handler.WriteFile("values", CoreString("{\"v\":1}")));
    ASSERT_TRUE(handler.ReadFileAsync("missing"));
    ASSERT_TRUE(handler.ReadFileAsync("values"));
    // There is no Update in this loop, because the job thread delivers the read reports by itself.
    ASSERT_TRUE(Pump([&] { return reports.Count(reports.reads) == 2; }));
    EXPECT_EQ(reports.reads[0].name, "missing");
    EXPECT_FALSE(reports.reads[0].flag);
    EXPECT_EQ(reports.reads[0].text, "");
    EXPECT_TRUE(reports.reads[1].flag);
    EXPECT_EQ(reports.reads[1].text, "{\"v\":1}");
    // The listener is a local object and the handler lives on until TearDown, so it is detached
    // before it goes out of scope.
    handler.SetListener(nullptr);
}

namespace
{
// Shared by the test and the scheduler's worker. One mutex guards all fields, and one condition
// variable announces changes to the jobs run, the running blocker and the gate.
struct JobLog
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> ran, threads;
    int abandoned = 0;
    bool blockerRunning = false;
    bool gateOpen = false;

    void Open(bool open)
    {
        std::lock_guard<std::mutex> guard(lock);
        gateOpen = open;
        changed.notify_all();
    }
    template<class Predicate>
    bool WaitFor(Predicate predicate)
    {
        // The predicate runs with the lock held, so it reads the fields directly and must not lock
        // again.
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), predicate);
    }
};

// The scheduler gets just a pointer to this, so the object has to outlive the job, whether it is
// run or abandoned.
struct LoggedJob
{
    JobLog* log;
    const char* name;
};

void RunLoggedJob(void* data)
{
    LoggedJob* job = static_cast<LoggedJob*>(data);
    // Sixteen bytes hold the longest thread name Linux allows, with its terminator. The zeros
    // leave an empty name if the call fails.
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof(thread));
    std::lock_guard<std::mutex> guard(job->log->lock);
    job->log->ran.push_back(job->name);
    job->log->threads.push_back(thread);
    job->log->changed.notify_all();
}

// Holds the worker until the test opens the gate.
void RunBlockingJob(void* data)
{
    LoggedJob* job = static_cast<LoggedJob*>(data);
    {
        std::unique_lock<std::mutex> guard(job->log->lock);
        // Tells the test that the worker has really taken this job, not merely that it was queued.
        job->log->blockerRunning = true;
        job->log->changed.notify_all();
        job->log->changed.wait(guard, [job] { return job->log->gateOpen; });
        job->log->blockerRunning = false;
    }
    // The inner scope has released the mutex by now. RunLoggedJob locks it again, and a std::mutex
    // cannot be locked twice by one thread.
    RunLoggedJob(data);
}

void AbandonLoggedJob(void* data)
{
    LoggedJob* job = static_cast<LoggedJob*>(data);
    std::lock_guard<std::mutex> guard(job->log->lock);
    // An abandoned job is counted but not added to the list of jobs run, so the two outcomes stay
    // apart.
    ++job->log->abandoned;
}
} // namespace

TEST(CloudJobScheduler, RunsJobsInOrderOnItsWorkerAndNeverRunsWhatIsStillQueuedAtShutdown)
{
    CloudJobScheduler scheduler;
    JobLog log;
    LoggedJob blocker{&log, "blocker"};
    LoggedJob jobs[] = {{&log, "first"}, {&log, "second"}, {&log, "third"}};
    // Before Initialize there is no queue, so the job is refused and there is no queue name to
    // report.
    EXPECT_FALSE(scheduler.ScheduleJob(&RunLoggedJob, &jobs[0]));
    EXPECT_EQ(scheduler.GetQueueName(), nullptr);
    ASSERT_TRUE(scheduler.Initialize());
    EXPECT_FALSE(scheduler.Initialize());
    EXPECT_STREQ(scheduler.GetQueueName(), "CloudJobScheduler");

    // The gate starts closed, so the blocker holds the worker while the three jobs line up behind
    // it. That makes the order checked below a real test of the queue.
    ASSERT_TRUE(scheduler.ScheduleJob(&RunBlockingJob, &blocker));
    for (LoggedJob& job : jobs)
        ASSERT_TRUE(scheduler.ScheduleJob(&RunLoggedJob, &job, &AbandonLoggedJob));
    log.Open(true);
    ASSERT_TRUE(log.WaitFor([&] { return log.ran.size() == 4; }));
    EXPECT_EQ(log.ran, (std::vector<std::string>{"blocker", "first", "second", "third"}));
    EXPECT_EQ(log.threads, std::vector<std::string>(4, "Worker Thread"));

    // Shut down while a job runs: the jobs behind it are handed to their abandon functions instead.
    log.Open(false);
    ASSERT_TRUE(scheduler.ScheduleJob(&RunBlockingJob, &blocker));
    // Without this wait, Shutdown could come before the worker takes the blocker, which would then
    // be abandoned as well, and the counts below would not be fixed.
    ASSERT_TRUE(log.WaitFor([&] { return log.blockerRunning; }));
    for (LoggedJob& job : jobs)
        ASSERT_TRUE(scheduler.ScheduleJob(&RunLoggedJob, &job, &AbandonLoggedJob));
    // Shutdown returns after the running job has ended, and that job waits for a gate this thread
    // opens. Calling it here would therefore block for good, so it gets a thread of its own.
    std::thread closer([&] { EXPECT_TRUE(scheduler.Shutdown()); });
    // The queue refuses work from the moment it is detached; what it took before that is abandoned too.
    LoggedJob late{&log, "late"};
    int lateAccepted = 0;
    // Keeps offering jobs until the queue refuses one, the sign that Shutdown has detached it. How
    // many are accepted before that depends on timing, so they are counted.
    while (scheduler.ScheduleJob(&RunLoggedJob, &late, &AbandonLoggedJob))
    {
        ++lateAccepted;
        std::this_thread::yield();
    }
    // The gate opens only after the refusal, so the worker had no chance to run any of the jobs
    // queued behind the blocker.
    log.Open(true);
    closer.join();
    // Four jobs from the first round and the second blocker. The other jobs were abandoned: the
    // three queued ones and each late one that was accepted.
    EXPECT_EQ(log.ran.size(), 5u);
    EXPECT_EQ(log.abandoned, 3 + lateAccepted);
    EXPECT_EQ(scheduler.GetQueueName(), nullptr);
    // With no queue left, a second Shutdown has nothing to do and says so by returning false.
    EXPECT_FALSE(scheduler.Shutdown());
    // A scheduler can be started again with a fresh queue.
    ASSERT_TRUE(scheduler.Initialize());
    EXPECT_STREQ(scheduler.GetQueueName(), "CloudJobScheduler");
    EXPECT_TRUE(scheduler.Shutdown());
}
