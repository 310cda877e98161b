// The blending rules of mixers, layers and additive clips over value arrays.
#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

namespace kinetra
{
namespace
{
// One value of every blended kind: a position, a rotation, a scale, a float and an integer.
struct Blend
{
    memory::KinetraAllocator allocator{kMemAnimation};
    ValueArrayConstant* constant;
    ValueArray* defaults;
    ValueArray* in[2];
    ValueArrayMask* inMask;
    ValueArray* out;
    ValueArrayMask* outMask;
    ValueArrayWeight* weights;

    Blend()
    {
        const uint32_t types[] = {kPositionType, kQuaternionType, kScaleType, kFloatType, kIntType};
        constant = CreateValueArrayConstant(kLastType, 5, allocator);
        for (uint32_t i = 0; i < 5; ++i)
            constant->m_ValueArray[i] = ValueConstant{i, types[i], 0};
        defaults = CreateValueArray(constant, allocator);
        defaults->m_PositionValues[0] = MakeFloat3(4, 0, 0);
        defaults->m_FloatValues[0] = 8.0f;
        defaults->m_IntValues[0] = 1;
        for (ValueArray*& v : in)
            v = CreateValueArray(constant, allocator);
        inMask = CreateValueArrayMask(constant, allocator);
        FillValueArrayMask(*inMask, 1);
        out = CreateValueArray(constant, allocator);
        outMask = CreateValueArrayMask(constant, allocator);
        weights = CreateValueArrayWeight(constant, allocator);
    }
    ~Blend()
    {
        for (ValueArray* v : {defaults, in[0], in[1], out})
            DestroyValueArray(v, allocator);
        DestroyValueArrayMask(inMask, allocator);
        DestroyValueArrayMask(outMask, allocator);
        DestroyValueArrayWeight(weights, allocator);
        DestroyValueArrayConstant(constant, allocator);
    }
};

void ExpectQuat(const float4& q, float x, float y, float z, float w)
{
    EXPECT_NEAR(q.x, x, 1e-6f);
    EXPECT_NEAR(q.y, y, 1e-6f);
    EXPECT_NEAR(q.z, z, 1e-6f);
    EXPECT_NEAR(q.w, w, 1e-6f);
}
} // namespace

TEST(KinetraBlend, AccumulationIsCompletedFromDefaults)
{
    struct Case
    {
        float w0, w1;
        float position, value; // expected position x and float
    } cases[] = {
        {0.25f, 0.0f, 0.25f * 2 + 0.75f * 4, 0.25f * 6 + 0.75f * 8},
        {0.5f, 0.5f, 0.5f * 2 + 0.5f * 10, 0.5f * 6 + 0.5f * 2},
    };
    for (const Case& c : cases)
    {
        Blend b;
        b.in[0]->m_PositionValues[0] = MakeFloat3(2, 0, 0);
        b.in[0]->m_FloatValues[0] = 6.0f;
        b.in[1]->m_PositionValues[0] = MakeFloat3(10, 0, 0);
        b.in[1]->m_FloatValues[0] = 2.0f;
        AccumulateValueArray(*b.in[0], *b.inMask, *b.out, *b.outMask, *b.weights, c.w0);
        if (c.w1 > 0.0f)
            AccumulateValueArray(*b.in[1], *b.inMask, *b.out, *b.outMask, *b.weights, c.w1);
        CompleteValueArrayWithDefaults(b.defaults, *b.outMask, *b.weights, *b.out);
        EXPECT_FLOAT_EQ(b.out->m_PositionValues[0].x, c.position);
        EXPECT_FLOAT_EQ(b.out->m_FloatValues[0], c.value);
        ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, 0, 1);
    }
}

TEST(KinetraBlend, OppositeRotationsAverageTheShortWay)
{
    Blend b;
    const float s = std::sqrt(0.5f);
    b.in[0]->m_QuaternionValues[0] = MakeFloat4(0, s, 0, s);
    b.in[1]->m_QuaternionValues[0] = MakeFloat4(0, -s, 0, -s);
    AccumulateValueArray(*b.in[0], *b.inMask, *b.out, *b.outMask, *b.weights, 0.5f);
    AccumulateValueArray(*b.in[1], *b.inMask, *b.out, *b.outMask, *b.weights, 0.5f);
    CompleteValueArrayWithDefaults(nullptr, *b.outMask, *b.weights, *b.out);
    ExpectQuat(b.out->m_QuaternionValues[0], 0, s, 0, s);

    // Without defaults a zero sum still normalises, to the identity.
    Blend zero;
    zero.in[0]->m_QuaternionValues[0] = MakeFloat4(0, 0, 0, 0);
    AccumulateValueArray(*zero.in[0], *zero.inMask, *zero.out, *zero.outMask, *zero.weights, 1.0f);
    CompleteValueArrayWithDefaults(nullptr, *zero.outMask, *zero.weights, *zero.out);
    ExpectQuat(zero.out->m_QuaternionValues[0], 0, 0, 0, 1);
}

