// The animation runtime against plain loops doing the same arithmetic, measured in the same run:
// - BM_KinetraEvaluate: 1,000 transforms (10 curves each) sampled from a streamed clip forward at 60 Hz by
//   two cross-fading states, accumulated, completed and normalised into a value array, against plain SSE
//   loops taking the same steps (the key stream into a cache, each state's value array and masks, the
//   masked, weighted accumulation and the refined normalisation). time_vs_fused_reference compares with a
//   loop over flat coefficient arrays that fuses sampling and blending and keeps no masks, weights or
//   per-state values: less work than a frame must do.
// - BM_KinetraStateMachine: 500 controller instances of two layers and four states with trigger and
//   exit-time transitions, against a plain program over plain records taking every step these layers must
//   take each frame, steady and in their transitions; its layers must end where ours do.
//   time_vs_copy_reference compares with the same instances doing only their parameter copy and trigger
//   reset. writes_vs_copy_reference (and writes_vs_reference, against the plain program): a loop making,
//   besides that copy and reset, only the reads and writes of the playables and layer records that a steady
//   layer frame makes, with no decision taken: the floor that the playables' memory sets under any
//   evaluation of these instances.
//   The evaluation is instantiated with the bench's own services, as the controller playable instantiates it
//   with its own, so that playable access is direct.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/ClipValues.h"
#include "Modules/Animation/Kinetra/Controller.h"
#include "Modules/Animation/Kinetra/StateMachineEvaluationImpl.h"
#include "Modules/Animation/Kinetra/ValueArrayBlend.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "bench/BenchTiming.h"

namespace kinetra
{
// The bench's own stand-ins for the animator's playables.
struct Playable
{
    // A state-machine mixer uses all three slots: the two sides, and slot 2 for an interrupted
    // state. A state mixer uses two: its clip in slot 0 and the default pose in slot 1. The
    // pointers don't own; BenchAnimator does.
    Playable* inputs[3] = {nullptr, nullptr, nullptr};
    float weights[3] = {0, 0, 0};
    int inputCount = 0;
    bool isClip = false;
    ClipPlayableFields fields;
    AnimationClip* clip = nullptr;
    // Slot that holds the interrupted state: 2 at rest, 0 once the mixer is frozen, and 2 again
    // when the transition is released.
    int interruptedIndex = 2;
};
struct AnimationClip
{
    // The state-machine bench leaves this at its defaults. FairStateMachine::Load and ClipLength
    // read just the start and stop time from it, so both sides work from the same length.
    ClipMuscleConstant muscle;
};
} // namespace kinetra

namespace
{
using namespace kinetra;

constexpr uint32_t kTransforms = 1000;
constexpr uint32_t kCurvesPerTransform = 10;
constexpr uint32_t kCurves = kTransforms * kCurvesPerTransform;
constexpr float kKeyInterval = 0.1f;
// Twenty frames of keys at 0 to 1.9 s, each holding for 0.1 s, and one closing frame without keys.
constexpr uint32_t kKeyFrames = 21; // 2 s of keys and the end frame

uint32_t FloatWord(float f)
{
    // The key stream mixes floats and integers in 32-bit words, so a float goes in as its bit
    // pattern. memcpy does this without breaking the aliasing rules.
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// A fixed pattern between -0.4 and 0.56, so that the stream and the flat arrays can be filled
// separately and still hold the same cubics. Frame 1, curve 2, c 3 gives 7 + 26 + 15 = 48, thus
// 0.08.
float Coefficient(uint32_t frame, uint32_t curve, int c) { return 0.01f * float((frame * 7 + curve * 13 + c * 5) % 97) - 0.4f; }

struct EvaluateFixture
{
    // Each frame is a time word, a key count word, then five words per key: the curve index and
    // four coefficients, highest power first. A full frame takes 2 + 10,000 * 5 = 50,002 words.
    // The clip, the constant and the bindings below point into these vectors, so no vector may
    // grow once its address has been taken.
    std::vector<uint32_t> stream;
    Clip clip;
    std::vector<ValueConstant> entries;
    ValueArrayConstant constant;
    std::vector<int16_t> positionCurves, rotationCurves, scaleCurves;
    ClipValueBindings bindings;
    memory::KinetraAllocator heap{kMemAnimation};

    EvaluateFixture()
    {
        for (uint32_t f = 0; f < kKeyFrames; ++f)
        {
            // The last frame's time is infinity and it has no keys. No playback time reaches it,
            // so a reader walking the stream stops there.
            const bool end = f + 1 == kKeyFrames;
            stream.push_back(FloatWord(end ? INFINITY : float(f) * kKeyInterval));
            stream.push_back(end ? 0 : kCurves);
            for (uint32_t c = 0; !end && c < kCurves; ++c)
            {
                stream.push_back(c);
                for (int k = 0; k < 4; ++k)
                    stream.push_back(FloatWord(Coefficient(f, c, k)));
            }
        }
        // Set only now that the stream is complete, because a later push_back could move its
        // storage and leave the clip pointing at freed memory.
        clip.m_StreamedClip.dataSize = uint32_t(stream.size());
        clip.m_StreamedClip.data.Set(stream.data());
        clip.m_StreamedClip.curveCount = kCurves;
        // Each transform: position (curves 0-2), rotation (3-6), scale (7-9).
        for (uint32_t type : {kPositionType, kQuaternionType, kScaleType})
            for (uint32_t i = 0; i < kTransforms; ++i)
                entries.push_back(ValueConstant{i + 1, type, i});
        // 3000 entries grouped by type. The IDs 1 to 1000 repeat in each group, and the index
        // starts from 0 again in each, so an entry is told apart by its ID and type together.
        constant.m_Count = uint32_t(entries.size());
        constant.m_ValueArray.Set(entries.data());
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            // The indices must fit 16 signed bits, as negative values mark unbound values. The
            // greatest one here is 999 * 10 + 7 = 9997; raising kTransforms above about 3276 would
            // overflow.
            positionCurves.push_back(int16_t(i * kCurvesPerTransform));
            rotationCurves.push_back(int16_t(i * kCurvesPerTransform + 3));
            scaleCurves.push_back(int16_t(i * kCurvesPerTransform + 7));
        }
        bindings.m_PositionCount = bindings.m_QuaternionCount = bindings.m_ScaleCount = kTransforms;
        bindings.m_PositionCurves = positionCurves.data();
        bindings.m_QuaternionCurves = rotationCurves.data();
        bindings.m_ScaleCurves = scaleCurves.data();
    }
};

// The reference: flat per-segment coefficient arrays indexed directly by time.
struct ReferenceClip
{
    // One array per coefficient, c[0] being the cubic one. Frame 2, curve 5 is found at 2 * 10,000
    // + 5 = 20,005, with no key search.
    std::vector<float> c[4]; // [frame * curves + curve]
    std::vector<float> out[2];
    std::vector<float> position, rotation, scale; // 4 floats per transform
    ReferenceClip()
    {
        for (int k = 0; k < 4; ++k)
        {
            c[k].resize(size_t(kKeyFrames) * kCurves);
            // The end frame's row stays zero. Sample clamps its frame to the last one with keys,
            // so that row is not read.
            for (uint32_t f = 0; f + 1 < kKeyFrames; ++f)
                for (uint32_t i = 0; i < kCurves; ++i)
                    c[k][size_t(f) * kCurves + i] = Coefficient(f, i, k);
        }
        out[0].resize(kCurves);
        out[1].resize(kCurves);
        position.resize(4 * kTransforms);
        rotation.resize(4 * kTransforms);
        scale.resize(4 * kTransforms);
    }
    void Sample(float t, float* destination) const
    {
        // Evenly spaced keys let the time give the segment directly: t = 0.25 falls in frame 2,
        // and d becomes 0.05. The clamp to frame 19 keeps rounding near the end of the clip from
        // selecting the empty row.
        const uint32_t frame = std::min(uint32_t(t / kKeyInterval), kKeyFrames - 2);
        const __m128 d = _mm_set1_ps(t - float(frame) * kKeyInterval);
        const float* c1 = &c[0][size_t(frame) * kCurves];
        const float* c2 = &c[1][size_t(frame) * kCurves];
        const float* c3 = &c[2][size_t(frame) * kCurves];
        const float* c4 = &c[3][size_t(frame) * kCurves];
        // Four curves at a time with no remainder loop, so kCurves must stay a multiple of four.
        for (uint32_t i = 0; i < kCurves; i += 4)
        {
            // Horner's scheme, ((c1 * d + c2) * d + c3) * d + c4. One d serves all the lanes
            // because every curve has a key at each frame.
            __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c1 + i), d), _mm_loadu_ps(c2 + i));
            v = _mm_add_ps(_mm_mul_ps(v, d), _mm_loadu_ps(c3 + i));
            v = _mm_add_ps(_mm_mul_ps(v, d), _mm_loadu_ps(c4 + i));
            _mm_storeu_ps(destination + i, v);
        }
    }
    void Blend(float w0, float w1)
    {
        // The weights must add up to one, since positions and scales are not divided by their sum
        // afterwards.
        const __m128 a = _mm_set1_ps(w0), b = _mm_set1_ps(w1);
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            // A transform's ten floats are position at 0, rotation at 3 and scale at 7. Four are
            // loaded for the position as well, so its fourth lane carries a rotation component and
            // means nothing.
            const float* s0 = &out[0][i * kCurvesPerTransform];
            const float* s1 = &out[1][i * kCurvesPerTransform];
            _mm_storeu_ps(&position[4 * i], _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(s0), a), _mm_mul_ps(_mm_loadu_ps(s1), b)));
            __m128 q0 = _mm_loadu_ps(s0 + 3), q1 = _mm_loadu_ps(s1 + 3);
            __m128 dot = _mm_mul_ps(q0, q1);
            // Two shuffles and adds spread the sum of the four products to all lanes: (a, b, c, d)
            // becomes a+b and c+d in pairs, then the full sum everywhere. Having it in each lane
            // lets the sign be used as a mask for the whole quaternion.
            dot = _mm_add_ps(dot, _mm_shuffle_ps(dot, dot, _MM_SHUFFLE(2, 3, 0, 1)));
            dot = _mm_add_ps(dot, _mm_shuffle_ps(dot, dot, _MM_SHUFFLE(1, 0, 3, 2)));
            // Keeps only the sign bit of the dot product. If it is negative, the xor below negates
            // q1; q and -q are the same rotation, and blending the closer one of the two follows
            // the shorter arc instead of nearly cancelling out.
            const __m128 sign = _mm_and_ps(dot, _mm_set1_ps(-0.0f));
            q1 = _mm_xor_ps(q1, sign);
            __m128 q = _mm_add_ps(_mm_mul_ps(q0, a), _mm_mul_ps(q1, b));
            __m128 len = _mm_mul_ps(q, q);
            len = _mm_add_ps(len, _mm_shuffle_ps(len, len, _MM_SHUFFLE(2, 3, 0, 1)));
            len = _mm_add_ps(len, _mm_shuffle_ps(len, len, _MM_SHUFFLE(1, 0, 3, 2)));
            // The rotation is normalised with a full square root and division here, while
            // FairReference::Frame refines an estimate.
            _mm_storeu_ps(&rotation[4 * i], _mm_div_ps(q, _mm_sqrt_ps(len)));
            _mm_storeu_ps(&scale[4 * i], _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(s0 + 7), a), _mm_mul_ps(_mm_loadu_ps(s1 + 7), b)));
        }
    }
};

