/*
 * Checks system font lookup by family and style, the release of the kept font enumeration, and the
 * fallback names taken from the shell. The release test points fontconfig at a temporary folder
 * through the environment, so it has to put the variable back and leave no enumeration of that
 * folder behind. The fallback test likewise restores the shared callback table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

    // Unknown, empty and null families all give the same blank result. Italic is asked for, yet
    // the flag comes back false because no face was found.
    for (const char* family : std::initializer_list<const char*>{"No Such Family Anywhere", "", nullptr})
    {
        const SystemFontInfo none = FindSystemFont(family, false, true);
        EXPECT_TRUE(none.familyName.empty() && none.fontName.empty() && none.styleName.empty() && none.filePath.empty());
        EXPECT_FALSE(none.bold || none.italic);
    }
}

// The lookups keep the installed fonts as they read them; a release lets go of that, so a face installed
// since is found. The fonts here are a folder of the test's own, named by a configuration of its own.
TEST(SystemFonts, ReleasingTheEnumerationLetsTheNextLookupSeeTheFontsAsTheyAreNow)
{
    // Looked up before the configuration changes, since the path serves later as the source of the
    // copied face.
    const std::string systemFace = FindSystemFont("DejaVu Sans", false, false).filePath.c_str();
    ASSERT_FALSE(systemFace.empty());
    char pattern[] = "/tmp/orvix-fonts-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    std::filesystem::create_directory(root / "fonts");
    std::ofstream(root / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (root / "fonts").string() << "</dir><cachedir>"
                                       << (root / "cache").string() << "</cachedir></fontconfig>\n";
    const char* previous = getenv("FONTCONFIG_FILE");
    // Copied because setenv may invalidate the text getenv returned; afterwards the old pointer
    // only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);

    // Drops what the first lookup read; otherwise the new configuration would go unnoticed.
    ReleaseSystemFonts();
    EXPECT_TRUE(FindSystemFont("DejaVu Sans", false, false).familyName.empty()) << "the folder holds no font yet";
    std::filesystem::copy_file(systemFace, root / "fonts" / "Face.ttf");
    EXPECT_TRUE(FindSystemFont("DejaVu Sans", false, false).familyName.empty()) << "the enumeration read before is kept";
    ReleaseSystemFonts();
    const SystemFontInfo found = FindSystemFont("DejaVu Sans", false, false);
    EXPECT_EQ(found.familyName, "DejaVu Sans");
    EXPECT_EQ(std::string(found.filePath.c_str()), (root / "fonts" / "Face.ttf").string());
    ReleaseSystemFonts(); // twice in a row is harmless
    ReleaseSystemFonts();

    if (previous)
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    std::filesystem::remove_all(root);
    // The releases above left nothing kept, so this lookup reads the fonts afresh under the
    // restored variable. A lookup before the restore would have kept the temporary folder's list.
    EXPECT_FALSE(FindSystemFont("DejaVu Sans", false, false).familyName.empty()) << "the installed fonts come back";
}

TEST(SystemFonts, FallbackNamesComeFromTheShell)
{
    ShellCallbacks saved = GetShellCallbacks();
    GetShellCallbacks().fallbackFontNames = nullptr;
    EXPECT_EQ(GetPlatformFallbackFontNames()[0], nullptr);
    // The list ends with a null pointer and is static, so it outlives the call that returns it.
    GetShellCallbacks().fallbackFontNames = [] {
        static const char* const names[] = {"A", "B", nullptr};
        return names;
    };
    EXPECT_STREQ(GetPlatformFallbackFontNames()[1], "B");
    GetShellCallbacks() = saved;
}
} // namespace
