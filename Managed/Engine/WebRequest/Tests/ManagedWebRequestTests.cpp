// The managed web request classes over the native pipeline, against a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Host/ManagedRuntime/Heap.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Rendering/Graphics.h"
#include "Managed/Engine/Textures/Textures.h"
#include "Managed/Engine/WebRequest/WebRequest.h"
#include "Modules/Networking/WebRequest/Tests/WebRequestTestSupport.h"
#include "Modules/Networking/WebRequest/DownloadHandlerAssetBundle.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Loading/AssetBundle.h"
#include "Runtime/Loading/AssetBundleLoading.h"
#include "Runtime/Loading/AssetBundleStreamLoading.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Serialization/Archive/ArchiveFormat.h"
#include "Runtime/Serialization/Archive/ArchiveStorageWriter.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHTTPServer.h"
#include "Testing/TestFolder.h"

namespace ManagedWebRequestTests
{
// Handlers that count their finalisers.
class CountedDownload : public OrvixEngine::Networking::DownloadHandlerBuffer
{
    MR_CLASS(CountedDownload, OrvixEngine::Networking::DownloadHandlerBuffer)
    static inline std::atomic<int32_t> s_Finalized{0};
    // The count is static and atomic: finalisers may run on another thread than the test that
    // reads it, and it keeps growing through the process. A test therefore compares it with a
    // value taken beforehand, not with zero.
    ~CountedDownload() noexcept(false) { s_Finalized.fetch_add(1); }
};
class CountedUpload : public OrvixEngine::Networking::UploadHandlerRaw
{
    MR_CLASS(CountedUpload, OrvixEngine::Networking::UploadHandlerRaw)
    static inline std::atomic<int32_t> s_Finalized{0};
    ~CountedUpload() noexcept(false) { s_Finalized.fetch_add(1); }
};
class CountedRequest : public OrvixEngine::Networking::OrvixWebRequest
{
    MR_CLASS(CountedRequest, OrvixEngine::Networking::OrvixWebRequest)
    static inline std::atomic<int32_t> s_Finalized{0};
    ~CountedRequest() noexcept(false) { s_Finalized.fetch_add(1); }
};
} // namespace ManagedWebRequestTests

// These descriptions stand at global scope with qualified names, which is why the test namespace
// is closed above and opened again below. The constructor named here has to match the one the
// finaliser test calls, which takes a URL and a method.
MR_DESCRIBE(ManagedWebRequestTests::CountedRequest, "TestGame.dll", "WebRequestTests") { MR_CTOR_OVERLOAD(mr::Ref<System::String>, mr::Ref<System::String>); }
MR_DESCRIBE(ManagedWebRequestTests::CountedDownload, "TestGame.dll", "WebRequestTests") { MR_CTOR(); }
MR_DESCRIBE(ManagedWebRequestTests::CountedUpload, "TestGame.dll", "WebRequestTests") { MR_CTOR_OVERLOAD(mr::Ref<System::Array<uint8_t>>); }

namespace ManagedWebRequestTests
{
using mr::Ref;
using mr::Str;
using OrvixEngine::WebRequestForm;
using OrvixEngine::WWW;
using OrvixEngine::Networking::DownloadHandlerBuffer;
using OrvixEngine::Networking::OrvixWebRequest;
using OrvixEngine::Networking::UploadHandlerRaw;
using OrvixEngineInternal::WebRequestUtils;
using testing_http::Reply;
using testing_http::Request;
using testing_http::Server;
typedef System::Array<uint8_t> Bytes;

// Brings the scripting bridge, the module's assembly, the background worker and the request
// manager up once for the whole run. The tests share this state, so a test that shuts part of it
// down has to restore it before it ends.
class WebRequestEnvironment : public BridgeTestEnvironment
{
public:
    void SetUp() override
    {
        // The base comes first: the manager fetched on the next line belongs to the bridge it sets
        // up.
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        // The assembly's name has to be on the list before the load call below, which works from
        // that list.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.OrvixWebRequestModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        // The worker exists before the request manager starts and is destroyed after it shuts
        // down. A fatal assertion here leaves SetUp early, so the request manager is then not
        // initialised.
        ASSERT_NE(CreateBackgroundWorker(), nullptr);
        GetOrvixWebRequestManager()->Initialize();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: requests first, then the worker, then the
        // bridge.
        GetOrvixWebRequestManager()->Shutdown();
        DestroyBackgroundWorker();
        BridgeTestEnvironment::TearDown();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new WebRequestEnvironment);

// Completions arrive as main-thread callbacks, so a test has to pump them while it waits; simply
// blocking would keep them from running. The result says whether the condition came true.
bool Pump(const std::function<bool()>& condition) { return PumpMainThreadCallbacks(condition); }

// The body /png serves.
std::string s_Png;

// Picks the reply by exact path, except for /chain/, which matches by prefix. The bodies and
// headers are chosen so that a test can tell from the result which branch of the client handled
// them.
Reply Route(const Request& r)
{
    Reply reply;
    if (r.path == "/png")
        reply.body = s_Png;
    else if (r.path == "/ok")
        reply.body = "hello";
    else if (r.path == "/echo")
        reply.body = r.method + " " + r.body + " " + r.Header("Content-Type");
    else if (r.path == "/latin")
    {
        // The body is a single Latin-1 byte 0xE9 after "caf", which is not valid UTF-8 on its own.
        // Text that reads correctly therefore proves that the charset was used.
        reply.headers.push_back({"Content-Type", "text/html; charset=\"ISO-8859-1\""});
        reply.body = "caf\xe9";
    }
    else if (r.path == "/unknown")
    {
        // The body is UTF-8 here, so falling back to UTF-8 gives readable text in spite of the
        // unknown name.
        reply.headers.push_back({"Content-Type", "text/plain; charset=klingon"});
        reply.body = "caf\xc3\xa9";
    }
    else if (r.path == "/quoted")
    {
        // A further parameter follows the quoted charset. Were the name recognised as Latin-1, the
        // two UTF-8 bytes would read as two characters, so the expected text tells the two
        // outcomes apart.
        reply.headers.push_back({"Content-Type", "text/plain; charset=\"ISO-8859-1\"; format=flowed"});
        reply.body = "caf\xc3\xa9";
    }
    else if (r.path.rfind("/chain/", 0) == 0)
    {
        // 7 is the length of "/chain/". For /chain/3 this gives 3 and a redirect to /chain/2, and
        // so on down to /chain/0, which answers 200 with "end": four requests in all. Text that is
        // no number gives 0 and ends the chain too.
        const int left = atoi(r.path.c_str() + 7);
        reply.status = left ? "302 Found" : "200 OK";
        if (left)
            reply.headers.push_back({"Location", "/chain/" + std::to_string(left - 1)});
        reply.body = left ? "" : "end";
    }
    else if (r.path == "/badlocation")
    {
        // The shell hands a 300 on as it came: the location is the engine's to resolve.
        reply.status = "300 Multiple Choices";
        // The bracket opens an IPv6 host that is never closed, so no URI parser can accept this
        // location.
        reply.headers.push_back({"Location", "http://["});
    }
    else if (r.path == "/empty")
        reply.body = "";
    else if (r.path == "/silent")
        reply.silent = true;
    else
    {
        // Paths not listed above end here. The body is sent along with the error status, so a test
        // can check that it stays readable after a 404.
        reply.status = "404 Not Found";
        reply.body = "nope";
    }
    return reply;
}

// Sends and pumps until the managed completion event was raised.
Ref<OrvixWebRequest> Send(Ref<OrvixWebRequest> request)
{
    // A static local can be used by the lambdas below without a capture. It is shared by all calls
    // of Send, so it is reset each time and two sends must not overlap.
    static int s_Completed;
    s_Completed = 0;
    Ref<OrvixEngine::Networking::OrvixWebRequestAsyncOperation> op = request->SendRequest();
    EXPECT_TRUE(op);
    EXPECT_EQ(op->webRequest.Get(), request.Get());
    // The handler is added after the request was sent. That is early enough, because the
    // completion is raised while the main thread pumps, which starts on the next line.
    op->add_completed(OrvixEngine::AsyncOperation::CompletedHandler::Create([](Ref<OrvixEngine::AsyncOperation>) { ++s_Completed; }));
    EXPECT_TRUE(Pump([] { return s_Completed != 0; }));
    // The pump stops once the count leaves zero; this catches an event that was raised twice by
    // then.
    EXPECT_EQ(s_Completed, 1);
    return request;
}

// Copies the text without its terminating zero, so "hi" gives two bytes. The text cannot hold a
// zero byte, and an empty text gives an empty array, which UploadHandlerRaw refuses.
Ref<Bytes> BytesOf(const char* text)
{
    Ref<Bytes> bytes = mr::NewArray<uint8_t>(static_cast<int32_t>(strlen(text)));
    memcpy(bytes->Data(), text, strlen(text));
    return bytes;
}

// The text comes from the download handler, which the request disposes along with itself by
// default. Call this before Dispose, and only on a request that has a download handler.
std::string Text(Ref<OrvixWebRequest> request) { return request->get_downloadHandler()->get_text()->ToUtf8(); }

// Follows one request through its whole life: completed, closed to changes, disposed. The refusals
// are checked by their full text, since scripts see these messages.
TEST(ManagedWebRequest, AGetCompletesAndRefusesEveryChangeAfterwards)
{
    Server server(&Route);
    Ref<OrvixWebRequest> r = Send(OrvixWebRequest::Get(Str(server.URL("/ok"))));
    EXPECT_TRUE(r->get_isDone());
    EXPECT_FALSE(r->get_isNetworkError());
    EXPECT_FALSE(r->get_isHttpError());
    EXPECT_EQ(r->get_responseCode(), 200);
    // Without an error the property is null, not an empty string.
    EXPECT_FALSE(r->get_error());
    EXPECT_EQ(Text(r), "hello");
    EXPECT_EQ(r->get_downloadHandler()->get_data()->get_Length(), 5);

    // Each entry pairs a call with the message it must raise. All of them run on the same request,
    // so a call that went through by mistake could also disturb the entries after it.
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[&] { r->SendRequest(); }, "OrvixWebRequest has already been sent; cannot begin sending the request again"},
        {[&] { r->set_method(Str("POST")); }, "OrvixWebRequest has already been sent and its request method can no longer be altered"},
        {[&] { r->set_method(Str("PATCH")); }, "OrvixWebRequest has already been sent and its request method can no longer be altered"},
        {[&] { r->set_url(Str("http://127.0.0.1/")); }, "OrvixWebRequest has already been sent and its URL cannot be altered"},
        {[&] { r->SetHeader(Str("X-A"), Str("1")); }, "OrvixWebRequest has already been sent and its request headers cannot be altered"},
        {[&] { r->set_uploadHandler(nullptr); }, "OrvixWebRequest has already been sent; cannot modify the upload handler"},
        {[&] { r->set_downloadHandler(nullptr); }, "OrvixWebRequest has already been sent; cannot modify the download handler"},
        {[&] { r->set_timeout(3); }, "OrvixWebRequest has already been sent; cannot modify the timeout"},
    };
    for (const auto& [call, message] : refused)
        EXPECT_EQ(RaisedBy(call).Text(), std::string("System.InvalidOperationException: ") + message);

