// Containers: particle collision-cache lookups and inserts (cell, CityHash64 key and dense-hash probe)
// against the same records in a std::unordered_map keyed by the raw cell and direction, and index-handle
// allocate/validate/release cycles against a plain free-list vector, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Runtime/Foundation/Containers/CollisionCache.h"
#include "Runtime/Foundation/Containers/IndexHandlePool.h"

namespace
{
struct Query
{
    Vector3f position;
    Vector3f direction;
};

// The generator starts from a constant, so repeated runs of the same build see the same queries.
std::vector<Query> MakeQueries(size_t n)
{
    std::vector<Query> queries(n);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result lies in [0, 1) and never rounds up
        // to 1. Positions therefore start from -20 and span 40 units per axis.
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (Query& q : queries)
        q = {Vector3f(next() * 40 - 20, next() * 40 - 20, next() * 40 - 20), Vector3f(next() - 0.5f, next() - 0.5f, next() - 0.5f)};
    return queries;
}

// Four 32-bit integers leave no padding, which is what lets memcmp decide equality. A field that
// introduced padding would make equal keys compare unequal.
struct RawKey
{
    int32_t cell[3];
    int32_t direction;
    bool operator==(const RawKey& o) const { return memcmp(this, &o, sizeof(RawKey)) == 0; }
};
struct RawKeyHash
{
    size_t operator()(const RawKey& k) const
    {
        size_t h = 1469598103934665603ull;
        // The cast to unsigned keeps a negative cell from sign-extending: -1 mixes in as
        // 0xFFFFFFFF and leaves the upper half of h alone.
        for (int32_t v : {k.cell[0], k.cell[1], k.cell[2], k.direction})
            h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
        return h;
    }
};
struct RawPayload
{
    Vector3f a, b;
    int32_t va, vb;
};

// Floor keeps the cells on either side of zero apart: x = -0.3 with voxel 0.5 gives -0.6 and cell
// -1, where a bare cast would give 0. Cells are four voxels tall in y, 2 units here.
RawKey MakeRawKey(const Query& q, float voxel)
{
    return {{static_cast<int32_t>(std::floor(q.position.x / voxel)), static_cast<int32_t>(std::floor(q.position.y / (4 * voxel))),
                static_cast<int32_t>(std::floor(q.position.z / voxel))},
        CollisionCacheDirectionCode(q.direction)};
}

void BM_CollisionCacheInsertLookup(benchmark::State& state)
{
    const std::vector<Query> queries = MakeQueries(4096);
    const float voxel = 0.5f;
    double oursSeconds = 0, referenceSeconds = 0;
    int64_t hits = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        CollisionCache cache;
        CollisionCacheConstruct(cache);
        Vector3f a, b;
        int32_t va, vb;
        // Only a miss inserts, so a query whose cell and direction are already present counts as a
        // hit. The map loop below follows the same rule.
        for (const Query& q : queries)
            if (!CollisionCacheLookup(cache, q.position, q.direction, a, b, va, vb, voxel))
                CollisionCacheInsert(cache, q.position, q.direction, q.position, q.direction, 1, 2, voxel);
            else
                ++hits;
        for (const Query& q : queries)
            hits += CollisionCacheLookup(cache, q.position, q.direction, a, b, va, vb, voxel);
        CollisionCacheDestroy(cache);
        auto t1 = std::chrono::steady_clock::now();
        std::unordered_map<RawKey, RawPayload, RawKeyHash> map;
        for (const Query& q : queries)
        {
            const RawKey k = MakeRawKey(q, voxel);
            // A miss hashes the key twice, once for find and once for the insert, as separate
            // calls do on the cache side.
            if (map.find(k) == map.end())
                map[k] = {q.position, q.direction, 1, 2};
            else
                ++hits;
        }
        for (const Query& q : queries)
            hits += map.find(MakeRawKey(q, voxel)) != map.end();
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(hits);
    // Two passes over 4096 queries make 8192 operations per iteration; a miss with its insert
    // counts as one.
    const double operations = static_cast<double>(state.iterations()) * queries.size() * 2;
    state.counters["ns_per_op"] = oursSeconds * 1e9 / operations;
    state.counters["unordered_map_ns_per_op"] = referenceSeconds * 1e9 / operations;
    state.counters["ratio_vs_unordered_map"] = oursSeconds > 0 ? referenceSeconds / oursSeconds : 0;
}

void BM_IndexHandlePoolCycle(benchmark::State& state)
{
    constexpr int kLive = 1024;
    double oursSeconds = 0, referenceSeconds = 0;
    uint64_t sum = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        IndexHandlePool pool;
        IndexHandlePoolInit(pool, kMemTest);
        uint32_t handles[kLive];
        for (int round = 0; round < 16; ++round)
        {
            // All 1024 handles are live before the first check, and all are checked before the
            // first release.
            for (uint32_t& h : handles)
                h = IndexHandlePoolAllocate(pool);
            for (uint32_t h : handles)
                sum += IndexHandlePoolIsValid(pool, h);
            for (uint32_t h : handles)
                IndexHandlePoolRelease(pool, h);
        }
        IndexHandlePoolClear(pool);
        auto t1 = std::chrono::steady_clock::now();
        // Reference: a free list of indices with no versions and no checks.
        std::vector<uint32_t> freeList;
        // Indices start at 1, so slot 0 stays unused and the largest index is kLive. No more are
        // needed, since each round returns all of its indices.
        std::vector<uint8_t> live(kLive + 1, 0);
        uint32_t nextIndex = 1;
        for (int round = 0; round < 16; ++round)
        {
            for (uint32_t& h : handles)
            {
                if (freeList.empty())
                    h = nextIndex++;
                else
                {
                    // Last in, first out: round one releases 1 to 1024 in order, so round two
                    // begins with 1024.
                    h = freeList.back();
                    freeList.pop_back();
                }
                live[h] = 1;
            }
            for (uint32_t h : handles)
                sum += live[h];
            for (uint32_t h : handles)
            {
                live[h] = 0;
                freeList.push_back(h);
            }
        }
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(sum);
    // 16 rounds of 1024 handles make 16 384 cycles per iteration, each being one allocate, one
    // check and one release.
    const double cycles = static_cast<double>(state.iterations()) * 16 * kLive;
    state.counters["ns_per_cycle"] = oursSeconds * 1e9 / cycles;
    state.counters["free_list_ns_per_cycle"] = referenceSeconds * 1e9 / cycles;
    state.counters["ratio_vs_free_list"] = oursSeconds > 0 ? referenceSeconds / oursSeconds : 0;
}
} // namespace

BENCHMARK(BM_CollisionCacheInsertLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexHandlePoolCycle)->Unit(benchmark::kMicrosecond);
