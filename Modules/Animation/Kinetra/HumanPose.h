/*
 * Holds the data of a humanoid pose apart from any skeleton: root, look-at, limb goals, muscles,
 * fingers and translation offsets, plus a bit mask over some of these. The structs are plain
 * values whose Transfer methods pass the fields to a serializer by name.
 */
#pragma once
// The retargetable pose of a humanoid and the mask that selects its parts.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"

namespace kinetra
{
namespace human
{
enum : uint32_t
{
    kBoneCount = 25,
    kDoFCount = 55,
    kGoalCount = 4,
    kTDoFCount = 8,
    // Five fingers of three phalanges give 15 bones; four muscles for each finger give 20.
    kHandBoneCount = 15,
    kHandDoFCount = 20,
};
} // namespace human

struct HumanGoal
{
    ORVIX_DECLARE_SERIALIZE(HumanGoal)
    xform m_X;
    // The IK pass clamps position, rotation and hint weights to 0..1 separately, and a weight of
    // zero skips just its own step.
    float m_WeightT = 0.0f;
    float m_WeightR = 0.0f;
    // The point the knee or elbow is drawn towards.
    float3 m_HintT;
    float m_HintWeightT = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_WeightT, "m_WeightT");
        transfer.Transfer(m_WeightR, "m_WeightR");
        TransferVector(transfer, m_HintT, "m_HintT");
        transfer.Transfer(m_HintWeightT, "m_HintWeightT");
    }
};

struct HandPose
{
    ORVIX_DECLARE_SERIALIZE(HandPose)
    xform m_GrabX;
    float m_DoFArray[human::kHandDoFCount] = {};
    float m_Override = 0.0f;
    float m_CloseOpen = 0.0f;
    float m_InOut = 0.0f;
    float m_Grab = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_GrabX, "m_GrabX");
        TransferStaticArray(transfer, m_DoFArray, "m_DoFArray");
        transfer.Transfer(m_Override, "m_Override");
        transfer.Transfer(m_CloseOpen, "m_CloseOpen");
        transfer.Transfer(m_InOut, "m_InOut");
        transfer.Transfer(m_Grab, "m_Grab");
    }
};

// Default-constructed: identity transforms, everything else zero (as InitializeHumanPose leaves it).
struct HumanPose
{
    ORVIX_DECLARE_SERIALIZE(HumanPose)
    xform m_RootX;
    float3 m_LookAtPosition;
    // x limits how far the target may lie off the look direction; y, z and w weight the turn of
    // body, head and eyes.
    float4 m_LookAtWeight;
    // Left foot, right foot, left hand, right hand; the code tells feet from hands by index < 2.
    HumanGoal m_GoalArray[human::kGoalCount];
    HandPose m_LeftHandPose;
    HandPose m_RightHandPose;
    float m_DoFArray[human::kDoFCount] = {};
    float3 m_TDoFArray[human::kTDoFCount];

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        TransferVector(transfer, m_LookAtPosition, "m_LookAtPosition");
        TransferVector(transfer, m_LookAtWeight, "m_LookAtWeight");
        TransferStaticArray(transfer, m_GoalArray, "m_GoalArray");
        transfer.Transfer(m_LeftHandPose, "m_LeftHandPose");
        transfer.Transfer(m_RightHandPose, "m_RightHandPose");
        TransferStaticArray(transfer, m_DoFArray, "m_DoFArray");
        TransferStaticArray(transfer, m_TDoFArray, "m_TDoFArray");
    }
};

// 70 bits over the parts of a pose: bit 0 the root, 1..55 the muscles, 56..59 the goals, 60 and 61 the
// fingers of the left and right hand, 62..69 the TDoF entries.
struct HumanPoseMask
{
    // Bit b is bit b % 32 of word b / 32, so bit 60 is bit 28 of word1. Only the low six bits of
    // word2 have a meaning.
    ORVIX_DECLARE_SERIALIZE(HumanPoseMask)
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(word0, "word0");
        transfer.Transfer(word1, "word1");
        transfer.Transfer(word2, "word2");
    }
};
} // namespace kinetra
