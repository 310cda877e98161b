// The cross-promotion server's configuration and a cached creative record: whatever the text, it is either
// refused whole or every creative it yields has a video path confined to the cache folder, a valid cache
// key and web URLs, and its record reads back to the same creative. The path check alone never passes an
// absolute path, a backslash or a parent reference.
#include <cstdint>
#include <string>
#include <vector>

#include "Game/MerrowKit/CrossPromoRecords.h"

namespace
{
using namespace MerrowKit::CrossPromoData;

void CheckCreative(const Creative& c)
{
    if (!IsSafeCachePath(c.videoPath) || !IsValidCacheKey(CacheKeyOf(c.videoPath)) || !IsWebUrl(c.videoUrl))
        __builtin_trap();
    if ((!c.clickUrl.empty() && !IsWebUrl(c.clickUrl)) || (!c.impressionUrl.empty() && !IsWebUrl(c.impressionUrl)))
        __builtin_trap();
    Creative again;
    std::string error;
    if (!ParseCreative(ToJson(c), again, error) || ToJson(again) != ToJson(c))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Creative> creatives;
    std::string error;
    if (ParseConfiguration(text, creatives, error))
    {
        for (const Creative& c : creatives)
            CheckCreative(c);
    }
    else if (!creatives.empty() || error.empty())
        __builtin_trap();
    Creative record;
    if (ParseCreative(text, record, error))
        CheckCreative(record);
    if (IsSafeCachePath(text))
    {
        if (text.front() == '/' || text.find('\\') != std::string::npos)
            __builtin_trap();
        for (size_t start = 0, end; start <= text.size(); start = end + 1)
        {
            end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string part = text.substr(start, end - start);
            if (part.empty() || part == "." || part == "..")
                __builtin_trap();
        }
    }
    return 0;
}
