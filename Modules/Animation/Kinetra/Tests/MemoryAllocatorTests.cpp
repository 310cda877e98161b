#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace kinetra::memory
{
// The interface's table holds its two operations only.
static_assert(!std::has_virtual_destructor_v<kinetra::memory::Allocator>);
static_assert(std::is_polymorphic_v<kinetra::memory::Allocator>);

TEST(KinetraMemory, InPlaceAllocatorAlignsAndStopsAtTheBufferEnd)
{
    alignas(16) uint8_t buffer[64];
    InPlaceAllocator allocator(buffer, sizeof(buffer));
    EXPECT_EQ(allocator.Allocate(4, 4), buffer);
    // 4 bytes past a 16-byte boundary: the next 16-aligned request skips 12.
    EXPECT_EQ(allocator.Allocate(16, 16), buffer + 16);
    EXPECT_EQ(allocator.Allocate(33, 1), nullptr);
    EXPECT_EQ(allocator.BytesUsed(), 32u);
    EXPECT_EQ(allocator.Allocate(SIZE_MAX, 1), nullptr);
    EXPECT_EQ(allocator.Allocate(32, 1), buffer + 32); // ending exactly at the end fits
    EXPECT_EQ(allocator.Allocate(1, 1), nullptr);
}

TEST(KinetraMemory, KinetraAllocatorHonoursAlignment)
{
    KinetraAllocator allocator(kMemAnimation);
    void* block = allocator.Allocate(64, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    allocator.Deallocate(block);
    allocator.Deallocate(nullptr);
}
} // namespace kinetra::memory
