/*
 * Copies, combines, mirrors and blends humanoid poses part by part. Two visitors walk the
 * transforms and the scalar muscles and hand each callback a mask bit or running index, with which
 * it finds the same part in another pose; the TDoF entries are looped over separately. Apart from
 * InitializeHumanPose, the operations leave the look-at, goal weights, hints and the hands' grab
 * and override values alone. A weighted sum of poses needs a fixed order: clear, accumulate once
 * per pose, finish.
 */
#include "Modules/Animation/Kinetra/HumanPoseOps.h"

#include <cmath>

namespace kinetra
{
namespace
{
// Each of the five transforms of a pose: the root, then the goals.
template<class Pose, class Visit>
void ForEachTransform(Pose& pose, Visit visit)
{
    visit(pose.m_RootX, human::kMaskRootBit);
    for (uint32_t g = 0; g < human::kGoalCount; ++g)
        visit(pose.m_GoalArray[g].m_X, human::kMaskFirstGoalBit + g);
}

// Every scalar muscle of a pose with its mask bit: body muscles, then each hand's fingers as a block.
template<class Visit>
void ForEachScalarMuscle(HumanPose& pose, Visit visit)
{
    // The running index is 0..54 for the body, 55..74 for the left hand and 75..94 for the right.
    // The mask bit is separate for each body muscle but shared by all twenty muscles of a hand.
    for (uint32_t i = 0; i < human::kDoFCount; ++i)
        visit(pose.m_DoFArray[i], human::kMaskFirstDoFBit + i, i);
    for (uint32_t i = 0; i < human::kHandDoFCount; ++i)
        visit(pose.m_LeftHandPose.m_DoFArray[i], human::kMaskLeftHandBit, human::kDoFCount + i);
    for (uint32_t i = 0; i < human::kHandDoFCount; ++i)
        visit(pose.m_RightHandPose.m_DoFArray[i], human::kMaskRightHandBit, human::kDoFCount + human::kHandDoFCount + i);
}

// The same muscle of another pose, by the running index ForEachScalarMuscle gives.
float& MuscleAt(HumanPose& pose, uint32_t index)
{
    if (index < human::kDoFCount)
        return pose.m_DoFArray[index];
    // Index 80 becomes 25 here, which is past the left hand's 20, and so ends as muscle 5 of the
    // right hand.
    index -= human::kDoFCount;
    if (index < human::kHandDoFCount)
        return pose.m_LeftHandPose.m_DoFArray[index];
    return pose.m_RightHandPose.m_DoFArray[index - human::kHandDoFCount];
}
const float& MuscleAt(const HumanPose& pose, uint32_t index) { return MuscleAt(const_cast<HumanPose&>(pose), index); }

// The bit must be the root's or a goal's; a smaller one would wrap around in the subtraction and
// index far outside the array.
xform& TransformAt(HumanPose& pose, uint32_t bit) { return bit == human::kMaskRootBit ? pose.m_RootX : pose.m_GoalArray[bit - human::kMaskFirstGoalBit].m_X; }
const xform& TransformAt(const HumanPose& pose, uint32_t bit) { return TransformAt(const_cast<HumanPose&>(pose), bit); }

xform Compose(const xform& x, const xform& y)
{
    xform r;
    // y is placed in the space of x: scaled, rotated, then moved. With x.t = 1, x.s = 2 and y.t =
    // 3 along one axis and no rotation, the result is 7.
    r.t = Add(x.t, QuatRotate(x.q, Mul(x.s, y.t)));
    r.q = QuatMul(x.q, y.q);
    r.s = Mul(x.s, y.s);
    return r;
}

const float3 kUnitScale{1.0f, 1.0f, 1.0f, 1.0f};
} // namespace

bool HumanPoseMaskBit(const HumanPoseMask& mask, uint32_t bit)
{
    const uint32_t word = bit / 32 == 0 ? mask.word0 : (bit / 32 == 1 ? mask.word1 : mask.word2);
    return ((word >> (bit % 32)) & 1u) != 0;
}

void SetHumanPoseMaskBit(HumanPoseMask& mask, uint32_t bit, bool value)
{
    uint32_t& word = bit / 32 == 0 ? mask.word0 : (bit / 32 == 1 ? mask.word1 : mask.word2);
    const uint32_t flag = 1u << (bit % 32);
    word = value ? (word | flag) : (word & ~flag);
}

// The 63 sets six bits, 64 to 69, which with the two full words makes 70.
HumanPoseMask FullHumanPoseMask() { return HumanPoseMask{0xFFFFFFFFu, 0xFFFFFFFFu, 63u}; }

static bool IsFullMask(const HumanPoseMask& mask)
{
    // A mask with extra bits above 69 does not count as full; it only takes the longer path, with
    // the same result.
    const HumanPoseMask full = FullHumanPoseMask();
    return mask.word0 == full.word0 && mask.word1 == full.word1 && mask.word2 == full.word2;
}

bool HumanPoseMaskHasLeftFootGoal(const HumanPoseMask& mask) { return HumanPoseMaskBit(mask, human::kMaskFirstGoalBit); }
bool HumanPoseMaskHasRightFootGoal(const HumanPoseMask& mask) { return HumanPoseMaskBit(mask, human::kMaskFirstGoalBit + 1); }

// Unlike ResetHumanPose, this also clears the look-at, goal weights, hints and hand settings.
void InitializeHumanPose(HumanPose& pose) { pose = HumanPose(); }

void ResetHumanPose(HumanPose& pose)
{
    ForEachTransform(pose, [](xform& x, uint32_t) { x = xform(); });
    ForEachScalarMuscle(pose, [](float& m, uint32_t, uint32_t) { m = 0.0f; });
    for (float3& t : pose.m_TDoFArray)
        t = float3{};
}

void CopyHumanPose(HumanPose& destination, const HumanPose& source, bool keepTransforms)
{
    if (!keepTransforms)
        ForEachTransform(destination, [&](xform& x, uint32_t bit) { x = TransformAt(source, bit); });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t, uint32_t i) { m = MuscleAt(source, i); });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        destination.m_TDoFArray[i] = source.m_TDoFArray[i];
}

