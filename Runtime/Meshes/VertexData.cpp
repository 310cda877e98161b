/*
 * Places the attribute channels of a mesh in interleaved streams, owns or borrows the block that
 * holds them, and converts values when the layout changes. A layout request goes through
 * LayoutStreams, which works out offsets, strides and the needed size without touching memory;
 * CreateChannels then allocates a zeroed block and moves the surviving values over with
 * ConvertVertexChannels, which picks a raw, integer or float path per channel. Channel records,
 * stream records, the channel mask and the data size describe one block together, so they have to
 * change together. A channel is absent when its dimension is 0.
 */
#include "Runtime/Meshes/VertexData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// Indexed by VertexFormat, so the order must follow the enum. Color32 counts as one byte per
// component: a colour is four components, not one 4-byte value.
const uint8_t kComponentSizes[kVertexFormatKinds] = {4, 2, 1, 1, 1, 2, 2, 1, 1, 2, 2, 4, 4};

// Indexed by ShaderChannel. With every channel present in one stream these add up to 12 + 12 + 4 +
// 4 * 8 + 16 = 76 bytes.
const VertexChannelFormat kDefaultFormats[kShaderChannelCount] = {
    {kVertexFormatFloat32, 3}, {kVertexFormatFloat32, 3}, {kVertexFormatColor32, 4}, {kVertexFormatFloat32, 2},
    {kVertexFormatFloat32, 2}, {kVertexFormatFloat32, 2}, {kVertexFormatFloat32, 2}, {kVertexFormatFloat32, 4}};

const char* const kChannelNames[kShaderChannelCount] = {"vertices", "normals", "colors", "uv", "uv2", "uv3", "uv4", "tangents"};

// An absent channel has dimension 0 and so adds nothing, which lets callers sum over channels
// without testing for presence.
uint32_t ChannelBytes(const ChannelInfo& c) { return VertexFormatComponentSize(c.format) * c.dimension; }

// Relies on the six integer formats being contiguous in VertexFormat, from UInt8 (7) to SInt32
// (12); a new format placed between them would be taken for an integer.
bool IsIntegerFormat(uint32_t f) { return f >= kVertexFormatUInt8 && f <= kVertexFormatSInt32; }
bool IsByteUnorm(uint32_t f) { return f == kVertexFormatColor32 || f == kVertexFormatUNorm8; }

// Reads one normalised or float component as a float; false for a source the float paths do not take.
bool ReadFloatComponent(uint32_t format, const uint8_t* p, float& out)
{
    switch (format)
    {
    // Values are read with memcpy here and below because a packed stream does not promise that a
    // component sits on its natural alignment.
    case kVertexFormatFloat32: std::memcpy(&out, p, 4); return true;
    case kVertexFormatFloat16:
    {
        uint16_t h;
        std::memcpy(&h, p, 2);
        out = HalfToFloat(h);
        return true;
    }
    case kVertexFormatColor32:
    case kVertexFormatUNorm8: out = static_cast<float>(*p) / 255.0f; return true;
    // Byte 127 reads as 1.0 and byte 0x81 (-127) as -1.0; 0x80 (-128) comes out slightly below -1.
    case kVertexFormatSNorm8: out = static_cast<float>(static_cast<int8_t>(*p)) * (1.0f / 127.0f); return true;
    default: return false;
    }
}

