/*
 * Runs the FMOD sound system for the engine: builds it, feeds it every frame, tears it down and
 * rebuilds it when settings or devices change. AwakeFromLoad goes through InitFMOD and
 * SetupOutput, which make the kit, the master clock unit and the four channel groups. Update then
 * drives mixers, scheduled starts, listeners, sources and zones in that order before the kit's own
 * update. CloseFMOD empties the kit but keeps the system object, so ReloadFMOD can initialize it
 * again and restore what scripts, clips and sources had. The lists of sources, listeners, zones
 * and mixers hold plain pointers that members must leave before they die.
 */
#include "Modules/Audio/AudioManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/Platform/HostClock.h"
#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioMixerBase.h"
#include "Modules/Audio/AudioReverbZone.h"
#include "Modules/Audio/AudioScriptMethods.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/SoundChannel.h"
#include "Modules/Audio/SoundManager.h"
#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"

// Failed kit calls are logged under the module's public path.
#define MANAGER_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/AudioManager", __LINE__, text)
// The macro turns its argument into the logged text, so the message follows the exact spelling of
// the call. The result passes through, which lets a caller compare it with FMOD_OK.
#define MANAGER_CHECK_CALL(call) MANAGER_CHECK(call, #call)

namespace
{
// One state for the whole process. The mixing callback advances its clock while InitFMOD and
// Update write the rate, block length and flags, which is why the clock is advanced with an atomic
// add.
AudioDSPState s_DSPState;

// Indexed by speaker mode minus one, so mode 2 (stereo) reads the second entry, 2, and mode 6
// reads the last, 8. Modes 0 and 7 have no entry and must be kept out by the caller.
const int32_t kSpeakerModeChannels[] = {1, 2, 4, 5, 6, 8};

// ---- The kit's file access, through the engine's files (which also reach into the data archive). ----

FMOD_RESULT KitFileOpen(const char* name, int, unsigned int* filesize, void** handle, void**)
{
    // The accessor belongs to the kit's handle from a successful open until KitFileClose deletes
    // it. When the open fails it is deleted here, since the kit gets no handle to close.
    FileAccessor* accessor = OrvixNew<FileAccessor>(kMemAudio);
    if (!accessor)
        return FMOD_ERR_MEMORY;
    if (!accessor->Open(ToAbsolutePath(CoreString(name)).c_str(), kFileOpenRead))
    {
        OrvixDelete(accessor, kMemAudio);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    *filesize = static_cast<unsigned int>(std::min<uint64_t>(accessor->Size(), 0xFFFFFFFFu));
    *handle = accessor;
    return FMOD_OK;
}

// The accessor is deleted even when closing it fails; the failure is reported, but the handle is
// dead either way.
FMOD_RESULT KitFileClose(void* handle, void*)
{
    if (!handle)
        return FMOD_ERR_FILE_BAD;
    FileAccessor* accessor = static_cast<FileAccessor*>(handle);
    const bool closed = accessor->Close();
    OrvixDelete(accessor, kMemAudio);
    return closed ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

FMOD_RESULT KitFileRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    if (!handle)
        return FMOD_ERR_INTERNAL;
    uint64_t got = 0;
    if (!static_cast<FileAccessor*>(handle)->Read(size, buffer, &got))
        return FMOD_ERR_FILE_BAD;
    *read = static_cast<unsigned int>(got);
    // A short read still delivers its bytes and sets the count, and the end-of-file code tells the
    // kit that no more follow. Asking for 4096 with 1000 left returns 1000 and that code.
    return got < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT KitFileSeek(void* handle, unsigned int position, void*)
{
    if (!handle)
        return FMOD_ERR_INTERNAL;
    return static_cast<FileAccessor*>(handle)->Seek(position, kFileOriginBegin) ? FMOD_OK : FMOD_ERR_FILE_BAD;
}

// ---- Kit memory: every allocation under the engine's labels. ----

MemoryLabel KitMemoryLabel(unsigned int type)
{
    // Only the low sixteen bits choose the label, and they must match a case exactly: 0x10004 is
    // treated as 4, while 6, which has two bits set, falls to the general label.
    switch (type & 0xFFFF)
    {
    case 1:
    case 2: return kMemFMODStream;
    case 4: return kMemFMODSample;
    case 8: return kMemFMODExtraDSP;
    default: return kMemFMOD;
    }
}

void* KitAlloc(unsigned int size, unsigned int type, const char*)
{
    return AllocateWithLabel(size, 16, KitMemoryLabel(type), kAllocateOptionNone, __FILE__, __LINE__);
}

void* KitRealloc(void* pointer, unsigned int size, unsigned int type, const char*)
{
    return ReallocateWithLabel(pointer, size, 16, KitMemoryLabel(type), kAllocateOptionNone, __FILE__, __LINE__);
}

// The label is worked out again from the type the kit passes, so KitMemoryLabel must give the same
// answer here as it gave in KitAlloc for that block.
void KitFree(void* pointer, unsigned int type, const char*) { FreeWithLabel(pointer, KitMemoryLabel(type)); }

// ---- Callbacks. ----

// Called on the kit's thread: it only records what the main thread's next update acts on.
FMOD_RESULT SystemCallback(FMOD::System* system, int type, void*, void* datum2)
{
    if (type == 0)
    {
        int count = 0;
        const FMOD_RESULT result = system->getNumDrivers(&count);
        // With no driver in the list there is nothing to follow, so the manager is left as it is
        // and the query's own result goes back to the kit.
        if (result != FMOD_OK || count == 0)
            return result;
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->FollowOutputDevice(result);
        return FMOD_OK;
    }
    if (type == 7)
        return datum2 ? FMOD_ERR_INVALID_PARAM : FMOD_OK;
    return FMOD_OK;
}

// The distance gain of a channel: the one its channel object carries, else none.
float ChannelRolloff(FMOD::Channel* channel, float)
{
    void* data = nullptr;
    // A full gain of 1 is the answer whenever the channel carries no usable record, so a sound
    // played without a channel object is not made quieter by distance.
    if (channel->getUserData(&data) != FMOD_OK || !data)
        return 1.0f;
    const SoundChannelUserData* userData = static_cast<const SoundChannelUserData*>(data);
    // The type hash must match before the owner is followed, because the user data is an untyped
    // pointer. The owner may also be null, and the factor then cannot be read.
    if (userData->typeHash != SoundChannelInstance::TypeHash() || !userData->owner)
        return 1.0f;
    return userData->owner->m_KitFactor;
}

// Counts the frames mixed into the process-wide clock and passes the sound on.
int MasterDSPProcess(AudioEffectState*, float* in, float* out, unsigned int length, int, int outChannels)
{
    // Counts frames, not samples: a block of 1024 frames adds 1024 whether it has two channels or
    // six. Relaxed order is enough because no other data is published through this counter.
    s_DSPState.dspClock.fetch_add(length, std::memory_order_relaxed);
    // The copy is sized by the output's channel count alone, so it relies on the input block
    // having the same number of channels.
    std::memcpy(out, in, static_cast<size_t>(length) * outChannels * sizeof(float));
    return 0;
}

// Clearing the whole definition first leaves every callback but process null. The two size fields
// describe the structures this definition was built with.
AudioEffectDefinition MasterDSPDefinition()
{
    AudioEffectDefinition definition = {};
    definition.structSize = sizeof(AudioEffectDefinition);
    definition.parameterStructSize = sizeof(AudioEffectParameterDefinition);
    std::strcpy(definition.name, "MasterDSP");
    definition.process = &MasterDSPProcess;
    return definition;
}

// The time source SetupOutput gives the kit when the run is not in real time, so that mixing
// advances with the engine's clock.
double OutputClock(void*) { return GetTimeSinceStartup(); }
} // namespace

AudioDSPState& GetAudioDSPState() { return s_DSPState; }

const AudioKitFileFunctions& GetAudioKitFileFunctions()
{
    static const AudioKitFileFunctions functions = {&KitFileOpen, &KitFileClose, &KitFileRead, &KitFileSeek};
    return functions;
}

// The slot's content is cast without a check of its type, and the result can be null while no
// manager is in the slot; callers here test it before use.
AudioManager* GetAudioManagerPtr() { return static_cast<AudioManager*>(GetGameManagerByIndex(kAudioManagerSlot)); }

AudioManager::AudioManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode)
    , m_Volume(1.0f)
    , m_RolloffScale(1.0f)
    , m_DopplerFactor(1.0f)
    , m_DefaultSpeakerMode(2)
    , m_SampleRate(0)
    , m_DSPBufferSize(0)
    , m_VirtualVoiceCount(512)
    , m_RealVoiceCount(32)
    , m_DisableAudio(false)
    , m_VirtualizeEffects(true)
{
    // Arrays made in a managed domain that is gone cannot be used: a new domain gets new ones.
    GetEngineCallbacks().managedDomainReady.Register(&ReallocateScriptBuffers, this);
}

// ReleaseBeforeDestroy also takes this registration back. Doing it here as well covers a manager
// that is deleted without that call, which would otherwise leave the callback list with a dead
// pointer.
AudioManager::~AudioManager() { GetEngineCallbacks().managedDomainReady.Unregister(&ReallocateScriptBuffers, this); }

// A plain function with the manager as its argument, because the callback list stores a function
// and a pointer. The filter length was worked out by InitFMOD from the kit's block size and is
// read atomically, like its store there.
void AudioManager::ReallocateScriptBuffers(void* manager)
{
    AudioManager& self = *static_cast<AudioManager*>(manager);
    self.m_ScriptBuffers.Allocate(kScriptReaderLength, self.m_ScriptFilterLength.load(std::memory_order_relaxed));
}

// Puts back the same stored settings as the constructor, so a default changed in one place has to
// be changed in the other. The kit, the lists and the pause state are left alone.
void AudioManager::Reset()
{
    Super::Reset();
    m_Volume = 1.0f;
    m_RolloffScale = 1.0f;
    m_DopplerFactor = 1.0f;
    m_DefaultSpeakerMode = 2;
    m_SampleRate = 0;
    m_DSPBufferSize = 0;
    m_VirtualVoiceCount = 512;
    m_RealVoiceCount = 32;
    m_SpatializerPlugin.clear();
    m_AmbisonicDecoderPlugin.clear();
    m_DisableAudio = false;
    m_VirtualizeEffects = true;
    std::memset(m_SecondaryDevice, 0, sizeof m_SecondaryDevice);
    std::memset(m_OutputDevice, 0, sizeof m_OutputDevice);
}

// Brings stored settings into the ranges the kit setup relies on. A sample rate or buffer size of
// 0 is inside its range and means that SetupOutput uses the kit's own value. It runs before
// settings are compared or applied, so both sides of a comparison are already clamped.
void AudioManager::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN clamps to the low end.
    auto clampFloat = [](float v, float low, float high) { return v >= low ? std::min(v, high) : low; };
    m_Volume = clampFloat(m_Volume, 0.0f, 1.0f);
    m_RolloffScale = clampFloat(m_RolloffScale, 0.0f, 10.0f);
    m_DopplerFactor = clampFloat(m_DopplerFactor, 0.0f, 10.0f);
    m_DefaultSpeakerMode = std::clamp(m_DefaultSpeakerMode, 1, 7);
    m_SampleRate = std::clamp(m_SampleRate, 0, 96000);
    m_DSPBufferSize = std::clamp(m_DSPBufferSize, 0, 8192);
    m_VirtualVoiceCount = std::clamp(m_VirtualVoiceCount, 1, 4095);
    m_RealVoiceCount = std::clamp(m_RealVoiceCount, 1, 255);
}

