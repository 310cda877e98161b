/*
 * Stores collision results, each a Payload of two vectors and two integers, under a 64-bit key
 * made from a cell of space and a direction. Insert and lookup both go through KeyFor, which turns
 * away a cache without a map and input that has no cell. They then use the dense_hash_map or, for
 * the two keys that map reserves, the marker slots beside it. CollisionCacheConstruct must run
 * first: without a map nothing is stored or found and the counts are zero. A lookup has to pass
 * the voxel size used for the insert to be sure of the same key.
 */
#include "Runtime/Foundation/Containers/CollisionCache.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Containers/CityHash.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// Puts the map's storage under kMemSTL. It has no state, so any copy can free what another
// allocated, which is why all instances compare equal.
template<class T>
struct STLLabelAllocator
{
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    template<class U>
    struct rebind
    {
        typedef STLLabelAllocator<U> other;
    };
    STLLabelAllocator() = default;
    template<class U>
    STLLabelAllocator(const STLLabelAllocator<U>&) {}
    pointer allocate(size_type n, const void* = nullptr)
    {
        return static_cast<pointer>(AllocateWithLabel(n * sizeof(T), alignof(T) > 16 ? alignof(T) : 16, kMemSTL, kAllocateOptionNone, __FILE__, __LINE__));
    }
    void deallocate(pointer p, size_type) { FreeWithLabel(p, kMemSTL); }
    size_type max_size() const { return std::numeric_limits<size_type>::max() / sizeof(T); }
    template<class U, class... Args>
    void construct(U* p, Args&&... args) { new (p) U(static_cast<Args&&>(args)...); }
    template<class U>
    void destroy(U* p) { p->~U(); }
    template<class U>
    bool operator==(const STLLabelAllocator<U>&) const { return true; }
    template<class U>
    bool operator!=(const STLLabelAllocator<U>&) const { return false; }
};

// The key is already a hash.
struct IdentityHash
{
    size_t operator()(uint64_t key) const { return static_cast<size_t>(key); }
};

struct Payload
{
    Vector3f vectorA;
    Vector3f vectorB;
    int32_t valueA;
    int32_t valueB;
};

// Any 64-bit value can be a key, so the two marker values are held beside the map instead of in it.
constexpr uint64_t kEmptyKey = ~uint64_t{0};
constexpr uint64_t kDeletedKey = ~uint64_t{0} - 1;

typedef google::dense_hash_map<uint64_t, Payload, IdentityHash, std::equal_to<uint64_t>,
    STLLabelAllocator<std::pair<const uint64_t, Payload>>> Map;

// Floors instead of truncating, so -0.5 falls in cell -1 and does not share cell 0 with 0.5.
// Values beyond the int32_t range are clamped to its ends, because converting them is undefined;
// this also covers the infinity that division by a tiny voxel size can give.
int32_t CellCoordinate(float value)
{
    const double cell = std::floor(static_cast<double>(value));
    if (cell <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (cell >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(cell);
}
} // namespace

struct CollisionCacheMap
{
    Map map;
    // Index 0 stands for kEmptyKey and 1 for kDeletedKey; marker[i] has meaning only while
    // hasMarker[i] is true.
    bool hasMarker[2] = {false, false};
    Payload marker[2];

    CollisionCacheMap()
    {
        // dense_hash_map needs its empty key before the first insert, and neither reserved key may
        // be inserted afterwards.
        map.set_empty_key(kEmptyKey);
        map.set_deleted_key(kDeletedKey);
    }
};

// Picks the axis of largest magnitude, then its sign: (0.2, -0.9, 0.4) gives 3. Ties go to x, then
// y, then z, and a zero component counts as negative, so the zero vector gives 1.
int32_t CollisionCacheDirectionCode(const Vector3f& d)
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    if (ax >= ay && ax >= az)
        return d.x > 0.0f ? 0 : 1;
    if (ay >= az)
        return d.y > 0.0f ? 2 : 3;
    return d.z > 0.0f ? 4 : 5;
}

