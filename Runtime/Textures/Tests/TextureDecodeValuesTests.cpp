/*
 * Checks the four HDR decode values against a table of encodings, colour spaces and intensities,
 * then the shorter call that takes no intensity.
 */
#include <gtest/gtest.h>

#include "Runtime/Textures/TextureDecodeValues.h"

namespace
{
TEST(TextureDecodeValuesTest, EncodingsDecodeForBothColourSpaces)
{
    // The expected x values include powers of 2.2: 34.493244 is 5 raised to it and 4.594794 is 2
    // raised to it.
    const struct
    {
        int32_t encoding;
        bool gammaInLinear;
        int32_t colorSpace;
        float intensity;
        Vector4f expected;
    } cases[] = {
        {2, true, 1, 1.0f, Vector4f(34.493244f, 2.2f, 0, 1)},
        {2, false, 0, 1.0f, Vector4f(5, 1, 0, 1)},
        {1, false, 1, 0.5f, Vector4f(1, 1, 0, 0)},
        {7, true, 0, 0.5f, Vector4f(1, 1, 0, 0)},
        {0, false, 1, 0.5f, Vector4f(0.21404f, 1, 0, 0)},
        {0, false, 1, 2.0f, Vector4f(4.594794f, 1, 0, 0)},
        {4, true, 1, 3.0f, Vector4f(2, 1, -1, 0)},
        {3, false, 1, 3.0f, Vector4f(1, 1, 0, 0)},
    };
    for (const auto& c : cases)
    {
        const Vector4f v = GetTextureHDRDecodeValuesWithIntensity(c.encoding, c.gammaInLinear, c.colorSpace, c.intensity);
        // The table holds rounded powers, so x is compared with an absolute tolerance.
        EXPECT_NEAR(v.x, c.expected.x, 1e-4f) << "encoding " << c.encoding << " intensity " << c.intensity;
        EXPECT_FLOAT_EQ(v.y, c.expected.y);
        EXPECT_FLOAT_EQ(v.z, c.expected.z);
        EXPECT_FLOAT_EQ(v.w, c.expected.w);
    }
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValues(1, true).x, 4.594794f);
    EXPECT_FLOAT_EQ(GetTextureHDRDecodeValues(5, false).w, 1.0f);
}

} // namespace
