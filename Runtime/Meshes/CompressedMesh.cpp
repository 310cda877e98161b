/*
 * Turns meshes and quaternion curves into bit-packed vectors and back, losing precision in floats
 * but not in mesh indices. Floats become integer steps over a stored start and range, integers
 * take the width of their largest value, and a quaternion takes 32 bits. Mesh compression reads
 * each vertex channel as plain floats, packs it and keeps signs apart for normals and tangents;
 * decompression checks the counts against each other before it changes the mesh, then sets the
 * vertex layout and writes the channels. Both directions must walk UV sets, skin weights and
 * slopes in the same order, since the packed streams carry no markers between entries.
 */
#include "Runtime/Meshes/CompressedMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"

namespace
{
// 16 Mi indices (32 MiB of index buffer): far past any real mesh's count, and one repeated index draws the same at
// any count.
constexpr uint64_t kMaxZeroWidthIndices = uint64_t{1} << 24;

// Appends values lowest bit first. It only ORs bits in, so the buffer must start zeroed and be
// large enough, which the Pack methods ensure by sizing it with zeros. Writing 5 in 3 bits at bit
// 6 sets bit 6 of byte 0 and bit 0 of byte 1.
struct BitWriter
{
    uint8_t* bytes;
    uint64_t bit = 0;
    // Width must not exceed 32, the size of the mask's type. Bits of value above width are
    // dropped.
    void Write(uint32_t value, uint32_t width)
    {
        for (uint32_t i = 0; i < width; ++i, ++bit)
            if (value & (1u << i))
                bytes[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    }
};

// Never reads past the bytes it was given: missing bits read as 0.
struct BitReader
{
    const uint8_t* bytes;
    uint64_t size;
    uint64_t bit = 0;
    // width is at most 32: with the bit offset inside the first byte, five bytes hold it.
    uint32_t Read(uint32_t width)
    {
        const uint64_t first = bit >> 3;
        const uint32_t shift = static_cast<uint32_t>(bit & 7);
        // Advances even when the bytes have run out, so later reads also start past the end and
        // give 0.
        bit += width;
        if (width == 0 || first >= size)
            return 0;
        // The worst case is offset 7 plus width 32, or 39 bits, which fits 5 bytes. Near the end
        // fewer bytes are loaded and the upper bits stay 0.
        const uint64_t count = std::min<uint64_t>(size - first, 5);
        uint64_t window = 0;
        for (uint64_t i = 0; i < count; ++i)
            window |= static_cast<uint64_t>(bytes[first + i]) << (8 * i);
        return static_cast<uint32_t>((window >> shift) & (width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1));
    }
};

// Stored widths are bytes from outside: no shift past 32 bits.
uint32_t SafeWidth(uint8_t stored, uint32_t limit) { return std::min<uint32_t>(stored, limit); }
// Width 32 is split off because shifting a 32-bit value by 32 is undefined. Width 10 gives 1023.
uint32_t MaxValue(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }

// Bits needed to hold v: 5 needs 3. Zero needs none, so a vector of zeros gets width 0 and no
// bytes at all.
uint32_t BitLength(uint32_t v)
{
    uint32_t n = 0;
    while (v)
    {
        ++n;
        v >>= 1;
    }
    return n;
}

// Bits per component for one compression level. Tangents use the normals width, and the texCoords
// width is only a base that PackFloats adjusts to the range of the values.
struct LevelWidths
{
    int32_t positions, normals, texCoords, colors;
};
const LevelWidths kLevelWidths[3] = {{20, 10, 16, 8}, {16, 8, 10, 6}, {10, 6, 8, 4}};

// Float copies of one channel, dimension components per vertex.
void ReadChannelFloats(const VertexData& vd, int32_t channel, uint32_t dimension, dynamic_array<float>& out)
{
    const uint32_t n = vd.GetVertexCount();
    out.resize_uninitialized(static_cast<size_t>(n) * dimension);
    // Zeroed first so that anything the conversion leaves unwritten reads as 0, as does the whole
    // buffer when vd has no data.
    if (!out.empty())
        std::memset(out.data(), 0, out.size() * sizeof(float));
    VertexData single(kMemTempAlloc);
    // Describes the memory of out as vertex data with a single float channel, so the conversion
    // writes straight into it.
    single.InitSingleChannel(out.data(), n, channel, {kVertexFormatFloat32, static_cast<uint8_t>(dimension)});
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = vd.GetStream(s);
        destinationStreams[s] = single.GetStream(s);
    }
    if (vd.GetData())
        ConvertVertexChannels(n, 1u << channel, sourceStreams, vd.GetChannels().channels, vd.GetData(), destinationStreams, single.GetChannels().channels,
            reinterpret_cast<uint8_t*>(out.data()));
}

// The reverse of ReadChannelFloats: values is the source, laid out as one float channel, and must
// hold dimension floats for each vertex of vd. The const_cast serves only the InitSingleChannel
// signature; the conversion reads from this memory.
void WriteChannelFloats(VertexData& vd, int32_t channel, uint32_t dimension, const float* values)
{
    VertexData single(kMemTempAlloc);
    single.InitSingleChannel(const_cast<float*>(values), vd.GetVertexCount(), channel, {kVertexFormatFloat32, static_cast<uint8_t>(dimension)});
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = single.GetStream(s);
        destinationStreams[s] = vd.GetStream(s);
    }
    if (vd.GetData())
        ConvertVertexChannels(vd.GetVertexCount(), 1u << channel, sourceStreams, single.GetChannels().channels, reinterpret_cast<const uint8_t*>(values),
            destinationStreams, vd.GetChannels().channels, vd.GetData());
}
// Unit vectors from their stored x and y: z from the length, its sign from the vertex's first sign; with
// two signs a vertex the second gives w (tangent handedness).
void DecodeUnitXY(const PackedFloatVector& xy, const PackedIntVector& signs, uint32_t n, uint32_t signsPerVertex, uint32_t components, float* out)
{
    dynamic_array<float> pairs(kMemTempAlloc);
    pairs.resize(2 * static_cast<size_t>(n), 0.0f);
    // A count of -1 unpacks every stored pair. That fits the buffer because Decompress has already
    // checked that the vector holds exactly 2 * n items.
    xy.UnpackFloats(pairs.data(), 2, 8, 0, -1);
    dynamic_array<uint32_t> sign(kMemTempAlloc);
    sign.resize(static_cast<size_t>(signsPerVertex) * n, 0u);
    signs.UnpackInts(sign.data(), signsPerVertex * n);
    for (uint32_t v = 0; v < n; ++v)
    {
        float x = pairs[2 * v], y = pairs[2 * v + 1];
        // For a unit vector z squared is what x and y leave over: x = 0.6, y = 0 leaves 0.64, so z
        // is 0.8 before its sign.
        const float zz = 1.0f - x * x - y * y;
        float z = 0.0f;
        if (zz >= 0.0f)
            z = std::sqrt(zz);
        else
        {
            // Rounding of x and y can push them just outside the unit circle. They are then scaled
            // back onto it and z stays 0; length is above 1 here, so the division cannot be by
            // zero.
            const float length = std::sqrt(x * x + y * y);
            x /= length;
            y /= length;
        }
        float* o = out + static_cast<size_t>(components) * v;
        o[0] = x;
        o[1] = y;
        // A stored 0 stands for a z that was zero or negative, so it selects the negative root.
        o[2] = sign[signsPerVertex * v] == 0 ? -z : z;
        if (components == 4)
            o[3] = sign[signsPerVertex * v + 1] != 0 ? 1.0f : -1.0f;
    }
}
} // namespace

