/*
 * Works out where a particle stands in its texture sheet's frame sequence, and hooks the sheet
 * module's reset, range checks, serialization and bindings into the particle system.
 * UVModuleSheetPositions turns the sheet settings into a row height and base, fills in a single
 * value when nothing varies between particles, and otherwise picks an evaluator for frameOverTime.
 * That evaluator goes through SheetPositionPasses, which fixes the remaining choices as template
 * arguments, to SheetPositionPass, which writes the positions in groups of four. Random picks are
 * drawn from the particle's stored seed, not from a running generator. The arithmetic relies on
 * UVModuleCheckConsistency having brought tiles, row and cycles into range.
 */
#include "Modules/Particles/ParticleModules/UVModule.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The three draws share the particle's one seed, so a salt apiece keeps start frame, frame
    // blend and row from being the same pick.
    kSheetRandomStartFrame = 0x56B3DBB0u,
    kSheetRandomFrame = 0x13740583u,
    kSheetRandomRow = 0xAF502044u,
};

// Also the ceiling for the curve scalars in UVModuleCheckConsistency. It stays under 1 because
// SheetFraction wraps: 0.9999 is still the end of the sequence, while 1.0 would come back as 0,
// the first frame.
constexpr float kLastFrame = 0.9999f; // bits 0x3F7FF972

inline float SheetFraction(float v)
{
    // Infinity minus its own floor is not a number, so an infinite v fails the finite check below
    // just as a NaN does.
    const float f = v - std::floor(v);
    // A non-finite position (a curve set to one through a binding) shows the first frame.
    if (!std::isfinite(f))
        return 0.0f;
    // Just below a whole number the difference rounds up to 1: that is the end of the sequence, not its start.
    return f < 1.0f ? f : 0.99999994f;
}

#if defined(__SSE2__)
// SheetFraction on four lanes, lane for lane the same value.
inline __m128 SheetFraction4(__m128 v)
{
    const __m128 one = _mm_set1_ps(1.0f);
    // SSE2 has no floor, so v is truncated toward zero and lowered by one where that landed above
    // it: -0.25 truncates to 0, which is greater than v, so whole becomes -1 and the fraction
    // 0.75.
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    __m128 whole = _mm_sub_ps(truncated, _mm_and_ps(_mm_cmpgt_ps(truncated, v), one));
    // From 2^23 on a float is whole, and the conversion above would overflow.
    const __m128 large = _mm_cmpge_ps(_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))), _mm_set1_ps(8388608.0f));
    // Large lanes take v itself as the whole part and get a fraction of 0. Infinity is large too,
    // and its difference is NaN, which the last line handles.
    whole = _mm_or_ps(_mm_and_ps(large, v), _mm_andnot_ps(large, whole));
    const __m128 f = _mm_sub_ps(v, whole);
    const __m128 below = _mm_cmplt_ps(f, one);
    const __m128 r = _mm_or_ps(_mm_and_ps(below, f), _mm_andnot_ps(below, _mm_set1_ps(0.99999994f)));
    // A NaN fails the comparison with 1 and has just been given 0.99999994; the ordered test masks
    // that lane to 0, the result SheetFraction returns for it.
    return _mm_and_ps(r, _mm_cmpord_ps(f, f));
}
#endif

const ParticleBindingRow kUVModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(UVModule, uv),
    PARTICLE_BIND_CURVE("UVModule.frameOverTime", uv.frameOverTime),
    PARTICLE_BIND_CURVE("UVModule.startFrame", uv.startFrame),
};

// The stored layout of the module, written once for whichever transfer type instantiates it. Names
// and order belong to the format, so renaming or moving a line changes what is written. The
// run-time members spriteFrames and spriteTextureSet are left out on purpose of the format: they
// are rebuilt, not loaded.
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
        // randomRow is a lone bool after four-byte values, so the stream is padded before the
        // sprite list begins.
        transfer.Align();
        transfer.Transfer(uv.sprites, "sprites");
        transfer.Align();
    }
};
ShaderPropertyName s_SpriteTextureName = kShaderPropertyNameUnset;
// Its constructor runs during static initialization and writes s_SpriteTextureName, which
// therefore has to stay declared above it. A static initializer in another file may run earlier
// and would still read the unset value.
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
    // frameOverTime goes back to the curve state and startFrame to a constant, so a freshly reset
    // module takes the curve path in UVModuleSheetPositions, not the constant fill.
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

