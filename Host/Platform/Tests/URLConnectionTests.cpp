/*
 * Runs URLConnection against loopback servers and temporary files and checks which delegate calls
 * arrive, in what order and on which thread. TestServer answers plain HTTP from a thread of its
 * own, SelfSignedServer does so over TLS, and a Recorder turns delegate calls into strings to
 * compare. A test creates a connection with the recorder's delegate, then turns the main run loop
 * until the recorder is done. When delivery goes to an OperationQueue instead, the connection is
 * created unstarted, given its queue, then started, and the test blocks on the recorder's
 * condition variable.
 */
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/URLConnection.h"
#include "PlatformTestSupport.h"

using namespace host;

namespace
{
// A listening socket on a free port of 127.0.0.1.
int ListenOnLoopback(int backlog, int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero from the initialisation above, which asks the kernel to pick a free one
    // at bind.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    // Reads back the port the kernel picked. It is in network byte order, hence the ntohs.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // From here on the kernel completes connections and holds them in the backlog, even while
    // nobody calls accept. The silent server in the CancelAll test is built on this.
    listen(fd, backlog);
    // The descriptor now belongs to the caller, which has to close it.
    return fd;
}

// A one-request-per-connection HTTP server on 127.0.0.1 for the tests' few fixed routes.
class TestServer
{
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. A connection that comes before the first accept waits in the backlog.
    TestServer()
    {
        m_Listen = ListenOnLoopback(16, m_Port);
        m_Thread = std::thread([this] { Serve(); });
    }
    // The shutdown wakes the accept that Serve is blocked in; on Linux a close alone would not do
    // that, and the join would hang. The join comes last because it waits for Serve to see the
    // failed accept and return.
    ~TestServer()
    {
        shutdown(m_Listen, SHUT_RDWR);
        close(m_Listen);
        m_Thread.join();
    }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    std::atomic<int> requests{0};

private:
    // Handles one connection at a time on the server thread. A failed accept is the way out of the
    // loop.
    void Serve()
    {
        for (;;)
        {
            int fd = accept(m_Listen, nullptr, nullptr);
            if (fd < 0)
                return;
            Handle(fd);
            close(fd);
        }
    }
    // Reads one request to its end and picks the reply by its path. If the peer closes or a read
    // fails first, it returns without a reply. Serve closes the socket in either case.
    void Handle(int fd)
    {
        std::string in;
        char buf[4096];
        size_t headerEnd;
        // A request head may arrive in pieces, so bytes are gathered until the blank line that
        // ends it. Whatever was read beyond that is the start of the body and stays in the buffer.
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
        {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        std::string head = in.substr(0, headerEnd);
        size_t length = 0;
        // The name is matched in exactly this spelling, and 16 is its length with the colon and
        // space. Without the header the length stays 0 and no body is waited for.
        size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos)
            length = strtoul(head.c_str() + cl + 16, nullptr, 10);
        // A whole request is the head, the four bytes of the blank line and the body. The body is
        // read even though its bytes are not looked at: closing a socket with unread data can
        // reset the connection and lose the reply.
        while (in.size() < headerEnd + 4 + length)
        {
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        ++requests;
        // Cuts out what stands between the first two spaces, so "GET /ok HTTP/1.1" gives "/ok". A
        // query stays part of the path.
        std::string path = head.substr(head.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        std::string auth;
        // The value starts 15 characters on, after the name, colon and space, and runs to the end
        // of its line. As the last header it has no line break after it, because head stops before
        // the blank line; find then returns npos and the count reaches to the end of head.
        size_t a = head.find("Authorization: ");
        if (a != std::string::npos)
            auth = head.substr(a + 15, head.find("\r\n", a) - a - 15);
        std::string status = "200 OK", extra, body;
        if (path == "/ok")
            body = "hello";
        else if (path == "/redirect")
        {
            status = "302 Found";
            extra = "Location: /ok\r\n";
            body = "moved";
        }
        else if (path.rfind("/to?", 0) == 0)
        {
            // Sends the client wherever the query says.
            status = "302 Found";
            // Drops the four characters of "/to?" and passes the rest on untouched, so a test can
            // name a target with any scheme.
            extra = "Location: " + path.substr(4) + "\r\n";
            body = "moved";
        }
        else if (path == "/auth")
        {
            // user:secret
            if (auth == "Basic dXNlcjpzZWNyZXQ=")
                body = "welcome";
            else
            {
                status = "401 Unauthorized";
                extra = "WWW-Authenticate: Basic realm=\"orvix\"\r\n";
                body = "who are you";
            }
        }
        else if (path == "/upload")
            body = std::to_string(length);
        else
        {
            status = "404 Not Found";
            body = "nope";
        }
        // The length lets the client know what to expect, and it is the second number in the
        // recorder's "response 200 5". "Connection: close" announces what Serve does after each
        // reply.
        std::string out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nX-Test: yes\r\n" + extra +
                          "Connection: close\r\n\r\n" + body;
        // With MSG_NOSIGNAL, writing to a client that has already gone, as after a cancel, gives
        // an error instead of a SIGPIPE that would end the test process.
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    int m_Listen = -1;
    int m_Port = 0;
    std::thread m_Thread;
};

// Records every delegate call in order; waits for the end on the main run loop.
struct Recorder
{
    // Shared with the connection. Its callbacks capture this recorder, so the recorder must stay
    // in place and outlive any delivery.
    std::shared_ptr<URLConnectionDelegate> delegate = std::make_shared<URLConnectionDelegate>();
    std::vector<std::string> calls;
    std::string body;
    // Callbacks may run on a queue's thread while the test thread waits, so they change calls,
    // body and done under this lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    // Sets the four callbacks that report a transfer's progress and end. The request and
    // authentication callbacks stay as they are, and a test that needs them sets them itself.
    Recorder()
    {
        // Gives the status, the expected length and, if there is one, the location, as in
        // "response 302 5 -> /ok". The two spellings of the header name work because the lookup
        // ignores case.
        delegate->didReceiveResponse = [this](URLConnection&, const URLResponse& r) {
            Add("response " + std::to_string(r.statusCode) + " " + std::to_string(r.expectedContentLength) +
                (r.ValueForHeader("location").empty() ? "" : " -> " + r.ValueForHeader("Location")));
        };
        // A body may come in any number of pieces, so they are joined here and not logged in
        // calls, where their number would make the comparison unsteady.
        delegate->didReceiveData = [this](URLConnection&, const uint8_t* d, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            body.append(reinterpret_cast<const char*>(d), n);
        };
        // An error or a finish ends the wait. The entry is added before Finish, so whoever wakes
        // up finds it in the list.
        delegate->didFailWithError = [this](URLConnection&, const URLError& e) {
            Add("error " + std::to_string(e.code));
            Finish();
        };
        delegate->didFinishLoading = [this](URLConnection&) {
            Add("finished");
            Finish();
        };
    }
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(s);
    }
    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        cv.notify_all();
    }
    // For delivery on the main run loop: the calling thread has to turn the loop itself, because
    // the callbacks could not run there if it blocked.
    bool RunMainUntilDone() { return RunLoop::Main().RunUntil([this] { return done; }); }
    // For delivery on a queue: blocks without turning the main run loop. The predicate covers a
    // transfer that ended before the wait began, and after 30 seconds without an end the result is
    // false.
    bool WaitOffMain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return done; });
    }
};
} // namespace

