/*
 * Opens kit sounds, hands out counted handles to them, starts channels on them and destroys them
 * once they have settled. An instance is created with its kit sound, joins the loading or the
 * loaded list on the main thread, and `Update` moves it on from there as the kit reports progress.
 * Disposal only queues: the instance is deleted by `Update` after its open has succeeded or
 * failed, so list walks and channel callbacks can request it at any point. Handles share a weak
 * block with the instance, which holds one reference itself, so a count of one means that nobody
 * else uses the sound. The lists are unguarded, which is why nearly every entry point checks for
 * the main thread first.
 */
#include "Modules/Audio/SoundManager.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"

#include <cstring>

#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/ClassTypes.h"

// Failed kit calls name the sound manager's own source path.
#define SOUND_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/sound/SoundManager", __LINE__, text)

namespace
{
const char* const kInstanceTypeText = "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundHandle::Instance]";

// A kit that never finishes opening a sound would hold a flush or a shutdown forever: after this many
// rounds of 10 ms the waiting ends and the sounds still open are named.
const uint32_t kMaxWaitRounds = 500;

// Computed on first use and kept, since each new instance stores the same value in its user data
// tag.
uint32_t InstanceTypeHash()
{
    static const uint32_t hash = SoundUserDataHash(kInstanceTypeText);
    return hash;
}

void DropShared(SoundHandle::SharedData* shared)
{
    if (shared)
        shared->Release();
}

// Null means there is no sub-sound to play: the sound holds none, or the kit refuses the index.
// Both callers then play the sound itself.
FMOD::Sound* SelectSubSound(FMOD::Sound* sound, int32_t index)
{
    int numSubSounds = 0;
    SOUND_CHECK(sound->getNumSubSounds(&numSubSounds), "sound->getNumSubSounds(&numSubSounds)");
    FMOD::Sound* subSound = nullptr;
    if (numSubSounds > 0 && sound->getSubSound(index, &subSound) == FMOD_OK)
        return subSound;
    return nullptr;
}

void ApplyClipLoopPoints(SampleClip* clip, FMOD::Sound* sound)
{
    // Only clips of format 7 get explicit loop points; for other formats, and for a sound without
    // a clip, the kit's own stay in place.
    if (!clip || clip->GetCompressionFormat() != 7)
        return;
    // The format's decoder primes 2112 frames before the first one heard.
    const unsigned int end = static_cast<unsigned int>(clip->GetLength() * static_cast<float>(clip->GetFrequency()) + 2112.0f);
    // The whole window is shifted by the priming frames: a clip of 2 s at 44100 Hz loops from 2112
    // to 88200 + 2112 = 90312, so the loop never returns into the silent lead-in.
    sound->setLoopPoints(2112, FMOD_TIMEUNIT_PCM, end, FMOD_TIMEUNIT_PCM);
}

// Starts a ready sound paused on a free kit channel; the three refusals are reported as the caller's clip.
FMOD::Channel* StartKitChannel(FMOD::Sound* sound, int32_t clipID)
{
    AudioManager* manager = GetAudioManagerPtr();
    FMOD::System* system = manager ? manager->GetFMODSystem() : nullptr;
    if (!system)
        return nullptr;
    FMOD::Channel* channel = nullptr;
    // The `true` starts the channel paused, which leaves time to attach the channel object and
    // apply its buffered parameters before anything is heard.
    const FMOD_RESULT result = system->playSound(FMOD_CHANNEL_FREE, sound, true, &channel);
    if (result == FMOD_OK)
        return channel;
    if (result == FMOD_ERR_CHANNEL_ALLOC)
        WarningStringObject("Ran out of virtual channels. Sound will not be played.", clipID);
    else if (result == FMOD_ERR_NOTREADY)
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, clipID, "Streaming system overload -- deferring playback. FMOD Error: %s",
            FMOD_ErrorString(result));
    else
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, clipID, "Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result));
    return nullptr;
}
} // namespace

