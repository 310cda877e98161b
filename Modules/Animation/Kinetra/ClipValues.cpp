/*
 * Turns a clip's flat array of sampled curve values, or its stored start, stop and reference
 * values, into transforms, human poses and value arrays, and copies between value arrays and
 * skeleton poses. Humanoid data goes through the clip's index table: GroupX and GroupsToHumanPose
 * fix the layout, and a reader passed in decides where each number comes from. Other data goes
 * through ClipValueBindings, where an entry names the first of several consecutive curves and a
 * negative one means no curve. Rotations prefer quaternion curves and fall back to Euler curves.
 * The chain functions at the end recurse to the parent before handling the node, and their results
 * depend on that order.
 */
#include "Modules/Animation/Kinetra/ClipValues.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/VectorLanes.h"

namespace kinetra
{
namespace
{
// The offset takes the sign of u so that the sum moves away from zero into the range where floats
// are exactly 1 apart. Ties go to the even integer under the default rounding mode: 0.5 gives 0
// and 1.5 gives 2.
float NearestInteger(float u)
{
    // Adding and taking away 2^23 rounds to the nearest integer in float arithmetic.
    const float big = std::copysign(8388608.0f, u);
    // The brackets matter: if the compiler may reassociate float arithmetic, the two terms cancel
    // and u comes back unrounded.
    return (u + big) - big;
}

// Sine of y turns as an odd polynomial, its first factor being 2 pi. It is meant for a quarter
// turn either side of zero, and both callers fold their angle into -0.25 .. 0.25 first. At y =
// 0.25 the bracket comes to about 4, so the result is about 1.
float FastSinePolynomial(float y)
{
    const float y2 = y * y;
    const float y4 = y2 * y2;
    const float y8 = y4 * y4;
    // The grouping of the terms fixes the rounding, so rearranging them can change the last bits
    // of the result.
    return y * (6.283185f - 41.34166f * y2 + (81.60182f - 76.56862f * y2) * y4 + 39.657032f * y8);
}

// Lane signs of the six Euler orders: q = A x P + B x Q.
struct EulerSigns
{
    // Lanes run x, y, z, w, matching the products P and Q in EulerToQuaternion.
    float a[4];
    float b[4];
};
// Indexed by the Euler order. The orders share the same eight products and differ only in sign; in
// A only the y lane ever flips.
const EulerSigns kEulerOrderSigns[6] = {
    {{1, 1, 1, 1}, {-1, 1, -1, 1}}, {{1, 1, 1, 1}, {1, 1, -1, -1}}, {{1, -1, 1, 1}, {-1, 1, 1, 1}},
    {{1, 1, 1, 1}, {-1, 1, 1, -1}}, {{1, -1, 1, 1}, {1, 1, -1, 1}}, {{1, -1, 1, 1}, {1, 1, 1, -1}},
};

float IndexedValue(const ClipMuscleConstant& muscle, const float* values, int32_t index, float missing)
{
    // Only -1 counts as missing. Any other entry indexes the samples unchecked, so values must
    // cover every curve the index table names.
    const int32_t curve = muscle.m_IndexArray[index];
    return curve == -1 ? missing : values[curve];
}

// Reads seven consecutive values, T then Q, through read(index, missing). With no curves at all
// the rotation is (0, 0, 0, 1), because only Q.w falls back to 1; a fallback of 0 there would hand
// QuatNormalize a zero quaternion.
template<class Read>
xform GroupX(Read read, int32_t g)
{
    xform x;
    x.t = float3{read(g, 0.0f), read(g + 1, 0.0f), read(g + 2, 0.0f), 0.0f};
    x.q = QuatNormalize(float4{read(g + 3, 0.0f), read(g + 4, 0.0f), read(g + 5, 0.0f), read(g + 6, 1.0f)});
    return x;
}

// Spreads the index table over the pose; the reader alone decides whether the values are samples,
// starts or references. The literal bases rely on the counts in human: four goals fill 14 .. 41,
// 55 body values 42 .. 96, and 20 values per hand 97 .. 136. A larger count would run into the
// next block. Group 0, the motion, is not read here.
template<class Read>
void GroupsToHumanPose(Read read, HumanPose& pose)
{
    pose.m_RootX = GroupX(read, 7);
    for (int32_t i = 0; i < int32_t(human::kGoalCount); ++i)
    {
        const xform g = GroupX(read, 14 + 7 * i);
        pose.m_GoalArray[i].m_X.t = g.t;
        pose.m_GoalArray[i].m_X.q = g.q;
    }
    for (int32_t j = 0; j < int32_t(human::kDoFCount); ++j)
        pose.m_DoFArray[j] = read(42 + j, 0.0f);
    for (int32_t j = 0; j < int32_t(human::kHandDoFCount); ++j)
    {
        pose.m_LeftHandPose.m_DoFArray[j] = read(97 + j, 0.0f);
        pose.m_RightHandPose.m_DoFArray[j] = read(117 + j, 0.0f);
    }
    // Three entries per degree of freedom from 137 on. The table's 161 entries leave room for
    // eight of them, the last reading 158, 159 and 160.
    for (int32_t k = 0; k < int32_t(human::kTDoFCount); ++k)
        pose.m_TDoFArray[k] = float3{read(137 + 3 * k, 0.0f), read(138 + 3 * k, 0.0f), read(139 + 3 * k, 0.0f), 0.0f};
}

// Reads the stored start or stop in place of a sample. Unlike IndexedValue it checks the curve
// against the array length, so a curve past the deltas gives the missing value, which is 1 for
// Q.w.
float DeltaValue(const ClipMuscleConstant& muscle, int32_t index, float missing, bool stop)
{
    const int32_t curve = muscle.m_IndexArray[index];
    if (curve < 0 || uint32_t(curve) >= muscle.m_ValueArrayDeltaCount)
        return missing;
    return stop ? muscle.m_ValueArrayDelta[curve].m_Stop : muscle.m_ValueArrayDelta[curve].m_Start;
}

// The first curve bound to value index i of a kind, -1 for none or an index outside the binding.
int32_t BoundCurve(const int16_t* curves, uint32_t count, int32_t i)
{
    return curves != nullptr && i >= 0 && uint32_t(i) < count ? curves[i] : -1;
}

// Without an order array every rotation uses order 0. A negative entry becomes a huge unsigned
// number, which EulerToQuaternion also treats as order 0.
uint32_t EulerOrder(const ClipValueBindings& b, int32_t i) { return b.m_EulerOrders ? b.m_EulerOrders[i] : 0; }

// A sampled rotation, normalised; false when no curve drives it.
bool SampleRotation(const ClipValueBindings& b, const float* v, int32_t i, float4& rotation)
{
    // A quaternion curve wins over an Euler one. Both arrays have one entry per rotation value, so
    // m_QuaternionCount bounds both.
    if (const int32_t k = BoundCurve(b.m_QuaternionCurves, b.m_QuaternionCount, i); k >= 0)
    {
        const float4 q{v[k], v[k + 1], v[k + 2], v[k + 3]};
        const float lengthSquared = Dot4(q, q);
        // The threshold is on the squared length, so a length up to about 1e-15 gives the identity
        // instead of a division by almost zero. A NaN length fails the comparison and gives the
        // identity too.
        rotation = lengthSquared > 1e-30f ? Scale(q, 1.0f / std::sqrt(lengthSquared)) : IdentityQuaternion();
        return true;
    }
    if (const int32_t e = BoundCurve(b.m_EulerCurves, b.m_QuaternionCount, i); e >= 0)
    {
        rotation = EulerToQuaternion(v[e], v[e + 1], v[e + 2], EulerOrder(b, i));
        return true;
    }
    return false;
}

// Three curves from k into a vector value, its fourth lane 0.
void SamplesToVectors(uint32_t count, const int16_t* curves, const float* v, float3* out, uint8_t* mask)
{
    // The curve array is read without a null check, so a binding that has none must keep its count
    // at 0. Unbound entries leave both the value and its mask byte alone.
    for (uint32_t i = 0; i < count; ++i)
        if (const int32_t k = curves[i]; k >= 0)
        {
#if defined(__SSE2__)
            // One whole-vector store, so the blend's vector load that follows is forwarded from it.
            const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(v + k)));
            // Two loads of 8 and 4 bytes touch exactly three floats, so a vector ending at the
            // last curve does not read past the samples; the single load also clears the fourth
            // lane. The store needs out aligned to 16 bytes.
            _mm_store_ps(&out[i].x, _mm_movelh_ps(xy, _mm_load_ss(v + k + 2)));
#else
            out[i] = float3{v[k], v[k + 1], v[k + 2], 0.0f};
#endif
            if (mask)
                mask[i] = 1;
        }
}

