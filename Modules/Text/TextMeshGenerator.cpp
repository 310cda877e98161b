#include "Modules/Text/TextMeshGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Text/TextFormat.h"
#include "Modules/Text/TextMeshGeneratorTags.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/BaseObject.h"

namespace
{

// A whole size within the int32 range; lookups and metrics apply the size limit themselves.
int32_t WholeTextSize(double size)
{
    if (std::isnan(size))
        return 0;
    if (size >= 2147483647.0)
        return INT32_MAX;
    if (size <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(size);
}

// Layout snaps several values per character; the library floor is a call on the baseline instruction set.
inline float FastFloor(float v)
{
    if (!(v > -8388608.0f && v < 8388608.0f))
        return std::floor(v);
    float t = static_cast<float>(static_cast<int32_t>(v));
    return t > v ? t - 1.0f : t;
}

float Sign(float v) { return v < 0.0f ? -1.0f : (v > 0.0f ? 1.0f : 0.0f); }
} // namespace

struct TextMeshGenerator::State
{
    // A quad's sides while its line is open: corners are (left, top), (right, top), (right, bottom), (left, bottom).
    struct QuadExtent
    {
        float left, right, top, bottom;
    };
    // A quad's texture corners and colour, kept with its extent until the line is written: corners are
    // (u0, v1), (u1, v1), (u1, v0), (u0, v0), the first and third swapped when flipped. Blank quads are all 0.
    struct QuadSurface
    {
        float u0, v0, u1, v1;
        ColorRGBA32 color;
        uint32_t flipped;
    };
    // A glyph as layout places it, worked out once per character code and style: its snapped advance, its
    // quad's sides relative to the pen (snapped and padded) and its texture corners.
    struct PlacedGlyph
    {
        float advance;
        float left, right, top, bottom;
        // (left + right) + (top + bottom): with the pen added, finite only when every corner is.
        float sides;
        float u0, v0, u1, v1;
        uint32_t errorBits;
        bool flipped;
        bool uvFinite;
    };
    // The placed glyphs of the first 128 codes for one size and style, and of the other codes met last in
    // slots by their low bits (text in one script repeats its letters, none of them below 128).
    struct GlyphMemo
    {
        static constexpr int32_t kCodes = 128;
        static constexpr int32_t kOtherSlots = 64;
        int32_t size = 0;
        int32_t style = 0;
        bool inUse = false;
        bool known[kCodes];
        PlacedGlyph glyphs[kCodes];
        // 0 marks an empty slot: no code below 128 is kept there.
        uint32_t otherCodes[kOtherSlots];
        PlacedGlyph others[kOtherSlots];
    };
    static constexpr int32_t kGlyphMemos = 4;

    // Provided, so that making the state does not clear the glyph memos' tables first (every member that
    // needs a value has its initialiser).
    State() {}

    TextMeshGeneratorSettings settings;
    dynamic_array<char16_t> text{kMemFont};
    dynamic_array<FormatChange> changes{kMemFont};
    // The tags as parsed, before Prepare scales their sizes: the text does not change between preparations.
    dynamic_array<FormatChange> parsedChanges{kMemFont};
    bool parsed = false;
    dynamic_array<TextStyleState> styles{kMemFont};
    dynamic_array<QuadExtent> extents{kMemFont};
    dynamic_array<QuadSurface> surfaces{kMemFont};
    GlyphMemo glyphMemos[kGlyphMemos];
    int32_t nextGlyphMemo = 0;
    TextGlyphSource::Metrics metrics;
    int32_t pixelSize = 0;
    int32_t characterCount = 0;
    float tabWidth = 4.0f;

    // Working state of one generation.
    float penX = 0.0f, penY = 0.0f, penZ = 0.0f;
    size_t nextChange = 0;
    int32_t previousCharacter = -1;
    int32_t lineStart = 0;
    int32_t lineEnd = 0;
    int32_t wordStart = 0;
    int32_t blankCount = 0;
    float wordWidth = 0.0f;
    float lineWidth = 0.0f;
    float penXAtWordStart = 0.0f;
    float widestLine = 0.0f;
    float previousDescent = 0.0f;
    float minY = FLT_MAX;
    float maxY = 0.0f;
    bool allFit = true;
    bool anyLine = false;
    // Whether a finished line has reached the bounds (a line laid out by geometry needs characters to).
    bool anyBounds = false;
    bool prepared = false;
    bool fitTestOnly = false;

