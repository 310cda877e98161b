#include "Modules/Text/TextMeshGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Text/TextMeshGeneratorTags.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
constexpr int32_t kMaxTextSize = 500;

int32_t ClampTextSize(double size)
{
    if (!(size > 0.0))
        return 0;
    return size >= kMaxTextSize ? kMaxTextSize : static_cast<int32_t>(size);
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
    TextMeshGeneratorSettings settings;
    dynamic_array<char16_t> text{kMemFont};
    dynamic_array<FormatChange> changes{kMemFont};
    dynamic_array<TextStyleState> styles{kMemFont};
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
    bool prepared = false;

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
        return static_cast<float>(std::min(size, kMaxTextSize)) / static_cast<float>(metrics.fontSize);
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

bool TextMeshGenerator::Prepare()
{
    State& st = *m_State;
    const TextMeshGeneratorSettings& s = st.settings;
    st.metrics = s.font ? s.font->GetMetrics() : TextGlyphSource::Metrics();
    int32_t fontSize = s.fontSize != 0 ? s.fontSize : st.metrics.fontSize;
    st.pixelSize = ClampTextSize(std::floor(static_cast<double>(fontSize) * s.sizeRatio + 0.5));

    st.changes.clear();
    if (s.richText)
        ParseRichText(st.text.data(), s.length, st.changes);
    bool warnedMaterial = false;
    for (FormatChange& change : st.changes)
    {
        if (change.flags & kFormatSize)
        {
            double size = change.size != 0 ? static_cast<double>(change.size) * s.scaleFactor * s.sizeRatio : static_cast<double>(st.pixelSize) * s.scaleFactor;
            change.size = ClampTextSize(std::trunc(size));
        }
        if (change.flags & (kFormatMaterial | kFormatImage))
        {
            if (change.material < 0 || change.material >= kTextMeshMaterialSlots)
            {
                if (!warnedMaterial)
                    ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, 0, "Only %d materials are allowed per TextMesh.", kTextMeshMaterialSlots);
                warnedMaterial = true;
                change.material = 0;
            }
            m_MaterialCount = std::max(m_MaterialCount, change.material + 1);
        }
    }

    if (s.font)
    {
        const char16_t space = u' ';
        s.font->RequestCharacters(&space, 1, st.pixelSize, s.fontStyle, nullptr, 0, s.glyphScale);
        s.font->RequestCharacters(st.text.data(), s.length, st.pixelSize, s.fontStyle, st.changes.data(), static_cast<int32_t>(st.changes.size()),
            s.glyphScale);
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

// One generation's steps over the generator's arrays.
class TextMeshLayout
{
public:
    TextMeshLayout(TextMeshGenerator& g, TextMeshGenerator::State& st, UIVertex* v, int32_t& vertexCount, uint32_t& errorBits,
        dynamic_array<uint16_t>* indices, dynamic_array<Vector2f>& cursors, dynamic_array<float>& advances, dynamic_array<float>& sizes,
        dynamic_array<UILineInfo>& lines)
        : m_Gen(g), st(st), m_V(v), m_VertexCount(vertexCount), m_ErrorBits(errorBits), m_Indices(indices), m_Cursors(cursors), m_Advances(advances),
          m_Sizes(sizes), m_Lines(lines)
    {
    }

    bool Run();

private:
    bool Layout();

    TextMeshGenerator& m_Gen;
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
    // The per-character arrays' storage: sized once before the layout, so these stay valid throughout.
    Vector2f* m_C = nullptr;
    float* m_A = nullptr;
    float* m_S = nullptr;
    // Cursor y offset (snapped ascent) for the style size it was computed for.
    int32_t m_AscentSize = -1;
    float m_AscentOffset = 0.0f;

    // The per-character arrays are sized for every character up front; reaching a character starts its
    // entries at the pen, and the arrays are cut to what was reached at the end.
    inline void Reach(int32_t i)
    {
        while (m_Reached <= i)
        {
            const int32_t r = m_Reached++;
            m_C[r] = Vector2f(st.penX, st.penY);
            m_A[r] = 0.0f;
            m_S[r] = 0.0f;
        }
        m_VertexCount = std::max(m_VertexCount, 4 * i + 4);
    }
    // Only position, colour and uv0 belong to the layout; the caller's vertices keep their other channels.
    void Quad(int32_t i, const Vector2f (&pos)[4], const Vector2f (&uv)[4], ColorRGBA32 color)
    {
        UIVertex* q = m_V + 4 * i;
        for (int32_t k = 0; k < 4; ++k)
        {
            q[k].position = Vector3f(pos[k].x, pos[k].y, st.penZ);
            q[k].uv0 = uv[k];
            q[k].color = color;
        }
    }
    void EmptyQuad(int32_t i, float x, float y)
    {
        Vector2f p(x, y);
        Vector2f pos[4] = {p, p, p, p};
        Vector2f uv[4] = {};
        Quad(i, pos, uv, st.Style().color);
    }
    void AddQuadIndices(int32_t i, int32_t material)
    {
        dynamic_array<uint16_t>& list = m_Indices[material];
        const size_t at = list.size();
        if (list.capacity() < at + 6)
            list.reserve(std::max<size_t>(2 * list.capacity(), at + 6));
        list.resize_uninitialized(at + 6);
        uint16_t* out = list.data() + at;
        const uint16_t b = static_cast<uint16_t>(4 * i);
        out[0] = static_cast<uint16_t>(b + 1);
        out[1] = static_cast<uint16_t>(b + 2);
        out[2] = b;
        out[3] = static_cast<uint16_t>(b + 2);
        out[4] = static_cast<uint16_t>(b + 3);
        out[5] = b;
    }
    void Move(int32_t first, int32_t last, float dx, float dy)
    {
        for (int32_t j = first; j <= last; ++j)
        {
            UIVertex* q = m_V + 4 * j;
            for (int32_t k = 0; k < 4; ++k)
            {
                q[k].position.x += dx;
                q[k].position.y += dy;
            }
            m_C[j].x += dx;
            m_C[j].y += dy;
        }
    }

    bool ApplyFormatChanges(int32_t& i);
    void LayoutQuadGlyph(int32_t i);
    bool AppendGlyph(int32_t i, char16_t c);
    void AppendSpace(int32_t i);
    bool AppendTab(int32_t i);
    bool AppendNewLine(int32_t i);
    bool WrapLine(int32_t i);
    bool WordAndWrap(int32_t i, float advance);
    void AlignLine(int32_t first, int32_t last, int32_t shiftUpTo);
    bool FinishLine(int32_t first, int32_t end, float& step);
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
        for (; i < end; ++i)
        {
            Reach(i);
            EmptyQuad(i, st.penX, st.penY);
            m_C[i] = Vector2f(st.penX, st.penY);
            m_A[i] = 0.0f;
            m_S[i] = 0.0f;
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
    if (!std::isfinite(w))
        w = 0.0f;
    float x = st.penX, y = st.penY;
    Vector2f pos[4] = {{x, y - e}, {x + w, y - e}, {x + w, y}, {x, y}};
    Vector2f uv[4] = {{r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}, {r.x + r.width, r.y}, {r.x, r.y}};
    Quad(i, pos, uv, style.color);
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
    // A character alone at the start of its line stays there however wide it is.
    if (st.settings.wrapWidth > 0.0f && st.settings.wrapWidth < advance + st.penX && i > st.lineStart)
    {
        if (!WrapLine(i))
            return false;
    }
    st.wordWidth += advance;
    st.penX += advance;
    st.lineWidth += advance;
    return true;
}

bool TextMeshLayout::AppendGlyph(int32_t i, char16_t c)
{
    const TextMeshGeneratorSettings& s = st.settings;
    const TextStyleState& style = st.Style();
    TextGlyphSource::Glyph glyph;
    if (s.font)
        s.font->GetGlyph(c, style.size, style.style, s.glyphScale, glyph, m_ErrorBits);
    float a = std::isfinite(glyph.advance) ? st.Snap(glyph.advance) : 0.0f;
    m_A[i] = a;
    Rectf vert = glyph.vert;
    if (vert.width == 0.0f)
        vert = Rectf(vert.x, vert.y, a, 0.0f);
    float gs = s.glyphScale;
    float left = vert.x, right = vert.x + vert.width, top = -vert.y, bottom = -(vert.y + vert.height);
    if (s.pixelSnap)
    {
        left = FastFloor(left * gs + 0.5f) / gs;
        right = FastFloor(right * gs + 0.5f) / gs;
        top = FastFloor(top * gs + 0.5f) / gs;
        bottom = FastFloor(0.5f - (vert.y + vert.height) * gs) / gs;
    }

    if (st.metrics.hasKerning && st.previousCharacter != -1 && s.font)
    {
        float k = s.font->GetKerning(static_cast<uint16_t>(st.previousCharacter), static_cast<uint16_t>(c));
        if (st.pixelSize != 0 && style.size != 0 && st.metrics.fontSize != 0)
            k *= static_cast<float>(style.size) / static_cast<float>(st.metrics.fontSize);
        k = std::isfinite(k) ? st.Snap(k) : 0.0f;
        st.penX += k;
        st.lineWidth += k;
        st.wordWidth += k;
    }

    Rectf uvRect = glyph.uv;
    if (st.metrics.characterPadding == 0 && st.metrics.textureWidth > 0 && st.metrics.textureHeight > 0)
    {
        float half = 0.5f / gs;
        left -= half;
        top -= half;
        right += half;
        bottom += half;
        float tw = static_cast<float>(st.metrics.textureWidth), th = static_cast<float>(st.metrics.textureHeight);
        float sx = Sign(uvRect.width), sy = Sign(uvRect.height);
        uvRect.x -= 0.5f * sx / tw;
        uvRect.width += sx / tw;
        uvRect.y -= 0.5f * sy / th;
        uvRect.height += sy / th;
    }

    float x = st.penX, y = st.penY;
    Vector2f pos[4] = {{x + left, y + top}, {x + right, y + top}, {x + right, y + bottom}, {x + left, y + bottom}};
    const Rectf& u = uvRect;
    Vector2f uv[4] = {{u.x, u.y + u.height}, {u.x + u.width, u.y + u.height}, {u.x + u.width, u.y}, {u.x, u.y}};
    if (glyph.flipped)
        std::swap(uv[0], uv[2]);
    for (Vector2f& p : pos)
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            p = Vector2f(x, y);
    }
    for (Vector2f& t : uv)
    {
        if (!std::isfinite(t.x) || !std::isfinite(t.y))
            t = Vector2f(0.0f, 0.0f);
    }
    Quad(i, pos, uv, style.color);
    AddQuadIndices(i, style.material);

    if (!WordAndWrap(i, a))
        return false;
    st.previousCharacter = c;
    return true;
}

void TextMeshLayout::AppendSpace(int32_t i)
{
    const TextStyleState& style = st.Style();
    TextGlyphSource::Glyph glyph;
    if (st.settings.font)
        st.settings.font->GetGlyph(u' ', style.size, style.style, st.settings.glyphScale, glyph, m_ErrorBits);
    float a = std::isfinite(glyph.advance) ? st.Snap(glyph.advance) : 0.0f;
    float x = st.penX, y = st.penY;
    Vector2f pos[4] = {{x, y}, {x + a, y}, {x + a, y}, {x, y}};
    Vector2f uv[4] = {};
    Quad(i, pos, uv, style.color);
    m_A[i] = a;
    if (st.blankCount == 0)
        st.lineEnd = i - 1;
    ++st.blankCount;
    st.lineWidth += a;
    st.wordWidth = 0.0f;
    st.penX += a;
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
    AlignLine(st.lineStart, i - 1, i);
    st.widestLine = std::max(st.widestLine, st.lineWidth);
    float step = 0.0f;
    if (!FinishLine(st.lineStart, i + 1, step))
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
    }
    AlignLine(st.lineStart, st.lineEnd, st.wordStart - 1);
    st.widestLine = std::max(st.widestLine, st.penXAtWordStart);
    float step = 0.0f;
    if (!FinishLine(st.lineStart, st.wordStart, step))
        return false;
    Move(st.wordStart, i, -st.penXAtWordStart, step);
    st.penX -= st.penXAtWordStart;
    st.lineWidth = st.wordWidth;
    st.lineStart = st.lineEnd = st.wordStart;
    st.penXAtWordStart = 0.0f;
    return true;
}

void TextMeshLayout::AlignLine(int32_t first, int32_t last, int32_t shiftUpTo)
{
    if (last < first)
        return;
    bool geometry = st.settings.alignByGeometry;
    float left = geometry ? m_V[4 * first].position.x : m_C[first].x;
    float right = geometry ? m_V[4 * last + 1].position.x : m_C[last].x + m_A[last];
    float dx;
    switch (st.settings.alignment)
    {
    case 0: dx = -st.Snap(left); break;
    case 1: dx = -st.Snap((left + right) * 0.5f); break;
    case 2: dx = -st.Snap(right); break;
    default: return;
    }
    Move(first, shiftUpTo, dx, 0.0f);
}

bool TextMeshLayout::FinishLine(int32_t first, int32_t end, float& step)
{
    float largest = 0.0f;
    for (int32_t j = first; j < end; ++j)
        largest = std::max(largest, m_S[j]);
    float k = st.MetricScale(static_cast<int32_t>(largest));
    float ascent = st.Snap(st.metrics.ascent * k);
    float descent = st.Snap(st.metrics.descent * k);
    float height = st.Snap(st.metrics.lineSpacing * k);
    float leading = height - (ascent - descent);
    float d = st.anyLine ? st.Snap(st.settings.lineSpacing * (leading + ascent - st.previousDescent)) : st.Snap(ascent);
    if (!std::isfinite(d))
        d = 0.0f;
    Move(first, end - 1, 0.0f, d);
    st.penY += d;

    if (st.penY - descent > st.settings.maxHeight)
    {
        st.allFit = false;
        if (!st.settings.keepLinesBeyondHeight)
        {
            m_VertexCount = 4 * first;
            m_Reached = std::min(m_Reached, first);
            return false;
        }
    }

    if (!st.settings.alignByGeometry)
    {
        st.minY = std::min(st.minY, st.penY - ascent - (st.metrics.useLegacyBounds ? leading : 0.0f));
        st.maxY = std::max(st.maxY, st.penY - descent);
    }
    else
    {
        for (int32_t v = 4 * first; v < 4 * end; ++v)
        {
            st.minY = std::min(st.minY, m_V[v].position.y);
            st.maxY = std::max(st.maxY, m_V[v].position.y);
        }
    }
    st.previousDescent = descent;
    UILineInfo line;
    line.startCharIdx = st.lineStart;
    line.height = static_cast<int32_t>(st.metrics.lineSpacing * k);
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
    m_C = m_Cursors.data();
    m_A = m_Advances.data();
    m_S = m_Sizes.data();
    bool fits = Layout();
    m_Cursors.resize_uninitialized(static_cast<size_t>(m_Reached));
    m_Advances.resize_uninitialized(static_cast<size_t>(m_Reached));
    m_Sizes.resize_uninitialized(static_cast<size_t>(m_Reached));
    return fits;
}

bool TextMeshLayout::Layout()
{
    const int32_t n = st.characterCount;
    const char16_t* text = st.text.data();
    for (int32_t i = 0; i <= n; ++i)
    {
        if (st.nextChange < st.changes.size() && st.changes[st.nextChange].position <= i)
        {
            if (!ApplyFormatChanges(i))
                return false;
        }
        else
        {
            Reach(i);
            m_S[i] = static_cast<float>(st.Style().size);
        }
        char16_t c = i == n ? u'\n' : text[i];
        const int32_t styleSize = st.Style().size;
        if (styleSize != m_AscentSize)
        {
            m_AscentSize = styleSize;
            m_AscentOffset = st.Snap(st.metrics.ascent * st.MetricScale(styleSize));
        }
        m_C[i] = Vector2f(st.penX, st.penY - m_AscentOffset);
        bool ok = true;
        switch (c)
        {
        case u'\t': ok = AppendTab(i); break;
        case u' ': AppendSpace(i); break;
        case u'\n': ok = AppendNewLine(i); break;
        default: ok = AppendGlyph(i, c); break;
        }
        if (!ok)
            return false;
    }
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

    TextMeshLayout layout(*this, st, m_Vertices, m_VertexCount, m_ErrorBits, m_Indices, m_CursorPositions, m_Advances, m_Sizes, m_Lines);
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
    if (!st.anyLine)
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
