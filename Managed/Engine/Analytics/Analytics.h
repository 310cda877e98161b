/*
 * Script calls are turned into native calls here, and native notifications into delegate calls. A
 * payload gathers values through the Add overloads, which narrow to a smaller set of typed
 * internal calls on the native event behind m_Ptr; the payload is then handed to a handler, whose
 * sends answer with a plain number from AnalyticsResultCode. Both native-backed classes create
 * their native part in ctor and release it once, through Dispose or the finaliser. The
 * notification classes hold no objects: each keeps one static delegate that subscribers join and
 * leave and that the Call methods raise.
 */
#pragma once
// The managed side of the engine's analytics client: custom events built in CustomEventData and sent
// through the OrvixAnalyticsHandler singleton (AnalyticsApi), and the two classes the native client
// notifies (session state changes, remote settings updated). Both native-backed classes keep their native
// link as their first field.
#include "Host/ManagedRuntime/Collections.h"
#include "Host/ManagedRuntime/Library.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

// The image that holds the analytics classes.
inline constexpr char kConnectModule[] = "OrvixEngine.OrvixConnectModule.dll";

namespace OrvixEngine::Analytics
{
// The analytics session's state, numbered as the native session keeps it.
enum class AnalyticsSessionState : int32_t
{
    Stopped = 0,
    Started = 1,
    Paused = 2,
    Resumed = 3,
};
} // namespace OrvixEngine::Analytics

// Declared before the subscribers' callback type, whose signature names it.
MR_DECLARE_VALUE_TYPE(OrvixEngine::Analytics::AnalyticsSessionState)

namespace OrvixEngine
{
namespace Analytics
{
// Unscoped over int32_t, so the numbers returned by the handler's sends compare with these names
// without a cast.
enum AnalyticsResultCode : int32_t
{
    kAnalyticsResultOk = 0,
    // The answer of a handler whose m_Ptr is 0, because no analytics manager existed when it was
    // made.
    kAnalyticsResultNotInitialized = 1,
    // The answer when the analytics object exists but has no connect client to send through.
    kAnalyticsResultAnalyticsDisabled = 2,
    kAnalyticsResultTooManyItems = 3,
    kAnalyticsResultSizeLimitReached = 4,
    kAnalyticsResultTooManyRequests = 5,
    kAnalyticsResultInvalidData = 6,
};

// One event's name and parameters, held by the native event at m_Ptr. The first value under a key
// wins: adding "grade" as 'A' and then as 9 returns false and keeps 65. After Dispose, an Add
// raises a NullReferenceException.
class CustomEventData : public System::Object
{
    MR_CLASS(CustomEventData, System::Object)
    intptr_t m_Ptr;

    void ctor(Ref<String> name)
    {
        Super::ctor();
        InternalCreate(name);
    }
    // A C++ destructor is noexcept by default, so an exception raised by the internal call would
    // end the process without noexcept(false).
    ~CustomEventData() noexcept(false) { InternalDestroy(); }
    // Released now: the finaliser has nothing left to do.
    void Dispose()
    {
        // The release comes before the suppression, so if it raises, the finaliser is still
        // registered. Dispose may be called again on a released payload.
        InternalDestroy();
        System::GC::SuppressFinalize(this);
    }

    // A null value is accepted and is written as empty text.
    bool Add(Ref<String> key, Ref<String> value) { return AddString(key, value); }
    bool Add(Ref<String> key, bool value) { return AddBool(key, value); }
    // The character goes out as its code, not as text: u'A' is written as 65.
    bool Add(Ref<String> key, char16_t value) { return AddChar(key, value); }
    bool Add(Ref<String> key, uint8_t value) { return AddByte(key, value); }
    bool Add(Ref<String> key, int8_t value) { return AddSByte(key, value); }
    bool Add(Ref<String> key, int16_t value) { return AddInt16(key, value); }
    bool Add(Ref<String> key, uint16_t value) { return AddUInt16(key, value); }
    bool Add(Ref<String> key, int32_t value) { return AddInt32(key, value); }
    bool Add(Ref<String> key, uint32_t value) { return AddUInt32(key, value); }
    bool Add(Ref<String> key, int64_t value) { return AddInt64(key, value); }
    // The event writes the value as signed 64-bit, so UINT64_MAX appears as -1.
    bool Add(Ref<String> key, uint64_t value) { return AddUInt64(key, value); }
    bool Add(Ref<String> key, double value) { return AddDouble(key, value); }
    // Through a decimal made from its invariant text (at most 7 significant digits), so 0.1f goes out as 0.1.
    bool Add(Ref<String> key, float value) { return AddDouble(key, System::Decimal::ToDouble(System::Decimal::op_Explicit(value))); }
    // A decimal can carry more digits than a double, so the last ones may be rounded away.
    bool Add(Ref<String> key, System::Decimal value) { return AddDouble(key, System::Decimal::ToDouble(value)); }
    // Chooses the typed call by each value's exact runtime type. A null value goes out as the text
    // "null", an enumeration value as its member's name, and a reference type other than text
    // raises an ArgumentException.
    bool Add(Ref<System::Collections::Generic::IDictionary<String, System::Object>> eventData);

