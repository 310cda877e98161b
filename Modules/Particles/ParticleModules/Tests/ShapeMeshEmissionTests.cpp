#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Testing/LogCapture.h"

namespace
{
struct MeshFixture : ::testing::Test
{
    void SetUp() override
    {
        mesh = ObjectProduce<Mesh>();
        job.settings = &settings;
        job.state = &state;
        job.modules = &modules;
        job.particles = &particles;
        ShapeModule& s = modules.shape;
        ParticleModuleOps::reset(kParticleModuleShapeModule, s);
        s.enabled = true;
        s.type = kShapeMesh;
        s.mesh = PPtr<Mesh>(mesh);
        s.random.Seed(11);
    }
    void TearDown() override { DestroyObjectAndFree(mesh); }
    void Geometry(std::vector<float> positions, std::vector<uint16_t> indices, int32_t topology = kMeshTopologyTriangles, uint32_t subMesh = 0)
    {
        ASSERT_TRUE(MeshSetVertices(*mesh, positions.data(), uint32_t(positions.size() / 3)));
        if (subMesh + 1 > mesh->GetSubMeshCount())
            MeshSetSubMeshCount(*mesh, subMesh + 1, false);
        ASSERT_TRUE(MeshSetTriangles(*mesh, indices.data(), uint32_t(indices.size()), subMesh, topology, kMeshIndices16));
    }
    // Places n particles that start at `start` (the shape adds its point) and returns their positions.
    std::vector<Vector3f> Place(size_t n, float start = 0.0f)
    {
        ShapeMeshPrepare(modules.shape, nullptr);
        EXPECT_TRUE(particles.Resize(n));
        for (size_t i = 0; i < n; ++i)
        {
            particles.color[i] = 0xFFFFFFFFu;
            particles.velocityX[i] = particles.velocityY[i] = particles.velocityZ[i] = 0.0f;
            particles.positionX[i] = particles.positionY[i] = particles.positionZ[i] = start;
        }
        ShapeMeshPlace(job, particles, 0, Matrix4x4f::identity, 0);
        ShapeMeshRelease(modules.shape);
        std::vector<Vector3f> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(Vector3f(particles.positionX[i], particles.positionY[i], particles.positionZ[i]));
        return out;
    }

    Mesh* mesh = nullptr;
    ParticleSystemMainSettings settings;
    ParticlePlaybackState state;
    ParticleSystemModuleSet modules;
    ParticleStorage particles;
    ParticleUpdateJobData job;
};

// A quad split into triangles of area 3 (x < 3) and 1 (x > 3) in the plane z = 0.
const std::vector<float> kQuad = {0, 0, 0, 3, 0, 0, 3, 2, 0, 0, 2, 0, 4, 0, 0, 4, 2, 0};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
} // namespace

TEST_F(MeshFixture, TrianglesArePickedInProportionToTheirArea)
{
    // Triangles 0-1-2 and 0-2-3 (area 3 each) and 1-4-5, 1-5-2 (area 1 each): 6 of 8 on the left.
    Geometry(kQuad, kQuadIndices);
    modules.shape.placementMode = 2;
    const std::vector<Vector3f> points = Place(4000);
    size_t left = 0;
    for (const Vector3f& p : points)
    {
        ASSERT_GE(p.x, -1e-4f);
        ASSERT_LE(p.x, 4.0f + 1e-4f);
        left += p.x < 3.0f;
    }
    EXPECT_NEAR(double(left) / points.size(), 0.75, 0.03);
    ASSERT_EQ(modules.shape.meshTriangles.size(), 4u);
    EXPECT_FLOAT_EQ(modules.shape.meshTriangles[0].area, 3.0f) << "largest first";
    EXPECT_FLOAT_EQ(modules.shape.meshTotalArea, 8.0f);

    // Vertex mode lands on corners only.
    modules.shape.placementMode = 0;
    for (const Vector3f& p : Place(64))
        EXPECT_TRUE((p.x == 0 || p.x == 3 || p.x == 4) && (p.y == 0 || p.y == 2)) << p.x << " " << p.y;
}

