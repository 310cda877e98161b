// The blending rules of mixers, layers and additive clips over value arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"

namespace kinetra
{
namespace
{
// One value of every blended kind: a position, a rotation, a scale, a float and an integer.
struct Blend
{
    // The fixture holds five slots, one per kind, so index 0 addresses the only value in each
    // typed array. The destructor body runs before members are destroyed, so the allocator is
    // still alive while it frees everything made from it.
    memory::KinetraAllocator allocator{kMemAnimation};
    ValueArrayConstant* constant;
    ValueArray* defaults;
    ValueArray* in[2];
    // Selects which input values take part. It is all ones here, so no test built on this fixture
    // masks an input.
    ValueArrayMask* inMask;
    ValueArray* out;
    // Records which output values have been written. Accumulation, completion and layering all
    // read or update it, so it must stay paired with the same `out` through a test.
    ValueArrayMask* outMask;
    ValueArrayWeight* weights;

    Blend()
    {
        // The order fixes which slot of the constant describes which kind.
        const uint32_t types[] = {kPositionType, kQuaternionType, kScaleType, kFloatType, kIntType};
        constant = CreateValueArrayConstant(kLastType, 5, allocator);
        // The last member is the index inside the kind's own array. It is 0 throughout because
        // each kind occurs once.
        for (uint32_t i = 0; i < 5; ++i)
            constant->m_ValueArray[i] = ValueConstant{i, types[i], 0};
        defaults = CreateValueArray(constant, allocator);
        // Position 4, float 8 and integer 1 differ from the numbers the tests put in the inputs,
        // so a result shows whether a default took part.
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
        // The arrays, masks and weights go first, and the constant that described them goes last.
        for (ValueArray* v : {defaults, in[0], in[1], out})
            DestroyValueArray(v, allocator);
        DestroyValueArrayMask(inMask, allocator);
        DestroyValueArrayMask(outMask, allocator);
        DestroyValueArrayWeight(weights, allocator);
        DestroyValueArrayConstant(constant, allocator);
    }
};

// Compares components, not rotations: q and -q turn the same way but do not pass as equal, so
// callers also pin the sign.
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
    // Weight missing from 1 is made up by the defaults. With 0.25 alone, position is 0.25 * 2 +
    // 0.75 * 4 = 3.5 and the float 7.5. With 0.5 and 0.5 nothing is missing, so the defaults drop
    // out and the results are 6 and 4.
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
        // Accumulation adds to the output and its weights, so each case needs a fresh fixture.
        Blend b;
        b.in[0]->m_PositionValues[0] = MakeFloat3(2, 0, 0);
        b.in[0]->m_FloatValues[0] = 6.0f;
        b.in[1]->m_PositionValues[0] = MakeFloat3(10, 0, 0);
        b.in[1]->m_FloatValues[0] = 2.0f;
        AccumulateValueArray(*b.in[0], *b.inMask, *b.out, *b.outMask, *b.weights, c.w0);
        if (c.w1 > 0.0f)
            AccumulateValueArray(*b.in[1], *b.inMask, *b.out, *b.outMask, *b.weights, c.w1);
        // Completion comes after the last input, because only then is the total weight of each
        // value known.
        CompleteValueArrayWithDefaults(b.defaults, *b.outMask, *b.weights, *b.out);
        EXPECT_FLOAT_EQ(b.out->m_PositionValues[0].x, c.position);
        EXPECT_FLOAT_EQ(b.out->m_FloatValues[0], c.value);
        ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, 0, 1);
    }
}

TEST(KinetraBlend, OppositeRotationsAverageTheShortWay)
{
    // The inputs are q and -q, the same quarter turn about y. A plain weighted sum would cancel to
    // zero. Flipping the second to the side of the first gives 0.5q + 0.5q = q, and the expected
    // positive sign shows that the first input decides the side.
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
    // All four components are zero, so dividing by the length would give NaN instead of a
    // rotation.
    zero.in[0]->m_QuaternionValues[0] = MakeFloat4(0, 0, 0, 0);
    AccumulateValueArray(*zero.in[0], *zero.inMask, *zero.out, *zero.outMask, *zero.weights, 1.0f);
    CompleteValueArrayWithDefaults(nullptr, *zero.outMask, *zero.weights, *zero.out);
    ExpectQuat(zero.out->m_QuaternionValues[0], 0, 0, 0, 1);
}

