// The managed engine interface against its native references, measured in the same iterations:
// - Transform.position through the managed wrapper against the bound native called directly (goal:
//   ratio_vs_ref >= 0.8);
// - 10 000 Vector3 rotated by a Quaternion and summed in managed value types against Runtime/Foundation/Math
//   on the same data (goal: ratio_vs_ref >= 0.95);
// - an OrvixEvent<float> with four listeners against one multicast delegate of the same four (goal:
//   ratio_vs_ref >= 0.7, and bytes_per_invoke 0 after the first invoke).
// ratio_vs_ref = reference time / our time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/InternalCallRegistry.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "bench/BenchObjectModel.h"
#include "bench/BenchTiming.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Turns the summed seconds of both sides into nanoseconds per single operation, dividing by
// iterations times the inner loop count. With 0.00256 s over 100 iterations of 256 reads, that is
// 2560000 / 25600 = 100 ns. It belongs after the timed loop, when the iteration count is final.
void Report(benchmark::State& state, double ours, double reference, double perIteration)
{
    state.counters["ours_ns"] = ours * 1e9 / (static_cast<double>(state.iterations()) * perIteration);
    state.counters["ref_ns"] = reference * 1e9 / (static_cast<double>(state.iterations()) * perIteration);
    // Reference over ours, so higher is better: 80 ns against our 100 ns gives 0.8. A zero time
    // reports 0 instead of dividing by it.
    state.counters["ratio_vs_ref"] = ours > 0 ? reference / ours : 0;
}

void BM_TransformPositionManagedVsNative(benchmark::State& state)
{
    EnsureBenchObjectModel();
    // The thread is attached before the first managed object is made, and the internal calls are
    // registered before one is looked up by name below.
    mr::EnsureThreadAttached();
    RegisterAllInternalCalls();
    // The list of class names ends with a null entry.
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Moved", classes);
    TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(1, 2, 3));
    // Both loops read through this one wrapper, so they reach the same Transform and differ only
    // in the call path.
    ScriptingObjectPtr wrapper = ScriptingCreateWrapperForNative(OrvixEngine::Transform::StaticClass(), go->QueryComponent<Transform>());
    mr::Ref<OrvixEngine::Transform> managed = mr::Cast<OrvixEngine::Transform>(mr::Ref<System::Object>(static_cast<System::Object*>(wrapper)));
    // The position comes back through the pointer, not as a return value. This type has to match
    // the signature of the bound function, since the call goes through a plain function pointer.
    typedef void (*GetPosition)(ScriptingObjectPtr, Vector3f*);
    const auto native = mr::InternalCallAs<GetPosition>(mr::FindInternalCall("OrvixEngine.Transform::INTERNAL_get_position"));
    // Many reads share one pair of clock readings, which keeps the cost of the clock small in the
    // result.
    constexpr int kReads = 256;
    double ours = 0, reference = 0;
    float sum = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < kReads; ++i)
            sum += managed->get_position().x;
        ours += Seconds(t0);

        t0 = Clock::now();
        for (int i = 0; i < kReads; ++i)
        {
            Vector3f p;
            native(wrapper, &p);
            sum += p.x;
        }
        reference += Seconds(t0);
    }
    // Both loops add to this sum, and using it here keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
    Report(state, ours, reference, kReads);
    // The object goes last, because the wrapper and the managed reference stand for its Transform
    // throughout the loop.
    DestroyObjectChecked(go, true);
}
BENCHMARK(BM_TransformPositionManagedVsNative);

