#pragma once
// Labelled memory: every engine allocation names what it is for, and is freed under the same label.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

typedef int32_t MemoryLabel;

enum : MemoryLabel
{
#define ORVIX_MEMORY_LABEL(name, id) kMem##name = id,
#include "Runtime/Foundation/Memory/MemoryLabels.def"
#undef ORVIX_MEMORY_LABEL
    kMemLabelCount = 143,
    kMemFirstCustomLabel = 143,
};

// Allocation options; bits other than AllowFailure are passed through to the allocator.
enum : uint32_t
{
    kAllocateOptionNone = 0,
    kAllowFailure = 1u << 0,
};

void* AllocateWithLabel(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* areaName, int32_t line);
void* AllocateWithLabelDefaultOptions(uint64_t size, MemoryLabel label, uint64_t alignment, const char* areaName, int32_t line);
void* ReallocateWithLabel(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* areaName, int32_t line);
void FreeWithLabel(void* ptr, MemoryLabel label);
void FreeWithLabelNoExcept(void* ptr, MemoryLabel label) noexcept;

// Per-thread set-up and tear-down of the temporary allocator (run by the engine's thread entry), and the
// one-time set-up on the main thread at player start (1 MiB temp stack).
void EnsureMemoryManagerInitialized();
void MemoryManagerThreadInitialize(uint32_t tempStackSize);
void MemoryManagerThreadCleanup();
void MemoryManagerFrameMaintenance(bool cleanup);

// Name of a label as reports print it ("Custom" for custom labels).
const char* GetMemoryLabelName(MemoryLabel label);

#define ORVIX_MALLOC(label, size) AllocateWithLabel((size), 16, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ORVIX_MALLOC_ALIGNED(label, size, align) AllocateWithLabel((size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ORVIX_MALLOC_NULL(label, size) AllocateWithLabel((size), 16, (label), kAllowFailure, __FILE__, __LINE__)
#define ORVIX_REALLOC(label, ptr, size) ReallocateWithLabel((ptr), (size), 16, (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ORVIX_REALLOC_ALIGNED(label, ptr, size, align) ReallocateWithLabel((ptr), (size), (align), (label), kAllocateOptionNone, __FILE__, __LINE__)
#define ORVIX_FREE(label, ptr) FreeWithLabel((ptr), (label))

// Typed construction under a label; the object is destroyed and freed with OrvixDelete under the same label.
template<class T, class... Args>
T* OrvixNew(MemoryLabel label, Args&&... args)
{
    void* mem = AllocateWithLabel(sizeof(T), alignof(T), label, kAllocateOptionNone, __FILE__, __LINE__);
    return mem ? new (mem) T(std::forward<Args>(args)...) : nullptr;
}

template<class T>
void OrvixDelete(T* object, MemoryLabel label)
{
    if (object == nullptr)
        return;
    object->~T();
    FreeWithLabel(const_cast<void*>(static_cast<const void*>(object)), label);
}