void WriteFloatComponent(uint32_t format, float v, uint8_t* p)
{
    switch (format)
    {
    case kVertexFormatFloat32: std::memcpy(p, &v, 4); break;
    case kVertexFormatFloat16:
    {
        const uint16_t h = FloatToHalf(v);
        std::memcpy(p, &h, 2);
        break;
    }
    case kVertexFormatColor32:
    case kVertexFormatUNorm8:
        // Written so that NaN lands on 0.
        *p = static_cast<uint8_t>((v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * 255.0f + 0.5f);
        break;
    case kVertexFormatSNorm8:
    {
        // Clamps to -1..1 and sends NaN to 0: NaN fails v > -1 and also v == v. After rounding the
        // byte lies in -127..127, for example 0.5 becomes floor(64.0) = 64 and -1 becomes
        // floor(-126.5) = -127.
        const float c = v > -1.0f ? (v < 1.0f ? v : 1.0f) : (v == v ? -1.0f : 0.0f);
        *p = static_cast<uint8_t>(static_cast<int8_t>(std::floor(c * 127.0f + 0.5f)));
        break;
    }
    default: break;
    }
}

// Says which pairs of differing formats ConvertChannel may pass through a float. Byte formats
// convert only to and from the two float formats, not to each other, and the 16-bit normalised and
// integer formats have no float path. ReadFloatComponent and WriteFloatComponent must handle every
// pair accepted here.
bool IsFloatPairSupported(uint32_t s, uint32_t d)
{
    switch (s)
    {
    case kVertexFormatFloat32:
    case kVertexFormatFloat16:
        return d == kVertexFormatFloat32 || d == kVertexFormatFloat16 || IsByteUnorm(d) || d == kVertexFormatSNorm8;
    case kVertexFormatColor32:
    case kVertexFormatUNorm8:
    case kVertexFormatSNorm8: return d == kVertexFormatFloat32 || d == kVertexFormatFloat16;
    default: return false;
    }
}

// Widens one integer to 64 bits, extending the sign of signed formats, so the caller can store it
// in a target of any size by taking its low bytes. SInt8 -1 written to a UInt32 gives 0xFFFFFFFF;
// UInt16 300 written to a UInt8 wraps to 44, as nothing is clamped.
uint64_t ReadInteger(uint32_t format, const uint8_t* p)
{
    switch (format)
    {
    case kVertexFormatUInt8: return *p;
    case kVertexFormatSInt8: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*p)));
    case kVertexFormatUInt16:
    case kVertexFormatSInt16:
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return format == kVertexFormatSInt16 ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))) : v;
    }
    default:
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return format == kVertexFormatSInt32 ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : v;
    }
    }
}

// The fill of component 3 past the source's components: 1 for positions, 0 otherwise.
void WriteFill(uint32_t format, int32_t channel, uint32_t component, uint8_t* p)
{
    // For a position going from three Float32 to four Float16 components, the added fourth one
    // becomes 1, which keeps it a point in homogeneous coordinates.
    const float w = (channel == kShaderChannelVertex && component == 3) ? 1.0f : 0.0f;
    if (format == kVertexFormatSNorm8)
        *p = w != 0.0f ? 127 : 0;
    else
        WriteFloatComponent(format, w, p);
}

