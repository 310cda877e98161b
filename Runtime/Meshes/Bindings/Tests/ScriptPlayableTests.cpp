#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Meshes/Playables.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/Bindings/ScriptPlayable.h"
#include "Runtime/Meshes/PlayableGraph.h"

namespace mp = OrvixEngine::Playables;
using mr::Ref;

namespace scriptplayabletests
{
std::vector<std::string> s_Calls;

// Nested inside Recorder so that a dotted path such as inner.y has something to step through.
struct Inner
{
    float x;
    double y;
};

// Describes five callbacks but no ProcessFrame; the cache test relies on that gap to see an empty
// method slot.
class Recorder : public mp::PlayableBehaviour
{
    MR_CLASS(Recorder, mp::PlayableBehaviour)
    float speed;
    bool active;
    Inner inner;
    // std::to_string writes six decimals, so a weight of 1 is recorded as "prepare 1.000000".
    void PrepareFrame(mp::Playable, mp::FrameData info) { s_Calls.push_back("prepare " + std::to_string(info.m_Weight)); }
    void OnBehaviourPlay(mp::Playable, mp::FrameData) { s_Calls.push_back("play"); }
    void OnGraphStart(mp::Playable) { s_Calls.push_back("start"); }
    void OnGraphStop(mp::Playable) { s_Calls.push_back("stop"); }
    void OnPlayableDestroy(mp::Playable playable)
    {
        // The script must still be given a playable with a record while its node is being
        // destroyed; otherwise the different text makes the comparison fail.
        s_Calls.push_back(playable.m_Handle.m_Handle ? "destroy" : "destroy without a handle");
    }
};
// Adds nothing to its base: the two share one cache record.
class SameRecorder : public Recorder
{
    MR_CLASS(SameRecorder, Recorder)
};
// Has no callbacks, so its cache lookup gives -1. It also serves as a plain data object in the
// processing test.
class Silent : public mp::PlayableBehaviour
{
    MR_CLASS(Silent, mp::PlayableBehaviour)
    int32_t count;
};

// Hears what an output hands to the node it processes.
class Processor : public mp::PlayableBehaviour
{
    MR_CLASS(Processor, mp::PlayableBehaviour)
    void ProcessFrame(mp::Playable, mp::FrameData, Ref<System::Object> data) { s_Calls.push_back(data ? "process with data" : "process"); }
};

struct Output final : PlayableOutput
{
    explicit Output(PlayableGraph& graph) : PlayableOutput(3, graph) {}
    int32_t GetKind() const override { return 3; }
    void GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>&) const override {}
    void OnConnectionsChanged() override {}
    void OnDestroy() override { s_Calls.push_back("output destroyed"); }
};
} // namespace scriptplayabletests