// Success leaves the last recorded error standing, so the stored text and code describe the latest
// failure and not the latest call. The kit's text is appended directly to the context, with no
// separator added.
bool AudioManager::CheckFMODResult(FMOD_RESULT result, const char* context)
{
    if (result == FMOD_OK)
        return true;
    m_LastErrorString = FMOD_ErrorString(result);
    m_LastErrorCode = result;
    ErrorStringFormat("%s%s", context, FMOD_ErrorString(result));
    return false;
}

// Brings up the kit, or initializes it again after CloseFMOD, in which case the system object
// still exists. Returning false does not always mean the system is gone: only a failing
// SetupOutput releases it, while other failures leave the pointer as it was.
bool AudioManager::InitFMOD()
{
    if (m_DisableAudio)
        return false;
    unsigned int level = 0;
    if (FMOD::Debug_GetLevel(&level) == FMOD_OK && level != 0x09000000u && FMOD::Debug_SetLevel(0x09000000u) == FMOD_ERR_UNSUPPORTED)
        ErrorString("This version of FMOD does not support debug output. Please rebuild Orvix with the Debug (-D postfixed) version of the FMOD libraries, or turn off the FMOD logging switches.");
    // Skipped on a reload, where the closed system is used again. The allocators must be installed
    // before System_Create, because the kit takes its first memory there and every block has to be
    // freed by the functions matching those that allocated it.
    if (!m_FMODSystem)
    {
        FMOD::Memory_Initialize(nullptr, 0, &KitAlloc, &KitRealloc, &KitFree, 0xFFFFFFFFu);
        if (!CheckFMODResult(FMOD::System_Create(&m_FMODSystem), "FMOD failed to initialize ... "))
            return false;
        const AudioKitFileFunctions& files = GetAudioKitFileFunctions();
        m_FMODSystem->setFileSystem(files.open, files.close, files.read, files.seek, nullptr, nullptr, -1);
    }
    unsigned int version = 0;
    MANAGER_CHECK_CALL(m_FMODSystem->getVersion(&version));
    if (!CheckFMODResult(m_FMODSystem->setStreamBufferSize(64000, FMOD_TIMEUNIT_RAWBYTES), "FMOD failed to initialize ... "))
        return false;
    if (!CheckFMODResult(m_FMODSystem->setCallback(&SystemCallback), "FMOD failed to setup system callbacks ... "))
        return false;
    if (!CheckFMODResult(m_FMODSystem->set3DRolloffCallback(&ChannelRolloff), "FMOD failed to setup channel callbacks ... "))
        return false;
    if (!SetupOutput())
    {
        // CloseFMOD needs the system pointer, so it runs before the release. Setting
        // m_DisableAudio makes later calls of InitFMOD, AwakeFromLoad and the mixer methods return
        // at once instead of trying the device again.
        CloseFMOD();
        m_FMODSystem->release();
        m_FMODSystem = nullptr;
        m_DisableAudio = true;
        return false;
    }
    const char* groupContext = "FMOD failed to setup channel groups ... ";
    if (!CheckFMODResult(m_FMODSystem->getMasterChannelGroup(&m_ChannelGroup_FMODMaster), groupContext))
        return false;
    unsigned int blockLength = 0;
    int outputChannels = 0, maxInputChannels = 0;
    m_FMODSystem->getSoftwareFormat(&s_DSPState.outputSampleRate, nullptr, &outputChannels, &maxInputChannels, nullptr, nullptr);
    m_FMODSystem->getDSPBufferSize(&blockLength, nullptr);
    s_DSPState.dspBufferLength = static_cast<int32_t>(blockLength);
    // Room for one block at the widest channel count a script filter can meet. With 1024 frames,
    // stereo output and the eight input channels asked for in SetupOutput, that is 1024 * 8 = 8192
    // floats.
    m_ScriptFilterLength.store(static_cast<int32_t>(blockLength) * std::max(outputChannels, maxInputChannels), std::memory_order_relaxed);
    unsigned int hi = 0, lo = 0;
    m_FMODSystem->getDSPClock(&hi, &lo);
    // The process-wide clock starts from the kit's current value, and the master unit made next
    // adds each mixed block to it. The high half is widened before the shift, since shifting a
    // 32-bit value by 32 is undefined.
    s_DSPState.dspClock = (static_cast<uint64_t>(hi) << 32) | lo;

    m_MasterDSP = CreateEffectDSP(EffectDefinitionHolder(MasterDSPDefinition()), m_FMODSystem, nullptr, nullptr, nullptr, nullptr);
    MANAGER_CHECK_CALL(m_ChannelGroup_FMODMaster->addDSP(m_MasterDSP, NULL));
    // Two chains hang from the master group, each a group that ignores the listener volume with
    // one below it that follows it. SetListenerVolume touches only the lower groups, and filters
    // placed on FX_IgnoreVol also cover FX_UseVol while both NoFX groups bypass them.
    FMOD::ChannelGroup** groups[] = {&m_ChannelGroup_FX_IgnoreVolume, &m_ChannelGroup_FX_UseVolume, &m_ChannelGroup_NoFX_IgnoreVolume,
        &m_ChannelGroup_NoFX_UseVolume};
    const char* names[] = {"FX_IgnoreVol", "FX_UseVol", "NoFX_IgnoreVol", "NoFX_UseVol"};
    for (int i = 0; i < 4; ++i)
        if (!CheckFMODResult(m_FMODSystem->createChannelGroup(names[i], groups[i]), groupContext))
            return false;
    // Each parent is attached before its child is added to it. The chain of conditions stops at
    // the first failure, leaving the later groups unattached.
    if (!CheckFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_FX_IgnoreVolume), groupContext) ||
        !CheckFMODResult(m_ChannelGroup_FX_IgnoreVolume->addGroup(m_ChannelGroup_FX_UseVolume), groupContext) ||
        !CheckFMODResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_NoFX_IgnoreVolume), groupContext) ||
        !CheckFMODResult(m_ChannelGroup_NoFX_IgnoreVolume->addGroup(m_ChannelGroup_NoFX_UseVolume), groupContext))
        return false;
    RerouteReverbUnits();
    // Records what was asked for, not what the driver could give. If mode 5 was asked for and
    // SetupOutput fell back to 2, keeping the 2 would make ConfigurationDiffers true at every
    // AwakeFromLoad, and each one would reload the kit.
    m_ActiveSpeakerMode = m_DefaultSpeakerMode;
    m_ActiveSampleRate = m_SampleRate;
    m_ActiveDSPBufferSize = m_DSPBufferSize;
    m_ActiveVirtualVoiceCount = m_VirtualVoiceCount;
    m_ActiveRealVoiceCount = m_RealVoiceCount;
    // CloseFMOD deletes the sound manager and clears the pointer, so a reload arrives here with
    // none and gets a fresh one.
    if (!m_SoundManager)
        m_SoundManager = OrvixNew<SoundManager>(kMemAudio);
    return true;
}