void ApplyHumanPoseMaskDefaults(HumanPose& pose, const HumanPoseMask& mask)
{
    ForEachTransform(pose, [&](xform& x, uint32_t bit) {
        if (!HumanPoseMaskBit(mask, bit))
            x = xform();
    });
    ForEachScalarMuscle(pose, [&](float& m, uint32_t bit, uint32_t) {
        if (!HumanPoseMaskBit(mask, bit))
            m = 0.0f;
    });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        if (!HumanPoseMaskBit(mask, human::kMaskFirstTDoFBit + i))
            pose.m_TDoFArray[i] = float3{};
}

void CopyHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask)
{
    // Parts outside the mask end up neutral, not at the destination's earlier values.
    CopyHumanPose(destination, source, false);
    if (!IsFullMask(mask))
        ApplyHumanPoseMaskDefaults(destination, mask);
}

void ComposeHumanPose(HumanPose& destination, const HumanPose& a, const HumanPose& b)
{
    ForEachTransform(destination, [&](xform& x, uint32_t bit) { x = Compose(TransformAt(a, bit), TransformAt(b, bit)); });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t, uint32_t i) { m = MuscleAt(a, i) + MuscleAt(b, i); });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        destination.m_TDoFArray[i] = Add(a.m_TDoFArray[i], b.m_TDoFArray[i]);
}

void HumanPoseDifference(HumanPose& destination, const HumanPose& a, const HumanPose& b)
{
    ForEachTransform(destination, [&](xform& x, uint32_t bit) {
        const xform& ax = TransformAt(a, bit);
        const xform& bx = TransformAt(b, bit);
        // The result is a as seen from b, so for unit scales ComposeHumanPose(b, difference) gives
        // a back. Taking the inverse before x is written lets the destination be either input.
        const float4 inverse = QuatConj(bx.q);
        x.t = QuatRotate(inverse, Sub(ax.t, bx.t));
        x.q = QuatMul(inverse, ax.q);
        x.s = kUnitScale;
    });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t, uint32_t i) { m = MuscleAt(a, i) - MuscleAt(b, i); });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        destination.m_TDoFArray[i] = Sub(a.m_TDoFArray[i], b.m_TDoFArray[i]);
}

