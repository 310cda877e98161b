/*
 * Loads URL requests through libcurl and hands each step to a delegate, one call at a time. Start
 * registers the connection's Work in a process-wide list and runs the transfer on a queue
 * operation or on a thread of its own. Run then makes one curl handle per turn of a loop, and a
 * redirect or an answered challenge leads to another turn. Curl's callbacks gather the response
 * and pass it on through Deliver, which waits until the delegate call has run or a cancel has
 * dropped it. Work carries the flags shared by the caller, the transfer and the queued calls.
 */
#include "Host/Platform/URLConnection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <curl/curl.h>
#include <condition_variable>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"

namespace host
{
const char* const kAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
const char* const kAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
const char* const kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

namespace
{
// The counter is raised before it is compared, so 16 redirects may be followed and the 17th fails
// with kURLErrorHTTPTooManyRedirects.
constexpr int kMaxRedirects = 16;

// The one table from transfer failures to URL errors; anything absent is kURLErrorUnknown.
struct TransferErrorEntry
{
    CURLcode transfer;
    int url;
};
constexpr TransferErrorEntry kTransferErrors[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, kURLErrorUnsupportedURL},
    {CURLE_URL_MALFORMAT, kURLErrorBadURL},
    {CURLE_COULDNT_RESOLVE_PROXY, kURLErrorCannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, kURLErrorCannotFindHost},
    {CURLE_COULDNT_CONNECT, kURLErrorCannotConnectToHost},
    {CURLE_WEIRD_SERVER_REPLY, kURLErrorBadServerResponse},
    {CURLE_PARTIAL_FILE, kURLErrorNetworkConnectionLost},
    {CURLE_WRITE_ERROR, kURLErrorCannotWriteToFile},
    {CURLE_OPERATION_TIMEDOUT, kURLErrorTimedOut},
    {CURLE_SSL_CONNECT_ERROR, kURLErrorSecureConnectionFailed},
    {CURLE_FILE_COULDNT_READ_FILE, kURLErrorFileDoesNotExist},
    {CURLE_ABORTED_BY_CALLBACK, kURLErrorCancelled},
    {CURLE_TOO_MANY_REDIRECTS, kURLErrorHTTPTooManyRedirects},
    {CURLE_GOT_NOTHING, kURLErrorNetworkConnectionLost},
    {CURLE_SEND_ERROR, kURLErrorNetworkConnectionLost},
    {CURLE_RECV_ERROR, kURLErrorNetworkConnectionLost},
    {CURLE_BAD_CONTENT_ENCODING, kURLErrorCannotDecodeRawData},
    {CURLE_PEER_FAILED_VERIFICATION, kURLErrorServerCertificateUntrusted},
    {CURLE_SSL_CERTPROBLEM, kURLErrorServerCertificateUntrusted},
    {CURLE_SSL_CACERT_BADFILE, kURLErrorServerCertificateUntrusted},
};

// Connections may be created on several threads, and curl's global set-up must run once before any
// handle is used.
void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Part(const std::string& url, CURLUPart part)
{
    CURLU* u = curl_url();
    std::string result;
    char* value = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(u, part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK)
        result = value;
    // The pointer is still null if either step above failed, which curl_free accepts.
    curl_free(value);
    curl_url_cleanup(u);
    return result;
}
} // namespace

// An existing field keeps its place and the spelling of its name; only the value changes. Only the
// first match is replaced.
void URLRequest::SetValueForHeader(const std::string& value, const std::string& field)
{
    for (auto& h : headers)
        if (EqualsIgnoringCase(h.first, field))
        {
            h.second = value;
            return;
        }
    headers.emplace_back(field, value);
}

// With repeated fields the first one received wins; the others can be read only from the headers
// list.
std::string URLResponse::ValueForHeader(const std::string& field) const
{
    for (const auto& h : headers)
        if (EqualsIgnoringCase(h.first, field))
            return h.second;
    return std::string();
}

std::string ResolveURL(const std::string& base, const std::string& location)
{
    CURLU* u = curl_url();
    std::string result;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK && curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK)
    {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
            result = full;
        curl_free(full);
    }
    curl_url_cleanup(u);
    return result;
}

