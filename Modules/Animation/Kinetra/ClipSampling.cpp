#include "Modules/Animation/Kinetra/ClipSampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
namespace
{
constexpr uint32_t kStreamedFrameHeaderWords = 2; // time, key count
constexpr uint32_t kStreamedKeyWords = 5;         // curve index, c1 .. c4
constexpr uint32_t kCacheLanes = 5;               // segment start, c1 .. c4

float WordAsFloat(uint32_t word)
{
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}

bool RejectClip(const char* reason, bool report)
{
    if (report)
        ErrorStringFormat("The animation clip is invalid and plays without data: %s.", reason);
    return false;
}

} // namespace

bool ValidateClip(const Clip& clip, bool report)
{
    const StreamedClip& s = clip.m_StreamedClip;
    if (s.dataSize != 0 && s.data.IsNull())
        return RejectClip("its key stream is missing", report);
    const uint32_t* words = s.data.Get();
    uint64_t at = 0;
    while (at < s.dataSize)
    {
        if (s.dataSize - at < kStreamedFrameHeaderWords)
            return RejectClip("a key frame runs past the end of the stream", report);
        const uint64_t keys = words[at + 1];
        if (keys > (s.dataSize - at - kStreamedFrameHeaderWords) / kStreamedKeyWords)
            return RejectClip("a key frame runs past the end of the stream", report);
        const uint32_t* key = words + at + kStreamedFrameHeaderWords;
        for (uint64_t k = 0; k < keys; ++k, key += kStreamedKeyWords)
            if (key[0] >= s.curveCount)
                return RejectClip("a streamed key names a curve the clip does not have", report);
        at += kStreamedFrameHeaderWords + keys * kStreamedKeyWords;
    }
    // Offsets into the stream are kept in bytes.
    if (uint64_t(s.dataSize) * 4u > std::numeric_limits<uint32_t>::max())
        return RejectClip("its key stream is too long", report);

    const DenseClip& d = clip.m_DenseClip;
    if (d.m_FrameCount < 0)
        return RejectClip("its dense frame count is negative", report);
    if (d.m_CurveCount != 0)
    {
        if (d.m_FrameCount == 0)
            return RejectClip("its dense curves have no frame", report);
        if (uint64_t(d.m_SampleArraySize) < uint64_t(uint32_t(d.m_FrameCount)) * d.m_CurveCount || d.m_SampleArray.IsNull())
            return RejectClip("its dense samples are fewer than frames times curves", report);
        if (!std::isfinite(d.m_SampleRate) || !std::isfinite(d.m_BeginTime))
            return RejectClip("its dense sample rate or begin time is not finite", report);
    }
    if (clip.m_ConstantClip.dataSize != 0 && clip.m_ConstantClip.data.IsNull())
        return RejectClip("its constant values are missing", report);
    if (uint64_t(s.curveCount) + d.m_CurveCount + clip.m_ConstantClip.dataSize > std::numeric_limits<int32_t>::max())
        return RejectClip("it has too many curves", report);
    return true;
}

bool ValidateClipMuscleConstant(const ClipMuscleConstant& muscle, bool report)
{
    const Clip* clip = muscle.m_Clip.Get();
    if (clip != nullptr && !ValidateClip(*clip, report))
        return false;
    const uint32_t curves = ClipCurveCount(muscle);
    for (int32_t index : muscle.m_IndexArray)
        if (index < -1 || (index >= 0 && uint32_t(index) >= curves))
            return RejectClip("its value index names a curve the clip does not have", report);
    return true;
}

uint32_t ClipCurveCount(const Clip& clip)
{
    return clip.m_StreamedClip.curveCount + clip.m_DenseClip.m_CurveCount + clip.m_ConstantClip.dataSize;
}

uint32_t ClipCurveCount(const ClipMuscleConstant& muscle)
{
    const Clip* clip = muscle.m_Clip.Get();
    return clip ? ClipCurveCount(*clip) : 0;
}

