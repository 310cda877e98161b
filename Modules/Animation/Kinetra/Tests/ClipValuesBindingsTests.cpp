/*
 * Checks the conversions between clip curves, value arrays, node transforms and skeleton poses.
 * DeltaClip supplies curve data and DeltaBindings says which curve drives which value, while
 * Values and Mask own the storage behind a value array and its mask. Destinations are first filled
 * with recognisable numbers, so a test can tell a written entry from one left alone. Driven and
 * DrivenEuler give the results wanted for bound values, and ChainRig supplies the skeleton and row
 * tables of the pose tests. The structures handed to the tested functions point into these
 * fixtures, which must therefore outlive the calls.
 */
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipValues.h"

namespace clip_values_bindings_test
{
using namespace kinetra;

// The order matters: kCounts is indexed by these values.
enum Kind
{
    kPositionKind,
    kRotationKind,
    kScaleKind,
    kFloatKind,
};

// Three positions, four rotations, two scales and two floats; every lane of entry i holds fill + i, so a
// value read from or written to the wrong index shows.
struct Values
{
    float3 positions[3];
    float4 rotations[4];
    float3 scales[2];
    float floats[2];
    ValueArray array;

    explicit Values(float fill)
    {
        for (int i = 0; i < 3; ++i)
            positions[i] = float3{fill + i, fill + i, fill + i, fill + i};
        for (int i = 0; i < 4; ++i)
            rotations[i] = float4{fill + i, fill + i, fill + i, fill + i};
        for (int i = 0; i < 2; ++i)
        {
            scales[i] = float3{fill + i, fill + i, fill + i, fill + i};
            floats[i] = fill + i;
        }
        array.m_PositionCount = 3;
        array.m_PositionValues.Set(positions);
        array.m_QuaternionCount = 4;
        array.m_QuaternionValues.Set(rotations);
        array.m_ScaleCount = 2;
        array.m_ScaleValues.Set(scales);
        array.m_FloatCount = 2;
        array.m_FloatValues.Set(floats);
    }
    // The array refers to this object's own members, so copying is ruled out. Tests that need the
    // original contents build a second object with the same fill instead.
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
};

struct Mask
{
    uint8_t positions[3];
    uint8_t rotations[4];
    uint8_t scales[2];
    uint8_t floats[2];
    ValueArrayMask mask;

    // The lists must hold exactly 3, 4, 2 and 2 bytes. The copies below take their length from the
    // list, so a longer one would run over the member and a shorter one would leave bytes unset.
    Mask(std::initializer_list<uint8_t> p, std::initializer_list<uint8_t> r, std::initializer_list<uint8_t> s,
         std::initializer_list<uint8_t> f)
    {
        std::copy(p.begin(), p.end(), positions);
        std::copy(r.begin(), r.end(), rotations);
        std::copy(s.begin(), s.end(), scales);
        std::copy(f.begin(), f.end(), floats);
        mask.m_PositionCount = 3;
        mask.m_PositionValues.Set(positions);
        mask.m_QuaternionCount = 4;
        mask.m_QuaternionValues.Set(rotations);
        mask.m_ScaleCount = 2;
        mask.m_ScaleValues.Set(scales);
        mask.m_FloatCount = 2;
        mask.m_FloatValues.Set(floats);
    }
    explicit Mask(uint8_t fill) : Mask({fill, fill, fill}, {fill, fill, fill, fill}, {fill, fill}, {fill, fill}) {}
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
};

// Entries per kind in Values and Mask, indexed by Kind; the loops over all entries rely on it
// matching the array sizes there.
constexpr int kCounts[4] = {3, 4, 2, 2};

float4 Entry(const ValueArray& a, Kind kind, int i)
{
    switch (kind)
    {
        case kPositionKind: { const float3 v = a.m_PositionValues[i]; return float4{v.x, v.y, v.z, v.w}; }
        case kRotationKind: return a.m_QuaternionValues[i];
        case kScaleKind: { const float3 v = a.m_ScaleValues[i]; return float4{v.x, v.y, v.z, v.w}; }
        // The float kind leaves the switch and is handled by the return below, so every path
        // returns a value. A float comes back in x with the other lanes zero, which lets one lane
        // comparison serve all kinds.
        case kFloatKind: break;
    }
    return float4{a.m_FloatValues[i], 0.0f, 0.0f, 0.0f};
}

uint8_t MaskByte(const ValueArrayMask& m, Kind kind, int i)
{
    switch (kind)
    {
        case kPositionKind: return m.m_PositionValues[i];
        case kRotationKind: return m.m_QuaternionValues[i];
        case kScaleKind: return m.m_ScaleValues[i];
        case kFloatKind: break;
    }
    return m.m_FloatValues[i];
}

float4 Lanes(const float3& v) { return float4{v.x, v.y, v.z, v.w}; }

// Compares lane by lane, so a quaternion and its negation count as different although they
// describe the same rotation. The tolerance is absolute: near 300 neighbouring floats lie about
// 3e-5 apart, so values of that size have to match exactly.
void ExpectLanes(const float4& actual, const float4& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-5f) << what;
}