    // The native is looked up by class and method name, so renaming a wrapper here breaks its
    // binding.
    void InternalCreate(Ref<String> name) { MR_INTERNAL_CALL(InternalCreate, this, name); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
    // The natives carry the type in their names because they are bound without parameter lists:
    // overloads of one name would all reach the same native.
    bool AddString(Ref<String> key, Ref<String> value) { MR_INTERNAL_CALL(AddString, this, key, value); }
    bool AddBool(Ref<String> key, bool value) { MR_INTERNAL_CALL(AddBool, this, key, value); }
    bool AddChar(Ref<String> key, char16_t value) { MR_INTERNAL_CALL(AddChar, this, key, value); }
    bool AddByte(Ref<String> key, uint8_t value) { MR_INTERNAL_CALL(AddByte, this, key, value); }
    bool AddSByte(Ref<String> key, int8_t value) { MR_INTERNAL_CALL(AddSByte, this, key, value); }
    bool AddInt16(Ref<String> key, int16_t value) { MR_INTERNAL_CALL(AddInt16, this, key, value); }
    bool AddUInt16(Ref<String> key, uint16_t value) { MR_INTERNAL_CALL(AddUInt16, this, key, value); }
    bool AddInt32(Ref<String> key, int32_t value) { MR_INTERNAL_CALL(AddInt32, this, key, value); }
    bool AddUInt32(Ref<String> key, uint32_t value) { MR_INTERNAL_CALL(AddUInt32, this, key, value); }
    bool AddInt64(Ref<String> key, int64_t value) { MR_INTERNAL_CALL(AddInt64, this, key, value); }
    bool AddUInt64(Ref<String> key, uint64_t value) { MR_INTERNAL_CALL(AddUInt64, this, key, value); }
    bool AddDouble(Ref<String> key, double value) { MR_INTERNAL_CALL(AddDouble, this, key, value); }
};
// Stops the build if a field declared earlier moves m_Ptr from the offset expected of it.
MR_ASSERT_OFFSET(CustomEventData, m_Ptr, 16);

// A counted link to the manager's one analytics object: handlers made while a manager exists share
// the same m_Ptr, and each keeps the object alive, even after the manager is gone.
class OrvixAnalyticsHandler : public System::Object
{
    MR_CLASS(OrvixAnalyticsHandler, System::Object)
    intptr_t m_Ptr;

    void ctor()
    {
        Super::ctor();
        InternalCreate();
    }
    ~OrvixAnalyticsHandler() noexcept(false) { InternalDestroy(); }
    void Dispose()
    {
        // Gives up this handler's reference only and leaves m_Ptr at 0; other handlers go on
        // working.
        InternalDestroy();
        System::GC::SuppressFinalize(this);
    }

    void InternalCreate() { MR_INTERNAL_CALL(InternalCreate, this); }
    void InternalDestroy() { MR_INTERNAL_CALL(InternalDestroy, this); }
    // A null name raises before the missing analytics object is considered, so it never comes back
    // as a result code.
    int32_t SendCustomEventName(Ref<String> customEventName) { MR_INTERNAL_CALL(SendCustomEventName, this, customEventName); }
    int32_t SendCustomEvent(Ref<CustomEventData> eventData) { MR_INTERNAL_CALL(SendCustomEvent, this, eventData); }
    // productId is checked before currency, and null in either raises. An empty currency passes,
    // and the receipt and signature may be null.
    int32_t InternalTransaction(Ref<String> productId, double amount, Ref<String> currency, Ref<String> receiptPurchaseData,
        Ref<String> signature, bool usingPurchasingService)
    {
        MR_INTERNAL_CALL(InternalTransaction, this, productId, amount, currency, receiptPurchaseData, signature, usingPurchasingService);
    }
};
MR_ASSERT_OFFSET(OrvixAnalyticsHandler, m_Ptr, 16);

class AnalyticsApi : public System::Object
{
    MR_CLASS(AnalyticsApi, System::Object)
    static inline Ref<OrvixAnalyticsHandler> s_Handler;

    static Ref<OrvixAnalyticsHandler> GetHandler();
    // A null or empty name raises an ArgumentException, while a null dictionary is accepted. The
    // result is a number from AnalyticsResultCode.
    static int32_t CustomEvent(Ref<String> customEventName, Ref<System::Collections::Generic::IDictionary<String, System::Object>> eventData);
};

class AnalyticsSessionInfo : public System::Object
{
    MR_CLASS(AnalyticsSessionInfo, System::Object)
    class SessionStateChanged
        : public mr::DelegateOf<SessionStateChanged, void, AnalyticsSessionState, int64_t, int64_t, bool>
    {
        MR_CLASS(SessionStateChanged, System::MulticastDelegate)
    };
    // Null while nobody is subscribed: removing the last subscriber sets it back to null.
    static inline Ref<SessionStateChanged> sessionStateChanged;

    // May be called from several threads at once without losing a subscriber. Adding the same
    // delegate twice makes it run twice, and each removal takes out one occurrence.
    static void add_sessionStateChanged(Ref<SessionStateChanged> handler);
    static void remove_sessionStateChanged(Ref<SessionStateChanged> handler);
    // Reached from native code, which passes the state as a number, so the enumeration's values
    // and this parameter order must match the sender's.
    static void CallSessionStateChanged(AnalyticsSessionState state, int64_t sessionId, int64_t sessionElapsedTime, bool sessionChanged);
};
} // namespace Analytics

class RemoteSettings : public System::Object
{
    MR_CLASS(RemoteSettings, System::Object)
    class UpdatedEventHandler : public mr::DelegateOf<UpdatedEventHandler, void>
    {
        MR_CLASS(UpdatedEventHandler, System::MulticastDelegate)
    };
    // Follows the same rules as sessionStateChanged: null when empty, and changed through the add
    // and remove methods.
    static inline Ref<UpdatedEventHandler> Updated;

    static void add_Updated(Ref<UpdatedEventHandler> handler);
    static void remove_Updated(Ref<UpdatedEventHandler> handler);
    static void CallOnUpdate();
};
} // namespace OrvixEngine
