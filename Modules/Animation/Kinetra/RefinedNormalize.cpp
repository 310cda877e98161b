#include "Modules/Animation/Kinetra/RefinedNormalize.h"

#include <array>
#include <bit>

namespace kinetra
{
namespace
{
// 1 / sqrt(m) at the start of each of 256 equal steps: 128 over m in [1, 2), 128 over [2, 4). Starting a step
// exactly makes the estimate of a power of four exact, so a unit quaternion comes out unchanged.
constexpr std::array<float, 256> kInverseSqrtSteps = [] {
    std::array<float, 256> steps{};
    for (int i = 0; i < 256; ++i)
    {
        const double m = (i < 128 ? 1.0 : 2.0) * (1.0 + (i & 127) / 128.0);
        double y = 0.7;
        for (int k = 0; k < 40; ++k)
            y = y * (1.5 - 0.5 * m * y * y);
        steps[i] = static_cast<float>(y);
    }
    return steps;
}();
} // namespace

const float* InverseSqrtSteps() { return kInverseSqrtSteps.data(); }

float InverseSqrtEstimate(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int32_t exponent = static_cast<int32_t>(bits >> 23) - 127;
    const uint32_t odd = static_cast<uint32_t>(exponent) & 1u;
    const int32_t half = (exponent - static_cast<int32_t>(odd)) / 2;
    return kInverseSqrtSteps[(odd << 7) | ((bits >> 16) & 0x7Fu)] * std::bit_cast<float>(static_cast<uint32_t>(127 - half) << 23);
}
} // namespace kinetra