class URLConnectionTest : public HostTest
{
protected:
    // Each test gets a new server on its own port, and it keeps serving until the locals of the
    // test body are gone.
    TestServer server;
};

TEST_F(URLConnectionTest, ResponsesRedirectsAndErrorsArriveInOrderOnTheMainRunLoop)
{
    struct Case
    {
        const char* path;
        bool followRedirects;
        std::vector<std::string> calls;
        const char* body;
    } cases[] = {
        {"/ok", true, {"response 200 5", "finished"}, "hello"},
        {"/missing", true, {"response 404 4", "finished"}, "nope"},
        {"/redirect", true, {"redirect 302 /ok", "response 200 5", "finished"}, "hello"},
        // Handed back instead of followed: the redirect is the final response, with its location.
        {"/redirect", false, {"redirect 302 /ok", "response 302 5 -> /ok", "finished"}, "moved"},
    };
    for (const Case& c : cases)
    {
        Recorder r;
        bool follow = c.followRedirects;
        // The redirect response is null for the first request, which passes through unlogged, so a
        // "redirect" entry stands for a real one. Returning nullopt declines to follow.
        r.delegate->willSendRequest = [&r, follow](URLConnection&, const URLRequest& next, const URLResponse* redirect) -> std::optional<URLRequest> {
            EXPECT_TRUE(RunLoop::IsMainThread());
            if (!redirect)
                return next;
            r.Add("redirect " + std::to_string(redirect->statusCode) + " " + redirect->ValueForHeader("Location"));
            if (!follow)
                return std::nullopt;
            return next;
        };
        URLRequest request;
        request.url = server.URL(c.path);
        auto connection = URLConnection::Create(request, r.delegate);
        ASSERT_TRUE(r.RunMainUntilDone()) << c.path;
        EXPECT_EQ(r.calls, c.calls) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }

    Recorder refused;
    URLRequest request;
    // This relies on port 1 having no listener. The connection is refused, and the error is the
    // sole call, with no response before it.
    request.url = "http://127.0.0.1:1/nothing-listens-here";
    auto connection = URLConnection::Create(request, refused.delegate);
    ASSERT_TRUE(refused.RunMainUntilDone());
    EXPECT_EQ(refused.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorCannotConnectToHost)}));

    // A secure host's trust is asked about once, before the transfer; a cancel ends the connection there.
    Recorder distrusted;
    std::vector<std::string> methods;
    distrusted.delegate->willSendRequestForAuthenticationChallenge = [&](URLConnection&, AuthenticationChallenge& c) {
        methods.push_back(c.authenticationMethod + " " + c.host);
        c.Cancel();
    };
    // Nothing listens on this port either. Getting the cancelled-authentication error and not the
    // cannot-connect one shows that the trust question came before the attempt to connect.
    request.url = "https://127.0.0.1:1/nothing-listens-here";
    connection = URLConnection::Create(request, distrusted.delegate);
    ASSERT_TRUE(distrusted.RunMainUntilDone());
    EXPECT_EQ(methods, (std::vector<std::string>{std::string(kAuthenticationMethodServerTrust) + " 127.0.0.1"}));
    EXPECT_EQ(distrusted.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorUserCancelledAuthentication)}));

    // Protocols other than http, https and file are refused outright.
    Recorder other;
    request.url = "ftp://127.0.0.1/file";
    connection = URLConnection::Create(request, other.delegate);
    ASSERT_TRUE(other.RunMainUntilDone());
    EXPECT_EQ(other.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorUnsupportedURL)}));
}

