/*
 * Exercises the physics API end to end under googletest: each test builds a small scene, steps or
 * queries it, and checks poses, events, errors and object counts. A shared fixture creates
 * foundation, physics, scene and material in that order and destroys them in reverse, then
 * requires that no allocation is left. Simulation callbacks append to vectors during stepping, so
 * tests step first and read the recorded events afterwards. Actors go into a shared list that
 * teardown releases before the scene that holds them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Host/Physics/Physics.h"

namespace
{
class TestAllocator : public PxAllocatorCallback
{
public:
    // Counts outstanding blocks so teardown can detect a leak. The size is rounded up to a
    // multiple of 16, because aligned_alloc expects a size that is a multiple of the alignment: 20
    // becomes (20 + 15) & ~15 = 32, and 32 stays 32.
    void* allocate(size_t size, const char*, const char*, int) override
    {
        ++live;
        return aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* memory) override
    {
        --live;
        free(memory);
    }
    int live = 0;
};

class TestErrors : public PxErrorCallback
{
public:
    // Stores the message as a std::string, so the record does not depend on how long the caller's
    // buffer lives. Tests count these entries, so one bad call must yield exactly one report.
    void reportError(PxErrorCode::Enum code, const char* message, const char*, int) override { reports.push_back({code, message}); }
    std::vector<std::pair<PxErrorCode::Enum, std::string>> reports;
};

class Events : public PxSimulationEventCallback
{
public:
    void onConstraintBreak(PxConstraintInfo*, uint32_t) override {}
    void onWake(PxActor**, uint32_t) override {}
    void onSleep(PxActor**, uint32_t) override {}
    // Flattens each pair into one record holding its event bits, the number of points extracted
    // (at most 16) and both shapes. Records keep arrival order, which lets tests read the first
    // entry as the start of a touch and the last as its latest state.
    void onContact(const PxContactPairHeader&, const PxContactPair* pairs, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            PxContactPairPoint points[16];
            contacts.push_back({pairs[i].events, pairs[i].extractContacts(points, 16), pairs[i].shapes[0], pairs[i].shapes[1]});
            // Each pair that has points overwrites this value, so it holds the normal of point 0
            // from the latest such pair. Pairs without points leave points[0] unfilled and are
            // skipped.
            if (contacts.back().points > 0)
                firstNormal = points[0].normal;
        }
    }
    // Keeps the removal flags beside the status, since a touch lost by motion and one lost by
    // removing a shape share the same status and differ only in the flags.
    void onTrigger(PxTriggerPair* pairs, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            triggers.push_back({pairs[i].status, pairs[i].triggerShape, pairs[i].otherShape, pairs[i].flags});
    }
    // The shape pointers are borrowed, not owned: following them is valid only while the shapes
    // still exist.
    struct Contact
    {
        uint32_t events;
        uint32_t points;
        PxShape* a;
        PxShape* b;
    };
    struct Trigger
    {
        uint32_t status;
        PxShape* trigger;
        PxShape* other;
        uint8_t flags;
    };
    std::vector<Contact> contacts;
    std::vector<Trigger> triggers;
    PxVec3 firstNormal;
};

// Reports every pair, touches with points.
uint32_t ReportAll(PxFilterObjectAttributes a0, PxFilterData f0, PxFilterObjectAttributes a1, PxFilterData f1, uint32_t& flags, const void*, uint32_t)
{
    // The bit in word2 of either side is enough to drop the pair, and the return comes before
    // flags is written.
    if ((f0.word2 | f1.word2) & 0x10)
        return PxFilterFlag::eSUPPRESS;
    // The | operators bind tighter than ?:, so the notify flags belong to the second branch only.
    // A pair with a trigger on either side gets exactly 0x414; other pairs get 0x401 plus found,
    // persists, lost and contact points.
    flags = ((a0 | a1) & PxFilterObjectFlag::eTRIGGER) ? 0x414u : 0x401u | PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_PERSISTS |
            PxPairFlag::eNOTIFY_TOUCH_LOST | PxPairFlag::eNOTIFY_CONTACT_POINTS;
    return PxFilterFlag::eDEFAULT;
}

// The allocator, error and event sinks are members, so they outlive the objects released in
// TearDown that hold references to them.
class KitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
        ASSERT_TRUE(foundation);
        physics = PxCreatePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
        ASSERT_TRUE(physics);
        PxSceneDesc desc = PxGetDefaultSceneDesc(physics->getTolerancesScale());
        desc.gravity = PxVec3(0, -10, 0);
        // The shader and the event callback work as a pair: the shader requests notifications for
        // each pair, and events receives them.
        desc.filterShader = &ReportAll;
        desc.simulationEventCallback = &events;
        scene = physics->createScene(desc);
        material = physics->createMaterial(0.5f, 0.5f, 0.0f);
    }
    void TearDown() override
    {
        // Actors go first, then the scene, then physics, then the foundation whose allocator
        // served them. The material is not released here, so the zero count below also requires
        // that releasing physics frees what it still owns.
        for (PxRigidActor* actor : made)
            actor->release();
        scene->release();
        physics->release();
        foundation->release();
        EXPECT_EQ(allocator.live, 0);
    }
    // The box has half height 0.5 and its centre at y = -0.5, so its top face lies exactly at y =
    // 0. It covers -10 to 10 in x and z.
    PxRigidStatic* Ground()
    {
        PxRigidStatic* ground = physics->createRigidStatic(PxTransform(PxVec3(0, -0.5f, 0), PxQuat()));
        ground->createShape(PxBoxGeometry(PxVec3(10, 0.5f, 10)), &material, 1, 11);
        scene->addActor(*ground);
        made.push_back(ground);
        return ground;
    }
    // A cube with half extent 0.5 and mass 1, so resting on the ground puts its centre at y = 0.5.
    // The y argument is the centre, not the bottom face.
    PxRigidDynamic* Box(float y)
    {
        PxRigidDynamic* box = physics->createRigidDynamic(PxTransform(PxVec3(0, y, 0), PxQuat()));
        box->createShape(PxBoxGeometry(PxVec3(0.5f, 0.5f, 0.5f)), &material, 1, 11);
        PxRigidBodyExt::setMassAndUpdateInertia(*box, 1.0f);
        scene->addActor(*box);
        made.push_back(box);
        return box;
    }
    // One step is 0.02 s, so 50 steps make one second. The blocking fetch finishes each step
    // before the next begins, and recorded events are complete when this returns.
    void Step(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            scene->simulate(0.02f);
            scene->fetchResults(true);
        }
    }

    // Each actor listed here is released exactly once. A test that releases them itself must clear
    // the list, or teardown would release them again.
    std::vector<PxRigidActor*> made;
    TestAllocator allocator;
    TestErrors errors;
    Events events;
    PxFoundation* foundation = nullptr;
    PxPhysics* physics = nullptr;
    PxScene* scene = nullptr;
    PxMaterial* material = nullptr;
};
} // namespace

TEST_F(KitTest, BoxFallsRestsAndReportsFoundThenPersists)
{
    Ground();
    PxRigidDynamic* box = Box(2.0f);
    // Two simulated seconds. Falling from 2.0 to 0.5 under gravity 10 takes about sqrt(2 * 1.5 /
    // 10) = 0.55 s, which leaves ample time to settle and to produce persisting contacts.
    Step(100);
    EXPECT_NEAR(box->getGlobalPose().p.y, 0.5f, 0.05f);
    ASSERT_FALSE(events.contacts.empty());
    EXPECT_EQ(events.contacts[0].events, uint32_t(PxPairFlag::eNOTIFY_TOUCH_FOUND));
    EXPECT_GT(events.contacts[0].points, 0u);
    EXPECT_EQ(events.contacts.back().events, uint32_t(PxPairFlag::eNOTIFY_TOUCH_PERSISTS));
    // The normal points from the second shape to the first.
    const bool boxFirst = events.contacts[0].a->getActor() == box;
    EXPECT_NEAR(events.firstNormal.y, boxFirst ? 1.0f : -1.0f, 1e-3f);
    PxSimulationStatistics stats;
    scene->getSimulationStatistics(stats);
    EXPECT_EQ(stats.nbDynamicBodies, 1u);
    EXPECT_EQ(stats.nbStaticBodies, 1u);
}

// Between simulate and fetchResults a body's pose reads answer the pose the step began from, on any thread;
// the kit's own step still moves the body, and the fetch shows where it went.
TEST_F(KitTest, PoseReadsConcurrentWithAStepAnswerTheStepsStartingPose)
{
    PxRigidDynamic* box = Box(5.0f);
    box->setLinearVelocity(PxVec3(10, 0, 0));
    ASSERT_TRUE(scene->simulate(0.1f));
    // The comparison is exact on purpose: even a partly integrated x would differ from the
    // starting 0.
    EXPECT_EQ(box->getGlobalPose().p.x, 0.0f);
    float seenByOtherThread = -1.0f;
    std::thread reader([&] { seenByOtherThread = box->getGlobalPose().p.x; });
    // Joining before the fetch guarantees that the other thread's read happened while the step was
    // still open.
    reader.join();
    EXPECT_EQ(seenByOtherThread, 0.0f);
    scene->fetchResults(true);
    // 10 units per second over 0.1 s gives x = 1.0.
    EXPECT_NEAR(box->getGlobalPose().p.x, 1.0f, 1e-3f);
}

// A step refreshes no static collider's bounds: moving one (its actor's pose or its shape's own pose) after
// the scene has stepped must catch a box at the new place and no longer at the old one.
TEST_F(KitTest, StaticColliderMovedAfterStepsCollidesWhereItWasMoved)
{
    for (const bool byShape : {false, true})
    {
        SCOPED_TRACE(byShape ? "shape's local pose" : "actor's pose");
        PxRigidStatic* ground = Ground();
        // Stepping before the move makes the scene handle the collider at its old place first,
        // which is the condition under test.
        Step(5);
        const PxVec3 away(20.0f, 0.0f, 0.0f);
        if (byShape)
        {
            PxShape* shape = nullptr;
            ASSERT_EQ(ground->getShapes(&shape, 1), 1u);
            // The offset is relative to the actor at y = -0.5, so the shape ends at (20, -0.5, 0),
            // the same world place as in the other case. It then spans x from 10 to 30.
            shape->setLocalPose(PxTransform(away, PxQuat()));
        }
        else
            ground->setGlobalPose(PxTransform(PxVec3(away.x, -0.5f, 0), PxQuat()));
        PxRigidDynamic* left = Box(2.0f);
        PxRigidDynamic* moved = physics->createRigidDynamic(PxTransform(PxVec3(20.0f, 2.0f, 0), PxQuat()));
        moved->createShape(PxBoxGeometry(PxVec3(0.5f, 0.5f, 0.5f)), &material, 1, 11);
        PxRigidBodyExt::setMassAndUpdateInertia(*moved, 1.0f);
        scene->addActor(*moved);
        made.push_back(moved);
        Step(100);
        // With nothing left below x = 0, two seconds of free fall take this box roughly 20 units
        // down, far past the -5 limit.
        EXPECT_LT(left->getGlobalPose().p.y, -5.0f);
        EXPECT_NEAR(moved->getGlobalPose().p.y, 0.5f, 0.05f);
        for (PxRigidActor* actor : made)
            actor->release();
        // Both passes share one scene, so the first pass's colliders must be gone before the
        // second, and clearing the list keeps teardown from releasing them twice.
        made.clear();
    }
}

TEST_F(KitTest, TriggerReportsFoundAndLostAndRemovedShapes)
{
    PxRigidStatic* zone = physics->createRigidStatic(PxTransform(PxVec3(0, 0, 0), PxQuat()));
    PxShape* trigger = zone->createShape(PxBoxGeometry(PxVec3(1, 1, 1)), &material, 1, 11);
    trigger->setFlags(PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    scene->addActor(*zone);
    made.push_back(zone);
    PxRigidDynamic* box = Box(3.0f);
    // Box and zone overlap while the box centre is between y = 1.5 and -1.5. From 3.0 it enters
    // after about 0.55 s and leaves after about 0.95 s, so 60 steps (1.2 s) cover both events.
    Step(60);
    ASSERT_GE(events.triggers.size(), 2u);
    EXPECT_EQ(events.triggers[0].status, uint32_t(PxPairFlag::eNOTIFY_TOUCH_FOUND));
    EXPECT_EQ(events.triggers[0].trigger, trigger);
    EXPECT_EQ(events.triggers[1].status, uint32_t(PxPairFlag::eNOTIFY_TOUCH_LOST));
    EXPECT_TRUE(events.contacts.empty());

    // A shape removed while inside: lost with the removed flag at the next fetch.
    events.triggers.clear();
    box->setGlobalPose(PxTransform(PxVec3(0, 0, 0), PxQuat()));
    // Zero velocity and no gravity keep the box inside the zone, so the later loss can only come
    // from the removed shape.
    box->setLinearVelocity(PxVec3());
    box->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    Step(1);
    ASSERT_EQ(events.triggers.size(), 1u);
    PxShape* boxShape;
    box->getShapes(&boxShape, 1);
    box->detachShape(*boxShape);
    Step(1);
    ASSERT_EQ(events.triggers.size(), 2u);
    EXPECT_EQ(events.triggers[1].status, uint32_t(PxPairFlag::eNOTIFY_TOUCH_LOST));
    EXPECT_EQ(events.triggers[1].flags, uint8_t(PxTriggerPairFlag::eREMOVED_SHAPE_OTHER));
}

TEST_F(KitTest, KinematicTargetMovesBodyAndStaticPairsAreNotReported)
{
    Ground();
    PxRigidDynamic* mover = Box(0.5f);
    mover->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    mover->setKinematicTarget(PxTransform(PxVec3(1, 0.5f, 0), PxQuat()));
    PxTransform target;
    // The target is readable until a step consumes it; after the step the body sits at the target
    // and the same query returns false.
    EXPECT_TRUE(mover->getKinematicTarget(target));
    Step(1);
    EXPECT_NEAR(mover->getGlobalPose().p.x, 1.0f, 1e-5f);
    EXPECT_FALSE(mover->getKinematicTarget(target));
    // The box's bottom face touches the ground's top at y = 0, yet no contact is recorded,
    // although the filter shader asks for touch events.
    EXPECT_TRUE(events.contacts.empty());
}

TEST_F(KitTest, InvalidArgumentsAreReportedAndLeaveObjectsUnchanged)
{
    PxRigidDynamic* box = Box(1.0f);
    // Four bad calls follow: a NaN position, an infinite velocity, a NaN force and a box with a
    // zero half extent. Each must add one report, and the old pose, velocity and single shape must
    // remain.
    const float nan = std::nanf("");
    box->setGlobalPose(PxTransform(PxVec3(nan, 0, 0), PxQuat()));
    box->setLinearVelocity(PxVec3(0, INFINITY, 0));
    box->addForce(PxVec3(nan, 0, 0));
    EXPECT_EQ(box->createShape(PxBoxGeometry(PxVec3(0, 1, 1)), &material, 1, 11), nullptr);
    ASSERT_EQ(errors.reports.size(), 4u);
    for (const auto& report : errors.reports)
        EXPECT_EQ(report.first, PxErrorCode::eINVALID_PARAMETER);
    EXPECT_EQ(box->getGlobalPose().p.y, 1.0f);
    EXPECT_EQ(box->getLinearVelocity().y, 0.0f);
    EXPECT_EQ(box->getNbShapes(), 1u);
    // Levels cut out below the mask are not reported.
    errors.reports.clear();
    // The mask has every bit set except the invalid parameter one, so only that level is silenced.
    foundation->setErrorLevel(~uint32_t(PxErrorCode::eINVALID_PARAMETER));
    box->setLinearVelocity(PxVec3(0, nan, 0));
    EXPECT_TRUE(errors.reports.empty());
}

TEST_F(KitTest, MaterialsStopAt65535)
{
    // The loop starts from the current count because the fixture already made one material. It
    // stops with 65535 in existence, and the next request must return null.
    for (uint32_t i = physics->getNbMaterials(); i < 65535; ++i)
        ASSERT_NE(physics->createMaterial(0.1f, 0.1f, 0.1f), nullptr);
    EXPECT_EQ(physics->createMaterial(0.1f, 0.1f, 0.1f), nullptr);
    PxMaterial* first = nullptr;
    EXPECT_EQ(physics->getMaterials(&first, 1, 0), 1u);
    EXPECT_EQ(first, material);
}

TEST_F(KitTest, HeightFieldsCopyTheirSamplesAndAnyObjectReleasesThroughItsBase)
{
    // Samples spaced by a wider record than the kit's own, as a caller's array of its own records would be.
    struct Spaced
    {
        PxHeightFieldSample sample;
        uint32_t unrelated;
    };
    Spaced grid[6];
    // Heights run -20, -10, 0, 10, 20, 30. Samples are stored row by row, so with 3 columns sample
    // (1, 2) is index 1 * 3 + 2 = 5, with height 30 and material 5.
    for (int i = 0; i < 6; ++i)
        grid[i] = Spaced{PxHeightFieldSample{static_cast<int16_t>(i * 10 - 20), static_cast<uint8_t>(i), 0}, 0xdeadbeefu};
    PxHeightFieldDesc desc;
    desc.nbRows = 2;
    desc.nbColumns = 3;
    desc.samples.data = grid;
    desc.samples.stride = sizeof(Spaced);
    PxHeightField* field = physics->createHeightField(desc);
    ASSERT_NE(field, nullptr);
    // Changing the source after creation shows that the field holds its own copy: sample (1, 2)
    // must still read 30.
    grid[5].sample.height = 999;
    EXPECT_EQ(field->getNbRows(), 2u);
    EXPECT_EQ(field->getNbColumns(), 3u);
    EXPECT_EQ(field->getSample(0, 1).height, -10);
    EXPECT_EQ(field->getSample(1, 2).height, 30);
    EXPECT_EQ(field->getSample(1, 2).materialIndex0, 5);
    EXPECT_TRUE(errors.reports.empty());

    // Each entry breaks one condition: a single row, a single column, then a stride of 2 bytes
    // that is too small for a sample. With the null data case below, that makes four reports.
    for (auto [rows, columns, stride] : {std::tuple<uint32_t, uint32_t, uint32_t>{1, 3, 8}, {2, 1, 8}, {2, 3, 2}})
    {
        PxHeightFieldDesc bad = desc;
        bad.nbRows = rows;
        bad.nbColumns = columns;
        bad.samples.stride = stride;
        EXPECT_EQ(physics->createHeightField(bad), nullptr);
    }
    PxHeightFieldDesc empty = desc;
    empty.samples.data = nullptr;
    EXPECT_EQ(physics->createHeightField(empty), nullptr);
    EXPECT_EQ(errors.reports.size(), 4u);

    // Counted before the extra material is made, so its release through the base pointer must
    // bring the count back to this value.
    const uint32_t materials = physics->getNbMaterials();
    PxBase* objects[] = {field, physics->createMaterial(0.2f, 0.2f, 0.0f)};
    for (PxBase* object : objects)
        object->release();
    EXPECT_EQ(physics->getNbMaterials(), materials);
}

TEST_F(KitTest, RaycastsReportClosestAndAllWithFaceIndices)
{
    Ground();
    // A second target far below on the same vertical line. Its top is at y = -9999, so a ray from
    // y = 5 meets it at distance 10004, behind the ground at 5.
    PxRigidStatic* far = physics->createRigidStatic(PxTransform(PxVec3(0, -10000, 0), PxQuat()));
    far->createShape(PxBoxGeometry(PxVec3(1, 1, 1)), &material, 1, 11);
    scene->addActor(*far);
    made.push_back(far);
    PxRaycastBuffer closest;
    ASSERT_TRUE(scene->raycast(PxVec3(0, 5, 0), PxVec3(0, -1, 0), 1e30f, closest, PxHitFlag::eDISTANCE, PxQueryFilterData()));
    EXPECT_NEAR(closest.block.distance, 5.0f, 1e-3f);
    EXPECT_NEAR(closest.block.normal.y, 1.0f, 1e-3f);
    EXPECT_EQ(closest.block.faceIndex, 0xffffffffu);

    // A triangle mesh through cooking: the hit triangle's index comes back.
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams(physics->getTolerancesScale()));
    const float vertices[] = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
    // Triangle 0 winds so that its normal points up (+y), which the later front and back face rays
    // rely on. In local coordinates it covers the half of the square where x > z.
    const uint16_t triangles[] = {0, 2, 1, 0, 3, 2};
    PxTriangleMeshDesc desc;
    desc.points = {4, 12, vertices};
    desc.triangles = {2, 6, triangles};
    desc.flags = PxMeshFlag::e16_BIT_INDICES;
    // One object serves as both cooking output and mesh input. Writes append, while reads advance
    // a separate position and shorten a request that runs past the end.
    struct Bytes : PxOutputStream, PxInputStream
    {
        std::vector<uint8_t> data;
        size_t at = 0;
        uint32_t write(const void* s, uint32_t n) override
        {
            data.insert(data.end(), static_cast<const uint8_t*>(s), static_cast<const uint8_t*>(s) + n);
            return n;
        }
        uint32_t read(void* d, uint32_t n) override
        {
            n = static_cast<uint32_t>(std::min<size_t>(n, data.size() - at));
            memcpy(d, data.data() + at, n);
            at += n;
            return n;
        }
    } bytes;
    ASSERT_TRUE(cooking->cookTriangleMesh(desc, bytes));
    // These checks take the raw bytes and leave the read position at 0, so createTriangleMesh
    // still reads from the start. The same data must be refused with the other flag value or with
    // one byte missing.
    EXPECT_TRUE(KitReadCookedMesh(bytes.data.data(), bytes.data.size(), false));
    EXPECT_FALSE(KitReadCookedMesh(bytes.data.data(), bytes.data.size(), true));
    EXPECT_FALSE(KitReadCookedMesh(bytes.data.data(), bytes.data.size() - 1, false));
    PxTriangleMesh* mesh = physics->createTriangleMesh(bytes);
    ASSERT_TRUE(mesh);
    PxRigidStatic* plate = physics->createRigidStatic(PxTransform(PxVec3(5, 1, 0), PxQuat()));
    plate->createShape(PxTriangleMeshGeometry(mesh, PxMeshScale()), &material, 1, 11);
    scene->addActor(*plate);
    made.push_back(plate);
    // The creator's reference is dropped while the shape still uses the mesh; the raycasts below
    // depend on the shape keeping it alive.
    mesh->release();
    PxRaycastBuffer meshHit;
    // The ray hits the plate at local (0.5, -0.5), where x > z, so it must report triangle 0. The
    // distance is 3 - 1 = 2.
    ASSERT_TRUE(scene->raycast(PxVec3(5.5f, 3, -0.5f), PxVec3(0, -1, 0), 10, meshHit, PxHitFlag::eDISTANCE, PxQueryFilterData()));
    EXPECT_NEAR(meshHit.block.distance, 2.0f, 1e-3f);
    EXPECT_EQ(meshHit.block.faceIndex, 0u);
    // From below the plate faces away: back faces are skipped unless asked for.
    PxRaycastBuffer below;
    EXPECT_FALSE(scene->raycast(PxVec3(5.5f, 0.5f, -0.5f), PxVec3(0, 1, 0), 1, below, 0, PxQueryFilterData()));
    EXPECT_TRUE(scene->raycast(PxVec3(5.5f, 0.5f, -0.5f), PxVec3(0, 1, 0), 1, below, PxHitFlag::eMESH_BOTH_SIDES, PxQueryFilterData()));
    cooking->release();

    // Touches arrive in batches of the buffer's size.
    struct Touches : PxRaycastCallback
    {
        PxRaycastHit buffer[1];
        std::vector<float> distances;
        Touches() : PxRaycastCallback(buffer, 1) {}
        bool processTouches(const PxRaycastHit* hits, uint32_t n) override
        {
            for (uint32_t i = 0; i < n; ++i)
                distances.push_back(hits[i].distance);
            return true;
        }
    } all;
    // Answering touch for each shape means nothing blocks the ray, so it passes through the ground
    // and reaches the far box.
    struct TouchAll : PxQueryFilterCallback
    {
        PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape*, const PxRigidActor*, uint32_t&) override { return PxQueryHitType::eTOUCH; }
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override { return PxQueryHitType::eTOUCH; }
    } touchAll;
    scene->raycast(PxVec3(0, 5, 0), PxVec3(0, -1, 0), 20000, all, 0, PxQueryFilterData(PxFilterData(), 15), &touchAll);
    // Hits not handed to processTouches remain in the buffer after the query, so they are added
    // here. Together the two sources must give both distances, about 5 and 10004, in that order.
    for (uint32_t i = 0; i < all.nbTouches; ++i)
        all.distances.push_back(all.touches[i].distance);
    ASSERT_EQ(all.distances.size(), 2u);
    EXPECT_LT(all.distances[0], all.distances[1]);
}
