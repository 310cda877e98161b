#pragma once
// The particle world-collision cache: earlier physics-query results keyed by a coarse cell of space (four
// times taller than wide) and the dominant direction of travel. The map lives under label STL.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Vector3.h"

struct CollisionCacheMap;

struct CollisionCache
{
    CollisionCacheMap* map = nullptr;
    bool reportedBadVoxelSize = false;
};

// An empty map of 32 buckets; a cache constructed twice is emptied. Entries stay until the cache is
// cleared or destroyed: a newer result for a key overwrites the older one.
void CollisionCacheConstruct(CollisionCache& cache);
void CollisionCacheDestroy(CollisionCache& cache);
void CollisionCacheClear(CollisionCache& cache);

// False (nothing stored) for a voxel size that is not a positive number or a position that is not finite.
bool CollisionCacheInsert(CollisionCache& cache, const Vector3f& position, const Vector3f& direction, const Vector3f& vectorA,
    const Vector3f& vectorB, int32_t valueA, int32_t valueB, float voxelSize);
bool CollisionCacheLookup(CollisionCache& cache, const Vector3f& position, const Vector3f& direction, Vector3f& vectorA,
    Vector3f& vectorB, int32_t& valueA, int32_t& valueB, float voxelSize);

// CityHash64 of the cell's three int32 (x, y, z) XOR the direction code 0-5; false when the input has no cell.
bool CollisionCacheKey(const Vector3f& position, const Vector3f& direction, float voxelSize, uint64_t& key);
int32_t CollisionCacheDirectionCode(const Vector3f& direction);
size_t CollisionCacheSize(const CollisionCache& cache);
size_t CollisionCacheBucketCount(const CollisionCache& cache);