// Start, stop and reference of one value, in that order.
template<class V>
struct Deltas
{
    V value[3];
};

// One lane of the start, stop and reference values, from curve k. The stored arrays need not cover every
// curve a binding names: a curve past the deltas reads 0, one past the reference pose its start.
template<class V>
void ReadCurveDelta(const ClipMuscleConstant& muscle, int32_t k, float V::*lane, Deltas<V>& d)
{
    // The member pointer picks the lane, so one function fills both float3 and float4 values. With
    // 10 deltas and 4 reference values, curve 2 has its own reference, curve 6 takes its start as
    // the reference, and curve 12 reads 0 for all three.
    const bool hasDelta = k >= 0 && uint32_t(k) < muscle.m_ValueArrayDeltaCount;
    const float start = hasDelta ? muscle.m_ValueArrayDelta[k].m_Start : 0.0f;
    d.value[0].*lane = start;
    d.value[1].*lane = hasDelta ? muscle.m_ValueArrayDelta[k].m_Stop : 0.0f;
    d.value[2].*lane = k >= 0 && uint32_t(k) < muscle.m_ValueArrayReferencePoseCount ? muscle.m_ValueArrayReferencePose[k] : start;
}

// Bounds are checked per lane, so a vector that straddles the end of the deltas keeps its covered
// lanes and reads 0 in the rest. RotationDeltas also uses this for Euler angles.
Deltas<float3> VectorDeltas(const ClipMuscleConstant& muscle, int32_t k)
{
    Deltas<float3> d;
    ReadCurveDelta(muscle, k, &float3::x, d);
    ReadCurveDelta(muscle, k + 1, &float3::y, d);
    ReadCurveDelta(muscle, k + 2, &float3::z, d);
    return d;
}

