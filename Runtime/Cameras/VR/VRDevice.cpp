/*
 * Carries one head-mounted display through start-up, the frame, stereo on and off, pause, scale
 * changes and shutdown by turning engine state into calls on the plug-in's block. The frame loop
 * calls free step functions, which look up the current device and forward to it. From there events
 * take two roads: SendEvent calls the plug-in at once on the calling thread, while SendRenderEvent
 * queues a command that reaches OnRenderThreadEvent later, in command order. WaitForGpu joins the
 * two roads wherever queued work must be finished before state changes or memory goes. Much of the
 * per-frame work is gated by m_StereoActive, which EnableStereo and DisableStereo switch.
 */
#include "Runtime/Cameras/VR/VRDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/Cameras/VR/VRSplashScreen.h"
#include "Runtime/Cameras/VR/VRTracking.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlayerPause.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Read by the render thread's events as well; written only while no event is queued (after a wait for
// the GPU at shutdown).
std::atomic<VRDevice*> s_CurrentDevice{nullptr};

// Plug-ins call these from their render event: the device that drives the GPU, not a recording client.
void BeginNativePluginEvent()
{
    if (GfxDevice* device = GetRenderThreadGfxDevicePtr())
        device->BeforePluginEvent();
}
void EndNativePluginEvent()
{
    if (GfxDevice* device = GetRenderThreadGfxDevicePtr())
        device->AfterPluginEvent();
}
// Handed to the plug-in by address with each render event, so it lives in static storage.
const VRNativeEventCallbacks kNativeEventCallbacks = {&BeginNativePluginEvent, &EndNativePluginEvent};

// Render events ride the device's plug-in event command, which runs them on the thread that executes the
// device's commands, in command order; the event's data travels in the command's data pointer.
void RenderThreadEvent(int32_t code, void* data)
{
    // The device is looked up when the event runs, not when it is queued. An event that runs after
    // the current device was set to null is therefore dropped. The acquire load pairs with the
    // release store in SetCurrentVRDevice, so this thread sees the device's state as it was when
    // published.
    if (VRDevice* device = s_CurrentDevice.load(std::memory_order_acquire))
        device->OnRenderThreadEvent(code, reinterpret_cast<intptr_t>(data));
}

// The frame loop's steps forward to whichever device is loaded.
void StepEarlyUpdate()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->EarlyUpdate();
}
void StepFixedUpdate()
{
    // Unlike the other steps, this one also needs the playing flag.
    if (VRDevice* device = GetCurrentVRDevice(); device && GetFramePlayingFlag())
        device->FixedUpdate();
}
void StepFrameBegin()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->FrameBegin();
}
void StepEndCameraRendering()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->EndCameraRendering();
}
void StepAfterPresent()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->AfterPresent();
}

// A screen already held in either of these orientations is left alone when stereo turns on;
// otherwise the left one is requested.
constexpr int32_t kLandscapeLeftRequest = 3;
constexpr int32_t kLandscapeRightRequest = 4;
} // namespace

// Packs the float's bit pattern, not its value, into the integer an event carries: 1.0f travels as
// 0x3F800000. A plain cast would turn 0.5f into 0. VREventDataToFloat is the inverse.
intptr_t VREventDataFromFloat(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return static_cast<intptr_t>(bits);
}

float VREventDataToFloat(intptr_t data)
{
    // Narrowing to 32 bits keeps the float's bits whatever the width of intptr_t.
    const uint32_t bits = static_cast<uint32_t>(data);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

VRDevice* GetCurrentVRDevice() { return s_CurrentDevice.load(std::memory_order_acquire); }
void SetCurrentVRDevice(VRDevice* device)
{
    s_CurrentDevice.store(device, std::memory_order_release);
    SetVRDevice(device);
}


int32_t GetStereoRenderingPath()
{
    const PlayerSettings* player = GetPlayerSettingsPtr();
    return player ? player->m_StereoRenderingPath : 0;
}

// The block starts zeroed, so callbacks the plug-in does not fill in stay null and the tests
// before each call hold. The descriptor is kept by pointer and must outlive the device.
VRDevice::VRDevice(const VRDeviceDescriptor* descriptor) : m_Descriptor(descriptor) { memset(&m_Block, 0, sizeof(m_Block)); }

// Frees memory only. Removing the hooks, waiting for the GPU and telling the plug-in belong to
// Shutdown, which nulls the pointers it deletes so that nothing is freed twice here.
VRDevice::~VRDevice()
{
    delete m_Splash;
    delete m_Tracking;
    delete m_EyeTextures;
}

// DisableStereo may delete the manager, so code that needs one afterwards comes through here to
// get a new one.
VREyeTextureManager& VRDevice::EnsureEyeTextureManager()
{
    if (!m_EyeTextures)
        m_EyeTextures = new VREyeTextureManager();
    return *m_EyeTextures;
}

void VRDevice::SendEvent(int32_t code, intptr_t data, int32_t flagA, int32_t flagB)
{
    if (m_Block.OnEvent)
        m_Block.OnEvent(code, data, flagA, flagB);
}

// The data is a plain value carried in the pointer argument. Nothing here waits for the event; a
// caller that depends on its effect follows with WaitForGpu. Without a graphics device the event
// is dropped.
void VRDevice::SendRenderEvent(int32_t code, intptr_t data)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->IssuePluginEventAndData(&RenderThreadEvent, code, reinterpret_cast<void*>(data));
}