// Curves with distinct start, stop and reference values: 0-2 a position, 3-6 a quaternion, 7-9 Euler
// angles, 10-12 a scale, 13 a float.
struct DeltaClip
{
    // Each pair is a curve's start and stop. Read down the columns, the quaternion starts at (0,
    // 0, 0, 2) and stops at (0, 3, 0, 0); the Euler angles go from (30, -50, 70) to (90, 0, 0).
    ValueDelta deltas[14] = {
        {1, 4},   {2, 5},   {3, 6},                     // position
        {0, 0},   {0, 3},   {0, 0},  {2, 0},            // quaternion, not unit length
        {30, 90}, {-50, 0}, {70, 0},                    // Euler
        {2, 5},   {3, 6},   {4, 7},                     // scale
        {0.5f, 1.5f},                                   // float
    };
    float reference[14] = {7, 8, 9, 1, 0, 0, 0, 0, 0, -90, 8, 9, 10, 2.5f};
    ClipMuscleConstant muscle;

    explicit DeltaClip(bool withReference)
    {
        muscle.m_ValueArrayDeltaCount = 14;
        muscle.m_ValueArrayDelta.Set(deltas);
        // Without this block the clip has no reference pose at all, the case in which the start
        // values must stand in for it.
        if (withReference)
        {
            muscle.m_ValueArrayReferencePoseCount = 14;
            muscle.m_ValueArrayReferencePose.Set(reference);
        }
    }
};

// Given to the one rotation driven by Euler angles. DrivenEuler has to use the same order, or its
// expected quaternions would not belong to these bindings.
constexpr uint8_t kEulerOrder = 4;

// Position 0 driven; 1 driven but masked off below; 2 not driven. Rotation 0 by a quaternion, 1 by Euler
// angles, 2 by nothing, 3 by a quaternion but masked off. Scale 0 driven, 1 not. Float 0 driven, 1 driven
// but masked off.
struct DeltaBindings
{
    // An entry is the index of the first curve of the value, and -1 means no curve. Values 0 and 1
    // share curve 0 on purpose: only the mask can make their results differ. Rotations 0 and 3 and
    // the two floats are paired in the same way.
    int16_t positions[3] = {0, 0, -1};
    int16_t quaternions[4] = {3, -1, -1, 3};
    // A rotation has two possible sources. Entry 1 has no quaternion curve but starts its angles
    // at curve 7; entry 2 is -1 in both tables and so is not driven.
    int16_t eulers[4] = {-1, 7, -1, -1};
    int16_t orders[4] = {0, kEulerOrder, 0, 0};
    int16_t scales[2] = {10, -1};
    int16_t floats[2] = {13, 13};
    ClipValueBindings b;

