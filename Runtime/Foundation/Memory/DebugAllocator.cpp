#include "Runtime/Foundation/Memory/DebugAllocator.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"

namespace
{
// The kernel places mappings downward from just below the stack, so the room right above a fresh mapping is
// taken. The cursor therefore starts this far below it and moves up through free address space, far from
// where the system puts its own mappings.
constexpr uint64_t kCursorWindow = uint64_t(256) << 30;
// Cursor positions past this are beyond any user address space.
constexpr uint64_t kAddressLimit = uint64_t(1) << 48;

uint64_t RoundUp(uint64_t x, uint64_t unit) { return (x + unit - 1) / unit * unit; }

#ifdef MAP_FIXED_NOREPLACE
constexpr int kExactHint = MAP_FIXED_NOREPLACE; // fails at once when the range is taken
#else
constexpr int kExactHint = 0;
#endif
} // namespace

DebugAllocator::DebugAllocator(int32_t guardMode, const char* name)
    : BaseAllocator(name), m_GuardMode(guardMode < kGuardNone || guardMode > kGuardNoAccess ? kGuardNoAccess : guardMode),
      m_Blocks(LowLevelAllocator::kDirectRegionCount)
{
    long page = sysconf(_SC_PAGESIZE);
    m_PageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
    m_Granularity = m_PageSize;
    void* probe = mmap(nullptr, m_PageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint64_t start = 0;
    if (probe != MAP_FAILED)
    {
        start = reinterpret_cast<uintptr_t>(probe);
        munmap(probe, m_PageSize);
    }
    m_CursorStart = start > 2 * kCursorWindow ? start - kCursorWindow : start + m_PageSize;
    m_Cursor.store(m_CursorStart, std::memory_order_relaxed);
}

DebugAllocator::~DebugAllocator() {}

// A mapping of `length` bytes at the cursor, leaving an ever wider gap after the cursor on each failure; when
// the cursor has run out of address space it starts again from its first position, once.
void* DebugAllocator::Map(uint64_t length)
{
    for (int round = 0; round < 2; ++round)
    {
        for (int attempt = 0; attempt < kMapAttempts; ++attempt)
        {
            const uint64_t reserve = RoundUp(length + m_PageSize * ((uint64_t(1) << attempt) - 1), m_Granularity);
            const uint64_t hint = m_Cursor.fetch_add(reserve, std::memory_order_relaxed);
            if (hint >= kAddressLimit || reserve >= kAddressLimit - hint)
                break;
            void* mapping = mmap(reinterpret_cast<void*>(hint), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kExactHint, -1, 0);
            if (mapping == MAP_FAILED)
                continue;
            if (reinterpret_cast<uintptr_t>(mapping) + m_Granularity >= hint)
                return mapping;
            munmap(mapping, length);
        }
        uint64_t current = m_Cursor.load(std::memory_order_relaxed);
        if (current >= kAddressLimit || round == 0)
            m_Cursor.compare_exchange_strong(current, m_CursorStart, std::memory_order_relaxed);
    }
    return nullptr;
}

void* DebugAllocator::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (alignment < sizeof(Header))
        alignment = sizeof(Header);
    if (size >= kAddressLimit || alignment >= kAddressLimit)
        return nullptr;
    const uint64_t length = RoundUp(size + alignment + 2 * m_PageSize, m_PageSize);
    const uint64_t slack = length - size;
    // The header keeps offset and slack in 16 bits each; an alignment that would not fit them cannot be
    // served, since freeing would unmap a wrong range.
    if (slack > UINT16_MAX)
    {
        char message[200];
        snprintf(message, sizeof(message),
            "DebugAllocator cannot align a block to %llu bytes: its mapping slack of %llu bytes does not fit the block header.",
            static_cast<unsigned long long>(alignment), static_cast<unsigned long long>(slack));
        MemoryReport(message, kLogModeError);
        return nullptr;
    }
    char* mapping = static_cast<char*>(Map(length));
    if (mapping == nullptr)
        return nullptr;
    char* guard = mapping + length - m_PageSize;
    if (m_GuardMode == kGuardNoAccess)
    {
        mprotect(guard, m_PageSize, PROT_NONE);
        madvise(guard, m_PageSize, MADV_DONTNEED);
    }
    else if (m_GuardMode == kGuardReadOnly)
        mprotect(guard, m_PageSize, PROT_READ);

    // As late as the alignment allows, so that running past the end reaches the guard page.
    char* block = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(guard - size) & ~(alignment - 1));
    Header header = {size, static_cast<uint16_t>(block - mapping), static_cast<uint16_t>(slack), kMagic};
    memcpy(block - sizeof(Header), &header, sizeof(Header));

    m_Mutex.Lock();
    int64_t tableDelta = 0;
    const bool entered = m_Blocks.Insert(block, tableDelta);
    if (entered)
        RegisterAllocation(size, size + slack, slack); // the record's tables are not the mapping's slack
    m_Mutex.Unlock();
    if (!entered)
    {
        munmap(mapping, length);
        MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
        return nullptr;
    }
    return block;
}

// Unmaps an owned block. A header that no longer describes a mapping of this allocator (overwritten by the
// program) is reported and the mapping left in place: unmapping what it says could hit other memory.
bool DebugAllocator::Release(void* ptr, bool report)
{
    if (ptr == nullptr)
        return report;
    Header header;
    m_Mutex.Lock();
    int64_t tableDelta = 0;
    const bool owned = m_Blocks.Remove(ptr, tableDelta);
    if (owned)
    {
        memcpy(&header, static_cast<char*>(ptr) - sizeof(Header), sizeof(Header));
        RegisterDeallocation(header.size, header.size + header.slack, header.slack);
    }
    m_Mutex.Unlock();
    if (!owned)
    {
        if (report)
            MemoryReport("DebugAllocator: freeing a block that this allocator does not own.", kLogModeError);
        return false;
    }
    char* mapping = static_cast<char*>(ptr) - header.offset;
    const uint64_t length = header.size + header.slack;
    const bool intact = header.magic == kMagic && reinterpret_cast<uintptr_t>(mapping) % m_PageSize == 0 && length % m_PageSize == 0 &&
        header.offset >= sizeof(Header) && header.offset + header.size + m_PageSize <= length;
    if (!intact)
    {
        char message[160];
        snprintf(message, sizeof(message), "DebugAllocator: the header of block %p was overwritten; its mapping is left in place.", ptr);
        MemoryReport(message, kLogModeError);
        return true;
    }
    munmap(mapping, length);
    return true;
}

void DebugAllocator::Deallocate(void* ptr) { Release(ptr, true); }

// Null is no block of this allocator, as for any other that only frees what it owns.
bool DebugAllocator::TryDeallocate(void* ptr) { return ptr != nullptr && Release(ptr, false); }

void* DebugAllocator::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (!Contains(ptr))
    {
        MemoryReport("DebugAllocator: reallocating a block that this allocator does not own.", kLogModeError);
        return nullptr;
    }
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = GetPtrSize(ptr);
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

// The record answers, not the magic word: a foreign pointer's neighbourhood is never read, and a block whose
// header the program overwrote is still ours (its free reports the damage).
bool DebugAllocator::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    return m_Blocks.Contains(ptr);
}

uint64_t DebugAllocator::GetPtrSize(const void* ptr)
{
    if (!Contains(ptr))
        return 0;
    uint64_t size;
    memcpy(&size, static_cast<const char*>(ptr) - sizeof(Header), sizeof(size));
    return size;
}
