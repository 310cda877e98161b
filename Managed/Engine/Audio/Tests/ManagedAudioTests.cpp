// The managed side of audio as the engine drives it: script filters (a script's OnAudioFilterRead
// processing the listener's mix or playing as a source's sound), the settings' hooks the engine calls on
// every play, update and configuration change, and the extension manager behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Host/Platform/HostClock.h"
#include "Managed/Engine/Audio/Audio.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Modules/Audio/AudioClip.h"
#include "Modules/Audio/AudioCustomFilter.h"
#include "Modules/Audio/AudioListener.h"
#include "Modules/Audio/AudioManager.h"
#include "Modules/Audio/AudioModule.h"
#include "Modules/Audio/AudioSource.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

namespace FilterScripts
{
using mr::Ref;
using Samples = Ref<System::Array<float>>;

// Halving in place leaves a trace the tests can measure: a block of 0.6 comes out as 0.3 if the
// script ran and as 0.6 if it did not. The channel count goes to a static because the tests hold
// the native component and not this managed instance.
class Halver : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Halver, OrvixEngine::MonoBehaviour)
    static inline int32_t s_Channels = 0;
    void OnAudioFilterRead(Samples data, int32_t channels)
    {
        s_Channels = channels;
        for (float& v : *data.Get())
            v *= 0.5f;
    }
};

// A sound of its own: a constant level whatever comes in.
class Generator : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Generator, OrvixEngine::MonoBehaviour)
    void OnAudioFilterRead(Samples data, int32_t)
    {
        // The input is overwritten and not scaled, so the script yields sound even when the block
        // that comes in is silent. That lets a source without a clip be heard.
        for (float& v : *data.Get())
            v = 0.25f;
    }
};

// Spoils the block, then fails.
class Thrower : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Thrower, OrvixEngine::MonoBehaviour)
    void OnAudioFilterRead(Samples data, int32_t)
    {
        // Zeroing the block before the throw makes the two outcomes differ: if the script's
        // half-done work were passed on, the output would read 0.0 and not the 0.6 that went in.
        for (float& v : *data.Get())
            v = 0.0f;
        // The message text is searched for in the captured log by the processing callback test, so
        // both places must change together.
        mr::Throw<System::InvalidOperationException>("the filter failed");
    }
};

// Its one message is Update. Without an OnAudioFilterRead it stands for the scripts that must not
// be given a filter.
class Plain : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Plain, OrvixEngine::MonoBehaviour)
    void Update() {}
};

// An extension that counts what the manager asks of it.
class CountingExtension : public OrvixEngine::SourceAudioExtension
{
    // The counters are shared by all instances and outlive a test, so a test zeroes the ones it
    // reads before the step it measures.
    MR_CLASS(CountingExtension, OrvixEngine::SourceAudioExtension)
    static inline int32_t s_Plays = 0, s_Updates = 0, s_Stops = 0;
    void Play() override { ++s_Plays; }
    void ExtensionUpdate() override { ++s_Updates; }
    void Stop() override { ++s_Stops; }
};

// A listener's extension that counts its updates.
class CountingListenerExtension : public OrvixEngine::ListenerAudioExtension
{
    MR_CLASS(CountingListenerExtension, OrvixEngine::ListenerAudioExtension)
    static inline int32_t s_Updates = 0;
    void ExtensionUpdate() override { ++s_Updates; }
};

// A spatializer that keeps the properties it is handed, in order.
class RecordingExtension : public OrvixEngine::SourceAudioExtension
{
    MR_CLASS(RecordingExtension, OrvixEngine::SourceAudioExtension)
    static inline std::vector<std::pair<int32_t, float>> s_Written;
    // The bare id is stored, so the record compares directly with the int and float pairs a test
    // expects, order included.
    void WriteExtensionProperty(OrvixEngine::PropertyName name, float value) override { s_Written.emplace_back(name.id, value); }
};

// An ambisonic decoder's extension: its plays and any property it is (wrongly) handed.
class DecoderExtension : public OrvixEngine::SourceAudioExtension
{
    MR_CLASS(DecoderExtension, OrvixEngine::SourceAudioExtension)
    static inline int32_t s_Plays = 0, s_Writes = 0;
    void WriteExtensionProperty(OrvixEngine::PropertyName, float) override { ++s_Writes; }
    void Play() override { ++s_Plays; }
};

// The assembly and namespace given here are the strings the tests write into an
// AudioExtensionDescriptor. If either side changes alone, the lookup by name no longer reaches the
// class and the play or update under test attaches nothing.
MR_DESCRIBE(RecordingExtension, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_VIRTUAL(WriteExtensionProperty);
}
MR_DESCRIBE(DecoderExtension, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_VIRTUAL(WriteExtensionProperty);
    MR_VIRTUAL(Play);
}
MR_DESCRIBE(Halver, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(Generator, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(Thrower, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_METHOD(OnAudioFilterRead);
}
MR_DESCRIBE(Plain, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_METHOD(Update);
}
MR_DESCRIBE(CountingExtension, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_VIRTUAL(Play);
    MR_VIRTUAL(ExtensionUpdate);
    MR_VIRTUAL(Stop);
}
MR_DESCRIBE(CountingListenerExtension, "FilterScripts.dll", "FilterScripts")
{
    MR_CTOR();
    MR_VIRTUAL(ExtensionUpdate);
}
} // namespace FilterScripts

namespace
{
// Google Test takes ownership of the one instance registered below and runs its SetUp once before
// the first test, so the loaded assemblies and class maps are shared by the whole program. State
// kept in managed statics is therefore carried from one test to the next unless a test clears it.
class FilterEnvironment : public BridgeTestEnvironment
{
public:
    FilterEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager* manager = GetMonoManagerPtr();
        // Both names must be on the manager's list before the load call, which takes no names of
        // its own. The second is the assembly the script classes above are described under.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.AudioModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("FilterScripts.dll"));
        MonoManagerLoadAssemblies(*manager);
        // Engine objects get wrappers of their own managed class (the audio ones among them).
        MonoManagerBuildClassMaps(*manager);
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new FilterEnvironment);

const int kRate = 48000;
// Time in seconds as the engine sees it during these tests. It moves only when Mix adds to it, so
// the amount of sound produced does not depend on how fast the machine runs.
double s_Now = 0.0;
double TestClock(void*) { return s_Now; }

// Gives each test its own audio module, manager and mixer on a clock that the test moves by hand.
// Tests build objects with Object, Script, Source and Listener, then call Mix to let time pass and
// read how loud the result was. The managed extension manager's statics are not part of this and
// are not reset here, so tests that add definitions or extensions remove them again.
class ManagedAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Now = 0.0;
        // The test clock is installed before the module starts and before the manager wakes, so no
        // part of the start reads real time.
        SetTimeSinceStartupSource(&TestClock);
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        RegisterAudioModule(callbacks);
        callbacks.initialize.Invoke();
        manager = ObjectProduce<AudioManager>();
        SetGameManager(kAudioManagerSlot, manager);
        manager->Reset();
        // The settings go in after Reset, which would otherwise replace them, and before
        // AwakeFromLoad, after which the mixer system is expected to exist.
        manager->SetSettings(1.0f, kRate, 256, 64, 32);
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(manager->GetFMODSystem(), nullptr);
        // The listener is a plain function without captures, so the fixture's peak travels through
        // the user pointer. Samples are interleaved, which is why the loop runs over count times
        // channels. It keeps the largest absolute value, so a negative swing counts as much as a
        // positive one, and the value only grows until Mix sets it back to zero.
        manager->GetFMODSystem()->setMixListener(
            [](const float* frames, unsigned int count, int channels, void* out) {
                for (unsigned int i = 0; i < count * static_cast<unsigned int>(channels); ++i)
                    *static_cast<float*>(out) = std::max(*static_cast<float*>(out), std::fabs(frames[i]));
            },
            &peak);
    }
    void TearDown() override
    {
        // Objects go in the reverse of the order they were made, and before the manager and the
        // module, because sources, listeners and filters still refer to the mixer while they are
        // taken down.
        for (size_t i = made.size(); i-- > 0;)
            DestroyGameObjectHierarchy(*made[i]);
        DestroyObjectAndFree(manager);
        // The slot still holds the address of the manager destroyed on the line before, so it is
        // emptied before the module's cleanup can look it up.
        SetGameManager(kAudioManagerSlot, nullptr);
        callbacks.cleanup.Invoke();
        // The module has been cleaned up by now, so the test clock is not taken away while audio
        // still reads it.
        SetTimeSinceStartupSource(nullptr);
        host::HostClock::Get().SetMode(host::ClockMode::Real);
    }

    // The Transform is attached before activation, so the object is complete when it wakes. The
    // pointer is also kept in made, which hands its destruction to TearDown; a test that destroys
    // such an object itself must take it out of that list.
    GameObject* Object(const char* name, bool active = true)
    {
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName(name);
        go->AddComponentAtFront(ObjectProduce<Transform>());
        if (active)
            go->Activate();
        made.push_back(go);
        return go;
    }
    // The component joins the game object first and receives its class second, so the script class
    // arrives on a component that already knows whether its object is active. On an active object
    // a class with OnAudioFilterRead has its filter as soon as this returns.
    MonoBehaviour* Script(GameObject& go, mr::Class* klass)
    {
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        go.AddComponentInternal(script);
        MonoBehaviourSetScriptClass(*script, klass);
        return script;
    }
    AudioSource* Source(GameObject& go)
    {
        AudioSource* source = ObjectProduce<AudioSource>();
        source->Reset();
        // Play on awake is turned off before the component is attached, since attaching it to an
        // active object could otherwise start it before the test says so.
        source->SetPlayOnAwake(false);
        go.AddComponentInternal(source);
        return source;
    }
    AudioListener* Listener(GameObject& go)
    {
        AudioListener* listener = ObjectProduce<AudioListener>();
        go.AddComponentInternal(listener);
        return listener;
    }
    // The loudest sample of the next 20 ms of mix.
    float Mix()
    {
        // Clearing the peak first limits the result to this step. The step of 0.02 s is 960 frames
        // at 48000 Hz. As the result is a maximum, one block still at an older, louder level would
        // hide a drop, which is why some tests let one call go by before they measure.
        peak = 0.0f;
        s_Now += 0.02;
        manager->Update();
        return peak;
    }
    // If the query fails the function still returns false, but the failed expectation marks the
    // test, so a false from a broken DSP does not pass unnoticed.
    static bool Bypassed(FMOD::DSP* dsp)
    {
        bool bypass = false;
        EXPECT_EQ(dsp->getBypass(&bypass), FMOD_OK);
        return bypass;
    }

    GlobalCallbacks callbacks;
    AudioManager* manager = nullptr;
    // Game objects that TearDown will destroy, in the order they were made. Clips and other loose
    // objects are not entered here and are freed by the test that makes them.
    std::vector<GameObject*> made;
    // The mix listener holds the address of this field, so the fixture must outlive the mixer
    // system. TearDown destroys the manager while the field still exists.
    float peak = 0.0f;
};

