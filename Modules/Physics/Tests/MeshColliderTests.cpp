/*
 * Builds small meshes by hand, hangs them on colliders and checks which kit shape results, what is
 * logged and who holds the cooked data. Many tests go through MakeMesh and Collide to a shape,
 * then change one thing, such as scale, convexity, vertices or body state, and look again. Whether
 * a collider shares the mesh's cached hull or has its own is told by UsesSharedMesh and by
 * comparing pointers. Other tests call extraction and cooking directly. Tests that use the module
 * interface register it on a local GlobalCallbacks, initialize it first and invoke cleanup last.
 */
#include <cmath>
#include <limits>
#include <thread>

#include "Modules/Physics/PhysicsModule.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Physics/PhysicsGlue.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Testing/TestFixtures.h"

namespace
{
// A closed box of eight corners and twelve outward triangles.
const float kCorners[] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
// Two triangles a face, in the order -Z, +Z, -Y, +Y, -X, +X. The top face therefore holds
// triangles 6 and 7, which the ray test expects by number, so reordering this table breaks it.
const uint16_t kBoxTriangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};

// Owns the meshes its helpers make. A test that destroys one of them itself must take it off the
// list first.
class MeshColliderTest : public PhysicsTest
{
protected:
    // The base teardown runs first and the meshes go last. Each pointer still in the list is freed
    // here, so one freed earlier would be freed twice.
    void TearDown() override
    {
        PhysicsTest::TearDown();
        for (Mesh* mesh : meshes)
            DestroyObjectAndFree(mesh);
    }

    // Makes a one-submesh mesh with 16-bit indices and puts it on the list. An index count of 0
    // skips the index upload, which gives a submesh without indices. The name matters because the
    // expected log messages quote it. The checks are EXPECT, since ASSERT cannot be used in a
    // function that returns a value.
    Mesh* MakeMesh(const char* name, const float* positions, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
        int32_t topology = kMeshTopologyTriangles)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        mesh->SetName(name);
        EXPECT_TRUE(MeshSetVertices(*mesh, positions, vertexCount));
        if (indexCount)
        {
            EXPECT_TRUE(MeshSetTriangles(*mesh, indices, indexCount, 0, topology, kMeshIndices16));
        }
        meshes.push_back(mesh);
        return mesh;
    }
    Mesh* BoxMesh() { return MakeMesh("Crate", kCorners, 8, kBoxTriangles, 36); }

    // Convexity is set before the mesh, so the shape made for the mesh is of the wanted kind from
    // the start. In the other order a collider on a dynamic body would first be given a concave
    // mesh, which it refuses.
    MeshCollider* Collide(GameObject* go, Mesh* mesh, bool convex)
    {
        MeshCollider* collider = Add<MeshCollider>(go);
        collider->SetConvex(convex);
        collider->SetMesh(PPtr<Mesh>(mesh));
        return collider;
    }

    std::vector<Mesh*> meshes;
};

// Counts messages by their beginning, so a test need not spell out the whole text. Searching
// backwards from position 0 can match only at position 0, which makes rfind a prefix test.
size_t CountStartingWith(const LogCapture& log, const char* prefix)
{
    size_t n = 0;
    for (const auto& m : log.Messages())
        n += m.message.rfind(prefix, 0) == 0;
    return n;
}
} // namespace

TEST_F(MeshColliderTest, ConvexBodyComesToRestOnATriangleFloor)
{
    // A floor of two triangles, 20 units a side.
    const float floorCorners[] = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
    // Both triangles are wound so that their normals point up, towards the falling crate: the
    // edges (20, 0, 20) and (20, 0, 0) of the first have a cross product along +Y.
    const uint16_t floorTriangles[] = {0, 2, 1, 0, 3, 2};
    GameObject* floor = Make("floor");
    MeshCollider* ground = Collide(floor, MakeMesh("Floor", floorCorners, 4, floorTriangles, 6), false);
    ASSERT_TRUE(ground->GetShape());
    EXPECT_EQ(ground->GetShape()->getGeometryType(), PxGeometryType::eTRIANGLEMESH);

    GameObject* crate = Make("crate");
    // The box reaches 1 below its centre, so it starts 2 above the floor and should come to rest
    // with its centre at height 1.
    TransformSetWorldPosition(T(crate), Vector3f(0, 3, 0));
    Rigidbody* body = Add<Rigidbody>(crate);
    MeshCollider* hull = Collide(crate, BoxMesh(), true);
    ASSERT_TRUE(hull->GetShape());
    EXPECT_EQ(hull->GetShape()->getGeometryType(), PxGeometryType::eCONVEXMESH);
    // The crate is unscaled, so the hull cached on the mesh serves as it is and nothing is cooked
    // for this collider alone.
    EXPECT_TRUE(hull->UsesSharedMesh());
    Step(150);
    EXPECT_NEAR(TransformGetWorldPosition(T(crate)).y, 1.0f, 0.05f);
    EXPECT_LT(std::fabs(body->GetVelocity().y), 0.1f);
}

// A triangle mesh is accepted on a kinematic body and not on a dynamic one. The test switches the
// body there and back and expects the shape to go and return without the collider being touched.
TEST_F(MeshColliderTest, NonConvexShapesFollowTheirBodysKinematicState)
{
    GameObject* go = Make("mover");
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetIsKinematic(true);
    MeshCollider* collider = Collide(go, BoxMesh(), false);
    ASSERT_TRUE(collider->GetShape());
    EXPECT_EQ(collider->GetShape()->getGeometryType(), PxGeometryType::eTRIANGLEMESH);

    body->SetIsKinematic(false);
    EXPECT_FALSE(collider->GetShape());
    // The refusal is only noted at this point; the message comes with the next step. That is why
    // the log capture below is opened around Step and not around SetIsKinematic.
    EXPECT_TRUE(collider->IsWarningLinked());
    {
        LogCapture log;
        Step();
        // Exactly one message: the refused shape is reported once, not again for each place that
        // notices it.
        ASSERT_EQ(CountStartingWith(log, "Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported"), 1u);
        for (const auto& m : log.Messages())
            if (m.message.rfind("Non-convex", 0) == 0)
            {
                EXPECT_NE(m.message.find(" Scene hierarchy path \"mover\", Mesh asset path \"\" Mesh name \"Crate\""), std::string::npos) << m.message;
                EXPECT_EQ(m.type, kLogTypeError);
            }
    }
    body->SetIsKinematic(true);
    ASSERT_TRUE(collider->GetShape());
    EXPECT_EQ(collider->GetShape()->getGeometryType(), PxGeometryType::eTRIANGLEMESH);
}

