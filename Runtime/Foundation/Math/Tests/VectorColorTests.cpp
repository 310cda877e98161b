/*
 * Checks robust normalising, colour conversion and parsing, the random generators, spherical
 * harmonics and the half-float table, mainly against fixed numbers and tables of cases. Several
 * tests fill an output with odd values first, to prove that the call overwrites it. Only the
 * global generator is shared state, and the test that uses it seeds it before each sequence.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/FloatConversion.h"
#include "Runtime/Foundation/Math/Random.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Math/Tests/MathTestSupport.h"
#include "Runtime/Foundation/Strings/CoreString.h"

TEST(VectorTests, NormalizeRobust)
{
    struct Case { Vector3f in; float tolerance; Vector3f out; float invLength; };
    const float r2 = 0.70710678f;
    const Case cases[] = {
        { Vector3f(3, 4, 0), 0.0f, Vector3f(0.6f, 0.8f, 0), 0.2f },
        { Vector3f(0, 0, -2), 0.0f, Vector3f(0, 0, -1), 0.5f },
        { Vector3f(1e-30f, 0, 0), 0.0f, Vector3f(1, 0, 0), 1e30f },        // squares would underflow
        { Vector3f(3e30f, -4e30f, 0), 0.0f, Vector3f(0.6f, -0.8f, 0), 2e-31f }, // squares would overflow
        { Vector3f(-1, 1, 0), 0.0f, Vector3f(-r2, r2, 0), r2 },             // tie: x is taken as the largest
        { Vector3f(0.001f, 2, 0.001f), 0.01f, Vector3f(0, 1, 0), 0.5f },    // small components dropped
        { Vector3f(0.001f, -0.001f, 0), 0.01f, Vector3f(0, 1, 0), 0.0f },   // nothing left
        { Vector3f::zero, 0.0f, Vector3f(0, 1, 0), 0.0f },
    };
    for (const Case& c : cases)
    {
        // An impossible inverse length shows whether the call writes it, which it must do even
        // when nothing is left to normalise.
        float inv = -1.0f;
        Vector3f v = NormalizeRobust(c.in, inv, c.tolerance);
        EXPECT_TRUE(VectorsNear(v, c.out, 1e-6f)) << c.in.x << ' ' << c.in.y << ' ' << c.in.z;
        // The tolerance is relative, since the expected values run from 2e-31 to 1e30. For an
        // expected 0 it becomes 0 and demands an exact match.
        EXPECT_NEAR(inv, c.invLength, std::fabs(c.invLength) * 1e-6f);
    }
}

TEST(ColorTests, Temperature)
{
    ColorRGBA daylight = ColorTemperatureToRGB(6500.0f);
    EXPECT_EQ(daylight.r, 1.0f);
    EXPECT_LT(daylight.b, 1.0f);
    EXPECT_NEAR(daylight.b, 0.98279f, 1e-4f);
    EXPECT_EQ(daylight.a, 1.0f);

    // Temperatures below 1000 take the colour of 1000, and those above 40000 the colour of 40000.
    ColorRGBA candle = ColorTemperatureToRGB(800.0f);
    ColorRGBA atThousand = ColorTemperatureToRGB(1000.0f);
    EXPECT_EQ(candle, atThousand);
    EXPECT_NEAR(candle.g, 0.041611f, 1e-5f);
    EXPECT_NEAR(candle.b, 0.0033367f, 1e-5f);

    ColorRGBA sky = ColorTemperatureToRGB(10000.0f);
    EXPECT_EQ(sky.b, 1.0f);
    EXPECT_LT(sky.r, 1.0f);
    EXPECT_EQ(ColorTemperatureToRGB(90000.0f), ColorTemperatureToRGB(40000.0f));

    // The sweep starts below the lower limit and ends above the upper one, so it covers both
    // clamped ends.
    for (float k = 0.0f; k <= 45000.0f; k += 250.0f)
    {
        ColorRGBA c = ColorTemperatureToRGB(k);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_GE(c[i], 0.0f) << k;
            EXPECT_LE(c[i], 1.0f) << k;
        }
    }
}

TEST(ColorTests, ParseHtmlColorString)
{
    struct Case { const char* text; bool ok; ColorRGBA32 color; };
    const ColorRGBA32 white(255, 255, 255, 255);
    // Three or four digits are doubled, so f becomes ff; a fourth or eighth digit group is alpha,
    // which is 255 when absent. Names ignore case but must match in full, so both "re" and "redd"
    // fail.
    const Case cases[] = {
        { "#f00", true, ColorRGBA32(255, 0, 0, 255) },
        { "#ff00", true, ColorRGBA32(255, 255, 0, 0) },
        { "#aAbBcC", true, ColorRGBA32(170, 187, 204, 255) },
        { "#FF000080", true, ColorRGBA32(255, 0, 0, 128) },
        { "Red", true, ColorRGBA32(255, 0, 0, 255) },
        { "DARKBLUE", true, ColorRGBA32(0, 0, 160, 255) },
        { "grey", true, ColorRGBA32(128, 128, 128, 255) },
        { "magenta", true, ColorRGBA32(255, 0, 255, 255) },
        { "#12345g", false, white },
        { "#1 2", false, white },
        { "#", false, white },
        { "#12", false, white },
        { "#123456789", false, white },
        { "gray", false, white },
        { "redd", false, white },
        { "re", false, white },
        { "", false, white },
    };
    for (const Case& c : cases)
    {
        // The odd starting colour proves that a failed parse still writes opaque white.
        ColorRGBA32 out(1, 2, 3, 4);
        EXPECT_EQ(ParseHtmlColorString(CoreString(c.text), &out), c.ok) << c.text;
        EXPECT_EQ(out, c.color) << c.text;
    }
}

TEST(ColorTests, ByteConversion)
{
    // Values are clamped and then rounded to the nearest byte: 0.5 x 255 = 127.5 becomes 128.
    EXPECT_EQ(ColorRGBAToColorRGBA32(ColorRGBA(2.0f, -1.0f, 0.5f, 1.0f)), ColorRGBA32(255, 0, 128, 255));
    // NaN becomes 0. The others sit on either side of a rounding step: 0.51 goes to 1, 0.255 to 0
    // and 254.49 to 254.
    EXPECT_EQ(ColorRGBAToColorRGBA32(ColorRGBA(std::numeric_limits<float>::quiet_NaN(), 0.002f, 0.001f, 0.998f)), ColorRGBA32(0, 1, 0, 254));
    EXPECT_EQ(ColorRGBA32ToColorRGBA(ColorRGBA32(255, 0, 51, 255)), ColorRGBA(1.0f, 0.0f, 0.2f, 1.0f));
}

TEST(RandomTests, SeedingAndSteps)
{
    RandomState r;
    SeedRandomState(r, 0);
    EXPECT_EQ(r.x, 0u);
    EXPECT_EQ(r.y, 1u);
    EXPECT_EQ(r.z, 1812433254u);
    EXPECT_EQ(r.w, 1900727103u); // 1812433253 x 1812433254 + 1 modulo 2^32
    // These outputs pin the step as well as the seeding. As x is 0, the first is just w ^ (w >>
    // 19), or 1900727103 ^ 3625.
    EXPECT_EQ(r.Get(), 1900725526u);
    EXPECT_EQ(r.Get(), 1900725046u);
    EXPECT_EQ(r.Get(), 559298752u);

    RandomState4 lanes;
    SeedRandomState4(lanes, 1000);
    for (int lane = 0; lane < 4; ++lane)
    {
        RandomState single;
        // Each lane must match a scalar generator with its own seed: 1000, 1367, 1734 and 2101.
        SeedRandomState(single, 1000 + 367 * lane);
        EXPECT_EQ(lanes.x[lane], single.x);
        EXPECT_EQ(lanes.y[lane], single.y);
        EXPECT_EQ(lanes.z[lane], single.z);
        EXPECT_EQ(lanes.w[lane], single.w);
    }
}

TEST(RandomTests, UnitFloatReachesBothEnds)
{
    EXPECT_EQ(RandomState::RandomUnitFloat(0), 0.0f);
    EXPECT_EQ(RandomState::RandomUnitFloat(0x7FFFFF), 1.0f);
    EXPECT_EQ(RandomState::RandomUnitFloat(0xFF800000u), 0.0f); // only the low 23 bits count
    // The divisor is 0x7FFFFF, not 2^23, so that 1.0 can be reached. The midpoint is therefore a
    // touch above 0.5 and needs the tolerant comparison.
    EXPECT_FLOAT_EQ(RandomState::RandomUnitFloat(0x400000), 0.5f);
}

TEST(RandomTests, GlobalGeneratorCanBeSeeded)
{
    SeedGlobalRandom(42);
    uint32_t first = GetGlobalRandom().Get();
    // Both calls advance the same state, so the replay below has to make them in the same order.
    float second = GetGlobalRandom().GetFloat();
    SeedGlobalRandom(42);
    EXPECT_EQ(GetGlobalRandom().Get(), first);
    EXPECT_EQ(GetGlobalRandom().GetFloat(), second);
}

TEST(SphericalHarmonicsTests, AddingAndScaling)
{
    SphericalHarmonicsL2 a, b;
    for (int i = 0; i < 27; ++i)
    {
        a.sh[i] = 5.0f;
        b.sh[i] = static_cast<float>(i);
    }
    // The fives written above would show in the sums if clearing missed a coefficient.
    SHClear(a);
    SHAddAmbient(a, ColorRGBA(0.25f, 0.5f, 0.75f, 9.0f));
    SHAddWeighted(a, b, 2.0f);
    SHAdd(a, b);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 9; ++k)
            EXPECT_FLOAT_EQ(a.Get(c, k), 3.0f * (9 * c + k) + (k == 0 ? 0.25f * (c + 1) : 0.0f));
}

TEST(SphericalHarmonicsTests, DirectionalLight)
{
    SphericalHarmonicsL2 sh;
    SHClear(sh);
    SHAddDirectionalLight(sh, Vector3f(0, 1, 0), ColorRGBA(1, 0, 0.5f, 1));
    const float n = 2.956793f;
    // Along y the terms containing x or z vanish. What remains is the constant, y itself, z² - 1/3
    // = -1/3 at k = 6 and x² - y² = -1 at k = 8.
    const float expected[9] = {
        n * 0.2820948f * 0.28209478f,
        n * 0.48860252f * 0.32573497f,
        0, 0, 0, 0,
        n * -0.33333334f * 0.9461747f * 0.07884789f,
        0,
        n * -1.0f * 0.54627424f * 0.13656855f,
    };
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_NEAR(sh.Get(0, k), expected[k], 1e-6f) << k;
        EXPECT_EQ(sh.Get(1, k), 0.0f) << k;
        EXPECT_NEAR(sh.Get(2, k), expected[k] * 0.5f, 1e-6f) << k;
    }

    // The x and z terms follow their own axes.
    SHClear(sh);
    SHAddDirectionalLight(sh, Normalize(Vector3f(1, 0, 1)), ColorRGBA(1, 1, 1, 1));
    EXPECT_NEAR(sh.Get(0, 3), sh.Get(0, 2), 1e-7f);
    // x and z are both 0.7071, so their product is the 0.5 in this term.
    EXPECT_NEAR(sh.Get(0, 7), n * 0.5f * 1.0925485f * 0.2731371f, 1e-6f);
    EXPECT_EQ(sh.Get(0, 1), 0.0f);
}

TEST(SphericalHarmonicsTests, ShaderConstantsLayout)
{
    SphericalHarmonicsL2 sh;
    for (int i = 0; i < 27; ++i)
        sh.sh[i] = static_cast<float>(i);
    Vector4f out[kSHShaderConstantCount];
    SHToShaderConstants(sh, out);
    for (int c = 0; c < 3; ++c)
    {
        float k = 9.0f * c;
        // The k + 6 term stands for 3z² - 1. Its -1 is folded into the constant here and its 3
        // into the z² factor below: channel 1 gives (12, 10, 11, -6) and then (13, 14, 45, 16).
        EXPECT_EQ(out[c], Vector4f(k + 3, k + 1, k + 2, k - (k + 6)));
        EXPECT_EQ(out[3 + c], Vector4f(k + 4, k + 5, 3 * (k + 6), k + 7));
    }
    // The last coefficient of each channel shares one vector, filled up with 1.
    EXPECT_EQ(out[6], Vector4f(8, 17, 26, 1));
}

TEST(FloatConversionTests, HalfTableEntries)
{
    struct Case { int exponent; uint32_t base; uint32_t shift; };
    // Bases are twice the half-float bit pattern: 1.0 is 0x3C00 and its base 0x7800. The extra low
    // bit lets 2^-25, half the smallest half-float, still register as 1. A shift of 24 drops the
    // whole mantissa, while exponent 128 keeps its upper bits, so NaN stays apart from infinity.
    const Case cases[] = {
        { -127, 0, 24 }, { -26, 0, 24 }, { -25, 0x0400 >> 10, 23 }, { -20, 0x0400 >> 5, 18 }, { -15, 0x0400, 13 },
        { -14, 1u << 11, 12 }, { 0, 15u << 11, 12 }, { 15, 30u << 11, 12 }, { 16, 0xF800, 24 }, { 127, 0xF800, 24 },
        { 128, 0xF800, 12 },
    };
    const uint32_t* table = GetFloatToHalfTable();
    for (const Case& c : cases)
    {
        // Exponents -127 to 128 map to indices 0 to 255. An entry holds the base in its low 16
        // bits and the shift in the next 8.
        uint32_t entry = table[c.exponent + 127];
        EXPECT_EQ(entry & 0xFFFFu, c.base) << c.exponent;
        EXPECT_EQ((entry >> 16) & 0xFFu, c.shift) << c.exponent;
        EXPECT_EQ(entry >> 24, 0u) << c.exponent;
        EXPECT_EQ(FloatToHalfTableEntry(c.exponent), entry);
    }
    EXPECT_EQ(FloatToHalfTableEntry(129), 0u);
}