// A linear search is enough for a table this short, used once per failed transfer.
// CURLE_OPERATION_TIMEDOUT, for example, gives kURLErrorTimedOut, which also covers the connect
// and stall limits set in Run.
int URLErrorCodeForTransferError(int transferCode)
{
    for (const TransferErrorEntry& e : kTransferErrors)
        if (e.transfer == transferCode)
            return e.url;
    return kURLErrorUnknown;
}

// Listed codes have their own text and the rest fall back to their hundred: 418 gives "client
// error", while 0 or 600 gives "unknown".
std::string URLResponse::LocalizedStringForStatusCode(int statusCode)
{
    switch (statusCode)
    {
    case 100: return "continue";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 204: return "no content";
    case 206: return "partial content";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 413: return "request too large";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    default: break;
    }
    if (statusCode >= 100 && statusCode < 200) return "informational";
    if (statusCode >= 200 && statusCode < 300) return "success";
    if (statusCode >= 300 && statusCode < 400) return "redirected";
    if (statusCode >= 400 && statusCode < 500) return "client error";
    if (statusCode >= 500 && statusCode < 600) return "server error";
    return "unknown";
}

// The four answer methods only record a choice, and a later call overwrites an earlier one. Run
// reads it after the delegate call has returned, so an answer given after that has no effect.
void AuthenticationChallenge::UseCredential(const URLCredential& credential)
{
    m_Answer = Answer::Credential;
    m_Credential = credential;
}

// For a 401, Run treats this, default handling and no answer alike: the held response is delivered
// as the final one.
void AuthenticationChallenge::ContinueWithoutCredential()
{
    m_Answer = Answer::WithoutCredential;
}

void AuthenticationChallenge::Cancel()
{
    m_Answer = Answer::Cancel;
}

void AuthenticationChallenge::PerformDefaultHandling()
{
    m_Answer = Answer::Default;
}

// State shared by the connection, the list of live transfers and the blocks queued by Deliver.
// Each holds it by shared pointer, because a dropped block may still sit in a queue after the
// connection is gone.
struct URLConnection::Work
{
    // Set by the first Start and never cleared, so a connection runs at most once.
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    // Set by Run on each of its ways out: after success, failure, cancel or a first request the
    // delegate refused.
    std::atomic<bool> finished{false};
    // A delivery waiting for the main run loop also wakes on a cancel. Never held while a delegate call runs.
    std::mutex lock;
    std::condition_variable changed;

    void Cancel()
    {
        {
            // The flag is atomic, yet it is set under the lock. Otherwise the cancel could fall
            // between a waiter's test and its sleep, and the wake-up would be lost.
            std::lock_guard<std::mutex> hold(lock);
            cancelled = true;
        }
        changed.notify_all();
    }
};

namespace
{
// Every transfer from its start until its connection is released. The threads that hand delegate calls
// to the main run loop are joined, never left running: at exit they would still free memory while the
// process tears down what it is made of. Made once and never destroyed, so a transfer ending while the
// process exits never signals a torn-down list.
struct LiveTransfers
{
    std::mutex lock;
    std::condition_variable changed;
    // Transfers added by Start and not yet removed. An entry also keeps its Work alive until
    // Remove has compared the address.
    std::vector<std::shared_ptr<URLConnection::Work>> live;
    // Threads not yet joined. A thread belongs here from its creation until TakeEnded moves it
    // out, since destroying a joinable std::thread ends the process.
    std::vector<std::thread> threads;
    // Ids of threads that are past their last work and about to return, so that joining them takes
    // hardly any time.
    std::vector<std::thread::id> ended;

    void Add(const std::shared_ptr<URLConnection::Work>& work)
    {
        std::lock_guard<std::mutex> hold(lock);
        live.push_back(work);
    }

