/*
 * Builds custom, transaction and scene-load events and hands them to the connect client. A session
 * start, or a direct request, makes the manager create and start one analytics object, which then
 * listens for awakened scenes and for the "analytics" configuration. Custom events sent by callers
 * pass the configured size checks and then an hourly count kept on the client; transactions and
 * the automatic scene event skip both. Start and Stop pair up the registrations, which hold raw
 * pointers into the object, so Stop has to run before its memory goes.
 */
#include "Modules/Networking/Analytics/OrvixAnalytics.h"

#include <cstring>

#include "Modules/Networking/Connect/ConfigReading.h"
#include "Modules/Networking/Connect/ConnectClient.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace OrvixEngine
{
namespace Analytics
{
using CloudWebService::CloudServiceEvent;
using CloudWebService::WallClockMilliseconds;

// Submitted when a custom event is refused while no refusal is yet counted, so a long run of
// refusals yields one of these and not one per event.
class CustomLimitReachedEvent : public CloudServiceEvent
{
public:
    CustomLimitReachedEvent() : CloudServiceEvent("customLimitReached", 0) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        writer.TransferUInt32(limit, "limit");
        writer.TransferInt64(timeRemaining, "time_remaining_in_msec");
        writer.TransferInt64(limitReachedAt, "limit_reached_in_msec");
    }
    uint32_t limit = 0;
    int64_t timeRemaining = 0;
    int64_t limitReachedAt = 0;
};

// Closes a run of refusals: carries how many custom events were refused, and goes out just ahead
// of the first event accepted in the next window.
class CustomLimitResumedEvent : public CloudServiceEvent
{
public:
    CustomLimitResumedEvent() : CloudServiceEvent("customLimitResumed", 0) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        writer.TransferUInt32(droppedEvents, "dropped_events");
    }
    uint32_t droppedEvents = 0;
};

class TransactionEvent : public CloudServiceEvent
{
public:
    TransactionEvent() : CloudServiceEvent("transaction", 1) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        writer.TransferString(productId, "productid");
        writer.TransferDouble(amount, "amount");
        writer.TransferString(currency, "currency");
        writer.TransferInt64(transactionId, "transactionid");
        writer.TransferBool(usingPurchaseService, "iap_service");
    }
    CoreString productId;
    double amount = 0;
    CoreString currency;
    int64_t transactionId = 0;
    bool usingPurchaseService = false;
};

// --- Custom events ---------------------------------------------------------------------------------------

CustomParameter* UserCustomEvent::Add(const char* name, CustomParameterKind kind, uint64_t valueSize)
{
    auto inserted = parameters.emplace(std::string(name), CustomParameter());
    if (!inserted.second)
        return nullptr;
    ++parameterCount;
    // Positions start at 1, since the count is raised first. WriteFields walks this map to write
    // parameters in the order they were added; the map by name would give alphabetical order.
    parameterOrder[static_cast<int32_t>(parameterCount)] = name;
    // Name bytes count towards the size as well: an int32 called "level_num" adds 9 + 4 = 13. The
    // name must be a zero-terminated string.
    totalSize += strlen(name) + valueSize;
    inserted.first->second.kind = kind;
    return &inserted.first->second;
}

// The text needs no terminator, because the length bounds the scan. The five bytes 'a', 'b', 0,
// 'c', 'd' are stored as "ab" but add 5 to the size, plus the name.
bool UserCustomEvent::AddString(const char* name, const char* text, size_t textLength)
{
    CustomParameter* p = Add(name, kParamString, textLength);
    if (p == nullptr)
        return false;
    // The stored text ends at its first zero byte; the size counts every byte given.
    p->text.assign(text, strnlen(text, textLength));
    return true;
}

bool UserCustomEvent::AddBool(const char* name, bool value)
{
    CustomParameter* p = Add(name, kParamBool, 1);
    if (p)
        p->value.b = value;
    return p != nullptr;
}

bool UserCustomEvent::AddInt32(const char* name, int32_t value)
{
    CustomParameter* p = Add(name, kParamInt32, 4);
    if (p)
        p->value.i32 = value;
    return p != nullptr;
}

bool UserCustomEvent::AddUInt32(const char* name, uint32_t value)
{
    CustomParameter* p = Add(name, kParamUInt32, 4);
    if (p)
        p->value.u32 = value;
    return p != nullptr;
}

