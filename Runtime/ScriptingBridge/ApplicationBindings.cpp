// The internal calls of the application's identity and paths, the device's description, the player
// preferences and the engine's log, with the forwarder that hands every log entry to managed code.
#include <algorithm>
#include <cstdio>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Files/SpecialFolders.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlatformConstants.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Foundation/Modules/EngineVersion.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ManagedExceptionReport.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// The device type handheld.
const int32_t kDeviceTypeHandheld = 1;
// Where managed log messages say they come from.
const char kDebugBindingsFile[] = "artifacts/generated/common/runtime/DebugBindings.gen";
// Reported together with the file name above, so every message logged from managed code carries
// this one position, whatever script it came from.
const int32_t kDebugBindingsLine = 51;

// Hands over the size with the text, so the end of the string does not depend on finding a
// terminating zero.
ScriptingStringPtr StringByLength(const CoreString& text) { return ScriptingStringFromUtf8Len(text.c_str(), text.size()); }
// Managed code may log from any thread, but the context object is looked at only on the main
// thread; elsewhere the entry is reported with ID 0, the same as no object.
int32_t ContextID(ScriptingObjectPtr context) { return CurrentThreadIsMainThread() ? ScriptingObjectInstanceID(context) : 0; }

// Application
bool Application_get_isPlaying() { return GetWorldPlayingFlag(); }
// Constant, because these bindings serve the player.
bool Application_get_isEditor() { return false; }
int32_t Application_get_platform() { return GetRuntimePlatform(); }
ScriptingStringPtr Application_get_persistentDataPath() { return StringByLength(GetPersistentDataPath()); }
ScriptingStringPtr Application_get_temporaryCachePath() { return StringByLength(GetTemporaryCachePath()); }
void Application_Internal_ExternalCall(ScriptingStringPtr script)
{
    // The script is not run, only written to the log. The converted string is a temporary that
    // lives until the whole call ends, so its c_str() stays valid while the message is formatted.
    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeLog, 0, "External Call: %s", ScriptingStringToCore(script).c_str());
}
ScriptingStringPtr Application_get_orvixVersion() { return ScriptingStringFromUtf8(GetEngineVersionNumber()); }
ScriptingStringPtr Application_get_version() { return ScriptingStringFromUtf8(GetBundleVersion().c_str()); }
ScriptingStringPtr Application_get_identifier() { return ScriptingStringFromUtf8(GetBundleIdentifier().c_str()); }
// Empty while no player settings are loaded.
ScriptingStringPtr Application_get_productName()
{
    // Fetched through the pointer accessor on each call, because scripts may ask before the
    // settings are loaded or after they are gone.
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return ScriptingStringFromUtf8(settings ? settings->productName.c_str() : "");
}
ScriptingStringPtr Application_get_cloudProjectId()
{
    // Handled like the product name: without settings the script gets an empty string rather than
    // a null one.
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return ScriptingStringFromUtf8(settings ? settings->cloudProjectId.c_str() : "");
}
// The platform layer records and logs the request; nothing is started from here.
void Application_OpenURL(ScriptingStringPtr url)
{
    // Without a shared application the request is dropped silently.
    if (host::Application* app = host::Application::Shared())
        app->OpenURL(ScriptingStringToCore(url).c_str());
}
// Keeping the rate also re-times the shell.
void Application_set_targetFrameRate(int32_t frameRate) { SetTargetFrameRate(frameRate); }
int32_t Application_get_systemLanguage() { return EngineSystemLanguage(); }
int32_t Application_get_internetReachability() { return GetInternetReachability(); }

