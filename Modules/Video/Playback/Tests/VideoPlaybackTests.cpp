#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Host/Platform/HostClock.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Video/MediaAttributes.h"
#include "Modules/Video/VideoClip.h"
#include "Modules/Video/VideoClipPlayback.h"
#include "Modules/Video/VideoDecodeShader.h"
#include "Modules/Video/VP8VideoMedia.h"
#include "Modules/Video/VideoMedia.h"
#include "Modules/Video/VideoMediaOutput.h"
#include "Modules/Video/VideoPlaybackMgr.h"
#include "Modules/Video/VideoPlayer.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/BackgroundWorker.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTree.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFolder.h"
#include "Testing/WebMFixture.h"

namespace
{
// The engine as the player starts it: objects of every class can be made.
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        RuntimeInitialize();
        ASSERT_TRUE(InitializeEngine());
    }
    void TearDown() override
    {
        DestroyPlaybackManager();
        CleanupEngine();
        RuntimeCleanup();
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

double s_Now = 100.0;
double Clock(void*) { return s_Now; }

struct FakeTime
{
    FakeTime(double now = 100.0)
    {
        s_Now = now;
        SetTimeSinceStartupSource(&Clock);
    }
    ~FakeTime() { SetTimeSinceStartupSource(nullptr); }
};

std::string Fixture(const std::string& name, const webm_fixture::Spec& spec)
{
    const std::string path = orvix_test::FolderPath(name);
    const std::vector<uint8_t> bytes = webm_fixture::Build(spec);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

webm_fixture::Spec Frames(int frames)
{
    webm_fixture::Spec spec;
    spec.frames = frames;
    return spec;
}

// Waits on the condition, giving the decode workers the processor meanwhile; false after a generous bound.
template<class Condition>
bool WaitFor(Condition condition)
{
    for (int i = 0; i < 20000000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::yield();
    }
    return condition();
}

// A clip playback opened on the calling thread (there is no background worker in these tests).
VideoClipPlayback* OpenPlayback(const std::string& path, bool loop = false)
{
    VideoClipPlayback* playback = OrvixNew<VideoClipPlayback>(kMemVideo, path.c_str(), path.c_str(), 0, 0, 16, kVideoMediaTypeWebM, false, false,
        nullptr, nullptr, nullptr);
    playback->SetLoop(loop);
    return playback;
}

// Decodes frames into the output the way a worker does, under the playback's lock.
void DecodeAhead(VideoClipPlayback& playback, int count)
{
    Mutex::AutoLock lock(playback.GetLock());
    for (int i = 0; i < count; ++i)
    {
        int64_t index = 0;
        playback.GetOutput()->DecodeNextFrame(playback, index);
    }
}

TEST(VideoPresentationClock, RunsWithRealTimeAtItsRatePausesAndFollowsItsReference)
{
    FakeTime time;
    VideoReferenceClock reference;
    VideoClipPlayback::VideoClipPresentationClock clock;
    clock.SetReferenceClock(&reference);
    EXPECT_EQ(clock.GetClockTime(), 0.0);
    clock.Start();
    s_Now = 103.0;
    reference.time = 3.0;
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 3.0);
    EXPECT_DOUBLE_EQ(clock.GetReferenceTime(), 3.0);

    // A speed change keeps the time continuous and then runs twice as fast.
    clock.SetRateValue(2.0);
    clock.SetTime(3.0);
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 3.0);
    s_Now = 104.0;
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 5.0);
    clock.SetRateValue(1.0);
    clock.SetTime(4.0);

    // Ten seconds of pause change nothing, and the reference offset moves with the reference.
    clock.Pause();
    s_Now = 114.0;
    reference.time = 14.0;
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 4.0);
    clock.Start();
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 4.0);
    EXPECT_DOUBLE_EQ(clock.GetReferenceTime(), 4.0);

    // A rate of 0 leaves the time but clears seek pending.
    clock.SetSeekPending(true);
    clock.SetRateValue(0.0);
    clock.SetTime(9.0);
    EXPECT_FALSE(clock.IsSeekPending());
    clock.SetRateValue(1.0);
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 4.0);
}

TEST(VideoClipPlayback, TimeStopsShortOfTheEndOrWrapsAndTheEndIsReportedOnce)
{
    FakeTime time;
    int ends = 0;
    VideoClipPlayback* playback = OrvixNew<VideoClipPlayback>(kMemVideo, nullptr, nullptr, 0, 0, 16, kVideoMediaTypeWebM, false, false, nullptr,
        [](void* count) { ++*static_cast<int*>(count); }, &ends);
    // No path: the media fails to open and the playback reports its error.
    EXPECT_EQ(playback->GetStatus(), 2);
    OrvixDelete(playback, kMemVideo);

    const std::string path = Fixture("clock.webm", Frames(30));
    playback = OrvixNew<VideoClipPlayback>(kMemVideo, path.c_str(), path.c_str(), 0, 0, 16, kVideoMediaTypeWebM, false, false, nullptr,
        [](void* count) { ++*static_cast<int*>(count); }, &ends);
    ASSERT_TRUE(playback->IsOpened());
    const double D = playback->GetDuration();
    EXPECT_NEAR(D, 1.0, 1e-6);
    playback->Start();
    s_Now += 5.0;
    EXPECT_EQ(playback->GetTime(), D - 2.220446049250313e-16);
    playback->UpdatePlayback();
    playback->UpdatePlayback();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(playback->IsPlaying());

    playback->SetLoop(true);
    playback->Start();
    s_Now += 1.5;
    EXPECT_NEAR(playback->GetTime(), std::fmod(playback->GetPresentationClock().GetClockTime(), D), 1e-9);
    OrvixDelete(playback, kMemVideo);
}

TEST(VideoClipPlayback, DriftBeyondFiveFramesSeeksAheadOfTheReferenceFurtherEachTime)
{
    FakeTime time;
    const std::string path = Fixture("drift.webm", Frames(90));
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    VideoReferenceClock reference;
    int resyncs = 0;
    playback->SetReferenceClock(&reference, [](void* count, double) { ++*static_cast<int*>(count); }, &resyncs);
    playback->Start();

    // 0.1 s (3 frames) ahead: nothing.
    reference.time = 0.1;
    playback->UpdatePlayback();
    EXPECT_EQ(playback->seekTargetFrame.load(), -1);

    // 0.5 s ahead: a seek to reference + 0.25 s; the factor grows.
    reference.time = 0.5;
    {
        LogCapture log;
        playback->UpdatePlayback();
        EXPECT_TRUE(log.Messages().empty());
    }
    EXPECT_EQ(playback->seekTargetFrame.load(), playback->GetMedia()->TimeToFrame(0.75));
    EXPECT_DOUBLE_EQ(playback->GetResyncFactor(), 0.75);
    EXPECT_TRUE(playback->GetPresentationClock().IsResyncPending());

    // A worker performs the seek; its completion re-bases the clock and reports the resync.
    {
        Mutex::AutoLock lock(playback->GetLock());
        VideoPlaybackMgr manager(0);
        VideoClipMedia* media = playback->GetMedia();
        ASSERT_TRUE(media->SeekToFrame(playback->seekTargetFrame.load()));
        playback->completedSeeks.push_back({playback->workerSeekCallback, playback->workerSeekUserData, media->FrameToTime(playback->seekTargetFrame)});
        playback->seekTargetFrame.store(-1);
        playback->completionsPending.store(true);
    }
    playback->UpdatePlayback();
    EXPECT_EQ(resyncs, 1);
    EXPECT_FALSE(playback->GetPresentationClock().IsResyncPending());

    // Still behind in the same direction: the warning, and the next target lies further ahead.
    reference.time += 0.5;
    LogCapture log;
    playback->UpdatePlayback();
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message,
        "Video playback resync operation did not correct the drift properly.  Trying a consecutive resync operation further ahead.");
    EXPECT_DOUBLE_EQ(playback->GetResyncFactor(), 1.125);
    OrvixDelete(playback, kMemVideo);
}

// The drift is measured the short way round the loop point and clamped to 20 frames before the target is
// set half of it ahead of the reference.
TEST(VideoClipPlayback, DriftIsMeasuredAcrossTheLoopPointAndClampedToTwentyFrames)
{
    FakeTime time;
    const std::string path = Fixture("wrap.webm", Frames(90));
    const double f = 1.0 / 30.0;
    struct Case
    {
        bool loop;
        double reference, clock; // in frames
        int64_t frame;           // the seek target
    } cases[] = {
        {true, 88, 6, 2},     // clock past the loop point: 8 frames behind, the target wraps to frame 2
        {true, 3, 85, 7},     // reference past the loop point: 8 frames behind
        {true, 40, 30, 45},   // no wrap: 10 frames behind
        {false, 60, 0, 70},   // 60 frames behind, clamped to 20
    };
    for (const Case& c : cases)
    {
        VideoClipPlayback* playback = OpenPlayback(path, c.loop);
        ASSERT_TRUE(playback->IsOpened());
        VideoReferenceClock reference;
        playback->SetReferenceClock(&reference, nullptr, nullptr);
        playback->Start();
        playback->GetPresentationClock().SetTime(c.clock * f);
        reference.time = (c.reference - c.clock) * f;
        playback->UpdatePlayback();
        EXPECT_EQ(playback->seekTargetFrame.load(), c.frame) << c.reference << " " << c.clock;
        OrvixDelete(playback, kMemVideo);
    }
}

