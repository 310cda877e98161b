/*
 * Decides where newly emitted particles start and which way they fly, by drawing points on a
 * parametric shape, and also loads, resets, limits and bounds the settings behind that.
 * InstallShapeModule puts the functions here into the particle system's hook table; the placement
 * hook sends mesh shapes to the mesh emission code and the other placed types to PlaceAnalytic.
 * Placement works in groups of four particles: a shape case fills points and directions in shape
 * space, then ShapeFinishNewParticles modifies, transforms and writes them. All random numbers
 * come from the module's own generator, so the number and order of draws decide the result and
 * must not change by accident. The phases advanced by AdvancePhases are read by the loop and
 * ping-pong modes, which spread a call's particles between the previous phase and the current one.
 */
#include "Modules/Particles/ParticleModules/ShapeModule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Modules/Particles/ParticleModules/ParticleLanes.h"
#include "Modules/Particles/ParticleModules/ParticleModuleBindings.h"
#include "Modules/Particles/ParticleModules/ParticleModuleInstall.h"
#include "Modules/Particles/ParticleModules/ParticleModuleTransfer.h"
#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRenderer.h"

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

// A Vector3f as it is stored.
struct ShapeStoredVector3
{
    ORVIX_DECLARE_SERIALIZE(Vector3f)
    float x, y, z;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};

// Goes through a stored copy so that one function serves both directions: a read changes the copy,
// which is then assigned back, and a write leaves it as it was, so the assignment changes nothing.
template<class TransferFunction>
void TransferVector3(Vector3f& v, TransferFunction& transfer, const char* name)
{
    ShapeStoredVector3 stored{v.x, v.y, v.z};
    transfer.Transfer(stored, name);
    v = Vector3f(stored.x, stored.y, stored.z);
}

// A struct of static templates, so that SetParticleModuleTransfer can be given the module's field
// list as a type and use it with whichever transfer function it needs.
struct ShapeModuleFields
{
    // The type and the scale have to be transferred before the conversion at the end, which tests
    // the first and overwrites both for old data. Radius and arc come last because their stored
    // form depends on the version.
    template<class TransferFunction>
    static void Transfer(ShapeModule& m, TransferFunction& transfer)
    {
        // Data stored with a lower version goes through the conversions below. Their limits (4, 3
        // and 2) are cumulative, so version 2 data takes all three of them.
        transfer.SetVersion(5);
        transfer.Transfer(m.type, "type");
        transfer.Transfer(m.angle, "angle");
        transfer.Transfer(m.length, "length");
        TransferVector3(m.boxThickness, transfer, "boxThickness");
        transfer.Transfer(m.radiusThickness, "radiusThickness");
        transfer.Transfer(m.donutRadius, "donutRadius");
        TransferVector3(m.position, transfer, "m_Position");
        TransferVector3(m.rotation, transfer, "m_Rotation");
        TransferVector3(m.scale, transfer, "m_Scale");
        transfer.Transfer(m.placementMode, "placementMode");
        transfer.Transfer(m.mesh, "m_Mesh");
        transfer.Transfer(m.meshRenderer, "m_MeshRenderer");
        transfer.Transfer(m.skinnedMeshRenderer, "m_SkinnedMeshRenderer");
        transfer.Transfer(m.meshMaterialIndex, "m_MeshMaterialIndex");
        transfer.Transfer(m.meshNormalOffset, "m_MeshNormalOffset");
        transfer.Transfer(m.useMeshMaterialIndex, "m_UseMeshMaterialIndex");
        transfer.Transfer(m.useMeshColors, "m_UseMeshColors");
        transfer.Transfer(m.alignToDirection, "alignToDirection");
        // The three bools just before this leave the stream at an uneven offset; the floats that
        // follow start at an aligned one. Adding a bool elsewhere would need the same care.
        transfer.Align();
        transfer.Transfer(m.randomDirectionAmount, "randomDirectionAmount");
        transfer.Transfer(m.sphericalDirectionAmount, "sphericalDirectionAmount");
        transfer.Transfer(m.randomPositionAmount, "randomPositionAmount");
        // Chosen at compile time, so transfers that cannot convert carry none of the old-version
        // code and always use the current form of radius and arc.
        if constexpr (TransferFunction::IsConvertingRead())
        {
            ConvertOldSizesAndTypes(m, transfer);
            if (transfer.IsVersionSmallerOrEqual(3))
            {
                // Up to version 3 radius and arc were single numbers, not parameters with mode,
                // spread and speed, so the missing parts are filled in with the defaults.
                ReadPlainParameter(m.radius, transfer, "radius", 1.0f);
                ReadPlainParameter(m.arc, transfer, "arc", 360.0f);
            }
            else
            {
                transfer.Transfer(m.radius, "radius");
                transfer.Transfer(m.arc, "arc");
            }
            if (transfer.IsVersionSmallerOrEqual(2))
            {
                bool randomDirection = false;
                transfer.Transfer(randomDirection, "randomDirection");
                // The old switch becomes an amount: on gives 1, off or absent gives 0. This
                // replaces whatever the randomDirectionAmount transfer above produced.
                m.randomDirectionAmount = transfer.DidReadLastProperty() && randomDirection ? 1.0f : 0.0f;
            }
        }
        else
        {
            transfer.Transfer(m.radius, "radius");
            transfer.Transfer(m.arc, "arc");
        }
    }

    // Takes data up to version 4 to the current meaning of scale and type. The size fields are
    // chosen by the type as stored, so that test comes before the type is rewritten.
    template<class TransferFunction>
    static void ConvertOldSizesAndTypes(ShapeModule& m, TransferFunction& transfer)
    {
        if (!transfer.IsVersionSmallerOrEqual(4))
            return;
        if (m.type == kShapeBox || m.type == kShapeBoxSurface || m.type == kShapeBoxEdges)
        {
            // The box is placed as a unit cube and sized by the module's scale, so the old edge
            // lengths go straight into the scale.
            transfer.Transfer(m.scale.x, "boxX");
            transfer.Transfer(m.scale.y, "boxY");
            transfer.Transfer(m.scale.z, "boxZ");
        }
        else if (ShapeTypeIsMesh(m.type))
        {
            transfer.Transfer(m.scale.x, "m_MeshScale");
            // The old mesh scale was one number for all axes, so it is copied to the other two.
            m.scale.y = m.scale.z = m.scale.x;
        }
        // Pairs of old type and replacement. The old type becomes its partner with a thickness of
        // 0, which makes the inner limit equal the outer one, so particles start on the surface. A
        // stored type 3, for example, becomes type 2 with radiusThickness 0.
        static const int32_t kLegacy[][2] = {{1, 0}, {3, 2}, {7, 4}, {9, 8}, {11, 10}};
        for (const int32_t* pair : kLegacy)
            if (m.type == pair[0])
            {
                m.type = pair[1];
                m.radiusThickness = 0.0f;
                break;
            }
    }

    // Reads an old single number into a full parameter. An absent number gives the fallback, and
    // the other members get the same values as in ResetParameter, so old data behaves as a plain
    // random draw over the whole extent.
    template<class TransferFunction>
    static void ReadPlainParameter(ShapeMultiModeParameter& parameter, TransferFunction& transfer, const char* name, float fallback)
    {
        float value = fallback;
        transfer.Transfer(value, name);
        parameter.value = transfer.DidReadLastProperty() ? value : fallback;
        parameter.mode = kShapeParameterRandom;
        parameter.spread = 0.0f;
        ResetMinMaxCurve(parameter.speed, kMinMaxCurveScalar, 1.0f);
    }
};

// Random mode without spread draws from the whole extent; the constant speed of 1 matters only
// once the mode is changed to loop or ping-pong.
void ResetParameter(ShapeMultiModeParameter& parameter, float value)
{
    parameter.value = value;
    parameter.mode = kShapeParameterRandom;
    parameter.spread = 0.0f;
    ResetMinMaxCurve(parameter.speed, kMinMaxCurveScalar, 1.0f);
}

