/*
 * Turns a polyline into ribbon vertices for a triangle strip. BuildLineGeometry allocates a
 * LinePointBuffer, has ComputeLinePoints fill it with points, lengths, normals and join vectors in
 * alignment space, then walks the points and writes vertices through a VertexWriter, which applies
 * the output matrix. The buffer is filled completely before emission, because a join needs the
 * normals on both sides of its point. The single-vertex functions write the same layouts for
 * callers that hold their own points. The barycentric helper at the end stands apart from the
 * ribbon code.
 */
#include "Runtime/Lighting/LineBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Memory/BatchedBlockAllocator.h"
#include "Runtime/Meshes/LineParameters.h"

namespace
{
typedef LineVector2 V2;
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
float Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
// A zero vector stays zero.
V2 Normalize(V2 v)
{
    // The length is tested before dividing, so coincident points give a zero vector here instead
    // of NaNs that would spread into the normals.
    const float length = std::sqrt(Dot(v, v));
    return length > 0.0f ? v * (1.0f / length) : V2{0.0f, 0.0f};
}
V2 Rotate(V2 v, float angle)
{
    // Turns counterclockwise for a positive angle with y up: (1, 0) turned by a quarter circle
    // becomes (0, 1). Caps and round joins sweep their rims with it.
    const float c = std::cos(angle), s = std::sin(angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

typedef LinePoint4 P4;
typedef LinePointBuffer LinePoints;

float RaiseMagnitude(float v) { return v < 0.0f ? std::min(v, -0.01f) : std::max(v, 0.01f); }

} // namespace

bool LinePointBufferAllocate(LinePointBuffer& buffer, uint64_t capacity, uint32_t** extra, uint64_t extraCount)
{
    // At least two points, so that the unsigned points - 2 used for the corners cannot wrap. Five
    // points get five entries in the other arrays and three corners, one for each interior point.
    const uint64_t points = std::max<uint64_t>(capacity, 2);
    BatchedBlockAllocator batch;
    BatchedBlockAllocatorInit(batch);
    BatchedBlockAllocatorAdd(batch, &buffer.positions, points, 16);
    BatchedBlockAllocatorAdd(batch, &buffer.segmentLengths, points);
    BatchedBlockAllocatorAdd(batch, &buffer.widthRatios, points);
    BatchedBlockAllocatorAdd(batch, &buffer.normals, points);
    BatchedBlockAllocatorAdd(batch, &buffer.corners, points - 2);
    // The caller's extra pointer joins the batch only when words are asked for. It then points
    // into the same block and must not be freed on its own.
    if (extra != nullptr && extraCount != 0)
        BatchedBlockAllocatorAdd(batch, extra, extraCount, 16);
    buffer.block = BatchedBlockAllocatorCommit(batch, kMemTempAlloc);
    return buffer.block != nullptr;
}

void LinePointBufferFree(LinePointBuffer& buffer)
{
    if (buffer.block)
        ORVIX_FREE(kMemTempAlloc, buffer.block);
    // Resetting the members clears the pointers into the freed block and makes a second call do
    // nothing.
    buffer = LinePointBuffer();
}

// Works in two passes. The first transforms the points and derives lengths and normals, and the
// second intersects neighbouring edges into join vectors. They cannot be merged, since handling a
// short segment rewrites the normal of the point before it, which an earlier join would already
// have used.
float ComputeLinePoints(LinePoints& lp, const Matrix4x4f& alignment, const float* points, float widthMultiplier)
{
    const size_t count = static_cast<size_t>(lp.pointCount);
    const int32_t lineAlignment = lp.alignment;
    for (size_t i = 0; i < count; ++i)
    {
        const float x = points[i * 3], y = points[i * 3 + 1], z = points[i * 3 + 2];
        P4& p = lp.positions[i];
        // The full 4x4 product is kept without dividing by w, and w also takes part in the
        // differences and lengths below.
        p.x = alignment.Get(0, 0) * x + alignment.Get(0, 1) * y + alignment.Get(0, 2) * z + alignment.Get(0, 3);
        p.y = alignment.Get(1, 0) * x + alignment.Get(1, 1) * y + alignment.Get(1, 2) * z + alignment.Get(1, 3);
        p.z = alignment.Get(2, 0) * x + alignment.Get(2, 1) * y + alignment.Get(2, 2) * z + alignment.Get(2, 3);
        p.w = alignment.Get(3, 0) * x + alignment.Get(3, 1) * y + alignment.Get(3, 2) * z + alignment.Get(3, 3);
    }
    const auto difference = [&](size_t a, size_t b) {
        const P4 &p = lp.positions[a], &q = lp.positions[b];
        return P4{p.x - q.x, p.y - q.y, p.z - q.z, p.w - q.w};
    };
    const auto lengthSquared = [](const P4& d) { return d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w; };

    float total = 0.0f;
    P4 lastDirection{1.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < count; ++i)
    {
        // Point 0 has no segment behind it, so it borrows that of point 1. Normal i therefore
        // belongs to the segment ending at point i, with normal 0 starting as a copy of the first
        // segment's.
        const size_t j = std::max<size_t>(i, 1);
        // Earlier point minus later one, so the direction points backwards along the line. The
        // signs of the normals depend on this.
        const P4 d = difference(j - 1, j);
        const float dLength = std::sqrt(lengthSquared(d));
        lp.segmentLengths[i] = i == 0 ? 0.0f : dLength;
        if (i != 0)
            total += dLength;
        // Length across the ribbon plane relative to twice the width multiplier. With a multiplier
        // of 1, a flat segment 3 long gives 1.5.
        lp.widthRatios[i] = std::sqrt(d.x * d.x + d.y * d.y) / (2.0f * widthMultiplier);
        P4 direction = lastDirection;
        // Segments shorter than about 0.001 have no dependable direction. They take that of the
        // next segment, or failing that the last one used, which starts as the x axis. The j <
        // count - 1 test keeps j + 1 inside the array.
        if (lengthSquared(d) >= 0.000001f)
            direction = d;
        else if (j < count - 1)
        {
            const P4 ahead = difference(j, j + 1);
            if (lengthSquared(ahead) >= 0.000001f)
                direction = ahead;
        }
        lastDirection = direction;
        // The ribbon lies flat in the alignment plane, so the normal is the direction turned by a
        // quarter circle. A line running towards +x has the backward direction (-1, 0) and gets
        // the normal (0, 1).
        if (lineAlignment == kLineAlignTransformZ)
            lp.normals[i] = Normalize(V2{direction.y, -direction.x});
        else
        {
            const P4& p = lp.positions[i];
            // The x and y of the cross product of position and direction, which turns the ribbon
            // to face the origin of alignment space. Zero coordinates are raised first, because a
            // point on an axis could otherwise give a zero product and no normal.
            const float vx = RaiseMagnitude(p.x), vy = RaiseMagnitude(p.y), vz = RaiseMagnitude(p.z);
            lp.normals[i] = Normalize(V2{vy * direction.z - vz * direction.y, vz * direction.x - vx * direction.z});
        }
        // Segments shorter than the ribbon is wide blend their two normals so the strip does not fold.
        if (i >= 1 && 2.0f * widthMultiplier > dLength)
        {
            // The blend factor runs from 0 at a ratio of 0.5 or less, where both normals become
            // their mean, to 1 at a ratio of 1, where both are kept. A ratio of 0.75 gives 0.5,
            // halfway between each normal and the mean. Both are read before either is written.
            const float t = 2.0f * std::max(lp.widthRatios[i] - 0.5f, 0.0f);
            const V2 a = lp.normals[i - 1], b = lp.normals[i];
            const V2 s = (a + b) * 0.5f;
            lp.normals[i - 1] = Normalize(s + (a - s) * t);
            lp.normals[i] = Normalize(s + (b - s) * t);
        }
    }
    for (size_t k = 0; k + 2 < count; ++k)
    {
        // Corner k sits at point k + 1, between the segment normals k + 1 and k + 2.
        const V2 a = lp.normals[k + 1], b = lp.normals[k + 2];
        // Longest join allowed, in half widths. A ratio of 0.5 gives 1.5, a ratio of 0.2 gives 1,
        // and from 1 upwards it stays at 3, so sharp turns do not grow endless spikes.
        const float limit = std::max(1.0f, 3.0f * std::clamp(lp.widthRatios[k], 0.0f, 1.0f));
        // Slopes of the ribbon edges, which run at right angles to the normals. A vertical edge
        // divides by zero, and the clamp turns that infinity into a large finite slope.
        const float slopeA = std::clamp(-a.x / a.y, -100000.0f, 100000.0f);
        const float slopeB = std::clamp(-b.x / b.y, -100000.0f, 100000.0f);
        V2 m = a * -1.0f;
        // A NaN slope (a zero normal) compares false here and keeps the plain join.
        if (!(std::fabs(slopeA - slopeB) < 0.00001f) && std::isfinite(slopeA) && std::isfinite(slopeB))
        {
            // Intersects the edge lines through -a and -b. For a turn from +x to +y the normals
            // are (0, 1) and (-1, 0), the edges are y = -1 and x = 1, and they meet at about (1,
            // -1).
            const float c1 = slopeA * a.x - a.y, c2 = slopeB * b.x - b.y;
            const float x = (c2 - c1) / (slopeA - slopeB);
            const V2 meet{x, c1 + slopeA * x};
            const V2 bMinusA = b - a, bPlusA = b + a;
            // Falls to 0 where the normals are nearly equal or nearly opposite, since the edges
            // are then almost parallel and their intersection is unstable. At 0 the result is -a,
            // the plain join, and at 1 it is the intersection.
            const float fade = std::min(std::clamp(50.0f * Dot(bMinusA, bMinusA), 0.0f, 1.0f), std::clamp(50.0f * Dot(bPlusA, bPlusA), 0.0f, 1.0f));
            m = (a + meet) * fade - a;
        }
        const float lengthSq = Dot(m, m);
        if (lengthSq > limit * limit)
            m = m * (limit / std::sqrt(lengthSq));
        lp.corners[k] = m;
    }
    // BuildLineGeometry divides by this total, so a line whose points coincide must not return
    // zero.
    return std::max(total, 0.000001f);
}

namespace
{
uint32_t PackColor(const ColorRGBA& c)
{
    const ColorRGBA32 bytes = ColorRGBAToColorRGBA32(c);
    // Red goes into the lowest byte and alpha into the highest: opaque red becomes 0xFF0000FF.
    return uint32_t(bytes.r) | (uint32_t(bytes.g) << 8) | (uint32_t(bytes.b) << 16) | (uint32_t(bytes.a) << 24);
}

// Appends vertices at a moving output pointer. It keeps a reference to the output matrix, which
// must outlive it.
class VertexWriter
{
public:
    VertexWriter(uint8_t* out, const Matrix4x4f& output, bool lit) : m_Out(out), m_Output(output), m_Lit(lit) {}
    uint8_t* Position() const { return m_Out; }
    // position: in alignment space (the point's z kept).
    void Emit(V2 position, float z, uint32_t color, float u, float v, V2 tangentVector)
    {
        // Write order is the vertex layout: position, normal if lit, colour, texture coordinates,
        // tangent if lit. That is 12 + 4 + 8 = 24 bytes unlit, and 12 + 16 more make 52 lit.
        const Vector3f p = m_Output.MultiplyPoint3(Vector3f(position.x, position.y, z));
        Put(p.x);
        Put(p.y);
        Put(p.z);
        if (m_Lit)
        {
            Put(m_Output.Get(0, 2));
            Put(m_Output.Get(1, 2));
            Put(m_Output.Get(2, 2));
        }
        memcpy(m_Out, &color, 4);
        m_Out += 4;
        Put(u);
        Put(v);
        if (m_Lit)
        {
            for (int row = 0; row < 3; ++row)
                Put(m_Output.Get(row, 0) * tangentVector.y + m_Output.Get(row, 1) * tangentVector.x);
            Put(1.0f);
        }
    }

private:
    void Put(float value)
    {
        // Copied bytewise, so the output pointer needs no particular alignment.
        memcpy(m_Out, &value, 4);
        m_Out += 4;
    }
    uint8_t* m_Out;
    const Matrix4x4f& m_Output;
    bool m_Lit;
};
} // namespace

uint8_t* EmitLineVertex(uint8_t* writer, const Matrix4x4f& output, float x, float y, float z, uint32_t color, float u, float v)
{
    VertexWriter w(writer, output, false);
    w.Emit(V2{x, y}, z, color, u, v, V2{0.0f, 0.0f});
    return w.Position();
}

uint8_t* EmitLitLineVertex(uint8_t* writer, const Matrix4x4f& output, float x, float y, float z, uint32_t color, float u, float v,
    LineVector2 tangentVector)
{
    VertexWriter w(writer, output, true);
    w.Emit(V2{x, y}, z, color, u, v, tangentVector);
    return w.Position();
}

uint8_t* BuildLineGeometry(uint8_t* writer, const LineParameters& parameters, const Matrix4x4f& alignment, const Matrix4x4f& output,
    const float* points, int32_t n)
{
    // With too few points or no working memory the writer comes back unmoved, which tells the
    // caller that no vertices were written.
    if (n < 2)
        return writer;
    LinePoints lp;
    if (!LinePointBufferAllocate(lp, static_cast<uint64_t>(n)))
        return writer;
    lp.cornerVertexCount = parameters.numCornerVertices;
    lp.capVertexCount = parameters.numCapVertices;
    lp.pointCount = static_cast<uint64_t>(n);
    lp.alignment = parameters.alignment;
    const float total = ComputeLinePoints(lp, alignment, points, parameters.widthMultiplier);
    VertexWriter out(writer, output, parameters.generateLightingData);
    // Modes outside 1 to 3 behave as 0. For three points with segments of 1 and 3, the middle
    // point gets u = 0.25 in mode 0, 1 in mode 1, 0.5 in mode 2 and 1 in mode 3.
    const int32_t mode = parameters.textureMode >= 1 && parameters.textureMode <= 3 ? parameters.textureMode : 0;
    const float step = 1.0f / static_cast<float>(n - 1);
    const int32_t corners = lp.cornerVertexCount, caps = lp.capVertexCount;
    constexpr float kPi = 3.14159265358979f;
    float distance = 0.0f;

    // A half circle written as caps + 2 pairs of centre and rim, sweeping from c to -c. Three cap
    // vertices give five pairs in steps of 45 degrees.
    const auto cap = [&](V2 center, float z, V2 c, float h, uint32_t color, float u, bool end) {
        // The view-aligned normal changes sign with z, so the sweep must turn the other way for
        // the cap to bulge outwards. For a line towards +x with z below zero, the start turns (0,
        // 1) through (-1, 0), and the end turns it through (1, 0).
        const bool facing = end == (z > 0.0f);
        const float angle = facing ? kPi / static_cast<float>(caps + 1) : -kPi / static_cast<float>(caps + 1);
        for (int32_t j = 0; j <= caps + 1; ++j)
        {
            const V2 rim = center + Rotate(c, static_cast<float>(j) * angle) * h;
            const float v = static_cast<float>(j) / static_cast<float>(caps + 1);
            if (facing)
            {
                out.Emit(rim, z, color, u, v, c);
                out.Emit(center, z, color, u, 0.5f, c);
            }
            else
            {
                out.Emit(center, z, color, u, 0.5f, c);
                out.Emit(rim, z, color, u, v, c);
            }
        }
    };

    for (int32_t i = 0; i < n; ++i)
    {
        float t;
        if (mode == 2 || mode == 3)
            t = static_cast<float>(i) * step;
        else
        {
            distance += lp.segmentLengths[static_cast<size_t>(i)];
            t = distance / total;
        }
        const float u = mode == 1 ? t * total : (mode == 3 ? t * static_cast<float>(n - 1) : t);
        // Summed lengths can round to slightly more than 1, while the gradient and the curve are
        // sampled from 0 to 1.
        const float clamped = std::clamp(t, 0.0f, 1.0f);
        const uint32_t color = PackColor(GradientEvaluate(parameters.colorGradient, clamped));
        const float h = CurveEvaluateWithoutCache(parameters.widthCurve, clamped) * parameters.widthMultiplier * 0.5f;
        const P4& p = lp.positions[static_cast<size_t>(i)];
        const V2 at{p.x, p.y};
        if (i > 0 && i < n - 1)
        {
            const V2 m = lp.corners[static_cast<size_t>(i - 1)];
            if (corners > 0)
            {
                const V2 a = lp.normals[static_cast<size_t>(i)], b = lp.normals[static_cast<size_t>(i + 1)];
                // Signed turn between the two segments, wrapped to the short way round. From 170
                // to -170 degrees the raw difference is -340, which becomes +20.
                float delta = std::atan2(b.y, b.x) - std::atan2(a.y, a.x);
                if (delta < -kPi)
                    delta += 2.0f * kPi;
                if (delta > kPi)
                    delta -= 2.0f * kPi;
                // Picks the side the turn closes on. In a left turn from +x to +y with z at or
                // below zero, s is -1 and m is about (1, -1), so the inner point lies at (-h, h)
                // from the centre, inside the bend.
                float s = delta >= 0.0f ? -1.0f : 1.0f;
                if (p.z > 0.0f)
                    s = -s;
                const V2 inner = at + m * (s * h);
                for (int32_t j = 0; j <= corners; ++j)
                {
                    // The inner point stays fixed while the outer one swings around it from the
                    // incoming normal to the outgoing one, at the full ribbon width.
                    const V2 outer = inner + Rotate(a, static_cast<float>(j) * delta / static_cast<float>(corners)) * (s * 2.0f * h);
                    // Puts the edge on the negative normal side first, with v = 1, as the plain
                    // joins and end points do. Without it the strip would twist between points.
                    const bool swap = s * 2.0f * h < 0.0f;
                    const V2 first = swap ? outer : inner, second = swap ? inner : outer;
                    out.Emit(first, p.z, color, u, 1.0f, second - first);
                    out.Emit(second, p.z, color, u, 0.0f, second - first);
                }
            }
            else
            {
                const V2 tangent = lp.normals[static_cast<size_t>(i + 1)];
                out.Emit(at + m * h, p.z, color, u, 1.0f, tangent);
                out.Emit(at - m * h, p.z, color, u, 0.0f, tangent);
            }
            continue;
        }
        // The first point has no corner and uses the normal of the first segment; the last uses
        // its own.
        const V2 c = lp.normals[static_cast<size_t>(std::min(i + 1, n - 1))];
        // The start cap is written before the first pair and the end cap after the last, because
        // the vertices form one continuous strip.
        if (i == 0 && caps > 0)
            cap(at, p.z, c, h, color, u, false);
        out.Emit(at - c * h, p.z, color, u, 1.0f, c);
        out.Emit(at + c * h, p.z, color, u, 0.0f, c);
        if (i == n - 1 && caps > 0)
            cap(at, p.z, c, h, color, u, true);
    }
    LinePointBufferFree(lp);
    return out.Position();
}

Vector3f TriangleBarycentricCoordinates(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& p)
{
    // Weights are ratios of projected areas. The axis with the largest normal component is
    // dropped, which keeps the divisor as far from zero as possible, and -n.y keeps the sign right
    // for the x, z projection.
    const Vector3f n = Cross(b - a, c - a);
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int32_t first, second;
    float denominator;
    if (ax >= ay && ax >= az)
    {
        first = 1, second = 2, denominator = n.x;
    }
    else if (ay >= ax && ay >= az)
    {
        first = 0, second = 2, denominator = -n.y;
    }
    else
    {
        first = 0, second = 1, denominator = n.z;
    }
    // A degenerate triangle has no plane: all weight on its last corner rather than NaNs.
    if (denominator == 0.0f)
        return Vector3f(0.0f, 0.0f, 1.0f);
    const auto component = [](const Vector3f& v, int32_t index) { return index == 0 ? v.x : (index == 1 ? v.y : v.z); };
    const Vector3f pb = p - b, bc = b - c, pc = p - c, ca = c - a;
    // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (0.25, 0.25, 0) this gives wa = 0.5
    // and wb = 0.25, leaving 0.25 for c. Points outside the triangle get a negative weight.
    const float wa = (component(pb, first) * component(bc, second) - component(pb, second) * component(bc, first)) / denominator;
    const float wb = (component(pc, first) * component(ca, second) - component(ca, first) * component(pc, second)) / denominator;
    return Vector3f(wa, wb, 1.0f - wa - wb);
}