void VRDevice::OnRenderThreadEvent(int32_t code, intptr_t data)
{
    // On Metal the device may want the frame's work submitted when cameras finish (mode 1) and after
    // present (modes 1 and 2), so that its compositor sees it without waiting for the engine's commit.
    const int32_t mode = m_Block.renderThreadHookMode;
    const bool commitAndRenew = code == kVRRenderCamerasRendered && mode == 1;
    const bool commit = code == kVRRenderAfterPresent && (mode == 1 || mode == 2);
    // On a device that is not Metal the cast gives null and the mode has no effect.
    if (commitAndRenew || commit)
        if (auto* metal = dynamic_cast<GfxDeviceMetal*>(GetRenderThreadGfxDevicePtr()))
        {
            if (commitAndRenew)
                metal->CommitAndRenewCommandBuffer();
            else
                metal->CommitCommandBuffer();
        }
    // Comes after the commit, so the plug-in handles the event with the earlier work already
    // handed over.
    if (m_Block.OnRenderEvent)
        m_Block.OnRenderEvent(code, data, &kNativeEventCallbacks);
}

// A plug-in that returns 0 ends start-up before hooks, stereo or tracking exist. A descriptor
// without an Initialize callback counts as success.
bool VRDevice::Initialize(bool enable)
{
    if (m_Descriptor->Initialize && m_Descriptor->Initialize(&m_Block, enable ? 1 : 0) == 0)
        return false;
    // The scale is set before stereo starts, so the first eye textures are made with it. An offset
    // of 0.4 gives a scale of 1.4; an offset of 0 matches the default and changes nothing.
    SetRenderScale(1.0f + m_Block.renderScaleOffset);
    SetStereoEnabled(enable);
    if (m_Block.hasTracking && !m_Tracking)
        m_Tracking = new VRTrackingManager(&m_Block);
    InstallFrameHooks();
    ApplyAudioDevices();
    return true;
}

// The hooks are free functions, not bound to this object: they act on whichever device is current
// when the step runs.
void VRDevice::InstallFrameHooks()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    SetPlayerLoopStep(kPlayerLoopVREarlyUpdate, &StepEarlyUpdate);
    SetPlayerLoopStep(kPlayerLoopVRFixedUpdate, &StepFixedUpdate);
    hooks.VRBeforeRender = &StepFrameBegin;
    hooks.VREndOfFrame = &StepEndCameraRendering;
    hooks.VRPostPresentStep = &StepAfterPresent;
}

void VRDevice::RemoveFrameHooks()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    ClearPlayerLoopStep(kPlayerLoopVREarlyUpdate);
    ClearPlayerLoopStep(kPlayerLoopVRFixedUpdate);
    hooks.VRBeforeRender = nullptr;
    hooks.VREndOfFrame = nullptr;
    hooks.VRPostPresentStep = nullptr;
}

void VRDevice::Shutdown()
{
    // The hooks go first, so that the frame loop cannot step into a device that is half torn down.
    RemoveFrameHooks();
    DestroySplash();
    SetStereoEnabled(false);
    if (GetGfxDevicePtr())
    {
        if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
            pool->Collect(0);
        // The shutdown event is only queued here. The wait that follows lets it and earlier events
        // run before tracking and eye textures are deleted and the plug-in gets its own shutdown
        // call.
        if (m_Block.OnRenderEvent)
            SendRenderEvent(kVRRenderShutdown, 0);
        WaitForGpu();
    }
    delete m_Tracking;
    m_Tracking = nullptr;
    delete m_EyeTextures;
    m_EyeTextures = nullptr;
    SendEvent(kVREventShutdown, 0);
    // ApplyAudioDevices sets an output only when the descriptor can name one, so only then is
    // there something to reset.
    if (IAudio* audio = GetAudioInterface(); audio && m_Descriptor->GetAudioOutputId)
        audio->SetOutputDevice(nullptr);
}

