/*
 * Combines arrays of animated values under byte masks: as a weighted sum, as a layer over an
 * earlier result, as a difference from a reference, or by adding a weighted difference. The sum
 * takes two phases: accumulate calls gather values, weights and mask bytes, then one complete call
 * adds the missing share of the defaults and normalises the rotations, which are not unit length
 * before that. The mask must be clear before the first input, as a zero byte there makes an entry
 * start afresh. The whole-array, floats-only and single-transform forms follow the same rules.
 */
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"

#include <algorithm>
#include <cmath>

#include "Modules/Animation/Kinetra/RefinedNormalize.h"
#include "Modules/Animation/Kinetra/VectorLanes.h"

namespace kinetra
{
namespace
{
// Every rotation these rules normalise goes through the refined estimate.
float4 WeightedRotation(const float4& q, float w) { return RefinedNormalize(float4{w * q.x, w * q.y, w * q.z, q.w}); }

// One rule applied to value i of each kind; the kinds differ only in the arithmetic.
template<class V>
void AccumulateLinear(V& out, float& outWeight, uint8_t& outMask, const V& in, float w)
{
    // The first input to reach an entry discards its old value and weight, so only the mask has to
    // be cleared before a new sum.
    if (!outMask)
    {
        outWeight = 0.0f;
        out = V{};
        outMask = 1;
    }
    // The sum is never divided by its weight. Inputs 10 at 0.5 and 20 at 0.25 give 10 with weight
    // 0.75, and completion later adds the default times 0.25.
    outWeight += w;
    out = Add(out, Scale(in, w));
}

// The linear rule again for a plain float, which has no vector Add or Scale.
void AccumulateFloat(float& out, float& outWeight, uint8_t& outMask, float in, float w)
{
    if (!outMask)
    {
        outWeight = 0.0f;
        out = 0.0f;
        outMask = 1;
    }
    outWeight += w;
    out += w * in;
}

// The result is a raw sum and must go through completion before it is used as a rotation.
void AccumulateRotation(float4& out, float& outWeight, uint8_t& outMask, const float4& in, float w)
{
    if (!outMask)
    {
        outWeight = 0.0f;
        out = float4{0.0f, 0.0f, 0.0f, 0.0f};
        outMask = 1;
    }
    outWeight += w;
    // q and -q are the same rotation, so the input's sign is matched to the sum first. Without
    // that, q at 0.5 and -q at 0.5 would cancel to zero.
    out = Add(out, Scale(QuatAlign(out, in), w));
}

// Integers are chosen, not summed: the weight slot holds the heaviest weight so far, not a total.
// Values 1, 2, 3 at weights 0.3, 0.5, 0.5 give 2.
void AccumulateInt(int32_t& out, float& outWeight, uint8_t& outMask, int32_t in, float w)
{
    if (!outMask)
    {
        // Starting below zero lets a first input of weight 0 win, since 0 > -1; starting at 0
        // would lose its value.
        outWeight = -1.0f;
        out = 0;
        outMask = 1;
    }
    // Of equal weights the earlier input keeps the value.
    if (w > outWeight)
    {
        outWeight = w;
        out = in;
    }
}

// The output's count bounds the loop, so the input, both masks and the weights must hold at least
// that many floats.
void AccumulateFloats(const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float w)
{
    for (uint32_t i = 0; i < output.m_FloatCount; ++i)
        if (inputMask.m_FloatValues[i])
            AccumulateFloat(output.m_FloatValues[i], weights.m_FloatValues[i], outputMask.m_FloatValues[i], input.m_FloatValues[i], w);
}

// The caller passes both pointers null or neither, as only the first is tested before the second
// is read.
template<class V>
void CompleteLinear(V& out, float weight, const ValueArray* defaults, const V* defaultValue)
{
    // Weights of 1 or more are left as they are, so a sum above 1 is not scaled back.
    if (defaults && weight < 1.0f)
        out = Add(out, Scale(*defaultValue, 1.0f - weight));
}

// Normalises even when there are no defaults, because accumulation leaves a sum of any length.
void CompleteRotation(float4& out, float weight, const float4* defaultValue)
{
    // The default is aligned with the sum for the same reason as the inputs were, so that it
    // cannot cancel part of it.
    if (defaultValue && weight < 1.0f)
        out = Add(out, Scale(QuatAlign(out, *defaultValue), 1.0f - weight));
    out = RefinedNormalize(out);
}

void CompleteFloats(const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output)
{
    // Without defaults there is nothing to add, and floats need no normalising.
    if (!defaults)
        return;
    // For example, a sum of 7.5 at weight 0.75 with a default of 2 becomes 7.5 + 0.25 * 2 = 8.
    for (uint32_t i = 0; i < output.m_FloatCount; ++i)
        if (mask.m_FloatValues[i] && weights.m_FloatValues[i] < 1.0f)
            output.m_FloatValues[i] += (1.0f - weights.m_FloatValues[i]) * defaults->m_FloatValues[i];
}

// Lays one input over the result so far. An additive input is scaled and added; an ordinary one
// replaces the base by the share w.
template<class V>
void LayerLinear(V& out, uint8_t& outMask, const V& in, const V& defaultValue, bool additive, float w)
{
    // The base is what earlier layers wrote, or the default if none did. With base 10, input 20
    // and w 0.25, additive gives 15 and ordinary gives 12.5; an ordinary w of 1 or more takes the
    // input exactly, with no rounding.
    const V base = outMask ? out : defaultValue;
    if (additive)
        out = Add(Scale(in, w), base);
    else if (w < 1.0f)
        out = Add(base, Scale(Sub(in, base), w));
    else
        out = in;
    // Set in every branch, so the next layer builds on this value and not on the default.
    outMask = 1;
}

// Mixes as w * in + (1 - w) * base where the vector rule uses base + (in - base) * w. The two are
// equal on paper but can round differently, so swapping them may change the low bits.
void LayerFloat(float& out, uint8_t& outMask, float in, float defaultValue, bool additive, float w)
{
    const float base = outMask ? out : defaultValue;
    if (additive)
        out = w * in + base;
    else if (w < 1.0f)
        out = w * in + (1.0f - w) * base;
    else
        out = in;
    outMask = 1;
}

void LayerRotation(float4& out, uint8_t& outMask, const float4& in, const float4& defaultValue, bool additive, float w)
{
    const float4 base = outMask ? out : defaultValue;
    // The input is a delta applied on the right of the base. Its weight scales only x, y and z
    // before normalising, so the angle is not exactly proportional: a quarter turn at 0.5 gives
    // about 53 degrees, not 45.
    if (additive)
        out = QuatMul(base, WeightedRotation(in, w));
    else if (w < 1.0f)
    {
        // Aligning with the base makes the mix take the shorter way round.
        const float4 aligned = QuatAlign(base, in);
        // A straight mix of two unit quaternions is shorter than one: halfway between rotations 90
        // degrees apart its length is about 0.92. Hence the normalise.
        out = RefinedNormalize(Add(base, Scale(Sub(aligned, base), w)));
    }
    else
        out = in;
    outMask = 1;
}

// Bounded by the input's count, unlike accumulation, so the output, its mask and the defaults must
// have at least as many floats as the input.
void LayerFloats(const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, ValueArrayMask& outputMask, float w)
{
    for (uint32_t i = 0; i < input.m_FloatCount; ++i)
        if (inputMask.m_FloatValues[i])
            LayerFloat(output.m_FloatValues[i], outputMask.m_FloatValues[i], input.m_FloatValues[i], defaults.m_FloatValues[i], additive, w);
}

void SubtractFloats(const ValueArray& reference, const ValueArrayMask& mask, ValueArray& values)
{
    for (uint32_t i = 0; i < values.m_FloatCount; ++i)
        if (mask.m_FloatValues[i])
            values.m_FloatValues[i] -= reference.m_FloatValues[i];
}

// With a unit reference, reference times this result gives the value back. That is the order in
// which the additive layer applies a delta, so the two must change together.
float4 SubtractRotation(const float4& reference, const float4& value) { return RefinedNormalize(QuatMul(QuatConj(reference), value)); }

float4 AddRotationDelta(const float4& out, const float4& a, const float4& b, float w)
{
    // The rotation that leads from b to a, in the same right-hand order as the subtraction. If a
    // equals b it is the identity and out is merely renormalised.
    const float4 d = QuatMul(QuatConj(b), a);
    return RefinedNormalize(QuatMul(out, WeightedRotation(d, w)));
}

// For example, a of 3, b of 1 and w of 0.5 add 1. The mask is only read here; it selects the
// floats to change.
void AddFloatsDelta(const ValueArray& a, const ValueArray& b, const ValueArrayMask& mask, ValueArray& output, float w)
{
    for (uint32_t i = 0; i < output.m_FloatCount; ++i)
        if (mask.m_FloatValues[i])
            output.m_FloatValues[i] += w * (a.m_FloatValues[i] - b.m_FloatValues[i]);
}

// The full-array forms run over each kind's contiguous arrays with the array pointers held in registers
// (mask bytes could otherwise alias them), four lanes to an SSE register, with the same bits as the
// per-value rules above.

// Rotations are aligned with the sum so far before they are added (the shorter way round).
template<bool kRotation, class V>
void AccumulateRun(uint32_t count, const V* in, const uint8_t* inMask, V* out, float* outWeight, uint8_t* outMask, float w)
{
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(w);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!inMask[i])
            continue;
        float* o = &out[i].x;
        // The load needs 16-byte alignment and takes four floats, so a three-component value is
        // handled with its fourth lane included.
        __m128 base = _mm_load_ps(o);
        // A first input starts from a zeroed register; the stale value in memory is simply
        // overwritten by the store below.
        if (!outMask[i])
        {
            outWeight[i] = 0.0f;
            base = _mm_setzero_ps();
            outMask[i] = 1;
        }
        outWeight[i] += w;
        __m128 value = _mm_load_ps(&in[i].x);
        if constexpr (kRotation)
            value = lanes::Align(base, value);
        // Multiply and add stay two steps, as in the scalar rule. A fused multiply-add rounds once
        // instead of twice and could give other bits.
        _mm_store_ps(o, _mm_add_ps(base, _mm_mul_ps(value, k)));
    }
#else
    // Without SSE2 the per-value rules are called directly.
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!inMask[i])
            continue;
        if constexpr (kRotation)
            AccumulateRotation(out[i], outWeight[i], outMask[i], in[i], w);
        else
            AccumulateLinear(out[i], outWeight[i], outMask[i], in[i], w);
    }
