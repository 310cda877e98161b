// One player-loop frame: with every slot empty, and with the engine's own steps and 1 000 behaviours
// whose Update does nothing. The behaviour pass is set against calling the same 1 000 behaviours'
// Update directly through the virtual call, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/BenchObjectModel.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Player/CorePlayerLoopSteps.h"
#include "bench/BenchTiming.h"

Type g_TypeRecord_BenchBehaviour = ORVIX_UNREGISTERED_TYPE_RECORD;

// Takes part in the behaviour pass through a list node stored inside the object. The destructor
// unlinks that node, so the manager's list cannot keep a pointer into freed memory.
class BenchBehaviour : public Behaviour
{
    ORVIX_DECLARE_OBJECT(BenchBehaviour, Behaviour)
    ~BenchBehaviour() override { node.Unlink(); }
    void AddToManager() override { GetBehaviourManager().AddBehaviour(node, 0); }
    void RemoveFromManager() override { node.Unlink(); }
    // A compiler barrier that emits no work of its own, so what gets measured is the cost of
    // reaching this call.
    void Update() override { benchmark::ClobberMemory(); }
    BehaviourListNode node;
};
// The list links nodes rather than behaviours; owner leads from a node back to its object.
BenchBehaviour::BenchBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) { node.owner = this; }

namespace
{
typedef std::chrono::steady_clock Clock;

void RegisterBenchBehaviour()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(Behaviour);
    desc.init.factory = &ProduceObjectOfClass<BenchBehaviour>;
    desc.init.name = "BenchBehaviour";
    desc.init.classID = 990001;
    desc.type = &g_TypeRecord_BenchBehaviour;
    GetTypeRegistry()->RegisterClassType(desc);
}
const bool s_BenchBehaviourRegistered = AddBenchClassRegistration(&RegisterBenchBehaviour);

void EnsurePlayerObjectModel()
{
    EnsureBenchObjectModel();
    InitializeGameManagerTypes();
}

// The upper bound is inclusive: the slot numbered kPlayerLoopSlotCount is cleared too.
void ClearAllSteps()
{
    for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
        ClearPlayerLoopStep(static_cast<PlayerLoopSlot>(slot));
}
} // namespace

static void BM_PlayerLoopEmptySlots(benchmark::State& state)
{
    EnsurePlayerObjectModel();
    BenchPlayingScope playing(true);
    ClearAllSteps();
    for (auto _ : state)
        PlayerLoop();
    // An inverted rate gives time per unit, and the 1e-6 makes the unit a microsecond. A million
    // frames in 0.5 s count as 1, a rate of 2 per second, inverted to 0.5 us per frame.
    state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayerLoopEmptySlots);

static void BM_PlayerLoop1000Behaviours(benchmark::State& state)
{
    EnsurePlayerObjectModel();
    BenchPlayingScope playing(true);
    const size_t count = 1000;
    GameObject* go = ObjectProduce<GameObject>();
    std::vector<Behaviour*> behaviours;
    for (size_t i = 0; i < count; ++i)
    {
        BenchBehaviour* b = ObjectProduce<BenchBehaviour>();
        go->AddComponentInternal(b);
        behaviours.push_back(b);
    }
    // Activated only once all the behaviours are attached, and outside the timed loop.
    go->Activate();
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    SetGameManager(kTimeManagerSlot, time);
    RegisterCorePlayerLoopHooks();
    PlayerLoop(); // joins the behaviours' lists

    double frameSeconds = 0, passSeconds = 0, directSeconds = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        PlayerLoop();
        auto t1 = Clock::now();
        // The pass is run again by itself because the frame time above also includes the engine's
        // other steps. It is not subtracted from us_per_frame.
        GetBehaviourManager().Update();
        auto t2 = Clock::now();
        for (Behaviour* b : behaviours)
            b->Update();
        auto t3 = Clock::now();
        frameSeconds += Seconds(t0, t1);
        passSeconds += Seconds(t1, t2);
        directSeconds += Seconds(t2, t3);
        ++frames;
    }
    // One call is one behaviour in one frame: 1 000 frames make 1 000 000 calls, so 0.004 s of
    // passes comes out as 4 ns per behaviour.
    const double calls = static_cast<double>(frames) * static_cast<double>(count);
    state.counters["us_per_frame"] = frameSeconds / static_cast<double>(frames) * 1e6;
    state.counters["ns_per_behaviour"] = passSeconds / calls * 1e9;
    state.counters["ns_per_direct_call"] = directSeconds / calls * 1e9;
    state.counters["ratio_vs_direct"] = directSeconds > 0 ? passSeconds / directSeconds : 0;

    // The hooks go first, then the slot is emptied before the time manager is freed, so neither
    // the loop nor the slot is left referring to a dead manager. The behaviours are freed before
    // the game object that holds them.
    UnregisterCorePlayerLoopHooks();
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
    for (Behaviour* b : behaviours)
        DestroyObjectAndFree(b);
    DestroyObjectAndFree(go);
}
BENCHMARK(BM_PlayerLoop1000Behaviours);
