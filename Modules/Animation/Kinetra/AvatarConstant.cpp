/*
 * Brings an avatar constant read from older data up to the current layout, and checks a constant
 * before evaluation indexes through it. The upgrade runs at the end of a converting read, when the
 * fields it derives from are already filled, and takes its new arrays from the allocator it is
 * given. Validation changes nothing: it checks the avatar skeleton first, because the poses, the
 * root-motion bone and the node maps are all measured against its node count, and it stops at the
 * first failure.
 */
#include "Modules/Animation/Kinetra/AvatarConstant.h"

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
// Null also stands for an empty array, so callers test the count along with the pointer before
// they treat null as an allocation failure.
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
    // The root-motion skeleton becomes a full copy of the avatar skeleton, so its map onto the
    // avatar is the identity: three nodes give {0, 1, 2}.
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
        // The avatar is touched only once all three allocations have succeeded, so a failure
        // leaves no skeleton without its pose or map.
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
        // -1 marks an avatar node that no human node maps to. A forward map {2, 0} over three
        // avatar nodes inverts to {1, -1, 0}.
        for (uint32_t j = 0; j < skeleton->m_NodeCount; ++j)
            reverse[j] = -1;
        // The forward map is stored data: only entries that name an avatar node are inverted.
        const uint32_t humanNodes = human->m_Skeleton->m_NodeCount;
        // The smaller of the two counts keeps the loop inside the stored array and inside the
        // human skeleton.
        const uint32_t mapped = avatar.m_HumanSkeletonIndexCount < humanNodes ? avatar.m_HumanSkeletonIndexCount : humanNodes;
        for (uint32_t i = 0; i < mapped; ++i)
        {
            const int32_t j = avatar.m_HumanSkeletonIndexArray[i];
            // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
            // If two human nodes name the same avatar node, the later one wins.
            if (j >= 0 && static_cast<uint32_t>(j) < skeleton->m_NodeCount)
                reverse[j] = static_cast<int32_t>(i);
        }
        avatar.m_HumanSkeletonReverseIndexCount = skeleton->m_NodeCount;
        avatar.m_HumanSkeletonReverseIndexArray.Set(reverse);
    }
}

bool ValidateAvatarConstant(const AvatarConstant& avatar)
{
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    if (!skeleton)
    {
        ErrorString("An avatar has no skeleton.");
        return false;
    }
    if (!ValidateSkeleton(*skeleton, "avatar"))
        return false;
    for (const SkeletonPose* pose : {avatar.m_AvatarSkeletonPose.Get(), avatar.m_DefaultPose.Get()})
        if (pose && !ValidatePose(*pose, *skeleton, "avatar"))
            return false;
    // -1 means no root-motion bone and is the only value accepted for a skeleton without nodes.
    // The node count is cast to signed so that a negative index compares as negative.
    if (avatar.m_RootMotionBoneIndex < -1 || avatar.m_RootMotionBoneIndex >= static_cast<int32_t>(skeleton->m_NodeCount))
    {
        ErrorStringFormat("An avatar's root-motion bone %d is not one of its %u nodes.", avatar.m_RootMotionBoneIndex, skeleton->m_NodeCount);
        return false;
    }
    if (const Skeleton* motion = avatar.m_RootMotionSkeleton.Get())
    {
        if (!ValidateSkeleton(*motion, "root-motion"))
            return false;
        if (const SkeletonPose* pose = avatar.m_RootMotionSkeletonPose.Get(); pose && !ValidatePose(*pose, *motion, "root-motion"))
            return false;
        // The map may be longer than the skeleton but not shorter; the call below is given its
        // full stored count.
        if (avatar.m_RootMotionSkeletonIndexCount < motion->m_NodeCount)
        {
            ErrorString("An avatar's root-motion skeleton has more nodes than its map onto the avatar skeleton.");
            return false;
        }
        if (!ValidateNodeMap(avatar.m_RootMotionSkeletonIndexArray.Get(), avatar.m_RootMotionSkeletonIndexCount, skeleton->m_NodeCount, "root-motion node"))
            return false;
    }
    // A human without a skeleton or without nodes counts as no human here, the same condition
    // under which the upgrade builds no reverse map.
    if (const Human* human = avatar.m_Human.Get(); human && human->m_Skeleton.Get() && human->m_Skeleton->m_NodeCount > 0)
    {
        if (!ValidateHuman(*human))
            return false;
        const uint32_t humanNodes = human->m_Skeleton->m_NodeCount;
        if (avatar.m_HumanSkeletonIndexCount < humanNodes)
        {
            ErrorString("An avatar's human skeleton has more nodes than its map onto the avatar skeleton.");
            return false;
        }
        if (!ValidateNodeMap(avatar.m_HumanSkeletonIndexArray.Get(), avatar.m_HumanSkeletonIndexCount, skeleton->m_NodeCount, "human to avatar node"))
            return false;
        // A count of zero passes, because an avatar may lack the reverse map; one that is present
        // must cover each avatar node.
        if (avatar.m_HumanSkeletonReverseIndexCount && avatar.m_HumanSkeletonReverseIndexCount < skeleton->m_NodeCount)
        {
            ErrorString("An avatar's skeleton has more nodes than its map back onto the human skeleton.");
            return false;
        }
        if (!ValidateNodeMap(avatar.m_HumanSkeletonReverseIndexArray.Get(), avatar.m_HumanSkeletonReverseIndexCount, humanNodes, "avatar to human node"))
            return false;
    }
    return true;
}
} // namespace kinetra