// Also clears the running state, not just the settings: phases, mesh area and bounds, and the hold
// on mesh data. The generator is not touched here; awake and restart seed it.
void ResetShapeModule(ParticleSystemModule& module)
{
    ShapeModule& m = static_cast<ShapeModule&>(module);
    m.enabled = true;
    m.type = kShapeCone;
    m.angle = 25.0f;
    m.length = 5.0f;
    m.boxThickness = Vector3f(0.0f, 0.0f, 0.0f);
    m.radiusThickness = 1.0f;
    m.donutRadius = 0.2f;
    m.position = m.rotation = Vector3f(0.0f, 0.0f, 0.0f);
    m.scale = Vector3f(1.0f, 1.0f, 1.0f);
    m.placementMode = 0;
    m.meshMaterialIndex = 0;
    m.meshNormalOffset = 0.0f;
    m.useMeshMaterialIndex = false;
    m.useMeshColors = true;
    m.alignToDirection = false;
    m.randomDirectionAmount = m.sphericalDirectionAmount = m.randomPositionAmount = 0.0f;
    ResetParameter(m.radius, 1.0f);
    ResetParameter(m.arc, 360.0f);
    m.radiusPhase = m.radiusPhasePrevious = m.arcPhase = m.arcPhasePrevious = 0.0f;
    // The mesh is resolved again at the next preparation; the cache's arrays stay until it is rebuilt.
    m.meshCacheSource = 0;
    // Has to be given up here because ShapeMeshPrepare does nothing while the module still holds
    // data from an earlier preparation, and the mesh would then not be resolved again.
    m.acquiredMeshData.Release();
    m.meshTotalArea = 0.0f;
    // Until a mesh is resolved, ShapeBounds then starts from an empty box at the origin for the
    // mesh shapes.
    m.meshBounds = ZeroAABB;
}

// Limits a value from above 0 ("not above `floor` becomes `floor`").
float AtLeastAbove(float value, float floor) { return std::isnan(value) || value <= floor ? floor : value; }