// Converts one channel for all vertices, trying the cheapest path first: raw bytes for equal
// formats, then integer to integer, then through a float. Both pointers start at the channel's
// first value and advance by their own stream's stride, so bytes of neighbouring channels are not
// touched. Source and destination must not overlap.
bool ConvertChannel(uint32_t vertexCount, int32_t channel, const ChannelInfo& sc, const VertexStreamInfo& ss, const uint8_t* sourceData,
    const ChannelInfo& dc, const VertexStreamInfo& ds, uint8_t* destinationData)
{
    const uint8_t* src = sourceData + ss.offset + sc.offset;
    uint8_t* dst = destinationData + ds.offset + dc.offset;
    const uint32_t sSize = VertexFormatComponentSize(sc.format), dSize = VertexFormatComponentSize(dc.format);
    const uint32_t n = std::min(sc.dimension, dc.dimension);
    if (sc.format == dc.format)
    {
        // Equal formats are copied bit for bit, which is also the one way the 16-bit normalised
        // formats get through. Two Float32 components going to four copy 8 bytes and zero the
        // other 8; four going to two drop the last two.
        const uint32_t sBytes = sSize * sc.dimension, dBytes = dSize * dc.dimension, copy = std::min(sBytes, dBytes);
        for (uint32_t v = 0; v < vertexCount; ++v, src += ss.stride, dst += ds.stride)
        {
            std::memcpy(dst, src, copy);
            std::memset(dst + copy, 0, dBytes - copy);
        }
        return true;
    }
    if (IsIntegerFormat(sc.format) && IsIntegerFormat(dc.format))
    {
        for (uint32_t v = 0; v < vertexCount; ++v, src += ss.stride, dst += ds.stride)
        {
            for (uint32_t c = 0; c < n; ++c)
            {
                // Little-endian: the low bytes of the widened value are the narrowed one.
                const uint64_t value = ReadInteger(sc.format, src + c * sSize);
                std::memcpy(dst + c * dSize, &value, dSize);
            }
            // Integer components the source does not have become 0, whatever the channel.
            std::memset(dst + n * dSize, 0, (dc.dimension - n) * dSize);
        }
        return true;
    }
    // Tested before the first write, so a refused pair leaves the destination channel exactly as
    // it was.
    if (!IsFloatPairSupported(sc.format, dc.format))
    {
        ErrorStringFormat("Unsupported conversion of vertex data (format %d to %d, dimensions %d to %d)", sc.format, dc.format, sc.dimension,
            dc.dimension);
        return false;
    }
    // The components the source lacks are the same for every vertex: made once, copied after.
    uint8_t fill[16] = {};
    // The 16 bytes of fill hold four components of the widest format, so a dimension may not
    // exceed 4. Entries are packed from index 0: with n = 2 and dimension 4, components 2 and 3 go
    // to slots 0 and 1.
    for (uint32_t c = n; c < dc.dimension; ++c)
        WriteFill(dc.format, channel, c, fill + (c - n) * dSize);
    const uint32_t fillBytes = (dc.dimension - n) * dSize;
    if (sc.format == kVertexFormatFloat32 && dc.format == kVertexFormatFloat16)
    {
        // Halving floats is what meshes prepared for the device do most; it skips the per-component switch.
        for (uint32_t v = 0; v < vertexCount; ++v, src += ss.stride, dst += ds.stride)
        {
            for (uint32_t c = 0; c < n; ++c)
            {
                float value;
                std::memcpy(&value, src + 4 * c, 4);
                const uint16_t half = FloatToHalf(value);
                std::memcpy(dst + 2 * c, &half, 2);
            }
            for (uint32_t c = n; c < dc.dimension; ++c)
                std::memcpy(dst + 2 * c, fill + 2 * (c - n), 2);
        }
        return true;
    }
    for (uint32_t v = 0; v < vertexCount; ++v, src += ss.stride, dst += ds.stride)
    {
        for (uint32_t c = 0; c < n; ++c)
        {
            // The result of the read can be ignored because IsFloatPairSupported has already
            // admitted only source formats that it reads.
            float value = 0.0f;
            ReadFloatComponent(sc.format, src + c * sSize, value);
            WriteFloatComponent(dc.format, value, dst + c * dSize);
        }
        std::memcpy(dst + n * dSize, fill, fillBytes);
    }
    return true;
}

// Returns null both for size 0 and when the allocation fails, so callers that must tell them apart
// look at the size. The padding behind the data is zeroed too but is not part of the size the
// record reports.
uint8_t* AllocateZeroedBlock(uint64_t size)
{
    if (size == 0)
        return nullptr;
    void* block = AllocateWithLabel(size + kVertexDataBlockPadding, kVertexDataBlockAlignment, kMemVertexData, kAllowFailure, __FILE__, __LINE__);
    if (block)
        std::memset(block, 0, size + kVertexDataBlockPadding);
    return static_cast<uint8_t*>(block);
}
} // namespace

uint32_t VertexFormatComponentSize(uint32_t format)
{
    return format < kVertexFormatKinds ? kComponentSizes[format] : 0;
}

const VertexChannelFormat* GetDefaultChannelFormats()
{
    return kDefaultFormats;
}

const char* GetShaderChannelName(int32_t channel)
{
    return channel >= 0 && channel < kShaderChannelCount ? kChannelNames[channel] : "unknown";
}

VertexData::VertexData(MemoryLabel label) : m_Label(label)
{
    // All-zero records mean no channels and no streams, a valid empty layout that LayoutStreams
    // can build on.
    std::memset(&m_Channels, 0, sizeof(m_Channels));
    std::memset(m_Streams, 0, sizeof(m_Streams));
}

