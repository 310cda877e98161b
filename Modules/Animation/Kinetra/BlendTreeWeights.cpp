/*
 * Computes how one blend node shares its weight among its children for a sample position. The 1D
 * and simple directional functions interpolate between the children around the sample; the two
 * freeform ones give a child the smallest of its influences against its neighbours, then
 * normalise. Nothing is allocated or kept between calls: the caller supplies the arrays, and for
 * the freeform functions scratch space that they fill first.
 */
#include "Modules/Animation/Kinetra/BlendTreeWeights.h"

#include <algorithm>
#include <cmath>

namespace kinetra
{
void Blend1dWeights(const float* t, uint32_t count, float* weights, float x)
{
    if (count == 0)
        return;
    // The clamp needs the first threshold to be no greater than the last. A NaN passes through it
    // unchanged, hence the separate test.
    x = std::clamp(x, t[0], t[count - 1]);
    if (std::isnan(x))
        x = t[0];
    // With thresholds 0, 1 and 3, x = 2 gives child 0 nothing, child 1 (2 - 3) / (1 - 3) = 0.5 and
    // child 2 (2 - 1) / (3 - 1) = 0.5.
    for (uint32_t i = 0; i < count; ++i)
    {
        float w;
        if (x >= t[i])
        {
            // The equality test keeps two equal thresholds from dividing 0 by 0.
            if (i + 1 == count)
                w = 1.0f;
            else if (x > t[i + 1])
                w = 0.0f;
            else if (t[i] == t[i + 1])
                w = 1.0f;
            else
                w = (x - t[i + 1]) / (t[i] - t[i + 1]);
        }
        else
        {
            if (i == 0)
                w = 1.0f;
            else if (x < t[i - 1])
                w = 0.0f;
            else if (t[i] == t[i - 1])
                w = 1.0f;
            else
                w = (x - t[i - 1]) / (t[i] - t[i - 1]);
        }
        weights[i] = w;
    }
}

void Blend2dSimpleDirectionalWeights(const float* p, uint32_t n, float* weights, float x, float y)
{
    if (n == 0)
        return;
    std::fill(weights, weights + n, 0.0f);
    // A single child takes the whole weight wherever it lies, even without a stored position.
    if (n == 1)
    {
        weights[0] = 1.0f;
        return;
    }
    if (p == nullptr)
        return;
    // A sample at the origin has no direction, so the first child there takes everything; without
    // one, all share evenly.
    if (x == 0.0f && y == 0.0f)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (p[2 * i] == 0.0f && p[2 * i + 1] == 0.0f)
            {
                weights[i] = 1.0f;
                return;
            }
        for (uint32_t i = 0; i < n; ++i)
            weights[i] = 1.0f / float(n);
        return;
    }
    int centre = -1, a = -1, b = -1;
    float bestA = -100000.0f, bestB = -100000.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float px = p[2 * i], py = p[2 * i + 1];
        if (px == 0.0f && py == 0.0f)
        {
            // With a second child at the origin no blend is made, and every weight stays 0.
            if (centre >= 0)
            {
                std::fill(weights, weights + n, 0.0f);
                return;
            }
            centre = int(i);
            continue;
        }
        const float len = std::sqrt(px * px + py * py);
        const float ux = px / len, uy = py / len;
        // The dot product grows as the angle to the sample shrinks, and the sign of the cross
        // product tells the side. So a ends as the nearest child on one side and b as the nearest
        // on the other, where a child exactly in line also counts.
        const float dot = ux * x + uy * y;
        const float cross = ux * y - uy * x;
        if (cross > 0.0f)
        {
            if (dot > bestA)
            {
                bestA = dot;
                a = int(i);
            }
        }
        else if (dot > bestB)
        {
            bestB = dot;
            b = int(i);
        }
    }
    // The share left for the centre; it stays 1 when one side has no child.
    float h = 1.0f;
    if (a >= 0 && b >= 0)
    {
        const float ax = p[2 * a], ay = p[2 * a + 1], bx = p[2 * b], by = p[2 * b + 1];
        // Solves sample = wa * A + wb * B. For A (1, 0), B (0, 1) and sample (0.25, 0.5), wa is
        // 0.25, wb is 0.5 and h is 0.25.
        const float det = ax * by - ay * bx;
        float wa = det != 0.0f ? (by * x - bx * y) / det : 0.0f;
        float wb = det != 0.0f ? (ax * y - ay * x) / det : 0.0f;
        h = 1.0f - wa - wb;
        // Beyond the line between the two children the weights are scaled to sum to 1: 1 and 2
        // become 1/3 and 2/3, with nothing left for the centre.
        if (h < 0.0f)
        {
            const float s = wa + wb;
            wa = wa / s;
            wb = wb / s;
            h = 0.0f;
        }
        else if (h > 1.0f)
        {
            h = 1.0f;
            wa = wb = 0.0f;
        }
        weights[a] = std::isfinite(wa) ? wa : 0.0f;
        weights[b] = std::isfinite(wb) ? wb : 0.0f;
    }
    // Without a centre child its share is spread over all children, added to what a and b already
    // hold.
    if (centre >= 0)
        weights[centre] = h;
    else
        for (uint32_t i = 0; i < n; ++i)
            weights[i] += h / float(n);
}

