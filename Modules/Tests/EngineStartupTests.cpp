// The services the engine start creates for the whole run, and which its clean-up takes down again.
#include <gtest/gtest.h>

#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Player/PlayerStartup.h"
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
