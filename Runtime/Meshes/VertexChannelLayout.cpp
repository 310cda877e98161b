/*
 * Computes how vertex channels are packed into a vertex and works on vertex data through such
 * layouts: filling defaults, swapping byte order and copying shared channels between two buffers.
 * The layout functions share one packing loop that walks the channels in index order and places
 * them without gaps, so they agree on offsets and stride. The line vertex layout is the exception,
 * with its offsets written out by hand.
 */
#include "Runtime/Meshes/VertexChannelLayout.h"

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace
{
// A channel's size wraps at a byte, as its stored offset does.
uint32_t ElementBytes(const VertexChannelFormat& f) { return (VertexFormatComponentSize(f.format) * f.dimension) & 0xFFu; }
uint32_t ElementBytes(const ChannelInfo& c) { return (VertexFormatComponentSize(c.format) * c.dimension) & 0xFFu; }

// Visits the set bits from low to high, putting each channel where the previous one ended, and
// returns the stride. Three floats followed by four bytes get offsets 0 and 12 and a stride of 16.
// Either output may be null, and entries of channels outside the mask are left as they were, so
// callers must clear them if they matter.
template<class FormatOf>
uint32_t PackChannels(uint32_t channelMask, FormatOf formatOf, ChannelInfo* out, uint32_t* offsets)
{
    uint32_t running = 0;
    for (uint32_t c = 0; c < kShaderChannelCount && (1u << c) <= channelMask; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const VertexChannelFormat& f = formatOf(c);
        // The stored offset has 8 bits, while offsets and the returned stride keep the full
        // running sum.
        if (out)
            out[c] = {0, static_cast<uint8_t>(running), f.format, f.dimension};
        if (offsets)
            offsets[c] = running;
        running += ElementBytes(f);
    }
    return running;
}

void SwapBytesInPlace(uint8_t* p, uint32_t size)
{
    std::reverse(p, p + size);
}
} // namespace

uint32_t VertexChannelLayoutFromMask(uint32_t channelMask, const VertexChannelFormat formats[kShaderChannelCount], ChannelInfo out[kShaderChannelCount])
{
    return PackChannels(channelMask, [formats](uint32_t c) -> const VertexChannelFormat& { return formats[c]; }, out, nullptr);
}

uint32_t VertexChannelLayoutFromTwoSources(uint32_t maskA, const VertexChannelFormat formatsA[kShaderChannelCount], uint32_t maskB,
    const VertexChannelFormat formatsB[kShaderChannelCount], ChannelInfo out[kShaderChannelCount])
{
    // Where both masks have a channel, the format from A wins. The lambda copies the table
    // pointers, not the tables, which is enough for the length of the call.
    return PackChannels(maskA | maskB,
        [=](uint32_t c) -> const VertexChannelFormat& { return (maskA & (1u << c)) ? formatsA[c] : formatsB[c]; }, out, nullptr);
}

uint32_t VertexChannelStride(uint32_t channelMask, const VertexChannelFormat formats[kShaderChannelCount], uint32_t* offsets)
{
    return PackChannels(channelMask, [formats](uint32_t c) -> const VertexChannelFormat& { return formats[c]; }, nullptr, offsets);
}

void VertexDataFillDefaults(VertexData& data, uint32_t firstVertex, uint32_t count, uint32_t channelMask)
{
    if (firstVertex >= data.GetVertexCount() || !data.GetData())
        return;
    // Clamped by subtraction, which cannot overflow as firstVertex + count could: 10 vertices,
    // first 8 and count 5 leave 2.
    count = std::min(count, data.GetVertexCount() - firstVertex);
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0 || !data.HasChannel(c))
            continue;
        const uint32_t size = ElementBytes(data.GetChannel(c));
        // All bits set gives opaque white for byte colors; the other channels become zero.
        const uint8_t value = c == kShaderChannelColor ? 0xFF : 0;
        StrideIterator it = data.GetChannelIterator(c, firstVertex);
        for (uint32_t v = 0; v < count && it.pointer; ++v, it.pointer += it.stride)
            std::memset(it.pointer, value, size);
    }
}

