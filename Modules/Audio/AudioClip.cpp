#include "Modules/Audio/AudioClip.h"

#include "Modules/Audio/AudioManager.h"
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
    if (m_Sound)
        return true;
    if (!manager || manager->IsAudioDisabled() || !manager->GetFMODSystem() || m_Resource.m_Source.empty() || m_LoadFailed)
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
    FMOD::Sound* sound = nullptr;
    const FMOD_RESULT result = manager->CreateSound(path.c_str(), GetKitMode(), static_cast<unsigned int>(m_Resource.m_Offset),
        static_cast<unsigned int>(m_Resource.m_Size), &sound);
    if (result != FMOD_OK)
    {
        ErrorStringFormat("Error: Cannot create FMOD::Sound instance for resource %s, (%s)", m_Resource.m_Source.c_str(), FMOD_ErrorString(result));
        m_LoadFailed = true;
        return false;
    }
    m_Sound = sound;
    return true;
}

void AudioClip::ReleaseSound()
{
    if (m_Sound)
        FMOD_CHECK(m_Sound->release());
    m_Sound = nullptr;
}

SoundChannel AudioClip::CreateChannel(bool paused, uint64_t startTime)
{
    AudioManager* manager = GetAudioManagerPtr();
    if (!manager || manager->IsAudioDisabled() || !LoadSound())
        return SoundChannel();
    FMOD::Channel* channel = nullptr;
    const FMOD_RESULT result = manager->GetFMODSystem()->playSound(FMOD_CHANNEL_FREE, m_Sound, true, &channel);
    if (result == FMOD_ERR_CHANNEL_ALLOC)
    {
        WarningStringObject("Ran out of virtual channels. Sound will not be played.", GetInstanceID());
        return SoundChannel();
    }
    if (result != FMOD_OK)
    {
        ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, GetInstanceID(), "Sound could not be played. FMOD Error: %s", FMOD_ErrorString(result));
        return SoundChannel();
    }
    if (startTime != 0)
        FMOD_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<unsigned int>(startTime >> 32), static_cast<unsigned int>(startTime)));
    return SoundChannel::Create(channel, paused);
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
