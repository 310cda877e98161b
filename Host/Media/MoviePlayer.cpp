/*
 * Plays a movie without decoding it: a description read from the URL gives the duration, and the
 * end of playback is a delayed call on the main run loop. PrepareToPlay reads the description
 * once, queues notifications of what it found and may go on to Play, which schedules the end;
 * Pause and Stop cancel that call. Position, start time and the pending call's handle have to
 * change together. The rest keeps the audio session's flag and answers for the AVKit-shaped view
 * controller.
 */
#include "Host/Media/MoviePlayer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"

namespace host
{
const char* const MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
const char* const MPMoviePlayerDidExitFullscreenNotification = "MPMoviePlayerDidExitFullscreenNotification";
const char* const MPMovieSourceTypeAvailableNotification = "MPMovieSourceTypeAvailableNotification";
const char* const MPMovieMediaTypesAvailableNotification = "MPMovieMediaTypesAvailableNotification";
const char* const MPMovieNaturalSizeAvailableNotification = "MPMovieNaturalSizeAvailableNotification";
const char* const AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
const char* const AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
const char* const AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
const char* const AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

namespace
{
std::atomic<bool> s_AudioSessionActive{false};
}

void AVAudioSessionSetActive(bool active) { s_AudioSessionActive.store(active); }
bool AVAudioSessionIsActive() { return s_AudioSessionActive.load(); }

namespace
{
bool ReadSyntheticFile(const std::string& url, SyntheticMedia* media)
{
    const std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    // A synthetic file is a few lines; anything longer is not one.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    return DecodeSyntheticMedia(bytes.data(), bytes.size(), media);
}

// Posts on the main loop, so an observer added right after PrepareToPlay still hears it; a controller gone
// by then posts nothing.
void PostLater(const std::weak_ptr<MPMoviePlayerController>& weak, const char* name)
{
    // The weak reference lets the controller go while a notification is queued; name is captured
    // as a bare pointer and has to outlive the block, as the string literals above do.
    RunLoop::Main().PerformBlock([weak, name] {
        if (std::shared_ptr<MPMoviePlayerController> self = weak.lock())
            NotificationCenter::Default().Post(name, self.get());
    });
}
} // namespace

std::shared_ptr<MPMoviePlayerController> MPMoviePlayerController::Create(const std::string& url)
{
    if (url.empty())
        return nullptr;
    // The constructor is private, so make_shared could not reach it. PrepareToPlay and Play need
    // shared ownership for weak_from_this to give a usable reference.
    return std::shared_ptr<MPMoviePlayerController>(new MPMoviePlayerController(url));
}

MPMoviePlayerController::MPMoviePlayerController(std::string url)
    : m_URL(std::move(url)), m_View(std::make_shared<View>()), m_BackgroundView(std::make_shared<View>())
{
    m_View->AddSubview(m_BackgroundView);
}

MPMoviePlayerController::~MPMoviePlayerController() { CancelEnd(); }

void MPMoviePlayerController::PrepareToPlay()
{
    if (m_Prepared)
        return;
    // Set before anything else, because the Play below calls back into this method and would
    // otherwise prepare again without end. It stays set when the file cannot be read, so a later
    // call does not retry.
    m_Prepared = true;
    SyntheticMedia media;
    const bool readable = ReadSyntheticFile(m_URL, &media);
    m_SourceType = readable ? SourceTypeFile : SourceTypeUnknown;
    std::weak_ptr<MPMoviePlayerController> weak = weak_from_this();
    PostLater(weak, MPMovieSourceTypeAvailableNotification);
    if (!readable)
        return;
    m_MediaTypes = (media.hasVideo ? int64_t(MediaTypeVideo) : 0) | (media.audio.empty() ? 0 : int64_t(MediaTypeAudio));
    m_NaturalSize = media.hasVideo ? Size{double(media.width), double(media.height)} : Size{};
    m_Duration = media.duration;
    PostLater(weak, MPMovieMediaTypesAvailableNotification);
    if (media.hasVideo)
        PostLater(weak, MPMovieNaturalSizeAvailableNotification);
    if (m_ShouldAutoplay)
        Play();
}

void MPMoviePlayerController::Play()
{
    PrepareToPlay();
    // After an autoplay start inside PrepareToPlay the state is already playing, so the end is not
    // scheduled twice.
    if (m_State == PlaybackStatePlaying || m_SourceType == SourceTypeUnknown)
        return;
    m_State = PlaybackStatePlaying;
    m_StartedAt = HostTimeSinceStartup();
    std::weak_ptr<MPMoviePlayerController> weak = weak_from_this();
    // m_Position is what was played before the last pause: a 10 s movie paused at 4 s ends 6 s
    // after it resumes. The max keeps the delay from going negative when a late pause has counted
    // past the duration.
    m_EndPerform = RunLoop::Main().PerformAfterDelay(std::max(0.0, m_Duration - m_Position), [weak] {
        std::shared_ptr<MPMoviePlayerController> self = weak.lock();
        if (!self)
            return;
        // The call has run, so its handle is dropped, and the state is reset before the post: an
        // observer that calls Play from the notification starts again from 0.
        self->m_EndPerform = 0;
        self->m_State = PlaybackStateStopped;
        self->m_Position = 0;
        NotificationCenter::Default().Post(MPMoviePlayerPlaybackDidFinishNotification, self.get());
    });
}

void MPMoviePlayerController::Pause()
{
    if (m_State != PlaybackStatePlaying)
        return;
    m_Position += HostTimeSinceStartup() - m_StartedAt;
    m_State = PlaybackStatePaused;
    CancelEnd();
}

void MPMoviePlayerController::Stop()
{
    m_State = PlaybackStateStopped;
    m_Position = 0;
    CancelEnd();
}

void MPMoviePlayerController::CancelEnd()
{
    if (m_EndPerform)
        RunLoop::Main().CancelPerform(m_EndPerform);
    m_EndPerform = 0;
}

std::shared_ptr<AVPlayerViewController> AVPlayerViewControllerClass::New() { return std::make_shared<AVPlayerViewController>(this); }

AVPlayerViewControllerClass* LookUpBundleClass(const Bundle& bundle, const std::string& name)
{
    static AVPlayerViewControllerClass s_PlayerViewController;
    const std::string& path = bundle.BundlePath();
    const std::string framework = "AVKit.framework";
    // The size test comes first, so the subtraction cannot wrap round for a path shorter than the
    // framework's name.
    const bool isAVKit = path.size() >= framework.size() && path.compare(path.size() - framework.size(), framework.size(), framework) == 0;
    return bundle.IsLoaded() && isAVKit && name == "AVPlayerViewController" ? &s_PlayerViewController : nullptr;
}

unsigned AVPlayerViewController::SupportedInterfaceOrientations() const
{
    return m_Class && m_Class->supportedInterfaceOrientations ? m_Class->supportedInterfaceOrientations(*this) : ViewController::SupportedInterfaceOrientations();
}

bool AVPlayerViewController::PrefersStatusBarHidden() const
{
    return m_Class && m_Class->prefersStatusBarHidden ? m_Class->prefersStatusBarHidden(*this) : ViewController::PrefersStatusBarHidden();
}

void AVPlayerViewController::Done()
{
    // Dismissal may drop the last outside reference, and the members are still used after it.
    std::shared_ptr<ViewController> keep = shared_from_this();
    m_BeingDismissed = true;
    DismissViewController(true, nullptr);
    m_BeingDismissed = false;
    if (m_TransitioningDelegate)
        m_TransitioningDelegate->AnimationControllerForDismissedController(this);
}
} // namespace host