    // Called once the transfer has let go of its connection; nothing of it is touched afterwards.
    void Remove(const URLConnection::Work* work, bool ownThread)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            for (size_t i = 0; i < live.size(); ++i)
                if (live[i].get() == work)
                {
                    // The order of the list has no meaning, so the last entry fills the gap
                    // instead of shifting the rest.
                    live[i] = std::move(live.back());
                    live.pop_back();
                    break;
                }
            if (ownThread)
                ended.push_back(std::this_thread::get_id());
        }
        changed.notify_all();
    }

    // The threads that have left their ids; the caller holds the lock and joins them after releasing it.
    std::vector<std::thread> TakeEnded()
    {
        std::vector<std::thread> done;
        for (std::thread::id id : ended)
            for (size_t i = 0; i < threads.size(); ++i)
                if (threads[i].get_id() == id)
                {
                    done.push_back(std::move(threads[i]));
                    threads[i] = std::move(threads.back());
                    threads.pop_back();
                    break;
                }
        ended.clear();
        return done;
    }

    // Cancels the transfers live at the moment of the call and waits for those alone; one started
    // later is not waited for. It must not be called from inside a delegate call of a live
    // transfer, because that transfer cannot leave the list until the call returns.
    void CancelAndJoin()
    {
        // Cancelled after the list's lock is let go, so that no transfer's lock is ever taken under it.
        std::vector<std::shared_ptr<URLConnection::Work>> running;
        {
            std::lock_guard<std::mutex> hold(lock);
            running = live;
        }
        for (const auto& work : running)
            work->Cancel();
        std::vector<std::thread> done;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Remove wakes this wait. The test looks for the snapshot's own entries and not for an
            // empty list, so new transfers cannot prolong it.
            changed.wait(hold, [&] {
                for (const auto& work : running)
                    for (const auto& other : live)
                        if (other == work)
                            return false;
                return true;
            });
            done = TakeEnded();
        }
        for (std::thread& thread : done)
            thread.join();
    }
};

LiveTransfers& Transfers()
{
    static LiveTransfers* transfers = new LiveTransfers;
    return *transfers;
}
} // namespace

void URLConnection::CancelAll()
{
    Transfers().CancelAndJoin();
}

// A missing delegate is replaced by one with no handlers, so later code tests only the single
// handlers. Start needs shared_from_this, which works only once a shared pointer owns the object,
// hence the call here and not in the constructor. A caller that wants a delegate queue must pass
// false for startImmediately, set the queue and then call Start.
std::shared_ptr<URLConnection> URLConnection::Create(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate, bool startImmediately)
{
    InitCurl();
    std::shared_ptr<URLConnection> c(new URLConnection);
    c->m_Request = request;
    c->m_Delegate = delegate ? std::move(delegate) : std::make_shared<URLConnectionDelegate>();
    c->m_Work = std::make_shared<Work>();
    if (startImmediately)
        c->Start();
    return c;
}

// A running transfer holds its own reference, so letting go of the caller's pointer does not stop
// a load; Cancel does.
URLConnection::~URLConnection()
{
    if (m_Work)
        m_Work->Cancel();
}

void URLConnection::SetDelegateQueue(OperationQueue* queue)
{
    if (m_Work->started)
    {
        Log(LogLevel::Warning, "A connection's delegate queue cannot change after it started.");
        return;
    }
    m_Queue = queue;
}

void URLConnection::Start()
{
    // The exchange lets just one of several simultaneous calls through. A connection cancelled
    // before its start never runs.
    if (m_Work->started.exchange(true) || m_Work->cancelled)
        return;
    // With a delegate queue the transfer is one of its operations, and the delegate calls come inline on
    // that thread; otherwise a thread of its own hands them to the main run loop. Either keeps the
    // connection alive until its work is over.
    LiveTransfers& transfers = Transfers();
    // Registered before the work is launched, so that Remove finds the entry however quickly the
    // transfer ends.
    transfers.Add(m_Work);
    const bool ownThread = m_Queue == nullptr;
    // The order matters: Remove is the signal CancelAndJoin waits for, so this reference to the
    // connection must be dropped first. The raw Work pointer stays valid in between because the
    // live list still owns it.
    auto transfer = [self = shared_from_this(), ownThread]() mutable {
        const Work* work = self->m_Work.get();
        self->Run();
        self.reset();
        Transfers().Remove(work, ownThread);
    };
    if (m_Queue)
    {
        m_Queue->AddOperation(std::move(transfer));
        return;
    }
    // Each start collects the threads that have ended since the last one, so finished threads do
    // not pile up. They are joined after the lock is released, to keep other transfers from
    // waiting on it.
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> hold(transfers.lock);
        done = transfers.TakeEnded();
        // Created under the lock. Even a transfer that ends at once must wait for that lock before
        // it leaves its id, and by then its thread is in the list for TakeEnded to find.
        transfers.threads.emplace_back(std::move(transfer));
    }
    for (std::thread& thread : done)
        thread.join();
}

