#pragma once
// Full-screen movies shown over the paused engine: one on the movie player controller, one on the player
// view controller fed by the shell video player; either may be cancelled by a touch anywhere. Each kind
// has one process-wide slot for its current movie. Nothing in the system starts one, so the application
// controller's queries answer from empty slots. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/Orvix/ShellVideoPlayer.h"
#include "Classes/UI/OrvixView.h"
#include "Host/Media/MoviePlayer.h"
#include "Host/Platform/View.h"

class FullScreenMovie
{
public:
    virtual ~FullScreenMovie() = default;
    virtual void TryResume() {}
    // Takes the movie down, empties its slot and resumes the engine; safe to run more than once.
    virtual void Finish() = 0;
};

enum FullScreenMovieKind
{
    kFullScreenMovieMediaPlayer = 0,
    kFullScreenMovieAVKit = 1,
};

FullScreenMovie* CurrentFullScreenMovie(FullScreenMovieKind kind);
void SetCurrentFullScreenMovie(FullScreenMovieKind kind, const std::shared_ptr<FullScreenMovie>& movie);
void ClearCurrentFullScreenMovie(FullScreenMovieKind kind);
bool FullScreenVideoIsPlaying();
// With a current AVKit movie, resumes it when it is not playing.
void FullScreenVideoTryResume();

// What the movies use of the shell; by default the application controller's views and the engine's pause.
struct FullScreenMovieShell
{
    std::function<host::View*()> rootView;
    std::function<host::ViewController*()> rootViewController;
    std::function<host::ViewController*()> topMostController;
    std::function<void(bool paused)> pauseEngine;
    std::function<bool()> engineIsPaused;
};
// Test seam: tests stand in for the shell; null goes back to the application controller's.
void SetFullScreenMovieShell(const FullScreenMovieShell* shell);

// A transparent view over everything: a touch that ends on it runs its action, and no touch reaches the
// views below.
class CancelOnTouchView : public host::View, public OrvixViewLayoutFollower
{
public:
    explicit CancelOnTouchView(std::function<void()> onTouch);
    void TouchesBegan(const host::TouchSet&, const host::Event&) override {}
    void TouchesMoved(const host::TouchSet&, const host::Event&) override {}
    void TouchesEnded(const host::TouchSet&, const host::Event&) override;
    void TouchesCancelled(const host::TouchSet&, const host::Event&) override {}
    // It and its subviews take the root view's bounds.
    void OnOrvixUpdateViewLayout() override;

private:
    std::function<void()> m_OnTouch;
};

// Follows the root view's layout while its movie plays.
class MPVideoPlayback : public FullScreenMovie, public ViewControllerListener, public std::enable_shared_from_this<MPVideoPlayback>
{
public:
    bool Answers(ViewControllerListener::Event event) const override { return event == kViewDidLayoutSubviews; }
    void Handle(ViewControllerListener::Event, const host::Notification&) override { ViewDidLayoutSubviews(); }
    MPVideoPlayback() = default;
    ~MPVideoPlayback() override;
    // Pauses the engine and starts the movie on the next run-loop turn.
    void InitAndPlay(const std::string& url, const host::RGBAColor& bgColor, int64_t controlMode, int64_t scalingMode, bool cancelOnTouch);
    void Finish() override;

    const std::shared_ptr<host::MPMoviePlayerController>& MoviePlayer() const { return m_MoviePlayer; }
    const std::shared_ptr<CancelOnTouchView>& GetCancelOnTouchView() const { return m_CancelOnTouchView; }

private:
    void ActuallyStartTheMovie(const std::string& url);
    void MoviePlayBackDidFinish() { Finish(); }
    void MoviePlayBackSourceTypeAvailable();
    void MoviePlayBackMediaTypesAvailable();
    void MoviePlayBackNaturalSizeAvailable();
    void ViewDidLayoutSubviews();

    std::shared_ptr<host::MPMoviePlayerController> m_MoviePlayer;
    std::shared_ptr<CancelOnTouchView> m_CancelOnTouchView;
    host::RGBAColor m_BgColor;
    int64_t m_ControlMode = 0;
    int64_t m_ScalingMode = 0;
    bool m_CancelOnTouch = false;
    bool m_Listening = false;
    bool m_Finishing = false;
};

class AVKitVideoPlayback : public FullScreenMovie,
                           public ShellVideoPlayerDelegate,
                           public host::ViewControllerTransitioningDelegate,
                           public std::enable_shared_from_this<AVKitVideoPlayback>
{
public:
    AVKitVideoPlayback() = default;
    ~AVKitVideoPlayback() override;
    // Looks the player view controller class up in the framework bundle (once; a later call looks again,
    // in the given folder), replacing its orientation and status-bar answers.
    static void InitializeClass(const std::string& frameworkPath = "/System/Library/Frameworks/AVKit.framework");
    static bool IsSupported();

    void InitAndPlay(const std::string& url, const host::RGBAColor& bgColor, bool showControls, const std::string& videoGravity, bool cancelOnTouch);
    void SetAllowsPictureInPicturePlayback(bool allows);
    void Finish() override;
    void TryResume() override { OnPlayerTryResume(); }

    void OnPlayerReady() override;
    void OnPlayerDidFinishPlayingVideo() override { Finish(); }
    void OnPlayerError(const char*) override { Finish(); }
    void OnPlayerTryResume();
    // A tap gesture's state (3: ended).
    void HandleTap(int32_t state);
    void* AnimationControllerForDismissedController(host::ViewController* dismissed) override;

    const std::shared_ptr<host::AVPlayerViewController>& VideoViewController() const { return m_VideoViewController; }
    const std::shared_ptr<ShellVideoPlayer>& VideoPlayer() const { return m_VideoPlayer; }
    const std::shared_ptr<CancelOnTouchView>& GetCancelOnTouchView() const { return m_CancelOnTouchView; }

private:
    void ActuallyStartTheMovie(const std::string& url);

    std::shared_ptr<host::AVPlayerViewController> m_VideoViewController;
    std::shared_ptr<ShellVideoPlayer> m_VideoPlayer;
    std::shared_ptr<CancelOnTouchView> m_CancelOnTouchView;
    host::RGBAColor m_BgColor;
    std::string m_VideoGravity;
    bool m_ShowControls = false;
    bool m_CancelOnTouch = false;
    bool m_Finishing = false;
};

// The player view controller's framework is present (never on this host).
inline bool AVKitVideoPlaybackIsSupported() { return AVKitVideoPlayback::IsSupported(); }