// A result of 0 arms the warning that EnableStereo prints; each call first disarms it. A
// descriptor without the check reports 1.
int32_t VRDevice::CheckWindowContext()
{
    m_WindowWarningArmed = false;
    if (!m_Descriptor->CheckWindowContext)
        return 1;
    const int32_t result = m_Descriptor->CheckWindowContext();
    if (result == 0)
        m_WindowWarningArmed = true;
    return result;
}

int32_t VRDevice::GetEyeTextureDepthFormat() const
{
    return m_StereoActive && m_EyeTextures ? m_EyeTextures->GetDepthFormat() : kDepthFormat24Stencil;
}

// Leaves m_StereoEnabled as it is, so a restart in UpdateDeviceFrame can bring stereo back.
void VRDevice::StopStereo()
{
    if (m_StereoActive)
        DisableStereo();
}

bool VRDevice::CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface)
{
    return m_EyeTextures && m_EyeTextures->CreateDeviceEyeSurface(nativeId, surface);
}

bool VRDevice::ReleaseDeviceEyeSurface(RenderSurfaceBase& surface)
{
    return m_EyeTextures && m_EyeTextures->ReleaseDeviceEyeSurface(surface);
}

// The fence is placed behind the commands issued so far and waited on at once, so this blocks
// until they are done, queued render events included. The plug-in is told afterwards, even when
// there is no graphics device to wait for.
void VRDevice::WaitForGpu()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->WaitOnCPUFence(device->InsertCPUFence());
    SendEvent(kVREventWaitedForGpu, 0);
}

void VRDevice::EarlyUpdate()
{
    // The plug-in refreshes its tracking data before the nodes and controllers below read it.
    // Tracking runs even while stereo is off.
    if (m_StereoActive || m_Tracking)
        SendEvent(kVREventTrackingUpdate, static_cast<intptr_t>(m_Block.frameCounter), 1, 1);
    if (m_Tracking)
    {
        m_Tracking->UpdateNodes();
        m_Tracking->UpdateControllers();
    }
    if (m_StereoActive)
    {
        RunCameraTrackingPass();
        // Polled once a frame while stereo is active, so a change of the device's audio ids is
        // picked up without a restart.
        if (HasAudioDevicesChanged())
            ApplyAudioDevices();
    }
}

void VRDevice::FixedUpdate()
{
    if (m_StereoActive)
        SendEvent(kVREventFixedUpdate, 0);
}

void VRDevice::FrameBegin()
{
    if (!m_StereoActive)
        return;
    // In mode 2 the CPU waits here for the fence AfterPresent left in the previous frame, which
    // keeps it from running further ahead of the GPU. On the first frame no fence is pending and
    // only the event is sent.
    if (m_Block.submitMode == 2)
    {
        if (m_PresentFencePending)
        {
            if (GfxDevice* device = GetGfxDevicePtr())
                device->WaitOnCPUFence(m_PresentFence);
            m_PresentFencePending = false;
        }
        SendEvent(kVREventWaitedForGpu, 0);
    }
    SendRenderEvent(kVRRenderFrameBegin, static_cast<intptr_t>(m_Block.frameCounter));
    SendEvent(kVREventFrameBegin, static_cast<intptr_t>(m_Block.frameCounter));
    // The rebuild comes before SelectSet, so the set chosen for this frame belongs to the new
    // textures.
    if (m_EyeTexturesDirty)
    {
        // While rendering is suspended the textures are already destroyed, and SyncPauseWithDevice
        // creates new ones on resume. The request can therefore be dropped without a rebuild here.
        if (m_RenderingAllowed)
        {
            if (m_EyeTextures)
                m_EyeTextures->DestroyEyeTextures();
            // Failure turns stereo off, which can delete the texture manager; that is why the
            // pointer is tested again below.
            if (!VREyeTextureManager::CreateEyeTextures(*this))
                DisableStereo();
        }
        m_EyeTexturesDirty = false;
    }
    if (m_EyeTextures && m_Block.setCount != 0)
        m_EyeTextures->SelectSet(m_Block.frameCounter);
    // EarlyUpdate has already posed the cameras once this frame. They are posed again after the
    // plug-in's frame-begin call, so rendering uses the later node data.
    if (m_Tracking)
    {
        m_Tracking->UpdateNodes();
        RunCameraTrackingPass();
    }
    SendEvent(kVREventFrameBeginEnd, 0);
}