uint32_t SoundUserDataHash(const char* typeText)
{
    // Bitwise, reflected CRC-32: the register starts as all ones and is inverted at the end. `0u -
    // (crc & 1u)` is a mask, all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in without a branch. The text "123456789" gives 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (; *typeText; ++typeText)
    {
        crc ^= static_cast<uint8_t>(*typeText);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Returns true or does not return at all, so callers can ignore the result.
bool AudioCheckMainThread(const char* signature)
{
    if (GetMainThreadId() == ThreadId() || CurrentThreadIsMainThread())
        return true;
    ErrorStringFormat("Function %s may only be called from main thread!", signature);
    // Sounds and channels are unguarded main-thread state: going on would race the main thread.
    __builtin_trap();
}

// Null while there is no audio manager, as can happen during startup or shutdown; callers have to
// test for it.
SoundManager* GetSoundManager()
{
    AudioCheckMainThread("SoundManager *GetSoundManager()");
    AudioManager* manager = GetAudioManagerPtr();
    return manager ? manager->GetSoundManager() : nullptr;
}

// ---- Handles. ----

SoundHandle::SoundHandle(const SoundHandle& other) : m_Shared(other.m_Shared)
{
    if (m_Shared)
        m_Shared->AddRef();
}

SoundHandle& SoundHandle::operator=(const SoundHandle& other)
{
    AudioCheckMainThread("void SoundHandle::operator=(const SoundHandle &)");
    if (other.m_Shared)
        other.m_Shared->AddRef();
    Drop();
    m_Shared = other.m_Shared;
    return *this;
}

SoundHandle::~SoundHandle()
{
    // Only a handle that refers to something needs the main thread. An empty one may be destroyed
    // on any thread.
    if (m_Shared)
        AudioCheckMainThread("SoundHandle::~SoundHandle()");
    Drop();
}

void SoundHandle::Release()
{
    AudioCheckMainThread("void SoundHandle::Release()");
    Drop();
}

// The instance keeps a reference of its own, so the block outlives every handle while the instance lives.
void SoundHandle::Drop()
{
    // The member is cleared before the reference goes, so anything that reaches this handle again
    // during the release sees it empty. The instance is also read beforehand, because the release
    // may free the block. With one handle left the count is 2; dropping it leaves 1, and
    // `ReleaseIfNotReferenced` then queues the instance.
    SharedData* shared = m_Shared;
    m_Shared = nullptr;
    if (!shared)
        return;
    Instance* instance = shared->Get();
    DropShared(shared);
    // Null once `ClearWeak` has run; then only the block's own count is left to settle.
    if (instance)
        instance->ReleaseIfNotReferenced();
}

SoundHandle::LoadState SoundHandle::GetLoadState() const
{
    AudioCheckMainThread("SoundHandle::LoadState SoundHandleAPI::GetLoadState() const");
    const Instance* instance = Get();
    return instance ? instance->m_LoadState : kLoadNone;
}

FMOD::Sound* SoundHandle::GetSound() const
{
    // A non-null result does not mean ready: a sub-sound is already set in `kLoadingSubSound`, one
    // step before `kLoaded`.
    const Instance* instance = Get();
    return instance ? instance->m_Sound : nullptr;
}

SoundChannel SoundHandle::CreateChannel(bool paused)
{
    AudioCheckMainThread("SoundChannel SoundHandle::CreateChannel(bool)");
    Instance* instance = Get();
    if (!instance || instance->m_LoadState == kLoadFailed)
        return SoundChannel();
    // The handle itself is passed along because the instance may point it at a clone.
    return instance->CreateChannel(*this, paused);
}

// ---- Instances. ----

SoundHandle::Instance::Instance(FMOD_MODE mode, SampleClip* clip)
    : m_UserData{InstanceTypeHash(), this, kInstanceTypeText}, m_LoadState((mode & FMOD_NONBLOCKING) ? kLoadingContainer : kLoadingSubSound),
      m_Mode(mode), m_Clip(clip ? clip->GetWeakSharedData() : nullptr)
{
    // The constructor links into no list and needs no manager, so it can run off the main thread.
    // The load state it sets is provisional: `IntegrateFMODSound` overwrites it when the manager
    // takes the instance.
    m_ManagerLink.owner = this;
    m_Weak = OrvixNew<SharedData>(kMemAudio, kMemAudio, this);
}

// Channels go first, while the kit sound they play still exists, then the handles are made to read
// as empty, and only then is the kit sound released. A channel that ends here may drop the last
// outside handle and ask for disposal again; the `m_Disposed` flag turns that request into
// nothing.
SoundHandle::Instance::~Instance()
{
    // A sound that never joined the manager (a failed or untaken load-thread creation) is its creator's
    // alone and may go on the thread that made it.
    if (m_Disposed || m_ManagerLink.IsLinked())
        AudioCheckMainThread("SoundHandle::Instance::~Instance()");
    // Each stop ends in the kit's end callback, which destroys the channel object and so unlinks it. One
    // that stays linked was not ended by the kit: it is detached and destroyed here instead.
    while (SoundChannelInstance* channel = m_Channels.Front())
    {
        channel->Stop();
        // After `Stop` the channel object may be gone, so the pointer is only compared with the
        // list's front and not followed until it is known to be still linked.
        if (m_Channels.Front() == channel)
        {
            ErrorStringFormat("A channel of sound '%s' did not end when stopped; it is dropped.", m_Resource.m_Source.c_str());
            // The kit channel must lose its pointer to the object before the object is deleted, or
            // a later callback would follow it into freed memory.
            if (FMOD::Channel* kit = channel->GetFMODChannel())
                kit->setUserData(nullptr);
            channel->SetFMODChannel(nullptr);
            OrvixDelete(channel, kMemAudio);
        }
    }
    m_PendingChannels.Clear();
    ClearWeak();
    LeaveCloneRing();
    // A sub-sound belongs to its container, so when `m_FSB` is set only the container is released.
    // When the container plays itself, its pointer has been moved to `m_Sound` and `m_FSB` is
    // null, so either way there is exactly one release.
    if (m_FSB)
        SOUND_CHECK(m_FSB->release(), "m_FSB->release()");
    else if (m_Sound)
        SOUND_CHECK(m_Sound->release(), "m_Sound->release()");
    m_ManagerLink.Unlink();
}

int32_t SoundHandle::Instance::GetClipInstanceID() const
{
    const SampleClip* clip = GetClip();
    // Zero when the clip was never given or has since gone; the weak reference lets a clip die
    // before its sound.
    return clip ? clip->GetInstanceID() : 0;
}

void SoundHandle::Instance::ClearWeak()
{
    // Runs twice for an instance that went through `Dispose`, the second time from the destructor,
    // so it has to accept a block already given up.
    if (!m_Weak)
        return;
    m_Weak->ClearTarget();
    DropShared(m_Weak);
    m_Weak = nullptr;
}

void SoundHandle::Instance::LeaveCloneRing()
{
    // Closes the ring around this instance: in A, B, C, removing B links A to C, and B ends up
    // pointing at itself. For an instance alone in its ring the writes change nothing, so the call
    // can be repeated.
    m_ClonePrevious->m_CloneNext = m_CloneNext;
    m_CloneNext->m_ClonePrevious = m_ClonePrevious;
    m_ClonePrevious = m_CloneNext = this;
}

// Advances by at most one state per call. A container with sub-sounds needs two successful polls:
// the first selects the sub-sound and enters `kLoadingSubSound`, the second finds that sub-sound
// ready and enters `kLoaded`. In the loaded and failed states nothing is watched and the call does
// nothing.
void SoundHandle::Instance::UpdateLoadState()
{
    AudioCheckMainThread("void SoundHandle::Instance::UpdateLoadState()");
    FMOD::Sound* watched = m_LoadState == kLoadingContainer ? m_FSB : m_LoadState == kLoadingSubSound ? m_Sound : nullptr;
    if (!watched)
        return;
    FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
    if (watched->getOpenState(&state, nullptr, nullptr, nullptr) != FMOD_OK)
        return;
    if (state == FMOD_OPENSTATE_ERROR)
    {
        m_LoadState = kLoadFailed;
        return;
    }
    if (state != FMOD_OPENSTATE_READY)
        return;
    if (m_LoadState == kLoadingContainer)
    {
        m_Sound = SelectSubSound(m_FSB, m_SubsoundIndex);
        if (m_Sound)
            m_LoadState = kLoadingSubSound;
        else
        {
            // The container is what plays. It can go straight to `kLoaded` without a tag being set
            // here, because it received the instance's user data when it was created.
            m_Sound = m_FSB;
            m_FSB = nullptr;
            m_LoadState = kLoaded;
        }
        return;
    }
    // A sub-sound is a kit object of its own and does not get the tag given to its container at
    // creation, so it is set once the sub-sound is ready.
    SOUND_CHECK(m_Sound->setUserData(&m_UserData), "m_Sound->setUserData(&m_UserData)");
    m_LoadState = kLoaded;
}

void SoundHandle::Instance::ReleaseIfNotReferenced()
{
    AudioCheckMainThread("void SoundHandle::Instance::ReleaseIfNotReferenced()");
    // The one remaining reference is the instance's own. A sound still opening is left alone even
    // when no handle refers to it.
    if (GetReferenceCount() == 1 && (m_LoadState == kLoaded || m_LoadState == kLoadFailed))
        if (SoundManager* manager = GetSoundManager())
            manager->DisposeSound(this);
}

void SoundHandle::Instance::Dispose()
{
    AudioCheckMainThread("void SoundHandle::Instance::Dispose()");
    // Channels that end drop their handles; this one keeps the instance from being queued midway.
    SoundHandle keep;
    if (m_Weak)
    {
        m_Weak->AddRef();
        keep.m_Shared = m_Weak;
    }
    // Each stop can destroy the visited channel; the walk has saved the next node before that.
    m_Channels.ForEach([](SoundChannelInstance& channel) { channel.Stop(); });
    // With the target cleared, `keep` finds no instance when it goes out of scope and only drops
    // its reference to the block. Clearing earlier would leave the channels' handles empty while
    // they are being stopped.
    ClearWeak();
    LeaveCloneRing();
    if (SoundManager* manager = GetSoundManager())
        manager->DisposeSound(this);
}

// Ends in one of three ways: a channel already attached to the kit, a channel object waiting in
// the pending list, or an empty channel. The loop repeats only after a clone that loaded at once;
// the clone has no channels yet, so the second pass leaves the loop and plays it like any other
// sound.
SoundChannel SoundHandle::Instance::CreateChannel(SoundHandle& handle, bool paused)
{
    AudioCheckMainThread("SoundChannel SoundHandle::Instance::CreateChannel(SoundHandle &, bool)");
    SoundManager* manager = GetSoundManager();
    Instance* instance = this;
    for (;;)
    {
        if (instance->m_LoadState == kLoadFailed || !manager)
            return SoundChannel();
        if (instance->m_Disposed)
        {
            ErrorStringFormat("Error: Trying to play disposed sound!\n");
            return SoundChannel();
        }
        if ((instance->m_Flags & kSoundHandleSingleChannel) && !instance->m_Channels.Empty())
        {
            // A stream has one read position: a second play gets a stream of its own.
            SoundHandle clone =
                manager->GetHandle(instance->m_Resource, instance->m_SubsoundIndex, instance->m_Mode, instance->m_Flags, instance->GetClip(), true);
            Instance* cloned = clone.Get();
            if (!cloned)
                return SoundChannel();
            // The clone is placed directly after the instance it was made from: cloning A in the
            // ring A, B gives A, A', B. The four links are set in this order because the third
            // reads A's old next link and the fourth overwrites it.
            cloned->LeaveCloneRing();
            cloned->m_ClonePrevious = instance;
            cloned->m_CloneNext = instance->m_CloneNext;
            instance->m_CloneNext->m_ClonePrevious = cloned;
            instance->m_CloneNext = cloned;
            if (cloned->m_LoadState == kLoadFailed)
            {
                manager->DisposeSound(cloned);
                return SoundChannel();
            }
            handle = clone;
            instance = cloned;
            if (cloned->m_LoadState == kLoaded)
                continue;
            SoundChannel channel = SoundChannel::Create(handle, paused);
            // A waiting channel is in both lists. The pending list is where `StartPendingChannels`
            // finds it; `m_Channels` makes it count as a use of a single-channel sound and lets
            // disposal stop it before it has ever played.
            cloned->m_PendingChannels.PushBack(channel->m_PendingLink);
            cloned->m_Channels.PushBack(channel->m_InstanceLink);
            return channel;
        }
        break;
    }
    SoundChannel channel = SoundChannel::Create(handle, paused);
    if (instance->m_LoadState == kLoaded)
    {
        FMOD::Channel* kit = nullptr;
        AudioManager* audio = GetAudioManagerPtr();
        FMOD::System* system = audio ? audio->GetFMODSystem() : nullptr;
        // Without a kit system the result is set to an error, so this case takes the same
        // reporting and cleanup path as a refused play.
        const FMOD_RESULT result = system ? system->playSound(FMOD_CHANNEL_FREE, instance->m_Sound, true, &kit) : FMOD_ERR_UNSUPPORTED;
        if (result == FMOD_OK)
        {
            channel->SetFMODChannel(kit);
            instance->m_Channels.PushBack(channel->m_InstanceLink);
            return channel;
        }
        if (result == FMOD_ERR_NOTREADY)
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, instance->GetClipInstanceID(),
                "Streaming system overload -- deferring playback. FMOD Error: %s", FMOD_ErrorString(result));
            instance->m_PendingChannels.PushBack(channel->m_PendingLink);
            instance->m_Channels.PushBack(channel->m_InstanceLink);
            return channel;
        }
        if (result == FMOD_ERR_CHANNEL_ALLOC)
            WarningStringObject("Ran out of virtual channels. Sound will not be played.", instance->GetClipInstanceID());
        else
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, instance->GetClipInstanceID(), "Sound could not be played. FMOD Error: %s",
                FMOD_ErrorString(result));
        // The object has no kit channel, so stopping it destroys it at once; only an empty channel
        // may be returned afterwards.
        channel->Stop();
        return SoundChannel();
    }
    // Still opening: the update starts it once the sound is ready.
    instance->m_PendingChannels.PushBack(channel->m_PendingLink);
    instance->m_Channels.PushBack(channel->m_InstanceLink);
    return channel;
}

