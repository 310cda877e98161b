/*
 * Turns the stored particles of one system into vertex bytes, as four-corner quads or as copies of
 * meshes with 16-bit indices. ParticleGeometryJob finds the record, RunParticleGeometryJob
 * allocates scratch arrays, and PrepareGeometryJob sorts, fills colours and derives the record
 * fields that the generators read, so it has to run before them. GenerateQuads then picks a
 * template instantiation from a table by shape, offset and rotation, while GenerateMeshParticles
 * picks a vertex writer by layout. With custom streams, WriteParticleStreams first fills one byte
 * block per particle, and the writers patch world-space and per-vertex values into it before
 * copying it into each vertex. The record is altered in place and its references are dropped at
 * the end, so one record serves one run.
 */
#include "Modules/Particles/ParticleSystemGeometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Modules/Particles/ParticleGeometryModules.h"
#include "Modules/Particles/ParticleModules.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
// sin(2 pi x) for x in [-0.25, 0.25].
inline float SinTurns(float x)
{
    // Only odd powers of x appear, so the result is odd in x. At x = 0.25 the bracket comes to
    // about 4.0, and 0.25 * 4.0 gives the expected 1.
    const float x2 = x * x;
    return x * (6.283185f + x2 * (-41.34166f + x2 * (81.60182f + x2 * (-76.56862f + x2 * 39.657032f))));
}
// |x - round(x)| without a rounding call: both differences are exact, and a tie gives 0.5 either way.
inline float DistanceToWhole(float x)
{
    // 8388608 is 2^23, from which every float is a whole number; the early return also keeps such
    // values away from the int32 cast below. The comparison is negated so that a NaN, which fails
    // any comparison, takes this branch too.
    if (!(std::fabs(x) < 8388608.0f))
        return x - x; // already whole (0), or not finite (NaN)
    // The cast truncates toward zero, so the difference is the fractional part and lies in [0, 1).
    // For 2.75 it is 0.75, which folds to 0.25; -2.75 gives the same result.
    const float a = std::fabs(x - static_cast<float>(static_cast<int32_t>(x)));
    return a > 0.5f ? 1.0f - a : a;
}
// Both results come from the one polynomial. The cosine is the sine of a quarter turn minus the
// distance to the nearest whole turn, which folds every angle into the polynomial's range of
// [-0.25, 0.25]; the sine is the cosine shifted by a quarter turn.
inline void FastSinCos(float angle, float& s, float& c)
{
    // The factor is 1 / (2 pi), giving turns. An angle of pi / 2 is 0.25 turns: cx = 0.25 - 0.25 =
    // 0 gives cosine 0, and sx = 0.25 - 0 gives sine 1.
    const float turns = 0.15915494f * angle;
    const float cx = 0.25f - DistanceToWhole(turns);
    const float sx = 0.25f - DistanceToWhole(turns - 0.25f);
    c = SinTurns(cx);
    s = SinTurns(sx);
}

// The limit is compared with the squared length, and the comparison is strict, so a limit of 0
// sends only a vector of squared length 0 (or NaN) to the fallback. The fallback is returned as
// given, without being normalised.
inline Vector3f UnitOr(const Vector3f& v, const Vector3f& fallback, float limitSquared = 1e-30f)
{
    const float l2 = Dot(v, v);
    return l2 > limitSquared ? v * (1.0f / std::sqrt(l2)) : fallback;
}
// Both unit vectors at once, (0, 0, 0) for a squared length at most 1e-30: a reciprocal square-root
// estimate refined by two Newton steps, in place of two square roots and two divisions in a row.
inline void UnitPairOrZero(const Vector3f& a, const Vector3f& b, Vector3f& ua, Vector3f& ub)
{
#if defined(__SSE__)
    // The two upper lanes hold 1 as filler and are not read; the lengths of a and b sit in lanes 0
    // and 1.
    const __m128 l = _mm_setr_ps(Dot(a, a), Dot(b, b), 1.0f, 1.0f);
    const __m128 halfL = _mm_mul_ps(_mm_set1_ps(0.5f), l), threeHalves = _mm_set1_ps(1.5f);
    __m128 r = _mm_rsqrt_ps(l);
    // One Newton step for 1 / sqrt(l) is r * (1.5 - 0.5 * l * r * r). Each step roughly doubles
    // the number of correct digits of the estimate.
    r = _mm_mul_ps(r, _mm_sub_ps(threeHalves, _mm_mul_ps(halfL, _mm_mul_ps(r, r))));
    r = _mm_mul_ps(r, _mm_sub_ps(threeHalves, _mm_mul_ps(halfL, _mm_mul_ps(r, r))));
    // The mask has to come after the Newton steps: for l = 0 the estimate is infinite and the
    // steps turn it into NaN, which the bitwise AND then replaces with 0.
    r = _mm_and_ps(r, _mm_cmpgt_ps(l, _mm_set1_ps(1e-30f)));
    ua = a * _mm_cvtss_f32(r);
    ub = b * _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    ua = UnitOr(a, Vector3f(0, 0, 0));
    ub = UnitOr(b, Vector3f(0, 0, 0));
#endif
}
// 1 / sqrt(l2) for the stretched length: the bare reciprocal square-root estimate, scaled by 1.0019569 to
// centre its error; 0 for a squared length at most 1e-30.
inline float StretchInverseLength(float l2)
{
    // Written as a negated comparison so that a NaN length also yields 0.
    if (!(l2 > 1e-30f))
        return 0.0f;
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(l2))) * 1.0019569f;
#else
    return 1.0019569f / std::sqrt(l2);
#endif
}
inline Vector3f MatrixColumn(const Matrix4x4f& m, int c) { return Vector3f(m.Get(0, c), m.Get(1, c), m.Get(2, c)); }
// Applies the upper 3x3 part only. Directions and velocities go through here, since a translation
// must not change them.
inline Vector3f RotateVectorBy(const Matrix4x4f& m, const Vector3f& v) { return MatrixColumn(m, 0) * v.x + MatrixColumn(m, 1) * v.y + MatrixColumn(m, 2) * v.z; }
// The translation is column 3. The bottom row is ignored, so the matrix has to be affine; there is
// no division by w.
inline Vector3f TransformPointBy(const Matrix4x4f& m, const Vector3f& v) { return RotateVectorBy(m, v) + MatrixColumn(m, 3); }

// The Put functions with a pointer reference advance the caller's write position, so the order of
// the calls is the byte layout of the vertex. memcpy is used because a vertex field may lie at any
// alignment.
inline void Put3(uint8_t*& out, const Vector3f& v)
{
    memcpy(out, &v.x, 12);
    out += 12;
}
inline void Put2(uint8_t*& out, float a, float b)
{
    const float v[2] = {a, b};
    memcpy(out, v, 8);
    out += 8;
}
inline void PutU32(uint8_t*& out, uint32_t v)
{
    memcpy(out, &v, 4);
    out += 4;
}
// Takes the pointer by value and does not advance it; it is meant for fields at a known offset
// inside a block.
inline void PutF(uint8_t* at, float v) { memcpy(at, &v, 4); }

// The size the renderer draws: the size modules' set when the storage keeps it, else the emitted one.
struct RenderedSize
{
    // Borrowed pointers into the storage's arrays, valid while those arrays are neither resized
    // nor freed.
    const float *x, *y, *z;
    explicit RenderedSize(const ParticleStorage& s)
    {
        const bool current = s.hasCurrentSize;
        x = current ? s.currentSizeX.data() : s.sizeX.data();
        // Without 3D size, y and z point at the x array, so callers can read three components
        // without testing the flag.
        y = s.has3DSize ? (current ? s.currentSizeY.data() : s.sizeY.data()) : x;
        z = s.has3DSize ? (current ? s.currentSizeZ.data() : s.sizeZ.data()) : x;
    }
};

// Floor for use as an array index: anything below 0 becomes 0.
inline uint32_t FloorToIndex(float v)
{
    // The cast rounds toward zero, so 2.7 gives 2 directly, while -0.5 gives 0, is lowered to -1
    // and is then clamped to 0. The value has to fit an int32 for the cast to be defined.
    int32_t i = static_cast<int32_t>(v);
    if (static_cast<float>(i) > v)
        --i;
    return static_cast<uint32_t>(i < 0 ? 0 : i);
}

// Corner texture coordinates of one sheet frame.
void SheetFrameCorners(const GeometryJobRecord& r, uint32_t frame, bool wrapSprites, float uv[4][2])
{
    const ParticleSheetData& sheet = r.sheet;
    // With a sprite list, the frame number selects a rectangle directly. An empty or absent list
    // falls through to the tile grid below.
    if (sheet.mode == 1 && sheet.spriteCount > 0 && sheet.sprites)
    {
        // A frame past the end goes to the first sprite when wrapping, which the second texture
        // set uses for the frame that follows the last; otherwise the last sprite is held.
        uint32_t i = frame;
        if (i >= static_cast<uint32_t>(sheet.spriteCount))
            i = wrapSprites ? 0 : static_cast<uint32_t>(sheet.spriteCount - 1);
        const SheetSpriteFrame& s = sheet.sprites[i];
        // The corners run left top, right top, right bottom, left bottom with v growing upward.
        // This is the order of kDefaultCornerUV and of the positions in QuadCorners, and all three
        // have to stay in step.
        const float c[4][2] = {{s.uMin, s.vMax}, {s.uMax, s.vMax}, {s.uMax, s.vMin}, {s.uMin, s.vMin}};
        memcpy(uv, c, sizeof(c));
        return;
    }
    // A tile count of 0 is taken as 1, which keeps the division below defined.
    const uint32_t tilesX = std::max<uint32_t>(r.sheetWord & kSheetTilesXMask, 1u);
    // Whole-number division: a float product with the reciprocal lands just below the row for some widths
    // (41 tiles across puts frame 41 in row 0, column 41, off the sheet).
    const uint32_t row = frame / tilesX;
    // Rows count downward from the top of the texture. In a 4 by 4 grid frame 5 is row 1, column
    // 1: u0 = 0.25 and v0 = 1 - 0.25 - 0.25 = 0.5, so the tile covers u 0.25 to 0.5 and v 0.5 to
    // 0.75.
    const uint32_t column = frame - tilesX * row;
    const float u0 = static_cast<float>(column) * r.inverseTilesX;
    const float v0 = 1.0f - r.inverseTilesY - static_cast<float>(row) * r.inverseTilesY;
    const float c[4][2] = {{u0, v0 + r.inverseTilesY}, {u0 + r.inverseTilesX, v0 + r.inverseTilesY}, {u0 + r.inverseTilesX, v0}, {u0, v0}};
    memcpy(uv, c, sizeof(c));
}

// The whole texture, in corner order. The flips in QuadWriter::Write rely on this order: index j ^
// 1 swaps left and right, and j ^ 3 swaps top and bottom.
constexpr float kDefaultCornerUV[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};

// Template argument of the generators, tested with if constexpr so that the particle loop carries
// no run-time test on the shape. Horizontal and vertical share the last branch there and differ
// just in how the pivot offset is turned.
enum QuadShape
{
    kShapeBillboard,
    kShapeFacing,
    kShapeVelocity,
    kShapeStretched,
    kShapeHorizontal,
    kShapeVertical,
};

// Values worked out once per system and then read by the generators. The blocks pointer and the
// slots table are filled for custom layouts alone, and the memory belongs to the BlockBuffer in
// GenerateQuads.
struct QuadSetup
{
    Vector3f right, up, forward; // the scaled frame A
    Vector3f cameraPosition, cameraUp;
    Matrix4x4f simulationRotation; // rotation part of simulationToWorld
    uint8_t* blocks = nullptr;
    StreamSlotTable slots;
    bool custom = false;
};

// Corners of one particle; d holds the unit offset directions for the normals.
struct QuadCorners
{
    Vector3f p[4];
    Vector3f d[4];
};

// Centred quads (no pivot offset) are point-symmetric: the far corners are the near ones negated, so
// only two offsets need normalising.
template<bool Rotation3D, bool Centred>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void BillboardCorners(const Vector3f& P, const Vector3f& right, const Vector3f& up, const Vector3f& forward, float theta, float rx, float ry,
    float hx, float hy, float ox, float oy, float oz, QuadCorners& q)
{
    Vector3f xr, yr, zr;
    if constexpr (Rotation3D)
    {
        // Q = Ry(-ry) Rx(-rx) Rz(-rz): z first.
        float sz, cz, sxr, cxr, syr, cyr;
        // The angles are negated here so that the three plain rotation steps below give the
        // product named above. With rx = ry = 0 the result is the same pair of axes as in the flat
        // branch.
        FastSinCos(-theta, sz, cz);
        FastSinCos(-rx, sxr, cxr);
        FastSinCos(-ry, syr, cyr);
        const auto apply = [&](Vector3f v) {
            v = Vector3f(v.x * cz - v.y * sz, v.x * sz + v.y * cz, v.z);
            v = Vector3f(v.x, v.y * cxr - v.z * sxr, v.y * sxr + v.z * cxr);
            v = Vector3f(v.x * cyr + v.z * syr, v.y, -v.x * syr + v.z * cyr);
            return v;
        };
        // Turning the three unit axes gives the columns of the rotation; each is then expressed in
        // the quad's frame, which also carries the system scale.
        const Vector3f a = apply(Vector3f(1, 0, 0)), b = apply(Vector3f(0, 1, 0)), c = apply(Vector3f(0, 0, 1));
        xr = right * a.x + up * a.y + forward * a.z;
        yr = right * b.x + up * b.y + forward * b.z;
        zr = right * c.x + up * c.y + forward * c.z;
    }
    else
    {
        float s, c;
        FastSinCos(theta, s, c);
        // A positive angle turns the quad clockwise when right points right and up points up: at
        // 90 degrees the quad's own x axis becomes -up.
        xr = right * c - up * s;
        yr = right * s + up * c;
        zr = forward;
    }
    if constexpr (Centred)
    {
        // The offset parameters ox, oy and oz are not read in this branch. With hx = 1 and hy = 2
        // the corners are (-1, 2), (1, 2), (1, -2) and (-1, -2) in the quad's axes, so corners 2
        // and 3 are the negated 0 and 1.
        const Vector3f x = xr * hx, y = yr * hy;
        const Vector3f o0 = y - x, o1 = x + y;
        Vector3f d0, d1;
        UnitPairOrZero(o0, o1, d0, d1);
        q.p[0] = P + o0;
        q.p[1] = P + o1;
        q.p[2] = P - o0;
        q.p[3] = P - o1;
        q.d[0] = d0;
        q.d[1] = d1;
        q.d[2] = -d0;
        q.d[3] = -d1;
        return;
    }
    // The pivot's depth part moves all four corners along the turned normal, so it follows the
    // particle's rotation.
    const Vector3f f = zr * oz;
    const Vector3f o[4] = {xr * (ox - hx) + yr * (oy + hy) + f, xr * (ox + hx) + yr * (oy + hy) + f, xr * (ox + hx) + yr * (oy - hy) + f,
        xr * (ox - hx) + yr * (oy - hy) + f};
    for (int j = 0; j < 4; ++j)
        q.p[j] = P + o[j];
    // With a pivot the corners are no longer symmetric about P, so all four directions have to be
    // normalised.
    UnitPairOrZero(o[0], o[1], q.d[0], q.d[1]);
    UnitPairOrZero(o[2], o[3], q.d[2], q.d[3]);
}

