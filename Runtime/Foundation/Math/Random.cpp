#include "Runtime/Foundation/Math/Random.h"

#include <ctime>

void SeedRandomState(RandomState& state, uint32_t seed)
{
    state.x = seed;
    state.y = state.x * 1812433253u + 1u;
    state.z = state.y * 1812433253u + 1u;
    state.w = state.z * 1812433253u + 1u;
}

void SeedRandomState4(RandomState4& out, uint32_t seed)
{
    for (int lane = 0; lane < 4; ++lane)
    {
        RandomState s;
        SeedRandomState(s, seed + 367u * static_cast<uint32_t>(lane));
        out.x[lane] = s.x;
        out.y[lane] = s.y;
        out.z[lane] = s.z;
        out.w[lane] = s.w;
    }
}

namespace
{
RandomState MakeInitialGlobalRandom()
{
    RandomState s;
    SeedRandomState(s, static_cast<uint32_t>(std::time(nullptr)));
    return s;
}

} // namespace

RandomState& GetGlobalRandom()
{
    // Seeded on first use, so that other units' static initialisers may already draw from it.
    static RandomState state = MakeInitialGlobalRandom();
    return state;
}

namespace
{
// Seeds at static initialisation even when nothing draws until much later.
[[maybe_unused]] const bool gGlobalRandomSeeded = (GetGlobalRandom(), true);
} // namespace

void SeedGlobalRandom(uint32_t seed)
{
    SeedRandomState(GetGlobalRandom(), seed);
}
