#pragma once
// Owner of every kit sound the audio subsystem makes. Clips ask it for a `SoundHandle`; equal requests
// share one loaded instance, sounds opened without blocking are followed frame by frame, playback asked
// for before a sound is ready waits on the instance, and sounds are destroyed only by the per-frame update
// (never when their last handle goes), once the kit has finished opening them.
#include <cstdint>

#include "Modules/Audio/SoundChannel.h"
#include "Modules/Audio/SoundHandle.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Files/StreamedResource.h"

class SampleClip;

class alignas(16) SoundHandle::Instance
{
public:
    explicit Instance(FMOD_MODE mode, SampleClip* clip);
    ~Instance();

    LoadState GetLoadState() const { return m_LoadState; }
    // The owning clip, null once it is gone.
    SampleClip* GetClip() const { return m_Clip.Get(); }
    // The clip's identifier as log context; 0 once it is gone.
    int32_t GetClipInstanceID() const;
    SoundChannel CreateChannel(SoundHandle& handle, bool paused);
    void UpdateLoadState();
    void ReleaseIfNotReferenced();
    // Stops every channel, empties every handle to this instance and queues it for destruction.
    void Dispose();
    int32_t GetReferenceCount() const { return m_Weak ? m_Weak->GetRefCount() : 0; }

    AudioListNode<Instance> m_ManagerLink;
    SoundUserDataGeneric<Instance> m_UserData;
    int32_t m_SubsoundIndex = -1;
    AudioList<SoundChannelInstance> m_Channels;
    FMOD::Sound* m_FSB = nullptr;
    FMOD::Sound* m_Sound = nullptr;
    LoadState m_LoadState = kLoadNone;
    FMOD_MODE m_Mode = 0;
    WeakPtr<SampleClip> m_Clip; // holds the clip's block, so it may outlive the clip
    uint32_t m_Flags = 0; // bit 0: one channel at a time (streams)
    StreamedResource m_Resource;
    AudioList<SoundChannelInstance> m_PendingChannels;
    Instance* m_ClonePrevious = this;
    Instance* m_CloneNext = this;
    bool m_Disposed = false;
    SharedData* m_Weak = nullptr;

private:
    void LeaveCloneRing();
    void ClearWeak();
};

enum : uint32_t
{
    kSoundHandleSingleChannel = 1u << 0,
};

class SoundManager
{
public:
    SoundManager();
    ~SoundManager();

    SoundHandle GetHandle(const StreamedResource& resource, int32_t subsoundIndex, FMOD_MODE mode, uint32_t flags, SampleClip* clip, bool forceNew);
    FMOD_RESULT CreateSoundInternal(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, SoundHandle& handle, uint32_t flags, SampleClip* clip);
    SoundHandle GetHandleFromFMODSound(SoundHandle::Instance* instance, uint32_t flags, SampleClip* clip);
    SoundHandle IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource, uint32_t flags, int32_t subsoundIndex,
        SoundHandle::LoadState state);
    void DisposeSound(SoundHandle::Instance* instance);

    void Update();
    void UpdateChannels();
    void FlushDisposedSounds();
    void UnloadClip(SampleClip* clip);
    void RegisterModifiedClip(SampleClip* clip);
    void OnExitPlayMode();
    static void OnExitPlayModeStatic();

    // Allocates an instance and creates its kit sound; on failure the output is null and the kit's result
    // comes back.
    FMOD_RESULT CreateSoundInstance(SoundHandle::Instance** output, const char* nameOrData, FMOD_MODE mode, SampleClip* clip, uint32_t length,
        uint32_t fileOffset, FMOD_CREATESOUNDEXINFO* info);

    void LinkChannel(SoundChannelInstance& channel) { m_AllChannels.PushBack(channel.m_ManagerLink); }

    // The counters the last update wrote.
    uint32_t GetLoadingCount() const { return m_LoadingCount; }
    uint32_t GetLoadedCount() const { return m_LoadedCount; }
    uint32_t GetDisposedVisited() const { return m_DisposedVisited; }
    uint32_t GetDisposedLeft() const { return m_DisposedLeft; }
    size_t GetChannelCount() const { return m_AllChannels.Size(); }

private:
    friend class SoundHandle::Instance;
    void StartPendingChannels(SoundHandle::Instance& instance);
    // One round of waiting for the kit: the update, then the kit's; false once the limit is spent.
    bool WaitRound(uint32_t& round, double pause);

    AudioList<SoundChannelInstance> m_AllChannels;
    AudioList<SoundHandle::Instance> m_LoadingSounds;
    AudioList<SoundHandle::Instance> m_LoadedSounds;
    AudioList<SoundHandle::Instance> m_DisposedSounds;
    uint32_t m_LoadingCount = 0;
    uint32_t m_LoadedCount = 0;
    uint32_t m_DisposedVisited = 0;
    uint32_t m_DisposedLeft = 0;
    AudioList<SampleClip> m_ModifiedClips;
};

// The audio manager's sound manager; null while the kit is not running.
SoundManager* GetSoundManager();