// The fair reference: the same steps a frame of ours must take, written as a plain program would. It reads
// the key stream into a cache of five floats per curve (segment start, four coefficients) and evaluates each
// cubic from its segment's start; each state's samples become a value array of its own, every rotation
// normalised and every value's mask byte set; the states are accumulated under their masks and weights, and
// the accumulated rotations normalised by a refined inverse square root estimate.
struct FairReference
{
    static constexpr uint32_t kEntry = 5;
    struct State
    {
        // One of the two cross-fading states. Each plays at its own time, so each needs its own
        // key cache and place in the stream; sharing them would force a rewind at nearly every
        // sample.
        std::vector<float> cache = std::vector<float>(size_t(kCurves) * kEntry + 4);
        // Minus infinity, so that the first Sample is not mistaken for a step backwards.
        float lastTime = -INFINITY;
        // Start of the first stream frame not read yet. Frames before it are already in the cache.
        uint32_t offset = 0; // words
        std::vector<float> samples = std::vector<float>(kCurves);
        std::vector<float> position = std::vector<float>(4 * kTransforms), rotation = position, scale = position;
        std::vector<uint8_t> positionMask = std::vector<uint8_t>(kTransforms), rotationMask = positionMask, scaleMask = positionMask;
    };
    State states[2];
    std::vector<float> position = std::vector<float>(4 * kTransforms), rotation = position, scale = position;
    std::vector<uint8_t> positionMask = std::vector<uint8_t>(kTransforms), rotationMask = positionMask, scaleMask = positionMask;
    std::vector<float> positionWeight = std::vector<float>(kTransforms), rotationWeight = positionWeight, scaleWeight = positionWeight;

    // Leaves the dot product in all four lanes, so that callers can use it as a vector sign or
    // divisor, or take the low lane as a scalar.
    static __m128 Dot(__m128 a, __m128 b)
    {
        __m128 m = _mm_mul_ps(a, b);
        m = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    }

    static void Sample(const std::vector<uint32_t>& stream, State& s, float t)
    {
        // Going back in time, as at the loop from 1.98 s to 0, restarts from the first frame. The
        // cache needs no clearing: the frame at time 0 has a key for every curve and overwrites it
        // all.
        if (t < s.lastTime)
            s.offset = 0;
        uint32_t at = s.offset;
        // Reads frames until one starts after t, each overwriting its curves' cached segments. A
        // first call with t = 0.25 takes the frames at 0, 0.1 and 0.2 and stops at offset 150,006.
        // Steady playback mostly finds no new frame and leaves the loop at once.
        while (at + 2 <= stream.size())
        {
            float frameTime;
            memcpy(&frameTime, &stream[at], 4);
            // Written as a negated comparison so that a NaN time also stops the walk. The infinite
            // end frame stops it in normal play.
            if (!(frameTime <= t))
                break;
            const uint32_t keys = stream[at + 1];
            const uint32_t* key = &stream[at + 2];
            for (uint32_t k = 0; k < keys; ++k, key += 5)
            {
                float* entry = &s.cache[size_t(key[0]) * kEntry];
                entry[0] = frameTime;
                // 16 bytes are the four coefficient words, copied as they are because they already
                // hold float bit patterns.
                memcpy(entry + 1, key + 1, 16);
            }
            at += 2 + keys * 5;
        }
        s.offset = at;
        s.lastTime = t;
        const __m128 time = _mm_set1_ps(t);
        const float* e = s.cache.data();
        for (uint32_t i = 0; i < kCurves; i += 4, e += 4 * kEntry)
        {
            // The four loads hold start, c1, c2 and c3 of four neighbouring curves, one curve per
            // register. The transpose turns them into one register per field. The fifth float of
            // each entry does not fit in, so c4 is gathered separately from e[4], e[9], e[14] and
            // e[19].
            __m128 start = _mm_loadu_ps(e), c1 = _mm_loadu_ps(e + 5), c2 = _mm_loadu_ps(e + 10), c3 = _mm_loadu_ps(e + 15);
            _MM_TRANSPOSE4_PS(start, c1, c2, c3);
            const __m128 c4 = _mm_setr_ps(e[4], e[9], e[14], e[19]);
            // A separate distance per lane, as the cache lets curves have segments that start at
            // different times. The fused reference saves this step by sharing one start.
            const __m128 d = _mm_sub_ps(time, start);
            __m128 v = _mm_add_ps(_mm_mul_ps(c1, d), c2);
            v = _mm_add_ps(_mm_mul_ps(v, d), c3);
            v = _mm_add_ps(_mm_mul_ps(v, d), c4);
            _mm_storeu_ps(&s.samples[i], v);
        }
    }

    // Each value and its mask byte from the value's first curve; pointers in locals, as mask stores could
    // otherwise alias them.
    static void ToVectors(const int16_t* curves, const float* v, float* out, uint8_t* mask)
    {
        // Four floats are loaded for a three-component value. The mask clears the last lane, which
        // would otherwise keep a float that is not part of the value and spoil the four-component
        // pose comparison at the end.
        const __m128 noW = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (uint32_t i = 0; i < kTransforms; ++i)
            if (const int k = curves[i]; k >= 0)
            {
                _mm_storeu_ps(out + 4 * i, _mm_and_ps(_mm_loadu_ps(v + k), noW));
                mask[i] = 1;
            }
    }