// Brings the settings into the ranges the placement code counts on. Lengths and sizes go through
// AtLeastAbove, which also turns NaN into the floor, while an upper limit is set only where the
// value is a fraction, an angle or a choice.
void CheckShapeModule(ParticleSystemModule& module, const ParticleSystemMainSettings&)
{
    ShapeModule& m = static_cast<ShapeModule&>(module);
    m.type = ClampParticleSetting(m.type, 0, 17);
    m.angle = ClampParticleSetting(m.angle, 0.0f, 90.0f);
    m.length = AtLeastAbove(m.length, 0.0f);
    m.boxThickness = Vector3f(ClampParticleSetting(m.boxThickness.x, 0.0f, 1.0f), ClampParticleSetting(m.boxThickness.y, 0.0f, 1.0f),
        ClampParticleSetting(m.boxThickness.z, 0.0f, 1.0f));
    m.radiusThickness = ClampParticleSetting(m.radiusThickness, 0.0f, 1.0f);
    // The tube's inner limit in PlaceAnalytic is never below 0.01, so a smaller tube radius would
    // put the inner limit outside the outer one.
    m.donutRadius = AtLeastAbove(m.donutRadius, 0.01f);
    m.scale = Vector3f(AtLeastAbove(m.scale.x, 0.0f), AtLeastAbove(m.scale.y, 0.0f), AtLeastAbove(m.scale.z, 0.0f));
    m.placementMode = ClampParticleSetting(m.placementMode, 0, 2);
    m.randomDirectionAmount = ClampParticleSetting(m.randomDirectionAmount, 0.0f, 1.0f);
    m.sphericalDirectionAmount = ClampParticleSetting(m.sphericalDirectionAmount, 0.0f, 1.0f);
    m.randomPositionAmount = AtLeastAbove(m.randomPositionAmount, 0.0f);
    // Keeps the radius a usable divisor in the loop and ping-pong modes and not below the circle's
    // inner limit of 0.01. The arc may be 0, which ChooseAlongExtent handles itself.
    m.radius.value = AtLeastAbove(m.radius.value, 0.01f);
    m.radius.spread = ClampParticleSetting(m.radius.spread, 0.0f, 1.0f);
    m.arc.value = ClampParticleSetting(m.arc.value, 0.0f, 360.0f);
    m.arc.spread = ClampParticleSetting(m.arc.spread, 0.0f, 1.0f);
    // Non-finite placement inputs would only spread NaN through every new particle.
    for (float* v : {&m.position.x, &m.position.y, &m.position.z, &m.rotation.x, &m.rotation.y, &m.rotation.z, &m.meshNormalOffset})
        if (!std::isfinite(*v))
            *v = 0.0f;
    // The sub-mesh index is limited only against the mesh the module has resolved (with no sub-meshes it
    // ends at -1, which selects nothing).
    if (const Mesh* mesh = m.meshCacheSource != 0 ? dynamic_object_cast<Mesh>(FindRegisteredObject(m.meshCacheSource)) : nullptr)
    {
        const int32_t last = static_cast<int32_t>(mesh->GetSubMeshCount()) - 1;
        // The lower limit is applied first and the upper one last, so that a last index of -1
        // wins. std::clamp would not do, since its behaviour is undefined when the upper limit is
        // below the lower.
        m.meshMaterialIndex = std::min(std::max(m.meshMaterialIndex, 0), last);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Placement

struct ShapeDraws
{
    // A reference to the module's generator, so each draw advances the state that the next group,
    // and the next call, continue from.
    ParticleRandom4& random;
    uint32_t bits[4];
    float u[4];
    // Draws one number for each of the four lanes, even when the last group has fewer particles.
    // The raw bits are kept beside the floats because the box shapes pick an axis from them.
    void Next()
    {
        ParticleRandom4Next(random, bits);
        for (int k = 0; k < 4; ++k)
            u[k] = ParticleRandomBitsToFloat(bits[k]);
    }
};

// Runs from a at u = 0 to b at u = 1. Callers pass the outer limit first, so a draw of 0 lies on
// the outer surface.
float Range(float a, float b, float u) { return a * (1.0f - u) + b * u; }
float AngleDraw(float u) { return kTwoPi * (1.0f - u); }

// The test is written so that NaN fails it too: a zero, tiny or undefined vector gives the
// fallback, not a division by zero or a NaN direction.
Vector3f SafeNormal(const Vector3f& v, const Vector3f& fallback)
{
    const float lengthSq = SqrMagnitude(v);
    return lengthSq > 1e-30f ? v / std::sqrt(lengthSq) : fallback;
}

// What one placement call knows of its particles.
struct ShapeCall
{
    // Held by reference, so the phases are those of the module at the time of the call. The struct
    // lives only as long as one PlaceAnalytic call.
    const ShapeModule& shape;
    size_t first, count;
    float spacing, carry;
    // The number of particles really emitted, which can be less than count - first because the
    // arrays may include the padding of the last group. The even spread divides by this number.
    uint64_t n;
    // Where in the update a particle was born, as a fraction. With a spacing of 0.25 and a carry
    // of 0.5 the third particle gets 0.25 * 2.5 = 0.625. The clamp keeps padding lanes, whose
    // index runs on, within the step.
    float AgeFraction(size_t index) const { return std::clamp(spacing * (carry + static_cast<float>(index - first)), 0.0f, 1.0f); }
};

// The value along the driving parameter for lane k of the group at g (angle in radians for the arc).
float ChooseAlongExtent(const ShapeCall& call, const ShapeMultiModeParameter& parameter, bool isArc, size_t index, ShapeDraws& draws, int k)
{
    // The extent in the unit of the result: an arc of 90 degrees gives 1.5708, a radius stays as
    // it is.
    const float L = isArc ? parameter.value * kPi / 180.0f : parameter.value;
    // The distance between allowed positions. At 0 positions are continuous; a spread of 0.25 on a
    // full circle allows one every 90 degrees.
    const float S = L * parameter.spread;
    switch (parameter.mode)
    {
    case kShapeParameterRandom:
    {
        const float u = draws.u[k];
        if (S > 0.0f)
        {
            const float q = L / S;
            // Rounds the number of steps up, so that a last, shorter step still gets its share of
            // the draws.
            float m = std::trunc(q);
            if (q > m)
                m += 1.0f;
            // With a full circle and a spread of 0.25 there are 4 steps; u = 0.3 gives floor(2.8)
            // = 2, which is 180 degrees.
            return S * std::floor(m * (1.0f - u));
        }
        return L * (1.0f - u);
    }
    case kShapeParameterLoop:
    case kShapeParameterPingPong:
    {
        // The arc's phase counts turns and is converted to radians, while the radius phase is
        // already in units of length. A is the current phase and B the previous one, so an age
        // fraction of 0 gives the current phase.
        const float A = isArc ? call.shape.arcPhase * kTwoPi : call.shape.radiusPhase;
        const float B = isArc ? call.shape.arcPhasePrevious * kTwoPi : call.shape.radiusPhasePrevious;
        float P = A + (B - A) * call.AgeFraction(index);
        // The position is snapped to its step before it is wrapped, so the steps are counted from
        // phase 0 and not from the start of the current lap.
        if (S > 0.0f)
            P = S * std::floor(P / S);
        // An arc of 0 is allowed and would make both divisions below undefined.
        if (L <= 0.0f)
            return 0.0f;
        if (parameter.mode == kShapeParameterLoop)
        {
            // Truncation keeps the sign of P, so a phase running backwards leaves a negative rest
            // that is moved up by one extent. For an extent of 2, P = 5 gives 1 and P = -0.5 gives
            // 1.5.
            float wrapped = P - L * std::trunc(P / L);
            if (wrapped < 0.0f)
                wrapped += L;
            return wrapped;
        }
        const float x = P / L;
        // The place within a there-and-back trip two extents long. The absolute value makes
        // negative phases mirror positive ones.
        float j = std::fabs(x - 2.0f * std::trunc(x / 2.0f));
        // The way back is mirrored: for an extent of 2, P = 3 gives x = 1.5, j just under 0.5 and
        // a position of about 1. The small subtraction matters at the turning point, where j = 1
        // would otherwise lose its whole part below and jump to the start.
        if (j >= 1.0f)
            j = 2.0f - j - 0.000001f;
        return L * (j - std::floor(j));
    }
    default:
    {
        // Spreads the call's particles evenly. On a full circle the end is the start, so 4
        // particles divide by 4 and land at 0, 90, 180 and 270 degrees. On an open extent both
        // ends are used: 4 particles on 90 degrees divide by 3 and land at 0, 30, 60 and 90.
        uint64_t D = isArc && parameter.value == 360.0f ? call.n : (call.n > 0 ? call.n - 1 : 0);
        // One particle on an open extent would divide by 0; it sits at the start instead.
        if (call.n <= 1)
            D = 1;
        float value = L * static_cast<float>(index - call.first) / static_cast<float>(D);
        if (S > 0.0f)
            value = S * std::floor(value / S);
        return value;
    }
    }
}

// sin(2 pi x) for |x| <= 0.25: the odd Taylor polynomial to x^11, within 6e-8 of the true value.
inline float SinTurnsQuarter(float x)
{
    // Each coefficient is (2 pi)^n / n! with alternating sign, so the argument can stay in turns.
    // SinTurnsQuarter4 repeats these numbers and has to be changed along with them.
    constexpr float c1 = 6.28318530717959f, c3 = -41.3417022403997f, c5 = 81.6052492760750f, c7 = -76.7058597530613f,
                    c9 = 42.0586939448415f, c11 = -15.0946425768229f;
    const float x2 = x * x;
    return x * (c1 + x2 * (c3 + x2 * (c5 + x2 * (c7 + x2 * (c9 + x2 * c11)))));
}

// Sine and cosine of four angles given in turns, without libm calls: x is reduced to r = x - round(x) in
// [-0.5, 0.5], the sine folded into [-0.25, 0.25] by sin(pi - a) = sin(a), the cosine taken as the sine of
// 0.25 - |r|. From 2^23 on every float is a whole number of turns (r = 0); an infinite or undefined angle
// (a record's phase speed can make one) gives undefined values, as the library's functions do, instead of
// a conversion to an integer that the number does not fit.
void SinCosTurns4(const float x[4], float s[4], float c[4])
{
    for (int k = 0; k < 4; ++k)
    {
        // Adding half a turn away from zero lets the truncating conversion round to the nearest
        // whole turn: 0.8 becomes 1.3, then 1, which leaves r = -0.2.
        const float shifted = x[k] + (x[k] >= 0.0f ? 0.5f : -0.5f);
        const float r = std::fabs(x[k]) < 8388608.0f ? x[k] - static_cast<float>(static_cast<int32_t>(shifted))
                                                     : (std::isfinite(x[k]) ? 0.0f : std::numeric_limits<float>::quiet_NaN());
        // Brings the angle into the polynomial's range. For r = 0.4 (144 degrees) the fold is 0.1
        // (36 degrees), which has the same sine.
        const float fold = r > 0.25f ? 0.5f - r : (r < -0.25f ? -0.5f - r : r);
        s[k] = SinTurnsQuarter(fold);
        // Needs no fold, because |r| is at most 0.5 and the argument therefore stays within a
        // quarter turn. For r = 0.4 it is -0.15, giving the cosine of 144 degrees, about -0.809.
        c[k] = SinTurnsQuarter(0.25f - std::fabs(r));
    }
}

// Per lane, the cone's base point (a, b) relative to the radius, for base angles theta in radians.
void ConeBase4(const ShapeModule& shape, const float theta[4], const float u[4], float a[4], float b[4])
{
    // Limits the squared relative radius, not the radius itself: a thickness of 0.5 reaches in to
    // sqrt(0.5), about 0.71. At full thickness the floor leaves a hole of relative radius 0.1, so
    // the base point is never exactly on the axis.
    const float inner = std::max(1.0f - shape.radiusThickness, 0.01f);
    float turns[4], sine[4], cosine[4];
    for (int k = 0; k < 4; ++k)
        turns[k] = theta[k] * (1.0f / kTwoPi);
    SinCosTurns4(turns, sine, cosine);
    for (int k = 0; k < 4; ++k)
    {
        // The square root spreads the points evenly over the disc's area; a linear draw would
        // crowd them towards the centre.
        const float rho = std::sqrt(Range(1.0f, inner, u[k]));
        a[k] = rho * cosine[k];
        b[k] = rho * sine[k];
    }
}

// The common cone: random arc without spread, no direction or position modifiers, no rotation written.
// The same draws in the same order as the general path, four lanes at once.
bool ConeTakesTheFastPath(const ShapeModule& shape, const ParticleStorage& p, uint32_t flags)
{
    // Each condition excludes something PlaceConeFast has no code for: other arc modes and steps,
    // modifiers that draw more numbers, and rotations that need the direction before the
    // transform. The amounts are tested as the exact opposite of the "> 0" tests on the general
    // path. Without lanes the result is false, so the empty PlaceConeFast is not reached.
    return PARTICLE_LANES && shape.type == kShapeCone && shape.arc.mode == kShapeParameterRandom && shape.arc.spread <= 0.0f &&
           shape.randomDirectionAmount <= 0.0f && shape.sphericalDirectionAmount <= 0.0f && shape.randomPositionAmount <= 0.0f &&
           !(p.has3DRotation && (flags & 1u) != 0) && !(p.hasRotationAxis && (flags & 0x100u) != 0);
}

#if PARTICLE_LANES
// Four vectors stored by component, so that one instruction works on the same component of four
// particles.
struct Lanes3
{
    __m128 x, y, z;
};

// One step of the four-lane xorshift generator, written back into the state. The sequence has to
// match ParticleRandom4Next followed by ParticleRandomBitsToFloat, or a cone would come out
// differently depending on the path it takes.
inline __m128 Draw4(ParticleRandom4& r)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.x));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.w));
    const __m128i t = _mm_xor_si128(x, _mm_slli_epi32(x, 11));
    // Moves y, z and w down by one place in a single overlapping copy, hence memmove. It relies on
    // the four state arrays lying next to each other in that order, and on x and w having been
    // loaded before.
    std::memmove(r.x, r.y, sizeof(r.x) * 3);
    x = _mm_xor_si128(_mm_xor_si128(w, _mm_srli_epi32(w, 19)), _mm_xor_si128(t, _mm_srli_epi32(t, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.w), x);
    const __m128i low = _mm_and_si128(x, _mm_set1_epi32(0x7FFFFF));
    // The low 23 bits fit a float exactly, and the factor brings them into the range 0 to 1.
    return _mm_mul_ps(_mm_cvtepi32_ps(low), _mm_set1_ps(1.192093e-7f));
}

