#pragma once
// Playable graphs: trees of playables read by outputs, evaluated once a frame at the graph's update stage
// (or on request), and the director manager that owns them, runs their queued commands at safe points
// and evaluates them in its player-loop stages.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Meshes/Playable.h"
#include "Runtime/Meshes/PlayableScriptCallbacks.h"

class PlayableOutput;
typedef void (*PlayableStageCallback)(PlayableOutput* const* outputs, int32_t count, int32_t stage);

struct PlayableStageCallbackEntry
{
    PlayableStageCallback callback;
    int32_t stage;
};

class PlayableOutput
{
public:
    PlayableOutput(int32_t outputKind, PlayableGraph& graph);
    virtual ~PlayableOutput();
    virtual void OnDestroy() {}
    virtual int32_t GetKind() const = 0;
    // Appends the output's callbacks to the list.
    virtual void GetStageCallbacks(dynamic_array<PlayableStageCallbackEntry>& out) const = 0;
    // False for a source whose output kind this output cannot read.
    virtual bool SetSourcePlayable(Playable* playable);
    virtual void SetSourcePort(int32_t port) { m_SourcePort = port; }
    virtual void OnConnectionsChanged() = 0;
    virtual void PrepareEvaluation(const PlayableFrameInfo&) {}
    // The class of the output's managed view; none for the engine's plain outputs.
    virtual ScriptingClassPtr GetManagedClass() const { return nullptr; }
    // Its managed view's class, or the engine's PlayableOutput class.
    bool IsType(ScriptingClassPtr klass) const;

    PlayableOutputHandle GetHandle();
    Playable* GetSourcePlayable() const;
    // The source handle still names a playable, one marked destroyed included.
    bool HasSourceHandle() const { return m_Source.IsValid(); }
    // Asks for the record the source handle names, which GetSourcePlayable reads first.
    void PrefetchSourceRecord() const { __builtin_prefetch(m_Source.record); }
    float GetWeight() const { return m_Weight; }
    void SetWeight(float weight) { m_Weight = weight; }
    PlayableGraph& GetGraph() const { return m_Graph; }
    // The output after this one in its graph's output list, or null.
    PlayableOutput* GetNextOutput() const { return m_Next; }

    bool m_Dirty = false;

    // Asks the memory for the nodes of the source's tree and their input ports ahead of a walk of it, so that
    // the tree's misses overlap instead of coming one node after another; nothing while the graph changed
    // since the tree's visiting order was taken. Only a hint: it changes nothing.
    void PrefetchTree() const;
    // The first half of PrefetchTree, for a tree needed later than the next: its nodes only, whose ports
    // PrefetchTree then finds at hand.
    void PrefetchTreeNodes() const;
    // Asks the memory for what the frame evaluation about to run reads through this output (its source's tree
    // and the records behind it), so that the misses overlap instead of coming one after another. Only a
    // hint: it changes nothing.
    virtual void PrefetchFrame() const {}

private:
    friend class PlayableGraph;
    // The source's tree in visiting order, kept while the graph's shape holds (see PlayableGraph::Visit).
    struct VisitStep
    {
        Playable* node;
        int16_t parent;     // step of the consumer, -1 for the source
        int16_t port;       // the consumer's input that holds the node
        int16_t end;        // the step after the node's sub-tree
        int16_t plain;      // 1 for a node of a plain frame kind (see Playable::DeclarePlainFrameKind)
    };
    dynamic_array<VisitStep> m_VisitOrder{kMemDirector};
    uint32_t m_VisitOrderShape = ~0u;
    uint32_t m_LastVisitShape = ~0u;
    // Membership in the graph's output list.
    PlayableOutput* m_Prev = nullptr;
    PlayableOutput* m_Next = nullptr;
    PlayableHandleRecord* m_Handle = nullptr;
    PlayableGraph& m_Graph;
    PlayableHandle m_Source = PlayableHandle{nullptr, 10};
    float m_Weight = 1.0f;
    [[maybe_unused]] uint64_t m_UserData = 0;
    [[maybe_unused]] int32_t m_OutputKind;
    int32_t m_SourcePort = -1;
    [[maybe_unused]] uint32_t m_Reserved = 0;
};

enum PlayableTimeUpdateMode : int32_t
{
    kPlayableTimeDSPClock = 0,
    kPlayableTimeGameTime = 1,
    kPlayableTimeUnscaledGameTime = 2,
    kPlayableTimeManual = 3,
};

enum PlayableGraphFlags : uint8_t
{
    kPlayableGraphPlaying = 1 << 0,
    kPlayableGraphManualEvaluation = 1 << 1,
    kPlayableGraphWorkerEligible = 1 << 2,
    kPlayableGraphStructureChanged = 1 << 3,
};

class PlayableGraph
{
public:
    PlayableGraph();
    ~PlayableGraph();

    static PlayableGraph* Create();
    PlayableGraphHandle GetHandle();