    float Snap(float v) const
    {
        if (!settings.pixelSnap)
            return v;
        const float s = settings.glyphScale;
        return s == 1.0f ? FastFloor(v + 0.5f) : FastFloor(v * s + 0.5f) / s;
    }
    const TextStyleState& Style() const { return styles.back(); }
    // Font metrics scale with the size in use; sizes above the limit lay out as the limit.
    float MetricScale(int32_t size) const
    {
        if (size == 0 || metrics.fontSize == 0)
            return 1.0f;
        return static_cast<float>(std::min(size, kMaxFontSize)) / static_cast<float>(metrics.fontSize);
    }
};

TextMeshGenerator::TextMeshGenerator(const TextMeshGeneratorSettings& settings, UIVertex* vertices, int32_t vertexCapacity)
    : m_State(OrvixNew<State>(kMemFont))
    , m_Vertices(vertices)
    , m_VertexCapacity(std::max(vertexCapacity, 0))
{
    State& st = *m_State;
    st.settings = settings;
    if (settings.length > 0 && settings.text)
        st.text.assign(settings.text, settings.text + settings.length);
    st.settings.text = st.text.data();
    st.settings.length = static_cast<int32_t>(st.text.size());
    // Scales are divisors of the snapping grid and of texel offsets: refuse what cannot divide.
    if (!std::isfinite(st.settings.glyphScale) || st.settings.glyphScale <= 0.0f)
        st.settings.glyphScale = 1.0f;
    if (!std::isfinite(st.settings.scaleFactor))
        st.settings.scaleFactor = 1.0f;
    if (!std::isfinite(st.settings.sizeRatio))
        st.settings.sizeRatio = 1.0f;
    if (!std::isfinite(st.settings.lineSpacing))
        st.settings.lineSpacing = 1.0f;
    if (std::isnan(st.settings.wrapWidth))
        st.settings.wrapWidth = 0.0f;
    if (std::isnan(st.settings.maxHeight))
        st.settings.maxHeight = FLT_MAX;
    for (dynamic_array<uint16_t>& list : m_Indices)
        list.set_label(kMemFont);
    m_CursorPositions.set_label(kMemFont);
    m_Advances.set_label(kMemFont);
    m_Sizes.set_label(kMemFont);
    m_Lines.set_label(kMemFont);
}

TextMeshGenerator::~TextMeshGenerator()
{
    OrvixDelete(m_State, kMemFont);
}

void TextMeshGenerator::SetFitTestOnly(bool fitTestOnly) { m_State->fitTestOnly = fitTestOnly; }

void TextMeshGenerator::SetSizeRatio(float sizeRatio)
{
    m_State->settings.sizeRatio = std::isfinite(sizeRatio) ? sizeRatio : 1.0f;
    m_State->prepared = false;
}

bool TextMeshGenerator::Prepare()
{
    State& st = *m_State;
    const TextMeshGeneratorSettings& s = st.settings;
    st.metrics = s.font ? s.font->GetMetrics() : TextGlyphSource::Metrics();
    int32_t fontSize = s.fontSize != 0 ? s.fontSize : st.metrics.fontSize;
    st.pixelSize = WholeTextSize(std::floor(static_cast<float>(fontSize) * s.sizeRatio + 0.5f));

    st.changes.clear();
    if (s.richText)
    {
        if (!st.parsed)
            ParseRichText(st.text.data(), s.length, st.parsedChanges);
        st.parsed = true;
        st.changes.assign(st.parsedChanges.begin(), st.parsedChanges.end());
    }
    for (FormatChange& change : st.changes)
    {
        if (change.flags & kFormatSize)
        {
            // In single precision, as the sizes are given: 10 at a scale of 0.7 is 7, not 6.
            const float size = change.size != 0 ? static_cast<float>(change.size) * s.scaleFactor * s.sizeRatio : static_cast<float>(st.pixelSize) * s.scaleFactor;
            change.size = WholeTextSize(std::trunc(size));
        }
        if (change.flags & (kFormatMaterial | kFormatImage))
        {
            if (change.material < 0 || change.material >= kTextMeshMaterialSlots)
            {
                ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, 0, "Only %d materials are allowed per TextMesh.", kTextMeshMaterialSlots);
                change.material = 0;
            }
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }

    if (s.font)
    {
        // A script answering a rebuilt atlas must not destroy objects at once in the middle of a layout.
        const uint32_t previousMode = SwapObjectModeFlags(GetObjectModeFlags() | kDisallowImmediateDestruction);
        const char16_t space = u' ';
        s.font->RequestCharacters(&space, 1, st.pixelSize, s.fontStyle, nullptr, 0, s.glyphScale);
        s.font->RequestCharacters(st.text.data(), s.length, st.pixelSize, s.fontStyle, st.changes.data(), static_cast<int32_t>(st.changes.size()),
            s.glyphScale);
        SwapObjectModeFlags(previousMode);
    }
    float spaceWidth = 0.0f;
    if (s.font)
    {
        TextGlyphSource::Glyph glyph;
        uint32_t ignored = 0;
        s.font->GetGlyph(u' ', st.pixelSize, s.fontStyle, s.glyphScale, glyph, ignored);
        spaceWidth = glyph.advance;
    }
    if (spaceWidth == 0.0f || !std::isfinite(spaceWidth))
        spaceWidth = 4.0f;
    st.tabWidth = std::trunc(static_cast<float>(s.tabSize) * spaceWidth);
    // A tab stop of zero width would never advance the pen.
    if (!(st.tabWidth >= 1.0f) || !std::isfinite(st.tabWidth))
        st.tabWidth = std::max(std::trunc(spaceWidth), 1.0f);

    int32_t n = std::min(s.length, std::max((m_VertexCapacity - 4) / 4, 0));
    if (4 * static_cast<int64_t>(n) + 4 > 65535)
    {
        ErrorString("String too long for TextMeshGenerator. Cutting off characters.");
        n = kTextMeshMaxCharacters;
    }
    st.characterCount = n;
    if (m_VertexCapacity < 4)
        st.characterCount = -1; // not even the end cursor fits

    size_t entries = static_cast<size_t>(std::max(n + 1, 0));
    m_CursorPositions.clear();
    m_CursorPositions.reserve(entries);
    m_Advances.clear();
    m_Advances.reserve(entries);
    m_Sizes.clear();
    m_Sizes.reserve(entries);
    m_Lines.clear();
    m_Lines.reserve(8);
    m_Indices[0].reserve(entries * 6);
    st.prepared = true;
    return true;
}

// One generation's steps over the generator's arrays. A character's quad is kept as its extent and its
// texture corners until its line is finished: the line's baseline step and alignment are known only then,
// so each vertex is written once, whole, instead of written and moved.
class TextMeshLayout
{
    using QuadExtent = TextMeshGenerator::State::QuadExtent;
    using QuadSurface = TextMeshGenerator::State::QuadSurface;
    using PlacedGlyph = TextMeshGenerator::State::PlacedGlyph;
    using GlyphMemo = TextMeshGenerator::State::GlyphMemo;

public:
    TextMeshLayout(TextMeshGenerator::State& st, UIVertex* v, int32_t& vertexCount, uint32_t& errorBits,
        dynamic_array<uint16_t>* indices, dynamic_array<Vector2f>& cursors, dynamic_array<float>& advances, dynamic_array<float>& sizes,
        dynamic_array<UILineInfo>& lines)
        : st(st), m_V(v), m_VertexCount(vertexCount), m_ErrorBits(errorBits), m_Indices(indices), m_Cursors(cursors), m_Advances(advances),
          m_Sizes(sizes), m_Lines(lines)
    {
    }

