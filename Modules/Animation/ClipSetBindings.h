#pragma once
// One value space for every clip a set may play: each distinct animated property of any clip gets one slot
// in typed value arrays, each clip maps those slots to its own curve values, and transform properties that
// every clip holds at one constant value need no evaluation.
#include <cstdint>

#include "Modules/Animation/AnimationClipRecords.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"

class AnimationClip;

struct TransformBinding
{
    uint32_t path;
    uint32_t attribute;
};

struct ClipSetBindings
{
    uint64_t floatBindingCount = 0;
    GenericBinding* floatBindings = nullptr;
    uint64_t objectReferenceBindingCount = 0;
    GenericBinding* objectReferenceBindings = nullptr;
    // Position, counted from 1, of the last animated transform binding; 0 when none is animated.
    int64_t transformEvaluationCount = 0;
    uint64_t transformBindingCount = 0;
    TransformBinding* transformBindings = nullptr;
    uint64_t constantValueCount = 0;
    float* constantValues = nullptr;
    AnimationSet* animationSet = nullptr;
};

// Values one transform binding covers: 4 for a rotation, 3 for the other channels, 1 otherwise.
int32_t BindingValueCount(uint32_t attribute);
bool GenericBindingEquals(const GenericBinding& a, const GenericBinding& b);
bool GenericBindingLess(const GenericBinding& a, const GenericBinding& b);
bool IsTransformBinding(const GenericBinding& binding);
// Bindings the controller drives from its parameters take no value slot.
bool IsAnimatorParameterBinding(const GenericBinding& binding);

// Null entries and clips without a muscle clip take no part. Null when memory runs out (nothing is left
// allocated then).
ClipSetBindings* BuildClipSetBindingsFromClips(AnimationClip* const* clips, uint32_t clipCount, kinetra::memory::Allocator& allocator);
// Clips by instance identifier; unresolvable ones count as null.
ClipSetBindings* BuildClipSetBindings(const int32_t* clipInstanceIDs, uint32_t clipCount, kinetra::memory::Allocator& allocator);
void DestroyClipSetBindings(ClipSetBindings* bindings, kinetra::memory::Allocator& allocator);