// ---- Manager. ----

SoundManager::SoundManager()
{
    AudioCheckMainThread("SoundManager::SoundManager()");
    // Registered as a static function, so the destructor must unregister that same function.
    GetEngineCallbacks().exitPlayMode.Register(&SoundManager::OnExitPlayModeStatic);
}

SoundManager::~SoundManager()
{
    // Sounds get a bounded chance to finish opening, then the loaded ones are queued and flushed,
    // whether or not handles still refer to them. Such handles read as empty afterwards.
    AudioCheckMainThread("SoundManager::~SoundManager()");
    GetEngineCallbacks().exitPlayMode.Unregister(&SoundManager::OnExitPlayModeStatic);
    uint32_t round = 0;
    while (!m_LoadingSounds.Empty() && WaitRound(round, 0.0))
    {
    }
    m_LoadedSounds.ForEach([this](SoundHandle::Instance& instance) { DisposeSound(&instance); });
    FlushDisposedSounds();
    // A sound still opening after the bounded wait is let go rather than released: the kit's release would
    // wait for the same stuck open. Its handles read as empty from here on.
    auto abandon = [](SoundHandle::Instance& instance) {
        if (instance.m_Weak)
            instance.m_Weak->ClearTarget();
        instance.m_ManagerLink.Unlink();
    };
    m_LoadingSounds.ForEach(abandon);
    m_DisposedSounds.ForEach(abandon);
    m_AllChannels.Clear();
    m_ModifiedClips.Clear();
}

