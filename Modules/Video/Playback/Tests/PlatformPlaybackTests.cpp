// The platform media back end over the host's synthetic source: the read buffer pool, the media loader and
// its audio side, the native playback and the pixel-buffer blitter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Host/GL/EAGL.h"
#include "Host/Metal/Metal.h"
#include "Host/Media/AVFoundation.h"
#include "Host/Media/Dispatch.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/RunLoop.h"
#include "Modules/Video/AVFoundationMediaLoader.h"
#include "Modules/Video/AVFoundationVideoPlayback.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Modules/Video/VideoReadBufferPool.h"
#include "Modules/Video/VideoTextureCache.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFolder.h"

using namespace host;

namespace
{
// Pumps the main run loop until the condition holds and returns the outcome, so callers wrap it in
// an assertion. It is needed wherever a loader or a seek finishes through the main queue: blocking
// this thread instead would hold up the very work being waited for.
bool WaitOnMain(const std::function<bool()>& condition) { return RunLoop::Main().RunUntil(condition, 20.0); }

// A timer that fires only when the test ticks the pool itself.
struct IdleTimer : DispatchTimer
{
    // Cancelling just sets the flag that IsCancelled reports. There is no thread or callback
    // behind this timer, so a pool that cancels it can do so at any moment, even in the middle of
    // a tick.
    void Cancel() override { cancelled = true; }
    bool IsCancelled() const override { return cancelled; }
    uint64_t IntervalNanoseconds() const override { return 0; }
    uint64_t LeewayNanoseconds() const override { return 0; }
    DispatchQueue Queue() const override { return DispatchQueue::GlobalLow; }
    bool cancelled = false;
};

struct PoolFixture : ::testing::Test
{
    // The read buffer pool is global to the process, so it is emptied before each test. Buffers
    // parked by an earlier test would otherwise add to the class counts and the pooled total
    // checked here.
    void SetUp() override
    {
        VideoReadBufferPoolCleanup();
        // The tick handler arrives as an unnamed argument and is dropped. Buffers therefore age
        // only when a test calls VideoReadBufferPoolTick, which makes the age checks exact. The
        // lambda holds a pointer to the fixture and so must be uninstalled before the fixture
        // dies.
        SetVideoReadBufferTimerFactory([this](std::function<void()>) {
            ++timersMade;
            return std::make_shared<IdleTimer>();
        });
    }
    void TearDown() override
    {
        // Emptying the pool frees whatever the test left in it. Resetting the factory afterwards
        // removes the lambda that points at this fixture, so a later test cannot create a timer
        // through a dead object.
        VideoReadBufferPoolCleanup();
        SetVideoReadBufferTimerFactory(nullptr);
    }
    // Counts timers made by the pool, which shows whether one timer served a whole run of ticks or
    // was made anew.
    int timersMade = 0;
};

TEST(VideoReadBufferPool, SizeClassesArePowersOfTwoFrom128KiB)
{
    // Class n holds buffers of 128 KiB shifted left by n, and a size goes to the smallest class
    // that fits it. 131072 bytes fill class 0 exactly, and one byte more moves to class 1. 3 MiB
    // rounds up to 4 MiB, which is class 5; 5 MiB rounds up to 8 MiB, class 6; 16 MiB is class 7.
    const struct
    {
        uint64_t bytes;
        int32_t sizeClass;
    } cases[] = {{0, 0}, {100000, 0}, {131072, 0}, {131073, 1}, {262144, 1}, {3u << 20, 5}, {5u << 20, 6}, {16u << 20, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(VideoReadBufferSizeClass(c.bytes), c.sizeClass) << c.bytes;
}

TEST_F(PoolFixture, ReleasedBuffersComeBackNewestFirstUnderTheClassOfWhatWasRead)
{
    void* small = VideoReadBufferAcquire(100000);
    // The second argument is the number of bytes read, and it picks the class the buffer is filed
    // under. The pointer itself tells the pool nothing about its size here.
    VideoReadBufferRelease(small, 100000);
    EXPECT_EQ(VideoReadBufferPoolClassCount(0), 1u);
    EXPECT_EQ(VideoReadBufferPoolEntryAge(0, 0), 0);
    EXPECT_EQ(VideoReadBufferPooledCount(), 1);
    EXPECT_TRUE(VideoReadBufferPoolHasTimer());
    // 50000 bytes fall in class 0 just as 100000 do, so the same pointer comes back and the pool
    // is empty again. From here on the test owns the buffer until its next release.
    EXPECT_EQ(VideoReadBufferAcquire(50000), small);
    EXPECT_EQ(VideoReadBufferPooledCount(), 0);

    // An 8 MiB buffer that carried 3 MiB serves 4 MiB requests from then on; an empty response files under 0.
    void* large = VideoReadBufferAcquire(5u << 20);
    // The buffer was acquired as class 6 but is filed as class 5, because 3 MiB round up to 4 MiB.
    // That is sound in this direction: a buffer may be filed below its real size, since it is
    // still large enough for any request of the lower class.
    VideoReadBufferRelease(large, 3u << 20);
    EXPECT_EQ(VideoReadBufferPoolClassCount(5), 1u);
    EXPECT_EQ(VideoReadBufferPoolClassCount(6), 0u);
    VideoReadBufferRelease(small, 0);
    EXPECT_EQ(VideoReadBufferPoolClassCount(0), 1u);
    EXPECT_EQ(VideoReadBufferAcquire(4u << 20), large);
    // The last acquire took this buffer out of the pool, so the fixture's cleanup will not reach
    // it and the test frees it with the pool's own memory label. The small buffer is still pooled
    // and goes with TearDown.
    ORVIX_FREE(kMemVideo, large);
}

TEST_F(PoolFixture, ALoneBufferIsFreedOnTheEleventhTickAndTheTimerEnds)
{
    VideoReadBufferRelease(VideoReadBufferAcquire(1000), 1000);
    // The age is checked before each tick, so pass n sees age n: 0 on the first pass, 9 on the
    // last. After the loop ten ticks have run and the buffer is still there at age 10.
    for (int tick = 0; tick < 10; ++tick)
    {
        EXPECT_EQ(VideoReadBufferPoolEntryAge(0, 0), tick);
        VideoReadBufferPoolTick();
    }
    EXPECT_EQ(VideoReadBufferPoolEntryAge(0, 0), 10);
    // The eleventh tick finds age 10 and frees the buffer. As that was the last one pooled, the
    // timer ends too, and a count of one timer shows that the ticks in between did not replace it.
    VideoReadBufferPoolTick();
    EXPECT_EQ(VideoReadBufferPoolClassCount(0), 0u);
    EXPECT_EQ(VideoReadBufferPooledCount(), 0);
    EXPECT_FALSE(VideoReadBufferPoolHasTimer());
    EXPECT_EQ(timersMade, 1);
}

TEST_F(PoolFixture, AFullClassFreesItsOldestSooner)
{
    // All twelve are acquired before the first is released. Releasing inside the first loop would
    // hand the same buffer out again on each pass, and the class would never hold more than one.
    std::vector<void*> buffers;
    for (int i = 0; i < 12; ++i)
        buffers.push_back(VideoReadBufferAcquire(1000));
    for (void* buffer : buffers)
        VideoReadBufferRelease(buffer, 1000);
    VideoReadBufferPoolTick();
    VideoReadBufferPoolTick();
    // All twelve are of age 2: the walk's thresholds run 1, 1, 1, 1, 2, so four go and the rest age.
    VideoReadBufferPoolTick();
    EXPECT_EQ(VideoReadBufferPoolClassCount(0), 8u);
    // Entry 0 is the oldest. The first four released have gone, so the fifth, buffers[4], has
    // moved to the front, and its age has risen from 2 to 3 in the same tick that freed the
    // others.
    EXPECT_EQ(VideoReadBufferPoolEntry(0, 0), buffers[4]);
    EXPECT_EQ(VideoReadBufferPoolEntryAge(0, 0), 3);
    EXPECT_EQ(VideoReadBufferPooledCount(), 8);
}

TEST_F(PoolFixture, ConcurrentReleasesAndTicksKeepEveryBufferCounted)
{
    // Four threads release and acquire while this thread ticks, so lists and counter change from
    // both sides at once. The test looks at the totals afterwards, not at which buffers survive,
    // since that depends on scheduling.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
            {
                // The shifts give 1000, 8000, 64000 and 512000 bytes. The first three all land in
                // class 0 and the last in class 2, so three threads compete for one list while the
                // fourth works in another.
                const uint64_t bytes = uint64_t(1000) << (t * 3);
                VideoReadBufferRelease(VideoReadBufferAcquire(bytes), bytes);
            }
        });
    for (int tick = 0; tick < 50; ++tick)
        VideoReadBufferPoolTick();
    // The threads must be joined before the sums are taken. A release between reading one class
    // and the next would make the two totals differ even when the pool is right.
    for (std::thread& thread : threads)
        thread.join();
    // The ticks may have outlived the releases and emptied the pool: one more release after them must stay.
    VideoReadBufferRelease(VideoReadBufferAcquire(1000), 1000);
    size_t pooled = 0;
    for (int32_t sizeClass = 0; sizeClass < kVideoReadBufferSizeClassCount; ++sizeClass)
        pooled += VideoReadBufferPoolClassCount(sizeClass);
    // The pooled count is compared with the sum over the class lists. An update lost between a
    // release and a tick would leave the two apart.
    EXPECT_EQ(static_cast<int64_t>(pooled), VideoReadBufferPooledCount());
}

TEST(AVFoundationMediaLoader, TimeDivisionAndTheChunkRule)
{
    // 300/600 is half a second. Dividing by 4 multiplies the timescale and leaves the value alone,
    // giving 300/2400, or 0.125 s, with nothing rounded.
    const CMTime scaled = DivideTime(CMTimeMake(300, 600), 4);
    EXPECT_EQ(scaled.value, 300);
    EXPECT_EQ(scaled.timescale, 2400);
    // Here the multiplied timescale would be 4000000000, which does not fit a signed 32-bit
    // timescale. The value is divided instead, 1000 / 4 = 250, and the scale stays. A divisor of
    // zero yields a time with value 0.
    const CMTime overflow = DivideTime(CMTimeMake(1000, 1000000000), 4);
    EXPECT_EQ(overflow.value, 250);
    EXPECT_EQ(overflow.timescale, 1000000000);
    EXPECT_EQ(DivideTime(CMTimeMake(300, 600), 0).value, 0);

    // The chunk is the number of bits in one frame, used as a byte count, rounded up to a power of
    // two and held between 128 KiB and 16 MiB. 80000000 / 25 = 3200000 becomes 4194304; 2000000 /
    // 25 = 80000 is raised to 131072; 1e12 is cut to 16777216. A rate of zero gives the minimum
    // and not a division by zero.
    const struct
    {
        double bitsPerSecond, framesPerSecond;
        uint64_t chunk;
    } cases[] = {{2000000, 25, 131072}, {80000000, 25, 4194304}, {1048576.0 * 25, 25, 1048576}, {1e12, 1, 16777216}, {0, 0, 131072}};
    for (const auto& c : cases)
        EXPECT_EQ(ComputeReadChunkSize(c.bitsPerSecond, c.framesPerSecond), c.chunk) << c.bitsPerSecond;
}

// Each path handed out by TempPath is noted here so that LoaderFixture::TearDown can delete the
// files, including those of a test that returned early on a failed assertion.
std::vector<std::string> s_Written;
std::string TempPath(const char* name)
{
    s_Written.push_back(orvix_test::FolderPath(name));
    return s_Written.back();
}

std::string WriteMedia(const char* name, const SyntheticMedia& media, uint64_t padTo = 0)
{
    const std::string path = TempPath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    const std::string text = EncodeSyntheticMedia(media);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    // truncate grows the file to padTo with zero bytes behind the encoded text, which stays
    // unchanged at the front. The check keeps a padTo smaller than the text, such as the default
    // 0, from cutting the text off.
    if (padTo > text.size())
    {
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(padTo)), 0);
    }
    return path;
}

