/*
 * Runs two kinds of movie over a paused engine and funnels their endings into Finish. InitAndPlay
 * pauses the engine, stores the options and queues ActuallyStartTheMovie on the main run loop,
 * which builds the player and its views. From then on player callbacks, notifications, touches and
 * dismissal drive the object. The slots in s_Current hold shared ownership and let touch actions
 * and outside callers find the current movie, so a movie has to be put in its slot before a touch
 * can cancel it. Views, controllers and engine pausing are reached through small helpers that a
 * replaceable shell can take over.
 */
#include "Classes/Orvix/FullScreenMovie.h"

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/OrvixViewController.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"

namespace
{
std::shared_ptr<FullScreenMovie> s_Current[2];
// Borrowed, not owned: the shell must outlive its use here. Once one is set, a function it leaves
// empty answers null, false or does nothing; there is no fallback to the application controller.
const FullScreenMovieShell* s_Shell = nullptr;

host::View* RootView()
{
    if (s_Shell)
        return s_Shell->rootView ? s_Shell->rootView() : nullptr;
    return AppControllerInstance ? AppControllerInstance->RootView() : nullptr;
}

host::ViewController* RootController()
{
    if (s_Shell)
        return s_Shell->rootViewController ? s_Shell->rootViewController() : nullptr;
    return GetRootViewController();
}

host::ViewController* TopMostController()
{
    if (s_Shell)
        return s_Shell->topMostController ? s_Shell->topMostController() : nullptr;
    return AppControllerInstance ? AppControllerInstance->TopMostController() : nullptr;
}

void PauseEngine(bool paused)
{
    if (s_Shell)
    {
        if (s_Shell->pauseEngine)
            s_Shell->pauseEngine(paused);
    }
    else
        EnginePause(paused ? 1 : 0);
}

// A shell without engineIsPaused counts as not paused, so Finish then makes no resume call.
bool EnginePaused() { return s_Shell ? s_Shell->engineIsPaused && s_Shell->engineIsPaused() : EngineIsPaused(); }

// Without a root view this is a default rectangle, so callers need no null check of their own.
host::Rect RootBounds()
{
    host::View* root = RootView();
    return root ? root->Bounds() : host::Rect();
}

// A finish empties its own kind's slot (never another movie's).
void ClearSlotOf(FullScreenMovieKind kind, const FullScreenMovie* movie)
{
    if (s_Current[kind].get() == movie)
        s_Current[kind].reset();
}

void FinishCurrent(FullScreenMovieKind kind)
{
    // The local copy keeps the movie alive through Finish, which empties the slot that may hold
    // the last other reference.
    if (std::shared_ptr<FullScreenMovie> movie = s_Current[kind])
        movie->Finish();
}

void Detach(const std::shared_ptr<host::View>& view)
{
    if (view && view->Superview())
        view->RemoveFromSuperview();
}
} // namespace

FullScreenMovie* CurrentFullScreenMovie(FullScreenMovieKind kind) { return s_Current[kind].get(); }
void SetCurrentFullScreenMovie(FullScreenMovieKind kind, const std::shared_ptr<FullScreenMovie>& movie) { s_Current[kind] = movie; }
// If the slot held the last reference, this destroys the movie, and its destructor runs Finish.
// Replacing a movie through the setter has the same effect on the old one.
void ClearCurrentFullScreenMovie(FullScreenMovieKind kind) { s_Current[kind].reset(); }

// Tells whether a slot is filled, not whether pictures are moving: a movie that is still loading
// or is paused counts too.
bool FullScreenVideoIsPlaying() { return s_Current[kFullScreenMovieMediaPlayer] != nullptr || s_Current[kFullScreenMovieAVKit] != nullptr; }

void FullScreenVideoTryResume()
{
    if (std::shared_ptr<FullScreenMovie> movie = s_Current[kFullScreenMovieAVKit])
        movie->TryResume();
}

void SetFullScreenMovieShell(const FullScreenMovieShell* shell) { s_Shell = shell; }

// ---- CancelOnTouchView ----

CancelOnTouchView::CancelOnTouchView(std::function<void()> onTouch) : host::View(RootBounds()), m_OnTouch(std::move(onTouch)) {}

void CancelOnTouchView::TouchesEnded(const host::TouchSet&, const host::Event&)
{
    // The action may take this view down.
    std::shared_ptr<host::View> keep = shared_from_this();
    if (m_OnTouch)
        m_OnTouch();
}

void CancelOnTouchView::OnOrvixUpdateViewLayout()
{
    const host::Rect bounds = RootBounds();
    SetFrame(bounds);
    for (const std::shared_ptr<host::View>& subview : Subviews())
        subview->SetFrame(bounds);
}

// ---- MPVideoPlayback ----

