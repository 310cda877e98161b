#pragma once
// The first scene's physics: a static box on the platform, a ball with a rigid body and a bouncy material
// that falls onto it, and a trigger box standing for the power-up.
#include <cstdint>

class GameObject;
class ObjectFileWriter;

// Objects take local identifiers from firstIdentifier on; returns how many it wrote, 0 on failure.
int32_t AddScenePhysics(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& platform);