TEST(VideoClipPlayback, SeekTargetsAreClampedToTheClip)
{
    const std::string path = Fixture("clamp.webm", Frames(30));
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    const int64_t cases[][2] = {{1000, 29}, {-5, 0}, {12, 12}};
    for (const auto& c : cases)
    {
        playback->SeekToFrame(c[0], nullptr, nullptr);
        EXPECT_EQ(playback->seekTargetFrame.load(), c[1]) << c[0];
    }
    OrvixDelete(playback, kMemVideo);
}

TEST(VideoClipPlayback, CompletedSeeksAreKeptInBlocksOf170AndDeliveredInOrder)
{
    std::vector<int> order;
    auto record = [](void* data) { static_cast<std::vector<int>*>(data)->push_back(static_cast<int>(static_cast<std::vector<int>*>(data)->size())); };
    VideoClipPlayback::CompletedSeekQueue queue;
    const uint64_t before = GetThreadLastingAllocationCount();
    for (int i = 0; i < 170; ++i)
        queue.push_back({record, &order, static_cast<double>(i)});
    // One block and the list that holds it.
    EXPECT_LE(GetThreadLastingAllocationCount() - before, 2u);
    queue.push_back({record, &order, 170.0});
    EXPECT_LE(GetThreadLastingAllocationCount() - before, 4u);

    VideoClipPlayback::CompletedSeekQueue taken;
    taken.swap(queue);
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(taken.size(), 171u);
    for (size_t i = 0; i < taken.size(); ++i)
    {
        EXPECT_EQ(taken[i].time, static_cast<double>(i));
        taken[i].callback(taken[i].userData);
    }
    EXPECT_EQ(taken.back().time, 170.0);
    EXPECT_EQ(order.size(), 171u);
}

TEST(VideoMediaMemoryOutput, ThePoolFollowsTheClipAndFramesAreFoundOnTheLoopedTimeline)
{
    FakeTime time;
    const std::string shortPath = Fixture("short.webm", Frames(6));
    VideoClipPlayback* shortClip = OpenPlayback(shortPath);
    VideoMediaMemoryOutput* output = static_cast<VideoMediaMemoryOutput*>(shortClip->GetOutput());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->GetPoolSize(), 6u); // a clip shorter than the capacity
    EXPECT_FALSE(output->IsYUV());
    EXPECT_FALSE(shortClip->IsReady());
    DecodeAhead(*shortClip, 3);
    EXPECT_TRUE(shortClip->IsReady());
    DecodeAhead(*shortClip, 10);
    EXPECT_EQ(output->GetReadyFrameCount(), 6u);
    EXPECT_FALSE(output->CanDecodeFrame());
    OrvixDelete(shortClip, kMemVideo);

    const std::string path = Fixture("pool.webm", Frames(40));
    VideoClipPlayback* playback = OpenPlayback(path, true);
    output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
    ASSERT_EQ(output->GetPoolSize(), 16u);
    DecodeAhead(*playback, 16);
    const double L = playback->GetDuration();
    const double f = 1.0 / 30.0;
    struct Case
    {
        double t;
        int64_t frame; // -1: none
    } cases[] = {{0.0, 0}, {5 * f, 5}, {5.5 * f, 5}, {15 * f + 0.001, 15}, {0.7, 15}, {L / 2 + 16 * f, -1}};
    for (const Case& c : cases)
    {
        VideoClipImage* frame = output->FindFrameForTime(c.t, L);
        EXPECT_EQ(frame != nullptr ? frame->frameIndex : -1, c.frame) << c.t;
    }

    // Presenting recycles up to the frame shown; the freed frames decode the next pictures, and times that
    // wrap past the loop point sort after the others.
    playback->Start();
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    int64_t shown = -1;
    ASSERT_TRUE(playback->PresentFrameAtTime(target, shown, 10 * f));
    EXPECT_EQ(shown, 10);
    ImageReference pixels;
    ASSERT_TRUE(target->GetWritableImage(0, 0, pixels));
    EXPECT_NEAR(pixels.Row(8)[20 * 4 + 3], 255, 0);
    EXPECT_EQ(output->GetReadyFrameCount(), 5u);
    OrvixDelete(playback, kMemVideo);
    DestroyObjectAndFree(target);
}

// Frames freed once the stream has ended get no picture: the clip's end shows its last frame, not a recycled
// frame's old picture under an index past the last one.
TEST(VideoMediaMemoryOutput, FramesFreedAfterTheStreamsEndStayEmpty)
{
    FakeTime time;
    const std::string path = Fixture("ended.webm", Frames(6));
    VP8VideoMedia reference;
    ASSERT_TRUE(reference.Open(path.c_str(), "r", nullptr));
    Image last(33, 17, 4);
    ASSERT_TRUE(reference.SkipFrames(5));
    ASSERT_TRUE(reference.DecodeFrameRGBA(&last));

    VideoClipPlayback* playback = OpenPlayback(path);
    auto* output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
    ASSERT_EQ(playback->GetFrameCount(), 6);
    DecodeAhead(*playback, 6);
    playback->Start();
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    const double f = 1.0 / 30.0;
    int64_t shown = -1;
    ASSERT_TRUE(playback->PresentFrameAtTime(target, shown, 3 * f));
    ASSERT_EQ(output->GetReadyFrameCount(), 2u);
    DecodeAhead(*playback, 4);
    EXPECT_EQ(output->GetReadyFrameCount(), 2u);
    EXPECT_FALSE(output->AwaitsDecoding(4 * f, true));

    // Halfway to the next frame frame 3 stays: no frame from past the end stands in on the looped timeline.
    shown = -1;
    EXPECT_FALSE(playback->PresentFrameAtTime(target, shown, 3.5 * f));
    EXPECT_EQ(shown, -1);
    ASSERT_TRUE(playback->PresentFrameAtTime(target, shown, 5 * f));
    EXPECT_EQ(shown, 5);
    // The clip's last moment finds nothing newer: the last frame stays on show.
    shown = -1;
    EXPECT_FALSE(playback->PresentFrameAtTime(target, shown, playback->GetDuration() - 1e-9));
    EXPECT_EQ(shown, -1);
    ImageReference pixels;
    ASSERT_TRUE(target->GetWritableImage(0, 0, pixels));
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pixels.Row(8)[20 * 4 + c], last.Row(8)[20 * 4 + c]) << c;
    OrvixDelete(playback, kMemVideo);
    DestroyObjectAndFree(target);
}

TEST(VideoMediaMemoryOutput, LateFramesSeekTwentyFramesAheadExceptAtTheEnd)
{
    FakeTime time;
    const std::string path = Fixture("late.webm", Frames(60));
    VideoClipPlayback* playback = OpenPlayback(path);
    DecodeAhead(*playback, 4);
    playback->Start();
    VideoMediaOutputFrame* frame = nullptr;
    const double f = 1.0 / 30.0;
    // Frame 3 is 10 frames late at t = 13 f: seek to t + 20 f.
    EXPECT_FALSE(playback->GetOutput()->AcquireFrameForTime(*playback, frame, 13 * f));
    EXPECT_EQ(playback->seekTargetFrame.load(), playback->GetMedia()->TimeToFrame(33 * f));
    EXPECT_TRUE(playback->seekKeepsClock);
    // The skip is a seek like the player's: no drift is measured until its completion, which leaves the
    // clock where it was.
    VideoPresentationClock& clock = playback->GetPresentationClock();
    EXPECT_TRUE(clock.IsSeekPending());
    s_Now += 0.25;
    {
        Mutex::AutoLock lock(playback->GetLock());
        playback->completedSeeks.push_back({playback->workerSeekCallback, playback->workerSeekUserData, -1.0});
        playback->seekTargetFrame.store(-1);
        playback->completionsPending.store(true);
    }
    playback->UpdatePlayback();
    EXPECT_FALSE(clock.IsSeekPending());
    EXPECT_DOUBLE_EQ(clock.GetClockTime(), 0.25);
    playback->Pause();
    // Within five frames the frame is handed out.
    EXPECT_TRUE(playback->GetOutput()->AcquireFrameForTime(*playback, frame, 5 * f));
    OrvixDelete(playback, kMemVideo);
}

