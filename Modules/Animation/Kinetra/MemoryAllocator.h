#pragma once
// The allocators every runtime record is carved from. Records never own memory of their own: a caller
// hands an allocator to each create operation and gives the record back to the same one.
#include <cstddef>
#include <cstdint>
#include <new>

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace kinetra::memory
{
// Two virtual operations and nothing else in the table: an allocator is never destroyed through this
// interface, so it has no virtual destructor.
class Allocator
{
public:
    // Null when the memory cannot be had; alignment is a power of two.
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;

    // One default-constructed T, or null.
    template<class T>
    T* Construct()
    {
        void* memory = Allocate(sizeof(T), alignof(T));
        return memory ? new (memory) T() : nullptr;
    }
    // count default-constructed Ts in one piece, or null (also for a count of 0).
    template<class T>
    T* ConstructArray(size_t count)
    {
        if (count == 0 || count > SIZE_MAX / sizeof(T))
            return nullptr;
        T* elements = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
        if (elements)
            for (size_t i = 0; i < count; ++i)
                new (elements + i) T();
        return elements;
    }

protected:
    ~Allocator() = default;
};

// A range of memory several heap allocators draw from first, handed out once: what is freed in it is not
// reused, and what does not fit comes from the heap and is counted, so that the owner can size the next
// range to hold it all.
struct AllocatorArena
{
    uint8_t* begin = nullptr;
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    size_t overflow = 0;

    size_t Wanted() const { return static_cast<size_t>(cursor - begin) + overflow; }
    bool Holds(const void* pointer) const { return pointer >= begin && pointer < end; }
};

// The heap under one memory label; failures come back as null rather than ending the process, since
// sizes may come from downloaded data.
class KinetraAllocator final : public Allocator
{
public:
    explicit KinetraAllocator(MemoryLabel label) : m_Label(label) {}
    void* Allocate(size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    MemoryLabel GetLabel() const { return m_Label; }
    // Served from the arena while it has room; the arena must outlive every allocation made from it.
    void SetArena(AllocatorArena* arena) { m_Arena = arena; }

private:
    MemoryLabel m_Label;
    AllocatorArena* m_Arena = nullptr;
};

// A bump allocator over a buffer the caller owns; it never grows and frees nothing.
class InPlaceAllocator final : public Allocator
{
public:
    InPlaceAllocator(void* buffer, uint64_t size)
        : m_Current(static_cast<uint8_t*>(buffer)), m_Start(static_cast<uint8_t*>(buffer)), m_Size(size) {}
    void* Allocate(size_t size, size_t alignment) override;
    void Deallocate(void*) override {}

    uint64_t BytesUsed() const { return static_cast<uint64_t>(m_Current - m_Start); }

private:
    uint8_t* m_Current;
    uint8_t* m_Start;
    uint64_t m_Size;
};
} // namespace kinetra::memory