#endif
}

// Defaults must not be null here; the caller tests that once for the whole array.
template<class V>
void CompleteVectorRun(uint32_t count, const uint8_t* mask, const float* weight, const V* defaults, V* out)
{
    for (uint32_t i = 0; i < count; ++i)
        if (mask[i] && weight[i] < 1.0f)
            out[i] = Add(out[i], Scale(defaults[i], 1.0f - weight[i]));
}

#if defined(__SSE2__)
// RefinedNormalize, four quaternions at once: the estimates lane by lane, the Newton steps as vectors.
void RefinedNormalizeFour(__m128 q[4])
{
    const __m128 squared = lanes::LengthsSquared(q);
    // Zero or tiny lengths, infinity and NaN all fail one of these compares, as a compare with NaN
    // is false. Those lanes end up as the identity.
    const __m128 valid = _mm_and_ps(_mm_cmpgt_ps(squared, _mm_set1_ps(1e-30f)), _mm_cmplt_ps(squared, _mm_set1_ps(INFINITY)));
    // InverseSqrtEstimate lane by lane: the step from the parity and leading mantissa bits, times 2^-(e/2).
    const __m128i bits = _mm_castps_si128(squared);
    // A sum of squares has no sign bit, so the shift leaves just the biased exponent, and
    // subtracting 127 removes the bias.
    const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    // The low bit gives the parity for negative exponents too: -3 has odd 1, and (-3 - 1) / 2 =
    // -2, so the halving below is always exact.
    const __m128i odd = _mm_and_si128(exponent, _mm_set1_epi32(1));
    const __m128i halfExponent = _mm_srai_epi32(_mm_sub_epi32(exponent, odd), 1);
    alignas(16) int32_t index[4];
    // Parity goes in bit 7 above the top seven mantissa bits, so an index lies between 0 and 255
    // even for a lane that is not valid, and the table reads stay in range.
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
        _mm_or_si128(_mm_slli_epi32(odd, 7), _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x7F))));
    const float* steps = InverseSqrtSteps();
    // Builds the power of two straight from its exponent bits. A squared length of 4 has exponent
    // 2 and half exponent 1, which gives 0.5; a squared length of 0.25 gives 2.
    const __m128 power = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(127), halfExponent), 23));
    __m128 r = _mm_mul_ps(_mm_setr_ps(steps[index[0]], steps[index[1]], steps[index[2]], steps[index[3]]), power);
    const __m128 half = _mm_mul_ps(_mm_set1_ps(0.5f), squared);
    const __m128 threeHalves = _mm_set1_ps(1.5f);
    // One Newton step, r * (1.5 - 0.5 * x * r * r), done twice. For x = 4 an estimate of 0.49
    // becomes about 0.4997 after the first step.
    r = _mm_mul_ps(r, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, r), r)));
    r = _mm_mul_ps(r, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, r), r)));
    const __m128 identity = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    // Bit j of the mask stands for q[j], which is why the tests below use 1, 2, 4 and 8.
    const int set = _mm_movemask_ps(valid);
    q[0] = set & 1 ? _mm_mul_ps(q[0], _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0))) : identity;
    q[1] = set & 2 ? _mm_mul_ps(q[1], _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1))) : identity;
    q[2] = set & 4 ? _mm_mul_ps(q[2], _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2))) : identity;
    q[3] = set & 8 ? _mm_mul_ps(q[3], _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3))) : identity;
}
#endif