void BM_QuaternionRotateSumManagedVsNative(benchmark::State& state)
{
    constexpr int kVectors = 10000;
    std::vector<OrvixEngine::Vector3> managed(kVectors);
    std::vector<Vector3f> native(kVectors);
    for (int i = 0; i < kVectors; ++i)
    {
        const float f = static_cast<float>(i);
        // The components differ from element to element; i = 4 gives (2, 0, 4).
        managed[i] = OrvixEngine::Vector3{f * 0.5f, 1.0f - f * 0.25f, f};
        // Copied from the managed element rather than computed again, so both sides rotate
        // identical values.
        native[i] = Vector3f(managed[i].x, managed[i].y, managed[i].z);
    }
    // This is (1, 2, 3, 4) divided by its length, the square root of 30. A unit quaternion rotates
    // without scaling.
    const OrvixEngine::Quaternion q{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};
    const Quaternionf nq(q.x, q.y, q.z, q.w);
    double ours = 0, reference = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        OrvixEngine::Vector3 sum{0, 0, 0};
        for (const OrvixEngine::Vector3& v : managed)
            sum = sum + q * v;
        // The sum is consumed before the clock is read, so the work can't be moved out of the
        // timed part or removed.
        benchmark::DoNotOptimize(sum);
        ours += Seconds(t0);

        t0 = Clock::now();
        Vector3f nsum(0, 0, 0);
        for (const Vector3f& v : native)
            nsum += RotateVectorByQuat(nq, v);
        benchmark::DoNotOptimize(nsum);
        reference += Seconds(t0);
    }
    Report(state, ours, reference, kVectors);
}
BENCHMARK(BM_QuaternionRotateSumManagedVsNative);

// Shared by the four listeners so that each has a visible effect. One round with 1.0 adds 1 + 2 +
// 0.5 - 1 = 2.5.
float s_Heard;
void Hear(float value) { s_Heard += value; }
void HearTwice(float value) { s_Heard += 2 * value; }
void HearHalf(float value) { s_Heard += 0.5f * value; }
void HearNegated(float value) { s_Heard -= value; }

void BM_OrvixEventFourListenersVsMulticast(benchmark::State& state)
{
    using OrvixEngine::Events::OrvixAction;
    using OrvixEngine::Events::OrvixEvent;
    mr::EnsureThreadAttached();
    void (*const listeners[])(float) = {&Hear, &HearTwice, &HearHalf, &HearNegated};
    mr::Ref<OrvixEvent<float>> event = mr::New<OrvixEvent<float>>();
    // Starts out null, so the first Combine below joins nothing with the first action.
    mr::Ref<System::Delegate> multicast;
    for (auto listener : listeners)
    {
        // The same delegate object goes to the event and into the multicast chain, in the same
        // order, so both sides call equal targets.
        mr::Ref<OrvixAction<float>> action = OrvixAction<float>::Create(listener);
        event->AddListener(action);
        multicast = System::Delegate::Combine(multicast, action);
    }
    // Combine hands back the base delegate type; the cast restores the typed Invoke.
    mr::Ref<OrvixAction<float>> combined = mr::Cast<OrvixAction<float>>(multicast);
    event->Invoke(1.0f); // the first invoke builds the list of calls it runs
    constexpr int kInvokes = 64;
    double ours = 0, reference = 0;
    size_t allocated = 0;
    for (auto _ : state)
    {
        // The byte counter is read before the clock starts and again after our time is added, so
        // neither reading is timed. The multicast loop lies outside this span and its allocations
        // don't count.
        const size_t before = mr::GetTotalAllocatedBytes();
        auto t0 = Clock::now();
        for (int i = 0; i < kInvokes; ++i)
            event->Invoke(1.0f);
        ours += Seconds(t0);
        allocated += mr::GetTotalAllocatedBytes() - before;

        t0 = Clock::now();
        for (int i = 0; i < kInvokes; ++i)
            combined->Invoke(1.0f);
        reference += Seconds(t0);
    }
    benchmark::DoNotOptimize(s_Heard);
    Report(state, ours, reference, kInvokes);
    // Bytes are averaged over all invokes: 6400 bytes in 10 iterations of 64 invokes would show as
    // 10.
    state.counters["bytes_per_invoke"] = static_cast<double>(allocated) / (static_cast<double>(state.iterations()) * kInvokes);
}
BENCHMARK(BM_OrvixEventFourListenersVsMulticast);
} // namespace
