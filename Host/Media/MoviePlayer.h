#pragma once
// MediaPlayer- and AVKit-shaped full-screen players over the synthetic media source. The movie player
// controller reads a synthetic "file" when prepared and posts, on the main run loop, what it found (source
// type, media types, natural size); playing posts the end once the movie's duration has passed on the
// host clock. The player view controller exists only in an AVKit framework bundle; this host has none.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Host/Media/AVFoundation.h"
#include "Host/Platform/Bundle.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"

namespace host
{
extern const char* const MPMoviePlayerPlaybackDidFinishNotification;
extern const char* const MPMoviePlayerDidExitFullscreenNotification;
extern const char* const MPMovieSourceTypeAvailableNotification;
extern const char* const MPMovieMediaTypesAvailableNotification;
extern const char* const MPMovieNaturalSizeAvailableNotification;
extern const char* const AVAudioSessionRouteChangeNotification;

// The shared audio session: this host has one output route, so activation is only recorded.
void AVAudioSessionSetActive(bool active);
bool AVAudioSessionIsActive();

extern const char* const AVLayerVideoGravityResizeAspect;
extern const char* const AVLayerVideoGravityResizeAspectFill;
extern const char* const AVLayerVideoGravityResize;

struct RGBAColor
{
    double r = 0, g = 0, b = 0, a = 1;
};

class MPMoviePlayerController : public std::enable_shared_from_this<MPMoviePlayerController>
{
public:
    enum ScalingMode : int64_t
    {
        ScalingModeNone = 0,
        ScalingModeAspectFit = 1,
        ScalingModeAspectFill = 2,
        ScalingModeFill = 3,
    };
    enum SourceType : int64_t
    {
        SourceTypeUnknown = 0,
        SourceTypeFile = 1,
        SourceTypeStreaming = 2,
    };
    enum MediaTypes : int64_t
    {
        MediaTypeNone = 0,
        MediaTypeVideo = 1,
        MediaTypeAudio = 2,
    };
    enum PlaybackState : int32_t
    {
        PlaybackStateStopped = 0,
        PlaybackStatePlaying = 1,
        PlaybackStatePaused = 2,
    };

    // Null for an empty URL.
    static std::shared_ptr<MPMoviePlayerController> Create(const std::string& url);
    ~MPMoviePlayerController();

    const std::shared_ptr<View>& GetView() const { return m_View; }
    const std::shared_ptr<View>& BackgroundView() const { return m_BackgroundView; }
    void SetBackgroundColor(const RGBAColor& color) { m_BackgroundColor = color; }
    RGBAColor BackgroundColor() const { return m_BackgroundColor; }
    void SetControlStyle(int64_t style) { m_ControlStyle = style; }
    int64_t ControlStyle() const { return m_ControlStyle; }
    void SetScalingMode(int64_t mode) { m_ScalingMode = mode; }
    int64_t GetScalingMode() const { return m_ScalingMode; }

    // A prepared movie starts by itself unless told otherwise.
    void SetShouldAutoplay(bool autoplay) { m_ShouldAutoplay = autoplay; }
    void PrepareToPlay();
    void Play();
    void Pause();
    void Stop();
    PlaybackState GetPlaybackState() const { return m_State; }
    SourceType MovieSourceType() const { return m_SourceType; }
    int64_t MovieMediaTypes() const { return m_MediaTypes; }
    Size NaturalSize() const { return m_NaturalSize; }

private:
    explicit MPMoviePlayerController(std::string url);
    void CancelEnd();

    std::string m_URL;
    std::shared_ptr<View> m_View;
    std::shared_ptr<View> m_BackgroundView;
    RGBAColor m_BackgroundColor;
    int64_t m_ControlStyle = 1;
    int64_t m_ScalingMode = ScalingModeAspectFit;
    PlaybackState m_State = PlaybackStateStopped;
    SourceType m_SourceType = SourceTypeUnknown;
    int64_t m_MediaTypes = MediaTypeNone;
    Size m_NaturalSize;
    double m_Duration = 0, m_Position = 0, m_StartedAt = 0;
    uint64_t m_EndPerform = 0;
    bool m_Prepared = false;
    bool m_ShouldAutoplay = true;
};

class AVPlayerViewController;

// What the view controller asks of its transitioning delegate when it is dismissed.
class ViewControllerTransitioningDelegate
{
public:
    virtual ~ViewControllerTransitioningDelegate() = default;
    // Null: no animation controller of the delegate's own.
    virtual void* AnimationControllerForDismissedController(ViewController* dismissed) = 0;
};

// The player view controller class as a framework bundle provides it; two of its answers may be replaced.
struct AVPlayerViewControllerClass
{
    std::function<unsigned(const AVPlayerViewController&)> supportedInterfaceOrientations;
    std::function<bool(const AVPlayerViewController&)> prefersStatusBarHidden;
    std::shared_ptr<AVPlayerViewController> New();
};
// The class of a loaded bundle named "AVKit.framework", null otherwise or for another class name.
AVPlayerViewControllerClass* LookUpBundleClass(const Bundle& bundle, const std::string& name);

class AVPlayerViewController : public ViewController
{
public:
    explicit AVPlayerViewController(AVPlayerViewControllerClass* klass) : m_Class(klass) {}

    void SetPlayer(const std::shared_ptr<AVPlayer>& player) { m_Player = player; }
    const std::shared_ptr<AVPlayer>& Player() const { return m_Player; }
    void SetShowsPlaybackControls(bool shows) { m_ShowsPlaybackControls = shows; }
    bool ShowsPlaybackControls() const { return m_ShowsPlaybackControls; }
    void SetVideoGravity(const std::string& gravity) { m_VideoGravity = gravity; }
    const std::string& VideoGravity() const { return m_VideoGravity; }
    void SetAllowsPictureInPicturePlayback(bool allows) { m_AllowsPictureInPicture = allows; }
    bool AllowsPictureInPicturePlayback() const { return m_AllowsPictureInPicture; }
    void SetTransitioningDelegate(ViewControllerTransitioningDelegate* delegate) { m_TransitioningDelegate = delegate; }
    void SetBackgroundColor(const RGBAColor& color) { m_BackgroundColor = color; }
    RGBAColor BackgroundColor() const { return m_BackgroundColor; }
    bool IsBeingPresented() const { return m_BeingPresented; }
    bool IsBeingDismissed() const { return m_BeingDismissed; }

    unsigned SupportedInterfaceOrientations() const override;
    bool PrefersStatusBarHidden() const override;
    // The controller's Done button: the presenter dismisses it and the delegate hears of it.
    void Done();

private:
    AVPlayerViewControllerClass* m_Class;
    std::shared_ptr<AVPlayer> m_Player;
    std::string m_VideoGravity = AVLayerVideoGravityResizeAspect;
    ViewControllerTransitioningDelegate* m_TransitioningDelegate = nullptr;
    RGBAColor m_BackgroundColor;
    bool m_ShowsPlaybackControls = true;
    bool m_AllowsPictureInPicture = true;
    bool m_BeingPresented = false;
    bool m_BeingDismissed = false;
};
} // namespace host
