#pragma once
// Helpers shared by the runtime's tests.
#include <vector>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace kinetra::test
{
// Keeps every piece until it dies (blob reads only allocate), and can be told to fail after n pieces.
class TrackingAllocator final : public memory::Allocator
{
public:
    ~TrackingAllocator()
    {
        for (void* piece : m_Pieces)
            m_Heap.Deallocate(piece);
    }
    void* Allocate(size_t size, size_t alignment) override
    {
        if (m_FailAfter == 0)
            return nullptr;
        if (m_FailAfter > 0)
            --m_FailAfter;
        void* piece = m_Heap.Allocate(size, alignment);
        if (piece)
            m_Pieces.push_back(piece);
        return piece;
    }
    void Deallocate(void*) override {}
    void FailAfter(int count) { m_FailAfter = count; }
    size_t PieceCount() const { return m_Pieces.size(); }

private:
    memory::KinetraAllocator m_Heap{kMemAnimation};
    std::vector<void*> m_Pieces;
    int m_FailAfter = -1;
};
} // namespace kinetra::test
