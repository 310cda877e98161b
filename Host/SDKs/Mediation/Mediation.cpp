/*
 * Plays the life of an ad without a network: calls report through Call, change the state kept per
 * unit, and leave their outcome to Later, whose callbacks raise the handlers in events.
 * Interstitials and rewarded videos share Load and one state per unit identifier. A show needs a
 * Loaded unit, returns it to Idle and presents a cover, whose key travels to the closing callback;
 * that callback takes the cover down before it raises the closing events. The generation number
 * ties a delayed callback to the request that started it.
 */
#include "Host/SDKs/Mediation/Mediation.h"

#include <algorithm>

#include "Host/Platform/Touch.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"

namespace host
{
namespace sdk
{
namespace
{
// An event handler the managed side may not have installed.
template<class F, class... A>
void Raise(const F& handler, A&&... args)
{
    if (handler)
        handler(std::forward<A>(args)...);
}

std::string FailureText(const std::string& unit) { return "unit " + unit + " failed"; }

// The ad's full-screen controller: its view (the default, window-sized) takes the touches and does
// nothing with them; the stand-in has no close button, the ad ends by its own timer.
class AdController : public ViewController
{
};
} // namespace

uint32_t Mediation::PresentCover()
{
    Window* window = Window::KeyWindow();
    if (!window || window->IsHidden())
        return 0;
    // Walks to the end of the presentation chain, because the cover must go over whatever is
    // already presented.
    ViewController* top = window->RootViewController().get();
    while (top && top->PresentedViewController())
        top = top->PresentedViewController();
    // IsViewLoaded is asked first, since GetView would load the view merely to test it.
    if (!top || !top->IsViewLoaded() || top->GetView()->GetWindow() != window)
        return 0;
    Cover cover;
    cover.controller = std::make_shared<AdController>();
    cover.presenter = top->weak_from_this();
    top->PresentViewController(cover.controller, true, nullptr);
    // PresentViewController returns nothing, so success is read back from the presenter; if the
    // cover did not go up, touches in progress are left alone.
    if (top->PresentedViewController() != cover.controller.get())
        return 0;
    // The game's view loses the touches it has when the ad comes over it.
    TouchRouter::Get().CancelAll();
    // Incremented before use, so the first key is 1 and 0 stays free to mean no cover.
    const uint32_t key = ++m_LastCover;
    m_Covers[key] = std::move(cover);
    return key;
}

void Mediation::DismissCover(uint32_t key)
{
    const auto it = m_Covers.find(key);
    // Key 0, or a cover already taken down by Reset, ends here.
    if (it == m_Covers.end())
        return;
    // Taken out of the map before the dismissal, so code run by it finds the cover gone; the local
    // copy keeps the controller alive until the end.
    const Cover cover = std::move(it->second);
    m_Covers.erase(it);
    const std::shared_ptr<ViewController> presenter = cover.presenter.lock();
    // Dismisses only while the presenter still shows this very cover, as it could otherwise take
    // down another controller. If the presenter is gone or shows something else, the cover's view
    // is removed directly.
    if (presenter && presenter->PresentedViewController() == cover.controller.get())
        presenter->DismissViewController(true, nullptr);
    else if (cover.controller->IsViewLoaded())
        cover.controller->GetView()->RemoveFromSuperview();
}

Mediation& Mediation::Get()
{
    static Mediation s_Mediation;
    return s_Mediation;
}

// The installed event handlers stay, and so does the last cover key, so a key from before the
// reset does not match a cover presented just after it.
void Mediation::Reset()
{
    SdkFake::Reset();
    defaults = UnitSettings();
    units.clear();
    rewardBeforeClosed = true;
    rewardLabel = "coins";
    rewardAmount = 1.0f;
    m_Plugins.clear();
    m_Units.clear();
    m_Banners.clear();
    // DismissCover erases the entry it is given, which is what ends this loop.
    while (!m_Covers.empty())
        DismissCover(m_Covers.begin()->first);
}

const Mediation::UnitSettings& Mediation::SettingsOf(const std::string& unit) const
{
    const auto it = units.find(unit);
    // An entry replaces the defaults whole: with defaults.loadFrames at 5, an entry that sets only
    // fill still loads in 2 frames.
    return it != units.end() ? it->second : defaults;
}

Mediation::UnitState Mediation::StateOf(const std::string& unit) const
{
    // Looks up without inserting; a unit that was never requested reads as Idle.
    const auto it = m_Units.find(unit);
    return it != m_Units.end() ? it->second.state : UnitState::Idle;
}

bool Mediation::BannerVisible(const std::string& unit) const
{
    const auto it = m_Banners.find(unit);
    return it != m_Banners.end() && it->second;
}

void Mediation::InitClass() { Call("InitClass"); }

void Mediation::CreatePlugin(const std::string& unit)
{
    // A repeated unit is reported again but counted once: creating a, b, a reports counts 1, 2, 2.
    if (std::find(m_Plugins.begin(), m_Plugins.end(), unit) == m_Plugins.end())
        m_Plugins.push_back(unit);
    Call("CreatePlugin", unit + " count=" + std::to_string(m_Plugins.size()));
}

void Mediation::InitRewardedVideo() { Call("InitRewardedVideo"); }

void Mediation::CreateBanner(const std::string& unit, int32_t size, int32_t position)
{
    Call("CreateBanner", unit + " size=" + std::to_string(size) + " position=" + std::to_string(position));
    m_Banners[unit] = false;
    // Whether the banner fills is fixed at creation; changing the settings while it loads has no
    // effect on it.
    const bool fill = SettingsOf(unit).fill;
    Later(SettingsOf(unit).loadFrames, [this, unit, fill] {
        // A banner destroyed before its load completes raises no event.
        if (m_Banners.find(unit) == m_Banners.end())
            return;
        if (fill)
            Raise(events.bannerLoaded, unit);
        else
            Raise(events.bannerFailed, unit, FailureText(unit));
    });
}

void Mediation::ShowBanner(const std::string& unit)
{
    Call("ShowBanner", unit);
    // The lookup comes first because indexing alone would create a banner that CreateBanner never
    // made.
    if (m_Banners.find(unit) != m_Banners.end())
        m_Banners[unit] = true;
}

void Mediation::HideBanner(const std::string& unit)
{
    Call("HideBanner", unit);
    if (m_Banners.find(unit) != m_Banners.end())
        m_Banners[unit] = false;
}

void Mediation::DestroyBanner(const std::string& unit)
{
    Call("DestroyBanner", unit);
    m_Banners.erase(unit);
}

void Mediation::Load(const std::string& unit, bool rewarded)
{
    Unit& u = m_Units[unit];
    u.state = UnitState::Loading;
    // Two requests in a row get generations 1 and 2; when the first one's callback runs it finds 2
    // and gives up, so one answer arrives.
    const uint32_t generation = ++u.generation;
    const UnitSettings settings = SettingsOf(unit);
    Later(settings.loadFrames, [this, unit, rewarded, generation, settings] {
        // Looked up again by name, since the entry may have been cleared or changed during the
        // wait.
        Unit& v = m_Units[unit];
        if (v.generation != generation)
            return;
        if (!settings.fill)
        {
            v.state = UnitState::Idle;
            Raise(rewarded ? events.rewardedFailed : events.interstitialFailed, unit, FailureText(unit));
            return;
        }
        v.state = UnitState::Loaded;
        Raise(rewarded ? events.rewardedLoaded : events.interstitialLoaded, unit);
        // The expiry wait starts at the load, after its event. If the handler shows the ad at
        // once, the generation has moved on and the expiry does nothing.
        if (settings.expireFrames > 0)
            Later(settings.expireFrames, [this, unit, rewarded, generation] {
                Unit& w = m_Units[unit];
                if (w.generation != generation || w.state != UnitState::Loaded)
                    return;
                w.state = UnitState::Idle;
                Raise(rewarded ? events.rewardedExpired : events.interstitialExpired, unit);
            });
    });
}

void Mediation::RequestInterstitial(const std::string& unit, const std::string& keywords)
{
    Call("RequestInterstitial", keywords.empty() ? unit : unit + " keywords=" + keywords);
    Load(unit, false);
}

void Mediation::ShowInterstitial(const std::string& unit)
{
    Call("ShowInterstitial", unit);
    Unit& u = m_Units[unit];
    // Showing an interstitial that is not loaded raises no event.
    if (u.state != UnitState::Loaded)
        return;
    u.state = UnitState::Idle;
    // Retires the expiry still waiting for the ad now being shown.
    ++u.generation;
    const uint32_t cover = PresentCover();
    Later([this, unit] { Raise(events.interstitialShown, unit); });
    // Runs even when no cover was presented: key 0 dismisses nothing and the dismissed event still
    // comes.
    Later(latencyFrames + SettingsOf(unit).showFrames, [this, unit, cover] {
        DismissCover(cover);
        Raise(events.interstitialDismissed, unit);
    });
}

void Mediation::RequestRewardedVideo(const std::string& unit, double latitude, double longitude)
{
    Call("RequestRewardedVideo", unit + " lat=" + Number(latitude) + " lon=" + Number(longitude));
    Load(unit, true);
}

bool Mediation::HasRewardedVideo(const std::string& unit, bool* failed)
{
    Call("HasRewardedVideo", unit);
    const bool fails = SettingsOf(unit).availabilityFails;
    // Written on success too, so the caller's flag never keeps an old value; a null pointer is
    // accepted.
    if (failed)
        *failed = fails;
    return !fails && StateOf(unit) == UnitState::Loaded;
}

void Mediation::ShowRewardedVideo(const std::string& unit)
{
    Call("ShowRewardedVideo", unit);
    Unit& u = m_Units[unit];
    if (u.state != UnitState::Loaded)
    {
        // Unlike an interstitial, a video that is not loaded answers with an event, and its state
        // is left as it was, so a load under way continues.
        Later([this, unit] { Raise(events.rewardedFailedToPlay, unit, FailureText(unit)); });
        return;
    }
    u.state = UnitState::Idle;
    ++u.generation;
    const int32_t end = latencyFrames + SettingsOf(unit).showFrames;
    // Label and amount are fixed at the show, while rewardBeforeClosed is read when the video
    // ends.
    const std::string label = rewardLabel;
    const float amount = rewardAmount;
    const uint32_t cover = PresentCover();
    Later([this, unit] { Raise(events.rewardedShown, unit); });
    // Both ends in the same frame, in the configured order: the kit must cope with either. The video is
    // off the screen before either.
    Later(end, [this, unit, label, amount, cover] {
        DismissCover(cover);
        if (rewardBeforeClosed)
        {
            Raise(events.rewardReceived, unit, label, amount);
            Raise(events.rewardedClosed, unit);
        }
        else
        {
            Raise(events.rewardedClosed, unit);
            Raise(events.rewardReceived, unit, label, amount);
        }
    });
}
} // namespace sdk
} // namespace host
