#pragma once
// An allocator behind one custom label that counts what goes through it, so a test can see the largest
// amount a reader held at once. Every block is malloc'd with its size in front.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class PeakAllocator : public BaseAllocator
{
public:
    PeakAllocator() : BaseAllocator("PeakAllocator") {}
    void* Allocate(uint64_t size, uint64_t, MemoryLabel, uint32_t, const char*, int32_t) override
    {
        uint64_t* block = static_cast<uint64_t*>(malloc(size + 16));
        if (!block)
            return nullptr;
        block[0] = size;
        RegisterAllocation(size, size, 0);
        m_Live.insert(block + 2);
        return block + 2;
    }
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override
    {
        void* fresh = Allocate(size, alignment, label, options, area, line);
        if (ptr && fresh)
            memcpy(fresh, ptr, std::min(size, GetPtrSize(ptr)));
        Deallocate(ptr);
        return fresh;
    }
    void Deallocate(void* ptr) override
    {
        if (!ptr)
            return;
        m_Live.erase(ptr);
        uint64_t* block = static_cast<uint64_t*>(ptr) - 2;
        RegisterDeallocation(block[0], block[0], 0);
        free(block);
    }
    bool Contains(const void* ptr) override { return m_Live.count(const_cast<void*>(ptr)) != 0; }
    uint64_t GetPtrSize(const void* ptr) override { return static_cast<const uint64_t*>(ptr)[-2]; }

private:
    std::set<void*> m_Live;
};

// A custom label served by a fresh PeakAllocator for the scope's lifetime.
class ScopedPeakLabel
{
public:
    ScopedPeakLabel() : m_Label(CreateCustomMemoryLabel(&m_Allocator)) {}
    ~ScopedPeakLabel() { ReleaseCustomMemoryLabel(m_Label); }
    ScopedPeakLabel(const ScopedPeakLabel&) = delete;
    ScopedPeakLabel& operator=(const ScopedPeakLabel&) = delete;
    MemoryLabel Label() const { return m_Label; }
    uint64_t Peak() const { return m_Allocator.GetPeakAllocatedMemorySize(); }
    uint64_t Held() const { return m_Allocator.GetAllocatedMemorySize(); }

private:
    PeakAllocator m_Allocator;
    MemoryLabel m_Label;
};