TEST(VideoClipPlayback, AnAudioTrackIsDecodedOnlyForAnEnabledTrackWhoseSourceExists)
{
    FakeTime time;
    webm_fixture::Spec spec = Frames(6);
    spec.audio.push_back(webm_fixture::AudioSpec());
    const std::string path = Fixture("tracks.webm", spec);
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    ASSERT_EQ(playback->GetNumAudioTracks(), 1u);
    // An object that is no audio source, and none at all: the track stays off and gets no sink.
    Texture2D* notASource = ObjectProduce<Texture2D>();
    for (int32_t source : {notASource->GetInstanceID(), 0})
    {
        EXPECT_FALSE(playback->SetAudioTrack(0, true, source)) << source;
        EXPECT_FALSE(playback->HasAudioSource(0));
        EXPECT_TRUE(playback->IsAudioTrackEnabled(0));
        Mutex::AutoLock lock(playback->GetLock());
        VideoClipMedia* media = playback->GetMedia();
        ASSERT_TRUE(media->Rewind());
        Image picture(33, 17, 4);
        dynamic_array<float> samples(kMemVideo);
        for (int i = 0; i < 6; ++i)
        {
            ASSERT_TRUE(media->DecodeFrameRGBA(&picture));
            ASSERT_TRUE(media->TakeAudioSamples(0, samples));
            EXPECT_EQ(samples.size(), 0u) << source;
        }
    }
    EXPECT_EQ(playback->GetAudioFramesFree(0), 0u);
    OrvixDelete(playback, kMemVideo);
    DestroyObjectAndFree(notASource);
}

// A running audio manager and an active audio source for a video's track to be heard through. The sinks are
// read only when the mixer is advanced, so their free space stays where a test puts it.
struct AudibleSource
{
    AudibleSource()
    {
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        manager = ObjectProduce<AudioManager>();
        SetGameManager(kAudioManagerSlot, manager);
        manager->Reset();
        manager->SetSettings(1.0f, 48000, 256, 64, 32);
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        go = ObjectProduce<GameObject>();
        go->AddComponentAtFront(ObjectProduce<Transform>());
        source = ObjectProduce<AudioSource>();
        source->Reset();
        source->SetPlayOnAwake(false);
        go->AddComponentInternal(source);
        go->Activate();
    }
    ~AudibleSource()
    {
        DestroyGameObjectHierarchy(*go);
        DestroyObjectAndFree(manager);
        SetGameManager(kAudioManagerSlot, nullptr);
        host::HostClock::Get().SetMode(host::ClockMode::Real);
    }

    AudioManager* manager;
    GameObject* go;
    AudioSource* source;
};

// A presented frame hands all of its audio to the track's sink; what the ring has no room for is discarded
// with a warning that counts the sample frames, and the picture is shown regardless.
TEST(VideoClipPlayback, FrameAudioBeyondTheSinksFreeSpaceIsDiscardedWithAWarning)
{
    FakeTime time;
    AudibleSource audible;
    ASSERT_NE(audible.manager->GetFMODSystem(), nullptr);
    AudioSource* source = audible.source;

    webm_fixture::Spec spec = Frames(6);
    spec.audio.push_back(webm_fixture::AudioSpec());
    const std::string path = Fixture("overflow.webm", spec);
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    ASSERT_TRUE(playback->SetAudioTrack(0, true, source->GetInstanceID()));
    const uint32_t free = playback->GetAudioFramesFree(0);
    ASSERT_GT(free, 10u);
    const std::vector<float> filler(2 * static_cast<size_t>(free - 10), 0.0f);
    ASSERT_TRUE(playback->SubmitAudioSamples(0, filler.data(), free - 10));
    EXPECT_EQ(playback->GetAudioFramesFree(0), 10u);

    DecodeAhead(*playback, 6);
    VideoMediaMemoryOutput* output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
    const double f = 1.0 / 30.0;
    VideoClipImage* frame = output->FindFrameForTime(3 * f, playback->GetDuration());
    ASSERT_NE(frame, nullptr);
    const uint32_t frameAudio = static_cast<uint32_t>(frame->audio[0]->size() / 2);
    ASSERT_GT(frameAudio, 10u);
    playback->Start();
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    int64_t shown = -1;
    {
        LogCapture log;
        EXPECT_TRUE(playback->PresentFrameAtTime(target, shown, 3 * f));
        char expected[128];
        std::snprintf(expected, sizeof(expected), "VideoPlayback audio buffer overflow.  %u sample frames discarded.", frameAudio - 10);
        EXPECT_EQ(log.Count(expected), 1u);
    }
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(playback->GetAudioFramesFree(0), 0u);

    OrvixDelete(playback, kMemVideo);
    DestroyObjectAndFree(target);
}

// A playback twice as fast as the clip hands on half of each presented frame's audio.
TEST(VideoClipPlayback, AFastPlaybackSubmitsItsShareOfAFramesAudio)
{
    FakeTime time;
    AudibleSource audible;
    ASSERT_NE(audible.manager->GetFMODSystem(), nullptr);
    webm_fixture::Spec spec = Frames(6);
    spec.audio.push_back(webm_fixture::AudioSpec());
    const std::string path = Fixture("fast.webm", spec);
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    ASSERT_TRUE(playback->SetAudioTrack(0, true, audible.source->GetInstanceID()));
    DecodeAhead(*playback, 6);
    const double f = 1.0 / 30.0;
    VideoClipImage* frame = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput())->FindFrameForTime(3 * f, playback->GetDuration());
    ASSERT_NE(frame, nullptr);
    const uint32_t frameAudio = static_cast<uint32_t>(frame->audio[0]->size() / 2);
    ASSERT_GT(frameAudio, 1u);
    playback->SetPlaybackSpeed(2.0f);
    playback->Start();
    const uint32_t free = playback->GetAudioFramesFree(0);
    ASSERT_GT(free, frameAudio);
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    int64_t shown = -1;
    EXPECT_TRUE(playback->PresentFrameAtTime(target, shown, 3 * f));
    EXPECT_EQ(free - playback->GetAudioFramesFree(0), frameAudio / 2);
    OrvixDelete(playback, kMemVideo);
    DestroyObjectAndFree(target);
}

// The player sets its tracks up while the open may still be running, and the open's completion sets them up
// again: the track keeps one sink, attached to its source, and the playback's end takes it off the source.
TEST(VideoClipPlayback, ATrackSetUpAgainReplacesItsSink)
{
    FakeTime time;
    AudibleSource audible;
    ASSERT_NE(audible.manager->GetFMODSystem(), nullptr);
    webm_fixture::Spec spec = Frames(6);
    spec.audio.push_back(webm_fixture::AudioSpec());
    const std::string path = Fixture("again.webm", spec);
    VideoClipPlayback* playback = OpenPlayback(path);
    ASSERT_TRUE(playback->IsOpened());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(playback->SetAudioTrack(0, true, audible.source->GetInstanceID()));
        EXPECT_EQ(audible.source->GetVideoSinkCount(), 1u) << i;
    }
    EXPECT_GT(playback->GetAudioFramesFree(0), 0u);
    OrvixDelete(playback, kMemVideo);
    EXPECT_EQ(audible.source->GetVideoSinkCount(), 0u);
}

// A worker may complete a seek while the main thread runs the callbacks of the completions it took: that
// completion is delivered on the next update.
TEST(VideoClipPlayback, ASeekCompletedDuringDeliveryIsDeliveredOnTheNextUpdate)
{
    // No path: the playback has no media, which delivery does not need.
    VideoClipPlayback* playback = OrvixNew<VideoClipPlayback>(kMemVideo, nullptr, nullptr, 0, 0, 16, kVideoMediaTypeWebM, false, false, nullptr,
        nullptr, nullptr);
    struct Context
    {
        VideoClipPlayback* playback;
        VideoSeekCallback second;
        std::vector<int> delivered;
    } context{playback, [](void* data) { static_cast<Context*>(data)->delivered.push_back(2); }, {}};
    auto first = [](void* data) {
        Context* c = static_cast<Context*>(data);
        c->delivered.push_back(1);
        // What a decode worker does when it completes a seek.
        Mutex::AutoLock lock(c->playback->GetLock());
        c->playback->completedSeeks.push_back({c->second, c, -1.0});
        c->playback->completionsPending.store(true);
    };
    {
        Mutex::AutoLock lock(playback->GetLock());
        playback->completedSeeks.push_back({first, &context, -1.0});
        playback->completionsPending.store(true);
    }
    playback->UpdatePlayback();
    EXPECT_EQ(context.delivered, (std::vector<int>{1}));
    EXPECT_TRUE(playback->completionsPending.load());
    playback->UpdatePlayback();
    EXPECT_EQ(context.delivered, (std::vector<int>{1, 2}));
    EXPECT_FALSE(playback->completionsPending.load());
    OrvixDelete(playback, kMemVideo);
}

// The decode workers serve a playing clip through the manager: frames arrive, a seek completes and moves
// the clock, releasing the last playback stops the workers without blocking and the next frame reaps them.
TEST(VideoPlaybackMgr, ConcurrentWorkersDecodeSeekAndStop)
{
    FakeTime time;
    const std::string path = Fixture("workers.webm", Frames(48));
    VideoPlayback* base = CreatePlaybackForUrl(path.c_str(), false, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(base, nullptr);
    VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetWorkerCount(), 4);
    VideoClipPlayback* playback = static_cast<VideoClipPlayback*>(base);
    playback->Start();
    ASSERT_TRUE(WaitFor([&] { return playback->IsReady(); }));

    int completions = 0;
    playback->SeekToFrameWithCompletion(30, [](void* count) { ++*static_cast<int*>(count); }, &completions);
    ASSERT_TRUE(WaitFor([&] { return playback->completionsPending.load(); }));
    manager->UpdatePlaybacks();
    EXPECT_EQ(completions, 1);
    EXPECT_NEAR(playback->GetPresentationClock().GetClockTime(), 1.0, 1e-6);
    ASSERT_TRUE(WaitFor([&] { return playback->GetOutput()->GetReadyFrameCount() >= 8; }));
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    int64_t shown = -1;
    ASSERT_TRUE(WaitFor([&] { return playback->PresentCurrentFrame(target, shown); }));
    EXPECT_EQ(shown, 30);

    ReleaseVideoPlayback(playback);
    EXPECT_TRUE(manager->AreWorkersStopping());
    EXPECT_EQ(manager->GetPendingDestructionCount(), 1u);
    ASSERT_TRUE(WaitFor([&] {
        manager->UpdatePlaybacks();
        return !manager->AreWorkersStopping();
    }));
    EXPECT_EQ(manager->GetWorkerCount(), 0);
    manager->UpdatePlaybacks(); // the released playback goes once no worker serves it
    EXPECT_EQ(manager->GetPendingDestructionCount(), 0u);
    DestroyObjectAndFree(target);
    DestroyPlaybackManager();
}

