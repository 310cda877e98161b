#pragma once
// The cross-promotion server's records as plain values, read and written without the engine: the
// configuration's creatives and a cached creative record, checked strictly before anything of them is
// stored or fetched. A video path becomes a file under the cache folder and its cache key a preference
// key, so both are confined here; every URL the kit fetches is http or https.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MerrowKit::CrossPromoData
{
// Larger configurations and records are refused unread.
inline constexpr size_t kMaxRecordBytes = 1u << 20;
inline constexpr size_t kMaxCacheKeyBytes = 128;

struct Game
{
    int64_t appStoreId = 0;
    std::string name;
    std::string schemeName;
    std::string urlScheme;
};

struct Creative
{
    std::string id;
    std::string videoPath;
    std::string videoUrl;
    std::string clickUrl;
    std::string impressionUrl;
    std::string label;
    bool hasGame = false;
    Game game;
};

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

// False with the reason for text that is too long, not JSON, of other types or with a hostile path or URL;
// the output is then empty.
bool ParseConfiguration(std::string_view text, std::vector<Creative>& creatives, std::string& error);
bool ParseCreative(std::string_view text, Creative& creative, std::string& error);
std::string ToJson(const Creative& creative);
} // namespace MerrowKit::CrossPromoData
