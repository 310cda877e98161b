#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Classes/Orvix/Web/WWWConnection.h"
#include "Host/Platform/PlatformLog.h"
#include "Testing/LoopbackHTTPServer.h"
#include "Testing/TestFolder.h"

using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;

namespace
{
// What the engine's transport would have been told, in order.
struct Calls
{
    std::mutex lock;
    std::vector<std::string> events;
    std::string headerText;
    std::string data;
    uint32_t sent = 0;
    uint32_t expectedToSend = 0;
    int32_t failure = 0;

    void Add(std::string e)
    {
        std::lock_guard<std::mutex> l(lock);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
};
Calls& C(void* t) { return *static_cast<Calls*>(t); }
} // namespace

void WebRequestTransportOnResponseHeaders(void* t, int32_t status, const char* reason) { C(t).Add("error " + std::to_string(status) + " " + reason); }
void WebRequestTransportOnResponseStatus(void* t, int32_t status, uint32_t expected, const char* text)
{
    C(t).Add("response " + std::to_string(status) + " " + std::to_string(expected));
    std::lock_guard<std::mutex> l(C(t).lock);
    C(t).headerText = text ? text : "(none)";
}
void WebRequestTransportOnReceivedData(void* t, const uint8_t* bytes, uint32_t length, uint32_t)
{
    std::lock_guard<std::mutex> l(C(t).lock);
    C(t).data.append(reinterpret_cast<const char*>(bytes), length);
}
void WebRequestTransportOnSentBodyData(void* t, uint32_t total, uint32_t expected)
{
    std::lock_guard<std::mutex> l(C(t).lock);
    C(t).sent = total;
    C(t).expectedToSend = expected;
}
void WebRequestTransportOnFailed(void* t, int32_t code, const char*)
{
    C(t).Add("failed " + std::to_string(code));
    C(t).failure = code;
}
void WebRequestTransportOnComplete(void* t) { C(t).Add("complete"); }

namespace
{
class WWWConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override { host::SetLogSink([this](host::LogLevel, const char* text) { logs.push_back(text); }); }
    void TearDown() override
    {
        host::SetLogSink(nullptr);
        SetWWWConnectionLimits(WWWConnectionLimits());
    }

    // One whole transmission as the engine's transport makes it.
    void Run(Calls& calls, const char* method, const std::string& url, const std::string& body = std::string(), uint64_t timeout = 0)
    {
        WWWConnection* c = CreateWWWConnection(&calls, method, {{"X-Test", "1"}}, url.c_str());
        StartWWWConnection(c, body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()), true, timeout);
        WaitForWWWConnection(c);
        DestroyWWWConnection(c);
    }
    std::vector<std::string> logs;
};

Reply Route(const Request& r)
{
    Reply reply;
    if (r.path == "/ok")
        reply.body = "hello";
    else if (r.path == "/moved")
    {
        reply.status = "302 Found";
        reply.headers.push_back({"Location", "/ok?from=moved"});
        reply.body = "redirect body";
    }
    else if (r.path.rfind("/auth", 0) == 0)
    {
        if (r.Header("Authorization") == "Basic dXNlcjpzZWNyZXQ=")
            reply.body = "welcome " + r.path;
        else
        {
            reply.status = "401 Unauthorized";
            reply.headers.push_back({"WWW-Authenticate", "Basic realm=\"orvix\""});
        }
    }
    else if (r.path == "/echo")
        reply.body = r.method + " " + std::to_string(r.body.size()) + " " + r.Header("Content-Length");
    else
    {
        reply.status = "404 Not Found";
        reply.body = "nope";
    }
    return reply;
}

TEST_F(WWWConnectionTest, ResponsesReachTheTransportInOrderWithTheHeaderText)
{
    Server server(&Route);
    Calls ok;
    Run(ok, "GET", server.URL("/ok"));
    EXPECT_EQ(ok.Events(), (std::vector<std::string>{"response 200 5", "complete"}));
    EXPECT_EQ(ok.data, "hello");
    EXPECT_EQ(ok.headerText.rfind("Status: HTTP/1.1 200 no error\nContent-Length: 5\n", 0), 0u) << ok.headerText;

    Calls missing;
    Run(missing, "GET", server.URL("/missing"));
    EXPECT_EQ(missing.Events(), (std::vector<std::string>{"error 404 not found", "response 404 4", "complete"}));
    EXPECT_EQ(missing.data, "nope");

    // Plain http gets the shell's warning, once per connection.
    int warnings = 0;
    for (const auto& l : logs)
        warnings += l.find("You are using download over http.") == 0;
    EXPECT_EQ(warnings, 2);
}