TEST_F(ManagedAudioTest, AScriptFilterIsMadeForActiveReadersOnlyAndBypassedWhileItsComponentIsDisabled)
{
    GameObject* go = Object("filters");
    MonoBehaviour* plain = Script(*go, FilterScripts::Plain::StaticClass());
    EXPECT_EQ(plain->GetScriptFilterDSP(), nullptr) << "a script without OnAudioFilterRead gets no filter";

    GameObject* sleeping = Object("inactive", false);
    // The class is the same one that gets a filter further down; the inactive game object is the
    // single difference, so it alone accounts for the null.
    MonoBehaviour* idle = Script(*sleeping, FilterScripts::Halver::StaticClass());
    EXPECT_EQ(idle->GetScriptFilterDSP(), nullptr) << "nor does one on an inactive game object";
    EXPECT_EQ(idle->GetExistingScriptFilterDSP(), nullptr);

    // Enabling on an active object makes the filter and lifts the bypass its DSP is made with.
    MonoBehaviour* halver = Script(*go, FilterScripts::Halver::StaticClass());
    // The getter for an existing filter is used first, so a DSP found here was made when the
    // script became active and not by the question itself. The other getter must then return the
    // same pointer.
    FMOD::DSP* dsp = halver->GetExistingScriptFilterDSP();
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(halver->GetScriptFilterDSP(), dsp) << "one filter per component";
    EXPECT_FALSE(Bypassed(dsp));
    void* data = nullptr;
    ASSERT_EQ(dsp->getUserData(&data), FMOD_OK);
    EXPECT_EQ(static_cast<AudioCustomFilter*>(data)->GetBehaviour(), halver) << "the DSP's user data is its filter";
    halver->SetEnabled(false);
    EXPECT_TRUE(Bypassed(dsp));
    halver->SetEnabled(true);
    EXPECT_FALSE(Bypassed(dsp));

    // Without the audio module nothing is made.
    callbacks.cleanup.Invoke();
    MonoBehaviour* orphan = Script(*go, FilterScripts::Halver::StaticClass());
    EXPECT_EQ(orphan->GetScriptFilterDSP(), nullptr);
    // TearDown invokes cleanup once more, so the module is started again to keep the two calls
    // paired.
    callbacks.initialize.Invoke();
}

TEST_F(ManagedAudioTest, TheListenersScriptFiltersProcessTheMixUntilDisabledOrDestroyedAndSurviveAKitReload)
{
    GameObject* sound = Object("sound");
    Script(*sound, FilterScripts::Generator::StaticClass());
    AudioSource* source = Source(*sound);
    GameObject* ear = Object("ear");
    Listener(*ear);
    Mix();
    source->Play();
    Mix();
    // The level is measured and not assumed to be the generator's 0.25, because the path through
    // the mixer may scale it. Later checks compare with this value or half of it. The lower bound
    // on the next line matters: with silence, both comparisons would hold as 0 against 0.
    const float plain = Mix();
    ASSERT_GT(plain, 0.1f) << "a source without a clip plays its script filter";

    // A filter added to the listener's object joins at once (the add-component message).
    MonoBehaviour* halver = dynamic_object_cast<MonoBehaviour>(AddComponentWithDependencies(*ear, TypeOf(MonoBehaviour),
        reinterpret_cast<const ScriptingClass*>(FilterScripts::Halver::StaticClass()), nullptr));
    ASSERT_NE(halver, nullptr);
    EXPECT_NEAR(Mix(), plain * 0.5f, 1e-6f);
    // The static was written by the filter during the Mix just made, so it shows that the
    // listener's script was handed the stereo mix.
    EXPECT_EQ(FilterScripts::Halver::s_Channels, 2);
    halver->SetEnabled(false);
    EXPECT_NEAR(Mix(), plain, 1e-6f) << "a disabled filter is bypassed";

    // A reload gives the new DSPs their saved bypass: still off here, then on again. The sound keeps its
    // level (the reloaded kit has one master group, not one per start).
    manager->ReloadFMOD();
    ASSERT_NE(manager->GetFMODSystem(), nullptr);
    // The reload replaces the DSPs, so the pointer is asked for again; one fetched earlier would
    // belong to the mixer that is gone.
    FMOD::DSP* dsp = halver->GetExistingScriptFilterDSP();
    ASSERT_NE(dsp, nullptr);
    EXPECT_TRUE(Bypassed(dsp));
    // The source is started again by hand, so the check does not rest on playback carrying over
    // the reload. The Mix that follows is thrown away and the next one is measured.
    source->Play();
    Mix();
    EXPECT_NEAR(Mix(), plain, 1e-6f);
    halver->SetEnabled(true);
    EXPECT_NEAR(Mix(), plain * 0.5f, 1e-6f) << "the reloaded filter sits on the listener's group again";

    DestroyObjectChecked(halver, false);
    EXPECT_NEAR(Mix(), plain, 1e-6f) << "a destroyed component's filter leaves the mix";
}