// Stores each float as the nearest of 2^width - 1 equal steps between the smallest and largest
// value. The stride is in bytes and may skip trailing components: normals pass 2 components with
// stride 12 to leave out z.
void PackedFloatVector::PackFloats(const float* source, uint32_t components, uint32_t stride, uint32_t elementCount, int32_t bits, bool adjustToRange)
{
    float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    auto valueAt = [&](uint32_t e, uint32_t c) {
        float v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(source) + static_cast<size_t>(e) * stride + c * sizeof(float), sizeof(v));
        return v;
    };
    // A NaN fails both comparisons and so leaves the range alone. With no elements the infinities
    // stay in start and range, but UnpackFloats returns before using them when there are no items.
    for (uint32_t e = 0; e < elementCount; ++e)
        for (uint32_t c = 0; c < components; ++c)
        {
            const float v = valueAt(e, c);
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
        }
    m_Range = hi - lo;
    m_Start = lo;
    m_NumItems = components * elementCount;
    int32_t width = bits;
    // Makes bits count the precision of one unit rather than of the whole range. With 16 bits, a
    // range of 4 adds 2 and gives 18, while a range of 0.25 takes off 2 and gives 14, so the step
    // stays near 2^-16.
    if (adjustToRange && m_Range > 0.0f)
        width += static_cast<int32_t>(std::ceil(std::log2(m_Range)));
    // A range below 2^-bits would leave no bits; keep one.
    width = std::clamp(width, 1, 24);
    // When all values are equal, the start alone restores them, so no bytes are stored.
    if (lo == hi)
        width = 0;
    m_BitSize = static_cast<uint8_t>(width);
    m_Data.clear();
    m_Data.resize(static_cast<size_t>((static_cast<uint64_t>(m_NumItems) * width + 7) / 8), 0);
    if (width == 0)
        return;
    BitWriter writer{m_Data.data()};
    const uint32_t top = MaxValue(static_cast<uint32_t>(width));
    const float scale = m_Range > 0.0f ? 1.0f / m_Range : 0.0f;
    for (uint32_t e = 0; e < elementCount; ++e)
        for (uint32_t c = 0; c < components; ++c)
        {
            const float t = std::clamp((valueAt(e, c) - m_Start) * scale, 0.0f, 1.0f);
            // Adding 0.5 before floor rounds to nearest: 0.5 over the range 0 to 1 at 8 bits gives
            // 128, which decodes to about 0.502. The cap at top matters at 24 bits, where 16777215
            // + 0.5 rounds up in float to 16777216, one bit too wide. NaN is stored as 0 and
            // decodes to the start.
            const uint32_t q = std::min(static_cast<uint32_t>(std::floor(static_cast<float>(top) * (t == t ? t : 0.0f) + 0.5f)), top);
            writer.Write(q, static_cast<uint32_t>(width));
        }
}

