#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"
#include "Testing/NeutralAudio.h"

namespace
{
std::vector<std::string> s_Events;

// Records what the traversal tells it.
struct RecordingPlayable final : Playable
{
    std::string name;
    explicit RecordingPlayable(std::string n) : name(std::move(n)) {}
    void PrepareFrame(const PlayableFrameInfo& info) override { s_Events.push_back(name + " prepare " + std::to_string(info.effectiveWeight)); }
    void OnPlayStateChanged(int32_t state) override { s_Events.push_back(name + (state == kPlayablePlaying ? " play" : " pause")); }
    void NotifyApplicationPause(bool) override { s_Events.push_back(name + " application pause"); }
};

// Records its own clean-up by name.
struct CleanupRecorder final : Playable
{
    std::string name;
    explicit CleanupRecorder(std::string n) : name(std::move(n)) {}
    void Cleanup() override
    {
        s_Events.push_back(name);
        Playable::Cleanup();
    }
};

void RecordStage(PlayableOutput* const*, int32_t count, int32_t stage)
{
    s_Events.push_back("stage " + std::to_string(stage) + " outputs " + std::to_string(count));
}

struct TestOutput final : PlayableOutput
{
    int32_t stage;
    int changes = 0;
    TestOutput(PlayableGraph& graph, int32_t callbackStage) : PlayableOutput(7, graph), stage(callbackStage) {}
    int32_t GetKind() const override { return 7; }
    void GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>& out) const override
    {
        if (stage >= 0)
            out.push_back({&RecordStage, stage});
    }
    void OnConnectionsChanged() override { ++changes; }
};

class PlayableTest : public ::testing::Test
{
protected:
    void SetUp() override { s_Events.clear(); }
    void TearDown() override
    {
        for (PlayableGraph* g : graphs)
            g->Destroy();
        GetDirectorManager().ProcessCommands();
    }
    PlayableGraph& NewGraph()
    {
        graphs.push_back(PlayableGraph::Create());
        return *graphs.back();
    }
    std::vector<PlayableGraph*> graphs;
};

TEST_F(PlayableTest, PortCountsGrowKeepAndZero)
{
    Playable p;
    ASSERT_TRUE(p.SetInputCount(3));
    p.SetInputWeight(2, 0.5f);
    ASSERT_TRUE(p.SetInputCount(5));
    EXPECT_EQ(p.GetInputWeight(2), 0.5f);
    EXPECT_EQ(p.GetInputWeight(4), 0.0f);
    EXPECT_EQ(p.GetInputWeight(5), -1.0f);
    LogCapture log;
    EXPECT_FALSE(p.SetInputCount(-1));
    EXPECT_EQ(p.GetInputCount(), 5);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Playable Input Count cannot be a negative number.");
}

TEST_F(PlayableTest, AppendedInputsMoveToTheNextSizeClass)
{
    Playable destination;
    Playable sources[4];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(PlayableConnect(&sources[i], &destination, -1, -1));
    EXPECT_EQ(destination.GetPortSizeClass(), 0);
    ASSERT_TRUE(PlayableConnect(&sources[3], &destination, -1, -1));
    EXPECT_EQ(destination.GetPortSizeClass(), 1);
    EXPECT_EQ(destination.GetInput(3).connection, &sources[3]);
    EXPECT_EQ(destination.GetInput(3).weight, 1.0f);
    // Past the largest class (64 entries) the arrays double in place.
    ASSERT_TRUE(destination.SetInputCount(100));
    EXPECT_EQ(destination.GetPortSizeClass(), 4);
    EXPECT_EQ(destination.GetInput(3).connection, &sources[3]);
    PlayableDisconnectAllInputs(destination);
}

TEST_F(PlayableTest, AnEmptyPortClassCreatesAndTheFrameStartRefillsIt)
{
    constexpr int32_t kClass = 3;
    std::vector<PlayablePorts*> taken;
    const PlayablePortsClassCounts before = PlayablePortsGetCounts(kClass);
    const uint32_t createdBefore = before.created;
    // Take the free records until one has to be made.
    while (PlayablePortsGetCounts(kClass).created == createdBefore)
        taken.push_back(PlayablePortsAcquire(kClass));
    EXPECT_TRUE(PlayablePortsRefillRequested());
    const PlayablePortsClassCounts made = PlayablePortsGetCounts(kClass);
    EXPECT_EQ(made.inUse, before.inUse + taken.size());
    EXPECT_EQ(taken.back()->sizeClass, kClass);
    EXPECT_EQ(taken.back()->capacity, 32u);

    GetDirectorManager().FrameStart(1.0f, 0.02f, 0.02f);
    EXPECT_FALSE(PlayablePortsRefillRequested());
    EXPECT_EQ(PlayablePortsGetCounts(kClass).created, 2 * made.created);
    // As many records as were made wait on the free list: taking them makes none.
    for (uint32_t i = 0; i < made.created; ++i)
        taken.push_back(PlayablePortsAcquire(kClass));
    EXPECT_EQ(PlayablePortsGetCounts(kClass).created, 2 * made.created);
    EXPECT_EQ(PlayablePortsGetCounts(kClass).inUse, made.inUse + made.created);
    for (PlayablePorts* ports : taken)
        PlayablePortsRelease(ports);
    EXPECT_EQ(PlayablePortsGetCounts(kClass).inUse, before.inUse);
}

TEST_F(PlayableTest, TheDirectorPutsOneHundredTwentyEightNodeHandlesAtVersionElevenUpFront)
{
    const int32_t before = GetFreePlayableHandleRecordCount(kPlayableHandleNode);
    DirectorManager director;
    EXPECT_EQ(GetFreePlayableHandleRecordCount(kPlayableHandleNode), before + 128);
    Playable node;
    EXPECT_EQ(node.GetHandle().version, 11u);
}

TEST_F(PlayableTest, ClocksFollowTheirWrapModes)
{
    struct Case
    {
        int32_t mode;
        double duration, start, delta, end;
        uint32_t flag;
    } cases[] = {
        {kPlayableWrapLoop, 2.0, 1.5, 1.0, 0.5, kPlayableLooped},
        {kPlayableWrapLoop, 0.0, 0.0, 1.0, 0.0, kPlayableLooped},
        {kPlayableWrapHold, 2.0, 1.5, 1.0, 2.0, kPlayableHeld},
        {kPlayableWrapNone, 2.0, 1.5, 1.0, 2.0, kPlayableReachedEnd},
    };
    for (const Case& c : cases)
    {
        Playable p;
        p.SetWrapMode(c.mode);
        p.SetDuration(c.duration);
        p.SetTime(c.start);
        p.UpdateTime(0.0); // the explicit time is kept once
        EXPECT_EQ(p.GetFlags() & kPlayableTimeAdvanced, 0u);
        p.UpdateTime(c.delta);
        EXPECT_DOUBLE_EQ(p.GetTime(), c.end) << c.mode;
        EXPECT_NE(p.GetFlags() & c.flag, 0u) << c.mode;
        EXPECT_NE(p.GetFlags() & kPlayableTimeAdvanced, 0u) << c.mode;
    }
}

