#pragma once
// The collected heap, GC handles and thread registration.
//
// Objects never move. The collector scans registered thread stacks, the data segment and the heap itself;
// memory from the engine's allocator is not scanned, so an engine record that keeps a managed object holds
// a GC handle to it. A strong handle pins its object; a weak handle reads null once the object has been
// collected. In sanitizer builds the collector is replaced by a bump allocator that never frees, unless
// ORVIX_SANITIZER_COLLECTOR keeps it.
#include <cstddef>
#include <cstdint>

// For the runtime's per-thread words that every call into managed code reads: every library links statically
// into its executable, so their offsets from the thread pointer are link-time constants and an access needs
// no register to hold one.
#define MR_TLS_LOCAL_EXEC __attribute__((tls_model("local-exec")))

namespace System
{
class Object;
}

namespace mr
{
typedef uint32_t GCHandle; // 0: none

// Zeroed memory from the collected heap; throws OutOfMemoryException when the heap is exhausted.
// Atomic memory is never scanned (strings, primitive arrays).
void* HeapAllocate(size_t size, bool atomic);
// Arranges for finalize(object) to run on the finalizer thread once the object is unreachable.
void HeapRegisterFinalizer(System::Object* object, void (*finalize)(void*));
// Calls off the finalizer of an object that has released what it owned (GC.SuppressFinalize).
void HeapSuppressFinalizer(System::Object* object);

GCHandle NewStrongHandle(System::Object* object);
GCHandle NewWeakHandle(System::Object* object);
System::Object* GetHandleTarget(GCHandle handle); // null once a weak target is collected
bool IsWeakHandle(GCHandle handle);
void FreeHandle(GCHandle handle);

// A full, blocking collection. Finalizers of the objects it found unreachable are queued for the
// finalizer thread.
void CollectGarbage();
// Blocks until every finalizer queued so far has run (the finalizer thread works meanwhile).
void WaitForPendingFinalizers();
// Stops the finalizer thread once its running batch is done; objects found unreachable meanwhile keep
// their finalizers queued until ResumeFinalizers. The runtime's shutdown calls it, so no finalizer runs
// while the engine frees what finalizers touch.
void StopFinalizers();
void ResumeFinalizers();
size_t GetHeapSize();
// Bytes of the heap held by objects (live or not yet collected): after a collection, what is reachable.
size_t GetHeapUsedBytes();
// Bytes allocated since start-up, freed or not (what benchmarks check for allocation-free paths).
size_t GetTotalAllocatedBytes();
size_t GetCollectionCount();
// Whether this build collects at all (false in sanitizer builds).
bool HeapCollects();

// Registers the calling thread with the collector if it is not yet; runs on every entry into managed
// code, so threads the runtime has never seen are attached on first use. Attached threads are detached
// when they end.
extern constinit thread_local bool t_ThreadAttached MR_TLS_LOCAL_EXEC;
void AttachThisThread();
inline void EnsureThreadAttached()
{
    if (!t_ThreadAttached)
        AttachThisThread();
}
bool IsThreadRegistered();

void HeapInitialize();
} // namespace mr
