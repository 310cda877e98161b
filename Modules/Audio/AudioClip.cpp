/*
 * Turns a clip's stored resource, download, movie or script reader into a kit sound and keeps it
 * in m_SoundHandle, from which channels are made. A stored clip is opened either on the loader's
 * thread, as m_PendingSound for AwakeFromLoad to integrate, or by LoadSound; both first resolve
 * its path and byte range. Legacy clips get their sound in CreateSound from the source their
 * AudioClipLegacy record holds, and the kit pulls movie and script samples through static
 * callbacks that find the clip by the sound's user data. A failed load is remembered until the
 * clip is awakened again.
 */
#include "Modules/Audio/AudioClip.h"

#include <cstring>
#include <mutex>

#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioScriptMethods.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Modules/Audio/SoundManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

// Failed kit calls name the clip's own source path.
#define CLIP_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/AudioClip", __LINE__, text)

namespace
{
bool IsTrackerType(int32_t type) { return type == FMOD_SOUND_TYPE_IT || type == FMOD_SOUND_TYPE_MOD || type == FMOD_SOUND_TYPE_S3M || type == FMOD_SOUND_TYPE_XM; }

// Guards every legacy clip's byte queue.
std::recursive_mutex& LegacyMutex()
{
    // A local static is built on first use, and the language makes that safe across threads. Being
    // recursive, the mutex may be locked again by the thread that holds it.
    static std::recursive_mutex mutex;
    return mutex;
}

// False both when there is no manager and when audio is switched off, so callers need not tell the
// two apart.
bool AudioEnabled()
{
    AudioManager* manager = GetAudioManagerPtr();
    return manager && !manager->IsAudioDisabled();
}

// The clip behind a kit sound of the sound manager's, or null.
AudioClip* ClipOfSound(FMOD::Sound* sound)
{
    void* data = nullptr;
    if (!sound || sound->getUserData(&data) != FMOD_OK || !data)
        return nullptr;
    // The kit hands user data back as an untyped pointer, so this hash is what tells an instance
    // record from another kind. The text must stay letter for letter what the records are tagged
    // with, or no clip is found. It is hashed once.
    static const uint32_t kInstanceTag = SoundUserDataHash("static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundHandle::Instance]");
    const SoundUserDataGeneric<SoundHandle::Instance>* record = static_cast<const SoundUserDataGeneric<SoundHandle::Instance>*>(data);
    if (record->typeHash != kInstanceTag || !record->owner)
        return nullptr;
    // The cast yields null for a clip that is not an AudioClip.
    return dynamic_object_cast<AudioClip>(record->owner->GetClip());
}

// The legacy clip of a callback's sound; null (logged for a clip without a record) otherwise.
AudioClip* LegacyClipOf(FMOD::Sound* sound, const char* signature)
{
    AudioClip* clip = ClipOfSound(sound);
    // A sound without a clip passes through as null and unlogged; only a clip of the wrong kind is
    // worth a message. Callers can therefore use m_Legacy once the result is not null.
    if (clip && !clip->GetLegacy())
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, clip->GetInstanceID(), "Trying to call %s on non-legacy AudioClip!", signature);
        return nullptr;
    }
    return clip;
}

// The last path component's text after its last '.', without a query.
CoreString UrlExtension(const char* url)
{
    // The path is cut first so that a dot in a folder name does not count: "v1.2/song.ogg" gives
    // "ogg", but "v1.2/song" gives an empty string. A null URL also gives an empty string.
    const char* name = url ? std::strrchr(url, '/') : nullptr;
    name = name ? name + 1 : (url ? url : "");
    const char* dot = std::strrchr(name, '.');
    return CoreString(dot ? dot + 1 : "", kMemTempAlloc);
}
} // namespace

SampleClip::SampleClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    // Weak pointers share this record rather than pointing at the clip itself, so they can learn
    // that the clip is gone.
    m_WeakShared = WeakPtr<SampleClip>::CreateSharedData(this, kMemAudio);
    m_ModifiedLink.owner = this;
}

