// A level of 10 000 game objects (each with its transform) loaded as a scene load operation on the loading
// thread and waited for, against the synchronous whole-file load of the same file, in the same run
// (scene_op_vs_sync >= 0.9). The same load driven frame by frame reports its longest main-thread step
// beside the frame budget (longest_step_ms, budget_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "bench/BenchObjectModel.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kGameObjects = 10000;

// Clears every game object and transform it can collect, whichever load made them, so it must not
// run while others are still needed. All game objects are told of their destruction first, while
// their transforms still exist; then the transforms are freed, and the game objects last.
void DestroyLevel()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(GameObject), objects, false);
    for (Object* go : objects)
        static_cast<GameObject*>(go)->WillDestroyGameObject();
    dynamic_array<Object*> transforms(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Transform), transforms, false);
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

// Writes the level once, then destroys the objects and the manager used for writing, so the first
// measured load does not find them in memory. scratch is declared before path, which copies from
// it.
struct LevelFile
{
    BenchScratchFile scratch{"level"};
    std::string path = scratch.path;
    LevelFile()
    {
        EnsureBenchLoading();
        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        ObjectFileWriter writer(*manager, path.c_str());
        for (int i = 0; i < kGameObjects; ++i)
        {
            // Game objects get the odd IDs and transforms the even ones: 1 and 2 for the first
            // pair, 19999 and 20000 for the last, so none repeats and none is zero.
            GameObject* go = writer.CreateObject<GameObject>(2 * i + 1);
            Transform* t = writer.CreateObject<Transform>(2 * i + 2);
            go->SetName("Ring");
            go->AddComponentNoAwake(t);
        }
        if (!writer.Write(path.c_str()))
            abort();
        DestroyLevel();
        DestroyPathNamePersistentManager();
    }
};
} // namespace

static void BM_SceneLoadOperationVsSynchronousLoad(benchmark::State& state)
{
    // Static, so the file is written only once even if the library calls this function several
    // times.
    static LevelFile level;
    if (!GetRuntimeSceneManager())
    {
        state.SkipWithError("no scene manager");
        return;
    }
    double oursSeconds = 0, syncSeconds = 0, longestStep = 0;
    bool ok = true;
    for (auto _ : state)
    {
        // Each of the three loads gets a new manager, and creating and destroying it stays outside
        // the timed spans, as does DestroyLevel.
        CreatePathNamePersistentManager();
        auto t0 = Clock::now();
        ok &= LoadSceneImmediately(level.path.c_str(), "", kSceneLoadAdditive);
        auto t1 = Clock::now();
        DestroyLevel();
        DestroyPathNamePersistentManager();

        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        auto t2 = Clock::now();
        // Zero is the success result here, unlike the bool from LoadSceneImmediately.
        ok &= manager->LoadFileCompletelyAndIntegrate(level.path.c_str()) == 0;
        auto t3 = Clock::now();
        DestroyLevel();
        DestroyPathNamePersistentManager();

        // Frame by frame: every main-thread step timed.
        CreatePathNamePersistentManager();
        LoadSceneOperation* op = RuntimeSceneManagerCreateLoadOperation(level.path.c_str(), level.path.c_str(), "", nullptr, -1, kSceneLoadAdditive, false);
        // Steps run back to back with no frame wait, and the longest one is kept across all
        // iterations.
        while (op && !op->IsDone())
        {
            auto s0 = Clock::now();
            PreloadManagerUpdate(*GetPreloadManager());
            longestStep = std::max(longestStep, std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
        }
        if (op)
            op->Release();
        DestroyLevel();
        DestroyPathNamePersistentManager();

        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        syncSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    if (!ok)
        state.SkipWithError("a load failed");
    // Synchronous time goes on top, so higher is better for the operation: 90 ms against 100 ms
    // gives 0.9.
    state.counters["scene_op_vs_sync"] = syncSeconds / oursSeconds;
    state.counters["longest_step_ms"] = longestStep;
    state.counters["budget_ms"] = PreloadBudgetMilliseconds(PreloadManagerGetThreadPriority(*GetPreloadManager()));
}
// The count is fixed because each iteration does three full loads; the library's own time includes
// all of them and the clean-up.
BENCHMARK(BM_SceneLoadOperationVsSynchronousLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
