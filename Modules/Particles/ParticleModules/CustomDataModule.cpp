/*
 * Fills two per-particle streams of four floats, from curves or from a colour source. The stage
 * hook calls CustomDataModuleUpdate, which looks at each stream's mode and hands it to
 * WriteColorStream or, component by component, to WriteVectorComponent. Values depend on the
 * particle's age and on random numbers drawn from its seed, with no state kept between steps, so
 * writing a stream again at the same age gives the same result.
 */
#include "Modules/Particles/ParticleModules/CustomDataModule.h"

#include <algorithm>
#include <cstdio>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace custom_data_detail
{
// The salts keep the draws apart. Colour streams 0 and 1 use 1940387770 and 1940387769; the vector
// components use 1940387771 to 1940387774 for stream 0 and 1940387775 to 1940387778 for stream 1,
// so no two share a number.
constexpr uint32_t kCustomDataColorSalt = 1940387770u;  // minus the stream
constexpr uint32_t kCustomDataVectorSalt = 1940387771u; // plus 4 x stream + component

// The arguments become part of the binding's path, so they must be plain digits: (1, 2) binds
// "CustomDataModule.vector1_2" to vectors[1][2].
#define CUSTOM_DATA_VECTOR(s, c) PARTICLE_BIND_CURVE("CustomDataModule.vector" #s "_" #c, customData.vectors[s][c])
const ParticleBindingRow kCustomDataModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(CustomDataModule, customData),
    CUSTOM_DATA_VECTOR(0, 0), CUSTOM_DATA_VECTOR(0, 1), CUSTOM_DATA_VECTOR(0, 2), CUSTOM_DATA_VECTOR(0, 3),
    CUSTOM_DATA_VECTOR(1, 0), CUSTOM_DATA_VECTOR(1, 1), CUSTOM_DATA_VECTOR(1, 2), CUSTOM_DATA_VECTOR(1, 3),
    PARTICLE_BIND_GRADIENT("CustomDataModule.color0", customData.colors[0]),
    PARTICLE_BIND_GRADIENT("CustomDataModule.color1", customData.colors[1]),
};
#undef CUSTOM_DATA_VECTOR

struct CustomDataFields
{
    template<class TransferFunction>
    static void Transfer(CustomDataModule& m, TransferFunction& transfer)
    {
        // Listed in the order they are transferred: mode, component count, colour, then the four
        // curves from index 3 on. These are the names the fields are stored under, so they have to
        // stay in step with saved data.
        static const char* const names[2][7] = {
            {"mode0", "vectorComponentCount0", "color0", "vector0_0", "vector0_1", "vector0_2", "vector0_3"},
            {"mode1", "vectorComponentCount1", "color1", "vector1_0", "vector1_1", "vector1_2", "vector1_3"},
        };
        for (int s = 0; s < 2; ++s)
        {
            transfer.Transfer(m.mode[s], names[s][0]);
            transfer.Transfer(m.vectorComponentCount[s], names[s][1]);
            transfer.Transfer(m.colors[s], names[s][2]);
            for (int c = 0; c < 4; ++c)
                transfer.Transfer(m.vectors[s][c], names[s][3 + c]);
        }
    }
};

// Nothing is clamped, so channels above 1 pass through, which a byte colour could not hold.
inline ColorRGBA CustomDataLerp(const ColorRGBA& a, const ColorRGBA& b, float r)
{
    return ColorRGBA(a.r + r * (b.r - a.r), a.g + r * (b.g - a.g), a.b + r * (b.b - a.b), a.a + r * (b.a - a.a));
}

// Passed as a template argument, so the choice between fixed and blended evaluation is made at
// compile time and not once per group.
typedef void (*GradientEvaluator4)(const Gradient& gradient, const float times[4], ColorRGBA out[4]);

