#include "Host/Platform/SystemServices.h"

#include <fontconfig/fontconfig.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <nettle/sha1.h>
#include <strings.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{
std::mutex g_FontMutex;
bool g_FontsLoaded = false; // under g_FontMutex

// The font enumeration, read on first use after start or after a release. Callers hold g_FontMutex.
FcConfig* Fonts()
{
    if (!g_FontsLoaded)
    {
        // Whatever is still loaded goes at exit, so leak checks see only real leaks.
        static const bool s_ReleasedAtExit = (atexit(&ReleaseSystemFonts), true);
        (void)s_ReleasedAtExit;
        FcInit();
        g_FontsLoaded = true;
    }
    return FcConfigGetCurrent();
}

std::string PatternString(FcPattern* p, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(p, object, 0, &value) == FcResultMatch && value)
        return reinterpret_cast<const char*>(value);
    return std::string();
}

// Families the platform answers with an installed stand-in, as its own font system would.
struct FamilyAlias
{
    const char* requested;
    const char* installed;
};
const FamilyAlias kFamilyAliases[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
};

const char* AliasOf(const std::string& family)
{
    for (const FamilyAlias& alias : kFamilyAliases)
        if (strcasecmp(alias.requested, family.c_str()) == 0)
            return alias.installed;
    return nullptr;
}
} // namespace

SystemFontInfo FindSystemFont(const std::string& family, bool bold, bool italic)
{
    SystemFontInfo info;
    if (family.empty())
        return info;
    std::lock_guard<std::mutex> lock(g_FontMutex);
    FcConfig* config = Fonts();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return info;
    // Matching always finds some font; only one of the asked family (or of its alias) counts.
    const char* alias = AliasOf(family);
    bool sameFamily = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0 ||
            (alias && strcasecmp(reinterpret_cast<const char*>(name), alias) == 0))
        {
            sameFamily = true;
            info.familyName = reinterpret_cast<const char*>(name);
            break;
        }
    if (sameFamily)
    {
        info.fontName = PatternString(match, FC_POSTSCRIPT_NAME);
        info.styleName = PatternString(match, FC_STYLE);
        info.filePath = PatternString(match, FC_FILE);
        if (info.filePath.size() > 255)
            info.filePath.clear();
        int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        info.bold = weight >= FC_WEIGHT_DEMIBOLD;
        info.italic = slant != FC_SLANT_ROMAN;
    }
    FcPatternDestroy(match);
    return info;
}

std::vector<std::string> FallbackFontFamilies(const std::string& language, size_t maximum)
{
    std::vector<std::string> families;
    std::lock_guard<std::mutex> lock(g_FontMutex);
    FcConfig* config = Fonts();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!language.empty())
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!set)
        return families;
    for (int i = 0; i < set->nfont && families.size() < maximum; ++i)
    {
        std::string family = PatternString(set->fonts[i], FC_FAMILY);
        bool seen = family.empty();
        for (const auto& f : families)
            seen = seen || f == family;
        if (!seen)
            families.push_back(family);
    }
    FcFontSetDestroy(set);
    return families;
}

void ReleaseSystemFonts()
{
    std::lock_guard<std::mutex> lock(g_FontMutex);
    if (!g_FontsLoaded)
        return;
    FcFini();
    g_FontsLoaded = false;
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20])
{
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, length, static_cast<const uint8_t*>(data));
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
}

std::string Sha1Hex(const void* data, size_t length)
{
    uint8_t digest[20];
    Sha1Digest(data, length, digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest)
    {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool VMStatisticsFromMemInfo(const std::string& memInfo, size_t pageSize, VMStatistics& statistics)
{
    if (pageSize < 1024)
        return false;
    struct
    {
        const char* name;
        uint64_t* count;
        bool seen;
    } rows[] = {{"MemFree:", &statistics.freeCount, false},
                {"Active:", &statistics.activeCount, false},
                {"Inactive:", &statistics.inactiveCount, false},
                {"Unevictable:", &statistics.wireCount, false}};
    size_t start = 0;
    while (start < memInfo.size())
    {
        size_t end = memInfo.find('\n', start);
        if (end == std::string::npos)
            end = memInfo.size();
        const std::string line = memInfo.substr(start, end - start);
        for (auto& row : rows)
            if (line.compare(0, strlen(row.name), row.name) == 0)
            {
                unsigned long long kilobytes = 0;
                if (sscanf(line.c_str() + strlen(row.name), "%llu", &kilobytes) == 1)
                {
                    *row.count = kilobytes * 1024 / pageSize;
                    row.seen = true;
                }
            }
        start = end + 1;
    }
    for (const auto& row : rows)
        if (!row.seen)
            return false;
    return true;
}

bool HostVMStatistics(VMStatistics& statistics, size_t& pageSize)
{
    const long page = sysconf(_SC_PAGESIZE);
    FILE* file = fopen("/proc/meminfo", "r");
    if (page <= 0 || file == nullptr)
    {
        if (file)
            fclose(file);
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    fclose(file);
    pageSize = static_cast<size_t>(page);
    return VMStatisticsFromMemInfo(text, pageSize, statistics);
}

std::string MakeUUIDString()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return text;
}

bool GiveLargeBlocksOwnPages()
{
#if defined(ORVIX_SANITIZER_BUILD)
    // The sanitizer's allocator keeps its own blocks and ignores the C library's settings.
    return true;
#else
    // Left to itself the C library raises its mapping threshold to the size of each mapped block it
    // frees, so from the first display surface released on, the software renderer's surfaces come from
    // the main heap. Padded to its tiles a portrait surface is a little larger than a landscape one and
    // does not fit the hole the landscape pair leaves among the renderer's smaller blocks: each return to
    // portrait takes new heap, and the heap keeps the old pages resident. A fixed threshold keeps such
    // blocks mapped, and frees their pages with them.
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesBlockSize)) == 1)
        return true;
    Log(LogLevel::Warning, "The C heap refused to give blocks of %zu bytes or more pages of their own; memory freed at a change of "
        "screen size may stay resident.", kOwnPagesBlockSize);
    return false;
#endif
}
} // namespace host
