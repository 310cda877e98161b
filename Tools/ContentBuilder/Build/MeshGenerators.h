#pragma once
// Geometry the content is built from: every shape with positions, normals, texture coordinates and
// tangents, faces wound counter-clockwise seen from outside, y up.
#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

class Mesh;

struct GeneratedMesh
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<Vector2f> uvs;
    std::vector<Vector4f> tangents; // filled by FinishGeneratedMesh
    std::vector<std::vector<uint16_t>> subMeshes{1};

    uint16_t AddVertex(const Vector3f& position, const Vector3f& normal, const Vector2f& uv);
    void AddTriangle(uint16_t a, uint16_t b, uint16_t c, size_t subMesh = 0);
    // a, b, c, d counter-clockwise; one flat normal for the four new vertices.
    void AddFlatQuad(const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, size_t subMesh = 0);
};

// Tangents from the texture coordinates, orthogonal to the normals, w the handedness.
void ComputeTangents(GeneratedMesh& mesh);

// A ring piece in the XZ plane from angle 0 to angleDegrees, centred on y = 0. With splitSides the walls
// and end caps form a second sub-mesh after the top and bottom faces. The end caps of an open sector stop
// kSectorCapInset of the thickness below the top, under a ledge of the first and last segment's width.
inline constexpr float kSectorCapInset = 0.002f;
GeneratedMesh MakeAnnularSector(float innerRadius, float outerRadius, float angleDegrees, float thickness, int32_t segments, bool splitSides);
GeneratedMesh MakeUVSphere(float radius, int32_t longitudes, int32_t latitudes);
GeneratedMesh MakeCylinder(float radius, float height, int32_t segments);
GeneratedMesh MakeCube(float size);
// In the XZ plane facing up, subdivisions quads a side.
GeneratedMesh MakePlane(float size, int32_t subdivisions);
// In the XY plane facing -z.
GeneratedMesh MakeQuad(float size);
GeneratedMesh MakeCapsule(float radius, float height, int32_t segments, int32_t rings);
GeneratedMesh MakeIcosahedron(float radius);
GeneratedMesh MakeIcosphere(float radius, int32_t subdivisions);
GeneratedMesh MakePyramid(float baseSize, float height);

// Fills a mesh with the geometry: positions, normals, uv and tangents, sub-meshes one after another,
// bounds and vertex ranges. False when the geometry does not fit 16-bit indices.
bool WriteGeneratedMesh(const GeneratedMesh& geometry, Mesh& mesh);
