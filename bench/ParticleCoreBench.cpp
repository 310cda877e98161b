// The particle update against a plain loop doing the same work, measured in the same run:
// - BM_ParticleCoreUpdate: one 1/60 s step of 10,000 live particles (ageing, moving, removing the expired
//   with swap-with-last, bounds from the positions), against an SSE loop over the same arrays doing the same
//   arithmetic and removal.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystemBounds.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "bench/BenchTiming.h"

namespace particle_bench
{
// Steps the same particles through the particle update and through a hand-written SSE loop, and
// reports our time divided by the loop's. Both steps remove particles, so fill rebuilds the two
// copies from identical values before each iteration, under paused library timing; the counters
// rest on separate clock stamps. After the two steps the survivor counts must match, or the run is
// marked as failed. The memory figure at the end comes from the storage's array capacities.
constexpr size_t kParticles = 10000;
constexpr float kStep = 1.0f / 60.0f;

// The arrays the reference touches, laid out as the storage lays them out.
struct PlainParticles
{
    // Parallel arrays: index i across all eleven is one particle, so a removal has to move each of
    // them. Age counts up to 100 at the end of life.
    std::vector<float> px, py, pz, vx, vy, vz, ax, ay, az, age, inv;
    size_t count = 0;
    float lo[3], hi[3];

    void Resize(size_t n)
    {
        // Four spare floats let the SSE loops load and store a full block past the last particle
        // when count is not a multiple of four.
        for (std::vector<float>* a : {&px, &py, &pz, &vx, &vy, &vz, &ax, &ay, &az, &age, &inv})
            a->resize(n + 4);
        count = n;
    }
    void Step(float dt)
    {
        // With dt = 1/60 and an inverse lifetime of 0.5, age grows by 0.833 per step. The limit is
        // just above 100, so a clamped age still passes the expiry test below.
        const __m128 step = _mm_set1_ps(dt * 100.0f), limit = _mm_set1_ps(100.00001f), t = _mm_set1_ps(dt);
        for (size_t i = 0; i < count; i += 4)
        {
            _mm_storeu_ps(&age[i], _mm_min_ps(_mm_add_ps(_mm_loadu_ps(&age[i]), _mm_mul_ps(step, _mm_loadu_ps(&inv[i]))), limit));
            _mm_storeu_ps(&px[i], _mm_add_ps(_mm_loadu_ps(&px[i]), _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&vx[i]), _mm_loadu_ps(&ax[i])), t)));
            _mm_storeu_ps(&py[i], _mm_add_ps(_mm_loadu_ps(&py[i]), _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&vy[i]), _mm_loadu_ps(&ay[i])), t)));
            _mm_storeu_ps(&pz[i], _mm_add_ps(_mm_loadu_ps(&pz[i]), _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(&vz[i]), _mm_loadu_ps(&az[i])), t)));
        }
        // The index stays put after a removal, because the particle moved in from the end has not
        // been tested: with 5 particles and number 1 expired, number 4 lands in slot 1 and is
        // tested next.
        for (size_t i = 0; i < count;)
        {
            if (age[i] > 100.0f)
            {
                const size_t last = --count;
                for (std::vector<float>* a : {&px, &py, &pz, &vx, &vy, &vz, &ax, &ay, &az, &age, &inv})
                    (*a)[i] = (*a)[last];
            }
            else
                ++i;
        }
        __m128 mnx = _mm_set1_ps(INFINITY), mny = mnx, mnz = mnx, mxx = _mm_set1_ps(-INFINITY), mxy = mxx, mxz = mxx;
        // Fills the last block with copies of the last position, so that leftovers of removed
        // particles cannot widen the bounds: 9917 particles pad slots 9917 to 9919. With no
        // survivors the loop does not run and the bounds stay inverted at infinity.
        for (size_t i = count; i < ((count + 3) & ~size_t(3)); ++i)
            px[i] = px[count - 1], py[i] = py[count - 1], pz[i] = pz[count - 1];
        for (size_t i = 0; i < count; i += 4)
        {
            const __m128 x = _mm_loadu_ps(&px[i]), y = _mm_loadu_ps(&py[i]), z = _mm_loadu_ps(&pz[i]);
            mnx = _mm_min_ps(mnx, x), mny = _mm_min_ps(mny, y), mnz = _mm_min_ps(mnz, z);
            mxx = _mm_max_ps(mxx, x), mxy = _mm_max_ps(mxy, y), mxz = _mm_max_ps(mxz, z);
        }
        float a[4];
        const __m128 mins[3] = {mnx, mny, mnz}, maxs[3] = {mxx, mxy, mxz};
        for (int k = 0; k < 3; ++k)
        {
            // Folds the four lanes into one value per axis.
            _mm_storeu_ps(a, mins[k]);
            lo[k] = std::min(std::min(a[0], a[1]), std::min(a[2], a[3]));
            _mm_storeu_ps(a, maxs[k]);
            hi[k] = std::max(std::max(a[0], a[1]), std::max(a[2], a[3]));
        }
    }
};