SampleClip::~SampleClip() { WeakPtr<SampleClip>::ReleaseTarget(m_WeakShared); }

void SampleClip::ReleaseBeforeDestroy()
{
    // Leaves the list of modified clips first, so that the list does not keep a link to a clip
    // being destroyed.
    m_ModifiedLink.Unlink();
    WeakPtr<SampleClip>::ReleaseTarget(m_WeakShared);
    // Cleared so that the destructor does not pass the same shared data to ReleaseTarget a second
    // time.
    m_WeakShared = nullptr;
    Super::ReleaseBeforeDestroy();
}

SoundHandle::LoadState SampleClip::GetLoadState() const { return AudioEnabled() ? m_SoundHandle.GetLoadState() : SoundHandle::kLoadNone; }

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
AudioClip::~AudioClip()
{
    // A sound still pending here was opened by the loader but not taken over by AwakeFromLoad, so
    // the clip still owns it.
    DropPendingSound();
    OrvixDelete(m_Legacy, kMemAudio);
}

// The clip owns the pending instance until it is integrated. Nulling the pointer makes a second
// call do nothing.
void AudioClip::DropPendingSound()
{
    if (m_PendingSound)
        OrvixDelete(m_PendingSound, kMemAudio);
    m_PendingSound = nullptr;
}

void AudioClip::Reset()
{
    // The lines below put only the stored settings back to their defaults; the sound handle, the
    // pending sound and the legacy record are not touched.
    Super::Reset();
    m_LoadType = kDecompressOnLoad;
    m_Channels = 0;
    m_Frequency = 0;
    m_BitsPerSample = 0;
    m_Length = 0.0f;
    m_IsTrackerFormat = false;
    m_Ambisonic = false;
    m_SubsoundIndex = 0;
    m_PreloadAudioData = true;
    m_LoadInBackground = false;
    m_Legacy3D = false;
    m_Resource = StreamedResource();
    m_CompressionFormat = 0;
}

void AudioClip::ReleaseBeforeDestroy()
{
    // The sound goes before the download, since a sound made by CreateUserSound was built on that
    // stream.
    ReleaseSound();
    if (m_Legacy && m_Legacy->download)
    {
        // Gives back the reference taken by Retain in InitStream.
        m_Legacy->download->Release();
        m_Legacy->download = nullptr;
    }
    Super::ReleaseBeforeDestroy();
}

void AudioClip::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // A clip may be loaded more than once: what an earlier load left pending is dropped and its
    // failure forgotten.
    DropPendingSound();
    m_LoadFailed = false;
    // The loader's thread: the manager is reached without the main-thread accessor.
    AudioManager* manager = GetAudioManagerPtr();
    SoundManager* sounds = manager ? manager->GetSoundManager() : nullptr;
    // ResolveLoadedResource stands last because it opens the file and logs errors, which should
    // happen only for a clip that is to be opened now. The others are left to LoadSound.
    if (!AudioEnabled() || !sounds || !m_PreloadAudioData || m_LoadType == kStreaming || m_Resource.m_Source.empty() || !ResolveLoadedResource())
        return;
    // The casts to 32 bits lose nothing: ResolveLoadedResource has refused files larger than
    // 0xFFFFFFFF bytes and ranges that reach past the end.
    sounds->CreateSoundInstance(&m_PendingSound, m_LoadedResource.m_Source.c_str(), GetKitMode(), this, static_cast<uint32_t>(m_LoadedResource.m_Size),
        static_cast<uint32_t>(m_LoadedResource.m_Offset), nullptr);
}

void AudioClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (mode & 2)
    {
        // Prepared by the loader: the sound opened there becomes the clip's.
        SoundManager* sounds = GetSoundManager();
        if (m_PendingSound && sounds && AudioEnabled())
        {
            // Ownership moves to the sound manager. The field is cleared first, or
            // DropPendingSound below would delete an instance already in use.
            SoundHandle::Instance* instance = m_PendingSound;
            m_PendingSound = nullptr;
            m_SoundHandle = sounds->IntegrateFMODSound(instance, m_LoadedResource, IsStreamed() ? kSoundHandleSingleChannel : 0u, m_SubsoundIndex,
                SoundHandle::kLoadingContainer);
        }
        // Deletes the pending sound if audio or the sound manager has gone away since the loader
        // opened it.
        DropPendingSound();
        return;
    }
    // LoadSound refuses to try again while this is set, so waking the clip is what allows a new
    // attempt.
    m_LoadFailed = false;
    // A stream opens when a source plays it; a preloaded clip is (re)loaded now, so a kit reload that
    // wakes it again gets a fresh sound.
    if (m_PreloadAudioData && m_LoadType != kStreaming && AudioEnabled())
    {
        // Needed before LoadSound, which returns at once while the handle is still valid.
        ReleaseSound();
        LoadSound();
    }
}

FMOD_MODE AudioClip::GetKitMode() const
{
    FMOD_MODE mode = (m_CompressionFormat == 4 || m_CompressionFormat == 5 || m_CompressionFormat == 8) ? 0x32u : 0x52u;
    if (m_IsTrackerFormat)
    {
        // Tracker clips do not get FMOD_NONBLOCKING, so with background loading set they are still
        // opened blocking, with this error as notice.
        mode |= FMOD_ACCURATETIME;
        if (m_LoadInBackground)
            ErrorStringObject("At present background loading of tracked music files is not supported and will therefore block the system. Consider changing the load type of the AudioClip such that it is loaded when the scene is initialized.",
                GetInstanceID());
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;
    // A copy, since the type may be replaced for the kit while the stored setting stays. With one
    // or two channels, a stream under half a second is held compressed in memory: 0.3 s changes,
    // 0.5 s does not. With three or more, compressed in memory becomes a stream unless the format
    // is 0.
    int32_t loadType = m_LoadType;
    if (m_Channels < 3)
    {
        if (loadType == kStreaming && m_Length < 0.5f)
            loadType = kCompressedInMemory;
    }
    else if (loadType == kCompressedInMemory && m_CompressionFormat != 0)
        loadType = kStreaming;
    if (loadType == kStreaming)
        mode |= FMOD_CREATESTREAM;
    else if (loadType == kCompressedInMemory)
        mode |= FMOD_CREATECOMPRESSEDSAMPLE;
    else if (loadType == kDecompressOnLoad)
        mode |= FMOD_CREATESAMPLE;
    return mode;
}

bool AudioClip::IsStreamed() const
{
    // Asks the final mode and not m_LoadType, so the substitutions made in GetKitMode count. A
    // tracker held compressed in memory counts as streamed too. Callers use the answer to request
    // a single-channel handle.
    const bool stream = (GetKitMode() & FMOD_CREATESTREAM) != 0;
    return m_IsTrackerFormat ? stream || m_LoadType == kCompressedInMemory : stream;
}

// On success m_LoadedResource holds the resolved path and the range, while m_Resource keeps the
// stored name. On failure m_LoadFailed is set, so LoadSound does not repeat the attempt and its
// message on every play.
bool AudioClip::ResolveLoadedResource()
{
    PathNamePersistentManager* files = GetPathNamePersistentManager();
    CoreString path(kMemTempAlloc);
    if (!files || !StreamedResourceResolvePath(files->GetDataFolder(), m_Resource.m_Source, path))
    {
        ErrorStringFormat("Audio clip '%s' names '%s', which is not a file of the data folder; it stays silent.", GetName(), m_Resource.m_Source.c_str());
        m_LoadFailed = true;
        return false;
    }
    // The range is checked here so that the message names the clip and the file; the kit would only say
    // that a file ended early.
    File file;
    // A file that does not open counts as empty, so the range test below refuses it as well.
    const uint64_t size = file.Open(path, kFileOpenRead) ? file.Size() : 0;
    file.Close();
    // The offset is tested first so that the subtraction cannot wrap, and no sum of offset and
    // size is needed that could overflow. For example, 50 bytes at offset 100 of a 120-byte file
    // fail because 50 > 20.
    if (m_Resource.m_Size == 0 || m_Resource.m_Offset > size || m_Resource.m_Size > size - m_Resource.m_Offset || size > 0xFFFFFFFFu)
    {
        ErrorStringFormat("Audio clip '%s' needs bytes %llu to %llu of '%s', which holds %llu bytes; it stays silent.", GetName(),
            static_cast<unsigned long long>(m_Resource.m_Offset), static_cast<unsigned long long>(m_Resource.m_Offset + m_Resource.m_Size),
            m_Resource.m_Source.c_str(), static_cast<unsigned long long>(size));
        m_LoadFailed = true;
        return false;
    }
    m_LoadedResource.m_Source = path.c_str();
    m_LoadedResource.m_Offset = m_Resource.m_Offset;
    m_LoadedResource.m_Size = m_Resource.m_Size;
    return true;
}

// True means that the clip has a valid handle, not that its data has arrived: with
// FMOD_NONBLOCKING the kit goes on loading afterwards.
bool AudioClip::LoadSound()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (m_SoundHandle.IsValid())
        return true;
    SoundManager* sounds = GetSoundManager();
    // Clips without a stored source, such as downloads, stop here and make their sound in
    // CreateSound.
    if (!manager || manager->IsAudioDisabled() || !sounds || m_Resource.m_Source.empty() || m_LoadFailed)
        return false;
    if (!ResolveLoadedResource())
        return false;
    m_SoundHandle = sounds->GetHandle(m_LoadedResource, m_SubsoundIndex, GetKitMode(), IsStreamed() ? kSoundHandleSingleChannel : 0u, this, false);
    if (!m_SoundHandle.IsValid())
    {
        m_LoadFailed = true;
        return false;
    }
    return true;
}

