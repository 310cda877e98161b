#include "Modules/Particles/ParticleModules/UVModule.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace uv_module_detail
{
enum : uint32_t
{
    kSheetRandomStartFrame = 0x56B3DBB0u,
    kSheetRandomFrame = 0x13740583u,
    kSheetRandomRow = 0xAF502044u,
};

constexpr float kLastFrame = 0.9999f; // bits 0x3F7FF972

inline float SheetFraction(float v)
{
    const float f = v - std::floor(v);
    // A non-finite position (a curve set to one through a binding) shows the first frame.
    if (!std::isfinite(f))
        return 0.0f;
    // Just below a whole number the difference rounds up to 1: that is the end of the sequence, not its start.
    return f < 1.0f ? f : 0.99999994f;
}

const ParticleBindingRow kUVModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(UVModule, uv),
    PARTICLE_BIND_CURVE("UVModule.frameOverTime", uv.frameOverTime),
    PARTICLE_BIND_CURVE("UVModule.startFrame", uv.startFrame),
};

struct UVFields
{
    template<class TransferFunction>
    static void Transfer(UVModule& uv, TransferFunction& transfer)
    {
        transfer.Transfer(uv.mode, "mode");
        transfer.Transfer(uv.frameOverTime, "frameOverTime");
        transfer.Transfer(uv.startFrame, "startFrame");
        transfer.Transfer(uv.tilesX, "tilesX");
        transfer.Transfer(uv.tilesY, "tilesY");
        transfer.Transfer(uv.animationType, "animationType");
        transfer.Transfer(uv.rowIndex, "rowIndex");
        transfer.Transfer(uv.cycles, "cycles");
        transfer.Transfer(uv.uvChannelMask, "uvChannelMask");
        transfer.Transfer(uv.flipU, "flipU");
        transfer.Transfer(uv.flipV, "flipV");
        transfer.Transfer(uv.randomRow, "randomRow");
        transfer.Align();
        transfer.Transfer(uv.sprites, "sprites");
        transfer.Align();
    }
};
ShaderPropertyName s_SpriteTextureName = kShaderPropertyNameUnset;
struct SpriteTextureNameAtStart
{
    SpriteTextureNameAtStart() { ShaderPropertyNameInit(s_SpriteTextureName, "_MainTex"); }
} s_SpriteTextureNameAtStart;
} // namespace uv_module_detail
using namespace uv_module_detail;

ShaderPropertyName UVModuleSpriteTextureName() { return s_SpriteTextureName; }

PARTICLE_DEFINE_MODULE_BINDINGS(UVModule, kUVModuleBindingRows)

void UVModuleResetToDefaults(UVModule& uv)
{
    uv.enabled = false;
    uv.mode = 0;
    ResetMinMaxCurve(uv.frameOverTime, kMinMaxCurveCurve, kLastFrame);
    ResetMinMaxCurve(uv.startFrame, kMinMaxCurveScalar, 0.0f);
    uv.tilesX = uv.tilesY = 1;
    uv.animationType = 0;
    uv.rowIndex = 0;
    uv.cycles = 1.0f;
    uv.uvChannelMask = -1;
    uv.flipU = uv.flipV = 0.0f;
    uv.randomRow = true;
    uv.sprites.resize(1, UVModuleSprite());
}

void UVModuleCheckConsistency(UVModule& uv)
{
    uv.animationType = std::clamp(uv.animationType, 0, 1);
    uv.tilesX = std::max(uv.tilesX, 1);
    uv.tilesY = std::max(uv.tilesY, 1);
    // Not a number, or an endless count, counts as one cycle.
    const float cycles = std::trunc(uv.cycles);
    uv.cycles = std::isfinite(cycles) && cycles >= 1.0f ? cycles : 1.0f;
    uv.rowIndex = std::clamp(uv.rowIndex, 0, uv.tilesY - 1);
    for (MinMaxCurve* curve : {&uv.frameOverTime, &uv.startFrame})
    {
        curve->scalar = std::isnan(curve->scalar) ? 0.0f : std::clamp(curve->scalar, 0.0f, kLastFrame);
        curve->Rebuild();
    }
    uv.flipU = std::isnan(uv.flipU) ? 0.0f : std::clamp(uv.flipU, 0.0f, 1.0f);
    uv.flipV = std::isnan(uv.flipV) ? 0.0f : std::clamp(uv.flipV, 0.0f, 1.0f);
}

void UVModuleSheetPositions(const UVModule& uv, const ParticleStorage& p, float* positions, uint32_t count)
{
    const bool singleRow = uv.mode != 1 && uv.animationType == 1;
    const float rowHeight = static_cast<float>(uv.tilesX) * (1.0f / (static_cast<float>(uv.tilesX) * static_cast<float>(uv.tilesY)));
    const bool constant = uv.frameOverTime.mode == kMinMaxCurveScalar && uv.startFrame.mode == kMinMaxCurveScalar;
    if (constant && !(singleRow && uv.randomRow))
    {
        float v = SheetFraction(uv.startFrame.scalar + uv.cycles * uv.frameOverTime.scalar);
        if (singleRow)
            v = std::floor(static_cast<float>(uv.rowIndex)) * rowHeight + rowHeight * v;
        std::fill(positions, positions + count, v);
        return;
    }
    const float zeros[4] = {0, 0, 0, 0};
    for (uint32_t g = 0; g < count; g += 4)
    {
        const uint32_t lanes = std::min<uint32_t>(count - g, 4);
        float t[4], rStart[4], rFrame[4], start[4], frame[4];
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t i = g + std::min(k, lanes - 1);
            t[k] = p.ageNormalised[i] * 0.01f;
            rStart[k] = DrawParticleRandom(p.randomSeed[i], kSheetRandomStartFrame);
            rFrame[k] = DrawParticleRandom(p.randomSeed[i], kSheetRandomFrame);
        }
        EvaluateMinMaxCurve(uv.startFrame, zeros, rStart, start);
        EvaluateMinMaxCurve(uv.frameOverTime, t, rFrame, frame);
        for (uint32_t k = 0; k < lanes; ++k)
        {
            float v = SheetFraction(start[k] + uv.cycles * frame[k]);
            if (singleRow)
            {
                const float row = uv.randomRow
                    ? std::floor(static_cast<float>(uv.tilesY) * DrawParticleRandom(p.randomSeed[g + k], kSheetRandomRow))
                    : std::floor(static_cast<float>(uv.rowIndex));
                v = std::min(row, static_cast<float>(uv.tilesY - 1)) * rowHeight + rowHeight * v;
            }
            positions[g + k] = v;
        }
    }
}

void InstallUVModule(ParticleModuleHooks& hooks)
{
    hooks.reset[kParticleModuleUVModule] = [](ParticleSystemModule& m) { UVModuleResetToDefaults(static_cast<UVModule&>(m)); };
    hooks.checkConsistency[kParticleModuleUVModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        UVModuleCheckConsistency(static_cast<UVModule&>(m));
    };
    SetParticleModuleTransfer<UVModule, UVFields>(hooks);
    hooks.sheetFrames = [](const ParticleSystemModuleSet& modules, const ParticleStorage& particles, float* frames, uint32_t count) {
        UVModuleSheetPositions(modules.uv, particles, frames, count);
    };
}