// Tries the forbidden pair from both sides: a concave collider asked to be a trigger, then a
// convex trigger asked to be concave. In both cases the later request is dropped and the earlier
// state stays.
TEST_F(MeshColliderTest, ConcaveCollidersRefuseToBecomeTriggers)
{
    GameObject* go = Make("zone");
    MeshCollider* concave = Collide(go, BoxMesh(), false);
    LogCapture log;
    concave->SetTrigger(true);
    EXPECT_FALSE(concave->IsTrigger());
    EXPECT_TRUE(log.Has("Triggers on concave MeshColliders are not supported"));

    GameObject* other = Make("convex zone");
    MeshCollider* convex = Collide(other, BoxMesh(), true);
    convex->SetTrigger(true);
    ASSERT_TRUE(convex->IsTrigger());
    // Both refusals use the same text, so the log is emptied to make sure the next match comes
    // from SetConvex.
    log.Clear();
    convex->SetConvex(false);
    EXPECT_TRUE(convex->GetConvex());
    EXPECT_TRUE(log.Has("Triggers on concave MeshColliders are not supported"));
    ASSERT_TRUE(convex->GetShape());
    // The shape has to be a trigger still, not just the collider's own flag.
    EXPECT_TRUE(convex->GetShape()->getFlags() & PxShapeFlag::eTRIGGER_SHAPE);
}

TEST_F(MeshColliderTest, ExtractionRefusesWhatCannotBecomeTriangles)
{
    const float line[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const uint16_t lineIndices[] = {0, 1, 2, 3};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bad value is the Y of vertex 1, and the expected message names that index and prints all
    // three coordinates.
    const float broken[] = {0, 0, 0, 1, nan, 0, 0, 1, 0};
    const uint16_t triangle[] = {0, 1, 2};
    // Uploaded and not readable: the device keeps the geometry, the CPU side lets it go.
    Mesh* sealed = MakeMesh("Sealed", line, 3, triangle, 3);
    sealed->SetIsReadable(false);
    sealed->PrepareForDevice();
    // The vertex count is still 3 and the three corners form a proper triangle, so the refusal
    // expected below comes from the mesh being non-accessible, not from it being empty.
    ASSERT_EQ(sealed->GetVertexCount(), 3u);
    struct Case
    {
        Mesh* mesh;
        const char* message; // null: no report
    } cases[] = {
        {MakeMesh("Lines", line, 4, lineIndices, 4, kMeshTopologyLines),
            "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Lines\". Please use either \"TriangleStrip\" or \"Triangles\". , "
            "Mesh asset path \"\" Mesh name \"Lines\""},
        {MakeMesh("Quads", line, 4, lineIndices, 4, kMeshTopologyQuadList),
            "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Quads\". Please use either \"TriangleStrip\" or \"Triangles\". "
            "Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings. , Mesh asset path \"\" Mesh name \"Quads\""},
        {MakeMesh("Broken", broken, 3, triangle, 3),
            "Failed extracting collision mesh because vertex at index 1 contains a non-finite value (1.000000, nan, 0.000000). , Mesh asset path \"\" Mesh "
            "name \"Broken\""},
        {MakeMesh("Loose", line, 4, nullptr, 0), "Failed getting triangles. Submesh 0 has no indices. , Mesh asset path \"\" Mesh name \"Loose\""},
        {sealed, "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible. , Mesh asset path \"\" Mesh name \"Sealed\""},
        {ObjectProduce<Mesh>(), nullptr},
    };
    // The empty mesh did not come from MakeMesh, so it is added to the owned list by hand. The
    // index 5 is its row in the table; a row put in before it must move this number too.
    meshes.push_back(cases[5].mesh);
    // Each case gets its own log and output arrays, so neither messages nor data carry over. A
    // reported case must log exactly one message, and the empty mesh is refused in silence.
    for (const Case& c : cases)
    {
        LogCapture log;
        dynamic_array<Vector3f> vertices(kMemTempAlloc);
        dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
        EXPECT_FALSE(ExtractCollisionMesh(*c.mesh, vertices, indices, remap)) << c.mesh->GetName();
        if (c.message)
        {
            ASSERT_EQ(log.Count(), 1u) << c.mesh->GetName();
            EXPECT_EQ(log.Messages()[0].message, c.message);
        }
        else
            EXPECT_EQ(log.Count(), 0u);
    }
}

TEST_F(MeshColliderTest, StripsWeldAndTurnIntoTriangles)
{
    // A quad as a strip, with its four corners given twice (split for rendering).
    const float split[] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    // Eight strip indices give six candidate triangles. The first two are real; the other four,
    // (2,3,3), (3,3,4), (3,4,4) and (4,4,5), each repeat an index.
    const uint16_t strip[] = {0, 1, 2, 3, 3, 4, 4, 5};
    Mesh* mesh = MakeMesh("Strip", split, 6, strip, 8, kMeshTopologyTriangleStrip);
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc), remap(kMemTempAlloc);
    ASSERT_TRUE(ExtractCollisionMesh(*mesh, vertices, indices, remap));
    // Vertices 4 and 5 lie where 0 and 1 do, so welding brings the six down to four.
    EXPECT_EQ(vertices.size(), 4u);
    // Degenerate triangles of the strip are gone; the rest still winds as the first.
    ASSERT_EQ(indices.size(), 6u);
    // The second strip triangle is (1,2,3), and every other triangle of a strip is wound the
    // opposite way. Swapping its first two indices to (2,1,3) makes it face the same side as
    // (0,1,2).
    const uint16_t expected[] = {0, 1, 2, 2, 1, 3};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], expected[i]) << i;
}