// Works bit by bit, so each lane of the mask has to be all ones or all zeros, as the SSE
// comparisons produce.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

inline __m128 SinTurnsQuarter4(__m128 x)
{
    const __m128 x2 = _mm_mul_ps(x, x);
    __m128 v = _mm_set1_ps(-15.0946425768229f);
    v = _mm_add_ps(_mm_mul_ps(v, x2), _mm_set1_ps(42.0586939448415f));
    v = _mm_add_ps(_mm_mul_ps(v, x2), _mm_set1_ps(-76.7058597530613f));
    v = _mm_add_ps(_mm_mul_ps(v, x2), _mm_set1_ps(81.6052492760750f));
    v = _mm_add_ps(_mm_mul_ps(v, x2), _mm_set1_ps(-41.3417022403997f));
    v = _mm_add_ps(_mm_mul_ps(v, x2), _mm_set1_ps(6.28318530717959f));
    return _mm_mul_ps(v, x);
}

// v / |v|, or the fallback where |v|^2 is not above 1e-30.
inline Lanes3 SafeNormal4(const Lanes3& v, const Vector3f& fallback)
{
    const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(v.x, v.x), _mm_mul_ps(v.y, v.y)), _mm_mul_ps(v.z, v.z));
    const __m128 ok = _mm_cmpgt_ps(lengthSq, _mm_set1_ps(1e-30f));
    // The maximum keeps the divisor away from zero in lanes that will take the fallback; all lanes
    // are computed whichever value is selected.
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(_mm_max_ps(lengthSq, _mm_set1_ps(1e-30f))));
    return Lanes3{Select(ok, _mm_mul_ps(v.x, inverse), _mm_set1_ps(fallback.x)), Select(ok, _mm_mul_ps(v.y, inverse), _mm_set1_ps(fallback.y)),
        Select(ok, _mm_mul_ps(v.z, inverse), _mm_set1_ps(fallback.z))};
}

// Reads the matrix by columns, `stride` floats apart: with a stride of 3, row 1 uses m[1], m[4]
// and m[7].
inline Lanes3 Multiply3(const float* m, int stride, const Lanes3& v)
{
    auto row = [&](int r) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[r]), v.x), _mm_mul_ps(_mm_set1_ps(m[r + stride]), v.y)),
            _mm_mul_ps(_mm_set1_ps(m[r + 2 * stride]), v.z));
    };
    return Lanes3{row(0), row(1), row(2)};
}

// Does for four cone particles at once what the cone case, ConeBase4 and ShapeFinishNewParticles
// do together. A change to the cone in any of those has to be made here too.
void PlaceConeFast(ShapeModule& shape, ParticleStorage& p, size_t first, const Matrix3x3f& E, const Matrix4x4f& M)
{
    const size_t count = p.GetParticleCount();
    const float R = shape.radius.value;
    const float alpha = shape.angle * kPi / 180.0f;
    const __m128 sinAlpha = _mm_set1_ps(std::sin(alpha)), cosAlpha = _mm_set1_ps(std::cos(alpha));
    // The arc in turns, the unit the sine polynomial takes: 90 degrees becomes 0.25.
    const __m128 arc = _mm_set1_ps(shape.arc.value * kPi / 180.0f * (1.0f / kTwoPi));
    const float inner = std::max(1.0f - shape.radiusThickness, 0.01f);
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f), radius = _mm_set1_ps(R);
    // Negative zero has only the sign bit set. It serves below to copy the sign of an angle and to
    // strip it.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // Position: E (M p); direction: E normalise(M3 d). E M is formed once, with E's image of M's translation.
    Matrix3x3f M3, EM;
    Matrix3x3FromMatrix4x4(M, M3);
    for (int c = 0; c < 3; ++c)
        EM.SetColumn(c, E.MultiplyVector3(M3.GetColumn(c)));
    // E (M p) equals (E M3) p plus E times M's translation. The second part is the same for every
    // particle, so it is worked out once.
    const Vector3f offset = E.MultiplyVector3(M.GetPosition());
    for (size_t g = first; g < count; g += 4)
    {
        // The arc's angle in turns, then the base point at radius sqrt(lerp(1, inner, u)).
        const __m128 turns = _mm_mul_ps(arc, _mm_sub_ps(one, Draw4(shape.random)));
        const __m128 u = Draw4(shape.random);
        // Rounds to the nearest turn as SinCosTurns4 does. The check for huge or undefined angles
        // is left out, since an arc limited to 360 degrees gives at most one turn.
        const __m128 rounded = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(turns, _mm_or_ps(half, _mm_and_ps(turns, signBit)))));
        const __m128 r = _mm_sub_ps(turns, rounded);
        const __m128 above = _mm_cmpgt_ps(r, quarter), below = _mm_cmplt_ps(r, _mm_sub_ps(_mm_setzero_ps(), quarter));
        const __m128 fold = Select(above, _mm_sub_ps(half, r), Select(below, _mm_sub_ps(_mm_sub_ps(_mm_setzero_ps(), half), r), r));
        const __m128 sine = SinTurnsQuarter4(fold);
        const __m128 cosine = SinTurnsQuarter4(_mm_sub_ps(quarter, _mm_andnot_ps(signBit, r)));
        const __m128 rho = _mm_sqrt_ps(_mm_add_ps(_mm_sub_ps(one, u), _mm_mul_ps(_mm_set1_ps(inner), u)));
        const __m128 a = _mm_mul_ps(rho, cosine), b = _mm_mul_ps(rho, sine);

        const Lanes3 point{_mm_mul_ps(radius, a), _mm_mul_ps(radius, b), _mm_setzero_ps()};
        // The tilt grows with the distance from the axis: at the rim (relative radius 1) the
        // direction leans by the full angle, while near the centre it points almost straight along
        // z.
        const Lanes3 d = SafeNormal4(Lanes3{_mm_mul_ps(sinAlpha, a), _mm_mul_ps(sinAlpha, b), cosAlpha}, Vector3f(0.0f, 0.0f, 1.0f));
        Lanes3 q = Multiply3(EM.GetPtr(), 3, point);
        q.x = _mm_add_ps(q.x, _mm_set1_ps(offset.x));
        q.y = _mm_add_ps(q.y, _mm_set1_ps(offset.y));
        q.z = _mm_add_ps(q.z, _mm_set1_ps(offset.z));
        // Normalised between the two matrices, so the module's scale bends the direction without
        // changing its length, while a scale in E does carry through to the velocity.
        const Lanes3 e = Multiply3(E.GetPtr(), 3, SafeNormal4(Multiply3(M3.GetPtr(), 3, d), Vector3f(0.0f, 0.0f, 1.0f)));
        if (g + 4 <= count)
        {
            // Positions are added, because the slots already hold a starting position; velocities
            // are replaced by the direction.
            auto add = [g](dynamic_array<float>& column, __m128 v) { _mm_storeu_ps(&column[g], _mm_add_ps(_mm_loadu_ps(&column[g]), v)); };
            add(p.positionX, q.x);
            add(p.positionY, q.y);
            add(p.positionZ, q.z);
            _mm_storeu_ps(&p.velocityX[g], e.x);
            _mm_storeu_ps(&p.velocityY[g], e.y);
            _mm_storeu_ps(&p.velocityZ[g], e.z);
            continue;
        }
        // The last group may be incomplete, and a four-wide store would write past the particle
        // count. Its lanes go through a small buffer and only the existing ones are copied.
        float lanes[6][4];
        _mm_storeu_ps(lanes[0], q.x), _mm_storeu_ps(lanes[1], q.y), _mm_storeu_ps(lanes[2], q.z);
        _mm_storeu_ps(lanes[3], e.x), _mm_storeu_ps(lanes[4], e.y), _mm_storeu_ps(lanes[5], e.z);
        for (size_t k = 0; g + k < count; ++k)
        {
            p.positionX[g + k] += lanes[0][k], p.positionY[g + k] += lanes[1][k], p.positionZ[g + k] += lanes[2][k];
            p.velocityX[g + k] = lanes[3][k], p.velocityY[g + k] = lanes[4][k], p.velocityZ[g + k] = lanes[5][k];
        }
    }
}
#else
// Lets PlaceAnalytic compile unchanged without lanes; ConeTakesTheFastPath is false in that case.
void PlaceConeFast(ShapeModule&, ParticleStorage&, size_t, const Matrix3x3f&, const Matrix4x4f&) {}
#endif

