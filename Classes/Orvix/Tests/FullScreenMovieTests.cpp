// Full-screen movies over a shell of the test's own: a root view the size of a 1080p screen, a root view
// controller, and the engine's pause as a flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Classes/Orvix/FullScreenMovie.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"
#include "Testing/TestFolder.h"

using host::AVLayerVideoGravityResizeAspect;
using host::AVLayerVideoGravityResizeAspectFill;
using host::AVPlayerViewController;
using host::ClockMode;
using host::DispatchShutdown;
using host::EncodeSyntheticMedia;
using host::Event;
using host::HostClock;
using host::MPMoviePlayerController;
using host::NotificationCenter;
using host::Rect;
using host::RGBAColor;
using host::RunLoop;
using host::Size;
using host::SyntheticMedia;
using host::TouchSet;
using host::View;
using host::ViewController;

namespace
{
// The shell handed to the movie code lives in this fixture, and its callbacks capture the fixture
// too. So the current movies have to be cleared and the shell withdrawn in TearDown, before the
// members go away. Tests read the paused flag to see whether the engine was stopped and let go on
// again.
class FullScreenMovieTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RunLoop::MarkMainThread();
        // With the virtual clock a test moves time itself: the three-second movie is taken past
        // its end by one AdvanceBy call instead of by waiting.
        HostClock::Get().SetMode(ClockMode::Virtual);
        root = std::make_shared<View>(Rect(0, 0, 1920, 1080));
        rootController = std::make_shared<ViewController>();
        rootController->SetView(root);
        shell.rootView = [this] { return root.get(); };
        shell.rootViewController = [this] { return rootController.get(); };
        // Follows the chain of presented controllers to the one that presents nothing; with no
        // presentation going on that is rootController.
        shell.topMostController = [this] {
            ViewController* top = rootController.get();
            while (top->PresentedViewController())
                top = top->PresentedViewController();
            return top;
        };
        shell.pauseEngine = [this](bool p) { paused = p; };
        shell.engineIsPaused = [this] { return paused; };
        SetFullScreenMovieShell(&shell);
        SyntheticMedia media;
        media.width = 1280;
        media.height = 720;
        media.duration = 3.0;
        media.frameRate = 30;
        movie = Write("movie", EncodeSyntheticMedia(media));
        notMovie = Write("notmovie", "no movie here");
    }
    void TearDown() override
    {
        // Both kinds are cleared while the shell is still set, because a movie reaches the root
        // view and the pause flag through it.
        ClearCurrentFullScreenMovie(kFullScreenMovieMediaPlayer);
        ClearCurrentFullScreenMovie(kFullScreenMovieAVKit);
        SetFullScreenMovieShell(nullptr);
        DispatchShutdown();
        for (const std::string& path : files)
            std::remove(path.c_str());
        if (!framework.empty())
            std::filesystem::remove_all(framework);
    }
    // The file is written in binary mode by its exact length, so zero bytes in the media survive.
    // files keeps the plain path for std::remove, while the caller gets a file URL; the name
    // "movie" makes fullscreen-movie.txt.
    std::string Write(const char* name, const std::string& text)
    {
        const std::string path = orvix_test::FolderPath(std::string("fullscreen-") + name + ".txt");
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        files.push_back(path);
        return "file://" + path;
    }
    // Looks at direct children and compares by identity, so a view nested deeper is not found.
    // That is why the tests check root and the cancel view one level at a time.
    static bool Contains(const View& parent, const View* child)
    {
        for (const std::shared_ptr<View>& view : parent.Subviews())
            if (view.get() == child)
                return true;
        return false;
    }

    std::shared_ptr<View> root;
    std::shared_ptr<ViewController> rootController;
    FullScreenMovieShell shell;
    bool paused = false;
    std::string movie, notMovie, framework;
    std::vector<std::string> files;
};