// Makes a deep copy. m_OwnsData is not taken over and keeps its default of true, so a copy of a
// record over borrowed storage owns its own block.
VertexData::VertexData(const VertexData& other)
    : m_Channels(other.m_Channels), m_VertexSize(other.m_VertexSize), m_CurrentChannels(other.m_CurrentChannels),
      m_VertexCount(other.m_VertexCount), m_DataSize(other.m_DataSize), m_FloatLayout(other.m_FloatLayout), m_LaidOut(other.m_LaidOut), m_Tag(other.m_Tag), m_Label(other.m_Label)
{
    std::memcpy(m_Streams, other.m_Streams, sizeof(m_Streams));
    if (other.m_Data && m_DataSize)
    {
        m_Data = AllocateZeroedBlock(m_DataSize);
        if (m_Data)
            std::memcpy(m_Data, other.m_Data, m_DataSize);
        else
        {
            // Without a block the copy keeps its channels and count but reports no data; clearing
            // m_LaidOut stops CreateChannels from taking the layout as already satisfied.
            m_DataSize = 0;
            m_LaidOut = false;
        }
    }
}

VertexData::~VertexData()
{
    FreeBlock();
}

// Exchanges every field, ownership flag included, so each block is still freed once, by the record
// that ends up holding it. No vertex data is copied.
void VertexData::Swap(VertexData& other)
{
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Streams, other.m_Streams);
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
    std::swap(m_FloatLayout, other.m_FloatLayout);
    std::swap(m_OwnsData, other.m_OwnsData);
    std::swap(m_LaidOut, other.m_LaidOut);
    std::swap(m_Tag, other.m_Tag);
    std::swap(m_Label, other.m_Label);
}

void VertexData::FreeBlock()
{
    // Blocks are freed under kMemVertexData because AllocateZeroedBlock allocates them there,
    // whatever m_Label says. Borrowed storage is only let go of.
    if (m_Data && m_OwnsData)
        FreeWithLabel(m_Data, kMemVertexData);
    m_Data = nullptr;
    // Back to owning, so that a block allocated after borrowed storage is freed later. Channels,
    // streams, vertex count and m_DataSize are left for the caller to settle.
    m_OwnsData = true;
}

void VertexData::AllocateBlock(uint64_t size)
{
    FreeBlock();
    m_Data = AllocateZeroedBlock(size);
    m_DataSize = m_Data ? size : 0;
    // The size is the caller's choice and need not match the layout, so the record no longer
    // vouches that the two agree; CreateChannels then makes the full comparison.
    m_LaidOut = false;
}

// The flag holds when positions, normals and tangents, where present, are Float32 and the texture
// coordinates together fill whole 4-byte units. One uv of two Float16 components (4 bytes) passes,
// one of three (6 bytes) does not. Colours are not considered.
void VertexData::RecomputeFloatLayout()
{
    bool plain = true;
    for (int32_t c : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTangent})
        if (m_Channels.channels[c].dimension != 0 && m_Channels.channels[c].format != kVertexFormatFloat32)
            plain = false;
    uint32_t texBytes = 0;
    for (int32_t c = kShaderChannelTexCoord0; c <= kShaderChannelTexCoord3; ++c)
        texBytes += ChannelBytes(m_Channels.channels[c]);
    m_FloatLayout = plain && (texBytes % 4) == 0;
}

