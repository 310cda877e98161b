#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Meshes/VertexChannelLayout.h"

namespace
{
const VertexChannelFormat kFormats[kShaderChannelCount] = {{0, 3}, {0, 3}, {2, 4}, {0, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 4}};

TEST(VertexChannelLayoutTest, PackedLayoutsAndStrides)
{
    ChannelInfo out[kShaderChannelCount];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(VertexChannelLayoutFromMask(0b1001, kFormats, out), 20u);
    EXPECT_EQ(out[0].offset, 0);
    EXPECT_EQ(out[3].offset, 12);
    EXPECT_EQ(out[3].dimension, 2);
    EXPECT_EQ(out[1].stream, 0xEE); // channels outside the mask are left alone

    // Channels of the first mask take its formats, the rest the second's.
    const VertexChannelFormat halves[kShaderChannelCount] = {{1, 4}, {1, 4}, {2, 4}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 4}};
    EXPECT_EQ(VertexChannelLayoutFromTwoSources(0b0001, kFormats, 0b0101, halves, out), 12u + 4u);
    EXPECT_EQ(out[0].format, 0);
    EXPECT_EQ(out[2].offset, 12);

    uint32_t offsets[kShaderChannelCount] = {};
    EXPECT_EQ(VertexChannelStride(0x9F, kFormats, offsets), 12u + 12u + 4u + 8u + 4u + 16u);
    EXPECT_EQ(offsets[4], 36u);
    EXPECT_EQ(offsets[7], 40u);
    EXPECT_EQ(VertexChannelStride(0, kFormats, nullptr), 0u);
}

TEST(VertexChannelLayoutTest, FillDefaultsSwapBytesAndCopy)
{
    VertexData vd;
    vd.CreateChannels(4, 0x01, 0, kVertexStreamsDefault, kFormats);
    for (uint32_t v = 0; v < 4; ++v)
    {
        float* p = reinterpret_cast<float*>(vd.GetChannelIterator(kShaderChannelVertex, v).pointer);
        p[0] = static_cast<float>(v);
        p[1] = 1.5f;
        p[2] = -2.0f;
    }
    // An added colour channel keeps the positions; its defaults are opaque white from the first vertex asked.
    vd.CreateChannels(4, 1u << kShaderChannelColor, 0, kVertexStreamsDefault, kFormats);
    VertexDataFillDefaults(vd, 1, 10, 1u << kShaderChannelColor);
    EXPECT_EQ(*vd.GetChannelIterator(kShaderChannelColor, 0).pointer, 0);
    for (uint32_t v = 1; v < 4; ++v)
        EXPECT_EQ(std::memcmp(vd.GetChannelIterator(kShaderChannelColor, v).pointer, "\xFF\xFF\xFF\xFF", 4), 0) << v;
    EXPECT_EQ(reinterpret_cast<float*>(vd.GetChannelIterator(kShaderChannelVertex, 3).pointer)[0], 3.0f);

    // Floats turn byte order, colour bytes do not; twice gives the same block.
    const std::vector<uint8_t> before(vd.GetData(), vd.GetData() + vd.GetDataSize());
    VertexDataSwapBytes(vd);
    const uint8_t* p = vd.GetChannelIterator(kShaderChannelVertex, 1).pointer;
    const uint8_t oneBigEndian[4] = {0x3F, 0x80, 0, 0};
    EXPECT_EQ(std::memcmp(p, oneBigEndian, 4), 0);
    EXPECT_EQ(std::memcmp(vd.GetChannelIterator(kShaderChannelColor, 1).pointer, "\xFF\xFF\xFF\xFF", 4), 0);
    VertexDataSwapBytes(vd);
    EXPECT_EQ(std::vector<uint8_t>(vd.GetData(), vd.GetData() + vd.GetDataSize()), before);

    // A copy into half positions converts; only as many vertices as the smaller record holds.
    const VertexChannelFormat halves[kShaderChannelCount] = {{1, 3}, {1, 3}, {2, 4}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 4}};
    VertexData small;
    small.CreateChannels(2, 0x05, 0, kVertexStreamsDefault, halves);
    EXPECT_TRUE(VertexDataCopyVertices(100, 0x05, vd, small));
    EXPECT_EQ(reinterpret_cast<uint16_t*>(small.GetChannelIterator(kShaderChannelVertex, 1).pointer)[1], 0x3E00); // 1.5 as a half
    EXPECT_EQ(small.GetChannelIterator(kShaderChannelColor, 1).pointer[2], 0xFF);

    vd.CreateChannels(0, 0, 0, kVertexStreamsDefault, kFormats);
    EXPECT_EQ(vd.GetData(), nullptr);
}
} // namespace
