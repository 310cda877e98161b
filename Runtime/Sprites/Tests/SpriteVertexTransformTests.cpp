#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Sprites/SpriteVertexTransform.h"

namespace
{
// A source vertex of position, normal and tangent (40 bytes) followed by 8 bytes of texture coordinates.
struct Source
{
    float position[3];
    float normal[3];
    float tangent[4];
    float uv[2];
};

std::vector<float> Transform(const Matrix4x4f& m, const Source& s, bool normal, bool tangent, bool extra, uint32_t options, uint32_t color = 0)
{
    std::vector<uint8_t> out(BatchOutputVertexSize(normal, tangent, extra ? 8 : 0, options));
    TransformVerticesForBatch(out.data(), m, 1, reinterpret_cast<const uint8_t*>(&s), normal ? 12 : -1, tangent ? 24 : -1, sizeof(Source),
        extra ? reinterpret_cast<const uint8_t*>(s.uv) : nullptr, BatchExtraLayout(extra ? 8 : 0, sizeof(Source)), BatchOptionsAndColor(options, color));
    std::vector<float> floats(out.size() / 4);
    std::memcpy(floats.data(), out.data(), floats.size() * 4);
    return floats;
}

Matrix4x4f Scale(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

TEST(SpriteVertexTransformTest, OutputFieldsFollowTheOptionsAndTheSourceLayout)
{
    const Source s = {{1, 2, 3}, {1, 0, 0}, {0, 1, 0, -1}, {0.25f, 0.75f}};
    struct Case
    {
        const char* what;
        Matrix4x4f matrix;
        bool normal, tangent, extra;
        uint32_t options;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"position and extra only", Matrix4x4f::identity, false, false, true, 0, {1, 2, 3, 0.25f, 0.75f}},
        {"mirrored x", Matrix4x4f::identity, false, false, false, kBatchMirrorX, {-1, 2, 3}},
        {"mirrored y", Matrix4x4f::identity, false, false, false, kBatchMirrorY, {1, -2, 3}},
        {"synthesized negated normal", Matrix4x4f::identity, false, false, false, kBatchSynthesizeNormal | kBatchNegateSynthesized, {1, 2, 3, 0, 0, -1}},
        {"synthesized tangent", Matrix4x4f::identity, false, false, false, kBatchSynthesizeTangent, {1, 2, 3, 1, 0, 0, 1}},
        {"scaled normal", Scale(2, 1, 1), true, false, false, 0, {2, 2, 3, 2, 0, 0}},
        {"inverse transposed normal", Scale(2, 1, 1), true, false, false, kBatchInverseTransposeNormals, {2, 2, 3, 0.5f, 0, 0}},
        {"source tangent keeps w", Scale(2, 1, 1), false, true, false, 0, {2, 2, 3, 0, 1, 0, -1}},
        {"zero pair after extra", Matrix4x4f::identity, false, false, true, kBatchWriteZeroPair, {1, 2, 3, 0.25f, 0.75f, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<float> got = Transform(c.matrix, s, c.normal, c.tangent, c.extra, c.options);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
    }
}

TEST(SpriteVertexTransformTest, TheColourWordComesOnlyWithASynthesisOption)
{
    const Source s = {{1, 2, 3}, {}, {}, {0.5f, 0.5f}};
    std::vector<uint8_t> out(24);
    TransformVerticesForBatch(out.data(), Matrix4x4f::identity, 1, reinterpret_cast<const uint8_t*>(&s), -1, -1, sizeof(Source),
        reinterpret_cast<const uint8_t*>(s.uv), BatchExtraLayout(8, sizeof(Source)), BatchOptionsAndColor(kBatchWriteColor | kBatchNegateSynthesized, 0xAABBCCDDu));
    uint32_t color;
    std::memcpy(&color, out.data() + 12, 4);
    EXPECT_EQ(color, 0xAABBCCDDu);
    EXPECT_EQ(BatchOutputVertexSize(false, false, 8, kBatchWriteColor), 24u);
    EXPECT_EQ(BatchOutputVertexSize(false, false, 8, kBatchNegateSynthesized), 20u);
}

TEST(SpriteVertexTransformTest, EveryVertexAdvancesBySourceAndExtraStrides)
{
    const float source[2][5] = {{0, 0, 0, 0.1f, 0.2f}, {5, 6, 7, 0.3f, 0.4f}};
    float out[2][5];
    Matrix4x4f m = Matrix4x4f::identity;
    m[12] = 10; // translation
    TransformVerticesForBatch(reinterpret_cast<uint8_t*>(out), m, 2, reinterpret_cast<const uint8_t*>(source), -1, -1, 20,
        reinterpret_cast<const uint8_t*>(&source[0][3]), BatchExtraLayout(8, 20), 0);
    EXPECT_FLOAT_EQ(out[0][0], 10.0f);
    EXPECT_FLOAT_EQ(out[1][0], 15.0f);
    EXPECT_FLOAT_EQ(out[1][4], 0.4f);
}

// The fixed-layout routines (20-byte sprite vertices, plain copies by extra word count) write what the
// general loops write, byte for byte, for several vertices in a row.
TEST(SpriteVertexTransformTest, FixedLayoutRoutinesMatchTheGeneralLoops)
{
    struct Case
    {
        const char* name;
        uint32_t stride;
        int32_t normalOffset, tangentOffset;
        uint32_t extraOffset, extraSize; // extraSize 0: no extra record
        uint32_t options;
    };
    const Case cases[] = {
        {"sprite", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor},
        {"sprite, mirrored, normal", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeNormal | kBatchMirrorX},
        {"sprite, normal, tangent, zeros", 20, -1, -1, 12, 11, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeNormal | kBatchSynthesizeTangent | kBatchWriteZeroPair},
        {"sprite layout, tangent only: general", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeTangent},
        {"sprite, mirrored y, normal, tangent", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeNormal | kBatchSynthesizeTangent | kBatchMirrorY},
        {"sprite, mirrored x, normal, tangent", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeNormal | kBatchSynthesizeTangent | kBatchMirrorX},
        {"sprite, inverse transpose normal", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchSynthesizeNormal | kBatchInverseTransposeNormals},
        {"plain, no extra", 12, -1, -1, 0, 0, 0},
        {"plain, 5 words", 32, -1, -1, 12, 20, 0},
        {"plain, tangent, 2 words", 36, -1, 12, 28, 8, 0},
        {"plain, normal and tangent, 3 words", 52, 12, 24, 40, 12, 0},
        {"normal without tangent: general", 32, 12, -1, 24, 8, 0},
        {"6 words: general", 36, -1, -1, 12, 24, 0},
    };
    Matrix4x4f m = Scale(2, -3, 0.5f);
    m[4] = 0.25f; // shear
    m[13] = 7;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t count = 3;
        std::vector<float> source(c.stride / 4 * count);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<float>(i) * 0.5f - 3.0f;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(source.data());
        const uint8_t* extra = c.extraSize ? src + c.extraOffset : nullptr;
        const uint64_t layout = BatchExtraLayout(c.extraSize, c.extraSize ? c.stride : 0);
        const uint64_t options = BatchOptionsAndColor(c.options, 0x11223344u);
        const size_t size = BatchOutputVertexSize(c.normalOffset >= 0, c.tangentOffset >= 0, c.extraSize, c.options) * count;
        std::vector<uint8_t> fast(size + 4, 0xCD), general(size + 4, 0xCD);
        TransformVerticesForBatch(fast.data(), m, count, src, c.normalOffset, c.tangentOffset, c.stride, extra, layout, options);
        TransformVerticesGeneric(general.data(), m, count, src, c.normalOffset, c.tangentOffset, c.stride, extra, layout, options);
        EXPECT_EQ(fast, general);
        EXPECT_EQ(fast[size], 0xCD); // nothing past the output
    }
}
// A run of vertices is each vertex written alone, one after another, and nothing lands past the last one,
// whatever the vertex size, the extra record and the constant fields around it.
TEST(SpriteVertexTransformTest, ARunWritesEachVertexAsAloneAndStopsAtItsEnd)
{
    struct Case
    {
        const char* name;
        uint32_t stride;
        int32_t normalOffset, tangentOffset;
        uint32_t extraOffset, extraSize; // extraSize 0: no extra record
        uint32_t options;
    };
    const Case cases[] = {
        {"colour only", 12, -1, -1, 0, 0, kBatchWriteColor},
        {"zero pair only", 12, -1, -1, 0, 0, kBatchWriteZeroPair},
        {"made-up normal and tangent, no extra", 12, -1, -1, 0, 0, kBatchSynthesizeNormal | kBatchSynthesizeTangent | kBatchNegateSynthesized},
        {"everything, one word", 16, -1, -1, 12, 4, kBatchSynthesizeNormal | kBatchWriteColor | kBatchWriteZeroPair | kBatchSynthesizeTangent},
        {"source normal, colour, zeros, made-up tangent", 32, 12, -1, 24, 8, kBatchWriteColor | kBatchWriteZeroPair | kBatchSynthesizeTangent},
        {"source tangent, made-up normal, 7 words", 56, -1, 12, 28, 28, kBatchSynthesizeNormal | kBatchWriteColor | kBatchInverseTransposeNormals},
        {"source normal and tangent, zeros", 40, 12, 24, 0, 0, kBatchWriteZeroPair | kBatchMirrorY},
        {"sprite layout, zeros", 20, -1, -1, 12, 8, kBatchNegateSynthesized | kBatchWriteColor | kBatchWriteZeroPair},
        {"plain, 3 words", 24, -1, -1, 12, 12, 0},
    };
    Matrix4x4f m = Scale(1.5f, 2, -1);
    m[8] = 0.5f;
    m[14] = -4;
    constexpr size_t kGuard = 64;
    for (const Case& c : cases)
        for (uint32_t count : {1u, 2u, 3u, 7u})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " vertices");
            std::vector<float> source(c.stride / 4 * count);
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = static_cast<float>(i) * 0.25f + 1.0f;
            const uint8_t* src = reinterpret_cast<const uint8_t*>(source.data());
            const uint64_t layout = BatchExtraLayout(c.extraSize, c.extraSize ? c.stride : 0);
            const uint64_t options = BatchOptionsAndColor(c.options, 0x55667788u);
            const size_t size = BatchOutputVertexSize(c.normalOffset >= 0, c.tangentOffset >= 0, c.extraSize, c.options);
            std::vector<uint8_t> alone(size * count);
            for (uint32_t v = 0; v < count; ++v)
                TransformVerticesGeneric(alone.data() + v * size, m, 1, src + v * c.stride, c.normalOffset, c.tangentOffset, c.stride,
                    c.extraSize ? src + v * c.stride + c.extraOffset : nullptr, layout, options);
            for (auto transform : {&TransformVerticesGeneric, &TransformVerticesForBatch})
            {
                std::vector<uint8_t> run(size * count + kGuard, 0xCD);
                transform(run.data(), m, count, src, c.normalOffset, c.tangentOffset, c.stride, c.extraSize ? src + c.extraOffset : nullptr, layout,
                    options);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), run.begin()));
                EXPECT_EQ(std::count(run.begin() + size * count, run.end(), 0xCD), static_cast<std::ptrdiff_t>(kGuard));
            }
        }
}
} // namespace

