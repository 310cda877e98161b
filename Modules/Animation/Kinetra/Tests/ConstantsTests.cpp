// Layout of the shared records: the image kinds and every reader rely on these sizes and defaults.
#include <gtest/gtest.h>

#include <cstddef>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"

namespace kinetra
{
// Three 16-byte members t, q and s make up the 48 bytes of an xform, so a float3 has to occupy a
// full fourth lane. The defaults put 1 in q.w and s.w but 0 in t.w.
TEST(KinetraConstants, VectorValuesAndTransformsAreFourLaneAligned)
{
    EXPECT_EQ(sizeof(float3), 16u);
    EXPECT_EQ(alignof(float3), 16u);
    EXPECT_EQ(sizeof(float4), 16u);
    EXPECT_EQ(sizeof(xform), 48u);
    const xform identity;
    EXPECT_EQ(identity.q.w, 1.0f);
    EXPECT_EQ(identity.s.w, 1.0f);
    EXPECT_EQ(identity.t.w, 0.0f);
}

// m_Node fills the eight bytes from 8 to 16, where m_ID begins. In a ValueArray, m_QuaternionCount
// at 16 leaves room for exactly one count and array pair before it. Reordering or widening a field
// moves these offsets.
TEST(KinetraConstants, CountsPrecedeTheirArrays)
{
    EXPECT_EQ(offsetof(Skeleton, m_NodeCount), 0u);
    EXPECT_EQ(offsetof(Skeleton, m_Node), 8u);
    EXPECT_EQ(offsetof(Skeleton, m_ID), 16u);
    EXPECT_EQ(offsetof(ValueArray, m_QuaternionCount), 16u);
    EXPECT_EQ(sizeof(ValueConstant), 12u);
    EXPECT_EQ(sizeof(ConditionConstant), 16u);
}

TEST(KinetraConstants, FreshRecordsHoldTheirDefaults)
{
    const ClipMuscleConstant clip;
    // Curve index 0 is a real curve, so an unbound value has to start at -1; a zero-filled record
    // would bind everything to the first curve.
    EXPECT_EQ(clip.m_IndexArray[0], -1);
    EXPECT_EQ(clip.m_IndexArray[160], -1);
    EXPECT_EQ(clip.m_StopTime, 1.0f);
    EXPECT_TRUE(clip.m_StartAtOrigin);
    EXPECT_TRUE(clip.m_KeepOriginalPositionY);
    EXPECT_FALSE(clip.m_LoopTime);

    const TransitionConstant transition;
    EXPECT_EQ(transition.m_ExitTime, 0.9f);
    EXPECT_TRUE(transition.m_OrderedInterruption);
    EXPECT_FALSE(transition.m_HasExitTime);
    const StateConstant state;
    EXPECT_EQ(state.m_Speed, 1.0f);
    EXPECT_TRUE(state.m_IKOnFeet && state.m_WriteDefaultValues);
    EXPECT_EQ(BlendTreeNodeConstant().m_ClipID, kNoClip);
    EXPECT_TRUE(LayerConstant().m_IKPass);
    EXPECT_EQ(ConditionConstant().m_ConditionMode, kConditionModeIf);
    EXPECT_EQ(ValueConstant().m_Type, kLastType);

    const Human human;
    // Default masses are shares of the whole body and must add up to one within rounding; the
    // first is 12 / 82.5, about 0.1455.
    float total = 0.0f;
    for (uint32_t i = 0; i < human::kBoneCount; ++i)
    {
        EXPECT_EQ(human.m_HumanBoneIndex[i], -1);
        EXPECT_EQ(human.m_ColliderIndex[i], -1);
        total += human.m_HumanBoneMass[i];
    }
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(human.m_HumanBoneMass[0], 12.0f / 82.5f);
    EXPECT_EQ(human.m_ArmStretch, 0.05f);
    EXPECT_EQ(Hand().m_HandBoneIndex[14], -1);
    EXPECT_EQ(Handle().m_ID, 0xFFFFFFFFu);
    EXPECT_EQ(Collider().m_Type, 1u);
    EXPECT_EQ(AvatarConstant().m_RootMotionBoneIndex, -1);
    const Axes axes;
    // The default limit is inverted: in the lanes checked here the minimum is 1 and the maximum
    // -1, so no value lies between them.
    EXPECT_EQ(axes.m_Limit.m_Min.x, 1.0f);
    EXPECT_EQ(axes.m_Limit.m_Max.z, -1.0f);
    EXPECT_EQ(axes.m_Type, 3u);
}
} // namespace kinetra
