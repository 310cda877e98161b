#include "Runtime/Sprites/SpriteVertexTransform.h"

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// Whole-store sizes of the constant blocks: made-up normal and colour; zero pair and made-up tangent.
constexpr uint32_t kHeadStore = 16, kTailStore = 24;

// Four lanes: the matrices are applied a column at a time, in the scalar order of the sums, so every
// routine writes the same bits.
typedef float Float4 __attribute__((vector_size(16)));

struct Basis
{
    float m[9]; // column-major 3x3
};

Basis UpperBasis(const Matrix4x4f& matrix)
{
    Basis b;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            b.m[c * 3 + r] = matrix[c * 4 + r];
    return b;
}

// The inverse transpose is the cofactor matrix over the determinant.
Basis InverseTranspose(const Basis& a)
{
    const float* m = a.m;
    auto at = [m](int r, int c) { return m[c * 3 + r]; };
    Basis out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out.m[c * 3 + r] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
        }
    const float det = m[0] * out.m[0] + m[3] * out.m[3] + m[6] * out.m[6];
    const float inv = det != 0.0f ? 1.0f / det : 0.0f;
    for (float& v : out.m)
        v *= inv;
    return out;
}

struct Setup
{
    Matrix4x4f position;
    Basis normal;
    Basis tangent;
    float synthesizedNormal[3];
    float synthesizedTangent[4];
    uint32_t color;
    uint32_t extraWords;
    uint32_t extraStride;
    // What the synthesis loops write around the extra record, the same for every vertex: the made-up normal
    // (when the source has none) and the colour before it, the zero pair and the made-up tangent (when the
    // source has none) after it.
    uint8_t head[kHeadStore];
    uint8_t tail[kTailStore];
    uint32_t headBytes, tailBytes;
    Float4 positionColumns[4], normalColumns[3], tangentColumns[3];
};

// Writes one output vertex and returns the end of it. kExact false stores the constant blocks whole and
// advances by their used length, so that no option is tested per vertex; those stores reach up to
// kTailStore bytes past the vertex, which the following vertices overwrite. The last vertices are written
// exact so that nothing lands past the output.
template<bool kNormal, bool kTangent, bool kSynthesis, int kWords, bool kExact>
inline uint8_t* WriteVertex(uint8_t* out, const Setup& s, const uint8_t* source, int32_t normalOffset, int32_t tangentOffset, const uint8_t* extra,
    uint32_t extraBytes)
{
    float p[3];
    std::memcpy(p, source, sizeof(p));
    const Float4 r = s.positionColumns[0] * p[0] + s.positionColumns[1] * p[1] + s.positionColumns[2] * p[2] + s.positionColumns[3];
    std::memcpy(out, &r, 12);
    out += 12;
    if constexpr (kNormal)
    {
        float n[3];
        std::memcpy(n, source + normalOffset, sizeof(n));
        const Float4 t = s.normalColumns[0] * n[0] + s.normalColumns[1] * n[1] + s.normalColumns[2] * n[2];
        std::memcpy(out, &t, 12);
        out += 12;
    }
    if constexpr (kSynthesis)
    {
        std::memcpy(out, s.head, kExact ? s.headBytes : kHeadStore);
        out += s.headBytes;
    }
    if constexpr (kWords >= 0)
        std::memcpy(out, extra, 4 * kWords);
    else
        std::memcpy(out, extra, extraBytes);
    out += kWords >= 0 ? 4 * kWords : extraBytes;
    if constexpr (kSynthesis)
    {
        std::memcpy(out, s.tail, kExact ? s.tailBytes : kTailStore);
        out += s.tailBytes;
    }
    if constexpr (kTangent)
    {
        float t[4];
        std::memcpy(t, source + tangentOffset, sizeof(t));
        Float4 r4 = s.tangentColumns[0] * t[0] + s.tangentColumns[1] * t[1] + s.tangentColumns[2] * t[2];
        r4[3] = t[3];
        std::memcpy(out, &r4, 16);
        out += 16;
    }
    return out;
}

