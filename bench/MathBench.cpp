// Curve evaluation on a cache hit against the bare cubic it stands for, and the 4x4 product against a
// plain triple loop. Each benchmark reports "ratio": engine time / reference time, measured in one run.
#include <chrono>

#include <benchmark/benchmark.h>

#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Runs both callables back to back in each iteration, so changes in machine speed affect both
// alike. The middle clock reading ends one span and starts the next.
template<class Engine, class Reference>
void RunRatio(benchmark::State& state, Engine engine, Reference reference)
{
    double engineSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        engine();
        auto t1 = Clock::now();
        reference();
        auto t2 = Clock::now();
        engineSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the engine's part is reported as the iteration time, which is why the benchmarks
        // here are registered with UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // Engine over reference, so below 1 means the engine is faster.
    state.counters["ratio"] = referenceSeconds > 0.0 ? engineSeconds / referenceSeconds : 0.0;
}

const int kSamples = 4096;

void BM_CurveEvaluateCacheHit(benchmark::State& state)
{
    AnimationCurve curve;
    CurveAddKey(curve, Keyframe{ 0.0f, 0.0f, 0.0f, 1.0f });
    CurveAddKey(curve, Keyframe{ 10.0f, 5.0f, -1.0f, 0.0f });
    // Evaluating once fills the curve's cache, and the copy taken next gives the reference the
    // same coefficients. Swapping the two steps would copy an unfilled cache.
    CurveEvaluate(curve, nullptr, 0.0f);
    const AnimationCurveCacheFloat cache = curve.m_Cache;

    RunRatio(
        state,
        [&] {
            for (int i = 0; i < kSamples; ++i)
            {
                // Sample times run from 0 to just under 9.9, short of the second key at 10, so
                // they stay within one segment.
                float v = CurveEvaluate(curve, nullptr, i * (9.9f / kSamples));
                benchmark::DoNotOptimize(v);
            }
        },
        [&] {
            // One value at a time, as callers use it (per particle, per property).
            for (int i = 0; i < kSamples; ++i)
            {
                float dt = i * (9.9f / kSamples) - cache.time;
                // Horner form of the cubic, highest power first. Coefficients 1, 2, 3, 4 at dt = 2
                // give ((1 * 2 + 2) * 2 + 3) * 2 + 4 = 26.
                float v = ((cache.coeff[0] * dt + cache.coeff[1]) * dt + cache.coeff[2]) * dt + cache.coeff[3];
                benchmark::DoNotOptimize(v);
            }
        });
}
BENCHMARK(BM_CurveEvaluateCacheHit)->UseManualTime();

void BM_Matrix4x4Multiply(benchmark::State& state)
{
    Matrix4x4f a, b;
    Matrix4x4SetPerspective(a, 60.0f, 1.5f, 0.3f, 100.0f);
    // Multiplying by a translation repeatedly grows the values only linearly: 4096 steps add up to
    // a shift of (4096, 8192, 12288), far from overflow.
    Matrix4x4SetTranslate(b, Vector3f(1, 2, 3));
    RunRatio(
        state,
        [&] {
            Matrix4x4f m = a;
            for (int i = 0; i < kSamples; ++i)
            {
                // Each product feeds the next, so the multiplications can't overlap or be skipped.
                Matrix4x4MultiplyInPlace(m, b);
                benchmark::DoNotOptimize(m);
            }
        },
        [&] {
            Matrix4x4f m = a;
            for (int i = 0; i < kSamples; ++i)
            {
                // A separate result is needed because later entries still read the old rows of m.
                // The copy back is part of the reference time.
                Matrix4x4f r;
                for (int c = 0; c < 4; ++c)
                    for (int row = 0; row < 4; ++row)
                    {
                        float v = 0.0f;
                        for (int k = 0; k < 4; ++k)
                            v += m.Get(row, k) * b.Get(k, c);
                        r.Get(row, c) = v;
                    }
                m = r;
                benchmark::DoNotOptimize(m);
            }
        });
}
BENCHMARK(BM_Matrix4x4Multiply)->UseManualTime();
} // namespace
