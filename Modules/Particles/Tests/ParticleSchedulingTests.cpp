// The frame's update of registered systems, simulation, prewarm and the transform cache, on real
// components. The object model comes up through the test environment of ParticleSystemTests.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Platform/HostClock.h"
#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemSimulate.h"
#include "Modules/Particles/ParticleSystemTransforms.h"
#include "Modules/Particles/ParticleSystemUpdate.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Modules/Particles/ParticlesModule.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
// Spawner to the systems the fake hook reports for it. Tests fill it before a frame. Looking up a
// system that has no entry creates an empty one, so such a system simply has no sub-emitters.
std::map<ParticleSystem*, std::vector<ParticleSystem*>> s_SubEmitters;
// Guards s_Updated while jobs run, since releases may come from several workers at once. The tests
// read and clear the list without it, so they must do that outside a frame.
std::mutex s_OrderLock;
// Systems in the order their jobs were released. Duplicates are kept, so the list's size and
// std::count reveal a system that ran twice.
std::vector<ParticleSystem*> s_Updated;

// Writes at most `capacity` pointers and returns the number written, not the number there are.
// With 150 listed and room for 100 it returns 100, so a caller that gets its full capacity back
// can't tell an exact fit from a cut list and has to ask again with more room.
size_t FakeSubEmitters(ParticleSystem& system, ParticleSystem** out, size_t capacity)
{
    const std::vector<ParticleSystem*>& subs = s_SubEmitters[&system];
    const size_t n = std::min(subs.size(), capacity);
    std::copy(subs.begin(), subs.begin() + static_cast<std::ptrdiff_t>(n), out);
    return n;
}

// Installed as the release hook, so a system's place in the list is the moment its job was given
// back, not the moment it was scheduled.
void RecordUpdate(ParticleUpdateJobData& job)
{
    std::lock_guard<std::mutex> lock(s_OrderLock);
    s_Updated.push_back(job.system);
}

// Several tests call TearDown and SetUp themselves to get a clean state between passes, so both
// have to work any number of times within one test.
struct SchedulingTest : ::testing::Test
{
    void SetUp() override
    {
        s_SubEmitters.clear();
        s_Updated.clear();
        // The empty braces null the hooks not set here. A test that needs another hook copies the
        // installed set, adds to it and installs that, which keeps the two below in force.
        ParticleModuleHooks hooks = {};
        hooks.subEmitters = &FakeSubEmitters;
        hooks.releaseJob = &RecordUpdate;
        SetParticleModuleHooks(&hooks);
    }
    void TearDown() override
    {
        ParticleUpdateManager& manager = GetParticleUpdateManager();
        // Waits for running jobs first: a job still in flight would otherwise work on a system
        // that the next lines destroy.
        manager.SyncAll();
        for (GameObject* go : objects)
            DestroyGameObjectHierarchy(*go);
        objects.clear();
        // Takes index 0 each time because the list shrinks with every removal; counting an index
        // upwards would step over entries. This leaves the manager empty for the next pass or
        // test.
        while (manager.GetSystemCount() != 0)
            manager.Unregister(*manager.GetSystem(0));
        SetParticleModuleHooks(nullptr);
        // Undone here for the tests that switch it on, so that the flag doesn't leak into the next
        // one.
        SetWorldPlayingFlag(false);
    }

    // Builds an object with a transform and a particle system, not registered and not playing.
    // Tests register it or play it themselves.
    ParticleSystem* Make(const char* name, Transform* parent = nullptr)
    {
        LogCapture quiet; // the renderer the reset adds is not linked here
        // The list of component names ends at the null pointer.
        const char* components[] = {"Transform", "ParticleSystem", nullptr};
        GameObject* go = CreateGameObjectWithComponents(name, components);
        // Only objects made without a parent go into `objects`. A child is destroyed with its
        // parent's hierarchy, and listing it as well would destroy it twice.
        if (parent != nullptr)
            TransformSetParent(*go->QueryComponent<Transform>(), parent, kWorldPositionStays);
        else
            objects.push_back(go);
        ParticleSystem* system = go->QueryComponent<ParticleSystem>();
        // Zero gravity leaves a particle's velocity as the test sets it, so expected positions are
        // plain speed times time.
        ResetMinMaxCurve(system->GetModules().initial.gravityModifier, kMinMaxCurveScalar, 0.0f);
        return system;
    }
    // Runs the two halves in player loop order. s_Updated is complete only once the second half
    // has returned.
    void Frame()
    {
        ParticleUpdateManagerBeginUpdateAll();
        ParticleUpdateManagerEndUpdateAll();
    }
    // Index of the first release of `s`. For a system that never ran it is the list's size, which
    // compares as later than all that did run; check the size of s_Updated before trusting an
    // order comparison.
    static size_t Position(ParticleSystem* s)
    {
        return static_cast<size_t>(std::find(s_Updated.begin(), s_Updated.end(), s) - s_Updated.begin());
    }

    // Root objects that TearDown destroys. A test whose object is destroyed earlier has to take it
    // out of here.
    std::vector<GameObject*> objects;
};

// Runs `body` once without the job system (updates inline) and once with its workers.
template<class Body>
void WithAndWithoutWorkers(Body body)
{
    // The body runs twice in the same test, so it must clean up what it made before it returns.
    // The job system is running again when this function ends.
    ShutdownJobSystem();
    body("no workers");
    InitializeJobSystem();
    body("workers");
}
} // namespace

