#include "Runtime/Objects/Player/PlayerLoop.h"

#include <type_traits>

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/EngineServices.h"

static_assert(std::is_trivial_v<PlayerLoopHooks>, "all steps null at process start, before any constructor runs");

namespace
{
// The table must number its slots 1, 2, 3, ... with no gap.
constexpr int32_t kSlotNumbers[] = {
#define PLAYER_LOOP_SLOT(number, name) number,
#include "Runtime/Objects/Player/PlayerLoopSlots.def"
#undef PLAYER_LOOP_SLOT
};
constexpr bool SlotsAreConsecutive()
{
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0])); ++i)
        if (kSlotNumbers[i] != i + 1)
            return false;
    return true;
}
static_assert(sizeof(kSlotNumbers) / sizeof(kSlotNumbers[0]) == kPlayerLoopSlotCount, "114 slots");
static_assert(SlotsAreConsecutive(), "slots numbered in order");

const char* const kSlotNames[kPlayerLoopSlotCount] = {
#define PLAYER_LOOP_SLOT(number, name) #name,
#include "Runtime/Objects/Player/PlayerLoopSlots.def"
#undef PLAYER_LOOP_SLOT
};

PlayerLoopHooks s_Hooks;
PlayerLoopFrameState s_FrameState;
bool s_InPlayerLoop = false;
bool s_FramePlaying = false;
bool s_TextFieldInputAtSnapshot = false;
// The dynamic vertex buffer's frame counter the frame hands the device.
uint32_t s_DynamicVBOFrame = 0;

const char kRecursionMessage[] =
    "An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. Please contact "
    "Customer Support with a sample project so that we can reproduce the problem and troubleshoot it.";
const char kDeviceLostMessage[] = "Skipped rendering frame because GfxDevice is in invalid state (device lost)";
const int32_t kRecursionMessageLine = 51;
const int32_t kDeviceLostMessageLine = 797;
const int32_t kRenderTexturePoolMaxAge = 15;
const float kMaximumFrameRate = 1000.0f;
const int32_t kDefaultRefreshRate = 60;

bool ValidSlot(PlayerLoopSlot slot) { return slot >= kPlayerLoopFirstSlot && slot <= kPlayerLoopSlotCount; }

using engineservices::Services;
GfxDevice* Device() { return GetGfxDevicePtr(); }
bool BatchMode() { return GetCommandLineFlagBatchMode(); }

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

void SetBackBufferActive()
{
    if (GfxDevice* device = Device())
        device->SetBackBufferActive();
}

using engineservices::Call;

void DelayedCalls(int32_t mode)
{
    if (DelayedCallManager* manager = GetDelayedCallManager())
        manager->Update(mode);
}

void UpdateGameManager(int32_t slot)
{
    if (GameManager* manager = dynamic_object_cast<GameManager>(GetGameManagerByIndex(slot)))
        manager->GameManagerUpdate();
}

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
    s_FrameState.frameRendered = false;
}

void RenderDisplay(int32_t index)
{
    // The GUI draws into the back buffer; whatever target was active before is active again after.
    GfxDevice* device = Device();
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
    if (s_Hooks.DisplayGUI)
        s_Hooks.DisplayGUI(index);
    if (Services().drawSplashOverlay)
        Services().drawSplashOverlay();
    if (device && saved.color[0])
        device->SetRenderTargets(saved);
}

// The core steps.
void StepFrameTimeUpdate()
{
    EngineServices& s = Services();
    if (s.renderManagerWantsPreviousMatrices && s.renderManagerWantsPreviousMatrices() && s.renderManagerStorePreviousMatrices)
        s.renderManagerStorePreviousMatrices();
    TimeManagerUpdate();
}

void StepAsyncUploadSettings()
{
    int32_t timeSlice = 0, bufferSize = 0;
    GfxDevice* device = Device();
    if (device && Services().qualityAsyncUploadSettings && Services().qualityAsyncUploadSettings(&timeSlice, &bufferSize))
        device->ProcessAsyncResourceUploads(timeSlice, bufferSize, 0);
}

void StepReserved() {}

void StepBackgroundCallbacks() { Call(Services().backgroundWorkerCallbacks); }

void StepScreenUpdate()
{
    if (!BatchMode())
        Call(Services().screenUpdate);
}