// Checks which scales the shape can take on top of the shared hull. A uniform scale works at any
// angle and a stretch works along unturned axes; a stretch seen through a turned child, or a
// mirror, needs a hull cooked for that collider.
TEST_F(MeshColliderTest, OnlyScalesTheKitCannotCarryCookACopy)
{
    Mesh* mesh = BoxMesh();
    // The scale sits on a parent; a turned child then sees it skewed.
    struct Case
    {
        Vector3f scale;
        bool rotated;
        bool shared;
    } cases[] = {
        {Vector3f(2, 2, 2), true, true},
        {Vector3f(1, 2, 1), false, true},
        {Vector3f(1, 2, 1), true, false},
        {Vector3f(-1, 1, 1), false, false},
    };
    for (const Case& c : cases)
    {
        GameObject* parent = Make("scaled");
        TransformSetLocalScale(T(parent), c.scale);
        GameObject* go = Make("child", &T(parent));
        // About 0.6 radians around Z. This mixes X, scaled by 1, with Y, scaled by 2, so the
        // child's matrix is no longer a plain scale along its own axes. With the uniform scale the
        // same turn does no harm.
        if (c.rotated)
            TransformSetLocalRotation(T(go), Quaternionf(0, 0, std::sin(0.3f), std::cos(0.3f)));
        MeshCollider* collider = Collide(go, mesh, true);
        ASSERT_TRUE(collider->GetShape());
        EXPECT_EQ(collider->UsesSharedMesh(), c.shared) << c.scale.x << " " << c.scale.y << " " << c.rotated;
        PxConvexMeshGeometry geometry;
        ASSERT_TRUE(collider->GetShape()->getConvexMeshGeometry(geometry));
        // Shared meshes carry the scale in the geometry, baked ones in their vertices.
        EXPECT_EQ(geometry.scale.scale.y == 1.0f, !c.shared || c.scale.y == 1.0f);
        // Sharing means the very same kit object, so the pointers are compared and not the
        // contents.
        EXPECT_EQ(geometry.convexMesh == mesh->GetCollisionData().convexMesh, c.shared);
    }
    // Once the mesh changed after cooking, new colliders cook their own; the cache stays.
    void* cached = mesh->GetCollisionData().convexMesh;
    // Only corner 0 moves, from X -1 to -2. The vertex count and triangles stay, so the change can
    // be noticed only by the vertices having been set again.
    const float moved[] = {-2, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
    ASSERT_TRUE(MeshSetVertices(*mesh, moved, 8));
    MeshCollider* late = Collide(Make("late"), mesh, true);
    ASSERT_TRUE(late->GetShape());
    EXPECT_FALSE(late->UsesSharedMesh());
    // The cached pointer must survive, because the colliders made in the loop may still use that
    // hull in their shapes.
    EXPECT_EQ(mesh->GetCollisionData().convexMesh, cached);
}

TEST_F(MeshColliderTest, ADestroyedMeshTakesItsShapesAndCacheAlong)
{
    Mesh* mesh = BoxMesh();
    MeshCollider* collider = Collide(Make("crate"), mesh, true);
    ASSERT_TRUE(collider->GetShape());
    ASSERT_TRUE(mesh->GetCollisionData().convexMesh);
    // BoxMesh put this mesh at the end of the list. It is taken off before being destroyed, or
    // TearDown would free it again.
    meshes.pop_back();
    DestroyObjectAndFree(mesh);
    EXPECT_FALSE(collider->GetShape());
    // With the mesh gone the collider retries at its next shape request and finds nothing.
    collider->SetMesh(PPtr<Mesh>());
    EXPECT_FALSE(collider->GetShape());
}

// A loaded mesh whose usage flags ask for collision meshes has them built before a collider asks, and they
// go with the mesh.
TEST_F(MeshColliderTest, UsageFlagsBakeTheCollisionMeshesWhenTheMeshLoads)
{
    // The same start is used by each test here that needs the interface: register on a callbacks
    // object of its own, invoke initialize, then check that the interface is there. Cleanup is
    // invoked when the test is done with it.
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    const struct
    {
        int32_t flags;
        bool convex, triangles;
    } cases[] = {{0, false, false}, {kMeshUsageConvexCollision, true, false}, {kMeshUsageTriangleCollision, false, true},
        {kMeshUsageConvexCollision | kMeshUsageTriangleCollision, true, true}};
    for (const auto& c : cases)
    {
        Mesh* mesh = BoxMesh();
        mesh->SetMeshUsageFlags(c.flags);
        // No collider is made in this test, so whatever kit mesh is found afterwards was made by
        // the awake. The four rows cover each flag alone, both and neither, which also shows that
        // one kind does not bring the other along.
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(mesh->GetCollisionData().convexMesh != nullptr, c.convex) << c.flags;
        EXPECT_EQ(mesh->GetCollisionData().triangleMesh != nullptr, c.triangles) << c.flags;
    }
    callbacks.cleanup.Invoke();
}

// Other subsystems see a box by its world centre and scaled size, and a mesh by its transform and the
// diagonal of its rotation-and-scale matrix (not its scale), both with the world rotation.
TEST_F(MeshColliderTest, ShapeDescriptionsGiveWorldPlacesAndSizes)
{
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    IPhysics* physics = GetPhysicsInterface();
    ASSERT_NE(physics, nullptr);
    // Sine and cosine of 45 degrees, the half angle of a quarter turn about Y. That turn sends (x,
    // y, z) to (z, y, -x).
    const float half = std::sqrt(0.5f);
    const Quaternionf quarterTurn(0.0f, half, 0.0f, half);
    // The last argument names the quantity, since a failure in this shared helper would otherwise
    // not tell which call it came from.
    auto expectNear = [](const float* got, const Vector3f& want, const char* what) {
        EXPECT_NEAR(got[0], want.x, 1e-5f) << what;
        EXPECT_NEAR(got[1], want.y, 1e-5f) << what;
        EXPECT_NEAR(got[2], want.z, 1e-5f) << what;
    };

    GameObject* crate = Make("crate");
    TransformSetLocalTRS(T(crate), Vector3f(1, 2, 3), quarterTurn, Vector3f(2, 1, 1));
    BoxCollider* box = Box(crate, Vector3f(1, 1, 1));
    box->SetCenter(Vector3f(1, 0, 0));
    PhysicsShapeDescription shape = {};
    ASSERT_TRUE(physics->GetColliderShapeDescription(box, shape));
    EXPECT_EQ(shape.kind, 1);
    EXPECT_EQ(shape.collider, box);
    // The local centre (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 0, -2) and added to the
    // position (1, 2, 3), which gives (1, 2, 1). Leaving out the scale would give a Z of 2.
    expectNear(shape.position, Vector3f(1, 2, 1), "box centre");
    expectNear(shape.size, Vector3f(2, 1, 1), "box size");
    // The rotation is laid out as x, y, z, w, so index 1 is the sine part and index 3 the cosine
    // part.
    EXPECT_NEAR(shape.rotation[1], half, 1e-5f);
    EXPECT_NEAR(shape.rotation[3], half, 1e-5f);
    EXPECT_EQ(shape.mesh, nullptr);

    GameObject* rock = Make("rock");
    TransformSetLocalTRS(T(rock), Vector3f(-1, 0, 5), quarterTurn, Vector3f(2, 3, 4));
    Mesh* mesh = BoxMesh();
    MeshCollider* collider = Collide(rock, mesh, false);
    shape = {};
    ASSERT_TRUE(physics->GetColliderShapeDescription(collider, shape));
    EXPECT_EQ(shape.kind, 0);
    EXPECT_EQ(shape.mesh, mesh);
    expectNear(shape.position, Vector3f(-1, 0, 5), "mesh position");
    // A quarter turn about Y has the diagonal (0, 1, 0). Times the scale (2, 3, 4) that leaves (0,
    // 3, 0), so the X and Z scales cannot be read back from this size.
    expectNear(shape.size, Vector3f(0, 3, 0), "mesh size");
    EXPECT_NEAR(shape.rotation[1], half, 1e-5f);

    collider->SetMesh(PPtr<Mesh>());
    // Three ways to get no description: a collider without its mesh, a component that is no
    // collider, and null. Each must return false.
    EXPECT_FALSE(physics->GetColliderShapeDescription(collider, shape)) << "a mesh collider without a mesh";
    EXPECT_FALSE(physics->GetColliderShapeDescription(Add<Rigidbody>(rock), shape)) << "not a collider";
    EXPECT_FALSE(physics->GetColliderShapeDescription(nullptr, shape));
    callbacks.cleanup.Invoke();
}

TEST_F(MeshColliderTest, SkinWidthIsClampedAndInflationCooksItsOwnHull)
{
    MeshCollider* collider = Collide(Make("soft"), BoxMesh(), true);
    collider->SetSkinWidth(0.0f);
    // Zero is raised to a tiny positive width, so the stored value is never zero.
    EXPECT_EQ(collider->GetSkinWidth(), 1e-20f);
    collider->SetSkinWidth(std::numeric_limits<float>::infinity());
    // Infinity is brought down to a finite value just under the largest float.
    EXPECT_EQ(collider->GetSkinWidth(), 3.4028233e38f);
    collider->SetInflateMesh(true);
    collider->SetSkinWidth(0.25f);
    ASSERT_TRUE(collider->GetShape());
    // Inflation changes the hull itself, so the mesh's cached hull no longer fits and the collider
    // cooks one with its own skin width.
    EXPECT_FALSE(collider->UsesSharedMesh());
    // The stored form is clamped at the consistency check.
    collider->SetInflateMesh(false);
    collider->SetSkinWidth(0.5f);
    collider->CheckConsistency();
    // 0.5 lies within the limits and passes the check unchanged. The case where the check does
    // alter the value is in the version 2 record test.
    EXPECT_EQ(collider->GetSkinWidth(), 0.5f);
}

// Collision meshes stored baked are made from their bytes as the mesh is read and taken over by the mesh's
// cache at its awake, whatever its usage flags say; bytes the kit cannot read leave the mesh to be cooked
// from its geometry when a collider asks.
TEST_F(MeshColliderTest, BakedCollisionMeshesAreTakenOverByTheCacheAtAwake)
{
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    dynamic_array<uint8_t> hull(kMemTempAlloc);
    // The box serves only as the source of valid hull bytes; they are then handed to another mesh.
    ASSERT_TRUE(CookToBytes(*BoxMesh(), true, false, false, hull));

    // No vertices of its own: only the baked bytes can give it a hull.
    Mesh* empty = MakeMesh("Baked", nullptr, 0, nullptr, 0);
    empty->KeepBakedCollisionMesh(true, hull);
    void* const made = empty->GetCollisionData().convexMesh;
    ASSERT_NE(made, nullptr);
    // The kit mesh already exists but does not belong to the cache until the awake below.
    EXPECT_FALSE(empty->GetCollisionData().cached);
    empty->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The same pointer shows that the awake adopted the existing hull and did not make another.
    EXPECT_EQ(empty->GetCollisionData().convexMesh, made);
    EXPECT_TRUE(empty->GetCollisionData().cached) << "the cache frees it with the mesh and at shutdown";
    // Eight vertices are the box's corners. The mesh itself has none, so they can only have come
    // from the bytes.
    EXPECT_EQ(static_cast<PxConvexMesh*>(CachedConvexMesh(*empty))->getNbVertices(), 8u);
    EXPECT_EQ(empty->GetCollisionData().triangleMesh, nullptr) << "nothing baked or asked for";

    Mesh* box = BoxMesh();
    const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    dynamic_array<uint8_t> refused(kMemTempAlloc);
    refused.assign(garbage, garbage + sizeof(garbage));
    box->KeepBakedCollisionMesh(false, refused);
    box->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The refused bytes leave nothing behind, and the box has no usage flags set that would have
    // it cooked at the awake. The next call is the first to cook it.
    EXPECT_EQ(box->GetCollisionData().triangleMesh, nullptr);
    EXPECT_NE(CachedTriangleMesh(*box), nullptr) << "cooked from the box's own triangles";
    callbacks.cleanup.Invoke();
}

// The collision meshes a mesh's usage flags ask for are cooked in its post-load step, which the loading
// thread runs, and taken over by the cache at its awake on the main thread.
TEST_F(MeshColliderTest, UsageFlagMeshesAreCookedInThePostLoadStepOffTheMainThread)
{
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    Mesh* box = BoxMesh();
    box->SetMeshUsageFlags(kMeshUsageConvexCollision | kMeshUsageTriangleCollision);
    // Runs the post-load step on a second thread as loading does. The join comes before any look
    // at the results, so the two threads never touch the collision data at the same time.
    std::thread loading([box] { box->AwakeFromLoadThreaded(); });
    loading.join();
    MeshCollisionData& data = box->GetCollisionData();
    void* const triangles = data.triangleMesh;
    void* const hull = data.convexMesh;
    ASSERT_NE(triangles, nullptr);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(static_cast<PxConvexMesh*>(hull)->getNbVertices(), 8u);
    // Cooked but not yet taken over: the flag must stay false until the awake on this thread.
    EXPECT_FALSE(data.cached);
    box->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_TRUE(data.cached);
    // The pointers were saved before the awake, so equality here rules out a second cooking both
    // at the awake and at the request.
    EXPECT_EQ(CachedTriangleMesh(*box), triangles) << "not cooked again";
    EXPECT_EQ(CachedConvexMesh(*box), hull);
    callbacks.cleanup.Invoke();
}

// The cache let go of a mesh's collision meshes while the mesh lives (as at shutdown): the mesh's later
// bounds changes and its end reach no part of the cache.
TEST_F(MeshColliderTest, AMeshOutlivesTheCacheOfItsCollisionMeshes)
{
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    // Made directly and not with MakeMesh, because the test destroys the mesh itself before
    // cleanup and it must not be on the owned list.
    Mesh* box = ObjectProduce<Mesh>();
    ASSERT_TRUE(MeshSetVertices(*box, kCorners, 8));
    ASSERT_TRUE(MeshSetTriangles(*box, kBoxTriangles, 36, 0, kMeshTopologyTriangles, kMeshIndices16));
    // Asking for the cached mesh cooks it and enters it in the cache, which the test needs before
    // it can release it.
    ASSERT_NE(CachedTriangleMesh(*box), nullptr);
    ASSERT_TRUE(box->GetCollisionData().cached);
    ReleaseCookedMeshCache(*box);
    EXPECT_EQ(box->GetCollisionData().triangleMesh, nullptr);
    // A bounds change and the destruction are the moments at which a mesh could still turn to its
    // cache entry. There is nothing left to compare, so the test passes by getting through both
    // calls.
    box->RecalculateBounds();
    DestroyObjectAndFree(box);
    callbacks.cleanup.Invoke();
}

TEST_F(MeshColliderTest, CookingKeepsTheParametersAndFlipsMirroredTriangles)
{
    Mesh* mesh = BoxMesh();
    PxCooking* cooking = GetKitCooking();
    ASSERT_TRUE(cooking);
    // The cooking object and its parameters are shared. The hull below is cooked with a skin width
    // of 0.5, and that value must not remain for whoever cooks next.
    const float skinBefore = cooking->getParams().skinWidth;
    void* hull = CookToKitMesh(*mesh, true, true, Matrix4x4f::identity, 0, 0.5f);
    ASSERT_TRUE(hull);
    EXPECT_EQ(static_cast<PxConvexMesh*>(hull)->getNbVertices(), 8u);
    // A kit mesh made this way is not in any cache, so the caller has to release it.
    static_cast<PxConvexMesh*>(hull)->release();
    EXPECT_EQ(cooking->getParams().skinWidth, skinBefore);

    dynamic_array<uint8_t> plain(kMemTempAlloc), flipped(kMemTempAlloc);
    ASSERT_TRUE(CookToBytes(*mesh, false, false, false, plain));
    MemoryStream stream(kMemTempAlloc);
    Matrix4x4f mirror = Matrix4x4f::identity;
    // Turns the X axis around. A mirrored triangle faces the other way unless its winding is
    // reversed as well, and that reversal is what the comparison below looks for.
    mirror.m_Data[0] = -1.0f;
    ASSERT_TRUE(CookMesh(*mesh, false, false, mirror, 4 | 2, stream));
    flipped.assign(stream.GetData(), stream.GetData() + stream.GetSize());
    // Mirroring changes values but not counts, so both records have the same length and the index
    // block starts at the same place.
    ASSERT_EQ(plain.size(), flipped.size());
    // Header of 24 bytes, 8 vertices, then 12 triangles of three 32-bit indices.
    uint32_t a[3], b[3];
    // The offset is 24 + 8 * 12 = 120 bytes, and 12 bytes from there are the first triangle. They
    // are copied out because a byte array need not be aligned for 32-bit reads.
    memcpy(a, plain.data() + 24 + 8 * 12, 12);
    memcpy(b, flipped.data() + 24 + 8 * 12, 12);
    EXPECT_EQ(a[0], b[0]);
    // The first index stays and the other two change places: (p, q, r) becomes (p, r, q), which
    // reverses the winding.
    EXPECT_EQ(a[1], b[2]);
    EXPECT_EQ(a[2], b[1]);
    EXPECT_TRUE(KitReadCookedMesh(flipped.data(), flipped.size(), false));
}

// A single triangle has no volume: its hull is refused with the named error, the byte form is emptied of
// what it held, and the same mesh still cooks as triangles without a word.
TEST_F(MeshColliderTest, AHullThatCannotBeCookedIsReportedAndLeavesNoBytes)
{
    const float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t triangle[] = {0, 1, 2};
    Mesh* sheet = MakeMesh("Sheet", corners, 3, triangle, 3);
    LogCapture log;
    EXPECT_EQ(CookToKitMesh(*sheet, true, false, Matrix4x4f::identity, 0, 0.01f), nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message,
        "Failed to create Convex Mesh from source mesh \"Sheet\". Source mesh is likely have too many smooth surface regions. Please reduce the "
        "surface smoothness of the source mesh. Alternatively turn on Inflate Mesh and increase the Skin Width sufficiently for this mesh.");
    EXPECT_EQ(log.Messages()[0].instanceID, sheet->GetInstanceID());
    EXPECT_EQ(log.Messages()[0].type, kLogTypeError);

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Old contents, put there so that a failed cooking that left the array alone would be noticed.
    for (uint8_t b : {7, 8, 9})
        bytes.push_back(b);
    EXPECT_FALSE(CookToBytes(*sheet, true, false, true, bytes));
    EXPECT_TRUE(bytes.empty());
    // Empty is not enough: the storage has to be given back too.
    EXPECT_EQ(bytes.capacity(), 0u);

    // From here on no message is allowed, so those of the refused hull are dropped first.
    log.Clear();
    void* surface = CookToKitMesh(*sheet, false, false, Matrix4x4f::identity, 0, 0.01f);
    ASSERT_NE(surface, nullptr);
    static_cast<PxTriangleMesh*>(surface)->release();
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(MeshColliderTest, HandSpelledVersion2RecordReadsByName)
{
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "MeshColliderVersion2.hex"), stored));
    // Makes sure the fixture really is an old record. With the current version the conversion
    // below would not be put to the test.
    EXPECT_EQ(stored.tree.Root().Version(), 2);
    MeshCollider* collider = ObjectProduce<MeshCollider>();
    ASSERT_TRUE(ConvertRecord(*collider, "MeshCollider", stored));
    EXPECT_TRUE(collider->GetConvex());
    EXPECT_TRUE(collider->GetInflateMesh());
    EXPECT_TRUE(collider->GetEnabled());
    EXPECT_FALSE(collider->IsTrigger());
    // A stored skin width of 0 is clamped at the consistency check.
    collider->CheckConsistency();
    EXPECT_EQ(collider->GetSkinWidth(), 1e-20f);
    // This collider was produced without a game object, so nothing else will free it.
    DestroyObjectAndFree(collider);
}

