#include "Runtime/Foundation/Modules/EngineVersion.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Runtime/Foundation/Strings/Version.h"

// Start-up output, stored files and request headers carry this text; tools read its version part with
// the engine's own version parser and the revision as a fixed-width hash.
TEST(EngineVersion, IsAParsableVersionThenTheTwelveDigitRevision)
{
    const std::string text = GetEngineVersion();
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{4}\\.[0-9]+\\.[0-9]+[abfpx][0-9]+ \\([0-9a-f]{12}\\)"))) << text;
    const std::string version = text.substr(0, text.find(' '));
    Version parsed;
    EXPECT_TRUE(ParseVersionString(parsed, version.c_str())) << version;
    EXPECT_GE(parsed.major, 2000);
}