void VRDevice::EndCameraRendering()
{
    if (!m_StereoActive)
        return;
    // The resolve is issued before the cameras-rendered event, so that the plug-in's handler finds
    // the resolved images.
    if (m_EyeTextures)
        m_EyeTextures->ResolveEyeTextures();
    SendRenderEvent(kVRRenderCamerasRendered, static_cast<intptr_t>(m_Block.frameCounter));
    // In mode 1 the CPU waits here, so the direct event below reaches the plug-in only after the
    // GPU has finished the cameras' work.
    if (m_Block.submitMode == 1)
        WaitForGpu();
    SendEvent(kVREventCamerasRendered, static_cast<intptr_t>(m_Block.frameCounter));
    // From here on SetRenderViewportScale accepts changes again.
    m_ViewportScaleUnlocked = true;
}

void VRDevice::AfterPresent()
{
    if (!m_StereoActive)
        return;
    SendRenderEvent(kVRRenderAfterPresent, static_cast<intptr_t>(m_Block.frameCounter));
    SendEvent(kVREventAfterPresent, static_cast<intptr_t>(m_Block.frameCounter));
    if (m_Block.submitMode == 2)
    {
        if (GfxDevice* device = GetGfxDevicePtr())
        {
            // Placed behind the after-present event, so the wait in the next FrameBegin covers
            // that event as well.
            m_PresentFence = device->InsertCPUFence();
            m_PresentFencePending = true;
        }
    }
    // Raised last, so the events of one frame carry one number: frame begin, cameras rendered and
    // after present all send 7, and the next EarlyUpdate sends 8.
    ++m_Block.frameCounter;
}

// Records the wish first; whether stereo really starts is up to EnableStereo, which may find no
// device. Repeating the current value does nothing.
void VRDevice::SetStereoEnabled(bool enabled)
{
    if (enabled == m_StereoEnabled)
        return;
    m_StereoEnabled = enabled;
    ScreenManager* screen = GetScreenManagerPtr();
    if (enabled)
    {
        if (screen)
        {
            const int32_t requested = screen->GetRequestedOrientation();
            // A request of 0 names no orientation, so the one in use is saved instead. With
            // request 0 and a screen at 1, 1 is saved and 3 requested; turning stereo off then
            // requests 1 again. A saved 4 is kept throughout.
            m_SavedOrientation = requested != 0 ? requested : screen->GetScreenOrientation();
            if (m_SavedOrientation != kLandscapeLeftRequest && m_SavedOrientation != kLandscapeRightRequest)
                screen->RequestOrientation(kLandscapeLeftRequest);
        }
        EnableStereo();
    }
    else
    {
        DisableStereo();
        if (screen && !(screen->GetRequestedOrientation() == m_SavedOrientation && screen->GetScreenOrientation() == m_SavedOrientation))
            screen->RequestOrientation(m_SavedOrientation);
    }
}

// A descriptor without a presence callback counts as absent, which keeps stereo from starting.
void VRDevice::RefreshPresence()
{
    const int32_t oldId = m_DisplayId;
    m_DevicePresent = m_Descriptor->IsPresent ? m_Descriptor->IsPresent(this) : false;
    m_DisplayId = m_Block.GetDisplayId ? m_Block.GetDisplayId() : -1;
    // An id of -1 means none is known, and learning the first id is not a change. Going from -1 to
    // 5 is silent, 5 to 7 tells the listeners 7, and 5 to -1 tells them -1.
    if (oldId != -1 && oldId != m_DisplayId)
        m_DisplayChangedListeners.Invoke(m_DisplayId);
}