// False when no curve drives the rotation.
bool RotationDeltas(const ClipMuscleConstant& muscle, const ClipValueBindings& b, int32_t i, Deltas<float4>& d)
{
    // Follows the same precedence as SampleRotation, so a clip's deltas and its samples come from
    // the same curves. The quaternion lanes are copied as stored.
    if (const int32_t k = BoundCurve(b.m_QuaternionCurves, b.m_QuaternionCount, i); k >= 0)
    {
        ReadCurveDelta(muscle, k, &float4::x, d);
        ReadCurveDelta(muscle, k + 1, &float4::y, d);
        ReadCurveDelta(muscle, k + 2, &float4::z, d);
        ReadCurveDelta(muscle, k + 3, &float4::w, d);
        return true;
    }
    if (const int32_t e = BoundCurve(b.m_EulerCurves, b.m_QuaternionCount, i); e >= 0)
    {
        const Deltas<float3> angles = VectorDeltas(muscle, e);
        // Start, stop and reference are converted separately, each from its full set of three
        // angles, since a quaternion lane depends on all of them.
        for (int j = 0; j < 3; ++j)
            d.value[j] = EulerToQuaternion(angles.value[j].x, angles.value[j].y, angles.value[j].z, EulerOrder(b, i));
        return true;
    }
    return false;
}

// Accepts any index, -1 included, and answers false outside the mask, so callers need no check of
// their own before it.
bool Selected(const OffsetPtr<uint8_t>& mask, uint32_t count, int32_t i)
{
    return i >= 0 && uint32_t(i) < count && mask[i] != 0;
}

// A node without a row keeps the transform it has in pose.
void ValueArrayToPoseNode(const SkeletonPose& defaultPose, const ValueArray& values, const TransformTriple* rows,
                          const int32_t* nodeToRow, SkeletonPose& pose, int32_t node)
{
    const int32_t row = nodeToRow[node];
    if (row == -1)
        return;
    const TransformTriple& r = rows[row];
    xform& x = pose.m_X[node];
    // The default pose is indexed by row while the output is indexed by node, so the two must not
    // be swapped: node 5 with row 3 writes entry 5 and takes its defaults from entry 3.
    x.t = r.position != -1 ? values.m_PositionValues[r.position] : defaultPose.m_X[row].t;
    x.q = r.rotation != -1 ? values.m_QuaternionValues[r.rotation] : defaultPose.m_X[row].q;
    x.s = r.scale != -1 ? values.m_ScaleValues[r.scale] : defaultPose.m_X[row].s;
}

