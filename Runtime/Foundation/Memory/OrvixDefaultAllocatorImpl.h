#pragma once
// Member definitions of OrvixDefaultAllocator, for the translation units that instantiate it.
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/OrvixDefaultAllocator.h"

template<class LLAlloc>
OrvixDefaultAllocator<LLAlloc>::OrvixDefaultAllocator(const char* name) : BaseAllocator(name), m_Map(LLAlloc::kDirectRegionCount)
{
}

template<class LLAlloc>
OrvixDefaultAllocator<LLAlloc>::~OrvixDefaultAllocator()
{
}

template<class LLAlloc>
inline void OrvixDefaultAllocator<LLAlloc>::CountIn(uint64_t size, int64_t tableDelta)
{
    m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const uint64_t allocated = m_AllocatedBytes.load(std::memory_order_relaxed) + size;
    m_AllocatedBytes.store(allocated, std::memory_order_relaxed);
    Add(m_ReservedBytes, size + kBlockOverhead);
    Add(m_OverheadBytes, kBlockOverhead + static_cast<uint64_t>(tableDelta));
    if (allocated > m_PeakAllocatedBytes.load(std::memory_order_relaxed))
        m_PeakAllocatedBytes.store(allocated, std::memory_order_relaxed);
}

template<class LLAlloc>
inline void OrvixDefaultAllocator<LLAlloc>::CountOut(uint64_t size, int64_t tableDelta)
{
    m_NumAllocations.store(m_NumAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    Sub(m_AllocatedBytes, size);
    Sub(m_ReservedBytes, size + kBlockOverhead);
    // The delta is 0 or negative here: the tables freed under the block.
    Sub(m_OverheadBytes, kBlockOverhead - static_cast<uint64_t>(tableDelta));
}

template<class LLAlloc>
inline bool OrvixDefaultAllocator<LLAlloc>::EnterLocked(void* ptr, uint64_t size)
{
    int64_t tableDelta = 0;
    if (!m_Map.Insert(ptr, tableDelta))
        return false;
    CountIn(size, tableDelta);
    return true;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::RemoveLocked(void* ptr, uint64_t size)
{
    int64_t tableDelta = 0;
    if (!m_Map.Remove(ptr, tableDelta))
        return false;
    CountOut(size, tableDelta);
    return true;
}

template<class LLAlloc>
void* OrvixDefaultAllocator<LLAlloc>::RefuseUnrecorded(void* systemBlock)
{
    // A block no record holds is never handed out: its free could not be told from a foreign pointer's.
    LLAlloc::Free(systemBlock);
    MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
    return nullptr;
}

template<class LLAlloc>
inline void* OrvixDefaultAllocator<LLAlloc>::Enter(void* systemBlock, void* ptr, uint64_t size)
{
    m_Mutex.Lock();
    const bool entered = EnterLocked(ptr, size);
    m_Mutex.Unlock();
    return __builtin_expect(entered, 1) ? ptr : RefuseUnrecorded(systemBlock);
}

template<class LLAlloc>
inline void* OrvixDefaultAllocator<LLAlloc>::AllocatePlain(uint64_t size)
{
    void* systemBlock = LLAlloc::Malloc(size + 16 + 7);
    if (systemBlock == nullptr)
        return nullptr;
    return Enter(systemBlock, HeaderBlock::Place(systemBlock, size, 16), size);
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
    return Enter(systemBlock, HeaderBlock::Place(systemBlock, size, alignment), size);
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::Deallocate(void* ptr)
{
    TryDeallocatePlain(ptr);
}

template<class LLAlloc>
inline bool OrvixDefaultAllocator<LLAlloc>::TryDeallocatePlain(void* ptr)
{
    if (ptr == nullptr)
        return false;
    m_Mutex.Lock();
    // One walk both tests and removes; the header is read only once the map has vouched for the block.
    int64_t tableDelta = 0;
    const bool owned = m_Map.Remove(ptr, tableDelta);
    uint64_t header = 0;
    if (owned)
    {
        header = HeaderBlock::Header(ptr);
        CountOut(header >> 1, tableDelta);
    }
    m_Mutex.Unlock();
    if (owned)
        LLAlloc::Free(static_cast<char*>(ptr) - 8 - HeaderBlock::PadOf(ptr, header));
    return owned;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    return TryDeallocatePlain(ptr);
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

    m_Mutex.Lock();
    if (!m_Map.Contains(ptr))
    {
        m_Mutex.Unlock();
        MemoryReport("OrvixDefaultAllocator: reallocating a block that this allocator does not own.", kLogModeError);
        return nullptr;
    }
    const uint64_t oldSize = HeaderBlock::RequestedSize(ptr);
    const uint64_t oldPad = HeaderBlock::Pad(ptr);
    void* oldSystem = HeaderBlock::SystemBlock(ptr);
    RemoveLocked(ptr, oldSize);
    m_Mutex.Unlock();

    // The kept bytes must survive the system's reallocation where they lie now: a block that had a larger
    // alignment than this call's sits further in than the new size + alignment + 7 reaches.
    const uint64_t kept = oldSize < size ? oldSize : size;
    const uint64_t reach = oldPad + 8 + kept;
    char* newSystem = static_cast<char*>(LLAlloc::Realloc(oldSystem, reach > systemSize ? reach : systemSize));
    if (newSystem == nullptr)
    {
        // The old block is untouched; give it back its record.
        m_Mutex.Lock();
        EnterLocked(ptr, oldSize);
        m_Mutex.Unlock();
        return nullptr;
    }
    const uint64_t newPad = HeaderBlock::PadFor(newSystem, alignment);
    if (newPad != oldPad)
        memmove(newSystem + newPad + 8, newSystem + oldPad + 8, kept);
    void* result = HeaderBlock::Place(newSystem, size, alignment);
    m_Mutex.Lock();
    const bool entered = EnterLocked(result, size);
    m_Mutex.Unlock();
    if (entered)
        return result;
    // The moved block landed where the map cannot record it: move the data once more, to a block it can
    // (only addresses above 2^47 get here; if that fails too, the data is lost with the null result).
    MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh != nullptr)
        memcpy(fresh, result, kept);
    LLAlloc::Free(newSystem);
    return fresh;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Contains(const void* ptr)
{
    m_Mutex.Lock();
    const bool owned = m_Map.Contains(ptr);
    m_Mutex.Unlock();
    return owned;
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return HeaderBlock::RequestedSize(ptr);
}