TEST_F(URLConnectionTest, ConcurrentQueueDeliveryWithCredentialsOnceAndUploadProgress)
{
    OperationQueue queue("com.skivdorn.web", 4);
    Recorder r;
    // The challenge handler changes this list and the attempt counter without a lock. That relies
    // on the connection making its calls one at a time, and the test reads the list after
    // WaitOffMain has returned.
    std::vector<int> failureCounts;
    int attempts = 0;
    r.delegate->willSendRequestForAuthenticationChallenge = [&](URLConnection&, AuthenticationChallenge& challenge) {
        EXPECT_TRUE(queue.IsCurrent());
        EXPECT_EQ(challenge.authenticationMethod, kAuthenticationMethodHTTPBasic);
        EXPECT_EQ(challenge.realm, "orvix");
        EXPECT_EQ(challenge.failureResponse.statusCode, 401);
        failureCounts.push_back(challenge.previousFailureCount);
        // Wrong credentials first, then the right ones, as a retry would.
        challenge.UseCredential(++attempts == 1 ? URLCredential{"user", "wrong"} : URLCredential{"user", "secret"});
    };
    URLRequest request;
    request.url = server.URL("/auth");
    auto connection = URLConnection::Create(request, r.delegate, false);
    connection->SetDelegateQueue(&queue);
    connection->Start();
    ASSERT_TRUE(r.WaitOffMain());
    // The first 401 came with a count of 0, the wrong password brought a second with 1, and the
    // right one ended the exchange. Neither 401 appears in calls: the response reported is the
    // final 200.
    EXPECT_EQ(failureCounts, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"response 200 7", "finished"}));
    EXPECT_EQ(r.body, "welcome");

    // No answer: the 401 is the response.
    Recorder unanswered;
    connection = URLConnection::Create(request, unanswered.delegate, false);
    connection->SetDelegateQueue(&queue);
    connection->Start();
    ASSERT_TRUE(unanswered.WaitOffMain());
    // The recorder leaves the challenge callback unset. The 401 then arrives as an ordinary
    // response, with its body of 11 bytes, "who are you", and ends in a finish, not an error.
    EXPECT_EQ(unanswered.calls, (std::vector<std::string>{"response 401 11", "finished"}));

    // Cancelled challenge.
    Recorder cancelled;
    cancelled.delegate->willSendRequestForAuthenticationChallenge = [](URLConnection&, AuthenticationChallenge& c) { c.Cancel(); };
    connection = URLConnection::Create(request, cancelled.delegate, false);
    connection->SetDelegateQueue(&queue);
    connection->Start();
    ASSERT_TRUE(cancelled.WaitOffMain());
    EXPECT_EQ(cancelled.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorUserCancelledAuthentication)}));

    Recorder upload;
    int64_t sent = 0, expected = 0;
    // Each report gives the bytes just written and the running total. Checking the total against a
    // separate sum catches a report that is skipped or repeated.
    upload.delegate->didSendBodyData = [&](URLConnection&, int64_t written, int64_t total, int64_t totalExpected) {
        sent += written;
        EXPECT_EQ(total, sent);
        expected = totalExpected;
    };
    URLRequest post;
    post.url = server.URL("/upload");
    post.method = "POST";
    // Far larger than the server's 4096-byte buffer, so the server needs many reads to take in the
    // body.
    post.body.assign(300000, 'x');
    post.SetValueForHeader("application/octet-stream", "Content-Type");
    connection = URLConnection::Create(post, upload.delegate, false);
    connection->SetDelegateQueue(&queue);
    connection->Start();
    ASSERT_TRUE(upload.WaitOffMain());
    // The server answers with the length it parsed from the header, and it does so after it has
    // read that many body bytes.
    EXPECT_EQ(upload.body, "300000");
    EXPECT_EQ(sent, 300000);
    EXPECT_EQ(expected, 300000);
}