// One round of waiting: the manager and the kit are updated, because a sound's state only moves on
// when it is polled. The caller keeps `round`, starting at 0, so calls 1 to 500 do work and call
// 501 gives up. With a pause of 0.01 s that is at most about 5 s of sleeping, and the sleep is
// skipped once no disposed sound remains.
bool SoundManager::WaitRound(uint32_t& round, double pause)
{
    if (round++ >= kMaxWaitRounds)
    {
        auto name = [](SoundHandle::Instance& instance) {
            ErrorStringFormat("Sound '%s' is still opening after %u rounds of waiting; it is given up.", instance.m_Resource.m_Source.c_str(), kMaxWaitRounds);
        };
        m_LoadingSounds.ForEach(name);
        m_DisposedSounds.ForEach(name);
        return false;
    }
    Update();
    if (AudioManager* audio = GetAudioManagerPtr(); audio && audio->GetFMODSystem())
        audio->GetFMODSystem()->update();
    if (pause > 0.0 && !m_DisposedSounds.Empty())
        ThreadSleep(pause);
    return true;
}

// Shares a loaded sound when resource, sub-sound, and mode agree, and otherwise opens a new one.
// Neither the clip nor the flags take part in the match, so a shared instance keeps those it was
// opened with. Sounds still loading are not searched, so two early requests get two instances. The
// result is empty when the kit cannot create the sound.
SoundHandle SoundManager::GetHandle(const StreamedResource& resource, int32_t subsoundIndex, FMOD_MODE mode, uint32_t flags, SampleClip* clip, bool forceNew)
{
    AudioCheckMainThread("SoundHandle SoundManager::GetHandle(const StreamedResource &, int, FMOD_MODE, UInt32, SampleClip *, bool)");
    if (!forceNew)
    {
        for (AudioListNode<SoundHandle::Instance>* node = m_LoadedSounds.root.next; node != &m_LoadedSounds.root; node = node->next)
        {
            SoundHandle::Instance& instance = *node->owner;
            // A single-channel sound is never shared through this search, and one whose weak block
            // is gone is on its way out.
            if (instance.m_Resource == resource && instance.m_SubsoundIndex == subsoundIndex && instance.m_Mode == mode &&
                !(instance.m_Flags & kSoundHandleSingleChannel) && instance.m_Weak)
            {
                instance.m_Weak->AddRef();
                return SoundHandle(instance.m_Weak);
            }
        }
    }
    SoundHandle::Instance* instance = nullptr;
    // Size and offset are narrowed to the 32 bits the kit's structure holds, so both must fit.
    if (CreateSoundInstance(&instance, resource.m_Source.c_str(), mode, clip, static_cast<uint32_t>(resource.m_Size),
            static_cast<uint32_t>(resource.m_Offset), nullptr) != FMOD_OK)
        return SoundHandle();
    return IntegrateFMODSound(instance, resource, flags, subsoundIndex, SoundHandle::kLoadingContainer);
}

