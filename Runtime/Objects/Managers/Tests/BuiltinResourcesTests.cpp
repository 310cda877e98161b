/*
 * Checks the table of built-in resources and the loading of entries by class and name. Registering
 * fills the table, a fake persistent manager supplies instance IDs and file objects, and a look-up
 * loads the object and checks its class. The fake has a single file object, deliberately of the
 * wrong class, so the fixture's look-ups end in null and are told apart by log messages and load
 * requests. The last two tests use the global manager instead of the fixture's own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"

namespace
{
// Classes are given by number because a look-up takes the class ID, and an entry's class need not
// be built into this player.
const int32_t kFontClassID = 128;
const int32_t kTexture2DClassID = 28;
const int32_t kMaterialClassID = 21;

// The name alone does not identify an entry: "Arial.ttf" occurs as material, texture and font.
// Both parts must match, and the name is compared with case.
const BuiltinResourceEntry* Find(const BuiltinResourceManager& manager, const char* name, int32_t classID)
{
    for (const BuiltinResourceEntry& e : manager.GetEntries())
        if (strcmp(e.name, name) == 0 && e.classID == classID)
            return &e;
    return nullptr;
}

struct BuiltinResourcesTest : ::testing::Test
{
    void SetUp() override
    {
        // The font's file object loads as an object of another class, so its class check must fail.
        files.AddFileObject(kFontInstanceID, TypeOf(TagManager), 0, 10102);
    }
    // Runs before the members are destroyed, so loaded objects are freed while the fake persistent
    // manager still exists.
    void TearDown() override { manager.DestroyBuiltinResources(); }

    // The instance ID the fake gives to local identifier 10102, the font's row in the table.
    static constexpr int32_t kFontInstanceID = 424242;
    LogCapture log;
    FakePersistentManager files;
    BuiltinResourceManager manager;
};
} // namespace

TEST_F(BuiltinResourcesTest, TableIsSortedByNameThenClassWithTheFileIdentifiers)
{
    manager.RegisterBuiltinResources();
    EXPECT_TRUE(manager.IsRegistered());
    EXPECT_STREQ(manager.GetResourceFilePath().c_str(), "Library/orvix default resources");
    const auto& entries = manager.GetEntries();
    ASSERT_EQ(entries.size(), 74u);
    for (size_t i = 1; i < entries.size(); ++i)
    {
        // The order is strict, so it also proves that no pair of name and class occurs twice. The
        // three "Arial.ttf" rows must come as classes 21, 28 and 128.
        const int c = strcmp(entries[i - 1].name, entries[i].name);
        EXPECT_TRUE(c < 0 || (c == 0 && entries[i - 1].classID < entries[i].classID)) << entries[i].name;
    }
    // These identifiers address objects inside the resource file, so a changed number would load
    // another object or none.
    const struct
    {
        const char* name;
        int32_t classID;
        int64_t id;
    } cases[] = {{"Arial.ttf", kMaterialClassID, 10100}, {"Arial.ttf", kFontClassID, 10102},
        {"Arial.ttf", kTexture2DClassID, 10103}, {"GameSkin/slidert humb hover.png", kTexture2DClassID, 11012},
        {"GameSkin/textfield hover.png", kTexture2DClassID, 11026}, {"DeveloperConsole", 115, 11998},
        {"internalskinning.compute", 72, 17000}, {"Internal-ErrorShader.shader", 48, 17}};
    for (const auto& c : cases)
    {
        const BuiltinResourceEntry* e = Find(manager, c.name, c.classID);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->localIdentifierInFile, c.id) << c.name;
    }
    // The row is keyed as "slidert humb hover.png", and names compare exactly, so this spelling
    // must find nothing.
    EXPECT_EQ(Find(manager, "GameSkin/slider thumb hover.png", kTexture2DClassID), nullptr);
    // The fake knows identifier 10102 but not 10100, so the font row gets an instance ID and the
    // material row stays 0.
    EXPECT_EQ(Find(manager, "Arial.ttf", kFontClassID)->instanceID, kFontInstanceID);
    EXPECT_EQ(Find(manager, "Arial.ttf", kMaterialClassID)->instanceID, 0);
}

TEST_F(BuiltinResourcesTest, BeforeRegistrationOnlyTheSplashTextureIsLookedUp)
{
    // With an empty table the font request returns null silently. "Soft.psd" is still tried, and
    // because the fake has no such object its failure is logged.
    EXPECT_EQ(manager.GetBuiltinResource(kFontClassID, "Arial.ttf"), nullptr);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(manager.GetBuiltinResource(kTexture2DClassID, "Soft.psd"), nullptr);
    EXPECT_TRUE(log.Has("The resource Soft.psd could not be loaded from the resource file!"));
}

TEST_F(BuiltinResourcesTest, MissingWrongClassOrUnloadableEntriesReportAndGiveNull)
{
    manager.RegisterBuiltinResources();
    // Each row fails at a different point, from the name match through the class match to the load
    // and the final class check. The caller sees the same result for them: null and one message
    // that names the resource.
    const struct
    {
        int32_t classID;
        const char* name;
    } cases[] = {
        {kFontClassID, "arial.ttf"},             // names compare exactly
        {0, "Arial.ttf"},                        // a base class finds no entry
        {kFontClassID, "Arial.ttf"},             // loads, but as another class
        {kMaterialClassID, "Arial.ttf"},         // no file object
        {72, "internalskinning.compute"},        // class not built into this player
        {kTexture2DClassID, "No such thing.png"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(manager.GetBuiltinResource(c.classID, c.name), nullptr) << c.name;
        EXPECT_TRUE(log.Has(std::string("The resource ") + c.name + " could not be loaded from the resource file!")) << c.name;
    }
    EXPECT_EQ(log.Entries().back().type, kLogTypeError);
    // A managed type without a native class is a miss like the others.
    const size_t before = log.Count();
    // The cast picks the overload that takes a type. Exactly one more message is expected, so the
    // null type is neither ignored nor reported twice.
    EXPECT_EQ(manager.GetBuiltinResource(static_cast<const Type*>(nullptr), "Arial.ttf"), nullptr);
    EXPECT_EQ(log.Count(), before + 1);
}

TEST_F(BuiltinResourcesTest, DestroyFreesLoadedObjectsAndEmptiesTheTable)
{
    manager.RegisterBuiltinResources();
    // The result is null because the class is wrong, yet the object has been loaded and stays
    // registered. That makes it a good probe for the clean-up below.
    manager.GetBuiltinResource(kFontClassID, "Arial.ttf");
    ASSERT_NE(FindRegisteredObject(kFontInstanceID), nullptr);
    manager.DestroyBuiltinResources();
    EXPECT_EQ(FindRegisteredObject(kFontInstanceID), nullptr);
    EXPECT_TRUE(manager.GetEntries().empty());
}

TEST_F(BuiltinResourcesTest, AnotherPersistentManagerIsAskedForTheIDsOfItsOwn)
{
    manager.RegisterBuiltinResources();
    ASSERT_EQ(Find(manager, "Arial.ttf", kFontClassID)->instanceID, kFontInstanceID);
    {
        // The first manager's ID names nothing the second one loads for the table.
        FakePersistentManager next;
        // Both fakes map the same local identifier 10102, to 424242 and 515151, so the instance ID
        // shows which manager was asked.
        const int32_t nextFontID = 515151;
        next.AddFileObject(nextFontID, TypeOf(TagManager), 0, 10102);
        // Registration is not repeated: reading the entries again must be enough to replace the ID
        // taken from the first manager.
        EXPECT_EQ(Find(manager, "Arial.ttf", kFontClassID)->instanceID, nextFontID);
        manager.GetBuiltinResource(kFontClassID, "Arial.ttf");
        EXPECT_EQ(next.loadRequests, std::vector<int32_t>{nextFontID});
        EXPECT_TRUE(files.loadRequests.empty());
        // Called inside the scope so that the object loaded through the second manager is freed
        // before that manager goes away.
        manager.DestroyBuiltinResources();
        EXPECT_EQ(FindRegisteredObject(nextFontID), nullptr);
    }
}

TEST(BuiltinResourceManagerGlobal, CreatedOnceAndDestroyed)
{
    CreateBuiltinResourceManager();
    BuiltinResourceManager* first = &GetBuiltinResourceManager();
    // A second create must keep the existing instance, and a second destroy must be accepted with
    // nothing left to destroy.
    CreateBuiltinResourceManager();
    EXPECT_EQ(&GetBuiltinResourceManager(), first);
    DestroyBuiltinResourceManager();
    DestroyBuiltinResourceManager();
}

TEST(BuiltinResourceManagerGlobal, RegisteringFillsTheTableAndDestroyingEmptiesIt)
{
    // No fake persistent manager is set up here, so filling the table must not depend on one made
    // by the test.
    GetBuiltinResourceManager().RegisterBuiltinResources();
    EXPECT_TRUE(GetBuiltinResourceManager().IsRegistered());
    EXPECT_EQ(GetBuiltinResourceManager().GetEntries().size(), 74u);
    GetBuiltinResourceManager().DestroyBuiltinResources();
    EXPECT_TRUE(GetBuiltinResourceManager().GetEntries().empty());
}
