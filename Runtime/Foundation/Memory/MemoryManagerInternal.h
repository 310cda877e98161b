#pragma once
// What the allocators need of the manager beyond the public entry points.
#include "Runtime/Foundation/Memory/MemoryManager.h"

class BaseAllocator;

// Frees a block through whichever allocator owns it (the manager's ownership search).
void MemoryManagerFreeByOwnership(void* ptr);
// Reallocates a block that the label's allocator may not own: in place when it does, else moved to it.
void* MemoryManagerReallocateMoving(BaseAllocator* allocator, void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label);

// Every report the memory code makes goes through here: it reaches ReportLogMessage, and an observer when
// one is installed (tests watch reports with it).
typedef void (*MemoryReportObserver)(const char* message, uint32_t mode);
void SetMemoryReportObserver(MemoryReportObserver observer);
void MemoryReport(const char* message, uint32_t mode);
