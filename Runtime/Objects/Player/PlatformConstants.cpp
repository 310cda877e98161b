/*
 * Answers platform queries with fixed values and maps a system-language number to its code through
 * a bounds-checked table.
 */
#include "Runtime/Objects/Player/PlatformConstants.h"

namespace
{
// Indexed by the platform's system-language number.
const char* const kSystemLanguageCodes[] = {
    "af", "ar", "eu", "be", "bg", "ca", "zh", "cs", "da", "nl",
    "en", "et", "fo", "fi", "fr", "de", "el", "he", "hu", "is",
    "id", "it", "ja", "ko", "lv", "lt", "no", "pl", "pt", "ro",
    "ru", "hr", "sk", "sl", "es", "sv", "th", "tr", "uk", "vi",
};
constexpr int32_t kSystemLanguageCount = static_cast<int32_t>(sizeof(kSystemLanguageCodes) / sizeof(kSystemLanguageCodes[0]));
// Catches a missing or extra entry, but not a swapped pair: position alone gives a code its
// number.
static_assert(kSystemLanguageCount == 40, "one code per system-language number 0-39");
} // namespace

int32_t GetRuntimePlatform() { return kRuntimePlatformIPhonePlayer; }
const char* GetRuntimePlatformName() { return "iPhonePlayer"; }
int32_t GetOperatingSystemFamily() { return kOperatingSystemFamilyOther; }
bool PlatformSupportsMultiTouch() { return true; }
bool PlatformIsHandheldDevice() { return true; }

const char* SystemLanguageCode(int32_t systemLanguage)
{
    // Number 10 gives "en" and 39 gives "vi"; -1 and 40 take the fallback, so the result is not
    // null.
    return systemLanguage >= 0 && systemLanguage < kSystemLanguageCount ? kSystemLanguageCodes[systemLanguage] : "";
}
