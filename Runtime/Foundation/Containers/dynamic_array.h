/*
 * Keeps the elements in one contiguous block and tells owned from borrowed storage by a flag
 * inside m_Capacity, so code has to ask capacity() and owns_data() and not read the raw field.
 * Appending and inserting go through grow(), sizing through reserve(), and both may end in
 * reallocate(), which turns a borrowed block into an owned one. A failed allocation is not thrown:
 * reallocate() returns false and leaves the array as it was. Pointers and iterators into the array
 * go stale whenever the storage is replaced.
 */
#pragma once
// Labelled growable array. The capacity's top bit marks storage the array does not own: such storage is
// copied, never freed, when the array must grow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "Runtime/Foundation/Memory/MemoryManager.h"

template<class T, size_t Align = (alignof(T) > 16 ? alignof(T) : 16)>
class dynamic_array
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;

    explicit dynamic_array(MemoryLabel label = kMemDynamicArray) : m_Label(label) {}
    dynamic_array(size_t count, const T& value, MemoryLabel label = kMemDynamicArray) : m_Label(label) { resize(count, value); }
    // The label is required here so that `dynamic_array<int32_t> a{kMemX}` is a labelled empty array, not a
    // one-element array holding the label's number.
    dynamic_array(std::initializer_list<T> values, MemoryLabel label) : m_Label(label)
    {
        reserve(values.size());
        for (const T& v : values)
            push_back(v);
    }
    dynamic_array(const dynamic_array& other) : m_Label(other.m_Label) { assign(other.begin(), other.end()); }
    // The external bit travels inside m_Capacity, so a moved borrowed array stays borrowed.
    // Emptying the source keeps its destructor from freeing the block a second time.
    dynamic_array(dynamic_array&& other) noexcept : m_Data(other.m_Data), m_Label(other.m_Label), m_Size(other.m_Size), m_Capacity(other.m_Capacity)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
        other.m_Capacity = 0;
    }
    ~dynamic_array() { release(); }

    // Copies the elements but keeps this array's own label, unlike the copy constructor, which
    // takes the source's.
    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this != &other)
        {
            release();
            m_Data = other.m_Data;
            // The label must move with the block, because release() frees the block under m_Label.
            m_Label = other.m_Label;
            m_Size = other.m_Size;
            m_Capacity = other.m_Capacity;
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_Capacity = 0;
        }
        return *this;
    }

    // Refer to storage owned elsewhere; the array never frees it.
    void assign_external(T* begin, T* end)
    {
        release();
        m_Data = begin;
        m_Size = static_cast<size_t>(end - begin);
        // Three elements on a 64-bit target give 0x8000000000000003: capacity() reads 3 and
        // owns_data() reads false.
        m_Capacity = m_Size | kExternalBit;
    }

    template<class It>
    void assign(It first, It last)
    {
        clear();
        const size_t n = static_cast<size_t>(last - first);
        // clear() has set m_Size to 0, so for borrowed storage any n above 0 makes reserve() ask
        // for a block of the array's own, whatever the capacity.
        reserve(n);
        // Out of memory (reported by the memory manager): the array stays empty rather than writing past
        // the storage it has.
        if (n > capacity() || (n != 0 && !owns_data()))
            return;
        // Plain data from plain storage goes over in one copy: sheets and lists copied every frame are
        // thousands of bytes.
        if constexpr (std::is_trivially_copyable<T>::value &&
                      (std::is_same<It, T*>::value || std::is_same<It, const T*>::value))
        {
            if (n != 0)
                std::memmove(m_Data, first, n * sizeof(T));
            m_Size = n;
        }
        else
        {
            for (; first != last; ++first)
                new (m_Data + m_Size++) T(*first);
        }
    }

    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    size_t capacity() const { return m_Capacity & ~kExternalBit; }
    bool owns_data() const { return (m_Capacity & kExternalBit) == 0; }
    MemoryLabel get_label() const { return m_Label; }
    void set_label(MemoryLabel label) { m_Label = label; }

    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }
    T& front() { return m_Data[0]; }
    const T& front() const { return m_Data[0]; }
    T& back() { return m_Data[m_Size - 1]; }
    const T& back() const { return m_Data[m_Size - 1]; }
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + m_Size; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + m_Size; }

    void reserve(size_t n)
    {
        // Borrowed storage can have spare capacity after its size shrank; the second test still
        // asks for owned memory before the array grows into it.
        if (n > capacity() || (!owns_data() && n > m_Size))
            reallocate(n);
    }

    void push_back(const T& value)
    {
        if (m_Size == capacity() || !owns_data())
        {
            T copy(value); // value may live in the storage about to move
            if (!grow())
                return;
            new (m_Data + m_Size++) T(std::move(copy));
            return;
        }
        new (m_Data + m_Size++) T(value);
    }
    void push_back(T&& value)
    {
        if (m_Size == capacity() || !owns_data())
        {
            // Taken out before grow(), since value may refer to an element that reallocate() moves
            // from and destroys.
            T moved(std::move(value));
            if (!grow())
                return;
            new (m_Data + m_Size++) T(std::move(moved));
            return;
        }
        new (m_Data + m_Size++) T(std::move(value));
    }
    template<class... Args>
    T& emplace_back(Args&&... args)
    {
        if ((m_Size == capacity() || !owns_data()) && !grow())
            __builtin_trap(); // out of memory, already reported: there is no element to hand back
        return *new (m_Data + m_Size++) T(std::forward<Args>(args)...);
    }
    void pop_back() { m_Data[--m_Size].~T(); }

    void resize(size_t n) { resize_impl(n, nullptr); }
    // The copy covers a value that is itself an element of this array, which growing would move
    // away.
    void resize(size_t n, const T& value) { T copy(value); resize_impl(n, &copy); }
    // Grows without initialising trivially constructible elements.
    void resize_uninitialized(size_t n)
    {
        static_assert(std::is_trivially_copyable<T>::value, "only for plain data");
        reserve(n);
        if (n <= capacity())
            m_Size = n;
    }

    void clear()
    {
        destroy_range(m_Data, m_Data + m_Size);
        m_Size = 0;
    }

    iterator insert(iterator where, const T& value)
    {
        // The index and the copy are taken before growing, as both where and value can point into
        // the old block.
        size_t index = static_cast<size_t>(where - m_Data);
        T copy(value);
        if ((m_Size == capacity() || !owns_data()) && !grow())
            return end();
        // The slot past the end is raw memory and must hold a constructed object before the loop
        // assigns into it, so T needs a default constructor. Inserting at index 1 of {a, b, c}
        // moves c to slot 3 and b to slot 2, then the copy goes into slot 1.
        new (m_Data + m_Size) T();
        for (size_t i = m_Size; i > index; --i)
            m_Data[i] = std::move(m_Data[i - 1]);
        m_Data[index] = std::move(copy);
        ++m_Size;
        return m_Data + index;
    }

    iterator erase(iterator where) { return erase(where, where + 1); }
    iterator erase(iterator first, iterator last)
    {
        size_t index = static_cast<size_t>(first - m_Data);
        size_t count = static_cast<size_t>(last - first);
        // Borrowed elements are copied to owned storage first, as shifting would overwrite the
        // lender's data; if that fails, nothing is erased.
        if (!owns_data() && !reallocate(m_Size))
            return m_Data + index;
        // Erasing 2 elements at index 1 of 5 moves slots 3 and 4 to 1 and 2, then destroys slots 3
        // and 4 and leaves a size of 3.
        for (size_t i = index; i + count < m_Size; ++i)
            m_Data[i] = std::move(m_Data[i + count]);
        destroy_range(m_Data + m_Size - count, m_Data + m_Size);
        m_Size -= count;
        return m_Data + index;
    }

    void swap(dynamic_array& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Label, other.m_Label);
        std::swap(m_Size, other.m_Size);
        std::swap(m_Capacity, other.m_Capacity);
    }