    static void ToValues(const ClipValueBindings& b, State& s)
    {
        // The states' mask bytes are set but not cleared between frames. That holds as long as the
        // bindings stay the same: a negative curve index leaves its value and mask byte as they
        // were.
        const float* v = s.samples.data();
        ToVectors(b.m_PositionCurves, v, s.position.data(), s.positionMask.data());
        float* rotation = s.rotation.data();
        uint8_t* mask = s.rotationMask.data();
        for (uint32_t i = 0; i < kTransforms; ++i)
            if (const int k = b.m_QuaternionCurves[i]; k >= 0)
            {
                const __m128 q = _mm_loadu_ps(v + k);
                const __m128 squared = Dot(q, q);
                // A quaternion with next to no length can't be normalised without dividing by
                // almost zero, so it becomes the identity (0, 0, 0, 1).
                _mm_storeu_ps(rotation + 4 * i, _mm_cvtss_f32(squared) > 1e-30f ? _mm_div_ps(q, _mm_sqrt_ps(squared))
                                                                                  : _mm_setr_ps(0, 0, 0, 1));
                mask[i] = 1;
            }
        ToVectors(b.m_ScaleCurves, v, s.scale.data(), s.scaleMask.data());
    }

    template<bool kRotation>
    static void Accumulate(const float* in, const uint8_t* inMask, float* out, uint8_t* outMask, float* weight, float w)
    {
        // Adds one state's values, scaled by its weight, to the running sum. Values that the
        // state's mask leaves out add neither value nor weight. The kRotation variant also aligns
        // signs, which would be wrong for positions and scales.
        const __m128 k = _mm_set1_ps(w);
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            if (!inMask[i])
                continue;
            __m128 sum = _mm_loadu_ps(out + 4 * i);
            // The first contribution to a value starts its sum and weight from zero. This is why
            // Frame only has to clear the mask, and not the vectors: whatever the last frame left
            // there is dropped here.
            if (!outMask[i])
            {
                outMask[i] = 1;
                weight[i] = 0;
                sum = _mm_setzero_ps();
            }
            weight[i] += w;
            __m128 value = _mm_loadu_ps(in + 4 * i);
            // Flips the incoming rotation when it points away from the sum so far, for the shorter
            // arc. With two states this matters for the second, which is compared with the
            // weighted first.
            if (kRotation)
                value = _mm_xor_ps(value, _mm_and_ps(Dot(sum, value), _mm_set1_ps(-0.0f)));
            _mm_storeu_ps(out + 4 * i, _mm_add_ps(sum, _mm_mul_ps(value, k)));
        }
    }

    void Frame(const EvaluateFixture& fx, const float times[2], const float weights[2])
    {
        // Clearing the masks must come before the first Accumulate. With a mask byte left at 1,
        // the new frame would be added on top of the last frame's pose.
        memset(positionMask.data(), 0, kTransforms);
        memset(rotationMask.data(), 0, kTransforms);
        memset(scaleMask.data(), 0, kTransforms);
        std::fill(positionWeight.begin(), positionWeight.end(), 0.0f);
        std::fill(rotationWeight.begin(), rotationWeight.end(), 0.0f);
        std::fill(scaleWeight.begin(), scaleWeight.end(), 0.0f);
        for (int n = 0; n < 2; ++n)
        {
            // The order is fixed by the data: keys to samples, samples to this state's value
            // array, value array to the shared sum. The sums are normalised only after both states
            // are in, since normalising between them would distort their weights.
            State& s = states[n];
            Sample(fx.stream, s, times[n]);
            ToValues(fx.bindings, s);
            Accumulate<false>(s.position.data(), s.positionMask.data(), position.data(), positionMask.data(), positionWeight.data(), weights[n]);
            Accumulate<true>(s.rotation.data(), s.rotationMask.data(), rotation.data(), rotationMask.data(), rotationWeight.data(), weights[n]);
            Accumulate<false>(s.scale.data(), s.scaleMask.data(), scale.data(), scaleMask.data(), scaleWeight.data(), weights[n]);
        }
        float* out = rotation.data();
        const uint8_t* mask = rotationMask.data();
        for (uint32_t i = 0; i < kTransforms; ++i)
        {
            if (!mask[i])
                continue;
            const __m128 q = _mm_loadu_ps(out + 4 * i);
            const __m128 squared = Dot(q, q);
            // Opposed or weightless rotations can sum to almost nothing; these become the
            // identity. The negated test sends a NaN length the same way.
            if (!(_mm_cvtss_f32(squared) > 1e-30f))
            {
                _mm_storeu_ps(out + 4 * i, _mm_setr_ps(0, 0, 0, 1));
                continue;
            }
            const __m128 half = _mm_mul_ps(squared, _mm_set1_ps(0.5f));
            // The hardware estimate is good to about 12 bits, and each line below is a Newton step
            // that roughly doubles that. With squared = 4 and an estimate of 0.49, one step gives
            // 0.49 * (1.5 - 2 * 0.49 * 0.49) = 0.4997, close to the exact 0.5.
            __m128 r = _mm_rsqrt_ps(squared);
            r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_mul_ps(half, r), r)));
            r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_mul_ps(half, r), r)));
            _mm_storeu_ps(out + 4 * i, _mm_mul_ps(q, r));
        }
    }
};

void BM_KinetraEvaluate(benchmark::State& state)
{
    EvaluateFixture fx;
    if (!ValidateClip(fx.clip))
    {
        state.SkipWithError("the bench clip is invalid");
        return;
    }
    // Memory, output, values and mask come in pairs, one per state, for the same reason as
    // FairReference's states. The blended set after them receives both.
    ClipMemory* memory[2] = {CreateClipMemory(fx.clip, kCurves, fx.heap), CreateClipMemory(fx.clip, kCurves, fx.heap)};
    ClipOutput* output[2] = {CreateClipOutput(fx.clip, fx.heap), CreateClipOutput(fx.clip, fx.heap)};
    ValueArray* values[2] = {CreateValueArray(&fx.constant, fx.heap), CreateValueArray(&fx.constant, fx.heap)};
    ValueArrayMask* masks[2] = {CreateValueArrayMask(&fx.constant, fx.heap), CreateValueArrayMask(&fx.constant, fx.heap)};
    ValueArray* blended = CreateValueArray(&fx.constant, fx.heap);
    ValueArrayMask* blendedMask = CreateValueArrayMask(&fx.constant, fx.heap);
    ValueArrayWeight* weights = CreateValueArrayWeight(&fx.constant, fx.heap);
    ReferenceClip reference;
    FairReference fair;

    double ours = 0, theirs = 0, fused = 0;
    uint32_t frame = 0;
    for (auto _ : state)
    {
        // Time runs from 0 to 119/60 s and wraps every 120 frames, so the backward step is part of
        // the measurement. The second state is 0.37 s ahead and wraps at 2 s: t = 1.8 gives 0.17.
        // The fade weight climbs from 0 to 59/60 and drops back once a second.
        const float t = float(frame % 120) / 60.0f;
        const float t1 = std::fmod(t + 0.37f, 2.0f);
        const float w = float(frame % 60) / 60.0f;
        ++frame;
        auto t0 = std::chrono::steady_clock::now();
        // Clearing counts as part of our time because a frame can't do without it;
        // FairReference::Frame clears its masks and weights inside its own span too.
        ClearValueArrayMask(*blendedMask);
        ClearValueArrayWeight(*weights);
        const float times[2] = {t, t1};
        const float stateWeights[2] = {1.0f - w, w};
        for (int s = 0; s < 2; ++s)
        {
            EvaluateClip(fx.clip, times[s], *memory[s], *output[s]);
            ClipSamplesToValueArray(fx.bindings, output[s]->m_Values, *values[s], masks[s]);
            AccumulateValueArray(*values[s], *masks[s], *blended, *blendedMask, *weights, stateWeights[s]);
        }
        // Must follow both accumulations, as it works on the summed values. The null argument
        // means that no default values are supplied.
        CompleteValueArrayWithDefaults(nullptr, *blendedMask, *weights, *blended);
        benchmark::DoNotOptimize(blended->m_QuaternionValues.Get());
        auto t1p = std::chrono::steady_clock::now();
        // Both references run on the same times and weights as our span, one after the other in
        // the same iteration, so changes in the machine's speed affect the three totals alike.
        reference.Sample(t, reference.out[0].data());
        reference.Sample(t1, reference.out[1].data());
        reference.Blend(1.0f - w, w);
        benchmark::DoNotOptimize(reference.rotation.data());
        auto t2 = std::chrono::steady_clock::now();
        fair.Frame(fx, times, stateWeights);
        benchmark::DoNotOptimize(fair.rotation.data());
        auto t3 = std::chrono::steady_clock::now();
        ours += Seconds(t0, t1p);
        fused += Seconds(t1p, t2);
        theirs += Seconds(t2, t3);
    }
    // Adds up one instance: per state, five 4-byte words for each cached curve and one float for
    // each output curve; then three value arrays (two states and the blend) at 48 bytes per
    // transform, three masks at 3 bytes, and one weight array at 12. The value arrays alone come
    // to 3 * 48,000 = 144,000 bytes plus their headers.
    const double perInstance = double(2 * (sizeof(ClipMemory) + 5u * 4u * memory[0]->m_CacheCount)) +
                               double(2 * (sizeof(ClipOutput) + 4u * kCurves)) +
                               double(3 * (sizeof(ValueArray) + kTransforms * 48u)) + double(3 * kTransforms * 3u) +
                               double(kTransforms * 12u);
    // The fair reference must reach the same pose, or it is not doing the same work.
    for (uint32_t i = 0; i < kTransforms; ++i)
        for (int c = 0; c < 4; ++c)
            if (std::fabs((&blended->m_PositionValues[i].x)[c] - fair.position[4 * i + c]) > 1e-4f ||
                std::fabs((&blended->m_QuaternionValues[i].x)[c] - fair.rotation[4 * i + c]) > 1e-4f ||
                std::fabs((&blended->m_ScaleValues[i].x)[c] - fair.scale[4 * i + c]) > 1e-4f)
            {
                // One mismatch is enough, and i is moved to the end because break leaves only the
                // inner loop. The poses compared are those of the last timed frame, within 1e-4,
                // since the two sides may round differently.
                state.SkipWithError("the fair reference's pose differs from the evaluation's");
                i = kTransforms;
                break;
            }
    // The time ratios are ours divided by the reference, so below 1 means that ours was faster.
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["time_vs_fused_reference"] = benchmark::Counter(fused > 0 ? ours / fused : 0);
    state.counters["reference_us_per_frame"] = benchmark::Counter(theirs / double(state.iterations()) * 1e6);
    state.counters["ours_us_per_frame"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);
    state.counters["clip_bytes"] = benchmark::Counter(double(fx.stream.size() * 4));
    state.counters["instance_bytes"] = benchmark::Counter(perInstance);
    for (int s = 0; s < 2; ++s)
    {
        // Everything goes back to the heap of the fixture that it was created from, so this has to
        // happen before fx goes out of scope.
        DestroyClipMemory(memory[s], fx.heap);
        DestroyClipOutput(output[s], fx.heap);
        DestroyValueArray(values[s], fx.heap);
        DestroyValueArrayMask(masks[s], fx.heap);
    }
    DestroyValueArray(blended, fx.heap);
    DestroyValueArrayMask(blendedMask, fx.heap);
    DestroyValueArrayWeight(weights, fx.heap);
}
BENCHMARK(BM_KinetraEvaluate);

