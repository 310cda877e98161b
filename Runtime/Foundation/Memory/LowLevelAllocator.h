#pragma once
// The system heap, as the header-based allocators see it. A test may substitute its own heap with the same
// members to place blocks at chosen addresses.
#include <cstdint>
#include <cstdlib>

struct LowLevelAllocator
{
    // 4 GiB address regions the ownership map indexes directly: every address below 2^47, which is all of
    // user space on x86-64 and AArch64 Linux. Only addresses above that go to the small keyed region table.
    static constexpr uint32_t kDirectRegionCount = 1u << 15;
    // Whether the new/delete allocator may keep freed small blocks for reuse. Not under the address sanitizer,
    // whose own heap must see every free to catch a use after it, unless ORVIX_SANITIZE_BLOCK_CACHES asks for
    // the caches there too (a fault that only the caches' reuse shows).
#if defined(ORVIX_SANITIZE_BLOCK_CACHES)
    static constexpr bool kCacheFreedBlocks = true;
#elif defined(__SANITIZE_ADDRESS__)
    static constexpr bool kCacheFreedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    static constexpr bool kCacheFreedBlocks = false;
#else
    static constexpr bool kCacheFreedBlocks = true;
#endif
#else
    static constexpr bool kCacheFreedBlocks = true;
#endif

    static void* Malloc(uint64_t size) { return malloc(size); }
    static void* Realloc(void* ptr, uint64_t size) { return realloc(ptr, size); }
    static void Free(void* ptr) { free(ptr); }
};