// Writes up to elementCount elements, or every whole element left when it is negative, and returns
// how many it wrote. firstItem counts single floats, not elements, while stride is in bytes.
// Destination slots past the returned count keep what the caller put there.
uint32_t PackedFloatVector::UnpackFloats(float* destination, uint32_t components, uint32_t stride, uint32_t firstItem, int32_t elementCount) const
{
    if (components == 0 || firstItem >= m_NumItems)
        return 0;
    const uint32_t width = SafeWidth(m_BitSize, 32);
    const uint32_t available = (m_NumItems - firstItem) / components;
    const uint32_t count = elementCount < 0 ? std::min(m_NumItems / components, available) : std::min<uint32_t>(static_cast<uint32_t>(elementCount), available);
    // At width 0 each read gives 0, so every item decodes to m_Start whatever the scale; the case
    // is split off to avoid dividing by a maximum of 0.
    const double scale = width == 0 ? m_Range : m_Range / static_cast<double>(MaxValue(width));
    // All items have the same width, so reading can start at any item by multiplication. The
    // product is taken in 64 bits because it can exceed 32.
    BitReader reader{m_Data.data(), m_Data.size(), static_cast<uint64_t>(firstItem) * width};
    for (uint32_t e = 0; e < count; ++e)
    {
        float* out = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(destination) + static_cast<size_t>(e) * stride);
        for (uint32_t c = 0; c < components; ++c)
            out[c] = static_cast<float>(scale * reader.Read(width) + m_Start);
    }
    return count;
}

// Gives every value the width of the largest: 3, 0 and 9 take 4 bits each, 12 bits in all, stored
// in 2 bytes. If all are 0 there are no bytes and only m_NumItems records how many there were.
void PackedIntVector::PackInts(const uint32_t* values, uint32_t count)
{
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = std::max(largest, values[i]);
    m_NumItems = count;
    m_BitSize = static_cast<uint8_t>(BitLength(largest));
    m_Data.clear();
    m_Data.resize(static_cast<size_t>((static_cast<uint64_t>(count) * m_BitSize + 7) / 8), 0);
    BitWriter writer{m_Data.data()};
    for (uint32_t i = 0; i < count && m_BitSize; ++i)
        writer.Write(values[i], m_BitSize);
}

void PackedIntVector::PackInts16(const uint16_t* values, uint32_t count)
{
    dynamic_array<uint32_t> wide(kMemTempAlloc);
    wide.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
        wide[i] = values[i];
    PackInts(wide.data(), count);
}

// Returns how many values were written, at most capacity. Entries after those are untouched, so
// callers whose buffer may be longer than the vector fill it with zeros first.
uint32_t PackedIntVector::UnpackInts(uint32_t* destination, uint32_t capacity) const
{
    const uint32_t width = SafeWidth(m_BitSize, 32);
    const uint32_t count = std::min(m_NumItems, capacity);
    BitReader reader{m_Data.data(), m_Data.size()};
    for (uint32_t i = 0; i < count; ++i)
        destination[i] = reader.Read(width);
    return count;
}

