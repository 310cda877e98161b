/*
 * Exercises VertexData and the free functions around it: how channels are laid out into streams,
 * what survives a relayout or a partial copy, how element formats convert, and what iterators and
 * batch records give for channels that are absent or out of range. Several tests build a small
 * layout, write recognisable numbers through channel iterators and read them back after the
 * operation. The conversion tests go through ConvertOne, which wraps plain arrays as layouts of
 * one vertex and one channel. Expected sizes are literals or come from a second VertexData put
 * through the same request.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Meshes/VertexData.h"
#include "Testing/LogCapture.h"

namespace
{
// Converts one vertex of one channel between two single-channel layouts.
template<class In, class Out>
bool ConvertOne(int32_t channel, VertexChannelFormat from, const In* in, VertexChannelFormat to, Out* out)
{
    // Both records lie over the caller's arrays, so the result lands directly in out, which needs
    // room for a whole destination element. The const_cast only satisfies the parameter type of
    // InitSingleChannel; in is the side that is read.
    VertexData source, destination;
    source.InitSingleChannel(const_cast<In*>(in), 1, channel, from);
    destination.InitSingleChannel(out, 1, channel, to);
    // The conversion takes stream records as plain arrays, so all four are copied out for each
    // side.
    VertexStreamInfo ss[4], ds[4];
    for (int s = 0; s < 4; ++s)
    {
        ss[s] = source.GetStream(s);
        ds[s] = destination.GetStream(s);
    }
    return ConvertVertexChannels(1, 1u << channel, ss, source.GetChannels().channels, source.GetData(), ds, destination.GetChannels().channels,
        destination.GetData());
}

TEST(VertexDataTest, StreamsStartOnSixteenByteBoundaries)
{
    VertexData vd;
    VertexChannelFormat formats[kShaderChannelCount] = {{0, 3}, {0, 3}, {2, 4}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}};
    const VertexStreamsLayout streams = {{0x07, 0x08, 0, 0}};
    vd.LayoutStreams(3, 0x0F, 0, streams, formats);
    // Stream 0 holds channels 0 to 2: 12 + 12 + 4 = 28 bytes a vertex. Three vertices end at byte
    // 84, rounded up to 96 for stream 1. Its two floats take 8 bytes a vertex, so the block ends
    // at 96 + 3 * 8 = 120. The vertex size, 28 + 8 = 36, leaves the gap out.
    EXPECT_EQ(vd.GetStream(0).stride, 28);
    EXPECT_EQ(vd.GetStream(1).offset, 96u);
    EXPECT_EQ(vd.GetDataSize(), 120u);
    EXPECT_EQ(vd.GetVertexSize(), 36u);
}

// A request for the layout a record already has keeps its block; any other request lays it out as from
// the old layout, keeping the values of the channels it keeps.
TEST(VertexDataTest, RepeatedLayoutRequestKeepsTheBlockOthersRelayOut)
{
    VertexChannelFormat formats[kShaderChannelCount];
    std::memcpy(formats, GetDefaultChannelFormats(), sizeof(formats));
    VertexChannelFormat twoPositions[kShaderChannelCount];
    std::memcpy(twoPositions, formats, sizeof(formats));
    // Only the dimension of TexCoord0 differs from formats, so a request can change the layout
    // while the channel mask stays the same.
    twoPositions[kShaderChannelTexCoord0] = {kVertexFormatFloat32, 3};
    const uint32_t uv = 1u << kShaderChannelTexCoord0, color = 1u << kShaderChannelColor;
    struct Case
    {
        const char* name;
        uint32_t vertices, add, remove;
        VertexStreamsLayout streams;
        const VertexChannelFormat* formats;
        bool keepsBlock;
    };
    const Case cases[] = {
        {"same channel, same format", 3, uv, 0, kVertexStreamsDefault, formats, true},
        {"nothing asked", 3, 0, 0, kVertexStreamsDefault, formats, true},
        {"removing an absent channel", 3, 0, color, kVertexStreamsDefault, formats, true},
        {"other dimension", 3, uv, 0, kVertexStreamsDefault, twoPositions, false},
        {"new channel", 3, color, 0, kVertexStreamsDefault, formats, false},
        {"removed channel", 3, 0, uv, kVertexStreamsDefault, formats, false},
        {"split streams", 3, uv, 0, kVertexStreamsSkinnedSplit, formats, false},
        {"more vertices", 5, uv, 0, kVertexStreamsDefault, formats, false},
    };
    for (const Case& c : cases)
    {
        VertexData vd;
        vd.CreateChannels(3, 1u | uv, 0, kVertexStreamsDefault, formats);
        // The y values 10, 11 and 12 tell the vertices apart, so a position copied with a wrong
        // stride or offset shows up.
        for (uint32_t v = 0; v < 3; ++v)
            reinterpret_cast<float*>(vd.GetChannelIterator(kShaderChannelVertex, v).pointer)[1] = 10.0f + static_cast<float>(v);
        // The copy is taken before the call under test, so both records start from the same old
        // layout and must end with the same channels, streams and size.
        VertexData expected(vd);
        expected.LayoutStreams(c.vertices, c.add, c.remove, c.streams, c.formats);
        // The address is noted before the request; comparing it afterwards tells a kept block from
        // a new one.
        const uint8_t* block = vd.GetData();
        vd.CreateChannels(c.vertices, c.add, c.remove, c.streams, c.formats);
        EXPECT_EQ(vd.GetData() == block, c.keepsBlock) << c.name;
        EXPECT_EQ(std::memcmp(&vd.GetChannels(), &expected.GetChannels(), sizeof(VertexChannelsInfo)), 0) << c.name;
        for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
            EXPECT_EQ(std::memcmp(&vd.GetStream(s), &expected.GetStream(s), sizeof(VertexStreamInfo)), 0) << c.name << " stream " << s;
        EXPECT_EQ(vd.GetDataSize(), expected.GetDataSize()) << c.name;
        // Only the first three vertices were given values; in the case that grows to five,
        // vertices 3 and 4 are not looked at.
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(reinterpret_cast<float*>(vd.GetChannelIterator(kShaderChannelVertex, v).pointer)[1], 10.0f + static_cast<float>(v)) << c.name;
    }
}

// The copy keeps the source's streams and elements for the channels asked for and takes the caller's tag:
// all of them copy the block as it is, fewer are converted into the smaller block; a swap exchanges tags.
TEST(VertexDataTest, SubsetCopyKeepsItsChannelsValuesAndTag)
{
    VertexData source;
    source.CreateChannels(2, 0x0B, 0, kVertexStreamsSkinnedSplit, GetDefaultChannelFormats());
    for (int32_t channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0})
    {
        const StrideIterator it = source.GetChannelIterator(channel);
        for (uint32_t v = 0; v < 2; ++v)
        {
            // Each element says where it belongs: vertex 1 of channel 3 starts with (3, 1). The
            // byte count below follows the dimension, so the 7 is written only for three-component
            // channels. This holds for four-byte components and at most three of them.
            const float value[3] = {float(channel), float(v), 7.0f};
            std::memcpy(it.pointer + v * it.stride, value, 4 * source.GetChannel(channel).dimension);
        }
    }
    // 0x0B asks for channels 0, 1 and 3, all that the source has. 0x09 drops the normal, so stream
    // 0 gets narrower and its vertices must be moved.
    for (uint32_t channels : {0x0Bu, 0x09u})
    {
        VertexData copy;
        VertexDataCopyWithChannels(copy, source, channels, 5);
        EXPECT_EQ(copy.GetTag(), 5u);
        EXPECT_EQ(copy.GetChannelMask(), channels);
        EXPECT_EQ(copy.GetStream(1).channelMask, 0x08u) << "the source's streams";
        for (int32_t channel : {kShaderChannelVertex, kShaderChannelTexCoord0})
        {
            const StrideIterator it = copy.GetChannelIterator(channel, 1);
            float value[2];
            std::memcpy(value, it.pointer, sizeof(value));
            EXPECT_EQ(value[0], float(channel)) << channels;
            EXPECT_EQ(value[1], 1.0f) << channels;
        }
        // The new record has tag 0, which the swap must hand to copy.
        VertexData other;
        other.Swap(copy);
        EXPECT_EQ(other.GetTag(), 5u);
        EXPECT_EQ(copy.GetTag(), 0u);
    }
}

// A dynamic batch reads a mesh through its layout as it stands: every channel and stream record, the block
// and its size; each channel's vertices are found in its own stream, and none past the block's end.
TEST(VertexDataTest, TheBatchRecordCarriesTheLayoutBlockAndSize)
{
    VertexData vd;
    vd.CreateChannels(4, 0x0B, 0, kVertexStreamsSkinnedSplit, GetDefaultChannelFormats());
    // Three of the four vertices are asked for. Only vertexCount follows that number; the data
    // size stays that of the whole block.
    const DynamicBatchVertexData record = GetDynamicBatchVertexData(vd, 3);
    EXPECT_EQ(std::memcmp(record.channels, vd.GetChannels().channels, sizeof(record.channels)), 0);
    for (int32_t s = 0; s < 4; ++s)
        EXPECT_EQ(std::memcmp(&record.streams[s], &vd.GetStream(s), sizeof(VertexStreamInfo)), 0) << "stream " << s;
    EXPECT_EQ(record.data, vd.GetData());
    EXPECT_EQ(record.dataSize, vd.GetDataSize());
    EXPECT_EQ(record.vertexCount, 3u);
    for (int32_t channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0})
    {
        const StrideIterator it = vd.GetChannelIterator(channel, 2);
        // The limit is the block, not vertexCount: vertices 2 and 3 are given although the record
        // counts three. The pointer is to the start of a vertex within its stream, so the
        // channel's offset is added before comparing.
        const uint8_t* vertices = BatchStreamVertices(record, channel, 2, 2);
        ASSERT_NE(vertices, nullptr) << channel;
        EXPECT_EQ(vertices + record.channels[channel].offset, it.pointer) << channel;
    }
    EXPECT_EQ(BatchChannelOffset(record, kShaderChannelNormal), vd.GetChannel(kShaderChannelNormal).offset);
    // A batch vertex is the streams one after another.
    EXPECT_EQ(BatchChannelOffset(record, kShaderChannelTexCoord0), vd.GetStream(0).stride + vd.GetChannel(kShaderChannelTexCoord0).offset);
    EXPECT_EQ(BatchVertexSize(record), vd.GetStream(0).stride + vd.GetStream(1).stride);
    EXPECT_FALSE(BatchVerticesInterleaved(record));
    EXPECT_EQ(BatchChannelOffset(record, kShaderChannelColor), kBatchChannelAbsent);
    // The last stream holds vertices 0 to 3, so a read from vertex 4 on would begin at the block's
    // end.
    EXPECT_EQ(BatchStreamVertices(record, kShaderChannelTexCoord0, 4, 4), nullptr) << "past the block";
    EXPECT_EQ(BatchStreamVertices(record, kShaderChannelColor, 0, 1), nullptr) << "an absent channel";
}

TEST(VertexDataTest, FloatToHalfFillsTheFourthComponentByChannel)
{
    const float in[3] = {0.5f, 2.0f, -1.0f};
    uint16_t out[4] = {};
    // The source has no fourth component, so the conversion supplies one: 1 for a position, 0 for
    // a texture coordinate.
    ASSERT_TRUE(ConvertOne(kShaderChannelVertex, {kVertexFormatFloat32, 3}, in, {kVertexFormatFloat16, 4}, out));
    EXPECT_EQ(HalfToFloat(out[1]), 2.0f);
    EXPECT_EQ(out[3], FloatToHalf(1.0f));
    // The array still holds the 1 from the conversion above, so the expected zero has to be
    // written, not merely left in place.
    ASSERT_TRUE(ConvertOne(kShaderChannelTexCoord0, {kVertexFormatFloat32, 3}, in, {kVertexFormatFloat16, 4}, out));
    EXPECT_EQ(out[3], 0u);
}

TEST(VertexDataTest, ConversionTable)
{
    const int8_t snorm = -128;
    float f = 0;
    // The value is divided by 127 without a clamp, so -128 gives about -1.008 rather than -1.
    ASSERT_TRUE(ConvertOne(kShaderChannelNormal, {kVertexFormatSNorm8, 1}, &snorm, {kVertexFormatFloat32, 1}, &f));
    EXPECT_FLOAT_EQ(f, -128.0f / 127.0f);

    const uint16_t wide = 0x1234;
    uint8_t narrow = 0;
    // Narrowing keeps the low byte; saturating would give 0xFF.
    ASSERT_TRUE(ConvertOne(kShaderChannelTexCoord0, {kVertexFormatUInt16, 1}, &wide, {kVertexFormatUInt8, 1}, &narrow));
    EXPECT_EQ(narrow, 0x34);

    const int16_t negative = -2;
    uint32_t extended = 0;
    // The sign is extended before the bits are taken as unsigned: 0xFFFE becomes 0xFFFFFFFE, where
    // zero extension would give 0x0000FFFE.
    ASSERT_TRUE(ConvertOne(kShaderChannelTexCoord0, {kVertexFormatSInt16, 1}, &negative, {kVertexFormatUInt32, 1}, &extended));
    EXPECT_EQ(extended, 0xFFFFFFFEu);

    // One value for each edge: the top of the range, a negative that clamps to 0, a NaN that also
    // becomes 0, and 0.5, where 127.5 rounds up to 128.
    const float colour[4] = {1.0f, -3.0f, NAN, 0.5f};
    uint8_t bytes[4] = {};
    ASSERT_TRUE(ConvertOne(kShaderChannelColor, {kVertexFormatFloat32, 4}, colour, {kVertexFormatColor32, 4}, bytes));
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 128);
}

TEST(VertexDataTest, UnsupportedPairIsReportedAndLeftAlone)
{
    const uint8_t colour[4] = {1, 2, 3, 4};
    // The nines mark the output, so a write by the refused conversion would show.
    uint8_t out[4] = {9, 9, 9, 9};
    LogCapture log;
    EXPECT_FALSE(ConvertOne(kShaderChannelColor, {kVertexFormatColor32, 4}, colour, {kVertexFormatUNorm8, 4}, out));
    // An ASSERT, because the next line indexes the first message.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Unsupported conversion of vertex data (format 2 to 3, dimensions 4 to 4)");
    EXPECT_EQ(out[0], 9);
}

TEST(VertexDataTest, IteratorsOfAbsentOrMismatchedChannels)
{
    VertexData vd;
    vd.LayoutStreams(2, 0x01, 0, kVertexStreamsDefault, GetDefaultChannelFormats());
    // The block takes the size that the layout has just computed, so the layout must come first.
    vd.AllocateBlock(vd.GetDataSize());
    EXPECT_EQ(vd.GetChannelIterator(kShaderChannelNormal).pointer, nullptr);
    // The two kinds of lookup fail differently: the plain iterator has stride 1 beside its null
    // pointer, while the checked ones have stride 0.
    EXPECT_EQ(vd.GetChannelIterator(kShaderChannelNormal).stride, 1u);
    EXPECT_EQ(vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat16, 3).stride, 0u);
    const StrideIterator begin = vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
    ASSERT_NE(begin.pointer, nullptr);
    const StrideIterator end = vd.GetChannelCheckedEnd(kShaderChannelVertex, kVertexFormatFloat32, 3);
    // The end is one past the last vertex: two vertices of three floats put it 24 bytes after the
    // beginning.
    EXPECT_EQ(end.pointer, begin.pointer + 2 * 12);
    EXPECT_EQ(end.stride, 12u);
    EXPECT_EQ(vd.GetChannelCheckedEnd(kShaderChannelVertex, kVertexFormatFloat32, 4).pointer, nullptr);
    EXPECT_EQ(vd.GetChannelCheckedEnd(kShaderChannelVertex, kVertexFormatFloat32, 4).stride, 0u);
}

TEST(VertexDataTest, SmoothNormalsOfTwoTriangles)
{
    const float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 1};
    float normals[4][3];
    MeshComputeNormals({reinterpret_cast<uint8_t*>(const_cast<float(*)[3]>(positions)), 12}, indices, 4, 1,
        {reinterpret_cast<uint8_t*>(normals), 12});
    EXPECT_EQ(normals[0][2], 1.0f);
    // Vertex 3 is named by no index. It lies on vertex 0 yet gets a zero normal, so normals are
    // gathered by index and not by position, and a sum of zero does not turn into NaN.
    EXPECT_EQ(normals[3][0], 0.0f);
    EXPECT_EQ(normals[3][2], 0.0f);

    // Face normal (0, -6, 1): scaling by 1 / sqrt(37) and dividing by sqrt(37) differ in the last bit.
    const float tilted[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 6}};
    const uint32_t triangle[3] = {0, 1, 2};
    MeshComputeNormals({reinterpret_cast<uint8_t*>(const_cast<float(*)[3]>(tilted)), 12}, triangle, 3, 1, {reinterpret_cast<uint8_t*>(normals), 12});
    // The comparison is exact, since EXPECT_FLOAT_EQ accepts a few units in the last place and
    // would let the other way of scaling pass.
    EXPECT_EQ(normals[0][1], -0.986393928527832f);
}
} // namespace
