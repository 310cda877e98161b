// Object model: creating and destroying game objects with one component each, and instance-ID look-up
// through the object registry against std::unordered_map of the same size, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/BenchObjectModel.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "bench/BenchTiming.h"

namespace
{
// Runs the object model and a standard-library equivalent one after the other in each iteration,
// splits their times with its own clock stamps and reports rates and ratios as counters. Both
// benchmarks set up the object model before producing an object. The first builds and tears down
// its population inside the loop, so it measures lifetime costs; the second builds it once, times
// only look-ups and destroys it after the loop.
void EnsureObjectModel() { EnsureBenchObjectModel(); }

typedef std::chrono::steady_clock Clock;
} // namespace

static void BM_GameObjectCreateDestroy(benchmark::State& state)
{
    EnsureObjectModel();
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<GameObject*> objects(count);
    std::vector<void*> blocks(count * 2);
    double oursSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = Clock::now();
        for (size_t i = 0; i < count; ++i)
        {
            GameObject* go = ObjectProduce<GameObject>();
            go->AddComponentInternal(ObjectProduce<Component>());
            objects[i] = go;
        }
        // Destruction starts only when the whole population exists, so count pairs are alive at
        // once.
        for (size_t i = 0; i < count; ++i)
        {
            GameObject* go = objects[i];
            // The pointer is taken before the removal, which ends the game object's hold on the
            // component; each of the two is then destroyed by its own call.
            Component* c = go->GetComponentAtIndex(0);
            go->RemoveComponentAtIndex(0);
            DestroyObjectAndFree(c);
            DestroyObjectAndFree(go);
        }
        auto t1 = Clock::now();
        // Reference: the same allocations with malloc, each entered in and erased from an unordered_map.
        {
            // The map starts empty in each iteration and is destroyed before t2, so its growth and
            // teardown count towards the reference.
            std::unordered_map<int32_t, void*> map;
            for (size_t i = 0; i < count; ++i)
            {
                blocks[2 * i] = malloc(sizeof(GameObject));
                blocks[2 * i + 1] = malloc(sizeof(Component));
                // Pair i gets the keys -4i and -(4i + 2), for example -12 and -14 for i = 3, so no
                // two entries collide and emplace always inserts.
                map.emplace(-static_cast<int32_t>(4 * i), blocks[2 * i]);
                map.emplace(-static_cast<int32_t>(4 * i + 2), blocks[2 * i + 1]);
            }
            for (size_t i = 0; i < count; ++i)
            {
                map.erase(-static_cast<int32_t>(4 * i + 2));
                map.erase(-static_cast<int32_t>(4 * i));
                free(blocks[2 * i + 1]);
                free(blocks[2 * i]);
            }
            benchmark::DoNotOptimize(map.size());
        }
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    // One unit here is a game object together with its component.
    double total = static_cast<double>(state.iterations()) * static_cast<double>(count);
    state.counters["objects_per_s"] = oursSeconds > 0 ? total / oursSeconds : 0;
    state.counters["reference_per_s"] = referenceSeconds > 0 ? total / referenceSeconds : 0;
    state.counters["speed_vs_malloc_unordered_map"] = oursSeconds > 0 ? referenceSeconds / oursSeconds : 0;
}
BENCHMARK(BM_GameObjectCreateDestroy)->Arg(100000)->Unit(benchmark::kMillisecond);

static void BM_RegistryLookup(benchmark::State& state)
{
    EnsureObjectModel();
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<Object*> objects(count);
    std::unordered_map<int32_t, Object*> reference;
    for (size_t i = 0; i < count; ++i)
    {
        objects[i] = ObjectProduce<Component>();
        reference.emplace(objects[i]->GetInstanceID(), objects[i]);
    }
    // 65 536 random picks from a fixed seed, with repeats. They name only registered objects, so
    // the finds below can dereference their result unchecked, and count must not be zero because
    // of the modulo.
    std::vector<int32_t> probes(1 << 16);
    std::mt19937 random(12345);
    for (int32_t& id : probes)
        id = objects[random() % count]->GetInstanceID();

    Mutex referenceLock;
    double oursSeconds = 0, bareSeconds = 0, lockedSeconds = 0;
    for (auto _ : state)
    {
        // Adding up the addresses gives the look-ups a result the compiler must keep.
        uintptr_t sum = 0;
        auto t0 = Clock::now();
        for (int32_t id : probes)
            sum += reinterpret_cast<uintptr_t>(PPtrGetObject(id));
        auto t1 = Clock::now();
        for (int32_t id : probes)
            sum += reinterpret_cast<uintptr_t>(reference.find(id)->second);
        auto t2 = Clock::now();
        for (int32_t id : probes)
        {
            // The lock is taken anew for each look-up, with no other thread competing for it.
            Mutex::AutoLock lock(referenceLock);
            sum += reinterpret_cast<uintptr_t>(reference.find(id)->second);
        }
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(sum);
        oursSeconds += Seconds(t0, t1);
        bareSeconds += Seconds(t1, t2);
        lockedSeconds += Seconds(t2, t3);
    }
    double lookups = static_cast<double>(state.iterations()) * static_cast<double>(probes.size());
    state.counters["ns_per_lookup"] = oursSeconds / lookups * 1e9;
    state.counters["unordered_map_ns"] = bareSeconds / lookups * 1e9;
    state.counters["unordered_map_locked_ns"] = lockedSeconds / lookups * 1e9;
    // Both registries are looked up under the same kind of lock; the bare figure shows the lock's share.
    state.counters["speed_vs_locked_unordered_map"] = oursSeconds > 0 ? lockedSeconds / oursSeconds : 0;
    state.counters["speed_vs_bare_unordered_map"] = oursSeconds > 0 ? bareSeconds / oursSeconds : 0;
    // The objects must outlive the loop, since the probes resolve their IDs.
    for (Object* o : objects)
        DestroyObjectAndFree(o);
}
BENCHMARK(BM_RegistryLookup)->Arg(100000);
