/*
 * Runs a script's audio filter callback as a DSP unit of the sound kit. The unit is made on demand
 * and starts bypassed, and enabling the filter lifts the bypass. For each block the read callback
 * copies the input to the output, then lends the samples to the script in a managed array and
 * copies them back if the call succeeds. That array comes from buffers reached through the audio
 * manager, so the filter mutex is held for the whole exchange. The buffers own their arrays
 * through strong handles and replace them when the requested length changes.
 */
#include "Modules/Audio/AudioCustomFilter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/SoundChannel.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

// Failed kit calls are logged under the module's public path.
#define FILTER_CHECK(call, text) CheckFMOD((call), "Modules/Audio/Public/AudioCustomFilter", __LINE__, text)
#define FILTER_CHECK_CALL(call) FILTER_CHECK(call, #call)

AudioCustomFilter::AudioCustomFilter(MonoBehaviour* behaviour) : m_Behaviour(behaviour) { CreateDSP(); }

AudioCustomFilter::~AudioCustomFilter() { DestroyDSP(); }

// Does nothing to an existing unit, so it can be called again. With audio disabled, no kit system
// or a failed creation, m_DSP stays null and the next GetDSP tries again. The scripting domain is
// recorded in every case, because ReadCallback attaches its thread to it.
void AudioCustomFilter::CreateDSP()
{
    AudioManager* manager = GetAudioManagerPtr();
    if (manager && !manager->IsAudioDisabled() && manager->GetFMODSystem() && !m_DSP)
    {
        FMOD_DSP_DESCRIPTION description = {};
        description.read = &AudioCustomFilter::ReadCallback;
        description.userdata = this;
        if (FILTER_CHECK(manager->GetFMODSystem()->createDSP(&description, &m_DSP), "GetAudioManager().GetFMODSystem()->createDSP(&dspdesc, &m_DSP)") != FMOD_OK)
            m_DSP = nullptr;
        else
            FILTER_CHECK_CALL(m_DSP->setBypass(true));
    }
    m_Domain = ScriptingGetDomain();
}

void AudioCustomFilter::SetEnabled(bool enabled)
{
    // The flag is set before GetDSP, which may create the unit, and ReadCallback tests it as well
    // as the kit's bypass. A block that still arrives after disabling therefore passes through
    // unfiltered.
    m_Enabled.store(enabled, std::memory_order_release);
    if (FMOD::DSP* dsp = GetDSP())
        FILTER_CHECK(dsp->setBypass(!enabled), "m_DSP->setBypass(bypass)");
}

FMOD::DSP* AudioCustomFilter::GetDSP()
{
    if (!m_DSP)
        CreateDSP();
    return m_DSP;
}

void AudioCustomFilter::DestroyDSP()
{
    if (!m_DSP)
        return;
    // The playing source is stopped and forgotten while the unit still exists; release comes after
    // that.
    if (AudioSource* source = GetPlayingSource())
        source->Stop(true);
    SetPlayingSource(nullptr);
    // The kit's units go with its system; only a live one is released.
    AudioManager* manager = GetAudioManagerPtr();
    if (manager && manager->GetFMODSystem())
        FILTER_CHECK(m_DSP->release(), "m_DSP->release()");
    m_DSP = nullptr;
}

