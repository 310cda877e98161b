#include "Game/MerrowKit/KitCrossPromo.h"

#include <unordered_set>

#include "Game/MerrowKit/KitCore.h"
#include "Game/MerrowKit/KitLog.h"
#include "Game/MerrowKit/KitNativeHelpers.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/WebRequest/WebRequest.h"

namespace MerrowKit
{
using OrvixEngine::Networking::OrvixWebRequest;
using System::Collections::IEnumerator;

namespace
{
std::string Utf8(Ref<String> s) { return s ? s->ToUtf8() : std::string(); }

std::string Format(std::string format, const std::vector<std::string>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
    {
        const std::string token = "{" + std::to_string(i) + "}";
        for (size_t at = format.find(token); at != std::string::npos; at = format.find(token, at + values[i].size()))
            format.replace(at, token.size(), values[i]);
    }
    return format;
}

std::string MessageOf(const mr::ManagedException& e)
{
    System::Exception* ex = e.Get();
    return ex ? Utf8(ex->get_Message()) : std::string("unknown failure");
}

template<class D, class... A>
void Raise(Ref<D> handlers, A... args)
{
    if (handlers)
        handlers->Invoke(args...);
}

// The configuration and the records are bounded before the JSON utility reads them.
void CheckRecordSize(Ref<String> text)
{
    const size_t bytes = Utf8(text).size();
    if (bytes > CrossPromoData::kMaxRecordBytes)
        KitRaise("The text has " + std::to_string(bytes) + " bytes, more than " + std::to_string(CrossPromoData::kMaxRecordBytes) + ".");
}

// A web request waited for one frame at a time, disposed when its owner is done with it. Its body is kept
// in memory up to a bound, so that a server cannot make the game take what it sends without end.
constexpr int64_t kMaxConfigurationBytes = 1 << 20, kMaxVideoBytes = 32 << 20;
struct RequestScope
{
    Ref<OrvixWebRequest> request;
    RequestScope(Ref<OrvixWebRequest> r, int64_t maxBytes) : request(r)
    {
        mr::Cast<OrvixEngine::Networking::DownloadHandlerBuffer>(request->get_downloadHandler())->SetMaximumSize(maxBytes);
    }
    ~RequestScope()
    {
        if (request)
            request->Dispose();
    }
};
} // namespace

// Records

std::string CrossPromoCreative::Problem() { return CrossPromoData::ProblemOf(Utf8(Video), Utf8(VideoUrl), Utf8(ClickUrl), Utf8(ImpressionUrl)); }

void CrossPromoConfiguration::ctor()
{
    Super::ctor();
    Creatives = mr::New<List<CrossPromoCreative>>();
}

Ref<CrossPromoConfiguration> CrossPromoConfiguration::Parse(Ref<String> text)
{
    CheckRecordSize(text);
    Ref<CrossPromoConfiguration> configuration = OrvixEngine::JsonUtility::FromJsonOf<CrossPromoConfiguration>(text);
    if (!configuration)
        KitRaise("The server's configuration is empty.");
    Ref<List<CrossPromoCreative>> read = configuration->Creatives;
    configuration->Creatives = mr::New<List<CrossPromoCreative>>();
    for (int32_t i = 0; read && i < read->get_Count(); ++i)
    {
        Ref<CrossPromoCreative> c = read->get_Item(i);
        const std::string problem = c ? c->Problem() : std::string("it is not a record");
        if (problem.empty())
            configuration->Creatives->Add(c);
        else
            CrossPromoWarning("The server's creative " + std::to_string(i) + " is left out: " + problem + ".");
    }
    return configuration;
}

// State

void CrossPromoState::ctor()
{
    Super::ctor();
    AllCreatives = mr::New<List<CrossPromoCreative>>();
    ShownCreatives = mr::New<List<CrossPromoCreative>>();
    ServiceId = mr::Str(Literals::kCrossPromoServiceId);
}

bool CrossPromoState::IsUnavailable() { return !Online || OrvixEngine::Application::get_internetReachability() == 0; }

int32_t CrossPromoState::IndexOfVideo(Ref<String> videoPath)
{
    const std::string key = CreativeCache::KeyOf(videoPath);
    for (int32_t i = 0; !key.empty() && i < AllCreatives->get_Count(); ++i)
        if (CreativeCache::KeyOf(AllCreatives->get_Item(i)->Video) == key)
            return i;
    return -1;
}

// Every run of the runner adds to the list, so a creative already listed under its cache key is replaced
// (the server's record is the newer one), never listed twice.
void CrossPromoState::KeepUninstalled()
{
    if (!Configuration)
        return;
    for (int32_t i = 0; i < Configuration->Creatives->get_Count(); ++i)
    {
        Ref<CrossPromoCreative> c = Configuration->Creatives->get_Item(i);
        if (CrossPromo::IsInstalled(c->Game))
            continue;
        const int32_t listed = IndexOfVideo(c->Video);
        if (listed >= 0)
            AllCreatives->set_Item(listed, c);
        else
            AllCreatives->Add(c);
    }
}

Ref<CrossPromoCreative> CrossPromoState::NextCreative()
{
    if (ShownCreatives->get_Count() >= AllCreatives->get_Count())
        ShownCreatives->Clear();
    std::vector<Ref<CrossPromoCreative>> copy;
    for (int32_t i = 0; i < AllCreatives->get_Count(); ++i)
        copy.push_back(AllCreatives->get_Item(i));
    for (const Ref<CrossPromoCreative>& c : copy)
    {
        if (!CreativeCache::Exists(c->Video) || ShownCreatives->Contains(c))
            continue;
        if (CrossPromo::IsInstalled(c->Game))
        {
            AllCreatives->Remove(c);
            continue;
        }
        ShownCreatives->Add(c);
        return c;
    }
    ShownCreatives->Clear();
    if (AllCreatives->get_Count() == 0)
        return nullptr;
    Ref<CrossPromoCreative> first = AllCreatives->get_Item(0);
    ShownCreatives->Add(first);
    return first;
}

void CrossPromoState::RestoreFromCache()
{
    Ref<System::Array<String>> files = CreativeCache::AllFiles();
    for (int32_t i = 0; i < files->get_Length(); ++i)
    {
        Ref<String> file = (*files)[i];
        const std::string key = CreativeCache::RecordKey(CreativeCache::KeyOfFile(file));
        Ref<String> record = key.empty() ? String::GetEmpty() : OrvixEngine::PlayerPrefs::GetString(mr::Str(key));
        if (String::IsNullOrEmpty(record))
        {
            CrossPromoWarning("The cached video " + Utf8(file) + " has no record; it is deleted.");
            CreativeCache::Delete(file);
            continue;
        }
        Ref<CrossPromoCreative> restored;
        std::string error;
        try
        {
            CheckRecordSize(record);
            restored = OrvixEngine::JsonUtility::FromJsonOf<CrossPromoCreative>(record);
            error = restored->Problem();
            if (error.empty() && CreativeCache::KeyOf(restored->Video) != CreativeCache::KeyOfFile(file))
                error = "it names another video";
        }
        catch (const mr::ManagedException& e)
        {
            error = MessageOf(e);
        }
        if (!error.empty())
        {
            CrossPromoWarning("The cached record " + key + " is refused: " + error + "; it and its video are deleted.");
            OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(key));
            CreativeCache::Delete(file);
            continue;
        }
        // Each offline run restores again: a creative already listed stays listed once.
        if (IndexOfVideo(restored->Video) < 0)
            AllCreatives->Add(restored);
    }
    Ref<System::Random> random = mr::New<System::Random>();
    for (int32_t n = AllCreatives->get_Count(); n >= 2; --n)
    {
        const int32_t k = random->Next(0, n);
        Ref<CrossPromoCreative> swap = AllCreatives->get_Item(k);
        AllCreatives->set_Item(k, AllCreatives->get_Item(n - 1));
        AllCreatives->set_Item(n - 1, swap);
    }
}

