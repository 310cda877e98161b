#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Testing/LogCapture.h"

#include <cstdlib>

// Named one by one: a using-directive here would meet the runtime's own opaque AnimationClip in a jumbo batch.
namespace memory = kinetra::memory;
using kinetra::Clip;
using kinetra::CreateValueArray;
using kinetra::CreateValueArrayConstant;
using kinetra::CreateValueArrayMask;
using kinetra::DestroyValueArray;
using kinetra::DestroyValueArrayConstant;
using kinetra::DestroyValueArrayMask;
using kinetra::FillValueArrayMask;
using kinetra::ValueArray;
using kinetra::ValueArrayConstant;
using kinetra::ValueArrayMask;
using kinetra::ValueConstant;
using kinetra::kLastType;
using kinetra::kQuaternionType;
using kinetra::kFloatType;
using kinetra::kIntType;
using kinetra::kPositionType;
using kinetra::kScaleType;

namespace
{
constexpr int32_t kTransform = 4;

GenericBinding Bind(uint32_t path, uint32_t attribute, int32_t type = kTransform, uint8_t custom = 0)
{
    GenericBinding b;
    b.path = path;
    b.attribute = attribute;
    b.typeID = type;
    b.customType = custom;
    return b;
}

// A clip whose first `dense` values are animated and whose remaining values are the given constants.
void MakeClip(AnimationClip& clip, std::vector<GenericBinding> bindings, uint32_t dense, std::vector<float> constants)
{
    ASSERT_TRUE(clip.CreateDefaultMuscleClip(0));
    clip.m_MuscleClipSize = 1;
    memory::Allocator& a = clip.GetClipAllocator();
    Clip* data = a.Construct<Clip>();
    clip.m_MuscleClip->m_Clip.Set(data);
    data->m_DenseClip.m_CurveCount = dense;
    if (!constants.empty())
    {
        float* values = a.ConstructArray<float>(constants.size());
        std::copy(constants.begin(), constants.end(), values);
        data->m_ConstantClip.data.Set(values);
        data->m_ConstantClip.dataSize = static_cast<uint32_t>(constants.size());
    }
    for (const GenericBinding& b : bindings)
        clip.m_ClipBindingConstant.genericBindings.push_back(b);
}
} // namespace

TEST(ClipSetBindings, EmptyListAndClipsWithoutConstantBindNothing)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    OwnedObject<AnimationClip> bare;
    AnimationClip* clips[] = {nullptr, bare.object};
    ClipSetBindings* set = BuildClipSetBindingsFromClips(clips, 2, allocator);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->floatBindingCount + set->transformBindingCount + set->objectReferenceBindingCount, 0u);
    EXPECT_EQ(set->transformBindings, nullptr);
    ASSERT_EQ(set->animationSet->clipCount, 2u);
    EXPECT_EQ(set->animationSet->clips[1].clip, bare.object);
    EXPECT_EQ(set->animationSet->clips[1].positionMap, nullptr);
    EXPECT_EQ(set->animationSet->clips[1].valueCount, 0);
    EXPECT_EQ(set->animationSet->constant->m_Count, 0u);
    EXPECT_EQ(set->animationSet->gravityWeightIndex, -1);
    DestroyClipSetBindings(set, allocator);
}

