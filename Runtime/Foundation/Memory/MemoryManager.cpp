// The memory manager: label routing, allocator set-up and teardown, the out-of-memory report and the global
// allocation operators. The manager and the allocators it makes live in a static arena, so bringing memory
// management up needs no allocation.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/ThreadTempMaintenance.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define ORVIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORVIX_ADDRESS_SANITIZER
#define ORVIX_ADDRESS_SANITIZER 0
#endif
#if ORVIX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/DebugAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/IphoneNewLabelAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/OrvixDefaultAllocatorImpl.h"
#include "Runtime/Foundation/Memory/StackAllocator.h"
#include "Runtime/Foundation/Memory/TLSAllocator.h"
#include "Runtime/Foundation/Memory/ThreadsafeLinearAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"

namespace
{
// Room for the manager and every allocator it makes, block caches included.
constexpr size_t kArenaSize = 15600;
alignas(64) unsigned char s_Arena[kArenaSize];
size_t s_ArenaUsed = 0;

template<class T, class... Args>
T* ArenaNew(Args&&... args)
{
    size_t start = (s_ArenaUsed + alignof(T) - 1) & ~(alignof(T) - 1);
    if (start + sizeof(T) > kArenaSize)
    {
        // Nothing can be allocated or reported safely without the manager.
        fputs("Fatal: the memory manager's static arena is exhausted.\n", stderr);
        abort();
    }
    s_ArenaUsed = start + sizeof(T);
    return new (s_Arena + start) T(std::forward<Args>(args)...);
}

constexpr uint64_t kMainThreadTempSize = 1048576;
constexpr uint64_t kFallbackPoolSize = 1048576;
constexpr int kMaxAllocators = 16;
// Sizes below this pass every request check with room to spare (the overflow test's limit is near 2^64).
constexpr uint64_t kDirectSizeLimit = uint64_t(1) << 47;

typedef DynamicHeapAllocator<LowLevelAllocator> FallbackAllocator;
typedef OrvixDefaultAllocator<LowLevelAllocator> DefaultAllocator;
typedef TLSAllocator<StackAllocator> ThreadTempAllocator;
} // namespace

void MemoryReport(const char* message, uint32_t mode) { ReportLogMessage(message, 0, __FILE__, __LINE__, mode, 0); }

class MemoryManager
{
public:
    MemoryManager();

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line);
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line);
    void Free(void* ptr, MemoryLabel label);
    void FreeByOwnership(void* ptr);
    void* ReallocateMoving(BaseAllocator* allocator, void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line);

    BaseAllocator* GetAllocator(MemoryLabel label) const;
    BaseAllocator* GetAllocatorContainingPtr(const void* ptr);
    MemoryLabel MapLabel(MemoryLabel label) const;

    void ThreadInitialize(uint64_t tempSize, bool mainThread);
    void ThreadCleanup();
    void FrameMaintenance(bool cleanup);
    void OutOfMemoryError(uint64_t size, uint64_t alignment, MemoryLabel label, int32_t line, const char* area);

    MemoryLabel CreateCustomLabel(BaseAllocator* allocator);
    void ReleaseCustomLabel(MemoryLabel label);

    bool AllocatorsReady() const { return m_AllocatorsReady.load(std::memory_order_acquire); }
    bool TempAllocatorReady() const { return m_TempAllocatorReady.load(std::memory_order_acquire); }
    bool IsMainThread() const;
    int AllocatorCount() const { return m_NumAllocators; }
    BaseAllocator* Allocator(int index) const { return index >= 0 && index < m_NumAllocators ? m_Allocators[index] : nullptr; }
    // The allocator behind operator new while it keeps a block cache, or null.
    // Published while other threads may already call operator new (the GL driver loads beside the start).
    IphoneNewLabelAllocator* NewDeleteCache() const { return m_NewDeleteCache.load(std::memory_order_acquire); }

