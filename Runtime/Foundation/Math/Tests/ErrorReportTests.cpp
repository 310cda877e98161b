/*
 * Captures console output in gConsole through a console hook, then checks that bad arguments are
 * reported by message and leave the curve as it was. The fixture installs the hook before each
 * test and puts the previous one back afterwards.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Quaternion.h"

namespace
{
std::string gConsole;

bool CaptureConsole(int32_t, const char* format, va_list args)
{
    // Messages are appended, and one longer than 1023 characters is cut short.
    char line[1024];
    vsnprintf(line, sizeof(line), format, args);
    gConsole += line;
    return false;
}

class ErrorReportTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gConsole.clear();
        m_Previous = GetConsoleHook();
        SetConsoleHook(CaptureConsole);
    }
    void TearDown() override { SetConsoleHook(m_Previous); }

    ConsoleHook m_Previous = nullptr;
};
} // namespace

TEST_F(ErrorReportTests, BadArgumentsAreReportedAndChangeNothing)
{
    EXPECT_EQ(QuaternionToEuler(Quaternionf::identity, 9), Vector3f::zero);
    EXPECT_NE(gConsole.find("Euler rotation order 9 is not valid"), std::string::npos) << gConsole;

    AnimationCurve curve;
    CurveAddKey(curve, Keyframe{ 0, 0, 0, 0 });
    CurveAddKey(curve, Keyframe{ 1, 1, 0, 0 });
    // Cleared before each call, so that a match can only come from the call that follows.
    gConsole.clear();
    CurveRemoveKeys(curve, 1, 5);
    EXPECT_NE(gConsole.find("Cannot remove keys 1 to 5 of an animation curve with 2 keys."), std::string::npos) << gConsole;
    gConsole.clear();
    CurveScaleTime(curve, -2.0f);
    EXPECT_NE(gConsole.find("the factor must be positive"), std::string::npos) << gConsole;
    // Both refused calls must leave the two keys and their times alone.
    EXPECT_EQ(curve.m_Curve.size(), 2u);
    EXPECT_EQ(curve.m_Curve[1].time, 1.0f);
}