TEST_F(PlayableTest, AnOccupiedOutputPortRefusesASecondConsumer)
{
    Playable source, a, b;
    ASSERT_TRUE(PlayableConnect(&source, &a, -1, 0));
    LogCapture log;
    EXPECT_FALSE(PlayableConnect(&source, &b, -1, 0));
    EXPECT_EQ(b.GetInputCount(), 0);
    EXPECT_EQ(source.GetOutputPort(0).connection, &a);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Cannot connect output 0, it is already connected, the tree topology will be invalid. Disconnect it first");
    PlayableDisconnect(a, 0);
    EXPECT_EQ(source.GetOutputPort(0).connection, nullptr);
}

// Taking a source off an input changes the source's connections too: its first output port is emptied
// (keeping its weight) and its next visit reports the change.
TEST_F(PlayableTest, ADisconnectedSourceMarksItsConnectionsChanged)
{
    Playable source, consumer;
    ASSERT_TRUE(PlayableConnect(&source, &consumer, -1, 0));
    source.SetFlags(source.GetFlags() & ~kPlayableConnectionsChanged);
    PlayableDisconnect(consumer, 0);
    EXPECT_EQ(source.GetOutputPort(0).connection, nullptr);
    EXPECT_EQ(source.GetOutputPort(0).weight, 0.0f);
    EXPECT_NE(source.GetFlags() & kPlayableConnectionsChanged, 0u);
    EXPECT_EQ(consumer.GetInput(0).weight, 1.0f);
    EXPECT_EQ(consumer.GetInput(0).connection, nullptr);
}

// An input the destination refuses leaves the source's output port as it was: empty, or holding the marker.
TEST_F(PlayableTest, ARefusedInputLeavesTheSourcesOutputPortAsItWas)
{
    for (const bool marked : {false, true})
    {
        Playable source, destination;
        if (marked)
        {
            ASSERT_TRUE(PlayableConnect(&source, kPlayableConnectionMarker, -1, 0));
        }
        Playable* const before = source.GetOutputPort(0).connection;
        EXPECT_FALSE(PlayableConnect(&source, &destination, 2, 0)) << marked;
        EXPECT_EQ(source.GetOutputPort(0).connection, before) << marked;
        EXPECT_EQ(destination.GetInputCount(), 0) << marked;
    }
}

// Hears the calls handed down to inputs, then hands them on as every node does.
struct ForwardingPlayable final : Playable
{
    std::string name;
    explicit ForwardingPlayable(std::string n) : name(std::move(n)) {}
    void ForwardToInputs(void* first, void* second) override
    {
        s_Events.push_back(name + " " + *static_cast<const char**>(first) + " " + *static_cast<const char**>(second));
        Playable::ForwardToInputs(first, second);
    }
};

// Forwarded calls and, once switched on, explicit times go to connected inputs only: not to an empty input
// or one holding the marker. A time goes one level further only where that input propagates too.
TEST_F(PlayableTest, CallsForTheInputsReachConnectedInputsOnly)
{
    Playable root;
    ForwardingPlayable a("a"), b("b"), c("c");
    ASSERT_TRUE(PlayableConnect(&a, &root, -1, -1));
    ASSERT_TRUE(root.SetInputConnection(kPlayableConnectionMarker, -1));
    ASSERT_TRUE(root.SetInputCount(3));
    ASSERT_TRUE(PlayableConnect(&c, &root, -1, -1));
    ASSERT_TRUE(PlayableConnect(&b, &a, -1, -1));

    const char* first = "x";
    const char* second = "y";
    root.ForwardToInputs(&first, &second);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"a x y", "b x y", "c x y"}));

    root.SetTime(3.0);
    EXPECT_EQ(a.GetTime(), 0.0);
    root.SetFlags(root.GetFlags() | kPlayablePropagateSetTime);
    root.SetTime(4.0);
    EXPECT_EQ(a.GetTime(), 4.0);
    EXPECT_EQ(c.GetTime(), 4.0);
    EXPECT_EQ(b.GetTime(), 0.0);
    EXPECT_NE(a.GetFlags() & kPlayableTimeSet, 0u);
    PlayableDisconnectAllInputs(root);
    PlayableDisconnectAllInputs(a);
}

TEST_F(PlayableTest, HandlesGoStaleWhenTheirObjectGoes)
{
    PlayableHandle handle;
    {
        Playable p;
        handle = p.GetHandle();
        EXPECT_TRUE(handle.IsValid());
    }
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(handle.Get(), nullptr);
}

TEST_F(PlayableTest, GraphsEvaluateInTheirStageOncePerNode)
{
    PlayableGraph& graph = NewGraph();
    graph.SetTimeUpdateMode(kPlayableTimeGameTime);
    RecordingPlayable* root = OrvixNew<RecordingPlayable>(kMemDirector, "root");
    RecordingPlayable* child = OrvixNew<RecordingPlayable>(kMemDirector, "child");
    graph.AddPlayable(root);
    graph.AddPlayable(child);
    ASSERT_TRUE(PlayableConnect(child, root, -1, -1));
    root->SetInputWeight(0, 0.5f);
    TestOutput* first = OrvixNew<TestOutput>(kMemDirector, graph, 3);
    TestOutput* second = OrvixNew<TestOutput>(kMemDirector, graph, 3);
    graph.AddOutput(first);
    graph.AddOutput(second);
    ASSERT_TRUE(first->SetSourcePlayable(root));
    ASSERT_TRUE(second->SetSourcePlayable(root));
    graph.Play();
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    EXPECT_TRUE(director.IsPlaying(graph));
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root play", "child play"}));

    s_Events.clear();
    director.FrameStart(1.0f, 0.25f, 0.25f);
    director.RunStage(2);
    director.RunStage(3);
    // Two outputs read the root, yet each node is visited once; the callback runs once for both outputs.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root prepare 1.000000", "child prepare 0.500000", "stage 3 outputs 2"}));
    EXPECT_DOUBLE_EQ(root->GetTime(), 0.25);
    EXPECT_DOUBLE_EQ(child->GetTime(), 0.25);

    // Pausing the root stops its subtree's clocks and reports the pause to each once.
    s_Events.clear();
    root->SetPlayState(kPlayablePaused);
    director.FrameStart(1.0f, 0.25f, 0.25f);
    director.RunStage(2);
    director.FrameStart(1.0f, 0.25f, 0.25f);
    director.RunStage(2);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root pause", "child pause"}));
    EXPECT_DOUBLE_EQ(child->GetTime(), 0.25);
}

