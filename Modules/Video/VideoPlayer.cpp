/*
 * Takes one movie from its source to a texture, a camera or a material, and reports its progress
 * to managed code. Prepare asks the playback manager for a playback, and Update polls it: once it
 * is ready, Update makes the output texture, pushes the settings and starts a waiting Play, and
 * later calls present frames into that texture. The picture is then seen through a renderer's
 * property sheet or drawn by CompositeToTarget, which the camera callback reaches. Playback
 * callbacks just queue events, which FlushEvents hands to script as the last step of Update. The
 * camera hook, material override and output texture are remembered by instance ID, so Stop can
 * undo all three.
 */
#include "Modules/Video/VideoPlayer.h"

#include <cmath>

#include "Modules/Audio/AudioSource.h"
#include "Modules/Video/VideoClip.h"
#include "Modules/Video/VideoClipPlayback.h"
#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VideoMedia.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/DeviceScopes.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/RenderTargetClear.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Indexed by EventKind, so the order here has to match that enum; a swapped pair would call the
// wrong managed method.
const char* const kEventMethods[VideoPlayer::kEventCount] = {"InvokeClockResyncOccurredCallback_Internal", "InvokeErrorReceivedCallback_Internal",
    "InvokeFrameDroppedCallback_Internal", "InvokeFrameReadyCallback_Internal", "InvokeLoopPointReachedCallback_Internal",
    "InvokePrepareCompletedCallback_Internal", "InvokeSeekCompletedCallback_Internal", "InvokeStartedCallback_Internal"};

// The eight handles, made on first use and made afresh whenever managed code is set up again; freed when it
// is torn down. A process without the video assembly gets none (each missing one is logged) and delivers no
// managed events.
struct VideoEventMethods
{
    // An entry may be null when the lookup failed; FlushEvents skips events of that kind.
    ScriptingMethodPtr methods[VideoPlayer::kEventCount] = {};
};
VideoEventMethods* s_EventMethods = nullptr;

// Can run again at any time: the table is allocated once, and each handle is looked up afresh and
// overwritten.
void CreateEventMethods()
{
    if (s_EventMethods == nullptr)
        s_EventMethods = OrvixNew<VideoEventMethods>(kMemScriptManager);
    for (int32_t i = 0; i < VideoPlayer::kEventCount; ++i)
        s_EventMethods->methods[i] = FindManagedMethodOrLog("OrvixEngine.VideoModule.dll", "OrvixEngine.Video", "VideoPlayer", kEventMethods[i]);
}

void ForgetEventMethods()
{
    OrvixDelete(s_EventMethods, kMemScriptManager);
    // Cleared so that the next CreateEventMethods allocates a new table instead of writing to the
    // freed one.
    s_EventMethods = nullptr;
}

ScriptingMethodPtr EventMethod(int32_t kind)
{
    if (s_EventMethods == nullptr)
    {
        CreateEventMethods();
        // The pair is registered along with the first table, so a process that never delivers an
        // event neither looks up methods nor registers anything.
        RegisterScriptingCallbackPair(&CreateEventMethods, &ForgetEventMethods);
    }
    return s_EventMethods->methods[kind];
}
} // namespace

VideoPlayer::VideoPlayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
VideoPlayer::~VideoPlayer() = default;

// Undoes what ties the player to other objects while its members still exist. The playback goes
// first, because its callbacks carry a raw pointer to this player.
void VideoPlayer::ReleaseBeforeDestroy()
{
    if (m_Playback != nullptr)
    {
        ReleaseVideoPlayback(m_Playback);
        m_Playback = nullptr;
    }
    // The camera must not keep calling a player that is gone.
    ApplyCameraCallback(-1);
    ReleaseOutputTexture();
    Super::ReleaseBeforeDestroy();
}

// Data source 0 plays the clip and 1 plays the URL. The other source may still be set but does not
// count.
bool VideoPlayer::HasUsableSource() const { return (m_DataSource == 0 && GetVideoClip() != nullptr) || (m_DataSource == 1 && !m_Url.empty()); }

VideoClip* VideoPlayer::GetVideoClip() const { return m_VideoClip.Get(); }

// The reference is kept as an instance ID, with 0 for none, so each Get looks the object up
// instead of trusting an old pointer. The other target setters work the same way.
void VideoPlayer::SetVideoClip(VideoClip* clip) { m_VideoClip = PPtr<VideoClip>(clip != nullptr ? clip->GetInstanceID() : 0); }

RenderTexture* VideoPlayer::GetTargetTexture() const { return m_TargetTexture.Get(); }

bool VideoPlayer::IsPlaying() const { return m_Playback != nullptr && m_Playback->IsPlaying(); }

int64_t VideoPlayer::GetCurrentFrame() const
{
    // Rounds to the nearest frame: 1.99 s at 25 frames per second is 49.75, plus 0.5 is 50.25,
    // which gives frame 50. Without a playback the answer is 0.
    return m_Playback != nullptr ? static_cast<int64_t>(std::floor(m_Playback->GetTime() * m_Playback->GetFrameRate() + 0.5)) : 0;
}

