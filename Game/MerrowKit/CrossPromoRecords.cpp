/*
 * Decides by plain text checks whether a creative's path and URLs may be used. ProblemOf ties the
 * checks together: it puts the video path through IsSafeCachePath, which ends by testing the cache
 * key derived from it, and the URLs through IsWebUrl. No state is kept between calls.
 */
#include "Game/MerrowKit/CrossPromoRecords.h"

#include <cctype>

namespace MerrowKit::CrossPromoData
{
namespace
{
bool IsKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}
} // namespace

std::string CacheKeyOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    std::string_view folder = path.substr(0, slash);
    const size_t before = folder.rfind('/');
    // Only the last folder counts: "v/a/x.webm" gives the folder "v/a", cut to "a", and the key
    // "ax.webm".
    if (before != std::string_view::npos)
        folder = folder.substr(before + 1);
    return std::string(folder) + std::string(path.substr(slash + 1));
}

bool IsValidCacheKey(std::string_view key)
{
    if (key.empty() || key.size() > kMaxCacheKeyBytes)
        return false;
    for (char c : key)
        if (!IsKeyChar(c))
            return false;
    return true;
}

bool IsSafeCachePath(std::string_view path)
{
    if (path.empty() || path.size() > 1024)
        return false;
    size_t start = 0;
    // The test is <= so that a trailing slash is seen: for "a/" start reaches 2, the size, and the
    // empty part found there is refused.
    while (start <= path.size())
    {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (!IsKeyChar(c))
                return false;
        start = end + 1;
    }
    // The characters have passed by now, so this adds the length limit: the last folder and file
    // name together take at most 128 bytes, though the whole path may take 1024.
    return IsValidCacheKey(CacheKeyOf(path));
}

bool IsWebUrl(std::string_view url)
{
    size_t hostStart;
    auto starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    if (starts("https://"))
        hostStart = 8;
    else if (starts("http://"))
        hostStart = 7;
    else
        return false;
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#')
        return false;
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused as control
    // characters; the cast prevents that.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\')
            return false;
    return true;
}

// The first failed check gives the answer. The video URL is required, while an empty tracking URL
// is skipped.
std::string ProblemOf(std::string_view videoPath, std::string_view videoUrl, std::string_view clickUrl, std::string_view impressionUrl)
{
    if (!IsSafeCachePath(videoPath))
        return "the video path \"" + std::string(videoPath.substr(0, 200)) + "\" is not a plain path inside the cache";
    if (!IsWebUrl(videoUrl))
        return "the video URL is not http or https";
    if ((!clickUrl.empty() && !IsWebUrl(clickUrl)) || (!impressionUrl.empty() && !IsWebUrl(impressionUrl)))
        return "a tracking URL is not http or https";
    return std::string();
}
} // namespace MerrowKit::CrossPromoData