// The reverse of ValueArrayToPoseNode: a part with no value index is dropped, since there is
// nowhere to store it.
void PoseNodeToValueArray(const xform& x, const TransformTriple& r, ValueArray& values)
{
    if (r.position != -1)
        values.m_PositionValues[r.position] = x.t;
    if (r.rotation != -1)
        values.m_QuaternionValues[r.rotation] = x.q;
    if (r.scale != -1)
        values.m_ScaleValues[r.scale] = x.s;
}
} // namespace

// Cosine is even and repeats every turn, so the distance to the nearest whole turn, 0 .. 0.5, is
// enough. A quarter turn minus that distance is the angle whose sine is wanted: u = 0.5 gives
// -0.25 and so about -1.
float FastCosTurns(float u)
{
    return FastSinePolynomial(0.25f - std::fabs(u - NearestInteger(u)));
}

// Sine is cosine a quarter turn later, hence the shift before the same folding. For u = 0 the
// folded angle is exactly 0, and so is the result.
float FastSinTurns(float u)
{
    const float v = u - 0.25f;
    return FastSinePolynomial(0.25f - std::fabs(v - NearestInteger(v)));
}

float4 EulerToQuaternion(float x, float y, float z, uint32_t order)
{
    // Half angles in turns: degrees / 2 / 360.
    const float ux = x / 720.0f, uy = y / 720.0f, uz = z / 720.0f;
    const float sx = FastSinTurns(ux), cx = FastCosTurns(ux);
    const float sy = FastSinTurns(uy), cy = FastCosTurns(uy);
    const float sz = FastSinTurns(uz), cz = FastCosTurns(uz);
    // Each output lane is one product of P and one of Q with the order's signs. For x = 90 and y =
    // z = 0, ux is 0.125, Q vanishes and the result is about (0.707, 0, 0, 0.707).
    const float p[4] = {sx * cy * cz, sx * cy * sz, cx * cy * sz, cx * cy * cz};
    const float q[4] = {cx * sy * sz, cx * sy * cz, sx * sy * cz, sx * sy * sz};
    // An order outside the table falls back to order 0 instead of reading past it.
    const EulerSigns& s = kEulerOrderSigns[order < 6 ? order : 0];
    return float4{s.a[0] * p[0] + s.b[0] * q[0], s.a[1] * p[1] + s.b[1] * q[1], s.a[2] * p[2] + s.b[2] * q[2],
                  s.a[3] * p[3] + s.b[3] * q[3]};
}

// Needs a sampled array, since IndexedValue reads it directly; the start and stop versions below
// need only the constant.
xform ClipSampleX(const ClipMuscleConstant& muscle, const float* values, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return IndexedValue(muscle, values, i, missing); }, group);
}

xform ClipStartX(const ClipMuscleConstant& muscle, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, false); }, group);
}

xform ClipStopX(const ClipMuscleConstant& muscle, int32_t group)
{
    return GroupX([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, true); }, group);
}

void ClipSamplesToHumanPose(const ClipMuscleConstant& muscle, const float* values, HumanPose& pose)
{
    GroupsToHumanPose([&](int32_t i, float missing) { return IndexedValue(muscle, values, i, missing); }, pose);
}

void ClipDeltaStartsToHumanPose(const ClipMuscleConstant& muscle, HumanPose& pose)
{
    GroupsToHumanPose([&](int32_t i, float missing) { return DeltaValue(muscle, i, missing, false); }, pose);
}

// The fallback is decided curve by curve, so one pose can mix reference and start values.
void ClipReferenceToHumanPose(const ClipMuscleConstant& muscle, HumanPose& pose)
{
    GroupsToHumanPose(
        [&](int32_t i, float missing) {
            const int32_t curve = muscle.m_IndexArray[i];
            if (curve >= 0 && uint32_t(curve) < muscle.m_ValueArrayReferencePoseCount)
                return muscle.m_ValueArrayReferencePose[curve];
            // Also handles an unbound index, since DeltaValue looks the curve up again and returns
            // the missing value for -1.
            return DeltaValue(muscle, i, missing, false);
        },
        pose);
}