TEST(VideoPlaybackMgr, SchedulingFavoursEmptyBuffersAndRecentServiceLowersTheScore)
{
    FakeTime time;
    const std::string path = Fixture("share.webm", Frames(40));
    VideoPlaybackMgr manager(0);
    VideoClipPlayback* a = static_cast<VideoClipPlayback*>(manager.CreatePlayback(path.c_str(), path.c_str(), 0, 0, 4, false, false, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(a, nullptr);
    // Paused, it still fills its buffer in the second pass; a single playback keeps no history.
    VideoDecodeWorker worker;
    EXPECT_EQ(manager.PickPlaybackToDecode(&worker), a);
    a->servingWorker.store(nullptr);
    EXPECT_EQ(manager.GetServiceHistorySize(), 0u);
    EXPECT_EQ(a->recentServiceCount, 0);

    VideoClipPlayback* b = static_cast<VideoClipPlayback*>(manager.CreatePlayback(path.c_str(), path.c_str(), 0, 0, 4, false, false, nullptr, nullptr, nullptr, nullptr));
    a->Start();
    b->Start();
    DecodeAhead(*a, 15); // half a second buffered
    EXPECT_EQ(manager.PickPlaybackToDecode(&worker), b);
    b->servingWorker.store(nullptr);
    EXPECT_EQ(manager.GetServiceHistorySize(), 1u);
    EXPECT_EQ(b->recentServiceCount, 1);
    // Served again and again, the empty one's recent share lets the other through.
    VideoClipPlayback* picked = nullptr;
    for (int i = 0; i < 10 && picked != a; ++i)
    {
        picked = manager.PickPlaybackToDecode(&worker);
        picked->servingWorker.store(nullptr);
    }
    EXPECT_EQ(picked, a);
}

// The processor time the decode workers have had, in nanoseconds, from the scheduler's account of each
// thread of the process that carries their name.
uint64_t DecodeWorkersRunTime()
{
    uint64_t total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (dirent* task = readdir(tasks))
    {
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        char name[32] = {};
        if (FILE* comm = std::fopen((folder + "/comm").c_str(), "r"))
        {
            if (std::fgets(name, sizeof(name), comm) == nullptr)
                name[0] = 0;
            std::fclose(comm);
        }
        if (std::string(name) != "OrvixVideo\n")
            continue;
        unsigned long long runTime = 0;
        if (FILE* stat = std::fopen((folder + "/schedstat").c_str(), "r"))
        {
            if (std::fscanf(stat, "%llu", &runTime) != 1)
                runTime = 0;
            std::fclose(stat);
        }
        total += runTime;
    }
    closedir(tasks);
    return total;
}

// Past a clip's end each decode fails and hands its frame straight back, so the output can always decode
// again: a clip left open at its end, playing or not, must not keep the workers decoding it as fast as they
// can. In RGBA mode the media's frame index runs on by one with every decode past the end, so two decodes
// of our own some wall time apart count the workers' decodes in between; in either mode the workers'
// processor time tells.
void ExpectAClipOpenAtItsEndIdlesTheWorkers(bool yuv)
{
    FakeTime time;
    const std::string path = Fixture("open-at-end.webm", Frames(20));
    for (const bool playing : {false, true})
    {
        SCOPED_TRACE(testing::Message() << "playing " << playing);
        VideoClipPlayback* playback = static_cast<VideoClipPlayback*>(CreatePlaybackForUrl(path.c_str(), yuv, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(playback, nullptr);
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        auto* output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
        ASSERT_EQ(output->IsYUV(), yuv);
        if (playing)
            playback->Start();
        // Three frames before the end: the pool never fills, and the decoder reaches the end at once.
        playback->SeekToFrame(17, nullptr, nullptr);
        auto nextIndex = [&] {
            Mutex::AutoLock lock(playback->GetLock());
            int64_t index = -1;
            output->DecodeNextFrame(*playback, index);
            return index;
        };
        ASSERT_TRUE(WaitFor([&] { return playback->seekTargetFrame.load() == -1 && output->GetReadyFrameCount() == 3; }));
        ASSERT_TRUE(WaitFor([&] { return output->LastDecodeGaveNothing(); }));
        const uint64_t start = host::SystemMonotonicNanoseconds();
        const uint64_t runTime = DecodeWorkersRunTime();
        const int64_t before = nextIndex();
        usleep(100000);
        const int64_t decodes = nextIndex() - before - 1;
        const double busy = static_cast<double>(DecodeWorkersRunTime() - runTime);
        const double wall = static_cast<double>(host::SystemMonotonicNanoseconds() - start);
        // Each worker sleeps its millisecond after such a decode: four workers, at most four a millisecond.
        if (!yuv)
        {
            EXPECT_LE(static_cast<double>(decodes), 4.0 * wall * 1e-6 + 8.0) << decodes << " decodes in " << wall * 1e-6 << " ms";
        }
        EXPECT_LT(busy, 0.25 * wall) << "the workers ran " << busy * 1e-6 << " ms of " << wall * 1e-6;
        EXPECT_EQ(output->GetReadyFrameCount(), 3u);
        ReleaseVideoPlayback(playback);
        ASSERT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        }));
        DestroyPlaybackManager();
    }
}

TEST(VideoPlaybackMgr, AClipOpenAtItsEndIdlesTheWorkers) { ExpectAClipOpenAtItsEndIdlesTheWorkers(false); }

// A 20-frame clip whose stored duration is that of the given number of frames.
std::string FixtureStoringFrames(const std::string& name, int storedFrames)
{
    const webm_fixture::Spec spec = Frames(20);
    std::vector<uint8_t> bytes = webm_fixture::Build(spec);
    // The duration element holds its milliseconds as a big-endian double.
    auto bigEndian = [](double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, 8);
        std::vector<uint8_t> out(8);
        for (int i = 0; i < 8; ++i)
            out[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        return out;
    };
    const std::vector<uint8_t> from = bigEndian(spec.frames / spec.fps * 1000.0), to = bigEndian(storedFrames / spec.fps * 1000.0);
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end())
        std::copy(to.begin(), to.end(), at);
    const std::string path = orvix_test::FolderPath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

// Idle as the end leaves the workers, a looping clip is still rewound once its index reaches its last
// frame: at once after that frame's picture, and through decodes that give nothing when the stored
// duration runs past the pictures. The pool fills on from the first frame.
TEST(VideoPlaybackMgr, ALoopingClipDecodedToItsEndIsRewoundByTheWorkers)
{
    FakeTime time;
    for (const int stored : {20, 23})
    {
        SCOPED_TRACE(testing::Message() << "stored frames " << stored);
        const std::string path = FixtureStoringFrames("loop-at-end-" + std::to_string(stored) + ".webm", stored);
        VideoClipPlayback* playback = static_cast<VideoClipPlayback*>(CreatePlaybackForUrl(path.c_str(), false, nullptr, nullptr, nullptr, nullptr));
        ASSERT_NE(playback, nullptr);
        ASSERT_EQ(playback->GetFrameCount(), stored);
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        auto* output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
        playback->SetLoop(true);
        playback->Start();
        playback->SeekToFrame(17, nullptr, nullptr);
        ASSERT_TRUE(WaitFor([&] { return playback->seekTargetFrame.load() == -1 && output->GetReadyFrameCount() == output->GetPoolSize(); }));
        EXPECT_FALSE(playback->rewindRequested.load());
        const double f = 1.0 / 30.0;
        for (int64_t index : {17, 19, 0, 12})
        {
            VideoClipImage* frame = output->FindFrameForTime((index + 0.01) * f, playback->GetDuration());
            EXPECT_EQ(frame != nullptr ? frame->frameIndex : -1, index);
        }
        ReleaseVideoPlayback(playback);
        ASSERT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        }));
        DestroyPlaybackManager();
    }
}

