/*
 * Builds simple solids as lists of positions, normals, texture coordinates and 16-bit triangle
 * indices, then copies them into an engine mesh. Each shape function adds its vertices and
 * triangles and ends with ComputeTangents, which needs the finished triangles; WriteGeneratedMesh
 * refuses a mesh whose tangents do not match its vertices. Triangles run so that Cross(b - a, c -
 * a) points out of the solid. Angles round the y axis start at +x and grow towards -z, and the
 * order of corners in the round shapes rests on that.
 */
#include "Tools/ContentBuilder/Build/MeshGenerators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "Runtime/Meshes/Mesh.h"

namespace
{
constexpr float kPi = 3.14159265358979f;

// A vector of almost no length becomes +y, so that a degenerate face yields a unit normal instead
// of a division by zero.
Vector3f SafeNormalize(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 1e-12f ? v / length : Vector3f(0, 1, 0);
}

// Rings of vertices from top (v = 1) to bottom (v = 0), each ring closed by a duplicate seam vertex.
GeneratedMesh MakeLatheRings(const std::vector<std::pair<float, float>>& profile, int32_t longitudes, float radius)
{
    // profile: (polar angle from +y, offset along y applied to the upper or lower half)
    GeneratedMesh mesh;
    const int32_t rings = static_cast<int32_t>(profile.size());
    // The heights are gathered first because v needs the topmost and lowest ring before any vertex
    // is made.
    std::vector<float> ys;
    for (const auto& p : profile)
        ys.push_back(std::cos(p.first) * radius + p.second);
    const float totalHeight = ys.front() - ys.back();
    for (int32_t r = 0; r < rings; ++r)
    {
        const float polar = profile[static_cast<size_t>(r)].first;
        // The loop runs to longitudes inclusive: the last vertex repeats the first position with u
        // = 1 instead of 0. Without it the last strip would run the texture backwards.
        for (int32_t l = 0; l <= longitudes; ++l)
        {
            const float azimuth = 2.0f * kPi * static_cast<float>(l) / static_cast<float>(longitudes);
            const Vector3f direction(std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * -std::sin(azimuth));
            const Vector3f position = direction * radius + Vector3f(0, profile[static_cast<size_t>(r)].second, 0);
            // v follows height, not angle. On a sphere of radius 0.5 the ring at 45 degrees lies
            // at y = 0.354, so v = 0.854, where the angle would give 0.75. A profile without
            // height gets v = 0.
            const float v = totalHeight > 0.0f ? (ys[static_cast<size_t>(r)] - ys.back()) / totalHeight : 0.0f;
            mesh.AddVertex(position, direction, Vector2f(static_cast<float>(l) / static_cast<float>(longitudes), v));
        }
    }
    const int32_t stride = longitudes + 1;
    for (int32_t r = 0; r + 1 < rings; ++r)
        for (int32_t l = 0; l < longitudes; ++l)
        {
            // a and b are neighbours on this ring, c and d the vertices below them; the stride
            // counts the seam vertex.
            const uint16_t a = static_cast<uint16_t>(r * stride + l), b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + stride), d = static_cast<uint16_t>(c + 1);
            // Skip the degenerate triangles at the poles.
            if (r != 0)
                mesh.AddTriangle(a, c, b);
            // In the last strip c and d share the pole's position, as a and b do in the first.
            // With 24 longitudes and 16 latitudes this leaves 720 triangles out of 768.
            if (r + 2 != rings)
                mesh.AddTriangle(b, c, d);
        }
    return mesh;
}
} // namespace

// The one place where vertices are added, which keeps the three arrays the same length. The
// returned index has 16 bits, so a mesh must stay within 65536 vertices or the indices wrap round.
uint16_t GeneratedMesh::AddVertex(const Vector3f& position, const Vector3f& normal, const Vector2f& uv)
{
    positions.push_back(position);
    normals.push_back(normal);
    uvs.push_back(uv);
    return static_cast<uint16_t>(positions.size() - 1);
}

void GeneratedMesh::AddTriangle(uint16_t a, uint16_t b, uint16_t c, size_t subMesh)
{
    // Naming a sub-mesh beyond the end creates those before it as well, empty until triangles
    // arrive for them.
    if (subMeshes.size() <= subMesh)
        subMeshes.resize(subMesh + 1);
    subMeshes[subMesh].insert(subMeshes[subMesh].end(), {a, b, c});
}