// Makes the instance and its kit sound without touching the manager's lists and without a thread
// check, so a loading thread can call it. On success the caller owns the instance until the
// manager takes it over; on failure `*output` is null and nothing remains. The sound always goes
// into `m_FSB` first, container or not; a later step sorts out what plays.
FMOD_RESULT SoundManager::CreateSoundInstance(SoundHandle::Instance** output, const char* nameOrData, FMOD_MODE mode, SampleClip* clip, uint32_t length,
    uint32_t fileOffset, FMOD_CREATESOUNDEXINFO* info)
{
    if (!output)
        return FMOD_ERR_INVALID_PARAM;
    FMOD_CREATESOUNDEXINFO own;
    const bool builtHere = info == nullptr;
    if (builtHere)
    {
        std::memset(&own, 0, sizeof own);
        own.cbsize = sizeof own;
        own.length = length;
        own.fileoffset = fileOffset;
        if (!(mode & FMOD_NONBLOCKING))
            own.suggestedsoundtype = FMOD_SOUND_TYPE_FSB;
        info = &own;
    }
    // The instance has to exist before the kit sound, because the creation info carries the
    // address of its tag and the kit may use it while still opening.
    SoundHandle::Instance* instance = OrvixNew<SoundHandle::Instance>(kMemAudio, mode, clip);
    info->userdata = &instance->m_UserData;
    AudioManager* audio = GetAudioManagerPtr();
    FMOD::System* system = audio ? audio->GetFMODSystem() : nullptr;
    FMOD::Sound* sound = nullptr;
    FMOD_RESULT result = system ? system->createSound(nameOrData, mode, info, &sound) : FMOD_ERR_UNSUPPORTED;
    if (result == FMOD_ERR_FORMAT && system)
    {
        // Without a sample bank the suggestion is wrong: the second try finds the format from the bytes.
        if (builtHere)
            own.suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
        result = system->createSound(nameOrData, mode, info, &sound);
    }
    if (result != FMOD_OK)
    {
        // For an in-memory sound the argument is raw data, not text, so it must not be printed as
        // a name.
        ErrorStringFormat("Error: Cannot create FMOD::Sound instance for resource %s, (%s)",
            (mode & FMOD_OPENMEMORY) ? "(memory)" : (!nameOrData || (info && info->useropen)) ? "(user)" : nameOrData,
            FMOD_ErrorString(result));
        // The instance is in no list and not marked disposed, so its destructor runs without the
        // main-thread check.
        OrvixDelete(instance, kMemAudio);
        *output = nullptr;
        return result;
    }
    instance->m_FSB = sound;
    instance->m_Sound = nullptr;
    *output = instance;
    return FMOD_OK;
}

