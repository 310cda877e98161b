/*
 * Merges equal positions with a hash table of chained vertex indices held in one temporary
 * allocation. WeldVertices checks the counts and indices first, then makes a single pass that
 * compacts the positions and fills the remap, and finally rewrites the indices through it. Bits
 * and BucketOf supply a hash that agrees with the float equality used by the chain search.
 */
#include "Runtime/Objects/GameObjects/VertexWeld.h"

#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
uint32_t Bits(float value)
{
    // -0 equals 0 as a float, so it must land in the same bucket.
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// mask is a power of two minus one. Floats such as 1.0f (0x3F800000) have zero low bits, so the
// shifts fold high bits down: with mask 7, (1, 0, 0) lands in bucket 6 instead of 0.
uint32_t BucketOf(const Vector3f& p, uint32_t mask)
{
    const uint32_t k = (Bits(p.x) + 11u * Bits(p.y) - 17u * Bits(p.z)) & 0x7FFFFFFFu;
    return (k ^ (k >> 12) ^ (k >> 22)) & mask;
}
} // namespace

bool WeldVertices(dynamic_array<Vector3f>& positions, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    const size_t n = positions.size();
    if (n > kWeldMaxVertices)
    {
        ErrorStringFormat("Cannot weld %zu vertices: 16-bit indices reach at most %u.", n, static_cast<uint32_t>(kWeldMaxVertices));
        return false;
    }
    for (size_t i = 0; i < indices.size(); ++i)
    {
        if (indices[i] >= n)
        {
            ErrorStringFormat("Cannot weld a mesh whose index %zu refers to vertex %u of %zu.", i, indices[i], n);
            return false;
        }
    }
    remap.resize_uninitialized(n);
    if (n == 0 || remap.size() != n)
        return false; // nothing to weld, or out of memory (reported by the memory manager)

    uint32_t buckets = 1;
    while (buckets < n)
        buckets <<= 1;
    // heads and next share one block: 6 vertices give 8 buckets and 14 integers.
    int32_t* table = static_cast<int32_t*>(
        AllocateWithLabel(sizeof(int32_t) * (n + buckets), 4, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    if (table == nullptr)
        return false;
    int32_t* heads = table;
    int32_t* next = table + buckets;
    // All bits set reads as -1 in each int32_t, the end of a chain.
    memset(heads, 0xFF, sizeof(int32_t) * buckets);

    Vector3f* p = positions.data();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const Vector3f v = p[i];
        const uint32_t bucket = BucketOf(v, buckets - 1);
        int32_t match = heads[bucket];
        // Chains hold indices of kept vertices, already at their compacted places. NaN equals
        // nothing, so a vertex containing one is never merged.
        while (match >= 0 && !(p[match].x == v.x && p[match].y == v.y && p[match].z == v.z))
            match = next[match];
        if (match >= 0)
        {
            remap[i] = static_cast<uint16_t>(match);
            continue;
        }
        p[kept] = v; // kept <= i: compaction never overwrites a vertex still to be read
        remap[i] = static_cast<uint16_t>(kept);
        next[kept] = heads[bucket];
        heads[bucket] = static_cast<int32_t>(kept);
        ++kept;
    }
    FreeWithLabel(table, kMemTempAlloc);

    if (kept == n)
        return false;
    positions.resize_uninitialized(kept);
    // The range check at the top keeps these lookups inside remap.
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = remap[indices[i]];
    return true;
}