// Queues the event without calling script, so it can be used in the middle of a state change. The
// message is copied, as the caller's text may be a temporary that is gone before the flush.
void VideoPlayer::RaiseEvent(EventKind kind, int64_t frame, double time, const char* message)
{
    Event event;
    event.kind = kind;
    event.frame = frame;
    event.time = time;
    if (message != nullptr)
        event.message = CoreString(message, kMemVideo);
    m_Events.push_back(event);
}

void VideoPlayer::FlushEvents()
{
    dynamic_array<Event> events(kMemDynamicArray);
    // Swapping empties the queue before any handler runs. An event raised by a handler lands in
    // m_Events and waits for the next flush, so the loop below never walks an array that is
    // growing.
    events.swap(m_Events);
    ScriptingObjectPtr self = events.empty() ? nullptr : ScriptingObjectForNative(this);
    for (const Event& event : events)
    {
        ScriptingMethodPtr method = EventMethod(event.kind);
        // Events without a method or a managed object are dropped, not kept for later.
        if (method == nullptr || self == nullptr)
            continue;
        ScriptCall call;
        ScriptCallInitWithMethod(call, method);
        ScriptCallAddObject(call, self);
        // The managed signatures differ: a frame number, a time or a text follows the player for
        // these three kinds, and the other five take the player alone.
        if (event.kind == kEventFrameReady)
            ScriptCallAddLong(call, event.frame);
        else if (event.kind == kEventClockResyncOccurred)
            ScriptCallAddDouble(call, event.time);
        else if (event.kind == kEventErrorReceived)
            ScriptCallAddCString(call, event.message.c_str());
        call.contextInstanceID = GetInstanceID();
        // Each call gets its own exception slot, and the loop goes on to the next event whatever
        // ends up in it.
        ScriptingExceptionPtr exception = nullptr;
        ScriptCallInvoke(call, &exception);
    }
}

// Builds a text such as "Can't play movie : a.mp4" from the active source. If the clip can no
// longer be found, the bare sentence is sent.
void VideoPlayer::RaiseCantPlay()
{
    CoreString message("Can't play movie", kMemVideo);
    if (m_DataSource == 0)
    {
        if (const VideoClip* clip = GetVideoClip())
            message += (" : " + std::string(clip->GetAlternatePath().c_str())).c_str();
    }
    else if (m_DataSource == 1)
        message += (" : " + std::string(m_Url.c_str())).c_str();
    RaiseEvent(kEventErrorReceived, 0, 0.0, message.c_str());
}

// The void pointer is the player itself, handed over as user data by Prepare, AttachReferenceClock
// and Play. These callbacks do no more than queue an event.
void VideoPlayer::OnEndOfClip(void* player) { static_cast<VideoPlayer*>(player)->RaiseEvent(kEventLoopPointReached); }
void VideoPlayer::OnResync(void* player, double time) { static_cast<VideoPlayer*>(player)->RaiseEvent(kEventClockResyncOccurred, 0, time); }
void VideoPlayer::OnSeekCompleted(void* player) { static_cast<VideoPlayer*>(player)->RaiseEvent(kEventSeekCompleted); }
void VideoPlayer::OnPlaybackError(void* player, const CoreString& message)
{
    static_cast<VideoPlayer*>(player)->RaiseEvent(kEventErrorReceived, 0, 0.0, message.c_str());
}

void VideoPlayer::Prepare()
{
    // An existing playback is kept even if the source has changed since, so a new source takes
    // effect only after Stop.
    if (m_Playback != nullptr)
        return;
    VideoClip* clip = GetVideoClip();
    if (clip != nullptr && m_DataSource == 0)
    {
        m_Playback = CreatePlaybackForClip(clip->GetPath().c_str(), clip->GetAlternatePath().c_str(), clip->GetOffset(), clip->GetSize(), clip->GetFormat(),
            m_GpuOutput, clip->HasAlpha(), &OnPlaybackError, nullptr, &OnEndOfClip, this);
        if (m_Playback == nullptr)
        {
            RaiseCantPlay();
            return;
        }
    }
    else if (!m_Url.empty() && m_DataSource == 1)
    {
        m_Playback = CreatePlaybackForUrl(m_Url.c_str(), m_GpuOutput, &OnPlaybackError, nullptr, &OnEndOfClip, this);
        if (m_Playback == nullptr)
        {
            RaiseEvent(kEventErrorReceived, 0, 0.0, FormatString("VideoPlayer cannot play url [%s]", m_Url.c_str()).c_str());
            return;
        }
    }
    else if (m_Url.empty() && clip == nullptr)
        return;
    // This point can be reached with no playback, for example when data source 0 has no clip but a
    // URL is still set. The three calls below check for null themselves.
    AttachReferenceClock();
    SetupAudioOutput();
    ApplyPendingSeek();
    // A new playback starts with all progress flags down. Update raises the first two, and Play
    // may set m_PlayPending right after this returns.
    m_Prepared = m_FirstFrameShown = m_PlayPending = false;
    // The camera can be hooked this early because CompositeToTarget draws nothing until a first
    // frame has been shown.
    ApplyCameraCallback(m_RenderMode);
}