private:
    static constexpr size_t kExternalBit = size_t(1) << (sizeof(size_t) * 8 - 1);

    bool grow()
    {
        size_t cap = capacity();
        // Full owned blocks go through 1, 2, 4, 8. When there is spare room the caller is here
        // because the storage is borrowed, so the same capacity is enough.
        return reallocate(cap == 0 ? 1 : (m_Size < cap ? cap : cap * 2));
    }

    void resize_impl(size_t n, const T* value)
    {
        if (n < m_Size)
        {
            // Shrinking destroys the tail, which must not happen to elements owned elsewhere, so
            // they are copied first.
            if (!owns_data() && !reallocate(m_Size))
                return;
            destroy_range(m_Data + n, m_Data + m_Size);
            m_Size = n;
            return;
        }
        reserve(n);
        if (n > capacity())
            return; // out of memory, reported by the memory manager
        for (size_t i = m_Size; i < n; ++i)
        {
            // T() value-initialises, so plain numbers start at zero.
            if (value)
                new (m_Data + i) T(*value);
            else
                new (m_Data + i) T();
        }
        m_Size = n;
    }

    bool reallocate(size_t n)
    {
        if (n < m_Size)
            n = m_Size;
        T* fresh = static_cast<T*>(AllocateWithLabel(n * sizeof(T), Align, m_Label, kAllocateOptionNone, "dynamic_array", __LINE__));
        if (fresh == nullptr)
            return false; // reported by the memory manager; the array keeps its old storage
        // Own elements are moved and their remains destroyed; borrowed ones are copied and left as
        // they are for their owner.
        if (owns_data())
        {
            for (size_t i = 0; i < m_Size; ++i)
            {
                new (fresh + i) T(std::move(m_Data[i]));
                m_Data[i].~T();
            }
        }
        else
        {
            for (size_t i = 0; i < m_Size; ++i)
                new (fresh + i) T(m_Data[i]);
        }
        if (owns_data() && m_Data)
            FreeWithLabel(m_Data, m_Label);
        m_Data = fresh;
        // A plain n has the top bit clear, which marks the block as owned from here on.
        m_Capacity = n;
        return true;
    }

    static void destroy_range(T* first, T* last)
    {
        if constexpr (!std::is_trivially_destructible<T>::value)
            for (; first != last; ++first)
                first->~T();
    }

    void release()
    {
        // Borrowed elements are neither destroyed nor freed. Resetting m_Capacity below also drops
        // the external bit, so the array can be filled again as an owning one; the label is kept.
        if (owns_data())
        {
            destroy_range(m_Data, m_Data + m_Size);
            if (m_Data)
                FreeWithLabel(m_Data, m_Label);
        }
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    T* m_Data = nullptr;
    MemoryLabel m_Label;
    size_t m_Size = 0;
    size_t m_Capacity = 0;
};
