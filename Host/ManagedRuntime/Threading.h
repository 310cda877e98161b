#pragma once
// Monitor (object locks kept in a side table, since few objects are ever locked) and Interlocked.
#include "Host/ManagedRuntime/Describe.h"

namespace System::Threading
{
class Monitor : public Object
{
    MR_CLASS(Monitor, Object)
    static void Enter(Ref<Object> obj);
    static bool TryEnter(Ref<Object> obj);
    // SynchronizationLockException-free: exiting a lock the thread does not hold raises InvalidOperation.
    static void Exit(Ref<Object> obj);
    static bool IsEntered(Ref<Object> obj);
    // Releases the lock (however deeply held), waits for a Pulse of obj, then takes it back as deep as it
    // was. With a timeout in milliseconds (-1: none), false when it ran out first. The caller must hold
    // the lock, as for Pulse and PulseAll.
    static bool Wait(Ref<Object> obj, int32_t millisecondsTimeout = -1);
    // Wakes the longest waiting thread, or all of them.
    static void Pulse(Ref<Object> obj);
    static void PulseAll(Ref<Object> obj);
};

class Interlocked : public Object
{
    MR_CLASS(Interlocked, Object)
    static int32_t Increment(int32_t& location) { return __atomic_add_fetch(&location, 1, __ATOMIC_SEQ_CST); }
    static int32_t Decrement(int32_t& location) { return __atomic_sub_fetch(&location, 1, __ATOMIC_SEQ_CST); }
    static int64_t Increment(int64_t& location) { return __atomic_add_fetch(&location, 1, __ATOMIC_SEQ_CST); }
    static int64_t Decrement(int64_t& location) { return __atomic_sub_fetch(&location, 1, __ATOMIC_SEQ_CST); }
    static int32_t Add(int32_t& location, int32_t value) { return __atomic_add_fetch(&location, value, __ATOMIC_SEQ_CST); }
    static int64_t Add(int64_t& location, int64_t value) { return __atomic_add_fetch(&location, value, __ATOMIC_SEQ_CST); }
    static int64_t Read(int64_t& location) { return __atomic_load_n(&location, __ATOMIC_SEQ_CST); }
    static int32_t Exchange(int32_t& location, int32_t value) { return __atomic_exchange_n(&location, value, __ATOMIC_SEQ_CST); }
    static int32_t CompareExchange(int32_t& location, int32_t value, int32_t comparand)
    {
        __atomic_compare_exchange_n(&location, &comparand, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        return comparand;
    }
    template<class T>
    static Ref<T> Exchange(Ref<T>& location, Ref<T> value)
    {
        return __atomic_exchange_n(reinterpret_cast<T**>(&location), value.Get(), __ATOMIC_SEQ_CST);
    }
    template<class T>
    static Ref<T> CompareExchange(Ref<T>& location, Ref<T> value, Ref<T> comparand)
    {
        T* expected = comparand.Get();
        __atomic_compare_exchange_n(reinterpret_cast<T**>(&location), &expected, value.Get(), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        return expected;
    }
};
} // namespace System::Threading

namespace mr
{
// C#'s lock statement: { mr::Lock lock(obj); ... }
class Lock
{
public:
    explicit Lock(Ref<System::Object> obj) : m_Object(obj) { System::Threading::Monitor::Enter(obj); }
    ~Lock() { System::Threading::Monitor::Exit(m_Object); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Ref<System::Object> m_Object;
};
} // namespace mr