bool UserCustomEvent::AddInt64(const char* name, int64_t value)
{
    CustomParameter* p = Add(name, kParamInt64, 8);
    if (p)
        p->value.i64 = value;
    return p != nullptr;
}

bool UserCustomEvent::AddDouble(const char* name, double value)
{
    CustomParameter* p = Add(name, kParamDouble, 8);
    if (p)
        p->value.f64 = value;
    return p != nullptr;
}

// Writes the event name, then the parameters as members of "custom_params". That object is left
// out altogether for an event without parameters.
void UserCustomEvent::WriteFields(JsonTransferWriter& writer) const
{
    CloudServiceEvent::WriteFields(writer);
    writer.TransferString(customName, "name");
    if (parameterOrder.empty() || !writer.BeginValue("custom_params", 0))
        return;
    for (const auto& entry : parameterOrder)
    {
        // Add fills both maps together, so each ordered name has its entry here; at() would throw
        // if code changed one map alone.
        const CustomParameter& p = parameters.at(entry.second);
        const char* key = entry.second.c_str();
        switch (p.kind)
        {
            case kParamInt32: writer.TransferInt32(p.value.i32, key); break;
            case kParamUInt32: writer.TransferUInt32(p.value.u32, key); break;
            case kParamInt64: writer.TransferInt64(p.value.i64, key); break;
            case kParamDouble: writer.TransferDouble(p.value.f64, key); break;
            case kParamBool: writer.TransferBool(p.value.b, key); break;
            case kParamString: writer.TransferString(p.text, key); break;
        }
    }
    // Closes the object opened by BeginValue, and is reached only when that call succeeded.
    writer.EndValue();
}

// --- Analytics object ------------------------------------------------------------------------------------

OrvixAnalytics::OrvixAnalytics() : m_Client(Connect::GetConnectClient())
{
    if (!m_UserRegistered && m_Client != nullptr)
    {
        m_UserRegistered = true;
        m_Client->AddUser(true);
    }
}

OrvixAnalytics::~OrvixAnalytics()
{
    Stop();
}

// The count starts at 1 for the creator. The caller that takes it from 1 to 0 deletes the object;
// the acquire-release order makes the other owners' earlier writes visible to that thread before
// the destructor runs.
void OrvixAnalytics::Release()
{
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        OrvixAnalytics* self = this;
        OrvixDelete(self, kMemCloudService);
    }
}

// Repeated calls do nothing until Stop. Without a client the scene callback is still registered,
// but it sends nothing because IsEnabled is false.
void OrvixAnalytics::Start()
{
    if (m_CallbacksRegistered)
        return;
    m_CallbacksRegistered = true;
    GetSceneManagerCallbacks().afterSceneAwake.Register(&OnSceneLoaded, this);
    if (m_Client == nullptr)
        return;
    if (m_ConfigRegistry == nullptr)
    {
        m_ConfigRegistry = &m_Client->GetConfigListeners();
        // Holds the registry until Stop, so that the listener can still be removed from it then.
        m_ConfigRegistry->AddRef();
    }
    m_Client->SetAppRunningEnabled();
    if (!m_Config.subscribed)
    {
        // The listener gets the address of m_Config itself, so new limits apply to the next event
        // sent. Stop must pass the same three values to remove it.
        m_ConfigRegistry->RegisterListener("analytics", &ReadSection, &m_Config);
        m_Config.subscribed = true;
    }
}

// Undoes Start and may be called twice, as the destructor calls it again. The listener is removed
// before the registry reference is dropped, since the registry may not outlive that release.
void OrvixAnalytics::Stop()
{
    if (!m_CallbacksRegistered)
        return;
    m_CallbacksRegistered = false;
    GetSceneManagerCallbacks().afterSceneAwake.Unregister(&OnSceneLoaded, this);
    if (m_ConfigRegistry != nullptr)
    {
        if (m_Config.subscribed)
        {
            m_ConfigRegistry->UnregisterListener("analytics", &ReadSection, &m_Config);
            m_Config.subscribed = false;
        }
        m_ConfigRegistry->Release();
        m_ConfigRegistry = nullptr;
    }
}

