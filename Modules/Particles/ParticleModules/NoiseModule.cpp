/*
 * Adds a curl field, built from three gradient noise fields, to the particles' animated velocity
 * and, where wanted, to rotation and size. NoiseModuleUpdate scrolls the field, picks the job
 * variant that fits the settings and has ScheduleNoiseJobs split the range and wait for the
 * slices. A job works on groups of four particles and leaves its last sample in the noiseValue
 * arrays. NoiseModuleApplySize reads those arrays, so the size pass has to come after the noise
 * step. InstallNoiseModule hooks these functions, the reset, the clamps and the stored form into
 * the shared tables.
 */
#include "Modules/Particles/ParticleModules/NoiseModule.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleNoise.h"
#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace noise_module_detail
{
// Salts added to a particle's seed, one per use. Distinct salts give strength, position, rotation
// and size separate draws, and each draw repeats from step to step because the seed and salt stay
// the same. Changing a salt changes how existing effects look.
enum : uint32_t
{
    kNoiseRandomStrength = 0x3EDCBA94u,
    kNoiseRandomPosition = 0xB77CE39Au,
    kNoiseRandomRotation = 0xA92BEDCBu,
    kNoiseRandomSize = 0x38683AAFu,
};

constexpr float kCurveLimit = 100000.0f;

// Limits the scalar first, then rebuilds, so that whatever the rebuild derives sees the limited
// value: 250000 becomes 100000 and -250000 becomes -100000.
void ClampScalarAndRebuild(MinMaxCurve& curve)
{
    curve.scalar = curve.scalar < -kCurveLimit ? -kCurveLimit : std::min(curve.scalar, kCurveLimit);
    curve.Rebuild();
}

// The line from -1 to 1. Its keys are written once and its polynomial built once: reset as a curve, it
// would be built for the default ramp first.
void ResetRemapCurve(MinMaxCurve& curve)
{
    ResetMinMaxCurve(curve, kMinMaxCurveScalar, 1.0f);
    curve.mode = kMinMaxCurveCurve;
    AnimationCurve& keys = MinMaxCurveGetMaxCurve(curve).curve;
    keys.m_Curve.clear();
    keys.m_Curve.reserve(2);
    // The inner slopes are both 2, the rise from -1 to 1 over a time of 1, which makes the segment
    // a straight line: time 0.5 gives 0 and time 0.75 gives 0.5.
    keys.m_Curve.push_back(Keyframe{0.0f, -1.0f, 0.0f, 2.0f});
    keys.m_Curve.push_back(Keyframe{1.0f, 1.0f, 2.0f, 0.0f});
    // The keys were edited directly, so the caches are reset before the rebuild reads the curve.
    keys.ResetCaches();
    curve.Rebuild();
}

// One slice [from, to) of the range. The noise settings, offsets and lane times are the same in
// each slice of an update, so neighbouring slices sample one continuous field. laneDt[k] belongs
// to the k-th particle of each group of four, counted from the slice's own `from`.
struct NoiseJob
{
    const NoiseModule* noise;
    ParticleStorage* particles;
    size_t from, to;
    float offsets[3];
    float laneDt[4];
};

// The derivative pairs of the three fields at the lanes' sample points.
template<NoiseDimensions Dimensions, bool Octaves>
inline void SampleFields(const NoiseModule& n, float f, const NoisePoints4 points[3], NoiseDerivatives4 pairs[3])
{
    for (int field = 0; field < 3; ++field)
    {
        if constexpr (Octaves)
            SampleNoiseOctavesOf<Dimensions>(points[field], f, n.octaves, n.octaveScale, n.octaveMultiplier, pairs[field]);
        else
            GradientNoiseDerivativesOf<Dimensions>(points[field], f, pairs[field]);
    }
}

// One variant per dimension count, octave sum or single octave, and per-axis curves or shared ones, so that
// none of these choices is made per particle.
template<NoiseDimensions Dimensions, bool Octaves, bool SeparateAxes>
void RunNoiseJob(void* userData)
{
    const NoiseJob& job = *static_cast<const NoiseJob*>(userData);
    const NoiseModule& n = *job.noise;
    ParticleStorage& p = *job.particles;
    // The floor keeps the reciprocal finite: a frequency of 0 is taken as 0.000001, and `inv` is
    // then about 1000000.
    const float f = std::max(n.frequency, 0.000001f);
    const float inv = 1.0f / f;
    // With damping, a higher frequency weakens the result: frequency 4 scales it by 0.25,
    // frequency 0.5 by 2.
    const float amplitude = n.damping ? inv : 1.0f;
    // Index of the last coordinate the noise uses: 0 in one dimension, 1 in two, 2 in three.
    // Scrolling has to move a coordinate that the chosen noise reads.
    constexpr int scrolled = static_cast<int>(Dimensions) - 1;
    const bool rotate = n.rotationAmount.scalar != 0.0f;
    // With shared axes all three entries point at the X curve. The loops over `remap` therefore
    // need no case of their own.
    const MinMaxCurve* strength[3] = {&n.strengthX, SeparateAxes ? &n.strengthY : &n.strengthX, SeparateAxes ? &n.strengthZ : &n.strengthX};
    const MinMaxCurve* remap[3] = {&n.remapX, SeparateAxes ? &n.remapY : &n.remapX, SeparateAxes ? &n.remapZ : &n.remapX};
    const size_t count = p.GetParticleCount();

    for (size_t g = job.from; g < job.to; g += 4)
    {
        // Lanes past the stored particles (the padding of the last group) read the last particle.
        size_t index[4];
        // Curve time, then the random factors for strength (per axis), position amount and
        // rotation amount.
        float t[4], rs[3][4], ra[4], rr[4];
        for (int k = 0; k < 4; ++k)
        {
            index[k] = std::min(g + k, count - 1);
            const uint32_t seed = p.randomSeed[index[k]];
            // Ages are stored as percentages, so 50 becomes curve time 0.5.
            t[k] = p.ageNormalised[index[k]] * 0.01f;
            if constexpr (SeparateAxes)
            {
                float three[3];
                // The first of the three values equals the single draw of the shared-axes branch,
                // so the X strength of a particle stays the same when separate axes are switched
                // on.
                DrawParticleRandom3(seed, kNoiseRandomStrength, three);
                for (int axis = 0; axis < 3; ++axis)
                    rs[axis][k] = three[axis];
            }
            else
                rs[0][k] = DrawParticleRandom(seed, kNoiseRandomStrength);
            ra[k] = DrawParticleRandom(seed, kNoiseRandomPosition);
            rr[k] = DrawParticleRandom(seed, kNoiseRandomRotation);
        }
        float s[3][4];
        if constexpr (SeparateAxes)
            for (int axis = 0; axis < 3; ++axis)
                EvaluateMinMaxCurve(*strength[axis], t, rs[axis], s[axis]);
        else
        {
            // The three axes share curve, time and random factor, so one evaluation is copied to
            // the other two.
            EvaluateMinMaxCurve(n.strengthX, t, rs[0], s[0]);
            std::copy(s[0], s[0] + 4, s[1]);
            std::copy(s[0], s[0] + 4, s[2]);
        }

        NoisePoints4 points[3];
        for (int k = 0; k < 4; ++k)
        {
            const float x = p.positionX[index[k]] + job.offsets[0];
            const float y = p.positionY[index[k]] + job.offsets[1];
            const float z = p.positionZ[index[k]] + job.offsets[2];
            // Each field gets the position with its axes in a different order, which lets the same
            // two derivatives of each field supply all six terms of the curl below. The shift by
            // 100 makes B and C sample another region than A, so the fields do not mirror each
            // other.
            const float a[3] = {z, y, x};
            const float b[3] = {x + 100.0f, z, y};
            const float c[3] = {y, x + 100.0f, z};
            for (int i = 0; i < 3; ++i)
            {
                points[0].c[i][k] = a[i];
                points[1].c[i][k] = b[i];
                points[2].c[i][k] = c[i];
            }
            // The same scroll goes into all three fields, but since their axes are permuted it
            // runs along a different world axis in each: in three dimensions along x for A, y for
            // B and z for C.
            for (int field = 0; field < 3; ++field)
                points[field].c[scrolled][k] += n.scrollOffset;
        }
        NoiseDerivatives4 d[3]; // A, B, C
        SampleFields<Dimensions, Octaves>(n, f, points, d);

        float N[3][4];
        for (int k = 0; k < 4; ++k)
        {
            // Taking A, B and C as the x, y and z parts of a potential, with d1 and d2 the slopes
            // along a field's first and second coordinate, this is its curl: dC/dy - dB/dz, dA/dz
            // - dC/dx, dB/dx - dA/dy. The pairing depends on the coordinate orders chosen above,
            // so both must change together.
            N[0][k] = d[2].d1[k] - d[1].d2[k];
            N[1][k] = d[0].d1[k] - d[2].d2[k];
            N[2][k] = d[1].d1[k] - d[0].d2[k];
        }
        if (n.remapEnabled)
        {
            // The remap curves are evaluated with a fixed random factor of 1, so particles with
            // equal noise get equal remapped noise.
            const float ones[4] = {1, 1, 1, 1};
            for (int axis = 0; axis < 3; ++axis)
            {
                float u[4], r[4];
                // Maps noise from [-2f, 2f] to curve time [0, 1], clamping what lies outside, and
                // the curve's result is scaled back by 2f. With f = 0.5, noise 0.5 gives time
                // 0.75; the default line returns 0.5 there, and 0.5 * 1 restores the input. The
                // default remap thus changes nothing within that range.
                for (int k = 0; k < 4; ++k)
                    u[k] = std::clamp((inv * 0.5f) * N[axis][k] * 0.5f + 0.5f, 0.0f, 1.0f);
                EvaluateMinMaxCurve(*remap[axis], u, ones, r);
                for (int k = 0; k < 4; ++k)
                    N[axis][k] = r[k] * (f + f);
            }
        }
        // Strength and damping come after the remap, so the remap curve sees the raw field
        // whatever the strength is.
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 4; ++k)
                N[axis][k] *= amplitude * s[axis][k];

        float amount[4];
        EvaluateMinMaxCurve(n.positionAmount, t, ra, amount);
        float turn[4] = {0, 0, 0, 0};
        if (rotate)
        {
            EvaluateMinMaxCurve(n.rotationAmount, t, rr, turn);
            // Rotation is advanced directly here, so each lane's time step goes into the angle.
            // The velocity below is a rate and is added without a time factor.
            for (int k = 0; k < 4; ++k)
                turn[k] *= job.laneDt[k] * 0.008726646f;
        }
        // The last group of a slice may hold fewer than four particles: with `to` = 10 and g = 8
        // only two lanes are stored. The check against `count` inside the loop also drops padding
        // lanes, which were computed from a copy of the last particle.
        const size_t lanes = std::min<size_t>(job.to - g, 4);
        for (size_t k = 0; k < lanes; ++k)
        {
            const size_t i = g + k;
            if (i >= count)
                break;
            // Added rather than assigned, so earlier contributions to the animated velocity are
            // kept.
            p.animatedVelocityX[i] += amount[k] * N[0][k];
            p.animatedVelocityY[i] += amount[k] * N[1][k];
            p.animatedVelocityZ[i] += amount[k] * N[2][k];
            if (rotate)
            {
                // Without 3D rotation only the Z angle is turned.
                if (p.has3DRotation)
                {
                    p.rotationX[i] += turn[k] * N[0][k];
                    p.rotationY[i] += turn[k] * N[1][k];
                }
                p.rotationZ[i] += turn[k] * N[2][k];
            }
            // The sum accumulates noise times time over the steps, while the value further down is
            // overwritten with the newest sample. Both include strength and damping but not the
            // position amount.
            if (p.hasNoiseSum)
            {
                p.noiseSumX[i] += N[0][k] * job.laneDt[k];
                p.noiseSumY[i] += N[1][k] * job.laneDt[k];
                p.noiseSumZ[i] += N[2][k] * job.laneDt[k];
            }
            if (p.hasNoiseValue)
            {
                p.noiseValueX[i] = N[0][k];
                p.noiseValueY[i] = N[1][k];
                p.noiseValueZ[i] = N[2][k];
            }
        }
    }
}