// Draws points and directions in the shape's own space, group by group. The cases stop at raw,
// possibly unnormalised directions, and ShapeFinishNewParticles does the rest for all of them.
void PlaceAnalytic(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t emitted, const Matrix4x4f& emission,
    uint32_t callFlags, float spacing, float offset)
{
    ShapeModule& shape = job.modules->shape;
    const size_t count = p.GetParticleCount();
    // With nothing to place the call ends before any draw, so the generator's state stays as it
    // was.
    if (first >= count)
        return;
    Matrix4x4f M;
    ShapeModuleTransform(shape, job.state->shapeOnlyScale, M);
    Matrix3x3f E;
    Matrix3x3FromMatrix4x4(emission, E);
    const ShapeCall call{shape, first, count, spacing, offset, emitted};
    // The bits change meaning here. Bit 0 of the caller's flags asks for the rotation axis and
    // moves to 0x100, which frees bit 0 to mean alignment to the direction for the code further
    // down.
    const uint32_t flags = (shape.alignToDirection ? 1u : 0u) | ((callFlags & 1u) != 0 ? 0x100u : 0u);
    if (ConeTakesTheFastPath(shape, p, flags))
    {
        PlaceConeFast(shape, p, first, E, M);
        return;
    }
    const float R = shape.radius.value;
    const float alpha = shape.angle * kPi / 180.0f;
    // Once per call: libm's sine is not hoisted out of the lane loops by the compiler.
    const float sinAlpha = std::sin(alpha), cosAlpha = std::cos(alpha);
    const int32_t type = shape.type;
    const bool arcDriven = type == kShapeCone || type == kShapeConeVolume || type == kShapeCircle || type == kShapeDonut;
    ShapeDraws draws{shape.random, {}, {}};

    for (size_t g = first; g < count; g += 4)
    {
        float pt[3][4] = {}, dir[3][4] = {};
        // A copy for each group, because the cone case applies the amount itself and then clears
        // it for the finishing step.
        float randomDirection = shape.randomDirectionAmount;
        float along[4] = {};
        if (arcDriven || type == kShapeEdge)
        {
            // An edge runs along the radius parameter; the round shapes run along the arc.
            const ShapeMultiModeParameter& driver = type == kShapeEdge ? shape.radius : shape.arc;
            // Only the random mode uses up numbers here. In the other modes the position follows
            // from index and phase, so changing the mode also shifts every later draw.
            if (driver.mode == kShapeParameterRandom)
                draws.Next();
            for (int k = 0; k < 4; ++k)
                along[k] = ChooseAlongExtent(call, driver, type != kShapeEdge, g + k, draws, k);
        }
        auto set = [&](int k, const Vector3f& point, const Vector3f& direction) {
            pt[0][k] = point.x, pt[1][k] = point.y, pt[2][k] = point.z;
            dir[0][k] = direction.x, dir[1][k] = direction.y, dir[2][k] = direction.z;
        };
        switch (type)
        {
        case kShapeSphere:
        case kShapeHemisphere:
        {
            float u1[4], u2[4];
            draws.Next();
            std::copy(draws.u, draws.u + 4, u1);
            draws.Next();
            std::copy(draws.u, draws.u + 4, u2);
            draws.Next();
            for (int k = 0; k < 4; ++k)
            {
                // An even draw of the cosine, not of the angle, covers the sphere's surface
                // evenly; drawing the angle would crowd the poles.
                const float cosTheta = 1.0f - 2.0f * u1[k];
                const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
                const float phi = AngleDraw(u2[k]);
                // The cube root spreads the points evenly through the volume. The inner limit
                // therefore applies to the cubed relative radius: a thickness of 0.5 reaches in to
                // about 0.79 of the radius.
                const float r = R * std::cbrt(Range(1.0f, std::max(1.0f - shape.radiusThickness, 0.01f), draws.u[k]));
                Vector3f point(r * sinTheta * std::cos(phi), r * sinTheta * std::sin(phi), r * cosTheta);
                // The lower half is mirrored up, so a hemisphere takes the same number of draws as
                // a sphere and no point has to be rejected.
                if (type == kShapeHemisphere)
                    point.z = std::fabs(point.z);
                set(k, point, point);
            }
            break;
        }
        case kShapeBox:
        case kShapeBoxSurface:
        case kShapeBoxEdges:
        {
            float b[3][4];
            for (int axis = 0; axis < 3; ++axis)
            {
                draws.Next();
                // A unit cube centred on the origin; its real size comes from the scale in M.
                for (int k = 0; k < 4; ++k)
                    b[axis][k] = 0.5f - draws.u[k];
            }
            if (type != kShapeBox)
            {
                draws.Next();
                for (int k = 0; k < 4; ++k)
                {
                    // The same random axis serves both types. With axis 1 chosen, a surface point
                    // has y pushed to a face, while an edge point has x and z pushed out and y
                    // left free along the edge.
                    const uint32_t chosen = draws.bits[k] % 3u;
                    for (uint32_t axis = 0; axis < 3; ++axis)
                    {
                        const bool snap = type == kShapeBoxSurface ? axis == chosen : axis != chosen;
                        if (snap)
                            b[axis][k] = b[axis][k] < 0.0f ? -0.5f : 0.5f;
                    }
                }
                const float thickness[3] = {shape.boxThickness.x, shape.boxThickness.y, shape.boxThickness.z};
                for (int axis = 0; axis < 3; ++axis)
                {
                    draws.Next();
                    // Pulls each coordinate towards the centre by up to that axis's thickness: a
                    // thickness of 0.5 and a draw of 0.5 multiply it by 0.75. A thickness of 0
                    // leaves the point on the face or edge.
                    for (int k = 0; k < 4; ++k)
                        b[axis][k] *= Range(1.0f, 1.0f - thickness[axis], draws.u[k]);
                }
            }
            for (int k = 0; k < 4; ++k)
                set(k, Vector3f(b[0][k], b[1][k], b[2][k]), Vector3f(0.0f, 0.0f, 1.0f));
            break;
        }
        case kShapeCone:
        case kShapeConeVolume:
        {
            float a[4], bb[4];
            draws.Next();
            ConeBase4(shape, along, draws.u, a, bb);
            if (type == kShapeCone)
            {
                // A cone mixes its tilt towards a random point of the base disc, not towards a
                // free direction. The result stays inside the cone's angle, which ShapeBounds
                // counts on for this type.
                if (shape.randomDirectionAmount > 0.0f)
                {
                    float psi[4];
                    draws.Next();
                    for (int k = 0; k < 4; ++k)
                        psi[k] = AngleDraw(draws.u[k]);
                    draws.Next();
                    for (int k = 0; k < 4; ++k)
                    {
                        const float A = shape.randomDirectionAmount;
                        const float sigma = std::sqrt(Range(1.0f, 0.01f, draws.u[k]));
                        const float da = a[k] + A * (sigma * std::cos(psi[k]) - a[k]);
                        const float db = bb[k] + A * (sigma * std::sin(psi[k]) - bb[k]);
                        set(k, Vector3f(R * a[k], R * bb[k], 0.0f), Vector3f(sinAlpha * da, sinAlpha * db, cosAlpha));
                    }
                }
                else
                    for (int k = 0; k < 4; ++k)
                        set(k, Vector3f(R * a[k], R * bb[k], 0.0f), Vector3f(sinAlpha * a[k], sinAlpha * bb[k], cosAlpha));
                // The amount has been used up above; passing it on would let
                // ShapeFinishNewParticles scatter the directions a second time, over the whole
                // sphere.
                randomDirection = 0.0f;
            }
            else
            {
                draws.Next();
                for (int k = 0; k < 4; ++k)
                {
                    const Vector3f d(sinAlpha * a[k], sinAlpha * bb[k], cosAlpha);
                    // The unit direction makes the offset a true distance of up to the cone's
                    // length, whatever the tilt. If the direction has no length, the fallback of
                    // zero leaves the point on the base.
                    const Vector3f nHat = SafeNormal(d, Vector3f(0.0f, 0.0f, 0.0f));
                    set(k, Vector3f(R * a[k], R * bb[k], 0.0f) + nHat * (shape.length * draws.u[k]), d);
                }
            }
            break;
        }
        case kShapeCircle:
        {
            draws.Next();
            for (int k = 0; k < 4; ++k)
            {
                // A straight draw between the two radii, without the square root the cone's base
                // uses, so points are denser towards the centre. The inner limit here is an
                // absolute 0.01, not a relative one.
                const float r = Range(R, std::max(R * (1.0f - shape.radiusThickness), 0.01f), draws.u[k]);
                const Vector3f point(r * std::cos(along[k]), r * std::sin(along[k]), 0.0f);
                set(k, point, point);
            }
            break;
        }
        case kShapeEdge:
            // The draw covers 0 to R and is stretched over both sides: for R = 1 a value of 0.25
            // gives x = -0.5.
            for (int k = 0; k < 4; ++k)
                set(k, Vector3f(2.0f * along[k] - R, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f));
            break;
        case kShapeDonut:
        {
            float psi[4];
            draws.Next();
            for (int k = 0; k < 4; ++k)
                psi[k] = AngleDraw(draws.u[k]);
            draws.Next();
            const float T = shape.donutRadius;
            for (int k = 0; k < 4; ++k)
            {
                // The distance from the middle line of the tube. The arc angle goes around the
                // ring and psi around the tube, and the direction points straight out of the tube.
                const float tau = Range(T, std::max(T * (1.0f - shape.radiusThickness), 0.01f), draws.u[k]);
                const float c = std::cos(along[k]), s = std::sin(along[k]);
                set(k, Vector3f(c * (R + tau * std::cos(psi[k])), s * (R + tau * std::cos(psi[k])), tau * std::sin(psi[k])),
                    Vector3f(c * std::cos(psi[k]), s * std::cos(psi[k]), std::sin(psi[k])));
            }
            break;
        }
        default:
            // Leaves before the finishing step, so no particle is written for a type without a
            // case.
            return;
        }
        // Continues with the same generator, so its draws follow this group's shape draws and come
        // before those of the next group.
        ShapeFinishNewParticles(E, M, p, g, pt, dir, shape.random, randomDirection, shape.sphericalDirectionAmount, shape.randomPositionAmount, flags);
    }
}

