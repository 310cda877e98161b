// The fakes' settings file: every member optional, an unknown member or a wrong type refused.
//   {"latencyFrames": 1,
//    "mediation": {"rewardBeforeClosed": true, "defaults": {UNIT}, "units": {"<id>": {UNIT}}},
//    "social": {"appIds": ["..."], "initialized": true},
//    "progression": {"platforms": [11]}}
//   UNIT: {"fill": true, "loadFrames": 2, "expireFrames": 0, "availabilityFails": false, "showFrames": 3}
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "Host/Platform/PlatformLog.h"
#include "Host/SDKs/AdNetwork/AdNetwork.h"
#include "Host/SDKs/AdNetwork2/AdNetwork2.h"
#include "Host/SDKs/Attribution/Attribution.h"
#include "Host/SDKs/Crash/Crash.h"
#include "Host/SDKs/EventAnalytics/EventAnalytics.h"
#include "Host/SDKs/Haptics/Haptics.h"
#include "Host/SDKs/Mediation/Mediation.h"
#include "Host/SDKs/Progression/Progression.h"
#include "Host/SDKs/Rater/Rater.h"
#include "Host/SDKs/Social/Social.h"

namespace host
{
namespace sdk
{
namespace
{
typedef rapidjson::Value Json;
const size_t kMaximumSettingsBytes = 1 << 20;
const int32_t kMaximumFrames = 100000;

std::vector<SdkFake*> AllFakes()
{
    return {&Mediation::Get(), &EventAnalytics::Get(), &Progression::Get(), &Attribution::Get(), &Crash::Get(), &AdNetwork::Get(),
            &AdNetwork2::Get(), &Social::Get(), &Rater::Get(), &Haptics::Get()};
}

struct Reader
{
    std::string error;

    bool Fail(const std::string& what)
    {
        if (error.empty())
            error = what;
        return false;
    }
    bool Members(const Json& object, const char* where, std::initializer_list<const char*> known)
    {
        if (!object.IsObject())
            return Fail(std::string(where) + " is not an object");
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        {
            bool found = false;
            for (const char* k : known)
                found = found || it->name == k;
            if (!found)
                return Fail(std::string(where) + " has the unknown member \"" + it->name.GetString() + "\"");
        }
        return true;
    }
    bool Bool(const Json& object, const char* name, bool& out)
    {
        if (!object.HasMember(name))
            return true;
        if (!object[name].IsBool())
            return Fail(std::string("\"") + name + "\" is not true or false");
        out = object[name].GetBool();
        return true;
    }
    bool Frames(const Json& object, const char* name, int32_t& out, int32_t minimum)
    {
        if (!object.HasMember(name))
            return true;
        if (!object[name].IsInt() || object[name].GetInt() < minimum || object[name].GetInt() > kMaximumFrames)
            return Fail(std::string("\"") + name + "\" is not a count of frames from " + std::to_string(minimum) + " to " + std::to_string(kMaximumFrames));
        out = object[name].GetInt();
        return true;
    }
    bool Unit(const Json& object, const char* where, Mediation::UnitSettings& unit)
    {
        return Members(object, where, {"fill", "loadFrames", "expireFrames", "availabilityFails", "showFrames"}) && Bool(object, "fill", unit.fill) &&
            Frames(object, "loadFrames", unit.loadFrames, 1) && Frames(object, "expireFrames", unit.expireFrames, 0) &&
            Bool(object, "availabilityFails", unit.availabilityFails) && Frames(object, "showFrames", unit.showFrames, 1);
    }

    bool Apply(const Json& root)
    {
        if (!Members(root, "the settings", {"latencyFrames", "mediation", "social", "progression"}))
            return false;
        int32_t latency = 1;
        if (!Frames(root, "latencyFrames", latency, 1))
            return false;
        for (SdkFake* fake : AllFakes())
            fake->latencyFrames = latency;
        if (root.HasMember("mediation"))
        {
            const Json& m = root["mediation"];
            Mediation& mediation = Mediation::Get();
            if (!Members(m, "\"mediation\"", {"rewardBeforeClosed", "defaults", "units"}) || !Bool(m, "rewardBeforeClosed", mediation.rewardBeforeClosed))
                return false;
            if (m.HasMember("defaults") && !Unit(m["defaults"], "\"defaults\"", mediation.defaults))
                return false;
            if (m.HasMember("units"))
            {
                if (!m["units"].IsObject())
                    return Fail("\"units\" is not an object");
                for (auto it = m["units"].MemberBegin(); it != m["units"].MemberEnd(); ++it)
                {
                    Mediation::UnitSettings unit = mediation.defaults;
                    if (!Unit(it->value, "a unit", unit))
                        return false;
                    mediation.units[it->name.GetString()] = unit;
                }
            }
        }
        if (root.HasMember("social"))
        {
            const Json& s = root["social"];
            Social& social = Social::Get();
            if (!Members(s, "\"social\"", {"appIds", "initialized"}) || !Bool(s, "initialized", social.reportsInitialized))
                return false;
            if (s.HasMember("appIds"))
            {
                if (!s["appIds"].IsArray())
                    return Fail("\"appIds\" is not an array");
                for (const Json& id : s["appIds"].GetArray())
                {
                    if (!id.IsString())
                        return Fail("\"appIds\" holds something other than text");
                    social.appIds.push_back(id.GetString());
                }
            }
        }
        if (root.HasMember("progression"))
        {
            const Json& p = root["progression"];
            if (!Members(p, "\"progression\"", {"platforms"}))
                return false;
            if (p.HasMember("platforms"))
            {
                if (!p["platforms"].IsArray())
                    return Fail("\"platforms\" is not an array");
                for (const Json& code : p["platforms"].GetArray())
                {
                    if (!code.IsInt())
                        return Fail("\"platforms\" holds something other than a platform code");
                    Progression::Get().platforms.push_back({code.GetInt(), "", "", ""});
                }
            }
        }
        return true;
    }
};
} // namespace

void ResetAllFakes()
{
    for (SdkFake* fake : AllFakes())
        fake->Reset();
}

bool ApplyFakeSettingsJson(const std::string& json)
{
    ResetAllFakes();
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    Reader reader;
    if (document.HasParseError())
        reader.Fail("it is not JSON (error at byte " + std::to_string(document.GetErrorOffset()) + ")");
    else
        reader.Apply(document);
    if (reader.error.empty())
        return true;
    ResetAllFakes();
    Log(LogLevel::Error, "The SDK fakes' settings were refused: %s.", reader.error.c_str());
    return false;
}

bool LoadFakeSettings(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file)
        text << file.rdbuf();
    if (!file || text.str().size() > kMaximumSettingsBytes)
    {
        ResetAllFakes();
        Log(LogLevel::Error, "The SDK fakes' settings file \"%s\" could not be read or is larger than 1 MiB.", path);
        return false;
    }
    return ApplyFakeSettingsJson(text.str());
}
} // namespace sdk
} // namespace host