// Scratch for one update's job records or their descriptions: the stack while the block fits in 2000
// bytes, else the temporary allocator; gone when the update returns.
struct NoiseScratch
{
    static constexpr size_t kStackBytes = 2000;
    alignas(16) unsigned char stack[kStackBytes];
    void* heap = nullptr;

    NoiseScratch() = default;
    NoiseScratch(const NoiseScratch&) = delete;
    NoiseScratch& operator=(const NoiseScratch&) = delete;
    ~NoiseScratch() { FreeWithLabel(heap, kMemTempAlloc); }
    // Call once per object. A second small request would return the same stack bytes, and a second
    // large one would overwrite the only pointer the destructor frees.
    void* Get(size_t bytes)
    {
        if (bytes <= kStackBytes)
            return stack;
        heap = AllocateWithLabel(bytes, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        return heap;
    }
};
// Records are constructed in place in the scratch bytes and their destructors are never run, which
// is only valid for types that need no destruction.
static_assert(std::is_trivially_copyable_v<NoiseJob> && std::is_trivially_destructible_v<JobDescription>,
    "noise job records live in raw scratch memory");

typedef void (*NoiseJobFunction)(void*);

// The variants by dimension count (1 to 3), octave sum and per-axis curves.
template<NoiseDimensions Dimensions>
constexpr NoiseJobFunction kNoiseJobsOf[2][2] = {{RunNoiseJob<Dimensions, false, false>, RunNoiseJob<Dimensions, false, true>},
    {RunNoiseJob<Dimensions, true, false>, RunNoiseJob<Dimensions, true, true>}};

// The flags index the table as 0 or 1: two dimensions with octaves and shared axes gives
// kNoiseJobsOf<kNoise2D>[1][0].
NoiseJobFunction SelectNoiseJob(NoiseDimensions dimensions, bool octaves, bool separateAxes)
{
    switch (dimensions)
    {
        case kNoise1D: return kNoiseJobsOf<kNoise1D>[octaves][separateAxes];
        case kNoise2D: return kNoiseJobsOf<kNoise2D>[octaves][separateAxes];
        default: return kNoiseJobsOf<kNoise3D>[octaves][separateAxes];
    }
}

void ScheduleNoiseJobs(NoiseJobFunction run, const NoiseModule& noise, ParticleStorage& particles, uint32_t randomSeed, size_t from,
    size_t to, const float laneDt[4])
{
    // The sizes are unsigned, so an inverted range has to be turned away before `to - from` would
    // wrap to a huge count.
    if (to <= from)
        return;
    const NoiseJobSplit split = SplitNoiseJobs(to - from);
    NoiseJob base;
    base.noise = &noise;
    base.particles = &particles;
    NoiseAxisOffsets(randomSeed, base.offsets);
    std::copy(laneDt, laneDt + 4, base.laneDt);
    // A single slice runs on the calling thread and needs neither scratch memory nor a fence.
    if (split.jobs == 1)
    {
        base.from = from;
        base.to = to;
        run(&base);
        return;
    }
    // Both blocks belong to this call and the jobs point into them, so the function may not return
    // before the jobs have finished.
    NoiseScratch jobScratch, descriptionScratch;
    NoiseJob* jobs = static_cast<NoiseJob*>(jobScratch.Get(split.jobs * sizeof(NoiseJob)));
    JobDescription* descriptions = static_cast<JobDescription*>(descriptionScratch.Get(split.jobs * sizeof(JobDescription)));
    for (size_t i = 0; i < split.jobs; ++i)
    {
        NoiseJob* job = new (&jobs[i]) NoiseJob(base);
        // Slices follow each other without overlap and the last is cut at `to`: the range 8 to 108
        // with a step of 40 gives [8, 48), [48, 88) and [88, 108).
        job->from = from + i * split.step;
        job->to = std::min(from + (i + 1) * split.step, to);
        new (&descriptions[i]) JobDescription{run, job};
    }
    JobCompletionFence fence;
    // When there is no job queue, or scheduling reports false, control falls through and the
    // slices run one after another on this thread.
    if (IsJobQueueCreated() && ScheduleDifferentJobsConcurrent(fence, descriptions, static_cast<uint32_t>(split.jobs), JobCompletionFence()))
    {
        SyncFence(fence);
        return;
    }
    for (size_t i = 0; i < split.jobs; ++i)
        run(&jobs[i]);
}

// The names and the order of these calls are the stored layout, so renaming or moving one breaks
// existing data. Each bool is followed by an alignment. The X curves keep the plain names
// "strength" and "remap", and scrollOffset is left out because it is run-time state.
template<class TransferFunction>
void TransferNoiseFields(NoiseModule& n, TransferFunction& transfer)
{
    transfer.Transfer(n.strengthX, "strength");
    transfer.Transfer(n.strengthY, "strengthY");
    transfer.Transfer(n.strengthZ, "strengthZ");
    transfer.Transfer(n.separateAxes, "separateAxes");
    transfer.Align();
    transfer.Transfer(n.frequency, "frequency");
    transfer.Transfer(n.damping, "damping");
    transfer.Align();
    transfer.Transfer(n.octaves, "octaves");
    transfer.Transfer(n.octaveMultiplier, "octaveMultiplier");
    transfer.Transfer(n.octaveScale, "octaveScale");
    transfer.Transfer(n.quality, "quality");
    transfer.Transfer(n.scrollSpeed, "scrollSpeed");
    transfer.Transfer(n.remapX, "remap");
    transfer.Transfer(n.remapY, "remapY");
    transfer.Transfer(n.remapZ, "remapZ");
    transfer.Transfer(n.remapEnabled, "remapEnabled");
    transfer.Align();
    transfer.Transfer(n.positionAmount, "positionAmount");
    transfer.Transfer(n.rotationAmount, "rotationAmount");
    transfer.Transfer(n.sizeAmount, "sizeAmount");
}
// Wraps the function template in a type, the form in which SetParticleModuleTransfer takes it.
struct NoiseFields
{
    template<class TransferFunction>
    static void Transfer(NoiseModule& n, TransferFunction& transfer) { TransferNoiseFields(n, transfer); }
};
} // namespace noise_module_detail
using namespace noise_module_detail;

