/*
 * Decides whether a system's motion can be described in closed form, and computes the box that
 * encloses its particles. The bounds code picks one of two paths from flags in the playback state:
 * it measures the live particles, or it estimates their reach from the largest lifetime and the
 * value ranges of the curves. Unless there are no particles to measure, both paths continue to the
 * same size margin and store the box in simulation space. The centre and extent query reads that
 * stored box and brings it to world space, so the bounds must have been computed before it is
 * called.
 */
#include "Modules/Particles/ParticleSystemBounds.h"

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemInternal.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
const float kBoundsInfinity = INFINITY;

// Each key counts as a piece, plus one for each end the keys leave open, against the eight pieces of the
// closed form; this counts one piece more than the keys make, so a curve at the limit is bounded from its
// particles.
bool KeyedCurveFriendly(const CurveWithPolynomial* curve)
{
    // A missing curve has no pieces and so cannot break the limit.
    if (curve == nullptr)
        return true;
    const AnimationCurve& c = curve->curve;
    const size_t keys = c.m_Curve.size();
    if (ClassifyPolynomialCurve(c) != 0)
        return false;
    // This return has to stay ahead of the piece count, which reads the first and last key.
    if (keys == 0)
        return true;
    // Keys at 0, 0.5 and 1 count as 3. Keys at 0.2 and 0.8 count as 4: two keys plus an open
    // stretch at either end.
    const size_t pieces = keys + (c.m_Curve[0].time != 0.0f ? 1 : 0) + (c.m_Curve[keys - 1].time != 1.0f ? 1 : 0);
    return pieces <= static_cast<size_t>(PolynomialCurve::kMaxSegments);
}


// An unbounded or NaN maximum reads as 0, so a damaged curve cannot make the whole box infinite.
float LargestValue(const MinMaxCurve& curve)
{
    const float v = MinMaxCurveValueRange(curve).max;
    return std::isfinite(v) ? v : 0.0f;
}

// Running minima and maxima per lane, reduced at the end.
void ExtendRange4(const float* values, size_t count, float& lo, float& hi)
{
    // Every lane starts from the incoming range, so the result extends lo and hi instead of
    // replacing them. With 10 values, the first 8 go through the four lanes and the last 2 through
    // lane 0. A NaN value fails both comparisons and leaves the range as it was.
    float l[4] = {lo, lo, lo, lo}, h[4] = {hi, hi, hi, hi};
    const size_t whole = count & ~size_t(3);
    for (size_t i = 0; i < whole; i += 4)
        for (size_t k = 0; k < 4; ++k)
        {
            const float v = values[i + k];
            l[k] = v < l[k] ? v : l[k];
            h[k] = v > h[k] ? v : h[k];
        }
    for (size_t i = whole; i < count; ++i)
    {
        l[0] = values[i] < l[0] ? values[i] : l[0];
        h[0] = values[i] > h[0] ? values[i] : h[0];
    }
    lo = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
    hi = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
}

void GrowBounds(Vector3f& lo, Vector3f& hi, float by)
{
    lo -= Vector3f(by, by, by);
    hi += Vector3f(by, by, by);
}
} // namespace

// Constants pass in either form, and keyed curves pass when each one in use fits the piece limit.
// An unknown mode is refused, which rules out the closed form for a system that uses such a curve
// in an enabled rotation, velocity or force module.
bool CurveIsClosedFormFriendly(const MinMaxCurve& curve)
{
    switch (curve.mode)
    {
        case kMinMaxCurveScalar:
        case kMinMaxCurveRandomBetweenScalars:
            return true;
        case kMinMaxCurveCurve:
            return KeyedCurveFriendly(curve.maxCurve);
        case kMinMaxCurveRandomBetweenCurves:
            return KeyedCurveFriendly(curve.maxCurve) && KeyedCurveFriendly(curve.minCurve);
        default:
            return false;
    }
}

bool ComputeSupportsProcedural(const ParticleSystem& system) { return ComputeSupportsProcedural(system.GetSettings(), system.GetModules()); }