    // Disposal releases the native part. Any later call then finds no link and raises the
    // "destroyed" exception, even a plain read such as get_isDone.
    r->Dispose();
    r->Dispose(); // nothing the second time
    EXPECT_EQ(RaisedBy([&] { r->get_isDone(); }).Text(), "System.NullReferenceException: OrvixWebRequest has already been destroyed");
}

// A native handler whose start waits to be let go: the request is begun but still Created meanwhile.
class HeldStart : public ::DownloadHandlerBuffer
{
public:
    // Reports its arrival, then blocks until the test lets it go. It has to run on another thread
    // than the test, which would otherwise wait here for itself. Returning an abort ends the
    // request before any transfer, so no server is needed.
    WebRequestError OnStart() override
    {
        entered.release();
        proceed.acquire();
        return kWebErrorAborted;
    }
    // Both start at zero, so each acquire waits for its release, whichever side gets there first.
    std::binary_semaphore entered{0}, proceed{0};
};

// Holds a request between its begin and its first change of state, to show that the refusals
// depend on its having been begun and not on its native state.
TEST(ManagedWebRequest, ChangesAreRefusedFromTheMomentItIsBegun)
{
    Ref<OrvixWebRequest> r = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("GET"));
    ::OrvixWebRequest* native = reinterpret_cast<::OrvixWebRequest*>(r->m_Ptr);
    // The test keeps its own reference to the handler, because it still uses the semaphores after
    // the request has taken the handler.
    HeldStart* held = OrvixNew<HeldStart>(kMemWebRequest);
    // Set on the native request directly, so the managed request does not know of this handler.
    ASSERT_EQ(native->SetDownloadHandler(held), kWebErrorOK);
    static int s_Completed;
    s_Completed = 0;
    r->SendRequest()->add_completed(OrvixEngine::AsyncOperation::CompletedHandler::Create([](Ref<OrvixEngine::AsyncOperation>) { ++s_Completed; }));
    // Waits until the start is really under way. Without this the checks below could run before
    // the handler was reached, and the state would prove nothing.
    held->entered.acquire();
    // Still the state of a request that was never sent, although SendRequest has returned.
    ASSERT_EQ(native->GetState(), kWebRequestCreated);

    const std::pair<std::function<void()>, const char*> refused[] = {
        {[&] { r->SetHeader(Str("X-A"), Str("1")); }, "OrvixWebRequest has already been sent and its request headers cannot be altered"},
        {[&] { r->set_url(Str("http://127.0.0.1/other")); }, "OrvixWebRequest has already been sent and its URL cannot be altered"},
        {[&] { r->set_method(Str("PUT")); }, "OrvixWebRequest has already been sent and its request method can no longer be altered"},
        {[&] { r->set_timeout(3); }, "OrvixWebRequest has already been sent; cannot modify the timeout"},
        {[&] { r->set_uploadHandler(nullptr); }, "OrvixWebRequest has already been sent; cannot modify the upload handler"},
        {[&] { r->set_downloadHandler(nullptr); }, "OrvixWebRequest has already been sent; cannot modify the download handler"},
        {[&] { r->SendRequest(); }, "OrvixWebRequest has already been sent; cannot begin sending the request again"},
    };
    for (const auto& [call, message] : refused)
        EXPECT_EQ(RaisedBy(call).Text(), std::string("System.InvalidOperationException: ") + message);
    // A refusal has to come before the change: neither the header nor the timeout of 3 may have
    // reached the native request.
    EXPECT_EQ(native->GetRequestHeaders().Find("X-A"), nullptr);
    EXPECT_EQ(native->GetTimeout(), 0u);

    // Released only after the checks. Until then the thread inside OnStart stays blocked and the
    // request cannot complete.
    held->proceed.release();
    EXPECT_TRUE(Pump([] { return s_Completed != 0; }));
    EXPECT_TRUE(r->get_isNetworkError());
    EXPECT_EQ(r->get_error()->ToUtf8(), "Request aborted");
    // Gives up the test's own reference; the handler is not touched after this.
    held->Release();
    // The native handler has no managed object to dispose of.
    r->set_disposeDownloadHandlerOnDispose(false);
    r->Dispose();
}

