/*
 * Implements the IAudio interface with empty methods and fixed answers of zero, false or null,
 * IsAudioDisabled alone answering true, so that a test can derive from it and override just the
 * calls it cares about.
 */
#pragma once
// An audio module for tests of its callers: every operation answers what a module without an audio
// manager answers; a test overrides the ones it watches.
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

struct NeutralAudio : IAudio
{
    void SetPause(bool) override {}
    void SetPlayerPause(bool) override {}
    void FixedUpdate() override {}
    void Update() override {}
    uint64_t GetDSPClock() override { return 0; }
    // A test whose code divides by the sample rate or the buffer size must override these, as both
    // are zero.
    int32_t GetOutputSampleRate() override { return 0; }
    int32_t GetDSPBufferSize() override { return 0; }
    void PlaybackRegistryPlayerNotify() override {}
    void PlaybackRegistryEndFrame() override {}
    void PlaybackRegistrySceneLoad() override {}
    void PlaybackRegistryNotifyA() override {}
    void PlaybackRegistryNotifyB() override {}
    Object* CreateAudioClipFromStream(void*, const char*, bool, bool, int32_t) override { return nullptr; }
    bool IsAudioTypeSupported(const char*) override { return false; }
    FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter*) override { return nullptr; }
    // No filter is made here, so DestroyCustomFilter has nothing to free. A test that returns a
    // real one must override both, or the filter is left to the test.
    AudioCustomFilter* CreateCustomFilter(Component*) override { return nullptr; }
    void DestroyCustomFilter(AudioCustomFilter*) override {}
    FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter*) override { return nullptr; }
    int32_t SetDSPBypass(FMOD::DSP*, bool) override { return 0; }
    void SetCustomFilterEnabled(AudioCustomFilter*, bool) override {}
    void AwakeAudioManager(int32_t) override {}
    bool SetOutputDevice(const uint8_t*) override { return false; }
    void SetSecondaryDevice(const uint8_t*) override {}
    int32_t GetNumOutputDrivers() override { return 0; }
    bool IsAudioDisabled() override { return true; }
};