// Damping turns on at any value but 0.
bool NoiseDampingFilter(ParticleSystem&, float& value)
{
    // Runs before the value is stored as a bool, where anything within 0.001 of zero would count
    // as off. Turning 0.0005 into 1 here keeps damping on for it.
    value = value != 0.0f ? 1.0f : 0.0f;
    return true;
}

// A row's position in this table is the index under which its property is registered and later
// read or written. The X curves appear under the plain names, as in the stored form.
const ParticleBindingRow kNoiseModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(NoiseModule, noise),
    PARTICLE_BIND_CURVE("NoiseModule.strength", noise.strengthX),
    PARTICLE_BIND_CURVE("NoiseModule.strengthY", noise.strengthY),
    PARTICLE_BIND_CURVE("NoiseModule.strengthZ", noise.strengthZ),
    PARTICLE_BIND_FLOAT("NoiseModule.frequency", noise.frequency),
    {"NoiseModule.damping", kParticleBindingBool, 0, 0, PARTICLE_BINDING_MODULE_FIELD(noise.damping), NoiseDampingFilter},
    PARTICLE_BIND_FLOAT("NoiseModule.octaveMultiplier", noise.octaveMultiplier),
    PARTICLE_BIND_FLOAT("NoiseModule.octaveScale", noise.octaveScale),
    PARTICLE_BIND_CURVE("NoiseModule.scrollSpeed", noise.scrollSpeed),
    PARTICLE_BIND_CURVE("NoiseModule.remap", noise.remapX),
    PARTICLE_BIND_CURVE("NoiseModule.remapY", noise.remapY),
    PARTICLE_BIND_CURVE("NoiseModule.remapZ", noise.remapZ),
    PARTICLE_BIND_CURVE("NoiseModule.positionAmount", noise.positionAmount),
    PARTICLE_BIND_CURVE("NoiseModule.rotationAmount", noise.rotationAmount),
    PARTICLE_BIND_CURVE("NoiseModule.sizeAmount", noise.sizeAmount),
};
PARTICLE_DEFINE_MODULE_BINDINGS(NoiseModule, kNoiseModuleBindingRows)

