#include "Host/ManagedRuntime/Heap.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Host/ManagedRuntime/Raise.h"

#if defined(ORVIX_SANITIZER_BUILD) && !defined(ORVIX_SANITIZER_COLLECTOR)
#define MR_BUMP_HEAP 1
#endif

#if !defined(MR_BUMP_HEAP)
#define GC_THREADS
// Threads register with the collector themselves; the header would otherwise rename pthread_create and
// its kin for all the code that follows it.
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#endif

namespace mr
{
namespace
{
// Handle values: (slot index + 1) << 1, low bit set for weak handles; 0 is no handle.
constexpr uint32_t kHandleChunkSlots = 1024;

struct HandleTable
{
    std::mutex lock;
    std::vector<void**> chunks;    // strong: scanned memory holding the objects; weak: hidden pointers
    std::vector<uint32_t> freeSlots;
    uint32_t used = 0;
};

HandleTable& StrongHandles() { static HandleTable* t = new HandleTable; return *t; }
HandleTable& WeakHandles() { static HandleTable* t = new HandleTable; return *t; }

std::atomic<size_t> s_CollectionCount{0};
std::once_flag s_InitOnce;

#if defined(MR_BUMP_HEAP)
// Leak-only heap: chunks stay listed, so leak checkers see them as reachable.
constexpr size_t kChunkSize = 1 << 20;
struct BumpHeap
{
    std::mutex lock;
    std::vector<void*> blocks;
    char* cursor = nullptr;
    size_t left = 0;
    size_t total = 0;
};
BumpHeap& Bump() { static BumpHeap* h = new BumpHeap; return *h; }

void** NewChunk(bool) { return static_cast<void**>(calloc(kHandleChunkSlots, sizeof(void*))); }
void StoreWeak(void** slot, System::Object* object) { *slot = object; }
System::Object* LoadWeak(void** slot) { return static_cast<System::Object*>(*slot); }
void ClearWeak(void** slot) { *slot = nullptr; }
#else
void** NewChunk(bool weak)
{
    void* chunk = weak ? GC_MALLOC_ATOMIC_UNCOLLECTABLE(kHandleChunkSlots * sizeof(void*))
                       : GC_MALLOC_UNCOLLECTABLE(kHandleChunkSlots * sizeof(void*));
    if (chunk)
        memset(chunk, 0, kHandleChunkSlots * sizeof(void*));
    return static_cast<void**>(chunk);
}
void StoreWeak(void** slot, System::Object* object)
{
    *reinterpret_cast<GC_hidden_pointer*>(slot) = GC_HIDE_POINTER(object);
    GC_general_register_disappearing_link(slot, object);
}
void* RevealWeak(void* slot)
{
    GC_hidden_pointer hidden = *static_cast<GC_hidden_pointer*>(slot);
    return hidden == 0 ? nullptr : GC_REVEAL_POINTER(hidden);
}
System::Object* LoadWeak(void** slot)
{
    // Under the allocation lock, so the collector cannot clear the link between the read and its use.
    return static_cast<System::Object*>(GC_call_with_alloc_lock(&RevealWeak, slot));
}
void ClearWeak(void** slot)
{
    GC_unregister_disappearing_link(slot);
    *slot = nullptr;
}

// Finalizers run on their own thread, woken by the collector when it has queued some.
struct FinalizerThread
{
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable done;
    uint64_t requested = 0;
    uint64_t completed = 0;
    // Set while the runtime is shut down: the engine then tears down the allocators finalizers use.
    bool stopped = false;
    bool running = false;
};
thread_local bool t_IsFinalizerThread = false;
FinalizerThread& Finalizers() { static FinalizerThread* f = new FinalizerThread; return *f; }

void NotifyFinalizers()
{
    FinalizerThread& f = Finalizers();
    std::lock_guard<std::mutex> guard(f.lock);
    ++f.requested;
    f.wake.notify_one();
}

void FinalizerLoop()
{
    EnsureThreadAttached();
    t_IsFinalizerThread = true;
    FinalizerThread& f = Finalizers();
    for (;;)
    {
        uint64_t target;
        {
            std::unique_lock<std::mutex> guard(f.lock);
            f.wake.wait(guard, [&] { return !f.stopped && f.requested != f.completed; });
            target = f.requested;
            f.running = true;
        }
        while (GC_should_invoke_finalizers())
            GC_invoke_finalizers();
        {
            std::lock_guard<std::mutex> guard(f.lock);
            f.completed = target;
            f.running = false;
        }
        f.done.notify_all();
    }
}

void RunFinalizer(void* object, void* data)
{
    reinterpret_cast<void (*)(void*)>(data)(object);
}

// Detaches a thread the runtime attached, when the thread ends.
struct ThreadDetacher
{
    bool active = false;
    ~ThreadDetacher()
    {
        if (active)
            GC_unregister_my_thread();
    }
};
thread_local ThreadDetacher t_Detacher;
#endif

void InitializeOnce()
{
#if !defined(MR_BUMP_HEAP)
    GC_set_finalize_on_demand(1);
    GC_set_finalizer_notifier(&NotifyFinalizers);
    // The game's heap stays well under a megabyte: helper markers cannot shorten its marking, but each
    // collection waits until every helper has been scheduled, which takes tens of milliseconds on a busy
    // machine, and start-up pays for creating one helper a processor.
    GC_set_markers_count(1);
    GC_INIT();
    GC_allow_register_threads();
    // Start with room for a frame's worth of garbage, so that a starting game does not collect every
    // few hundred kilobytes.
    GC_expand_hp(32u << 20);
#endif
}

#if !defined(MR_BUMP_HEAP)
std::once_flag s_FinalizerThreadOnce;
void StartFinalizerThread()
{
    std::call_once(s_FinalizerThreadOnce, [] { std::thread(&FinalizerLoop).detach(); });
}
#endif

// The collector must be set up on the process's first thread, which it then scans as the main stack.
struct HeapStaticInitializer
{
    HeapStaticInitializer() { HeapInitialize(); }
} s_HeapStaticInitializer;

GCHandle NewHandle(HandleTable& table, System::Object* object, bool weak)
{
    if (object == nullptr)
        return 0;
    EnsureThreadAttached();
    std::lock_guard<std::mutex> guard(table.lock);
    uint32_t index;
    if (!table.freeSlots.empty())
    {
        index = table.freeSlots.back();
        table.freeSlots.pop_back();
    }
    else
    {
        if (table.used == table.chunks.size() * kHandleChunkSlots)
        {
            void** chunk = NewChunk(weak);
            if (chunk == nullptr)
                ThrowOutOfMemory();
            table.chunks.push_back(chunk);
        }
        index = table.used++;
    }
    void** slot = &table.chunks[index / kHandleChunkSlots][index % kHandleChunkSlots];
    if (weak)
        StoreWeak(slot, object);
    else
        *slot = object;
    return ((index + 1) << 1) | (weak ? 1u : 0u);
}

void** HandleSlot(HandleTable& table, GCHandle handle)
{
    uint32_t index = (handle >> 1) - 1;
    if (handle == 0 || index >= table.used)
        return nullptr;
    return &table.chunks[index / kHandleChunkSlots][index % kHandleChunkSlots];
}
} // namespace

void HeapInitialize() { std::call_once(s_InitOnce, &InitializeOnce); }

bool HeapCollects()
{
#if defined(MR_BUMP_HEAP)
    return false;
#else
    return true;
#endif
}

constinit thread_local bool t_ThreadAttached MR_TLS_LOCAL_EXEC = false;

void AttachThisThread()
{
    if (t_ThreadAttached)
        return;
    HeapInitialize();
#if !defined(MR_BUMP_HEAP)
    if (!GC_thread_is_registered())
    {
        GC_stack_base base;
        if (GC_get_stack_base(&base) == GC_SUCCESS && GC_register_my_thread(&base) == GC_SUCCESS)
            t_Detacher.active = true;
    }
#endif
    t_ThreadAttached = true;
}

bool IsThreadRegistered() { return t_ThreadAttached; }

void* HeapAllocate(size_t size, bool atomic)
{
    EnsureThreadAttached();
#if defined(MR_BUMP_HEAP)
    (void)atomic;
    size = (size + 15) & ~size_t(15);
    BumpHeap& h = Bump();
    std::lock_guard<std::mutex> guard(h.lock);
    h.total += size;
    if (size > kChunkSize / 4)
    {
        void* block = calloc(1, size);
        if (block == nullptr)
            ThrowOutOfMemory();
        h.blocks.push_back(block);
        return block;
    }
    if (size > h.left)
    {
        h.cursor = static_cast<char*>(calloc(1, kChunkSize));
        if (h.cursor == nullptr)
            ThrowOutOfMemory();
        h.blocks.push_back(h.cursor);
        h.left = kChunkSize;
    }
    void* result = h.cursor;
    h.cursor += size;
    h.left -= size;
    return result;
#else
    void* memory = atomic ? GC_MALLOC_ATOMIC(size) : GC_MALLOC(size);
    if (memory == nullptr)
        ThrowOutOfMemory();
    if (atomic)
        memset(memory, 0, size);
    return memory;
#endif
}

void HeapRegisterFinalizer(System::Object* object, void (*finalize)(void*))
{
#if defined(MR_BUMP_HEAP)
    (void)object;
    (void)finalize;
#else
    StartFinalizerThread();
    GC_REGISTER_FINALIZER_NO_ORDER(object, &RunFinalizer, reinterpret_cast<void*>(finalize), nullptr, nullptr);
#endif
}

void HeapSuppressFinalizer(System::Object* object)
{
#if defined(MR_BUMP_HEAP)
    (void)object;
#else
    GC_REGISTER_FINALIZER_NO_ORDER(object, nullptr, nullptr, nullptr, nullptr);
#endif
}

GCHandle NewStrongHandle(System::Object* object) { return NewHandle(StrongHandles(), object, false); }
GCHandle NewWeakHandle(System::Object* object) { return NewHandle(WeakHandles(), object, true); }
bool IsWeakHandle(GCHandle handle) { return (handle & 1) != 0; }

System::Object* GetHandleTarget(GCHandle handle)
{
    HandleTable& table = IsWeakHandle(handle) ? WeakHandles() : StrongHandles();
    void** slot;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        slot = HandleSlot(table, handle);
    }
    if (slot == nullptr)
        return nullptr;
    return IsWeakHandle(handle) ? LoadWeak(slot) : static_cast<System::Object*>(*slot);
}

