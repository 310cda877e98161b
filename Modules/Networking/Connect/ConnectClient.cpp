/*
 * Drives the analytics client from session callbacks through a state machine: started, requesting
 * configuration, running, paused, stopped. Session changes and ApplyConfig ask RequestState for a
 * state, and the On... handlers do the work through the service handler. The configuration is read
 * from its cached copy first, then downloaded and read again; the registry passes its sections to
 * listeners, and applying it lets the client run or pauses it. Events are serialised when
 * submitted and go to the handler or wait in m_PendingEvents. m_ConfigLock guards the
 * configuration, m_PendingLock the waiting events.
 */
#include "Modules/Networking/Connect/ConnectClient.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <xxhash.h>

#include "Modules/Networking/Connect/AdvertisingId.h"
#include "Modules/Networking/Connect/ConfigReading.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Modules/Networking/Connect/ConnectSettings.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Host/Platform/MotionManager.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/PlatformConstants.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/TouchInput.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Serialization/Json/JsonDocument.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace OrvixEngine
{
namespace Connect
{
using namespace CloudWebService;

namespace
{
// Set once the client is built and cleared before it is deleted, so the update step and the queued
// callback, which test it, do nothing while the constructor or destructor runs.
OrvixConnectClient* g_Client = nullptr;
// Nothing is ever aimed off this machine unless the build's settings say so.
const char* const kDefaultEventsEndPoint = "https://127.0.0.1/v1/events";
const char* const kDefaultNewEventsEndPoint = "https://127.0.0.1/v1/events";
const char* const kDefaultConfigUrl = "https://127.0.0.1";
// The player preference that holds the stored values when there is no persistent data folder for
// the "values" file.
const char* const kValuesPreference = "orvix.analytics_values";
constexpr uint32_t kDeviceHashSeed = 0x8F37154B;
// Counts the entries looked at, zeros included, not the entries kept.
constexpr size_t kListReadLimit = 20;

// The service knows projects and builds by the 128-bit hash text: each word in order, lowest digit first.
CoreString GuidText(const OrvixGUID& guid)
{
    const Hash128Words words = {{guid.data[0], guid.data[1], guid.data[2], guid.data[3]}};
    return Hash128ToString(words);
}

CoreString CompactJson(const JsonTransferWriter& writer)
{
    CoreString out;
    writer.WriteDocument(out, false);
    return out;
}

// A list of seconds: of the first 20 entries, the non-zero ones replace the list; none keeps it.
void ReadSecondsList(JsonTransferReader& reader, const char* name, std::vector<uint32_t>& list)
{
    JsonTransferReader::Scope scope;
    if (!reader.EnterMember(name, "vector", 0, scope))
        return;
    if (reader.CurrentKind() == JsonTransferReader::kArray)
    {
        // Given 0 and then 1 to 20, the list becomes 1 to 19: the zero uses up one of the twenty
        // places.
        dynamic_array<uint32_t> received(kMemCloudService);
        reader.TransferSTLStyleArray(received);
        std::vector<uint32_t> kept;
        for (size_t i = 0; i < received.size() && i < kListReadLimit; ++i)
            if (received[i] != 0)
                kept.push_back(received[i]);
        // A received list without a usable entry changes nothing, so the configuration cannot
        // empty a list that had entries.
        if (!kept.empty())
            list = kept;
    }
    reader.LeaveMember(scope);
}

// A missing member, or one that is neither number nor text, leaves the value as it was, so the
// defaults hold until the configuration gives something usable.
void ReadUnsigned(JsonTransferReader& reader, const char* name, uint32_t& value)
{
    ReadUnsignedMember(reader, name, value, false);
}
} // namespace

// --- Header ----------------------------------------------------------------------------------------------

void ConnectHeader::WriteHeader(JsonTransferWriter& writer) const
{
    // The first six members are written even when empty. Those below are left out when they have
    // nothing to tell, so a header without debug_device comes from a build that is not a
    // development build.
    writer.TransferString(appid, "appid");
    writer.TransferString(userid, "userid");
    writer.TransferInt64(sessionid, "sessionid");
    writer.TransferString(platform, "platform");
    writer.TransferUInt32(platformid, "platformid");
    writer.TransferString(sdk_ver, "sdk_ver");
    if (debug_device)
        writer.TransferBool(true, "debug_device");
    if (!localprojectid.empty())
        writer.TransferString(localprojectid, "localprojectid");
    if (!build_guid.empty())
        writer.TransferString(build_guid, "build_guid");
    if (!deviceid.empty())
        writer.TransferString(deviceid, "deviceid");
}

CoreString ConnectHeader::HeaderToJson() const
{
    // The members stand at the top level here; OnRunning gives this form to the producer.
    JsonTransferWriter writer(kNoTransferInstructionFlags);
    WriteHeader(writer);
    return CompactJson(writer);
}

// The same members inside one named object: the name "common" gives {"common":{"appid":...}},
// which is the body of the configuration request.
CoreString ConnectHeader::WrapHeader(const char* name) const
{
    JsonTransferWriter writer(kNoTransferInstructionFlags);
    if (writer.BeginValue(name, 0))
    {
        WriteHeader(writer);
        writer.EndValue();
    }
    return CompactJson(writer);
}

// --- Configuration ---------------------------------------------------------------------------------------

ConnectConfig::ConnectConfig() : eventsEndPoint(kDefaultEventsEndPoint), eventsNewEndPoint(kDefaultNewEventsEndPoint), configUrl(kDefaultConfigUrl) {}

// The reader must stand at the document's root, because "connect" is entered here and not by the
// registry. A group that is missing or is not an object is skipped with everything below it, and
// its current values stay. ReadConnectSection calls this with m_ConfigLock held.
void ConnectConfig::Read(JsonTransferReader& reader)
{
    WithObjectMember(reader, "connect", [&] {
        reader.Transfer(enabled, "enabled");
        reader.Transfer(eventsEndPoint, "events_end_point");
        reader.Transfer(eventsNewEndPoint, "events_new_end_point");
        reader.Transfer(protocolVersion, "protocol_version");
        ReadSecondsList(reader, "app_running_timeout_in_sec", appRunningTimeoutInSec);
        WithObjectMember(reader, "session", [&] {
            // Read into a local first, so that a received 0 keeps the current timeout instead of
            // replacing it.
            int32_t resume = 0;
            reader.Transfer(resume, "resume_timeout_in_sec");
            if (resume != 0)
                session.resumeTimeoutInSec = resume;
            ReadSecondsList(reader, "dispatch_retry_in_sec", session.dispatchRetryInSec);
            WithObjectMember(reader, "grouping", [&] {
                GroupingConfig& g = session.grouping;
                ReadUnsigned(reader, "max_num_in_queue", g.maxNumInQueue);
                ReadUnsigned(reader, "max_num_in_group", g.maxNumInGroup);
                ReadUnsigned(reader, "min_wait_num_in_group", g.minWaitNumInGroup);
                ReadUnsigned(reader, "max_timeout_in_sec", g.maxTimeoutInSec);
                ReadUnsigned(reader, "archived_session_expiry_time_in_sec", g.archivedSessionExpiryTimeInSec);
                ReadUnsigned(reader, "max_continuous_request", g.maxContinuousRequest);
                ReadUnsigned(reader, "max_continuous_request_timeout_in_sec", g.maxContinuousRequestTimeoutInSec);
            });
        });
    });
}

void ConfigListenerRegistry::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order lets the deleting thread see what the other holders wrote before
    // they let go.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        ConfigListenerRegistry* self = this;
        OrvixDelete(self, kMemCloudService);
    }
}

// A name not seen before gets an empty section.
ConfigListenerArray& ConfigListenerRegistry::GetListenerArray(const char* name)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sections[name];
}

// Deliver holds this same lock while it calls the listeners, and the lock is not recursive: a
// callback that registers or unregisters here would block for good.
bool ConfigListenerRegistry::RegisterListener(const char* name, ConfigListenerArray::CallbackWithUserData function, void* userData)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sections[name].Register(function, userData);
}

// Waits for a delivery under way on another thread, so by the time this returns that delivery no
// longer uses userData.
void ConfigListenerRegistry::UnregisterListener(const char* name, ConfigListenerArray::CallbackWithUserData function, void* userData)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Sections[name].Unregister(function, userData);
}