// A spawns B and C, and B spawns C as well. C can be reached at depth 1 and depth 2, and the
// deeper one has to win, giving the order A, B, C.
TEST_F(SchedulingTest, SubEmittersRunAfterTheirDeepestSpawner)
{
    WithAndWithoutWorkers([this](const char* mode) {
        ParticleSystem* a = Make("A");
        ParticleSystem* b = Make("B");
        ParticleSystem* c = Make("C");
        a->GetModules().sub.enabled = b->GetModules().sub.enabled = true;
        // C is listed before B on purpose: running sub-emitters in listing order would give A, C,
        // B and fail the checks below.
        s_SubEmitters[a] = {c, b};
        s_SubEmitters[b] = {c};
        ParticleUpdateManager& manager = GetParticleUpdateManager();
        // C registers first: still it is no root, and runs once, after B.
        for (ParticleSystem* s : {c, b, a})
            manager.Register(*s);
        s_Updated.clear();
        Frame();
        // Three releases for three systems: C has two spawners and must still run once. Position
        // looks at first occurrences only, so a second run of C would show up here and nowhere
        // else.
        ASSERT_EQ(s_Updated.size(), 3u) << mode;
        EXPECT_LT(Position(a), Position(b)) << mode;
        EXPECT_LT(Position(b), Position(c)) << mode;
        // The frame itself sets both flags from the hook's answers; the test sets neither.
        for (ParticleSystem* s : {b, c})
        {
            EXPECT_TRUE(s->GetState().isSubEmitter) << mode;
            EXPECT_TRUE(s->GetState().stopEmitting) << mode;
        }
        EXPECT_FALSE(a->GetState().isSubEmitter) << mode;
        // Fresh objects, hooks and lists for the second pass, because the lambda is called again
        // on the same fixture.
        TearDown();
        SetUp();
    });
}

// A system with more sub-emitters than the first room asked of the module still has every one of them
// below it, none left to run as a root.
TEST_F(SchedulingTest, EverySubEmitterOfAManyChildSystemIsBelowIt)
{
    ParticleSystem* root = Make("Root");
    root->GetModules().sub.enabled = true;
    ParticleUpdateManager& manager = GetParticleUpdateManager();
    manager.Register(*root);
    for (int i = 0; i < 150; ++i)
    {
        ParticleSystem* s = Make("Child");
        s_SubEmitters[root].push_back(s);
        manager.Register(*s);
    }
    s_Updated.clear();
    Frame();
    // The root plus its 150 children, one release apiece. A child that ran both on its own and
    // below the root would push the count past 151.
    ASSERT_EQ(s_Updated.size(), 151u);
    EXPECT_EQ(Position(root), 0u);
    for (ParticleSystem* s : s_SubEmitters[root])
        EXPECT_TRUE(s->GetState().isSubEmitter);
}

// Neither root lies below the other, so no order of parent and child covers the shared system. The
// message is expected once per frame, neither once per root nor just the first time.
TEST_F(SchedulingTest, ASubEmitterOfTwoRootsIsReportedEveryFrame)
{
    WithAndWithoutWorkers([this](const char* mode) {
        ParticleSystem* a = Make("A");
        ParticleSystem* b = Make("B");
        ParticleSystem* shared = Make("Shared");
        a->GetModules().sub.enabled = b->GetModules().sub.enabled = true;
        s_SubEmitters[a] = {shared};
        s_SubEmitters[b] = {shared};
        // Starts from the installed hooks, so the fake sub-emitter list and the release recorder
        // go on working beside the new one.
        ParticleModuleHooks hooks = GetParticleModuleHooks();
        // Fills the job's own sub-emitter list from the same map the scheduling hook reads, so
        // both views of who spawns whom agree.
        hooks.prepareJob = [](ParticleUpdateJobData& job) {
            for (ParticleSystem* s : s_SubEmitters[job.system])
                job.subEmitters.push_back(ParticleJobSubEmitter{s, 0, 0});
        };
        SetParticleModuleHooks(&hooks);
        GetParticleUpdateManager().Register(*a);
        GetParticleUpdateManager().Register(*b);
        // Created inside the lambda, so the count starts from zero in each mode: two frames, one
        // message per frame, two in all.
        LogCapture log;
        Frame();
        Frame();
        EXPECT_EQ(log.Count("Sub-emitters must be children of the system that spawns them"), 2u) << mode;
        TearDown();
        SetUp();
    });
}