// Brings an instance under the manager and returns the first handle to it. The list it joins has
// to match its state, because `Update` polls only the loading and disposed lists.
SoundHandle SoundManager::IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource, uint32_t flags, int32_t subsoundIndex,
    SoundHandle::LoadState state)
{
    AudioCheckMainThread("SoundHandle SoundManager::IntegrateFMODSound(SoundHandle::Instance *, const StreamedResource &, UInt32, int, SoundHandle::LoadState)");
    // A blocking open is already complete here, so the sub-sound is chosen at once and the
    // instance skips polling altogether.
    if (state == SoundHandle::kLoadingContainer && !(instance->m_Mode & FMOD_NONBLOCKING))
    {
        instance->m_Sound = instance->m_FSB ? SelectSubSound(instance->m_FSB, subsoundIndex) : nullptr;
        if (!instance->m_Sound)
        {
            instance->m_Sound = instance->m_FSB;
            instance->m_FSB = nullptr;
        }
        state = SoundHandle::kLoaded;
    }
    instance->m_Flags = flags;
    instance->m_SubsoundIndex = subsoundIndex;
    instance->m_LoadState = state;
    instance->m_Resource = resource;
    if (instance->m_Sound)
        SOUND_CHECK(instance->m_Sound->setUserData(&instance->m_UserData), "instance->m_Sound->setUserData(&instance->m_UserData)");
    if (state == SoundHandle::kLoaded)
        m_LoadedSounds.PushBack(instance->m_ManagerLink);
    else
        m_LoadingSounds.PushBack(instance->m_ManagerLink);
    if (FMOD::Sound* sound = instance->m_FSB ? instance->m_FSB : instance->m_Sound)
        ApplyClipLoopPoints(instance->GetClip(), sound);
    // The private constructor takes over a reference without adding one, so it is added here: the
    // count goes from 1, the instance's own, to 2.
    instance->m_Weak->AddRef();
    return SoundHandle(instance->m_Weak);
}

