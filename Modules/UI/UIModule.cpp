/*
 * Ties the canvas manager into the player loop and registers the canvas object types for transfer.
 * RegisterUIModule only stores callbacks; the loop steps and hooks are filled when the initialize
 * callback runs and emptied by the cleanup callback. The steps keep no state of their own: each
 * one looks up the canvas manager when it runs and does nothing if there is none.
 */
#include "Modules/UI/UIModule.h"

#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Cameras/RenderManager.h"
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

// Frame cameras get their canvas batches once, ahead of the frame's render: cameras with a target texture
// first, then the screen's. A frame that renders nothing makes none (nothing would clear them).
void EmitForOffscreenCameras()
{
    if (CanvasManager* manager = GetCanvasManagerPtr(); manager && IsRenderingEnabled())
        manager->EmitForCameraLists(GetRenderManager().GetOffscreenCameras(), -1);
}

void EmitForOnscreenCameras()
{
    if (CanvasManager* manager = GetCanvasManagerPtr(); manager && IsRenderingEnabled())
        manager->EmitForCameraLists(GetRenderManager().GetOnscreenCameras(), -1);
}

void CreateUIModule()
{
    // One function fills both slots, so a loop that runs both updates the root layouts twice, and
    // the second pass sees whatever changed in between.
    SetPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate, &UpdateRootLayoutsStep);
    SetPlayerLoopStep(kPlayerLoopCanvasPreRender, &UpdateRootLayoutsStep);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.CanvasLayout = &PlaceCameraCanvasesStep;
    hooks.CanvasWillRenderSend = &WillRenderCanvasesStep;
    hooks.DisplayOverlays = &RenderOverlaysForDisplay;
    // Offscreen cameras go on Pass2 and onscreen ones on Pass1, so the pass numbers do not follow
    // the offscreen-first order.
    hooks.CanvasRenderOverlaysPass2 = &EmitForOffscreenCameras;
    hooks.CanvasRenderOverlaysPass1 = &EmitForOnscreenCameras;
}

void DestroyUIModule()
{
    // Mirrors CreateUIModule entry by entry. A step added there needs its clearing here, or the
    // loop would go on calling it after the cleanup.
    ClearPlayerLoopStep(kPlayerLoopCanvasEarlyUpdate);
    ClearPlayerLoopStep(kPlayerLoopCanvasPreRender);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.CanvasLayout = nullptr;
    hooks.CanvasWillRenderSend = nullptr;
    hooks.DisplayOverlays = nullptr;
    hooks.CanvasRenderOverlaysPass2 = nullptr;
    hooks.CanvasRenderOverlaysPass1 = nullptr;
}

void NoUIModuleWork() {}
} // namespace

void RegisterUIModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreateUIModule);
    callbacks.perModuleHook.Register(&NoUIModuleWork);
    callbacks.cleanup.Register(&DestroyUIModule);
}
