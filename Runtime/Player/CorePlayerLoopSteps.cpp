// The player's own steps of the frame, in the slots the player loop gives them, and the render-and-present
// helpers they use. Each step calls the subsystem that does its work by name.
#include "Runtime/Player/CorePlayerLoopSteps.h"

#include "Runtime/Cameras/CameraFrame.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/PluginEventQueue.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/Shaders/ProceduralMaterial.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Whether a text field was taking input when StepTextFieldInputSnapshot last ran;
// StepTextFieldInputReset compares it with the state it finds.
bool s_TextFieldInputAtSnapshot = false;

const char kDeviceLostMessage[] = "Skipped rendering frame because GfxDevice is in invalid state (device lost)";
const int32_t kDeviceLostMessageLine = 797;
const int32_t kRenderTexturePoolMaxAge = 15;
const float kMaximumFrameRate = 1000.0f;
// Stands in when there is no screen manager or it reports a refresh rate of 0 or less.
const int32_t kDefaultRefreshRate = 60;

PlayerLoopFrameState& FrameState() { return GetPlayerLoopFrameState(); }
PlayerLoopHooks& Hooks() { return GetPlayerLoopHooks(); }

// A sub-step of a core step, skipped while the subsystem that fills it is not running.
void Call(PlayerLoopStep step)
{
    if (step)
        step();
}

bool TextFieldTakesInput()
{
    const InputManager* input = GetInputManagerPtr();
    return input != nullptr && input->GetTextFieldInput();
}
GfxDevice* Device() { return GetGfxDevicePtr(); }
bool BatchMode() { return GetCommandLineFlagBatchMode(); }

// False without a device as well as with a lost one. RenderFrame tells the two apart itself,
// because it tries to bring a lost device back.
bool DeviceReady()
{
    GfxDevice* device = Device();
    return device && device->IsValidState();
}

// Both back ends present right after rendering; so does a frame without a device.
bool DevicePresentsImmediately()
{
    GfxDevice* device = Device();
    return !device || device->PresentsImmediately();
}

void ResetDeviceFrameStats()
{
    if (GfxDevice* device = Device())
        device->ResetFrameStats();
}

// Goes straight to the device, unlike ActivateBackBuffer, which switches through
// RenderTextureSetActive.
void SetBackBufferActive()
{
    if (GfxDevice* device = Device())
        device->SetBackBufferActive();
}

// The frame's own switch to the back buffer: like any target switch it resolves a multisampled texture
// left active, takes the back buffer's pending actions and resets viewport and projection flip.
void ActivateBackBuffer() { RenderTextureSetActive(nullptr, 0, -1, 0, 0); }

// The mode is handed on unread. The steps pass 4 at the frame start, 1 after the fixed update, 2
// after both the update and the late update, and 32 at the end of the frame.
void DelayedCalls(int32_t mode)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Update(mode);
}

// A slot whose object is not a GameManager is passed over by the checked cast.
void UpdateGameManager(int32_t slot)
{
    if (GameManager* manager = dynamic_object_cast<GameManager>(GetGameManagerByIndex(slot)))
        manager->GameManagerUpdate();
}

// The VR device goes first; only if there is none, or it reports that it did not present, does the
// graphics device present. The flag is cleared either way, so StepDeferredPresent does not present
// the same frame again.
void PresentCore()
{
    IVRDevice* vr = GetVRDevice();
    if (!(vr && vr->SubmitAndPresent()))
    {
        if (GfxDevice* device = Device())
        {
            device->SetInvertProjection(false);
            device->PresentFrameForEye(-1);
        }
    }
    FrameState().frameRendered = false;
}