TEST_F(MeshColliderTest, CookedBytesAreCheckedBeforeTheyBecomeKitMeshes)
{
    PxPhysics* kit = GetKitPhysics();
    ASSERT_TRUE(kit);
    // As the module interface makes kit meshes from a mesh's baked bytes.
    auto create = [kit](const uint8_t* bytes, size_t size, bool convex) -> void* {
        MemoryStream stream(bytes, static_cast<uint32_t>(size), kMemTempAlloc);
        return convex ? static_cast<void*>(kit->createConvexMesh(stream)) : static_cast<void*>(kit->createTriangleMesh(stream));
    };
    const std::vector<uint8_t> tetrahedron = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "CookedTetrahedron.hex"));
    const std::vector<uint8_t> badIndex = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "CookedTriangleBadIndex.hex"));
    // A header of 24 bytes and four vertices of 12 make 72 bytes. The damaged copies below rely on
    // this layout.
    ASSERT_EQ(tetrahedron.size(), 24u + 4u * 12u);
    void* hull = create(tetrahedron.data(), tetrahedron.size(), true);
    ASSERT_TRUE(hull);
    EXPECT_EQ(static_cast<PxConvexMesh*>(hull)->getNbVertices(), 4u);
    static_cast<PxConvexMesh*>(hull)->release();

    std::vector<uint8_t> wrongMagic = tetrahedron, wrongCount = tetrahedron;
    wrongMagic[0] = 'X';
    // Byte 12 is the low byte of the vertex count. Five vertices would need 24 + 5 * 12 = 84
    // bytes, but only 72 are there, so a reader that trusted the count would run past the end.
    wrongCount[12] = 5;
    const struct
    {
        const std::vector<uint8_t>* bytes;
        // Kept apart from the vector so that a row can offer fewer bytes than the vector holds, as
        // the truncated case does.
        size_t size;
        bool convex;
        const char* what;
    } cases[] = {
        {&wrongMagic, wrongMagic.size(), true, "magic"},
        {&wrongCount, wrongCount.size(), true, "vertex count past the bytes"},
        {&tetrahedron, tetrahedron.size() - 1, true, "truncated"},
        {&tetrahedron, tetrahedron.size(), false, "a convex record read as triangles"},
        {&badIndex, badIndex.size(), false, "an index past the vertices"},
    };
    for (const auto& c : cases)
    {
        // Every damaged record goes through both ways in, the kit's own creation from a stream and
        // the direct reader, and both must refuse it.
        EXPECT_FALSE(create(c.bytes->data(), c.size, c.convex)) << c.what;
        EXPECT_FALSE(KitReadCookedMesh(c.bytes->data(), c.size, c.convex)) << c.what;
    }
}

