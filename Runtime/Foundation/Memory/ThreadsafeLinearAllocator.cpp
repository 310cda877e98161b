/*
 * Serves short-lived allocations from any thread by advancing an offset in a current block, and
 * sends what does not fit to an overflow label. Each block keeps its offset and its live count in
 * one atomic word, so the usual allocation and free take no lock. Single allocations are not
 * reused: a block is rewound as a whole once its live count is zero. A size and a tag in the 16
 * bytes before each pointer tell Deallocate where the memory came from. The mutex guards changes
 * of the current block and the overflow table.
 */
#include "Runtime/Foundation/Memory/ThreadsafeLinearAllocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

// The tag keeps the distance from the reserved range to the block in 23 bits.
static constexpr uint64_t kMaxAlignment = uint64_t(1) << 22;

// The limit of 256 blocks matches the tag, which keeps the block index in its low 8 bits.
ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(int32_t blockSize, int32_t maxBlocks, const char* name)
    : BaseAllocator(name), m_BlockSize(blockSize), m_MaxBlocks(maxBlocks > 256 ? 256 : maxBlocks),
      m_OverflowBlocks(LowLevelAllocator::kDirectRegionCount)
{
    m_Blocks = static_cast<Block*>(calloc(m_MaxBlocks > 0 ? m_MaxBlocks : 1, sizeof(Block)));
    if (m_Blocks == nullptr)
    {
        m_MaxBlocks = 0;
        return;
    }
    for (int32_t i = 0; i < m_MaxBlocks; ++i)
        new (&m_Blocks[i]) Block {{nullptr}, {0}};
    Mutex::AutoLock lock(m_Mutex);
    AcquireBlock(-1);
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    int32_t count = m_BlockCount.load();
    for (int32_t i = 0; i < count; ++i)
        free(m_Blocks[i].memory.load());
    free(m_Blocks);
}

// Rewinds a block only if nothing in it is live. The exchange fails if another thread reserved
// space after the load, so a fresh reservation is not wiped out.
bool ThreadsafeLinearAllocator::TryReset(int32_t index)
{
    uint64_t state = m_Blocks[index].state.load(std::memory_order_acquire);
    return Live(state) == 0 && m_Blocks[index].state.compare_exchange_strong(state, 0, std::memory_order_acq_rel);
}

// Under m_Mutex.
bool ThreadsafeLinearAllocator::AcquireBlock(int32_t current)
{
    int32_t count = m_BlockCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        if (i != current && TryReset(i))
        {
            m_CurrentBlock.store(i, std::memory_order_release);
            return true;
        }
    // New memory is requested only after no existing block could be rewound.
    if (count >= m_MaxBlocks)
        return false;
    char* memory = static_cast<char*>(malloc(m_BlockSize));
    if (memory == nullptr)
        return false;
    // The block's fields are written before the count and index are published with release, so a
    // thread that reads either with acquire also sees the memory pointer.
    m_Blocks[count].memory.store(memory, std::memory_order_relaxed);
    m_Blocks[count].state.store(0, std::memory_order_relaxed);
    m_BlockCount.store(count + 1, std::memory_order_release);
    m_CurrentBlock.store(count, std::memory_order_release);
    return true;
}

