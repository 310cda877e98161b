#pragma once
// The engine's own shaders, found by name (blits, GUI textures, stencil masks) or through the graphics
// settings' built-in shaders (deferred shading and reflections, depth-normals, motion vectors, halos,
// flares), written to the built-in resources, which load each one when it is first asked for.
#include <cstdint>
#include <vector>

class GraphicsSettings;
class ObjectFileWriter;

// Their descriptions under Content/Shaders.
const std::vector<const char*>& EngineShaderDescriptions();
// Local identifiers from firstIdentifier on; returns how many it wrote, 0 on failure. Call it after the
// shared shaders (a build forgets the shaders written before those). With settings, their built-in shader
// references name the shaders written.
int32_t AddEngineShaders(ObjectFileWriter& file, int64_t firstIdentifier, GraphicsSettings* settings);
