/*
 * Answers questions about the application and its device from the host layer's bundle, device and
 * network objects. Bundle facts, install mode and installer name are kept in one record under
 * s_FillLock, where a bit in filled marks what has been read; language, device family and
 * storyboard name are kept in variables with their own marks for not yet asked. The installer name
 * follows from the install mode, which follows from the embedded provisioning profile.
 * Reachability and the idle timer are asked anew on each call.
 */
#include "Runtime/Platform/Services/ApplicationInfo.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <link.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>

#include "Host/Platform/Application.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/Reachability.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"

namespace
{
struct LanguageCode
{
    // Two letters and the terminating zero.
    char code[3];
    int32_t value;
};
// First match wins; "iw" and "in" are the older codes of Hebrew and Indonesian.
const LanguageCode kLanguages[] = {
    {"af", 0}, {"ar", 1}, {"eu", 2}, {"be", 3}, {"bg", 4}, {"ca", 5}, {"zh", 6}, {"hr", 31}, {"cs", 7}, {"da", 8}, {"nl", 9},
    {"en", 10}, {"et", 11}, {"fo", 12}, {"fi", 13}, {"fr", 14}, {"de", 15}, {"el", 16}, {"he", 17}, {"iw", 17}, {"hu", 18},
    {"is", 19}, {"id", 20}, {"in", 20}, {"it", 21}, {"ja", 22}, {"ko", 23}, {"lv", 24}, {"lt", 25}, {"no", 26}, {"nb", 26},
    {"pl", 27}, {"pt", 28}, {"ro", 29}, {"ru", 30}, {"sr", 31}, {"sk", 32}, {"sl", 33}, {"es", 34}, {"sv", 35}, {"th", 36},
    {"tr", 37}, {"uk", 38}, {"vi", 39},
};
const int32_t kUnknownLanguage = 42;
const int32_t kNotReachable = 0;
const int32_t kReachableViaCarrierDataNetwork = 1;
const int32_t kReachableViaLocalAreaNetwork = 2;

// -1 until first asked. The table's values and kUnknownLanguage are not negative, so an unknown
// language is kept like any other answer.
int32_t s_SystemLanguage = -1;
UnhandledExceptionRecord s_Unhandled = {false, CoreString(), CoreString(), CoreString()};
// -1 not yet asked, 0 no, 1 yes.
int8_t s_IsIPhone = -1;
// Tells a name not yet looked up from a bundle without one; s_LaunchStoryboard is null in both
// cases.
bool s_HaveStoryboard = false;
char* s_LaunchStoryboard = nullptr;
// Separate bits of ApplicationInfo::filled: with the bundle facts and the install mode read it
// holds 1 + 2 = 3.
enum : int32_t
{
    kFilledBundleFacts = 1,
    kFilledInstallMode = 2,
    kFilledInstallerName = 4,
};
RuntimeStatic<ApplicationInfo> s_ApplicationInfo(kMemManager);
// Facts may be asked from more than one thread (the analytics client's among them).
Mutex s_FillLock;

// What is answered while the runtime is not running: nothing is known and nothing is kept.
const ApplicationInfo& NoApplicationInfo()
{
    // One lasting empty record, so that getters returning a reference have something to refer to.
    static const ApplicationInfo s_None;
    return s_None;
}

// Callback of dl_iterate_phdr; out is the vector that GetLoadedImagePaths passes in.
int AddLoadedImage(dl_phdr_info* info, size_t, void* out)
{
    // The loader lists the executable under an empty name; that is the entry left out.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        static_cast<std::vector<CoreString>*>(out)->push_back(CoreString(info->dlpi_name));
    // Zero lets the iteration go on; any other value would end it at this image.
    return 0;
}

// Fills identifier and version together on the first call and returns the record, or null while
// the runtime has none.
ApplicationInfo* BundleFacts()
{
    ApplicationInfo* info = s_ApplicationInfo.Get();
    if (info == nullptr)
        return nullptr;
    Mutex::AutoLock lock(s_FillLock);
    // Tested under the lock, so a second thread waits for the first one's strings instead of
    // assigning them again.
    if (info->filled & kFilledBundleFacts)
        return info;
    host::Bundle& bundle = host::Bundle::Main();
    info->bundleIdentifier = bundle.BundleIdentifier().c_str();
    host::Value version = bundle.ObjectForInfoDictionaryKey("CFBundleShortVersionString");
    // The build version stands in when the short version is missing or not a string; with neither,
    // the version is empty.
    if (!version.IsString())
        version = bundle.ObjectForInfoDictionaryKey("CFBundleVersion");
    info->version = version.IsString() ? version.String().c_str() : "";
    info->filled |= kFilledBundleFacts;
    return info;
}
} // namespace

