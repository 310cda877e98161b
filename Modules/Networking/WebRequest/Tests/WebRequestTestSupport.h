#pragma once
// The web request system up and running for a test: runtime initialisation (the manager), the background
// worker, and a main-thread pump that drains its callbacks until a request's completion has run.
#include <chrono>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Modules/Networking/WebRequest/DownloadHandler.h"
#include "Modules/Networking/WebRequest/OrvixWebRequest.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Modules/Networking/WebRequest/UploadHandler.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"

// Drains the main-thread callbacks until the condition holds (false after 30 s).
inline bool PumpMainThreadCallbacks(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        BackgroundWorkerDrainCallbacks();
        std::this_thread::yield();
    }
    return true;
}

class WebRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        ASSERT_NE(CreateBackgroundWorker(), nullptr);
        ASSERT_NE(GetOrvixWebRequestManager(), nullptr);
        GetOrvixWebRequestManager()->Initialize();
    }
    void TearDown() override
    {
        // Whatever a failed test left running ends before the worker goes.
        GetOrvixWebRequestManager()->Shutdown();
        Pump([] { return GetOrvixWebRequestManager()->GetRequestCount() == 0; });
        DestroyBackgroundWorker();
    }

    static bool Pump(const std::function<bool()>& condition) { return PumpMainThreadCallbacks(condition); }

    struct Completion
    {
        bool ran = false;
        bool onMainThread = false;
        pthread_t main = pthread_self();
    };
    static void Ignore(Object*, void*) {}
    static void Completed(void* userData)
    {
        Completion* c = static_cast<Completion*>(userData);
        c->ran = true;
        c->onMainThread = pthread_equal(pthread_self(), c->main) != 0;
    }

    // Begins the request with an asynchronous operation whose completion marks the record; the operation
    // is handed back with a reference of its own when asked for.
    static void BeginWithCompletion(OrvixWebRequest* request, Completion& completion, OrvixWebRequestAsyncOperation** kept = nullptr)
    {
        OrvixWebRequestAsyncOperation* op = CreateAsyncOperation<OrvixWebRequestAsyncOperation>(kMemWebRequest, request);
        AsyncOperationSetCompletionCallback(*op, &Ignore, nullptr, &completion, &Completed);
        if (kept)
        {
            op->AddRef();
            *kept = op;
        }
        request->SetAsyncOperation(op);
        EXPECT_EQ(request->Begin(), kWebErrorOK);
        EXPECT_FALSE(completion.ran); // never inside Begin
    }

    // Begins the request and pumps until its completion has run.
    Completion BeginAndWait(OrvixWebRequest* request)
    {
        Completion completion;
        BeginWithCompletion(request, completion);
        EXPECT_TRUE(Pump([&] { return completion.ran; }));
        return completion;
    }

    static OrvixWebRequest* NewRequest(const std::string& url, uint32_t method = kWebRequestGET)
    {
        OrvixWebRequest* r = GetOrvixWebRequestManager()->CreateRequest();
        r->SetUrl(url.c_str());
        r->SetMethod(method);
        return r;
    }

    static DownloadHandlerBuffer* AttachBuffer(OrvixWebRequest* r)
    {
        DownloadHandlerBuffer* b = DownloadHandlerBuffer::Create();
        r->SetDownloadHandler(b);
        b->Release();
        return b;
    }

    static std::string Text(const DownloadHandlerBuffer* b)
    {
        const dynamic_array<uint8_t> data = b->CopyData();
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    }
};