private:
    void InitializeDefaultAllocators();
    void RegisterAllocator(BaseAllocator* allocator);
    void Teardown();
    bool CheckRequest(uint64_t size, uint64_t& alignment, uint32_t options) const;
    void ReportInvalidLabel(MemoryLabel label) const;

    // Fields in the order the record keeps them.
    int32_t m_NumAllocators = 0;
    std::atomic<bool> m_TempAllocatorReady {false};
    std::atomic<bool> m_AllocatorsReady {false};
    std::atomic<bool> m_DebugAllocatorActive {false};
    ThreadTempAllocator* m_ThreadTempAllocator = nullptr;
    FallbackAllocator* m_FallbackAllocator = nullptr;
    BaseAllocator* m_Allocators[kMaxAllocators] = {};
    Mutex m_CustomLabelLock;
    // Free slots hold the index of the next free slot (at most 512); used slots an allocator pointer.
    std::atomic<uintptr_t> m_CustomLabels[kMaxCustomMemoryLabels];
    uint32_t m_FirstFreeCustomLabel = 0;
    struct LabelEntry
    {
        BaseAllocator* allocator;
        MemoryLabel mappedLabel;
    };
    LabelEntry m_Labels[kMemLabelCount];
    std::atomic<IphoneNewLabelAllocator*> m_NewDeleteCache{nullptr};
    // The standard set's default allocators, called directly rather than through their virtual table: its
    // pointer lies on the line the allocator's counters and lock share, and reading it ahead of the lock
    // would fetch that line from the last core to write it twice, once to read and once to own.
    static constexpr int kDefaultAllocatorCount = 4;
    DefaultAllocator* m_DefaultAllocators[kDefaultAllocatorCount] = {};
    DefaultAllocator* AsDefaultAllocator(BaseAllocator* allocator) const
    {
        for (DefaultAllocator* candidate : m_DefaultAllocators)
            if (allocator == candidate)
                return candidate;
        return nullptr;
    }

public:
    // The default allocator serving a regular built-in label (id above 4), or null: null for every label
    // while the debug allocator serves them or the allocators are not ready. The label table's entry says
    // the same; this is its answer to the entry points' one question, without the routing's branches.
    DefaultAllocator* DirectAllocator(MemoryLabel label) const
    {
        const uint8_t index = static_cast<uint32_t>(label) < kMemLabelCount ? m_DirectLabels[label] : 0;
        return index != 0 ? m_DefaultAllocators[index - 1] : nullptr;
    }

private:
    void EnterDirectLabels();
    // Per built-in label: 1 + the index of its default allocator in m_DefaultAllocators, or 0.
    uint8_t m_DirectLabels[kMemLabelCount] = {};

    size_t m_ArenaMark = 0;          // arena use before set-up; teardown returns to it
    pthread_t m_SetupThread {};      // the thread that ran set-up, which alone tears down
    bool m_HaveSetupThread = false;
};

MemoryManager::MemoryManager()
{
    for (uint32_t i = 0; i < kMaxCustomMemoryLabels; ++i)
        m_CustomLabels[i].store(i + 1, std::memory_order_relaxed);
    m_FallbackAllocator = ArenaNew<FallbackAllocator>(kFallbackPoolSize, 0, true, "ALLOC_FALLBACK");
    for (LabelEntry& entry : m_Labels)
        entry = {m_FallbackAllocator, 0};
}

static std::atomic<MemoryManager*> s_ManagerInstance {nullptr};

MemoryManager& GetMemoryManager()
{
    // The arena's manager is never destroyed: frees may arrive after every static destructor has run.
    static MemoryManager* s_Manager = ArenaNew<MemoryManager>();
    s_ManagerInstance.store(s_Manager, std::memory_order_release);
    return *s_Manager;
}

// The entry points' way to the manager: one load once it exists.
static inline MemoryManager& Manager()
{
    MemoryManager* manager = s_ManagerInstance.load(std::memory_order_acquire);
    return __builtin_expect(manager != nullptr, 1) ? *manager : GetMemoryManager();
}

// ---------------------------------------------------------------------------------------------------------
// Routing

void MemoryManager::ReportInvalidLabel(MemoryLabel label) const
{
    char message[64];
    snprintf(message, sizeof(message), "Invalid memory label %d.", label);
    MemoryReport(message, kLogModeError);
}

// Refuses sizes that would wrap once alignment and headers are added, and normalises the alignment to a
// multiple of 16. An alignment that is no power of two (which no allocator can honour) is taken up to the
// next one.
static __attribute__((noinline, cold)) void ReportSizeOverflow(uint32_t options)
{
    MemoryReport("Overflow in memory allocator.", (options & kAllowFailure) ? kLogModeWarning : kLogModeInternalError);
}

inline bool MemoryManager::CheckRequest(uint64_t size, uint64_t& alignment, uint32_t options) const
{
    uint64_t normalised = alignment == 0 ? 16 : ((alignment - 1) | 15) + 1;
    if (__builtin_expect((normalised & (normalised - 1)) != 0, 0))
        normalised = normalised > (uint64_t(1) << 63) ? 0 : uint64_t(1) << (64 - __builtin_clzll(normalised));
    if (__builtin_expect(normalised == 0 || size > UINT64_MAX - normalised - 65536, 0))
    {
        ReportSizeOverflow(options);
        return false;
    }
    alignment = normalised;
    return true;
}