#if defined(__SSE2__)
// sin(2 pi x) and cos(2 pi x) of four angles in turns, the scalar FastSinCos lane by lane.
inline __m128 DistanceToWhole4(__m128 x)
{
    // -0.0f has just the sign bit set; andnot with it clears the sign, which is the lane form of
    // fabs.
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(signMask, x), _mm_set1_ps(8388608.0f));
    // Out-of-range or NaN lanes convert to a meaningless integer here. That does no harm, because
    // the final select takes them from the other operand.
    const __m128 a = _mm_andnot_ps(signMask, _mm_sub_ps(x, _mm_cvtepi32_ps(_mm_cvttps_epi32(x))));
    // The smaller of a and 1 - a equals the scalar fold at 0.5, without a branch.
    const __m128 folded = _mm_min_ps(a, _mm_sub_ps(_mm_set1_ps(1.0f), a));
    const __m128 far = _mm_sub_ps(x, x);
    return _mm_or_ps(_mm_and_ps(small, folded), _mm_andnot_ps(small, far));
}
inline __m128 SinTurns4(__m128 x)
{
    const __m128 x2 = _mm_mul_ps(x, x);
    // Horner evaluation from the innermost term outward, with the coefficients of SinTurns. Both
    // sets have to change together, or the scalar and the four-wide paths drift apart.
    __m128 p = _mm_add_ps(_mm_set1_ps(-76.56862f), _mm_mul_ps(x2, _mm_set1_ps(39.657032f)));
    p = _mm_add_ps(_mm_set1_ps(81.60182f), _mm_mul_ps(x2, p));
    p = _mm_add_ps(_mm_set1_ps(-41.34166f), _mm_mul_ps(x2, p));
    p = _mm_add_ps(_mm_set1_ps(6.283185f), _mm_mul_ps(x2, p));
    return _mm_mul_ps(x, p);
}

// Flat, centred, camera-plane billboards in the standard layout without sheet frames or flips, four
// particles at a time: the same arithmetic as the general generator, lane by lane.
void GenerateFlatBillboards4(uint8_t* out, const GeometryJobRecord& r, const ParticleStorage& s, const GeometryScratch& scratch, const QuadSetup& setup)
{
    const uint32_t count = scratch.count;
    // Positions, sizes, ages and colours are held in storage order; just the order in which they
    // are visited follows the sort list.
    const RenderedSize size(s);
    const float *px = s.positionX.data(), *py = s.positionY.data(), *pz = s.positionZ.data();
    const float* rotZ = s.rotationZ.data();
    const float* age = s.ageNormalised.data();
    const Matrix4x4f& m = r.simulationToWorld;
    const __m128 m00 = _mm_set1_ps(m.Get(0, 0)), m10 = _mm_set1_ps(m.Get(1, 0)), m20 = _mm_set1_ps(m.Get(2, 0));
    const __m128 m01 = _mm_set1_ps(m.Get(0, 1)), m11 = _mm_set1_ps(m.Get(1, 1)), m21 = _mm_set1_ps(m.Get(2, 1));
    const __m128 m02 = _mm_set1_ps(m.Get(0, 2)), m12 = _mm_set1_ps(m.Get(1, 2)), m22 = _mm_set1_ps(m.Get(2, 2));
    const __m128 m03 = _mm_set1_ps(m.Get(0, 3)), m13 = _mm_set1_ps(m.Get(1, 3)), m23 = _mm_set1_ps(m.Get(2, 3));
    // The depth is a dot product of the unsorted simulation-space position with this row plus its
    // constant term, so no full view transform is needed for the size limits.
    const __m128 d0 = _mm_set1_ps(r.depthRow[0]), d1 = _mm_set1_ps(r.depthRow[1]), d2 = _mm_set1_ps(r.depthRow[2]), d3 = _mm_set1_ps(r.depthRow[3]);
    // Each limit is a constant plus a part that grows with depth: lo = lo0 + lo1 * depth, and the
    // same for hi.
    const __m128 lo0 = _mm_set1_ps(r.sizeClampConstant[0]), lo1 = _mm_set1_ps(r.sizeClampPerspective[0]);
    const __m128 hi0 = _mm_set1_ps(r.sizeClampConstant[1]), hi1 = _mm_set1_ps(r.sizeClampPerspective[1]);
    const __m128 rx = _mm_set1_ps(setup.right.x), ry = _mm_set1_ps(setup.right.y), rz = _mm_set1_ps(setup.right.z);
    const __m128 ux = _mm_set1_ps(setup.up.x), uy = _mm_set1_ps(setup.up.y), uz = _mm_set1_ps(setup.up.z);
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), quarter = _mm_set1_ps(0.25f);
    const __m128 threeHalves = _mm_set1_ps(1.5f), tiny = _mm_set1_ps(1e-30f);
    const Vector3f baseNormal = r.baseNormal;
    const float normalBlend = r.normalBlend;
    const ParticleSortRecord* sorted = scratch.sortEntries;
    const uint32_t* colors = scratch.colors;
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    // The same refined reciprocal square root as in UnitPairOrZero, with the zero mask applied
    // last for the same reason.
    const auto unit = [&](__m128 l) {
        const __m128 halfL = mul(half, l);
        __m128 k = _mm_rsqrt_ps(l);
        k = mul(k, sub(threeHalves, mul(halfL, mul(k, k))));
        k = mul(k, sub(threeHalves, mul(halfL, mul(k, k))));
        return _mm_and_ps(k, _mm_cmpgt_ps(l, tiny));
    };

    // Each pass writes four particles, 4 * 4 * 36 = 576 bytes. The vertex buffer therefore has to
    // hold scratch.slots quads, which can be up to three more than the particle count.
    for (uint32_t slot = 0; slot < scratch.slots; slot += 4)
    {
        // Without a sort list, padding slots repeat the last particle: a count of 5 has 8 slots,
        // and slots 5, 6 and 7 read particle 4. A sort list is read for every slot, so its padding
        // entries must hold valid indices too.
        uint32_t idx[4];
        for (uint32_t k = 0; k < 4; ++k)
            idx[k] = sorted ? sorted[slot + k].index : std::min(slot + k, count - 1);
        const auto gather = [&](const float* a) { return _mm_setr_ps(a[idx[0]], a[idx[1]], a[idx[2]], a[idx[3]]); };
        const __m128 x = gather(px), y = gather(py), z = gather(pz);
        const __m128 Px = add(add(add(mul(m00, x), mul(m01, y)), mul(m02, z)), m03);
        const __m128 Py = add(add(add(mul(m10, x), mul(m11, y)), mul(m12, z)), m13);
        const __m128 Pz = add(add(add(mul(m20, x), mul(m21, y)), mul(m22, z)), m23);
        const __m128 depth = add(add(add(mul(d0, x), mul(d1, y)), mul(d2, z)), d3);
        const __m128 sx = gather(size.x), sy = gather(size.y);

        // The size clamp; a negative lower limit collapses the quad, dead particles too.
        const __m128 mx = _mm_max_ps(_mm_max_ps(sx, sy), _mm_set1_ps(0.000001f));
        // The clamp acts on the longer side and keeps the proportions. With sizes 2 by 1, lo = 0
        // and hi = 1: mx = 2, h = 1 is cut to 0.5, k = 0.25, and the half sizes 0.5 and 0.25 give
        // a quad of 1 by 0.5.
        const __m128 lo = add(lo0, mul(lo1, depth)), hi = add(hi0, mul(hi1, depth));
        __m128 h = _mm_and_ps(_mm_cmpge_ps(lo, zero), mul(_mm_max_ps(mx, lo), half));
        // A negative upper limit means that no upper limit applies, so h passes through unchanged
        // in those lanes.
        const __m128 hasHi = _mm_cmpge_ps(hi, zero);
        h = _mm_or_ps(_mm_and_ps(hasHi, _mm_min_ps(h, mul(hi, half))), _mm_andnot_ps(hasHi, h));
        // Normalised age is counted in percent, and 100 or more marks a dead particle. Its k is 0,
        // so it still writes four vertices but all of them at one point, which keeps the vertex
        // count fixed.
        const __m128 alive = _mm_cmplt_ps(gather(age), _mm_set1_ps(100.0f));
        const __m128 k = _mm_and_ps(alive, _mm_div_ps(h, mx));
        const __m128 hx = mul(sx, k), hy = mul(sy, k);

        const __m128 turns = mul(_mm_set1_ps(0.15915494f), gather(rotZ));
        const __m128 c = SinTurns4(sub(quarter, DistanceToWhole4(turns)));
        const __m128 sn = SinTurns4(sub(quarter, DistanceToWhole4(sub(turns, quarter))));
        // R' = right c - up s, U' = right s + up c, then the corner offsets o0 = U' hy - R' hx, o1 = R' hx + U' hy.
        const __m128 ax = mul(sub(mul(rx, c), mul(ux, sn)), hx), ay = mul(sub(mul(ry, c), mul(uy, sn)), hx), az = mul(sub(mul(rz, c), mul(uz, sn)), hx);
        const __m128 bx = mul(add(mul(rx, sn), mul(ux, c)), hy), by = mul(add(mul(ry, sn), mul(uy, c)), hy), bz = mul(add(mul(rz, sn), mul(uz, c)), hy);
        const __m128 o0x = sub(bx, ax), o0y = sub(by, ay), o0z = sub(bz, az);
        const __m128 o1x = add(ax, bx), o1y = add(ay, by), o1z = add(az, bz);
        const __m128 k0 = unit(add(add(mul(o0x, o0x), mul(o0y, o0y)), mul(o0z, o0z)));
        const __m128 k1 = unit(add(add(mul(o1x, o1x), mul(o1y, o1y)), mul(o1z, o1z)));

        // The lanes go through memory because the vertex layout interleaves fields of 12, 12, 4
        // and 8 bytes per particle. The row order here has to match the indices used in the loop
        // below.
        alignas(16) float lane[15][4];
        const __m128 rows[15] = {Px, Py, Pz, o0x, o0y, o0z, o1x, o1y, o1z, mul(o0x, k0), mul(o0y, k0), mul(o0z, k0), mul(o1x, k1), mul(o1y, k1),
            mul(o1z, k1)};
        for (int row = 0; row < 15; ++row)
            _mm_store_ps(lane[row], rows[row]);
        for (uint32_t j = 0; j < 4; ++j)
        {
            const Vector3f P(lane[0][j], lane[1][j], lane[2][j]);
            const Vector3f o0(lane[3][j], lane[4][j], lane[5][j]), o1(lane[6][j], lane[7][j], lane[8][j]);
            const Vector3f u0(lane[9][j], lane[10][j], lane[11][j]), u1(lane[12][j], lane[13][j], lane[14][j]);
            // Colours are indexed by particle and not by slot, since scratch.colors is a copy in
            // storage order.
            const uint32_t color = colors[idx[j]];
            const Vector3f p[4] = {P + o0, P + o1, P - o0, P - o1};
            // The normal is a fixed part plus the outward corner direction times a weight. The sum
            // is not normalised again; PrepareGeometryJob picks the two weights as a sine and a
            // cosine.
            const Vector3f n[4] = {baseNormal + u0 * normalBlend, baseNormal + u1 * normalBlend, baseNormal + (-u0) * normalBlend,
                baseNormal + (-u1) * normalBlend};
            for (uint32_t v = 0; v < 4; ++v)
            {
                Put3(out, p[v]);
                Put3(out, n[v]);
                PutU32(out, color);
                Put2(out, kDefaultCornerUV[v][0], kDefaultCornerUV[v][1]);
            }
        }
    }
}
#endif

// Texture coordinates, normals and vertex bytes of one particle's four corners, in the standard or the
// custom layout; both generator forms end here.
struct QuadWriter
{
    const GeometryJobRecord& r;
    const ParticleStorage& s;
    const GeometryScratch& scratch;
    const QuadSetup& setup;
    bool hasFrames, animateUv0, animateUv1, flips, spriteMode;
    uint32_t stride, blockStride;
    Vector3f baseNormal;
    float normalBlend;

    QuadWriter(const GeometryJobRecord& record, const ParticleStorage& storage, const GeometryScratch& sc, const QuadSetup& su)
        : r(record), s(storage), scratch(sc), setup(su)
    {
        // The flag in the sheet word and the pointer are both required, because FrameOf reads
        // scratch.frames without a further test.
        hasFrames = (r.sheetWord & kSheetHasFrames) && scratch.frames;
        animateUv0 = hasFrames && (r.sheetWord & (1u << kSheetChannelShift));
        // The second texture set exists in the custom layout alone, so its animation bit is
        // ignored for the standard one.
        animateUv1 = hasFrames && setup.custom && (r.sheetWord & (1u << (kSheetChannelShift + 1)));
        flips = (r.sheetWord & kSheetFlips) != 0;
        spriteMode = r.sheet.mode == 1 && r.sheet.sprites && r.sheet.spriteCount > 0;
        // The standard vertex is 36 bytes: position 12, normal 12, colour 4 and texture coordinate
        // 8.
        stride = setup.custom ? r.layout.vertexStride : 36u;
        blockStride = r.settings.customStride;
        baseNormal = r.baseNormal;
        normalBlend = r.normalBlend;
    }

