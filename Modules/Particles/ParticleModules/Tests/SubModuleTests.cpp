#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Modules/Particles/ParticleModules/EmissionModule.h"
#include "Modules/Particles/ParticleModules/ParticleModuleJobData.h"
#include "Modules/Particles/ParticleModules/ShapeMeshEmission.h"
#include "Modules/Particles/ParticleModules/ShapeModule.h"
#include "Modules/Particles/ParticleModules/SubModule.h"
#include "Modules/Particles/ParticleModules/Tests/ParticleModuleTestSupport.h"
#include "Modules/Particles/ParticleStorage.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
struct SubFixture : ::testing::Test
{
    ParticleSystem* Make(const char* name)
    {
        LogCapture quiet;
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, components);
        objects.push_back(go);
        return go->QueryComponent<ParticleSystem>();
    }
    void TearDown() override
    {
        for (GameObject* go : objects)
            DestroyGameObjectHierarchy(*go);
    }
    static void List(ParticleSystem& parent, std::initializer_list<SubEmitterRecord> records)
    {
        SubModule& sub = parent.GetModules().sub;
        sub.enabled = true;
        sub.subEmitters.assign(records.begin(), records.end());
    }
    std::vector<GameObject*> objects;
};
} // namespace

TEST_F(SubFixture, ListsAreOrderedDistinctAndExistingOnly)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* a = Make("A");
    ParticleSystem* b = Make("B");
    ParticleSystem* hidden = Make("Hidden");
    hidden->GetGameObjectPtr()->SetActive(false);
    const int32_t ida = a->GetInstanceID(), idb = b->GetInstanceID();
    ParticleSystem* lo = ida < idb ? a : b;
    ParticleSystem* hi = ida < idb ? b : a;
    List(*parent, {{hi->GetInstanceID(), 2, 0}, {ida, 0, 1}, {ida, 0, 2}, {hi->GetInstanceID(), 5, 0}, {0, 0, 0}, {hidden->GetInstanceID(), 0, 0},
                      {ida, 1, 0}, {lo->GetInstanceID(), 3, 0}, {987654, 0, 0}});
    dynamic_array<SubEmitterListEntry> out(kMemTempAlloc);
    // Ordered and made distinct by the stored type; types 3 and 5 then count as death, each its own entry.
    const std::pair<ParticleSystem*, int32_t> expected[] = {{a, 0}, {a, 1}, {hi, 2}, {lo, 2}, {hi, 2}};
    ASSERT_EQ(CollectSubEmitters(parent->GetModules().sub, out), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(out[i].system, expected[i].first) << i;
        EXPECT_EQ(out[i].type, expected[i].second) << i;
    }

    parent->GetModules().sub.enabled = false;
    EXPECT_EQ(CollectSubEmitters(parent->GetModules().sub, out), 0u);

    // The bound the lists are sized by: the list's length, but a lone entry without a child counts 0.
    struct Case
    {
        std::vector<SubEmitterRecord> records;
        size_t bound;
    } cases[] = {
        {{}, 0},
        {{{0, 0, 0}}, 0},
        {{{987654, 2, 0}}, 0},
        {{{ida, 0, 0}}, 1},
        {{{0, 0, 0}, {987654, 1, 0}}, 2},
    };
    for (const Case& c : cases)
    {
        parent->GetModules().sub.subEmitters.assign(c.records.begin(), c.records.end());
        EXPECT_EQ(CountSubEmitters(parent->GetModules().sub), c.bound) << c.records.size();
    }
}

TEST_F(SubFixture, SelfAndAncestorsAreDroppedFromTheJobLists)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    ParticleSystem* other = Make("Other");
    // The parent lists itself and a child that lists the parent back; only `other` stays.
    List(*parent, {{parent->GetInstanceID(), 0, 0}, {child->GetInstanceID(), 2, 0}, {other->GetInstanceID(), 1, 0}});
    List(*child, {{parent->GetInstanceID(), 0, 0}});
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    BuildSubEmitterLists(job);
    ASSERT_EQ(job.subEmitters.size(), 1u);
    EXPECT_EQ(job.subEmitters[0].system, other);
    EXPECT_TRUE(job.birth.empty() && job.death.empty());
    ASSERT_EQ(job.collision.size(), 1u);
}

