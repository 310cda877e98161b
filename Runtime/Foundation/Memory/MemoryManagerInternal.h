#pragma once
// What the allocators need of the manager beyond the public entry points.
#include "Runtime/Foundation/Memory/MemoryManager.h"

class BaseAllocator;

// Frees a block through whichever allocator owns it (the manager's ownership search).
void MemoryManagerFreeByOwnership(void* ptr);
// Reallocates a block that the label's allocator may not own: in place when it does, else moved to it.
void* MemoryManagerReallocateMoving(BaseAllocator* allocator, void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label);

// Every report of the memory code goes through here (one place to change should reporting need care, such
// as while the log dispatch itself allocates).
void MemoryReport(const char* message, uint32_t mode);
