#pragma once
// Lays out a UTF-16 text over a font: four vertices per character, index lists per material, per-character
// cursors, advances and sizes, one record per line and the bounds of the text. x grows to the right and y
// downward; lines are aligned around x = 0, and placing the text in a rectangle is the caller's step.
#include <cfloat>
#include <cstdint>

#include "Modules/Text/UIVertex.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"

struct FormatChange;
class FontImpl;

// What the layout asks of a font. The font's own implementation answers through FontGlyphSource; tests
// answer with tables of their own.
class TextGlyphSource
{
public:
    struct Metrics
    {
        int32_t fontSize = 0;
        float ascent = 0.0f;
        float descent = 0.0f;
        float lineSpacing = 0.0f;
        int32_t characterPadding = 0;
        bool useLegacyBounds = false;
        bool hasKerning = false;
        // 0 when the font has no texture.
        int32_t textureWidth = 0;
        int32_t textureHeight = 0;
    };
    struct Glyph
    {
        Rectf uv;
        Rectf vert;
        // Already multiplied by the font's tracking.
        float advance = 0.0f;
        bool flipped = false;
    };

    virtual ~TextGlyphSource() = default;
    virtual Metrics GetMetrics() const = 0;
    // Makes the characters available at the sizes and styles the changes select.
    virtual void RequestCharacters(const char16_t* text, int32_t count, int32_t size, int32_t style, const FormatChange* changes, int32_t changeCount,
        float glyphScale) = 0;
    // False and a zero glyph when the character is absent; override refusals of fixed fonts set error bits.
    virtual bool GetGlyph(uint32_t code, int32_t size, int32_t style, float glyphScale, Glyph& out, uint32_t& errorBits) = 0;
    virtual float GetKerning(uint16_t left, uint16_t right) = 0;
};

struct TextMeshGeneratorSettings
{
    const char16_t* text = nullptr;
    int32_t length = 0;
    TextGlyphSource* font = nullptr;
    ColorRGBA32 color{255, 255, 255, 255};
    // 0 is the font's own size.
    int32_t fontSize = 0;
    // 0 or less: no wrapping.
    float wrapWidth = 0.0f;
    float maxHeight = FLT_MAX;
    bool richText = false;
    // Bits: 1 bold, 2 italic.
    int32_t fontStyle = 0;
    float scaleFactor = 1.0f;
    float lineSpacing = 1.0f;
    float glyphScale = 1.0f;
    float sizeRatio = 1.0f;
    // 0 left, 1 centre, 2 right; anything else leaves the lines where they are.
    int32_t alignment = 0;
    int32_t tabSize = 4;
    bool pixelSnap = false;
    bool keepLinesBeyondHeight = false;
    bool alignByGeometry = false;
};

constexpr int32_t kTextMeshMaterialSlots = 8;
// Four vertices per character and the end cursor's quad must fit 16-bit indices.
constexpr int32_t kTextMeshMaxCharacters = 16382;

class TextMeshGenerator
{
public:
    // The text is copied; the vertices are written from the start, sized by the caller to 4 x (length + 1).
    TextMeshGenerator(const TextMeshGeneratorSettings& settings, UIVertex* vertices, int32_t vertexCapacity);
    ~TextMeshGenerator();
    TextMeshGenerator(const TextMeshGenerator&) = delete;
    TextMeshGenerator& operator=(const TextMeshGenerator&) = delete;

    bool Prepare();
    // True when every line fits the height and no word was broken inside.
    bool Generate();
    // The same text at another size ratio (a best-fit try); Prepare and Generate lay it out again, without
    // parsing its tags again.
    void SetSizeRatio(float sizeRatio);
    // A best-fit try needs only Generate's answer: the layout then stops at the first line past the height
    // or the first word broken inside, what it made being of no use.
    void SetFitTestOnly(bool fitTestOnly);

    Rectf GetGeneratedBounds() const;
    int32_t GetVertexCount() const { return m_VertexCount; }
    const UIVertex* GetVertices() const { return m_Vertices; }
    const dynamic_array<uint16_t>& GetIndices(int32_t material) const { return m_Indices[material]; }
    int32_t GetMaterialCount() const { return m_MaterialCount; }
    // Characters processed including the end cursor (the per-character arrays' size).
    int32_t GetCharacterCount() const { return static_cast<int32_t>(m_CursorPositions.size()); }
    const dynamic_array<Vector2f>& GetCursorPositions() const { return m_CursorPositions; }
    const dynamic_array<float>& GetAdvances() const { return m_Advances; }
    const dynamic_array<float>& GetSizes() const { return m_Sizes; }
    const dynamic_array<UILineInfo>& GetLines() const { return m_Lines; }
    // 1: size override, 2: style override refused by a fixed font.
    uint32_t GetErrorBits() const { return m_ErrorBits; }

private:
    friend class TextMeshLayout;
    struct State;
    State* m_State;
    UIVertex* m_Vertices;
    int32_t m_VertexCapacity;
    int32_t m_VertexCount = 0;
    int32_t m_MaterialCount = 1;
    uint32_t m_ErrorBits = 0;
    dynamic_array<uint16_t> m_Indices[kTextMeshMaterialSlots];
    dynamic_array<Vector2f> m_CursorPositions;
    dynamic_array<float> m_Advances;
    dynamic_array<float> m_Sizes;
    dynamic_array<UILineInfo> m_Lines;
};

// The record behind a managed TextGenerator.
struct NativeTextGenerator
{
    dynamic_array<UIVertex> vertices{kMemDynamicArray};
    dynamic_array<UICharInfo> characters{kMemDynamicArray};
    dynamic_array<UILineInfo> lines{kMemDynamicArray};
    bool valid = false;
    float rectWidth = 0.0f;
    float rectHeight = 0.0f;
    int32_t vertexCount = 0;
    int32_t fontSizeUsed = 0;
};

struct TextGeneratorPopulateSettings
{
    const char16_t* text = nullptr;
    int32_t length = 0;
    TextGlyphSource* font = nullptr;
    // Fixed fonts keep a font size of 0; dynamic ones take the font's own size for 0.
    bool dynamicFont = true;
    ColorRGBA32 color{255, 255, 255, 255};
    int32_t fontSize = 0;
    float scaleFactor = 1.0f;
    float lineSpacing = 1.0f;
    int32_t fontStyle = 0;
    bool richText = false;
    bool bestFit = false;
    int32_t bestFitMinSize = 0;
    int32_t bestFitMaxSize = 0;
    // 1 means overflow, 0 wrap (horizontal) or truncate (vertical).
    int32_t verticalOverflow = 0;
    int32_t horizontalOverflow = 0;
    bool updateBounds = false;
    // 0-8: upper left to lower right, row by row.
    int32_t anchor = 0;
    Vector2f extents;
    Vector2f pivot;
    bool keepLinesBeyondHeight = false;
    bool alignByGeometry = false;
};

// Lays the text out into the record (best fit included); the error bits get 4 without a font. Answers
// the record's valid flag.
bool TextGeneratorPopulate(NativeTextGenerator& generator, const TextGeneratorPopulateSettings& settings, uint32_t& errorBits);

// Where the laid-out bounds go inside a rectangle of this size for the anchor and pivot (whole units).
Vector2f GetAnchorOffset(const Vector2f& size, const Rectf& bounds, int32_t anchor, const Vector2f& pivot);