namespace
{
// The signed angle from a child's direction to the sample direction; 0 when either is the origin.
float FreeformAngle(float px, float py, float x, float y, float g)
{
    if ((x == 0.0f && y == 0.0f) || (px == 0.0f && py == 0.0f))
        return 0.0f;
    const float len = std::sqrt(px * px + py * py);
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const float c = std::clamp((px * x + py * y) / (g * len), -1.0f, 1.0f);
    const float angle = std::acos(c);
    return px * y - py * x < 0.0f ? -angle : angle;
}

float FreeformDirectionalPairWeight(const Blend2dArrays& d, const float* angles, const float* magnitudeTerms,
                                    uint32_t i, uint32_t j, float x, float y)
{
    const uint32_t k = j * d.count + i;
    float c = d.pairVectors[2 * k];
    const float dd = d.pairVectors[2 * k + 1];
    const float f = d.pairAvgMagInv[k];
    float a = angles[i];
    const bool iAtOrigin = d.positions[2 * i] == 0.0f && d.positions[2 * i + 1] == 0.0f;
    const bool jAtOrigin = d.positions[2 * j] == 0.0f && d.positions[2 * j + 1] == 0.0f;
    // A child at the origin has no angle, so the stored angle part is replaced by the sample's
    // angle to the other child of the pair.
    if (iAtOrigin)
        c = angles[j];
    else if (jAtOrigin)
        c = angles[i];
    else if (c == 0.0f || (x == 0.0f && y == 0.0f))
        a = c;
    const float denominator = dd * dd + c * c;
    if (denominator == 0.0f)
        return 0.0f;
    // This is 1 at child i and falls along the pair vector: with c = 1, dd = 0 and a = 0.25 it is
    // 0.75.
    return 1.0f - (dd * magnitudeTerms[i] * f + c * a) / denominator;
}

void NormalizeFreeformWeights(float* weights, uint32_t n)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        sum += weights[i];
    // A NaN sum fails this test as well and gives even weights.
    if (sum > 0.0f)
        for (uint32_t i = 0; i < n; ++i)
            weights[i] /= sum;
    else
        for (uint32_t i = 0; i < n; ++i)
            weights[i] = 1.0f / float(n);
}
} // namespace

void Blend2dFreeformDirectionalWeights(const Blend2dArrays& d, float* weights, float* scratch, float x, float y)
{
    const uint32_t n = d.count;
    if (n == 0)
        return;
    const float g = std::sqrt(x * x + y * y);
    float* angles = scratch;
    float* magnitudeTerms = scratch + n;
    for (uint32_t i = 0; i < n; ++i)
    {
        angles[i] = FreeformAngle(d.positions[2 * i], d.positions[2 * i + 1], x, y, g);
        magnitudeTerms[i] = g - d.magnitudes[i];
    }
    constexpr float kPi = 3.14159265358979323846f;
    for (uint32_t i = 0; i < n; ++i)
    {
        // Caps the weight by direction: 1 when the sample lies in line with the child, 0 when it
        // lies opposite.
        float w = 1.0f - std::fabs(angles[i]) / kPi;
        const MotionNeighborList& list = d.neighbors[i];
        for (uint32_t m = 0; m < list.m_Count; ++m)
        {
            const float h = FreeformDirectionalPairWeight(d, angles, magnitudeTerms, i, list.m_NeighborArray[m], x, y);
            // Written as a negation so that a NaN influence also silences the child.
            if (!(h > 0.0f))
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        weights[i] = w;
    }
    NormalizeFreeformWeights(weights, n);
}

void Blend2dFreeformCartesianWeights(const Blend2dArrays& d, float* weights, float* scratch, float x, float y)
{
    const uint32_t n = d.count;
    if (n == 0)
        return;
    for (uint32_t i = 0; i < n; ++i)
    {
        scratch[2 * i] = x - d.positions[2 * i];
        scratch[2 * i + 1] = y - d.positions[2 * i + 1];
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        float w = 1.0f;
        const MotionNeighborList& list = d.neighbors[i];
        for (uint32_t m = 0; m < list.m_Count; ++m)
        {
            const uint32_t j = list.m_NeighborArray[m];
            // A list may name the child itself; that entry is passed over.
            if (j == i)
                continue;
            const uint32_t k = j * n + i;
            // Projects the sample's offset from child i onto the pair vector: offset (1, 0),
            // vector (2, 0) and factor 0.25 give 1 - 2 * 0.25 = 0.5.
            const float h = 1.0f - (scratch[2 * i] * d.pairVectors[2 * k] + scratch[2 * i + 1] * d.pairVectors[2 * k + 1]) *
                                       d.pairAvgMagInv[k];
            if (h < 0.0f)
            {
                w = 0.0f;
                break;
            }
            w = std::min(w, h);
        }
        weights[i] = w;
    }
    // Every weight 0 (a sample outside every band) shares the blend evenly rather than dividing by 0.
    NormalizeFreeformWeights(weights, n);
}
} // namespace kinetra
