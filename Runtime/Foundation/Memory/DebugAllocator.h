#pragma once
// One virtual-memory mapping per block, the block placed against a guard page at the mapping's end, so that
// running past a block faults at once ("debugallocator" on the command line). Mappings move on through the
// address space, so a freed block's range stays unmapped for a long time and a late access faults too.
#include <atomic>

#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

class DebugAllocator final : public BaseAllocator
{
public:
    enum GuardMode : int32_t
    {
        kGuardNone = 0,     // the last page stays writable
        kGuardReadOnly = 1, // reading past the block works, writing faults
        kGuardNoAccess = 2, // any access past the block faults
    };

    explicit DebugAllocator(int32_t guardMode = kGuardNoAccess, const char* name = "ALLOC_DEBUG");
    ~DebugAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;

    int32_t GetGuardMode() const { return m_GuardMode; }
    uint64_t GetPageSize() const { return m_PageSize; }

    // The 16 bytes before every block.
    struct Header
    {
        uint64_t size;
        uint16_t offset; // of the block from the mapping's start
        uint16_t slack;  // mapping length minus size
        uint32_t magic;
    };
    static constexpr uint32_t kMagic = 0x0D09F00D;
    // Mapping attempts, each leaving a wider gap after the cursor than the one before.
    static constexpr int kMapAttempts = 33;

private:
    void* Map(uint64_t length);
    bool Release(void* ptr, bool report);

    uint64_t m_PageSize;
    uint64_t m_Granularity;
    int32_t m_GuardMode;
    Mutex m_Mutex;
    std::atomic<uint64_t> m_Cursor {0};
    uint64_t m_CursorStart = 0;
    // Exact record of the blocks, so that no foreign pointer is ever read or unmapped as one of ours.
    AllocationOwnershipMap m_Blocks;
};
