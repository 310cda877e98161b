// The collision module against the real physics world: particles fall under the scene's gravity onto a
// floor collider and stay above it, found through the raycast interface the physics manager installs.
#include <gtest/gtest.h>

#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleModules/TriggerModule.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Modules/Physics/PhysicsModule.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
struct WorldCollisionTest : PhysicsTest
{
    // The module interface gives the particles the scene's gravity, as at the player's start-up.
    void SetUp() override
    {
        PhysicsTest::SetUp();
        RegisterPhysicsModule(callbacks);
        callbacks.initialize.Invoke();
    }
    void TearDown() override
    {
        callbacks.cleanup.Invoke();
        GetParticleUpdateManager().SyncAll();
        for (GameObject* go : systems)
            DestroyGameObjectHierarchy(*go);
        systems.clear();
        PhysicsTest::TearDown();
    }
    // A 20 x 1 x 20 slab whose top face is the plane y = 0.
    void Floor()
    {
        GameObject* floor = Make("Floor");
        TransformSetWorldPosition(T(floor), Vector3f(0, -0.5f, 0));
        Box(floor, Vector3f(20, 1, 20));
    }
    // A burst of eight still particles of size 0.2 two units up, falling with the scene's gravity.
    ParticleSystem* Dropper(int32_t collisionMode)
    {
        LogCapture quiet; // the renderer a particle system's reset asks for is not needed here
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Dropper", components);
        systems.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(0, 2, 0));
        ParticleSystem* s = go->QueryComponent<ParticleSystem>();
        ParticleSystemModuleSet& m = s->GetModules();
        s->GetSettings().startDelay.scalar = 0.0f;
        s->GetSettings().simulationSpace = kParticleSimulationWorld;
        ResetMinMaxCurve(m.initial.startLifetime, kMinMaxCurveScalar, 10.0f);
        ResetMinMaxCurve(m.initial.startSpeed, kMinMaxCurveScalar, 0.0f);
        ResetMinMaxCurve(m.initial.startSizeX, kMinMaxCurveScalar, 0.2f);
        ResetMinMaxCurve(m.initial.gravityModifier, kMinMaxCurveScalar, 1.0f);
        m.shape.enabled = false;
        m.emission.enabled = true;
        ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 0.0f);
        m.emission.burstCount = 1;
        m.emission.bursts[0].time = 0.0f;
        ResetMinMaxCurve(m.emission.bursts[0].count, kMinMaxCurveScalar, 8.0f);
        m.emission.bursts[0].cycleCount = 1;
        m.collision.enabled = true;
        m.collision.type = 1;
        m.collision.collisionMode = collisionMode;
        ResetMinMaxCurve(m.collision.m_Bounce, kMinMaxCurveScalar, 0.0f);
        return s;
    }

    GlobalCallbacks callbacks;
    std::vector<GameObject*> systems;
};
} // namespace

TEST_F(WorldCollisionTest, FallingParticlesComeToRestOnAFloorCollider)
{
    ASSERT_NE(GetRaycastInterface(), nullptr);
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    Floor();
    struct Case
    {
        const char* name;
        int32_t collisionMode;
        bool held;
    };
    // World mode in three dimensions meets the floor; the two-dimensional mode has no physics here and
    // lets the particles fall through.
    const Case cases[] = {{"3D", 0, true}, {"2D", 1, false}};
    for (const Case& c : cases)
    {
        ParticleSystem* s = Dropper(c.collisionMode);
        ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 2.0f);
        const ParticleStorage& p = s->GetParticles();
        ASSERT_EQ(p.GetParticleCount(), 8u) << c.name;
        for (size_t i = 0; i < p.GetParticleCount(); ++i)
        {
            if (c.held)
            {
                // Resting on the top face: the centre no deeper than its radius, and no longer falling.
                EXPECT_GT(p.positionY[i], 0.0f) << c.name << " particle " << i;
                EXPECT_LT(p.positionY[i], 0.3f) << c.name << " particle " << i;
                EXPECT_GT(p.velocityY[i], -1.0f) << c.name << " particle " << i;
            }
            else
                EXPECT_LT(p.positionY[i], -10.0f) << c.name << " particle " << i;
        }
    }
}