// Calls the filter's processing function directly, with no mixer running it, so each case sees
// exactly one block. The case table changes the script class and the enabled flag and names the
// value that must fill the whole output.
TEST_F(ManagedAudioTest, TheProcessingCallbackPassesTheBlockOnUnlessTheScriptHandsOneBack)
{
    GameObject* go = Object("callbacks");
    struct Case
    {
        const char* what;
        mr::Class* klass;
        bool enabled;
        float expected;
        bool logged;
    } cases[] = {
        {"a reader writes the block", FilterScripts::Halver::StaticClass(), true, 0.3f, false},
        {"a disabled component leaves it as it came", FilterScripts::Halver::StaticClass(), false, 0.6f, false},
        {"an exception lets it pass unprocessed", FilterScripts::Thrower::StaticClass(), true, 0.6f, true},
    };
    for (const Case& c : cases)
    {
        MonoBehaviour* script = Script(*go, c.klass);
        FMOD::DSP* dsp = script->GetScriptFilterDSP();
        // The DSP is fetched while the component is still enabled, so the disabled case also has a
        // filter whose callback can be called.
        ASSERT_NE(dsp, nullptr) << c.what;
        script->SetEnabled(c.enabled);
        // The state is built by hand with just the DSP in it. That is enough, because the callback
        // can reach its filter, and through it the script, from the DSP's user data.
        FMOD_DSP_STATE state = {dsp, nullptr, 0};
        // Sixty-four frames of two channels make 128 floats. The output starts at 9.0, a value no
        // case can produce, so a sample the callback failed to write shows up as wrong and not as
        // a lucky match.
        std::vector<float> in(64 * 2, 0.6f), out(in.size(), 9.0f);
        LogCapture log;
        // FMOD_OK is expected in the throwing case too: the script's exception ends in the log and
        // must not reach the mixer as an error.
        EXPECT_EQ(AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), 64, 2, 2), FMOD_OK) << c.what;
        for (float v : out)
            ASSERT_FLOAT_EQ(v, c.expected) << c.what;
        bool reported = false;
        for (const CapturedLogMessage& m : log.Messages())
            reported |= m.message.find("the filter failed") != std::string::npos;
        EXPECT_EQ(reported, c.logged) << c.what;
        // The script is removed before the next case adds its own, so the game object carries one
        // filter at a time.
        DestroyObjectChecked(script, false);
    }
}

// The mixer thread processes blocks while the main thread switches the component on and off: it learns
// the switch from the filter, so every block comes out whole, either processed or as it came.
TEST_F(ManagedAudioTest, ConcurrentSwitchingOfAFilterReachesTheMixerThreadWhole)
{
    GameObject* go = Object("switching");
    MonoBehaviour* script = Script(*go, FilterScripts::Halver::StaticClass());
    FMOD::DSP* dsp = script->GetScriptFilterDSP();
    ASSERT_NE(dsp, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int32_t> blocks{0};
    // Bad blocks are counted here and checked after the join, which keeps the test's assertions on
    // the main thread.
    std::atomic<int32_t> mixed{0};
    std::thread mixer([&] {
        FMOD_DSP_STATE state = {dsp, nullptr, 0};
        std::vector<float> in(32 * 2, 0.6f), out(in.size());
        while (!done.load(std::memory_order_acquire))
        {
            AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), 32, 2, 2);
            // Exact comparison is sound here. Multiplying by 0.5 only lowers a float's exponent,
            // so 0.6f halved is precisely 0.3f. A block counts as whole if its first sample is one
            // of the two values and the remaining samples equal it; a switch taking effect in the
            // middle of a block would break the second part.
            const bool whole = (out[0] == 0.3f || out[0] == 0.6f) && std::all_of(out.begin(), out.end(), [&](float v) { return v == out[0]; });
            if (!whole)
                mixed.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // The loop ends when both limits are met: at least 400 switches and at least 50 finished
    // blocks. The second keeps it going if the thread starts late, so that switching and
    // processing do overlap. Even steps disable the component and odd steps enable it.
    for (int32_t i = 0; i < 400 || blocks.load() < 50; ++i)
        script->SetEnabled(i % 2 == 1);
    done.store(true, std::memory_order_release);
    mixer.join();
    EXPECT_EQ(mixed.load(), 0);
    // The number of steps varies from run to run, so the state the loop ends in does too. Setting
    // it here fixes the outcome: a disabled filter must let 0.6 through.
    script->SetEnabled(false);
    FMOD_DSP_STATE state = {dsp, nullptr, 0};
    std::vector<float> in(8, 0.6f), out(8);
    AudioCustomFilter::ReadCallback(&state, in.data(), out.data(), 4, 2, 2);
    EXPECT_FLOAT_EQ(out[0], 0.6f) << "the last switch is what the mixer sees";
}

TEST_F(ManagedAudioTest, AFilterPlaysForOneSourceOrOneListenerAndStopHandsItBack)
{
    GameObject* both = Object("both");
    Script(*both, FilterScripts::Halver::StaticClass());
    // The listener is attached while the script's filter already exists and before the source
    // plays, so it claims the filter and the later Play finds it taken.
    Listener(*both);
    AudioSource* source = Source(*both);
    {
        LogCapture log;
        source->Play();
        ASSERT_FALSE(log.Messages().empty());
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix and leaves the rest of the message free.
        EXPECT_EQ(log.Messages().back().message.rfind("GameObject has both an AudioSource and an AudioListener attached.", 0), 0u);
        EXPECT_EQ(log.Messages().back().instanceID, source->GetInstanceID());
    }
    EXPECT_FALSE(source->IsPlaying()) << "the listener took the filter first";

    GameObject* sound = Object("sound");
    MonoBehaviour* played = Script(*sound, FilterScripts::Generator::StaticClass());
    AudioSource* player = Source(*sound);
    player->Play();
    void* data = nullptr;
    ASSERT_EQ(played->GetExistingScriptFilterDSP()->getUserData(&data), FMOD_OK);
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(data);
    EXPECT_EQ(filter->GetPlayingSource(), player);
    // The link is checked from both ends: the filter names its source and the source names the
    // filter's DSP. Stop has to clear both, as the checks after it show.
    EXPECT_EQ(player->GetPlayingDSP(), played->GetExistingScriptFilterDSP());
    Mix();
    EXPECT_TRUE(player->IsPlaying());
    // The listener's own Halver is still in this mix. The generator's 0.25 therefore becomes
    // 0.125, which leaves little room above the limit of 0.1 for any further loss.
    EXPECT_GT(Mix(), 0.1f);
    player->Stop(true);
    EXPECT_EQ(filter->GetPlayingSource(), nullptr);
    EXPECT_EQ(player->GetPlayingDSP(), nullptr);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(Mix(), 0.0f) << "the idle source's filter left the mix";

    // Destroying a played filter's component stops its source.
    player->Play();
    Mix();
    ASSERT_TRUE(player->IsPlaying());
    // The component and its filter may both be gone after this, so from here on the checks ask the
    // source alone.
    DestroyObjectChecked(played, false);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->GetPlayingDSP(), nullptr);
}

using OrvixEngine::AudioExtensionManager;
using OrvixEngine::SourceAudioExtension;
using FilterScripts::CountingExtension;
using FilterScripts::CountingListenerExtension;
using OrvixEngine::ListenerAudioExtension;

TEST_F(ManagedAudioTest, APlayAttachesAMatchingExtensionThatUpdatesWhileItsSourcePlaysAndStopsAfter)
{
    GameObject* sound = Object("spatialized");
    // The source has no clip; this script is what lets it count as playing, which the extension
    // needs in order to be updated and not stopped.
    Script(*sound, FilterScripts::Generator::StaticClass());
    AudioSource* source = Source(*sound);
    source->SetSpatialize(true);
    auto managed = mr::CastReference<OrvixEngine::AudioSource>(ScriptingObjectForNative(source));
    ASSERT_TRUE(managed);

    // Without entries a play attaches nothing (the engine's own case).
    source->Play();
    EXPECT_FALSE(managed->spatializerExtension);
    // RaisedBy turns an exception into text, so an empty string means that the update raised
    // nothing.
    EXPECT_EQ(RaisedBy([] { AudioExtensionManager::Update(); }).Text(), "");
    EXPECT_EQ(AudioExtensionManager::m_SourceExtensionsToUpdate->get_Count(), 0);
    source->Stop(true);

    // An entry for the configured spatializer: the next play makes, readies and lists its extension.
    auto descriptor = mr::New<OrvixEngine::AudioExtensionDescriptor>();
    descriptor->assemblyName = mr::Str("FilterScripts.dll");
    descriptor->nameSpace = mr::Str("FilterScripts");
    descriptor->className = mr::Str("CountingExtension");
    auto entry = mr::New<OrvixEngine::SpatializerExtensionEntry>();
    // The name is taken from the current settings, so the entry matches whatever spatializer is
    // configured and the test does not depend on a particular plugin.
    entry->name = OrvixEngine::PropertyName::op_Implicit(OrvixEngine::AudioSettings::GetSpatializerPluginName());
    entry->runtimeDescriptor = descriptor;
    AudioExtensionManager::m_SourceSpatializerExtensionDefinitions->Add(entry);
    CountingExtension::s_Plays = CountingExtension::s_Updates = CountingExtension::s_Stops = 0;
    source->Play();
    // The reference is held here so that the extension can still be inspected after the manager
    // has dropped it from its list.
    mr::Ref<SourceAudioExtension> extension = managed->spatializerExtension;
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->klass, CountingExtension::StaticClass());
    EXPECT_EQ(extension->m_audioSource.Get(), managed);
    EXPECT_EQ(CountingExtension::s_Plays, 1);
    // Index 0 is the first place in the manager's update list. It also shows that the list was
    // empty before, so an extension left behind by another test would make this fail.
    EXPECT_EQ(extension->m_ExtensionManagerUpdateIndex, 0);
    Mix(); // the engine's update runs the manager's
    EXPECT_EQ(CountingExtension::s_Updates, 1);
    EXPECT_EQ(CountingExtension::s_Stops, 0) << "its source plays";
    source->Stop(true);
    // Stopping the source does not stop the extension by itself. The manager's next update sees
    // that the source no longer plays, calls Stop on the extension, takes it off the list and sets
    // its index to -1.
    Mix();
    EXPECT_EQ(CountingExtension::s_Stops, 1);
    EXPECT_EQ(extension->m_ExtensionManagerUpdateIndex, -1);
    EXPECT_EQ(AudioExtensionManager::m_SourceExtensionsToUpdate->get_Count(), 0);
    // The definitions are static. An entry left here would give an extension to spatialized
    // sources in later tests.
    AudioExtensionManager::m_SourceSpatializerExtensionDefinitions->Clear();
}