TEST(ClipSetBindings, MergesSortsAndMapsTheClipsOfASet)
{
    OwnedObject<AnimationClip> a, b;
    // A: rotation of path 5 (animated), position of path 9 constant (1, 2, 3), a parameter-driven float.
    MakeClip(*a, {Bind(5, kBindTransformRotation), Bind(9, kBindTransformPosition), Bind(77, 0, 95, 8)}, 4, {1, 2, 3, 0});
    // B: Euler rotation of path 5 in order 2, position of path 9 at (1, 2, 3.000002), scale of path 5.
    MakeClip(*b, {Bind(9, kBindTransformPosition), Bind(5, kBindTransformEuler, kTransform, 12), Bind(5, kBindTransformScale)}, 0,
        {1, 2, 3.000002f, 0, 90, 0, 1, 1, 1});
    a->m_MuscleClip->m_IndexArray[60] = 200;
    AnimationClip* clips[] = {a.object, b.object};
    memory::KinetraAllocator allocator(kMemAnimation);
    ClipSetBindings* set = BuildClipSetBindingsFromClips(clips, 2, allocator);
    ASSERT_NE(set, nullptr);

    // Positions, then rotations, then scales; the Euler and quaternion rotation share one slot.
    ASSERT_EQ(set->transformBindingCount, 3u);
    EXPECT_EQ(set->transformBindings[0].attribute, uint32_t(kBindTransformPosition));
    EXPECT_EQ(set->transformBindings[1].attribute, uint32_t(kBindTransformRotation));
    EXPECT_EQ(set->transformBindings[2].attribute, uint32_t(kBindTransformScale));
    // The position differs by 2e-6 between the clips: animated. B's scale is constant (1, 1, 1).
    EXPECT_EQ(set->transformEvaluationCount, 2);
    ASSERT_EQ(set->constantValueCount, 3u);
    EXPECT_EQ(set->constantValues[0], 1.0f);
    EXPECT_EQ(set->floatBindingCount, 0u) << "parameter-driven bindings take no float slot";

    const AnimationSetClip& ea = set->animationSet->clips[0];
    const AnimationSetClip& eb = set->animationSet->clips[1];
    EXPECT_EQ(ea.rotationMap[0], 0);
    EXPECT_EQ(ea.positionMap[0], 4);
    EXPECT_EQ(eb.rotationMap[0], -1);
    EXPECT_EQ(eb.eulerMap[0], 3);
    EXPECT_EQ(eb.eulerOrder[0], 2);
    EXPECT_EQ(eb.scaleMap[0], 6);
    EXPECT_GE(ea.valueCount, 201) << "the index array counts";
    EXPECT_EQ(eb.valueCount, 6) << "up to the last animated value";
    EXPECT_EQ(set->animationSet->constant->m_Count, 3u);
    DestroyClipSetBindings(set, allocator);

    // A transform binding of another attribute has a value without storage: index -1.
    OwnedObject<AnimationClip> other;
    MakeClip(*other, {Bind(5, kBindTransformPosition), Bind(7, 9)}, 4, {});
    AnimationClip* alone[] = {other.object};
    set = BuildClipSetBindingsFromClips(alone, 1, allocator);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->animationSet->constant->m_Count, 2u);
    for (uint32_t i = 0; i < 2; ++i)
    {
        const kinetra::ValueConstant& value = set->animationSet->constant->m_ValueArray[i];
        EXPECT_EQ(value.m_Index, value.m_ID == 7 ? UINT32_MAX : 0u) << value.m_ID;
    }
    DestroyClipSetBindings(set, allocator);
}