void VRDevice::EnableStereo()
{
    if (m_Tracking)
        m_Tracking->ResetTrackingState();
    RefreshPresence();
    m_Block.frameCounter = 0;
    // With the device absent the wish stays recorded, and UpdateDeviceFrame asks for a reload once
    // the device is back.
    if (!m_StereoEnabled || !m_DevicePresent)
        return;
    if (m_Descriptor->CheckWindowContext && m_WindowWarningArmed)
        WarningString("If your machine has multiple graphics adapters, Orvix may have created a WindowContext on the wrong adapter. If you "
                      "experience a black screen when playing, please restart the Editor.");
    SendRenderEvent(kVRRenderStereoEnabled, 0);
    // Lets the plug-in's render-thread handler finish before its device info is read on this
    // thread.
    WaitForGpu();
    if (m_Block.UpdateDeviceInfo)
    {
        // The plug-in rewrites the block in place, so the old aspect has to be copied first to
        // notice a change.
        const float aspect = m_Block.aspect;
        m_Block.UpdateDeviceInfo(&m_Block);
        if (m_Block.aspect != aspect)
            m_AspectChangedListeners.Invoke(m_Block.aspect);
    }
    // After the refresh, which may have rewritten the flags.
    if (NativePluginGraphicsQuery(kVRQuerySetEyeTextureFlag3, 1))
        m_Block.eyeTextureFlags |= 1 << 3;
    SendEvent(kVREventStereoEnabled, 0);
    EnsureEyeTextureManager();
    const bool created = VREyeTextureManager::CreateEyeTextures(*this);
    // Set even when creation failed: DisableStereo sends the stereo-disabled events only for an
    // active device, and the plug-in has already been told that stereo is on.
    m_StereoActive = true;
    if (!created)
        DisableStereo();
}

void VRDevice::DisableStereo()
{
    if (m_Tracking)
        m_Tracking->ResetTrackingState();
    // When the manager reports that its textures are to go with it, the GPU is drained before it
    // is deleted, since queued commands may still use them.
    if (m_EyeTextures && m_EyeTextures->DestroyEyeTextures())
    {
        WaitForGpu();
        delete m_EyeTextures;
        m_EyeTextures = nullptr;
    }
    if (GetGfxDevicePtr() && m_StereoActive)
    {
        // The mirror of EnableStereo: the render thread's handler runs to its end before the
        // direct event goes out.
        SendRenderEvent(kVRRenderStereoDisabled, 0);
        WaitForGpu();
        SendEvent(kVREventStereoDisabled, 0);
        m_StereoActive = false;
        // Called after the flag is cleared, so the cameras are restored with stereo already
        // counted as inactive.
        RestoreCameraFieldsOfView();
    }
    else
        m_StereoActive = false;
    // Lifts a suspension left by SyncPauseWithDevice; otherwise the next start would begin with
    // rendering held back.
    m_RenderingAllowed = true;
}

void VRDevice::RestoreCameraFieldsOfView()
{
    for (Camera* camera : GetAllCamerasList())
        if (camera)
        {
            camera->RestoreUserFieldOfView();
            camera->ResetAspect();
        }
}

void VRDevice::UpdateDeviceFrame()
{
    // A restart is a full stop and start, which also resets the tracking state and the frame
    // counter.
    if (m_Block.NeedsRestart && m_Block.NeedsRestart())
    {
        DisableStereo();
        EnableStereo();
    }
    const bool wasPresent = m_DevicePresent;
    RefreshPresence();
    if (wasPresent != m_DevicePresent)
    {
        // Clearing the model makes GetDeviceModel return an empty string while the device is gone.
        if (!m_DevicePresent)
            memset(m_Block.model, 0, sizeof(m_Block.model));
        else
        {
            if (m_Block.UpdateDeviceInfo)
                m_Block.UpdateDeviceInfo(&m_Block);
            // Presence and display id are read again, because the refresh of the device info came
            // after the first reading.
            RefreshPresence();
        }
    }
    if (m_DevicePresent)
    {
        if (m_ReloadOnReconnect)
        {
            // Cleared before the request, so one reconnection asks for one reload.
            m_ReloadOnReconnect = false;
            VRDeviceManagerRequestDevices({GetDeviceName()}, m_StereoEnabled);
        }
    }
    else
    {
        if (m_StereoActive)
            DisableStereo();
        // Only the wish counts here, so a device that was absent from the start is also reloaded
        // when it appears.
        if (m_StereoEnabled)
            m_ReloadOnReconnect = true;
    }
}

// While the splash screen exists the device's wish to pause is ignored.
bool VRDevice::WantsPause() const
{
    if (m_Splash || !m_Block.WantsPause)
        return false;
    return m_Block.WantsPause();
}

// When the device takes the input, the axes are reset and the pause state is left untouched for
// this frame.
void VRDevice::FrameStartInputAndPause()
{
    if (m_StereoActive && m_Block.ConsumesInput && m_Block.ConsumesInput())
        InputManagerResetInputAxes();
    else
        SyncPauseWithDevice();
}