// Only sets the flag and wakes a waiting Deliver. Curl notices it in OnData or OnProgress, and no
// error is reported, since Deliver drops calls once the flag is set.
void URLConnection::Cancel()
{
    m_Work->Cancel();
}

bool URLConnection::IsFinished() const
{
    return m_Work->finished;
}

// Runs a delegate call where the delegate expects it and returns only when it is over or will
// never run. Callers depend on this: they pass lambdas that refer to locals of Run.
void URLConnection::Deliver(const std::function<void()>& call)
{
    if (m_Work->cancelled)
        return;
    // The transfer is itself an operation of this queue. Queueing the call and waiting for it
    // could block for ever on a queue that runs one operation at a time.
    if (m_Queue && m_Queue->IsCurrent())
    {
        call();
        return;
    }
    // One call at a time, in order: the transfer waits for each, or for a cancel while the call has not
    // begun (the call then never runs: what it refers to is gone once the transfer moves on).
    enum class Stage
    {
        Waiting,
        Running,
        Done,
        Dropped
    };
    // Shared with the queued block, which may be reached long after this function has returned
    // because of a cancel.
    auto stage = std::make_shared<Stage>(Stage::Waiting);
    auto work = m_Work;
    auto run = [call, stage, work] {
        {
            std::lock_guard<std::mutex> hold(work->lock);
            if (*stage != Stage::Waiting || work->cancelled)
                return;
            *stage = Stage::Running;
        }
        // Run without the lock, so that the delegate can call Cancel, which takes the same lock.
        call();
        {
            std::lock_guard<std::mutex> hold(work->lock);
            *stage = Stage::Done;
        }
        work->changed.notify_all();
    };
    if (m_Queue)
        m_Queue->AddOperation(run);
    else
        RunLoop::Main().PerformBlock(run);
    std::unique_lock<std::mutex> hold(work->lock);
    // A cancel ends the wait only while the call has not begun. Once it is Running the wait goes
    // on to Done, because the call is still using the caller's locals.
    work->changed.wait(hold, [&] { return *stage == Stage::Done || (*stage == Stage::Waiting && work->cancelled); });
    // Marks the block as void under the lock. When the run loop reaches it later, it sees a stage
    // other than Waiting and returns without touching the call.
    if (*stage == Stage::Waiting)
        *stage = Stage::Dropped;
}

namespace
{
// The state of one curl transfer, living on Run's stack while curl calls back into it. Each turn
// of Run's loop makes a new one, so headers, held body and upload count start afresh on every hop
// or retry.
struct Transfer
{
    URLConnection* connection;
    URLConnectionDelegate* delegate;
    std::atomic<bool>* cancelled;
    std::function<void(const std::function<void()>&)> deliver;

    URLResponse response;
    bool headersDone = false;
    bool hold = false;          // redirect or challenge: keep the body until it is decided
    bool responseSent = false;
    std::vector<uint8_t> held;
    // The upload total last reported, from which OnProgress works out the next step.
    curl_off_t uploaded = 0;
    bool fileURL = false;
    CURL* curl = nullptr;

    void SendResponse()
    {
        if (responseSent)
            return;
        // Set even when the delegate has no handler for it, so that the other places that announce
        // a response see it as done.
        responseSent = true;
        if (delegate->didReceiveResponse)
        {
            URLResponse copy = response;
            deliver([this, copy] { delegate->didReceiveResponse(*connection, copy); });
        }
    }

    void SendData(const uint8_t* data, size_t size)
    {
        if (!size || !delegate->didReceiveData)
            return;
        // Curl's buffer is valid only during its callback, so the bytes are copied. The shared
        // pointer keeps them from being copied again when Deliver copies the function object.
        auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
        deliver([this, copy] { delegate->didReceiveData(*connection, copy->data(), copy->size()); });
    }

