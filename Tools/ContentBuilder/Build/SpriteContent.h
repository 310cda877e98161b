#pragma once
// The built-in splash logo as a texture and as the sprite that draws it, at the built-in resource
// table's identifiers; quad sprites over a rectangle of a texture for the other content.
#include <cstdint>

#include "Runtime/Foundation/Math/Rect.h"

class ObjectFileWriter;
class Sprite;
class Texture2D;

// A quad sprite of the texture's rectangle, pivot in its centre, 100 pixels a unit; null on failure.
Sprite* MakeQuadSprite(ObjectFileWriter& file, int64_t id, const char* name, Texture2D& texture, const Rectf& rect);

// Returns how many objects it wrote, 0 on failure.
int32_t AddBuiltinSplashSprite(ObjectFileWriter& resources);
