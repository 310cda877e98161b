#pragma once
// The UI's shared pools: lists per element type, and objects with optional actions on take and release.
// Per-frame work takes its scratch lists here and returns every one, so steady state allocates nothing.
// Main thread only, like the rest of the UI.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine::UI
{
template<class T>
class UIObjectPool
{
public:
    typedef void (*Action)(Ref<T>);

    explicit UIObjectPool(Action onTake = nullptr, Action onRelease = nullptr) : m_OnTake(onTake), m_OnRelease(onRelease) {}

    // The most recently released object, or a new one.
    Ref<T> Take()
    {
        Ref<T> object = Free()->get_Count() == 0 ? mr::New<T>() : Free()->Pop();
        if (m_OnTake)
            m_OnTake(object);
        return object;
    }
    void Release(Ref<T> object)
    {
        if (Free()->get_Count() > 0 && Free()->Peek() == object)
            Debug::LogError(mr::Lit<"Internal error. Trying to release an object that is already released to the pool.">());
        if (m_OnRelease)
            m_OnRelease(object);
        Free()->Push(object);
    }
    int32_t FreeCount() { return Free()->get_Count(); }

private:
    typedef System::Collections::Generic::Stack<T> FreeStack;
    Ref<FreeStack> Free()
    {
        if (!m_Free)
            m_Free = mr::New<FreeStack>();
        return m_Free;
    }
    // Pools are static objects: the data segment is scanned, so the stack stays reachable.
    Ref<FreeStack> m_Free;
    Action m_OnTake;
    Action m_OnRelease;
};

template<class T>
class UIListPool
{
public:
    typedef System::Collections::Generic::List<T> ListType;

    // An empty list, new or reused.
    static Ref<ListType> Take() { return Pool().Take(); }
    // Clears the list and keeps it for reuse.
    static void Release(Ref<ListType> list) { Pool().Release(list); }

private:
    static void Clear(Ref<ListType> list) { list->Clear(); }
    static UIObjectPool<ListType>& Pool()
    {
        static UIObjectPool<ListType> pool(nullptr, &Clear);
        return pool;
    }
};

// Takes a pooled list for a scope and gives it back on every way out, exceptions included.
template<class T>
class PooledList
{
public:
    PooledList() : m_List(UIListPool<T>::Take()) {}
    ~PooledList() { UIListPool<T>::Release(m_List); }
    PooledList(const PooledList&) = delete;
    PooledList& operator=(const PooledList&) = delete;
    const Ref<typename UIListPool<T>::ListType>& operator->() const { return m_List; }
    const Ref<typename UIListPool<T>::ListType>& Get() const { return m_List; }

private:
    Ref<typename UIListPool<T>::ListType> m_List;
};
} // namespace OrvixEngine::UI
