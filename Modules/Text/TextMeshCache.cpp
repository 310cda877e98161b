/*
 * Keeps laid-out text as meshes so that a repeated request costs a search and not a layout. Get
 * brings the request into one form, looks for an entry with equal parameters and otherwise makes
 * one, which GenerateCachedTextMesh lays out and ApplyTextMeshToMesh turns into a mesh. The entry
 * also stores bounds and cursor positions, from which the cursor functions answer without a new
 * layout. The cache owns entries and meshes: a pointer from Get holds until CollectUnused drops
 * the entry or Flush empties the cache. Get and CollectUnused must be given the same frame count.
 */
#include "Modules/Text/TextMeshCache.h"

#include <algorithm>
#include <cmath>

#include "Modules/Text/Font.h"
#include "Modules/Text/TextMeshGenerator.h"
#include "Modules/Text/TextMeshGeneratorFont.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshVertexFormat.h"

namespace
{
constexpr int32_t kCacheLifetimeFrames = 5;
// The cached mesh's vertices stay within 16-bit indices with room for the end cursor.
constexpr int32_t kMaxCachedVertices = 65532;
// Hide and don't save, not editable: the mesh belongs to the cache alone.
constexpr uint32_t kCachedMeshHideFlags = 61;

bool SameText(const TextMeshCacheEntry& entry, const char16_t* text, int32_t length)
{
    if (entry.text.length != length)
        return false;
    return length == 0 || std::equal(text, text + length, entry.text.text);
}

void DestroyEntry(TextMeshCacheEntry* entry)
{
    if (entry->mesh)
        DestroyObjectAndFree(entry->mesh);
    entry->mesh = nullptr;
    OrvixDelete(entry, kMemUtility);
}

void ApplyTextMeshToMesh(TextMeshCacheEntry& entry, const TextMeshGenerator& generator, const UIVertex* vertices, int32_t vertexCount)
{
    // The first call makes the mesh; a later one for the same entry clears and refills it, so the
    // mesh object stays the same.
    if (!entry.mesh)
    {
        Mesh* mesh = ObjectProduce<Mesh>(kMemBaseObject);
        mesh->Reset();
        mesh->AwakeFromLoad(kAwakeFromLoadQueue);
        mesh->SetHideFlags(kCachedMeshHideFlags);
        mesh->SetStateBits(static_cast<uint8_t>(mesh->GetStateBits() | kMeshUsageHint));
        entry.mesh = mesh;
    }
    else
        MeshClear(*entry.mesh, false);
    Mesh& mesh = *entry.mesh;

    dynamic_array<float> positions(kMemTempAlloc);
    dynamic_array<float> uvs(kMemTempAlloc);
    dynamic_array<uint32_t> colors(kMemTempAlloc);
    positions.resize_uninitialized(static_cast<size_t>(vertexCount) * 3);
    uvs.resize_uninitialized(static_cast<size_t>(vertexCount) * 2);
    colors.resize_uninitialized(static_cast<size_t>(vertexCount));
    for (int32_t v = 0; v < vertexCount; ++v)
    {
        const UIVertex& src = vertices[v];
        positions[3 * v + 0] = src.position.x;
        positions[3 * v + 1] = src.position.y;
        positions[3 * v + 2] = src.position.z;
        uvs[2 * v + 0] = src.uv0.x;
        uvs[2 * v + 1] = src.uv0.y;
        uint32_t packed = 0;
        memcpy(&packed, &src.color, sizeof(packed));
        colors[static_cast<size_t>(v)] = packed;
    }
    MeshSetVertices(mesh, positions.data(), static_cast<uint32_t>(vertexCount));
    MeshSetColors32(mesh, colors.data(), static_cast<uint32_t>(vertexCount));
    MeshSetUVs(mesh, 0, uvs.data(), 2, static_cast<uint32_t>(vertexCount));

    // One submesh for each material, including those without triangles, so submesh and material
    // numbers stay equal.
    MeshSetSubMeshCount(mesh, static_cast<uint32_t>(generator.GetMaterialCount()), false);
    // The generator leaves no index past its own vertices; only the mesh's cap can cut quads off.
    const bool capped = vertexCount < generator.GetVertexCount();
    dynamic_array<uint16_t> kept(kMemTempAlloc);
    for (int32_t m = 0; m < generator.GetMaterialCount(); ++m)
    {
        const dynamic_array<uint16_t>& indices = generator.GetIndices(m);
        if (indices.empty())
            continue;
        const dynamic_array<uint16_t>* triangles = &indices;
        if (capped)
        {
            // Only whole quads whose four vertices the mesh holds.
            kept.clear();
            for (size_t q = 0; q + 6 <= indices.size(); q += 6)
            {
                // The highest index decides for the whole quad. At 65532 vertices a quad on 65528
                // to 65531 stays, while one on 65532 to 65535 is dropped.
                uint16_t highest = *std::max_element(indices.begin() + q, indices.begin() + q + 6);
                if (highest >= vertexCount)
                    continue;
                for (size_t k = 0; k < 6; ++k)
                    kept.push_back(indices[q + k]);
            }
            triangles = &kept;
        }
        MeshSetTriangles(mesh, triangles->data(), static_cast<uint32_t>(triangles->size()), static_cast<uint32_t>(m), 0,
            kMeshIndices16 | kMeshDontRecalculateBounds);
    }
    const Rectf& b = entry.bounds;
    // From corner and size to centre and half size: x 10 with width 40 gives centre 30 and extent
    // 20. The layout's bounds are used, which is why the triangles above were set without
    // recalculating them.
    mesh.SetLocalAABB(AABB(Vector3f(b.x + b.width * 0.5f, b.y + b.height * 0.5f, 0.0f), Vector3f(b.width * 0.5f, b.height * 0.5f, 0.0f)));
    mesh.PrepareForDevice();
}
// Position, colour and uv0.
StaticVertexFormat s_TextMeshVertexFormat(0x0D);
} // namespace