// Recomputes the placement from the present channels and the request. It sets m_DataSize to what
// the layout needs but allocates nothing, so the caller has to supply a matching block before
// using the data. Position, normal, colour and uv in default formats in one stream get offsets 0,
// 12, 24 and 28 and a stride of 36.
void VertexData::LayoutStreams(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
    const VertexChannelFormat formats[kShaderChannelCount])
{
    const uint32_t old = m_CurrentChannels;
    m_CurrentChannels = 0;
    m_VertexCount = vertexCount;
    m_VertexSize = 0;
    uint64_t offset = 0;
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
    {
        VertexStreamInfo& stream = m_Streams[s];
        std::memset(&stream, 0, sizeof(stream));
        // Adding wins over removing when a channel is in both masks. A channel that no stream mask
        // names is dropped, and the stream masks should not overlap: a shared channel would be
        // counted in both strides while its record points at the later stream.
        const uint32_t mask = (addChannels | (old & ~removeChannels)) & streams.channelMasks[s] & kShaderChannelsAll;
        if (mask == 0)
            continue;
        m_CurrentChannels |= mask;
        stream.channelMask = mask;
        uint32_t stride = 0;
        for (int32_t c = 0; c < kShaderChannelCount; ++c)
        {
            if ((mask & (1u << c)) == 0)
                continue;
            ChannelInfo& channel = m_Channels.channels[c];
            // Only added channels take their element from formats; kept ones stay as they are.
            // Naming an existing channel in addChannels is therefore how its format is changed.
            if (addChannels & (1u << c))
            {
                channel.format = formats[c].format;
                channel.dimension = formats[c].dimension;
            }
            channel.stream = static_cast<uint8_t>(s);
            // Offset and stride are stored in 8 bits. Eight channels of four 4-byte components
            // make 128, so they fit as long as dimensions stay at 4 or less.
            channel.offset = static_cast<uint8_t>(stride);
            stride += ChannelBytes(channel);
        }
        stream.stride = static_cast<uint8_t>(stride);
        // Each stream starts on a 16-byte boundary: three vertices of stride 24 end at 72, so the
        // next stream begins at 80. The end of the last stream is not rounded.
        offset = (offset + 15) & ~uint64_t(15);
        stream.offset = static_cast<uint32_t>(offset);
        m_VertexSize += stride;
        offset += static_cast<uint64_t>(vertexCount) * stride;
    }
    // Absent channels must have dimension 0, since HasChannel and the conversion code judge
    // presence by it and not by the mask.
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if ((m_CurrentChannels & (1u << c)) == 0)
            std::memset(&m_Channels.channels[c], 0, sizeof(ChannelInfo));
    m_DataSize = offset;
    m_LaidOut = true;
    RecomputeFloatLayout();
}

// LayoutStreams depends only on each stream's resulting channel mask, the formats of the channels it adds
// and the vertex count: when those match what the current layout was made from, it would make it again.
bool VertexData::RequestsCurrentLayout(uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
    const VertexChannelFormat formats[kShaderChannelCount]) const
{
    // A present channel that is both removed and added also ends here, although its layout may
    // come out the same; CreateChannels then finds that out by its slower comparison.
    if ((removeChannels & m_CurrentChannels) != 0)
        return false;
    const uint32_t wanted = addChannels | m_CurrentChannels;
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
        if ((wanted & streams.channelMasks[s] & kShaderChannelsAll) != m_Streams[s].channelMask)
            return false;
    // Only channels both present and requested need a format check: a newly added one has already
    // changed a stream mask above.
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if ((addChannels & m_CurrentChannels & (1u << c)) != 0 &&
            (m_Channels.channels[c].format != formats[c].format || m_Channels.channels[c].dimension != formats[c].dimension))
            return false;
    return true;
}

// Worked out from the stream records and not from m_DataSize, which can describe a block of
// another size after AllocateBlock.
uint64_t VertexData::GetLayoutSize() const
{
    uint64_t end = 0;
    for (const VertexStreamInfo& s : m_Streams)
        if (s.channelMask != 0)
            end = std::max(end, static_cast<uint64_t>(s.offset) + static_cast<uint64_t>(m_VertexCount) * s.stride);
    return end;
}