void RenderDisplay(int32_t index)
{
    // The GUI draws into the back buffer; whatever target was active before is active again after.
    GfxDevice* device = Device();
    // Zeroed so that color[0] stays null without a device, which the check before the restore
    // relies on.
    RenderTargetSetup saved = {};
    if (device)
    {
        saved.colorCount = 1;
        saved.color[0] = device->GetActiveRenderColorSurface(0);
        saved.depth = device->GetActiveRenderDepthSurface();
        saved.cubemapFace = device->GetActiveCubeFace();
        saved.mipLevel = device->GetActiveMipLevel();
    }
    SetBackBufferActive();
    if (Hooks().DisplayGUI)
        Hooks().DisplayGUI(index);
    DrawSplashOverlay();
    // With no colour surface recorded there is nothing to go back to, and the back buffer stays
    // active.
    if (device && saved.color[0])
        device->SetRenderTargets(saved);
}

// The core steps.
void StepFrameTimeUpdate()
{
    if (RenderManagerWantsPreviousMatrices())
        RenderManagerStorePreviousMatrices();
    TimeManagerUpdate();
}

// Only the budget is handed over here; the upload pass itself runs before rendering.
void StepAsyncUploadSettings()
{
    int32_t timeSlice = 0, bufferSize = 0;
    GfxDevice* device = Device();
    // The settings are handed over only when the quality lookup succeeds; otherwise the zeros
    // above never reach the device.
    if (device && QualityAsyncUploadSettings(&timeSlice, &bufferSize))
        device->SetAsyncUploadSettings(timeSlice, bufferSize);
}

// Does nothing; the table puts it into the three reserved slots so that they are filled too.
void StepReserved() {}

void StepBackgroundCallbacks() { BackgroundWorkerDrainCallbacks(); }

void StepScreenUpdate()
{
    if (BatchMode())
        return;
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->ApplyRequestedResolution();
}

// Presents a frame that was rendered earlier but not yet shown, on a device that does not present
// immediately. RenderFrame(false) sets frameRendered and StepFramePresent leaves the frame alone
// unless a present was requested, so the flag is still set when this step next runs. PresentCore
// then clears it.
void StepDeferredPresent()
{
    if (!BatchMode() && !DevicePresentsImmediately() && FrameState().frameRendered)
        PresentRenderedFrame();
}

// Pairs with StepFrameStatsReset: the two test the same answer in opposite senses, so for a given
// device just one of them resets the statistics.
void StepDeferredFrameStatsReset()
{
    if (!DevicePresentsImmediately())
        ResetDeviceFrameStats();
}

void StepPluginEventQueue() { ProcessPluginEventQueue(); }
void StepPreloadUpdate() { PreloadUpdate(); }

void StepRendererSceneUpdate()
{
    // Before culling: the renderers' transform data comes up to date.
    if (!FrameState().renderingEnabled)
        return;
    Renderer::UpdateSceneTransforms();
}

void StepRenderTexturePoolTrim()
{
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->Collect(kRenderTexturePoolMaxAge);
    // The text mesh cache is trimmed even when there is no render texture pool.
    if (PlayerLoopStep trim = Hooks().TextMeshCacheTrim)
        trim();
}

void StepInputProcess()
{
    if (GetFramePlayingFlag())
        InputManagerProcessInput();
}

void StepDelayedCallsFrameStart() { DelayedCalls(4); }
void StepApplicationEvents() { EngineFrameHook(); }

// Skipped while the frame is not playing. StepBehaviourUpdate and StepLateBehaviourUpdate make no
// such test and call their managers regardless.
void StepFixedBehaviourUpdate()
{
    if (GetFramePlayingFlag())
        GetFixedBehaviourManager().Update();
}

void StepDelayedCallsAfterFixed()
{
    if (GetFramePlayingFlag())
        DelayedCalls(1);
}

void StepSynchronizationContextTasks() { ManagedExecuteSynchronizationContextTasks(); }

void StepTextFieldInputSnapshot()
{
    s_TextFieldInputAtSnapshot = TextFieldTakesInput();
}

