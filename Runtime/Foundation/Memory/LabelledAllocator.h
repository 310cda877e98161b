/*
 * Containers obtain and return blocks under the label fixed at compile time, so allocator objects
 * carry no state and copies are interchangeable.
 */
#pragma once
// STL-style allocator that routes container storage through the labelled memory manager.
#include <cstddef>
#include <limits>

#include "Runtime/Foundation/Memory/MemoryManager.h"

template<class T, MemoryLabel Label>
class LabelledAllocator
{
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;

    // Needed because the default rebind of std::allocator_traits handles only type parameters, and
    // Label is a value.
    template<class U>
    struct rebind
    {
        typedef LabelledAllocator<U, Label> other;
    };

    LabelledAllocator() = default;
    template<class U>
    LabelledAllocator(const LabelledAllocator<U, Label>&) {}

    pointer allocate(size_type n, const void* = nullptr)
    {
        // The alignment is at least 16: int gets 16, a type aligned to 64 gets 64.
        return static_cast<pointer>(AllocateWithLabel(n * sizeof(T), alignof(T) > 16 ? alignof(T) : 16, Label,
            kAllocateOptionNone, __FILE__, __LINE__));
    }
    void deallocate(pointer p, size_type) { FreeWithLabel(p, Label); }
    size_type max_size() const { return std::numeric_limits<size_type>::max() / sizeof(T); }

    // The cast forwards as std::forward would, keeping rvalue arguments movable.
    template<class U, class... Args>
    void construct(U* p, Args&&... args) { new (p) U(static_cast<Args&&>(args)...); }
    template<class U>
    void destroy(U* p) { p->~U(); }

    pointer address(reference r) const { return &r; }
    const_pointer address(const_reference r) const { return &r; }

    // Equality lets one container take over storage another allocated; a different Label does not
    // match this template.
    template<class U>
    bool operator==(const LabelledAllocator<U, Label>&) const { return true; }
    template<class U>
    bool operator!=(const LabelledAllocator<U, Label>&) const { return false; }
};
