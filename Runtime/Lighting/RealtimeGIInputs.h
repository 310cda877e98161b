#pragma once
// What the realtime GI runtime reads from the scene to tell a changed input from one it has sent: each
// light's GI hash, the environment hash of the render settings, and the environment cube itself, through
// the device layer's GI input functions.
#include <cstdint>

#include "Runtime/Foundation/Containers/SpookyHash.h"

class Light;
class RenderSettings;

// The light's GI hash continued with its four bytes of baking flags.
Hash128 ComputeRealtimeGILightHash(const Light& light, uint32_t bakingFlags);
// Zero without render settings.
Hash128 ComputeRealtimeGIEnvironmentHash(const RenderSettings* settings);
// Six resolution x resolution faces of four linear floats: the skybox rendered around the origin, or
// the gradient or flat ambient colour. False when the skybox could not be rendered.
bool CaptureRealtimeGIEnvironment(const RenderSettings& settings, int32_t resolution, float* output);