void VertexData::CreateChannels(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
    const VertexChannelFormat formats[kShaderChannelCount])
{
    // The same count in the same layout leaves every value where it is: keep the block rather than copy it.
    if (vertexCount == m_VertexCount && (m_Data != nullptr || m_DataSize == 0) && m_OwnsData)
    {
        // The quick test needs m_LaidOut, as only then is the present placement known to be what
        // LayoutStreams would produce.
        if (m_LaidOut && RequestsCurrentLayout(addChannels, removeChannels, streams, formats))
            return;
        // Otherwise the request is laid out in a scratch record without a block and compared field
        // by field. This keeps the block when a placement that came from elsewhere happens to be
        // the requested one.
        VertexData probe(m_Label);
        probe.m_Channels = m_Channels;
        probe.m_CurrentChannels = m_CurrentChannels;
        std::memcpy(probe.m_Streams, m_Streams, sizeof(m_Streams));
        probe.LayoutStreams(vertexCount, addChannels, removeChannels, streams, formats);
        if (probe.m_CurrentChannels == m_CurrentChannels && probe.m_DataSize == m_DataSize && probe.m_VertexSize == m_VertexSize &&
            std::memcmp(&probe.m_Channels, &m_Channels, sizeof(m_Channels)) == 0 && std::memcmp(probe.m_Streams, m_Streams, sizeof(m_Streams)) == 0)
            return;
    }
    // old takes the block and the former layout, and its destructor releases the block on return
    // if it was owned. Until then the old values stay readable for the conversion below.
    VertexData old(m_Label);
    old.Swap(*this);
    // The layout starts from the old channels; the block stays with old.
    m_Channels = old.m_Channels;
    m_CurrentChannels = old.m_CurrentChannels;
    std::memcpy(m_Streams, old.m_Streams, sizeof(m_Streams));
    LayoutStreams(vertexCount, addChannels, removeChannels, streams, formats);
    m_Data = AllocateZeroedBlock(m_DataSize);
    // No block is normal for an empty layout. After a failed allocation m_DataSize becomes 0 and
    // m_LaidOut false, so repeating the same request does not match the current state and tries to
    // allocate again.
    if (m_Data == nullptr)
    {
        m_DataSize = 0;
        m_LaidOut = m_VertexSize == 0 || vertexCount == 0;
    }
    // Recreated channels keep their values too, converted to their new formats.
    const uint32_t kept = m_CurrentChannels & old.m_CurrentChannels;
    if (m_Data && old.m_Data && kept)
    {
        // Growing from 100 to 150 vertices converts 100 and leaves 50 at the zeros of the new
        // block; shrinking to 60 converts 60. A channel whose format pair is refused stays zero as
        // well.
        const uint32_t copied = std::min(vertexCount, old.m_VertexCount);
        ConvertVertexChannels(copied, kept, old.m_Streams, old.m_Channels.channels, old.m_Data, m_Streams, m_Channels.channels, m_Data);
    }
}

// Wraps the caller's buffer, which must outlive its use here and hold vertexCount elements: 100
// vertices of three Float32 need 1200 bytes at stride 12. The channel index is not checked.
// CreateChannels does not take its early return for such a record, so its values move into an
// owned block.
void VertexData::InitSingleChannel(void* buffer, uint32_t vertexCount, int32_t channel, VertexChannelFormat element)
{
    // Has to come before m_Data is overwritten, or a block owned so far would leak.
    FreeBlock();
    std::memset(&m_Channels, 0, sizeof(m_Channels));
    std::memset(m_Streams, 0, sizeof(m_Streams));
    ChannelInfo& c = m_Channels.channels[channel];
    c.format = element.format;
    c.dimension = element.dimension;
    const uint32_t stride = ChannelBytes(c);
    m_Streams[0].channelMask = 1u << channel;
    m_Streams[0].stride = static_cast<uint8_t>(stride);
    m_VertexSize = stride;
    m_Data = static_cast<uint8_t*>(buffer);
    m_OwnsData = false;
    m_LaidOut = false;
    m_VertexCount = vertexCount;
    m_DataSize = static_cast<uint64_t>(vertexCount) * stride;
    m_CurrentChannels = 1u << channel;
    RecomputeFloatLayout();
}

void VertexData::GetChannelFormats(VertexChannelFormat out[kShaderChannelCount]) const
{
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        out[c] = {m_Channels.channels[c].format, m_Channels.channels[c].dimension};
}

// The masks name only channels that are present, so passing this result back to LayoutStreams
// gives no place to a channel the record does not have yet.
VertexStreamsLayout VertexData::GetStreamsLayout() const
{
    VertexStreamsLayout layout = {};
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
        layout.channelMasks[s] = m_Streams[s].channelMask;
    return layout;
}

// firstVertex is not checked against the count; GetChannelCheckedEnd depends on this to get the
// position one past the last vertex.
StrideIterator VertexData::GetChannelIterator(int32_t channel, uint32_t firstVertex) const
{
    if (!HasChannel(channel) || m_Data == nullptr)
        return {nullptr, 1};
    const ChannelInfo& c = m_Channels.channels[channel];
    const VertexStreamInfo& s = m_Streams[c.stream];
    return {m_Data + s.offset + c.offset + static_cast<size_t>(firstVertex) * s.stride, s.stride};
}