// Members present are read by the reader's own rules (a value of another kind gives false or 0); absent
// ones keep what the last configuration or the defaults set.
void OrvixAnalytics::ReadSection(void* raw, const char*, JsonTransferReader& reader)
{
    ConfigValue& config = *static_cast<ConfigValue*>(raw);
    using Connect::WithObjectMember;
    WithObjectMember(reader, "analytics", "ConfigValue", [&] {
        reader.TransferBool(config.enabled, "enabled");
        WithObjectMember(reader, "events", "EventsConfig", [&] {
            WithObjectMember(reader, "custom_event", "CustomEventConfig", [&] {
                CustomEventConfig& c = config.events.customEvent;
                reader.TransferUInt32(c.maxNameSize, "max_name_size");
                reader.TransferUInt32(c.maxEventPerHour, "max_event_per_hour");
                reader.TransferUInt32(c.maxNumOfItems, "max_num_of_items");
                reader.TransferUInt32(c.maxTotalItemsSize, "max_total_items_size");
            });
        });
    });
}

void OrvixAnalytics::Submit(CloudServiceEvent& event)
{
    if (m_Client != nullptr)
        m_Client->SubmitEvent(event, false);
}

// Decides whether one more custom event fits the current hour and counts it if so. The window
// lives on the client, while the refusal count belongs to this object. No timer runs: a window
// ends when the first event after the hour arrives.
bool OrvixAnalytics::CheckHourlyLimit(uint32_t limit)
{
    if (m_Client == nullptr)
        return false;
    const uint64_t now = static_cast<uint64_t>(WallClockMilliseconds());
    // Unsigned arithmetic: if the wall clock was set back, say now is 1000 and the start 2000, the
    // difference wraps to a huge value and a new window opens instead of blocking events until the
    // clock catches up.
    const uint64_t elapsed = now - m_Client->hourlyWindowStart;
    if (elapsed >= kHourMilliseconds)
    {
        // With 5 refusals in the old window, the resumed event reports 5 and goes out before the
        // event now being checked. Clearing the count lets the next window report its own limit.
        if (m_DroppedEvents != 0)
        {
            CustomLimitResumedEvent resumed;
            resumed.droppedEvents = m_DroppedEvents;
            Submit(resumed);
            m_DroppedEvents = 0;
        }
        m_Client->hourlyWindowStart = now;
        // The event that opens the window is its first, so the count starts at 1 and the limit is
        // not consulted for it.
        m_Client->hourlyWindowCount = 1;
        return true;
    }
    // With a limit of 100, the 100th event passes (99 + 1 <= 100) and the 101st does not. The sum
    // is made in 64 bits so that it cannot wrap to 0 when the count is at its 32-bit maximum.
    if (static_cast<uint64_t>(m_Client->hourlyWindowCount) + 1 <= limit)
    {
        ++m_Client->hourlyWindowCount;
        return true;
    }
    if (m_DroppedEvents == 0)
    {
        CustomLimitReachedEvent reached;
        reached.limit = limit;
        reached.timeRemaining = static_cast<int64_t>(elapsed);
        reached.limitReachedAt = static_cast<int64_t>(kHourMilliseconds - elapsed);
        Submit(reached);
    }
    // Raised after the test above, so that the first refusal sees 0 and later ones do not report
    // again.
    ++m_DroppedEvents;
    return false;
}

// All limits are inclusive: with the defaults, 10 parameters pass and 11 do not.
AnalyticsSendResult OrvixAnalytics::SendCustomEvent(UserCustomEvent& event)
{
    if (!IsEnabled())
        return kAnalyticsDisabled;
    const CustomEventConfig& limits = m_Config.events.customEvent;
    if (event.customName.size() > limits.maxNameSize)
        return kAnalyticsSizeLimitExceeded;
    if (event.parameterCount > limits.maxNumOfItems)
        return kAnalyticsTooManyParameters;
    if (event.totalSize > limits.maxTotalItemsSize)
        return kAnalyticsSizeLimitExceeded;
    // Checked last because it uses up a place in the hour; an event refused for its size costs
    // nothing.
    if (!CheckHourlyLimit(limits.maxEventPerHour))
        return kAnalyticsHourlyLimitReached;
    Submit(event);
    return kAnalyticsSent;
}