// Returns true on every path, even when loading fails or audio is off; the outcome is to be read
// from GetLoadState.
bool AudioClip::EnsureLoaded()
{
    if (!AudioEnabled())
        return true;
    LoadSound();
    // The counterpart of UnloadAudioData: there a preloaded clip is registered after unloading,
    // here a clip that is not preloaded after loading, as each has left its initial state.
    if (!m_PreloadAudioData)
        if (SoundManager* sounds = GetSoundManager())
            sounds->RegisterModifiedClip(this);
    return true;
}

bool AudioClip::UnloadAudioData()
{
    if (!AudioEnabled())
        return true;
    if (m_SoundHandle.IsValid())
    {
        const SoundHandle::LoadState state = m_SoundHandle.GetLoadState();
        // Loaded and failed are the two finished states. In any other the clip is warned about but
        // unloaded all the same.
        if (state != SoundHandle::kLoaded && state != SoundHandle::kLoadFailed)
            WarningStringObject("Dynamically unloading a sound that hasn't finished loading yet. If you see this message a lot, some scripts may be doing too many dynamic load/unload operations which will negatively affect performance.",
                GetInstanceID());
    }
    // Every sound of the clip goes, also those of a clip made at run time and those its playing channels
    // hold: the clip's handle then reads as empty.
    SoundManager* sounds = GetSoundManager();
    if (sounds)
        sounds->UnloadClip(this);
    // A preloaded clip that was unloaded is loaded again when play mode ends.
    if (m_PreloadAudioData && sounds)
        sounds->RegisterModifiedClip(this);
    return true;
}

// Gives up the clip's own handle. Only a clip with a stored source also has its sounds unloaded
// from the manager, whereas UnloadAudioData does that for any clip.
void AudioClip::ReleaseSound()
{
    if (!AudioEnabled())
        return;
    m_SoundHandle.Release();
    if (!m_Resource.m_Source.empty())
        if (SoundManager* sounds = GetSoundManager())
            sounds->UnloadClip(this);
}

