#pragma once
// The advertising-mediation SDK's stand-in: per ad unit a load that completes after some frames with a
// fill or a no-fill ("unit <id> failed"), an optional expiry, banners, interstitials and rewarded videos
// that report shown and closed (a rewarded one its reward first, or after closed when so configured).
// Events go to the handlers the managed interface installs, with the ad unit's identifier.
// A shown interstitial or rewarded video covers the game as the real SDK's full-screen ad does: from the
// show to its dismissed or closed event a view controller of the fake's own is presented over the key
// window's top-most controller, so touches reach its view (which ignores them), not the game's; a touch in
// progress is cancelled at the presentation. Without a shell (no key window showing a controller) nothing
// is presented.
#include <map>
#include <memory>

#include "Host/SDKs/SdkFake.h"

namespace host
{
class ViewController;

namespace sdk
{
class Mediation : public SdkFake
{
public:
    static Mediation& Get();
    Mediation() : SdkFake("mediation") {}

    enum class UnitState
    {
        Idle,
        Loading,
        Loaded
    };
    struct UnitSettings
    {
        bool fill = true;
        int32_t loadFrames = 2;
        int32_t expireFrames = 0; // 0: a loaded ad never expires
        bool availabilityFails = false;
        int32_t showFrames = 3; // from shown to closed
    };
    struct Events
    {
        std::function<void(const std::string& unit)> bannerLoaded, bannerClicked;
        std::function<void(const std::string& unit, const std::string& error)> bannerFailed;
        std::function<void(const std::string& unit)> interstitialLoaded, interstitialClicked, interstitialShown, interstitialDismissed, interstitialExpired;
        std::function<void(const std::string& unit, const std::string& error)> interstitialFailed;
        std::function<void(const std::string& unit)> rewardedLoaded, rewardedExpired, rewardedShown, rewardedClicked, rewardedClosed, rewardedLeavingApplication;
        std::function<void(const std::string& unit, const std::string& error)> rewardedFailed, rewardedFailedToPlay;
        std::function<void(const std::string& unit, const std::string& label, float amount)> rewardReceived;
    };

    // The calls.
    void InitClass();
    void CreatePlugin(const std::string& unit);
    void InitRewardedVideo();
    void CreateBanner(const std::string& unit, int32_t size, int32_t position);
    void ShowBanner(const std::string& unit);
    void HideBanner(const std::string& unit);
    void DestroyBanner(const std::string& unit);
    void RequestInterstitial(const std::string& unit, const std::string& keywords);
    void ShowInterstitial(const std::string& unit);
    void RequestRewardedVideo(const std::string& unit, double latitude, double longitude);
    // Whether a rewarded video is loaded; `failed` set (and false returned) when the query is set to fail.
    bool HasRewardedVideo(const std::string& unit, bool* failed);
    void ShowRewardedVideo(const std::string& unit);

    // Settings and state.
    Events events;
    UnitSettings defaults;
    std::map<std::string, UnitSettings> units;
    bool rewardBeforeClosed = true;
    std::string rewardLabel = "coins";
    float rewardAmount = 1.0f;
    UnitState StateOf(const std::string& unit) const;
    int32_t Plugins() const { return static_cast<int32_t>(m_Plugins.size()); }
    bool BannerVisible(const std::string& unit) const;
    // Whether a shown ad's controller is presented now.
    bool CoversScreen() const { return !m_Covers.empty(); }
    void Reset() override;

private:
    struct Unit
    {
        UnitState state = UnitState::Idle;
        uint32_t generation = 0; // bumps at each request and show, so late loads and expiries of an old one do nothing
    };
    const UnitSettings& SettingsOf(const std::string& unit) const;
    void Load(const std::string& unit, bool rewarded);
    struct Cover
    {
        std::shared_ptr<ViewController> controller;
        std::weak_ptr<ViewController> presenter;
    };
    // Presents a cover for a show; its key, 0 when there is nothing to present over.
    uint32_t PresentCover();
    void DismissCover(uint32_t key);
    std::map<uint32_t, Cover> m_Covers;
    uint32_t m_LastCover = 0;
    std::vector<std::string> m_Plugins;
    std::map<std::string, Unit> m_Units;
    std::map<std::string, bool> m_Banners;
};
} // namespace sdk
} // namespace host