// Parses the text once and calls the listeners of those registered sections that the document
// contains. A section missing from it is not announced, so its listeners keep what they had, and
// text that cannot be parsed changes nothing.
void ConfigListenerRegistry::Deliver(const CoreString& content)
{
    JsonTransferReader reader;
    if (reader.InitDocument(content.c_str(), kNoTransferInstructionFlags) != 0 || reader.CurrentKind() != JsonTransferReader::kObject)
    {
        ErrorString("The analytics configuration is not a JSON object; the current values stay.");
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Points at the caller's string, so it is set for the length of the loop and no longer.
    // ReadPrefsSection asks for the delivered text during that time.
    m_Delivering = &content;
    for (auto& section : m_Sections)
        if (reader.HasMemberInCurrent(section.first.c_str()))
            section.second.Invoke(section.first.c_str(), reader);
    m_Delivering = nullptr;
}

// --- Persistent values -----------------------------------------------------------------------------------

void BasePersistentValues::Read(JsonTransferReader& reader)
{
    // The member names here and in Write must stay the same pair by pair, or a value stored by an
    // earlier run is not found again.
    reader.Transfer(configEtag, "config_etag");
    ReadUnsigned(reader, "app_info_hash", appInfoHash);
    reader.Transfer(appInstalled, "app_installed");
    reader.Transfer(engineVersion, "engine_ver");
    reader.Transfer(appVersion, "app_ver");
}

void BasePersistentValues::Write(JsonTransferWriter& writer) const
{
    writer.TransferString(configEtag, "config_etag");
    writer.TransferUInt32(appInfoHash, "app_info_hash");
    writer.TransferBool(appInstalled, "app_installed");
    writer.TransferString(engineVersion, "engine_ver");
    writer.TransferString(appVersion, "app_ver");
}

void PersistentValues::Read(JsonTransferReader& reader)
{
    BasePersistentValues::Read(reader);
    reader.Transfer(customEventTime, "custom_event_time");
    ReadUnsigned(reader, "custom_event_count", customEventCount);
}

void PersistentValues::Write(JsonTransferWriter& writer) const
{
    BasePersistentValues::Write(writer);
    writer.TransferInt64(static_cast<int64_t>(customEventTime), "custom_event_time");
    writer.TransferUInt32(customEventCount, "custom_event_count");
}

// --- Events ----------------------------------------------------------------------------------------------

void AppInstallEvent::WriteFields(JsonTransferWriter& writer) const
{
    CloudServiceEvent::WriteFields(writer);
    // An empty version leaves its member out instead of sending empty text.
    if (!engineVersion.empty())
        writer.TransferString(engineVersion, "orvix_ver");
    if (!appVersion.empty())
        writer.TransferString(appVersion, "app_ver");
}

void AppRunningEvent::WriteFields(JsonTransferWriter& writer) const
{
    CloudServiceEvent::WriteFields(writer);
    writer.TransferUInt32(duration, "duration");
    // The total duration is written even when it is 0, the three partial ones when they are not,
    // so a part missing from the event was 0.
    if (focusDuration != 0)
        writer.TransferUInt32(focusDuration, "focus_duration");
    if (playDuration != 0)
        writer.TransferUInt32(playDuration, "play_duration");
    if (userDuration != 0)
        writer.TransferUInt32(userDuration, "user_duration");
    writer.TransferInt32(localTimeOffset, "local_time_offset");
}

// Both sets of fields are turned back into a time as if they were local, so the result is UTC
// minus local time. A zone two hours ahead of UTC gives -7200000, one five hours behind gives
// 18000000.
int32_t LocalTimeOffsetMilliseconds()
{
    const time_t now = time(nullptr);
    tm local{};
    tm utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    // Read as standard time, the UTC fields would leave the offset an hour short all summer.
    utc.tm_isdst = local.tm_isdst;
    return static_cast<int32_t>((mktime(&utc) - mktime(&local)) * 1000);
}

// The texts are joined in this order without separators: system "17", application "1.2", engine
// "9", a debug build and no headset give "171.291". The hash is compared with one stored by an
// earlier run, so another order, a further part or another seed makes an unchanged device send its
// description again.
uint32_t DeviceInfoHash(const char* osVersion, const char* appVersion, const char* engineVersion, bool debug,
    const char* vrName, const char* vrModel)
{
    CoreString text(osVersion);
    text.append(appVersion);
    text.append(engineVersion);
    text.append(debug ? "1" : "0");
    text.append(vrName);
    text.append(vrModel);
    return XXH32(text.c_str(), text.size(), kDeviceHashSeed);
}

// Cuts the driver's text and the one character before it out of the version: "V 3 D7 b" with
// driver "D7", found at 4, becomes "V 3" followed by " b". A version that does not contain the
// driver comes back unchanged.
CoreString GraphicsVersionWithoutDriver(const CoreString& version, const CoreString& driver)
{
    const std::string_view text = version.view();
    // An empty driver is ruled out first, because find would report it at 0.
    const size_t at = driver.empty() ? std::string_view::npos : text.find(driver.view());
    // With the driver at 0 or 1 there is no text ahead of the separator, and at 0 the subtraction
    // below would wrap round.
    if (at == std::string_view::npos || at < 2)
        return version;
    CoreString cut(text.substr(0, at - 1));
    const std::string_view rest = text.substr(at + driver.size());
    cut.append(rest.data(), rest.size());
    return cut;
}

namespace
{
// Texture formats behind bits 1-9 of "gfx_tex"; render-target formats 0-7 give bits 1-8 of "gfx_rt".
const TextureFormat kReportedTextureFormats[] = {kTexFormatDXT1, kTexFormatDXT5, kTexFormatPVRTC4RGBA, kTexFormatETC,
    kTexFormatETC2RGBA8, kTexFormatASTC4X4, kTexFormatRGBAHalf, kTexFormatRGBAFloat, kTexFormatBC7};
// The loop that sets the bits counts to 9 by itself, so a format added to the table without
// changing that loop must not compile.
static_assert(sizeof(kReportedTextureFormats) / sizeof(kReportedTextureFormats[0]) == 9, "nine texture-format bits");
constexpr int32_t kReportedRenderTargetFormats = 8;
}

DeviceGraphicsInfo DeviceGraphicsInfoFromCaps(const GraphicsCaps& caps, int32_t renderer)
{
    DeviceGraphicsInfo g;
    g.name = caps.rendererText;
    g.vendor = caps.vendorText;
    g.version = GraphicsVersionWithoutDriver(caps.versionText, caps.driverText);
    g.driver = caps.driverText;
    g.shaderLevel = static_cast<uint32_t>(ShaderLevelFromCapabilities(caps.shaderFeatureBits));
    g.api = static_cast<uint32_t>(renderer);
    // Bit 0 is set whatever the device supports. Support for DXT5 (entry 1) and ASTC4X4 (entry 5)
    // alone gives 1 + 4 + 64 = 69.
    g.textureBits = 1;
    for (uint32_t i = 0; i < 9; ++i)
        if (caps.textureFormatSupport[kReportedTextureFormats[i]])
            g.textureBits |= 1u << (i + 1);
    g.renderTargetBits = 1;
    for (int32_t i = 0; i < kReportedRenderTargetFormats; ++i)
        if (caps.renderTextureFormatSupport[i])
            g.renderTargetBits |= 1u << (i + 1);
    // The position in this list is the bit in "gfx_flags": anisotropic filtering is bit 0, MSAA
    // bit 1, memoryless render targets bit 14. A new entry belongs at the end, or those after it
    // change their bits.
    const bool general[] = {caps.hasAnisotropicFiltering != 0, caps.hasMSAA != 0, caps.has3DTextures != 0, caps.hasSRGB != 0,
        caps.hasDepthTextures != 0, caps.hasShadowSamplers != 0, caps.hasBlendMinMax != 0, caps.hasTimerQuery != 0,
        (caps.shaderFeatureBits & (1u << 14)) != 0, caps.npotSupport == 2, caps.hasStereo != 0, caps.hasSparseTextures != 0,
        caps.hasLinearRendering != 0, caps.hasDeferredShading != 0, caps.hasMemorylessRenderTargets != 0};
    for (uint32_t i = 0; i < sizeof(general) / sizeof(general[0]); ++i)
        if (general[i])
            g.flags |= 1u << i;
    // These two end up in the device's "flags", not in "gfx_flags". Bits 24 and 25 keep clear of
    // bits 6, 11, 30 and 31, which CheckDeviceInfo sets for the same member.
    g.infoFlags = (caps.hasMSAA ? 1u << 24 : 0u) | (caps.hasLinearRendering ? 1u << 25 : 0u);
    g.maxTextureSize = caps.maxTextureSize;
    g.copyTextureSupport = static_cast<uint32_t>(caps.copyTextureMask);
    g.maxCubemapSize = caps.maxCubeMapSize;
    g.renderTargetCount = caps.simultaneousRenderTargets;
    // A negative amount would otherwise turn into a huge unsigned one.
    g.videoMemoryMB = caps.videoMemoryMB > 0 ? static_cast<uint32_t>(caps.videoMemoryMB) : 0u;
    return g;
}

// Mode 3 gives "adhoc"; 0 and whatever lies outside 1 to 5 give the empty text, never null.
const char* InstallModeText(int32_t mode)
{
    static const char* const kTexts[] = {"", "store", "dev_release", "adhoc", "enterprise", "editor"};
    return mode >= 1 && mode <= 5 ? kTexts[mode] : "";
}

namespace
{
void WriteStringList(JsonTransferWriter& writer, const std::vector<CoreString>& list, const char* name)
{
    // An empty list leaves the member out altogether. When BeginValue refuses, EndValue must be
    // skipped too, as there is no open value to end.
    if (list.empty() || !writer.BeginValue(name, 0))
        return;
    writer.MakeCurrentArray();
    for (const CoreString& text : list)
        writer.TransferString(text, "data");
    writer.EndValue();
}

// One event type with two shapes. CheckDeviceInfo fills the full description; SubmitAdsInfo sets
// adsVariant and the two advertising members, and writing then stops after those, so the
// identifier does not travel with the device's description.
class DeviceInfoEvent : public CloudServiceEvent
{
public:
    DeviceInfoEvent() : CloudServiceEvent("deviceInfo", 2) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        if (adsVariant)
        {
            writer.TransferString(adsId, "adsid");
            writer.TransferBool(adsTracking, "ads_tracking");
            return;
        }
        writer.TransferString(osVersion, "os_ver");
        writer.TransferString(appVersion, "app_ver");
        writer.TransferBool(debugBuild, "debug_build");
        if (!vrDeviceName.empty())
            writer.TransferString(vrDeviceName, "vr_device_name");
        if (!vrDeviceModel.empty())
            writer.TransferString(vrDeviceModel, "vr_device_model");
        WriteStringList(writer, vrDevices, "vr_devices");
        WriteStringList(writer, buildTags, "build_tags");
        writer.TransferBool(arPluginLoaded, "ar_plugin_loaded");
        writer.TransferUInt32(hash, "device_info_hash");
        writer.TransferString("iPhonePlayer", "make");
        writer.TransferString(model, "model");
        writer.TransferString(deviceName, "device_name");
        writer.TransferString(cpu, "cpu");
        writer.TransferUInt32(cpuCount, "cpu_count");
        writer.TransferUInt32(cpuFrequency, "cpu_freq");
        writer.TransferUInt32(ram, "ram");
        writer.TransferUInt32(gfx.videoMemoryMB, "vram");
        writer.TransferString(screen, "screen");
        writer.TransferUInt32(dpi, "dpi");
        writer.TransferString(lang, "lang");
        writer.TransferUInt32(sensors, "sensors");
        writer.TransferUInt32(flags | gfx.infoFlags, "flags");
        writer.TransferString(appName, "app_name");
        writer.TransferString(installMode, "app_install_mode");
        writer.TransferString(installStore, "app_install_store");
        writer.TransferString(appBuildVersion, "app_build_ver");
        writer.TransferInt32(gfx.deviceId, "gfx_device_id");
        writer.TransferInt32(gfx.vendorId, "gfx_device_vendor_id");
        writer.TransferString(gfx.name, "gfx_name");
        writer.TransferString(gfx.vendor, "gfx_vendor");
        writer.TransferString(gfx.version, "gfx_ver");
        writer.TransferString(gfx.driver, "gfx_driver");
        writer.TransferUInt32(gfx.shaderLevel, "gfx_shader");
        writer.TransferUInt32(gfx.api, "gfx_api");
        writer.TransferUInt32(gfx.textureBits, "gfx_tex");
        writer.TransferUInt32(gfx.renderTargetBits, "gfx_rt");
        writer.TransferUInt32(gfx.flags, "gfx_flags");
        writer.TransferInt32(gfx.maxTextureSize, "max_texture_size");
        writer.TransferUInt32(gfx.copyTextureSupport, "copy_texture_support");
        writer.TransferInt32(gfx.maxCubemapSize, "max_cubemap_size");
        writer.TransferInt32(gfx.renderTargetCount, "render_target_count");
    }

    // The engine version only feeds the change hash and the update decision; it is not written.
    CoreString osVersion, appVersion, engineVersion;
    bool debugBuild = false;
    uint32_t hash = 0;
    CoreString vrDeviceName, vrDeviceModel;
    std::vector<CoreString> vrDevices, buildTags;
    CoreString model, deviceName, cpu;
    uint32_t cpuCount = 0, cpuFrequency = 0, ram = 0;
    CoreString screen;
    uint32_t dpi = 0;
    CoreString lang;
    uint32_t sensors = 0, flags = 0;
    CoreString appName, installMode, installStore, appBuildVersion;
    bool arPluginLoaded = false;
    DeviceGraphicsInfo gfx;
    // The advertising variant writes only these two.
    CoreString adsId;
    bool adsTracking = false;
    bool adsVariant = false;
};

void WritePoint(JsonTransferWriter& writer, const Vector3f& v, const char* name)
{
    StoredVector3f stored = {v.x, v.y, v.z};
    writer.Transfer(stored, name);
}

void WritePoints(JsonTransferWriter& writer, const std::vector<Vector3f>& points, const char* name)
{
    if (points.empty() || !writer.BeginValue(name, 0))
        return;
    writer.MakeCurrentArray();
    for (const Vector3f& p : points)
        WritePoint(writer, p, "data");
    writer.EndValue();
}

bool IsZero(const Vector3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Describes the headset with the members that have a value: empty texts, zero numbers, zero
// dimensions and empty point lists are left out. The aspect ratio marks its absence with a
// negative number instead, so a ratio of 0 is written.
class XRDeviceInfoEvent : public CloudServiceEvent
{
public:
    XRDeviceInfoEvent() : CloudServiceEvent("xrDeviceInfo", 2) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        if (!deviceName.empty())
            writer.TransferString(deviceName, "xr_device_name");
        if (!deviceModel.empty())
            writer.TransferString(deviceModel, "xr_device_model");
        if (refreshRate != 0.0f)
            writer.TransferFloat(refreshRate, "vr_refresh_rate");
        if (!IsZero(playAreaDimension))
            WritePoint(writer, playAreaDimension, "vr_play_area_dimension");
        if (!IsZero(trackedAreaDimension))
            WritePoint(writer, trackedAreaDimension, "vr_tracked_area_dimension");
        WritePoints(writer, playAreaGeometry, "vr_play_area_geometry");
        WritePoints(writer, trackedAreaGeometry, "vr_tracked_area_geometry");
        if (renderScale != 0.0f)
            writer.TransferFloat(renderScale, "vr_render_scale");
        if (aspectRatio >= 0.0f)
            writer.TransferFloat(aspectRatio, "vr_aspectratio");
        if (fieldOfView != 0.0f)
            writer.TransferFloat(fieldOfView, "vr_field_of_view");
    }

    CoreString deviceName, deviceModel;
    float refreshRate = 0.0f, fieldOfView = 0.0f;
    Vector3f playAreaDimension, trackedAreaDimension;
    std::vector<Vector3f> playAreaGeometry, trackedAreaGeometry;
    float renderScale = 0.0f;
    float aspectRatio = -1.0f;
};

// One change of the VR device's state: a single member, then the time stamp.
class DeviceStatusEvent : public CloudServiceEvent
{
public:
    enum Kind
    {
        kUserPresence,
        kAspectRatio,
        kActiveControllers,
    };
    explicit DeviceStatusEvent(Kind k) : CloudServiceEvent("deviceStatus", 0), kind(k) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        if (kind == kUserPresence)
            writer.TransferInt32(userPresence, "vr_user_presence");
        else if (kind == kAspectRatio)
            writer.TransferFloat(aspectRatio, "vr_aspect_ratio");
        else if (writer.BeginValue("vr_active_controllers", 0))
        {
            // Made an array before the loop, so that having no controllers is sent as an empty
            // array. The lists in the device information are left out in that case.
            writer.MakeCurrentArray();
            for (const std::string& name : controllers)
                writer.TransferString(name.c_str(), "data");
            writer.EndValue();
        }
        CloudServiceEvent::WriteFields(writer);
    }

    Kind kind;
    int32_t userPresence = 0;
    float aspectRatio = 0.0f;
    std::vector<std::string> controllers;
};

