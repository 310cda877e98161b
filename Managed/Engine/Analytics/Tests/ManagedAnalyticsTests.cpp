// The managed analytics classes over the native custom events and the connect client's notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Host/ManagedRuntime/Heap.h"
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Analytics/Analytics.h"
#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Modules/Networking/Analytics/OrvixAnalytics.h"
#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace ManagedAnalyticsTests
{
// Native-backed classes that count their finalisers.
class CountedEvent : public OrvixEngine::Analytics::CustomEventData
{
    MR_CLASS(CountedEvent, OrvixEngine::Analytics::CustomEventData)
    static inline std::atomic<int32_t> s_Finalized{0};
    // Atomic because finalisers may run on a thread other than the test's. The base destructor
    // still runs after this one and releases the native event.
    ~CountedEvent() noexcept(false) { s_Finalized.fetch_add(1); }
};
class CountedHandler : public OrvixEngine::Analytics::OrvixAnalyticsHandler
{
    MR_CLASS(CountedHandler, OrvixEngine::Analytics::OrvixAnalyticsHandler)
    static inline std::atomic<int32_t> s_Finalized{0};
    // Counted apart from the events, so a failure tells which class was finalised.
    ~CountedHandler() noexcept(false) { s_Finalized.fetch_add(1); }
};
} // namespace ManagedAnalyticsTests

MR_DESCRIBE(ManagedAnalyticsTests::CountedEvent, "TestGame.dll", "AnalyticsTests") { MR_CTOR_OVERLOAD(mr::Ref<System::String>); }
MR_DESCRIBE(ManagedAnalyticsTests::CountedHandler, "TestGame.dll", "AnalyticsTests") { MR_CTOR(); }

