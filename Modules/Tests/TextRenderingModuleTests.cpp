// The text rendering module as the player starts it: the interface is there from engine start to
// shutdown, the per-frame collection runs in the player loop, and a scene load flushes the cache.
#include <gtest/gtest.h>

#include "Modules/Text/TextMeshCache.h"
#include "Modules/Text/TextRenderingModule.h"
#include "Host/Platform/UserDefaults.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"
#include "Runtime/Player/PlayerStartup.h"

namespace
{
class RuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { RuntimeInitialize(); }
    // The scene-load step reads preferences (the connect service), which open the platform's store.
    void TearDown() override
    {
        host::UserDefaults::ResetStandard();
        RuntimeCleanup();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
} // namespace

TEST(TextRenderingModule, TheEngineStartPublishesTheInterfaceAndShutdownWithdrawsIt)
{
    EXPECT_EQ(GetTextRenderingInterface(), nullptr);
    ASSERT_TRUE(InitializeEngine());
    ITextRendering* text = GetTextRenderingInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(GetTextMeshCache(), nullptr);
    EXPECT_NE(GetPlayerLoopHooks().TextMeshCacheTrim, nullptr);
    // No font in this process: width queries answer that they cannot tell.
    EXPECT_EQ(text->GetCharacterIndexForWidth(nullptr, u"abc", 3, 0, 0, 10.0f), -1);
    GetSceneLoadedCallbacks().Invoke(nullptr, nullptr, 2);
    EXPECT_EQ(GetTextMeshCache()->GetCount(), 0u);

    CleanupEngine();
    EXPECT_EQ(GetTextRenderingInterface(), nullptr);
    EXPECT_EQ(GetTextMeshCache(), nullptr);
    EXPECT_EQ(GetPlayerLoopHooks().TextMeshCacheTrim, nullptr);
}