// Chooses the output, speaker mode, buffer size, format and voice count, and then initializes the
// kit. The order matters: FMOD accepts these choices only before init, so a new setting of this
// kind belongs above that call. Returning false makes InitFMOD drop the system altogether.
bool AudioManager::SetupOutput()
{
    CheckConsistency();
    // A real-time run mixes on the wall clock and plays through the machine's sound server, whose outputs
    // are the drivers; any other run mixes on the engine's clock, so that a seeded run mixes the same
    // samples every time, and has no driver. "-audioCapture <file>" keeps the mix either way.
    const bool realtime = host::HostClock::Get().Mode() == host::ClockMode::Real;
    if (realtime)
        m_FMODSystem->setRealtimeOutput(true);
    else
        m_FMODSystem->setOutputClock(&OutputClock, nullptr);
    int numDrivers = 0;
    const FMOD_RESULT drivers = m_FMODSystem->getNumDrivers(&numDrivers);
    // A failed query and an empty list are handled alike: the kit is switched to the output
    // without sound, so that the rest of the setup still runs and channels and clocks keep
    // working.
    if (!CheckFMODResult(drivers, "FMOD failed to get number of drivers ... ") || numDrivers == 0)
    {
        FMOD_OUTPUT_REPORT report;
        FMOD_GetOutputReport(&report);
        // Said once: a reload of the kit asks the server again and finds it just as missing.
        if (realtime && !m_ToldSilent)
        {
            m_ToldSilent = true;
            // A note on the console, not a log record: nothing is wrong with a machine that has no sound.
            ConsolePrint("No sound server could be reached (%s); the game plays silent.\n", report.problem[0] ? report.problem : "no output");
        }
        if (!CheckFMODResult(m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND), "FMOD failed to initialize nosound device ... "))
            return false;
    }
    int driver = 0;
    FMOD_SPEAKERMODE driverMode = FMOD_SPEAKERMODE_STEREO;
    unsigned int caps = 0;
    m_FMODSystem->getDriver(&driver);
    if (!CheckFMODResult(m_FMODSystem->getDriverCaps(driver, &caps, nullptr, &driverMode), "FMOD failed to get driver capabilities ... "))
        return false;
    m_DriverCaps = static_cast<int32_t>(caps);
    m_DriverSpeakerMode = driverMode;
    m_ActiveSpeakerMode = m_DefaultSpeakerMode;
    m_ActiveSampleRate = m_SampleRate;
    m_ActiveDSPBufferSize = m_DSPBufferSize;
    m_ActiveVirtualVoiceCount = m_VirtualVoiceCount;
    m_ActiveRealVoiceCount = m_RealVoiceCount;
    // Modes are compared by number, so a stereo driver (2) brings a request for mode 5 down to 2,
    // while a request for mono (1) stays. Pro Logic has the highest number but carries its
    // surround mix in two channels, so it must not be lowered by this test.
    if (m_DriverSpeakerMode < m_ActiveSpeakerMode && m_ActiveSpeakerMode != FMOD_SPEAKERMODE_PROLOGIC)
        m_ActiveSpeakerMode = m_DriverSpeakerMode;
    if (m_FMODSystem->setSpeakerMode(static_cast<FMOD_SPEAKERMODE>(m_ActiveSpeakerMode)) != FMOD_OK)
    {
        WarningString("FMOD could not set speaker mode to the one specified in the project settings. Falling back to stereo.");
        m_ActiveSpeakerMode = 2;
        if (!CheckFMODResult(m_FMODSystem->setSpeakerMode(FMOD_SPEAKERMODE_STEREO), "FMOD failed to set speaker mode ... "))
            return false;
    }
    unsigned int length = 0;
    int buffers = 0;
    // The kit's own block length is read once, before the first setDSPBufferSize. After a project
    // has run with 256 and goes back to 0, asking the kit again would answer 256; the remembered
    // length, say 1024, restores the real default.
    if (m_DefaultDSPBufferLength == 0)
    {
        m_FMODSystem->getDSPBufferSize(&length, nullptr);
        m_DefaultDSPBufferLength = static_cast<int32_t>(length);
    }
    if (!CheckFMODResult(m_FMODSystem->getDSPBufferSize(&length, &buffers), "FMOD failed to get number of DSP buffers"))
        return false;
    // A stored size of 0 selects the remembered default. The number of buffers is passed back
    // unchanged from the query above.
    const unsigned int wanted = m_DSPBufferSize ? static_cast<unsigned int>(m_DSPBufferSize) : static_cast<unsigned int>(m_DefaultDSPBufferLength);
    if (!CheckFMODResult(m_FMODSystem->setDSPBufferSize(wanted, buffers), "FMOD failed to set DSP Buffer size ... "))
        return false;
    int rate = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_PCM16;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    if (!CheckFMODResult(m_FMODSystem->getSoftwareFormat(&rate, &format, nullptr, nullptr, &resampler, nullptr), "FMOD failed to get driver capabilities ... "))
        return false;
    // A stored rate of 0 keeps the kit's current rate. If the kit rejects a requested rate as an
    // invalid parameter, the call is repeated with that current rate; any other error goes
    // straight to the check below.
    FMOD_RESULT result = m_FMODSystem->setSoftwareFormat(m_SampleRate ? m_SampleRate : rate, format, 0, 8, resampler);
    if (result == FMOD_ERR_INVALID_PARAM)
        result = m_FMODSystem->setSoftwareFormat(rate, format, 0, 8, resampler);
    if (!CheckFMODResult(result, "FMOD failed to get driver capabilities ... "))
        return false;
    if (!CheckFMODResult(m_FMODSystem->setSoftwareChannels(m_RealVoiceCount), "FMOD failed to set software channel count ... "))
        return false;
    if (const char* capture = BootConfigGetValue(GetBootConfig(), "audioCapture"))
        if (capture[0] != '\0')
            m_FMODSystem->setCaptureFile(capture);
    // The audio session follows the player settings: recording, solo or mixed with other applications.
    const PlayerSettings* player = GetPlayerSettingsPtr();
    // Without player settings the session takes category 1, does not force the speaker and mixes
    // with other applications, because the last flag is the negation of muting them.
    FMOD_IPHONE_EXTRADRIVERDATA session = {};
    session.sessionCategory = player ? player->GetAudioSessionMode() : 1;
    session.forceSpeakerOutput = player && player->forceIOSSpeakersWhenRecording;
    session.forceMixWithOthers = !(player && player->muteOtherAudioSources);
    // The virtual voice count is the number of channels the kit can hold; the real voice count,
    // set above, limits how many of them are mixed at the same time.
    result = m_FMODSystem->init(m_VirtualVoiceCount, 0, &session);
    if (result != FMOD_OK)
    {
        // One retry with the silent output. The capture file is taken off first, so this second
        // attempt writes no recording, and its result alone decides whether the setup succeeded.
        ErrorString("FMOD failed to initialize the output device, attempting to initialize the null output.");
        m_FMODSystem->setCaptureFile(nullptr);
        m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
        result = m_FMODSystem->init(m_VirtualVoiceCount, 0, &session);
    }
    return CheckFMODResult(result, "FMOD failed to initialize ... ");
}

namespace
{
// Every script component's filter DSP with its filter record (made first when create is set).
template<class Visit>
void ForEachScriptFilter(bool create, Visit visit)
{
    // Goes over all script components and not a list of the manager's, since none is kept for
    // filters. With create false, components that never had a unit are skipped, which keeps a
    // shutdown from making new ones.
    dynamic_array<Object*> scripts(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(MonoBehaviour), scripts, false);
    for (Object* object : scripts)
    {
        MonoBehaviour& script = *static_cast<MonoBehaviour*>(object);
        FMOD::DSP* dsp = create ? script.GetScriptFilterDSP() : script.GetExistingScriptFilterDSP();
        if (!dsp)
            continue;
        AudioCustomFilter* filter = nullptr;
        const FMOD_RESULT result = MANAGER_CHECK(dsp->getUserData(reinterpret_cast<void**>(&filter)), "result = dsp->getUserData((void**)&customFilter)");
        // The visitor gets null when the unit's record could not be read, and each caller has to
        // deal with that; the unit itself is valid in either case.
        visit(script, *dsp, result == FMOD_OK ? filter : nullptr);
    }
}
} // namespace

// Gives back everything made on the kit, users before the things they use: filters and sources,
// then listeners, zones, mixers and groups, then clip sounds, then the system's output.
// m_FMODSystem stays set and only closed, so InitFMOD can use it again; a caller that is finished
// with it must also release it.
void AudioManager::CloseFMOD()
{
    if (!m_FMODSystem)
        return;
    // Each filter's bypass is saved before anything is taken apart, because ReloadFMOD puts it
    // back on the new units. Without this a filter the user had switched off would come back
    // audible.
    ForEachScriptFilter(false, [](MonoBehaviour&, FMOD::DSP& dsp, AudioCustomFilter* filter) {
        if (filter)
            MANAGER_CHECK(dsp.getBypass(&filter->m_SavedBypassState), "result = dsp->getBypass(&customFilter->m_SavedBypassState)");
    });
    // Stops the active sources first, from a copy of the list so that a source leaving it does not
    // disturb the loop. The pass over all AudioSource objects that follows also reaches those that
    // are not playing but still hold kit objects.
    for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
        source->Stop(true);
    dynamic_array<Object*> sources(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(AudioSource), sources, false);
    for (Object* source : sources)
        static_cast<AudioSource*>(source)->ReleaseAudioResources();
    dynamic_array<Object*> listeners(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(AudioListener), listeners, false);
    for (Object* listener : listeners)
        static_cast<AudioListener*>(listener)->ReleaseFilters();
    for (AudioReverbZoneBase* zone : m_ReverbZones)
        ReleaseReverb(*zone);
    // Every mixer made, listed or made on demand for another.
    for (AudioMixerBase* mixer : dynamic_array<AudioMixerBase*>(m_MixersWithRuntime))
        ReleaseMixer(*mixer);
    for (FMOD::ChannelGroup** group : {&m_ChannelGroup_FX_IgnoreVolume, &m_ChannelGroup_NoFX_IgnoreVolume, &m_ChannelGroup_FX_UseVolume,
             &m_ChannelGroup_NoFX_UseVolume})
    {
        if (*group)
            (*group)->release();
        *group = nullptr;
    }
    if (m_MasterDSP)
        m_MasterDSP->release();
    // The master group belongs to the system itself, so it is only forgotten, while the four
    // groups made by InitFMOD and the clock unit are released.
    m_MasterDSP = nullptr;
    m_ChannelGroup_FMODMaster = nullptr;
    // Sounds go after the sources that played them and while the sound manager still exists, since
    // it is deleted right after.
    dynamic_array<Object*> clips(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(AudioClip), clips, false);
    for (Object* clip : clips)
        static_cast<AudioClip*>(clip)->ReleaseSound();
    if (m_SoundManager)
        OrvixDelete(m_SoundManager, kMemAudio);
    m_SoundManager = nullptr;
    m_FMODSystem->close();
}