    bool Run();

private:
    bool Layout();

    TextMeshGenerator::State& st;
    UIVertex* m_V;
    int32_t& m_VertexCount;
    uint32_t& m_ErrorBits;
    dynamic_array<uint16_t>* m_Indices;
    dynamic_array<Vector2f>& m_Cursors;
    dynamic_array<float>& m_Advances;
    dynamic_array<float>& m_Sizes;
    dynamic_array<UILineInfo>& m_Lines;
    int32_t m_Reached = 0;
    // Characters below m_Written have their positions written; a layout cut short had made quads up to m_Made.
    int32_t m_Written = 0;
    int32_t m_Made = 0;
    // The per-character arrays' storage: sized once before the layout, so these stay valid throughout.
    Vector2f* m_C = nullptr;
    float* m_A = nullptr;
    float* m_S = nullptr;
    QuadExtent* m_E = nullptr;
    QuadSurface* m_U = nullptr;
    // Where each material's next indices go and where its storage ends; the lists' sizes are set after.
    uint16_t* m_IndexAt[kTextMeshMaterialSlots] = {};
    uint16_t* m_IndexEnd[kTextMeshMaterialSlots] = {};
    // Cursor y offset (snapped ascent) for the style size it was computed for.
    int32_t m_AscentSize = -1;
    float m_AscentOffset = 0.0f;

    // The per-character arrays are sized for every character up front; reaching a character counts its
    // entries and vertices in.
    inline void Reach(int32_t i)
    {
        m_Reached = std::max(m_Reached, i + 1);
        m_VertexCount = std::max(m_VertexCount, 4 * i + 4);
    }
    static QuadSurface BlankSurface(ColorRGBA32 color) { return QuadSurface{0.0f, 0.0f, 0.0f, 0.0f, color, 0}; }
    // Only position, colour and uv0 belong to the layout; the caller's vertices keep their other channels.
    // Each vertex is written once, when its line is finished.
    template<bool ShiftX, bool ShiftY>
    static void WriteQuad(UIVertex* q, const QuadExtent& e, float dx, float dy, float z, const QuadSurface& u)
    {
        float left = e.left, right = e.right, top = e.top, bottom = e.bottom;
        if constexpr (ShiftX)
        {
            left += dx;
            right += dx;
        }
        if constexpr (ShiftY)
        {
            top += dy;
            bottom += dy;
        }
        q[0].position = Vector3f(left, top, z);
        q[1].position = Vector3f(right, top, z);
        q[2].position = Vector3f(right, bottom, z);
        q[3].position = Vector3f(left, bottom, z);
        q[0].uv0 = u.flipped ? Vector2f(u.u1, u.v0) : Vector2f(u.u0, u.v1);
        q[1].uv0 = Vector2f(u.u1, u.v1);
        q[2].uv0 = u.flipped ? Vector2f(u.u0, u.v1) : Vector2f(u.u1, u.v0);
        q[3].uv0 = Vector2f(u.u0, u.v0);
        for (int32_t k = 0; k < 4; ++k)
            q[k].color = u.color;
    }
    void EmptyQuad(int32_t i, float x, float y)
    {
        m_E[i] = QuadExtent{x, x, y, y};
        m_U[i] = BlankSurface(st.Style().color);
    }
    void GrowIndices(int32_t material)
    {
        dynamic_array<uint16_t>& list = m_Indices[material];
        const size_t at = static_cast<size_t>(m_IndexAt[material] - list.data());
        list.resize_uninitialized(at);
        list.reserve(std::max<size_t>(2 * list.capacity(), at + 6));
        m_IndexAt[material] = list.data() + at;
        m_IndexEnd[material] = list.data() + list.capacity();
    }
    static uint16_t* WriteQuadIndices(uint16_t* out, int32_t i)
    {
        const uint16_t b = static_cast<uint16_t>(4 * i);
        out[0] = static_cast<uint16_t>(b + 1);
        out[1] = static_cast<uint16_t>(b + 2);
        out[2] = b;
        out[3] = static_cast<uint16_t>(b + 2);
        out[4] = static_cast<uint16_t>(b + 3);
        out[5] = b;
        return out + 6;
    }
    void AddQuadIndices(int32_t i, int32_t material)
    {
        if (m_IndexEnd[material] - m_IndexAt[material] < 6)
            GrowIndices(material);
        m_IndexAt[material] = WriteQuadIndices(m_IndexAt[material], i);
    }
    // Moves characters whose positions are not written yet (a wrapped word going to the next line).
    void Move(int32_t first, int32_t last, float dx, float dy)
    {
        for (int32_t j = first; j <= last; ++j)
        {
            QuadExtent& e = m_E[j];
            e.left += dx;
            e.right += dx;
            e.top += dy;
            e.bottom += dy;
            m_C[j].x += dx;
            m_C[j].y += dy;
        }
    }
    // Writes a finished line's positions: shifted by its alignment (when shift is set), then by its step.
    void WriteLine(int32_t first, int32_t end, bool shift, float dx, float dy)
    {
        const float z = st.penZ;
        UIVertex* v = m_V;
        const QuadExtent* extents = m_E;
        const QuadSurface* surfaces = m_U;
        Vector2f* cursors = m_C;
        for (int32_t j = first; j < end; ++j)
        {
            Vector2f c = cursors[j];
            if (shift)
                c.x += dx;
            c.y += dy;
            cursors[j] = c;
            if (shift)
                WriteQuad<true, true>(v + 4 * j, extents[j], dx, dy, z, surfaces[j]);
            else
                WriteQuad<false, true>(v + 4 * j, extents[j], dx, dy, z, surfaces[j]);
        }
        m_Written = std::max(m_Written, end);
    }
    // A layout cut short leaves the quads it made where they were made.
    void WriteUnfinished()
    {
        const float z = st.penZ;
        for (int32_t j = m_Written; j < m_Made; ++j)
            WriteQuad<false, false>(m_V + 4 * j, m_E[j], 0.0f, 0.0f, z, m_U[j]);
        m_Written = std::max(m_Written, m_Made);
    }

