/*
 * Puts the audio manager behind the IAudio interface. AudioModule keeps no state of its own: it
 * looks the manager up afresh on each call that needs it, or works on the clip, filter or DSP
 * involved, and a missing manager gives a neutral result such as 0, false or no action. The player
 * loop comes in through free functions that fetch the published interface and forward one call.
 * The interface and those steps exist only between the initialize and cleanup callbacks that
 * RegisterAudioModule registers.
 */
#include "Modules/Audio/AudioModule.h"

#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioCustomFilter.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/SoundChannel.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"

ORVIX_REGISTER_OBJECT_TRANSFER(AudioManager)
ORVIX_REGISTER_OBJECT_TRANSFER(AudioClip)
ORVIX_REGISTER_OBJECT_TRANSFER(AudioSource)
ORVIX_REGISTER_OBJECT_TRANSFER(AudioListener)

namespace
{
// Allocated with 16-byte alignment, whatever its own fields need.
class alignas(16) AudioModule : public IAudio
{
public:
    void SetPause(bool paused) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetPause(paused);
    }
    void SetPlayerPause(bool paused) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetPlayerPause(paused);
    }
    void FixedUpdate() override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->FixedUpdate();
    }
    void Update() override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->Update();
    }
    uint64_t GetDSPClock() override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager ? manager->GetDSPClock() : 0;
    }
    // Returns 0 when there is no manager, as the buffer size does, so a caller that divides by
    // either value has to test it first.
    int32_t GetOutputSampleRate() override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager ? manager->GetOutputSampleRate() : 0;
    }
    int32_t GetDSPBufferSize() override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager ? manager->GetDSPBufferSize() : 0;
    }
    // Nothing ever enters the playback registry.
    void PlaybackRegistryPlayerNotify() override {}
    void PlaybackRegistryEndFrame() override {}
    void PlaybackRegistrySceneLoad() override {}
    void PlaybackRegistryNotifyA() override {}
    void PlaybackRegistryNotifyB() override {}
    // Hands out a clip only once InitStream has succeeded; the legacy part and the reset come
    // before it. The download stream arrives untyped and is cast without a check, so it must
    // really point to a DownloadStream.
    Object* CreateAudioClipFromStream(void* downloadStream, const char* url, bool stream, bool compressed, int32_t audioType) override
    {
        AudioClip* clip = ObjectProduce<AudioClip>();
        if (!clip)
            return nullptr;
        clip->GetOrCreateLegacy();
        clip->Reset();
        if (!clip->InitStream(static_cast<DownloadStream*>(downloadStream), url, nullptr, stream, compressed, audioType))
        {
            // The clip is already a full object at this point, so returning null alone would leak
            // it.
            DestroyObjectAndFree(clip);
            return nullptr;
        }
        return clip;
    }
    // Type 0 means the extension was not matched. MPEG is matched but still refused, so an
    // extension of that type gives false although its type is not 0.
    bool IsAudioTypeSupported(const char* extension) override
    {
        const int32_t type = AudioClip::GetAudioTypeFromExtension(extension);
        return type != 0 && type != FMOD_SOUND_TYPE_MPEG;
    }
    FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter* filter) override { return filter ? filter->GetDSP() : nullptr; }
    // A component that is not a MonoBehaviour fails the cast and gets no filter. The filter comes
    // from plain new and belongs to the caller until it goes to DestroyCustomFilter, whose delete
    // matches and accepts null.
    AudioCustomFilter* CreateCustomFilter(Component* script) override
    {
        MonoBehaviour* behaviour = dynamic_object_cast<MonoBehaviour>(script);
        return behaviour ? new AudioCustomFilter(behaviour) : nullptr;
    }
    void DestroyCustomFilter(AudioCustomFilter* filter) override { delete filter; }
    FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter* filter) override { return filter ? filter->GetExistingDSP() : nullptr; }
    // A null DSP is answered with a kit error code, so callers can handle it like any other failed
    // kit call.
    int32_t SetDSPBypass(FMOD::DSP* dsp, bool bypass) override { return dsp ? dsp->setBypass(bypass) : FMOD_ERR_INVALID_PARAM; }
    void SetCustomFilterEnabled(AudioCustomFilter* filter, bool enabled) override
    {
        if (filter)
            filter->SetEnabled(enabled);
    }
    // The mode crosses the interface as a plain integer and must hold an AwakeFromLoadMode value.
    void AwakeAudioManager(int32_t mode) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->AwakeFromLoad(static_cast<AwakeFromLoadMode>(mode));
    }
    // False means either that no manager exists or that it did not select the device.
    bool SetOutputDevice(const uint8_t* identifier) override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager && manager->SelectOutputDevice(identifier);
    }
    void SetSecondaryDevice(const uint8_t* identifier) override
    {
        if (AudioManager* manager = GetAudioManagerPtr())
            manager->SetSecondaryDevice(identifier);
    }
    int32_t GetNumOutputDrivers() override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return manager ? manager->GetNumOutputDrivers() : 0;
    }
    bool IsAudioDisabled() override
    {
        AudioManager* manager = GetAudioManagerPtr();
        return !manager || manager->IsAudioDisabled();
    }
};

// The playing flag gates only this step; AudioFrameStep has no such test, so the per-frame update
// goes on while the flag is clear.
void AudioFixedStep()
{
    if (!GetFramePlayingFlag())
        return;
    if (IAudio* audio = GetAudioInterface())
        audio->FixedUpdate();
}

void AudioFrameStep()
{
    if (IAudio* audio = GetAudioInterface())
        audio->Update();
}

// Needs rendering enabled and a device in a valid state, with the null test ahead of the state
// test. With AudioModule published, the call ends in an empty body.
void AudioRenderStep()
{
    if (!IsRenderingEnabled())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || !device->IsValidState())
        return;
    if (IAudio* audio = GetAudioInterface())
        audio->PlaybackRegistryEndFrame();
}

void CreateAudioModule()
{
    // Published before the steps are installed, so a step finds the interface from its first run.
    SetAudioInterface(OrvixNew<AudioModule>(kMemAudio));
    SetPlayerLoopStep(kPlayerLoopAudioFixedUpdate, &AudioFixedStep);
    SetPlayerLoopStep(kPlayerLoopAudioUpdate, &AudioFrameStep);
    SetPlayerLoopStep(kPlayerLoopAudioRenderStep, &AudioRenderStep);
}

// Reverses the creation order: the steps go first, so the loop cannot call into a module that is
// being deleted.
void DestroyAudioModule()
{
    ClearPlayerLoopStep(kPlayerLoopAudioFixedUpdate);
    ClearPlayerLoopStep(kPlayerLoopAudioUpdate);
    ClearPlayerLoopStep(kPlayerLoopAudioRenderStep);
    // The cast relies on the published interface still being the AudioModule made above, and the
    // memory label must match the one it was allocated with.
    if (IAudio* module = GetAudioInterface())
        OrvixDelete(static_cast<AudioModule*>(module), kMemAudio);
    SetAudioInterface(nullptr);
}

// Fills the per-module hook, for which audio has no work.
void NoAudioModuleWork() {}
} // namespace

void RegisterAudioModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreateAudioModule);
    callbacks.perModuleHook.Register(&NoAudioModuleWork);
    callbacks.cleanup.Register(&DestroyAudioModule);
}
