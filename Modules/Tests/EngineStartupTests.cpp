// The services the engine start creates for the whole run, and which its clean-up takes down again.
#include <gtest/gtest.h>

#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Testing/LogCapture.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Textures/RenderTexturePool.h"

extern MessageIdentifier kOnApplicationQuit;

TEST(EngineStartup, TheEngineStartCreatesItsServicesAndTheCleanupReleasesThem)
{
    AsyncReadManagerDestroy();
    DestroyTemporaryRenderTexturePool();
    ASSERT_TRUE(InitializeEngine());
    EXPECT_TRUE(AsyncReadManagerIsRunning());
    EXPECT_NE(GetTemporaryRenderTexturePoolPtr(), nullptr);
    MessageHandlerResolve(GetMessageHandler());
    ASSERT_TRUE(GetMessageHandler().IsResolved());
    const uint32_t scripts = TypeOf(MonoBehaviour)->runtimeTypeIndex;
    EXPECT_TRUE(GetMessageHandler().Handles(scripts, kOnApplicationQuit.messageID));

    CleanupEngine();
    // Gone before the graphics clean-up; a later start registers and resolves the messages again.
    EXPECT_EQ(GetTemporaryRenderTexturePoolPtr(), nullptr);
    EXPECT_FALSE(GetMessageHandler().IsResolved());
    EXPECT_FALSE(GetMessageHandler().Handles(scripts, kOnApplicationQuit.messageID));
}

// The graphics clean-up shuts the shader system down: what the run set globally does not outlive it.
TEST(EngineStartup, TheGraphicsCleanupShutsTheShaderSystemDown)
{
    const bool hadJobSystem = GetJobQueue() != nullptr;
    LogCapture log; // no resource file here: the built-in shaders report themselves missing
    ASSERT_TRUE(InitializeEngine());
    ASSERT_TRUE(InitializeEngineGraphics());
    ASSERT_TRUE(IsEngineGraphicsInitialized());
    ShaderPropertyName name = -1;
    ShaderPropertyNameInit(name, "_SetDuringTheRun");
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    globals.SetFloat(name, 0, 2.0f);
    ASSERT_EQ(globals.GetCount(), 1);

    CleanupEngine();
    EXPECT_FALSE(IsEngineGraphicsInitialized());
    EXPECT_EQ(&GetGlobalShaderProperties(), &globals); // still held by the device and the lighting state
    EXPECT_EQ(globals.GetCount(), 0);
    if (!hadJobSystem)
        ShutdownJobSystem();
}
