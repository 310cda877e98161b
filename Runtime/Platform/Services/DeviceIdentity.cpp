/*
 * Answers questions about the device by asking the host and keeping most replies in file-level
 * state. Text goes through KeptText, which copies the host's string so that the returned pointer
 * outlives the call. The model text gives the generation number, which in turn decides the pencil
 * check and the screen density, so these kept values belong together and ResetDeviceIdentity drops
 * them together. The tracking flag and the wide colour check keep nothing and ask the host each
 * time.
 */
#include "Runtime/Platform/Services/DeviceIdentity.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Host/Platform/Device.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/UserDefaults.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// A kept answer: a copy under the permanent label, freed only when the answers are reset.
struct KeptText
{
    char* text = nullptr;
    // Kept apart from text because null is an answer too: after Keep(nullptr) this is true while
    // text stays null, and the host isn't asked again.
    bool asked = false;

    // Expects an empty record. It doesn't free an earlier copy, so callers test asked or call
    // Reset first.
    const char* Keep(const std::string* value)
    {
        asked = true;
        if (!value)
            return nullptr;
        // The extra byte holds the terminator: a five-character name takes six bytes.
        text = static_cast<char*>(ORVIX_MALLOC(kMemPermanent, value->size() + 1));
        memcpy(text, value->c_str(), value->size() + 1);
        return text;
    }
    void Reset()
    {
        if (text)
            ORVIX_FREE(kMemPermanent, text);
        text = nullptr;
        asked = false;
    }
};

KeptText s_Advertising, s_Vendor, s_Name, s_SystemName, s_SystemVersion, s_Model, s_Language;
// Atomic: the engine's own processor count asks it from whichever thread sizes a pool.
std::atomic<int32_t> s_ProcessorCount{0};
// -1 means not worked out yet; 0 can't serve, as it is the answer for an unknown model.
int32_t s_Generation = -1;
float s_ScreenDPI = -1.0f;

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The number after the comma, as atoi reads it.
int NumberAfterComma(const char* model)
{
    // "iPad4,7" gives 7; a model without a comma gives 0.
    const char* comma = strchr(model, ',');
    return comma ? atoi(comma + 1) : 0;
}

} // namespace

// Asked again on every call, since the user can reset the identifier; the kept copy is replaced (and the
// old one freed) only when the text changed.
const char* GetAdvertisingIdentifier()
{
    const std::string* id = host::Device::Current().AdvertisingIdentifier();
    if (!id)
        return nullptr;
    // Unchanged text returns the same pointer, so one that a caller still holds stays good.
    if (s_Advertising.text && *id == s_Advertising.text)
        return s_Advertising.text;
    // Must come before Keep, which would overwrite the only pointer to the old copy.
    s_Advertising.Reset();
    return s_Advertising.Keep(id);
}

bool IsAdvertisingTrackingEnabled() { return host::Device::Current().AdvertisingTrackingEnabled(); }

const char* GetVendorIdentifier()
{
    if (s_Vendor.asked)
        return s_Vendor.text;
    const std::string& id = host::Device::Current().IdentifierForVendor();
    return s_Vendor.Keep(&id);
}

const char* GetDeviceName()
{
    return s_Name.asked ? s_Name.text : s_Name.Keep(&host::Device::Current().Profile().name);
}

const char* GetSystemName()
{
    return s_SystemName.asked ? s_SystemName.text : s_SystemName.Keep(&host::Device::Current().Profile().systemName);
}

const char* GetSystemVersion()
{
    return s_SystemVersion.asked ? s_SystemVersion.text : s_SystemVersion.Keep(&host::Device::Current().Profile().systemVersion);
}

const char* GetDeviceModel()
{
    return s_Model.asked ? s_Model.text : s_Model.Keep(&host::Device::Current().Model());
}

int32_t DeviceProcessorCount()
{
    // Relaxed order is enough because the number stands alone and publishes no other data. Two
    // threads that both read 0 may both ask the host, and each stores what it got.
    const int32_t kept = s_ProcessorCount.load(std::memory_order_relaxed);
    if (kept > 0)
        return kept;
    const int32_t count = host::Device::Current().ActiveProcessorCount();
    // A count of zero or less is returned but not kept, so the next call asks again.
    if (count > 0)
        s_ProcessorCount.store(count, std::memory_order_relaxed);
    return count;
}

const char* GetPreferredLanguage()
{
    if (s_Language.asked)
        return s_Language.text;
    const host::Value languages = host::UserDefaults::Standard().ObjectForKey("AppleLanguages");
    // The tests run in this order so that element 0 is read only from an array that has one. Any
    // other shape is kept as null until the next reset.
    if (languages.GetKind() != host::Value::Kind::Array || languages.GetArray().empty() || !languages.GetArray()[0].IsString())
        return s_Language.Keep(nullptr);
    return s_Language.Keep(&languages.GetArray()[0].String());
}

