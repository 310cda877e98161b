#pragma once
// The component through which a scene plays a video: it names a source (a video clip or a URL), owns one playback made through the playback manager,
// owns the texture the playback writes into, and shows it in a render texture, on a renderer's material
// or to scripts only. What happens reaches managed code as events, queued during an update and invoked
// at its end. Main thread only.
#include <cstdint>

#include "Modules/Video/VideoManager.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"

class AudioSource;
class Camera;
class Renderer;
class RenderTexture;
class Texture;
class VideoClip;
class VideoPlayback;

class VideoPlayer : public Behaviour
{
    ORVIX_DECLARE_OBJECT(VideoPlayer, Behaviour)
    ~VideoPlayer() override;

    enum RenderMode : int32_t
    {
        kRenderCameraFarPlane = 0,
        kRenderCameraNearPlane = 1,
        kRenderRenderTexture = 2,
        kRenderMaterialOverride = 3,
        kRenderAPIOnly = 4,
        kRenderUnset = 5,
    };
    enum EventKind : int32_t
    {
        kEventClockResyncOccurred,
        kEventErrorReceived,
        kEventFrameDropped,
        kEventFrameReady,
        kEventLoopPointReached,
        kEventPrepareCompleted,
        kEventSeekCompleted,
        kEventStarted,
        kEventCount,
    };
    struct Event
    {
        EventKind kind;
        int64_t frame;
        double time;
        CoreString message{kMemVideo};
    };

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void Prepare();
    void Play();
    void Stop();
    void SetUrl(const CoreString& url);
    void SetTargetTexture(RenderTexture* texture);
    Texture* GetTexture() const;
    // Called by the video manager each frame (not by the behaviour managers).
    void Update() override;
    // Headless runs on the virtual clock: waits for the background work this frame's picture needs.
    void AwaitBackgroundWork();
    void CompositeToTarget(float width, float height);

    int32_t GetRenderMode() const { return m_RenderMode; }
    // When in the camera's rendering the picture is drawn: at the start of its transparent geometry, of
    // its opaque geometry, or after its transparent geometry.
    enum CameraCallbackKind : int32_t
    {
        kCameraCallbackBeforeTransparent = 0,
        kCameraCallbackBeforeOpaque = 1,
        kCameraCallbackAfterTransparent = 2,
        kCameraCallbackNone = 3,
    };
    int32_t GetCameraCallbackKind() const { return m_CallbackKind; }
    int32_t GetMaterialOverrideRenderer() const { return m_OverrideRenderer; }
    void SetRenderMode(int32_t mode) { m_RenderMode = mode; }
    void SetTargetCamera(Camera* camera);
    void SetTargetCameraAlpha(float alpha) { m_TargetCameraAlpha = alpha; }
    void SetTargetMaterial(Renderer* renderer, const char* property);
    int32_t GetAspectRatio() const { return m_AspectRatio; }
    void SetAspectRatio(int32_t mode) { m_AspectRatio = mode; }
    int32_t GetAudioOutputMode() const { return m_AudioOutputMode; }
    void SetAudioOutputMode(int32_t mode) { m_AudioOutputMode = mode; }
    int32_t GetDataSource() const { return m_DataSource; }
    VideoClip* GetVideoClip() const;
    void SetVideoClip(VideoClip* clip);
    const CoreString& GetUrl() const { return m_Url; }
    void SetLooping(bool looping);
    bool GetLooping() const { return m_Looping; }
    void SetPlayOnAwake(bool play) { m_PlayOnAwake = play; }
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetWaitForFirstFrame(bool wait) { m_WaitForFirstFrame = wait; }
    void SetFrameReadyEventEnabled(bool enabled) { m_FrameReadyEventEnabled = enabled; }
    void SetTimeReference(int32_t reference) { m_TimeReference = reference; }
    uint16_t GetControlledAudioTrackCount() const { return m_ControlledAudioTrackCount; }
    void SetControlledAudioTrackCount(uint16_t count) { m_ControlledAudioTrackCount = count; }
    void SetTargetAudioSource(uint16_t track, AudioSource* source);
    size_t GetTrackArraySize() const { return m_EnabledAudioTracks.size(); }
    RenderTexture* GetTargetTexture() const;
    VideoPlayback* GetPlayback() const { return m_Playback; }
    bool IsPrepared() const { return m_Prepared; }
    bool IsPlaying() const;
    bool IsOutputTheTarget() const { return m_OutputIsTarget; }
    int64_t GetCurrentFrame() const;
    const dynamic_array<Event>& GetPendingEvents() const { return m_Events; }
    // Per-player reference clock (time reference 2): nothing of the engine drives it.
    VideoReferenceClock& GetOwnClock() { return m_OwnClock; }
    void SetPlayPending(bool pending) { m_PlayPending = pending; }
    // Without the decode shader only CPU conversion can play (tests that build no content).
    void SetGpuOutput(bool gpu) { m_GpuOutput = gpu; }
    bool IsFirstFrameShown() const { return m_FirstFrameShown; }
    void ClearPendingSeek() { m_PendingSeek = -1.0; }

private:
    bool HasUsableSource() const;
    void RaiseEvent(EventKind kind, int64_t frame = 0, double time = 0.0, const char* message = nullptr);
    void FlushEvents();
    void RaiseCantPlay();
    void CreateOutputTexture();
    void ReleaseOutputTexture();
    void ApplyMaterialOverride(int32_t mode);
    // Draws the picture from inside the target camera's rendering in the camera-plane modes; any other
    // mode only removes the registration.
    void ApplyCameraCallback(int32_t mode);
    static void OnCameraRender(Camera* camera, void* player);
    void ApplySettings();
    void SetupAudioOutput();
    void AttachReferenceClock();
    void ApplyPendingSeek();
    static void OnEndOfClip(void* player);
    static void OnResync(void* player, double time);
    static void OnSeekCompleted(void* player);
    static void OnPlaybackError(void* player, const CoreString& message);