// The trigger module against real colliders: a reference names any component of the volume's game object,
// whose collider is found among its components; the particle's sphere is swept over the step, so a thin
// volume crossed within one step still holds it; an inactive volume holds nothing.
TEST_F(WorldCollisionTest, TriggerVolumesComeFromTheReferencedGameObjects)
{
    struct Case
    {
        const char* name;
        Vector3f centre, size;
        int32_t inside, enter;
        float radiusScale;
        bool active, referenced;
        size_t survivors;
    };
    const Case cases[] = {
        // Born inside a box around the emitter: the default action kills them.
        {"around", Vector3f(0, 2, 0), Vector3f(4, 4, 4), kParticleTriggerKill, kParticleTriggerIgnore, 1.0f, true, true, 0},
        // A slab far thinner than a step's fall, and spheres far smaller than the slab: only the sweep meets it.
        {"thin", Vector3f(0, 0, 0), Vector3f(20, 0.01f, 20), kParticleTriggerIgnore, kParticleTriggerKill, 0.01f, true, true, 0},
        {"inactive", Vector3f(0, 0, 0), Vector3f(20, 0.01f, 20), kParticleTriggerIgnore, kParticleTriggerKill, 0.01f, false, true, 8},
        {"unreferenced", Vector3f(0, 2, 0), Vector3f(4, 4, 4), kParticleTriggerKill, kParticleTriggerIgnore, 1.0f, true, false, 8},
    };
    for (const Case& c : cases)
    {
        GameObject* volume = Make(c.name);
        TransformSetWorldPosition(T(volume), c.centre);
        Box(volume, c.size);
        if (!c.active)
            volume->Deactivate();
        ParticleSystem* s = Dropper(0);
        TriggerModule& trigger = s->GetModules().trigger;
        s->GetModules().collision.enabled = false;
        trigger.enabled = true;
        trigger.inside = c.inside;
        trigger.enter = c.enter;
        trigger.radiusScale = c.radiusScale;
        if (c.referenced)
            trigger.shapes[2] = PPtr<Component>(T(volume).GetInstanceID());
        ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 2.0f);
        EXPECT_EQ(s->GetParticles().GetParticleCount(), c.survivors) << c.name;
        if (c.survivors > 0)
        {
            EXPECT_LT(s->GetParticles().positionY[0], -10.0f) << c.name << ": the particles fell through the volume's place";
        }
    }
}

// With collision messages on, each run of events against one body sends "OnParticleCollision" to the
// system's game object and then to the body's; an event whose body is gone sends nothing and does not end
// the run it interrupts.
TEST_F(WorldCollisionTest, CollisionMessagesGoToBothGameObjectsOncePerBody)
{
    GameObject* floor = Make("Floor");
    TransformSetWorldPosition(T(floor), Vector3f(0, -0.5f, 0));
    const int32_t floorBody = Box(floor, Vector3f(20, 1, 20))->GetInstanceID();
    Record(floor, {});
    GameObject* wall = Make("Wall");
    TransformSetWorldPosition(T(wall), Vector3f(30, 0, 0));
    const int32_t wallBody = Box(wall, Vector3f(1, 1, 1))->GetInstanceID();
    Record(wall, {});
    ParticleSystem* s = Dropper(0);
    s->GetModules().collision.collisionMessages = true;
    Record(&s->GetGameObject(), {});

    ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 2.0f);
    EXPECT_EQ(g_Recorded, (std::vector<RecordedMessage>{
                              {0, "Dropper", "OnParticleCollision", "Floor", 0, 0},
                              {0, "Floor", "OnParticleCollision", "Dropper", 0, 0},
                          }));

    GameObject* gone = Make("Gone");
    const int32_t goneBody = Box(gone, Vector3f(1, 1, 1))->GetInstanceID();
    made.pop_back();
    DestroyGameObjectHierarchy(*gone);
    ASSERT_EQ(FindRegisteredObject(goneBody), nullptr);
    ParticleStorage& p = s->GetParticles();
    p.collisionEvents.clear();
    const float v[3] = {0.0f, 0.0f, 0.0f};
    for (int32_t body : {floorBody, goneBody, floorBody, wallBody, wallBody})
        p.AddCollisionEvent(v, v, v, body, body);
    g_Recorded.clear();
    ParticleSystemCompleteUpdateOnMainThread(*s);
    EXPECT_EQ(g_Recorded, (std::vector<RecordedMessage>{
                              {0, "Dropper", "OnParticleCollision", "Floor", 0, 0},
                              {0, "Floor", "OnParticleCollision", "Dropper", 0, 0},
                              {0, "Dropper", "OnParticleCollision", "Wall", 0, 0},
                              {0, "Wall", "OnParticleCollision", "Dropper", 0, 0},
                          }));
}
