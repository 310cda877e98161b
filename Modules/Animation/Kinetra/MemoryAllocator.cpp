/*
 * Two bump allocators that differ when space runs out: one falls back to the labelled heap and
 * counts the shortfall, the other returns null.
 */
#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace kinetra::memory
{
void* KinetraAllocator::Allocate(size_t size, size_t alignment)
{
    if (m_Arena != nullptr)
    {
        const uintptr_t cursor = reinterpret_cast<uintptr_t>(m_Arena->cursor);
        // Rounds up with a mask, so the alignment must be a power of two: 0x1003 aligned to 16
        // becomes 0x1010.
        const uintptr_t aligned = (cursor + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(m_Arena->end);
        if (aligned >= cursor && aligned <= end && size <= end - aligned)
        {
            m_Arena->cursor = reinterpret_cast<uint8_t*>(aligned + size);
            return reinterpret_cast<void*>(aligned);
        }
        // Adds the worst-case padding to the size; the cursor stays put, so a smaller request may
        // still fit later.
        m_Arena->overflow += size + alignment;
    }
    return AllocateWithLabel(size, alignment, m_Label, kAllowFailure, __FILE__, __LINE__);
}

void KinetraAllocator::Deallocate(void* pointer)
{
    // Arena blocks are not given back one by one; only heap blocks are freed.
    if (pointer && (m_Arena == nullptr || !m_Arena->Holds(pointer)))
        FreeWithLabel(pointer, m_Label);
}

void* InPlaceAllocator::Allocate(size_t size, size_t alignment)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_Start);
    const uintptr_t current = reinterpret_cast<uintptr_t>(m_Current);
    const uintptr_t aligned = (current + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    // Compare in offsets so a huge size cannot wrap the end address.
    const uint64_t offset = aligned - start;
    // A failed request leaves m_Current unchanged.
    if (aligned < current || offset > m_Size || size > m_Size - offset)
        return nullptr;
    m_Current = reinterpret_cast<uint8_t*>(aligned + size);
    return reinterpret_cast<void*>(aligned);
}
} // namespace kinetra::memory
