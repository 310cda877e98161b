// One managed runtime for every test of this folder, with engine messages reaching script components, the
// UI and immediate-mode GUI assemblies listed as the player has them.
#include <gtest/gtest.h>

#include "Modules/UI/CanvasManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
class IMGUITestEnvironment : public BridgeTestEnvironment
{
public:
    IMGUITestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UI.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.IMGUIModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        MonoManagerBuildClassMaps(*manager);
        if (GetScreenManagerPtr() == nullptr)
            CreateScreenManager();
        ScreenRecordSetScreenSize(800, 600, 1);
        if (GetCanvasManagerPtr() == nullptr)
            CreateCanvasManager();
    }
};

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new IMGUITestEnvironment);
} // namespace