// The device's copy for a mesh added with options reads the record as the sprite lays it out (positions,
// an own normal, texture coordinates in the same vertex, an own colour right before them) from the first
// vertex asked for, and refuses a record without positions or a batch whose stride its output would not fill.
TEST(SpriteVertexTransformTest, TheBatchCopyReadsTheDevicesVertexRecord)
{
    std::vector<Source> sources(3);
    for (size_t i = 0; i < sources.size(); ++i)
        sources[i] = Source{{float(i), 1, 2}, {0, 1, 0}, {1, 0, 0, 1}, {0.25f * float(i), 0.5f}};
    const uint8_t* base = reinterpret_cast<const uint8_t*>(sources.data());
    // The mesh's block: positions, normal and texture coordinates in one stream.
    DynamicBatchVertexData record = {};
    record.channels[0] = VertexChannelDesc{0, 0, 0, 3};
    record.channels[1] = VertexChannelDesc{0, 12, 0, 3};
    record.channels[3] = VertexChannelDesc{0, 40, 0, 2};
    record.streams[0] = VertexStreamDesc{0x0Bu, 0, 0, 0, sizeof(Source), 0};
    record.data = base;
    record.dataSize = sizeof(Source) * sources.size();
    record.vertexCount = 3;
    Matrix4x4f m = Matrix4x4f::identity;
    m[12] = 3;
    const uint32_t options = kBatchNegateSynthesized | kBatchWriteColor | kBatchMirrorX;
    const uint32_t stride = BatchOutputVertexSize(true, false, 8, options);
    ASSERT_EQ(stride, 12u + 12u + 4u + 8u);
    std::vector<uint8_t> viaRecord(2 * stride), direct(2 * stride);
    ASSERT_TRUE(TransformBatchMeshVertices(viaRecord.data(), stride, m, record, 1, 2, options, 0x11223344u));
    TransformVerticesForBatch(direct.data(), m, 2, base + sizeof(Source), 12, -1, sizeof(Source), base + sizeof(Source) + 40,
        BatchExtraLayout(8, sizeof(Source)), BatchOptionsAndColor(options, 0x11223344u));
    EXPECT_EQ(viaRecord, direct);
    std::vector<uint8_t> untouched(2 * stride + 4, 0xEE);
    EXPECT_FALSE(TransformBatchMeshVertices(untouched.data(), stride + 4, m, record, 1, 2, options, 0));

    // A mesh's own colour rides in front of the texture coordinates as one extra record where the options
    // leave the colour to it; where they write the renderer's, the mesh's is not read; a colour anywhere else
    // is refused.
    record.channels[2] = VertexChannelDesc{0, 36, 2, 4};
    std::vector<uint8_t> written(2 * stride);
    ASSERT_TRUE(TransformBatchMeshVertices(written.data(), stride, m, record, 1, 2, options, 0x11223344u));
    EXPECT_EQ(written, direct);
    const uint32_t carried = kBatchNegateSynthesized | kBatchMirrorX;
    const uint32_t colorStride = BatchOutputVertexSize(true, false, 12, carried);
    ASSERT_EQ(colorStride, stride);
    std::vector<uint8_t> withColor(2 * stride), directColor(2 * stride);
    ASSERT_TRUE(TransformBatchMeshVertices(withColor.data(), stride, m, record, 1, 2, carried, 0x11223344u));
    TransformVerticesForBatch(directColor.data(), m, 2, base + sizeof(Source), 12, -1, sizeof(Source), base + sizeof(Source) + 36,
        BatchExtraLayout(12, sizeof(Source)), BatchOptionsAndColor(carried, 0));
    EXPECT_EQ(withColor, directColor);
    record.channels[2].offset = 32;
    EXPECT_FALSE(TransformBatchMeshVertices(untouched.data(), stride, m, record, 1, 2, carried, 0));
    record.channels[2] = VertexChannelDesc{};
    // Vertices past the block's end, and a block without positions, are refused.
    EXPECT_FALSE(TransformBatchMeshVertices(untouched.data(), stride, m, record, 2, 2, options, 0));
    record.channels[0].dimension = 0;
    EXPECT_FALSE(TransformBatchMeshVertices(untouched.data(), stride, m, record, 1, 2, options, 0));
    EXPECT_EQ(untouched, std::vector<uint8_t>(2 * stride + 4, 0xEE));
}