StrideIterator VertexData::GetChannelChecked(int32_t channel, uint32_t format, uint32_t minDimension) const
{
    if (channel < 0 || channel >= kShaderChannelCount || m_Channels.channels[channel].format != format ||
        m_Channels.channels[channel].dimension < minDimension || m_Channels.channels[channel].dimension == 0 || m_Data == nullptr)
        return {nullptr, 0};
    return GetChannelIterator(channel, 0);
}

StrideIterator VertexData::GetChannelCheckedEnd(int32_t channel, uint32_t format, uint32_t minDimension) const
{
    const StrideIterator begin = GetChannelChecked(channel, format, minDimension);
    // When the check fails the end equals the null begin, so a loop from begin to end runs zero
    // times.
    return begin.pointer ? GetChannelIterator(channel, m_VertexCount) : begin;
}

// Takes over channel records only. Streams, vertex count and data are not touched, and for 6 or 8
// entries neither is the channel mask.
bool VertexData::SetStoredChannels(const ChannelInfo* stored, uint32_t storedCount)
{
    m_LaidOut = false;
    std::memset(&m_Channels, 0, sizeof(m_Channels));
    switch (storedCount)
    {
    case 0:
        // The oldest form kept the tangent bit at 5.
        m_CurrentChannels = (m_CurrentChannels & 0x1Fu) | ((m_CurrentChannels & 0x20u) << 2);
        return true;
    case 6:
        // The first five entries match today's order; the sixth is the tangent, which now sits at
        // index 7 behind two more uv sets.
        for (int32_t c = 0; c < 5; ++c)
            m_Channels.channels[c] = stored[c];
        m_Channels.channels[kShaderChannelTangent] = stored[5];
        // Color32 is measured per byte here, so a present colour needs dimension 4 to count as its
        // full four bytes, whatever dimension was stored.
        if (m_Channels.channels[kShaderChannelColor].format == kVertexFormatColor32 && m_Channels.channels[kShaderChannelColor].dimension != 0)
            m_Channels.channels[kShaderChannelColor].dimension = 4;
        return true;
    case 8:
        for (int32_t c = 0; c < 8; ++c)
            m_Channels.channels[c] = stored[c];
        return true;
    default:
        m_CurrentChannels = 0;
        return false;
    }
}

void VertexData::SwapComponentBytes()
{
    if (m_Data == nullptr)
        return;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& info = m_Channels.channels[c];
        const uint32_t size = VertexFormatComponentSize(info.format);
        // Single-byte components have no byte order, and absent channels have nothing to turn.
        if (info.dimension == 0 || size < 2)
            continue;
        const VertexStreamInfo& stream = m_Streams[info.stream];
        const uint64_t first = static_cast<uint64_t>(stream.offset) + info.offset;
        for (uint32_t v = 0; v < m_VertexCount; ++v)
        {
            const uint64_t at = first + static_cast<uint64_t>(v) * stream.stride;
            // Ends the channel at the first vertex that would reach past the block. The positions
            // are computed in 64 bits so that a large count times the stride does not wrap before
            // this comparison.
            if (at + static_cast<uint64_t>(size) * info.dimension > m_DataSize)
                break;
            for (uint32_t k = 0; k < info.dimension; ++k)
            {
                uint8_t* component = m_Data + at + static_cast<uint64_t>(k) * size;
                std::reverse(component, component + size);
            }
        }
    }
}

bool ConvertVertexChannels(uint32_t vertexCount, uint32_t channelMask, const VertexStreamInfo* sourceStreams, const ChannelInfo* sourceChannels,
    const uint8_t* sourceData, const VertexStreamInfo* destinationStreams, const ChannelInfo* destinationChannels, uint8_t* destinationData)
{
    bool ok = true;
    // Stops once the bit passes the highest one in the mask; an empty mask does not enter the
    // loop.
    for (int32_t c = 0; c < kShaderChannelCount && (1u << c) <= channelMask; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const ChannelInfo& sc = sourceChannels[c];
        const ChannelInfo& dc = destinationChannels[c];
        // A channel missing on either side is skipped and does not count as a failure.
        if (sc.dimension == 0 || dc.dimension == 0)
            continue;
        // The result is accumulated without stopping, so the remaining channels are still
        // converted after one fails.
        ok &= ConvertChannel(vertexCount, c, sc, sourceStreams[sc.stream], sourceData, dc, destinationStreams[dc.stream], destinationData);
    }
    return ok;
}