// Time reference 1 follows the video manager's clock, if there is a manager, and 2 follows the
// player's own clock. Any other value passes null, meaning no reference clock.
void VideoPlayer::AttachReferenceClock()
{
    if (m_Playback == nullptr)
        return;
    const VideoReferenceClock* clock = nullptr;
    if (m_TimeReference == 1 && GetVideoManager() != nullptr)
        clock = &GetVideoManager()->GetClock();
    else if (m_TimeReference == 2)
        clock = &m_OwnClock;
    m_Playback->SetReferenceClock(clock, &OnResync, this);
}

void VideoPlayer::ApplyPendingSeek()
{
    // -1.0 marks that no seek is waiting. Other values are seconds or a frame number, depending on
    // m_PendingSeekIsTime.
    if (m_PendingSeek == -1.0)
        return;
    if (m_Playback == nullptr)
    {
        // With no playback yet the seek stays waiting, but a frame number loses its fraction now:
        // 12.7 becomes 12.
        if (!m_PendingSeekIsTime)
            m_PendingSeek = std::trunc(m_PendingSeek);
        return;
    }
    // No completion callback is passed, so a seek that was requested before the playback existed
    // raises no seek-completed event from here.
    if (m_PendingSeekIsTime)
        m_Playback->SeekToTimeWithCompletion(nullptr, nullptr, m_PendingSeek);
    else
        m_Playback->SeekToFrameWithCompletion(static_cast<int64_t>(m_PendingSeek), nullptr, nullptr);
    m_PendingSeek = -1.0;
}

// Output mode 1 sends tracks to audio sources and mode 2 plays them directly; other modes leave
// the playback's tracks untouched. A wanted track is still switched off when its audio source is
// missing or the backend has no direct output.
void VideoPlayer::SetupAudioOutput()
{
    if (m_Playback == nullptr || (m_AudioOutputMode != 1 && m_AudioOutputMode != 2))
        return;
    const bool direct = m_Playback->SupportsDirectAudio();
    bool anyEnabled = false;
    for (uint16_t i = 0; i < m_ControlledAudioTrackCount && i < m_EnabledAudioTracks.size(); ++i)
    {
        bool enabled = false;
        int32_t source = 0;
        if (m_EnabledAudioTracks[i])
        {
            anyEnabled = true;
            if (m_AudioOutputMode == 1)
            {
                // The sources array is read with an index checked against the enabled array, which
                // relies on CheckConsistency and Reset giving all the per-track arrays the same
                // length.
                AudioSource* target = m_TargetAudioSources[i].Get();
                enabled = target != nullptr;
                source = target != nullptr ? target->GetInstanceID() : 0;
            }
            else
                enabled = direct;
        }
        m_Playback->SetAudioTrack(i, enabled, source);
    }
    if (m_AudioOutputMode == 2 && anyEnabled && !direct)
        WarningStringObject("Direct audio output mode not yet supported for this VideoPlayer backend. Use the AudioSource output mode instead.",
            GetInstanceID());
}

void VideoPlayer::Play()
{
    if (m_Playback != nullptr && m_Playback->IsPlaying())
        return;
    // A movie that has reached its last frame starts over. With 100 frames the last one is 99, so
    // frame 99 or later triggers the seek to 0. A looping player is left alone.
    if (!m_Looping && m_Playback != nullptr && GetCurrentFrame() >= m_Playback->GetFrameCount() - 1)
    {
        m_Playback->SeekToTimeWithCompletion(&OnSeekCompleted, this, 0.0);
        m_PendingSeek = -1.0;
    }
    Prepare();
    if (m_Playback != nullptr)
    {
        // While the playback is not ready, only the wish to play is noted. Update calls Play again
        // once m_Prepared is set, and that call takes the Start branch.
        if (!m_Prepared && m_WaitForFirstFrame)
            m_PlayPending = true;
        else
            m_Playback->Start();
        m_PendingSeek = -1.0;
        RaiseEvent(kEventStarted);
    }
    ClearVideoPauseFlags();
}

void VideoPlayer::Stop()
{
    if (m_Playback != nullptr)
    {
        VideoPlayback* playback = m_Playback;
        // The member is cleared before the playback is stopped, so code that looks at the player
        // during the stop already finds it without a playback.
        m_Playback = nullptr;
        m_Prepared = m_FirstFrameShown = false;
        playback->Stop();
        ReleaseVideoPlayback(playback);
    }
    m_PendingSeek = -1.0;
    ApplyCameraCallback(-1);
    // The renderer has to let go of the texture before the next line returns it to the pool, where
    // another user could be given it.
    ApplyMaterialOverride(-1);
    ReleaseOutputTexture();
}

