#pragma once
// The engine's one client of the analytics service. It follows the player session, keeps the common event
// header, reads the cached remote configuration and downloads a fresh one, reports lifecycle and device
// events, and hands every event record to the analytics service handler, which groups, archives and
// posts them. Analytics and performance reporting submit their events through it.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Modules/Networking/CloudWebService/CloudServiceEvent.h"
#include "Modules/Networking/CloudWebService/CloudServiceHandler.h"
#include "Modules/Networking/Connect/AdvertisingId.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

class JsonTransferReader;
class JsonTransferWriter;
struct GraphicsCaps;

namespace OrvixEngine
{
namespace Connect
{
using CloudWebService::CloudServiceEvent;

struct ConnectHeader
{
    CoreString appid;
    CoreString userid;
    int64_t sessionid = 0;
    CoreString sdk_ver;
    bool debug_device = false;
    CoreString platform{"iPhonePlayer"};
    uint32_t platformid = 8;
    CoreString localprojectid;
    CoreString build_guid;
    CoreString deviceid;

    void WriteHeader(JsonTransferWriter& writer) const;
    CoreString HeaderToJson() const;
    // {"<name>":<header>}
    CoreString WrapHeader(const char* name) const;
};

struct GroupingConfig
{
    uint32_t maxNumInQueue = 300;
    uint32_t maxNumInGroup = 30;
    uint32_t minWaitNumInGroup = 1;
    uint32_t maxTimeoutInSec = 300;
    uint32_t archivedSessionExpiryTimeInSec = 2592000;
    uint32_t maxContinuousRequest = 20;
    uint32_t maxContinuousRequestTimeoutInSec = 60;
};

struct SessionConfig
{
    int32_t resumeTimeoutInSec = 1800;
    std::vector<uint32_t> dispatchRetryInSec{1, 2, 30, 60, 120, 300};
    GroupingConfig grouping;
};

// The "connect" section.
struct ConnectConfig
{
    bool enabled = true;
    CoreString eventsEndPoint;
    CoreString eventsNewEndPoint;
    CoreString configUrl;
    int32_t protocolVersion = -1;
    std::vector<uint32_t> appRunningTimeoutInSec{60, 120, 120, 300, 600, 900};
    SessionConfig session;

    ConnectConfig();
    // Reads the root's "connect" object; missing keys keep their values, a non-object changes nothing.
    void Read(JsonTransferReader& reader);
};

// Listeners of the configuration's sections, called with (section name, reader at the root).
typedef FixedCallbackList<void(const char* section, JsonTransferReader& reader)> ConfigListenerArray;
class ConfigListenerRegistry
{
public:
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    ConfigListenerArray& GetListenerArray(const char* name);
    bool RegisterListener(const char* name, ConfigListenerArray::CallbackWithUserData function, void* userData);
    void UnregisterListener(const char* name, ConfigListenerArray::CallbackWithUserData function, void* userData);
    // Parses the text and calls, for every registered section present in it, its listeners in order.
    void Deliver(const CoreString& content);
    // The text being delivered, for listeners whose section has members not known in advance.
    const CoreString& DeliveredText() const { return *m_Delivering; }

private:
    const CoreString* m_Delivering = nullptr;
    std::atomic<int32_t> m_RefCount{1};
    std::mutex m_Lock;
    std::map<std::string, ConfigListenerArray> m_Sections;
};

// What the client remembers across launches, stored as JSON in the service folder (or the preferences).
struct BasePersistentValues
{
    virtual ~BasePersistentValues() = default;
    virtual void Reset()
    {
        configEtag.clear();
        appInfoHash = 0;
        appInstalled = false;
    }
    virtual void Read(JsonTransferReader& reader);
    virtual void Write(JsonTransferWriter& writer) const;

    CoreString configEtag;
    CoreString engineVersion;
    CoreString appVersion;
    uint32_t appInfoHash = 0;
    bool appInstalled = false;
};

// The client's values: the base's and the custom-event hour of the analytics object.
struct PersistentValues : BasePersistentValues
{
    void Reset() override
    {
        BasePersistentValues::Reset();
        customEventTime = 0;
        customEventCount = 0;
    }
    void Read(JsonTransferReader& reader) override;
    void Write(JsonTransferWriter& writer) const override;

    uint64_t customEventTime = 0;
    uint32_t customEventCount = 0;
};

// "prefs" members for the game: kind 0 int32, 1 double, 2 bool, 3 string.
struct RemoteSetting
{
    int32_t kind = 0;
    double number = 0;
    bool flag = false;
    CoreString text;
};

// The game's remote settings, filled from the "prefs" section on the handler's job thread.
struct RemoteSettingsStore
{
    bool Get(const char* key, RemoteSetting& out);
    // The "prefs" listener, registered with the store as its user data.
    static void ReadPrefsSection(void* store, const char* section, JsonTransferReader& reader);

