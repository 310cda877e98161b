// One managed runtime for every test of this folder, with engine messages reaching script components, the
// UI assemblies listed as the player has them, and the screen and canvas managers the UI reads.
#include <gtest/gtest.h>

#include "Modules/UI/CanvasManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
class UITestEnvironment : public BridgeTestEnvironment
{
public:
    UITestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        // As the player's start-up does: logs name their context object only on the main thread.
        SetMainThreadId();
        MonoManager* manager = GetMonoManagerPtr();
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UI.dll"));
        // Labels take fonts, whose managed class lives in the text module.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.TextRenderingModule.dll"));
        // Selectables with an animation transition drive the animator on their object.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.AnimationModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        MonoManagerBuildClassMaps(*manager);
        if (GetScreenManagerPtr() == nullptr)
            CreateScreenManager();
        ScreenRecordSetScreenSize(800, 600, 1);
        if (GetCanvasManagerPtr() == nullptr)
            CreateCanvasManager();
        // The input fields read the composition text from it.
        if (GetInputManagerPtr() == nullptr)
            SetGameManager(kInputManagerSlot, ObjectProduce<InputManager>());
    }
};

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new UITestEnvironment);
} // namespace