// An unplayable URL only raises an error: the old source and a running playback stay as they were.
void VideoPlayer::SetUrl(const CoreString& url)
{
    const int32_t code = ClassifyVideoPath(url.c_str());
    if (code != kVideoMediaTypeNative && code != kVideoMediaTypeWebM)
    {
        RaiseEvent(kEventErrorReceived, 0, 0.0, FormatString("Can't play movie [%s]", url.c_str()).c_str());
        return;
    }
    m_DataSource = 1;
    m_Url = url;
    CreateOutputTexture();
    ApplyMaterialOverride(m_RenderMode);
    // Without this, Play would find the old playback and Prepare would keep it instead of opening
    // the new URL.
    Stop();
    if (GetWorldPlayingFlag() && m_PlayOnAwake)
        Play();
    CheckConsistency();
}

void VideoPlayer::SetTargetTexture(RenderTexture* texture)
{
    const int32_t id = texture != nullptr ? texture->GetInstanceID() : 0;
    // Setting the same texture again changes nothing and does not trigger the automatic Play
    // below.
    if (id == m_TargetTexture.GetInstanceID())
        return;
    m_TargetTexture = PPtr<RenderTexture>(id);
    ReleaseOutputTexture();
    CreateOutputTexture();
    // The output texture may have just changed, so the renderer needs the new one.
    ApplyMaterialOverride(m_RenderMode);
    if (GetWorldPlayingFlag() && m_PlayOnAwake)
        Play();
}

// Null until Update has seen the playback ready, even if an output texture already exists.
Texture* VideoPlayer::GetTexture() const
{
    if (m_Playback == nullptr || !m_Prepared || m_OutputTexture == 0)
        return nullptr;
    return dynamic_object_cast<Texture>(PPtrGetObject(m_OutputTexture));
}

void VideoPlayer::SetLooping(bool looping)
{
    m_Looping = looping;
    if (m_Playback != nullptr)
        m_Playback->SetLoop(looping);
}

void VideoPlayer::SetTargetAudioSource(uint16_t track, AudioSource* source)
{
    // Tracks beyond the current count are ignored; the array is not grown here.
    if (track < m_TargetAudioSources.size())
        m_TargetAudioSources[track] = PPtr<AudioSource>(source != nullptr ? source->GetInstanceID() : 0);
}

// Picks the texture that frames are presented into. It needs an active, enabled player and a
// playback that knows its size, so calls made before Prepare do nothing, and Update calls it again
// once the movie is ready.
void VideoPlayer::CreateOutputTexture()
{
    GameObject* object = GetGameObjectPtr();
    if (!GetEnabled() || object == nullptr || !object->IsActive() || !HasUsableSource() || m_Playback == nullptr)
        return;
    const uint32_t width = m_Playback->GetWidth(), height = m_Playback->GetHeight();
    if (width == 0 || height == 0)
        return;
    RenderTexture* target = m_TargetTexture.Get();
    // A target of exactly the movie's size receives the frames directly. A 1280x720 movie with a
    // 1920x1080 target gets a 1280x720 temporary instead.
    const bool fits = m_RenderMode == kRenderRenderTexture && target != nullptr && static_cast<uint32_t>(target->GetDataWidth()) == width &&
                      static_cast<uint32_t>(target->GetDataHeight()) == height;
    // A temporary from an earlier call goes back to the pool before its ID is overwritten, since
    // that ID is the only record of it.
    if (!m_OutputIsTarget)
        ReleaseOutputTexture();
    if (fits)
    {
        m_OutputTexture = target->GetInstanceID();
        m_OutputIsTarget = true;
        return;
    }
    RenderTexture* temporary = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), static_cast<int32_t>(width), static_cast<int32_t>(height), 0, 0,
        0, 1, 0, 1, 0);
    m_OutputTexture = temporary != nullptr ? temporary->GetInstanceID() : 0;
    m_OutputIsTarget = false;
}

void VideoPlayer::ReleaseOutputTexture()
{
    // Only a temporary belongs to the pool; the user's own target texture is just forgotten. Both
    // fields are then reset, so a second call does nothing.
    if (!m_OutputIsTarget && m_OutputTexture != 0)
    {
        if (RenderTexture* texture = dynamic_object_cast<RenderTexture>(PPtrGetObject(m_OutputTexture)))
            if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
                pool->Release(texture);
    }
    m_OutputTexture = 0;
    m_OutputIsTarget = false;
}

