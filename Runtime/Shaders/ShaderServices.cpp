// The shader system's registrations with loading and start-up, and the materials' release at shutdown.
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ProceduralMaterial.h"
#include "Runtime/Shaders/ProceduralTexture.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Texture.h"

void ReleaseMaterialsGPUState()
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(Material::GetTypeStatic(), materials, false);
    for (Object* object : materials)
        MaterialClearPropertySheet(*static_cast<Material*>(object));
}

namespace
{
// Graphics start-up loads the error shader once the data folder is readable: its form is every unusable
// shader's.
void LoadErrorShader() { GetErrorShader(); }

void InitializeShaderServices(void*)
{
    // Loading counts an operation unfinished while the procedural system is busy, and drives it meanwhile.
    PreloadManagerServices& loading = GetPreloadManagerServices();
    loading.incrementProceduralLoadCounter = &SubstanceRaiseLoadCounter;
    loading.proceduralHasPendingWork = &SubstanceIsBusy;
    loading.proceduralQueueUpdate = &SubstanceQueueUpdate;
    loading.proceduralWaitForQueue = &SubstanceWaitForQueue;
    SetProceduralTextureReload(ProceduralTexture::GetTypeStatic(), &ReloadAllProceduralMaterials);
    if (!GetEngineCallbacks().afterGameManagerAssetsLoaded.IsRegistered(&LoadErrorShader))
        GetEngineCallbacks().afterGameManagerAssetsLoaded.Register(&LoadErrorShader);
}

void CleanupShaderServices(void*)
{
    PreloadManagerServices& loading = GetPreloadManagerServices();
    if (loading.incrementProceduralLoadCounter == &SubstanceRaiseLoadCounter)
        loading.incrementProceduralLoadCounter = nullptr;
    if (loading.proceduralHasPendingWork == &SubstanceIsBusy)
        loading.proceduralHasPendingWork = nullptr;
    if (loading.proceduralQueueUpdate == &SubstanceQueueUpdate)
        loading.proceduralQueueUpdate = nullptr;
    if (loading.proceduralWaitForQueue == &SubstanceWaitForQueue)
        loading.proceduralWaitForQueue = nullptr;
    SetProceduralTextureReload(nullptr, nullptr);
    DestroySubstanceSystem();
    GetEngineCallbacks().afterGameManagerAssetsLoaded.Unregister(&LoadErrorShader);
}

RuntimeInitializeAndCleanupRegistrar s_ShaderServices(&InitializeShaderServices, &CleanupShaderServices);
} // namespace