// The engine's active listener gets the extension of an entry for the configured decoder (or spatializer)
// on the first update and keeps it; each update runs it.
TEST_F(ManagedAudioTest, TheActiveListenerTakesAMatchingExtensionOnUpdateAndKeepsIt)
{
    GameObject* ear = Object("ear");
    AudioListener* listener = Listener(*ear);
    auto managed = mr::CastReference<OrvixEngine::AudioListener>(ScriptingObjectForNative(listener));
    ASSERT_TRUE(managed);
    // The manager's answer must be the very wrapper fetched above, since the extension is looked
    // for on that object afterwards.
    ASSERT_EQ(AudioExtensionManager::GetAudioListener().Get(), managed);

    // Without an entry an update gives the listener nothing (and makes the manager's lists when this runs first).
    AudioExtensionManager::Update();
    EXPECT_FALSE(managed->spatializerExtension);
    auto descriptor = mr::New<OrvixEngine::AudioExtensionDescriptor>();
    descriptor->assemblyName = mr::Str("FilterScripts.dll");
    descriptor->nameSpace = mr::Str("FilterScripts");
    descriptor->className = mr::Str("CountingListenerExtension");
    auto entry = mr::New<OrvixEngine::SpatializerExtensionEntry>();
    entry->name = OrvixEngine::PropertyName::op_Implicit(OrvixEngine::AudioSettings::GetAmbisonicDecoderPluginName());
    entry->runtimeDescriptor = descriptor;
    AudioExtensionManager::m_ListenerSpatializerExtensionDefinitions->Add(entry);
    CountingListenerExtension::s_Updates = 0;
    AudioExtensionManager::Update();
    mr::Ref<ListenerAudioExtension> extension = managed->spatializerExtension;
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->klass, CountingListenerExtension::StaticClass());
    EXPECT_EQ(extension->m_audioListener.Get(), managed);
    // A single update both attached the extension and ran it, so the count is 1 already. The
    // second update adds one more and leaves the same object in place.
    EXPECT_EQ(CountingListenerExtension::s_Updates, 1);
    AudioExtensionManager::Update();
    EXPECT_EQ(managed->spatializerExtension.Get(), extension.Get()) << "made once";
    EXPECT_EQ(CountingListenerExtension::s_Updates, 2);
    AudioExtensionManager::m_ListenerSpatializerExtensionDefinitions->Clear();
    // The manager remembers the extension's name in a static, so it is put back to id 0 together
    // with the definitions, and the next test starts without a remembered name.
    AudioExtensionManager::m_ListenerSpatializerExtensionName = OrvixEngine::PropertyName{0};
}

// The active listener takes an extension only when its managed face is a listener: one that stands for it as
// a plain behaviour (its own class unmapped) is passed over, with a matching entry listed.
TEST_F(ManagedAudioTest, AnActiveListenerSeenAsAnotherClassIsGivenNoExtension)
{
    AudioListener* listener = Listener(*Object("ear"));
    // The wrapper is made by hand with the base class before anything else asks for one, so it
    // becomes the listener's managed object. The two assertions below confirm that before the real
    // check, because an ordinary wrapper would make the test prove nothing.
    ScriptingObjectPtr face = ScriptingCreateWrapperForNative(OrvixEngine::Behaviour::StaticClass(), listener);
    ASSERT_EQ(AudioExtensionManager::GetAudioListener().Get(), face);
    ASSERT_EQ(face->klass, OrvixEngine::Behaviour::StaticClass());

    auto descriptor = mr::New<OrvixEngine::AudioExtensionDescriptor>();
    descriptor->assemblyName = mr::Str("FilterScripts.dll");
    descriptor->nameSpace = mr::Str("FilterScripts");
    descriptor->className = mr::Str("CountingListenerExtension");
    auto entry = mr::New<OrvixEngine::SpatializerExtensionEntry>();
    entry->name = OrvixEngine::PropertyName::op_Implicit(OrvixEngine::AudioSettings::GetSpatializerPluginName());
    entry->runtimeDescriptor = descriptor;
    AudioExtensionManager::m_ListenerSpatializerExtensionDefinitions->Add(entry);
    CountingListenerExtension::s_Updates = 0;
    EXPECT_EQ(RaisedBy([] { AudioExtensionManager::Update(); }).Text(), "");
    // The class behind the entry is found in other tests with the same three strings, so a count
    // of zero comes from the listener's managed class and not from a failed lookup.
    EXPECT_EQ(CountingListenerExtension::s_Updates, 0);
    AudioExtensionManager::m_ListenerSpatializerExtensionDefinitions->Clear();
    AudioExtensionManager::m_ListenerSpatializerExtensionName = OrvixEngine::PropertyName{0};
}