bool IsDevelopmentBuild()
{
    const BuildSettings* build = GetBuildSettingsPtr();
    return build != nullptr && build->isDebugBuild;
}

} // namespace

// --- Client ----------------------------------------------------------------------------------------------

namespace
{
void SessionCallback(void* self, int32_t state, uint64_t sessionId, uint64_t)
{
    static_cast<OrvixConnectClient*>(self)->OnSessionStateChanged(state, sessionId);
}

void AnalyticsUpdateStep()
{
    // The client's constructor registers this step before g_Client is set, and its destructor
    // clears it after g_Client is null again.
    if (g_Client != nullptr)
        g_Client->Update();
}
} // namespace

BaseOrvixConnectClient::BaseOrvixConnectClient() : m_ConfigListeners(OrvixNew<ConfigListenerRegistry>(kMemCloudService)) {}

BaseOrvixConnectClient::~BaseOrvixConnectClient()
{
    // A handler never started still holds this client's reference.
    if (m_Handler != nullptr)
    {
        m_Handler->SetListener(nullptr);
        m_Handler->Release();
        m_Handler = nullptr;
    }
    // Events that were still waiting go with the client; the records are counted, so the reference
    // held by the list is given back for each of them.
    for (CloudEventRecord* record : m_PendingEvents)
        record->Release();
    m_PendingEvents.clear();
    m_ConfigListeners->Release();
}