SoundChannel AudioClip::CreateChannel(bool paused, uint64_t startTime)
{
    AudioManager* manager = GetAudioManagerPtr();
    // LoadSound opens the sound on first play for clips that were not loaded on waking, such as
    // streams. Any failure gives an empty channel, which callers must test for.
    if (!manager || manager->IsAudioDisabled() || !LoadSound())
        return SoundChannel();
    // A stream that already plays is cloned; the clip's handle then follows the newest stream.
    SoundChannel channel = m_SoundHandle.CreateChannel(paused);
    // Zero means no set start. Otherwise the kit takes its 64-bit clock time as two 32-bit halves,
    // high first: 0x100000002 is passed as 1 and 2.
    if (channel && startTime != 0)
        CLIP_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(startTime >> 32), static_cast<unsigned int>(startTime)),
            "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Orvix_HiWord(startTime), Orvix_LoWord(startTime))");
    return channel;
}

int32_t AudioClip::GetAudioTypeFromExtension(const char* extension)
{
    static const struct
    {
        const char* extension;
        int32_t type;
    } kTypes[] = {{"ogg", FMOD_SOUND_TYPE_OGGVORBIS}, {"wav", FMOD_SOUND_TYPE_WAV}, {"mp2", FMOD_SOUND_TYPE_MPEG}, {"mp3", FMOD_SOUND_TYPE_MPEG},
        {"mod", FMOD_SOUND_TYPE_MOD}, {"it", FMOD_SOUND_TYPE_IT}, {"s3m", FMOD_SOUND_TYPE_S3M}, {"xm", FMOD_SOUND_TYPE_XM}};
    // Zero stands for an undecided type, and InitStream refuses it. Case is ignored, so "OGG"
    // matches, while an extension not in the table, such as "flac", gives 0.
    if (!extension || extension[0] == '\0')
        return 0;
    for (const auto& entry : kTypes)
        if (CompareNoCase(extension, entry.extension) == 0)
            return entry.type;
    return 0;
}

// Once this record exists CreateSound takes the legacy route, so it is made only when a caller
// needs it. The destructor frees it.
AudioClipLegacy& AudioClip::GetOrCreateLegacy()
{
    if (!m_Legacy)
        m_Legacy = OrvixNew<AudioClipLegacy>(kMemAudio);
    return *m_Legacy;
}

bool AudioClip::InitStream(DownloadStream* download, const char* url, void* movie, bool stream, bool compressed, int32_t audioType)
{
    AudioClipLegacy& legacy = GetOrCreateLegacy();
    if (download)
    {
        // A type given by the caller wins; the URL's extension is consulted only when it is 0.
        int32_t type = audioType != 0 ? audioType : GetAudioTypeFromExtension(UrlExtension(url).c_str());
        if (type == 0)
        {
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Unable to determine the audio type from the URL (%s) . Please specify the type.",
                url ? url : "");
            return false;
        }
        // Like the refusal above, this comes before any field of the record changes, so an earlier
        // download stays in place.
        if (stream && IsTrackerType(type))
        {
            ErrorStringObject("Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can play.", GetInstanceID());
            return false;
        }
        legacy.suggestedSoundType = type;
        // Retained before the old one is released: if both are the same stream, the reverse order
        // could drop its last reference.
        download->Retain();
        if (legacy.download)
            legacy.download->Release();
        legacy.download = download;
        legacy.active = true;
        legacy.streamMode = stream;
        legacy.compressed = compressed;
        {
            // Reserving can move the queue's memory, so it takes the same lock as
            // GetQueuedAudioData.
            std::lock_guard<std::recursive_mutex> lock(LegacyMutex());
            legacy.queue.reserve(65536);
        }
        ReloadLegacySound();
    }
    // With a null movie this only clears the movie pointer and leaves the download set above
    // alone.
    SetMovie(movie);
    if (movie)
    {
        legacy.active = true;
        ReloadLegacySound();
    }
    return true;
}