// Does for a whole run what CompleteRotation does for one value. Defaults may be null, and then
// the rotations are only normalised.
void CompleteRotationRun(uint32_t count, const uint8_t* mask, const float* weight, const float4* defaults, float4* out)
{
#if defined(__SSE2__)
    // Normalised four at a time; unmasked values are loaded but left as they are.
    for (uint32_t i = 0; i < count; i += 4)
    {
        // The last group can be short: with a count of 6 the second group has 2 live values.
        const uint32_t live = std::min(4u, count - i);
        __m128 q[4];
        // The short way for a full group with nothing to add. The live test must come before the
        // mask reads, which would otherwise run past the end in a short group.
        if (!defaults && live == 4 && mask[i] && mask[i + 1] && mask[i + 2] && mask[i + 3])
        {
            for (uint32_t j = 0; j < 4; ++j)
                q[j] = _mm_load_ps(&out[i + j].x);
            RefinedNormalizeFour(q);
            for (uint32_t j = 0; j < 4; ++j)
                _mm_store_ps(&out[i + j].x, q[j]);
            continue;
        }
        bool any = false;
        for (uint32_t j = 0; j < 4; ++j)
        {
            // Lanes that are skipped hold zero, which normalises to the identity; that result is
            // never stored.
            q[j] = _mm_setzero_ps();
            // The bound is tested first, so no mask byte past the count is read.
            if (j >= live || !mask[i + j])
                continue;
            any = true;
            q[j] = _mm_load_ps(&out[i + j].x);
            if (defaults && weight[i + j] < 1.0f)
                q[j] = _mm_add_ps(q[j], _mm_mul_ps(lanes::Align(q[j], _mm_load_ps(&defaults[i + j].x)), _mm_set1_ps(1.0f - weight[i + j])));
        }
        if (!any)
            continue;
        RefinedNormalizeFour(q);
        // Only masked values are written back, so the others keep their old contents and not the
        // identity from the register.
        for (uint32_t j = 0; j < live; ++j)
            if (mask[i + j])
                _mm_store_ps(&out[i + j].x, q[j]);
    }
#else
    for (uint32_t i = 0; i < count; ++i)
        if (mask[i])
            CompleteRotation(out[i], weight[i], defaults ? &defaults[i] : nullptr);
#endif
}
} // namespace