void StepDeferredPresent()
{
    if (!BatchMode() && !DevicePresentsImmediately() && s_FrameState.frameRendered)
        PresentRenderedFrame();
}

void StepDeferredFrameStatsReset()
{
    if (!DevicePresentsImmediately())
        ResetDeviceFrameStats();
}

void StepPluginEventQueue() { Call(Services().processPluginEventQueue); }
void StepPreloadUpdate() { Call(Services().preloadUpdate); }

void StepRendererSceneUpdate()
{
    if (s_FrameState.renderingEnabled)
        Call(Services().rendererSceneApplyPendingUpdates);
}

void StepRenderTexturePoolTrim()
{
    if (Services().renderTexturePoolCollect)
        Services().renderTexturePoolCollect(kRenderTexturePoolMaxAge);
    Call(s_Hooks.TextMeshCacheTrim);
}

void StepInputProcess()
{
    if (s_FramePlaying)
        Call(Services().inputProcess);
}

void StepDelayedCallsFrameStart() { DelayedCalls(4); }
void StepApplicationEvents() { Call(Services().deliverQueuedApplicationEvents); }

void StepFixedBehaviourUpdate()
{
    if (s_FramePlaying)
        GetFixedBehaviourManager().Update();
}

void StepDelayedCallsAfterFixed()
{
    if (s_FramePlaying)
        DelayedCalls(1);
}

void StepSynchronizationContextTasks() { Call(Services().managedSynchronizationContextTasks); }

void StepTextFieldInputSnapshot()
{
    s_TextFieldInputAtSnapshot = Services().inputTextFieldInput && Services().inputTextFieldInput();
}

void StepSendMouseEvents()
{
    EngineServices& s = Services();
    if (s_FramePlaying && s.usesOnMouseEvents && s.usesOnMouseEvents() && s.managedSendMouseEvents)
        s.managedSendMouseEvents(1);
}

void StepBehaviourUpdate() { GetBehaviourManager().Update(); }
void StepDelayedCallsAfterUpdate() { DelayedCalls(2); }

void StepNetworkManagerUpdate()
{
    if (s_FramePlaying)
        UpdateGameManager(kNetworkManagerSlot);
}

void StepMasterServerUpdate()
{
    if (s_FramePlaying)
        UpdateGameManager(kMasterServerInterfaceSlot);
}

void StepLateBehaviourUpdate() { GetLateBehaviourManager().Update(); }

void StepBeforeRender()
{
    Call(s_Hooks.VRBeforeRender);
    Call(s_Hooks.BeforeRenderExtra1);
    Call(s_Hooks.BeforeRenderExtra2);
    Call(s_Hooks.ManagedBeforeRender);
}

void StepManagedBeforeRender() { Call(Services().managedInvokeOnBeforeRender); }

void StepDelayedCallsAfterLateUpdate() { DelayedCalls(2); }

void StepCanvasWillRender()
{
    Call(s_Hooks.CanvasLayout);
    Call(s_Hooks.CanvasWillRenderSend);
}

void StepProceduralMaterialQueue() { Call(Services().substanceQueueUpdate); }

void StepAsyncTextureUpload()
{
    if (s_FrameState.renderingEnabled && DeviceReady() && Services().asyncUploadManagerUpdate)
        Services().asyncUploadManagerUpdate(false);
}

void StepRendererPrepare() { Call(Services().prepareRenderersForFrame); }
void StepPluginSendMessages() { Call(Services().dispatchPluginSendMessages); }

void StepCanvasRenderOverlays()
{
    Call(s_Hooks.CanvasRenderOverlaysPass2);
    Call(s_Hooks.CanvasRenderOverlaysPass1);
}

void StepFrameRender()
{
    if (s_FrameState.renderingEnabled && !BatchMode())
        RenderFrame(false);
}

void StepBatchModeRenderRelease()
{
    if (s_FrameState.renderingEnabled && BatchMode())
        Call(Services().releaseFrameRenderQueue);
}

void StepDelayedCallsEndOfFrame()
{
    if (!s_FrameState.renderingEnabled)
        return;
    DelayedCalls(32);
    Call(s_Hooks.VREndOfFrame);
}

void StepFramePresent()
{
    if (!s_FrameState.renderingEnabled || BatchMode())
        return;
    const bool immediate = DevicePresentsImmediately();
    GfxDevice* device = Device();
    if (device && device->IsInsideFrame())
        device->EndFrame();
    PresentIfRequested(immediate ? 1 : 0);
}