    VideoPlayback* m_Playback = nullptr;
    int32_t m_OutputTexture = 0;
    bool m_OutputIsTarget = false;
    double m_PendingSeek = -1.0;
    bool m_PendingSeekIsTime = false;
    // The output is a render texture the decode shader converts into; this engine has no platform player.
    bool m_GpuOutput = true;
    bool m_Prepared = false;
    bool m_FirstFrameShown = false;
    bool m_PlayPending = false;
    int32_t m_CallbackCamera = 0;
    int32_t m_CallbackKind = kCameraCallbackNone;
    int32_t m_OverrideRenderer = 0;
    int32_t m_OverrideProperty = -1;
    VideoReferenceClock m_OwnClock;
    dynamic_array<Event> m_Events{kMemDynamicArray};

    PPtr<VideoClip> m_VideoClip;
    float m_TargetCameraAlpha = 1.0f;
    bool m_PlayOnAwake = true;
    PPtr<Camera> m_TargetCamera;
    PPtr<RenderTexture> m_TargetTexture;
    PPtr<Renderer> m_TargetMaterialRenderer;
    CoreString m_TargetMaterialProperty{kMemVideo};
    int32_t m_RenderMode = kRenderUnset;
    int32_t m_AspectRatio = 2;
    bool m_SkipOnDrop = true;
    CoreString m_Url{kMemVideo};
    int32_t m_DataSource = 0;
    bool m_Looping = false;
    float m_PlaybackSpeed = 1.0f;
    bool m_WaitForFirstFrame = true;
    bool m_FrameReadyEventEnabled = false;
    int32_t m_AudioOutputMode = 0;
    uint16_t m_ControlledAudioTrackCount = 0;
    dynamic_array<bool> m_EnabledAudioTracks{kMemVideo};
    dynamic_array<PPtr<AudioSource>> m_TargetAudioSources{kMemVideo};
    dynamic_array<float> m_DirectAudioVolumes{kMemVideo};
    dynamic_array<bool> m_DirectAudioMutes{kMemVideo};
    int32_t m_TimeReference = 0;
};

template<class TransferFunction>
void VideoPlayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_VideoClip, "m_VideoClip");
    transfer.Transfer(m_TargetCameraAlpha, "m_TargetCameraAlpha");
    transfer.Transfer(m_TargetCamera, "m_TargetCamera");
    transfer.Transfer(m_TargetTexture, "m_TargetTexture");
    transfer.Transfer(m_TimeReference, "m_TimeReference");
    transfer.Transfer(m_TargetMaterialRenderer, "m_TargetMaterialRenderer");
    transfer.Transfer(m_TargetMaterialProperty, "m_TargetMaterialProperty");
    transfer.Align();
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_AspectRatio, "m_AspectRatio");
    transfer.Transfer(m_DataSource, "m_DataSource");
    transfer.Transfer(m_PlaybackSpeed, "m_PlaybackSpeed");
    transfer.Transfer(m_AudioOutputMode, "m_AudioOutputMode");
    transfer.Transfer(m_TargetAudioSources, "m_TargetAudioSources");
    transfer.Align();
    transfer.Transfer(m_DirectAudioVolumes, "m_DirectAudioVolumes");
    transfer.Align();
    transfer.Transfer(m_Url, "m_Url");
    transfer.Align();
    transfer.Transfer(m_EnabledAudioTracks, "m_EnabledAudioTracks");
    transfer.Align();
    transfer.Align();
    transfer.Transfer(m_DirectAudioMutes, "m_DirectAudioMutes");
    transfer.Align();
    transfer.Align();
    transfer.Transfer(m_ControlledAudioTrackCount, "m_ControlledAudioTrackCount");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    transfer.Transfer(m_SkipOnDrop, "m_SkipOnDrop");
    transfer.Transfer(m_Looping, "m_Looping");
    transfer.Transfer(m_WaitForFirstFrame, "m_WaitForFirstFrame");
    transfer.Transfer(m_FrameReadyEventEnabled, "m_FrameReadyEventEnabled");
}
