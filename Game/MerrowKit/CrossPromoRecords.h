#pragma once
// The checks a creative read from the server or from its cached record passes before anything of it is
// stored or fetched. A video path becomes a file under the cache folder and its cache key a preference
// key, so both are confined here; every URL the kit fetches is http or https.
#include <cstddef>
#include <string>
#include <string_view>

namespace MerrowKit::CrossPromoData
{
// Larger configurations and records are refused unread.
inline constexpr size_t kMaxRecordBytes = 1u << 20;
inline constexpr size_t kMaxCacheKeyBytes = 128;

// Folder, slash, file name: the folder's name followed by the file name ("a/x.webm" -> "ax.webm"); a path
// without a folder keys by its file name alone.
std::string CacheKeyOf(std::string_view path);
// 1 to 128 bytes of [A-Za-z0-9._-].
bool IsValidCacheKey(std::string_view key);
// Relative, forward slashes only, each part non-empty, neither "." nor "..", of [A-Za-z0-9._-], and a
// valid cache key.
bool IsSafeCachePath(std::string_view path);
// An absolute http or https URL with a host.
bool IsWebUrl(std::string_view url);

// Empty for a creative the kit may list, else why it may not: its video path must stay inside the cache,
// its video URL and any tracking URL must be web URLs.
std::string ProblemOf(std::string_view videoPath, std::string_view videoUrl, std::string_view clickUrl, std::string_view impressionUrl);
} // namespace MerrowKit::CrossPromoData