TEST_F(FullScreenMovieTest, AMoviePlayerMovieFillsTheScreenWhenNothingIsLostAndATouchThatEndsCancelsIt)
{
    auto playback = std::make_shared<MPVideoPlayback>();
    SetCurrentFullScreenMovie(kFullScreenMovieMediaPlayer, playback);
    // The pause happens inside this call but the player comes later, so a test must let the run
    // loop turn before it uses MoviePlayer(). The last argument asks for the view that cancels on
    // a touch.
    playback->InitAndPlay(movie, RGBAColor{0, 0, 0, 1}, 2, MPMoviePlayerController::ScalingModeAspectFit, true);
    EXPECT_TRUE(paused);
    EXPECT_EQ(playback->MoviePlayer(), nullptr) << "the movie starts on the next run-loop turn";
    // Both axes scale by the same factor, 1920 / 1280 = 1080 / 720 = 1.5, so filling crops
    // nothing. The pointer is tested first because the player is null until the run loop has
    // turned.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return playback->MoviePlayer() && playback->MoviePlayer()->GetScalingMode() == 2; }, 20.0))
        << "1280x720 on 1920x1080 loses nothing: aspect fit becomes aspect fill";
    EXPECT_EQ(playback->MoviePlayer()->ControlStyle(), 2);
    EXPECT_EQ(playback->MoviePlayer()->GetPlaybackState(), MPMoviePlayerController::PlaybackStatePlaying);
    CancelOnTouchView* cancel = playback->GetCancelOnTouchView().get();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(Contains(*root, cancel));
    EXPECT_TRUE(Contains(*cancel, playback->MoviePlayer()->GetView().get()));
    EXPECT_EQ(playback->MoviePlayer()->GetView()->Frame().size, (Size{1920, 1080}));
    EXPECT_TRUE(FullScreenVideoIsPlaying());

    // The shell's layout reaches the movie's view; a cancelled touch does nothing, an ended one finishes.
    root->SetFrame(Rect(0, 0, 1080, 1920));
    // The new frame is set before the notification goes out, so the handler finds 1080 x 1920 when
    // it sizes the movie's view.
    NotificationCenter::Default().Post("kOrvixViewDidLayoutSubviews", rootController.get());
    EXPECT_EQ(playback->MoviePlayer()->GetView()->Frame().size, (Size{1080, 1920}));
    cancel->TouchesCancelled(TouchSet(), Event());
    EXPECT_TRUE(FullScreenVideoIsPlaying());
    cancel->TouchesEnded(TouchSet(), Event());
    EXPECT_FALSE(FullScreenVideoIsPlaying());
    EXPECT_FALSE(paused);
    // Finishing undoes the start within the touch call itself: the engine goes on, the views leave
    // root and the player is dropped with no run-loop turn in between.
    EXPECT_TRUE(root->Subviews().empty());
    EXPECT_EQ(playback->MoviePlayer(), nullptr);
    playback->Finish(); // a second finish finds nothing left to do
    EXPECT_FALSE(paused);
}

TEST_F(FullScreenMovieTest, AMoviePlayerMovieEndsByItselfAtItsEndOrWhenItsSourceIsUnknown)
{
    struct Case
    {
        const char* what;
        const std::string* url;
        // Nanoseconds: 4000000000 is four seconds, one more than the movie's 3.0. The other case
        // needs no time to pass, since its file cannot be played.
        uint64_t advance;
    } cases[] = {{"the movie's end", &movie, 4000000000ull}, {"a file that is no movie", &notMovie, 0}};
    for (const Case& c : cases)
    {
        auto playback = std::make_shared<MPVideoPlayback>();
        SetCurrentFullScreenMovie(kFullScreenMovieMediaPlayer, playback);
        playback->InitAndPlay(*c.url, RGBAColor{}, 0, MPMoviePlayerController::ScalingModeNone, false);
        ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return playback->MoviePlayer() != nullptr; }, 20.0)) << c.what;
        EXPECT_TRUE(Contains(*root, playback->MoviePlayer()->GetView().get())) << "without the cancel view the player's view is added";
        HostClock::Get().AdvanceBy(c.advance);
        EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return !FullScreenVideoIsPlaying(); }, 20.0)) << c.what;
        EXPECT_FALSE(paused) << c.what;
        EXPECT_TRUE(root->Subviews().empty()) << c.what;
    }
}