// Adds one input with weight w to every kind except booleans, which have neither mask nor weight.
// The output's counts set the length of each loop, so input, masks and weights must match its
// layout.
void AccumulateValueArray(const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float w)
{
    AccumulateRun<false>(output.m_PositionCount, input.m_PositionValues.Get(), inputMask.m_PositionValues.Get(), output.m_PositionValues.Get(),
        weights.m_PositionValues.Get(), outputMask.m_PositionValues.Get(), w);
    AccumulateRun<true>(output.m_QuaternionCount, input.m_QuaternionValues.Get(), inputMask.m_QuaternionValues.Get(),
        output.m_QuaternionValues.Get(), weights.m_QuaternionValues.Get(), outputMask.m_QuaternionValues.Get(), w);
    AccumulateRun<false>(output.m_ScaleCount, input.m_ScaleValues.Get(), inputMask.m_ScaleValues.Get(), output.m_ScaleValues.Get(),
        weights.m_ScaleValues.Get(), outputMask.m_ScaleValues.Get(), w);
    AccumulateFloats(input, inputMask, output, outputMask, weights, w);
    for (uint32_t i = 0; i < output.m_IntCount; ++i)
        if (inputMask.m_IntValues[i])
            AccumulateInt(output.m_IntValues[i], weights.m_IntValues[i], outputMask.m_IntValues[i], input.m_IntValues[i], w);
}