TEST_F(URLConnectionTest, FileURLsAndCancellation)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvix-url-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    // The temporary stream dies at the end of the statement, which flushes and closes the file
    // before the connection opens it.
    std::ofstream(dir + "/data.bin") << "0123456789";

    Recorder file;
    URLRequest request;
    request.url = "file://" + dir + "/data.bin";
    auto connection = URLConnection::Create(request, file.delegate);
    ASSERT_TRUE(file.RunMainUntilDone());
    // A file has no HTTP status, so the code is 0, while the expected length is the file's size.
    EXPECT_EQ(file.calls, (std::vector<std::string>{"response 0 10", "finished"}));
    EXPECT_EQ(file.body, "0123456789");

    Recorder missing;
    request.url = "file://" + dir + "/none.bin";
    connection = URLConnection::Create(request, missing.delegate);
    ASSERT_TRUE(missing.RunMainUntilDone());
    EXPECT_EQ(missing.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorFileDoesNotExist)}));

    // Cancelled before the first delegate call could run: nothing is delivered.
    Recorder cancelled;
    std::atomic<bool> asked{false};
    // Cancels from inside the callback and still returns a request. The cancel wins: the transfer
    // does not go on with the returned request.
    cancelled.delegate->willSendRequest = [&](URLConnection& c, const URLRequest& next, const URLResponse*) -> std::optional<URLRequest> {
        asked = true;
        c.Cancel();
        return next;
    };
    request.url = server.URL("/ok");
    connection = URLConnection::Create(request, cancelled.delegate);
    // The recorder never becomes done here, because neither a finish nor an error is delivered.
    // The wait is on the connection's own state instead.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return connection->IsFinished(); }));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(cancelled.calls.empty());
    std::filesystem::remove_all(dir);
}