// One loop per source layout and synthesis choice; kWords >= 0 fixes the extra record's word count so the
// copies unroll. A missing extra record reads as no words at the source, so no vertex tests for it.
template<bool kNormal, bool kTangent, bool kSynthesis, int kWords = -1>
uint8_t* Run(uint8_t* out, const Setup& s, uint32_t count, const uint8_t* source, int32_t normalOffset, int32_t tangentOffset, uint32_t stride,
    const uint8_t* extra)
{
    const uint32_t extraBytes = extra ? 4 * s.extraWords : 0;
    const uint32_t extraStride = extra ? s.extraStride : 0;
    if (!extra)
        extra = source;
    uint32_t whole = count;
    if constexpr (kSynthesis)
    {
        const uint32_t size = 12 + (kNormal ? 12 : 0) + s.headBytes + (kWords >= 0 ? 4 * kWords : extraBytes) + s.tailBytes + (kTangent ? 16 : 0);
        const uint32_t last = (kTailStore + size - 1) / size; // vertices within reach of the end
        whole = count > last ? count - last : 0;
    }
    uint32_t v = 0;
    for (; v < whole; ++v, source += stride, extra += extraStride)
        out = WriteVertex<kNormal, kTangent, kSynthesis, kWords, false>(out, s, source, normalOffset, tangentOffset, extra, extraBytes);
    for (; v < count; ++v, source += stride, extra += extraStride)
        out = WriteVertex<kNormal, kTangent, kSynthesis, kWords, true>(out, s, source, normalOffset, tangentOffset, extra, extraBytes);
    return out;
}
} // namespace

uint32_t BatchOutputVertexSize(bool hasNormal, bool hasTangent, uint32_t extraSize, uint32_t options)
{
    const bool synthesis = (options & kBatchSynthesisOptions) != 0;
    uint32_t size = 12 + extraSize / 4 * 4;
    if (hasNormal || (synthesis && (options & kBatchSynthesizeNormal)))
        size += 12;
    if (synthesis && (options & kBatchWriteColor))
        size += 4;
    if (synthesis && (options & kBatchWriteZeroPair))
        size += 8;
    if (hasTangent || (synthesis && (options & kBatchSynthesizeTangent)))
        size += 16;
    return size;
}

namespace
{
Setup MakeSetup(const Matrix4x4f& matrix, uint64_t extraLayout, uint64_t optionsAndColor, bool hasNormal = false, bool hasTangent = false)
{
    const uint32_t options = static_cast<uint32_t>(optionsAndColor);
    Setup s;
    s.position = matrix;
    // Mirroring scales the position matrix only; normals and tangents use the caller's.
    if (options & kBatchMirrorX)
        for (int r = 0; r < 4; ++r)
            s.position[r] = -s.position[r];
    if (options & kBatchMirrorY)
        for (int r = 0; r < 4; ++r)
            s.position[4 + r] = -s.position[4 + r];
    const Basis upper = UpperBasis(matrix);
    s.normal = (options & kBatchInverseTransposeNormals) ? InverseTranspose(upper) : upper;
    s.tangent = upper;
    const float sign = (options & kBatchNegateSynthesized) ? -1.0f : 1.0f;
    for (int i = 0; i < 3; ++i)
    {
        s.synthesizedNormal[i] = sign * s.normal.m[6 + i];
        s.synthesizedTangent[i] = matrix[i];
    }
    s.synthesizedTangent[3] = sign;
    for (int c = 0; c < 4; ++c)
        s.positionColumns[c] = Float4{s.position[c * 4], s.position[c * 4 + 1], s.position[c * 4 + 2], 0.0f};
    for (int c = 0; c < 3; ++c)
    {
        s.normalColumns[c] = Float4{s.normal.m[c * 3], s.normal.m[c * 3 + 1], s.normal.m[c * 3 + 2], 0.0f};
        s.tangentColumns[c] = Float4{s.tangent.m[c * 3], s.tangent.m[c * 3 + 1], s.tangent.m[c * 3 + 2], 0.0f};
    }
    s.color = static_cast<uint32_t>(optionsAndColor >> 32);
    s.extraWords = static_cast<uint32_t>(extraLayout >> 32) / 4;
    s.extraStride = static_cast<uint32_t>(extraLayout);
    std::memset(s.head, 0, sizeof(s.head));
    std::memset(s.tail, 0, sizeof(s.tail));
    s.headBytes = s.tailBytes = 0;
    const auto put = [](uint8_t* block, uint32_t& used, const void* bytes, uint32_t size) {
        std::memcpy(block + used, bytes, size);
        used += size;
    };
    if ((options & kBatchSynthesizeNormal) && !hasNormal)
        put(s.head, s.headBytes, s.synthesizedNormal, 12);
    if (options & kBatchWriteColor)
        put(s.head, s.headBytes, &s.color, 4);
    if (options & kBatchWriteZeroPair)
        s.tailBytes = 8; // already zero
    if ((options & kBatchSynthesizeTangent) && !hasTangent)
        put(s.tail, s.tailBytes, s.synthesizedTangent, 16);
    return s;
}

// Plain copies of a source with a tangent or with neither normal nor tangent, by extra word count.
template<bool kNormal, bool kTangent>
void RunPlain(uint8_t* out, const Setup& s, uint32_t count, const uint8_t* source, int32_t normalOffset, int32_t tangentOffset, uint32_t stride,
    const uint8_t* extra)
{
    switch (extra ? s.extraWords : 0)
    {
    case 0: Run<kNormal, kTangent, false, 0>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    case 1: Run<kNormal, kTangent, false, 1>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    case 2: Run<kNormal, kTangent, false, 2>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    case 3: Run<kNormal, kTangent, false, 3>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    case 4: Run<kNormal, kTangent, false, 4>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    default: Run<kNormal, kTangent, false, 5>(out, s, count, source, normalOffset, tangentOffset, stride, extra); break;
    }
}
} // namespace

