#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Meshes/PlayableGraph.h"
#include "Testing/LogCapture.h"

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

TEST_F(PlayableTest, AGraphWithoutOutputsWarns)
{
    PlayableGraph& graph = NewGraph();
    LogCapture log;
    graph.EvaluateNow(0.1);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "PlayableGraph being evaluated with no outputs. Playables will not be updated");
}
} // namespace