// The lists are built in stack scratch while they fit in 1999 bytes; a longer list takes temporary memory.
TEST_F(SubFixture, ShortListsAreBuiltWithoutTemporaryMemory)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    ParticleSystem* grandchild = Make("Grandchild");
    List(*child, {{grandchild->GetInstanceID(), 2, 0}});
    struct Case
    {
        size_t records;
        bool usesTempMemory;
    };
    for (const Case& c : {Case{3, false}, Case{200, true}})
    {
        List(*parent, {});
        for (size_t i = 0; i < c.records; ++i)
            parent->GetModules().sub.subEmitters.push_back(SubEmitterRecord{child->GetInstanceID(), 0, 0});
        ParticleUpdateJobData job;
        InitParticleUpdateJobData(job, *parent);
        const uint64_t before = GetThreadTempAllocationCount();
        BuildSubEmitterLists(job);
        EXPECT_EQ(GetThreadTempAllocationCount() != before, c.usesTempMemory) << c.records;
        ASSERT_EQ(job.subEmitters.size(), 1u) << c.records;
        EXPECT_EQ(job.subEmitters[0].system, child);
    }
}

TEST_F(SubFixture, BirthEmitsThroughTheChildsRateAndRespectsItsDelay)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    ResetMinMaxCurve(child->GetModules().emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    child->GetModules().emission.enabled = true;
    child->GetModules().initial.enabled = true;
    List(*parent, {{child->GetInstanceID(), 0, kSubEmitterInheritColor}});
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    BuildSubEmitterLists(job);
    ParticleStorage& p = parent->GetParticles();
    ASSERT_TRUE(p.Resize(1));
    p.positionX[0] = p.positionY[0] = p.positionZ[0] = 0.0f;
    p.velocityX[0] = p.velocityY[0] = p.velocityZ[0] = 0.0f;
    p.animatedVelocityX[0] = p.animatedVelocityY[0] = p.animatedVelocityZ[0] = 0.0f;
    p.color[0] = 0xFF00FF00u;
    p.randomSeed[0] = 3;
    p.inverseStartLifetime[0] = 0.5f; // two seconds
    p.ageNormalised[0] = 50.0f;       // one second in
    p.EnsureSubEmitterAccumulators(1);
    SubModuleEmitBirth(job, p, 0, 1, nullptr, 0.5f);
    EXPECT_EQ(child->GetParticleCount(), 5u) << "rate 10 over the half second just lived";

    // A start delay longer than the parent's life never lets it emit.
    ResetMinMaxCurve(child->GetSettings().startDelay, kMinMaxCurveScalar, 5.0f);
    const size_t before = child->GetParticleCount();
    SubModuleEmitBirth(job, p, 0, 1, nullptr, 0.5f);
    EXPECT_EQ(child->GetParticleCount(), before);
}