// Before the system is initialised (or after its shutdown) a request gets no native part: the creation
// says so, and the first call on it finds the request destroyed.
TEST(ManagedWebRequest, WithoutTheSystemNoRequestIsMade)
{
    // The manager is shared by the whole run, so it has to be initialised again before this test
    // ends.
    GetOrvixWebRequestManager()->Shutdown();
    {
        LogCapture log;
        Ref<OrvixWebRequest> none;
        // The constructor itself raises, so the assignment does not happen and "none" stays null.
        // Two things are expected of one failure: the logged error and the exception.
        EXPECT_EQ(RaisedBy([&] { none = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("GET")); }).Text(),
            "System.NullReferenceException: OrvixWebRequest has already been destroyed");
        EXPECT_TRUE(log.Has("Unable to initialize OrvixWebRequest"));
        EXPECT_EQ(log.Entries().back().type, kLogTypeError);
    }
    GetOrvixWebRequestManager()->Initialize();
    // A request made after the restart gets its native part, which shows that a shutdown is not
    // final.
    Ref<OrvixWebRequest> made = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("GET"));
    EXPECT_NE(made->m_Ptr, 0);
    made->Dispose();
}

// Covers three ways to fail: an HTTP status, a timeout and a refused connection. The first counts
// as an HTTP error, with a response code; the timeout counts as a network error.
TEST(ManagedWebRequest, FailuresReadAsTheirMessages)
{
    Server server(&Route);
    Ref<OrvixWebRequest> missing = Send(OrvixWebRequest::Get(Str(server.URL("/missing"))));
    EXPECT_TRUE(missing->get_isHttpError());
    EXPECT_EQ(missing->get_responseCode(), 404);
    // The request gives a general text for a 404. The WWW wrapper reports the status line for the
    // same reply instead.
    EXPECT_EQ(missing->get_error()->ToUtf8(), "Generic/unknown HTTP error");
    missing->Dispose();

    Ref<OrvixWebRequest> slow = OrvixWebRequest::Get(Str(server.URL("/silent")));
    // The timeout has to be set before Send, since a request that was sent refuses it. The /silent
    // path never answers, so nothing else can end this request.
    slow->set_timeout(1);
    Send(slow);
    EXPECT_TRUE(slow->get_isNetworkError());
    EXPECT_EQ(slow->get_error()->ToUtf8(), "Request timeout");
    slow->Dispose();

    // The server lives only inside the braces. Its URL is kept, and by the time it is used nothing
    // listens on that port any more.
    std::string gone;
    {
        Server stopped(&Route);
        gone = stopped.URL("/ok");
    }
    Ref<OrvixWebRequest> refused = Send(OrvixWebRequest::Get(Str(gone)));
    EXPECT_EQ(refused->get_error()->ToUtf8(), "Cannot connect to destination host");
    refused->Dispose();
}

// Some arguments are refused by the managed wrapper and others by the native request, which shows
// in the exception type: an argument exception from the first, an invalid operation from the
// second.
TEST(ManagedWebRequest, HeadersAndHandlersAreCheckedNatively)
{
    Ref<OrvixWebRequest> r = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("GET"));
    EXPECT_EQ(RaisedBy([&] { r->SetHeader(Str("Content-Length"), Str("1")); }).Text(),
        "System.InvalidOperationException: Cannot override system-specified headers");
    // Calls the internal method directly. SetHeader refuses an empty name itself with an
    // ArgumentException, as checked below, so the native check could not be reached through it.
    EXPECT_EQ(RaisedBy([&] { r->InternalSetRequestHeader(Str(""), Str("1")); }).Text(),
        "System.InvalidOperationException: Header name contains invalid characters");
    // The accented letter is outside ASCII, which a header value may not contain.
    EXPECT_EQ(RaisedBy([&] { r->SetHeader(Str("X-A"), Str("caf\xc3\xa9")); }).Text(),
        "System.InvalidOperationException: Header value contains invalid characters");
    EXPECT_EQ(RaisedBy([&] { r->SetHeader(Str(""), Str("1")); }).type, "System.ArgumentException");
    EXPECT_EQ(RaisedBy([&] { r->set_method(Str("")); }).type, "System.ArgumentException");

    // An upload handler needs at least one byte; an empty array is refused by the constructor.
    EXPECT_EQ(RaisedBy([] { mr::New<UploadHandlerRaw>(mr::NewArray<uint8_t>(0)); }).Text(),
        "System.ArgumentException: Cannot create a data handler without payload data");
    // A handler that received nothing gives an empty array and an empty string, not null.
    Ref<DownloadHandlerBuffer> untouched = mr::New<DownloadHandlerBuffer>();
    EXPECT_EQ(untouched->get_data()->get_Length(), 0);
    EXPECT_EQ(untouched->get_text()->ToUtf8(), "");
    EXPECT_EQ(RaisedBy([&] { untouched->SetMaximumSize(-1); }).Text(),
        "System.ArgumentException: The maximum size of a download buffer cannot be negative");
    // A limit of 1,048,576 bytes is accepted on a handler that has not been used yet.
    untouched->SetMaximumSize(1 << 20);
    untouched->Dispose();
    EXPECT_EQ(RaisedBy([&] { untouched->InternalGetData(); }).Text(), "System.NullReferenceException: DownloadHandlerBuffer has already been destroyed");
    EXPECT_EQ(RaisedBy([&] { untouched->SetMaximumSize(1); }).Text(), "System.NullReferenceException: DownloadHandlerBuffer has already been destroyed");

    // A disposed upload handler still set on the request: the request keeps the body.
    Ref<UploadHandlerRaw> body = mr::New<UploadHandlerRaw>(mr::NewArray<uint8_t>(3));
    // The request takes the handler's native part, which then outlives the managed object's
    // disposal. Fetching the managed handler afterwards raises, because its link is gone.
    r->set_uploadHandler(body);
    body->Dispose();
    EXPECT_EQ(RaisedBy([&] { r->GetUploadHandler(); }).Text(), "System.NullReferenceException: UploadHandler has already been destroyed");
    // The handler is disposed already, so the request is told to leave it alone when it goes.
    r->set_disposeUploadHandlerOnDispose(false);
    r->Dispose();
}

// Each managed call resolves by its full name, the nested method kind included.
TEST(ManagedWebRequest, CallsAreBoundByTheirFullNames)
{
    const struct
    {
        const void* key;
        const char* name;
    } names[] = {
        {&mr::detail::kMemberKey<&OrvixWebRequest::InternalCreate>, "OrvixEngine.Networking.OrvixWebRequest::InternalCreate()"},
        {&mr::detail::kMemberKey<&OrvixWebRequest::InternalDestroy>, "OrvixEngine.Networking.OrvixWebRequest::InternalDestroy()"},
        {&mr::detail::kMemberKey<&OrvixWebRequest::InternalBegin>, "OrvixEngine.Networking.OrvixWebRequest::InternalBegin()"},
        {&mr::detail::kMemberKey<&OrvixWebRequest::InternalSetMethod>,
            "OrvixEngine.Networking.OrvixWebRequest::InternalSetMethod(OrvixEngine.Networking.OrvixWebRequest/OrvixWebRequestMethod)"},
        {&mr::detail::kMemberKey<&OrvixWebRequest::set_timeout>, "OrvixEngine.Networking.OrvixWebRequest::set_timeout(System.Int32)"},
    };
    for (const auto& c : names)
    {
        // First the name built from the class description is compared with the expected text, then
        // that text is looked up among the bound calls. A difference on either side would leave
        // the managed method without its native function.
        EXPECT_EQ(mr::InternalCallNameOf(OrvixWebRequest::StaticClass(), c.key), c.name);
        EXPECT_NE(mr::FindInternalCall(c.name), nullptr) << c.name;
    }
    // A method not registered under its bare name cannot be found by it; the life calls checked
    // next are the exception.
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.Networking.OrvixWebRequest::InternalSetMethod"), nullptr) << "only the full name is bound";
    // The request's life calls are registered under their bare names, which every signature of them finds.
    for (const char* bare : {"OrvixEngine.Networking.OrvixWebRequest::InternalCreate", "OrvixEngine.Networking.OrvixWebRequest::InternalDestroy",
             "OrvixEngine.Networking.OrvixWebRequest::InternalBegin"})
        EXPECT_NE(mr::FindInternalCall(bare), nullptr) << bare;
}

