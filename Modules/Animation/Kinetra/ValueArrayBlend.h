#pragma once
// The blending arithmetic of the animation playables over value arrays, their masks and weights: weighted
// accumulation completed from defaults (mixers), layers that override or add (layer mixers), and the
// reference subtraction and delta addition of additive and loop-blended clips. Each rule has a full form,
// a float-only form and a one-transform form. Booleans are never blended. All arrays of one call share one
// layout.
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
void AccumulateValueArray(const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float weight);
void AccumulateValueArrayFloats(const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float weight);
void AccumulateTransformValues(const TransformTriple& triple, const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float weight);

// defaults may be null: rotations are still normalised.
void CompleteValueArrayWithDefaults(const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output);
void CompleteValueArrayFloatsWithDefaults(const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output);
void CompleteTransformWithDefaults(const TransformTriple& triple, const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output);

void BlendValueArrayLayer(const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, ValueArrayMask& outputMask, float weight);
void BlendValueArrayFloatsLayer(const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, ValueArrayMask& outputMask, float weight);
void BlendTransformLayer(const TransformTriple& triple, const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, float weight, ValueArrayMask& outputMask);

void SubtractValueArray(const ValueArray& reference, const ValueArrayMask& mask, ValueArray& values);
void SubtractValueArrayFloats(const ValueArray& reference, const ValueArrayMask& mask, ValueArray& values);
void SubtractTransformReference(const TransformTriple& triple, const xform& reference, ValueArray& values);

void AddValueArrayDelta(const ValueArray& a, const ValueArray& b, const ValueArrayMask& mask, ValueArray& output, float weight);
void AddValueArrayFloatsDelta(const ValueArray& a, const ValueArray& b, const ValueArrayMask& mask, ValueArray& output, float weight);
void AddTransformDelta(const TransformTriple& triple, const xform& a, const xform& b, ValueArray& output, float weight);
} // namespace kinetra