void AccumulateValueArrayFloats(const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float w)
{
    AccumulateFloats(input, inputMask, output, outputMask, weights, w);
}

void AccumulateTransformValues(const TransformTriple& t, const ValueArray& input, const ValueArrayMask& inputMask, ValueArray& output, ValueArrayMask& outputMask, ValueArrayWeight& weights, float w)
{
    // The -1 test must come first, because the index is used to read the mask.
    if (t.position != -1 && inputMask.m_PositionValues[t.position])
        AccumulateLinear(output.m_PositionValues[t.position], weights.m_PositionValues[t.position], outputMask.m_PositionValues[t.position], input.m_PositionValues[t.position], w);
    if (t.rotation != -1 && inputMask.m_QuaternionValues[t.rotation])
        AccumulateRotation(output.m_QuaternionValues[t.rotation], weights.m_QuaternionValues[t.rotation], outputMask.m_QuaternionValues[t.rotation], input.m_QuaternionValues[t.rotation], w);
    if (t.scale != -1 && inputMask.m_ScaleValues[t.scale])
        AccumulateLinear(output.m_ScaleValues[t.scale], weights.m_ScaleValues[t.scale], outputMask.m_ScaleValues[t.scale], input.m_ScaleValues[t.scale], w);
}

// Call once, after the last input. The weights are not updated, so a second call would add the
// defaults' share again. Integers need no completion, since their winner was already taken whole.
void CompleteValueArrayWithDefaults(const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output)
{
    if (defaults)
    {
        CompleteVectorRun(output.m_PositionCount, mask.m_PositionValues.Get(), weights.m_PositionValues.Get(), defaults->m_PositionValues.Get(),
                          output.m_PositionValues.Get());
        CompleteVectorRun(output.m_ScaleCount, mask.m_ScaleValues.Get(), weights.m_ScaleValues.Get(), defaults->m_ScaleValues.Get(),
                          output.m_ScaleValues.Get());
    }
    // Runs with or without defaults, unlike the vectors above, because the rotation sums still
    // have to be normalised.
    CompleteRotationRun(output.m_QuaternionCount, mask.m_QuaternionValues.Get(), weights.m_QuaternionValues.Get(),
                        defaults ? defaults->m_QuaternionValues.Get() : nullptr, output.m_QuaternionValues.Get());
    CompleteFloats(defaults, mask, weights, output);
}

void CompleteValueArrayFloatsWithDefaults(const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output)
{
    CompleteFloats(defaults, mask, weights, output);
}

