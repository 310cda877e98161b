#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <array>
#include <cmath>
#include <limits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Host/Audio/AudioDecode.h"
#include "Host/Platform/HostClock.h"
#include "Modules/Audio/AudioModule.h"
#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioEffects.h"
#include "Modules/Audio/AudioExtensionProperties.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioReverbZone.h"
#include "Modules/Audio/AudioMixerBase.h"
#include "Modules/Audio/AudioMixerRuntime.h"
#include "Modules/Audio/AudioSource.h"
#include "Modules/Audio/SoundManager.h"
#include "Modules/Audio/VideoAudioSink.h"
#include "Runtime/Foundation/Config/BootConfig.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

const int kRate = 48000;
double s_Now = 0.0;
double TestClock(void*) { return s_Now; }

std::vector<float> ReadCapture(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return {};
    int c;
    while ((c = std::fgetc(in)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    FMOD::DecodedSound mix;
    if (FMOD::DecodeWav(bytes.data(), bytes.size(), mix) != FMOD_OK)
        return {};
    return std::vector<float>(mix.pcm.begin(), mix.pcm.end());
}

bool Logged(const LogCapture& log, const std::string& part)
{
    for (const CapturedLogMessage& m : log.Messages())
        if (m.message.find(part) != std::string::npos)
            return true;
    return false;
}

std::vector<uint8_t> MonoWav(const std::vector<int16_t>& samples) { return FMOD::MakeWavPcm16(samples.data(), samples.size(), 1, kRate); }

// The stored form of a clip, spelled from its field table rather than written by our transfer.
Bytes ClipRecord(const char* name, uint32_t offset, uint32_t size, const char* source, bool ambisonic = false, bool preload = true)
{
    Bytes b;
    const uint32_t nameLength = static_cast<uint32_t>(std::string(name).size());
    b.u32(nameLength).str(name);
    while (b.data.size() % 4)
        b.u8(0);
    b.u32(0);               // m_LoadType: decompress on load
    b.u32(1);               // m_Channels
    b.u32(kRate);           // m_Frequency
    b.u32(16);              // m_BitsPerSample
    const float length = 0.02f;
    uint32_t lengthBits;
    std::memcpy(&lengthBits, &length, 4);
    b.u32(lengthBits);      // m_Length
    b.u8(0).u8(ambisonic ? 1 : 0).u8(0).u8(0); // tracker, ambisonic, align
    b.u32(0);               // m_SubsoundIndex
    b.u8(preload ? 1 : 0).u8(0).u8(0).u8(0); // preload, background, legacy 3D, align
    const uint32_t sourceLength = static_cast<uint32_t>(std::string(source).size());
    b.u32(sourceLength).str(source);
    while (b.data.size() % 4)
        b.u8(0);
    b.u32(offset).u32(0).u32(size).u32(0); // m_Offset, m_Size (UInt64)
    b.u32(0);                            // m_CompressionFormat: PCM
    return b;
}

class AudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A death test's child dies before its TearDown, so its folder goes inside the parent's, which the
        // parent's TearDown removes whole.
        const char* parent = getenv("ORVIX_AUDIO_TEST_FOLDER");
        const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty() && parent != nullptr;
        std::string pattern = child ? std::string(parent) + "/child-XXXXXX" : std::string("/tmp/orvix-audio-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        if (!child)
            setenv("ORVIX_AUDIO_TEST_FOLDER", folder.c_str(), 1);
        CreateFileSystem();
        CreatePathNamePersistentManager()->SetDataFolder(folder.c_str());
        s_Now = 0.0;
        SetTimeSinceStartupSource(&TestClock);
        // Headless runs mix by the engine's clock, not on a paced thread.
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    }
    void TearDown() override
    {
        for (size_t i = made.size(); i-- > 0;)
            DestroyGameObjectHierarchy(*made[i]);
        for (Object* object : objects)
            DestroyObjectAndFree(object);
        if (manager)
        {
            DestroyObjectAndFree(manager);
            SetGameManager(kAudioManagerSlot, nullptr);
        }
        ForgetNativePlugins();
        SetTimeSinceStartupSource(nullptr);
        host::HostClock::Get().SetMode(host::ClockMode::Real);
        BootConfigSetValue(GetBootConfig(), "audioCapture", "");
        DestroyPathNamePersistentManager();
        DestroyFileSystem();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void StartManager(int dspBuffer = 256)
    {
        manager = ObjectProduce<AudioManager>();
        SetGameManager(kAudioManagerSlot, manager);
        manager->Reset();
        manager->SetSettings(1.0f, kRate, dspBuffer, 64, 32);
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(manager->GetFMODSystem(), nullptr);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        FILE* out = std::fopen((folder + "/" + name).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    AudioClip* Clip(const Bytes& record)
    {
        AudioClip* clip = ObjectProduce<AudioClip>();
        objects.push_back(clip);
        EXPECT_TRUE(ReadValueFromMemory(*clip, record.data.data(), record.data.size()));
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }
    AudioSource* Source(AudioClip* clip)
    {
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName("Source");
        go->AddComponentAtFront(ObjectProduce<Transform>());
        AudioSource* source = ObjectProduce<AudioSource>();
        source->Reset();
        source->SetPlayOnAwake(false);
        source->SetClip(clip);
        go->AddComponentInternal(source);
        go->Activate();
        made.push_back(go);
        return source;
    }
    // A clip built from its format facts rather than a stored record.
    AudioClip* FormatClip(const char* file, uint64_t size, float length, int32_t frequency, int32_t format, int32_t loadType, bool background = false)
    {
        AudioClip* clip = ObjectProduce<AudioClip>();
        objects.push_back(clip);
        clip->Reset();
        clip->SetFormat(1, frequency, 16, length, format, loadType);
        clip->SetLoadInBackground(background);
        clip->SetResource(file, 0, size);
        clip->AwakeFromLoad(kDidLoadFromDisk);
        return clip;
    }
    StreamedResource Resource(const std::string& file, uint64_t size) const
    {
        StreamedResource resource;
        resource.m_Source = (folder + "/" + file).c_str();
        resource.m_Size = size;
        return resource;
    }
    // Runs the sound manager's update until the condition holds; the kit opens non-blocking sounds on a
    // thread of its own.
    template<class Condition>
    bool UpdateUntil(Condition condition)
    {
        for (int i = 0; i < 2000000 && !condition(); ++i)
        {
            manager->GetSoundManager()->Update();
            std::this_thread::yield();
        }
        return condition();
    }
    // Advances the engine's clock and runs the audio update, which mixes exactly the time that passed.
    void Advance(double seconds)
    {
        s_Now += seconds;
        manager->Update();
    }

    std::string folder;
    std::vector<GameObject*> made;
    std::vector<Object*> objects;
    AudioManager* manager = nullptr;
};
} // namespace

TEST_F(AudioTest, StoredSettingsAreClampedBeforeUse)
{
    struct Case
    {
        int32_t real, virtualVoices, rate, speaker;
        int32_t wantReal, wantVirtual, wantRate, wantSpeaker;
    } cases[] = {
        {0, 0, -5, 0, 1, 1, 0, 1},
        {1000, 5000, 192000, 9, 255, 4095, 96000, 7},
        {32, 512, 44100, 2, 32, 512, 44100, 2},
    };
    AudioManager* settings = ObjectProduce<AudioManager>();
    objects.push_back(settings);
    for (const Case& c : cases)
    {
        settings->Reset();
        settings->SetSettings(NAN, c.rate, 100000, c.virtualVoices, c.real);
        settings->SetDefaultSpeakerMode(c.speaker);
        settings->CheckConsistency();
        EXPECT_EQ(settings->GetRealVoiceCount(), c.wantReal);
        EXPECT_EQ(settings->GetVirtualVoiceCount(), c.wantVirtual);
        EXPECT_EQ(settings->GetSampleRate(), c.wantRate);
        EXPECT_EQ(settings->GetDefaultSpeakerMode(), c.wantSpeaker);
        EXPECT_EQ(settings->GetDSPBufferSizeSetting(), 8192);
        EXPECT_EQ(settings->GetVolume(), 0.0f);
    }
}

TEST_F(AudioTest, TheKitStartsWithTheGroupTreeAndTheMasterUnitCountsTheClock)
{
    StartManager();
    FMOD::ChannelGroup* parent = nullptr;
    char name[32];
    struct Link
    {
        FMOD::ChannelGroup* group;
        FMOD::ChannelGroup* parent;
        const char* name;
    } links[] = {
        {manager->GetChannelGroup_FX_IgnoreVolume(), manager->GetChannelGroup_FMODMaster(), "FX_IgnoreVol"},
        {manager->GetChannelGroup_FX_UseVolume(), manager->GetChannelGroup_FX_IgnoreVolume(), "FX_UseVol"},
        {manager->GetChannelGroup_NoFX_IgnoreVolume(), manager->GetChannelGroup_FMODMaster(), "NoFX_IgnoreVol"},
        {manager->GetChannelGroup_NoFX_UseVolume(), manager->GetChannelGroup_NoFX_IgnoreVolume(), "NoFX_UseVol"},
    };
    for (const Link& link : links)
    {
        ASSERT_NE(link.group, nullptr) << link.name;
        link.group->getParentGroup(&parent);
        EXPECT_EQ(parent, link.parent) << link.name;
        link.group->getName(name, sizeof name);
        EXPECT_STREQ(name, link.name);
    }
    const uint64_t before = GetAudioDSPState().dspClock;
    Advance(0.0);
    Advance(0.1);
    EXPECT_EQ(manager->GetDSPClock(), 4800u);
    EXPECT_EQ(GetAudioDSPState().dspClock - before, 4800u);
    EXPECT_EQ(manager->GetOutputSampleRate(), kRate);
    EXPECT_EQ(manager->GetDSPBufferSize(), 256);
    // The listener volume goes on the two volume groups only.
    AudioListener::SetVolume(0.0f);
    float volume = 1.0f;
    manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 0.0f);
    manager->GetChannelGroup_FX_IgnoreVolume()->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f);
    AudioListener::SetVolume(1.0f);
}

// A failed kit call of the manager names the manager's public path and the call.
TEST_F(AudioTest, TheManagersFailedKitCallNamesItsPublicPath)
{
    StartManager();
    LogCapture log;
    manager->SetListenerVolume(NAN);
    EXPECT_TRUE(Logged(log, "Modules/Audio/Public/AudioManager("));
    EXPECT_TRUE(Logged(log, "Error executing m_ChannelGroup_FX_UseVolume->setVolume(volume)"));
    manager->SetListenerVolume(1.0f);
}

// The kit reads sounds through the engine's files and hears the kit's own result codes back.
TEST_F(AudioTest, TheKitsFileFunctionsReadThroughTheEngineAndAnswerInKitCodes)
{
    Write("bytes.resource", std::vector<uint8_t>{1, 2, 3, 4, 5});
    const AudioKitFileFunctions& files = GetAudioKitFileFunctions();
    unsigned int size = 0;
    void* handle = nullptr;
    void* user = nullptr;
    EXPECT_EQ(files.open((folder + "/missing.resource").c_str(), 0, &size, &handle, &user), 23);
    ASSERT_EQ(files.open((folder + "/bytes.resource").c_str(), 0, &size, &handle, &user), 0);
    EXPECT_EQ(size, 5u);
    uint8_t buffer[8] = {};
    unsigned int got = 0;
    EXPECT_EQ(files.read(handle, buffer, 3, &got, nullptr), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(files.seek(handle, 1, nullptr), 0);
    EXPECT_EQ(files.read(handle, buffer, 8, &got, nullptr), 22) << "short of the request: end of file";
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(files.close(handle, nullptr), 0);
    // Handles the kit was never given.
    EXPECT_EQ(files.close(nullptr, nullptr), 19);
    EXPECT_EQ(files.read(nullptr, buffer, 1, &got, nullptr), 33);
    EXPECT_EQ(files.seek(nullptr, 0, nullptr), 33);
}

// The kit's output record takes the audio session from the player settings: recording wins over muting
// other applications, which also stops mixing with them; without settings the session is ambient and mixed.
TEST_F(AudioTest, TheOutputSessionFollowsThePlayerSettings)
{
    struct Case
    {
        bool settings, mute, record, speakers;
        int category;
        bool mixWithOthers;
    } cases[] = {
        {false, false, false, false, 1, true},
        {true, false, false, false, 1, true},
        {true, true, false, false, 2, false},
        {true, true, true, true, 4, false},
        {true, false, true, false, 4, true},
    };
    for (const Case& c : cases)
    {
        PlayerSettings* player = nullptr;
        if (c.settings)
        {
            player = ObjectProduce<PlayerSettings>();
            player->Reset();
            player->muteOtherAudioSources = c.mute;
            player->prepareIOSForRecording = c.record;
            player->forceIOSSpeakersWhenRecording = c.speakers;
            SetGameManager(kPlayerSettingsSlot, player);
        }
        StartManager();
        FMOD_IPHONE_EXTRADRIVERDATA session = {};
        ASSERT_EQ(manager->GetFMODSystem()->getOutputRecord(&session), FMOD_OK);
        EXPECT_EQ(session.sessionCategory, c.category) << c.mute << c.record;
        EXPECT_EQ(session.forceSpeakerOutput, c.speakers);
        EXPECT_EQ(session.forceMixWithOthers, c.mixWithOthers);
        DestroyObjectAndFree(manager);
        SetGameManager(kAudioManagerSlot, nullptr);
        manager = nullptr;
        if (player)
        {
            SetGameManager(kPlayerSettingsSlot, nullptr);
            DestroyObjectAndFree(player);
        }
    }
}

TEST_F(AudioTest, DisabledAudioMakesNoKitAndEveryQueryIsNeutral)
{
    manager = ObjectProduce<AudioManager>();
    SetGameManager(kAudioManagerSlot, manager);
    manager->Reset();
    manager->SetDisableAudio(true);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(manager->GetFMODSystem(), nullptr);
    EXPECT_EQ(manager->GetDSPClock(), 0u);
    EXPECT_EQ(manager->GetOutputSampleRate(), 0);
    EXPECT_EQ(manager->GetNumOutputDrivers(), 0);
    Write("clips.resource", MonoWav(std::vector<int16_t>(100, 1000)));
    AudioClip* clip = Clip(ClipRecord("tone", 0, 244, "clips.resource"));
    EXPECT_EQ(clip->GetSound(), nullptr);
    AudioSource* source = Source(clip);
    source->Play();
    EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioTest, CapturedMixOfTwoSourcesWithVolumePanAScheduledStartAndAPauseMatchesTheReference)
{
    // Two ramps, so a misplaced frame shows.
    std::vector<int16_t> a(2400), b(2400);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = static_cast<int16_t>(10 * (i + 1));
        b[i] = static_cast<int16_t>(-7 * (i + 1));
    }
    // The second clip at the first 16-byte aligned offset after the first, as the build places them.
    std::vector<uint8_t> resource = MonoWav(a);
    const uint32_t offsetB = static_cast<uint32_t>((resource.size() + 15) & ~size_t(15));
    resource.resize(offsetB, 0);
    const std::vector<uint8_t> second = MonoWav(b);
    resource.insert(resource.end(), second.begin(), second.end());
    Write("sharedassets0.resource", resource);
    const std::string capture = folder + "/mix.wav";
    BootConfigSetValue(GetBootConfig(), "audioCapture", capture.c_str());
    StartManager();

    AudioSource* first = Source(Clip(ClipRecord("a", 0, static_cast<uint32_t>(MonoWav(a).size()), "sharedassets0.resource")));
    AudioSource* other = Source(Clip(ClipRecord("b", offsetB, static_cast<uint32_t>(second.size()), "sharedassets0.resource")));
    first->SetVolume(0.5f);
    other->SetPan2D(1.0f);
    Advance(0.0);
    first->Play();
    other->Play(0.01); // at DSP time 0.01 s: frame 480
    Advance(0.02);     // frames 0..959
    first->Pause();
    Advance(0.01); // frames 960..1439: the first source holds its place
    first->UnPause();
    Advance(0.01); // frames 1440..1919
    manager->ReleaseBeforeDestroy();

    const std::vector<float> pcm = ReadCapture(capture);
    ASSERT_EQ(pcm.size(), 2u * 1920);
    const float centre = std::sqrt(0.5f);
    int errors = 0;
    for (size_t frame = 0; frame < 1920; ++frame)
    {
        // The first source: playing 0..959, paused 960..1439, then on from its frame 960.
        float left = 0.0f, right = 0.0f;
        long at = frame < 960 ? long(frame) : frame < 1440 ? -1 : long(frame) - 480;
        if (at >= 0)
        {
            const float v = a[at] / 32768.0f * 0.5f * centre;
            left += v;
            right += v;
        }
        // The second: from frame 480, panned fully right.
        if (frame >= 480)
            right += b[frame - 480] / 32768.0f;
        if (std::fabs(pcm[2 * frame] - left) > 1e-4f || std::fabs(pcm[2 * frame + 1] - right) > 1e-4f)
            if (++errors < 5)
                ADD_FAILURE() << "frame " << frame << ": " << pcm[2 * frame] << ", " << pcm[2 * frame + 1] << " instead of " << left
                              << ", " << right;
    }
    EXPECT_EQ(errors, 0);
}

TEST_F(AudioTest, ThreeDSourcesFallOffWithDistanceThroughTheChannelFactor)
{
    Write("clips.resource", MonoWav(std::vector<int16_t>(4800, 16384)));
    StartManager();
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    AudioListener* listener = ObjectProduce<AudioListener>();
    ear->AddComponentInternal(listener);
    ear->Activate();
    made.push_back(ear);
    AudioSource* source = Source(Clip(ClipRecord("tone", 0, 44 + 9600, "clips.resource")));
    source->SetSpatialBlend(1.0f);
    source->SetMinMaxDistance(1.0f, 500.0f);
    TransformSetLocalPosition(*source->GetGameObjectPtr()->QueryComponent<Transform>(), Vector3f(0, 0, 4));
    float peak = 0.0f;
    manager->GetFMODSystem()->setMixListener(
        [](const float* frames, unsigned int count, int, void* out) {
            for (unsigned int i = 0; i < count * 2; ++i)
                *static_cast<float*>(out) = std::max(*static_cast<float*>(out), std::fabs(frames[i]));
        },
        &peak);
    Advance(0.0);
    source->Play();
    Advance(0.01);
    // Logarithmic rolloff: min distance over distance, so a quarter of the level at 4 units, heard
    // straight ahead (equal in both ears).
    EXPECT_NEAR(source->GetLastAttenuation(), 0.25f, 1e-6f);
    EXPECT_NEAR(peak, 0.5f * 0.25f * std::sqrt(0.5f), 1e-4f);
}

// Until a listener exists a source stands at distance 0: full level, the curves at their start.
TEST_F(AudioTest, WithoutAListenerASourceIsHeardAtDistanceZero)
{
    Write("near.resource", MonoWav(std::vector<int16_t>(4800, 16384)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("near", 0, 44 + 9600, "near.resource")));
    source->SetSpatialBlend(1.0f);
    source->SetMinMaxDistance(1.0f, 500.0f);
    TransformSetLocalPosition(*source->GetGameObjectPtr()->QueryComponent<Transform>(), Vector3f(0, 0, 4));
    Advance(0.0);
    source->Play();
    Advance(0.01);
    EXPECT_EQ(source->GetLastAttenuation(), 1.0f);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    Advance(0.01);
    EXPECT_NEAR(source->GetLastAttenuation(), 0.25f, 1e-6f);
}

// The source's own motion, over the step's time, shifts the pitch of its channels (the kit's doppler is off),
// scaled by the spatial blend; the reverb zone mix becomes the channel's reverb send in millibels.
TEST_F(AudioTest, AMovingSourceShiftsItsPitchByDopplerAndSendsItsReverbZoneMix)
{
    Write("move.resource", MonoWav(std::vector<int16_t>(48000, 1000)));
    StartManager();
    TimeManager* time = ObjectProduce<TimeManager>();
    Object* previousTime = GetGameManagerByIndex(kTimeManagerSlot);
    SetGameManager(kTimeManagerSlot, time);
    time->ResetTime(true);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    AudioClip* clip = Clip(ClipRecord("move", 0, 44 + 96000, "move.resource"));
    struct Case
    {
        float blend, level, step; // step: units moved towards the listener in 0.02 s
        bool bypassReverb;
        float mix;
        float wantPitch;
        int32_t wantRoom;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, false, 1.1f, 390.0f / 340.0f, 1000},
        {0.5f, 2.0f, -1.0f, false, 0.5f, 0.5f + 0.5f * 240.0f / 340.0f, -602},
        {0.0f, 1.0f, 1.0f, false, 0.0f, 1.0f, -10000},
        {1.0f, 0.0f, 1.0f, true, 1.0f, 1.0f, -10000},
    };
    for (const Case& c : cases)
    {
        AudioSource* source = Source(clip);
        source->SetSpatialBlend(c.blend);
        source->SetDopplerLevel(c.level);
        source->SetReverbZoneMix(c.mix);
        source->SetBypassReverbZones(c.bypassReverb);
        Transform& at = *source->GetGameObjectPtr()->QueryComponent<Transform>();
        TransformSetLocalPosition(at, Vector3f(0, 0, 10));
        source->Play();
        s_Now += 0.02;
        time->Update();
        manager->Update();
        TransformSetLocalPosition(at, Vector3f(0, 0, 10 - c.step));
        s_Now += 0.02;
        time->Update();
        manager->Update();
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << " level " << c.level);
        EXPECT_NEAR(source->GetCachedVelocity().z, -c.step * 50.0f, 1e-2f);
        EXPECT_NEAR(source->GetCachedDopplerPitch(), c.wantPitch, 1e-4f);
        ASSERT_NE(source->GetChannel(), nullptr);
        FMOD::Channel* kit = source->GetChannel()->GetFMODChannel();
        ASSERT_NE(kit, nullptr);
        float frequency = 0.0f;
        kit->getFrequency(&frequency);
        EXPECT_NEAR(frequency, kRate * c.wantPitch, 0.05f);
        FMOD_VECTOR velocity = {};
        kit->get3DAttributes(nullptr, &velocity);
        EXPECT_NEAR(velocity.z, -c.step * 50.0f, 1e-2f);
        FMOD_REVERB_CHANNELPROPERTIES reverb = {};
        kit->getReverbProperties(&reverb);
        EXPECT_EQ(reverb.Room, c.wantRoom);
        source->Stop(true);
        // Resetting to defaults forgets what the updates cached.
        source->Reset();
        EXPECT_EQ(source->GetCachedVelocity(), Vector3f(0, 0, 0));
        EXPECT_EQ(source->GetCachedDopplerPitch(), 0.0f);
        EXPECT_EQ(source->GetCachedReverbRoom(), 0);
    }
    SetGameManager(kTimeManagerSlot, previousTime);
    DestroyObjectAndFree(time);
}

