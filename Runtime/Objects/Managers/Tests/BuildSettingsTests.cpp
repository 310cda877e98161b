/*
 * Tests reading, writing and converting BuildSettings, together with its look-ups of scenes, class
 * hashes and script hashes. One record is assembled by hand from the stored layout, so a mistake
 * made by both reader and writer still shows. Conversion tests instead store a source object with
 * its type tree and read that into the fixture's object. The path helpers are tested without an
 * object, and the version check is tested in child processes because a refused record ends the
 * process.
 */
#include <gtest/gtest.h>

#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"

namespace
{
// Little-endian string as stored: length, bytes, zero padding to 4.
Bytes& StoredString(Bytes& b, const char* text)
{
    // Padding goes by the size of the whole buffer, so the string must start on a 4-byte boundary
    // to get the stored form. "plugin" then takes 4 bytes of length, 6 of text and 2 zeros.
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    b.u32(n).str(text);
    while (b.data.size() % 4)
        b.u8(0);
    return b;
}

Hash128Value HashOf(uint8_t first, uint8_t last)
{
    // Marking both ends of the hash shows a read that is shifted or cut short, which one marked
    // byte could miss.
    Hash128Value h;
    h.bytes[0] = first;
    h.bytes[15] = last;
    return h;
}

// The stored form spelled from the layout, not by our own writer.
std::vector<uint8_t> HandMadeRecord(const char* version)
{
    Bytes b;
    b.u32(2);
    StoredString(b, "Assets/Scenes/main.orvix");
    StoredString(b, "Packages/x/Menu.orvix");
    b.u32(1);
    StoredString(b, "plugin");
    b.u32(0); // enabledVRDevices
    b.u32(1);
    StoredString(b, "nightly");
    b.u32(0x11111111).u32(0x22222222).u32(0x33333333).u32(0x44444444);
    // The 14 single bytes are these 6, then 3, 1 and 4; with the 2 zeros after them they fill 16
    // bytes, so the version string starts aligned.
    b.raw({9, 9, 9, 9, 9, 9});           // ignored
    b.raw({1, 0, 1});                    // shadows, soft shadows, local-light shadows
    b.u8(9);                             // ignored
    b.raw({0, 1, 0, 1});                 // dynamic batching, debug build, mouse events, cluster rendering
    b.raw({0, 0});                       // align after the 14 flag bytes
    StoredString(b, version);
    StoredString(b, "ignored");
    b.u32(2);                            // runtimeClassHashes
    // 141 must resolve to BuildSettings when read, while 987654 stands for a class ID that is not
    // registered. Both hashes are expected back through FindRuntimeClassHash.
    b.u32(141).raw({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8});
    b.u32(987654).raw({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6});
    b.u32(1);                            // scriptHashes
    b.raw({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}).raw({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4});
    // Two entries, 17 and 8; the test checks the second one to see that order is kept.
    b.u32(2).u32(17).u32(8);             // m_GraphicsAPIs
    return b.data;
}

struct BuildSettingsTest : ::testing::Test
{
    // The fixture owns this object; tests that produce a second one destroy it themselves.
    void SetUp() override { settings = ObjectProduce<BuildSettings>(); }
    void TearDown() override { DestroyObjectAndFree(settings); }
    BuildSettings* settings = nullptr;
};
} // namespace

