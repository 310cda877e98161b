#pragma once
// How a dynamic font's atlas reaches the device (internal to the font sources).
class Texture2D;

// Whether region updates go into the texture's CPU copy (applied whole) instead of the device upload.
bool AtlasUsesCPUSideUpdates();
void ApplyAtlasTexture(Texture2D& texture);
