#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Modules/Networking/CloudWebService/RestClient.h"
#include "Modules/Networking/CloudWebService/RestDownloader.h"
#include "Modules/Networking/WebRequest/Tests/WebRequestTestSupport.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Testing/LoopbackHTTPServer.h"

using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;

namespace
{
// Tells a waiting test when a download has finished, on whatever thread it finishes.
struct Finished : IRestDownloaderListener
{
    std::promise<void> done;
    void OnRestDownloadFinished(RestDownloader*) override { done.set_value(); }
};

// Keeps what arrives.
class Recording : public RestDownloader
{
public:
    using RestDownloader::RestDownloader;
    uint32_t OnData(const void* data, uint32_t length) override
    {
        body.append(static_cast<const char*>(data), length);
        return length;
    }
    std::string body;
};

Reply Route(const Request& r)
{
    Reply reply;
    if (r.path == "/echo")
    {
        reply.body = r.method + "|" + r.body + "|" + r.Header("Content-Type") + "|" + r.Header("X-Common");
        reply.headers.push_back({"ETAG", "\"v1\""});
    }
    else if (r.path == "/chunks")
    {
        reply.chunks = {"one,", "two,", "three"};
        reply.pauseBetweenChunks = std::chrono::milliseconds(20);
    }
    else if (r.path == "/unchanged")
        reply.status = "304 Not Modified";
    else
    {
        reply.status = "500 Internal Server Error";
        reply.body = "partial";
    }
    return reply;
}

class RestClientTest : public WebRequestTest
{
protected:
    void SetUp() override
    {
        WebRequestTest::SetUp();
        CreateFileSystem();
        m_Folder = std::filesystem::temp_directory_path() / ("orvix-rest-" + std::to_string(getpid()));
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_Folder);
        WebRequestTest::TearDown();
        DestroyFileSystem();
    }
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path m_Folder;
};

TEST_F(RestClientTest, PostsKeepTheirHeadersAndContentType)
{
    Server server(&Route);
    WebRequestRestClient client;
    EXPECT_EQ(client.GetResponseCode(), 0);
    client.SetUrl(server.URL("/echo").c_str());
    client.SetRequestHeader("X-Common", "1");
    client.SetRequestHeader("Content-Type", "text/plain");
    client.SetRequestHeader("Content-Type", "application/json");
    client.SetRequestHeader("Content-Length", "5"); // refused by the request, which goes out anyway
    const std::string body = "{\"a\":1}";
    client.SetBody(body.data(), body.size());

    Finished first;
    Recording ignored(&first);
    client.SetDownloadSink(&ignored);
    client.Post();
    // A second post without changes is a new, identical request; the first one's data goes nowhere.
    Finished second;
    Recording sink(&second);
    client.SetDownloadSink(&sink);
    client.Post();
    second.done.get_future().wait();
    EXPECT_TRUE(sink.IsDone());
    EXPECT_FALSE(sink.HasFailed());
    EXPECT_EQ(sink.body, "POST|{\"a\":1}|application/json|1");
    EXPECT_TRUE(Pump([&] { return client.IsDone(); }));
    EXPECT_EQ(client.GetResponseCode(), 200);
    ASSERT_NE(client.GetResponseHeader("etag"), nullptr);
    EXPECT_STREQ(client.GetResponseHeader("etag")->c_str(), "\"v1\"");

    // No body: no upload handler at all.
    client.SetBody(nullptr, 0);
    Finished empty;
    Recording emptySink(&empty);
    client.SetDownloadSink(&emptySink);
    client.Post();
    empty.done.get_future().wait();
    EXPECT_EQ(emptySink.body.substr(0, 6), "POST||");

    // A new request answers with its own status and headers, not the last one's.
    client.SetUrl(server.URL("/unchanged").c_str());
    Finished unchanged;
    Recording unchangedSink(&unchanged);
    client.SetDownloadSink(&unchangedSink);
    client.Get();
    unchanged.done.get_future().wait();
    EXPECT_TRUE(Pump([&] { return client.IsDone(); }));
    EXPECT_EQ(client.GetResponseCode(), 304);
    EXPECT_EQ(client.GetResponseHeader("etag"), nullptr);
}

TEST_F(RestClientTest, FailuresReachTheSinkAsErrors)
{
    Server server(&Route);
    WebRequestRestClient client;
    client.SetUrl(server.URL("/broken").c_str());
    Finished finished;
    Recording sink(&finished);
    client.SetDownloadSink(&sink);
    client.Get();
    finished.done.get_future().wait();
    EXPECT_TRUE(sink.HasFailed());
    EXPECT_TRUE(Pump([&] { return client.IsDone(); }));
    EXPECT_EQ(client.GetResponseCode(), 500);

    RestDownloader plain;
    char bytes[100] = {};
    EXPECT_EQ(plain.OnData(bytes, 100), 100u);
}

