// The shader system's part of engine start-up, frames and shut-down: the player reaches it through the
// engine services (it sits below this library).
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ProceduralMaterial.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
// Graphics start-up loads the error shader once the data folder is readable: its form is every unusable
// shader's.
void LoadErrorShader() { GetErrorShader(); }

// After the scene objects went, materials still alive drop their sheets (their textures are gone).
void ReleaseMaterialsGPUState()
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(Material::GetTypeStatic(), materials, false);
    for (Object* object : materials)
        MaterialClearPropertySheet(*static_cast<Material*>(object));
}

void SubstanceQueueUpdateEachFrame() { SubstanceQueueUpdate(false); }


void InitializeShaderServices(void*)
{
    EngineServices& s = GetEngineServices();
    s.reinitializeShaders = &ReinitializeAllShaders;
    s.shutdownShaderSystem = &ShaderReleaseDefaultForm;
    s.setBuiltinShaderTimeParams = &SetBuiltinShaderTimeParams;
    s.releaseMaterialsGPUState = &ReleaseMaterialsGPUState;
    s.substanceQueueUpdate = &SubstanceQueueUpdateEachFrame;
    // Loading counts an operation unfinished while the procedural system is busy, and drives it meanwhile.
    PreloadManagerServices& loading = GetPreloadManagerServices();
    loading.proceduralHasPendingWork = &SubstanceIsBusy;
    loading.proceduralQueueUpdate = &SubstanceQueueUpdate;
    if (!GetEngineCallbacks().afterGameManagerAssetsLoaded.IsRegistered(&LoadErrorShader))
        GetEngineCallbacks().afterGameManagerAssetsLoaded.Register(&LoadErrorShader);
}

void CleanupShaderServices(void*)
{
    EngineServices& s = GetEngineServices();
    s.reinitializeShaders = nullptr;
    s.shutdownShaderSystem = nullptr;
    s.setBuiltinShaderTimeParams = nullptr;
    s.releaseMaterialsGPUState = nullptr;
    s.substanceQueueUpdate = nullptr;
    PreloadManagerServices& loading = GetPreloadManagerServices();
    if (loading.proceduralHasPendingWork == &SubstanceIsBusy)
        loading.proceduralHasPendingWork = nullptr;
    if (loading.proceduralQueueUpdate == &SubstanceQueueUpdate)
        loading.proceduralQueueUpdate = nullptr;
    DestroySubstanceSystem();
    GetEngineCallbacks().afterGameManagerAssetsLoaded.Unregister(&LoadErrorShader);
}

RuntimeInitializeAndCleanupRegistrar s_ShaderServices(&InitializeShaderServices, &CleanupShaderServices);
} // namespace