// The managed log forwarder: every forwarded entry reaches Application.CallLogCallback.
void ForwardLogToManaged(const LogEntry& entry, LogType type, bool isMainThread)
{
    // Entries can be logged before scripting exists or from threads the managed runtime does not
    // know. Calling managed code is impossible there, so this forwarder skips such entries. The
    // manager itself serves only as the sign that scripting is set up.
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr || !ScriptingThreadIsAttached())
        return;
    // From the core module's table: a handle kept in a static would point into the old domain after scripting
    // is set up again.
    ScriptingMethodPtr callLogCallback = GetCoreModuleScriptingClasses().applicationCallLogCallback;
    // The table may hold no such method; the entry is then not forwarded.
    if (callLogCallback == nullptr)
        return;
    // The arguments are added in the order the managed method declares them: message, stack trace,
    // type, main-thread flag. A change to that signature has to be repeated here.
    ScriptCall call;
    ScriptCallInitWithMethod(call, callLogCallback);
    // An exception thrown by the handler is collected through the out parameter below instead of
    // being logged by the call, since logging it there could lead straight back into this
    // forwarder.
    call.logExceptions = 0;
    // A null message or stack trace becomes an empty string, so managed handlers need no null
    // check.
    ScriptCallAddCString(call, entry.message ? entry.message : "");
    ScriptCallAddCString(call, entry.listenerStackTrace ? entry.listenerStackTrace : "");
    // The type crosses as a plain integer, so the values of LogType have to agree with the managed
    // enumeration.
    ScriptCallAddInt(call, static_cast<int32_t>(type));
    ScriptCallAddBool(call, isMainThread);
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
    // Not forwarded again: a failing handler must not call itself.
    if (exception)
        ReportManagedException(exception, 0, nullptr, false);
}
// May be called repeatedly with the same value: the registration is checked first, because a
// second one would deliver every entry to managed code twice.
void Application_SetLogCallbackDefined(bool defined)
{
    LogCallbackList& list = GetEngineCallbacks().logCallbacks;
    if (!defined)
        list.Unregister(&ForwardLogToManaged);
    else if (!list.IsRegistered(&ForwardLogToManaged))
        list.Register(&ForwardLogToManaged);
}

// Notifications: no platform notification object is ever made here, so releasing one clears the link.
void Notification_Destroy(ScriptingObjectPtr self)
{
    // The link is a native pointer kept 16 bytes into the managed object. Both LocalNotification
    // and RemoteNotification are bound to this function, so both must keep the pointer at that
    // offset. A null object is ignored, and destroying twice just writes null again.
    if (self)
        *reinterpret_cast<void**>(reinterpret_cast<char*>(self) + 16) = nullptr;
}

// SystemInfo
ScriptingStringPtr SystemInfo_get_operatingSystem() { return StringByLength(EngineOperatingSystemText()); }
int32_t SystemInfo_get_operatingSystemFamily() { return GetOperatingSystemFamily(); }
ScriptingStringPtr SystemInfo_get_deviceUniqueIdentifier() { return ScriptingStringFromUtf8(EngineDeviceUniqueIdentifier()); }
ScriptingStringPtr SystemInfo_get_deviceName() { return ScriptingStringFromUtf8(EngineDeviceName()); }
ScriptingStringPtr SystemInfo_get_deviceModel() { return ScriptingStringFromUtf8(EngineDeviceModel()); }
// The same answer on every device; no hardware is queried.
int32_t SystemInfo_get_deviceType() { return kDeviceTypeHandheld; }

// Logging
bool Debug_get_isDebugBuild()
{
    // Answers false while no build settings are loaded.
    BuildSettings* settings = GetBuildSettingsPtr();
    return settings && settings->isDebugBuild;
}
// Managed log types 0..4: error, assert, warning, log, exception; anything else is an assert.
uint32_t ModeOfManagedLogType(int32_t type)
{
    // Indexed by the managed type, so the order of the values matters.
    static const uint32_t kModes[] = {0x100, 0x200000, 0x200, 0x400, 0x20000};
    // The range test runs before the table is read. Type 2, a warning, gives 0x200 | 0x4000 =
    // 0x4200; type 7 or -1 falls back to 0x200000 and gives 0x204000. The parentheses are needed:
    // | binds tighter than ?:, so without them 0x4000 would be added to the fallback only.
    return (type >= 0 && type <= 4 ? kModes[type] : 0x200000) | 0x4000;
}
void DebugLogHandler_Internal_Log(int32_t type, ScriptingStringPtr message, ScriptingObjectPtr context)
{
    // Kept in a local so that the pointer passed on stays valid for the whole report.
    const CoreString text = ScriptingStringToCore(message);
    ReportLogMessage(text.c_str(), 0, kDebugBindingsFile, kDebugBindingsLine, ModeOfManagedLogType(type), ContextID(context));
}
void DebugLogHandler_Internal_LogException(ScriptingExceptionPtr exception, ScriptingObjectPtr context)
{
    // The last argument is true here, so the exception also reaches the managed log handlers; the
    // forwarder passes false for exceptions those handlers throw themselves.
    ReportManagedException(exception, ContextID(context), nullptr, true);
}
void OrvixLogWriter_WriteStringToOrvixLog(ScriptingStringPtr text)
{
    // The text is passed as an argument and never as the format, so percent signs in it are
    // printed as they are. A null string prints nothing.
    if (text)
        ConsolePrint("%s", ScriptingStringToCore(text).c_str());
}
// The texts are kept for the crash report, then the process ends at once, without clean-up: nothing runs
// on after an exception that nothing caught.
void UnhandledExceptionHandler_NativeUnhandledExceptionHandler(ScriptingStringPtr type, ScriptingStringPtr message, ScriptingStringPtr stackTrace)
{
    // On any other thread the call returns at once: nothing is recorded and the process goes on.
    if (!CurrentThreadIsMainThread())
        return;
    // Has to come first, since nothing runs after the next call.
    RecordUnhandledException(ScriptingStringToCore(type).c_str(), ScriptingStringToCore(message).c_str(), ScriptingStringToCore(stackTrace).c_str());
    ShellCrashImmediately();
}