void StepSendMouseEvents()
{
    const BuildSettings* settings = GetBuildSettingsPtr();
    // Without build settings, or when they say that no mouse handlers are used, the call into
    // managed code is saved.
    if (GetFramePlayingFlag() && settings != nullptr && settings->usesOnMouseEvents)
        ManagedSendMouseEvents(1);
}

void StepBehaviourUpdate() { GetBehaviourManager().Update(); }
void StepDelayedCallsAfterUpdate() { DelayedCalls(2); }

void StepNetworkManagerUpdate()
{
    if (GetFramePlayingFlag())
        UpdateGameManager(kNetworkManagerSlot);
}

void StepMasterServerUpdate()
{
    if (GetFramePlayingFlag())
        UpdateGameManager(kMasterServerInterfaceSlot);
}

void StepLateBehaviourUpdate() { GetLateBehaviourManager().Update(); }

// The hooks run in this fixed order, and an empty one is skipped. The managed hook comes last, so
// managed callbacks run after the VR hook and both extra ones.
void StepBeforeRender()
{
    Call(Hooks().VRBeforeRender);
    Call(Hooks().BeforeRenderExtra1);
    Call(Hooks().BeforeRenderExtra2);
    Call(Hooks().ManagedBeforeRender);
}

// Not in the table of slots: RegisterCorePlayerLoopHooks installs it as the ManagedBeforeRender
// hook, and StepBeforeRender calls it from there.
void StepManagedBeforeRender() { ManagedInvokeOnBeforeRender(); }

// Passes the same mode as StepDelayedCallsAfterUpdate, so the manager is updated with mode 2 once
// more after the late update.
void StepDelayedCallsAfterLateUpdate() { DelayedCalls(2); }

void StepCanvasWillRender()
{
    Call(Hooks().CanvasLayout);
    Call(Hooks().CanvasWillRenderSend);
}

void StepProceduralMaterialQueue() { SubstanceQueueUpdate(false); }

// A lost device gets no uploads here; recovering it is left to RenderFrame.
void StepAsyncTextureUpload()
{
    if (FrameState().renderingEnabled && DeviceReady())
        AsyncUploadTimeSlicedUpdateHook();
}

// Renderers and the scene come up to date for culling: what scripts moved since the frame start counts.
void StepRendererPrepare() { GetRenderManager().UpdateRendererState(); }
void StepPluginSendMessages() { DeliverPluginMessages(); }

// Pass 2 is called before pass 1; the numbers do not give the order.
void StepCanvasRenderOverlays()
{
    Call(Hooks().CanvasRenderOverlaysPass2);
    Call(Hooks().CanvasRenderOverlaysPass1);
}

void StepFrameRender()
{
    // False leaves the device's frame open and unpresented; StepFramePresent ends and presents it.
    if (FrameState().renderingEnabled && !BatchMode())
        RenderFrame(false);
}

// A batch-mode frame renders nothing, so the renderers added for it go here.
void StepBatchModeRenderRelease()
{
    if (FrameState().renderingEnabled && BatchMode())
        ClearAllIntermediateRenderers();
}

void StepDelayedCallsEndOfFrame()
{
    if (!FrameState().renderingEnabled)
        return;
    DelayedCalls(32);
    Call(Hooks().VREndOfFrame);
}

void StepFramePresent()
{
    if (!FrameState().renderingEnabled || BatchMode())
        return;
    const bool immediate = DevicePresentsImmediately();
    GfxDevice* device = Device();
    // RenderFrame returns early when a lost device cannot be recovered and may then have begun no
    // frame, so EndFrame is called only inside one.
    if (device && device->IsInsideFrame())
        device->EndFrame();
    // An immediate device answers 1 and presents now. Any other answers 0 and presents now only if
    // StepScreenPresentRequest asked for it; otherwise the frame waits for StepDeferredPresent.
    PresentIfRequested(immediate ? 1 : 0);
}

