// Loading a scene file of 10 000 small objects (5 000 game objects with their transforms, under 50 roots)
// through the persistent manager, integrated and woken, against a plain read() of the same file plus a
// memcpy of its bytes. objects_per_s is ours; ratio_vs_ref = reference time / our time. Argument 1 loads
// as a level is loaded (instance identifiers preallocated for the whole file), 0 as the global managers
// are (each identifier mapped one by one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "bench/BenchObjectModel.h"

namespace
{
enum
{
    kPairs = 5000,
    kRoots = 50,
};

void DestroyGameObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(GameObject), objects, false);
    for (Object* go : objects)
        static_cast<GameObject*>(go)->WillDestroyGameObject();
    dynamic_array<Object*> transforms(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Transform), transforms, false);
    for (Object* object : transforms)
    {
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
    for (Object* object : objects)
    {
        object->SetIsPersistent(false);
        DestroyObjectAndFree(object);
    }
}

struct SceneFile
{
    BenchScratchFile scratch{"scene"};
    std::string path = scratch.path;
    SceneFile()
    {
        EnsureBenchLoading();
        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        ObjectFileWriter writer(*manager, path.c_str());
        Transform* roots[kRoots] = {};
        for (int i = 0; i < kPairs; ++i)
        {
            GameObject* go = writer.CreateObject<GameObject>(2 * i + 1);
            Transform* t = writer.CreateObject<Transform>(2 * i + 2);
            char name[32];
            snprintf(name, sizeof(name), "Object %d", i);
            go->SetName(name);
            go->AddComponentNoAwake(t);
            t->SetStagedValues(Vector3f(float(i), 0, 0), Quaternionf(0, 0, 0, 1), Vector3f(1, 1, 1));
            if (i < kRoots)
                roots[i] = t;
            else
            {
                t->SetParentInternal(roots[i % kRoots]);
                roots[i % kRoots]->GetChildrenInternal().push_back(ImmediatePtr<Transform>(t));
            }
        }
        if (!writer.Write(path.c_str()))
            abort();
        DestroyGameObjects();
        DestroyPathNamePersistentManager();
    }
};

void SerializedFileLoadScene(benchmark::State& state)
{
    static SceneFile scene;
    dynamic_array<uint8_t> buffer(kMemTempAlloc), copy(kMemTempAlloc);
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, referenceNs = 0;
    for (auto _ : state)
    {
        PathNamePersistentManager* manager = CreatePathNamePersistentManager();
        auto t0 = Clock::now();
        if (state.range(0) == 0)
        {
            if (manager->LoadFileCompletelyAndIntegrate(scene.path.c_str()) != 0)
                abort();
        }
        else
        {
            LoadProgress progress;
            if (manager->LoadFileCompletely(scene.path.c_str(), nullptr, nullptr, -1, true, progress) != 0)
                abort();
            manager->IntegrateAllPending();
        }
        auto t1 = Clock::now();
        // The reference: the same bytes read with read() and copied once.
        const int fd = open(scene.path.c_str(), O_RDONLY);
        const off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        buffer.resize_uninitialized(static_cast<size_t>(size));
        copy.resize_uninitialized(static_cast<size_t>(size));
        if (read(fd, buffer.data(), static_cast<size_t>(size)) != size)
            abort();
        memcpy(copy.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(copy.data());
        close(fd);
        auto t2 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        state.SetIterationTime(o * 1e-9);
        DestroyGameObjects();
        DestroyPathNamePersistentManager();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["objects_per_s"] = 2.0 * static_cast<double>(kPairs) * n / (oursNs * 1e-9);
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
    state.counters["read_vs_plain_read"] = oursNs / referenceNs;
}
BENCHMARK(SerializedFileLoadScene)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
