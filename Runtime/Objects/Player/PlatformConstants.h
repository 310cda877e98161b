#pragma once
// What the player says about the platform it runs as: the platform code and name the managed side and
// the analytics report, the operating-system family, two device capability answers and the two-letter
// language code of the platform's system-language number.
#include <cstdint>

enum : int32_t
{
    kRuntimePlatformIPhonePlayer = 8,
    kOperatingSystemFamilyOther = 0,
};

int32_t GetRuntimePlatform();
const char* GetRuntimePlatformName();
int32_t GetOperatingSystemFamily();
// The device capability answers (bits 1 and 2 of the analytics device capability mask).
bool PlatformSupportsMultiTouch();
bool PlatformIsHandheldDevice();
// ISO 639-1 code of a system-language number; "" for numbers outside the table.
const char* SystemLanguageCode(int32_t systemLanguage);