    std::map<std::string, RemoteSetting> entries;
    std::mutex lock;
    bool registered = false;
    // Whose delivered text holds the members: the listener cannot know their names in advance.
    ConfigListenerRegistry* registry = nullptr;
};

enum ConnectState : int32_t
{
    kConnectNone = 0,
    kConnectStarted = 1,
    kConnectRequestingConfig = 2,
    kConnectRunning = 3,
    kConnectPaused = 4,
    kConnectStopped = 5,
};

// What every connect client shares: the state machine, the configuration, the header and the queue of
// records waiting for Running. The virtual operations keep the order below.
class BaseOrvixConnectClient : public CloudWebService::ICloudServiceHandlerListener
{
public:
    void OnConfigDownloaded(const CoreString& fileName, const CoreString& etag, bool changed, int32_t responseCode) override;
    void OnConfigRead(const CoreString& fileName, const CoreString& content, bool ok) override;
    ~BaseOrvixConnectClient() override;
    virtual bool Shutdown();
    virtual void QueueEventRecord(CloudWebService::CloudEventRecord* record, bool immediate);
    // Stamps, serialises and queues the event with the client's prefix and protocol version.
    virtual void SubmitEvent(CloudServiceEvent& event, bool immediate);
    virtual CloudWebService::CloudServiceHandler* CreateServiceHandler() = 0;
    virtual void OnStarted();
    virtual void OnRequestingConfig();
    virtual void OnRunning();
    virtual void ReportRunningAndSave();
    virtual void OnPaused();
    virtual void OnStopped();
    virtual void SendAppRunning() = 0;

    bool RequestState(ConnectState target);
    // The record builder, also used by performance reporting with its own prefix and version.
    void SubmitEventWith(CloudServiceEvent& event, bool immediate, const char* prefix, uint32_t version);
    void SetAppRunningEnabled() { m_AppRunningEnabled = true; }
    // The per-frame step: the app-running timer.
    void Update();

    ConnectState GetState() const { return m_State.load(std::memory_order_acquire); }
    const ConnectHeader& GetHeader() const { return m_Header; }
    // For the application shell: the header's user id, build GUID text and device identifier.
    const CoreString& GetUserId() const { return m_Header.userid; }
    const CoreString& GetBuildGuidText() const { return m_Header.build_guid; }
    const CoreString& GetDeviceIdText() const { return m_Header.deviceid; }
    ConfigListenerRegistry& GetConfigListeners() { return *m_ConfigListeners; }
    const ConnectConfig& GetConfig() const { return m_Config; }
    uint32_t GetProtocolVersion() const { return static_cast<uint32_t>(m_ProtocolVersion); }
    CloudWebService::CloudServiceHandler* GetHandler() { return m_Handler; }
    // A configuration fetched from the endpoint has been read (the cached copy does not count).
    bool IsConfigDownloaded() const { return m_ConfigDownloaded.load(); }

protected:
    BaseOrvixConnectClient();
    // Every write is a compare-and-swap, so a reader on another thread never sees a torn transition.
    void SetState(ConnectState state)
    {
        ConnectState current = m_State.load(std::memory_order_acquire);
        while (!m_State.compare_exchange_weak(current, state, std::memory_order_acq_rel, std::memory_order_acquire))
        {
        }
    }
    void SendConfigRequest();
    void ApplyConfig();
    static void ApplyConfigCallback(void* self);
    void CheckDeviceInfo(bool installedBefore);
    void SaveValues();
    void LoadValues();
    void StartDispatch();
    static void ReadConnectSection(void* self, const char* section, JsonTransferReader& reader);

    std::atomic<ConnectState> m_State{kConnectNone};
    bool m_InTransition = false;
    int32_t m_BaseProtocolVersion = 0;
    int32_t m_ProtocolVersion = 1;
    const char* m_EventTypePrefix = nullptr;
    CoreString m_AppId;
    CoreString m_CloudProjectId;
    CoreString m_LocalProjectId;
    // Milliseconds; nothing accumulates them yet, so appRunning leaves their members out.
    uint64_t m_FocusTime = 0;
    uint64_t m_PlayTime = 0;
    uint64_t m_UserTime = 0;
    uint32_t m_RunningTimerStart = 0;
    uint32_t m_RunningTimerIndex = 0;
    uint32_t m_RunningTimerInterval = 3600;
    bool m_AppRunningEnabled = false;
    bool m_SessionChanged = false;
    std::atomic<bool> m_ConfigDownloaded{false};
    bool m_PersistentPathAvailable = false;
    std::atomic<bool> m_ConfigReceived{false};
    std::atomic<bool> m_CachedConfigLoaded{false};
    bool m_ConfigEnabled = true;
    CoreString m_ConfigUrlOverride;
    CoreString m_EventsUrlOverride;
    CoreString m_NewEventsUrlOverride;
    CloudWebService::DispatchConfig m_DispatchConfig;
    CloudWebService::CloudServiceHandler* m_Handler = nullptr;
    std::mutex m_PendingLock;
    std::vector<CloudWebService::CloudEventRecord*> m_PendingEvents;
    int32_t m_TestInitMode = 0;
    struct
    {
        CoreString osVersion, appVersion, engineVersion;
        bool debug = false;
        bool taken = false;
    } m_DeviceSnapshot;
    ConnectHeader m_Header;
    ConfigListenerRegistry* m_ConfigListeners;
    bool m_ConnectListenerRegistered = false;
    // Read on the scheduler thread while a configuration is delivered, applied on the main thread.
    std::mutex m_ConfigLock;
    ConnectConfig m_Config;
    // Owned by the derived client.
    BasePersistentValues* m_Values = nullptr;
};

class OrvixConnectClient : public BaseOrvixConnectClient, public IAdsIdListener, public IConnect
{
public:
    OrvixConnectClient();
    ~OrvixConnectClient() override;