void CompressedMesh::Compress(const Mesh& mesh, uint32_t level)
{
    // Levels outside 1 to 3 are clamped: 0 acts as 1, and 7 acts as 3.
    const LevelWidths& widths = kLevelWidths[std::clamp<uint32_t>(level, 1, 3) - 1];
    const VertexData& vd = mesh.GetVertexData();
    const uint32_t n = vd.GetVertexCount();
    dynamic_array<float> values(kMemTempAlloc);
    *this = CompressedMesh();
    ReadChannelFloats(vd, kShaderChannelVertex, 3, values);
    // The vertex count is not stored by itself: Decompress takes it as a third of this vector's
    // items. Without a position channel nothing is packed here and that count is 0.
    m_Vertices.PackFloats(values.data(), 3, 12, vd.HasChannel(kShaderChannelVertex) ? n : 0, widths.positions, false);
    m_Triangles.PackInts16(mesh.GetSharedData().GetIndices(), mesh.GetIndexCount());

    dynamic_array<float> uvs(kMemTempAlloc);
    // The sets are appended one after another in ascending order and share one range and bit
    // width, so Decompress has to step through them in the same order.
    for (int32_t set = 0; set < 4; ++set)
    {
        const int32_t channel = kShaderChannelTexCoord0 + set;
        if (!vd.HasChannel(channel))
            continue;
        const uint32_t dimension = vd.GetChannel(channel).dimension;
        // Four bits per set: bit 2 marks the set as present and the low two bits hold its
        // dimension less one. A two-component set 0 and a three-component set 1 give 0x65.
        m_UVInfo |= ((dimension - 1) | 4u) << (4 * set);
        ReadChannelFloats(vd, channel, dimension, values);
        for (float v : values)
            uvs.push_back(v);
    }
    if (!uvs.empty())
        m_UV.PackFloats(uvs.data(), 1, 4, static_cast<uint32_t>(uvs.size()), widths.texCoords, true);

    dynamic_array<uint32_t> signs(kMemTempAlloc);
    if (vd.HasChannel(kShaderChannelNormal))
    {
        ReadChannelFloats(vd, kShaderChannelNormal, 3, values);
        m_Normals.PackFloats(values.data(), 2, 12, n, widths.normals, false);
        signs.clear();
        // Only x and y are packed, so one bit per vertex keeps the side z was on; DecodeUnitXY
        // recovers its size from unit length. A z of exactly 0 counts as negative.
        for (uint32_t v = 0; v < n; ++v)
            signs.push_back(values[3 * v + 2] > 0.0f ? 1u : 0u);
        m_NormalSigns.PackInts(signs.data(), n);
    }
    if (vd.HasChannel(kShaderChannelTangent))
    {
        ReadChannelFloats(vd, kShaderChannelTangent, 4, values);
        m_Tangents.PackFloats(values.data(), 2, 16, n, widths.normals, false);
        signs.clear();
        // The z and w signs alternate per vertex, the order DecodeUnitXY expects with two signs
        // per vertex.
        for (uint32_t v = 0; v < n; ++v)
        {
            signs.push_back(values[4 * v + 2] > 0.0f ? 1u : 0u);
            signs.push_back(values[4 * v + 3] > 0.0f ? 1u : 0u);
        }
        m_TangentSigns.PackInts(signs.data(), 2 * n);
    }
    if (vd.HasChannel(kShaderChannelColor))
    {
        ReadChannelFloats(vd, kShaderChannelColor, 4, values);
        m_FloatColors.PackFloats(values.data(), 4, 16, n, widths.colors, false);
    }
    const dynamic_array<BoneWeights4>& skin = mesh.GetSharedData().boneWeights;
    // Skin data is stored only when there is exactly one entry per vertex.
    if (skin.size() == n && n != 0)
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc), bones(kMemTempAlloc);
        // Weights are stored in 31sts, and a vertex's run ends once its sum reaches 31 or after
        // three weights; Decompress finds the boundaries by the same rule. Weights 0.4, 0.3, 0.2,
        // 0.1 store 12, 9, 6 with four bones, and the fourth weight is implied as 31 - 27 = 4.
        for (const BoneWeights4& w : skin)
        {
            int32_t last = 0;
            for (int32_t l = 1; l < 4; ++l)
                if (w.weight[l] != 0.0f)
                    last = l;
            uint32_t total = 0;
            for (int32_t l = 0; l < 3 && l <= last && total <= 30; ++l)
            {
                const uint32_t q = static_cast<uint32_t>(std::clamp(std::floor(w.weight[l] * 31.0f), 0.0f, 31.0f));
                weights.push_back(q);
                bones.push_back(static_cast<uint32_t>(w.boneIndex[l]));
                total += q;
            }
            if (last == 3 && total <= 30)
                bones.push_back(static_cast<uint32_t>(w.boneIndex[3]));
            else if (last <= 2 && total <= 30)
                weights.back() += 31 - total;
        }
        m_Weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
        m_BoneIndices.PackInts(bones.data(), static_cast<uint32_t>(bones.size()));
    }
}