// PlayerPrefs: a null key or default is the empty string.
bool PlayerPrefs_TrySetInt(ScriptingStringPtr key, int32_t value) { return PlayerPrefsSetInt(ScriptingStringToCore(key), value); }
bool PlayerPrefs_TrySetFloat(ScriptingStringPtr key, float value) { return PlayerPrefsSetFloat(ScriptingStringToCore(key), value); }
// The doubled "Set" is part of the managed method's name, which the table below must spell the
// same way.
bool PlayerPrefs_TrySetSetString(ScriptingStringPtr key, ScriptingStringPtr value)
{
    return PlayerPrefsSetString(ScriptingStringToCore(key), ScriptingStringToCore(value));
}
int32_t PlayerPrefs_GetInt(ScriptingStringPtr key, int32_t defaultValue) { return PlayerPrefsGetInt(ScriptingStringToCore(key), defaultValue); }
float PlayerPrefs_GetFloat(ScriptingStringPtr key, float defaultValue) { return PlayerPrefsGetFloat(ScriptingStringToCore(key), defaultValue); }
ScriptingStringPtr PlayerPrefs_GetString(ScriptingStringPtr key, ScriptingStringPtr defaultValue)
{
    // The stored text is returned with its length, as the data paths are.
    return StringByLength(PlayerPrefsGetString(ScriptingStringToCore(key), ScriptingStringToCore(defaultValue)));
}
bool PlayerPrefs_HasKey(ScriptingStringPtr key) { return PlayerPrefsHasKey(ScriptingStringToCore(key)); }
void PlayerPrefs_DeleteKey(ScriptingStringPtr key) { PlayerPrefsDeleteKey(ScriptingStringToCore(key)); }
// Unlike the single-key delete, this goes through the variant that also notifies.
void PlayerPrefs_DeleteAll() { PlayerPrefsDeleteAllNotifying(); }
void PlayerPrefs_Save() { UserDefaultsSynchronize(); }

// The device's support table has one entry per format; any other value is refused before it is read.
bool SystemInfo_SupportsRenderTextureFormat(int32_t format)
{
    // The valid range is 0 to kRenderTextureFormatSupportCount - 1, so -1 and the count itself
    // both raise the exception. The read below has no check of its own and relies on the raise
    // leaving the function.
    if (format < 0 || format >= kRenderTextureFormatSupportCount)
        RaiseArgumentException("Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat");
    return GetGraphicsCaps().renderTextureFormatSupport[format] != 0;
}