// Events

void CrossPromoEvents::RaiseReady(Ref<String> serviceId) { Raise(Ready, serviceId); }
void CrossPromoEvents::RaiseClick(Ref<CrossPromoCreative> creative) { Raise(Click, creative); }
void CrossPromoEvents::RaiseShown(Ref<CrossPromoCreative> creative) { Raise(Shown, creative); }
void CrossPromoEvents::RaiseError(Ref<System::Exception> error) { Raise(Error, error); }

// Cache

Ref<String> CreativeCache::GetFolder()
{
    if (!Folder)
        Folder = mr::Str(Format(Literals::kCrossPromoCacheFormat, {Utf8(OrvixEngine::Application::get_temporaryCachePath())}));
    return Folder;
}

void CreativeCache::EnsureFolder(Ref<String> path, bool isFilePath)
{
    try
    {
        Ref<String> folder = isFilePath ? System::IO::Path::GetDirectoryName(path) : path;
        if (String::IsNullOrEmpty(folder))
            mr::Throw<System::IO::IOException>("The path has no folder.");
        if (!System::IO::Directory::Exists(folder))
            System::IO::Directory::CreateDirectory(folder);
    }
    catch (const mr::ManagedException& e)
    {
        CrossPromoWarning("The cache folder could not be made: " + MessageOf(e));
    }
}