// Records what a handler is told of the managed objects it is tied to.
template<class Base>
class BindingLog : public Base
{
public:
    // Both overrides only record and do not call the base. The pointers are kept for comparison
    // and are never followed.
    void OnScriptingObjectDetach(void* managed) override { events.push_back({'-', managed}); }
    void OnScriptingObjectAttach(void* managed) override { events.push_back({'+', managed}); }
    std::vector<std::pair<char, void*>> events;
};

// Rebinding lets go of the object held before it holds and tells the new one; binding to none only lets go.
template<class Handler, class Bind>
void ExpectBindingInTurn(Bind bind)
{
    // The handler is native and carries one reference, which is released at the end of this
    // function.
    BindingLog<Handler>* handler = OrvixNew<BindingLog<Handler>>(kMemWebRequest);
    // Plain strings serve as the managed objects, since binding takes any object. Holding them in
    // references keeps the pointers valid until the recorded events are compared.
    Ref<System::String> first = Str("first"), second = Str("second");
    bind(handler, first.Get());
    EXPECT_EQ(ScriptingObjectHandleGetObject(handler->GetScriptingObject()), first.Get());
    // A strong handle keeps the managed object alive for as long as the native handler is bound to
    // it.
    EXPECT_EQ(handler->GetScriptingObject().kind, ScriptingObjectHandle::kStrong);
    bind(handler, second.Get());
    EXPECT_EQ(ScriptingObjectHandleGetObject(handler->GetScriptingObject()), second.Get());
    // Binding to none ends the tie. The same call again finds nothing to let go of, so it must add
    // no event.
    bind(handler, nullptr);
    EXPECT_TRUE(handler->GetScriptingObject().IsNone());
    bind(handler, nullptr);
    // Four events for four calls: the second call gives two, the last gives none. The detach of
    // "first" stands before the attach of "second", so the handler is never told of two objects at
    // once.
    const std::vector<std::pair<char, void*>> expected = {
        {'+', first.Get()}, {'-', first.Get()}, {'+', second.Get()}, {'-', second.Get()}};
    EXPECT_EQ(handler->events, expected);
    handler->Release();
}

TEST(ManagedWebRequest, BindingTellsTheHandlerOfEachObjectInTurn)
{
    // Each handler kind has its own bind function, so both are run through the same sequence.
    ExpectBindingInTurn<::DownloadHandlerBuffer>(&DownloadHandlerBindScriptingObject);
    ExpectBindingInTurn<::UploadHandlerRaw>(&UploadHandlerBindScriptingObject);
}

// A disposed request or handler has released its native part (which held it): the collector finds nothing
// left to finalise once it is unreachable.
TEST(ManagedWebRequest, DisposedRequestsAndHandlersAreNotFinalised)
{
    // Without a collector no finaliser would ever run, and the test would pass without proving
    // anything.
    if (!mr::HeapCollects())
        GTEST_SKIP() << "this build never collects";
    // Clears out what earlier tests left behind. Otherwise their finalisers could run during the
    // second collection and be counted against this test.
    mr::CollectGarbage();
    mr::WaitForPendingFinalizers();
    const int32_t downloads = CountedDownload::s_Finalized.load(), uploads = CountedUpload::s_Finalized.load();
    const int32_t requests = CountedRequest::s_Finalized.load();
    // Made on another thread, so that no stale word on this stack keeps them.
    std::thread([] {
        // A new thread has to be attached to the runtime before it allocates managed objects.
        mr::EnsureThreadAttached();
        // Sixteen of each kind: a collector may keep a few objects by chance, but hardly all of
        // them, so a missing suppression would show in the counts.
        for (int i = 0; i < 16; ++i)
        {
            mr::New<CountedDownload>()->Dispose();
            mr::New<CountedUpload>(mr::NewArray<uint8_t>(2))->Dispose();
            mr::New<CountedRequest>(Str("http://127.0.0.1/"), Str("GET"))->Dispose();
        }
    }).join();
    // The thread has ended, so its stack no longer refers to any of the objects. Waiting
    // afterwards lets pending finalisers finish before the counts are read.
    mr::CollectGarbage();
    mr::WaitForPendingFinalizers();
    EXPECT_EQ(CountedDownload::s_Finalized.load(), downloads);
    EXPECT_EQ(CountedUpload::s_Finalized.load(), uploads);
    EXPECT_EQ(CountedRequest::s_Finalized.load(), requests);
}

// A request disposes the handlers it holds unless told not to; a form with no fields posts no body.
TEST(ManagedWebRequest, DisposalTakesTheHandlersAlongUnlessCleared)
{
    // The first pass leaves both flags set, the second clears the download flag alone. The upload
    // handler has to go in both passes, which shows that the flags work independently.
    for (const bool keepDownload : {false, true})
    {
        Ref<DownloadHandlerBuffer> download = mr::New<DownloadHandlerBuffer>();
        Ref<UploadHandlerRaw> upload = mr::New<UploadHandlerRaw>(BytesOf("a"));
        Ref<OrvixWebRequest> r = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("PUT"), download, upload);
        // Both flags start out set, so a request takes its handlers along unless the script asks
        // otherwise.
        EXPECT_TRUE(r->get_disposeDownloadHandlerOnDispose());
        EXPECT_TRUE(r->get_disposeUploadHandlerOnDispose());
        r->set_disposeDownloadHandlerOnDispose(!keepDownload);
        r->Dispose();
        EXPECT_EQ(upload->m_Ptr, 0) << keepDownload;
        EXPECT_EQ(download->m_Ptr != 0, keepDownload);
        if (keepDownload)
        {
            // The spared handler still has its native part and answers calls. From here on it is
            // the caller's to dispose.
            EXPECT_EQ(download->get_data()->get_Length(), 0);
            download->Dispose();
        }
    }

    // A request made from an empty form still has an upload handler with a live native part, and
    // disposing the request releases it like any other.
    Ref<OrvixWebRequest> empty = OrvixWebRequest::Post(Str("http://127.0.0.1/"), mr::New<WebRequestForm>());
    Ref<OrvixEngine::Networking::UploadHandler> body = empty->GetUploadHandler();
    ASSERT_TRUE(body);
    EXPECT_NE(body->m_Ptr, 0);
    empty->Dispose();
    EXPECT_EQ(body->m_Ptr, 0);
}