// A tree whose shape holds is walked from its kept order: each frame must visit as the recursion does,
// including a frame in which a node rewires its own inputs, the input count shrinking between frames,
// a slowed node and a node shared by two outputs.
TEST_F(PlayableTest, FramesVisitInTreeOrderWhileTheShapeHoldsAndWhenANodeRewiresItself)
{
    struct RewiringPlayable final : Playable
    {
        std::string name;
        std::function<void()> onPrepare;
        explicit RewiringPlayable(std::string n) : name(std::move(n)) {}
        void PrepareFrame(const PlayableFrameInfo& info) override
        {
            s_Events.push_back(name + " " + std::to_string(info.effectiveWeight).substr(0, 4) + " " + std::to_string(info.effectiveSpeed).substr(0, 4));
            if (onPrepare)
                onPrepare();
        }
    };
    PlayableGraph& graph = NewGraph();
    graph.SetTimeUpdateMode(kPlayableTimeGameTime);
    std::map<std::string, RewiringPlayable*> n;
    for (const char* name : {"root", "a", "a1", "b", "b1", "c"})
    {
        n[name] = OrvixNew<RewiringPlayable>(kMemDirector, name);
        graph.AddPlayable(n[name]);
    }
    ASSERT_TRUE(PlayableConnect(n["a"], n["root"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["b"], n["root"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["a1"], n["a"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["b1"], n["b"], -1, -1));
    n["root"]->SetInputWeight(1, 0.5f);
    n["b"]->SetSpeed(2.0);
    TestOutput* first = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    TestOutput* second = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    graph.AddOutput(first);
    graph.AddOutput(second);
    ASSERT_TRUE(first->SetSourcePlayable(n["root"]));
    ASSERT_TRUE(second->SetSourcePlayable(n["b"]));
    graph.Play();
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    auto frame = [&] {
        s_Events.clear();
        director.FrameStart(1.0f, 0.25f, 0.25f);
        director.RunStage(2);
        return s_Events;
    };
    const std::vector<std::string> steady = {"root 1.00 1.00", "a 1.00 1.00", "a1 1.00 1.00", "b 0.50 2.00", "b1 0.50 2.00"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame(), steady) << "frame " << i;
    EXPECT_DOUBLE_EQ(n["b1"]->GetTime(), 3 * 0.5);

    // a takes c as its second input while it is visited: c follows a1 in this very frame.
    n["a"]->onPrepare = [&] {
        PlayableConnect(n["c"], n["a"], -1, -1);
        n["a"]->onPrepare = nullptr;
    };
    const std::vector<std::string> withC = {"root 1.00 1.00", "a 1.00 1.00", "a1 1.00 1.00", "c 1.00 1.00", "b 0.50 2.00", "b1 0.50 2.00"};
    EXPECT_EQ(frame(), withC);
    EXPECT_EQ(frame(), withC);
    EXPECT_EQ(frame(), withC);
    EXPECT_DOUBLE_EQ(n["c"]->GetTime(), 3 * 0.25);

    // Fewer inputs between frames: the order is not used past the shape it was taken for.
    n["a"]->SetInputCount(1);
    const std::vector<std::string> withoutC = {"root 1.00 1.00", "a 1.00 1.00", "a1 1.00 1.00", "b 0.50 2.00", "b1 0.50 2.00"};
    EXPECT_EQ(frame(), withoutC);
    EXPECT_EQ(frame(), withoutC);
}

// A graph's start walks its outputs' trees along the order its first frame then keeps: each node must be told
// as the recursion tells it, in tree order with its share of weight, speed and play state, including a node
// that wires in a new input as it starts, a tree rewired or an output's source moved while stopped, and a
// tree too long for a kept order, which the recursion walks.
TEST_F(PlayableTest, AStartTellsEachNodeInTreeOrderAlongTheOrderItsFirstFrameKeeps)
{
    struct StartingPlayable final : Playable
    {
        std::string name;
        std::function<void()> onStart;
        // Set while the test counts allocations: nothing is logged.
        const bool* quiet = nullptr;
        explicit StartingPlayable(std::string n) : name(std::move(n)) {}
        void OnEffectivePlayStateChanged(const PlayableFrameInfo& info) override
        {
            // Every report is logged, not only a change: a node reached twice is seen twice.
            m_NotifiedPlayState = -1;
            if (!quiet || !*quiet)
                s_Events.push_back(name + " " + std::to_string(info.effectiveWeight).substr(0, 4) + " " + std::to_string(info.effectiveSpeed).substr(0, 4) +
                                   (info.effectivePlayState == kPlayablePlaying ? " play" : " pause"));
        }
        void OnGraphStart() override
        {
            if (onStart)
                onStart();
        }
        void PrepareFrame(const PlayableFrameInfo&) override
        {
            if (!quiet || !*quiet)
                s_Events.push_back(name + " prepare");
        }
    };
    PlayableGraph& graph = NewGraph();
    graph.SetTimeUpdateMode(kPlayableTimeGameTime);
    std::map<std::string, StartingPlayable*> n;
    // The fixture destroys the graph after this body's locals are gone, and its nodes report then too.
    static bool quiet;
    quiet = false;
    for (const char* name : {"root", "a", "a1", "b", "b1", "c"})
    {
        n[name] = OrvixNew<StartingPlayable>(kMemDirector, name);
        n[name]->quiet = &quiet;
        graph.AddPlayable(n[name]);
    }
    ASSERT_TRUE(PlayableConnect(n["a"], n["root"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["b"], n["root"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["a1"], n["a"], -1, -1));
    ASSERT_TRUE(PlayableConnect(n["b1"], n["b"], -1, -1));
    n["root"]->SetInputWeight(1, 0.5f);
    n["b"]->SetSpeed(2.0);
    n["a1"]->SetPlayState(kPlayablePaused);
    // a takes c as its second input as it starts: c is told right after a1.
    n["a"]->onStart = [&] { PlayableConnect(n["c"], n["a"], -1, -1); };
    TestOutput* first = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    TestOutput* second = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    graph.AddOutput(first);
    graph.AddOutput(second);
    ASSERT_TRUE(first->SetSourcePlayable(n["root"]));
    ASSERT_TRUE(second->SetSourcePlayable(n["b"]));
    graph.Play();
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    // After a's rewiring the walk goes on at a's inputs, then at root's input after a's; the second output's
    // b and b1 are told again.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root 1.00 1.00 play", "a 1.00 1.00 play", "a1 1.00 1.00 pause", "c 1.00 1.00 play",
                                                  "b 0.50 2.00 play", "b1 0.50 2.00 play", "b 1.00 2.00 play", "b1 1.00 2.00 play"}));
    n["a"]->onStart = nullptr;
    auto prepared = [] {
        std::vector<std::string> seen;
        for (const std::string& e : s_Events)
            if (e.find(" prepare") != std::string::npos)
                seen.push_back(e);
        return seen;
    };
    // The start took each output's order: the first frame walks it without taking one of its own.
    quiet = true;
    director.FrameStart(1.0f, 0.25f, 0.25f);
    const uint64_t lasting = GetThreadLastingAllocationCount();
    director.RunStage(2);
    EXPECT_EQ(GetThreadLastingAllocationCount() - lasting, 0u);
    quiet = false;
    s_Events.clear();
    director.FrameStart(1.0f, 0.25f, 0.25f);
    director.RunStage(2);
    EXPECT_EQ(prepared(), (std::vector<std::string>{"root prepare", "a prepare", "c prepare", "b prepare", "b1 prepare"}));

    // Rewired while stopped: the start walks the new tree.
    graph.Stop();
    director.ProcessCommands();
    PlayableDisconnect(*n["a"], 1);
    ASSERT_TRUE(PlayableConnect(n["c"], n["b1"], -1, -1));
    s_Events.clear();
    graph.Play();
    director.ProcessCommands();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root 1.00 1.00 play", "a 1.00 1.00 play", "a1 1.00 1.00 pause", "b 0.50 2.00 play",
                                                  "b1 0.50 2.00 play", "c 0.50 2.00 play", "b 1.00 2.00 play", "b1 1.00 2.00 play",
                                                  "c 1.00 2.00 play"}));

    // The first output's source moved to a node of the same tree, which leaves the shape as it was: the start
    // walks from the new source, not along the order kept from the old one.
    graph.Stop();
    director.ProcessCommands();
    const uint32_t shape = graph.GetShape();
    ASSERT_TRUE(first->SetSourcePlayable(n["b"]));
    ASSERT_EQ(graph.GetShape(), shape);
    s_Events.clear();
    graph.Play();
    director.ProcessCommands();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"b 1.00 2.00 play", "b1 1.00 2.00 play", "c 1.00 2.00 play", "b 1.00 2.00 play",
                                                  "b1 1.00 2.00 play", "c 1.00 2.00 play"}));

    // A chain of 300 nodes is past a kept order's length.
    PlayableGraph& chain = NewGraph();
    std::vector<StartingPlayable*> links;
    for (int i = 0; i < 300; ++i)
    {
        links.push_back(OrvixNew<StartingPlayable>(kMemDirector, std::to_string(i)));
        chain.AddPlayable(links.back());
        if (i > 0)
        {
            ASSERT_TRUE(PlayableConnect(links.back(), links[links.size() - 2], -1, -1));
        }
    }
    TestOutput* chainOutput = OrvixNew<TestOutput>(kMemDirector, chain, -1);
    chain.AddOutput(chainOutput);
    ASSERT_TRUE(chainOutput->SetSourcePlayable(links.front()));
    s_Events.clear();
    chain.Play();
    director.ProcessCommands();
    ASSERT_EQ(s_Events.size(), 300u);
    for (size_t i = 0; i < s_Events.size(); ++i)
        EXPECT_EQ(s_Events[i], std::to_string(i) + " 1.00 1.00 play");
}