NoiseModule::NoiseModule() { NoiseModuleResetToDefaults(*this); }

// Restores every setting and also puts the scroll back to 0. The ParticleModulesResetNext
// constructor does none of this work and relies on a later call to this function.
void NoiseModuleResetToDefaults(NoiseModule& n)
{
    n.enabled = false;
    for (MinMaxCurve* one : {&n.strengthX, &n.strengthY, &n.strengthZ, &n.positionAmount})
        ResetMinMaxCurve(*one, kMinMaxCurveScalar, 1.0f);
    for (MinMaxCurve* zero : {&n.scrollSpeed, &n.rotationAmount, &n.sizeAmount})
        ResetMinMaxCurve(*zero, kMinMaxCurveScalar, 0.0f);
    for (MinMaxCurve* remap : {&n.remapX, &n.remapY, &n.remapZ})
        ResetRemapCurve(*remap);
    n.separateAxes = false;
    n.frequency = 0.5f;
    n.damping = true;
    n.octaves = 1;
    n.octaveMultiplier = 0.5f;
    n.octaveScale = 2.0f;
    n.quality = 2;
    n.remapEnabled = false;
    n.scrollOffset = 0.0f;
}

void NoiseModuleCheckConsistency(NoiseModule& n)
{
    for (MinMaxCurve* strength : {&n.strengthX, &n.strengthY, &n.strengthZ})
        ClampScalarAndRebuild(*strength);
    n.frequency = n.frequency < 0.0001f ? 0.0001f : std::min(n.frequency, 100000.0f);
    n.octaves = std::clamp(n.octaves, 1, 4);
    n.octaveMultiplier = n.octaveMultiplier < 0.0f ? 0.0f : std::min(n.octaveMultiplier, 1.0f);
    n.octaveScale = n.octaveScale < 1.0f ? 1.0f : std::min(n.octaveScale, 4.0f);
    // Keeps `quality + 1` a dimension count from 1 to 3, which NoiseModuleUpdate requires before
    // it selects a job.
    n.quality = std::clamp(n.quality, 0, 2);
    ClampScalarAndRebuild(n.scrollSpeed);
    for (MinMaxCurve* remap : {&n.remapX, &n.remapY, &n.remapZ})
        ClampScalarAndRebuild(*remap);
}

