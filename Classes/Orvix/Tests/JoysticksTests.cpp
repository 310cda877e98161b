#include <gtest/gtest.h>

#include "Classes/Orvix/Joysticks.h"

namespace
{
TEST(Joysticks, QuaternionFromToTurnsOneDirectionOntoTheOther)
{
    struct Case
    {
        float a[3], b[3];
        float q[4];
    };
    const float h = 0.70710677f;
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, -1}, {0, 0, 0, 1}},    // no direction: no turn
        {{0, 0, -2}, {0, 0, -1}, {0, 0, 0, 1}},   // the same direction, any length
        {{0, 0, 1}, {0, 0, -1}, {0, 0, 1, 0}},    // opposite: half a turn about z
        {{1, 0, 0}, {0, 1, 0}, {0, 0, h, h}},     // a quarter turn about z
        {{0, 3, 0}, {0, 0, -1}, {-h, 0, 0, h}},   // a quarter turn about -x
    };
    for (const Case& c : cases)
    {
        float q[4];
        QuaternionFromTo(c.a, c.b, q);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], c.q[i], 1e-6f) << c.a[0] << "," << c.a[1] << "," << c.a[2] << " component " << i;
    }
}
} // namespace