OrvixConnectClient::OrvixConnectClient()
{
    m_EventTypePrefix = "analytics";
    // The base class loads and saves through this pointer, so the stored text also carries the
    // custom event members that PersistentValues adds.
    m_Values = &m_PersistentValues;
    GetSessionStateCallbacks().Register(&SessionCallback, this);
    SetPlayerLoopStep(kPlayerLoopAnalyticsUpdate, &AnalyticsUpdateStep);
    // Set before registering, because ReadPrefsSection takes the delivered text through this
    // pointer.
    m_RemoteSettings.registry = m_ConfigListeners;
    m_RemoteSettings.registered = m_ConfigListeners->RegisterListener("prefs", &RemoteSettingsStore::ReadPrefsSection, &m_RemoteSettings);
    m_HooksRegistered = true;
    SetConnectInterface(this);
}

OrvixConnectClient::~OrvixConnectClient()
{
    SetConnectInterface(nullptr);
    if (m_HooksRegistered)
    {
        GetSessionStateCallbacks().Unregister(&SessionCallback, this);
        ClearPlayerLoopStep(kPlayerLoopAnalyticsUpdate);
        // The base destructor releases the registry later, when m_RemoteSettings is already gone;
        // a listener left behind would point at a destroyed store.
        if (m_RemoteSettings.registered)
            m_ConfigListeners->UnregisterListener("prefs", &RemoteSettingsStore::ReadPrefsSection, &m_RemoteSettings);
        m_RemoteSettings.registered = false;
        m_HooksRegistered = false;
    }
    // After the runtime's clean-up the provider and its waiting list are gone already.
    if (AdvertisingIdProvider* provider = GetAdvertisingIdProvider(); m_AdsListenerRegistered && provider)
        provider->UnregisterListener(this);
    // This has to happen before the base destructor runs: stopping submits events through virtual
    // methods, and from there they would no longer reach this class.
    Shutdown();
}

// Keeps the count that SubmitEvent looks at: while it is 0, events are dropped. Removing at 0 does
// nothing, so a removal too many cannot cancel out a user added later.
void OrvixConnectClient::AddUser(bool add)
{
    if (add)
        m_UserCount.fetch_add(1, std::memory_order_relaxed);
    else
    {
        int32_t count = m_UserCount.load(std::memory_order_relaxed);
        // A failed exchange loads the present count into count, so the test for more than 0 is
        // repeated against the new value before the next try.
        while (count > 0 && !m_UserCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed))
        {
        }
    }
}

// Collects the identifiers and starts the client. It gives up without settings, and in batch mode
// unless test mode is on. Test mode can also replace the addresses for configuration and events.
bool OrvixConnectClient::Initialise()
{
    OrvixConnectSettings* settings = GetConnectSettings();
    if (settings == nullptr)
        return false;
    RegisterVRCallbacks();
    int32_t mode = -1;
    if (settings->m_TestMode)
    {
        if (!settings->m_TestConfigUrl.empty())
            m_ConfigUrlOverride = settings->m_TestConfigUrl;
        if (!settings->m_TestEventUrl.empty())
            m_EventsUrlOverride = m_NewEventsUrlOverride = settings->m_TestEventUrl;
        mode = settings->m_TestInitMode;
    }
    else if (GetCommandLineFlagBatchMode())
        return false;
    // The values 0, 1 and 2 pass; 3 becomes 0, and so does the -1 that stands here outside test
    // mode.
    m_TestInitMode = mode >= 0 && mode < 3 ? mode : 0;
    const PlayerSettings* player = GetPlayerSettingsPtr();
    m_CloudProjectId = player ? player->cloudProjectId : CoreString();
    m_LocalProjectId = player ? GuidText(player->productGUID) : CoreString();
    // Without a cloud project the application is known by "local." and the product's hash text.
    m_AppId = !m_CloudProjectId.empty() ? m_CloudProjectId : FormatString("local.%s", m_LocalProjectId.c_str());
    RequestState(kConnectStarted);
    return true;
}

// Moves towards target as far as the present state allows and runs the handler of the state
// chosen. True means that a transition was carried out, perhaps to another state than the one
// asked for; false means that nothing changed.
bool BaseOrvixConnectClient::RequestState(ConnectState target)
{
    // A handler runs to its end before another state can be asked for. A request made from inside
    // one is refused and not remembered.
    if (m_InTransition)
        return false;
    const ConnectState current = GetState();
    // Running is reached in steps. From started it becomes requesting the configuration; from
    // there it becomes running, or paused when the configuration disables the client. A paused
    // client goes straight back to running if a configuration was applied and the session is the
    // same, else it requests one again. From none or stopped, a start is the one request accepted.
    ConnectState effective = target;
    if (target == current)
        return false;
    if (current == kConnectNone || current == kConnectStopped)
    {
        if (target != kConnectStarted)
            return false;
    }
    else if (current == kConnectStarted && target == kConnectPaused)
        return false;
    else if (current == kConnectStarted && target == kConnectRunning)
        effective = kConnectRequestingConfig;
    else if (current == kConnectRequestingConfig && target == kConnectRunning)
        effective = m_ConfigEnabled ? kConnectRunning : kConnectPaused;
    else if (current == kConnectPaused && target == kConnectRunning)
        effective = m_ConfigReceived.load() && !m_SessionChanged ? kConnectRunning : kConnectRequestingConfig;
    m_InTransition = true;
    switch (effective)
    {
        case kConnectStarted: OnStarted(); break;
        case kConnectRequestingConfig: OnRequestingConfig(); break;
        case kConnectRunning: OnRunning(); break;
        case kConnectPaused: OnPaused(); break;
        case kConnectStopped: OnStopped(); break;
        default: break;
    }
    m_InTransition = false;
    return true;
}

void OrvixConnectClient::OnStarted()
{
    m_Header.deviceid = EngineDeviceUniqueIdentifier();
    const BuildSettings* build = GetBuildSettingsPtr();
    m_Header.build_guid = build ? GuidText(build->m_BuildGUID) : CoreString();
    BaseOrvixConnectClient::OnStarted();
}

// Null without a manager. The client then carries on without a handler, and its events wait in
// m_PendingEvents.
CloudServiceHandler* OrvixConnectClient::CreateServiceHandler()
{
    CloudWebServicesManager* manager = GetCloudWebServicesManager();
    return manager ? manager->GetOrCreateHandler(kCloudServiceAnalytics) : nullptr;
}

