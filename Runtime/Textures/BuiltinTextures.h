#pragma once
// The small procedural textures shaders and render loops fall back on (white, black, grey, red, flat
// normal, ramps, halo, attenuation, random rotations, dither masks, the specular lookup table, black and
// default cube maps, one default per texture dimension), made once at graphics start and set as the
// device's built-in shader textures. Main thread.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

class Texture;
class Texture2D;
class Cubemap;

// Creates everything once; a second call does nothing. Needs a device.
void InitializeBuiltinTextures();
bool AreBuiltinTexturesInitialized();
// Forgets the textures (the object model frees them at shutdown); the next initialisation makes new ones.
void ResetBuiltinTextures();

Texture2D* GetWhiteTexture();
Texture2D* GetBlackTexture();
// The light attenuation ramp.
Texture2D* GetBuiltinTextureSecondary();
Texture2D* GetHaloTexture();
Cubemap* GetBlackCubeTexture();
TextureID GetBlackTextureID();
TextureID GetBlackCubeTextureID();
// 0 for dimension 0, for one the device cannot make, and before initialisation.
TextureID GetDefaultTextureIDForDimension(int32_t dimension);

// The texture record a sheet's texture property falls back on for a dimension: the default texture with
// that dimension, declared for any dimension. Dimensions outside 0..6 answer the dimension-0 record (no
// texture).
const SheetTexture& GetDefaultTexEnvForDimension(int32_t dimension);
// By object name ("OrvixHalo", ...); null for a texture not made.
Texture* FindBuiltinTexture(const char* name);