// Releasing the last playback tells the workers to stop even when none run; the next frame only reaps them,
// and the released playback goes the frame after.
TEST(VideoPlaybackMgr, AFrameThatReapsStoppingWorkersDoesNothingElse)
{
    FakeTime time;
    const std::string path = Fixture("reap.webm", Frames(8));
    VideoPlaybackMgr manager(0);
    VideoPlayback* playback = manager.CreatePlayback(path.c_str(), path.c_str(), 0, 0, kVideoMediaTypeWebM, false, false, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(playback, nullptr);
    manager.ReleasePlayback(playback);
    EXPECT_TRUE(manager.AreWorkersStopping());
    EXPECT_EQ(manager.GetPendingDestructionCount(), 1u);
    manager.UpdatePlaybacks();
    EXPECT_FALSE(manager.AreWorkersStopping());
    EXPECT_EQ(manager.GetPendingDestructionCount(), 1u);
    manager.UpdatePlaybacks();
    EXPECT_EQ(manager.GetPendingDestructionCount(), 0u);
}

// A background worker whose every thread is held busy until Release, so that a job scheduled meanwhile
// waits for it. The tests around run without a background worker: it goes with this object.
struct HeldBackgroundWorker
{
    HeldBackgroundWorker()
    {
        created = CreateBackgroundWorker() != nullptr;
        for (JobCompletionFence& fence : fences)
            fence = BackgroundWorkerScheduleJob(&Hold, this);
        WaitFor([&] { return started.load() == kBackgroundWorkerThreadCount; });
    }
    ~HeldBackgroundWorker()
    {
        Release();
        for (JobCompletionFence& fence : fences)
            SyncFence(fence);
        DestroyBackgroundWorker();
    }
    void Release() { released.store(true); }
    static void Hold(void* self)
    {
        HeldBackgroundWorker* held = static_cast<HeldBackgroundWorker*>(self);
        ++held->started;
        while (!held->released.load())
            std::this_thread::yield();
    }

    bool created = false;
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
    JobCompletionFence fences[kBackgroundWorkerThreadCount] = {};
};

// An open that fails on the background worker leaves a playback the player hands back like any other: at
// once when the failure is already known, and on the first frame after the failure when it was handed back
// while it was opening. The manager then destroys it, and no decode worker is left running for it.
TEST(VideoPlaybackMgr, APlaybackWhoseOpenFailedIsReleased)
{
    const std::string path = orvix_test::FolderPath("broken.webm");
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("no clip in here", file);
    std::fclose(file);
    LogCapture log;
    for (bool whileOpening : {false, true})
    {
        HeldBackgroundWorker background;
        ASSERT_TRUE(background.created);
        ASSERT_EQ(background.started.load(), kBackgroundWorkerThreadCount);
        VideoPlayback* playback = CreatePlaybackForClip(path.c_str(), path.c_str(), 0, 0, kVideoMediaTypeWebM, false, false, nullptr, nullptr,
            nullptr, nullptr);
        ASSERT_NE(playback, nullptr) << whileOpening;
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        if (whileOpening)
        {
            ReleaseVideoPlayback(playback);
            EXPECT_EQ(manager->GetClipPlaybackCount(), 1u);
        }
        background.Release();
        ASSERT_TRUE(WaitFor([&] { return playback->GetStatus() == 2; }));
        if (whileOpening)
            manager->UpdatePlaybacks();
        else
            ReleaseVideoPlayback(playback);
        EXPECT_EQ(manager->GetClipPlaybackCount(), 0u) << whileOpening;
        EXPECT_TRUE(manager->AreWorkersStopping()) << whileOpening;
        EXPECT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        })) << whileOpening;
        EXPECT_TRUE(WaitFor([&] { return BackgroundWorkerDrainCallbacks() > 0; })) << whileOpening;
        DestroyPlaybackManager();
    }
    std::remove(path.c_str());
}

// A WebM clip's playback as a player makes it, with no sinks or callbacks.
VideoClipPlayback* CreateClipPlayback(const std::string& path)
{
    return static_cast<VideoClipPlayback*>(
        CreatePlaybackForClip(path.c_str(), path.c_str(), 0, 0, kVideoMediaTypeWebM, false, false, nullptr, nullptr, nullptr, nullptr));
}

// A playback handed back while its open still runs stays with the manager, frames and all, until the open's
// completion step: that step finishes it as opened and releases it, and only then is it destroyed.
TEST(VideoPlaybackMgr, APlaybackHandedBackWhileOpeningIsReleasedByItsCompletionStep)
{
    const std::string path = Fixture("handback.webm", Frames(30));
    {
        HeldBackgroundWorker background;
        ASSERT_TRUE(background.created);
        VideoClipPlayback* playback = CreateClipPlayback(path);
        ASSERT_NE(playback, nullptr);
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        EXPECT_FALSE(playback->CanReleaseNow());
        ReleaseVideoPlayback(playback);
        EXPECT_EQ(manager->GetClipPlaybackCount(), 1u);

        background.Release();
        ASSERT_TRUE(WaitFor([&] { return playback->GetOutput() != nullptr; }));
        manager->UpdatePlaybacks();
        EXPECT_EQ(manager->GetClipPlaybackCount(), 1u);
        EXPECT_EQ(manager->GetPendingDestructionCount(), 0u);

        ASSERT_TRUE(WaitFor([&] { return BackgroundWorkerDrainCallbacks() > 0; }));
        EXPECT_EQ(manager->GetClipPlaybackCount(), 0u);
        EXPECT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        }));
        EXPECT_TRUE(WaitFor([&] { return BackgroundWorkerDrainCallbacks() > 0; }));
        DestroyPlaybackManager();
    }
    std::remove(path.c_str());
}

// One refresh of a headless run on the virtual clock, stepped as the video manager steps a clip's playback.
void VirtualClockRefresh(VideoPlaybackMgr& manager, VideoClipPlayback& playback)
{
    host::HostClock::Get().AdvanceOneRefresh();
    BackgroundWorkerDrainCallbacks();
    manager.UpdatePlaybacks();
    playback.AwaitBackgroundWork();
}

// On the virtual clock a frame waits for the background work its picture needs, however fast the frames
// come: the open is done by the next frame, the first fill by the frame after, and while the clip plays
// every frame presents the picture for the clock's time, none skipped or late.
TEST(VideoClipPlayback, OnTheVirtualClockEachFrameWaitsForTheBackgroundWorkItNeeds)
{
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    const std::string path = Fixture("virtual.webm", Frames(48));
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    {
        // Every background thread busy: only the frame's own wait gets the open done.
        HeldBackgroundWorker background;
        ASSERT_TRUE(background.created);
        VideoClipPlayback* playback = CreateClipPlayback(path);
        ASSERT_NE(playback, nullptr);
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        auto frame = [&] { VirtualClockRefresh(*manager, *playback); };
        frame();
        EXPECT_FALSE(playback->IsOpened());
        frame();
        ASSERT_TRUE(playback->IsOpened());
        EXPECT_TRUE(playback->IsReady());

        playback->Start();
        // Each refresh shows the picture of the clock's time, each picture once: 30 of them in 59 refreshes.
        std::vector<int64_t> shown;
        for (int i = 0; i < 59; ++i)
        {
            frame();
            int64_t index = -1;
            if (playback->PresentCurrentFrame(target, index))
                shown.push_back(index);
        }
        ASSERT_EQ(shown.size(), 30u);
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], static_cast<int64_t>(i));
        ReleaseVideoPlayback(playback);
        background.Release();
        EXPECT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        }));
        WaitFor([&] { return BackgroundWorkerDrainCallbacks() > 0; });
        DestroyPlaybackManager();
    }
    DestroyObjectAndFree(target);
    host::HostClock::Get().SetMode(host::ClockMode::Real);
}

// The outputs' virtual operations keep their order: the virtual-clock wait's query belongs to the memory
// output alone, the only one that decodes ahead on the workers.
template<class Output>
concept AnswersAwaitsDecoding = requires(Output& output) { output.AwaitsDecoding(0.0, false); };
static_assert(!AnswersAwaitsDecoding<VideoMediaOutput> && !AnswersAwaitsDecoding<VideoMediaTextureOutput>);
static_assert(AnswersAwaitsDecoding<VideoMediaMemoryOutput>);