MPVideoPlayback::~MPVideoPlayback() { Finish(); }

// The object must already be owned by a shared_ptr. Otherwise weak_from_this is empty, the lock in
// the queued call fails and the movie never starts. The weak capture also means that a movie
// destroyed before that turn is not started.
void MPVideoPlayback::InitAndPlay(const std::string& url, const host::RGBAColor& bgColor, int64_t controlMode, int64_t scalingMode, bool cancelOnTouch)
{
    PauseEngine(true);
    m_BgColor = bgColor;
    m_ControlMode = controlMode;
    m_ScalingMode = scalingMode;
    m_CancelOnTouch = cancelOnTouch;
    m_Listening = true;
    RegisterViewControllerListener(this);
    std::weak_ptr<MPVideoPlayback> weak = weak_from_this();
    host::RunLoop::Main().PerformAfterDelay(0.0, [weak, url] {
        if (std::shared_ptr<MPVideoPlayback> self = weak.lock())
            self->ActuallyStartTheMovie(url);
    });
}

void MPVideoPlayback::ActuallyStartTheMovie(const std::string& url)
{
    m_MoviePlayer = host::MPMoviePlayerController::Create(url);
    if (!m_MoviePlayer)
        return;
    m_MoviePlayer->SetBackgroundColor(m_BgColor);
    m_MoviePlayer->PrepareToPlay();
    m_MoviePlayer->SetControlStyle(m_ControlMode);
    m_MoviePlayer->SetScalingMode(m_ScalingMode);
    host::NotificationCenter& center = host::NotificationCenter::Default();
    // Used as the sender filter, so another player's notifications do not reach this movie. The
    // route change below is registered with null because it does not come from the player.
    const void* player = m_MoviePlayer.get();
    center.AddObserver(this, host::MPMoviePlayerPlaybackDidFinishNotification, player, [this](const host::Notification&) { MoviePlayBackDidFinish(); });
    center.AddObserver(this, host::MPMoviePlayerDidExitFullscreenNotification, player, [this](const host::Notification&) { MoviePlayBackDidFinish(); });
    center.AddObserver(this, host::MPMovieSourceTypeAvailableNotification, player, [this](const host::Notification&) { MoviePlayBackSourceTypeAvailable(); });
    center.AddObserver(this, host::MPMovieMediaTypesAvailableNotification, player, [this](const host::Notification&) { MoviePlayBackMediaTypesAvailable(); });
    center.AddObserver(this, host::MPMovieNaturalSizeAvailableNotification, player, [this](const host::Notification&) { MoviePlayBackNaturalSizeAvailable(); });
    // A change of audio route, such as unplugged headphones, can pause playback, so the movie is
    // told to play again.
    center.AddObserver(this, host::AVAudioSessionRouteChangeNotification, nullptr, [this](const host::Notification&) {
        if (m_MoviePlayer)
            m_MoviePlayer->Play();
    });
    m_MoviePlayer->GetView()->SetFrame(RootBounds());
    std::shared_ptr<host::View> shown = m_MoviePlayer->GetView();
    if (m_CancelOnTouch)
    {
        // The action captures nothing and looks the movie up in its slot. Capturing a shared
        // pointer here would make a cycle, since the movie owns this view.
        m_CancelOnTouchView = std::make_shared<CancelOnTouchView>([] { FinishCurrent(kFullScreenMovieMediaPlayer); });
        m_CancelOnTouchView->AddSubview(shown);
        shown = m_CancelOnTouchView;
    }
    if (host::View* root = RootView())
        root->AddSubview(shown);
}

void MPVideoPlayback::MoviePlayBackSourceTypeAvailable()
{
    if (m_MoviePlayer && m_MoviePlayer->MovieSourceType() == host::MPMoviePlayerController::SourceTypeUnknown)
        Finish();
}

void MPVideoPlayback::MoviePlayBackMediaTypesAvailable()
{
    if (m_MoviePlayer && m_MoviePlayer->MovieMediaTypes() == host::MPMoviePlayerController::MediaTypeNone)
        Finish();
}

// The size is known only after loading starts, so the fit is decided here. Only aspect-fit is ever
// changed to aspect-fill; any other mode the caller chose stays. Storing the new mode keeps a
// repeated notification from setting it again.
void MPVideoPlayback::MoviePlayBackNaturalSizeAvailable()
{
    if (!m_MoviePlayer)
        return;
    const host::Size natural = m_MoviePlayer->NaturalSize();
    const host::Rect root = RootBounds();
    if (ShellVideoPlayer::CheckScalingModeAspectFill(natural.width, natural.height, root.size.width, root.size.height) &&
        m_ScalingMode == host::MPMoviePlayerController::ScalingModeAspectFit)
    {
        m_ScalingMode = host::MPMoviePlayerController::ScalingModeAspectFill;
        m_MoviePlayer->SetScalingMode(m_ScalingMode);
    }
}