// Each test turns away a feature the closed form does not cover; a system that passes them all
// qualifies. Modules not tested here, such as size and sizeBySpeed, do not affect the answer.
bool ComputeSupportsProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemModuleSet& m)
{
    if (settings.simulationSpace != kParticleSimulationLocal)
        return false;
    if (m.emission.rateOverDistance.scalar != 0.0f)
        return false;
    if (m.externalForces.enabled || m.clampVelocity.enabled || m.rotationBySpeed.enabled || m.collision.enabled || m.trigger.enabled ||
        m.sub.enabled || m.noise.enabled || m.trail.enabled)
        return false;
    // The closed-form bounds read gravityModifier.scalar directly, so a modifier that varies over
    // life cannot be used there.
    if (m.initial.enabled && m.initial.gravityModifier.mode != kMinMaxCurveScalar)
        return false;
    if (m.shape.enabled && (ParticleModuleSettingValue(m, kParticleSettingShapeArcMode) != 0.0f ||
                               ParticleModuleSettingValue(m, kParticleSettingShapeRadiusMode) != 0.0f))
        return false;
    if (m.rotation.enabled)
    {
        if (!CurveIsClosedFormFriendly(m.rotation.z))
            return false;
        // The x and y curves matter just when the axes are separate; otherwise z alone decides.
        if (m.rotation.separateAxes && !(CurveIsClosedFormFriendly(m.rotation.x) && CurveIsClosedFormFriendly(m.rotation.y)))
            return false;
    }
    if (m.velocity.enabled && !(CurveIsClosedFormFriendly(m.velocity.x) && CurveIsClosedFormFriendly(m.velocity.y) && CurveIsClosedFormFriendly(m.velocity.z)))
        return false;
    if (m.force.enabled && (m.force.randomizePerFrame || !(CurveIsClosedFormFriendly(m.force.x) && CurveIsClosedFormFriendly(m.force.y) &&
                                                             CurveIsClosedFormFriendly(m.force.z))))
        return false;
    return true;
}

void ComputeParticleSystemBounds(ParticleSystem& system)
{
    ComputeParticleBounds(system.GetSettings(), system.GetState(), system.GetModules(), system.GetParticles(), ParticleRendererInfoOf(system));
}