// A mesh's own colour rides with the texture coordinates as one span in the order the mesh keeps them, in
// any format of whole words; a colour that cannot share that span (in another stream, or not in whole words
// beside the coordinates) takes the colour word's place, widened to whole words when it is larger. A copy
// that writes the renderer colour never reads the mesh's.
TEST(SpriteVertexTransformTest, TheExtraRecordSpansAMeshsColourAndTextureCoordinatesInTheirOwnOrder)
{
    constexpr uint32_t kStride = 40, kCount = 3;
    std::vector<uint8_t> block(kStride * kCount * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    DynamicBatchVertexData record = {};
    record.channels[0] = VertexChannelDesc{0, 0, 0, 3};
    record.channels[3] = VertexChannelDesc{0, 12, 0, 2};
    record.streams[0] = VertexStreamDesc{0x0Du, 0, 0, 0, kStride, 0};
    record.streams[1] = VertexStreamDesc{0x04u, kStride * kCount, 0, 0, kStride, 0};
    // As a stored block shorter than its layout leaves it: a stream past the block's end.
    record.streams[2] = VertexStreamDesc{0x04u, kStride * kCount * 2, 0, 0, kStride, 0};
    record.data = block.data();
    record.dataSize = block.size();
    record.vertexCount = kCount;
    Matrix4x4f m = Matrix4x4f::identity;
    m[13] = 2;
    const uint32_t own = kBatchNegateSynthesized | kBatchMirrorY, renderer = own | kBatchWriteColor;
    const struct
    {
        const char* name;
        VertexChannelDesc colour;
        uint8_t uvOffset;
        bool carried, apart;
        uint32_t start, size;
        int32_t colorAt, uvAt;
    } cases[] = {
        {"float colour after the coordinates", {0, 20, 0, 4}, 12, true, false, 12, 24, 8, 0},
        {"half colour before them", {0, 12, 1, 4}, 20, true, false, 12, 16, 0, 8},
        {"byte colour in a stream of its own", {1, 4, 2, 4}, 12, true, true, 12, 8, -1, 0},
        {"three bytes right before them", {0, 12, 3, 3}, 15, true, true, 15, 8, -1, 0},
        {"half colour in a stream of its own", {1, 4, 1, 4}, 12, true, true, 12, 8, -1, 0},
        {"three halves after them", {0, 20, 1, 3}, 12, true, true, 12, 8, -1, 0},
        {"float colour in a stream of its own", {1, 0, 0, 4}, 12, true, true, 12, 8, -1, 0},
        {"unknown colour format", {0, 20, 13, 4}, 12, false, false, 0, 0, 0, 0},
        {"colour in a stream past the block", {2, 0, 2, 4}, 12, false, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        record.channels[3].offset = c.uvOffset;
        record.channels[2] = c.colour;
        BatchExtraRecord extra;
        ASSERT_EQ(DescribeBatchExtraRecord(record, true, extra), c.carried) << c.name;
        const uint32_t colourBytes = c.colour.dimension * (c.colour.format == 0 ? 4 : c.colour.format == 2 || c.colour.format == 3 ? 1 : 2);
        // A colour apart takes a place of whole words after the position, one word at least.
        const uint32_t place = c.apart ? std::max(4u, (colourBytes + 3) / 4 * 4) : 0;
        const uint32_t packed = BatchOutputVertexSize(false, false, c.carried ? c.size : 8, c.apart ? own | kBatchWriteColor : own);
        const uint32_t stride = c.apart ? packed - 4 + place : packed;
        std::vector<uint8_t> out(kCount * stride, 0xEE), expected(kCount * stride, 0xEE);
        if (c.carried)
        {
            EXPECT_EQ(extra.offset, c.start) << c.name;
            EXPECT_EQ(extra.size, c.size) << c.name;
            EXPECT_EQ(extra.colorAt, c.colorAt) << c.name;
            EXPECT_EQ(extra.uvAt, c.uvAt) << c.name;
            EXPECT_EQ(extra.colorApart, c.apart) << c.name;
            EXPECT_EQ(BatchWrittenVertexSize(false, false, extra, own), stride) << c.name;
            ASSERT_TRUE(TransformBatchMeshVertices(out.data(), stride, m, record, 0, kCount, own, 0x11223344u)) << c.name;
            std::vector<uint8_t> direct(kCount * packed);
            TransformVerticesForBatch(direct.data(), m, kCount, block.data(), -1, -1, kStride, block.data() + c.start, BatchExtraLayout(c.size, kStride),
                BatchOptionsAndColor(c.apart ? own | kBatchWriteColor : own, 0x11223344u));
            if (!c.apart)
                expected = direct;
            // The colour's place after the position holds the mesh's bytes from its own vertices (a colour of
            // fewer than four bytes leaves the rest of the word to the renderer's, unread; a widened place
            // is zero past the colour).
            for (uint32_t v = 0; c.apart && v < kCount; ++v)
            {
                uint8_t* vertex = expected.data() + v * stride;
                const uint8_t* copied = direct.data() + v * packed;
                std::memcpy(vertex, copied, 16);
                if (place > 4)
                    std::memset(vertex + 12, 0, place);
                std::memcpy(vertex + 12 + place, copied + 16, packed - 16);
                std::memcpy(vertex + 12, block.data() + c.colour.stream * kStride * kCount + v * kStride + c.colour.offset, colourBytes);
            }
        }
        else
        {
            // A colour the copy cannot read is left out, as the sprite layout leaves it for a pass that reads
            // none: the mesh still takes its place in the batch, with its coordinates.
            ASSERT_TRUE(TransformBatchMeshVertices(out.data(), stride, m, record, 0, kCount, own, 0x11223344u)) << c.name;
            TransformVerticesForBatch(expected.data(), m, kCount, block.data(), -1, -1, kStride, block.data() + c.uvOffset, BatchExtraLayout(8, kStride),
                BatchOptionsAndColor(own, 0x11223344u));
        }
        EXPECT_EQ(out, expected) << c.name;
        // With the renderer colour written the mesh's is never read: the record is the coordinates alone.
        const uint32_t rendererStride = BatchOutputVertexSize(false, false, 8, renderer);
        std::vector<uint8_t> withRenderer(kCount * rendererStride), direct(kCount * rendererStride);
        ASSERT_TRUE(TransformBatchMeshVertices(withRenderer.data(), rendererStride, m, record, 0, kCount, renderer, 0x11223344u)) << c.name;
        TransformVerticesForBatch(direct.data(), m, kCount, block.data(), -1, -1, kStride, block.data() + record.channels[3].offset, BatchExtraLayout(8, kStride),
            BatchOptionsAndColor(renderer, 0x11223344u));
        EXPECT_EQ(withRenderer, direct) << c.name;
    }
    // A widened place follows a made-up normal, and the tangent after the coordinates moves along.
    record.channels[3].offset = 12;
    record.channels[2] = VertexChannelDesc{1, 0, 0, 4};
    const uint32_t lit = own | kBatchSynthesizeNormal | kBatchSynthesizeTangent;
    const uint32_t packed = BatchOutputVertexSize(false, false, 8, lit | kBatchWriteColor), stride = packed + 12;
    std::vector<uint8_t> out(kCount * stride, 0xEE), direct(kCount * packed);
    ASSERT_TRUE(TransformBatchMeshVertices(out.data(), stride, m, record, 0, kCount, lit, 0));
    TransformVerticesForBatch(direct.data(), m, kCount, block.data(), -1, -1, kStride, block.data() + 12, BatchExtraLayout(8, kStride),
        BatchOptionsAndColor(lit | kBatchWriteColor, 0));
    for (uint32_t v = 0; v < kCount; ++v)
    {
        const uint8_t* vertex = out.data() + v * stride;
        const uint8_t* copied = direct.data() + v * packed;
        EXPECT_EQ(std::memcmp(vertex, copied, 24), 0) << "vertex " << v;
        EXPECT_EQ(std::memcmp(vertex + 24, block.data() + kStride * kCount + v * kStride, 16), 0) << "vertex " << v;
        EXPECT_EQ(std::memcmp(vertex + 40, copied + 28, packed - 28), 0) << "vertex " << v;
    }
}
