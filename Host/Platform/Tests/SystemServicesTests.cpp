#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Host/Platform/SystemServices.h"

using namespace host;

TEST(SystemServicesTest, FontLookupKeepsToTheFamily)
{
    // The build installs this family; the lookup answers only for it.
    SystemFontInfo bold = FindSystemFont("dejavu sans", true, false);
    ASSERT_TRUE(bold.Found());
    EXPECT_EQ(bold.familyName, "DejaVu Sans");
    EXPECT_TRUE(bold.bold);
    EXPECT_FALSE(bold.italic);
    EXPECT_TRUE(std::filesystem::exists(bold.filePath)) << bold.filePath;
    EXPECT_EQ(bold.fontName, "DejaVuSans-Bold");

    SystemFontInfo regular = FindSystemFont("DejaVu Sans", false, false);
    EXPECT_FALSE(regular.bold);
    EXPECT_NE(regular.filePath, bold.filePath);

    SystemFontInfo none = FindSystemFont("No Such Family Anywhere", false, false);
    EXPECT_FALSE(none.Found());
    EXPECT_TRUE(none.filePath.empty() && none.fontName.empty() && !none.bold);
    EXPECT_FALSE(FindSystemFont("", false, false).Found());

    auto fallbacks = FallbackFontFamilies("en");
    ASSERT_FALSE(fallbacks.empty());
    EXPECT_EQ(std::set<std::string>(fallbacks.begin(), fallbacks.end()).size(), fallbacks.size());
}

// Arial and Helvetica are answered with the installed metric-compatible family, under that family's name;
// other families still match only themselves.
TEST(SystemServicesTest, FontLookupAnswersAliasedFamiliesWithTheirStandIn)
{
    for (const char* family : {"Arial", "helvetica"})
    {
        SystemFontInfo italic = FindSystemFont(family, false, true);
        ASSERT_TRUE(italic.Found()) << family;
        EXPECT_EQ(italic.familyName, "Liberation Sans");
        EXPECT_TRUE(italic.italic);
        EXPECT_NE(italic.filePath.find("LiberationSans-Italic"), std::string::npos) << italic.filePath;
    }
    EXPECT_FALSE(FindSystemFont("Arial Unicode MS", false, false).Found());
}

TEST(SystemServicesTest, Sha1VectorsAndUUIDs)
{
    struct
    {
        std::string input;
        const char* digest;
    } vectors[] = {{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                   {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                   {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                   {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}};
    for (const auto& v : vectors)
        EXPECT_EQ(Sha1Hex(v.input.data(), v.input.size()), v.digest);

    std::string a = MakeUUIDString(), b = MakeUUIDString();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a[14], '4'); // version 4, random
    for (char c : a)
        EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
}

#if !defined(ORVIX_SANITIZER_BUILD)
namespace
{
size_t Resident()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void* Written(size_t size, bool aligned)
{
    void* p = nullptr;
    if (aligned ? posix_memalign(&p, 64, size) != 0 : (p = malloc(size)) == nullptr)
        abort();
    memset(p, 1, size);
    return p;
}

// What the software renderer does at each rotation: the new size's colour and depth surfaces are made
// while the old ones still live, with a smaller block of its own between, and the old ones go after.
// The exit status says whether the resident set stayed within one surface after the first two turns.
[[noreturn]] void RotateSurfaces()
{
    if (!GiveLargeBlocksOwnPages())
        _exit(2);
    const size_t portrait = 4104192, landscape = 4042752; // a 750 x 1334 surface and its turn, as allocated
    void* surfaces[2] = {Written(portrait, true), Written(portrait, true)};
    void* scene = Written(300000, false);
    size_t before = 0;
    for (int turn = 1; turn <= 10; ++turn)
    {
        const size_t size = turn % 2 ? landscape : portrait;
        void* next[2] = {Written(size, true), Written(size, true)};
        void* nextScene = Written(300000, false);
        free(surfaces[0]);
        free(surfaces[1]);
        free(scene);
        surfaces[0] = next[0], surfaces[1] = next[1], scene = nextScene;
        if (turn == 2)
            before = Resident();
    }
    const size_t after = Resident();
    const size_t grown = after > before ? after - before : 0;
    fprintf(stderr, "resident set grew by %zu bytes over eight turns\n", grown);
    _exit(grown < landscape ? 0 : 1);
}
} // namespace

// The memory report's look-alike lines ("Active(anon):") must not stand for the totals.
TEST(SystemServicesTest, VirtualMemoryPagesComeFromTheirOwnLines)
{
    const std::string report = "MemTotal:        8000000 kB\n"
                               "MemFree:          400000 kB\n"
                               "Active(anon):     999999 kB\n"
                               "Active:          2000000 kB\n"
                               "Inactive:        1000000 kB\n"
                               "Inactive(file):   777777 kB\n"
                               "Unevictable:        4096 kB\n";
    VMStatistics pages;
    ASSERT_TRUE(VMStatisticsFromMemInfo(report, 4096, pages));
    EXPECT_EQ(pages.freeCount, 100000u);
    EXPECT_EQ(pages.activeCount, 500000u);
    EXPECT_EQ(pages.inactiveCount, 250000u);
    EXPECT_EQ(pages.wireCount, 1024u);

    VMStatistics partial;
    EXPECT_FALSE(VMStatisticsFromMemInfo("MemFree: 10 kB\nActive: 10 kB\n", 4096, partial)) << "a missing count is no answer";
    EXPECT_FALSE(VMStatisticsFromMemInfo(report, 0, partial));

    VMStatistics host;
    size_t pageSize = 0;
    ASSERT_TRUE(HostVMStatistics(host, pageSize));
    EXPECT_EQ(pageSize, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_GT(host.freeCount + host.activeCount + host.inactiveCount, 0u);
}

TEST(SystemServicesDeathTest, SurfacesRemadeAtEachTurnLeaveNoResidentHoles)
{
    // In a child: the policy is the process's for good, and the test leaves its own process as it was.
    EXPECT_EXIT(RotateSurfaces(), testing::ExitedWithCode(0), "");
}
#endif