// The defaults make a ten second clip at 25 frames per second. Its data rate gives 80000 bits per
// frame, so loaders opened on it read in the smallest chunk, 131072 bytes, unless a test raises
// dataRate.
SyntheticMedia Clip(uint32_t width = 64, uint32_t height = 32, double duration = 10.0, double rate = 25.0)
{
    SyntheticMedia media;
    media.width = width;
    media.height = height;
    media.duration = duration;
    media.frameRate = rate;
    media.dataRate = 2000000;
    return media;
}

// Receives both callback shapes used here, one with a message and one without. The object's
// address travels as the callback's user pointer, so an Errors must stay alive for as long as a
// callback may still be delivered to it.
struct Errors
{
    static void Record(void* target, const CoreString& message) { static_cast<Errors*>(target)->messages.push_back(message.c_str()); }
    static void Count(void* target) { ++static_cast<Errors*>(target)->count; }
    std::vector<std::string> messages;
    int count = 0;
};

struct AudioClient : AVFoundationAudioClient
{
    // A track number past the end of the vector counts as disabled, and likewise as having no
    // source below. A test that fills in neither vector thus gets no taps.
    bool IsAudioTrackEnabledForOutput(uint16_t track) const override { return track < enabled.size() && enabled[track]; }
    bool HasAudioSource(uint16_t track) const override { return track < sources.size() && sources[track]; }
    bool CreateAudioSinkForTrack(uint16_t track, uint16_t channels, uint32_t rate) override
    {
        sinks.push_back({track, channels, rate});
        return true;
    }
    bool SubmitTrackSamples(uint16_t track, const float* samples, uint32_t frames) override
    {
        submittedTrack = track;
        // Takes the samples as interleaved stereo, two floats per frame, so 512 frames copy 1024
        // floats. A track with another channel count would need a different factor. The copy lets
        // tests look at the samples after the render has returned.
        submitted.assign(samples, samples + frames * 2);
        submittedFrames = frames;
        return true;
    }
    void DropAllBufferedAudio() override { ++drops; }
    std::vector<bool> enabled, sources;
    std::vector<std::vector<uint32_t>> sinks;
    std::vector<float> submitted;
    uint32_t submittedFrames = 0;
    // Starts at a number no test uses as a track, so that finding 0 here proves a submission for
    // track 0 took place.
    uint16_t submittedTrack = 99;
    int drops = 0;
};