void AudioClip::SetMovie(void* movie)
{
    if (!AudioEnabled())
        return;
    AudioClipLegacy& legacy = GetOrCreateLegacy();
    legacy.movie = movie;
    if (!movie)
        return;
    legacy.active = true;
    // CreateSound looks at the download before the movie, so one left here would win over the new
    // movie.
    if (legacy.download)
    {
        legacy.download->Release();
        legacy.download = nullptr;
    }
    // What a movie hands over: one channel of 16-bit PCM at 22,050 Hz.
    m_Frequency = 22050;
    m_Channels = 1;
    m_BitsPerSample = 16;
    // Raw PCM carries no header, so the kit must be told the type and sample format along with the
    // rate and channels.
    legacy.suggestedSoundType = FMOD_SOUND_TYPE_RAW;
    legacy.sampleFormat = FMOD_SOUND_FORMAT_PCM16;
    legacy.state = 3;
}

void* AudioClip::GetMovie() const { return AudioEnabled() && m_Legacy ? m_Legacy->movie : nullptr; }

bool AudioClip::ReloadLegacySound()
{
    if (!AudioEnabled())
        return false;
    ReleaseSound();
    // The handle was just released, so a download that is not yet complete comes back invalid; the
    // reload then returns false and leaves the state as it was.
    m_SoundHandle = CreateSound();
    if (!m_SoundHandle.IsValid())
        return false;
    if (m_Legacy)
        m_Legacy->state = 0;
    return true;
}

// Picks one source in a fixed order: a clip without a legacy record uses its stored resource, then
// come an active download, an active movie and, only when not active, a script reader. Whatever
// matches none of these falls back to LoadSound.
SoundHandle AudioClip::CreateSound()
{
    AudioManager* manager = GetAudioManagerPtr();
    SoundManager* sounds = GetSoundManager();
    if (!AudioEnabled() || !sounds)
        return SoundHandle();
    if (!m_Legacy)
    {
        LoadSound();
        return m_SoundHandle;
    }
    AudioClipLegacy& legacy = *m_Legacy;
    if (legacy.active && legacy.download)
    {
        // Without stream mode the clip is made only from the whole download.
        if (!legacy.streamMode && !legacy.download->IsComplete())
            return m_SoundHandle;
        // AudioEnabled above has already shown that the manager is not null.
        SoundHandle::Instance* instance = manager->CreateUserSound(*legacy.download, legacy.suggestedSoundType, legacy.sampleFormat, m_Frequency, m_Channels,
            legacy.streamMode, legacy.compressed, this);
        m_SoundHandle = sounds->GetHandleFromFMODSound(instance, 0, this);
    }
    else if (legacy.active && legacy.movie)
        m_SoundHandle = sounds->GetHandleFromFMODSound(manager->CreateMovieSound(*this), 0, this);
    else if (!legacy.active && legacy.scriptPCM)
    {
        FMOD_CREATESOUNDEXINFO info;
        // Zeroed so that fields not set below read as defaults; cbsize tells the kit the
        // structure's size.
        std::memset(&info, 0, sizeof info);
        info.cbsize = sizeof info;
        info.suggestedsoundtype = static_cast<FMOD_SOUND_TYPE>(legacy.suggestedSoundType);
        info.format = static_cast<FMOD_SOUND_FORMAT>(legacy.sampleFormat);
        info.numchannels = m_Channels;
        info.defaultfrequency = m_Frequency;
        // The length is in bytes: channels times 4 bytes per float times samples per channel. Two
        // channels of 44100 samples give 352800.
        info.length = static_cast<unsigned int>(m_Channels) * 4u * static_cast<unsigned int>(legacy.scriptPCMLength);
        info.pcmreadcallback = &AudioClip::ScriptPCMReadCallback;
        info.pcmsetposcallback = &AudioClip::ScriptPCMSetPositionCallback;
        // Stored before the sound is created, because the kit may call the read callback during
        // creation and both callbacks attach their thread to this domain.
        legacy.domain = ScriptingGetDomain();
        const FMOD_MODE mode = legacy.stream ? 0x4D2u : 0x552u;
        CLIP_CHECK(sounds->CreateSoundInternal(GetName(), mode, &info, m_SoundHandle, 0, this),
            "GetSoundManager()->CreateSoundInternal(GetName(), mode, &exinfo, m_Sound, 0, this)");
    }
    else
        LoadSound();
    return m_SoundHandle;
}

