#include "Classes/Orvix/Web/WWWConnection.h"

#include <condition_variable>
#include <map>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <strings.h>

#include "Host/Platform/Device.h"
#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/PlatformLog.h"

namespace
{
std::mutex s_LimitsLock;
WWWConnectionLimits s_Limits;

// Made once and never torn down; FinishWWWConnections waits for their work before the engine's memory goes.
host::OperationQueue& WebOperationQueue()
{
    static host::OperationQueue* queue = new host::OperationQueue("com.orvix.www.web", 5 * host::Device::Current().ActiveProcessorCount());
    return *queue;
}

host::OperationQueue& FileOperationQueue()
{
    static host::OperationQueue* queue = new host::OperationQueue("com.orvix.www.file", host::Device::Current().ActiveProcessorCount());
    return *queue;
}

// One part of a parsed URL, percent-decoded; empty when absent.
std::string DecodedPart(CURLU* u, CURLUPart which)
{
    std::string value;
    char* part = nullptr;
    if (curl_url_get(u, which, &part, 0) == CURLUE_OK && part)
    {
        char* decoded = curl_easy_unescape(nullptr, part, 0, nullptr);
        value = decoded ? decoded : part;
        curl_free(decoded);
    }
    curl_free(part);
    return value;
}

// The URL without its user and password, which come back separately. Everything else, the query
// included, stays as it was.
std::string ExtractUserPassFromURL(const std::string& url, std::string& user, std::string& password)
{
    CURLU* u = curl_url();
    std::string result = url;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    {
        user = DecodedPart(u, CURLUPART_USER);
        password = DecodedPart(u, CURLUPART_PASSWORD);
        curl_url_set(u, CURLUPART_USER, nullptr, 0);
        curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &part, 0) == CURLUE_OK && part)
            result = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    return result;
}

// The classes a connection may be made with, and the settings that choose them.
struct WWWClassRegistry
{
    std::map<std::string, WWWConnectionDelegateFactory> delegates;
    std::map<std::string, const WWWRequestProvider*> providers;
    std::string delegateName = "OrvixWWWConnectionDelegate";
    std::string providerName = "OrvixWWWRequestDefaultProvider";
};

WWWConnectionDelegate* MakeBaseDelegate() { return new WWWConnectionDelegate; }
WWWConnectionDelegate* MakeSelfSignedDelegate() { return new WWWConnectionSelfSignedCertDelegate; }
const WWWRequestProvider s_DefaultProvider;

std::mutex s_ClassesLock;
WWWClassRegistry& Classes()
{
    static WWWClassRegistry* registry = [] {
        auto* r = new WWWClassRegistry;
        r->delegates["OrvixWWWConnectionDelegate"] = &MakeBaseDelegate;
        r->delegates["OrvixWWWConnectionSelfSignedCertDelegate"] = &MakeSelfSignedDelegate;
        r->providers["OrvixWWWRequestDefaultProvider"] = &s_DefaultProvider;
        return r;
    }();
    return *registry;
}

std::unique_ptr<WWWConnectionDelegate> NewDelegate()
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    WWWClassRegistry& classes = Classes();
    auto found = classes.delegates.find(classes.delegateName);
    if (found == classes.delegates.end())
    {
        host::Log(host::LogLevel::Error, "You MUST subclass OrvixWWWConnectionDelegate");
        return std::make_unique<WWWConnectionDelegate>();
    }
    return std::unique_ptr<WWWConnectionDelegate>(found->second());
}

const WWWRequestProvider& RequestProvider()
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    WWWClassRegistry& classes = Classes();
    auto found = classes.providers.find(classes.providerName);
    if (found == classes.providers.end() || found->second == nullptr)
    {
        host::Log(host::LogLevel::Error, "You MUST implement OrvixWWWRequestProvider protocol");
        return s_DefaultProvider;
    }
    return *found->second;
}

bool HasUser(const std::string& url)
{
    CURLU* u = curl_url();
    bool has = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    {
        char* part = nullptr;
        has = curl_url_get(u, CURLUPART_USER, &part, 0) == CURLUE_OK && part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    return has;
}
} // namespace

struct WWWConnection
{
    struct State
    {
        void* udata = nullptr;
        // Held around every call into the engine; cancelling takes it, so no call starts or is still
        // running once a cancel has returned (recursive: the engine may cancel from inside a call).
        std::recursive_mutex callbackLock;
        bool cancelled = false;
        bool started = false;
        bool manuallyHandleRedirect = false;

        std::mutex signalLock;
        std::condition_variable signal;
        bool signalled = false;

        host::URLRequest request;
        std::shared_ptr<host::URLConnection> connection;
        std::string user, password;
        int retryCount = 0;
        std::unique_ptr<WWWConnectionDelegate> delegate;

        void RaiseDoneSignal()
        {
            {
                std::lock_guard<std::mutex> lock(signalLock);
                signalled = true;
            }
            signal.notify_all();
        }

        void WaitForDoneSignal()
        {
            std::unique_lock<std::mutex> lock(signalLock);
            signal.wait(lock, [this] { return signalled; });
        }