// The bench's playables: a state-machine mixer over two state mixers of one clip and a default pose each.
class BenchAnimator final : public AnimatorServices
{
public:
    const ClipMuscleConstant* ClipMuscle(AnimationClip* clip) override { return clip ? &clip->muscle : nullptr; }
    InputWeights Weights(Playable* p) override { return {p->weights, 1, p->inputCount}; }
    // An index out of range gives null instead of reading past the slots; a negative one does too.
    Playable* Input(Playable* p, int i) override { return i >= 0 && i < p->inputCount ? p->inputs[i] : nullptr; }
    // Null for mixers and default poses, as well as for a null playable, so that only clip inputs
    // have fields to write.
    ClipPlayableFields* ClipFields(Playable* p) override { return p && p->isClip ? &p->fields : nullptr; }
    AnimationClip* GetClip(Playable* p) override { return p->clip; }
    void SetClip(Playable* p, AnimationClip* clip) override { p->clip = clip; }
    // The bench's playables have no clock of their own. The seconds are stored in the stateTime
    // field, narrowed to float.
    void SetTime(Playable* p, double seconds) override { p->fields.stateTime = float(seconds); }
    float ClipLength(Playable* p) override { return p->clip ? p->clip->muscle.m_StopTime - p->clip->muscle.m_StartTime : 0.0f; }
    // Nothing to switch on: the default pose is a bare playable here, and no pose is computed in
    // this bench.
    void SetDefaultPoseActive(Playable*) override {}
    Playable* StateMachineMixerSide(Playable* m, StateSide side) override { return m->inputs[side]; }
    int StateMachineMixerInterruptedIndex(Playable* m) override { return m->interruptedIndex; }
    // The interrupted input becomes slot 0, the current side. The flag is not used.
    void StateMachineMixerFreezeInterrupted(Playable* m, bool) override { m->interruptedIndex = 0; }
    Playable* StateMachineMixerInterruptedInput(Playable* m) override { return m->inputs[m->interruptedIndex]; }
    void SetFrozen(Playable*) override {}
    void StateMachineMixerReleaseTransition(Playable* m) override
    {
        // The side that was fading in becomes the current one. Only the pointers change places, so
        // each state mixer keeps its clip, weights and fields, and the old current side remains in
        // slot 1 with what it last held until the next transition writes it.
        std::swap(m->inputs[0], m->inputs[1]);
        m->interruptedIndex = 2;
    }

    Playable* MakeMixer()
    {
        // One mixer with three state mixers, each with a clip and a default pose: ten playables
        // per layer, or 10,000 for 500 instances of two layers.
        Playable* m = Make();
        m->inputCount = 3;
        for (int s = 0; s < 3; ++s)
        {
            Playable* side = m->inputs[s] = Make();
            side->inputCount = 2;
            side->inputs[0] = Make();
            side->inputs[0]->isClip = true;
            side->inputs[1] = Make();
        }
        return m;
    }

private:
    Playable* Make()
    {
        // Held through unique_ptr so that a playable's address stays the same while the vector
        // grows. The raw pointers kept in inputs and mixers depend on that, and on the animator
        // outliving them.
        m_Playables.emplace_back(new Playable());
        return m_Playables.back().get();
    }
    std::vector<std::unique_ptr<Playable>> m_Playables;
};

class AlwaysAliveSender final : public StateMachineSender
{
public:
    // Reports itself alive but accepts no messages, which keeps the cost of delivering them out of
    // the measurement.
    bool IsAlive() override { return true; }
    bool AcceptsStateMachineMessages() override { return false; }
    void SendStateMachineMessage(uint32_t, bool, int, uint32_t) override {}
};

// Records with stable addresses, for the offset pointers between them.
template<class T>
T* Keep(std::vector<std::unique_ptr<unsigned char[]>>& store, size_t count = 1)
{
    // The 16 spare bytes leave std::align room to move the start up to T's alignment. The block
    // belongs to the store, which later frees it as raw bytes without running T's destructor, so T
    // must be a type that doesn't need one.
    store.emplace_back(new unsigned char[sizeof(T) * count + 16]);
    void* p = store.back().get();
    size_t space = sizeof(T) * count + 16;
    p = std::align(alignof(T), sizeof(T) * count, p, space);
    T* t = static_cast<T*>(p);
    // Constructs each record with its default values, so the fixture only has to set the fields in
    // which its controller differs.
    for (size_t i = 0; i < count; ++i)
        new (t + i) T();
    return t;
}

struct StateMachineFixture
{
    // Owns every record of the controller. The raw pointer below stays valid only as long as this
    // store does.
    std::vector<std::unique_ptr<unsigned char[]>> store;
    ControllerConstant* controller = nullptr;

    template<class T>
    OffsetPtr<T>* Table(std::initializer_list<T*> records)
    {
        // The table is filled where it will stay, since an offset pointer is tied to its own
        // address and would be wrong after a plain byte copy.
        OffsetPtr<T>* table = Keep<OffsetPtr<T>>(store, records.size());
        size_t i = 0;
        for (T* r : records)
            table[i++].Set(r);
        return table;
    }

