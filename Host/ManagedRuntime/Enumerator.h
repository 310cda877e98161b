#pragma once
// IEnumerator, IEnumerable, IDisposable, and iterator methods written as C++20 coroutines:
//
//     MR_ITERATOR Ref<IEnumerator> Player::Blink()
//     {
//         for (int32_t i = 0; i < 3; ++i)
//             co_yield nullptr;           // yield return null;
//         co_yield mr::Box(1.5f);         // yield return 1.5f;
//     }
//
// The coroutine frame lives on the collected heap and is kept alive by its enumerator object; the body
// starts running at the first MoveNext. Reset raises NotSupportedException; Dispose ends the iteration
// (running the destructors of the body's live locals).
#include <atomic>
#include <coroutine>
#include <cstring>
#include <exception>

#include "Host/ManagedRuntime/Exception.h"

// Marks an iterator method. clang 14 copies the function-type check's prologue into the split resume
// parts of a coroutine, which it places in another section than the method itself whenever that one has a
// section of its own (an inline or template method, or any method under the fuzzing build's coverage), and
// the prologue's distance then cannot be assembled. A coroutine's parts are reached through its frame,
// never through a function pointer, so the prologue checks nothing there.
#if defined(__clang__)
#define MR_ITERATOR __attribute__((no_sanitize("function")))
#else
#define MR_ITERATOR
#endif

namespace System
{
class IDisposable : public mr::Interface
{
    MR_INTERFACE(IDisposable, mr::Interface)
    virtual void Dispose() = 0;
};

namespace Collections
{
class IEnumerator : public mr::Interface
{
    MR_INTERFACE(IEnumerator, mr::Interface)
    virtual bool MoveNext() = 0;
    virtual Ref<Object> get_Current() = 0;
    virtual void Reset() = 0;
};

class IEnumerable : public mr::Interface
{
    MR_INTERFACE(IEnumerable, mr::Interface)
    virtual Ref<IEnumerator> GetEnumerator() = 0;
};
} // namespace Collections
} // namespace System

namespace mr
{
using System::Collections::IEnumerator;

struct IteratorPromise;

// The enumerator object of one iterator-method call.
class CoroutineEnumerator final : public System::Object, public System::Collections::IEnumerator, public System::IDisposable
{
    MR_CLASS(CoroutineEnumerator, System::Object)
    bool MoveNext() override;
    Ref<Object> get_Current() override;
    void Reset() override;
    void Dispose() override;
    // MoveNext without the virtual call, for a caller that saw the object's class (the class is sealed).
    inline bool Step();
    // Step whose end after a resumption that raised or finished runs out of line from the frame alone, so that
    // the caller keeps only the frame across the resumption (the coroutine step helper's).
    inline bool StepLean();
    // The enumerator an IEnumerator reference points into, or null for another class: the part's vtable
    // pointer tells, which a virtual call would load anyway.
    static CoroutineEnumerator* FromIterator(System::Collections::IEnumerator* iterator)
    {
        const void* vtable;
        std::memcpy(&vtable, static_cast<const void*>(iterator), sizeof(vtable));
        return vtable == s_IteratorVtable.load(std::memory_order_relaxed) ? static_cast<CoroutineEnumerator*>(iterator) : nullptr;
    }
    // Taken from the first enumerator made; null until then, when no reference can name one.
    static inline std::atomic<const void*> s_IteratorVtable{nullptr};

    void* m_frame; // the coroutine frame's address (collected memory)
    Ref<Object> m_current;
    bool m_finished;
};

struct IteratorPromise
{
    CoroutineEnumerator* enumerator = nullptr;
    std::exception_ptr exception;

    static void* operator new(size_t size) { return HeapAllocate(size, false); }
    static void operator delete(void*) {} // the collector reclaims the frame

    Ref<IEnumerator> get_return_object();
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { exception = std::current_exception(); }

    std::suspend_always yield_value(std::nullptr_t)
    {
        enumerator->m_current = nullptr;
        return {};
    }
    template<class T>
    std::suspend_always yield_value(const Ref<T>& value)
    {
        enumerator->m_current = ObjectOf(value.Get());
        return {};
    }
};

// StepLean's end of a resumption that raised (rethrown) or finished (false).
bool FinishLeanStep(void* frame);

inline bool CoroutineEnumerator::StepLean()
{
    void* const frame = m_frame;
    if (m_finished || frame == nullptr)
        return false;
    std::coroutine_handle<IteratorPromise> h = std::coroutine_handle<IteratorPromise>::from_address(frame);
    h.resume();
    if (h.promise().exception || h.done()) [[unlikely]]
        return FinishLeanStep(frame);
    return true;
}

inline bool CoroutineEnumerator::Step()
{
    if (m_finished || m_frame == nullptr)
        return false;
    std::coroutine_handle<IteratorPromise> h = std::coroutine_handle<IteratorPromise>::from_address(m_frame);
    h.resume();
    if (h.promise().exception)
    {
        std::exception_ptr e = h.promise().exception;
        h.promise().exception = nullptr;
        m_finished = true;
        std::rethrow_exception(e);
    }
    if (h.done())
    {
        m_finished = true;
        m_current = nullptr;
        return false;
    }
    return true;
}
} // namespace mr

template<class... Args>
struct std::coroutine_traits<mr::Ref<System::Collections::IEnumerator>, Args...>
{
    typedef mr::IteratorPromise promise_type;
};