void StepRendererSceneRelease() { RendererSceneEndFrameVisibility(); }

void StepVRPostPresent()
{
    if (FrameState().renderingEnabled)
        Call(Hooks().VRPostPresentStep);
}

// Moves the present of a deferred device. With frameRendered cleared, StepDeferredPresent has
// nothing to show; with presentRequested set, the next StepFramePresent presents right after
// rendering instead of leaving the frame waiting.
void StepScreenPresentRequest()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    if (screen && screen->WantsPresent())
    {
        FrameState().frameRendered = false;
        FrameState().presentRequested = true;
    }
}

void StepInputFrameEnd() { InputManagerClearFrameState(); }
void StepGUIEventsFrameEnd() { GUIEventQueueClear(); }
void StepShaderReinitialize() { ReinitializeAllShaders(); }

// Acts only when a text field began to take input after the snapshot: false then and true now
// resets the axes, while true at both points leaves them alone.
void StepTextFieldInputReset()
{
    if (TextFieldTakesInput() && !s_TextFieldInputAtSnapshot)
        InputManagerResetInputAxes();
}

void StepAllocatorFrameMaintenance() { MemoryManagerFrameMaintenance(false); }

void StepFrameStatsReset()
{
    if (DevicePresentsImmediately())
        ResetDeviceFrameStats();
}

// One slot and the step that fills it. Registering and unregistering walk the same table, so the
// two cannot drift apart.
struct CoreStep
{
    PlayerLoopSlot slot;
    PlayerLoopStep step;
};

const CoreStep kCoreSteps[] = {
    {kPlayerLoopFrameTimeUpdate, &StepFrameTimeUpdate},
    {kPlayerLoopAsyncUploadSettings, &StepAsyncUploadSettings},
    {kPlayerLoopEarlyUpdateReserved, &StepReserved},
    {kPlayerLoopBackgroundCallbacks, &StepBackgroundCallbacks},
    {kPlayerLoopScreenUpdate, &StepScreenUpdate},
    {kPlayerLoopPreUpdateReserved, &StepReserved},
    {kPlayerLoopDeferredPresent, &StepDeferredPresent},
    {kPlayerLoopDeferredFrameStatsReset, &StepDeferredFrameStatsReset},
    {kPlayerLoopPluginEventQueue, &StepPluginEventQueue},
    {kPlayerLoopPreloadUpdate, &StepPreloadUpdate},
    {kPlayerLoopRendererSceneUpdate, &StepRendererSceneUpdate},
    {kPlayerLoopRenderTexturePoolTrim, &StepRenderTexturePoolTrim},
    {kPlayerLoopInputProcess, &StepInputProcess},
    {kPlayerLoopDelayedCallsFrameStart, &StepDelayedCallsFrameStart},
    {kPlayerLoopApplicationEvents, &StepApplicationEvents},
    {kPlayerLoopFixedReserved, &StepReserved},
    {kPlayerLoopFixedBehaviourUpdate, &StepFixedBehaviourUpdate},
    {kPlayerLoopDelayedCallsAfterFixed, &StepDelayedCallsAfterFixed},
    {kPlayerLoopSynchronizationContextTasks, &StepSynchronizationContextTasks},
    {kPlayerLoopTextFieldInputSnapshot, &StepTextFieldInputSnapshot},
    {kPlayerLoopSendMouseEvents, &StepSendMouseEvents},
    {kPlayerLoopBehaviourUpdate, &StepBehaviourUpdate},
    {kPlayerLoopDelayedCallsAfterUpdate, &StepDelayedCallsAfterUpdate},
    {kPlayerLoopNetworkManagerUpdate, &StepNetworkManagerUpdate},
    {kPlayerLoopMasterServerUpdate, &StepMasterServerUpdate},
    {kPlayerLoopLateBehaviourUpdate, &StepLateBehaviourUpdate},
    {kPlayerLoopBeforeRender, &StepBeforeRender},
    {kPlayerLoopDelayedCallsAfterLateUpdate, &StepDelayedCallsAfterLateUpdate},
    {kPlayerLoopCanvasWillRender, &StepCanvasWillRender},
    {kPlayerLoopProceduralMaterialQueue, &StepProceduralMaterialQueue},
    {kPlayerLoopAsyncTextureUpload, &StepAsyncTextureUpload},
    {kPlayerLoopRendererPrepare, &StepRendererPrepare},
    {kPlayerLoopPluginSendMessages, &StepPluginSendMessages},
    {kPlayerLoopCanvasRenderOverlays, &StepCanvasRenderOverlays},
    {kPlayerLoopFrameRender, &StepFrameRender},
    {kPlayerLoopBatchModeRenderRelease, &StepBatchModeRenderRelease},
    {kPlayerLoopDelayedCallsEndOfFrame, &StepDelayedCallsEndOfFrame},
    {kPlayerLoopFramePresent, &StepFramePresent},
    {kPlayerLoopRendererSceneRelease, &StepRendererSceneRelease},
    {kPlayerLoopVRPostPresent, &StepVRPostPresent},
    {kPlayerLoopScreenPresentRequest, &StepScreenPresentRequest},
    {kPlayerLoopInputFrameEnd, &StepInputFrameEnd},
    {kPlayerLoopGUIEventsFrameEnd, &StepGUIEventsFrameEnd},
    {kPlayerLoopShaderReinitialize, &StepShaderReinitialize},
    {kPlayerLoopTextFieldInputReset, &StepTextFieldInputReset},
    {kPlayerLoopAllocatorFrameMaintenance, &StepAllocatorFrameMaintenance},
    {kPlayerLoopFrameStatsReset, &StepFrameStatsReset},
};
// Adding or removing a row must change this count too. It catches a lost row, but not two rows
// that name the same slot.
static_assert(sizeof(kCoreSteps) / sizeof(kCoreSteps[0]) == 47, "the player fills 47 slots itself");

} // namespace

