#pragma once
// The engine's own shaders that blits, GUI textures and stencil masks find by name, written to
// "globalgamemanagers.assets" so they load with the managers, before any scene.
#include <cstdint>
#include <vector>

class ObjectFileWriter;

// Their descriptions under Content/Shaders.
const std::vector<const char*>& EngineShaderDescriptions();
// Local identifiers from firstIdentifier on; returns how many it wrote, 0 on failure. Call it after the
// shared shaders (a build forgets the shaders written before those).
int32_t AddEngineShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier);
