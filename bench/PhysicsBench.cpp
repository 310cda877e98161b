// The tower scene's physics step: eight static ring pieces moved every step and 200 boxes bouncing on them
// with collision handlers, through the engine's fixed update (transform sync, the kit step, write-back
// and messages), against the same world stepped in Bullet directly, measured in the same run. And 10 000
// closest raycasts through the engine's filters against Bullet's closest-hit ray test. And the memory under
// the Physics label (the allocator serving it) over 10 000 steps of a smaller tower: it stays flat.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
typedef std::chrono::steady_clock Clock;

const int kRingPieces = 8;
const int kBodies = 200;
const float kStep = 0.02f;

// Puts piece i on a circle of radius 4 in the XZ plane, the pieces 2π/8 (about 0.785 rad) apart.
// With i = 2 and angle 0, a is about 1.571 and the piece lands at (0, 0, 4). Both towers place and
// move their rings through this, so they stay the same scene.
Vector3f RingPosition(int i, float angle)
{
    const float a = angle + static_cast<float>(i) * 6.2831853f / kRingPieces;
    return Vector3f(std::cos(a) * 4.0f, 0.0f, std::sin(a) * 4.0f);
}

// The integer division i / 10 picks a layer and the remainder a place in it, so 200 bodies make 20
// layers with heights from 1.0 to 23.8. Body 23 gets x = 3 - 4.5 = -1.5, y = 1 + 2 * 1.2 = 3.4 and
// z = 2 * 0.3 - 1 = -0.4.
Vector3f BodyPosition(int i) { return Vector3f(static_cast<float>(i % 10) - 4.5f, 1.0f + static_cast<float>(i / 10) * 1.2f, static_cast<float>(i % 7) * 0.3f - 1.0f); }

// A component that handles the collision messages, so every pair asks for reports.
class BenchCollisionHandler : public Component
{
public:
    BenchCollisionHandler(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    // The mask has one bit per message, set at the message's ID.
    uint32_t GetSupportedMessages() override { return 1u << kEnterContact.messageID; }
};

struct EngineTower
{
    std::vector<GameObject*> objects;
    std::vector<Transform*> ring;
    PhysicsManager* manager = nullptr;

    // Builds an active game object with a transform and a box collider, and records it in objects
    // for the destructor. The transform has to go in first, because the position is written
    // through QueryComponent without a null check.
    GameObject* Make(const char* name, const Vector3f& position, const Vector3f& size)
    {
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName(name);
        go->AddComponentAtFront(ObjectProduce<Transform>());
        go->Activate();
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), position);
        BoxCollider* box = ObjectProduce<BoxCollider>();
        box->Reset();
        go->AddComponentInternal(box);
        box->SetSize(size);
        objects.push_back(go);
        return go;
    }

    // The physics manager is put in its global slot and woken before the first collider or body is
    // made, and the destructor frees it only after all of them are gone.
    explicit EngineTower(int bodies = kBodies)
    {
        manager = ObjectProduce<PhysicsManager>();
        SetGameManager(kPhysicsManagerSlot, manager);
        manager->Reset();
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        for (int i = 0; i < kRingPieces; ++i)
            ring.push_back(Make("ring", RingPosition(i, 0.0f), Vector3f(3.0f, 0.5f, 3.0f))->QueryComponent<Transform>());
        for (int i = 0; i < bodies; ++i)
        {
            // The full size of 0.5 matches the reference tower's half extents of 0.25. Ring pieces
            // get no Rigidbody, so only these boxes fall.
            GameObject* go = Make("ball", BodyPosition(i), Vector3f(0.5f, 0.5f, 0.5f));
            go->AddComponentInternal(ObjectProduce<BenchCollisionHandler>());
            Rigidbody* body = ObjectProduce<Rigidbody>();
            body->Reset();
            go->AddComponentInternal(body);
        }
    }

    // Every object is deactivated before the first one is destroyed, so no object is still active
    // while its neighbours are being freed.
    ~EngineTower()
    {
        for (GameObject* go : objects)
            go->Deactivate();
        for (GameObject* go : objects)
        {
            // The component pointers are copied out first, since the loop below frees the
            // components one by one and should not depend on the game object's own list meanwhile.
            std::vector<Object*> components;
            for (size_t c = 0; c < go->GetComponentCount(); ++c)
                components.push_back(go->GetComponentAtIndex(c));
            go->WillDestroyGameObject();
            // This looks the transform up through the game object, so it has to run before the
            // components are freed.
            TransformDetachForDestroy(*go->QueryComponent<Transform>());
            // The test comes before the decrement, so four components are visited as 3, 2, 1, 0
            // and the unsigned index never wraps inside the body.
            for (size_t c = components.size(); c-- > 0;)
                DestroyObjectAndFree(components[c]);
            DestroyObjectAndFree(go);
        }
        DestroyObjectAndFree(manager);
        SetGameManager(kPhysicsManagerSlot, nullptr);
    }

    // The angle is absolute: each call recomputes the ring positions from scratch, so no rounding
    // error builds up in the ring over many steps.
    void Step(float angle)
    {
        for (int i = 0; i < kRingPieces; ++i)
            TransformSetWorldPosition(*ring[size_t(i)], RingPosition(i, angle));
        manager->Simulate(kStep);
    }
};

