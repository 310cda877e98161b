#pragma once
// Whole groups of four particles in vector registers, for the modules' common case: curves in closed form
// evaluated at the particles' normalised ages. A group with a non-finite age takes the module's general
// path, which clamps such times.
#include <cstdint>

#include "Modules/Particles/MinMaxCurve.h"
#include "Modules/Particles/PolynomialCurve.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define PARTICLE_LANES 1

// A curve whose every value comes from its closed form, without a random factor.
inline bool ParticleCurveInClosedForm(const MinMaxCurve& c) { return c.mode == kMinMaxCurveCurve && c.IsOptimized() && c.maxCurve != nullptr; }

// The curve time (agePercent x 0.01) of four particles; false when one of them is not finite.
inline bool ParticleAgeTimes4(const float* agePercent, __m128& t)
{
    t = _mm_mul_ps(_mm_loadu_ps(agePercent), _mm_set1_ps(0.01f));
    return _mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(t, t), _mm_setzero_ps())) == 0xF;
}

inline __m128 ParticleCurve4(const OptimizedCurveLanes& lanes, __m128 t)
{
    float times[4], values[4];
    _mm_storeu_ps(times, t);
    lanes.Evaluate(times, values);
    return _mm_loadu_ps(values);
}

// Low 32 bits of a lane-wise product (the four-lane form of unsigned wrapping multiplication).
inline __m128i ParticleMultiply32(__m128i a, uint32_t b)
{
    const __m128i m = _mm_set1_epi32(static_cast<int32_t>(b));
    const __m128i even = _mm_mul_epu32(a, m);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), m);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// DrawParticleRandom for four seeds at once.
inline __m128 ParticleRandom4FromSeeds(const uint32_t* seeds, uint32_t salt)
{
    const __m128i x = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(seeds)), _mm_set1_epi32(static_cast<int32_t>(salt)));
    const __m128i w = _mm_add_epi32(ParticleMultiply32(x, 1790253981u), _mm_set1_epi32(1900727103));
    const __m128i t = _mm_xor_si128(x, _mm_slli_epi32(x, 11));
    const __m128i v = _mm_xor_si128(_mm_xor_si128(w, _mm_srli_epi32(w, 19)), _mm_xor_si128(t, _mm_srli_epi32(t, 8)));
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(0x7FFFFF))), _mm_set1_ps(1.192093e-7f));
}
#else
#define PARTICLE_LANES 0
#endif