    DeltaBindings()
    {
        b.m_PositionCount = 3;
        b.m_PositionCurves = positions;
        b.m_QuaternionCount = 4;
        b.m_QuaternionCurves = quaternions;
        b.m_EulerCurves = eulers;
        b.m_EulerOrders = orders;
        b.m_ScaleCount = 2;
        b.m_ScaleCurves = scales;
        b.m_FloatCount = 2;
        b.m_FloatCurves = floats;
    }
};

struct Expected
{
    float4 start, stop, reference;
};

// The start, stop and reference the clip's curves give a driven value of DeltaBindings.
Expected Driven(Kind kind, bool withReference)
{
    Expected e;
    switch (kind)
    {
        case kPositionKind: e = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}}; break;
        // The lengths 2 and 3 are kept: the delta conversions pass quaternion curves on without
        // normalizing them, unlike ClipSamplesToNodeValues, which is tested further down. For
        // positions and scales the fourth lane must become 0, replacing the fill.
        case kRotationKind: e = {{0, 0, 0, 2}, {0, 3, 0, 0}, {1, 0, 0, 0}}; break;
        case kScaleKind: e = {{2, 3, 4, 0}, {5, 6, 7, 0}, {8, 9, 10, 0}}; break;
        case kFloatKind: e = {{0.5f, 0, 0, 0}, {1.5f, 0, 0, 0}, {2.5f, 0, 0, 0}}; break;
    }
    // A clip without a reference pose uses the start values as its reference.
    if (!withReference)
        e.reference = e.start;
    return e;
}

Expected DrivenEuler(bool withReference)
{
    // The three triples are curves 7 to 9 of DeltaClip taken as start, stop and reference, so the
    // comparison shows whether the right curves and the right order were used.
    Expected e{EulerToQuaternion(30, -50, 70, kEulerOrder), EulerToQuaternion(90, 0, 0, kEulerOrder),
               EulerToQuaternion(0, 0, -90, kEulerOrder)};
    if (!withReference)
        e.reference = e.start;
    return e;
}

TEST(KinetraClipValues, DeltasToValueArraysWriteMaskedBoundValues)
{
    struct Case
    {
        Kind kind;
        int index;
        bool written;
        bool euler;
    };
    // A value is written only if it has a curve and its mask byte is set. Position 1 has a curve
    // but no mask, position 2 a mask but no curve, and both must keep their old contents.
    const Case cases[] = {
        {kPositionKind, 0, true, false},  {kPositionKind, 1, false, false}, {kPositionKind, 2, false, false},
        {kRotationKind, 0, true, false},  {kRotationKind, 1, true, true},   {kRotationKind, 2, false, false},
        {kRotationKind, 3, false, false}, {kScaleKind, 0, true, false},     {kScaleKind, 1, false, false},
        {kFloatKind, 0, true, false},     {kFloatKind, 1, false, false},
    };
    for (const bool withReference : {true, false})
    {
        const DeltaClip clip(withReference);
        const DeltaBindings bindings;
        const Mask mask({1, 0, 1}, {1, 1, 1, 0}, {1, 1}, {1, 0});
        // Three different fills, so a result stored in the wrong one of the three arrays is
        // noticed. Entry 1 of a kind, for instance, holds 101, 201 and 301 beforehand.
        Values start(100), stop(200), reference(300);
        ClipDeltasToValueArrays(clip.muscle, bindings.b, mask.mask, start.array, stop.array, reference.array);
        const Values start0(100), stop0(200), reference0(300);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.index << " reference " << withReference);
            // An unwritten entry is expected to hold its fill in all three arrays.
            // ClipDeltasToNodeXforms differs here: it gives the identity for such a part.
            const Expected e = !c.written ? Expected{Entry(start0.array, c.kind, c.index), Entry(stop0.array, c.kind, c.index),
                                                     Entry(reference0.array, c.kind, c.index)}
                               : c.euler  ? DrivenEuler(withReference)
                                          : Driven(c.kind, withReference);
            ExpectLanes(Entry(start.array, c.kind, c.index), e.start, "start");
            ExpectLanes(Entry(stop.array, c.kind, c.index), e.stop, "stop");
            ExpectLanes(Entry(reference.array, c.kind, c.index), e.reference, "reference");
        }
    }
}