TEST(ClipSetBindings, WritersTakeSamplesOrDefaultsUnderTheFilter)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 3, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kQuaternionType, 0};
    layout->m_ValueArray[1] = ValueConstant{2, kFloatType, 0};
    layout->m_ValueArray[2] = ValueConstant{3, kFloatType, 1};
    ValueArray* values = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    ValueArrayMask* filter = CreateValueArrayMask(layout, allocator);
    defaults->m_FloatValues[1] = 7.0f;
    int16_t rotation[] = {0}, euler[] = {-1}, order[] = {0}, floats[] = {4, -1};
    AnimationSetClip maps;
    maps.rotationMap = rotation;
    maps.eulerMap = euler;
    maps.eulerOrder = order;
    maps.floatMap = floats;
    const float samples[] = {0, 0, 0, 0, 5};

    FillValueArrayMask(*filter, 1);
    filter->m_FloatValues[1] = 0;
    values->m_FloatValues[1] = -1.0f;
    WriteClipSampleToValues(*defaults, samples, maps, 4, *values, *mask, 0, filter);
    EXPECT_EQ(values->m_QuaternionValues[0].w, 1.0f) << "a zero quaternion becomes the identity";
    EXPECT_EQ(values->m_FloatValues[0], 5.0f);
    EXPECT_EQ(mask->m_FloatValues[0], 1);
    EXPECT_EQ(values->m_FloatValues[1], -1.0f) << "filtered out: untouched";

    WriteClipSampleToValues(*defaults, samples, maps, 4, *values, *mask, 0, nullptr);
    EXPECT_EQ(values->m_FloatValues[1], 7.0f);
    EXPECT_EQ(mask->m_FloatValues[1], 0);

    for (ValueArrayMask* m : {mask, filter})
        DestroyValueArrayMask(m, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// Positions and scales: a mapped entry takes its three samples (mask 1), an unmapped one its default or zero
// past the defaults (mask the default flag), a filtered-out one is untouched; without a map every selected
// entry is a default.
TEST(ClipSetBindings, VectorWritersTakeSamplesOrDefaultsUnderTheFilter)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 6, allocator);
    for (uint32_t i = 0; i < 3; ++i)
    {
        layout->m_ValueArray[i] = ValueConstant{10 + i, kPositionType, i};
        layout->m_ValueArray[3 + i] = ValueConstant{20 + i, kScaleType, i};
    }
    ValueArrayConstant* shortLayout = CreateValueArrayConstant(kLastType, 2, allocator);
    shortLayout->m_ValueArray[0] = ValueConstant{10, kPositionType, 0};
    shortLayout->m_ValueArray[1] = ValueConstant{20, kScaleType, 0};
    ValueArray* values = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(shortLayout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    ValueArrayMask* filter = CreateValueArrayMask(layout, allocator);
    defaults->m_PositionValues[0] = kinetra::float3{1, 2, 3};
    defaults->m_ScaleValues[0] = kinetra::float3{4, 5, 6};
    const float samples[] = {0, 10, 11, 12, 20, 21, 22, 30, 31, 32};
    int16_t positions[] = {1, -1, 7}, scales[] = {-1, 4, -1};

    struct Case
    {
        const char* name;
        bool mapped, filtered;
        uint8_t defaultFlag;
        // Expected x of each position then each scale (NAN: untouched), and their mask bytes (2: untouched).
        float x[6];
        uint8_t m[6];
    };
    const Case cases[] = {
        {"mapped, no filter", true, false, 0, {10, 0, 30, 4, 20, 0}, {1, 0, 1, 0, 1, 0}},
        {"mapped, filtered", true, true, 1, {10, NAN, 30, NAN, 20, 0}, {1, 2, 1, 2, 1, 1}},
        {"no maps, filtered", false, true, 1, {1, NAN, 0, NAN, 0, 0}, {1, 2, 1, 2, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < 3; ++i)
        {
            values->m_PositionValues[i] = values->m_ScaleValues[i] = kinetra::float3{-9, -9, -9};
            mask->m_PositionValues[i] = mask->m_ScaleValues[i] = 2;
        }
        FillValueArrayMask(*filter, 1);
        filter->m_PositionValues[1] = filter->m_ScaleValues[0] = 0;
        AnimationSetClip maps;
        maps.positionMap = c.mapped ? positions : nullptr;
        maps.scaleMap = c.mapped ? scales : nullptr;
        WriteClipSampleToValues(*defaults, samples, maps, 4, *values, *mask, c.defaultFlag, c.filtered ? filter : nullptr);
        for (uint32_t i = 0; i < 6; ++i)
        {
            const kinetra::float3& v = i < 3 ? values->m_PositionValues[i] : values->m_ScaleValues[i - 3];
            const uint8_t m = i < 3 ? mask->m_PositionValues[i] : mask->m_ScaleValues[i - 3];
            EXPECT_EQ(v.x, std::isnan(c.x[i]) ? -9.0f : c.x[i]) << "entry " << i;
            EXPECT_EQ(m, c.m[i]) << "entry " << i;
        }
        if (c.mapped)
        {
            EXPECT_EQ(values->m_PositionValues[2].z, 32.0f) << "the three samples of the map's index";
            EXPECT_EQ(values->m_ScaleValues[1].y, 21.0f);
        }
    }

    for (ValueArrayMask* m : {mask, filter})
        DestroyValueArrayMask(m, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(shortLayout, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// A rotation takes its quaternion curves when it has them, else its Euler curves (degrees, in the value's own
// rotation order); a quarter turn about the second axis is the same quaternion in every order.
TEST(ClipSetBindings, RotationsComeFromQuaternionOrEulerCurves)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 3, allocator);
    for (uint32_t i = 0; i < 3; ++i)
        layout->m_ValueArray[i] = ValueConstant{i + 1, kQuaternionType, i};
    ValueArray* values = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    const float h = std::sqrt(0.5f);
    // Samples: a quaternion (0, 0, 2, 0) at 0, Euler angles (0, 90, 0) at 4, (90, 0, 0) at 7.
    const float samples[] = {0, 0, 2, 0, 0, 90, 0, 90, 0, 0};
    for (int16_t order = 0; order < 6; ++order)
    {
        SCOPED_TRACE(order);
        // Value 0 has both: the quaternion wins, normalised. Value 1 turns about y, value 2 about x.
        int16_t rotation[] = {0, -1, -1}, euler[] = {4, 4, 7}, orders[] = {order, order, order};
        AnimationSetClip maps;
        maps.rotationMap = rotation;
        maps.eulerMap = euler;
        maps.eulerOrder = orders;
        WriteClipSampleToValues(*defaults, samples, maps, 4, *values, *mask, 0, nullptr);
        const kinetra::float4 expected[] = {{0, 0, 1, 0}, {0, h, 0, h}, {h, 0, 0, h}};
        for (uint32_t i = 0; i < 3; ++i)
        {
            const kinetra::float4& q = values->m_QuaternionValues[i];
            EXPECT_NEAR(q.x, expected[i].x, 1e-4f) << i;
            EXPECT_NEAR(q.y, expected[i].y, 1e-4f) << i;
            EXPECT_NEAR(q.z, expected[i].z, 1e-4f) << i;
            EXPECT_NEAR(q.w, expected[i].w, 1e-4f) << i;
            EXPECT_EQ(mask->m_QuaternionValues[i], 1) << i;
        }
    }
    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// Sampled quaternions are normalised by an estimate and two Newton steps in plain float arithmetic: every
// machine gives these bits (a replay depends on it), unit and power-of-four lengths come out exact, and any
// length from 1e-15 to 1e9 lands within a few units in the last place of the true unit quaternion.
TEST(ClipSetBindings, SampledRotationsNormaliseToTheSameBitsEverywhere)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 1, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kQuaternionType, 0};
    ValueArray* values = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    int16_t rotation[] = {0}, euler[] = {-1}, order[] = {0};
    AnimationSetClip maps;
    maps.rotationMap = rotation;
    maps.eulerMap = euler;
    maps.eulerOrder = order;
    const auto write = [&](const kinetra::float4& q) {
        const float samples[] = {q.x, q.y, q.z, q.w};
        WriteClipSampleToValues(*defaults, samples, maps, 4, *values, *mask, 0, nullptr);
        return values->m_QuaternionValues[0];
    };

    const struct
    {
        kinetra::float4 sample, expected;
    } pinned[] = {
        {{0, 0, 0, 1}, {0, 0, 0, 1}},
        {{0.5f, -0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f, 0.5f}},
        {{0, 0, 2, 0}, {0, 0, 1, 0}},
        // Here the estimate's last bits differ from dividing by the rounded square root.
        {{0.1f, -0.7f, 0.3f, 0.2f}, {0x1.020614p-3f, -0x1.c38aa2p-1f, 0x1.83091ep-2f, 0x1.020614p-2f}},
        {{0, 0, 0, 0.3f}, {0, 0, 0, 0x1.000002p+0f}},
        {{1e-15f, 2e-15f, 0, 0}, {0x1.c9f25ep-2f, 0x1.c9f25ep-1f, 0, 0}},
        {{3e8f, -1e8f, 2e8f, 5e7f}, {0x1.96e576p-1f, -0x1.0f43a4p-2f, 0x1.0f43a4p-1f, 0x1.0f43a4p-3f}},
        // No direction: zero, below the 1e-30 squared length, and a squared length that overflows.
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{1e-16f, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 3e19f, 0, 0}, {0, 0, 0, 1}},
    };
    for (const auto& c : pinned)
    {
        SCOPED_TRACE(testing::Message() << c.sample.x << " " << c.sample.y << " " << c.sample.z << " " << c.sample.w);
        const kinetra::float4 q = write(c.sample);
        EXPECT_EQ(q.x, c.expected.x);
        EXPECT_EQ(q.y, c.expected.y);
        EXPECT_EQ(q.z, c.expected.z);
        EXPECT_EQ(q.w, c.expected.w);
        EXPECT_EQ(mask->m_QuaternionValues[0], 1);
    }

    // A spread of directions and lengths against the exact unit quaternion.
    uint32_t seed = 12345u;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    for (int i = 0; i < 4000; ++i)
    {
        const float scale = std::pow(10.0f, -15.0f + 24.0f * (next() * 0.5f + 0.5f));
        const kinetra::float4 sample{next() * scale, next() * scale, next() * scale, next() * scale};
        const double length = std::sqrt(double(sample.x) * sample.x + double(sample.y) * sample.y + double(sample.z) * sample.z +
            double(sample.w) * sample.w);
        if (length < 1e-14)
            continue;
        const kinetra::float4 q = write(sample);
        const float got[] = {q.x, q.y, q.z, q.w}, in[] = {sample.x, sample.y, sample.z, sample.w};
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(got[k], in[k] / length, 4e-7) << i << " lane " << k << " length " << length;
    }
    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// Additive clips subtract their reference pose (the clip's start without a stored one) and loop-pose clips
// close their loop. A value the clip does not drive is its own reference and start and stop, as the clip
// playable seeds them: no difference, nothing to close.
TEST(ClipSetBindings, ReferenceAndLoopCorrectionsChangeOnlyTheClipsValues)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 4, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kScaleType, 0};
    layout->m_ValueArray[1] = ValueConstant{2, kQuaternionType, 0};
    layout->m_ValueArray[2] = ValueConstant{3, kFloatType, 0};
    layout->m_ValueArray[3] = ValueConstant{4, kFloatType, 1};
    // Curves: scale x, y, z; rotation x, y, z, w (identity to a quarter turn about y); one float.
    const float s = std::sqrt(0.5f);
    kinetra::ValueDelta deltas[] = {{1, 2}, {1, 2}, {1, 2}, {0, 0}, {0, s}, {0, 0}, {1, s}, {3, 5}};
    float referencePose[] = {0.5f, 0.5f, 0.5f, 0, 0, 0, 1, 4};
    kinetra::ClipMuscleConstant muscle;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_ValueArrayDeltaCount = 8;
    int16_t scale[] = {0}, rotation[] = {3}, euler[] = {-1}, order[] = {0}, floats[] = {7, -1};
    AnimationSetClip maps;
    maps.scaleMap = scale;
    maps.rotationMap = rotation;
    maps.eulerMap = euler;
    maps.eulerOrder = order;
    maps.floatMap = floats;

    const struct
    {
        bool storedReference, additive, loop;
        float fraction;
        float scale, rotationY, driven, undriven;
    } cases[] = {
        {false, true, false, 0, 0.5f, s, 1.0f, 0.0f}, // minus the start; an undriven value has no difference
        {true, true, false, 0, 1.0f, s, 0.0f, 0.0f},  // minus the stored reference
        // Half-way through: the closing rotation's vector part is halved (a quarter turn back becomes
        // 2 atan(1/2)), so the quarter turn ends at 2 atan(1/3).
        {false, false, true, 0.5f, 1.0f, 0.31622777f, 3.0f, 9.0f},
        {false, false, true, 1.0f, 0.5f, 0.0f, 2.0f, 9.0f},        // at the cycle's end the stop meets the start
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.additive << c.loop << c.fraction);
        if (c.storedReference)
        {
            muscle.m_ValueArrayReferencePose.Set(referencePose);
            muscle.m_ValueArrayReferencePoseCount = 8;
        }
        else
            muscle.m_ValueArrayReferencePoseCount = 0;
        ValueArray* values = CreateValueArray(layout, allocator);
        ValueArray* start = CreateValueArray(layout, allocator);
        ValueArray* stop = CreateValueArray(layout, allocator);
        ValueArray* reference = CreateValueArray(layout, allocator);
        values->m_ScaleValues[0] = kinetra::float3{1.5f, 1.5f, 1.5f};
        values->m_QuaternionValues[0] = kinetra::float4{0, s, 0, s};
        values->m_FloatValues[0] = 4.0f;
        values->m_FloatValues[1] = 9.0f;
        for (ValueArray* v : {start, stop, reference})
            kinetra::CopyValueArray(*values, *v);
        kinetra::ValueArrayMask* written = kinetra::CreateValueArrayMask(layout, allocator);
        kinetra::FillValueArrayMask(*written, 1);
        kinetra::ClipDeltasToValueArrays(muscle, ClipValueBindingsOf(maps, *start), *written, *start, *stop, *reference);
        if (c.additive)
            kinetra::SubtractValueArray(*reference, *written, *values);
        if (c.loop)
            kinetra::AddValueArrayDelta(*start, *stop, *written, *values, c.fraction);
        kinetra::DestroyValueArrayMask(written, allocator);
        EXPECT_NEAR(values->m_ScaleValues[0].y, c.scale, 1e-5f);
        EXPECT_NEAR(values->m_QuaternionValues[0].y, c.rotationY, 1e-5f);
        EXPECT_NEAR(values->m_FloatValues[0], c.driven, 1e-5f);
        EXPECT_EQ(values->m_FloatValues[1], c.undriven);
        for (ValueArray* v : {values, start, stop, reference})
            DestroyValueArray(v, allocator);
    }
    DestroyValueArrayConstant(layout, allocator);
}

