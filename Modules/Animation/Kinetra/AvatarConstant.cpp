#include "Modules/Animation/Kinetra/AvatarConstant.h"

#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
static int32_t* NewIntArray(uint32_t count, memory::Allocator& allocator)
{
    return count ? allocator.ConstructArray<int32_t>(count) : nullptr;
}

void UpgradeAvatarConstant(AvatarConstant& avatar, bool fromVersion1, bool fromVersion2, memory::Allocator& allocator)
{
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* pose = avatar.m_AvatarSkeletonPose.Get();
    if (!skeleton || !pose)
    {
        if ((fromVersion1 && avatar.m_RootMotionBoneIndex != -1) || (fromVersion2 && !avatar.m_Human.IsNull()))
            WarningString("An old avatar without its skeleton or pose cannot be upgraded; it keeps no root-motion skeleton or reverse human map.");
        return;
    }
    if (fromVersion1 && avatar.m_RootMotionBoneIndex != -1)
    {
        Skeleton* motionSkeleton = NewSkeleton(skeleton->m_NodeCount, skeleton->m_AxesCount, allocator);
        SkeletonPose* motionPose = NewPose(skeleton->m_NodeCount, allocator);
        int32_t* indices = NewIntArray(skeleton->m_NodeCount, allocator);
        if (!motionSkeleton || !motionPose || (skeleton->m_NodeCount && !indices))
        {
            ErrorString("The root-motion data of an old avatar does not fit in memory; the avatar keeps none.");
            return;
        }
        CopySkeleton(*skeleton, *motionSkeleton);
        CopyPose(*pose, *motionPose);
        for (uint32_t i = 0; i < skeleton->m_NodeCount; ++i)
            indices[i] = static_cast<int32_t>(i);
        avatar.m_RootMotionSkeleton.Set(motionSkeleton);
        avatar.m_RootMotionSkeletonPose.Set(motionPose);
        avatar.m_RootMotionSkeletonIndexCount = skeleton->m_NodeCount;
        avatar.m_RootMotionSkeletonIndexArray.Set(indices);
    }
    const Human* human = avatar.m_Human.Get();
    if (fromVersion2 && human && human->m_Skeleton.Get() && human->m_Skeleton->m_NodeCount > 0)
    {
        int32_t* reverse = NewIntArray(skeleton->m_NodeCount, allocator);
        if (skeleton->m_NodeCount && !reverse)
        {
            ErrorString("The reverse human map of an old avatar does not fit in memory; the avatar keeps none.");
            return;
        }
        for (uint32_t j = 0; j < skeleton->m_NodeCount; ++j)
            reverse[j] = -1;
        // The forward map is stored data: only entries that name an avatar node are inverted.
        const uint32_t humanNodes = human->m_Skeleton->m_NodeCount;
        const uint32_t mapped = avatar.m_HumanSkeletonIndexCount < humanNodes ? avatar.m_HumanSkeletonIndexCount : humanNodes;
        for (uint32_t i = 0; i < mapped; ++i)
        {
            const int32_t j = avatar.m_HumanSkeletonIndexArray[i];
            if (j >= 0 && static_cast<uint32_t>(j) < skeleton->m_NodeCount)
                reverse[j] = static_cast<int32_t>(i);
        }
        avatar.m_HumanSkeletonReverseIndexCount = skeleton->m_NodeCount;
        avatar.m_HumanSkeletonReverseIndexArray.Set(reverse);
    }
}
} // namespace kinetra