uint32_t TransformVerticesGeneric(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source, int32_t normalOffset,
    int32_t tangentOffset, uint32_t sourceStride, const uint8_t* extra, uint64_t extraLayout, uint64_t optionsAndColor)
{
    const uint32_t options = static_cast<uint32_t>(optionsAndColor);
    const bool synthesis = (options & kBatchSynthesisOptions) != 0;
    const bool normal = normalOffset >= 0, tangent = tangentOffset >= 0;
    const Setup s = MakeSetup(matrix, extraLayout, optionsAndColor, normal, tangent);
    const int choice = (synthesis ? 4 : 0) | (normal ? 2 : 0) | (tangent ? 1 : 0);
    uint8_t* out = destination;
    switch (choice)
    {
    case 0: Run<false, false, false>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 1: Run<false, true, false>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 2: Run<true, false, false>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 3: Run<true, true, false>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 4: Run<false, false, true>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 5: Run<false, true, true>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    case 6: Run<true, false, true>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    default: Run<true, true, true>(out, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra); break;
    }
    return vertexCount;
}

uint32_t TransformVerticesForBatch(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source, int32_t normalOffset,
    int32_t tangentOffset, uint32_t sourceStride, const uint8_t* extra, uint64_t extraLayout, uint64_t optionsAndColor)
{
    const uint32_t options = static_cast<uint32_t>(optionsAndColor);
    const uint32_t extraSize = static_cast<uint32_t>(extraLayout >> 32), extraStride = static_cast<uint32_t>(extraLayout);
    const bool normal = normalOffset >= 0, tangent = tangentOffset >= 0;
    const bool sameStream = !extra || extraStride == sourceStride;
    // 20-byte sprite vertices: position, then the texture coordinates in the same stream, a baked colour.
    const bool sprite = (options & kBatchNegateSynthesized) && (options & kBatchWriteColor) && !normal && !tangent && sourceStride == 20 && extra &&
                        extraSize >= 8 && extraSize <= 11 && sameStream && !((options & kBatchSynthesizeTangent) && !(options & kBatchSynthesizeNormal));
    if (sprite)
    {
        // The device layer's sprite kernels take one matrix, mirrored beforehand, for the position, the
        // normal (-column 2) and the tangent (column 0); they serve when the uv follows the position and
        // neither the zero pair, the inverse transpose nor an x-mirrored tangent is asked for.
        const bool synthNormal = (options & kBatchSynthesizeNormal) != 0, synthTangent = (options & kBatchSynthesizeTangent) != 0;
        const int32_t variant = synthNormal ? (synthTangent ? 3 : 2) : 1;
        if (extra == source + 12 && !(options & (kBatchWriteZeroPair | kBatchInverseTransposeNormals)) && !(variant == 3 && (options & kBatchMirrorX)))
        {
            const Setup s = MakeSetup(matrix, extraLayout, optionsAndColor);
            GetTransformSpriteVerticesKernel(variant)(source, source + static_cast<size_t>(vertexCount) * 20, s.position, destination, s.color);
            return vertexCount;
        }
        const Setup s = MakeSetup(matrix, extraLayout, optionsAndColor);
        Run<false, false, true, 2>(destination, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra);
        return vertexCount;
    }
    if (options == 0 && extraSize <= 23 && sameStream && (tangent || !normal))
    {
        const Setup s = MakeSetup(matrix, extraLayout, optionsAndColor);
        if (tangent && normal)
            RunPlain<true, true>(destination, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra);
        else if (tangent)
            RunPlain<false, true>(destination, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra);
        else
            RunPlain<false, false>(destination, s, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra);
        return vertexCount;
    }
    return TransformVerticesGeneric(destination, matrix, vertexCount, source, normalOffset, tangentOffset, sourceStride, extra, extraLayout, optionsAndColor);
}

