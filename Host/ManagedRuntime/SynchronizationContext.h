#pragma once
// Synchronization contexts with a current one per thread.
#include "Host/ManagedRuntime/Delegate.h"
#include "Host/ManagedRuntime/WaitHandle.h"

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
} // namespace System::Threading

namespace mr
{
// A small number naming the calling thread, given on its first request; 1 is the first thread to ask.
int32_t CurrentManagedThreadId();
} // namespace mr
