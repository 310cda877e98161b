// The bridge's environment with the UI module's and the UI library's classes loaded, as the player has them.
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"

namespace
{
class GraphicsTestEnvironment : public BridgeTestEnvironment
{
public:
    GraphicsTestEnvironment() : BridgeTestEnvironment(true) {}

    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UI.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.TextRenderingModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        // Images and labels: engine classes found by their managed types, and the screen and canvas
        // managers the scaler and the canvases read.
        MonoManagerBuildClassMaps(*manager);
        if (GetScreenManagerPtr() == nullptr)
            CreateScreenManager();
        ScreenRecordSetScreenSize(800, 600, 1);
        if (GetCanvasManagerPtr() == nullptr)
            CreateCanvasManager();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new GraphicsTestEnvironment);
} // namespace