BaseAllocator* MemoryManager::GetAllocator(MemoryLabel label) const
{
    if (label >= kMemFirstCustomLabel)
    {
        uint32_t slot = static_cast<uint32_t>(label - kMemFirstCustomLabel);
        if (slot >= kMaxCustomMemoryLabels)
            return nullptr;
        uintptr_t value = m_CustomLabels[slot].load(std::memory_order_acquire);
        return value > kMaxCustomMemoryLabels ? reinterpret_cast<BaseAllocator*>(value) : nullptr;
    }
    if (label < 0)
        return nullptr;
    if (m_DebugAllocatorActive.load(std::memory_order_relaxed))
        return m_Allocators[0];
    return m_Labels[label].allocator;
}

MemoryLabel MemoryManager::MapLabel(MemoryLabel label) const
{
    if (label < 0 || label >= kMemLabelCount)
        return label;
    return m_Labels[label].mappedLabel != 0 ? m_Labels[label].mappedLabel : label;
}

namespace
{
thread_local uint64_t t_LastingAllocations = 0;
thread_local uint64_t t_TempAllocations = 0;
void CountAllocation(MemoryLabel label)
{
    if (label < kMemTempLabels || label > kMemTempBackgroundJobAlloc)
        ++t_LastingAllocations;
    else if (label == kMemTempAlloc)
        ++t_TempAllocations;
}
} // namespace

uint64_t GetThreadLastingAllocationCount() { return t_LastingAllocations; }
uint64_t GetThreadTempAllocationCount() { return t_TempAllocations; }

void* MemoryManager::Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (!CheckRequest(size, alignment, options))
        return nullptr;
    CountAllocation(label);
    if (size == 0)
        size = 1;
    if (!AllocatorsReady())
        return m_FallbackAllocator->Allocate(size, alignment, label, options, area, line);

    MemoryLabel served = label;
    if (label == kMemTempAlloc)
    {
        if (StackAllocator* stack = ThreadTempAllocator::Current())
            if (void* p = stack->AllocateInBuffer(size, alignment))
                return p;
        // The stack's overflow path; null when the calling thread has no stack allocator.
        if (void* p = m_ThreadTempAllocator->Allocate(size, alignment, label, options, area, line))
            return p;
        served = kMemTempOverflow;
    }
    BaseAllocator* allocator = GetAllocator(served);
    if (allocator == nullptr)
    {
        ReportInvalidLabel(label);
        return nullptr;
    }
    DefaultAllocator* direct = AsDefaultAllocator(allocator);
    void* p = direct != nullptr ? direct->DefaultAllocator::Allocate(size, alignment, served, options, area, line)
                                : allocator->Allocate(size, alignment, served, options, area, line);
    if (p == nullptr && !(options & kAllowFailure))
        OutOfMemoryError(size, alignment, label, line, area);
    return p;
}

// Reallocates through `allocator` a block it may not own: in place when it does, else a new block of the
// allocator takes a copy and the old block goes back to its owner. Null leaves the old block valid.
void* MemoryManager::ReallocateMoving(BaseAllocator* allocator, void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (allocator == nullptr)
        return nullptr;
    if (allocator->Contains(ptr))
        return allocator->Reallocate(ptr, size, alignment, label, options, area, line);
    BaseAllocator* owner = GetAllocatorContainingPtr(ptr);
    if (owner == nullptr)
    {
        // Without an owner the old size is unknown; copying would read past the block.
        MemoryReport("Reallocation of a block that no allocator owns.", kLogModeError);
        return nullptr;
    }
    void* fresh = allocator->Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = owner->GetPtrSize(ptr);
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    owner->Deallocate(ptr);
    return fresh;
}

void* MemoryManager::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (size == 0)
    {
        Free(ptr, label);
        return nullptr;
    }
    if (!CheckRequest(size, alignment, options))
        return nullptr;
    CountAllocation(label);
    if (!AllocatorsReady())
    {
        if (m_FallbackAllocator->Contains(ptr))
            return m_FallbackAllocator->Reallocate(ptr, size, alignment, label, options, area, line);
        return ReallocateMoving(m_FallbackAllocator, ptr, size, alignment, label, options, area, line);
    }

    void* result;
    if (label == kMemTempAlloc)
        result = m_ThreadTempAllocator->Reallocate(ptr, size, alignment, label, options, area, line);
    else
    {
        BaseAllocator* allocator = GetAllocator(label);
        if (allocator == nullptr)
        {
            ReportInvalidLabel(label);
            return nullptr;
        }
        result = ReallocateMoving(allocator, ptr, size, alignment, label, options, area, line);
    }
    // Temporary memory gets one more chance from the overflow label.
    if (result == nullptr && label >= 0 && label <= kMemTempBackgroundJobAlloc && label != kMemTempOverflow)
        result = ReallocateMoving(GetAllocator(kMemTempOverflow), ptr, size, alignment, kMemTempOverflow, options, area, line);
    if (result == nullptr && !(options & kAllowFailure))
        OutOfMemoryError(size, alignment, label, line, area);
    return result;
}

