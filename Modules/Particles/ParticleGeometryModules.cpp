/*
 * Turns the settings of the colour and texture-sheet modules into what geometry building reads.
 * Render colours are tinted in place, first by age and then by speed, so the second tint works on
 * the result of the first, and the spare slots are filled last. Sprite frames are rebuilt at
 * camera set-up into the UV module's list, and the sheet data handed to jobs points straight into
 * that list. That shared list is why running jobs must finish before it changes.
 */
#include "Modules/Particles/ParticleGeometryModules.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Modules/Particles/MinMaxGradient.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Sprites/Sprite.h"

void ComputeParticleRenderColors(const ParticleSystemModuleSet* modules, const ParticleStorage& particles, GeometryScratch& scratch)
{
    // A zero count must leave here, because the index count - 1 used further down would wrap
    // around.
    if (modules == nullptr || scratch.count == 0)
        return;
    if (modules->color.enabled)
    {
        // The gradients' sample tables once per call; only the random modes draw.
        const MinMaxGradient& gradient = modules->color.gradient;
        GradientSampleTable tables[2];
        if (MinMaxGradientUsesTables(gradient.mode))
            MinMaxGradientBuildOptimized(gradient, tables[0], tables[1]);
        // Relies on the enum order: modes 2, 3 and 4 are the random ones. The others keep zero
        // randoms and skip the seed hashing.
        const bool random = gradient.mode >= kMinMaxGradientRandomBetweenColors;
        uint32_t i = 0;
        if (gradient.mode == kMinMaxGradientGradient)
        {
            // One gradient, no draws: whole groups straight from the ages through its table.
            const bool fixed = gradient.maxGradient != nullptr && GradientIsFixed(*gradient.maxGradient);
            const float* ages = particles.ageNormalised.data();
            uint32_t* colors = scratch.colors;
            // Takes whole groups of four and leaves i at the first particle not done. With 10
            // particles it covers 0 to 7, and the general loop below finishes 8 and 9.
            for (; i + 4 <= scratch.count; i += 4)
            {
                // Ages are held in hundredths of the lifetime, so a stored 50 becomes time 0.5.
                const float times[4] = {ages[i] * 0.01f, ages[i + 1] * 0.01f, ages[i + 2] * 0.01f, ages[i + 3] * 0.01f};
                uint32_t g[4];
                EvaluateGradientSampleTable4(tables[0], fixed, times, g);
#if defined(__SSE2__)
                // TintRenderColorBytes on four colours; c g + 128 + its high byte stays within 16 bits.
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + i));
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g));
                const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
                // The largest case is 255 * 255 + 128 = 65153; adding its high byte, 254, gives
                // 65407, which still fits an unsigned 16-bit lane and shifts down to 255. The
                // shifts must be the logical ones, since such values have the top bit set.
                auto tint = [&](__m128i c16, __m128i g16) {
                    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(c16, g16), round);
                    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
                };
                const __m128i low = tint(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(w, zero));
                const __m128i high = tint(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(w, zero));
                // Every lane is at most 255 by now, so the saturating pack narrows without
                // changing a value and puts the bytes back in their original order.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + i), _mm_packus_epi16(low, high));
#else
                for (uint32_t k = 0; k < 4; ++k)
                    colors[i + k] = TintRenderColorBytes(colors[i + k], g[k]);
#endif
            }
        }
        // Serves every mode, and in gradient mode just the remainder of the fast loop. The tables
        // stay unfilled in modes that do not use them, which the evaluator then does not read.
        for (; i < scratch.count; i += 4)
        {
            float times[4], randoms[4] = {};
            for (uint32_t k = 0; k < 4; ++k)
            {
                // A short last group repeats the last particle in its spare lanes to avoid reading
                // past the end. With 10 particles and i = 8 the lanes read 8, 9, 9, 9, and the
                // write loop stores the first two.
                const uint32_t j = std::min(i + k, scratch.count - 1);
                times[k] = particles.ageNormalised[j] * 0.01f;
                // The draw depends on the particle's seed and a fixed offset, so a particle keeps
                // the same random value from one call to the next instead of flickering.
                if (random)
                    randoms[k] = RandomFromSeed(particles.randomSeed[j] + kColorOverLifetimeRandomOffset);
            }
            uint32_t g[4];
            EvaluateMinMaxGradientTables4(gradient, tables, times, randoms, g);
            for (uint32_t k = 0; k < 4 && i + k < scratch.count; ++k)
                scratch.colors[i + k] = TintRenderColorBytes(scratch.colors[i + k], g[k]);
        }
    }
    // Checking the hook first saves building the tables when nothing would consume them.
    if (modules->colorBySpeed.enabled && ParticleModuleOps::IsFilled(&ParticleModuleHooks::colorBySpeed))
    {
        // Zeroed, unlike the tables above, because the build runs here whatever the mode is and
        // both tables are passed on to the hook.
        GradientSampleTable tables[2] = {};
        MinMaxGradientBuildOptimized(modules->colorBySpeed.gradient, tables[0], tables[1]);
        ParticleModuleOps::colorBySpeed(*modules, particles, scratch.colors, scratch.count, tables);
    }
    if (modules->uv.enabled && scratch.frames)
        ParticleModuleOps::sheetFrames(*modules, particles, scratch.frames, scratch.count);
    // Slots past the count repeat the last particle's finished colour, so this has to come after
    // both tints.
    for (uint32_t i = scratch.count; i < scratch.slots; ++i)
        scratch.colors[i] = scratch.colors[scratch.count - 1];
}

