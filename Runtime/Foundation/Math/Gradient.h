#pragma once
// Colour ramps over [0, 1]: up to 8 colour keys and 8 alpha keys with 16-bit times (0..65535 for 0..1).
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"

constexpr int kGradientMaxKeys = 8;
constexpr int kGradientSampleTableSize = 16;

enum GradientMode : int32_t
{
    kGradientModeBlend = 0, // linear interpolation between keys
    kGradientModeFixed = 1, // the key at or after the time
};

struct Gradient
{
    // Red, green and blue of colour key i, and alpha of alpha key i, share key i.
    ColorRGBA m_Keys[kGradientMaxKeys];
    uint16_t m_ColorTimes[kGradientMaxKeys];
    uint16_t m_AlphaTimes[kGradientMaxKeys];
    uint8_t m_NumColorKeys;
    uint8_t m_NumAlphaKeys;
    int32_t m_Mode;

    Gradient();
};

// Every stored mode but blend evaluates fixed, so that all evaluations of one gradient agree.
inline bool GradientIsFixed(const Gradient& gradient) { return gradient.m_Mode != kGradientModeBlend; }

static_assert(offsetof(Gradient, m_ColorTimes) == 128 && offsetof(Gradient, m_AlphaTimes) == 144 && offsetof(Gradient, m_NumColorKeys) == 160 &&
        offsetof(Gradient, m_NumAlphaKeys) == 161 && offsetof(Gradient, m_Mode) == 164 && sizeof(Gradient) == 168,
    "gradient layout");

struct GradientColorKey
{
    ColorRGBA color; // alpha ignored
    float time;
};

struct GradientAlphaKey
{
    float alpha;
    float time;
};

// Particle code's sampled form: colours at the key times, evaluated in groups of four.
struct GradientSampleTable
{
    ColorRGBA32 colors[kGradientSampleTableSize];
    float times[kGradientSampleTableSize];
    float reciprocalWidths[kGradientSampleTableSize]; // entry i: 1 / (time i - time i-1)
    int32_t count;
};

static_assert(offsetof(GradientSampleTable, times) == 64 && offsetof(GradientSampleTable, reciprocalWidths) == 128 &&
        offsetof(GradientSampleTable, count) == 192, "sample table layout");

// Two white keys of alpha 1 at 0 and 65535, blend mode.
void GradientConstruct(Gradient& gradient);
void GradientSetColorKeys(Gradient& gradient, const GradientColorKey* keys, int32_t count);
void GradientSetAlphaKeys(Gradient& gradient, const GradientAlphaKey* keys, int32_t count);
void GradientEnsureTwoColorKeys(Gradient& gradient);
void GradientEnsureTwoAlphaKeys(Gradient& gradient);

// Times in [0, 1]; the gradient's mode picks blend or fixed evaluation.
void GradientEvaluate(const Gradient& gradient, const float times[4], ColorRGBA out[4]);
ColorRGBA GradientEvaluate(const Gradient& gradient, float time);
// The two modes on their own, whatever the gradient's mode says: callers that decide the mode once for a
// run of particles keep the choice out of the per-lane work.
void GradientEvaluateBlend4(const Gradient& gradient, const float times[4], ColorRGBA out[4]);
void GradientEvaluateFixed4(const Gradient& gradient, const float times[4], ColorRGBA out[4]);

void GradientBuildSampleTable(const Gradient& gradient, GradientSampleTable& out);

// Key time as stored: clamp(time, 0, 1) x 65535 + 0.5, truncated.
uint16_t GradientTimeToStored(float time);