using namespace scriptplayabletests;
MR_DECLARE_VALUE_TYPE(scriptplayabletests::Inner)
MR_DESCRIBE_VALUE_TYPE(scriptplayabletests::Inner, "TestScripts.dll", "Kit")
{
    MR_FIELD(x);
    MR_FIELD(y);
}
namespace scriptplayabletests
{
MR_DESCRIBE(Recorder, "TestScripts.dll", "Kit")
{
    MR_CTOR();
    MR_FIELD(speed);
    MR_FIELD(active);
    MR_FIELD(inner);
    MR_METHOD(PrepareFrame);
    MR_METHOD(OnBehaviourPlay);
    MR_METHOD(OnGraphStart);
    MR_METHOD(OnGraphStop);
    MR_METHOD(OnPlayableDestroy);
}
// Lists no methods, so the callbacks found for this class are those of Recorder.
MR_DESCRIBE(SameRecorder, "TestScripts.dll", "Kit") { MR_CTOR(); }
MR_DESCRIBE(Processor, "TestScripts.dll", "Kit")
{
    MR_CTOR();
    MR_METHOD(ProcessFrame);
}
MR_DESCRIBE(Silent, "TestScripts.dll", "Kit")
{
    MR_CTOR();
    MR_FIELD(count);
}

TEST(ScriptPlayables, CallbackRecordsAreSharedCachedAndForgotten)
{
    PlayableScriptCallbackCache cache;
    const int16_t recorder = cache.Lookup(Recorder::StaticClass());
    // A positive index names a record with callbacks; a class without callbacks gets -1 instead,
    // as Silent shows below.
    EXPECT_GT(recorder, 0);
    EXPECT_EQ(cache.Lookup(SameRecorder::StaticClass()), recorder);
    EXPECT_NE(cache.Get(recorder).methods[kPlayableScriptOnGraphStart], nullptr);
    EXPECT_EQ(cache.Get(recorder).methods[kPlayableScriptProcessFrame], nullptr);
    EXPECT_EQ(cache.Lookup(Silent::StaticClass()), -1);
    // The index -1 can be passed to Get like any other and yields a record with empty slots.
    EXPECT_EQ(cache.Get(-1).methods[kPlayableScriptPrepareFrame], nullptr);
    cache.Clear();
    EXPECT_EQ(cache.Get(recorder).methods[kPlayableScriptOnGraphStart], nullptr); // an index of the old generation
    // The numbering does not start over after a clear. If it did, a node that kept the old index
    // would read a record of the new generation without noticing.
    EXPECT_NE(cache.Lookup(Recorder::StaticClass()), recorder);
}

// A node given a class holds a new object of its own, whose callbacks are looked up at once.
TEST(ScriptPlayables, AClassGivesEachNodeANewBehaviour)
{
    // Covers both lookup results: Recorder's index is positive and Silent's is -1, and neither is
    // 0.
    for (ScriptingClassPtr klass : {Recorder::StaticClass(), Silent::StaticClass()})
    {
        // The second argument is the output kind, which is 3 when left out, as the last two checks
        // show.
        ScriptPlayable first(klass, 0), second(klass);
        ASSERT_NE(first.GetBehaviour(), nullptr);
        EXPECT_NE(first.GetBehaviour(), second.GetBehaviour());
        EXPECT_EQ(first.GetManagedClass(), klass);
        EXPECT_NE(first.m_CallbackIndex, 0);
        // Holds for Silent too: a node with a script stays off the workers even when that script
        // has no callbacks.
        EXPECT_FALSE(first.CanRunOnWorker());
        EXPECT_EQ(first.GetOutputKind(), 0);
        EXPECT_EQ(second.GetOutputKind(), 3);
    }
}

TEST(ScriptPlayables, ScriptsHearTheGraphsEvents)
{
    s_Calls.clear();
    PlayableGraph* graph = PlayableGraph::Create();
    // In manual mode the EvaluateNow calls below move the graph, so each of them accounts for one
    // "prepare" entry.
    graph->SetTimeUpdateMode(kPlayableTimeManual);
    Ref<Recorder> behaviour = mr::New<Recorder>();
    // Given an object instead of a class, the node uses this behaviour and makes none of its own.
    ScriptPlayable* node = OrvixNew<ScriptPlayable>(kMemDirector, behaviour.Get());
    graph->AddPlayable(node);
    EXPECT_FALSE(node->CanRunOnWorker());
    EXPECT_EQ(node->GetManagedClass(), Recorder::StaticClass());
    Output* output = OrvixNew<Output>(kMemDirector, *graph);
    graph->AddOutput(output);
    ASSERT_TRUE(output->SetSourcePlayable(node));
    // Two evaluations show that start and play are heard once, before the first prepare, while
    // prepare is heard each time.
    graph->EvaluateNow(0.1);
    graph->EvaluateNow(0.1);
    // Both steps come before the comparison, so "stop" and "destroy" are due to the node's own
    // destruction and not to that of the graph.
    graph->DestroyPlayable(node->GetHandle());
    graph->FlushDestroyedPlayables();
    const std::vector<std::string> expected = {"start", "play", "prepare 1.000000", "prepare 1.000000", "stop", "destroy"};
    EXPECT_EQ(s_Calls, expected);
    graph->Destroy();
    GetDirectorManager().ProcessCommands();
}

TEST(ScriptPlayables, ProcessingHandsTheOutputsUserDataToTheScript)
{
    s_Calls.clear();
    PlayableGraph* graph = PlayableGraph::Create();
    Ref<Processor> behaviour = mr::New<Processor>();
    ScriptPlayable* node = OrvixNew<ScriptPlayable>(kMemDirector, behaviour.Get());
    graph->AddPlayable(node);
    Ref<Silent> data = mr::New<Silent>();
    // The node is called directly, without an output or an evaluation, so an empty frame is enough
    // and the data argument is all that differs between the two calls.
    const PlayableFrameInfo info = {};
    node->ProcessFrame(info, data.Get());
    // Null data must still reach the script; it is no reason to skip the call.
    node->ProcessFrame(info, nullptr);
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"process with data", "process"}));
    graph->Destroy();
    GetDirectorManager().ProcessCommands();
}