void VRDevice::SyncPauseWithDevice()
{
    if (!m_Block.WantsPause)
        return;
    const bool wants = WantsPause();
    // A player that runs in the background keeps running and only rendering is suspended, unless
    // the plug-in forbids that; all other cases pause the player itself below.
    if (GetRunInBackground() && !m_Block.forbidsRenderingOnlySuspension)
    {
        // The test of m_RenderingAllowed makes this act once per change: the screen is cleared to
        // black and the textures are released on the first frame only.
        if (wants && m_RenderingAllowed)
        {
            if (GfxDevice* device = GetGfxDevicePtr())
                device->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
            m_RenderingAllowed = false;
            if (m_EyeTextures)
                m_EyeTextures->DestroyEyeTextures();
        }
        else if (!wants && !m_RenderingAllowed)
        {
            EnsureEyeTextureManager();
            VREyeTextureManager::CreateEyeTextures(*this);
            m_RenderingAllowed = true;
        }
        return;
    }
    // Raised only around the request, so MayChangePauseState books it as the device's and not the
    // application's.
    m_PauseChangeByDevice = true;
    if (wants)
    {
        RequestPlayerPause(kPlayerPausedNoFocus, true);
        m_PauseChangeByDevice = false;
        // A plug-in may block until the pause is over; without that callback the sleep keeps a
        // paused loop from spinning.
        if (m_Block.WaitWhilePaused)
            m_Block.WaitWhilePaused();
        else
            ThreadSleep(0.1);
    }
    else
    {
        RequestPlayerPause(kPlayerRunning, true);
        m_PauseChangeByDevice = false;
    }
}

// The player numbers its pause states as this layer does and tells of running and background only.
bool VRDevice::AllowPauseChange(int oldState, int newState) { return MayChangePauseState(oldState, newState); }

// Device and application each have a recorded request, and the deeper pause wins. If the
// application asked for 1 and the device asks for 0, then 1 <= 0 fails and the player stays
// paused; once the application asks for 0 as well, the change passes. The request is recorded even
// when it is refused.
bool VRDevice::MayChangePauseState(int32_t from, int32_t to)
{
    if (m_PauseChangeByDevice)
    {
        m_PauseRequestedByDevice = to;
        return m_PauseRequestedByApplication <= to;
    }
    // Going from paused to background passes without being recorded.
    if (from == 1 && to == 2)
        return true;
    // A device that owns the pause state refuses the application's request, again without
    // recording it.
    if (m_StereoActive && m_Block.ownsPauseState)
        return false;
    m_PauseRequestedByApplication = to;
    return m_PauseRequestedByDevice <= to;
}

void VRDevice::OnPauseChanged(bool background) { OnPauseStateChanged(background); }

void VRDevice::OnPauseStateChanged(bool background)
{
    if (!m_StereoActive)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    // Only the return to the foreground needs a valid graphics device, so going to the background
    // is not checked.
    if (!background && device && !device->IsValidState())
        ErrorString("Could not recreate VR window because GfxDevice is in an invalid state (device lost)");
    SendEvent(kVREventPauseChanged, background ? 1 : 0);
    SendRenderEvent(kVRRenderPauseChanged, background ? 1 : 0);
}

void VRDevice::SetRenderScale(float scale)
{
    if (std::fabs(m_RenderScale - scale) <= 1e-6f)
        return;
    // The memory estimate needs an existing set to work from. Without one the scale is accepted as
    // given.
    if (m_EyeTextures && m_EyeTextures->GetCurrentSet() && !m_EyeTextures->EstimateFits(std::clamp(scale, 0.01f, 10.0f)))
    {
        char message[256];
        snprintf(message, sizeof(message),
            "The Requested Render Scale: %f, is too large. Not enough memory to allocate Eye Textures. VRSettings.renderScale reverted to %f.",
            static_cast<double>(scale), static_cast<double>(m_RenderScale));
        WarningString(message);
        return;
    }
    m_RenderScale = scale;
    if (m_StereoActive)
    {
        SendEvent(kVREventRenderScale, VREventDataFromFloat(scale));
        // The textures are replaced in the next FrameBegin, not in the middle of the current
        // frame. With stereo off no mark is needed, because EnableStereo creates them anyway.
        m_EyeTexturesDirty = true;
    }
}