// The clip's ambisonic flag is kept only by loading; a test sets it through the member.
struct ClipFlags : AudioClip
{
    // Naming the member through the derived struct satisfies the access rule for protected
    // members, while the pointer's type stays a member of AudioClip. It can therefore be applied
    // to an ordinary AudioClip, and no ClipFlags object is ever made.
    static constexpr bool AudioClip::*kAmbisonic = &ClipFlags::m_Ambisonic;
};

// The class name must be one described above under the same assembly and namespace. The type
// itself is not resolved here; the descriptor does that when first asked for it.
mr::Ref<OrvixEngine::AudioExtensionDescriptor> TestDescriptor(const char* className)
{
    auto descriptor = mr::New<OrvixEngine::AudioExtensionDescriptor>();
    descriptor->assemblyName = mr::Str("FilterScripts.dll");
    descriptor->nameSpace = mr::Str("FilterScripts");
    descriptor->className = mr::Str(className);
    return descriptor;
}

// A play gives a spatialized source its spatializer, handed only the properties stored under the
// extension's name (which then leave the source), and a source of an ambisonic clip its decoder, which is
// readied and listed but handed nothing.
TEST_F(ManagedAudioTest, APlayHandsTheSpatializerItsOwnPropertiesAndGivesAnAmbisonicClipItsDecoder)
{
    using FilterScripts::DecoderExtension;
    using FilterScripts::RecordingExtension;
    using OrvixEngine::PropertyName;
    // Called first so that the manager's static lists exist before entries are added to them,
    // whichever test happens to run first.
    AudioExtensionManager::RegisterBuiltinDefinitions();
    auto spatializer = mr::New<OrvixEngine::SpatializerExtensionEntry>();
    spatializer->name = PropertyName::op_Implicit(OrvixEngine::AudioSettings::GetSpatializerPluginName());
    spatializer->runtimeDescriptor = TestDescriptor("RecordingExtension");
    AudioExtensionManager::m_SourceSpatializerExtensionDefinitions->Add(spatializer);
    auto decoder = mr::New<OrvixEngine::AmbisonicExtensionEntry>();
    decoder->name = PropertyName::op_Implicit(OrvixEngine::AudioSettings::GetAmbisonicDecoderPluginName());
    decoder->descriptor = TestDescriptor("DecoderExtension");
    AudioExtensionManager::m_SourceAmbisonicDecoderExtensionDefinitions->Add(decoder);
    // Cleared because a later check expects a play to set it to the id of RecordingExtension; a
    // value left over could satisfy that check without the play doing anything.
    AudioExtensionManager::m_SpatializerExtensionName = PropertyName{0};
    const int32_t own = PropertyName::op_Implicit(mr::Str("RecordingExtension")).id;
    const int32_t other = PropertyName::op_Implicit(mr::Str("AnotherExtension")).id;
    const int32_t gain = PropertyName::op_Implicit(mr::Str("gain")).id, room = PropertyName::op_Implicit(mr::Str("room")).id;

    AudioClip* plainClip = ObjectProduce<AudioClip>();
    AudioClip* ambisonicClip = ObjectProduce<AudioClip>();
    plainClip->Reset();
    ambisonicClip->Reset();
    ambisonicClip->*ClipFlags::kAmbisonic = true;
    // The two flags at the end say which extensions a play must attach. The second case asks for
    // both at once, and the last has neither spatialization nor a clip, so it must leave the
    // source alone.
    const struct
    {
        bool spatialize;
        AudioClip* clip;
        bool spatializer, decoder;
    } cases[] = {
        {true, plainClip, true, false},
        {true, ambisonicClip, true, true},
        {false, ambisonicClip, false, true},
        {false, nullptr, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "spatialize " << c.spatialize << ", ambisonic " << (c.clip == ambisonicClip));
        AudioSource* source = Source(*Object("speaker"));
        source->SetSpatialize(c.spatialize);
        source->SetClip(c.clip);
        AudioExtensionPropertyList& stored = source->GetExtensionProperties();
        // Two properties belong to the extension and one to another name, placed between them.
        // With a spatializer attached, the expected record is gain 0.5 and then room 1.5, and the
        // other extension's gain of 2.0 stays as the single entry left. The list is a reference to
        // the source's own, so the removal can be seen through it.
        stored.Add(own, gain, 0.5f);
        stored.Add(other, gain, 2.0f);
        stored.Add(own, room, 1.5f);
        auto managed = mr::CastReference<OrvixEngine::AudioSource>(ScriptingObjectForNative(source));
        ASSERT_TRUE(managed);
        RecordingExtension::s_Written.clear();
        DecoderExtension::s_Plays = DecoderExtension::s_Writes = 0;

        // The settings' hook is called directly, without starting the source, so neither clip
        // needs any sample data.
        OrvixEngine::AudioSettings::InvokeOnAudioSourcePlay(managed);
        ASSERT_EQ(static_cast<bool>(managed->spatializerExtension), c.spatializer);
        ASSERT_EQ(static_cast<bool>(managed->ambisonicExtension), c.decoder);
        // Counts the extensions expected in the manager's list so far and doubles as the next
        // expected index. With both attached, the spatializer must sit at 0 and the decoder at 1,
        // and the count ends at 2.
        int32_t listed = 0;
        if (c.spatializer)
        {
            EXPECT_EQ(managed->spatializerExtension->klass, RecordingExtension::StaticClass());
            EXPECT_EQ(managed->spatializerExtension->m_ExtensionManagerUpdateIndex, listed++);
            EXPECT_EQ(RecordingExtension::s_Written, (std::vector<std::pair<int32_t, float>>{{gain, 0.5f}, {room, 1.5f}}));
            EXPECT_EQ(AudioExtensionManager::m_SpatializerExtensionName.id, own);
            ASSERT_EQ(stored.GetCount(), 1) << "the handed properties leave the source";
            EXPECT_EQ(stored.GetExtensionName(0), other);
        }
        else
        {
            EXPECT_TRUE(RecordingExtension::s_Written.empty());
            EXPECT_EQ(stored.GetCount(), 3);
        }
        if (c.decoder)
        {
            mr::Ref<SourceAudioExtension> made = managed->ambisonicExtension;
            EXPECT_EQ(made->klass, DecoderExtension::StaticClass());
            EXPECT_EQ(made->m_audioSource.Get(), managed);
            EXPECT_EQ(made->m_ExtensionManagerUpdateIndex, listed++);
            EXPECT_EQ(DecoderExtension::s_Plays, 1);
            EXPECT_EQ(DecoderExtension::s_Writes, 0);
        }
        EXPECT_EQ(AudioExtensionManager::m_SourceExtensionsToUpdate->get_Count(), listed);
        // Emptying the list makes the next case start at index 0 again. Taking item 0 repeatedly
        // works because each removal shortens the list by one.
        while (AudioExtensionManager::m_SourceExtensionsToUpdate->get_Count() > 0)
            AudioExtensionManager::RemoveExtensionFromManager(AudioExtensionManager::m_SourceExtensionsToUpdate->get_Item(0));
    }
    AudioExtensionManager::m_SourceSpatializerExtensionDefinitions->Clear();
    AudioExtensionManager::m_SourceAmbisonicDecoderExtensionDefinitions->Clear();
    AudioExtensionManager::m_SpatializerExtensionName = PropertyName{0};
    // The objects go before the clips because their sources still refer to them. Clearing the list
    // afterwards keeps TearDown from destroying the same objects a second time.
    for (size_t i = made.size(); i-- > 0;)
        DestroyGameObjectHierarchy(*made[i]);
    made.clear();
    DestroyObjectAndFree(plainClip);
    DestroyObjectAndFree(ambisonicClip);
}