// A stored clip whose start and stop values or reference pose end before the curves a binding names: the
// deltas past the end read 0 and the references past the end the start, never the memory behind the arrays.
TEST(KinetraClipValues, DeltasPastTheStoredArraysReadAsMissing)
{
    DeltaClip clip(true);
    // Only the counts shrink; the arrays behind them still hold all 14 curves. A read that ignored
    // the count would therefore find real data, such as 4 for the start of scale z, and not the
    // expected 0.
    clip.muscle.m_ValueArrayDeltaCount = 12;         // curves 12 (scale z) and 13 (the float) have none
    clip.muscle.m_ValueArrayReferencePoseCount = 11; // curves 11 and on have no reference
    const DeltaBindings bindings;
    const Mask mask(1);
    Values start(100), stop(200), reference(300);
    ClipDeltasToValueArrays(clip.muscle, bindings.b, mask.mask, start.array, stop.array, reference.array);
    ExpectLanes(Entry(start.array, kScaleKind, 0), {2, 3, 0, 0}, "scale start");
    ExpectLanes(Entry(stop.array, kScaleKind, 0), {5, 6, 0, 0}, "scale stop");
    // Three cases in one value: curve 10 has a reference, 8; curve 11 has none and takes its
    // start, 3; curve 12 has neither, so its start reads 0 and the reference follows it.
    ExpectLanes(Entry(reference.array, kScaleKind, 0), {8, 3, 0, 0}, "scale reference");
    // Curve 13 lies past both counts, so zeros must replace the fills 100, 200 and 300. The float
    // is written as 0, not skipped.
    for (const ValueArray* a : {&start.array, &stop.array, &reference.array})
        EXPECT_EQ(a->m_FloatValues[0], 0.0f);

    xform x[3];
    // The same short clip through the node path: -1 for position and rotation means the node has
    // no such value, which leaves scale value 0 as the only driven part.
    ClipDeltasToNodeXforms(clip.muscle, -1, -1, 0, bindings.b, mask.mask, x[0], x[1], x[2]);
    ExpectLanes(Lanes(x[2].s), {8, 3, 0, 0}, "node scale reference");
}

TEST(KinetraClipValues, DeltasToNodeXformsGiveIdentityPartsForUnselectedValues)
{
    // A part given as driven takes the curves of its kind in DeltaBindings, any other the identity's.
    struct Case
    {
        // Indices of values in the bindings and the mask, not of curves; -1 where the node has no
        // such value. The flags below say which parts the curves should supply.
        int32_t position, rotation, scale;
        bool t, q, s, euler;
    };
    const Case cases[] = {
        {0, 0, 0, true, true, true, false},
        {1, 3, 1, false, false, false, false},  // masked off, masked off, not driven
        {2, 2, -1, false, false, false, false}, // not driven, not driven, no value
        {-1, 1, 0, false, true, true, true},
        {-1, -1, -1, false, false, false, false},
    };
    for (const bool withReference : {true, false})
    {
        const DeltaClip clip(withReference);
        const DeltaBindings bindings;
        const Mask mask({1, 0, 1}, {1, 1, 1, 0}, {1, 1}, {1, 0});
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "values " << c.position << ", " << c.rotation << ", " << c.scale
                                            << " reference " << withReference);
            xform x[3];
            // Filled with -7 so that a part the function failed to write cannot pass for the
            // identity, which must be stored explicitly.
            for (xform& each : x)
                each = xform{float3{-7, -7, -7, -7}, float4{-7, -7, -7, -7}, float3{-7, -7, -7, -7}};
            ClipDeltasToNodeXforms(clip.muscle, c.position, c.rotation, c.scale, bindings.b, mask.mask, x[0], x[1], x[2]);
            const xform identity;
            const Expected t = c.t ? Driven(kPositionKind, withReference) : Expected{Lanes(identity.t), Lanes(identity.t), Lanes(identity.t)};
            const Expected q = !c.q ? Expected{identity.q, identity.q, identity.q}
                               : c.euler ? DrivenEuler(withReference)
                                         : Driven(kRotationKind, withReference);
            const Expected s = c.s ? Driven(kScaleKind, withReference) : Expected{Lanes(identity.s), Lanes(identity.s), Lanes(identity.s)};
            // Pointers to members let one loop match the three outputs with their expectations:
            // x[0] with start, x[1] with stop and x[2] with reference.
            const float4 Expected::*which[3] = {&Expected::start, &Expected::stop, &Expected::reference};
            for (int j = 0; j < 3; ++j)
            {
                ExpectLanes(Lanes(x[j].t), t.*which[j], "t");
                ExpectLanes(x[j].q, q.*which[j], "q");
                ExpectLanes(Lanes(x[j].s), s.*which[j], "s");
            }
        }
    }
}