// The corners go round the edge, and their order decides which way the face looks. The normal
// comes from the first three, so these must not lie on one line. The four vertices are the quad's
// own, which keeps its edges sharp against neighbouring faces. The texture's u runs from a to b,
// its v from b to c.
void GeneratedMesh::AddFlatQuad(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, size_t subMesh)
{
    const Vector3f normal = SafeNormalize(Cross(b - a, c - a));
    const uint16_t i0 = AddVertex(a, normal, Vector2f(0, 0));
    const uint16_t i1 = AddVertex(b, normal, Vector2f(1, 0));
    const uint16_t i2 = AddVertex(c, normal, Vector2f(1, 1));
    const uint16_t i3 = AddVertex(d, normal, Vector2f(0, 1));
    AddTriangle(i0, i1, i2, subMesh);
    AddTriangle(i0, i2, i3, subMesh);
}

// Sums, at each vertex, the directions in which u and v grow over the triangles that use it, then
// makes the u direction perpendicular to the normal. All tangents are written anew, so it can run
// again after the positions and normals have been turned, as MakeSpotVolume does.
void ComputeTangents(GeneratedMesh& mesh)
{
    const size_t n = mesh.positions.size();
    std::vector<Vector3f> tan(n, Vector3f(0, 0, 0)), bitan(n, Vector3f(0, 0, 0));
    for (const std::vector<uint16_t>& indices : mesh.subMeshes)
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
        {
            const uint16_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
            const Vector3f e1 = mesh.positions[i1] - mesh.positions[i0], e2 = mesh.positions[i2] - mesh.positions[i0];
            const float du1 = mesh.uvs[i1].x - mesh.uvs[i0].x, dv1 = mesh.uvs[i1].y - mesh.uvs[i0].y;
            const float du2 = mesh.uvs[i2].x - mesh.uvs[i0].x, dv2 = mesh.uvs[i2].y - mesh.uvs[i0].y;
            const float det = du1 * dv2 - du2 * dv1;
            // A triangle whose texture coordinates span no area has no direction for u or v, and
            // dividing by its determinant would spoil the sums.
            if (std::fabs(det) < 1e-12f)
                continue;
            const float r = 1.0f / det;
            // Solves the two edges for the steps along u and v. For a quad's first triangle, with
            // coordinates (0,0), (1,0), (1,1), the determinant is 1, s is b - a and u is c - b.
            const Vector3f s = (e1 * dv2 - e2 * dv1) * r, u = (e2 * du1 - e1 * du2) * r;
            for (uint16_t i : {i0, i1, i2})
            {
                tan[i] += s;
                bitan[i] += u;
            }
        }
    mesh.tangents.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        const Vector3f& normal = mesh.normals[i];
        Vector3f t = tan[i] - normal * Dot(normal, tan[i]);
        // Nothing is left when no triangle contributed, when the contributions cancel, or when
        // they run along the normal. The axis crossed below changes for a nearly vertical normal,
        // since +y would then give almost zero.
        if (SqrMagnitude(t) < 1e-12f)
        {
            // No texture gradient: any direction across the normal.
            t = Cross(std::fabs(normal.y) < 0.99f ? Vector3f(0, 1, 0) : Vector3f(1, 0, 0), normal);
        }
        t = SafeNormalize(t);
        // The sign records whether the texture is mirrored: Cross(normal, t) times w points the
        // way v grows. A zero product counts as +1.
        const float w = Dot(Cross(normal, t), bitan[i]) < 0.0f ? -1.0f : 1.0f;
        mesh.tangents[i] = Vector4f(t.x, t.y, t.z, w);
    }
}