// Past the clip's last picture the decoder has nothing more to give: the frames there go on at once
// instead of each waiting out the bound, whether the clip still plays its last frame's time, paused
// itself at its end or was stopped there.
TEST(VideoClipPlayback, OnTheVirtualClockNothingIsAwaitedPastTheClipsLastPicture)
{
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    const std::string path = Fixture("virtual-end.webm", Frames(6));
    Texture2D* target = ObjectProduce<Texture2D>();
    ASSERT_TRUE(target->InitTexture(33, 17, kTexFormatRGBA32, 0, 1, 1));
    {
        VideoClipPlayback* playback = CreateClipPlayback(path);
        ASSERT_NE(playback, nullptr);
        VideoPlaybackMgr* manager = GetVideoPlaybackMgr();
        auto frame = [&] { VirtualClockRefresh(*manager, *playback); };
        ASSERT_TRUE(WaitFor([&] {
            frame();
            return playback->IsReady();
        }));
        auto* output = static_cast<VideoMediaMemoryOutput*>(playback->GetOutput());
        const int64_t last = playback->GetFrameCount() - 1;
        playback->Start();
        int afterEnd = 0;
        // Under load a seek ahead can bring the last picture before the clip's time has run out: the frames
        // from there on are past the last picture too. No picture ever carries an index past the last.
        for (int i = 0; i < 40 && (afterEnd < 4 || playback->IsPlaying()); ++i)
        {
            frame();
            int64_t index = -1;
            const bool presented = playback->PresentCurrentFrame(target, index);
            if (presented)
            {
                EXPECT_LE(index, last) << "refresh " << i;
            }
            if (presented && index >= last && afterEnd == 0)
                afterEnd = 1;
            else if (afterEnd > 0)
                ++afterEnd;
            // Nothing is left to decode, so the next frame must not wait for a picture.
            if (afterEnd > 0)
            {
                EXPECT_FALSE(output->AwaitsDecoding(playback->GetTime(), playback->IsPlaying())) << "refresh " << i;
            }
        }
        ASSERT_GE(afterEnd, 4);
        ASSERT_FALSE(playback->IsPlaying());
        playback->Stop();
        manager->UpdatePlaybacks();
        // Stopped at the end the decoder still has nothing to give; a worker finds that out at once.
        EXPECT_TRUE(WaitFor([&] { return !output->AwaitsDecoding(playback->GetTime(), playback->IsPlaying()); }));
        ReleaseVideoPlayback(playback);
        EXPECT_TRUE(WaitFor([&] {
            manager->UpdatePlaybacks();
            return manager->GetPendingDestructionCount() == 0 && manager->GetWorkerCount() == 0;
        }));
        DestroyPlaybackManager();
    }
    DestroyObjectAndFree(target);
    host::HostClock::Get().SetMode(host::ClockMode::Real);
}

TEST(VideoPlayer, ResetPicksItsModesFromTheGameObjectAndConsistencyBoundsTheTracks)
{
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    EXPECT_EQ(player->GetRenderMode(), VideoPlayer::kRenderUnset);
    player->Reset();
    EXPECT_EQ(player->GetRenderMode(), VideoPlayer::kRenderAPIOnly);
    EXPECT_EQ(player->GetAudioOutputMode(), 1);
    EXPECT_EQ(player->GetControlledAudioTrackCount(), 1);

    // A URL source: at most 64 tracks, the URL trimmed.
    player->SetUrl(CoreString("  clip.webm"));
    player->SetControlledAudioTrackCount(100);
    player->CheckConsistency();
    EXPECT_EQ(player->GetControlledAudioTrackCount(), 64);
    EXPECT_EQ(player->GetTrackArraySize(), 64u);
    EXPECT_STREQ(player->GetUrl().c_str(), "clip.webm");

    // Refused URLs keep the source and raise the error.
    for (const char* refused : {"movie.ogv", "/data/movie.xyz"})
    {
        player->SetUrl(CoreString(refused));
        EXPECT_STREQ(player->GetUrl().c_str(), "clip.webm");
        ASSERT_FALSE(player->GetPendingEvents().empty());
        EXPECT_EQ(player->GetPendingEvents().back().kind, VideoPlayer::kEventErrorReceived);
        EXPECT_EQ(std::string(player->GetPendingEvents().back().message.c_str()), std::string("Can't play movie [") + refused + "]");
    }
    EXPECT_EQ(ClassifyVideoPath("https://host/stream"), kVideoMediaTypeNative);
    EXPECT_EQ(ClassifyVideoPath("clip.WEBM?x=1"), kVideoMediaTypeWebM);
    DestroyObjectAndFree(player);
}

TEST(VideoPlayer, EventMethodsMissingFromManagedCodeAreEachLoggedWhenTheyAreLookedUp)
{
    // Tearing managed code down forgets the record; the next event looks the eight methods up again, and
    // this process has no video assembly to find them in.
    ScriptingTearDownCallbacks().Invoke();
    auto missingMethods = [](const LogCapture& log) {
        int missing = 0;
        for (const CapturedLogMessage& message : log.Messages())
            missing += message.message.rfind("Unable to find method Invoke", 0) == 0 ? 1 : 0;
        return missing;
    };
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    {
        LogCapture log;
        player->SetUrl(CoreString("movie.ogv"));
        player->Update();
        EXPECT_EQ(missingMethods(log), 8);
        EXPECT_TRUE(log.Has("Unable to find method InvokeErrorReceivedCallback_Internal in [OrvixEngine.VideoModule.dll]OrvixEngine.Video.VideoPlayer"));
    }
    DestroyObjectAndFree(player);
    // Once made, the record is made afresh when managed code is set up again, not at the next event.
    ScriptingTearDownCallbacks().Invoke();
    {
        LogCapture log;
        RunScriptingSetUpCallbacks();
        EXPECT_EQ(missingMethods(log), 8);
    }
    ScriptingTearDownCallbacks().Invoke();
}

TEST(VideoPlayer, PlaysAUrlThroughPrepareStartedAndFrames)
{
    FakeTime time;
    const std::string path = Fixture("player.webm", Frames(20));
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    player->SetPlayOnAwake(false);
    player->SetFrameReadyEventEnabled(true);
    player->SetUrl(CoreString(path.c_str()));
    // Without the decode shader (no built content here) a GPU-converting playback cannot start.
    player->Play();
    EXPECT_EQ(player->GetPlayback(), nullptr);
    ASSERT_FALSE(player->GetPendingEvents().empty());
    EXPECT_EQ(std::string(player->GetPendingEvents().back().message.c_str()), "VideoPlayer cannot play url [" + path + "]");

    player->SetGpuOutput(false);
    player->Play();
    ASSERT_NE(player->GetPlayback(), nullptr);
    ASSERT_FALSE(player->GetPendingEvents().empty());
    EXPECT_EQ(player->GetPendingEvents().back().kind, VideoPlayer::kEventStarted);
    // Waiting for the first frame: the clock starts in the update that finds the playback prepared.
    EXPECT_FALSE(player->IsPlaying());
    ASSERT_TRUE(WaitFor([&] {
        UpdateVideoPlaybacks();
        return player->GetPlayback()->IsReady();
    }));
    player->Update();
    EXPECT_TRUE(player->IsPrepared());
    EXPECT_TRUE(player->IsPlaying());
    player->Stop();
    EXPECT_EQ(player->GetPlayback(), nullptr);
    DestroyObjectAndFree(player);
    DestroyPlaybackManager();
}
TEST(VideoPlayer, AClipSourcePlaysItsFileAndOneThatCannotPlayIsNamedByItsAlternatePath)
{
    FakeTime time;
    const std::string path = Fixture("clip-source.webm", Frames(4));
    VideoClip* clip = ObjectProduce<VideoClip>();
    clip->SetData(path.c_str(), "Assets/Intro.webm", 0, 0, kVideoMediaTypeWebM, false, 2);
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    player->SetGpuOutput(false);
    player->SetVideoClip(clip);
    // The clip's track count wins over the stored one.
    player->CheckConsistency();
    EXPECT_EQ(player->GetControlledAudioTrackCount(), 2);
    EXPECT_EQ(player->GetTrackArraySize(), 2u);
    player->Prepare();
    ASSERT_NE(player->GetPlayback(), nullptr);
    EXPECT_TRUE(player->GetPendingEvents().empty());
    player->Stop();

    struct Case
    {
        const char* path;
        int32_t format;
    } refused[] = {{path.c_str(), 3}, {"", kVideoMediaTypeWebM}};
    for (const Case& c : refused)
    {
        clip->SetData(c.path, "Assets/Intro.ogv", 0, 0, c.format, false, 0);
        player->Prepare();
        EXPECT_EQ(player->GetPlayback(), nullptr) << c.format;
        ASSERT_FALSE(player->GetPendingEvents().empty());
        EXPECT_EQ(std::string(player->GetPendingEvents().back().message.c_str()), "Can't play movie : Assets/Intro.ogv");
        player->Update();
    }
    // A clip that is gone is no source: nothing is raised.
    DestroyObjectAndFree(clip);
    player->Prepare();
    EXPECT_EQ(player->GetPlayback(), nullptr);
    EXPECT_TRUE(player->GetPendingEvents().empty());
    DestroyObjectAndFree(player);
    DestroyPlaybackManager();
}

TEST(VideoPlayer, TheStoredClipReferenceAndTrackFlagsNameTheirTypes)
{
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    TypeTree tree;
    BuildObjectTypeTree(*player, tree, 0);
    auto field = [&](const char* name) {
        for (TypeTreeIterator node = tree.Root().FirstChild(); !node.IsNull(); node = node.Next())
            if (std::string(node.Name()) == name)
                return node;
        return TypeTreeIterator();
    };
    ASSERT_FALSE(field("m_VideoClip").IsNull());
    EXPECT_STREQ(field("m_VideoClip").Type(), "PPtr<VideoClip>");
    for (const char* flags : {"m_EnabledAudioTracks", "m_DirectAudioMutes"})
    {
        const TypeTreeIterator array = field(flags).FirstChild();
        ASSERT_FALSE(array.IsNull()) << flags;
        EXPECT_STREQ(array.FirstChild().Next().Type(), "bool") << flags;
    }
    DestroyObjectAndFree(player);
}