namespace
{
// Raised by the contact handler and consumed by the step loop, so the velocity is changed between
// steps and not from within the contact report.
bool s_BounceRequested = false;
} // namespace

// The game's bounce at its speeds: a convex ball under strong gravity, continuous detection against static
// colliders, sent up at 60 in the step after each touch, lands on a thin static hull again and again at
// every fixed step the game may use, and never ends below its top.
TEST_F(MeshColliderTest, ABouncingBallNeverPassesAThinPlatformAtAnyFixedStep)
{
    manager->SetGravity(Vector3f(0, -200, 0));
    // The ball comes down at about 60 units a second. At 1/30 that is 2 units in one step, more
    // than the platform's thickness of 1.5, so a check at step ends alone could miss it.
    for (const float dt : {1.0f / 30.0f, 1.0f / 60.0f, 1.0f / 120.0f})
    {
        SCOPED_TRACE(dt);
        g_Recorded.clear();
        GameObject* platform = Make("platform");
        TransformSetLocalScale(T(platform), Vector3f(9, 0.75f, 9));
        ASSERT_TRUE(Collide(platform, BoxMesh(), true)->GetShape());
        GameObject* ball = Make("ball");
        TransformSetWorldPosition(T(ball), Vector3f(0, 10, 0));
        TransformSetLocalScale(T(ball), Vector3f(0.6f, 0.6f, 0.6f));
        Record(ball, {&kEnterContact});
        Collide(ball, BoxMesh(), true);
        Rigidbody* body = Add<Rigidbody>(ball);
        body->SetCollisionDetection(1);
        // The flag outlives a pass of the loop; a touch left over from the previous step size
        // would launch the new ball at once.
        s_BounceRequested = false;
        g_OnCollisionEnter = [](Component*, Collision*) { s_BounceRequested = true; };
        float lowest = 10.0f;
        // Three simulated seconds at each step size. A launch at 60 against a gravity of 200 is
        // back after 2 * 60 / 200 = 0.6 seconds, which leaves room for more than the three touches
        // asked for.
        for (int32_t step = 0; step < static_cast<int32_t>(3.0f / dt); ++step)
        {
            if (s_BounceRequested)
                body->SetVelocity(Vector3f(0, 60, 0));
            // Cleared before the step, so a touch during that step is kept for the next pass.
            // Clearing it afterwards would lose every bounce.
            s_BounceRequested = false;
            Step(1, dt);
            lowest = std::min(lowest, TransformGetWorldPosition(T(ball)).y);
        }
        // The platform's top is at 0.75 and the ball reaches 0.6 below its centre, so the centre
        // should not go below 1.35. The 0.1 allows for slight sinking in at impact.
        EXPECT_GE(lowest, 0.75f + 0.6f - 0.1f) << "the ball went into or through the platform";
        EXPECT_GE(g_Recorded.size(), 3u) << "it bounced";
        // Both objects leave the simulation, since the next pass puts its own in the same places.
        platform->Deactivate();
        ball->Deactivate();
    }
}