// Rebuilds indices, vertex channels and skin weights in mesh. A failed check returns false before
// the mesh is touched. The mesh's sub-meshes must already be set, because they bound the index
// count when the stored indices have zero width.
bool CompressedMesh::Decompress(Mesh& mesh) const
{
    const uint32_t vertexItems = m_Vertices.m_NumItems;
    const uint32_t n = vertexItems / 3;
    // The encoder writes every item's bits: a vector whose bytes end before its count is damaged, and
    // decoding it would size the mesh by a count its bytes never held.
    const auto holds = [](const auto& v) { return v.m_Data.size() * 8ull >= static_cast<uint64_t>(v.m_NumItems) * std::min<uint32_t>(v.m_BitSize, 32); };
    const bool complete = holds(m_Vertices) && holds(m_UV) && holds(m_Normals) && holds(m_Tangents) && holds(m_Weights) && holds(m_NormalSigns) &&
        holds(m_TangentSigns) && holds(m_FloatColors) && holds(m_BoneIndices) && holds(m_Triangles);
    // The completeness check bounds every count by its bytes but a zero-width vector's (every index 0),
    // which costs none: it decodes to as many as the sub-meshes read, held to a ceiling no real mesh
    // reaches, since any count of one repeated index draws the same.
    uint64_t reach = 0;
    for (const SubMesh& s : mesh.GetSharedData().subMeshes)
        reach = std::max(reach, s.firstByte / 2 + static_cast<uint64_t>(s.indexCount));
    const uint64_t triangleItems = m_Triangles.m_BitSize == 0 ? std::min<uint64_t>(m_Triangles.m_NumItems, reach) : m_Triangles.m_NumItems;
    // Normals, tangents and colors may be absent, but if present must match the vertex count,
    // along with their signs. UV, weight and bone counts are not compared here; the decoding below
    // limits how many of them it reads.
    const bool consistent = complete && vertexItems % 3 == 0 && n <= kMeshMaxVertexCount &&
        (m_Triangles.m_BitSize != 0 || triangleItems <= kMaxZeroWidthIndices) &&
        (m_Normals.m_NumItems == 0 || (m_Normals.m_NumItems == 2 * n && m_NormalSigns.m_NumItems == n)) &&
        (m_Tangents.m_NumItems == 0 || (m_Tangents.m_NumItems == 2 * n && m_TangentSigns.m_NumItems == 2 * n)) &&
        (m_FloatColors.m_NumItems == 0 || m_FloatColors.m_NumItems == 4 * n);
    if (!consistent)
    {
        ErrorString("Corrupt compressed mesh");
        return false;
    }
    // Must come before the shared data is fetched, so that the reference and the writes through it
    // go to this mesh's own copy.
    mesh.MakeUnique();
    SharedMeshData& data = mesh.GetSharedData();
    dynamic_array<uint32_t> ints(kMemTempAlloc);
    const uint32_t triangles = static_cast<uint32_t>(triangleItems);
    ints.resize_uninitialized(triangles);
    m_Triangles.UnpackInts(ints.data(), triangles);
    data.indexBuffer.resize_uninitialized(2 * static_cast<size_t>(triangles));
    for (uint32_t i = 0; i < triangles; ++i)
    {
        const uint16_t index = static_cast<uint16_t>(ints[i]);
        std::memcpy(data.indexBuffer.data() + 2 * i, &index, 2);
    }

    VertexChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, GetDefaultChannelFormats(), sizeof(formats));
    uint32_t set = 0;
    if (vertexItems > 0)
        set |= 1u << kShaderChannelVertex;
    if (m_Normals.m_NumItems)
        set |= 1u << kShaderChannelNormal;
    uint32_t uvInfo = m_UVInfo;
    // With no set information but UV items present, the layout is inferred from the count: 4
    // floats per vertex means two sets of two components, anything else a single set of two.
    if (uvInfo == 0 && m_UV.m_NumItems)
        uvInfo = m_UV.m_NumItems == 4 * n ? 0x55u : 0x5u;
    for (int32_t s = 0; s < 4; ++s)
        if ((uvInfo >> (4 * s)) & 4u)
        {
            set |= 1u << (kShaderChannelTexCoord0 + s);
            formats[kShaderChannelTexCoord0 + s] = {kVertexFormatFloat32, static_cast<uint8_t>(((uvInfo >> (4 * s)) & 3u) + 1)};
        }
    if (m_Tangents.m_NumItems)
        set |= 1u << kShaderChannelTangent;
    // Colors go into bytes only if their whole stored range lies within 0 to 1. Others stay
    // floats, since bytes could not hold values outside it.
    const bool byteColors = m_FloatColors.m_Start >= 0.0f && m_FloatColors.m_Start + m_FloatColors.m_Range <= 1.0f;
    if (m_FloatColors.m_NumItems)
    {
        set |= 1u << kShaderChannelColor;
        formats[kShaderChannelColor] = byteColors ? VertexChannelFormat{kVertexFormatColor32, 4} : VertexChannelFormat{kVertexFormatFloat32, 4};
    }
    // The layout has to be in place before any channel is written, because WriteChannelFloats
    // converts into the streams and formats it finds in vd.
    mesh.ResizeVertices(n, set, set, formats, mesh.GetSkinLayout());
    mesh.SetStateBits(mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder));
    VertexData& vd = mesh.GetVertexDataForWrite();

    dynamic_array<float> values(kMemTempAlloc);
    // Four floats per vertex is the widest channel, so this one buffer serves every channel in
    // turn.
    values.resize(static_cast<size_t>(n) * 4, 0.0f);
    m_Vertices.UnpackFloats(values.data(), 3, 12, 0, static_cast<int32_t>(n));
    WriteChannelFloats(vd, kShaderChannelVertex, 3, values.data());
    // Offset in floats into the joined UV stream. With 100 vertices and a two-component set 0, the
    // next set present starts at item 200.
    uint32_t position = 0;
    for (int32_t s = 0; s < 4; ++s)
    {
        if (((uvInfo >> (4 * s)) & 4u) == 0)
            continue;
        const uint32_t dimension = ((uvInfo >> (4 * s)) & 3u) + 1;
        // The buffer still holds the previous channel. Clearing it makes coordinates missing from
        // a short UV vector read as 0 instead of as leftovers.
        std::fill(values.begin(), values.end(), 0.0f);
        m_UV.UnpackFloats(values.data(), 1, 4, position, static_cast<int32_t>(n * dimension));
        position += n * dimension;
        WriteChannelFloats(vd, kShaderChannelTexCoord0 + s, dimension, values.data());
    }
    if (m_Normals.m_NumItems && n)
    {
        DecodeUnitXY(m_Normals, m_NormalSigns, n, 1, 3, values.data());
        WriteChannelFloats(vd, kShaderChannelNormal, 3, values.data());
    }
    if (m_Tangents.m_NumItems && n)
    {
        DecodeUnitXY(m_Tangents, m_TangentSigns, n, 2, 4, values.data());
        WriteChannelFloats(vd, kShaderChannelTangent, 4, values.data());
    }
    if (m_FloatColors.m_NumItems && n)
    {
        m_FloatColors.UnpackFloats(values.data(), 4, 16, 0, static_cast<int32_t>(n));
        WriteChannelFloats(vd, kShaderChannelColor, 4, values.data());
        if (byteColors)
            MeshApplyDeviceColorOrder(mesh, true);
    }
    // Cleared even when no weights are stored, so the mesh does not keep its former skin.
    data.boneWeights.clear();
    if (m_Weights.m_NumItems && n)
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc), bones(kMemTempAlloc);
        // A vertex takes at most three stored weights and four bones: stored counts past that read nothing.
        weights.resize(std::min<uint64_t>(m_Weights.m_NumItems, 3 * static_cast<uint64_t>(n)), 0u);
        bones.resize(std::min<uint64_t>(m_BoneIndices.m_NumItems, 4 * static_cast<uint64_t>(n)), 0u);
        const uint32_t weightCount = m_Weights.UnpackInts(weights.data(), static_cast<uint32_t>(weights.size()));
        const uint32_t boneCount = m_BoneIndices.UnpackInts(bones.data(), static_cast<uint32_t>(bones.size()));
        BoneWeights4 zero = {};
        data.boneWeights.resize(n, zero);
        // v is the vertex being filled, j its next weight slot and t its sum so far in 31sts.
        // Vertices not reached before the weights run out keep all zeros.
        uint32_t v = 0, j = 0, t = 0, nextBone = 0;
        // Bones are taken strictly in stored order, one per weight and one more for an implied
        // fourth weight. Once they run out the index is 0.
        auto bone = [&]() { return nextBone < boneCount ? static_cast<int32_t>(bones[nextBone++]) : 0; };
        for (uint32_t i = 0; i < weightCount && v < n; ++i)
        {
            BoneWeights4& w = data.boneWeights[v];
            w.weight[j] = static_cast<float>(weights[i]) / 31.0f;
            w.boneIndex[j] = bone();
            t += weights[i];
            // The sum is full, so the vertex has no more stored weights or bones and the next
            // weight belongs to the next vertex.
            if (t >= 31)
            {
                ++v;
                j = t = 0;
            }
            else if (j == 2)
            {
                // Three weights without a full sum mean a fourth influence that takes the
                // remainder: 12, 9 and 6 leave 4/31. Its bone follows the third one in the stream.
                w.weight[3] = static_cast<float>(31 - t) / 31.0f;
                w.boneIndex[3] = bone();
                ++v;
                j = t = 0;
            }
            else
                ++j;
        }
    }
    return true;
}

