#pragma once
// The canvas shaders ("UI/Default", and "UI/DefaultETC1" for a separate alpha texture), written to
// "globalgamemanagers.assets" beside the engine's own shaders so that the canvas finds them by name.
#include <cstdint>
#include <vector>

class ObjectFileWriter;

// Their descriptions under Content/Shaders.
const std::vector<const char*>& UIShaderDescriptions();

// Returns how many objects it wrote, 0 on failure.
int32_t AddUIShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier);
