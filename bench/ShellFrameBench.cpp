// Headless frames of the shell on virtual display-link ticks: each frame is one display-link callback
// (repaint, input update, an empty player-loop pass) driven by the main run loop, whose idle passes move
// the virtual clock to the next refresh. Set against running the same empty player-loop pass directly.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/BenchObjectModel.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/RunLoop.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "bench/BenchTiming.h"

namespace
{
typedef std::chrono::steady_clock Clock;
} // namespace

static void BM_ShellFramesOnVirtualTicks(benchmark::State& state)
{
    EnsureBenchObjectModel();
    InitializeGameManagerTypes();
    for (int32_t slot = kPlayerLoopFirstSlot; slot <= kPlayerLoopSlotCount; ++slot)
        ClearPlayerLoopStep(static_cast<PlayerLoopSlot>(slot));
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    host::RunLoop::Main().RemoveAll();
    // A controller whose display link runs at full rate, with no view or surface: the shell's frame path only.
    OrvixAppController controller;
    controller.CreateDisplayLink();
    controller.CallbackFramerateChange(60);
    host::DisplayLink& link = *controller.GetDisplayLink();

    const int kBatch = 64;
    double shellSeconds = 0, directSeconds = 0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        const uint64_t target = link.CallbackCount() + kBatch;
        while (link.CallbackCount() < target)
            host::RunLoop::Main().RunOnce();
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            EngineRunFrame();
        auto t2 = Clock::now();
        shellSeconds += Seconds(t0, t1);
        directSeconds += Seconds(t1, t2);
        frames += kBatch;
    }
    state.counters["frames_per_second"] = shellSeconds > 0 ? static_cast<double>(frames) / shellSeconds : 0;
    state.counters["direct_frames_per_second"] = directSeconds > 0 ? static_cast<double>(frames) / directSeconds : 0;
    state.counters["ratio_vs_direct"] = directSeconds > 0 ? shellSeconds / directSeconds : 0;
    link.Invalidate();
    host::RunLoop::Main().RemoveAll();
}
BENCHMARK(BM_ShellFramesOnVirtualTicks);