int32_t SystemLanguageFromString(const char* s)
{
    if (s == nullptr)
        return kUnknownLanguage;
    // The Chinese scripts and regions come before the table, whose "zh" entry would otherwise take
    // them: "zh-Hans-CN" gives 40, "zh-TW" gives 41, and "zh-CN" falls through to 6.
    if (strncmp(s, "zh-Hans", 7) == 0)
        return 40;
    for (const char* prefix : {"zh-Hant", "zh-HK", "zh-TW"})
        if (strncmp(s, prefix, strlen(prefix)) == 0)
            return 41;
    if (strlen(s) < 2)
        return kUnknownLanguage;
    // Only the first two characters count, and case matters: "en-US" and "en" both give 10, "EN"
    // gives 42.
    for (const LanguageCode& entry : kLanguages)
        if (s[0] == entry.code[0] && s[1] == entry.code[1])
            return entry.value;
    return kUnknownLanguage;
}

int32_t GetSystemLanguage()
{
    if (s_SystemLanguage < 0)
        s_SystemLanguage = SystemLanguageFromString(GetPreferredLanguage());
    return s_SystemLanguage;
}

// Measured anew each time, for the all-zero IPv4 address: a route to anywhere. A network that first needs a
// connection made counts only when it is the carrier's, which the system brings up by itself.
int32_t GetInternetReachability()
{
    sockaddr_in anywhere{};
    anywhere.sin_family = AF_INET;
    std::unique_ptr<host::NetworkReachability> reachability =
        host::NetworkReachability::CreateWithAddress(reinterpret_cast<const sockaddr*>(&anywhere), sizeof(anywhere));
    uint32_t flags = 0;
    // A failed query is answered like a missing network.
    if (!reachability || !reachability->GetFlags(flags))
        return kNotReachable;
    if ((flags & host::kReachabilityFlagReachable) == 0)
        return kNotReachable;
    const bool cellular = (flags & host::kReachabilityFlagIsWWAN) != 0;
    // With reachable and connection-required both set, a local network gives 0 while the carrier's
    // gives 1.
    if ((flags & host::kReachabilityFlagConnectionRequired) != 0 && !cellular)
        return kNotReachable;
    return cellular ? kReachableViaCarrierDataNetwork : kReachableViaLocalAreaNetwork;
}

const CoreString& GetBundleIdentifier()
{
    const ApplicationInfo* info = BundleFacts();
    return (info ? *info : NoApplicationInfo()).bundleIdentifier;
}

const CoreString& GetBundleVersion()
{
    const ApplicationInfo* info = BundleFacts();
    return (info ? *info : NoApplicationInfo()).version;
}

bool IsIdleTimerEnabled()
{
    host::Application* application = host::Application::Shared();
    // Without an application object nothing has disabled the timer, so it counts as enabled.
    return application == nullptr || !application->IsIdleTimerDisabled();
}

void SetIdleTimerEnabled(bool enabled)
{
    // The host stores the opposite sense, hence the negation here and in IsIdleTimerEnabled.
    // Without an application object the request is dropped.
    if (host::Application* application = host::Application::Shared())
        application->SetIdleTimerDisabled(!enabled);
}

bool IsIPhone()
{
    if (s_IsIPhone < 0)
    {
        const char* model = GetDeviceModel();
        // A null model is kept as no.
        s_IsIPhone = model && strncmp(model, "iPhone", 6) == 0 ? 1 : 0;
    }
    return s_IsIPhone == 1;
}

const char* GetLaunchStoryboardName()
{
    if (!s_HaveStoryboard)
    {
        // Set before the lookup result is known, so a missing name is remembered too and the
        // bundle is not asked again.
        s_HaveStoryboard = true;
        host::Value name = host::Bundle::Main().ObjectForInfoDictionaryKey("UILaunchStoryboardName");
        // The host value is local to this block, so the text is copied; the copy belongs to this
        // code and ResetApplicationInfo frees it, which ends the life of pointers handed out
        // earlier.
        s_LaunchStoryboard = name.IsString() ? strdup(name.String().c_str()) : nullptr;
    }
    return s_LaunchStoryboard;
}

CoreString GetExecutablePath() { return NSStringToCoreString(host::Bundle::Main().ExecutablePath()); }

std::vector<CoreString> GetLoadedImagePaths()
{
    std::vector<CoreString> paths;
    dl_iterate_phdr(&AddLoadedImage, &paths);
    return paths;
}