// A file's response is no HTTP one: status 200, and neither a header text nor an expected length.
TEST_F(WWWConnectionTest, AFileURLAnswersWithoutHeadersOrExpectedLength)
{
    std::string name = orvix_test::FolderPath("www-XXXXXX");
    char* path = name.data();
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "local bytes", 11), 11);
    close(fd);
    Calls calls;
    Run(calls, "GET", std::string("file://") + path);
    unlink(path);
    EXPECT_EQ(calls.Events(), (std::vector<std::string>{"response 200 0", "complete"}));
    EXPECT_EQ(calls.headerText, "(none)");
    EXPECT_EQ(calls.data, "local bytes");
}

TEST_F(WWWConnectionTest, RedirectsComeBackWithAnAbsoluteLocationAndAreNotFollowed)
{
    Server server(&Route);
    Calls calls;
    Run(calls, "GET", server.URL("/moved"));
    EXPECT_EQ(calls.Events(), (std::vector<std::string>{"response 302 0"}));
    EXPECT_NE(calls.headerText.find("Location: " + server.URL("/ok?from=moved") + "\n"), std::string::npos) << calls.headerText;
    EXPECT_EQ(calls.data, "");
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST_F(WWWConnectionTest, CredentialsFromTheURLAreOfferedOnceAndTheQueryIsKept)
{
    Server server(&Route);
    const std::string base = "http://user:secret@127.0.0.1:" + std::to_string(server.Port());
    Calls calls;
    Run(calls, "GET", base + "/auth?level=3");
    EXPECT_EQ(calls.data, "welcome /auth?level=3");

    // No password: nothing is offered and the challenge is cancelled.
    Calls refused;
    Run(refused, "GET", "http://user@127.0.0.1:" + std::to_string(server.Port()) + "/auth");
    EXPECT_EQ(refused.failure, host::kURLErrorUserCancelledAuthentication);
    EXPECT_EQ(refused.Events().back(), "complete");
}

TEST_F(WWWConnectionTest, BodyGoesWithItsLengthAndReportsProgress)
{
    Server server(&Route);
    Calls calls;
    Run(calls, "PUT", server.URL("/echo"), std::string(100000, 'x'));
    EXPECT_EQ(calls.data, "PUT 100000 100000");
    EXPECT_EQ(calls.sent, 100000u);
    EXPECT_EQ(calls.expectedToSend, 100000u);
}

TEST_F(WWWConnectionTest, FailuresArriveAsPlatformCodes)
{
    // A port nobody listens on: the server is gone before the request.
    std::string url;
    {
        Server gone(&Route);
        url = gone.URL("/ok");
    }
    Calls refused;
    Run(refused, "GET", url);
    EXPECT_EQ(refused.Events(), (std::vector<std::string>{"failed -1004", "complete"}));

    // The connection never reads a local file, even when asked to.
    Calls local;
    Run(local, "GET", "FILE:///etc/hostname");
    EXPECT_EQ(local.failure, host::kURLErrorUnsupportedURL);
    EXPECT_EQ(local.data, "");
}

TEST_F(WWWConnectionTest, ASilentServerEndsAtTheStallLimit)
{
    Server server([](const Request&) {
        Reply r;
        r.silent = true;
        return r;
    });
    WWWConnectionLimits limits;
    limits.stallTimeout = 1;
    SetWWWConnectionLimits(limits);
    Calls calls;
    Run(calls, "GET", server.URL("/silent"));
    EXPECT_EQ(calls.Events(), (std::vector<std::string>{"failed -1001", "complete"}));
}

TEST_F(WWWConnectionTest, AbortWakesTheWaiterAndStopsTheCallbacks)
{
    std::promise<void> arrived;
    Server server([&](const Request&) {
        arrived.set_value();
        Reply r;
        r.silent = true;
        return r;
    });
    Calls calls;
    WWWConnection* c = CreateWWWConnection(&calls, "GET", {}, server.URL("/hang").c_str());
    std::thread job([&] { StartWWWConnection(c, nullptr, 0, true, 0); });
    arrived.get_future().wait();
    AbortWWWConnection(c);
    job.join();
    WaitForWWWConnection(c); // over: returns at once
    DestroyWWWConnection(c);
    server.Stop();
    EXPECT_TRUE(calls.Events().empty());
}
} // namespace

