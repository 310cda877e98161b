#pragma once
// The first scene's platform physics: a static box on the platform (the game's ball, rings and bonus are
// the game content's).
#include <cstdint>

class GameObject;
class ObjectFileWriter;

// Objects take local identifiers from firstIdentifier on; returns how many it wrote, 0 on failure.
int32_t AddScenePhysics(ObjectFileWriter& level, int64_t firstIdentifier, GameObject& platform);