// Platform invocation carries a request as its native link and its two flags, a handler as its link alone.
TEST(ManagedWebRequest, RequestsAndHandlersCrossAsTheirLinks)
{
    Ref<OrvixWebRequest> r = mr::New<OrvixWebRequest>(Str("http://127.0.0.1/"), Str("GET"));
    // Clearing one flag gives the two different values, so a swap of the flags in the native
    // layout would be noticed.
    r->set_disposeUploadHandlerOnDispose(false);
    mr::Class* requestClass = OrvixWebRequest::StaticClass();
    // One pointer, then two flags of one byte each, padded to pointer alignment: 8 + 2 + 6 = 16
    // bytes where pointers have 8. The buffer below has that size and alignment.
    ASSERT_EQ(mr::NativeSizeOf(requestClass), 2 * sizeof(intptr_t));
    alignas(16) unsigned char native[16] = {};
    mr::MarshalToNative(requestClass, r.Get(), native);
    intptr_t link;
    // Copied out as bytes, since the buffer is an array of characters and not an object of the
    // pointer's type.
    memcpy(&link, native, sizeof(link));
    EXPECT_EQ(link, r->m_Ptr);
    // The first byte after the link is the download flag and the next one the upload flag: on
    // 64-bit, bytes 8 and 9.
    EXPECT_EQ(native[sizeof(intptr_t)], 1);
    EXPECT_EQ(native[sizeof(intptr_t) + 1], 0);
    mr::MarshalCleanup(requestClass, native);
    // The handlers have no further fields to pass, so their native form is exactly one pointer.
    for (mr::Class* handler : {OrvixEngine::Networking::DownloadHandlerBuffer::StaticClass(), OrvixEngine::Networking::UploadHandlerRaw::StaticClass()})
        EXPECT_EQ(mr::NativeSizeOf(handler), sizeof(intptr_t)) << handler->name;
    r->Dispose();
}

// Scripts see the request class as sealed; the handler bases stay open to their subclasses.
TEST(ManagedWebRequest, TheRequestClassIsSealed)
{
    // The bases have to stay open because scripts derive their own handlers from them; the counted
    // classes above do the same with the concrete ones.
    const std::pair<mr::Class*, bool> classes[] = {
        {OrvixWebRequest::StaticClass(), true},
        {OrvixEngine::Networking::DownloadHandler::StaticClass(), false},
        {OrvixEngine::Networking::UploadHandler::StaticClass(), false},
    };
    for (const auto& [klass, sealed] : classes)
        EXPECT_EQ(System::Type::GetTypeFromClass(klass)->get_IsSealed(), sealed) << klass->name;
}

// Scripts dispose a request through the disposal interface too; its fields stay where the native side reads them.
TEST(ManagedWebRequest, TheRequestIsDisposable)
{
    EXPECT_TRUE(System::Type::GetTypeFromClass(System::IDisposable::StaticClass())
                    ->IsAssignableFrom(System::Type::GetTypeFromClass(OrvixWebRequest::StaticClass())));
    const mr::Class* klass = OrvixWebRequest::StaticClass();
    // Native code reads these fields by position. The link starts at 16 and takes 8 bytes, so the
    // flags follow at 24 and 25; a new field in between would move them.
    const std::pair<const char*, int32_t> fields[] = {
        {"m_Ptr", 16}, {"disposeDownloadHandlerWithRequest", 24}, {"disposeUploadHandlerWithRequest", 25}};
    for (const auto& [name, offset] : fields)
    {
        const mr::Field* field = klass->FindField(name);
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->offset, offset) << name;
    }
    Ref<OrvixWebRequest> r = OrvixWebRequest::Get(Str("http://127.0.0.1/"));
    Ref<OrvixEngine::Networking::DownloadHandler> download = r->get_downloadHandler();
    // The same object seen through the interface. Disposing it this way has to do all that the
    // request's own Dispose does, handlers included.
    Ref<System::IDisposable> disposable = r;
    disposable->Dispose();
    EXPECT_EQ(r->m_Ptr, 0);
    EXPECT_EQ(download->m_Ptr, 0) << "its handler went with it";
}

// The /echo path answers with method, body and content type, so each check shows what really went
// over the wire.
TEST(ManagedWebRequest, MethodsBodiesAndRedirectsGoThroughTheManagedHelpers)
{
    Server server(&Route);
    // The method is given in lower case and arrives as POST.
    Ref<OrvixWebRequest> post = mr::New<OrvixWebRequest>(Str(server.URL("/echo")), Str("post"));
    Ref<UploadHandlerRaw> body = mr::New<UploadHandlerRaw>(BytesOf("hi"));
    // The content type belongs to the upload handler, and the request sends it as a header.
    body->set_contentType(Str("text/plain"));
    post->set_uploadHandler(body);
    post->set_downloadHandler(mr::New<DownloadHandlerBuffer>());
    Send(post);
    EXPECT_EQ(Text(post), "POST hi text/plain");
    post->Dispose();

    // A method without a helper of its own is sent in capitals too. There is no body here, and
    // only the first six characters are compared, because what follows depends on the content
    // type.
    Ref<OrvixWebRequest> patch = mr::New<OrvixWebRequest>(Str(server.URL("/echo")), Str("patch"), mr::New<DownloadHandlerBuffer>(), nullptr);
    Send(patch);
    EXPECT_EQ(Text(patch).substr(0, 6), "PATCH ");
    patch->Dispose();

    Ref<WebRequestForm> form = mr::New<WebRequestForm>();
    form->AddField(Str("name"), Str("ring tower"));
    // The letter is U+00C8. With no encoding named it is written as its two UTF-8 bytes, hence
    // %c3%88 in lower-case hex. The space in the other value becomes %20, not a plus sign.
    form->AddField(Str("level"), Str("\xc3\x88"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(form->get_data()->Data()), static_cast<size_t>(form->get_data()->get_Length())),
        "name=ring%20tower&level=%c3%88");
    Ref<OrvixWebRequest> posted = Send(OrvixWebRequest::Post(Str(server.URL("/echo")), form));
    EXPECT_EQ(Text(posted), "POST name=ring%20tower&level=%c3%88 application/x-www-form-urlencoded");
    // A field's value in another encoding: its bytes in that encoding.
    Ref<WebRequestForm> latin = mr::New<WebRequestForm>();
    // In Latin-1 the same letter is the single byte c8. ASCII has no such letter and puts a
    // question mark in its place, which is escaped as %3f.
    latin->AddField(Str("level"), Str("\xc3\x88"), System::Text::Encoding::GetEncoding(Str("iso-8859-1")));
    latin->AddField(Str("name"), Str("\xc3\x88"), System::Text::Encoding::get_ASCII());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(latin->get_data()->Data()), static_cast<size_t>(latin->get_data()->get_Length())),
        "level=%c8&name=%3f");
    // Code page 20127 is US-ASCII. This property is therefore not what AddField uses when no
    // encoding is given, since that wrote UTF-8 above.
    EXPECT_EQ(WebRequestForm::get_DefaultEncoding()->get_CodePage(), 20127);
    posted->Dispose();

    // Three redirects are followed, from /chain/3 to /chain/0. Afterwards the request's URL is the
    // last one, not the one it was made with.
    Ref<OrvixWebRequest> chain = Send(OrvixWebRequest::Get(Str(server.URL("/chain/3"))));
    EXPECT_EQ(Text(chain), "end");
    EXPECT_EQ(chain->get_url()->ToUtf8(), server.URL("/chain/0"));
    chain->Dispose();
}