void BaseOrvixConnectClient::OnStarted()
{
    SetState(kConnectStarted);
    // A client started again must apply a configuration anew before it may go from paused straight
    // to running.
    m_ConfigReceived = false;
    m_Header.appid = m_AppId;
    m_Header.sdk_ver = FormatString("u%s", GetEngineVersion());
    m_Header.platform = GetRuntimePlatformName();
    m_Header.platformid = static_cast<uint32_t>(GetRuntimePlatform());
    m_Header.localprojectid = m_LocalProjectId;
    m_Header.debug_device = IsDevelopmentBuild();
    OrvixConnectService* service = GetConnectService();
    m_Header.userid = service && GetConnectSettings() ? service->GetCloudUserId() : CoreString();
    // Decides for both SaveValues and LoadValues whether the values live in the handler's "values"
    // file or in the player preferences.
    m_PersistentPathAvailable = !GetPersistentDataPath().empty();
    if (m_Handler == nullptr)
    {
        // Shutdown lets the handler go, so a later start comes through here again. The reference
        // taken here is given back in Shutdown or, failing that, in the destructor.
        m_Handler = CreateServiceHandler();
        if (m_Handler != nullptr)
            m_Handler->AddRef();
    }
    // The flag keeps a repeated start from registering the same listener twice; Shutdown clears it
    // together with the registration.
    if (!m_ConnectListenerRegistered)
    {
        m_ConfigListeners->RegisterListener("connect", &ReadConnectSection, this);
        m_ConnectListenerRegistered = true;
    }
    if (m_Handler != nullptr)
    {
        m_Handler->Initialize(m_AppId.c_str(), m_TestInitMode);
        m_Handler->SetListener(this);
    }
}

void BaseOrvixConnectClient::OnRequestingConfig()
{
    const ConnectState previous = GetState();
    SetState(kConnectRequestingConfig);
    if (previous == kConnectPaused && !m_ConfigReceived.load())
        return;
    m_ConfigReceived = false;
    // The first request begins with the copy on disk, and OnConfigRead sends the web request once
    // that was read. Later requests go straight to the web.
    if (m_CachedConfigLoaded.load())
        SendConfigRequest();
    else if (m_Handler != nullptr)
        m_Handler->ReadFileAsync("config");
}

void BaseOrvixConnectClient::SendConfigRequest()
{
    if (m_Handler == nullptr)
        return;
    CoreString url;
    {
        // The address is copied under the lock, since a delivery may change it meanwhile, and the
        // download is started after the lock is released. An address set by test mode wins over
        // the configured one.
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        url = !m_ConfigUrlOverride.empty() ? m_ConfigUrlOverride : m_Config.configUrl;
    }
    const std::vector<std::pair<CoreString, CoreString>> headers = {
        {CoreString("Accept"), CoreString("*/*")}, {CoreString("Content-Type"), CoreString("application/json")}};
    m_Handler->DownloadFile("config", url.c_str(), headers, m_Header.WrapHeader("common"));
}

// The download is not parsed here. The file is read back, so that cached and fresh configurations
// both go through OnConfigRead. The last two arguments are ignored: the file is read whatever they
// say.
void BaseOrvixConnectClient::OnConfigDownloaded(const CoreString& fileName, const CoreString& etag, bool, int32_t)
{
    if (GetState() == kConnectStopped)
        return;
    // An answer without an etag keeps the one known before. A new one reaches storage with the
    // next SaveValues.
    if (!etag.empty())
        m_Values->configEtag = etag;
    if (m_Handler != nullptr)
        m_Handler->ReadFileAsync(fileName.c_str());
}

// Receives the cached copy first and the downloaded file later, told apart by
// m_CachedConfigLoaded. A failed read delivers nothing, so a first run without a cached copy goes
// on with the default configuration.
void BaseOrvixConnectClient::OnConfigRead(const CoreString&, const CoreString& content, bool ok)
{
    if (GetState() == kConnectStopped)
        return;
    if (ok)
        m_ConfigListeners->Deliver(content);
    // exchange returns the old value, so exactly one call takes this branch even if two arrive
    // together. The stored values are loaded before the request goes out, because OnRunning needs
    // them to decide about install and update events.
    if (!m_CachedConfigLoaded.exchange(true))
    {
        LoadValues();
        SendConfigRequest();
        return;
    }
    m_ConfigDownloaded = true;
    // The sections were delivered above; what follows from them, including the change of state, is
    // left to a callback queued for the main thread.
    if (GetState() == kConnectRequestingConfig)
        BackgroundWorkerEnqueueCallback(&ApplyConfigCallback, this);
}

// self is compared but not dereferenced, since it may point at a deleted client. The cast comes
// first because a base pointer was queued, and the base part need not have the same address as the
// whole client.
void BaseOrvixConnectClient::ApplyConfigCallback(void* self)
{
    // The client may have gone while the callback waited.
    if (g_Client != nullptr && static_cast<BaseOrvixConnectClient*>(g_Client) == self)
        g_Client->ApplyConfig();
}

// Turns the delivered configuration into the client's working values and lets a waiting request go
// on. A negative protocol version keeps the current one, and the running timer starts over with
// the first interval, or 3600 seconds when the list is empty.
void BaseOrvixConnectClient::ApplyConfig()
{
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_ConfigEnabled = m_Config.enabled;
        if (m_Config.protocolVersion >= 0)
            m_ProtocolVersion = m_Config.protocolVersion;
        m_RunningTimerIndex = 0;
        m_RunningTimerInterval = m_Config.appRunningTimeoutInSec.empty() ? 3600 : m_Config.appRunningTimeoutInSec[0];
    }
    // A disabled client drops what was waiting instead of keeping it for a later run.
    if (!m_ConfigEnabled)
    {
        std::lock_guard<std::mutex> lock(m_PendingLock);
        for (CloudEventRecord* record : m_PendingEvents)
            record->Release();
        m_PendingEvents.clear();
    }
    m_ConfigReceived = true;
    // Running is asked for even when the configuration disables the client; RequestState then
    // chooses paused.
    if (GetState() == kConnectRequestingConfig)
        RequestState(kConnectRunning);
}

void BaseOrvixConnectClient::ReadConnectSection(void* raw, const char*, JsonTransferReader& reader)
{
    BaseOrvixConnectClient* self = static_cast<BaseOrvixConnectClient*>(raw);
    // Deliver already holds the registry's lock here, so the order is the registry's lock first,
    // m_ConfigLock second. Code that holds m_ConfigLock must not call into the registry, or two
    // threads could wait for each other.
    std::lock_guard<std::mutex> lock(self->m_ConfigLock);
    self->m_Config.Read(reader);
}

// Parses the delivered text itself instead of using the reader, and replaces the store as a whole:
// a setting missing from the new "prefs" is gone afterwards. Without an object of that name the
// old settings stay.
void RemoteSettingsStore::ReadPrefsSection(void* raw, const char*, JsonTransferReader&)
{
    RemoteSettingsStore* self = static_cast<RemoteSettingsStore*>(raw);
    JsonTempAllocator allocator;
    JsonDocument document(&allocator, 1024, &allocator);
    if (JsonParseDocument(document, self->registry->DeliveredText().c_str()) != 0 || !document.IsObject())
        return;
    const JsonValue::ConstMemberIterator prefs = document.FindMember("prefs");
    if (prefs == document.MemberEnd() || !prefs->value.IsObject())
        return;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        self->entries.clear();
        for (auto member = prefs->value.MemberBegin(); member != prefs->value.MemberEnd(); ++member)
        {
            RemoteSetting setting;
            const JsonValue& v = member->value;
            // Integers are tested before numbers because an integer is a number too. 3 becomes
            // kind 0, 2.5 becomes kind 1, and so does 3000000000, which does not fit a 32-bit int.
            if (v.IsInt())
            {
                setting.kind = 0;
                setting.number = v.GetInt();
            }
            else if (v.IsNumber())
            {
                setting.kind = 1;
                setting.number = v.GetDouble();
            }
            else if (v.IsBool())
            {
                setting.kind = 2;
                setting.flag = v.GetBool();
            }
            else if (v.IsString())
            {
                setting.kind = 3;
                setting.text.assign(v.GetString(), v.GetStringLength());
            }
            else
                continue; // null, arrays and objects carry no setting
            self->entries.emplace(std::string(member->name.GetString(), member->name.GetStringLength()), setting);
        }
    }
    // Scripts hear of new settings on the main thread, after the store is complete.
    BackgroundWorkerEnqueueCallback([](void*) { NotifyManagedRemoteSettingsUpdated(); }, nullptr);
}