// `spacing` and `offset` are the emission's: a sub-emitter's request brings its own. `emitted` is the call's
// count of new particles; the arrays from `first` on also hold the padding of the last group.
void PlaceNewParticles(ParticleUpdateJobData& job, ParticleStorage& p, size_t first, size_t emitted, const Matrix4x4f& emission,
    uint32_t flags, float spacing, float offset)
{
    // Mesh shapes are sent off first and do not receive the spacing, the offset or the emitted
    // count, which only the analytic modes need.
    ShapeModule& shape = job.modules->shape;
    const int32_t type = shape.type;
    if (ShapeTypeIsMesh(type))
    {
        ShapeMeshPlace(job, p, first, emission, flags);
        return;
    }
    // Legacy surface types and unknown ones leave the particles as the main module set them.
    switch (type)
    {
    case kShapeSphere:
    case kShapeHemisphere:
    case kShapeCone:
    case kShapeBox:
    case kShapeConeVolume:
    case kShapeCircle:
    case kShapeEdge:
    case kShapeBoxSurface:
    case kShapeBoxEdges:
    case kShapeDonut:
        PlaceAnalytic(job, p, first, emitted, emission, flags, spacing, offset);
        break;
    default:
        break;
    }
}

// Moves both phases on by the step times their speed at the current point of the system's
// duration; a duration of 0 reads the curves at their start.
void AdvancePhases(ParticleUpdateJobData& job, float dt)
{
    ShapeModule& shape = job.modules->shape;
    const float duration = job.settings->duration;
    const float t = duration > 0.0f ? job.state->time / duration : 0.0f;
    // The old value has to be saved before the advance. With phases of 0.3 and 0.4, a particle
    // with an age fraction of 0.5 is placed at 0.35 and not bunched with the others at 0.4.
    shape.radiusPhasePrevious = shape.radiusPhase;
    shape.radiusPhase += dt * EvaluateMinMaxCurve(shape.radius.speed, t, 1.0f);
    shape.arcPhasePrevious = shape.arcPhase;
    shape.arcPhase += dt * EvaluateMinMaxCurve(shape.arc.speed, t, 1.0f);
}

// If the candidate is NaN, the comparison is false and the current value stays. ShapeBounds can
// produce one by multiplying an infinite direction limit by 0.
float KeepMin(float current, float candidate) { return candidate < current ? candidate : current; }
float KeepMax(float current, float candidate) { return candidate > current ? candidate : current; }