// A source on a rigid body, or under one, follows the physics step: its channels take their values in the
// fixed-step pass only. The choice is made once.
TEST_F(AudioTest, ASourceUnderARigidBodyUpdatesItsChannelsInTheFixedStepOnly)
{
    Write("body.resource", MonoWav(std::vector<int16_t>(4800, 1000)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("body", 0, 44 + 9600, "body.resource"));
    AudioSource* plain = Source(clip);
    AudioSource* carried = Source(clip);
    GameObject* body = ObjectProduce<GameObject>();
    body->AddComponentAtFront(ObjectProduce<Transform>());
    body->AddComponentInternal(ObjectProduce<Rigidbody>());
    body->Activate();
    made.insert(made.begin(), body);
    TransformSetParent(*carried->GetGameObjectPtr()->QueryComponent<Transform>(), body->QueryComponent<Transform>(), 0);
    plain->Play();
    carried->Play();
    Advance(0.01);
    EXPECT_EQ(plain->GetUpdateMode(), 2);
    EXPECT_EQ(carried->GetUpdateMode(), 1);
    carried->SetSpatialBlend(1.0f);
    carried->SetMinMaxDistance(1.0f, 500.0f);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    TransformSetLocalPosition(*body->QueryComponent<Transform>(), Vector3f(0, 0, 4));
    Advance(0.01);
    EXPECT_EQ(carried->GetLastAttenuation(), 1.0f) << "the frame pass leaves it alone";
    manager->FixedUpdate();
    EXPECT_NEAR(carried->GetLastAttenuation(), 0.25f, 1e-6f);
}

// A listener on or under a rigid body tells the kit where it is in the fixed step only: its velocity is
// the step's motion over the step's time, and the frame it keeps is the one it last sent.
TEST_F(AudioTest, AListenerUnderARigidBodySendsItsMotionInTheFixedStepAndKeepsTheFrameItSent)
{
    StartManager();
    TimeManager* time = ObjectProduce<TimeManager>();
    Object* previousTime = GetGameManagerByIndex(kTimeManagerSlot);
    SetGameManager(kTimeManagerSlot, time);
    time->ResetTime(true);
    GameObject* body = ObjectProduce<GameObject>();
    body->AddComponentAtFront(ObjectProduce<Transform>());
    body->AddComponentInternal(ObjectProduce<Rigidbody>());
    body->Activate();
    made.insert(made.begin(), body);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    TransformSetParent(*ear->QueryComponent<Transform>(), body->QueryComponent<Transform>(), 0);
    AudioListener* listener = ObjectProduce<AudioListener>();
    ear->AddComponentInternal(listener);
    ear->Activate();
    made.push_back(ear);
    auto sent = [&] {
        FMOD_VECTOR at = {}, velocity = {}, forward = {}, up = {};
        manager->GetFMODSystem()->get3DListenerAttributes(0, &at, &velocity, &forward, &up);
        return std::array<FMOD_VECTOR, 4>{at, velocity, forward, up};
    };
    for (int i = 0; i < 2; ++i)
    {
        s_Now += 0.02;
        time->Update();
        manager->Update();
    }
    EXPECT_EQ(listener->GetVelocityUpdateMode(), 1);
    TransformSetLocalPosition(*body->QueryComponent<Transform>(), Vector3f(0, 0, 1));
    manager->Update();
    EXPECT_EQ(sent()[0].z, 0.0f) << "the frame pass leaves it alone";
    EXPECT_EQ(listener->GetWorldMatrix().m_Data[14], 0.0f);
    manager->FixedUpdate();
    const std::array<FMOD_VECTOR, 4> now = sent();
    EXPECT_EQ(now[0].z, 1.0f);
    EXPECT_NEAR(now[1].z, 50.0f, 1e-3f);
    EXPECT_EQ(now[2].z, 1.0f);
    EXPECT_EQ(now[3].y, 1.0f);
    EXPECT_EQ(listener->GetWorldMatrix().m_Data[14], 1.0f);
    EXPECT_EQ(listener->GetPosition().z, 1.0f);
    // Reset to defaults empties the extension values and gives their storage back.
    listener->GetExtensionProperties().Add(1, 2, 0.5f);
    listener->Reset();
    EXPECT_EQ(listener->GetExtensionProperties().GetCount(), 0);
    EXPECT_EQ(listener->GetExtensionProperties().GetCapacity(), 0u);
    SetGameManager(kTimeManagerSlot, previousTime);
    DestroyObjectAndFree(time);
}

// A play starts at the source's start position; a manager pause moves both DSP-clock delays of a scheduled
// channel later by the ticks it lasted, the buffered values of a channel whose sound still opens included.
TEST_F(AudioTest, APlayStartsAtItsStartPositionAndAPauseMovesBothScheduledDelays)
{
    Write("shift.resource", MonoWav(std::vector<int16_t>(48000, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("shift", 0, 44 + 96000, "shift.resource")));
    source->SetStartPosition(1000);
    Advance(0.0);
    source->Play(3.0);
    SoundChannelInstance* channel = source->GetChannel();
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(channel->GetFMODChannel(), nullptr);
    unsigned int position = 0;
    channel->GetFMODChannel()->getPosition(&position, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(position, 1000u);
    Advance(0.01);
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, 500000);
    source->SetScheduledEnd(true);
    auto delay = [&](FMOD_DELAYTYPE type) {
        unsigned int hi = 0, lo = 0;
        channel->getDelay(type, &hi, &lo);
        return (static_cast<uint64_t>(hi) << 32) | lo;
    };
    const uint64_t start = delay(FMOD_DELAYTYPE_DSPCLOCK_START);
    EXPECT_EQ(start, static_cast<uint64_t>(3.0 * kRate));
    manager->SetPause(true);
    const uint64_t pausedAt = manager->GetDSPClock();
    Advance(0.02);
    const uint64_t ticks = manager->GetDSPClock() - pausedAt;
    manager->SetPause(false);
    ASSERT_GT(ticks, 0u);
    EXPECT_EQ(delay(FMOD_DELAYTYPE_DSPCLOCK_START), start + ticks);
    EXPECT_EQ(delay(FMOD_DELAYTYPE_DSPCLOCK_END), 500000u + ticks);
    // Kept by the kit channel too, not only by the wrapper.
    unsigned int hi = 0, lo = 0;
    channel->GetFMODChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_END, &hi, &lo);
    EXPECT_EQ(lo, 500000u + ticks);
}

// Joining the active list does not call off a scheduled start: a source played and then given a video sink in
// the same frame, or played on awake while it brings sinks back, still starts at the next update.
TEST_F(AudioTest, AScheduledPlayStartsAlthoughTheSourceJoinsTheActiveListBeforeTheUpdate)
{
    Write("joined.resource", MonoWav(std::vector<int16_t>(48000, 100)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("joined", 0, 44 + 96000, "joined.resource"));
    auto delay = [](SoundChannelInstance& channel) {
        unsigned int hi = 0, lo = 0;
        channel.getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
        return (static_cast<uint64_t>(hi) << 32) | lo;
    };

    AudioSource* source = Source(clip);
    Advance(0.0);
    source->Play(-0.5);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, kRate);
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(manager->IsScheduled(*source));
    const uint64_t clock = manager->GetDSPClock();
    Advance(0.001);
    SoundChannelInstance* channel = source->GetChannel();
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(channel->m_Paused) << "the schedule was applied";
    EXPECT_EQ(delay(*channel), clock + static_cast<uint64_t>(0.5 * kRate));
    EXPECT_TRUE(source->IsPlaying());

    // Enabled again while the world plays: the play on awake is scheduled, then the sinks come back.
    SetWorldPlayingFlag(true);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    source->SetPlayOnAwake(true);
    source->SetEnabled(false);
    source->SetEnabled(true);
    SetWorldPlayingFlag(false);
    channel = source->GetChannel();
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->m_Paused);
    Advance(0.001);
    EXPECT_FALSE(channel->m_Paused) << "the play on awake started";
    EXPECT_TRUE(source->IsPlaying());
    DestroyVideoAudioData(source, sink);
}