// The profile is a signed envelope around a property list; only the list between "<plist" and its closing
// tag is read. Its bytes are taken as Latin-1 and given back as the same bytes.
host::Value GetProvisioningProfile()
{
    const std::string path = host::Bundle::Main().PathForResource("embedded", "mobileprovision");
    if (path.empty())
        return host::Value();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return host::Value();
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    const size_t start = text.find("<plist");
    // The closing tag is searched for from the opening one on, so an earlier stray match cannot
    // give an end before the start.
    const size_t end = start == std::string::npos ? std::string::npos : text.find("</plist>", start);
    if (end == std::string::npos)
        return host::Value();
    host::Value profile;
    std::string error;
    // The cut stops just before the closing tag, so the tag is put back. With start 60 and end
    // 500, 440 characters are taken and the 8 of the tag added.
    if (!host::ParsePropertyList(text.substr(start, end - start) + "</plist>", profile, error) || profile.GetKind() != host::Value::Kind::Dictionary)
        return host::Value();
    return profile;
}

// The tests run from the widest permission to the narrowest: all devices gives enterprise, even if
// a device list is present; no usable device list gives store; with a list, the debugging
// entitlement separates development from ad hoc.
int32_t InstallModeFromProfile(const host::Value& profile)
{
    if (profile.GetKind() != host::Value::Kind::Dictionary)
        return kInstallModeStore;
    const host::Dictionary& d = profile.GetDictionary();
    if (const host::Value* all = d.Find("ProvisionsAllDevices"); all && all->BoolValue())
        return kInstallModeEnterprise;
    const host::Value* devices = d.Find("ProvisionedDevices");
    // A missing, mistyped or empty list all count as no device list.
    if (devices == nullptr || devices->GetKind() != host::Value::Kind::Array || devices->GetArray().empty())
        return kInstallModeStore;
    const host::Value* entitlements = d.Find("Entitlements");
    // Missing or mistyped entitlements leave this null, which ends in ad hoc.
    const host::Value* debuggable = entitlements && entitlements->GetKind() == host::Value::Kind::Dictionary
        ? entitlements->GetDictionary().Find("get-task-allow") : nullptr;
    return debuggable && debuggable->BoolValue() ? kInstallModeDevelopmentRelease : kInstallModeAdHoc;
}

int32_t GetInstallMode()
{
    ApplicationInfo* info = s_ApplicationInfo.Get();
    // With no record to keep it in, the mode is worked out from the profile on each such call.
    if (info == nullptr)
        return InstallModeFromProfile(GetProvisioningProfile());
    // Held while the profile is read, so threads asking at once cause one read and the later ones
    // get the kept value.
    Mutex::AutoLock lock(s_FillLock);
    if ((info->filled & kFilledInstallMode) == 0)
    {
        info->installMode = InstallModeFromProfile(GetProvisioningProfile());
        info->filled |= kFilledInstallMode;
    }
    return info->installMode;
}

const CoreString& GetInstallerName()
{
    ApplicationInfo* info = s_ApplicationInfo.Get();
    if (info == nullptr)
        return NoApplicationInfo().installerName;
    // Asked before the lock is taken, because GetInstallMode takes s_FillLock itself and this
    // thread would otherwise lock it twice.
    const bool store = GetInstallMode() == kInstallModeStore;
    Mutex::AutoLock lock(s_FillLock);
    if ((info->filled & kFilledInstallerName) == 0)
    {
        info->installerName = store ? "Apple Store" : "";
        info->filled |= kFilledInstallerName;
    }
    return info->installerName;
}

// Keeps one record: each call replaces the one before, and null texts become empty.
void RecordUnhandledException(const char* type, const char* message, const char* stackTrace)
{
    s_Unhandled.type = type ? type : "";
    s_Unhandled.message = message ? message : "";
    s_Unhandled.stackTrace = stackTrace ? stackTrace : "";
    s_Unhandled.occurred = true;
}

const UnhandledExceptionRecord& GetUnhandledExceptionRecord() { return s_Unhandled; }

const ApplicationInfo* GetApplicationInfo() { return s_ApplicationInfo.Get(); }

void ResetApplicationInfo()
{
    s_SystemLanguage = -1;
    // Only the bundle bit is cleared. The installer name stays along with the install mode it was
    // derived from, and without a record there is nothing to clear.
    if (ApplicationInfo* info = s_ApplicationInfo.Get())
    {
        Mutex::AutoLock lock(s_FillLock);
        info->bundleIdentifier = CoreString();
        info->version = CoreString();
        info->filled &= ~kFilledBundleFacts;
    }
    s_IsIPhone = -1;
    s_HaveStoryboard = false;
    // Freeing null does nothing, so this also holds when no name was ever found.
    free(s_LaunchStoryboard);
    s_LaunchStoryboard = nullptr;
    s_Unhandled = UnhandledExceptionRecord{false, CoreString(), CoreString(), CoreString()};
}
