#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/FullScreenMovie.h"
#include "Classes/Orvix/ShellVideoPlayer.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"
#include "Testing/TestFolder.h"

using host::AVPlayer;
using host::AVPlayerItem;
using host::ClockMode;
using host::DispatchShutdown;
using host::EncodeSyntheticMedia;
using host::HostClock;
using host::RunLoop;
using host::SyntheticMedia;

namespace
{
TEST(ShellVideoPlayer, AspectFillIsChosenOnlyWhenNoPixelOfTheVideoIsLost)
{
    const struct
    {
        double videoWidth, videoHeight, screenWidth, screenHeight;
        bool fill;
    } cases[] = {{1920, 1080, 1334, 750, true}, {1920, 1080, 1136, 640, false}, {1280, 720, 1920, 1080, true}, {640, 480, 1920, 1080, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ShellVideoPlayer::CheckScalingModeAspectFill(c.videoWidth, c.videoHeight, c.screenWidth, c.screenHeight), c.fill)
            << c.videoWidth << "x" << c.videoHeight << " on " << c.screenWidth << "x" << c.screenHeight;
}

struct Delegate : ShellVideoPlayerDelegate
{
    void OnPlayerReady() override
    {
        ++ready;
        if (player)
            readyWidths.push_back(player->VideoWidth());
    }
    void OnPlayerDidFinishPlayingVideo() override { ++finished; }
    void OnPlayerError(const char* error) override { errors.push_back(error ? error : "(none)"); }
    int ready = 0, finished = 0;
    std::vector<std::string> errors;
    // The size the player had each time it was said to be ready.
    const ShellVideoPlayer* player = nullptr;
    std::vector<double> readyWidths;
};

TEST(ShellVideoPlayer, PlaysOnlyOnceReadySeeksWholeSecondsAndReloadsIntoTheSamePlayer)
{
    // Texture mode asks the main display for its context, which makes the display manager; the
    // application's tests start their own, so it goes once the players have.
    struct DropDisplayManager
    {
        ~DropDisplayManager() { DisplayManager::Destroy(); }
    } dropDisplayManager;
    RunLoop::MarkMainThread();
    HostClock::Get().SetMode(ClockMode::Virtual);
    SyntheticMedia media;
    media.width = 1280;
    media.height = 720;
    media.duration = 4.0;
    media.frameRate = 30;
    media.audio.resize(2);
    const std::string path = orvix_test::FolderPath("shell-movie.txt");
    FILE* file = std::fopen(path.c_str(), "wb");
    const std::string text = EncodeSyntheticMedia(media);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);

    auto delegate = std::make_shared<Delegate>();
    std::shared_ptr<ShellVideoPlayer> player = ShellVideoPlayer::Create();
    player->SetDelegate(delegate);
    EXPECT_EQ(player->Delegate(), delegate);
    delegate->player = player.get();
    ASSERT_TRUE(player->LoadVideo("file://" + path));
    EXPECT_FALSE(player->PlayVideoPlayer());
    EXPECT_FALSE(player->SetAudioVolume(0.5f));
    auto view = std::make_shared<ShellVideoPlayerView>();
    EXPECT_FALSE(player->PlayToView(*view));
    EXPECT_EQ(view->GetPlayer(), nullptr);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return delegate->ready == 1; }, 20.0));
    EXPECT_EQ(player->VideoWidth(), 1280);
    EXPECT_FLOAT_EQ(player->DurationSeconds(), 4.0f);
    EXPECT_FALSE(player->Player()->AllowsExternalPlayback());
    EXPECT_TRUE(host::AVAudioSessionIsActive());
    // The volume reaches the item as one mix input per audio track (the video track is 1).
    ASSERT_TRUE(player->SetAudioVolume(0.25f));
    std::shared_ptr<host::AVAudioMix> mix = player->Player()->CurrentItem()->AudioMix();
    ASSERT_NE(mix, nullptr);
    ASSERT_EQ(mix->inputParameters.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(mix->inputParameters[i].trackID, static_cast<int32_t>(i + 2));
        EXPECT_FLOAT_EQ(mix->inputParameters[i].volume, 0.25f);
    }
    // The player was made with the item, which it then seeks to the start.
    EXPECT_EQ(player->Player()->SeekCount(), 1u);
    EXPECT_EQ(CMTimeGetSeconds(player->Player()->LastSeekTime()), 0.0);
    EXPECT_TRUE(player->PlayVideoPlayer());
    EXPECT_TRUE(player->IsPlaying());
    player->SeekTo(2.7f);
    EXPECT_EQ(CMTimeGetSeconds(player->Player()->LastSeekTime()), 2.0);
    player->Pause();
    EXPECT_FALSE(player->IsPlaying());

    // Into a view: the view's layer shows this player, which plays; the view lets go of it when it goes.
    EXPECT_TRUE(player->PlayToView(*view));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_EQ(view->GetPlayer(), player->Player());
    std::shared_ptr<host::Layer> layer = view->LayerPointer();
    view.reset();
    EXPECT_EQ(static_cast<host::AVPlayerLayer&>(*layer).Player(), nullptr);
    player->Pause();

    // Texture mode reads the file's frames in order; after an audio route change the next frame request
    // sets a paused player going again.
    EXPECT_TRUE(player->PlayToTexture());
    player->Pause();
    HostClock::Get().AdvanceBy(100000000);
    player->CurFrameTexture();
    // The route-changed flag is never cleared, so only the process's first run sees a paused player stay so.
    static bool s_RouteChangedBefore = false;
    if (!s_RouteChangedBefore)
    {
        EXPECT_FALSE(player->IsPlaying());
    }
    s_RouteChangedBefore = true;
    host::NotificationCenter::Default().Post(host::AVAudioSessionRouteChangeNotification, &media);
    EXPECT_TRUE(ShellVideoPlayer::AudioRouteChanged());
    player->CurFrameTexture();
    EXPECT_TRUE(player->IsPlaying());
    player->Pause();

    // A second load reuses the player and tells the delegate again, with the new clip's size and length;
    // the end of the clip reaches the delegate.
    media.width = 640;
    media.height = 360;
    media.duration = 2.0;
    const std::string second = path + ".second.txt";
    file = std::fopen(second.c_str(), "wb");
    const std::string secondText = EncodeSyntheticMedia(media);
    std::fwrite(secondText.data(), 1, secondText.size(), file);
    std::fclose(file);
    std::shared_ptr<AVPlayer> first = player->Player();
    std::shared_ptr<AVPlayerItem> firstItem = first->CurrentItem();
    ASSERT_TRUE(player->LoadVideo("file://" + second));
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return player->Player()->CurrentItem() != firstItem && player->VideoWidth() == 640; }, 20.0));
    EXPECT_EQ(player->Player(), first);
    EXPECT_EQ(player->VideoHeight(), 360);
    EXPECT_FLOAT_EQ(player->DurationSeconds(), 2.0f);
    // Each item is said to be ready once, and only once its own size is known.
    EXPECT_EQ(delegate->readyWidths, (std::vector<double>{1280, 640}));
    player->Resume();
    HostClock::Get().AdvanceBy(5000000000ull);
    EXPECT_TRUE(RunLoop::Main().RunUntil(
        [&] {
            player->Player()->Position();
            return delegate->finished == 1;
        },
        20.0));

    std::shared_ptr<ShellVideoPlayer> broken = ShellVideoPlayer::Create();
    delegate->player = nullptr;
    broken->SetDelegate(delegate);
    ASSERT_TRUE(broken->LoadVideo("https://example.invalid/movie.mp4"));
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !delegate->errors.empty(); }, 20.0));
    EXPECT_FALSE(broken->PlayToTexture());

    // A URL without the file scheme that the platform still plays (the stand-in reads a bare path) plays,
    // but not into a texture.
    auto bare = std::make_shared<Delegate>();
    std::shared_ptr<ShellVideoPlayer> unfiled = ShellVideoPlayer::Create();
    unfiled->SetDelegate(bare);
    ASSERT_TRUE(unfiled->LoadVideo(path));
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return bare->ready == 1; }, 20.0));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(unfiled->PlayToTexture());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[prepareReader]Error: non-file url. no video to texture.\n");
    EXPECT_EQ(bare->errors, std::vector<std::string>{"(none)"});
    EXPECT_FALSE(unfiled->IsPlaying());
    unfiled.reset();

    // A clip that cannot be decoded fails once: the delegate hears the item's failed status as one error,
    // however late the main queue takes up the observer's first call.
    media.failDecoding = true;
    const std::string undecodable = path + ".undecodable.txt";
    file = std::fopen(undecodable.c_str(), "wb");
    const std::string undecodableText = EncodeSyntheticMedia(media);
    std::fwrite(undecodableText.data(), 1, undecodableText.size(), file);
    std::fclose(file);
    auto failures = std::make_shared<Delegate>();
    std::shared_ptr<ShellVideoPlayer> failing = ShellVideoPlayer::Create();
    failing->SetDelegate(failures);
    ASSERT_TRUE(failing->LoadVideo("file://" + undecodable));
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !failures->errors.empty(); }, 20.0));
    host::DispatchDrainGlobalQueues();
    RunLoop::Main().RunOnce(host::kRunLoopDefaultMode, false);
    EXPECT_EQ(failures->errors.size(), 1u);
    EXPECT_EQ(failures->ready, 0);
    EXPECT_FALSE(failing->ReadyToPlay());
    failing.reset();
    const size_t routeObservers = host::NotificationCenter::Default().ObserverCount(host::AVAudioSessionRouteChangeNotification);
    player->UnloadPlayer();
    EXPECT_FALSE(player->ReadyToPlay());
    EXPECT_EQ(player->VideoWidth(), 0);
    EXPECT_FLOAT_EQ(player->DurationSeconds(), 0.0f);
    EXPECT_FALSE(player->SetAudioVolume(1.0f));
    EXPECT_EQ(host::NotificationCenter::Default().ObserverCount(host::AVAudioSessionRouteChangeNotification), routeObservers - 1);
    DispatchShutdown();
    std::remove(path.c_str());
    std::remove(second.c_str());
    std::remove(undecodable.c_str());
}

TEST(FullScreenMovie, NothingStartsAMovieSoTheQueriesAnswerNoAndAVKitIsAbsent)
{
    EXPECT_FALSE(FullScreenVideoIsPlaying());
    FullScreenVideoTryResume();
    EXPECT_EQ(CurrentFullScreenMovie(kFullScreenMovieAVKit), nullptr);
    EXPECT_FALSE(AVKitVideoPlaybackIsSupported());
}
} // namespace