    // Four states in a ring: 0 -trigger-> 1 -exit-> 2 -trigger-> 3 -exit-> 0; each plays one 1 s clip.
    StateMachineConstant* MakeStateMachine(uint32_t trigger)
    {
        StateConstant* states[4];
        for (uint32_t s = 0; s < 4; ++s)
        {
            BlendTreeNodeConstant* leaf = Keep<BlendTreeNodeConstant>(store);
            // Neighbouring states play different clips (0, 1, 0, 1), so each transition has to
            // connect another clip to the incoming side.
            leaf->m_ClipID = s % 2;
            leaf->m_Duration = 1.0f;
            BlendTreeConstant* tree = Keep<BlendTreeConstant>(store);
            tree->m_NodeCount = 1;
            tree->m_NodeArray.Set(Table<BlendTreeNodeConstant>({leaf}));
            TransitionConstant* t = Keep<TransitionConstant>(store);
            t->m_DestinationState = (s + 1) % 4;
            // As a share of the state's duration: with a one-second state and 1/60 s frames, each
            // frame adds (1/60) / 0.2 = 0.083, so a transition takes about 12 frames.
            t->m_TransitionDuration = 0.2f;
            if (s % 2 == 0)
            {
                // Even states wait for the layer's trigger. Odd ones leave by themselves on
                // reaching 90% of their duration, so both kinds of transition keep occurring.
                ConditionConstant* c = Keep<ConditionConstant>(store);
                c->m_ConditionMode = kConditionModeIf;
                c->m_EventID = trigger;
                t->m_ConditionConstantCount = 1;
                t->m_ConditionConstantArray.Set(Table<ConditionConstant>({c}));
            }
            else
            {
                t->m_HasExitTime = true;
                t->m_ExitTime = 0.9f;
            }
            StateConstant* state = states[s] = Keep<StateConstant>(store);
            state->m_NameID = 100 + s;
            state->m_TransitionConstantCount = 1;
            state->m_TransitionConstantArray.Set(Table<TransitionConstant>({t}));
            state->m_BlendTreeConstantIndexCount = 1;
            int32_t* index = Keep<int32_t>(store);
            *index = 0;
            // The single motion set uses blend tree 0, the only tree that the state has.
            state->m_BlendTreeConstantIndexArray.Set(index);
            state->m_BlendTreeCount = 1;
            state->m_BlendTreeConstantArray.Set(Table<BlendTreeConstant>({tree}));
        }
        StateMachineConstant* sm = Keep<StateMachineConstant>(store);
        sm->m_StateConstantCount = 4;
        sm->m_StateConstantArray.Set(Table<StateConstant>({states[0], states[1], states[2], states[3]}));
        sm->m_MotionSetCount = 1;
        return sm;
    }

    StateMachineFixture()
    {
        ValueConstant* entries = Keep<ValueConstant>(store, 3);
        // Slots are counted per type: the two triggers take boolean slots 0 and 1, the float takes
        // float slot 0. The trigger IDs 1 and 2 are the ones given to MakeStateMachine below. No
        // condition reads the float; it only adds to what is copied each frame.
        entries[0] = ValueConstant{1, kTriggerType, 0};
        entries[1] = ValueConstant{2, kTriggerType, 1};
        entries[2] = ValueConstant{3, kFloatType, 0};
        ValueArrayConstant* values = Keep<ValueArrayConstant>(store);
        values->m_Count = 3;
        values->m_ValueArray.Set(entries);
        LayerConstant* layers[2] = {Keep<LayerConstant>(store), Keep<LayerConstant>(store)};
        layers[0]->m_DefaultWeight = layers[1]->m_DefaultWeight = 1.0f;
        // The second layer runs the second state machine, which listens to the other trigger, so
        // the two layers change state independently of each other.
        layers[1]->m_StateMachineIndex = 1;
        controller = Keep<ControllerConstant>(store);
        controller->m_LayerCount = 2;
        controller->m_LayerArray.Set(Table<LayerConstant>({layers[0], layers[1]}));
        controller->m_StateMachineCount = 2;
        controller->m_StateMachineArray.Set(Table<StateMachineConstant>({MakeStateMachine(1), MakeStateMachine(2)}));
        controller->m_Values.Set(values);
    }
};

struct BenchInstance
{
    // Allocated with 64-byte alignment and freed by hand at the end of the bench. The memory and
    // workspace pointers below point into it and are not freed separately.
    void* records = nullptr; // the block holding memory and workspace
    ControllerMemory* memory = nullptr;
    ControllerWorkspace* workspace = nullptr;
    // Allocated apart from the block. Pulled triggers are set here, copied into memory->m_Values
    // for the frame, and reset here once a layer has used them.
    ValueArray* parameters = nullptr; // what the animator's scripts set
    Playable* mixers[2] = {nullptr, nullptr};
    // One request per layer is handed to the evaluation; the bench itself asks for no state change
    // through them.
    GotoStateInfo requests[2];
};

// A steady frame's touches of one layer without its logic: the message masks of both sides' weighted clips,
// the mixer's and the current state mixer's weights, the clip playable's state fields and time, and the
// layer's time, duration, masks and motion set weight.
void SteadyLayerWrites(BenchInstance& in, uint32_t l, float deltaTime)
{
    Playable* mixer = in.mixers[l];
    for (int side = 0; side < 2; ++side)
    {
        Playable* stateMixer = mixer->inputs[side];
        // Stops before the last input, which is the default pose and has no clip fields to write.
        for (int j = 0; j + 1 < stateMixer->inputCount; ++j)
            if (stateMixer->weights[j] > 0.0f)
                stateMixer->inputs[j]->fields.messageMask = kMessageNone;
    }
    mixer->weights[kCurrentSide] = 1.0f;
    mixer->weights[kNextSide] = 0.0f;
    StateMachineMemory& memory = *in.memory->m_StateMachineMemory[l];
    StateMachineOutput& output = *in.workspace->m_StateMachineOutput[l];
    Playable* current = mixer->inputs[kCurrentSide];
    current->weights[0] = 1.0f;
    current->weights[1] = 0.0f;
    // The bench passes 0 for deltaTime, so the layer's time is stored back unchanged. These are
    // the live records of our instances, and moving the time here would make the next evaluation
    // start from the wrong place.
    const float time = memory.m_CurrentStatePreviousTime + deltaTime;
    ClipPlayableFields& f = current->inputs[0]->fields;
    f.speed = 1.0f;
    f.mirror = false;
    f.cycleOffset = 0.0f;
    f.stateNameID = 100;
    f.statePathID = 101;
    f.stateFullPathID = 102;
    f.stateTagID = 0;
    f.loop = false;
    f.messageMask = kMessageUpdateMoveIK;
    f.ikOnFeet = false;
    f.timeParameterHistory[0] = -1.0f;
    f.previousTimeSeconds = memory.m_CurrentStatePreviousTime;
    f.eventFlags = 0;
    // Gives the clip the layer record that it is playing for.
    f.memory = &memory;
    f.firstEvaluation = 0;
    f.writeDefaultValues = false;
    f.stateTime = time;
    f.stateDuration = 1.0f;
    f.stateSpeed = 1.0f;
    f.speedModifier = 1.0f;
    memory.m_CurrentStateSpeedModifier = 1.0f;
    memory.m_CurrentStateDuration = 1.0f;
    memory.m_CurrentStatePreviousTime = time;
    memory.m_MotionSetAutoWeightArray[0] = 1.0f;
    output.m_CurrentStateMask = kMessageUpdateMoveIK;
    output.m_DefaultPoseActive = false;
}

// The fair reference of a state-machine frame: every step a layer of these instances must take each frame,
// steady and in its transitions, written as a plain program would, over plain records: the states and their
// one transition flattened at load, the parameter slots resolved, the two sides' clip and pose inputs held
// in place. It makes every write the layer's frame requires of its clip inputs, mixer and layer record.
struct FairClip
{
    // The weights of the state mixer's two inputs: the clip and the default pose.
    float weight = 0.0f, poseWeight = 0.0f;
    int clip = -1; // connected clip, -1 when none
    float speed = 1, cycleOffset = 0, timeSeconds = 0, previousSeconds = 0, stateTime = 0, stateDuration = 0, stateSpeed = 1,
          speedModifier = 1, timeHistory = 0;
    uint32_t nameID = 0, pathID = 0, fullPathID = 0, tagID = 0, messageMask = kMessageNone, eventFlags = kClipEventNoFlags;
    int32_t firstEvaluation = 0;
    bool mirror = false, loop = false, ikOnFeet = false, writeDefaults = false;
};

struct FairState
{
    // States are named by index, so following a transition is a plain array access with no
    // pointers or ID searches.
    int clip, destination, trigger; // trigger: the boolean slot of the condition, -1 for an exit-time transition
    float speed, leafDuration, transitionDuration, transitionOffset, exitTime;
    uint32_t nameID, pathID, fullPathID, tagID;
};

struct FairLayer
{
    FairClip sides[2]; // by side index, swapped when a transition ends
    int current = 0, next = 0, transitionIndex = -1, transitionSource = -1;
    // The mixer's weights for the current and next side, then the layer's motion set weight.
    float mixer[2] = {0, 0}, autoWeight = 0;
    float currentTime = 0, currentDuration = 0, currentModifier = 1, nextTime = 0, nextDuration = 0, nextModifier = 1,
          nextBase = 0;
    float transitionTime = 0, transitionDuration = 0, transitionOffset = 0, transitionStart = 0;
    // requestTime is the normalised time at which an entered state starts, and requestFixed the
    // seconds already spent in it. Update turns the seconds into normalised time, because it is
    // the one that knows the new state's duration.
    float exitTime = 0, exitDuration = 0, exitModifier = 0, requestTime = 0, requestFixed = 0;
    float interruptedTime = 0, interruptedDuration = 0, interruptedModifier = 0;
    int exitState = 0, interruptedState = 0;
    uint32_t currentMask = kMessageNone, nextMask = kMessageNone, interruptedMask = kMessageNone;
    // clean asks for the two sides to be swapped at the start of the next frame. request tells the
    // next Update that its state is being entered.
    bool inTransition = false, clean = false, request = false, stateChanged = false, defaultPose = false, ikOnFeet = false,
         interrupted = false;
};