// Settings come in from files and edits in any state; this brings them to the ranges the position
// code divides by and indexes with.
void UVModuleCheckConsistency(UVModule& uv)
{
    uv.animationType = std::clamp(uv.animationType, 0, 1);
    uv.tilesX = std::max(uv.tilesX, 1);
    uv.tilesY = std::max(uv.tilesY, 1);
    // Not a number, or an endless count, counts as one cycle.
    const float cycles = std::trunc(uv.cycles);
    // Fractions of a cycle are dropped: 2.7 becomes 2, while 0.4 truncates to 0 and is raised to
    // 1.
    uv.cycles = std::isfinite(cycles) && cycles >= 1.0f ? cycles : 1.0f;
    // Has to follow the clamp of tilesY: with no rows the upper bound would be -1, and std::clamp
    // is undefined when its bounds are reversed. With 4 rows a stored 9 becomes 3.
    uv.rowIndex = std::clamp(uv.rowIndex, 0, uv.tilesY - 1);
    for (MinMaxCurve* curve : {&uv.frameOverTime, &uv.startFrame})
    {
        // NaN is tested first because std::clamp compares and would hand it back unchanged.
        // Rebuild follows, so that it works from the corrected scalar.
        curve->scalar = std::isnan(curve->scalar) ? 0.0f : std::clamp(curve->scalar, 0.0f, kLastFrame);
        curve->Rebuild();
    }
    uv.flipU = std::isnan(uv.flipU) ? 0.0f : std::clamp(uv.flipU, 0.0f, 1.0f);
    uv.flipV = std::isnan(uv.flipV) ? 0.0f : std::clamp(uv.flipV, 0.0f, 1.0f);
}