bool CreativeCache::Exists(Ref<String> relativePath)
{
    // A path that could leave the folder is never looked up.
    if (!CrossPromoData::IsSafeCachePath(Utf8(relativePath)))
        return false;
    try
    {
        return System::IO::File::Exists(String::Concat(GetFolder(), mr::Str("/"), relativePath));
    }
    catch (const mr::ManagedException&)
    {
        return false;
    }
}

void CreativeCache::Write(Ref<String> relativePath, Ref<System::Array<uint8_t>> bytes)
{
    if (!CrossPromoData::IsSafeCachePath(Utf8(relativePath)))
    {
        CrossPromoWarning("The video path \"" + Utf8(relativePath) + "\" leaves the cache folder; nothing is written.");
        return;
    }
    try
    {
        Ref<String> path = String::Concat(GetFolder(), mr::Str("/"), relativePath);
        EnsureFolder(path, true);
        System::IO::File::WriteAllBytes(path, bytes);
    }
    catch (const mr::ManagedException& e)
    {
        CrossPromoWarning("The video " + Utf8(relativePath) + " could not be written: " + MessageOf(e));
    }
}

Ref<System::Array<String>> CreativeCache::AllFiles()
{
    try
    {
        return System::IO::Directory::GetFiles(GetFolder(), mr::Str(Literals::kCrossPromoFilePattern), System::IO::AllDirectories);
    }
    catch (const mr::ManagedException&)
    {
        return mr::NewArray<String>(0);
    }
}

void CreativeCache::Delete(Ref<String> fullPath)
{
    try
    {
        System::IO::File::Delete(fullPath);
    }
    catch (const mr::ManagedException& e)
    {
        CrossPromoWarning("The cached video " + Utf8(fullPath) + " could not be deleted: " + MessageOf(e));
    }
}

bool CreativeCache::Same(Ref<String> a, Ref<String> b)
{
    const std::string ka = KeyOf(a);
    return !ka.empty() && ka == KeyOf(b);
}

std::string CreativeCache::KeyOf(Ref<String> relativePath) { return relativePath ? CrossPromoData::CacheKeyOf(Utf8(relativePath)) : std::string(); }

std::string CreativeCache::KeyOfFile(Ref<String> fullPath)
{
    // Keyed by the path under the folder, as the creative's own video path is.
    const std::string folder = Utf8(GetFolder()) + "/";
    const std::string path = Utf8(fullPath);
    return path.starts_with(folder) ? CrossPromoData::CacheKeyOf(std::string_view(path).substr(folder.size())) : std::string();
}

std::vector<Ref<String>> CreativeCache::StaleFiles(Ref<List<CrossPromoCreative>> creatives)
{
    std::unordered_set<std::string> used;
    for (int32_t i = 0; i < creatives->get_Count(); ++i)
        used.insert(KeyOf(creatives->get_Item(i)->Video));
    std::vector<Ref<String>> stale;
    Ref<System::Array<String>> files = AllFiles();
    for (int32_t i = 0; i < files->get_Length(); ++i)
    {
        const std::string key = KeyOfFile((*files)[i]);
        if (key.empty() || !used.count(key))
            stale.push_back((*files)[i]);
    }
    return stale;
}

std::string CreativeCache::RecordKey(const std::string& cacheKey)
{
    return CrossPromoData::IsValidCacheKey(cacheKey) ? Literals::kCrossPromoRecordPrefix + cacheKey : std::string();
}

// Runner

void CrossPromoRunner::Awake()
{
    Running = false;
    RetryExponent = 1;
}

void CrossPromoRunner::Run()
{
    CrossPromo::State->IsReady = false;
    StartCoroutine(RunSequence());
}

MR_ITERATOR Ref<IEnumerator> CrossPromoRunner::RunSequence()
{
    Running = true;
    for (Ref<IEnumerator> step : {RequestConfiguration(), Download()})
        while (step->MoveNext())
            co_yield step->get_Current();
    Running = false;
}