// A source that ignores the listener's pause follows the player's, also while the listener keeps the
// manager paused, and pause intervals count only while the manager is paused at all.
TEST_F(AudioTest, ASourceIgnoringTheListenerPauseFollowsThePlayerPauseWhileTheListenerPauses)
{
    Write("ignore.resource", MonoWav(std::vector<int16_t>(48000, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("ignore", 0, 44 + 96000, "ignore.resource")));
    source->SetIgnoreListenerPause(true);
    source->Play();
    Advance(0.01);
    SoundChannelInstance* channel = source->GetChannel();
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(channel->GetFMODChannel(), nullptr);
    auto kitPaused = [&] {
        bool paused = false;
        channel->GetFMODChannel()->getPaused(&paused);
        return paused;
    };
    const uint64_t accumulated = manager->GetAccumulatedPauseTicks();
    manager->SetPause(true);
    EXPECT_FALSE(kitPaused());
    const uint64_t pausedAt = manager->GetDSPClock();
    Advance(0.01);
    manager->SetPlayerPause(true);
    EXPECT_TRUE(kitPaused());
    Advance(0.01);
    manager->SetPlayerPause(false);
    EXPECT_FALSE(kitPaused());
    Advance(0.01);
    const uint64_t ticks = manager->GetDSPClock() - pausedAt;
    manager->SetPause(false);
    EXPECT_FALSE(kitPaused());
    EXPECT_EQ(manager->GetAccumulatedPauseTicks(), accumulated + ticks);
}

// The shared state's flags word, read by the mixing-thread code: every update marks it updated and says
// whether the player (not the listener) pauses, keeping the bits it does not own.
TEST_F(AudioTest, EveryUpdatePublishesThePlayerPauseInTheSharedFlags)
{
    StartManager();
    AudioDSPState& state = GetAudioDSPState();
    const uint32_t saved = state.flags;
    state.flags = 0x40u;
    struct Step
    {
        const char* what;
        bool listener, player;
        uint32_t flags;
    } steps[] = {
        {"running", false, false, 0x41u},
        {"paused by the listener", true, false, 0x41u},
        {"paused by the player as well", true, true, 0x43u},
        {"paused by the player alone", false, true, 0x43u},
        {"running again", false, false, 0x41u},
    };
    for (const Step& step : steps)
    {
        manager->SetPause(step.listener);
        manager->SetPlayerPause(step.player);
        manager->Update();
        EXPECT_EQ(state.flags, step.flags) << step.what;
    }
    state.flags = saved;
}
// A kit call the source checks is reported under the module's public path with the call's text.
TEST_F(AudioTest, ASourcesFailedKitCallNamesItsPublicPath)
{
    Write("checked.resource", MonoWav(std::vector<int16_t>(4800, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("checked", 0, 44 + 9600, "checked.resource")));
    source->Play();
    Advance(0.01);
    source->SetMinMaxDistance(1.0f, std::numeric_limits<float>::infinity());
    LogCapture log;
    source->SetVolume(0.5f); // pushes the values into the live channels
    EXPECT_TRUE(Logged(log, "Modules/Audio/Public/AudioSource("));
    EXPECT_TRUE(Logged(log, "Error executing channel.set3DMinMaxDistance(cache.minDistance, cache.maxDistance)"));
}

// Play on awake waits for the world to play; with no listener yet it is carried out by the next audio
// update, and a source that still cannot play then leaves the active list. Disabling a source gives its
// groups back; enabling it plays it again.
TEST_F(AudioTest, PlayOnAwakeWaitsForAListenerAndDisablingGivesTheGroupsBack)
{
    Write("awake.resource", MonoWav(std::vector<int16_t>(4800, 1000)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("awake", 0, 44 + 9600, "awake.resource"));
    auto awake = [&](AudioClip* withClip) {
        GameObject* go = ObjectProduce<GameObject>();
        go->AddComponentAtFront(ObjectProduce<Transform>());
        AudioSource* source = ObjectProduce<AudioSource>();
        source->Reset();
        source->SetClip(withClip);
        go->AddComponentInternal(source);
        go->Activate();
        made.push_back(go);
        return source;
    };
    // Outside play nothing starts by itself.
    SetWorldPlayingFlag(false);
    EXPECT_FALSE(awake(clip)->IsPlaying());
    SetWorldPlayingFlag(true);
    AudioSource* source = awake(clip);
    AudioSource* silent = awake(nullptr);
    EXPECT_TRUE(source->IsPlayPending());
    EXPECT_FALSE(source->IsPlaying());
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    Advance(0.01);
    EXPECT_FALSE(source->IsPlayPending());
    EXPECT_TRUE(source->IsPlaying());
    EXPECT_FALSE(silent->IsPlayPending());
    EXPECT_FALSE(manager->IsActiveSource(*silent)) << "a source with nothing to play leaves the list";

    ASSERT_NE(source->GetDryGroup(), nullptr);
    source->SetEnabled(false);
    EXPECT_EQ(source->GetDryGroup(), nullptr);
    EXPECT_EQ(source->GetChannel(), nullptr);
    source->SetEnabled(true);
    EXPECT_TRUE(source->IsPlaying()) << "with a listener it plays at once";
    EXPECT_NE(source->GetDryGroup(), nullptr);
    SetWorldPlayingFlag(false);
}

TEST_F(AudioTest, AClipRangeOutsideItsFileIsReportedAndStaysSilent)
{
    Write("short.resource", MonoWav(std::vector<int16_t>(10, 1)));
    StartManager();
    LogCapture log;
    AudioClip* clip = Clip(ClipRecord("cut", 16, 4000, "short.resource"));
    EXPECT_EQ(clip->GetSound(), nullptr);
    EXPECT_TRUE(Logged(log, "Audio clip 'cut' needs bytes 16 to 4016 of 'short.resource'"));
    AudioClip* outside = Clip(ClipRecord("escape", 0, 10, "../elsewhere.resource"));
    EXPECT_EQ(outside->GetSound(), nullptr);
    AudioSource* source = Source(clip);
    source->Play();
    Advance(0.01);
    EXPECT_FALSE(source->IsPlaying());
}

TEST_F(AudioTest, ClipsLoadedByAPlayOrUnloadedByAScriptGoBackToTheirStoredChoiceWhenPlayModeEnds)
{
    Write("lazy.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioClip* lazy = Clip(ClipRecord("lazy", 0, 44 + 960, "lazy.resource", false, false));
    AudioClip* eager = Clip(ClipRecord("eager", 0, 44 + 960, "lazy.resource"));
    ASSERT_EQ(lazy->GetSound(), nullptr);
    ASSERT_NE(eager->GetSound(), nullptr);
    Source(lazy)->Play();
    EXPECT_NE(lazy->GetSound(), nullptr);
    EXPECT_TRUE(eager->UnloadAudioData());
    EXPECT_EQ(eager->GetSound(), nullptr);
    // A play on awake put off for want of a listener loads its clip the same way.
    Write("deferred.resource", MonoWav(std::vector<int16_t>(480, 100)));
    AudioClip* deferred = Clip(ClipRecord("deferred", 0, 44 + 960, "deferred.resource", false, false));
    const bool wasPlaying = GetWorldPlayingFlag();
    SetWorldPlayingFlag(true);
    GameObject* go = ObjectProduce<GameObject>();
    go->AddComponentAtFront(ObjectProduce<Transform>());
    AudioSource* awake = ObjectProduce<AudioSource>();
    awake->Reset();
    awake->SetClip(deferred);
    go->AddComponentInternal(awake);
    go->Activate();
    made.push_back(go);
    SetWorldPlayingFlag(wasPlaying);
    EXPECT_TRUE(awake->IsPlayPending());
    EXPECT_NE(deferred->GetSound(), nullptr);

    SoundManager::OnExitPlayModeStatic();
    EXPECT_EQ(lazy->GetSound(), nullptr) << "a clip that does not preload is unloaded again";
    EXPECT_EQ(deferred->GetSound(), nullptr);
    EXPECT_NE(eager->GetSound(), nullptr) << "a preloading clip is loaded again";
}

TEST_F(AudioTest, APreloadingClipOpensItsSoundInTheLoadersPreparationAndTakesItWhenItWakes)
{
    const struct
    {
        const char* name;
        bool preload;
        int32_t loadType;
        bool opened;
    } cases[] = {
        {"preloaded", true, kDecompressOnLoad, true},
        {"compressed", true, kCompressedInMemory, true},
        {"lazy", false, kDecompressOnLoad, false},
        {"streamed", true, kStreaming, false},
    };
    StartManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".resource";
        Write(file, MonoWav(std::vector<int16_t>(48000, 100)));
        Bytes record = ClipRecord(c.name, 0, 44 + 96000, file.c_str(), false, c.preload);
        const size_t nameBytes = (4 + std::string(c.name).size() + 3) / 4 * 4;
        std::memcpy(&record.data[nameBytes], &c.loadType, 4);
        AudioClip* clip = ObjectProduce<AudioClip>();
        objects.push_back(clip);
        ASSERT_TRUE(ReadValueFromMemory(*clip, record.data.data(), record.data.size()));
        std::thread loader([clip] { clip->AwakeFromLoadThreaded(); });
        loader.join();
        EXPECT_EQ(clip->GetSound(), nullptr) << "the prepared sound is the clip's only once it wakes";
        // The file is gone before the wake-up: only a sound opened in the preparation can play.
        std::remove((folder + "/" + file).c_str());
        clip->AwakeFromLoad(kDidLoadThreaded);
        EXPECT_EQ(clip->GetSound() != nullptr, c.opened);
    }
    // A prepared sound that is never taken goes with its clip.
    Write("orphan.resource", MonoWav(std::vector<int16_t>(480, 100)));
    AudioClip* orphan = ObjectProduce<AudioClip>();
    const Bytes record = ClipRecord("orphan", 0, 44 + 960, "orphan.resource");
    ASSERT_TRUE(ReadValueFromMemory(*orphan, record.data.data(), record.data.size()));
    orphan->AwakeFromLoadThreaded();
    DestroyObjectAndFree(orphan);
}

// A pitch beyond the stored range is the script's to keep: only a wake-up from a file repairs stored values.
TEST_F(AudioTest, OnlyAWakeFromAFileClampsTheSourcesSettings)
{
    Write("clips.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("tone", 0, 44 + 960, "clips.resource")));
    GameObject* go = source->GetGameObjectPtr();
    const struct
    {
        const char* wake;
        std::function<void()> run;
        float pitch;
    } cases[] = {
        {"activation", [&] { go->Deactivate(); go->Activate(); }, 5.0f},
        {"kit reload", [&] { manager->ReloadFMOD(); }, 5.0f},
        {"load", [&] { source->AwakeFromLoad(kDidLoadThreaded); }, 3.0f},
    };
    for (const auto& c : cases)
    {
        source->SetPitch(5.0f);
        c.run();
        EXPECT_EQ(source->GetPitch(), c.pitch) << c.wake;
    }
}

TEST_F(AudioTest, PitchAndPlayGuardsAndTheModuleAnswersWithoutAManager)
{
    Write("clips.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("tone", 0, 44 + 960, "clips.resource")));
    LogCapture log;
    source->SetPitch(INFINITY);
    source->SetPitch(NAN);
    EXPECT_EQ(source->GetPitch(), 1.0f);
    EXPECT_TRUE(Logged(log, "Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!"));
    EXPECT_TRUE(Logged(log, "Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!"));
    source->GetGameObjectPtr()->Deactivate();
    source->Play();
    EXPECT_TRUE(Logged(log, "Can not play a disabled audio source"));
    source->GetGameObjectPtr()->Activate();
    source->Play();
    EXPECT_TRUE(source->IsPlaying());
    Advance(0.0);
    Advance(0.02); // the clip lasts 0.01 s
    Advance(0.0);
    EXPECT_FALSE(source->IsPlaying());

    // The module's life: the interface and the three audio steps come and go with it.
    GlobalCallbacks callbacks;
    RegisterAudioModule(callbacks);
    callbacks.initialize.Invoke();
    IAudio* audio = GetAudioInterface();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(audio) % 16, 0u);
    for (PlayerLoopSlot slot : {kPlayerLoopAudioFixedUpdate, kPlayerLoopAudioUpdate, kPlayerLoopAudioRenderStep})
        EXPECT_NE(GetPlayerLoopStep(slot), nullptr);
    struct Extension
    {
        const char* text;
        bool supported;
    } extensions[] = {{"ogg", true}, {"WAV", true}, {"xm", true}, {"mp3", false}, {"MP3", false}, {"", false}, {"clip.ogg", false}, {"aiff", false}, {"oga", false}};
    for (const Extension& e : extensions)
        EXPECT_EQ(audio->IsAudioTypeSupported(e.text), e.supported) << e.text;
    DestroyObjectAndFree(manager);
    SetGameManager(kAudioManagerSlot, nullptr);
    manager = nullptr;
    EXPECT_EQ(audio->GetDSPClock(), 0u);
    EXPECT_FALSE(audio->SetOutputDevice(nullptr));
    EXPECT_TRUE(audio->IsAudioDisabled());
    callbacks.cleanup.Invoke();
    EXPECT_EQ(GetAudioInterface(), nullptr);
    EXPECT_EQ(GetPlayerLoopStep(kPlayerLoopAudioUpdate), nullptr);
}

namespace
{
void PutFloat(Bytes& b, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    b.u32(bits);
}

// A stored curve: its keys as (time, value) with flat slopes, clamped wrap modes, default rotation order.
void PutCurve(Bytes& b, std::initializer_list<std::pair<float, float>> keys)
{
    b.u32(static_cast<uint32_t>(keys.size()));
    for (const auto& key : keys)
    {
        PutFloat(b, key.first);
        PutFloat(b, key.second);
        PutFloat(b, 0.0f);
        PutFloat(b, 0.0f);
    }
    b.u32(2).u32(2).u32(4);
}
} // namespace

namespace
{
// A version-4 source record with the given distances and curves; every other field at its reset value.
Bytes SourceRecord(float doppler, float minDistance, float maxDistance, float pan, std::initializer_list<std::pair<float, float>> rolloff,
    std::initializer_list<std::pair<float, float>> panLevel)
{
    Bytes b;
    b.u32(0).u64(0).u8(1).u8(0).u8(0).u8(0); // m_GameObject, m_Enabled, align
    b.u32(0).u64(0).u32(0).u64(0);             // OutputAudioMixerGroup, m_audioClip
    b.u8(1).u8(0).u8(0).u8(0);                 // m_PlayOnAwake, align
    PutFloat(b, 1.0f);
    PutFloat(b, 1.0f);
    b.u8(0).u8(0).u8(0).u8(0);
    b.u32(128);
    PutFloat(b, doppler);
    PutFloat(b, minDistance);
    PutFloat(b, maxDistance);
    PutFloat(b, pan);
    b.u32(0).u8(0).u8(0).u8(0).u8(0);
    PutCurve(b, rolloff);
    PutCurve(b, panLevel);
    PutCurve(b, {{0.0f, 0.0f}, {50.0f, 0.5f}});
    PutCurve(b, {{0.0f, 1.0f}});
    return b;
}

// Reads the record as data stored under the given version, with fields renamed as that version named them.
void ReadAsVersion(AudioSource& source, const Bytes& record, int16_t version, std::initializer_list<std::pair<const char*, const char*>> renames)
{
    AudioSource* shape = ObjectProduce<AudioSource>();
    TypeTree tree;
    BuildTypeTree(*shape, "AudioSource", tree, 0);
    DestroyObjectAndFree(shape);
    tree.Node(0).m_Version = version;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        for (const auto& rename : renames)
            if (tree.Node(i).m_Level == 1 && std::strcmp(tree.GetString(tree.Node(i).m_NameStrOffset), rename.first) == 0)
                tree.SetName(i, rename.second);
    MemoryCacheReader cache(record.data.data(), record.data.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, record.data.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(source, "Base", "AudioSource");
}
} // namespace

TEST_F(AudioTest, OlderStoredSourcesHaveTheirCurvesBroughtToNormalizedDistance)
{
    // Version 2 kept the rolloff, spatial blend and spread curves over absolute distance.
    AudioSource* v2 = ObjectProduce<AudioSource>();
    objects.push_back(v2);
    ReadAsVersion(*v2, SourceRecord(1.0f, 1.0f, 100.0f, 0.0f, {{0.0f, 1.0f}, {50.0f, 0.5f}}, {{0.0f, 1.0f}}), 2, {});
    ASSERT_EQ(v2->GetRolloffCurve().m_Curve.size(), 2u);
    EXPECT_FLOAT_EQ(v2->GetRolloffCurve().m_Curve[1].time, 0.5f);
    EXPECT_EQ(v2->GetRolloffMode(), 0);
    // An upgraded source whose clip is not marked 3D keeps playing 2D.
    AudioClip* clip = ObjectProduce<AudioClip>();
    objects.push_back(clip);
    v2->SetClip(clip);
    v2->CheckConsistency();
    EXPECT_EQ(v2->GetPanLevelCurve().m_Curve[0].value, 0.0f);
    EXPECT_EQ(v2->GetReverbZoneMixCurve().m_Curve[0].value, 0.0f);

    // Version 1 stored a volume range and a rolloff factor (here in the places of three later floats).
    const struct
    {
        float maxDistance;
        size_t keys;
    } cases[] = {{500.0f, 15}, {0.1f, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxDistance);
        // The first form stored no distances: the object's own maximum distance shapes the curve.
        AudioSource* v1 = ObjectProduce<AudioSource>();
        objects.push_back(v1);
        v1->SetMinMaxDistance(0.0f, c.maxDistance);
        ReadAsVersion(*v1, SourceRecord(0.0f, 1.0f, 77.0f, 1.0f, {{0.0f, 1.0f}}, {{0.0f, 1.0f}}), 1,
            {{"DopplerLevel", "m_MinVolume"}, {"MinDistance", "m_MaxVolume"}, {"Pan2D", "m_RolloffFactor"}});
        EXPECT_EQ(v1->GetRolloffMode(), 2);
        EXPECT_EQ(v1->GetMaxDistance(), c.maxDistance);
        const dynamic_array<StoredKeyframe>& keys = v1->GetRolloffCurve().m_Curve;
        ASSERT_EQ(keys.size(), c.keys);
        EXPECT_EQ(keys[0].time, 0.0f);
        EXPECT_EQ(keys[0].value, 1.0f);
        EXPECT_FLOAT_EQ(keys.back().time, 1.0f);
        EXPECT_FLOAT_EQ(keys.back().value, std::min(1.0f, 1.0f / c.maxDistance));
        if (c.keys > 2)
        {
            EXPECT_FLOAT_EQ(keys[1].time, 0.1f / c.maxDistance);
            EXPECT_FLOAT_EQ(keys[c.keys - 2].time, 409.6f / c.maxDistance);
            EXPECT_FLOAT_EQ(keys[c.keys - 2].value, 1.0f / 409.6f);
        }
    }
}

TEST_F(AudioTest, SourceCurvesSampleAsCubicSegmentsAndWithoutADistanceTheirFirstKey)
{
    AudioSource* source = ObjectProduce<AudioSource>();
    objects.push_back(source);
    source->Reset();
    // The empty rolloff becomes (0, 1) and (1, 0) with flat slopes: a smooth fall, not a straight line.
    const struct
    {
        float t, value;
    } samples[] = {{0.0f, 1.0f}, {0.25f, 0.84375f}, {0.5f, 0.5f}, {0.75f, 0.15625f}, {1.0f, 0.0f}, {2.0f, 0.0f}};
    for (const auto& s : samples)
        EXPECT_NEAR(source->EvaluateRolloffCurve(s.t), s.value, 1e-5f) << s.t;
    EXPECT_EQ(source->GetRolloffCurve().Sample(250.0f, 500.0f), source->EvaluateRolloffCurve(0.5f));
    EXPECT_EQ(source->GetRolloffCurve().Sample(250.0f, 0.0f), 1.0f);
}

TEST_F(AudioTest, StoredSourceRecordIsReadFieldByFieldAndItsValuesAreClamped)
{
    // Spelled from the source's field table: the component and behaviour parts, then version 4's fields.
    Bytes b;
    b.u32(0).u64(0); // m_GameObject
    b.u8(1).u8(0).u8(0).u8(0); // m_Enabled, align
    b.u32(0).u64(0); // OutputAudioMixerGroup
    b.u32(0).u64(0); // m_audioClip
    b.u8(0).u8(0).u8(0).u8(0); // m_PlayOnAwake, align
    PutFloat(b, 2.0f); // m_Volume: clamped to 1
    PutFloat(b, -5.0f); // m_Pitch: clamped to -3
    b.u8(1).u8(1).u8(0).u8(0); // Loop, Mute, Spatialize, SpatializePostEffects
    b.u32(300); // Priority: clamped to 256
    PutFloat(b, 9.0f); // DopplerLevel: clamped to 5
    PutFloat(b, 4.0f); // MinDistance
    PutFloat(b, 2.0f); // MaxDistance: raised past MinDistance
    PutFloat(b, -0.5f); // Pan2D
    b.u32(1); // rolloffMode: linear
    b.u8(0).u8(1).u8(0).u8(0); // BypassEffects, BypassListenerEffects, BypassReverbZones, align
    PutCurve(b, {}); // rolloffCustomCurve: empty gets (0, 1) and (1, 0)
    PutCurve(b, {{0.0f, 1.5f}}); // panLevelCustomCurve: one key clamped to 1
    PutCurve(b, {{0.0f, 0.25f}, {1.0f, 0.75f}}); // spreadCustomCurve
    PutCurve(b, {{0.0f, 1.0f}}); // reverbZoneMixCustomCurve
    AudioSource* source = ObjectProduce<AudioSource>();
    objects.push_back(source);
    ASSERT_TRUE(ReadValueFromMemory(*source, b.data.data(), b.data.size()));
    source->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(source->GetVolume(), 1.0f);
    EXPECT_EQ(source->GetPitch(), -3.0f);
    EXPECT_TRUE(source->GetLoop());
    EXPECT_EQ(source->GetRolloffMode(), 1);
    EXPECT_EQ(source->GetMinDistance(), 4.0f);
    EXPECT_GT(source->GetMaxDistance(), 4.0f);
    EXPECT_LT(source->GetMaxDistance(), 4.001f);
    EXPECT_EQ(source->EvaluateRolloffCurve(0.0f), 1.0f);
    EXPECT_EQ(source->EvaluateRolloffCurve(0.5f), 0.5f);
    EXPECT_EQ(source->EvaluateRolloffCurve(1.0f), 0.0f);
    // What goes out is what came in, after the clamps.
    dynamic_array<uint8_t> written(kMemTempAlloc);
    WriteValueToMemory(*source, written);
    AudioSource* again = ObjectProduce<AudioSource>();
    objects.push_back(again);
    ASSERT_TRUE(ReadValueFromMemory(*again, written.data(), written.size()));
    EXPECT_EQ(again->GetPitch(), -3.0f);
    EXPECT_EQ(again->EvaluateRolloffCurve(0.5f), 0.5f);
    // The type tree names the references by the classes they point at.
    TypeTree tree;
    BuildTypeTree(*again, "AudioSource", tree, 0);
    EXPECT_EQ(tree.Node(0).m_Version, 4);
    std::map<std::string, std::string> types;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        if (tree.Node(i).m_Level == 1)
            types[tree.GetString(tree.Node(i).m_NameStrOffset)] = tree.GetString(tree.Node(i).m_TypeStrOffset);
    EXPECT_EQ(types["OutputAudioMixerGroup"], "PPtr<AudioMixerGroup>");
    EXPECT_EQ(types["m_audioClip"], "PPtr<AudioClip>");
    EXPECT_EQ(types["rolloffCustomCurve"], "AnimationCurve");
}


// A video track's samples play through the source: after 64 frames of silence they fade in over 64 frames,
// then play as written; dropping what is buffered fades out to silence. The ring holds between one and two
// seconds.
TEST_F(AudioTest, VideoSinksPlayTheirSamplesThroughTheSourceAndDropWhatIsDiscarded)
{
    const std::string capture = folder + "/sink.wav";
    BootConfigSetValue(GetBootConfig(), "audioCapture", capture.c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    source->SetVolume(0.5f);
    EXPECT_EQ(CreateVideoAudioData(nullptr, 2, kRate), nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, kRate);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(VideoAudioDataFreeFrames(sink), 65536u); // 524288 bytes of stereo float
    std::vector<float> ramp(2 * 960);
    for (size_t f = 0; f < 960; ++f)
        ramp[2 * f] = ramp[2 * f + 1] = 0.001f * static_cast<float>(f + 1);
    EXPECT_EQ(VideoAudioDataWrite(sink, ramp.data(), 960), 960u);
    Advance(0.0);
    Advance(0.01); // 480 frames
    VideoAudioDataCountSubmittedFrames(sink);
    Advance(0.01);
    DestroyVideoAudioData(source, sink);
    manager->ReleaseBeforeDestroy();

    const std::vector<float> pcm = ReadCapture(capture);
    ASSERT_EQ(pcm.size(), 2u * 960);
    for (size_t f = 0; f < 64; ++f)
        ASSERT_EQ(pcm[2 * f], 0.0f) << f;
    // Fading in along the raised cosine: frame j of the data at 0.5 - 0.5 cos(j pi / 64).
    for (size_t j : {16, 32, 48})
        EXPECT_NEAR(pcm[2 * (64 + j)], 0.5f * ramp[2 * j] * (0.5f - 0.5f * std::cos(j * M_PI / 64)), 1e-4) << j;
    for (size_t f : {128, 300, 479})
    {
        EXPECT_NEAR(pcm[2 * f], 0.5f * ramp[2 * (f - 64)], 1e-4) << f;
        EXPECT_NEAR(pcm[2 * f + 1], 0.5f * ramp[2 * (f - 64) + 1], 1e-4) << f;
    }
    // The rest was dropped: its first frames fade out, then silence.
    EXPECT_LT(std::fabs(pcm[2 * 500]), 0.5f * ramp[2 * (500 - 64)]);
    // (the channel's resampler holds a frame or two of look-ahead)
    for (size_t f = 480 + 64 + 8; f < 960; ++f)
        ASSERT_EQ(pcm[2 * f], 0.0f) << f;
}

// A source that leaves the managers silences its video sinks; enabled again, it routes them back and they
// are heard.
TEST_F(AudioTest, ADisabledSourceMutesItsVideoSinksAndEnablingItBringsThemBack)
{
    const std::string capture = folder + "/muted.wav";
    BootConfigSetValue(GetBootConfig(), "audioCapture", capture.c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, kRate);
    ASSERT_NE(sink, nullptr);
    const std::vector<float> level(2 * 4000, 0.25f);
    ASSERT_EQ(VideoAudioDataWrite(sink, level.data(), 4000), 4000u);
    Advance(0.0);
    Advance(0.01);
    source->SetEnabled(false);
    Advance(0.01);
    source->SetEnabled(true);
    Advance(0.01);
    DestroyVideoAudioData(source, sink);
    manager->ReleaseBeforeDestroy();

    const std::vector<float> pcm = ReadCapture(capture);
    ASSERT_EQ(pcm.size(), 2u * 1440);
    for (size_t f : {200, 479, 1100, 1439})
        EXPECT_NEAR(pcm[2 * f], 0.25f, 1e-4) << f;
    for (size_t f = 480 + 8; f < 960; ++f)
        ASSERT_EQ(pcm[2 * f], 0.0f) << f;
}

// The producer writes whole frames on its own thread while the mixer reads them: no frame is ever torn
// (both channels of every frame carry the same value) and nothing is read twice.
TEST_F(AudioTest, ConcurrentVideoSinkWritesNeverTearAFrame)
{
    const std::string capture = folder + "/spsc.wav";
    BootConfigSetValue(GetBootConfig(), "audioCapture", capture.c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, 8000);
    ASSERT_NE(sink, nullptr);
    const uint32_t total = 24000;
    std::atomic<bool> done{false};
    std::thread producer([sink, &done] {
        std::vector<float> block(2 * 100);
        for (uint32_t written = 0; written < total;)
        {
            for (uint32_t f = 0; f < 100; ++f)
                block[2 * f] = block[2 * f + 1] = static_cast<float>((written + f) % 1000) / 1000.0f;
            const uint32_t taken = VideoAudioDataWrite(sink, block.data(), 100);
            if (taken < 100)
            {
                // Re-send what was not taken next round, from the frame it stopped at.
                written += taken;
                std::this_thread::yield();
                continue;
            }
            written += taken;
        }
        done.store(true);
    });
    // The mix drains the ring as the producer fills it: three seconds of audio, ten milliseconds a step.
    Advance(0.0);
    for (int i = 0; i < 2000 && !done.load(); ++i)
        Advance(0.01);
    producer.join();
    DestroyVideoAudioData(source, sink);
    manager->ReleaseBeforeDestroy();
    const std::vector<float> pcm = ReadCapture(capture);
    ASSERT_FALSE(pcm.empty());
    for (size_t f = 0; f + 1 < pcm.size() / 2; ++f)
        ASSERT_EQ(pcm[2 * f], pcm[2 * f + 1]) << f;
}

namespace
{
float FadeGainAt(uint32_t i) { return static_cast<float>(0.5 - 0.5 * std::cos(i * M_PI / 64)); }
} // namespace

// The ring holds between one and two seconds: the largest power of two not above channels x rate x 8 - 1.
TEST(VideoAudioRing, CapacityIsTheLargestPowerOfTwoBelowTwoSecondsOfFloatAudio)
{
    struct Case
    {
        int32_t channels, rate;
        uint32_t bytes;
    } cases[] = {{2, 44100, 524288}, {2, 48000, 524288}, {6, 100, 4096}, {1, 8000, 32768}, {1, 1, 4}};
    for (const Case& c : cases)
    {
        VideoAudioData sink(c.channels, c.rate);
        EXPECT_EQ(sink.m_Buffer.capacity, c.bytes) << c.channels << " x " << c.rate;
        EXPECT_EQ(VideoAudioDataFreeFrames(&sink), c.bytes / (4u * c.channels));
    }
}

// Six channels make 24-byte frames, which a power-of-two storage never divides: both sides step over the
// short tail at the end, so every frame read is one the writer wrote, whole and in order, lap after lap.
TEST(VideoAudioRing, FramesNeverStraddleTheEndOfTheStorage)
{
    AudioRingBuffer ring(4096, kMemAudio);
    const uint32_t channels = 6;
    std::vector<float> in(channels * 37), out(channels * 23);
    uint32_t written = 0, read = 0;
    for (int step = 0; step < 2000; ++step)
    {
        for (uint32_t f = 0; f < 37; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                in[f * channels + c] = static_cast<float>((written + f) * 8 + c);
        written += ring.Write(in.data(), channels * 37, channels) / channels;
        const uint32_t got = ring.Read(out.data(), channels * 23, channels) / channels;
        for (uint32_t f = 0; f < got; ++f, ++read)
            for (uint32_t c = 0; c < channels; ++c)
                ASSERT_EQ(out[f * channels + c], static_cast<float>(read * 8 + c)) << "frame " << read;
    }
    EXPECT_GT(read, 4096u * 8 / 24); // several laps
}

// Fades multiply whole frames by the 64-entry raised cosine, stretched over fewer frames when a run is short.
TEST(VideoAudioRing, FadesStretchTheTableOverShortRuns)
{
    struct Case
    {
        bool in;
        uint32_t frames, frame;
        float gain;
    } cases[] = {
        {true, 64, 10, FadeGainAt(10)},
        {false, 64, 10, FadeGainAt(53)},
        {true, 16, 3, FadeGainAt(12)},
        {false, 16, 3, FadeGainAt(51)},
        {true, 3, 1, FadeGainAt(21) + (64.0f / 3 - 21) * (FadeGainAt(42) - FadeGainAt(21))},
        {false, 3, 2, FadeGainAt(21) + (128.0f / 3 - 42) * (FadeGainAt(0) - FadeGainAt(21))},
        {false, 100, 35, 1.0f}, // before the last 64 frames
        {false, 100, 36, FadeGainAt(63)},
        {false, 100, 99, 0.0f},
    };
    AudioFader fader(2);
    for (const Case& c : cases)
    {
        std::vector<float> samples(2 * c.frames, 1.0f);
        if (c.in)
            fader.FadeIn(samples.data(), static_cast<uint32_t>(samples.size()));
        else
            fader.FadeOut(samples.data(), static_cast<uint32_t>(samples.size()));
        EXPECT_NEAR(samples[2 * c.frame], c.gain, 1e-6) << c.in << " " << c.frames << " " << c.frame;
        EXPECT_EQ(samples[2 * c.frame + 1], samples[2 * c.frame]);
    }
}

// The sink's own channel: the unit "Video Audio" plays looping and 3D at the track's rate in the source's dry
// group (made for it on a source that never played), unpaused; a muted source keeps it muted.
TEST_F(AudioTest, AVideoSinkPlaysItsUnitInTheSourcesDryGroup)
{
    BootConfigSetValue(GetBootConfig(), "audioCapture", (folder + "/kit.wav").c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    ASSERT_EQ(source->GetDryGroup(), nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, 22050);
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(source->GetDryGroup(), nullptr);
    FMOD::Channel* channel = sink->m_Channel->GetFMODChannel();
    ASSERT_NE(channel, nullptr);
    FMOD::ChannelGroup* group = nullptr;
    FMOD_MODE mode = 0;
    float frequency = 0.0f;
    bool paused = true;
    char name[32] = {};
    EXPECT_EQ(channel->getChannelGroup(&group), FMOD_OK);
    EXPECT_EQ(group, source->GetDryGroup());
    EXPECT_EQ(channel->getMode(&mode), FMOD_OK);
    EXPECT_EQ(mode & (FMOD_LOOP_NORMAL | FMOD_3D), static_cast<FMOD_MODE>(FMOD_LOOP_NORMAL | FMOD_3D)); // the kit keeps no software bit
    EXPECT_EQ(channel->getFrequency(&frequency), FMOD_OK);
    EXPECT_EQ(frequency, 22050.0f);
    EXPECT_EQ(channel->getPaused(&paused), FMOD_OK);
    EXPECT_FALSE(paused);
    ASSERT_NE(sink->m_Dsp, nullptr);
    EXPECT_EQ(sink->m_Dsp->getInfo(name, nullptr, nullptr, nullptr, nullptr), FMOD_OK);
    EXPECT_STREQ(name, "Video Audio");
    EXPECT_EQ(source->GetVideoSinkCount(), 1u);

    source->SetMute(true);
    VideoAudioData* quiet = CreateVideoAudioData(source, 1, 22050);
    ASSERT_NE(quiet, nullptr);
    bool mute = false;
    EXPECT_EQ(quiet->m_Channel->GetFMODChannel()->getMute(&mute), FMOD_OK);
    EXPECT_TRUE(mute);

    // Released with its source, a sink is stopped and detached; the video side frees it.
    source->ReleaseVideoSinks();
    EXPECT_EQ(source->GetVideoSinkCount(), 0u);
    for (VideoAudioData* gone : {sink, quiet})
    {
        EXPECT_TRUE(VideoAudioDataIsDetached(gone));
        EXPECT_EQ(gone->m_Dsp, nullptr);
        EXPECT_FALSE(gone->m_Channel.IsValid());
        EXPECT_EQ(VideoAudioDataWrite(gone, std::vector<float>(2, 1.0f).data(), 1), 0u);
        DeleteVideoAudioData(gone);
    }
    manager->ReleaseBeforeDestroy();
}

// The channel is 3D, so the source's distance rolloff applies to the video's sound as to its clip's.
TEST_F(AudioTest, AVideoSinkFallsOffWithTheSourcesDistance)
{
    BootConfigSetValue(GetBootConfig(), "audioCapture", (folder + "/far.wav").c_str());
    StartManager();
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    AudioSource* source = Source(nullptr);
    source->SetSpatialBlend(1.0f);
    source->SetMinMaxDistance(1.0f, 500.0f);
    TransformSetLocalPosition(*source->GetGameObjectPtr()->QueryComponent<Transform>(), Vector3f(0, 0, 4));
    VideoAudioData* sink = CreateVideoAudioData(source, 1, kRate);
    ASSERT_NE(sink, nullptr);
    const std::vector<float> level(4000, 0.5f);
    ASSERT_EQ(VideoAudioDataWrite(sink, level.data(), 4000), 4000u);
    float peak = 0.0f;
    manager->GetFMODSystem()->setMixListener(
        [](const float* frames, unsigned int count, int, void* out) {
            for (unsigned int i = 0; i < count * 2; ++i)
                *static_cast<float*>(out) = std::max(*static_cast<float*>(out), std::fabs(frames[i]));
        },
        &peak);
    Advance(0.0);
    Advance(0.02);
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 0.5f * 0.25f + 1e-4f); // a quarter of the level at 4 units
    manager->GetFMODSystem()->setMixListener(nullptr, nullptr);
    DestroyVideoAudioData(source, sink);
    EXPECT_EQ(source->GetVideoSinkCount(), 0u);
    manager->ReleaseBeforeDestroy();
}

// No free kit channel: the play is reported under the source's path, the new unit goes and no sink is made.
TEST_F(AudioTest, AVideoSinkWithoutAChannelIsNotMade)
{
    BootConfigSetValue(GetBootConfig(), "audioCapture", (folder + "/full.wav").c_str());
    manager = ObjectProduce<AudioManager>();
    SetGameManager(kAudioManagerSlot, manager);
    manager->Reset();
    manager->SetSettings(1.0f, kRate, 256, 1, 1);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(manager->GetFMODSystem(), nullptr);
    AudioSource* source = Source(nullptr);
    VideoAudioData* first = CreateVideoAudioData(source, 2, kRate);
    ASSERT_NE(first, nullptr);
    LogCapture log;
    EXPECT_EQ(CreateVideoAudioData(source, 2, kRate), nullptr);
    EXPECT_TRUE(Logged(log, "Modules/Audio/Public/AudioSource("));
    EXPECT_TRUE(Logged(log, "Error executing system->playDSP(FMOD_CHANNEL_FREE, customdsp, true, &customchannel)"));
    EXPECT_EQ(source->GetVideoSinkCount(), 1u);
    DestroyVideoAudioData(source, first);
    manager->ReleaseBeforeDestroy();
}

// The mixer's block, read straight from the sink: an empty ring is silence that leaves the fade state alone;
// a block that drains the ring ends with a fade-out; data after it waits 64 frames of silence, carried over
// short blocks, and fades in.
TEST_F(AudioTest, VideoSinkBlocksFadeAtUnderflowAndAfterSilence)
{
    BootConfigSetValue(GetBootConfig(), "audioCapture", (folder + "/blocks.wav").c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 2, kRate);
    ASSERT_NE(sink, nullptr);
    const std::vector<float> ones(2 * 400, 1.0f);
    std::vector<float> out;
    const auto read = [&](uint32_t frames) {
        out.assign(2 * frames, -1.0f);
        VideoAudioDataRead(sink, out.data(), 2 * frames);
    };

    for (bool fadedOut : {false, true})
    {
        sink->m_Fader.fadedOut = fadedOut;
        read(32);
        EXPECT_EQ(out, std::vector<float>(64, 0.0f));
        EXPECT_EQ(sink->m_Fader.fadedOut, fadedOut);
    }

    sink->m_Fader.fadedOut = false;
    ASSERT_EQ(VideoAudioDataWrite(sink, ones.data(), 100), 100u);
    read(100);
    EXPECT_EQ(out[2 * 35], 1.0f);
    EXPECT_NEAR(out[2 * 36], FadeGainAt(63), 1e-6);
    EXPECT_EQ(out[2 * 99], 0.0f);
    EXPECT_TRUE(sink->m_Fader.fadedOut);

    // Four 16-frame blocks are the silence; the fifth finds data and fades in over its 16 frames.
    ASSERT_EQ(VideoAudioDataWrite(sink, ones.data(), 200), 200u);
    for (int block = 0; block < 4; ++block)
    {
        read(16);
        EXPECT_EQ(out, std::vector<float>(32, 0.0f)) << block;
    }
    EXPECT_EQ(VideoAudioDataFreeFrames(sink), 65536u - 200);
    read(16);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[2 * 3], FadeGainAt(12), 1e-6);
    EXPECT_FALSE(sink->m_Fader.fadedOut);
    read(100);
    EXPECT_EQ(out, std::vector<float>(200, 1.0f));
    DestroyVideoAudioData(source, sink);
    manager->ReleaseBeforeDestroy();
}

// Dropping the buffered frames: the first 64 fade out, the rest is passed over in whole frames (also across
// the end of a 6-channel storage), and a drop larger than what is buffered goes on eating new data.
TEST_F(AudioTest, VideoSinkDropsWholeFramesUntilTheCountIsUsedUp)
{
    BootConfigSetValue(GetBootConfig(), "audioCapture", (folder + "/skip.wav").c_str());
    StartManager();
    AudioSource* source = Source(nullptr);
    VideoAudioData* sink = CreateVideoAudioData(source, 6, 100); // 4096 bytes: 170 frames and 16 over
    ASSERT_NE(sink, nullptr);
    AudioRingBuffer& ring = sink->m_Buffer;
    std::vector<float> frames(6 * 100, 1.0f), out(6 * 64);
    // Reader and writer at frame 100 (byte 2400); 100 frames then run over the end (70 before it).
    ASSERT_EQ(VideoAudioDataWrite(sink, frames.data(), 100), 100u);
    ASSERT_EQ(ring.Read(frames.data(), 6 * 100, 6), 600u);
    ASSERT_EQ(VideoAudioDataWrite(sink, frames.data(), 100), 100u);
    EXPECT_EQ(ring.write.load(), 4096u + 720);
    VideoAudioDataCountSubmittedFrames(sink);
    EXPECT_EQ(sink->m_SkipFrames.load(), 100);
    sink->m_Fader.fadedOut = false;
    VideoAudioDataRead(sink, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_NEAR(out[6 * 10], FadeGainAt(53), 1e-6);
    EXPECT_EQ(ring.read.load(), 4096u + 720); // 64 faded, 36 passed over, the tail at the end stepped over
    EXPECT_EQ(sink->m_SkipFrames.load(), 0);

    // More to drop than is buffered: what arrives later is dropped too.
    ASSERT_EQ(VideoAudioDataWrite(sink, frames.data(), 10), 10u);
    VideoAudioDataCountSubmittedFrames(sink);
    VideoAudioDataCountSubmittedFrames(sink);
    VideoAudioDataRead(sink, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(sink->m_SkipFrames.load(), 10);
    ASSERT_EQ(VideoAudioDataWrite(sink, frames.data(), 30), 30u);
    VideoAudioDataRead(sink, out.data(), 6 * 10);
    EXPECT_EQ(sink->m_SkipFrames.load(), 0);
    EXPECT_EQ(ring.AvailableBytes(), 24u * 20);
    DestroyVideoAudioData(source, sink);
    manager->ReleaseBeforeDestroy();
}

namespace
{
const FMOD_MODE kSampleMode = 0x52u | FMOD_CREATESAMPLE;

// Handles and channels share the engine's weak-pointer record (label, count, target).
static_assert(std::is_base_of<WeakPtrSharedData, SoundHandle::SharedData>::value, "sound handle block");
static_assert(std::is_base_of<WeakPtrSharedData, SoundChannel::SharedData>::value, "sound channel block");
} // namespace

TEST_F(AudioTest, EqualRequestsShareOneLoadedSoundAndTheLastHandleGoesOnlyAtTheNextUpdate)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(480, 100));
    Write("shared.resource", wav);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    ASSERT_NE(sounds, nullptr);
    const StreamedResource resource = Resource("shared.resource", wav.size());
    SoundHandle first = sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, false);
    SoundHandle again = sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, false);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.GetLoadState(), SoundHandle::kLoaded);
    EXPECT_EQ(again.Get(), first.Get());
    EXPECT_EQ(first->GetReferenceCount(), 3);
    // Not shared: forced, another mode, another sub-sound, or an instance kept to one channel (not even
    // with an equal request).
    const FMOD_MODE streamMode = 0x52u | FMOD_CREATESTREAM;
    SoundHandle forced = sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, true);
    SoundHandle otherMode = sounds->GetHandle(resource, -1, kSampleMode | FMOD_LOOP_OFF, 0, nullptr, false);
    SoundHandle otherIndex = sounds->GetHandle(resource, 0, kSampleMode, 0, nullptr, false);
    SoundHandle stream = sounds->GetHandle(resource, -1, streamMode, kSoundHandleSingleChannel, nullptr, false);
    SoundHandle stream2 = sounds->GetHandle(resource, -1, streamMode, kSoundHandleSingleChannel, nullptr, false);
    for (const SoundHandle* other : {&forced, &otherMode, &otherIndex, &stream})
    {
        ASSERT_TRUE(other->IsValid());
        EXPECT_NE(other->Get(), first.Get());
    }
    EXPECT_NE(stream2.Get(), stream.Get());

    sounds->Update();
    EXPECT_EQ(sounds->GetLoadedCount(), 6u);
    SoundChannel playing = first.CreateChannel(false);
    ASSERT_TRUE(playing.IsValid());
    ASSERT_NE(playing->GetFMODChannel(), nullptr);
    again.Release();
    first.Release();
    forced.Release();
    // The playing channel keeps its sound; the other one waits on the queue until the update.
    sounds->Update();
    EXPECT_EQ(sounds->GetDisposedVisited(), 1u);
    EXPECT_EQ(sounds->GetLoadedCount(), 5u);
    SoundHandle held = playing->GetHandle();
    playing->Stop();
    EXPECT_FALSE(playing.IsValid());
    EXPECT_TRUE(held.IsValid());
    held.Release();
    sounds->Update();
    EXPECT_EQ(sounds->GetLoadedCount(), 4u);
}

TEST_F(AudioTest, PlaybackAskedForWhileASoundOpensWaitsAndStartsWithTheBufferedValues)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(4800, 100));
    Write("later.resource", wav);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    const StreamedResource resource = Resource("later.resource", wav.size());
    SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
    ASSERT_TRUE(handle.IsValid());
    SoundHandle::Instance* instance = handle.Get();

    SoundChannel channel = handle.CreateChannel(false);
    SoundChannel dropped = handle.CreateChannel(false);
    ASSERT_TRUE(channel.IsValid());
    SoundChannelInstance& c = *channel.Get();
    EXPECT_EQ(c.GetFMODChannel(), nullptr);
    EXPECT_FALSE(c.IsPlaying());
    EXPECT_TRUE(c.IsVirtual());
    // Detached setters only store; the values go over exactly as stored when the kit channel comes.
    const FMOD_VECTOR at = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(c.setMute(true), FMOD_OK);
    EXPECT_EQ(c.SetLoop(true), FMOD_OK);
    EXPECT_EQ(c.setChannelGroup(manager->GetChannelGroup_FX_UseVolume()), FMOD_OK);
    EXPECT_EQ(c.setPriority(7), FMOD_OK);
    EXPECT_EQ(c.setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 123456), FMOD_OK);
    EXPECT_EQ(c.setPan(-0.25f), FMOD_OK);
    EXPECT_EQ(c.set3DAttributes(&at, nullptr), FMOD_OK);
    EXPECT_EQ(c.set3DMinMaxDistance(-5.0f, 1.0f), FMOD_OK);
    EXPECT_EQ(c.set3DPanLevel(0.5f), FMOD_OK);
    EXPECT_EQ(c.set3DSpread(90.0f), FMOD_OK);
    EXPECT_EQ(c.SetPositionPCM(100), FMOD_OK);
    c.m_Volume = 0.5f;
    // A detached channel object goes at once when stopped.
    dropped->Stop();
    EXPECT_FALSE(dropped.IsValid());

    // The last handle dropped while opening leaves the sound alive; once open it is shared again.
    handle.Release();
    LogCapture log;
    ASSERT_TRUE(UpdateUntil([&] { return c.GetFMODChannel() != nullptr; }));
    FMOD::Channel* kit = c.GetFMODChannel();
    bool mute = false, paused = true;
    int priority = 0;
    float pan = 0.0f, level = 0.0f, spread = 0.0f, volume = 0.0f;
    unsigned int hi = 1, lo = 0, position = 0;
    FMOD::ChannelGroup* group = nullptr;
    FMOD_MODE mode = 0;
    FMOD_VECTOR where = {};
    kit->getMute(&mute);
    kit->getMode(&mode);
    kit->getChannelGroup(&group);
    kit->getPriority(&priority);
    kit->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    kit->getPan(&pan);
    kit->get3DAttributes(&where, nullptr);
    kit->get3DPanLevel(&level);
    kit->get3DSpread(&spread);
    kit->getPosition(&position, FMOD_TIMEUNIT_PCM);
    kit->getVolume(&volume);
    kit->getPaused(&paused);
    EXPECT_TRUE(mute);
    EXPECT_TRUE(mode & FMOD_LOOP_NORMAL);
    EXPECT_EQ(group, manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(priority, 7);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(lo, 123456u);
    EXPECT_EQ(pan, -0.25f);
    EXPECT_EQ(where.z, 3.0f);
    EXPECT_EQ(level, 0.5f);
    EXPECT_EQ(spread, 90.0f);
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(volume, 0.5f);
    EXPECT_FALSE(paused);
    // Unclamped from the buffer: the kit refuses a negative near distance, and says so.
    EXPECT_TRUE(Logged(log, "channel->set3DMinMaxDistance(minDist, maxDist)"));
    SoundHandle reused = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
    EXPECT_EQ(reused.Get(), instance);

    // Attached, the setters clamp before the kit sees the values; the delay is read back from the buffer.
    struct Case
    {
        float minDistance, maxDistance, wantMin, wantMax;
    } distances[] = {{-5.0f, 1.0f, 0.0f, 1.0f}, {3.0f, 2.0f, 3.0f, 3.0f}, {NAN, 4.0f, 0.0f, 4.0f}};
    for (const Case& d : distances)
    {
        float minDistance = -1.0f, maxDistance = -1.0f;
        EXPECT_EQ(c.set3DMinMaxDistance(d.minDistance, d.maxDistance), FMOD_OK);
        kit->get3DMinMaxDistance(&minDistance, &maxDistance);
        EXPECT_EQ(minDistance, d.wantMin);
        EXPECT_EQ(maxDistance, d.wantMax);
    }
    for (const float value : {2.0f, -1.0f})
    {
        EXPECT_EQ(c.set3DPanLevel(value), FMOD_OK);
        EXPECT_EQ(c.set3DSpread(value * 200.0f), FMOD_OK);
        kit->get3DPanLevel(&level);
        kit->get3DSpread(&spread);
        EXPECT_EQ(level, value > 0 ? 1.0f : 0.0f);
        EXPECT_EQ(spread, value > 0 ? 360.0f : 0.0f);
    }
    // Priority goes over unchanged: the kit's refusal of an out-of-range one is reported and returned.
    {
        LogCapture refused;
        EXPECT_EQ(c.setPriority(300), FMOD_ERR_INVALID_PARAM);
        EXPECT_TRUE(Logged(refused, "m_FMODChannel->setPriority(priority)"));
        kit->getPriority(&priority);
        EXPECT_EQ(priority, 7);
    }
    hi = lo = 0;
    c.getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &hi, &lo);
    EXPECT_EQ(lo, 123456u);
    // Releasing the last weak handle does not stop the playback.
    const size_t alive = sounds->GetChannelCount();
    channel.Release();
    Advance(0.001);
    EXPECT_EQ(sounds->GetChannelCount(), alive);
    bool playing = false;
    kit->isPlaying(&playing);
    EXPECT_TRUE(playing);
}