void VRDevice::SetRenderViewportScale(float scale)
{
    if (!m_ViewportScaleUnlocked)
    {
        ErrorString("Cannot change renderViewportScale while cameras are rendering!");
        return;
    }
    // A request of 1.3 becomes 1.0; if that is already the scale, no event is sent. Unlike the
    // render scale, this never rebuilds textures.
    scale = std::clamp(scale, 0.0f, 1.0f);
    if (std::fabs(scale - m_RenderViewportScale) <= 1e-6f)
        return;
    m_RenderViewportScale = scale;
    SendEvent(kVREventViewportScale, VREventDataFromFloat(scale));
}

bool VRDevice::HasAudioDevicesChanged() const
{
    if (!m_Descriptor->GetAudioOutputId || !m_Descriptor->GetAudioInputId)
        return false;
    const uint8_t zero[16] = {};
    const uint8_t* out = m_Descriptor->GetAudioOutputId();
    // A null output id is compared as sixteen zero bytes, the form ApplyAudioDevices stores for
    // it. A null input id, by contrast, counts as no change.
    if (memcmp(out ? out : zero, m_AudioOutputId, 16) != 0)
        return true;
    const uint8_t* in = m_Descriptor->GetAudioInputId();
    return in && memcmp(in, m_AudioInputId, 16) != 0;
}

void VRDevice::ApplyAudioDevices()
{
    IAudio* audio = GetAudioInterface();
    if (!audio || audio->IsAudioDisabled())
        return;
    if (m_Descriptor->GetAudioOutputId)
    {
        const uint8_t* id = m_Descriptor->GetAudioOutputId();
        if (audio->SetOutputDevice(id))
        {
            // Remembered only after the audio system accepted it, so later comparisons are against
            // the output really in use.
            if (id)
                memcpy(m_AudioOutputId, id, 16);
            else
                memset(m_AudioOutputId, 0, 16);
        }
        else
            WarningString("XR: Error setting active audio output driver.  Falling back to default.");
    }
    if (m_Descriptor->GetAudioInputId)
    {
        const uint8_t* id = m_Descriptor->GetAudioInputId();
        audio->SetSecondaryDevice(id);
        if (id)
            memcpy(m_AudioInputId, id, 16);
        else
            memset(m_AudioInputId, 0, 16);
    }
}

void VRDevice::RunCameraTrackingPass()
{
    if (!m_Tracking || !GetFramePlayingFlag())
        return;
    RenderManager& manager = GetRenderManager();
    for (const dynamic_array<int32_t>* list : {&manager.GetOffscreenCameras(), &manager.GetOnscreenCameras()})
        for (int32_t id : *list)
        {
            Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(id));
            // Leaves alone cameras that target no eye and those whose stereo matrix mode is not 0.
            if (!camera || !camera->IsValidToRender() || camera->GetTargetEye() == 0 || camera->GetStereoMatrixMode() != 0)
                continue;
            GameObject* go = camera->GetGameObjectPtr();
            Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
            if (!t)
                continue;
            m_Tracking->AddTrackedCamera(*camera);
            // Overwrites the local pose on each pass, so an offset for the camera has to come from
            // a parent transform.
            TransformSetLocalPosition(*t, m_Tracking->GetNodePosition(kVRNodeCenterEye, t->GetInstanceID()));
            TransformSetLocalRotation(*t, m_Tracking->GetNodeRotation(kVRNodeCenterEye, t->GetInstanceID()));
        }
}

void VRDevice::AddTrackedCamera(Camera& camera)
{
    if (m_Tracking)
        m_Tracking->AddTrackedCamera(camera);
}

void VRDevice::RemoveTrackedCamera(Camera& camera)
{
    if (m_Tracking)
        m_Tracking->RemoveTrackedCamera(camera);
}

bool VRDevice::WantsSplashScreen() const { return VRSplashScreen::IsWanted(); }

void VRDevice::ShowSplashScreen()
{
    if (m_Splash)
        return;
    // The device owns the result and deletes it in DestroySplash, so a factory must return an
    // object made with new.
    m_Splash = m_SplashFactory ? m_SplashFactory(*this) : new VRSplashScreen(VRSplashScreen::DefaultSettings(*m_Descriptor));
}

void VRDevice::DestroySplash()
{
    delete m_Splash;
    m_Splash = nullptr;
}

bool VRDevice::ShowOverlay(void* texture, const float* position, const float* size, float aspect, float one, float inverseAspect)
{
    return m_StereoActive && m_Block.ShowOverlay && m_Block.ShowOverlay(texture, position, size, aspect, one, inverseAspect);
}