// The kept walk calls a plain kind's frame calls directly: its nodes' clocks, wraps and pauses, and what the
// nodes below them are handed, stay as the recursive walk has them; a kind derived from a declared plain one
// is not plain and keeps its own calls.
TEST_F(PlayableTest, TheKeptWalkTakesPlainKindsDirectlyAndAsksEveryOtherKind)
{
    struct DeclaredPlain : Playable
    {
        DeclaredPlain() { DeclarePlainFrameKind<DeclaredPlain>(); }
    };
    struct DerivedFromPlain final : DeclaredPlain
    {
        std::string name;
        explicit DerivedFromPlain(std::string n) : name(std::move(n)) {}
        void PrepareFrame(const PlayableFrameInfo& info) override
        {
            s_Events.push_back(name + " " + std::to_string(info.effectiveWeight).substr(0, 4) + " " + std::to_string(info.effectiveSpeed).substr(0, 4));
        }
        void UpdateTime(double delta) override { Playable::UpdateTime(delta * 0.5); }
        void OnPlayStateChanged(int32_t state) override { s_Events.push_back(name + (state == kPlayablePlaying ? " play" : " pause")); }
    };
    // The same tree twice: the first is walked along its kept order, the second recursively every frame
    // (an input count set again moves the shape).
    struct Tree
    {
        RecordingPlayable* root;
        Playable* plain;
        DeclaredPlain* declared;
        Playable* paused;
        DerivedFromPlain* leaf;
        DerivedFromPlain* under;
    };
    auto build = [&](const char* prefix) {
        PlayableGraph& graph = NewGraph();
        graph.SetTimeUpdateMode(kPlayableTimeGameTime);
        const std::string p = prefix;
        Tree t{OrvixNew<RecordingPlayable>(kMemDirector, p + "root"), OrvixNew<Playable>(kMemDirector), OrvixNew<DeclaredPlain>(kMemDirector),
            OrvixNew<Playable>(kMemDirector), OrvixNew<DerivedFromPlain>(kMemDirector, p + "leaf"), OrvixNew<DerivedFromPlain>(kMemDirector, p + "under")};
        for (Playable* node : {static_cast<Playable*>(t.root), t.plain, static_cast<Playable*>(t.declared), t.paused, static_cast<Playable*>(t.leaf),
                 static_cast<Playable*>(t.under)})
            graph.AddPlayable(node);
        EXPECT_TRUE(PlayableConnect(t.plain, t.root, -1, -1));
        EXPECT_TRUE(PlayableConnect(t.paused, t.root, -1, -1));
        EXPECT_TRUE(PlayableConnect(t.declared, t.plain, -1, -1));
        EXPECT_TRUE(PlayableConnect(t.leaf, t.declared, -1, -1));
        EXPECT_TRUE(PlayableConnect(t.under, t.paused, -1, -1));
        t.root->SetInputWeight(0, 0.5f);
        t.plain->SetSpeed(2.0);
        t.plain->SetWrapMode(kPlayableWrapLoop);
        t.plain->SetDuration(0.7);
        t.declared->SetInputWeight(0, 0.5f);
        t.declared->SetWrapMode(kPlayableWrapHold);
        t.declared->SetDuration(1.0);
        t.paused->SetPlayState(kPlayablePaused);
        TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
        graph.AddOutput(output);
        EXPECT_TRUE(output->SetSourcePlayable(t.root));
        graph.Play();
        return t;
    };
    const Tree kept = build("");
    const Tree recursive = build("");
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    const std::vector<std::string> eachFrame = {"root prepare 1.000000", "leaf 0.25 2.00", "root prepare 1.000000", "leaf 0.25 2.00"};
    for (int frame = 0; frame < 6; ++frame)
    {
        recursive.root->SetInputCount(recursive.root->GetInputCount());
        s_Events.clear();
        director.FrameStart(1.0f, 0.25f, 0.25f);
        director.RunStage(2);
        // The paused branch prepares nothing; the leaf below two plain nodes is handed their weights and speeds.
        EXPECT_EQ(s_Events, eachFrame) << "frame " << frame;
        for (auto pick : {&Tree::plain, &Tree::paused})
        {
            EXPECT_DOUBLE_EQ((kept.*pick)->GetTime(), (recursive.*pick)->GetTime()) << "frame " << frame;
            EXPECT_EQ((kept.*pick)->GetFlags(), (recursive.*pick)->GetFlags()) << "frame " << frame;
        }
        EXPECT_DOUBLE_EQ(kept.declared->GetTime(), recursive.declared->GetTime()) << "frame " << frame;
        EXPECT_EQ(kept.declared->GetFlags(), recursive.declared->GetFlags()) << "frame " << frame;
        EXPECT_DOUBLE_EQ(kept.leaf->GetTime(), recursive.leaf->GetTime()) << "frame " << frame;
        EXPECT_DOUBLE_EQ(kept.under->GetTime(), 0.0);
    }
    // Six frames of 0.25 at speed 2 loop the plain node's clock over 0.7; the leaf's own update halves its
    // step; the declared node holds at its end.
    EXPECT_NEAR(kept.plain->GetTime(), std::fmod(6 * 0.5, 0.7), 1e-9);
    EXPECT_DOUBLE_EQ(kept.leaf->GetTime(), 6 * 0.25);
    EXPECT_DOUBLE_EQ(kept.declared->GetTime(), 1.0);
    EXPECT_DOUBLE_EQ(kept.paused->GetTime(), 0.0);

    // A plain node paused between frames reports the pause once, down its sub-tree, and stops its clock.
    for (const Tree* t : {&kept, &recursive})
        t->plain->SetPlayState(kPlayablePaused);
    for (int frame = 0; frame < 2; ++frame)
    {
        recursive.root->SetInputCount(recursive.root->GetInputCount());
        s_Events.clear();
        director.FrameStart(1.0f, 0.25f, 0.25f);
        director.RunStage(2);
        const std::vector<std::string> pausing = {"root prepare 1.000000", "leaf pause", "root prepare 1.000000", "leaf pause"};
        const std::vector<std::string> paused = {"root prepare 1.000000", "root prepare 1.000000"};
        EXPECT_EQ(s_Events, frame == 0 ? pausing : paused) << "paused frame " << frame;
        const std::pair<const Playable*, const Playable*> pairs[] = {{kept.plain, recursive.plain}, {kept.declared, recursive.declared}};
        for (const auto& [ours, theirs] : pairs)
        {
            EXPECT_EQ(ours->m_NotifiedPlayState, kPlayablePaused) << "paused frame " << frame;
            EXPECT_EQ(ours->GetFlags(), theirs->GetFlags()) << "paused frame " << frame;
        }
    }
    EXPECT_NEAR(kept.plain->GetTime(), std::fmod(6 * 0.5, 0.7), 1e-9);
}

