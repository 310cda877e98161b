#pragma once
// The allocator of the runtime constants of clips, controllers and avatars: records built once, read in
// place and dropped together. A chain of blocks served by a bump pointer; nothing is freed one by one.
#include <cstddef>
#include <cstdint>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace kinetra::memory
{
class ChainedAllocator final : public Allocator
{
public:
    static constexpr uint32_t kDefaultBlockSize = 4096;

    ChainedAllocator(uint32_t blockSize, MemoryLabel label) : m_BlockSize(blockSize), m_Label(label) {}
    ~ChainedAllocator() { Release(); }
    ChainedAllocator(const ChainedAllocator&) = delete;
    ChainedAllocator& operator=(const ChainedAllocator&) = delete;

    // Null when no block can be had; the chain is then unchanged.
    void* Allocate(size_t size, size_t alignment) override;
    // Memory returns only through Release.
    void Deallocate(void*) override {}

    // The next allocations, up to size bytes in all, land in one new block. False when that block cannot be
    // had (nothing changes); true for 0, which does nothing.
    bool Reserve(size_t size);
    // Like Reserve, in memory owned elsewhere (16-aligned, size bytes, more than 32), which Release leaves
    // to its owner. Only the first block can be lent: false (nothing changes) on a chain that has blocks, or
    // when the memory is too small to hold anything.
    bool Lend(void* memory, size_t size);
    void Release();
    // The bytes one reserved block would need to hold every allocation since the last release, in the same
    // order: what a record made the same way again can reserve up front to take one block instead of a chain.
    size_t GetPackedSize() const { return m_Packed; }

    struct Block
    {
        Block* next;
        uint8_t* data;
        size_t capacity;
    };
    const Block* GetFirstBlock() const { return m_First; }
    const Block* GetLastBlock() const { return m_Last; }
    const uint8_t* GetCursor() const { return m_Cursor; }
    uint32_t GetBlockSize() const { return m_BlockSize; }
    MemoryLabel GetLabel() const { return m_Label; }

private:
    Block* CreateBlock(size_t capacity, size_t alignment);
    void CountPacked(size_t size, size_t alignment);
    void Append(Block* block);

    Block* m_First = nullptr;
    Block* m_Last = nullptr;
    uint8_t* m_Cursor = nullptr;
    size_t m_Packed = 0;
    uint32_t m_BlockSize;
    MemoryLabel m_Label;
    // The first block is its lender's, not ours to free.
    bool m_FirstLent = false;
};
} // namespace kinetra::memory