bool AudioClip::GetQueuedAudioData(void* destination, uint32_t byteCount)
{
    if (!AudioEnabled())
        return false;
    if (!m_Legacy)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Trying to call %s on non-legacy AudioClip!",
            "bool AudioClip::GetQueuedAudioData(void **, unsigned int)");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(LegacyMutex());
    dynamic_array<uint8_t>& queue = m_Legacy->queue;
    // All or nothing: with 100 bytes queued and 200 wanted, nothing is taken and the bytes wait
    // for a later call.
    if (queue.size() < byteCount)
        return false;
    std::memcpy(destination, queue.data(), byteCount);
    // Taken from the front, so bytes leave in the order they came. Copy and erase share one lock,
    // so no other reader gets the same bytes.
    queue.erase(queue.begin(), queue.begin() + byteCount);
    return true;
}

FMOD_RESULT AudioClip::moviepcmread(FMOD::Sound* sound, void* data, unsigned int length)
{
    AudioClip* clip = LegacyClipOf(sound, "static FMOD_RESULT AudioClip::moviepcmread(FMOD_SOUND *, void *, unsigned int)");
    if (!clip)
        return FMOD_ERR_FILE_NOTFOUND;
    // Too few queued bytes is reported as not ready, which differs from the missing file reported
    // for a sound without a legacy clip.
    return clip->GetQueuedAudioData(data, length) ? FMOD_OK : FMOD_ERR_NOTREADY;
}

FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD::Sound* sound, void* data, unsigned int length)
{
    AudioClip* clip = LegacyClipOf(sound, "static FMOD_RESULT AudioClip::ScriptPCMReadCallback(FMOD_SOUND *, void *, unsigned int)");
    AudioManager* manager = GetAudioManagerPtr();
    if (!clip || !manager)
        return FMOD_ERR_FILE_EOF;
    // The kit may call from a thread the scripting runtime does not know. No path returns between
    // here and the matching exit, and a new early return would leave the thread attached.
    ScriptingThreadAttachScopeEnter(clip->m_Legacy->domain);
    {
        AudioScriptBuffers& buffers = manager->GetScriptBuffers();
        // The reader array is shared through the manager, so the lock is held until its samples
        // are copied out; otherwise another clip's reader could overwrite them.
        std::lock_guard<std::recursive_mutex> lock(buffers.GetReaderMutex());
        // The kit counts bytes and the script counts floats: 4096 bytes ask for 1024 samples, all
        // channels together.
        ScriptingArrayPtr array = buffers.GetReaderArray(static_cast<int32_t>(length / 4));
        if (array && AudioScriptMethodsInvokeClipReader(*clip, array))
            std::memcpy(data, ScriptingArrayElementPtr(array, 0, sizeof(float)), length / 4 * sizeof(float));
        else
            std::memset(data, 0, length); // a reader that failed gives silence, not what the buffer held
    }
    ScriptingThreadAttachScopeExit();
    return FMOD_OK;
}

FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD::Sound* sound, int, unsigned int position, FMOD_TIMEUNIT)
{
    AudioClip* clip = LegacyClipOf(sound, "static FMOD_RESULT AudioClip::ScriptPCMSetPositionCallback(FMOD_SOUND *, int, unsigned int, FMOD_TIMEUNIT)");
    if (!clip)
        return FMOD_ERR_FILE_COULDNOTSEEK;
    // Attached and detached as in the read callback, since this also runs script code on a thread
    // of the kit's choosing.
    ScriptingThreadAttachScopeEnter(clip->m_Legacy->domain);
    AudioScriptMethodsInvokeClipSetPosition(*clip, static_cast<int32_t>(position));
    ScriptingThreadAttachScopeExit();
    return FMOD_OK;
}

ORVIX_IMPLEMENT_CLASS(SampleClip, false)
ORVIX_IMPLEMENT_CLASS(AudioClip, false)
