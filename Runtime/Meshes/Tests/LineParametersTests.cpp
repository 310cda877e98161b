/*
 * Checks the line parameter record from construction to release: its defaults and clamping,
 * copy-on-write sharing, stored form, conversion from version 1 and vertex count. The storage
 * tests write a value to bytes and read them into a separately constructed object, so the two
 * share nothing but the bytes. Conversion runs on bytes written through a legacy struct whose type
 * tree is marked version 1, and again on a fixture. Records made with LineParametersConstruct are
 * counted and need a matching release; the local ones do not.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Meshes/LineParameters.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/TestFixtures.h"

namespace
{
// Indexes the keys directly, so tests first ASSERT the curve's size; an EXPECT would carry on and
// read a key that may not exist.
float CurveValue(const LineParameters& p, size_t key) { return p.widthCurve.m_Curve[key].value; }

TEST(LineParameters, DefaultsConsistencyAndSharing)
{
    LineParameters* shared = LineParametersConstruct(kMemRenderer);
    EXPECT_EQ(shared->widthMultiplier, 1.0f);
    ASSERT_EQ(shared->widthCurve.m_Curve.size(), 1u);
    EXPECT_EQ(CurveValue(*shared, 0), 1.0f);
    EXPECT_EQ(shared->colorGradient.m_NumColorKeys, 2);
    EXPECT_EQ(shared->colorGradient.m_ColorTimes[1], 65535);
    // The curve's keys live under the record's label.
    EXPECT_EQ(shared->widthCurve.m_Curve.get_label(), kMemRenderer);

    struct Case
    {
        float width;
        int32_t corners, caps;
        float widthOut;
        int32_t cornersOut, capsOut;
    };
    // Corners and caps are held to 0..90 and a negative width becomes 0. NaN has its own row
    // because it compares false with everything, so a clamp can easily let it through. The last
    // row leaves a width of 0.5, which the sharing checks below rely on.
    const Case cases[] = {{-1.0f, -3, 200, 0.0f, 0, 90}, {NAN, 90, 0, 0.0f, 90, 0}, {0.5f, 91, -1, 0.5f, 90, 0}};
    for (const Case& c : cases)
    {
        shared->widthMultiplier = c.width;
        shared->numCornerVertices = c.corners;
        shared->numCapVertices = c.caps;
        LineParametersCheckConsistency(*shared);
        EXPECT_EQ(shared->widthMultiplier, c.widthOut) << c.width;
        EXPECT_EQ(shared->numCornerVertices, c.cornersOut) << c.corners;
        EXPECT_EQ(shared->numCapVertices, c.capsOut) << c.caps;
    }

    // A writer of a shared record gets its own copy; the job's record keeps what it had.
    LineParameters* writer = shared;
    // This second hold stands for the job's. With the count at 2, LineParametersMakeUnique has to
    // copy, and it gives up the writer's hold on the old record, which leaves 1.
    LineParametersAddRef(*shared);
    LineParametersMakeUnique(writer);
    ASSERT_NE(writer, shared);
    EXPECT_EQ(shared->refCount.load(), 1u);
    EXPECT_EQ(writer->numCapVertices, shared->numCapVertices);
    EXPECT_EQ(writer->widthCurve.m_Curve.get_label(), kMemRenderer);
    writer->widthMultiplier = 4.0f;
    EXPECT_EQ(shared->widthMultiplier, 0.5f);
    LineParameters* unique = writer;
    // The writer is now the sole holder, so the call keeps the same pointer and copies nothing.
    LineParametersMakeUnique(writer);
    EXPECT_EQ(writer, unique);
    LineParametersResetToDefaults(*writer);
    EXPECT_EQ(writer->widthMultiplier, 1.0f);
    EXPECT_EQ(writer->numCapVertices, 0);
    LineParametersRelease(writer);
    LineParametersRelease(shared);
}

TEST(LineParameters, StoredFormRoundTripsAndGradientsKeepTwoKeys)
{
    LineParameters stored(kMemRenderer);
    stored.widthMultiplier = 2.0f;
    stored.numCornerVertices = 3;
    stored.alignment = kLineAlignTransformZ;
    stored.generateLightingData = true;
    const GradientColorKey colors[3] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 1, 0, 1), 0.5f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    GradientSetColorKeys(stored.colorGradient, colors, 3);
    // Key times are 16-bit fractions with 65535 as 1.0, so 0.5 gives 32767.5, which rounds up to
    // 32768.
    EXPECT_EQ(stored.colorGradient.m_ColorTimes[1], 32768);

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    // widthMultiplier, the one-key curve (count, 16 bytes, three ints), the 168-byte gradient, four ints and
    // the aligned flag.
    EXPECT_EQ(bytes.size(), 4u + (4u + 16u + 12u) + 168u + 16u + 4u);

    LineParameters read(kMemRenderer);
    ASSERT_TRUE(ReadValueFromMemory(read, bytes.data(), bytes.size()));
    EXPECT_EQ(read.widthMultiplier, 2.0f);
    EXPECT_EQ(read.numCornerVertices, 3);
    EXPECT_EQ(read.alignment, kLineAlignTransformZ);
    EXPECT_TRUE(read.generateLightingData);
    EXPECT_EQ(read.colorGradient.m_NumColorKeys, 3);
    EXPECT_EQ(read.colorGradient.m_Keys[1].g, 1.0f);

    // A stored gradient with one colour key (and nine alpha keys) reads back with two and eight.
    Gradient damaged;
    GradientConstruct(damaged);
    damaged.m_Keys[0] = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    damaged.m_NumColorKeys = 1;
    damaged.m_NumAlphaKeys = 9;
    dynamic_array<uint8_t> gradientBytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(damaged, gradientBytes));
    // The size is the same 168 bytes as with three colour keys above, so the key counts do not
    // change the length of a stored gradient.
    EXPECT_EQ(gradientBytes.size(), 168u);
    Gradient back;
    GradientConstruct(back);
    ASSERT_TRUE(ReadValueFromMemory(back, gradientBytes.data(), gradientBytes.size()));
    EXPECT_EQ(back.m_NumColorKeys, 2);
    EXPECT_EQ(back.m_NumAlphaKeys, 8);
    // The single colour is repeated as a second key, and the pair spans the full range from 0 to
    // 65535, so the gradient is one constant colour.
    EXPECT_EQ(back.m_Keys[1].b, 0.75f);
    EXPECT_EQ(back.m_ColorTimes[0], 0);
    EXPECT_EQ(back.m_ColorTimes[1], 65535);
}

// Version 1 kept start and end widths and colours; they become the curve, the multiplier and the keys.
struct LegacyLineParameters
{
    ORVIX_DECLARE_SERIALIZE(LineParameters)
    LineParameters current{kMemRenderer};
    float startWidth = 0, endWidth = 0;
    StoredPackedColor startColor, endColor;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Calling Transfer directly puts the current fields at the same level as the old ones
        // below, instead of nesting them under a name of their own.
        current.Transfer(transfer);
        transfer.Transfer(startWidth, "startWidth");
        transfer.Transfer(endWidth, "endWidth");
        transfer.Transfer(startColor, "m_StartColor");
        transfer.Transfer(endColor, "m_EndColor");
    }
};

TEST(LineParameters, VersionOneWidthsAndColoursConvert)
{
    struct Case
    {
        float start, end, multiplier, startKey, endKey;
    };
    // In both rows multiplier times key gives back the old width: 3.0 * 0.5 is the end width 1.5.
    // Widths of 0.5 and 0.2 go into the keys unscaled, with a multiplier of 1.
    const Case cases[] = {{0.5f, 0.2f, 1.0f, 0.5f, 0.2f}, {3.0f, 1.5f, 3.0f, 1.0f, 0.5f}};
    for (const Case& c : cases)
    {
        LegacyLineParameters legacy;
        legacy.startWidth = c.start;
        legacy.endWidth = c.end;
        legacy.startColor.rgba = 0xFF0000FFu; // opaque red, red in the low byte
        legacy.endColor.rgba = 0x8000FF00u;   // half-transparent green
        TypeTree tree;
        BuildTypeTree(legacy, "LineParameters", tree, 0);
        // The tree is built from the legacy layout but under the current type's name; the version
        // on its root marks the bytes as old data.
        tree.Node(0).m_Version = 1;
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(legacy, bytes));

        LineParameters read(kMemRenderer);
        ASSERT_TRUE(ConvertValueFromMemory(read, tree.Root(), bytes.data(), bytes.size()));
        EXPECT_FLOAT_EQ(read.widthMultiplier, c.multiplier) << c.start;
        ASSERT_EQ(read.widthCurve.m_Curve.size(), 2u);
        EXPECT_FLOAT_EQ(CurveValue(read, 0), c.startKey);
        EXPECT_FLOAT_EQ(CurveValue(read, 1), c.endKey);
        EXPECT_EQ(read.widthCurve.m_Curve[1].time, 1.0f);
        EXPECT_EQ(read.colorGradient.m_Keys[0].r, 1.0f);
        EXPECT_EQ(read.colorGradient.m_Keys[1].g, 1.0f);
        EXPECT_NEAR(read.colorGradient.m_Keys[1].a, 128.0f / 255.0f, 1e-6f);
    }
}

TEST(LineParameters, AHandSpelledVersionOneRecordConverts)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LineParametersVersion1.hex"), stored));
    LineParameters read(kMemRenderer);
    // The expected values match the 3.0 to 1.5 row above, but these bytes do not come from this
    // program's writer, so an error shared by writer and reader cannot cancel out.
    ASSERT_TRUE(ConvertRecord(read, "LineParameters", stored));
    EXPECT_FLOAT_EQ(read.widthMultiplier, 3.0f);
    ASSERT_EQ(read.widthCurve.m_Curve.size(), 2u);
    EXPECT_FLOAT_EQ(CurveValue(read, 0), 1.0f);
    EXPECT_FLOAT_EQ(CurveValue(read, 1), 0.5f);
    EXPECT_EQ(read.colorGradient.m_Keys[0].r, 1.0f);
    EXPECT_EQ(read.colorGradient.m_Keys[0].a, 1.0f);
    EXPECT_EQ(read.colorGradient.m_Keys[1].g, 1.0f);
    EXPECT_NEAR(read.colorGradient.m_Keys[1].a, 128.0f / 255.0f, 1e-6f);
}

TEST(LineParameters, AHandSpelledGradientReadsAndWritesBackByteForByte)
{
    const std::vector<uint8_t> spelled = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "GradientV2.hex"));
    ASSERT_EQ(spelled.size(), 168u);
    Gradient g;
    GradientConstruct(g);
    ASSERT_TRUE(ReadValueFromMemory(g, spelled.data(), spelled.size()));
    EXPECT_EQ(g.m_NumColorKeys, 3);
    EXPECT_EQ(g.m_NumAlphaKeys, 2);
    EXPECT_EQ(g.m_Mode, 1);
    EXPECT_EQ(g.m_Keys[0].r, 1.0f);
    EXPECT_EQ(g.m_Keys[1].g, 1.0f);
    // A slot of m_Keys serves two lists with separate times: slot 1 holds the green of a colour
    // key at 32768 and the alpha of a key at 65535.
    EXPECT_EQ(g.m_Keys[1].a, 0.5f);
    EXPECT_EQ(g.m_Keys[2].b, 1.0f);
    EXPECT_EQ(g.m_ColorTimes[1], 32768);
    EXPECT_EQ(g.m_ColorTimes[2], 65535);
    EXPECT_EQ(g.m_AlphaTimes[1], 65535);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(g, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), spelled);
}

TEST(LineParameters, VertexCounts)
{
    struct Case
    {
        int32_t n, corners, caps, vertices;
    };
    // The rows fit two vertices per point, 2 * corners for each of the n - 2 inner points, and 4 *
    // (caps + 2) when there are caps: 10 + 18 + 16 = 44 for the second. Two points have no inner
    // one, so 7 corners add nothing, and -2 corners count as 0.
    const Case cases[] = {{2, 7, 0, 4}, {5, 3, 2, 44}, {3, -2, 0, 6}, {2, 0, 3, 24}};
    for (const Case& c : cases)
        EXPECT_EQ(LineVertexCount(c.n, c.corners, c.caps), c.vertices) << c.n << " " << c.corners << " " << c.caps;
}
} // namespace
