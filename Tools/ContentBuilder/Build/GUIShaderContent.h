#pragma once
// The immediate-mode GUI's clip shaders ("Hidden/Internal-GUITextureClip" for textures,
// "Hidden/Internal-GUITextureClipText" for text), written to "globalgamemanagers.assets" beside the
// engine's own shaders so that the GUI finds them by name.
#include <cstdint>

class ObjectFileWriter;

// Their descriptions under Content/Shaders.
inline constexpr const char* kGUIShaderDescriptions[] = {"GUITextureClip.json", "GUITextureClipText.json"};

// Returns how many objects it wrote, 0 on failure.
int32_t AddGUIShaders(ObjectFileWriter& managerAssets, int64_t firstIdentifier);
