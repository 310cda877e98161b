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
constexpr uint32_t kCustomDataColorSalt = 1940387770u;  // minus the stream
constexpr uint32_t kCustomDataVectorSalt = 1940387771u; // plus 4 x stream + component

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

inline ColorRGBA CustomDataLerp(const ColorRGBA& a, const ColorRGBA& b, float r)
{
    return ColorRGBA(a.r + r * (b.r - a.r), a.g + r * (b.g - a.g), a.b + r * (b.b - a.b), a.a + r * (b.a - a.a));
}

// The colour source in floats, unclamped.
ColorRGBA ColorAt(const MinMaxGradient& g, float t, float r)
{
    switch (g.mode)
    {
        case 0: return g.maxColor;
        case 1: return g.maxGradient != nullptr ? GradientEvaluate(*g.maxGradient, t) : g.maxColor;
        case 2: return CustomDataLerp(g.minColor, g.maxColor, r);
        case 3:
            if (g.minGradient != nullptr && g.maxGradient != nullptr)
                return CustomDataLerp(GradientEvaluate(*g.minGradient, t), GradientEvaluate(*g.maxGradient, t), r);
            return g.maxColor;
        default: return g.maxGradient != nullptr ? GradientEvaluate(*g.maxGradient, r) : g.maxColor;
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
    for (int32_t& count : m.vectorComponentCount)
        count = std::clamp(count, 1, 4);
}

void CustomDataModuleUpdate(const CustomDataModule& m, ParticleStorage& p, size_t first, size_t end)
{
    const size_t count = p.GetParticleCount();
    end = std::min(end, count);
    for (int s = 0; s < 2; ++s)
    {
        if (!p.hasCustomData[s])
            continue;
        ParticleFloatArray* out = p.customData[s];
        if (m.mode[s] == kCustomDataColor)
        {
            for (size_t i = 0; i < count; ++i)
            {
                const float r = DrawParticleRandom(p.randomSeed[i], kCustomDataColorSalt - static_cast<uint32_t>(s));
                const ColorRGBA c = ColorAt(m.colors[s], p.ageNormalised[i] * 0.01f, r);
                out[0][i] = c.r, out[1][i] = c.g, out[2][i] = c.b, out[3][i] = c.a;
            }
        }
        else if (m.mode[s] == kCustomDataVector)
        {
            const int components = std::clamp(m.vectorComponentCount[s], 1, 4);
            for (int c = 0; c < components; ++c)
            {
                const uint32_t salt = kCustomDataVectorSalt + 4u * static_cast<uint32_t>(s) + static_cast<uint32_t>(c);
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
                    EvaluateMinMaxCurve(m.vectors[s][c], t, r, v);
                    for (size_t k = 0; k < lanes; ++k)
                        out[c][g + k] = v[k];
                }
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
    hooks.stage[kParticleStageCustomData] = [](ParticleUpdateJobData& job, ParticleStorage& p, size_t from, size_t to, const float*, float) {
        CustomDataModuleUpdate(job.modules->customData, p, from, to);
    };
    RegisterParticleSettingReader(kParticleSettingCustomData0Mode, [](const ParticleSystemModuleSet& m) { return float(m.customData.mode[0]); });
    RegisterParticleSettingReader(kParticleSettingCustomData1Mode, [](const ParticleSystemModuleSet& m) { return float(m.customData.mode[1]); });
}
