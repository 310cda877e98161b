#pragma once
// The managed faces of the audio module: the calls the game makes on sources and the listener. Every
// operation is a bound call into Modules/Audio.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
class AudioClip : public Object
{
    MR_CLASS(AudioClip, Object)
    bool get_ambisonic() { MR_INTERNAL_CALL(get_ambisonic, this); }
};

class AudioBehaviour : public Behaviour
{
    MR_CLASS(AudioBehaviour, Behaviour)
};

class AudioSource : public AudioBehaviour
{
    MR_CLASS(AudioSource, AudioBehaviour)
    void set_pitch(float value) { MR_INTERNAL_CALL(set_pitch, this, value); }
    Ref<AudioClip> get_clip() { MR_INTERNAL_CALL(get_clip, this); }
    typedef void (AudioSource::*PlayWithDelay)(uint64_t);
    // A delay in samples of 44.1 kHz (kept for old callers).
    void Play(uint64_t delay) { MR_INTERNAL_CALL_OVERLOAD(PlayWithDelay, Play, this, delay); }
    void Play() { Play(uint64_t(0)); }
    bool get_isPlaying() { MR_INTERNAL_CALL(get_isPlaying, this); }
    bool get_spatializeInternal() { MR_INTERNAL_CALL(get_spatializeInternal, this); }
    bool get_spatialize() { return get_spatializeInternal(); }
};

class AudioListener : public AudioBehaviour
{
    MR_CLASS(AudioListener, AudioBehaviour)
    static void set_volume(float value) { MR_INTERNAL_CALL(set_volume, value); }
};
} // namespace OrvixEngine
