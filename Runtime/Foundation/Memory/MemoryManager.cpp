// Interim routing straight to the system heap until the memory manager proper lands.
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

void* AllocateWithLabel(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (size == 0)
        size = 1;
    alignment = ((alignment - 1) | 15) + 1;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0)
        return nullptr;
    return p;
}

void* AllocateWithLabelDefaultOptions(uint64_t size, MemoryLabel label, uint64_t alignment, const char* areaName, int32_t line)
{
    return AllocateWithLabel(size, alignment, label, kAllocateOptionNone, areaName, line);
}

void* ReallocateWithLabel(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* areaName, int32_t line)
{
    if (ptr == nullptr)
        return AllocateWithLabel(size, alignment, label, options, areaName, line);
    if (size == 0)
    {
        FreeWithLabel(ptr, label);
        return nullptr;
    }
    void* n = AllocateWithLabel(size, alignment, label, options, areaName, line);
    if (n == nullptr)
        return nullptr;
    size_t old = malloc_usable_size(ptr);
    memcpy(n, ptr, old < size ? old : size);
    free(ptr);
    return n;
}

void FreeWithLabel(void* ptr, MemoryLabel) { free(ptr); }
void FreeWithLabelNoExcept(void* ptr, MemoryLabel) noexcept { free(ptr); }

const char* GetMemoryLabelName(MemoryLabel label)
{
    static const char* const kNames[] = {
#define ORVIX_MEMORY_LABEL(name, id) #name,
#include "Runtime/Foundation/Memory/MemoryLabels.def"
#undef ORVIX_MEMORY_LABEL
    };
    if (label >= 0 && label < kMemLabelCount)
        return kNames[label];
    return "Custom";
}

void EnsureMemoryManagerInitialized() {}
void MemoryManagerThreadInitialize(uint32_t) {}
void MemoryManagerThreadCleanup() {}
void MemoryManagerFrameMaintenance(bool) {}
