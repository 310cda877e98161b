// The device and system facts over the device profile.
#include <gtest/gtest.h>

#include <string>

#include "Host/Platform/Device.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"

namespace
{
// Puts a device profile in force for the life of a scope and restores the one before it. Scopes
// may nest: they end in reverse order, so each one hands back the profile it found.
struct ProfileScope
{
    // The earlier profile is saved in the initializer, before the body replaces it.
    explicit ProfileScope(const host::DeviceProfile& profile) : previous(host::Device::Current().Profile())
    {
        Apply(profile);
    }
    ~ProfileScope() { Apply(previous); }
    static void Apply(const host::DeviceProfile& profile)
    {
        // The services keep answers they have computed, so a new profile alone would not show. The
        // three resets drop those answers, on the way in and again on the way out.
        host::Device::Current().SetProfile(profile);
        ResetDeviceIdentity();
        ResetApplicationInfo();
        ResetEngineSystemFacts();
    }
    host::DeviceProfile previous;
};

TEST(SystemFacts, VersionNumbersAndGraphicsMemoryFollowTheirRules)
{
    // Each part of a version takes two decimal digits: 10.3.3 gives 10 * 10000 + 3 * 100 + 3 =
    // 100303. Missing parts count as 0, a trailing line break is ignored, and text without a
    // leading number gives 0.
    const struct
    {
        const char* version;
        int32_t number;
    } versions[] = {{"11.2", 110200}, {"10.3.3", 100303}, {"12", 120000}, {"", 0}, {"beta", 0}, {"9.0.1\n", 90001}};
    for (const auto& c : versions)
        EXPECT_EQ(OSVersionNumberFromText(c.version), c.number) << c.version;
    EXPECT_EQ(OSVersionNumberFromText(nullptr), 0);

    // The rows 4096 and 4097 pin the edge of a step: the first still gets 1024, one megabyte more
    // gets 2048. Tiny, zero and negative sizes give 0.
    const struct
    {
        int32_t system, graphics;
    } memory[] = {{2970, 1024}, {4096, 1024}, {4097, 2048}, {1, 0}, {0, 0}, {-5, 0}};
    for (const auto& c : memory)
        EXPECT_EQ(GraphicsMemoryMBForSystemMemory(c.system), c.graphics) << c.system;
}

TEST(SystemFacts, TheDeviceProfileAnswersAndTheHostFillsWhatItLacks)
{
    host::DeviceProfile profile;
    profile.systemName = "iOS";
    profile.systemVersion = "11.2";
    // Megabytes to bytes: 2970 * 1048576 is 3114270720, too large for a signed 32-bit value, hence
    // the unsigned long long literal.
    profile.physicalMemory = 2970ull << 20;
    profile.architecture = "arm64";
    {
        ProfileScope scope(profile);
        EXPECT_EQ(EngineOperatingSystemText(), "iOS 11.2");
        EXPECT_EQ(EngineOSVersionNumber(), 110200);
        EXPECT_STREQ(EngineProcessorTypeName(), "arm64");
        EXPECT_EQ(EngineSystemMemoryMB(), 2970);
        EXPECT_EQ(EngineGraphicsMemoryMB(), 1024);
        EXPECT_FALSE(EngineHasARKit()) << "no AR kit is loaded in a test";
        EXPECT_TRUE(EngineMainScreenPresent());
        EXPECT_EQ(EngineAlwaysZero(), 0);
        EXPECT_TRUE(EngineAlwaysTrue());
        EngineAdvertisingRecord record;
        // Set beforehand so that a call which left the field alone would show whenever tracking is
        // off.
        record.trackingEnabled = true;
        EXPECT_TRUE(EngineAdvertisingInfo(record));
        const char* identifier = GetAdvertisingIdentifier();
        EXPECT_EQ(record.identifier, CoreString(identifier ? identifier : "")) << "empty without an identifier";
        EXPECT_EQ(record.trackingEnabled, IsAdvertisingTrackingEnabled());
    }
    // Zero memory and an empty architecture mean that the profile lacks the fact: memory then
    // comes from the host, while the processor name falls back to a fixed text. The first scope
    // has already ended, so this change is applied by a scope of its own.
    profile.physicalMemory = 0;
    profile.architecture.clear();
    ProfileScope scope(profile);
    EXPECT_GT(EngineSystemMemoryMB(), 0) << "the host's memory stands in";
    EXPECT_STREQ(EngineProcessorTypeName(), "UNKNOWN");
}
} // namespace