// Member order matters here. The world is built from pointers to the configuration, dispatcher,
// broadphase and solver, so those are declared before it. The two vectors come after the world and
// are therefore destroyed before it, which is why the destructor has to take their objects out of
// the world first.
struct BulletTower
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    // btBoxShape takes half extents, so these are half of the 3.0 x 0.5 x 3.0 that EngineTower
    // gives its ring pieces.
    btBoxShape ringShape{btVector3(1.5f, 0.25f, 1.5f)};
    btBoxShape bodyShape{btVector3(0.25f, 0.25f, 0.25f)};
    std::vector<std::unique_ptr<btCollisionObject>> ring;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    int touching = 0;

    BulletTower()
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        for (int i = 0; i < kRingPieces; ++i)
        {
            auto piece = std::make_unique<btCollisionObject>();
            piece->setCollisionShape(&ringShape);
            const Vector3f p = RingPosition(i, 0.0f);
            piece->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
            world.addCollisionObject(piece.get());
            ring.push_back(std::move(piece));
        }
        btVector3 inertia;
        // A non-zero mass with its inertia makes the bodies dynamic; a mass of zero would make
        // them static. For a 0.5 cube of mass 1 each axis gets (0.25 + 0.25) / 12, about 0.042.
        bodyShape.calculateLocalInertia(1.0f, inertia);
        for (int i = 0; i < kBodies; ++i)
        {
            const Vector3f p = BodyPosition(i);
            // There is no motion state, so the body takes its starting place from
            // m_startWorldTransform.
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &bodyShape, inertia);
            info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z));
            auto body = std::make_unique<btRigidBody>(info);
            world.addRigidBody(body.get());
            bodies.push_back(std::move(body));
        }
    }

    ~BulletTower()
    {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
        for (auto& piece : ring)
            world.removeCollisionObject(piece.get());
    }

    void Step(float angle)
    {
        for (int i = 0; i < kRingPieces; ++i)
        {
            const Vector3f p = RingPosition(i, angle);
            ring[size_t(i)]->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
        }
        // Zero substeps selects Bullet's variable step: one step of exactly kStep per call, with
        // no leftover time carried over or interpolated.
        world.stepSimulation(kStep, 0, kStep);
        // What a caller reading the contacts would do.
        touching = 0;
        // A manifold can exist for a pair whose bounds merely overlap, so only those holding at
        // least one contact point are counted.
        for (int m = 0; m < dispatcher.getNumManifolds(); ++m)
            touching += dispatcher.getManifoldByIndexInternal(m)->getNumContacts() > 0;
    }
};

bool RegisterBenchClasses()
{
    return AddBenchClassRegistration([] {
        // The record is static because its address is handed to the registry and has to outlive
        // this call.
        static Type record = ORVIX_UNREGISTERED_TYPE_RECORD;
        TypeRegistrationDesc desc = {};
        desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
        desc.init.base = TypeOf(Component);
        desc.init.factory = &ProduceObjectOfClass<BenchCollisionHandler>;
        desc.init.name = "BenchCollisionHandler";
        desc.init.classID = 900401;
        desc.type = &record;
        GetTypeRegistry()->RegisterClassType(desc);
    });
}
// Its initializer runs during static initialization, which hands the registration callback over
// before any benchmark starts.
const bool s_Registered = RegisterBenchClasses();

// On failure this has already marked the benchmark as skipped, so callers only need to return, and
// do so before building a tower.
bool KitStarted(benchmark::State& state)
{
    EnsureBenchLoading();
    if (!GetKitPhysics())
        state.SkipWithError("the physics kit did not start");
    return GetKitPhysics() != nullptr;
}