void MPVideoPlayback::ViewDidLayoutSubviews()
{
    if (m_MoviePlayer)
        m_MoviePlayer->GetView()->SetFrame(RootBounds());
}

void MPVideoPlayback::Finish()
{
    // Notifications, a touch and the destructor may all reach here, also from inside each other.
    if (m_Finishing)
        return;
    m_Finishing = true;
    // Clearing the slot below may drop the last reference, and the members are still used after
    // that. From the destructor the lock gives null, which is fine because the object's memory
    // stays valid until the destructor returns.
    std::shared_ptr<MPVideoPlayback> keep = weak_from_this().lock();
    host::NotificationCenter& center = host::NotificationCenter::Default();
    // Observers go before the player is stopped, so that the notifications stopping may post do
    // not come back here. Their handlers hold a bare this and must not outlive the movie.
    if (m_MoviePlayer)
        center.RemoveObserver(this);
    if (m_MoviePlayer)
        Detach(m_MoviePlayer->GetView());
    Detach(m_CancelOnTouchView);
    m_CancelOnTouchView.reset();
    if (m_MoviePlayer)
    {
        m_MoviePlayer->Pause();
        m_MoviePlayer->Stop();
    }
    m_MoviePlayer.reset();
    if (m_Listening)
        UnregisterViewControllerListener(this);
    m_Listening = false;
    ClearSlotOf(kFullScreenMovieMediaPlayer, this);
    if (EnginePaused())
        PauseEngine(false);
    m_Finishing = false;
}

// ---- AVKitVideoPlayback ----

namespace
{
host::AVPlayerViewControllerClass* s_PlayerViewControllerClass = nullptr;
std::shared_ptr<host::Bundle> s_AVKitBundle;
// Records that a lookup was made, not that it succeeded. After a failed one IsSupported keeps
// answering false without searching again, until InitializeClass is called directly.
bool s_ClassInitialized = false;

host::AVPlayerViewController* CurrentAVKitController()
{
    // The cast is unchecked: the AVKit slot must hold nothing but an AVKitVideoPlayback, and the
    // setter does not verify it.
    AVKitVideoPlayback* movie = static_cast<AVKitVideoPlayback*>(s_Current[kFullScreenMovieAVKit].get());
    return movie ? movie->VideoViewController().get() : nullptr;
}
} // namespace

void AVKitVideoPlayback::InitializeClass(const std::string& frameworkPath)
{
    s_ClassInitialized = true;
    s_PlayerViewControllerClass = nullptr;
    s_AVKitBundle = host::Bundle::WithPath(frameworkPath);
    if (!s_AVKitBundle)
        return;
    s_AVKitBundle->Load();
    s_PlayerViewControllerClass = host::LookUpBundleClass(*s_AVKitBundle, "AVPlayerViewController");
    if (!s_PlayerViewControllerClass)
    {
        s_AVKitBundle->Unload();
        return;
    }
    // The player's controller follows the root controller's orientations. When it is itself the
    // root, asking the root would lead back to this function, so the qualified call takes the base
    // class's answer instead.
    s_PlayerViewControllerClass->supportedInterfaceOrientations = [](const host::AVPlayerViewController& controller) {
        host::ViewController* root = RootController();
        return root && root != &controller ? root->SupportedInterfaceOrientations() : controller.host::ViewController::SupportedInterfaceOrientations();
    };
    // With a current movie the status bar follows its controls: showControls false gives hidden
    // true, and showControls true gives hidden false. The root controller is asked only when no
    // movie controller exists.
    s_PlayerViewControllerClass->prefersStatusBarHidden = [](const host::AVPlayerViewController& controller) {
        if (host::AVPlayerViewController* current = CurrentAVKitController())
            return !current->ShowsPlaybackControls();
        host::ViewController* root = RootController();
        return root && root != &controller ? root->PrefersStatusBarHidden() : false;
    };
}

bool AVKitVideoPlayback::IsSupported()
{
    if (!s_ClassInitialized)
        InitializeClass();
    return s_PlayerViewControllerClass != nullptr;
}

AVKitVideoPlayback::~AVKitVideoPlayback() { Finish(); }

void AVKitVideoPlayback::InitAndPlay(const std::string& url, const host::RGBAColor& bgColor, bool showControls, const std::string& videoGravity, bool cancelOnTouch)
{
    PauseEngine(true);
    m_BgColor = bgColor;
    m_ShowControls = showControls;
    m_VideoGravity = videoGravity;
    m_CancelOnTouch = cancelOnTouch;
    std::weak_ptr<AVKitVideoPlayback> weak = weak_from_this();
    host::RunLoop::Main().PerformAfterDelay(0.0, [weak, url] {
        if (std::shared_ptr<AVKitVideoPlayback> self = weak.lock())
            self->ActuallyStartTheMovie(url);
    });
}