TEST_F(MeshColliderTest, AnAddedBoxColliderTakesItsRenderersBounds)
{
    // A mesh from (0, 1, -1) to (4, 2, 1): centre (2, 1.5, 0), size (4, 1, 2).
    const float corners[] = {0, 1, -1, 4, 1, -1, 4, 2, 1, 0, 2, 1};
    const uint16_t triangles[] = {0, 1, 2, 0, 2, 3};
    Mesh* slab = MakeMesh("Slab", corners, 4, triangles, 6);
    const struct
    {
        bool renderer;
        Vector3f scale, size, centre;
    } cases[] = {
        {true, Vector3f(1, 1, 1), Vector3f(4, 1, 2), Vector3f(2, 1.5f, 0)},
        // The bounds are the object's own: its scale does not enter them.
        {true, Vector3f(2, 3, 1), Vector3f(4, 1, 2), Vector3f(2, 1.5f, 0)},
        {false, Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(0, 0, 0)},
    };
    for (const auto& c : cases)
    {
        GameObject* go = Make("slab");
        TransformSetLocalScale(T(go), c.scale);
        if (c.renderer)
        {
            // Renderer and filter have to be there before the box, which takes its size from them
            // as it is added. Without them it stays a unit cube at the origin.
            Add<MeshRenderer>(go);
            Add<MeshFilter>(go)->SetSharedMesh(slab->GetInstanceID());
        }
        BoxCollider* box = static_cast<BoxCollider*>(AddComponentWithDependencies(*go, TypeOf(BoxCollider), nullptr, nullptr));
        ASSERT_TRUE(box);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(box->GetSize()[axis], c.size[axis], 1e-5f) << axis;
            EXPECT_NEAR(box->GetCenter()[axis], c.centre[axis], 1e-5f) << axis;
        }
    }

    // Fitted to a statically combined mesh while it has a shape, the box warns once at the next step.
    GameObject* go = Make("combined");
    MeshRenderer* renderer = Add<MeshRenderer>(go);
    Add<MeshFilter>(go)->SetSharedMesh(slab->GetInstanceID());
    BoxCollider* box = Box(go, Vector3f(1, 1, 1));
    ASSERT_TRUE(box->GetShape());
    renderer->SetStaticBatchInfo(0, 1);
    box->SmartReset();
    // Opened only after the reset, so the counted warning has to come from the step.
    LogCapture log;
    Step();
    EXPECT_EQ(CountStartingWith(log, "BoxColliders created at Runtime does not work well with Statically Combined meshes."), 1u);
}

