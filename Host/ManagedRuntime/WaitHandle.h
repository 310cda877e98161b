#pragma once
// Wait handles: what a thread blocks on until another signals it (the manual-reset event of posted work,
// the handle of an asynchronous delegate call).
#include "Host/ManagedRuntime/Object.h"

namespace System::Threading
{
class WaitHandle : public Object
{
    MR_CLASS(WaitHandle, Object)
    // Blocks until the handle is signalled; true once it is.
    virtual bool WaitOne() = 0;
};

// Once set, waits return at once until it is reset.
class ManualResetEvent : public WaitHandle
{
    MR_CLASS(ManualResetEvent, WaitHandle)
    bool m_state;

    void ctor(bool initialState);
    bool Set();
    bool Reset();
    bool WaitOne() override;
};
} // namespace System::Threading