// Repeatable scatter from -scale / 2 up to just below scale / 2: i = 1 with scale 10 gives 10 *
// (0.761 - 0.5) = 2.61.
float Pattern(size_t i, float scale) { return scale * (static_cast<float>((i * 2654435761u) % 1000u) / 1000.0f - 0.5f); }
} // namespace particle_bench

static void BM_ParticleCoreUpdate(benchmark::State& state)
{
    using namespace particle_bench;
    SetParticleModuleHooks(nullptr);
    ParticleSystemMainSettings settings;
    ParticlePlaybackState playback;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ResetMinMaxCurve(modules.initial.startSizeX, kMinMaxCurveScalar, 1.0f);
    playback.supportsProcedural = 0;
    ParticleUpdateJobData job;
    job.settings = &settings;
    job.state = &playback;
    job.modules = &modules;
    job.particles = &particles;
    const ParticleRendererInfo renderer;

    // About one particle in 120 expires per step.
    auto fill = [&](PlainParticles& plain) {
        particles.Reserve(kParticles + 32);
        particles.Resize(kParticles);
        plain.Resize(kParticles);
        for (size_t i = 0; i < kParticles; ++i)
        {
            // Starting ages cover 0 to just under 100. A step adds 0.833, so the particles with i
            // % 997 from 989 to 996 expire.
            const float values[11] = {Pattern(i, 10), Pattern(i + 1, 10), Pattern(i + 2, 10), Pattern(i + 3, 4), Pattern(i + 4, 4), Pattern(i + 5, 4), 0, 0, 0,
                100.0f * static_cast<float>(i % 997) / 997.0f, 0.5f};
            ParticleFloatArray* ours[11] = {&particles.positionX, &particles.positionY, &particles.positionZ, &particles.velocityX, &particles.velocityY,
                &particles.velocityZ, &particles.animatedVelocityX, &particles.animatedVelocityY, &particles.animatedVelocityZ, &particles.ageNormalised,
                &particles.inverseStartLifetime};
            std::vector<float>* theirs[11] = {&plain.px, &plain.py, &plain.pz, &plain.vx, &plain.vy, &plain.vz, &plain.ax, &plain.ay, &plain.az, &plain.age, &plain.inv};
            // The three lists must keep the same order, as k pairs value, storage array and plain
            // array.
            for (int k = 0; k < 11; ++k)
            {
                (*ours[k])[i] = values[k];
                (*theirs[k])[i] = values[k];
            }
            particles.rotationZ[i] = 0.0f;
            particles.sizeX[i] = 1.0f;
            particles.color[i] = 0xFFFFFFFFu;
            particles.randomSeed[i] = static_cast<uint32_t>(i);
        }
    };

    double ours = 0.0, theirs = 0.0;
    PlainParticles plain;
    for (auto _ : state)
    {
        state.PauseTiming();
        fill(plain);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        AgeAndKillParticles(job, particles, 0, kStep, nullptr);
        ComputeParticleBounds(settings, playback, modules, particles, renderer);
        benchmark::DoNotOptimize(playback.boundsMax);
        auto t1 = std::chrono::steady_clock::now();
        plain.Step(kStep);
        benchmark::DoNotOptimize(plain.hi);
        auto t2 = std::chrono::steady_clock::now();
        ours += Seconds(t0, t1);
        theirs += Seconds(t1, t2);
        if (particles.GetParticleCount() != plain.count)
            state.SkipWithError("the update and the reference disagree on the survivors");
    }
    size_t bytes = 0;
    // Counts reserved slots, used or not, hence the division by capacity.
    particles.ForEachParticleArray([&bytes](auto& a) { bytes += a.capacity() * sizeof(a[0]); });
    state.counters["time_vs_reference"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
    state.counters["bytes_per_particle"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(particles.GetCapacity()));
}
BENCHMARK(BM_ParticleCoreUpdate);
