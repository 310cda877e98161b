// The particle modules over 10,000 particles. Over lifetime: velocity (three axes), size, rotation and colour
// over lifetime from three-key curves and a three-key gradient, against a plain loop evaluating the same
// curves and gradient per particle. Limit velocity: a three-key speed limit with dampening and a three-key
// drag by size and speed, against a plain loop evaluating both curves per particle. Shape: placement on a
// cone, against a plain loop drawing xorshift numbers and placing with sinf, cosf and sqrtf. Texture sheet:
// the frame positions from a three-key frame curve over three cycles, against a plain loop evaluating the
// curve per particle and taking the fraction. Rotation from birth: the closed-form angle of new particles
// under a five-key curve, against a plain loop evaluating that curve per particle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <vector>

#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemGeometry.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "bench/BenchTiming.h"

namespace
{
// The storage size, the stage calls and the reference loops all use this count, apart from the
// shape stage, which asks the storage. Buffers that need spare slots add them on top.
constexpr size_t kModuleBenchParticles = 10000;

// Settings, state, modules and storage of one system, as an update job sees them.
struct ModuleBenchSystem
{
    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet* modules = nullptr;
    ParticleStorage* storage = nullptr;
    ParticleUpdateJobData job;

    // Builds a system with modules installed but switched off and a full set of particles, so a
    // benchmark only has to enable and fill in the modules it measures.
    ModuleBenchSystem()
    {
        // The comma expression runs the installer and yields true. As a function-local static it
        // runs once per process, on the first construction, however many benchmarks build a system
        // afterwards.
        static const bool installed = (InstallParticleModules(), true);
        (void)installed;
        // Both heap objects are placement-constructed in memory taken under kMemParticles, so a
        // plain delete does not fit them. The destructor hands the pair to the matching release
        // function.
        storage = new (AllocateWithLabel(sizeof(ParticleStorage), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleStorage();
        storage->blockLabel = kMemParticles;
        modules = new (AllocateWithLabel(sizeof(ParticleSystemModuleSet), 16, kMemParticles, 0, __FILE__, __LINE__)) ParticleSystemModuleSet();
        modules->Reset();
        // Everything starts disabled, so a timed stage runs with just the modules the benchmark
        // turns on.
        modules->ForEachInListOrder([](auto& module, auto) { module.enabled = false; });
        storage->Reserve(kModuleBenchParticles + 32);
        storage->EnsureCurrentSize();
        // The fill loop below writes currentSizeX and angularVelocityZ, so these optional streams
        // have to be in place before it runs.
        storage->EnsureAngularVelocity();
        storage->Resize(kModuleBenchParticles);
        for (size_t i = 0; i < kModuleBenchParticles; ++i)
        {
            storage->positionX[i] = storage->positionY[i] = storage->positionZ[i] = 0.0f;
            storage->velocityX[i] = storage->velocityY[i] = 0.0f;
            // A speed of 5 along z lies above all three keys (4, 2, 3) of the speed limit used
            // later, so the limiting branch has work to do. The shape reference gives its
            // velocities the same length.
            storage->velocityZ[i] = 5.0f;
            storage->animatedVelocityX[i] = storage->animatedVelocityY[i] = storage->animatedVelocityZ[i] = 0.0f;
            storage->rotationZ[i] = 0.0f;
            storage->angularVelocityZ[i] = 0.0f;
            storage->sizeX[i] = 1.0f;
            storage->currentSizeX[i] = 1.0f;
            storage->color[i] = 0xFFFFFFFFu;
            // The multiplier is odd, so multiplying modulo 2^32 maps different indices to
            // different seeds.
            storage->randomSeed[i] = static_cast<uint32_t>(i) * 2654435761u;
            // Age is stored as a percentage, which is why the reference loops multiply it by 0.01.
            // The values cycle through 0 to 99: particle 250 gets 50, so its curves are read at
            // 0.5, on the middle key. An age of 100 does not occur.
            storage->ageNormalised[i] = static_cast<float>(i % 100);
            storage->inverseStartLifetime[i] = 0.5f;
        }
        // The job points at this object's own settings and state, so the object must stay where it
        // was built for as long as the job is in use. The benchmarks keep it as a local.
        job.settings = &settings;
        job.state = &state;
        job.modules = modules;
        job.particles = storage;
    }
    ~ModuleBenchSystem() { ReleaseParticleStorageAndModules(storage, modules); }
};

// Turns the curve into a keyed one with scalar 1, then replaces its keys with a, b and c at times
// 0, 0.5 and 1. The benchmarks' copies for the reference are taken after this call, so they hold
// the finished keys.
void ThreeKeys(MinMaxCurve& curve, float a, float b, float c)
{
    ResetMinMaxCurve(curve, kMinMaxCurveCurve, 1.0f);
    AnimationCurve& keys = MinMaxCurveGetMaxCurve(curve).curve;
    keys.m_Curve.clear();
    keys.m_Curve.push_back(Keyframe{0.0f, a, 0.0f, 0.0f});
    keys.m_Curve.push_back(Keyframe{0.5f, b, 0.0f, 0.0f});
    keys.m_Curve.push_back(Keyframe{1.0f, c, 0.0f, 0.0f});
    // The keys were edited directly in the container, so the caches are reset first and Rebuild
    // comes last, when the final keys are in place.
    keys.ResetCaches();
    curve.Rebuild();
}

void ThreeKeyGradient(MinMaxGradient& gradient)
{
    MinMaxGradientReset(gradient, kMinMaxGradientGradient);
    Gradient& g = MinMaxGradientGetMaxGradient(gradient);
    g.m_Keys[0] = ColorRGBA(1.0f, 0.2f, 0.1f, 1.0f);
    g.m_Keys[1] = ColorRGBA(0.2f, 1.0f, 0.3f, 0.6f);
    g.m_Keys[2] = ColorRGBA(0.1f, 0.3f, 1.0f, 0.0f);
    // Key times are 16-bit fractions: 0 is the start, 65535 the end, and 32768 just about the
    // middle. Colour and alpha have separate time tracks, which share the same positions here.
    g.m_ColorTimes[0] = g.m_AlphaTimes[0] = 0;
    g.m_ColorTimes[1] = g.m_AlphaTimes[1] = 32768;
    g.m_ColorTimes[2] = g.m_AlphaTimes[2] = 65535;
    // The counts must match the slots filled above, three in each track.
    g.m_NumColorKeys = g.m_NumAlphaKeys = 3;
}

// Packs a colour into 32 bits with red in the lowest byte and alpha in the highest. Clamping keeps
// a channel from spilling into its neighbour, and adding 0.5 rounds to nearest. The first gradient
// key (1, 0.2, 0.1, 1) gives the bytes 255, 51, 26, 255, which is 0xFF1A33FF.
uint32_t ModuleBenchColorBytes(const ColorRGBA& c)
{
    auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

// Times three stage calls and the colour pass against one loop that does all the work particle by
// particle. Both sides run in the same iteration, with t1 ending one span and starting the other.
void BM_ParticleModulesOverLifetime(benchmark::State& state)
{
    ModuleBenchSystem system;
    ParticleSystemModuleSet& m = *system.modules;
    ParticleStorage& p = *system.storage;
    m.velocity.enabled = m.size.enabled = m.rotation.enabled = m.color.enabled = true;
    ThreeKeys(m.velocity.x, 0.0f, 2.0f, -1.0f);
    ThreeKeys(m.velocity.y, 1.0f, 3.0f, 0.5f);
    ThreeKeys(m.velocity.z, -2.0f, 0.0f, 2.0f);
    ThreeKeys(m.size.x, 0.2f, 1.0f, 0.0f);
    ThreeKeys(m.rotation.z, 0.0f, 3.0f, 1.0f);
    ThreeKeyGradient(m.color.gradient);

    // The reference's own copies, so that neither side warms the other's caches.
    MinMaxCurve vx = m.velocity.x, vy = m.velocity.y, vz = m.velocity.z, size = m.size.x, spin = m.rotation.z;
    const Gradient gradient = MinMaxGradientGetMaxGradient(m.color.gradient);
    const size_t n = kModuleBenchParticles;
    std::vector<uint32_t> colors(n + 4), theirColors(n);
    std::vector<float> theirVelocity(3 * n), theirSize(n), theirRotation(n);
    GeometryScratch scratch;
    scratch.colors = colors.data();
    scratch.count = static_cast<uint32_t>(n);
    // Rounds the count up to a multiple of four: 10000 stays 10000, while 10001 would become
    // 10004. The rounding adds at most three slots, which the n + 4 colour buffer covers.
    scratch.slots = static_cast<uint32_t>((n + 3) & ~size_t(3));
    const float dt = 1.0f / 60.0f;

    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state)
    {
        // Refills the scratch colours from the particles so that each iteration starts from the
        // same white input. The copy sits before t0 and is not timed.
        std::copy(p.color.begin(), p.color.end(), colors.begin());
        auto t0 = std::chrono::steady_clock::now();
        ParticleModuleOps::Stage(kParticleStageVelocity, system.job, p, 0, n, nullptr, dt);
        ParticleModuleOps::Stage(kParticleStageRotation, system.job, p, 0, n, nullptr, dt);
        ParticleModuleOps::SizeStage(kParticleSizeStageSize, system.job, p, 0, n, false);
        ComputeParticleRenderColors(&m, p, scratch);
        // Makes the results count as used, so the compiler cannot drop the work that produced
        // them. It sits inside the timed span, before the clock is read.
        benchmark::DoNotOptimize(colors.data());
        benchmark::DoNotOptimize(p.currentSizeX.data());
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
        {
            const float t = p.ageNormalised[i] * 0.01f;
            // Velocity is interleaved as x, y, z, so particle i owns entries 3i to 3i + 2.
            theirVelocity[3 * i] = CurveEvaluate(MinMaxCurveGetMaxCurve(vx).curve, nullptr, t);
            theirVelocity[3 * i + 1] = CurveEvaluate(MinMaxCurveGetMaxCurve(vy).curve, nullptr, t);
            theirVelocity[3 * i + 2] = CurveEvaluate(MinMaxCurveGetMaxCurve(vz).curve, nullptr, t);
            // The curve is a rate, so it is scaled by the step and added up. This angle keeps
            // growing over the iterations, whereas the size below is recomputed from the base size
            // and does not compound.
            theirRotation[i] += CurveEvaluate(MinMaxCurveGetMaxCurve(spin).curve, nullptr, t) * dt;
            theirSize[i] = p.sizeX[i] * CurveEvaluate(MinMaxCurveGetMaxCurve(size).curve, nullptr, t);
            theirColors[i] = ModuleBenchColorBytes(GradientEvaluate(gradient, t));
        }
        benchmark::DoNotOptimize(theirVelocity.data());
        benchmark::DoNotOptimize(theirColors.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
    }
    // A ratio below 1 means the modules took less time than the plain loop. The test avoids
    // dividing by a zero reference time.
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    // Mean microseconds per iteration for the whole set of particles, not per particle: 0.002 s
    // over 100 iterations reports 20.
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_ParticleModulesOverLifetime);

// Rotation of new particles advanced from birth: the angle swept is the closed-form integral of a five-key
// curve (more keys than the two-piece form holds), against a plain loop evaluating the keyed curve once per
// particle.
void BM_ParticleModulesRotationFromBirth(benchmark::State& state)
{
    ModuleBenchSystem system;
    ParticleSystemModuleSet& m = *system.modules;
    ParticleStorage& p = *system.storage;
    m.rotation.enabled = true;
    ResetMinMaxCurve(m.rotation.z, kMinMaxCurveCurve, 1.0f);
    AnimationCurve& keys = MinMaxCurveGetMaxCurve(m.rotation.z).curve;
    keys.m_Curve.clear();
    const float values[5] = {0.0f, 2.0f, -1.0f, 3.0f, 1.0f};
    // The keys fall at 0, 0.25, 0.5, 0.75 and 1, spacing that floats hold exactly.
    for (int k = 0; k < 5; ++k)
        keys.m_Curve.push_back(Keyframe{0.25f * static_cast<float>(k), values[k], 0.0f, 0.0f});
    keys.ResetCaches();
    m.rotation.z.Rebuild();
    // A separate copy for the reference, taken after Rebuild. theirCurve refers into it, so spin
    // has to outlive the loop.
    MinMaxCurve spin = m.rotation.z;
    AnimationCurve& theirCurve = MinMaxCurveGetMaxCurve(spin).curve;
    const size_t n = kModuleBenchParticles;
    std::vector<float> theirRotation(n);

    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        // The step argument is zero here, unlike in the per-frame stages. The reference adds the
        // curve value itself rather than its integral, so compare the times of the two sides, not
        // their angles.
        ParticleModuleOps::Stage(kParticleStageRotationClosedForm, system.job, p, 0, n, nullptr, 0.0f);
        benchmark::DoNotOptimize(p.rotationZ.data());
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
            theirRotation[i] += CurveEvaluate(theirCurve, nullptr, p.ageNormalised[i] * 0.01f);
        benchmark::DoNotOptimize(theirRotation.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_ParticleModulesRotationFromBirth);

// Slows particles by a speed limit and then by drag. The reference spells out both formulas in
// that order, so it shows the arithmetic being timed.
void BM_ParticleModulesLimitVelocity(benchmark::State& state)
{
    ModuleBenchSystem system;
    ParticleSystemModuleSet& m = *system.modules;
    ParticleStorage& p = *system.storage;
    m.clampVelocity.enabled = true;
    m.clampVelocity.dampen = 0.5f;
    ThreeKeys(m.clampVelocity.magnitude, 4.0f, 2.0f, 3.0f);
    ThreeKeys(m.clampVelocity.drag, 0.1f, 0.4f, 0.2f);
    MinMaxCurve limit = m.clampVelocity.magnitude, drag = m.clampVelocity.drag;
    const size_t n = kModuleBenchParticles;
    // The stage changes velocityZ in place, so the starting values are kept here and restored
    // before each timed run. Otherwise later iterations would start from particles already slowed
    // down.
    const std::vector<float> startZ(p.velocityZ.begin(), p.velocityZ.begin() + n);
    std::vector<float> theirs(3 * n);
    const float dt = 1.0f / 60.0f;
    // Share of the excess speed removed in one step. With dt = 1/60 the exponent is 0.5, so f = 1
    // - 0.7071 = 0.2929, and two such steps remove exactly half. The literal 0.5 goes with the
    // dampen value set above and must change with it.
    const float f = 1.0f - std::pow(0.5f, 30.0f * dt);

    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state)
    {
        std::copy(startZ.begin(), startZ.end(), p.velocityZ.begin());
        auto t0 = std::chrono::steady_clock::now();
        ParticleModuleOps::Stage(kParticleStageClampVelocity, system.job, p, 0, n, nullptr, dt);
        benchmark::DoNotOptimize(p.velocityZ.data());
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
        {
            const float t = p.ageNormalised[i] * 0.01f;
            float v[3] = {p.velocityX[i], p.velocityY[i], startZ[i]};
            const float L = CurveEvaluate(MinMaxCurveGetMaxCurve(limit).curve, nullptr, t);
            float speed = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Speed above the limit moves towards it by f, and lower speed is kept. At age 0 the
            // limit is 4, so 5 becomes 5 - 0.2929 = 4.7071, a scale of 0.9414. Near-zero speed
            // takes scale 0 to avoid dividing by zero.
            float scale = speed > 1e-15f ? (speed > L ? speed + f * (L - speed) : speed) / speed : 0.0f;
            for (float& c : v)
                c *= scale;
            const float d = CurveEvaluate(MinMaxCurveGetMaxCurve(drag).curve, nullptr, t);
            // Half the size serves as the radius of the disc that drag acts on: size 1 gives 0.5
            // and an area of about 0.785.
            const float size = p.currentSizeX[i] * 0.5f;
            // The limit has just changed v, so the speed must be measured again before drag uses
            // it.
            speed = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // The loss grows with the square of the speed and with the area. At age 0, drag 0.1
            // and speed 4.7071 lose about 0.029 in the step. The max stops a large loss from
            // turning the particle round.
            scale = speed > 1e-15f ? std::max(0.0f, speed - dt * speed * speed * d * size * size * 3.1415927f) / speed : 0.0f;
            for (int a = 0; a < 3; ++a)
                theirs[3 * i + a] = v[a] * scale;
        }
        benchmark::DoNotOptimize(theirs.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_ParticleModulesLimitVelocity);

// The storage is const and the frames go to a separate buffer, so nothing needs restoring between
// iterations.
void BM_ParticleModulesSheetFrames(benchmark::State& state)
{
    ModuleBenchSystem system;
    ParticleSystemModuleSet& m = *system.modules;
    const ParticleStorage& p = *system.storage;
    m.uv.enabled = true;
    m.uv.tilesX = m.uv.tilesY = 4;
    // The reference loop repeats this number as a literal 3.0f, so the two must change together.
    m.uv.cycles = 3.0f;
    ThreeKeys(m.uv.frameOverTime, 0.0f, 0.6f, 0.9999f);
    MinMaxCurve frame = m.uv.frameOverTime;
    const size_t n = kModuleBenchParticles;
    std::vector<float> ours(n + 4), theirs(n);

    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        ParticleModuleOps::sheetFrames(m, p, ours.data(), static_cast<uint32_t>(n));
        benchmark::DoNotOptimize(ours.data());
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
        {
            const float v = 3.0f * CurveEvaluate(MinMaxCurveGetMaxCurve(frame).curve, nullptr, p.ageNormalised[i] * 0.01f);
            // Keeps only the position within the current cycle. At age 50 the curve gives 0.6,
            // three cycles make 1.8, and the stored frame position is 0.8.
            theirs[i] = v - std::floor(v);
        }
        benchmark::DoNotOptimize(theirs.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_ParticleModulesSheetFrames);

// Advances a four-word generator and returns its newest word. The state must not be all zero,
// since it would then yield zero forever.
uint32_t ModuleBenchXorshift(uint32_t s[4])
{
    const uint32_t t = s[0] ^ (s[0] << 11);
    // t has already captured the oldest word, so the others can move down one place. s[3] keeps
    // its old value until the next line mixes it with t.
    s[0] = s[1], s[1] = s[2], s[2] = s[3];
    s[3] = s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8);
    return s[3];
}

// Times placing every particle on the cone, positions and velocities together, against a scalar
// loop that builds the same kind of result.
void BM_ParticleModulesShape(benchmark::State& state)
{
    ModuleBenchSystem system;
    ParticleSystemModuleSet& m = *system.modules;
    ParticleStorage& p = *system.storage;
    m.shape.enabled = true;
    m.shape.type = kShapeCone;
    m.shape.angle = 25.0f;
    m.shape.radius.value = 1.0f;
    // A fixed seed makes the module's random sequence start the same way in every run.
    m.shape.random.Seed(11);
    const size_t n = kModuleBenchParticles;
    std::vector<float> theirs(6 * n);
    // The state is set up outside the timing loop, so successive iterations draw new numbers
    // instead of repeating the first set.
    uint32_t words[4] = {123456789u, 362436069u, 521288629u, 88675123u};
    // Converts the 25 degrees given to the module into radians; the tangent is about 0.4663. The
    // two angles have to be kept equal.
    const float tanAngle = std::tan(25.0f * 3.14159265f / 180.0f);

    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        ParticleModuleOps::shapePlace(system.job, p, 0, p.GetParticleCount(), Matrix4x4f::identity, 1,
            system.job.state->emissionState.spacing, system.job.state->emissionState.carry);
        benchmark::DoNotOptimize(p.positionX.data());
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n; ++i)
        {
            // Dropping 9 bits leaves 23, and dividing by 2^23 gives a value from 0 up to but not
            // including 1, which a float holds exactly.
            const float u = static_cast<float>(ModuleBenchXorshift(words) >> 9) * (1.0f / 8388608.0f);
            const float v = static_cast<float>(ModuleBenchXorshift(words) >> 9) * (1.0f / 8388608.0f);
            // The square root spreads points evenly over the unit disc. v = 0.25 gives r = 0.5, so
            // a quarter of the points fall in the inner half-radius, which is a quarter of the
            // area. Using v directly would crowd the centre.
            const float theta = 6.2831853f * u, r = sqrtf(v);
            const float a = r * cosf(theta), b = r * sinf(theta);
            float* out = &theirs[6 * i];
            out[0] = a, out[1] = b, out[2] = 0.0f;
            const float dx = a * tanAngle, dy = b * tanAngle;
            // The direction is (dx, dy, 1), scaled to length 5. The 1 under the root is the
            // squared z part, so the divisor is never zero, and z itself equals the scale. At the
            // rim, r = 1, the root is about 1.103 and z about 4.53.
            const float inverse = 5.0f / sqrtf(dx * dx + dy * dy + 1.0f);
            out[3] = dx * inverse, out[4] = dy * inverse, out[5] = inverse;
        }
        benchmark::DoNotOptimize(theirs.data());
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t0, t1);
        theirsSeconds += Seconds(t1, t2);
    }
    state.counters["time_vs_reference"] = benchmark::Counter(theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0);
    state.counters["ours_us"] = benchmark::Counter(oursSeconds / static_cast<double>(state.iterations()) * 1e6);
}
BENCHMARK(BM_ParticleModulesShape);
} // namespace