// A slab of ring centred on y = 0, running from angle 0 round to angleDegrees. With splitSides the
// walls and end caps go to sub-mesh 1, so they can take a material of their own; otherwise
// everything is in sub-mesh 0. segments must be at least 1, since the angle is divided by it.
GeneratedMesh MakeAnnularSector(float innerRadius, float outerRadius, float angleDegrees, float thickness, int32_t segments, bool splitSides)
{
    GeneratedMesh mesh;
    const float angle = angleDegrees * kPi / 180.0f;
    const float top = thickness * 0.5f, bottom = -thickness * 0.5f;
    const size_t sides = splitSides ? 1 : 0;
    auto point = [](float radius, float a, float y) { return Vector3f(radius * std::cos(a), y, -radius * std::sin(a)); };
    for (int32_t s = 0; s < segments; ++s)
    {
        const float a0 = angle * static_cast<float>(s) / static_cast<float>(segments);
        const float a1 = angle * static_cast<float>(s + 1) / static_cast<float>(segments);
        // Top and bottom faces.
        mesh.AddFlatQuad(point(innerRadius, a0, top), point(outerRadius, a0, top), point(outerRadius, a1, top), point(innerRadius, a1, top));
        // The same corners as the top with the two angles exchanged, which turns the face
        // downwards.
        mesh.AddFlatQuad(point(innerRadius, a1, bottom), point(outerRadius, a1, bottom), point(outerRadius, a0, bottom), point(innerRadius, a0, bottom));
        // Outer and inner walls, normals along the radius.
        const float u0 = static_cast<float>(s) / static_cast<float>(segments), u1 = static_cast<float>(s + 1) / static_cast<float>(segments);
        // Neighbouring segments compute the same normal at their common angle, so the wall shades
        // as a smooth curve although its vertices are not shared.
        const Vector3f out0 = SafeNormalize(point(1, a0, 0)), out1 = SafeNormalize(point(1, a1, 0));
        uint16_t v[4] = {mesh.AddVertex(point(outerRadius, a0, bottom), out0, Vector2f(u0, 0)), mesh.AddVertex(point(outerRadius, a1, bottom), out1, Vector2f(u1, 0)),
            mesh.AddVertex(point(outerRadius, a1, top), out1, Vector2f(u1, 1)), mesh.AddVertex(point(outerRadius, a0, top), out0, Vector2f(u0, 1))};
        mesh.AddTriangle(v[0], v[1], v[2], sides);
        mesh.AddTriangle(v[0], v[2], v[3], sides);
        // With an inner radius of 0 the inner wall would have no width. Where there is one, it
        // starts from a1 instead of a0, so that it faces the axis.
        if (innerRadius > 0.0f)
        {
            uint16_t w[4] = {mesh.AddVertex(point(innerRadius, a1, bottom), -out1, Vector2f(u1, 0)),
                mesh.AddVertex(point(innerRadius, a0, bottom), -out0, Vector2f(u0, 0)), mesh.AddVertex(point(innerRadius, a0, top), -out0, Vector2f(u0, 1)),
                mesh.AddVertex(point(innerRadius, a1, top), -out1, Vector2f(u1, 1))};
            mesh.AddTriangle(w[0], w[1], w[2], sides);
            mesh.AddTriangle(w[0], w[2], w[3], sides);
        }
    }
    // End caps of an open sector. Sectors laid side by side each bring their own caps, which there lie in the
    // neighbour's top face: a cap reaching the top would tie with that face in depth along the seam and
    // show through it as specks. So a cap stops a hair below the top, and a ledge under the top face closes
    // the slit for a cap seen from outside (what shows through it faces up, like the top).
    if (angleDegrees < 360.0f)
    {
        const float capTop = top - kSectorCapInset * thickness;
        // Each ledge reaches one segment inwards from its end: 5 degrees for a 60 degree sector in
        // 12 segments.
        const float ledge = angle / static_cast<float>(segments);
        mesh.AddFlatQuad(point(outerRadius, 0, bottom), point(outerRadius, 0, capTop), point(innerRadius, 0, capTop), point(innerRadius, 0, bottom), sides);
        mesh.AddFlatQuad(point(innerRadius, angle, bottom), point(innerRadius, angle, capTop), point(outerRadius, angle, capTop),
            point(outerRadius, angle, bottom), sides);
        mesh.AddFlatQuad(point(innerRadius, 0, capTop), point(outerRadius, 0, capTop), point(outerRadius, ledge, capTop), point(innerRadius, ledge, capTop), 0);
        mesh.AddFlatQuad(point(innerRadius, angle - ledge, capTop), point(outerRadius, angle - ledge, capTop), point(outerRadius, angle, capTop),
            point(innerRadius, angle, capTop), 0);
    }
    ComputeTangents(mesh);
    return mesh;
}

// Runs from pole to pole in equal angles, with no offset. 24 longitudes and 16 latitudes give 17
// rings of 25 vertices, 425 in all.
GeneratedMesh MakeUVSphere(float radius, int32_t longitudes, int32_t latitudes)
{
    std::vector<std::pair<float, float>> profile;
    for (int32_t r = 0; r <= latitudes; ++r)
        profile.push_back({kPi * static_cast<float>(r) / static_cast<float>(latitudes), 0.0f});
    GeneratedMesh mesh = MakeLatheRings(profile, longitudes, radius);
    ComputeTangents(mesh);
    return mesh;
}