void AVKitVideoPlayback::ActuallyStartTheMovie(const std::string& url)
{
    if (!IsSupported())
    {
        // Nothing can show the movie: as a failed load, it ends and the engine goes on.
        Finish();
        return;
    }
    m_VideoViewController = s_PlayerViewControllerClass->New();
    m_VideoViewController->SetShowsPlaybackControls(m_ShowControls);
    m_VideoViewController->SetBackgroundColor(m_BgColor);
    m_VideoViewController->SetVideoGravity(m_VideoGravity);
    m_VideoViewController->SetTransitioningDelegate(this);
    SetAllowsPictureInPicturePlayback(false);
    if (m_CancelOnTouch)
    {
        // The nesting is the reverse of the other movie kind: here the touch view lies on top of
        // the controller's view, not around the movie's view.
        m_CancelOnTouchView = std::make_shared<CancelOnTouchView>([] { FinishCurrent(kFullScreenMovieAVKit); });
        m_VideoViewController->GetView()->AddSubview(m_CancelOnTouchView);
    }
    m_VideoPlayer = ShellVideoPlayer::Create();
    // The delegate is set before loading begins, so a ready or error callback raised during
    // LoadVideo is not lost.
    m_VideoPlayer->SetDelegate(shared_from_this());
    m_VideoPlayer->LoadVideo(url);
}

// Has no effect before the controller exists, and ActuallyStartTheMovie turns the option off when
// it creates one.
void AVKitVideoPlayback::SetAllowsPictureInPicturePlayback(bool allows)
{
    if (m_VideoViewController)
        m_VideoViewController->SetAllowsPictureInPicturePlayback(allows);
}

void AVKitVideoPlayback::OnPlayerReady()
{
    if (!m_VideoViewController || !m_VideoPlayer)
        return;
    m_VideoViewController->SetPlayer(m_VideoPlayer->Player());
    const host::Rect root = RootBounds();
    if (ShellVideoPlayer::CheckScalingModeAspectFill(m_VideoPlayer->VideoWidth(), m_VideoPlayer->VideoHeight(), root.size.width, root.size.height) &&
        m_VideoGravity == host::AVLayerVideoGravityResizeAspect)
    {
        m_VideoGravity = host::AVLayerVideoGravityResizeAspectFill;
        m_VideoViewController->SetVideoGravity(m_VideoGravity);
    }
    m_VideoPlayer->PlayVideoPlayer();
    host::ViewController* top = TopMostController();
    // Ready may be reported more than once, and UIKit refuses to present a controller that is
    // already presented. Hence the checks that it is neither on top nor on its way there.
    if (top && top != m_VideoViewController.get() && !m_VideoViewController->IsBeingPresented())
        top->PresentViewController(m_VideoViewController, false, nullptr);
}

void AVKitVideoPlayback::OnPlayerTryResume()
{
    if (m_VideoPlayer && !m_VideoPlayer->IsPlaying())
        m_VideoPlayer->Resume();
}

void AVKitVideoPlayback::HandleTap(int32_t state)
{
    if (m_CancelOnTouch && state == 3)
        Finish();
}

// The question about an animation serves as the signal that the controller is being closed, for
// example by its own Done button. Returning null leaves the standard transition in place.
void* AVKitVideoPlayback::AnimationControllerForDismissedController(host::ViewController* dismissed)
{
    if (dismissed && dismissed == m_VideoViewController.get())
        Finish();
    return nullptr;
}

void AVKitVideoPlayback::Finish()
{
    if (m_Finishing)
        return;
    m_Finishing = true;
    std::shared_ptr<AVKitVideoPlayback> keep = weak_from_this().lock();
    // Dismisses only a controller that is on top and not already leaving. When Finish was reached
    // from a dismissal in progress, a second request is avoided; callbacks the dismissal triggers
    // stop at m_Finishing.
    if (m_VideoViewController && TopMostController() == m_VideoViewController.get() && !m_VideoViewController->IsBeingDismissed())
        m_VideoViewController->DismissViewController(false, nullptr);
    Detach(m_CancelOnTouchView);
    // The player is unloaded while this object still holds it; callbacks to OnPlayerError or
    // OnPlayerDidFinishPlayingVideo during that call return at the m_Finishing check.
    if (m_VideoPlayer)
        m_VideoPlayer->UnloadPlayer();
    m_CancelOnTouchView.reset();
    m_VideoPlayer.reset();
    m_VideoViewController.reset();
    ClearSlotOf(kFullScreenMovieAVKit, this);
    if (EnginePaused())
        PauseEngine(false);
    m_Finishing = false;
}
