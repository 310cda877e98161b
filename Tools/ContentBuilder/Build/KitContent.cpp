/*
 * Loads one JSON file into a settings object and checks it strictly on the way. ReadKitSettings
 * parses the whole file, turns away any name it does not know, then fetches field by field through
 * a SettingsReader. A getter that meets a bad field raises the reader's failure flag and still
 * returns a value, so reading runs on to the end. The flag then decides the result, and on false
 * the settings may already be partly filled.
 */
#include "Tools/ContentBuilder/Build/KitContent.h"

#include <fstream>
#include <sstream>
#include <string>

#include "Game/MerrowKit/KitSettings.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Serialization/Json/JsonDocument.h"

namespace
{
using mr::Ref;
using System::String;

// The document must hold a parsed object before a getter is called, since Member looks names up in
// it. The path is borrowed and serves only for the log.
struct SettingsReader
{
    explicit SettingsReader(const char* p) : path(p) {}
    const char* path;
    JsonDocument document;
    bool failed = false;

    // Logs the first problem and stays quiet about later ones. It always returns false, so that
    // ReadKitSettings can return its result directly.
    bool Fail(const char* field, const char* problem)
    {
        if (!failed)
            ErrorStringFormat("The kit's settings \"%s\" were refused: %s is %s.", path, field, problem);
        failed = true;
        return false;
    }
    // Null means missing and already reported, so the getters skip their type check on it. The
    // pointer leads into the document.
    const JsonValue* Member(const char* name)
    {
        if (!document.HasMember(name))
        {
            Fail(name, "missing");
            return nullptr;
        }
        return &document[name];
    }
    Ref<String> Text(const char* name)
    {
        const JsonValue* v = Member(name);
        if (v && !v->IsString())
            Fail(name, "not a text");
        return v && v->IsString() ? mr::Str(std::string_view(v->GetString(), v->GetStringLength())) : String::GetEmpty();
    }
    float Share(const char* name, float minimum, float maximum)
    {
        const JsonValue* v = Member(name);
        // Both limits are allowed. The comparison is made in double: the 0.01f of the A/B share
        // widens to slightly below 0.01, so a file's 0.01 passes.
        if (v && (!v->IsNumber() || v->GetDouble() < minimum || v->GetDouble() > maximum))
            Fail(name, "not a share in its range");
        return v && v->IsNumber() ? static_cast<float>(v->GetDouble()) : 0.0f;
    }
    int32_t Integer(const char* name)
    {
        const JsonValue* v = Member(name);
        // A number written as 3.0 is refused like 3.5, because the parser holds it as a double; so
        // is one too large for 32 bits.
        if (v && (!v->IsInt() || v->GetInt() < 0))
            Fail(name, "not a whole number of 0 or more");
        return v && v->IsInt() ? v->GetInt() : 0;
    }
    bool Flag(const char* name)
    {
        const JsonValue* v = Member(name);
        if (v && !v->IsBool())
            Fail(name, "not true or false");
        return v && v->IsBool() && v->GetBool();
    }
    Ref<System::Array<String>> Texts(const char* name, int32_t count)
    {
        const JsonValue* v = Member(name);
        if (!v)
            return mr::NewArray<String>(0);
        // A negative count accepts a list of any length, empty included. The message can say three
        // because Units is the one caller that sets a count.
        if (!v->IsArray() || (count >= 0 && static_cast<int32_t>(v->Size()) != count))
        {
            Fail(name, count >= 0 ? "not a list of three texts" : "not a list of texts");
            return mr::NewArray<String>(0);
        }
        Ref<System::Array<String>> out = mr::NewArray<String>(static_cast<int32_t>(v->Size()));
        for (rapidjson::SizeType i = 0; i < v->Size(); ++i)
        {
            if (!(*v)[i].IsString())
            {
                Fail(name, "not a list of texts");
                return mr::NewArray<String>(0);
            }
            (*out)[static_cast<int32_t>(i)] = mr::Str(std::string_view((*v)[i].GetString(), (*v)[i].GetStringLength()));
        }
        return out;
    }
    Ref<MerrowKit::KitAdUnits> Units(const char* name)
    {
        Ref<System::Array<String>> units = Texts(name, 3);
        return units->get_Length() == 3 ? mr::New<MerrowKit::KitAdUnits>((*units)[0], (*units)[1], (*units)[2]) : mr::New<MerrowKit::KitAdUnits>();
    }
};
} // namespace

