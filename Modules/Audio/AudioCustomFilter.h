#pragma once
// A script filter: a kit DSP whose processing hands each audio block to the script's OnAudioFilterRead
// and takes back what the script wrote. It is made for one script component, on the first query of that
// component's filter DSP, and lives until the component is destroyed.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Host/Audio/Audio.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class AudioListener;
class AudioSource;
class MonoBehaviour;

class AudioCustomFilter
{
public:
    explicit AudioCustomFilter(MonoBehaviour* behaviour);
    virtual ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // Makes the DSP when there is none (bypassed until the component enables it); nothing with audio off.
    void CreateDSP();
    FMOD::DSP* GetDSP();
    FMOD::DSP* GetExistingDSP() const { return m_DSP; }
    // Stops a source playing the DSP, then releases it.
    void DestroyDSP();

    MonoBehaviour* GetBehaviour() const { return m_Behaviour; }
    bool IsInRead() const { return m_InRead.load(std::memory_order_acquire); }
    // A filter is played by at most one source or held by one listener.
    AudioSource* GetPlayingSource() const { return m_PlayingSource.load(std::memory_order_acquire); }
    void SetPlayingSource(AudioSource* source) { m_PlayingSource.store(source, std::memory_order_release); }
    AudioListener* GetOwningListener() const { return m_OwningListener; }
    void SetOwningListener(AudioListener* listener) { m_OwningListener = listener; }

    // The component's switch as the mixer thread sees it: the main thread hands it over here with the
    // DSP's bypass, never through the component's own flag, which the mixer must not read.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_Enabled.load(std::memory_order_acquire); }
    // The switch follows a bypass the caller gave the DSP itself (a kit reload restoring the saved one).
    void FollowBypass(bool bypass) { m_Enabled.store(!bypass, std::memory_order_release); }

    // The DSP's bypass, kept across a kit reload.
    bool m_SavedBypassState = false;

    // The kit's processing callback (mixer thread).
    static FMOD_RESULT ReadCallback(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inChannels, int outChannels);

private:
    ScriptingDomainPtr m_Domain = nullptr;
    FMOD::DSP* m_DSP = nullptr;
    MonoBehaviour* m_Behaviour;
    std::atomic<bool> m_InRead{false};
    std::atomic<bool> m_Enabled{false};
    std::atomic<AudioSource*> m_PlayingSource{nullptr};
    AudioListener* m_OwningListener = nullptr;
};

// The two managed float arrays script callbacks work in (clip sample readers, audio filters), one lock
// each. An array is made again only when a callback asks for another length; the caller holds that
// array's lock while it uses the array.
class AudioScriptBuffers
{
public:
    AudioScriptBuffers() = default;
    ~AudioScriptBuffers();
    AudioScriptBuffers(const AudioScriptBuffers&) = delete;
    AudioScriptBuffers& operator=(const AudioScriptBuffers&) = delete;

    std::recursive_mutex& GetReaderMutex() { return m_ReaderMutex; }
    std::recursive_mutex& GetFilterMutex() { return m_FilterMutex; }
    ScriptingArrayPtr GetReaderArray(int32_t length) { return Get(m_Reader, length); }
    ScriptingArrayPtr GetFilterArray(int32_t length) { return Get(m_Filter, length); }
    // The length of the array kept, 0 without one.
    int32_t GetReaderLength() const { return Length(m_Reader); }
    int32_t GetFilterLength() const { return Length(m_Filter); }
    // Makes both arrays anew at these lengths (filter lock first), letting the old ones go.
    void Allocate(int32_t readerLength, int32_t filterLength);
    // Makes them at these lengths the first time they are asked for.
    void EnsureAllocated(int32_t readerLength, int32_t filterLength)
    {
        if (!m_Allocated.load(std::memory_order_acquire))
            AllocateOnce(readerLength, filterLength);
    }
    // Lets both arrays go; the next use makes them again.
    void Release();

private:
    static ScriptingArrayPtr Get(uint32_t& handle, int32_t length);
    static int32_t Length(uint32_t handle);
    void AllocateOnce(int32_t readerLength, int32_t filterLength);
    std::recursive_mutex m_ReaderMutex;
    std::recursive_mutex m_FilterMutex;
    uint32_t m_Reader = 0; // strong collector handles: engine memory is not scanned
    uint32_t m_Filter = 0;
    std::atomic<bool> m_Allocated{false};
};
