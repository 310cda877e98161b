#pragma once
// What the audio manager keeps of a reverb zone: where the zone is, how far it reaches, its preset or its
// own environment values, and the kit reverb made for it. A zone joins the manager's list while it is
// enabled; the manager makes, updates and releases its kit reverb.
#include <cstdint>

#include "Host/Audio/Audio.h"
#include "Runtime/Foundation/Math/Vector3.h"

// Presets 0-26 are the kit's environments (0: no reverb); a larger number takes the values below.
enum : int32_t
{
    kReverbPresetOff = 0,
    kReverbPresetCount = 27,
};

struct AudioReverbZoneSettings
{
    float minDistance = 10.0f;
    float maxDistance = 15.0f;
    int32_t reverbPreset = 1;
    int32_t room = -1000;
    int32_t roomHF = -100;
    int32_t roomLF = 0;
    float decayTime = 1.49f;
    float decayHFRatio = 0.83f;
    int32_t reflections = -2602;
    float reflectionsDelay = 0.007f;
    int32_t reverb = 200;
    float reverbDelay = 0.011f;
    float hfReference = 5000.0f;
    float lfReference = 250.0f;
    float diffusion = 100.0f;
    float density = 100.0f;
};

class AudioReverbZoneBase
{
public:
    virtual ~AudioReverbZoneBase() = default;
    // The manager's per-frame update of an enabled zone.
    virtual void UpdateReverbZone() = 0;
    virtual Vector3f GetReverbZonePosition() const = 0;

    AudioReverbZoneSettings m_Settings;
    FMOD::Reverb* m_Reverb = nullptr;
};

// The kit's property record for a zone: one of the preset environments, or the base record with the
// zone's own values.
FMOD_REVERB_PROPERTIES GetReverbZoneProperties(const AudioReverbZoneSettings& settings);
