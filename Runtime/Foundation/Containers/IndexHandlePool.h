#pragma once
// Handles of a 24-bit slot index and an 8-bit version: a handle to a slot that was released (and maybe
// reused) no longer validates. Slot 0 is a sentinel, so no valid handle is 0. Not thread-safe.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

enum : uint32_t
{
    kIndexHandleIndexMask = 0x00FFFFFFu,
    kIndexHandleVersionMask = 0xFF000000u,
    kIndexHandleVersionShift = 24,
    kIndexHandlePoolCleared = 0xFFFFFFFFu,
    kInvalidIndexHandle = 0,
};

struct IndexHandlePool
{
    // A live slot holds its own index in the low 24 bits, a free one the next free slot; the top 8 bits
    // are the slot's version either way.
    dynamic_array<uint32_t, 4> entries;
    uint32_t firstFree = kIndexHandlePoolCleared; // == entries.size() when no slot is free
};

void IndexHandlePoolInit(IndexHandlePool& pool, MemoryLabel label);
// 0 (reported) when all 16777215 slots are live or the pool was cleared.
uint32_t IndexHandlePoolAllocate(IndexHandlePool& pool);
uint32_t IndexHandlePoolAllocateIndex(IndexHandlePool& pool);
// A handle or index that is not live (stale, released twice, out of range) is reported and ignored.
void IndexHandlePoolRelease(IndexHandlePool& pool, uint32_t handle);
void IndexHandlePoolReleaseIndex(IndexHandlePool& pool, uint32_t index);
bool IndexHandlePoolIsValid(const IndexHandlePool& pool, uint32_t handle);
void IndexHandlePoolReleaseAll(IndexHandlePool& pool);
void IndexHandlePoolClear(IndexHandlePool& pool);