// Takes back the previous override, then sets a new one if the mode is material override and an
// output texture exists. Passing -1 therefore only removes.
void VideoPlayer::ApplyMaterialOverride(int32_t mode)
{
    // The renderer is found by the remembered ID, not by the current target, because the target
    // may have been changed or destroyed since. Texture ID 0 with a 1x1 size replaces the movie's
    // texture.
    if (m_OverrideProperty != -1)
        if (Renderer* renderer = dynamic_object_cast<Renderer>(PPtrGetObject(m_OverrideRenderer)))
        {
            ShaderPropertySheet& sheet = renderer->GetWritablePropertySheet();
            sheet.SetTextureIdWithSize(MakeTextureNameRecord(m_OverrideProperty), 0, 1, 1, 1.0f, 1.0f);
            // The hash is computed again after the edit so that it covers the changed texture
            // entry.
            sheet.ComputeHash();
        }
    m_OverrideRenderer = 0;
    m_OverrideProperty = -1;
    Texture* texture = mode == kRenderMaterialOverride ? dynamic_object_cast<Texture>(PPtrGetObject(m_OutputTexture)) : nullptr;
    if (texture == nullptr)
        return;
    Renderer* renderer = m_TargetMaterialRenderer.Get();
    // With no renderer chosen, the one on the player's own game object is used.
    if (renderer == nullptr && GetGameObjectPtr() != nullptr)
        renderer = GetGameObjectPtr()->QueryComponent<Renderer>();
    if (renderer == nullptr)
        return;
    ShaderPropertyName name = -1;
    ShaderPropertyNameInit(name, m_TargetMaterialProperty.c_str());
    float texelWidth = 1.0f, texelHeight = 1.0f;
    texture->GetTexelSize(texelWidth, texelHeight);
    ShaderPropertySheet& sheet = renderer->GetWritablePropertySheet();
    sheet.SetTextureIdWithSize(MakeTextureNameRecord(name), texture->GetTextureID(), texture->GetDataWidth(), texture->GetDataHeight(), texelWidth, texelHeight);
    sheet.ComputeHash();
    // Remembered for the removal at the top. A property of -1 means no override is in place.
    m_OverrideRenderer = renderer->GetInstanceID();
    m_OverrideProperty = name;
}

void VideoPlayer::SetTargetCamera(Camera* camera) { m_TargetCamera = PPtr<Camera>(camera != nullptr ? camera->GetInstanceID() : 0); }

void VideoPlayer::SetTargetMaterial(Renderer* renderer, const char* property)
{
    m_TargetMaterialRenderer = PPtr<Renderer>(renderer != nullptr ? renderer->GetInstanceID() : 0);
    m_TargetMaterialProperty = property;
}

// Removes the current hook, then adds one if the mode draws on a camera. Being called again is
// harmless, as the old hook goes first; -1 matches neither camera mode and only removes.
void VideoPlayer::ApplyCameraCallback(int32_t mode)
{
    // Removal uses the camera and kind stored when the hook was added. The current settings may
    // already ask for others, and removing with those would miss the old registration.
    if (m_CallbackKind != kCameraCallbackNone)
        if (Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(m_CallbackCamera)))
            camera->RemoveRenderEventCallback(&OnCameraRender, this, m_CallbackKind);
    m_CallbackCamera = 0;
    m_CallbackKind = kCameraCallbackNone;
    Camera* camera = m_TargetCamera.Get();
    if (camera == nullptr || (mode != kRenderCameraFarPlane && mode != kRenderCameraNearPlane))
        return;
    int32_t kind = kCameraCallbackBeforeTransparent;
    if (mode == kRenderCameraNearPlane)
    {
        // A see-through picture over the scene has to come after what it covers.
        const int32_t alpha = m_Playback != nullptr ? m_Playback->GetAlphaMode() : 0;
        // At the near plane, an opaque movie at camera alpha 1 is drawn before opaque geometry,
        // while the same movie at 0.5 comes after transparent geometry. This is decided here, so a
        // later change of alpha needs another call.
        kind = (alpha == 1 || alpha == 3 || m_TargetCameraAlpha < 1.0f) ? kCameraCallbackAfterTransparent : kCameraCallbackBeforeOpaque;
    }
    camera->AddRenderEventCallback(&OnCameraRender, this, kind);
    m_CallbackCamera = camera->GetInstanceID();
    m_CallbackKind = kind;
}

void VideoPlayer::OnCameraRender(Camera* camera, void* data)
{
    VideoPlayer* player = static_cast<VideoPlayer*>(data);
    GameObject* object = player->GetGameObjectPtr();
    // The hook stays on the camera while the player is disabled, so its state is checked on every
    // render.
    if (!player->GetEnabled() || object == nullptr || !object->IsActive() || camera == nullptr)
        return;
    const RectInt rect = camera->GetCameraTargetRect();
    player->CompositeToTarget(static_cast<float>(rect.width), static_cast<float>(rect.height));
}

// Brings the renderer, camera and playback in line with the player's fields. Update repeats this
// when a playback becomes ready, because the second half needs one.
void VideoPlayer::ApplySettings()
{
    ApplyMaterialOverride(m_RenderMode);
    ApplyCameraCallback(m_RenderMode);
    if (m_Playback == nullptr)
        return;
    m_Playback->SetPlaybackSpeed(m_PlaybackSpeed);
    m_Playback->SetLoop(m_Looping);
    for (uint16_t i = 0; i < m_ControlledAudioTrackCount && i < m_DirectAudioVolumes.size(); ++i)
    {
        m_Playback->SetDirectAudioVolume(i, m_DirectAudioVolumes[i]);
        m_Playback->SetDirectAudioMute(i, m_DirectAudioMutes[i]);
    }
}