void GetParticleSheetData(const ParticleSystemModuleSet& modules, ParticleSheetData& out, uint32_t& tilesX, uint32_t& tilesY, uint32_t& channelMask)
{
    const UVModule& uv = modules.uv;
    // The outputs are reset before the enabled test, so a disabled module yields default sheet
    // data, a single tile and an empty channel mask.
    out = ParticleSheetData();
    out.enabled = uv.enabled;
    tilesX = tilesY = 1;
    channelMask = 0;
    if (!uv.enabled)
        return;
    out.mode = uv.mode;
    out.flipU = uv.flipU;
    out.flipV = uv.flipV;
    // Zero or negative tile counts become 1 and large ones stop at 4095, so each count fits in 12
    // bits and is never zero.
    tilesX = static_cast<uint32_t>(std::clamp(uv.tilesX, 1, 0xFFF));
    tilesY = static_cast<uint32_t>(std::clamp(uv.tilesY, 1, 0xFFF));
    channelMask = static_cast<uint32_t>(uv.uvChannelMask) & 0x3Fu;
    if (uv.mode == 1 && !uv.spriteFrames.empty())
    {
        // Borrowed, not copied: the pointer holds until the module's frame list is next assigned,
        // which PrepareParticleSpriteFrames does after waiting for the jobs.
        out.sprites = uv.spriteFrames.data();
        out.spriteCount = static_cast<int32_t>(uv.spriteFrames.size());
    }
}

void PrepareParticleSpriteFrames(UVModule& uv, Renderer& renderer)
{
    const bool spriteMode = uv.enabled && uv.mode == 1;
    dynamic_array<SheetSpriteFrame> frames(kMemTempAlloc);
    const Texture2D* firstTexture = nullptr;
    bool oneTexture = true;
    float firstWidth = 0.0f;
    if (spriteMode)
        for (const UVModuleSprite& entry : uv.sprites)
        {
            // Entries that do not resolve to a sprite are skipped, so frame indices count usable
            // sprites and may differ from positions in the module's list.
            const Sprite* sprite = dynamic_object_cast<Sprite>(PPtr<Object>(entry.spriteInstanceID).Get());
            if (sprite == nullptr)
                continue;
            const SpriteRenderData& rd = sprite->GetRenderData();
            const Texture2D* texture = rd.texture.Get();
            const float w = texture ? static_cast<float>(texture->GetDataWidth()) : 0.0f;
            const float h = texture ? static_cast<float>(texture->GetDataHeight()) : 0.0f;
            // A sprite without a texture has no place to read from: it is not usable.
            if (!(w > 0.0f && h > 0.0f))
                continue;
            const Rectf& rect = rd.textureRect;
            if (frames.empty())
            {
                // The first usable sprite sets the texture the others are compared with and the
                // width their sizes are measured against.
                firstTexture = texture;
                firstWidth = rect.width;
            }
            oneTexture &= texture == firstTexture;
            const Vector2f& pivot = sprite->GetPivot();
            // Sizes relative to the first sprite's width; a first sprite without width gives none.
            const float relativeW = firstWidth != 0.0f ? rect.width / firstWidth : 0.0f;
            // The height is divided by the first sprite's width too, which keeps proportions: with
            // a first width of 64, a 32 by 128 sprite gets 0.5 and 2.
            const float relativeH = firstWidth != 0.0f ? rect.height / firstWidth : 0.0f;
            // The rectangle becomes fractions of the texture, and the pivot an offset from the
            // centre: a pivot of 0.5 gives 0, a pivot of 0 gives 0.5.
            frames.push_back(SheetSpriteFrame{rect.x / w, rect.y / h, (rect.x + rect.width) / w, (rect.y + rect.height) / h, 0.5f - pivot.x,
                0.5f - pivot.y, relativeW, relativeH});
        }
    // Frames of several textures cannot share one draw: all show the first sprite.
    if (frames.size() >= 2 && !oneTexture)
        for (SheetSpriteFrame& f : frames)
            f = frames[0];
    // Keeps the list non-empty in sprite mode, so GetParticleSheetData still hands out a frame.
    if (spriteMode && frames.empty())
        frames.push_back(SheetSpriteFrame{0, 0, 0, 0, 0, 0, 1, 1});
    if (!spriteMode)
        frames.clear();

    // An unchanged list skips both the wait and the assignment, which is the usual case when this
    // runs at each camera set-up. Empty lists are settled before memcmp sees their pointers.
    const bool same = frames.size() == uv.spriteFrames.size() &&
                      (frames.empty() || memcmp(frames.data(), uv.spriteFrames.data(), frames.size() * sizeof(SheetSpriteFrame)) == 0);
    if (!same)
    {
        // Assigning may reallocate the storage that running jobs read through their sheet data, so
        // the wait must come first.
        WaitForParticleGeometryJobs();
        uv.spriteFrames.assign(frames.begin(), frames.end());
    }

    if (firstTexture != nullptr)
    {
        ShaderPropertySheet& sheet = renderer.GetWritablePropertySheet();
        sheet.Reserve(1);
        sheet.SetTextureId(UVModuleSpriteTextureName(), firstTexture->GetTextureID(), kTexDim2D, 0);
        sheet.ComputeHash();
        // Remembers that the texture on the sheet came from here, so the branch below clears once
        // and leaves alone a sheet this function never wrote to.
        uv.spriteTextureSet = true;
    }
    else if (uv.spriteTextureSet)
    {
        renderer.ClearPropertySheet();
        uv.spriteTextureSet = false;
    }
}

void ReleaseParticleGeometryReference(ParticleStorage* storage, ParticleSystemModuleSet* modules) { ReleaseParticleStorageAndModules(storage, modules); }