void VRDevice::HideOverlay()
{
    if (m_StereoActive && m_Block.HideOverlay)
        m_Block.HideOverlay();
}

void VRDevice::PassThrough()
{
    if (m_StereoActive && m_Block.PassThrough)
        m_Block.PassThrough();
}

RenderTextureDesc VRDevice::GetEyeTextureDescriptor() const
{
    // Without a manager the answer is a plain texture description at the size the width and height
    // getters give.
    if (m_EyeTextures)
        return m_EyeTextures->GetEyeTextureDescriptor();
    RenderTextureDesc d;
    d.width = static_cast<int32_t>(GetEyeTextureWidth());
    d.height = static_cast<int32_t>(GetEyeTextureHeight());
    d.antiAliasing = 1;
    d.volumeDepth = 1;
    d.colorFormat = 0;
    d.depthFormat = kDepthFormat24Stencil;
    d.dimension = 2;
    d.flags = 0x82;
    return d;
}

RenderTexture* VRDevice::GetEyeTexture(int32_t eye) const { return m_EyeTextures ? m_EyeTextures->GetEyeTexture(eye) : nullptr; }

void VRDevice::DrawMirrorView()
{
    if (m_EyeTextures)
        m_EyeTextures->DrawMirrorView();
}

int32_t VRDevice::GetEyeTextureDimension() const
{
    return m_EyeTextures && m_EyeTextures->GetPreferredLayout() == kVRLayoutArray ? 5 : 2;
}

void VRDevice::SetHeadPose(const Matrix4x4f& pose)
{
    if (m_Block.SetHeadPose)
        m_Block.SetHeadPose(pose.GetPtr());
}

// Stays zero in all three parts when the plug-in has no such callback.
Vector3f VRDevice::GetDeviceInfoVector(int32_t selector)
{
    float v[3] = {0, 0, 0};
    if (m_Block.GetDeviceInfoVector)
        m_Block.GetDeviceInfoVector(v, selector);
    return Vector3f(v[0], v[1], v[2]);
}

void VRDevice::FillDeviceInfoList(int32_t selector, std::vector<Vector3f>& list)
{
    if (!m_Block.FillDeviceInfoList)
        return;
    // An area outline is a handful of points; the room bounds what a plug-in may claim to have written.
    constexpr int32_t kMaxPoints = 256;
    float points[kMaxPoints * 3];
    VRDeviceInfoPoints out = {points, kMaxPoints, 0};
    m_Block.FillDeviceInfoList(selector, &out);
    // A reported count of -1 becomes 0 and 300 becomes 256. Points are packed triples, so point 2
    // sits at floats 6 to 8; they are appended to what the list already holds.
    const int32_t count = out.count < 0 ? 0 : (out.count > kMaxPoints ? kMaxPoints : out.count);
    for (int32_t i = 0; i < count; ++i)
        list.push_back(Vector3f(points[i * 3], points[i * 3 + 1], points[i * 3 + 2]));
}

VRControllerNamesListeners* VRDevice::GetControllerNamesListeners()
{
    return m_Tracking ? &m_Tracking->GetControllerNamesListeners() : nullptr;
}

uint32_t VRDevice::GetEyeTextureWidth() const
{
    // A width of 0 means the plug-in gave none; the screen's width then stands in, without the
    // render scale. The height follows the same rule.
    if (m_Block.eyeWidth == 0)
        return GetScreenManagerPtr() ? static_cast<uint32_t>(GetScreenManagerPtr()->GetWidth()) : 0u;
    return static_cast<uint32_t>(VREyeTextureManager::ScaledSize(m_Block.eyeWidth, m_RenderScale));
}

uint32_t VRDevice::GetEyeTextureHeight() const
{
    if (m_Block.eyeHeight == 0)
        return GetScreenManagerPtr() ? static_cast<uint32_t>(GetScreenManagerPtr()->GetHeight()) : 0u;
    return static_cast<uint32_t>(VREyeTextureManager::ScaledSize(m_Block.eyeHeight, m_RenderScale));
}

bool VRDevice::IsSinglePassLayout() const
{
    // Before any eye textures exist there is no set, and the answer is false.
    const VREyeTextureSet* set = m_EyeTextures ? m_EyeTextures->GetCurrentSet() : nullptr;
    return set && (set->layout == kVRLayoutDoubleWide || set->layout == kVRLayoutArray);
}