TEST_F(MeshFixture, UnusableMeshesPlaceNothing)
{
    struct Case
    {
        const char* what;
        std::vector<uint16_t> indices;
        int32_t topology;
        bool corrupt;
    } cases[] = {
        {"points", {0, 1, 2, 3}, kMeshTopologyPoints, false},
        {"lines", {0, 1, 2, 3}, kMeshTopologyLines, false},
        {"index past the vertices", kQuadIndices, kMeshTopologyTriangles, true},
    };
    for (const Case& c : cases)
    {
        MeshClear(*mesh, false);
        Geometry(kQuad, c.indices, c.topology);
        if (c.corrupt)
        {
            // Damaged data that skipped the load checks: one index points far past the six vertices.
            uint16_t bad = 900;
            std::memcpy(mesh->GetSharedData().indexBuffer.data() + 2, &bad, sizeof(bad));
        }
        modules.shape.meshCacheSource = 0;
        for (const Vector3f& p : Place(8, -99.0f))
            EXPECT_EQ(p.x, -99.0f) << c.what;
        EXPECT_TRUE(modules.shape.meshTriangles.empty()) << c.what;
    }
    // No mesh at all.
    modules.shape.mesh = PPtr<Mesh>();
    EXPECT_EQ(Place(4, -99.0f)[0].x, -99.0f);
}

TEST_F(MeshFixture, StripsSubMeshFilterAndNormalOffset)
{
    // A strip over the quad's left half: two triangles of area 3.
    Geometry(kQuad, {0, 1, 3, 2}, kMeshTopologyTriangleStrip);
    ShapeMeshPrepare(modules.shape, nullptr);
    ShapeMeshRelease(modules.shape);
    EXPECT_EQ(modules.shape.meshTriangles.size(), 2u);

    // Two sub-meshes; the filter on index 5 is limited to 1 and keeps only the right half.
    MeshClear(*mesh, false);
    Geometry(kQuad, {0, 1, 2, 0, 2, 3});
    Geometry(kQuad, {1, 4, 5, 1, 5, 2}, kMeshTopologyTriangles, 1);
    modules.shape.useMeshMaterialIndex = true;
    modules.shape.meshMaterialIndex = 5;
    modules.shape.placementMode = 2;
    modules.shape.meshCacheSource = 0;
    for (const Vector3f& p : Place(64))
        EXPECT_GE(p.x, 3.0f - 1e-4f);
    EXPECT_EQ(modules.shape.meshMaterialIndex, 1);

    // Normals (0, 0, 1) and an offset of 0.5 lift every start point.
    std::vector<float> normals(18, 0.0f);
    for (size_t v = 0; v < 6; ++v)
        normals[v * 3 + 2] = 1.0f;
    ASSERT_TRUE(MeshSetNormals(*mesh, normals.data(), 6));
    modules.shape.meshNormalOffset = 0.5f;
    modules.shape.placementMode = 0;
    modules.shape.meshCacheSource = 0;
    for (const Vector3f& p : Place(16))
        EXPECT_NEAR(p.z, 0.5f, 1e-5f);
}