GeneratedMesh MakeCapsule(float radius, float height, int32_t segments, int32_t rings)
{
    // Two hemispheres pulled apart by the straight middle.
    const float half = std::max(0.0f, height * 0.5f - radius);
    std::vector<std::pair<float, float>> profile;
    for (int32_t r = 0; r <= rings; ++r)
        profile.push_back({0.5f * kPi * static_cast<float>(r) / static_cast<float>(rings), half});
    // The equator is listed twice, once with each offset, and the strip between these two rings is
    // the straight wall.
    for (int32_t r = 0; r <= rings; ++r)
        profile.push_back({0.5f * kPi + 0.5f * kPi * static_cast<float>(r) / static_cast<float>(rings), -half});
    GeneratedMesh mesh = MakeLatheRings(profile, segments, radius);
    ComputeTangents(mesh);
    return mesh;
}

GeneratedMesh MakeCylinder(float radius, float height, int32_t segments)
{
    GeneratedMesh mesh;
    const float top = height * 0.5f, bottom = -height * 0.5f;
    // Vertices come in pairs, bottom at 2s and top at 2s + 1, and the wall's indices below count
    // on that. The last pair repeats the first at u = 1.
    for (int32_t s = 0; s <= segments; ++s)
    {
        const float a = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
        const Vector3f out(std::cos(a), 0, -std::sin(a));
        const float u = static_cast<float>(s) / static_cast<float>(segments);
        mesh.AddVertex(out * radius + Vector3f(0, bottom, 0), out, Vector2f(u, 0));
        mesh.AddVertex(out * radius + Vector3f(0, top, 0), out, Vector2f(u, 1));
    }
    for (int32_t s = 0; s < segments; ++s)
    {
        const uint16_t a = static_cast<uint16_t>(2 * s);
        mesh.AddTriangle(a, static_cast<uint16_t>(a + 2), static_cast<uint16_t>(a + 3));
        mesh.AddTriangle(a, static_cast<uint16_t>(a + 3), static_cast<uint16_t>(a + 1));
    }
    // The caps have vertices of their own, since the rim needs a vertical normal here and a radial
    // one on the wall. 24 segments make 50 wall vertices and 26 per cap, 102 in all.
    for (const float y : {top, bottom})
    {
        const Vector3f normal(0, y > 0 ? 1.0f : -1.0f, 0);
        const uint16_t centre = mesh.AddVertex(Vector3f(0, y, 0), normal, Vector2f(0.5f, 0.5f));
        for (int32_t s = 0; s <= segments; ++s)
        {
            const float a = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
            mesh.AddVertex(Vector3f(radius * std::cos(a), y, -radius * std::sin(a)), normal, Vector2f(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a)));
        }
        for (int32_t s = 0; s < segments; ++s)
        {
            const uint16_t a = static_cast<uint16_t>(centre + 1 + s), b = static_cast<uint16_t>(a + 1);
            // The sign of y tells the caps apart, so the height must be above zero. The lower cap
            // takes its corners the other way round to face down.
            if (y > 0)
                mesh.AddTriangle(centre, a, b);
            else
                mesh.AddTriangle(centre, b, a);
        }
    }
    ComputeTangents(mesh);
    return mesh;
}

GeneratedMesh MakeCube(float size)
{
    GeneratedMesh mesh;
    const float h = size * 0.5f;
    // The first four corners lie at -z and the other four behind them in the same order. Each face
    // copies its corners, giving 24 vertices with flat normals.
    const Vector3f c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
    mesh.AddFlatQuad(c[1], c[0], c[3], c[2]); // -z
    mesh.AddFlatQuad(c[4], c[5], c[6], c[7]); // +z
    mesh.AddFlatQuad(c[0], c[4], c[7], c[3]); // -x
    mesh.AddFlatQuad(c[5], c[1], c[2], c[6]); // +x
    mesh.AddFlatQuad(c[7], c[6], c[2], c[3]); // +y
    mesh.AddFlatQuad(c[0], c[1], c[5], c[4]); // -y
    ComputeTangents(mesh);
    return mesh;
}