FMOD_RESULT AudioCustomFilter::ReadCallback(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inChannels, int outChannels)
{
    void* data = nullptr;
    if (!state || !state->instance || state->instance->getUserData(&data) != FMOD_OK || !data)
        return FMOD_OK;
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(data);
    // Counts are in samples over all channels, and a negative channel count is taken as 0 before
    // the unsigned conversion. With length 1024, 2 channels in and 1 out, count is 2048 and
    // outCount 1024: the script sees the whole input, but only the first 1024 samples are copied
    // out.
    const size_t count = static_cast<size_t>(length) * static_cast<size_t>(std::max(inChannels, 0));
    const size_t outCount = std::min(count, static_cast<size_t>(length) * static_cast<size_t>(std::max(outChannels, 0)));
    // The block passes on as it came unless the script hands back a new one (disabled component, no
    // script instance, an exception).
    if (in && out && in != out)
        std::memmove(out, in, outCount * sizeof(float));
    MonoBehaviour* behaviour = filter->m_Behaviour;
    // The upper limit exists because managed array lengths are passed as int32_t, so a larger
    // count would not survive the cast below.
    if (!behaviour || !filter->IsEnabled() || !in || !out || count == 0 || count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return FMOD_OK;
    AudioManager* manager = GetAudioManagerPtr();
    ScriptingObjectPtr instance = behaviour->GetInstance();
    ScriptingMethodPtr method = behaviour->GetMethod(kSlotOnAudioFilterRead);
    if (!manager || !instance || !method)
        return FMOD_OK;
    filter->m_InRead.store(true, std::memory_order_release);
    ScriptingThreadAttachScopeEnter(filter->m_Domain);
    {
        AudioScriptBuffers& buffers = manager->GetScriptBuffers();
        // Held from fetching the array until the result is copied out. Otherwise another filter
        // could overwrite the samples, or ask for another length and have the array replaced.
        std::lock_guard<std::recursive_mutex> lock(buffers.GetFilterMutex());
        if (ScriptingArrayPtr array = buffers.GetFilterArray(static_cast<int32_t>(count)))
        {
            float* samples = static_cast<float*>(ScriptingArrayElementPtr(array, 0, sizeof(float)));
            std::memcpy(samples, in, count * sizeof(float));
            ScriptCall call;
            ScriptCallInitWithTarget(call, instance, method);
            ScriptCallAddObject(call, array);
            ScriptCallAddInt(call, inChannels);
            call.contextInstanceID = behaviour->GetInstanceID();
            ScriptingExceptionPtr exception = nullptr;
            ScriptCallInvoke(call, &exception);
            // The script edits the array in place. After an exception its contents may be half
            // changed, so out keeps the input copied earlier.
            if (!exception)
                std::memcpy(out, samples, outCount * sizeof(float));
        }
    }
    ScriptingThreadAttachScopeExit();
    filter->m_InRead.store(false, std::memory_order_release);
    return FMOD_OK;
}

AudioScriptBuffers::~AudioScriptBuffers() { Release(); }

void AudioScriptBuffers::Release()
{
    std::lock_guard<std::recursive_mutex> filterLock(m_FilterMutex);
    std::lock_guard<std::recursive_mutex> readerLock(m_ReaderMutex);
    for (uint32_t* handle : {&m_Filter, &m_Reader})
    {
        if (*handle)
            mr::FreeHandle(*handle);
        *handle = 0;
    }
    m_Allocated.store(false, std::memory_order_release);
}

// Replaces both arrays without keeping their contents. The filter mutex is taken before the reader
// mutex, as in Release and AllocateOnce; a different order could deadlock.
void AudioScriptBuffers::Allocate(int32_t readerLength, int32_t filterLength)
{
    std::lock_guard<std::recursive_mutex> filterLock(m_FilterMutex);
    std::lock_guard<std::recursive_mutex> readerLock(m_ReaderMutex);
    const std::pair<uint32_t*, int32_t> arrays[] = {{&m_Filter, filterLength}, {&m_Reader, readerLength}};
    for (const auto& [handle, length] : arrays)
    {
        if (*handle)
            mr::FreeHandle(*handle);
        *handle = 0;
        try
        {
            *handle = mr::NewStrongHandle(mr::NewArray<float>(std::max(length, 0)).Get());
        }
        catch (...)
        {
            // An exhausted heap: the first request makes the array instead.
        }
    }
    // Set even if an array could not be made, so AllocateOnce will not retry; Get fills an empty
    // handle when asked.
    m_Allocated.store(true, std::memory_order_release);
}

void AudioScriptBuffers::AllocateOnce(int32_t readerLength, int32_t filterLength)
{
    // Locking before the test stops two callers from both allocating. Allocate locks the same
    // mutexes again, which works because they are recursive.
    std::lock_guard<std::recursive_mutex> filterLock(m_FilterMutex);
    std::lock_guard<std::recursive_mutex> readerLock(m_ReaderMutex);
    if (!m_Allocated.load(std::memory_order_relaxed))
        Allocate(readerLength, filterLength);
}

int32_t AudioScriptBuffers::Length(uint32_t handle)
{
    ScriptingArrayPtr array = handle ? static_cast<ScriptingArrayPtr>(mr::GetHandleTarget(handle)) : nullptr;
    return array ? static_cast<int32_t>(ScriptingArrayLength(array)) : 0;
}

// Takes no lock itself; ReadCallback calls it through GetFilterArray with the filter mutex held.
// Only an exact length match reuses the array: going from 2048 to 1024 makes a new one holding the
// first 1024 samples.
ScriptingArrayPtr AudioScriptBuffers::Get(uint32_t& handle, int32_t length)
{
    ScriptingArrayPtr previous = handle ? static_cast<ScriptingArrayPtr>(mr::GetHandleTarget(handle)) : nullptr;
    if (previous && ScriptingArrayLength(previous) == length)
        return previous;
    ScriptingArrayPtr array = nullptr;
    try
    {
        array = mr::NewArray<float>(length).Get();
    }
    catch (...)
    {
        // An exhausted heap on the mixer thread: this block goes unfiltered.
        return nullptr;
    }
    // A new length keeps what the old array held, as far as both reach.
    if (previous)
    {
        const int32_t kept = std::min(length, static_cast<int32_t>(ScriptingArrayLength(previous)));
        if (kept > 0)
            std::memcpy(ScriptingArrayElementPtr(array, 0, sizeof(float)), ScriptingArrayElementPtr(previous, 0, sizeof(float)),
                static_cast<size_t>(kept) * sizeof(float));
    }
    // Freed only after the copy, since this handle keeps the previous array alive. A failed
    // allocation returns earlier and leaves the old array in place.
    if (handle)
        mr::FreeHandle(handle);
    handle = mr::NewStrongHandle(array);
    return array;
}

#undef FILTER_CHECK_CALL
#undef FILTER_CHECK