// Closes the kit, initializes it with the current settings and rebuilds what lived on it: clips
// before the sources that play them, then listener filters, script filters and reverb zones.
// Mixers are not rebuilt here; the next Update makes the listed ones through
// EnsureMixerInitialized. Without a kit it does nothing.
void AudioManager::ReloadFMOD()
{
    if (!m_FMODSystem)
        return;
    CloseFMOD();
    // A kit that could not be brought back leaves audio off; scripts still hear that the configuration
    // changed, and every step below finds no kit and does nothing with it.
    InitFMOD();
    // Stored clips read themselves again, which makes their sounds on the new kit; the new sound manager
    // starts with no clips changed at run time.
    dynamic_array<Object*> clips(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(AudioClip), clips, false);
    PathNamePersistentManager* persistent = GetPathNamePersistentManager();
    for (Object* clip : clips)
        if (clip->IsPersistent() && persistent)
            persistent->ReloadFromDisk(*clip);
    // Runs after the clips have reloaded, so that a source waking up finds its clip's sound on the
    // new kit.
    dynamic_array<Object*> sources(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(AudioSource), sources, false);
    for (Object* source : sources)
        static_cast<AudioSource*>(source)->AwakeFromLoad(kDefaultAwakeFromLoad);
    for (AudioListener* listener : dynamic_array<AudioListener*>(m_Listeners))
        listener->ApplyFilters();
    // With create set, units are made again for script filters and take the bypass saved by
    // CloseFMOD. Where there is no record, the bypass is derived from the component instead: a
    // disabled script is bypassed.
    ForEachScriptFilter(true, [](MonoBehaviour& script, FMOD::DSP& dsp, AudioCustomFilter* filter) {
        if (filter)
        {
            MANAGER_CHECK(dsp.setBypass(filter->m_SavedBypassState), "dsp->setBypass(customFilter->m_SavedBypassState)");
            filter->FollowBypass(filter->m_SavedBypassState);
        }
        else
            MANAGER_CHECK(dsp.setBypass(!script.GetEnabled()), "dsp->setBypass(!behaviour->GetEnabled())");
    });
    for (AudioReverbZoneBase* zone : dynamic_array<AudioReverbZoneBase*>(m_ReverbZones))
        RecreateReverb(*zone);
    // The flag is false because the settings changed and not the device. Handlers are told at
    // once, after the whole rebuild, so they meet a finished kit and not a half-built one.
    MarkConfigurationChanged(false);
    InvokeConfigurationChanged();
}

// Compares the settings the kit was last initialized with against the stored ones. These five take
// effect only through SetupOutput, so a difference calls for a reload; volume and rolloff scale
// are not listed because AwakeFromLoad applies them directly.
bool AudioManager::ConfigurationDiffers() const
{
    return m_ActiveSpeakerMode != m_DefaultSpeakerMode || m_ActiveSampleRate != m_SampleRate || m_ActiveDSPBufferSize != m_DSPBufferSize ||
        m_ActiveVirtualVoiceCount != m_VirtualVoiceCount || m_ActiveRealVoiceCount != m_RealVoiceCount;
}

void AudioManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_DisableAudio)
        return;
    if (!m_FMODSystem)
    {
        InitFMOD();
        m_PausedByListener = false;
        if (!m_FMODSystem)
            return;
    }
    // Clamping comes before the comparison because the recorded settings were clamped too. A
    // stored rate of 200000 becomes 96000 here; compared raw, it would differ from the running
    // 96000 and reload the kit each time.
    CheckConsistency();
    if (ConfigurationDiffers())
    {
        ReloadFMOD();
        if (!m_FMODSystem)
            return;
    }
    // Applied after a possible reload, which replaces the groups that carry the volume.
    SetListenerVolume(m_Volume);
    // The kit's own Doppler scale is set to 0 and its distance unit to 1; m_DopplerFactor is not
    // handed over here. Only the rolloff scale comes from the settings.
    m_FMODSystem->set3DSettings(0.0f, 1.0f, m_RolloffScale);
}

// Shuts the manager down for good. Sources are stopped before the lists are cleared, zones are
// still listed while CloseFMOD runs because it finds them there, and the system is released last.
// Calling it without a kit only clears the lists and buffers.
void AudioManager::ReleaseBeforeDestroy()
{
    for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
        source->Stop(true);
    m_Sources.clear();
    m_Listeners.clear();
    m_ScheduledSources.clear();
    if (m_FMODSystem)
    {
        // Zones and mixers still listed give their kit objects back with the kit.
        CloseFMOD();
        // The units go with the system: no filter may keep one.
        ForEachScriptFilter(false, [](MonoBehaviour&, FMOD::DSP&, AudioCustomFilter* filter) {
            if (filter)
                filter->DestroyDSP();
        });
        m_FMODSystem->release();
        m_FMODSystem = nullptr;
    }
    m_ReverbZones.clear();
    m_Mixers.clear();
    GetEngineCallbacks().managedDomainReady.Unregister(&ReallocateScriptBuffers, this);
    m_ScriptBuffers.Release();
    m_EffectDefinitions.clear();
    Super::ReleaseBeforeDestroy();
}