namespace
{
// The component after the largest one gets 9 bits, the other two 10: 3 + 9 + 10 + 10 = 32.
uint32_t QuatComponentBits(uint32_t component, uint32_t largest) { return component == ((largest + 1) & 3) ? 9u : 10u; }
} // namespace

// Packs each quaternion in 32 bits: a 3-bit header, then every component but the one with the
// largest magnitude. That one is rebuilt from unit length, so the input must be normalized for its
// size to survive.
void PackedQuatVector::PackQuaternions(const Quaternionf* quaternions, uint32_t count)
{
    m_NumItems = count;
    m_Data.clear();
    m_Data.resize(static_cast<size_t>(count) * 4, 0);
    BitWriter writer{m_Data.data()};
    for (uint32_t i = 0; i < count; ++i)
    {
        const float c[4] = {quaternions[i].x, quaternions[i].y, quaternions[i].z, quaternions[i].w};
        // A later component wins only when strictly larger.
        uint32_t largest = 0;
        for (uint32_t k = 1; k < 4; ++k)
            if (std::fabs(c[k]) > std::fabs(c[largest]))
                largest = k;
        // The low two bits name the component left out and bit 2 holds its sign, which the square
        // root in UnpackQuaternions cannot recover.
        writer.Write(largest | (c[largest] < 0.0f ? 4u : 0u), 3);
        for (uint32_t k = 0; k < 4; ++k)
        {
            if (k == largest)
                continue;
            const uint32_t bits = QuatComponentBits(k, largest);
            const float t = std::clamp((c[k] + 1.0f) * 0.5f, 0.0f, 1.0f);
            // Maps -1 to 1 onto the full integer range and truncates. At 10 bits a component of 0
            // becomes 511 and decodes to about -0.001, while 1 becomes 1023 and decodes to exactly
            // 1.
            writer.Write(static_cast<uint32_t>(static_cast<float>(MaxValue(bits)) * (t == t ? t : 0.0f)), bits);
        }
    }
}