// Only the first two birth entries keep their carry per particle; the third starts every emission from the
// fraction the parent's time since the delay gives at the child's rates.
TEST_F(SubFixture, BirthEntriesPastTheSecondStartFromTheCarryEstimate)
{
    ParticleSystem* parent = Make("Parent");
    std::vector<ParticleSystem*> children;
    for (int i = 0; i < 3; ++i)
    {
        ParticleSystem* child = Make("Child");
        ResetMinMaxCurve(child->GetModules().emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
        ResetMinMaxCurve(child->GetModules().emission.rateOverDistance, kMinMaxCurveScalar, 0.0f);
        children.push_back(child);
    }
    std::sort(children.begin(), children.end(), [](ParticleSystem* a, ParticleSystem* b) { return a->GetInstanceID() < b->GetInstanceID(); });
    List(*parent, {{children[0]->GetInstanceID(), 0, 0}, {children[1]->GetInstanceID(), 0, 0}, {children[2]->GetInstanceID(), 0, 0}});
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    BuildSubEmitterLists(job);
    ASSERT_EQ(job.birth.size(), 3u);
    ParticleStorage& p = parent->GetParticles();
    ASSERT_TRUE(p.Resize(1));
    p.positionX[0] = p.positionY[0] = p.positionZ[0] = 0.0f;
    p.velocityX[0] = p.velocityY[0] = p.velocityZ[0] = 0.0f;
    p.animatedVelocityX[0] = p.animatedVelocityY[0] = p.animatedVelocityZ[0] = 0.0f;
    p.randomSeed[0] = 3;
    p.inverseStartLifetime[0] = 0.5f;
    p.ageNormalised[0] = 53.0f; // 1.06 s in: the estimate is frac(1.06 x 10) = 0.6
    p.EnsureSubEmitterAccumulators(2);
    // 0.45 s at rate 10 is 4.5 particles: 4 from a stored carry of 0, 5 from the estimate.
    SubModuleEmitBirth(job, p, 0, 1, nullptr, 0.45f);
    const size_t expected[] = {4, 4, 5};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(children[i]->GetParticleCount(), expected[i]) << "entry " << i;
    EXPECT_NEAR(p.subEmitterAccumulator[0][0], 0.5f, 1e-4f);
    EXPECT_NEAR(p.subEmitterAccumulator[1][0], 0.5f, 1e-4f);
}

// A moving parent leaves its children spread back along the path it travelled in the step, each count
// (distance, then time) spaced by its own spacing, not heaped where the parent ends.
TEST_F(SubFixture, BirthSpreadsEachCountAlongTheParentsStep)
{
    struct Case
    {
        float overTime, overDistance;
        std::vector<float> x;
    };
    const Case cases[] = {
        {10.0f, 0.0f, {0, -1, -2, -3, -4}},
        {0.0f, 0.4f, {0, -2.5f}},
        {10.0f, 0.4f, {0, -2.5f, 0, -1, -2, -3, -4}},
    };
    for (const Case& c : cases)
    {
        ParticleSystem* parent = Make("Parent");
        ParticleSystem* child = Make("Child");
        ParticleSystemModuleSet& m = child->GetModules();
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, c.overTime);
        ResetMinMaxCurve(m.emission.rateOverDistance, kMinMaxCurveScalar, c.overDistance);
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 0.0f);
        m.shape.enabled = false;
        List(*parent, {{child->GetInstanceID(), 0, 0}});
        ParticleUpdateJobData job;
        InitParticleUpdateJobData(job, *parent);
        BuildSubEmitterLists(job);
        ParticleStorage& p = parent->GetParticles();
        ASSERT_TRUE(p.Resize(1));
        p.positionX[0] = p.positionY[0] = p.positionZ[0] = 0.0f;
        p.velocityX[0] = 12.0f;
        p.velocityY[0] = p.velocityZ[0] = 0.0f;
        p.animatedVelocityX[0] = -2.0f;
        p.animatedVelocityY[0] = p.animatedVelocityZ[0] = 0.0f;
        p.randomSeed[0] = 3;
        p.inverseStartLifetime[0] = 0.5f;
        p.ageNormalised[0] = 50.0f;
        p.EnsureSubEmitterAccumulators(1);
        SubModuleEmitBirth(job, p, 0, 1, nullptr, 0.5f);
        const ParticleStorage& q = child->GetParticles();
        ASSERT_EQ(q.GetParticleCount(), c.x.size()) << c.overTime << " " << c.overDistance;
        // The second emission's particles close the gap left by the first's padding, so compare as a set.
        std::vector<float> x(q.positionX.data(), q.positionX.data() + q.GetParticleCount()), expected = c.x;
        std::sort(x.begin(), x.end());
        std::sort(expected.begin(), expected.end());
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], expected[i], 1e-3f) << c.overTime << " " << c.overDistance << " particle " << i;
    }
}