// What a process does before it tears down what transfers use: every transfer ends and lets go of its
// connection, one stuck at a silent server and one waiting for a main run loop that no longer runs alike.
TEST_F(URLConnectionTest, ConcurrentCancelAllEndsEveryTransferBeforeItReturns)
{
    int silentPort = 0;
    const int silent = ListenOnLoopback(4, silentPort); // accepts in the kernel, never answers
    OperationQueue queue("com.skivdorn.web", 2);
    Recorder stuck, waiting;
    URLRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(silentPort) + "/never";
    // Weak pointers show whether the connections are gone without keeping them alive.
    std::weak_ptr<URLConnection> stuckConnection, waitingConnection;
    {
        // The test's own reference ends with this inner scope, so from then on the transfer alone
        // can be keeping the connection.
        auto connection = URLConnection::Create(request, stuck.delegate, false);
        connection->SetDelegateQueue(&queue);
        connection->Start();
        stuckConnection = connection;
    }
    std::atomic<bool> asked{false};
    waiting.delegate->willSendRequest = [&](URLConnection&, const URLRequest& next, const URLResponse*) -> std::optional<URLRequest> {
        asked = true;
        return next;
    };
    request.url = server.URL("/ok");
    // This one delivers to the main run loop, which the test does not turn before CancelAll, so
    // its first delegate call stays pending.
    waitingConnection = URLConnection::Create(request, waiting.delegate);

    // Called on the very thread the second transfer is waiting for. It must therefore end that
    // transfer without the loop turning, or the call would wait for itself.
    URLConnection::CancelAll();
    EXPECT_TRUE(stuckConnection.expired());
    EXPECT_TRUE(waitingConnection.expired());
    // The call that was waiting for the main run loop never runs, even when the loop turns again.
    RunLoop::Main().RunOnce(kRunLoopDefaultMode, false);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(stuck.calls.empty());
    EXPECT_TRUE(waiting.calls.empty());
    close(silent);
}

// The asynchronous request made of the synchronous one answers on its queue's thread, body or error.
TEST_F(URLConnectionTest, ConcurrentQueueAnswersAsynchronousRequestsMadeOfTheSynchronousLoad)
{
    OperationQueue queue("answers", 1);
    struct Answer
    {
        int status = -1;
        std::string body;
        int error = 0;
        bool onQueue = false;
    };
    // Makes a blocking call of the asynchronous one. Waiting on the future keeps the promise and
    // the request in scope until the answer is in.
    auto send = [&](const std::string& url) {
        std::promise<Answer> answered;
        URLRequest request;
        request.url = url;
        // Copies what it needs out of the arguments, so the test thread can look at it after the
        // callback has returned. A null error is recorded as 0.
        URLConnection::CustomSendAsynchronousRequest(request, queue, [&](const URLResponse& r, const std::vector<uint8_t>& data, const URLError* e) {
            answered.set_value(Answer{r.statusCode, std::string(data.begin(), data.end()), e ? e->code : 0, queue.IsCurrent()});
        });
        return answered.get_future().get();
    };
    const Answer ok = send(server.URL("/ok"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_FALSE(ok.body.empty());
    EXPECT_EQ(ok.error, 0);
    EXPECT_TRUE(ok.onQueue);
    const Answer missing = send("file:///no/such/orvix/file");
    EXPECT_EQ(missing.error, kURLErrorFileDoesNotExist);
}

TEST_F(URLConnectionTest, RedirectsLeadOnlyToTheWeb)
{
    // A server must not be able to send a request to a local file (and back to itself with its contents),
    // nor to any scheme a web request may not use.
    char pattern[] = "/tmp/orvix-url-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/local.txt") << "local contents";
    // Both targets go through the same route: the server answers 302 and names the target as the
    // new location.
    for (const std::string& target : {"file://" + dir + "/local.txt", std::string("ftp://127.0.0.1:1/file")})
    {
        Recorder r;
        URLRequest request;
        request.url = server.URL("/to?" + target);
        auto connection = URLConnection::Create(request, r.delegate);
        ASSERT_TRUE(r.RunMainUntilDone()) << target;
        // The error is the one entry, so the refused redirect is not handed back as a response
        // either, unlike a redirect that the delegate declines.
        EXPECT_EQ(r.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorUnsupportedURL)})) << target;
        EXPECT_EQ(r.body.find("local contents"), std::string::npos) << target;
    }
    // The web still redirects as before.
    Recorder web;
    URLRequest request;
    // The target is a complete address on the same server, so the client makes a second request to
    // it and gets "hello".
    request.url = server.URL("/to?" + server.URL("/ok"));
    auto connection = URLConnection::Create(request, web.delegate);
    ASSERT_TRUE(web.RunMainUntilDone());
    // The redirect leaves no entry because this recorder sets no request callback. It is followed
    // without being asked about.
    EXPECT_EQ(web.calls, (std::vector<std::string>{"response 200 5", "finished"}));
    EXPECT_EQ(web.body, "hello");
    std::filesystem::remove_all(dir);
}