    // scratch.frames holds a fraction of the whole sheet. With 16 frames a value of 0.4 gives 6.4,
    // so frame 6 is shown.
    uint32_t FrameOf(uint32_t i) const { return hasFrames ? FloorToIndex(scratch.frames[i] * r.frameCount) : 0u; }
    const SheetSpriteFrame& SpriteOf(uint32_t frame) const
    {
        // Holds the last sprite for frames past the end. The sprite count has to be above 0, or
        // the subtraction wraps to a huge index; callers test spriteMode first.
        return r.sheet.sprites[std::min<uint32_t>(frame, static_cast<uint32_t>(r.sheet.spriteCount - 1))];
    }

#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    inline uint8_t* Write(uint8_t* out, uint32_t i, uint32_t frame, const Vector3f& P, const Vector3f& velocityWorld, const QuadCorners& q) const
    {
        float frameUv0[4][2], frameUv1[4][2];
        // Starts at the full-texture corners and is redirected to a local table when the sheet
        // animates this set. The local tables are declared outside the tests because the pointers
        // are used until the end of the function.
        const float(*uv0)[2] = kDefaultCornerUV;
        if (animateUv0)
        {
            SheetFrameCorners(r, frame, false, frameUv0);
            uv0 = frameUv0;
        }
        // If the second set is not animated by itself it repeats the first one, animated or not.
        const float(*uv1)[2] = uv0;
        if (animateUv1)
        {
            // The second set shows the frame after the current one. With a sprite list it goes
            // back to sprite 0 after the last.
            SheetFrameCorners(r, frame + 1, true, frameUv1);
            uv1 = frameUv1;
        }
        // Flipping permutes the corner index instead of editing coordinates. XOR with 1 maps 0-1
        // and 2-3 onto each other and mirrors u; XOR with 3 maps 0-3 and 1-2 and mirrors v; both
        // together give XOR with 2, a half turn.
        uint32_t flip = 0;
        if (flips && !setup.custom)
        {
            // The decision is drawn from the particle's stored seed, with a different constant
            // added for each direction. A flip value of 0 makes the comparison fail for any draw
            // of 0 or more.
            const uint32_t seed = s.randomSeed[i];
            if (r.sheet.flipU > RandomFromSeed(seed + 693089735u))
                flip ^= 1u;
            if (r.sheet.flipV > RandomFromSeed(seed + 13945730u))
                flip ^= 3u;
        }
        const uint32_t color = scratch.colors[i];

        if (!setup.custom)
        {
            for (uint32_t j = 0; j < 4; ++j)
            {
                Put3(out, q.p[j]);
                Put3(out, baseNormal + q.d[j] * normalBlend);
                PutU32(out, color);
                const uint32_t c = j ^ flip;
                Put2(out, uv0[c][0], uv0[c][1]);
            }
            return out;
        }

        // Blocks are addressed by particle index and not by slot, matching the way
        // WriteParticleStreams filled them. Padding slots therefore reuse the block of the
        // particle they repeat.
        uint8_t* block = setup.blocks + static_cast<size_t>(i) * blockStride;
        // A negative offset marks a stream that the custom list does not contain.
        const int32_t* slots = setup.slots.offset;
        if (slots[kStreamCenter] >= 0)
            memcpy(block + slots[kStreamCenter], &P.x, 12);
        // Replaces the simulation-space velocity that WriteParticleStreams left here with the
        // world-space one; the speed below is replaced likewise, so that scale in the simulation
        // matrix counts.
        if (slots[kStreamVelocity] >= 0)
            memcpy(block + slots[kStreamVelocity], &velocityWorld.x, 12);
        if (slots[kStreamSpeed] >= 0)
            PutF(block + slots[kStreamSpeed], Magnitude(velocityWorld));
        Vector3f tangent(0, 0, 0);
        // The tangent follows the edge from corner 0 to corner 1, where u grows. A limit of 0
        // accepts even very short edges, while a collapsed quad gets a zero tangent.
        if (r.layout.hasTangent)
            tangent = UnitOr(q.p[1] - q.p[0], Vector3f(0, 0, 0), 0.0f);
        // The block is shared by the four corners. The per-corner fields are written into it first
        // and the whole block is copied into the vertex afterwards; with that order reversed, each
        // vertex would carry the previous corner's values.
        for (uint32_t j = 0; j < 4; ++j)
        {
            if (slots[kStreamUv0] >= 0)
                memcpy(block + slots[kStreamUv0], uv0[j], 8);
            if (slots[kStreamUv1] >= 0)
                memcpy(block + slots[kStreamUv1], uv1[j], 8);
            if (slots[kStreamCornerIndex] >= 0)
                PutF(block + slots[kStreamCornerIndex], static_cast<float>(j));
            uint8_t* v = out;
            if (r.layout.hasPosition)
                memcpy(v, &q.p[j].x, 12);
            if (r.layout.hasNormal)
            {
                const Vector3f n = baseNormal + q.d[j] * normalBlend;
                memcpy(v + r.layout.normalOffset, &n.x, 12);
            }
            if (r.layout.hasColor)
                memcpy(v + r.layout.colorOffset, &color, 4);
            // Copies whole 4-byte words only, so a stride of 30 would copy 28 bytes. A stride
            // below 4 means there is no block to copy.
            if (blockStride >= 4)
                memcpy(v + r.layout.blockOffset, block, blockStride & ~3u);
            if (r.layout.hasTangent)
            {
                // The fourth component is the handedness, fixed at -1 for all quads.
                const float t[4] = {tangent.x, tangent.y, tangent.z, -1.0f};
                memcpy(v + r.layout.tangentOffset, t, 16);
            }
            out += stride;
        }
        return out;
    }
};

// Chooses between the four-wide and the one-at-a-time quad loops. Relaxed ordering is enough
// because the flag guards no other data, and each generator call reads it once, so a change takes
// effect at the next call and not in the middle of a buffer.
std::atomic<bool> gQuadsFourWide{true};

#if defined(__SSE2__)
// Three components of four particles.
struct W3
{
    __m128 x, y, z;
};
inline W3 Broadcast(const Vector3f& v) { return {_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)}; }
inline W3 operator+(const W3& a, const W3& b) { return {_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)}; }
inline W3 operator-(const W3& a, const W3& b) { return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)}; }
inline W3 operator*(const W3& a, __m128 k) { return {_mm_mul_ps(a.x, k), _mm_mul_ps(a.y, k), _mm_mul_ps(a.z, k)}; }
inline W3 operator-(const W3& a)
{
    // Flips the sign bit directly, so 0 becomes -0, where a subtraction from 0 would give +0.
    const __m128 sign = _mm_set1_ps(-0.0f);
    return {_mm_xor_ps(a.x, sign), _mm_xor_ps(a.y, sign), _mm_xor_ps(a.z, sign)};
}
inline __m128 Dot(const W3& a, const W3& b) { return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z)); }
inline W3 Cross(const W3& a, const W3& b)
{
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)), _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
        _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}
// Picks a where the mask is set and b elsewhere, bit by bit. Each mask lane has to be all ones or
// all zeros, as the comparison instructions produce.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline W3 Select(__m128 mask, const W3& a, const W3& b) { return {Select(mask, a.x, b.x), Select(mask, a.y, b.y), Select(mask, a.z, b.z)}; }
// 1 / sqrt(l): the estimate and two Newton steps, 0 where l is at most 1e-30.
inline __m128 InverseLength4(__m128 l)
{
    const __m128 halfL = _mm_mul_ps(_mm_set1_ps(0.5f), l), threeHalves = _mm_set1_ps(1.5f);
    __m128 k = _mm_rsqrt_ps(l);
    k = _mm_mul_ps(k, _mm_sub_ps(threeHalves, _mm_mul_ps(halfL, _mm_mul_ps(k, k))));
    k = _mm_mul_ps(k, _mm_sub_ps(threeHalves, _mm_mul_ps(halfL, _mm_mul_ps(k, k))));
    return _mm_and_ps(k, _mm_cmpgt_ps(l, _mm_set1_ps(1e-30f)));
}
inline W3 UnitOrZero4(const W3& v) { return v * InverseLength4(Dot(v, v)); }
inline W3 UnitOr4(const W3& v, const Vector3f& fallback)
{
    const __m128 l = Dot(v, v);
    // Lanes at or below the limit are multiplied by 0 first, so no infinity or NaN from the
    // estimate reaches the select.
    return Select(_mm_cmpgt_ps(l, _mm_set1_ps(1e-30f)), v * InverseLength4(l), Broadcast(fallback));
}
inline void FastSinCos4(__m128 angle, __m128& s, __m128& c)
{
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 turns = _mm_mul_ps(_mm_set1_ps(0.15915494f), angle);
    c = SinTurns4(_mm_sub_ps(quarter, DistanceToWhole4(turns)));
    s = SinTurns4(_mm_sub_ps(quarter, DistanceToWhole4(_mm_sub_ps(turns, quarter))));
}
// A matrix's columns, broadcast once per system.
struct Columns4
{
    // Rotate leaves column 3 out and Transform adds it, the same split as between RotateVectorBy
    // and TransformPointBy.
    W3 c[4];
    explicit Columns4(const Matrix4x4f& m)
    {
        for (int k = 0; k < 4; ++k)
            c[k] = Broadcast(MatrixColumn(m, k));
    }
    W3 Rotate(const W3& v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
    W3 Transform(const W3& v) const { return Rotate(v) + c[3]; }
};
// A vector given in the frame's axes, in world space.
inline W3 InFrame(const W3& right, const W3& up, const W3& forward, const W3& v) { return right * v.x + up * v.y + forward * v.z; }

// Every quad shape four particles at a time: the corners and their normal directions in lanes, then the
// writer per particle. Normalisations take the refined estimate, so results differ from the lane-by-lane
// form by rounding only.
template<QuadShape Shape, bool Offset, bool Rotation3D>
void GenerateQuadParticles4(uint8_t* out, const QuadWriter& writer, const GeometryJobRecord& r, const ParticleStorage& s, const GeometryScratch& scratch,
    const QuadSetup& setup)
{
    // This loop and the scalar one in GenerateQuadParticles compute the same shapes. A change to
    // the geometry in one has to be made in the other, since a flag switches between them at run
    // time.
    const ParticleRendererSettings& settings = r.settings;
    const uint32_t count = scratch.count;
    const RenderedSize size(s);
    const float *px = s.positionX.data(), *py = s.positionY.data(), *pz = s.positionZ.data();
    const float* rotZ = s.rotationZ.data();
    const float* rotX = s.has3DRotation ? s.rotationX.data() : nullptr;
    const float* rotY = s.has3DRotation ? s.rotationY.data() : nullptr;
    const float* age = s.ageNormalised.data();
    // False at compile time when the variant has no offset, so sprite sizes and pivots are dropped
    // from that form. UsesOffsetVariant makes sure an enabled sprite sheet gets the offset form.
    const bool sprites = Offset && writer.spriteMode && writer.hasFrames;
    // World velocity is needed for the custom velocity streams and for velocity-aligned axes.
    // Stretched quads need just the simulation-space velocity, which they take to camera space
    // themselves.
    const bool worldVelocity = setup.custom || Shape == kShapeVelocity;
    const bool anyVelocity = worldVelocity || Shape == kShapeStretched;
    const Columns4 simulationToWorld(r.simulationToWorld), simulationRotation(setup.simulationRotation);
    const Columns4 viewMatrix(r.viewMatrix), simulationToCamera(r.simulationToCamera), cameraToWorld(r.cameraToWorld);
    const __m128 d0 = _mm_set1_ps(r.depthRow[0]), d1 = _mm_set1_ps(r.depthRow[1]), d2 = _mm_set1_ps(r.depthRow[2]), d3 = _mm_set1_ps(r.depthRow[3]);
    const __m128 lo0 = _mm_set1_ps(r.sizeClampConstant[0]), lo1 = _mm_set1_ps(r.sizeClampPerspective[0]);
    const __m128 hi0 = _mm_set1_ps(r.sizeClampConstant[1]), hi1 = _mm_set1_ps(r.sizeClampPerspective[1]);
    const W3 frameRight = Broadcast(setup.right), frameUp = Broadcast(setup.up), frameForward = Broadcast(setup.forward);
    const W3 cameraPosition = Broadcast(setup.cameraPosition), cameraUp = Broadcast(setup.cameraUp);
    const W3 planeA = Broadcast(r.planeAxisA), planeB = Broadcast(r.planeAxisB);
    // The camera velocity is already in view space here, because PrepareGeometryJob rotated it
    // there.
    const W3 cameraVelocity = Broadcast(r.cameraVelocity * (settings.cameraVelocityScale * r.systemScale.x));
    const __m128 scaleX = _mm_set1_ps(r.systemScale.x), scaleY = _mm_set1_ps(r.systemScale.y), scaleZ = _mm_set1_ps(r.systemScale.z);
    const __m128 pivotX = _mm_set1_ps(settings.pivot.x), pivotY = _mm_set1_ps(settings.pivot.y), pivotZ = _mm_set1_ps(settings.pivot.z);
    // The side vector of a stretched quad is half its width, so twice the pivot times that vector
    // moves by the pivot times the full width.
    const __m128 twicePivotX = _mm_set1_ps(2.0f * settings.pivot.x), twicePivotY = _mm_set1_ps(2.0f * settings.pivot.y);
    const __m128 velocityScale = _mm_set1_ps(settings.velocityScale), lengthScale = _mm_set1_ps(settings.lengthScale * r.systemScale.x);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), tiny = _mm_set1_ps(1e-30f);
    const __m128 eighthTurn = _mm_set1_ps(0.7853982f);
    const ParticleSortRecord* sorted = scratch.sortEntries;