struct LoaderFixture : ::testing::Test
{
    void SetUp() override
    {
        // The thread running the test is declared the main thread, which the run loop waits below
        // rely on. The virtual clock lets a test move playback forward with AdvanceBy in place of
        // sleeping.
        RunLoop::MarkMainThread();
        HostClock::Get().SetMode(ClockMode::Virtual);
        priv.owner = &client;
    }
    void TearDown() override
    {
        // Output is stopped before the reference is dropped, so taps and pending callbacks no
        // longer reach the client and the error sinks. The check covers a test that ended before
        // it made a loader.
        if (loader)
            loader->StopOutput();
        loader.reset();
        // Work on the global queues can post completions to the main queue, so the global queues
        // are drained first and the main loop then gets one pass to deliver them. The files are
        // deleted last, when no read should still need them.
        DispatchDrainGlobalQueues();
        RunLoop::Main().RunOnce(kRunLoopDefaultMode, false);
        for (const std::string& path : s_Written)
            std::remove(path.c_str());
        s_Written.clear();
    }
    std::shared_ptr<AVFoundationMediaLoader> Open(const SyntheticMedia& media, bool splitAlpha = false, bool asFileRange = true)
    {
        // Assigning here drops the fixture's hold on any earlier loader, and the clip file below
        // is rewritten under the same name. A test that opens twice therefore stops the first
        // loader before calling this again.
        loader = AVFoundationMediaLoader::Create(&priv, splitAlpha);
        // The callbacks are set before the open, so that a failure or readiness reported early in
        // loading is not missed.
        loader->SetErrorCallback(&Errors::Record, &errors);
        loader->SetReadyCallback(&Errors::Count, &ready);
        const std::string path = WriteMedia("platform-clip.txt", media);
        // The zero pair asks for the whole file. EXPECT is used and not ASSERT because gtest's
        // fatal assertions need a function returning void, and this one returns the loader.
        if (asFileRange)
            EXPECT_TRUE(loader->OpenWithFile(CoreString(path.c_str()), 0, 0));
        else
            EXPECT_TRUE(loader->OpenWithURL(CoreString(("file://" + path).c_str())));
        return loader;
    }
    // On failure the first recorded loader error is added to the output, which tells a load that
    // failed from one that merely took too long. The fatal assertion returns from this helper
    // alone, not from the calling test.
    void WaitReady() { ASSERT_TRUE(WaitOnMain([&] { return loader->IsReady(); })) << (errors.messages.empty() ? "" : errors.messages[0]); }

    // The loader is given the addresses of these members, so they are declared ahead of it:
    // members are destroyed in reverse order, and the loader's reference goes first.
    PlayerPriv priv;
    AudioClient client;
    Errors errors, ready;
    std::shared_ptr<AVFoundationMediaLoader> loader;
};

TEST_F(LoaderFixture, AFileRangeIsServedThroughTheCustomSchemeUntilTheLoaderIsReady)
{
    SyntheticMedia media = Clip(1920, 1080, 10.0, 25.0);
    media.subtype = kCVPixelFormatType_32BGRA;
    Open(media, true);
    // rfind with position 0 is a prefix test. The asset carries the custom scheme and not the file
    // path, which makes the platform ask the loader for the bytes through its resource loading
    // callbacks.
    EXPECT_EQ(loader->GetAsset()->URL().rfind("orvixvideo://", 0), 0u);
    EXPECT_EQ(loader->GetTimeScale(), 1000000000);
    loader->Play(); // before readiness: remembered, started once the output is configured
    WaitReady();
    EXPECT_EQ(ready.count, 1);
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(loader->GetWidth(), 960u); // split alpha halves the reported width
    EXPECT_EQ(loader->GetHeight(), 1080u);
    EXPECT_EQ(loader->GetPixelFormat(), 1);
    EXPECT_DOUBLE_EQ(loader->GetDuration(), 10.0);
    EXPECT_DOUBLE_EQ(loader->GetFrameRate(), 25.0);
    EXPECT_EQ(loader->GetReadChunkSize(), 131072u);
    EXPECT_EQ(loader->GetCompositionRateMultiplier(), 1);
    EXPECT_EQ(loader->GetPlayerItem()->AudioTimePitchAlgorithm(), AVAudioTimePitchAlgorithmTimeDomain);
    EXPECT_EQ(loader->GetPlayer()->Rate(), 1.0f);
    EXPECT_FLOAT_EQ(loader->GetPlaybackRate(), 1.0f);
    EXPECT_TRUE(loader->IsPlaying());

    // A picture only for a frame not given yet.
    std::shared_ptr<CVPixelBuffer> first = loader->CopyPixelBufferForItemTime(CMTimeMakeWithSeconds(0.5, 600));
    ASSERT_TRUE(first);
    // Split alpha changes only what the loader reports. The picture itself keeps its full 1920
    // columns, while GetWidth answers 960.
    EXPECT_EQ(first->Width(), 1920u);
    // The synthetic source writes the frame number into the first byte. Half a second at 25 frames
    // per second is 12.5, which counts as frame 12.
    EXPECT_EQ(first->BaseAddress()[0], 12); // frame 12 of 25 per second
    EXPECT_FALSE(loader->CopyPixelBufferForItemTime(CMTimeMakeWithSeconds(0.5, 600)));

    // A second range on the same loader fails, closes it and leaves status 2.
    EXPECT_FALSE(loader->OpenWithFile(CoreString("/nonexistent"), 0, 0));
    EXPECT_EQ(loader->GetStatus(), 2);
    EXPECT_FALSE(loader->IsInitialized());
    EXPECT_FALSE(loader->GetAsset());
}