TEST_F(PlayableTest, PlayAndStopInOneFrameRunInOrderAndManualGraphsNeverPlay)
{
    PlayableGraph& graph = NewGraph();
    RecordingPlayable* root = OrvixNew<RecordingPlayable>(kMemDirector, "root");
    graph.AddPlayable(root);
    TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    graph.AddOutput(output);
    output->SetSourcePlayable(root);
    graph.Play();
    graph.Stop();
    GetDirectorManager().ProcessCommands();
    EXPECT_FALSE(GetDirectorManager().IsPlaying(graph));
    EXPECT_EQ(s_Events, (std::vector<std::string>{"root play", "root pause"}));

    PlayableGraph& manual = NewGraph();
    manual.SetTimeUpdateMode(kPlayableTimeManual);
    manual.Play();
    GetDirectorManager().ProcessCommands();
    EXPECT_FALSE(GetDirectorManager().IsPlaying(manual));
}

// A batch runs oldest first whether it is copied to the stack (up to 16 commands, taking no temporary memory) or
// past its room (one temporary block), and a graph destroyed in it takes none of its later commands.
TEST_F(PlayableTest, ABatchOfCommandsRunsOldestFirstWhateverItsLength)
{
    struct Case
    {
        int played, stopped;
        uint64_t temporary;
    };
    // Each batch also holds the doomed graph's destroy and play.
    for (const Case c : {Case{1, 1, 0}, Case{7, 7, 0}, Case{8, 7, 1}})
    {
        SCOPED_TRACE(c.played + c.stopped + 2);
        s_Events.clear();
        std::vector<PlayableGraph*> batch;
        auto rooted = [](PlayableGraph& graph, const std::string& name) {
            RecordingPlayable* root = OrvixNew<RecordingPlayable>(kMemDirector, name);
            graph.AddPlayable(root);
            TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
            graph.AddOutput(output);
            output->SetSourcePlayable(root);
        };
        for (int g = 0; g < c.played; ++g)
        {
            batch.push_back(&NewGraph());
            rooted(*batch.back(), "g" + std::to_string(g));
        }
        PlayableGraph* doomed = PlayableGraph::Create();
        rooted(*doomed, "doomed");
        std::vector<std::string> expected;
        for (int g = 0; g < c.played; ++g)
        {
            batch[static_cast<size_t>(g)]->Play();
            expected.push_back("g" + std::to_string(g) + " play");
        }
        doomed->Destroy();
        doomed->Play();
        for (int g = c.stopped - 1; g >= 0; --g)
        {
            batch[static_cast<size_t>(g)]->Stop();
            expected.push_back("g" + std::to_string(g) + " pause");
        }
        const uint64_t temporary = GetThreadTempAllocationCount();
        GetDirectorManager().ProcessCommands();
        // The doomed graph's destroy gathers its nodes in temporary memory.
        EXPECT_EQ(GetThreadTempAllocationCount() - temporary, c.temporary + 1);
        std::vector<std::string> seen;
        for (const std::string& e : s_Events)
            if (e.rfind("doomed", 0) != 0)
                seen.push_back(e);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), std::string("doomed play")), 0);
        for (int g = 0; g < c.played; ++g)
            EXPECT_EQ(GetDirectorManager().IsPlaying(*batch[static_cast<size_t>(g)]), g >= c.stopped);
    }
}

