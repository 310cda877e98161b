#pragma once
// The humanoid half of an Animator: the avatar's input, memory, workspace and output, the transforms its
// human skeleton drives, and the stages that turn the evaluated human pose into that skeleton's pose (into
// avatar space with the feet goals, the IK solve, the retarget onto the avatar skeleton) and write it.
#include <cstdint>

#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Animator;
class Transform;
struct TransformHierarchy;
typedef kinetra::AnimationNodeOutput AnimationWorkspace;
struct SkinPoseJob;

// The avatar's runtime records every bound Animator keeps, whatever its avatar: the input the frame passes
// fill (delta time, velocity and foot flags) and the playables read as their motion parameters, the memory
// its root motion integrates, the workspace of the human stages and the output.
struct AnimatorAvatarRecords
{
    kinetra::AvatarInput* input = nullptr;
    kinetra::AvatarMemory* memory = nullptr;
    kinetra::AvatarWorkspace* workspace = nullptr;
    kinetra::AvatarOutput* output = nullptr;
};

// Made memory, input, workspace, output; false (nothing kept) when one cannot be had. The output carries
// the skeleton's poses unless reduced (an Animator without its transform hierarchy).
bool CreateAnimatorAvatarRecords(const kinetra::AvatarConstant& avatar, bool reduced, kinetra::memory::Allocator& allocator,
    AnimatorAvatarRecords& records);
// Given back input, output, memory, workspace; the pointers become null.
void DestroyAnimatorAvatarRecords(AnimatorAvatarRecords& records, kinetra::memory::Allocator& allocator);

struct AnimatorHumanBindings
{
    const kinetra::AvatarConstant* avatar = nullptr;
    kinetra::AvatarInput* input = nullptr;
    kinetra::AvatarMemory* memory = nullptr;
    kinetra::AvatarWorkspace* workspace = nullptr;
    kinetra::AvatarOutput* output = nullptr;
    // Per avatar skeleton node the transform it drives: the human bones and the human root's ancestors
    // found in the hierarchy; null elsewhere.
    dynamic_array<Transform*> nodeTransforms{kMemAnimation};
    // The local positions and rotations those transforms had when they were bound (identity elsewhere):
    // a rebind puts them back before the bindings are made again.
    kinetra::SkeletonPose* boundPose = nullptr;
    // The records above were made for these bindings (not lent by the Animator) and go with them.
    bool ownsRecords = false;
};

// A constant with a human description whose skeleton has nodes, over an avatar skeleton.
bool AvatarConstantIsHuman(const kinetra::AvatarConstant* avatar);

// The records come from the allocator (released with it); find gives the hierarchy's transform of a path
// hash. Null when the avatar is not human or a record cannot be had.
AnimatorHumanBindings* CreateAnimatorHumanBindings(const kinetra::AvatarConstant& avatar, Transform* (*find)(const void* context, uint32_t hash),
    const void* context, kinetra::memory::Allocator& allocator);
// Over the Animator's own records, which stay its own.
AnimatorHumanBindings* CreateAnimatorHumanBindings(const kinetra::AvatarConstant& avatar, const AnimatorAvatarRecords& records,
    Transform* (*find)(const void* context, uint32_t hash), const void* context, kinetra::memory::Allocator& allocator);
// Records made here go back to the allocator they came from: input, output, memory, workspace, then the pose.
void DestroyAnimatorHumanBindings(AnimatorHumanBindings* bindings, kinetra::memory::Allocator& allocator);
// Every node with a bound transform takes the transform's local position (fourth lane 0) and local rotation
// into the pose; scales are left as they are.
void ReadBoundTransformPose(const AnimatorHumanBindings& bindings, kinetra::SkeletonPose& pose);
// The bound transforms below the root put back at the pose read when they were bound.
void AnimatorWriteBoundTransformPose(const AnimatorHumanBindings& bindings, uint64_t changeMask);
// True when the transform is driven by the human skeleton (its generic transform bindings give way).
bool AnimatorHumanDrives(const AnimatorHumanBindings& bindings, const Transform* transform);

// After the value pass (worker thread): the pose's human pose into avatar space from the root's placement,
// then, when the workspace enables them, the IK stage (goals the pose carries, the feet's when the input
// asks for foot IK; hints too when the workspace requests the IK pass) and the retarget onto the avatar
// skeleton. The input holds the delta the prepare pass gave.
// Unless humanPoseAsBase, the body stands on the pose's second human pose (what the base layers evaluated)
// and takes the muscles and goals of the full pose.
void AnimatorEvaluateHumanPose(AnimatorHumanBindings& bindings, const AnimationWorkspace& pose, Transform& root, bool humanPoseAsBase);
// The IK stage again with the goals as they are now (after the scripts' IK messages), then the retarget;
// nothing unless the workspace enables them.
void AnimatorSolveHumanIK(AnimatorHumanBindings& bindings);
// Every driven node but the avatar root takes its local position and rotation from the skeleton pose; the
// writes mark the change systems given besides their channels'.
void AnimatorWriteHumanSkeleton(const AnimatorHumanBindings& bindings, uint64_t changeMask);