// A and B spawn each other, and only A is registered, so B is reached through A alone. The walk
// has to stop when it meets A again, and both systems still have to run.
TEST_F(SchedulingTest, SubEmitterCyclesEndWithOneWarning)
{
    ParticleSystem* a = Make("Loop A");
    ParticleSystem* b = Make("Loop B");
    a->GetModules().sub.enabled = b->GetModules().sub.enabled = true;
    s_SubEmitters[a] = {b};
    s_SubEmitters[b] = {a};
    GetParticleUpdateManager().Register(*a);
    LogCapture log;
    Frame();
    // Drops the first frame's releases: the run counts below are for the second frame alone, while
    // the captured log covers both frames and must hold a single warning.
    s_Updated.clear();
    Frame();
    size_t warnings = 0;
    // Adds 1 for a message that contains the text and 0 for any other.
    for (const CapturedLogMessage& m : log.Messages())
        warnings += m.message.find("reaches itself through its sub-emitters") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(std::count(s_Updated.begin(), s_Updated.end(), a), 1);
    EXPECT_EQ(std::count(s_Updated.begin(), s_Updated.end(), b), 1);

    // The list of reported systems goes with the manager: a new manager warns again.
    CleanupParticleUpdateManager();
    InitializeParticleUpdateManager();
    // The new manager starts with an empty list, so A has to be registered again before a frame
    // can reach the cycle.
    GetParticleUpdateManager().Register(*a);
    log.Clear();
    Frame();
    warnings = 0;
    for (const CapturedLogMessage& m : log.Messages())
        warnings += m.message.find("reaches itself through its sub-emitters") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

// The renderers' geometry scheduling comes and goes with the manager that waits for those jobs.
TEST_F(SchedulingTest, TheManagerOwnsTheRenderersPreparationCallback)
{
    EXPECT_TRUE(HasRendererBeforeRender(kRendererParticleSystem));
    CleanupParticleUpdateManager();
    EXPECT_FALSE(HasRendererBeforeRender(kRendererParticleSystem));
    // Brings the manager back, for the check below and also for TearDown, which uses it right
    // after this test.
    InitializeParticleUpdateManager();
    EXPECT_TRUE(HasRendererBeforeRender(kRendererParticleSystem));
}

TEST_F(SchedulingTest, FinishedSystemsStopAndRunTheirStopAction)
{
    SetWorldPlayingFlag(true);
    // The destroy action is carried out through delayed calls, so the test supplies the manager
    // that holds them and decides itself when they are processed.
    DelayedCallManager* calls = ObjectProduce<DelayedCallManager>();
    SetGameManager(kDelayedCallManagerSlot, calls);
    // One finished system per row. The rows with `subEmitter` set expect neither disabling nor
    // destruction, whatever the action says.
    struct Case
    {
        int32_t stopAction;
        bool subEmitter;
        bool activeAfter;
        bool destroyed; // at the next processing of delayed calls
    };
    // A disabled object is inactive straight after EndUpdate. A destroyed one is still active then
    // and goes away only when the delayed calls run, hence true in both of its last columns.
    const Case cases[] = {{kParticleStopActionNone, false, true, false}, {kParticleStopActionDisable, false, false, false},
        {kParticleStopActionDisable, true, true, false}, {kParticleStopActionDestroy, false, true, true},
        {kParticleStopActionDestroy, true, true, false}};
    for (const Case& k : cases)
    {
        ParticleSystem* s = Make("Finished");
        GameObject* go = &s->GetGameObject();
        // Kept because `go` may point to freed memory after the delayed calls. From then on the
        // object is looked up by its id.
        const int32_t id = go->GetInstanceID();
        s->GetSettings().stopAction = k.stopAction;
        GetParticleUpdateManager().Register(*s);
        // Playing, no longer emitting and without particles: together this is what makes a system
        // finished.
        s->GetState().playState = kParticleStatePlaying;
        s->GetState().stopEmitting = 1;
        s->GetState().isSubEmitter = k.subEmitter ? 1 : 0;
        // Runs the finishing half on its own, so it works on the flags set by hand just above.
        GetParticleUpdateManager().EndUpdate();
        EXPECT_EQ(s->GetState().playState, kParticleStateStopped);
        // Stopping also takes the system out of the manager's list, and -1 is the index of a
        // system that isn't in it.
        EXPECT_EQ(s->m_ListIndex, -1);
        EXPECT_EQ(go->IsActive(), k.activeAfter) << k.stopAction;
        calls->Update(kRunDynamicFrameRate | kRunAfterFixedUpdate);
        EXPECT_EQ(FindRegisteredObject(id) == nullptr, k.destroyed) << k.stopAction << k.subEmitter;
        // The object no longer exists, so TearDown must not destroy it again. The pointer is only
        // compared here, not followed.
        if (k.destroyed)
            objects.erase(std::find(objects.begin(), objects.end(), go));
    }
    // The slot is emptied before the manager is freed, so nothing can find a dangling pointer
    // through it.
    SetGameManager(kDelayedCallManagerSlot, nullptr);
    DestroyObjectAndFree(calls);
}

TEST_F(SchedulingTest, WorldCollisionBudgetFollowsTheQuality)
{
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    // Answers with collision type 1 and room for 1000 particles, and 0 for the other settings.
    hooks.setting = [](const ParticleSystemModuleSet&, ParticleModuleSetting which) {
        return which == kParticleSettingCollisionType ? 1.0f : which == kParticleSettingMaxParticles ? 1000.0f : 0.0f;
    };
    SetParticleModuleHooks(&hooks);
    ParticleSystem* s = Make("Collider");
    s->GetModules().collision.enabled = true;
    s->GetParticles().Reserve(64);
    s->GetParticles().Resize(40);
    GetParticleUpdateManager().Register(*s);
    int budgeted = 0;
    for (int frame = 0; frame < 10; ++frame)
    {
        GetParticleUpdateManager().DistributeRaycastBudget();
        // The budget equals the particle count, 40, in a frame where all particles may cast.
        budgeted += s->m_RaycastBudget == 40;
    }
    EXPECT_EQ(budgeted, 10); // quality 0: every particle, every frame
    s->GetModules().collision.quality = 2;
    int eligible = 0;
    for (int frame = 0; frame < 10; ++frame)
    {
        // Read before the call, because the call restarts or lowers the countdown. The first frame
        // is due because the cached quality is still that of the loop above.
        const bool due = s->m_RaycastCountdown == 0 || s->m_CachedCollisionQuality != 2;
        GetParticleUpdateManager().DistributeRaycastBudget();
        eligible += due && s->m_RaycastCountdown == s->m_RaycastCountdownReset && s->m_RaycastCountdownReset == 4;
    }
    // Frame 0 is due and sets the countdown to 4. Frames 1 to 4 bring it down to 0, frame 5 is due
    // and sets it to 4 again, and frames 6 to 9 count down once more: two due frames in ten.
    EXPECT_EQ(eligible, 2); // one frame in five
    s->GetParticles().Resize(0);
}

TEST_F(SchedulingTest, SimulateAdvancesAndPausesAStoppedSystem)
{
    ParticleSystem* s = Make("Simulated");
    EmissionModule& emission = s->GetModules().emission;
    emission.enabled = true;
    ResetMinMaxCurve(emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(s->GetModules().initial.startLifetime, kMinMaxCurveScalar, 5.0f);
    s->GetSettings().startDelay.scalar = 0.0f;
    // 10 particles a second over 1 second gives 10, and with a lifetime of 5 seconds none has died
    // by then. The tolerance of 1 allows for an emission that falls right on the end of the
    // interval.
    ParticleSystemSimulate(*s, kParticleSimulateFixedStep, 1.0f);
    // Simulating by hand leaves the system paused and outside the manager's list, so later frames
    // don't advance it further.
    EXPECT_EQ(s->GetState().playState, kParticleStatePaused);
    EXPECT_EQ(s->m_ListIndex, -1);
    EXPECT_NEAR(s->GetState().time, 1.0f, 1e-3f);
    EXPECT_NEAR(static_cast<float>(s->GetParticleCount()), 10.0f, 1.0f);
    // A later Play continues the cycle instead of restarting it.
    s->Play(true);
    EXPECT_NEAR(s->GetState().time, 1.0f, 1e-3f);
    EXPECT_EQ(s->GetState().playState, kParticleStatePlaying);
}

TEST_F(SchedulingTest, PrewarmFillsTheSteadyPopulation)
{
    ParticleSystem* s = Make("Prewarmed");
    ParticleSystemMainSettings& settings = s->GetSettings();
    // Prewarm needs looping: it brings the system to the state it would have after running for a
    // while already.
    settings.looping = settings.prewarm = true;
    settings.duration = 2.0f;
    s->GetModules().emission.enabled = true;
    ResetMinMaxCurve(s->GetModules().emission.rateOverTime, kMinMaxCurveScalar, 20.0f);
    ResetMinMaxCurve(s->GetModules().initial.startLifetime, kMinMaxCurveScalar, 1.0f);
    // Asks for no time beyond the prewarm itself. The steady population is rate times lifetime, 20
    // x 1 = 20.
    ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 0.0f);
    EXPECT_NEAR(static_cast<float>(s->GetParticleCount()), 20.0f, 2.0f);
    const float t = s->GetState().time;
    // The prewarm ends on a cycle boundary, which rounding may show as just above 0 or just below
    // the duration of 2.
    EXPECT_TRUE(t < 1e-3f || t > settings.duration - 1e-3f) << t;

    LogCapture log;
    // Neighbouring floats near 1e9 lie 64 apart, so adding a step of a fraction of a second
    // changes nothing. The prewarm has to give up with the warning and no particles instead of
    // looping without progress.
    settings.duration = 1e9f;
    ParticleSystemSimulate(*s, kParticleSimulateRestart | kParticleSimulateFixedStep, 0.0f);
    EXPECT_TRUE(log.Has("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too large value."));
    EXPECT_EQ(s->GetParticleCount(), 0u);
}

TEST_F(SchedulingTest, ANonLoopingSystemStopsEmittingAtItsDuration)
{
    ParticleSystem* s = Make("Once");
    s->GetSettings().looping = false;
    s->GetSettings().duration = 1.0f;
    s->Play(false);
    // Prepared after Play and used for both updates. The body is called directly, without the
    // manager.
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *s);
    ParticleSystemUpdateBody(job, kParticleUpdateFixedStep, 0, 0.5f);
    EXPECT_FALSE(s->GetState().stopEmitting);
    ParticleSystemUpdateBody(job, kParticleUpdateFixedStep, 0, 0.6f);
    EXPECT_TRUE(s->GetState().stopEmitting);
    // 0.5 + 0.6 is 1.1, but the time is held at the duration: a system that doesn't loop ends its
    // cycle at exactly 1.
    EXPECT_FLOAT_EQ(s->GetState().time, 1.0f);
}