void RegisterCorePlayerLoopHooks()
{
    for (const CoreStep& core : kCoreSteps)
        SetPlayerLoopStep(core.slot, core.step);
    Hooks().ManagedBeforeRender = &StepManagedBeforeRender;
}

// Clears only what is still the player's own: a slot or hook that has been given another function
// since registration keeps it.
void UnregisterCorePlayerLoopHooks()
{
    for (const CoreStep& core : kCoreSteps)
        if (GetPlayerLoopStep(core.slot) == core.step)
            ClearPlayerLoopStep(core.slot);
    if (Hooks().ManagedBeforeRender == &StepManagedBeforeRender)
        Hooks().ManagedBeforeRender = nullptr;
}

// Starts from the target frame rate and lets vertical sync replace it, unless a VR device drives
// the rate. At a refresh rate of 60 a sync count of 2 gives 30, whatever the target; a count of 0
// keeps the target.
float GetEffectiveFrameRate()
{
    float rate = static_cast<float>(FrameState().targetFrameRate);
    IVRDevice* vr = GetVRDevice();
    if (!(vr && vr->DrivesFrameRate()))
    {
        const int32_t vSyncCount = QualityVSyncCount();
        if (vSyncCount >= 1)
        {
            const ScreenManager* screen = GetScreenManagerPtr();
            int32_t refresh = screen ? screen->GetCurrentResolution().refreshRate : 0;
            if (refresh <= 0)
                refresh = kDefaultRefreshRate;
            rate = static_cast<float>(refresh) / static_cast<float>(vSyncCount);
        }
    }
    // A target of 0 or less that nothing replaced comes back as -1; a target of 2000 is cut to
    // 1000 below.
    if (!(rate > 0.0f))
        return -1.0f;
    return rate > kMaximumFrameRate ? kMaximumFrameRate : rate;
}