namespace uv_module_detail
{
// One pass over the particles for one state of frameOverTime (FrameOf gives four lanes of it), so the loop
// never asks the curve for its state; the start frame's draw and the random row are chosen per pass too.
template<bool StartRandom, bool RandomRow, bool FrameRandom, class FrameOf>
void SheetPositionPass(const UVModule& uv, const ParticleStorage& p, float* positions, uint32_t count, float rowBase, float rowHeight,
    const FrameOf& frameOf)
{
    const float* ages = p.ageNormalised.data();
    const uint32_t* seeds = p.randomSeed.data();
    // Sampled at time 0: without a random state the start is one value for every particle.
    const float fixedStart = StartRandom ? 0.0f : EvaluateMinMaxCurve(uv.startFrame, 0.0f, 0.0f);
    // Times for the start frame's curve: it is sampled at 0 in each lane, so a particle's start
    // does not drift as it ages.
    const float zeros[4] = {0, 0, 0, 0};
    const float cycles = uv.cycles, tilesY = static_cast<float>(uv.tilesY), lastRow = static_cast<float>(uv.tilesY - 1);
    for (uint32_t g = 0; g < count; g += 4)
    {
        // Four except in the last group: a count of 6 gives one group of 4 and one of 2.
        const uint32_t lanes = std::min<uint32_t>(count - g, 4);
        float t[4], rFrame[4] = {}, start[4], frame[4];
#if defined(__SSE2__)
        // Whole groups stay in vector registers: no lane is written alone and read back as four.
        if (lanes == 4)
        {
            // Stored ages are percentages, so 50 becomes time 0.5.
            _mm_storeu_ps(t, _mm_mul_ps(_mm_loadu_ps(ages + g), _mm_set1_ps(0.01f)));
            if constexpr (FrameRandom)
                for (uint32_t k = 0; k < 4; ++k)
                    rFrame[k] = DrawParticleRandom(seeds[g + k], kSheetRandomFrame);
            frameOf(t, rFrame, frame);
            __m128 first = _mm_set1_ps(fixedStart), base = _mm_set1_ps(rowBase);
            if constexpr (StartRandom)
            {
                float rStart[4];
                for (uint32_t k = 0; k < 4; ++k)
                    rStart[k] = DrawParticleRandom(seeds[g + k], kSheetRandomStartFrame);
                EvaluateMinMaxCurve(uv.startFrame, zeros, rStart, start);
                first = _mm_loadu_ps(start);
            }
            if constexpr (RandomRow)
            {
                // With 4 rows of height 0.25, a draw of 0.6 gives floor(2.4) = 2 and a base of
                // 0.5; a draw of 1 gives 4, which the min brings back to row 3.
                float rows[4];
                for (uint32_t k = 0; k < 4; ++k)
                    rows[k] = std::min(std::floor(tilesY * DrawParticleRandom(seeds[g + k], kSheetRandomRow)), lastRow) * rowHeight;
                base = _mm_loadu_ps(rows);
            }
            // Wrapping comes after the sum, so start and cycles combine: start 0.25, 2 cycles and
            // frame 0.5 make 1.25, which shows position 0.25.
            const __m128 v = SheetFraction4(_mm_add_ps(first, _mm_mul_ps(_mm_set1_ps(cycles), _mm_loadu_ps(frame))));
            _mm_storeu_ps(positions + g, _mm_add_ps(base, _mm_mul_ps(_mm_set1_ps(rowHeight), v)));
            continue;
        }
#endif
        for (uint32_t k = 0; k < 4; ++k)
        {
            // A short group repeats its last particle in the spare lanes, so the four-lane
            // evaluators get real input and nothing past count is read. For a count of 6, lane 3
            // of the second group reads particle 5.
            const uint32_t i = g + std::min(k, lanes - 1);
            t[k] = ages[i] * 0.01f;
            if constexpr (FrameRandom)
                rFrame[k] = DrawParticleRandom(seeds[i], kSheetRandomFrame);
        }
        if constexpr (StartRandom)
        {
            float rStart[4];
            for (uint32_t k = 0; k < 4; ++k)
                rStart[k] = DrawParticleRandom(seeds[g + std::min(k, lanes - 1)], kSheetRandomStartFrame);
            EvaluateMinMaxCurve(uv.startFrame, zeros, rStart, start);
        }
        else
            start[0] = start[1] = start[2] = start[3] = fixedStart;
        frameOf(t, rFrame, frame);
        // The repeated lanes were input only; writing them would run past the end of positions.
        for (uint32_t k = 0; k < lanes; ++k)
        {
            const float v = SheetFraction(start[k] + cycles * frame[k]);
            float base = rowBase;
            // The draw may reach 1: that is the last row, not one past it.
            if constexpr (RandomRow)
                base = std::min(std::floor(tilesY * DrawParticleRandom(seeds[g + k], kSheetRandomRow)), lastRow) * rowHeight;
            positions[g + k] = base + rowHeight * v;
        }
    }
}

// Picks the SheetPositionPass instance from the two run-time choices. FrameRandom is left to the
// caller because it belongs to the form of frameOf: when false, frameOf receives zeros as its
// random factors and must not depend on them.
template<bool FrameRandom, class FrameOf>
void SheetPositionPasses(const UVModule& uv, const ParticleStorage& p, float* positions, uint32_t count, bool randomRow, float rowBase,
    float rowHeight, const FrameOf& frameOf)
{
    const bool startRandom = MinMaxCurveUsesRandom(uv.startFrame);
    if (startRandom && randomRow)
        SheetPositionPass<true, true, FrameRandom>(uv, p, positions, count, rowBase, rowHeight, frameOf);
    else if (startRandom)
        SheetPositionPass<true, false, FrameRandom>(uv, p, positions, count, rowBase, rowHeight, frameOf);
    else if (randomRow)
        SheetPositionPass<false, true, FrameRandom>(uv, p, positions, count, rowBase, rowHeight, frameOf);
    else
        SheetPositionPass<false, false, FrameRandom>(uv, p, positions, count, rowBase, rowHeight, frameOf);
}
} // namespace uv_module_detail

