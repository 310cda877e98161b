#pragma once
// xorshift128 random numbers: the process-wide generator and lane-interleaved four-lane states.
#include <bit>
#include <cstddef>
#include <cstdint>

struct RandomState
{
    uint32_t x, y, z, w;

    uint32_t Get()
    {
        uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
    // [0, 1], both ends reachable.
    float GetFloat() { return RandomUnitFloat(Get()); }

    static float RandomUnitFloat(uint32_t value);
};

static_assert(sizeof(RandomState) == 16 && offsetof(RandomState, w) == 12, "random state is x, y, z, w");

// Four independent generators stored lane by lane: four x values, four y, four z, four w.
struct RandomState4
{
    uint32_t x[4], y[4], z[4], w[4];
};

static_assert(sizeof(RandomState4) == 64 && offsetof(RandomState4, w) == 48, "four-lane random state is interleaved");

void SeedRandomState(RandomState& state, uint32_t seed);
// Lane i is seeded with seed + 367 i.
void SeedRandomState4(RandomState4& out, uint32_t seed);

// Seeded at static initialisation from the current time in seconds. Main thread only.
RandomState& GetGlobalRandom();
void SeedGlobalRandom(uint32_t seed);

inline float RandomState::RandomUnitFloat(uint32_t value)
{
    // 1 / 8388607 rounded up (bits 0x34000001), so that 0x7FFFFF maps to exactly 1.
    constexpr float kScale = std::bit_cast<float>(0x34000001u);
    return static_cast<float>(value & 0x7FFFFFu) * kScale;
}
