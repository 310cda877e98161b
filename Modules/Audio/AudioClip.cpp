#include "Modules/Audio/AudioClip.h"

#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/SoundManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
bool IsTrackerType(int32_t type) { return type == FMOD_SOUND_TYPE_IT || type == FMOD_SOUND_TYPE_MOD || type == FMOD_SOUND_TYPE_S3M || type == FMOD_SOUND_TYPE_XM; }
} // namespace

SampleClip::SampleClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
SampleClip::~SampleClip() = default;

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
AudioClip::~AudioClip() = default;

void AudioClip::Reset()
{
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
    ReleaseSound();
    Super::ReleaseBeforeDestroy();
}

void AudioClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_LoadFailed = false;
    if (m_PreloadAudioData)
        LoadSound();
}

FMOD_MODE AudioClip::GetKitMode() const
{
    FMOD_MODE mode = (m_CompressionFormat == 4 || m_CompressionFormat == 5 || m_CompressionFormat == 8) ? 0x32u : 0x52u;
    if (m_IsTrackerFormat)
    {
        mode |= FMOD_ACCURATETIME;
        if (m_LoadInBackground)
            ErrorStringObject("At present background loading of tracked music files is not supported and will therefore block the system. Consider changing the load type of the AudioClip such that it is loaded when the scene is initialized.",
                GetInstanceID());
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;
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
    const bool stream = (GetKitMode() & FMOD_CREATESTREAM) != 0;
    return m_IsTrackerFormat ? stream || m_LoadType == kCompressedInMemory : stream;
}

bool AudioClip::LoadSound()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (m_SoundHandle.IsValid())
        return true;
    SoundManager* sounds = GetSoundManager();
    if (!manager || manager->IsAudioDisabled() || !sounds || m_Resource.m_Source.empty() || m_LoadFailed)
        return false;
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
    const uint64_t size = file.Open(path, kFileOpenRead) ? file.Size() : 0;
    file.Close();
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
    m_SoundHandle = sounds->GetHandle(m_LoadedResource, m_SubsoundIndex, GetKitMode(), IsStreamed() ? kSoundHandleSingleChannel : 0u, this, false);
    if (!m_SoundHandle.IsValid())
    {
        m_LoadFailed = true;
        return false;
    }
    return true;
}

void AudioClip::ReleaseSound()
{
    if (SoundManager* sounds = GetSoundManager())
        sounds->UnloadClip(this);
    m_SoundHandle.Release();
}

SoundChannel AudioClip::CreateChannel(bool paused, uint64_t startTime)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || manager->IsAudioDisabled() || !LoadSound())
        return SoundChannel();
    // A stream that already plays is cloned; the clip's handle then follows the newest stream.
    SoundChannel channel = m_SoundHandle.CreateChannel(paused);
    if (channel && startTime != 0)
        channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(startTime >> 32), static_cast<unsigned int>(startTime));
    return channel;
}

int32_t AudioClip::GetAudioTypeFromExtension(const char* extension)
{
    static const struct
    {
        const char* extension;
        int32_t type;
    } kTypes[] = {{"ogg", FMOD_SOUND_TYPE_OGGVORBIS}, {"oga", FMOD_SOUND_TYPE_OGGVORBIS}, {"wav", FMOD_SOUND_TYPE_WAV}, {"aif", 3}, {"aiff", 3},
        {"mp2", FMOD_SOUND_TYPE_MPEG}, {"mp3", FMOD_SOUND_TYPE_MPEG}, {"mod", FMOD_SOUND_TYPE_MOD}, {"it", FMOD_SOUND_TYPE_IT},
        {"s3m", FMOD_SOUND_TYPE_S3M}, {"xm", FMOD_SOUND_TYPE_XM}, {"raw", FMOD_SOUND_TYPE_RAW}};
    if (!extension || extension[0] == '\0')
        return 0;
    for (const auto& entry : kTypes)
        if (CompareNoCase(extension, entry.extension) == 0)
            return entry.type;
    (void)IsTrackerType;
    return 0;
}

ORVIX_IMPLEMENT_CLASS(SampleClip, false)
ORVIX_IMPLEMENT_CLASS(AudioClip, false)