    for (uint32_t slot = 0; slot < scratch.slots; slot += 4)
    {
        uint32_t idx[4], frame[4];
        // Filled and loaded when sprites are in use; the zeros cover the other case.
        alignas(16) float spriteSize[2][4] = {}, spritePivot[2][4] = {};
        for (uint32_t k = 0; k < 4; ++k)
        {
            idx[k] = sorted ? sorted[slot + k].index : std::min(slot + k, count - 1);
            frame[k] = writer.FrameOf(idx[k]);
            if (sprites)
            {
                const SheetSpriteFrame& sprite = writer.SpriteOf(frame[k]);
                spriteSize[0][k] = sprite.sizeFactorX;
                spriteSize[1][k] = sprite.sizeFactorY;
                spritePivot[0][k] = sprite.pivotX;
                spritePivot[1][k] = sprite.pivotY;
            }
        }
        const auto gather = [&](const float* a) { return _mm_setr_ps(a[idx[0]], a[idx[1]], a[idx[2]], a[idx[3]]); };
        const W3 local = {gather(px), gather(py), gather(pz)};
        const W3 P = simulationToWorld.Transform(local);
        const __m128 depth = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, local.x), _mm_mul_ps(d1, local.y)), _mm_mul_ps(d2, local.z)), d3);
        __m128 sx = gather(size.x), sy = gather(size.y);
        __m128 ox = zero, oy = zero;
        if constexpr (Offset)
        {
            if (sprites)
            {
                // The sprite factor has to be applied before the pivots, which are measured in the
                // scaled size. A size of 2 with factor 0.5 is 1, so a pivot of 0.25 moves the quad
                // by 0.25. The pivot is taken before the size clamp and does not shrink with it.
                sx = _mm_mul_ps(sx, _mm_load_ps(spriteSize[0]));
                sy = _mm_mul_ps(sy, _mm_load_ps(spriteSize[1]));
                ox = _mm_add_ps(ox, _mm_mul_ps(_mm_load_ps(spritePivot[0]), sx));
                oy = _mm_add_ps(oy, _mm_mul_ps(_mm_load_ps(spritePivot[1]), sy));
            }
            ox = _mm_add_ps(ox, _mm_mul_ps(pivotX, sx));
            oy = _mm_add_ps(oy, _mm_mul_ps(pivotY, sy));
        }

        // The size clamp; a negative lower limit collapses the quad, dead particles too.
        const __m128 m = _mm_max_ps(_mm_max_ps(sx, sy), _mm_set1_ps(0.000001f));
        const __m128 lo = _mm_add_ps(lo0, _mm_mul_ps(lo1, depth)), hi = _mm_add_ps(hi0, _mm_mul_ps(hi1, depth));
        __m128 h = _mm_and_ps(_mm_cmpge_ps(lo, zero), _mm_mul_ps(_mm_max_ps(m, lo), half));
        h = Select(_mm_cmpge_ps(hi, zero), _mm_min_ps(h, _mm_mul_ps(hi, half)), h);
        // Dead lanes get k = 0 through the mask, so both half sizes are 0 and the corners
        // coincide.
        const __m128 k = _mm_and_ps(_mm_cmplt_ps(gather(age), _mm_set1_ps(100.0f)), _mm_div_ps(h, m));
        const __m128 hx = _mm_mul_ps(sx, k), hy = _mm_mul_ps(sy, k);
        const __m128 theta = gather(rotZ);

        W3 v = {zero, zero, zero}, velocityWorld = {zero, zero, zero};
        if (anyVelocity)
        {
            // The velocity is the particle's own plus the animated part, still in simulation
            // space.
            v = W3{gather(s.velocityX.data()), gather(s.velocityY.data()), gather(s.velocityZ.data())} +
                W3{gather(s.animatedVelocityX.data()), gather(s.animatedVelocityY.data()), gather(s.animatedVelocityZ.data())};
            if (worldVelocity)
                velocityWorld = simulationRotation.Rotate(v);
        }

        W3 p[4], d[4];
        if constexpr (Shape == kShapeBillboard || Shape == kShapeFacing || Shape == kShapeVelocity)
        {
            W3 right = frameRight, up = frameUp, forward = frameForward;
            if constexpr (Shape == kShapeFacing)
            {
                // Facing quads take their normal from the camera position to the particle, so each
                // particle has its own axes. A particle at the camera gets the world z axis, and
                // one seen along the camera's up axis gets world x as its right.
                forward = UnitOr4(P - cameraPosition, Vector3f(0, 0, 1));
                right = UnitOr4(Cross(cameraUp, forward), Vector3f(1, 0, 0));
                up = Cross(forward, right);
            }
            else if constexpr (Shape == kShapeVelocity)
            {
                forward = UnitOr4(velocityWorld, Vector3f(0, 0, 1));
                // Velocity-aligned quads take (-y, x, 0) as their right axis, which is
                // perpendicular to the direction and lies in the world xy plane. Motion straight
                // along z leaves that vector without length, so world x is used instead.
                const __m128 flat = _mm_cmple_ps(_mm_add_ps(_mm_mul_ps(forward.x, forward.x), _mm_mul_ps(forward.y, forward.y)), tiny);
                right = Select(flat, Broadcast(Vector3f(1, 0, 0)), UnitOr4(W3{_mm_xor_ps(forward.y, _mm_set1_ps(-0.0f)), forward.x, zero}, Vector3f(1, 0, 0)));
                up = Cross(forward, right);
            }
            if constexpr (Shape == kShapeFacing || Shape == kShapeVelocity)
            {
                // Axes built per particle have no scale yet. The shared frame from SetupQuads
                // already carries the system scale, so scaling it here as well would apply it
                // twice.
                right = right * scaleX;
                up = up * scaleY;
                forward = forward * scaleZ;
            }
            W3 xr, yr, zr;
            if constexpr (Rotation3D)
            {
                // Q = Ry(-ry) Rx(-rx) Rz(-rz): z first.
                const __m128 sign = _mm_set1_ps(-0.0f);
                __m128 sz, cz, sxr, cxr, syr, cyr;
                FastSinCos4(_mm_xor_ps(theta, sign), sz, cz);
                // An absent angle array counts as angle 0, which gives sine 0 and cosine 1 and
                // leaves that rotation step without effect.
                FastSinCos4(rotX ? _mm_xor_ps(gather(rotX), sign) : _mm_xor_ps(zero, sign), sxr, cxr);
                FastSinCos4(rotY ? _mm_xor_ps(gather(rotY), sign) : _mm_xor_ps(zero, sign), syr, cyr);
                const auto apply = [&](W3 a) {
                    a = W3{_mm_sub_ps(_mm_mul_ps(a.x, cz), _mm_mul_ps(a.y, sz)), _mm_add_ps(_mm_mul_ps(a.x, sz), _mm_mul_ps(a.y, cz)), a.z};
                    a = W3{a.x, _mm_sub_ps(_mm_mul_ps(a.y, cxr), _mm_mul_ps(a.z, sxr)), _mm_add_ps(_mm_mul_ps(a.y, sxr), _mm_mul_ps(a.z, cxr))};
                    a = W3{_mm_add_ps(_mm_mul_ps(a.x, cyr), _mm_mul_ps(a.z, syr)), a.y,
                        _mm_add_ps(_mm_mul_ps(_mm_xor_ps(a.x, sign), syr), _mm_mul_ps(a.z, cyr))};
                    return a;
                };
                xr = InFrame(right, up, forward, apply(W3{one, zero, zero}));
                yr = InFrame(right, up, forward, apply(W3{zero, one, zero}));
                zr = InFrame(right, up, forward, apply(W3{zero, zero, one}));
            }
            else
            {
                __m128 sn, cs;
                FastSinCos4(theta, sn, cs);
                xr = right * cs - up * sn;
                yr = right * sn + up * cs;
                zr = forward;
            }
            // Without an offset two normalisations are enough, because the far corners mirror the
            // near ones.
            if constexpr (!Offset)
            {
                const W3 x = xr * hx, y = yr * hy;
                const W3 o0 = y - x, o1 = x + y;
                p[0] = P + o0;
                p[1] = P + o1;
                p[2] = P - o0;
                p[3] = P - o1;
                d[0] = UnitOrZero4(o0);
                d[1] = UnitOrZero4(o1);
                d[2] = -d[0];
                d[3] = -d[1];
            }
            else
            {
                // The depth pivot is measured in the x size, as there is no separate depth size
                // for a quad.
                const W3 f = zr * _mm_mul_ps(pivotZ, sx);
                const W3 o[4] = {xr * _mm_sub_ps(ox, hx) + yr * _mm_add_ps(oy, hy) + f, xr * _mm_add_ps(ox, hx) + yr * _mm_add_ps(oy, hy) + f,
                    xr * _mm_add_ps(ox, hx) + yr * _mm_sub_ps(oy, hy) + f, xr * _mm_sub_ps(ox, hx) + yr * _mm_sub_ps(oy, hy) + f};
                for (int j = 0; j < 4; ++j)
                {
                    p[j] = P + o[j];
                    d[j] = UnitOrZero4(o[j]);
                }
            }
        }
        else if constexpr (Shape == kShapeStretched)
        {
            // Lane form of the stretched branch in GenerateQuadParticles, where the geometry is
            // explained.
            W3 Pc = viewMatrix.Transform(P);
            const W3 Vc = simulationToCamera.Rotate(v) - cameraVelocity;
            const __m128 l2 = Dot(Vc, Vc);
            // The bare estimate is infinite for a zero length, so the mask is applied after
            // scaling and turns it into 0.
            const __m128 inv = _mm_and_ps(_mm_mul_ps(_mm_rsqrt_ps(l2), _mm_set1_ps(1.0019569f)), _mm_cmpgt_ps(l2, tiny));
            if constexpr (Offset)
                Pc = Pc + Vc * _mm_mul_ps(_mm_mul_ps(twicePivotY, sy), inv);
            const __m128 L = _mm_add_ps(velocityScale, _mm_mul_ps(_mm_mul_ps(lengthScale, sy), inv));
            const W3 Tc = Pc - Vc * L;
            __m128 wx = _mm_sub_ps(_mm_mul_ps(Pc.z, Tc.y), _mm_mul_ps(Pc.y, Tc.z));
            __m128 wy = _mm_sub_ps(_mm_mul_ps(Pc.x, Tc.z), _mm_mul_ps(Pc.z, Tc.x));
            const __m128 wn = InverseLength4(_mm_add_ps(_mm_mul_ps(wx, wx), _mm_mul_ps(wy, wy)));
            wx = _mm_mul_ps(wx, wn);
            wy = _mm_mul_ps(wy, wn);
            const W3 w = (frameRight * wx + frameUp * wy) * hx;
            W3 head = Offset ? cameraToWorld.Transform(Pc) : P;
            W3 tail = cameraToWorld.Transform(Tc);
            if constexpr (Offset)
            {
                head = head + w * twicePivotX;
                tail = tail + w * twicePivotX;
            }
            const W3 du = UnitOrZero4(w);
            p[0] = head + w;
            p[1] = tail + w;
            p[2] = tail - w;
            p[3] = head - w;
            d[0] = d[1] = du;
            d[2] = d[3] = -du;
        }
        else
        {
            __m128 sn, cs;
            // Lane form of the horizontal and vertical branch in GenerateQuadParticles.
            FastSinCos4(_mm_add_ps(theta, eighthTurn), sn, cs);
            const W3 o0c = planeA * _mm_mul_ps(hx, cs) + planeB * _mm_mul_ps(hy, sn);
            const W3 o1c = planeB * _mm_mul_ps(hy, cs) - planeA * _mm_mul_ps(hx, sn);
            const W3 o0 = InFrame(frameRight, frameUp, frameForward, o0c), o1 = InFrame(frameRight, frameUp, frameForward, o1c);
            if constexpr (Offset)
            {
                __m128 st, ct;
                FastSinCos4(theta, st, ct);
                const __m128 oz = _mm_mul_ps(pivotZ, sx);
                // A horizontal quad turns the pivot's y and z by theta and keeps x; a vertical one
                // turns x and y and keeps z. The result is a vector in the camera frame and goes
                // through InFrame like the corners.
                const W3 pivot = Shape == kShapeHorizontal
                    ? W3{ox, _mm_sub_ps(_mm_mul_ps(oz, ct), _mm_mul_ps(oy, st)), _mm_add_ps(_mm_mul_ps(oy, ct), _mm_mul_ps(oz, st))}
                    : W3{_mm_add_ps(_mm_mul_ps(ox, ct), _mm_mul_ps(oy, st)), _mm_sub_ps(_mm_mul_ps(oy, ct), _mm_mul_ps(ox, st)), oz};
                const W3 off = InFrame(frameRight, frameUp, frameForward, pivot);
                const W3 o[4] = {off + o0, off + o1, off - o0, off - o1};
                for (int j = 0; j < 4; ++j)
                {
                    p[j] = P + o[j];
                    d[j] = UnitOrZero4(o[j]);
                }
            }
            else
            {
                p[0] = P + o0;
                p[1] = P + o1;
                p[2] = P - o0;
                p[3] = P - o1;
                d[0] = UnitOrZero4(o0);
                d[1] = UnitOrZero4(o1);
                d[2] = -d[0];
                d[3] = -d[1];
            }
        }

        // Out of the lanes: [corner][component][particle].
        alignas(16) float corners[4][3][4], directions[4][3][4], centre[3][4], velocity[3][4];
        for (int j = 0; j < 4; ++j)
        {
            _mm_store_ps(corners[j][0], p[j].x);
            _mm_store_ps(corners[j][1], p[j].y);
            _mm_store_ps(corners[j][2], p[j].z);
            _mm_store_ps(directions[j][0], d[j].x);
            _mm_store_ps(directions[j][1], d[j].y);
            _mm_store_ps(directions[j][2], d[j].z);
        }
        _mm_store_ps(centre[0], P.x);
        _mm_store_ps(centre[1], P.y);
        _mm_store_ps(centre[2], P.z);
        _mm_store_ps(velocity[0], velocityWorld.x);
        _mm_store_ps(velocity[1], velocityWorld.y);
        _mm_store_ps(velocity[2], velocityWorld.z);
        QuadCorners q;
        // Lanes are written in slot order, which keeps the sorted draw order in the vertex buffer.
        for (uint32_t lane = 0; lane < 4; ++lane)
        {
            for (int j = 0; j < 4; ++j)
            {
                q.p[j] = Vector3f(corners[j][0][lane], corners[j][1][lane], corners[j][2][lane]);
                q.d[j] = Vector3f(directions[j][0][lane], directions[j][1][lane], directions[j][2][lane]);
            }
            out = writer.Write(out, idx[lane], frame[lane], Vector3f(centre[0][lane], centre[1][lane], centre[2][lane]),
                Vector3f(velocity[0][lane], velocity[1][lane], velocity[2][lane]), q);
        }
    }
}
#endif