// Without vertex colours a particle takes its sub-mesh's material colour: "_Color", else "_TintColor",
// else white; a plain mesh is white. The colours are read again before every update.
TEST_F(MeshFixture, SubMeshColoursComeFromTheRenderersMaterials)
{
    Geometry(kQuad, {0, 1, 2, 0, 2, 3});
    Geometry(kQuad, {1, 4, 5, 1, 5, 2}, kMeshTopologyTriangles, 1);
    MeshRenderer* renderer = ObjectProduce<MeshRenderer>();
    renderer->SetMeshID(mesh->GetInstanceID());
    renderer->UpdateMeshes();
    ASSERT_EQ(renderer->GetMesh(), mesh);
    Material* tinted = MaterialCreate(nullptr);
    Material* plain = MaterialCreate(nullptr);
    ShaderPropertyName tint, color;
    ShaderPropertyNameInit(tint, "_TintColor");
    ShaderPropertyNameInit(color, "_Color");
    MaterialSetColor(*tinted, tint, ColorRGBA(0, 1, 0, 1));
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(0, PPtr<Material>(tinted));
    renderer->SetMaterial(1, PPtr<Material>(plain));
    modules.shape.type = kShapeMeshRenderer;
    modules.shape.meshRenderer = PPtr<MeshRenderer>(renderer);
    modules.shape.placementMode = 2;

    struct Case
    {
        const char* what;
        int32_t type;
        bool useMeshColors;
        bool addColor;
        uint32_t left, right; // particles on sub-mesh 0 (x < 3) and 1 (x > 3)
    };
    const Case cases[] = {
        {"tint, none", kShapeMeshRenderer, true, false, 0xFF00FF00u, 0xFFFFFFFFu},
        {"colour before tint", kShapeMeshRenderer, true, true, 0xFF0000FFu, 0xFFFFFFFFu},
        {"mesh colours off", kShapeMeshRenderer, false, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"plain mesh", kShapeMesh, true, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        modules.shape.type = c.type;
        modules.shape.useMeshColors = c.useMeshColors;
        if (c.addColor)
            MaterialSetColor(*tinted, color, ColorRGBA(1, 0, 0, 1));
        modules.shape.meshCacheSource = 0;
        const std::vector<Vector3f> points = Place(64);
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(particles.color[i], points[i].x < 3.0f ? c.left : c.right) << c.what << " " << points[i].x;
    }
    DestroyObjectAndFree(renderer);
    DestroyObjectAndFree(tinted);
    DestroyObjectAndFree(plain);
}

// The system stands in its mesh's list of users: a change rebuilds the cache at once, a destroyed mesh
// is forgotten, and a mesh renderer shape places the emitter at the renderer.
TEST_F(MeshFixture, TheMeshsMessagesReachItsSystem)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    ShapeModule& s = system->GetModules().shape;
    s.enabled = true;
    s.type = kShapeMesh;
    s.placementMode = 2;
    Mesh* own = ObjectProduce<Mesh>();
    s.mesh = PPtr<Mesh>(own);
    std::vector<float> positions = kQuad;
    ASSERT_TRUE(MeshSetVertices(*own, positions.data(), 6));
    ASSERT_TRUE(MeshSetTriangles(*own, kQuadIndices.data(), uint32_t(kQuadIndices.size()), 0, kMeshTopologyTriangles, kMeshIndices16));
    ShapeMeshPrepare(s, system);
    EXPECT_FLOAT_EQ(s.meshTotalArea, 8.0f);
    EXPECT_TRUE(s.meshLink.node.IsLinked());
    for (float& v : positions)
        v *= 2.0f;
    ASSERT_TRUE(MeshSetVertices(*own, positions.data(), 6));
    EXPECT_FLOAT_EQ(s.meshTotalArea, 32.0f) << "rebuilt by the mesh's change message";
    DestroyObjectAndFree(own);
    EXPECT_EQ(s.meshCacheSource, 0) << "a destroyed mesh is forgotten";
    EXPECT_FALSE(s.meshLink.node.IsLinked());

    const char* components[] = {"Transform", "MeshRenderer", nullptr};
    GameObject* holder = CreateGameObjectWithComponents("Holder", components);
    s.type = kShapeMeshRenderer;
    s.meshRenderer = PPtr<MeshRenderer>(holder->QueryComponent<MeshRenderer>());
    EXPECT_EQ(ParticleModuleOps::shapeRendererTransform(*system), holder->QueryComponent<Transform>());
    s.type = kShapeMesh;
    EXPECT_EQ(ParticleModuleOps::shapeRendererTransform(*system), nullptr);
    DestroyGameObjectHierarchy(*holder);
    DestroyObjectAndFree(system);
}