AnalyticsSendResult OrvixAnalytics::SendCustomEventByName(const char* name)
{
    if (!IsEnabled())
        return kAnalyticsDisabled;
    UserCustomEvent event(name);
    return SendCustomEvent(event);
}

// Both strings must be non-null and non-empty. The amount is passed on unchecked, and neither the
// custom event limits nor the hourly count applies.
AnalyticsSendResult OrvixAnalytics::SendTransaction(const char* productId, const char* currency, bool usingPurchaseService, double amount)
{
    if (!IsEnabled())
        return kAnalyticsDisabled;
    if (productId == nullptr || productId[0] == 0 || currency == nullptr || currency[0] == 0)
        return kAnalyticsMissingTransactionData;
    TransactionEvent transaction;
    transaction.productId = productId;
    transaction.currency = currency;
    transaction.usingPurchaseService = usingPurchaseService;
    transaction.amount = amount;
    transaction.transactionId = static_cast<int64_t>(NewSessionIdentifier());
    Submit(transaction);
    return kAnalyticsSent;
}

// Reports a scene that has a name and a build index of 0 or more; other scenes are passed over.
void OrvixAnalytics::OnSceneLoaded(void* raw, int32_t sceneHandle, AwakeQueue&, int32_t)
{
    OrvixAnalytics* self = static_cast<OrvixAnalytics*>(raw);
    const RuntimeScene* scene = RuntimeSceneManagerGetSceneByHandle(sceneHandle);
    if (scene == nullptr || !self->IsEnabled() || SceneGetBuildIndex(scene) < 0 || scene->GetName().empty())
        return;
    UserCustomEvent event("orvix.sceneLoad");
    event.AddString("level_name", scene->GetName().c_str(), scene->GetName().size());
    event.AddInt32("level_num", SceneGetBuildIndex(scene));
    const BuildSettings* build = GetBuildSettingsPtr();
    event.AddUInt32("total_levels", build ? static_cast<uint32_t>(build->GetSceneCount()) : 0u);
    // Goes straight to Submit, so this event neither uses up the callers' hourly allowance nor is
    // refused when that is spent.
    self->Submit(event);
}
} // namespace Analytics
} // namespace OrvixEngine

// --- Manager ---------------------------------------------------------------------------------------------

OrvixAnalyticsManager::OrvixAnalyticsManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    GetSessionStateCallbacks().Register(&OnSessionStateChanged, this);
    m_SessionCallbackRegistered = true;
}

OrvixAnalyticsManager::~OrvixAnalyticsManager()
{
    if (m_SessionCallbackRegistered)
    {
        m_SessionCallbackRegistered = false;
        // Removed first, so that no session start can create a new analytics object while this one
        // is going away.
        GetSessionStateCallbacks().Unregister(&OnSessionStateChanged, this);
    }
    if (m_Analytics != nullptr)
    {
        // Gives up the manager's own reference. If someone else holds one, the object lives on
        // with its callbacks registered until the last Release or a call to Stop.
        m_Analytics->Release();
        m_Analytics = nullptr;
    }
}

void OrvixAnalyticsManager::CreateAnalytics()
{
    m_Analytics = OrvixNew<OrvixEngine::Analytics::OrvixAnalytics>(kMemCloudService);
    m_Analytics->Start();
}

OrvixEngine::Analytics::OrvixAnalytics* OrvixAnalyticsManager::GetOrCreateAnalytics()
{
    if (m_Analytics == nullptr)
        CreateAnalytics();
    return m_Analytics;
}

// Later session starts keep the existing object, along with its configuration and refusal count.
void OrvixAnalyticsManager::OnSessionStateChanged(void* raw, int32_t state, uint64_t, uint64_t)
{
    OrvixAnalyticsManager* self = static_cast<OrvixAnalyticsManager*>(raw);
    if (state == kSessionStarted && self->m_Analytics == nullptr)
        self->CreateAnalytics();
}

// The cast is unchecked, so the slot must hold this manager type or nothing.
OrvixAnalyticsManager* GetOrvixAnalyticsManager()
{
    return static_cast<OrvixAnalyticsManager*>(GetGameManagerByIndex(kOrvixAnalyticsManagerSlot));
}

ORVIX_IMPLEMENT_CLASS(OrvixAnalyticsManager, false)