TEST_F(LoaderFixture, ConcurrentLoadsReadTheirRangesOnThePlatformQueuesAndBecomeReady)
{
    PlayerPriv second;
    second.owner = &client;
    // The two clips differ in size, so the widths checked at the end show that each loader parsed
    // its own file and that no bytes crossed between them.
    const std::string a = WriteMedia("platform-a.txt", Clip(64, 32)), b = WriteMedia("platform-b.txt", Clip(128, 16));
    loader = AVFoundationMediaLoader::Create(&priv, false);
    auto other = AVFoundationMediaLoader::Create(&second, false);
    ASSERT_TRUE(loader->OpenWithFile(CoreString(a.c_str()), 0, 0));
    ASSERT_TRUE(other->OpenWithFile(CoreString(b.c_str()), 0, 0));
    ASSERT_TRUE(WaitOnMain([&] { return loader->IsReady() && other->IsReady(); }));
    EXPECT_EQ(loader->GetWidth(), 64u);
    EXPECT_EQ(other->GetWidth(), 128u);
    // TearDown stops just the fixture's own loader. This second one must be stopped here, while
    // its PlayerPriv on the stack still exists.
    other->StopOutput();
}

TEST_F(LoaderFixture, FileUrlsAndTheirRulesOpenTheLocalFile)
{
    Open(Clip(), false, false);
    EXPECT_EQ(loader->GetAsset()->URL().rfind("file://", 0), 0u);
    WaitReady();
    EXPECT_EQ(loader->GetWidth(), 64u);
    // An asset already held: a second URL closes the loader and leaves status 2.
    EXPECT_FALSE(loader->OpenWithURL(CoreString("file:///var/clip.mov")));
    EXPECT_EQ(loader->GetStatus(), 2);
    EXPECT_FALSE(loader->IsInitialized());

    // Backslashes are turned into slashes with a warning; network URLs keep their scheme.
    LogCapture log;
    auto fresh = AVFoundationMediaLoader::Create(&priv, false);
    // A path without a scheme is taken as a local file: the slashes are corrected first, then the
    // relative path is made absolute and given the file scheme. New loaders are used because one
    // that already holds an asset refuses a second URL.
    EXPECT_TRUE(fresh->OpenWithURL(CoreString("movies\\intro.mp4")));
    EXPECT_EQ(fresh->GetAsset()->URL(), "file://" + std::string(FileSystemToAbsolutePath("movies/intro.mp4").c_str()));
    EXPECT_TRUE(log.Has("URL passed to VideoPlayer contains '\\' which is explicitly forbidden by RFC 2396. They were changed to '/'.\nmovies\\intro.mp4\n"));
    auto web = AVFoundationMediaLoader::Create(&priv, false);
    // The scheme is recognised in upper case as well, and the URL passes through with its spelling
    // unchanged instead of being treated as a relative path.
    EXPECT_TRUE(web->OpenWithURL(CoreString("HTTPS://example.invalid/a.mp4")));
    EXPECT_EQ(web->GetAsset()->URL(), "HTTPS://example.invalid/a.mp4");
    EXPECT_FALSE(AVFoundationMediaLoader::Create(&priv, false)->OpenWithURL(CoreString("")));
    fresh->StopOutput();
    web->StopOutput();
}