TEST_F(AudioTest, SoundsThatCannotBeOpenedGiveNothingToPlay)
{
    const std::vector<uint8_t> junk(400, 0x5A);
    Write("junk.resource", junk);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    const StreamedResource resource = Resource("junk.resource", junk.size());
    {
        LogCapture log;
        EXPECT_FALSE(sounds->GetHandle(resource, -1, kSampleMode, 0, nullptr, false).IsValid());
        EXPECT_TRUE(Logged(log, "Error: Cannot create FMOD::Sound instance for resource " + folder + "/junk.resource"));
        EXPECT_EQ(sounds->CreateSoundInstance(nullptr, resource.m_Source.c_str(), kSampleMode, nullptr, 0, 0, nullptr), FMOD_ERR_INVALID_PARAM);
    }
    // Opened without blocking, the error shows in an update, which also destroys the sound and the
    // playback that waited for it.
    SoundHandle handle = sounds->GetHandle(resource, -1, kSampleMode | FMOD_NONBLOCKING, 0, nullptr, false);
    ASSERT_TRUE(handle.IsValid());
    SoundChannel waiting = handle.CreateChannel(false);
    EXPECT_TRUE(waiting.IsValid());
    ASSERT_TRUE(UpdateUntil([&] { return !handle.IsValid(); }));
    EXPECT_EQ(sounds->GetDisposedVisited(), 1u);
    EXPECT_EQ(sounds->GetDisposedLeft(), 0u);
    EXPECT_EQ(handle.GetLoadState(), SoundHandle::kLoadNone);
    EXPECT_FALSE(waiting.IsValid());
    EXPECT_FALSE(handle.CreateChannel(false).IsValid());
}

TEST_F(AudioTest, ASecondPlayOfAPlayingStreamClonesItAndAFinishedStreamIsOpenedAgain)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(kRate, 1000));
    Write("stream.resource", wav);
    StartManager();
    AudioClip* clip = FormatClip("stream.resource", wav.size(), 1.0f, kRate, 0, kStreaming);
    ASSERT_TRUE(clip->IsStreamed());
    // A stream is opened by its first play, not when the clip wakes.
    EXPECT_FALSE(clip->GetSoundHandle().IsValid());
    Advance(0.0);
    SoundChannel first = clip->CreateChannel(false, 0);
    ASSERT_TRUE(first.IsValid());
    SoundHandle::Instance* opened = first->GetHandle().Get();
    ASSERT_NE(opened, nullptr);
    first->SetLoop(false);
    Advance(0.1);
    SoundChannel second = clip->CreateChannel(false, 0);
    ASSERT_TRUE(second.IsValid());
    second->SetLoop(false);
    SoundHandle::Instance* clone = clip->GetSoundHandle().Get();
    EXPECT_NE(clone, opened);
    EXPECT_EQ(first->GetHandle().Get(), opened);
    EXPECT_EQ(second->GetHandle().Get(), clone);
    EXPECT_EQ(clone->m_ClonePrevious, opened);
    Advance(0.1);
    EXPECT_TRUE(first->IsPlaying());
    EXPECT_TRUE(second->IsPlaying());
    // Both end; the clip lets go of its finished stream and opens a fresh one on the next play.
    Advance(1.0);
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(second.IsValid());
    EXPECT_FALSE(clip->GetSoundHandle().IsValid());
    SoundChannel third = clip->CreateChannel(false, 0);
    ASSERT_TRUE(third.IsValid());
    EXPECT_NE(third->GetFMODChannel(), nullptr);
}

// A sound whose open never finishes does not hold the kit's close for ever: the manager waits a bounded
// number of rounds, names it and lets it go.
TEST_F(AudioTest, ASoundThatNeverFinishesOpeningIsNamedAndGivenUpWhenTheKitCloses)
{
    StartManager();
    static std::mutex gate;
    static std::condition_variable opened;
    static bool release = false;
    release = false;
    FMOD_CREATESOUNDEXINFO info{};
    info.cbsize = sizeof info;
    info.useropen = [](const char*, int, unsigned int*, void**, void**) -> FMOD_RESULT {
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [] { return release; });
        return FMOD_ERR_FILE_NOTFOUND;
    };
    info.userread = [](void*, void*, unsigned int, unsigned int*, void*) -> FMOD_RESULT { return FMOD_ERR_FILE_EOF; };
    SoundManager* sounds = manager->GetSoundManager();
    SoundHandle::Instance* instance = nullptr;
    ASSERT_EQ(sounds->CreateSoundInstance(&instance, "stuck", kSampleMode | FMOD_NONBLOCKING, nullptr, 0, 0, &info), FMOD_OK);
    SoundHandle handle = sounds->IntegrateFMODSound(instance, Resource("stuck.resource", 100), 0, -1, SoundHandle::kLoadingContainer);
    {
        LogCapture log;
        manager->CloseFMOD();
        EXPECT_TRUE(Logged(log, "stuck.resource' is still opening after 500 rounds of waiting; it is given up."));
    }
    EXPECT_FALSE(handle.IsValid());
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
}

TEST_F(AudioTest, UnloadingAClipDestroysItsSoundsEvenWhileTheyOpenAndDisposedHandlesPlayNothing)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(4800, 100));
    Write("unload.resource", wav);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    AudioClip* loading = FormatClip("unload.resource", wav.size(), 0.1f, kRate, 0, kDecompressOnLoad, true);
    SoundHandle copy = loading->GetSoundHandle();
    ASSERT_TRUE(copy.IsValid());
    SoundChannel waiting = loading->CreateChannel(true, 0);
    ASSERT_TRUE(waiting.IsValid());
    {
        LogCapture log;
        loading->UnloadAudioData();
        EXPECT_TRUE(Logged(log, "Dynamically unloading a sound that hasn't finished loading yet."));
    }
    EXPECT_FALSE(copy.IsValid());
    EXPECT_FALSE(waiting.IsValid());
    EXPECT_EQ(sounds->GetDisposedLeft(), 0u);

    AudioClip* loaded = FormatClip("unload.resource", wav.size(), 0.1f, kRate, 0, kDecompressOnLoad);
    SoundHandle held = loaded->GetSoundHandle();
    SoundChannel playing = loaded->CreateChannel(false, 0);
    ASSERT_TRUE(playing.IsValid());
    held->Dispose();
    EXPECT_FALSE(held.IsValid());
    EXPECT_FALSE(loaded->GetSoundHandle().IsValid());
    EXPECT_EQ(held.GetLoadState(), SoundHandle::kLoadNone);
    EXPECT_FALSE(playing.IsValid());
    EXPECT_FALSE(held.CreateChannel(false).IsValid());
    sounds->Update();
    EXPECT_EQ(sounds->GetDisposedVisited(), 1u);
    EXPECT_EQ(sounds->GetLoadedCount(), 0u);
}

TEST_F(AudioTest, ClipsOfTheDelayedCodecLoopPastItsPrimingFrames)
{
    const std::vector<uint8_t> wav = FMOD::MakeWavPcm16(std::vector<int16_t>(70000, 5).data(), 70000, 1, 44100);
    Write("primed.resource", wav);
    StartManager();
    AudioClip* clip = FormatClip("primed.resource", wav.size(), 1.5f, 44100, 7, kDecompressOnLoad);
    ASSERT_NE(clip->GetSound(), nullptr);
    unsigned int start = 0, end = 0;
    clip->GetSound()->getLoopPoints(&start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(start, 2112u);
    EXPECT_EQ(end, 68262u);
}

namespace
{
// The report of a dying child is read from its standard error.
bool ReportToStandardError(int32_t, const char* format, va_list args)
{
    std::vfprintf(stderr, format, args);
    return false;
}

std::string Literally(const std::string& text)
{
    std::string pattern;
    for (char c : text)
    {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Death tests of this file re-run the executable for each child (the mixer has threads); the style in force
// before is put back.
struct ThreadsafeDeathTests
{
    ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, previous); }
    const std::string previous = GTEST_FLAG_GET(death_test_style);
};

// Names this thread the main thread (in the child only) and makes the call from another one.
void CallOffTheMainThread(const std::function<void()>& call)
{
    SetMainThreadId();
    SetConsoleHook(&ReportToStandardError);
    std::thread other(call);
    other.join();
}
} // namespace

// A sound or channel operation called from another thread is reported under its own signature and stops
// the program.
TEST_F(AudioTest, SoundAndChannelCallsOffTheMainThreadAreReportedAndStop)
{
    const ThreadsafeDeathTests style;
    Write("tone.resource", MonoWav(std::vector<int16_t>(4800, 100)));
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    SoundHandle handle;
    SoundChannel channel = SoundChannel::Create(SoundHandle(), false);
    ASSERT_TRUE(channel.IsValid());
    SoundChannelInstance& c = *channel.Get();
    // A source reaches its channels only through the handle's arrow, so the arrow reports first.
    AudioSource* source = Source(Clip(ClipRecord("tone", 0, 44 + 9600, "tone.resource")));
    source->Play();
    ASSERT_NE(source->GetChannel(), nullptr);
    const char* const arrow = "SoundChannelInstance *SoundChannel::operator->() const";
    struct Case
    {
        const char* signature;
        std::function<void()> call;
    } cases[] = {
        {"void SoundManager::Update()", [&] { sounds->Update(); }},
        {"SoundManager *GetSoundManager()", [] { GetSoundManager(); }},
        {"SoundHandle::LoadState SoundHandleAPI::GetLoadState() const", [&] { handle.GetLoadState(); }},
        {"FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE, unsigned int *, unsigned int *)",
            [&] { c.getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, nullptr, nullptr); }},
        {"FMOD_RESULT SoundChannelInstance::isPlaying(bool *)", [&] { c.IsPlaying(); }},
        {"FMOD_RESULT SoundChannelInstance::isVirtual(bool *)", [&] { c.IsVirtual(); }},
        {"void SoundChannelInstance::UpdateVolume()", [&] { c.UpdateVolume(); }},
        {"void SoundChannelInstance::UpdatePitch()", [&] { c.UpdatePitch(); }},
        {"void SoundChannelInstance::UpdatePauseState()", [&] { c.UpdatePauseState(); }},
        {"void SoundChannelInstance::ApplyBufferedParameters()", [&] { c.ApplyBufferedParameters(); }},
        {arrow, [&] { (void)channel.operator->(); }},
        {arrow, [&] { source->SetPitch(1.5f); }},
        {arrow, [&] { source->SetLoop(true); }},
        {arrow, [&] { source->ApplyPauseState(); }},
    };
    for (const Case& test : cases)
        EXPECT_DEATH(CallOffTheMainThread(test.call), Literally(std::string("Function ") + test.signature + " may only be called from main thread!"))
            << test.signature;
    // The main thread passes.
    EXPECT_TRUE(AudioCheckMainThread("void SoundManager::Update()"));
    channel->Stop();
    EXPECT_FALSE(channel.IsValid());
}

