/*
 * Carves large blocks into equal elements and hands them out from a free list whose links live
 * inside the free elements themselves. Allocation pops the head and adds a block only when the
 * list is empty; freeing pushes the element back as the new head, and its block stays held. The
 * FixedBlockAllocator functions run the same code under a mutex, whose presence also marks the
 * allocator as initialised. Registered allocators are torn down by the clean-up callback.
 */
#include "Runtime/Serialization/Files/FixedSizeBlockAllocator.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Serialization/Files/FileSystemInternal.h"

void FixedSizeBlockAllocatorInit(FixedSizeBlockAllocator& a, MemoryLabel label, int32_t elementSize, uint32_t blockSize, uint32_t alignment)
{
    uint32_t size = static_cast<uint32_t>(elementSize) & 0x7FFFFFFFu;
    // A free element stores the next pointer in its own bytes, hence the floor of 8. The block
    // size rounds up to a multiple of 4096: 5000 becomes 8192, which holds 341 elements of 24
    // bytes.
    a.elementSize = size < 8 ? 8 : size;
    a.blockSize = (blockSize + 4095u) & ~4095u;
    a.elementsPerBlock = a.elementSize ? a.blockSize / a.elementSize : 0;
    a.blocks.set_label(label);
    a.freeList = nullptr;
    a.growthEnabled = true;
    a.blockAlignment = alignment ? alignment : 16;
    a.label = label;
    a.name = nullptr;
}

static void AddBlock(FixedSizeBlockAllocator& a)
{
    // elementsPerBlock is 0 when a single element is larger than a block; the list then stays
    // empty and the allocation returns null.
    if (!a.growthEnabled || a.elementsPerBlock == 0)
        return;
    uint8_t* block = static_cast<uint8_t*>(AllocateWithLabel(a.blockSize, a.blockAlignment, a.label, kAllowFailure, a.name ? a.name : __FILE__, __LINE__));
    if (!block)
    {
        FileSystemLog(kLogModeError, "out of memory!");
        return;
    }
    a.blocks.push_back(block);
    // Links each element to its neighbour and the last one to the old list, so a new block is
    // handed out in address order. With 24-byte elements, offset 0 points to 24 and 24 to 48.
    for (uint32_t i = 0; i + 1 < a.elementsPerBlock; ++i)
        *reinterpret_cast<void**>(block + i * a.elementSize) = block + (i + 1) * a.elementSize;
    *reinterpret_cast<void**>(block + (a.elementsPerBlock - 1) * a.elementSize) = a.freeList;
    a.freeList = block;
}

void* FixedSizeBlockAllocatorAllocate(FixedSizeBlockAllocator& a, uint32_t requestedSize)
{
    if (requestedSize > a.elementSize)
    {
        FileSystemLog(kLogModeError, "requested larger amount than block size! requested: %d, blocksize: %d",
            static_cast<int>(requestedSize), static_cast<int>(a.elementSize));
        return nullptr;
    }
    if (!a.freeList)
        AddBlock(a);
    // Still null here if no block could be added.
    void* element = a.freeList;
    if (element)
        a.freeList = *static_cast<void**>(element);
    return element;
}

void* FixedSizeBlockAllocatorAllocateElement(FixedSizeBlockAllocator& a) { return FixedSizeBlockAllocatorAllocate(a, a.elementSize); }

// The link overwrites the start of the element, so its content is lost. The pointer must come from
// this allocator and be freed once, since a second free would tie the list into a loop.
void FixedSizeBlockAllocatorFree(FixedSizeBlockAllocator& a, void* pointer)
{
    if (!pointer)
        return;
    *static_cast<void**>(pointer) = a.freeList;
    a.freeList = pointer;
}

// Elements still in use become invalid. The list head is cleared as well because it points into
// the released blocks.
void FixedSizeBlockAllocatorFreeAll(FixedSizeBlockAllocator& a)
{
    for (void* block : a.blocks)
        FreeWithLabel(block, a.label);
    a.blocks.clear();
    a.freeList = nullptr;
}

void FixedSizeBlockAllocatorDestroy(FixedSizeBlockAllocator& a)
{
    FixedSizeBlockAllocatorFreeAll(a);
    // The swap moves the block array's own storage into a local, which releases it on return.
    dynamic_array<void*> empty(a.label);
    a.blocks.swap(empty);
}

void FixedBlockAllocatorInit(FixedBlockAllocator& a, MemoryLabel label, const char* name, size_t elementSize, size_t blockSize, size_t alignment)
{
    // Skipped for a fresh allocator, whose mutex is null; one already initialised gives up its old
    // blocks and mutex first.
    FixedBlockAllocatorDestroy(a);
    const size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
    // Rounding keeps each element aligned, not just the first in a block: 20 bytes with alignment
    // 16 become 32.
    const size_t size = (elementSize + align - 1) / align * align;
    FixedSizeBlockAllocatorInit(a, label, static_cast<int32_t>(size), static_cast<uint32_t>(blockSize), static_cast<uint32_t>(align));
    a.name = name;
    a.mutex = OrvixNew<Mutex>(label);
}

void* FixedBlockAllocatorAllocate(FixedBlockAllocator& a)
{
    Mutex::AutoLock lock(*a.mutex);
    return FixedSizeBlockAllocatorAllocateElement(a);
}

void FixedBlockAllocatorFree(FixedBlockAllocator& a, void* element)
{
    if (element == nullptr)
        return;
    Mutex::AutoLock lock(*a.mutex);
    FixedSizeBlockAllocatorFree(a, element);
}

void FixedBlockAllocatorDestroy(FixedBlockAllocator& a)
{
    if (a.mutex == nullptr)
        return;
    // No lock is taken, so other threads must have finished with the allocator.
    FixedSizeBlockAllocatorDestroy(a);
    OrvixDelete(a.mutex, a.label);
    a.mutex = nullptr;
}

namespace
{
dynamic_array<FixedSizeBlockAllocator*>* s_Registry = nullptr;

void CreateRegistry(void*) { s_Registry = OrvixNew<dynamic_array<FixedSizeBlockAllocator*>>(kMemPoolAlloc, kMemPoolAlloc); }
void DestroyRegistry(void*)
{
    if (!s_Registry)
        return;
    for (FixedSizeBlockAllocator*& a : *s_Registry)
    {
        if (!a)
            continue;
        FixedSizeBlockAllocatorDestroy(*a);
        OrvixDelete(a, kMemPoolAlloc);
        a = nullptr;
    }
    OrvixDelete(s_Registry, kMemPoolAlloc);
    s_Registry = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_RegistryRegistrar(CreateRegistry, DestroyRegistry);
} // namespace

void FixedSizeBlockAllocatorRegister(FixedSizeBlockAllocator* allocator)
{
    if (s_Registry)
        s_Registry->push_back(allocator);
}
