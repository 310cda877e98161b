/*
 * Declares the device object, which answers many questions straight from the plug-in's descriptor
 * and block and leaves the stateful work to its methods. Two flags run through it: m_StereoEnabled
 * is what was asked for, m_StereoActive is what is running, and the answers that hand a job to the
 * plug-in depend on the second. Initialize comes first and Shutdown before deletion; between them
 * the frame methods and the pause and presence calls move the state. The senders are private, so
 * other code reaches the plug-in's event callback through OnDeviceEvent.
 */
#pragma once
// The engine side of one head-mounted display: wraps a plug-in's descriptor and its device block, drives
// the frame, stereo, pause and render-thread events the plug-in expects, and answers the cameras' stereo
// questions. The player reaches it through the foundation's IVRDevice (GetVRDevice); cameras and render
// loops reach the whole device through GetCurrentVRDevice. One at a time, made only by the device manager.
#include <cstddef>
#include <cstdint>

#include "Runtime/Cameras/VR/VRDeviceTypes.h"
#include "Runtime/Cameras/VR/VRMemory.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/Textures/RenderTexture.h"

class Camera;
class VRTrackingManager;
class VREyeTextureManager;
class VRSplashScreen;

class VRDevice final : public IVRDevice, public VRLabelledAllocation
{
public:
    explicit VRDevice(const VRDeviceDescriptor* descriptor);
    ~VRDevice() override;

    // The player's view (IVRDevice).
    bool SubmitAndPresent() override { return DevicePresentsFrame(); }
    bool DrivesFrameRate() override { return DeviceControlsFrameTiming(); }
    bool AllowPauseChange(int oldState, int newState) override;
    void OnPauseChanged(bool background) override;
    // Ties loading the first scene to the splash: the player is told that the device takes over
    // just when a splash is wanted, and the call then creates it.
    bool LoadsFirstScene() override { return WantsSplashScreen(); }
    void LoadFirstScene() override { ShowSplashScreen(); }

    // Returns false when the plug-in refuses, in which case no frame hooks were installed.
    bool Initialize(bool enable);
    // Needed before deletion: the destructor neither removes the frame hooks nor waits for the
    // GPU.
    void Shutdown();

