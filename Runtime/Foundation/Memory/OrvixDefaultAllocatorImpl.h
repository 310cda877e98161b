#pragma once
// Member definitions of OrvixDefaultAllocator, for the translation units that instantiate it.
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"
#include "Runtime/Foundation/Memory/OrvixDefaultAllocator.h"

template<class LLAlloc>
OrvixDefaultAllocator<LLAlloc>::OrvixDefaultAllocator(const char* name) : BaseAllocator(name), m_Map(LLAlloc::kDirectRegionCount)
{
}

// Records a block in the counters and the map. A block the map cannot record is never handed out: a later
// free could not tell it from a foreign pointer.
template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Enter(void* ptr, uint64_t size)
{
    int64_t tableDelta = 0;
    bool entered;
    {
        Mutex::AutoLock lock(m_Mutex);
        entered = m_Map.Insert(ptr, tableDelta);
        if (entered)
        {
            RegisterAllocation(size, size + kBlockOverhead, kBlockOverhead);
            Add(m_OverheadBytes, static_cast<uint64_t>(tableDelta));
        }
    }
    // Reported outside the lock: logging may allocate.
    if (!entered)
        MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
    return entered;
}

// Takes a block out of the map and the counters; false (nothing changed) when it was not recorded.
template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Leave(void* ptr, uint64_t size)
{
    Mutex::AutoLock lock(m_Mutex);
    int64_t tableDelta = 0;
    if (!m_Map.Remove(ptr, tableDelta))
        return false;
    RegisterDeallocation(size, size + kBlockOverhead, kBlockOverhead);
    Sub(m_OverheadBytes, static_cast<uint64_t>(-tableDelta));
    return true;
}

template<class LLAlloc>
void* OrvixDefaultAllocator<LLAlloc>::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (alignment < 8)
        alignment = 8;
    uint64_t systemSize;
    if (!HeaderBlock::SystemSize(size, alignment, systemSize))
        return nullptr;
    void* systemBlock = LLAlloc::Malloc(systemSize);
    if (systemBlock == nullptr)
        return nullptr;
    void* ptr = HeaderBlock::Place(systemBlock, size, alignment);
    if (!Enter(ptr, size))
    {
        LLAlloc::Free(systemBlock);
        return nullptr;
    }
    return ptr;
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    Leave(ptr, HeaderBlock::RequestedSize(ptr));
    LLAlloc::Free(HeaderBlock::SystemBlock(ptr));
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return false;
    uint64_t size;
    void* systemBlock;
    {
        // The header is read only once the map has vouched for the block.
        Mutex::AutoLock lock(m_Mutex);
        if (!m_Map.Contains(ptr))
            return false;
        size = HeaderBlock::RequestedSize(ptr);
        systemBlock = HeaderBlock::SystemBlock(ptr);
        Leave(ptr, size); // recursive lock
    }
    LLAlloc::Free(systemBlock);
    return true;
}

template<class LLAlloc>
void* OrvixDefaultAllocator<LLAlloc>::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (alignment < 8)
        alignment = 8;
    uint64_t systemSize;
    if (!HeaderBlock::SystemSize(size, alignment, systemSize))
        return nullptr;
    uint64_t oldSize = HeaderBlock::RequestedSize(ptr);
    uint64_t oldPad = HeaderBlock::Pad(ptr);
    void* oldSystem = HeaderBlock::SystemBlock(ptr);

    Leave(ptr, oldSize);
    char* newSystem = static_cast<char*>(LLAlloc::Realloc(oldSystem, systemSize));
    if (newSystem == nullptr)
    {
        // The old block is untouched; give it back its record.
        Enter(ptr, oldSize);
        return nullptr;
    }
    uint64_t newPad = HeaderBlock::PadFor(newSystem, alignment);
    if (newPad != oldPad)
        memmove(newSystem + newPad + 8, newSystem + oldPad + 8, oldSize < size ? oldSize : size);
    void* result = HeaderBlock::Place(newSystem, size, alignment);
    if (Enter(result, size))
        return result;
    // The moved block landed where the map cannot record it: move the data once more, to a block it can.
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh != nullptr)
        memcpy(fresh, result, oldSize < size ? oldSize : size);
    LLAlloc::Free(newSystem);
    return fresh;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Contains(const void* ptr)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Map.Contains(ptr);
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return HeaderBlock::RequestedSize(ptr);
}
