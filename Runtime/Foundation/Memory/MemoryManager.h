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

class BaseAllocator;
class MemoryManager;

// The process's one manager, built in a static arena on first use.
MemoryManager& GetMemoryManager();

// The label under which data belonging with an object of this label is allocated.
MemoryLabel MemoryManagerMapLabel(MemoryLabel label);
// The allocator serving a label (null for an unassigned custom label or an invalid one).
BaseAllocator* GetAllocatorForLabel(MemoryLabel label);
// The allocator that owns a block, or null.
BaseAllocator* GetAllocatorContainingPtr(const void* ptr);
// True once the real allocators serve the label table (between set-up and the main thread's clean-up).
bool MemoryManagerAllocatorsReady();
// Registered allocators, in registration order.
int GetMemoryManagerAllocatorCount();
BaseAllocator* GetMemoryManagerAllocator(int index);

// Custom labels (ids from kMemFirstCustomLabel) routed to an allocator the caller keeps alive; -1 when the
// table of 512 is full or the allocator is null.
MemoryLabel CreateCustomMemoryLabel(BaseAllocator* allocator);
void ReleaseCustomMemoryLabel(MemoryLabel label);
enum : int32_t { kMaxCustomMemoryLabels = 512 };

// Called around a collection of unused assets; nothing to do at present.
void MemoryManagerPreCollectHook();
void MemoryManagerPostCollectHook();

// The out-of-memory report: the request, then an overview of every registered allocator.
void OutOfMemoryError(uint64_t size, uint64_t alignment, MemoryLabel label, int32_t line, const char* areaName);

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
