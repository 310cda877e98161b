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
    // Clamped to kMaxFontSize; 0 for fixed fonts.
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

class Font;

// The cached meshes of the text rendering module, searched linearly (an immediate-mode frame draws few).
class TextMeshCache
{
public:
    TextMeshCache() = default;
    ~TextMeshCache() { Flush(); }
    TextMeshCache(const TextMeshCache&) = delete;
    TextMeshCache& operator=(const TextMeshCache&) = delete;

    // The entry for these parameters, generated on a miss; a null font is the built-in one. Null only when
    // there is no font at all.
    TextMeshCacheEntry* Get(const char16_t* text, int32_t length, Font* font, int32_t anchor, int32_t alignment, bool richText, bool pixelSnap,
        const ColorRGBA32& color, float wrapWidth, float tabSize, float lineSpacing, float glyphScale, int32_t fontSize, int32_t fontStyle,
        int32_t currentFrame);
    // Entries unused for more than five frames go.
    void CollectUnused(int32_t currentFrame);
    void Flush();
    size_t GetCount() const { return m_Entries.size(); }
    TextMeshCacheEntry* GetEntry(size_t index) const { return m_Entries[index]; }

private:
    dynamic_array<TextMeshCacheEntry*> m_Entries{kMemUtility};
};

class MeshVertexFormat;
// The format of the cached meshes' channels (position, colour, uv0) that the immediate-mode GUI draws them
// with; resolved once graphics have started.
MeshVertexFormat* GetTextMeshVertexFormat();

// Lays the entry's text out again into its mesh and cursor positions.
void GenerateCachedTextMesh(TextMeshCacheEntry& entry);

// The cursor of a character (clamped to the text) placed in the rectangle.
Vector2f TextMeshCursorPosition(const TextMeshCacheEntry& entry, const Rectf& rect, int32_t characterIndex);
// The character whose cursor is nearest to the point, line by line.
int32_t TextMeshCursorIndexAtPosition(const TextMeshCacheEntry& entry, const Rectf& rect, const Vector2f& point);