bool OrvixConnectClient::GetRemoteSetting(const char* key, RemoteSetting& out)
{
    return m_RemoteSettings.Get(key, out);
}

// The setting is copied out under the lock, so a delivery that replaces the store afterwards does
// not change the caller's copy. For an unknown key, out is left alone.
bool RemoteSettingsStore::Get(const char* key, RemoteSetting& out)
{
    std::lock_guard<std::mutex> guard(lock);
    auto found = entries.find(key);
    if (found == entries.end())
        return false;
    out = found->second;
    return true;
}

// Needs a handler, which its caller OnRunning has checked. The settings are gathered under
// m_ConfigLock and the dispatcher is started after it is released. Event addresses set by test
// mode win over the configured ones.
void BaseOrvixConnectClient::StartDispatch()
{
    std::vector<std::pair<CoreString, CoreString>> headers;
    if (IsDevelopmentBuild())
        headers.push_back({CoreString("debug_device"), CoreString("true")});
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_DispatchConfig.formatOneUrl = !m_EventsUrlOverride.empty() ? m_EventsUrlOverride : m_Config.eventsEndPoint;
        m_DispatchConfig.formatTwoUrl = !m_NewEventsUrlOverride.empty() ? m_NewEventsUrlOverride : m_Config.eventsNewEndPoint;
        // A base protocol version of 0 selects format 1, another one format 2.
        m_DispatchConfig.format = m_BaseProtocolVersion != 0 ? 2 : 1;
        const GroupingConfig& g = m_Config.session.grouping;
        m_DispatchConfig.maxEventsPerRequest = g.maxNumInGroup;
        m_DispatchConfig.retrySeconds = m_Config.session.dispatchRetryInSec;
        m_DispatchConfig.expirySeconds = g.archivedSessionExpiryTimeInSec;
        m_DispatchConfig.maxContinuousRequests = g.maxContinuousRequest;
        m_DispatchConfig.continuousPauseSeconds = g.maxContinuousRequestTimeoutInSec;
    }
    m_Handler->StartDispatch(m_DispatchConfig, headers);
}

// Opens or resumes the session with the service. The producer and dispatcher start before anything
// is submitted here, and the start events go ahead of those that waited. Resuming the same session
// skips the start and install events.
void BaseOrvixConnectClient::OnRunning()
{
    SetState(kConnectRunning);
    if (m_Handler == nullptr)
        return;
    if (m_SessionChanged)
        m_Handler->ResetRetrySteps();
    uint32_t perBlock, timeout;
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        perBlock = m_Config.session.grouping.maxNumInQueue;
        timeout = m_Config.session.grouping.maxTimeoutInSec;
    }
    m_Handler->StartProducer(m_Header.HeaderToJson(), perBlock, timeout);
    StartDispatch();
    // Taken before the install branch sets the flag. Read afterwards, a first run would look like
    // an installed application, and CheckDeviceInfo would compare its versions with ones that were
    // never stored.
    const bool installedBefore = m_Values->appInstalled;
    if (m_SessionChanged)
    {
        AppStartEvent start;
        SubmitEvent(start, true);
        if (!m_Values->appInstalled)
        {
            AppInstallEvent install;
            install.engineVersion = GetEngineVersion();
            install.appVersion = GetBundleVersion();
            SubmitEvent(install, true);
            m_Values->appInstalled = true;
        }
    }
    CheckDeviceInfo(installedBefore);
    // Comes after the steps that change the stored values; saved earlier, the installed flag and
    // the device hash would be missing, and the next run could report them again.
    SaveValues();
    {
        std::lock_guard<std::mutex> lock(m_PendingLock);
        for (CloudEventRecord* record : m_PendingEvents)
        {
            m_Handler->QueueEvent(record);
            record->Release();
        }
        m_PendingEvents.clear();
    }
    // Cleared last, because the steps above and RequestState ask for it. From here on, a pause and
    // resume in this session goes back to running without another configuration request.
    m_SessionChanged = false;
}

// Sends the device's description when its hash has changed: an update event goes ahead of it if a
// version changed, and headset details follow if the build lists headsets. The hash covers
// versions, the debug flag and the headset, so another language or screen size alone sends
// nothing.
void BaseOrvixConnectClient::CheckDeviceInfo(bool installedBefore)
{
    DeviceInfoEvent info;
    info.osVersion = EngineOperatingSystemText();
    info.appVersion = GetBundleVersion();
    info.engineVersion = GetEngineVersion();
    info.debugBuild = IsDevelopmentBuild();
    info.arPluginLoaded = EngineHasARKit();
    IVRDevice* vr = GetVRDevice();
    // Only a running headset is described; one loaded but inactive gives no name or model.
    if (vr != nullptr && vr->IsActive())
    {
        info.vrDeviceName = vr->GetDeviceName();
        info.vrDeviceModel = vr->GetDeviceModel();
    }
    info.hash = DeviceInfoHash(info.osVersion.c_str(), info.appVersion.c_str(), info.engineVersion.c_str(), info.debugBuild,
        info.vrDeviceName.c_str(), info.vrDeviceModel.c_str());
    // The snapshot covers the life of this client, the stored hash covers earlier runs, and a
    // match in either ends the check. At the first check no snapshot has been taken, so the hash
    // decides alone.
    const bool same = m_DeviceSnapshot.taken && m_DeviceSnapshot.osVersion == info.osVersion &&
        m_DeviceSnapshot.appVersion == info.appVersion && m_DeviceSnapshot.engineVersion == info.engineVersion &&
        m_DeviceSnapshot.debug == info.debugBuild;
    m_DeviceSnapshot.osVersion = info.osVersion;
    m_DeviceSnapshot.appVersion = info.appVersion;
    m_DeviceSnapshot.engineVersion = info.engineVersion;
    m_DeviceSnapshot.debug = info.debugBuild;
    m_DeviceSnapshot.taken = true;
    if (same || info.hash == m_Values->appInfoHash)
        return;
    info.model = EngineDeviceModel();
    info.deviceName = EngineDeviceName();
    info.cpu = EngineProcessorTypeName();
    info.cpuCount = static_cast<uint32_t>(GetProcessorCount());
    // The platform reports no processor frequency.
    info.cpuFrequency = static_cast<uint32_t>(EngineAlwaysZero());
    info.ram = static_cast<uint32_t>(EngineSystemMemoryMB());
    if (const ScreenManager* screen = GetScreenManagerPtr())
    {
        info.screen = FormatString("%u x %u", static_cast<uint32_t>(screen->GetWidth()), static_cast<uint32_t>(screen->GetHeight()));
        info.dpi = static_cast<uint32_t>(screen->GetDPI());
    }
    else
        info.screen = "0 x 0";
    info.lang = SystemLanguageCode(EngineSystemLanguage());
    const bool gyroscope = EngineIsGyroAvailable();
    const bool heading = host::MotionManager::IsHeadingAvailable();
    // Bit 1 tells whether multi-touch is supported, bit 4 whether it is enabled, and bit 7 is set
    // on every device. A handheld iPhone with gyroscope and heading, multi-touch supported and
    // enabled, but no pressure, gives 1 + 2 + 4 + 8 + 16 + 32 + 128 = 191.
    info.sensors = (gyroscope ? 1u : 0u) | (PlatformSupportsMultiTouch() ? 1u << 1 : 0u) | (PlatformIsHandheldDevice() ? 1u << 2 : 0u) | (heading ? 1u << 3 : 0u) | (IsMultiTouchEnabled() ? 1u << 4 : 0u) |
        (EngineIsIPhone() ? 1u << 5 : 0u) | (IsPressureSupported() ? 1u << 6 : 0u) | (1u << 7);
    info.flags = (1u << 6) | (1u << 11) | (1u << 30) | (1u << 31);
    info.appName = GetBundleIdentifier();
    const int32_t installMode = GetInstallMode();
    info.installMode = InstallModeText(installMode);
    info.installStore = GetInstallerName();
    if (const BuildSettings* build = GetBuildSettingsPtr())
    {
        info.appBuildVersion = build->m_Version;
        for (const CoreString& tag : build->m_BuildTags)
            info.buildTags.push_back(tag);
        for (const CoreString& device : build->m_EnabledVRDevices)
            info.vrDevices.push_back(device);
    }
    // The renderer is reported as 0 while no graphics device exists, because GetGfxDevice is asked
    // for it only after the check.
    info.gfx = DeviceGraphicsInfoFromCaps(GetGraphicsCaps(), IsGfxDeviceCreated() ? GetGfxDevice().GetRenderer() : 0);
    // Remembered so that the next check finds nothing new; OnRunning saves it right after this
    // method returns.
    m_Values->appInfoHash = info.hash;
    bool updated = false;
    // The stored versions are those reported last. With application 1.0 stored, 1.1 running and
    // the same engine, the update carries the application version alone. A first run has nothing
    // to compare with, and its install event names both versions.
    if (installedBefore)
    {
        AppUpdateEvent update;
        const bool engineChanged = m_Values->engineVersion != info.engineVersion;
        const bool appChanged = m_Values->appVersion != info.appVersion;
        if (engineChanged)
            update.engineVersion = info.engineVersion;
        if (appChanged)
            update.appVersion = info.appVersion;
        // A changed application version is reported even when the bundle no longer names one.
        if (appChanged || !update.engineVersion.empty())
        {
            SubmitEvent(update, true);
            updated = true;
        }
    }
    SubmitEvent(info, true);
    // The versions reported now become the ones to compare with next time. A first run stores them
    // without an update event, so that the next run has something to compare with.
    if (updated || !installedBefore)
    {
        m_Values->engineVersion = info.engineVersion;
        m_Values->appVersion = info.appVersion;
    }
    // The build's list decides, not whether a headset is there. Without a device the event is
    // still sent, with its optional members left out.
    if (!info.vrDevices.empty())
    {
        XRDeviceInfoEvent xr;
        xr.deviceName = info.vrDeviceName;
        xr.deviceModel = info.vrDeviceModel;
        if (vr != nullptr)
        {
            // An inactive headset is not asked for its refresh rate; the 0 then leaves the member
            // out. The other measurements are asked for in both cases.
            xr.refreshRate = vr->IsActive() ? vr->GetRefreshRate() : 0.0f;
            xr.fieldOfView = vr->GetFieldOfView();
            xr.playAreaDimension = vr->GetDeviceInfoVector(0);
            xr.trackedAreaDimension = vr->GetDeviceInfoVector(1);
            vr->FillDeviceInfoList(0, xr.playAreaGeometry);
            vr->FillDeviceInfoList(1, xr.trackedAreaGeometry);
            xr.renderScale = vr->GetRenderScale();
            xr.aspectRatio = vr->GetAspect();
        }
        SubmitEvent(xr, true);
    }
}

