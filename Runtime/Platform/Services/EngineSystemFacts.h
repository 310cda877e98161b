#pragma once
// Device and system facts the system information and analytics code read: the operating system's text
// and version number, the processor architecture, system and graphics memory, whether an AR kit is
// loaded, and the advertising record. Each is worked out once and kept unless said otherwise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Host/Platform/URLConnection.h" // HeaderList
#include "Runtime/Foundation/Strings/CoreString.h"

// "<system name> <system version>".
const CoreString& EngineOperatingSystemText();
// major * 10000 + minor * 100 + patch of the system version; kept once it is not 0.
int32_t EngineOSVersionNumber();
// The rule behind EngineOSVersionNumber for any version text: missing parts count 0.
int32_t OSVersionNumberFromText(const char* version);
// The device's architecture name, "UNKNOWN" without one.
const char* EngineProcessorTypeName();
// Physical memory in MiB; the host's own memory when the device gives none.
int32_t EngineSystemMemoryMB();
// The next power of two at or above the system memory, a quarter of it (not kept).
int32_t EngineGraphicsMemoryMB();
int32_t GraphicsMemoryMBForSystemMemory(int32_t systemMemoryMB);
// Whether a loaded image's path names the AR kit (not kept).
bool EngineHasARKit();
bool EngineMainScreenPresent();
// A capability query of the analytics code that always answers 0.
int32_t EngineAlwaysZero();

struct EngineAdvertisingRecord
{
    CoreString identifier;
    bool trackingEnabled = false;
};
// The identifier's text (empty without one) and whether tracking is allowed; answers true.
bool EngineAdvertisingInfo(EngineAdvertisingRecord& record);

// The engine's one road to the shell's device answers, so that the system information and analytics code
// ask what the shell keeps rather than each its own way. The texts are the shell's, kept for the process.
int32_t EngineSystemLanguage();
bool EngineIsIPhone();
const char* EngineDeviceModel();
const char* EngineDeviceUniqueIdentifier(); // the vendor identifier
const char* EngineDeviceName();
const char* EngineSystemName();
const char* EngineSystemVersion();

// The shell's text as a core string, its bytes as they are.
CoreString NSStringToCoreString(const std::string& text);

// The header set of a web request: one value per key (keys compared exactly), a later value replacing.
host::HeaderList EngineStringDictionaryCreate(size_t capacity);
void EngineStringDictionarySet(host::HeaderList& dictionary, const CoreString& key, const CoreString& value);

// Drops what was kept (a new device profile, in tests).
void ResetEngineSystemFacts();