namespace
{
// An HTTPS server on 127.0.0.1 with a certificate it signed itself (for 127.0.0.1, valid now): one that no
// client may trust. It counts the requests it managed to read.
class SelfSignedServer
{
public:
    // Key, certificate and TLS context are finished before the thread starts, so the first
    // handshake already finds them.
    SelfSignedServer()
    {
        m_Key = EVP_EC_gen("P-256");
        m_Certificate = X509_new();
        // Version numbers count from zero, so 2 means X.509 version 3, the version that may carry
        // extensions such as the one added below.
        X509_set_version(m_Certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_Certificate), 1);
        // Valid from a minute ago until an hour from now, so the dates give no ground for a
        // refusal.
        X509_gmtime_adj(X509_getm_notBefore(m_Certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(m_Certificate), 3600);
        X509_set_pubkey(m_Certificate, m_Key);
        X509_NAME* name = X509_get_subject_name(m_Certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, and the key that signs is the certificate's own,
        // which is what makes it self-signed.
        X509_set_issuer_name(m_Certificate, name);
        // The address in a URL is matched against an IP entry of this extension. With it the host
        // matches, and the missing trust is what remains to refuse.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"))
        {
            // The certificate keeps a copy of the extension, so this one is freed here.
            X509_add_ext(m_Certificate, san, -1);
            X509_EXTENSION_free(san);
        }
        // Signing comes last because the signature covers the fields set above; a later change
        // would break it.
        X509_sign(m_Certificate, m_Key, EVP_sha256());
        m_Context = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so the destructor still
        // has to free both.
        SSL_CTX_use_certificate(m_Context, m_Certificate);
        SSL_CTX_use_PrivateKey(m_Context, m_Key);

        m_Listen = ListenOnLoopback(4, m_Port);
        m_Thread = std::thread([this] { Serve(); });
    }
    // The thread is joined before the context is freed, because Serve creates its sessions from
    // that context.
    ~SelfSignedServer()
    {
        shutdown(m_Listen, SHUT_RDWR);
        close(m_Listen);
        m_Thread.join();
        SSL_CTX_free(m_Context);
        X509_free(m_Certificate);
        EVP_PKEY_free(m_Key);
    }
    std::string URL(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_Port) + path; }
    std::atomic<int> handshakes{0};
    std::atomic<int> requests{0};

private:
    void Serve()
    {
        for (;;)
        {
            const int fd = accept(m_Listen, nullptr, nullptr);
            if (fd < 0)
                return;
            // The client closes or gives up; a read never waits longer than this.
            timeval timeout{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            SSL* ssl = SSL_new(m_Context);
            SSL_set_fd(ssl, fd);
            // Fails when the client turns the certificate down during the handshake. The socket is
            // then closed without a reply and the loop takes the next connection.
            if (SSL_accept(ssl) == 1)
            {
                ++handshakes;
                char buffer[4096];
                // Reads what the client sends after the handshake. One that gives up instead
                // yields nothing here, and requests stays as it was.
                if (SSL_read(ssl, buffer, sizeof(buffer)) > 0)
                {
                    ++requests;
                    // The length of 7 is that of "trusted", and the write below leaves out the
                    // terminating zero of the array.
                    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\ntrusted";
                    SSL_write(ssl, reply, sizeof(reply) - 1);
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }
    }
    EVP_PKEY* m_Key = nullptr;
    X509* m_Certificate = nullptr;
    SSL_CTX* m_Context = nullptr;
    int m_Listen = -1;
    int m_Port = 0;
    std::thread m_Thread;
};
} // namespace

TEST_F(URLConnectionTest, AServerWithASelfSignedCertificateIsRefused)
{
    SelfSignedServer secure;
    Recorder r;
    URLRequest request;
    request.url = secure.URL("/ok");
    request.timeoutInterval = 20;
    auto connection = URLConnection::Create(request, r.delegate);
    ASSERT_TRUE(r.RunMainUntilDone());
    // No challenge callback is set, so this is how the connection judges the certificate by
    // default.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"error " + std::to_string(kURLErrorServerCertificateUntrusted)}));
    EXPECT_TRUE(r.body.empty());
    // The refusal came before any request reached the server, not after a reply that was then
    // thrown away.
    EXPECT_EQ(secure.requests.load(), 0);
}
