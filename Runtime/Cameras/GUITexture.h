#pragma once
// Textures drawn into GUI pixel rectangles, as one quad or as a nine-part grid whose borders keep their
// size; the caller sets the device's matrices (a pixel matrix). Main thread.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"

class Material;
class ShaderPropertySheet;
class Texture;

// Each coordinate rounded half up.
Vector2f SnapGUIPoint(const Vector2f& point);
// Both edges snapped; the size follows from them.
Rectf SnapGUIRect(const Rectf& rect);

// Borders in texture pixels (any non-zero border draws the grid); colour packed r, g, b, a; a null
// material draws with "Hidden/Internal-GUITexture"; pass -1 draws every pass.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int32_t left, int32_t right, int32_t top, int32_t bottom,
    ColorRGBA32 color, float borderScale, float cornerRadius, const Vector4f& borderWidths, Material* material, int32_t pass);
void DrawGUITextureFullRect(const Rectf& screenRect, Texture* texture, ColorRGBA32 color, Material* material, int32_t pass);
void DrawGUITextureWithBorders(const Rectf& screenRect, Texture* texture, int32_t left, int32_t right, int32_t top, int32_t bottom, ColorRGBA32 color,
    Material* material, float borderScale, int32_t pass);
// "_MainTex_ST" of a texture drawn into a GUI rectangle: a two-dimensional texture of odd size that the
// device holds at a larger power-of-two size (and not as padded data) samples only its image's part.
Vector4f GUITextureScaleOffset(const Texture& texture);
// What a GUI texture draw hands its material's passes beyond the material's own values: the texture with
// its companions, its scale-offset, the unsnapped rectangle and the rounded-corner values.
void SetGUITextureValues(ShaderPropertySheet& sheet, const Rectf& screenRect, const Texture& texture, bool materialHasMainTex, float cornerRadius,
    const Vector4f& borderWidths);
// The cached GUI texture material (null, with the blit's error, before its shader loaded).
Material* GetGUITextureMaterial();
void ForgetGUITextureMaterial();