// One frame of audio, in an order that matters: listeners move before sources so that distances
// use this frame's position, and the kit's update follows so that it sees all changes. Lists are
// walked as copies, because an update may add or remove members.
void AudioManager::Update()
{
    if (!m_FMODSystem)
        return;
    if (!m_Mixers.empty())
    {
        const TimeManager* time = GetTimeManagerPtr();
        // Each mixer picks its own time: one on unscaled time keeps moving when game time is
        // slowed or stopped. Without a time manager the step is 0.
        for (AudioMixerBase* mixer : dynamic_array<AudioMixerBase*>(m_Mixers))
            UpdateMixer(*mixer, !time ? 0.0f : mixer->UpdatesOnUnscaledTime() ? time->GetUnscaledDeltaTime() : time->GetDeltaTime());
    }
    if (!m_ScheduledSources.empty())
    {
        const uint64_t clock = GetDSPClock();
        const double rate = GetOutputSampleRate();
        for (AudioSource* source : dynamic_array<AudioSource*>(m_ScheduledSources))
        {
            const double t = source->GetScheduledTime();
            if (t != 0.0)
            {
                // A positive time is a point on the clock in seconds, moved later by all paused
                // ticks; a negative one is a delay from now. At 48000 Hz with 4800 paused ticks,
                // 2.0 gives 96000 + 4800 = 100800, and -0.5 at clock 96000 gives 96000 + 24000 =
                // 120000. Zero means no start time is applied.
                const uint64_t start = t > 0.0 ? static_cast<uint64_t>(t * rate) + m_AccumulatedPauseTicks : clock + static_cast<uint64_t>(-t * rate);
                source->ApplyScheduledStart(start);
            }
            // From here on the source is updated with the others, starting with the loop further
            // down in this same frame. The pause state is applied after the start time, so a
            // source scheduled during a pause does not sound.
            AddActiveSource(*source);
            source->ApplyPauseState();
        }
        m_ScheduledSources.clear();
    }
    for (AudioListener* listener : dynamic_array<AudioListener*>(m_Listeners))
        listener->Update();
    for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
        source->Update();
    for (AudioReverbZoneBase* zone : dynamic_array<AudioReverbZoneBase*>(m_ReverbZones))
        zone->UpdateReverbZone();
    m_FMODSystem->getSoftwareFormat(&s_DSPState.outputSampleRate, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the two lowest bits are rewritten and the rest are kept. The lowest is set on every
    // update and the second only while the player is paused, so flags of 4 become 5, or 7 in a
    // pause.
    s_DSPState.flags = (s_DSPState.flags & ~3u) | 1u | (m_PausedByPlayer ? 2u : 0u);
    m_FMODSystem->update();
    // A reset asked for by FollowOutputDevice is carried out here, between kit updates and not
    // inside the kit's callback. The flag is cleared first, so a request made during the reload is
    // kept for the next frame.
    if (m_ResetRequested)
    {
        m_ResetRequested = false;
        ReloadFMOD();
    }
    InvokeConfigurationChanged();
    CallAudioSettingsOnAudioManagerUpdate();
    // After the kit's update, which ends finished channels: sounds they held may now be disposed.
    if (m_SoundManager)
        m_SoundManager->Update();
}

namespace
{
// The kit reads a download through these: the file handle is the stream, the user data a read cursor.
struct DownloadCursor
{
    // Not owned: DownloadOpen makes one cursor for each opening and DownloadClose frees the cursor
    // only.
    DownloadStream* stream;
    uint32_t position;
    // The expected full size, taken when the download was opened. It limits seeking and does not
    // grow as bytes arrive.
    uint32_t total;
};

// The name is not text but the address of the DownloadStream that CreateUserSound passed in its
// place. With no bytes yet the answer is "not ready", given before the cursor is allocated, so
// nothing has to be freed on that path.
FMOD_RESULT DownloadOpen(const char* name, int, unsigned int* fileSize, void** handle, void** userData)
{
    if (!name)
        return FMOD_ERR_INVALID_PARAM;
    DownloadStream* stream = reinterpret_cast<DownloadStream*>(const_cast<char*>(name));
    stream->Lock();
    if (stream->ReceivedSize() == 0)
    {
        stream->Unlock();
        return FMOD_ERR_NOTREADY;
    }
    // The kit is told the expected size, not the received one, so it can work out the sound's full
    // length while the download still runs.
    const uint32_t total = stream->ExpectedTotalSize();
    if (fileSize)
        *fileSize = total;
    *userData = OrvixNew<DownloadCursor>(kMemAudio, DownloadCursor{stream, 0, total});
    *handle = stream;
    stream->Unlock();
    return FMOD_OK;
}

// Frees the cursor and leaves the stream untouched, as the stream belongs to whoever started the
// download.
FMOD_RESULT DownloadClose(void* handle, void* userData)
{
    if (!handle)
        return FMOD_ERR_INVALID_PARAM;
    OrvixDelete(static_cast<DownloadCursor*>(userData), kMemAudio);
    return FMOD_OK;
}

FMOD_RESULT DownloadRead(void* handle, void* buffer, unsigned int count, unsigned int* bytesRead, void* userData)
{
    DownloadStream* stream = static_cast<DownloadStream*>(handle);
    DownloadCursor* cursor = static_cast<DownloadCursor*>(userData);
    if (!stream || !cursor)
        return FMOD_ERR_INVALID_PARAM;
    // The lock covers both the size and the copy, so the bytes counted are the bytes read even
    // while the download is adding more.
    stream->Lock();
    const uint32_t received = stream->ReceivedSize();
    // Tested before the subtraction below, which is unsigned and would wrap to a huge count if the
    // position were past the received bytes.
    if (received < cursor->position)
    {
        stream->Unlock();
        return FMOD_ERR_NOTREADY;
    }
    // Hands over what has arrived and no more. With 1000 bytes received, the cursor at 900 and 256
    // asked for, 100 are copied, the cursor moves to 1000 and the end-of-file code is returned.
    const uint32_t n = std::min<uint32_t>(received - cursor->position, count);
    std::memcpy(buffer, stream->Data() + cursor->position, n);
    cursor->position += n;
    stream->Unlock();
    if (bytesRead)
        *bytesRead = n;
    return n < count ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT DownloadSeek(void* handle, unsigned int position, void* userData)
{
    DownloadStream* stream = static_cast<DownloadStream*>(handle);
    DownloadCursor* cursor = static_cast<DownloadCursor*>(userData);
    if (!stream || !cursor)
        return FMOD_ERR_INVALID_PARAM;
    stream->Lock();
    // The target must lie within the bytes received so far as well as within the expected size;
    // the position right after the last received byte is allowed. A refused seek leaves the cursor
    // where it was, so reading can go on from there.
    const bool reachable = position <= stream->ReceivedSize() && position <= cursor->total;
    if (reachable)
        cursor->position = position;
    stream->Unlock();
    return reachable ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
}
} // namespace

// Makes a sound that the kit reads out of a download through the four functions above. The stream
// must outlive the sound's reads, since the kit keeps only its address. Null comes back without a
// kit or when creation fails; the error is then recorded but, unlike in CheckFMODResult, not
// logged.
SoundHandle::Instance* AudioManager::CreateUserSound(DownloadStream& stream, int32_t type, int32_t sampleFormat, int32_t frequency, int32_t channels,
    bool streamMode, bool compressed, AudioClip* clip)
{
    SoundManager* sounds = GetSoundManager();
    if (!m_FMODSystem || !sounds)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info;
    std::memset(&info, 0, sizeof info);
    info.cbsize = sizeof info;
    info.numchannels = channels;
    info.defaultfrequency = frequency;
    info.format = static_cast<FMOD_SOUND_FORMAT>(sampleFormat);
    info.decodebuffersize = 0x4000;
    info.suggestedsoundtype = static_cast<FMOD_SOUND_TYPE>(type);
    info.userdata = &stream;
    info.useropen = &DownloadOpen;
    info.userclose = &DownloadClose;
    info.userread = &DownloadRead;
    info.userseek = &DownloadSeek;
    FMOD_MODE mode = type == FMOD_SOUND_TYPE_MPEG ? 0x8051u : 0x2000051u;
    // Streaming wins over compressed: with both flags set the sound is made as a stream. With
    // neither, it is decoded completely into a sample.
    mode |= streamMode ? FMOD_CREATESTREAM : (compressed ? FMOD_CREATECOMPRESSEDSAMPLE : FMOD_CREATESAMPLE);
    // Raw data has no header to describe it, so the kit has to rely on the channels, frequency and
    // format filled in above.
    if (type == FMOD_SOUND_TYPE_RAW)
        mode |= FMOD_OPENRAW;
    SoundHandle::Instance* instance = nullptr;
    const FMOD_RESULT result = sounds->CreateSoundInstance(&instance, reinterpret_cast<const char*>(&stream), mode, clip, 0, 0, &info);
    if (result != FMOD_OK)
    {
        m_LastErrorString = FMOD_ErrorString(result);
        m_LastErrorCode = result;
        return nullptr;
    }
    return instance;
}

// Makes a sound whose samples are not in a file but are asked for through AudioClip::moviepcmread,
// with the clip as user data, so the clip must stay alive while the sound can still play. The
// format is fixed at mono, 16 bit, 22050 Hz.
SoundHandle::Instance* AudioManager::CreateMovieSound(AudioClip& clip)
{
    SoundManager* sounds = GetSoundManager();
    if (!m_FMODSystem || !sounds)
        return nullptr;
    FMOD_CREATESOUNDEXINFO info;
    std::memset(&info, 0, sizeof info);
    info.cbsize = sizeof info;
    // The largest length the field can hold, since the amount of movie sound is not known here.
    info.length = 0xFFFFFFFFu;
    info.numchannels = 1;
    info.defaultfrequency = 22050;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    // Counted in samples: 4096 at 22050 Hz is about 186 ms of sound for each filling of the
    // buffer.
    info.decodebuffersize = 4096;
    info.pcmreadcallback = &AudioClip::moviepcmread;
    info.userdata = &clip;
    SoundHandle::Instance* instance = nullptr;
    const FMOD_RESULT result = sounds->CreateSoundInstance(&instance, nullptr, 0x20004D1u, &clip, 0, 0, &info);
    if (result != FMOD_OK)
    {
        m_LastErrorString = FMOD_ErrorString(result);
        m_LastErrorCode = result;
        return nullptr;
    }
    return instance;
}

// Only notes the change; InvokeConfigurationChanged delivers it. Several changes before a delivery
// merge into one, and the last call's device flag is the one that counts.
void AudioManager::MarkConfigurationChanged(bool deviceWasChanged)
{
    m_ConfigurationChanged = true;
    m_DeviceWasChanged = deviceWasChanged;
}

void AudioManager::InvokeConfigurationChanged()
{
    if (!m_ConfigurationChanged)
        return;
    // The flag is copied and both members are cleared before any handler runs. A change made by a
    // handler therefore counts as a new one and is not wiped out after the call.
    const bool deviceWasChanged = m_DeviceWasChanged;
    m_ConfigurationChanged = m_DeviceWasChanged = false;
    // A handler that changes the configuration again comes back here; two levels are allowed, and the
    // engine's list is cut with the managed one.
    if (m_ConfigurationChangedDepth++ < 2)
    {
        GetAudioConfigurationChangedCallbacks().Invoke();
        AudioScriptMethodsInvokeConfigurationChanged(deviceWasChanged);
    }
    else
        ErrorString("It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls have been aborted after two recursions. Use the deviceWasChanged argument to only call AudioSettings.SetConfiguration in response to device changes.");
    // The depth goes down on the aborted path too, because the test above raised it in either
    // case; otherwise one deep recursion would silence later notifications for good.
    --m_ConfigurationChangedDepth;
}

void AudioManager::FixedUpdate()
{
    if (!m_FMODSystem)
        return;
    for (AudioListener* listener : dynamic_array<AudioListener*>(m_Listeners))
        listener->FixedUpdate();
    for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
        source->FixedUpdate();
}

// Keeps the clock correction for scheduled starts. The first pause notes the clock and the end of
// the pause adds the span: paused at 48000 and resumed at 60000 adds 12000 ticks, which Update
// puts on top of absolute start times. Listener and player pauses that overlap count as one span,
// as only a change of the combined state matters.
void AudioManager::ApplyPauseChange(bool wasPaused)
{
    const bool paused = IsPaused();
    if (paused && !wasPaused)
    {
        if (m_PauseStartTicks == 0)
            m_PauseStartTicks = GetDSPClock();
    }
    else if (!paused && wasPaused && m_PauseStartTicks != 0)
    {
        m_AccumulatedPauseTicks += GetDSPClock() - m_PauseStartTicks;
        m_PauseStartTicks = 0;
    }
    // Even when the manager stays paused: a source that ignores the listener's pause still follows the
    // player's.
    for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
        source->ApplyPauseState();
}

// The combined state must be read before the flag changes, as ApplyPauseChange compares it with
// the state afterwards. Setting the same value again returns early and leaves the sources alone.
void AudioManager::SetPause(bool paused)
{
    if (paused == m_PausedByListener)
        return;
    const bool was = IsPaused();
    m_PausedByListener = paused;
    ApplyPauseChange(was);
}

void AudioManager::SetPlayerPause(bool paused)
{
    if (paused == m_PausedByPlayer)
        return;
    const bool was = IsPaused();
    m_PausedByPlayer = paused;
    ApplyPauseChange(was);
}

// Sets only the two groups that follow the listener volume, so sources on the other two keep their
// level. Without a kit or groups nothing is stored in m_CurrentVolume; AwakeFromLoad calls again
// once they exist.
void AudioManager::SetListenerVolume(float volume)
{
    if (!m_FMODSystem || !m_ChannelGroup_FX_UseVolume || !m_ChannelGroup_NoFX_UseVolume)
        return;
    MANAGER_CHECK_CALL(m_ChannelGroup_FX_UseVolume->setVolume(volume));
    MANAGER_CHECK_CALL(m_ChannelGroup_NoFX_UseVolume->setVolume(volume));
    m_CurrentVolume = volume;
}

// The kit's clock in output samples, joined from two 32-bit halves: a high half of 1 and a low
// half of 5 give 4294967301. Without a kit it is 0.
uint64_t AudioManager::GetDSPClock() const
{
    if (!m_FMODSystem)
        return 0;
    unsigned int hi = 0, lo = 0;
    m_FMODSystem->getDSPClock(&hi, &lo);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Asks the kit for the rate it really runs at, which can differ from the stored setting when that
// is 0 or was refused. Without a kit it is 0, so a caller that divides by it must check first.
int32_t AudioManager::GetOutputSampleRate() const
{
    int rate = 0;
    if (m_FMODSystem)
        m_FMODSystem->getSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    return rate;
}

int32_t AudioManager::GetDSPBufferSize() const
{
    unsigned int blockSize = 0;
    if (m_FMODSystem)
        MANAGER_CHECK_CALL(m_FMODSystem->getDSPBufferSize(&blockSize, NULL));
    return static_cast<int32_t>(blockSize);
}

int32_t AudioManager::GetNumOutputDrivers() const
{
    int numDrivers = 0;
    if (m_FMODSystem)
        MANAGER_CHECK_CALL(m_FMODSystem->getNumDrivers(&numDrivers));
    return numDrivers;
}

int32_t AudioManager::GetSpeakerModeChannelCount() const
{
    // Only modes 1 to 6 have a table entry; any other mode, Pro Logic included, and a missing kit
    // count as stereo.
    if (m_FMODSystem && m_ActiveSpeakerMode >= 1 && m_ActiveSpeakerMode <= 6)
        return kSpeakerModeChannels[m_ActiveSpeakerMode - 1];
    return 2;
}

// Switches the kit to the driver with this 16-byte identifier. Null or all zeros selects driver 0
// and forgets the stored choice. It returns true if the device is in use afterwards, and false if
// there is no kit, the device is not listed or it cannot be opened.
bool AudioManager::SelectOutputDevice(const uint8_t* identifier)
{
    static const uint8_t zero[16] = {};
    if (!m_FMODSystem)
        return false;
    if (!identifier || std::memcmp(identifier, zero, 16) == 0)
    {
        std::memset(m_OutputDevice, 0, sizeof m_OutputDevice);
        return m_FMODSystem->setDriver(0) == FMOD_OK;
    }
    int count = 0, current = 0;
    if (m_FMODSystem->getNumDrivers(&count) != FMOD_OK || m_FMODSystem->getDriver(&current) != FMOD_OK)
        return false;
    char name[64];
    FMOD_GUID guid;
    // A device that is already in use is not set again, which would interrupt the sound, and no
    // configuration change is marked for it.
    if (m_FMODSystem->getDriverInfo(current, name, sizeof name, &guid) == FMOD_OK && std::memcmp(&guid, identifier, 16) == 0)
        return true;
    for (int i = 0; i < count; ++i)
    {
        if (m_FMODSystem->getDriverInfo(i, name, sizeof name, &guid) != FMOD_OK || std::memcmp(&guid, identifier, 16) != 0)
            continue;
        FMOD_RESULT result = m_FMODSystem->setDriver(i);
        if (result == FMOD_OK)
        {
            MarkConfigurationChanged(true);
            std::memcpy(m_OutputDevice, identifier, 16);
            return true;
        }
        // An output that cannot be opened sends the kit back to the driver it had, and the search
        // ends. Any other error goes on with the next driver in the list.
        if (result == FMOD_ERR_OUTPUT_INIT)
        {
            m_FMODSystem->setDriver(current);
            return false;
        }
    }
    return false;
}

void AudioManager::FollowOutputDevice(FMOD_RESULT listResult)
{
    // A copy is passed because SelectOutputDevice writes m_OutputDevice while reading its
    // argument; given the member itself, it could overwrite the identifier it is searching for.
    uint8_t inUse[16];
    std::memcpy(inUse, m_OutputDevice, sizeof inUse);
    if (SelectOutputDevice(inUse))
    {
        MarkConfigurationChanged(true);
        return;
    }
    WarningStringFormat("Default audio device was changed, but the audio system failed to initialize it (%s). Attempting to reset sound system.",
        FMOD_ErrorString(listResult));
    // The reload waits for Update, since closing the kit from inside one of its own callbacks
    // would pull it from under the caller.
    m_ResetRequested = true;
}

void AudioManager::SetSecondaryDevice(const uint8_t* identifier)
{
    if (identifier)
        std::memcpy(m_SecondaryDevice, identifier, 16);
    else
        std::memset(m_SecondaryDevice, 0, 16);
}

// Schedules a source once: an earlier entry is removed before the new time is stored. New entries
// go to the front, so Update applies the latest request first. The time is positive for a point on
// the clock and negative for a delay.
void AudioManager::AddScheduledSource(AudioSource& source, double time)
{
    m_ScheduledSources.erase(std::remove(m_ScheduledSources.begin(), m_ScheduledSources.end(), &source), m_ScheduledSources.end());
    source.SetScheduledTime(time);
    m_ScheduledSources.insert(m_ScheduledSources.begin(), &source);
}

// A source waiting for its scheduled start keeps its place in that list when it joins this one: a video
// sink or a play on awake may bring it in before the update applies the schedule.
void AudioManager::AddActiveSource(AudioSource& source)
{
    if (std::find(m_Sources.begin(), m_Sources.end(), &source) == m_Sources.end())
        m_Sources.push_back(&source);
}

bool AudioManager::IsScheduled(const AudioSource& source) const
{
    return std::find(m_ScheduledSources.begin(), m_ScheduledSources.end(), &source) != m_ScheduledSources.end();
}

// Cancels only the waiting start; a source that is also in the active list stays there and keeps
// being updated.
void AudioManager::UnscheduleSource(AudioSource& source)
{
    m_ScheduledSources.erase(std::remove(m_ScheduledSources.begin(), m_ScheduledSources.end(), &source), m_ScheduledSources.end());
}

// Takes the source out of both lists, which a source must do before it is destroyed because the
// lists hold plain pointers. A source in neither list is no error.
void AudioManager::RemoveSource(AudioSource& source)
{
    m_Sources.erase(std::remove(m_Sources.begin(), m_Sources.end(), &source), m_Sources.end());
    m_ScheduledSources.erase(std::remove(m_ScheduledSources.begin(), m_ScheduledSources.end(), &source), m_ScheduledSources.end());
}

// Adding a listener that is already listed moves it to the front, so it becomes the active one
// without appearing twice.
void AudioManager::AddListener(AudioListener& listener)
{
    RemoveListener(listener);
    m_Listeners.insert(m_Listeners.begin(), &listener);
}

void AudioManager::RemoveListener(AudioListener& listener)
{
    m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), &listener), m_Listeners.end());
}