template<QuadShape Shape, bool Offset, bool Rotation3D>
void GenerateQuadParticles(uint8_t* out, const GeometryJobRecord& r, const ParticleStorage& s, const GeometryScratch& scratch, const QuadSetup& setup)
{
    const ParticleRendererSettings& settings = r.settings;
    const QuadWriter writer(r, s, scratch, setup);
#if defined(__SSE2__)
    // CreateScratch rounds the slot count up to a multiple of four, and the wide loops write whole
    // groups of four, so this test guards that requirement. Otherwise, or with the flag off, the
    // scalar loop below runs.
    if (gQuadsFourWide.load(std::memory_order_relaxed) && (scratch.slots & 3) == 0)
    {
        // The fastest loop writes the plain 36-byte vertex with full-texture coordinates, so it is
        // entered only when the layout is standard and neither animation nor flips change those
        // coordinates.
        if constexpr (Shape == kShapeBillboard && !Offset && !Rotation3D)
            if (!setup.custom && !writer.animateUv0 && !writer.flips)
            {
                GenerateFlatBillboards4(out, r, s, scratch, setup);
                return;
            }
        GenerateQuadParticles4<Shape, Offset, Rotation3D>(out, writer, r, s, scratch, setup);
        return;
    }
#endif
    const uint32_t count = scratch.count;
    const RenderedSize size(s);
    const float* px = s.positionX.data();
    const float* py = s.positionY.data();
    const float* pz = s.positionZ.data();
    const float* rotZ = s.rotationZ.data();
    const float* rotX = s.has3DRotation ? s.rotationX.data() : nullptr;
    const float* rotY = s.has3DRotation ? s.rotationY.data() : nullptr;
    const float* age = s.ageNormalised.data();
    const Vector3f pivot = settings.pivot;
    // Local copies: the byte-wise vertex stores may alias the record, which would reload it per particle.
    const Matrix4x4f simulationToWorld = r.simulationToWorld;
    const float depthRow[4] = {r.depthRow[0], r.depthRow[1], r.depthRow[2], r.depthRow[3]};
    const float clampLo[2] = {r.sizeClampConstant[0], r.sizeClampPerspective[0]};
    const float clampHi[2] = {r.sizeClampConstant[1], r.sizeClampPerspective[1]};
    const Vector3f frameRight = setup.right, frameUp = setup.up, frameForward = setup.forward;
    // Declared once: every shape writes all eight corners, and a per-particle declaration zeroed them each time.
    QuadCorners q;

    // Runs over slots and not over particles, so that the scalar form writes as many vertices as
    // the four-wide one, including the padding quads.
    for (uint32_t slot = 0; slot < scratch.slots; ++slot)
    {
        const uint32_t i = scratch.sortEntries ? scratch.sortEntries[slot].index : std::min(slot, count - 1);
        const Vector3f local(px[i], py[i], pz[i]);
        const Vector3f P = TransformPointBy(simulationToWorld, local);
        const float depth = depthRow[0] * local.x + depthRow[1] * local.y + depthRow[2] * local.z + depthRow[3];
        float sx = size.x[i], sy = size.y[i];
        float ox = 0.0f, oy = 0.0f;
        const uint32_t frame = writer.FrameOf(i);
        if constexpr (Offset)
        {
            if (writer.spriteMode && writer.hasFrames)
            {
                const SheetSpriteFrame& sprite = writer.SpriteOf(frame);
                sx *= sprite.sizeFactorX;
                sy *= sprite.sizeFactorY;
                ox += sprite.pivotX * sx;
                oy += sprite.pivotY * sy;
            }
            // The pivot is added on top of the sprite's own pivot; both are in units of the
            // sprite-scaled size.
            ox += pivot.x * sx;
            oy += pivot.y * sy;
        }
        // Clamp the on-screen size; a negative lower limit (behind the camera) collapses the quad.
        const float m = std::max(std::max(sx, sy), 0.000001f);
        const float lo = clampLo[0] + clampLo[1] * depth;
        const float hi = clampHi[0] + clampHi[1] * depth;
        float half = lo >= 0.0f ? std::max(m, lo) * 0.5f : 0.0f;
        // Same rule as in the wide loops: a negative upper limit leaves the size alone.
        if (hi >= 0.0f)
            half = std::min(half, hi * 0.5f);
        // Unclamped quads keep half their size; skipping the division there gives the same value.
        const float k = age[i] >= 100.0f ? 0.0f : (half == m * 0.5f ? 0.5f : half / m);
        const float hx = sx * k, hy = sy * k;
        const float theta = rotZ[i];

        // Stays zero for shapes and layouts that do not use it; QuadWriter::Write reads it in the
        // custom layout alone.
        Vector3f velocityWorld(0, 0, 0);
        if (setup.custom || Shape == kShapeVelocity)
            velocityWorld = RotateVectorBy(setup.simulationRotation, Vector3f(s.velocityX[i] + s.animatedVelocityX[i], s.velocityY[i] + s.animatedVelocityY[i],
                                                                     s.velocityZ[i] + s.animatedVelocityZ[i]));
        if constexpr (Shape == kShapeBillboard || Shape == kShapeFacing || Shape == kShapeVelocity)
        {
            Vector3f right = frameRight, up = frameUp, forward = frameForward;
            if constexpr (Shape == kShapeFacing)
            {
                forward = UnitOr(P - setup.cameraPosition, Vector3f(0, 0, 1));
                right = UnitOr(Cross(setup.cameraUp, forward), Vector3f(1, 0, 0));
                up = Cross(forward, right);
            }
            else if constexpr (Shape == kShapeVelocity)
            {
                forward = UnitOr(velocityWorld, Vector3f(0, 0, 1));
                right = forward.x * forward.x + forward.y * forward.y <= 1e-30f ? Vector3f(1, 0, 0) : UnitOr(Vector3f(-forward.y, forward.x, 0), Vector3f(1, 0, 0));
                up = Cross(forward, right);
            }
            if constexpr (Shape == kShapeFacing || Shape == kShapeVelocity)
            {
                right *= r.systemScale.x;
                up *= r.systemScale.y;
                forward *= r.systemScale.z;
            }
            const float oz = Offset ? pivot.z * sx : 0.0f;
            BillboardCorners<Rotation3D, !Offset>(P, right, up, forward, theta, rotX ? rotX[i] : 0.0f, rotY ? rotY[i] : 0.0f, hx, hy, ox, oy, oz, q);
        }
        else if constexpr (Shape == kShapeStretched)
        {
            // A stretched quad is laid out in camera space, where the eye is the origin: Pc is the
            // head, Tc the tail, and Vc the particle's velocity relative to the scaled camera
            // velocity.
            Vector3f Pc = TransformPointBy(r.viewMatrix, P);
            const Vector3f v(s.velocityX[i] + s.animatedVelocityX[i], s.velocityY[i] + s.animatedVelocityY[i], s.velocityZ[i] + s.animatedVelocityZ[i]);
            const Vector3f Vc = RotateVectorBy(r.simulationToCamera, v) - r.cameraVelocity * (settings.cameraVelocityScale * r.systemScale.x);
            const float inv = StretchInverseLength(Dot(Vc, Vc));
            // Vc * inv is the unit direction, so the pivot's y moves the head by 2 * pivot.y * sy
            // along the motion. This has to happen before the tail is derived, so that the whole
            // quad moves.
            if constexpr (Offset)
                Pc += Vc * (2.0f * pivot.y * sy * inv);
            // L multiplies the unnormalised velocity, so the quad's length is velocityScale *
            // speed + lengthScale * scale.x * sy. With speed 4, velocityScale 0.5, lengthScale 2
            // and sy and scale 1: L = 0.5 + 2 * 0.25 = 1 and the length is 4, which is 0.5 * 4 + 2
            // * 1. At speed 0 the head and tail coincide.
            const float L = settings.velocityScale + settings.lengthScale * r.systemScale.x * sy * inv;
            const Vector3f Tc = Pc - Vc * L;
            // These are the x and y parts of the cross product of the tail and head positions,
            // which is perpendicular to the plane through the eye and the quad's axis. Dropping z
            // keeps the width direction in the camera plane.
            float wx = Pc.z * Tc.y - Pc.y * Tc.z, wy = Pc.x * Tc.z - Pc.z * Tc.x;
            const float w2 = wx * wx + wy * wy;
            // If head and tail lie on one line through the eye the product vanishes; the factor 0
            // then collapses the width instead of dividing by zero.
            const float wn = w2 <= 1e-30f ? 0.0f : 1.0f / std::sqrt(w2);
            wx *= wn;
            wy *= wn;
            const Vector3f dir = setup.right * wx + setup.up * wy;
            const Vector3f w = dir * hx;
            // The head is the centre itself unless the pivot moved it along the velocity.
            Vector3f head = Offset ? TransformPointBy(r.cameraToWorld, Pc) : P;
            Vector3f tail = TransformPointBy(r.cameraToWorld, Tc);
            if constexpr (Offset)
            {
                head += w * (2.0f * pivot.x);
                tail += w * (2.0f * pivot.x);
            }
            const Vector3f du = UnitOr(w, Vector3f(0, 0, 0));
            // Corners 0 and 3 are at the head and 1 and 2 at the tail, so the texture's u runs
            // from head to tail and v across the width.
            q.p[0] = head + w;
            q.p[1] = tail + w;
            q.p[2] = tail - w;
            q.p[3] = head - w;
            // Both corners on one side share the sideways direction, so the normals vary across
            // the width and not along the length.
            q.d[0] = q.d[1] = du;
            q.d[2] = q.d[3] = -du;
        }
        else
        {
            float sn, cs;
            // Adding an eighth of a turn puts the sine and cosine on the corner diagonals. At
            // theta 0 both are 0.7071, so corner 0 is 0.7071 * (a * hx + b * hy) and corner 1 is
            // 0.7071 * (b * hy - a * hx).
            FastSinCos(theta + 0.7853982f, sn, cs);
            const Vector3f a = r.planeAxisA, b = r.planeAxisB;
            const Vector3f o0c = a * (hx * cs) + b * (hy * sn);
            const Vector3f o1c = b * (hy * cs) - a * (hx * sn);
            // The plane axes were taken to view space by PrepareGeometryJob. The camera's axes in
            // setup bring them back to world space and add the system scale on the way.
            const auto toWorld = [&](const Vector3f& c) { return setup.right * c.x + setup.up * c.y + setup.forward * c.z; };
            const Vector3f o0 = toWorld(o0c), o1 = toWorld(o1c);
            if constexpr (Offset)
            {
                float st, ct;
                FastSinCos(theta, st, ct);
                const float oz = pivot.z * sx;
                const Vector3f off = toWorld(Shape == kShapeHorizontal ? Vector3f(ox, oz * ct - oy * st, oy * ct + oz * st)
                                                                       : Vector3f(ox * ct + oy * st, oy * ct - ox * st, oz));
                // The pivot moves the corners off the centre: each normal follows its corner's own offset.
                const Vector3f o[4] = {off + o0, off + o1, off - o0, off - o1};
                for (int j = 0; j < 4; ++j)
                    q.p[j] = P + o[j];
                UnitPairOrZero(o[0], o[1], q.d[0], q.d[1]);
                UnitPairOrZero(o[2], o[3], q.d[2], q.d[3]);
            }
            else
            {
                q.p[0] = P + o0;
                q.p[1] = P + o1;
                q.p[2] = P - o0;
                q.p[3] = P - o1;
                Vector3f d0, d1;
                UnitPairOrZero(o0, o1, d0, d1);
                q.d[0] = d0;
                q.d[1] = d1;
                q.d[2] = -d0;
                q.d[3] = -d1;
            }
        }

        out = writer.Write(out, i, frame, P, velocityWorld, q);
    }
}

typedef void (*QuadGenerator)(uint8_t*, const GeometryJobRecord&, const ParticleStorage&, const GeometryScratch&, const QuadSetup&);

// One table entry: the instantiation, the label that SelectedParticleGenerator reports, and the
// rotation flag that GenerateQuads hands to WriteParticleStreams.
struct GeneratorChoice
{
    QuadGenerator function;
    const char* name;
    bool rotation3D; // turns quads by all three angles, so the rotation streams carry x and y
};

// Builds an entry from one set of arguments, so the rotation flag in the table cannot differ from
// the one the template was instantiated with.
#define ORVIX_QUAD(shape, offset, rot, label) {&GenerateQuadParticles<shape, offset, rot>, label, rot}
// [offset][row]: billboard flat, billboard 3D, facing flat, facing 3D, velocity flat, velocity 3D, stretched,
// horizontal, vertical.
const GeneratorChoice kQuadGenerators[2][9] = {
    {ORVIX_QUAD(kShapeBillboard, false, false, "BillboardFlat"), ORVIX_QUAD(kShapeBillboard, false, true, "BillboardRotated"),
        ORVIX_QUAD(kShapeFacing, false, false, "FacingFlat"), ORVIX_QUAD(kShapeFacing, false, true, "FacingRotated"),
        ORVIX_QUAD(kShapeVelocity, false, false, "VelocityFlat"), ORVIX_QUAD(kShapeVelocity, false, true, "VelocityRotated"),
        ORVIX_QUAD(kShapeStretched, false, false, "Stretched"), ORVIX_QUAD(kShapeHorizontal, false, false, "Plane"),
        ORVIX_QUAD(kShapeHorizontal, false, false, "Plane")},
    {ORVIX_QUAD(kShapeBillboard, true, false, "BillboardFlatOffset"), ORVIX_QUAD(kShapeBillboard, true, true, "BillboardRotatedOffset"),
        ORVIX_QUAD(kShapeFacing, true, false, "FacingFlatOffset"), ORVIX_QUAD(kShapeFacing, true, true, "FacingRotatedOffset"),
        ORVIX_QUAD(kShapeVelocity, true, false, "VelocityFlatOffset"), ORVIX_QUAD(kShapeVelocity, true, true, "VelocityRotatedOffset"),
        ORVIX_QUAD(kShapeStretched, true, false, "StretchedOffset"), ORVIX_QUAD(kShapeHorizontal, true, false, "HorizontalOffset"),
        ORVIX_QUAD(kShapeVertical, true, false, "VerticalOffset")},
};
#undef ORVIX_QUAD

bool UsesOffsetVariant(const GeometryJobRecord& r, const ParticleStorage& s)
{
    // The pivot test is on the squared length, so a pivot shorter than about 0.0032 counts as
    // none. Sprite sheets need the offset form because it alone reads the sprites' size factors
    // and pivots.
    const Vector3f& p = r.settings.pivot;
    return Dot(p, p) > 0.00001f || s.has3DSize || (r.sheet.enabled && r.sheet.mode == 1);
}

const GeneratorChoice& ChooseQuadGenerator(const GeometryJobRecord& r, const ParticleStorage& s)
{
    const int variant = UsesOffsetVariant(r, s) ? 1 : 0;
    int row;
    // The row numbers have to match the column order of kQuadGenerators. Stretched, horizontal and
    // vertical quads have no rotated form, so their rows ignore has3DRotation.
    switch (r.settings.renderMode)
    {
    case kParticleRenderStretched: row = 6; break;
    case kParticleRenderHorizontal: row = 7; break;
    // Without an offset this row holds the same instantiation as the horizontal one, since the two
    // shapes differ in the pivot alone.
    case kParticleRenderVertical: row = 8; break;
    default:
    {
        // Flat and rotated forms are neighbours, so adding 0 or 1 to the base row selects between
        // them.
        const int rot = s.has3DRotation ? 1 : 0;
        if (r.settings.renderAlignment == kParticleAlignFacing)
            row = 2 + rot;
        else if (r.settings.renderAlignment == kParticleAlignVelocity)
            row = 4 + rot;
        else
            row = rot;
    }
    }
    return kQuadGenerators[variant][row];
}

Matrix4x4f RotationPartOf(const Matrix4x4f& m)
{
    // Clears the translation and resets the bottom row; a scale in the upper 3x3 part stays.
    Matrix4x4f out = m;
    out.Get(0, 3) = out.Get(1, 3) = out.Get(2, 3) = 0.0f;
    out.Get(3, 0) = out.Get(3, 1) = out.Get(3, 2) = 0.0f;
    out.Get(3, 3) = 1.0f;
    return out;
}

void SetupQuads(const GeometryJobRecord& r, QuadSetup& setup)
{
    // These three modes use the camera's axes whatever the alignment setting says, because their
    // corners are worked out in camera space.
    const bool cameraFrame = r.settings.renderMode == kParticleRenderStretched || r.settings.renderMode == kParticleRenderHorizontal ||
        r.settings.renderMode == kParticleRenderVertical;
    Matrix4x4f frame;
    if (!cameraFrame && r.settings.renderAlignment == kParticleAlignLocal)
        frame = r.systemRotation;
    else if (!cameraFrame && r.settings.renderAlignment == kParticleAlignWorld)
        frame = Matrix4x4f::identity;
    else
        frame = RotationPartOf(r.cameraToWorld);
    // World x, y and z of each axis scaled by scale x, z and y.
    const Vector3f scale(r.systemScale.x, r.systemScale.z, r.systemScale.y);
    setup.right = Scale(MatrixColumn(frame, 0), scale);
    setup.up = Scale(MatrixColumn(frame, 1), scale);
    setup.forward = Scale(MatrixColumn(frame, 2), scale);
    // Facing quads read the camera position and up axis per particle, so they are pulled out of
    // the matrix once.
    setup.cameraPosition = MatrixColumn(r.cameraToWorld, 3);
    setup.cameraUp = MatrixColumn(r.cameraToWorld, 1);
    setup.simulationRotation = RotationPartOf(r.simulationToWorld);
}

