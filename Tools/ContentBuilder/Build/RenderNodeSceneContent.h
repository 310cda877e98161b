#pragma once
// The replay scene beside the demo that shows what the render nodes carry to the render loops: a mirrored
// object drawn with its winding turned round, and a level-of-detail group cross-fading between its levels.
// Later additions to the scene go into AddRenderNodeScene, each with identifiers of its own.
#include <cstdint>

class ObjectFileWriter;

// Writes the scene into level (its first scene file); the objects written, 0 on a failure.
int32_t AddRenderNodeScene(ObjectFileWriter& level, int64_t firstIdentifier);