MeshVertexFormat* GetTextMeshVertexFormat() { return s_TextMeshVertexFormat.Get(); }

// Reads its parameters from the entry, so Get fills them in first. If the font no longer exists,
// the entry gets no new mesh, bounds or cursor positions.
void GenerateCachedTextMesh(TextMeshCacheEntry& entry)
{
    Font* font = Font::FromInstanceID(entry.font);
    if (!font)
        return;
    const int32_t length = entry.text.length;
    // The buffer is bounded by the character limit, however long the text. It holds four vertices
    // per character and four for the end cursor, so 8 characters need 36.
    const int32_t laidOut = std::min(length, kTextMeshMaxCharacters + 1);
    dynamic_array<UIVertex> vertices(kMemTempAlloc);
    vertices.resize(4 * static_cast<size_t>(laidOut + 1));

    FontGlyphSource source(*font);
    TextMeshGeneratorSettings s;
    s.text = entry.text.text;
    s.length = length;
    s.font = &source;
    s.color = entry.color;
    s.fontSize = entry.fontSize;
    s.wrapWidth = entry.wrapWidth;
    s.maxHeight = FLT_MAX;
    s.richText = entry.richText;
    s.fontStyle = entry.fontStyle;
    s.scaleFactor = 1.0f;
    s.lineSpacing = entry.lineSpacing;
    s.glyphScale = entry.glyphScale;
    s.sizeRatio = 1.0f;
    s.alignment = entry.alignment;
    // Converting NaN or a value outside the int range is undefined, so such a tab size becomes 4.
    // Others lose their fraction: 3.7 becomes 3.
    s.tabSize = std::isfinite(entry.tabSize) && std::fabs(entry.tabSize) < 1e6f ? static_cast<int32_t>(entry.tabSize) : 4;
    s.pixelSnap = entry.pixelSnap;
    TextMeshGenerator generator(s, vertices.data(), static_cast<int32_t>(vertices.size()));
    generator.Prepare();
    generator.Generate();
    entry.bounds = generator.GetGeneratedBounds();

    const int32_t vertexCount = std::min({4 * (laidOut + 1), kMaxCachedVertices, generator.GetVertexCount()});
    ApplyTextMeshToMesh(entry, generator, vertices.data(), vertexCount);
    entry.cursorPositions.assign(generator.GetCursorPositions().begin(), generator.GetCursorPositions().end());
}