    void Play();
    void Stop();
    // The graph is destroyed when the queued command runs.
    void Destroy();
    void SetTimeUpdateMode(int32_t mode);
    int32_t GetTimeUpdateMode() const { return m_TimeUpdateMode; }
    void SetUpdateStage(int32_t stage);
    int32_t GetUpdateStage() const { return m_UpdateStage; }
    void EvaluateNow(double delta);

    // The graph owns the playables it is given.
    void AddPlayable(Playable* playable);
    void DestroyPlayable(PlayableHandle handle);
    void DestroySubgraph(PlayableHandle handle);
    void FlushDestroyedPlayables();
    // The graph owns the outputs it is given.
    void AddOutput(PlayableOutput* output);
    // Memory for an output in the graph itself (under the graph's label), null when another output holds it or
    // the output is larger; an output made there is given to the graph like any other, and the graph frees
    // either kind. Most graphs have one output: it then comes and goes with the graph's block.
    void* TakeOutputRoom(size_t size, size_t alignment);
    // Makes the output the graph's first, taking it out of its place first when it is already there.
    void InsertOutputAtHead(PlayableOutput* output);
    // The graph's outputs are listed through the outputs (PlayableOutput::GetNextOutput).
    PlayableOutput* GetFirstOutput() const { return m_FirstOutput; }
    void DestroyOutputs();
    void RecheckThreadSafety();
    // A node that cannot be evaluated off the main thread joined: the graph leaves the workers at once, and a
    // playing graph checks its nodes again at the next command processing.
    void RequireMainThread();
    void NotifyApplicationPause(bool paused);
    bool ComputeThreadSafety() const;

    void Evaluate(int32_t type, uint64_t samplePosition, int32_t sampleRate, bool worker, double delta);
    void ReactToConnectionChanges();
    void CollectStageCallbacks(dynamic_array<PlayableOutput*>& outputs, dynamic_array<PlayableStageCallbackEntry>& callbacks) const;

    void MarkStructureChanged()
    {
        m_Flags |= kPlayableGraphStructureChanged;
        ++m_Shape;
    }
    // A change that moves no connection but the number of a node's inputs.
    void NoteShapeChange() { ++m_Shape; }
    uint8_t GetFlags() const { return m_Flags; }
    void SetFlags(uint8_t flags) { m_Flags = flags; }
    int32_t GetPlayableCount() const { return m_PlayableCount; }
    uint32_t GetShape() const { return m_Shape; }
    uint64_t m_EvaluationCounter = 0xDEADBEEFull;
    double m_LastDelta = 0.0;

private:
    friend class DirectorManager;
    // `info` is the node's own: a root's fields are set in it; below the root it is only read.
    bool Visit(Playable& node, PlayableFrameInfo& info, bool root, bool& eligible, bool& connectionsChanged);
    // A frame's visit of an output's source along its kept order; false when the order no longer matches the
    // tree, having visited nothing.
    bool VisitInOrder(PlayableOutput& output, Playable& source, PlayableFrameInfo& info, bool& eligible, bool& connectionsChanged);
    bool TakeVisitOrder(PlayableOutput& output, Playable& source);
    // A start's visit of an output's source along its order, taken here when the kept one does not match the
    // tree, so that the first frame finds it made; false when no order can be had, having visited nothing.
    bool StartInOrder(PlayableOutput& output, Playable& source, PlayableFrameInfo& info, bool& eligible);
    // A kept visit step's share of the frame.
    struct StepFrame
    {
        float effectiveWeight;
        float effectiveSpeed;
        int32_t effectivePlayState;
    };
    // Once the node at step k changed the tree, the rest of a kept-order walk is visited as the recursion would,
    // from that node's inputs up through each consumer's remaining inputs.
    void ResumeAsRecursion(const dynamic_array<PlayableOutput::VisitStep>& order, const StepFrame* frames, int32_t k, const PlayableFrameInfo& info,
        bool& eligible, bool& connectionsChanged);
    // The node's inputs from `from` on, each visited with its share of the node's frame.
    bool VisitInputs(Playable& node, const PlayableFrameInfo& info, int32_t from, bool& eligible, bool& connectionsChanged);
    void ReportPlayState(Playable& node, const PlayableFrameInfo& info);
    void DestroyTree(Playable& node);
    void UnlinkPlayable(Playable& playable);
    void FreeOutput(PlayableOutput* output);
    template<class F>
    void ForEachPlayable(F&& f) const;

    PlayableHandleRecord* m_Handle = nullptr;
    int32_t m_TimeUpdateMode = kPlayableTimeDSPClock;
    int32_t m_UpdateStage = 2;
    int32_t m_PlayableCount = 0;
    // Counts every change of nodes and connections.
    uint32_t m_Shape = 0;
    // The playable list is linked through the nodes: a node joining or leaving allocates nothing.
    Playable* m_FirstPlayable = nullptr;
    Playable* m_LastPlayable = nullptr;
    PlayableOutput* m_FirstOutput = nullptr;
    PlayableOutput* m_LastOutput = nullptr;
    // The pending-destroy list: a sub-graph's nodes come at once, the first ones into the graph's own room,
    // the rest (in order after them) into the array. A node of a destroyed sub-graph that never had a handle
    // is listed by itself (an empty handle): nothing but the flush frees it, so it stays valid until then
    // without taking a handle record to be named by.
    struct PendingDestroy
    {
        Playable* node;
        PlayableHandle handle;
    };
    void DestroyNode(Playable& node, PlayableHandle handle);
    static constexpr uint32_t kPendingInGraph = 16;
    PendingDestroy m_PendingInGraph[kPendingInGraph];
    uint32_t m_PendingInGraphCount = 0;
    dynamic_array<PendingDestroy> m_PendingDestroy{kMemDirector};
    uint8_t m_Flags = kPlayableGraphWorkerEligible | kPlayableGraphStructureChanged;
    bool m_OutputRoomTaken = false;
    static constexpr size_t kOutputRoomSize = 192;
    alignas(16) unsigned char m_OutputRoom[kOutputRoomSize];
};