void MemoryManager::Free(void* ptr, MemoryLabel label)
{
    if (ptr == nullptr)
        return;
    if (!AllocatorsReady())
    {
        FreeByOwnership(ptr);
        return;
    }
    if (label == kMemTempAlloc)
    {
        StackAllocator* stack = ThreadTempAllocator::Current();
        if (stack != nullptr && stack->TryFreeTop(ptr))
            return;
        if (m_ThreadTempAllocator->TryDeallocate(ptr))
            return;
        label = kMemTempOverflow; // served by the overflow path
    }
    BaseAllocator* allocator = GetAllocator(label);
    if (allocator != nullptr && (label == kMemTempJobAlloc || label == kMemTempBackgroundJobAlloc) &&
        !m_DebugAllocatorActive.load(std::memory_order_relaxed))
    {
        // The linear allocators check their own tags; a foreign block is reported there.
        allocator->Deallocate(ptr);
        return;
    }
    if (DefaultAllocator* direct = AsDefaultAllocator(allocator))
    {
        if (direct->DefaultAllocator::TryDeallocate(ptr))
            return;
    }
    else if (allocator != nullptr && allocator->TryDeallocate(ptr))
        return;
    FreeByOwnership(ptr);
}

void MemoryManager::FreeByOwnership(void* ptr)
{
    if (BaseAllocator* owner = GetAllocatorContainingPtr(ptr))
    {
        owner->Deallocate(ptr);
        return;
    }
    // Every engine allocator records its blocks exactly, so an unowned block came from the system heap,
    // unless it was freed already and waits in an allocator's cache. Before set-up (and after teardown) it
    // is left alone.
    if (!AllocatorsReady())
        return;
    for (int i = 0; i < m_NumAllocators; ++i)
        if (m_Allocators[i]->IsCachedBlock(ptr))
        {
            MemoryReport("Freeing a block that was freed already.", kLogModeError);
            return;
        }
    free(ptr);
}