void WeightHumanPose(HumanPose& destination, const HumanPose& source, float w)
{
    ForEachTransform(destination, [&](xform& x, uint32_t bit) {
        const xform& s = TransformAt(source, bit);
        x.t = Scale(s.t, w);
        x.q = QuatWeight(s.q, w);
        x.s = kUnitScale;
    });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t, uint32_t i) { m = w * MuscleAt(source, i); });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        destination.m_TDoFArray[i] = Scale(source.m_TDoFArray[i], w);
}

void MirrorHumanPose(HumanPose& pose)
{
    // Muscles 0 to 20 are not exchanged with another one; -1 marks those whose direction reverses
    // in the mirror.
    static const float kCenterSigns[21] = {1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (uint32_t i = 0; i < 21; ++i)
        pose.m_DoFArray[i] *= kCenterSigns[i];
    // Muscles 21..28 swap with 29..36, and 37..45 with 46..54, which completes the 55. Their
    // values keep their sign.
    for (uint32_t i = 0; i < 8; ++i)
        std::swap(pose.m_DoFArray[21 + i], pose.m_DoFArray[29 + i]);
    for (uint32_t i = 0; i < 9; ++i)
        std::swap(pose.m_DoFArray[37 + i], pose.m_DoFArray[46 + i]);

    // Only the transforms change sides; the goals' weights and hints stay in their slots.
    std::swap(pose.m_GoalArray[0].m_X, pose.m_GoalArray[1].m_X);
    std::swap(pose.m_GoalArray[2].m_X, pose.m_GoalArray[3].m_X);
    for (uint32_t g = 0; g < human::kGoalCount; ++g)
    {
        xform& x = pose.m_GoalArray[g].m_X;
        x.t.x = -x.t.x;
        // Reflecting across the plane x = 0 negates y and z of a quaternion. The factor after it
        // is a half turn about the goal's own y axis for feet and z axis for hands. Mirroring
        // twice cancels both and restores the rotation.
        const float4 reflected{x.q.x, -x.q.y, -x.q.z, x.q.w};
        const float4 axis = g < 2 ? float4{0.0f, 1.0f, 0.0f, 0.0f} : float4{0.0f, 0.0f, 1.0f, 0.0f};
        x.q = QuatNormalize(QuatMul(reflected, axis));
    }
    pose.m_RootX.t.x = -pose.m_RootX.t.x;
    pose.m_RootX.q = float4{pose.m_RootX.q.x, -pose.m_RootX.q.y, -pose.m_RootX.q.z, pose.m_RootX.q.w};

    for (uint32_t i = 0; i < human::kHandDoFCount; ++i)
        std::swap(pose.m_LeftHandPose.m_DoFArray[i], pose.m_RightHandPose.m_DoFArray[i]);
    for (float3& t : pose.m_TDoFArray)
    {
        t.x = -t.x;
        t.w = 0.0f;
    }
    // Entries 4 to 7 are two side pairs and change places; 0 to 3 only have x negated.
    std::swap(pose.m_TDoFArray[4], pose.m_TDoFArray[5]);
    std::swap(pose.m_TDoFArray[6], pose.m_TDoFArray[7]);
}

void ClearHumanPoseForAccumulation(HumanPose& pose)
{
    ForEachTransform(pose, [](xform& x, uint32_t) {
        x.t = float3{};
        // Zero instead of the identity, so that the sum starts without a bias. Until
        // FinishHumanPoseAccumulation runs, these are not valid rotations.
        x.q = float4{};
        x.s = kUnitScale;
    });
    ForEachScalarMuscle(pose, [](float& m, uint32_t, uint32_t) { m = 0.0f; });
    for (float3& t : pose.m_TDoFArray)
        t = float3{};
}

void AccumulateHumanPose(HumanPose& accumulator, const HumanPose& pose, float w)
{
    ForEachTransform(accumulator, [&](xform& x, uint32_t bit) {
        const xform& p = TransformAt(pose, bit);
        x.t = Add(x.t, Scale(p.t, w));
        // q and -q are the same rotation but would cancel in a sum, so each is added with the sign
        // nearer to the running total. The first one meets a zero sum and is taken as it is.
        const float4 q = Dot4(x.q, p.q) < 0.0f ? Negate(p.q) : p.q;
        x.q = Add(x.q, Scale(q, w));
    });
    ForEachScalarMuscle(accumulator, [&](float& m, uint32_t, uint32_t i) { m += w * MuscleAt(pose, i); });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        accumulator.m_TDoFArray[i] = Add(accumulator.m_TDoFArray[i], Scale(pose.m_TDoFArray[i], w));
}

void FinishHumanPoseAccumulation(HumanPose& accumulator, float weightSum)
{
    // Weight missing up to 1 goes to the identity rotation: a sum of 0.75 adds 0.25 to w, and a
    // sum of 0 yields the identity instead of normalising a zero quaternion. Translations and
    // muscles are not divided by the sum, so they shrink towards zero below 1 and grow above it.
    float missing = 1.0f - weightSum;
    missing = missing < 0.0f ? 0.0f : (missing > 1.0f ? 1.0f : missing);
    ForEachTransform(accumulator, [&](xform& x, uint32_t) {
        x.q.w += missing;
        x.q = QuatNormalize(x.q);
    });
}

void BlendHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float w)
{
    // Written as a negated comparison so that a NaN weight also leaves the destination unchanged.
    if (!(w > 0.0f))
        return;
    // Full weight assigns the source values directly, free of the rounding an interpolation would
    // add.
    const bool copy = w >= 1.0f;
    ForEachTransform(destination, [&](xform& x, uint32_t bit) {
        if (!HumanPoseMaskBit(mask, bit))
            return;
        const xform& s = TransformAt(source, bit);
        if (copy)
        {
            x = s;
            return;
        }
        x.t = Add(x.t, Scale(Sub(s.t, x.t), w));
        const float4 q = Dot4(x.q, s.q) < 0.0f ? Negate(s.q) : s.q;
        x.q = QuatNormalize(Add(x.q, Scale(Sub(q, x.q), w)));
        x.s = Add(x.s, Scale(Sub(s.s, x.s), w));
    });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t bit, uint32_t i) {
        // With m = 0.2, a source of 0.6 and w = 0.25 the result is 0.15 + 0.15 = 0.3.
        if (HumanPoseMaskBit(mask, bit))
            m = copy ? MuscleAt(source, i) : (1.0f - w) * m + w * MuscleAt(source, i);
    });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        if (HumanPoseMaskBit(mask, human::kMaskFirstTDoFBit + i))
            destination.m_TDoFArray[i] = copy ? source.m_TDoFArray[i] : Add(Scale(destination.m_TDoFArray[i], 1.0f - w), Scale(source.m_TDoFArray[i], w));
}

void AddHumanPoseMasked(HumanPose& destination, const HumanPose& additive, const HumanPoseMask& mask, float w)
{
    if (!(w > 0.0f))
        return;
    ForEachTransform(destination, [&](xform& x, uint32_t bit) {
        if (!HumanPoseMaskBit(mask, bit))
            return;
        const xform& a = TransformAt(additive, bit);
        // The offset is in the destination's own space, so it has to be added before the next line
        // changes x.q. The scale stays as it is, and w is not limited to 1: a weight of 2 adds the
        // offset twice.
        x.t = Add(x.t, QuatRotate(x.q, Mul(Scale(a.t, w), x.s)));
        x.q = QuatMul(x.q, QuatWeight(a.q, w));
    });
    ForEachScalarMuscle(destination, [&](float& m, uint32_t bit, uint32_t i) {
        if (HumanPoseMaskBit(mask, bit))
            m += w * MuscleAt(additive, i);
    });
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
        if (HumanPoseMaskBit(mask, human::kMaskFirstTDoFBit + i))
            destination.m_TDoFArray[i] = Add(destination.m_TDoFArray[i], Scale(additive.m_TDoFArray[i], w));
}
} // namespace kinetra
