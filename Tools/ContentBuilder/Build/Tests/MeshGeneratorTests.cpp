#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Meshes/Mesh.h"
#include "Tools/ContentBuilder/Build/MeshGenerators.h"

namespace
{
struct Shape
{
    const char* name;
    GeneratedMesh (*make)();
};
const Shape kShapes[] = {
    {"annular sector", [] { return MakeAnnularSector(1.5f, 3.0f, 60.0f, 0.5f, 12, true); }},
    {"full ring", [] { return MakeAnnularSector(1.0f, 2.0f, 360.0f, 0.2f, 24, false); }},
    {"uv sphere", [] { return MakeUVSphere(0.5f, 24, 16); }},
    {"cylinder", [] { return MakeCylinder(0.5f, 2.0f, 24); }},
    {"cube", [] { return MakeCube(1.0f); }},
    {"plane", [] { return MakePlane(10.0f, 10); }},
    {"quad", [] { return MakeQuad(1.0f); }},
    {"capsule", [] { return MakeCapsule(0.5f, 2.0f, 24, 8); }},
    {"icosahedron", [] { return MakeIcosahedron(0.5f); }},
    {"icosphere", [] { return MakeIcosphere(0.5f, 2); }},
    {"pyramid", [] { return MakePyramid(1.0f, 1.0f); }},
};

// Every face turns counter-clockwise towards its vertices' normals; normals are unit length and
// tangents unit length across them.
TEST(MeshGeneratorTest, FacesWindTowardsTheirNormalsAndTangentsLieAcrossThem)
{
    for (const Shape& shape : kShapes)
    {
        const GeneratedMesh mesh = shape.make();
        ASSERT_EQ(mesh.tangents.size(), mesh.positions.size()) << shape.name;
        size_t triangles = 0;
        for (const std::vector<uint16_t>& indices : mesh.subMeshes)
            for (size_t t = 0; t + 2 < indices.size(); t += 3, ++triangles)
            {
                const Vector3f& a = mesh.positions[indices[t]];
                const Vector3f face = Cross(mesh.positions[indices[t + 1]] - a, mesh.positions[indices[t + 2]] - a);
                const Vector3f normals = mesh.normals[indices[t]] + mesh.normals[indices[t + 1]] + mesh.normals[indices[t + 2]];
                EXPECT_GT(Dot(face, normals), 0.0f) << shape.name << " triangle " << t / 3;
            }
        EXPECT_GT(triangles, 0u) << shape.name;
        for (size_t v = 0; v < mesh.positions.size(); ++v)
        {
            EXPECT_NEAR(Magnitude(mesh.normals[v]), 1.0f, 1e-4f) << shape.name;
            const Vector3f t(mesh.tangents[v].x, mesh.tangents[v].y, mesh.tangents[v].z);
            EXPECT_NEAR(Magnitude(t), 1.0f, 1e-4f) << shape.name;
            EXPECT_NEAR(Dot(t, mesh.normals[v]), 0.0f, 1e-4f) << shape.name;
            EXPECT_EQ(std::fabs(mesh.tangents[v].w), 1.0f) << shape.name;
        }
    }
}

TEST(MeshGeneratorTest, TheRingSectorKeepsItsWallsInASecondSubMeshAndFillsAMesh)
{
    const GeneratedMesh ring = MakeAnnularSector(1.5f, 3.0f, 60.0f, 0.5f, 12, true);
    ASSERT_EQ(ring.subMeshes.size(), 2u);
    EXPECT_EQ(ring.subMeshes[0].size(), 12u * 2 * 6 + 2 * 6) << "top, bottom and the ledges over the end caps";
    EXPECT_EQ(ring.subMeshes[1].size(), 12u * 2 * 6 + 2 * 6);
    Mesh* mesh = ObjectProduce<Mesh>();
    ASSERT_TRUE(WriteGeneratedMesh(ring, *mesh));
    EXPECT_EQ(mesh->GetChannelMask(), 0x8Bu);
    ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, mesh->GetSubMesh(0).indexCount * 2);
    EXPECT_NEAR(mesh->GetLocalAABB().m_Extent.y, 0.25f, 1e-5f);
    EXPECT_NEAR(mesh->GetLocalAABB().GetMax().x, 3.0f, 1e-5f);
    DestroyObjectAndFree(mesh);
}

// Sectors laid side by side each have end caps inside the neighbour: a cap that reached the top would tie
// with the neighbour's top face in depth along the seam. Every cap vertex stays below the top, and a ledge
// facing up spans each cap's top edge, so that a cap seen from outside still closes the sector.
TEST(MeshGeneratorTest, ASectorsEndCapsStopBelowItsTopUnderALedge)
{
    const float thickness = 0.5f, top = thickness * 0.5f;
    const GeneratedMesh ring = MakeAnnularSector(1.5f, 3.0f, 60.0f, thickness, 12, true);
    int32_t capVertices = 0, ledgeVertices = 0;
    for (size_t sub = 0; sub < ring.subMeshes.size(); ++sub)
        for (const uint16_t i : ring.subMeshes[sub])
        {
            const Vector3f& p = ring.positions[i];
            const Vector3f& n = ring.normals[i];
            const Vector3f radial = Normalize(Vector3f(p.x, 0.0f, p.z));
            if (std::fabs(n.y) < 1e-4f && std::fabs(Dot(n, radial)) < 1e-4f)
            {
                ++capVertices;
                EXPECT_LE(p.y, top - kSectorCapInset * thickness * 0.5f) << "a cap vertex reaches the top";
            }
            if (n.y > 0.99f && p.y < top)
            {
                ++ledgeVertices;
                EXPECT_NEAR(p.y, top - kSectorCapInset * thickness, 1e-6f);
            }
        }
    EXPECT_EQ(capVertices, 2 * 6);
    EXPECT_EQ(ledgeVertices, 2 * 6);
}
} // namespace
