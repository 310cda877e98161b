// The main thread's work queue: the drain runs the requests in order under the queue's lock, work queued on
// the main thread while it drains included; one that raises leaves the rest for the next frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/OrvixSynchronizationContext.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"

namespace SynchronizationContextTests
{
using mr::Ref;
using OrvixEngine::OrvixSynchronizationContext;
using OrvixEngine::WorkRequest;
using System::Threading::ManualResetEvent;
using System::Threading::SendOrPostCallback;
using System::Threading::SynchronizationContext;

// The order in which the callbacks ran. It is shared by all of them, so it is cleared between the
// stages of the test.
std::vector<std::string> s_Ran;

// The event is optional: with none given, the request simply has nobody to signal when it has run.
WorkRequest Request(Ref<SendOrPostCallback> callback, const char* state, Ref<ManualResetEvent> done = nullptr)
{
    return WorkRequest{callback, mr::Str(state), done};
}

Ref<SendOrPostCallback> Record() { return SendOrPostCallback::Create([](Ref<System::Object> state) { s_Ran.push_back(mr::Cast<System::String>(state)->ToUtf8()); }); }

TEST(SynchronizationContext, TheEngineDrainsItsOwnContextOnly)
{
    // The thread's own context is kept to be restored at the end. Clearing the current one makes
    // the initialiser install a new context, as it leaves an existing one alone.
    Ref<SynchronizationContext> before = SynchronizationContext::get_Current();
    SynchronizationContext::SetSynchronizationContext(nullptr);
    OrvixSynchronizationContext::InitializeSynchronizationContext();
    Ref<OrvixSynchronizationContext> context = mr::As<OrvixSynchronizationContext>(SynchronizationContext::get_Current());
    ASSERT_TRUE(context);
    OrvixSynchronizationContext::InitializeSynchronizationContext(); // keeps the one there
    EXPECT_EQ(SynchronizationContext::get_Current().Get(), context.Get());
    OrvixSynchronizationContext::ExecuteTasks(); // empty: nothing to do

    Ref<ManualResetEvent> done = mr::New<ManualResetEvent>(false);
    // A static can be used by the callbacks below without being captured. It is emptied at the end
    // so that it does not hold the context after the test.
    static Ref<OrvixSynchronizationContext> s_Context;
    s_Context = context;
    context->m_AsyncWorkQueue->Enqueue(Request(Record(), "first", done));
    context->m_AsyncWorkQueue->Enqueue(Request(SendOrPostCallback::Create([](Ref<System::Object>) {
        s_Ran.push_back("requeue");
        s_Context->m_AsyncWorkQueue->Enqueue(Request(Record(), "queued while draining"));
    }), ""));
    context->m_AsyncWorkQueue->Enqueue(Request(SendOrPostCallback::Create([](Ref<System::Object>) { mr::Throw<System::InvalidOperationException>("failed"); }), ""));
    context->m_AsyncWorkQueue->Enqueue(Request(Record(), "after the failure"));
    // "first" runs, "requeue" puts new work at the back, and the third request raises out of the
    // drain. That request is gone from the queue by then; "after the failure" and the work queued
    // behind it remain.
    EXPECT_EQ(RaisedBy([] { OrvixSynchronizationContext::ExecuteTasks(); }).Text(), "System.InvalidOperationException: failed");
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"first", "requeue"}));
    // The drain has already signalled the event of the first request, so this wait returns at
    // once. An event left unset would block the test here.
    EXPECT_TRUE(done->WaitOne());
    OrvixSynchronizationContext::ExecuteTasks();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"first", "requeue", "after the failure", "queued while draining"}));
    s_Ran.clear();
    // Work the main thread queues while the queue drains runs in the same drain.
    context->m_AsyncWorkQueue->Enqueue(Request(SendOrPostCallback::Create([](Ref<System::Object>) {
        s_Ran.push_back("queues more");
        s_Context->m_AsyncWorkQueue->Enqueue(Request(Record(), "in the same drain"));
    }), ""));
    // The queue holds one request when the drain starts and gains another while it runs. Both
    // names are recorded and the count ends at 0.
    OrvixSynchronizationContext::ExecuteTasks();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"queues more", "in the same drain"}));
    EXPECT_EQ(context->m_AsyncWorkQueue->get_Count(), 0);
    s_Ran.clear();

    // Another context class is not drained.
    SynchronizationContext::SetSynchronizationContext(mr::New<SynchronizationContext>());
    // The request goes into the old context's queue while a plain SynchronizationContext is
    // current. ExecuteTasks looks at the current context, so the request does not run.
    context->m_AsyncWorkQueue->Enqueue(Request(Record(), "stays"));
    OrvixSynchronizationContext::ExecuteTasks();
    EXPECT_TRUE(s_Ran.empty());
    s_Context = nullptr;
    SynchronizationContext::SetSynchronizationContext(before);
}
} // namespace SynchronizationContextTests
