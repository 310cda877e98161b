#pragma once
// Who the device is: identifiers, names, system version, hardware model, processor count, preferred
// language, the device generation derived from the model and the screen's pixel density. Each text answer
// is a UTF-8 copy the process owns, made on the first call and kept (the advertising identifier excepted).
#include <cstdint>

const char* GetAdvertisingIdentifier();
bool IsAdvertisingTrackingEnabled();
const char* GetVendorIdentifier();
const char* GetDeviceName();
const char* GetSystemName();
const char* GetSystemVersion();
const char* GetDeviceModel();
int32_t DeviceProcessorCount();
const char* GetPreferredLanguage();
int32_t GetDeviceGeneration();
bool IsPencilCapableDevice();
bool IsWideColorDisplay();
float GetScreenDPI();

// The rules behind GetDeviceGeneration and GetScreenDPI, for any model.
int32_t DeviceGenerationForModel(const char* model);
float ScreenDPIForGeneration(int32_t generation);

// Drops every kept answer (a new device profile, in tests).
void ResetDeviceIdentity();