struct FairInstance
{
    // The parameters last from frame to frame; the values are the copy that the layers read during
    // one frame.
    bool parameters[2] = {false, false}, values[2] = {false, false};
    float speedParameter = 0, speedValue = 0;
    // Set by a layer that used a trigger, then acted on and cleared once both layers have run.
    uint8_t resetMask[2] = {0, 0};
    FairLayer layers[2];
};

struct FairStateMachine
{
    FairState states[2][4];
    float clipLength[2];

    void Load(const StateMachineFixture& fx, const AnimationClip* clips)
    {
        // The length is taken the way BenchAnimator::ClipLength takes it, so that times in seconds
        // agree exactly.
        for (int c = 0; c < 2; ++c)
            clipLength[c] = clips[c].muscle.m_StopTime - clips[c].muscle.m_StartTime;
        const ValueArrayConstant& values = *fx.controller->m_Values;
        for (uint32_t l = 0; l < 2; ++l)
            for (uint32_t s = 0; s < 4; ++s)
            {
                const StateConstant& st = *fx.controller->m_StateMachineArray[l]->m_StateConstantArray[s];
                const TransitionConstant& t = *st.m_TransitionConstantArray[0];
                FairState& f = states[l][s];
                f.clip = int(st.m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_ClipID);
                f.leafDuration = st.m_BlendTreeConstantArray[0]->m_NodeArray[0]->m_Duration;
                f.destination = int(t.m_DestinationState);
                f.trigger = -1;
                // Exit-time transitions were built without a condition, so there is no record to
                // look at and the trigger stays -1. For the others, the event ID is looked up in
                // the value table: ID 2 is the second entry, boolean slot 1.
                if (!t.m_HasExitTime)
                    for (uint32_t v = 0; v < values.m_Count; ++v)
                        if (values.m_ValueArray[v].m_ID == t.m_ConditionConstantArray[0]->m_EventID)
                            f.trigger = int(values.m_ValueArray[v].m_Index);
                f.speed = st.m_Speed;
                f.transitionDuration = t.m_TransitionDuration;
                f.transitionOffset = t.m_TransitionOffset;
                f.exitTime = t.m_ExitTime;
                f.nameID = st.m_NameID;
                f.pathID = st.m_PathID;
                f.fullPathID = st.m_FullPathID;
                f.tagID = st.m_TagID;
            }
    }

    static void MaskWeighted(FairClip& c, uint32_t mask)
    {
        // An input without weight keeps its old mask, so callers have to give a clip its weight
        // first.
        if (c.weight > 0.0f)
            c.messageMask = mask;
    }

    // A state's update on one side: its leaf at full weight, its speed and time, and its clip's fields.
    void Update(FairLayer& L, const FairState& s, int side, float dt)
    {
        FairClip& c = L.sides[side];
        c.weight = 0.0f;
        c.poseWeight = 0.0f;
        const float length = clipLength[s.clip];
        // The leaf's duration scales the clip's length. The result may be zero, which the check on
        // base below replaces with 1 so that the divisions stay finite.
        const float treeDuration = std::fabs(length * s.leafDuration);
        c.weight = 1.0f;
        c.speed = s.speed;
        c.mirror = false;
        c.cycleOffset = 0.0f;
        c.nameID = s.nameID;
        c.pathID = s.pathID;
        c.fullPathID = s.fullPathID;
        c.tagID = s.tagID;
        c.loop = false;
        float base = treeDuration;
        if (base == 0.0f)
            base = 1.0f;
        if (side == kNextSide)
            L.nextBase = base;
        // The same code serves both sides. These references choose which set of layer fields it
        // reads and writes.
        float& modifier = side == kCurrentSide ? L.currentModifier : L.nextModifier;
        float& duration = side == kCurrentSide ? L.currentDuration : L.nextDuration;
        float& stored = side == kCurrentSide ? L.currentTime : L.nextTime;
        modifier = 1.0f;
        const float speed = std::fabs(s.speed);
        // A state at zero speed never finishes, so its duration is infinite. Its increment is 0,
        // and its time stands still.
        duration = speed == 0.0f ? std::numeric_limits<float>::infinity() : base / speed;
        // Normalised time, where 1 is one pass through the state: speed 1, dt 1/60 and base 1 give
        // about 0.0167.
        const float increment = speed * dt / base;
        float time, previous;
        bool entered = false;
        if (L.request)
        {
            // An entered state starts at its offset plus the overshoot, without a normal step on
            // top. With 0.007 s left over and a duration of 1 s, it starts at 0.007. Clearing the
            // request makes the next frame advance as usual.
            time = L.requestTime + L.requestFixed / duration;
            previous = L.requestTime;
            entered = true;
            L.request = false;
            L.requestFixed = 0.0f;
        }
        else
        {
            previous = stored;
            time = previous + increment;
        }
        bool positive = false;
        if (c.weight != 0.0f)
        {
            positive = c.weight > 0.0f;
            if (c.clip >= 0)
            {
                // Filled in only while no message has been chosen yet, so a mask that was set on
                // purpose is kept. The layer's mask below follows the same rule, which lets the
                // enter mask from Frame survive this call.
                if ((c.messageMask & kMessageNone) != 0 && positive)
                    c.messageMask = kMessageUpdateMoveIK;
                c.ikOnFeet = false;
                c.timeHistory = -1.0f;
                // Multiplied in double and narrowed once at the end; a float product could differ
                // in the last bit and fail the exact comparison in FairMatches.
                c.timeSeconds = float(double(time) * double(clipLength[c.clip]));
                c.previousSeconds = previous * clipLength[c.clip];
                c.eventFlags = entered ? kClipEventIncludeStart : 0u;
                c.firstEvaluation = 0;
                c.writeDefaults = false;
                c.stateTime = time;
                c.stateDuration = duration;
                c.stateSpeed = s.speed;
                c.speedModifier = 1.0f;
            }
        }
        L.defaultPose = !positive;
        // The default pose takes over only when the clip has no positive weight, so the side is
        // never left without an input.
        c.poseWeight = L.defaultPose ? 1.0f : 0.0f;
        uint32_t& mask = side == kCurrentSide ? L.currentMask : L.nextMask;
        if ((mask & kMessageNone) != 0)
            mask = kMessageUpdateMoveIK;
        // Stored last, because previous is read from the same field above.
        stored = time;
    }