    // True while stereo is running, which can differ from GetStereoEnabled: with the display
    // absent the wish is true and this is false.
    bool IsActive() const override { return m_StereoActive; }
    int32_t CheckWindowContext();
    bool GetDescriptorFlag783() const { return m_Descriptor->flag783 != 0; }
    bool GetDescriptorFlag781() const { return m_Descriptor->flag781 != 0; }
    bool ManagesEyeTargets() const { return m_Descriptor->managesEyeTargets != 0; }
    int32_t GetEyeTextureDepthFormat() const;
    void StopStereo();
    bool CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface) override;
    bool ReleaseDeviceEyeSurface(RenderSurfaceBase& surface) override;
    void OnDeviceEvent(int32_t eventType, intptr_t data) override { SendEvent(eventType, data); }
    // Only sets a mark that FrameBegin acts on, so several calls in one frame cost one rebuild.
    void MarkEyeTexturesDirty() { m_EyeTexturesDirty = true; }
    bool AreEyeTexturesDirty() const { return m_EyeTexturesDirty; }

    // Frame hooks.
    void FrameBegin();
    void EarlyUpdate();
    void FixedUpdate();
    void EndCameraRendering();
    void AfterPresent();

    // Pause: states as the VR layer numbers them (0 running, 1 paused, 2 background).
    bool MayChangePauseState(int32_t from, int32_t to);
    void OnPauseStateChanged(bool background);
    bool OwnsPauseState() const { return m_StereoActive && m_Block.ownsPauseState; }
    bool WantsPause() const;
    void SyncPauseWithDevice();
    // The frame-start call of the device manager; input consumption and pause come first.
    void FrameStartInputAndPause();
    // Notices when the display goes away or comes back, stops stereo on loss and asks for a reload
    // on return.
    void UpdateDeviceFrame();

    // Stereo cameras.
    void BeginCameraRender(Camera& camera, bool singlePass);
    void BeginEye(Camera* camera, int32_t eye, int32_t passIndex);
    void EndEye(Camera* camera, int32_t eye);
    void OnCameraRendered(Camera& camera);
    Matrix4x4f GetEyeViewMatrix(Camera& camera, int32_t eye);
    Matrix4x4f GetEyeProjectionMatrix(Camera& camera, int32_t eye);
    void GetStereoCullingMatrices(Camera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation);
    float GetEyeAspect(const Rectf& rect, int32_t eye, int32_t passIndex);
    float GetEffectiveSeparation(Camera& camera);
    Rectf GetEyeRect(const Rectf& rect, int32_t eye, int32_t passIndex) const;
    bool MapEyeViewport(int32_t eye, int32_t singlePassKind, const Rectf& in, Rectf& out) const;
    void DrawOcclusionMesh(const Rectf& viewport);
    // False while the device has suspended rendering but the player goes on running.
    bool IsRenderingAllowed() const { return m_RenderingAllowed; }
    bool DeviceControlsFrameTiming() const { return m_StereoActive && m_Block.controlsFrameTiming; }
    bool DevicePresentsFrame() const { return m_StereoActive && m_Block.presentsFrame; }
    // Not the plain opposite of the block's flag: with stereo off it is false too.
    bool EngineDrawsStereoBackground() const { return m_StereoActive && !m_Block.drawsStereoBackground; }
    bool DeviceSuppliesFieldOfView() const { return m_StereoActive && m_Block.suppliesFieldOfView; }
    // Returns the block's value even with stereo off; DeviceSuppliesFieldOfView tells whether it
    // applies.
    float GetFieldOfView() const override { return m_Block.fieldOfView; }
    bool DeviceSuppliesEyeSeparation() const { return m_StereoActive && m_Block.suppliesEyeSeparation; }
    float GetEyeSeparation() const;
    float GetRenderViewportScale() const { return m_RenderViewportScale; }
    float GetEyeViewportScale();
    uint32_t GetEyeTextureWidth() const;
    uint32_t GetEyeTextureHeight() const;
    bool IsSinglePassLayout() const;
    Rectf GetEyeViewportRect(int32_t eye);
    bool IsOcclusionMeshEnabled() const { return m_OcclusionMeshEnabled; }
    void SetOcclusionMeshEnabled(bool enabled) { m_OcclusionMeshEnabled = enabled; }
    void AddTrackedCamera(Camera& camera);
    void RemoveTrackedCamera(Camera& camera);

    // Runs on the thread that executes the graphics commands.
    void OnRenderThreadEvent(int32_t code, intptr_t data);

    // Splash.
    bool WantsSplashScreen() const;
    void ShowSplashScreen();
    VRSplashScreen* GetSplash() const { return m_Splash; }
    void DestroySplash();
    typedef VRSplashScreen* (*SplashFactory)(VRDevice& device);
    // Takes effect at the next ShowSplashScreen that creates a splash; one already showing is
    // kept.
    void SetSplashFactory(SplashFactory factory) { m_SplashFactory = factory; }

    bool ShowOverlay(void* texture, const float* position, const float* size, float aspect, float one, float inverseAspect);
    void HideOverlay();
    void PassThrough();
    const char* GetDeviceName() const override { return m_Descriptor->name; }
    // Points into the block, so the text changes in place and becomes empty when the display is
    // lost.
    const char* GetDeviceModel() const override { return m_Block.model; }
    float GetRefreshRate() const override { return m_StereoActive ? m_Block.refreshRate : 0.0f; }
    float GetAspect() const override { return m_Block.aspect; }
    RenderTextureDesc GetEyeTextureDescriptor() const;
    RenderTexture* GetEyeTexture(int32_t eye) const;
    void DrawMirrorView();
    int32_t GetEyeTextureDimension() const;
    // Values below 1 are raised to 1: 0.5 becomes 1, while 2 stays 2.
    void SetFieldOfViewZoom(float zoom) { m_FieldOfViewZoom = zoom < 1.0f ? 1.0f : zoom; }
    float GetFieldOfViewZoom() const { return m_FieldOfViewZoom; }
    void SetHeadPose(const Matrix4x4f& pose);
    Vector3f GetDeviceInfoVector(int32_t selector) override;
    void FillDeviceInfoList(int32_t selector, std::vector<Vector3f>& list) override;
    float GetRenderScale() const override { return m_RenderScale; }
    VRDisplayChangedListeners* GetDisplayChangedListeners() override { return &m_DisplayChangedListeners; }
    VRAspectChangedListeners* GetAspectChangedListeners() override { return &m_AspectChangedListeners; }
    VRControllerNamesListeners* GetControllerNamesListeners() override;
    bool HasTracking() const { return m_Tracking != nullptr; }
    VRTrackingManager* GetTracking() const { return m_Tracking; }
    // Fetch this anew rather than keeping it: it is null before the first use, and DisableStereo
    // or Shutdown may delete the manager.
    VREyeTextureManager* GetEyeTextures() const { return m_EyeTextures; }
    VREyeTextureManager& EnsureEyeTextureManager();

    void SetRenderScale(float scale);
    void SetRenderViewportScale(float scale);
    // Also switches the screen's orientation and puts the earlier one back when stereo is turned
    // off.
    void SetStereoEnabled(bool enabled);
    bool GetStereoEnabled() const override { return m_StereoEnabled; }
    bool HasAudioDevicesChanged() const;
    void ApplyAudioDevices();

    void EnableStereo();
    void DisableStereo();
    void WaitForGpu();

    const VRDeviceDescriptor& GetDescriptor() const { return *m_Descriptor; }
    // Direct access to what the plug-in reads and writes; a change made here sends no event and
    // tells no listener.
    VRDeviceBlock& GetBlock() { return m_Block; }
    const VRDeviceBlock& GetBlock() const { return m_Block; }
    uint32_t GetFrameCounter() const { return m_Block.frameCounter; }
    int32_t GetCurrentEye() const { return m_CurrentEye; }
    bool IsViewportScaleUnlocked() const { return m_ViewportScaleUnlocked; }