void VideoPlayer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    GameObject* object = GetGameObjectPtr();
    if (GetEnabled() && object != nullptr && object->IsActive())
    {
        // Mode 3 is what AddToManager passes, and it alone runs the full set-up and the automatic
        // start. Other modes just push the settings.
        if (mode == 3)
        {
            InitVideoDecodeShaders();
            CreateOutputTexture();
            ApplyMaterialOverride(m_RenderMode);
            if (GetWorldPlayingFlag() && m_PlayOnAwake)
                Play();
        }
        // Comes after Play, which may have made the playback that these settings go to.
        ApplySettings();
    }
    Super::AwakeFromLoad(mode);
}

// Brings the track arrays to one common length and trims the URL. Growing fills in tracks that are
// enabled, unmuted, at volume 1 and without an audio source.
void VideoPlayer::CheckConsistency()
{
    const VideoClip* clip = m_DataSource == 1 ? nullptr : GetVideoClip();
    // A clip states its own track count, and a missing clip gives 0. For a URL the requested count
    // is kept up to 64, so 100 becomes 64.
    const uint16_t n = m_DataSource == 1 ? std::min<uint16_t>(m_ControlledAudioTrackCount, 64) : (clip != nullptr ? clip->GetAudioTrackCount() : 0);
    m_ControlledAudioTrackCount = n;
    m_EnabledAudioTracks.resize(n, true);
    m_TargetAudioSources.resize(n, PPtr<AudioSource>());
    m_DirectAudioVolumes.resize(n, 1.0f);
    m_DirectAudioMutes.resize(n, false);
    const char* text = m_Url.c_str();
    // Strips spaces and tabs at both ends: "  a.mp4 " gives begin 2 and end 7, keeping five
    // characters. A blank URL becomes empty and no longer counts as a source. The string is
    // rebuilt only if something was cut.
    size_t begin = 0, end = m_Url.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    if (begin != 0 || end != m_Url.size())
        m_Url = CoreString(text + begin, end - begin, kMemVideo);
}

void VideoPlayer::Reset()
{
    Super::Reset();
    // Stopping first lets the camera hook, override and output texture be undone before the fields
    // are overwritten.
    Stop();
    m_PlaybackSpeed = 1.0f;
    m_TargetCameraAlpha = 1.0f;
    m_AspectRatio = 2;
    m_VideoClip = PPtr<VideoClip>();
    m_TargetCamera = PPtr<Camera>();
    m_TargetTexture = PPtr<RenderTexture>();
    m_TargetMaterialRenderer = PPtr<Renderer>();
    m_Url = CoreString(kMemVideo);
    m_DataSource = 0;
    ApplyMaterialOverride(-1);
    m_TargetMaterialProperty = CoreString("_MainTex", kMemVideo);
    m_Looping = false;
    m_FrameReadyEventEnabled = false;
    m_PlayOnAwake = m_WaitForFirstFrame = m_SkipOnDrop = true;
    // One track by default; the four arrays below each get one entry to match it.
    m_ControlledAudioTrackCount = 1;
    m_EnabledAudioTracks = dynamic_array<bool>({true}, kMemVideo);
    m_TargetAudioSources = dynamic_array<PPtr<AudioSource>>({PPtr<AudioSource>()}, kMemVideo);
    m_DirectAudioVolumes = dynamic_array<float>({1.0f}, kMemVideo);
    m_DirectAudioMutes = dynamic_array<bool>({false}, kMemVideo);
    GameObject* object = GetGameObjectPtr();
    if (object == nullptr)
    {
        m_AudioOutputMode = 1;
        m_RenderMode = kRenderAPIOnly;
        return;
    }
    Camera* camera = static_cast<Camera*>(object->QueryComponentByType(Camera::GetTypeStatic()));
    // The output is guessed from the components on the game object. A renderer wins over a camera,
    // and with neither the movie goes to a render texture.
    if (object->QueryComponentByType(Renderer::GetTypeStatic()) != nullptr)
        m_RenderMode = kRenderMaterialOverride;
    else if (camera == nullptr)
        m_RenderMode = kRenderRenderTexture;
    else
    {
        m_RenderMode = kRenderCameraFarPlane;
        m_TargetCamera = PPtr<Camera>(camera->GetInstanceID());
    }
    AudioSource* source = static_cast<AudioSource*>(object->QueryComponentByType(AudioSource::GetTypeStatic()));
    if (source == nullptr)
        m_AudioOutputMode = 2;
    else
    {
        m_AudioOutputMode = 1;
        // Entry 0 exists because the array was just given one element above.
        m_TargetAudioSources[0] = PPtr<AudioSource>(source->GetInstanceID());
    }
}

void VideoPlayer::AddToManager()
{
    if (VideoManager* manager = GetVideoManager())
        manager->AddVideoPlayer(this);
    AwakeFromLoad(static_cast<AwakeFromLoadMode>(3));
}