TEST(KinetraClipValues, SamplesToNodeValuesFallBackToDefaults)
{
    // Curves: a position, a zero quaternion, Euler (90, 0, 0), a scale, a quaternion of length 2.
    const float v[17] = {1, 2, 3, 0, 0, 0, 0, 90, 0, 0, 2, 3, 4, 0, 0, 0, 2};
    // The numbers are offsets into v. Rotation 0 reads the zero quaternion at 3, rotation 1 the
    // angles at 7 and rotation 3 the quaternion of length 2 at 13.
    const int16_t positions[3] = {0, -1, -1}, quaternions[4] = {3, -1, -1, 13}, eulers[4] = {-1, 7, -1, -1};
    const int16_t scales[2] = {10, -1};
    ClipValueBindings b;
    b.m_PositionCount = 3;
    b.m_PositionCurves = positions;
    b.m_QuaternionCount = 4;
    b.m_QuaternionCurves = quaternions;
    b.m_EulerCurves = eulers; // no orders: order 0
    b.m_ScaleCount = 2;
    b.m_ScaleCurves = scales;
    const Values defaults(10);

    enum Source { kCurves, kDefault };
    struct Part
    {
        int32_t index;
        Source source;
        float4 curves; // when driven
    };
    struct Case
    {
        Part parts[3]; // position, rotation, scale
        uint8_t unboundMask;
    };
    // Sine and cosine of 45 degrees: a turn of 90 degrees about x is the quaternion (h, 0, 0, h).
    const float h = 0.70710678f;
    // Sampled quaternions are normalized, so (0, 0, 0, 2) becomes (0, 0, 0, 1), and one of zero
    // length becomes the identity. The second and third rows differ in the unbound mask, which
    // must reach the mask bytes of values that fell back to their defaults.
    const Case cases[] = {
        {{{0, kCurves, {1, 2, 3, 0}}, {0, kCurves, {0, 0, 0, 1}}, {0, kCurves, {2, 3, 4, 0}}}, 0},
        {{{1, kDefault, {}}, {2, kDefault, {}}, {1, kDefault, {}}}, 0},
        {{{2, kDefault, {}}, {2, kDefault, {}}, {1, kDefault, {}}}, 1},
        {{{-1, kDefault, {}}, {1, kCurves, {h, 0, 0, h}}, {-1, kDefault, {}}}, 0},
        {{{-1, kDefault, {}}, {3, kCurves, {0, 0, 0, 1}}, {-1, kDefault, {}}}, 1},
    };
    const Kind kinds[3] = {kPositionKind, kRotationKind, kScaleKind};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "values " << c.parts[0].index << ", " << c.parts[1].index << ", "
                                        << c.parts[2].index << " unbound mask " << int(c.unboundMask));
        Values out(100);
        const Values untouched(100);
        // 7 is neither the 1 of a driven value nor one of the unbound masks used above, so an
        // untouched byte can be told from a written one.
        Mask mask(7);
        ClipSamplesToNodeValues(c.parts[0].index, c.parts[1].index, c.parts[2].index, defaults.array, v, b, out.array,
                                mask.mask, c.unboundMask);
        // Every entry of the three kinds: only the node's own are written.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < kCounts[kinds[k]]; ++i)
            {
                const Part& part = c.parts[k];
                float4 expected = Entry(untouched.array, kinds[k], i);
                uint8_t expectedMask = 7;
                // A part index of -1 matches no entry, so for such a part all entries are expected
                // to stay untouched.
                if (i == part.index)
                {
                    expected = part.source == kCurves ? part.curves : Entry(defaults.array, kinds[k], i);
                    expectedMask = part.source == kCurves ? 1 : c.unboundMask;
                }
                SCOPED_TRACE(testing::Message() << "kind " << kinds[k] << " entry " << i);
                ExpectLanes(Entry(out.array, kinds[k], i), expected, "value");
                EXPECT_EQ(MaskByte(mask.mask, kinds[k], i), expectedMask);
            }
    }
}

