/*
 * Gives each thread its own current synchronization context and a small id, and builds a
 * manual-reset event on the object's own monitor. The context and id are thread-local, so only the
 * id counter is shared between threads. The event's flag is read and changed under the object's
 * lock once constructed, which ties Set and Reset to the loop in WaitOne.
 */
#include "Host/ManagedRuntime/SynchronizationContext.h"

#include <atomic>

#include "Host/ManagedRuntime/Describe.h"
#include "Host/ManagedRuntime/Threading.h"

namespace
{
// Thread-local storage is not scanned by the collector: the current context is held by a handle.
thread_local mr::GCHandle t_CurrentContext = 0;
std::atomic<int32_t> s_LastThreadId{0};
thread_local int32_t t_ThreadId = 0;
} // namespace

namespace mr
{
int32_t CurrentManagedThreadId()
{
    // Zero means no id yet; the atomic pre-increment gives concurrent first callers different
    // numbers, 1 then 2, and later calls reuse the stored one.
    if (t_ThreadId == 0)
        t_ThreadId = ++s_LastThreadId;
    return t_ThreadId;
}
} // namespace mr

namespace System::Threading
{
using namespace mr;

MR_DESCRIBE(SendOrPostCallback, "mscorlib.dll", "System.Threading")
{
    b.template Method<&SendOrPostCallback::Invoke>("Invoke", kMethodPublic | kMethodVirtual);
}

MR_DESCRIBE(SynchronizationContext, "mscorlib.dll", "System.Threading")
{
    MR_CTOR();
    MR_METHOD(get_Current);
    MR_METHOD(SetSynchronizationContext);
}

Ref<SynchronizationContext> SynchronizationContext::get_Current()
{
    return t_CurrentContext ? static_cast<SynchronizationContext*>(GetHandleTarget(t_CurrentContext)) : nullptr;
}

void SynchronizationContext::SetSynchronizationContext(Ref<SynchronizationContext> syncContext)
{
    // The old handle is kept aside so it can be freed after the swap; otherwise it would keep the
    // previous context alive.
    const GCHandle previous = t_CurrentContext;
    t_CurrentContext = syncContext ? NewStrongHandle(syncContext.Get()) : 0;
    if (previous)
        FreeHandle(previous);
}

MR_DESCRIBE(WaitHandle, "mscorlib.dll", "System.Threading")
{
    b.Attributes(kTypeAttrAbstract);
    MR_METHOD(WaitOne, kMethodPublic | kMethodVirtual | kMethodAbstract);
}

MR_DESCRIBE(ManualResetEvent, "mscorlib.dll", "System.Threading")
{
    MR_FIELD(m_state, kFieldPrivate);
    MR_CTOR_OVERLOAD(bool);
    MR_METHOD(Set);
    MR_METHOD(Reset);
    MR_METHOD(WaitOne, kMethodPublic | kMethodVirtual);
}

void ManualResetEvent::ctor(bool initialState)
{
    WaitHandle::ctor();
    m_state = initialState;
}

bool ManualResetEvent::Set()
{
    Lock lock(this);
    m_state = true;
    // Wakes every waiter, since the state stays set and one Set may release them all.
    Monitor::PulseAll(this);
    return true;
}

bool ManualResetEvent::Reset()
{
    Lock lock(this);
    m_state = false;
    return true;
}

bool ManualResetEvent::WaitOne()
{
    Lock lock(this);
    // Rechecked after each wake, because a Reset may take the lock first; the flag is left set on
    // return.
    while (!m_state)
        Monitor::Wait(this);
    return true;
}
} // namespace System::Threading