MR_ITERATOR Ref<IEnumerator> CrossPromoRunner::RequestConfiguration()
{
    Ref<CrossPromoState> state = CrossPromo::State;
    RequestScope scope{OrvixWebRequest::Get(mr::Str(CrossPromo::ConfigurationUrl())), kMaxConfigurationBytes};
    scope.request->set_timeout(Literals::kCrossPromoTimeout);
    scope.request->SetHeader(mr::Str(Literals::kCrossPromoHeaderName), mr::Str(Literals::kCrossPromoHeaderValue));
    scope.request->SendRequest();
    while (!scope.request->get_isDone())
        co_yield nullptr;
    const bool networkFailure = scope.request->get_isNetworkError();
    if (!networkFailure && !scope.request->get_isHttpError())
    {
        RetryExponent = 1;
        state->Online = true;
        try
        {
            Ref<String> text = scope.request->get_downloadHandler()->get_text();
            if (String::IsNullOrEmpty(text))
                KitRaise("The server's configuration is empty.");
            state->Configuration = CrossPromoConfiguration::Parse(text);
            state->KeepUninstalled();
        }
        catch (const mr::ManagedException& e)
        {
            CrossPromoWarning("The configuration could not be read: " + MessageOf(e));
            state->Configuration = nullptr;
        }
        co_return;
    }
    // The download step then restores the cache instead of working from an older answer.
    state->Configuration = nullptr;
    state->Online = !networkFailure;
    CrossPromoWarning("The configuration request failed (code " + std::to_string(scope.request->get_responseCode()) + "): " +
                      Utf8(scope.request->get_error()) + ".");
    StartCoroutine(RetryLater());
}

MR_ITERATOR Ref<IEnumerator> CrossPromoRunner::RetryLater()
{
    if (RetryExponent > 10)
        co_return;
    co_yield OrvixEngine::WaitForSeconds::New(0.1f * static_cast<float>(1 << RetryExponent));
    ++RetryExponent;
    Run();
}

void CrossPromoRunner::DeleteStaleFiles()
{
    try
    {
        for (const Ref<String>& file : CreativeCache::StaleFiles(CrossPromo::State->AllCreatives))
        {
            CreativeCache::Delete(file);
            const std::string record = CreativeCache::RecordKey(CreativeCache::KeyOfFile(file));
            if (!record.empty())
                OrvixEngine::PlayerPrefs::DeleteKey(mr::Str(record));
        }
    }
    catch (const mr::ManagedException& e)
    {
        CrossPromoWarning("Stale cached videos could not be deleted: " + MessageOf(e));
    }
}

MR_ITERATOR Ref<IEnumerator> CrossPromoRunner::Download()
{
    Ref<CrossPromoState> state = CrossPromo::State;
    if (!state->Configuration)
    {
        state->RestoreFromCache();
        if (!state->IsReady)
            CrossPromo::Events->RaiseReady(state->ServiceId);
        co_return;
    }
    DeleteStaleFiles();
    if (CreativeCache::AllFiles()->get_Length() > 0 && !state->IsReady)
        CrossPromo::Events->RaiseReady(state->ServiceId);
    std::vector<Ref<CrossPromoCreative>> creatives;
    for (int32_t i = 0; i < state->AllCreatives->get_Count(); ++i)
        creatives.push_back(state->AllCreatives->get_Item(i));
    for (const Ref<CrossPromoCreative>& c : creatives)
    {
        const std::string key = CreativeCache::RecordKey(CreativeCache::KeyOf(c->Video));
        if (!key.empty())
            OrvixEngine::PlayerPrefs::SetString(mr::Str(key), OrvixEngine::JsonUtility::ToJson(c));
        if (CreativeCache::Exists(c->Video))
            continue;
        if (!CrossPromoData::IsWebUrl(Utf8(c->VideoUrl)))
        {
            CrossPromoWarning("The video URL of " + Utf8(c->Label) + " is not http or https; it is not fetched.");
            continue;
        }
        RequestScope scope{OrvixWebRequest::Get(c->VideoUrl), kMaxVideoBytes};
        scope.request->SendRequest();
        while (!scope.request->get_isDone())
            co_yield nullptr;
        if (scope.request->get_isNetworkError() || scope.request->get_isHttpError())
        {
            CrossPromoWarning("The video " + Utf8(c->Video) + " could not be downloaded: " + Utf8(scope.request->get_error()) + ".");
            continue;
        }
        CreativeCache::Write(c->Video, scope.request->get_downloadHandler()->get_data());
        if (!state->IsReady)
            CrossPromo::Events->RaiseReady(state->ServiceId);
    }
    if (!state->IsReady)
        CrossPromo::Events->RaiseReady(state->ServiceId);
}

