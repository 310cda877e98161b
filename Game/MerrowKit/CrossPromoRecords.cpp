#include "Game/MerrowKit/CrossPromoRecords.h"

#include <cctype>

#define RAPIDJSON_HAS_STDSTRING 1
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace MerrowKit::CrossPromoData
{
namespace
{
bool IsKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool ReadString(const rapidjson::Value& object, const char* name, std::string& out, std::string& error)
{
    auto it = object.FindMember(name);
    if (it == object.MemberEnd())
    {
        out.clear();
        return true;
    }
    if (!it->value.IsString())
    {
        error = std::string("member \"") + name + "\" is not a string";
        return false;
    }
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

bool ReadGame(const rapidjson::Value& value, Game& game, std::string& error)
{
    if (!value.IsObject())
    {
        error = "member \"game\" is not an object";
        return false;
    }
    auto id = value.FindMember("appStoreId");
    if (id != value.MemberEnd())
    {
        if (!id->value.IsInt64())
        {
            error = "member \"appStoreId\" is not a 64-bit integer";
            return false;
        }
        game.appStoreId = id->value.GetInt64();
    }
    return ReadString(value, "name", game.name, error) && ReadString(value, "schemeName", game.schemeName, error) &&
           ReadString(value, "urlScheme", game.urlScheme, error);
}

bool ReadCreative(const rapidjson::Value& value, Creative& c, std::string& error)
{
    if (!value.IsObject())
    {
        error = "a creative is not an object";
        return false;
    }
    if (!ReadString(value, "id", c.id, error) || !ReadString(value, "video", c.videoPath, error) || !ReadString(value, "videoUrl", c.videoUrl, error) ||
        !ReadString(value, "clickUrl", c.clickUrl, error) || !ReadString(value, "impressionUrl", c.impressionUrl, error) ||
        !ReadString(value, "label", c.label, error))
        return false;
    if (!IsSafeCachePath(c.videoPath))
    {
        error = "the video path \"" + c.videoPath.substr(0, 200) + "\" is not a plain path inside the cache";
        return false;
    }
    if (!IsWebUrl(c.videoUrl))
    {
        error = "the video URL is not http or https";
        return false;
    }
    if ((!c.clickUrl.empty() && !IsWebUrl(c.clickUrl)) || (!c.impressionUrl.empty() && !IsWebUrl(c.impressionUrl)))
    {
        error = "a tracking URL is not http or https";
        return false;
    }
    auto game = value.FindMember("game");
    c.hasGame = game != value.MemberEnd() && !game->value.IsNull();
    return !c.hasGame || ReadGame(game->value, c.game, error);
}

bool ParseDocument(std::string_view text, rapidjson::Document& doc, std::string& error)
{
    if (text.size() > kMaxRecordBytes)
    {
        error = "the text has " + std::to_string(text.size()) + " bytes, more than " + std::to_string(kMaxRecordBytes);
        return false;
    }
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError())
    {
        error = std::string("malformed JSON at ") + std::to_string(doc.GetErrorOffset()) + ": " + rapidjson::GetParseError_En(doc.GetParseError());
        return false;
    }
    if (!doc.IsObject())
    {
        error = "the text is not a JSON object";
        return false;
    }
    return true;
}
} // namespace

std::string CacheKeyOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    std::string_view folder = path.substr(0, slash);
    const size_t before = folder.rfind('/');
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
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\')
            return false;
    return true;
}

bool ParseConfiguration(std::string_view text, std::vector<Creative>& creatives, std::string& error)
{
    creatives.clear();
    rapidjson::Document doc;
    if (!ParseDocument(text, doc, error))
        return false;
    const rapidjson::Value& root = doc;
    auto list = root.FindMember("creatives");
    if (list == root.MemberEnd() || !list->value.IsArray())
    {
        error = "member \"creatives\" is not an array";
        return false;
    }
    for (const auto& entry : list->value.GetArray())
    {
        Creative c;
        if (!ReadCreative(entry, c, error))
        {
            creatives.clear();
            return false;
        }
        creatives.push_back(std::move(c));
    }
    return true;
}

bool ParseCreative(std::string_view text, Creative& creative, std::string& error)
{
    creative = Creative();
    rapidjson::Document doc;
    if (!ParseDocument(text, doc, error))
        return false;
    if (!ReadCreative(doc, creative, error))
    {
        creative = Creative();
        return false;
    }
    return true;
}

std::string ToJson(const Creative& c)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    auto member = [&w](const char* name, const std::string& value) {
        w.Key(name);
        w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    w.StartObject();
    member("id", c.id);
    member("video", c.videoPath);
    member("videoUrl", c.videoUrl);
    member("clickUrl", c.clickUrl);
    member("impressionUrl", c.impressionUrl);
    member("label", c.label);
    if (c.hasGame)
    {
        w.Key("game");
        w.StartObject();
        w.Key("appStoreId");
        w.Int64(c.game.appStoreId);
        member("name", c.game.name);
        member("schemeName", c.game.schemeName);
        member("urlScheme", c.game.urlScheme);
        w.EndObject();
    }
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
} // namespace MerrowKit::CrossPromoData
