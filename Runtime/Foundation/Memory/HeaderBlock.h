#pragma once
// Block layout shared by the header-based allocators: the returned pointer is preceded by a u64 header of
// (requested size * 2 + padded flag). The system block starts `pad` bytes before the header; pad bytes are
// 0xAA and, when there are any, the pad count is kept as a u32 just below the header.
#include <cstdint>
#include <cstring>

namespace HeaderBlock
{
// System bytes needed for a block of `size` at `alignment`; false when that does not fit in 64 bits.
inline bool SystemSize(uint64_t size, uint64_t alignment, uint64_t& result)
{
    if (size > UINT64_MAX - alignment - 7 || size > (UINT64_MAX >> 1))
        return false;
    result = size + alignment + 7;
    return true;
}

inline uint64_t PadFor(const void* systemBlock, uint64_t alignment)
{
    const uint64_t at = reinterpret_cast<uintptr_t>(systemBlock) + 8;
    // The manager hands on powers of two only: a mask then, where a division would cost a few dozen cycles.
    const uint64_t misalign = (alignment & (alignment - 1)) == 0 ? at & (alignment - 1) : at % alignment;
    return misalign == 0 ? 0 : alignment - misalign;
}

// Writes pad and header into a system block; returns the caller's pointer.
inline void* Place(void* systemBlock, uint64_t size, uint64_t alignment)
{
    char* base = static_cast<char*>(systemBlock);
    uint64_t pad = PadFor(systemBlock, alignment);
    if (pad != 0)
    {
        // 16-byte alignment on a 16-aligned system block always pads 8 bytes: no call for those.
        if (pad == 8)
        {
            const uint64_t fill = 0xAAAAAAAAAAAAAAAAull;
            memcpy(base, &fill, 8);
        }
        else
            memset(base, 0xAA, pad);
        uint32_t pad32 = static_cast<uint32_t>(pad);
        memcpy(base + pad - 4, &pad32, 4);
    }
    uint64_t header = size * 2 + (pad != 0 ? 1 : 0);
    memcpy(base + pad, &header, 8);
    return base + pad + 8;
}

inline uint64_t Header(const void* ptr)
{
    uint64_t header;
    memcpy(&header, static_cast<const char*>(ptr) - 8, 8);
    return header;
}

inline uint64_t RequestedSize(const void* ptr) { return Header(ptr) >> 1; }

inline uint64_t Pad(const void* ptr)
{
    if ((Header(ptr) & 1) == 0)
        return 0;
    uint32_t pad;
    memcpy(&pad, static_cast<const char*>(ptr) - 12, 4);
    return pad;
}

// The pad of a block whose header has been read already.
inline uint64_t PadOf(const void* ptr, uint64_t header)
{
    if ((header & 1) == 0)
        return 0;
    uint32_t pad;
    memcpy(&pad, static_cast<const char*>(ptr) - 12, 4);
    return pad;
}

inline void* SystemBlock(void* ptr) { return static_cast<char*>(ptr) - 8 - Pad(ptr); }
} // namespace HeaderBlock