// The kit's statics

std::string CrossPromo::ConfigurationUrl()
{
    const std::string format = UrlFormat.empty() ? std::string(Literals::kCrossPromoUrlFormat) : UrlFormat;
    Ref<String> id = OrvixEngine::Application::get_identifier();
    return Format(format, {Literals::kCrossPromoUrlFirst, Utf8(OrvixEngine::WebRequestTranscoder::URLEncode(id ? id : String::GetEmpty())),
                           Literals::kCrossPromoServiceId, Literals::kCrossPromoUrlLast});
}

void CrossPromo::Initialise()
{
    if (Initialised)
    {
        CrossPromoWarning("The cross-promotion is already initialised.");
        return;
    }
    try
    {
        State = mr::New<CrossPromoState>();
        Events = mr::New<CrossPromoEvents>();
        ReadyHandler = System::Action<Ref<String>>::Create(&CrossPromo::OnReady);
        ClickHandler = CreativeAction::Create(&CrossPromo::OnClick);
        ShownHandler = CreativeAction::Create(&CrossPromo::OnShown);
        ErrorHandler = System::Action<Ref<System::Exception>>::Create(&CrossPromo::OnError);
        mr::EventAdd(Events->Ready, ReadyHandler);
        mr::EventAdd(Events->Click, ClickHandler);
        mr::EventAdd(Events->Shown, ShownHandler);
        mr::EventAdd(Events->Error, ErrorHandler);
        Ref<OrvixEngine::GameObject> go = mr::New<OrvixEngine::GameObject>(mr::Str(Literals::kCrossPromoRunnerName));
        OrvixEngine::Object::DontDestroyOnLoad(go);
        Runner = go->AddComponentOf<CrossPromoRunner>();
        CreativeCache::EnsureFolder(CreativeCache::GetFolder(), false);
        Runner->Run();
    }
    catch (const mr::ManagedException& e)
    {
        CrossPromoWarning("The cross-promotion could not start: " + MessageOf(e));
    }
    Initialised = true;
}

void CrossPromo::Show(Ref<CreativeAction> clicked, Ref<KitAction> nothingToShow)
{
    if (!Initialised)
    {
        if (nothingToShow)
            nothingToShow->Invoke();
        return;
    }
    ClickCallback = clicked;
    NothingToShowCallback = nothingToShow;
    if (!OrvixEngine::Object::op_Implicit(CurrentPlayer))
    {
        Events->RaiseError(mr::CreateException<System::InvalidOperationException>("No cross-promotion player is enabled."));
        return;
    }
    if (OrvixEngine::Object::op_Implicit(Runner) && !Runner->Running && !State->Online)
        Runner->Run();
    Raise(ShowEvent);
}

void CrossPromo::Hide()
{
    if (!Initialised)
        return;
    if (!OrvixEngine::Object::op_Implicit(CurrentPlayer))
    {
        Events->RaiseError(mr::CreateException<System::InvalidOperationException>("No cross-promotion player is enabled."));
        return;
    }
    Raise(HideEvent);
}

void CrossPromo::OnReady(Ref<String>) { State->IsReady = true; }

void CrossPromo::OnClick(Ref<CrossPromoCreative> creative)
{
    if (ClickCallback)
        ClickCallback->Invoke(creative);
    if (creative && !String::IsNullOrEmpty(creative->ImpressionUrl))
        FireAndForget(creative->ImpressionUrl);
    if (creative)
        KitCore::CrossPromoCreativeEvent(Literals::kCrossPromoClickEvent, creative->Game ? creative->Game->Name : nullptr, creative->Label);
}

void CrossPromo::OnShown(Ref<CrossPromoCreative> creative)
{
    if (creative)
        KitCore::CrossPromoCreativeEvent(Literals::kCrossPromoShownEvent, creative->Game ? creative->Game->Name : nullptr, creative->Label);
}

void CrossPromo::OnError(Ref<System::Exception> error)
{
    if (NothingToShowCallback)
        NothingToShowCallback->Invoke();
    if (error)
    {
        CrossPromoWarning("Nothing to show: " + Utf8(error->get_Message()));
        KitCore::CrossPromoError(error->get_Message());
    }
    else
        CrossPromoLog("Nothing to show.");
}