    // Curl passes one header line per call, without a terminating null. Any return value other
    // than the size received would abort the transfer.
    static size_t OnHeader(char* buffer, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        std::string line(buffer, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.compare(0, 5, "HTTP/") == 0)
        {
            // A new response (after 100 Continue, or the next hop) starts over.
            t->response.headers.clear();
            t->response.isHTTP = true;
            t->headersDone = false;
            size_t space = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the first space is at index 8, and atoi reads from index
            // 9 and stops after 404.
            t->response.statusCode = space == std::string::npos ? 0 : atoi(line.c_str() + space + 1);
            return n;
        }
        if (line.empty())
        {
            // An interim response such as 100 is not announced; the next status line resets the
            // headers for the real one.
            if (t->response.isHTTP && t->response.statusCode >= 100 && t->response.statusCode < 200)
                return n;
            t->headersDone = true;
            std::string length = t->response.ValueForHeader("Content-Length");
            t->response.expectedContentLength = length.empty() ? -1 : strtoll(length.c_str(), nullptr, 10);
            int s = t->response.statusCode;
            // A redirect without a Location, or a 401 without WWW-Authenticate, leaves nothing to
            // decide and is announced at once like any other response. The two cases have no
            // status in common, so Run can later tell them apart by the 401 alone.
            bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !t->response.ValueForHeader("Location").empty();
            bool challenge = s == 401 && !t->response.ValueForHeader("WWW-Authenticate").empty();
            t->hold = redirect || challenge;
            if (!t->hold)
                t->SendResponse();
            return n;
        }
        size_t colon = line.find(':');
        if (colon != std::string::npos)
        {
            // Leading blanks are removed and a value of blanks alone becomes empty. Lines without
            // a colon are skipped, and repeated fields stay separate entries.
            std::string value = line.substr(colon + 1);
            size_t start = value.find_first_not_of(" \t");
            value = start == std::string::npos ? std::string() : value.substr(start);
            t->response.headers.emplace_back(line.substr(0, colon), value);
        }
        return n;
    }

    static size_t OnData(char* buffer, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        size_t n = size * count;
        // Taking fewer bytes than offered makes curl stop with a write error. Run tests the cancel
        // before the result, so that error is never reported.
        if (*t->cancelled)
            return 0;
        // Without an HTTP status line, as for a file, the response may not have been announced
        // yet. It must go out before the first data; curl gives -1 for an unknown length.
        if (!t->response.isHTTP && !t->responseSent)
        {
            curl_off_t length = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            t->response.expectedContentLength = length;
            t->SendResponse();
        }
        if (t->hold)
            t->held.insert(t->held.end(), reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + n);
        else
            t->SendData(reinterpret_cast<uint8_t*>(buffer), n);
        return n;
    }

    // Curl calls this regularly even when no data moves, which lets a cancel reach a stalled
    // transfer. A result other than 0 aborts it.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
    {
        auto* t = static_cast<Transfer*>(user);
        if (*t->cancelled)
            return 1;
        if (ulnow > t->uploaded && t->delegate->didSendBodyData)
        {
            // If 1000 bytes were reported and curl now says 1500, the delegate gets 500 written
            // and 1500 in total. Calls without progress are not passed on.
            int64_t written = ulnow - t->uploaded;
            t->uploaded = ulnow;
            int64_t total = ulnow, expected = ultotal;
            t->deliver([t, written, total, expected] { t->delegate->didSendBodyData(*t->connection, written, total, expected); });
        }
        return 0;
    }
};
} // namespace