// Pairs each managed method, written as namespace, class, two colons and method name, with its
// native function. The names are plain strings and the compiler cannot compare them or the
// signatures with the managed side, so renaming a method or changing its parameters there means
// changing the entry and the function here too. Two entries may share one function, as the
// notification ones do.
const InternalCallEntry kApplicationCalls[] = {
    ORVIX_ICALL("OrvixEngine.Application::get_isPlaying", Application_get_isPlaying),
    ORVIX_ICALL("OrvixEngine.Application::get_isEditor", Application_get_isEditor),
    ORVIX_ICALL("OrvixEngine.Application::get_platform", Application_get_platform),
    ORVIX_ICALL("OrvixEngine.Application::get_persistentDataPath", Application_get_persistentDataPath),
    ORVIX_ICALL("OrvixEngine.Application::get_temporaryCachePath", Application_get_temporaryCachePath),
    ORVIX_ICALL("OrvixEngine.Application::Internal_ExternalCall", Application_Internal_ExternalCall),
    ORVIX_ICALL("OrvixEngine.Application::get_orvixVersion", Application_get_orvixVersion),
    ORVIX_ICALL("OrvixEngine.Application::get_version", Application_get_version),
    ORVIX_ICALL("OrvixEngine.Application::get_identifier", Application_get_identifier),
    ORVIX_ICALL("OrvixEngine.Application::get_productName", Application_get_productName),
    ORVIX_ICALL("OrvixEngine.Application::get_cloudProjectId", Application_get_cloudProjectId),
    ORVIX_ICALL("OrvixEngine.Application::OpenURL", Application_OpenURL),
    ORVIX_ICALL("OrvixEngine.Application::set_targetFrameRate", Application_set_targetFrameRate),
    ORVIX_ICALL("OrvixEngine.Application::get_systemLanguage", Application_get_systemLanguage),
    ORVIX_ICALL("OrvixEngine.Application::SetLogCallbackDefined", Application_SetLogCallbackDefined),
    ORVIX_ICALL("OrvixEngine.Application::get_internetReachability", Application_get_internetReachability),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_operatingSystem", SystemInfo_get_operatingSystem),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_operatingSystemFamily", SystemInfo_get_operatingSystemFamily),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_deviceUniqueIdentifier", SystemInfo_get_deviceUniqueIdentifier),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_deviceName", SystemInfo_get_deviceName),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_deviceModel", SystemInfo_get_deviceModel),
    ORVIX_ICALL("OrvixEngine.SystemInfo::get_deviceType", SystemInfo_get_deviceType),
    ORVIX_ICALL("OrvixEngine.SystemInfo::SupportsRenderTextureFormat", SystemInfo_SupportsRenderTextureFormat),
    ORVIX_ICALL("OrvixEngine.iOS.LocalNotification::Destroy", Notification_Destroy),
    ORVIX_ICALL("OrvixEngine.iOS.RemoteNotification::Destroy", Notification_Destroy),
    ORVIX_ICALL("OrvixEngine.Debug::get_isDebugBuild", Debug_get_isDebugBuild),
    ORVIX_ICALL("OrvixEngine.DebugLogHandler::Internal_Log", DebugLogHandler_Internal_Log),
    ORVIX_ICALL("OrvixEngine.DebugLogHandler::Internal_LogException", DebugLogHandler_Internal_LogException),
    ORVIX_ICALL("OrvixEngine.OrvixLogWriter::WriteStringToOrvixLog", OrvixLogWriter_WriteStringToOrvixLog),
    ORVIX_ICALL("OrvixEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler", UnhandledExceptionHandler_NativeUnhandledExceptionHandler),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::TrySetInt", PlayerPrefs_TrySetInt),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::TrySetFloat", PlayerPrefs_TrySetFloat),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::TrySetSetString", PlayerPrefs_TrySetSetString),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::GetInt", PlayerPrefs_GetInt),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::GetFloat", PlayerPrefs_GetFloat),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::GetString", PlayerPrefs_GetString),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::HasKey", PlayerPrefs_HasKey),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::DeleteKey", PlayerPrefs_DeleteKey),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::DeleteAll", PlayerPrefs_DeleteAll),
    ORVIX_ICALL("OrvixEngine.PlayerPrefs::Save", PlayerPrefs_Save),
};

// Hands over the whole table in one call, so a new binding needs only an entry above.
void RegisterApplicationBindings() { RegisterInternalCallTable(kApplicationCalls); }
// Nothing outside can name the function, as it sits in an unnamed namespace; this macro is what
// makes it reachable for registration.
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterApplicationBindings)
} // namespace