void FreeHandle(GCHandle handle)
{
    HandleTable& table = IsWeakHandle(handle) ? WeakHandles() : StrongHandles();
    std::lock_guard<std::mutex> guard(table.lock);
    void** slot = HandleSlot(table, handle);
    if (slot == nullptr)
        return;
    if (IsWeakHandle(handle))
        ClearWeak(slot);
    else
        *slot = nullptr;
    table.freeSlots.push_back((handle >> 1) - 1);
}

void CollectGarbage()
{
    EnsureThreadAttached();
#if !defined(MR_BUMP_HEAP)
    GC_gcollect();
#endif
    s_CollectionCount.fetch_add(1, std::memory_order_relaxed);
}

void WaitForPendingFinalizers()
{
#if !defined(MR_BUMP_HEAP)
    EnsureThreadAttached();
    StartFinalizerThread();
    FinalizerThread& f = Finalizers();
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> guard(f.lock);
        ticket = ++f.requested;
        f.wake.notify_one();
    }
    std::unique_lock<std::mutex> guard(f.lock);
    // A stopped thread runs nothing more, so there is nothing to wait for.
    f.done.wait(guard, [&] { return f.stopped || f.completed >= ticket; });
#endif
}

void StopFinalizers()
{
#if !defined(MR_BUMP_HEAP)
    FinalizerThread& f = Finalizers();
    std::unique_lock<std::mutex> guard(f.lock);
    f.stopped = true;
    f.done.notify_all();
    // A finalizer that shuts the runtime down cannot wait for its own batch.
    if (!t_IsFinalizerThread)
        f.done.wait(guard, [&] { return !f.running; });
#endif
}