void* ThreadsafeLinearAllocator::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t options, const char*, int32_t)
{
    if (alignment < 16)
        alignment = 16;
    if (alignment > kMaxAlignment || size > UINT64_MAX - alignment - 15)
        return nullptr;
    // Room for the 16-byte header plus at most alignment - 1 bytes of padding: 100 bytes at
    // alignment 16 need 131. The check above keeps this sum from wrapping.
    uint64_t need = size + alignment + 15;
    char* start = nullptr;
    uint64_t blockBits = 0;

    if (need < static_cast<uint64_t>(m_BlockSize))
    {
        for (;;)
        {
            int32_t index = m_CurrentBlock.load(std::memory_order_acquire);
            if (index < 0)
                break;
            Block& block = m_Blocks[index];
            // One addition reserves the bytes and counts the allocation as live, so the block
            // cannot be rewound between the two.
            uint64_t previous = block.state.fetch_add(kLiveOne + need, std::memory_order_acq_rel);
            uint64_t offset = previous & kOffsetMask;
            if (offset + need <= static_cast<uint64_t>(m_BlockSize))
            {
                start = block.memory.load(std::memory_order_relaxed) + offset;
                blockBits = static_cast<uint64_t>(index);
                break;
            }
            // Only the live count is taken back. The offset stays past the end, so later requests
            // of this size fail here too until the block is rewound.
            block.state.fetch_sub(kLiveOne, std::memory_order_acq_rel);
            Mutex::AutoLock lock(m_Mutex);
            // Another thread may have switched blocks while this one waited for the lock. In that
            // case the loop simply tries again with the new block.
            if (m_CurrentBlock.load(std::memory_order_relaxed) == index && !AcquireBlock(index))
            {
                m_CurrentBlock.store(-1, std::memory_order_release);
                break;
            }
        }
    }

    if (start == nullptr)
    {
        // Counted before the request and uncounted after the free, so Contains does not skip the
        // table while a block is in it.
        m_OverflowAllocations.fetch_add(1, std::memory_order_relaxed);
        // The caller's own out-of-memory rule applies to the result, so the overflow request may fail quietly.
        start = static_cast<char*>(AllocateWithLabel(need, 16, kMemTempOverflow, options | kAllowFailure, "ThreadsafeLinearAllocator overflow", __LINE__));
        if (start == nullptr)
        {
            m_OverflowAllocations.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        blockBits = kTagOverflowBit;
    }

    // Alignment must be a power of two for this mask. With start at 0x1000 and alignment 64, the
    // block lands at 0x1040, the distance is 64, and size and tag sit at 0x1030 and 0x1038.
    char* block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + 16 + alignment - 1) & ~(alignment - 1));
    uint64_t distance = static_cast<uint64_t>(block - start);
    int32_t frame = m_FrameIndex.load(std::memory_order_relaxed);
    uint64_t tag = blockBits | (distance << kTagDistanceShift) | (kMarkerAllocated << kTagMarkerShift) | (uint64_t(frame) << kTagFrameShift);
    memcpy(block - 16, &size, 8);
    memcpy(block - 8, &tag, 8);
    if (blockBits & kTagOverflowBit)
    {
        bool entered;
        {
            Mutex::AutoLock lock(m_Mutex);
            int64_t tableDelta;
            entered = m_OverflowBlocks.Insert(block, tableDelta);
        }
        if (!entered)
        {
            FreeWithLabel(start, kMemTempOverflow);
            m_OverflowAllocations.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    m_FrameLive[frame].fetch_add(1, std::memory_order_relaxed);
    return block;
}

uint64_t ThreadsafeLinearAllocator::GetTag(const void* ptr)
{
    uint64_t tag;
    memcpy(&tag, static_cast<const char*>(ptr) - 8, 8);
    return tag;
}

void ThreadsafeLinearAllocator::Deallocate(void* ptr)
{
    if (ptr == nullptr)
        return;
    char* block = static_cast<char*>(ptr);
    uint64_t tag = GetTag(block);
    if (((tag >> kTagMarkerShift) & kTagMarkerMask) != kMarkerAllocated)
    {
        MemoryReport("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!", kLogModeError);
        return;
    }
    // The tag must be rewritten before the live count drops, because after that another thread may
    // rewind the block and carve over these bytes.
    uint64_t freedTag = (tag & ~(kTagMarkerMask << kTagMarkerShift)) | (kMarkerFreed << kTagMarkerShift);
    memcpy(block - 8, &freedTag, 8);
    m_FrameLive[tag >> kTagFrameShift].fetch_sub(1, std::memory_order_relaxed);

    if (tag & kTagOverflowBit)
    {
        {
            // The entry leaves the table before the memory is freed, since the same address could
            // otherwise be handed out and entered again first.
            Mutex::AutoLock lock(m_Mutex);
            int64_t tableDelta;
            m_OverflowBlocks.Remove(block, tableDelta);
        }
        FreeWithLabel(block - ((tag >> kTagDistanceShift) & kTagDistanceMask), kMemTempOverflow);
        m_OverflowAllocations.fetch_sub(1, std::memory_order_relaxed);
        return;
    }

    int32_t index = static_cast<int32_t>(tag & 0xFF);
    uint64_t previous = m_Blocks[index].state.fetch_sub(kLiveOne, std::memory_order_acq_rel);
    // The last allocation of a block is gone while every block was full: this one can serve again.
    if (Live(previous) == 1 && m_CurrentBlock.load(std::memory_order_acquire) < 0)
    {
        // Checked again under the lock, as another thread may have made a block current in the
        // meantime.
        Mutex::AutoLock lock(m_Mutex);
        if (m_CurrentBlock.load(std::memory_order_relaxed) < 0 && TryReset(index))
            m_CurrentBlock.store(index, std::memory_order_release);
    }
}

void* ThreadsafeLinearAllocator::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    uint64_t oldSize = GetPtrSize(ptr);
    // A block that stays in place keeps its recorded size: one of 500 bytes cut to 400 still
    // reports 500.
    if (oldSize >= size && reinterpret_cast<uintptr_t>(ptr) % (alignment < 16 ? 16 : alignment) == 0)
        return ptr;
    void* fresh = Allocate(size, alignment, label, options, area, line);
    // On failure the old block is left untouched and still belongs to the caller.
    if (fresh == nullptr)
        return nullptr;
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

bool ThreadsafeLinearAllocator::Contains(const void* ptr)
{
    const char* p = static_cast<const char*>(ptr);
    int32_t count = m_BlockCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i)
    {
        const char* memory = m_Blocks[i].memory.load(std::memory_order_relaxed);
        if (p >= memory && p < memory + m_BlockSize)
            return true;
    }
    // The lock is taken only while overflow allocations exist.
    if (m_OverflowAllocations.load(std::memory_order_relaxed) <= 0)
        return false;
    Mutex::AutoLock lock(m_Mutex);
    return m_OverflowBlocks.Contains(ptr);
}