TEST_F(LoaderFixture, BytesThatAreNoMediaReloadFourTimesThenFailTheLoad)
{
    const std::string path = TempPath("platform-not-media.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("not a movie", file);
    std::fclose(file);
    loader = AVFoundationMediaLoader::Create(&priv, false);
    loader->SetErrorCallback(&Errors::Record, &errors);
    // The counter covers all assets made in the process, so the test compares the difference. Five
    // are expected: the first load and four reloads.
    const uint64_t before = AVURLAsset::CreatedCount();
    // The open itself succeeds, since the content is judged later, during loading. The failure
    // then arrives through the error callback. Unlike a refused second open, it leaves the asset
    // in place, which the message check below reads.
    ASSERT_TRUE(loader->OpenWithFile(CoreString(path.c_str()), 0, 0));
    ASSERT_TRUE(WaitOnMain([&] { return !errors.messages.empty(); }));
    EXPECT_EQ(AVURLAsset::CreatedCount() - before, 5u);
    EXPECT_EQ(loader->GetStatus(), 2);
    EXPECT_EQ(errors.messages[0], "Player failed to load \"" + loader->GetAsset()->URL() + "\"");
    EXPECT_FALSE(loader->IsReady());
}

TEST_F(LoaderFixture, ATwentyMebibyteRequestIsAnsweredWithEightChunks)
{
    SyntheticMedia media = Clip();
    media.dataRate = 1048576.0 * 25; // a 1 MiB chunk
    // This test uses the loader's fixture, so it sets up the pool by hand. An empty pool makes the
    // class counts below exact, and a timer that does not fire keeps buffers from being freed
    // between the checks.
    VideoReadBufferPoolCleanup();
    SetVideoReadBufferTimerFactory([](std::function<void()>) { return std::make_shared<IdleTimer>(); });
    loader = AVFoundationMediaLoader::Create(&priv, false);
    // The clip's text is padded to 24 MiB, so a 20 MiB request lies wholly inside the file and the
    // number of responses is limited by the loader, not by the end of the data.
    const std::string path = WriteMedia("platform-large.txt", media, 24u << 20);
    ASSERT_TRUE(loader->OpenWithFile(CoreString(path.c_str()), 0, 0));
    WaitReady();
    ASSERT_EQ(loader->GetReadChunkSize(), 1u << 20);

    // The two flags choose between asking for content information and asking for data. This
    // request wants information alone, so it should be filled in and finished without reading a
    // chunk.
    AVAssetResourceLoadingRequest info("orvixvideo://x", true, false, 0, 0);
    EXPECT_TRUE(loader->ShouldWaitForLoadingOfRequestedResource(nullptr, &info));
    EXPECT_TRUE(info.IsFinished()) << "an accepted request without data is answered at once, not left waiting";
    EXPECT_EQ(info.ContentInformationRequest()->contentLength, 24u << 20);
    EXPECT_EQ(info.ContentInformationRequest()->contentType, "public.mpeg-4");
    EXPECT_TRUE(info.ContentInformationRequest()->byteRangeAccessSupported);
    {
        // The inner scope decides when the responses die. While the request lives it holds eight
        // buffers of 1 MiB, and class 3, 128 KiB shifted by 3, stays empty. When the scope closes
        // they return to that class.
        AVAssetResourceLoadingRequest data("orvixvideo://x", false, true, 0, 20 << 20);
        EXPECT_TRUE(loader->ShouldWaitForLoadingOfRequestedResource(nullptr, &data));
        EXPECT_TRUE(data.IsFinished());
        EXPECT_EQ(data.Responses().size(), 8u);
        // A request is answered with at most eight chunks: 8 MiB of the 20 MiB asked for. It still
        // counts as finished, so the rest has to come through further requests.
        EXPECT_EQ(data.RespondedBytes(), 8u << 20);
        EXPECT_EQ(VideoReadBufferPoolClassCount(3), 0u);
    }
    // The platform let go of the responses: their buffers wait in the pool for the next read.
    EXPECT_EQ(VideoReadBufferPoolClassCount(3), 8u);
    // An offset of 30 MiB lies past the end of the 24 MiB file. The loader declines by returning
    // false and leaves the request unfinished. The next request is declined in the same way for
    // its foreign scheme.
    AVAssetResourceLoadingRequest past("orvixvideo://x", false, true, 30 << 20, 1000);
    EXPECT_FALSE(loader->ShouldWaitForLoadingOfRequestedResource(nullptr, &past));
    EXPECT_FALSE(past.IsFinished());
    AVAssetResourceLoadingRequest other("https://x", false, true, 0, 10);
    EXPECT_FALSE(loader->ShouldWaitForLoadingOfRequestedResource(nullptr, &other));
    VideoReadBufferPoolCleanup();
    SetVideoReadBufferTimerFactory(nullptr);
}

TEST_F(LoaderFixture, SpeedSplitsIntoACompositionMultiplierAndAPlayerRate)
{
    Open(Clip());
    WaitReady();
    loader->Play();
    // From multiplier 1: 8 and 3; from 4: 1.5; then -1 from 1.
    const struct
    {
        // The player's rate is the speed divided by the multiplier: 3 / 4 = 0.75. The seek
        // tolerance is half a second times the size of that rate, 0.75 * 0.5 = 0.375, and lies on
        // the side playback moves towards: after the position for forward speeds, before it for
        // -1. The rows must keep their order, as each starts from the multiplier the previous one
        // left.
        float speed;
        int32_t multiplier;
        float playerRate;
        double before, after;
    } cases[] = {{8, 8, 1, 0, 0.5}, {1, 1, 1, 0, 0.5}, {3, 4, 0.75f, 0, 0.375}, {1.5f, 2, 0.75f, 0, 0.375}, {1, 1, 1, 0, 0.5}, {-1, 1, -1, 0.5, 0}};
    for (const auto& c : cases)
    {
        loader->SetPlaybackRate(c.speed);
        EXPECT_EQ(loader->GetCompositionRateMultiplier(), c.multiplier) << c.speed;
        EXPECT_FLOAT_EQ(loader->GetPlayer()->Rate(), c.playerRate) << c.speed;
        EXPECT_DOUBLE_EQ(CMTimeGetSeconds(loader->GetPlayer()->LastSeekToleranceBefore()), c.before) << c.speed;
        EXPECT_DOUBLE_EQ(CMTimeGetSeconds(loader->GetPlayer()->LastSeekToleranceAfter()), c.after) << c.speed;
        // A rescale answers the pending time until its seek completes, then applies the stored speed again.
        if (loader->IsChangingCompositionRateMultiplier())
        {
            EXPECT_EQ(CMTimeCompare(loader->GetCurrentTime(), CMTimeZero()), 0);
        }
        // The next row may start only once the rescale has finished. Until then the loader still
        // has a stored speed to apply again, which would mix with the new one.
        ASSERT_TRUE(WaitOnMain([&] { return !loader->IsChangingCompositionRateMultiplier(); }));
        EXPECT_EQ(loader->GetCompositionRateMultiplier(), c.multiplier) << c.speed;
    }
    // Within the band only the player's rate changes, with one seek.
    for (float speed : {3.0f, 1.5f})
    {
        loader->SetPlaybackRate(speed);
        ASSERT_TRUE(WaitOnMain([&] { return !loader->IsChangingCompositionRateMultiplier(); }));
    }
    EXPECT_EQ(loader->GetCompositionRateMultiplier(), 2);
    const uint64_t seeks = loader->GetPlayer()->SeekCount();
    // From multiplier 2 a speed of 2.5 needs no new composition: the player runs at 2.5 / 2 =
    // 1.25. The seek count is compared with the earlier figure because the previous changes have
    // already made seeks of their own.
    loader->SetPlaybackRate(2.5f);
    EXPECT_EQ(loader->GetCompositionRateMultiplier(), 2);
    EXPECT_FLOAT_EQ(loader->GetPlayer()->Rate(), 1.25f);
    EXPECT_EQ(loader->GetPlayer()->SeekCount(), seeks + 1);
}

TEST_F(LoaderFixture, SeeksCompleteOnTheMainQueueAndStopClearsTheStoredCallback)
{
    Open(Clip());
    WaitReady();
    Errors seeks;
    loader->SeekTo(CMTimeMakeWithSeconds(3.0, 600), true, &Errors::Count, &seeks, CMTimeZero(), CMTimeZero());
    EXPECT_TRUE(WaitOnMain([&] { return seeks.count == 1; }));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(loader->GetCurrentTime()), 3.0);
    // Stop forgets the callback stored by the first seek. The second seek passes none, so once
    // both queues are drained the count must still be 1; a higher count would mean the old
    // callback had been kept.
    loader->Stop();
    loader->SeekTo(CMTimeMakeWithSeconds(1.0, 600), false, nullptr, nullptr, CMTimeZero(), CMTimeZero());
    DispatchDrainGlobalQueues();
    RunLoop::Main().RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(seeks.count, 1);

    // The end: looping seeks back to the start and reports it; a stall logs and seeks to where it was.
    Errors ends;
    loader->SetReachedEndCallback(&Errors::Count, &ends);
    loader->SetLoop(true);
    EXPECT_EQ(loader->GetPlayer()->GetActionAtItemEnd(), AVPlayer::ActionAtItemEndNone);
    loader->SeekTo(CMTimeMakeWithSeconds(9.9, 600));
    loader->Play();
    // Playback starts at 9.9 s and the clock moves on by half a second, which carries it over the
    // end of the ten second clip and into the loop.
    HostClock::Get().AdvanceBy(500000000);
    EXPECT_TRUE(WaitOnMain([&] {
        loader->GetCurrentTime();
        return ends.count == 1;
    }));
    // The work left from looping is finished before the log capture starts, so that the single
    // message waited for is the one about the stall. Its 0.00s shows that the loop had put the
    // position back at the start.
    DispatchDrainGlobalQueues();
    LogCapture log;
    loader->GetPlayerItem()->SimulateStall();
    EXPECT_TRUE(WaitOnMain([&] { return log.Count() == 1; }));
    EXPECT_EQ(log.Messages()[0].message.rfind("Video playback stalled at 0.00s. Forcing resume.", 0), 0u);
}