void ComputeParticleBounds(const ParticleSystemMainSettings& settings, ParticlePlaybackState& state, const ParticleSystemModuleSet& m,
    ParticleStorage& p, const ParticleRendererInfo& renderer)
{
    // Starting from an inverted box lets the first particle set both ends of the range.
    Vector3f lo(kBoundsInfinity, kBoundsInfinity, kBoundsInfinity), hi(-kBoundsInfinity, -kBoundsInfinity, -kBoundsInfinity);
    p.FillTail();

    const size_t count = p.GetParticleCount();
    // Particles are measured when the system does not qualify for the closed form, or when it did
    // but has been invalidated since.
    const bool fromParticles = !state.supportsProcedural || state.proceduralInvalidated;
    if (fromParticles)
    {
        if (count == 0)
        {
            // With nothing to measure, the box shrinks to a tiny cube and skips the size margin. A
            // world simulation centres it on the system's position, the others on the origin of
            // their simulation space.
            const Vector3f c = settings.simulationSpace == kParticleSimulationWorld ? state.simulationToWorld.GetPosition() : Vector3f::zero;
            state.boundsMin = c - Vector3f(1e-5f, 1e-5f, 1e-5f);
            state.boundsMax = c + Vector3f(1e-5f, 1e-5f, 1e-5f);
            return;
        }
        ExtendRange4(p.positionX.data(), count, lo.x, hi.x);
        ExtendRange4(p.positionY.data(), count, lo.y, hi.y);
        ExtendRange4(p.positionZ.data(), count, lo.z, hi.z);
        if (renderer.renderMode == 1)
            for (size_t i = 0; i < count; ++i)
            {
                const Vector3f v(p.velocityX[i] + p.animatedVelocityX[i], p.velocityY[i] + p.animatedVelocityY[i], p.velocityZ[i] + p.animatedVelocityZ[i]);
                const float sq = SqrMagnitude(v);
                // A particle that is almost still has no usable direction, so the inverse becomes
                // 0 instead of dividing by nearly nothing.
                const float inverseLength = sq > 1e-30f ? 1.0f / std::sqrt(sq) : 0.0f;
                const float size = p.hasCurrentSize ? p.currentSizeX[i] : p.sizeX[i];
                const Vector3f pos(p.positionX[i], p.positionY[i], p.positionZ[i]);
                // The tail trails the velocity by speed times velocityScale plus size times
                // lengthScale. At speed 2, velocityScale 0.5, size 1 and lengthScale 2, the factor
                // is 0.5 + 2 * 0.5 = 1.5, which puts the tail 3 units back.
                const Vector3f tail = pos - v * (renderer.velocityScale + size * renderer.lengthScale * inverseLength);
                lo = Min(lo, tail);
                hi = Max(hi, tail);
            }
        if (m.trail.enabled && p.hasTrails && p.trailColumns != 0)
        {
            // The trail data may have fewer rows than there are particles, so the loop stops at
            // the smaller number.
            const size_t rows = std::min<size_t>(count, p.trailRows);
            for (size_t i = 0; i < rows; ++i)
                if (p.trailCount[i] != 0)
                {
                    const ParticleTrailPoint& oldest = p.trailPoints[p.TrailIndex(i, 0)];
                    const Vector3f point(oldest.x, oldest.y, oldest.z);
                    lo = Min(lo, point);
                    hi = Max(hi, point);
                }
        }
    }
    else
    {
        const float L = LargestValue(m.initial.startLifetime);
        const FloatRange speed = MinMaxCurveValueRange(m.initial.startSpeed);
        const float sMin = std::isfinite(speed.min) ? speed.min : 0.0f;
        const float sMax = std::isfinite(speed.max) ? speed.max : 0.0f;
        // The box starts at the emitter's origin and reaches along z as far as the start speed
        // carries a particle in the longest lifetime. Speeds 2 to 5 over 3 seconds give distances
        // 6 and 15, so z spans 0 to 15; a negative speed extends the low side.
        lo = hi = Vector3f::zero;
        for (float z : {sMin * L, sMax * L})
        {
            lo = Min(lo, Vector3f(0.0f, 0.0f, z));
            hi = Max(hi, Vector3f(0.0f, 0.0f, z));
        }
        if (m.shape.enabled)
        {
            MinMaxBox box(lo, hi);
            ParticleModuleOps::shapeBounds(m, state.shapeOnlyScale, box, sMin * L, sMax * L);
            lo = box.m_Min;
            hi = box.m_Max;
        }
        // Distance fallen is half the acceleration times time squared. With gravity of -9.81 on y,
        // a lifetime of 2 and a modifier of 1, the shift is -19.62. It is turned into simulation
        // space before being added to a box that lives there.
        Vector3f d = ParticleSystemGravity(m) * (0.5f * L * L * m.initial.gravityModifier.scalar);
        if (settings.simulationSpace != kParticleSimulationWorld)
            d = state.worldToSimulation.MultiplyVector3(d);
        // The shift grows from zero over a particle's life, so each axis is extended just on the
        // side it points to. Moving both sides would lose the particles that were just born.
        for (int k = 0; k < 3; ++k)
            (d[k] > 0.0f ? hi[k] : lo[k]) += d[k];
        // A world simulation's box is already in world space.
        const Matrix4x4f& worldToSimulation = settings.simulationSpace != kParticleSimulationWorld ? state.worldToSimulation : Matrix4x4f::identity;
        auto addDisplacement = [&](void (*f)(const ParticleSystemModuleSet&, const Matrix4x4f&, float, const FloatRange*, MinMaxBox&),
                                   bool enabled, const FloatRange (&ranges)[3]) {
            if (!enabled)
                return;
            MinMaxBox disp(Vector3f::zero, Vector3f::zero);
            f(m, worldToSimulation, L, ranges, disp);
            // Clamping against zero keeps the undisplaced positions inside: a displacement of 2 to
            // 6 on x raises the high side by 6 and leaves the low side alone.
            lo += Min(disp.m_Min, Vector3f::zero);
            hi += Max(disp.m_Max, Vector3f::zero);
        };
        if (m.velocity.enabled)
        {
            // Velocity is integrated once to give a displacement; the force ranges below are
            // integrated twice.
            const FloatRange ranges[3] = {
                MinMaxCurveIntegralRange(m.velocity.x), MinMaxCurveIntegralRange(m.velocity.y), MinMaxCurveIntegralRange(m.velocity.z)};
            addDisplacement(&ParticleModuleOps::velocityBounds, true, ranges);
        }
        if (m.force.enabled)
        {
            const FloatRange ranges[3] = {
                MinMaxCurveDoubleIntegralRange(m.force.x), MinMaxCurveDoubleIntegralRange(m.force.y), MinMaxCurveDoubleIntegralRange(m.force.z)};
            addDisplacement(&ParticleModuleOps::forceBounds, true, ranges);
        }
        if (renderer.renderMode == 1)
        {
            float k = renderer.velocityScale;
            // Size is divided by sMax here because the whole factor is multiplied by sMax below,
            // so the length part ends up independent of speed. The threshold avoids dividing by
            // zero; at such speeds the growth is close to nothing anyway.
            if (sMax > 1e-6f)
            {
                const bool size3D = ParticleModuleFlag(m, kParticleSettingSize3D);
                k += std::fabs(renderer.lengthScale) * LargestValue(size3D ? m.initial.startSizeY : m.initial.startSizeX) / sMax;
            }
            GrowBounds(lo, hi, sMax * k);
        }
    }

    // The size margin.
    float K = LargestValue(m.initial.startSizeX);
    if (p.has3DSize)
        K = std::max({K, LargestValue(m.initial.startSizeY), LargestValue(m.initial.startSizeZ)});
    // A start size of 2 gives a margin of 1.42, just over the 1.4142 from the centre to a corner
    // of a 2 by 2 square.
    K *= 0.71f;
    if (m.size.enabled)
        K *= p.has3DSize ? std::max({LargestValue(m.size.x), LargestValue(m.size.y), LargestValue(m.size.z)}) : LargestValue(m.size.x);
    if (m.sizeBySpeed.enabled)
        K *= p.has3DSize ? std::max({LargestValue(m.sizeBySpeed.x), LargestValue(m.sizeBySpeed.y), LargestValue(m.sizeBySpeed.z)})
                         : LargestValue(m.sizeBySpeed.x);
    // The recorded particle size acts as a floor once the size curves are applied. It comes before
    // the light, mesh and scale factors so that they enlarge it too.
    K = std::max(K, state.maxParticleSize);
    // The factor is at least 1, so a short light range cannot shrink the margin.
    if (m.lights.enabled)
        K *= std::max(ParticleModuleSettingValue(m, kParticleSettingLightRange) * m.lights.range.scalar, 1.0f);
    // A largest mesh size of 0 is skipped, since multiplying by it would wipe out the margin.
    if (renderer.renderMode == 4 && renderer.largestMeshSize != 0.0f)
        K *= renderer.largestMeshSize;
    // A world-space box is not transformed later, so the system's scale has to enter the margin
    // here.
    if (settings.simulationSpace == kParticleSimulationWorld)
        K *= std::max({state.systemScale.x, state.systemScale.y, state.systemScale.z});
    GrowBounds(lo, hi, K);
    // The pivot offset is added separately, after the factors above, and is therefore not
    // multiplied by them.
    if (renderer.hasRenderer)
        GrowBounds(lo, hi, renderer.largestPivot);
    state.boundsMin = lo;
    state.boundsMax = hi;
}

void ParticleSystemGetBoundsCentreExtent(const ParticleSystem& system, Vector3f& centre, Vector3f& extent)
{
    const ParticlePlaybackState& state = system.GetState();
    centre = (state.boundsMin + state.boundsMax) * 0.5f;
    extent = (state.boundsMax - state.boundsMin) * 0.5f;
    // A world simulation's box needs no matrix. Local and custom simulations both go through the
    // transform below.
    if (system.GetSettings().simulationSpace == kParticleSimulationWorld)
        return;
    // The latest matrix, as the geometry uses: a system moved after its update (one riding on a camera that
    // follows late in the frame) would otherwise be culled by a box a frame behind what it draws.
    AABB world;
    // Transforming the corners gives an axis-aligned box around the rotated one, so the result can
    // be larger than the stored box but still encloses it.
    TransformAABBByCorners(AABB(centre, extent), state.latestSimulationToWorld, world);
    centre = world.m_Center;
    extent = world.m_Extent;
}