// Destroying the graph takes its live nodes through their destruction, then its outputs.
TEST(ScriptPlayables, DestroyingAGraphEndsItsScriptsAndOutputs)
{
    s_Calls.clear();
    PlayableGraph* graph = PlayableGraph::Create();
    graph->SetTimeUpdateMode(kPlayableTimeManual);
    Ref<Recorder> behaviour = mr::New<Recorder>();
    ScriptPlayable* node = OrvixNew<ScriptPlayable>(kMemDirector, behaviour.Get());
    graph->AddPlayable(node);
    Output* output = OrvixNew<Output>(kMemDirector, *graph);
    graph->AddOutput(output);
    ASSERT_TRUE(output->SetSourcePlayable(node));
    // Gets the script started, then the list is cleared of start, play and prepare, so that what
    // remains comes from the destruction alone.
    graph->EvaluateNow(0.1);
    s_Calls.clear();
    graph->Destroy();
    // Must run before the comparison, which expects the whole destruction to be over, down to the
    // output.
    GetDirectorManager().ProcessCommands();
    const std::vector<std::string> expected = {"stop", "destroy", "output destroyed"};
    EXPECT_EQ(s_Calls, expected);
}

// The node whose behaviour must still be held when its evaluator goes.
ScriptPlayable* s_Animated = nullptr;

// Stands in for the animation module: its evaluators report what they were given, and their release.
struct RecordingEvaluator final : IAnimatedPropertyEvaluator
{
    void Evaluate(void* target, float) override { s_Calls.push_back(target ? "animate" : "animate nothing"); }
};
// Only the two evaluator methods matter here; binding bones is refused and custom bindings are
// ignored.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type*, int32_t, const IAnimationBinding*) override {}
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override
    {
        // The curves are not looked at, which is why the test may pass null for them. The memory
        // label must match the one used for the deletion below.
        return OrvixNew<RecordingEvaluator>(kMemAnimation);
    }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override
    {
        // Asks the node at the moment of release whether it still has its behaviour; if not, the
        // different text breaks the expected list.
        s_Calls.push_back(s_Animated && s_Animated->GetBehaviour() == nullptr ? "release after the behaviour" : "release");
        OrvixDelete(evaluator, kMemAnimation);
        // The pointer is the caller's own, passed by reference, so clearing it leaves the caller
        // nothing dangling.
        evaluator = nullptr;
    }
};