namespace
{
bool AnyIndex(const ClipMuscleConstant& muscle, int first, int end)
{
    // An entry other than -1 has a clear bit: one pass without early exit, eight entries a step in four
    // independent 64-bit lanes (the human range is scanned each time a clip playable binds).
    const int32_t* entries = muscle.m_IndexArray;
    uint64_t lanes[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    int i = first;
    for (; i + 8 <= end; i += 8)
        for (int lane = 0; lane < 4; ++lane)
        {
            uint64_t pair;
            std::memcpy(&pair, entries + i + 2 * lane, sizeof(pair));
            lanes[lane] &= pair;
        }
    uint64_t all = lanes[0] & lanes[1] & lanes[2] & lanes[3];
    for (; i < end; ++i)
        all &= static_cast<uint64_t>(static_cast<int64_t>(entries[i]));
    return all != ~0ull;
}
} // namespace

bool ClipHasMotionCurves(const ClipMuscleConstant& muscle) { return AnyIndex(muscle, 0, 7); }
bool ClipHasRootCurves(const ClipMuscleConstant& muscle) { return AnyIndex(muscle, 7, 14); }
bool ClipHasHumanCurves(const ClipMuscleConstant& muscle) { return AnyIndex(muscle, 14, int(kClipIndexArraySize)); }

bool InitStreamedClipMemory(const StreamedClip& streamed, ClipMemory& memory, memory::Allocator& allocator)
{
    memory.m_LastTime = -std::numeric_limits<float>::infinity();
    memory.m_StreamOffset = 0;
    memory.m_CacheCount = streamed.curveCount;
    memory.m_StreamedCache = nullptr;
    if (streamed.curveCount == 0)
        return true;
    // 16-aligned, so that every group of four entries starts on a vector.
    const size_t floats = size_t(streamed.curveCount) * kCacheLanes;
    memory.m_StreamedCache = static_cast<float*>(allocator.Allocate(floats * sizeof(float), 16));
    if (memory.m_StreamedCache == nullptr)
    {
        memory.m_CacheCount = 0;
        return false;
    }
    memset(memory.m_StreamedCache, 0, floats * sizeof(float));
    return true;
}

ClipMemory* CreateClipMemory(const Clip& clip, uint32_t totalCurveCount, memory::Allocator& allocator)
{
    ClipMemory* memory = allocator.Construct<ClipMemory>();
    if (memory == nullptr)
        return nullptr;
    const uint64_t sampled = uint64_t(clip.m_StreamedClip.curveCount) + clip.m_DenseClip.m_CurveCount;
    // Never more constants than the clip holds, whatever total the caller passes.
    memory->m_ConstantCount = totalCurveCount > sampled
                                  ? std::min<uint32_t>(uint32_t(totalCurveCount - sampled), clip.m_ConstantClip.dataSize)
                                  : 0;
    if (!InitStreamedClipMemory(clip.m_StreamedClip, *memory, allocator))
    {
        allocator.Deallocate(memory);
        return nullptr;
    }
    return memory;
}

ClipMemory* CloneClipMemory(const ClipMemory& source, memory::Allocator& allocator)
{
    ClipMemory* memory = allocator.Construct<ClipMemory>();
    if (memory == nullptr)
        return nullptr;
    memory->m_ConstantCount = source.m_ConstantCount;
    StreamedClip shape;
    shape.curveCount = source.m_CacheCount;
    if (!InitStreamedClipMemory(shape, *memory, allocator))
    {
        allocator.Deallocate(memory);
        return nullptr;
    }
    return memory;
}

void DestroyClipMemory(ClipMemory* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    allocator.Deallocate(memory->m_StreamedCache);
    allocator.Deallocate(memory);
}

ClipOutput* CreateClipOutput(const Clip& clip, memory::Allocator& allocator)
{
    ClipOutput* output = allocator.Construct<ClipOutput>();
    if (output == nullptr)
        return nullptr;
    const uint32_t count = ClipCurveCount(clip);
    if (count != 0)
    {
        output->m_Values = allocator.ConstructArray<float>(count);
        if (output->m_Values == nullptr)
        {
            allocator.Deallocate(output);
            return nullptr;
        }
    }
    return output;
}

void DestroyClipOutput(ClipOutput* output, memory::Allocator& allocator)
{
    if (output == nullptr)
        return;
    allocator.Deallocate(output->m_Values);
    allocator.Deallocate(output);
}

namespace
{
void SeekStreamedCache(const StreamedClip& streamed, ClipMemory& memory, float time)
{
    if (time == memory.m_LastTime)
        return;
    if (!(memory.m_LastTime <= time))
    {
        // Backwards or restarting: read the stream again from its first frame.
        memory.m_LastTime = -std::numeric_limits<float>::infinity();
        memory.m_StreamOffset = 0;
    }
    const uint32_t* words = streamed.data.Get();
    float* cache = memory.m_StreamedCache;
    uint32_t at = memory.m_StreamOffset / 4u;
    while (at + kStreamedFrameHeaderWords <= streamed.dataSize)
    {
        const float frameTime = WordAsFloat(words[at]);
        if (!(frameTime <= time))
            break;
        const uint32_t keys = words[at + 1];
        const uint32_t* key = words + at + kStreamedFrameHeaderWords;
        // A key is its curve index and then the four coefficients in the order a cache entry holds them: an
        // entry is its key with the index word replaced by the frame time.
#if defined(__SSE2__)
        const __m128 timeLanes = _mm_set1_ps(frameTime);
#endif
        for (uint32_t k = 0; k < keys;)
        {
            const uint32_t curve = key[0];
            float* entry = cache + size_t(curve) * kCacheLanes;
#if defined(__SSE2__)
            // Four keys of consecutive curves, as streams usually hold them, are four consecutive entries:
            // five vectors whose index words lie on the diagonal of the first four.
            if (k + 4 <= keys && key[5] == curve + 1 && key[10] == curve + 2 && key[15] == curve + 3)
            {
                // The stream is read once per key frame and seldom cached: fetch some keys ahead.
                _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(key) + 1280u), _MM_HINT_T0);
                const float* from = reinterpret_cast<const float*>(key);
                const auto withTime = [&](int v, __m128 laneMask) {
                    const __m128 row = _mm_loadu_ps(from + 4 * v);
                    _mm_storeu_ps(entry + 4 * v, _mm_or_ps(_mm_andnot_ps(laneMask, row), _mm_and_ps(laneMask, timeLanes)));
                };
                withTime(0, _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0)));
                withTime(1, _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, 0)));
                withTime(2, _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0)));
                withTime(3, _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)));
                _mm_storeu_ps(entry + 16, _mm_loadu_ps(from + 16));
                k += 4;
                key += 4 * kStreamedKeyWords;
                continue;
            }