FMOD_RESULT SoundManager::CreateSoundInternal(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* info, SoundHandle& handle, uint32_t flags,
    SampleClip* clip)
{
    AudioCheckMainThread("FMOD_RESULT SoundManager::CreateSoundInternal(const char *, FMOD_MODE, FMOD_CREATESOUNDEXINFO *, SoundHandle &, UInt32, SampleClip *)");
    SoundHandle::Instance* instance = nullptr;
    const FMOD_RESULT result = CreateSoundInstance(&instance, nameOrData, mode, clip, 0, 0, info);
    if (result != FMOD_OK)
    {
        handle.Release();
        return result;
    }
    // The created sound plays itself. With `m_FSB` empty and the state given as `kLoaded`, the
    // integration step looks for no sub-sound.
    instance->m_Sound = instance->m_FSB;
    instance->m_FSB = nullptr;
    handle = IntegrateFMODSound(instance, StreamedResource(), flags, -1, SoundHandle::kLoaded);
    return FMOD_OK;
}

SoundHandle SoundManager::GetHandleFromFMODSound(SoundHandle::Instance* instance, uint32_t flags, SampleClip*)
{
    AudioCheckMainThread("SoundHandle SoundManager::GetHandleFromFMODSound(SoundHandle::Instance *, UInt32, SampleClip *)");
    FMOD::Sound* sound = instance ? (instance->m_FSB ? instance->m_FSB : instance->m_Sound) : nullptr;
    if (!sound)
        return SoundHandle();
    // If the sound was already taken over and has loaded, the caller gets another handle to it
    // instead of a second integration.
    for (AudioListNode<SoundHandle::Instance>* node = m_LoadedSounds.root.next; node != &m_LoadedSounds.root; node = node->next)
    {
        SoundHandle::Instance& loaded = *node->owner;
        if (loaded.m_LoadState == SoundHandle::kLoaded && loaded.m_Sound == sound && loaded.m_Weak)
        {
            loaded.m_Weak->AddRef();
            return SoundHandle(loaded.m_Weak);
        }
    }
    // The sound is put back in the container slot so that integration can treat it like a fresh
    // open, whichever slot it came from.
    instance->m_FSB = sound;
    instance->m_Sound = nullptr;
    return IntegrateFMODSound(instance, StreamedResource(), flags, -1, SoundHandle::kLoadingContainer);
}

void SoundManager::DisposeSound(SoundHandle::Instance* instance)
{
    AudioCheckMainThread("void SoundManager::DisposeSound(SoundHandle::Instance *)");
    // An instance can be asked to go several times, for example by its last handle and again while
    // its channels end. Only the first request may move it.
    if (instance->m_Disposed)
        return;
    // Inserting a node unlinks it first, so this also takes the instance out of the loading or
    // loaded list. Nothing is deleted here, which is why it may be called while those lists are
    // being walked.
    m_DisposedSounds.PushBack(instance->m_ManagerLink);
    instance->m_Disposed = true;
}

void SoundManager::UpdateChannels()
{
    AudioCheckMainThread("void SoundManager::UpdateChannels()");
    m_AllChannels.ForEach([](SoundChannelInstance& channel) { channel.Update(); });
}

void SoundManager::StartPendingChannels(SoundHandle::Instance& instance)
{
    instance.m_PendingChannels.ForEach([&instance](SoundChannelInstance& channel) {
        // A channel the kit refuses stays linked in the pending list and keeps its buffered
        // parameters.
        if (FMOD::Channel* kit = StartKitChannel(instance.m_Sound, instance.GetClipInstanceID()))
        {
            // Unlinked before attaching, so the channel no longer reports itself as pending while
            // its buffered parameters are handed over.
            channel.m_PendingLink.Unlink();
            channel.SetFMODChannel(kit);
        }
    });
}