TEST(ScriptPlayables, AnimatedFieldsTakeTheirValuesBeforeTheScriptPreparesAndGoWithTheNode)
{
    // The interface is global and the replacement lives on this test's stack, so the previous one
    // has to be put back before the test returns.
    IAnimation* previous = GetAnimationInterface();
    RecordingAnimation animation;
    SetAnimationInterface(&animation);
    s_Calls.clear();
    PlayableGraph* graph = PlayableGraph::Create();
    graph->SetTimeUpdateMode(kPlayableTimeManual);
    Ref<Recorder> behaviour = mr::New<Recorder>();
    ScriptPlayable* node = OrvixNew<ScriptPlayable>(kMemDirector, behaviour.Get());
    // Set before the node can be destroyed, since the release of the evaluator reads it.
    s_Animated = node;
    // The node takes over the evaluator and gives it back through the animation interface, which
    // is where "release" comes from.
    node->SetAnimationData(animation.CreateAnimatedPropertyEvaluator(nullptr, behaviour.Get()));
    graph->AddPlayable(node);
    Output* output = OrvixNew<Output>(kMemDirector, *graph);
    graph->AddOutput(output);
    ASSERT_TRUE(output->SetSourcePlayable(node));
    graph->EvaluateNow(0.1);
    graph->DestroyPlayable(node->GetHandle());
    graph->FlushDestroyedPlayables();
    // The node is gone by now, so no later release may look at it.
    s_Animated = nullptr;
    // "animate" precedes "prepare", so the script prepares with this frame's values. "release"
    // follows "destroy", so the evaluator outlasts the script's last callback.
    const std::vector<std::string> expected = {"start", "play", "animate", "prepare 1.000000", "stop", "destroy", "release"};
    EXPECT_EQ(s_Calls, expected);
    graph->Destroy();
    GetDirectorManager().ProcessCommands();
    SetAnimationInterface(previous);
}

TEST(ManagedFieldPaths, ResolveAndWrite)
{
    Ref<Recorder> behaviour = mr::New<Recorder>();
    ManagedFieldLocation speed, active, nested, missing;
    ASSERT_TRUE(ManagedFieldPathResolve("speed", behaviour.Get(), speed));
    // The type code tells the write how to store the number: 12 for this float, 13 for the double
    // and 2 for the bool below.
    EXPECT_EQ(speed.typeCode, 12);
    // Offsets count from the start of the managed object, not from the first field of its class,
    // so a write needs only the object and the location.
    EXPECT_EQ(speed.offset, static_cast<int32_t>(reinterpret_cast<char*>(&behaviour->speed) - reinterpret_cast<char*>(behaviour.Get())));
    ASSERT_TRUE(ManagedFieldPathResolve("inner.y", behaviour.Get(), nested));
    EXPECT_EQ(nested.typeCode, 13);
    // A nested offset is the sum of the steps: with inner at byte 40, say, and y 8 bytes into it,
    // the result is 48.
    EXPECT_EQ(nested.offset, static_cast<int32_t>(reinterpret_cast<char*>(&behaviour->inner.y) - reinterpret_cast<char*>(behaviour.Get())));
    EXPECT_FALSE(ManagedFieldPathResolve("inner", behaviour.Get(), missing)); // a value type, not a number
    EXPECT_FALSE(ManagedFieldPathResolve("nothing", behaviour.Get(), missing));

    ManagedFieldWrite(speed, behaviour.Get(), 2.5f);
    EXPECT_EQ(behaviour->speed, 2.5f);
    // The float is widened to fit the double field. 0.25 is exact in both types, so an exact
    // comparison is fair.
    ManagedFieldWrite(nested, behaviour.Get(), 0.25f);
    EXPECT_EQ(behaviour->inner.y, 0.25);
    ASSERT_TRUE(ManagedFieldPathResolve("active", behaviour.Get(), active));
    EXPECT_EQ(active.typeCode, 2);
    // A bool is set by magnitude, whatever the sign: -0.002 counts as true and -0.0005 as false,
    // so the limit lies between 0.0005 and 0.002. The last case follows a true one, which proves
    // that false is written and not merely left in place.
    const struct
    {
        float value;
        bool stored;
    } cases[] = {{0.0005f, false}, {-0.002f, true}, {1.0f, true}, {-0.0005f, false}};
    for (const auto& c : cases)
    {
        ManagedFieldWrite(active, behaviour.Get(), c.value);
        EXPECT_EQ(behaviour->active, c.stored) << c.value;
    }
}
} // namespace scriptplayabletests