// The manual-evaluation list starts with room for ten graphs and keeps its own storage across runs.
TEST_F(PlayableTest, ManualEvaluationsRunOnceAndTheListKeepsItsStorage)
{
    PlayableGraph& graph = NewGraph();
    RecordingPlayable* root = OrvixNew<RecordingPlayable>(kMemDirector, "root");
    graph.AddPlayable(root);
    TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    graph.AddOutput(output);
    output->SetSourcePlayable(root);
    DirectorManager director;
    EXPECT_GE(director.GetManualEvaluations().capacity(), 10u);
    for (int pass = 0; pass < 2; ++pass)
    {
        s_Events.clear();
        director.RequestManualEvaluation(graph);
        director.RunManualEvaluations();
        EXPECT_EQ(std::count(s_Events.begin(), s_Events.end(), "root prepare 1.000000"), 1) << pass;
        EXPECT_TRUE(director.GetManualEvaluations().empty());
        EXPECT_EQ(director.GetManualEvaluations().get_label(), kMemDirector);
        EXPECT_GE(director.GetManualEvaluations().capacity(), 10u);
    }
}

TEST_F(PlayableTest, ADestroyedPlayableStaysUntilTheFlushButIsNoLongerASource)
{
    PlayableGraph& graph = NewGraph();
    RecordingPlayable* root = OrvixNew<RecordingPlayable>(kMemDirector, "root");
    graph.AddPlayable(root);
    TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
    graph.AddOutput(output);
    output->SetSourcePlayable(root);
    const PlayableHandle handle = root->GetHandle();
    graph.DestroyPlayable(handle);
    EXPECT_TRUE(handle.IsValid());
    EXPECT_EQ(output->GetSourcePlayable(), nullptr);
    graph.FlushDestroyedPlayables();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(graph.GetPlayableCount(), 0);
}

// A destroyed sub-graph's nodes that were never named by a handle take no handle record on their way out; they
// are cleaned up inputs first and freed by the flush like the named root.
TEST_F(PlayableTest, ASubgraphsUnnamedNodesGoWithoutHandleRecords)
{
    PlayableGraph& graph = NewGraph();
    CleanupRecorder* nodes[4];
    for (int i = 0; i < 4; ++i)
    {
        nodes[i] = OrvixNew<CleanupRecorder>(kMemDirector, std::string(1, static_cast<char>('a' + i)));
        graph.AddPlayable(nodes[i]);
    }
    // a <- b <- d, a <- c
    ASSERT_TRUE(PlayableConnect(nodes[1], nodes[0], -1, -1));
    ASSERT_TRUE(PlayableConnect(nodes[2], nodes[0], -1, -1));
    ASSERT_TRUE(PlayableConnect(nodes[3], nodes[1], -1, -1));
    const PlayableHandle root = nodes[0]->GetHandle();
    const int32_t free = GetFreePlayableHandleRecordCount(kPlayableHandleNode);
    graph.DestroySubgraph(root);
    EXPECT_EQ(GetFreePlayableHandleRecordCount(kPlayableHandleNode), free);
    s_Events.clear();
    graph.FlushDestroyedPlayables();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"d", "b", "c", "a"}));
    EXPECT_EQ(graph.GetPlayableCount(), 0);
    EXPECT_FALSE(root.IsValid());
}

// The graph lends its room to one output at a time: a second or a larger one gets none. An output made there
// goes like any other (its clean-up, then its destructor) and leaves the room free for the next.
TEST_F(PlayableTest, TheGraphsOutputRoomServesOneOutputAtATime)
{
    struct CountedOutput final : PlayableOutput
    {
        int* destroyed;
        CountedOutput(PlayableGraph& graph, int* counter) : PlayableOutput(7, graph), destroyed(counter) {}
        ~CountedOutput() override { ++*destroyed; }
        int32_t GetKind() const override { return 7; }
        void GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>&) const override {}
        void OnConnectionsChanged() override {}
        void OnDestroy() override { s_Events.push_back("output clean-up"); }
    };
    PlayableGraph& graph = NewGraph();
    // The last output goes at the fixture's teardown, after this body: its count must outlive the body.
    static int destroyed;
    destroyed = 0;
    EXPECT_EQ(graph.TakeOutputRoom(4096, 16), nullptr);
    void* room = graph.TakeOutputRoom(sizeof(CountedOutput), alignof(CountedOutput));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(room) % 16, 0u);
    EXPECT_EQ(graph.TakeOutputRoom(sizeof(CountedOutput), alignof(CountedOutput)), nullptr);
    graph.AddOutput(new (room) CountedOutput(graph, &destroyed));
    graph.AddOutput(OrvixNew<CountedOutput>(kMemDirector, graph, &destroyed));
    const PlayableOutputHandle inRoom = graph.GetFirstOutput()->GetHandle();
    graph.DestroyOutputs();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"output clean-up", "output clean-up"}));
    EXPECT_FALSE(inRoom.IsValid());
    EXPECT_EQ(graph.GetFirstOutput(), nullptr);
    EXPECT_EQ(graph.TakeOutputRoom(sizeof(CountedOutput), alignof(CountedOutput)), room);
    // Given to the graph and left to its destruction (the teardown's destroy command).
    graph.AddOutput(new (room) CountedOutput(graph, &destroyed));
}

// A flush cleans the pending nodes up in the order they were destroyed, past the first ones the graph keeps
// in itself too, and frees every one; a flush after it finds none pending.
TEST_F(PlayableTest, AFlushCleansUpManyDestroyedNodesInDestroyOrder)
{
    PlayableGraph& graph = NewGraph();
    constexpr int kNodes = 21;
    std::vector<PlayableHandle> handles;
    for (int i = 0; i < kNodes; ++i)
    {
        CleanupRecorder* node = OrvixNew<CleanupRecorder>(kMemDirector, std::to_string(i));
        graph.AddPlayable(node);
        handles.push_back(node->GetHandle());
    }
    graph.AddPlayable(OrvixNew<RecordingPlayable>(kMemDirector, "kept"));
    std::vector<std::string> expected;
    for (int i = kNodes - 1; i >= 0; --i)
    {
        graph.DestroyPlayable(handles[static_cast<size_t>(i)]);
        expected.push_back(std::to_string(i));
    }
    s_Events.clear();
    graph.FlushDestroyedPlayables();
    EXPECT_EQ(s_Events, expected);
    EXPECT_EQ(graph.GetPlayableCount(), 1);
    for (const PlayableHandle& handle : handles)
        EXPECT_FALSE(handle.IsValid());
    s_Events.clear();
    graph.FlushDestroyedPlayables();
    EXPECT_TRUE(s_Events.empty());
}

