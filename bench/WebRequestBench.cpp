// Sequential 64 KiB GETs from a loopback server through the engine's web request (pipeline, shell
// connection, buffer handler) against plain transfers of the same URL with a fresh easy handle each,
// measured in the same run. ratio_vs_libcurl is the request rate of ours over that of the plain ones.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <curl/curl.h>
#include <string>
#include <thread>
#include <vector>

#include "Host/Platform/PlatformLog.h"
#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Testing/LoopbackHTTPServer.h"

namespace
{
constexpr int kRequests = 200;

size_t Append(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::vector<char>*>(user)->insert(static_cast<std::vector<char>*>(user)->end(), data, data + size * count);
    return size * count;
}

size_t PlainGet(const std::string& url)
{
    std::vector<char> body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body.size();
}

// Says when the body is complete, so that the caller sleeps instead of spinning against the workers.
class SignallingBuffer : public DownloadHandlerBuffer
{
public:
    void CompleteContent() override
    {
        DownloadHandlerBuffer::CompleteContent();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Complete = true;
        m_Signal.notify_all();
    }
    // A request that ends without its body (a failed transfer) never completes the content, so the
    // request's own end is checked too.
    bool Wait(const OrvixWebRequest& request)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_Complete && !request.IsFinished())
            m_Signal.wait_for(lock, std::chrono::milliseconds(10));
        return m_Complete;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Signal;
    bool m_Complete = false;
};

size_t EngineGet(const std::string& url)
{
    OrvixWebRequest* request = GetOrvixWebRequestManager()->CreateRequest();
    request->SetUrl(url.c_str());
    SignallingBuffer* buffer = OrvixNew<SignallingBuffer>(kMemWebRequest);
    request->SetDownloadHandler(buffer);
    request->Begin();
    const bool complete = buffer->Wait(*request);
    while (!request->IsFinished())
        std::this_thread::yield();
    const size_t size = complete ? buffer->GetDataSize() : 0;
    buffer->Release();
    request->Release();
    return size;
}
} // namespace

static void BM_WebRequestSequentialGets(benchmark::State& state)
{
    // The shell's per-connection notice about plain http would fill the output.
    host::SetLogSink([](host::LogLevel level, const char* text) {
        if (level != host::LogLevel::Info)
            fprintf(stderr, "%s\n", text);
    });
    ExecuteRuntimeInitializations();
    CreateBackgroundWorker();
    GetOrvixWebRequestManager()->Initialize();
    const std::string body(64 * 1024, 'w');
    testing_http::Server server([&](const testing_http::Request&) {
        testing_http::Reply reply;
        reply.body = body;
        return reply;
    });
    const std::string url = server.URL("/data");

    double oursSeconds = 0, plainSeconds = 0;
    int64_t incomplete = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i)
            incomplete += EngineGet(url) == 0;
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i)
            benchmark::DoNotOptimize(PlainGet(url));
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    GetOrvixWebRequestManager()->Shutdown();
    host::SetLogSink(nullptr);
    state.counters["ours_requests_per_s"] = oursSeconds > 0 ? state.iterations() * kRequests / oursSeconds : 0;
    state.counters["libcurl_requests_per_s"] = plainSeconds > 0 ? state.iterations() * kRequests / plainSeconds : 0;
    state.counters["ratio_vs_libcurl"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
    state.counters["incomplete_requests"] = static_cast<double>(incomplete);
}
BENCHMARK(BM_WebRequestSequentialGets)->Unit(benchmark::kMillisecond);