// This and the two callbacks below are registered with the client itself as self, so the cast back
// is exact. They submit without immediate, so a change outside the running state waits in
// m_PendingEvents.
void OrvixConnectClient::OnVRUserPresence(void* self, int32_t presence)
{
    DeviceStatusEvent event(DeviceStatusEvent::kUserPresence);
    event.userPresence = presence;
    static_cast<OrvixConnectClient*>(self)->SubmitEvent(event, false);
}

void OrvixConnectClient::OnVRAspectRatio(void* self, float aspect)
{
    DeviceStatusEvent event(DeviceStatusEvent::kAspectRatio);
    event.aspectRatio = aspect;
    static_cast<OrvixConnectClient*>(self)->SubmitEvent(event, false);
}

void OrvixConnectClient::OnVRActiveControllers(void* self, const std::vector<std::string>& names)
{
    DeviceStatusEvent event(DeviceStatusEvent::kActiveControllers);
    event.controllers = names;
    static_cast<OrvixConnectClient*>(self)->SubmitEvent(event, false);
}

// Tried at each Initialise, so a headset that was missing at one start is picked up at the next.
// The flag keeps the callbacks from being added twice.
void OrvixConnectClient::RegisterVRCallbacks()
{
    IVRDevice* vr = GetVRDevice();
    if (m_VRCallbacksRegistered || vr == nullptr)
        return;
    if (VRDisplayChangedListeners* presence = vr->GetDisplayChangedListeners())
        presence->Register(&OnVRUserPresence, this);
    if (VRAspectChangedListeners* aspect = vr->GetAspectChangedListeners())
        aspect->Register(&OnVRAspectRatio, this);
    if (VRControllerNamesListeners* controllers = vr->GetControllerNamesListeners())
        controllers->Register(&OnVRActiveControllers, this);
    // Kept to tell later whether the same device is still loaded; it is compared and not
    // dereferenced, as the device may be gone by then.
    m_VRCallbacksDevice = vr;
    m_VRCallbacksRegistered = true;
}

void OrvixConnectClient::UnregisterVRCallbacks()
{
    if (!m_VRCallbacksRegistered)
        return;
    // Cleared before the device is looked at, so that the next start registers again with whatever
    // device is loaded then.
    m_VRCallbacksRegistered = false;
    // A device unloaded since took its lists with it.
    IVRDevice* vr = GetVRDevice();
    if (vr == nullptr || vr != m_VRCallbacksDevice)
        return;
    if (VRDisplayChangedListeners* presence = vr->GetDisplayChangedListeners())
        presence->Unregister(&OnVRUserPresence, this);
    if (VRAspectChangedListeners* aspect = vr->GetAspectChangedListeners())
        aspect->Unregister(&OnVRAspectRatio, this);
    if (VRControllerNamesListeners* controllers = vr->GetControllerNamesListeners())
        controllers->Unregister(&OnVRActiveControllers, this);
}

void OrvixConnectClient::SubmitAdsInfo(const CoreString& identifier, bool trackingEnabled)
{
    DeviceInfoEvent info;
    info.adsVariant = true;
    info.adsId = identifier;
    info.adsTracking = trackingEnabled;
    SubmitEvent(info, false);
}

void OrvixConnectClient::OnAdvertisingIdReceived(const CoreString& identifier, bool trackingEnabled, const CoreString& error)
{
    // The provider took this listener off its list before calling, so a new request may register
    // again whether or not this answer is usable.
    m_AdsListenerRegistered = false;
    if (error.empty() && !identifier.empty())
        SubmitAdsInfo(identifier, trackingEnabled);
}

void OrvixConnectClient::RequestAdvertisingId()
{
    const OrvixConnectSettings* settings = GetConnectSettings();
    if (settings == nullptr || !settings->GetAdsSettings().m_Enabled || GetCommandLineFlagBatchMode() || m_AdsListenerRegistered)
        return;
    AdvertisingIdProvider* provider = GetAdvertisingIdProvider();
    if (provider == nullptr)
        return; // the runtime is not started
    // Set before registering, because the provider may answer from inside RegisterListener, and
    // that answer clears the flag. Set afterwards, it would stay true with nothing waiting, and
    // later requests would be turned away above.
    m_AdsListenerRegistered = true;
    provider->RegisterListener(this);
}

void OrvixConnectClient::SendAppRunning()
{
    AppRunningEvent running;
    OrvixConnectService* service = GetConnectService();
    // Milliseconds become whole seconds with the rest cut off: 59999 gives 59. Without a service
    // the duration is 0.
    running.duration = service ? static_cast<uint32_t>(service->GetSessionElapsedTime() / 1000) : 0;
    running.focusDuration = static_cast<uint32_t>(m_FocusTime / 1000);
    running.playDuration = static_cast<uint32_t>(m_PlayTime / 1000);
    running.userDuration = static_cast<uint32_t>(m_UserTime / 1000);
    running.localTimeOffset = LocalTimeOffsetMilliseconds();
    SubmitEvent(running, false);
}

void BaseOrvixConnectClient::ReportRunningAndSave()
{
    SendAppRunning();
    SaveValues();
}

void BaseOrvixConnectClient::OnPaused()
{
    // Comes before the state changes: this event is queued directly while the state is still
    // running, but would be left in m_PendingEvents once the client is paused.
    ReportRunningAndSave();
    SetState(kConnectPaused);
    if (m_Handler != nullptr)
    {
        m_Handler->Flush();
        m_Handler->PauseProducer(true);
    }
}