void CompleteTransformWithDefaults(const TransformTriple& t, const ValueArray* defaults, const ValueArrayMask& mask, const ValueArrayWeight& weights, ValueArray& output)
{
    // The default's address is formed only when there are defaults; otherwise both pointers reach
    // the rule as null.
    if (t.position != -1 && mask.m_PositionValues[t.position])
        CompleteLinear(output.m_PositionValues[t.position], weights.m_PositionValues[t.position], defaults, defaults ? &defaults->m_PositionValues[t.position] : nullptr);
    if (t.rotation != -1 && mask.m_QuaternionValues[t.rotation])
        CompleteRotation(output.m_QuaternionValues[t.rotation], weights.m_QuaternionValues[t.rotation], defaults ? &defaults->m_QuaternionValues[t.rotation] : nullptr);
    if (t.scale != -1 && mask.m_ScaleValues[t.scale])
        CompleteLinear(output.m_ScaleValues[t.scale], weights.m_ScaleValues[t.scale], defaults, defaults ? &defaults->m_ScaleValues[t.scale] : nullptr);
}

// Layers depend on order: each call takes what earlier calls left in the output as its base. The
// input's counts bound the loops and its mask selects the entries.
void BlendValueArrayLayer(const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, ValueArrayMask& outputMask, float w)
{
    for (uint32_t i = 0; i < input.m_PositionCount; ++i)
        if (inputMask.m_PositionValues[i])
            LayerLinear(output.m_PositionValues[i], outputMask.m_PositionValues[i], input.m_PositionValues[i], defaults.m_PositionValues[i], additive, w);
    for (uint32_t i = 0; i < input.m_QuaternionCount; ++i)
        if (inputMask.m_QuaternionValues[i])
            LayerRotation(output.m_QuaternionValues[i], outputMask.m_QuaternionValues[i], input.m_QuaternionValues[i], defaults.m_QuaternionValues[i], additive, w);
    for (uint32_t i = 0; i < input.m_ScaleCount; ++i)
        if (inputMask.m_ScaleValues[i])
            LayerLinear(output.m_ScaleValues[i], outputMask.m_ScaleValues[i], input.m_ScaleValues[i], defaults.m_ScaleValues[i], additive, w);
    LayerFloats(defaults, input, inputMask, additive, output, outputMask, w);
    // Integers cannot be blended: the heavier side wins outright.
    for (uint32_t i = 0; i < input.m_IntCount; ++i)
    {
        if (!inputMask.m_IntValues[i])
            continue;
        // Integers ignore the additive flag. The test is strict, so at exactly 0.5 the input does
        // not win.
        if (w > 0.5f)
        {
            output.m_IntValues[i] = input.m_IntValues[i];
            outputMask.m_IntValues[i] = 1;
        }
        else
        {
            output.m_IntValues[i] = outputMask.m_IntValues[i] ? output.m_IntValues[i] : defaults.m_IntValues[i];
            outputMask.m_IntValues[i] = 0;
        }
    }
}

void BlendValueArrayFloatsLayer(const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, ValueArrayMask& outputMask, float w)
{
    LayerFloats(defaults, input, inputMask, additive, output, outputMask, w);
}

// The weight comes before the output mask here, while the array forms take it last.
void BlendTransformLayer(const TransformTriple& t, const ValueArray& defaults, const ValueArray& input, const ValueArrayMask& inputMask, bool additive, ValueArray& output, float w, ValueArrayMask& outputMask)
{
    if (t.position != -1 && inputMask.m_PositionValues[t.position])
        LayerLinear(output.m_PositionValues[t.position], outputMask.m_PositionValues[t.position], input.m_PositionValues[t.position], defaults.m_PositionValues[t.position], additive, w);
    if (t.rotation != -1 && inputMask.m_QuaternionValues[t.rotation])
        LayerRotation(output.m_QuaternionValues[t.rotation], outputMask.m_QuaternionValues[t.rotation], input.m_QuaternionValues[t.rotation], defaults.m_QuaternionValues[t.rotation], additive, w);
    if (t.scale != -1 && inputMask.m_ScaleValues[t.scale])
        LayerLinear(output.m_ScaleValues[t.scale], outputMask.m_ScaleValues[t.scale], input.m_ScaleValues[t.scale], defaults.m_ScaleValues[t.scale], additive, w);
}