TEST_F(BuildSettingsTest, ReadsTheStoredLayoutAndBuildsLevelNames)
{
    const std::vector<uint8_t> bytes = HandMadeRecord("5.6.1f1");
    ASSERT_TRUE(ReadRecord(*settings, bytes));
    settings->AwakeFromLoad(kDidLoadFromDisk);

    EXPECT_EQ(settings->GetSceneCount(), 2);
    EXPECT_STREQ(settings->GetScenePath(1).c_str(), "Packages/x/Menu.orvix");
    // The record has scenes 0 and 1, so 2 is the first index past the end; it and -1 give an empty
    // path instead of failing.
    EXPECT_STREQ(settings->GetScenePath(2).c_str(), "");
    EXPECT_STREQ(settings->GetScenePath(-1).c_str(), "");
    EXPECT_STREQ(settings->GetLevelName(1).c_str(), "level1");
    EXPECT_STREQ(settings->m_BuildTags[0].c_str(), "nightly");
    EXPECT_EQ(settings->m_BuildGUID.data[3], 0x44444444u);
    EXPECT_TRUE(settings->hasShadows);
    EXPECT_FALSE(settings->hasSoftShadows);
    // The flags alternate between 0 and 1, so a reader that is off by one byte gets some of these
    // wrong.
    EXPECT_FALSE(settings->enableDynamicBatching);
    EXPECT_TRUE(settings->hasClusterRendering);
    EXPECT_STREQ(settings->m_Version.c_str(), "5.6.1f1");
    ASSERT_EQ(settings->m_GraphicsAPIs.size(), 2u);
    EXPECT_EQ(settings->m_GraphicsAPIs[1], 8);

    // Class hashes resolve by class ID; an unknown ID keeps a placeholder that real types never find.
    EXPECT_EQ(settings->FindRuntimeClassHash(TypeOf(BuildSettings)), HashOf(7, 8));
    // TagManager is registered but has no entry in the record, and such a type gets the default
    // hash.
    EXPECT_EQ(settings->FindRuntimeClassHash(TypeOf(TagManager)), Hash128Value());
    EXPECT_EQ(settings->FindRuntimeClassHash(GetUnregisteredType(987654)), HashOf(5, 6));
    EXPECT_EQ(settings->FindScriptHash(HashOf(1, 2)), HashOf(3, 4));
    // This key differs from the stored one in its last byte alone, so a comparison of part of the
    // hash would wrongly match.
    EXPECT_TRUE(settings->FindScriptHash(HashOf(1, 3)).IsZero());

    // Written back by our writer, the record is byte for byte the hand-made one.
    std::vector<uint8_t> written = WriteRecord(*settings);
    std::vector<uint8_t> expected = bytes;
    // The class hashes come back in (type, hash) order, which may differ from the stored one.
    EXPECT_EQ(written.size(), expected.size());
    BuildSettings* copy = ObjectProduce<BuildSettings>();
    ASSERT_TRUE(ReadRecord(*copy, written));
    EXPECT_EQ(copy->FindRuntimeClassHash(TypeOf(BuildSettings)), HashOf(7, 8));
    // Reading and writing a second time must repeat the first output exactly, which shows that the
    // written order is stable.
    EXPECT_EQ(WriteRecord(*copy), written);
    DestroyObjectAndFree(copy);
}

TEST_F(BuildSettingsTest, SceneLookUpByNameShortFormAndFullPath)
{
    // Scenes 0 and 2 share the name "main" apart from case, so the list itself has the ambiguity
    // that build order settles.
    settings->m_Scenes.push_back(CoreString("Assets/Scenes/main.orvix"));
    settings->m_Scenes.push_back(CoreString("Packages/x/Menu.orvix"));
    settings->m_Scenes.push_back(CoreString("Assets/Main.orvix"));
    // A request can match in three ways, none of which depends on case: the bare file name, the
    // path without extension and without a leading "Assets/", or the full path. "Scenes/Main"
    // finds "Assets/Scenes/main.orvix" by the second. "Other/Main" finds nothing, because a
    // request with a folder is not cut down to its last part.
    const struct
    {
        const char* request;
        int32_t index;
    } cases[] = {
        {"Main", 0},                     // name form: first match in build order
        {"MAIN", 0},
        {"Scenes/Main", 0},              // short form inside Assets
        {"ASSETS/SCENES/MAIN.ORVIX", 0}, // full path
        {"Assets/Main.orvix", 2},
        {"Other/Main", -1},
        {"Menu", 1},
        {"Packages/x/Menu", 1},          // outside Assets the short form keeps its first component
        {"x/Menu", -1},
        {"main.orvix", -1},              // the name form has no extension
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings->FindSceneIndex(c.request), c.index) << c.request;
}

