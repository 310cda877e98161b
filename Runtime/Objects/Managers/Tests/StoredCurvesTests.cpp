#include "Runtime/Objects/Managers/StoredCurves.h"

#include <gtest/gtest.h>

// Packed colours of older gradients (and of the records that kept them) take each byte divided by 255.
TEST(StoredCurves, PackedColorBytesAreDividedBy255)
{
    int offByMultiplying = 0;
    for (uint32_t n = 0; n < 256; ++n)
    {
        const ColorRGBA c = ColorFromPacked32(n | (n << 8) | (n << 16) | (n << 24));
        const float expected = static_cast<float>(n) / 255.0f;
        EXPECT_EQ(c.r, expected) << n;
        EXPECT_EQ(c.g, expected) << n;
        EXPECT_EQ(c.b, expected) << n;
        EXPECT_EQ(c.a, expected) << n;
        offByMultiplying += static_cast<float>(n) * (1.0f / 255.0f) != expected;
    }
    // The table covers values where the two ways part.
    EXPECT_GT(offByMultiplying, 0);
    const ColorRGBA mixed = ColorFromPacked32(0x80402010u);
    EXPECT_EQ(mixed.r, 16.0f / 255.0f);
    EXPECT_EQ(mixed.g, 32.0f / 255.0f);
    EXPECT_EQ(mixed.b, 64.0f / 255.0f);
    EXPECT_EQ(mixed.a, 128.0f / 255.0f);
}