#endif
            entry[0] = frameTime;
            memcpy(entry + 1, key + 1, 4 * sizeof(float));
            ++k;
            key += kStreamedKeyWords;
        }
        at += kStreamedFrameHeaderWords + keys * kStreamedKeyWords;
    }
    memory.m_StreamOffset = at * 4u;
    memory.m_LastTime = time;
}

#if defined(__x86_64__)
// Two 16-byte pieces of the cache, the one 20 floats further on in the upper half.
__attribute__((target("avx"))) inline __m256 GroupPair(const float* at) { return _mm256_loadu2_m128(at + 20, at); }

// Eight entries to a vector where the processor has eight lanes: the transposes of two groups of four run
// side by side in the two halves, so the shuffles (which bound this loop) cost half as much per entry. The
// same operations in the same order as the four-lane loop (no fused multiply-add), so the same bits.
__attribute__((target("avx"))) uint32_t EvaluateCacheEightLanes(const float* entry, uint32_t count, float time,
                                                                 float* destination)
{
    const __m256 t = _mm256_set1_ps(time);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8, entry += 8 * kCacheLanes)
    {
        // A cache is read once a frame and has mostly left the nearest caches since: fetch its lines (two and
        // a half a step) some steps ahead.
        _mm_prefetch(reinterpret_cast<const char*>(entry) + 1024, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(entry) + 1088, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(entry) + 1152, _MM_HINT_T0);
        // Row r of a half is entry r of its group of four: (start, c1, c2, c3).
        const __m256 r0 = GroupPair(entry), r1 = GroupPair(entry + 5), r2 = GroupPair(entry + 10), r3 = GroupPair(entry + 15);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 start = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 c1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 c2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 c3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
        // c4 of entry r lies in lane r of the group's aligned vector r + 1.
        const __m256 c4 = _mm256_blend_ps(_mm256_blend_ps(GroupPair(entry + 4), GroupPair(entry + 8), 0x22),
                                          _mm256_blend_ps(GroupPair(entry + 12), GroupPair(entry + 16), 0x88), 0xCC);
        const __m256 d = _mm256_sub_ps(t, start);
        __m256 v = _mm256_add_ps(_mm256_mul_ps(c1, d), c2);
        v = _mm256_add_ps(_mm256_mul_ps(v, d), c3);
        v = _mm256_add_ps(_mm256_mul_ps(v, d), c4);
        _mm256_storeu_ps(destination + i, v);
    }
    return i;
}

bool HasEightLanes()
{
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif
} // namespace