TEST(KinetraBlend, IntegersTakeTheHeaviestEarliestInput)
{
    // Equal weights keep the first input, and a later one must be strictly heavier to replace it:
    // 0.6 over 0.4 gives 7. With both weights zero the first is still taken, so the choice cannot
    // rest only on being heavier than an initial zero.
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
        // No completion is called: the integer is already chosen during accumulation.
        EXPECT_EQ(b.out->m_IntValues[0], c.expected);
    }
}

TEST(KinetraBlend, LayersOverrideOrAdd)
{
    // An override moves from the base towards the input: 2 + 0.3 * (10 - 2) = 4.4. An additive
    // layer adds the weighted input to the base: 2 + 0.5 * 10 = 7. Integers cannot be mixed, so an
    // override replaces them at 0.51 but not at 0.3, and the additive cases leave them alone.
    struct Case
    {
        const char* name;
        bool additive;
        float weight;
        bool baseWritten;
        float position; // expected x: input 10 over base 2 (written) or default 4
        // At weight 0.3 this is 1.8 + 0.7 = 2.5 over the base and 1.8 + 5.6 = 7.4 over the
        // default.
        float value;    // expected float: input 6 over base 1 or default 8
        int32_t integer;
        // Expected integer mask after the layer. It is 1 only where the layer's integer was taken,
        // so it drops to 0 even when the base had been written.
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
        // These base values are stored in every case. When the mask says unwritten, the layer must
        // ignore them and start from the defaults, which is why the integer comes out as 1 and not
        // 5 there.
        b.out->m_PositionValues[0] = MakeFloat3(2, 0, 0);
        b.out->m_FloatValues[0] = 1.0f;
        b.out->m_IntValues[0] = 5;
        FillValueArrayMask(*b.outMask, c.baseWritten ? 1 : 0);
        BlendValueArrayLayer(*b.defaults, *b.in[0], *b.inMask, c.additive, *b.out, *b.outMask, c.weight);
        EXPECT_FLOAT_EQ(b.out->m_PositionValues[0].x, c.position);
        EXPECT_FLOAT_EQ(b.out->m_FloatValues[0], c.value);
        EXPECT_EQ(b.out->m_IntValues[0], c.integer);
        EXPECT_EQ(b.outMask->m_IntValues[0], c.intMask);
        // Unlike the integer, the float counts as written after every case, even at weight 0 or
        // when it started unwritten.
        EXPECT_EQ(b.outMask->m_FloatValues[0], 1);
        // Rotation is checked only at the two ends: an additive weight of 0 leaves the base's
        // identity, and a full override gives the input's quarter turn about z.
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
    // Subtraction works in place on its last argument, so the output starts as a copy. Taking a
    // value from itself must leave exactly zero, and the identity for rotations.
    CopyValueArray(*b.in[0], *b.out);
    SubtractValueArray(*b.in[0], *b.inMask, *b.out);
    EXPECT_EQ(b.out->m_PositionValues[0].y, 0.0f);
    EXPECT_EQ(b.out->m_FloatValues[0], 0.0f);
    // Integers have no difference to take, so the 4 survives.
    EXPECT_EQ(b.out->m_IntValues[0], 4);
    ExpectQuat(b.out->m_QuaternionValues[0], 0, 0, 0, 1);

    // Half of a quarter turn about y, added onto the identity.
    ValueArray& out = *b.out;
    out.m_QuaternionValues[0] = IdentityQuaternion();
    out.m_FloatValues[0] = 1.0f;
    // Adds the weighted difference of the first array from the second. The second input's float
    // was never set and counts as 0 here, so 1 + 0.5 * (5 - 0) = 3.5.
    AddValueArrayDelta(*b.in[0], *b.in[1], *b.inMask, out, 0.5f);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 3.5f);
    // The weight scales the vector part, w is kept, and the result is normalised: y is about 0.447
    // and w about 0.894. That is a turn of roughly 53 degrees, not the 45 of an exact half angle.
    const float4 expected = QuatNormalize(MakeFloat4(0, 0.5f * s, 0, s));
    ExpectQuat(out.m_QuaternionValues[0], expected.x, expected.y, expected.z, expected.w);

    xform a, r;
    a.t = MakeFloat3(2, 0, 0);
    r.t = MakeFloat3(1, 0, 0);
    out.m_PositionValues[0] = MakeFloat3(0, 0, 0);
    // The triple holds position, rotation and scale indices, and -1 leaves that part out. Position
    // becomes 0 + 0.5 * (2 - 1) = 0.5.
    AddTransformDelta(TransformTriple{0, -1, -1}, a, r, out, 0.5f);
    EXPECT_FLOAT_EQ(out.m_PositionValues[0].x, 0.5f);
    // Continues from the 0.5 above: 0.5 - 2 = -1.5.
    SubtractTransformReference(TransformTriple{0, -1, -1}, a, out);
    EXPECT_FLOAT_EQ(out.m_PositionValues[0].x, -1.5f);
}
// The whole-array accumulation and completion run over each kind's arrays at once; they must give the bits
// of the one-transform forms, masked values, zero and overflowing rotation sums and the tail past the last
// full group of four included.
TEST(KinetraBlend, WholeArrayFormsMatchTheOneTransformForms)
{
    // Seven makes one full group of four and a tail of three.
    constexpr uint32_t kTransforms = 7;
    memory::KinetraAllocator allocator{kMemAnimation};
    ValueArrayConstant* constant = CreateValueArrayConstant(kLastType, 3 * kTransforms, allocator);
    const uint32_t types[] = {kPositionType, kQuaternionType, kScaleType};
    // Slots run through seven positions, seven rotations, then seven scales. Slot 9, for example,
    // is rotation 2.
    for (uint32_t i = 0; i < 3 * kTransforms; ++i)
        constant->m_ValueArray[i] = ValueConstant{i, types[i / kTransforms], i % kTransforms};
    // A fixed seed keeps runs repeatable. The unsigned multiplication wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 23 bits, so the cast cannot go negative. The remainder 0 to 4000 then
        // maps to -2.000 to 2.000.
        return float(int32_t(seed >> 9) % 4001 - 2000) / 1000.0f;
    };
    auto randomise = [&](ValueArray& v) {
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            // The fourth component is filled as well, since the comparisons below cover whole
            // float4 elements.
            v.m_PositionValues[i] = MakeFloat3(next(), next(), next(), next());
            v.m_QuaternionValues[i] = MakeFloat4(next(), next(), next(), next());
            v.m_ScaleValues[i] = MakeFloat3(next(), next(), next(), next());
        }
    };
    ValueArray* defaults = CreateValueArray(constant, allocator);
    randomise(*defaults);
    ValueArray* in[3];
    ValueArrayMask* inMask[3];
    for (int s = 0; s < 3; ++s)
    {
        in[s] = CreateValueArray(constant, allocator);
        randomise(*in[s]);
        inMask[s] = CreateValueArrayMask(constant, allocator);
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            // The patterns differ by kind and input. Each position is masked in exactly one input,
            // rotations 1 and 5 are written by the middle input alone, and even rotations are
            // never masked.
            inMask[s]->m_PositionValues[i] = (i + s) % 3 != 0;
            inMask[s]->m_QuaternionValues[i] = (i + 2 * s) % 4 != 1;
            inMask[s]->m_ScaleValues[i] = (i * s) % 5 != 2;
        }
    }
    // Rotation 2 is zero in all three inputs and unmasked, so its sum is zero inside the full
    // group. The negative zero also exposes any difference in sign handling.
    for (ValueArray* v : in)
        v->m_QuaternionValues[2] = MakeFloat4(0, -0.0f, 0, 0);
    // Index 4 is the first element of the tail, so the overflow case runs there.
    in[2]->m_QuaternionValues[4] = MakeFloat4(-0.0f, 1e38f, -1e38f, 0); // its length squared overflows
    // These sum to 0.875, so even a value no input masks still takes an eighth from the defaults
    // when they are given.
    const float stateWeights[3] = {0.25f, 0.5f, 0.125f};

    for (const ValueArray* d : {static_cast<const ValueArray*>(nullptr), static_cast<const ValueArray*>(defaults)})
    {
        // Element 0 of each pair goes through the whole-array form and element 1 through the
        // one-transform form.
        ValueArray* out[2] = {CreateValueArray(constant, allocator), CreateValueArray(constant, allocator)};
        ValueArrayMask* outMask[2] = {CreateValueArrayMask(constant, allocator), CreateValueArrayMask(constant, allocator)};
        ValueArrayWeight* weights[2] = {CreateValueArrayWeight(constant, allocator), CreateValueArrayWeight(constant, allocator)};
        for (int s = 0; s < 3; ++s)
        {
            AccumulateValueArray(*in[s], *inMask[s], *out[0], *outMask[0], *weights[0], stateWeights[s]);
            // Both forms take the inputs in the same order, because floating-point sums depend on
            // it.
            for (int32_t i = 0; i < int32_t(kTransforms); ++i)
                AccumulateTransformValues(TransformTriple{i, i, i}, *in[s], *inMask[s], *out[1], *outMask[1], *weights[1], stateWeights[s]);
        }
        CompleteValueArrayWithDefaults(d, *outMask[0], *weights[0], *out[0]);
        for (int32_t i = 0; i < int32_t(kTransforms); ++i)
            CompleteTransformWithDefaults(TransformTriple{i, i, i}, d, *outMask[1], *weights[1], *out[1]);
        const size_t bytes = kTransforms * sizeof(float4);
        // Bytes are compared because == treats 0 and -0 as equal and a NaN as unequal to itself.
        EXPECT_EQ(memcmp(out[0]->m_PositionValues.Get(), out[1]->m_PositionValues.Get(), bytes), 0);
        EXPECT_EQ(memcmp(out[0]->m_QuaternionValues.Get(), out[1]->m_QuaternionValues.Get(), bytes), 0);
        EXPECT_EQ(memcmp(out[0]->m_ScaleValues.Get(), out[1]->m_ScaleValues.Get(), bytes), 0);
        // Four is the size of one weight, and a mask element in the next check takes one byte.
        EXPECT_EQ(memcmp(weights[0]->m_QuaternionValues.Get(), weights[1]->m_QuaternionValues.Get(), kTransforms * 4), 0);
        EXPECT_EQ(memcmp(outMask[0]->m_ScaleValues.Get(), outMask[1]->m_ScaleValues.Get(), kTransforms), 0);
        for (int k = 0; k < 2; ++k)
        {
            DestroyValueArray(out[k], allocator);
            DestroyValueArrayMask(outMask[k], allocator);
            DestroyValueArrayWeight(weights[k], allocator);
        }
    }
    for (int s = 0; s < 3; ++s)
    {
        DestroyValueArray(in[s], allocator);
        DestroyValueArrayMask(inMask[s], allocator);
    }
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(constant, allocator);
}
} // namespace kinetra