namespace ManagedAnalyticsTests
{
using mr::Ref;
using mr::Str;
using OrvixEngine::RemoteSettings;
using OrvixEngine::Analytics::AnalyticsApi;
using OrvixEngine::Analytics::AnalyticsSessionInfo;
using OrvixEngine::Analytics::AnalyticsSessionState;
using OrvixEngine::Analytics::CustomEventData;
using OrvixEngine::Analytics::OrvixAnalyticsHandler;
using OrvixEngine::Analytics::UserCustomEvent;
typedef System::Collections::Generic::Dictionary<System::String, System::Object> Parameters;

// Sets up one runtime for the whole executable and adds the connect module to it, which the other
// analytics tests rely on too.
class AnalyticsEnvironment : public BridgeTestEnvironment
{
public:
    void SetUp() override
    {
        // The base set-up must run first, since the manager used below is fetched straight after
        // it.
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        // The name has to be in the list before the assemblies are loaded, or the analytics
        // classes would be missing from the loaded set.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.OrvixConnectModule.dll"));
        MonoManagerLoadAssemblies(*manager);
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new AnalyticsEnvironment);

// The event's JSON as the event blocks would queue it.
std::string Json(Ref<CustomEventData> data)
{
    // Reads the native event directly through m_Ptr, so the payload must not have been disposed.
    const UserCustomEvent* event = reinterpret_cast<const UserCustomEvent*>(data->m_Ptr);
    CoreString line;
    OrvixEngine::CloudWebService::SerializeEvent(*event, line, 1, "analytics");
    // Copies the text into the returned string before the local line is destroyed.
    return line.c_str();
}

// Checks the values in the serialised event rather than only the return values, since a conversion
// can succeed and still change what is sent.
TEST(ManagedAnalytics, CustomEventDataKeepsFirstValuesAndConvertsTypes)
{
    Ref<CustomEventData> data = mr::New<CustomEventData>(Str("levelDone"));
    EXPECT_TRUE(data->Add(Str("max"), UINT64_MAX));
    EXPECT_TRUE(data->Add(Str("grade"), u'A'));
    EXPECT_TRUE(data->Add(Str("ratio"), 0.1f));
    EXPECT_TRUE(data->Add(Str("name"), Ref<System::String>()));
    // The key is taken, so the add is refused whatever the new type is; the 65 found below shows
    // that the first value stayed.
    EXPECT_FALSE(data->Add(Str("grade"), int32_t(9)));
    const std::string json = Json(data);
    EXPECT_NE(json.find("\"name\":\"levelDone\""), std::string::npos) << json;
    // All 64 bits set read as -1 when the value is written as signed.
    EXPECT_NE(json.find("\"max\":-1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"grade\":65"), std::string::npos) << json;
    // The comma in the search text matters: without it, a float widened directly to 0.10000000149
    // would match as well.
    EXPECT_NE(json.find("\"ratio\":0.1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\":\"\""), std::string::npos) << json;
    // A decimal cannot represent NaN, so the conversion raises before anything reaches the native
    // event.
    EXPECT_EQ(RaisedBy([&] { data->Add(Str("x"), std::nanf("")); }).type, "System.OverflowException");
    // Floats go through a decimal, whose finest step is 1e-28; decimals go as doubles.
    EXPECT_TRUE(data->Add(Str("tiny"), 1.0e-30f));
    EXPECT_TRUE(data->Add(Str("price"), System::Decimal::op_Explicit(2.75f)));
    // Serialised again because the first text was taken before these two adds.
    const std::string converted = Json(data);
    // 1e-30 is smaller than the decimal's finest step of 1e-28, so it becomes zero, yet the add
    // still succeeds.
    EXPECT_NE(converted.find("\"tiny\":0.0,"), std::string::npos) << converted;
    EXPECT_NE(converted.find("\"price\":2.75"), std::string::npos) << converted;
    data->Dispose();
    // A second Dispose on a released payload must pass quietly.
    data->Dispose();
    // The payload refuses use after release with a managed exception instead of reaching the freed
    // event.
    EXPECT_EQ(RaisedBy([&] { data->Add(Str("late"), true); }).Text(), "System.NullReferenceException: UserCustomEvent has already been destroyed");
}

// The natives are bound under their bare names: a wrapper of any signature of one of those names binds.
TEST(ManagedAnalytics, NativesAnswerToTheirNamesWithoutParameterLists)
{
    for (const char* name : {"OrvixEngine.Analytics.CustomEventData::InternalCreate", "OrvixEngine.Analytics.CustomEventData::AddInt16",
             "OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalTransaction", "OrvixEngine.Analytics.OrvixAnalyticsHandler::SendCustomEvent"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
    // The list names Int64 although the wrapper takes Int16: the lookup ignores the parameter
    // list, so both searches must find the same native.
    EXPECT_EQ(mr::FindInternalCall("OrvixEngine.Analytics.CustomEventData::AddInt16(System.String,System.Int64)"),
        mr::FindInternalCall("OrvixEngine.Analytics.CustomEventData::AddInt16"));
}

// The managed wrappers resolve under their full names with parameter types.
TEST(ManagedAnalytics, WrappersResolveUnderTheirFullNames)
{
    // Each row pairs a wrapper's identity with the name it must resolve to; a changed parameter
    // type shows up as a changed name.
    const struct
    {
        mr::Class* klass;
        // The address of a per-member key stands for the wrapper, so no lookup by text is
        // involved.
        const void* key;
        const char* name;
    } cases[] = {
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::InternalCreate>, "OrvixEngine.Analytics.CustomEventData::InternalCreate(System.String)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::InternalDestroy>, "OrvixEngine.Analytics.CustomEventData::InternalDestroy()"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddString>, "OrvixEngine.Analytics.CustomEventData::AddString(System.String,System.String)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddBool>, "OrvixEngine.Analytics.CustomEventData::AddBool(System.String,System.Boolean)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddChar>, "OrvixEngine.Analytics.CustomEventData::AddChar(System.String,System.Char)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddByte>, "OrvixEngine.Analytics.CustomEventData::AddByte(System.String,System.Byte)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddSByte>, "OrvixEngine.Analytics.CustomEventData::AddSByte(System.String,System.SByte)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddInt16>, "OrvixEngine.Analytics.CustomEventData::AddInt16(System.String,System.Int16)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddUInt16>, "OrvixEngine.Analytics.CustomEventData::AddUInt16(System.String,System.UInt16)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddInt32>, "OrvixEngine.Analytics.CustomEventData::AddInt32(System.String,System.Int32)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddUInt32>, "OrvixEngine.Analytics.CustomEventData::AddUInt32(System.String,System.UInt32)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddInt64>, "OrvixEngine.Analytics.CustomEventData::AddInt64(System.String,System.Int64)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddUInt64>, "OrvixEngine.Analytics.CustomEventData::AddUInt64(System.String,System.UInt64)"},
        {CustomEventData::StaticClass(), &mr::detail::kMemberKey<&CustomEventData::AddDouble>, "OrvixEngine.Analytics.CustomEventData::AddDouble(System.String,System.Double)"},
        {OrvixAnalyticsHandler::StaticClass(), &mr::detail::kMemberKey<&OrvixAnalyticsHandler::InternalCreate>, "OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalCreate()"},
        {OrvixAnalyticsHandler::StaticClass(), &mr::detail::kMemberKey<&OrvixAnalyticsHandler::InternalDestroy>, "OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalDestroy()"},
        {OrvixAnalyticsHandler::StaticClass(), &mr::detail::kMemberKey<&OrvixAnalyticsHandler::SendCustomEventName>,
            "OrvixEngine.Analytics.OrvixAnalyticsHandler::SendCustomEventName(System.String)"},
        {OrvixAnalyticsHandler::StaticClass(), &mr::detail::kMemberKey<&OrvixAnalyticsHandler::SendCustomEvent>,
            "OrvixEngine.Analytics.OrvixAnalyticsHandler::SendCustomEvent(OrvixEngine.Analytics.CustomEventData)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
    // Every value type has its own public add operation.
    std::set<std::string> added;
    // The dictionary overload takes one parameter and is left out by the count; the two-parameter
    // overloads are told apart by the type of their value.
    for (const mr::Method& m : CustomEventData::StaticClass()->methods)
        if (m.name == "Add" && m.GetParameterCount() == 2)
            added.insert(m.parameters[1].typeClass->GetFullName());
    // Single and Decimal are listed although they have no native call of their own: both go out
    // through AddDouble.
    EXPECT_EQ(added, (std::set<std::string>{"System.String", "System.Boolean", "System.Char", "System.Byte", "System.SByte", "System.Int16",
                         "System.UInt16", "System.Int32", "System.UInt32", "System.Int64", "System.UInt64", "System.Single", "System.Double",
                         "System.Decimal"}));
}

// The boxes hold different value types on purpose, since the dictionary overload picks the typed
// call from the runtime type.
TEST(ManagedAnalytics, DictionaryValuesGoByTheirExactType)
{
    Ref<Parameters> values = mr::New<Parameters>();
    values->Add(Str("count"), mr::Box(int16_t(3)));
    values->Add(Str("speed"), mr::Box(0.5f));
    values->Add(Str("on"), mr::Box(true));
    values->Add(Str("mood"), mr::Box(System::StringComparison::OrdinalIgnoreCase));
    // A null in a dictionary has no type to go by and becomes the text "null", whereas a null
    // String given to the typed Add becomes empty text.
    values->Add(Str("nothing"), nullptr);
    // 0.3f becomes the decimal 0.3 first, so the double sent is 0.3 and not the float's widened
    // value.
    values->Add(Str("cost"), mr::Box(System::Decimal::op_Explicit(0.3f)));
    Ref<CustomEventData> data = mr::New<CustomEventData>(Str("e"));
    EXPECT_TRUE(data->Add(values));
    const std::string json = Json(data);
    EXPECT_NE(json.find("\"count\":3"), std::string::npos) << json;
    EXPECT_NE(json.find("\"speed\":0.5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"on\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"nothing\":\"null\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"cost\":0.3"), std::string::npos) << json;
    // Other value types go as their text: an enumeration value as its member's name.
    EXPECT_NE(json.find("\"mood\":\"OrdinalIgnoreCase\""), std::string::npos) << json;
    // A reference type other than text is refused.
    Ref<Parameters> bad = mr::New<Parameters>();
    // Any reference type other than String would do here; a dictionary is simply at hand.
    bad->Add(Str("list"), mr::New<Parameters>());
    EXPECT_EQ(RaisedBy([&] { data->Add(bad); }).type, "System.ArgumentException");
    data->Dispose();
}

// Disposed payloads and handlers have released their native part: collecting them runs no finaliser.
TEST(ManagedAnalytics, DisposedPayloadsAndHandlersAreNotFinalised)
{
    // Without a collector the counts could not change, and the test would pass without proving
    // anything.
    if (!mr::HeapCollects())
        GTEST_SKIP() << "this build never collects";
    // Collects and finalises what is already waiting, so that it cannot be added to the counts
    // after the baseline is taken.
    mr::CollectGarbage();
    mr::WaitForPendingFinalizers();
    const int32_t events = CountedEvent::s_Finalized.load(), handlers = CountedHandler::s_Finalized.load();
    // Made on another thread, so that no stale word on this stack keeps them.
    std::thread([] {
        // The new thread must be attached to the runtime before it allocates managed objects.
        mr::EnsureThreadAttached();
        for (int i = 0; i < 16; ++i)
        {
            // Disposed at once and kept nowhere, so after the thread ends nothing on its stack
            // refers to the object.
            mr::New<CountedEvent>(Str("levelDone"))->Dispose();
            mr::New<CountedHandler>()->Dispose();
        }
    }).join();
    mr::CollectGarbage();
    // Finalisers run after the collection, so the counts are read only once the pending ones are
    // done.
    mr::WaitForPendingFinalizers();
    // Were the finaliser not suppressed, this count could rise by up to 16.
    EXPECT_EQ(CountedEvent::s_Finalized.load(), events);
    EXPECT_EQ(CountedHandler::s_Finalized.load(), handlers);
}

// Covers the handler while no analytics manager is in its slot; the next test puts one there.
TEST(ManagedAnalytics, HandlerWithoutAnalyticsAnswersNotInitialised)
{
    Ref<OrvixAnalyticsHandler> handler = mr::New<OrvixAnalyticsHandler>();
    EXPECT_EQ(handler->m_Ptr, 0);
    Ref<CustomEventData> data = mr::New<CustomEventData>(Str("e"));
    // 1 is kAnalyticsResultNotInitialized: a missing analytics object is an answer, not an
    // exception.
    EXPECT_EQ(handler->SendCustomEvent(data), 1);
    EXPECT_EQ(handler->SendCustomEventName(Str("e")), 1);
    data->Dispose();
    // Argument checks come before the missing analytics object.
    EXPECT_EQ(RaisedBy([&] { handler->SendCustomEvent(data); }).message, "UserCustomEvent is null");
    EXPECT_EQ(RaisedBy([&] { handler->SendCustomEventName(nullptr); }).message, "customEventName is null");
    // The product is valid here, so the check that raises is the one for the currency.
    EXPECT_EQ(RaisedBy([&] { handler->InternalTransaction(Str("gem"), 1.0, nullptr, nullptr, nullptr, false); }).message, "currency is null");
    // Both arguments are null and the message names productId, which fixes the order of the
    // checks.
    EXPECT_EQ(RaisedBy([&] { handler->InternalTransaction(nullptr, 1.0, nullptr, nullptr, nullptr, false); }).message, "productId is null");
    // A null dictionary gets as far as the handler, so the answer is the missing object's 1 rather
    // than an exception.
    EXPECT_EQ(AnalyticsApi::CustomEvent(Str("e"), nullptr), 1);
    EXPECT_EQ(RaisedBy([&] { AnalyticsApi::CustomEvent(Str(""), nullptr); }).type, "System.ArgumentException");
    // A handler with m_Ptr at 0 can be disposed as well.
    handler->Dispose();
}

// The analytics manager makes its one analytics object on the first demand: a handler made before the
// session starts gets it, and the later start finds it; no other session state makes one.
TEST(ManagedAnalytics, HandlersShareTheManagersOneAnalyticsObject)
{
    OrvixAnalyticsManager* manager = ObjectProduce<OrvixAnalyticsManager>();
    // The manager is placed in its slot by hand, because new handlers look for it there.
    SetGameManager(kOrvixAnalyticsManagerSlot, manager);
    for (int32_t state : {kSessionStopped, kSessionPaused, kSessionResumed})
        GetSessionStateCallbacks().Invoke(state, 1, 0);
    // Must be checked before the first handler is made, since making one creates the object.
    EXPECT_EQ(manager->GetAnalytics(), nullptr);

    Ref<OrvixAnalyticsHandler> early = mr::New<OrvixAnalyticsHandler>();
    OrvixEngine::Analytics::OrvixAnalytics* analytics = manager->GetAnalytics();
    // Stops the test here, since the later checks compare against this pointer.
    ASSERT_NE(analytics, nullptr);
    EXPECT_EQ(early->m_Ptr, reinterpret_cast<intptr_t>(analytics));
    // The start must find the object made for the early handler; a second one would leave that
    // handler on an object the manager no longer uses.
    GetSessionStateCallbacks().Invoke(kSessionStarted, 1, 0);
    EXPECT_EQ(manager->GetAnalytics(), analytics);
    Ref<OrvixAnalyticsHandler> late = mr::New<OrvixAnalyticsHandler>();
    EXPECT_EQ(late->m_Ptr, early->m_Ptr);
    // With an analytics object the handler answers for it: without a connect client it is disabled.
    EXPECT_EQ(late->SendCustomEventName(Str("e")), 2);
    // An empty currency passes the argument check that refuses null, so the call gets as far as
    // the analytics object.
    EXPECT_EQ(late->InternalTransaction(Str("gem"), 1.0, Str(""), nullptr, nullptr, false), 2);

    // The handlers' references outlive the manager's.
    early->Dispose();
    // The slot is emptied before the manager is destroyed, so no later lookup can return a freed
    // object.
    SetGameManager(kOrvixAnalyticsManagerSlot, nullptr);
    DestroyObjectAndFree(manager);
    // With the early handler and the manager gone, this handler holds the last of the references
    // seen here, and the object must still answer.
    EXPECT_EQ(late->SendCustomEventName(Str("e")), 2);
    late->Dispose();
    // Dispose clears the link, so a released handler is told from a live one by its 0.
    EXPECT_EQ(late->m_Ptr, 0);
}

// Collects what the delegates receive. The members are static because the delegates are made from
// plain functions with no object; the tests share them and reset them where an old value would
// mislead.
struct Heard
{
    static inline std::vector<int64_t> session;
    static inline int updates = 0;
    static void OnSession(AnalyticsSessionState state, int64_t id, int64_t elapsed, bool changed)
    {
        // Replaces the earlier contents, so the vector shows the last notification only. The flag
        // is stored as 1 or 0 to fit the list.
        session = {static_cast<int64_t>(state), id, elapsed, changed ? 1 : 0};
    }
    static void OnUpdate() { ++updates; }
    static void Refuse(AnalyticsSessionState, int64_t, int64_t, bool) { mr::Throw<System::InvalidOperationException>("refused"); }
};

TEST(ManagedAnalytics, ClientNotificationsReachTheSubscribers)
{
    Ref<AnalyticsSessionInfo::SessionStateChanged> onSession = AnalyticsSessionInfo::SessionStateChanged::Create(&Heard::OnSession);
    AnalyticsSessionInfo::add_sessionStateChanged(onSession);
    NotifyManagedSessionState(kSessionPaused, 77, 1234, true);
    // The leading 2 is Paused in the managed enumeration, so this also checks that the native and
    // managed numbers agree.
    EXPECT_EQ(Heard::session, (std::vector<int64_t>{2, 77, 1234, 1}));
    AnalyticsSessionInfo::remove_sessionStateChanged(onSession);
    // The state arrives as the managed session-state enumeration.
    const mr::Method* call = AnalyticsSessionInfo::StaticClass()->FindMethod("CallSessionStateChanged");
    ASSERT_NE(call, nullptr);
    // The parameter must be typed as the enumeration and not as a bare int, even though the native
    // side passes a number.
    EXPECT_EQ(ScriptingTypeGetClass(ScriptingMethodGetParamType(call, 0)), mr::ClassOf<OrvixEngine::Analytics::AnalyticsSessionState>::Get());
    // A subscriber that throws is reported once.
    Ref<AnalyticsSessionInfo::SessionStateChanged> refusing = AnalyticsSessionInfo::SessionStateChanged::Create(&Heard::Refuse);
    AnalyticsSessionInfo::add_sessionStateChanged(refusing);
    {
        // Limited to this block, so that only the log lines of the one notification are counted.
        LogCapture log;
        NotifyManagedSessionState(kSessionResumed, 77, 1300, false);
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].mode, 0x20100u);
        // A search backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(log.Messages()[0].message.rfind("InvalidOperationException: refused", 0), 0u) << log.Messages()[0].message;
    }
    // The delegate is static state: left subscribed, this one would raise in the tests that
    // follow.
    AnalyticsSessionInfo::remove_sessionStateChanged(refusing);
    Heard::updates = 0;
    Ref<RemoteSettings::UpdatedEventHandler> onUpdate = RemoteSettings::UpdatedEventHandler::Create(&Heard::OnUpdate);
    RemoteSettings::add_Updated(onUpdate);
    NotifyManagedRemoteSettingsUpdated();
    NotifyManagedRemoteSettingsUpdated();
    // One call for each notification; repeated updates are not merged.
    EXPECT_EQ(Heard::updates, 2);
    RemoteSettings::remove_Updated(onUpdate);
}

// Subscribers take the state as the session-state enumeration, and scripts may call either callback
// asynchronously.
TEST(ManagedAnalytics, NotificationCallbacksHaveTheirTypedAndAsynchronousForms)
{
    mr::Class* session = mr::ClassOf<AnalyticsSessionInfo::SessionStateChanged>::Get();
    // The runtime writes a nested class after a slash, so the delegate appears as
    // AnalyticsSessionInfo/SessionStateChanged.
    EXPECT_EQ(session->FindMethod("Invoke")->GetFullSignatureName(),
        "OrvixEngine.Analytics.AnalyticsSessionInfo/SessionStateChanged::Invoke(OrvixEngine.Analytics.AnalyticsSessionState,System.Int64,System.Int64,"
        "System.Boolean)");
    // The asynchronous form takes the delegate's own parameters followed by a callback and a state
    // object; a delegate without parameters takes just those two.
    ExpectAsyncForms(session, "OrvixEngine.Analytics.AnalyticsSessionState,System.Int64,System.Int64,System.Boolean,System.AsyncCallback,System.Object");
    ExpectAsyncForms(mr::ClassOf<RemoteSettings::UpdatedEventHandler>::Get(), "System.AsyncCallback,System.Object");

    Ref<AnalyticsSessionInfo::SessionStateChanged> onSession = AnalyticsSessionInfo::SessionStateChanged::Create(&Heard::OnSession);
    // EndInvoke waits for the call to finish, so the values can be read on the next line without
    // further synchronisation.
    onSession->EndInvoke(onSession->BeginInvoke(AnalyticsSessionState::Resumed, 5, 900, true, nullptr, nullptr));
    EXPECT_EQ(Heard::session, (std::vector<int64_t>{3, 5, 900, 1}));
    Heard::updates = 0;
    Ref<RemoteSettings::UpdatedEventHandler> onUpdate = RemoteSettings::UpdatedEventHandler::Create(&Heard::OnUpdate);
    onUpdate->EndInvoke(onUpdate->BeginInvoke(nullptr, nullptr));
    EXPECT_EQ(Heard::updates, 1);
}

// Subscribing is lock-free and loses no subscriber to a concurrent one.
TEST(ManagedAnalytics, SubscribersAddedTogetherAreAllKept)
{
    // 8 threads adding 200 times each must leave 1600 entries; a lost update would show as a
    // smaller count.
    constexpr int kThreads = 8, kEach = 200;
    Ref<RemoteSettings::UpdatedEventHandler> onUpdate = RemoteSettings::UpdatedEventHandler::Create(&Heard::OnUpdate);
    Ref<AnalyticsSessionInfo::SessionStateChanged> onSession = AnalyticsSessionInfo::SessionStateChanged::Create(&Heard::OnSession);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            mr::EnsureThreadAttached();
            for (int i = 0; i < kEach; ++i)
            {
                // The same delegate is added each time, and each addition counts as a separate
                // entry.
                RemoteSettings::add_Updated(onUpdate);
                AnalyticsSessionInfo::add_sessionStateChanged(onSession);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Read after all the threads are joined, so nothing changes the list during the check.
    EXPECT_EQ(RemoteSettings::Updated->GetInvocationCount(), kThreads * kEach);
    EXPECT_EQ(AnalyticsSessionInfo::sessionStateChanged->GetInvocationCount(), kThreads * kEach);
    // The threads are already joined, so their handles can be dropped and the vector used again.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            mr::EnsureThreadAttached();
            for (int i = 0; i < kEach; ++i)
            {
                // Each removal takes out one occurrence, so as many removals as additions are
                // needed to empty the list.
                RemoteSettings::remove_Updated(onUpdate);
                AnalyticsSessionInfo::remove_sessionStateChanged(onSession);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // An emptied delegate is null, not a delegate with no entries.
    EXPECT_FALSE(RemoteSettings::Updated);
    EXPECT_FALSE(AnalyticsSessionInfo::sessionStateChanged);
    // Clears the static fields even when the checks above fail, so leftover subscribers cannot
    // disturb later tests.
    RemoteSettings::Updated = nullptr;
    AnalyticsSessionInfo::sessionStateChanged = nullptr;
}

// The session service tells the subscribers of every change, with whether it began a new session.
TEST(ManagedAnalytics, SessionChangesReachTheSubscribersWithTheNewSessionFlag)
{
    // Static, so that the lambda below can read it without a capture.
    static int64_t now;
    now = 1800000000000;
    // Time moves only when a step advances it, which makes the expected elapsed values exact.
    OrvixEngine::CloudWebService::SetWallClockSource([] { return now; });
    // Removes any saved session first; otherwise the service could continue an earlier one and the
    // first step would not report a new session.
    for (const char* key : {"orvix.player_sessionid", "orvix.player_session_elapsed_time", "orvix.player_session_background_time"})
        PlayerPrefsDeleteKey(CoreString(key));
    Ref<AnalyticsSessionInfo::SessionStateChanged> onSession = AnalyticsSessionInfo::SessionStateChanged::Create(&Heard::OnSession);
    AnalyticsSessionInfo::add_sessionStateChanged(onSession);
    {
        // The service lives in this inner block, so it is destroyed before the subscriber is
        // removed and the clock is put back.
        OrvixConnectService service;
        const struct
        {
            // Time that passes before the change of state, not after it.
            int64_t advance;
            SessionState state;
            // The expected elapsed time and new-session flag. Paused time is not counted: after
            // 5000 running and 60000 paused, the resume still reports 5000.
            int64_t elapsed, changed;
        } steps[] = {
            {0, kSessionStarted, 0, 1},
            {5000, kSessionPaused, 5000, 0},
            {60000, kSessionResumed, 5000, 0},
            {31 * 60000, kSessionPaused, 31 * 60000 + 5000, 0},
            {31 * 60000, kSessionResumed, 0, 1},
        };
        // The 60000 pause keeps the session, and running for 1860000 more gives 1865000. The last
        // pause, also 1860000, is long enough for the resume to begin a new session, with elapsed
        // back at 0 and the flag at 1.
        for (const auto& step : steps)
        {
            now += step.advance;
            // Emptied before each step, so a change that sends no notification fails instead of
            // matching the previous one.
            Heard::session.clear();
            service.SetSessionState(step.state);
            // Read after the change, because a resume can replace the session and its id.
            const int64_t id = static_cast<int64_t>(service.GetSessionId());
            EXPECT_EQ(Heard::session, (std::vector<int64_t>{step.state, id, step.elapsed, step.changed})) << step.state;
        }
    }
    AnalyticsSessionInfo::remove_sessionStateChanged(onSession);
    // The source is global, so it is taken away again before other tests run.
    OrvixEngine::CloudWebService::SetWallClockSource(nullptr);
    // Deletes what the service saved during the steps, so no other test picks up this session.
    for (const char* key : {"orvix.player_sessionid", "orvix.player_session_elapsed_time", "orvix.player_session_background_time"})
        PlayerPrefsDeleteKey(CoreString(key));
}
} // namespace ManagedAnalyticsTests