void StepRendererSceneRelease() { Call(Services().rendererSceneReleaseFrameList); }

void StepVRPostPresent()
{
    if (s_FrameState.renderingEnabled)
        Call(s_Hooks.VRPostPresentStep);
}

void StepScreenPresentRequest()
{
    if (Services().screenWantsPresent && Services().screenWantsPresent())
    {
        s_FrameState.frameRendered = false;
        s_FrameState.presentRequested = true;
    }
}

void StepInputFrameEnd() { Call(Services().inputClearFrameState); }
void StepGUIEventsFrameEnd() { Call(Services().guiEventQueueClear); }
void StepShaderReinitialize() { Call(Services().reinitializeShaders); }

void StepTextFieldInputReset()
{
    const bool now = Services().inputTextFieldInput && Services().inputTextFieldInput();
    if (now && !s_TextFieldInputAtSnapshot)
        Call(Services().inputResetAxes);
}

void StepAllocatorFrameMaintenance() { MemoryManagerFrameMaintenance(false); }

void StepFrameStatsReset()
{
    if (DevicePresentsImmediately())
        ResetDeviceFrameStats();
}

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
static_assert(sizeof(kCoreSteps) / sizeof(kCoreSteps[0]) == 47, "the engine fills 47 slots itself");

struct InPlayerLoopScope
{
    InPlayerLoopScope() { s_InPlayerLoop = true; }
    ~InPlayerLoopScope() { s_InPlayerLoop = false; }
    InPlayerLoopScope(const InPlayerLoopScope&) = delete;
    InPlayerLoopScope& operator=(const InPlayerLoopScope&) = delete;
};

inline void RunSlots(PlayerLoopStep const* steps, int32_t first, int32_t last)
{
    for (int32_t slot = first; slot <= last; ++slot)
        if (PlayerLoopStep step = steps[slot - 1])
            step();
}
} // namespace

PlayerLoopHooks& GetPlayerLoopHooks() { return s_Hooks; }

void SetPlayerLoopStep(PlayerLoopSlot slot, PlayerLoopStep step)
{
    if (!ValidSlot(slot))
    {
        ErrorStringFormat("Player loop slot %d does not exist (slots are 1 to %d).", static_cast<int>(slot), static_cast<int>(kPlayerLoopSlotCount));
        return;
    }
    s_Hooks.steps[slot - 1] = step;
}

void ClearPlayerLoopStep(PlayerLoopSlot slot) { SetPlayerLoopStep(slot, nullptr); }

PlayerLoopStep GetPlayerLoopStep(PlayerLoopSlot slot) { return ValidSlot(slot) ? s_Hooks.steps[slot - 1] : nullptr; }
const char* GetPlayerLoopSlotName(PlayerLoopSlot slot) { return ValidSlot(slot) ? kSlotNames[slot - 1] : ""; }
bool IsPlayerLoopFixedSlot(PlayerLoopSlot slot) { return slot >= kPlayerLoopFirstFixedSlot && slot <= kPlayerLoopLastFixedSlot; }

void PlayerLoop()
{
    if (s_InPlayerLoop)
    {
        ReportLogMessage(kRecursionMessage, 0, "", kRecursionMessageLine, kLogModeError, 0);
        return;
    }
    InPlayerLoopScope scope;
    s_FramePlaying = GetWorldPlayingFlag();
    const PlayerLoopStep* steps = s_Hooks.steps;
    RunSlots(steps, kPlayerLoopFirstSlot, kPlayerLoopFirstFixedSlot - 1);
    while (TimeManagerStepFixedTime())
        RunSlots(steps, kPlayerLoopFirstFixedSlot, kPlayerLoopLastFixedSlot);
    RunSlots(steps, kPlayerLoopLastFixedSlot + 1, kPlayerLoopSlotCount);
}

bool IsInsidePlayerLoop() { return s_InPlayerLoop; }

void RegisterCorePlayerLoopHooks()
{
    for (const CoreStep& core : kCoreSteps)
        SetPlayerLoopStep(core.slot, core.step);
    s_Hooks.ManagedBeforeRender = &StepManagedBeforeRender;
}