// A destroyed mesh only drops the reference: nothing is placed from then on, while the bounds it gave
// (where the living particles were born) stay until the next preparation resolves the shape again and
// finds nothing, also when the mesh's cache held no triangle.
TEST_F(MeshFixture, ADestroyedMeshKeepsItsBoundsUntilTheNextPreparation)
{
    struct Case
    {
        const char* what;
        bool emptyFilter;
        size_t triangles;
    } cases[] = {{"triangles", false, 4}, {"a filter selecting an empty sub-mesh", true, 0}};
    for (const Case& c : cases)
    {
        ParticleSystem* system = ObjectProduce<ParticleSystem>();
        ShapeModule& s = system->GetModules().shape;
        s.enabled = true;
        s.type = kShapeMesh;
        s.placementMode = 2;
        Mesh* own = ObjectProduce<Mesh>();
        s.mesh = PPtr<Mesh>(own);
        ASSERT_TRUE(MeshSetVertices(*own, kQuad.data(), 6));
        ASSERT_TRUE(MeshSetTriangles(*own, kQuadIndices.data(), uint32_t(kQuadIndices.size()), 0, kMeshTopologyTriangles, kMeshIndices16));
        if (c.emptyFilter)
        {
            MeshSetSubMeshCount(*own, 2, false);
            s.useMeshMaterialIndex = true;
            s.meshMaterialIndex = 1;
        }
        ShapeMeshPrepare(s, system);
        ASSERT_EQ(s.meshTriangles.size(), c.triangles) << c.what;
        ASSERT_EQ(s.meshBounds.GetMax(), Vector3f(4, 2, 0)) << c.what;

        DestroyObjectAndFree(own);
        EXPECT_EQ(s.meshBounds.GetMax(), Vector3f(4, 2, 0)) << c.what;
        job.modules = &system->GetModules();
        ASSERT_TRUE(particles.Resize(4));
        for (size_t i = 0; i < 4; ++i)
            particles.positionX[i] = -99.0f;
        ShapeMeshPlace(job, particles, 0, Matrix4x4f::identity, 0);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(particles.positionX[i], -99.0f) << c.what;
        ShapeMeshRelease(s);

        ShapeMeshPrepare(s, system);
        EXPECT_EQ(s.meshBounds.GetMax(), Vector3f(0, 0, 0)) << c.what;
        EXPECT_TRUE(s.meshTriangles.empty()) << c.what;
        job.modules = &modules;
        DestroyObjectAndFree(system);
    }
}