// The loader prepares a preloaded clip's sound on its own thread: a resource the kit cannot open, and a
// prepared sound dropped by the next preparation, end there without a main-thread report.
TEST_F(AudioTest, ClipPreparationOnTheLoaderThreadMayFailOrBeRepeated)
{
    const ThreadsafeDeathTests style;
    Write("junk.resource", std::vector<uint8_t>(400, 0x5A));
    Write("tone.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioClip* junk = ObjectProduce<AudioClip>();
    AudioClip* tone = ObjectProduce<AudioClip>();
    objects.push_back(junk);
    objects.push_back(tone);
    const Bytes junkRecord = ClipRecord("junk", 0, 400, "junk.resource");
    const Bytes toneRecord = ClipRecord("tone", 0, 44 + 960, "tone.resource");
    ASSERT_TRUE(ReadValueFromMemory(*junk, junkRecord.data.data(), junkRecord.data.size()));
    ASSERT_TRUE(ReadValueFromMemory(*tone, toneRecord.data.data(), toneRecord.data.size()));
    EXPECT_EXIT(
        {
            LogCapture log;
            CallOffTheMainThread([&] {
                junk->AwakeFromLoadThreaded();
                tone->AwakeFromLoadThreaded();
                tone->AwakeFromLoadThreaded();
            });
            const bool created = Logged(log, "Error: Cannot create FMOD::Sound instance for resource " + folder + "/junk.resource");
            std::_Exit(created && !Logged(log, "may only be called from main thread") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
// A plug-in of the test: what it publishes can change between enumerations.
struct TestEffect
{
    int created = 0, released = 0, processed = 0, parameterSets = 0;
    float lastParameter = 0.0f;
    float sideChainSeen = -1.0f;
    uint32_t sampleRate = 0;
    uint32_t structSize = 0, version = 0;
    void* data = nullptr;
};
TestEffect s_Effect;

int TestCreate(AudioEffectState* state)
{
    ++s_Effect.created;
    s_Effect.structSize = state->structSize;
    s_Effect.version = state->interfaceVersion;
    s_Effect.data = state->effectData;
    return 0;
}
int TestRelease(AudioEffectState*) { return ++s_Effect.released, 0; }
int TestProcess(AudioEffectState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    ++s_Effect.processed;
    s_Effect.sampleRate = state->sampleRate;
    if (state->sideChainBuffer)
        s_Effect.sideChainSeen = state->sideChainBuffer[0];
    std::memcpy(out, in, sizeof(float) * length * inChannels);
    return 0;
}
int TestSetFloat(AudioEffectState*, int, float value)
{
    ++s_Effect.parameterSets;
    s_Effect.lastParameter = value;
    return value == 5.0f ? 1 : 0;
}

AudioEffectParameterDefinition s_Gain = {"Gain", "dB", "How loud", -80.0f, 20.0f, 0.0f, 1.0f, 1.0f, {}};

AudioEffectDefinition TestDefinition(const char* name, uint64_t flags)
{
    AudioEffectDefinition definition = {};
    definition.structSize = sizeof definition;
    definition.parameterStructSize = sizeof(AudioEffectParameterDefinition);
    definition.flags = flags;
    std::strncpy(definition.name, name, sizeof definition.name - 1);
    definition.create = &TestCreate;
    definition.release = &TestRelease;
    definition.process = &TestProcess;
    definition.setFloatParameter = &TestSetFloat;
    definition.parameterCount = 1;
    definition.parameters = &s_Gain;
    return definition;
}

AudioEffectDefinition s_Alpha = TestDefinition("Alpha", kAudioEffectSpatializer);
AudioEffectDefinition s_Beta = TestDefinition("Beta", kAudioEffectSideChainTarget);
AudioEffectDefinition s_OtherAlpha = TestDefinition("Alpha", kAudioEffectAmbisonicDecoder);
AudioEffectDefinition* s_FirstPlugin[] = {&s_Alpha, &s_Beta};
AudioEffectDefinition* s_SecondPlugin[] = {&s_OtherAlpha};
int32_t s_FirstCount = 2;

int32_t FirstPluginEffects(void* out)
{
    *static_cast<AudioEffectDefinition***>(out) = s_FirstPlugin;
    return s_FirstCount;
}
int32_t SecondPluginEffects(void* out)
{
    *static_cast<AudioEffectDefinition***>(out) = s_SecondPlugin;
    return 1;
}

std::vector<std::string> DefinitionNames()
{
    uint32_t count = 0;
    const EffectDefinitionHolder* definitions = GetEffectDefinitions(count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(definitions[i].m_KitType ? "kit" : definitions[i].GetName());
    return names;
}
} // namespace

TEST_F(AudioTest, PluginEffectsAreListedOncePerNameAndLeaveWhenNoLongerPublished)
{
    StartManager();
    NativePluginEntry first, second;
    first.audioEffectDefinitions = &FirstPluginEffects;
    second.audioEffectDefinitions = &SecondPluginEffects;
    ASSERT_TRUE(RegisterNativePlugin(first));
    ASSERT_TRUE(RegisterNativePlugin(second));
    EXPECT_EQ(DefinitionNames(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(manager->GetEffectDefinitionList().get_label(), kMemDynamicArray);
    EffectDefinitionHolder kitEffect;
    kitEffect.m_KitType = FMOD_DSP_TYPE_MIXER;
    manager->GetEffectDefinitionList().push_back(kitEffect);
    // The first plug-in's Alpha stands; Beta goes once it is no longer published, the kit's entry stays.
    s_FirstCount = 1;
    EXPECT_EQ(DefinitionNames(), (std::vector<std::string>{"Alpha", "kit"}));
    uint32_t count = 0;
    EXPECT_EQ(GetEffectDefinitions(count)[0].GetDefinition()->flags, kAudioEffectSpatializer);

    struct Case
    {
        const char* spatializer;
        const char* decoder;
        const char* wantSpatializer;
        const char* wantDecoder;
    } cases[] = {{"Alpha", "Alpha", "Alpha", ""}, {"alpha", "", "", ""}, {"", "Gamma", "", ""}};
    for (const Case& c : cases)
    {
        manager->SetEffectPlugins(c.spatializer, c.decoder);
        EXPECT_STREQ(manager->GetSpatializerName(), c.wantSpatializer) << c.spatializer;
        EXPECT_STREQ(manager->GetAmbisonicDecoderName(), c.wantDecoder) << c.decoder;
        EXPECT_EQ(manager->GetSpatializerEffect().IsValid(), c.wantSpatializer[0] != '\0');
    }
    s_FirstCount = 2;
}

TEST_F(AudioTest, PluginEffectsRunAsKitUnitsAndASkippedBlockDropsStaleSideChainData)
{
    StartManager();
    FMOD::System* system = manager->GetFMODSystem();
    s_Effect = TestEffect();
    float sideChain[512] = {};
    int owner = 0;
    {
        EffectDefinitionHolder beta(s_Beta);
        AudioEffectSpatializerData* spatial = reinterpret_cast<AudioEffectSpatializerData*>(&owner);
        FMOD::DSP* dsp = CreateEffectDSP(beta, system, &owner, sideChain, nullptr, &spatial);
        ASSERT_NE(dsp, nullptr);
        EXPECT_EQ(spatial, nullptr);
        EXPECT_EQ(s_Effect.created, 1);
        EXPECT_EQ(s_Effect.structSize, 80u);
        EXPECT_EQ(s_Effect.version, 0x10400u);
        EXPECT_EQ(s_Effect.data, &owner);
        // Parameters pass through; a plug-in's refusal reaches the kit as unsupported.
        EXPECT_EQ(dsp->setParameter(0, -6.0f), FMOD_OK);
        EXPECT_EQ(s_Effect.lastParameter, -6.0f);
        EXPECT_EQ(dsp->setParameter(0, 5.0f), FMOD_ERR_UNSUPPORTED);
        ASSERT_EQ(manager->GetChannelGroup_FMODMaster()->addDSP(dsp, nullptr), FMOD_OK);

        const double block = 256.0 / kRate;
        Advance(0.0);
        Advance(block);
        Advance(block);
        EXPECT_EQ(s_Effect.processed, 2);
        EXPECT_EQ(s_Effect.sampleRate, static_cast<uint32_t>(kRate));
        // Contiguous blocks: the target reads what was sent, then the buffer is cleared.
        sideChain[0] = 1.0f;
        Advance(block);
        EXPECT_EQ(s_Effect.sideChainSeen, 1.0f);
        EXPECT_EQ(sideChain[0], 0.0f);
        // A block went by unseen: the old data is dropped before the effect runs.
        sideChain[0] = 1.0f;
        GetAudioDSPState().dspClock += 1000;
        Advance(block);
        EXPECT_EQ(s_Effect.sideChainSeen, 0.0f);
        dsp->release();
        EXPECT_EQ(s_Effect.released, 1);
    }
    // A spatializer gets its data with identity matrices; an effect the kit has is made by its type.
    EffectDefinitionHolder alpha(s_Alpha);
    AudioEffectSpatializerData* spatial = nullptr;
    FMOD::DSP* spatializer = CreateEffectDSP(alpha, system, nullptr, nullptr, nullptr, &spatial);
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->listenerMatrix[0], 1.0f);
    EXPECT_EQ(spatial->sourceMatrix[15], 1.0f);
    EXPECT_EQ(spatial->sourceMatrix[1], 0.0f);
    spatializer->release();
    EffectDefinitionHolder kitEffect;
    kitEffect.m_KitType = FMOD_DSP_TYPE_MIXER;
    FMOD::DSP* mixer = CreateEffectDSP(kitEffect, system, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mixer, nullptr);
    mixer->release();
}

namespace
{
// Spells a mixer description: records and arrays appended at 8-byte boundaries, every reference written
// as the distance from its own field, the way the runtime reads them.
class MixerDescription
{
public:
    struct Group
    {
        int32_t parent;
        uint32_t volume, pitch;
        bool bypassEffects;
        std::string name;
    };
    struct Effect
    {
        int32_t type;
        uint32_t group;
        int32_t sendTarget = -1, mix = -1, dryReference = -1;
        std::vector<uint32_t> parameters;
    };
    std::vector<Group> groups;
    std::vector<Effect> effects;
    std::vector<std::vector<float>> snapshots;
    std::vector<std::string> plugins;
    uint32_t sideChainBuffers = 0;

    std::vector<uint8_t> Build() const
    {
        bytes.assign(152, 0);
        fixups.clear();
        Put32(0, static_cast<uint32_t>(groups.size()));
        std::vector<uint8_t> records;
        for (const Group& g : groups)
        {
            const int32_t fields[3] = {g.parent, static_cast<int32_t>(g.volume), static_cast<int32_t>(g.pitch)};
            const uint8_t flags[4] = {0, 0, static_cast<uint8_t>(g.bypassEffects), 0};
            records.insert(records.end(), reinterpret_cast<const uint8_t*>(fields), reinterpret_cast<const uint8_t*>(fields) + 12);
            records.insert(records.end(), flags, flags + 4);
        }
        Point(8, Append(records));
        std::vector<uint8_t> guids;
        for (uint32_t i = 0; i < groups.size(); ++i)
            for (uint32_t w : {0xA0u + i, 1u, 2u, 3u})
                guids.insert(guids.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
        Point(16, Append(guids));
        Put32(24, static_cast<uint32_t>(effects.size()));
        if (!effects.empty())
        {
            const size_t at = Append(std::vector<uint8_t>(40 * effects.size(), 0));
            for (size_t e = 0; e < effects.size(); ++e)
            {
                const Effect& effect = effects[e];
                const size_t r = at + 40 * e;
                Put32(r, static_cast<uint32_t>(effect.type));
                Put32(r + 4, effect.group);
                Put32(r + 8, static_cast<uint32_t>(effect.sendTarget));
                Put32(r + 12, static_cast<uint32_t>(effect.mix));
                Put32(r + 16, static_cast<uint32_t>(effect.dryReference));
                Put32(r + 24, static_cast<uint32_t>(effect.parameters.size()));
                if (!effect.parameters.empty())
                    Point(r + 32, Append(Bytes32(effect.parameters)));
            }
            Point(32, at);
        }
        Put32(48, sideChainBuffers);
        Put32(56, static_cast<uint32_t>(snapshots.size()));
        const size_t shots = Append(std::vector<uint8_t>(40 * snapshots.size(), 0));
        for (size_t s = 0; s < snapshots.size(); ++s)
        {
            Put32(shots + 40 * s + 4, static_cast<uint32_t>(snapshots[s].size()));
            std::vector<uint32_t> words(snapshots[s].size());
            std::memcpy(words.data(), snapshots[s].data(), words.size() * 4);
            Point(shots + 40 * s + 8, Append(Bytes32(words)));
        }
        Point(64, shots);
        Point(88, Append(Strings(groups)));
        if (!plugins.empty())
        {
            std::vector<uint8_t> names;
            for (const std::string& name : plugins)
                names.insert(names.end(), name.c_str(), name.c_str() + name.size() + 1);
            Point(120, Append(names));
        }
        for (const auto& [field, target] : fixups)
        {
            const int64_t distance = static_cast<int64_t>(target) - static_cast<int64_t>(field);
            std::memcpy(&bytes[field], &distance, 8);
        }
        return bytes;
    }

private:
    static std::vector<uint8_t> Bytes32(const std::vector<uint32_t>& words)
    {
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(words.data()), reinterpret_cast<const uint8_t*>(words.data()) + words.size() * 4);
    }
    static std::vector<uint8_t> Strings(const std::vector<Group>& list)
    {
        std::vector<uint8_t> out;
        for (const Group& g : list)
            out.insert(out.end(), g.name.c_str(), g.name.c_str() + g.name.size() + 1);
        return out;
    }
    size_t Append(const std::vector<uint8_t>& data) const
    {
        while (bytes.size() % 8)
            bytes.push_back(0);
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    void Put32(size_t at, uint32_t value) const { std::memcpy(&bytes[at], &value, 4); }
    void Point(size_t field, size_t target) const { fixups.emplace_back(field, target); }

    mutable std::vector<uint8_t> bytes;
    mutable std::vector<std::pair<size_t, size_t>> fixups;
};

// Master, "Music" (a plain kit unit, a send and a missing plug-in) and "Effects" (bypassed effects: a kit
// unit and the send's receive). Values: 0 master volume, 1 pitch, 2 music volume, 3 music pitch, 4 unit mix,
// 5 send level.
MixerDescription TestMixer()
{
    MixerDescription d;
    d.groups = {{0, 0, 1, false, "Master"}, {0, 2, 3, false, "Music"}, {0, 0, 1, true, "Effects"}};
    d.effects = {{-1, 1, -1, 4, -1, {}}, {-3, 1, 3, 5, -1, {}}, {1000, 1, -1, -1, -1, {}}, {-4, 2, -1, -1, -1, {}}, {1, 2, -1, 4, -1, {}}};
    d.snapshots = {{0.0f, 1.0f, -6.0f, 0.5f, 0.0f, 0.0f}, {-20.0f, 1.0f, 6.0f, 2.0f, -80.0f, -80.0f}};
    d.plugins = {"Missing"};
    d.sideChainBuffers = 1;
    return d;
}

std::string GroupName(FMOD::ChannelGroup* group)
{
    char name[64] = {};
    if (group)
        group->getName(name, sizeof name);
    return name;
}
} // namespace

TEST(AudioMixerMath, DecibelsAndTransitionsFollowTheirCurves)
{
    struct Case
    {
        float dB, gain;
    } gains[] = {{0.0f, 1.0f}, {-6.0f, 0.5010595f}, {-20.0f, 0.1004704f}, {6.0f, 1.9959165f}, {-80.0f, 0.0f}, {-200.0f, 0.0f}};
    for (const Case& c : gains)
        EXPECT_NEAR(dBToLinear(c.dB), c.gain, 2e-7f) << c.dB;
    const float halfway[] = {0.5f, 0.5f, 0.25f, 0.70710677f, 1.0f, 0.0f, 0.0f};
    for (int type = 0; type < 7; ++type)
        EXPECT_NEAR(AudioMixerRuntime::Interpolate(type, 0.0f, 1.0f, 0.5f), halfway[type], 1e-7f) << type;
    struct Smoothing
    {
        float a, b, coefficient;
    } smoothing[] = {{0.5f, 0.0f, 1.0f}, {0.5f, -3.0f, 1.0f}, {0.5f, 1.0f, 0.5f}, {0.99f, 2.0f, 0.9f}, {0.75f, 2.0f, 0.5f}, {0.99f, 960.0f, 0.0047856f}};
    for (const Smoothing& c : smoothing)
        EXPECT_NEAR(AudioSmoothingCoefficient(c.a, c.b), c.coefficient, c.coefficient * 0.06f) << c.a << " over " << c.b;
    EXPECT_EQ(AudioMixerRuntime::Interpolate(4, 2.0f, 3.0f, 1e-9f), 2.0f);
    EXPECT_EQ(AudioMixerRuntime::Interpolate(5, 2.0f, 3.0f, 1.0f), 3.0f);
}

TEST_F(AudioTest, AMixerBuildsItsGroupsAndEffectsAndHandsChangedValuesToTheKit)
{
    StartManager();
    FMOD::System* system = manager->GetFMODSystem();
    const std::vector<uint8_t> block = TestMixer().Build();
    LogCapture log;
    AudioMixerMemory* mixer = AudioMixerRuntime::Create(block.data(), block.size(), system, GetDefaultAudioMixerAllocator(), -3, false);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->targetSnapshot, 0u);
    // The missing plug-in is named once; nothing else fails.
    EXPECT_TRUE(Logged(log, "Audio effect Missing could not be found."));
    EXPECT_FALSE(Logged(log, "Instantiation of DSP effect"));
    EXPECT_EQ(mixer->effects[2].dsp, nullptr);

    const uint32_t music[4] = {0xA1u, 1u, 2u, 3u};
    const uint32_t unknown[4] = {0xA1u, 1u, 2u, 4u};
    EXPECT_EQ(GroupName(AudioMixerRuntime::GetGroupOutput(*mixer, music)), "Music");
    EXPECT_EQ(AudioMixerRuntime::GetGroupOutput(*mixer, unknown), nullptr);
    FMOD::ChannelGroup* parent = nullptr;
    mixer->groups[0]->getParentGroup(&parent);
    EXPECT_EQ(parent, mixer->muteGroup);
    AudioMixerRuntime::AttachToOutput(*mixer, manager->GetChannelGroup_FX_UseVolume());
    mixer->groups[0]->getParentGroup(&parent);
    EXPECT_EQ(parent, manager->GetChannelGroup_FX_UseVolume());
    AudioMixerRuntime::SetGroupMuted(*mixer, 1, true);
    EXPECT_EQ(AudioMixerRuntime::GetGroupOutput(*mixer, music), mixer->muteGroup);
    AudioMixerRuntime::SetGroupMuted(*mixer, 1, false);

    // The first evaluation sent every value of the initial snapshot.
    float pitch = 0.0f;
    mixer->groups[1]->getPitch(&pitch);
    EXPECT_EQ(pitch, 0.5f);
    EXPECT_NEAR(mixer->meterData[1].targetGain.load(), 0.5010595f, 1e-6f);
    bool bypass = true;
    mixer->effects[0].dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass);
    // A kit unit in a group whose effects are bypassed stays bypassed; the send at 0 dB plays.
    mixer->effects[4].dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    mixer->effects[1].dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass);
    EXPECT_EQ(mixer->effects[1].buffer, mixer->effects[3].buffer);
    ASSERT_NE(mixer->effects[0].wet, nullptr);
    ASSERT_NE(mixer->effects[0].dry, nullptr);

    // Halfway through a linear move to the second snapshot.
    mixer->targetSnapshot = 1;
    mixer->progress = 0.0f;
    mixer->duration = 2.0f;
    AudioMixerRuntime::Update(*mixer, system, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(mixer->currentValues[0], -10.0f);
    EXPECT_FLOAT_EQ(mixer->currentValues[3], 1.25f);
    mixer->groups[1]->getPitch(&pitch);
    EXPECT_FLOAT_EQ(pitch, 1.25f);
    AudioMixerRuntime::Update(*mixer, system, 1.0f, 0.0f);
    float wet = 1.0f, dry = 0.0f;
    mixer->effects[0].wet->getMix(&wet);
    mixer->effects[0].dry->getMix(&dry);
    EXPECT_EQ(wet, 0.0f);
    EXPECT_EQ(dry, 1.0f);
    // At -80 dB a send is bypassed, a plain kit unit is not.
    mixer->effects[1].dsp->getBypass(&bypass);
    EXPECT_TRUE(bypass);
    mixer->effects[0].dsp->getBypass(&bypass);
    EXPECT_FALSE(bypass);

    // A group's gain starts at 1 (0 dB): its first move (the master to -20 dB) ramps down from full level
    // over the block rather than up from silence.
    void* meter = nullptr;
    mixer->meters[0]->getUserData(&meter);
    ASSERT_NE(meter, nullptr);
    AudioEffectState& master = *static_cast<AudioEffectState*>(meter);
    float in[4] = {1.0f, 1.0f, 1.0f, 1.0f}, out[4] = {};
    ASSERT_EQ(GetEffectDefinitionOf(master).process(&master, in, out, 4, 1, 1), 0);
    const float target = dBToLinear(-20.0f);
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_NEAR(out[frame], 1.0f + (target - 1.0f) * static_cast<float>(frame + 1) / 4.0f, 1e-6f) << frame;
    AudioMixerRuntime::Destroy(mixer, system, GetDefaultAudioMixerAllocator());
}

namespace
{
int RefuseCreate(AudioEffectState*) { return 1; }
AudioEffectDefinition s_Refusing = [] {
    AudioEffectDefinition definition = TestDefinition("Refusing", 0);
    definition.create = &RefuseCreate;
    return definition;
}();
AudioEffectDefinition* s_RefusingPlugin[] = {&s_Refusing};
int32_t RefusingPluginEffects(void* out)
{
    *static_cast<AudioEffectDefinition***>(out) = s_RefusingPlugin;
    return 1;
}
} // namespace

TEST_F(AudioTest, AMixerReportsAPluginThatFailsAndItsDuckerRampsToTheMakeUpGain)
{
    StartManager();
    NativePluginEntry plugin;
    plugin.audioEffectDefinitions = &RefusingPluginEffects;
    ASSERT_TRUE(RegisterNativePlugin(plugin));
    FMOD::System* system = manager->GetFMODSystem();
    MixerDescription description = TestMixer();
    description.plugins = {"Refusing"};
    // Values 6 to 12: the ducker's parameters at their defaults.
    for (std::vector<float>& values : description.snapshots)
        values.insert(values.end(), {-10.0f, 2.0f, 0.1f, 0.3f, 0.0f, 10.0f, 1.0f});
    description.effects = {{1000, 1, -1, -1, -1, {}}, {-5, 0, -1, -1, -1, {6, 7, 8, 9, 10, 11, 12}}};
    const std::vector<uint8_t> block = description.Build();
    LogCapture log;
    AudioMixerMemory* mixer = AudioMixerRuntime::Create(block.data(), block.size(), system, GetDefaultAudioMixerAllocator(), 0, false);
    ASSERT_NE(mixer, nullptr);
    // A registered plug-in whose unit cannot be made is named, then reported as not supported.
    EXPECT_TRUE(Logged(log, "Audio effect Refusing could not be found."));
    EXPECT_TRUE(Logged(log, "AudioMixer: Instantiation of DSP effect of type 0 failed."));
    EXPECT_EQ(mixer->effects[0].dsp, nullptr);

    ASSERT_NE(mixer->effects[1].dsp, nullptr);
    void* data = nullptr;
    mixer->effects[1].dsp->getUserData(&data);
    ASSERT_NE(data, nullptr);
    AudioEffectState& state = *static_cast<AudioEffectState*>(data);
    const AudioEffectDefinition& duck = GetEffectDefinitionOf(state);
    ASSERT_NE(duck.getFloatBuffer, nullptr);
    EXPECT_EQ(duck.getFloatParameter, nullptr);
    // A silent side chain: the gain climbs from 0 to the make-up gain over the first 8 frames.
    float in[10], out[10];
    std::fill(in, in + 10, 1.0f);
    ASSERT_EQ(duck.process(&state, in, out, 10, 1, 1), 0);
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_NEAR(out[frame], std::min(frame + 1, 8) / 8.0f, 1e-6f) << frame;
    float envelope = 0.0f;
    // The attack follows the smoothing coefficient, with its fast logarithm and exponential.
    const float attack = AudioSmoothingCoefficient(1.0f - 0.0099999905f, 0.1f * static_cast<float>(state.sampleRate));
    for (int frame = 0; frame < 10; ++frame)
        envelope += (1e-11f - envelope) * attack + 1e-16f;
    float levels[2] = {};
    EXPECT_EQ(duck.getFloatBuffer(&state, "", levels, 2), 0);
    EXPECT_NEAR(levels[0], 10.0f * std::log10(envelope), 1e-3f);
    EXPECT_NEAR(levels[1], 0.0f, 1e-5f);
    AudioMixerRuntime::Destroy(mixer, system, GetDefaultAudioMixerAllocator());
}

TEST_F(AudioTest, SoundThroughAMixerGroupTakesItsVolumeAndASilentMixerSuspends)
{
    Write("tone.resource", MonoWav(std::vector<int16_t>(kRate / 10, 16384)));
    StartManager();
    FMOD::System* system = manager->GetFMODSystem();
    Advance(0.0);
    MixerDescription description = TestMixer();
    description.effects.clear();
    description.plugins.clear();
    const std::vector<uint8_t> block = description.Build();
    AudioMixerMemory* mixer = AudioMixerRuntime::Create(block.data(), block.size(), system, GetDefaultAudioMixerAllocator(), 7, true);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->targetSnapshot, 1u);
    mixer->targetSnapshot = 0;
    AudioMixerRuntime::Update(*mixer, system, 0.0f, 1e-6f);
    AudioMixerRuntime::AttachToOutput(*mixer, manager->GetChannelGroup_FX_UseVolume());
    FMOD::DSP* head = nullptr;
    mixer->groups[0]->getDSPHead(&head);
    bool active = true;
    head->getActive(&active);
    EXPECT_FALSE(active);

    AudioClip* clip = Clip(ClipRecord("tone", 0, 44 + kRate / 10 * 2, "tone.resource"));
    SoundChannel channel = clip->CreateChannel(true, 0);
    ASSERT_TRUE(channel.IsValid());
    channel->SetLoop(false);
    channel->setChannelGroup(mixer->groups[1]);
    channel->setPan(0.0f);
    channel->m_Paused = false;
    channel->UpdatePauseState();
    float peak = 0.0f;
    system->setMixListener(
        [](const float* frames, unsigned int count, int, void* out) {
            for (unsigned int i = 0; i < count * 2; ++i)
                *static_cast<float*>(out) = std::max(*static_cast<float*>(out), std::fabs(frames[i]));
        },
        &peak);
    // The first update with a channel playing wakes the mixer, the next refills its second of samples.
    AudioMixerRuntime::Update(*mixer, system, 0.0f, 1e-6f);
    head->getActive(&active);
    EXPECT_TRUE(active);
    AudioMixerRuntime::Update(*mixer, system, 0.0f, 1e-6f);
    EXPECT_EQ(mixer->meterData[0].suspendCounter.load(), kRate);
    // The fader reaches its level within the first block.
    Advance(0.02);
    peak = 0.0f;
    Advance(0.02);
    // Music at -6 dB, panned to the middle: 0.5 × 0.501 × √½ in each ear.
    EXPECT_NEAR(peak, 0.5f * 0.5010595f * std::sqrt(0.5f), 2e-3f);
    // After the sound ends (at half speed: the group's pitch) the mixer runs on for a second of samples,
    // then suspends.
    Advance(0.3);
    EXPECT_FALSE(channel.IsValid());
    AudioMixerRuntime::Update(*mixer, system, 0.3f, 1e-6f);
    Advance(0.5);
    AudioMixerRuntime::Update(*mixer, system, 0.5f, 1e-6f);
    head->getActive(&active);
    EXPECT_TRUE(active);
    Advance(0.6);
    AudioMixerRuntime::Update(*mixer, system, 0.6f, 1e-6f);
    head->getActive(&active);
    EXPECT_FALSE(active);
    AudioMixerRuntime::Destroy(mixer, system, GetDefaultAudioMixerAllocator());
}

TEST_F(AudioTest, AMixerDescriptionWithReferencesOutsideItIsRefused)
{
    StartManager();
    const std::vector<uint8_t> good = TestMixer().Build();
    ASSERT_TRUE(AudioMixerRuntime::Validate(good.data(), good.size()));
    struct Case
    {
        const char* what;
        size_t at;
        int64_t value;
        size_t size;
    } cases[] = {
        {"the header", 0, 0, 100},
        {"the group table", 8, 1 << 20, 0},
        {"the group table", 0, 1000, 0},
        {"the snapshot table", 64, -200, 0},
        {"the group names", 88, static_cast<int64_t>(good.size()), 0},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bad = good;
        if (c.at == 0 && c.value)
            std::memcpy(&bad[0], &c.value, 4);
        else if (c.value)
            std::memcpy(&bad[c.at], &c.value, 8);
        LogCapture log;
        EXPECT_EQ(AudioMixerRuntime::Create(bad.data(), c.size ? c.size : bad.size(), manager->GetFMODSystem(), GetDefaultAudioMixerAllocator(), 0, false), nullptr);
        EXPECT_TRUE(Logged(log, std::string("Audio mixer description refused: ") + c.what)) << c.what;
    }
    MixerDescription cycle = TestMixer();
    cycle.groups[1].parent = 2;
    cycle.groups[2].parent = 1;
    const std::vector<uint8_t> loop = cycle.Build();
    EXPECT_FALSE(AudioMixerRuntime::Validate(loop.data(), loop.size()));
}

TEST(AudioExtensionProperties, ReadsOutsideAnswerZeroAndClearingMovesTheLastEntryIn)
{
    AudioExtensionPropertyList list;
    const int32_t a = 11, b = 22, c = 33;
    list.Add(a, 1, 0.5f);
    list.Add(b, 2, 1.5f);
    list.Add(a, 3, 2.5f);
    list.Add(c, 4, 3.5f);
    EXPECT_EQ(list.GetValue(-1), 0.0f);
    EXPECT_EQ(list.GetValue(4), 0.0f);
    EXPECT_EQ(list.GetPropertyName(4), 0);
    list.ClearExtension(a);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetExtensionName(0), c);
    EXPECT_EQ(list.GetExtensionName(1), b);
    EXPECT_EQ(list.GetValue(0), 3.5f);
}

namespace
{
int HalfDistanceGain(AudioEffectState*, float, float, float* result)
{
    *result = 0.5f;
    return 0;
}
int SpaceCreate(AudioEffectState* state)
{
    state->spatializerData->distanceAttenuation = &HalfDistanceGain;
    return 0;
}
AudioEffectDefinition s_Space = [] {
    AudioEffectDefinition definition = TestDefinition("Space", kAudioEffectSpatializer);
    definition.create = &SpaceCreate;
    definition.parameterCount = 0;
    definition.parameters = nullptr;
    return definition;
}();
AudioEffectDefinition* s_SpacePlugin[] = {&s_Space};
int32_t SpacePluginEffects(void* out)
{
    *static_cast<AudioEffectDefinition***>(out) = s_SpacePlugin;
    return 1;
}

// The unit a group's head feeds: the first of its effect chain.
FMOD::DSP* FirstEffect(FMOD::ChannelGroup* group)
{
    FMOD::DSP* head = nullptr;
    FMOD::DSP* next = nullptr;
    if (group && group->getDSPHead(&head) == FMOD_OK)
        head->getOutput(0, &next, nullptr);
    return next;
}

// A channel whose position an effect or decoder renders plays flat and dry on the kit; returns its volume.
float ExpectPlaysFlat(FMOD::Channel* kit)
{
    float level = 1.0f, pan = 1.0f, volume = 0.0f;
    kit->get3DPanLevel(&level);
    kit->getPan(&pan);
    kit->getVolume(&volume);
    FMOD_REVERB_CHANNELPROPERTIES reverb = {};
    kit->getReverbProperties(&reverb);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(pan, 0.0f);
    EXPECT_EQ(reverb.Room, -10000);
    return volume;
}
} // namespace

namespace
{
int QuarterDistanceGain(AudioEffectState*, float, float, float* result)
{
    *result = 0.25f;
    return 0;
}
// The decoder takes the ambisonic data it is made with and offers its own distance gain.
int SphereCreate(AudioEffectState* state)
{
    static_cast<AmbisonicData*>(state->effectData)->ambisonicAttenuation = &QuarterDistanceGain;
    return 0;
}
int SphereGetFloat(AudioEffectState*, int, float* value, char*)
{
    *value = 3.0f;
    return 0;
}
AudioEffectDefinition s_Sphere = [] {
    AudioEffectDefinition definition = TestDefinition("Sphere", kAudioEffectAmbisonicDecoder);
    definition.create = &SphereCreate;
    definition.getFloatParameter = &SphereGetFloat;
    return definition;
}();
AudioEffectDefinition* s_SpherePlugin[] = {&s_Sphere};
int32_t SpherePluginEffects(void* out)
{
    *static_cast<AudioEffectDefinition***>(out) = s_SpherePlugin;
    return 1;
}
} // namespace

TEST_F(AudioTest, AnAmbisonicClipPlaysThroughTheSelectedDecoderWhichShapesItsGain)
{
    Write("sphere.resource", MonoWav(std::vector<int16_t>(4800, 8000)));
    StartManager();
    NativePluginEntry plugin;
    plugin.audioEffectDefinitions = &SpherePluginEffects;
    ASSERT_TRUE(RegisterNativePlugin(plugin));
    AudioClip* clip = Clip(ClipRecord("sphere", 0, 44 + 9600, "sphere.resource", true));
    ASSERT_TRUE(clip->IsAmbisonic());

    // No decoder selected: the clip plays undecoded, with a warning.
    manager->SetEffectPlugins("", "");
    AudioSource* plain = Source(clip);
    {
        LogCapture log;
        plain->Play();
        EXPECT_TRUE(Logged(log, "an ambisonic decoder could not be created successfully"));
    }
    ASSERT_NE(plain->GetChannel(), nullptr);
    EXPECT_EQ(plain->GetChannel()->m_AmbisonicDecoderDSP, nullptr);

    manager->SetEffectPlugins("", "Sphere");
    AudioSource* source = Source(clip);
    source->SetSpatialBlend(1.0f);
    Advance(0.0);
    const int setsBefore = s_Effect.parameterSets;
    source->Play();
    Advance(0.01);
    ASSERT_NE(source->GetChannel(), nullptr);
    SoundChannelInstance& channel = *source->GetChannel();
    ASSERT_NE(channel.m_AmbisonicDecoderDSP, nullptr);
    int inputs = 0;
    channel.m_AmbisonicDecoderDSP->getNumInputs(&inputs);
    EXPECT_EQ(inputs, 1); // the channel plays through it
    ASSERT_NE(source->GetAmbisonicData(), nullptr);
    // Asked again on an attached channel, the decoder it has is put back on it.
    FMOD::DSP* decoder = channel.m_AmbisonicDecoderDSP;
    decoder->remove();
    EXPECT_EQ(channel.CreateAmbisonicDecoder(kAudioEffectAmbisonicDecoder, source->GetAmbisonicData()), decoder);
    decoder->getNumInputs(&inputs);
    EXPECT_EQ(inputs, 1);
    // The first play learns the decoder's parameter values.
    ASSERT_EQ(source->GetAmbisonicData()->parameters.size(), 1u);
    EXPECT_EQ(source->GetAmbisonicData()->parameters[0], 3.0f);
    EXPECT_EQ(s_Effect.parameterSets, setsBefore);

    FMOD::Channel* kit = channel.GetFMODChannel();
    const float volume = ExpectPlaysFlat(kit);
    // Without a spatializer the kit still applies the engine's distance gain; the decoder's own (a quarter,
    // at full spatial blend) scales the volume.
    EXPECT_EQ(channel.m_KitFactor.load(), source->GetLastAttenuation());
    EXPECT_EQ(channel.m_AmbisonicAttenuation, 0.25f);
    EXPECT_EQ(volume, 0.25f);

    // A later play gives the decoder back the values it had.
    // The stop frees the channel, and its decoder goes with it.
    const int releasedBefore = s_Effect.released;
    source->Stop(true);
    EXPECT_EQ(source->GetChannel(), nullptr);
    EXPECT_EQ(s_Effect.released, releasedBefore + 1);
    source->GetAmbisonicData()->parameters[0] = 7.0f;
    source->Play();
    EXPECT_EQ(s_Effect.parameterSets, setsBefore + 1);
    EXPECT_EQ(s_Effect.lastParameter, 7.0f);

    // Every channel update hands the decoder the source's frame and the output's speaker count.
    TransformSetWorldPosition(*source->GetGameObject().QueryComponent<Transform>(), Vector3f(3, 0, 0));
    source->GetAmbisonicData()->speakerChannelCount = 0;
    Advance(0.01);
    EXPECT_EQ(source->GetAmbisonicData()->sourceMatrix[12], 3.0f);
    EXPECT_EQ(source->GetAmbisonicData()->speakerChannelCount, manager->GetSpeakerModeChannelCount());

    // The decoder hears from the frame the listener last sent: one under a rigid body has not moved yet
    // in a frame pass.
    GameObject* body = ObjectProduce<GameObject>();
    body->AddComponentAtFront(ObjectProduce<Transform>());
    body->AddComponentInternal(ObjectProduce<Rigidbody>());
    body->Activate();
    made.insert(made.begin(), body);
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    TransformSetParent(*ear->QueryComponent<Transform>(), body->QueryComponent<Transform>(), 0);
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    Advance(0.01);
    TransformSetLocalPosition(*body->QueryComponent<Transform>(), Vector3f(0, 0, 5));
    Advance(0.01);
    EXPECT_EQ(source->GetAmbisonicData()->listenerMatrix[14], 0.0f);
    manager->FixedUpdate();
    Advance(0.01);
    EXPECT_EQ(source->GetAmbisonicData()->listenerMatrix[14], 5.0f);
}

TEST_F(AudioTest, ASpatializedSourcePlaysFlatWhileItsEffectTakesTheDistanceGain)
{
    Write("space.resource", MonoWav(std::vector<int16_t>(4800, 8000)));
    StartManager();
    NativePluginEntry plugin;
    plugin.audioEffectDefinitions = &SpacePluginEffects;
    ASSERT_TRUE(RegisterNativePlugin(plugin));
    manager->SetEffectPlugins("Space", "");
    AudioSource* source = Source(Clip(ClipRecord("space", 0, 44 + 9600, "space.resource")));
    source->SetSpatialize(true);
    source->SetSpatialBlend(1.0f);
    Advance(0.0);
    source->Play();
    Advance(0.01);
    FMOD::DSP* spatializer = source->GetSpatializerDSP();
    ASSERT_NE(spatializer, nullptr);
    ASSERT_NE(source->GetSpatializerData(), nullptr);
    // Channels, dry group (with the spatializer), wet group, output.
    FMOD::ChannelGroup* parent = nullptr;
    source->GetDryGroup()->getParentGroup(&parent);
    EXPECT_EQ(parent, source->GetWetGroup());
    source->GetWetGroup()->getParentGroup(&parent);
    EXPECT_EQ(parent, manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(FirstEffect(source->GetDryGroup()), spatializer);

    ASSERT_NE(source->GetChannel(), nullptr);
    SoundChannelInstance& channel = *source->GetChannel();
    FMOD::Channel* kit = channel.GetFMODChannel();
    const float volume = ExpectPlaysFlat(kit);
    EXPECT_EQ(channel.m_KitFactor.load(), 1.0f);
    EXPECT_TRUE(channel.m_ChannelFlags & kChannelHasSpatializer);
    // The effect's own distance gain (one half) replaces the engine's, and with the spatializer before the
    // filters it goes into the volume (from the update after the play, which handed the effect its blend).
    EXPECT_EQ(source->GetLastAttenuation(), 0.5f);
    EXPECT_EQ(volume, 0.5f);
    EXPECT_EQ(source->GetSpatializerData()->spatialBlend, 1.0f);
    // The effect gets the stereo pan within -1...1 whatever the setting holds.
    source->SetPan2D(-3.0f);
    Advance(0.01);
    EXPECT_EQ(source->GetSpatializerData()->stereoPan, -1.0f);

    // Switching the spatializer mid-play drops or makes it at once; each switch is a new revision the
    // playing channel takes in the next update. The same value again changes nothing.
    const int32_t revision = source->GetSpatializerRevision();
    EXPECT_EQ(channel.m_SpatialRevision, revision);
    source->SetSpatialize(false);
    EXPECT_EQ(source->GetSpatializerDSP(), nullptr);
    source->SetSpatialize(false);
    EXPECT_EQ(source->GetSpatializerRevision(), revision + 1);
    Advance(0.01);
    EXPECT_EQ(channel.m_SpatialRevision, revision + 1);
    EXPECT_FALSE(channel.m_ChannelFlags & kChannelHasSpatializer);
    source->SetSpatialize(true);
    spatializer = source->GetSpatializerDSP();
    ASSERT_NE(spatializer, nullptr);
    EXPECT_EQ(source->GetSpatializerRevision(), revision + 2);
    Advance(0.01);
    EXPECT_EQ(channel.m_SpatialRevision, revision + 2);

    // After the filters, on the wet group; with the effects bypassed, the dry group goes to the output.
    source->SetSpatializePostEffects(true);
    source->UpdateOutputRouting();
    EXPECT_EQ(FirstEffect(source->GetWetGroup()), spatializer);
    source->SetBypassEffects(true);
    source->UpdateOutputRouting();
    source->GetDryGroup()->getParentGroup(&parent);
    EXPECT_EQ(parent, manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(FirstEffect(source->GetDryGroup()), spatializer);

    // A setting that names no spatializer plays without one, and says so; no setting says nothing.
    for (const char* setting : {"Nowhere", ""})
    {
        AudioSource* plain = Source(source->GetClip());
        manager->SetEffectPlugins(setting, "");
        LogCapture log;
        plain->SetSpatialize(true);
        plain->Play();
        EXPECT_EQ(plain->GetSpatializerDSP(), nullptr);
        EXPECT_EQ(Logged(log, "the associated plugin was not found"), setting[0] != '\0') << setting;
    }
}

namespace
{
// A download the test fills by hand.
struct TestDownload : DownloadStream
{
    std::vector<uint8_t> bytes;
    uint32_t received = 0;
    int references = 0;
    void Retain() override { ++references; }
    void Release() override { --references; }
    bool IsComplete() const override { return received == bytes.size(); }
    void Lock() override {}
    void Unlock() override {}
    uint32_t ExpectedTotalSize() const override { return static_cast<uint32_t>(bytes.size()); }
    const uint8_t* Data() const override { return bytes.data(); }
    uint32_t ReceivedSize() const override { return received; }
};
} // namespace

// The kit mode a stored clip asks for: short two-channel streams are kept as compressed samples, compressed
// surround clips are streamed, and codec formats 4, 5 and 8 are opened in hardware.
TEST_F(AudioTest, AClipsLoadTypeAndFormatChooseItsKitModeAndWhetherItStreams)
{
    struct Case
    {
        int32_t channels;
        float length;
        int32_t format;
        int32_t loadType;
        bool background;
        FMOD_MODE mode;
        bool streamed;
    } cases[] = {
        {2, 0.3f, 0, kStreaming, false, 0x52u | FMOD_CREATECOMPRESSEDSAMPLE, false},
        {2, 0.5f, 0, kStreaming, false, 0x52u | FMOD_CREATESTREAM, true},
        {2, 1.0f, 0, kStreaming, false, 0x52u | FMOD_CREATESTREAM, true},
        {6, 0.3f, 0, kStreaming, false, 0x52u | FMOD_CREATESTREAM, true},
        {6, 1.0f, 1, kCompressedInMemory, false, 0x52u | FMOD_CREATESTREAM, true},
        {6, 1.0f, 0, kCompressedInMemory, false, 0x52u | FMOD_CREATECOMPRESSEDSAMPLE, false},
        {2, 1.0f, 1, kCompressedInMemory, false, 0x52u | FMOD_CREATECOMPRESSEDSAMPLE, false},
        {1, 1.0f, 4, kDecompressOnLoad, false, 0x32u | FMOD_CREATESAMPLE, false},
        {1, 1.0f, 5, kDecompressOnLoad, true, 0x32u | FMOD_CREATESAMPLE | FMOD_NONBLOCKING, false},
        {1, 1.0f, 8, kCompressedInMemory, false, 0x32u | FMOD_CREATECOMPRESSEDSAMPLE, false},
        {1, 1.0f, 7, 3, false, 0x52u, false},
    };
    AudioClip* clip = ObjectProduce<AudioClip>();
    objects.push_back(clip);
    for (const Case& c : cases)
    {
        clip->SetFormat(c.channels, kRate, 16, c.length, c.format, c.loadType);
        clip->SetLoadInBackground(c.background);
        EXPECT_EQ(clip->GetKitMode(), c.mode) << c.channels << " channels, " << c.length << " s, format " << c.format << ", load type " << c.loadType;
        EXPECT_EQ(clip->IsStreamed(), c.streamed) << c.channels << " channels, " << c.length << " s, format " << c.format << ", load type " << c.loadType;
    }

    const std::pair<const char*, int32_t> types[] = {{"ogg", 14}, {"MP3", 13}, {"mp2", 13}, {"Wav", 20}, {"it", 10}, {"XM", 21}, {"s3m", 17}, {"mod", 12},
        {"mp", 0}, {"mp33", 0}, {"wave", 0}, {"", 0}};
    for (const auto& [extension, type] : types)
        EXPECT_EQ(AudioClip::GetAudioTypeFromExtension(extension), type) << extension;
}

TEST_F(AudioTest, ClipsMadeFromDownloadsTakeTheirTypeFromTheUrlAndWaitForTheWholeDownload)
{
    StartManager();
    GlobalCallbacks callbacks;
    RegisterAudioModule(callbacks);
    callbacks.initialize.Invoke();
    IAudio* audio = GetAudioInterface();
    TestDownload download;
    download.bytes = MonoWav(std::vector<int16_t>(4800, 8000));
    struct Refusal
    {
        const char* url;
        bool stream;
        int32_t type;
        const char* message;
    } refusals[] = {
        {"http://example.invalid/tune.XM", true, 0, "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can play."},
        {"http://example.invalid/tone.wav?token=1", false, 0,
            "Unable to determine the audio type from the URL (http://example.invalid/tone.wav?token=1) . Please specify the type."},
    };
    for (const Refusal& r : refusals)
    {
        LogCapture log;
        EXPECT_EQ(audio->CreateAudioClipFromStream(&download, r.url, r.stream, false, r.type), nullptr) << r.url;
        EXPECT_TRUE(Logged(log, r.message)) << r.url;
    }
    EXPECT_EQ(download.references, 0);

    // Not streamed, the clip stays silent until its download is whole.
    download.received = static_cast<uint32_t>(download.bytes.size() / 2);
    AudioClip* clip = static_cast<AudioClip*>(audio->CreateAudioClipFromStream(&download, "http://example.invalid/tone.wav", false, false, 0));
    ASSERT_NE(clip, nullptr);
    objects.push_back(clip);
    EXPECT_EQ(download.references, 1);
    EXPECT_EQ(clip->GetSound(), nullptr);
    download.received = static_cast<uint32_t>(download.bytes.size());
    ASSERT_TRUE(clip->ReloadLegacySound());
    FMOD::Sound* sound = clip->GetSound();
    ASSERT_NE(sound, nullptr);
    unsigned int frames = 0;
    sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(frames, 4800u);
    EXPECT_EQ(clip->GetLegacy()->state, 0);
    objects.pop_back();
    DestroyObjectAndFree(clip);
    EXPECT_EQ(download.references, 0) << "the clip lets go of its download";

    // Streamed, it plays what has arrived and hears the rest as it comes.
    download.received = 44 + 2 * 1000;
    clip = static_cast<AudioClip*>(audio->CreateAudioClipFromStream(&download, "http://example.invalid/tone.wav", true, false, 0));
    ASSERT_NE(clip, nullptr);
    objects.push_back(clip);
    sound = clip->GetSound();
    ASSERT_NE(sound, nullptr);
    sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(frames, 4800u);
    std::vector<int16_t> heard(1500, -1);
    unsigned int got = 0;
    ASSERT_EQ(sound->readData(heard.data(), 3000, &got), FMOD_OK);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 1000, int16_t(8000)), 1000);
    EXPECT_EQ(std::count(heard.begin() + 1000, heard.end(), int16_t(0)), 500) << "not yet arrived";
    download.received = static_cast<uint32_t>(download.bytes.size());
    ASSERT_EQ(sound->readData(heard.data(), 3000, &got), FMOD_OK);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), int16_t(8000)), 1500);
    // The download lives on this test's stack: the clip lets go of it here, not in the tear-down.
    objects.pop_back();
    DestroyObjectAndFree(clip);
    EXPECT_EQ(download.references, 0);
    callbacks.cleanup.Invoke();
}