// The disposed list is walked after the loading list, so a sound whose open has just failed is
// queued and deleted within the same call.
void SoundManager::Update()
{
    AudioCheckMainThread("void SoundManager::Update()");
    UpdateChannels();
    uint32_t loading = 0;
    m_LoadingSounds.ForEach([this, &loading](SoundHandle::Instance& instance) {
        ++loading;
        instance.UpdateLoadState();
        if (instance.m_LoadState == SoundHandle::kLoaded)
        {
            StartPendingChannels(instance);
            m_LoadedSounds.PushBack(instance.m_ManagerLink);
        }
        else if (instance.m_LoadState == SoundHandle::kLoadFailed)
            DisposeSound(&instance);
    });
    uint32_t visited = 0;
    uint32_t left = 0;
    m_DisposedSounds.ForEach([&visited, &left](SoundHandle::Instance& instance) {
        ++visited;
        // Only a settled sound is deleted, since releasing one that is still opening would block
        // on the open. The others are polled after this test, so a sound that settles now is
        // deleted by the next call.
        if (instance.m_LoadState == SoundHandle::kLoaded || instance.m_LoadState == SoundHandle::kLoadFailed)
            OrvixDelete(&instance, kMemAudio);
        else
        {
            instance.UpdateLoadState();
            ++left;
        }
    });
    // The counts describe this pass: a sound that finished loading during it is in both
    // `m_LoadingCount` and `m_LoadedCount`, and `m_DisposedVisited` includes the instances just
    // deleted.
    m_LoadingCount = loading;
    m_LoadedCount = static_cast<uint32_t>(m_LoadedSounds.Size());
    m_DisposedVisited = visited;
    m_DisposedLeft = left;
}

void SoundManager::FlushDisposedSounds()
{
    AudioCheckMainThread("void SoundManager::FlushDisposedSounds()");
    uint32_t round = 0;
    // Blocks the main thread until the queue is empty or the rounds run out. Each round is a full
    // `Update`, so channels and sounds unrelated to the disposed ones move on as well.
    while (!m_DisposedSounds.Empty() && WaitRound(round, 0.01))
    {
    }
}

void SoundManager::UnloadClip(SampleClip* clip)
{
    AudioCheckMainThread("void SoundManager::UnloadClip(SampleClip *)");
    const StreamedResource* resource = clip ? &clip->GetLoadedResource() : nullptr;
    auto dispose = [clip, resource](SoundHandle::Instance& instance) {
        SampleClip* owner = instance.GetClip();
        // A sound belongs to the clip if it was opened for it, or if it has no living clip but
        // reads the same resource. A sound opened from that resource for another living clip is
        // kept.
        if (owner == clip || (owner == nullptr && resource && instance.m_Resource == *resource))
            instance.Dispose();
    };
    m_LoadingSounds.ForEach(dispose);
    m_LoadedSounds.ForEach(dispose);
    // A sound the kit never finishes stays queued (named by the flush); it holds its clip's weak block,
    // so it outlives the clip safely.
    FlushDisposedSounds();
    // Once unloaded, the clip must not be visited again when play mode ends.
    if (clip)
        clip->GetModifiedLink().Unlink();
}

void SoundManager::RegisterModifiedClip(SampleClip* clip)
{
    AudioCheckMainThread("void SoundManager::RegisterModifiedClip(SampleClip *)");
    if (!clip)
        return;
    // Registering a clip twice leaves it in the list once, moved to the end, because insertion
    // unlinks the node first.
    m_ModifiedClips.PushBack(clip->GetModifiedLink());
}

void SoundManager::OnExitPlayMode()
{
    AudioCheckMainThread("void SoundManager::OnExitPlayMode()");
    // Each clip leaves the list as it is reloaded or unloaded; the walk has saved the next one by then.
    m_ModifiedClips.ForEach([](SampleClip& clip) {
        if (clip.GetPreloadAudioData())
            clip.ReloadAudioData();
        else
            clip.UnloadAudioData();
    });
}

void SoundManager::OnExitPlayModeStatic()
{
    AudioCheckMainThread("static void SoundManager::OnExitPlayModeStatic()");
    // The callback carries no object, so the manager is looked up again; without one there is
    // nothing to restore.
    if (SoundManager* manager = GetSoundManager())
        manager->OnExitPlayMode();
}