void BM_PhysicsTowerStep(benchmark::State& state)
{
    if (!KitStarted(state))
        return;
    EngineTower ours;
    BulletTower reference;
    double oursSeconds = 0.0, referenceSeconds = 0.0;
    float angle = 0.0f;
    for (auto _ : state)
    {
        // At 0.02 s a step this is 1.75 rad/s, a full turn in about 180 steps.
        angle += 0.035f;
        const Clock::time_point a = Clock::now();
        ours.Step(angle);
        const Clock::time_point b = Clock::now();
        reference.Step(angle);
        const Clock::time_point c = Clock::now();
        oursSeconds += Seconds(a, b);
        referenceSeconds += Seconds(b, c);
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["steps_per_second"] = steps / oursSeconds;
    state.counters["reference_steps_per_second"] = steps / referenceSeconds;
    // Above 1 means the engine is faster: 2 s for Bullet against 4 s for the engine gives 0.5.
    state.counters["ratio_vs_reference"] = referenceSeconds / oursSeconds;
}
// The time the library itself reports covers both towers; only the counters separate them.
BENCHMARK(BM_PhysicsTowerStep)->UseRealTime();

void BM_PhysicsRaycastClosest(benchmark::State& state)
{
    if (!KitStarted(state))
        return;
    // Neither tower is stepped here, so the rays meet the boxes in their starting layout.
    EngineTower ours;
    BulletTower reference;
    const int kRays = 10000;
    double oursSeconds = 0.0, referenceSeconds = 0.0;
    int hits = 0;
    for (auto _ : state)
    {
        const Clock::time_point a = Clock::now();
        for (int i = 0; i < kRays; ++i)
        {
            RaycastHit hit;
            // The rays form a 100 x 100 grid, 0.1 apart, pointing straight down from y = 20. Ray
            // 250 starts at x = 50 * 0.1 - 5 = 0 and z = 2 * 0.1 - 5 = -4.8. The layers from 21.4
            // up lie above the origins and are never hit.
            const PhysicsRay ray{Vector3f(static_cast<float>(i % 100) * 0.1f - 5.0f, 20.0f, static_cast<float>(i / 100) * 0.1f - 5.0f), Vector3f(0, -1, 0)};
            hits += RaycastClosest(ray, hit, -1, 0, 100.0f);
        }
        const Clock::time_point b = Clock::now();
        for (int i = 0; i < kRays; ++i)
        {
            const btVector3 from(static_cast<float>(i % 100) * 0.1f - 5.0f, 20.0f, static_cast<float>(i / 100) * 0.1f - 5.0f);
            btCollisionWorld::ClosestRayResultCallback callback(from, from - btVector3(0, 100, 0));
            reference.world.rayTest(from, from - btVector3(0, 100, 0), callback);
            hits += callback.hasHit();
        }
        const Clock::time_point c = Clock::now();
        oursSeconds += Seconds(a, b);
        referenceSeconds += Seconds(b, c);
    }
    // Using the sum of both sides' hits keeps the compiler from dropping either loop.
    benchmark::DoNotOptimize(hits);
    const double rays = static_cast<double>(state.iterations()) * kRays;
    state.counters["rays_per_second"] = rays / oursSeconds;
    state.counters["reference_rays_per_second"] = rays / referenceSeconds;
    state.counters["ratio_vs_reference"] = referenceSeconds / oursSeconds;
}
BENCHMARK(BM_PhysicsRaycastClosest)->UseRealTime();

void BM_PhysicsMemoryOverSteps(benchmark::State& state)
{
    if (!KitStarted(state))
        return;
    BaseAllocator* allocator = GetAllocatorForLabel(kMemPhysics);
    if (!allocator)
    {
        state.SkipWithError("no allocator serves the Physics label");
        return;
    }
    // Twenty bodies keep 10 000 steps short; contacts, pairs and reports still come and go every step.
    EngineTower ours(20);
    float angle = 0.0f;
    // These untimed steps let the boxes reach the ring and the containers grow before the baseline
    // is taken.
    for (int i = 0; i < 500; ++i)
        ours.Step(angle += 0.035f);
    const uint64_t start = allocator->GetAllocatedMemorySize();
    uint64_t largest = start;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
        {
            ours.Step(angle += 0.035f);
            const uint64_t now = allocator->GetAllocatedMemorySize();
            largest = now > largest ? now : largest;
        }
    state.counters["bytes_at_start"] = static_cast<double>(start);
    // Both sizes become doubles before the subtraction, so memory that shrank shows as a negative
    // number instead of wrapping. The peak below can subtract unsigned values because largest
    // begins at start and never drops.
    state.counters["growth_bytes"] = static_cast<double>(allocator->GetAllocatedMemorySize()) - static_cast<double>(start);
    state.counters["peak_growth_bytes"] = static_cast<double>(largest - start);
}
BENCHMARK(BM_PhysicsMemoryOverSteps)->UseRealTime();
} // namespace