// Colour stream s over every live particle, in floats and unclamped, with the two gradients' modes fixed
// for the whole run.
template<GradientEvaluator4 EvaluateMax, GradientEvaluator4 EvaluateMin>
void WriteColorStreamIn(const MinMaxGradient& g, const Gradient& maxGradient, const Gradient& minGradient, const ParticleStorage& p, int s,
    ParticleFloatArray* out)
{
    const uint32_t salt = kCustomDataColorSalt - static_cast<uint32_t>(s);
    const size_t count = p.GetParticleCount();
    for (size_t group = 0; group < count; group += 4)
    {
        const size_t lanes = std::min<size_t>(count - group, 4);
        float t[4], r[4];
        ColorRGBA c[4];
        for (size_t k = 0; k < 4; ++k)
        {
            // Lanes past the last particle repeat it, so the four-wide evaluators get real input;
            // the write-back below stops at the true lane count.
            const size_t i = group + std::min(k, lanes - 1);
            // The age is held on a scale of 0 to 100 and the gradient is read from 0 to 1: 75
            // becomes 0.75.
            t[k] = p.ageNormalised[i] * 0.01f;
            r[k] = DrawParticleRandom(p.randomSeed[i], salt);
        }
        // Mode 0 is one colour, 1 a gradient over age, 2 a random mix of two colours, and 3 a
        // random mix of two gradients at the same age. The default reads the max gradient at the
        // random number instead of the age, so a particle keeps one colour for life.
        switch (g.mode)
        {
            case 0:
                c[0] = c[1] = c[2] = c[3] = g.maxColor;
                break;
            case 1:
                EvaluateMax(maxGradient, t, c);
                break;
            case 2:
                // One random number serves the four channels, so the result lies on the straight
                // line between the two colours.
                for (size_t k = 0; k < 4; ++k)
                    c[k] = CustomDataLerp(g.minColor, g.maxColor, r[k]);
                break;
            case 3:
            {
                ColorRGBA low[4];
                EvaluateMin(minGradient, t, low);
                EvaluateMax(maxGradient, t, c);
                for (size_t k = 0; k < 4; ++k)
                    c[k] = CustomDataLerp(low[k], c[k], r[k]);
                break;
            }
            default:
                EvaluateMax(maxGradient, r, c);
                break;
        }
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = group + k;
            out[0][i] = c[k].r, out[1][i] = c[k].g, out[2][i] = c[k].b, out[3][i] = c[k].a;
        }
    }
}

// The state is decided once per call and the gradients' modes once per call; a gradient the state needs and
// the record lacks reads as the default gradient.
void WriteColorStream(const MinMaxGradient& g, const ParticleStorage& p, int s, ParticleFloatArray* out)
{
    static const Gradient kDefaultGradient;
    const Gradient& maxGradient = g.maxGradient != nullptr ? *g.maxGradient : kDefaultGradient;
    const Gradient& minGradient = g.minGradient != nullptr ? *g.minGradient : kDefaultGradient;
    // The two gradients may differ in mode, hence four instantiations, with the max evaluator
    // first in the template arguments.
    const bool maxFixed = GradientIsFixed(maxGradient), minFixed = GradientIsFixed(minGradient);
    if (maxFixed && minFixed)
        WriteColorStreamIn<GradientEvaluateFixed4, GradientEvaluateFixed4>(g, maxGradient, minGradient, p, s, out);
    else if (maxFixed)
        WriteColorStreamIn<GradientEvaluateFixed4, GradientEvaluateBlend4>(g, maxGradient, minGradient, p, s, out);
    else if (minFixed)
        WriteColorStreamIn<GradientEvaluateBlend4, GradientEvaluateFixed4>(g, maxGradient, minGradient, p, s, out);
    else
        WriteColorStreamIn<GradientEvaluateBlend4, GradientEvaluateBlend4>(g, maxGradient, minGradient, p, s, out);
}