// The descriptor's type is the class of that name in the named assembly only; a miss is asked again.
TEST_F(ManagedAudioTest, AnExtensionTypeIsFoundInItsNamedAssemblyOnlyAndCachedOnceFound)
{
    auto descriptor = mr::New<OrvixEngine::AudioExtensionDescriptor>();
    descriptor->nameSpace = mr::Str("FilterScripts");
    descriptor->className = mr::Str("CountingExtension");
    descriptor->assemblyName = mr::Str("OrvixEngine.AudioModule.dll");
    EXPECT_FALSE(descriptor->GetExtensionType()) << "the class lives in another assembly";
    // The failed lookup must leave the cached type empty; otherwise the corrected assembly name on
    // the next line would have no effect.
    EXPECT_FALSE(descriptor->m_ExtensionType);
    descriptor->assemblyName = mr::Str("FilterScripts.dll");
    mr::Ref<System::Type> found = descriptor->GetExtensionType();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetClassDescriptor(), CountingExtension::StaticClass());
    // Halver exists in the same assembly, so a new lookup would succeed and return a different
    // type. Getting the old one back shows that the names are no longer read once a type is found.
    descriptor->className = mr::Str("Halver");
    EXPECT_EQ(descriptor->GetExtensionType().Get(), found.Get()) << "a found type is kept";
}

TEST_F(ManagedAudioTest, TheManagersListKeepsItsIndicesAndItsSweepLooksAtAnEighthPlusOnePerUpdate)
{
    AudioExtensionManager::RegisterBuiltinDefinitions();
    auto& list = AudioExtensionManager::m_SourceExtensionsToUpdate;
    // This local list hides the fixture's member of the same name. It holds references to
    // extensions, which keeps them inspectable after the manager lets them go, and TearDown has
    // nothing to do with it.
    std::vector<mr::Ref<SourceAudioExtension>> made;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i)
        {
            made.push_back(mr::New<CountingExtension>());
            AudioExtensionManager::AddExtensionToManager(made.back());
        }
    };
    add(3);
    AudioExtensionManager::AddExtensionToManager(made[1]);
    EXPECT_EQ(list->get_Count(), 3) << "a listed extension is not added twice";
    // Removal fills the gap with the last entry and does not shift the others. With entries 0, 1,
    // 2 listed, taking out the first moves the third into place 0 and updates its index, while the
    // second stays at 1.
    AudioExtensionManager::RemoveExtensionFromManager(made[0]);
    EXPECT_EQ(list->get_Item(0).Get(), made[2].Get());
    EXPECT_EQ(made[2]->m_ExtensionManagerUpdateIndex, 0);
    EXPECT_EQ(made[0]->m_ExtensionManagerUpdateIndex, -1);
    AudioExtensionManager::RemoveExtensionFromManager(made[0]);
    EXPECT_EQ(list->get_Count(), 2) << "a second removal does nothing";
    AudioExtensionManager::RemoveExtensionFromManager(made[1]);
    AudioExtensionManager::RemoveExtensionFromManager(made[2]);

    // Seventeen extensions without a source: three are stopped and let go per update.
    add(17);
    CountingExtension::s_Stops = 0;
    AudioExtensionManager::Update();
    // Seventeen divided by eight is 2 in whole numbers, plus one makes 3 extensions looked at.
    // None has a source, so each of the three is stopped and removed, leaving 14.
    EXPECT_EQ(CountingExtension::s_Stops, 3);
    EXPECT_EQ(list->get_Count(), 14);
    // Several removals in one sweep move entries around, so each remaining extension's stored
    // index is compared with its real place. A stale index would make a later removal take out the
    // wrong entry.
    for (int32_t i = 0; i < list->get_Count(); ++i)
        EXPECT_EQ(list->get_Item(i)->m_ExtensionManagerUpdateIndex, i);
    while (list->get_Count() > 0)
        AudioExtensionManager::RemoveExtensionFromManager(list->get_Item(0));
}

TEST_F(ManagedAudioTest, ClipDataCallbacksRunWhenSetAndConfigurationChangesReachManagedCodeTwoLevelsDeep)
{
    auto clip = mr::New<OrvixEngine::AudioClip>();
    static int32_t s_Position = 0;
    static float s_First = 0;
    clip->InvokePCMReaderCallback_Internal(mr::NewArray<float>(4)); // no callback: nothing happens
    // The delegate is built from a lambda without captures, so its result goes into a static
    // local.
    clip->m_PCMReaderCallback = OrvixEngine::AudioClip::PCMReaderCallback::Create([](mr::Ref<System::Array<float>> data) { s_First = (*data.Get())[0]; });
    clip->m_PCMSetPositionCallback = OrvixEngine::AudioClip::PCMSetPositionCallback::Create([](int32_t position) { s_Position = position; });
    clip->InvokePCMReaderCallback_Internal(mr::NewArray<float>({0.5f, 0.25f}));
    clip->InvokePCMSetPositionCallback_Internal(1234);
    EXPECT_EQ(s_First, 0.5f);
    EXPECT_EQ(s_Position, 1234);

    // A reload tells the engine's list and then managed code (no device change); a handler that reloads again
    // is cut off at two levels, the engine's list with it.
    static std::vector<bool> s_Calls;
    static int s_EngineCalls = 0;
    static AudioManager* s_Manager = nullptr;
    s_Calls.clear();
    s_EngineCalls = 0;
    s_Manager = manager;
    // The pointer is kept in a variable so that Unregister is given the same function that was
    // registered.
    void (*countEngineCall)() = [] { ++s_EngineCalls; };
    GetAudioConfigurationChangedCallbacks().Register(countEngineCall);
    // The trace is: the outer reload raises the engine's count to 1 and calls this handler, which
    // reloads; that raises the count to 2 and calls the handler again; the third reload is refused
    // with a log message. The check inside holds at both levels because the engine's list runs
    // before managed code.
    OrvixEngine::AudioSettings::OnAudioConfigurationChanged = OrvixEngine::AudioSettings::AudioConfigurationCallback::Create([](bool device) {
        s_Calls.push_back(device);
        EXPECT_EQ(s_EngineCalls, static_cast<int>(s_Calls.size()));
        s_Manager->ReloadFMOD();
    });
    LogCapture log;
    manager->ReloadFMOD();
    // The handler is a static that reloads this test's manager, so it is taken off before the
    // manager is destroyed. The engine's callback on the next line is removed for the same reason:
    // it would go on counting in later tests.
    OrvixEngine::AudioSettings::OnAudioConfigurationChanged = nullptr;
    GetAudioConfigurationChangedCallbacks().Unregister(countEngineCall);
    EXPECT_EQ(s_Calls, (std::vector<bool>{false, false}));
    EXPECT_EQ(s_EngineCalls, 2);
    bool cut = false;
    for (const CapturedLogMessage& m : log.Messages())
        cut |= m.message.rfind("It appears that OnAudioConfigurationChanged is being called recursively", 0) == 0;
    EXPECT_TRUE(cut);
    ASSERT_NE(manager->GetFMODSystem(), nullptr);
}

// Scripts may call the clip and configuration callbacks asynchronously, with the arguments they began with.
TEST(ManagedAudioCallbacks, CallbackTypesCarryTheirAsynchronousCalls)
{
    using OrvixEngine::AudioClip;
    using OrvixEngine::AudioSettings;
    // An asynchronous begin call takes the delegate's own arguments followed by a completion
    // callback and a state object, so this ending is common to the three types.
    const char* const kTail = "System.AsyncCallback,System.Object";
    const struct
    {
        mr::Class* klass;
        std::string begin;
    } kTypes[] = {
        {mr::ClassOf<AudioClip::PCMReaderCallback>::Get(), std::string("System.Single[],") + kTail},
        {mr::ClassOf<AudioClip::PCMSetPositionCallback>::Get(), std::string("System.Int32,") + kTail},
        {mr::ClassOf<AudioSettings::AudioConfigurationCallback>::Get(), std::string("System.Boolean,") + kTail},
    };
    for (const auto& t : kTypes)
        ExpectAsyncForms(t.klass, t.begin);

    static int32_t s_Position;
    s_Position = 0;
    mr::Ref<AudioClip::PCMSetPositionCallback> onPosition = AudioClip::PCMSetPositionCallback::Create([](int32_t position) { s_Position = position; });
    // EndInvoke returns after the call has finished, so the static can be read on the next line
    // without any further waiting.
    onPosition->EndInvoke(onPosition->BeginInvoke(4410, nullptr, nullptr));
    EXPECT_EQ(s_Position, 4410);
}