TEST(VideoPlayer, CameraPlaneModesDrawFromTheCameraAndTheMaterialModeBindsTheRenderersTexture)
{
    FakeTime time;
    const std::string path = Fixture("outputs.webm", Frames(10));
    GameObject* object = ObjectProduce<GameObject>();
    object->AddComponentAtFront(ObjectProduce<Transform>());
    // The screen's renderer stays inactive: an active one would join the renderer scene, which this test
    // environment never tears down.
    GameObject* screen = ObjectProduce<GameObject>();
    screen->AddComponentAtFront(ObjectProduce<Transform>());
    MeshRenderer* renderer = ObjectProduce<MeshRenderer>();
    screen->AddComponentInternal(renderer);
    GameObject* eye = ObjectProduce<GameObject>();
    eye->AddComponentAtFront(ObjectProduce<Transform>());
    Camera* camera = ObjectProduce<Camera>();
    eye->AddComponentInternal(camera);
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    object->AddComponentInternal(player);
    object->Activate();
    player->SetPlayOnAwake(false);
    player->SetGpuOutput(false);
    player->SetUrl(CoreString(path.c_str()));
    player->SetTargetCamera(camera);

    struct Case
    {
        int32_t mode;
        float alpha;
        int32_t kind;
    } cases[] = {
        {VideoPlayer::kRenderCameraFarPlane, 1.0f, VideoPlayer::kCameraCallbackBeforeTransparent},
        {VideoPlayer::kRenderCameraNearPlane, 1.0f, VideoPlayer::kCameraCallbackBeforeOpaque},
        {VideoPlayer::kRenderCameraNearPlane, 0.5f, VideoPlayer::kCameraCallbackAfterTransparent},
        {VideoPlayer::kRenderRenderTexture, 1.0f, VideoPlayer::kCameraCallbackNone},
    };
    for (const Case& c : cases)
    {
        player->SetRenderMode(c.mode);
        player->SetTargetCameraAlpha(c.alpha);
        player->Prepare();
        EXPECT_EQ(player->GetCameraCallbackKind(), c.kind) << c.mode << " " << c.alpha;
        // Before the first frame the camera's call draws nothing.
        camera->InvokeRenderEventCallbacks(c.kind);
        player->Stop();
        EXPECT_EQ(player->GetCameraCallbackKind(), VideoPlayer::kCameraCallbackNone);
    }

    // The material mode binds the output to the target renderer, and takes it back.
    player->SetRenderMode(VideoPlayer::kRenderMaterialOverride);
    player->SetTargetMaterial(renderer, "_MainTex");
    player->Play();
    ASSERT_NE(player->GetPlayback(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        UpdateVideoPlaybacks();
        return player->GetPlayback()->IsReady();
    }));
    player->Update();
    ASSERT_NE(player->GetTexture(), nullptr);
    EXPECT_EQ(player->GetMaterialOverrideRenderer(), renderer->GetInstanceID());
    ShaderPropertyName mainTex = -1;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    ASSERT_NE(renderer->GetPropertySheet(), nullptr);
    EXPECT_TRUE(renderer->GetPropertySheet()->HasProperty(mainTex));
    player->Stop();
    EXPECT_EQ(player->GetMaterialOverrideRenderer(), 0);
    DestroyGameObjectHierarchy(*object);
    DestroyGameObjectHierarchy(*screen);
    DestroyGameObjectHierarchy(*eye);
    DestroyPlaybackManager();
}

} // namespace

namespace
{
// A media that says it decodes into textures itself, counting what the output forwards.
class TextureMedia : public VP8VideoMedia
{
public:
    bool SupportsTextureOutput() const override { return true; }
    bool CanDecodeIntoTexture() override { return true; }
    uint32_t GetTextureReadyCount() override { return 3; }
    void DecodeIntoTexture() override { ++decoded; }
    bool PresentIntoTexture(Texture*, int64_t& frameIndex) override
    {
        frameIndex = current;
        ++presented;
        return true;
    }
    bool GetCurrentTextureFrame(int64_t& frameIndex) override
    {
        frameIndex = current;
        return current >= 0;
    }
    int decoded = 0, presented = 0;
    int64_t current = -1;
};
} // namespace

TEST(VideoMediaTextureOutput, EverythingGoesToTheMediaAndTheFrameIsTheOutputItself)
{
    const std::string path = Fixture("texture.webm", Frames(10));
    TextureMedia media;
    ASSERT_TRUE(media.Open(path.c_str(), "r", nullptr));
    VideoMediaTextureOutput output(&media);
    EXPECT_TRUE(output.CanDecodeFrame());
    EXPECT_FALSE(output.IsBufferFilled());
    EXPECT_EQ(output.GetReadyFrameCount(), 3u);
    EXPECT_FALSE(output.UsesFrameQueue());
    double time = -1.0;
    EXPECT_FALSE(output.GetFirstReadyFrameTime(time)) << "no current frame yet";
    int64_t index = 0;
    VideoClipPlayback* playback = OpenPlayback(path);
    EXPECT_TRUE(output.DecodeNextFrame(*playback, index));
    EXPECT_EQ(media.decoded, 1);
    media.current = 4;
    ASSERT_TRUE(output.GetFirstReadyFrameTime(time));
    EXPECT_DOUBLE_EQ(time, media.FrameToTime(4));
    VideoMediaOutputFrame* frame = nullptr;
    EXPECT_TRUE(output.AcquireFrameForTime(*playback, frame, time));
    EXPECT_EQ(frame, static_cast<VideoMediaOutputFrame*>(&output));
    EXPECT_FALSE(output.PresentFrame(nullptr, frame, *playback, true, index)) << "not while a rewind is pending";
    EXPECT_EQ(media.presented, 0);
    EXPECT_TRUE(output.PresentFrame(nullptr, frame, *playback, false, index));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(output.GetFrameAudioSamples(frame, 0, 100), nullptr) << "samples come with no frame";
    OrvixDelete(playback, kMemVideo);
}

namespace
{
class VideoDecodeShaderTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
        // Earlier tests built the pass tables without the shader.
        ReleaseVideoDecodeShaders();
    }
    void TearDown() override
    {
        ReleaseVideoDecodeShaders();
        ShaderTest::TearDown();
    }
    RenderTexture* Target()
    {
        RenderTexture* t = Track(ObjectProduce<RenderTexture>());
        t->Reset();
        RenderTextureDesc d;
        d.width = d.height = 4;
        d.dimension = 2;
        d.depthFormat = kDepthFormatNone;
        t->SetDesc(d);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return t;
    }
    // Made current by the tests that read what a blit applies; it outlives the tear-down.
    DrawingTraceDevice m_Drawing;
};
} // namespace

namespace
{
SerializedShader* DecodeShaderForm()
{
    std::vector<shadertest::PassSpec> passes;
    for (const char* name : {"YCbCr_TO_RGB1", "YCbCrA_TO_RGBAFull", "YCbCrA_TO_RGBA", "Flip_RGBA_To_RGBA", "Flip_RGBASplit_To_RGBA",
             "Flip_SemiPlanarYCbCr_To_RGB1", "Flip_SemiPlanarYCbCrA_To_RGBA", "Composite_RGBA_TO_RGBA"})
    {
        shadertest::PassSpec pass;
        pass.name = name;
        passes.push_back(pass);
    }
    return shadertest::MakeForm("Hidden/VideoDecode", {passes});
}

// A media whose chroma comes as one interleaved plane.
class InterleavedChromaMedia : public VP8VideoMedia
{
public:
    bool HasPlanarChroma() const override { return false; }
};
} // namespace

// The plane textures follow the picture: with alpha (here the right half of the stored frame, so the
// picture is 17 wide) the luma plane is twice the picture's width, planar chroma planes are half the luma
// width, an interleaved chroma plane is as wide as the picture and has no partner.
TEST_F(VideoDecodeShaderTest, PlaneTexturesAreSizedByChromaLayoutAndAlpha)
{
    MakeShader(DecodeShaderForm());
    webm_fixture::Spec spec = Frames(4);
    spec.width = 34;
    spec.height = 18;
    const std::string path = Fixture("planes.webm", spec);
    SimpleMediaAttributes requested;
    struct Case
    {
        bool planar;
        bool alpha;
        int32_t luma, chroma, red; // widths; 0: no texture
    } cases[] = {
        {true, false, 34, 17, 17},
        {true, true, 34, 17, 17},
        {false, false, 34, 34, 0},
        {false, true, 34, 17, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "planar " << c.planar << " alpha " << c.alpha);
        VP8VideoMedia planarMedia;
        InterleavedChromaMedia interleavedMedia;
        VP8VideoMedia& media = c.planar ? planarMedia : interleavedMedia;
        requested.SetAlphaMode(c.alpha ? 3 : 2);
        ASSERT_TRUE(media.Open(path.c_str(), "r", &requested));
        VideoMediaMemoryOutput output(&media, true, 16);
        ASSERT_TRUE(output.IsYUV());
        EXPECT_EQ(output.HasAlpha(), c.alpha);
        output.CreatePlaneTextures();
        EXPECT_EQ(output.GetError(), 0);
        const int32_t widths[3] = {c.luma, c.chroma, c.red};
        for (int i = 0; i < 3; ++i)
        {
            Texture* texture = output.GetPlaneTexture(i) != 0 ? dynamic_object_cast<Texture>(PPtrGetObject(output.GetPlaneTexture(i))) : nullptr;
            EXPECT_EQ(texture != nullptr ? texture->GetDataWidth() : 0, widths[i]) << i;
            if (texture != nullptr)
            {
                EXPECT_EQ(texture->GetDataHeight(), i == 0 ? 18 : 9) << i;
            }
        }
    }
}