// A clip's maps read as the runtime's bindings: its start, stop and reference rotations come as stored, not
// normalised, and an Euler-driven rotation converts in the order its map gives; what no map drives keeps what
// the arrays held.
TEST(ClipSetBindings, ClipReferencesReadThroughTheMapsAsStored)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 3, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kQuaternionType, 0};
    layout->m_ValueArray[1] = ValueConstant{2, kQuaternionType, 1};
    layout->m_ValueArray[2] = ValueConstant{3, kQuaternionType, 2};
    // Curves 0-3: a rotation stored twice its length at the start; curves 4-6: Euler angles (0, 90, 0) at
    // the stop.
    kinetra::ValueDelta deltas[] = {{0, 0}, {0, 0}, {0, 0}, {2, 1}, {0, 0}, {0, 90}, {0, 0}};
    kinetra::ClipMuscleConstant muscle;
    muscle.m_ValueArrayDelta.Set(deltas);
    muscle.m_ValueArrayDeltaCount = 7;
    int16_t rotation[] = {0, -1, -1}, euler[] = {-1, 4, -1}, order[] = {0, 5, 0};
    AnimationSetClip maps;
    maps.rotationMap = rotation;
    maps.eulerMap = euler;
    maps.eulerOrder = order;
    ValueArray* arrays[3];
    for (ValueArray*& a : arrays)
    {
        a = CreateValueArray(layout, allocator);
        a->m_QuaternionValues[2] = kinetra::float4{0.5f, 0.5f, 0.5f, 0.5f};
    }
    ValueArrayMask* all = CreateValueArrayMask(layout, allocator);
    FillValueArrayMask(*all, 1);
    kinetra::ClipDeltasToValueArrays(muscle, ClipValueBindingsOf(maps, *arrays[0]), *all, *arrays[0], *arrays[1], *arrays[2]);
    const float h = std::sqrt(0.5f);
    const struct
    {
        int array, value;
        kinetra::float4 q;
    } cases[] = {
        {0, 0, {0, 0, 0, 2}}, {1, 0, {0, 0, 0, 1}}, {2, 0, {0, 0, 0, 2}}, // the reference is the start
        {1, 1, kinetra::EulerToQuaternion(0, 90, 0, 5)}, {0, 1, {0, 0, 0, 1}},
        {0, 2, {0.5f, 0.5f, 0.5f, 0.5f}}, {2, 2, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    EXPECT_NEAR(cases[3].q.y, h, 1e-3f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.array << " " << c.value);
        const kinetra::float4& got = arrays[c.array]->m_QuaternionValues[c.value];
        EXPECT_NEAR(got.x, c.q.x, 1e-6f);
        EXPECT_NEAR(got.y, c.q.y, 1e-6f);
        EXPECT_NEAR(got.z, c.q.z, 1e-6f);
        EXPECT_NEAR(got.w, c.q.w, 1e-6f);
    }
    DestroyValueArrayMask(all, allocator);
    for (ValueArray* a : arrays)
        DestroyValueArray(a, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// From the first node on, a node takes its animated values and the default pose where one is not animated;
// the nodes before the first and those the human pose drives (a skip entry) are left as they are.
TEST(ClipSetBindings, SkeletonPoseTakesValuesOrDefaultsOutsideTheSkippedNodes)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 3, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kPositionType, 0};
    layout->m_ValueArray[1] = ValueConstant{2, kQuaternionType, 0};
    layout->m_ValueArray[2] = ValueConstant{3, kScaleType, 0};
    ValueArray* values = CreateValueArray(layout, allocator);
    values->m_PositionValues[0] = kinetra::float3{1, 2, 3};
    values->m_QuaternionValues[0] = kinetra::float4{0, 1, 0, 0};
    values->m_ScaleValues[0] = kinetra::float3{2, 2, 2};

    constexpr uint32_t kNodes = 4;
    kinetra::Skeleton skeleton;
    skeleton.m_NodeCount = kNodes;
    kinetra::xform defaultX[kNodes];
    for (uint32_t n = 0; n < kNodes; ++n)
    {
        const float f = 10.0f * static_cast<float>(n + 1);
        defaultX[n].t = kinetra::float3{f, f, f};
        defaultX[n].s = kinetra::float3{f, f, f};
    }
    kinetra::SkeletonPose defaults;
    defaults.m_Count = kNodes;
    defaults.m_X.Set(defaultX);
    // Node 1 has no rotation value, node 3 no value at all.
    const kinetra::TransformTriple nodes[kNodes] = {{0, 0, 0}, {0, -1, 0}, {0, 0, 0}, {-1, -1, -1}};
    const int32_t skip[kNodes] = {-1, -1, 5, -1};

    for (const bool skipping : {true, false})
    {
        SCOPED_TRACE(skipping ? "with a skip map" : "without a skip map");
        kinetra::xform poseX[kNodes];
        for (kinetra::xform& x : poseX)
        {
            x.t = kinetra::float3{-1, -1, -1};
            x.q = kinetra::float4{1, 0, 0, 0};
        }
        kinetra::SkeletonPose pose;
        pose.m_Count = kNodes;
        pose.m_X.Set(poseX);
        WriteSkeletonPoseFromValues(skeleton, defaults, *values, nodes, pose, skipping ? skip : nullptr, 1);

        EXPECT_EQ(poseX[0].t.x, -1.0f) << "before the first node";
        EXPECT_EQ(poseX[1].t.y, 2.0f);
        EXPECT_EQ(poseX[1].q.w, 1.0f) << "the default rotation";
        EXPECT_EQ(poseX[1].s.x, 2.0f);
        EXPECT_EQ(poseX[2].t.x, skipping ? -1.0f : 1.0f);
        EXPECT_EQ(poseX[2].q.y, skipping ? 0.0f : 1.0f);
        EXPECT_EQ(poseX[3].t.z, 40.0f);
        EXPECT_EQ(poseX[3].s.z, 40.0f);
    }
    DestroyValueArray(values, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// A clip from a bundle may claim more values than it has curves, or more than 16-bit offsets reach: such a
// clip is refused with one error and binds nothing, so no writer reads past its sampled values.
TEST(ClipSetBindings, ClipsWhoseBindingsOverrunTheirCurvesBindNothing)
{
    std::vector<GenericBinding> wide;
    for (uint32_t i = 0; i < 32769; ++i)
        wide.push_back(Bind(1000 + i, 0, 114));
    const struct
    {
        const char* name;
        std::vector<GenericBinding> bindings;
        uint32_t dense;
        bool bound;
    } cases[] = {
        {"fits", {Bind(5, kBindTransformRotation), Bind(5, kBindTransformPosition)}, 7, true},
        {"rotation past the curves", {Bind(5, kBindTransformPosition), Bind(5, kBindTransformRotation)}, 6, false},
        {"float past the curves", {Bind(5, kBindTransformScale), Bind(7, 0, 114)}, 3, false},
        {"offsets at the 16-bit limit", std::vector<GenericBinding>(wide.begin(), wide.end() - 1), 40000, true},
        {"offsets past the 16-bit limit", wide, 40000, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OwnedObject<AnimationClip> clip;
        MakeClip(*clip, c.bindings, c.dense, {});
        AnimationClip* clips[] = {clip.object};
        memory::KinetraAllocator allocator(kMemAnimation);
        LogCapture log;
        ClipSetBindings* set = BuildClipSetBindingsFromClips(clips, 1, allocator);
        ASSERT_NE(set, nullptr);
        const AnimationSetClip& entry = set->animationSet->clips[0];
        EXPECT_EQ(entry.clip, clip.object);
        EXPECT_EQ(entry.positionMap != nullptr || entry.floatMap != nullptr, c.bound);
        EXPECT_EQ(log.Count(), c.bound ? 0u : 1u);
        if (!c.bound)
        {
            EXPECT_EQ(log.Messages()[0].instanceID, clip->GetInstanceID());
        }
        DestroyClipSetBindings(set, allocator);
    }
}

// An object-reference sample selects a mapping entry only when it names one; otherwise the int keeps its
// default, as an unbound one does.
TEST(ClipSetBindings, ObjectReferenceSamplesOutsideTheMappingTakeTheDefault)
{
    memory::KinetraAllocator allocator(kMemAnimation);
    ValueArrayConstant* layout = CreateValueArrayConstant(kLastType, 1, allocator);
    layout->m_ValueArray[0] = ValueConstant{1, kIntType, 0};
    ValueArray* values = CreateValueArray(layout, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    ValueArrayMask* mask = CreateValueArrayMask(layout, allocator);
    defaults->m_IntValues[0] = 7;
    const int32_t mapping[] = {11, 22, 33};
    int16_t references[] = {0};
    AnimationSetClip maps;
    maps.objectReferenceMap = references;
    maps.objectReferenceMapping = mapping;
    maps.objectReferenceMappingCount = 3;
    const struct
    {
        float sample;
        int32_t value;
        uint8_t mask;
    } cases[] = {{2.0f, 33, 1}, {0.0f, 11, 1}, {3.0f, 7, 0}, {-1.0f, 7, 0}, {NAN, 7, 0}, {1e10f, 7, 0}, {INFINITY, 7, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sample);
        WriteClipSampleToValues(*defaults, &c.sample, maps, 4, *values, *mask, 0, nullptr);
        EXPECT_EQ(values->m_IntValues[0], c.value);
        EXPECT_EQ(mask->m_IntValues[0], c.mask);
    }
    DestroyValueArrayMask(mask, allocator);
    DestroyValueArray(values, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

namespace
{
// Result memory outside the labelled manager, so that any labelled allocation seen is the builder's own.
struct PlainAllocator : memory::Allocator
{
    int live = 0;
    void* Allocate(size_t size, size_t alignment) override
    {
        void* p = nullptr;
        if (posix_memalign(&p, alignment < 16 ? 16 : alignment, size == 0 ? 1 : size) != 0)
            return nullptr;
        ++live;
        return p;
    }
    void Deallocate(void* p) override
    {
        --live;
        free(p);
    }
};
} // namespace

// Scripts of one class are one property; the gravity weight float is found by its name's key; a clip
// binding any motion or root value makes the set carry root motion; the working storage is all scratch.
TEST(ClipSetBindings, ScriptsOfOneClassMergeAndTheSetFindsGravityWeightAndRootMotion)
{
    OwnedObject<MonoScript> first, second, otherClass;
    for (MonoScript* script : {first.object, second.object, otherClass.object})
    {
        script->m_ClassName = script == otherClass.object ? "Wobble" : "Sway";
        script->m_Namespace = "Props";
        script->m_AssemblyName = "Game.dll";
    }
    const char kGravityWeight[] = "GravityWeight";
    const uint32_t gravityKey = CRC32Compute(kGravityWeight, sizeof(kGravityWeight) - 1);
    auto scripted = [](uint32_t attribute, MonoScript* script) {
        GenericBinding b = Bind(3, attribute, 114);
        b.script = PPtr<Object>(script);
        return b;
    };
    OwnedObject<AnimationClip> a, b;
    MakeClip(*a, {scripted(11, first.object), Bind(1, gravityKey, 95), Bind(0, 12, 95)}, 3, {});
    MakeClip(*b, {scripted(11, second.object), scripted(11, otherClass.object)}, 2, {});
    b->m_MuscleClip->m_IndexArray[9] = 0; // RootT.z

    PlainAllocator allocator;
    AnimationClip* clips[] = {a.object, b.object};
    const uint64_t lastingBefore = GetThreadLastingAllocationCount();
    ClipSetBindings* set = BuildClipSetBindingsFromClips(clips, 2, allocator);
    EXPECT_EQ(GetThreadLastingAllocationCount(), lastingBefore) << "working storage under the scratch label only";
    ASSERT_NE(set, nullptr);

    // Animator floats (paths 0, 1) sort before the script's (type 114): one slot for "Sway", one for "Wobble".
    ASSERT_EQ(set->floatBindingCount, 4u);
    EXPECT_EQ(set->floatBindings[1].attribute, gravityKey);
    EXPECT_EQ(set->animationSet->gravityWeightIndex, 1);
    const AnimationSetClip& eb = set->animationSet->clips[1];
    const int sway = first->GetInstanceID() < otherClass->GetInstanceID() ? 2 : 3;
    EXPECT_EQ(eb.floatMap[sway], 0) << "the second Sway script shares the first's slot";
    EXPECT_EQ(eb.floatMap[5 - sway], 1);
    EXPECT_TRUE(set->animationSet->rootMotion);
    DestroyClipSetBindings(set, allocator);

    // Without the root value bound, the same set carries no root motion.
    b->m_MuscleClip->m_IndexArray[9] = -1;
    set = BuildClipSetBindingsFromClips(clips, 2, allocator);
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->animationSet->rootMotion);
    DestroyClipSetBindings(set, allocator);
    EXPECT_EQ(allocator.live, 0);
}