void UVModuleSheetPositions(const UVModule& uv, const ParticleStorage& p, float* positions, uint32_t count)
{
    // Sprite mode ignores the row settings and runs through the whole sequence.
    const bool singleRow = uv.mode != 1 && uv.animationType == 1;
    // The whole sheet is one row of height 1 starting at 0: base + 1 x v is v itself.
    const float rowHeight =
        singleRow ? static_cast<float>(uv.tilesX) * (1.0f / (static_cast<float>(uv.tilesX) * static_cast<float>(uv.tilesY))) : 1.0f;
    const bool randomRow = singleRow && uv.randomRow;
    // One row's height works out as 1 / tilesY, so with 4 rows a rowIndex of 2 starts at 0.5. For
    // random rows the base stays 0 here and the pass computes it per particle.
    const float rowBase = singleRow && !randomRow
        ? std::min(std::floor(static_cast<float>(uv.rowIndex)), static_cast<float>(uv.tilesY - 1)) * rowHeight : 0.0f;
    const MinMaxCurve& f = uv.frameOverTime;
    // Nothing differs between particles here, so neither ages nor seeds are read. A random row
    // rules this out even when both curves are constant.
    if (f.mode == kMinMaxCurveScalar && uv.startFrame.mode == kMinMaxCurveScalar && !randomRow)
    {
        const float v = rowBase + rowHeight * SheetFraction(uv.startFrame.scalar + uv.cycles * f.scalar);
        std::fill(positions, positions + count, v);
        return;
    }
    // A case that finds what it needs returns; a curve without its closed form breaks out to the
    // key-by-key evaluation after the switch.
    switch (f.mode)
    {
    case kMinMaxCurveScalar:
    {
        const float value = f.scalar;
        SheetPositionPasses<false>(uv, p, positions, count, randomRow, rowBase, rowHeight, [value](const float*, const float*, float out[4]) {
            out[0] = out[1] = out[2] = out[3] = value;
        });
        return;
    }
    case kMinMaxCurveRandomBetweenScalars:
    {
        // The scalar is the upper end: 0.2 to 0.6 with a factor of 0.5 gives 0.4.
        const float lo = f.minScalar, span = f.scalar - f.minScalar;
        SheetPositionPasses<true>(uv, p, positions, count, randomRow, rowBase, rowHeight, [lo, span](const float*, const float* r, float out[4]) {
            for (int k = 0; k < 4; ++k)
                out[k] = lo + r[k] * span;
        });
        return;
    }
    case kMinMaxCurveCurve:
        if (f.IsOptimized() && f.maxCurve)
        {
            // Built once for the whole call. Capturing it by reference is enough because the
            // passes finish before it goes out of scope.
            const MinMaxCurveLanes lanes(f);
            SheetPositionPasses<false>(uv, p, positions, count, randomRow, rowBase, rowHeight,
                [&lanes](const float* t, const float* r, float out[4]) { lanes.Evaluate(t, r, out); });
            return;
        }
        break;
    case kMinMaxCurveRandomBetweenCurves:
        if (f.IsOptimized() && f.maxCurve && f.minCurve)
        {
            const OptimizedCurveLanes hi(f.maxCurve->polynomial), lo(f.minCurve->polynomial);
            SheetPositionPasses<true>(uv, p, positions, count, randomRow, rowBase, rowHeight, [&hi, &lo](const float* t, const float* r, float out[4]) {
                float times[4], low[4];
                // Both polynomials read the same cleaned times. The high curve is written to out
                // first and then blended in place, a factor of 0 giving the low curve and 1 the
                // high one.
                SanitizeMinMaxCurveTimes(t, times);
                hi.Evaluate(times, out);
                lo.Evaluate(times, low);
                for (int k = 0; k < 4; ++k)
                    out[k] = low[k] + r[k] * (out[k] - low[k]);
            });
            return;
        }
        break;
    default:
        break;
    }
    // The curves evaluated key by key (a state outside the four reads as the general evaluation does).
    if (f.mode == kMinMaxCurveRandomBetweenCurves)
        SheetPositionPasses<true>(uv, p, positions, count, randomRow, rowBase, rowHeight,
            [&f](const float* t, const float* r, float out[4]) { EvaluateMinMaxCurveKeyed(f, t, r, out); });
    else if (f.mode == kMinMaxCurveCurve)
        SheetPositionPasses<false>(uv, p, positions, count, randomRow, rowBase, rowHeight,
            [&f](const float* t, const float* r, float out[4]) { EvaluateMinMaxCurveKeyed(f, t, r, out); });
    else
        SheetPositionPasses<false>(uv, p, positions, count, randomRow, rowBase, rowHeight,
            [&f](const float* t, const float* r, float out[4]) { EvaluateMinMaxCurveGeneral(f, t, r, out); });
}

void InstallUVModule(ParticleModuleHooks& hooks)
{
    // The hooks pass the base class, so the static casts hold only while these entries sit in the
    // UV module's own slot.
    hooks.reset[kParticleModuleUVModule] = [](ParticleSystemModule& m) { UVModuleResetToDefaults(static_cast<UVModule&>(m)); };
    hooks.checkConsistency[kParticleModuleUVModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        UVModuleCheckConsistency(static_cast<UVModule&>(m));
    };
    SetParticleModuleTransfer<UVModule, UVFields>(hooks);
    hooks.sheetFrames = [](const ParticleSystemModuleSet& modules, const ParticleStorage& particles, float* frames, uint32_t count) {
        UVModuleSheetPositions(modules.uv, particles, frames, count);
    };
}