TEST_F(FullScreenMovieTest, AnAVKitMovieNeedsItsFrameworkIsPresentedWhenReadyAndFinishesWhenDismissed)
{
    // Support is class-wide and looked up anew by InitializeClass: none without an argument here,
    // then found in the folder made below. An empty AVKit.framework directory is enough for the
    // lookup.
    AVKitVideoPlayback::InitializeClass();
    EXPECT_FALSE(AVKitVideoPlayback::IsSupported()) << "this host has no AVKit framework";
    framework = orvix_test::FolderPath("frameworks");
    std::filesystem::create_directories(framework + "/AVKit.framework");
    AVKitVideoPlayback::InitializeClass(framework + "/AVKit.framework");
    ASSERT_TRUE(AVKitVideoPlayback::IsSupported());

    auto playback = std::make_shared<AVKitVideoPlayback>();
    SetCurrentFullScreenMovie(kFullScreenMovieAVKit, playback);
    playback->InitAndPlay(movie, RGBAColor{1, 1, 1, 1}, true, AVLayerVideoGravityResizeAspect, true);
    EXPECT_TRUE(paused);
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return rootController->PresentedViewController() != nullptr; }, 20.0));
    // A plain pointer, good until Done() below: the playback lets go of its controller there, so
    // nothing may go through it afterwards.
    AVPlayerViewController* controller = playback->VideoViewController().get();
    ASSERT_EQ(rootController->PresentedViewController(), controller);
    EXPECT_EQ(controller->Player(), playback->VideoPlayer()->Player());
    EXPECT_EQ(controller->VideoGravity(), AVLayerVideoGravityResizeAspectFill);
    EXPECT_FALSE(controller->AllowsPictureInPicturePlayback());
    EXPECT_TRUE(playback->VideoPlayer()->IsPlaying());
    EXPECT_EQ(controller->SupportedInterfaceOrientations(), rootController->SupportedInterfaceOrientations());
    EXPECT_FALSE(controller->PrefersStatusBarHidden()) << "controls shown: the status bar stays";
    controller->SetShowsPlaybackControls(false);
    EXPECT_TRUE(controller->PrefersStatusBarHidden());

    // Back in the application with the movie paused: the query sees it and the resume plays it again.
    playback->VideoPlayer()->Pause();
    // A paused player still counts as playing here: the query turns false when the movie has
    // finished, not when it stands still.
    EXPECT_TRUE(FullScreenVideoIsPlaying());
    FullScreenVideoTryResume();
    EXPECT_TRUE(playback->VideoPlayer()->IsPlaying());
    playback->HandleTap(1);
    EXPECT_TRUE(FullScreenVideoIsPlaying()) << "only an ended tap cancels";

    controller->Done();
    EXPECT_FALSE(FullScreenVideoIsPlaying());
    EXPECT_EQ(rootController->PresentedViewController(), nullptr);
    EXPECT_EQ(playback->VideoViewController(), nullptr);
    EXPECT_FALSE(paused);

    // A movie that cannot load ends with the engine going on.
    auto broken = std::make_shared<AVKitVideoPlayback>();
    SetCurrentFullScreenMovie(kFullScreenMovieAVKit, broken);
    // Names under .invalid are reserved and never resolve, so the load fails with or without a
    // network.
    broken->InitAndPlay("https://example.invalid/movie.mp4", RGBAColor{}, false, AVLayerVideoGravityResizeAspect, false);
    EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return !FullScreenVideoIsPlaying(); }, 20.0));
    EXPECT_FALSE(paused);
    EXPECT_EQ(rootController->PresentedViewController(), nullptr);
    // TearDown deletes the framework folder, so the class-wide support is looked up once more
    // without it and later tests do not inherit it.
    AVKitVideoPlayback::InitializeClass();
}
} // namespace