void BaseOrvixConnectClient::OnStopped()
{
    // A client that was running reports here; one stopped while paused has reported in OnPaused
    // already.
    if (GetState() == kConnectRunning)
        ReportRunningAndSave();
    AppStopEvent stop;
    // Immediate, because the client may be stopped from paused, where an ordinary event would wait
    // for the client to run again.
    SubmitEvent(stop, true);
    if (m_Handler != nullptr)
        m_Handler->Flush();
    // From here on the configuration callbacks ignore late answers. The producer and dispatcher
    // stop after the stop event was queued and flushed, or it could miss them.
    SetState(kConnectStopped);
    if (m_Handler != nullptr)
    {
        m_Handler->StopProducer();
        m_Handler->StopDispatcher();
    }
}

bool OrvixConnectClient::Shutdown()
{
    // Taken off first, so that no headset change submits an event while the client is stopping.
    // This happens even when the base class finds nothing to shut down.
    UnregisterVRCallbacks();
    return BaseOrvixConnectClient::Shutdown();
}

// False when the client was not started, has no handler or is in the middle of a transition. After
// true the state is stopped, from which Initialise can start the client again.
bool BaseOrvixConnectClient::Shutdown()
{
    if (GetState() == kConnectNone || m_Handler == nullptr || m_InTransition)
        return false;
    RequestState(kConnectStopped);
    if (m_ConnectListenerRegistered)
    {
        m_ConfigListeners->UnregisterListener("connect", &ReadConnectSection, this);
        m_ConnectListenerRegistered = false;
    }
    // The handler is counted and may outlive the client, so it has to forget its listener before
    // the reference is given back.
    m_Handler->SetListener(nullptr);
    m_Handler->Release();
    m_Handler = nullptr;
    return true;
}

// Writes the values as one JSON object to the place LoadValues reads. With a data folder but no
// handler, nothing is written.
void BaseOrvixConnectClient::SaveValues()
{
    JsonTransferWriter writer(kNoTransferInstructionFlags);
    m_Values->Write(writer);
    const CoreString text = CompactJson(writer);
    if (m_PersistentPathAvailable)
    {
        if (m_Handler != nullptr)
            m_Handler->WriteFile("values", text);
    }
    else
        PlayerPrefsSetString(CoreString(kValuesPreference), text);
}

// OnConfigRead calls this once, after the first read of the configuration. Empty text, as on a
// first run, and text that is not a JSON object leave the values as they are.
void BaseOrvixConnectClient::LoadValues()
{
    CoreString text;
    if (m_PersistentPathAvailable)
    {
        if (m_Handler != nullptr)
            m_Handler->ReadFile("values", text);
    }
    else
        text = PlayerPrefsGetString(CoreString(kValuesPreference), CoreString());
    if (text.empty())
        return;
    JsonTransferReader reader;
    if (reader.InitDocument(text.c_str(), kNoTransferInstructionFlags) != 0 || reader.CurrentKind() != JsonTransferReader::kObject)
    {
        WarningString("The analytics client's stored values cannot be read; it starts from the defaults.");
        return;
    }
    m_Values->Read(reader);
}

void BaseOrvixConnectClient::SubmitEvent(CloudServiceEvent& event, bool immediate)
{
    SubmitEventWith(event, immediate, m_EventTypePrefix, static_cast<uint32_t>(m_ProtocolVersion));
}

// With a user count of 0 the event is dropped, not kept waiting, and immediate ones are no
// exception.
void OrvixConnectClient::SubmitEvent(CloudServiceEvent& event, bool immediate)
{
    if (m_UserCount.load(std::memory_order_relaxed) == 0)
        return;
    BaseOrvixConnectClient::SubmitEvent(event, immediate);
}

void BaseOrvixConnectClient::SubmitEventWith(CloudServiceEvent& event, bool immediate, const char* prefix, uint32_t version)
{
    // Time stamp, protocol version and prefix are fixed at submission, so an event that waits in
    // m_PendingEvents keeps the time at which it was submitted, and a later configuration does not
    // change its text.
    event.ts = WallClockMilliseconds();
    CloudEventRecord* record = CloudEventRecord::Create();
    SerializeEvent(event, record->text, version, prefix);
    record->flags = event.flags;
    // The kind follows from the version and the base version: with base 0, version 0 is plain and
    // version 2 is the new protocol; with base 2, version 0 is plain versioned.
    if (static_cast<int32_t>(version) == m_BaseProtocolVersion)
        record->kind = kCloudEventPlain;
    else
        record->kind = version != 0 ? kCloudEventNewProtocol : kCloudEventPlainVersioned;
    QueueEventRecord(record, immediate);
}

// Takes over the caller's reference: it is released once the handler has accepted the record, and
// otherwise stays with the waiting list. Records wait when there is no handler, when the client is
// not running and the event is not immediate, or when the handler refuses. OnRunning hands them on
// later.
void BaseOrvixConnectClient::QueueEventRecord(CloudEventRecord* record, bool immediate)
{
    if (m_Handler != nullptr && (immediate || GetState() == kConnectRunning) && m_Handler->QueueEvent(record))
    {
        record->Release();
        return;
    }
    std::lock_guard<std::mutex> lock(m_PendingLock);
    m_PendingEvents.push_back(record);
}

void BaseOrvixConnectClient::Update()
{
    if (!m_AppRunningEnabled || GetState() != kConnectRunning)
        return;
    const uint32_t t = static_cast<uint32_t>(GetTimeSinceStartup());
    // 0 marks a timer that has not started, so the first call sets the start and reports nothing.
    // In the first second after start-up t is itself 0, and the next call sets it again.
    if (m_RunningTimerStart == 0)
    {
        m_RunningTimerStart = t;
        return;
    }
    // The elapsed time is taken from the unsigned difference, which still comes out right if the
    // counter wraps between the two readings.
    if (static_cast<int32_t>(t - m_RunningTimerStart) < static_cast<int32_t>(m_RunningTimerInterval))
        return;
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        const std::vector<uint32_t>& list = m_Config.appRunningTimeoutInSec;
        // The intervals are used in turn and the last one repeats. With 300 and 900 and a start at
        // 10, events go out at 310, 1210 and 2110 seconds.
        if (m_RunningTimerIndex + 1 < list.size())
            ++m_RunningTimerIndex;
        m_RunningTimerInterval = list.empty() ? 3600 : list[m_RunningTimerIndex];
    }
    m_RunningTimerStart = t;
    SendAppRunning();
}

void OrvixConnectClient::OnSessionStateChanged(int32_t state, uint64_t sessionId)
{
    // Compared before the header takes the new id; the other way round, no session would look new.
    m_SessionChanged = static_cast<int64_t>(sessionId) != m_Header.sessionid;
    m_Header.sessionid = static_cast<int64_t>(sessionId);
    if (state == kSessionPaused)
    {
        RequestState(kConnectPaused);
        return;
    }
    if (state == kSessionStopped)
    {
        Shutdown();
        return;
    }
    const ConnectState current = GetState();
    // A client that is not started is started first, and the request for running below then leads
    // from started to requesting the configuration. If Initialise refuses, the callback ends here
    // and the state stays as it was.
    if ((current == kConnectNone || current == kConnectStopped) && !Initialise())
        return;
    // Resuming the same session does not ask for the advertising identifier again. A request for
    // running that changes nothing, as when the client runs already, does not either.
    const bool sameSession = state == kSessionResumed && !m_SessionChanged;
    if (RequestState(kConnectRunning) && !sameSession)
        RequestAdvertisingId();
}

OrvixConnectClient* GetConnectClient()
{
    return g_Client;
}

void CreateConnectClient()
{
    // The service comes first and goes last: the client asks it for the user id and the session
    // time, the latter even while it is being stopped by its destructor.
    CreateConnectService();
    if (g_Client == nullptr)
        g_Client = OrvixNew<OrvixConnectClient>(kMemCloudService);
}

void DestroyConnectClient()
{
    OrvixConnectClient* client = g_Client;
    // Cleared before the delete, so that GetConnectClient, the update step and a queued
    // ApplyConfigCallback no longer find a client that is being destroyed.
    g_Client = nullptr;
    OrvixDelete(client, kMemCloudService);
    DestroyConnectService();
}
} // namespace Connect
} // namespace OrvixEngine