bool ReadKitSettings(const char* path, MerrowKit::KitSettings& s)
{
    SettingsReader r(path);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A file that could not be opened ends here; an empty one passes and is left to the parse
    // below.
    if (!file)
        return r.Fail("the file", "unreadable");
    if (JsonParseDocument(r.document, text.str().c_str()) != 0 || !r.document.IsObject())
        return r.Fail("the file", "not a JSON object");
    // A field read below must be listed here too: unlisted, it would be refused as unknown when
    // present and as missing when absent.
    static const char* const kFields[] = {"eventAnalyticsProductionToken", "eventAnalyticsDevelopmentToken", "eventShare", "abTestShare", "peopleShare",
        "progressionGameKeyIos", "progressionSecretKeyIos", "progressionGameKeyAndroid", "progressionSecretKeyAndroid", "socialAppId", "adUnits",
        "otherPlatformAdUnits", "adNetworkKey", "otherPlatformAdNetworkKey", "cohorts", "debugCohort", "crossPromoUrlScheme", "crossPromoEnabled",
        "appStoreId", "raterDelayAfterLaunch", "raterDelayBetweenDisplays", "raterMinimumGames"};
    const auto& root = static_cast<const JsonDocument::ValueType&>(r.document);
    for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it)
    {
        bool known = false;
        for (const char* f : kFields)
            known = known || it->name == f;
        if (!known)
            return r.Fail(it->name.GetString(), "not a field of the settings");
    }
    s.EventAnalyticsProductionToken = r.Text("eventAnalyticsProductionToken");
    s.EventAnalyticsDevelopmentToken = r.Text("eventAnalyticsDevelopmentToken");
    s.EventShare = r.Share("eventShare", 0.0f, 1.0f);
    s.AbTestShare = r.Share("abTestShare", 0.01f, 0.25f);
    s.PeopleShare = r.Share("peopleShare", 0.0f, 1.0f);
    s.ProgressionGameKeyIos = r.Text("progressionGameKeyIos");
    s.ProgressionSecretKeyIos = r.Text("progressionSecretKeyIos");
    s.ProgressionGameKeyAndroid = r.Text("progressionGameKeyAndroid");
    s.ProgressionSecretKeyAndroid = r.Text("progressionSecretKeyAndroid");
    s.SocialAppId = r.Text("socialAppId");
    s.AdUnits = r.Units("adUnits");
    s.OtherPlatformAdUnits = r.Units("otherPlatformAdUnits");
    s.AdNetworkKey = r.Text("adNetworkKey");
    s.OtherPlatformAdNetworkKey = r.Text("otherPlatformAdNetworkKey");
    s.Cohorts = r.Texts("cohorts", -1);
    // This object and CrossPromo are written through, so the caller's settings must already hold
    // both.
    s.DebugCohort->Selection = r.Integer("debugCohort");
    s.CrossPromo->UrlScheme = r.Text("crossPromoUrlScheme");
    s.CrossPromoEnabled = r.Flag("crossPromoEnabled");
    s.AppStoreId = r.Text("appStoreId");
    s.RaterDelayAfterLaunch = r.Integer("raterDelayAfterLaunch");
    s.RaterDelayBetweenDisplays = r.Integer("raterDelayBetweenDisplays");
    s.RaterMinimumGames = r.Integer("raterMinimumGames");
    return !r.failed;
}