TEST_F(MeshColliderTest, RaysNameTheSourceTriangleOfAMeshAndNoneOfABox)
{
    GameObject* crate = Make("crate");
    Collide(crate, BoxMesh(), false);
    GameObject* box = Make("box");
    TransformSetWorldPosition(T(box), Vector3f(10, 0, 0));
    Box(box, Vector3f(2, 2, 2));
    // The top face's two triangles split along the diagonal from corner 3 to corner 6.
    struct Case
    {
        float x, z;
        int32_t face;
    };
    // The first two rays land on either side of the diagonal, where Z is greater or less than X,
    // and so hit triangles 6 and 7. The third hits the box collider, which has no triangles and
    // reports -1.
    const Case cases[] = {{-0.5f, 0.5f, 6}, {0.5f, -0.5f, 7}, {10.0f, 0.0f, -1}};
    for (const Case& c : cases)
    {
        RaycastHit hit;
        ASSERT_TRUE(RaycastClosest(PhysicsRay{Vector3f(c.x, 5, c.z), Vector3f(0, -1, 0)}, hit, -1, 0, 100)) << c.x;
        EXPECT_EQ(hit.faceIndex, c.face) << c.x;
        // Rays start at height 5 and both tops are at height 1, so the distance is 4 in each case.
        EXPECT_NEAR(hit.distance, 4.0f, 1e-4f) << c.x;
    }
}

