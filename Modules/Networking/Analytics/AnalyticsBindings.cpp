// The internal calls of the managed analytics classes, and the managed notifications of the connect
// client: session state changes and remote settings updates reach the managed classes by name.
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Networking/Analytics/OrvixAnalytics.h"
#include "Modules/Networking/Connect/ConnectClient.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

using OrvixEngine::Analytics::OrvixAnalytics;
using OrvixEngine::Analytics::UserCustomEvent;

namespace
{
const char kConnectModule[] = "OrvixEngine.OrvixConnectModule.dll";
// Raised by EventOf for a null object as well as for one whose event was deleted.
const char kDestroyedEvent[] = "UserCustomEvent has already been destroyed";

// Null turns into an empty string, so the Add calls pass an empty key on null instead of raising.
// Callers that must tell null from empty test the managed string before they convert it.
CoreString Utf8(ScriptingStringPtr text) { return text ? ScriptingStringToCore(text) : CoreString(); }

// Finds the native event through the pointer cached in the managed object by InternalCreate. A
// null object and a cleared pointer raise the same managed exception. The dereference at the end
// relies on that raise not returning.
UserCustomEvent& EventOf(ScriptingObjectPtr self)
{
    UserCustomEvent* event = self ? static_cast<UserCustomEvent*>(ScriptingObjectCachedPtr(self)) : nullptr;
    if (event == nullptr)
        RaiseNullReferenceFormatted("%s", kDestroyedEvent);
    return *event;
}

// Unlike EventOf this hands null back without raising, and the send calls turn it into
// kAnalyticsNoAnalytics. A handler has no pointer when it was created without a manager or after
// InternalDestroy.
OrvixAnalytics* AnalyticsOf(ScriptingObjectPtr self) { return self ? static_cast<OrvixAnalytics*>(ScriptingObjectCachedPtr(self)) : nullptr; }

void CustomEventData_InternalCreate(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    const CoreString text = Utf8(name);
    // From here the managed object owns the event through its cached pointer, and InternalDestroy
    // must free it under the same kMemDefault label.
    ScriptingObjectSetCachedPtr(self, OrvixNew<UserCustomEvent>(kMemDefault, text.c_str()));
}

// May be called repeatedly: the first call clears the pointer, so a second one finds null and
// returns. Add calls made afterwards raise through EventOf.
void CustomEventData_InternalDestroy(ScriptingObjectPtr self)
{
    UserCustomEvent* event = self ? static_cast<UserCustomEvent*>(ScriptingObjectCachedPtr(self)) : nullptr;
    if (event == nullptr)
        return;
    // Cleared before the delete, so the managed object does not hold a dangling pointer at any
    // moment.
    ScriptingObjectSetCachedPtr(self, nullptr);
    OrvixDelete(event, kMemDefault);
}

bool CustomEventData_AddString(ScriptingObjectPtr self, ScriptingStringPtr key, ScriptingStringPtr value)
{
    // Resolved before the strings are converted, so a destroyed event raises before any text is
    // built.
    UserCustomEvent& event = EventOf(self);
    const CoreString name = Utf8(key), text = Utf8(value);
    // The length is that of the converted text, not of the managed string. A null value is
    // therefore added as an empty string of length 0.
    return event.AddString(name.c_str(), text.c_str(), text.size());
}

bool CustomEventData_AddBool(ScriptingObjectPtr self, ScriptingStringPtr key, bool value)
{
    UserCustomEvent& event = EventOf(self);
    // The converted key is a temporary that lives until the end of this statement, so its pointer
    // is valid only during the call.
    return event.AddBool(Utf8(key).c_str(), value);
}

// Shared by the managed types whose whole range fits in 32 signed bits: char, byte, sbyte, short,
// ushort and int. The cast keeps their values, so a ushort of 65535 stays 65535 and an sbyte of -1
// stays -1. A uint does not fit, since 4294967295 would turn into -1, and has its own call.
template<class V>
bool AddAsInt32(ScriptingObjectPtr self, ScriptingStringPtr key, V value)
{
    UserCustomEvent& event = EventOf(self);
    return event.AddInt32(Utf8(key).c_str(), static_cast<int32_t>(value));
}

bool CustomEventData_AddUInt32(ScriptingObjectPtr self, ScriptingStringPtr key, uint32_t value)
{
    UserCustomEvent& event = EventOf(self);
    return event.AddUInt32(Utf8(key).c_str(), value);
}

bool CustomEventData_AddInt64(ScriptingObjectPtr self, ScriptingStringPtr key, int64_t value)
{
    UserCustomEvent& event = EventOf(self);
    return event.AddInt64(Utf8(key).c_str(), value);
}

// The same 64 bits, so the largest value reads as -1.
bool CustomEventData_AddUInt64(ScriptingObjectPtr self, ScriptingStringPtr key, uint64_t value)
{
    // Values up to 9223372036854775807 arrive unchanged; larger ones turn negative. The check for
    // a destroyed event happens in the call made here.
    return CustomEventData_AddInt64(self, key, static_cast<int64_t>(value));
}

bool CustomEventData_AddDouble(ScriptingObjectPtr self, ScriptingStringPtr key, double value)
{
    UserCustomEvent& event = EventOf(self);
    return event.AddDouble(Utf8(key).c_str(), value);
}

void OrvixAnalyticsHandler_InternalCreate(ScriptingObjectPtr self)
{
    OrvixAnalyticsManager* manager = GetOrvixAnalyticsManager();
    // Without a manager the cached pointer is not set, so creation succeeds silently and the later
    // sends answer kAnalyticsNoAnalytics.
    if (manager == nullptr)
        return;
    OrvixAnalytics* analytics = manager->GetOrCreateAnalytics();
    // The analytics object comes from the manager and may be shared, so each handler takes a
    // reference of its own, given back in InternalDestroy.
    analytics->AddRef();
    ScriptingObjectSetCachedPtr(self, analytics);
}

void OrvixAnalyticsHandler_InternalDestroy(ScriptingObjectPtr self)
{
    OrvixAnalytics* analytics = AnalyticsOf(self);
    if (analytics == nullptr)
        return;
    // Clearing the pointer first means a repeated destroy returns early, and the reference taken
    // in InternalCreate is released just once.
    ScriptingObjectSetCachedPtr(self, nullptr);
    analytics->Release();
}

// The two unnamed strings are accepted to match the managed signature but are not forwarded. The
// amount moves to the last place in the native call.
int32_t OrvixAnalyticsHandler_InternalTransaction(ScriptingObjectPtr self, ScriptingStringPtr productId, double amount, ScriptingStringPtr currency,
    ScriptingStringPtr, ScriptingStringPtr, bool usingPurchaseService)
{
    // Arguments are checked before the analytics pointer, so a null product or currency raises
    // even when there is no analytics object. An empty string passes.
    if (productId == nullptr)
        RaiseNullReferenceFormatted("%s", "productId is null");
    if (currency == nullptr)
        RaiseNullReferenceFormatted("%s", "currency is null");
    OrvixAnalytics* analytics = AnalyticsOf(self);
    if (analytics == nullptr)
        return OrvixEngine::Analytics::kAnalyticsNoAnalytics;
    return analytics->SendTransaction(Utf8(productId).c_str(), Utf8(currency).c_str(), usingPurchaseService, amount);
}

int32_t OrvixAnalyticsHandler_SendCustomEventName(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // Null must be caught here, because Utf8 would turn it into an empty event name.
    if (name == nullptr)
        RaiseNullReferenceFormatted("%s", "customEventName is null");
    OrvixAnalytics* analytics = AnalyticsOf(self);
    if (analytics == nullptr)
        return OrvixEngine::Analytics::kAnalyticsNoAnalytics;
    return analytics->SendCustomEventByName(Utf8(name).c_str());
}

int32_t OrvixAnalyticsHandler_SendCustomEvent(ScriptingObjectPtr self, ScriptingObjectPtr eventData)
{
    // Not done through EventOf, so a missing object and a destroyed event both raise the message
    // below instead of the "destroyed" one.
    UserCustomEvent* event = eventData ? static_cast<UserCustomEvent*>(ScriptingObjectCachedPtr(eventData)) : nullptr;
    if (event == nullptr)
        RaiseNullReferenceFormatted("%s", "UserCustomEvent is null");
    OrvixAnalytics* analytics = AnalyticsOf(self);
    if (analytics == nullptr)
        return OrvixEngine::Analytics::kAnalyticsNoAnalytics;
    // The cached pointer stays set after sending, so the managed object still owns the event and
    // its InternalDestroy deletes it.
    return analytics->SendCustomEvent(*event);
}

// A missing managed module (a player without it) leaves the notifications native only.
void InvokeManaged(ScriptingMethodPtr method, ScriptCall& call, const char* what)
{
    // Reported once, with the lead-in that names the notification.
    call.logExceptions = 0;
    // Passing this cell brings the exception back here, where it is reported under the caller's
    // lead-in; the native caller is not told of the failure.
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
    if (exception)
        ReportManagedException(exception, 0, what, true);
    (void)method;
}

void CallAnalyticsSessionStateChanged(int32_t state, uint64_t sessionId, uint64_t elapsedTime, bool sessionChanged)
{
    // From the connect module's table: a handle kept past a scripting reload would point into the old domain.
    ScriptingMethodPtr method = GetConnectModuleScriptingClasses().analyticsSessionInfoCallSessionStateChanged;
    if (method == nullptr)
        return;
    ScriptCall call;
    // The call must be bound to its method first. The arguments are then added in the order of the
    // managed parameters: state, session id, elapsed time, changed flag.
    ScriptCallInitWithMethod(call, method);
    ScriptCallAddEnum(call, state);
    // The unsigned id and time travel as signed longs with the same 64 bits.
    ScriptCallAddLong(call, static_cast<int64_t>(sessionId));
    ScriptCallAddLong(call, static_cast<int64_t>(elapsedTime));
    ScriptCallAddBool(call, sessionChanged);
    // No caller cell: the record reports a subscriber's exception as it stands.
    ScriptCallInvoke(call, nullptr);
}

void CallRemoteSettingsUpdated()
{
    // From the connect module's table, as the session-state call: rebuilt when scripting is set up again.
    ScriptingMethodPtr method = GetConnectModuleScriptingClasses().remoteSettingsCallOnUpdate;
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithMethod(call, method);
    // Unlike the session-state call, this one goes through InvokeManaged, so an exception from a
    // subscriber is reported with this lead-in.
    InvokeManaged(method, call, "RemoteSettings.CallOnUpdate failed: ");
}

void RegisterAnalyticsBindings()
{
    // Each string must match the managed class and method name exactly, and each function must
    // match that method's parameters. AddAsInt32 appears once per narrow type, because the managed
    // side passes the value in its own width.
    static const InternalCallEntry kCalls[] = {
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::InternalCreate", CustomEventData_InternalCreate),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::InternalDestroy", CustomEventData_InternalDestroy),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddString", CustomEventData_AddString),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddBool", CustomEventData_AddBool),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddChar", AddAsInt32<char16_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddByte", AddAsInt32<uint8_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddSByte", AddAsInt32<int8_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddInt16", AddAsInt32<int16_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddUInt16", AddAsInt32<uint16_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddInt32", AddAsInt32<int32_t>),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddUInt32", CustomEventData_AddUInt32),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddInt64", CustomEventData_AddInt64),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddUInt64", CustomEventData_AddUInt64),
        ORVIX_ICALL("OrvixEngine.Analytics.CustomEventData::AddDouble", CustomEventData_AddDouble),
        ORVIX_ICALL("OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalCreate", OrvixAnalyticsHandler_InternalCreate),
        ORVIX_ICALL("OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalDestroy", OrvixAnalyticsHandler_InternalDestroy),
        ORVIX_ICALL("OrvixEngine.Analytics.OrvixAnalyticsHandler::InternalTransaction", OrvixAnalyticsHandler_InternalTransaction),
        ORVIX_ICALL("OrvixEngine.Analytics.OrvixAnalyticsHandler::SendCustomEventName", OrvixAnalyticsHandler_SendCustomEventName),
        ORVIX_ICALL("OrvixEngine.Analytics.OrvixAnalyticsHandler::SendCustomEvent", OrvixAnalyticsHandler_SendCustomEvent),
    };
    RegisterInternalCallTable(kCalls);
    // Hands the connect client plain function pointers. They can stay registered across a
    // scripting reload because each looks its method up anew when called.
    SetManagedConnectNotifications(&CallAnalyticsSessionStateChanged, &CallRemoteSettingsUpdated);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterAnalyticsBindings)
} // namespace
