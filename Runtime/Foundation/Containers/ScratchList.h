#pragma once
// A growable list of plain elements for one call's scratch: up to StackBytes of elements live in the list
// itself, on the caller's stack, and only a longer list moves to temporary memory, so the usual short list
// costs no allocation.
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "Runtime/Foundation/Containers/dynamic_array.h"

template<class T, size_t StackBytes = 1992>
class ScratchList
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "elements are moved as bytes");
    static_assert(StackBytes >= sizeof(T), "room for one element at least");

public:
    static constexpr size_t kStackCount = StackBytes / sizeof(T);

    ScratchList() = default;
    ScratchList(const ScratchList&) = delete;
    ScratchList& operator=(const ScratchList&) = delete;

    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    bool on_stack() const { return m_Data == Stack(); }

    T* begin() { return m_Data; }
    T* end() { return m_Data + m_Size; }
    const T* begin() const { return m_Data; }
    const T* end() const { return m_Data + m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T& back() { return m_Data[m_Size - 1]; }
    T* data() { return m_Data; }

    // Plain data: new elements are left as they are. The size stays where it was when memory runs out.
    void resize_uninitialized(size_t n)
    {
        while (n > m_Capacity)
            if (!Grow())
                return;
        m_Size = n;
    }

    void push_back(const T& value)
    {
        if (m_Size == m_Capacity && !Grow())
            return; // out of memory, reported by the memory manager
        new (m_Data + m_Size) T(value);
        ++m_Size;
    }
    void pop_back() { --m_Size; }
    void clear() { m_Size = 0; }

private:
    T* Stack() { return reinterpret_cast<T*>(m_Stack); }
    const T* Stack() const { return reinterpret_cast<const T*>(m_Stack); }

    bool Grow()
    {
        const bool fromStack = on_stack();
        m_Heap.resize_uninitialized(m_Capacity * 2);
        if (m_Heap.size() != m_Capacity * 2)
            return false;
        if (fromStack)
            std::memcpy(static_cast<void*>(m_Heap.data()), m_Stack, m_Size * sizeof(T));
        m_Data = m_Heap.data();
        m_Capacity = m_Heap.size();
        return true;
    }

    alignas(T) unsigned char m_Stack[kStackCount * sizeof(T)];
    T* m_Data = Stack();
    size_t m_Size = 0;
    size_t m_Capacity = kStackCount;
    dynamic_array<T> m_Heap{kMemTempAlloc};
};
