#pragma once
// URL loading over libcurl: asynchronous connections whose delegate calls arrive, one at a time and in
// order, on the main run loop or on an operation queue. Redirects are offered to the delegate, which may
// follow or stop them; authentication challenges go to the delegate (a secure host's trust among them);
// server certificates are always verified.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host
{
class OperationQueue;
class URLConnection;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct URLRequest
{
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::vector<uint8_t> body;
    double timeoutInterval = 60.0; // seconds for the whole transfer; 0 = none
    // A server that never answers, or stops sending, must not hold a connection for ever, whatever the
    // whole-transfer limit says: these two always apply (seconds; 0 = none).
    double connectTimeout = 30.0;
    double stallTimeout = 60.0; // less than one byte a second for this long ends the transfer
    bool IsFileURL() const { return url.compare(0, 7, "file://") == 0; }
    // Sets (replacing, ignoring case) a header field.
    void SetValueForHeader(const std::string& value, const std::string& field);
};

struct URLResponse
{
    std::string url;
    bool isHTTP = false;
    int statusCode = 0;
    HeaderList headers; // in the order received
    int64_t expectedContentLength = -1;
    // The value of a header field, ignoring case; empty when absent.
    std::string ValueForHeader(const std::string& field) const;
    static std::string LocalizedStringForStatusCode(int statusCode);
};

// Codes of the platform's URL error domain.
enum URLErrorCode : int
{
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorUserCancelledAuthentication = -1012,
    kURLErrorCannotDecodeContentData = -1016,
    kURLErrorCannotDecodeRawData = -1015,
    kURLErrorFileDoesNotExist = -1100,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
    kURLErrorCannotWriteToFile = -3003
};

// A location (absolute, or relative to base) as an absolute URL; empty when it cannot be one.
std::string ResolveURL(const std::string& base, const std::string& location);

// The URL error a transfer library failure code stands for (kURLErrorUnknown for any not listed).
int URLErrorCodeForTransferError(int transferCode);

struct URLError
{
    int code = kURLErrorUnknown;
    std::string description;
};

extern const char* const kAuthenticationMethodHTTPBasic;
extern const char* const kAuthenticationMethodDefault;
// Asked once per secure host a connection reaches, before its transfer: default handling (or no answer)
// keeps the certificate check, a cancel ends the connection. The check itself is never switched off.
extern const char* const kAuthenticationMethodServerTrust;

struct URLCredential
{
    std::string user, password;
};

// The delegate answers by calling exactly one of the four actions (no answer = default handling).
class AuthenticationChallenge
{
public:
    std::string host;
    int port = 0;
    std::string protocol;
    std::string authenticationMethod;
    std::string realm;
    int previousFailureCount = 0;
    URLResponse failureResponse;

    void UseCredential(const URLCredential& credential);
    void ContinueWithoutCredential();
    void Cancel();
    void PerformDefaultHandling();

    enum class Answer
    {
        None,
        Credential,
        WithoutCredential,
        Cancel,
        Default
    };
    Answer GetAnswer() const { return m_Answer; }
    const URLCredential& Credential() const { return m_Credential; }

private:
    Answer m_Answer = Answer::None;
    URLCredential m_Credential;
};

// Every method is optional.
struct URLConnectionDelegate
{
    // A redirect (redirectResponse set) or the first request (null): answer the request to send, or no
    // request to stop (a redirect response then arrives as the final response).
    std::function<std::optional<URLRequest>(URLConnection&, const URLRequest&, const URLResponse* redirectResponse)> willSendRequest;
    std::function<void(URLConnection&, const URLResponse&)> didReceiveResponse;
    std::function<void(URLConnection&, const uint8_t* data, size_t length)> didReceiveData;
    std::function<void(URLConnection&, int64_t bytesWritten, int64_t totalWritten, int64_t totalExpected)> didSendBodyData;
    std::function<void(URLConnection&, const URLError&)> didFailWithError;
    std::function<void(URLConnection&)> didFinishLoading;
    std::function<void(URLConnection&, AuthenticationChallenge&)> willSendRequestForAuthenticationChallenge;
};

class URLConnection : public std::enable_shared_from_this<URLConnection>
{
public:
    static std::shared_ptr<URLConnection> Create(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                 bool startImmediately = true);
    ~URLConnection();

    // Before Start: where the delegate calls run (null: the main run loop). The queue must outlive the
    // connection's work.
    void SetDelegateQueue(OperationQueue* queue);
    // Loads the request and returns its body once it is over, from any thread (its delegate calls run on
    // a queue of its own). The error's code is 0 when the load succeeded.
    static std::vector<uint8_t> SendSynchronousRequest(const URLRequest& request, URLResponse& response, URLError& error);
    // Sends the request synchronously as an operation of the queue, then calls the handler there.
    static void CustomSendAsynchronousRequest(const URLRequest& request, OperationQueue& queue,
        std::function<void(const URLResponse&, const std::vector<uint8_t>&, const URLError*)> handler);
    void Start();
    // No delegate calls after this returns, except one already running.
    void Cancel();
    // Cancels every connection still loading and returns once none of their transfers runs any more (each
    // has released its connection and delegate): what a process does before it tears down what those use.
    static void CancelAll();
    bool IsFinished() const;
    const URLRequest& OriginalRequest() const { return m_Request; }

    struct Work;

private:
    URLConnection() = default;
    void Run();
    void Deliver(const std::function<void()>& call);

    URLRequest m_Request;
    std::shared_ptr<URLConnectionDelegate> m_Delegate;
    OperationQueue* m_Queue = nullptr;
    std::shared_ptr<Work> m_Work;
};
} // namespace host