    bool Shutdown() override;
    // Dropped while no user is registered.
    void SubmitEvent(CloudServiceEvent& event, bool immediate) override;
    CloudWebService::CloudServiceHandler* CreateServiceHandler() override;
    void OnStarted() override;
    void SendAppRunning() override;
    void OnAdvertisingIdReceived(const CoreString& identifier, bool trackingEnabled, const CoreString& error) override;

    void AddUser(bool add);
    // Session notification from the session service.
    void OnSessionStateChanged(int32_t state, uint64_t sessionId);
    PersistentValues& GetValues() { return m_PersistentValues; }
    bool GetRemoteSetting(const char* key, RemoteSetting& out);
    // The process-wide custom-event hour of the analytics object.
    uint64_t hourlyWindowStart = 0;
    uint32_t hourlyWindowCount = 0;

private:
    bool Initialise();
    void SubmitAdsInfo(const CoreString& identifier, bool trackingEnabled);
    // Asks for the advertising identifier once the ads service is enabled (not in batch mode).
    void RequestAdvertisingId();
    // The VR device's user-presence, aspect-ratio and controller lists, each change a deviceStatus event.
    void RegisterVRCallbacks();
    void UnregisterVRCallbacks();
    static void OnVRUserPresence(void* self, int32_t presence);
    static void OnVRAspectRatio(void* self, float aspect);
    static void OnVRActiveControllers(void* self, const std::vector<std::string>& names);

    PersistentValues m_PersistentValues;
    RemoteSettingsStore m_RemoteSettings;
    bool m_HooksRegistered = false;
    bool m_VRCallbacksRegistered = false;
    bool m_AdsListenerRegistered = false;
    // The device whose lists hold the callbacks: only compared, as it may be gone.
    const void* m_VRCallbacksDevice = nullptr;
    std::atomic<int32_t> m_UserCount{1};
};

OrvixConnectClient* GetConnectClient();
// Engine start-up and shutdown: the session service first, then the client; the reverse at the end.
void CreateConnectClient();
void DestroyConnectClient();

// Lifecycle events.
class AppStartEvent : public CloudServiceEvent
{
public:
    AppStartEvent() : CloudServiceEvent("appStart", 1) {}
};
class AppStopEvent : public CloudServiceEvent
{
public:
    AppStopEvent() : CloudServiceEvent("appStop", 1) {}
};
class AppInstallEvent : public CloudServiceEvent
{
public:
    explicit AppInstallEvent(const char* eventName = "appInstall") : CloudServiceEvent(eventName, 1) {}
    void WriteFields(JsonTransferWriter& writer) const override;
    CoreString engineVersion;
    CoreString appVersion;
};
class AppUpdateEvent : public AppInstallEvent
{
public:
    AppUpdateEvent() : AppInstallEvent("appUpdate") {}
};
class AppRunningEvent : public CloudServiceEvent
{
public:
    AppRunningEvent() : CloudServiceEvent("appRunning", 0) {}
    void WriteFields(JsonTransferWriter& writer) const override;
    uint32_t duration = 0, focusDuration = 0, playDuration = 0, userDuration = 0;
    int32_t localTimeOffset = 0;
};
// Milliseconds to add to local time to reach UTC (negative east of Greenwich).
int32_t LocalTimeOffsetMilliseconds();
// The graphics members of deviceInfo (and bits 24 and 25 of its "flags") from the capability record and
// the device's renderer type (0 without a device). The record holds no device or vendor id: both stay 0.
struct DeviceGraphicsInfo
{
    int32_t deviceId = 0, vendorId = 0;
    CoreString name, vendor, version, driver;
    uint32_t shaderLevel = 0, api = 0, textureBits = 1, renderTargetBits = 1, flags = 0, infoFlags = 0;
    int32_t maxTextureSize = 0;
    uint32_t copyTextureSupport = 0;
    int32_t maxCubemapSize = 0, renderTargetCount = 0;
    uint32_t videoMemoryMB = 0;
};
DeviceGraphicsInfo DeviceGraphicsInfoFromCaps(const GraphicsCaps& caps, int32_t renderer);
// The version text without the driver text and the character before it, when the driver text starts at
// position 2 or later.
CoreString GraphicsVersionWithoutDriver(const CoreString& version, const CoreString& driver);
// "store", "dev_release", "adhoc", "enterprise", "editor" for install modes 1-5, else empty.
const char* InstallModeText(int32_t mode);
// The device description's change hash over the six texts it is made of.
uint32_t DeviceInfoHash(const char* osVersion, const char* appVersion, const char* engineVersion, bool debug,
    const char* vrName, const char* vrModel);
} // namespace Connect
} // namespace OrvixEngine