void VideoPlayer::RemoveFromManager()
{
    // Frees the playback and its outputs before the player leaves the manager's list.
    Stop();
    if (VideoManager* manager = GetVideoManager())
        manager->RemoveVideoPlayer(this);
    ApplyCameraCallback(-1);
    ApplyMaterialOverride(-1);
}

void VideoPlayer::AwaitBackgroundWork()
{
    // Only a clip's playback decodes on background workers.
    if (auto* clip = dynamic_cast<VideoClipPlayback*>(m_Playback))
        clip->AwaitBackgroundWork();
}

// Moves the player one step on: no playback, waiting for it to be ready, or presenting frames.
// Each path ends with FlushEvents, because a handler may call Stop and take away the playback and
// texture that the code before it uses.
void VideoPlayer::Update()
{
    if (m_Playback == nullptr)
    {
        FlushEvents();
        return;
    }
    if (!m_Prepared)
    {
        if (m_Playback->IsReady())
        {
            // Must be set before the Play call below; otherwise Play would only mark itself as
            // pending again.
            m_Prepared = true;
            CreateOutputTexture();
            ApplySettings();
            if (m_PlayPending)
            {
                m_PlayPending = false;
                Play();
            }
            RaiseEvent(kEventPrepareCompleted);
        }
        else if (m_Playback->GetStatus() != 0)
        {
            RaiseCantPlay();
            Stop();
        }
        FlushEvents();
        return;
    }
    GameObject* object = GetGameObjectPtr();
    Texture* output = m_OutputTexture != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(m_OutputTexture)) : nullptr;
    // The output is looked up by ID each time, so a target texture that was destroyed simply stops
    // the presenting.
    if (GetEnabled() && object != nullptr && object->IsActive() && output != nullptr)
    {
        int64_t frame = 0;
        const bool shown = m_SkipOnDrop ? m_Playback->PresentCurrentFrame(output, frame) : m_Playback->PresentNextFrame(output, frame);
        if (shown)
        {
            if (!m_FirstFrameShown)
            {
                ApplyMaterialOverride(m_RenderMode);
                m_FirstFrameShown = true;
            }
            if (m_FrameReadyEventEnabled)
                RaiseEvent(kEventFrameReady, frame);
        }
    }
    FlushEvents();
}