TEST(KinetraBlend, IntegersTakeTheHeaviestEarliestInput)
{
    struct Case
    {
        float w0, w1;
        int32_t expected;
    } cases[] = {{0.4f, 0.4f, 3}, {0.4f, 0.6f, 7}, {0.0f, 0.0f, 3}};
    for (const Case& c : cases)
    {
        Blend b;
        b.in[0]->m_IntValues[0] = 3;
        b.in[1]->m_IntValues[0] = 7;
        AccumulateValueArray(*b.in[0], *b.inMask, *b.out, *b.outMask, *b.weights, c.w0);
        AccumulateValueArray(*b.in[1], *b.inMask, *b.out, *b.outMask, *b.weights, c.w1);
        EXPECT_EQ(b.out->m_IntValues[0], c.expected);
    }
}

TEST(KinetraBlend, LayersOverrideOrAdd)
{
    struct Case
    {
        const char* name;
        bool additive;
        float weight;
        bool baseWritten;
        float position; // expected x: input 10 over base 2 (written) or default 4
        float value;    // expected float: input 6 over base 1 or default 8
        int32_t integer;
        uint8_t intMask;
    } cases[] = {
        {"override 1", false, 1.0f, true, 10.0f, 6.0f, 9, 1},
        {"override 0.3", false, 0.3f, true, 2.0f + 0.3f * 8.0f, 0.3f * 6.0f + 0.7f * 1.0f, 5, 0},
        {"override 0.3 over defaults", false, 0.3f, false, 4.0f + 0.3f * 6.0f, 0.3f * 6.0f + 0.7f * 8.0f, 1, 0},
        {"additive 0", true, 0.0f, true, 2.0f, 1.0f, 5, 0},
        {"additive 0.5", true, 0.5f, true, 7.0f, 4.0f, 5, 0},
        {"override 0.51", false, 0.51f, true, 2.0f + 0.51f * 8.0f, 0.51f * 6.0f + 0.49f * 1.0f, 9, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Blend b;
        b.in[0]->m_PositionValues[0] = MakeFloat3(10, 0, 0);
        b.in[0]->m_FloatValues[0] = 6.0f;
        b.in[0]->m_IntValues[0] = 9;
        const float s = std::sqrt(0.5f);
        b.in[0]->m_QuaternionValues[0] = MakeFloat4(0, 0, s, s);
        b.out->m_PositionValues[0] = MakeFloat3(2, 0, 0);
        b.out->m_FloatValues[0] = 1.0f;
        b.out->m_IntValues[0] = 5;
        FillValueArrayMask(*b.outMask, c.baseWritten ? 1 : 0);
        BlendValueArrayLayer(*b.defaults, *b.in[0], *b.inMask, c.additive, *b.out, *b.outMask, c.weight);
        EXPECT_FLOAT_EQ(b.out->m_PositionValues[0].x, c.position);
        EXPECT_FLOAT_EQ(b.out->m_FloatValues[0], c.value);
        EXPECT_EQ(b.out->m_IntValues[0], c.integer);
        EXPECT_EQ(b.outMask->m_IntValues[0], c.intMask);
        EXPECT_EQ(b.outMask->m_FloatValues[0], 1);
        if (c.additive && c.weight == 0.0f)
            ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, 0, 1);
        if (!c.additive && c.weight >= 1.0f)
            ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, s, s);
    }
}

TEST(KinetraBlend, ReferenceSubtractionAndDeltas)
{
    Blend b;
    const float s = std::sqrt(0.5f);
    b.in[0]->m_PositionValues[0] = MakeFloat3(1, 2, 3);
    b.in[0]->m_QuaternionValues[0] = MakeFloat4(0, s, 0, s);
    b.in[0]->m_FloatValues[0] = 5.0f;
    b.in[0]->m_IntValues[0] = 4;
    CopyValueArray(*b.in[0], *b.out);
    SubtractValueArray(*b.in[0], *b.inMask, *b.out);
    EXPECT_EQ(b.out->m_PositionValues[0].y, 0.0f);
    EXPECT_EQ(b.out->m_FloatValues[0], 0.0f);
    EXPECT_EQ(b.out->m_IntValues[0], 4);
    ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, 0, 1);

    // Half of a quarter turn about y, added onto the identity.
    ValueArray& out = *b.out;
    out.m_QuaternionValues[0] = IdentityQuaternion();
    out.m_FloatValues[0] = 1.0f;
    AddValueArrayDelta(*b.in[0], *b.in[1], *b.inMask, out, 0.5f);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 3.5f);
    const float4 expected = QuatNormalize(MakeFloat4(0, 0.5f * s, 0, s));
    ExpectQuat(out.m_QuaternionValues[0], expected.x, expected.y, expected.z, expected.w);

    xform a, r;
    a.t = MakeFloat3(2, 0, 0);
    r.t = MakeFloat3(1, 0, 0);
    out.m_PositionValues[0] = MakeFloat3(0, 0, 0);
    AddTransformDelta(TransformTriple{0, -1, -1}, a, r, out, 0.5f);
    EXPECT_FLOAT_EQ(out.m_PositionValues[0].x, 0.5f);
    SubtractTransformReference(TransformTriple{0, -1, -1}, a, out);
    EXPECT_FLOAT_EQ(out.m_PositionValues[0].x, -1.5f);
}
} // namespace kinetra