TEST_F(ManagedAudioTest, AScriptClipTakesItsSamplesFromItsReaderCallbackAndHearsItsPositions)
{
    AudioClip* clip = ObjectProduce<AudioClip>();
    clip->Reset();
    clip->SetName("generated");
    // The length of 0.01 s at 48000 Hz is 480 frames, the same figure given to scriptPCMLength
    // below and expected back from the sound. The three must be kept in step.
    clip->SetFormat(1, 48000, 32, 0.01f, 0, kDecompressOnLoad);
    AudioClipLegacy& legacy = clip->GetOrCreateLegacy();
    legacy.scriptPCM = 1;
    legacy.scriptPCMLength = 480;
    // Without streaming, the samples are asked for while the sound is being made. That is why the
    // reader must be set before ReloadLegacySound and why reads are counted straight after it.
    legacy.stream = false;
    legacy.sampleFormat = FMOD_SOUND_FORMAT_PCMFLOAT;
    auto managed = mr::CastReference<OrvixEngine::AudioClip>(ScriptingObjectForNative(clip));
    ASSERT_TRUE(managed);
    static int32_t s_Reads = 0, s_Position = -1;
    s_Reads = 0;
    managed->m_PCMReaderCallback = OrvixEngine::AudioClip::PCMReaderCallback::Create([](mr::Ref<System::Array<float>> data) {
        ++s_Reads;
        for (float& v : *data.Get())
            v = 0.25f;
    });
    managed->m_PCMSetPositionCallback = OrvixEngine::AudioClip::PCMSetPositionCallback::Create([](int32_t position) { s_Position = position; });

    ASSERT_TRUE(clip->ReloadLegacySound());
    FMOD::Sound* sound = clip->GetSound();
    ASSERT_NE(sound, nullptr);
    EXPECT_GT(s_Reads, 0);
    unsigned int frames = 0;
    sound->getLength(&frames, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(frames, 480u);
    // The data is read as 16-bit samples although the script supplies floats: 0.25 times 32768 is
    // 8192. Sixteen bytes hold eight mono samples, so the first and the last one are checked.
    int16_t pcm[8] = {};
    unsigned int got = 0;
    ASSERT_EQ(sound->readData(pcm, sizeof pcm, &got), FMOD_OK);
    EXPECT_EQ(pcm[0], 8192) << "0.25 of full scale";
    EXPECT_EQ(pcm[7], 8192);
    // The callback is called directly with a position in PCM frames, and the script must hear the
    // same number, unchanged.
    EXPECT_EQ(AudioClip::ScriptPCMSetPositionCallback(sound, 0, 240, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(s_Position, 240);

    // A reader that raises leaves silence behind, not what the kit's buffer held.
    managed->m_PCMReaderCallback = OrvixEngine::AudioClip::PCMReaderCallback::Create(
        [](mr::Ref<System::Array<float>>) { mr::Throw<System::InvalidOperationException>("the reader failed"); });
    // The block starts at 9.0, so finding zeros afterwards shows that the callback wrote them and
    // that they were not there before.
    std::vector<float> block(64, 9.0f);
    {
        LogCapture log;
        // The length is given in bytes and not in samples: 64 floats make 256.
        EXPECT_EQ(AudioClip::ScriptPCMReadCallback(sound, block.data(), static_cast<unsigned int>(block.size() * sizeof(float))), FMOD_OK);
    }
    EXPECT_EQ(block, std::vector<float>(64, 0.0f));
    // The clip hangs on no game object, so TearDown does not know of it and it is freed here.
    DestroyObjectAndFree(clip);
}

// A script sees the source and the listener as behaviours directly: the module adds no class between them.
TEST_F(ManagedAudioTest, TheSourceAndTheListenerAreBehavioursWithNoManagedClassBetween)
{
    for (mr::Class* klass : {OrvixEngine::AudioSource::StaticClass(), OrvixEngine::AudioListener::StaticClass()})
        EXPECT_EQ(klass->parent, OrvixEngine::Behaviour::StaticClass()) << klass->GetFullName();
    // The lookup by name covers the other half of the claim: the class is not merely absent from
    // the parent chain, it is not in the assembly at all.
    EXPECT_EQ(FindManagedClass("OrvixEngine.AudioModule.dll", "OrvixEngine", "AudioBehaviour"), nullptr);
}

TEST_F(ManagedAudioTest, AudioPlayablesAreFoundByNameAndEqualOnlyForTheSameNodeAndVersion)
{
    for (const char* name : {"AudioClipPlayable", "AudioMixerPlayable"})
        EXPECT_NE(FindManagedClass("OrvixEngine.AudioModule.dll", "OrvixEngine.Audio", name), nullptr) << name;
    int node = 0, other = 0;
    // The handle pairs a node's address with a version number. Equality needs both, so the checks
    // below change one of them at a time; the contents of the node play no part.
    const OrvixEngine::Audio::AudioClipPlayable a{{&node, 3}};
    EXPECT_TRUE(a.Equals({{&node, 3}}));
    EXPECT_FALSE(a.Equals({{&node, 4}})) << "a node used again is another playable";
    EXPECT_FALSE(a.Equals({{&other, 3}}));
    EXPECT_EQ(a.GetHandle().m_Handle, &node);
}

// The pitch and play calls refuse what the source's own setters never see: infinite and NaN pitches are
// reported (with the source as context when there is one, and no exception), finite ones reach the setter;
// the old delay argument of Play is reported as deprecated before the source is required.
TEST_F(ManagedAudioTest, ScriptPitchAndDelayedPlayAreCheckedBeforeTheSource)
{
    // The calls are fetched by name and invoked with the object as a plain first argument. That
    // makes it possible to pass a null object, which a managed call on an instance would not
    // allow.
    const auto setPitch = mr::InternalCallAs<void (*)(ScriptingObjectPtr, float)>(mr::FindInternalCall("OrvixEngine.AudioSource::set_pitch"));
    const auto play = mr::InternalCallAs<void (*)(ScriptingObjectPtr, uint64_t)>(mr::FindInternalCall("OrvixEngine.AudioSource::Play"));
    ASSERT_TRUE(setPitch && play);
    AudioSource* source = Source(*Object("Speaker"));
    ScriptingObjectPtr self = ScriptingObjectForNative(source);
    ASSERT_NE(self, nullptr);
    // A known pitch that differs from the values tried below, so a refused call that still changed
    // the source would be seen.
    source->SetPitch(2.0f);
    struct Case
    {
        float value;
        const char* warning;
    } refused[] = {
        {INFINITY, "Attempt to set pitch to infinite value from script ignored!"},
        {-INFINITY, "Attempt to set pitch to infinite value from script ignored!"},
        {NAN, "Attempt to set pitch to NaN value from script ignored!"},
    };
    // Each value is tried on the source and on null. With null there must be no exception either,
    // because the value is turned down before the object is looked at; the log entry then carries
    // instance id 0.
    for (const Case& c : refused)
        for (ScriptingObjectPtr target : {self, static_cast<ScriptingObjectPtr>(nullptr)})
        {
            LogCapture log;
            EXPECT_EQ(RaisedBy([&] { setPitch(target, c.value); }).Text(), "");
            ASSERT_EQ(log.Messages().size(), 1u) << c.value;
            EXPECT_EQ(log.Messages()[0].message, c.warning);
            EXPECT_EQ(log.Messages()[0].instanceID, target ? source->GetInstanceID() : 0);
            EXPECT_EQ(source->GetPitch(), 2.0f);
        }
    // Zero and negative pitches are finite and must get through, so the check is for infinity and
    // NaN and not for a range.
    for (float finite : {0.0f, -1.5f})
    {
        setPitch(self, finite);
        EXPECT_EQ(source->GetPitch(), finite);
    }

    const char* deprecated = "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!";
    {
        LogCapture log;
        // A delay of 0 is the ordinary play and must not bring up the deprecation message.
        play(self, 0);
        EXPECT_TRUE(log.Messages().empty());
    }
    {
        LogCapture log;
        play(self, 44100);
        ASSERT_FALSE(log.Messages().empty());
        EXPECT_EQ(log.Messages()[0].message, deprecated);
        EXPECT_EQ(log.Messages()[0].instanceID, source->GetInstanceID());
    }
    {
        LogCapture log;
        // Both results are needed to show the order: the message is logged although the object is
        // null, and the exception for the null follows it. If the object were checked first, the
        // log would be empty.
        EXPECT_EQ(RaisedBy([&] { play(nullptr, 44100); }).Text(), "System.NullReferenceException: ");
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0].message, deprecated);
        EXPECT_EQ(log.Messages()[0].instanceID, 0);
    }
}
} // namespace

