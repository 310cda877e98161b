#pragma once
// What the geometry and trail jobs read of the module set: render colours (colour over lifetime, colour by
// speed), texture-sheet frames and the sheet settings. The colour module's blend is the core's; colour by
// speed and the sheet frames are the modules' own behaviour, reached through the module hooks, which do
// nothing until a module installs them.
#include <cstdint>

class Renderer;
class UVModule;
struct GeometryScratch;
struct ParticleSheetData;
struct ParticleSystemModuleSet;
class ParticleStorage;

// The random offset of the colour module's colour over lifetime (the trail's too).
constexpr uint32_t kColorOverLifetimeRandomOffset = 1494990940u;

// The colour modules' tint of a render colour: c * g / 255 rounded, per channel (x = c g + 128, then
// (x + (x >> 8)) >> 8).
inline uint32_t TintRenderColorBytes(uint32_t c, uint32_t g)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const uint32_t x = ((c >> shift) & 0xFFu) * ((g >> shift) & 0xFFu) + 128u;
        out |= (((x + (x >> 8)) >> 8) & 0xFFu) << shift;
    }
    return out;
}

// Copies nothing: scratch.colors already hold the particle colours; the enabled colour modules blend in,
// and the texture-sheet module writes the frames when the scratch has them.
void ComputeParticleRenderColors(const ParticleSystemModuleSet* modules, const ParticleStorage& particles, GeometryScratch& scratch);

// The texture-sheet settings a job reads, with the tiles for the sheet word.
void GetParticleSheetData(const ParticleSystemModuleSet& modules, ParticleSheetData& out, uint32_t& tilesX, uint32_t& tilesY, uint32_t& channelMask);

// Sprite mode of an enabled texture-sheet module: one frame per usable sprite of its list (the sprite's
// rectangle read from the sprite), or the single empty frame when none is usable, and the first sprite's
// texture as the renderer's "_MainTex". Otherwise the texture it put there goes with the renderer's sheet.
// Called at each camera set-up; waits for running geometry jobs before it changes frames they may read.
void PrepareParticleSpriteFrames(UVModule& uv, Renderer& renderer);

// Releases one geometry job's hold on a system's storage and module set.
void ReleaseParticleGeometryReference(ParticleStorage* storage, ParticleSystemModuleSet* modules);