// The restart flag stays set after Play (only Simulate clears it), so a Play on a running system starts a
// new cycle.
TEST_F(SchedulingTest, PlayOnARunningSystemStartsANewCycle)
{
    ParticleSystem* s = Make("Again");
    // With automatic seeding a new cycle draws a new seed, which gives the test a second sign of
    // the restart beside the time.
    s->GetSettings().autoRandomSeed = true;
    s->Play(false);
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *s);
    ParticleSystemUpdateBody(job, kParticleUpdateFixedStep, 0, 0.5f);
    const uint32_t seed = s->GetSettings().randomSeed;
    // If the clock had not moved, finding it at 0 after the second Play would prove nothing.
    ASSERT_GT(s->GetState().time, 0.4f);
    const size_t live = s->GetParticleCount();
    s->Play(false);
    EXPECT_EQ(s->GetState().time, 0.0f) << "a new cycle";
    EXPECT_NE(s->GetSettings().randomSeed, seed);
    // The restart resets the time and the seed but keeps the particles already alive.
    EXPECT_EQ(s->GetParticleCount(), live);
}

TEST_F(SchedulingTest, EmitterVelocityComesFromTheCachedPositions)
{
    ParticleSystem* s = Make("Moving");
    s->Play(false);
    Transform& t = *s->GetGameObject().QueryComponent<Transform>();
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *s);
    ParticleSystemUpdateBody(job, 0, 0, 0.5f);
    EXPECT_EQ(s->GetState().emitterVelocity, Vector3f::zero); // the first update has no previous position
    // Refreshes the cached position between two updates. The body measures the velocity from
    // cached positions, so a move that hasn't been processed this way wouldn't show up in it.
    ParticleProcessTransformChanges();
    ParticleSystemUpdateBody(job, 0, 0, 0.5f);
    EXPECT_EQ(s->GetState().emitterVelocity, Vector3f::zero); // standing still
    TransformSetLocalPosition(t, Vector3f(1.0f, 0.0f, 0.0f));
    ParticleProcessTransformChanges();
    ParticleSystemUpdateBody(job, 0, 0, 0.5f);
    // The emitter moved from x = 0 to x = 1 within one step of 0.5 seconds: 1 / 0.5 = 2.
    EXPECT_NEAR(s->GetState().emitterVelocity.x, 2.0f, 1e-5f);
}

TEST_F(SchedulingTest, ScalingModesAndCustomSpaces)
{
    ParticleSystem* s = Make("Scaled");
    Transform& t = *s->GetGameObject().QueryComponent<Transform>();
    TransformSetLocalScale(t, Vector3f(2.0f, 3.0f, 4.0f));
    // The object has no parent, so hierarchy and local mode give the same scale. Shape mode moves
    // the scale to the shape and leaves the system itself at one.
    struct Case
    {
        int32_t mode;
        Vector3f systemScale, shapeOnlyScale;
    };
    const Case cases[] = {{kParticleScalingHierarchy, Vector3f(2, 3, 4), Vector3f::one}, {kParticleScalingLocal, Vector3f(2, 3, 4), Vector3f::one},
        {kParticleScalingShape, Vector3f::one, Vector3f(2, 3, 4)}};
    for (const Case& c : cases)
    {
        s->GetSettings().scalingMode = c.mode;
        ParticleSystemUpdateCachedTransforms(*s, false);
        EXPECT_EQ(s->GetState().systemScale, c.systemScale) << c.mode;
        EXPECT_EQ(s->GetState().shapeOnlyScale, c.shapeOnlyScale) << c.mode;
    }
    // A custom space whose transform is gone falls back to the world.
    TransformSetLocalPosition(t, Vector3f(5.0f, 0.0f, 0.0f));
    // No custom transform has been assigned. With the world as simulation space, simulationToWorld
    // has no offset and emitterToSimulation holds the emitter's own position, x = 5.
    s->GetSettings().simulationSpace = kParticleSimulationCustom;
    ParticleSystemUpdateCachedTransforms(*s, false);
    EXPECT_EQ(s->GetState().simulationToWorld.GetPosition(), Vector3f::zero);
    EXPECT_EQ(s->GetState().emitterToSimulation.GetPosition(), Vector3f(5.0f, 0.0f, 0.0f));
}

