/*
 * Drives the web request code from its small helpers up to whole requests, against a local HTTP
 * server, a temporary folder and scripted handlers and transports. The plain cases check error
 * mapping, headers, status classes and redirect counting on the objects directly. The fixture
 * cases make a request, attach handlers, begin it and pump the main thread until the end, then
 * compare the request's state, the handler's content and what the server recorded. The request
 * holds its handlers, so a handler pointer stays readable until the test's final release.
 * Completion records sit on the test's stack, so the pump has to see the completion run before the
 * test returns.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <curl/curl.h>

#include "Classes/Orvix/Web/WWWConnection.h"
#include "Host/Platform/URLConnection.h"
#include "Modules/Networking/WebRequest/DownloadHandlerAssetBundle.h"
#include "Modules/Networking/WebRequest/HeaderHelper.h"
#include "Modules/Networking/WebRequest/WebRequestError.h"
#include "Modules/Networking/WebRequest/WebRequestResponses.h"
#include "Modules/Networking/WebRequest/WebRequestTransport.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Loading/AssetBundleStreamLoading.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHTTPServer.h"
#include "WebRequestTestSupport.h"

using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;

namespace
{
TEST(WebRequestError, MessagesAndPlatformCodes)
{
    // Codes 0, 1 and 39 give a null pointer and not an empty text, so a caller has to test the
    // result before printing it. Codes 2 and 38 are the outermost ones checked to have a message.
    EXPECT_EQ(GetWebErrorString(0), nullptr);
    EXPECT_EQ(GetWebErrorString(1), nullptr);
    EXPECT_STREQ(GetWebErrorString(2), "Unknown Error");
    EXPECT_STREQ(GetWebErrorString(10), "Generic/unknown HTTP error");
    EXPECT_STREQ(GetWebErrorString(38), "No Internet Connection");
    EXPECT_EQ(GetWebErrorString(39), nullptr);

    // Each pair is the platform's code and the request code it becomes. Several platform codes may
    // share one result: -1005, -1207 and 0 all give 2, the "Unknown Error" above, and -1009 gives
    // 38, "No Internet Connection". Even a platform code of 0 therefore maps to an error here, so
    // the mapping suits failures and is no test for success.
    const std::pair<int32_t, uint32_t> platform[] = {
        {-999, 17}, {-1001, 14}, {-1003, 7}, {-1004, 8}, {-1005, 2}, {-1007, 18}, {-1009, 38}, {-1010, 30}, {-1015, 26}, {-1016, 26},
        {-1102, 12}, {-1200, 16}, {-1201, 23}, {-1206, 23}, {-1207, 2}, {-3003, 11}, {-72007, 14}, {122, 27}, {300, 20}, {303, 32},
        {305, 5}, {306, 6}, {0, 2},
    };
    for (const auto& [code, expected] : platform)
        EXPECT_EQ(MapPlatformError(code), expected) << code;
}

// The connection's failures, as the request ends up reporting them.
TEST(WebRequestError, TransferFailuresReachTheirRequestCodes)
{
    // Two mappings run one after the other: the transfer error becomes a platform code, and that
    // becomes a request code. A change to either table shows up here. A receive error and an
    // unsupported protocol have no request code of their own and end as unknown.
    const std::pair<CURLcode, uint32_t> cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, kWebErrorCannotResolveHost},
        {CURLE_COULDNT_CONNECT, kWebErrorCannotConnectToHost},
        {CURLE_OPERATION_TIMEDOUT, kWebErrorTimeout},
        {CURLE_SSL_CONNECT_ERROR, kWebErrorSSLCannotConnect},
        {CURLE_PEER_FAILED_VERIFICATION, kWebErrorSSLCertificateError},
        {CURLE_BAD_CONTENT_ENCODING, kWebErrorUnrecognizedContentEncoding},
        {CURLE_WRITE_ERROR, kWebErrorWriteError},
        {CURLE_ABORTED_BY_CALLBACK, kWebErrorAborted},
        {CURLE_TOO_MANY_REDIRECTS, kWebErrorTooManyRedirects},
        {CURLE_RECV_ERROR, kWebErrorUnknown},
        {CURLE_UNSUPPORTED_PROTOCOL, kWebErrorUnknown},
    };
    for (const auto& [transfer, expected] : cases)
        EXPECT_EQ(MapPlatformError(host::URLErrorCodeForTransferError(transfer)), expected) << curl_easy_strerror(transfer);
}

// The benchmarks' server answers one connection after another for as long as they run: thousands of
// sequential connections, more than it holds open at once, all get their answer.
TEST(LoopbackServer, AnswersMoreSequentialConnectionsThanItHoldsOpenAtOnce)
{
    Server server([](const Request&) {
        Reply reply;
        reply.body = "ok";
        return reply;
    });
    // One handle serves the whole loop, so the options set below hold for each of the transfers.
    CURL* curl = curl_easy_init();
    const std::string url = server.URL("/again");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The callback drops the body but has to report all of it as taken: any other count makes
    // libcurl fail the transfer with a write error. The unary plus turns the lambda into a plain
    // function pointer, which a variadic call such as curl_easy_setopt needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    int answered = 0;
    // Fifty passes beyond the server's limit. The first failure ends the loop, so a server that
    // stops answering costs one timeout of ten seconds and not one for each pass left.
    for (int i = 0; i < Server::kMaxConnections + 50; ++i)
    {
        // libcurl writes the response code through a pointer to long, so the variable has to be
        // exactly that type.
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200)
            ++answered;
        else
            break;
    }
    curl_easy_cleanup(curl);
    EXPECT_EQ(answered, Server::kMaxConnections + 50);
}

TEST(HeaderHelper, RequestHeadersAreChecked)
{
    struct Case
    {
        const char* name;
        const char* value;
        uint32_t expected;
    };
    // An expected 0 means the header is accepted. In these rows 32 marks a bad name, 33 a bad
    // value and 34 a reserved name. Parentheses pass in User-Agent, even nested, but the same form
    // is refused in From. A line break passes if white space follows it, as in a folded line; a
    // lone carriage return does not.
    const Case cases[] = {
        {"content-length", "1", 0},        // reserved names match case-sensitively
        {"Content-Length", "1", 34},
        {"X-Orvix-Version", "1", 34},
        {"Sec-Fetch", "x", 34},
        {"PROXY-Auth", "x", 34},
        {"X-Text", "caf\xc3\xa9", 33},
        {"X-Text", "a\tb", 33},
        {"X-Text", "a\r\n\tb", 0},         // a folded line
        {"X-Text", "a\rb", 33},
        {"User-Agent", "a (b (c)) d", 0},
        {"From", "a (b)", 33},
        {"X-Text", "a (b", 33},
        {"X-Text", "a) b", 33},
        {"X-Text", "\"(\\\"\"", 0},         // a quoted parenthesis and an escaped quote
        {"X-Text", "\"open", 33},
        {"X-Text", "a\\b", 33},
        {"Bad Name", "x", 32},
        {"Bad:Name", "x", 32},
        {"", "x", 32},
        {"X-Empty", "", 0},
    };
    for (const Case& c : cases)
    {
        // A new helper for each case makes the count a direct check: a refused header leaves
        // nothing stored, an accepted one leaves exactly one entry.
        HeaderHelper h;
        EXPECT_EQ(h.AddRequestHeader(c.name, c.value, true), c.expected) << c.name << ": " << c.value;
        EXPECT_EQ(h.Count(), c.expected == 0 ? 1u : 0u);
    }

    // Names are matched without regard to case, and the last argument chooses between replacing
    // and joining. The single entry goes from "1" to "2" with true, then to "2,3" with false.
    HeaderHelper twice;
    twice.AddRequestHeader("X-A", "1", true);
    twice.AddRequestHeader("x-a", "2", true);
    ASSERT_EQ(twice.Count(), 1u);
    EXPECT_STREQ(twice.At(0).value.c_str(), "2");
    twice.SetHeader("X-A", "3", false);
    EXPECT_STREQ(twice.At(0).value.c_str(), "2,3");
}

TEST(HeaderHelper, ResponseTextIsParsedLineByLine)
{
    HeaderHelper h;
    // The text mixes both line endings, starts with an empty line and has a last line without an
    // ending. The empty line and the line without a colon are skipped, and the repeated Set and
    // Gone lines fold into one entry each. That leaves Status, Set, Gone, Pad, Spaced and Last:
    // six entries.
    h.ParseResponseHeaders("\r\n Status: HTTP/1.1 200 no error\nSet: a\r\nset: b\nno colon here\nGone: x\nGone:   \nPad:   v  \n"
                           "Spaced:\t\v\f w\nLast:end");
    ASSERT_EQ(h.Count(), 6u);
    EXPECT_STREQ(h.GetValue("Spaced")->c_str(), "w");
    EXPECT_STREQ(h.GetValue("Status")->c_str(), "HTTP/1.1 200 no error");
    EXPECT_STREQ(h.GetValue("SET")->c_str(), "a,b");
    // A later empty value clears the earlier "x"; it is not joined to it as "x,".
    EXPECT_STREQ(h.GetValue("Gone")->c_str(), "");
    // White space is cut before the value but kept after it. The Spaced line shows that tab,
    // vertical tab and form feed count as white space too.
    EXPECT_STREQ(h.GetValue("Pad")->c_str(), "v  ");
    EXPECT_STREQ(h.GetValue("Last")->c_str(), "end");
    EXPECT_EQ(h.GetValue("no colon here"), nullptr);
}

TEST(StatusHelper, StatusClasses)
{
    struct Case
    {
        int64_t status;
        bool final, redirect, httpError;
    };
    // No status is both final and a redirect, and 100 and 101 are neither, so more has to follow
    // them. An HTTP error is final as well. Within the 3xx range, 304, 306, 309 and 399 are final:
    // the range alone does not make a redirect. Status 0, a response not known yet, also counts as
    // final.
    const Case cases[] = {
        {0, true, false, false},     {100, false, false, false}, {101, false, false, false}, {102, true, false, false},
        {200, true, false, false},   {300, false, true, false},  {302, false, true, false},  {304, true, false, false},
        {306, true, false, false},   {307, false, true, false},  {308, false, true, false},  {309, true, false, false},
        {399, true, false, false},   {400, true, false, true},   {503, true, false, true},
    };
    for (const Case& c : cases)
    {
        StatusHelper s;
        EXPECT_EQ(s.SetStatusCode(c.status), kWebErrorOK);
        EXPECT_EQ(s.IsFinal(), c.final) << c.status;
        EXPECT_EQ(s.IsRedirect(), c.redirect) << c.status;
        EXPECT_EQ(s.IsHttpError(), c.httpError) << c.status;
    }
}

// The response code is the last record's; a record stays where it is when later ones are appended.
TEST(ResponseHelper, TheLastRecordIsTheCurrentResponse)
{
    ResponseHelper responses;
    EXPECT_EQ(responses.Last(), nullptr);
    // With no record at all the code is 0, the same value as for a record whose status has not
    // arrived; Count or Last tells the two apart.
    EXPECT_EQ(responses.GetStatusCode(), 0);
    StatusHelper* first = responses.Append();
    first->SetStatusCode(302);
    first->GetResponseHeaders().SetHeader("Location", "http://b/", true);
    EXPECT_EQ(responses.GetStatusCode(), 302);
    // The pointer to the first record is kept across this append and read again below. Storage
    // that moved its records when it grew would leave that pointer dangling.
    StatusHelper* second = responses.Append();
    EXPECT_EQ(responses.Count(), 2u);
    EXPECT_EQ(responses.Last(), second);
    // A new record hides the older 302 at once, so while a redirect is being followed the current
    // code reads 0 until the next status is set.
    EXPECT_EQ(responses.GetStatusCode(), 0); // not known yet
    second->SetStatusCode(200);
    EXPECT_EQ(responses.GetStatusCode(), 200);
    EXPECT_STREQ(first->GetResponseHeaders().GetValue("location")->c_str(), "http://b/");
    EXPECT_EQ(second->GetResponseHeaders().Count(), 0u);
}

TEST(RedirectHelper, LimitsAndCounts)
{
    RedirectHelper r;
    EXPECT_EQ(r.SetLimit(129), kWebErrorRedirectLimitInvalid);
    EXPECT_EQ(r.SetLimit(2), kWebErrorOK);
    // Final statuses, and 299 from outside the range, pass through without using up the limit.
    for (int64_t status : {200, 304, 306, 309, 299})
        EXPECT_EQ(r.Count(status), kWebErrorOK) << status;
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.Count(301), kWebErrorOK);
    EXPECT_EQ(r.Count(308), kWebErrorOK);
    // The limit is 2 and both places are taken by 301 and 308, so this third redirect is the one
    // that fails.
    EXPECT_EQ(r.Count(300), kWebErrorTooManyRedirects);
    EXPECT_EQ(r.SetLimit(1), kWebErrorRedirectLimitInvalid); // below the count
    // A limit of -1 is taken although two redirects are already counted. Stored unsigned it is the
    // largest 32-bit value, so the comparison with the count needs no special case.
    EXPECT_EQ(r.SetLimit(-1), kWebErrorOK);
    EXPECT_EQ(r.limit, 0xFFFFFFFFu);
}

// The routes the pipeline tests use.
Reply Route(const Request& r)
{
    // A default reply stands for a 200 with an empty body; each route changes just what its tests
    // look at. The function keeps no state, so one server can answer several connections with it
    // at the same time.
    Reply reply;
    const std::string& p = r.path;
    if (p == "/ok")
    {
        reply.body = "hello";
        reply.headers.push_back({"Content-Type", "text/plain; charset=ISO-8859-1"});
    }
    else if (p == "/echo")
        reply.body = r.method + " " + std::to_string(r.body.size()) + " " + r.Header("Content-Type") + " " + r.Header("X-Orvix-Version");
    else if (p.rfind("/chain/", 0) == 0)
    {
        // The 7 is the length of "/chain/". A path of "/chain/2" leads to "/chain/1", then
        // "/chain/0", which answers "end": the number is how many redirects come before the final
        // answer.
        const int left = atoi(p.c_str() + 7);
        if (left == 0)
            reply.body = "end";
        else
        {
            reply.status = "302 Found";
            reply.headers.push_back({"Location", "/chain/" + std::to_string(left - 1)});
            reply.body = "redirect body";
        }
    }
    else if (p.rfind("/status/", 0) == 0)
    {
        // "/status/307" redirects to /echo with that code; other codes answer with themselves.
        const int code = atoi(p.c_str() + 8);
        reply.status = std::to_string(code) + " Status";
        // 304 gets no Location because it has to end the request by itself. The body below is sent
        // in either case, so a test can see whether a redirect's body leaked into its handler.
        if (code >= 300 && code < 400 && code != 304)
            reply.headers.push_back({"Location", "/echo"});
        reply.body = "status body";
    }
    else if (p == "/typedredirect")
    {
        // The hop names a content type while its target, "/status/200", names none. A type left
        // over from the hop would therefore show in the handler.
        reply.status = "302 Found";
        reply.headers.push_back({"Content-Type", "text/html"});
        reply.headers.push_back({"Location", "/status/200"});
        reply.body = "redirect body";
    }
    else if (p == "/nolocation")
        reply.status = "302 Found";
    else if (p.rfind("/tofile/", 0) == 0)
    {
        // The shell follows no redirect to another scheme; a 300 reaches the engine's own redirect.
        reply.status = p == "/tofile/300" ? "300 Multiple Choices" : "302 Found";
        reply.headers.push_back({"Location", "file:///etc/hostname"});
    }
    else if (p == "/slow")
    {
        // Ten chunks of 100 bytes with nine pauses of 250 ms between them take at least 2.25
        // seconds, far beyond the 500 ms limit that the timeout test sets.
        reply.chunks.assign(10, std::string(100, 's'));
        reply.pauseBetweenChunks = std::chrono::milliseconds(250);
    }
    else if (p == "/silent")
        reply.silent = true;
    else if (p == "/big")
        reply.body = std::string(64 * 1024, 'b');
    else
    {
        reply.status = "404 Not Found";
        reply.body = "nope";
    }
    return reply;
}

TEST_F(WebRequestTest, AGetCompletesOnTheMainThreadWithTheBody)
{
    Server server(&Route);
    OrvixWebRequest* r = NewRequest(server.URL("/ok"));
    // AttachBuffer has already released its own reference, so the request alone keeps this buffer
    // alive. Each read of it has to come before the request's release at the end.
    DownloadHandlerBuffer* b = AttachBuffer(r);
    const Completion c = BeginAndWait(r);
    EXPECT_TRUE(c.onMainThread);
    EXPECT_EQ(r->GetState(), kWebRequestDone);
    EXPECT_EQ(r->GetResult(), kWebErrorOK);
    EXPECT_EQ(r->GetResponseCode(), 200);
    EXPECT_EQ(Text(b), "hello");
    EXPECT_TRUE(b->IsDone());
    // The type is kept whole, with its charset parameter; nothing is cut at the semicolon.
    EXPECT_STREQ(b->GetContentType().c_str(), "text/plain; charset=ISO-8859-1");
    EXPECT_FLOAT_EQ(r->GetDownloadProgress(), 1.0f);
    EXPECT_EQ(r->GetDownloadedBytes(), 5u);
    // A finished request cannot be started again, and its handlers can no longer be exchanged. The
    // count below shows that this second call sent nothing.
    EXPECT_EQ(r->Begin(), kWebErrorAlreadySent);
    EXPECT_EQ(r->SetDownloadHandler(nullptr), kWebErrorCannotModifyRequest);
    ASSERT_EQ(server.Requests().size(), 1u);
    // The test added no such header: the request puts the engine version on by itself.
    EXPECT_EQ(server.Requests()[0].Header("X-Orvix-Version"), GetEngineVersion());
    r->Release();
}

// Every request is the one state-and-pipeline base under two layers that only choose the transport.
static_assert(std::is_base_of_v<OrvixWebRequestiPhone, OrvixWebRequest>);
static_assert(std::is_base_of_v<OrvixWebRequestDefaultBase<TransportiPhone>, OrvixWebRequestiPhone>);
static_assert(std::is_base_of_v<OrvixWebRequestProtoBase, OrvixWebRequestDefaultBase<TransportiPhone>>);
static_assert(std::is_abstract_v<OrvixWebRequestProtoBase>);
// Equal sizes mean that the layers add no data members. State belongs in the common base; a field
// added to a layer breaks the build here.
static_assert(sizeof(OrvixWebRequest) == sizeof(OrvixWebRequestProtoBase));
// Both transports serve the one interface over the request's own types.
static_assert(std::is_base_of_v<OrvixWebRequestTransport, TransportiPhone> && std::is_base_of_v<OrvixWebRequestTransport, TransportVFS>);
static_assert(std::is_base_of_v<TransportProto<HeaderHelper, DownloadHandler, UploadHandler, ResponseHelper>, OrvixWebRequestTransport>);
static_assert(std::is_abstract_v<OrvixWebRequestTransport>);
// The response is a pointer to a record that the caller owns. The transport fills it in, so the
// record has to outlive the transmission.
static_assert(std::is_same_v<decltype(TransportSendParams::response), StatusHelper*>);

TEST_F(WebRequestTest, FileURLsGetTheFileTransportInAnyCase)
{
    const struct
    {
        const char* url;
        bool file;
    } cases[] = {{"file:///tmp/a", true}, {"FiLe:///tmp/a", true}, {"http://127.0.0.1/", false}, {"files://x", false}, {"file:/x", false}};
    for (const auto& c : cases)
    {
        OrvixWebRequest* r = NewRequest(c.url);
        // Creating the transport sends nothing. The result belongs to the caller, who deletes it
        // below under the memory label of the web requests.
        OrvixWebRequestTransport* transport = r->CreateTransport();
        EXPECT_EQ(dynamic_cast<TransportVFS*>(transport) != nullptr, c.file) << c.url;
        EXPECT_EQ(dynamic_cast<TransportiPhone*>(transport) != nullptr, !c.file) << c.url;
        OrvixDelete(transport, kMemWebRequest);
        r->Release();
    }
}

// A handler that answers its start itself (a cached bundle) or refuses it, and records the end it is told.
class StartAnswer : public DownloadHandlerBuffer
{
public:
    // The code given here is returned from OnStart, and that answer decides whether the request
    // transmits at all.
    explicit StartAnswer(WebRequestError start) : m_Start(start) {}
    WebRequestError OnStart() override { return m_Start; }
    void CompleteContent() override
    {
        // The count comes first and then the base class finishes the buffer, so the handler still
        // ends as a normal completed one.
        ++completed;
        DownloadHandlerBuffer::CompleteContent();
    }
    void OnAbort() override { ++aborted; }
    // Atomic because the handler may be called on a different thread from the one on which the
    // test reads the counts.
    std::atomic<int> completed{0};
    std::atomic<int> aborted{0};

private:
    WebRequestError m_Start;
};

TEST_F(WebRequestTest, ADownloadHandlerThatAnswersItsStartSkipsEveryTransmission)
{
    Server server(&Route);
    struct Case
    {
        WebRequestError start;
        WebRequestState state;
        uint32_t result;
        int completed, aborted;
    };
    // "Cached" means that the content is already there: the request ends as done and the handler
    // is told of completion once. An error from the start ends it as a network error, with one
    // abort and no completion.
    const Case cases[] = {
        {kWebErrorOKCached, kWebRequestDone, kWebErrorOK, 1, 0}, // the handler's own error becomes the result
        {kWebErrorWriteError, kWebRequestNetworkError, kWebErrorWriteError, 0, 1},
    };
    for (const Case& c : cases)
    {
        OrvixWebRequest* r = NewRequest(server.URL("/ok"));
        StartAnswer* handler = OrvixNew<StartAnswer>(kMemWebRequest, c.start);
        // The test keeps its own reference here, unlike with AttachBuffer, because it reads the
        // counters after the request has ended.
        r->SetDownloadHandler(handler);
        BeginAndWait(r);
        EXPECT_EQ(r->GetState(), c.state) << c.start;
        EXPECT_EQ(r->GetResult(), c.result) << c.start;
        // No transmission means no response record, even for the request that ended well. Code
        // that reads a response has to allow for none.
        EXPECT_EQ(r->GetResponseCount(), 0u) << c.start;
        EXPECT_EQ(handler->completed.load(), c.completed) << c.start;
        EXPECT_EQ(handler->aborted.load(), c.aborted) << c.start;
        handler->Release();
        r->Release();
    }
    EXPECT_EQ(server.RequestCount(), 0);

    // Without either handler the body is dropped; progress is 0 until the end and 1 after it.
    OrvixWebRequest* bare = NewRequest(server.URL("/ok"));
    EXPECT_FLOAT_EQ(bare->GetDownloadProgress(), 0.0f);
    EXPECT_FLOAT_EQ(bare->GetUploadProgress(), 0.0f);
    BeginAndWait(bare);
    EXPECT_EQ(bare->GetState(), kWebRequestDone);
    EXPECT_EQ(bare->GetResponseCode(), 200);
    // The server did send the five bytes of "hello", but with no handler to take them the
    // downloaded count stays 0.
    EXPECT_EQ(bare->GetDownloadedBytes(), 0u);
    EXPECT_FLOAT_EQ(bare->GetDownloadProgress(), 1.0f);
    EXPECT_FLOAT_EQ(bare->GetUploadProgress(), 1.0f);
    EXPECT_EQ(server.RequestCount(), 1);
    bare->Release();
}

TEST_F(WebRequestTest, HttpErrorsKeepTheBodyButAreNotCompleted)
{
    Server server(&Route);
    for (const char* path : {"/missing", "/status/500"})
    {
        OrvixWebRequest* r = NewRequest(server.URL(path));
        DownloadHandlerBuffer* b = AttachBuffer(r);
        BeginAndWait(r);
        EXPECT_EQ(r->GetState(), kWebRequestHttpError) << path;
        EXPECT_EQ(r->GetResult(), kWebErrorGenericHttpError);
        // The second character tells the two paths apart: "/missing" has an 'm' there and expects
        // 404, "/status/500" has an 's' and expects 500.
        EXPECT_EQ(r->GetResponseCode(), path[1] == 'm' ? 404 : 500);
        // The error page stays readable, so a caller can show it, although the handler does not
        // count as done.
        EXPECT_FALSE(Text(b).empty());
        EXPECT_FALSE(b->IsDone()); // told OnAbort, not CompleteContent
        EXPECT_FLOAT_EQ(r->GetDownloadProgress(), 1.0f);
        r->Release();
    }
}

// Refuses every byte with an error of its own, as a bundle handler does with a body that is no bundle.
class RefusingWithError : public DownloadHandlerBuffer
{
public:
    uint32_t ReceiveData(const void*, uint32_t) override
    {
        // The flag is set before the refusal returns, so that GetError reports a failure from then
        // on. Up to the first byte the handler reports no error, which lets the request start
        // normally.
        refused = true;
        return 0;
    }
    WebRequestError GetError() const override { return refused ? kWebErrorReceivedNoData : kWebErrorOK; }
    std::atomic<bool> refused{false};
};

// An error page that the handler refuses is still the server's error: the request ends in HttpError with
// the status, not in the handler's network error.
TEST_F(WebRequestTest, ARefusedErrorBodyKeepsTheHttpError)
{
    Server server(&Route);
    for (const char* path : {"/missing", "/status/500"})
    {
        OrvixWebRequest* r = NewRequest(server.URL(path));
        RefusingWithError* handler = OrvixNew<RefusingWithError>(kMemWebRequest);
        r->SetDownloadHandler(handler);
        BeginAndWait(r);
        // Without this check the test could pass for the wrong reason, with no body ever offered
        // to the handler.
        EXPECT_TRUE(handler->refused.load()) << path;
        EXPECT_EQ(r->GetState(), kWebRequestHttpError) << path;
        EXPECT_EQ(r->GetResult(), kWebErrorGenericHttpError) << path;
        EXPECT_EQ(r->GetResponseCode(), path[1] == 'm' ? 404 : 500) << path;
        handler->Release();
        r->Release();
    }
}

// A buffer with a limit keeps at most that many bytes, however long the body or its declared length, and
// the request ends at the limit with its error; a body that fits is received whole.
TEST_F(WebRequestTest, ABufferLimitEndsALongerTransfer)
{
    struct Case
    {
        size_t body;
        bool declared; // a Content-Length header, else chunks until the connection closes
        uint64_t limit;
        uint32_t result;
    };
    // The sizes are 4 MiB against a limit of 64 KiB, once with a declared length and once without.
    // In the last row the body is exactly as long as the limit, 65536 bytes, which still fits:
    // only a longer body is refused.
    const Case cases[] = {
        {4 << 20, true, 64 << 10, kWebErrorFailedToReceiveData},
        {4 << 20, false, 64 << 10, kWebErrorFailedToReceiveData},
        {64 << 10, true, 64 << 10, kWebErrorOK},
    };
    for (const Case& c : cases)
    {
        Server server([&](const Request&) {
            Reply reply;
            reply.contentLength = c.declared;
            // Without a declared length the 4 MiB go out as 256 chunks of 16 KiB. The division
            // drops a remainder, so a body size for such a row has to be a multiple of 16 KiB.
            if (c.declared)
                reply.body = std::string(c.body, 'x');
            else
                reply.chunks.assign(c.body / (16 << 10), std::string(16 << 10, 'x'));
            return reply;
        });
        OrvixWebRequest* r = NewRequest(server.URL("/long"));
        DownloadHandlerBuffer* b = AttachBuffer(r);
        b->SetMaximumSize(c.limit);
        // The capture has to exist before the request begins, since the message is logged while
        // the transfer runs.
        LogCapture log;
        BeginAndWait(r);
        EXPECT_EQ(r->GetResult(), c.result) << c.body << " " << c.declared;
        // This checks the memory taken and not just the bytes stored: growth of the buffer must
        // not step over the limit either.
        EXPECT_LE(b->GetMemorySize(), c.limit);
        if (c.result == kWebErrorOK)
        {
            EXPECT_EQ(r->GetState(), kWebRequestDone);
            EXPECT_EQ(b->GetDataSize(), c.body);
        }
        else
        {
            EXPECT_EQ(r->GetState(), kWebRequestNetworkError);
            // The number in the text is 64 << 10 written out, so a different limit in the table
            // needs a different text here.
            EXPECT_TRUE(log.Has("The response body is longer than the 65536 bytes its download buffer takes; the transfer is stopped."));
        }
        r->Release();
    }
}

TEST_F(WebRequestTest, ARefusedConnectionIsANetworkError)
{
    // The address outlives the server, which is destroyed at the end of the inner block. The port
    // was in use a moment ago and now has no listener, so the connection is refused and does not
    // time out.
    std::string url;
    {
        Server gone(&Route);
        url = gone.URL("/ok");
    }
    OrvixWebRequest* r = NewRequest(url);
    BeginAndWait(r);
    EXPECT_EQ(r->GetState(), kWebRequestNetworkError);
    EXPECT_EQ(r->GetResult(), kWebErrorCannotConnectToHost);
    r->Release();
}

TEST_F(WebRequestTest, ThirtyTwoRedirectsAreFollowedAndTheThirtyThirdEndsTheRequest)
{
    Server server(&Route);
    OrvixWebRequest* ok = NewRequest(server.URL("/chain/32"));
    DownloadHandlerBuffer* b = AttachBuffer(ok);
    BeginAndWait(ok);
    EXPECT_EQ(ok->GetState(), kWebRequestDone);
    EXPECT_EQ(Text(b), "end"); // no redirect body reached the handler
    // Each hop has a record of its own: 32 redirects and the final answer make 33.
    EXPECT_EQ(ok->GetResponseCount(), 33u);
    // The request's URL follows the redirects, so afterwards it names the page that answered and
    // not the one first asked for.
    EXPECT_STREQ(ok->GetUrl().c_str(), server.URL("/chain/0").c_str());
    ok->Release();

    OrvixWebRequest* over = NewRequest(server.URL("/chain/33"));
    BeginAndWait(over);
    EXPECT_EQ(over->GetState(), kWebRequestNetworkError);
    EXPECT_EQ(over->GetResult(), kWebErrorTooManyRedirects);
    // The code is that of the last record, the redirect that was one too many. The failure itself
    // shows in the state and the result.
    EXPECT_EQ(over->GetResponseCode(), 302);
    over->Release();

    OrvixWebRequest* invalid = NewRequest(server.URL("/nolocation"));
    BeginAndWait(invalid);
    // A redirect status without a Location header gives no place to go to; it is an error of its
    // own and not a final answer.
    EXPECT_EQ(invalid->GetResult(), kWebErrorInvalidRedirect);
    invalid->Release();

    // A redirect never leads a network request to a local file.
    for (const char* path : {"/tofile/300", "/tofile/302"})
    {
        OrvixWebRequest* local = NewRequest(server.URL(path));
        DownloadHandlerBuffer* b = AttachBuffer(local);
        BeginAndWait(local);
        EXPECT_EQ(local->GetState(), kWebRequestNetworkError) << path;
        // An empty buffer shows that nothing of the local file was read. The route's two statuses
        // are there because they are turned down at different places.
        EXPECT_EQ(Text(b), "") << path;
        local->Release();
    }
}

TEST_F(WebRequestTest, RedirectsDecideTheNextMethodAndBody)
{
    Server server(&Route);
    struct Case
    {
        int status;
        const char* echoed; // method and body length at /echo
    };
    // The server echoes what arrived after the redirect. A POST with four bytes becomes a GET
    // without a body after 302 and 303, while 307 repeats both the method and the body, hence
    // "POST 4".
    const Case cases[] = {{301, "POST 0"}, {302, "GET 0"}, {303, "GET 0"}, {307, "POST 4"}, {308, "POST 0"}};
    for (const Case& c : cases)
    {
        OrvixWebRequest* r = NewRequest(server.URL("/status/" + std::to_string(c.status)), kWebRequestPOST);
        UploadHandlerRaw* body = UploadHandlerRaw::Create("data", 4);
        r->SetUploadHandler(body);
        // From here on the request's reference alone keeps the body alive; it may be needed a
        // second time when the redirect repeats it.
        body->Release();
        DownloadHandlerBuffer* b = AttachBuffer(r);
        BeginAndWait(r);
        EXPECT_EQ(r->GetState(), kWebRequestDone) << c.status;
        // Only the start is compared, because the echo goes on with the content type and the
        // engine version.
        EXPECT_EQ(Text(b).substr(0, strlen(c.echoed)), c.echoed) << c.status;
        r->Release();
    }

    // A 303 answering a PUT goes on as a GET; without a handler that is worth a warning.
    LogCapture log;
    OrvixWebRequest* put = NewRequest(server.URL("/status/303"), kWebRequestPUT);
    BeginAndWait(put);
    EXPECT_EQ(put->GetState(), kWebRequestDone);
    EXPECT_TRUE(log.Has("Redirect to " + server.URL("/echo") + " expects a GET, but DownloadHandler is not set"));
    // The last request recorded is the one after the redirect, so this is the method of the second
    // hop and not the original PUT.
    EXPECT_EQ(server.Requests().back().method, "GET");
    put->Release();

    // 304 and 306 are final.
    OrvixWebRequest* final = NewRequest(server.URL("/status/304"));
    BeginAndWait(final);
    EXPECT_EQ(final->GetState(), kWebRequestDone);
    EXPECT_EQ(final->GetResponseCount(), 1u);
    final->Release();

    // The handler's content type is the final answer's, empty when it names none; the redirect's body and
    // type stay with its hop.
    OrvixWebRequest* typed = NewRequest(server.URL("/typedredirect"));
    DownloadHandlerBuffer* b = AttachBuffer(typed);
    BeginAndWait(typed);
    EXPECT_EQ(typed->GetState(), kWebRequestDone);
    EXPECT_EQ(typed->GetResponseCount(), 2u);
    // The text of the hop was "redirect body". Finding just the final text shows that the hop's
    // bytes were not put in front of it.
    EXPECT_EQ(Text(b), "status body");
    EXPECT_STREQ(b->GetContentType().c_str(), "");
    typed->Release();
}

// The platform connection counts whole seconds and hears 0 as no limit.
TEST(WebRequestTransport, PlatformTimeoutIsWholeSecondsAndNeverDropsALimit)
{
    // Each row is milliseconds in, seconds out. Fractions are cut, so 1999 gives 1 and 90500 gives
    // 90, except below one second: 1 to 999 would become 0, which means no limit, and are raised
    // to 1.
    const uint64_t cases[][2] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1999, 1}, {2000, 2}, {90500, 90}};
    for (const auto& c : cases)
        EXPECT_EQ(PlatformTimeoutSeconds(c[0]), c[1]) << c[0];
}

// An abort that comes before the transmission has a connection still ends it: the transport refuses to
// start one, and nothing reaches the server.
TEST_F(WebRequestTest, AnAbortBeforeTheConnectionStopsTheTransmission)
{
    Server server(&Route);
    // The transport is used directly, without a request or the pipeline around it, so the abort
    // certainly comes before the sending.
    TransportiPhone transport;
    transport.Abort();
    EXPECT_EQ(transport.GetError(), kWebErrorAborted);
    TransportSendParams params;
    params.url.assign(server.URL("/ok").c_str());
    StatusHelper record;
    params.response = &record;
    EXPECT_EQ(transport.Send(params), kWebErrorAborted);
    // With no connection there is no response, and the transport says so with -1. A record without
    // a status reads 0 instead, so the two values must not be confused.
    EXPECT_EQ(transport.GetResponseCode(), -1);
    EXPECT_EQ(server.RequestCount(), 0);
}

// A body the test scripts: it may claim bytes it then cannot give, and it keeps the progress it hears.
class ScriptedUpload : public UploadHandler
{
public:
    ScriptedUpload(size_t size, bool readable) : m_Body(size, 'u'), m_Readable(readable) {}
    void Rewind() override { m_Position = 0; }
    uint64_t Read(void* destination, uint64_t elementSize, uint64_t elementCount) override
    {
        // An unreadable body still reports its full size through GetRemainingBytes, so the failure
        // appears at the first read and not when the length is asked for.
        if (!m_Readable)
            return kNoData;
        // The result counts bytes, not elements, and is cut to what is left: asking for 4 times 8
        // with 10 bytes left gives 10. At the end it is 0, which differs from the failure value
        // above.
        const uint64_t n = std::min<uint64_t>(elementSize * elementCount, m_Body.size() - m_Position);
        memcpy(destination, m_Body.data() + m_Position, n);
        m_Position += n;
        return n;
    }
    uint64_t GetRemainingBytes() const override { return m_Body.size() - m_Position; }
    const void* GetData() const override { return m_Body.data(); }
    uint64_t GetBytesSent() const override { return sent.load(); }
    float GetProgress() const override { return 0.0f; }
    // The argument is the running total, so it replaces the stored value and is not added to it.
    void OnBytesSent(uint64_t total) override { sent.store(total); }
    std::atomic<uint64_t> sent{0};

private:
    std::string m_Body;
    uint64_t m_Position = 0;
    bool m_Readable;
};

// Every read of the clock lies a hundred seconds past the last, so the first callback is past any limit.
double LeapingSeconds(void*)
{
    static std::atomic<uint64_t> reads{0};
    // The first read gives 100, the second 200, and so on. Any two reads are at least 100 seconds
    // apart, which makes the 500 ms limit below expire without any real waiting. The counter is
    // atomic because more than one thread may ask for the time.
    return 100.0 * static_cast<double>(++reads);
}

// A body that cannot be read ends the transmission before it reaches the server; one whose upload
// outlasts the limit ends with the timeout at its first progress report, which the handler never hears.
TEST_F(WebRequestTest, UploadsThatCannotBeReadOrOutlastTheLimit)
{
    Server server(&Route);
    {
        TransportiPhone transport;
        // The body claims ten bytes but gives none. The server's count of 0 below shows that it is
        // read before anything is sent.
        ScriptedUpload* body = OrvixNew<ScriptedUpload>(kMemWebRequest, 10, false);
        StatusHelper record;
        TransportSendParams params;
        params.url.assign(server.URL("/echo").c_str());
        params.method = kWebRequestPOST;
        params.uploadHandler = body;
        params.response = &record;
        EXPECT_EQ(transport.Send(params), kWebErrorAborted);
        EXPECT_EQ(server.RequestCount(), 0);
        body->Release();
    }
    // The guard puts the normal clock back however the test ends; otherwise later tests would run
    // on the leaping one. It is declared before the transport, so the transport is destroyed first
    // and spends its whole life on the same clock.
    struct ClockGuard
    {
        ClockGuard() { SetTimeSinceStartupSource(&LeapingSeconds); }
        ~ClockGuard() { SetTimeSinceStartupSource(nullptr); }
    } clock;
    TransportiPhone transport;
    // The body is 256 KiB and readable, so this time the transmission starts and gets as far as a
    // progress report.
    ScriptedUpload* body = OrvixNew<ScriptedUpload>(kMemWebRequest, 256 * 1024, true);
    DownloadHandlerBuffer* download = DownloadHandlerBuffer::Create();
    StatusHelper record;
    TransportSendParams params;
    params.url.assign(server.URL("/echo").c_str());
    params.method = kWebRequestPUT;
    params.timeoutMilliseconds = 500;
    params.uploadHandler = body;
    params.downloadHandler = download;
    params.response = &record;
    EXPECT_EQ(transport.Send(params), kWebErrorTimeout);
    EXPECT_EQ(transport.GetResultError(), kWebErrorTimeout);
    // The deadline is checked before the report is passed on, so the handler still holds its
    // initial 0.
    EXPECT_EQ(body->sent.load(), 0u);
    EXPECT_EQ(record.GetStatusCode(), 0); // no response came after the deadline
    EXPECT_EQ(download->GetDataSize(), 0u);
    // The transport is cleaned up while the handlers it was given are still alive; their
    // references are dropped after that.
    transport.Cleanup();
    download->Release();
    body->Release();
}

// A transport that answers every transmission with 200 and keeps what it was handed.
class RecordingTransport : public OrvixWebRequestTransport
{
public:
    void Abort() override {}
    void Cleanup() override {}
    void Finish() override {}
    WebRequestError GetError() override { return kWebErrorOK; }
    WebRequestError Send(const TransportSendParams& params) override
    {
        // The whole parameter set is copied, so the texts can be read after the transmission has
        // ended.
        sent.push_back(params);
        return kWebErrorOK;
    }
    WebRequestError GetResultError() override { return kWebErrorOK; }
    int64_t GetResponseCode() override { return 200; }
    // Static because the request creates its transport itself and the test has no hold on that
    // object. The list outlives each request, so a test clears it before and after use.
    static inline std::vector<TransportSendParams> sent;
};
// Choosing the transport as the template argument is all it takes to run the full pipeline without
// a network.
class RecordingRequest : public OrvixWebRequestDefaultBase<RecordingTransport>
{
};

// What one transmission is handed is the request's: its texts are copied under the request's label.
TEST_F(WebRequestTest, ATransmissionCopiesTheRequestUnderItsLabel)
{
    RecordingTransport::sent.clear();
    RecordingRequest* r = OrvixNew<RecordingRequest>(kMemWebRequest);
    // This URL and the method below are longer than the strings' inline storage, so the copies
    // have to allocate, and the label decides where.
    r->SetUrl("http://recording.invalid/a/path/longer/than/the/inline/text");
    r->SetCustomMethod("A-CUSTOM-METHOD-LONGER-THAN-INLINE");
    r->SetTimeout(1234);
    ASSERT_EQ(r->Begin(), kWebErrorOK);
    // No asynchronous operation is attached, so there is no completion to wait for and the request
    // itself is asked whether it has finished.
    EXPECT_TRUE(Pump([&] { return r->IsFinished(); }));
    EXPECT_EQ(r->GetState(), kWebRequestDone);
    ASSERT_EQ(RecordingTransport::sent.size(), 1u);
    // A reference into the static list: it is valid until the clear below, which also frees the
    // copied texts.
    const TransportSendParams& p = RecordingTransport::sent[0];
    EXPECT_STREQ(p.url.c_str(), "http://recording.invalid/a/path/longer/than/the/inline/text");
    EXPECT_STREQ(p.customMethod.c_str(), "A-CUSTOM-METHOD-LONGER-THAN-INLINE");
    EXPECT_EQ(p.method, kWebRequestCustom);
    EXPECT_EQ(p.timeoutMilliseconds, 1234u);
    EXPECT_EQ(p.url.get_label(), kMemWebRequest);
    EXPECT_EQ(p.customMethod.get_label(), kMemWebRequest);
    RecordingTransport::sent.clear();
    r->Release();
}

TEST_F(WebRequestTest, ContentTypeAndVersionHeaders)
{
    Server server(&Route);
    struct Case
    {
        const char* handlerType; // null: no upload handler
        const char* callerType;  // null: none set
        const char* expected;
    };
    // The caller's header wins over the handler's type, and an empty handler type falls back to
    // "application/octet-stream". Null and empty are different cases here: null means that there
    // is no handler, or no header, at all.
    const Case cases[] = {
        {"text/json", nullptr, "text/json"},
        {"", nullptr, "application/octet-stream"},
        {"text/json", "image/png", "image/png"},
        // Left out (the value fails the check, or there is no body): the connection's own default for a POST.
        {"bad\ntype", nullptr, "application/x-www-form-urlencoded"},
        {nullptr, nullptr, "application/x-www-form-urlencoded"},
    };
    for (const Case& c : cases)
    {
        OrvixWebRequest* r = NewRequest(server.URL("/echo"), kWebRequestPOST);
        if (c.handlerType)
        {
            UploadHandlerRaw* body = UploadHandlerRaw::Create("{}", 2);
            body->SetContentType(c.handlerType);
            r->SetUploadHandler(body);
            body->Release();
        }
        if (c.callerType)
            r->GetRequestHeaders().AddRequestHeader("Content-Type", c.callerType, true);
        // AddRequestHeader refuses this name with 34, as the table of header cases shows, so the
        // value is put in through SetHeader. Even then the server receives the engine's own
        // version.
        r->GetRequestHeaders().SetHeader("X-Orvix-Version", "caller's", true);
        DownloadHandlerBuffer* b = AttachBuffer(r);
        BeginAndWait(r);
        EXPECT_EQ(server.Requests().back().Header("Content-Type"), c.expected);
        EXPECT_EQ(server.Requests().back().Header("X-Orvix-Version"), GetEngineVersion());
        EXPECT_EQ(Text(b).rfind("POST", 0), 0u);
        r->Release();
    }
}

TEST_F(WebRequestTest, TimeoutsEndSlowAndSilentServers)
{
    Server server(&Route);
    // One route keeps sending, the other never answers. The slow one delivers a chunk every 250
    // ms, so no gap reaches 500 ms: that it still fails shows a limit on the whole transfer and
    // not on the silence between chunks.
    for (const char* path : {"/slow", "/silent"})
    {
        OrvixWebRequest* r = NewRequest(server.URL(path));
        r->SetTimeout(500);
        DownloadHandlerBuffer* b = AttachBuffer(r);
        BeginAndWait(r);
        EXPECT_EQ(r->GetState(), kWebRequestNetworkError) << path;
        EXPECT_EQ(r->GetResult(), kWebErrorTimeout) << path;
        // The full body would be 1000 bytes; fewer means that the transfer was cut short while
        // data was arriving.
        EXPECT_LT(Text(b).size(), 1000u);
        r->Release();
    }
}

// A method from the enumeration lets go of the custom text's buffer, not only of its characters.
TEST_F(WebRequestTest, AnEnumeratedMethodFreesTheCustomText)
{
    OrvixWebRequest* r = NewRequest("http://127.0.0.1/");
    r->SetCustomMethod("PROPFIND-WITH-A-LONG-NAME");
    EXPECT_EQ(r->GetMethod(), kWebRequestCustom);
    // A check of the test's own premise: the text has to be on the heap, or the later checks would
    // not show that a buffer was let go.
    EXPECT_FALSE(r->GetCustomMethod().is_inline());
    r->SetMethod(kWebRequestPOST);
    EXPECT_EQ(r->GetMethod(), kWebRequestPOST);
    EXPECT_TRUE(r->GetCustomMethod().empty());
    EXPECT_TRUE(r->GetCustomMethod().is_inline());
    EXPECT_EQ(r->GetCustomMethod().get_label(), kMemWebRequest);
    r->Release();
}

TEST_F(WebRequestTest, OnlyTokenMethodsGoOnTheRequestLine)
{
    Server server(&Route);
    OrvixWebRequest* patch = NewRequest(server.URL("/echo"));
    patch->SetCustomMethod("PATCH");
    DownloadHandlerBuffer* b = AttachBuffer(patch);
    BeginAndWait(patch);
    // The 0 is the length of the body: a custom method without an upload handler sends none.
    EXPECT_EQ(Text(b).rfind("PATCH 0", 0), 0u);
    patch->Release();

    // The method is written into the request line, so a line break could add headers, a space
    // could shift the target, and an empty one leaves no method. All three end with the
    // invalid-method error.
    for (const char* method : {"GET /other HTTP/1.1\r\nX-Injected: 1\r\n", "", "A B"})
    {
        OrvixWebRequest* r = NewRequest(server.URL("/echo"));
        r->SetCustomMethod(method);
        BeginAndWait(r);
        EXPECT_EQ(r->GetResult(), kWebErrorInvalidMethod);
        EXPECT_EQ(r->GetState(), kWebRequestNetworkError);
        r->Release();
    }
    // The one request counted is the PATCH above; none of the refused methods reached the server.
    EXPECT_EQ(server.RequestCount(), 1);
}

TEST_F(WebRequestTest, AbortAndShutdownEndARunningRequest)
{
    std::promise<void> arrived;
    // A promise may be set once and a second call throws. The counter lets the handler run again
    // without harm.
    std::atomic<int> n{0};
    Server server([&](const Request&) {
        if (n++ == 0)
            arrived.set_value();
        Reply r;
        r.silent = true;
        return r;
    });
    OrvixWebRequest* r = NewRequest(server.URL("/silent"));
    // The completion writes into this record through a pointer, so the test must not leave before
    // the final pump has seen it run.
    Completion c;
    BeginWithCompletion(r, c);
    // Waits until the server has the request, so that the shutdown meets a transfer that is really
    // running and not one still being set up.
    arrived.get_future().wait();
    EXPECT_TRUE(Pump([&] { return r->GetState() == kWebRequestInProgress; }));
    // The outside reference goes first: the pipeline keeps the request alive.
    r->Release();
    GetOrvixWebRequestManager()->Shutdown();
    // The request may be destroyed during this pump, so the condition asks the record and the
    // manager's count and no longer touches the request.
    EXPECT_TRUE(Pump([&] { return c.ran && GetOrvixWebRequestManager()->GetRequestCount() == 0; }));

    LogCapture log;
    EXPECT_EQ(GetOrvixWebRequestManager()->CreateRequest(), nullptr);
    EXPECT_TRUE(log.Has("Cannot create web request without initializing the system"));
}

// What the player does when it terminates: once the shutdown returns, no transfer of a request still holds
// its connection (nor the engine memory it frees as it ends), so the process may exit.
TEST_F(WebRequestTest, ShutdownReturnsOnceEveryTransferHasLetGoOfItsConnection)
{
    // A bare socket takes the place of the test server, since the test has to see for itself when
    // the other end closes.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t length = sizeof(addr);
    // The port was left at 0, so the system picked a free one at bind; it is read back here to
    // build the URL.
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    listen(listener, 4);
    OrvixWebRequest* r = NewRequest("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/never");
    Completion c;
    BeginWithCompletion(r, c);
    // Blocks until the transfer has connected, so the shutdown below has an open connection to
    // end.
    const int peer = accept(listener, nullptr, nullptr); // never answered
    ASSERT_GE(peer, 0);
    r->Release();
    GetOrvixWebRequestManager()->Shutdown();
    // The request's bytes, then the end of the connection, without waiting.
    char buffer[4096];
    ssize_t n;
    // A positive result is request bytes still waiting to be read, 0 is the end of the connection,
    // and -1 means that it is still open with nothing to read. As nothing waits here, a connection
    // closed only after the shutdown returned would fail the check below.
    while ((n = recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
    {
    }
    EXPECT_EQ(n, 0) << "the transfer still holds its connection";
    EXPECT_TRUE(Pump([&] { return c.ran && GetOrvixWebRequestManager()->GetRequestCount() == 0; }));
    close(peer);
    close(listener);
}

TEST_F(WebRequestTest, AbortedRequestEndsWithItsCode)
{
    std::promise<void> arrived;
    Server server([&](const Request&) {
        arrived.set_value();
        Reply r;
        r.silent = true;
        return r;
    });
    OrvixWebRequest* r = NewRequest(server.URL("/silent"));
    Completion c;
    OrvixWebRequestAsyncOperation* op = nullptr;
    // The operation comes back with an extra reference, so it can still be asked after its
    // completion has run; the test releases it at the end.
    BeginWithCompletion(r, c, &op);
    arrived.get_future().wait();
    EXPECT_FALSE(op->IsDone());
    r->Abort();
    EXPECT_TRUE(Pump([&] { return c.ran; }));
    // An aborted operation counts as done with full progress, so code that waits on either one
    // does not hang. The failure shows in the request's result.
    EXPECT_TRUE(op->IsDone());
    EXPECT_FLOAT_EQ(op->GetProgress(), 1.0f);
    EXPECT_EQ(r->GetResult(), kWebErrorAborted);
    EXPECT_EQ(r->GetState(), kWebRequestNetworkError);
    op->Release();
    r->Release();
}

TEST_F(WebRequestTest, UploadBodiesAndProgress)
{
    Server server(&Route);
    // An empty raw handler sends an empty body; a full one is read whole before the connection starts.
    for (size_t size : {size_t(0), size_t(100000)})
    {
        OrvixWebRequest* r = NewRequest(server.URL("/echo"), kWebRequestPUT);
        const std::string payload(size, 'u');
        UploadHandlerRaw* body = UploadHandlerRaw::Create(payload.data(), payload.size());
        r->SetUploadHandler(body);
        // This operation is never attached to the request; it serves just to read the progress
        // before the start. BeginAndWait makes the one that is really used.
        OrvixWebRequestAsyncOperation* op = CreateAsyncOperation<OrvixWebRequestAsyncOperation>(kMemWebRequest, r);
        EXPECT_FLOAT_EQ(op->GetProgress(), size == 0 ? 1.0f : 0.0f); // upload only: its progress over 1
        op->Release();
        DownloadHandlerBuffer* b = AttachBuffer(r);
        BeginAndWait(r);
        // The echo begins with method, length and type, such as "PUT 100000
        // application/octet-stream". The type is the default, as the handler was given none.
        EXPECT_EQ(Text(b).rfind("PUT " + std::to_string(size) + " application/octet-stream", 0), 0u) << Text(b);
        EXPECT_EQ(body->GetBytesSent(), size);
        EXPECT_FLOAT_EQ(body->GetProgress(), 1.0f);
        body->Release();
        r->Release();
    }
}

TEST_F(WebRequestTest, ConcurrentRequestsEachGetTheirOwnBody)
{
    Server server(&Route);
    std::vector<OrvixWebRequest*> requests;
    std::vector<DownloadHandlerBuffer*> buffers;
    // Sized in full before the first request begins: the completions hold the addresses of these
    // elements, and a vector that grew later would move them.
    std::vector<Completion> done(8);
    for (int i = 0; i < 8; ++i)
    {
        requests.push_back(NewRequest(server.URL(i % 2 ? "/big" : "/ok")));
        buffers.push_back(AttachBuffer(requests.back()));
        BeginWithCompletion(requests.back(), done[i]);
    }
    // The requests may end in any order, so the wait is for the whole set and not for one after
    // another.
    EXPECT_TRUE(Pump([&] {
        for (const Completion& c : done)
            if (!c.ran)
                return false;
        return true;
    }));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(Text(buffers[i]).size(), i % 2 ? 65536u : 5u);
        requests[i]->Release();
    }
}

// File URLs: read through the engine's file layer on the job thread.
class FileURLTest : public WebRequestTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it runs the runtime initialisation and starts the worker;
        // the file system is added on top.
        WebRequestTest::SetUp();
        CreateFileSystem();
        // The process id in the name keeps test runs that go on at the same time out of each
        // other's folders.
        m_Folder = std::filesystem::temp_directory_path() / ("orvix-web-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_Folder);
        Write("empty", std::string());
        // 70000 bytes are enough to need three reads, as the table below expects, so a refusal can
        // fall on the first, a middle or the last chunk.
        std::string big(70000, 0);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7);
        Write("big", big);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_Folder);
        // The base ends whatever requests are still running, and file requests read through the
        // file system, so that is destroyed last.
        WebRequestTest::TearDown();
        DestroyFileSystem();
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the function returns.
    void Write(const char* name, const std::string& bytes) { std::ofstream(m_Folder / name, std::ios::binary) << bytes; }
    std::string URL(const char* name) const { return "FILE://" + (m_Folder / name).string(); }
    std::filesystem::path m_Folder;
};

// Takes only part of one chunk.
class RefusingBuffer : public DownloadHandlerBuffer
{
public:
    explicit RefusingBuffer(int refuseAt) : m_RefuseAt(refuseAt) {}
    uint32_t ReceiveData(const void* bytes, uint32_t length) override
    {
        ++chunks;
        // The base class stores the whole chunk first; only the count handed back is halved. The
        // reader sees fewer bytes taken than offered and treats that as a refusal.
        const uint32_t taken = DownloadHandlerBuffer::ReceiveData(bytes, length);
        return chunks == m_RefuseAt ? taken / 2 : taken;
    }
    int chunks = 0;

private:
    int m_RefuseAt;
};

TEST_F(FileURLTest, FilesAreReadInChunks)
{
    struct Case
    {
        const char* name;
        uint32_t method;
        int refuseAt; // 0: a plain buffer
        uint32_t result;
        int64_t status;
        int chunks;
        uint64_t limit; // the buffer's, 0: none
    };
    // An absent file looks like an HTTP 404, while a method other than GET fails before there is
    // any response, with status 0. In the last row the first chunk fits into 40000 bytes and the
    // second does not, so two chunks are offered and the third is not read.
    const Case cases[] = {
        {"big", kWebRequestGET, 0, kWebErrorOK, 200, 3, 0},
        {"empty", kWebRequestGET, 0, kWebErrorOK, 200, 0, 0},
        {"absent", kWebRequestGET, 0, kWebErrorGenericHttpError, 404, 0, 0},
        {"big", kWebRequestPOST, 0, kWebErrorInvalidMethod, 0, 0, 0},
        {"big", kWebRequestGET, 1, kWebErrorAborted, 200, 1, 0},
        {"big", kWebRequestGET, 3, kWebErrorOK, 200, 3, 0}, // refused on the last chunk: nothing follows
        // A handler that refuses with an error of its own is no different: the next chunk ends it.
        {"big", kWebRequestGET, 0, kWebErrorAborted, 200, 2, 40000},
    };
    for (const Case& c : cases)
    {
        OrvixWebRequest* r = NewRequest(URL(c.name), c.method);
        // A plain row gets 1000 as the refusing chunk, which these files do not reach, so one
        // class covers both kinds of row.
        RefusingBuffer* b = OrvixNew<RefusingBuffer>(kMemWebRequest, c.refuseAt ? c.refuseAt : 1000);
        b->SetMaximumSize(c.limit);
        r->SetDownloadHandler(b);
        BeginAndWait(r);
        EXPECT_EQ(r->GetResult(), c.result) << c.name << " " << c.refuseAt;
        EXPECT_EQ(r->GetResponseCode(), c.status) << c.name;
        EXPECT_EQ(b->chunks, c.chunks) << c.name << " " << c.refuseAt;
        // Sizes are compared only where nothing was refused or limited.
        if (c.result == kWebErrorOK && c.refuseAt == 0 && c.limit == 0)
        {
            EXPECT_EQ(b->GetDataSize(), std::filesystem::file_size(m_Folder / c.name));
            EXPECT_TRUE(b->IsDone());
        }
        b->Release();
        r->Release();
    }
}

TEST(DownloadHandlerBuffer, GrowsByDoublingWithoutALength)
{
    DownloadHandlerBuffer* b = DownloadHandlerBuffer::Create();
    EXPECT_FLOAT_EQ(b->GetProgress(), 0.0f);
    const std::string chunk(100, 'x');
    b->ReceiveData(chunk.data(), 100);
    b->ReceiveData(chunk.data(), 100);
    b->ReceiveData(chunk.data(), 100);
    // Three chunks of 100 need 300 bytes, but doubling goes from 200 to 400. With no length known,
    // progress is measured against that capacity: 300 / 400 = 0.75.
    EXPECT_EQ(b->GetMemorySize(), 400u);
    EXPECT_FLOAT_EQ(b->GetProgress(), 0.75f);
    b->ReceiveContentLength(1000);
    // The announced length becomes the new measure, 300 / 1000, so the progress may fall when a
    // length arrives late.
    EXPECT_FLOAT_EQ(b->GetProgress(), 0.3f);
    b->ReceiveContentLength(10); // never shrinks
    EXPECT_EQ(b->GetMemorySize(), 1000u);
    b->CompleteContent();
    // Completion sets the progress to 1 although just 300 of the 1000 bytes came: it overrides the
    // ratio.
    EXPECT_FLOAT_EQ(b->GetProgress(), 1.0f);
    b->Release();
}

TEST(UploadHandlerRaw, ReadsItsCopyOnce)
{
    const char text[] = "abcdef";
    UploadHandlerRaw* h = UploadHandlerRaw::Create(text, 6);
    // Filled with zeros so that the six bytes read below are followed by a terminator and can be
    // compared as a string.
    char out[8] = {};
    EXPECT_EQ(h->Read(out, 1, 4), 4u);
    EXPECT_EQ(h->GetRemainingBytes(), 2u);
    // Asks for 2 times 4 bytes with two left. The answer is 2, the number of bytes, where a count
    // of elements would be 1.
    EXPECT_EQ(h->Read(out + 4, 2, 4), 2u);
    EXPECT_STREQ(out, "abcdef");
    // A body that has been read to its end gives 0, while the empty handler below gives kNoData at
    // its first read. A reader has to tell the two apart.
    EXPECT_EQ(h->Read(out, 1, 1), 0u);
    EXPECT_FLOAT_EQ(h->GetProgress(), 1.0f);
    h->Rewind();
    EXPECT_EQ(h->GetRemainingBytes(), 6u);
    h->Release();

    UploadHandlerRaw* empty = UploadHandlerRaw::Create(nullptr, 0);
    EXPECT_EQ(empty->Read(out, 1, 1), UploadHandler::kNoData);
    // Nothing to send counts as fully sent, which also keeps the progress from dividing by a size
    // of 0.
    EXPECT_FLOAT_EQ(empty->GetProgress(), 1.0f);
    empty->Release();
}
} // namespace

namespace
{
// Aborts may come from several threads at once while the main thread reads the handler: one of them
// fails it and has the loader's operation cancelled on the main thread, the others find it failed.
TEST(DownloadHandlerAssetBundle, ConcurrentAbortsCancelTheOperationOnce)
{
    DownloadHandlerAssetBundle* handler = DownloadHandlerAssetBundle::Create("http://127.0.0.1/x.bundle", "", Hash128Words{}, 0);
    AssetBundleLoadFromCacheAsyncOperation* op = handler->GetOperation();
    ASSERT_NE(op, nullptr);
    // The count before any abort is the base line; the test takes no reference of its own, so the
    // number is just compared again at the end.
    const int32_t held = op->GetRefCount();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The threads wait at this gate, so that the four aborts start as close together as
            // possible and do not simply run one after the other.
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            handler->OnAbort();
        });
    go.store(true, std::memory_order_release);
    // Reads the operation while the aborts are running: until the failure is visible, the handler
    // must go on giving the same pointer. The loop may end without a single pass if the aborts are
    // quick.
    while (handler->GetState() != DownloadHandlerAssetBundle::kFailed)
        EXPECT_EQ(handler->GetOperation(), op);
    for (std::thread& thread : threads)
        thread.join();
    // The cancelling was queued for the main thread, which is this one, so the operation is not
    // done before the queue is drained. All threads have been joined by then, so none can queue
    // another call.
    BackgroundWorkerDrainCallbacks();
    EXPECT_TRUE(op->IsDone()) << "cancelled on the main thread";
    // A clean-up run twice would release twice and leave the count below the base line; a missing
    // release would leave it above.
    EXPECT_EQ(op->GetRefCount(), held) << "one clean-up, which let go of its own reference";
    EXPECT_TRUE(handler->IsDone());
    EXPECT_FLOAT_EQ(handler->GetProgress(), 1.0f);
    DownloadHandlerRelease(handler);
}
} // namespace
