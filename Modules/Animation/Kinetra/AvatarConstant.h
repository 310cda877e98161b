#pragma once
// The constant an avatar asset builds once and every animator using the avatar shares.
#include <cstdint>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
struct AvatarConstant
{
    ORVIX_DECLARE_SERIALIZE(AvatarConstant)
    // Entered whatever type name the avatar stored it under, as every record of the blob is.
    static constexpr bool kReadsAnyStoredType = true;
    OffsetPtr<Skeleton> m_AvatarSkeleton;
    OffsetPtr<SkeletonPose> m_AvatarSkeletonPose;
    OffsetPtr<SkeletonPose> m_DefaultPose;
    uint32_t m_SkeletonNameIDCount = 0;
    OffsetPtr<uint32_t> m_SkeletonNameIDArray;
    OffsetPtr<Human> m_Human; // null for an avatar without a humanoid description
    uint32_t m_HumanSkeletonIndexCount = 0;
    OffsetPtr<int32_t> m_HumanSkeletonIndexArray;
    uint32_t m_HumanSkeletonReverseIndexCount = 0;
    OffsetPtr<int32_t> m_HumanSkeletonReverseIndexArray;
    int32_t m_RootMotionBoneIndex = -1;
    xform m_RootMotionBoneX;
    OffsetPtr<Skeleton> m_RootMotionSkeleton;
    OffsetPtr<SkeletonPose> m_RootMotionSkeletonPose;
    uint32_t m_RootMotionSkeletonIndexCount = 0;
    OffsetPtr<int32_t> m_RootMotionSkeletonIndexArray;

    static constexpr int16_t kVersion = 3;
    // Older versions gain their root-motion data (version 1) and the reverse human map (up to 2).
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The upgrades of a converting read, from the blob allocator; skipped (with a warning) for an avatar that
// lacks the skeleton and pose they are built from.
void UpgradeAvatarConstant(AvatarConstant& avatar, bool fromVersion1, bool fromVersion2, memory::Allocator& allocator);

// Load-time check of everything evaluation reads unchecked: the skeletons and poses, the human and the
// node maps between the skeletons. Reports one error and returns false.
bool ValidateAvatarConstant(const AvatarConstant& avatar);

template<class TransferFunction>
void AvatarConstant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kVersion);
    TransferBlobPtr(transfer, m_AvatarSkeleton, "m_AvatarSkeleton");
    TransferBlobPtr(transfer, m_AvatarSkeletonPose, "m_AvatarSkeletonPose");
    TransferBlobPtr(transfer, m_DefaultPose, "m_DefaultPose");
    TransferBlobArray(transfer, m_SkeletonNameIDArray, m_SkeletonNameIDCount, "m_SkeletonNameIDArray");
    TransferBlobPtr(transfer, m_Human, "m_Human");
    TransferBlobArray(transfer, m_HumanSkeletonIndexArray, m_HumanSkeletonIndexCount, "m_HumanSkeletonIndexArray");
    TransferBlobArray(transfer, m_HumanSkeletonReverseIndexArray, m_HumanSkeletonReverseIndexCount, "m_HumanSkeletonReverseIndexArray");
    transfer.Transfer(m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
    TransferBlobRecord(transfer, m_RootMotionBoneX, "m_RootMotionBoneX");
    TransferBlobPtr(transfer, m_RootMotionSkeleton, "m_RootMotionSkeleton");
    TransferBlobPtr(transfer, m_RootMotionSkeletonPose, "m_RootMotionSkeletonPose");
    TransferBlobArray(transfer, m_RootMotionSkeletonIndexArray, m_RootMotionSkeletonIndexCount, "m_RootMotionSkeletonIndexArray");
    transfer.Align();
    if constexpr (TransferFunction::IsConvertingRead())
    {
        const bool fromVersion1 = transfer.IsVersionSmallerOrEqual(1);
        const bool fromVersion2 = transfer.IsVersionSmallerOrEqual(2);
        if (fromVersion2)
            if (memory::Allocator* allocator = blob_detail::AllocatorOf(transfer))
                UpgradeAvatarConstant(*this, fromVersion1, fromVersion2, *allocator);
    }
}
} // namespace kinetra