// Custom-layout particle blocks: on the stack when they fit with room to align, else the thread's
// temporary memory. Zeroed, so the texture streams a quad does not fill read 0.
struct BlockBuffer
{
    uint8_t stack[1999];
    void* heap = nullptr;
    uint8_t* data = nullptr;
    // The data pointer may point into the object's own stack array, so a BlockBuffer must not be
    // copied or moved, and it has to outlive every pointer taken from it.
    BlockBuffer(size_t bytes)
    {
        // Aligning to 16 bytes can skip up to 15, so requests up to 1984 bytes stay on the stack:
        // 1984 + 15 = 1999.
        if (bytes + 15 <= sizeof(stack))
            data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(stack) + 15) & ~uintptr_t(15));
        else
        {
            heap = ORVIX_MALLOC(kMemTempAlloc, bytes);
            data = static_cast<uint8_t*>(heap);
        }
        memset(data, 0, bytes);
    }
    ~BlockBuffer()
    {
        // heap stays null for the stack case, so nothing is freed there.
        if (heap)
            ORVIX_FREE(kMemTempAlloc, heap);
    }
};

void GenerateQuads(uint8_t* vertices, const GeometryJobRecord& r, const ParticleStorage& s, const GeometryScratch& scratch)
{
    QuadSetup setup;
    SetupQuads(r, setup);
    setup.custom = r.settings.useCustomVertexStreams;
    const GeneratorChoice& choice = ChooseQuadGenerator(r, s);
    if (!setup.custom)
    {
        choice.function(vertices, r, s, scratch, setup);
        return;
    }
    const uint32_t stride = r.settings.customStride;
    // Sized by slots, with one block per particle index. The buffer lives until the function
    // returns, which covers the generator call that reads and patches it.
    BlockBuffer blocks(static_cast<size_t>(stride) * scratch.slots);
    setup.blocks = blocks.data;
    // Stretched and plane quads ignore the x and y angles: their rotation streams carry z alone.
    WriteParticleStreams(r.settings.activeStreams, blocks.data, stride, choice.rotation3D, r, s, scratch, setup.slots);
    // Has to follow the stream pass: the writer overwrites the centre, velocity, speed and
    // per-corner fields in blocks that are already filled, using the offsets in setup.slots.
    choice.function(vertices, r, s, scratch, setup);
}

// Mesh particles ---------------------------------------------------------------------------------------

struct MeshChannels
{
    // Borrowed positions and strides in the mesh's vertex data. A null pointer means that the mesh
    // has no such channel in the expected format.
    StrideIterator position, normal, tangent, color, uv[4];
    uint32_t vertexCount = 0;
};

void ReadMeshChannels(const SharedMeshData& mesh, uint32_t uvCount, MeshChannels& c)
{
    const VertexData& v = mesh.vertexData;
    c.vertexCount = v.GetVertexCount();
    c.position = v.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 3);
    c.normal = v.GetChannelChecked(kShaderChannelNormal, kVertexFormatFloat32, 3);
    c.tangent = v.GetChannelChecked(kShaderChannelTangent, kVertexFormatFloat32, 4);
    c.color = v.GetChannelChecked(kShaderChannelColor, kVertexFormatUNorm8, 4);
    // A second attempt with the packed colour format. Either way the writer reads four raw bytes
    // per vertex.
    if (c.color.pointer == nullptr)
        c.color = v.GetChannelChecked(kShaderChannelColor, kVertexFormatColor32, 1);
    for (uint32_t j = 0; j < 4; ++j)
    {
        // Example: a mesh with one texture set and uvCount 4 ends up with all four iterators on
        // set 0. Channel 0 has no predecessor and may stay null, which the writer reads as (0, 0).
        c.uv[j] = j < uvCount ? v.GetChannelChecked(kShaderChannelTexCoord0 + static_cast<int32_t>(j), kVertexFormatFloat32, 2) : StrideIterator{nullptr, 0};
        // A missing channel repeats the previous one.
        if (c.uv[j].pointer == nullptr && j > 0)
            c.uv[j] = c.uv[j - 1];
    }
}

inline Vector3f ReadV3(const StrideIterator& it, uint32_t t)
{
    Vector3f v;
    // memcpy because the stride and start of a channel need not be aligned for a Vector3f.
    memcpy(&v.x, it.pointer + static_cast<size_t>(it.stride) * t, 12);
    return v;
}

void MeshSheetUV(const GeometryJobRecord& r, float frameValue, uint32_t channel, float u, float v, float& uo, float& vo)
{
    // Texture sets 1 and up show the frame after the one in set 0, the mesh counterpart of the
    // quads' second set. Here a sprite index past the end holds the last sprite and does not wrap.
    const uint32_t index = FloorToIndex(frameValue) + (channel >= 1 ? 1u : 0u);
    if (r.sheet.mode == 1 && r.sheet.sprites && r.sheet.spriteCount > 0)
    {
        // u and v come in by value, so the caller may pass the same variables as outputs without
        // the first result disturbing the second.
        const SheetSpriteFrame& s = r.sheet.sprites[std::min<uint32_t>(index, static_cast<uint32_t>(r.sheet.spriteCount - 1))];
        uo = s.uMin + (s.uMax - s.uMin) * u;
        vo = s.vMin + (s.vMax - s.vMin) * v;
        return;
    }
    // A tile count of 0 puts every frame in one row instead of dividing by zero.
    const uint32_t tilesX = r.sheetWord & kSheetTilesXMask;
    const uint32_t column = tilesX ? index % tilesX : index;
    const uint32_t row = tilesX ? index / tilesX : 0;
    // The mesh's own coordinates are shrunk into the tile. In a 4 by 4 grid, frame 5 (column 1,
    // row 1) maps (0.5, 0.5) to u = 0.125 + 0.25 = 0.375 and v = 0.125 + 1 - 0.25 - 0.25 = 0.625.
    uo = r.inverseTilesX * u + r.inverseTilesX * static_cast<float>(column);
    vo = r.inverseTilesY * v + 1.0f - r.inverseTilesY - r.inverseTilesY * static_cast<float>(row);
}

// What the vertices of one mesh particle are built from: the system's part is set once, the particle's
// part (matrices, pivot, colour, block, frame) per particle.
struct MeshVertexSource
{
    const GeometryJobRecord* record = nullptr;
    const ParticleVertexLayout* layout = nullptr;
    const MeshChannels* mesh = nullptr;
    const StreamSlotTable* slots = nullptr;
    uint32_t stride = 0, blockStride = 0, uvCount = 0, sheetMask = 0;
    bool custom = false;
    // M places positions; N is the same rotation before scale and translation were applied, used
    // for normals and tangents.
    Matrix4x4f M, N;
    Vector3f o;
    uint32_t color = 0;
    uint8_t* block = nullptr;
    float frameValue = 0.0f;
};

// The V vertices of one mesh particle; returns the write pointer after them. One loop form per set of
// fields the layout carries (normal, colour, tangent) and per writer (plain or texture sheet), chosen once
// per system, so the per-vertex loop has no tests on them.
template<bool Normal, bool Color, bool Tangent, bool Sheet>
uint8_t* WriteMeshParticleVertices(uint8_t* out, uint32_t V, const MeshVertexSource& src)
{
    // Local copies: the byte-wise vertex stores may alias the source, which would reload it per vertex.
    const MeshChannels mc = *src.mesh;
    const Vector3f m0 = MatrixColumn(src.M, 0), m1 = MatrixColumn(src.M, 1), m2 = MatrixColumn(src.M, 2), m3 = MatrixColumn(src.M, 3);
    const Vector3f n0 = MatrixColumn(src.N, 0), n1 = MatrixColumn(src.N, 1), n2 = MatrixColumn(src.N, 2);
    const auto rotate = [&](const Vector3f& a) { return n0 * a.x + n1 * a.y + n2 * a.z; };
    const Vector3f o = src.o;
    const bool custom = src.custom, hasPosition = src.layout->hasPosition;
    const uint32_t normalOffset = src.layout->normalOffset, colorOffset = src.layout->colorOffset, blockOffset = src.layout->blockOffset;
    const uint32_t tangentOffset = src.layout->tangentOffset, stride = src.stride, blockStride = src.blockStride;
    const uint32_t uvCount = std::min<uint32_t>(src.uvCount, 4u), particleColor = src.color;
    const int32_t* slots = src.slots->offset;
    uint8_t* block = src.block;
    const float frameValue = src.frameValue;
    for (uint32_t t = 0; t < V; ++t)
    {
        uint8_t* v = out;
        if (hasPosition)
        {
            const Vector3f a = ReadV3(mc.position, t) + o;
            const Vector3f position = m0 * a.x + m1 * a.y + m2 * a.z + m3;
            memcpy(v, &position.x, 12);
        }
        if constexpr (Normal)
        {
            // A mesh without normals writes zeros, because the field exists in the layout and must
            // not keep old buffer contents.
            const Vector3f n = mc.normal.pointer ? rotate(ReadV3(mc.normal, t)) : Vector3f(0, 0, 0);
            memcpy(v + normalOffset, &n.x, 12);
        }
        if constexpr (Color)
        {
            // A mesh without colours counts as opaque white, so the product is left to the
            // particle's colour.
            uint32_t meshColor = 0xFFFFFFFFu;
            if (mc.color.pointer)
                memcpy(&meshColor, mc.color.pointer + static_cast<size_t>(mc.color.stride) * t, 4);
            const uint32_t c = MultiplyColorBytes(particleColor, meshColor);
            memcpy(v + colorOffset, &c, 4);
        }
        // In the default layout the texture sets are written one after another from blockOffset.
        // In the custom layout they go into the particle's block, which is copied as a whole
        // below.
        uint8_t* uvOut = custom ? nullptr : v + blockOffset;
        for (uint32_t j = 0; j < uvCount; ++j)
        {
            float uv[2] = {0, 0};
            if (mc.uv[j].pointer)
                memcpy(uv, mc.uv[j].pointer + static_cast<size_t>(mc.uv[j].stride) * t, 8);
            bool animated = false;
            if constexpr (Sheet)
            {
                // One bit per texture set decides whether it follows the sheet; the others keep
                // the mesh's coordinates.
                animated = (src.sheetMask & (1u << j)) != 0;
                if (animated)
                    MeshSheetUV(*src.record, frameValue, j, uv[0], uv[1], uv[0], uv[1]);
            }
            if (custom)
            {
                if (slots[kStreamUv0 + j] >= 0)
                    memcpy(block + slots[kStreamUv0 + j], uv, 8);
            }
            else if (j == 1)
            {
                // Set 1 takes 16 bytes in the default layout, the others 8. The extra two floats
                // are the blend fraction and the frame value: 6.4 gives 0.4 and 6.4, and both are
                // 0 when the set is not animated.
                const float w[4] = {uv[0], uv[1], animated ? frameValue - std::trunc(frameValue) : 0.0f, animated ? frameValue : 0.0f};
                memcpy(uvOut, w, 16);
                uvOut += 16;
            }
            else
            {
                memcpy(uvOut, uv, 8);
                uvOut += 8;
            }
        }
        if (custom)
        {
            // For meshes this stream carries the vertex number within the mesh, counting from 0
            // for each particle.
            if (slots[kStreamCornerIndex] >= 0)
                PutF(block + slots[kStreamCornerIndex], static_cast<float>(t));
            // As with quads, the block is copied after the per-vertex fields were patched into it.
            if (blockStride >= 4)
                memcpy(v + blockOffset, block, blockStride & ~3u);
        }
        if constexpr (Tangent)
        {
            // A mesh without tangents gets the fixed handedness of the billboard writers; a mesh
            // with tangents keeps its own, so mirrored UVs keep their bitangent.
            float tangent[4] = {0, 0, 0, -1};
            if (mc.tangent.pointer)
            {
                memcpy(tangent, mc.tangent.pointer + static_cast<size_t>(mc.tangent.stride) * t, 16);
                const Vector3f tt = rotate(Vector3f(tangent[0], tangent[1], tangent[2]));
                tangent[0] = tt.x;
                tangent[1] = tt.y;
                tangent[2] = tt.z;
            }
            memcpy(v + tangentOffset, tangent, 16);
        }
        out += stride;
    }
    return out;
}

typedef uint8_t* (*MeshVertexWriter)(uint8_t*, uint32_t, const MeshVertexSource&);

// Nests false before true at each level, so the 0 or 1 tests on the layout in
// GenerateMeshParticles can be used as indices directly.
#define ORVIX_MESH_WRITERS(sheet)                                                                                                  \
    {{{&WriteMeshParticleVertices<false, false, false, sheet>, &WriteMeshParticleVertices<false, false, true, sheet>},            \
         {&WriteMeshParticleVertices<false, true, false, sheet>, &WriteMeshParticleVertices<false, true, true, sheet>}},          \
        {{&WriteMeshParticleVertices<true, false, false, sheet>, &WriteMeshParticleVertices<true, false, true, sheet>},           \
            {&WriteMeshParticleVertices<true, true, false, sheet>, &WriteMeshParticleVertices<true, true, true, sheet>}}}
// [sheet][normal][colour][tangent]
const MeshVertexWriter kMeshVertexWriters[2][2][2][2] = {ORVIX_MESH_WRITERS(false), ORVIX_MESH_WRITERS(true)};
#undef ORVIX_MESH_WRITERS

