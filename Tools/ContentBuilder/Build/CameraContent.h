#pragma once
// The cameras' share of the built data: the graphics settings' choices for this game and the scene's
// main camera.
#include <cstdint>

class GraphicsSettings;
class ObjectFileWriter;

// Every tier renders forward.
void DescribeGraphics(GraphicsSettings& settings);
// "Main Camera" (tag MainCamera) with a camera framing the tower's lit side; the objects written.
int32_t AddSceneCamera(ObjectFileWriter& level, int64_t firstIdentifier);