// Each call without `laneDt` advances the scroll, so a regular step has to cover its particles in
// one call; splitting it into two would scroll twice.
void NoiseModuleUpdate(ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, const float* laneDt, float dt)
{
    NoiseModule& n = job.modules->noise;
    if (laneDt == nullptr)
    {
        const float length = job.settings->duration;
        const float t = job.state->time / length;
        // Done before the jobs are scheduled, because they read scrollOffset. At a scroll speed of
        // 2, a step of 0.02 moves the field by 0.04.
        n.scrollOffset += dt * EvaluateMinMaxCurve(n.scrollSpeed, t, 1.0f);
    }
    if (n.quality < 0 || n.quality > 2)
    {
        ErrorString("Unexpected number of dimensions passed to particle noise");
        return;
    }
    float lanes[4] = {dt, dt, dt, dt};
    if (laneDt != nullptr)
        std::copy(laneDt, laneDt + 4, lanes);
    // Quality 0, 1 and 2 stand for one, two and three dimensions. A single octave takes the
    // variant without the octave sum.
    const NoiseJobFunction run = SelectNoiseJob(static_cast<NoiseDimensions>(n.quality + 1), n.octaves >= 2, n.separateAxes);
    ScheduleNoiseJobs(run, n, particles, job.settings->randomSeed, from, to, lanes);
}

