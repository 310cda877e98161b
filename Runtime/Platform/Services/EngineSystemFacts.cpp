/*
 * Answers device and system questions for the engine by asking the host and the shell, then
 * reshaping their replies into engine strings and numbers. The costlier answers sit in file-level
 * variables that one mutex guards: the first call fills them, later calls read them, and a reset
 * empties them. Graphics memory is derived from system memory on each call, and the one-line
 * forwarders keep nothing. A separate pair of helpers builds a keyed string list for web requests.
 */
#include "Runtime/Platform/Services/EngineSystemFacts.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Host/Platform/Device.h"
#include "Host/Platform/SystemServices.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"

namespace
{
// Not recursive: code that runs while it is held must not call back into a function that takes it.
// The system name and version forwarders take no lock, so they can be called under it.
std::mutex s_Lock;
bool s_HaveOperatingSystem = false;
CoreString s_OperatingSystem;
// For both numbers 0 means not known yet, so a failed query is tried again on the next call.
int32_t s_OSVersionNumber = 0;
int32_t s_SystemMemoryMB = 0;
std::string s_ProcessorType;

constexpr uint64_t kMiB = 1ull << 20;

// The pages the host's virtual memory accounts for, when the device gives no physical size.
int32_t HostMemoryMB()
{
    host::VMStatistics statistics;
    size_t pageSize = 0;
    if (!host::HostVMStatistics(statistics, pageSize))
        return 0;
    const uint64_t pages = statistics.freeCount + statistics.activeCount + statistics.inactiveCount + statistics.wireCount;
    return static_cast<int32_t>((pages * pageSize) >> 20);
}
} // namespace

const CoreString& EngineOperatingSystemText()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_HaveOperatingSystem)
    {
        s_OperatingSystem = FormatString("%s %s", EngineSystemName(), EngineSystemVersion());
        s_HaveOperatingSystem = true;
    }
    return s_OperatingSystem;
}

int32_t OSVersionNumberFromText(const char* version)
{
    int major = 0, minor = 0, patch = 0;
    if (version)
        sscanf(version, "%d.%d.%d\n", &major, &minor, &patch);
    // "17.4.1" gives 170401 and "12.1" gives 120100. Versions order correctly as long as minor and
    // patch stay below 100.
    return major * 10000 + minor * 100 + patch;
}

int32_t EngineOSVersionNumber()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_OSVersionNumber == 0)
        s_OSVersionNumber = OSVersionNumberFromText(EngineSystemVersion());
    return s_OSVersionNumber;
}

const char* EngineProcessorTypeName()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_ProcessorType.empty())
    {
        s_ProcessorType = host::Device::Current().Profile().architecture;
        // The fallback also makes the text non-empty, so the device is not asked again.
        if (s_ProcessorType.empty())
            s_ProcessorType = "UNKNOWN";
    }
    // The pointer outlives the lock and points into the kept string, so callers must not hold it
    // across a reset.
    return s_ProcessorType.c_str();
}

int32_t EngineSystemMemoryMB()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_SystemMemoryMB == 0)
    {
        const uint64_t bytes = host::Device::Current().PhysicalMemory();
        s_SystemMemoryMB = bytes ? static_cast<int32_t>(bytes / kMiB) : HostMemoryMB();
    }
    return s_SystemMemoryMB;
}

int32_t GraphicsMemoryMBForSystemMemory(int32_t systemMemoryMB)
{
    if (systemMemoryMB <= 0)
        return 0;
    // 3000 climbs to 4096 and gives 1024; an exact 4096 stays and also gives 1024. 64 bits leave
    // the doubling room above the largest int32_t.
    uint64_t power = 1;
    while (power < static_cast<uint64_t>(systemMemoryMB))
        power <<= 1;
    return static_cast<int32_t>(power / 4);
}

int32_t EngineGraphicsMemoryMB() { return GraphicsMemoryMBForSystemMemory(EngineSystemMemoryMB()); }

bool EngineHasARKit()
{
    // Matches the name anywhere in the path, case-sensitively, and scans afresh so that images
    // loaded later count.
    for (const CoreString& path : GetLoadedImagePaths())
        if (strstr(path.c_str(), "ARKit") != nullptr)
            return true;
    return false;
}

bool EngineMainScreenPresent() { return true; }

int32_t EngineAlwaysZero() { return 0; }

bool EngineAdvertisingInfo(EngineAdvertisingRecord& record)
{
    const char* identifier = GetAdvertisingIdentifier();
    record.identifier = identifier ? identifier : "";
    record.trackingEnabled = IsAdvertisingTrackingEnabled();
    return true;
}

int32_t EngineSystemLanguage() { return GetSystemLanguage(); }
bool EngineIsIPhone() { return IsIPhone(); }
const char* EngineDeviceModel() { return GetDeviceModel(); }
const char* EngineDeviceUniqueIdentifier() { return GetVendorIdentifier(); }
const char* EngineDeviceName() { return GetDeviceName(); }
const char* EngineSystemName() { return GetSystemName(); }
const char* EngineSystemVersion() { return GetSystemVersion(); }

CoreString NSStringToCoreString(const std::string& text) { return CoreString(text.data(), text.size()); }

host::HeaderList EngineStringDictionaryCreate(size_t capacity)
{
    host::HeaderList dictionary;
    dictionary.reserve(capacity);
    return dictionary;
}

void EngineStringDictionarySet(host::HeaderList& dictionary, const CoreString& key, const CoreString& value)
{
    std::string k(key.c_str(), key.size());
    std::string v(value.c_str(), value.size());
    // A linear search; a replaced value keeps its entry's position, and new keys go to the end.
    for (auto& entry : dictionary)
        if (entry.first == k)
        {
            entry.second = std::move(v);
            return;
        }
    dictionary.emplace_back(std::move(k), std::move(v));
}

void ResetEngineSystemFacts()
{
    // One lock over all the resets, so no reader meets a half-cleared set.
    std::lock_guard<std::mutex> lock(s_Lock);
    s_HaveOperatingSystem = false;
    s_OperatingSystem = CoreString();
    s_OSVersionNumber = 0;
    s_SystemMemoryMB = 0;
    s_ProcessorType.clear();
}