uint64_t ThreadsafeLinearAllocator::GetPtrSize(const void* ptr)
{
    uint64_t size;
    memcpy(&size, static_cast<const char*>(ptr) - 16, 8);
    return size;
}

uint64_t ThreadsafeLinearAllocator::GetAllocatedMemorySize() const
{
    uint64_t total = 0;
    int32_t count = m_BlockCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i)
    {
        uint64_t state = m_Blocks[i].state.load(std::memory_order_relaxed);
        // Counts all bytes carved from a block while anything in it is live: seven requests of 531
        // count as 3717 until the last is freed. Overflow memory is not included, and the offset
        // is capped because failed reservations push it past the end.
        if (Live(state) > 0)
        {
            uint64_t used = state & kOffsetMask;
            total += used < static_cast<uint64_t>(m_BlockSize) ? used : static_cast<uint64_t>(m_BlockSize);
        }
    }
    return total;
}

uint64_t ThreadsafeLinearAllocator::GetReservedMemorySize() const
{
    return static_cast<uint64_t>(m_BlockSize) * static_cast<uint64_t>(m_BlockCount.load(std::memory_order_acquire));
}

void ThreadsafeLinearAllocator::FrameMaintenance(bool cleanup)
{
    // The index is loaded and stored in separate steps, so calls must not run at the same time.
    int32_t next = (m_FrameIndex.load(std::memory_order_relaxed) + 1) % kFrameCount;
    // The slot about to be reused still counts what was allocated in it one full round ago. It is
    // cleared before the index moves, so allocations of the new frame are not mistaken for old
    // ones.
    if (m_FrameLive[next].exchange(0, std::memory_order_relaxed) > 0)
        MemoryReport("Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not allowed and likely a leak", kLogModeWarning);
    m_FrameIndex.store(next, std::memory_order_relaxed);

    if (!cleanup)
        return;
    int32_t count = m_BlockCount.load(std::memory_order_acquire);
    // One report per pass is enough, however many blocks are still in use.
    for (int32_t i = 0; i < count; ++i)
        if (Live(m_Blocks[i].state.load(std::memory_order_relaxed)) > 0)
        {
            MemoryReport("Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance", kLogModeWarning);
            break;
        }
}
