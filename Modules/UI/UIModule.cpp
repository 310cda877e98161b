#include "Modules/UI/UIModule.h"

#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

ORVIX_REGISTER_OBJECT_TRANSFER(Canvas)
ORVIX_REGISTER_OBJECT_TRANSFER(CanvasGroup)
ORVIX_REGISTER_OBJECT_TRANSFER(CanvasRenderer)

namespace
{
void UpdateRootLayoutsStep()
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->UpdateRootLayouts();
}

void PlaceCameraCanvasesStep()
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->PlaceCameraCanvases();
}

void WillRenderCanvasesStep()
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->WillRenderCanvases();
}

void RenderOverlaysForDisplay(int displayIndex)
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->RenderOverlays(displayIndex);
}

// The device's resources go (a reset, a lost context): every canvas drops its buffers and rebuilds.
void ReleaseAllCanvasGeometry()
{
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->ReleaseCanvasGeometry();
}

void CreateUIModule()
{
    GetGfxResourceReleaseCallbacks().Register(&ReleaseAllCanvasGeometry);
    SetPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate, &UpdateRootLayoutsStep);
    SetPlayerLoopStep(kPlayerLoopCanvasPreRender, &UpdateRootLayoutsStep);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.CanvasLayout = &PlaceCameraCanvasesStep;
    hooks.CanvasWillRenderSend = &WillRenderCanvasesStep;
    hooks.DisplayOverlays = &RenderOverlaysForDisplay;
}

void DestroyUIModule()
{
    GetGfxResourceReleaseCallbacks().Unregister(&ReleaseAllCanvasGeometry);
    ClearPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate);
    ClearPlayerLoopStep(kPlayerLoopCanvasPreRender);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.CanvasLayout = nullptr;
    hooks.CanvasWillRenderSend = nullptr;
    hooks.DisplayOverlays = nullptr;
}

void NoUIModuleWork() {}
} // namespace

void RegisterUIModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreateUIModule);
    callbacks.perModuleHook.Register(&NoUIModuleWork);
    callbacks.cleanup.Register(&DestroyUIModule);
}