// A location the managed resolver refuses: its exception is reported, the request is left without a URL,
// and the next hop fails in the transport.
TEST(ManagedWebRequest, AnUnresolvableRedirectIsReportedAndEndsTheRequest)
{
    Server server(&Route);
    LogCapture log;
    // The request still completes and raises its event, so Send returns normally; the failure
    // shows only in the request's own state.
    Ref<OrvixWebRequest> request = Send(OrvixWebRequest::Get(Str(server.URL("/badlocation"))));
    EXPECT_TRUE(request->get_isNetworkError());
    EXPECT_EQ(request->get_url()->ToUtf8(), "");
    // Counts the entries that carry both the redirect prefix and the resolver's own message, so an
    // unrelated log line cannot satisfy the check.
    size_t reported = 0;
    for (const LogCapture::Entry& e : log.Entries())
        reported += e.message.rfind("OrvixWebRequest redirect failed: ", 0) == 0 && e.message.find("Invalid URI") != std::string::npos;
    EXPECT_EQ(reported, 1u);
    // The server saw the first request and nothing more: the hop without a URL did not reach it.
    EXPECT_EQ(server.Requests().size(), 1u);
    request->Dispose();
}

TEST(ManagedWebRequest, TextFollowsTheResponseCharset)
{
    Server server(&Route);
    LogCapture log;
    // The expected texts are UTF-8, whatever the body was sent in. For /latin the byte e9 is
    // decoded to U+00E9 and comes back as c3 a9.
    const std::pair<const char*, const char*> cases[] = {
        {"/latin", "caf\xc3\xa9"},   // ISO-8859-1 in quotes
        {"/unknown", "caf\xc3\xa9"}, // unknown: UTF-8, with a warning
        {"/quoted", "caf\xc3\xa9"},  // the closing quote stays before the cut: unknown, UTF-8
        {"/ok", "hello"},
    };
    for (const auto& [path, text] : cases)
    {
        // A request can be sent once, so each path gets its own.
        Ref<OrvixWebRequest> r = Send(OrvixWebRequest::Get(Str(server.URL(path))));
        EXPECT_EQ(Text(r), text) << path;
        r->Dispose();
    }
    size_t warnings = 0;
    for (const CapturedLogMessage& m : log.Messages())
        warnings += m.message.find("which is not supported; the body is read as UTF-8: '") != std::string::npos &&
            m.message.find("' is not a supported encoding name.") != std::string::npos;
    // One warning each for /unknown and /quoted. The log covers all four requests, so a warning
    // for a known or absent charset would raise the count.
    EXPECT_EQ(warnings, 2u);
}

// These helpers are pure text functions, so no server is involved. The tables pin down which parts
// are escaped, unescaped or left alone.
TEST(ManagedWebRequest, URLHelpers)
{
    const std::pair<const char*, const char*> normalised[] = {
        {"/path?q=1", "http://localhost/path?q=1"},
        {"example.com/x", "http://example.com/x"},
        {"https://host:8443/a%20b", "https://host:8443/a%20b"},
        {"file:///tmp/a%20b", "file:///tmp/a b"},
        {"data:text/plain,hi", "data:text/plain,hi"},
        {"relative/page", "http://localhost/relative/page"},
        // Without a percent sign the parsed URL is given in its escaped form; a file URL stays as it was.
        {"http://host/my file.mp4", "http://host/my%20file.mp4"},
        {"example.com/caf\xc3\xa9 x", "http://example.com/caf%C3%A9%20x"},
        {"file:///tmp/a b", "file:///tmp/a b"},
        // Unescaped from UTF-8 bytes: a character outside ASCII in the path stays whole.
        {"file:///tmp/caf\xc3\xa9%20x", "file:///tmp/caf\xc3\xa9 x"},
        // Escapes and a raw space together: the escapes stay, the space alone is escaped for the parser.
        {"http://host/a%20b c|d", "http://host/a%20b%20c|d"},
        {"file:///tmp/a%20b c", "file:///tmp/a b c"},
    };
    for (const auto& [in, out] : normalised)
        EXPECT_EQ(WebRequestUtils::NormaliseRequestUrl(Str(in), Str("http://localhost/"))->ToUtf8(), out) << in;
    // An empty URL is not treated as relative; it raises an index error, so a caller has to rule
    // it out beforehand.
    EXPECT_EQ(RaisedBy([] { WebRequestUtils::NormaliseRequestUrl(Str(""), Str("http://localhost/")); }).type, "System.IndexOutOfRangeException");

    // An absolute location replaces the base altogether.
    EXPECT_EQ(WebRequestUtils::RedirectTo(Str("http://a/b/c"), Str("https://x/y"))->ToUtf8(), "https://x/y");
    // A leading slash keeps scheme and host and replaces the whole path.
    EXPECT_EQ(WebRequestUtils::RedirectTo(Str("http://a/b/c"), Str("/y"))->ToUtf8(), "http://a/y");
    // A plain name replaces the last segment: "c" in /b/c gives way to "d".
    EXPECT_EQ(WebRequestUtils::RedirectTo(Str("http://a/b/c"), Str("d"))->ToUtf8(), "http://a/b/d");
    EXPECT_EQ(WebRequestUtils::RedirectTo(Str("http://a/b/c"), Str("https://x/a%20b c"))->ToUtf8(), "https://x/a%20b%20c");
    // Relative locations resolve as references do against a base with a path, parameters and a query.
    const std::pair<const char*, const char*> resolved[] = {
        {"g", "http://a/b/c/g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {"../../g", "http://a/g"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    for (const auto& [location, out] : resolved)
        EXPECT_EQ(WebRequestUtils::RedirectTo(Str("http://a/b/c/d;p?q#f"), Str(location))->ToUtf8(), out) << location;
    // The base URL is parsed first, whatever the target.
    EXPECT_EQ(RaisedBy([] { WebRequestUtils::NormaliseRequestUrl(Str("http://host/"), Str("not a base")); }).type, "System.FormatException");

    // Here a space becomes a plus sign, unlike in a form's fields, where it becomes %20. The
    // accented letter gives its two UTF-8 bytes.
    EXPECT_EQ(WWW::EscapeUrlText(Str("a b\xc3\xa9&"))->ToUtf8(), "a+b%c3%a9%26");
    // An escape cut short at the end is kept as text, while one with digits that are not hex reads
    // as a question mark.
    const std::pair<const char*, const char*> unescaped[] = {{"a+b", "a b"}, {"x%4", "x%4"}, {"%zz", "?"}, {"%41%62", "Ab"}};
    for (const auto& [in, out] : unescaped)
        EXPECT_EQ(WWW::UnEscapeURL(Str(in))->ToUtf8(), out) << in;
    // No text in, no text out: null gives null and does not raise.
    EXPECT_FALSE(WWW::EscapeUrlText(nullptr));

    // In another encoding: its bytes are escaped, and unescaped bytes are read in it.
    Ref<System::Text::Encoding> latin1 = System::Text::Encoding::GetEncoding(Str("latin1"));
    // One byte per letter in Latin-1, so a single escape, where UTF-8 needed two.
    EXPECT_EQ(WWW::EscapeUrlText(Str("caf\xc3\xa9 x"), latin1)->ToUtf8(), "caf%e9+x");
    EXPECT_EQ(WWW::EscapeUrlText(Str("caf\xc3\xa9"), System::Text::Encoding::get_ASCII())->ToUtf8(), "caf%3f");
    // The way back has to name the same encoding, since the byte e9 alone is not valid UTF-8.
    EXPECT_EQ(WWW::UnEscapeURL(Str("caf%e9+x"), latin1)->ToUtf8(), "caf\xc3\xa9 x");
    EXPECT_EQ(WWW::EscapeUrlText(Str(""), latin1)->ToUtf8(), "");
    EXPECT_FALSE(WWW::EscapeUrlText(Str("x"), nullptr)) << "no encoding";
    EXPECT_EQ(WWW::EscapeUrlText(Str(""), nullptr)->ToUtf8(), "") << "an empty text before the encoding";
    EXPECT_FALSE(WWW::UnEscapeURL(Str("x"), nullptr)) << "no encoding";
}

TEST(ManagedWebRequest, WWWWrapsARequestSentAtOnce)
{
    Server server(&Route);
    // The constructor sends the request, so there is no separate call to start it. keepWaiting
    // stays true until the request is done, which is what the pump waits for.
    Ref<WWW> missing = mr::New<WWW>(Str(server.URL("/missing")));
    EXPECT_TRUE(Pump([&] { return !missing->get_keepWaiting(); }));
    // The error holds the status line of the reply, and the body can still be read next to it.
    EXPECT_EQ(missing->get_error()->ToUtf8(), "404 Not Found");
    EXPECT_EQ(missing->get_text()->ToUtf8(), "nope");
    missing->Dispose();

    // Passing bytes turns the request into a POST, with the form content type unless headers say
    // otherwise.
    Ref<WWW> posted = mr::New<WWW>(Str(server.URL("/echo")), BytesOf("a=1"));
    EXPECT_TRUE(Pump([&] { return !posted->get_keepWaiting(); }));
    EXPECT_FALSE(posted->get_error());
    EXPECT_EQ(posted->get_text()->ToUtf8(), "POST a=1 application/x-www-form-urlencoded");
    posted->Dispose();
}

// An unfinished network download is not waited for: each read logs an error and gives an empty or placeholder
// value. A file download is waited for.
TEST(ManagedWebRequest, WWWReadsOfAnUnfinishedDownload)
{
    Server server(&Route);
    // The /silent path never answers, so this download is certain to be unfinished during the
    // reads below.
    Ref<WWW> slow = mr::New<WWW>(Str(server.URL("/silent")));
    LogCapture log;
    EXPECT_EQ(slow->get_bytes()->get_Length(), 0);
    EXPECT_EQ(slow->get_text()->ToUtf8(), "");
    // The placeholder is a real texture of 2 x 2, so a script that uses it too early does not meet
    // null.
    Ref<OrvixEngine::Texture2D> placeholder = slow->get_texture();
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->get_width(), 2);
    EXPECT_EQ(placeholder->get_height(), 2);
    EXPECT_FALSE(slow->get_error()) << "not done";
    size_t errors = 0;
    for (const CapturedLogMessage& m : log.Messages())
        errors += m.message.find("has not finished yet was asked for") != std::string::npos;
    // Bytes, text and texture each log once. Asking for the error is allowed before the end and
    // adds nothing.
    EXPECT_EQ(errors, 3u);
    // Disposed while the request is still under way.
    slow->Dispose();

    std::string name = orvix_test::FolderPath("www-XXXXXX");
    // mkstemp writes the final name over the X characters in place. The pointer refers to the
    // string's own buffer, so the string must not change while it is in use.
    char* path = name.data();
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "rings", 5), 5);
    close(fd);
    // The file system is created only if none exists, and then destroyed again here. One that was
    // there before is left in place for its owner.
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    // The scheme is in capitals, which has to work as well. Nothing is pumped before the text is
    // read: the read itself waits for the file.
    Ref<WWW> file = mr::New<WWW>(Str(std::string("FILE://") + path));
    EXPECT_EQ(file->get_text()->ToUtf8(), "rings");
    // The request goes before the file system it reads through.
    file->Dispose();
    if (ownFileSystem)
        DestroyFileSystem();
    unlink(path);

    // The header dictionary is required, and nothing is sent without it.
    EXPECT_EQ(RaisedBy([&] { mr::New<WWW>(Str(server.URL("/echo")), BytesOf("a=1"), nullptr); }).type, "System.NullReferenceException");
}

