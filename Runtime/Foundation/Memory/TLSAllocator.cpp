#include "Runtime/Foundation/Memory/TLSAllocator.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/StackAllocator.h"

template<class T>
std::atomic<int> TLSAllocator<T>::s_Instances {0};

template<class T>
TLSAllocator<T>::TLSAllocator(const char* name) : BaseAllocator(name)
{
    if (s_Instances.fetch_add(1) != 0)
        MemoryReport("Only one instance of the TLS allocator is allowed because of TLS implementation", kLogModeError);
}

template<class T>
TLSAllocator<T>::~TLSAllocator()
{
    // Allocators of threads still running stay with those threads; only the table goes.
    s_Instances.fetch_sub(1);
}

template<class T>
void TLSAllocator<T>::ThreadInitialize(BaseAllocator* threadAllocator)
{
    T* a = static_cast<T*>(threadAllocator);
    s_Current = a;
    Mutex::AutoLock lock(m_TableMutex);
    for (T*& entry : m_Table)
        if (entry == nullptr)
        {
            entry = a;
            return;
        }
    // Table full: the allocator serves its thread but stays out of the statistics.
}

template<class T>
void TLSAllocator<T>::ThreadCleanup()
{
    T* a = s_Current;
    if (a == nullptr)
        return;
    s_Current = nullptr;
    {
        Mutex::AutoLock lock(m_TableMutex);
        for (T*& entry : m_Table)
            if (entry == a)
                entry = nullptr;
    }
    a->~T();
    FreeWithLabel(a, kMemManager);
}

template<class T>
template<class Fn>
uint64_t TLSAllocator<T>::Sum(Fn fn) const
{
    Mutex::AutoLock lock(m_TableMutex);
    uint64_t total = 0;
    for (T* entry : m_Table)
        if (entry != nullptr)
            total += fn(entry);
    return total;
}

template<class T>
uint64_t TLSAllocator<T>::GetAllocatedMemorySize() const
{
    return Sum([](T* a) { return a->GetAllocatedMemorySize(); });
}

template<class T>
uint64_t TLSAllocator<T>::GetReservedMemorySize() const
{
    return Sum([](T* a) { return a->GetReservedMemorySize(); });
}

template<class T>
uint64_t TLSAllocator<T>::GetAllocatorOverhead() const
{
    return Sum([](T* a) { return a->GetAllocatorOverhead(); });
}

template<class T>
int TLSAllocator<T>::GetRegisteredThreadAllocatorCount() const
{
    return static_cast<int>(Sum([](T*) { return uint64_t(1); }));
}

template class TLSAllocator<StackAllocator>;