// The front is the listener added last. When it is removed, the one added before it takes over
// without further work.
AudioListener* AudioManager::GetActiveListener() const { return m_Listeners.empty() ? nullptr : m_Listeners.front(); }

// Gain at distance x for the source's rolloff mode, between 0 and 1. The guards against zero or
// negative ranges return full gain, and a mode not listed also leaves the gain at 1.
float AudioManager::ComputeRolloffAttenuation(const AudioSource& source, float x) const
{
    const float minDistance = source.GetMinDistance();
    const float maxDistance = source.GetMaxDistance();
    float attenuation = 1.0f;
    switch (source.GetRolloffMode())
    {
    case 0:
        // The scale stretches only the part beyond the minimum distance. With minimum 1, distance
        // 5 and scale 2, x becomes 1 + 2 * 4 = 9 and the gain 1/9, about 0.11, instead of 1/5.
        // Closer than the minimum the quotient exceeds 1 and is cut to 1 below.
        if (m_RolloffScale != 1.0f && minDistance < x)
            x = minDistance + m_RolloffScale * (x - minDistance);
        attenuation = minDistance / std::max(x, 0.000001f);
        break;
    // Falls in a straight line from 1 at the minimum to 0 at the maximum: with 1 and 11, distance
    // 6 gives 5/10 = 0.5. Past the maximum the value is negative and the last line makes it 0.
    case 1: attenuation = maxDistance - minDistance > 0.0f ? (maxDistance - x) / (maxDistance - minDistance) : 1.0f; break;
    case 2: attenuation = maxDistance > 0.0f ? source.EvaluateRolloffCurve(x / maxDistance) : 1.0f; break;
    default: break;
    }
    // Written so that NaN fails the comparison and gives silence, where a plain clamp could let it
    // through to the mix.
    return attenuation >= 0.0f ? std::min(attenuation, 1.0f) : 0.0f;
}

namespace
{
// The setting once a search has found a definition of that name (the comparison is exact, so the two
// names are equal); the success is cached.
const char* EffectName(const CoreString& setting, CoreString& cached, const EffectDefinitionHolder& found)
{
    // A failed search is not cached, so the next call searches again and can find an effect that
    // was registered in the meantime.
    if (!found.IsValid())
        return "";
    cached = setting;
    return setting.c_str();
}
} // namespace

