/*
 * Tests the table of manager slots: the class expected in each slot, the removal of destroyed
 * managers, and start-up loading from the two global files. TestSettings is a small concrete
 * manager, registered through the test environment, that takes the place of real ones. In the fake
 * files a manager's local identifier is its slot number plus one. The table is global, so tests
 * that change the expected types put them back and destroy the objects they loaded.
 */
#include <gtest/gtest.h>

#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Managers/GameManager.h"

// Starts out unregistered; RegisterTestSettings has to fill it before objects of the class can be
// produced.
Type g_TypeRecord_TestSettings = ORVIX_UNREGISTERED_TYPE_RECORD;

// Adds nothing to its base, so it tests what the table does with a manager and not what a manager
// does.
class TestSettings : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(TestSettings, GlobalGameManager)
};
TestSettings::TestSettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

namespace
{
void RegisterTestSettings()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(GlobalGameManager);
    // The factory is what makes the class loadable; the abstract EditorExtension serves below as
    // the class that cannot be loaded.
    desc.init.factory = &ProduceObjectOfClass<TestSettings>;
    desc.init.name = "TestSettings";
    desc.init.classID = 900301;
    desc.type = &g_TypeRecord_TestSettings;
    GetTypeRegistry()->RegisterClassType(desc);
}

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    // TestSettings is registered in the earlier hook so that it is known when the runtime types
    // are set up. The expected types are filled in the later one, because they are taken from
    // registered classes.
    hooks.beforeRuntimeTypes = &RegisterTestSettings;
    hooks.afterRuntimeTypes = &InitializeGameManagerTypes;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace

TEST(GameManagerTable, ExpectedTypesComeFromTheRegisteredClasses)
{
    const GameManagerTable& table = GetGameManagerTable();
    EXPECT_EQ(table.expectedTypes[kPlayerSettingsSlot], TypeOf(PlayerSettings));
    EXPECT_EQ(table.expectedTypes[kTagManagerSlot], TypeOf(TagManager));
    EXPECT_EQ(table.expectedTypes[kRenderSettingsSlot], TypeOf(RenderSettings));
    EXPECT_EQ(table.expectedTypes[kPerformanceReportingManagerSlot], TypeOf(PerformanceReportingManager));
    // Slots without an expected class must also report that no manager exists.
    for (int32_t slot : {15, 16, 17, 22, 24, 27})
    {
        EXPECT_EQ(table.expectedTypes[slot], nullptr) << slot;
        EXPECT_FALSE(GameManagerExists(slot));
    }
    // The first index on either side of the valid range gives null, so callers may pass an index
    // they have not checked.
    EXPECT_EQ(GetGameManagerByIndex(-1), nullptr);
    EXPECT_EQ(GetGameManagerByIndex(kManagerCount), nullptr);
}

TEST(GameManagerTable, DestroyedManagersLeaveTheirSlots)
{
    TestSettings* manager = ObjectProduce<TestSettings>();
    EXPECT_STREQ(manager->GetName(), "TestSettings");
    SetGameManager(kTagManagerSlot, manager);
    // One object in two slots shows that destruction clears every slot pointing to it, not just
    // the first one found.
    SetGameManager(kTimeManagerSlot, manager);
    EXPECT_EQ(GetGameManagerByIndex(kTagManagerSlot), manager);
    DestroyObjectAndFree(manager);
    EXPECT_EQ(GetGameManagerByIndex(kTagManagerSlot), nullptr);
    EXPECT_FALSE(GameManagerExists(kTimeManagerSlot));
}

