// One managed runtime for every test of this folder, with engine messages reaching script components, the
// UI and immediate-mode GUI assemblies listed as the player has them.
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/UI/IMGUI/Tests/ReportedPlatform.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Objects/Player/PlatformConstants.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
int32_t ReportedPlatform()
{
    const int32_t platform = g_ReportedTestPlatform.load();
    return platform < 0 ? GetRuntimePlatform() : platform;
}

class IMGUITestEnvironment : public BridgeTestEnvironment
{
public:
    IMGUITestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        // The engine's calls (once per process), then the platform answer over the engine's one, so that a
        // test can stand for a device without an on-screen keyboard.
        RegisterAllInternalCalls();
        ASSERT_TRUE(mr::RegisterInternalCall("OrvixEngine.Application::get_platform", mr::InternalCallEntryPoint<&ReportedPlatform>()));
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