BaseAllocator* MemoryManager::GetAllocatorContainingPtr(const void* ptr)
{
    for (int i = 0; i < m_NumAllocators; ++i)
    {
        BaseAllocator* allocator = m_Allocators[i];
        if (allocator->IsAssigned() && allocator->Contains(ptr))
            return allocator;
    }
    if (m_FallbackAllocator->Contains(ptr))
        return m_FallbackAllocator;
    {
        Mutex::AutoLock lock(m_CustomLabelLock);
        for (const std::atomic<uintptr_t>& slot : m_CustomLabels)
        {
            uintptr_t value = slot.load(std::memory_order_relaxed);
            if (value > kMaxCustomMemoryLabels && reinterpret_cast<BaseAllocator*>(value)->Contains(ptr))
                return reinterpret_cast<BaseAllocator*>(value);
        }
    }
    if (m_ThreadTempAllocator != nullptr && m_ThreadTempAllocator->Contains(ptr))
        return m_ThreadTempAllocator;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Custom labels

MemoryLabel MemoryManager::CreateCustomLabel(BaseAllocator* allocator)
{
    if (allocator == nullptr)
        return -1;
    Mutex::AutoLock lock(m_CustomLabelLock);
    uint32_t slot = m_FirstFreeCustomLabel;
    if (slot >= kMaxCustomMemoryLabels)
        return -1;
    m_FirstFreeCustomLabel = static_cast<uint32_t>(m_CustomLabels[slot].load(std::memory_order_relaxed));
    m_CustomLabels[slot].store(reinterpret_cast<uintptr_t>(allocator), std::memory_order_release);
    return kMemFirstCustomLabel + static_cast<MemoryLabel>(slot);
}

void MemoryManager::ReleaseCustomLabel(MemoryLabel label)
{
    uint32_t slot = static_cast<uint32_t>(label - kMemFirstCustomLabel);
    if (label < kMemFirstCustomLabel || slot >= kMaxCustomMemoryLabels)
        return;
    Mutex::AutoLock lock(m_CustomLabelLock);
    if (m_CustomLabels[slot].load(std::memory_order_relaxed) <= kMaxCustomMemoryLabels)
        return; // already free
    m_CustomLabels[slot].store(m_FirstFreeCustomLabel, std::memory_order_release);
    m_FirstFreeCustomLabel = slot;
}

// ---------------------------------------------------------------------------------------------------------
// Set-up and teardown

void MemoryManager::RegisterAllocator(BaseAllocator* allocator)
{
    if (m_NumAllocators >= kMaxAllocators)
    {
        fputs("Fatal: too many allocators registered with the memory manager.\n", stderr);
        abort();
    }
    m_Allocators[m_NumAllocators++] = allocator;
}

void MemoryManager::InitializeDefaultAllocators()
{
    m_ArenaMark = s_ArenaUsed;
    m_SetupThread = pthread_self();
    m_HaveSetupThread = true;

    if (CommandLineHasArgument(CoreString("debugallocator")))
    {
        // Guard mode from the value's first character: '0' none, '1' read-only, anything else no access.
        CoreString value = CommandLineGetValue(CoreString("debugallocator"));
        const char first = value.c_str()[0];
        const int32_t mode = first == '0' ? DebugAllocator::kGuardNone : first == '1' ? DebugAllocator::kGuardReadOnly : DebugAllocator::kGuardNoAccess;
        BaseAllocator* debug = ArenaNew<DebugAllocator>(mode, "ALLOC_DEBUG");
        RegisterAllocator(debug);
        for (LabelEntry& entry : m_Labels)
            entry = {debug, 0};
        m_DebugAllocatorActive.store(true);
    }

    if (!m_DebugAllocatorActive.load())
    {
        DefaultAllocator* defaultAllocator = ArenaNew<DefaultAllocator>("ALLOC_DEFAULT");
        RegisterAllocator(defaultAllocator);
        m_DefaultAllocators[0] = defaultAllocator;
        for (LabelEntry& entry : m_Labels)
            entry = {defaultAllocator, 0};

        BaseAllocator* tempJob = ArenaNew<ThreadsafeLinearAllocator>(262144, 64, "ALLOC_TEMP_JOB");
        RegisterAllocator(tempJob);
        m_Labels[kMemTempJobAlloc] = {tempJob, 0};

        BaseAllocator* backgroundJob = ArenaNew<ThreadsafeLinearAllocator>(1048576, 64, "ALLOC_TEMP_BACKGROUND_JOB");
        RegisterAllocator(backgroundJob);
        m_Labels[kMemTempBackgroundJobAlloc] = {backgroundJob, 0};

        IphoneNewLabelAllocator* newDelete = ArenaNew<IphoneNewLabelAllocator>("IOS new_delete");
        RegisterAllocator(newDelete);
        m_Labels[kMemNewDelete] = {newDelete, 0};
        if (IphoneNewLabelAllocator::kCacheBlocks)
            m_NewDeleteCache.store(newDelete, std::memory_order_release);

        DefaultAllocator* gameObject = ArenaNew<DefaultAllocator>("ALLOC_GAMEOBJECT");
        RegisterAllocator(gameObject);
        m_DefaultAllocators[1] = gameObject;
        m_Labels[kMemBaseObject] = {gameObject, 0};

        DefaultAllocator* gfx = ArenaNew<DefaultAllocator>("ALLOC_GFX");
        RegisterAllocator(gfx);
        m_DefaultAllocators[2] = gfx;
        for (MemoryLabel label : {kMemDynamicGeometry, kMemVertexData, kMemImmediateGeometry, kMemGeometry, kMemBatchedGeometry, kMemTexture})
            m_Labels[label] = {gfx, 0};

        DefaultAllocator* profiler = ArenaNew<DefaultAllocator>("ALLOC_PROFILER");
        RegisterAllocator(profiler);
        m_DefaultAllocators[3] = profiler;
        for (MemoryLabel label : {kMemProfiler, kMemMemoryProfiler, kMemMemoryProfilerString})
            m_Labels[label] = {profiler, 0};

        m_Labels[kMemBootstrap] = {m_FallbackAllocator, 0};
    }

    ThreadTempAllocator* threadTemp = ArenaNew<ThreadTempAllocator>("ALLOC_TEMP_THREAD");
    RegisterAllocator(threadTemp);
    m_ThreadTempAllocator = threadTemp;
    m_Labels[kMemTempAlloc] = {threadTemp, kMemTempJobAlloc};

    EnterDirectLabels();
    m_TempAllocatorReady.store(true, std::memory_order_release);
    m_AllocatorsReady.store(true, std::memory_order_release);
}

void MemoryManager::EnterDirectLabels()
{
    for (MemoryLabel label = 0; label < kMemLabelCount; ++label)
    {
        m_DirectLabels[label] = 0;
        // Labels 0-4 free by their own rules (no ownership search after a miss), so they keep the routing.
        if (label <= kMemTempBackgroundJobAlloc || m_DebugAllocatorActive.load(std::memory_order_relaxed))
            continue;
        for (int i = 0; i < kDefaultAllocatorCount; ++i)
            if (m_DefaultAllocators[i] != nullptr && m_Labels[label].allocator == m_DefaultAllocators[i])
                m_DirectLabels[label] = static_cast<uint8_t>(i + 1);
    }
}

bool MemoryManager::IsMainThread() const
{
    if (m_HaveSetupThread)
        return pthread_equal(m_SetupThread, pthread_self()) != 0;
    return CurrentThreadIsMainThread();
}

void MemoryManager::ThreadInitialize(uint64_t tempSize, bool mainThread)
{
    if (mainThread && !TempAllocatorReady())
        InitializeDefaultAllocators();
    if (m_DebugAllocatorActive.load() || m_ThreadTempAllocator == nullptr || m_ThreadTempAllocator->IsAssigned())
        return;
    void* record = Allocate(sizeof(StackAllocator), 16, kMemManager, kAllocateOptionNone, "MemoryManagerThreadInitialize", __LINE__);
    if (record == nullptr)
        return; // the thread works without one: its TempAlloc requests overflow
    StackAllocator* stack = new (record) StackAllocator(tempSize, mainThread ? kMemTempJobAlloc : kMemTempOverflow, "ALLOC_TEMP_THREAD");
    m_ThreadTempAllocator->ThreadInitialize(stack);
}

void MemoryManager::ThreadCleanup()
{
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->ThreadCleanup();
    if (IsMainThread() && AllocatorsReady())
        Teardown();
}

// Destroys the allocators in reverse registration order. The fallback serves whatever comes later; blocks
// still held in the destroyed allocators are never touched again. A later set-up starts afresh.
void MemoryManager::Teardown()
{
    m_ThreadTempAllocator = nullptr;
    m_NewDeleteCache.store(nullptr, std::memory_order_release);
    m_AllocatorsReady.store(false, std::memory_order_release);
    m_TempAllocatorReady.store(false, std::memory_order_release);
    for (uint8_t& direct : m_DirectLabels)
        direct = 0;
    for (LabelEntry& entry : m_Labels)
        entry = {m_FallbackAllocator, 0};
    for (DefaultAllocator*& direct : m_DefaultAllocators)
        direct = nullptr;
    for (int i = m_NumAllocators - 1; i >= 0; --i)
    {
        m_Allocators[i]->~BaseAllocator();
        m_Allocators[i] = nullptr;
    }
    m_NumAllocators = 0;
    m_DebugAllocatorActive.store(false);
    m_HaveSetupThread = false;
    s_ArenaUsed = m_ArenaMark;
}

void MemoryManager::FrameMaintenance(bool cleanup)
{
    for (int i = 0; i < m_NumAllocators; ++i)
        m_Allocators[i]->FrameMaintenance(cleanup);
}

// ---------------------------------------------------------------------------------------------------------
// Out of memory

void MemoryManager::OutOfMemoryError(uint64_t size, uint64_t alignment, MemoryLabel label, int32_t line, const char* area)
{
    static const char kShortText[] = "Could not allocate memory: System out of memory!\n";
    const size_t kLargeSize = 32768;
    char stackBuffer[512];
    char* large = static_cast<char*>(Allocate(kLargeSize, 16, kMemTempAlloc, kAllowFailure, "OutOfMemoryError", __LINE__));
    char* buffer = large != nullptr ? large : stackBuffer;
    size_t capacity = large != nullptr ? kLargeSize : sizeof(stackBuffer);

    int length = snprintf(buffer, capacity,
        "Could not allocate memory: System out of memory!\nTrying to allocate: %zuB with %zu alignment. MemoryLabel: %s\nAllocation happend at: Line:%d in %s\n",
        static_cast<size_t>(size), static_cast<size_t>(alignment), GetMemoryLabelName(label), line, area != nullptr ? area : "");
    if (length < 0 || static_cast<size_t>(length) >= capacity)
    {
        ConsolePrint("%s", kShortText);
        MemoryReport(kShortText, kLogModeOutOfMemory);
    }
    else
    {
        size_t used = static_cast<size_t>(length);
        if (large != nullptr && capacity - used > 17)
        {
            static const char kOverview[] = "Memory overview\n\n";
            memcpy(buffer + used, kOverview, sizeof(kOverview));
            used += sizeof(kOverview) - 1;
            for (int i = 0; i < m_NumAllocators; ++i)
            {
                BaseAllocator* a = m_Allocators[i];
                char entry[256];
                int n = snprintf(entry, sizeof(entry), "[ %s ] used: %zuB | peak: %zuB | reserved: %zuB \n", a->GetName(),
                    static_cast<size_t>(a->GetAllocatedMemorySize()), static_cast<size_t>(a->GetPeakAllocatedMemorySize()),
                    static_cast<size_t>(a->GetReservedMemorySize()));
                if (n < 0 || static_cast<size_t>(n) >= sizeof(entry) || used + static_cast<size_t>(n) >= capacity)
                    break;
                memcpy(buffer + used, entry, static_cast<size_t>(n) + 1);
                used += static_cast<size_t>(n);
            }
        }
        ConsolePrint("%s", buffer);
        MemoryReport(buffer, kLogModeOutOfMemory);
    }
    if (large != nullptr)
        Free(large, kMemTempAlloc);
}

// ---------------------------------------------------------------------------------------------------------
// Entry points

// Scratch memory is the most frequent request: a plain-aligned one that fits the thread's stack is served
// here, before the general routing (which would end in the same place).
void* AllocateWithLabel(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* areaName, int32_t line)
{
    MemoryManager& manager = Manager();
    if (label == kMemTempAlloc && alignment <= 16 && size - 1 < (uint64_t(1) << 31) && manager.AllocatorsReady())
        if (StackAllocator* stack = ThreadTempAllocator::Current())
            if (void* p = stack->AllocateInBuffer(size, 16))
                return p;
    // A regular label's plain-aligned request of a size no check can refuse goes straight to its default
    // allocator: the routing would reach it with these same values (alignment 16, the size unchanged).
    if (alignment <= 16 && size - 1 < kDirectSizeLimit)
        if (DefaultAllocator* direct = manager.DirectAllocator(label))
        {
            ++t_LastingAllocations;
            void* p = direct->AllocatePlain(size);
            if (__builtin_expect(p == nullptr, 0) && !(options & kAllowFailure))
                manager.OutOfMemoryError(size, 16, label, line, areaName);
            return p;
        }
    return manager.Allocate(size, alignment, label, options, areaName, line);
}

void* AllocateWithLabelDefaultOptions(uint64_t size, MemoryLabel label, uint64_t alignment, const char* areaName, int32_t line)
{
    return Manager().Allocate(size, alignment, label, kAllocateOptionNone, areaName, line);
}

void* ReallocateWithLabel(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* areaName, int32_t line)
{
    return Manager().Reallocate(ptr, size, alignment, label, options, areaName, line);
}

// A regular label's free at its default allocator; a block it does not hold goes to the ownership search as
// the routing's free would send it. False when the label has no default allocator.
static inline bool FreeDirect(void* ptr, MemoryLabel label)
{
    MemoryManager& manager = Manager();
    DefaultAllocator* direct = manager.DirectAllocator(label);
    if (direct == nullptr)
        return false;
    if (ptr != nullptr && !direct->TryDeallocatePlain(ptr))
        manager.FreeByOwnership(ptr);
    return true;
}

static inline bool FreeTempTop(void* ptr, MemoryLabel label)
{
    if (label != kMemTempAlloc)
        return false;
    StackAllocator* stack = ThreadTempAllocator::Current();
    return stack != nullptr && Manager().AllocatorsReady() && stack->TryFreeTop(ptr);
}

void FreeWithLabel(void* ptr, MemoryLabel label)
{
    if (!FreeDirect(ptr, label) && !FreeTempTop(ptr, label))
        Manager().Free(ptr, label);
}

void FreeWithLabelNoExcept(void* ptr, MemoryLabel label) noexcept
{
    if (!FreeDirect(ptr, label) && !FreeTempTop(ptr, label))
        Manager().Free(ptr, label);
}

void MemoryManagerFreeByOwnership(void* ptr) { Manager().FreeByOwnership(ptr); }

void* MemoryManagerReallocateMoving(BaseAllocator* allocator, void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label)
{
    return Manager().ReallocateMoving(allocator, ptr, size, alignment, label, kAllocateOptionNone, "", 0);
}

const char* GetMemoryLabelName(MemoryLabel label)
{
    static const char* const kNames[] = {
#define ORVIX_MEMORY_LABEL(name, id) #name,
#include "Runtime/Foundation/Memory/MemoryLabels.def"
#undef ORVIX_MEMORY_LABEL
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == kMemLabelCount, "one name per built-in label");
    if (label >= 0 && label < kMemLabelCount)
        return kNames[label];
    return "Custom";
}

MemoryLabel MemoryManagerMapLabel(MemoryLabel label) { return Manager().MapLabel(label); }
BaseAllocator* GetAllocatorForLabel(MemoryLabel label) { return Manager().GetAllocator(label); }
BaseAllocator* GetAllocatorContainingPtr(const void* ptr) { return Manager().GetAllocatorContainingPtr(ptr); }
bool MemoryManagerAllocatorsReady() { return Manager().AllocatorsReady(); }
int GetMemoryManagerAllocatorCount() { return Manager().AllocatorCount(); }
BaseAllocator* GetMemoryManagerAllocator(int index) { return Manager().Allocator(index); }
MemoryLabel CreateCustomMemoryLabel(BaseAllocator* allocator) { return Manager().CreateCustomLabel(allocator); }
void ReleaseCustomMemoryLabel(MemoryLabel label) { Manager().ReleaseCustomLabel(label); }
void MemoryManagerPreCollectHook() {}
void MemoryManagerPostCollectHook() {}

void OutOfMemoryError(uint64_t size, uint64_t alignment, MemoryLabel label, int32_t line, const char* areaName)
{
    Manager().OutOfMemoryError(size, alignment, label, line, areaName);
}

void EnsureMemoryManagerInitialized()
{
    MemoryManager& manager = Manager();
    if (!manager.TempAllocatorReady())
        manager.ThreadInitialize(kMainThreadTempSize, true);
}

void MemoryManagerThreadInitialize(uint32_t tempStackSize)
{
    MemoryManager& manager = Manager();
    bool mainThread = manager.TempAllocatorReady() ? manager.IsMainThread() : CurrentThreadIsMainThread();
    manager.ThreadInitialize(tempStackSize, mainThread);
}

void MemoryManagerThreadCleanup() { Manager().ThreadCleanup(); }

void MemoryManagerFrameMaintenance(bool cleanup) { Manager().FrameMaintenance(cleanup); }

void MemoryManagerThreadTempMaintenance()
{
    if (StackAllocator* allocator = ThreadTempAllocator::Current())
        allocator->FrameMaintenance(false);
}

// ---------------------------------------------------------------------------------------------------------
// Global allocation operators, under NewDelete. A failed throwing form reports out of memory (in the manager)
// and then throws, as the language requires of it: the compiler assumes it never returns null.

static void* NewDeleteAllocate(size_t size, size_t alignment, const char* area, bool mayThrow)
{
    MemoryManager& manager = Manager();
    // A small block straight from the thread's cache, past the label routing.
    if (alignment <= 16 && size - 1 < IphoneNewLabelAllocator::kCacheMaxSize)
        if (IphoneNewLabelAllocator* cache = manager.NewDeleteCache())
            if (void* p = cache->AllocateCached(size))
            {
                CountAllocation(kMemNewDelete);
                return p;
            }
    void* p = manager.Allocate(size, alignment, kMemNewDelete, kAllocateOptionNone, area, 0);
    if (p == nullptr && mayThrow)
        throw std::bad_alloc();
    return p;
}

static inline void NewDeleteFree(void* p)
{
    MemoryManager& manager = Manager();
    if (IphoneNewLabelAllocator* cache = manager.NewDeleteCache())
        if (cache->FreeCached(p))
            return;
    manager.Free(p, kMemNewDelete);
}

// The address sanitizer poisons the count a new[] of elements with destructors keeps at the front of its
// block, and leaves it poisoned after delete[] hands the block back. The engine's heaps then write their
// free-list links there as into any free block, which the sanitizer reports as an overflow. The front is as
// wide as the elements' alignment, the count in its last word, so the whole of it is cleared. An array with
// no count may be a smaller block than that; the clearing stops at the block's end, since the sanitizer
// keeps the marks past a system heap block when it reuses the memory, and would miss overflows there.
static inline void NewDeleteArrayFree(void* p, size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__)
{
#if ORVIX_ADDRESS_SANITIZER
    if (p != nullptr)
        if (BaseAllocator* owner = Manager().GetAllocatorContainingPtr(p))
            __asan_unpoison_memory_region(
                p, std::min<uint64_t>(std::max<size_t>(alignment, __STDCPP_DEFAULT_NEW_ALIGNMENT__), owner->GetPtrSize(p)));
#else
    (void)alignment;
#endif
    NewDeleteFree(p);
}

void* operator new(size_t size) { return NewDeleteAllocate(size == 0 ? 4 : size, 16, "Overloaded New", true); }
void* operator new[](size_t size) { return NewDeleteAllocate(size == 0 ? 4 : size, 16, "Overloaded New[]", true); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewDeleteAllocate(size, 16, "Overloaded New", false); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewDeleteAllocate(size, 16, "Overloaded New[]", false); }
void* operator new(size_t size, std::align_val_t alignment)
{
    return NewDeleteAllocate(size == 0 ? 4 : size, static_cast<size_t>(alignment), "Overloaded New", true);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return NewDeleteAllocate(size == 0 ? 4 : size, static_cast<size_t>(alignment), "Overloaded New[]", true);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewDeleteAllocate(size, static_cast<size_t>(alignment), "Overloaded New", false);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewDeleteAllocate(size, static_cast<size_t>(alignment), "Overloaded New[]", false);
}

void operator delete(void* p) noexcept { NewDeleteFree(p); }
void operator delete[](void* p) noexcept { NewDeleteArrayFree(p); }
void operator delete(void* p, size_t) noexcept { NewDeleteFree(p); }
void operator delete[](void* p, size_t) noexcept { NewDeleteArrayFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { NewDeleteFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { NewDeleteArrayFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { NewDeleteFree(p); }
void operator delete[](void* p, std::align_val_t alignment) noexcept { NewDeleteArrayFree(p, static_cast<size_t>(alignment)); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { NewDeleteFree(p); }
void operator delete[](void* p, size_t, std::align_val_t alignment) noexcept { NewDeleteArrayFree(p, static_cast<size_t>(alignment)); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { NewDeleteFree(p); }
void operator delete[](void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    NewDeleteArrayFree(p, static_cast<size_t>(alignment));
}