void VertexDataSwapBytes(VertexData& data)
{
    uint8_t* block = data.GetData();
    if (!block || data.GetVertexCount() == 0)
        return;
    for (uint32_t s = 0; s < kMaxVertexStreams; ++s)
    {
        const VertexStreamInfo& stream = data.GetStream(static_cast<int32_t>(s));
        if (stream.stride == 0)
            continue;
        for (uint32_t v = 0; v < data.GetVertexCount(); ++v)
        {
            uint8_t* vertex = block + stream.offset + static_cast<uint64_t>(v) * stream.stride;
            // The position is summed from the channel sizes, not read from the stored offsets, so
            // the channels of a stream must be packed in index order without gaps.
            uint32_t position = 0;
            for (int32_t c = 0; c < kShaderChannelCount; ++c)
            {
                if ((stream.channelMask & (1u << c)) == 0 || !data.HasChannel(c))
                    continue;
                const ChannelInfo& channel = data.GetChannel(c);
                // Only 32-bit and 16-bit floats are swapped, component by component. For other
                // formats the size is 0 and the bytes stay, but the position still moves past
                // them. Swapping twice restores the data.
                const uint32_t component = channel.format == kVertexFormatFloat32 ? 4 : channel.format == kVertexFormatFloat16 ? 2 : 0;
                for (uint32_t i = 0; component && i < channel.dimension; ++i)
                    SwapBytesInPlace(vertex + position + i * component, component);
                position += ElementBytes(channel);
            }
        }
    }
}

bool VertexDataCopyVertices(uint32_t count, uint32_t channelMask, const VertexData& source, VertexData& destination)
{
    // Without data on either side, only a request for zero vertices counts as success.
    if (!source.GetData() || !destination.GetData())
        return count == 0;
    count = std::min({count, source.GetVertexCount(), destination.GetVertexCount()});
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = source.GetStream(s);
        destinationStreams[s] = destination.GetStream(s);
    }
    // Only channels that are requested and present on both sides are converted; others in the
    // destination keep their contents.
    return ConvertVertexChannels(count, channelMask & source.GetChannelMask() & destination.GetChannelMask(), sourceStreams,
        source.GetChannels().channels, source.GetData(), destinationStreams, destination.GetChannels().channels, destination.GetData());
}

void LineVertexChannels(bool lit, VertexChannelsInfo& info, uint32_t& channels)
{
    // Clears the channels that are not set below, so the description holds no leftovers from the
    // caller's memory.
    memset(&info, 0, sizeof(info));
    channels = 0;
    // Records the channel and its mask bit together, so the two outputs cannot disagree.
    const auto set = [&](int32_t channel, uint8_t offset, uint8_t format, uint8_t dimension) {
        info.channels[channel] = VertexChannelDesc{0, offset, format, dimension};
        channels |= 1u << channel;
    };
    set(kShaderChannelVertex, 0, kVertexFormatFloat32, 3);
    // The offsets have to add up to the line strides used for drawing: lit vertices end at 36 + 16
    // = 52 bytes, unlit ones at 16 + 8 = 24. The normal moves the color from 12 to 24, which is
    // why the two layouts cannot share a declaration.
    if (lit)
    {
        set(kShaderChannelNormal, 12, kVertexFormatFloat32, 3);
        set(kShaderChannelColor, 24, kVertexFormatUNorm8, 4);
        set(kShaderChannelTexCoord0, 28, kVertexFormatFloat32, 2);
        set(kShaderChannelTangent, 36, kVertexFormatFloat32, 4);
    }
    else
    {
        set(kShaderChannelColor, 12, kVertexFormatUNorm8, 4);
        set(kShaderChannelTexCoord0, 16, kVertexFormatFloat32, 2);
    }
}