// A mesh shape's procedural bounds are its mesh's bounds under the shape's scale; without a mesh, the
// empty box replaces whatever the caller prefilled.
TEST_F(MeshFixture, BoundsAreTheResolvedMeshsBounds)
{
    Geometry(kQuad, kQuadIndices);
    const AABB meshBox = mesh->GetLocalAABB();
    ASSERT_EQ(meshBox.GetMax(), Vector3f(4, 2, 0));
    modules.shape.scale = Vector3f(1, 3, 1);
    struct Case
    {
        const char* what;
        bool withMesh;
        Vector3f min, max;
    } cases[] = {
        {"mesh", true, Vector3f(0, 0, 0), Vector3f(8, 6, 0)},
        {"no mesh", false, Vector3f(0, 0, 0), Vector3f(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        modules.shape.mesh = c.withMesh ? PPtr<Mesh>(mesh) : PPtr<Mesh>();
        ShapeMeshPrepare(modules.shape, nullptr);
        ShapeMeshRelease(modules.shape);
        MinMaxBox box(Vector3f(0, 0, 0), Vector3f(0, 0, 5));
        ParticleModuleOps::shapeBounds(modules, Vector3f(2, 1, 1), box, 0.0f, 0.0f);
        EXPECT_EQ(box.m_Min, c.min) << c.what;
        EXPECT_EQ(box.m_Max, c.max) << c.what;
    }
}

// Vertex colours tint the particles while "m_UseMeshColors" is set; switching it (as a binding does, without
// a rebuild of the cache) takes effect at the next emission.
TEST_F(MeshFixture, VertexColoursFollowTheMeshColoursSwitch)
{
    Geometry(kQuad, kQuadIndices);
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    const std::vector<uint32_t> colors = {red, red, red, red, blue, blue};
    ASSERT_TRUE(MeshSetColors32(*mesh, colors.data(), 6));
    modules.shape.placementMode = 0;
    for (bool use : {true, false, true})
    {
        modules.shape.useMeshColors = use;
        const std::vector<Vector3f> points = Place(32);
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(particles.color[i], !use ? 0xFFFFFFFFu : (points[i].x > 3.5f ? blue : red)) << use << " " << points[i].x;
    }
}

// Colours stored as four floats are clamped and rounded to bytes; colours stored as bytes are taken as
// they are.
TEST_F(MeshFixture, VertexColoursAreReadInEitherStoredForm)
{
    Geometry(kQuad, kQuadIndices);
    modules.shape.placementMode = 0;
    struct Case
    {
        const char* what;
        bool floats;
        uint32_t expected;
    } cases[] = {
        {"floats", true, 0xFF80FF00u},
        {"bytes", false, 0xFF80FF00u},
    };
    for (const Case& c : cases)
    {
        if (c.floats)
        {
            // Red below 0, green above 1, blue at 0.5 (127.5 rounds up), alpha 1.
            std::vector<float> colors;
            for (int v = 0; v < 6; ++v)
                colors.insert(colors.end(), {-0.5f, 1.5f, 0.5f, 1.0f});
            ASSERT_TRUE(MeshSetColors(*mesh, colors.data(), 6));
            ASSERT_EQ(mesh->GetVertexData().GetChannel(kShaderChannelColor).format, kVertexFormatFloat32);
        }
        else
        {
            const std::vector<uint32_t> colors(6, c.expected);
            ASSERT_TRUE(MeshSetColors32(*mesh, colors.data(), 6));
        }
        modules.shape.meshCacheSource = 0;
        Place(8);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(particles.color[i], c.expected) << c.what;
    }
}

// Vertex placement picks a triangle, then one of its corners: a vertex shared by three triangles starts three
// times as many particles as a vertex of one.
TEST_F(MeshFixture, VerticesArePickedThroughTheirTriangles)
{
    // Vertex 0 is a corner of the first three triangles, vertex 4 only of the last.
    Geometry({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0}, {0, 1, 2, 0, 2, 3, 0, 3, 1, 4, 5, 6});
    modules.shape.placementMode = 0;
    const std::vector<Vector3f> points = Place(6000);
    size_t shared = 0, single = 0;
    for (const Vector3f& p : points)
    {
        shared += p == Vector3f(0, 0, 0);
        single += p == Vector3f(5, 0, 0);
    }
    EXPECT_NEAR(double(shared) / points.size(), 3.0 / 12.0, 0.025);
    EXPECT_NEAR(double(single) / points.size(), 1.0 / 12.0, 0.02);
}

// Edge placement takes each edge a third of the time whatever its length, and blends the two end colours by
// where the point lies along the edge.
TEST_F(MeshFixture, EdgesAreTakenEquallyAndBlendTheirEndColours)
{
    // A long thin triangle: edges 0-1 and 2-0 are about 10 long, edge 1-2 is 0.2.
    Geometry({0, 0, 0, 10, 0, 0, 10, 0.2f, 0}, {0, 1, 2});
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u;
    const std::vector<uint32_t> colors = {red, green, blue};
    ASSERT_TRUE(MeshSetColors32(*mesh, colors.data(), 3));
    modules.shape.placementMode = 1;
    const std::vector<Vector3f> points = Place(3000);
    size_t onEdge[3] = {0, 0, 0};
    for (size_t i = 0; i < points.size(); ++i)
    {
        const Vector3f p = points[i];
        const float d[3] = {std::fabs(p.y), std::fabs(p.x - 10.0f), std::fabs(p.y - 0.02f * p.x)};
        const int edge = int(std::min_element(d, d + 3) - d);
        ASSERT_LT(d[edge], 1e-4f) << "off every edge: " << p.x << " " << p.y;
        ++onEdge[edge];
        // Channel c of the colour is corner c's share; the corner opposite the edge has none.
        int share[3];
        for (int c = 0; c < 3; ++c)
            share[c] = int((particles.color[i] >> (8 * c)) & 0xFFu);
        const int opposite = (edge + 2) % 3;
        EXPECT_EQ(share[opposite], 0) << "edge " << edge;
        EXPECT_NEAR(share[0] + share[1] + share[2], 255, 2) << "edge " << edge;
        if (edge == 0)
        {
            EXPECT_NEAR(share[1], p.x / 10.0f * 255.0f, 2.0f) << p.x;
        }
    }
    for (int edge = 0; edge < 3; ++edge)
        EXPECT_NEAR(double(onEdge[edge]) / points.size(), 1.0 / 3.0, 0.03) << "edge " << edge;
}

// A mesh renderer that switches meshes between frames: a late change message from the old mesh must not
// leave the system building from the new mesh while it still stands in the old mesh's users.
TEST_F(MeshFixture, ARendererSwitchingMeshesIsFollowed)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    ShapeModule& s = system->GetModules().shape;
    s.enabled = true;
    s.type = kShapeMeshRenderer;
    s.placementMode = 2;
    Mesh* second = ObjectProduce<Mesh>();
    std::vector<float> positions = kQuad;
    for (Mesh* m : {mesh, second})
    {
        ASSERT_TRUE(MeshSetVertices(*m, positions.data(), 6));
        ASSERT_TRUE(MeshSetTriangles(*m, kQuadIndices.data(), uint32_t(kQuadIndices.size()), 0, kMeshTopologyTriangles, kMeshIndices16));
    }
    MeshRenderer* renderer = ObjectProduce<MeshRenderer>();
    renderer->SetMeshID(mesh->GetInstanceID());
    renderer->UpdateMeshes();
    s.meshRenderer = PPtr<MeshRenderer>(renderer);
    ShapeMeshPrepare(s, system);
    ShapeMeshRelease(s);
    EXPECT_FLOAT_EQ(s.meshTotalArea, 8.0f);

    renderer->SetMeshID(second->GetInstanceID());
    renderer->UpdateMeshes();
    ASSERT_EQ(renderer->GetMesh(), second);
    ASSERT_TRUE(MeshSetVertices(*mesh, positions.data(), 6)); // the old mesh reports a change
    ShapeMeshPrepare(s, system);
    ShapeMeshRelease(s);
    EXPECT_FLOAT_EQ(s.meshTotalArea, 8.0f);
    for (float& v : positions)
        v *= 2.0f;
    ASSERT_TRUE(MeshSetVertices(*second, positions.data(), 6));
    EXPECT_FLOAT_EQ(s.meshTotalArea, 32.0f) << "the new mesh's change reaches the system";

    DestroyObjectAndFree(renderer);
    DestroyObjectAndFree(second);
    DestroyObjectAndFree(system);
}

// Degenerate triangles all have zero area; edge and triangle placement then always use the first (largest)
// triangle of the sorted cache.
TEST_F(MeshFixture, ZeroAreaMeshesPlaceOnTheFirstTriangle)
{
    // Two flat triangles along y = 0, one near x = 0, one near x = 10.
    Geometry({0, 0, 0, 1, 0, 0, 2, 0, 0, 10, 0, 0, 11, 0, 0, 12, 0, 0}, {0, 1, 2, 3, 4, 5});
    for (int32_t mode : {1, 2})
    {
        modules.shape.placementMode = mode;
        modules.shape.meshCacheSource = 0;
        const std::vector<Vector3f> points = Place(16);
        ASSERT_EQ(modules.shape.meshTriangles.size(), 2u);
        const bool firstIsNearZero = modules.shape.meshTriangles[0].vertexIndices[0] < 3;
        for (const Vector3f& p : points)
            EXPECT_EQ(p.x < 5.0f, firstIsNearZero) << "mode " << mode << " x " << p.x;
    }
}

// A sub-mesh added empty starts where the index buffer ends: it holds no triangle, and the mesh's other
// sub-meshes still emit; selected alone it places nothing, the mesh staying resolved.
TEST_F(MeshFixture, AnEmptySubMeshAtTheEndOfTheIndicesAddsNoTriangle)
{
    Geometry(kQuad, kQuadIndices);
    MeshSetSubMeshCount(*mesh, 2, false);
    ASSERT_EQ(mesh->GetSubMesh(1).firstByte, mesh->GetSharedData().indexBuffer.size());
    modules.shape.placementMode = 2;
    for (const Vector3f& p : Place(16, -99.0f))
        EXPECT_GT(p.x, -99.0f) << "placed on sub-mesh 0";
    EXPECT_EQ(modules.shape.meshTriangles.size(), 4u);
    EXPECT_EQ(modules.shape.subMeshColors.size(), 2u);

    modules.shape.useMeshMaterialIndex = true;
    modules.shape.meshMaterialIndex = 1;
    ParticleModuleOps::shapeMeshModified(modules.shape);
    EXPECT_TRUE(modules.shape.meshTriangles.empty());
    EXPECT_EQ(modules.shape.meshCacheSource, mesh->GetInstanceID());
    EXPECT_EQ(Place(4, -99.0f)[0].x, -99.0f);
}

// Changing the sub-mesh filter or the placement mode rebuilds nothing by itself: the filter takes effect at
// the next rebuild (a change message from the mesh), and the index is limited only when a mesh is resolved.
TEST_F(MeshFixture, FilterChangesWaitForTheNextRebuild)
{
    Geometry(kQuad, {0, 1, 2, 0, 2, 3});
    Geometry(kQuad, {1, 4, 5, 1, 5, 2}, kMeshTopologyTriangles, 1);
    modules.shape.useMeshMaterialIndex = true;
    modules.shape.meshMaterialIndex = 0;
    modules.shape.placementMode = 0;
    Place(4);
    modules.shape.meshMaterialIndex = 1;
    modules.shape.placementMode = 2;
    for (const Vector3f& p : Place(32))
        EXPECT_LE(p.x, 3.0f + 1e-4f) << "still sub-mesh 0";
    modules.shape.meshMaterialIndex = 7;
    ParticleModuleOps::shapeMeshModified(modules.shape);
    EXPECT_EQ(modules.shape.meshMaterialIndex, 7) << "a rebuild does not limit the index";
    EXPECT_TRUE(modules.shape.meshTriangles.empty()) << "index 7 selects no sub-mesh";
}

// A system woken after loading resolves its shape's mesh at once: it stands in the mesh's users, its sub-mesh
// index is limited and the procedural bounds see the mesh before the first update.
TEST_F(MeshFixture, AwakeResolvesTheMesh)
{
    Geometry(kQuad, {0, 1, 2, 0, 2, 3});
    Geometry(kQuad, {1, 4, 5, 1, 5, 2}, kMeshTopologyTriangles, 1);
    struct Case
    {
        int32_t type;
        bool resolves;
    } cases[] = {{kShapeMesh, true}, {kShapeCone, true}, {kShapeMeshRenderer, false}};
    for (const Case& c : cases)
    {
        LogCapture quiet; // the renderer the reset asks for is not linked here
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Meshy", components);
        ParticleSystem* system = go->QueryComponent<ParticleSystem>();
        ShapeModule& s = system->GetModules().shape;
        s.type = c.type;
        s.mesh = PPtr<Mesh>(mesh);
        s.useMeshMaterialIndex = true;
        s.meshMaterialIndex = 5;
        system->GetSettings().playOnAwake = false;
        system->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(s.meshLink.node.IsLinked(), c.resolves) << c.type;
        EXPECT_EQ(s.meshMaterialIndex, c.resolves ? 1 : 5) << c.type;
        EXPECT_EQ(s.meshBounds.GetMax(), c.resolves ? Vector3f(4, 2, 0) : Vector3f(0, 0, 0)) << c.type;
        EXPECT_FLOAT_EQ(s.meshTotalArea, c.resolves ? 2.0f : 0.0f) << c.type;
        DestroyGameObjectHierarchy(*go);
    }
}

// A mesh whose vertices are dropped after the cache was built (one not kept readable, once on the device),
// or cut below what the cache indexes by an edit that sent no change message, emits nothing from then on.
TEST_F(MeshFixture, AMeshThatDropsItsVerticesStopsEmitting)
{
    struct Case
    {
        const char* what;
        void (*drop)(Mesh&);
    } cases[] = {
        {"freed", [](Mesh& m) { m.GetSharedData().vertexData.FreeBlock(); }},
        {"cut short", [](Mesh& m) { m.ResizeVerticesDefault(3, m.GetChannelMask()); }},
    };
    for (const Case& c : cases)
    {
        MeshClear(*mesh, false);
        Geometry(kQuad, kQuadIndices);
        modules.shape.meshCacheSource = 0;
        EXPECT_NE(Place(4, -99.0f)[0].x, -99.0f) << c.what;
        c.drop(*mesh);
        for (const Vector3f& p : Place(4, -99.0f))
            EXPECT_EQ(p.x, -99.0f) << c.what;
        EXPECT_TRUE(modules.shape.meshTriangles.empty()) << c.what;
    }
}

// Sixty right triangles side by side along x, of widths 0.5, 1, .. 30 (area half the width): more than the lookup
// holds, so the area search starts from an entry and walks forwards or back from it.
TEST_F(MeshFixture, TheAreaLookupStartsTheSearchNearItsTarget)
{
    std::vector<float> positions;
    std::vector<uint16_t> indices;
    std::vector<float> left;
    float x = 0.0f;
    for (int i = 0; i < 60; ++i)
    {
        const float w = float(1 + (i * 37) % 60) * 0.5f;
        positions.insert(positions.end(), {x, 0, 0, x + w, 0, 0, x, 1, 0});
        const uint16_t v = uint16_t(3 * i);
        indices.insert(indices.end(), {v, uint16_t(v + 1), uint16_t(v + 2)});
        left.push_back(x);
        x += w;
    }
    left.push_back(x);
    Geometry(positions, indices);
    const ShapeModule& s = modules.shape;

    modules.shape.placementMode = 0;
    Place(4);
    EXPECT_TRUE(s.areaLookup.empty()) << "vertex placement builds no lookup";

    modules.shape.placementMode = 2;
    modules.shape.meshCacheSource = 0;
    ParticleRandom4 replay = s.random;
    const size_t n = 4000;
    const std::vector<Vector3f> points = Place(n);
    ASSERT_EQ(s.meshTriangles.size(), 60u);
    ASSERT_EQ(s.areaLookup.size(), 50u);
    const float step = s.meshTotalArea / 50.0f;
    for (size_t k = 0; k < s.areaLookup.size(); ++k)
    {
        const ShapeAreaLookupEntry& e = s.areaLookup[k];
        ASSERT_LT(e.triangle, 60u);
        float before = 0.0f;
        for (uint32_t j = 0; j < e.triangle; ++j)
            before += s.meshTriangles[j].area;
        EXPECT_FLOAT_EQ(e.areaBefore, before) << "entry " << k;
        EXPECT_LE(e.areaBefore, float(k) * step) << "entry " << k;
        EXPECT_GT(e.areaBefore + s.meshTriangles[e.triangle].area, float(k) * step) << "entry " << k << " stops at the first triangle past it";
    }

    // Areas are quarters of whole numbers, so every sum is exact: wherever the search starts and whichever way
    // it walks, it must pick the triangle a walk from the first one picks.
    for (size_t g = 0; g < n; g += 4)
    {
        uint32_t bits[3][4];
        for (auto& d : bits)
            ParticleRandom4Next(replay, d);
        for (size_t k = 0; k < 4; ++k)
        {
            const float target = ParticleRandomBitsToFloat(bits[0][k]) * s.meshTotalArea;
            size_t j = 0;
            for (float sum = s.meshTriangles[0].area; sum < target; sum += s.meshTriangles[++j].area) {}
            const size_t i = s.meshTriangles[j].vertexIndices[0] / 3;
            const Vector3f& p = points[g + k];
            EXPECT_TRUE(p.x >= left[i] - 1e-4f && p.x <= left[i + 1] + 1e-4f) << "particle " << g + k << " x " << p.x << " expected triangle " << i;
        }
    }
}