    void Frame(FairInstance& in, int l, float dt)
    {
        // One frame of one layer: reset the masks, finish a pending swap, advance the current
        // state, then either test its transition or continue the one under way. A steady layer
        // returns halfway. A transition that starts also gets its first next-side update in the
        // same frame.
        FairLayer& L = in.layers[l];
        const FairState* sm = states[l];
        L.interrupted = false;
        L.stateChanged = false;
        L.currentMask = L.nextMask = L.interruptedMask = kMessageNone;
        // Both sides are cleared before any swap, so that no enter or exit message of the last
        // frame is repeated.
        MaskWeighted(L.sides[kCurrentSide], kMessageNone);
        MaskWeighted(L.sides[kNextSide], kMessageNone);
        if (L.clean)
        {
            // The swap waits until the frame after a transition ends, so the finishing frame keeps
            // both sides, with their last weights and the exit message, in place.
            std::swap(L.sides[0], L.sides[1]);
            L.clean = false;
        }
        // True on a layer's first frame only: every Update leaves the side with weight on its clip
        // or pose. Later clips are connected when their transition begins.
        if (L.sides[kCurrentSide].weight == 0.0f && L.sides[kCurrentSide].poseWeight == 0.0f)
            L.sides[kCurrentSide].clip = sm[L.current].clip;
        L.mixer[0] = 1.0f;
        L.mixer[1] = 0.0f;
        // Kept before Update overwrites it, as the exit test needs the time before and after this
        // step.
        const float p0 = L.currentTime;
        const bool wasInTransition = L.inTransition;
        Update(L, sm[L.current], kCurrentSide, dt);
        if (wasInTransition)
        {
            // The next side is not updated until further down, so these are its values as the last
            // frame left them.
            L.interruptedState = L.next;
            L.interruptedTime = L.nextTime;
            L.interruptedDuration = L.nextDuration;
            L.interruptedModifier = L.nextModifier;
        }
        L.autoWeight = L.sides[kCurrentSide].weight != 0.0f || L.sides[kCurrentSide].poseWeight != 0.0f ? 1.0f : 0.0f;

        bool passed = false;
        float overshoot = 0.0f;
        // A transition under way is not interrupted; the ring's next transition is looked at only
        // after it has ended.
        if (!L.inTransition)
        {
            const FairState& s = sm[L.current];
            if (s.trigger >= 0)
                passed = in.values[s.trigger];
            else
            {
                // Passes when the step from p to c crosses the exit time, counted within p's loop
                // first. From 0.893 to 0.907 with e = 0.9 passes with an overshoot of 0.007. As p
                // must lie strictly before e, a step that starts on the exit time doesn't pass
                // again.
                const float p = p0, c = L.currentTime, e = s.exitTime;
                const float ip = std::trunc(p), ic = std::trunc(c);
                if (p - ip < e && e <= c - ip)
                    passed = true, overshoot = (c - ip) - e;
                else if (ip != ic && p - ic < e && e <= c - ic)
                    passed = true, overshoot = (c - ic) - e;
            }
            if (passed)
            {
                // Only marked here. The trigger itself is cleared after both layers have run, so
                // the order of the layers doesn't decide who sees it.
                if (s.trigger >= 0)
                    in.resetMask[s.trigger] = 1;
                L.inTransition = true;
                L.next = s.destination;
                L.transitionIndex = 0;
                L.transitionSource = L.current;
                L.transitionTime = 0.0f;
                L.transitionDuration = s.transitionDuration;
                L.transitionOffset = s.transitionOffset;
                // A trigger starts the transition at the current time, an exit at the exact exit
                // time even if the step went past it.
                L.transitionStart = s.trigger >= 0 ? L.currentTime : s.exitTime;
                L.request = true;
                L.requestTime = s.transitionOffset;
                // The overshoot is a share of the current state's duration, so multiplying gives
                // seconds, which the next state can convert with its own duration. An infinite
                // duration would give infinity or NaN and is replaced by 0.
                L.requestFixed = std::isinf(L.currentDuration) ? 0.0f : overshoot * L.currentDuration;
                L.nextMask = kMessageEnterMoveIK;
            }
        }
        // Steady layers end here. The mixer was already set to the current side alone, and the
        // next side has not been touched.
        if (!L.inTransition)
            return;
        FairClip& leaving = L.sides[kCurrentSide];
        if (leaving.weight != 0.0f && leaving.eventFlags != kClipEventNoFlags)
            leaving.eventFlags |= kClipEventStopAtTransitionEnd;
        // Connected before the next side's Update, which skips the clip's time fields when no clip
        // is there.
        if (passed)
            L.sides[kNextSide].clip = sm[L.next].clip;
        float unit = L.currentDuration == 0.0f ? 1.0f : L.currentDuration;
        const float step = passed ? 0.0f : dt / unit;
        // In its first frame a transition advances only by the overshoot, since the rest of the
        // step came before it began: 0.007 / 0.2 = 0.035. After that it takes the full step each
        // frame. A transition of zero length is complete at once.
        L.transitionTime += L.transitionDuration == 0.0f ? 1.0f : (step + overshoot) / L.transitionDuration;
        Update(L, sm[L.next], kNextSide, dt);
        // Comes after Update, because on a side that was never used the clip has no weight until
        // then and would be skipped.
        if (passed)
            MaskWeighted(L.sides[kNextSide], kMessageEnterMoveIK);
        // The last step usually goes past 1, which would make the current side's weight negative.
        const float t = std::clamp(L.transitionTime, 0.0f, 1.0f);
        const bool current = L.sides[kCurrentSide].weight != 0.0f || L.sides[kCurrentSide].poseWeight != 0.0f;
        const bool next = L.sides[kNextSide].weight != 0.0f || L.sides[kNextSide].poseWeight != 0.0f;
        // If only one side has an input, it gets the whole mixer and the fade moves to the motion
        // set weight. Here Update gives both clips full weight, so the last branch is the one
        // taken: t = 0.25 gives 0.75 and 0.25.
        if (!current && next)
            L.autoWeight = t, L.mixer[0] = 0.0f, L.mixer[1] = 1.0f;
        else if (!next && current)
            L.autoWeight = 1.0f - t, L.mixer[0] = 1.0f, L.mixer[1] = 0.0f;
        else
            L.mixer[0] = 1.0f - t, L.mixer[1] = t;
        if (L.transitionTime >= 1.0f)
        {
            L.stateChanged = true;
            // The state being left is recorded before the lines below replace it with the next
            // one; in the other order its time and duration would be lost.
            L.exitState = L.current;
            L.exitTime = L.currentTime;
            L.exitDuration = L.currentDuration;
            L.exitModifier = L.currentModifier;
            L.currentMask = kMessageExitMoveIK;
            MaskWeighted(L.sides[kCurrentSide], kMessageExitMoveIK);
            L.inTransition = false;
            L.transitionTime = 0.0f;
            L.transitionIndex = L.transitionSource = -1;
            L.transitionOffset = 0.0f;
            L.current = L.next;
            L.currentTime = L.nextTime;
            L.currentDuration = L.nextDuration;
            L.currentModifier = L.nextModifier;
            // The layer's record has already moved on to the new state, but its clip still sits on
            // the next side until the swap in the next frame.
            L.clean = true;
        }
    }

    void Frame(FairInstance& in, float dt)
    {
        // Both layers work from this copy, so they see the same parameters whatever the first one
        // does.
        in.values[0] = in.parameters[0];
        in.values[1] = in.parameters[1];
        in.speedValue = in.speedParameter;
        Frame(in, 0, dt);
        Frame(in, 1, dt);
        for (int k = 0; k < 2; ++k)
            if (in.resetMask[k])
            {
                // Clears the lasting parameter, not the frame's copy, so a used trigger is off
                // from the next frame on.
                in.parameters[k] = false;
                in.resetMask[k] = 0;
            }
    }
};

// Every layer field, playable weight and clip field that the fair reference keeps, against ours.
bool FairMatches(const FairInstance& fair, const BenchInstance& in, const AnimationClip* clips)
{
    // Compares exactly, without a tolerance. The fair reference must therefore do its float
    // arithmetic in the same order as the evaluation; a rearranged formula can fail here although
    // its result is as good.
    for (int k = 0; k < 2; ++k)
        if (fair.parameters[k] != bool(in.parameters->m_BoolValues[k]))
            return false;
    for (uint32_t l = 0; l < 2; ++l)
    {
        const FairLayer& f = fair.layers[l];
        const StateMachineMemory& m = *in.memory->m_StateMachineMemory[l];
        const StateMachineOutput& o = *in.workspace->m_StateMachineOutput[l];
        const Playable* mixer = in.mixers[l];
        if (f.current != int(m.m_CurrentStateIndex) || f.inTransition != m.m_InTransition || f.clean != m.m_CleanAfterTransition ||
            f.request != m.m_ActiveGotoState || f.currentTime != m.m_CurrentStatePreviousTime ||
            f.currentDuration != m.m_CurrentStateDuration || f.currentModifier != m.m_CurrentStateSpeedModifier ||
            f.transitionTime != m.m_TransitionTime || f.transitionIndex != m.m_TransitionIndex ||
            f.transitionSource != m.m_TransitionSourceStateIndex || f.autoWeight != m.m_MotionSetAutoWeightArray[0] ||
            f.currentMask != o.m_CurrentStateMask || f.nextMask != o.m_NextStateMask || f.stateChanged != o.m_StateChanged ||
            f.defaultPose != o.m_DefaultPoseActive || f.mixer[0] != mixer->weights[0] || f.mixer[1] != mixer->weights[1])
            return false;
        // Checked during a transition only, since outside one the next and interrupted fields are
        // leftovers that need not agree.
        if (m.m_InTransition && (f.next != int(m.m_NextStateIndex) || f.nextTime != m.m_NextStatePreviousTime ||
                                 f.nextDuration != m.m_NextStateDuration || f.transitionStart != m.m_TransitionStartTime ||
                                 f.interruptedState != int(m.m_InterruptedStateIndex) ||
                                 f.interruptedTime != m.m_InterruptedStatePreviousTime))
            return false;
        // A released side keeps stale fields until its next transition (and the writes floor overwrites them).
        for (int side = 0; side < (m.m_InTransition ? 2 : 1); ++side)
        {
            const FairClip& c = f.sides[side];
            const Playable* stateMixer = mixer->inputs[side];
            const ClipPlayableFields& p = stateMixer->inputs[0]->fields;
            // The fair side names clips by index and ours by pointer; -1 corresponds to null.
            const AnimationClip* clip = c.clip >= 0 ? &clips[c.clip] : nullptr;
            if (c.weight != stateMixer->weights[0] || c.poseWeight != stateMixer->weights[1] || clip != stateMixer->inputs[0]->clip ||
                c.messageMask != p.messageMask || c.eventFlags != p.eventFlags || c.stateTime != p.stateTime ||
                c.stateDuration != p.stateDuration || c.previousSeconds != p.previousTimeSeconds || c.speed != p.speed ||
                c.stateSpeed != p.stateSpeed || c.nameID != p.stateNameID || c.timeHistory != p.timeParameterHistory[0])
                return false;
        }
    }
    return true;
}