uint32_t PackedQuatVector::UnpackQuaternions(Quaternionf* destination, uint32_t capacity) const
{
    // Each quaternion takes 4 bytes, so the count is also held to the whole quaternions the data
    // contains.
    const uint32_t count = std::min<uint32_t>({m_NumItems, capacity, static_cast<uint32_t>(std::min<size_t>(m_Data.size() / 4, 0xFFFFFFFFu))});
    BitReader reader{m_Data.data(), m_Data.size()};
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t header = reader.Read(3);
        const uint32_t largest = header & 3;
        float c[4];
        float sum = 0.0f;
        for (uint32_t k = 0; k < 4; ++k)
        {
            if (k == largest)
                continue;
            const uint32_t bits = QuatComponentBits(k, largest);
            c[k] = static_cast<float>(reader.Read(bits)) / (static_cast<float>(MaxValue(bits)) * 0.5f) - 1.0f;
            sum += c[k] * c[k];
        }
        // Rounding can take the three stored components just past unit length: the fourth is 0 then.
        const float rest = std::sqrt(std::max(1.0f - sum, 0.0f));
        c[largest] = (header & 4) ? -rest : rest;
        destination[i] = Quaternionf(c[0], c[1], c[2], c[3]);
    }
    return count;
}

// Stores key times as steps in hundredths of a second, values as packed quaternions and all slopes
// in one float vector with a common range.
void CompressedRotationCurve::Compress(const AnimationCurveQuaternion& curve, const CoreString& path)
{
    const auto& keys = curve.m_Curve;
    const uint32_t count = static_cast<uint32_t>(keys.size());
    // Starting at 0 means that only negative times shift the curve. A first key at 0.5 keeps its
    // offset as a step of 50, whereas keys at -0.25 and 0.25 become 0 and 50; the shift itself is
    // not stored.
    float first = 0.0f;
    for (const KeyframeQuaternion& key : keys)
        first = std::min(first, key.time);
    dynamic_array<uint32_t> steps(kMemTempAlloc);
    dynamic_array<Quaternionf> values(kMemTempAlloc);
    dynamic_array<float> slopes(kMemTempAlloc);
    steps.reserve(count);
    values.reserve(count);
    bool outSlopesNeeded = false;
    uint32_t previous = 0;
    for (const KeyframeQuaternion& key : keys)
    {
        // Times 0, 0.5 and 1.25 give steps 0, 50 and 75. Keys must be in ascending order, because
        // a step back would wrap the unsigned difference. Keys within the same hundredth decode to
        // the same time.
        const uint32_t hundredths = static_cast<uint32_t>(std::floor((key.time - first) * 100.0f));
        steps.push_back(hundredths - previous);
        previous = hundredths;
        values.push_back(key.value);
        // A missing (NaN) slope never equals its partner, so a stepped key keeps both.
        const Quaternionf& in = key.inSlope;
        const Quaternionf& out = key.outSlope;
        if (in.x != out.x || in.y != out.y || in.z != out.z || in.w != out.w)
            outSlopesNeeded = true;
    }
    // All in slopes come first, then all out slopes if any key needs them. The item count, 4 or 8
    // per key, is what tells Decompress which layout it has.
    for (const KeyframeQuaternion& key : keys)
        for (float v : {key.inSlope.x, key.inSlope.y, key.inSlope.z, key.inSlope.w})
            slopes.push_back(v);
    if (outSlopesNeeded)
        for (const KeyframeQuaternion& key : keys)
            for (float v : {key.outSlope.x, key.outSlope.y, key.outSlope.z, key.outSlope.w})
                slopes.push_back(v);
    m_Times.PackInts(steps.data(), count);
    m_Values.PackQuaternions(values.data(), count);
    m_Slopes.PackFloats(slopes.data(), 1, sizeof(float), static_cast<uint32_t>(slopes.size()), 6, false);
    m_PreInfinity = curve.m_PreInfinity;
    m_PostInfinity = curve.m_PostInfinity;
    m_Path = path;
}