// A chain 0 <- 1 <- 2 <- 3 with a branch 1 <- 4. Rows are numbered against the nodes (node 3 has row 0) and
// node 4 has none; the rows of nodes 1 and 2 share position 1.
struct ChainRig
{
    // Each initializer is the parent's index, with -1 for the root.
    Node nodes[5] = {{-1}, {0}, {1}, {2}, {1}};
    Skeleton skeleton;
    // Rows run against the nodes, so using a node number as a row number gives wrong values. In a
    // row the order is position, rotation, scale: node 2 has row 1, {1, -1, 1}, and so no rotation
    // value.
    const int32_t nodeToRow[5] = {3, 2, 1, 0, -1};
    const TransformTriple rows[4] = {{0, 0, 0}, {1, -1, 1}, {1, 1, -1}, {2, 2, -1}};

    ChainRig()
    {
        skeleton.m_NodeCount = 5;
        skeleton.m_Node.Set(nodes);
    }
};

// Every lane of a pose entry's three parts.
struct Lanes3
{
    float t, q, s;
};

xform Fill(const Lanes3& l)
{
    return xform{float3{l.t, l.t, l.t, l.t}, float4{l.q, l.q, l.q, l.q}, float3{l.s, l.s, l.s, l.s}};
}

TEST(KinetraClipValues, ValueArrayToPoseChainStopsBelowTheStopNode)
{
    const ChainRig rig;
    const Values values(10);
    xform defaults[5];
    // Each part and entry gets its own number, which shows where a fallback came from. Node 0 has
    // row 3 without a scale, so it must receive 303, the scale of entry 3, and not 300.
    for (int i = 0; i < 5; ++i)
        defaults[i] = Fill({100.0f + i, 200.0f + i, 300.0f + i});
    SkeletonPose defaultPose;
    defaultPose.m_Count = 5;
    defaultPose.m_X.Set(defaults);
    // Parts without a value come from the default pose's entry at the row's index.
    const Lanes3 written[4] = {{12, 12, 303}, {11, 11, 302}, {11, 201, 11}, {10, 10, 10}};

    struct Case
    {
        int32_t node, stop;
        unsigned nodes; // bit n: node n written
    };
    // The walk goes from the node up through its parents and ends before the stop node. With stop
    // 4, which is not above node 3, it runs to the root. Node 4 has no row and is skipped, but the
    // walk still continues to its parent, so {4, 0} writes node 1 alone.
    const Case cases[] = {
        {3, -1, 0b01111}, {3, 1, 0b01100}, {3, 3, 0}, {-1, -1, 0}, {3, 4, 0b01111}, {2, 0, 0b00110}, {4, 0, 0b00010},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "node " << c.node << " stop " << c.stop);
        xform out[5];
        for (xform& x : out)
            x = Fill({-1, -1, -1});
        SkeletonPose pose;
        pose.m_Count = 5;
        pose.m_X.Set(out);
        ValueArrayToPoseChain(rig.skeleton, defaultPose, values.array, rig.rows, rig.nodeToRow, pose, c.node, c.stop);
        for (int n = 0; n < 5; ++n)
        {
            // No case sets bit 4, so the four entries of written are enough for the five nodes.
            const xform expected = (c.nodes >> n & 1) ? Fill(written[n]) : Fill({-1, -1, -1});
            SCOPED_TRACE(testing::Message() << "pose node " << n);
            ExpectLanes(Lanes(out[n].t), Lanes(expected.t), "t");
            ExpectLanes(out[n].q, expected.q, "q");
            ExpectLanes(Lanes(out[n].s), Lanes(expected.s), "s");
        }
    }
}

