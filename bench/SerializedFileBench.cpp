// Loading a scene file of 10 000 small objects (5 000 game objects with their transforms, under 50 roots)
// through the persistent manager, integrated and woken, against two references timed in the same
// iteration: a plain read() of the same file plus a memcpy of its bytes (ratio_vs_ref = its time / ours,
// read_vs_plain_read = ours / its time), and that read followed by building the same objects plainly
// (read_vs_plain_build = ours / both): blocks of the engine's object sizes, each game object naming itself
// and owning its transform, an identifier table of the file's identifiers in file order searched by binary
// search, and each transform linked to its parent found there and listed among its children. The values
// it builds from are plain records made before timing: it reads the file, it does not decode it.
// objects_per_s is ours. Argument 1 loads as a level is loaded (instance identifiers preallocated for the
// whole file), 0 as the global managers are (each identifier mapped one by one).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The plain objects: the fields the scene sets, padded to the engine's sizes.
struct PlainTransform;
struct PlainGameObjectFields
{
    std::string name;
    PlainTransform* transform;
};
struct PlainGameObject : PlainGameObjectFields
{
    unsigned char rest[sizeof(GameObject) - sizeof(PlainGameObjectFields)];
};
struct PlainTransformFields
{
    PlainGameObject* owner;
    PlainTransform* parent;
    std::vector<PlainTransform*> children;
    float position[3], rotation[4], scale[3];
};
struct PlainTransform : PlainTransformFields
{
    unsigned char rest[sizeof(Transform) - sizeof(PlainTransformFields)];
};
static_assert(sizeof(PlainGameObject) == sizeof(GameObject) && sizeof(PlainTransform) == sizeof(Transform), "the engine's sizes");

// What the file holds of each pair: the game object's identifier (its transform's is the next), its name,
// its position and its parent transform's identifier (0 for a root).
struct PlainRecord
{
    int64_t id;
    int64_t parentID;
    char name[32];
    float x;
};

std::vector<PlainRecord> MakePlainRecords()
{
    std::vector<PlainRecord> records(kPairs);
    for (int i = 0; i < kPairs; ++i)
    {
        PlainRecord& r = records[i];
        r.id = 2 * i + 1;
        r.parentID = i < kRoots ? 0 : 2 * (i % kRoots) + 2;
        snprintf(r.name, sizeof(r.name), "Object %d", i);
        r.x = float(i);
    }
    return records;
}

// Builds the pairs in file order, then links the transforms through the identifier table.
void BuildPlainObjects(const std::vector<PlainRecord>& records, std::vector<std::pair<int64_t, void*>>& table)
{
    table.clear();
    for (const PlainRecord& r : records)
    {
        PlainGameObject* go = new PlainGameObject();
        PlainTransform* t = new PlainTransform();
        go->name = r.name;
        go->transform = t;
        t->owner = go;
        t->position[0] = r.x;
        t->rotation[3] = 1;
        t->scale[0] = t->scale[1] = t->scale[2] = 1;
        table.emplace_back(r.id, go);
        table.emplace_back(r.id + 1, t);
    }
    for (const PlainRecord& r : records)
    {
        if (r.parentID == 0)
            continue;
        auto find = [&](int64_t id) {
            return std::lower_bound(table.begin(), table.end(), id, [](const std::pair<int64_t, void*>& e, int64_t v) { return e.first < v; })->second;
        };
        PlainTransform* t = static_cast<PlainTransform*>(find(r.id + 1));
        PlainTransform* parent = static_cast<PlainTransform*>(find(r.parentID));
        t->parent = parent;
        parent->children.push_back(t);
    }
}

void DestroyPlainObjects(std::vector<std::pair<int64_t, void*>>& table)
{
    for (size_t i = 0; i < table.size(); i += 2)
    {
        delete static_cast<PlainGameObject*>(table[i].second);
        delete static_cast<PlainTransform*>(table[i + 1].second);
    }
    table.clear();
}

void SerializedFileLoadScene(benchmark::State& state)
{
    static SceneFile scene;
    const std::vector<PlainRecord> records = MakePlainRecords();
    std::vector<std::pair<int64_t, void*>> table;
    table.reserve(2 * kPairs);
    double buildNs = 0;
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
        BuildPlainObjects(records, table);
        benchmark::DoNotOptimize(table.data());
        auto t3 = Clock::now();
        const double o = std::chrono::duration<double, std::nano>(t1 - t0).count();
        oursNs += o;
        referenceNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        buildNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
        state.SetIterationTime(o * 1e-9);
        DestroyPlainObjects(table);
        DestroyGameObjects();
        DestroyPathNamePersistentManager();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["objects_per_s"] = 2.0 * static_cast<double>(kPairs) * n / (oursNs * 1e-9);
    state.counters["ratio_vs_ref"] = referenceNs / oursNs;
    state.counters["read_vs_plain_read"] = oursNs / referenceNs;
    state.counters["read_vs_plain_build"] = oursNs / (referenceNs + buildNs);
}
BENCHMARK(SerializedFileLoadScene)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