// Multiplies each size by a factor made from the noise sample and the size amount, and returns
// whether the pass ran. It needs the noiseValue arrays that RunNoiseJob fills.
bool NoiseModuleApplySize(const NoiseModule& n, ParticleStorage& p, size_t from, size_t to, bool chained)
{
    // Without the sizes to write (a negative amount and no size module) the pass is skipped.
    if (n.sizeAmount.scalar == 0.0f || !p.hasNoiseValue || !p.hasCurrentSize)
        return false;
    const size_t count = std::min(to, p.GetParticleCount());
    const int axes = p.has3DSize ? 3 : 1;
    ParticleFloatArray* targets[3] = {&p.currentSizeX, &p.currentSizeY, &p.currentSizeZ};
    const ParticleFloatArray* starts[3] = {&p.sizeX, &p.sizeY, &p.sizeZ};
    const ParticleFloatArray* samples[3] = {&p.noiseValueX, &p.noiseValueY, &p.noiseValueZ};
    for (size_t g = from; g < count; g += 4)
    {
        float t[4], r[4], m[4];
        const size_t lanes = std::min<size_t>(count - g, 4);
        for (size_t k = 0; k < 4; ++k)
        {
            // Lanes past the end repeat the last particle of the group, so no index reaches
            // `count`: with two particles left, lanes 2 and 3 read g + 1.
            const size_t i = g + std::min(k, lanes - 1);
            t[k] = p.ageNormalised[i] * 0.01f;
            r[k] = DrawParticleRandom(p.randomSeed[i], kNoiseRandomSize);
        }
        EvaluateMinMaxCurve(n.sizeAmount, t, r, m);
        for (int axis = 0; axis < axes; ++axis)
            for (size_t k = 0; k < lanes; ++k)
            {
                const size_t i = g + k;
                // Chained, the factor applies on top of the current size; otherwise it starts from
                // the particle's own size, so results do not build up over steps. The factor is
                // held at 0 or above: amount 1 with noise -3 gives 1 - 1.5, which becomes 0
                // instead of a negative size.
                const float source = chained ? (*targets[axis])[i] : (*starts[axis])[i];
                (*targets[axis])[i] = source * std::max(0.0f, 1.0f + 0.5f * m[k] * (*samples[axis])[i]);
            }
    }
    return true;
}

void InstallNoiseModule(ParticleModuleHooks& hooks)
{
    // The hooks receive the base type, so the casts depend on this slot being called with a
    // NoiseModule only.
    hooks.reset[kParticleModuleNoiseModule] = [](ParticleSystemModule& m) { NoiseModuleResetToDefaults(static_cast<NoiseModule&>(m)); };
    hooks.checkConsistency[kParticleModuleNoiseModule] = [](ParticleSystemModule& m, const ParticleSystemMainSettings&) {
        NoiseModuleCheckConsistency(static_cast<NoiseModule&>(m));
    };
    SetParticleModuleTransfer<NoiseModule, NoiseFields>(hooks);
    // Clears the scroll alone; the settings stay as they are.
    hooks.noiseClear = [](NoiseModule& n) { n.scrollOffset = 0.0f; };
    hooks.stage[kParticleStageNoise] = NoiseModuleUpdate;
    hooks.size[kParticleSizeStageNoise] = [](ParticleUpdateJobData& job, ParticleStorage& particles, size_t from, size_t to, bool multiply) {
        NoiseModuleApplySize(job.modules->noise, particles, from, to, multiply);
    };
}
