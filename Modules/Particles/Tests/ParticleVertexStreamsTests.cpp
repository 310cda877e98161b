/*
 * Checks how particle vertex stream lists become vertex layouts and per-particle data blocks.
 * Stream ids go through MakeList into a fixed-size byte list, which Layout hands to
 * BuildRendererVertexLayout, so most tests compare strides, offsets and channel dimensions with
 * sums worked out by hand. The last test runs WriteParticleStreams on two particles and reads
 * floats back out of the raw blocks at the same kind of offsets. The tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <xxhash.h>

#include "Modules/Particles/ParticleVertexStreams.h"
#include "Modules/Particles/Tests/ParticleGeometryTestSupport.h"
#include "Runtime/Meshes/VertexData.h"
#include "Testing/LogCapture.h"

namespace
{
// The ids are copied without a bounds check, so a test must not pass more than
// kParticleStreamListBytes of them.
void MakeList(uint8_t list[kParticleStreamListBytes], std::initializer_list<int> ids)
{
    // The whole tail is filled, not just one entry after the ids, because the layout hash covers
    // all kParticleStreamListBytes bytes and would otherwise depend on stack contents.
    memset(list, kParticleStreamListEnd, kParticleStreamListBytes);
    int n = 0;
    for (int id : ids)
        list[n++] = static_cast<uint8_t>(id);
}

ParticleVertexLayout Layout(std::initializer_list<int> ids, bool custom = true, int renderMode = 0, ParticleMeshLayoutInfo mesh = {})
{
    uint8_t list[kParticleStreamListBytes];
    MakeList(list, ids);
    ParticleVertexLayout layout;
    BuildRendererVertexLayout(list, custom, renderMode, mesh, layout);
    return layout;
}
} // namespace

TEST(ParticleVertexStreams, LayoutsPackBlockStreamsIntoTextureChannels)
{
    // Each row gives the stride as fixed fields plus block bytes. For {0, 3, 4, 8, 9} that is 12
    // for position, 4 for colour and 16 for the block, which makes 32; the block's 2 + 1 + 1
    // floats fill texture channel 0.
    struct Case
    {
        std::initializer_list<int> ids;
        bool custom;
        int stride;
        int blockBytes;
        int tex[4]; // dimensions of texture channels 0-3
    };
    const Case cases[] = {
        {{9}, false, 36, 8, {2, 0, 0, 0}},                       // the default quad list whatever is stored
        {{0, 3, 4, 8, 9}, true, 32, 16, {4, 0, 0, 0}},           // UV, blend and frame in one channel
        {{0, 10, 10}, true, 36, 24, {4, 2, 0, 0}},
        {{3, 26, 26, 26, 26, 26, 12}, true, 4 + 84, 84, {4, 4, 4, 1}}, // past the fourth all land on 3
        {{2}, true, 16, 0, {0, 0, 0, 0}},                        // no position id: no position field
        {{3, 4}, true, 4 + 8, 8, {2, 0, 0, 0}},
        {{0, 3, 0, 4, 3}, true, 12 + 4 + 8 + 12 + 4, 8, {2, 0, 0, 0}}, // a fixed id listed again still takes its bytes
    };
    // In the row with five 26s the block holds 5 x 4 + 1 = 21 floats, or 84 bytes. Channel 3 ends
    // with dimension 1 because the final one-float stream is the last to land on it.
    for (const Case& c : cases)
    {
        const ParticleVertexLayout layout = Layout(c.ids, c.custom);
        EXPECT_EQ(layout.vertexStride, c.stride);
        EXPECT_EQ(layout.blockBytes, c.blockBytes);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(layout.channels.channels[kShaderChannelTexCoord0 + t].dimension, c.tex[t]) << "channel " << t;
        // Without custom streams the stored list is ignored, so the {9} row still expects a
        // position although id 0 is not in it.
        const bool position = !c.custom || std::find(c.ids.begin(), c.ids.end(), 0) != c.ids.end();
        EXPECT_EQ(layout.channels.channels[kShaderChannelVertex].dimension, position ? 3 : 0);
        EXPECT_EQ((layout.channelMask >> kShaderChannelVertex) & 1u, position ? 1u : 0u);
    }
    const ParticleVertexLayout colourFirst = Layout({3, 4});
    EXPECT_EQ(colourFirst.colorOffset, 0);
    EXPECT_EQ(colourFirst.channels.channels[kShaderChannelTexCoord0].offset, 4);
    // The tangent sits behind the block although its id comes first: position takes bytes 0 to 11,
    // the 8-byte UV block starts at 12 and the tangent at 20, for a stride of 36.
    const ParticleVertexLayout tangent = Layout({0, 2, 4});
    EXPECT_EQ(tangent.blockOffset, 12);
    EXPECT_EQ(tangent.tangentOffset, 20);
    EXPECT_EQ(tangent.channels.channels[kShaderChannelTangent].offset, 20);
    // The bytes of a repeated fixed id come after every field, so no field moves.
    const ParticleVertexLayout repeated = Layout({0, 2, 4, 0});
    EXPECT_EQ(repeated.blockOffset, 12);
    EXPECT_EQ(repeated.tangentOffset, 20);
    EXPECT_EQ(repeated.vertexStride, 36 + 12);
}

TEST(ParticleVertexStreams, HashFlagsAndUnknownIds)
{
    const ParticleVertexLayout custom = Layout({0, 1, 3, 4});
    EXPECT_EQ(static_cast<uint32_t>(custom.streamListHash), XXH32(custom.activeStreams, kParticleStreamListBytes, 0x8F37154Bu));
    // A layout that does not use the stored list reports hash 0, whatever ids were stored.
    EXPECT_EQ(Layout({0, 1, 3, 4}, false).streamListHash, 0);
    EXPECT_NE(Layout({0, 1, 3, 5}).streamListHash, custom.streamListHash);

    const ParticleVertexLayout noise = Layout({40, 43});
    EXPECT_TRUE(noise.needsNoiseSum);
    EXPECT_TRUE(noise.needsNoiseSample);
    EXPECT_EQ(Layout({4, 5, 6, 20}).uvStreamCount, 3);

    // The capture has to exist before Layout runs, since the message is logged during the build.
    // The unknown id adds no bytes, so the block is just the 8 of id 4.
    LogCapture log;
    const ParticleVertexLayout unknown = Layout({0, 200, 4});
    EXPECT_TRUE(log.Has("Unexpected Particle System vertex stream (200)"));
    EXPECT_EQ(unknown.blockBytes, 8);
}

TEST(ParticleVertexStreams, StoredListsKeep45IdsAndTheTerminator)
{
    // The ids cycle through 12, 13 and 14, which take one, two and three floats. The 45 that are
    // kept form 15 such groups of 24 bytes, 360 in all.
    uint8_t source[60];
    for (int i = 0; i < 60; ++i)
        source[i] = static_cast<uint8_t>(12 + i % 3);
    uint8_t list[kParticleStreamListBytes];
    EXPECT_EQ(CopyParticleStreamList(list, source, 60), 45);
    EXPECT_EQ(list[44], source[44]);
    EXPECT_EQ(list[45], kParticleStreamListEnd);
    // A full list without an end marker is walked completely.
    ParticleVertexLayout layout;
    BuildRendererVertexLayout(list, true, 0, ParticleMeshLayoutInfo(), layout);
    EXPECT_EQ(layout.blockBytes, 15 * (4 + 8 + 12));
}

TEST(ParticleVertexStreams, DefaultMeshLayoutFollowsTheMesh)
{
    // Mask 0x3 announces two UV sets. The second starts after 12 + 12 + 4 + 8 = 36 bytes.
    ParticleMeshLayoutInfo mesh;
    mesh.present = true;
    mesh.hasNormals = true;
    mesh.texCoordMask = 0x3;
    const ParticleVertexLayout layout = Layout({}, false, 4, mesh);
    EXPECT_EQ(layout.activeStreams[0], kStreamPosition);
    EXPECT_EQ(layout.activeStreams[1], kStreamNormal);
    EXPECT_EQ(layout.activeStreams[2], kStreamVertexColor);
    EXPECT_EQ(layout.activeStreams[3], kParticleStreamListEnd);
    EXPECT_EQ(layout.uvStreamCount, 2);
    // position, normal, colour, uv0 (2 floats) and uv1 (4 floats).
    EXPECT_EQ(layout.vertexStride, 12 + 12 + 4 + 8 + 16);
    EXPECT_EQ(layout.channels.channels[kShaderChannelTexCoord1].dimension, 4);
    EXPECT_EQ(layout.channels.channels[kShaderChannelTexCoord1].offset, 36);
}

// The two particles differ in seed and age, so reading at one stride into the block array proves
// that the second particle's own values were used.
TEST(ParticleVertexStreams, PerParticleBlocks)
{
    TestParticles p(2);
    p.storage->randomSeed[0] = 0;
    p.storage->randomSeed[1] = 5;
    p.storage->ageNormalised[1] = 0.5f;
    GeometryJobRecord record = MakeQuadRecord(p);
    record.frameCount = 4.0f;
    // Frame 0.55 of 4 gives 2.2, so the frame stream expects 2.2 and the blend stream its
    // fraction, 0.2.
    float frames[4] = {0.55f, 0.0f, 0.0f, 0.0f};
    GeometryScratch scratch;
    scratch.count = 2;
    scratch.slots = 4;
    scratch.frames = frames;
    {
        uint8_t list[kParticleStreamListBytes];
        MakeList(list, {4, 12, 9});
        uint8_t blocks[2 * 16];
        StreamSlotTable slots;
        WriteParticleStreams(list, blocks, 16, false, record, *p.storage, scratch, slots);
        EXPECT_EQ(slots.offset[kStreamUv0], 0);
        EXPECT_EQ(slots.offset[kStreamSize1], -1);
        float size, frame;
        // The blocks are plain bytes, so floats are copied out rather than read through a cast
        // pointer.
        memcpy(&size, blocks + 8, 4);
        memcpy(&frame, blocks + 12, 4);
        EXPECT_EQ(size, 1.0f);
        EXPECT_FLOAT_EQ(frame, 2.2f);
    }
    {
        uint8_t list[kParticleStreamListBytes];
        // Ids 0 and 3 take no room in the block. The other four use 2 + 1 + 3 + 3 floats, which is
        // the 36-byte stride, and the last of them starts at byte 24.
        MakeList(list, {0, 3, 24, 8, 18, 28});
        uint8_t blocks[2 * 36];
        StreamSlotTable slots;
        WriteParticleStreams(list, blocks, 36, false, record, *p.storage, scratch, slots);
        EXPECT_EQ(slots.offset[kStreamPosition], 0);
        EXPECT_EQ(slots.offset[kStreamVertexColor], 0);
        float v[9];
        memcpy(v, blocks, sizeof(v));
        EXPECT_EQ(v[0], RandomFromSeed(1068538453u));
        EXPECT_EQ(v[1], RandomFromSeed(1068538454u));
        EXPECT_NEAR(v[2], 0.2f, 1e-5f); // blend of frame 0.55 x 4
        EXPECT_EQ(v[3], 0.0f);          // no angular velocity: zeros
        EXPECT_EQ(v[5], 0.0f);
        float aging[2];
        memcpy(aging, blocks + 36 + 24, 8);
        EXPECT_EQ(aging[0], RandomFromSeed(5u + 1068538453u + 50000u));
    }
    {
        // An id outside the catalogue is reported by the prepass too, and the ids after it still fill.
        uint8_t list[kParticleStreamListBytes];
        MakeList(list, {200, 21});
        uint8_t blocks[2 * 4];
        StreamSlotTable slots;
        LogCapture log;
        WriteParticleStreams(list, blocks, 4, false, record, *p.storage, scratch, slots);
        EXPECT_TRUE(log.Has("Unexpected Particle System vertex stream (200)"));
        float age;
        // Byte 4 is the second particle, because id 200 takes no room. Its stored age of 0.5 comes
        // out as 0.005, a hundredth.
        memcpy(&age, blocks + 4, 4);
        EXPECT_FLOAT_EQ(age, 0.005f);
    }
    // The record and the writes above use this storage, so it goes last. EXPECT checks do not
    // leave the test, so a failed one still reaches this call.
    p.Release();
}
