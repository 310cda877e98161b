#pragma once
// Scratch of a size known only at run time: a small count lives on the caller's stack, a larger one takes
// temporary memory, so the common small case makes no allocation.
#include <cstddef>

#include "Runtime/Foundation/Containers/dynamic_array.h"

template<class T, size_t StackCount>
class ScratchArray
{
public:
    // The caller's own rule decides what fits, since each use draws its line differently (a count, a byte size).
    T* Take(size_t count, bool fitsOnStack)
    {
        if (fitsOnStack)
            return m_Stack;
        m_Heap.resize_uninitialized(count);
        return m_Heap.data();
    }

private:
    T m_Stack[StackCount];
    dynamic_array<T> m_Heap{kMemTempAlloc};
};