    bool ApplyFormatChanges(int32_t& i);
    void LayoutQuadGlyph(int32_t i);
    bool AppendTab(int32_t i);
    bool AppendNewLine(int32_t i);
    bool WrapLine(int32_t i);
    bool WordAndWrap(int32_t i, float advance);
    void AlignLine(int32_t first, int32_t last, bool& shift, float& dx);
    bool FinishLine(int32_t first, int32_t end, bool shift, float dx, float& step);
};

bool TextMeshLayout::ApplyFormatChanges(int32_t& i)
{
    const int32_t n = st.characterCount;
    while (st.nextChange < st.changes.size() && st.changes[st.nextChange].position <= i)
    {
        const FormatChange& change = st.changes[st.nextChange];
        PushFormatChange(st.styles, change);
        int32_t reached = i;
        if ((change.flags & (kFormatImage | kFormatPop)) == kFormatImage && i < n)
        {
            Reach(i);
            LayoutQuadGlyph(i);
            if (!WordAndWrap(i, m_A[i]))
                return false;
            st.previousCharacter = 0;
            ++i;
        }
        int32_t end = std::min(reached + change.length, n);
        if (i < end)
        {
            // Tag characters: empty quads at the pen, no advance and no size.
            const float x = st.penX, y = st.penY;
            const ColorRGBA32 color = st.Style().color;
            std::fill(m_E + i, m_E + end, QuadExtent{x, x, y, y});
            std::fill(m_U + i, m_U + end, BlankSurface(color));
            std::fill(m_C + i, m_C + end, Vector2f(x, y));
            std::fill(m_A + i, m_A + end, 0.0f);
            std::fill(m_S + i, m_S + end, 0.0f);
            Reach(end - 1);
            i = end;
        }
        ++st.nextChange;
    }
    Reach(i);
    m_S[i] = static_cast<float>(st.Style().size);
    return true;
}

void TextMeshLayout::LayoutQuadGlyph(int32_t i)
{
    const TextStyleState& style = st.Style();
    float e = st.Snap(static_cast<float>(style.size));
    if (e == 0.0f)
        e = st.metrics.fontSize != 0 ? static_cast<float>(st.metrics.fontSize) : st.metrics.ascent;
    const Rectf& r = style.imageRect;
    float w = r.height != 0.0f ? st.Snap(e * r.width / r.height) : 0.0f;
    // Past 2^23 floats hold no whole units: a width of a damaged tag's beyond it takes no space, or a few
    // such quads carry the pen to infinity.
    if (!(std::fabs(w) <= 8388608.0f))
        w = 0.0f;
    float x = st.penX, y = st.penY;
    m_E[i] = QuadExtent{x, x + w, y - e, y};
    m_U[i] = QuadSurface{r.x, r.y, r.x + r.width, r.y + r.height, style.color, 0};
    AddQuadIndices(i, style.material);
    m_C[i] = Vector2f(x, y);
    m_A[i] = w;
    m_S[i] = e;
}

bool TextMeshLayout::WordAndWrap(int32_t i, float advance)
{
    if (st.blankCount > 0)
    {
        st.blankCount = 0;
        st.wordStart = i;
        st.penXAtWordStart = st.penX;
    }
    // A character too wide for a line of its own still breaks before itself: its line is left empty.
    if (st.settings.wrapWidth > 0.0f && st.settings.wrapWidth < advance + st.penX)
    {
        if (!WrapLine(i))
            return false;
    }
    st.wordWidth += advance;
    st.penX += advance;
    st.lineWidth += advance;
    return true;
}

bool TextMeshLayout::AppendTab(int32_t i)
{
    if (st.blankCount == 0)
        st.lineEnd = i;
    ++st.blankCount;
    float k = std::floor(st.penX / st.tabWidth) + 1.0f;
    float newX = st.Snap(st.tabWidth * k);
    m_A[i] = newX - st.penX;
    st.penX = newX;
    st.lineWidth = newX;
    EmptyQuad(i, st.penX, st.penY);
    st.wordWidth = 0.0f;
    if (st.settings.wrapWidth > 0.0f && st.settings.wrapWidth < st.tabWidth * k)
        return WrapLine(i);
    return true;
}

bool TextMeshLayout::AppendNewLine(int32_t i)
{
    EmptyQuad(i, st.penX, st.penY);
    m_A[i] = 0.0f;
    bool shift = false;
    float dx = 0.0f;
    AlignLine(st.lineStart, i - 1, shift, dx);
    st.widestLine = std::max(st.widestLine, st.lineWidth);
    float step = 0.0f;
    if (!FinishLine(st.lineStart, i + 1, shift, dx, step))
        return false;
    st.penX = 0.0f;
    st.lineWidth = 0.0f;
    st.blankCount = 0;
    st.lineStart = st.lineEnd = st.wordStart = i + 1;
    return true;
}

bool TextMeshLayout::WrapLine(int32_t i)
{
    if (st.wordStart == st.lineStart)
    {
        st.wordStart = i;
        st.wordWidth = 0.0f;
        st.penXAtWordStart = st.penX;
        st.lineEnd = i - 1;
        st.allFit = false;
        if (st.fitTestOnly)
            return false;
    }
    bool shift = false;
    float dx = 0.0f;
    AlignLine(st.lineStart, st.lineEnd, shift, dx);
    st.widestLine = std::max(st.widestLine, st.penXAtWordStart);
    float step = 0.0f;
    if (!FinishLine(st.lineStart, st.wordStart, shift, dx, step))
        return false;
    Move(st.wordStart, i, -st.penXAtWordStart, step);
    st.penX -= st.penXAtWordStart;
    st.lineWidth = st.wordWidth;
    st.lineStart = st.lineEnd = st.wordStart;
    st.penXAtWordStart = 0.0f;
    return true;
}

// The shift that aligns the line's characters first..last; it applies to the whole line being finished.
void TextMeshLayout::AlignLine(int32_t first, int32_t last, bool& shift, float& dx)
{
    shift = false;
    if (last < first)
        return;
    bool geometry = st.settings.alignByGeometry;
    float left = geometry ? m_E[first].left : m_C[first].x;
    float right = geometry ? m_E[last].right : m_C[last].x + m_A[last];
    switch (st.settings.alignment)
    {
    case 0: dx = -st.Snap(left); break;
    case 1: dx = -st.Snap((left + right) * 0.5f); break;
    case 2: dx = -st.Snap(right); break;
    default: return;
    }
    shift = dx != 0.0f;
}

bool TextMeshLayout::FinishLine(int32_t first, int32_t end, bool shift, float dx, float& step)
{
    // Four running maxima break the chain of dependent compares; a size that is not a number never wins
    // any of them, as it never wins the single one. A line without characters scales as size 0.
    const float firstSize = first < end ? m_S[first] : 0.0f;
    float m0 = firstSize, m1 = firstSize, m2 = firstSize, m3 = firstSize;
    int32_t j = first;
    for (; j + 4 <= end; j += 4)
    {
        m0 = std::max(m0, m_S[j]);
        m1 = std::max(m1, m_S[j + 1]);
        m2 = std::max(m2, m_S[j + 2]);
        m3 = std::max(m3, m_S[j + 3]);
    }
    for (; j < end; ++j)
        m0 = std::max(m0, m_S[j]);
    const float largest = std::max(std::max(m0, m1), std::max(m2, m3));
    float k = st.MetricScale(WholeTextSize(largest));
    float ascent = st.Snap(st.metrics.ascent * k);
    float descent = st.Snap(st.metrics.descent * k);
    float height = st.Snap(st.metrics.lineSpacing * k);
    float leading = height - (ascent - descent);
    float d = st.anyLine ? st.Snap(st.settings.lineSpacing * (leading + ascent - st.previousDescent)) : st.Snap(ascent);
    if (!std::isfinite(d))
        d = 0.0f;
    // A fit test's answer depends on the pen alone: its lines' positions are never written.
    if (!st.fitTestOnly)
        WriteLine(first, end, shift, dx, d);
    st.penY += d;

    if (st.penY - descent > st.settings.maxHeight)
    {
        st.allFit = false;
        if (!st.settings.keepLinesBeyondHeight || st.fitTestOnly)
        {
            m_VertexCount = 4 * first;
            m_Made = m_Reached;
            m_Reached = std::min(m_Reached, first);
            return false;
        }
    }

    if (!st.settings.alignByGeometry || st.fitTestOnly)
    {
        st.minY = std::min(st.minY, st.penY - ascent - (st.metrics.useLegacyBounds ? leading : 0.0f));
        st.maxY = std::max(st.maxY, st.penY - descent);
        st.anyBounds = true;
    }
    else
    {
        st.anyBounds = st.anyBounds || first < end;
        for (int32_t v = 4 * first; v < 4 * end; ++v)
        {
            st.minY = std::min(st.minY, m_V[v].position.y);
            st.maxY = std::max(st.maxY, m_V[v].position.y);
        }
    }
    st.previousDescent = descent;
    UILineInfo line;
    line.startCharIdx = st.lineStart;
    // A negative size is not held to the size limit, so its line height can pass the int32 range.
    line.height = WholeTextSize(st.metrics.lineSpacing * k);
    line.topY = st.penY - ascent;
    line.leading = leading;
    m_Lines.push_back(line);
    st.anyLine = true;
    step = d;
    return true;
}

bool TextMeshLayout::Run()
{
    const int32_t n = st.characterCount;
    m_Cursors.resize_uninitialized(static_cast<size_t>(n) + 1);
    m_Advances.resize_uninitialized(static_cast<size_t>(n) + 1);
    m_Sizes.resize_uninitialized(static_cast<size_t>(n) + 1);
    st.extents.resize_uninitialized(static_cast<size_t>(n) + 1);
    st.surfaces.resize_uninitialized(static_cast<size_t>(n) + 1);
    m_C = m_Cursors.data();
    m_A = m_Advances.data();
    m_S = m_Sizes.data();
    m_E = st.extents.data();
    m_U = st.surfaces.data();
    for (int32_t m = 0; m < kTextMeshMaterialSlots; ++m)
    {
        dynamic_array<uint16_t>& list = m_Indices[m];
        m_IndexAt[m] = list.data() + list.size();
        m_IndexEnd[m] = list.data() + list.capacity();
    }
    bool fits = Layout();
    // Quads of a line dropped or left unfinished still hold where they were laid out, as the caller's
    // vertices past the count always did.
    if (!st.fitTestOnly)
        WriteUnfinished();
    for (int32_t m = 0; m < kTextMeshMaterialSlots; ++m)
        m_Indices[m].resize_uninitialized(static_cast<size_t>(m_IndexAt[m] - m_Indices[m].data()));
    m_Cursors.resize_uninitialized(static_cast<size_t>(m_Reached));
    m_Advances.resize_uninitialized(static_cast<size_t>(m_Reached));
    m_Sizes.resize_uninitialized(static_cast<size_t>(m_Reached));
    return fits;
}

// The walk over the characters. Glyphs and spaces, nearly every character, are laid out here on local
// copies of the pen and word state (stores to the per-character arrays may alias any member); tags, tabs,
// line feeds and wraps hand the state to the members above and take it back.
bool TextMeshLayout::Layout()
{
    const int32_t n = st.characterCount;
    const char16_t* text = st.text.data();
    const TextMeshGeneratorSettings& s = st.settings;
    TextGlyphSource* const font = s.font;
    const float gs = s.glyphScale;
    const bool pixelSnap = s.pixelSnap;
    const float wrapWidth = s.wrapWidth;
    const bool wraps = wrapWidth > 0.0f;
    const bool kerning = st.metrics.hasKerning && font;
    const int32_t pixelSize = st.pixelSize;
    const int32_t metricSize = st.metrics.fontSize;
    const bool texelPadding = st.metrics.characterPadding == 0 && st.metrics.textureWidth > 0 && st.metrics.textureHeight > 0;
    const float textureWidth = static_cast<float>(st.metrics.textureWidth), textureHeight = static_cast<float>(st.metrics.textureHeight);
    const float metricAscent = st.metrics.ascent;
    const size_t changeCount = st.changes.size();
    Vector2f* const cursors = m_C;
    float* const advances = m_A;
    float* const sizes = m_S;
    QuadExtent* const extents = m_E;
    QuadSurface* const surfaces = m_U;
    auto snap = [&](float v) {
        if (!pixelSnap)
            return v;
        return gs == 1.0f ? FastFloor(v + 0.5f) : FastFloor(v * gs + 0.5f) / gs;
    };
    // Everything about a glyph's quad that does not depend on where the pen is.
    auto place = [&](PlacedGlyph& p, uint32_t code, int32_t size, int32_t fontStyle) {
        TextGlyphSource::Glyph glyph;
        uint32_t bits = 0;
        if (font)
            font->GetGlyph(code, size, fontStyle, gs, glyph, bits);
        p.errorBits = bits;
        const float a = std::isfinite(glyph.advance) ? snap(glyph.advance) : 0.0f;
        p.advance = a;
        Rectf vert = glyph.vert;
        if (vert.width == 0.0f)
            vert = Rectf(vert.x, vert.y, a, 0.0f);
        float left = vert.x, right = vert.x + vert.width, top = -vert.y, bottom = -(vert.y + vert.height);
        if (pixelSnap && gs == 1.0f)
        {
            left = FastFloor(left + 0.5f);
            right = FastFloor(right + 0.5f);
            top = FastFloor(top + 0.5f);
            bottom = FastFloor(0.5f - (vert.y + vert.height));
        }
        else if (pixelSnap)
        {
            left = FastFloor(left * gs + 0.5f) / gs;
            right = FastFloor(right * gs + 0.5f) / gs;
            top = FastFloor(top * gs + 0.5f) / gs;
            bottom = FastFloor(0.5f - (vert.y + vert.height) * gs) / gs;
        }
        Rectf u = glyph.uv;
        if (texelPadding)
        {
            float half = 0.5f / gs;
            left -= half;
            top -= half;
            right += half;
            bottom += half;
            float sx = Sign(u.width), sy = Sign(u.height);
            u.x -= 0.5f * sx / textureWidth;
            u.width += sx / textureWidth;
            u.y -= 0.5f * sy / textureHeight;
            u.height += sy / textureHeight;
        }
        p.left = left;
        p.right = right;
        p.top = top;
        p.bottom = bottom;
        p.sides = (left + right) + (top + bottom);
        p.uvFinite = std::isfinite((u.x + u.y) + (u.width + u.height));
        p.u0 = u.x;
        p.v0 = u.y;
        p.u1 = u.x + u.width;
        p.v1 = u.y + u.height;
        p.flipped = glyph.flipped;
    };
    // Fonts answer the same for a code, size and style throughout one layout (requests come before it), so
    // the common codes are placed once per style in force.
    for (GlyphMemo& memo : st.glyphMemos)
        memo.inUse = false;
    GlyphMemo* memo = nullptr;
    auto takeMemo = [&](int32_t size, int32_t fontStyle) {
        if (memo && memo->size == size && memo->style == fontStyle)
            return;
        for (GlyphMemo& m : st.glyphMemos)
            if (m.inUse && m.size == size && m.style == fontStyle)
            {
                memo = &m;
                return;
            }
        memo = &st.glyphMemos[st.nextGlyphMemo];
        st.nextGlyphMemo = (st.nextGlyphMemo + 1) % TextMeshGenerator::State::kGlyphMemos;
        memo->size = size;
        memo->style = fontStyle;
        memo->inUse = true;
        std::fill(memo->known, memo->known + GlyphMemo::kCodes, false);
        std::fill(memo->otherCodes, memo->otherCodes + GlyphMemo::kOtherSlots, 0u);
    };
    auto placed = [&](uint32_t code) -> const PlacedGlyph& {
        if (code < static_cast<uint32_t>(GlyphMemo::kCodes))
        {
            PlacedGlyph& p = memo->glyphs[code];
            if (!memo->known[code])
            {
                place(p, code, memo->size, memo->style);
                memo->known[code] = true;
            }
            return p;
        }
        const uint32_t slot = code & (GlyphMemo::kOtherSlots - 1);
        PlacedGlyph& p = memo->others[slot];
        if (memo->otherCodes[slot] != code)
        {
            place(p, code, memo->size, memo->style);
            memo->otherCodes[slot] = code;
        }
        return p;
    };

    float penX = st.penX, penY = st.penY;
    int32_t lineStart = st.lineStart, lineEnd = st.lineEnd, wordStart = st.wordStart, blankCount = st.blankCount, previousCharacter = st.previousCharacter;
    float wordWidth = st.wordWidth, lineWidth = st.lineWidth, penXAtWordStart = st.penXAtWordStart;
    int32_t reached = m_Reached;
    uint32_t errorBits = 0;
    auto store = [&]() {
        m_Reached = reached;
        m_ErrorBits |= errorBits;
        errorBits = 0;
        st.penX = penX;
        st.penY = penY;
        st.lineStart = lineStart;
        st.lineEnd = lineEnd;
        st.wordStart = wordStart;
        st.blankCount = blankCount;
        st.previousCharacter = previousCharacter;
        st.wordWidth = wordWidth;
        st.lineWidth = lineWidth;
        st.penXAtWordStart = penXAtWordStart;
    };
    auto load = [&]() {
        reached = m_Reached;
        penX = st.penX;
        penY = st.penY;
        lineStart = st.lineStart;
        lineEnd = st.lineEnd;
        wordStart = st.wordStart;
        blankCount = st.blankCount;
        previousCharacter = st.previousCharacter;
        wordWidth = st.wordWidth;
        lineWidth = st.lineWidth;
        penXAtWordStart = st.penXAtWordStart;
    };

    // The style in force, copied; the index cursor of its material is held here while it is.
    TextStyleState style = st.Style();
    int32_t material = style.material;
    uint16_t* indexAt = m_IndexAt[material];
    uint16_t* indexEnd = m_IndexEnd[material];
    takeMemo(style.size, style.style);
    float styleSize = static_cast<float>(style.size);
    auto takeStyle = [&]() {
        style = st.Style();
        styleSize = static_cast<float>(style.size);
        takeMemo(style.size, style.style);
        material = style.material;
        indexAt = m_IndexAt[material];
        indexEnd = m_IndexEnd[material];
        if (style.size != m_AscentSize)
        {
            m_AscentSize = style.size;
            m_AscentOffset = st.Snap(metricAscent * st.MetricScale(style.size));
        }
    };
    auto giveIndices = [&]() { m_IndexAt[material] = indexAt; };
    auto takeIndices = [&]() {
        indexAt = m_IndexAt[material];
        indexEnd = m_IndexEnd[material];
    };
    m_AscentSize = style.size;
    m_AscentOffset = st.Snap(metricAscent * st.MetricScale(style.size));
    float ascentOffset = m_AscentOffset;

    int32_t nextChangeAt = st.nextChange < changeCount ? st.changes[st.nextChange].position : INT32_MAX;
    for (int32_t i = 0; i <= n; ++i)
    {
        if (nextChangeAt <= i)
        {
            store();
            giveIndices();
            const bool applied = ApplyFormatChanges(i);
            load();
            takeStyle();
            ascentOffset = m_AscentOffset;
            nextChangeAt = st.nextChange < changeCount ? st.changes[st.nextChange].position : INT32_MAX;
            if (!applied)
                return false;
        }
        else
        {
            reached = i + 1;
            sizes[i] = styleSize;
        }
        const char16_t c = i == n ? u'\n' : text[i];
        cursors[i] = Vector2f(penX, penY - ascentOffset);
        if (c == u' ')
        {
            const PlacedGlyph& space = placed(u' ');
            errorBits |= space.errorBits;
            const float a = space.advance;
            extents[i] = QuadExtent{penX, penX + a, penY, penY};
            surfaces[i] = BlankSurface(style.color);
            advances[i] = a;
            if (blankCount == 0)
                lineEnd = i - 1;
            ++blankCount;
            lineWidth += a;
            wordWidth = 0.0f;
            penX += a;
            continue;
        }
        if (c == u'\t' || c == u'\n')
        {
            store();
            giveIndices();
            const bool ok = c == u'\t' ? AppendTab(i) : AppendNewLine(i);
            load();
            takeIndices();
            if (!ok)
                return false;
            continue;
        }

        const PlacedGlyph& g = placed(c);
        errorBits |= g.errorBits;
        const float a = g.advance;
        advances[i] = a;

        if (kerning && previousCharacter != -1)
        {
            float k = font->GetKerning(static_cast<uint16_t>(previousCharacter), static_cast<uint16_t>(c));
            if (pixelSize != 0 && style.size != 0 && metricSize != 0)
                k *= static_cast<float>(style.size) / static_cast<float>(metricSize);
            k = std::isfinite(k) ? snap(k) : 0.0f;
            penX += k;
            lineWidth += k;
            wordWidth += k;
        }

        const float x = penX, y = penY;
        // A font answering NaN or infinities must not put them into the mesh; one test covers every value.
        if (std::isfinite(g.sides + (x + y)))
            extents[i] = QuadExtent{x + g.left, x + g.right, y + g.top, y + g.bottom};
        else
        {
            const float fx = std::isfinite(x) ? x : 0.0f, fy = std::isfinite(y) ? y : 0.0f;
            extents[i] = QuadExtent{fx, fx, fy, fy};
        }
        surfaces[i] = g.uvFinite ? QuadSurface{g.u0, g.v0, g.u1, g.v1, style.color, g.flipped ? 1u : 0u} : BlankSurface(style.color);
        if (indexEnd - indexAt < 6)
        {
            giveIndices();
            GrowIndices(material);
            takeIndices();
        }
        indexAt = WriteQuadIndices(indexAt, i);

        if (blankCount > 0)
        {
            blankCount = 0;
            wordStart = i;
            penXAtWordStart = penX;
        }
        if (wraps && wrapWidth < a + penX)
        {
            store();
            giveIndices();
            const bool ok = WrapLine(i);
            load();
            takeIndices();
            if (!ok)
                return false;
        }
        wordWidth += a;
        penX += a;
        lineWidth += a;
        previousCharacter = c;
    }
    store();
    giveIndices();
    m_VertexCount = std::max(m_VertexCount, 4 * m_Reached);
    return st.allFit;
}

bool TextMeshGenerator::Generate()
{
    State& st = *m_State;
    if (!st.prepared)
        Prepare();
    m_VertexCount = 0;
    m_ErrorBits = 0;
    for (dynamic_array<uint16_t>& list : m_Indices)
        list.clear();
    m_CursorPositions.clear();
    m_Advances.clear();
    m_Sizes.clear();
    m_Lines.clear();
    st.penX = st.penY = st.penZ = 0.0f;
    st.nextChange = 0;
    st.previousCharacter = -1;
    st.lineStart = st.lineEnd = st.wordStart = 0;
    st.blankCount = 0;
    st.wordWidth = st.lineWidth = st.penXAtWordStart = st.widestLine = st.previousDescent = 0.0f;
    st.minY = FLT_MAX;
    st.maxY = 0.0f;
    st.allFit = true;
    st.anyLine = false;
    st.anyBounds = false;
    st.styles.clear();
    TextStyleState base;
    base.style = st.settings.fontStyle;
    base.color = st.settings.color;
    base.size = st.pixelSize;
    base.material = 0;
    base.imageRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    st.styles.push_back(base);
    if (st.characterCount < 0)
        return false;

    TextMeshLayout layout(st, m_Vertices, m_VertexCount, m_ErrorBits, m_Indices, m_CursorPositions, m_Advances, m_Sizes, m_Lines);
    bool fits = layout.Run();
    // A dropped line takes its quads back; no index may point past the vertices that remain.
    for (dynamic_array<uint16_t>& list : m_Indices)
    {
        size_t keep = list.size();
        while (keep >= 6 && list[keep - 6] >= static_cast<uint32_t>(m_VertexCount))
            keep -= 6;
        list.resize(keep);
    }
    return fits;
}

Rectf TextMeshGenerator::GetGeneratedBounds() const
{
    const State& st = *m_State;
    // Without a line that reached them the bounds hold their start values, which are no place at all.
    if (!st.anyBounds)
        return Rectf();
    float y = st.Snap(st.minY);
    float height = st.Snap(st.maxY) - y;
    float widest = st.Snap(st.widestLine);
    switch (st.settings.alignment)
    {
    case 0: return Rectf(0.0f, y, widest, height);
    case 1: return Rectf(-st.Snap(st.widestLine * 0.5f), y, widest, height);
    case 2: return Rectf(-widest, y, std::fabs(widest), height);
    default: return Rectf(0.0f, y, 0.0f, height);
    }
}