// Renders one whole frame: recovers a lost device if it can, draws the offscreen cameras, then
// each active display with its overlays and GUI. With present false the caller must still end the
// device's frame and present it, as StepFramePresent does.
void RenderFrame(bool present)
{
    GfxDevice* device = Device();
    // Without a device there is nothing to render to; the frame goes on.
    if (!device)
        return;
    if (!device->IsValidState())
    {
        // Invoked before the recovery attempt, while the device is still the invalid one. The
        // release and recreated callbacks below follow only if the attempt succeeds.
        GetGfxDeviceCleanupCallbacks().Invoke();
        if (!device->HandleInvalidState())
        {
            ReportLogMessage(kDeviceLostMessage, 0, "", kDeviceLostMessageLine, kLogModeLog, 0);
            // The frame is given up before anything is drawn, and frameRendered keeps the value it
            // had.
            return;
        }
        // What lived on the lost device is gone: its holders drop their handles and rebuild.
        GetGfxResourceReleaseCallbacks().Invoke();
        GetGfxDeviceRecreatedCallbacks().Invoke();
    }
    // Cameras that draw into textures render once a frame, before any display.
    GetRenderManager().RenderOffscreenCameras();
    ActivateBackBuffer();
    // An earlier call with present false may have left the frame open; it is then continued and
    // not begun a second time.
    if (!device->IsInsideFrame())
        device->BeginFrame();

    ScreenManager* screen = GetScreenManagerPtr();
    const int32_t displayCount = EngineDisplaySlotCount();
    for (int32_t index = 0; index < displayCount; ++index)
    {
        if (!EngineIsDisplayActive(index))
            continue;
        // The screen manager switches displays before the device does, and both before anything is
        // drawn for this index.
        if (screen)
            screen->MakeDisplayCurrent(index);
        device->SetActiveDisplay(index);
        RenderManagerRenderDisplay(index);
        if (Hooks().DisplayOverlays)
            Hooks().DisplayOverlays(index);
        RenderDisplay(index);
        // Stereo output repeats only the GUI and splash pass for the second target; the cameras
        // and overlays are not run again. The target goes back to 0 so that the next display
        // starts from it.
        if (screen && screen->IsStereoOutput())
        {
            device->SetStereoTarget(1);
            RenderDisplay(index);
            device->SetStereoTarget(0);
        }
    }

    // The geometry jobs must be finished before the pending work is flushed and the dynamic vertex
    // buffers move on to their next frame.
    device->WaitOnAllGeometryJobs();
    if (device->NeedsEndOfFrameFlush())
    {
        if (device->UsesAsyncGeometryJobRelease())
            device->FlushPendingJobs();
        device->SetDynamicVBOFrame(DynamicVBOBeginMainFrame());
    }
    ActivateBackBuffer();
    // Set before the present, because PresentCore clears it; the other way round, a frame already
    // shown would still count as waiting and StepDeferredPresent could show it again.
    FrameState().frameRendered = true;
    if (present)
    {
        device->EndFrame();
        PresentCore();
    }
    // The loop leaves the last active display current, so the first one is made current again for
    // what follows the frame.
    if (screen)
        screen->MakeDisplayCurrent(0);
}

// Tells the hook true before the present and false after it. RenderFrame(true) calls PresentCore
// directly, so the hook hears nothing of those presents.
void PresentRenderedFrame()
{
    if (Hooks().PresentNotify)
        Hooks().PresentNotify(true);
    PresentCore();
    if (Hooks().PresentNotify)
        Hooks().PresentNotify(false);
}

// An answer of 1 always presents, 0 presents only on request, and any other value does not
// present. The request is dropped in every case, so it holds for one call at most.
void PresentIfRequested(int32_t immediateAnswer)
{
    if (immediateAnswer == 1 || (immediateAnswer == 0 && FrameState().presentRequested))
        PresentRenderedFrame();
    FrameState().presentRequested = false;
}