void SampleStreamedClip(const StreamedClip& streamed, ClipMemory& memory, float* destination, float time)
{
    if (memory.m_StreamedCache == nullptr)
        return;
    SeekStreamedCache(streamed, memory, time);
    const float* entry = memory.m_StreamedCache;
    // Four entries to a vector, the remainder one by one, in the same operation order (no fused
    // multiply-add either way, so both paths give the same bits).
    const uint32_t count = memory.m_CacheCount;
    uint32_t i = 0;
#if defined(__x86_64__)
    if (HasEightLanes())
    {
        i = EvaluateCacheEightLanes(entry, count, time, destination);
        entry += size_t(i) * kCacheLanes;
    }
#endif
#if defined(__SSE2__)
    const __m128 t = _mm_set1_ps(time);
    for (; i + 4 <= count; i += 4, entry += 4 * kCacheLanes)
    {
        // Each entry's first four floats make one row of a 4x4 transpose (start, c1, c2, c3); c4 is the
        // diagonal of the aligned vectors 1 to 4 of the group.
        __m128 start = _mm_loadu_ps(entry), c1 = _mm_loadu_ps(entry + 5), c2 = _mm_loadu_ps(entry + 10), c3 = _mm_loadu_ps(entry + 15);
        _MM_TRANSPOSE4_PS(start, c1, c2, c3);
        const __m128 low = _mm_shuffle_ps(_mm_load_ps(entry + 4), _mm_load_ps(entry + 8), _MM_SHUFFLE(1, 1, 0, 0));
        const __m128 high = _mm_shuffle_ps(_mm_load_ps(entry + 12), _mm_load_ps(entry + 16), _MM_SHUFFLE(3, 3, 2, 2));
        const __m128 c4 = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 d = _mm_sub_ps(t, start);
        __m128 v = _mm_add_ps(_mm_mul_ps(c1, d), c2);
        v = _mm_add_ps(_mm_mul_ps(v, d), c3);
        v = _mm_add_ps(_mm_mul_ps(v, d), c4);
        _mm_storeu_ps(destination + i, v);
    }
#endif
    for (; i < count; ++i, entry += kCacheLanes)
    {
        const float d = time - entry[0];
        destination[i] = ((entry[1] * d + entry[2]) * d + entry[3]) * d + entry[4];
    }
}

void SampleDenseClip(const DenseClip& dense, float* destination, float time)
{
    const int32_t frames = dense.m_FrameCount;
    if (frames <= 0 || dense.m_CurveCount == 0)
        return;
    float x = (time - dense.m_BeginTime) * dense.m_SampleRate;
    if (std::isnan(x))
        x = 0.0f;
    // Clamped before the integer conversion; anything beyond reads the first or the last frame anyway.
    x = std::clamp(x, -2.0f, float(frames) + 1.0f);
    const int32_t i = int32_t(x);
    const float f = x - float(i);
    const int32_t a = std::clamp(i, 0, frames - 1);
    const int32_t b = i + 1 <= 0 ? 0 : std::min(i + 1, frames - 1);
    const uint32_t curves = dense.m_CurveCount;
    const float* rowA = dense.m_SampleArray.Get() + size_t(a) * curves;
    const float* rowB = dense.m_SampleArray.Get() + size_t(b) * curves;
    // Four curves at a time, each group's samples read before its results are written, so the compiler
    // forms each group as one vector step; the same operations per curve as one at a time.
    uint32_t k = 0;
    for (; k + 4 <= curves; k += 4)
    {
        const float a0 = rowA[k], a1 = rowA[k + 1], a2 = rowA[k + 2], a3 = rowA[k + 3];
        const float b0 = rowB[k], b1 = rowB[k + 1], b2 = rowB[k + 2], b3 = rowB[k + 3];
        destination[k] = a0 + f * (b0 - a0);
        destination[k + 1] = a1 + f * (b1 - a1);
        destination[k + 2] = a2 + f * (b2 - a2);
        destination[k + 3] = a3 + f * (b3 - a3);
    }
    for (; k < curves; ++k)
        destination[k] = rowA[k] + f * (rowB[k] - rowA[k]);
}

void EvaluateClip(const Clip& clip, float time, ClipMemory& memory, ClipOutput& output)
{
    float* out = output.m_Values;
    if (clip.m_StreamedClip.curveCount != 0)
    {
        SampleStreamedClip(clip.m_StreamedClip, memory, out, time);
        out += clip.m_StreamedClip.curveCount;
    }
    if (clip.m_DenseClip.m_CurveCount != 0)
    {
        SampleDenseClip(clip.m_DenseClip, out, time);
        out += clip.m_DenseClip.m_CurveCount;
    }
    if (memory.m_ConstantCount != 0)
        memcpy(out, clip.m_ConstantClip.data.Get(), sizeof(float) * memory.m_ConstantCount);
}
} // namespace kinetra
