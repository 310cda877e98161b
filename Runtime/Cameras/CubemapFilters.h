#pragma once
// Cubemap render textures drawn face by face with the internal cube shaders: two cubemaps blended by a
// factor ("Hidden/CubeBlend"), and a mip chain of increasingly blurred levels for glossy reflections
// ("Hidden/CubeBlur", with "Hidden/CubeCopy" moving levels between the two textures). Every face of every
// level is one screen-filling quad whose corners carry that face's cube directions. Main thread only.
#include <cstdint>

class GfxDevice;
class Material;
class RenderTexture;
class ShaderPropertySheet;
class Texture;

// False (nothing drawn) when the shader is missing; the check repeats on the next call.
bool CubemapBlend(Texture* cubeA, Texture* cubeB, RenderTexture& target, float factor);
// -1 when a cubemap is null or a shader is missing; else 1 when the source holds the finished chain
// (and was switched to trilinear filtering), 0 otherwise. faceMask bits 0-5 select faces, bit 5 also
// decides the result; options bit 0 leaves out the copy of the level below the first blurred one. A
// negative lastLevel blurs through the smallest level.
int32_t CubemapConvolve(RenderTexture* source, RenderTexture* scratch, uint32_t options, uint32_t faceMask, int32_t firstBlurLevel,
    int32_t lastLevel, bool finalGlossPass);
// One face of one level of target drawn with pass of material at depth; with values (a copy of the
// material's sheet holding the draw's own) the pass takes those in place of the material's.
void DrawCubemapFace(GfxDevice& device, Material& material, int32_t pass, RenderTexture& target, int32_t level, int32_t face, float depth,
    const ShaderPropertySheet* values = nullptr);
// The level of the blurred chain the final gloss pass reads for level G of a size-S cubemap.
float CubemapGlossSourceLevel(int32_t size, int32_t level);
// The materials are made once per process; tests that unload shaders forget them.
void ForgetCubemapFilterMaterials();
