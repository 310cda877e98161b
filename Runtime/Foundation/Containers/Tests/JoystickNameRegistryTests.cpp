/*
 * Checks how the registry numbers joystick names, using a scripted clock and controller list in
 * place of the platform. A name keeps its registration number, and the value returned is that
 * number plus the count of connected controllers as of the last refresh. The fixture installs the
 * script and empties the registry around each test, since both are static state that outlives it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Containers/JoystickNameRegistry.h"

namespace
{
// A scripted platform: the test sets the clock and the connected controllers.
struct ScriptedControllers
{
    // Static because the source is a set of plain function pointers with no context argument.
    static inline double now = 0.0;
    static inline std::vector<std::string> connected;
    static inline int refreshes = 0;

    static double Time() { return now; }
    static int32_t Count()
    {
        // The registry's refreshes are observed through this call, so the tests can tell a cached
        // count from a new query.
        ++refreshes;
        return static_cast<int32_t>(connected.size());
    }
    // snprintf cuts the name to the buffer and terminates it.
    static void Name(int32_t index, char* buffer, int32_t size) { snprintf(buffer, static_cast<size_t>(size), "%s", connected[static_cast<size_t>(index)].c_str()); }
};

// Lives at namespace scope, so the pointer given to the registry stays valid throughout a test.
const JoystickNameSource kSource = {&ScriptedControllers::Time, &ScriptedControllers::Count, &ScriptedControllers::Name};

struct JoystickNameRegistryTest : ::testing::Test
{
    void SetUp() override
    {
        ScriptedControllers::now = 100.0;
        ScriptedControllers::connected.clear();
        ScriptedControllers::refreshes = 0;
        SetJoystickNameSource(&kSource);
        JoystickNameRegistryClear();
    }
    void TearDown() override
    {
        JoystickNameRegistryClear();
        SetJoystickNameSource(nullptr);
    }
};
} // namespace

TEST_F(JoystickNameRegistryTest, NumbersStayWithTheNameAndCarryTheConnectedCount)
{
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("A"), 0);
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("B"), 1);
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("A"), 0);
    EXPECT_EQ(JoystickNameRegistryFindOrAdd(nullptr), -1);

    // Two controllers connect; after the next refresh every number is offset by two.
    ScriptedControllers::connected = {"Pad 1", "Pad 2"};
    // More than a second must pass, or the count of 0 from the first call would still be used.
    ScriptedControllers::now += 1.5;
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("A"), 2);
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("B"), 3);
    EXPECT_EQ(JoystickNameRegistryFind("A"), 2);
    EXPECT_EQ(JoystickNameRegistryConnectedCount(), 2);
}

TEST_F(JoystickNameRegistryTest, RefreshesAtMostOnceASecondAndFindNeverAdds)
{
    EXPECT_EQ(JoystickNameRegistryFind("Unknown"), -1);
    // Finding an unknown name in an empty registry does not even query the platform.
    EXPECT_EQ(ScriptedControllers::refreshes, 0);
    JoystickNameRegistryFindOrAdd("A");
    ScriptedControllers::now += 0.5;
    JoystickNameRegistryFindOrAdd("A");
    EXPECT_EQ(ScriptedControllers::refreshes, 1);
    // 1.1 seconds since the refresh, so Find may trigger one as well.
    ScriptedControllers::now += 0.6;
    JoystickNameRegistryFind("A");
    EXPECT_EQ(ScriptedControllers::refreshes, 2);
    EXPECT_EQ(JoystickNameRegistryFind("Unknown"), -1);
}

TEST_F(JoystickNameRegistryTest, LongPlatformNamesAreCut)
{
    ScriptedControllers::connected = {std::string(300, 'n')};
    // Registration number 0 plus one controller; the 300-character platform name must not overrun
    // the buffer.
    EXPECT_EQ(JoystickNameRegistryFindOrAdd("A"), 1);
    // The registered name is whatever the caller passes; only the platform's names are bounded.
    EXPECT_EQ(JoystickNameRegistryFindOrAdd(std::string(200, 'x').c_str()), 2);
}
