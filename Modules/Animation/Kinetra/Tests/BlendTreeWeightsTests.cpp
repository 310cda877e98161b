#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/BlendTreeWeights.h"

using namespace kinetra;

namespace
{
TEST(KinetraBlendWeights, OneDimensionalTents)
{
    const float thresholds[] = {0.0f, 1.0f, 1.0f, 3.0f};
    const struct
    {
        uint32_t count;
        float x;
        std::vector<float> weights;
    } cases[] = {
        {2, 2.0f, {0, 1}},
        {2, -1.0f, {1, 0}},
        {2, 0.25f, {0.75f, 0.25f}},
        {2, 1.0f, {0, 1}},
        {4, 2.0f, {0, 0, 0.5f, 0.5f}},
        {4, 1.0f, {0, 1, 1, 0}}, // equal thresholds both take the sample
        {1, 7.0f, {1}},
    };
    for (const auto& c : cases)
    {
        std::vector<float> w(c.count, -1.0f);
        Blend1dWeights(thresholds, c.count, w.data(), c.x);
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_FLOAT_EQ(w[i], c.weights[i]) << "count " << c.count << " x " << c.x << " child " << i;
    }
}

TEST(KinetraBlendWeights, SimpleDirectional)
{
    const float centred[] = {0, 0, 1, 0, 0, 1};
    const float noCentre[] = {1, 0, 0, 1, -1, 0, 0, -1};
    const float twoCentres[] = {0, 0, 0, 0, 1, 0};
    const struct
    {
        const float* positions;
        uint32_t count;
        float x, y;
        std::vector<float> weights;
    } cases[] = {
        {centred, 3, 0.5f, 0.5f, {0, 0.5f, 0.5f}},
        {centred, 3, 0.25f, 0.25f, {0.5f, 0.25f, 0.25f}},
        {centred, 3, 2.0f, 2.0f, {0, 0.5f, 0.5f}},    // outside the triangle the directions share 1
        {centred, 3, 0.0f, 0.0f, {1, 0, 0}},
        {noCentre, 4, 0.0f, 0.0f, {0.25f, 0.25f, 0.25f, 0.25f}},
        {noCentre, 4, 0.5f, 0.0f, {0.625f, 0.125f, 0.125f, 0.125f}}, // the rest spreads over every child
        {twoCentres, 3, 1.0f, 0.0f, {0, 0, 0}},
        {nullptr, 1, 0.5f, 0.5f, {1}},       // a lone child needs no position
        {nullptr, 2, 0.5f, 0.5f, {0, 0}},    // without positions the weights are only cleared
    };
    for (const auto& c : cases)
    {
        std::vector<float> w(c.count, -1.0f);
        Blend2dSimpleDirectionalWeights(c.positions, c.count, w.data(), c.x, c.y);
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_NEAR(w[i], c.weights[i], 1e-6f) << "P (" << c.x << ", " << c.y << ") child " << i;
    }
}

// Two children on a line with each other as neighbour: the cartesian bands fall off linearly between them.
TEST(KinetraBlendWeights, FreeformBandsSumToOne)
{
    const float positions[] = {0, 0, 2, 0};
    const float magnitudes[] = {0, 2};
    // Pair (i, j) at j * 2 + i: vector from i to j and the inverse of its squared length.
    const float pairVectors[] = {0, 0, -2, 0, 2, 0, 0, 0};
    const float pairInv[] = {0, 0.25f, 0.25f, 0};
    uint32_t n0[] = {1}, n1[] = {0};
    MotionNeighborList neighbors[2];
    neighbors[0].m_Count = neighbors[1].m_Count = 1;
    neighbors[0].m_NeighborArray.Set(n0);
    neighbors[1].m_NeighborArray.Set(n1);
    Blend2dArrays d{positions, magnitudes, pairVectors, pairInv, neighbors, 2};
    float w[2], scratch[4];
    Blend2dFreeformCartesianWeights(d, w, scratch, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(w[0], 0.75f);
    EXPECT_FLOAT_EQ(w[1], 0.25f);
    Blend2dFreeformCartesianWeights(d, w, scratch, 0.5f, 5.0f); // off the line the bands still share
    EXPECT_FLOAT_EQ(w[0] + w[1], 1.0f);
    // Directional: the sample on child 1's direction gives it all the weight.
    const float dirPairVectors[] = {0, 0, 0, 2, 0, 2, 0, 0}; // (angle difference, magnitude difference)
    Blend2dArrays dd{positions, magnitudes, dirPairVectors, pairInv, neighbors, 2};
    Blend2dFreeformDirectionalWeights(dd, w, scratch, 2.0f, 0.0f);
    EXPECT_FLOAT_EQ(w[0] + w[1], 1.0f);
    EXPECT_GT(w[1], w[0]);
}
// The directional bands fall off with the angle between two directions and, from a centre child, with the
// magnitude; the pair (i, j) is read at j * count + i, so each child sees the pair from itself.
TEST(KinetraBlendWeights, FreeformDirectionalByAngleAndMagnitude)
{
    constexpr float kPi = 3.14159265f;
    const float cos30 = std::sqrt(3.0f) / 2.0f;
    uint32_t n0[] = {1}, n1[] = {0};
    MotionNeighborList neighbors[2];
    neighbors[0].m_Count = neighbors[1].m_Count = 1;
    neighbors[0].m_NeighborArray.Set(n0);
    neighbors[1].m_NeighborArray.Set(n1);
    const float inv[] = {0, 1, 1, 0};
    // Two directions 90 degrees apart; pair vectors hold (signed angle from i to j, magnitude difference).
    const float square[] = {1, 0, 0, 1};
    const float unit[] = {1, 1};
    const float turns[] = {0, 0, -kPi / 2, 0, kPi / 2, 0, 0, 0};
    // A centre child and one direction: the stored angles are replaced by the children's own.
    const float centred[] = {0, 0, 1, 0};
    const float steps[] = {0, 1};
    const float rises[] = {0, 0, 0.7f, -1, 0.7f, 1, 0, 0};
    const struct
    {
        const float *positions, *magnitudes, *pairs;
        float x, y, w0, w1;
    } cases[] = {
        {square, unit, turns, cos30, 0.5f, 2.0f / 3.0f, 1.0f / 3.0f}, // 30 of 90 degrees towards child 1
        {square, unit, turns, 0.5f, cos30, 1.0f / 3.0f, 2.0f / 3.0f},
        {centred, steps, rises, 0.25f, 0.0f, 0.75f, 0.25f}, // a quarter of the way out
    };
    for (const auto& c : cases)
    {
        const Blend2dArrays d{c.positions, c.magnitudes, c.pairs, inv, neighbors, 2};
        float w[2], scratch[4];
        Blend2dFreeformDirectionalWeights(d, w, scratch, c.x, c.y);
        EXPECT_NEAR(w[0], c.w0, 1e-5f) << "P (" << c.x << ", " << c.y << ")";
        EXPECT_NEAR(w[1], c.w1, 1e-5f) << "P (" << c.x << ", " << c.y << ")";
    }
}
} // namespace
