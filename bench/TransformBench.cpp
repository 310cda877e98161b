// World matrices of a 10 000-node transform hierarchy after its root moved (the set with its marking and
// message pass included): every node's matrix composed from the block's records, per node along the
// parent indices or for the whole block in one pass, against the same composition over a conventional
// tree of separately allocated nodes with parent pointers, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "bench/BenchTiming.h"

namespace
{
void EnsureTransforms()
{
    static bool started = [] {
        ExecuteRuntimeInitializations();
        if (!GetTypeRegistry()->RuntimeTypesInitialized())
        {
            RegisterAllClasses();
            InitializeRuntimeTypes(*GetTypeRegistry());
            CallClassInitializers(*GetTypeRegistry());
        }
        return true;
    }();
    (void)started;
}

typedef std::chrono::steady_clock Clock;

struct PlainNode
{
    Vector3f position;
    Quaternionf rotation;
    Vector3f scale;
    PlainNode* parent;
};

const int kNodeCount = 10000;

// Breadth-first tree with the given branching until kNodeCount nodes exist; returns the parent of each.
std::vector<int> TreeShape(int branching)
{
    std::vector<int> parents(kNodeCount, -1);
    for (int i = 1; i < kNodeCount; ++i)
        parents[size_t(i)] = (i - 1) / branching;
    return parents;
}

Vector3f LocalPositionOf(int i) { return Vector3f(float(i % 7), float(i % 5) * 0.5f, float(i % 3)); }
Quaternionf LocalRotationOf(int i) { return TransformNormalizeRotation(Quaternionf(0.01f * float(i % 11), 0.02f, 0.0f, 1.0f)); }
} // namespace

static void BM_TransformWorldMatrices(benchmark::State& state)
{
    EnsureTransforms();
    const std::vector<int> parents = TreeShape(static_cast<int>(state.range(0)));

    std::vector<GameObject*> objects(kNodeCount);
    std::vector<Transform*> transforms(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i)
    {
        GameObject* go = ObjectProduce<GameObject>();
        Transform* t = ObjectProduce<Transform>();
        go->AddComponentAtFront(t);
        objects[size_t(i)] = go;
        transforms[size_t(i)] = t;
        TransformSetLocalTRS(*t, LocalPositionOf(i), LocalRotationOf(i), Vector3f(1.0f, 1.0f, 1.0f));
        if (parents[size_t(i)] >= 0)
            TransformSetParent(*t, transforms[size_t(parents[size_t(i)])], kLocalPositionStays);
    }
    std::vector<std::unique_ptr<PlainNode>> plain(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i)
        plain[size_t(i)].reset(new PlainNode{LocalPositionOf(i), LocalRotationOf(i), Vector3f(1.0f, 1.0f, 1.0f),
            parents[size_t(i)] >= 0 ? plain[size_t(parents[size_t(i)])].get() : nullptr});

    std::vector<Matrix4x4f> out(kNodeCount);
    const bool batch = state.range(1) != 0;
    double oursSeconds = 0, referenceSeconds = 0;
    float step = 0.0f;
    for (auto _ : state)
    {
        step += 1.0f;
        auto t0 = Clock::now();
        TransformSetLocalPosition(*transforms[0], Vector3f(step, 0.0f, 0.0f));
        const TransformHierarchy& h = *transforms[0]->GetHierarchy();
        if (batch)
        {
            TransformHierarchyGetAllLocalToWorldMatrices(h, out.data());
        }
        else
        {
            size_t k = 0;
            for (int32_t n = 0; n != -1; n = h.nextIndices[n])
                TransformHierarchyGetLocalToWorldMatrix(h, n, out[k++]);
        }
        benchmark::DoNotOptimize(out.data());
        auto t1 = Clock::now();
        plain[0]->position = Vector3f(step, 0.0f, 0.0f);
        // Nodes are numbered breadth-first, so a parent's matrix is ready before its children's.
        for (int i = 0; batch && i < kNodeCount; ++i)
        {
            const PlainNode* node = plain[size_t(i)].get();
            Matrix4x4SetTRS(out[size_t(i)], node->position, node->rotation, node->scale);
            if (parents[size_t(i)] >= 0)
                MultiplyAffineMatrices(out[size_t(parents[size_t(i)])], out[size_t(i)], out[size_t(i)]);
        }
        for (int i = 0; !batch && i < kNodeCount; ++i)
        {
            const PlainNode* node = plain[size_t(i)].get();
            Matrix4x4f& m = out[size_t(i)];
            Matrix4x4SetTRS(m, node->position, node->rotation, node->scale);
            for (const PlainNode* a = node->parent; a; a = a->parent)
            {
                Matrix4x4f level;
                Matrix4x4SetTRS(level, a->position, a->rotation, a->scale);
                MultiplyAffineMatrices(level, m, m);
            }
        }
        benchmark::DoNotOptimize(out.data());
        auto t2 = Clock::now();
        oursSeconds += Seconds(t0, t1);
        referenceSeconds += Seconds(t1, t2);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["nodes_per_second"] = iterations * kNodeCount / oursSeconds;
    state.counters["reference_nodes_per_second"] = iterations * kNodeCount / referenceSeconds;
    state.counters["ratio_vs_reference"] = referenceSeconds / oursSeconds;

    for (int i = kNodeCount; i-- > 0;)
    {
        GameObject* go = objects[size_t(i)];
        Transform* t = transforms[size_t(i)];
        TransformDetachForDestroy(*t);
        go->RemoveComponentAtIndex(0);
        DestroyObjectAndFree(t);
        DestroyObjectAndFree(go);
    }
}
// Arguments: branching (100: two levels below the root; 4: about seven levels), then 0 for one walk up
// the parents per node or 1 for the whole block in one pass (against a top-down pass over the tree).
BENCHMARK(BM_TransformWorldMatrices)->Args({100, 0})->Args({4, 0})->Args({100, 1})->Args({4, 1})->Unit(benchmark::kMicrosecond);
