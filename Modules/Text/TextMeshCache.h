#pragma once
// Generated texts of the immediate-mode GUI, each kept in a mesh and reused while its parameters match;
// an entry not used for more than five frames is collected.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

class Mesh;

struct TextMeshCacheEntry
{
    // Made on first generation; owned by the entry.
    Mesh* mesh = nullptr;
    // Instance id of the font; the built-in "Arial.ttf" when none was given.
    int32_t font = 0;
    // x, y, width, height of the generated text.
    Rectf bounds;
    int32_t anchor = 0;
    bool pixelSnap = false;
    float wrapWidth = 0.0f;
    // 0 left, 1 centre, 2 right.
    int32_t alignment = 0;
    float lineSpacing = 1.0f;
    // Truncated when generating.
    float tabSize = 4.0f;
    bool richText = false;
    // Clamped to 500; 0 for fixed fonts.
    int32_t fontSize = 0;
    float glyphScale = 1.0f;
    // 0 for fixed fonts.
    int32_t fontStyle = 0;
    ColorRGBA32 color{255, 255, 255, 255};
    UTF16String text{kMemUtility};
    // One per character plus the end cursor, in layout coordinates.
    dynamic_array<Vector2f> cursorPositions{kMemUtility};
    // Frame count of the last use.
    int32_t lastUsed = 0;

    Mesh* GetMesh() const { return mesh; }
    const Rectf& GetBounds() const { return bounds; }
    float GetWidth() const { return bounds.width; }
    float GetHeight() const { return bounds.height; }
};

// The point of the rectangle the text's anchor sits at (the text's height places the middle and lower rows).
Vector2f GetTextAnchorPoint(const TextMeshCacheEntry& entry, const Rectf& rect);