void ResumeFinalizers()
{
#if !defined(MR_BUMP_HEAP)
    FinalizerThread& f = Finalizers();
    std::lock_guard<std::mutex> guard(f.lock);
    f.stopped = false;
    f.wake.notify_one();
#endif
}

size_t GetTotalAllocatedBytes()
{
#if defined(MR_BUMP_HEAP)
    std::lock_guard<std::mutex> guard(Bump().lock);
    return Bump().total;
#else
    return GC_get_total_bytes();
#endif
}

size_t GetHeapSize()
{
#if defined(MR_BUMP_HEAP)
    std::lock_guard<std::mutex> guard(Bump().lock);
    return Bump().total;
#else
    return GC_get_heap_size();
#endif
}

size_t GetHeapUsedBytes()
{
#if defined(MR_BUMP_HEAP)
    std::lock_guard<std::mutex> guard(Bump().lock);
    return Bump().total;
#else
    GC_word heap = 0, free = 0, unmapped = 0, sinceCollection = 0, total = 0;
    GC_get_heap_usage_safe(&heap, &free, &unmapped, &sinceCollection, &total);
    return static_cast<size_t>(heap - free);
#endif
}

size_t GetCollectionCount() { return s_CollectionCount.load(std::memory_order_relaxed); }
} // namespace mr
