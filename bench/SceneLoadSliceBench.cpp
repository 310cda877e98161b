// Frames played on the main thread at 60 a second while a level of the game's size (400 rings of 9 pieces:
// 4,000 game objects with their transforms, the pieces parented to their ring) loads in the background as a
// scene load operation, additively and in single mode. Each frame's main-thread slice is the time the
// frame spends in the load's steps (integration, activation, awake); the figures are the longest slice and
// the 95th percentile over every frame of every load (goal: longest_slice_ms <= 4), beside the frames a
// load took and the preload manager's per-frame budget. The same two figures in the main thread's processor
// time (*_cpu_ms) stay steady on a loaded machine, where a slice's wall time also holds the time the thread
// was preempted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "bench/BenchObjectModel.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kRings = 400;
constexpr int kPiecesPerRing = 9;
constexpr auto kFrame = std::chrono::microseconds(16667);

double ThreadMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

double Percentile95(std::vector<double>& values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(values.size())))];
}

void DestroyLoadedLevel()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(GameObject), objects, false);
    for (Object* go : objects)
        static_cast<GameObject*>(go)->WillDestroyGameObject();
    dynamic_array<Object*> transforms(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Transform), transforms, false);
    // Children first, so no transform is detached from a parent already gone.
    std::sort(transforms.begin(), transforms.end(),
        [](Object* a, Object* b) { return static_cast<Transform*>(a)->GetParent() != nullptr && static_cast<Transform*>(b)->GetParent() == nullptr; });
    for (Object* object : transforms)
    {
        TransformDetachForDestroy(*static_cast<Transform*>(object));
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
    for (Object* object : objects)
    {
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
    RuntimeSceneManagerReleaseLoadedScenes();
}

struct TowerLevelFile
{
    BenchScratchFile scratch{"level"};
    std::string path = scratch.path;
    TowerLevelFile()
    {
        EnsureBenchLoading();
        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        ObjectFileWriter writer(*manager, path.c_str());
        int64_t local = 1;
        auto makeObject = [&](const char* name, Transform* parent) {
            GameObject* go = writer.CreateObject<GameObject>(local++);
            Transform* t = writer.CreateObject<Transform>(local++);
            go->SetName(name);
            go->AddComponentNoAwake(t);
            if (parent)
                TransformSetParent(*t, parent, 0);
            return t;
        };
        for (int ring = 0; ring < kRings; ++ring)
        {
            Transform* parent = makeObject("Ring", nullptr);
            for (int piece = 0; piece < kPiecesPerRing; ++piece)
                makeObject("Piece", parent);
        }
        if (!writer.Write(path.c_str()))
            abort();
        DestroyLoadedLevel();
        DestroyPathNamePersistentManager();
    }
};
} // namespace

static void BM_SceneLoadMainThreadSlice(benchmark::State& state)
{
    static TowerLevelFile level;
    if (!GetRuntimeSceneManager())
    {
        state.SkipWithError("no scene manager");
        return;
    }
    const int32_t mode = state.range(0) ? kSceneLoadSingle : kSceneLoadAdditive;
    std::vector<double> slices, cpuSlices;
    size_t loads = 0;
    bool ok = true;
    for (auto _ : state)
    {
        CreatePathNamePersistentManager();
        LoadSceneOperation* op = RuntimeSceneManagerCreateLoadOperation(level.path.c_str(), level.path.c_str(), "", nullptr, -1, mode, false);
        ok &= op != nullptr;
        PreloadManager& manager = *GetPreloadManager();
        // The frame's other work is idle time: the loading thread has the core to itself between slices.
        auto frameStart = Clock::now();
        while (PreloadManagerHasPending(manager))
        {
            const auto s0 = Clock::now();
            const double c0 = ThreadMilliseconds();
            PreloadManagerUpdate(manager);
            cpuSlices.push_back(ThreadMilliseconds() - c0);
            slices.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
            frameStart += kFrame;
            std::this_thread::sleep_until(frameStart);
        }
        ok &= op && op->IsDone();
        if (op)
            op->Release();
        DestroyLoadedLevel();
        DestroyPathNamePersistentManager();
        ++loads;
    }
    if (!ok || slices.empty())
    {
        state.SkipWithError("a load failed");
        return;
    }
    state.counters["p95_slice_ms"] = Percentile95(slices);
    state.counters["longest_slice_ms"] = slices.back();
    state.counters["p95_slice_cpu_ms"] = Percentile95(cpuSlices);
    state.counters["longest_slice_cpu_ms"] = cpuSlices.back();
    state.counters["frames_per_load"] = static_cast<double>(slices.size()) / static_cast<double>(loads);
    state.counters["budget_ms"] = PreloadBudgetMilliseconds(PreloadManagerGetThreadPriority(*GetPreloadManager()));
}
BENCHMARK(BM_SceneLoadMainThreadSlice)->ArgName("single")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(16);
