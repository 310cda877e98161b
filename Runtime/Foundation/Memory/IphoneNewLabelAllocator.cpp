#include "Runtime/Foundation/Memory/IphoneNewLabelAllocator.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

IphoneNewLabelAllocator::IphoneNewLabelAllocator(const char* name) : BaseAllocator(name), m_Map(LowLevelAllocator::kDirectRegionCount) {}

bool IphoneNewLabelAllocator::Enter(void* ptr)
{
    if (m_Map.Insert(ptr))
        return true;
    MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
    return false;
}

// malloc already gives the fundamental alignment; only stricter alignments need posix_memalign.
static void* SystemAllocate(uint64_t size, uint64_t alignment)
{
    if (alignment <= alignof(max_align_t))
    {
        void* p = malloc(size);
        if (p == nullptr || reinterpret_cast<uintptr_t>(p) % alignment == 0)
            return p;
        free(p);
    }
    void* p = nullptr;
    if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0)
        return nullptr;
    return p;
}

void* IphoneNewLabelAllocator::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    void* p = SystemAllocate(size, alignment);
    if (p != nullptr && !Enter(p))
    {
        free(p);
        return nullptr;
    }
    return p;
}

void* IphoneNewLabelAllocator::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }
    if (alignment <= 8)
    {
        m_Map.Remove(ptr);
        void* p = realloc(ptr, size);
        if (p == nullptr)
        {
            Enter(ptr);
            return nullptr;
        }
        if (Enter(p))
            return p;
        free(p);
        return nullptr;
    }
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = malloc_usable_size(ptr);
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

void IphoneNewLabelAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    m_Map.Remove(ptr);
    free(ptr);
}

bool IphoneNewLabelAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr || !m_Map.Remove(ptr))
        return false;
    free(ptr);
    return true;
}

bool IphoneNewLabelAllocator::Contains(const void* ptr)
{
    return ptr != nullptr && m_Map.Contains(ptr);
}

uint64_t IphoneNewLabelAllocator::GetPtrSize(const void* ptr)
{
    // The system heap may only be asked about blocks it handed out.
    if (!Contains(ptr))
        return 0;
    return malloc_usable_size(const_cast<void*>(ptr));
}
