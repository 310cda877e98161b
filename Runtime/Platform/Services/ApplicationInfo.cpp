#include "Runtime/Platform/Services/ApplicationInfo.h"

#include <cstring>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/Device.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"

namespace
{
struct LanguageCode
{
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

int32_t s_SystemLanguage = -1;
bool s_HaveBundleFacts = false;
CoreString s_BundleIdentifier;
CoreString s_BundleVersion;
UnhandledExceptionRecord s_Unhandled = {false, CoreString(), CoreString(), CoreString()};

void ReadBundleFacts()
{
    if (s_HaveBundleFacts)
        return;
    s_HaveBundleFacts = true;
    host::Bundle& bundle = host::Bundle::Main();
    s_BundleIdentifier = bundle.BundleIdentifier().c_str();
    host::Value version = bundle.ObjectForInfoDictionaryKey("CFBundleShortVersionString");
    if (!version.IsString())
        version = bundle.ObjectForInfoDictionaryKey("CFBundleVersion");
    s_BundleVersion = version.IsString() ? version.String().c_str() : "";
}
} // namespace

int32_t SystemLanguageFromString(const char* s)
{
    if (s == nullptr)
        return kUnknownLanguage;
    if (strncmp(s, "zh-Hans", 7) == 0)
        return 40;
    for (const char* prefix : {"zh-Hant", "zh-HK", "zh-TW"})
        if (strncmp(s, prefix, strlen(prefix)) == 0)
            return 41;
    if (strlen(s) < 2)
        return kUnknownLanguage;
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

// The simulated device states its network as 0 none, 1 wifi (a local network), 2 cellular.
int32_t GetInternetReachability()
{
    switch (host::Device::Current().Profile().reachability)
    {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
    }
}

const CoreString& GetBundleIdentifier()
{
    ReadBundleFacts();
    return s_BundleIdentifier;
}

const CoreString& GetBundleVersion()
{
    ReadBundleFacts();
    return s_BundleVersion;
}

void RecordUnhandledException(const char* type, const char* message, const char* stackTrace)
{
    s_Unhandled.type = type ? type : "";
    s_Unhandled.message = message ? message : "";
    s_Unhandled.stackTrace = stackTrace ? stackTrace : "";
    s_Unhandled.occurred = true;
}

const UnhandledExceptionRecord& GetUnhandledExceptionRecord() { return s_Unhandled; }

void ResetApplicationInfo()
{
    s_SystemLanguage = -1;
    s_HaveBundleFacts = false;
    s_Unhandled = UnhandledExceptionRecord{false, CoreString(), CoreString(), CoreString()};
}
