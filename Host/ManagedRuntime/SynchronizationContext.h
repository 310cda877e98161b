#pragma once
// Synchronization contexts with a current one per thread, and the manual-reset event posted work signals.
#include "Host/ManagedRuntime/Delegate.h"

namespace System::Threading
{
class SendOrPostCallback : public mr::DelegateOf<SendOrPostCallback, void, Ref<Object>>
{
    MR_CLASS(SendOrPostCallback, MulticastDelegate)
};

class SynchronizationContext : public Object
{
    MR_CLASS(SynchronizationContext, Object)
    void ctor() { Object::ctor(); }
    // Null until the thread sets one.
    static Ref<SynchronizationContext> get_Current();
    static void SetSynchronizationContext(Ref<SynchronizationContext> syncContext);
};

// Once set, waits return at once until it is reset.
class ManualResetEvent : public Object
{
    MR_CLASS(ManualResetEvent, Object)
    bool m_state;

    void ctor(bool initialState);
    bool Set();
    bool Reset();
    bool WaitOne();
};
} // namespace System::Threading

namespace mr
{
// A small number naming the calling thread, given on its first request; 1 is the first thread to ask.
int32_t CurrentManagedThreadId();
} // namespace mr
