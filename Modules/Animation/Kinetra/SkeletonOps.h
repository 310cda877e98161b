#pragma once
// The pose algebra on skeletons: creating and copying poses and skeletons, local and global forms, node
// lookups and maps. Evaluation trusts its indices; a skeleton, its poses and its index maps are
// validated once when they are loaded (ValidateSkeleton and friends) so that trust is earned.
#include <cstdint>

#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// The matrix form of a pose: per node four columns, c0..c2 the rotation-and-scale part, c3 the translation.
struct AffineX
{
    float4 c0 = float4{1.0f, 0.0f, 0.0f, 0.0f};
    float4 c1 = float4{0.0f, 1.0f, 0.0f, 0.0f};
    float4 c2 = float4{0.0f, 0.0f, 1.0f, 0.0f};
    float4 c3 = float4{0.0f, 0.0f, 0.0f, 0.0f};
};

struct AffinePose
{
    uint32_t m_Count = 0;
    OffsetPtr<AffineX> m_X;
};

// Creation returns null when the allocator fails; nothing half-made is left behind.
SkeletonPose* NewPose(uint32_t count, memory::Allocator& allocator);
AffinePose* NewAffinePose(uint32_t count, memory::Allocator& allocator);
void FreePose(SkeletonPose* pose, memory::Allocator& allocator);
void FreeAffinePose(AffinePose* pose, memory::Allocator& allocator);
void CopyPose(const SkeletonPose& source, SkeletonPose& destination);
void PoseToAffine(const SkeletonPose& source, AffinePose& destination);
// Destination entry index[i] takes source entry i; an index of -1 is skipped, the others are trusted.
void ScatterPose(const SkeletonPose& source, SkeletonPose& destination, uint32_t count, const int32_t* index);

void PoseToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global);
void AffinePoseToGlobal(const Skeleton& skeleton, const AffinePose& local, AffinePose& global);
void ChainToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node, int32_t stopNode);
void ChainToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node, int32_t stopNode);
void ChainRotationsToGlobal(const Skeleton& skeleton, const SkeletonPose& local, SkeletonPose& global, int32_t node, int32_t stopNode);
void ChainRotationsToLocal(const Skeleton& skeleton, const SkeletonPose& global, SkeletonPose& local, int32_t node, int32_t stopNode);
// The node's rotation composed with its ancestors', mirrored through their negative scales; not normalised.
float4 NodeGlobalRotation(const Skeleton& skeleton, const SkeletonPose& local, int32_t node);

Skeleton* NewSkeleton(uint32_t nodeCount, uint32_t axesCount, memory::Allocator& allocator);
void FreeSkeleton(Skeleton* skeleton, memory::Allocator& allocator);
// Into the destination's existing arrays, which must be at least as large.
void CopySkeleton(const Skeleton& source, Skeleton& destination);
int32_t FindNodeById(const Skeleton& skeleton, uint32_t id);
void MapNodesById(int32_t* output, const Skeleton& a, const Skeleton& b);
void InvertNodeMap(int32_t* output, const int32_t* map, const Skeleton& a, const Skeleton& b);

SkeletonMask* CloneSkeletonMask(uint32_t count, const SkeletonMaskElement* elements, memory::Allocator& allocator);
void FreeSkeletonMask(SkeletonMask* mask, memory::Allocator& allocator);

// Load-time checks; each reports one error naming what is wrong and returns false.
// Every parent precedes its node, axes indices are in range, and both node arrays exist.
bool ValidateSkeleton(const Skeleton& skeleton, const char* what);
// A pose holds an entry for every node of its skeleton.
bool ValidatePose(const SkeletonPose& pose, const Skeleton& skeleton, const char* what);
// Every entry of a node map is -1 or a node of the target.
bool ValidateNodeMap(const int32_t* map, uint32_t count, uint32_t targetCount, const char* what);
} // namespace kinetra