// First the box of possible starting points, then its growth by the range of possible directions.
// The ranges mirror what PlaceAnalytic produces, so a change to a shape's points or directions has
// to be repeated here.
void ShapeBounds(const ParticleSystemModuleSet& modules, const Vector3f& shapeScale, MinMaxBox& box, float U, float V)
{
    const ShapeModule& shape = modules.shape;
    const float R = shape.radius.value;
    const float alpha = shape.angle * kPi / 180.0f;
    // Types without a case below keep the incoming box as their starting point.
    Vector3f lo = box.m_Min, hi = box.m_Max;
    switch (shape.type)
    {
    case kShapeSphere:
        lo = Vector3f(-R, -R, -R), hi = Vector3f(R, R, R);
        break;
    case kShapeHemisphere:
        lo = Vector3f(-R, -R, 0.0f), hi = Vector3f(R, R, R);
        break;
    case kShapeCone:
        lo = Vector3f(-R, -R, -0.0f), hi = Vector3f(R, R, 0.0f);
        break;
    case kShapeBox:
    case kShapeBoxSurface:
    case kShapeBoxEdges:
        lo = Vector3f(-0.5f, -0.5f, -0.5f), hi = Vector3f(0.5f, 0.5f, 0.5f);
        break;
    case kShapeConeVolume:
    {
        // The rim widens with the tilt: a radius of 1, a length of 5 and an angle of 30 degrees
        // give a top radius of 3.5 at a height of about 4.33.
        const float r = R + shape.length * std::sin(alpha);
        lo = Vector3f(-r, -r, -0.0f), hi = Vector3f(r, r, shape.length * std::cos(alpha));
        break;
    }
    case kShapeCircle:
        // Flat shapes get a small depth, so the box does not collapse on the axes they do not
        // fill.
        lo = Vector3f(-R, -R, -0.1f), hi = Vector3f(R, R, 0.1f);
        break;
    case kShapeEdge:
        lo = Vector3f(-R, -0.1f, -0.1f), hi = Vector3f(R, 0.1f, 0.1f);
        break;
    case kShapeDonut:
    {
        const float r = R + shape.donutRadius;
        lo = Vector3f(-r, -r, -shape.donutRadius), hi = Vector3f(r, r, shape.donutRadius);
        break;
    }
    case kShapeMesh:
    case kShapeMeshRenderer:
    case kShapeSkinnedMeshRenderer:
        lo = shape.meshBounds.GetMin(), hi = shape.meshBounds.GetMax();
        break;
    default:
        break;
    }
    // The same two scales that ShapeModuleTransform multiplies. The module's position and rotation
    // are not applied in this function.
    lo = Scale(Scale(lo, shape.scale), shapeScale);
    hi = Scale(Scale(hi, shape.scale), shapeScale);

    // Starts as an inverted range that any case below replaces.
    Vector3f dmin(INFINITY, INFINITY, INFINITY), dmax(-INFINITY, -INFINITY, -INFINITY);
    const float s = std::sin(alpha);
    if (shape.randomDirectionAmount > 0.0f)
    {
        // A cone keeps its narrow range even with random directions, because its case blends
        // within the base disc.
        if (shape.type == kShapeCone)
            dmin = Vector3f(-s, -s, 0.0f), dmax = Vector3f(s, s, 1.0f);
        else if (shape.type != kShapeConeSurface)
        {
            dmin = Vector3f(-1.0f, -1.0f, -1.0f), dmax = Vector3f(1.0f, 1.0f, 1.0f);
            // With a lower direction limit of -1, a negative factor would move the lower side
            // inwards, so both factors are taken as magnitudes.
            U = std::fabs(U);
            V = std::fabs(V);
        }
    }
    else
        switch (shape.type)
        {
        case kShapeSphere:
        case kShapeMesh:
        case kShapeCircle:
        case kShapeMeshRenderer:
        case kShapeSkinnedMeshRenderer:
        case kShapeDonut:
            dmin = Vector3f(-1.0f, -1.0f, -1.0f), dmax = Vector3f(1.0f, 1.0f, 1.0f);
            break;
        case kShapeHemisphere:
            dmin = Vector3f(-1.0f, -1.0f, 0.0f), dmax = Vector3f(1.0f, 1.0f, 1.0f);
            break;
        case kShapeCone:
        case kShapeConeVolume:
            dmin = Vector3f(-s, -s, 0.0f), dmax = Vector3f(s, s, 1.0f);
            break;
        case kShapeBox:
        case kShapeBoxSurface:
        case kShapeBoxEdges:
            dmin = Vector3f(0.0f, 0.0f, 0.0f), dmax = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        case kShapeEdge:
            dmin = Vector3f(0.0f, 0.0f, 0.0f), dmax = Vector3f(0.0f, 1.0f, 0.0f);
            break;
        default:
            break;
        }
    // Walks the components as arrays, which relies on Vector3f storing x, y and z next to each
    // other.
    float* bl = &lo.x;
    float* bh = &hi.x;
    const float* mn = &dmin.x;
    const float* mx = &dmax.x;
    for (int a = 0; a < 3; ++a)
    {
        // V carries the box's own sides along the direction range: a side at -1 with a direction
        // limit of -1 and V = 2 moves to -3. A side is never moved inwards.
        bl[a] = KeepMin(bl[a], bl[a] + mn[a] * V);
        bh[a] = KeepMax(bh[a], bh[a] + mx[a] * V);
        // U stretches from the origin instead of the side. Both direction limits are tried,
        // because a negative U swaps them: limits 0 and 1 with U = -3 reach down to -3.
        bl[a] = KeepMin(KeepMin(bl[a], mn[a] * U), mx[a] * U);
        bh[a] = KeepMax(KeepMax(bh[a], mn[a] * U), mx[a] * U);
    }
    box.m_Min = lo;
    box.m_Max = hi;
}

// Ties each property path to a field by text, so renaming a member does not rename its path. The
// type, the arc and radius modes, the donut radius and the mesh references have no row here.
const ParticleBindingRow kShapeModuleBindingRows[] = {
    PARTICLE_BIND_ENABLED(ShapeModule, shape),
    PARTICLE_BIND_FLOAT("ShapeModule.radius.value", shape.radius.value),
    PARTICLE_BIND_FLOAT("ShapeModule.radius.spread", shape.radius.spread),
    PARTICLE_BIND_CURVE("ShapeModule.radius.speed", shape.radius.speed),
    PARTICLE_BIND_FLOAT("ShapeModule.radiusThickness", shape.radiusThickness),
    PARTICLE_BIND_FLOAT("ShapeModule.angle", shape.angle),
    PARTICLE_BIND_FLOAT("ShapeModule.length", shape.length),
    PARTICLE_BIND_FLOAT("ShapeModule.boxThickness.x", shape.boxThickness.x),
    PARTICLE_BIND_FLOAT("ShapeModule.boxThickness.y", shape.boxThickness.y),
    PARTICLE_BIND_FLOAT("ShapeModule.boxThickness.z", shape.boxThickness.z),
    PARTICLE_BIND_FLOAT("ShapeModule.arc.value", shape.arc.value),
    PARTICLE_BIND_FLOAT("ShapeModule.arc.spread", shape.arc.spread),
    PARTICLE_BIND_CURVE("ShapeModule.arc.speed", shape.arc.speed),
    PARTICLE_BIND_INT("ShapeModule.m_MeshMaterialIndex", shape.meshMaterialIndex),
    PARTICLE_BIND_FLOAT("ShapeModule.m_MeshNormalOffset", shape.meshNormalOffset),
    PARTICLE_BIND_BOOL("ShapeModule.alignToDirection", shape.alignToDirection),
    PARTICLE_BIND_FLOAT("ShapeModule.randomDirectionAmount", shape.randomDirectionAmount),
    PARTICLE_BIND_FLOAT("ShapeModule.sphericalDirectionAmount", shape.sphericalDirectionAmount),
    PARTICLE_BIND_FLOAT("ShapeModule.randomPositionAmount", shape.randomPositionAmount),
    PARTICLE_BIND_BOOL("ShapeModule.m_UseMeshMaterialIndex", shape.useMeshMaterialIndex),
    PARTICLE_BIND_BOOL("ShapeModule.m_UseMeshColors", shape.useMeshColors),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Position.x", shape.position.x),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Position.y", shape.position.y),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Position.z", shape.position.z),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Rotation.x", shape.rotation.x),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Rotation.y", shape.rotation.y),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Rotation.z", shape.rotation.z),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Scale.x", shape.scale.x),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Scale.y", shape.scale.y),
    PARTICLE_BIND_FLOAT("ShapeModule.m_Scale.z", shape.scale.z),
};
} // namespace

