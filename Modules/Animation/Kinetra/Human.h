/*
 * Describes a humanoid as tables indexed by body-model bone, whose entries name skeleton nodes or
 * colliders, with -1 for none. Human points at the skeleton, pose, hands, handles and colliders,
 * and each record's Transfer lists its fields for reading and writing. Human::Transfer also brings
 * older data up to date: after a converting read of version 1 it passes the bone table to
 * UpgradeHumanBoneIndexV1. The indices are not checked while reading; ValidateHuman does that
 * afterwards.
 */
#pragma once
// The humanoid description of an avatar: its skeleton and pose, hands, handles, colliders and the tables
// that place the body model's 25 bones on skeleton nodes.
#include <cstdint>

#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
struct Hand
{
    // For example, the distal phalanx (2) of the index finger (1) is entry 3 * 1 + 2 = 5.
    ORVIX_DECLARE_SERIALIZE(Hand)
    int32_t m_HandBoneIndex[human::kHandBoneCount]; // finger f's phalanx p at 3f + p; -1 for none

    // Zero is a valid node index, so a zeroed table would place each finger bone on node 0 instead
    // of marking it absent.
    Hand()
    {
        for (int32_t& index : m_HandBoneIndex)
            index = -1;
    }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferStaticArray(transfer, m_HandBoneIndex, "m_HandBoneIndex"); }
};

struct Handle
{
    ORVIX_DECLARE_SERIALIZE(Handle)
    xform m_X;
    // The default is the largest 32-bit value, so a handle that was never filled in cannot be
    // mistaken for one that names index 0.
    uint32_t m_ParentHumanIndex = 0xFFFFFFFFu;
    uint32_t m_ID = 0xFFFFFFFFu;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobRecord(transfer, m_X, "m_X");
        transfer.Transfer(m_ParentHumanIndex, "m_ParentHumanIndex");
        transfer.Transfer(m_ID, "m_ID");
    }
};

struct Collider
{
    ORVIX_DECLARE_SERIALIZE(Collider)
    xform m_X;
    uint32_t m_Type = 1;
    uint32_t m_XMotionType = 0;
    uint32_t m_YMotionType = 0;
    uint32_t m_ZMotionType = 0;
    // Only X stores a lower limit; Y and Z have an upper one alone, though all three axes have a
    // motion type.
    float m_MinLimitX = 0.0f;
    float m_MaxLimitX = 0.0f;
    float m_MaxLimitY = 0.0f;
    float m_MaxLimitZ = 0.0f;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBlobRecord(transfer, m_X, "m_X");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_XMotionType, "m_XMotionType");
        transfer.Transfer(m_YMotionType, "m_YMotionType");
        transfer.Transfer(m_ZMotionType, "m_ZMotionType");
        transfer.Transfer(m_MinLimitX, "m_MinLimitX");
        transfer.Transfer(m_MaxLimitX, "m_MaxLimitX");
        transfer.Transfer(m_MaxLimitY, "m_MaxLimitY");
        transfer.Transfer(m_MaxLimitZ, "m_MaxLimitZ");
    }
};

// Default-constructed as the body model gives it (identity root, bone tables -1, normalised masses,
// twists 0.5, stretches 0.05); the constructor lives with the body model's tables.
struct Human
{
    ORVIX_DECLARE_SERIALIZE(Human)
    xform m_RootX;
    OffsetPtr<Skeleton> m_Skeleton;
    OffsetPtr<SkeletonPose> m_SkeletonPose;
    OffsetPtr<Hand> m_LeftHand;
    OffsetPtr<Hand> m_RightHand;
    uint32_t m_HandlesCount = 0;
    OffsetPtr<Handle> m_Handles;
    uint32_t m_ColliderCount = 0;
    OffsetPtr<Collider> m_ColliderArray;
    // Entry b is the node of m_Skeleton that carries bone b, or -1. ValidateHuman refuses a human
    // in which one of fifteen required bones is -1.
    int32_t m_HumanBoneIndex[human::kBoneCount];
    // Fractions of the whole body rather than absolute masses: the constructor divides each by the
    // total.
    float m_HumanBoneMass[human::kBoneCount];
    // Index into m_ColliderArray for each bone, or -1 for a bone without a collider.
    int32_t m_ColliderIndex[human::kBoneCount];
    float m_Scale = 1.0f;
    float m_ArmTwist = 0.5f;
    float m_ForeArmTwist = 0.5f;
    float m_UpperLegTwist = 0.5f;
    float m_LegTwist = 0.5f;
    float m_ArmStretch = 0.05f;
    float m_LegStretch = 0.05f;
    float m_FeetSpacing = 0.0f;
    // The flag, not the pointer, says whether a hand counts: ValidateHuman ignores a hand table
    // whose flag is off and refuses a flag whose table is missing.
    bool m_HasLeftHand = false;
    bool m_HasRightHand = false;
    bool m_HasTDoF = false;

    Human();
    // Written by Transfer. Raise it when the meaning of stored data changes, and keep the branch
    // for version 1 working.
    static constexpr int16_t kVersion = 2;
    // Version 1 data had no UpperChest: its bones after the chest move up one place.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The bone table of a version 1 human, read with storedCount entries, in today's bone order.
void UpgradeHumanBoneIndexV1(int32_t (&boneIndex)[human::kBoneCount], uint32_t storedCount);

template<class TransferFunction>
void Human::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    TransferBlobRecord(transfer, m_RootX, "m_RootX");
    TransferBlobPtr(transfer, m_Skeleton, "m_Skeleton");
    TransferBlobPtr(transfer, m_SkeletonPose, "m_SkeletonPose");
    TransferBlobPtr(transfer, m_LeftHand, "m_LeftHand");
    TransferBlobPtr(transfer, m_RightHand, "m_RightHand");
    TransferBlobArray(transfer, m_Handles, m_HandlesCount, "m_Handles");
    TransferBlobArray(transfer, m_ColliderArray, m_ColliderCount, "m_ColliderArray");
    // The return value is the number of entries the data held, which tells the upgrade whether the
    // table is a shorter, older one.
    const uint32_t storedBones = TransferStaticArray(transfer, m_HumanBoneIndex, "m_HumanBoneIndex");
    TransferStaticArray(transfer, m_HumanBoneMass, "m_HumanBoneMass");
    TransferStaticArray(transfer, m_ColliderIndex, "m_ColliderIndex");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_ArmTwist, "m_ArmTwist");
    transfer.Transfer(m_ForeArmTwist, "m_ForeArmTwist");
    transfer.Transfer(m_UpperLegTwist, "m_UpperLegTwist");
    transfer.Transfer(m_LegTwist, "m_LegTwist");
    transfer.Transfer(m_ArmStretch, "m_ArmStretch");
    transfer.Transfer(m_LegStretch, "m_LegStretch");
    transfer.Transfer(m_FeetSpacing, "m_FeetSpacing");
    transfer.Transfer(m_HasLeftHand, "m_HasLeftHand");
    transfer.Transfer(m_HasRightHand, "m_HasRightHand");
    transfer.Transfer(m_HasTDoF, "m_HasTDoF");
    // Pads after the three flags so that whatever follows the record starts aligned.
    transfer.Align();
    // The branch is dropped at compile time for other transfers, so they need not offer a version
    // query. It has to come after the bone table has been read, since it rewrites that table in
    // place.
    if constexpr (TransferFunction::IsConvertingRead())
        if (transfer.IsVersionSmallerOrEqual(1))
            UpgradeHumanBoneIndexV1(m_HumanBoneIndex, storedBones);
}
} // namespace kinetra