// The body is read in place on the request's job thread, which may not have reached the send when the
// owner aborts: the abort waits for a begun request, so the owner may free the body once it returns.
TEST_F(RestClientTest, AnAbortWaitsForABegunRequestBeforeItsBodyMayGo)
{
    std::mutex lock;
    std::string received;
    Server server([&](const Request& r) {
        std::lock_guard<std::mutex> guard(lock);
        received = r.body;
        return Reply();
    });
    // Every background thread held, so the request's job waits before its send. The holds outlive the
    // test's frame (a held job reads its flag once more after waking), and the test returns only once each
    // has let go, whatever fails on the way.
    struct Hold
    {
        std::atomic<int> holding{0};
        std::atomic<int> released{0};
        std::atomic<bool> open{false};
    };
    static Hold hold;
    hold.holding = 0;
    hold.released = 0;
    hold.open = false;
    const auto held = [](void* data) {
        Hold& h = *static_cast<Hold*>(data);
        h.holding.fetch_add(1);
        while (!h.open.load())
            usleep(1000);
        h.released.fetch_add(1);
    };
    struct LetGo
    {
        ~LetGo()
        {
            hold.open.store(true);
            for (int waited = 0; hold.released.load() < hold.holding.load() && waited < 5000; ++waited)
                usleep(1000);
        }
    } letGo;
    for (int i = 0; i < kBackgroundWorkerThreadCount; ++i)
        BackgroundWorkerScheduleJob(held, &hold);
    for (int waited = 0; hold.holding.load() < kBackgroundWorkerThreadCount && waited < 5000; ++waited)
        usleep(1000);
    ASSERT_EQ(hold.holding.load(), kBackgroundWorkerThreadCount);

    std::string body = "{\"events\":[1,2,3]}";
    const std::string sent = body;
    WebRequestRestClient client;
    client.SetUrl(server.URL("/events").c_str());
    client.SetBody(body.data(), body.size());
    client.Post();
    std::thread opener([&] {
        usleep(50000);
        hold.open.store(true);
    });
    client.AbortAndWait(5.0);
    const bool openBeforeReturn = hold.open.load();
    body.assign(body.size(), 'x'); // the owner lets go of its body
    opener.join();
    EXPECT_TRUE(openBeforeReturn) << "the abort returned while the request had still to send";
    EXPECT_TRUE(Pump([&] { return GetOrvixWebRequestManager()->GetRequestCount() == 0; }));
    // The abort, asked again once the transport exists, may stop the send: the body arrives whole or not at all.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(received.empty() || received == sent) << received;
}

TEST_F(RestClientTest, FileDownloadsWriteOnlyWhatArrives)
{
    Server server(&Route);
    struct Case
    {
        const char* path;
        const char* before; // null: no file yet
        const char* after;
        bool failed;
        uint64_t written;
    };
    const Case cases[] = {
        {"/chunks", "old content", "one,two,three", false, 13},
        {"/unchanged", "kept", "kept", false, 0}, // no body: the old file stays
        {"/unchanged", nullptr, "", false, 0},    // and a new one stays empty
        {"/broken", "old", "partial", true, 7},   // what came before the error is kept
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(m_Folder);
        const std::filesystem::path target = m_Folder / "nested" / "config";
        if (c.before)
        {
            std::filesystem::create_directories(target.parent_path());
            std::ofstream(target) << c.before;
        }
        WebFileDownloader downloader;
        ASSERT_TRUE(downloader.Setup((m_Folder / "nested").c_str(), "config", server.URL(c.path).c_str()));
        EXPECT_STREQ(downloader.GetFileName().c_str(), "config");
        downloader.Start();
        EXPECT_TRUE(Pump([&] { return downloader.IsDone(); }));
        EXPECT_EQ(downloader.HasFailed(), c.failed) << c.path;
        EXPECT_EQ(Read(target), c.after) << c.path;
        EXPECT_EQ(downloader.GetBytesWritten(), c.written) << c.path;
    }

    // A folder in the file's place cannot be prepared.
    std::filesystem::create_directories(m_Folder / "taken" / "config");
    WebFileDownloader blocked;
    EXPECT_FALSE(blocked.Setup((m_Folder / "taken").c_str(), "config", server.URL("/chunks").c_str()));
}
} // namespace
