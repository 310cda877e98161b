#pragma once
// The simulated device: what the platform answers about the hardware and system. The profile is set at
// start-up (defaults, or a profile file) and read everywhere else.
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Platform/Screen.h"

namespace host
{
enum UserInterfaceIdiom : int
{
    kIdiomPhone = 0,
    kIdiomPad = 1
};

struct DeviceProfile
{
    std::string model = "iPhone10,4"; // hardware identifier
    std::string localizedModel = "iPhone";
    std::string name = "Skivdorn Test Device";
    std::string systemName = "iOS";
    std::string systemVersion = "12.1";
    int idiom = kIdiomPhone;
    std::string identifierForVendor;  // empty: made once per profile
    // The advertising framework: absent on some devices; its identifier (empty: made on first use) changes
    // when the user resets it.
    bool advertisingSupport = true;
    std::string advertisingIdentifier;
    bool advertisingTrackingEnabled = true;
    std::vector<std::string> languages{"en"};
    std::string locale = "en_US";
    int processorCount = 0;           // 0: the host's
    uint64_t physicalMemory = 2ull << 30;
    std::string architecture = "arm64";
    ScreenDescription screen;
    bool batteryMonitoring = false;
    float batteryLevel = 1.0f;
    // Reachability: 0 none, 1 wifi, 2 cellular; any other value: unknown (no flags can be read). A network
    // that needs a connection made first (on demand, or behind a login) also says so.
    int reachability = 1;
    bool reachabilityConnectionRequired = false;
    bool gyroscopeAvailable = false;
    bool accelerometerAvailable = true;
    bool headingAvailable = false;
};

class Value;
struct GameKitSetup;

// The profile and the game service set-up a parsed profile list gives (keys as for Device::LoadProfile);
// false with a report naming the source when the list is no profile.
bool DeviceProfileFromPropertyList(const Value& root, const std::string& source, DeviceProfile& profile, GameKitSetup& social);

class Device
{
public:
    static Device& Current();

    // Also makes the profile's screen the main screen.
    void SetProfile(const DeviceProfile& profile);
    const DeviceProfile& Profile() const { return m_Profile; }
    // Reads an XML property list whose keys are the profile's field names (model, systemVersion,
    // languages, screenWidth, screenHeight, scale, ...); false with a report when it cannot be read.
    bool LoadProfile(const std::string& path);

    const std::string& Model() const { return m_Profile.model; }
    const std::string& SystemVersion() const { return m_Profile.systemVersion; }
    int Idiom() const { return m_Profile.idiom; }
    const std::string& IdentifierForVendor();
    // What the advertising identifier manager answers; null when the device has no advertising framework.
    const std::string* AdvertisingIdentifier();
    bool AdvertisingTrackingEnabled() const { return m_Profile.advertisingSupport && m_Profile.advertisingTrackingEnabled; }
    // The user's reset: a new identifier from now on.
    void ResetAdvertisingIdentifier();
    int ActiveProcessorCount() const;
    // Test override of the processor count; 0 removes it.
    void SetProcessorCountOverride(int count) { m_ProcessorOverride = count; }
    uint64_t PhysicalMemory() const { return m_Profile.physicalMemory; }

    // Numeric comparison of dotted versions, as the platform's numeric string compare does: <0, 0, >0.
    static int CompareVersions(const std::string& a, const std::string& b);
    bool SystemVersionAtLeast(const std::string& version) const { return CompareVersions(m_Profile.systemVersion, version) >= 0; }

    bool IsGeneratingDeviceOrientationNotifications() const { return m_OrientationNotifications > 0; }
    void BeginGeneratingDeviceOrientationNotifications() { ++m_OrientationNotifications; }
    void EndGeneratingDeviceOrientationNotifications()
    {
        if (m_OrientationNotifications > 0)
            --m_OrientationNotifications;
    }
    // Device orientation: 0 unknown, 1-4 as the interface orientations, 5 face up, 6 face down.
    int Orientation() const { return m_Orientation; }
    void SetOrientation(int orientation) { m_Orientation = orientation; }

private:
    Device();
    DeviceProfile m_Profile;
    int m_ProcessorOverride = 0;
    int m_OrientationNotifications = 0;
    int m_Orientation = 1;
};
} // namespace host
