#pragma once
// The mutable records an animator and its animation nodes keep beside the shared avatar constant: input,
// memory, workspace and output of the avatar, the output of every node, and the motion output that root
// motion travels in. Each is created once and reset, never reallocated, per frame.
#include <cstdint>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
struct ValueArrayCounts;

struct MotionOutput
{
    float m_DT = 0.0f;
    float3 m_Velocity;
    float3 m_AngularVelocity;
    // Root in motion, motion, motion start and motion stop: written, copied and blended together.
    xform m_RootInMotionX;
    xform m_MotionX;
    xform m_MotionStartX;
    xform m_MotionStopX;
    xform m_LeftFootX;
    xform m_RightFootX;
    xform m_LeftFootDeltaX;
    xform m_RightFootDeltaX;
    float m_LeftFootSpeedT = 0.0f;
    float m_LeftFootSpeedQ = 0.0f;
    float m_RightFootSpeedT = 0.0f;
    float m_RightFootSpeedQ = 0.0f;
    float m_GravityWeight = 0.0f;
    float m_FeetPivotFactor = 0.0f;
    xform m_RootX;
};

struct AvatarInput
{
    float m_DeltaTime = 0.0f;
    int32_t m_TargetIndex = -1;
    float m_TargetTime = 1.0f;
    float m_PivotSpeedFactor = 1.0f;
    bool m_StabilizeFeet = false;
    bool m_NoBaseHumanPose = false;
    bool m_VelocitiesPerSecond = false;
    bool m_ComputeFeetGoals = false;
};

struct AvatarWorkspace
{
    SkeletonPose* m_BodySkeletonPoseWs = nullptr;
    SkeletonPose* m_BodySkeletonPoseWsA = nullptr;
    SkeletonPose* m_BodySkeletonPoseWsB = nullptr;
    xform m_BodyX;
    bool m_IKPassRequested = false;
    bool m_RetargetAndIK = false;
    bool m_Reserved = false;
};

struct AvatarOutput
{
    ValueArray* m_Values = nullptr;
    ValueArrayMask* m_ValueMask = nullptr;
    SkeletonPose* m_LocalPose = nullptr;
    AffinePose* m_GlobalPose = nullptr;
    MotionOutput* m_MotionOutput = nullptr;
    HumanPose* m_BaseHumanPose = nullptr;
    HumanPose* m_HumanPose = nullptr;
    bool m_Reserved = false;
};

// What every animation node of an animator's graph evaluates into (the animator's playables call it their
// workspace).
struct AnimationNodeOutput
{
    ValueArray* values = nullptr;
    ValueArrayMask* mask = nullptr;
    MotionOutput* rootMotion = nullptr;
    bool rootMotionValid = false;
    HumanPose* humanPose = nullptr;
    // The pose before goals and IK; absent where the animator asks for none.
    HumanPose* secondHumanPose = nullptr;
    bool humanPoseValid = false;
};

// Every Create returns null when the allocator fails, leaving nothing allocated; every Destroy accepts null.
AvatarConstant* CreateAvatarConstant(Skeleton* skeleton, SkeletonPose* skeletonPose, SkeletonPose* defaultPose, Human* human,
                                     Skeleton* rootMotionSkeleton, int32_t rootMotionBoneIndex, const xform& rootMotionBoneX,
                                     memory::Allocator& allocator);
void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator);
AvatarInput* CreateAvatarInput(memory::Allocator& allocator);
void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator);
AvatarMemory* CreateAvatarMemory(memory::Allocator& allocator);
void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator);
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& constant, memory::Allocator& allocator);
void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& allocator);
AvatarOutput* CreateAvatarOutput(const AvatarConstant& constant, bool reduced, memory::Allocator& allocator);
bool AttachAvatarOutputValues(AvatarOutput& output, bool withMotion, const ValueArrayConstant* values,
                              memory::Allocator& allocator);
void ReleaseAvatarOutputValues(AvatarOutput& output, memory::Allocator& allocator);
void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& allocator);
AnimationNodeOutput* CreateAnimationNodeOutput(const ValueArrayConstant* values, bool hasMotion, bool isHuman,
                                               bool noBasePose, memory::Allocator& allocator);
// The same from the layout's counts, for callers that hold them already.
AnimationNodeOutput* CreateAnimationNodeOutputOfCounts(const ValueArrayCounts& counts, bool hasMotion, bool isHuman,
                                                       bool noBasePose, memory::Allocator& allocator);
void DestroyAnimationNodeOutput(AnimationNodeOutput* output, memory::Allocator& allocator);

void ResetMotionOutput(MotionOutput& output);
void ResetNodeMotionOutput(AnimationNodeOutput& output);
void ResetNodeHumanPoses(AnimationNodeOutput& output);
void CopyNodeMotionOutput(const AnimationNodeOutput& source, AnimationNodeOutput& destination, bool hasMotion, bool isHuman,
                          const HumanPoseMask& mask);
void CopyNodeHumanPoses(const AnimationNodeOutput& source, AnimationNodeOutput& destination, const HumanPoseMask& mask);
void CopyAnimationNodeOutput(const AnimationNodeOutput& source, AnimationNodeOutput& destination, bool hasMotion,
                             bool isHuman, const HumanPoseMask& mask);

// Stored avatars may name the skeleton and its pose by their old names; the animation module's start-up
// registers this.
void RegisterAvatarConstantRenames();
} // namespace kinetra