// Component c of a vector stream over [first, end); a constant fills the range without drawing.
void WriteVectorComponent(const MinMaxCurve& curve, const ParticleStorage& p, uint32_t salt, size_t first, size_t end, ParticleFloatArray& out)
{
    if (curve.mode == kMinMaxCurveScalar)
    {
        std::fill(out.begin() + first, out.begin() + end, curve.scalar);
        return;
    }
    for (size_t g = first; g < end; g += 4)
    {
        const size_t lanes = std::min<size_t>(end - g, 4);
        float t[4], r[4], v[4];
        for (size_t k = 0; k < 4; ++k)
        {
            const size_t i = g + std::min(k, lanes - 1);
            t[k] = p.ageNormalised[i] * 0.01f;
            r[k] = DrawParticleRandom(p.randomSeed[i], salt);
        }
        EvaluateMinMaxCurve(curve, t, r, v);
        for (size_t k = 0; k < lanes; ++k)
            out[g + k] = v[k];
    }
}
} // namespace custom_data_detail
using namespace custom_data_detail;

PARTICLE_DEFINE_MODULE_BINDINGS(CustomDataModule, kCustomDataModuleBindingRows)

void CustomDataModuleResetToDefaults(CustomDataModule& m)
{
    m.enabled = false;
    for (int s = 0; s < 2; ++s)
    {
        m.mode[s] = kCustomDataDisabled;
        m.vectorComponentCount[s] = 4;
        MinMaxGradientReset(m.colors[s], 0);
        for (MinMaxCurve& curve : m.vectors[s])
            ResetMinMaxCurve(curve, kMinMaxCurveScalar, 0.0f);
    }
}

void CustomDataModuleCheckConsistency(CustomDataModule& m)
{
    // At least one component is kept; turning a stream off is the job of its mode.
    for (int32_t& count : m.vectorComponentCount)
        count = std::clamp(count, 1, 4);
}

void CustomDataModuleUpdate(const CustomDataModule& m, ParticleStorage& p, size_t first, size_t end)
{
    end = std::min(end, p.GetParticleCount());
    for (int s = 0; s < 2; ++s)
    {
        // A stream the storage holds no arrays for is skipped whatever its mode says.
        if (!p.hasCustomData[s])
            continue;
        // The test of first against end matters because end was just cut to the live count: a
        // range lying past it would otherwise hand std::fill a reversed pair. Colour streams
        // ignore the range and take their own count.
        if (m.mode[s] == kCustomDataColor)
            WriteColorStream(m.colors[s], p, s, p.customData[s]);
        else if (m.mode[s] == kCustomDataVector && first < end)
        {
            // Clamped here too, so c stays within the four curves even if the consistency check
            // has not run. Components beyond the count are not written: with 2, the last two keep
            // what their arrays held.
            const int components = std::clamp(m.vectorComponentCount[s], 1, 4);
            for (int c = 0; c < components; ++c)
            {
                // Stream 1, component 2 gives 1940387771 + 4 + 2 = 1940387777.
                const uint32_t salt = kCustomDataVectorSalt + 4u * static_cast<uint32_t>(s) + static_cast<uint32_t>(c);
                WriteVectorComponent(m.vectors[s][c], p, salt, first, end, p.customData[s][c]);
            }
        }
    }
}

void InstallCustomDataModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleCustomDataModule] = [](ParticleSystemModule& m) { CustomDataModuleResetToDefaults(static_cast<CustomDataModule&>(m)); };
    hooks.checkConsistency[kParticleModuleCustomDataModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        CustomDataModuleCheckConsistency(static_cast<CustomDataModule&>(m));
    };
    SetParticleModuleTransfer<CustomDataModule, CustomDataFields>(hooks);
    // The per-lane times and the step length are ignored, because the streams follow from age and
    // seed alone.
    hooks.stage[kParticleStageCustomData] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float) {
        CustomDataModuleUpdate(job.modules->customData, p, from, to);
    };
    RegisterParticleSettingReader(kParticleSettingCustomData0Mode, [](const ParticleSystemModuleSet& m) { return float(m.customData.mode[0]); });
    RegisterParticleSettingReader(kParticleSettingCustomData1Mode, [](const ParticleSystemModuleSet& m) { return float(m.customData.mode[1]); });
}