// The root's world placement (position, rotation, lossy scale) into the avatar memory.
void AnimatorTakeRootPlacement(kinetra::AvatarMemory& memory, Transform& root);
// The same from the root's node, for a caller that holds its hierarchy already.
void AnimatorTakeRootPlacement(kinetra::AvatarMemory& memory, const TransformHierarchy& hierarchy, int32_t node);

// What the root-motion pass hands the built-in root motion, in world space.
struct AnimatorRootMotion
{
    Vector3f deltaPosition = Vector3f(0, 0, 0);
    Vector3f velocity = Vector3f(0, 0, 0);
    Vector3f angularVelocity = Vector3f(0, 0, 0);
};

// The tail of the root-motion pass: the record takes the frame's delta time (its motion, a displacement,
// becomes a velocity unless velocities are blended as they are), a human avatar's feet pivot corrects it,
// the world-space results are read under the memory's root placement, and the memory's root is moved by it.
// avatar and human may be null (a generic Animator without an avatar).
AnimatorRootMotion AnimatorStepRootMotion(kinetra::MotionOutput& record, kinetra::AvatarMemory& memory, const kinetra::AvatarConstant* avatar,
    AnimatorHumanBindings* human, float deltaTime, bool linearVelocityBlending);

// The transform of the Animator's subtree (its own first, depth first) under which the avatar's skeleton is
// found best: with a full hierarchy the most skeleton nodes reached by path from it, otherwise the most
// children named as skeleton nodes; the first of equal scores. The Animator's transform without an avatar
// skeleton or when nothing matches.
Transform* FindAvatarRoot(Transform& animatorTransform, const kinetra::AvatarConstant* avatar, bool fullHierarchy);

// A transform an Animator without its transform hierarchy keeps: a direct child of the avatar root named as
// a skeleton node, placed at that node's pose.
struct AnimatorExposedTransform
{
    Transform* transform = nullptr;
    int32_t node = -1;
    // The node whose pose the transform takes.
    int32_t poseNode = -1;
    bool scale = false;
};

// The avatar skeleton's pose an Animator without its transform hierarchy evaluates into: the exposed
// transforms and skinned renderers take it.
struct AnimatorSkeletonPose
{
    const kinetra::AvatarConstant* avatar = nullptr;
    kinetra::SkeletonPose* local = nullptr;
    // World space: node 0 holds the Animator's placement.
    kinetra::SkeletonPose* global = nullptr;
    // The same world pose as matrices, composed as matrices (a scaled parent shears a turned child); what
    // skinning reads.
    kinetra::AffinePose* matrices = nullptr;
    // Set when this frame's pose was written; cleared by the prepare pass.
    bool transformsWritten = false;
    dynamic_array<AnimatorExposedTransform> exposed{kMemAnimation};
    // Per avatar node the human skeleton node it holds, -1 for none (all -1 for a generic avatar).
    dynamic_array<int32_t> humanNodes{kMemAnimation};
};

// The root's direct children whose names are skeleton node names become the exposed transforms. Null when
// the avatar has no skeleton or the poses cannot be had.
AnimatorSkeletonPose* CreateAnimatorSkeletonPose(const kinetra::AvatarConstant& avatar, Transform& root, kinetra::memory::Allocator& allocator);
void DestroyAnimatorSkeletonPose(AnimatorSkeletonPose* pose, kinetra::memory::Allocator& allocator);
// The skeleton's local pose from the values (a human avatar's bones from its retargeted pose), node 0 at
// the Animator's placement, its global pose, and every exposed transform placed relative to node 0.
void AnimatorWriteExposedTransforms(AnimatorSkeletonPose& pose, const kinetra::ValueArray& values, const int32_t* nodeValueIndices,
    Transform& animatorTransform, const AnimatorHumanBindings* human, uint64_t changeMask);
// The world pose skinning reads, as matrices: this frame's when it was written, else the avatar's default
// pose placed at the Animator (returned in release too, freed by AnimatorReleaseGlobalSkeletonPose). Null
// without one. rotation receives the node's world rotation from the local pose, mirrored through the
// negative scales of its ancestors (node 0 for a node outside the skeleton).
const kinetra::AffinePose* AnimatorGetGlobalSkeletonPose(const AnimatorSkeletonPose* pose, Transform& animatorTransform, int32_t node,
    kinetra::float4& rotation, kinetra::AffinePose*& release);
void AnimatorReleaseGlobalSkeletonPose(kinetra::AffinePose* pose);
