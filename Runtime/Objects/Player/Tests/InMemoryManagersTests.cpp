/*
 * Checks that managers served from memory load through the same calls as managers read from files,
 * and that the run-in-background answer comes from the player settings in their manager slot. The
 * first test swaps the global persistent manager and has to put it back, because the later steps
 * and the teardown rely on it.
 */
#include <gtest/gtest.h>

#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/InMemoryPersistentManager.h"
#include "Runtime/Objects/Player/StartupManagers.h"

TEST(BuiltinManagers, InMemoryManagersLoadLikeFileObjects)
{
    InMemoryPersistentManager* pm = CreateBuiltinGlobalManagers("Data");
    EXPECT_EQ(GetPersistentManager(), pm);
    // The graphics settings' class lives with the cameras, outside this library: loading stops at its slot.
    EXPECT_EQ(LoadGlobalGameManagers("Data/globalgamemanagers").substr(0, 34), CoreString("Failed to load GraphicsSettings (i"));
    Object* settings = GetGameManagerByIndex(kPlayerSettingsSlot);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->IsPersistent());
    EXPECT_GT(settings->GetInstanceID(), 0);
    EXPECT_EQ(PersistentManagerInstanceIDToRef(settings->GetInstanceID()).localIdentifierInFile, 1);

    EXPECT_TRUE(LoadGameManagerAssets("Data/globalgamemanagers", "Data/globalgamemanagers.assets", ~0u).empty());
    EXPECT_NE(GetTimeManagerPtr(), nullptr);
    EXPECT_NE(GetGameManagerByIndex(kTagManagerSlot), nullptr);
    // The loader reports failure as text and success as an empty string; a different assets path
    // finds no preload list.
    EXPECT_EQ(LoadGameManagerAssets("Data/globalgamemanagers", "Other/globalgamemanagers.assets", ~0u),
        CoreString("PreloadData is missing. It should always be there."));

    // Missing objects fail the way a damaged file does.
    InMemoryPersistentManager empty;
    // This manager lives on the stack, so the built-in one must be installed again before the
    // scope ends.
    SetPersistentManager(&empty);
    SetGameManager(kPlayerSettingsSlot, nullptr);
    EXPECT_EQ(LoadGlobalGameManagers("Data/globalgamemanagers").substr(0, 30), CoreString("Failed to load PlayerSettings "));
    SetPersistentManager(pm);

    dynamic_array<Object*> loaded(kMemTempAlloc);
    // The persistent objects are gathered into an array first, then destroyed while their manager
    // still exists.
    CollectObjectsOfType(TypeOf(Object), loaded, false);
    for (Object* object : loaded)
        if (object->IsPersistent())
            DestroyObjectAndFree(object);
    DestroyBuiltinGlobalManagers(pm);
    EXPECT_EQ(GetPersistentManager(), nullptr);
}


TEST(PlayerSettingsRunInBackground, RunInBackgroundFollowsThePlayerSettings)
{
    EXPECT_FALSE(GetRunInBackground());
    PlayerSettings* settings = ObjectProduce<PlayerSettings>();
    SetGameManager(kPlayerSettingsSlot, settings);
    settings->runInBackground = false;
    EXPECT_FALSE(GetRunInBackground());
    settings->runInBackground = true;
    EXPECT_TRUE(GetRunInBackground());
    DestroyObjectAndFree(settings);
    // Destroyed settings count as absent, although the test never sets the slot back to null.
    EXPECT_FALSE(GetRunInBackground());
}
