#pragma once
// The built-in splash logo as a texture and as the sprite that draws it, at the built-in resource
// table's identifiers.
#include <cstdint>

class ObjectFileWriter;

// Returns how many objects it wrote, 0 on failure.
int32_t AddBuiltinSplashSprite(ObjectFileWriter& resources);
