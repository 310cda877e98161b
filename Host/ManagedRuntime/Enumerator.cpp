/*
 * Exposes C++ coroutines as managed enumerators and describes the enumerator types for look-up by
 * name. The promise's get_return_object allocates the enumerator and links it with the coroutine
 * frame in both directions. MoveNext advances through Step, FinishLeanStep records the end or
 * rethrows a stored exception, and Dispose destroys the frame.
 */
#include "Host/ManagedRuntime/Enumerator.h"

namespace System
{
MR_DESCRIBE(IDisposable, "mscorlib.dll", "System")
{
    MR_VIRTUAL(Dispose);
}
} // namespace System

namespace System::Collections
{
MR_DESCRIBE(IEnumerator, "mscorlib.dll", "System.Collections")
{
    MR_VIRTUAL(MoveNext);
    MR_VIRTUAL(get_Current);
    MR_VIRTUAL(Reset);
}

MR_DESCRIBE(IEnumerable, "mscorlib.dll", "System.Collections")
{
    MR_VIRTUAL(GetEnumerator);
}
} // namespace System::Collections

namespace mr
{
MR_DESCRIBE(CoroutineEnumerator, "mscorlib.dll", "System.Runtime.CompilerServices")
{
    b.Attributes(kTypeAttrSealed);
    // Also records each interface part's offset inside the object.
    b.Implements<System::Collections::IEnumerator, System::IDisposable>();
    MR_FIELD(m_current, kFieldPrivate);
    MR_METHOD(MoveNext);
    MR_METHOD(get_Current);
    MR_METHOD(Reset);
    MR_METHOD(Dispose);
}

typedef std::coroutine_handle<IteratorPromise> IteratorHandle;

Ref<IEnumerator> IteratorPromise::get_return_object()
{
    Ref<CoroutineEnumerator> e = static_cast<CoroutineEnumerator*>(NewObject(ClassOf<CoroutineEnumerator>::Get()));
    e->m_frame = IteratorHandle::from_promise(*this).address();
    enumerator = e.Get();
    // Every enumerator's IEnumerator part has the same vtable pointer: stored once, its line stays shared.
    if (CoroutineEnumerator::s_IteratorVtable.load(std::memory_order_relaxed) == nullptr) [[unlikely]]
    {
        const void* vtable;
        // The cast matters: the vtable pointer is read from the IEnumerator part, not the object's
        // start. Racing threads store the same value, so relaxed order suffices.
        std::memcpy(&vtable, static_cast<const void*>(static_cast<IEnumerator*>(e.Get())), sizeof(vtable));
        CoroutineEnumerator::s_IteratorVtable.store(vtable, std::memory_order_relaxed);
    }
    return e;
}

bool CoroutineEnumerator::MoveNext() { return Step(); }

// Step's end, for the enumerator the frame's promise names (the one whose frame it is).
__attribute__((noinline)) bool FinishLeanStep(void* frame)
{
    IteratorHandle h = IteratorHandle::from_address(frame);
    CoroutineEnumerator* self = h.promise().enumerator;
    if (h.promise().exception)
    {
        // Held locally because the promise's copy is cleared before the rethrow.
        std::exception_ptr e = h.promise().exception;
        h.promise().exception = nullptr;
        self->m_finished = true;
        std::rethrow_exception(e);
    }
    self->m_finished = true;
    self->m_current = nullptr;
    return false;
}

Ref<Object> CoroutineEnumerator::get_Current() { return m_current; }

void CoroutineEnumerator::Reset() { ThrowNotSupported(); }

void CoroutineEnumerator::Dispose()
{
    if (m_frame == nullptr)
        return;
    IteratorHandle h = IteratorHandle::from_address(m_frame);
    // Cleared before destroy, which runs destructors of the frame's live locals: a nested or
    // repeated Dispose then returns early instead of destroying the frame twice.
    m_frame = nullptr;
    m_finished = true;
    m_current = nullptr;
    h.destroy();
}
} // namespace mr