namespace
{
// A plug-in's classes: a delegate that answers the server's challenge itself, and a provider that signs
// every request.
struct KeyDelegate : WWWConnectionDelegate
{
    bool HandleAuthenticationChallenge(host::AuthenticationChallenge& challenge) override
    {
        challenge.UseCredential(host::URLCredential{"user", "secret"});
        return true;
    }
};
WWWConnectionDelegate* MakeKeyDelegate() { return new KeyDelegate; }

struct SigningProvider : WWWRequestProvider
{
    host::URLRequest AllocRequest(const char* method, const std::string& url, const host::HeaderList& headers) const override
    {
        host::URLRequest request = WWWRequestProvider::AllocRequest(method, url, headers);
        request.headers.emplace_back("X-Signed", "yes");
        return request;
    }
};
const SigningProvider s_Signing;

TEST_F(WWWConnectionTest, TheChosenDelegateAndProviderClassesServeNewConnections)
{
    Server server([](const Request& r) {
        Reply reply = Route(r);
        if (r.path == "/signed")
            reply.body = r.Header("X-Signed") + " " + r.Header("X-Test");
        return reply;
    });
    RegisterWWWConnectionDelegateClass("KeyDelegate", &MakeKeyDelegate);
    RegisterWWWRequestProviderClass("SigningProvider", &s_Signing);
    SetWWWConnectionDelegateClassName("KeyDelegate");
    SetWWWRequestProviderClassName("SigningProvider");
    Calls answered;
    Run(answered, "GET", server.URL("/auth"));
    EXPECT_EQ(answered.data, "welcome /auth") << "the delegate class answered the challenge";
    Calls signedCalls;
    Run(signedCalls, "GET", server.URL("/signed"));
    EXPECT_EQ(signedCalls.data, "yes 1");

    // Names nobody registered: an error each, and the default classes (no credentials to offer).
    SetWWWConnectionDelegateClassName("Missing");
    SetWWWRequestProviderClassName("Missing");
    logs.clear();
    Calls fallback;
    Run(fallback, "GET", server.URL("/auth"));
    EXPECT_EQ(fallback.failure, host::kURLErrorUserCancelledAuthentication);
    const auto logged = [&](const char* text) { return std::find(logs.begin(), logs.end(), std::string(text)) != logs.end(); };
    EXPECT_TRUE(logged("You MUST subclass OrvixWWWConnectionDelegate"));
    EXPECT_TRUE(logged("You MUST implement OrvixWWWRequestProvider protocol"));
    SetWWWConnectionDelegateClassName(nullptr);
    SetWWWRequestProviderClassName(nullptr);
}

// A secure host's certificate is checked whatever delegate class is chosen: a server that cannot show one
// ends the connection with a secure-connection failure, for the self-signed delegate too.
TEST_F(WWWConnectionTest, ASecureHostsCertificateIsAlwaysChecked)
{
    Server server(&Route);
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.Port()) + "/ok";
    // The plain server never answers a secure greeting: the short limits end each try early.
    WWWConnectionLimits limits;
    limits.connectTimeout = 1;
    limits.stallTimeout = 1;
    SetWWWConnectionLimits(limits);
    for (const char* delegate : {"OrvixWWWConnectionDelegate", "OrvixWWWConnectionSelfSignedCertDelegate"})
    {
        SetWWWConnectionDelegateClassName(delegate);
        Calls calls;
        Run(calls, "GET", secure);
        EXPECT_EQ(calls.data, "") << delegate;
        ASSERT_FALSE(calls.Events().empty()) << delegate;
        EXPECT_EQ(calls.Events().front().rfind("failed ", 0), 0u) << delegate;
        EXPECT_NE(calls.failure, 0) << delegate;
    }
    SetWWWConnectionDelegateClassName(nullptr);
}
} // namespace