// The parent writes a child's particles before the child's own update: the child's arrays for its modules
// exist by then, so what the parent writes into them is kept.
TEST_F(SubFixture, PreparingTheParentGrowsTheChildsArrays)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    child->GetModules().size.enabled = true;
    child->GetModules().size.separateAxes = true;
    List(*parent, {{child->GetInstanceID(), 0, kSubEmitterInheritSize}});
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    PrepareUpdateJobData(job);
    const ParticleStorage& q = child->GetParticles();
    EXPECT_TRUE(q.has3DSize);
    EXPECT_TRUE(q.hasCurrentSize);
    ParticleModuleOps::releaseJob(job);
}

TEST(SubModuleRecord, OldVersionsAndStoredForm)
{
    // The defaults stream as the flag with its padding, then an empty list.
    SubModule empty;
    EXPECT_EQ(ParticleTestModuleBytes(empty), ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "SubModuleDefaults.hex")));

    // Version 1: six fixed references; only the last one set.
    ParticleTestTree tree("SubModule", 1);
    tree.Add(0, "enabled", "bool", 1, 0x4000);
    const char* names[6] = {"subEmitterBirth", "subEmitterBirth1", "subEmitterCollision", "subEmitterCollision1", "subEmitterDeath", "subEmitterDeath1"};
    ParticleTestBytes bytes;
    bytes.U8(1).U8(0).U8(0).U8(0);
    for (int i = 0; i < 6; ++i)
    {
        const uint32_t ref = tree.Add(0, names[i], "PPtr<ParticleSystem>", 12);
        tree.Add(ref, "m_FileID", "int", 4);
        tree.Add(ref, "m_PathID", "SInt64", 8);
        bytes.U32(i == 5 ? 4242u : 0u).U32(0).U32(0);
    }
    SubModule old;
    ParticleTestConvertModule(old, tree.tree, bytes.data);
    ASSERT_EQ(old.subEmitters.size(), 1u);
    EXPECT_EQ(old.subEmitters[0].type, 2);
    EXPECT_EQ(old.subEmitters[0].emitterInstanceID, 4242);

    SubModule none;
    ParticleTestTree noneTree("SubModule", 1);
    noneTree.Add(0, "enabled", "bool", 1, 0x4000);
    ParticleTestConvertModule(none, noneTree.tree, ParticleTestBytes().U8(0).U8(0).U8(0).U8(0).data);
    ASSERT_EQ(none.subEmitters.size(), 1u) << "one empty birth entry";
    EXPECT_EQ(none.subEmitters[0].emitterInstanceID, 0);

    // A SubEmitterData of version 1 loses the lifetime bit.
    SubEmitterRecord record;
    ParticleTestTree element("SubEmitterData", 1);
    element.Add(0, "type", "int", 4);
    element.Add(0, "properties", "int", 4);
    ParticleTestConvertingRead(record, "SubEmitterData", element.tree, ParticleTestBytes().U32(1).U32(15).data);
    EXPECT_EQ(record.type, 1);
    EXPECT_EQ(record.properties, 7);

    // Streamed: the count, then per entry the reference as a 32-bit file and a 64-bit path identifier, the
    // type and the properties, laid out by hand so that writer and reader cannot agree on a wrong form.
    const std::vector<uint8_t> stored = ParticleTestBytes().U8(1).U8(0).U8(0).U8(0).U32(1).U32(77).U32(0).U32(0).U32(1).U32(3).data;
    SubModule written;
    written.enabled = true;
    written.subEmitters.push_back(SubEmitterRecord{77, 1, 3});
    EXPECT_EQ(ParticleTestModuleBytes(written), stored);
    SubModule read;
    read.subEmitters.push_back(SubEmitterRecord{5, 2, 15});
    read.subEmitters.push_back(SubEmitterRecord{6, 2, 15});
    ASSERT_TRUE(ParticleTestReadModule(read, stored));
    ASSERT_EQ(read.subEmitters.size(), 1u) << "the list takes the stored count";
    EXPECT_EQ(read.subEmitters[0].emitterInstanceID, 77);
    EXPECT_EQ(read.subEmitters[0].type, 1);
    EXPECT_EQ(read.subEmitters[0].properties, 3);
}