void ShapeModuleTransform(const ShapeModule& shape, const Vector3f& shapeScale, Matrix4x4f& out)
{
    // The rotation is stored in degrees and converted here.
    const Vector3f radians = shape.rotation * 0.017453292f;
    const Quaternionf q = EulerToQuaternion(radians, kOrderZXY);
    // A point is scaled first, then rotated, then moved, so the module's position is not affected
    // by either scale.
    Matrix4x4SetTRS(out, shape.position, q, Scale(shape.scale, shapeScale));
}

// The order of the steps matters: both direction blends come before the position jitter, so the
// outward direction is measured from the unjittered point and the draws keep their sequence. All
// four lanes are worked out, and lanes beyond the particle count are dropped at the end.
void ShapeFinishNewParticles(const Matrix3x3f& E, const Matrix4x4f& M, ParticleStorage& p, size_t group, const float points[3][4],
    const float directions[3][4], ParticleRandom4& random, float randomDirection, float sphericalDirection, float randomPosition, uint32_t flags)
{
    Vector3f d[4], pt[4];
    for (int k = 0; k < 4; ++k)
    {
        pt[k] = Vector3f(points[0][k], points[1][k], points[2][k]);
        d[k] = SafeNormal(Vector3f(directions[0][k], directions[1][k], directions[2][k]), Vector3f(0.0f, 0.0f, 1.0f));
    }
    ShapeDraws draws{random, {}, {}};
    auto unitVectors = [&](Vector3f out[4]) {
        float u1[4];
        draws.Next();
        std::copy(draws.u, draws.u + 4, u1);
        draws.Next();
        for (int k = 0; k < 4; ++k)
        {
            // Even draws of height and angle cover the unit sphere evenly. Each call uses two
            // draws, which is why it is made only when an amount is above 0.
            const float z = 1.0f - 2.0f * u1[k];
            const float rho = std::sqrt(std::max(0.0f, 1.0f - z * z));
            const float phi = AngleDraw(draws.u[k]);
            out[k] = Vector3f(rho * std::cos(phi), rho * std::sin(phi), z);
        }
    };
    if (randomDirection > 0.0f)
    {
        Vector3f v[4];
        unitVectors(v);
        // The blend is left unnormalised: an amount of 1 gives the random vector, and smaller
        // amounts give something shorter than a unit vector. The length is put right after the
        // transform.
        for (int k = 0; k < 4; ++k)
            d[k] = d[k] + (v[k] - d[k]) * randomDirection;
    }
    if (sphericalDirection > 0.0f)
        for (int k = 0; k < 4; ++k)
        {
            // The direction from the shape's centre through the point; a point at the centre uses
            // the z axis.
            const Vector3f c = SafeNormal(pt[k], Vector3f(0.0f, 0.0f, 1.0f));
            d[k] = d[k] + (c - d[k]) * sphericalDirection;
        }
    if (randomPosition > 0.0f)
    {
        Vector3f w[4];
        unitVectors(w);
        for (int k = 0; k < 4; ++k)
            pt[k] = pt[k] + w[k] * randomPosition;
    }
    Matrix3x3f M3;
    Matrix3x3FromMatrix4x4(M, M3);
    const size_t count = p.GetParticleCount();
    for (int k = 0; k < 4; ++k)
    {
        const size_t i = group + static_cast<size_t>(k);
        if (i >= count)
            break;
        // The module's transform goes first and the emission matrix second. The result is added,
        // because the slot already holds the particle's starting position.
        const Vector3f q = E.MultiplyVector3(M.MultiplyPoint3(pt[k]));
        p.positionX[i] += q.x;
        p.positionY[i] += q.y;
        p.positionZ[i] += q.z;
        // Normalised after the module's matrix, so that its scale turns the direction but does not
        // change the speed.
        const Vector3f e = E.MultiplyVector3(SafeNormal(M3.MultiplyVector3(d[k]), Vector3f(0.0f, 0.0f, 1.0f)));
        p.velocityX[i] = e.x;
        p.velocityY[i] = e.y;
        p.velocityZ[i] = e.z;
        if (p.has3DRotation && (flags & 1u) != 0)
        {
            // Uses the direction in the shape's space, before either matrix. The cosine and sine
            // of the heading come from x and z, which makes the second argument of the first atan2
            // the horizontal length. A direction of (0, 0, 1) adds nothing around x and half a
            // turn around y.
            const float x = d[k].x, y = d[k].y, z = d[k].z;
            const float h2 = x * x + z * z;
            // These values stand for a direction straight up or down, where x and z give no
            // heading and dividing by their length would fail.
            float c = 0.0f, s = y;
            if (h2 > 1e-30f)
            {
                const float h = std::sqrt(h2);
                c = z / h;
                s = -x / h;
            }
            p.rotationX[i] += std::atan2(-y, z * c - x * s);
            p.rotationY[i] += std::atan2(-s, -c);
        }
        if (p.hasRotationAxis && (flags & 0x100u) != 0)
        {
            // The direction's xy part turned by a quarter, so the axis is at right angles to the
            // direction. When that part is too short to be reliable, the placed offset is used the
            // same way, and after that the y axis.
            Vector3f axis(-d[k].y, d[k].x, 0.0f);
            if (SqrMagnitude(axis) <= 0.01f)
                axis = Vector3f(-q.y, q.x, 0.0f);
            axis = SqrMagnitude(axis) > 0.01f ? Normalize(axis) : Vector3f(0.0f, 1.0f, 0.0f);
            p.rotationAxisX[i] = axis.x;
            p.rotationAxisY[i] = axis.y;
            p.rotationAxisZ[i] = axis.z;
        }
    }
}

PARTICLE_DEFINE_MODULE_BINDINGS(ShapeModule, kShapeModuleBindingRows)

void InstallShapeModule(ParticleModuleHooks& hooks)
{
    SetParticleModuleTransfer<ShapeModule, ShapeModuleFields>(hooks);
    hooks.reset[kParticleModuleShapeModule] = &ResetShapeModule;
    hooks.checkConsistency[kParticleModuleShapeModule] = &CheckShapeModule;
    // One hook serves both the analytic and the mesh shapes; PlaceNewParticles tells them apart by
    // type at each call.
    hooks.shapePlace = &PlaceNewParticles;
    // Awake and restart start the phases over and reseed placement from the system's seed.
    auto startOver = [](ParticleSystemModule& m, uint32_t seed) {
        ShapeModule& shape = static_cast<ShapeModule&>(m);
        shape.radiusPhase = shape.radiusPhasePrevious = shape.arcPhase = shape.arcPhasePrevious = 0.0f;
        shape.random.Seed(seed);
    };
    // Awake and restart share one function, so a restart with the same seed repeats the same
    // sequence of draws.
    hooks.awake[kParticleModuleShapeModule] = startOver;
    hooks.restart[kParticleModuleShapeModule] = startOver;
    hooks.shapeStep = &AdvancePhases;
    hooks.shapeBounds = &ShapeBounds;
    // The readers return float for every setting, so the type, the modes and the alignment switch
    // are converted.
    RegisterParticleSettingReader(kParticleSettingShapeType, [](const ParticleSystemModuleSet& m) { return static_cast<float>(m.shape.type); });
    RegisterParticleSettingReader(kParticleSettingShapeAlignToDirection,
        [](const ParticleSystemModuleSet& m) { return m.shape.alignToDirection ? 1.0f : 0.0f; });
    RegisterParticleSettingReader(kParticleSettingShapeArcMode, [](const ParticleSystemModuleSet& m) { return static_cast<float>(m.shape.arc.mode); });
    RegisterParticleSettingReader(kParticleSettingShapeRadiusMode,
        [](const ParticleSystemModuleSet& m) { return static_cast<float>(m.shape.radius.mode); });
}