// The rules run from top to bottom and the first match wins, so exact models and families come
// before the catch-all prefixes at the end.
int32_t DeviceGenerationForModel(const char* m)
{
    if (!m)
        return 0;
    const int n = NumberAfterComma(m);
    struct Prefix
    {
        const char* prefix;
        int32_t generation;
    };
    static const Prefix kFixed[] = {
        {"iPhone7,2", 21}, {"iPhone7,1", 22}, {"iPhone8,1", 25}, {"iPhone8,2", 26}, {"iPhone8,4", 29},
        {"iPhone9,1", 31}, {"iPhone9,3", 31}, {"iPhone9,2", 32}, {"iPhone9,4", 32},
        {"iPhone10,1", 37}, {"iPhone10,4", 37}, {"iPhone10,2", 38}, {"iPhone10,5", 38}, {"iPhone10,3", 39}, {"iPhone10,6", 39},
    };
    if (strcmp(m, "iPhone2,1") == 0)
        return 3;
    if (StartsWith(m, "iPhone3,"))
        return 8;
    if (StartsWith(m, "iPhone4,"))
        return 11;
    // "iPhone5,2" gives 13 and "iPhone5,3" gives 17.
    if (StartsWith(m, "iPhone5,"))
        return n < 3 ? 13 : 17;
    if (StartsWith(m, "iPhone6,"))
        return 18;
    for (const Prefix& p : kFixed)
        if (StartsWith(m, p.prefix))
            return p.generation;
    if (strcmp(m, "iPod4,1") == 0)
        return 9;
    if (StartsWith(m, "iPod5,"))
        return 14;
    if (StartsWith(m, "iPod7,"))
        return 33;
    if (StartsWith(m, "iPad2,"))
        return n < 5 ? 10 : 15;
    if (StartsWith(m, "iPad3,"))
        return n < 4 ? 12 : 16;
    // Numbers up to 3 give 19, 4 to 6 give 20, and 7 or more give 23.
    if (StartsWith(m, "iPad4,"))
        return n < 4 ? 19 : n < 7 ? 20 : 23;
    if (StartsWith(m, "iPad5,") && (n == 1 || n == 2))
        return 28;
    if (StartsWith(m, "iPad5,") && n > 2)
        return 24;
    if (StartsWith(m, "iPad6,") && (n == 7 || n == 8))
        return 27;
    if (StartsWith(m, "iPad6,") && (n == 3 || n == 4))
        return 30;
    if (StartsWith(m, "iPad6,") && (n == 11 || n == 12))
        return 34;
    if (StartsWith(m, "iPad7,") && (n == 1 || n == 2))
        return 35;
    if (StartsWith(m, "iPad7,") && (n == 3 || n == 4))
        return 36;
    // Reached only by models no rule above took: "iPad6,5" matches none of the iPad6 pairs and
    // ends as 10002. Placed earlier, these three would swallow the specific rules.
    if (StartsWith(m, "iPhone"))
        return 10001;
    if (StartsWith(m, "iPad"))
        return 10002;
    if (StartsWith(m, "iPod"))
        return 10003;
    return 0;
}

int32_t GetDeviceGeneration()
{
    if (s_Generation < 0)
        s_Generation = DeviceGenerationForModel(GetDeviceModel());
    return s_Generation;
}

bool IsPencilCapableDevice()
{
    // 27 and 30 come from iPad6 models, 35 and 36 from iPad7 ones. A model that fell through to
    // 10002 answers false.
    const int32_t g = GetDeviceGeneration();
    return g == 27 || g == 30 || g == 35 || g == 36;
}

bool IsWideColorDisplay()
{
    std::shared_ptr<host::Screen> screen = host::Screen::Main();
    return screen && screen->GetTraitCollection().displayGamut == 1;
}

float ScreenDPIForGeneration(int32_t g)
{
    switch (g)
    {
    // The catch-all generations lie outside the default's range and would get 0 without their own
    // cases.
    case 10001:
    case 10003:
        return 326.0f;
    case 10002:
        return 264.0f;
    case 3:
    case 15:
        return 163.0f;
    case 10:
        return 132.0f;
    case 12: case 16: case 19: case 24: case 27: case 30: case 34: case 35: case 36:
        return 264.0f;
    case 22: case 26: case 32: case 38:
        return 401.0f;
    case 39:
        return 458.0f;
    default:
        // 18 has no case of its own and gets 326; 0, the unknown model, gets 0.
        return g >= 8 && g <= 39 ? 326.0f : 0.0f;
    }
}

float GetScreenDPI()
{
    if (s_ScreenDPI >= 0.0f)
        return s_ScreenDPI;
    s_ScreenDPI = ScreenDPIForGeneration(GetDeviceGeneration());
    return s_ScreenDPI;
}

// Text pointers handed out earlier are invalid after this call, so no caller may still hold one.
void ResetDeviceIdentity()
{
    for (KeptText* kept : {&s_Advertising, &s_Vendor, &s_Name, &s_SystemName, &s_SystemVersion, &s_Model, &s_Language})
        kept->Reset();
    s_ProcessorCount.store(0, std::memory_order_relaxed);
    s_Generation = -1;
    s_ScreenDPI = -1.0f;
}