TEST(KinetraClipValues, PoseToValueArraysWriteRowsRootFirst)
{
    const ChainRig rig;
    xform entries[5];
    for (int i = 0; i < 5; ++i)
        entries[i] = Fill({50.0f + i, 50.0f + i, 50.0f + i});
    SkeletonPose pose;
    pose.m_Count = 5;
    pose.m_X.Set(entries);

    // Expected values per kind; -1 for an entry left as it was.
    struct Case
    {
        // A node of -2 is never passed on: it marks the rows that test PoseToValueArray, where
        // count is used and stop is ignored.
        int32_t node, stop;
        uint32_t count; // PoseToValueArray's node count when node is -2
        float positions[3], rotations[4], scales[2];
    };
    // Order decides who wins a shared value. In the first row nodes 1 and 2 both store to position
    // 1, and since parents go first the result is 52, not 51. The whole-pose rows behave alike by
    // ascending index: with count 3, rows 1 and 2 both name position 1 and node 2's 52 remains.
    const Case cases[] = {
        // Node 2 writes the position it shares with its parent after it.
        {3, -1, 0, {53, 52, 50}, {53, 51, 50, -1}, {53, 52}},
        {3, 2, 0, {53, -1, -1}, {53, -1, -1, -1}, {53, -1}},
        {2, -1, 0, {-1, 52, 50}, {-1, 51, 50, -1}, {-1, 52}},
        {1, 0, 0, {-1, 51, -1}, {-1, 51, -1, -1}, {-1, -1}},
        {4, -1, 0, {-1, 51, 50}, {-1, 51, 50, -1}, {-1, -1}}, // node 4 has no row
        {3, 3, 0, {-1, -1, -1}, {-1, -1, -1, -1}, {-1, -1}},
        // Whole poses use row n for node n.
        {-2, -1, 3, {50, 52, -1}, {50, 52, -1, -1}, {50, 51}},
        {-2, -1, 4, {50, 52, 53}, {50, 52, 53, -1}, {50, 51}},
        {-2, -1, 0, {-1, -1, -1}, {-1, -1, -1, -1}, {-1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "node " << c.node << " stop " << c.stop << " count " << c.count);
        Values out(100);
        const Values untouched(100);
        if (c.node == -2)
            PoseToValueArray(c.count, pose, rig.rows, out.array);
        else
            PoseChainToValueArray(rig.skeleton, pose, rig.rows, rig.nodeToRow, out.array, c.node, c.stop);
        const float* expected[3] = {c.positions, c.rotations, c.scales};
        const Kind kinds[3] = {kPositionKind, kRotationKind, kScaleKind};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < kCounts[kinds[k]]; ++i)
            {
                const float e = expected[k][i];
                SCOPED_TRACE(testing::Message() << "kind " << kinds[k] << " entry " << i);
                // A negative expectation can serve as the marker for an untouched entry because
                // the pose holds only the values 50 to 54.
                ExpectLanes(Entry(out.array, kinds[k], i), e < 0 ? Entry(untouched.array, kinds[k], i) : float4{e, e, e, e},
                            "value");
            }
    }
}
} // namespace clip_values_bindings_test