// The graph's nodes stay in the order they joined as the first, a middle and the last go; a node added
// after the last one went joins behind the survivors.
TEST_F(PlayableTest, TheGraphKeepsItsNodesInJoiningOrderAsNodesGo)
{
    PlayableGraph& graph = NewGraph();
    std::vector<PlayableHandle> handles;
    for (const char* name : {"a", "b", "c", "d"})
    {
        RecordingPlayable* node = OrvixNew<RecordingPlayable>(kMemDirector, name);
        graph.AddPlayable(node);
        handles.push_back(node->GetHandle());
    }
    for (size_t gone : {size_t(0), size_t(2), size_t(3)})
        graph.DestroyPlayable(handles[gone]);
    graph.FlushDestroyedPlayables();
    EXPECT_EQ(graph.GetPlayableCount(), 1);
    EXPECT_TRUE(handles[1].IsValid());
    EXPECT_FALSE(handles[3].IsValid());
    graph.AddPlayable(OrvixNew<RecordingPlayable>(kMemDirector, "e"));
    s_Events.clear();
    graph.NotifyApplicationPause(true);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"b application pause", "e application pause"}));
    EXPECT_EQ(graph.GetPlayableCount(), 2);
}

TEST_F(PlayableTest, AGraphWithoutOutputsWarns)
{
    PlayableGraph& graph = NewGraph();
    LogCapture log;
    graph.EvaluateNow(0.1);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "PlayableGraph being evaluated with no outputs. Playables will not be updated");
}

// Records where and with which time it was evaluated; may stop being safe for workers.
struct StagePlayable final : Playable
{
    std::string name;
    bool workerSafe = true;
    uint64_t samplePosition = 0;
    explicit StagePlayable(std::string n) : name(std::move(n)) {}
    bool CanRunOnWorker() const override { return workerSafe; }
    void PrepareFrame(const PlayableFrameInfo& info) override
    {
        samplePosition = info.samplePosition;
        s_Events.push_back(name + (info.workerThread ? " worker" : " main"));
    }
};

double s_Now = 0.0;
double ReadClock(void*) { return s_Now; }

class DirectorStageTest : public PlayableTest
{
protected:
    // Graph per update stage, each read by one output, played and in its stage.
    StagePlayable* AddStageGraph(int32_t stage, int32_t mode = kPlayableTimeGameTime)
    {
        PlayableGraph& graph = NewGraph();
        graph.SetTimeUpdateMode(mode);
        graph.SetUpdateStage(stage);
        StagePlayable* node = OrvixNew<StagePlayable>(kMemDirector, "g" + std::to_string(stage));
        graph.AddPlayable(node);
        TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
        graph.AddOutput(output);
        output->SetSourcePlayable(node);
        graph.Play();
        return node;
    }
    void TearDown() override
    {
        for (PlayerLoopSlot slot : kNeighbours)
            ClearPlayerLoopStep(slot);
        ClearPlayerLoopStep(kPlayerLoopFrameTimeUpdate);
        SetRenderingEnabled(true);
        SetGfxDevice(nullptr);
        SetAudioInterface(nullptr);
        PlayableTest::TearDown();
        if (time)
        {
            SetGameManager(kTimeManagerSlot, nullptr);
            DestroyObjectAndFree(time);
        }
        SetWorldPlayingFlag(false);
        SetTimeSinceStartupSource(nullptr);
    }
    static constexpr PlayerLoopSlot kNeighbours[] = {kPlayerLoopFixedBehaviourUpdate, kPlayerLoopPhysicsSimulate, kPlayerLoopBehaviourUpdate,
        kPlayerLoopLateBehaviourUpdate, kPlayerLoopFrameRender};
    TimeManager* time = nullptr;
};

TEST_F(DirectorStageTest, EachStageEvaluatesItsGraphsAtItsPlaceInTheFrame)
{
    s_Now = 10.0;
    SetTimeSinceStartupSource(&ReadClock);
    SetWorldPlayingFlag(true);
    time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(true);
    SetGameManager(kTimeManagerSlot, time);
    DrawingTraceDevice device;
    SetGfxDevice(&device);
    // The frame's other steps, named as the events they stand for.
    SetPlayerLoopStep(kPlayerLoopFrameTimeUpdate, [] { TimeManagerUpdate(); });
    SetPlayerLoopStep(kPlayerLoopFixedBehaviourUpdate, [] { s_Events.push_back("FixedUpdate"); });
    SetPlayerLoopStep(kPlayerLoopPhysicsSimulate, [] { s_Events.push_back("physics"); });
    SetPlayerLoopStep(kPlayerLoopBehaviourUpdate, [] { s_Events.push_back("Update"); });
    SetPlayerLoopStep(kPlayerLoopLateBehaviourUpdate, [] { s_Events.push_back("LateUpdate"); });
    SetPlayerLoopStep(kPlayerLoopFrameRender, [] { s_Events.push_back("render"); });
    StagePlayable* nodes[7];
    for (int32_t stage = 6; stage >= 0; --stage)
        nodes[stage] = AddStageGraph(stage);
    PlayerLoop(); // first pass: one fixed step, and the play commands run at the first stage
    s_Events.clear();

    const double fixedBefore = nodes[0]->GetTime(), frameBefore = nodes[2]->GetTime();
    s_Now += 0.02;
    PlayerLoop();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"FixedUpdate", "g0 worker", "physics", "g1 worker", "Update", "g2 worker", "g3 worker", "g4 worker",
                            "LateUpdate", "g5 worker", "g6 worker", "render"}));
    // Fixed stages advance by the fixed step, the others by the frame's delta.
    EXPECT_NEAR(nodes[0]->GetTime() - fixedBefore, time->GetFixedDeltaTime(), 1e-6);
    EXPECT_NEAR(nodes[2]->GetTime() - frameBefore, time->GetDeltaTime(), 1e-6);

    // Without rendering the last stage waits; so do the stages that need a playing world, but not the
    // manual evaluations and command runs around them.
    SetRenderingEnabled(false);
    s_Events.clear();
    s_Now += 0.02;
    PlayerLoop();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"FixedUpdate", "g0 worker", "physics", "g1 worker", "Update", "g2 worker", "g3 worker", "g4 worker",
                            "LateUpdate", "g5 worker", "render"}));
    SetWorldPlayingFlag(false);
    s_Events.clear();
    s_Now += 0.02;
    PlayerLoop();
    EXPECT_EQ(s_Events, (std::vector<std::string>{"FixedUpdate", "physics", "Update", "LateUpdate", "render"}));
}