// The names the natives are bound under, parameter types and all: a missing call names them in its exception.
TEST(ManagedAudioBindings, BoundCallsResolveByTheirFullNames)
{
    typedef OrvixEngine::AudioSource S;
    typedef OrvixEngine::AudioListener L;
    typedef OrvixEngine::AudioClip C;
    typedef OrvixEngine::AudioSettings A;
    typedef OrvixEngine::AudioExtensionManager M;
    // Each row ties a member's key to the exact text it is bound under. Calls on an instance list
    // only their own parameters, as in set_pitch(System.Single), while those starting with
    // INTERNAL_CALL_ name the object as an explicit first parameter and take the PropertyName by
    // reference, marked with an ampersand.
    const struct
    {
        mr::Class* klass;
        const void* key;
        const char* name;
    } cases[] = {
        {C::StaticClass(), &mr::detail::kMemberKey<&C::get_ambisonic>, "OrvixEngine.AudioClip::get_ambisonic()"},
        {M::StaticClass(), &mr::detail::kMemberKey<&M::GetAudioListener>,
            "OrvixEngine.AudioExtensionManager::GetAudioListener()"},
        {A::StaticClass(), &mr::detail::kMemberKey<&A::GetSpatializerPluginName>,
            "OrvixEngine.AudioSettings::GetSpatializerPluginName()"},
        {A::StaticClass(), &mr::detail::kMemberKey<&A::GetAmbisonicDecoderPluginName>,
            "OrvixEngine.AudioSettings::GetAmbisonicDecoderPluginName()"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::set_volume>, "OrvixEngine.AudioListener::set_volume(System.Single)"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::GetNumExtensionProperties>, "OrvixEngine.AudioListener::GetNumExtensionProperties()"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::INTERNAL_CALL_ReadExtensionName>,
            "OrvixEngine.AudioListener::INTERNAL_CALL_ReadExtensionName(OrvixEngine.AudioListener,System.Int32,OrvixEngine.PropertyName&)"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::INTERNAL_CALL_ReadExtensionPropertyName>,
            "OrvixEngine.AudioListener::INTERNAL_CALL_ReadExtensionPropertyName(OrvixEngine.AudioListener,System.Int32,OrvixEngine.PropertyName&)"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::ReadExtensionPropertyValue>, "OrvixEngine.AudioListener::ReadExtensionPropertyValue(System.Int32)"},
        {L::StaticClass(), &mr::detail::kMemberKey<&L::INTERNAL_CALL_ClearExtensionProperties>,
            "OrvixEngine.AudioListener::INTERNAL_CALL_ClearExtensionProperties(OrvixEngine.AudioListener,OrvixEngine.PropertyName&)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::set_pitch>, "OrvixEngine.AudioSource::set_pitch(System.Single)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::get_clip>, "OrvixEngine.AudioSource::get_clip()"},
        {S::StaticClass(), &mr::detail::kMemberKey<static_cast<S::PlayWithDelay>(&S::Play)>, "OrvixEngine.AudioSource::Play(System.UInt64)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::get_isPlaying>, "OrvixEngine.AudioSource::get_isPlaying()"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::get_spatializeInternal>, "OrvixEngine.AudioSource::get_spatializeInternal()"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::GetNumExtensionProperties>, "OrvixEngine.AudioSource::GetNumExtensionProperties()"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::INTERNAL_CALL_ReadExtensionName>,
            "OrvixEngine.AudioSource::INTERNAL_CALL_ReadExtensionName(OrvixEngine.AudioSource,System.Int32,OrvixEngine.PropertyName&)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::INTERNAL_CALL_ReadExtensionPropertyName>,
            "OrvixEngine.AudioSource::INTERNAL_CALL_ReadExtensionPropertyName(OrvixEngine.AudioSource,System.Int32,OrvixEngine.PropertyName&)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::ReadExtensionPropertyValue>, "OrvixEngine.AudioSource::ReadExtensionPropertyValue(System.Int32)"},
        {S::StaticClass(), &mr::detail::kMemberKey<&S::INTERNAL_CALL_ClearExtensionProperties>,
            "OrvixEngine.AudioSource::INTERNAL_CALL_ClearExtensionProperties(OrvixEngine.AudioSource,OrvixEngine.PropertyName&)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mr::InternalCallNameOf(c.klass, c.key), c.name);
}

// The extension manager's nine statics are class fields in their order, and its static constructor makes
// the lists whatever runs it first (here the runtime, as for any by-name use of the class).
TEST(ManagedAudioExtensionManager, ItsStaticStateIsDescribedInOrderAndMadeByItsStaticConstructor)
{
    typedef OrvixEngine::AudioExtensionManager M;
    mr::Class* klass = M::StaticClass();
    // Initializing the class runs its static constructor if nothing has done so yet, so the lists
    // are there even when this test runs alone.
    klass->EnsureInitialized();
    EXPECT_TRUE(M::m_ListenerSpatializerExtensionDefinitions && M::m_SourceSpatializerExtensionDefinitions &&
        M::m_SourceAmbisonicDecoderExtensionDefinitions && M::m_SourceExtensionsToUpdate);
    // Rows are matched by position, so their order is part of the test. The address ties each
    // described name to the real variable; two descriptions that had been swapped would pass on
    // names alone and fail here.
    const std::pair<const char*, const void*> expected[] = {
        {"m_ListenerSpatializerExtensionDefinitions", &M::m_ListenerSpatializerExtensionDefinitions},
        {"m_SourceSpatializerExtensionDefinitions", &M::m_SourceSpatializerExtensionDefinitions},
        {"m_SourceAmbisonicDecoderExtensionDefinitions", &M::m_SourceAmbisonicDecoderExtensionDefinitions},
        {"m_SourceExtensionsToUpdate", &M::m_SourceExtensionsToUpdate},
        {"m_NextStopIndex", &M::m_NextStopIndex},
        {"m_BuiltinDefinitionsRegistered", &M::m_BuiltinDefinitionsRegistered},
        {"m_SpatializerName", &M::m_SpatializerName},
        {"m_SpatializerExtensionName", &M::m_SpatializerExtensionName},
        {"m_ListenerSpatializerExtensionName", &M::m_ListenerSpatializerExtensionName},
    };
    std::vector<const mr::Field*> statics;
    for (const mr::Field& f : klass->fields)
        if (f.IsStatic())
            statics.push_back(&f);
    // The sizes must agree before the loop, since it uses one index for both sequences. That is
    // why this is an assertion that ends the test and not an expectation.
    ASSERT_EQ(statics.size(), std::size(expected));
    for (size_t i = 0; i < statics.size(); ++i)
    {
        EXPECT_EQ(statics[i]->name, expected[i].first) << i;
        EXPECT_EQ(statics[i]->staticAddress, expected[i].second) << expected[i].first;
    }
    EXPECT_NE(OrvixEngine::AudioSource::StaticClass()->FindMethod("get_spatialize"), nullptr) << "the spatialize switch reads the bound call";
}
