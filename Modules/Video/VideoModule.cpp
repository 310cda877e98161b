/*
 * Connects video to the engine's frame loop. Registration only stores functions in the engine's
 * callback lists; the two loop steps are set when the initialize list runs. From then on one step
 * updates the manager and the other composites render textures.
 */
#include "Modules/Video/VideoModule.h"

#include "Modules/Video/VideoManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

namespace
{
void VideoUpdateStep()
{
    // Looked up on each call, not kept, so the step can stay set while there is no manager.
    if (VideoManager* manager = GetVideoManager())
        manager->Update();
}

// Only on frames that render, with a device that can take the upload.
void VideoTextureUpdateStep()
{
    if (!IsRenderingEnabled())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || !device->IsValidState())
        return;
    if (IVideo* video = GetVideoInterface())
        video->CompositeRenderTextures();
}

void InstallVideoSteps()
{
    SetPlayerLoopStep(kPlayerLoopVideoUpdate, &VideoUpdateStep);
    SetPlayerLoopStep(kPlayerLoopVideoTextureUpdate, &VideoTextureUpdateStep);
}

void NoVideoUnitWork() {}

void RemoveVideoTextureStep() { ClearPlayerLoopStep(kPlayerLoopVideoTextureUpdate); }
} // namespace

void RegisterVideoModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&InstallVideoSteps);
    callbacks.cleanup.Register(&RemoveVideoTextureStep);
}

void VideoUnitRegisterCallbacks(GlobalCallbacks& callbacks)
{
    // These entries do no work of their own; set-up goes through RegisterVideoModule.
    callbacks.perModuleHook.Register(&NoVideoUnitWork);
    callbacks.initialize.Register(&NoVideoUnitWork);
    callbacks.cleanup.Register(&NoVideoUnitWork);
}
