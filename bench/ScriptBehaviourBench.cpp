// Script components in the frame: 1 000 scripts' Update through the behaviour pass and their script
// cache, against calling the same methods through mr::Invoke in a loop (goal: ratio_vs_ref >= 0.6); and
// 10 000 coroutines yielding null, stepped by the frame's delayed calls, against resuming the same C++20
// coroutines directly (goal: ratio_vs_ref >= 0.5), with the bytes each coroutine holds.
// ratio_vs_ref = reference time / our time, both measured in the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "bench/BenchManagedRuntime.h"
#include "bench/BenchObjectModel.h"

namespace BenchScripts
{
class Ticker : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Ticker, OrvixEngine::MonoBehaviour)
    int32_t ticks;
    void Update() { ++ticks; }
    // Waits a frame at a time until stopped.
    mr::Ref<System::Collections::IEnumerator> Spin()
    {
        for (;;)
        {
            ++ticks;
            co_yield nullptr;
        }
    }
};
MR_DESCRIBE(Ticker, "BenchScripts.dll", "BenchScripts")
{
    MR_FIELD(ticks);
    MR_CTOR();
    MR_METHOD(Update, mr::kMethodPrivate);
    MR_METHOD(Spin);
}
} // namespace BenchScripts

namespace
{
using Clock = std::chrono::steady_clock;
double Nanoseconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

// The frame a coroutine waiting for the next frame compares with.
struct FrameClock
{
    static inline int32_t frame = 0;
    static double Time() { return 0.0; }
    static int32_t Frame() { return frame; }
};
const DelayedCallTimeSource kFrameClock = {&FrameClock::Time, &FrameClock::Time, &FrameClock::Time, &FrameClock::Frame};

// The bridge over the benchmark's classes, the delayed-call queue on a frame clock of its own and one game
// object to hang scripts on.
struct ScriptWorld
{
    BenchPlayingScope playing{true};
    DelayedCallManager* delayed = nullptr;
    GameObject* go = nullptr;
    std::vector<MonoBehaviour*> scripts;
    bool ownsLookups = false;

    explicit ScriptWorld(int count)
    {
        EnsureBenchObjectModel();
        InitializeGameManagerTypes();
        mr::EnsureThreadAttached();
        UseBenchAssemblies({"OrvixEngine.CoreModule.dll", "BenchScripts.dll"});
        // The engine's own managed helpers (a coroutine steps through SetupCoroutine.InvokeMoveNext), as the player
        // has them. A runtime another benchmark started has them from its start and keeps them after this one.
        ownsLookups = !mr::IsInitialized();
        if (ownsLookups)
            InstallModuleLookups();
        SetDelayedCallTimeSource(&kFrameClock);
        delayed = ObjectProduce<DelayedCallManager>();
        SetGameManager(kDelayedCallManagerSlot, delayed);
        const char* const classes[] = {"Transform", nullptr};
        go = CreateGameObjectWithComponents("Scripts", classes);
        for (int i = 0; i < count; ++i)
        {
            MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
            go->AddComponentInternal(script);
            MonoBehaviourSetScriptClass(*script, BenchScripts::Ticker::StaticClass());
            scripts.push_back(script);
        }
        go->Activate();
    }
    ~ScriptWorld()
    {
        for (MonoBehaviour* script : scripts)
            StopAllCoroutines(*script);
        DestroyObjectChecked(go, true);
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(delayed);
        SetDelayedCallTimeSource(nullptr);
        if (ownsLookups)
            RemoveModuleLookups();
    }
};
} // namespace

static void BM_ScriptUpdate1000VsInvoke(benchmark::State& state)
{
    ScriptWorld world(1000);
    const mr::Method* update = BenchScripts::Ticker::StaticClass()->FindMethod("Update");
    std::vector<ScriptingObjectPtr> instances;
    for (MonoBehaviour* script : world.scripts)
        instances.push_back(script->GetInstance());
    GetBehaviourManager().Update(); // joins the scripts' lists
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        GetBehaviourManager().Update();
        const auto t1 = Clock::now();
        for (ScriptingObjectPtr instance : instances)
        {
            System::Exception* exception = nullptr;
            benchmark::DoNotOptimize(mr::Invoke(update, instance, nullptr, &exception));
        }
        const auto t2 = Clock::now();
        const double ours = Nanoseconds(t0, t1);
        oursNs += ours;
        referenceNs += Nanoseconds(t1, t2);
        state.SetIterationTime(ours * 1e-9);
    }
    state.counters["ratio_vs_ref"] = oursNs > 0 ? referenceNs / oursNs : 0;
    state.counters["ns_per_script"] = oursNs / (static_cast<double>(state.iterations()) * 1000.0);
}
BENCHMARK(BM_ScriptUpdate1000VsInvoke)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_Coroutines10000YieldingNull(benchmark::State& state)
{
    const int kCoroutines = 10000;
    ScriptWorld world(10);
    const size_t managedBefore = mr::GetTotalAllocatedBytes();
    // The managed list keeps the directly resumed enumerators alive (the collector does not scan native
    // memory); the loop reads their addresses from a plain vector, as the engine's queue holds its own.
    auto keep = mr::New<System::Collections::Generic::List<System::Collections::IEnumerator>>();
    const mr::GCHandle keepHandle = mr::NewStrongHandle(keep.Get());
    std::vector<System::Collections::IEnumerator*> direct;
    for (int i = 0; i < kCoroutines; ++i)
    {
        MonoBehaviour* script = world.scripts[static_cast<size_t>(i) % world.scripts.size()];
        auto* ticker = static_cast<BenchScripts::Ticker*>(script->GetInstance());
        mr::Ref<System::Collections::IEnumerator> spin = ticker->Spin();
        StartCoroutineManaged(*script, mr::ToObject(mr::ClassOf<System::Collections::IEnumerator>::Get(), spin.Get()));
    }
    // The managed enumerator and coroutine objects and the engine's record, which holds its queued call.
    const double bytesPerCoroutine = static_cast<double>(mr::GetTotalAllocatedBytes() - managedBefore) / kCoroutines + static_cast<double>(sizeof(Coroutine));
    auto* first = static_cast<BenchScripts::Ticker*>(world.scripts[0]->GetInstance());
    for (int i = 0; i < kCoroutines; ++i)
    {
        mr::Ref<System::Collections::IEnumerator> spin = first->Spin();
        keep->Add(spin);
        direct.push_back(spin.Get());
    }
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        ++FrameClock::frame;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate);
        const auto t1 = Clock::now();
        for (System::Collections::IEnumerator* e : direct)
            benchmark::DoNotOptimize(e->MoveNext());
        const auto t2 = Clock::now();
        const double ours = Nanoseconds(t0, t1);
        oursNs += ours;
        referenceNs += Nanoseconds(t1, t2);
        state.SetIterationTime(ours * 1e-9);
    }
    state.counters["ratio_vs_ref"] = oursNs > 0 ? referenceNs / oursNs : 0;
    state.counters["bytes_per_coroutine"] = bytesPerCoroutine;
    mr::FreeHandle(keepHandle);
}
BENCHMARK(BM_Coroutines10000YieldingNull)->UseManualTime()->Unit(benchmark::kMillisecond);
