#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

void DrawParticleRandom3(uint32_t seed, uint32_t salt, float out[3])
{
    ParticleRandom random;
    random.Seed(seed + salt);
    const uint32_t scaleBits = 0x34000001u;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof(scale));
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(random.Next() & 0x7FFFFFu) * scale;
}