private:
    // Runs the plug-in's callback before returning, unlike SendRenderEvent. The two flags are 0
    // except for the tracking update, which passes 1 for both.
    void SendEvent(int32_t code, intptr_t data, int32_t flagA = 0, int32_t flagB = 0);
    void SendRenderEvent(int32_t code, intptr_t data);
    void RefreshPresence();
    void InstallFrameHooks();
    void RemoveFrameHooks();
    void RunCameraTrackingPass();
    void RestoreCameraFieldsOfView();

    VRDisplayChangedListeners m_DisplayChangedListeners;
    VRAspectChangedListeners m_AspectChangedListeners;
    const VRDeviceDescriptor* m_Descriptor;
    // Held by value, and its address goes to the plug-in and the tracking manager, so the device
    // must stay at one place in memory.
    VRDeviceBlock m_Block;
    // This and the next two pointers are owned by the device and null while unused.
    VRTrackingManager* m_Tracking = nullptr;
    VRSplashScreen* m_Splash = nullptr;
    VREyeTextureManager* m_EyeTextures = nullptr;
    // Saved when stereo is turned on and used to restore the screen when it is turned off.
    int32_t m_SavedOrientation = 0;
    bool m_StereoEnabled = false;
    bool m_DevicePresent = false;
    int32_t m_DisplayId = -1;
    // Set while stereo is wanted but the display is absent; used up by one reload request when it
    // returns.
    bool m_ReloadOnReconnect = false;
    bool m_StereoActive = false;
    bool m_RenderingAllowed = true;
    bool m_EyeTexturesDirty = false;
    float m_RenderScale = 1.0f;
    float m_RenderViewportScale = 1.0f;
    int32_t m_CurrentEye = -1;
    // Meaningful only while m_PresentFencePending is true, since 0 is just the starting value.
    uint32_t m_PresentFence = 0;
    bool m_PresentFencePending = false;
    // Tells MayChangePauseState whose request it is judging; true only during a request made by
    // SyncPauseWithDevice.
    bool m_PauseChangeByDevice = false;
    // Both requests start at 0, running, so neither side holds the other back until it asks for a
    // pause.
    int32_t m_PauseRequestedByDevice = 0;
    int32_t m_PauseRequestedByApplication = 0;
    bool m_WindowWarningArmed = false;
    bool m_ViewportScaleUnlocked = true;
    bool m_OcclusionMeshEnabled = true;
    // The audio ids last applied, kept so that a change can be noticed by comparing bytes.
    uint8_t m_AudioOutputId[16] = {};
    uint8_t m_AudioInputId[16] = {};
    float m_FieldOfViewZoom = 1.0f;
    SplashFactory m_SplashFactory = nullptr;
};

// The loaded device as the cameras see it; null when none is loaded (the same object as GetVRDevice).
VRDevice* GetCurrentVRDevice();
void SetCurrentVRDevice(VRDevice* device);
// The device when it renders stereo, else null: the cameras' one test before any stereo path.
inline VRDevice* GetActiveVRDevice()
{
    // The pointer is loaded once, so the test and the result concern the same device.
    VRDevice* device = GetCurrentVRDevice();
    return device && device->IsActive() ? device : nullptr;
}

// The player settings' stereo rendering path: 0 multi-pass (also without settings), 1 single-pass, 2 instancing.
int32_t GetStereoRenderingPath();