// Turns masked values into deltas in place: vectors and floats by subtraction, rotations by the
// inverse of the reference. Integers and booleans are not changed.
void SubtractValueArray(const ValueArray& reference, const ValueArrayMask& mask, ValueArray& values)
{
    for (uint32_t i = 0; i < values.m_PositionCount; ++i)
        if (mask.m_PositionValues[i])
            values.m_PositionValues[i] = Sub(values.m_PositionValues[i], reference.m_PositionValues[i]);
    for (uint32_t i = 0; i < values.m_QuaternionCount; ++i)
        if (mask.m_QuaternionValues[i])
            values.m_QuaternionValues[i] = SubtractRotation(reference.m_QuaternionValues[i], values.m_QuaternionValues[i]);
    for (uint32_t i = 0; i < values.m_ScaleCount; ++i)
        if (mask.m_ScaleValues[i])
            values.m_ScaleValues[i] = Sub(values.m_ScaleValues[i], reference.m_ScaleValues[i]);
    SubtractFloats(reference, mask, values);
}

void SubtractValueArrayFloats(const ValueArray& reference, const ValueArrayMask& mask, ValueArray& values) { SubtractFloats(reference, mask, values); }

// There is no mask here: each index other than -1 is changed, and one transform serves as the
// reference instead of an array.
void SubtractTransformReference(const TransformTriple& t, const xform& reference, ValueArray& values)
{
    if (t.position != -1)
        values.m_PositionValues[t.position] = Sub(values.m_PositionValues[t.position], reference.t);
    if (t.rotation != -1)
        values.m_QuaternionValues[t.rotation] = SubtractRotation(reference.q, values.m_QuaternionValues[t.rotation]);
    if (t.scale != -1)
        values.m_ScaleValues[t.scale] = Sub(values.m_ScaleValues[t.scale], reference.s);
}

// Adds w times the change from b to a on top of the output, for masked entries only. A position of
// 5 with a at 3, b at 1 and w 0.5 becomes 6. Integers and booleans are left alone.
void AddValueArrayDelta(const ValueArray& a, const ValueArray& b, const ValueArrayMask& mask, ValueArray& output, float w)
{
    for (uint32_t i = 0; i < output.m_PositionCount; ++i)
        if (mask.m_PositionValues[i])
            output.m_PositionValues[i] = Add(output.m_PositionValues[i], Scale(Sub(a.m_PositionValues[i], b.m_PositionValues[i]), w));
    for (uint32_t i = 0; i < output.m_QuaternionCount; ++i)
        if (mask.m_QuaternionValues[i])
            output.m_QuaternionValues[i] = AddRotationDelta(output.m_QuaternionValues[i], a.m_QuaternionValues[i], b.m_QuaternionValues[i], w);
    for (uint32_t i = 0; i < output.m_ScaleCount; ++i)
        if (mask.m_ScaleValues[i])
            output.m_ScaleValues[i] = Add(output.m_ScaleValues[i], Scale(Sub(a.m_ScaleValues[i], b.m_ScaleValues[i]), w));
    AddFloatsDelta(a, b, mask, output, w);
}

void AddValueArrayFloatsDelta(const ValueArray& a, const ValueArray& b, const ValueArrayMask& mask, ValueArray& output, float w) { AddFloatsDelta(a, b, mask, output, w); }

// Takes the change from two single transforms and has no mask, so -1 is the only way to leave a
// component out.
void AddTransformDelta(const TransformTriple& t, const xform& a, const xform& b, ValueArray& output, float w)
{
    if (t.position != -1)
        output.m_PositionValues[t.position] = Add(output.m_PositionValues[t.position], Scale(Sub(a.t, b.t), w));
    if (t.rotation != -1)
        output.m_QuaternionValues[t.rotation] = AddRotationDelta(output.m_QuaternionValues[t.rotation], a.q, b.q, w);
    if (t.scale != -1)
        output.m_ScaleValues[t.scale] = Add(output.m_ScaleValues[t.scale], Scale(Sub(a.s, b.s), w));
}
} // namespace kinetra