// The search is skipped while the setting equals the name last found. The returned text points
// into the setting itself, so it must not be kept across a change of that setting. An effect that
// is not found gives an empty string, not null.
const char* AudioManager::GetSpatializerName()
{
    if (!m_SpatializerPlugin.empty() && m_SpatializerPlugin == m_CachedSpatializerName)
        return m_SpatializerPlugin.c_str();
    return EffectName(m_SpatializerPlugin, m_CachedSpatializerName, GetSpatializerEffect());
}

const char* AudioManager::GetAmbisonicDecoderName()
{
    if (!m_AmbisonicDecoderPlugin.empty() && m_AmbisonicDecoderPlugin == m_CachedAmbisonicDecoderName)
        return m_AmbisonicDecoderPlugin.c_str();
    return EffectName(m_AmbisonicDecoderPlugin, m_CachedAmbisonicDecoderName, GetAmbisonicDecoderEffect(kAudioEffectAmbisonicDecoder));
}

namespace
{
// The kit's environments: room HF, decay time, decay HF ratio, reflections, reflections delay, reverb,
// reverb delay (room is -1000 in every one).
struct Environment
{
    int32_t roomHF;
    float decayTime, decayHFRatio;
    int32_t reflections;
    float reflectionsDelay;
    int32_t reverb;
    float reverbDelay;
};
// The row of a preset is its number minus one, so the rows must stay in the order of the preset
// numbers; preset 2 reads the padded cell.
const Environment kEnvironments[kReverbPresetCount - 1] = {
    {-100, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f},    // generic
    {-6000, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f},   // padded cell
    {-454, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f},     // room
    {-1200, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f},   // bathroom
    {-6000, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f}, // living room
    {-300, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f},      // stone room
    {-476, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f},    // auditorium
    {-500, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f},     // concert hall
    {0, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f},       // cave
    {-698, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f},     // arena
    {-1000, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f},   // hangar
    {-4000, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f}, // carpeted hallway
    {-300, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f},    // hallway
    {-237, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f},    // stone corridor
    {-270, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f},     // alley
    {-3300, 1.49f, 0.54f, -2560, 0.162f, -229, 0.088f},  // forest
    {-800, 1.49f, 0.67f, -2273, 0.007f, -1691, 0.011f},  // city
    {-2500, 1.49f, 0.21f, -2780, 0.300f, -1434, 0.100f}, // mountains
    {-1000, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f},  // quarry
    {-2000, 1.49f, 0.50f, -2466, 0.179f, -1926, 0.100f}, // plain
    {0, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f},     // parking lot
    {-1000, 2.81f, 0.14f, 429, 0.014f, 1023, 0.021f},    // sewer pipe
    {-4000, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f},   // underwater
    {0, 8.39f, 1.39f, -115, 0.002f, 985, 0.030f},        // drugged
    {-400, 17.23f, 0.56f, -1713, 0.020f, -613, 0.030f},  // dizzy
    {-151, 7.56f, 0.91f, -626, 0.020f, 774, 0.030f},     // psychotic
};

// The starting values for every zone: fields that neither a preset nor the zone's own settings
// replace keep these. Level, decay and delay values match the generic row of the table.
FMOD_REVERB_PROPERTIES BaseReverbProperties()
{
    FMOD_REVERB_PROPERTIES p = {};
    p.Environment = -1;
    p.EnvDiffusion = 1.0f;
    p.Room = -1000;
    p.RoomHF = -100;
    p.DecayTime = 1.49f;
    p.DecayHFRatio = 0.83f;
    p.DecayLFRatio = 1.0f;
    p.Reflections = -2602;
    p.ReflectionsDelay = 0.007f;
    p.Reverb = 200;
    p.ReverbDelay = 0.011f;
    p.ModulationTime = 0.25f;
    p.HFReference = 5000.0f;
    p.LFReference = 250.0f;
    p.Diffusion = 100.0f;
    p.Density = 100.0f;
    return p;
}
} // namespace

// Turns a zone's settings into the kit's structure. Off is tested first and only lowers the room
// levels to -10000, the kit's silence. A preset in the table replaces seven fields and the
// environment number, and any other number means the zone's own values are used, with the
// environment left at -1.
FMOD_REVERB_PROPERTIES GetReverbZoneProperties(const AudioReverbZoneSettings& settings)
{
    FMOD_REVERB_PROPERTIES p = BaseReverbProperties();
    const int32_t preset = settings.reverbPreset;
    if (preset == kReverbPresetOff)
    {
        p.Room = -10000;
        p.RoomHF = -10000;
    }
    else if (preset > 0 && preset < kReverbPresetCount)
    {
        const Environment& e = kEnvironments[preset - 1];
        p.Environment = preset - 1;
        p.RoomHF = e.roomHF;
        p.DecayTime = e.decayTime;
        p.DecayHFRatio = e.decayHFRatio;
        p.Reflections = e.reflections;
        p.ReflectionsDelay = e.reflectionsDelay;
        p.Reverb = e.reverb;
        p.ReverbDelay = e.reverbDelay;
    }
    else
    {
        p.Room = settings.room;
        p.RoomHF = settings.roomHF;
        p.RoomLF = settings.roomLF;
        p.DecayTime = settings.decayTime;
        p.DecayHFRatio = settings.decayHFRatio;
        p.Reflections = settings.reflections;
        p.ReflectionsDelay = settings.reflectionsDelay;
        p.Reverb = settings.reverb;
        p.ReverbDelay = settings.reverbDelay;
        p.HFReference = settings.hfReference;
        p.LFReference = settings.lfReference;
        p.Diffusion = settings.diffusion;
        p.Density = settings.density;
    }
    return p;
}

// Moves the kit's reverb units from beside the master group to an input two levels below its head
// unit, so their sound passes through the units in between. It can be called again at any time:
// units already moved are no longer inputs of the parent and are not found. If the expected chain
// is not there, it leaves everything as it is.
void AudioManager::RerouteReverbUnits()
{
    if (!m_FMODSystem || !m_ChannelGroup_FMODMaster)
        return;
    // Lets the kit process pending changes before its unit graph is walked, as RecreateReverb
    // comes here right after making a reverb.
    m_FMODSystem->update();
    FMOD::DSP* dspMaster = nullptr;
    FMOD::DSP* dspMasterParent = nullptr;
    FMOD::DSP* dspTarget = nullptr;
    if (MANAGER_CHECK_CALL(m_ChannelGroup_FMODMaster->getDSPHead(&dspMaster)) != FMOD_OK || !dspMaster)
        return;
    if (MANAGER_CHECK_CALL(dspMaster->getOutput(0, &dspMasterParent, NULL)) != FMOD_OK || !dspMasterParent)
        return;
    if (MANAGER_CHECK_CALL(dspMaster->getInput(0, &dspTarget, NULL)) != FMOD_OK || !dspTarget)
        return;
    // Goes one level further down with the same variable: the call is made on the unit found
    // above, and its first input then replaces it as the target.
    if (MANAGER_CHECK_CALL(dspTarget->getInput(0, &dspTarget, NULL)) != FMOD_OK || !dspTarget)
        return;
    int numInputs = 0;
    if (MANAGER_CHECK_CALL(dspMasterParent->getNumInputs(&numInputs)) != FMOD_OK)
        return;
    for (int n = 0; n < numInputs; ++n)
    {
        FMOD::DSP* dspToBeRerouted = nullptr;
        if (MANAGER_CHECK_CALL(dspMasterParent->getInput(n, &dspToBeRerouted, NULL)) != FMOD_OK || !dspToBeRerouted)
            continue;
        char namebuf[32] = {};
        if (MANAGER_CHECK_CALL(dspToBeRerouted->getInfo(namebuf, NULL, NULL, NULL, NULL)) != FMOD_OK)
            continue;
        namebuf[sizeof namebuf - 1] = '\0';
        if (std::strcmp(namebuf, "SFX Reverb") != 0)
            continue;
        // Cuts only the outputs and keeps the inputs, so what feeds the reverb stays connected
        // while its destination changes.
        MANAGER_CHECK_CALL(dspToBeRerouted->disconnectAll(false, true));
        MANAGER_CHECK_CALL(dspTarget->addInput(dspToBeRerouted, NULL));
        // The unit left the parent's inputs: the next one moved into its place.
        --n;
        // With three inputs and a reverb at index 1, the count drops to 2 and index 1 is looked at
        // again, now holding the former third input.
        --numInputs;
    }
}

void AudioManager::AddReverbZone(AudioReverbZoneBase& zone)
{
    RemoveReverbZone(zone);
    m_ReverbZones.push_back(&zone);
}

void AudioManager::RemoveReverbZone(AudioReverbZoneBase& zone)
{
    m_ReverbZones.erase(std::remove(m_ReverbZones.begin(), m_ReverbZones.end(), &zone), m_ReverbZones.end());
}