TextMeshCacheEntry* TextMeshCache::Get(const char16_t* text, int32_t length, Font* font, int32_t anchor, int32_t alignment, bool richText,
    bool pixelSnap, const ColorRGBA32& color, float wrapWidth, float tabSize, float lineSpacing, float glyphScale, int32_t fontSize,
    int32_t fontStyle, int32_t currentFrame)
{
    // A null font shares the entries of the built-in one, since the key holds the resolved ID.
    // Null is returned only when that font is missing too.
    if (!font)
        font = GetBuiltinFont();
    if (!font)
        return nullptr;
    if (!text || length < 0)
        length = 0;
    const bool dynamic = font->IsDynamic();
    const int32_t requestedSize = fontSize;
    const int32_t requestedStyle = fontStyle;
    if (!dynamic)
    {
        fontSize = 0;
        fontStyle = 0;
    }
    fontSize = std::min(fontSize, kMaxFontSize);
    // Alignment 3 takes the column of the anchor's three-by-three grid: anchor 5 is middle right
    // and 5 % 3 = 2. Resolved before the search so that it matches an explicit 2.
    if (alignment == 3 && anchor >= 0 && anchor <= 8)
        alignment = anchor % 3;
    // Anchor 9 accepts an entry with any anchor and alignment; if one has to be made, it is stored
    // with anchor 0.
    const bool anyAnchor = anchor == 9;
    const int32_t fontID = font->GetInstanceID();

    for (TextMeshCacheEntry* entry : m_Entries)
    {
        if (entry->font != fontID || (!anyAnchor && (entry->anchor != anchor || entry->alignment != alignment)))
            continue;
        // Floats are compared exactly, so the smallest change in wrap width makes a new entry.
        if (entry->wrapWidth != wrapWidth || entry->tabSize != tabSize || entry->lineSpacing != lineSpacing || entry->fontSize != fontSize
            || entry->glyphScale != glyphScale || entry->fontStyle != fontStyle || entry->richText != richText || entry->pixelSnap != pixelSnap
            || entry->color != color || !SameText(*entry, text, length))
            continue;
        entry->lastUsed = currentFrame;
        return entry;
    }

    // Reached on a miss alone, so a text drawn in each frame doesn't warn again while its entry
    // lives.
    if (!dynamic && (requestedSize != 0 || requestedStyle != 0))
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
    TextMeshCacheEntry* entry = OrvixNew<TextMeshCacheEntry>(kMemUtility);
    entry->font = fontID;
    entry->anchor = anyAnchor ? 0 : anchor;
    entry->alignment = alignment;
    entry->pixelSnap = pixelSnap;
    entry->wrapWidth = wrapWidth;
    entry->lineSpacing = lineSpacing;
    entry->tabSize = tabSize;
    entry->richText = richText;
    entry->fontSize = fontSize;
    entry->glyphScale = glyphScale;
    entry->fontStyle = fontStyle;
    entry->color = color;
    entry->text.Assign(text, length);
    GenerateCachedTextMesh(*entry);
    entry->lastUsed = currentFrame;
    m_Entries.push_back(entry);
    return entry;
}

void TextMeshCache::CollectUnused(int32_t currentFrame)
{
    // Backwards, so an erase doesn't shift entries that are still to be visited.
    for (size_t i = m_Entries.size(); i-- > 0;)
    {
        // At frame 8 the limit is 3: an entry last used in frame 2 goes, one used in frame 3
        // stays.
        if (m_Entries[i]->lastUsed < currentFrame - kCacheLifetimeFrames)
        {
            DestroyEntry(m_Entries[i]);
            m_Entries.erase(m_Entries.begin() + i);
        }
    }
}

void TextMeshCache::Flush()
{
    for (size_t i = m_Entries.size(); i-- > 0;)
        DestroyEntry(m_Entries[i]);
    m_Entries.clear();
}

// Gives the point from which the layout's positions are measured. The anchor's column gives x; its
// row gives y, with the text height allowed for. For y 50, height 100 and text height 20 the rows
// give 50, 90 and 130.
Vector2f GetTextAnchorPoint(const TextMeshCacheEntry& entry, const Rectf& rect)
{
    const float x = rect.x, y = rect.y, w = rect.width, h = rect.height, th = entry.bounds.height;
    Vector2f p;
    switch (entry.anchor)
    {
    case 0: p = Vector2f(x, y); break;
    case 1: p = Vector2f(x + w * 0.5f, y); break;
    case 2: p = Vector2f(x + w, y); break;
    case 3: p = Vector2f(x, (y + (y + h) - th) * 0.5f); break;
    case 4: p = Vector2f(x + w * 0.5f, (y + (y + h) - th) * 0.5f); break;
    case 5: p = Vector2f(x + w, (y + (y + h) - th) * 0.5f); break;
    case 6: p = Vector2f(x, y + h - th); break;
    case 7: p = Vector2f((x + (x + w)) * 0.5f, y + h - th); break;
    case 8: p = Vector2f(x + w, y + h - th); break;
    default: return Vector2f(0.0f, 0.0f);
    }
    if (entry.pixelSnap)
        p = Vector2f(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f));
    return p;
}