void CompressedRotationCurve::Decompress(AnimationCurveQuaternion& curve, CoreString& path) const
{
    // Zero-width times take no bytes, so only the values' bytes bound how many keys a stored curve holds.
    const uint32_t count = std::min<uint32_t>({m_Times.m_NumItems, m_Values.m_NumItems,
                                               static_cast<uint32_t>(std::min<size_t>(m_Values.m_Data.size() / 4, 0xFFFFFFFFu))});
    dynamic_array<uint32_t> steps(kMemTempAlloc);
    steps.resize(count, 0);
    m_Times.UnpackInts(steps.data(), count);
    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize(count, Quaternionf());
    m_Values.UnpackQuaternions(values.data(), count);
    const bool separateOutSlopes = m_Slopes.m_NumItems == 8ull * count;
    dynamic_array<float> slopes(kMemTempAlloc);
    // Zero-filled so that slopes absent from a short vector decode as 0.
    slopes.resize(static_cast<size_t>(count) * (separateOutSlopes ? 8 : 4), 0.0f);
    m_Slopes.UnpackFloats(slopes.data(), 1, sizeof(float), 0, static_cast<int32_t>(std::min<size_t>(slopes.size(), 0x7FFFFFFF)));

    curve.m_Curve.resize_uninitialized(count);
    // Steps are summed as integers and scaled only afterwards, so rounding does not build up from
    // key to key.
    uint64_t hundredths = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        KeyframeQuaternion& key = curve.m_Curve[i];
        hundredths += steps[i];
        key.time = static_cast<float>(static_cast<double>(hundredths) * 0.01);
        key.value = values[i];
        const float* in = &slopes[4 * static_cast<size_t>(i)];
        // Out slopes begin after the in slopes of all keys: with 3 keys, key 1 has its in slope at
        // 4 to 7 and its out slope at 16 to 19. Without a separate block both slopes are the same.
        const float* out = separateOutSlopes ? &slopes[4 * (static_cast<size_t>(count) + i)] : in;
        key.inSlope = Quaternionf(in[0], in[1], in[2], in[3]);
        key.outSlope = Quaternionf(out[0], out[1], out[2], out[3]);
    }
    curve.m_PreInfinity = m_PreInfinity;
    curve.m_PostInfinity = m_PostInfinity;
    // Has to follow the replacement of the keys, so that nothing cached from the former ones is
    // used.
    curve.ResetCaches();
    path = m_Path;
}