TEST_F(AudioTest, AKitReloadReadsStoredClipsFromTheirFileAndWakesTheSources)
{
    Write("clips.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioClip* stored = nullptr;
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "clips.assets");
        stored = writer.CreateObject<AudioClip>(1);
        const Bytes record = ClipRecord("tone", 0, 44 + 960, "clips.resource");
        ASSERT_TRUE(ReadValueFromMemory(*stored, record.data.data(), record.data.size()));
        ASSERT_TRUE(writer.Write((folder + "/clips.assets").c_str()));
    }
    objects.push_back(stored);
    stored->AwakeFromLoad(kDidLoadFromDisk);
    AudioClip* loose = Clip(ClipRecord("loose", 0, 44 + 960, "clips.resource"));
    ASSERT_NE(stored->GetSound(), nullptr);
    ASSERT_NE(loose->GetSound(), nullptr);
    Source(stored);

    manager->ReloadFMOD();
    EXPECT_NE(stored->GetSound(), nullptr) << "a stored clip reads itself again and makes its sound";
    EXPECT_EQ(loose->GetSound(), nullptr) << "a clip that is on no file waits for its next play";
    int groups = -1;
    manager->GetChannelGroup_FX_UseVolume()->getNumGroups(&groups);
    EXPECT_EQ(groups, 0) << "the source, woken, makes its groups on the new kit only when it plays";
}

