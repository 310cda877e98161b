#include "Runtime/Platform/Services/EngineSystemFacts.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"

namespace
{
std::mutex s_Lock;
bool s_HaveOperatingSystem = false;
CoreString s_OperatingSystem;
int32_t s_OSVersionNumber = 0;
int32_t s_SystemMemoryMB = 0;
std::string s_ProcessorType;

constexpr uint64_t kMiB = 1ull << 20;

int32_t HostMemoryMB()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<int32_t>((static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20);
}
} // namespace

const CoreString& EngineOperatingSystemText()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (!s_HaveOperatingSystem)
    {
        s_OperatingSystem = FormatString("%s %s", GetSystemName(), GetSystemVersion());
        s_HaveOperatingSystem = true;
    }
    return s_OperatingSystem;
}

int32_t OSVersionNumberFromText(const char* version)
{
    int major = 0, minor = 0, patch = 0;
    if (version)
        sscanf(version, "%d.%d.%d\n", &major, &minor, &patch);
    return major * 10000 + minor * 100 + patch;
}

int32_t EngineOSVersionNumber()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_OSVersionNumber == 0)
        s_OSVersionNumber = OSVersionNumberFromText(GetSystemVersion());
    return s_OSVersionNumber;
}

const char* EngineProcessorTypeName()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    if (s_ProcessorType.empty())
    {
        s_ProcessorType = host::Device::Current().Profile().architecture;
        if (s_ProcessorType.empty())
            s_ProcessorType = "UNKNOWN";
    }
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
    uint64_t power = 1;
    while (power < static_cast<uint64_t>(systemMemoryMB))
        power <<= 1;
    return static_cast<int32_t>(power / 4);
}

int32_t EngineGraphicsMemoryMB() { return GraphicsMemoryMBForSystemMemory(EngineSystemMemoryMB()); }

bool EngineHasARKit()
{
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

void ResetEngineSystemFacts()
{
    std::lock_guard<std::mutex> lock(s_Lock);
    s_HaveOperatingSystem = false;
    s_OperatingSystem = CoreString();
    s_OSVersionNumber = 0;
    s_SystemMemoryMB = 0;
    s_ProcessorType.clear();
}