// The planes' path (which needs the decode shader) ends the same way.
TEST_F(VideoDecodeShaderTest, AClipOpenAtItsEndIdlesTheWorkersInYUVMode)
{
    MakeShader(DecodeShaderForm());
    ExpectAClipOpenAtItsEndIdlesTheWorkers(true);
}

// A render-texture copy with an aspect mode outside the table shows nothing but still replaces the
// target's contents; a known mode clears and draws.
TEST_F(VideoDecodeShaderTest, ARenderTextureCopyIsClearedEvenWhenNothingIsShown)
{
    MakeShader(DecodeShaderForm());
    FakeTime time;
    const std::string path = Fixture("copy.webm", Frames(10));
    GameObject* object = ObjectProduce<GameObject>();
    object->AddComponentAtFront(ObjectProduce<Transform>());
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    object->AddComponentInternal(player);
    object->Activate();
    player->SetPlayOnAwake(false);
    player->SetRenderMode(VideoPlayer::kRenderRenderTexture);
    RenderTexture* target = Target();
    player->SetTargetTexture(target);
    player->SetUrl(CoreString(path.c_str()));
    player->Play();
    ASSERT_NE(player->GetPlayback(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        UpdateVideoPlaybacks();
        player->Update();
        return player->GetTexture() != nullptr && player->GetPlayback()->IsStartedOrPaused() && player->IsFirstFrameShown();
    }));
    ASSERT_FALSE(player->IsOutputTheTarget());
    for (const int32_t aspect : {7, 0})
    {
        SCOPED_TRACE(aspect);
        player->SetAspectRatio(aspect);
        m_Device.ClearLog();
        player->CompositeToTarget(4.0f, 4.0f);
        const std::string log = m_Device.GetLog();
        EXPECT_NE(log.find("Clear"), std::string::npos) << log;
        EXPECT_EQ(log.find("ImmediateEnd()") != std::string::npos, aspect == 0) << log;
    }
    player->Stop();
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->ReleaseAll();
    DestroyGameObjectHierarchy(*object);
    DestroyPlaybackManager();
}

// The decode material is hidden and kept across levels, but destroying every object (or a script) can
// still remove it; the blits after that must draw with a new one, not the freed one.
TEST_F(VideoDecodeShaderTest, ADestroyedDecodeMaterialIsMadeAgainForTheNextBlitAndComposite)
{
    std::vector<shadertest::PassSpec> passes;
    for (const char* name : {"YCbCr_TO_RGB1", "YCbCrA_TO_RGBAFull", "YCbCrA_TO_RGBA", "Flip_RGBA_To_RGBA", "Flip_RGBASplit_To_RGBA",
             "Flip_SemiPlanarYCbCr_To_RGB1", "Flip_SemiPlanarYCbCrA_To_RGBA", "Composite_RGBA_TO_RGBA"})
    {
        shadertest::PassSpec pass;
        pass.name = name;
        passes.push_back(pass);
    }
    MakeShader(shadertest::MakeForm("Hidden/VideoDecode", {passes}));
    // A device with a dynamic vertex buffer: a blit without room for its quad applies no pass at all.
    DrawingTraceDevice& device = m_Drawing;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    RenderTexture* source = Target();
    RenderTexture* target = Target();
    ASSERT_TRUE(VideoDecodeBlit(3, source, target));
    Material* first = GetVideoDecodePass(3).material;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetVideoDecodePass(3).pass, 3);
    EXPECT_EQ(GetCompositePass().material, first);
    const int32_t firstID = first->GetInstanceID();
    DestroyObjectAndFree(first);

    device.ClearLog();
    ASSERT_TRUE(VideoDecodeBlitThreePlanes(0, source, source, source, target));
    EXPECT_NE(device.GetLog().find("SetShaders"), std::string::npos) << device.GetLog();
    Material* again = GetVideoDecodePass(0).material;
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetInstanceID(), firstID);
    EXPECT_EQ(PPtrGetObject(again->GetInstanceID()), again);
    EXPECT_EQ(GetVideoDecodePass(3).material, again);
    EXPECT_EQ(GetCompositePass().material, again);
    EXPECT_EQ(GetCompositePass().pass, 7);
}

// Waking a player registers the platform-pass reset with graphics start-up once; releasing the shaders takes
// it away. A decode shader without a pass gets no material, and says why.
TEST_F(VideoDecodeShaderTest, PlatformPassesResetAtGraphicsStartUpAndAShaderWithoutPassesGetsNoMaterial)
{
    EngineCallbackList& graphicsReady = GetEngineCallbacks().afterEngineInitGraphics;
    MakeShader(shadertest::MakeForm("Hidden/VideoDecode", std::vector<std::vector<shadertest::PassSpec>>(1)));
    LogCapture log;
    InitVideoDecodeShaders();
    InitVideoDecodeShaders();
    EXPECT_TRUE(graphicsReady.IsRegistered(&ResetPlatformDecodePasses));
    const uint32_t registered = graphicsReady.GetCount();
    graphicsReady.Unregister(&ResetPlatformDecodePasses);
    EXPECT_EQ(graphicsReady.GetCount(), registered - 1) << "registered once";
    graphicsReady.Register(&ResetPlatformDecodePasses);
    EXPECT_TRUE(log.Has("This custom render path shader needs to have at least 1 passes."));
    EXPECT_TRUE(log.Has("Could not find material Hidden/VideoDecode"));
    EXPECT_FALSE(IsVideoDecodeShaderAvailable());
    ReleaseVideoDecodeShaders();
    EXPECT_FALSE(graphicsReady.IsRegistered(&ResetPlatformDecodePasses));
}

// A camera plane on a stereo device is drawn once per eye, each eye getting its own projection; the device's
// eye and its mono matrices are as before afterwards.
TEST_F(VideoDecodeShaderTest, ACameraPlaneOnAStereoDeviceIsDrawnForEachEye)
{
    std::vector<shadertest::PassSpec> passes;
    for (const char* name : {"YCbCr_TO_RGB1", "YCbCrA_TO_RGBAFull", "YCbCrA_TO_RGBA", "Flip_RGBA_To_RGBA", "Flip_RGBASplit_To_RGBA",
             "Flip_SemiPlanarYCbCr_To_RGB1", "Flip_SemiPlanarYCbCrA_To_RGBA", "Composite_RGBA_TO_RGBA"})
    {
        shadertest::PassSpec pass;
        pass.name = name;
        passes.push_back(pass);
    }
    MakeShader(shadertest::MakeForm("Hidden/VideoDecode", {passes}));
    FakeTime time;
    const std::string path = Fixture("stereo.webm", Frames(10));
    GameObject* eyeObject = ObjectProduce<GameObject>();
    eyeObject->AddComponentAtFront(ObjectProduce<Transform>());
    Camera* camera = ObjectProduce<Camera>();
    eyeObject->AddComponentInternal(camera);
    GameObject* object = ObjectProduce<GameObject>();
    object->AddComponentAtFront(ObjectProduce<Transform>());
    VideoPlayer* player = ObjectProduce<VideoPlayer>();
    player->Reset();
    object->AddComponentInternal(player);
    object->Activate();
    player->SetPlayOnAwake(false);
    player->SetRenderMode(VideoPlayer::kRenderCameraFarPlane);
    player->SetTargetCamera(camera);
    player->SetUrl(CoreString(path.c_str()));
    player->Play();
    ASSERT_NE(player->GetPlayback(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        UpdateVideoPlaybacks();
        player->Update();
        return player->GetTexture() != nullptr && player->GetPlayback()->IsStartedOrPaused() && player->IsFirstFrameShown();
    }));

    auto count = [](const std::string& log, const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    for (const bool stereo : {false, true})
    {
        m_Device.SetStereoEnabled(stereo);
        m_Device.ClearLog();
        player->CompositeToTarget(64.0f, 64.0f);
        const std::string log = m_Device.GetLog();
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        EXPECT_EQ(count(log, "ImmediateEnd()"), stereo ? 2u : 1u);
        const size_t left = log.find("SetStereoMatrix(0, 0, "), right = log.find("SetStereoMatrix(1, 0, ");
        if (stereo)
        {
            ASSERT_NE(left, std::string::npos);
            ASSERT_NE(right, std::string::npos);
            // Each eye's projection comes before its own quad.
            EXPECT_LT(log.find("ImmediateEnd()"), right);
            EXPECT_LT(left, log.find("ImmediateEnd()"));
        }
        else
            EXPECT_EQ(left, std::string::npos);
        EXPECT_EQ(m_Device.GetStereoEyeIndex(), 0);
    }
    m_Device.SetStereoEnabled(false);
    player->Stop();
    // The output went back to the temporary pool; its surfaces go with the pool's textures.
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
        pool->ReleaseAll();
    DestroyGameObjectHierarchy(*object);
    DestroyGameObjectHierarchy(*eyeObject);
    DestroyPlaybackManager();
}