// Writes one mesh copy per particle in draw order. Particles whose mesh cannot be drawn are
// skipped without using space, so the write pointer moves by written vertices and not by particle
// number.
void GenerateMeshParticles(uint8_t* vertices, uint16_t* indices, uint32_t vertexLimit, uint32_t indexLimit, const GeometryJobRecord& r,
    const ParticleStorage& s, const GeometryScratch& scratch)
{
    const bool custom = r.settings.useCustomVertexStreams;
    const ParticleVertexLayout& layout = r.layout;
    const uint32_t stride = layout.vertexStride;
    // The default layout has no blocks. A stride of 1 leaves no room for a float, so the stream
    // pass below skips the streams that would not fit, and the 16-byte buffer just gives it a
    // valid pointer.
    const uint32_t blockStride = custom ? r.settings.customStride : 1u;
    BlockBuffer blocks(custom ? static_cast<size_t>(blockStride) * scratch.slots : 16);
    StreamSlotTable slots;
    WriteParticleStreams(r.settings.activeStreams, blocks.data, blockStride, s.has3DRotation, r, s, scratch, slots);
    // A custom list may name any of the four texture streams (say only 5), so each reads the mesh channel of
    // its own number; the default layout carries the first uvChannelCount channels.
    const uint32_t uvCount = custom ? 4u : r.settings.uvChannelCount;

    Matrix4x4f G;
    const int32_t alignment = r.settings.renderAlignment;
    // World alignment keeps this identity for every particle; facing and velocity alignment
    // replace the basis per particle in the loop.
    if (alignment == kParticleAlignWorld || alignment == kParticleAlignFacing || alignment == kParticleAlignVelocity)
        G = Matrix4x4f::identity;
    else if (alignment == kParticleAlignLocal)
        G = r.systemRotation;
    else
    {
        G = RotationPartOf(r.cameraToWorld);
        // The camera's third axis is reversed, which also flips the handedness of the basis.
        G.Get(0, 2) = -G.Get(0, 2);
        G.Get(1, 2) = -G.Get(1, 2);
        G.Get(2, 2) = -G.Get(2, 2);
    }
    // Room for four meshes, so the record's meshCount must not exceed 4. Entries without shared
    // data keep a vertex count of 0 and are skipped in the loop.
    MeshChannels channels[4];
    for (uint32_t m = 0; m < r.meshCount; ++m)
        if (r.meshes[m].sharedData)
            ReadMeshChannels(*r.meshes[m].sharedData, uvCount, channels[m]);
    // This alignment mode reverses the three angles of a 3D rotation; the single-angle case does
    // not read it.
    const bool negate = r.alignmentMode == 2;
    const Vector3f cameraPosition = MatrixColumn(r.cameraToWorld, 3), cameraUp = MatrixColumn(r.cameraToWorld, 1);
    const Matrix4x4f simulationRotation = RotationPartOf(r.simulationToWorld);
    const RenderedSize size(s);
    const bool sheet = (r.sheetWord & kSheetHasFrames) && scratch.frames;
    // Six bits, one per texture set, tested by number in the vertex writer.
    const uint32_t sheetMask = (r.sheetWord >> kSheetChannelShift) & 0x3Fu;

    MeshVertexSource source;
    source.record = &r;
    source.layout = &layout;
    source.slots = &slots;
    source.stride = stride;
    source.blockStride = blockStride;
    source.uvCount = uvCount;
    source.sheetMask = sheetMask;
    source.custom = custom;
    // Chosen once for the system, since the layout and the sheet state do not change between
    // particles.
    const MeshVertexWriter writeVertices = kMeshVertexWriters[sheet ? 1 : 0][layout.hasNormal ? 1 : 0][layout.hasColor ? 1 : 0][layout.hasTangent ? 1 : 0];

    // base is the first vertex of the current mesh within its batch and restarts at 0 per batch;
    // written and indicesWritten count over all batches and are compared with the limits.
    uint32_t base = 0, batches = 1, written = 0, indicesWritten = 0;
    uint8_t* out = vertices;
    // Runs over the particle count without padding slots, unlike the quad loops.
    for (uint32_t k = 0; k < scratch.count; ++k)
    {
        const uint32_t i = scratch.sortEntries ? scratch.sortEntries[k].index : k;
        const uint32_t m = r.meshCount > 1 ? ChooseParticleMesh(s.randomSeed[i], r.meshCount) : 0;
        const MeshParticleEntry& entry = r.meshes[m];
        const MeshChannels& mc = channels[m];
        source.mesh = &mc;
        const uint32_t V = mc.vertexCount;
        // Tested before the batch and limit checks, so a skipped particle changes none of the
        // counters.
        if (entry.sharedData == nullptr || V == 0 || mc.position.pointer == nullptr)
            continue;
        // Indices are 16 bits wide and relative to the batch, so a new batch starts before the
        // limit is reached. A mesh is not split between batches, and when no batch is left the
        // remaining particles are not drawn.
        if (base + V >= kMeshBatchVertexLimit)
        {
            if (batches == kMaxMeshBatches)
                break;
            ++batches;
            base = 0;
        }
        // Never past what the preparation reserved.
        const uint32_t triangleIndices = static_cast<uint32_t>(entry.indexCount) / 3 * 3;
        // Both limits are checked before anything of this particle is written, so the buffers end
        // on a complete mesh.
        if (written + V > vertexLimit || indicesWritten + triangleIndices > indexLimit)
            break;

        const Vector3f local(s.positionX[i], s.positionY[i], s.positionZ[i]);
        const Vector3f P = TransformPointBy(r.simulationToWorld, local);
        const bool dead = s.ageNormalised[i] >= 100.0f;
        // A dead particle gets size 0 and collapses to a point but still writes its vertices and
        // indices.
        const float sx = dead ? 0.0f : size.x[i], sy = dead ? 0.0f : size.y[i], sz = dead ? 0.0f : size.z[i];
        // The pivot's axes are exchanged for meshes: its y acts along the mesh's z, and its z
        // along the negative y.
        const Vector3f o(r.settings.pivot.x * sx, -r.settings.pivot.z * sy, r.settings.pivot.y * sz);
        const Vector3f velocity(s.velocityX[i] + s.animatedVelocityX[i], s.velocityY[i] + s.animatedVelocityY[i], s.velocityZ[i] + s.animatedVelocityZ[i]);
        Matrix4x4f B = G;
        if (alignment == kParticleAlignFacing || alignment == kParticleAlignVelocity)
        {
            Vector3f d, rr;
            if (alignment == kParticleAlignFacing)
            {
                // The limit is a squared length, so directions shorter than 0.00001 take the
                // fallback.
                d = UnitOr(P - cameraPosition, Vector3f(0, 0, 1), 0.00001f * 0.00001f);
                rr = UnitOr(Cross(cameraUp, d), Vector3f(1, 0, 0), 0.00001f * 0.00001f);
            }
            else
            {
                d = UnitOr(RotateVectorBy(simulationRotation, velocity), Vector3f(0, 0, 1));
                // This is the cross product of world up and the direction, so the mesh's x axis
                // stays horizontal. Motion straight up or down leaves it without length, and world
                // x is used.
                rr = UnitOr(Vector3f(d.z, 0, -d.x), Vector3f(1, 0, 0));
            }
            const Vector3f u = Cross(d, rr);
            Matrix4x4SetBasis(B, rr, u, d);
        }
        Quaternionf q;
        if (s.has3DRotation)
        {
            const float sign = negate ? -1.0f : 1.0f;
            // Quaternions take half the rotation angle.
            const float ax = s.rotationX[i] * sign * 0.5f, ay = s.rotationY[i] * sign * 0.5f, az = s.rotationZ[i] * sign * 0.5f;
            const Quaternionf qx(std::sin(ax), 0, 0, std::cos(ax)), qy(0, std::sin(ay), 0, std::cos(ay)), qz(0, 0, std::sin(az), std::cos(az));
            // The product applies z first, then x, then y, the same order as the rotated quads.
            q = qy * qx * qz;
        }
        else
        {
            // With a single angle the mesh turns about its own stored axis, or about y when there
            // is none or it has no length. An angle of pi about y gives the quaternion (0, 1, 0,
            // 0).
            Vector3f axis(0, 1, 0);
            if (s.hasRotationAxis)
                axis = UnitOr(Vector3f(s.rotationAxisX[i], s.rotationAxisY[i], s.rotationAxisZ[i]), Vector3f(0, 1, 0), 0.00001f * 0.00001f);
            const float half = s.rotationZ[i] * 0.5f;
            const float sh = std::sin(half);
            q = Quaternionf(axis.x * sh, axis.y * sh, axis.z * sh, std::cos(half));
        }
        Matrix4x4f Q;
        QuaternionToMatrix(q, Q);
        Matrix4x4f M;
        MultiplyAffineMatrices(B, Q, M);
        // Copied before the scales are applied, so normals and tangents are turned without being
        // stretched.
        const Matrix4x4f N = M;
        Matrix4x4ApplyScale(M, Vector3f(sx, sy, sz));
        Matrix4x4ApplyScale(M, r.systemScale);
        // The position goes in last and directly, so neither the particle size nor the system
        // scale affects it.
        M.Get(0, 3) = P.x;
        M.Get(1, 3) = P.y;
        M.Get(2, 3) = P.z;

        // Blocks are found by particle index, as WriteParticleStreams laid them out. In the
        // default layout the pointer stays at the start and is not used.
        uint8_t* block = blocks.data + (custom ? static_cast<size_t>(i) * blockStride : 0);
        if (custom)
        {
            // World-space centre, velocity and speed are patched in here for the same reason as in
            // QuadWriter::Write.
            const Vector3f vw = RotateVectorBy(simulationRotation, velocity);
            if (slots.offset[kStreamCenter] >= 0)
                memcpy(block + slots.offset[kStreamCenter], &P.x, 12);
            if (slots.offset[kStreamVelocity] >= 0)
                memcpy(block + slots.offset[kStreamVelocity], &vw.x, 12);
            if (slots.offset[kStreamSpeed] >= 0)
                PutF(block + slots.offset[kStreamSpeed], Magnitude(vw));
        }
        source.M = M;
        source.N = N;
        source.o = o;
        source.color = scratch.colors[i];
        source.block = block;
        source.frameValue = sheet ? scratch.frames[i] * r.frameCount : 0.0f;
        out = writeVertices(out, V, source);
        // A caller may pass no index buffer and get vertices alone. Adding base makes the mesh's
        // indices relative to the current batch.
        if (indices)
            for (uint32_t n = 0; n + 3 <= static_cast<uint32_t>(entry.indexCount); n += 3)
                for (uint32_t e = 0; e < 3; ++e)
                    *indices++ = static_cast<uint16_t>(base + entry.indices[n + e]);
        base += V;
        written += V;
        indicesWritten += triangleIndices;
    }
}

// The scratch arrays in one block: 8 bytes a slot, 4 more with frames, 8 more with sort entries.
void CreateScratch(GeometryScratch& scratch, uint32_t count, bool frames, bool sort)
{
    scratch.count = count;
    // Rounds up to a multiple of four for the wide loops: 5 becomes 8, and 8 stays 8.
    scratch.slots = (count + 3) & ~3u;
    const size_t n = scratch.slots;
    // With 5 particles, frames and sorting: 8 slots take 64 + 32 + 64 = 160 bytes. Since slots is
    // a multiple of four, each array starts a multiple of 16 bytes into the block.
    const size_t bytes = n * 8 + (frames ? n * 4 : 0) + (sort ? n * 8 : 0);
    uint8_t* block = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, bytes + 16));
    // The block owns all the arrays; the caller frees scratch.block once and none of the other
    // pointers.
    scratch.block = block;
    scratch.colors = reinterpret_cast<uint32_t*>(block);
    uint8_t* at = block + n * 8;
    if (frames)
    {
        scratch.frames = reinterpret_cast<float*>(at);
        // Zero is the first frame, so a particle whose frame is not set afterwards shows frame 0.
        memset(at, 0, n * 4);
        at += n * 4;
    }
    if (sort)
        scratch.sortEntries = reinterpret_cast<ParticleSortRecord*>(at);
}
} // namespace

void WriteQuadIndexPattern(uint16_t* indices, uint32_t quads)
{
    // Each quad becomes the triangles 0-1-2 and 0-2-3 of its corners; quad 1 gives 4, 5, 6, 4, 6,
    // 7. Sixteen-bit indices reach 16384 quads, after which they would wrap to 0.
    for (uint32_t q = 0; q < quads; ++q)
    {
        const uint16_t b = static_cast<uint16_t>(q * 4);
        uint16_t* o = indices + q * 6;
        o[0] = b;
        o[1] = static_cast<uint16_t>(b + 1);
        o[2] = static_cast<uint16_t>(b + 2);
        o[3] = b;
        o[4] = static_cast<uint16_t>(b + 2);
        o[5] = static_cast<uint16_t>(b + 3);
    }
}

uint32_t ChooseParticleMesh(uint32_t randomSeed, uint32_t meshCount)
{
    if (meshCount <= 1)
        return 0;
    // The draw depends on the seed alone, so a particle keeps its mesh as long as its seed and the
    // mesh count stay the same. The unsigned subtraction may wrap, which is well defined.
    const float r = RandomFromSeed(randomSeed - 1135456673u);
    const float step = 1.0f / static_cast<float>(meshCount);
    // The range 0 to 1 is cut into equal bands with both ends included, and the lower band wins a
    // tie: with 4 meshes, 0.5 gives mesh 1. A draw that rounding leaves outside every band gives
    // mesh 0.
    for (uint32_t c = 0; c < meshCount; ++c)
        if (static_cast<float>(c) * step <= r && r <= static_cast<float>(c + 1) * step)
            return c;
    return 0;
}