// A grid facing +y, centred on the origin. subdivisions must be at least 1, because it divides. A
// size of 10 with 10 subdivisions gives 121 vertices and 200 triangles.
GeneratedMesh MakePlane(float size, int32_t subdivisions)
{
    GeneratedMesh mesh;
    const int32_t n = subdivisions;
    for (int32_t z = 0; z <= n; ++z)
        for (int32_t x = 0; x <= n; ++x)
        {
            const float u = static_cast<float>(x) / static_cast<float>(n), v = static_cast<float>(z) / static_cast<float>(n);
            // v grows towards -z, so the first row lies at +z; the corner order below depends on
            // it to face up.
            mesh.AddVertex(Vector3f((u - 0.5f) * size, 0, (0.5f - v) * size), Vector3f(0, 1, 0), Vector2f(u, v));
        }
    for (int32_t z = 0; z < n; ++z)
        for (int32_t x = 0; x < n; ++x)
        {
            const uint16_t a = static_cast<uint16_t>(z * (n + 1) + x), b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + n + 1), d = static_cast<uint16_t>(c + 1);
            mesh.AddTriangle(a, b, d);
            mesh.AddTriangle(a, d, c);
        }
    ComputeTangents(mesh);
    return mesh;
}

GeneratedMesh MakeQuad(float size)
{
    GeneratedMesh mesh;
    const float h = size * 0.5f;
    // Faces -z, with u growing from +x to -x, the same layout as the cube's -z face.
    mesh.AddFlatQuad(Vector3f(h, -h, 0), Vector3f(-h, -h, 0), Vector3f(-h, h, 0), Vector3f(h, h, 0));
    ComputeTangents(mesh);
    return mesh;
}

namespace
{
// The twelve corners are those of three golden-ratio rectangles at right angles, scaled to the
// radius. The face table indexes them in this order, with each triangle wound outwards.
void IcosahedronCorners(float radius, std::vector<Vector3f>& corners, std::vector<std::array<uint16_t, 3>>& faces)
{
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    const Vector3f raw[12] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1},
        {-t, 0, -1}, {-t, 0, 1}};
    for (const Vector3f& p : raw)
        corners.push_back(SafeNormalize(p) * radius);
    faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2},
        {3, 2, 6}, {3, 6, 8}, {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
}

Vector2f SphereUV(const Vector3f& d)
{
    // +x maps to u = 0.5 and -z to 0.75, while the poles map to v = 0 and 1. The clamp matters
    // because rounding can push y just past 1, where asin has no result.
    return Vector2f(0.5f + std::atan2(-d.z, d.x) / (2.0f * kPi), 0.5f + std::asin(std::max(-1.0f, std::min(1.0f, d.y))) / kPi);
}
} // namespace

GeneratedMesh MakeIcosahedron(float radius)
{
    std::vector<Vector3f> corners;
    std::vector<std::array<uint16_t, 3>> faces;
    IcosahedronCorners(radius, corners, faces);
    GeneratedMesh mesh;
    for (const auto& f : faces)
    {
        // Each face gets three vertices with its own normal, 60 in all, so the facets stay flat.
        const Vector3f normal = SafeNormalize(Cross(corners[f[1]] - corners[f[0]], corners[f[2]] - corners[f[0]]));
        const uint16_t a = mesh.AddVertex(corners[f[0]], normal, Vector2f(0, 0));
        const uint16_t b = mesh.AddVertex(corners[f[1]], normal, Vector2f(1, 0));
        const uint16_t c = mesh.AddVertex(corners[f[2]], normal, Vector2f(0.5f, 1));
        mesh.AddTriangle(a, b, c);
    }
    ComputeTangents(mesh);
    return mesh;
}