void UnregisterCorePlayerLoopHooks()
{
    for (const CoreStep& core : kCoreSteps)
        if (GetPlayerLoopStep(core.slot) == core.step)
            ClearPlayerLoopStep(core.slot);
    if (s_Hooks.ManagedBeforeRender == &StepManagedBeforeRender)
        s_Hooks.ManagedBeforeRender = nullptr;
}

PlayerLoopFrameState& GetPlayerLoopFrameState() { return s_FrameState; }
bool GetFramePlayingFlag() { return s_FramePlaying; }
void SetRenderingEnabled(bool enabled) { s_FrameState.renderingEnabled = enabled; }
bool IsRenderingEnabled() { return s_FrameState.renderingEnabled; }

void SetTargetFrameRate(int32_t framesPerSecond)
{
    s_FrameState.targetFrameRate = framesPerSecond;
    Call(Services().frameRateChanged);
}

int32_t GetTargetFrameRate() { return s_FrameState.targetFrameRate; }

float GetEffectiveFrameRate()
{
    float rate = static_cast<float>(s_FrameState.targetFrameRate);
    IVRDevice* vr = GetVRDevice();
    if (!(vr && vr->DrivesFrameRate()))
    {
        const int32_t vSyncCount = Services().qualityVSyncCount ? Services().qualityVSyncCount() : -1;
        if (vSyncCount >= 1)
        {
            int32_t refresh = Services().screenRefreshRate ? Services().screenRefreshRate() : 0;
            if (refresh <= 0)
                refresh = kDefaultRefreshRate;
            rate = static_cast<float>(refresh) / static_cast<float>(vSyncCount);
        }
    }
    if (!(rate > 0.0f))
        return -1.0f;
    return rate > kMaximumFrameRate ? kMaximumFrameRate : rate;
}

void RenderFrame(bool present)
{
    GfxDevice* device = Device();
    // Without a device there is nothing to render to; the frame goes on.
    if (!device)
        return;
    if (!device->IsValidState() && !device->HandleInvalidState())
    {
        ReportLogMessage(kDeviceLostMessage, 0, "", kDeviceLostMessageLine, kLogModeLog, 0);
        return;
    }
    EngineServices& s = Services();
    Call(s.renderManagerPrepareFrame);
    SetBackBufferActive();
    if (!device->IsInsideFrame())
        device->BeginFrame();

    const int32_t displayCount = s.displayCount ? s.displayCount() : 1;
    for (int32_t index = 0; index < displayCount; ++index)
    {
        if (s.isDisplayActive && !s.isDisplayActive(index))
            continue;
        if (s.makeDisplayCurrent)
            s.makeDisplayCurrent(index);
        device->SetActiveDisplay(index);
        if (s.renderManagerRenderDisplay)
            s.renderManagerRenderDisplay(index);
        else
        {
            // No camera draws into the display: it shows the shell's clear colour.
            device->SetBackBufferActive();
            device->Clear(kGfxClearAll, GetGfxDisplayClearColor(), 1.0f, 0);
        }
        if (s_Hooks.DisplayOverlays)
            s_Hooks.DisplayOverlays(index);
        RenderDisplay(index);
        if (s.stereoOutput && s.stereoOutput())
        {
            device->SetStereoTarget(1);
            RenderDisplay(index);
            device->SetStereoTarget(0);
        }
    }

    device->WaitOnAllGeometryJobs();
    if (device->NeedsEndOfFrameFlush())
    {
        if (device->UsesAsyncGeometryJobRelease())
            device->FlushPendingJobs();
        device->SetDynamicVBOFrame(s_DynamicVBOFrame++);
    }
    SetBackBufferActive();
    s_FrameState.frameRendered = true;
    if (present)
    {
        device->EndFrame();
        PresentCore();
    }
    if (s.makeDisplayCurrent)
        s.makeDisplayCurrent(0);
}

void PresentRenderedFrame()
{
    if (s_Hooks.PresentNotify)
        s_Hooks.PresentNotify(true);
    PresentCore();
    if (s_Hooks.PresentNotify)
        s_Hooks.PresentNotify(false);
}

void PresentIfRequested(int32_t immediateAnswer)
{
    if (immediateAnswer == 1 || (immediateAnswer == 0 && s_FrameState.presentRequested))
        PresentRenderedFrame();
    s_FrameState.presentRequested = false;
}