// A scale change moves the shape between the mesh's shared hull (scale in the geometry) and a hull of its
// own (scale in the vertices), as the new scale asks.
TEST_F(MeshColliderTest, ScaleChangesMoveTheShapeBetweenSharedAndOwnMeshes)
{
    Mesh* mesh = BoxMesh();
    GameObject* parent = Make("scaled");
    TransformSetLocalScale(T(parent), Vector3f(2, 2, 2));
    GameObject* go = Make("turned", &T(parent));
    TransformSetLocalRotation(T(go), Quaternionf(0, 0, std::sin(0.3f), std::cos(0.3f)));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    MeshCollider* collider = Collide(go, mesh, true);
    ASSERT_TRUE(collider->UsesSharedMesh());
    // Kept to show below that the same shape stays on the actor while its geometry is exchanged.
    PxShape* shape = collider->GetShape();
    const float uniformMass = body->GetActor()->getMassSpaceInertiaTensor().x;

    TransformSetLocalScale(T(parent), Vector3f(1, 2, 1));
    // The new scale reaches the shape through this call; no step is taken in the test.
    manager->SyncTransforms();
    ASSERT_EQ(collider->GetShape(), shape) << "the geometry changes in place";
    EXPECT_FALSE(collider->UsesSharedMesh());
    PxConvexMeshGeometry geometry;
    ASSERT_TRUE(shape->getConvexMeshGeometry(geometry));
    EXPECT_NE(geometry.convexMesh, mesh->GetCollisionData().convexMesh);
    // The stretch is now in the vertices. A scale of 2 left in the geometry would apply it twice.
    EXPECT_EQ(geometry.scale.scale.y, 1.0f);
    EXPECT_NE(body->GetActor()->getMassSpaceInertiaTensor().x, uniformMass) << "the body's mass follows the new hull";

    TransformSetLocalScale(T(parent), Vector3f(3, 3, 3));
    manager->SyncTransforms();
    EXPECT_TRUE(collider->UsesSharedMesh());
    ASSERT_TRUE(shape->getConvexMeshGeometry(geometry));
    EXPECT_EQ(geometry.convexMesh, mesh->GetCollisionData().convexMesh);
    // The way back uses 3 and not the first scale of 2, so a value left over from the start could
    // not pass.
    EXPECT_NEAR(geometry.scale.scale.y, 3.0f, 1e-5f);
}

// A mesh edited under a collider is rebuilt at the next SetMesh, even with the same mesh; an unedited one
// is left alone.
TEST_F(MeshColliderTest, AnEditedMeshIsRebuiltAtTheNextSetMesh)
{
    Mesh* mesh = BoxMesh();
    MeshCollider* collider = Collide(Make("crate"), mesh, true);
    PxShape* shape = collider->GetShape();
    ASSERT_TRUE(shape);
    collider->SetMesh(PPtr<Mesh>(mesh));
    // The control case: the same unedited mesh must not cause a rebuild.
    EXPECT_EQ(collider->GetShape(), shape);

    const float wider[] = {-3, -1, -1, 3, -1, -1, 3, 1, -1, -3, 1, -1, -3, -1, 1, 3, -1, 1, 3, 1, 1, -3, 1, 1};
    ASSERT_TRUE(MeshSetVertices(*mesh, wider, 8));
    collider->SetMesh(PPtr<Mesh>(mesh));
    ASSERT_TRUE(collider->GetShape());
    EXPECT_FALSE(collider->UsesSharedMesh()) << "the cache was cooked before the edit";
    // The ray comes down at X 2.5, beyond the old corners at 1 and within the new ones at 3, so it
    // can only hit the rebuilt shape.
    EXPECT_TRUE(RaycastAny(PhysicsRay{Vector3f(2.5f, 5, 0), Vector3f(0, -1, 0)}, -1, 2, 10.0f)) << "the shape has the edited corners";
}

// Reset takes the mesh filter's mesh when the collider has none.
TEST_F(MeshColliderTest, ResetTakesTheMeshFiltersMesh)
{
    Mesh* mesh = BoxMesh();
    GameObject* go = Make("filtered");
    Add<MeshFilter>(go)->SetSharedMesh(mesh->GetInstanceID());
    // The filter is already in place when the collider is added by this route, which resets the
    // new component. The collider starts concave, so the shape expected is a triangle mesh.
    MeshCollider* collider = static_cast<MeshCollider*>(AddComponentWithDependencies(*go, TypeOf(MeshCollider), nullptr, nullptr));
    ASSERT_TRUE(collider);
    EXPECT_EQ(collider->GetMesh().GetInstanceID(), mesh->GetInstanceID());
    ASSERT_TRUE(collider->GetShape());
    EXPECT_EQ(collider->GetShape()->getGeometryType(), PxGeometryType::eTRIANGLEMESH);
    EXPECT_FALSE(collider->GetConvex());
    EXPECT_EQ(collider->GetSkinWidth(), 0.01f);
}

// What a collider cannot build it reports: a mesh it would have to cook that keeps no readable data, and a
// concave trigger (from stored data), which waits for the next step to be logged.
TEST_F(MeshColliderTest, ShapesThatCannotBeBuiltAreReported)
{
    Mesh* mesh = BoxMesh();
    mesh->SetIsReadable(false);
    GameObject* parent = Make("mirrored");
    // A mirrored parent means the child cannot share a hull and has to cook one, which is where
    // the unreadable mesh gets in the way.
    TransformSetLocalScale(T(parent), Vector3f(-1, 1, 1));
    LogCapture log;
    MeshCollider* mirrored = Collide(Make("child", &T(parent)), mesh, true);
    EXPECT_FALSE(mirrored->GetShape());
    EXPECT_TRUE(log.Has("This MeshCollider requires the mesh to be marked as readable in order to be usable with the given transform."));

    MeshCollider* zone = Collide(Make("zone"), BoxMesh(), false);
    // Calls the base class version on purpose. MeshCollider's own setter refuses a concave
    // trigger, so this is how the state that stored data can hold is reached.
    zone->Collider::SetTrigger(true);
    zone->CreateShape(nullptr);
    EXPECT_FALSE(zone->GetShape());
    // Only what the step logs should count, not anything said while the shape was being refused.
    log.Clear();
    Step();
    ASSERT_EQ(CountStartingWith(log, "Non-convex MeshCollider cannot be used as a trigger in Orvix 5.\nIf you want to use this mesh as a trigger"), 1u);
    EXPECT_EQ(log.Messages()[0].type, kLogTypeError);
}
