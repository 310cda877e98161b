#pragma once
// Random numbers of the particle system. Every per-particle value comes from the particle's seed plus a
// fixed offset per use, so a particle draws the same value for one setting every time it is evaluated.
#include <cstdint>
#include <cstring>

// The first output of a xorshift128 generator seeded with x, scaled to [0, 1]: 23 bits times one unit
// above 2^-23, so the largest value rounds to exactly 1.
inline float RandomFromSeed(uint32_t x)
{
    const uint32_t t = x ^ (x << 11);
    const uint32_t w = x * 1790253981u + 1900727103u;
    const uint32_t bits = (w ^ (w >> 19) ^ t ^ (t >> 8)) & 0x7FFFFFu;
    const uint32_t scaleBits = 0x34000001u;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof(scale));
    return static_cast<float>(bits) * scale;
}

// Offsets added to a particle's seed for the draws of the core.
enum : uint32_t
{
    kParticleRandomStartSpeed = 0x96AA4DE3u,
    kParticleRandomInheritVelocity = 3401255u,
};
