#pragma once
// Small facts about the application and the device the engine asks for: the system language as the
// engine's language value, internet reachability, the idle timer, the device family, the time since boot,
// the bundle's identifier, version, launch storyboard and executable, the loaded images, how the
// application was installed, and the record of an unhandled managed exception.
#include <cstdint>
#include <vector>

#include "Host/Platform/Value.h"
#include "Runtime/Platform/PlatformTime.h" // SecondsSinceBoot
#include "Runtime/Foundation/Strings/CoreString.h"

// The record of the application's facts, made by the runtime initialisation, gone at its clean-up, and
// filled as each fact is first asked.
struct ApplicationInfo
{
    CoreString bundleIdentifier;
    CoreString version;
    CoreString installerName;
    int32_t installMode = 0; // 0 until worked out
    int32_t filled = 0; // bits of the facts read in so far
};
// Null before the runtime starts and after its clean-up.
const ApplicationInfo* GetApplicationInfo();

// 42 for a language outside the engine's table.
int32_t SystemLanguageFromString(const char* language);
// The first preferred language's value, kept after the first call.
int32_t GetSystemLanguage();
// 0 not reachable, 1 through the carrier's data network, 2 through a local network.
int32_t GetInternetReachability();
// Read once and kept in the record; empty while there is none.
const CoreString& GetBundleIdentifier();
const CoreString& GetBundleVersion();

// Whether the screen may dim while the application runs.
bool IsIdleTimerEnabled();
void SetIdleTimerEnabled(bool enabled);
// Kept after the first call: the device's model names an iPhone.
bool IsIPhone();
// The Info.plist's "UILaunchStoryboardName", kept; null without one.
const char* GetLaunchStoryboardName();
CoreString GetExecutablePath();
// Every image the dynamic loader has mapped but the executable, in loader order.
std::vector<CoreString> GetLoadedImagePaths();

enum InstallMode : int32_t
{
    kInstallModeStore = 1,
    kInstallModeDevelopmentRelease = 2,
    kInstallModeAdHoc = 3,
    kInstallModeEnterprise = 4,
};
// The bundle's "embedded.mobileprovision" as its property list; null without one or when it holds none.
host::Value GetProvisioningProfile();
// Worked out once per process from the provisioning profile.
int32_t GetInstallMode();
// "Apple Store" for a store install, else empty.
const CoreString& GetInstallerName();

struct UnhandledExceptionRecord
{
    bool occurred;
    CoreString type;
    CoreString message;
    CoreString stackTrace;
};
void RecordUnhandledException(const char* type, const char* message, const char* stackTrace);
const UnhandledExceptionRecord& GetUnhandledExceptionRecord();

// Drops the kept answers (a new device profile or bundle, in tests); the install mode stays.
void ResetApplicationInfo();
// The install mode a provisioning profile gives (1 for a null one).
int32_t InstallModeFromProfile(const host::Value& profile);
