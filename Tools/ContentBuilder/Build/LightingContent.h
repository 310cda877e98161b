#pragma once
// The first scene's lighting: its render settings (the tower's ambient colours, no fog, no skybox, so that
// the camera's clear colour stays the background), its lightmap settings (nothing baked) and the sun, one
// directional light with hard shadows; and the default spot light cookie "Soft.psd" among the built-in
// resources.
#include <cstdint>

class ObjectFileWriter;

// Scene objects take local identifiers from firstIdentifier on; returns how many objects it wrote in
// both files, 0 on failure.
int32_t AddSceneLighting(ObjectFileWriter& level, int64_t firstIdentifier, ObjectFileWriter& builtinResources);
