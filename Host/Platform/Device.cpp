#include "Host/Platform/Device.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sched.h>
#include <thread>
#include <uuid/uuid.h>

#include "Host/Platform/GameKit.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/PropertyList.h"

namespace host
{
Device& Device::Current()
{
    static Device device;
    return device;
}

Device::Device()
{
    Screen::SetMainScreen(m_Profile.screen);
}

void Device::SetProfile(const DeviceProfile& profile)
{
    m_Profile = profile;
    Screen::SetMainScreen(profile.screen);
}

namespace
{
std::string NewUUIDString()
{
    uuid_t id;
    uuid_generate(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}
} // namespace

const std::string& Device::IdentifierForVendor()
{
    if (m_Profile.identifierForVendor.empty())
        m_Profile.identifierForVendor = NewUUIDString();
    return m_Profile.identifierForVendor;
}

const std::string* Device::AdvertisingIdentifier()
{
    if (!m_Profile.advertisingSupport)
        return nullptr;
    if (m_Profile.advertisingIdentifier.empty())
        m_Profile.advertisingIdentifier = NewUUIDString();
    return &m_Profile.advertisingIdentifier;
}

void Device::ResetAdvertisingIdentifier() { m_Profile.advertisingIdentifier = NewUUIDString(); }

int Device::ActiveProcessorCount() const
{
    if (m_ProcessorOverride > 0)
        return m_ProcessorOverride;
    if (m_Profile.processorCount > 0)
        return m_Profile.processorCount;
    // The processors this process may run on: a container limited to two answers two.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

int Device::CompareVersions(const std::string& a, const std::string& b)
{
    // Runs of digits compare as numbers, everything else character by character.
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size())
    {
        if (i < a.size() && j < b.size() && isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j])))
        {
            size_t si = i, sj = j;
            while (i < a.size() && isdigit(static_cast<unsigned char>(a[i])))
                ++i;
            while (j < b.size() && isdigit(static_cast<unsigned char>(b[j])))
                ++j;
            unsigned long long x = strtoull(a.substr(si, i - si).c_str(), nullptr, 10);
            unsigned long long y = strtoull(b.substr(sj, j - sj).c_str(), nullptr, 10);
            if (x != y)
                return x < y ? -1 : 1;
            continue;
        }
        if (i >= a.size())
            return -1;
        if (j >= b.size())
            return 1;
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

namespace
{
// A profile number into its field; one that does not fit (or is not a number at all) keeps the default.
template<class T>
void NumberInto(const Value& value, T& field)
{
    const double d = value.DoubleValue();
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::lowest()) || d > static_cast<double>(std::numeric_limits<T>::max()))
        return;
    field = static_cast<T>(d);
}
} // namespace

bool DeviceProfileFromPropertyList(const Value& root, const std::string& source, DeviceProfile& p, GameKitSetup& social)
{
    if (root.GetKind() != Value::Kind::Dictionary)
    {
        Log(LogLevel::Error, "The device profile %s is not a dictionary.", source.c_str());
        return false;
    }
    const Dictionary& d = root.GetDictionary();
    p = DeviceProfile();
    social = GameKitSetup();
    auto text = [&](const char* key, std::string& field) {
        if (const Value* v = d.Find(key))
            field = v->String();
    };
    auto number = [&](const char* key, auto& field) {
        if (const Value* v = d.Find(key))
            NumberInto(*v, field);
    };
    text("model", p.model);
    text("localizedModel", p.localizedModel);
    text("name", p.name);
    text("systemName", p.systemName);
    text("systemVersion", p.systemVersion);
    text("identifierForVendor", p.identifierForVendor);
    text("advertisingIdentifier", p.advertisingIdentifier);
    text("locale", p.locale);
    text("architecture", p.architecture);
    number("idiom", p.idiom);
    number("processorCount", p.processorCount);
    number("physicalMemory", p.physicalMemory);
    number("reachability", p.reachability);
    number("batteryLevel", p.batteryLevel);
    if (const Value* v = d.Find("gyroscopeAvailable"))
        p.gyroscopeAvailable = v->BoolValue();
    if (const Value* v = d.Find("reachabilityConnectionRequired"))
        p.reachabilityConnectionRequired = v->BoolValue();
    if (const Value* v = d.Find("headingAvailable"))
        p.headingAvailable = v->BoolValue();
    if (const Value* v = d.Find("advertisingSupport"))
        p.advertisingSupport = v->BoolValue();
    if (const Value* v = d.Find("advertisingTrackingEnabled"))
        p.advertisingTrackingEnabled = v->BoolValue();
    if (const Value* v = d.Find("languages"))
    {
        p.languages.clear();
        for (const Value& l : v->GetArray())
            p.languages.push_back(l.String());
    }
    number("screenWidth", p.screen.portraitSize.width);
    number("screenHeight", p.screen.portraitSize.height);
    number("scale", p.screen.scale);
    p.screen.nativeScale = p.screen.scale;
    number("nativeScale", p.screen.nativeScale);
    number("displayGamut", p.screen.displayGamut);
    number("forceTouchCapability", p.screen.forceTouchCapability);
    p.screen.userInterfaceIdiom = p.idiom;
    number("safeAreaTop", p.screen.safeAreaPortrait.top);
    number("safeAreaBottom", p.screen.safeAreaPortrait.bottom);
    number("safeAreaLandscapeSide", p.screen.safeAreaLandscape.left);
    p.screen.safeAreaLandscape.right = p.screen.safeAreaLandscape.left;
    number("safeAreaLandscapeBottom", p.screen.safeAreaLandscape.bottom);
    if (p.screen.portraitSize.width <= 0 || p.screen.portraitSize.height <= 0 || p.screen.scale <= 0)
    {
        Log(LogLevel::Error, "The device profile %s gives a screen without size or scale.", source.c_str());
        return false;
    }
    if (const Value* v = d.Find("gameCenter"); v && !GameKit::ModeFromName(v->String(), social.mode))
    {
        Log(LogLevel::Error, "The device profile %s gives gameCenter \"%s\"; it must be absent, signedIn, signInRequired or signInFails.", source.c_str(),
            v->String().c_str());
        return false;
    }
    text("gameCenterAlias", social.localPlayer.alias);
    text("gameCenterPlayerID", social.localPlayer.playerID);
    return true;
}

bool Device::LoadProfile(const std::string& path)
{
    Value root;
    std::string error;
    if (!ReadPropertyListFile(path, root, error))
    {
        Log(LogLevel::Error, "Could not read the device profile: %s.", error.c_str());
        return false;
    }
    DeviceProfile profile;
    GameKitSetup social;
    if (!DeviceProfileFromPropertyList(root, path, profile, social))
        return false;
    SetProfile(profile);
    GameKit::Get().Configure(social);
    return true;
}
} // namespace host