TEST(GameManagerTable, LoadingTheGlobalManagersStopsAtTheFirstFailure)
{
    GameManagerTable& table = GetGameManagerTable();
    // Every slot temporarily expects TestSettings, so the fake objects count as the right class;
    // the saved types are needed for the second half.
    const Type* saved[kManagerCount];
    std::copy(table.expectedTypes, table.expectedTypes + kManagerCount, saved);
    for (const Type*& t : table.expectedTypes)
        t = &g_TypeRecord_TestSettings;

    FakePersistentManager pm;
    pm.AddFileObject(2, &g_TypeRecord_TestSettings, 0, 1); // slot 0
    pm.AddFileObject(4, &g_TypeRecord_TestSettings, 0, 2); // slot 1
    pm.AddFileObject(6, &g_TypeRecord_TestSettings, 0, 11); // slot 10
    // Slots 2 to 5 have no file object and cause no error. Slot 6 has one that cannot be loaded,
    // and that ends the loading.
    pm.AddFileObject(8, TypeOf(EditorExtension), 0, 7);     // slot 6: abstract, cannot load
    CoreString error = LoadGlobalGameManagers("globalgamemanagers");
    // The message says GraphicsSettings although this slot currently expects TestSettings, so the
    // name does not come from expectedTypes.
    EXPECT_STREQ(error.c_str(), "Failed to load GraphicsSettings (internal index #6).\r\nMost likely data file is corrupted, or built with mismatching\r\neditor and platform support versions.");
    EXPECT_NE(GetGameManagerByIndex(kPlayerSettingsSlot), nullptr);
    EXPECT_NE(GetGameManagerByIndex(kBuildSettingsSlot), nullptr);
    EXPECT_EQ(GetGameManagerByIndex(kGraphicsSettingsSlot), nullptr);
    EXPECT_EQ(GetGameManagerByIndex(kQualitySettingsSlot), nullptr); // not reached

    // Object 1 of another class: the slot holds it and the error names the slot's class.
    std::copy(saved, saved + kManagerCount, table.expectedTypes);
    error = LoadGlobalGameManagers("globalgamemanagers");
    EXPECT_STREQ(error.substr(0, 44).c_str(), "Failed to load PlayerSettings (internal inde");
    EXPECT_EQ(GetGameManagerByIndex(kPlayerSettingsSlot), FindRegisteredObject(2));

    // Object 8 never came into being, so it is not in the list. Destroying the others also empties
    // their slots.
    for (int32_t id : {2, 4, 6})
        DestroyObjectAndFree(FindRegisteredObject(id));
    EXPECT_FALSE(GameManagerExists(kPlayerSettingsSlot));
}

TEST(GameManagerTable, ManagerAssetsOfAnotherClassLeaveTheirSlotEmpty)
{
    FakePersistentManager pm;
    pm.AddFileObject(2, &g_TypeRecord_TestSettings, 0, 1); // the preload data's place in the assets file
    pm.AddFileObject(4, &g_TypeRecord_TestSettings, 0, kTimeManagerSlot + 1);
    LogCapture log;
    // The last argument is a bit mask of slots to load: slot 7 is bit 0x80, and its object has
    // local identifier 8. A wrong class here is logged and the start-up goes on, whereas
    // LoadGlobalGameManagers returns an error for it.
    EXPECT_TRUE(LoadGameManagerAssets("globalgamemanagers", "globalgamemanagers.assets", 1u << kTimeManagerSlot).empty());
    EXPECT_EQ(GetGameManagerByIndex(kTimeManagerSlot), nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Entries()[0].message,
        "The game manager at internal index #7 of globalgamemanagers is a TestSettings, not a TimeManager; it is not used.");

    GameManagerTable& table = GetGameManagerTable();
    const Type* expected = table.expectedTypes[kTimeManagerSlot];
    // The same object is accepted once the slot expects its class, so the class check alone had
    // kept it out.
    table.expectedTypes[kTimeManagerSlot] = &g_TypeRecord_TestSettings;
    EXPECT_TRUE(LoadGameManagerAssets("globalgamemanagers", "globalgamemanagers.assets", 1u << kTimeManagerSlot).empty());
    EXPECT_EQ(GetGameManagerByIndex(kTimeManagerSlot), FindRegisteredObject(4));
    table.expectedTypes[kTimeManagerSlot] = expected;
    for (int32_t id : {2, 4})
        DestroyObjectAndFree(FindRegisteredObject(id));
}

// After the managers: the preload list's assets load as one batch, then the rest of the assets file; a file
// that cannot be used fails start-up.
TEST(GameManagerTable, ManagerAssetsLoadThePreloadListThenTheWholeFile)
{
    // The function is global, so it is set back to null at the end; otherwise later loads would
    // still ask for objects 6 and 8.
    SetPreloadAssetListFunction([](Object*, dynamic_array<int32_t>& out) {
        EXPECT_EQ(out.get_label(), kMemTempJobAlloc);
        out.push_back(6);
        out.push_back(8);
    });
    for (bool fileFails : {false, true})
    {
        FakePersistentManager pm;
        pm.AddFileObject(2, &g_TypeRecord_TestSettings, 0, 1); // the preload data
        pm.AddFileObject(6, &g_TypeRecord_TestSettings, 0, 40);
        pm.AddFileObject(8, &g_TypeRecord_TestSettings, 0, 41);
        pm.loadFileCompletelyFails = fileFails;
        EXPECT_STREQ(LoadGameManagerAssets("globalgamemanagers", "globalgamemanagers.assets", 0).c_str(),
            fileFails ? "PlayerInitEngineGraphics: Loading game manager assets failed" : "");
        // The requests are the same whether or not the whole-file load fails, so the preload data
        // and its list come before that step.
        EXPECT_EQ(pm.loadRequests, (std::vector<int32_t>{2, 6, 8}));
        for (int32_t id : {2, 6, 8})
            DestroyObjectAndFree(FindRegisteredObject(id));
    }
    SetPreloadAssetListFunction(nullptr);
}