bool CollisionCacheKey(const Vector3f& p, const Vector3f& direction, float voxelSize, uint64_t& key)
{
    // The negated comparison also rejects a NaN voxel size. On failure key is left unwritten.
    if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize) || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return false;
    // With a voxel size of 0.5, the point (1.2, 3.0, -0.1) lies in cell (2, 1, -1).
    const int32_t cell[3] = {CellCoordinate(p.x / voxelSize), CellCoordinate(p.y / (4.0f * voxelSize)), CellCoordinate(p.z / voxelSize)};
    // The codes differ within the low three bits, so the six directions of one cell get six
    // different keys.
    key = CityHash64(cell, sizeof(cell)) ^ static_cast<uint64_t>(CollisionCacheDirectionCode(direction));
    return true;
}

void CollisionCacheConstruct(CollisionCache& cache)
{
    if (cache.map != nullptr)
    {
        // reportedBadVoxelSize keeps its value on this path; only building a new map resets it.
        CollisionCacheClear(cache);
        return;
    }
    cache.map = OrvixNew<CollisionCacheMap>(kMemSTL);
    cache.reportedBadVoxelSize = false;
}

void CollisionCacheDestroy(CollisionCache& cache)
{
    OrvixDelete(cache.map, kMemSTL);
    cache.map = nullptr;
}

void CollisionCacheClear(CollisionCache& cache)
{
    if (cache.map == nullptr)
        return;
    cache.map->map.clear();
    // Dropping the flags is enough, as the old marker payloads can no longer be reached.
    cache.map->hasMarker[0] = cache.map->hasMarker[1] = false;
}

namespace
{
bool KeyFor(CollisionCache& cache, const Vector3f& position, const Vector3f& direction, float voxelSize, uint64_t& key)
{
    if (cache.map == nullptr)
        return false;
    if (CollisionCacheKey(position, direction, voxelSize, key))
        return true;
    // A position that is not finite also gets here but fails silently; only a bad voxel size is
    // reported.
    if (!(voxelSize > 0.0f && std::isfinite(voxelSize)) && !cache.reportedBadVoxelSize)
    {
        cache.reportedBadVoxelSize = true; // once per cache: this runs per particle
        ErrorStringFormat("The particle collision cache needs a positive voxel size (got %g); nothing is cached.", voxelSize);
    }
    return false;
}
} // namespace

bool CollisionCacheInsert(CollisionCache& cache, const Vector3f& position, const Vector3f& direction, const Vector3f& vectorA,
    const Vector3f& vectorB, int32_t valueA, int32_t valueB, float voxelSize)
{
    uint64_t key;
    if (!KeyFor(cache, position, direction, voxelSize, key))
        return false;
    const Payload payload = {vectorA, vectorB, valueA, valueB};
    CollisionCacheMap& m = *cache.map;
    if (key == kEmptyKey || key == kDeletedKey)
    {
        const int i = key == kEmptyKey ? 0 : 1;
        m.hasMarker[i] = true;
        m.marker[i] = payload;
        return true;
    }
    m.map.resize(m.map.size() + 1); // grows first, so the insert itself never rehashes
    m.map[key] = payload;
    return true;
}

bool CollisionCacheLookup(CollisionCache& cache, const Vector3f& position, const Vector3f& direction, Vector3f& vectorA,
    Vector3f& vectorB, int32_t& valueA, int32_t& valueB, float voxelSize)
{
    uint64_t key;
    if (!KeyFor(cache, position, direction, voxelSize, key))
        return false;
    const CollisionCacheMap& m = *cache.map;
    const Payload* found = nullptr;
    if (key == kEmptyKey || key == kDeletedKey)
    {
        const int i = key == kEmptyKey ? 0 : 1;
        found = m.hasMarker[i] ? &m.marker[i] : nullptr;
    }
    else
    {
        Map::const_iterator it = m.map.find(key);
        found = it != m.map.end() ? &it->second : nullptr;
    }
    // A miss leaves the four output arguments as the caller set them.
    if (found == nullptr)
        return false;
    vectorA = found->vectorA;
    vectorB = found->vectorB;
    valueA = found->valueA;
    valueB = found->valueB;
    return true;
}

size_t CollisionCacheSize(const CollisionCache& cache)
{
    if (cache.map == nullptr)
        return 0;
    // Marker entries are not in the map, so they are added separately.
    return cache.map->map.size() + (cache.map->hasMarker[0] ? 1 : 0) + (cache.map->hasMarker[1] ? 1 : 0);
}

size_t CollisionCacheBucketCount(const CollisionCache& cache)
{
    return cache.map != nullptr ? cache.map->map.bucket_count() : 0;
}