// Makes the zone's reverb when it has none and sets position, range and properties in either case,
// so it serves new zones and reloaded ones alike. On a creation error the pointer stays null and
// the zone is silent until the next call.
void AudioManager::RecreateReverb(AudioReverbZoneBase& zone)
{
    if (!m_FMODSystem)
        return;
    if (!zone.m_Reverb)
    {
        const FMOD_RESULT result = m_FMODSystem->createReverb(&zone.m_Reverb);
        if (result != FMOD_OK)
        {
            zone.m_Reverb = nullptr;
            ErrorString(FMOD_ErrorString(result));
            return;
        }
    }
    MANAGER_CHECK_CALL(zone.m_Reverb->setActive(true));
    // The kit attaches its reverb unit beside the master group, so the routing is redone each time
    // a zone's reverb has been made or activated.
    RerouteReverbUnits();
    const Vector3f position = zone.GetReverbZonePosition();
    const FMOD_VECTOR at = {position.x, position.y, position.z};
    MANAGER_CHECK_CALL(zone.m_Reverb->set3DAttributes(&at, zone.m_Settings.minDistance, zone.m_Settings.maxDistance));
    const FMOD_REVERB_PROPERTIES properties = GetReverbZoneProperties(zone.m_Settings);
    MANAGER_CHECK_CALL(zone.m_Reverb->setProperties(&properties));
    m_FMODSystem->update();
}

// Releases the kit object but leaves the zone in the list, so ReloadFMOD can find it and make the
// reverb again. Calling it twice does no harm, as the pointer is cleared.
void AudioManager::ReleaseReverb(AudioReverbZoneBase& zone)
{
    if (zone.m_Reverb)
        zone.m_Reverb->release();
    zone.m_Reverb = nullptr;
}

AudioMixerBase::~AudioMixerBase()
{
    if (AudioManager* manager = GetAudioManagerPtr())
    {
        // Both calls are needed: a mixer can have a runtime without being listed, when it was made
        // only as another mixer's output.
        manager->RemoveMixer(*this);
        manager->ReleaseMixer(*this);
    }
}

void AudioManager::AddMixer(AudioMixerBase& mixer)
{
    RemoveMixer(mixer);
    m_Mixers.push_back(&mixer);
}

void AudioManager::RemoveMixer(AudioMixerBase& mixer) { m_Mixers.erase(std::remove(m_Mixers.begin(), m_Mixers.end(), &mixer), m_Mixers.end()); }

// Makes a mixer's runtime on first use and returns true once it exists. Update, routing and waking
// all come through here, so a mixer lost in a kit reload is rebuilt without a special call.
// Without a kit or a description it returns false and can be tried again later.
bool AudioManager::EnsureMixerInitialized(AudioMixerBase& mixer)
{
    if (m_DisableAudio || !m_FMODSystem)
        return false;
    if (mixer.m_Runtime)
        return true;
    size_t size = 0;
    const void* description = mixer.GetRuntimeDescription(size);
    if (!description)
        return false;
    mixer.m_Runtime = AudioMixerRuntime::Create(description, size, m_FMODSystem, mixer.GetMixerAllocator(), mixer.GetInitialSnapshotIndex(),
        mixer.GetSuspendWhenSilent());
    if (!mixer.m_Runtime)
        return false;
    // The runtime has to be stored and listed before routing starts, because RouteMixer calls this
    // method for the same mixer again and must find it ready. The list lets CloseFMOD release
    // mixers that were never added to m_Mixers.
    m_MixersWithRuntime.push_back(&mixer);
    mixer.OnRuntimeCreated();
    ApplyMixerMuteSolo(mixer);
    RouteMixer(&mixer);
    AudioMixerRuntime::UpdateBypass(*mixer.m_Runtime);
    return true;
}

// Works out which groups are silent and hands that to the runtime. Once any group is soloed the
// mute flags no longer count, and only solo decides. The routing is refreshed afterwards, the
// output mixer's first.
void AudioManager::ApplyMixerMuteSolo(AudioMixerBase& mixer)
{
    if (m_DisableAudio || !mixer.m_Runtime)
        return;
    uint32_t count = 0;
    const AudioMixerGroupState* groups = mixer.GetGroupStates(count);
    if (!groups)
        count = 0;
    // The stored states and the running mixer can differ in size, so only groups that both have
    // are touched.
    count = std::min(count, mixer.m_Runtime->groupCount);
    bool anySolo = false;
    for (uint32_t g = 0; g < count; ++g)
        anySolo = anySolo || groups[g].solo;
    for (uint32_t g = 0; g < count; ++g)
    {
        // A group, or one of its ancestors, soloed (when anything is) or muted (when nothing is).
        bool marked = false;
        int32_t at = static_cast<int32_t>(g);
        // Climbs from the group to its ancestors until one is marked, a parent is out of range or
        // the step limit ends a ring of parents. If group 1 is soloed, its child 2 finds the mark
        // one step up and stays audible, while a sibling 3 finds none and is muted.
        for (uint32_t steps = 0; at >= 0 && at < static_cast<int32_t>(count) && steps <= count && !marked; ++steps)
        {
            marked = anySolo ? groups[at].solo != 0 : groups[at].mute != 0;
            at = groups[at].parent;
        }
        AudioMixerRuntime::SetGroupMuted(*mixer.m_Runtime, g, anySolo ? !marked : marked);
    }
    uint32_t guid[4];
    if (AudioMixerBase* output = mixer.GetOutputMixer(guid))
        RouteMixer(output);
    RouteMixer(&mixer);
}

// Connects a mixer to the group of another mixer it names as output, or else to FX_UseVol, where
// the listener's volume and filters apply. When the target cannot be started or lacks the group,
// an error is logged and the same default is used, so the mixer is still heard.
void AudioManager::RouteMixerOutput(AudioMixerBase& mixer)
{
    if (!mixer.m_Runtime)
        return;
    FMOD::ChannelGroup* output = m_ChannelGroup_FX_UseVolume;
    uint32_t guid[4] = {};
    if (AudioMixerBase* target = mixer.GetOutputMixer(guid))
    {
        FMOD::ChannelGroup* group = EnsureMixerInitialized(*target) ? AudioMixerRuntime::GetGroupOutput(*target->m_Runtime, guid) : nullptr;
        if (group)
            output = group;
        else
            ErrorStringFormat("Invalid AudioMixerGroup output for mixer: %s, routing directly to device output.", mixer.GetMixerName());
    }
    AudioMixerRuntime::AttachToOutput(*mixer.m_Runtime, output);
}

// With a mixer, connects it and those that feed it directly; with null, reroutes all active
// sources and all listed mixers. It can enter itself again through EnsureMixerInitialized, which
// is what the depth counter limits: with three mixers, calls deeper than 2 * 3 + 2 = 8 return
// before counting themselves.
void AudioManager::RouteMixer(AudioMixerBase* mixer)
{
    if (m_DisableAudio)
        return;
    // Mixers that feed each other in a ring would route one another for ever.
    if (m_MixerRoutingDepth > 2 * static_cast<int32_t>(m_Mixers.size()) + 2)
        return;
    ++m_MixerRoutingDepth;
    uint32_t guid[4];
    if (mixer)
    {
        if (!EnsureMixerInitialized(*mixer))
            ErrorString("Mixer is not initialized");
        else
        {
            RouteMixerOutput(*mixer);
            // Sources reach mixer groups only through a stored group reference, which no source carries
            // here (see AudioSource::OutputGroup); the mixers fed by this one follow it.
            for (AudioMixerBase* fed : dynamic_array<AudioMixerBase*>(m_Mixers))
                if (fed != mixer && fed->GetOutputMixer(guid) == mixer)
                    RouteMixerOutput(*fed);
        }
    }
    else
    {
        for (AudioSource* source : dynamic_array<AudioSource*>(m_Sources))
            source->UpdateOutputRouting();
        for (AudioMixerBase* listed : dynamic_array<AudioMixerBase*>(m_Mixers))
            RouteMixerOutput(*listed);
    }
    --m_MixerRoutingDepth;
}

// Resumes a mixer and every mixer its sound passes through on the way out, since a suspended one
// further along would hold it back. The step limit ends the walk when outputs form a ring: with
// two mixers listed it makes at most four steps.
void AudioManager::WakeMixer(AudioMixerBase& mixer)
{
    if (m_DisableAudio)
        return;
    uint32_t guid[4];
    AudioMixerBase* at = &mixer;
    for (size_t steps = 0; at && steps <= m_Mixers.size() + 1; ++steps)
    {
        if (!EnsureMixerInitialized(*at))
        {
            ErrorString("Mixer is not initialized");
            return;
        }
        AudioMixerRuntime::SetSuspended(*at->m_Runtime, false);
        at = at->GetOutputMixer(guid);
    }
}

void AudioManager::UpdateMixer(AudioMixerBase& mixer, float deltaTime)
{
    if (m_DisableAudio)
        return;
    if (!EnsureMixerInitialized(mixer))
    {
        ErrorString("Mixer is not initialized");
        return;
    }
    // The threshold in dB as a power ratio: 10^(dB/10) = 2^(dB/10 · log2 10).
    const float threshold = mixer.GetSuspendWhenSilent() ? AudioMixerFastExp2(mixer.GetSuspendThreshold() * 0.1f * 3.3219281f) : 0.0f;
    AudioMixerRuntime::Update(*mixer.m_Runtime, m_FMODSystem, deltaTime, threshold);
}

// Destroys the runtime with the same allocator it was made with and takes the mixer off the
// runtime list, which is why CloseFMOD loops over a copy. The mixer stays in m_Mixers, so after a
// reload the next Update makes its runtime again.
void AudioManager::ReleaseMixer(AudioMixerBase& mixer)
{
    if (mixer.m_Runtime)
        AudioMixerRuntime::Destroy(mixer.m_Runtime, m_FMODSystem, mixer.GetMixerAllocator());
    mixer.m_Runtime = nullptr;
    m_MixersWithRuntime.erase(std::remove(m_MixersWithRuntime.begin(), m_MixersWithRuntime.end(), &mixer), m_MixersWithRuntime.end());
}

ORVIX_IMPLEMENT_CLASS(AudioManager, false)

#undef MANAGER_CHECK_CALL
#undef MANAGER_CHECK