        void CancelConnection()
        {
            // The flag, set under the lock, stops every engine call; the transfer is told after the lock is
            // let go, so that the transfer's own lock is never taken under this one.
            std::shared_ptr<host::URLConnection> running;
            {
                std::lock_guard<std::recursive_mutex> lock(callbackLock);
                if (started)
                    running = connection;
                cancelled = true;
            }
            if (running)
                running->Cancel();
        }

        // What the last response left: a response that is not an HTTP one changes only the status, so the
        // header text and the expected length stay those of the one before (none at first).
        void HandleResponse(const host::URLResponse& response)
        {
            status = 200;
            if (response.isHTTP)
            {
                status = response.statusCode;
                const std::string reason = host::URLResponse::LocalizedStringForStatusCode(response.statusCode);
                std::string header;
                header.reserve(1024);
                header += "Status: HTTP/1.1 " + std::to_string(status) + " " + reason + "\n";
                for (const auto& h : response.headers)
                    header += h.first + ": " + h.second + "\n";
                responseHeader = std::move(header);
                hasResponseHeader = true;
                estimatedLength = response.expectedContentLength > 0 && !(status >= 300 && status <= 399)
                    ? static_cast<uint64_t>(response.expectedContentLength) : 0;
                dataReceived = 0;
                if (status >= 400)
                    WebRequestTransportOnResponseHeaders(udata, static_cast<int32_t>(status), reason.c_str());
            }
            WebRequestTransportOnResponseStatus(udata, static_cast<int32_t>(status), static_cast<uint32_t>(estimatedLength),
                hasResponseHeader ? responseHeader.c_str() : nullptr);
        }

        int64_t status = 0;
        std::string responseHeader;
        bool hasResponseHeader = false;
        uint64_t estimatedLength = 0;
        uint64_t dataReceived = 0;
    };
    std::shared_ptr<State> state;
};

namespace
{
// Runs an engine call unless the connection was cancelled meanwhile.
template<class F>
void Guarded(const std::shared_ptr<WWWConnection::State>& s, F&& call)
{
    std::lock_guard<std::recursive_mutex> lock(s->callbackLock);
    if (!s->cancelled)
        call();
}

std::shared_ptr<host::URLConnectionDelegate> MakeDelegate(const std::shared_ptr<WWWConnection::State>& s)
{
    auto d = std::make_shared<host::URLConnectionDelegate>();
    d->willSendRequest = [s](host::URLConnection&, const host::URLRequest& next, const host::URLResponse* redirect) -> std::optional<host::URLRequest> {
        if (redirect == nullptr || !s->manuallyHandleRedirect)
            return next;
        // Handed back to the engine with an absolute target, and not followed.
        host::URLResponse copy = *redirect;
        if (copy.isHTTP)
        {
            bool replaced = false;
            for (auto& h : copy.headers)
                if (strcasecmp(h.first.c_str(), "Location") == 0)
                {
                    h.second = next.url;
                    replaced = true;
                }
            if (!replaced)
                copy.headers.emplace_back("Location", next.url);
        }
        Guarded(s, [&] { s->HandleResponse(copy); });
        s->RaiseDoneSignal();
        s->CancelConnection();
        return std::nullopt;
    };
    d->didReceiveResponse = [s](host::URLConnection&, const host::URLResponse& response) { Guarded(s, [&] { s->HandleResponse(response); }); };
    d->didReceiveData = [s](host::URLConnection&, const uint8_t* data, size_t length) {
        Guarded(s, [&] {
            WebRequestTransportOnReceivedData(s->udata, data, static_cast<uint32_t>(length), static_cast<uint32_t>(s->estimatedLength));
        });
    };
    d->didSendBodyData = [s](host::URLConnection&, int64_t, int64_t total, int64_t expected) {
        Guarded(s, [&] { WebRequestTransportOnSentBodyData(s->udata, static_cast<uint32_t>(total), static_cast<uint32_t>(expected)); });
    };
    d->didFailWithError = [s](host::URLConnection&, const host::URLError& error) {
        Guarded(s, [&] {
            WebRequestTransportOnFailed(s->udata, error.code, error.description.c_str());
            WebRequestTransportOnComplete(s->udata);
        });
        s->RaiseDoneSignal();
    };
    d->didFinishLoading = [s](host::URLConnection&) {
        Guarded(s, [&] { WebRequestTransportOnComplete(s->udata); });
        s->RaiseDoneSignal();
    };
    // A secure host's trust is the platform's to check; the delegate class may answer other challenges;
    // else the URL's credentials are offered once per connection.
    d->willSendRequestForAuthenticationChallenge = [s](host::URLConnection&, host::AuthenticationChallenge& challenge) {
        if (challenge.authenticationMethod == host::kAuthenticationMethodServerTrust)
        {
            challenge.PerformDefaultHandling();
            return;
        }
        if (s->delegate && s->delegate->HandleAuthenticationChallenge(challenge))
            return;
        ++s->retryCount;
        if (s->retryCount <= 1 && !s->user.empty() && !s->password.empty())
            challenge.UseCredential(host::URLCredential{s->user, s->password});
        else
            challenge.Cancel();
    };
    return d;
}
} // namespace