// The stored layout of version 2: the list of three-field records, each record of its own version 2.
TEST(SubModuleRecord, StoredLayoutNamesItsFieldsInOrder)
{
    SubModule m;
    const TypeTree tree = ParticleTestModuleTree(m);
    TypeTreeIterator root(&tree, 0);
    EXPECT_EQ(root.Version(), 2);
    EXPECT_EQ(ParticleTestTreeOutline(tree),
        "enabled bool align\n"
        "subEmitters vector align\n"
        "  Array Array\n"
        "    size int\n"
        "    data SubEmitterData\n"
        "      emitter PPtr<ParticleSystem>\n"
        "        m_FileID int\n"
        "        m_PathID SInt64\n"
        "      type int\n"
        "      properties int\n");
    TypeTreeIterator data = root.FirstChild().Next().FirstChild().FirstChild().Next();
    EXPECT_EQ(data.Version(), 2);
}

// An update's preparation takes a counted reference to the mesh data of its own shape and of its children's;
// the job's end gives back exactly those, so a child's own update, prepared while its spawner still holds
// the child's data, neither takes another nor drops the spawner's. Held data outlives its mesh.
TEST_F(SubFixture, AnUpdateHoldsTheMeshDataItTookUntilItsEnd)
{
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_TRUE(MeshSetVertices(*mesh, positions, 3));
    ASSERT_TRUE(MeshSetTriangles(*mesh, indices, 3, 0, kMeshTopologyTriangles, kMeshIndices16));
    for (ParticleSystem* system : {parent, child})
    {
        ShapeModule& shape = system->GetModules().shape;
        shape.enabled = true;
        shape.type = kShapeMesh;
        shape.mesh = PPtr<Mesh>(mesh);
    }
    List(*parent, {{child->GetInstanceID(), 0, 0}});
    SharedMeshData* data = mesh->AcquireSharedData(); // the test's own reference: 2 with the mesh's
    ShapeModule& childShape = child->GetModules().shape;

    ParticleUpdateJobData parentJob, childJob;
    InitParticleUpdateJobData(parentJob, *parent);
    InitParticleUpdateJobData(childJob, *child);
    PrepareParticleModuleJob(parentJob);
    EXPECT_EQ(data->refCount.load(), 4) << "the parent's shape and the child's";
    EXPECT_EQ(childShape.meshDataHolder, parent->GetInstanceID());
    PrepareParticleModuleJob(childJob);
    EXPECT_EQ(data->refCount.load(), 4) << "the child's data is still held";

    DestroyObjectAndFree(mesh);
    EXPECT_EQ(data->refCount.load(), 3) << "held past the mesh";
    ParticleModuleOps::shapeReleaseJobData(childJob, childShape);
    EXPECT_EQ(data->refCount.load(), 3) << "the child's job took nothing";
    for (ShapeModule* shape : {&childShape, &parent->GetModules().shape})
        ParticleModuleOps::shapeReleaseJobData(parentJob, *shape);
    EXPECT_EQ(data->refCount.load(), 1);
    EXPECT_EQ(childShape.acquiredMeshData.Get(), nullptr);
    ReleaseParticleModuleJob(parentJob);
    ReleaseParticleModuleJob(childJob);
    MeshSharedDataRelease(data);
}