// WWW's texture is the downloaded image in a new texture (a body that is no image gives the loader's 8 x 8
// error picture); a network error gives none. A cached-bundle download carries an asset-bundle handler.
TEST(ManagedWebRequest, WWWTurnsItsDownloadIntoATextureOrABundle)
{
    // The size is not square and differs from the 8 x 8 error picture and the 2 x 2 placeholder,
    // so neither swapped sides nor a fallback can pass for the real image.
    Ref<Bytes> png = OrvixEngine::ImageConversion::EncodeToPNG(mr::New<OrvixEngine::Texture2D>(3, 5));
    ASSERT_TRUE(png);
    // Filled before the server starts, since Route reads it when a request comes in.
    s_Png.assign(reinterpret_cast<const char*>(png->Data()), static_cast<size_t>(png->get_Length()));
    Server server(&Route);
    // "/ok" serves the text "hello", which is no image, so it has to give the 8 x 8 picture.
    const struct
    {
        const char* path;
        int32_t width, height;
    } cases[] = {{"/png", 3, 5}, {"/ok", 8, 8}};
    for (const auto& c : cases)
    {
        Ref<WWW> www = mr::New<WWW>(Str(server.URL(c.path)));
        ASSERT_TRUE(Pump([&] { return !www->get_keepWaiting(); }));
        LogCapture log;
        Ref<OrvixEngine::Texture2D> texture = www->get_texture();
        ASSERT_TRUE(texture) << c.path;
        EXPECT_EQ(texture->get_width(), c.width) << c.path;
        EXPECT_EQ(texture->get_height(), c.height) << c.path;
        www->Dispose();
    }
    // Nothing is expected to listen on port 1, so the connection fails and no image can exist.
    Ref<WWW> refused = mr::New<WWW>(Str("http://127.0.0.1:1/none"));
    ASSERT_TRUE(Pump([&] { return !refused->get_keepWaiting(); }));
    EXPECT_FALSE(refused->get_texture()) << "a network error";
    refused->Dispose();

    Ref<WWW> bundle = WWW::DownloadCachedBundle(Str(server.URL("/empty")), 7);
    // The cast gives null for any other handler class. It is checked before the download ends, as
    // the handler is chosen when the request is made.
    EXPECT_TRUE(mr::As<OrvixEngine::Networking::DownloadHandlerAssetBundle>(bundle->_uwr->get_downloadHandler()));
    ASSERT_TRUE(Pump([&] { return !bundle->get_keepWaiting(); }));
    bundle->Dispose();
}