TEST_F(DirectorStageTest, AGraphThatCannotRunOnWorkersMovesToTheMainThreadAtTheNextCommandRun)
{
    InitializeJobSystem();
    StagePlayable* node = AddStageGraph(2);
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    EXPECT_TRUE(director.IsOnWorkerList(*graphs.back()));
    s_Events.clear();
    director.FrameStart(1.0f, 0.1f, 0.1f);
    director.RunStage(2);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"g2 worker"}));

    // The worker meets the node, stops and marks the graph; the next run evaluates it on this thread.
    node->workerSafe = false;
    s_Events.clear();
    director.FrameStart(1.0f, 0.1f, 0.1f);
    director.RunStage(2);
    EXPECT_TRUE(s_Events.empty());
    director.FrameStart(1.0f, 0.1f, 0.1f);
    director.RunStage(2);
    EXPECT_EQ(s_Events, (std::vector<std::string>{"g2 main"}));
    EXPECT_FALSE(director.IsOnWorkerList(*graphs.back()));
    ShutdownJobSystem();
}

// Waits in its evaluation until every node of the meeting is being evaluated, which only concurrent jobs allow.
struct Meeting
{
    std::mutex lock;
    std::condition_variable arrived;
    int32_t present = 0;
    int32_t expected = 0;
    int32_t met = 0;
};
struct MeetingPlayable final : Playable
{
    Meeting& meeting;
    explicit MeetingPlayable(Meeting& m) : meeting(m) {}
    void PrepareFrame(const PlayableFrameInfo& info) override
    {
        if (info.evaluationType != kPlayableEvaluateFrame)
            return;
        std::unique_lock<std::mutex> hold(meeting.lock);
        ++meeting.present;
        meeting.arrived.notify_all();
        if (meeting.arrived.wait_for(hold, std::chrono::seconds(5), [&] { return meeting.present >= meeting.expected; }))
            ++meeting.met;
    }
};

TEST_F(DirectorStageTest, WorkerEligibleGraphsOfAStageRunAsOneJobEach)
{
    InitializeJobSystem();
    Meeting meeting;
    meeting.expected = 2;
    for (int32_t i = 0; i < meeting.expected; ++i)
    {
        PlayableGraph& graph = NewGraph();
        graph.SetTimeUpdateMode(kPlayableTimeGameTime);
        graph.SetUpdateStage(2);
        MeetingPlayable* node = OrvixNew<MeetingPlayable>(kMemDirector, meeting);
        graph.AddPlayable(node);
        TestOutput* output = OrvixNew<TestOutput>(kMemDirector, graph, -1);
        graph.AddOutput(output);
        output->SetSourcePlayable(node);
        graph.Play();
    }
    DirectorManager& director = GetDirectorManager();
    director.ProcessCommands();
    director.FrameStart(1.0f, 0.1f, 0.1f);
    director.EvaluateStage(2);
    EXPECT_EQ(meeting.met, 2);
    ShutdownJobSystem();
}

struct ClockAudio final : NeutralAudio
{
    uint64_t clock = 0;
    uint64_t GetDSPClock() override { return clock; }
    int32_t GetOutputSampleRate() override { return 48000; }
    int32_t GetDSPBufferSize() override { return 1024; }
};

TEST_F(DirectorStageTest, TheAudioClockFollowsTheDeviceClockSmoothly)
{
    constexpr float kDelta = 1.0f / 64.0f;
    StagePlayable* node = AddStageGraph(2, kPlayableTimeDSPClock);
    DirectorManager& director = GetDirectorManager();
    ClockAudio audio;
    SetAudioInterface(&audio);
    const DirectorFrameTime& t = director.GetFrameTime(false);
    struct Step
    {
        uint64_t device;
        uint64_t clock;
        uint64_t expected;
        double drift;
        float delta;
    };
    // 1/64 s is 750 samples. The first frame starts the clock at the device's; a jump of the device by more
    // than two buffers moves the expected position at once while the clock catches up through the drift.
    const double catchUp = 750.0 + 4812.5 * kDelta * 0.5;
    const Step steps[] = {
        {10000, 10000, 10000, 0.0, 0.0f},
        {10750, 10750, 10750, 375.0, kDelta},
        {20000, 11537, 20000, 4812.5, static_cast<float>(catchUp / 48000.0)},
    };
    for (const Step& step : steps)
    {
        audio.clock = step.device;
        director.FrameStart(1.0f, kDelta, kDelta);
        director.RunStage(2);
        EXPECT_EQ(t.clockPosition, step.clock) << step.device;
        EXPECT_EQ(t.expectedPosition, step.expected) << step.device;
        EXPECT_DOUBLE_EQ(t.drift, step.drift) << step.device;
        EXPECT_NEAR(t.audioDelta, step.delta, 1e-6) << step.device;
        EXPECT_EQ(node->samplePosition, step.clock) << step.device;
    }
    EXPECT_NEAR(node->GetTime(), kDelta + catchUp / 48000.0, 1e-6);

    // A new audio output restarts the clock from the device.
    GetAudioConfigurationChangedCallbacks().Invoke();
    EXPECT_EQ(t.clockPosition, 0u);
    EXPECT_EQ(t.sampleRate, 0u);
    audio.clock = 50000;
    director.FrameStart(1.0f, kDelta, kDelta);
    EXPECT_EQ(t.clockPosition, 50000u);

    // Without an audio system the clock reads zero.
    SetAudioInterface(nullptr);
    director.FrameStart(1.0f, 0.02f, 0.02f);
    EXPECT_EQ(t.clockPosition, 0u);
    EXPECT_EQ(t.audioDelta, 0.0f);
}

// The engine's object clean-up and the level reset are safe points: queued commands run there, and the
// scripted-callback cache starts a new generation.
TEST_F(DirectorStageTest, TheObjectCleanUpRunsQueuedCommandsAndForgetsScriptCallbacks)
{
    EngineCallbacks& events = GetEngineCallbacks();
    for (EngineCallbackList* list : {&events.beforeObjectCleanup, &events.afterObjectCleanup, &events.resetLevelState})
    {
        AddStageGraph(2);
        PlayableGraph& graph = *graphs.back();
        const uint32_t generation = GetDirectorManager().GetScriptCallbacks().GetGeneration();
        list->Invoke();
        EXPECT_TRUE(GetDirectorManager().IsPlaying(graph));
        EXPECT_EQ(GetDirectorManager().GetScriptCallbacks().GetGeneration(), (generation + 1) & 3);
    }
}
} // namespace