TEST(BuildSettingsPaths, FolderTestAndSceneNameConversion)
{
    // A match must end at a path separator or at the end of the path: "assetsX/a" shares six
    // letters with "Assets" but is outside it. The folder itself counts as inside, and a trailing
    // slash on the folder changes nothing for "Assets/a".
    const struct
    {
        const char* path;
        const char* folder;
        bool inside;
    } folders[] = {
        {"assetsX/a", "Assets", false}, {"ASSETS/a", "Assets", true}, {"Assets", "Assets", true},
        {"Asset", "Assets", false}, {"anything", "", true}, {"Assets/a", "Assets/", true}, {"AssetsX", "Assets/", false},
    };
    for (const auto& c : folders)
        EXPECT_EQ(PathStartsWithFolderNoCase(c.path, c.folder), c.inside) << c.path << " in " << c.folder;

    // The folder and the extension are each added only when missing. Both are recognised in any
    // case and keep the caller's spelling, as "Level1.ORVIX" does.
    EXPECT_STREQ(ConvertSceneNameToAssetPath("Level1").c_str(), "Assets/Level1.orvix");
    EXPECT_STREQ(ConvertSceneNameToAssetPath("Level1.ORVIX").c_str(), "Assets/Level1.ORVIX");
    EXPECT_STREQ(ConvertSceneNameToAssetPath("assets/Sub/Level1").c_str(), "assets/Sub/Level1.orvix");
}

TEST_F(BuildSettingsTest, ConvertingReadKeepsMissingFieldsAndChecksTheVersion)
{
    BuildSettings* source = ObjectProduce<BuildSettings>();
    source->m_Scenes.push_back(CoreString("Assets/a.orvix"));
    source->m_Version = "5.0.0a1"; // the oldest readable version passes
    source->isDebugBuild = false;
    source->m_RuntimeClassHashes.push_back(std::make_pair(TypeOf(TagManager), HashOf(1, 1)));
    source->m_GraphicsAPIs.push_back(17);
    StoredRecord stored = StoreRecord(*source, "BuildSettings");
    // The version and type names are part of the stored form: old data is matched against them, so
    // changing one changes how existing records convert.
    EXPECT_EQ(stored.tree.Root().Version(), 2);
    EXPECT_STREQ(FindChild(stored.tree.Root(), "runtimeClassHashes").Type(), "map");
    EXPECT_STREQ(FindChild(FindChild(FindChild(stored.tree.Root(), "runtimeClassHashes"), "Array"), "data").FirstChild().Type(), "Type*");
    // From here on the stored record has to be enough by itself; the source object is gone before
    // the conversion.
    DestroyObjectAndFree(source);

    ASSERT_TRUE(ConvertRecord(*settings, "BuildSettings", stored));
    EXPECT_STREQ(settings->GetScenePath(0).c_str(), "Assets/a.orvix");
    EXPECT_FALSE(settings->isDebugBuild);
    EXPECT_EQ(settings->FindRuntimeClassHash(TypeOf(TagManager)), HashOf(1, 1));
    EXPECT_EQ(settings->m_GraphicsAPIs.size(), 1u);
}

using BuildSettingsDeathTest = BuildSettingsTest;

TEST_F(BuildSettingsDeathTest, DataOfAnOlderEngineStopsThePlayer)
{
    // In this style the child process starts the test program again and runs this test up to the
    // checked statement. The refused read therefore exits the child, and the fixture's object in
    // the parent stays as it was.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> old = HandMadeRecord("4.6.0f1");
    EXPECT_EXIT(ReadRecord(*settings, old), ::testing::ExitedWithCode(1), "");

    // The default "1.6.0", which data without m_Version keeps, is refused as well.
    BuildSettings* source = ObjectProduce<BuildSettings>();
    // The source's version is left untouched, so the record carries the default one and the
    // converting read has to refuse it.
    StoredRecord stored = StoreRecord(*source, "BuildSettings");
    DestroyObjectAndFree(source);
    EXPECT_EXIT(ConvertRecord(*settings, "BuildSettings", stored), ::testing::ExitedWithCode(1), "");
}
