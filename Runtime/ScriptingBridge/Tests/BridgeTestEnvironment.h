#pragma once
// Starts what the bridge stands on once per test executable: the object model, the managed runtime (with
// a metadata file written for it) and a MonoManager filled in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/JsonSerializationModule.h"
#include "Runtime/ScriptingBridge/ManagedAttributeManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Testing/TestFolder.h"

class BridgeTestEnvironment : public ObjectTestEnvironment
{
public:
    // With messages, the message handler is set up as the engine's start-up does, so that engine
    // messages reach script components.
    explicit BridgeTestEnvironment(bool withMessages = false) : ObjectTestEnvironment(Hooks(withMessages)) {}

    void SetUp() override
    {
        ObjectTestEnvironment::SetUp();
        namespace fs = std::filesystem;
        m_Dir = orvix_test::MakeFolder("bridge");
        ASSERT_FALSE(m_Dir.empty());
        fs::create_directories(m_Dir / "Managed");
        std::string error;
        ASSERT_TRUE(mr::WriteMetadataFile((m_Dir / "global-metadata.dat").c_str(), error)) << error;
        FILE* facade = fopen((m_Dir / "Managed" / "OrvixEngine.dll").c_str(), "wb");
        ASSERT_NE(facade, nullptr);
        fclose(facade);
        std::string managed = (m_Dir / "Managed").string();
        ASSERT_TRUE(MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr));
        ASSERT_TRUE(mr::IsInitialized());

        // As the engine's start-up makes it, before managed code is set up.
        CreateManagedAttributeManager();
        JsonSerializationModuleStart();
        MonoManager* manager = ObjectProduce<MonoManager>();
        ASSERT_NE(manager, nullptr);
        for (const char* name : {"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "", "TestScripts.dll", "OrvixEngine.PhysicsModule.dll"})
            manager->m_AssemblyNames.push_back(CoreString(name));
        manager->AwakeFromLoad(kDidLoadFromDisk);
    }

    void TearDown() override
    {
        JsonSerializationModuleStop();
        DestroyManagedAttributeManager();
        std::filesystem::remove_all(m_Dir);
        ObjectTestEnvironment::TearDown();
    }

private:
    static ObjectTestEnvironmentHooks Hooks(bool withMessages)
    {
        ObjectTestEnvironmentHooks hooks;
        hooks.afterRuntimeTypes = &InitializeGameManagerTypes;
        if (withMessages)
        {
            hooks.afterRuntimeTypes = [] {
                InitializeGameManagerTypes();
                MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
            };
            hooks.afterClassInitializers = [] { MessageHandlerResolve(GetMessageHandler()); };
        }
        return hooks;
    }
    std::filesystem::path m_Dir;
};

// The core table's entries whose managed classes live in libraries above the bridge (playables, cameras,
// culling groups, mouse events, the scriptable render pipeline, the sprite atlas, tile maps): these tests'
// runtime does not carry them, so
// their look-ups report them missing here; the player, which carries them, reports nothing.
inline bool IsAboveTheBridgeEntry(const std::string& message)
{
    for (const char* name : {"OrvixEngine.Playables.", "]OrvixEngine.Camera", "]OrvixEngine.CullingGroup", "]OrvixEngine.SendMouseEvents",
             "OrvixEngine.Experimental.Rendering.RenderPipelineManager", "OrvixEngine.U2D.SpriteAtlasManager", "[OrvixEngine.TilemapModule.dll]"})
        if (message.find(name) != std::string::npos)
            return true;
    return false;
}
template<class Capture>
size_t CountBridgeMessages(const Capture& log)
{
    size_t n = 0;
    for (const auto& entry : log.Messages())
        n += !IsAboveTheBridgeEntry(entry.message);
    return n;
}