namespace
{
TEST(SystemFacts, TheAdvertisingIdentifierIsAskedAgainOnEveryCallAndFollowsAReset)
{
    host::DeviceProfile profile;
    profile.advertisingIdentifier = "11111111-2222-3333-4444-555555555555";
    profile.advertisingTrackingEnabled = false;
    ProfileScope scope(profile);
    const char* first = GetAdvertisingIdentifier();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "11111111-2222-3333-4444-555555555555");
    // Compares addresses, not texts: callers may hold the pointer across calls as long as the
    // identifier stays the same.
    EXPECT_EQ(GetAdvertisingIdentifier(), first) << "an unchanged text keeps its copy";
    EXPECT_FALSE(IsAdvertisingTrackingEnabled());

    host::Device::Current().ResetAdvertisingIdentifier();
    // Copied into a string at once, so the comparisons below do not depend on how long the service
    // keeps the text behind its pointer.
    const std::string renewed = GetAdvertisingIdentifier();
    EXPECT_NE(renewed, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(renewed, *host::Device::Current().AdvertisingIdentifier());
    EngineAdvertisingRecord record;
    EXPECT_TRUE(EngineAdvertisingInfo(record));
    EXPECT_EQ(record.identifier, CoreString(renewed.c_str()));

    profile.advertisingSupport = false;
    // Nested inside the first scope. Without advertising support the identifier is null rather
    // than an empty text, and tracking reads as off.
    ProfileScope without(profile);
    EXPECT_EQ(GetAdvertisingIdentifier(), nullptr);
    EXPECT_FALSE(IsAdvertisingTrackingEnabled());
}
} // namespace

namespace
{
TEST(SystemFacts, PencilAnswersFollowTheGeneration)
{
    // Models that share a leading number can differ: iPad6,7 is capable and iPad6,11 is not, so a
    // match on the family part or on a prefix would fail here.
    const struct
    {
        const char* model;
        bool pencil;
    } cases[] = {{"iPad6,7", true}, {"iPad6,4", true}, {"iPad7,1", true}, {"iPad7,4", true},
                 {"iPad6,11", false}, {"iPad5,3", false}, {"iPhone10,6", false}, {"x86_64", false}};
    for (const auto& c : cases)
    {
        host::DeviceProfile profile;
        profile.model = c.model;
        // A scope for each row drops the kept answers; otherwise every row would be given the
        // first row's answer.
        ProfileScope scope(profile);
        EXPECT_EQ(IsPencilCapableDevice(), c.pencil) << c.model;
    }
}

// The answers are computed once for the life of the process: a model that changes underneath (here, a
// profile swapped without dropping the kept answers) does not move them, null and 0 answers included.
TEST(SystemFacts, DeviceAnswersAreKeptAfterTheFirstCall)
{
    host::DeviceProfile profile;
    profile.model = "x86_64";
    profile.name = "First";
    // An empty list makes null the first answer, so the test can show that null is kept like any
    // other result.
    profile.languages.clear();
    ProfileScope scope(profile);
    EXPECT_EQ(GetDeviceGeneration(), 0);
    EXPECT_EQ(GetScreenDPI(), 0.0f);
    EXPECT_STREQ(GetDeviceName(), "First");
    EXPECT_EQ(GetPreferredLanguage(), nullptr) << "no languages: no preferred one";
    host::Device::Current().SetProcessorCountOverride(3);
    EXPECT_EQ(DeviceProcessorCount(), 3);

    host::DeviceProfile later = profile;
    later.model = "iPhone10,6";
    later.name = "Second";
    later.languages = {"de"};
    // Set directly on the device, not through ProfileScope, because its resets would drop the very
    // answers this test expects to stay.
    host::Device::Current().SetProfile(later);
    host::Device::Current().SetProcessorCountOverride(5);
    EXPECT_STREQ(GetDeviceModel(), "x86_64");
    EXPECT_EQ(GetDeviceGeneration(), 0);
    EXPECT_EQ(GetScreenDPI(), 0.0f);
    EXPECT_STREQ(GetDeviceName(), "First");
    EXPECT_EQ(GetPreferredLanguage(), nullptr);
    EXPECT_EQ(DeviceProcessorCount(), 3);
    // ProfileScope restores the profile only. The processor count was set by a call of its own, so
    // the test puts it back to 0 itself.
    host::Device::Current().SetProcessorCountOverride(0);
}
} // namespace

