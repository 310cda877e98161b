/*
 * Declares the event, configuration and analytics types and the manager that owns the analytics
 * object. A caller fills a UserCustomEvent through its Add methods, which keep the values, their
 * order and a running size in step, and passes it to OrvixAnalytics, which checks those totals
 * against its ConfigValue. The analytics object is reference counted, and the manager holds the
 * first reference.
 */
#pragma once
// The engine's analytics front: custom events, transactions and the automatic scene-load event reach the
// connect client through it, within the limits the configuration's "analytics" section sets (name size,
// parameter count and size, events per hour).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Runtime/Objects/Managers/GameManager.h"

class AwakeQueue;
class JsonTransferReader;
class JsonTransferWriter;

namespace OrvixEngine
{
namespace Connect
{
class OrvixConnectClient;
class ConfigListenerRegistry;
}

namespace Analytics
{
enum AnalyticsSendResult : int32_t
{
    kAnalyticsSent = 0,
    kAnalyticsNoAnalytics = 1,
    kAnalyticsDisabled = 2,
    kAnalyticsTooManyParameters = 3,
    // Covers two cases: an event name that is too long, and parameters that are too large in
    // total.
    kAnalyticsSizeLimitExceeded = 4,
    kAnalyticsHourlyLimitReached = 5,
    kAnalyticsMissingTransactionData = 6,
};

enum CustomParameterKind : int32_t { kParamInt32, kParamUInt32, kParamInt64, kParamDouble, kParamBool, kParamString };

// One parameter value. The kind tells which union member was written, and the others must not be
// read; strings use the text member, which stays outside the union.
struct CustomParameter
{
    CustomParameterKind kind = kParamInt32;
    union
    {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        double f64;
        bool b;
    } value{};
    CoreString text;
};

class UserCustomEvent : public CloudWebService::CloudServiceEvent
{
public:
    explicit UserCustomEvent(const char* eventName) : CloudServiceEvent("custom", 0), customName(eventName) {}
    void WriteFields(JsonTransferWriter& writer) const override;

    // Each false (and nothing changes) when the name is taken.
    bool AddString(const char* name, const char* text, size_t textLength);
    bool AddBool(const char* name, bool value);
    bool AddInt32(const char* name, int32_t value);
    bool AddUInt32(const char* name, uint32_t value);
    bool AddInt64(const char* name, int64_t value);
    bool AddDouble(const char* name, double value);
    // Lets a caller test for a name first; the Add methods refuse a duplicate rather than
    // overwrite it.
    bool HasParameter(const char* name) const { return parameters.count(name) != 0; }

    CoreString customName;
    std::map<std::string, CustomParameter> parameters;
    // Position, counted from 1, to parameter name. Each name here is also a key of the parameters
    // map.
    std::map<int32_t, std::string> parameterOrder;
    uint64_t parameterCount = 0;
    // Sum of name lengths and value sizes: 1 for a bool, 4 or 8 for numbers, the given length for
    // strings. The event's own name is not included but has a limit of its own.
    uint64_t totalSize = 0;

private:
    CustomParameter* Add(const char* name, CustomParameterKind kind, uint64_t valueSize);
};

// The defaults hold until a configuration arrives, and afterwards for each member it leaves out.
// Sizes are in bytes.
struct CustomEventConfig
{
    uint32_t maxNameSize = 100;
    uint32_t maxEventPerHour = 100;
    uint32_t maxNumOfItems = 10;
    uint32_t maxTotalItemsSize = 500;
};

struct EventsConfig
{
    CustomEventConfig customEvent;
};

// The "analytics" section.
struct ConfigValue
{
    // Not read from the configuration: it records that the listener is registered, so that Start
    // and Stop act once each.
    bool subscribed = false;
    bool enabled = true;
    EventsConfig events;
};

class BaseOrvixAnalytics
{
public:
    virtual ~BaseOrvixAnalytics() = default;
    virtual bool IsEnabled() const = 0;
};

class OrvixAnalytics : public BaseOrvixAnalytics
{
public:
    enum : uint64_t { kHourMilliseconds = 3600000 };

    OrvixAnalytics();
    ~OrvixAnalytics() override;
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    void Start();
    void Stop();
    // Needs both a registered user and the configuration's consent. The latter is true by default,
    // so events can go out before a configuration has been read.
    bool IsEnabled() const override { return m_Config.enabled && m_UserRegistered; }

    AnalyticsSendResult SendCustomEvent(UserCustomEvent& event);
    AnalyticsSendResult SendCustomEventByName(const char* name);
    AnalyticsSendResult SendTransaction(const char* productId, const char* currency, bool usingPurchaseService, double amount);
    const ConfigValue& GetConfig() const { return m_Config; }
    uint32_t GetDroppedEvents() const { return m_DroppedEvents; }

private:
    bool CheckHourlyLimit(uint32_t limit);
    void Submit(CloudWebService::CloudServiceEvent& event);
    static void OnSceneLoaded(void* self, int32_t sceneHandle, AwakeQueue&, int32_t);
    static void ReadSection(void* config, const char* section, JsonTransferReader& reader);

    // Fetched once in the constructor and not refreshed; no reference is taken on it here. May be
    // null.
    Connect::OrvixConnectClient* m_Client;
    [[maybe_unused]] const char* m_ServiceName = "analytics";
    std::atomic<int32_t> m_RefCount{1};
    bool m_CallbacksRegistered = false;
    bool m_UserRegistered = false;
    // Custom events refused since the limit was last reported as lifted. Zero also means that the
    // limit has not been reported yet.
    uint32_t m_DroppedEvents = 0;
    // Set, with a reference held, from Start until Stop; null when there is no client.
    Connect::ConfigListenerRegistry* m_ConfigRegistry = nullptr;
    ConfigValue m_Config;
};
} // namespace Analytics
} // namespace OrvixEngine

class OrvixAnalyticsManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(OrvixAnalyticsManager, GlobalGameManager)
public:
    ~OrvixAnalyticsManager() override;
    // Never waits for a session: creates and starts the object on the first call. GetAnalytics, by
    // contrast, returns null until the object exists.
    OrvixEngine::Analytics::OrvixAnalytics* GetOrCreateAnalytics();
    OrvixEngine::Analytics::OrvixAnalytics* GetAnalytics() const { return m_Analytics; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    void CreateAnalytics();
    static void OnSessionStateChanged(void* self, int32_t state, uint64_t sessionId, uint64_t elapsed);

    OrvixEngine::Analytics::OrvixAnalytics* m_Analytics = nullptr;
    bool m_SessionCallbackRegistered = false;
};

// Slot 20, or null.
OrvixAnalyticsManager* GetOrvixAnalyticsManager();