enum DirectorCommandKind : int32_t
{
    kDirectorPlay = 0,
    kDirectorStop = 1,
    kDirectorDestroy = 2,
    kDirectorRecheck = 3,
    kDirectorMarkNotThreadSafe = 4,
};

struct DirectorFrameTime
{
    float timeScale = 1.0f;
    float gameDelta = 0.0f;
    float unscaledDelta = 0.0f;
    float audioDelta = 0.0f;
    uint64_t clockPosition = 0;
    double clockFraction = 0.0;
    double drift = 0.0;
    uint64_t expectedPosition = 0;
    double expectedFraction = 0.0;
    uint32_t sampleRate = 0;
    uint32_t bufferSize = 0;
    uint64_t lastDeviceClock = 0;
};

class DirectorManager
{
public:
    DirectorManager();
    ~DirectorManager();

    // From any thread; run at the next command processing.
    void QueueCommand(PlayableGraph& graph, DirectorCommandKind kind);
    void ProcessCommands();
    void RebuildStages();
    void EvaluateStage(int32_t stage);
    void RunStageCallbacks(int32_t stage);
    void NotifyApplicationPause(bool paused);
    // Stages run from the player loop; exposed for the frame steps and tests.
    // Frame start: the times, the audio clock, the evaluation counters of stages 2-6.
    void FrameStart(float timeScale, float delta, float unscaledDelta);
    void FixedStepStart(float timeScale, float fixedDelta, float unscaledDelta);
    void RunStage(int32_t stage);
    void RunManualEvaluations();
    void FlushAndProcess();
    void RequestManualEvaluation(PlayableGraph& graph);
    const dynamic_array<PlayableGraphHandle>& GetManualEvaluations() const { return m_ManualEvaluations; }

    void AddStopped(PlayableGraph& graph);
    bool IsPlaying(const PlayableGraph& graph) const;
    // Where the stage evaluates the graph: on a job worker (eligible graphs) or on the main thread.
    bool IsOnWorkerList(const PlayableGraph& graph) const;
    const DirectorFrameTime& GetFrameTime(bool fixed) const { return fixed ? m_FixedTime : m_FrameTime; }
    // Both records lose their audio clock state; the next frame starts the clock again from the device.
    void ResetAudioClock();
    // At the engine's object clean-up: queued commands run, then the scripted-callback cache is cleared.
    void OnEngineCleanup();
    PlayableScriptCallbackCache& GetScriptCallbacks() { return m_ScriptCallbacks; }

private:
    struct Command
    {
        PlayableGraph* graph;
        int32_t kind;
    };
    struct StageCallbacks
    {
        PlayableStageCallback callback;
        dynamic_array<PlayableOutput*> outputs{kMemDirector};
    };
    // One graph of a stage's lists with the frame-time record it is evaluated with.
    struct StageJob
    {
        DirectorFrameTime time;
        PlayableGraph* graph;
    };
    void Unlink(PlayableGraph& graph);
    bool ExecuteCommand(const Command& command);
    void UpdateAudioClock();
    static void EvaluateJob(const StageJob& job, bool worker);
    static void EvaluateWorkerJob(void* jobs, uint32_t index);

    dynamic_array<PlayableGraph*> m_Playing{kMemDirector};
    dynamic_array<PlayableGraph*> m_Stopped{kMemDirector};
    AtomicStack* m_Queue;
    dynamic_array<StageJob> m_WorkerJobs[7];
    dynamic_array<StageJob> m_MainJobs[7];
    dynamic_array<StageCallbacks> m_StageCallbacks[7];
    dynamic_array<PlayableGraphHandle> m_ManualEvaluations{kMemDirector};
    // A rebuild's lists of one graph's outputs and their (callback, stage) pairs.
    dynamic_array<PlayableOutput*> m_RebuildOutputs{kMemDirector};
    dynamic_array<PlayableStageCallbackEntry> m_RebuildCallbacks{kMemDirector};
    DirectorFrameTime m_FrameTime;
    DirectorFrameTime m_FixedTime;
    PlayableScriptCallbackCache m_ScriptCallbacks;
    bool m_Processing = false;
    bool m_AudioClockStarted = false;
};

DirectorManager& GetDirectorManager();
// Null outside runtime initialisation.
DirectorManager* GetDirectorManagerPtr();
