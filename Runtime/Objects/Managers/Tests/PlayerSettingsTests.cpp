/*
 * Runs the player settings record through the stream, converting and remapping transfers, then
 * checks the getters that turn stored keys into run-time answers. The fixture produces a fresh
 * PlayerSettings for each test and destroys it afterwards. Older data comes from a small record
 * type whose tree and bytes go through Load, which resets, converts and then repairs, in that
 * order. Stream tests write the settings, read them into a second object, and compare fields or
 * whole byte vectors. The command line lives outside the fixture, so the test that sets it also
 * clears it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Testing/TestFixtures.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"

namespace
{
// Part of an older record: a few keys, under former names where they had them.
struct OldPlayerSettingsRecord
{
    ORVIX_DECLARE_SERIALIZE(PlayerSettings)
    int16_t version = 12;
    bool submitAnalytics = false;
    CoreString bundleVersion{"7.1"};
    int32_t macFullscreenMode = 0;
    // Out of range on purpose: 5 has to come out as 1, just as threshold 250 below has to come out
    // as 100.
    int32_t colorSpace = 5;
    dynamic_array<int32_t> stackTraceTypes{kMemDefault};
    uint32_t threshold = 250;
    StoredColorRGBA background;
    bool storesBaked = false; // a record the build tool baked the render-thread flag into

    // The converting read matches on the key strings, not on the member names, so submitAnalytics
    // must be stored as "enableHWStatistics" to act as old data.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version ends up on the root of the type tree, and the reading side uses it to decide
        // whether an old default background is replaced.
        transfer.SetVersion(version);
        // With the flag off the key is missing from both tree and bytes, so a load has to fall
        // back to what Reset left in mobileMTRenderingBaked.
        if (storesBaked)
        {
            bool baked = true;
            transfer.Transfer(baked, "mobileMTRenderingBaked");
            transfer.Align();
        }
        // A bool fills one byte, so the Align after it is needed to bring the string that follows
        // back to a four-byte boundary.
        transfer.Transfer(submitAnalytics, "enableHWStatistics");
        transfer.Align();
        transfer.Transfer(bundleVersion, "iPhoneBundleVersion");
        transfer.Transfer(macFullscreenMode, "macFullscreenMode");
        transfer.Transfer(colorSpace, "m_ActiveColorSpace");
        transfer.Transfer(stackTraceTypes, "m_StackTraceTypes");
        transfer.Transfer(threshold, "xboxOnePresentImmediateThreshold");
        transfer.Transfer(background, "m_SplashScreenBackgroundColor");
    }
};

struct PlayerSettingsTest : ::testing::Test
{
    // Reset is left out here, so a test that does not call it works on the object as produced,
    // with empty texts and lists.
    void SetUp() override { settings = ObjectProduce<PlayerSettings>(); }
    void TearDown() override { DestroyObjectAndFree(settings); }
    // The loader's converting path: defaults, the read, the consistency pass.
    void Load(const StoredRecord& stored)
    {
        // Keys absent from the record are not touched by the read, so without this they would keep
        // values from an earlier Load in the same test.
        settings->Reset();
        // A failed ASSERT returns from Load only; the calling test goes on with whatever the read
        // left behind.
        ASSERT_TRUE(ConvertRecord(*settings, "PlayerSettings", stored));
        settings->CheckConsistency();
    }
    // What an older record holding stack-trace types {2, 0, 2}, colour space 5, threshold 250 and bundle
    // version "7.1" under former names gives.
    void ExpectTheOldRecordRepaired()
    {
        EXPECT_FALSE(settings->submitAnalytics);
        EXPECT_STREQ(settings->bundleVersion.c_str(), "7.1");
        EXPECT_EQ(settings->macFullscreenMode, 1);
        EXPECT_EQ(settings->m_ActiveColorSpace, 1);
        EXPECT_EQ(settings->xboxOnePresentImmediateThreshold, 100u);
        // The record stores three entries and the list is filled up to six, the new ones holding
        // 1. The size is asserted first because the lines below index up to 5.
        ASSERT_EQ(settings->m_StackTraceTypes.size(), 6u);
        EXPECT_EQ(settings->m_StackTraceTypes[0], 2);
        EXPECT_EQ(settings->m_StackTraceTypes[1], 0);
        EXPECT_EQ(settings->m_StackTraceTypes[2], 2);
        EXPECT_EQ(settings->m_StackTraceTypes[5], 1);
        EXPECT_EQ(settings->defaultScreenWidth, 1024); // absent keys keep their defaults
    }
    PlayerSettings* settings = nullptr;
};
} // namespace

// Looks at the object twice, first as produced and then after Reset, to fix which values come from
// construction and which from Reset.
TEST_F(PlayerSettingsTest, DefaultsAfterReset)
{
    // A new object holds no texts and no lists until Reset or a read gives it some.
    EXPECT_TRUE(settings->bundleVersion.empty());
    EXPECT_TRUE(settings->macAppStoreCategory.empty());
    EXPECT_TRUE(settings->m_StackTraceTypes.empty());
    EXPECT_TRUE(settings->m_ColorGamuts.empty());
    EXPECT_TRUE(settings->productGUID.IsZero());
    EXPECT_TRUE(settings->m_SupportedAspectRatios.ratio4x3 && settings->m_SupportedAspectRatios.others);

    settings->productName = "Skivdorn";
    settings->Reset();
    EXPECT_STREQ(settings->productName.c_str(), "Skivdorn"); // identity keys survive Reset
    EXPECT_EQ(settings->m_StackTraceTypes.size(), 6u);
    for (int32_t t : settings->m_StackTraceTypes)
        EXPECT_EQ(t, 1);
    ASSERT_EQ(settings->m_ColorGamuts.size(), 1u);
    EXPECT_EQ(settings->m_ColorGamuts[0], 0);
    EXPECT_EQ(settings->defaultScreenOrientation, 4);
    // 15 is 1 + 2 + 4 + 8: after Reset all four autorotation switches are on.
    EXPECT_EQ(settings->GetEnabledOrientationMask(), 15u);
    EXPECT_STREQ(settings->macAppStoreCategory.c_str(), "public.app-category.games");
    EXPECT_FLOAT_EQ(settings->androidMaxAspectRatio, 2.1f);
    EXPECT_EQ(settings->vrSettings.hololens.depthFormat, 1);
    EXPECT_FALSE(settings->vrSettings.daydream.enableVideoLayer);
    EXPECT_TRUE(settings->GetSplashScreen().GetShowSplashScreen());
}

TEST_F(PlayerSettingsTest, StoredLayoutHas130KeysAndRoundTrips)
{
    StoredRecord stored = StoreRecord(*settings, "PlayerSettings");
    EXPECT_EQ(stored.tree.Root().Version(), 13);
    const std::vector<std::string> names = TopLevelFieldNames(stored.tree);
    // The count and the sampled positions pin the order of the keys. A key added in the middle
    // shifts every later name, so both the count and the indexes after it have to move together.
    ASSERT_EQ(names.size(), 130u);
    EXPECT_EQ(names[0], "productGUID");
    EXPECT_EQ(names[11], "m_SplashScreenBackgroundColor");
    EXPECT_EQ(names[27], "m_VirtualRealitySplashScreen");
    EXPECT_EQ(names[57], "Prepare IOS For Recording");
    EXPECT_EQ(names[129], "disableOldInputManagerSupport");
    // The alignment flag on this node tells a converting reader that padding follows the bool. The
    // stream reader takes the first byte of that padding as the baked flag.
    EXPECT_NE(FindChild(stored.tree.Root(), "m_MTRendering").MetaFlags() & kAlignBytesFlag, 0u);
    EXPECT_EQ(FindChild(stored.tree.Root(), "vrSettings").ChildCount(), 4u);

    // Every key a stream read takes comes back from a write, including the one no reader interprets.
    settings->reservedBoolean = true;
    settings->xboxOneXResolution = 7;
    settings->bundleVersion = "2.3";
    // The reference needs no live object behind it, since only its instance ID is stored and
    // compared.
    settings->preloadedAssets.push_back(PPtr<Object>(42));
    SplashScreenLogo logo;
    logo.duration = 3;
    settings->GetSplashScreen().m_SplashScreenLogos.push_back(logo);
    const std::vector<uint8_t> bytes = WriteRecord(*settings);
    PlayerSettings* copy = ObjectProduce<PlayerSettings>();
    ASSERT_TRUE(ReadRecord(*copy, bytes));
    EXPECT_TRUE(copy->reservedBoolean);
    EXPECT_EQ(copy->xboxOneXResolution, 7);
    EXPECT_EQ(copy->preloadedAssets[0].GetInstanceID(), 42);
    EXPECT_EQ(copy->GetSplashScreen().m_SplashScreenLogos.size(), 1u);
    EXPECT_FALSE(copy->mobileMTRenderingBaked); // our writer pads after m_MTRendering
    // Writing the copy again and comparing all bytes covers the keys that have no check of their
    // own above.
    EXPECT_EQ(WriteRecord(*copy), bytes);

    // An empty logo list is a bare count: the references after it still land in their keys.
    settings->GetSplashScreen().m_SplashScreenLogos.clear();
    settings->GetSplashScreen().m_SplashScreenBackgroundLandscape.instanceID = 3;
    settings->GetSplashScreen().m_SplashScreenBackgroundPortrait.instanceID = 4;
    // The copy still holds one logo from the read before, so this also shows that a read replaces
    // the list instead of adding to it.
    ASSERT_TRUE(ReadRecord(*copy, WriteRecord(*settings)));
    EXPECT_TRUE(copy->GetSplashScreen().m_SplashScreenLogos.empty());
    EXPECT_EQ(copy->GetSplashScreen().GetBackgroundLandscape(), 3);
    EXPECT_EQ(copy->GetSplashScreen().GetBackgroundPortrait(), 4);
    DestroyObjectAndFree(copy);
}

// Finds the position of m_MTRendering by comparing two writes instead of using a fixed offset, so
// the test keeps working when keys before it change size.
TEST_F(PlayerSettingsTest, StreamReadTakesTheByteAfterMTRendering)
{
    // m_MTRendering's byte is the one that differs between the two values; the baked flag follows it.
    std::vector<uint8_t> bytes = WriteRecord(*settings);
    settings->m_MTRendering = false;
    const std::vector<uint8_t> without = WriteRecord(*settings);
    // Equal sizes make it valid to index both vectors with one offset in the loop below.
    ASSERT_EQ(bytes.size(), without.size());
    size_t offset = 0;
    while (offset < bytes.size() && bytes[offset] == without[offset])
        ++offset;
    // Leaves room for offset + 1, which is patched next. If the two writes were identical, offset
    // would equal the size and the test would stop here.
    ASSERT_LT(offset, bytes.size() - 1);
    ASSERT_EQ(bytes[offset], 1);
    bytes[offset + 1] = 1;
    PlayerSettings* copy = ObjectProduce<PlayerSettings>();
    ASSERT_TRUE(ReadRecord(*copy, bytes));
    EXPECT_TRUE(copy->mobileMTRenderingBaked);

    // A player build bakes the flag into that byte; every other write still leaves it zero.
    settings->m_MTRendering = true;
    settings->mobileMTRenderingBaked = true;
    // Comparing the whole vector shows that the build flag changes this one byte and nothing else
    // in the record.
    EXPECT_EQ(WriteRecord(*settings, kWriteBuildBakedValues), bytes);
    EXPECT_EQ(WriteRecord(*settings)[offset + 1], 0);
    DestroyObjectAndFree(copy);
}

TEST_F(PlayerSettingsTest, MacFullscreenModeZeroBecomesOneAfterEveryTransfer)
{
    // The write changes the object it writes from: the field is 0 before WriteRecord and 1 after
    // it. Code that compares settings before and after a save has to allow for this.
    settings->macFullscreenMode = 0;
    const std::vector<uint8_t> bytes = WriteRecord(*settings);
    EXPECT_EQ(settings->macFullscreenMode, 1);
    PlayerSettings* copy = ObjectProduce<PlayerSettings>();
    ASSERT_TRUE(ReadRecord(*copy, bytes));
    EXPECT_EQ(copy->macFullscreenMode, 1);
    DestroyObjectAndFree(copy);
}

TEST_F(PlayerSettingsTest, OlderRecordsUseFormerNamesAndAreRepaired)
{
    OldPlayerSettingsRecord old;
    old.stackTraceTypes = dynamic_array<int32_t>({2, 0, 2}, kMemDefault);
    old.background.value = kSplashScreenOldDefaultBackground;
    // The root is named "PlayerSettings" although another type is stored, because Load asks the
    // converting reader for that type name.
    Load(StoreRecord(old, "PlayerSettings"));
    ExpectTheOldRecordRepaired();
    EXPECT_FALSE(settings->mobileMTRenderingBaked);
    const ColorRGBA& c = settings->GetSplashScreen().m_SplashScreenBackgroundColor.value;
    EXPECT_EQ(c.r, kSplashScreenDefaultBackground.r);
    EXPECT_EQ(c.g, kSplashScreenDefaultBackground.g);

    // The old default is kept in a version-13 record, and so is a version-12 colour one step away.
    const struct
    {
        int16_t version;
        float green;
        // Replacement takes a version below 13 and the exact old colour: version 13 keeps it,
        // version 12 with green 0.5 keeps it, version 11 with the old green loses it.
        bool replaced;
    } colours[] = {{13, kSplashScreenOldDefaultBackground.g, false}, {12, 0.5f, false}, {11, kSplashScreenOldDefaultBackground.g, true}};
    for (const auto& k : colours)
    {
        OldPlayerSettingsRecord record;
        record.version = k.version;
        // The other end of the range from the 5 used above: -3 has to become 0.
        record.colorSpace = -3;
        // Eight entries have to be cut to six from the end. The 2s sit at indexes 6 and 7, so
        // index 5 still reads 0 afterwards.
        record.stackTraceTypes = dynamic_array<int32_t>({0, 0, 0, 0, 0, 0, 2, 2}, kMemDefault);
        record.background.value = kSplashScreenOldDefaultBackground;
        record.background.value.g = k.green;
        record.storesBaked = true;
        Load(StoreRecord(record, "PlayerSettings"));
        EXPECT_TRUE(settings->mobileMTRenderingBaked) << k.version;
        EXPECT_EQ(settings->GetSplashScreen().m_SplashScreenBackgroundColor.value.g == kSplashScreenDefaultBackground.g, k.replaced) << k.version;
        EXPECT_EQ(settings->m_ActiveColorSpace, 0);
        EXPECT_EQ(settings->m_StackTraceTypes.size(), 6u);
        EXPECT_EQ(settings->m_StackTraceTypes[5], 0);
    }
    // The last Load left the baked flag true, so this shows that Reset clears it.
    settings->Reset();
    EXPECT_FALSE(settings->mobileMTRenderingBaked);
}

// The tree and bytes come from a fixture file and not from StoreRecord, so a mistake shared by the
// writer and the reader cannot cancel itself out here.
TEST_F(PlayerSettingsTest, HandSpelledVersion12RecordReadsItsFormerNamesAndIsRepaired)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "PlayerSettingsVersion12.hex"), stored));
    // Checks that the tree was parsed to its expected size before the bytes behind it are
    // converted.
    EXPECT_EQ(stored.tree.NodeCount(), 13u);
    Load(stored);
    ExpectTheOldRecordRepaired();
}

TEST_F(PlayerSettingsTest, OrientationAtLaunch)
{
    LogCapture log;
    // The mask has four bits, for indexes 0 to 3, so 4 is the first index past the end. It gives
    // false and a log message.
    EXPECT_FALSE(settings->GetAutoRotationAllowed(4));
    EXPECT_TRUE(log.Has("orientation out of range"));

    settings->allowedAutorotateToPortrait = false;
    settings->allowedAutorotateToLandscapeRight = false;
    // Starting from 15, the two cleared switches take away 1 and 8, which leaves 6.
    EXPECT_EQ(settings->GetEnabledOrientationMask(), 2u | 4u);
    // Stored 2 and 3 map to 4 and 3, so the requested value is not simply stored + 1. Values
    // outside 0 to 4 give 0. The mask stays 6 throughout, yet 0 to 3 each get a request, so a
    // fixed orientation is not filtered by the autorotation switches.
    const struct
    {
        int32_t stored;
        int32_t requested;
    } cases[] = {{4, 5}, {0, 1}, {1, 2}, {2, 4}, {3, 3}, {7, 0}, {-1, 0}};
    for (const auto& c : cases)
    {
        settings->defaultScreenOrientation = c.stored;
        EXPECT_EQ(settings->GetRequestedLaunchOrientation(), c.requested) << c.stored;
    }
}

TEST_F(PlayerSettingsTest, ReferencesAreRemappedInStoredOrder)
{
    // Each reference gets as its ID the place at which it should be visited, so the visited list
    // must read 1 to 7.
    settings->defaultCursor.instanceID = 1;
    SplashScreenSettings& splash = settings->GetSplashScreen();
    SplashScreenLogo logo;
    logo.logo.instanceID = 2;
    splash.m_SplashScreenLogos.push_back(logo);
    splash.m_SplashScreenBackgroundLandscape.instanceID = 3;
    splash.m_SplashScreenBackgroundPortrait.instanceID = 4;
    splash.m_VirtualRealitySplashScreen.instanceID = 5;
    settings->m_HolographicTrackingLossScreen.instanceID = 6;
    settings->preloadedAssets.push_back(PPtr<Object>(7));
    RecordingRemapper remapper;
    remapper.table = {{7, 70}, {1, 10}};
    remapper.Transfer(*settings, "Base");
    // The remapper records an ID before it looks it up, so 2 to 6 appear here although the table
    // has no entry for them.
    EXPECT_EQ(remapper.visited, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(settings->defaultCursor.instanceID, 10);
    EXPECT_EQ(settings->preloadedAssets[0].GetInstanceID(), 70);
}

TEST_F(PlayerSettingsTest, ConsumersRules)
{
    EXPECT_EQ(settings->GetAudioSessionMode(), 1);
    settings->muteOtherAudioSources = true;
    EXPECT_EQ(settings->GetAudioSessionMode(), 2);
    settings->prepareIOSForRecording = true;
    // Muting is still on at this point, so recording takes precedence over it.
    EXPECT_EQ(settings->GetAudioSessionMode(), 4);

    // With wide gamut allowed the first entry is taken; without it 3 is passed over for 0. In the
    // next list 0 is not present and is still the answer.
    settings->m_ColorGamuts = dynamic_array<int32_t>({3, 0}, kMemDefault);
    EXPECT_EQ(settings->ChooseColorGamut(true), 3);
    EXPECT_EQ(settings->ChooseColorGamut(false), 0);
    settings->m_ColorGamuts = dynamic_array<int32_t>({3}, kMemDefault);
    EXPECT_EQ(settings->ChooseColorGamut(false), 0);

    SplashScreenSettings& splash = settings->GetSplashScreen();
    // With no logos the duration is 2, not 0.
    EXPECT_EQ(splash.GetLogoSequenceDuration(), 2.0f);
    for (float d : {1.0f, 3.0f, 0.5f})
    {
        SplashScreenLogo logo;
        logo.duration = d;
        splash.m_SplashScreenLogos.push_back(logo);
    }
    // The stored durations add up to 4.5, so 7.0 shows that the getter does not simply sum them as
    // they are.
    EXPECT_EQ(splash.GetLogoSequenceDuration(), 7.0f);
    splash.m_SplashScreenOverlayOpacity = -0.3f;
    EXPECT_EQ(splash.GetOverlayOpacity(), 0.0f);
    splash.m_SplashScreenOverlayOpacity = 0.8f;
    EXPECT_FLOAT_EQ(splash.GetOverlayOpacity(), 0.8f);
}

// "force-gfx-jobs" over the stored graphics-jobs keys: its value is matched exactly, and anything else
// (no value, another spelling) turns jobs on and leaves the mode alone.
TEST_F(PlayerSettingsTest, GraphicsJobsOptionOverridesTheStoredKeys)
{
    struct Case
    {
        std::vector<const char*> arguments;
        bool jobs;
        int32_t mode;
    };
    // Mode 7 is the value set before each case, so a 7 here means the mode was not written. The
    // option name is matched in any case, its value is not: "Legacy" turns jobs on but picks no
    // mode.
    const Case cases[] = {
        {{}, false, 7},
        {{"-force-gfx-jobs", "off"}, false, 7},
        {{"-force-gfx-jobs", "legacy"}, true, 1},
        {{"-force-gfx-jobs", "native"}, true, 0},
        {{"-force-gfx-jobs", "Legacy"}, true, 7},
        {{"-force-gfx-jobs"}, true, 7},
        {{"-FORCE-GFX-JOBS", "native"}, true, 0},
    };
    for (const Case& c : cases)
    {
        // The program path fills the first slot, so the options start at index 1 as in a real
        // argument list.
        std::vector<const char*> argv = {"/bin/skivdorn"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Each call has to replace the options of the case before, or an earlier value would still
        // decide this one.
        CommandLineInit(static_cast<int>(argv.size()), argv.data());
        // Each option case starts from the other answer, so that the override is seen to write it.
        settings->graphicsJobs = c.arguments.empty() ? c.jobs : !c.jobs;
        settings->graphicsJobMode = 7;
        settings->ApplyGraphicsJobsOverride();
        EXPECT_EQ(settings->graphicsJobs, c.jobs) << argv.size();
        EXPECT_EQ(settings->graphicsJobMode, c.mode) << argv.size();
    }
    // Drops the last case's options so that tests run later in this process do not see them.
    CommandLineInit(0, nullptr);
}