namespace kinetra
{
// Rotations are normalised by the inverse square root estimate refined by two Newton steps, in every rule
// and form: (0, 0.6, 0, 0.7) comes out one unit in the last place below its exactly rounded normalisation.
TEST(KinetraBlend, EveryRuleNormalisesByTheRefinedEstimate)
{
    // Its squared length is 0.36 + 0.49 = 0.85, so normalising really has to change it.
    const float4 q = MakeFloat4(0, 0.6f, 0, 0.7f);
    const float4 refined = MakeFloat4(0, 0.650791347f, 0, 0.759256542f);
    const struct
    {
        const char* rule;
        // A plain function pointer, so the lambdas below must not capture anything.
        void (*apply)(Blend&);
    } rules[] = {
        {"completion", [](Blend& b) { CompleteValueArrayWithDefaults(nullptr, *b.inMask, *b.weights, *b.out); }},
        {"one-transform completion", [](Blend& b) { CompleteTransformWithDefaults(TransformTriple{-1, 0, -1}, nullptr, *b.inMask, *b.weights, *b.out); }},
        {"subtraction of the identity", [](Blend& b) { SubtractValueArray(*b.defaults, *b.inMask, *b.out); }},
        {"one-transform subtraction", [](Blend& b) { SubtractTransformReference(TransformTriple{-1, 0, -1}, xform(), *b.out); }},
        {"layer of weight 0 over it", [](Blend& b) {
             // Marking the output as written makes the layer start from q and not from the default
             // rotation. At weight 0 only the normalisation can then change it.
             FillValueArrayMask(*b.outMask, 1);
             BlendValueArrayLayer(*b.defaults, *b.in[0], *b.inMask, false, *b.out, *b.outMask, 0.0f);
         }},
    };
    for (const auto& r : rules)
    {
        SCOPED_TRACE(r.rule);
        Blend b;
        b.out->m_QuaternionValues[0] = q;
        r.apply(b);
        const float4 result = b.out->m_QuaternionValues[0];
        // Exact equality is deliberate: the tolerance of ExpectQuat would hide a difference of one
        // unit in the last place.
        EXPECT_EQ(result.y, refined.y);
        EXPECT_EQ(result.w, refined.w);
    }
}
} // namespace kinetra