TEST_F(LoaderFixture, TracksGoToTapsOrPlayDirectlyAndTapsInterleaveAndSilence)
{
    SyntheticMedia media = Clip();
    media.audio.resize(3);
    media.audio[0].language = "en";
    media.audio[1].channels = 1;
    // The three tracks cover the three routes. Track 0 is enabled and has a source, so it gets a
    // tap and a sink. Track 1 is enabled without a source and plays directly. Track 2 is disabled
    // and gets neither.
    client.enabled = {true, true, false};
    client.sources = {true, false, false};
    Open(media);
    WaitReady();
    ASSERT_EQ(loader->GetNumAudioTracks(), 3u);
    EXPECT_TRUE(loader->GetAudioTap(0));
    EXPECT_FALSE(loader->GetAudioTap(1));
    EXPECT_FALSE(loader->GetAudioTap(2));
    ASSERT_EQ(client.sinks.size(), 1u);
    EXPECT_EQ(client.sinks[0], (std::vector<uint32_t>{0, 2, 48000}));
    // The item's track list begins with the video track, so index 3 is the third audio track, the
    // one the client disabled.
    EXPECT_FALSE(loader->GetPlayerItem()->Tracks()[3].enabled);
    ASSERT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters.size(), 1u);
    EXPECT_EQ(loader->GetDirectAudioInfoCount(), 3u);
    EXPECT_EQ(loader->GetAudioLanguageCode(0), CoreString("en"));
    EXPECT_EQ(loader->GetAudioLanguageCode(9), CoreString(""));
    EXPECT_EQ(loader->GetNumAudioChannels(1), 1u);
    EXPECT_EQ(loader->GetNumAudioChannels(9), 0u);

    // Direct audio: each setter replaces the whole mix; a muted track keeps volume 0 until unmuted.
    loader->SetDirectAudioVolume(0.5f, 1);
    ASSERT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters.size(), 1u);
    // Direct audio is addressed by audio track index, while the mix uses the platform's track ID:
    // index 1 here has ID 3, after the video track and the first audio track.
    EXPECT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters[0].trackID, 3);
    EXPECT_FLOAT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters[0].volume, 0.5f);
    loader->SetDirectAudioMute(true, 1);
    // The volume set while muted is stored but not heard: the mix stays at 0, the getter answers
    // 0.3, and unmuting puts that stored value into the mix.
    loader->SetDirectAudioVolume(0.3f, 1);
    EXPECT_FLOAT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters[0].volume, 0.0f);
    EXPECT_FLOAT_EQ(loader->GetDirectAudioVolume(1), 0.3f);
    loader->SetDirectAudioMute(false, 1);
    EXPECT_FLOAT_EQ(loader->GetPlayerItem()->AudioMix()->inputParameters[0].volume, 0.3f);
    EXPECT_FLOAT_EQ(loader->GetDirectAudioVolume(7), 0.0f);
    EXPECT_FALSE(loader->GetDirectAudioMute(7));

    // 512 frames on two channel buffers, prepared for 1024 frames: interleaved to the playback, silent here.
    MTAudioProcessingTap& tap = *loader->GetAudioTap(0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(MTAudioProcessingTapGetStorage(&tap)) % 16, 0u);
    AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.channelsPerFrame = 2;
    // Each sample encodes its origin as channel * 1000 + frame, which makes the interleaving
    // visible. Position 1 must be channel 1 of frame 0, or 1000, and position 1023 channel 1 of
    // frame 511, or 1511.
    tap.SetSource([](int64_t frames, AudioBufferList& buffers, CMTimeRange& range) {
        for (size_t b = 0; b < buffers.buffers.size(); ++b)
            for (int64_t f = 0; f < frames; ++f)
                static_cast<float*>(buffers.buffers[b].data)[f] = static_cast<float>(b * 1000 + f);
        range = CMTimeRange{CMTimeZero(), CMTimeMake(frames, 48000)};
        return 0;
    });
    // Starting at -1 separates a zero written by the render from a value that was left alone. Zero
    // frames and empty buffers come out because the samples went to the client, and the player
    // must not sound them a second time.
    int64_t framesOut = -1;
    const AudioBufferList& played = tap.Render(512, format, 1024, &framesOut);
    EXPECT_EQ(framesOut, 0);
    EXPECT_EQ(played.buffers[0].dataByteSize, 0u);
    EXPECT_EQ(client.submittedFrames, 512u);
    EXPECT_EQ(client.submittedTrack, 0u);
    ASSERT_EQ(client.submitted.size(), 1024u);
    EXPECT_EQ(client.submitted[0], 0.0f);
    EXPECT_EQ(client.submitted[1], 1000.0f);
    EXPECT_EQ(client.submitted[1023], 1511.0f);

    // A valid range of no length drops what the sinks hold.
    tap.SetSource([](int64_t, AudioBufferList&, CMTimeRange& range) {
        range = CMTimeRange{CMTimeZero(), CMTimeMake(0, 48000)};
        return 0;
    });
    tap.Render(512, format, 1024, &framesOut);
    EXPECT_EQ(client.drops, 1);

    // Stopped: neither drops nor submissions, and the loader is terminated (the direct-audio change above
    // took this tap out of the mix, which must not keep it running).
    loader->StopOutput();
    EXPECT_TRUE(loader->IsTerminated());
    // The source set above still reports an empty range, which raised the drop count before the
    // stop. With the count staying at 1, the stopped tap is shown to ignore it.
    tap.Render(512, format, 1024, &framesOut);
    EXPECT_EQ(client.drops, 1);
    // Cleared because the earlier render left 512 here; any submission after the stop would now
    // show up as a non-zero value.
    client.submittedFrames = 0;
    tap.SetSource(nullptr);
    tap.Render(256, format, 1024, &framesOut);
    EXPECT_EQ(client.submittedFrames, 0u);
}

