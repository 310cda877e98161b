/*
 * Exercises the particle system component: playing, clearing and stopping, seeding, storage shared
 * with jobs, the stored record, and the hooks through which modules add their own fields. Tests
 * that need a hierarchy build it with MakeSystem, the others take a bare component from
 * ObjectProduce, and the test itself destroys what it made. The stored-form tests write a
 * component to bytes and read it into a second one, or spell an old layout by hand and send it
 * through ConvertingRead. The world playing flag and the module hooks are shared by the whole
 * executable, so a test that changes one puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Modules/Particles/ParticleRandomFromSeed.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemTransfer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Modules/Particles/Tests/ParticleTestRecords.h"
#include "Testing/HexFixture.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
// The core's tests run it alone: the modules' own entries are left out (their tests are the modules').
class ParticleCoreTestEnvironment final : public ObjectTestEnvironment
{
public:
    void SetUp() override
    {
        ObjectTestEnvironment::SetUp();
        // Runs after the base set-up, so the empty set is what stays in place when the first test
        // starts. The test of the module hooks relies on this: once its own hooks are withdrawn, a
        // module must store nothing but its "enabled" flag.
        SetParticleModuleBaseHooks(ParticleModuleHooks{});
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ParticleCoreTestEnvironment());

// Two plain pointers into one object. Nothing is freed when this goes out of scope: the test has
// to destroy the game object, or an ancestor of it, and the component goes with it.
struct SystemObject
{
    GameObject* go;
    ParticleSystem* system;
};

// Builds a game object with a transform and a particle system, and hangs it below the parent when
// one is given. The log is captured only until the return, so messages logged later by the test
// are not swallowed here.
SystemObject MakeSystem(const char* name = "Effect", Transform* parent = nullptr)
{
    // The renderer the reset adds lives in the renderer's own sources; without them its absence is logged.
    LogCapture log;
    // The null entry ends the list; no count is passed along with it.
    const char* components[] = {"Transform", "ParticleSystem", nullptr};
    GameObject* go = CreateGameObjectWithComponents(name, components);
    if (parent)
        TransformSetParent(*go->QueryComponent<Transform>(), parent, kWorldPositionStays);
    return {go, go->QueryComponent<ParticleSystem>()};
}

// Reads bytes laid out as the given tree describes, rather than in the current layout. Fields are
// matched through the tree, which is why a test can describe a record with a single field in it.
void ConvertingRead(ParticleSystem& system, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    ParticleTestConvertingRead(system, "ParticleSystem", tree, bytes);
}

TEST(ParticleSystemComponent, StartsWithDefaultSettingsAndDisabledModules)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    const ParticleSystemMainSettings& s = system->GetSettings();
    EXPECT_EQ(s.duration, 5.0f);
    EXPECT_EQ(s.simulationSpeed, 1.0f);
    EXPECT_TRUE(s.looping && s.playOnAwake && s.autoRandomSeed && s.useRigidbodyForVelocity);
    EXPECT_FALSE(s.prewarm || s.useUnscaledTime);
    EXPECT_EQ(s.scalingMode, kParticleScalingLocal);
    EXPECT_EQ(EvaluateMinMaxCurve(s.startDelay, 0.0f, 0.5f), 0.0f);
    const ParticlePlaybackState& state = system->GetState();
    EXPECT_EQ(state.playState, kParticleStateStopped);
    EXPECT_EQ(state.restartOnPlay, 1);
    EXPECT_EQ(state.boundsMin.x, INFINITY);
    // 1812433254 is 0x6C078966, the same number the module lanes hold in z further down, so the
    // emission generator also starts from the state of seed 0.
    EXPECT_EQ(state.emissionState.random.z, 1812433254u);
    // -1 stands for "not in the manager's list"; other tests compare against it to see whether a
    // system is registered.
    EXPECT_EQ(system->m_ListIndex, -1);
    int enabled = 0;
    // The visitor takes auto& because the modules are of different types. Adding up the flags
    // gives the number of enabled modules, so 0 means that none is on.
    system->GetModules().ForEachInListOrder([&](auto& module, auto) { enabled += module.enabled; });
    EXPECT_EQ(enabled, 0);
    std::string restarting;
    // The names are joined in the order of the visit, so the comparison checks both which modules
    // restart for play and where they stand relative to each other in the list.
    system->GetModules().ForEachInListOrder([&](auto& module, auto) {
        if (module.kRestartsForPlay)
            restarting += std::string(module.GetModuleName()) + " ";
    });
    EXPECT_EQ(restarting, "InitialModule ShapeModule ForceModule CollisionModule LightsModule ");
    EXPECT_EQ(system->GetModules().initial.random.z[3], 0x6C078966u) << "every lane holds seed 0's state until the system seeds it";
    // Follows from z by one more step: 0x6C078966 * 0x6C078965 + 1, cut to 32 bits, is 0x714ACB3F.
    EXPECT_EQ(system->GetModules().initial.random.w[0], 0x714ACB3Fu);
    DestroyObjectAndFree(system);
}

// Geometry jobs hold the storage and the module set after the component is gone; whichever holder lets
// go last frees them, exactly once, however many let go at the same time.
TEST(ParticleSystemComponent, StorageOutlivesTheComponentUntilTheLastJobReleasesIt)
{
    // 0 workers is the plain case, with one job reference released on the test's own thread. With
    // 4 workers, four references are released by four threads.
    for (int workers : {0, 4})
    {
        SCOPED_TRACE(workers);
        ParticleSystem* system = ObjectProduce<ParticleSystem>();
        ParticleStorage* storage = &system->GetParticles();
        ParticleSystemModuleSet* modules = &system->GetModules();
        const int jobs = workers == 0 ? 1 : workers;
        // The references must be taken while the component still holds its own. Taken later, the
        // component's release would be the last one, and the storage would be gone before a job
        // could claim it.
        for (int i = 0; i < jobs; ++i)
            storage->AddReference();
        DestroyObjectAndFree(system);
        ASSERT_EQ(storage->referenceCount.load(), jobs) << "the component's reference is gone, the jobs' remain";
        modules->emission.enabled = true; // still writable: not freed

        // Adds up what the releases return. The sum must be 1: a 0 would mean that nobody freed
        // the pair, a 2 that two holders both believed they were last.
        std::atomic<int> frees{0};
        if (workers == 0)
            frees += ReleaseParticleStorageAndModules(storage, modules);
        else
        {
            // Holds the threads back until the last one has been created. Without it an early
            // thread could finish its release before the next one starts, and the releases would
            // hardly overlap.
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < workers; ++i)
                threads.emplace_back([&] {
                    while (!go.load())
                        std::this_thread::yield();
                    frees += ReleaseParticleStorageAndModules(storage, modules);
                });
            go = true;
            // The joins come before the count is read, so the releases have finished by then and
            // the sum is final. They also keep the threads from using the locals they captured by
            // reference after this block ends.
            for (std::thread& t : threads)
                t.join();
        }
        EXPECT_EQ(frees.load(), 1);
    }
}

TEST(ParticleSystemComponent, AwakeReplaysTheStartOnlyForRealLoads)
{
    // With the world playing, building the object may already start and register the system. That
    // is why the loop below first takes it off the list and stops it: whatever is seen afterwards
    // was done by AwakeFromLoad.
    SetWorldPlayingFlag(true);
    for (int32_t mode : {16, 0, int32_t(kDidLoadFromDisk)})
    {
        SystemObject o = MakeSystem();
        o.system->UnregisterFromManager();
        o.system->GetState().playState = kParticleStateStopped;
        o.system->AwakeFromLoad(static_cast<AwakeFromLoadMode>(mode));
        const bool replays = mode == kDidLoadFromDisk;
        EXPECT_EQ(o.system->GetState().playState == kParticleStatePlaying, replays) << "mode " << mode;
        EXPECT_EQ(o.system->m_ListIndex != -1, replays) << "mode " << mode;
        DestroyGameObjectHierarchy(*o.go);
    }
    // The flag is global; left on, it would change how the systems of later tests wake up.
    SetWorldPlayingFlag(false);
}

TEST(ParticleSystemComponent, PlayStartsANewCycleWhileRestartOnPlayIsSet)
{
    SystemObject o = MakeSystem();
    ParticleSystem& s = *o.system;
    // With automatic seeding each new cycle draws a seed, which lets the second Play be told from
    // the first by the seed alone.
    s.GetSettings().autoRandomSeed = true;
    s.Play(true);
    ASSERT_EQ(s.GetState().playState, kParticleStatePlaying);
    EXPECT_EQ(s.GetState().restartOnPlay, 1) << "only Simulate clears it";
    EXPECT_NE(s.m_ListIndex, -1);
    const uint32_t firstSeed = s.GetSettings().randomSeed;

    // Leaves traces of a cycle in progress (time, loop count, emission carry and four particles).
    // The next Play must wipe the first three and keep the particles.
    s.GetState().time = 2.0f;
    s.GetState().loopCount = 3;
    s.GetState().emissionState.carry = 0.5f;
    ASSERT_TRUE(s.GetParticles().Resize(4));
    s.Play(true);
    EXPECT_EQ(s.GetState().time, 0.0f);
    EXPECT_EQ(s.GetState().loopCount, 0);
    EXPECT_EQ(s.GetState().emissionState.carry, 0.0f);
    // The first word of the generator state is the seed itself, so this shows that the emission
    // was seeded with the newly drawn seed and not with the one before it.
    EXPECT_EQ(s.GetState().emissionState.random.x, s.GetSettings().randomSeed);
    EXPECT_NE(s.GetSettings().randomSeed, firstSeed);
    EXPECT_EQ(s.GetParticleCount(), 4u) << "live particles stay";

    // Without the restart flag a paused system continues.
    s.GetState().restartOnPlay = 0;
    s.GetState().playState = kParticleStatePaused;
    s.GetState().time = 1.5f;
    s.Play(true);
    EXPECT_EQ(s.GetState().time, 1.5f);
    EXPECT_EQ(s.GetState().playState, kParticleStatePlaying);
    DestroyGameObjectHierarchy(*o.go);
}

TEST(ParticleSystemComponent, StartDelayIsDrawnFromTheSeed)
{
    SystemObject o = MakeSystem();
    ParticleSystem& s = *o.system;
    // Automatic seeding has to be off, or Play would replace 12345 and the expected delay could
    // not be worked out here.
    s.GetSettings().autoRandomSeed = false;
    s.GetSettings().randomSeed = 12345;
    // The reset sets the upper scalar to 2 and the next line sets the lower one to 0, so the delay
    // is 0 + (2 - 0) * r, where r is what RandomFromSeed gives for the seed.
    ResetMinMaxCurve(s.GetSettings().startDelay, kMinMaxCurveRandomBetweenScalars, 2.0f);
    s.GetSettings().startDelay.minScalar = 0.0f;
    s.Play(true);
    EXPECT_FLOAT_EQ(s.GetState().startDelayRemaining, 2.0f * RandomFromSeed(12345));
    EXPECT_GT(RandomFromSeed(12345), 0.0f);
    // The largest seed must still give less than 1, so a drawn delay stays below its upper bound.
    EXPECT_LT(RandomFromSeed(0xFFFFFFFFu), 1.0f);
    DestroyGameObjectHierarchy(*o.go);
}

TEST(ParticleSystemComponent, SubEmittersPlayWithoutRestartingTheirCycle)
{
    SystemObject o = MakeSystem();
    ParticleSystem& s = *o.system;
    s.GetState().isSubEmitter = 1;
    // A time of 0.7 in the middle of a cycle shows whether Play restarted: restartOnPlay is still
    // set here, and for an ordinary system that would bring the time back to 0.
    s.GetState().time = 0.7f;
    s.Play(true);
    EXPECT_EQ(s.GetState().playState, kParticleStatePlaying);
    EXPECT_EQ(s.GetState().time, 0.7f);
    // Set while the system is playing, so that the second Play would betray itself by changing
    // either value.
    s.GetState().restartOnPlay = 0;
    s.GetState().stopEmitting = 1;
    s.Play(true);
    EXPECT_EQ(s.GetState().restartOnPlay, 0) << "a playing sub-emitter is left alone";
    EXPECT_EQ(s.GetState().stopEmitting, 1);
    DestroyGameObjectHierarchy(*o.go);
}

TEST(ParticleSystemComponent, ClearStopsOnlyASystemThatStoppedEmitting)
{
    SystemObject o = MakeSystem();
    ParticleSystem& s = *o.system;
    s.Play(true);
    ASSERT_TRUE(s.GetParticles().Resize(3));
    // A batch waiting to be emitted has to go with the particles; otherwise it could bring new
    // ones in after the clear.
    s.GetState().deferredEmitBatches.push_back(DeferredEmitBatch{});
    s.Clear();
    EXPECT_EQ(s.GetParticleCount(), 0u);
    EXPECT_TRUE(s.GetState().deferredEmitBatches.empty());
    EXPECT_TRUE(s.IsPlaying());

    // The end of a non-looping cycle keeps particles alive while asked to.
    ASSERT_TRUE(s.GetParticles().Resize(2));
    // True keeps both particles and leaves the system playing, so they can live out their time.
    // False, further down, drops them, and with nothing left to simulate the system stops.
    s.StopAtEndOfDuration(true);
    EXPECT_EQ(s.GetParticleCount(), 2u);
    EXPECT_TRUE(s.IsPlaying());
    s.StopAtEndOfDuration(false);
    EXPECT_EQ(s.GetParticleCount(), 0u);
    EXPECT_TRUE(s.IsStopped());

    s.Play(true);
    // Deactivating must do more than stop the system: it also has to leave the manager's list,
    // which the index of -1 shows.
    o.go->Deactivate(0);
    EXPECT_TRUE(s.IsStopped());
    EXPECT_EQ(s.m_ListIndex, -1);
    DestroyGameObjectHierarchy(*o.go);
}

TEST(ParticleSystemComponent, ResetDrawsANewSeedEachTime)
{
    LogCapture log;
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    system->Reset();
    uint32_t first = system->GetSettings().randomSeed;
    // A value other than the default of 5, so the check after the second reset proves that the
    // settings were restored and not merely left alone.
    system->GetSettings().duration = 9.0f;
    system->Reset();
    EXPECT_NE(system->GetSettings().randomSeed, first);
    EXPECT_EQ(system->GetSettings().duration, 5.0f);
    DestroyObjectAndFree(system);
}

TEST(ParticleSystemComponent, PlayOnAwakeReachesEverySystemBelowThroughSystems)
{
    // The tree is Root > Child > Grandchild and Root > Gap > Hidden, where Gap has only a
    // transform. The value travels from system to system, so it reaches Grandchild through Child
    // but ends at Gap.
    SystemObject root = MakeSystem("Root");
    SystemObject child = MakeSystem("Child", root.go->QueryComponent<Transform>());
    SystemObject grandchild = MakeSystem("Grandchild", child.go->QueryComponent<Transform>());
    const char* plain[] = {"Transform", nullptr};
    GameObject* gap = CreateGameObjectWithComponents("Gap", plain);
    TransformSetParent(*gap->QueryComponent<Transform>(), root.go->QueryComponent<Transform>(), kWorldPositionStays);
    SystemObject hidden = MakeSystem("Hidden", gap->QueryComponent<Transform>());

    root.system->GetSettings().playOnAwake = false;
    root.system->PropagatePlayOnAwake();
    EXPECT_FALSE(child.system->GetSettings().playOnAwake);
    EXPECT_FALSE(grandchild.system->GetSettings().playOnAwake);
    EXPECT_TRUE(hidden.system->GetSettings().playOnAwake) << "a child without a system skips its subtree";

    // Reached through the hierarchy-change dispatch: a system joining a playing system's subtree takes its value.
    root.system->Play(true);
    // Created outside the tree, it still has the default of true. Hung below Child it must take
    // false without a call to PropagatePlayOnAwake from here.
    SystemObject joining = MakeSystem("Joining");
    ASSERT_TRUE(joining.system->GetSettings().playOnAwake);
    TransformSetParent(*joining.go->QueryComponent<Transform>(), child.go->QueryComponent<Transform>(), kWorldPositionStays);
    EXPECT_FALSE(joining.system->GetSettings().playOnAwake);
    root.system->UnregisterFromManager();
    // Joining hangs below Child by now, so it is taken down with the rest of the tree.
    DestroyGameObjectHierarchy(*root.go);
}

// ---- Stored form ----

TEST(ParticleSystemStoredForm, RoundTripsWithChecksApplied)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    system->GetSettings().duration = 2.5f;
    system->GetSettings().simulationSpeed = 500.0f; // comes back clamped
    system->GetSettings().scalingMode = kParticleScalingHierarchy;
    // The top bit is set, although the stored type is "int": the 32 bits must come back unchanged
    // as an unsigned seed.
    system->GetSettings().randomSeed = 0xDEADBEEFu;
    system->GetModules().trail.enabled = true;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // Writing changes the object being written: the speed of 500 becomes 100 in the source as well
    // as in the record.
    ASSERT_TRUE(WriteValueToMemory(*system, bytes));
    EXPECT_EQ(system->GetSettings().simulationSpeed, 100.0f) << "the writer runs the checks too";

    ParticleSystem* copy = ObjectProduce<ParticleSystem>();
    ASSERT_TRUE(ReadValueFromMemory(*copy, bytes.data(), bytes.size()));
    EXPECT_EQ(copy->GetSettings().duration, 2.5f);
    EXPECT_EQ(copy->GetSettings().simulationSpeed, 100.0f);
    EXPECT_EQ(copy->GetSettings().randomSeed, 0xDEADBEEFu);
    EXPECT_TRUE(copy->GetModules().trail.enabled);
    EXPECT_FALSE(copy->GetModules().lights.enabled);
    EXPECT_EQ(copy->GetState().forceTransformUpdate, 1) << "the scaling mode changed";
    EXPECT_EQ(copy->GetState().proceduralDataDirty, 1);

    // Cleared by hand, since the first read raised it when the mode went from local to hierarchy.
    // The second read finds hierarchy already there and must not raise it again.
    copy->GetState().forceTransformUpdate = 0;
    ASSERT_TRUE(ReadValueFromMemory(*copy, bytes.data(), bytes.size()));
    EXPECT_EQ(copy->GetState().forceTransformUpdate, 0) << "same scaling mode";
    dynamic_array<uint8_t> checked(kMemTempAlloc), again(kMemTempAlloc);
    // The source is written a second time, after its checks have run, and compared byte for byte
    // with the copy. This catches a field that gets lost or altered on the way but has no check of
    // its own above.
    ASSERT_TRUE(WriteValueToMemory(*system, checked));
    ASSERT_TRUE(WriteValueToMemory(*copy, again));
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()), std::vector<uint8_t>(checked.begin(), checked.end()));

    // The modules follow the settings in module-list order: the trail after the lights.
    TypeTree tree;
    BuildTypeTree(*system, "ParticleSystem", tree, 0);
    std::vector<std::string> modules;
    // Node 0 is the root, so the search starts at 1. Level 1 holds the component's direct fields,
    // which keeps names inside a module from being counted.
    for (uint32_t i = 1; i < tree.NodeCount(); ++i)
        if (tree.Node(i).m_Level == 1 && std::string(tree.GetString(tree.Node(i).m_NameStrOffset)).find("Module") != std::string::npos)
            modules.push_back(tree.GetString(tree.Node(i).m_NameStrOffset));
    ASSERT_EQ(modules.size(), 22u);
    EXPECT_EQ(modules.front(), "InitialModule");
    EXPECT_EQ(modules[19], "LightsModule");
    EXPECT_EQ(modules[20], "TrailModule");
    EXPECT_EQ(tree.Node(0).m_Version, 5);
    DestroyObjectAndFree(copy);
    DestroyObjectAndFree(system);
}

TEST(ParticleSystemStoredForm, SettingsFieldsPrecedeTheModulesInTheirStoredOrder)
{
    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    TypeTree tree;
    BuildTypeTree(*system, "ParticleSystem", tree, 0);
    // One expected direct field: its name, its type, and whether its node carries the flag that
    // aligns the stream after it.
    struct Field
    {
        const char* name;
        const char* type;
        bool aligned;
    };
    // Alignment is part of the format. Six bools of one byte each follow one another, and the flag
    // on the last pads them with two bytes to eight. The simulation space is still called
    // "moveWithTransform", now as an int; in older records the same name holds a bool.
    const Field expected[] = {{"lengthInSec", "float", false}, {"simulationSpeed", "float", false}, {"stopAction", "int", false},
        {"looping", "bool", false}, {"prewarm", "bool", false}, {"playOnAwake", "bool", false}, {"useUnscaledTime", "bool", false},
        {"autoRandomSeed", "bool", false}, {"useRigidbodyForVelocity", "bool", true}, {"startDelay", "MinMaxCurve", true},
        {"moveWithTransform", "int", true}, {"moveWithCustomTransform", "PPtr<Transform>", false}, {"scalingMode", "int", false},
        {"randomSeed", "int", false}, {"InitialModule", "InitialModule", false}};
    // Steps over the fields that come before the settings, so this test doesn't depend on how many
    // of them there are.
    uint32_t node = 1;
    while (node < tree.NodeCount() && std::string(tree.GetString(tree.Node(node).m_NameStrOffset)) != "lengthInSec")
        ++node;
    for (const Field& f : expected)
    {
        // Nodes are stored depth first, so the children of a field such as startDelay lie between
        // it and the next direct field. They are skipped here. After the checks the index moves on
        // by one, and a field inserted between two expected ones would fail the name check.
        while (node < tree.NodeCount() && tree.Node(node).m_Level != 1)
            ++node;
        // Must stop the test rather than just record a failure, because the lines after it read
        // the node at this index.
        ASSERT_LT(node, tree.NodeCount()) << f.name;
        EXPECT_STREQ(tree.GetString(tree.Node(node).m_NameStrOffset), f.name);
        EXPECT_STREQ(tree.GetString(tree.Node(node).m_TypeStrOffset), f.type) << f.name;
        EXPECT_EQ((tree.Node(node).m_MetaFlag & kAlignBytesFlag) != 0, f.aligned) << f.name;
        ++node;
    }
    DestroyObjectAndFree(system);
}

TEST(ParticleSystemStoredForm, SettingsChecksAfterRead)
{
    struct Case
    {
        float duration;
        bool looping, prewarm;
        float delay;
        float expectDuration;
        bool expectPrewarm;
        float expectDelay;
    };
    // In order: a duration of 0 rises to 0.1; 1e6 drops to 100000; prewarm without looping is
    // switched off; prewarm with looping stays and forces the delay from 3 to 0; a negative delay
    // becomes 0. The third case also fixes the order of the checks: its delay of 1 survives, so
    // prewarm must be switched off before the delay is looked at.
    const Case cases[] = {
        {0.0f, true, false, 1.0f, 0.1f, false, 1.0f},
        {1e6f, true, false, 0.0f, 100000.0f, false, 0.0f},
        {1.0f, false, true, 1.0f, 1.0f, false, 1.0f},
        {1.0f, true, true, 3.0f, 1.0f, true, 0.0f},
        {1.0f, true, false, -2.0f, 1.0f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        ParticleSystemMainSettings s;
        s.duration = c.duration;
        s.looping = c.looping;
        s.prewarm = c.prewarm;
        ResetMinMaxCurve(s.startDelay, kMinMaxCurveScalar, c.delay);
        s.CheckConsistency();
        EXPECT_EQ(s.duration, c.expectDuration);
        EXPECT_EQ(s.prewarm, c.expectPrewarm);
        EXPECT_EQ(s.startDelay.scalar, c.expectDelay);
    }
}

TEST(ParticleSystemStoredForm, OldVersionsConvert)
{
    // Version 4 and older kept the simulation space as "moveWithTransform" (true = local).
    for (bool move : {true, false})
    {
        ParticleTestTree t("ParticleSystem", 4);
        t.Add(0, "moveWithTransform", "bool", 1, kAlignBytesFlag);
        ParticleTestBytes b;
        // The flag is one byte, and the three zeros are the padding that the align flag on its
        // node calls for.
        b.U8(move).U8(0).U8(0).U8(0);
        ParticleSystem* s = ObjectProduce<ParticleSystem>();
        ConvertingRead(*s, t.tree, b.data);
        EXPECT_EQ(s->GetSettings().simulationSpace, move ? kParticleSimulationLocal : kParticleSimulationWorld);
        DestroyObjectAndFree(s);
    }
    // Version 3 and older: a zero seed meant an automatic seed.
    for (uint32_t seed : {0u, 1234u})
    {
        ParticleTestTree t("ParticleSystem", 3);
        t.Add(0, "randomSeed", "int", 4);
        ParticleTestBytes b;
        b.U32(seed);
        ParticleSystem* s = ObjectProduce<ParticleSystem>();
        // Preset to the opposite of what is expected: false for seed 0, true for 1234. The check
        // therefore passes only if the conversion really writes the flag.
        s->GetSettings().autoRandomSeed = seed != 0;
        ConvertingRead(*s, t.tree, b.data);
        EXPECT_EQ(s->GetSettings().autoRandomSeed, seed == 0);
        EXPECT_EQ(s->GetSettings().randomSeed, seed);
        DestroyObjectAndFree(s);
    }
    // Version 1: a float start delay, the shape scaling mode, the inherited velocity in the initial module.
    for (float inherit : {0.5f, 0.0f})
    {
        ParticleTestTree t("ParticleSystem", 1);
        t.Add(0, "startDelay", "float", 4);
        // Add returns the index of the new node, which serves as the parent for the module's own
        // fields. The size of -1 marks a node without a fixed size of its own.
        uint32_t initial = t.Add(0, "InitialModule", "InitialModule", -1);
        t.Add(initial, "enabled", "bool", 1, kAlignBytesFlag);
        t.Add(initial, "inheritVelocity", "float", 4);
        ParticleTestBytes b;
        // Start delay first, then "enabled" with three bytes of padding, then the inherited
        // velocity, in the same order as the nodes above.
        b.F32(1.5f).U8(1).U8(0).U8(0).U8(0).F32(inherit);
        ParticleSystem* s = ObjectProduce<ParticleSystem>();
        ConvertingRead(*s, t.tree, b.data);
        EXPECT_EQ(s->GetSettings().startDelay.mode, kMinMaxCurveScalar);
        EXPECT_EQ(s->GetSettings().startDelay.scalar, 1.5f);
        // The record has no scaling mode at all. It comes from the version alone, since a new
        // component starts with local scaling.
        EXPECT_EQ(s->GetSettings().scalingMode, kParticleScalingShape);
        // The value moves to a module of its own, which is switched on only when there is
        // something to inherit: 0.5 enables it with a constant curve of 0.5, and 0 leaves it off.
        EXPECT_EQ(s->GetModules().inheritVelocity.enabled, inherit > 0.0f);
        if (inherit > 0.0f)
        {
            EXPECT_EQ(s->GetModules().inheritVelocity.curve.mode, kMinMaxCurveScalar);
            EXPECT_EQ(s->GetModules().inheritVelocity.curve.scalar, 0.5f);
        }
        DestroyObjectAndFree(s);
    }
    // An old name of the speed.
    ParticleTestTree t("ParticleSystem", 5);
    t.Add(0, "speed", "float", 4);
    ParticleTestBytes b;
    b.F32(3.0f);
    ParticleSystem* s = ObjectProduce<ParticleSystem>();
    ConvertingRead(*s, t.tree, b.data);
    EXPECT_EQ(s->GetSettings().simulationSpeed, 3.0f);
    DestroyObjectAndFree(s);
}

TEST(ParticleSystemStoredForm, DamagedRecordsReadAsCheckedDefaults)
{
    ParticleSystem* source = ObjectProduce<ParticleSystem>();
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*source, bytes));
    DestroyObjectAndFree(source);
    std::vector<std::vector<uint8_t>> damaged;
    // An empty record, one that ends after 13 bytes, one cut in half, and one that lacks only its
    // last byte.
    for (size_t cut : {size_t(0), size_t(13), bytes.size() / 2, bytes.size() - 1})
        damaged.emplace_back(bytes.begin(), bytes.begin() + cut);
    // Full length but with every byte 0xFF. Read as a float, four such bytes are a NaN, which
    // fails both the lower and the upper comparison below, so the checks have to replace it and
    // not just clamp it.
    damaged.emplace_back(bytes.size(), 0xFF);
    for (const std::vector<uint8_t>& record : damaged)
    {
        LogCapture log;
        ParticleSystem* s = ObjectProduce<ParticleSystem>();
        // The result is not looked at: whether or not the read reports failure, the settings must
        // end up within their ranges.
        ReadValueFromMemory(*s, record.data(), record.size());
        const ParticleSystemMainSettings& settings = s->GetSettings();
        EXPECT_GE(settings.duration, 0.1f);
        EXPECT_LE(settings.duration, 100000.0f);
        EXPECT_GE(settings.simulationSpeed, 0.0f);
        EXPECT_LE(settings.simulationSpeed, 100.0f);
        EXPECT_GE(settings.startDelay.scalar, 0.0f);
        EXPECT_LE(s->GetSettings().startDelay.mode, kMinMaxCurveRandomBetweenScalars);
        DestroyObjectAndFree(s);
    }
}

TEST(ParticleSystemPlaybackTime, AdvancesOneCycleAtMostPerStep)
{
    struct Case
    {
        bool looping;
        float start, step, time;
        int32_t loops;
    };
    // The duration is 2. Looping, 0 + 2.5 wraps to 0.5 with one loop counted. A step of 5 also
    // takes off a single cycle, so the time stays at 3, beyond the duration, with the count at 1.
    // Without looping the time stops at 2 and no loop is counted.
    const Case cases[] = {
        {true, 0.0f, 2.5f, 0.5f, 1},
        {true, 0.0f, 5.0f, 3.0f, 1},
        {false, 1.5f, 1.0f, 2.0f, 0},
        {false, 2.0f, 0.1f, 2.0f, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystemMainSettings settings;
        settings.duration = 2.0f;
        settings.looping = c.looping;
        ParticlePlaybackState state;
        state.time = c.start;
        AdvancePlaybackTime(state, settings, c.step);
        EXPECT_FLOAT_EQ(state.time, c.time);
        EXPECT_EQ(state.loopCount, c.loops);
    }
}
} // namespace

namespace
{
TEST(ParticleSystemStoredForm, ReadsAHandSpelledRecord)
{
    const std::vector<uint8_t> bytes = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "ParticleSystemRecord.hex"));
    // Checked before the read, so a fixture that yields no bytes shows up here and not as a string
    // of wrong settings.
    ASSERT_FALSE(bytes.empty());
    ParticleSystem* s = ObjectProduce<ParticleSystem>();
    ASSERT_TRUE(ReadValueFromMemory(*s, bytes.data(), bytes.size()));
    const ParticleSystemMainSettings& settings = s->GetSettings();
    EXPECT_EQ(settings.duration, 2.5f);
    EXPECT_EQ(settings.simulationSpeed, 1.5f);
    EXPECT_EQ(settings.stopAction, kParticleStopActionDisable);
    EXPECT_FALSE(settings.looping);
    EXPECT_FALSE(settings.prewarm) << "no prewarm without looping";
    EXPECT_TRUE(settings.playOnAwake && settings.useRigidbodyForVelocity);
    EXPECT_FALSE(settings.autoRandomSeed || settings.useUnscaledTime);
    EXPECT_EQ(settings.startDelay.mode, kMinMaxCurveRandomBetweenCurves);
    EXPECT_FLOAT_EQ(EvaluateMinMaxCurve(settings.startDelay, 0.5f, 0.5f), 1.5f);
    EXPECT_EQ(settings.simulationSpace, kParticleSimulationCustom);
    EXPECT_EQ(settings.scalingMode, kParticleScalingHierarchy);
    EXPECT_EQ(settings.randomSeed, 12345u);
    const ParticleSystemModuleSet& m = s->GetModules();
    EXPECT_TRUE(m.initial.enabled && m.emission.enabled && m.trail.enabled);
    EXPECT_FALSE(m.lights.enabled || m.customData.enabled || m.shape.enabled);
    DestroyObjectAndFree(s);
}
} // namespace

// A module fills its entries in the hooks alone: its stored fields join its record in every kind, its
// checks run after its transfer when the module has checks, its reset runs in module-list order.
namespace
{
// The stored fields of one module, written once as a template. The writer, the reader and the type
// tree builder go through the same function, so the layout cannot differ between them.
struct ExternalForcesFields
{
    template<class TransferFunction>
    static void Transfer(ExternalForcesModule& module, TransferFunction& transfer)
    {
        transfer.Transfer(module.multiplier, "multiplier");
    }
};
// The hook lambdas capture nothing, so they leave their traces in these two variables. The test
// clears each one right before the step it wants to observe.
std::vector<const void*> s_ResetOrder;
int s_Checks = 0;
} // namespace

TEST(ParticleModuleSeam, FilledEntriesRunWhereTheCoreCallsThem)
{
    ParticleModuleHooks hooks = {};
    SetParticleModuleTransfer<ExternalForcesModule, ExternalForcesFields>(hooks);
    // Fills the entries of all modules, even those that have no checks, so that a check hook
    // called for one of them would show up in the count.
    for (int id = 0; id < kParticleModuleCount; ++id)
    {
        hooks.reset[id] = [](ParticleSystemModule& module) { s_ResetOrder.push_back(&module); };
        hooks.checkConsistency[id] = [](ParticleSystemModule&, const ParticleSystemMainSettings&) { ++s_Checks; };
    }
    // The hooks are a local of this test handed over by address, so they must stay alive while set
    // and be withdrawn before the test returns.
    SetParticleModuleHooks(&hooks);

    ParticleSystem* system = ObjectProduce<ParticleSystem>();
    ParticleSystemModuleSet& m = system->GetModules();
    // Producing the component may already have run the reset hooks, so the list is emptied to hold
    // this one reset only.
    s_ResetOrder.clear();
    m.Reset();
    ASSERT_EQ(s_ResetOrder.size(), 22u);
    EXPECT_EQ(s_ResetOrder[19], &m.lights);
    EXPECT_EQ(s_ResetOrder[20], &m.trail);

    m.externalForces.multiplier = 2.5f;
    s_Checks = 0;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*system, bytes));
    // 22 modules less the 7 without checks leaves 15, so a single write runs each remaining check
    // once.
    EXPECT_EQ(s_Checks, 15) << "the seven modules without checks skip theirs";
    ParticleSystem* copy = ObjectProduce<ParticleSystem>();
    ASSERT_TRUE(ReadValueFromMemory(*copy, bytes.data(), bytes.size()));
    EXPECT_EQ(copy->GetModules().externalForces.multiplier, 2.5f);
    TypeTree tree;
    BuildTypeTree(*system, "ParticleSystem", tree, 0);
    bool listed = false;
    for (uint32_t i = 1; i < tree.NodeCount(); ++i)
        listed = listed || std::string(tree.GetString(tree.Node(i).m_NameStrOffset)) == "multiplier";
    EXPECT_TRUE(listed);

    SetParticleModuleHooks(nullptr);
    dynamic_array<uint8_t> plain(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*system, plain));
    // The only transfer hook was the one for external forces, with one float. Without it the
    // record is shorter by exactly those four bytes.
    EXPECT_EQ(plain.size() + sizeof(float), bytes.size()) << "an empty entry stores \"enabled\" alone";
    DestroyObjectAndFree(copy);
    DestroyObjectAndFree(system);
}
