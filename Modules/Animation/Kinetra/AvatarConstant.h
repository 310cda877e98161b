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
    // Defined in AvatarTransfer.h (older versions gain their root-motion data and reverse map).
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};
} // namespace kinetra
