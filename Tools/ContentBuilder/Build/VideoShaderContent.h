#pragma once
// The video decode shader ("Hidden/VideoDecode": the plane conversions and the composite pass), written
// beside the engine's own shaders in the built-in resources, where players find it by name.
#include <cstdint>

class ObjectFileWriter;

// Its description under Content/Shaders.
inline constexpr const char* kVideoShaderDescription = "VideoDecode.json";

// Returns how many objects it wrote, 0 on failure.
int32_t AddVideoShaders(ObjectFileWriter& file, int64_t firstIdentifier);
