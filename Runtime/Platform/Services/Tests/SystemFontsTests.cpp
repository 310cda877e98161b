#include <gtest/gtest.h>

#include <string>

#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/SystemFonts.h"

namespace
{
TEST(SystemFonts, AFamilyGivesItsOwnFaceAndAnUnknownOneNothing)
{
    // fonts-dejavu-core is one of the build's packages.
    const SystemFontInfo bold = FindSystemFont("DejaVu Sans", true, false);
    EXPECT_EQ(bold.familyName, "DejaVu Sans");
    EXPECT_TRUE(bold.bold);
    EXPECT_FALSE(bold.italic);
    EXPECT_NE(std::string(bold.filePath.c_str()).find(".ttf"), std::string::npos);
    EXPECT_FALSE(bold.fontName.empty());
    EXPECT_EQ(bold.familyName.get_label(), MemoryLabel(kMemString));

    for (const char* family : std::initializer_list<const char*>{"No Such Family Anywhere", "", nullptr})
    {
        const SystemFontInfo none = FindSystemFont(family, false, true);
        EXPECT_TRUE(none.familyName.empty() && none.fontName.empty() && none.styleName.empty() && none.filePath.empty());
        EXPECT_FALSE(none.bold || none.italic);
    }
}

TEST(SystemFonts, FallbackNamesComeFromTheShell)
{
    ShellCallbacks saved = GetShellCallbacks();
    GetShellCallbacks().fallbackFontNames = nullptr;
    EXPECT_EQ(GetPlatformFallbackFontNames()[0], nullptr);
    GetShellCallbacks().fallbackFontNames = [] {
        static const char* const names[] = {"A", "B", nullptr};
        return names;
    };
    EXPECT_STREQ(GetPlatformFallbackFontNames()[1], "B");
    GetShellCallbacks() = saved;
}
} // namespace