// Tells two failures apart: bytes that are no bundle, which is the handler's own matter, and no
// bytes at all, which becomes an error of the request.
TEST(ManagedWebRequest, AssetBundleHandlerKeepsItsBytesNativeAndReportsABadBundle)
{
    Server server(&Route);
    // A fresh handler per request: a handler keeps its state after use.
    auto handlerFor = [](const char* cacheName) {
        return mr::New<OrvixEngine::Networking::DownloadHandlerAssetBundle>(Str("http://127.0.0.1/b/items.bundle"), Str(cacheName),
            OrvixEngine::Hash128{0, 0, 0, 0}, 0u);
    };
    Ref<OrvixEngine::Networking::DownloadHandlerAssetBundle> handler = handlerFor("");
    // Managed code cannot get at the downloaded bytes through this handler, so both reads raise
    // instead of returning something empty.
    EXPECT_EQ(RaisedBy([&] { handler->get_data(); }).type, "System.NotSupportedException");
    EXPECT_EQ(RaisedBy([&] { handler->get_text(); }).type, "System.NotSupportedException");

    // "hello" is no archive: the loader refuses it, which is logged; the transfer itself succeeded.
    LogCapture log;
    Ref<OrvixWebRequest> r = Send(mr::New<OrvixWebRequest>(Str(server.URL("/ok")), Str("GET"), handler, Ref<OrvixEngine::Networking::UploadHandler>(nullptr)));
    // The link holds a pointer to the native base class. It is turned back into that type first
    // and then cast down; going straight to the derived class would be wrong if the two addresses
    // differed.
    const DownloadHandlerAssetBundle* native = static_cast<const DownloadHandlerAssetBundle*>(reinterpret_cast<DownloadHandler*>(handler->m_Ptr));
    EXPECT_EQ(native->GetState(), DownloadHandlerAssetBundle::kFailed);
    // A failed handler counts as finished and reports full progress, so code that waits for it
    // does not wait for ever.
    EXPECT_TRUE(native->IsDone());
    EXPECT_FLOAT_EQ(native->GetProgress(), 1.0f);
    bool reported = false;
    for (const auto& m : log.Messages())
        reported = reported || m.message.rfind("Error while downloading Asset Bundle: ", 0) == 0;
    EXPECT_TRUE(reported);
    // The request has no error although the bundle failed: a script has to look at the bundle as
    // well as at the request.
    EXPECT_FALSE(r->get_error());
    // This takes the handler along, so the native pointer above must not be used after it.
    r->Dispose();

    // An empty body: nothing reached the loader, which the request hears as "no data".
    Ref<OrvixEngine::Networking::DownloadHandlerAssetBundle> empty = handlerFor("");
    // Starts the log afresh, so that the next check can only be met by the second request.
    log.Clear();
    r = Send(mr::New<OrvixWebRequest>(Str(server.URL("/empty")), Str("GET"), empty, Ref<OrvixEngine::Networking::UploadHandler>(nullptr)));
    EXPECT_TRUE(log.Has("Asset Bundle download is complete, but no data have been received"));
    ASSERT_TRUE(r->get_error());
    EXPECT_EQ(r->get_error()->ToUtf8(), "Received no data in response");
    r->Dispose();
}
// A bundle built as the build writes one (an AssetBundle record in a serialized file, packed into an LZ4
// archive), served over loopback and loaded by the handler while it arrives in small chunks.
TEST(ManagedWebRequest, AnAssetBundleDownloadsAndLoads)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/orvix-bundle-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    // The environment runs without one; the bundle's records load through it.
    ASSERT_EQ(GetPersistentManager(), nullptr);
    PathNamePersistentManager* manager = CreatePathNamePersistentManager();

    const std::string node = "CAB-tower";
    const std::string loose = root + "/" + node;
    {
        // The file is named by its path inside the archive but written to a loose file on disk,
        // which is packed into the archive further down.
        ObjectFileWriter file(*manager, ("archive:/" + node + "/" + node).c_str());
        AssetBundle* written = file.CreateObject<AssetBundle>(1);
        written->m_AssetBundleName.Assign("tower", kMemDefault);
        written->m_RuntimeCompatibility = 1;
        ASSERT_TRUE(file.Write(loose.c_str()));
        // The record is destroyed while the manager it was created under still exists.
        DestroyObjectAndFree(written);
    }
    // A fresh manager, as the player that downloads the bundle would have.
    DestroyPathNamePersistentManager();
    manager = CreatePathNamePersistentManager();
    // Sized to the file first, because the read below fills the buffer and does not grow it.
    std::string stored(GetFileLength(CoreString(loose.c_str())), '\0');
    ASSERT_TRUE(ReadFileRange(CoreString(loose.c_str()), stored.data(), 0, stored.size()));
    ArchiveBuildSettings settings;
    settings.blocksAtEnd = true;
    ArchiveStorageWriter writer(settings);
    // The flag marks the entry as a serialized file, as opposed to plain data stored in the
    // archive.
    writer.AddFile(node.c_str(), stored.data(), stored.size(), kNodeFlagSerializedFile);
    const std::string archive = root + "/tower.bundle";
    ASSERT_TRUE(writer.WriteToFile(archive.c_str()));
    std::string bytes(GetFileLength(CoreString(archive.c_str())), '\0');
    ASSERT_TRUE(ReadFileRange(CoreString(archive.c_str()), bytes.data(), 0, bytes.size()));

    // The reply is cut from "bytes" by reference, so that string has to outlive the server; it is
    // declared earlier and is therefore destroyed later.
    Server server([&](const Request&) {
        Reply reply;
        // Pieces of 97 bytes, the last one shorter: 200 bytes would give 97, 97 and 6. The odd
        // size makes the cuts fall in the middle of the archive's structures.
        for (size_t at = 0; at < bytes.size(); at += 97)
            reply.chunks.push_back(bytes.substr(at, 97));
        // Without a content length the client cannot know the total in advance, so the handler has
        // to manage without it.
        reply.contentLength = false;
        return reply;
    });
    Ref<OrvixEngine::Networking::DownloadHandlerAssetBundle> handler =
        mr::New<OrvixEngine::Networking::DownloadHandlerAssetBundle>(Str(server.URL("/tower.bundle")), Str(""), OrvixEngine::Hash128{0, 0, 0, 0}, 0u);
    Ref<OrvixWebRequest> r = Send(mr::New<OrvixWebRequest>(Str(server.URL("/tower.bundle")), Str("GET"), handler, Ref<OrvixEngine::Networking::UploadHandler>(nullptr)));
    EXPECT_FALSE(r->get_error());
    const DownloadHandlerAssetBundle* native = static_cast<const DownloadHandlerAssetBundle*>(reinterpret_cast<DownloadHandler*>(handler->m_Ptr));
    EXPECT_EQ(native->GetState(), DownloadHandlerAssetBundle::kComplete);
    // A borrowed pointer: the handler holds the operation, so it must not be used after the
    // handler is disposed at the end.
    AssetBundleLoadFromCacheAsyncOperation* op = native->GetOperation();
    ASSERT_NE(op, nullptr);
    // Aborting a finished download (twice: a request's abort may come from any thread, at any time) keeps
    // what it delivered.
    const_cast<DownloadHandlerAssetBundle*>(native)->OnAbort();
    const_cast<DownloadHandlerAssetBundle*>(native)->OnAbort();
    // Runs whatever the aborts may have queued, so that the checks below see their full effect.
    BackgroundWorkerDrainCallbacks();
    EXPECT_EQ(native->GetState(), DownloadHandlerAssetBundle::kComplete);
    EXPECT_EQ(native->GetOperation(), op);
    // The loading step runs on the preload manager, as a player's frames would drive it.
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    EXPECT_TRUE(op->IsDone());
    // Null if loading failed; the operation then holds the reason, which the assertion prints.
    AssetBundle* loaded = op->GetBundle();
    ASSERT_NE(loaded, nullptr) << op->GetError().c_str();
    EXPECT_EQ(std::string(loaded->m_AssetBundleName.c_str()), "tower");
    // Unloaded while the managers it was loaded through still exist. The pointer must not be used
    // after this.
    AssetBundleUnload(loaded, true);
    // The handler lets go of its operation through a main-thread callback; it runs before the file
    // system and the manager the operation used go away.
    r->Dispose();
    // The request has normally disposed its handler already, so this call finds nothing left to
    // release.
    handler->Dispose();
    BackgroundWorkerDrainCallbacks();
    // Loading ends before the persistent manager it works with is destroyed below.
    DestroyPreloadManager();
    // The handler's cache look-up started the cache's index thread, which walks the file system.
    CachingManagerResetForTests();

    // The rest goes in the reverse order of creation: the manager, then the file system if this
    // test made it, then the folder.
    DestroyPathNamePersistentManager();
    if (ownFileSystem)
        DestroyFileSystem();
    EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}
} // namespace ManagedWebRequestTests
