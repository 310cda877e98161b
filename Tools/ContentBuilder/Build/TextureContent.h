#pragma once
// The game's textures in the shared assets, drawn here, that the first level preloads: the background
// gradient, two ball skins, the sky cube map, and the paint splats as sprites over one ASTC atlas.
#include <cstdint>

class ObjectFileWriter;
class PreloadData;

// Objects take local identifiers from firstIdentifier on and are listed in the preload data; returns how
// many it wrote, 0 on failure.
int32_t AddSharedTextures(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload);