Ref<String> CrossPromo::GameUrlScheme()
{
    Ref<KitSettings> settings = KitSettings::Load();
    if (!OrvixEngine::Object::op_Implicit(settings) || !settings->CrossPromo || !settings->CrossPromo->UrlScheme)
        return String::GetEmpty();
    return settings->CrossPromo->UrlScheme;
}

bool CrossPromo::IsEnabled()
{
    Ref<KitSettings> settings = KitSettings::Load();
    return OrvixEngine::Object::op_Implicit(settings) && settings->CrossPromoEnabled;
}

bool CrossPromo::IsInstalled(Ref<CrossPromoGame> game)
{
    if (!game)
        return false;
    std::string scheme = Utf8(game->SchemeName);
    for (const char* removal : Literals::kSchemeRemovals)
        for (size_t at = scheme.find(removal); at != std::string::npos; at = scheme.find(removal, at))
            scheme.erase(at, std::char_traits<char>::length(removal));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!scheme.empty() && KitIsAppInstalled((scheme + Literals::kSchemeSuffix).c_str()))
        return true;
    const std::string own = Utf8(game->UrlScheme);
    return !own.empty() && KitIsAppInstalled((own + Literals::kSchemeSuffix).c_str());
}

void CrossPromo::ClickCreative(Ref<CrossPromoCreative> creative)
{
    if (!creative)
        return;
    if (!String::IsNullOrEmpty(creative->ClickUrl))
        FireAndForget(creative->ClickUrl);
    if (creative->Game)
    {
        KitStoreLoadProduct(creative->Game->AppStoreId);
        KitStoreOpenProduct();
    }
    if (Events)
        Events->RaiseClick(creative);
}

void CrossPromo::FireAndForget(Ref<String> url)
{
    if (!CrossPromoData::IsWebUrl(Utf8(url)))
    {
        CrossPromoWarning("A tracking URL that is not http or https is not fetched.");
        return;
    }
    OrvixWebRequest::Get(url)->SendRequest();
}

void CrossPromo::Reset()
{
    if (OrvixEngine::Object::op_Implicit(Runner))
        OrvixEngine::Object::DestroyImmediate(Runner->get_gameObject());
    Runner = nullptr;
    Events = nullptr;
    State = nullptr;
    Initialised = false;
    ClickCallback = nullptr;
    NothingToShowCallback = nullptr;
    ShowEvent = HideEvent = nullptr;
    CurrentPlayer = nullptr;
    CreativeCache::Folder = nullptr;
    UrlFormat.clear();
}
} // namespace MerrowKit

using namespace MerrowKit;
// The stored fields carry the JSON member names of the server's records.
MR_DESCRIBE(CrossPromoGame, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Field("appStoreId", &Self::AppStoreId);
    b.Field("name", &Self::Name);
    b.Field("schemeName", &Self::SchemeName);
    b.Field("urlScheme", &Self::UrlScheme);
    MR_CTOR();
}
MR_DESCRIBE(CrossPromoCreative, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Field("id", &Self::Id);
    b.Field("video", &Self::Video);
    b.Field("videoUrl", &Self::VideoUrl);
    b.Field("clickUrl", &Self::ClickUrl);
    b.Field("impressionUrl", &Self::ImpressionUrl);
    b.Field("label", &Self::Label);
    b.Field("game", &Self::Game);
    MR_CTOR();
}
MR_DESCRIBE(CrossPromoConfiguration, "Game.dll", "MerrowKit")
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Field("creatives", &Self::Creatives);
    MR_CTOR();
}
MR_DESCRIBE(CrossPromoState, "Game.dll", "MerrowKit")
{
    MR_FIELD(Configuration);
    MR_FIELD(AllCreatives);
    MR_FIELD(ShownCreatives);
    MR_FIELD(IsReady);
    MR_FIELD(ServiceId);
    MR_FIELD(Online);
    MR_CTOR();
    MR_METHOD(IsUnavailable);
    MR_METHOD(NextCreative);
}
MR_DESCRIBE(CrossPromoEvents, "Game.dll", "MerrowKit")
{
    MR_FIELD(Ready);
    MR_FIELD(Click);
    MR_FIELD(Shown);
    MR_FIELD(Error);
    MR_CTOR();
}
MR_DESCRIBE(CrossPromoRunner, "Game.dll", "MerrowKit")
{
    MR_FIELD(Running, mr::kFieldNotSerialized);
    MR_FIELD(RetryExponent, mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Run);
}
