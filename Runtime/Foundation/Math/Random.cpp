#include "Runtime/Foundation/Math/Random.h"

#include <cerrno>
#include <cstdlib>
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
uint32_t InitialGlobalSeed()
{
    // A fixed seed from the environment makes a run repeatable; otherwise every run differs.
    if (const char* text = std::getenv("ORVIX_RANDOM_SEED"))
    {
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0' && errno == 0 && value <= 0xFFFFFFFFull)
            return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>(std::time(nullptr));
}

RandomState MakeInitialGlobalRandom()
{
    RandomState s;
    SeedRandomState(s, InitialGlobalSeed());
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