// Each kind is limited by the shorter of the binding and the output. The mask's own counts are not
// consulted, so a mask passed in must be at least as long as the values written.
void ClipSamplesToValueArray(const ClipValueBindings& b, const float* v, ValueArray& output, ValueArrayMask* mask)
{
    // Array pointers held in locals: the mask bytes could otherwise alias them.
    const uint32_t positions = std::min(b.m_PositionCount, output.m_PositionCount);
    SamplesToVectors(positions, b.m_PositionCurves, v, output.m_PositionValues.Get(), mask ? mask->m_PositionValues.Get() : nullptr);
    const uint32_t rotations = std::min(b.m_QuaternionCount, output.m_QuaternionCount);
    float4* rotation = output.m_QuaternionValues.Get();
    uint8_t* rotationMask = mask ? mask->m_QuaternionValues.Get() : nullptr;
    const int16_t* rotationCurves = b.m_QuaternionCurves;
    uint32_t i = 0;
#if defined(__SSE2__)
    // SampleRotation's normalisation, four rotations at once while all four have quaternion curves.
    for (; rotationCurves && i + 4 <= rotations; i += 4)
    {
        const int32_t k[4] = {rotationCurves[i], rotationCurves[i + 1], rotationCurves[i + 2], rotationCurves[i + 3]};
        // The OR is negative if any of the four is, as the sign bit survives it. One rotation
        // without a quaternion curve ends the batching for good; the loop below takes all that
        // remain.
        if ((k[0] | k[1] | k[2] | k[3]) < 0)
            break;
        __m128 q[4] = {_mm_loadu_ps(v + k[0]), _mm_loadu_ps(v + k[1]), _mm_loadu_ps(v + k[2]), _mm_loadu_ps(v + k[3])};
        const __m128 lengthSquared = lanes::LengthsSquared(q);
        // The threshold matches SampleRotation's, so a rotation is judged the same way whether or
        // not it falls in a group of four.
        lanes::ScaleByInverseLengths(q, lengthSquared, _mm_cmpgt_ps(lengthSquared, _mm_set1_ps(1e-30f)));
        // Stored one by one, so that the four stay in registers.
        _mm_store_ps(&rotation[i].x, q[0]);
        _mm_store_ps(&rotation[i + 1].x, q[1]);
        _mm_store_ps(&rotation[i + 2].x, q[2]);
        _mm_store_ps(&rotation[i + 3].x, q[3]);
        if (rotationMask)
            for (uint32_t j = 0; j < 4; ++j)
                rotationMask[i + j] = 1;
    }
#endif
    // Continues from where the groups stopped: of ten rotations with quaternion curves it handles
    // 8 and 9, but if rotation 5 is driven by Euler curves it handles 4 .. 9.
    for (; i < rotations; ++i)
    {
#if defined(__SSE2__)
        if (const int32_t k = rotationCurves ? rotationCurves[i] : -1; k >= 0)
        {
            // SampleRotation's normalisation, four lanes at once.
            const __m128 q = _mm_loadu_ps(v + k);
            const float lengthSquared = lanes::DotInOrder(q, q);
            _mm_store_ps(&rotation[i].x, lengthSquared > 1e-30f ? _mm_mul_ps(q, _mm_set1_ps(1.0f / std::sqrt(lengthSquared)))
                                                                : _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
            if (rotationMask)
                rotationMask[i] = 1;
            continue;
        }
#endif
        // Reached for Euler-driven and unbound rotations in the SSE build, and for every rotation
        // otherwise. When it returns false, nothing has been written.
        if (SampleRotation(b, v, int32_t(i), rotation[i]) && rotationMask)
            rotationMask[i] = 1;
    }
    const uint32_t scales = std::min(b.m_ScaleCount, output.m_ScaleCount);
    SamplesToVectors(scales, b.m_ScaleCurves, v, output.m_ScaleValues.Get(), mask ? mask->m_ScaleValues.Get() : nullptr);
    const uint32_t floats = std::min(b.m_FloatCount, output.m_FloatCount);
    float* f = output.m_FloatValues.Get();
    uint8_t* floatMask = mask ? mask->m_FloatValues.Get() : nullptr;
    for (uint32_t i = 0; i < floats; ++i)
        if (const int32_t k = b.m_FloatCurves[i]; k >= 0)
        {
            f[i] = v[k];
            if (floatMask)
                floatMask[i] = 1;
        }
}

void ClipDeltasToValueArrays(const ClipMuscleConstant& muscle, const ClipValueBindings& b, const ValueArrayMask& mask,
                             ValueArray& start, ValueArray& stop, ValueArray& reference)
{
    // The smallest of five counts, so one index is valid in the binding, the mask and all three
    // outputs. The member pointer selects which kind's count is compared.
    auto count = [](uint32_t binding, uint32_t masked, const ValueArray& a, const ValueArray& c, const ValueArray& d,
                    uint32_t ValueArray::*field) { return std::min({binding, masked, a.*field, c.*field, d.*field}); };
    // The order must match that of Deltas, as the loops below pair out[j] with value[j].
    ValueArray* out[3] = {&start, &stop, &reference};

    const uint32_t positions = count(b.m_PositionCount, mask.m_PositionCount, start, stop, reference, &ValueArray::m_PositionCount);
    for (uint32_t i = 0; i < positions; ++i)
        if (const int32_t k = b.m_PositionCurves[i]; k >= 0 && mask.m_PositionValues[i])
        {
            const Deltas<float3> d = VectorDeltas(muscle, k);
            for (int j = 0; j < 3; ++j)
                out[j]->m_PositionValues[i] = d.value[j];
        }
    const uint32_t rotations = count(b.m_QuaternionCount, mask.m_QuaternionCount, start, stop, reference, &ValueArray::m_QuaternionCount);
    // The mask is tested first, so an unselected rotation costs no curve reads or Euler
    // conversion; d is used only after RotationDeltas has filled it.
    for (uint32_t i = 0; i < rotations; ++i)
        if (Deltas<float4> d; mask.m_QuaternionValues[i] && RotationDeltas(muscle, b, int32_t(i), d))
            for (int j = 0; j < 3; ++j)
                out[j]->m_QuaternionValues[i] = d.value[j];
    const uint32_t scales = count(b.m_ScaleCount, mask.m_ScaleCount, start, stop, reference, &ValueArray::m_ScaleCount);
    for (uint32_t i = 0; i < scales; ++i)
        if (const int32_t k = b.m_ScaleCurves[i]; k >= 0 && mask.m_ScaleValues[i])
        {
            const Deltas<float3> d = VectorDeltas(muscle, k);
            for (int j = 0; j < 3; ++j)
                out[j]->m_ScaleValues[i] = d.value[j];
        }
    const uint32_t floats = count(b.m_FloatCount, mask.m_FloatCount, start, stop, reference, &ValueArray::m_FloatCount);
    for (uint32_t i = 0; i < floats; ++i)
        if (const int32_t k = b.m_FloatCurves[i]; k >= 0 && mask.m_FloatValues[i])
        {
            Deltas<float3> d;
            // A single float borrows the x lane of a vector to share the bounds handling; the
            // other lanes are never read.
            ReadCurveDelta(muscle, k, &float3::x, d);
            for (int j = 0; j < 3; ++j)
                out[j]->m_FloatValues[i] = d.value[j].x;
        }
}

void ClipDeltasToNodeXforms(const ClipMuscleConstant& muscle, int32_t position, int32_t rotation, int32_t scale,
                            const ClipValueBindings& b, const ValueArrayMask& mask, xform& start, xform& stop,
                            xform& reference)
{
    xform* out[3] = {&start, &stop, &reference};
    // All three are reset first, so whatever the caller held is lost and a part skipped below
    // stays at its default.
    for (xform* x : out)
        *x = xform{};
    if (const int32_t k = BoundCurve(b.m_PositionCurves, b.m_PositionCount, position);
        k >= 0 && Selected(mask.m_PositionValues, mask.m_PositionCount, position))
    {
        const Deltas<float3> d = VectorDeltas(muscle, k);
        for (int j = 0; j < 3; ++j)
            out[j]->t = d.value[j];
    }
    // Selected turns away a rotation of -1 before any curve is looked up.
    if (Deltas<float4> d;
        Selected(mask.m_QuaternionValues, mask.m_QuaternionCount, rotation) && RotationDeltas(muscle, b, rotation, d))
        for (int j = 0; j < 3; ++j)
            out[j]->q = d.value[j];
    if (const int32_t k = BoundCurve(b.m_ScaleCurves, b.m_ScaleCount, scale);
        k >= 0 && Selected(mask.m_ScaleValues, mask.m_ScaleCount, scale))
    {
        const Deltas<float3> d = VectorDeltas(muscle, k);
        for (int j = 0; j < 3; ++j)
            out[j]->s = d.value[j];
    }
}

// Unlike ClipSamplesToValueArray, this writes every value the node has. Indices other than -1 must
// be valid in the defaults, the output and the mask, as only the binding's range is checked.
void ClipSamplesToNodeValues(int32_t position, int32_t rotation, int32_t scale, const ValueArray& defaults,
                             const float* v, const ClipValueBindings& b, ValueArray& output, ValueArrayMask& outputMask,
                             uint8_t unboundMask)
{
    if (position != -1)
    {
        if (const int32_t k = BoundCurve(b.m_PositionCurves, b.m_PositionCount, position); k >= 0)
        {
            output.m_PositionValues[position] = float3{v[k], v[k + 1], v[k + 2], 0.0f};
            outputMask.m_PositionValues[position] = 1;
        }
        else
        {
            // Also taken when the index lies beyond the binding's count, since BoundCurve reports
            // that as no curve. An unboundMask of 0 leaves the default unselected for code that
            // tests the byte, as Selected does.
            output.m_PositionValues[position] = defaults.m_PositionValues[position];
            outputMask.m_PositionValues[position] = unboundMask;
        }
    }
    if (rotation != -1)
    {
        // The rotation goes straight into the output; on false the slot is untouched and the
        // default fills it.
        if (SampleRotation(b, v, rotation, output.m_QuaternionValues[rotation]))
            outputMask.m_QuaternionValues[rotation] = 1;
        else
        {
            output.m_QuaternionValues[rotation] = defaults.m_QuaternionValues[rotation];
            outputMask.m_QuaternionValues[rotation] = unboundMask;
        }
    }
    if (scale != -1)
    {
        if (const int32_t k = BoundCurve(b.m_ScaleCurves, b.m_ScaleCount, scale); k >= 0)
        {
            output.m_ScaleValues[scale] = float3{v[k], v[k + 1], v[k + 2], 0.0f};
            outputMask.m_ScaleValues[scale] = 1;
        }
        else
        {
            output.m_ScaleValues[scale] = defaults.m_ScaleValues[scale];
            outputMask.m_ScaleValues[scale] = unboundMask;
        }
    }
}

void ValueArrayToPoseChain(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                           const TransformTriple* rows, const int32_t* nodeToRow, SkeletonPose& pose, int32_t node,
                           int32_t stopNode)
{
    // The stop node itself is not written. If it is not among the ancestors, the walk runs to the
    // root and ends at parent -1. The recursion is as deep as the chain is long.
    if (node == -1 || node == stopNode)
        return;
    // Ancestors first: the default pose may be the output pose, read at row indices.
    ValueArrayToPoseChain(skeleton, defaultPose, values, rows, nodeToRow, pose, skeleton.m_Node[node].m_ParentId, stopNode);
    ValueArrayToPoseNode(defaultPose, values, rows, nodeToRow, pose, node);
}

// Uses no node-to-row table, so it suits only rows numbered like the nodes. Where two rows share a
// value index, the higher row's value remains.
void PoseToValueArray(uint32_t count, const SkeletonPose& pose, const TransformTriple* rows, ValueArray& values)
{
    for (uint32_t i = 0; i < count; ++i)
        PoseNodeToValueArray(pose.m_X[i], rows[i], values);
}

void PoseChainToValueArray(const Skeleton& skeleton, const SkeletonPose& pose, const TransformTriple* rows,
                           const int32_t* nodeToRow, ValueArray& values, int32_t node, int32_t stopNode)
{
    if (node == -1 || node == stopNode)
        return;
    // Ancestors first, so a value two rows share ends with the node's.
    PoseChainToValueArray(skeleton, pose, rows, nodeToRow, values, skeleton.m_Node[node].m_ParentId, stopNode);
    // A node without a row is passed over, but its ancestors have already been written.
    if (const int32_t row = nodeToRow[node]; row != -1)
        PoseNodeToValueArray(pose.m_X[node], rows[row], values);
}
} // namespace kinetra