TEST_F(LoaderFixture, AClipWithoutAudioHasNoTapsAndNoMix)
{
    Open(Clip());
    // With no audio tracks the loader must still become ready, and no mix is attached to the item.
    // The direct-audio getters fall back to volume 0 and not muted, as they do for an index out of
    // range.
    WaitReady();
    EXPECT_EQ(loader->GetNumAudioTracks(), 0u);
    EXPECT_FALSE(loader->GetPlayerItem()->AudioMix());
    EXPECT_FLOAT_EQ(loader->GetDirectAudioVolume(0), 0.0f);
    EXPECT_FALSE(loader->GetDirectAudioMute(0));
}

TEST_F(LoaderFixture, DecodeFailuresAndMissingVideoReachOnlyTheErrorCallback)
{
    SyntheticMedia failing = Clip();
    failing.failDecoding = true;
    Open(failing);
    ASSERT_TRUE(WaitOnMain([&] { return !errors.messages.empty(); }));
    EXPECT_EQ(errors.messages[0].rfind("Error decoding orvixvideo://", 0), 0u);
    // A decoding error is reported through the callback but leaves the status at 0, in contrast to
    // a failed load, which sets it to 2.
    EXPECT_EQ(loader->GetStatus(), 0);
    loader->StopOutput();

    SyntheticMedia silent;
    silent.hasVideo = false;
    silent.duration = 4;
    silent.audio.resize(1);
    // The messages of the first half are cleared before the second open. Otherwise the wait below
    // would end at once on the old decoding error.
    errors.messages.clear();
    Open(silent);
    ASSERT_TRUE(WaitOnMain([&] { return !errors.messages.empty(); }));
    EXPECT_EQ(errors.messages[0].rfind("No video tracks found in orvixvideo://", 0), 0u);
    EXPECT_FALSE(loader->IsReady());
}

// The test runtime has no decode material, so a playback is made with status 8 and never opens its clip;
// the tests then open the loader themselves.
void OpenPlayback(AVFoundationVideoPlayback& playback, const std::string& path)
{
    ASSERT_EQ(playback.GetStatus(), 8);
    ASSERT_FALSE(playback.Loader().GetAsset());
    // The status is put back to 0 and the file-range flag set by hand before the loader is opened,
    // since the playback has not done its own opening. The ASSERTs above first confirm that state,
    // so the helper cannot open over an asset already held.
    playback.Loader().SetStatus(0);
    playback.Priv().fileRange = true;
    ASSERT_TRUE(playback.Loader().OpenWithFile(CoreString(path.c_str()), 0, 0));
    ASSERT_TRUE(WaitOnMain([&] { return playback.IsReady(); }));
}

TEST_F(LoaderFixture, ThePlaybackClampsItsTimeCountsFramesAndSeeksByFrame)
{
    LogCapture log; // the missing decode material is reported
    {
        AVFoundationVideoPlayback playback(CoreString(), 0, 0, 16, false, nullptr, nullptr, nullptr, nullptr);
        OpenPlayback(playback, WriteMedia("platform-long.txt", Clip(64, 32, 10.5, 29.97)));
        // 10.5 s at 29.97 frames per second is 314.685, and the count is cut down to 314 whole
        // frames, not rounded up to 315.
        EXPECT_EQ(playback.GetFrameCount(), 314);
        EXPECT_TRUE(playback.CanResync());
        EXPECT_TRUE(playback.SupportsDirectAudio());
        EXPECT_DOUBLE_EQ(playback.GetPresentationClock().GetClockTime(), 0.0);
    }
    AVFoundationVideoPlayback playback(CoreString(), 0, 0, 16, false, nullptr, nullptr, nullptr, nullptr);
    OpenPlayback(playback, WriteMedia("platform-short.txt", Clip(64, 32, 0.5, 30.0)));
    playback.StartPlayback();
    HostClock::Get().AdvanceBy(2000000000);
    // The clock runs 2 s over a clip of 0.5 s, and the time is held just below the duration: 0.5
    // less the double's machine epsilon. The comparison is exact on purpose. Staying under the end
    // means a frame index worked out from this time is 14, the last of the 15 frames.
    EXPECT_EQ(playback.GetTime(), 0.4999999999999998);
    EXPECT_EQ(playback.GetPresentationClock().GetClockTime(), 0.4999999999999998);
    EXPECT_DOUBLE_EQ(playback.GetPresentationClock().GetRate(), 1.0);

    Errors seeks;
    // The frame number is turned into a time with the clip's frame rate: 9 / 30 = 0.3 s.
    playback.SeekToFrame(9, &Errors::Count, &seeks);
    ASSERT_TRUE(WaitOnMain([&] { return seeks.count == 1; }));
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(playback.Loader().GetPlayer()->LastSeekTime()), 0.3);
    playback.SetLoop(true);
    playback.SeekToTime(nullptr, nullptr, 0.25);
    // The seek was given no callback to wait on, so both queues are drained to let it complete
    // before playback starts. The 100 ms that follow then count from 0.25 s and end at 0.35 s.
    DispatchDrainGlobalQueues();
    RunLoop::Main().RunOnce(kRunLoopDefaultMode, false);
    playback.StartPlayback();
    HostClock::Get().AdvanceBy(100000000);
    EXPECT_NEAR(playback.GetTime(), 0.35, 1e-9);
}

