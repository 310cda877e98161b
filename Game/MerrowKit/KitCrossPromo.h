#pragma once
// The cross-promotion: a configuration of creatives fetched from the publisher's server, the creatives of
// games not installed, their videos in a cache folder and their records in the player preferences (the
// last known creatives show offline), the rotation the players take creatives from, and the ready, click,
// shown and error events that reach analytics and the game. Everything runs on the main thread, in
// coroutines of a hidden runner object.
#include "Game/MerrowKit/CrossPromoRecords.h"
#include "Game/MerrowKit/KitAds.h"
#include "Game/MerrowKit/KitLog.h"
#include "Host/ManagedRuntime/FileSystem.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace MerrowKit
{
template<class T>
using List = System::Collections::Generic::List<T>;

class CrossPromoGame : public System::Object
{
    MR_CLASS(CrossPromoGame, System::Object)
    int64_t AppStoreId;
    Ref<String> Name;
    Ref<String> SchemeName;
    Ref<String> UrlScheme;
    void ctor() { Super::ctor(); }
};

class CrossPromoCreative : public System::Object
{
    MR_CLASS(CrossPromoCreative, System::Object)
    Ref<String> Id;
    Ref<String> Video;
    Ref<String> VideoUrl;
    Ref<String> ClickUrl;
    Ref<String> ImpressionUrl;
    Ref<String> Label;
    Ref<CrossPromoGame> Game;
    void ctor() { Super::ctor(); }
    // Empty when the kit may list the creative, else why not.
    std::string Problem();
};

class CrossPromoConfiguration : public System::Object
{
    MR_CLASS(CrossPromoConfiguration, System::Object)
    Ref<List<CrossPromoCreative>> Creatives;
    void ctor();
    // The server's text through the engine's JSON utility, keeping only the creatives the kit may list
    // (each left out with a warning). Raises for a text the utility refuses or one over the size cap.
    static Ref<CrossPromoConfiguration> Parse(Ref<String> text);
};

class CrossPromoState : public System::Object
{
    MR_CLASS(CrossPromoState, System::Object)
    Ref<CrossPromoConfiguration> Configuration;
    Ref<List<CrossPromoCreative>> AllCreatives;
    Ref<List<CrossPromoCreative>> ShownCreatives;
    bool IsReady;
    Ref<String> ServiceId;
    bool Online;

    void ctor();
    // Offline, or the device reports no internet.
    bool IsUnavailable();
    Ref<CrossPromoCreative> NextCreative();
    void KeepUninstalled();
    void RestoreFromCache();
    // The listed creative with the same cache key, or -1.
    int32_t IndexOfVideo(Ref<String> videoPath);
};

class CrossPromoEvents : public System::Object
{
    MR_CLASS(CrossPromoEvents, System::Object)
    Ref<System::Action<Ref<String>>> Ready;
    Ref<System::Action<Ref<CrossPromoCreative>>> Click;
    Ref<System::Action<Ref<CrossPromoCreative>>> Shown;
    Ref<System::Action<Ref<System::Exception>>> Error;
    void ctor() { Super::ctor(); }
    void RaiseReady(Ref<String> serviceId);
    void RaiseClick(Ref<CrossPromoCreative> creative);
    void RaiseShown(Ref<CrossPromoCreative> creative);
    void RaiseError(Ref<System::Exception> error);
};

// The cache folder of the creatives' videos. Every operation catches its errors.
class CreativeCache
{
public:
    // Set once from the engine's temporary cache path; tests point it elsewhere.
    static inline Ref<String> Folder;
    static Ref<String> GetFolder();
    static void EnsureFolder(Ref<String> path, bool isFilePath);
    static bool Exists(Ref<String> relativePath);
    static void Write(Ref<String> relativePath, Ref<System::Array<uint8_t>> bytes);
    static Ref<System::Array<String>> AllFiles();
    static void Delete(Ref<String> fullPath);
    static bool Same(Ref<String> a, Ref<String> b);
    // The key of a relative path; of a cached file by its path under the folder.
    static std::string KeyOf(Ref<String> relativePath);
    static std::string KeyOfFile(Ref<String> fullPath);
    // The player-preference key of a creative record; empty for a key outside the allowed set.
    static std::string RecordKey(const std::string& cacheKey);
    // The cached files whose keys no creative of the list has.
    static std::vector<Ref<String>> StaleFiles(Ref<List<CrossPromoCreative>> creatives);
};

class CrossPromoRunner : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(CrossPromoRunner, OrvixEngine::MonoBehaviour)
    bool Running;
    int32_t RetryExponent;

    void Awake();
    void Run();

private:
    Ref<System::Collections::IEnumerator> RunSequence();
    Ref<System::Collections::IEnumerator> RequestConfiguration();
    Ref<System::Collections::IEnumerator> RetryLater();
    Ref<System::Collections::IEnumerator> Download();
    void DeleteStaleFiles();
};

class CrossPromo
{
public:
    typedef System::Action<Ref<CrossPromoCreative>> CreativeAction;
    static inline Ref<CrossPromoEvents> Events;
    static inline Ref<CrossPromoState> State;
    static inline Ref<CrossPromoRunner> Runner;
    static inline bool Initialised;
    static inline Ref<CreativeAction> ClickCallback;
    static inline Ref<KitAction> NothingToShowCallback;
    static inline Ref<System::Action<Ref<String>>> ReadyHandler;
    static inline Ref<CreativeAction> ClickHandler, ShownHandler;
    static inline Ref<System::Action<Ref<System::Exception>>> ErrorHandler;
    // The players' show and hide events and the player enabled last.
    static inline Ref<KitAction> ShowEvent, HideEvent;
    static inline Ref<OrvixEngine::MonoBehaviour> CurrentPlayer;
    // The server's URL format (the kit's literal unless a test serves it on loopback).
    static inline std::string UrlFormat;

    static void Initialise();
    static void Show(Ref<CreativeAction> clicked, Ref<KitAction> nothingToShow);
    static void Hide();
    static Ref<String> GameUrlScheme();
    static bool IsEnabled();
    static bool IsInstalled(Ref<CrossPromoGame> game);
    // A player's tap on a creative: tracking, the store page, the click event.
    static void ClickCreative(Ref<CrossPromoCreative> creative);
    static std::string ConfigurationUrl();
    // Starts a GET whose answer nobody waits for; only http and https URLs are fetched.
    static void FireAndForget(Ref<String> url);
    // Forgets everything, as in a new process (tests).
    static void Reset();

private:
    static void OnReady(Ref<String> serviceId);
    static void OnClick(Ref<CrossPromoCreative> creative);
    static void OnShown(Ref<CrossPromoCreative> creative);
    static void OnError(Ref<System::Exception> error);
};

inline void CrossPromoLog(const std::string& text) { OrvixEngine::Debug::Log(mr::Str(std::string(Literals::kCrossPromoLogPrefix) + text)); }
inline void CrossPromoWarning(const std::string& text) { OrvixEngine::Debug::LogWarning(mr::Str(std::string(Literals::kCrossPromoLogPrefix) + text)); }
} // namespace MerrowKit