bool DescribeBatchExtraRecord(const DynamicBatchVertexData& vertices, bool ownColor, BatchExtraRecord& out)
{
    out = BatchExtraRecord();
    constexpr uint8_t kFloat32 = 0;
    auto steps = [&](const VertexChannelDesc& c, uint32_t bytes) {
        return c.dimension != 0 && c.stream < 4 && c.offset + bytes <= vertices.streams[c.stream].stride;
    };
    const VertexChannelDesc& uv = vertices.channels[kShaderChannelTexCoord0];
    const VertexChannelDesc& colour = vertices.channels[kShaderChannelColor];
    const bool uvs = uv.format == kFloat32 && uv.dimension >= 2 && steps(uv, 8);
    const uint32_t colourBytes = colour.format < kVertexFormatKinds ? VertexFormatComponentSize(colour.format) * colour.dimension : 0;
    bool carried = ownColor && colour.dimension != 0;
    if (carried && colourBytes == 0)
        return false;
    // The record spans the colour and the coordinates in the mesh's order; it is read as whole words.
    const bool inRecord = carried && colourBytes % 4 == 0 && steps(colour, colourBytes) && (!uvs || uv.stream == colour.stream);
    auto span = [&](bool withColour, uint32_t& start, uint32_t& end) {
        start = withColour && uvs ? std::min<uint32_t>(colour.offset, uv.offset) : withColour ? colour.offset : uv.offset;
        end = withColour && uvs ? std::max<uint32_t>(colour.offset + colourBytes, uv.offset + 8u) : withColour ? colour.offset + colourBytes : uv.offset + 8u;
        return (end - start) % 4 == 0;
    };
    uint32_t start = 0, end = 0;
    if (carried && !(inRecord && span(true, start, end)))
    {
        // Not in the record: the colour is still written from its own vertices, in the colour word's place.
        // Its stream must also lie in the block: a stored block shorter than its layout can leave it out.
        if (colour.stream >= 4 || colour.offset + colourBytes > vertices.streams[colour.stream].stride ||
            BatchStreamVertices(vertices, kShaderChannelColor, 0, vertices.vertexCount) == nullptr)
            return false;
        out.colorApart = true;
        out.colorBytes = colourBytes;
        carried = false;
    }
    if (!carried && !uvs)
        return true;
    if (!carried)
        span(false, start, end);
    const BatchExtraRecord apart = out;
    out = BatchExtraRecord();
    out.colorApart = apart.colorApart;
    out.colorBytes = apart.colorBytes;
    out.channel = carried ? kShaderChannelColor : kShaderChannelTexCoord0;
    out.stride = vertices.streams[vertices.channels[out.channel].stream].stride;
    out.offset = start;
    out.size = end - start;
    out.colorAt = carried ? static_cast<int32_t>(colour.offset - start) : -1;
    out.uvAt = uvs ? static_cast<int32_t>(uv.offset - start) : -1;
    return true;
}

