#include <gtest/gtest.h>

#include <string>

#include "Classes/Orvix/ShellPaths.h"

namespace
{
TEST(ShellFallbackFonts, ThePlatformListComesFirstThenInstalledFamilies)
{
    const char* const* platform = GetFallbackFontList();
    const char* const* names = GetShellFallbackFontNames();
    size_t i = 0;
    for (; platform[i]; ++i)
        ASSERT_STREQ(names[i], platform[i]);
    EXPECT_EQ(i, 18u);
    bool dejaVu = false;
    for (; names[i]; ++i)
        dejaVu |= std::string(names[i]).find("DejaVu") == 0;
    EXPECT_TRUE(dejaVu);
    // Made once: the same list every time.
    EXPECT_EQ(GetShellFallbackFontNames(), names);
}
} // namespace