TEST_F(AudioTest, AMovieClipTakesQueuedBytesOnlyWhenEnoughAreThereAndCallbacksNeedALegacyClip)
{
    Write("clips.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioClip* movieClip = ObjectProduce<AudioClip>();
    objects.push_back(movieClip);
    int movie = 0;
    EXPECT_TRUE(movieClip->InitStream(nullptr, "", &movie, true, false, 0));
    FMOD::Sound* movieSound = movieClip->GetSound();
    ASSERT_NE(movieSound, nullptr) << "an endless feed is a sound streamed as it plays";
    EXPECT_EQ(movieClip->GetMovie(), &movie);
    EXPECT_EQ(movieClip->GetFrequency(), 22050);
    EXPECT_EQ(movieClip->GetChannels(), 1);
    dynamic_array<uint8_t>& queue = movieClip->GetLegacy()->queue;
    for (int i = 0; i < 100; ++i)
        queue.push_back(static_cast<uint8_t>(i));
    uint8_t out[200] = {};
    EXPECT_FALSE(movieClip->GetQueuedAudioData(out, 200));
    EXPECT_EQ(queue.size(), 100u) << "too few bytes leave the queue as it was";
    EXPECT_TRUE(movieClip->GetQueuedAudioData(out, 60));
    EXPECT_EQ(out[59], 59);
    ASSERT_EQ(queue.size(), 40u);
    EXPECT_EQ(queue[0], 60);

    // The sound takes the movie's audio a decode buffer at a time; a queue that runs dry is silence.
    queue.clear();
    for (int i = 0; i < 4096; ++i)
        queue.push_back(0xE8), queue.push_back(0x03); // 1000
    std::vector<int16_t> heard(2 * 4096, -1);
    unsigned int got = 0;
    ASSERT_EQ(movieSound->readData(heard.data(), static_cast<unsigned int>(heard.size() * 2), &got), FMOD_OK);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 4096, int16_t(1000)), 4096);
    EXPECT_EQ(std::count(heard.begin() + 4096, heard.end(), int16_t(0)), 4096);
    EXPECT_TRUE(queue.empty());

    // A stored clip's sound has no legacy record: the callbacks say so and answer "not found".
    AudioClip* stored = Clip(ClipRecord("tone", 0, 44 + 960, "clips.resource"));
    ASSERT_NE(stored->GetSound(), nullptr);
    LogCapture log;
    EXPECT_EQ(AudioClip::moviepcmread(stored->GetSound(), out, 10), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_TRUE(Logged(log, "Trying to call static FMOD_RESULT AudioClip::moviepcmread(FMOD_SOUND *, void *, unsigned int) on non-legacy AudioClip!"));
    EXPECT_EQ(AudioClip::ScriptPCMReadCallback(nullptr, out, 10), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(AudioClip::ScriptPCMSetPositionCallback(stored->GetSound(), 0, 5, FMOD_TIMEUNIT_PCM), FMOD_ERR_FILE_COULDNOTSEEK);
    EXPECT_FALSE(stored->GetQueuedAudioData(out, 1));
}

TEST_F(AudioTest, UnloadingARunTimeClipStopsItsSoundsAndAFailedScriptSoundIsReportedAsTheClips)
{
    StartManager();
    // A movie clip's sound has no stored range: unloading still disposes it, with the channel it plays on.
    AudioClip* movieClip = ObjectProduce<AudioClip>();
    objects.push_back(movieClip);
    int movie = 0;
    ASSERT_TRUE(movieClip->InitStream(nullptr, "", &movie, true, false, 0));
    SoundChannel channel = movieClip->CreateChannel(true, 0);
    ASSERT_TRUE(channel.IsValid());
    EXPECT_EQ(movieClip->GetLoadState(), SoundHandle::kLoaded);
    // With audio switched off nothing is reported, whatever the clip still holds.
    manager->SetDisableAudio(true);
    EXPECT_EQ(movieClip->GetLoadState(), SoundHandle::kLoadNone);
    manager->SetDisableAudio(false);
    EXPECT_TRUE(movieClip->UnloadAudioData());
    EXPECT_FALSE(channel.IsValid()) << "the playing channel ends with its sound";
    EXPECT_EQ(movieClip->GetSound(), nullptr);
    EXPECT_EQ(movieClip->GetLoadState(), SoundHandle::kLoadNone);

    // A script clip whose sound the kit refuses: the creation error names the clip, the failed call the
    // clip's own source.
    AudioClip* scriptClip = ObjectProduce<AudioClip>();
    objects.push_back(scriptClip);
    scriptClip->SetName("Generated");
    AudioClipLegacy& legacy = scriptClip->GetOrCreateLegacy();
    legacy.scriptPCM = 1;
    legacy.scriptPCMLength = 480;
    legacy.sampleFormat = FMOD_SOUND_FORMAT_PCMFLOAT;
    scriptClip->SetFormat(0, 48000, 32, 0.01f, 0, kDecompressOnLoad); // no channels: refused
    LogCapture log;
    EXPECT_FALSE(scriptClip->ReloadLegacySound());
    EXPECT_TRUE(Logged(log, "Error: Cannot create FMOD::Sound instance for resource Generated, ("));
    EXPECT_TRUE(Logged(log, "Modules/Audio/Public/AudioClip("));
    EXPECT_TRUE(Logged(log, ") : Error executing GetSoundManager()->CreateSoundInternal(GetName(), mode, &exinfo, m_Sound, 0, this) ("));
}

namespace
{
std::vector<std::string> s_Console;
bool KeepConsole(int32_t, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    s_Console.push_back(text);
    return false;
}
} // namespace

TEST_F(AudioTest, ARealTimeRunWithNoSoundServerSaysSoOnceAndPlaysSilent)
{
    const char* was = std::getenv("PULSE_SERVER");
    const std::string previous = was ? was : "";
    setenv("PULSE_SERVER", ("unix:" + folder + "/no-server").c_str(), 1);
    host::HostClock::Get().SetMode(host::ClockMode::Real);
    s_Console.clear();
    LogCapture log; // puts the console hook back as it was
    SetConsoleHook(&KeepConsole);
    StartManager();
    // A reload asks again and says nothing more.
    manager->ReloadFMOD();
    ASSERT_NE(manager->GetFMODSystem(), nullptr);
    int said = 0;
    for (const std::string& line : s_Console)
        said += line.find("No sound server could be reached (") == 0 && line.find("); the game plays silent.\n") != std::string::npos;
    EXPECT_EQ(said, 1);
    // It is a note, not a log record.
    EXPECT_EQ(log.Count(), 0u);
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    manager->GetFMODSystem()->getOutput(&output);
    EXPECT_EQ(output, FMOD_OUTPUTTYPE_NOSOUND);
    EXPECT_EQ(manager->GetNumOutputDrivers(), 0);
    if (was)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

// A play that finds its channel still held paused (made by a play the manager has not started, or paused)
// carries it on; a stop calls off a play deferred for want of a listener; settings are clamped on play.
TEST_F(AudioTest, APlayBeforeTheStartCarriesTheChannelOnAndAStopCallsOffADeferredPlay)
{
    Write("again.resource", MonoWav(std::vector<int16_t>(4800, 1000)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("again", 0, 44 + 9600, "again.resource"));
    AudioSource* source = Source(clip);
    source->SetMinMaxDistance(-2.0f, -5.0f);
    source->Play();
    SoundChannelInstance* first = source->GetChannel();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(source->GetMinDistance(), 0.0f);
    EXPECT_EQ(source->GetMaxDistance(), 0.0f);
    source->Play();
    EXPECT_EQ(source->GetChannel(), first) << "no second channel";
    EXPECT_FALSE(first->m_Paused) << "it starts at once";
    EXPECT_EQ(clip->GetPlayCount(), 1);
    Advance(0.001);
    EXPECT_TRUE(source->IsPlaying());
    source->Pause();
    source->Play();
    EXPECT_EQ(source->GetChannel(), first) << "a paused channel resumes";
    EXPECT_EQ(clip->GetPlayCount(), 1);
    source->Stop(true);

    SetWorldPlayingFlag(true);
    GameObject* go = ObjectProduce<GameObject>();
    go->AddComponentAtFront(ObjectProduce<Transform>());
    AudioSource* deferred = ObjectProduce<AudioSource>();
    deferred->Reset();
    deferred->SetClip(clip);
    go->AddComponentInternal(deferred);
    go->Activate();
    made.push_back(go);
    ASSERT_TRUE(deferred->IsPlayPending());
    deferred->Stop(true);
    EXPECT_FALSE(deferred->IsPlayPending());
    GameObject* ear = ObjectProduce<GameObject>();
    ear->AddComponentAtFront(ObjectProduce<Transform>());
    ear->AddComponentInternal(ObjectProduce<AudioListener>());
    ear->Activate();
    made.push_back(ear);
    Advance(0.001);
    EXPECT_FALSE(deferred->IsPlaying()) << "the stopped source stays silent";
    SetWorldPlayingFlag(false);

    // A movie's sound is held to 0...3.
    AudioClip* movieClip = ObjectProduce<AudioClip>();
    objects.push_back(movieClip);
    int movie = 0;
    ASSERT_TRUE(movieClip->InitStream(nullptr, "", &movie, true, false, 0));
    source->Stop(true);
    source->SetClip(movieClip);
    for (const auto& [asked, kept] : {std::pair{5.0f, 3.0f}, {-1.0f, 0.0f}, {2.0f, 2.0f}})
    {
        source->SetPitch(asked);
        EXPECT_EQ(source->GetPitch(), kept) << asked;
    }
    source->SetClip(clip);
    source->SetPitch(5.0f);
    EXPECT_EQ(source->GetPitch(), 5.0f) << "an ordinary clip keeps it";
}

// A play asked for while the clip's sound still opens is playing from the source's side.
TEST_F(AudioTest, ASourceWhoseSoundStillOpensIsPlaying)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(4800, 100));
    Write("opening.resource", wav);
    StartManager();
    AudioClip* clip = FormatClip("opening.resource", wav.size(), 0.1f, kRate, 0, kDecompressOnLoad, true);
    ASSERT_NE(clip->GetKitMode() & FMOD_NONBLOCKING, 0u);
    AudioSource* source = Source(clip);
    source->Play();
    SoundChannelInstance* channel = source->GetChannel();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->IsPending());
    // What the manager's next update does with the schedule, without the sound manager's turn that would
    // start the channel.
    manager->RemoveSource(*source);
    source->ApplyPauseState();
    EXPECT_TRUE(source->IsPlaying());
    ASSERT_TRUE(UpdateUntil([&] { return channel->GetFMODChannel() != nullptr; }));
    EXPECT_FALSE(channel->IsPending());
    EXPECT_TRUE(source->IsPlaying());
}