// Starts from the icosahedron and cuts each triangle into four per level, pushing new corners out
// to the sphere. Two levels give 320 triangles on 162 vertices. Six levels (40962 vertices) are
// the most that 16-bit indices can address.
GeneratedMesh MakeIcosphere(float radius, int32_t subdivisions)
{
    std::vector<Vector3f> corners;
    std::vector<std::array<uint16_t, 3>> faces;
    IcosahedronCorners(1.0f, corners, faces);
    for (int32_t level = 0; level < subdivisions; ++level)
    {
        std::map<std::pair<uint16_t, uint16_t>, uint16_t> middles;
        auto middle = [&](uint16_t a, uint16_t b) {
            // Two faces that share an edge name its ends in opposite order. Sorting the pair lets
            // the second find the first's middle, so the first level adds 30 corners and not 60.
            const std::pair<uint16_t, uint16_t> key(std::min(a, b), std::max(a, b));
            auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            corners.push_back(SafeNormalize(corners[a] + corners[b]));
            const uint16_t index = static_cast<uint16_t>(corners.size() - 1);
            middles.emplace(key, index);
            return index;
        };
        std::vector<std::array<uint16_t, 3>> next;
        for (const auto& f : faces)
        {
            const uint16_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
            // Three corner triangles and the middle one, each wound like its parent.
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        faces.swap(next);
    }
    GeneratedMesh mesh;
    // The corners were kept at unit length until here so that each serves as the normal as well as
    // the direction to scale.
    for (const Vector3f& d : corners)
        mesh.AddVertex(d * radius, d, SphereUV(d));
    for (const auto& f : faces)
        mesh.AddTriangle(f[0], f[1], f[2]);
    ComputeTangents(mesh);
    return mesh;
}

// The base lies at y = 0 and the apex at height above its centre; MakeSpotVolume's turn onto +z
// relies on this.
GeneratedMesh MakePyramid(float baseSize, float height)
{
    GeneratedMesh mesh;
    const float h = baseSize * 0.5f;
    const Vector3f apex(0, height, 0);
    const Vector3f base[4] = {{-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}};
    for (int32_t i = 0; i < 4; ++i)
    {
        const Vector3f& a = base[i];
        const Vector3f& b = base[(i + 1) % 4];
        const Vector3f normal = SafeNormalize(Cross(b - a, apex - a));
        const uint16_t i0 = mesh.AddVertex(a, normal, Vector2f(0, 0));
        const uint16_t i1 = mesh.AddVertex(b, normal, Vector2f(1, 0));
        const uint16_t i2 = mesh.AddVertex(apex, normal, Vector2f(0.5f, 1));
        mesh.AddTriangle(i0, i1, i2);
    }
    // Taken in reverse order so that the base faces down.
    mesh.AddFlatQuad(base[3], base[2], base[1], base[0]);
    ComputeTangents(mesh);
    return mesh;
}

bool WriteGeneratedMesh(const GeneratedMesh& geometry, Mesh& mesh)
{
    const size_t n = geometry.positions.size();
    // Refused before the mesh is touched. The tangent count catches geometry that gained vertices
    // after ComputeTangents, or never went through it.
    if (n > kMeshMaxVertexCount || geometry.tangents.size() != n)
        return false;
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTangent);
    mesh.ResizeVerticesDefault(static_cast<uint32_t>(n), channels);
    const VertexData& vd = mesh.GetVertexData();
    // Copies a tightly packed array into one channel, stepping by the mesh's own stride. The
    // vertices must have been resized with these channels first, for the iterator to point at
    // their storage.
    auto write = [&](int32_t channel, const void* values, size_t bytes) {
        StrideIterator it = vd.GetChannelIterator(channel);
        for (size_t v = 0; v < n; ++v)
            std::memcpy(it.pointer + v * it.stride, static_cast<const uint8_t*>(values) + v * bytes, bytes);
    };
    write(kShaderChannelVertex, geometry.positions.data(), sizeof(Vector3f));
    write(kShaderChannelNormal, geometry.normals.data(), sizeof(Vector3f));
    write(kShaderChannelTexCoord0, geometry.uvs.data(), sizeof(Vector2f));
    write(kShaderChannelTangent, geometry.tangents.data(), sizeof(Vector4f));

    SharedMeshData& data = mesh.GetSharedData();
    data.indexBuffer.clear();
    data.subMeshes.clear();
    for (const std::vector<uint16_t>& indices : geometry.subMeshes)
    {
        SubMesh s;
        // Offsets count bytes, two per index. The build's ring sector has 156 indices in its first
        // sub-mesh, so the second starts at byte 312.
        s.firstByte = static_cast<uint32_t>(data.indexBuffer.size());
        s.indexCount = static_cast<uint32_t>(indices.size());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(indices.data());
        for (size_t i = 0; i < indices.size() * 2; ++i)
            data.indexBuffer.push_back(bytes[i]);
        data.subMeshes.push_back(s);
    }
    // Vertex ranges and bounds are asked for once the vertices, indices and sub-meshes are all in
    // place.
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
        mesh.RecomputeSubMeshVertexRange(s);
    mesh.MarkChanged(channels, true);
    mesh.RecalculateBounds();
    return true;
}
