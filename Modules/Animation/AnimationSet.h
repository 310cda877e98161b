#pragma once
// The shared value space of a set of clips: per clip, maps from the set's typed values to the clip's own
// sampled curve values, and the writers that turn a clip's samples into the set's value arrays.
#include <cstdint>

#include "Modules/Animation/Kinetra/ClipValues.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/Skeleton.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

class AnimationClip;
namespace kinetra
{
struct ClipOutput;
struct ClipMuscleConstant;
}

struct AnimationSetClip
{
    AnimationClip* clip = nullptr;
    int32_t valueCount = 0;
    // Entry i: the clip's first sampled value feeding set value i, -1 when the clip leaves it alone.
    int16_t* positionMap = nullptr;
    int16_t* rotationMap = nullptr;
    int16_t* eulerMap = nullptr;
    int16_t* eulerOrder = nullptr;
    int16_t* scaleMap = nullptr;
    int16_t* floatMap = nullptr;
    int16_t* objectReferenceMap = nullptr;
    // The objects the clip's object-reference keys select, as instance identifiers.
    const int32_t* objectReferenceMapping = nullptr;
    uint32_t objectReferenceMappingCount = 0;
    // What every playable of the clip would otherwise find in its curves again as it binds, for this
    // muscle constant of the clip.
    const kinetra::ClipMuscleConstant* scannedMuscle = nullptr;
    bool animatesRootMotion = false;
    bool animatesMuscles = false;
    // The muscle constant passed the sampling checks, so a playable binding it need not run them again.
    bool sampleable = false;
};

struct AnimationSet
{
    uint32_t clipCount = 0;
    AnimationSetClip* clips = nullptr;
    kinetra::ValueArrayConstant* constant = nullptr;
    int32_t gravityWeightIndex = -1;
    int32_t runtimeField = -1;
    bool rootMotion = false;
};

// Null when the memory cannot be had.
AnimationSet* CreateAnimationSet(uint32_t clipCount, kinetra::memory::Allocator& allocator);
void DestroyAnimationSet(AnimationSet* set, kinetra::memory::Allocator& allocator);

// Values the filter selects (all without one) take the clip's sample where its map has one (mask byte 1),
// else the default (mask byte defaultMask). Ints come from object-reference samples, mappingStride bytes a
// mapping entry; a sample naming no entry of the mapping gives the default.
void WriteClipSampleToValues(const kinetra::ValueArray& defaults, const float* samples, const AnimationSetClip& maps, uint32_t mappingStride,
    kinetra::ValueArray& values, kinetra::ValueArrayMask& mask, uint8_t defaultMask, const kinetra::ValueArrayMask* filter);
// The runtime's view of a clip's maps over arrays of the layout's counts (those of any array of the layout).
kinetra::ClipValueBindings ClipValueBindingsOf(const AnimationSetClip& maps, const kinetra::ValueArray& layout);
void WriteClipSampleToFloatValues(const kinetra::ValueArray& defaults, const float* samples, const AnimationSetClip& maps,
    kinetra::ValueArray& values, kinetra::ValueArrayMask& mask, uint8_t defaultMask, const kinetra::ValueArrayMask* filter);
// Start, stop and reference values of the floats the filter selects and the clip drives.
void GatherClipFloatBounds(const kinetra::ClipMuscleConstant& muscle, const AnimationSetClip& maps, const kinetra::ValueArrayMask* filter,
    kinetra::ValueArray& start, kinetra::ValueArray& stop, kinetra::ValueArray& reference);
// Nodes from firstNode on whose skip entry is -1 (all without a skip map) take their values, or the
// default pose where a node's value is not animated.
void WriteSkeletonPoseFromValues(const kinetra::Skeleton& skeleton, const kinetra::SkeletonPose& defaultPose, const kinetra::ValueArray& values,
    const kinetra::TransformTriple* nodeValues, kinetra::SkeletonPose& pose, const int32_t* skipMap, uint32_t firstNode);