// A mesh-renderer shape emits where that renderer stands: the system's matrices follow the renderer's
// transform every frame, with the hierarchy's scale whatever the scaling mode, while its own transform
// stays put.
TEST_F(SchedulingTest, AMeshRendererShapeFollowsTheRenderersTransform)
{
    // Static because the hook is a plain function pointer: its lambda can't capture a local.
    static Transform* s_Holder;
    const char* components[] = {"Transform", nullptr};
    GameObject* holder = CreateGameObjectWithComponents("Holder", components);
    objects.push_back(holder);
    s_Holder = holder->QueryComponent<Transform>();
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    hooks.setting = [](const ParticleSystemModuleSet&, ParticleModuleSetting which) {
        // Only the shape type is overridden; the other settings keep their defaults.
        return which == kParticleSettingShapeType ? 13.0f : ParticleModuleSettingDefault(which);
    };
    hooks.shapeRendererTransform = [](ParticleSystem&) { return s_Holder; };
    SetParticleModuleHooks(&hooks);

    ParticleSystem* s = Make("Emitter");
    s->GetModules().shape.enabled = true;
    // The system's own scale is one, so the scale of 2 expected below can have come only from the
    // holder, even in local mode.
    s->GetSettings().scalingMode = kParticleScalingLocal;
    TransformSetLocalScale(*s_Holder, Vector3f(2.0f, 2.0f, 2.0f));
    TransformSetLocalPosition(*s_Holder, Vector3f(3.0f, 0.0f, 0.0f));
    s->Play(false);
    // A reference, so the checks after later transform changes read the current values.
    const ParticlePlaybackState& state = s->GetState();
    EXPECT_EQ(state.simulationToWorld.GetPosition(), Vector3f(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(state.systemScale, Vector3f(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(state.shapeOnlyScale, Vector3f::one);

    TransformSetLocalPosition(*s_Holder, Vector3f(5.0f, 0.0f, 0.0f));
    ParticleProcessTransformChanges();
    EXPECT_EQ(state.simulationToWorld.GetPosition(), Vector3f(5.0f, 0.0f, 0.0f));
    // Processing the change moved the old position, 3, into the previous one before taking the new
    // 5.
    EXPECT_EQ(state.previousEmitterPosition, Vector3f(3.0f, 0.0f, 0.0f));
    // World x = 7 lies 2 beyond the holder at 5, and its scale of 2 makes that 1 in simulation
    // space.
    EXPECT_NEAR(state.worldToSimulation.MultiplyPoint3(Vector3f(7.0f, 0.0f, 0.0f)).x, 1.0f, 1e-6f);

    // Without the renderer the system's own transform and scaling mode hold again.
    hooks.shapeRendererTransform = [](ParticleSystem&) -> Transform* { return nullptr; };
    SetParticleModuleHooks(&hooks);
    ParticleSystemUpdateCachedTransforms(*s, false);
    EXPECT_EQ(state.simulationToWorld.GetPosition(), Vector3f::zero);
    EXPECT_EQ(state.systemScale, Vector3f::one);
}

TEST_F(SchedulingTest, LeavingTheCulledStateReplaysOnlyWhatMatters)
{
    SetWorldPlayingFlag(true);
    ParticleSystem* s = Make("Culled");
    ParticleSystemMainSettings& settings = s->GetSettings();
    settings.duration = 2.0f;
    s->GetModules().emission.enabled = true;
    ResetMinMaxCurve(s->GetModules().emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    ResetMinMaxCurve(s->GetModules().initial.startLifetime, kMinMaxCurveScalar, 5.0f);
    s->Play(false);
    const double now = s->GetState().cullTime; // 0 before any culling
    // Seen again two cycles and 0.5 s later: only the 0.5 s past the last cycle start is simulated.
    s->GetState().culled = 1;
    // Away for 4.5 seconds with a cycle of 2: two whole cycles are dropped and 0.5 seconds remain.
    // At 10 a second that gives 5 particles. Replaying the full time would give about 45, since
    // their lifetime of 5 seconds outlasts it.
    s->GetState().cullTime = now - 4.5;
    ParticleSystemLeaveCulled(*s);
    EXPECT_FALSE(s->GetState().culled);
    EXPECT_NEAR(s->GetState().time, 0.5f, 0.03f);
    EXPECT_NEAR(static_cast<float>(s->GetParticleCount()), 5.0f, 1.0f);
    EXPECT_EQ(s->GetState().playState, kParticleStatePlaying);

    // A one-shot system that would have died meanwhile is cleared instead.
    settings.looping = false;
    ResetMinMaxCurve(s->GetModules().initial.startLifetime, kMinMaxCurveScalar, 1.0f);
    s->GetState().culled = 1;
    // Emission ends after 2 seconds and the last particle dies at most 1 second later, so after 10
    // seconds away nothing could be left to replay.
    s->GetState().cullTime = now - 10.0;
    ParticleSystemLeaveCulled(*s);
    EXPECT_EQ(s->GetParticleCount(), 0u);
    EXPECT_TRUE(s->GetState().stopEmitting);
}

TEST_F(SchedulingTest, TheManagerHoldsItsPlaceInThePlayerLoopAndItsList)
{
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopParticlesUpdate), &ParticleUpdateManagerBeginUpdateAll);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopParticlesFinish), &ParticleUpdateManagerEndUpdateAll);

    ParticleUpdateManager& manager = GetParticleUpdateManager();
    ParticleSystem* s[3] = {Make("One"), Make("Two"), Make("Three")};
    for (ParticleSystem* p : s)
    {
        manager.Register(*p);
        manager.Register(*p); // a second registration changes nothing
    }
    ASSERT_EQ(manager.GetSystemCount(), 3u);
    manager.Unregister(*s[0]);
    // An index of -1 marks a system as outside the list.
    EXPECT_EQ(s[0]->m_ListIndex, -1);
    EXPECT_EQ(manager.GetSystemCount(), 2u);
    // Removing the first entry may move others to new places, so the remaining two must still be
    // found.
    for (ParticleSystem* p : {s[1], s[2]})
        EXPECT_TRUE(manager.IsRegistered(*p));
    // Seeds come from the manager's generator: two draws differ.
    EXPECT_NE(NextParticleSystemSeed(), NextParticleSystemSeed());
}

// The frame's roots, fences and chains stay on the stack for the usual few systems; a list longer than the
// stack room moves to temporary memory and still schedules every system.
TEST_F(SchedulingTest, SchedulingBookkeepingStaysOnTheStackForAFewSystems)
{
    struct Case
    {
        size_t systems;
        size_t subEmittersOfFirst; // taken from the systems after the first
        bool usesTempMemory;
    };
    // The middle row makes four of the five later systems sub-emitters of the first, which leaves
    // the first and the last as roots. The 300 systems of the last row exceed the stack room.
    for (const Case& c : {Case{3, 0, false}, Case{6, 4, false}, Case{300, 0, true}})
    {
        ParticleUpdateManager& manager = GetParticleUpdateManager();
        std::vector<ParticleSystem*> made;
        for (size_t i = 0; i < c.systems; ++i)
        {
            made.push_back(Make("System"));
            manager.Register(*made.back());
        }
        if (c.subEmittersOfFirst != 0)
        {
            made[0]->GetModules().sub.enabled = true;
            s_SubEmitters[made[0]].assign(made.begin() + 1, made.begin() + 1 + static_cast<std::ptrdiff_t>(c.subEmittersOfFirst));
        }
        Frame(); // the first frame settles the cached transforms
        s_Updated.clear();
        // The count is read on this thread, and the frame is split by hand so that only the
        // scheduling half lies between the two readings.
        const uint64_t before = GetThreadTempAllocationCount();
        ParticleUpdateManagerBeginUpdateAll();
        EXPECT_EQ(GetThreadTempAllocationCount() != before, c.usesTempMemory) << c.systems;
        ParticleUpdateManagerEndUpdateAll();
        ASSERT_EQ(s_Updated.size(), c.systems);
        for (size_t i = 1; i <= c.subEmittersOfFirst; ++i)
            EXPECT_LT(Position(made[0]), Position(made[i]));
        TearDown();
        SetUp();
    }
}

// New random seeds start from the calendar: the system's in real time, the virtual clock's (from 0) in a
// headless run, which therefore draws the same seeds every time.
TEST_F(SchedulingTest, TheSeedGeneratorStartsFromTheCalendar)
{
    // Repeats what the manager is expected to do at start-up: seed with whole seconds and take the
    // first draw.
    auto firstSeedFrom = [](uint32_t calendar) {
        ParticleRandom r;
        r.Seed(calendar);
        return r.Next();
    };
    host::HostClock& clock = host::HostClock::Get();
    const host::ClockMode mode = clock.Mode();

    clock.SetMode(host::ClockMode::Virtual);
    // 7,500,000,000 nanoseconds are 7.5 seconds, of which the seed uses the whole 7.
    clock.AdvanceBy(7500000000ull);
    // The generator is seeded when the manager is created, so a change of clock shows only after
    // creating it anew.
    CleanupParticleUpdateManager();
    InitializeParticleUpdateManager();
    EXPECT_EQ(NextParticleSystemSeed(), firstSeedFrom(7));

    clock.SetMode(host::ClockMode::Real);
    // The system clock the calendar reads: time() runs on a coarser clock that may still show the
    // previous second.
    auto calendarNow = [] {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // The second may change while the manager starts, so the clock is read on both sides and any
    // second in between is accepted.
    const uint32_t before = calendarNow();
    CleanupParticleUpdateManager();
    InitializeParticleUpdateManager();
    const uint32_t after = calendarNow();
    const uint32_t seed = NextParticleSystemSeed();
    bool fromCalendar = false;
    for (uint32_t c = before; c <= after; ++c)
        fromCalendar = fromCalendar || seed == firstSeedFrom(c);
    EXPECT_TRUE(fromCalendar) << seed;
    // The clock is shared by the whole process, so its former mode is put back.
    clock.SetMode(mode);
}

TEST_F(SchedulingTest, PlayingAHierarchySkipsTheSubEmittersOfSystemsPlayedBeforeThem)
{
    ParticleSystem* root = Make("Root");
    Transform* rootTransform = root->GetGameObject().QueryComponent<Transform>();
    ParticleSystem* sub = Make("Sub", rootTransform);
    ParticleSystem* child = Make("Child", rootTransform);
    root->GetModules().sub.enabled = true;
    s_SubEmitters[root] = {sub};
    TransformSetLocalPosition(*sub->GetGameObject().QueryComponent<Transform>(), Vector3f(3.0f, 0.0f, 0.0f));

    ParticleSystemPlayHierarchy(*rootTransform, false);
    EXPECT_EQ(root->GetState().playState, kParticleStatePlaying);
    EXPECT_EQ(child->GetState().playState, kParticleStateStopped) << "without children only the root plays";

    // The root is visited first and lists Sub, so Sub is skipped while Child, which nobody lists,
    // plays.
    ParticleSystemPlayHierarchy(*rootTransform, true);
    EXPECT_EQ(root->GetState().playState, kParticleStatePlaying);
    EXPECT_EQ(sub->GetState().playState, kParticleStateStopped);
    EXPECT_EQ(sub->GetState().simulationToWorld.GetPosition().x, 3.0f) << "a skipped sub-emitter still takes its transforms";
    EXPECT_EQ(child->GetState().playState, kParticleStatePlaying);

    // Listed only by a system visited after it, a sub-emitter is played like any other.
    s_SubEmitters.erase(root);
    // Sub was attached before Child and is visited first. When its turn comes, no system played so
    // far has listed it.
    child->GetModules().sub.enabled = true;
    s_SubEmitters[child] = {sub};
    ParticleSystemPlayHierarchy(*rootTransform, true);
    EXPECT_EQ(sub->GetState().playState, kParticleStatePlaying);
}

TEST_F(SchedulingTest, TriggerCompletionKeepsMarkedParticlesDeadAndEmptiesTheLists)
{
    ParticleSystem* s = Make("Triggers");
    s->GetModules().trigger.enabled = true;
    ParticleStorage& p = s->GetParticles();
    p.Reserve(32);
    p.Resize(2);
    // Ages run from 0 to 100, so 150 is past the end of life. Completion brings it down to the
    // float just above 100: still dead, but no longer far out of range.
    p.ageNormalised[0] = 150.0f; // marked dead by a handler
    p.ageNormalised[1] = 40.0f;
    p.triggerLists[0].push_back(0u);
    ParticleSystemCompleteUpdateOnMainThread(*s);
    EXPECT_FLOAT_EQ(p.ageNormalised[0], 100.00001f);
    EXPECT_FLOAT_EQ(p.ageNormalised[1], 40.0f);
    for (const ParticleTriggerList& list : p.triggerLists)
        EXPECT_TRUE(list.empty());
    p.Resize(0);
}

// A parent particle's births and its death emit what the sub-emitter module asks into the sub-emitter, with
// the request's start values inherited for that emission only.
TEST_F(SchedulingTest, SubEmitterRequestsEmitIntoTheSubEmitter)
{
    // Records whether a request was passed at each call of the inherit hook. Static, since the
    // hooks can't capture.
    static std::vector<bool> s_Inherits;
    s_Inherits.clear();
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    hooks.subEmitterRequest = [](ParticleUpdateJobData&, const ParticleStorage&, const ParticleJobSubEmitter& sub, size_t, float,
                                  SubEmitterEmitRequest& request) {
        // A birth asks for one particle and a death, type 2, for three, so the child's count tells
        // the two apart.
        request.count = request.spreadCount = sub.type == 2 ? 3 : 1;
        request.position = Vector3f(5.0f, 0.0f, 0.0f);
        return true;
    };
    hooks.initialInherit = [](InitialModule&, const SubEmitterEmitRequest* request) { s_Inherits.push_back(request != nullptr); };
    SetParticleModuleHooks(&hooks);

    ParticleSystem* parent = Make("Parent");
    ParticleSystem* child = Make("Child");
    parent->GetModules().sub.enabled = true;
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    job.subEmitters.push_back({child, 0, 0});
    job.subEmitters.push_back({child, 2, 0});
    job.subEmitters.push_back({parent, 2, 0}); // never into itself
    // Births and deaths are indices into job.subEmitters: entry 0 answers births, entries 1 and 2
    // deaths.
    job.birth.push_back(0);
    job.death.push_back(1);
    job.death.push_back(2);

    ParticleStorage& particles = parent->GetParticles();
    EmitParticles(job, particles, 0, 1, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(particles.GetParticleCount(), 1u);
    EXPECT_EQ(child->GetParticleCount(), 1u) << "the birth";
    size_t count = 1;
    // Takes the live count by reference and lowers it, from 1 to 0 here.
    KillParticle(job, particles, 0, count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(child->GetParticleCount(), 4u) << "the death";
    // One particle from the birth plus three from the death makes four, so index 3 is the last one
    // emitted.
    EXPECT_FLOAT_EQ(child->GetParticles().positionX[3], 5.0f);
    // One pair per emission: the request's values are set before it and taken back after it. The
    // entry that names the parent itself adds no pair.
    EXPECT_EQ(s_Inherits, std::vector<bool>({true, false, true, false}));
}

// The body reaches the collision, shape and lights entries where the core owes them the call: collision data
// before the steps, each shape's job mesh data after the bounds (sub-emitters first), light marks for every
// spawned range.
TEST_F(SchedulingTest, TheBodyCallsTheCollisionShapeAndLightEntriesInOrder)
{
    static std::vector<std::string> s_Calls;
    static ParticleSystem* s_Child;
    s_Calls.clear();
    ParticleModuleHooks hooks = GetParticleModuleHooks();
    hooks.collisionPrepareUpdate = [](ParticleUpdateJobData&) { s_Calls.push_back("collision"); };
    hooks.shapeReleaseJobData = [](ParticleUpdateJobData&, ShapeModule& shape) {
        // The two shapes are told apart by address, as the hook isn't told which system a shape
        // belongs to.
        s_Calls.push_back(&shape == &s_Child->GetModules().shape ? "shape child" : "shape own");
    };
    hooks.lightsAssign = [](const LightsModule&, ParticleStorage&, size_t first, size_t count) {
        s_Calls.push_back("lights " + std::to_string(first) + "+" + std::to_string(count));
    };
    SetParticleModuleHooks(&hooks);

    ParticleSystem* parent = Make("Parent");
    s_Child = Make("Child");
    ParticleSystemModuleSet& m = parent->GetModules();
    m.collision.enabled = m.lights.enabled = m.emission.enabled = true;
    ResetMinMaxCurve(m.emission.rateOverTime, kMinMaxCurveScalar, 10.0f);
    parent->Play(false);
    ParticleUpdateJobData job;
    InitParticleUpdateJobData(job, *parent);
    job.subEmitters.push_back({s_Child, 0, 0});
    ParticleSystemUpdateBody(job, kParticleUpdateFixedStep, 0, 0.5f);
    // One collision call, at least one light range and two shapes. This also keeps the index
    // size() - 2 below valid.
    ASSERT_GE(s_Calls.size(), 4u);
    EXPECT_EQ(s_Calls.front(), "collision");
    EXPECT_EQ(s_Calls[s_Calls.size() - 2], "shape child");
    EXPECT_EQ(s_Calls.back(), "shape own");
    size_t lit = 0;
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    for (const std::string& call : s_Calls)
        lit += call.rfind("lights ", 0) == 0 ? 1 : 0;
    EXPECT_GT(lit, 0u) << "every spawn marks its particles";
    EXPECT_GT(parent->GetParticleCount(), 0u);

    // Switched off, the collision and lights entries stay silent; the shapes still drop their job data.
    s_Calls.clear();
    m.collision.enabled = m.lights.enabled = false;
    job.subEmitters.push_back({s_Child, 0, 0}); // the body released the list
    // Emission is still on, so particles still spawn in this update; the missing light calls come
    // from the switched-off module alone.
    ParticleSystemUpdateBody(job, kParticleUpdateFixedStep, 0, 0.5f);
    EXPECT_EQ(s_Calls, std::vector<std::string>({"shape child", "shape own"}));

    // A job that steps nothing still gives its mesh data back.
    s_Calls.clear();
    job.subEmitters.push_back({s_Child, 0, 0});
    ParticleSystemUpdateBody(job, 0, 0, 0.0f);
    EXPECT_EQ(s_Calls, std::vector<std::string>({"shape child", "shape own"}));
}

// A zero scaled step leaves the system as it was, bounds included; a paused system gets fresh bounds but
// nothing moves or ages. Long deltas are cut into equal steps no longer than the maximum particle step.
TEST_F(SchedulingTest, TheBodyMovesOnlyAPlayingSystemAndRedoesBoundsOnlyOnARealStep)
{
    struct Case
    {
        const char* name;
        float speed;
        ParticlePlayState playState;
        bool moves;
        bool newBounds;
    };
    const Case cases[] = {
        {"playing", 1.0f, kParticleStatePlaying, true, true},
        {"speed zero", 0.0f, kParticleStatePlaying, false, false},
        {"negative speed", -2.0f, kParticleStatePlaying, false, false},
        {"paused", 1.0f, kParticleStatePaused, false, true},
    };
    // Bounds far outside anything one particle near the origin can produce. If they are still
    // there afterwards, the bounds were not recomputed.
    const Vector3f sentinel(99.0f, 99.0f, 99.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystem* s = Make(c.name);
        s->GetModules().emission.enabled = false;
        s->Play(false);
        ParticlePlaybackState& state = s->GetState();
        ParticleUpdateJobData job;
        InitParticleUpdateJobData(job, *s);
        ParticleSystemUpdateBody(job, 0, 0, 0.0f); // the first update takes the emitter's place
        ParticleStorage& p = s->GetParticles();
        ASSERT_TRUE(p.Reserve(32));
        ASSERT_TRUE(p.Resize(1));
        // One particle at the origin with speed 1 along x and a lifetime of 10 seconds. A step of
        // 0.5 seconds moves it to 0.5 and ages it by 0.5 x 0.1 x 100 = 5.
        p.positionX[0] = p.positionY[0] = p.positionZ[0] = 0.0f;
        p.velocityX[0] = 1.0f;
        p.velocityY[0] = p.velocityZ[0] = 0.0f;
        p.animatedVelocityX[0] = p.animatedVelocityY[0] = p.animatedVelocityZ[0] = 0.0f;
        p.sizeX[0] = 1.0f;
        p.ageNormalised[0] = 0.0f;
        p.inverseStartLifetime[0] = 0.1f;
        state.supportsProcedural = 0;
        state.boundsMin = -sentinel;
        state.boundsMax = sentinel;
        // No time left over from the first update may add to the step measured here.
        state.accumulatedTime = 0.0f;
        // Speed and play state are set last, because Play and the first update need the system
        // running normally.
        s->GetSettings().simulationSpeed = c.speed;
        state.playState = c.playState;

        ParticleSystemUpdateBody(job, 0, 0, 0.5f);
        ASSERT_EQ(s->GetParticleCount(), 1u);
        EXPECT_NEAR(p.positionX[0], c.moves ? 0.5f : 0.0f, 1e-5f);
        EXPECT_NEAR(p.ageNormalised[0], c.moves ? 5.0f : 0.0f, 1e-4f);
        // Compares two booleans, so it fails both when bounds change that should stay and when
        // they stay though they should change.
        EXPECT_EQ(state.boundsMax == sentinel, !c.newBounds);
        EXPECT_EQ(state.boundsMin == -sentinel, !c.newBounds);
        if (c.newBounds)
        {
            // A square of size 1 reaches 0.7071 from its centre to a corner, so a margin of 0.71
            // holds it at any rotation.
            EXPECT_NEAR(state.boundsMin.x, (c.moves ? 0.5f : 0.0f) - 0.71f, 1e-4f);
            EXPECT_NEAR(state.boundsMax.x, (c.moves ? 0.5f : 0.0f) + 0.71f, 1e-4f);
        }
    }

    // Without a time manager the maximum particle step is its default, 0.03.
    TimeManager* time = GetTimeManagerPtr();
    // The time manager is shared, so its setting is kept here and restored at the end.
    const float maximum = time != nullptr ? time->GetMaximumParticleDeltaTime() : 0.03f;
    if (time != nullptr)
        time->SetMaximumParticleDeltaTime(0.03f);
    // 0.1 / 0.03 is 3.33, rounded up to 4 equal steps of 0.025. A delta of 0.02 is already below
    // the maximum and stays whole.
    EXPECT_NEAR(ParticleSimulationStepSize(false, false, 0.1f), 0.025f, 1e-6f);
    EXPECT_EQ(ParticleSimulationStepSize(false, false, 0.02f), 0.02f);
    if (time != nullptr)
        time->SetMaximumParticleDeltaTime(maximum);
}