void WriteParticleStreams(const uint8_t* list, uint8_t* blockBase, uint32_t stride, bool rotation3D, const GeometryJobRecord& record,
    const ParticleStorage& s, const GeometryScratch& scratch, StreamSlotTable& slots)
{
    // -1 means absent, so the writers can test an offset before touching the block. Only streams
    // that are patched later, or lie outside the block, get an offset here.
    for (int32_t& o : slots.offset)
        o = -1;
    const uint32_t count = static_cast<uint32_t>(s.GetParticleCount());
    const RenderedSize size(s);
    // Byte offset of the current stream within a block. It has to advance by the catalogue size
    // for every block stream, written or not, or the later ones would land in the wrong place.
    uint32_t d = 0;
    // Visits one stream for all particles at a time, indexed by storage position, so sorting does
    // not matter here.
    const auto each = [&](auto value) {
        for (uint32_t i = 0; i < count; ++i)
            value(blockBase + static_cast<size_t>(i) * stride + d, i);
    };
    // A getter may fill more than n of the four values, because just the first n are copied. The
    // size streams use this by setting all three.
    const auto floats = [&](uint32_t n, auto get) {
        each([&](uint8_t* at, uint32_t i) {
            float v[4];
            get(i, v);
            memcpy(at, v, n * 4);
        });
    };
    for (int32_t n = 0; n < kParticleStreamListMax; ++n)
    {
        const uint8_t id = list[n];
        if (id == kParticleStreamListEnd)
            break;
        // An unknown id is reported and takes no space in the block.
        if (id >= kParticleStreamCount)
        {
            ReportUnexpectedParticleStream(id);
            continue;
        }
        const uint32_t bytes = kParticleStreamCatalogue[id].blockBytes;
        // Position, normal, colour and the like up to this id are vertex fields outside the block;
        // the offset 0 just marks them as present.
        if (id <= kStreamVertexColor)
        {
            slots.offset[id] = 0;
            continue;
        }
        // These values depend on the corner or on the world transform, so the space is reserved
        // and the writer fills it per vertex or per particle.
        if ((id >= kStreamUv0 && id <= kStreamUv3) || id == kStreamCenter || id == kStreamCornerIndex)
        {
            slots.offset[id] = static_cast<int32_t>(d);
            d += bytes;
            continue;
        }
        if (stride < d + bytes)
        {
            d += bytes; // a stride shorter than the list never happens with the shared layout
            continue;
        }
        const auto component = [&](const ParticleFloatArray& a, uint32_t i) { return a.empty() ? 0.0f : a[i]; };
        switch (id)
        {
        case kStreamSheetBlend:
        case kStreamSheetFrame:
            floats(1, [&](uint32_t i, float* v) {
                // The blend stream is the fractional part of the frame value: 6.4 frames give 6.4
                // in one stream and 0.4 in the other. Without frames both are 0.
                const float f = scratch.frames ? scratch.frames[i] * record.frameCount : 0.0f;
                v[0] = id == kStreamSheetFrame ? f : f - std::trunc(f);
            });
            break;
        case kStreamSize1:
        case kStreamSize1 + 1:
        case kStreamSize1 + 2:
            // The number of components comes from the distance to the first id, so the ids of one
            // group have to stay consecutive.
            floats(id - kStreamSize1 + 1, [&](uint32_t i, float* v) {
                v[0] = size.x[i];
                v[1] = size.y[i];
                v[2] = size.z[i];
            });
            break;
        case kStreamRotation1: floats(1, [&](uint32_t i, float* v) { v[0] = s.rotationZ[i]; }); break;
        case kStreamRotation3:
            floats(3, [&](uint32_t i, float* v) {
                // Both conditions are needed: the flag says whether the generator turns by x and
                // y, and the storage flag says whether those arrays are filled.
                v[0] = rotation3D && s.has3DRotation ? s.rotationX[i] : 0.0f;
                v[1] = rotation3D && s.has3DRotation ? s.rotationY[i] : 0.0f;
                v[2] = s.rotationZ[i];
            });
            break;
        case kStreamSpin1: floats(1, [&](uint32_t i, float* v) { v[0] = s.hasAngularVelocity ? s.angularVelocityZ[i] : 0.0f; }); break;
        case kStreamSpin3:
            floats(3, [&](uint32_t i, float* v) {
                const bool xy = s.hasAngularVelocity && rotation3D && s.has3DRotation;
                v[0] = xy ? s.angularVelocityX[i] : 0.0f;
                v[1] = xy ? s.angularVelocityY[i] : 0.0f;
                v[2] = s.hasAngularVelocity ? s.angularVelocityZ[i] : 0.0f;
            });
            break;
        case kStreamVelocity:
        case kStreamSpeed:
            // The offset is kept because the vertex writers replace these simulation-space values
            // with world-space ones.
            slots.offset[id] = static_cast<int32_t>(d);
            floats(bytes / 4, [&](uint32_t i, float* v) {
                const float x = s.velocityX[i] + s.animatedVelocityX[i], y = s.velocityY[i] + s.animatedVelocityY[i], z = s.velocityZ[i] + s.animatedVelocityZ[i];
                if (id == kStreamSpeed)
                    v[0] = std::sqrt(x * x + y * y + z * z);
                else
                {
                    v[0] = x;
                    v[1] = y;
                    v[2] = z;
                }
            });
            break;
        // The stored age is in percent, so 50 becomes 0.5.
        case kStreamAgeFraction: floats(1, [&](uint32_t i, float* v) { v[0] = s.ageNormalised[i] * 0.01f; }); break;
        case kStreamInverseStartLifetime: floats(1, [&](uint32_t i, float* v) { v[0] = s.inverseStartLifetime[i]; }); break;
        case kStreamSeedRandom1:
        case kStreamSeedRandom1 + 1:
        case kStreamSeedRandom1 + 2:
        case kStreamSeedRandom4:
        case kStreamAgeRandom1:
        case kStreamAgeRandom1 + 1:
        case kStreamAgeRandom1 + 2:
        case kStreamAgeRandom4:
        {
            // Seed streams give the same numbers for a particle's whole life. Age streams add the
            // age to the salt, so they change as it grows older: an age of 12.5 adds 1250000.
            const bool aging = id >= kStreamAgeRandom1;
            const uint32_t n4 = id - (aging ? kStreamAgeRandom1 : kStreamSeedRandom1) + 1;
            floats(n4, [&](uint32_t i, float* v) {
                uint32_t salt = 1068538453u;
                if (aging)
                    salt += static_cast<uint32_t>(static_cast<int32_t>(s.ageNormalised[i] * 100000.0f));
                // Each component uses the next seed value; the unsigned sum may wrap.
                for (uint32_t k = 0; k < n4; ++k)
                    v[k] = RandomFromSeed(s.randomSeed[i] + salt + k);
            });
            break;
        }
        default:
        {
            // Ids in this branch are handled by range and rely on consecutive numbering. An id in
            // neither range writes nothing but still takes its space, which reads 0 because the
            // block was zeroed.
            if (id >= kStreamCustomA1 && id <= kStreamCustomB4)
            {
                const int stream = id >= kStreamCustomB1 ? 1 : 0;
                const uint32_t n4 = id - (stream ? kStreamCustomB1 : kStreamCustomA1) + 1;
                const bool present = s.hasCustomData[stream];
                floats(n4, [&](uint32_t i, float* v) {
                    // The component arrays may be empty even when the stream is present, and an
                    // empty one reads as 0.
                    for (uint32_t k = 0; k < n4; ++k)
                        v[k] = present ? component(s.customData[stream][k], i) : 0.0f;
                });
            }
            else if (id >= kStreamNoiseSum1 && id <= kStreamNoiseValue3)
            {
                const bool sum = id <= kStreamNoiseSum3;
                const uint32_t n3 = id - (sum ? kStreamNoiseSum1 : kStreamNoiseValue1) + 1;
                const bool present = sum ? s.hasNoiseSum : s.hasNoiseValue;
                const ParticleFloatArray* a[3] = {sum ? &s.noiseSumX : &s.noiseValueX, sum ? &s.noiseSumY : &s.noiseValueY, sum ? &s.noiseSumZ : &s.noiseValueZ};
                floats(n3, [&](uint32_t i, float* v) {
                    for (uint32_t k = 0; k < n3; ++k)
                        v[k] = present ? component(*a[k], i) : 0.0f;
                });
            }
        }
        }
        d += bytes;
    }
}

void PrepareGeometryJob(const ParticleSystemModuleSet* modules, GeometryScratch& scratch, const ParticleStorage& storage, GeometryJobRecord& r)
{
    // Overwrites the world-space velocity with its view-space form, so running this twice on a
    // record would rotate it twice.
    r.cameraVelocity = RotateVectorBy(r.viewMatrix, r.cameraVelocity);
    // The list sorts indices and leaves the storage arrays in place, so the colours below can be
    // copied in storage order.
    if (r.settings.sortMode != 0 && scratch.sortEntries && scratch.count)
    {
        ParticleSortInput input = {storage.positionX.data(), storage.positionY.data(), storage.positionZ.data(), storage.ageNormalised.data(),
            storage.inverseStartLifetime.data(), scratch.count};
        SortParticles(r.simulationToCamera, input, r.settings.sortMode, scratch.sortEntries);
    }
    if (scratch.count)
        memcpy(scratch.colors, storage.color.data(), scratch.count * 4u);
    // Padding slots repeat the last colour so that work done in groups of four reads defined
    // values. With no particles there is no last one, and 0 is used.
    for (uint32_t i = scratch.count; i < scratch.slots; ++i)
        scratch.colors[i] = scratch.count ? scratch.colors[scratch.count - 1] : 0u;
    // Runs after the copy, because it starts from the colours placed in scratch.
    ComputeParticleRenderColors(modules, storage, scratch);

    const uint32_t tilesX = std::max<uint32_t>(r.sheetWord & kSheetTilesXMask, 1u);
    const uint32_t tilesY = std::max<uint32_t>((r.sheetWord >> kSheetTilesYShift) & kSheetTilesXMask, 1u);
    // The factor that turns a frame fraction into a frame number: the length of the sprite list,
    // or the number of tiles, such as 4 * 2 = 8.
    r.frameCount = r.sheet.mode == 1 && r.sheet.enabled ? static_cast<float>(r.sheet.spriteCount) : static_cast<float>(tilesX * tilesY);
    r.inverseTilesX = 1.0f / static_cast<float>(tilesX);
    r.inverseTilesY = 1.0f / static_cast<float>(tilesY);

    const Matrix4x4f& V = r.viewMatrix;
    // Axes of a horizontal quad in world space, both lying in the plane y = 0.
    Vector3f right(-1, 0, 0), up(0, 0, 1);
    if (r.settings.renderMode == kParticleRenderVertical)
    {
        // A vertical quad stands on world up, and its other axis is kept horizontal: (V[10], 0,
        // -V[8]) is perpendicular to (V[8], 0, V[10]). When both entries are near 0 the axis
        // becomes zero and the quads lose their width.
        right = UnitOr(Vector3f(V[10], 0.0f, -V[8]), Vector3f(0, 0, 0), 1e-10f);
        up = Vector3f(0, 1, 0);
    }
    // Stored in view space, because the generators add the camera frame back when they turn corner
    // offsets into world space.
    r.planeAxisA = RotateVectorBy(V, right);
    r.planeAxisB = RotateVectorBy(V, up);
    Vector3f n(0, 0, 1);
    if (r.settings.renderMode == kParticleRenderVertical || r.settings.renderMode == kParticleRenderHorizontal)
    {
        const Vector3f c = r.settings.renderMode == kParticleRenderVertical ? Cross(r.planeAxisA, r.planeAxisB) : Cross(r.planeAxisB, r.planeAxisA);
        n = RotateVectorBy(V, UnitOr(c, Vector3f(0, 0, 0), 1e-10f));
    }
    // normalDirection sets an angle from 0 to 90 degrees between two kinds of normal. At 1 the
    // sine is 1 and all vertices share the base normal; at 0 the normals point outward to the
    // corners; at 0.5 both weights start from 0.7071.
    const float theta = r.settings.normalDirection * 90.0f * 0.017453292f;
    r.baseNormal = RotateVectorBy(r.cameraToWorld, n * std::sin(theta));
    r.normalBlend = std::cos(theta) * (r.settings.renderMode == kParticleRenderBillboard ? 0.70710677f : 1.0f);

    const uint32_t mask = r.sheetWord & kSheetChannelMask;
    // Clears what an earlier value may have held and puts the channel mask back. The frame and
    // flip flags are then derived again, and without an animated channel neither is set.
    r.sheetWord &= ~(kSheetChannelMask | kSheetHasFrames | kSheetFlips);
    r.sheetWord |= mask;
    if (mask)
    {
        if (scratch.frames)
            r.sheetWord |= kSheetHasFrames;
        if (r.sheet.enabled && (r.sheet.flipU > 0.0f || r.sheet.flipV > 0.0f))
            r.sheetWord |= kSheetFlips;
    }
}

void SetParticleQuadsFourWide(bool fourWide) { gQuadsFourWide.store(fourWide, std::memory_order_relaxed); }
bool ParticleQuadsFourWide() { return gQuadsFourWide.load(std::memory_order_relaxed); }

const char* SelectedParticleGenerator(const GeometryJobRecord& record, const ParticleStorage& storage)
{
    // Tests the mesh count before the quad table, the same order in which RunParticleGeometryJob
    // chooses its path. The labels are string literals, so the caller frees nothing.
    if (record.meshCount == 1)
        return "Mesh";
    if (record.meshCount > 1)
        return "MeshMulti";
    return ChooseQuadGenerator(record, storage).name;
}

// Drops the references a record holds and clears each pointer, so calling it again on the same
// record does nothing.
void ReleaseGeometryJobRecord(GeometryJobRecord& record)
{
    for (uint32_t m = 0; m < record.meshCount; ++m)
        if (record.meshes[m].sharedData)
        {
            MeshSharedDataRelease(record.meshes[m].sharedData);
            record.meshes[m].sharedData = nullptr;
        }
    record.meshCount = 0;
    // The storage and its modules are released together, so the modules pointer must still be set
    // at this point.
    if (record.storage)
        ReleaseParticleGeometryReference(record.storage, record.modules);
    record.storage = nullptr;
    record.modules = nullptr;
}

void RunParticleGeometryJob(const GeometryJobRecord* source, void* vertices, uint16_t* indices, uint32_t indexCount, uint32_t vertexLimit)
{
    // No record means that the job was issued for the shared quad indices: six per quad, so 600
    // indices give 100 quads.
    if (source == nullptr)
    {
        if (indices)
            WriteQuadIndexPattern(indices, indexCount / 6);
        return;
    }
    // Preparation writes derived values into the record and the release clears it, so the record
    // has to lie in writable memory and belong to this job alone while it runs.
    GeometryJobRecord& record = const_cast<GeometryJobRecord&>(*source);
    const ParticleStorage* storage = record.storage;
    const uint32_t count = storage ? static_cast<uint32_t>(storage->GetParticleCount()) : 0u;
    if (vertices && count)
    {
        // A frame array is needed when the sheet has more than one tile in either direction or
        // uses a sprite list; a 1 by 1 grid shows the whole texture and needs none.
        const bool frames = record.sheet.enabled &&
            ((record.sheetWord & kSheetTilesXMask) > 1 || ((record.sheetWord >> kSheetTilesYShift) & kSheetTilesXMask) > 1 || record.sheet.mode == 1);
        GeometryScratch scratch;
        CreateScratch(scratch, count, frames, record.settings.sortMode != 0);
        PrepareGeometryJob(record.modules, scratch, *storage, record);
        // The index buffer goes to the mesh path alone. Quads follow the fixed pattern from
        // WriteQuadIndexPattern and write no indices here.
        if (record.meshCount > 0)
            GenerateMeshParticles(static_cast<uint8_t*>(vertices), indices, vertexLimit, indexCount, record, *storage, scratch);
        else
            GenerateQuads(static_cast<uint8_t*>(vertices), record, *storage, scratch);
        ORVIX_FREE(kMemTempJobAlloc, scratch.block);
    }
    // Outside the test above on purpose of the references: they have to be dropped even when there
    // is no vertex buffer or no particle to write.
    ReleaseGeometryJobRecord(record);
}

void ParticleGeometryJob(void* data)
{
    DynamicVBOJobData* entry = static_cast<DynamicVBOJobData*>(data);
    const GeometryJobBatch* batch = GetGeometryJobBatch(entry);
    // The padding field of the entry carries the record's index in the batch. A value outside the
    // batch gives a null record, which leads to the quad index pattern.
    const int32_t index = static_cast<int32_t>(entry->padding);
    const GeometryJobRecord* record = index >= 0 && index < batch->count ? &batch->records[index] : nullptr;
    RunParticleGeometryJob(record, entry->vertices, entry->indices, entry->indexCount, entry->vertexCount);
}
