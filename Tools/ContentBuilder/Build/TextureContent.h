#pragma once
// The game's textures in the shared assets, drawn here, that the first level preloads: the background
// gradient, two ball skins, the sky cube map, the paint splats as sprites over one ASTC atlas, and the
// particles' soft dot.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class ObjectFileWriter;
class Texture2D;
class PreloadData;

// The background's pixels lie in this file of the data folder, so that the player loads them through its
// upload ring.
extern const char kTextureResourceFile[];

// A texture the last AddSharedTextures wrote, by name; null when it wrote none of that name.
Texture2D* FindBuiltTexture(const char* name);

// Objects take local identifiers from firstIdentifier on and are listed in the preload data; the resource
// file goes into outputFolder and onto files. Returns how many objects it wrote, 0 on failure.
int32_t AddSharedTextures(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload, const char* outputFolder,
    dynamic_array<CoreString>& files);