namespace
{
// Building a std::string from a null pointer is undefined, so a null answer becomes a visible text
// and shows up as a wrong row.
std::string Text(const char* text) { return text ? text : "(null)"; }

// Each forwarder must give the shell's answer for its own fact: a swapped pair (name for model, the
// advertising identifier for the vendor's) shows as a wrong row.
TEST(SystemFacts, TheDeviceForwardersAnswerTheShellsFacts)
{
    host::DeviceProfile profile;
    profile.model = "iPad7,3";
    profile.name = "Workshop Tablet";
    profile.systemName = "iPadOS";
    profile.systemVersion = "11.2";
    profile.identifierForVendor = "5C0F6E1A-2B3C-4D5E-8F90-A1B2C3D4E5F6";
    profile.advertisingIdentifier = "00000000-1111-2222-3333-444444444444";
    profile.languages = {"fr-FR"};
    ProfileScope scope(profile);

    // The answers are taken while the tablet profile is in force and stored as strings, so the
    // rows stay valid whatever the services do with their own copies later.
    const struct
    {
        const char* forwarder;
        std::string answer;
        std::string expected;
    } rows[] = {
        {"EngineDeviceModel", Text(EngineDeviceModel()), "iPad7,3"},
        {"EngineDeviceName", Text(EngineDeviceName()), "Workshop Tablet"},
        {"EngineDeviceUniqueIdentifier", Text(EngineDeviceUniqueIdentifier()), "5C0F6E1A-2B3C-4D5E-8F90-A1B2C3D4E5F6"},
        {"EngineSystemName", Text(EngineSystemName()), "iPadOS"},
        {"EngineSystemVersion", Text(EngineSystemVersion()), "11.2"},
        {"EngineOperatingSystemText", EngineOperatingSystemText().c_str(), "iPadOS 11.2"},
        {"EngineSystemLanguage", std::to_string(EngineSystemLanguage()), "14"}, // French
        {"EngineIsIPhone", EngineIsIPhone() ? "true" : "false", "false"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.answer, row.expected) << row.forwarder;
    // The texts are the shell's kept copies, not copies of their own.
    EXPECT_EQ(EngineDeviceModel(), GetDeviceModel());
    // Equal addresses are expected here; equal text at another address would fail.
    EXPECT_EQ(EngineDeviceName(), GetDeviceName());

    profile.model = "iPhone10,6";
    ProfileScope phone(profile);
    EXPECT_TRUE(EngineIsIPhone());
}

TEST(SystemFacts, HeaderDictionariesKeepOneValuePerKeyAndEveryByte)
{
    host::HeaderList headers = EngineStringDictionaryCreate(4);
    EXPECT_TRUE(headers.empty());
    EXPECT_GE(headers.capacity(), 4u);
    EngineStringDictionarySet(headers, CoreString("Accept"), CoreString("text/plain"));
    EngineStringDictionarySet(headers, CoreString("X-Id"), CoreString("7"));
    EngineStringDictionarySet(headers, CoreString("Accept"), CoreString("application/json"));
    // Keys compare exactly, as the system's dictionary does: another case is another key.
    EngineStringDictionarySet(headers, CoreString("accept"), CoreString("*/*"));
    // Four sets leave three entries: the second Accept replaces the value where the key already
    // stands, so it stays ahead of X-Id.
    const host::HeaderList expected = {{"Accept", "application/json"}, {"X-Id", "7"}, {"accept", "*/*"}};
    EXPECT_EQ(headers, expected);

    // The explicit length of 3 keeps the zero and the b; built from the bare literal, the string
    // would stop after the a.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(NSStringToCoreString(withZero), CoreString("a\0b", size_t{3})) << "the length counts, not the first zero";
    EXPECT_TRUE(NSStringToCoreString(std::string()).empty());
}
} // namespace
