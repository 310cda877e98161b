#pragma once
// Small platform services the shell calls as functions: the system font lookup, SHA-1 digests, UUIDs, the
// C heap's policy for large blocks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host
{
struct SystemFontInfo
{
    std::string fontName;   // the face's PostScript name
    std::string familyName;
    std::string styleName;
    std::string filePath;
    bool bold = false;
    bool italic = false;
    bool Found() const { return !familyName.empty(); }
};

// The installed face of exactly that family (compared ignoring case) closest to the style; nothing when
// the family is not installed, never a face of another family.
SystemFontInfo FindSystemFont(const std::string& family, bool bold, bool italic);
// Families that cover the language, best first (for text the game's own fonts lack).
std::vector<std::string> FallbackFontFamilies(const std::string& language, size_t maximum = 8);
// Frees the font enumeration the lookups keep (the installed fonts as read then); the next lookup reads
// them again.
void ReleaseSystemFonts();

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]);
std::string Sha1Hex(const void* data, size_t length);

// A new random UUID, upper-case with dashes ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string MakeUUIDString();

// The host's virtual-memory page counts, as the system's statistics give them.
struct VMStatistics
{
    uint64_t freeCount = 0, activeCount = 0, inactiveCount = 0, wireCount = 0;
};
// False when the statistics cannot be read.
bool HostVMStatistics(VMStatistics& statistics, size_t& pageSize);
// The counts a memory report ("Name:  <n> kB" lines) gives in pages of that size; wired pages are the
// unevictable ones. False when a count is missing.
bool VMStatisticsFromMemInfo(const std::string& memInfo, size_t pageSize, VMStatistics& statistics);

// Blocks of at least this size get pages of their own, which go back to the system when freed.
constexpr size_t kOwnPagesBlockSize = 1024 * 1024;
// Sets that policy for the process's C heap; called at process start, before any thread. False (with a
// warning in the log) where the C library refuses it.
bool GiveLargeBlocksOwnPages();
} // namespace host