// A primary channel that ends before the manager applies its schedule takes the schedule with it.
TEST_F(AudioTest, AChannelThatEndsBeforeItsScheduledStartLeavesTheSchedule)
{
    Write("ended.resource", MonoWav(std::vector<int16_t>(4800, 100)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("ended", 0, 44 + 9600, "ended.resource"));
    AudioSource* source = Source(clip);
    source->Play(-0.5);
    ASSERT_NE(source->GetChannel(), nullptr);
    EXPECT_TRUE(source->IsPlaying());
    source->GetChannel()->Stop();
    source->SetVolume(0.5f); // pushes the values into the live channels
    EXPECT_FALSE(manager->IsScheduled(*source));
    EXPECT_FALSE(source->IsPlaying());
}

// The output group follows the listener-volume choice, and every update hands the channel the source's mute
// and priority again, whatever the kit channel was given in between.
TEST_F(AudioTest, ASourceRoutesByItsListenerVolumeChoiceAndPushesMuteAndPriorityEveryUpdate)
{
    Write("routed.resource", MonoWav(std::vector<int16_t>(4800, 1000)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("routed", 0, 44 + 9600, "routed.resource"));
    AudioSource* source = Source(clip);
    source->SetLoop(true);
    source->Play();
    auto parentOf = [](FMOD::ChannelGroup* group) {
        FMOD::ChannelGroup* parent = nullptr;
        group->getParentGroup(&parent);
        return parent;
    };
    ASSERT_NE(source->GetWetGroup(), nullptr);
    EXPECT_EQ(parentOf(source->GetWetGroup()), manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(parentOf(source->GetDryGroup()), source->GetWetGroup());
    source->SetIgnoreListenerVolume(true);
    EXPECT_EQ(parentOf(source->GetWetGroup()), manager->GetChannelGroup_FX_IgnoreVolume());
    source->SetIgnoreListenerVolume(false);
    EXPECT_EQ(parentOf(source->GetWetGroup()), manager->GetChannelGroup_FX_UseVolume());

    Advance(0.001);
    ASSERT_NE(source->GetChannel(), nullptr);
    FMOD::Channel* kit = source->GetChannel()->GetFMODChannel();
    ASSERT_NE(kit, nullptr);
    kit->setMute(true);
    kit->setPriority(7);
    Advance(0.001);
    bool mute = true;
    int priority = 0;
    kit->getMute(&mute);
    kit->getPriority(&priority);
    EXPECT_FALSE(mute);
    EXPECT_EQ(priority, 128);
}

// The script sample buffers keep their array while the length asked for stays, and a new length keeps what
// the old array held as far as both reach.
TEST_F(AudioTest, ScriptSampleBuffersCarryTheirSamplesIntoANewLength)
{
    StartManager();
    AudioScriptBuffers& buffers = manager->GetScriptBuffers();
    // Made on first use at the reader's length and at a whole mixed block's: 256 frames of the kit's eight
    // input channels, more than its two output channels.
    EXPECT_EQ(buffers.GetReaderLength(), 4096);
    EXPECT_EQ(buffers.GetFilterLength(), 256 * 8);
    using Acquire = ScriptingArrayPtr (AudioScriptBuffers::*)(int32_t);
    for (Acquire acquire : {&AudioScriptBuffers::GetReaderArray, &AudioScriptBuffers::GetFilterArray})
    {
        ScriptingArrayPtr first = (buffers.*acquire)(4);
        ASSERT_NE(first, nullptr);
        float* samples = static_cast<float*>(ScriptingArrayElementPtr(first, 0, sizeof(float)));
        for (int i = 0; i < 4; ++i)
            samples[i] = static_cast<float>(i + 1);
        EXPECT_EQ((buffers.*acquire)(4), first);
        ScriptingArrayPtr longer = (buffers.*acquire)(6);
        ASSERT_NE(longer, nullptr);
        ASSERT_EQ(ScriptingArrayLength(longer), 6);
        const float* grown = static_cast<const float*>(ScriptingArrayElementPtr(longer, 0, sizeof(float)));
        EXPECT_EQ(std::vector<float>(grown, grown + 6), (std::vector<float>{1, 2, 3, 4, 0, 0}));
        ScriptingArrayPtr shorter = (buffers.*acquire)(2);
        ASSERT_NE(shorter, nullptr);
        const float* cut = static_cast<const float*>(ScriptingArrayElementPtr(shorter, 0, sizeof(float)));
        EXPECT_EQ(std::vector<float>(cut, cut + 2), (std::vector<float>{1, 2}));
        // A new managed domain gets new arrays: nothing of the old domain's is carried over.
        GetEngineCallbacks().managedDomainReady.Invoke();
        EXPECT_EQ(buffers.GetReaderLength(), 4096);
        EXPECT_EQ(buffers.GetFilterLength(), 256 * 8);
        ScriptingArrayPtr fresh = (buffers.*acquire)(2);
        ASSERT_NE(fresh, nullptr);
        const float* renewed = static_cast<const float*>(ScriptingArrayElementPtr(fresh, 0, sizeof(float)));
        EXPECT_EQ(std::vector<float>(renewed, renewed + 2), (std::vector<float>{0, 0}));
    }
}

namespace
{
int s_ConfigurationChanges = 0;
void CountConfigurationChange() { ++s_ConfigurationChanges; }
} // namespace

// The kit tells of a changed device list from its update; the device in use is selected again, and one that
// is gone has the same update bring the kit back on its default output.
TEST_F(AudioTest, ADeviceListChangeFollowsTheDeviceInUseOrResetsTheKit)
{
    Write("tone.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    GetAudioConfigurationChangedCallbacks().Register(&CountConfigurationChange);
    s_ConfigurationChanges = 0;
    FMOD::System* kit = manager->GetFMODSystem();
    AudioClip* clip = Clip(ClipRecord("tone", 0, 44 + 960, "tone.resource"));
    const char* ab[] = {"a", "b"};
    const char* ba[] = {"b", "a"};
    const char* a[] = {"a"};
    ASSERT_EQ(kit->setDriverList(ab, 2), FMOD_OK);
    FMOD_GUID b{};
    ASSERT_EQ(kit->getDriverInfo(1, nullptr, 0, &b), FMOD_OK);
    struct Step
    {
        const char* what;
        const char* const* drivers;
        int count;
        bool chooseB;
        int changes;
        bool reset;
    } steps[] = {
        {"the default output is followed", ab, 2, false, 1, false},
        {"the chosen output is found where it moved", ba, 2, true, 1, false},
        {"a chosen output that is gone resets the kit", a, 1, false, 1, true},
        {"no output left: nothing to follow", nullptr, 0, false, 0, false},
    };
    for (const Step& step : steps)
    {
        if (step.chooseB)
        {
            ASSERT_TRUE(manager->SelectOutputDevice(reinterpret_cast<const uint8_t*>(&b)));
            Advance(0.01);
        }
        if (!clip->GetSound())
            clip->AwakeFromLoad(kDidLoadFromDisk);
        ASSERT_NE(clip->GetSound(), nullptr);
        kit = manager->GetFMODSystem();
        ASSERT_EQ(kit->setDriverList(step.drivers, step.count), FMOD_OK);
        s_ConfigurationChanges = 0;
        LogCapture log;
        Advance(0.01);
        EXPECT_EQ(s_ConfigurationChanges, step.changes) << step.what;
        EXPECT_EQ(Logged(log, "Default audio device was changed, but the audio system failed to initialize it (No errors.). Attempting to reset sound system."),
            step.reset)
            << step.what;
        EXPECT_EQ(clip->GetSound() == nullptr, step.reset) << step.what << ": a reset releases every clip's sound";
        EXPECT_FALSE(manager->IsResetRequested()) << step.what;
        ASSERT_NE(manager->GetFMODSystem(), nullptr);
    }
    GetAudioConfigurationChangedCallbacks().Unregister(&CountConfigurationChange);
}

// A loaded manager brings the kit back only when one of the five values the kit was started with changed;
// the kit's speaker mode goes no higher than the output's, save the surround matrix, which is passed on.
TEST_F(AudioTest, ALoadedManagerReloadsTheKitOnlyForAChangedConfiguration)
{
    StartManager();
    FMOD::System* kit = manager->GetFMODSystem();
    const char* stereoOutput[] = {"speakers"};
    ASSERT_EQ(kit->setDriverList(stereoOutput, 1), FMOD_OK);
    GetAudioConfigurationChangedCallbacks().Register(&CountConfigurationChange);
    struct Step
    {
        const char* what;
        float volume;
        int32_t dspBuffer, speakerMode;
        bool reloads;
        FMOD_SPEAKERMODE kitMode;
    } steps[] = {
        {"the same settings", 1.0f, 256, 2, false, FMOD_SPEAKERMODE_STEREO},
        {"only the volume", 0.5f, 256, 2, false, FMOD_SPEAKERMODE_STEREO},
        {"a new block length", 0.5f, 512, 2, true, FMOD_SPEAKERMODE_STEREO},
        {"more speakers than the output has", 0.5f, 512, 5, true, FMOD_SPEAKERMODE_STEREO},
        {"the surround matrix", 0.5f, 512, 7, true, FMOD_SPEAKERMODE_PROLOGIC},
        {"fewer speakers than the output has", 0.5f, 512, 1, true, FMOD_SPEAKERMODE_MONO},
    };
    for (const Step& step : steps)
    {
        manager->SetSettings(step.volume, kRate, step.dspBuffer, 64, 32);
        manager->SetDefaultSpeakerMode(step.speakerMode);
        s_ConfigurationChanges = 0;
        manager->AwakeFromLoad(kDidLoadFromDisk);
        ASSERT_EQ(manager->GetFMODSystem(), kit) << step.what;
        EXPECT_EQ(s_ConfigurationChanges, step.reloads ? 1 : 0) << step.what;
        EXPECT_EQ(manager->GetDSPBufferSize(), step.dspBuffer) << step.what;
        FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
        kit->getSpeakerMode(&mode);
        EXPECT_EQ(mode, step.kitMode) << step.what;
        float volume = 0.0f;
        manager->GetChannelGroup_FX_UseVolume()->getVolume(&volume);
        EXPECT_EQ(volume, step.volume) << step.what;
    }
    GetAudioConfigurationChangedCallbacks().Unregister(&CountConfigurationChange);
}

namespace
{
// A configuration-changed handler that sets the configuration again.
void ReloadOnConfigurationChange()
{
    ++s_ConfigurationChanges;
    GetAudioManagerPtr()->ReloadFMOD();
}
} // namespace

TEST_F(AudioTest, AConfigurationChangedHandlerThatReloadsTheKitIsCutAtTwoLevels)
{
    StartManager();
    GetAudioConfigurationChangedCallbacks().Register(&ReloadOnConfigurationChange);
    for (int round = 0; round < 2; ++round)
    {
        s_ConfigurationChanges = 0;
        LogCapture log;
        manager->ReloadFMOD();
        EXPECT_EQ(s_ConfigurationChanges, 2) << "round " << round << ": the depth goes back down after each cut";
        EXPECT_EQ(log.Messages().size(), 1u);
        EXPECT_TRUE(Logged(log, "It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls have been aborted after two recursions. Use the deviceWasChanged argument to only call AudioSettings.SetConfiguration in response to device changes."));
    }
    GetAudioConfigurationChangedCallbacks().Unregister(&ReloadOnConfigurationChange);
    EXPECT_NE(manager->GetFMODSystem(), nullptr);
}

// A reload whose output cannot be set up leaves audio off for good, and the configuration change is still told.
TEST_F(AudioTest, AReloadThatCannotSetUpTheOutputTurnsAudioOffAndStillTellsOfTheChange)
{
    Write("tone.resource", MonoWav(std::vector<int16_t>(480, 100)));
    StartManager();
    AudioSource* source = Source(Clip(ClipRecord("tone", 0, 44 + 960, "tone.resource")));
    source->Play();
    ASSERT_TRUE(source->IsPlaying());
    GetAudioConfigurationChangedCallbacks().Register(&CountConfigurationChange);
    s_ConfigurationChanges = 0;
    LogCapture log;
    // A block length the kit refuses.
    manager->SetSettings(1.0f, kRate, 32, 64, 32);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    GetAudioConfigurationChangedCallbacks().Unregister(&CountConfigurationChange);
    EXPECT_TRUE(Logged(log, std::string("FMOD failed to set DSP Buffer size ... ") + FMOD_ErrorString(FMOD_ERR_INVALID_PARAM)));
    EXPECT_EQ(log.Messages().size(), 1u) << "the steps after a failed start find no kit and stay quiet";
    EXPECT_STREQ(manager->GetLastFMODError(), FMOD_ErrorString(FMOD_ERR_INVALID_PARAM));
    EXPECT_EQ(manager->GetFMODSystem(), nullptr);
    EXPECT_TRUE(manager->IsAudioDisabled());
    EXPECT_EQ(s_ConfigurationChanges, 1);
    EXPECT_FALSE(source->IsPlaying());
    source->Play();
    EXPECT_FALSE(source->IsPlaying());
    manager->SetSettings(1.0f, kRate, 256, 64, 32);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(manager->GetFMODSystem(), nullptr) << "audio stays off for as long as the manager lives";
}

namespace
{
struct TestZone : AudioReverbZoneBase
{
    void UpdateReverbZone() override { ++updates; }
    Vector3f GetReverbZonePosition() const override { return position; }
    Vector3f position = Vector3f(1, 2, 3);
    int updates = 0;
};

FMOD::DSP* NamedUnit(FMOD::System* kit, const char* name)
{
    FMOD_DSP_DESCRIPTION description = {};
    std::strcpy(description.name, name);
    FMOD::DSP* dsp = nullptr;
    EXPECT_EQ(kit->createDSP(&description, &dsp), FMOD_OK);
    return dsp;
}

bool FeedsInto(FMOD::DSP* unit, FMOD::DSP* into)
{
    int count = 0;
    into->getNumInputs(&count);
    for (int i = 0; i < count; ++i)
    {
        FMOD::DSP* input = nullptr;
        if (into->getInput(i, &input, nullptr) == FMOD_OK && input == unit)
            return true;
    }
    return false;
}
} // namespace

// A zone's kit reverb takes the zone's place, reach and environment; making it moves only the kit's reverb
// unit from beside the master group to behind the effect groups, and a kit reload makes it again.
TEST_F(AudioTest, AReverbZoneGetsAKitReverbWithItsEnvironmentAndTheReverbUnitIsMovedBehindTheEffects)
{
    StartManager();
    FMOD::System* kit = manager->GetFMODSystem();
    FMOD::DSP* head = nullptr;
    FMOD::DSP* parent = nullptr;
    FMOD::DSP* target = nullptr;
    ASSERT_EQ(manager->GetChannelGroup_FMODMaster()->getDSPHead(&head), FMOD_OK);
    ASSERT_EQ(head->getOutput(0, &parent, nullptr), FMOD_OK);
    ASSERT_EQ(head->getInput(0, &target, nullptr), FMOD_OK);
    ASSERT_EQ(target->getInput(0, &target, nullptr), FMOD_OK);
    FMOD::DSP* reverbUnit = NamedUnit(kit, "SFX Reverb");
    FMOD::DSP* lookalike = NamedUnit(kit, "SFX Reverb 2");
    ASSERT_EQ(parent->addInput(lookalike, nullptr), FMOD_OK);
    ASSERT_EQ(parent->addInput(reverbUnit, nullptr), FMOD_OK);

    TestZone zone;
    zone.m_Settings.minDistance = 4.0f;
    zone.m_Settings.maxDistance = 9.0f;
    manager->AddReverbZone(zone);
    manager->RecreateReverb(zone);
    ASSERT_NE(zone.m_Reverb, nullptr);
    EXPECT_TRUE(FeedsInto(reverbUnit, target));
    EXPECT_FALSE(FeedsInto(reverbUnit, parent));
    EXPECT_TRUE(FeedsInto(lookalike, parent)) << "only the unit named exactly so moves";
    FMOD_VECTOR at{};
    float minDistance = 0, maxDistance = 0;
    bool active = false;
    zone.m_Reverb->get3DAttributes(&at, &minDistance, &maxDistance);
    zone.m_Reverb->getActive(&active);
    EXPECT_TRUE(active);
    EXPECT_EQ(at.y, 2.0f);
    EXPECT_EQ(minDistance, 4.0f);
    EXPECT_EQ(maxDistance, 9.0f);

    struct Case
    {
        int32_t preset;
        int environment, room, roomHF;
        float decayTime;
    } cases[] = {
        {0, -1, -10000, -10000, 1.49f},
        {1, 0, -1000, -100, 1.49f},
        {26, 25, -1000, -151, 7.56f},
        {27, -1, -300, -20, 3.5f},
    };
    for (const Case& c : cases)
    {
        zone.m_Settings.reverbPreset = c.preset;
        zone.m_Settings.room = -300;
        zone.m_Settings.roomHF = -20;
        zone.m_Settings.decayTime = 3.5f;
        manager->RecreateReverb(zone);
        FMOD_REVERB_PROPERTIES p{};
        zone.m_Reverb->getProperties(&p);
        EXPECT_EQ(p.Environment, c.environment) << c.preset;
        EXPECT_EQ(p.Room, c.room) << c.preset;
        EXPECT_EQ(p.RoomHF, c.roomHF) << c.preset;
        EXPECT_FLOAT_EQ(p.DecayTime, c.decayTime) << c.preset;
    }
    EXPECT_FLOAT_EQ(GetReverbZoneProperties(AudioReverbZoneSettings{}).DecayHFRatio, 0.83f);

    Advance(0.01);
    EXPECT_EQ(zone.updates, 1);
    manager->ReloadFMOD();
    EXPECT_NE(zone.m_Reverb, nullptr) << "the reload makes the listed zone's reverb again";
    manager->RemoveReverbZone(zone);
    Advance(0.01);
    EXPECT_EQ(zone.updates, 1);
    manager->ReleaseReverb(zone);
    EXPECT_EQ(zone.m_Reverb, nullptr);
}

namespace
{
struct TestMixerObject : AudioMixerBase
{
    const char* GetMixerName() const override { return name; }
    const void* GetRuntimeDescription(size_t& size) override
    {
        size = block.size();
        return block.empty() ? nullptr : block.data();
    }
    int32_t GetInitialSnapshotIndex() const override { return 0; }
    bool GetSuspendWhenSilent() const override { return false; }
    float GetSuspendThreshold() const override { return -80.0f; }
    bool UpdatesOnUnscaledTime() const override { return false; }
    AudioMixerBase* GetOutputMixer(uint32_t (&group)[4]) const override
    {
        std::copy(outputGroup, outputGroup + 4, group);
        return output;
    }
    const AudioMixerGroupState* GetGroupStates(uint32_t& count) const override
    {
        count = static_cast<uint32_t>(groups.size());
        return groups.data();
    }
    void OnRuntimeCreated() override { ++created; }

    const char* name = "mixer";
    std::vector<uint8_t> block;
    std::vector<AudioMixerGroupState> groups;
    AudioMixerBase* output = nullptr;
    uint32_t outputGroup[4] = {};
    int created = 0;
};

FMOD::ChannelGroup* ParentOf(FMOD::ChannelGroup* group)
{
    FMOD::ChannelGroup* parent = nullptr;
    if (group)
        group->getParentGroup(&parent);
    return parent;
}
} // namespace

// A listed mixer is made when the audio update first needs it and is heard through the listener-volume
// group, or through the group of the mixer it feeds (made on demand); its groups fall silent by mute and
// solo along their ancestry; the kit's close gives its runtime back.
TEST_F(AudioTest, ListedMixersAreMadeRoutedSilencedByMuteAndSoloAndReleasedWithTheKit)
{
    StartManager();
    MixerDescription description = TestMixer();
    description.effects.clear();
    description.plugins.clear();
    TestMixerObject main, fed, lost, empty;
    main.name = "Main";
    main.block = fed.block = lost.block = description.Build();
    main.groups = fed.groups = lost.groups = {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    fed.name = "Fed";
    fed.output = &main;
    const uint32_t music[4] = {0xA1, 1, 2, 3};
    std::copy(music, music + 4, fed.outputGroup);
    lost.name = "Lost";
    lost.output = &main;
    const uint32_t nowhere[4] = {0xEE, 1, 2, 3};
    std::copy(nowhere, nowhere + 4, lost.outputGroup);
    empty.name = "Empty";

    manager->AddMixer(fed);
    {
        LogCapture log;
        Advance(0.01);
        EXPECT_FALSE(Logged(log, "Mixer is not initialized"));
    }
    ASSERT_NE(fed.m_Runtime, nullptr);
    ASSERT_NE(main.m_Runtime, nullptr) << "the mixer fed is made on demand";
    EXPECT_EQ(fed.created, 1);
    EXPECT_EQ(main.created, 1);
    EXPECT_EQ(ParentOf(main.m_Runtime->groups[0]), manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(ParentOf(fed.m_Runtime->groups[0]), main.m_Runtime->groups[1]);

    {
        LogCapture log;
        manager->AddMixer(lost);
        manager->AddMixer(empty);
        Advance(0.01);
        EXPECT_TRUE(Logged(log, "Invalid AudioMixerGroup output for mixer: Lost, routing directly to device output."));
        EXPECT_TRUE(Logged(log, "Mixer is not initialized"));
        ASSERT_NE(lost.m_Runtime, nullptr);
        EXPECT_EQ(ParentOf(lost.m_Runtime->groups[0]), manager->GetChannelGroup_FX_UseVolume());
        manager->RemoveMixer(lost);
        manager->RemoveMixer(empty);
        manager->ReleaseMixer(lost);
    }

    // Master, Music and Effects (children of Master): mute, solo and ancestry.
    struct Case
    {
        const char* what;
        std::vector<AudioMixerGroupState> groups;
        std::vector<uint8_t> silenced;
    } cases[] = {
        {"nothing set", {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}},
        {"a muted master silences its children", {{-1, 1, 0}, {0, 0, 0}, {0, 0, 0}}, {1, 1, 1}},
        {"a muted child alone", {{-1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 0}},
        {"a solo silences the groups outside it", {{-1, 0, 0}, {0, 1, 1}, {0, 0, 0}}, {1, 0, 1}},
        {"a soloed master keeps its children", {{-1, 0, 1}, {0, 0, 0}, {0, 1, 0}}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        main.groups = c.groups;
        manager->ApplyMixerMuteSolo(main);
        EXPECT_EQ(std::vector<uint8_t>(main.m_Runtime->groupMuted, main.m_Runtime->groupMuted + 3), c.silenced) << c.what;
    }

    manager->WakeMixer(fed);
    FMOD::DSP* head = nullptr;
    bool active = false;
    main.m_Runtime->groups[0]->getDSPHead(&head);
    head->getActive(&active);
    EXPECT_TRUE(active) << "waking reaches the mixer fed";

    manager->ReloadFMOD();
    EXPECT_EQ(fed.m_Runtime, nullptr);
    EXPECT_EQ(main.m_Runtime, nullptr) << "a mixer made on demand but not listed goes with the kit too";
    Advance(0.01);
    EXPECT_NE(fed.m_Runtime, nullptr) << "the update makes a listed mixer again on the new kit";
    EXPECT_EQ(fed.created, 2);
}

// Routing every mixer routes every playing source again too: a source whose groups were moved in the kit
// goes back under its output group; a source that is not playing is left alone.
TEST_F(AudioTest, RoutingEveryMixerRoutesEveryPlayingSourceAgain)
{
    Write("rerouted.resource", MonoWav(std::vector<int16_t>(4800, 1000)));
    StartManager();
    AudioClip* clip = Clip(ClipRecord("rerouted", 0, 44 + 9600, "rerouted.resource"));
    AudioSource* playing = Source(clip);
    AudioSource* idle = Source(clip);
    for (AudioSource* source : {playing, idle})
    {
        source->SetLoop(true);
        source->Play();
        ASSERT_NE(source->GetWetGroup(), nullptr);
    }
    Advance(0.001);
    ASSERT_TRUE(manager->IsActiveSource(*playing));
    idle->Stop(true);
    ASSERT_FALSE(manager->IsActiveSource(*idle));
    FMOD::ChannelGroup* elsewhere = manager->GetChannelGroup_NoFX_UseVolume();
    for (AudioSource* source : {playing, idle})
        ASSERT_EQ(elsewhere->addGroup(source->GetWetGroup()), FMOD_OK);

    manager->RouteMixer(nullptr);
    EXPECT_EQ(ParentOf(playing->GetWetGroup()), manager->GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(ParentOf(playing->GetDryGroup()), playing->GetWetGroup());
    EXPECT_EQ(ParentOf(idle->GetWetGroup()), elsewhere);
}

// With audio turned off a mixer is never made, and none of the duties that would make it complains.
TEST_F(AudioTest, WithAudioOffEveryMixerDutyDoesNothing)
{
    manager = ObjectProduce<AudioManager>();
    SetGameManager(kAudioManagerSlot, manager);
    manager->Reset();
    manager->SetDisableAudio(true);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    MixerDescription description = TestMixer();
    description.effects.clear();
    description.plugins.clear();
    TestMixerObject main, fed;
    main.block = fed.block = description.Build();
    main.groups = fed.groups = {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    fed.output = &main;
    const uint32_t music[4] = {0xA1, 1, 2, 3};
    std::copy(music, music + 4, fed.outputGroup);
    manager->AddMixer(fed);

    LogCapture log;
    manager->Update();
    EXPECT_FALSE(manager->EnsureMixerInitialized(fed));
    manager->ApplyMixerMuteSolo(fed);
    manager->RouteMixer(&fed);
    manager->RouteMixer(nullptr);
    manager->UpdateMixer(fed, 0.01f);
    manager->WakeMixer(fed);
    EXPECT_FALSE(Logged(log, "Mixer is not initialized"));
    EXPECT_EQ(fed.m_Runtime, nullptr);
    EXPECT_EQ(main.m_Runtime, nullptr);
    EXPECT_EQ(fed.created + main.created, 0);
    manager->RemoveMixer(fed);
}

// The sound manager listens for the end of play mode while it lives: a clip changed at run time is loaded
// again from its data (its preload setting is on), and the old sound goes.
TEST_F(AudioTest, EndingPlayModeReloadsTheClipsChangedAtRunTime)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(480, 100));
    Write("modified.resource", wav);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    EXPECT_TRUE(GetEngineCallbacks().exitPlayMode.IsRegistered(&SoundManager::OnExitPlayModeStatic));
    AudioClip* clip = FormatClip("modified.resource", wav.size(), 0.01f, kRate, 0, kDecompressOnLoad);
    ASSERT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
    // Released without being remembered, so only the reload can bring the sound back (a new instance may
    // take the old one's address, so addresses tell nothing).
    clip->ReleaseSound();
    ASSERT_FALSE(clip->GetSoundHandle().IsValid());
    sounds->RegisterModifiedClip(clip);
    GetEngineCallbacks().exitPlayMode.Invoke();
    EXPECT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
    EXPECT_TRUE(clip->GetSoundHandle().IsValid());
    manager->ReleaseBeforeDestroy();
    EXPECT_FALSE(GetEngineCallbacks().exitPlayMode.IsRegistered(&SoundManager::OnExitPlayModeStatic));
}

// A clip's sounds hold its weak block, which reads null once the clip is released and lives on while any
// sound still holds it; the clip leaves the list of clips changed at run time when it goes.
TEST_F(AudioTest, AClipsWeakBlockOutlivesItForTheSoundsThatHoldIt)
{
    const std::vector<uint8_t> wav = MonoWav(std::vector<int16_t>(480, 100));
    Write("weak.resource", wav);
    StartManager();
    SoundManager* sounds = manager->GetSoundManager();
    AudioClip* clip = FormatClip("weak.resource", wav.size(), 0.01f, kRate, 0, kDecompressOnLoad);
    ASSERT_EQ(clip->GetLoadState(), SoundHandle::kLoaded);
    SampleClip::SharedData* block = clip->GetWeakSharedData();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetMemoryLabel(), kMemAudio);
    EXPECT_EQ(clip->GetSoundHandle()->GetClip(), clip);
    // The clip's own reference and its loaded sound's.
    EXPECT_EQ(block->GetRefCount(), 2);

    SoundHandle::Instance* kept = nullptr;
    ASSERT_EQ(sounds->CreateSoundInstance(&kept, clip->GetLoadedResource().m_Source.c_str(), kSampleMode, clip, 0, 0, nullptr), FMOD_OK);
    EXPECT_EQ(block->GetRefCount(), 3);
    sounds->RegisterModifiedClip(clip);
    sounds->RegisterModifiedClip(clip);
    EXPECT_TRUE(clip->GetModifiedLink().IsLinked());

    objects.erase(std::find(objects.begin(), objects.end(), clip));
    DestroyObjectAndFree(clip);
    EXPECT_EQ(kept->GetClip(), nullptr);
    EXPECT_EQ(block->GetRefCount(), 1);
    OrvixDelete(kept, kMemAudio);
    // The walk over the changed clips finds nothing of the destroyed clip.
    GetEngineCallbacks().exitPlayMode.Invoke();
}

// Listeners join the head of the list: the one enabled last is the active one, and the frame's walk starts
// there, so the kit keeps the attributes of the listener reached last.
TEST_F(AudioTest, ListenersAreWalkedFromTheOneEnabledLast)
{
    StartManager();
    auto ear = [&](float z) {
        GameObject* go = ObjectProduce<GameObject>();
        go->AddComponentAtFront(ObjectProduce<Transform>());
        TransformSetLocalPosition(*go->QueryComponent<Transform>(), Vector3f(0, 0, z));
        AudioListener* listener = ObjectProduce<AudioListener>();
        go->AddComponentInternal(listener);
        go->Activate();
        made.push_back(go);
        return listener;
    };
    auto heardAt = [&] {
        FMOD_VECTOR at = {};
        manager->GetFMODSystem()->get3DListenerAttributes(0, &at, nullptr, nullptr, nullptr);
        return at.z;
    };
    AudioListener* first = ear(1.0f);
    AudioListener* second = ear(2.0f);
    const struct Step
    {
        AudioListener* enable; // re-enabled before the update, or null
        AudioListener* active;
        float heard;
    } steps[] = {
        {nullptr, second, 1.0f},
        {first, first, 2.0f},
        {second, second, 1.0f},
    };
    for (const Step& step : steps)
    {
        if (step.enable)
        {
            step.enable->GetGameObjectPtr()->Deactivate();
            step.enable->GetGameObjectPtr()->Activate();
        }
        Advance(0.01);
        EXPECT_EQ(manager->GetActiveListener(), step.active);
        EXPECT_EQ(heardAt(), step.heard);
        manager->FixedUpdate();
        EXPECT_EQ(heardAt(), step.heard) << "the fixed step walks the same way";
    }
    first->GetGameObjectPtr()->Deactivate();
    Advance(0.01);
    EXPECT_EQ(manager->GetActiveListener(), second);
    EXPECT_EQ(heardAt(), 2.0f);
}

namespace
{
// The manager's stored settings in transfer order, in either byte order.
Bytes ManagerRecord(bool bigEndian, float volume, float rolloffScale, int32_t rate, int32_t realVoices, const char* spatializer)
{
    Bytes b;
    auto u32 = [&](uint32_t v) { bigEndian ? b.be32(v) : b.u32(v); };
    auto f32 = [&](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    };
    auto text = [&](const char* s) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(s));
        u32(n);
        b.str(s);
        while (b.data.size() % 4)
            b.u8(0);
    };
    f32(volume);
    f32(rolloffScale);
    f32(2.5f); // Doppler Factor
    u32(5);    // Default Speaker Mode
    u32(static_cast<uint32_t>(rate));
    u32(1024); // m_DSPBufferSize
    u32(100);  // m_VirtualVoiceCount
    u32(static_cast<uint32_t>(realVoices));
    text(spatializer);
    text("Decoder");
    b.u8(1).u8(0).u8(0).u8(0); // m_DisableAudio, m_VirtualizeEffects, align
    return b;
}
} // namespace

TEST_F(AudioTest, TheStoredSettingsReadInTheirOrderFromEitherByteOrder)
{
    AudioManager* shape = ObjectProduce<AudioManager>();
    objects.push_back(shape);
    TypeTree tree;
    BuildTypeTree(*shape, "AudioManager", tree, 0);
    struct Field
    {
        std::string name, type;
        bool aligned;
    };
    std::vector<Field> fields;
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
        if (tree.Node(i).m_Level == 1)
            fields.push_back({tree.GetString(tree.Node(i).m_NameStrOffset), tree.GetString(tree.Node(i).m_TypeStrOffset),
                (tree.Node(i).m_MetaFlag & kAlignBytesFlag) != 0});
    const Field want[] = {
        {"m_Volume", "float", false},
        {"Rolloff Scale", "float", false},
        {"Doppler Factor", "float", false},
        {"Default Speaker Mode", "int", false},
        {"m_SampleRate", "int", false},
        {"m_DSPBufferSize", "int", false},
        {"m_VirtualVoiceCount", "int", false},
        {"m_RealVoiceCount", "int", false},
        {"m_SpatializerPlugin", "string", true},
        {"m_AmbisonicDecoderPlugin", "string", true},
        {"m_DisableAudio", "bool", false},
        {"m_VirtualizeEffects", "bool", true},
    };
    ASSERT_EQ(fields.size(), std::size(want));
    for (size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_EQ(fields[i].name, want[i].name) << i;
        EXPECT_EQ(fields[i].type, want[i].type) << want[i].name;
        EXPECT_EQ(fields[i].aligned, want[i].aligned) << want[i].name;
    }

    for (bool bigEndian : {false, true})
    {
        const Bytes record = ManagerRecord(bigEndian, 0.75f, 3.0f, 48000, 40, "Spatial");
        AudioManager* read = ObjectProduce<AudioManager>();
        objects.push_back(read);
        read->Reset();
        MemoryCacheReader cache(record.data.data(), record.data.size());
        ConvertingReader reader(bigEndian ? TransferInstructionFlags(kSwapEndianess) : TransferInstructionFlags(0));
        reader.SetCachedReader(cache, 0, record.data.size());
        reader.SetOldBaseType(tree.Root());
        reader.TransferWithTypeString(*read, "Base", "AudioManager");
        EXPECT_FALSE(reader.GetCachedReader().IsOutOfBounds());
        EXPECT_EQ(read->GetVolume(), 0.75f) << bigEndian;
        EXPECT_EQ(read->GetRolloffScale(), 3.0f);
        EXPECT_EQ(read->GetDopplerFactor(), 2.5f);
        EXPECT_EQ(read->GetDefaultSpeakerMode(), 5);
        EXPECT_EQ(read->GetSampleRate(), 48000);
        EXPECT_EQ(read->GetDSPBufferSizeSetting(), 1024);
        EXPECT_EQ(read->GetVirtualVoiceCount(), 100);
        EXPECT_EQ(read->GetRealVoiceCount(), 40);
        EXPECT_STREQ(read->GetSpatializerPluginSetting(), "Spatial");
        EXPECT_TRUE(read->IsAudioDisabled());
        EXPECT_FALSE(read->GetVirtualizeEffects());
        // What the plain writer gives back is the little-endian record.
        if (!bigEndian)
        {
            dynamic_array<uint8_t> written(kMemTempAlloc);
            WriteValueToMemory(*read, written);
            EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), record.data);
        }
    }
}

// The distance attenuation by rolloff mode, with the stored rolloff scale stretching only the logarithmic
// mode beyond the minimum distance.
TEST_F(AudioTest, RolloffAttenuationFollowsItsModeAndStaysInTheUnitRange)
{
    const Bytes record = ManagerRecord(false, 1.0f, 2.0f, 0, 32, "");
    AudioManager* scaled = ObjectProduce<AudioManager>();
    objects.push_back(scaled);
    ASSERT_TRUE(ReadValueFromMemory(*scaled, record.data.data(), record.data.size()));
    AudioManager* plain = ObjectProduce<AudioManager>();
    objects.push_back(plain);
    plain->Reset();
    AudioSource* source = ObjectProduce<AudioSource>();
    objects.push_back(source);
    source->Reset(); // the custom curve: 1 at the source, 0 at the maximum distance
    const struct Case
    {
        AudioManager* manager;
        int32_t mode;
        float minDistance, maxDistance, x, want;
    } cases[] = {
        {plain, 0, 2.0f, 100.0f, 8.0f, 0.25f},
        {scaled, 0, 2.0f, 100.0f, 8.0f, 2.0f / 14.0f},
        {scaled, 0, 2.0f, 100.0f, 1.0f, 1.0f},  // inside the minimum distance: not scaled, clamped
        {plain, 0, 0.0f, 100.0f, 0.0f, 0.0f},    // no distance at all
        {scaled, 1, 10.0f, 20.0f, 15.0f, 0.5f},  // linear is not scaled
        {plain, 1, 10.0f, 20.0f, 30.0f, 0.0f},   // beyond the maximum
        {plain, 1, 10.0f, 20.0f, 5.0f, 1.0f},    // inside the minimum
        {plain, 1, 10.0f, 10.0f, 5.0f, 1.0f},    // no range
        {plain, 2, 1.0f, 40.0f, 20.0f, 0.5f},    // the curve at half the maximum distance
        {plain, 2, 0.0f, 0.0f, 20.0f, 1.0f},     // no maximum distance
        {plain, 7, 1.0f, 40.0f, 20.0f, 1.0f},    // an unknown mode
    };
    for (const Case& c : cases)
    {
        source->SetRolloffMode(c.mode);
        source->SetMinMaxDistance(c.minDistance, c.maxDistance);
        EXPECT_NEAR(c.manager->ComputeRolloffAttenuation(*source, c.x), c.want, 1e-6f) << "mode " << c.mode << " at " << c.x;
    }
}