Vector2f TextMeshCursorPosition(const TextMeshCacheEntry& entry, const Rectf& rect, int32_t characterIndex)
{
    int32_t k = characterIndex < 0 ? 0 : std::min(characterIndex, entry.text.length);
    // The four vertices of character k must fit 16-bit indices: 16382 gives 65532 and passes,
    // 16383 gives 65536 and is cut back. The sum is 64-bit so that a huge index can't overflow.
    if (4 * static_cast<int64_t>(k) + 4 > 65535)
        k = kTextMeshMaxCharacters;
    // Positions exist only for what was laid out.
    if (entry.cursorPositions.empty())
        return GetTextAnchorPoint(entry, rect);
    k = std::min(k, static_cast<int32_t>(entry.cursorPositions.size()) - 1);
    const Vector2f anchor = GetTextAnchorPoint(entry, rect);
    const Vector2f& cursor = entry.cursorPositions[static_cast<size_t>(k)];
    return Vector2f(cursor.x + anchor.x, cursor.y + anchor.y);
}

// Binary search over the cursor positions in text order, first by line through y, then by x within
// the line. Points outside the text get an index as well.
int32_t TextMeshCursorIndexAtPosition(const TextMeshCacheEntry& entry, const Rectf& rect, const Vector2f& point)
{
    const Vector2f offset = GetTextAnchorPoint(entry, rect);
    const float px = point.x - offset.x, py = point.y - offset.y;
    float lineHeight = 0.0f;
    if (Font* font = Font::FromInstanceID(entry.font))
    {
        const int32_t fontSize = font->GetFontSize();
        // Line spacing is scaled from the font's own size to the entry's: spacing 18 at size 16
        // becomes 36 at size 32.
        if (entry.fontSize != 0 && fontSize != 0)
            lineHeight = static_cast<float>(std::min(entry.fontSize, kMaxFontSize)) * font->GetLineSpacing() / static_cast<float>(fontSize);
        else
            lineHeight = font->GetLineSpacing();
    }
    if (entry.pixelSnap)
        lineHeight = std::floor(lineHeight + 0.5f);

    const int32_t n = static_cast<int32_t>(entry.cursorPositions.size());
    if (n == 0)
        return 0;
    const dynamic_array<Vector2f>& c = entry.cursorPositions;
    int32_t lo = 0, hi = n - 1;
    for (;;)
    {
        const int32_t mid = (lo + hi) / 2;
        const float top = c[static_cast<size_t>(mid)].y;
        bool goRight;
        // Below this line the answer lies later, above it earlier. What is left is inside the line
        // and decided by x.
        if (py - lineHeight >= top)
            goRight = true;
        else if (py < top)
            goRight = false;
        else
        {
            const int32_t next = mid + 1 < n ? mid + 1 : mid;
            // A position owns the stretch between the midpoints to its neighbours. With x at 0, 8
            // and 18 the middle one takes 4 to 13. A neighbour on another line counts as very far
            // away, so a line's end also catches points well beyond it.
            const float nextX = c[static_cast<size_t>(next)].y == top ? c[static_cast<size_t>(next)].x : 10000.0f;
            if (px > (c[static_cast<size_t>(mid)].x + nextX) * 0.5f)
                goRight = true;
            else
            {
                // A sum below 2 means mid is 0, which has no predecessor and stands in for it.
                const int32_t previous = lo + hi < 2 ? 0 : mid - 1;
                const float previousX = c[static_cast<size_t>(previous)].y == top ? c[static_cast<size_t>(previous)].x : -10000.0f;
                if (!(px < (c[static_cast<size_t>(mid)].x + previousX) * 0.5f))
                    return mid;
                goRight = false;
            }
        }
        if (goRight)
        {
            lo = mid + 1;
            if (mid >= hi)
                break;
        }
        else
        {
            hi = mid - 1;
            if (lo >= mid)
                break;
        }
    }
    // hi ends on the last position not after the point. A point before the start leaves -1, which
    // becomes 0; one below the last line leaves the last index.
    return std::max(hi, 0);
}