void VertexDataCopyWithChannels(VertexData& destination, const VertexData& source, uint32_t channels, uint32_t tag)
{
    VertexData fresh(destination.GetLabel());
    fresh.SetTag(tag);
    VertexChannelFormat formats[kShaderChannelCount];
    source.GetChannelFormats(formats);
    // fresh has no channels, so each one is an added one and takes the source's element. Channels
    // the source does not have are masked out first.
    fresh.LayoutStreams(source.GetVertexCount(), channels & source.GetChannelMask(), 0, source.GetStreamsLayout(), formats);
    fresh.AllocateBlock(fresh.GetDataSize());
    if (fresh.GetData() && source.GetData())
    {
        if (fresh.GetDataSize() == source.GetDataSize())
            std::memcpy(fresh.GetData(), source.GetData(), fresh.GetDataSize());
        else
        {
            // GetStream hands out one record at a time, while the conversion wants an array
            // indexed by stream.
            VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
            for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
            {
                sourceStreams[s] = source.GetStream(s);
                destinationStreams[s] = fresh.GetStream(s);
            }
            ConvertVertexChannels(source.GetVertexCount(), fresh.GetChannelMask(), sourceStreams, source.GetChannels().channels, source.GetData(),
                destinationStreams, fresh.GetChannels().channels, fresh.GetData());
        }
    }
    // destination is not changed before this point, so it may be the same record as source. Its
    // former block goes away with fresh.
    destination.Swap(fresh);
}

// Sums the face normals at each vertex and then normalises. Face normals are not normalised first:
// the cross product's length is twice the triangle's area, so larger triangles weigh more. Normals
// are written through a float pointer and need 4-byte alignment; positions are read with memcpy.
void MeshComputeNormals(StrideIterator positions, const uint32_t* indices, uint32_t vertexCount, uint32_t triangleCount, StrideIterator normals)
{
    auto normalAt = [&](uint32_t v) { return reinterpret_cast<float*>(normals.pointer + static_cast<size_t>(v) * normals.stride); };
    auto position = [&](uint32_t v) {
        float p[3];
        std::memcpy(p, positions.pointer + static_cast<size_t>(v) * positions.stride, sizeof(p));
        return Vector3f(p[0], p[1], p[2]);
    };
    // The sums below add onto what is there, so old normals must be cleared first; a vertex that
    // no triangle uses ends as zero.
    for (uint32_t v = 0; v < vertexCount; ++v)
        std::memset(normalAt(v), 0, 12);
    for (uint32_t t = 0; t < triangleCount; ++t)
    {
        const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        // A triangle with one index out of range is dropped whole, so its valid corners get
        // nothing from it either.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const Vector3f p0 = position(i0);
        const Vector3f n = Cross(position(i1) - p0, position(i2) - p0);
        for (uint32_t i : {i0, i1, i2})
        {
            float* out = normalAt(i);
            out[0] += n.x;
            out[1] += n.y;
            out[2] += n.z;
        }
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        float* n = normalAt(v);
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Scaled by the reciprocal, not divided: the two round differently.
        if (length > 0.0f)
        {
            const float scale = 1.0f / length;
            for (int i = 0; i < 3; ++i)
                n[i] *= scale;
        }
    }
}

// Gives a view, not a copy of the vertices: out.data points at the record's block and is valid
// only until that block is freed or rebuilt. vertexCount is passed through as given and not
// compared with the record's own count.
DynamicBatchVertexData GetDynamicBatchVertexData(const VertexData& data, uint32_t vertexCount)
{
    DynamicBatchVertexData out;
    std::memcpy(out.channels, data.GetChannels().channels, sizeof(out.channels));
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
        out.streams[s] = data.GetStream(static_cast<int32_t>(s));
    out.data = data.GetData();
    out.dataSize = data.GetDataSize();
    out.vertexCount = vertexCount;
    return out;
}