// Carries one connection from its first request to its last delegate call, blocking its thread
// throughout. Each turn of the loop asks about a secure host if needed, performs one transfer and
// then decides: continue with another request, or break with an error, a cancel or the final
// response.
void URLConnection::Run()
{
    auto work = m_Work;
    URLConnectionDelegate& d = *m_Delegate;
    auto deliver = [this](const std::function<void()>& call) { Deliver(call); };
    auto fail = [&](int code, const std::string& text) {
        if (d.didFailWithError)
        {
            URLError error{code, text};
            Deliver([this, error] { m_Delegate->didFailWithError(*this, error); });
        }
    };

    URLRequest request = m_Request;
    if (d.willSendRequest)
    {
        // Stays empty if Deliver drops the call, so a cancel and a refusal end the same way here:
        // no transfer and no further delegate call.
        std::optional<URLRequest> answer;
        Deliver([&] { answer = m_Delegate->willSendRequest(*this, request, nullptr); });
        if (!answer || work->cancelled)
        {
            work->finished = true;
            return;
        }
        request = *answer;
    }

    int redirects = 0;
    // The number of credentials tried so far. The first challenge reports 0, and the one after a
    // rejected credential reports 1.
    int failures = 0;
    URLCredential credential;
    bool useCredential = false;
    // The host and port the delegate was last asked about, such as "example.com:443". It spares a
    // second question when the same host is tried again with a credential.
    std::string trustedHost;
    for (;;)
    {
        // A secure host's trust goes to the delegate first; whatever it answers, the certificate is checked.
        if (d.willSendRequestForAuthenticationChallenge && EqualsIgnoringCase(Part(request.url, CURLUPART_SCHEME), "https"))
        {
            const std::string host = Part(request.url, CURLUPART_HOST) + ":" + Part(request.url, CURLUPART_PORT);
            if (host != trustedHost)
            {
                trustedHost = host;
                AuthenticationChallenge trust;
                trust.protocol = "https";
                trust.host = Part(request.url, CURLUPART_HOST);
                trust.port = atoi(Part(request.url, CURLUPART_PORT).c_str());
                trust.authenticationMethod = kAuthenticationMethodServerTrust;
                Deliver([&] { m_Delegate->willSendRequestForAuthenticationChallenge(*this, trust); });
                if (work->cancelled)
                    break;
                if (trust.GetAnswer() == AuthenticationChallenge::Answer::Cancel)
                {
                    fail(kURLErrorUserCancelledAuthentication, "The authentication was cancelled.");
                    break;
                }
            }
        }
        CURL* curl = curl_easy_init();
        Transfer t;
        t.connection = this;
        t.delegate = &d;
        t.cancelled = &work->cancelled;
        t.deliver = deliver;
        t.curl = curl;
        t.fileURL = request.IsFileURL();
        t.response.url = request.url;

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // Only what a web request may reach: no other protocol, whatever the URL or a redirect says; a
        // network URL can never be turned into a local file read.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, t.fileURL ? "file" : "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Redirects must come back to this loop, where the delegate is asked and the target's
        // scheme is checked; curl would otherwise follow them itself.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        // Curl's progress callback is off by default, and without it a cancel would go unnoticed
        // while no data arrives.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // A value of 0 or below, or of 1e9 and more, sets no limit here. An interval of 60.0
        // becomes 60000 milliseconds, counted anew for each hop since every turn has its own
        // handle.
        if (request.timeoutInterval > 0 && request.timeoutInterval < 1e9)
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutInterval * 1000));
        if (request.connectTimeout > 0 && request.connectTimeout < 1e9)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout * 1000));
        if (request.stallTimeout > 0 && request.stallTimeout < 1e9)
        {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // Curl takes whole seconds and reads 0 as no check, so 0.5, which the cast cuts to 0,
            // is raised to 1.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.stallTimeout)));
        }
        if (request.method == "HEAD")
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (request.method != "GET" || !request.body.empty())
        {
            // Replaces only the method word. Setting a body makes curl send a POST, so a GET with
            // a body needs this to stay a GET.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
            {
                // Curl keeps this pointer and does not copy the bytes, so request.body must not
                // change until the transfer is over.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            }
        }
        // Curl reads this list during the transfer without copying it, so it is freed only after
        // curl_easy_perform.
        curl_slist* headers = nullptr;
        for (const auto& h : request.headers)
            headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
        // No "Expect: 100-continue" round trip for uploads.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (useCredential)
        {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl, CURLOPT_USERNAME, credential.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, credential.password.c_str());
        }
        // Starts empty so that the failure branch can tell whether curl wrote a message; if not,
        // the general text for the code is used.
        char errorText[CURL_ERROR_SIZE] = "";
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

        // Blocks until the transfer ends. The callbacks run inside it on this thread, so a slow
        // delegate call also holds up the transfer.
        CURLcode result = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        if (!t.response.isHTTP && result == CURLE_OK && !t.responseSent)
        {
            // An empty file still has a response.
            t.response.expectedContentLength = 0;
            t.SendResponse();
        }
        // From here on t.curl must not be used. The later SendResponse and SendData calls need
        // only the fields of t.
        curl_easy_cleanup(curl);

        // Tested before the result, because a cancel makes curl fail and would otherwise look like
        // a network error.
        if (work->cancelled)
            break;
        if (result != CURLE_OK)
        {
            fail(URLErrorCodeForTransferError(result), errorText[0] ? errorText : curl_easy_strerror(result));
            break;
        }
        if (t.hold && t.response.statusCode == 401)
        {
            AuthenticationChallenge challenge;
            challenge.protocol = Part(request.url, CURLUPART_SCHEME);
            challenge.host = Part(request.url, CURLUPART_HOST);
            challenge.port = atoi(Part(request.url, CURLUPART_PORT).c_str());
            std::string scheme = t.response.ValueForHeader("WWW-Authenticate");
            challenge.authenticationMethod = strncasecmp(scheme.c_str(), "Basic", 5) == 0 ? kAuthenticationMethodHTTPBasic : kAuthenticationMethodDefault;
            size_t realm = scheme.find("realm=\"");
            if (realm != std::string::npos)
                challenge.realm = scheme.substr(realm + 7, scheme.find('"', realm + 7) - realm - 7);
            challenge.previousFailureCount = failures;
            challenge.failureResponse = t.response;
            if (d.willSendRequestForAuthenticationChallenge)
                Deliver([&] { m_Delegate->willSendRequestForAuthenticationChallenge(*this, challenge); });
            if (work->cancelled)
                break;
            if (challenge.GetAnswer() == AuthenticationChallenge::Answer::Credential)
            {
                // Counted before the retry, so a further 401 reports this credential as failed.
                // The loop sets no limit of its own; the delegate can use the count to stop.
                ++failures;
                credential = challenge.Credential();
                useCredential = true;
                continue;
            }
            if (challenge.GetAnswer() == AuthenticationChallenge::Answer::Cancel)
            {
                fail(kURLErrorUserCancelledAuthentication, "The authentication was cancelled.");
                break;
            }
        }
        else if (t.hold)
        {
            // Resolved against the URL of the current hop, not the first one, so a relative
            // location works after several redirects.
            std::string next = ResolveURL(request.url, t.response.ValueForHeader("Location"));
            if (next.empty())
            {
                fail(kURLErrorBadServerResponse, "The redirect has no usable location.");
                break;
            }
            // A server may send a web request on only to the web: never to a local file or another scheme.
            const std::string scheme = Part(next, CURLUPART_SCHEME);
            if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https"))
            {
                fail(kURLErrorUnsupportedURL, "The redirect leads to a URL a web request may not use.");
                break;
            }
            if (++redirects > kMaxRedirects)
            {
                fail(kURLErrorHTTPTooManyRedirects, "There were too many redirects.");
                break;
            }
            URLRequest redirected = request;
            redirected.url = next;
            int s = t.response.statusCode;
            // A 303 always turns into a GET without a body, while 301 and 302 do so only for a
            // POST. A PUT answered with 302 or a POST answered with 307 is sent again with its
            // method and body.
            if (s == 303 || ((s == 301 || s == 302) && request.method == "POST"))
            {
                redirected.method = "GET";
                redirected.body.clear();
            }
            // Preset to the redirected request, so a delegate without willSendRequest follows the
            // redirect.
            std::optional<URLRequest> answer = redirected;
            if (d.willSendRequest)
                Deliver([&] { answer = m_Delegate->willSendRequest(*this, redirected, &t.response); });
            if (work->cancelled)
                break;
            if (answer)
            {
                // The delegate's version replaces the whole request, and the next redirect is
                // built from it.
                request = *answer;
                continue;
            }
        }
        // Final: a held response (redirect not followed, challenge not answered) goes out now.
        if (t.hold)
        {
            // The delegate sees the response first and then the body in one piece; an empty body
            // causes no data call.
            t.hold = false;
            t.SendResponse();
            t.SendData(t.held.data(), t.held.size());
        }
        // Each failure above leaves the loop before this point, so a connection reports either an
        // error or its finish, never both.
        if (d.didFinishLoading)
            Deliver([this] { m_Delegate->didFinishLoading(*this); });
        break;
    }
    // Set after the last delegate call has returned, so IsFinished is still false inside
    // didFinishLoading and didFailWithError.
    work->finished = true;
}
} // namespace host