// Draws the current picture into a camera's target, or into the target texture, whose own size
// then replaces the one passed in. For each eye it works out a rectangle in fractions of the
// target, with x0 and y0 as its corner and fw and fh as its size, and folds that into the
// projection so the quad itself can stay 0 to 1.
void VideoPlayer::CompositeToTarget(float width, float height)
{
    if (m_Playback == nullptr || !m_Playback->IsStartedOrPaused() || !m_FirstFrameShown)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    Texture* texture = GetTexture();
    RenderTexture* target = m_TargetTexture.Get();
    if (device == nullptr || texture == nullptr || (m_RenderMode == kRenderRenderTexture && target == nullptr))
        return;
    // Kept so the last line can put back whatever target was active.
    RenderTexture* previous = RenderTextureGetActive(0);
    float W = width, H = height;
    if (m_RenderMode == kRenderRenderTexture)
    {
        RenderTextureSetActive(target, 0, 0, 0, 0);
        W = static_cast<float>(target->GetDataWidth());
        H = static_cast<float>(target->GetDataHeight());
    }
    float w = static_cast<float>(m_Playback->GetWidth());
    // Non-square pixels change the shown width: 720 pixels at 64/45 count as 1024. Render texture
    // mode keeps the stored width.
    if (m_Playback->GetPixelAspectRatioDenominator() != 0 && m_RenderMode != kRenderRenderTexture)
        w *= static_cast<float>(m_Playback->GetPixelAspectRatioNumerator()) / static_cast<float>(m_Playback->GetPixelAspectRatioDenominator());
    float h = static_cast<float>(m_Playback->GetHeight());
    w = w == 0.0f ? 1.0f : w;
    h = h == 0.0f ? 1.0f : h;
    const float Hn = H == 0.0f ? 1.0f : H;
    DeviceMatrixState matrices(*device);
    SuspendStereoRenderingScope singlePass(*device);
    const bool stereo = m_RenderMode != kRenderRenderTexture && device->IsStereoEnabled();
    Camera* camera = m_RenderMode != kRenderRenderTexture ? m_TargetCamera.Get() : nullptr;
    // In stereo both eyes are drawn in turn; otherwise the loop runs once, for the device's
    // current eye.
    const int32_t firstEye = stereo ? 0 : device->GetStereoEyeIndex();
    const int32_t lastEye = stereo ? 1 : firstEye;
    const int32_t previousEye = device->GetStereoEyeIndex();
    for (int32_t eye = firstEye; eye <= lastEye; ++eye)
    {
        // Each eye's picture is shifted by where the eye's view puts the point straight ahead.
        float s = 0.0f;
        if (camera != nullptr)
        {
            const Vector4f ahead = camera->GetStereoViewMatrix(eye).MultiplyVector4(Vector4f(0.0f, 0.0f, 1.0f, 1.0f));
            // A w close to zero would make the division blow up, so the shift is then taken as 0.
            // Without a camera it stays 0 too.
            s = std::fabs(ahead.w) > 1e-7f ? ahead.x / ahead.w : 0.0f;
        }
        // Room for the shift. With s = -0.1 a full-width picture runs from -0.1 to 1.0, and with s
        // = 0.1 from 0 to 1.1, so the target is covered edge to edge either way.
        const float k = std::fabs(s) + 1.0f;
        float x0 = 0, y0 = 0, fw = 0, fh = 0;
        // Full height, with the width following the movie's shape. A 640x480 movie on 1920x1080
        // gets w2 = 1440, so fw = 0.75 and x0 = 0.125, leaving equal bars at the sides.
        auto fitVertically = [&] {
            const float w2 = w * H / h;
            fw = w2 / W;
            fh = 1.0f;
            x0 = s / 2 + (W / 2 - w2 / 2) / W;
            y0 = 0.0f;
        };
        // Full width, with the height following. The same 640x480 movie on 1920x1080 gets h2 =
        // 1440, so fh is about 1.33 and y0 about -0.17, and the top and bottom fall outside the
        // target.
        auto fitHorizontally = [&] {
            const float h2 = (W / w) * k * h;
            fw = k;
            fh = h2 / H;
            x0 = s < 0 ? s : 0.0f;
            y0 = (H / 2 - h2 / 2) / H;
        };
        switch (m_AspectRatio)
        {
            // No scaling: one movie pixel per target pixel, centred.
            case 0:
                fw = w / W;
                fh = h / H;
                x0 = (W / 2 - w / 2) / W + s / 2;
                y0 = (H / 2 - h / 2) / H;
                break;
            case 1:
                fitVertically();
                break;
            case 2:
                fitHorizontally();
                break;
            // Shows the whole picture with bars where needed. For 640x480 on 1920x1080, 1.78 is
            // not below 1.33, so it fits vertically.
            case 3:
                (W / Hn) * k < w / h ? fitHorizontally() : fitVertically();
                break;
            // The opposite choice: covers the whole target and crops the rest. The same movie fits
            // horizontally here, as 1.33 is below 1.78.
            case 4:
                w / h < (W / Hn) * k ? fitHorizontally() : fitVertically();
                break;
            // Stretches to the full target and ignores the movie's shape.
            case 5:
                fw = k;
                fh = 1.0f;
                x0 = s < 0 ? s : 0.0f;
                break;
            default:
                break;
        }
        const bool visible = fw != 0.0f && fh != 0.0f;
        if (visible)
        {
            Matrix4x4f projection;
            // Maps the 0 to 1 quad onto the rectangle. With x0 = 0.25 and fw = 0.5 the bounds are
            // -0.5 and 1.5, so 0 lands a quarter of the way across and 1 at three quarters.
            Matrix4x4SetOrtho(projection, -x0 / fw, (1 - x0) / fw, -y0 / fh, (1 - y0) / fh, -1.0f, 100.0f);
            if (stereo)
            {
                device->SetStereoEyeIndex(eye);
                device->SetStereoMatrix(eye, kStereoMatrixProjection, projection);
                device->SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
                device->SetStereoMatrix(eye, kStereoMatrixWorldToCamera, Matrix4x4f::identity);
            }
            else
            {
                device->SetProjectionMatrix(projection);
                device->SetViewMatrix(Matrix4x4f::identity);
            }
        }
        // The copy replaces the target's contents even when an unknown aspect mode leaves nothing to show.
        if (m_RenderMode == kRenderRenderTexture)
            ClearActiveRenderTarget(kGfxClearAll, ColorRGBA(0, 0, 0, 0), 1.0f, 0, nullptr);
        if (!visible)
            continue;
        // The projection spans depths -1 to 100 looking down negative z, so -100 sits on the far
        // plane and 0.9999989867 just inside the near one.
        const float z = m_RenderMode == kRenderCameraFarPlane ? -100.0f : (m_RenderMode == kRenderCameraNearPlane ? 0.9999989867f : 0.0f);
        // The camera alpha applies only to camera output; a render texture gets the picture at
        // full strength.
        VideoCompositeQuad(texture, 0, 0, 1, 1, z, 0, 0, 1, 1, m_RenderMode == kRenderRenderTexture ? 1.0f : m_TargetCameraAlpha);
    }
    // The loop left the device on the second eye.
    if (stereo)
        device->SetStereoEyeIndex(previousEye);
    RenderTextureSetActive(previous, 0, 0, 0, 0);
}

// The registration also carries the functions that create and destroy the video manager, which
// AddToManager and RemoveFromManager look up.
ORVIX_IMPLEMENT_CLASS_WITH(VideoPlayer, &CreateVideoManager, nullptr, &DestroyVideoManager, false)
ORVIX_REGISTER_OBJECT_TRANSFER(VideoPlayer)