void BM_KinetraStateMachine(benchmark::State& state)
{
    constexpr int kInstances = 500;
    StateMachineFixture fx;
    if (!ValidateControllerConstant(*fx.controller))
    {
        state.SkipWithError("the bench controller is invalid");
        return;
    }
    memory::KinetraAllocator heap(kMemAnimation);
    BenchAnimator animator;
    AlwaysAliveSender sender;
    AnimationClip clips[2];
    AnimationClip* clipPointers[2] = {&clips[0], &clips[1]};
    ControllerClipList clipList{clipPointers, 2};
    const float motionSetWeight = 1.0f;
    // Each instance's memory and workspace packed in one block, as the controller playable lays them out.
    size_t recordBytes = 0;
    {
        // Aligned as the instances' blocks are, so the padding before each record comes out the same.
        std::vector<unsigned char> scratch((1 << 16) + 64);
        // Moves the start up to the next multiple of 64. An address 24 past one gives (64 - 24) &
        // 63 = 40 more bytes; an aligned one gives 0, thanks to the outer mask. The 64 extra bytes
        // in the vector make room for this.
        unsigned char* const base = scratch.data() + ((64 - (reinterpret_cast<uintptr_t>(scratch.data()) & 63)) & 63);
        memory::InPlaceAllocator place(base, 1 << 16);
        // A trial run that only finds out the size. It must create the same records in the same
        // order as the loop below, or the measured size won't fit.
        if (CreateControllerMemory(*fx.controller, place) == nullptr || CreateControllerWorkspace(*fx.controller, place) == nullptr)
        {
            state.SkipWithError("the bench controller's records do not fit their scratch");
            return;
        }
        // Rounded up to a multiple of 64, so 1000 bytes become 1024.
        recordBytes = (size_t(place.BytesUsed()) + 63) & ~size_t(63);
    }
    std::vector<BenchInstance> instances(kInstances);
    for (BenchInstance& in : instances)
    {
        in.records = AllocateWithLabel(recordBytes, 64, kMemAnimation, kAllocateOptionNone, __FILE__, __LINE__);
        memory::InPlaceAllocator place(in.records, recordBytes);
        in.memory = CreateControllerMemory(*fx.controller, place);
        in.workspace = CreateControllerWorkspace(*fx.controller, place);
        in.parameters = CreateValueArray(fx.controller->m_Values.Get(), heap);
        if (in.memory == nullptr || in.workspace == nullptr)
        {
            state.SkipWithError("an instance's records do not fit their block");
            return;
        }
        for (int l = 0; l < 2; ++l)
        {
            in.mixers[l] = animator.MakeMixer();
            // Points into the instance itself, so the vector of instances must not be resized or
            // copied from here on.
            in.workspace->m_StateMachineOutput[l]->m_Mixers = &in.mixers[l];
        }
    }
    FairStateMachine fair;
    fair.Load(fx, clips);
    std::vector<FairInstance> fairInstances(kInstances);
    // Every instance's scripts pull a trigger now and then, staggered.
    auto oursFrame = [&](uint32_t frame) {
        for (int i = 0; i < kInstances; ++i)
        {
            BenchInstance& in = instances[i];
            // Each instance pulls a trigger every 40 frames, and the stagger spreads this to 12 or
            // 13 of the 500 per frame. The slot alternates with each block of 40: at frame 80
            // instances 0, 40, up to 480 set slot 0, at frame 120 they set slot 1.
            if ((frame + i) % 40 == 0)
                in.parameters->m_BoolValues[(frame / 40) % 2] = true;
            // The layers read this copy, so it must be made after the trigger is pulled and before
            // either layer runs.
            CopyValueArray(*in.parameters, *in.memory->m_Values);
            for (uint32_t l = 0; l < 2; ++l)
            {
                StateMachineInput input;
                input.m_DeltaTime = 1.0f / 60.0f;
                input.m_Clips = &clipList;
                input.m_Values = in.memory->m_Values.Get();
                input.m_MotionSetWeights = &motionSetWeight;
                input.m_GotoState = &in.requests[l];
                input.m_FirstEval = in.memory->m_FirstEval;
                input.m_Sender = &sender;
                input.m_LayerIndex = int32_t(l);
                input.m_Services = &animator;
                evaluation::EvaluateStateMachine<BenchAnimator>(
                    *fx.controller->m_StateMachineArray[l], input, *in.workspace->m_StateMachineOutput[l],
                    *in.memory->m_StateMachineMemory[l], *in.workspace->m_StateMachineWorkspace[l]);
            }
            // Runs after both layers, as in FairStateMachine::Frame, so each has seen the trigger
            // before it is cleared.
            ResetConsumedTriggers(*in.workspace, *in.parameters);
        }
    };
    auto fairFrame = [&](uint32_t frame) {
        for (int i = 0; i < kInstances; ++i)
        {
            FairInstance& in = fairInstances[i];
            // The same pulls on the same frames as in oursFrame. Changing one without the other
            // makes the final comparison fail.
            if ((frame + i) % 40 == 0)
                in.parameters[(frame / 40) % 2] = true;
            fair.Frame(in, 1.0f / 60.0f);
        }
    };
    // theirs is the copy and reset alone, writes the floor with the layer writes, and plain the
    // fair reference.
    double ours = 0, theirs = 0, writes = 0, plain = 0;
    uint32_t frame = 0;
    for (auto _ : state)
    {
        ++frame;
        auto t0 = std::chrono::steady_clock::now();
        oursFrame(frame);
        auto t1 = std::chrono::steady_clock::now();
        // Runs on our own instances, whose records the evaluation has just touched, so it measures
        // them while they are likely still in the cache.
        for (int i = 0; i < kInstances; ++i)
        {
            BenchInstance& in = instances[i];
            CopyValueArray(*in.parameters, *in.memory->m_Values);
            ResetConsumedTriggers(*in.workspace, *in.parameters);
        }
        benchmark::DoNotOptimize(instances.data());
        auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < kInstances; ++i)
        {
            BenchInstance& in = instances[i];
            CopyValueArray(*in.parameters, *in.memory->m_Values);
            for (uint32_t l = 0; l < 2; ++l)
                SteadyLayerWrites(in, l, 0.0f);
            ResetConsumedTriggers(*in.workspace, *in.parameters);
        }
        benchmark::DoNotOptimize(instances.data());
        auto t3 = std::chrono::steady_clock::now();
        fairFrame(frame);
        benchmark::DoNotOptimize(fairInstances.data());
        auto t4 = std::chrono::steady_clock::now();
        ours += Seconds(t0, t1);
        theirs += Seconds(t1, t2);
        writes += Seconds(t2, t3);
        plain += Seconds(t3, t4);
    }
    // The fair reference must leave every layer where ours is, or it is not doing the same work. The writes
    // floor overwrites our playables, so one more frame of each, untimed, gives ours its own last writes.
    ++frame;
    oursFrame(frame);
    // Given the same frame number as ours, so both sides have seen the same triggers over the
    // whole run.
    fairFrame(frame);
    for (int i = 0; i < kInstances; ++i)
        if (!FairMatches(fairInstances[i], instances[i], clips))
        {
            state.SkipWithError("the fair reference's layers differ from the evaluation's");
            break;
        }
    // Each ratio is guarded against a zero total, which would otherwise give infinity or NaN.
    state.counters["time_vs_reference"] = benchmark::Counter(plain > 0 ? ours / plain : 0);
    state.counters["time_vs_copy_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["ours_us_per_frame"] = benchmark::Counter(ours / double(state.iterations()) * 1e6);
    state.counters["reference_us_per_frame"] = benchmark::Counter(plain / double(state.iterations()) * 1e6);
    state.counters["writes_vs_copy_reference"] = benchmark::Counter(theirs > 0 ? writes / theirs : 0);
    state.counters["writes_vs_reference"] = benchmark::Counter(plain > 0 ? writes / plain : 0);
    for (BenchInstance& in : instances)
    {
        // Releases memory and workspace together as one block. The parameters came from the heap
        // and go back there, and the mixers are freed with the animator.
        FreeWithLabel(in.records, kMemAnimation);
        DestroyValueArray(in.parameters, heap);
    }
}
BENCHMARK(BM_KinetraStateMachine);
} // namespace