TEST(PixelBufferBlitter, FramesBecomeTheNativeTextureOfOneEngineTextureAndBlitThroughTheFlipPass)
{
    std::shared_ptr<CVPixelBuffer> buffer;
    ASSERT_EQ(CVPixelBufferCreate(1280, 720, kCVPixelFormatType_32BGRA, CVPixelBufferAttributes(), nullptr, &buffer), kCVReturnSuccess);
    {
        // No current GL context: no cache, so the texture is made but the frame fails.
        PixelBufferBlitter blitter;
        EXPECT_FALSE(blitter.Blit(buffer, nullptr, false));
        Texture2D* texture = blitter.GetTexture();
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetDataWidth(), 1280);
        EXPECT_EQ(texture->GetDataHeight(), 720);
        EXPECT_EQ(texture->GetTextureFormat(), 5);
        EXPECT_EQ(texture->GetHideFlags(), 61u);
        // The ID is saved first because the pointer must not be used after Release. Looking it up
        // afterwards shows that the texture object was destroyed and not merely forgotten by the
        // blitter.
        const int32_t id = texture->GetInstanceID();
        blitter.Release();
        EXPECT_EQ(blitter.GetTexture(), nullptr);
        EXPECT_EQ(PPtrGetObject(id), nullptr);
    }
    // The last argument 0 keeps any value already set in the environment. Both variables have to
    // be in place before the first question about a GL context below.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    std::string reason;
    if (!EAGLContext::Available(&reason))
        GTEST_SKIP() << "no OpenGL ES here: " << reason;
    std::shared_ptr<EAGLContext> context = EAGLContext::Create(3);
    ASSERT_TRUE(context);
    ASSERT_TRUE(EAGLContext::SetCurrentContext(context));
    {
        // A current context is not enough: the cache belongs to the main display's.
        PixelBufferBlitter blitter;
        EXPECT_FALSE(blitter.Blit(buffer, nullptr, false));
    }
    // The callback is a plain function pointer, so its lambda cannot capture anything. A static
    // local can be used without capture, which is how the context reaches it.
    static std::shared_ptr<EAGLContext> s_MainDisplay;
    s_MainDisplay = context;
    auto* const savedMainDisplay = GetShellCallbacks().mainDisplayContext;
    GetShellCallbacks().mainDisplayContext = [] { return s_MainDisplay; };
    {
        PixelBufferBlitter blitter;
        ASSERT_NE(blitter.Cache(), nullptr);
        EXPECT_FALSE(blitter.Cache()->IsMetal());
        EXPECT_TRUE(blitter.Blit(buffer, nullptr, true));
        // The third argument of Blit selects the pass: 4 when it is true, 3 when it is false. Both
        // calls use the same blitter, so the choice is made per frame and not fixed by the first
        // one.
        EXPECT_EQ(blitter.GetLastPass(), 4);
        EXPECT_TRUE(blitter.Blit(buffer, nullptr, false));
        EXPECT_EQ(blitter.GetLastPass(), 3);
    }
    // The shell callback is global and is restored before the static context is let go, so it does
    // not hand out an empty context. The current context is cleared last, leaving nothing for
    // later tests to pick up.
    GetShellCallbacks().mainDisplayContext = savedMainDisplay;
    s_MainDisplay.reset();
    EAGLContext::SetCurrentContext(nullptr);
}

TEST(PixelBufferBlitter, TheMetalCacheWrapsEachFramesOwnMemoryAndKeepsOnlyTheLatest)
{
    MTLDevice* device = MTLCreateSystemDefaultDevice();
    if (device == nullptr)
        GTEST_SKIP() << "no Metal device here";
    CVPixelBufferAttributes attributes;
    attributes.metalCompatible = true;
    std::shared_ptr<CVPixelBuffer> first, second, plain;
    ASSERT_EQ(CVPixelBufferCreate(32, 16, kCVPixelFormatType_32BGRA, attributes, device, &first), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferCreate(32, 16, kCVPixelFormatType_32BGRA, attributes, device, &second), kCVReturnSuccess);
    ASSERT_EQ(CVPixelBufferCreate(32, 16, kCVPixelFormatType_32BGRA, CVPixelBufferAttributes(), nullptr, &plain), kCVReturnSuccess);
    // The cache is made for the graphics device's own Metal device; a device without one gives none.
    struct MetalDevice : TraceGfxDevice
    {
        void* GetNativeGfxDevice() override { return native; }
        void* native = nullptr;
    } gfx;
    gfx.SetRenderer(kGfxRendererMetal);
    GfxDevice* const saved = GetGfxDevicePtr();
    SetGfxDevice(&gfx);
    {
        TextureCacheImpOf<true> none;
        EXPECT_FALSE(none.HasCache());
    }
    gfx.native = device;
    TextureCacheImpOf<true> cache;
    // The graphics device is needed only while the cache is being constructed, as the later checks
    // run without it. It is restored ahead of the ASSERT, so an early return cannot leave the
    // global pointing at this function's local object.
    SetGfxDevice(saved);
    ASSERT_TRUE(cache.HasCache());
    EXPECT_TRUE(cache.IsMetal());
    EXPECT_FALSE(cache.Flag());
    // The handle is the address of the buffer's own Metal texture, so no pixels are copied. The
    // second frame gets its own texture in turn, not the first one's.
    EXPECT_EQ(cache.TextureFromPixelBuffer(first, 32, 16), reinterpret_cast<intptr_t>(first->MetalTexture()));
    EXPECT_EQ(cache.TextureFromPixelBuffer(second, 32, 16), reinterpret_cast<intptr_t>(second->MetalTexture()));
    // A buffer in plain memory, or of another size, gives no texture.
    EXPECT_EQ(cache.TextureFromPixelBuffer(plain, 32, 16), 0);
    // This buffer worked a moment ago at 32 by 16, so the refusal is due to the width alone: the
    // size asked for must match the buffer.
    EXPECT_EQ(cache.TextureFromPixelBuffer(first, 16, 16), 0);
}

TEST(VideoPlaybackMgr, APlatformContainerWithoutTheDecodeMaterialGetsNoPlayback)
{
    // This test does not use the loader fixture, so it declares the main thread itself before any
    // media code runs.
    RunLoop::MarkMainThread();
    std::string path = WriteMedia("platform-manager.txt", Clip());
    VideoPlayback* playback = CreatePlaybackForClip(path.c_str(), path.c_str(), 0, 0, 0, true, false, nullptr, nullptr, nullptr, nullptr);
    // A playback constructed directly exists with status 8 in this runtime. The factory goes
    // further and returns null, so its caller has no half-working object to check or delete.
    EXPECT_EQ(playback, nullptr);
}
} // namespace