bool TransformBatchMeshVertices(uint8_t* destination, uint32_t outputStride, const Matrix4x4f& world, const DynamicBatchVertexData& vertices,
    uint32_t firstVertex, uint32_t vertexCount, uint32_t options, uint32_t color)
{
    constexpr uint8_t kFloat32 = 0;
    // Positions are three or more floats; the copy reads the vertices of their stream.
    const VertexChannelDesc& position = vertices.channels[0];
    const uint8_t* records = BatchStreamVertices(vertices, 0, firstVertex, vertexCount);
    const uint32_t stride = BatchVertexStride(vertices);
    if (records == nullptr || position.format != kFloat32 || position.dimension < 3 || stride < position.offset + 12u || destination == nullptr)
        return false;
    const uint8_t* source = records + position.offset;
    // The mesh's own normal and tangent ride along where they lie in the positions' record, after them.
    auto within = [&](int32_t channel, uint32_t dimension) {
        const VertexChannelDesc& c = vertices.channels[channel];
        const int32_t offset = static_cast<int32_t>(c.offset) - static_cast<int32_t>(position.offset);
        return c.dimension >= dimension && c.format == kFloat32 && c.stream == position.stream && offset >= 12 && c.offset + 4 * dimension <= stride
            ? offset
            : -1;
    };
    const int32_t normalOffset = within(1, 3), tangentOffset = within(7, 4);
    // Where the options do not write the renderer colour, the mesh's own is the one to keep.
    // A colour it cannot read (a format of no known size, or vertices that do not hold it) is left out, as
    // the sprite layout leaves it where the pass reads no colour; otherwise that mesh would drop out of the
    // batch unseen.
    BatchExtraRecord record;
    const bool ownColor = !(options & kBatchWriteColor);
    if (!DescribeBatchExtraRecord(vertices, ownColor, record) && (!ownColor || !DescribeBatchExtraRecord(vertices, false, record)))
        return false;
    const uint8_t* extra = nullptr;
    if (record.channel >= 0)
    {
        const uint8_t* extraRecords = BatchStreamVertices(vertices, record.channel, firstVertex, vertexCount);
        if (extraRecords == nullptr)
            return false;
        extra = extraRecords + record.offset;
    }
    const uint8_t* apart = record.colorApart ? BatchStreamVertices(vertices, kShaderChannelColor, firstVertex, vertexCount) : nullptr;
    if (record.colorApart && apart == nullptr)
        return false;
    const uint32_t written = BatchWrittenOptions(record, options);
    if (BatchWrittenVertexSize(normalOffset >= 0, tangentOffset >= 0, record, options) != outputStride)
        return false;
    TransformVerticesForBatch(destination, world, vertexCount, source, normalOffset, tangentOffset, stride, extra,
        BatchExtraLayout(record.size, record.stride), BatchOptionsAndColor(written, color));
    if (apart)
    {
        // The colour word follows the position and the normal, written or made up.
        const uint32_t at = 12 + (normalOffset >= 0 || (written & kBatchSynthesizeNormal) ? 12 : 0);
        const uint32_t place = BatchApartColorBytes(record);
        if (place > 4)
        {
            // The copy wrote one word for the colour; widen its place, from the last vertex back so that
            // nothing is overwritten before it has moved.
            const uint32_t packed = outputStride - (place - 4);
            for (uint32_t v = vertexCount; v-- > 0;)
            {
                uint8_t* from = destination + static_cast<size_t>(v) * packed;
                uint8_t* to = destination + static_cast<size_t>(v) * outputStride;
                std::memmove(to + at + place, from + at + 4, packed - at - 4);
                std::memmove(to, from, at);
                std::memset(to + at, 0, place);
            }
        }
        const VertexChannelDesc& colour = vertices.channels[kShaderChannelColor];
        const uint32_t colourStride = vertices.streams[colour.stream].stride;
        apart += colour.offset;
        for (uint32_t v = 0; v < vertexCount; ++v, apart += colourStride)
            std::memcpy(destination + static_cast<size_t>(v) * outputStride + at, apart, record.colorBytes);
    }
    return true;
}

void RegisterBatchVertexTransform() { SetBatchVertexTransformHook(&TransformBatchMeshVertices); }
void UnregisterBatchVertexTransform() { SetBatchVertexTransformHook(nullptr); }
