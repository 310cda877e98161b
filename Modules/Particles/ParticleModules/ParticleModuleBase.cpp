/*
 * Supplies the arithmetic that particle modules share: repeatable random draws, clamps for
 * settings, and the mapping from speed to curve time. For the last, ComputeSpeedRange is called
 * once for a range and its scale and offset are passed to SpeedCurveTime for each speed.
 */
#include "Modules/Particles/ParticleModules/ParticleModuleBase.h"

#include <cmath>
#include <cstring>

#include "Modules/Particles/ParticleStorage.h"

void DrawParticleRandom3(uint32_t seed, uint32_t salt, float out[3])
{
    ParticleRandom random;
    random.Seed(seed + salt);
    // This scale is one float step above 2^-23, so the largest draw, 0x7FFFFF, rounds to exactly
    // 1.
    const uint32_t scaleBits = 0x34000001u;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof(scale));
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<float>(random.Next() & 0x7FFFFFu) * scale;
}

float ClampParticleSetting(float value, float low, float high)
{
    // NaN fails both comparisons below and would otherwise be returned unchanged.
    if (std::isnan(value))
        return low;
    return value < low ? low : (value > high ? high : value);
}

int32_t ClampParticleSetting(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

void ClampParticleCurveScalar(MinMaxCurve& curve, float low, float high)
{
    curve.scalar = ClampParticleSetting(curve.scalar, low, high);
    curve.Rebuild();
}

void ParticleRandom4Next(ParticleRandom4& r, uint32_t out[4])
{
    for (int k = 0; k < 4; ++k)
    {
        // Taken before the words shift down, since x is overwritten on the next line.
        const uint32_t t = r.x[k] ^ (r.x[k] << 11);
        r.x[k] = r.y[k];
        r.y[k] = r.z[k];
        r.z[k] = r.w[k];
        r.w[k] = r.w[k] ^ (r.w[k] >> 19) ^ t ^ (t >> 8);
        out[k] = r.w[k];
    }
}

void ParticleRandom4Floats(ParticleRandom4& random, float out[4])
{
    uint32_t bits[4];
    ParticleRandom4Next(random, bits);
    for (int k = 0; k < 4; ++k)
        out[k] = ParticleRandomBitsToFloat(bits[k]);
}

void ComputeSpeedRange(const ParticleSpeedRange& range, float& scale, float& offset)
{
    // A range of 2 to 6 gives scale 0.25 and offset -0.5, so speed 4 maps to time 0.5.
    scale = 1.0f / (range.y - range.x);
    offset = -(range.x * scale);
}

float ParticleSpeed(const ParticleStorage& p, size_t i)
{
    const float x = p.velocityX[i] + p.animatedVelocityX[i];
    const float y = p.velocityY[i] + p.animatedVelocityY[i];
    const float z = p.velocityZ[i] + p.animatedVelocityZ[i];
    return std::sqrt(x * x + y * y + z * z);
}

float SpeedCurveTime(float speed, float scale, float offset)
{
    const float t = speed * scale + offset;
    return t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
}