bool WWWConnectionDelegate::HandleAuthenticationChallenge(host::AuthenticationChallenge&) { return false; }

bool WWWConnectionSelfSignedCertDelegate::HandleAuthenticationChallenge(host::AuthenticationChallenge& challenge)
{
    // Only other challenges get here; a trust challenge would keep the platform's check all the same.
    if (challenge.authenticationMethod == host::kAuthenticationMethodServerTrust)
    {
        challenge.PerformDefaultHandling();
        return true;
    }
    return WWWConnectionDelegate::HandleAuthenticationChallenge(challenge);
}

host::URLRequest WWWRequestProvider::AllocRequest(const char* method, const std::string& url, const host::HeaderList& headers) const
{
    host::URLRequest request;
    request.url = url;
    request.method = method ? method : "GET";
    request.headers = headers;
    return request;
}

void RegisterWWWConnectionDelegateClass(const char* name, WWWConnectionDelegateFactory factory)
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    if (name != nullptr && factory != nullptr)
        Classes().delegates[name] = factory;
}

void RegisterWWWRequestProviderClass(const char* name, const WWWRequestProvider* provider)
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    if (name != nullptr && provider != nullptr)
        Classes().providers[name] = provider;
}

void SetWWWConnectionDelegateClassName(const char* name)
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    Classes().delegateName = name ? name : "OrvixWWWConnectionDelegate";
}

void SetWWWRequestProviderClassName(const char* name)
{
    std::lock_guard<std::mutex> lock(s_ClassesLock);
    Classes().providerName = name ? name : "OrvixWWWRequestDefaultProvider";
}

void SetWWWConnectionLimits(const WWWConnectionLimits& limits)
{
    std::lock_guard<std::mutex> lock(s_LimitsLock);
    s_Limits = limits;
}

WWWConnection* CreateWWWConnection(void* transport, const char* method, const host::HeaderList& headers, const char* url)
{
    auto* connection = new WWWConnection;
    connection->state = std::make_shared<WWWConnection::State>();
    WWWConnection::State& s = *connection->state;
    s.udata = transport;
    std::string target = url ? url : "";
    if (HasUser(target))
        target = ExtractUserPassFromURL(target, s.user, s.password);
    if (strncasecmp(target.c_str(), "http:", 5) == 0)
        host::Log(host::LogLevel::Info, "You are using download over http. Currently Orvix adds NSAllowsArbitraryLoads to Info.plist to simplify transition, but it will be removed soon. Please consider updating to https.");
    s.delegate = NewDelegate();
    s.request = RequestProvider().AllocRequest(method, target, headers);
    return connection;
}

void StartWWWConnection(WWWConnection* connection, const void* body, uint32_t bodyLength, bool waitForCompletion, uint64_t timeoutSeconds)
{
    const std::shared_ptr<WWWConnection::State> s = connection->state;
    if (body != nullptr && bodyLength != 0)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(body);
        s->request.body.assign(bytes, bytes + bodyLength);
        s->request.SetValueForHeader(std::to_string(bodyLength), "Content-Length");
    }
    s->request.timeoutInterval = static_cast<double>(timeoutSeconds);
    {
        std::lock_guard<std::mutex> lock(s_LimitsLock);
        s->request.connectTimeout = s_Limits.connectTimeout;
        s->request.stallTimeout = s_Limits.stallTimeout;
    }
    host::OperationQueue& queue = s->request.IsFileURL() ? FileOperationQueue() : WebOperationQueue();
    if (waitForCompletion)
        s->manuallyHandleRedirect = true;
    {
        std::lock_guard<std::recursive_mutex> lock(s->callbackLock);
        s->connection = host::URLConnection::Create(s->request, MakeDelegate(s), false);
        s->connection->SetDelegateQueue(&queue);
        if (!s->cancelled)
            s->connection->Start();
        s->started = true;
    }
    if (waitForCompletion)
        s->WaitForDoneSignal();
}

void WaitForWWWConnection(WWWConnection* connection)
{
    connection->state->WaitForDoneSignal();
}

void AbortWWWConnection(WWWConnection* connection)
{
    connection->state->CancelConnection();
    connection->state->RaiseDoneSignal();
}

void FinishWWWConnections()
{
    host::URLConnection::CancelAll();
    // The queues let go of each finished operation only after it returned.
    WebOperationQueue().WaitUntilAllOperationsAreFinished();
    FileOperationQueue().WaitUntilAllOperationsAreFinished();
}

void DestroyWWWConnection(WWWConnection* connection)
{
    if (connection == nullptr)
        return;
    const std::shared_ptr<WWWConnection::State> s = connection->state;
    s->CancelConnection();
    std::shared_ptr<host::URLConnection> dropped;
    {
        // The delegate holds the state; dropping the connection here breaks that cycle. It goes after the lock
        // is let go: its end takes the transfer's lock.
        std::lock_guard<std::recursive_mutex> lock(s->callbackLock);
        dropped = std::move(s->connection);
    }
    dropped.reset();
    delete connection;
}
