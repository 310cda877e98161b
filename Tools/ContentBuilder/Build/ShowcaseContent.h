#pragma once
// The render showcase: what the game's scene does not show of the renderers, added to the first scene of
// a data folder of its own (orvix_content_builder --showcase) for a replay beside the demo. Today a light
// with a lens flare, riding in front of the main camera, which sees it through a flare layer.
#include <cstdint>

class GameObject;
class ObjectFileWriter;

// Scene objects take local identifiers from firstIdentifier on; returns how many objects it wrote, 0 on
// failure.
int32_t AddRenderShowcase(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& camera);