// A child listed by two spawners: the second spawner's preparation waits for the first spawner's job to give
// the child's data back, and then takes it for its own job, which would otherwise place nothing.
TEST_F(SubFixture, ASecondSpawnerWaitsForTheFirstToGiveTheChildsMeshDataBack)
{
    const bool hadQueue = IsJobQueueCreated();
    if (!hadQueue)
        InitializeJobSystem();
    ParticleSystem* first = Make("First");
    ParticleSystem* second = Make("Second");
    ParticleSystem* child = Make("Child");
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_TRUE(MeshSetVertices(*mesh, positions, 3));
    ASSERT_TRUE(MeshSetTriangles(*mesh, indices, 3, 0, kMeshTopologyTriangles, kMeshIndices16));
    ShapeModule& shape = child->GetModules().shape;
    shape.enabled = true;
    shape.type = kShapeMesh;
    shape.mesh = PPtr<Mesh>(mesh);
    List(*second, {{child->GetInstanceID(), 0, 0}});

    // The first spawner's update stands in: it took the child's data and gives it back at its end.
    ParticleUpdateJobData firstJob;
    InitParticleUpdateJobData(firstJob, *first);
    ASSERT_TRUE(ShapeMeshPrepare(shape, child));
    shape.meshDataHolder = first->GetInstanceID();
    struct InFlight
    {
        ShapeModule* shape;
        std::atomic<bool> release{false};
    } flight;
    flight.shape = &shape;
    auto update = [](void* data) {
        InFlight& f = *static_cast<InFlight*>(data);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!f.release.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ShapeMeshRelease(*f.shape);
    };
    ASSERT_TRUE(ScheduleJob(first->m_JobFence, update, &flight));
    first->m_JobPending = 1;
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *second);
    PrepareParticleModuleJob(job);
    flight.release = true;
    SyncFence(first->m_JobFence);
    first->m_JobPending = 0;
    EXPECT_NE(shape.acquiredMeshData.Get(), nullptr) << "taken again for the second spawner's job";
    EXPECT_EQ(shape.meshDataHolder, second->GetInstanceID());
    ReleaseParticleModuleJob(job);
    EXPECT_EQ(shape.acquiredMeshData.Get(), nullptr) << "given back with the job";
    DestroyObjectAndFree(mesh);
    if (!hadQueue)
        ShutdownJobSystem();
}

// A child whose own update is still in flight (one listed under two roots) is waited for before its shape is
// prepared for the spawner's update: the preparation builds the mesh cache that the child's update reads.
TEST_F(SubFixture, AChildStillUpdatingIsWaitedForBeforeItsShapeIsPrepared)
{
    const bool hadQueue = IsJobQueueCreated();
    if (!hadQueue)
        InitializeJobSystem();
    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    Mesh* mesh = ObjectProduce<Mesh>();
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_TRUE(MeshSetVertices(*mesh, positions, 3));
    ASSERT_TRUE(MeshSetTriangles(*mesh, indices, 3, 0, kMeshTopologyTriangles, kMeshIndices16));
    ShapeModule& shape = child->GetModules().shape;
    shape.enabled = true;
    shape.type = kShapeMesh;
    shape.mesh = PPtr<Mesh>(mesh);
    List(*parent, {{child->GetInstanceID(), 0, 0}});

    // The child's update stands in: it runs until released (or a while has passed) and then looks at the cache.
    struct InFlight
    {
        const ShapeModule* shape;
        std::atomic<bool> release{false};
        int32_t cacheSeen = -1;
    } flight;
    flight.shape = &shape;
    auto update = [](void* data) {
        InFlight& f = *static_cast<InFlight*>(data);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!f.release.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        f.cacheSeen = f.shape->meshCacheSource;
    };
    ASSERT_TRUE(ScheduleJob(child->m_JobFence, update, &flight));
    child->m_JobPending = 1;
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    PrepareParticleModuleJob(job);
    flight.release = true;
    SyncFence(child->m_JobFence);
    child->m_JobPending = 0;
    EXPECT_EQ(flight.cacheSeen, 0) << "the child's update ended before its shape was prepared";
    EXPECT_EQ(shape.meshCacheSource, mesh->GetInstanceID());
    ReleaseParticleModuleJob(job);
    DestroyObjectAndFree(mesh);
    if (!hadQueue)
        ShutdownJobSystem();
}
