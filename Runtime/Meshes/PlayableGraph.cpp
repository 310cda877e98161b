/*
 * Evaluates graphs of playable nodes from their outputs downwards, advancing node times and
 * handing weight, speed and play state from consumer to input. Starting, stopping, destroying and
 * eligibility changes are queued as commands on an atomic stack, and the director manager runs
 * them before a stage, rebuilding its per-stage job and callback lists when they change something.
 * A stage then evaluates its graphs, on workers where the nodes allow it, lets outputs react to
 * connection changes and runs their stage callbacks. Destroyed nodes are only marked at first and
 * freed by a later flush. The player loop steps at the end drive the manager, which exists only
 * between the initialize and cleanup functions.
 */
#include "Runtime/Meshes/PlayableGraph.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

namespace
{
constexpr int32_t kDirectorStageCount = 7;
// Commands that run may queue further commands, so one drain stops after ten batches. What is left
// stays on the stack for the next drain.
constexpr int32_t kMaxCommandBatches = 10;
// Commands of one batch copied to the stack; a longer batch takes temporary memory.
constexpr size_t kStackCommands = 16;
// Handle records prepared when the manager is constructed.
constexpr int32_t kPrefilledPlayableHandles = 128;

// Removes the first match and ignores an item that is not in the list, which lets Unlink try both
// graph lists without knowing which one holds the graph.
template<class T>
void EraseOne(dynamic_array<T*>& list, T* item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end())
        list.erase(found);
}
} // namespace

// Outputs.

PlayableOutput::PlayableOutput(int32_t outputKind, PlayableGraph& graph) : m_Graph(graph), m_OutputKind(outputKind) {}

// Handles hold the record and a version, not the output's address, so the record has to be retired
// together with the output.
PlayableOutput::~PlayableOutput()
{
    RetirePlayableHandleRecord(kPlayableHandleOutput, m_Handle);
}

// The record is acquired on the first request and reused afterwards, so handles taken later name
// the same record.
PlayableOutputHandle PlayableOutput::GetHandle()
{
    if (m_Handle == nullptr)
        m_Handle = AcquirePlayableHandleRecord(kPlayableHandleOutput, this);
    return PlayableOutputHandle{m_Handle, m_Handle->version};
}

// A destroyed node still resolves through its handle until the flush frees it, so the flag is
// tested as well. Callers get null for both an absent and a dying source.
Playable* PlayableOutput::GetSourcePlayable() const
{
    Playable* source = m_Source.Get();
    return source && (source->GetFlags() & kPlayableDestroyed) == 0 ? source : nullptr;
}

// A playable of kind 3 fits every output; otherwise the kinds must be equal, so an output of kind
// 1 refuses a playable of kind 2. A refusal returns false and leaves the old source in place.
// Passing null clears the source and succeeds, without marking the output dirty.
bool PlayableOutput::SetSourcePlayable(Playable* playable)
{
    if (playable && playable->GetOutputKind() != 3 && playable->GetOutputKind() != GetKind())
        return false;
    m_Source = playable ? playable->GetHandle() : PlayableHandle{nullptr, 10};
    if (playable)
        m_Dirty = true;
    return true;
}

// Asks for two places per node, its first byte and the one 64 bytes further on, so the walk that
// follows waits less for memory.
void PlayableOutput::PrefetchTreeNodes() const
{
    // A prefetch of a freed node's address reads nothing, so the graph's shape need not be asked first.
    const size_t steps = m_VisitOrder.size();
    for (size_t k = 0; k < steps; ++k)
    {
        const char* node = reinterpret_cast<const char*>(m_VisitOrder[k].node);
        __builtin_prefetch(node);
        __builtin_prefetch(node + 64);
    }
}

void PlayableOutput::PrefetchTree() const
{
    // The nodes are asked for before the graph's shape is read, so that read's wait overlaps theirs.
    PrefetchTreeNodes();
    const size_t steps = m_VisitOrder.size();
    // A kept order names freed nodes once the graph changed: their ports are not read.
    if (m_VisitOrderShape != m_Graph.GetShape())
        return;
    for (size_t k = 0; k < steps; ++k)
        m_VisitOrder[k].node->PrefetchInputs();
}

// Graphs.

PlayableGraph::PlayableGraph() = default;

template<class F>
void PlayableGraph::ForEachPlayable(F&& f) const
{
    // The link is read after the callback returns, so the callback must not free the node it is
    // given. Nodes appended during the walk are reached too.
    for (Playable* p = m_FirstPlayable; p != nullptr; p = p->m_GraphNext)
        f(*p);
}

// Where a neighbour is absent, the list's own end pointer is updated instead. The playable count
// is not touched here; the caller lowers it.
void PlayableGraph::UnlinkPlayable(Playable& playable)
{
    (playable.m_GraphPrevious ? playable.m_GraphPrevious->m_GraphNext : m_FirstPlayable) = playable.m_GraphNext;
    (playable.m_GraphNext ? playable.m_GraphNext->m_GraphPrevious : m_LastPlayable) = playable.m_GraphPrevious;
    playable.m_GraphPrevious = playable.m_GraphNext = nullptr;
}

PlayableGraph::~PlayableGraph()
{
    // Each link is saved before its node is deleted. Neither Cleanup nor OnDestroy is called from
    // here: the destroy command does that before it deletes the graph.
    for (Playable* p = m_FirstPlayable; p != nullptr;)
    {
        Playable* next = p->m_GraphNext;
        DeletePlayable(p, kMemDirector);
        p = next;
    }
    for (PlayableOutput* o = m_FirstOutput; o != nullptr;)
    {
        PlayableOutput* next = o->m_Next;
        // Goes through FreeOutput because one output may live inside the graph's own storage,
        // which must not be handed to the allocator.
        FreeOutput(o);
        o = next;
    }
    RetirePlayableHandleRecord(kPlayableHandleGraph, m_Handle);
}

// A new graph starts on the manager's stopped list. The manager deletes whatever is still on its
// lists when it goes, so the pointer returned here does not carry sole ownership.
PlayableGraph* PlayableGraph::Create()
{
    PlayableGraph* graph = OrvixNew<PlayableGraph>(kMemDirector);
    GetDirectorManager().AddStopped(*graph);
    return graph;
}

PlayableGraphHandle PlayableGraph::GetHandle()
{
    if (m_Handle == nullptr)
        m_Handle = AcquirePlayableHandleRecord(kPlayableHandleGraph, this);
    return PlayableGraphHandle{m_Handle, m_Handle->version};
}

// One node that cannot run on a worker settles the answer for the whole graph. A graph without
// nodes counts as eligible.
bool PlayableGraph::ComputeThreadSafety() const
{
    for (const Playable* p = m_FirstPlayable; p != nullptr; p = p->m_GraphNext)
        if (!p->CanRunOnWorker())
            return false;
    return true;
}

// The flag changes at once, but the graph moves to the playing list only when the queued command
// runs. A graph in manual time mode gets the flag and no command, so the stages do not evaluate
// it.
void PlayableGraph::Play()
{
    if (m_Flags & kPlayableGraphPlaying)
        return;
    // Eligibility is only taken away here. The recheck command is the one that can also give it
    // back.
    if ((m_Flags & kPlayableGraphWorkerEligible) && !ComputeThreadSafety())
        m_Flags &= ~kPlayableGraphWorkerEligible;
    if (m_TimeUpdateMode != kPlayableTimeManual)
        GetDirectorManager().QueueCommand(*this, kDirectorPlay);
    m_Flags |= kPlayableGraphPlaying;
}

// Does nothing unless the playing flag is set, so repeated stops queue a single command. The graph
// may still be evaluated until that command runs.
void PlayableGraph::Stop()
{
    if ((m_Flags & kPlayableGraphPlaying) == 0)
        return;
    GetDirectorManager().QueueCommand(*this, kDirectorStop);
    m_Flags &= ~kPlayableGraphPlaying;
}

// The handle is retired immediately while the graph itself lives on until the command runs, since
// a stage may still hold a pointer to it.
void PlayableGraph::Destroy()
{
    RetirePlayableHandleRecord(kPlayableHandleGraph, m_Handle);
    // Cleared so that the destructor does not retire the same record a second time.
    m_Handle = nullptr;
    GetDirectorManager().QueueCommand(*this, kDirectorDestroy);
}

// Manual graphs are not driven by the stages, so choosing that mode queues a stop that takes the
// graph off the playing list.
void PlayableGraph::SetTimeUpdateMode(int32_t mode)
{
    if (mode == kPlayableTimeManual)
        GetDirectorManager().QueueCommand(*this, kDirectorStop);
    m_TimeUpdateMode = mode;
}

// Accepts stages 0 to 6 and only while the graph is not playing; anything else is silently
// ignored. The manager files a playing graph under its stage when it rebuilds its lists, so a
// change in between would not take effect until some later rebuild.
void PlayableGraph::SetUpdateStage(int32_t stage)
{
    if ((m_Flags & kPlayableGraphPlaying) == 0 && stage >= 0 && stage < kDirectorStageCount)
        m_UpdateStage = stage;
}

void PlayableGraph::RecheckThreadSafety()
{
    GetDirectorManager().QueueCommand(*this, kDirectorRecheck);
}

// Works on the flag directly and does not look at the nodes, so it can be called before the node
// that needs the main thread is in the graph.
void PlayableGraph::RequireMainThread()
{
    if ((m_Flags & kPlayableGraphWorkerEligible) && (m_Flags & kPlayableGraphPlaying))
        RecheckThreadSafety();
    m_Flags &= ~kPlayableGraphWorkerEligible;
}

// Compares classes for equality, so a base class does not match a derived one. An output without a
// class of its own counts as the core module's playable output, and a null class matches nothing.
bool PlayableOutput::IsType(ScriptingClassPtr klass) const
{
    ScriptingClassPtr own = GetManagedClass();
    return klass != nullptr && klass == (own ? own : GetCoreModuleScriptingClasses().playableOutput);
}

// Appends at the tail. The structure mark makes the visit orders kept by the outputs stale, so the
// next evaluation does not walk an outdated tree.
void PlayableGraph::AddPlayable(Playable* playable)
{
    playable->m_GraphPrevious = m_LastPlayable;
    playable->m_GraphNext = nullptr;
    (m_LastPlayable ? m_LastPlayable->m_GraphNext : m_FirstPlayable) = playable;
    m_LastPlayable = playable;
    ++m_PlayableCount;
    MarkStructureChanged();
    playable->m_Graph = this;
}

// Outputs are evaluated in list order, so one added here runs after those already present. Its
// handle record is acquired right away.
void PlayableGraph::AddOutput(PlayableOutput* output)
{
    output->m_Prev = m_LastOutput;
    output->m_Next = nullptr;
    (m_LastOutput ? m_LastOutput->m_Next : m_FirstOutput) = output;
    m_LastOutput = output;
    output->GetHandle();
}

// The graph has storage for a single output. Null means the room is taken, too small or not
// aligned strictly enough, and the caller must then allocate with kMemDirector, the label
// FreeOutput deletes with.
void* PlayableGraph::TakeOutputRoom(size_t size, size_t alignment)
{
    if (m_OutputRoomTaken || size > kOutputRoomSize || alignment > 16)
        return nullptr;
    m_OutputRoomTaken = true;
    return m_OutputRoom;
}

void PlayableGraph::FreeOutput(PlayableOutput* output)
{
    // The address alone tells where an output lives: anything not at the start of the graph's room
    // came from the allocator.
    if (reinterpret_cast<unsigned char*>(output) != m_OutputRoom)
    {
        OrvixDelete(output, kMemDirector);
        return;
    }
    // Only the destructor runs for the output in the room. The storage is then open for another
    // one.
    output->~PlayableOutput();
    m_OutputRoomTaken = false;
}

// Takes both a new output and one already listed, which is moved to the front so that it is
// evaluated first.
void PlayableGraph::InsertOutputAtHead(PlayableOutput* output)
{
    bool listed = false;
    // The only output of a list has two null links, exactly like a new one, so membership has to
    // be searched for rather than read from the links.
    for (PlayableOutput* o = m_FirstOutput; o != nullptr && !listed; o = o->m_Next)
        listed = o == output;
    if (listed)
    {
        if (output == m_FirstOutput)
            return;
        (output->m_Prev ? output->m_Prev->m_Next : m_FirstOutput) = output->m_Next;
        (output->m_Next ? output->m_Next->m_Prev : m_LastOutput) = output->m_Prev;
    }
    output->m_Prev = nullptr;
    output->m_Next = m_FirstOutput;
    (m_FirstOutput ? m_FirstOutput->m_Prev : m_LastOutput) = output;
    m_FirstOutput = output;
    if (!listed)
        output->GetHandle();
}

// A handle that no longer resolves is ignored.
void PlayableGraph::DestroyPlayable(PlayableHandle handle)
{
    if (Playable* p = handle.Get())
        DestroyNode(*p, handle);
}

// Cuts the node out of the tree at once but keeps its memory, since an evaluation in progress may
// still be standing on it. FlushDestroyedPlayables does the clean-up and the freeing.
void PlayableGraph::DestroyNode(Playable& node, PlayableHandle handle)
{
    PlayableDisconnectAllInputs(node);
    PlayableDisconnectFromConsumers(node);
    node.m_Flags |= kPlayableDestroyed;
    const PendingDestroy entry{&node, handle};
    // The first kPendingInGraph entries need no allocation. The overflow array is filled only once
    // these are full, and the flush relies on that when it tests this count alone.
    if (m_PendingInGraphCount < kPendingInGraph)
        m_PendingInGraph[m_PendingInGraphCount++] = entry;
    else
    {
        // Past the graph's own room: room for every other node at the first.
        if (m_PendingDestroy.empty())
            m_PendingDestroy.reserve(static_cast<size_t>(std::max<int32_t>(m_PlayableCount - static_cast<int32_t>(kPendingInGraph), 1)));
        m_PendingDestroy.push_back(entry);
    }
    MarkStructureChanged();
}

// Destroys the inputs before the node itself. A shared input is marked destroyed when first
// reached, and the flag test keeps the second path to it from destroying it again.
void PlayableGraph::DestroyTree(Playable& node)
{
    for (int32_t i = 0; i < node.GetInputCount(); ++i)
    {
        Playable* input = node.GetInput(i).connection;
        if (input && input != kPlayableConnectionMarker && (input->GetFlags() & kPlayableDestroyed) == 0)
            DestroyTree(*input);
    }
    // Only not yet destroyed nodes come here, each once.
    DestroyNode(node, node.m_Handle != nullptr ? node.GetHandle() : PlayableHandle{});
}

// Takes down everything reachable through the inputs, including a node that is also connected to a
// consumer outside this sub-graph.
void PlayableGraph::DestroySubgraph(PlayableHandle handle)
{
    Playable* p = handle.Get();
    if (p == nullptr || (p->GetFlags() & kPlayableDestroyed))
        return;
    PlayableDisconnectFromConsumers(*p);
    DestroyTree(*p);
}

void PlayableGraph::FlushDestroyedPlayables()
{
    // Outputs let go of destroyed sources before the nodes are freed. Testing the record first
    // leaves alone the outputs that had no source.
    for (PlayableOutput* o = m_FirstOutput; o != nullptr; o = o->m_Next)
        if (o->m_Source.record && !o->GetSourcePlayable())
            o->SetSourcePlayable(nullptr);
    // Enough to know that nothing waits, because the overflow array holds entries only when the
    // graph's own room is full.
    if (m_PendingInGraphCount == 0)
        return;
    // Every node cleaned up first, then one pass takes them off the list (a sub-graph goes at once).
    size_t released = 0;
    auto release = [&released](const PendingDestroy& entry) {
        // An entry with a record is resolved through it, so a node that is already gone is
        // skipped. A node that never had a handle is reached by its address.
        Playable* p = entry.handle.record != nullptr ? entry.handle.Get() : entry.node;
        if (p == nullptr)
            return;
        p->Cleanup();
        p->m_Flags |= kPlayableReleased;
        ++released;
    };
    const uint32_t inGraph = m_PendingInGraphCount;
    for (uint32_t i = 0; i < inGraph; ++i)
        release(m_PendingInGraph[i]);
    const size_t spilled = m_PendingDestroy.size();
    for (size_t i = 0; i < spilled; ++i)
        release(m_PendingDestroy[i]);
    m_PendingInGraphCount = 0;
    m_PendingDestroy.clear();
    if (released == 0)
        return;
    // Nodes are taken off by their released flag in one pass over the list, which costs the same
    // whether one node goes or a hundred. The link is saved because the node may be deleted below.
    for (Playable* p = m_FirstPlayable; p != nullptr;)
    {
        Playable* next = p->m_GraphNext;
        if ((p->m_Flags & kPlayableReleased) != 0)
        {
            UnlinkPlayable(*p);
            --m_PlayableCount;
            DeletePlayable(p, kMemDirector);
        }
        p = next;
    }
}

// Unlinking by hand is enough because the output taken is the first one and has no predecessor.
void PlayableGraph::DestroyOutputs()
{
    // Each leaves the list before its clean-up, so the clean-up never meets an output already freed.
    while (PlayableOutput* o = m_FirstOutput)
    {
        m_FirstOutput = o->m_Next;
        (m_FirstOutput ? m_FirstOutput->m_Prev : m_LastOutput) = nullptr;
        o->m_Next = nullptr;
        o->OnDestroy();
        FreeOutput(o);
    }
}

void PlayableGraph::NotifyApplicationPause(bool paused)
{
    ForEachPlayable([paused](Playable& p) { p.NotifyApplicationPause(paused); });
}

// The order of the calls matters: a node hears of the graph's start before its own state changes,
// and of the change to paused before the graph's stop.
void PlayableGraph::ReportPlayState(Playable& node, const PlayableFrameInfo& info)
{
    if (info.evaluationType == kPlayableEvaluateStart || info.evaluationType == kPlayableEvaluateManual)
        PlayableOnGraphStart(node);
    // Compared with the state last reported, so a node that stays playing for a hundred frames is
    // told once. The new value is stored before the call, and a report made from inside it finds
    // the state up to date.
    if (info.effectivePlayState != node.m_NotifiedPlayState)
    {
        node.m_NotifiedPlayState = info.effectivePlayState;
        node.OnEffectivePlayStateChanged(info);
    }
    if (info.evaluationType == kPlayableEvaluateStop)
        PlayableOnGraphStop(node);
}

// Visits a node and then its inputs recursively. False means that a worker met a node it may not
// run and the walk for this output has to end; eligible tells the caller the same about the tree
// even on the main thread.
bool PlayableGraph::Visit(Playable& node, PlayableFrameInfo& info, bool root, bool& eligible, bool& connectionsChanged)
{
    // No port leads to the root, so its weight is 1 and its speed is its own. The play state
    // arrives as playing or paused from the evaluation type and can only be lowered to paused
    // here.
    if (root)
    {
        info.rootTime = node.GetTime();
        if (info.effectivePlayState == kPlayablePlaying)
            info.effectivePlayState = node.GetPlayState() == kPlayablePlaying && node.GetEnabledFlag() ? kPlayablePlaying : kPlayablePaused;
        info.effectiveSpeed = static_cast<float>(node.GetSpeed());
        info.effectiveWeight = info.inputWeight = 1.0f;
    }
    // Once false, this stays false for the rest of the tree. On a worker the walk stops here,
    // before any frame call reaches the node.
    eligible = eligible && node.CanRunOnWorker();
    if (info.workerThread && !eligible)
        return false;
    // Only frame and manual evaluations advance time and prepare nodes. Start, stop and destroy
    // just report the play state, and they walk a node again each time it is reached.
    if (info.evaluationType == kPlayableEvaluateFrame || info.evaluationType == kPlayableEvaluateManual)
    {
        // A node reachable twice is visited once.
        if (node.m_LastVisit == info.evaluationID)
            return true;
        if (info.effectivePlayState == kPlayablePlaying)
        {
            // Speeds multiply down the tree: with a delta of 0.02, a root speed of 2 and an input
            // speed of 0.5, the input has an effective speed of 1 and advances by 0.02, while the
            // root advances by 0.04.
            node.UpdateTime(info.deltaTime * info.effectiveSpeed);
            // Read again so that the nodes below see the root's time after this advance, not
            // before it.
            if (root)
                info.rootTime = node.GetTime();
        }
        // Comes before PrepareFrame, so a node learns that it is playing before it is first asked
        // to prepare.
        ReportPlayState(node, info);
        if (info.effectivePlayState == kPlayablePlaying)
            node.PrepareFrame(info);
        if (node.m_Flags & kPlayableConnectionsChanged)
        {
            // Consumed here and passed up to Evaluate, which marks the output dirty. The output
            // reacts later, once the evaluations of the stage are done.
            node.m_Flags &= ~kPlayableConnectionsChanged;
            connectionsChanged = true;
        }
        // Set before the inputs are walked, so another path back to this node during the same
        // evaluation ends at once.
        node.m_LastVisit = info.evaluationID;
    }
    else
        ReportPlayState(node, info);
    return VisitInputs(node, info, 0, eligible, connectionsChanged);
}

// Starts at port from: a normal visit passes 0, while a resumed walk passes the port after the one
// it came from. The input count is read again on each turn, because visiting an input may change
// the connections.
bool PlayableGraph::VisitInputs(Playable& node, const PlayableFrameInfo& info, int32_t from, bool& eligible, bool& connectionsChanged)
{
    // One copy per node serves all its inputs: each visit below sets the fields that differ per input.
    PlayableFrameInfo child;
    bool childMade = false;
    for (int32_t i = from; i < node.GetInputCount(); ++i)
    {
        const PlayablePort& port = node.GetInput(i);
        Playable* input = port.connection;
        if (input == nullptr || input == kPlayableConnectionMarker || (input->GetFlags() & kPlayableDestroyed))
            continue;
        // The frame is copied only once a live input is found, so leaves cost no copy.
        if (!childMade)
        {
            child = info;
            childMade = true;
        }
        // Weights multiply in the same way as speeds: a node at 0.5 with a port weight of 0.4
        // gives its input an effective weight of 0.2. The port is not read again after the visit,
        // which could change it.
        child.inputWeight = port.weight;
        child.effectiveWeight = info.effectiveWeight * port.weight;
        child.effectiveSpeed = info.effectiveSpeed * static_cast<float>(input->GetSpeed());
        child.effectivePlayState =
            info.effectivePlayState == kPlayablePlaying && input->GetPlayState() == kPlayablePlaying && input->GetEnabledFlag() ? kPlayablePlaying : kPlayablePaused;
        if (!Visit(*input, child, false, eligible, connectionsChanged))
            return false;
    }
    return true;
}

namespace
{
// Longer orders (or trees that reach a node many times over) are walked recursively.
constexpr int32_t kMaxVisitSteps = 256;
// Enough for an Animator's controller tree of one layer and a few states.
constexpr size_t kFirstVisitSteps = 16;
} // namespace

// Flattens the tree into steps holding the node, the index of its parent step, the port on that
// parent and the index just past its sub-tree. For a root A with inputs B and C, where B has input
// D, the order is A, B, D, C with parents -1, 0, 1, 0 and ends 4, 3, 3, 4. False means the tree is
// too large and leaves the order empty.
bool PlayableGraph::TakeVisitOrder(PlayableOutput& output, Playable& source)
{
    dynamic_array<PlayableOutput::VisitStep>& order = output.m_VisitOrder;
    order.clear();
    // Recorded even if the build fails: an empty order with the current shape tells VisitInOrder
    // that this tree was too large, so it does not try again every frame.
    output.m_VisitOrderShape = m_Shape;
    // Depth first, inputs in order, skipping what the recursive visit skips; a step's end is set once its
    // sub-tree is in.
    // A new output's order takes its first block at once rather than growing through every power of two.
    if (order.capacity() < kFirstVisitSteps)
        order.reserve(kFirstVisitSteps);
    order.push_back(PlayableOutput::VisitStep{&source, -1, -1, 0, static_cast<int16_t>(source.IsPlainFrameKind() ? 1 : 0)});
    // The open path is never deeper than the order is long, which is bounded: it lives on the stack.
    int32_t open[kMaxVisitSteps];
    int32_t next[kMaxVisitSteps];
    int32_t depth = 1;
    open[0] = 0;
    next[0] = 0;
    while (depth > 0)
    {
        const int32_t at = open[depth - 1];
        // Refers to the node itself and not to its step, so it stays valid when the push below
        // moves the order's storage.
        Playable& node = *order[static_cast<size_t>(at)].node;
        // A reference into the path's own counters, so the search of this node's ports continues
        // where it stopped once the sub-tree below is finished.
        int32_t& i = next[depth - 1];
        Playable* input = nullptr;
        for (; i < node.GetInputCount() && input == nullptr; ++i)
        {
            Playable* candidate = node.GetInput(i).connection;
            if (candidate != nullptr && candidate != kPlayableConnectionMarker && (candidate->GetFlags() & kPlayableDestroyed) == 0)
                input = candidate;
        }
        if (input == nullptr)
        {
            // With no input left, the sub-tree spans everything appended since the node's own
            // step. VisitInOrder jumps to this index to pass over it.
            order[static_cast<size_t>(at)].end = static_cast<int16_t>(order.size());
            --depth;
            continue;
        }
        // The loop has already moved past the port it found: an input on port 2 leaves i at 3, so
        // the port is i - 1. It must fit the 16-bit field, and the step count must fit the fixed
        // arrays.
        if (static_cast<int32_t>(order.size()) >= kMaxVisitSteps || i - 1 > INT16_MAX)
        {
            order.clear();
            return false;
        }
        order.push_back(PlayableOutput::VisitStep{input, static_cast<int16_t>(at), static_cast<int16_t>(i - 1), 0, static_cast<int16_t>(input->IsPlainFrameKind() ? 1 : 0)});
        open[depth] = static_cast<int32_t>(order.size()) - 1;
        next[depth] = 0;
        ++depth;
    }
    return true;
}

// False means that no node has been touched and the caller should use the recursive visit. True
// means the walk is finished, even if it ended early on a worker.
bool PlayableGraph::VisitInOrder(PlayableOutput& output, Playable& source, PlayableFrameInfo& info, bool& eligible, bool& connectionsChanged)
{
    // A tree whose shape held since the last frame is walked along its kept order: the same steps as the
    // recursive visit, in the same order, without its recursion and per-node copies of the frame.
    const uint32_t shape = m_Shape;
    // The first frame after a change goes through the recursive visit and the next one builds the
    // order, so a tree that changes every frame never pays for orders it cannot reuse.
    if (shape != output.m_LastVisitShape)
        return false;
    dynamic_array<PlayableOutput::VisitStep>& order = output.m_VisitOrder;
    // The first step's node is compared too, because an output can be given another source without
    // the graph's shape changing.
    if (output.m_VisitOrderShape != shape || (!order.empty() && order[0].node != &source))
    {
        if (!TakeVisitOrder(output, source))
            return false;
    }
    else if (order.empty())
        return false;
    StepFrame frames[kMaxVisitSteps];
    const int32_t steps = static_cast<int32_t>(order.size());
    output.PrefetchTree();
    // A node of a plain kind has the base's frame calls, taken here without the virtual calls, and nothing of
    // it can change the tree; any other node is asked through its calls, and the tree's shape looked at after
    // them. The frame handed to a node's calls is written just before them.
    const PlayableOutput::VisitStep* const order0 = order.data();
    const uint64_t evaluationID = info.evaluationID;
    const double deltaTime = info.deltaTime;
    const bool workerThread = info.workerThread != 0;
    for (int32_t k = 0; k < steps;)
    {
        const PlayableOutput::VisitStep& step = order0[k];
        Playable& node = *step.node;
        const bool plain = step.plain != 0;
        float inputWeight, effectiveWeight, effectiveSpeed;
        int32_t effectivePlayState;
        if (k == 0)
        {
            // For a plain node the fields are read directly, which gives what the base's calls
            // would return.
            info.rootTime = plain ? node.m_Time : node.GetTime();
            effectivePlayState = info.effectivePlayState;
            if (effectivePlayState == kPlayablePlaying)
                effectivePlayState = (plain ? node.m_PlayState : node.GetPlayState()) == kPlayablePlaying && node.GetEnabledFlag() ? kPlayablePlaying
                                                                                                                            : kPlayablePaused;
            effectiveSpeed = static_cast<float>(node.GetSpeed());
            effectiveWeight = inputWeight = 1.0f;
        }
        else
        {
            // A parent always stands earlier in the order, so its entry in frames is already
            // written when a child reads it.
            const StepFrame& up = frames[step.parent];
            inputWeight = order0[step.parent].node->GetInput(step.port).weight;
            effectiveWeight = up.effectiveWeight * inputWeight;
            effectiveSpeed = up.effectiveSpeed * static_cast<float>(node.GetSpeed());
            const bool playing = up.effectivePlayState == kPlayablePlaying && (plain ? node.m_PlayState : node.GetPlayState()) == kPlayablePlaying &&
                                 node.GetEnabledFlag();
            effectivePlayState = playing ? kPlayablePlaying : kPlayablePaused;
        }
        // Copies the values of this step into the shared frame. Plain nodes without a state change
        // skip this, since nothing reads the frame for them.
        auto handOn = [&] {
            info.inputWeight = inputWeight;
            info.effectiveWeight = effectiveWeight;
            info.effectiveSpeed = effectiveSpeed;
            info.effectivePlayState = effectivePlayState;
        };
        // A plain node can run on a worker exactly when its callback index is 0; other nodes are
        // asked.
        eligible = eligible && (plain ? node.m_CallbackIndex == 0 : node.CanRunOnWorker());
        if (workerThread && !eligible)
        {
            // Returning true keeps the caller from starting over with the recursive visit. It sees
            // from eligible that the worker had to stop.
            handOn();
            return true;
        }
        // A node already visited in this evaluation is passed over with its whole sub-tree. In the
        // order A, B, D, C a visited B moves on from 1 to 3; walking into D would read a parent
        // frame that was never written.
        if (node.m_LastVisit == evaluationID)
        {
            k = step.end;
            continue;
        }
        const bool playing = effectivePlayState == kPlayablePlaying;
        // Remembers whether the node received a call that could have changed the tree, so the
        // shape is compared only after such steps.
        bool asked = false;
        if (plain)
        {
            if (playing)
            {
                node.AdvanceTime(deltaTime * effectiveSpeed);
                if (k == 0)
                    info.rootTime = node.m_Time;
            }
        }
        else
        {
            handOn();
            asked = true;
            if (playing)
            {
                node.UpdateTime(deltaTime * effectiveSpeed);
                if (k == 0)
                    info.rootTime = node.GetTime();
            }
        }
        // A frame's evaluation reports only a change of the effective play state.
        if (effectivePlayState != node.m_NotifiedPlayState)
        {
            if (!asked)
                handOn();
            asked = true;
            ReportPlayState(node, info);
        }
        if (playing && !plain)
            node.PrepareFrame(info);
        if (node.m_Flags & kPlayableConnectionsChanged)
        {
            node.m_Flags &= ~kPlayableConnectionsChanged;
            connectionsChanged = true;
        }
        node.m_LastVisit = evaluationID;
        frames[k] = StepFrame{effectiveWeight, effectiveSpeed, effectivePlayState};
        // The kept order no longer describes the tree after this point, so the remaining nodes are
        // found through their live connections.
        if (asked && m_Shape != shape)
        {
            ResumeAsRecursion(order, frames, k, info, eligible, connectionsChanged);
            return true;
        }
        ++k;
    }
    return true;
}

void PlayableGraph::ResumeAsRecursion(const dynamic_array<PlayableOutput::VisitStep>& order, const StepFrame* frames, int32_t k,
    const PlayableFrameInfo& info, bool& eligible, bool& connectionsChanged)
{
    // Climbs from the interrupted step to the root and visits the inputs still due at each level.
    // If D changes the tree in the order A, B, D, C, the inputs of D are visited from port 0,
    // those of B from port 1 and those of A from port 1, which reaches C.
    for (int32_t s = k, from = 0; s >= 0; from = order[static_cast<size_t>(s)].port + 1, s = order[static_cast<size_t>(s)].parent)
    {
        // Each ancestor gets its own weight, speed and play state back; the remaining fields, such
        // as the root time, are shared by the whole walk.
        PlayableFrameInfo at = info;
        at.effectiveWeight = frames[s].effectiveWeight;
        at.effectiveSpeed = frames[s].effectiveSpeed;
        at.effectivePlayState = frames[s].effectivePlayState;
        if (!VisitInputs(*order[static_cast<size_t>(s)].node, at, from, eligible, connectionsChanged))
            break;
    }
}

// Unlike the frame walk, this one builds a missing order right away, so the first frame after a
// start can already use it if the shape holds.
bool PlayableGraph::StartInOrder(PlayableOutput& output, Playable& source, PlayableFrameInfo& info, bool& eligible)
{
    // The recursive start visit's steps in its order: each node's frame share, its eligibility and its play
    // state report, every time it is reached.
    const uint32_t shape = m_Shape;
    dynamic_array<PlayableOutput::VisitStep>& order = output.m_VisitOrder;
    if (output.m_VisitOrderShape != shape || order.empty() || order[0].node != &source)
        if (!TakeVisitOrder(output, source))
            return false;
    StepFrame frames[kMaxVisitSteps];
    const int32_t steps = static_cast<int32_t>(order.size());
    const PlayableOutput::VisitStep* const order0 = order.data();
    for (int32_t k = 0; k < steps; ++k)
    {
        const PlayableOutput::VisitStep& step = order0[k];
        Playable& node = *step.node;
        if (k == 0)
        {
            info.rootTime = node.GetTime();
            if (info.effectivePlayState == kPlayablePlaying)
                info.effectivePlayState = node.GetPlayState() == kPlayablePlaying && node.GetEnabledFlag() ? kPlayablePlaying : kPlayablePaused;
            info.effectiveSpeed = static_cast<float>(node.GetSpeed());
            info.effectiveWeight = info.inputWeight = 1.0f;
        }
        else
        {
            const StepFrame& up = frames[step.parent];
            info.inputWeight = order0[step.parent].node->GetInput(step.port).weight;
            info.effectiveWeight = up.effectiveWeight * info.inputWeight;
            info.effectiveSpeed = up.effectiveSpeed * static_cast<float>(node.GetSpeed());
            info.effectivePlayState =
                up.effectivePlayState == kPlayablePlaying && node.GetPlayState() == kPlayablePlaying && node.GetEnabledFlag() ? kPlayablePlaying : kPlayablePaused;
        }
        eligible = eligible && node.CanRunOnWorker();
        if (info.workerThread && !eligible)
            return true;
        ReportPlayState(node, info);
        frames[k] = StepFrame{info.effectiveWeight, info.effectiveSpeed, info.effectivePlayState};
        // A report may run node code that rewires the graph. The connection flag below is a
        // placeholder for the shared signature, because start evaluations do not collect it.
        if (m_Shape != shape)
        {
            bool connectionsChanged = false;
            ResumeAsRecursion(order, frames, k, info, eligible, connectionsChanged);
            return true;
        }
    }
    return true;
}

// The counter serves as the evaluation's identity, so callers must raise it first; otherwise nodes
// that still carry the same number count as visited and are skipped. FrameStart, FixedStepStart,
// ExecuteCommand and EvaluateNow do this.
void PlayableGraph::Evaluate(int32_t type, uint64_t samplePosition, int32_t sampleRate, bool worker, double delta)
{
    PlayableFrameInfo info;
    info.evaluationID = m_EvaluationCounter;
    info.deltaTime = delta;
    info.evaluationType = type;
    info.samplePosition = samplePosition;
    info.sampleRate = sampleRate;
    info.workerThread = worker ? 1 : 0;
    info.effectivePlayState = (type == kPlayableEvaluateStop || type == kPlayableEvaluateDestroy) ? kPlayablePaused : kPlayablePlaying;
    m_LastDelta = delta;
    // Nodes are reached only through outputs, so without one no time advances either.
    if (m_FirstOutput == nullptr)
    {
        WarningString("PlayableGraph being evaluated with no outputs. Playables will not be updated");
        return;
    }
    for (PlayableOutput* output = m_FirstOutput; output != nullptr; output = output->m_Next)
    {
        output->PrepareEvaluation(info);
        if (type == kPlayableEvaluateFrame)
            output->PrefetchFrame();
        Playable* source = output->GetSourcePlayable();
        if (source == nullptr)
            continue;
        bool eligible = true, changed = false;
        // Each output starts from its own copy, since the root overwrites weight, speed and play
        // state. The identity is shared, so a node below two outputs still advances once per
        // frame.
        PlayableFrameInfo rootInfo = info;
        // Manual, stop and destroy evaluations take the recursive visit directly. Frame and start
        // evaluations fall back to it when their ordered walk declines.
        const bool walked = type == kPlayableEvaluateFrame ? VisitInOrder(*output, *source, rootInfo, eligible, changed)
                          : type == kPlayableEvaluateStart && StartInOrder(*output, *source, rootInfo, eligible);
        if (!walked)
            Visit(*source, rootInfo, true, eligible, changed);
        // Taken after the walk, so changes made by the nodes during it are included in what the
        // next frame compares with.
        output->m_LastVisitShape = m_Shape;
        // Possibly on a worker here, so the flag and the job lists are not changed directly. The
        // queued command clears the flag and moves the graph to the main-thread list.
        if (!eligible && worker)
            GetDirectorManager().QueueCommand(*this, kDirectorMarkNotThreadSafe);
        if (changed)
            output->m_Dirty = true;
    }
}

// An output becomes dirty through a new source or through a changed connection found by the walk.
// The manager calls this after all walks of a stage, so the reaction does not overlap a worker's
// evaluation.
void PlayableGraph::ReactToConnectionChanges()
{
    for (PlayableOutput* output = m_FirstOutput; output != nullptr; output = output->m_Next)
        if (output->m_Dirty)
        {
            output->OnConnectionsChanged();
            output->m_Dirty = false;
        }
}

// The two lists run in parallel: outputs[i] is the output that named callbacks[i]. An output with
// three callbacks therefore appears three times.
void PlayableGraph::CollectStageCallbacks(dynamic_array<PlayableOutput*>& outputs, dynamic_array<PlayableStageCallbackEntry>& callbacks) const
{
    for (PlayableOutput* output = m_FirstOutput; output != nullptr; output = output->m_Next)
    {
        // The output appends its callbacks; each is paired with it.
        const size_t first = callbacks.size();
        output->GetStageCallbacks(callbacks);
        for (size_t i = first; i < callbacks.size(); ++i)
            outputs.push_back(output);
    }
}

// Runs a whole evaluation and its callbacks on the calling thread, without using the manager's
// stage lists. The counter is raised before it, so no node counts as visited, and after it, so a
// later evaluation gets a new number too.
void PlayableGraph::EvaluateNow(double delta)
{
    ++m_EvaluationCounter;
    Evaluate(kPlayableEvaluateManual, 0, 0, false, delta);
    dynamic_array<PlayableOutput*> outputs(kMemTempAlloc);
    dynamic_array<PlayableStageCallbackEntry> callbacks(kMemTempAlloc);
    CollectStageCallbacks(outputs, callbacks);
    for (int32_t stage = 0; stage < kDirectorStageCount; ++stage)
    {
        // Each distinct callback once, with every output that named it, in order of first appearance.
        dynamic_array<PlayableStageCallback> seen(kMemTempAlloc);
        for (size_t i = 0; i < callbacks.size(); ++i)
        {
            // If output A names F and G and output B names F, all for one stage, F is called first
            // with A and B and then G with A alone.
            if (callbacks[i].stage != stage || std::find(seen.begin(), seen.end(), callbacks[i].callback) != seen.end())
                continue;
            seen.push_back(callbacks[i].callback);
            dynamic_array<PlayableOutput*> named(kMemTempAlloc);
            for (size_t j = i; j < callbacks.size(); ++j)
                if (callbacks[j].stage == stage && callbacks[j].callback == callbacks[i].callback)
                    named.push_back(outputs[j]);
            callbacks[i].callback(named.data(), static_cast<int32_t>(named.size()), stage);
        }
    }
    // Clearing the request also drops duplicates: a graph listed twice for manual evaluation is
    // skipped the second time.
    m_Flags &= ~kPlayableGraphManualEvaluation;
    FlushDestroyedPlayables();
    ++m_EvaluationCounter;
}

// The manager.

DirectorManager::DirectorManager() : m_Queue(CreateAtomicStack())
{
    m_ManualEvaluations.reserve(10);
    PrefillPlayableHandleRecords(kPrefilledPlayableHandles);
}

// Waiting commands run first, so graphs with a queued destroy still get their full clean-up. The
// graphs left on the two lists are then simply deleted.
DirectorManager::~DirectorManager()
{
    ProcessCommands();
    for (PlayableGraph* g : m_Playing)
        OrvixDelete(g, kMemDirector);
    for (PlayableGraph* g : m_Stopped)
        OrvixDelete(g, kMemDirector);
    // Commands past the last batch name graphs that are gone now.
    for (AtomicNode* n = AtomicStackPopAll(m_Queue); n;)
    {
        AtomicNode* next = n->_next;
        OrvixDelete(n, kMemTempJobAlloc);
        n = next;
    }
    DestroyAtomicStack(m_Queue);
    PlayablePortsFreeIdle();
}

void DirectorManager::AddStopped(PlayableGraph& graph)
{
    m_Stopped.push_back(&graph);
}

// Looks at the list and not at the graph's flag. The two differ between a call to Play or Stop and
// the moment its command runs.
bool DirectorManager::IsPlaying(const PlayableGraph& graph) const
{
    return std::find(m_Playing.begin(), m_Playing.end(), &graph) != m_Playing.end();
}

// Called before a graph is put on a list again, which keeps it on one list at most and never twice
// on the same one.
void DirectorManager::Unlink(PlayableGraph& graph)
{
    EraseOne(m_Playing, &graph);
    EraseOne(m_Stopped, &graph);
}

// May be called from a worker during an evaluation: it only allocates a record and pushes it on
// the atomic stack. The graph's address is kept as it is, so the graph must still exist when the
// command runs.
void DirectorManager::QueueCommand(PlayableGraph& graph, DirectorCommandKind kind)
{
    // One 32-byte record: the stack's link, the graph and the kind.
    AtomicNode* command = OrvixNew<AtomicNode>(kMemTempJobAlloc);
    command->data[0] = &graph;
    // The kind travels as an integer in a pointer-sized slot; ProcessCommands converts it back.
    command->data[1] = reinterpret_cast<void*>(static_cast<intptr_t>(kind));
    command->data[2] = nullptr;
    AtomicStackPush(m_Queue, command);
}

// Returns whether the stage lists have to be rebuilt. The counter is raised first, so the
// evaluation below does not take nodes from an earlier one as visited.
bool DirectorManager::ExecuteCommand(const Command& command)
{
    PlayableGraph& graph = *command.graph;
    ++graph.m_EvaluationCounter;
    switch (command.kind)
    {
    case kDirectorPlay:
        // Removing the graph before adding it again makes a repeated play harmless to the list.
        // Its nodes are told of the start before any stage evaluates it.
        Unlink(graph);
        graph.Evaluate(kPlayableEvaluateStart, 0, 0, false, 0.0);
        m_Playing.push_back(&graph);
        return true;
    case kDirectorStop:
        Unlink(graph);
        graph.Evaluate(kPlayableEvaluateStop, 0, 0, false, 0.0);
        m_Stopped.push_back(&graph);
        return true;
    case kDirectorDestroy:
    {
        Unlink(graph);
        graph.Evaluate(kPlayableEvaluateDestroy, 0, 0, false, 0.0);
        // Playables go through their clean-up and outputs through theirs before the graph is freed.
        dynamic_array<PlayableHandle> handles(kMemTempAlloc);
        graph.ForEachPlayable([&handles](Playable& p) {
            if ((p.GetFlags() & kPlayableDestroyed) == 0)
                handles.push_back(p.GetHandle());
        });
        for (const PlayableHandle& handle : handles)
            graph.DestroyPlayable(handle);
        graph.FlushDestroyedPlayables();
        graph.DestroyOutputs();
        // From here on the command's graph pointer may only be compared, not followed.
        OrvixDelete(&graph, kMemDirector);
        return true;
    }
    case kDirectorRecheck:
    {
        // Reports a change only if the flag really differs, which spares a rebuild when the
        // recheck confirms what was known.
        const uint8_t before = graph.GetFlags();
        const bool eligible = graph.ComputeThreadSafety();
        graph.SetFlags(eligible ? before | kPlayableGraphWorkerEligible : before & ~kPlayableGraphWorkerEligible);
        return graph.GetFlags() != before;
    }
    default:
        // A graph marked as unfit for workers arrives here. The rebuild that follows moves it to
        // the main-thread jobs.
        graph.SetFlags(graph.GetFlags() & ~kPlayableGraphWorkerEligible);
        return true;
    }
}

void DirectorManager::ProcessCommands()
{
    // A command may run code that gets back here. That inner call returns at once, and what it
    // wanted processed is taken by the next batch of the outer loop.
    if (m_Processing)
        return;
    m_Processing = true;
    bool changed = false;
    for (int32_t batch = 0; batch < kMaxCommandBatches; ++batch)
    {
        // The stack hands the commands newest first; they run oldest first. Only this taker of the whole
        // stack reads the links, so the records can be freed as soon as they are copied. A batch is nearly
        // always a command or two: a short one is copied to the stack, a longer one to temporary memory.
        AtomicNode* taken = AtomicStackPopAll(m_Queue);
        if (taken == nullptr)
            break;
        size_t count = 0;
        for (const AtomicNode* n = taken; n; n = n->_next)
            ++count;
        ScratchArray<Command, kStackCommands> room;
        Command* commands = room.Take(count, count <= kStackCommands);
        // Newest first off the stack, so each lands one slot nearer the front: the list reads oldest first.
        size_t at = count;
        for (AtomicNode* n = taken; n;)
        {
            AtomicNode* command = n;
            n = n->_next;
            commands[--at] = Command{static_cast<PlayableGraph*>(command->data[0]), static_cast<int32_t>(reinterpret_cast<intptr_t>(command->data[1]))};
            OrvixDelete(command, kMemTempJobAlloc);
        }
        // A graph destroyed by an earlier command takes no later ones.
        for (size_t i = 0; i < count; ++i)
        {
            // A kind of -1 marks a command cancelled by an earlier destroy. In the batch destroy
            // A, stop A, play B, the stop is cancelled and B still plays.
            if (commands[i].kind < 0)
                continue;
            changed |= ExecuteCommand(commands[i]);
            if (commands[i].kind == kDirectorDestroy)
                for (size_t j = i + 1; j < count; ++j)
                    if (commands[j].graph == commands[i].graph)
                        commands[j].kind = -1;
        }
    }
    // The lists are rebuilt once after all batches, however many commands changed something.
    if (changed)
        RebuildStages();
    m_Processing = false;
}

void DirectorManager::RebuildStages()
{
    // The callback entries are kept with their lists' storage: a rebuild that finds the same callbacks in
    // the same order (a graph came or went) refills them in place. Per stage, [0, placed) are this
    // rebuild's entries so far; the rest have no outputs.
    size_t placed[kDirectorStageCount] = {};
    // One graph's pairs at a time, in lists kept between rebuilds: a rebuild makes no allocation of its own
    // once they have room for the largest graph's.
    dynamic_array<PlayableOutput*>& outputs = m_RebuildOutputs;
    dynamic_array<PlayableStageCallbackEntry>& callbacks = m_RebuildCallbacks;
    for (int32_t s = 0; s < kDirectorStageCount; ++s)
    {
        m_WorkerJobs[s].clear();
        m_MainJobs[s].clear();
        for (StageCallbacks& entry : m_StageCallbacks[s])
            entry.outputs.clear();
    }
    // Graphs are filed in the order of the playing list, which is also the order in which their
    // outputs reach a shared callback.
    for (PlayableGraph* graph : m_Playing)
    {
        const int32_t stage = std::clamp(graph->GetUpdateStage(), 0, kDirectorStageCount - 1);
        StageJob job = {DirectorFrameTime(), graph};
        // A starting value only: EvaluateStage writes the whole time record into the job each time
        // the stage runs.
        job.time.timeScale = 1.0f;
        (graph->GetFlags() & kPlayableGraphWorkerEligible ? m_WorkerJobs : m_MainJobs)[stage].push_back(job);
        outputs.clear();
        callbacks.clear();
        graph->CollectStageCallbacks(outputs, callbacks);
        for (size_t i = 0; i < callbacks.size(); ++i)
        {
            const int32_t at = std::clamp(callbacks[i].stage, 0, kDirectorStageCount - 1);
            dynamic_array<StageCallbacks>& table = m_StageCallbacks[at];
            StageCallbacks* entry = nullptr;
            for (size_t e = 0; e < placed[at]; ++e)
                if (table[e].callback == callbacks[i].callback)
                    entry = &table[e];
            // If F, G, H are kept and this rebuild meets F and then H, F reuses the first entry, H
            // does not match G, the table is cut back to F and H is appended.
            if (entry == nullptr)
            {
                // The next kept entry serves when it is this callback's; otherwise the kept ones go.
                if (placed[at] < table.size() && table[placed[at]].callback != callbacks[i].callback)
                    table.resize(placed[at]);
                if (placed[at] == table.size())
                {
                    table.push_back(StageCallbacks());
                    table.back().callback = callbacks[i].callback;
                }
                entry = &table[placed[at]++];
            }
            entry->outputs.push_back(outputs[i]);
        }
    }
    // Entries past the placed ones stay, empty, for the next rebuild; they are not called.
}

bool DirectorManager::IsOnWorkerList(const PlayableGraph& graph) const
{
    for (const dynamic_array<StageJob>& jobs : m_WorkerJobs)
        for (const StageJob& job : jobs)
            if (job.graph == &graph)
                return true;
    return false;
}

// The time mode selects the delta, and an unlisted mode gets 0. DSP clock graphs also receive the
// drift-corrected sample position, the others the expected one.
void DirectorManager::EvaluateJob(const StageJob& job, bool worker)
{
    const DirectorFrameTime& time = job.time;
    PlayableGraph& graph = *job.graph;
    double delta = 0.0;
    switch (graph.GetTimeUpdateMode())
    {
    case kPlayableTimeDSPClock: delta = time.audioDelta; break;
    case kPlayableTimeGameTime: delta = time.gameDelta; break;
    case kPlayableTimeUnscaledGameTime: delta = time.unscaledDelta; break;
    default: break;
    }
    const uint64_t position = graph.GetTimeUpdateMode() == kPlayableTimeDSPClock ? time.clockPosition : time.expectedPosition;
    graph.Evaluate(kPlayableEvaluateFrame, position, static_cast<int32_t>(time.sampleRate), worker, delta);
}

// Matches the job system's function signature; the index selects one graph's job from the array.
void DirectorManager::EvaluateWorkerJob(void* jobs, uint32_t index)
{
    EvaluateJob(static_cast<const StageJob*>(jobs)[index], true);
}

// Stages 0 and 1 use the fixed step's time and the later ones the frame's. The worker jobs are
// finished before the main-thread graphs start, so the two kinds do not overlap.
void DirectorManager::EvaluateStage(int32_t stage)
{
    const DirectorFrameTime& time = stage <= 1 ? m_FixedTime : m_FrameTime;
    dynamic_array<StageJob>& workers = m_WorkerJobs[stage];
    dynamic_array<StageJob>& main = m_MainJobs[stage];
    // Written before scheduling, because the jobs read their time from this same array.
    for (StageJob& job : workers)
        job.time = time;
    if (!workers.empty())
    {
        // One job per graph; this thread helps while it waits. Without a job system the same walk runs here,
        // still as a worker evaluation.
        JobCompletionFence fence;
        if (IsJobQueueCreated() && ScheduleJobForEach(fence, &EvaluateWorkerJob, workers.data(), static_cast<uint32_t>(workers.size())))
            SyncFence(fence);
        else
            for (uint32_t i = 0; i < workers.size(); ++i)
                EvaluateWorkerJob(workers.data(), i);
    }
    for (StageJob& job : main)
    {
        job.time = time;
        EvaluateJob(job, false);
    }
    // Waits until every graph of the stage is evaluated, then lets the outputs react on this
    // thread.
    for (const StageJob& job : workers)
        job.graph->ReactToConnectionChanges();
    for (const StageJob& job : main)
        job.graph->ReactToConnectionChanges();
}

void DirectorManager::RunStageCallbacks(int32_t stage)
{
    // Entries without outputs are leftovers kept for reuse by a rebuild, so their callbacks must
    // not be called.
    for (StageCallbacks& entry : m_StageCallbacks[stage])
        if (!entry.outputs.empty())
            entry.callback(entry.outputs.data(), static_cast<int32_t>(entry.outputs.size()), stage);
}

// Only graphs on the playing list are told.
void DirectorManager::NotifyApplicationPause(bool paused)
{
    for (PlayableGraph* graph : m_Playing)
        graph->NotifyApplicationPause(paused);
}

// Stores the frame's times and gives each graph in stages 2 to 6 a new evaluation number. Without
// that, the frame's walk would find its nodes already visited.
void DirectorManager::FrameStart(float timeScale, float delta, float unscaledDelta)
{
    PlayablePortsRefill();
    m_FrameTime.timeScale = timeScale;
    m_FrameTime.gameDelta = delta;
    m_FrameTime.unscaledDelta = unscaledDelta;
    // Has to follow the assignment of the unscaled delta, which it converts into samples.
    UpdateAudioClock();
    for (int32_t s = 2; s < kDirectorStageCount; ++s)
    {
        for (const StageJob& job : m_WorkerJobs[s])
            ++job.graph->m_EvaluationCounter;
        for (const StageJob& job : m_MainJobs[s])
            ++job.graph->m_EvaluationCounter;
    }
}

// Clears the audio fields of both time records. The zero rate and buffer size make the next update
// ask the device again, and the zero position makes the clock start from the device's.
void DirectorManager::ResetAudioClock()
{
    for (DirectorFrameTime* t : {&m_FrameTime, &m_FixedTime})
    {
        t->audioDelta = 0.0f;
        t->clockPosition = t->expectedPosition = t->lastDeviceClock = 0;
        t->clockFraction = t->drift = t->expectedFraction = 0.0;
        t->sampleRate = t->bufferSize = 0;
    }
    m_AudioClockStarted = false;
}

namespace
{
// Adds samples to a position kept as whole samples and a fraction below 1.
void AdvanceSamples(uint64_t& position, double& fraction, double samples)
{
    // With a position of 1000, a fraction of 0.75 and 735.5 samples, 735 whole samples are added,
    // the fraction becomes 1.25 and one more sample carries over: position 1736, fraction 0.25.
    // The samples must not be negative, as the whole part is converted to an unsigned number.
    const double whole = std::floor(samples);
    position += static_cast<uint64_t>(whole);
    fraction += samples - whole;
    if (fraction > 1.0)
    {
        position += 1;
        fraction -= 1.0;
    }
}
} // namespace

// Keeps two sample positions: one that follows elapsed time and jumps to the device when too far
// off, and one that is steered gently towards the device so that the audio delta stays smooth.
void DirectorManager::UpdateAudioClock()
{
    IAudio* audio = GetAudioInterface();
    if (audio == nullptr)
    {
        ResetAudioClock();
        return;
    }
    DirectorFrameTime& t = m_FrameTime;
    // The rate and buffer size are asked for only while zero, so they hold until the clock is
    // reset. Negative answers are taken as 0.
    if (t.sampleRate == 0)
        t.sampleRate = static_cast<uint32_t>(std::max(audio->GetOutputSampleRate(), 0));
    if (t.bufferSize == 0)
        t.bufferSize = static_cast<uint32_t>(std::max(audio->GetDSPBufferSize(), 0));
    const uint64_t device = audio->GetDSPClock();
    if (!m_AudioClockStarted)
    {
        t.lastDeviceClock = device;
        m_AudioClockStarted = true;
    }
    double samples = static_cast<double>(t.sampleRate) * t.unscaledDelta;
    AdvanceSamples(t.expectedPosition, t.expectedFraction, samples);
    // The smaller position is subtracted from the larger because an unsigned difference would wrap
    // around.
    const uint64_t apart = device > t.expectedPosition ? device - t.expectedPosition : t.expectedPosition - device;
    // With a buffer of 1024 samples, a gap above 2048 makes the expected position jump to the
    // device's.
    if (apart > 2ull * t.bufferSize)
    {
        t.expectedPosition = device;
        t.expectedFraction = 0.0;
    }
    // A clock that has not started begins at the device's position and advances by nothing in this
    // update.
    if (t.clockPosition == 0)
    {
        t.clockPosition = device;
        t.clockFraction = 0.0;
        t.drift = 0.0;
        samples = 0.0;
    }
    // Averages the old drift with the present gap, only when the device clock has moved. The
    // conversion to a signed number gives gaps in both directions: a device at 1000 and a clock at
    // 1200 give -200, which turns a drift of 0 into -100.
    if (device != t.lastDeviceClock)
        t.drift = 0.5 * t.drift + 0.5 * static_cast<double>(static_cast<int32_t>(device - t.clockPosition));
    // Drift within half a buffer is left alone. At 48000 samples per second, a delta of 0.02 and a
    // buffer of 1024, a drift of 600 exceeds 512 and adds 6 samples, so the step is 966 instead of
    // 960.
    const double correction = std::fabs(t.drift) > static_cast<double>(t.bufferSize / 2) ? t.drift * t.unscaledDelta * 0.5 : 0.0;
    // A strong backward correction can at most hold the clock still; it never runs backwards.
    const double step = std::max(samples + correction, 0.0);
    AdvanceSamples(t.clockPosition, t.clockFraction, step);
    // An audio system without an output rate gives no clock time rather than an infinite one.
    t.audioDelta = t.sampleRate != 0 ? static_cast<float>(step / t.sampleRate) : 0.0f;
    t.lastDeviceClock = device;
}

// The counterpart of FrameStart for stages 0 and 1. It runs per fixed step, so several steps
// within one frame each get their own evaluation number.
void DirectorManager::FixedStepStart(float timeScale, float fixedDelta, float unscaledDelta)
{
    m_FixedTime.timeScale = timeScale;
    m_FixedTime.gameDelta = fixedDelta;
    m_FixedTime.unscaledDelta = unscaledDelta;
    for (int32_t s = 0; s < 2; ++s)
    {
        for (const StageJob& job : m_WorkerJobs[s])
            ++job.graph->m_EvaluationCounter;
        for (const StageJob& job : m_MainJobs[s])
            ++job.graph->m_EvaluationCounter;
    }
}

// Commands run first so that a graph just started takes part in this stage and a destroyed one is
// gone from its lists. The callbacks come last because they work on evaluated outputs.
void DirectorManager::RunStage(int32_t stage)
{
    ProcessCommands();
    EvaluateStage(stage);
    RunStageCallbacks(stage);
}

// Stores a handle and not a pointer, so a graph destroyed before the next run is skipped there.
void DirectorManager::RequestManualEvaluation(PlayableGraph& graph)
{
    graph.SetFlags(graph.GetFlags() | kPlayableGraphManualEvaluation);
    m_ManualEvaluations.push_back(graph.GetHandle());
}

void DirectorManager::RunManualEvaluations()
{
    // Copied out, so that requests made by the evaluations wait for the next run and the list keeps its
    // own storage.
    dynamic_array<PlayableGraphHandle> pending(kMemTempAlloc);
    pending.assign(m_ManualEvaluations.begin(), m_ManualEvaluations.end());
    m_ManualEvaluations.clear();
    for (const PlayableGraphHandle& handle : pending)
        if (PlayableGraph* graph = handle.Get())
            if (graph->GetFlags() & kPlayableGraphManualEvaluation)
                graph->EvaluateNow(0.0);
    // Runs the commands queued by these evaluations now, without waiting for the next stage.
    ProcessCommands();
}

// The flush walks the playing list, which the commands may change, so it is finished before they
// run.
void DirectorManager::FlushAndProcess()
{
    for (PlayableGraph* graph : m_Playing)
        graph->FlushDestroyedPlayables();
    ProcessCommands();
}

namespace
{
// Null outside the time between initialize and cleanup. The stage steps use it untested, which
// holds because they are installed only while it is set.
DirectorManager* s_Manager = nullptr;

void FrameTimes()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time)
        s_Manager->FrameStart(time->GetTimeScale(), time->GetDeltaTime(), time->GetUnscaledDeltaTime());
}
void FixedTimes()
{
    TimeManager* time = GetTimeManagerPtr();
    if (time)
        s_Manager->FixedStepStart(time->GetTimeScale(), time->GetFixedDeltaTime(), time->GetUnscaledDeltaTime());
}
// A player loop step takes no arguments, so the stage number is built into a separate function for
// each stage.
template<int32_t StageNumber>
void StageStep()
{
    if (GetFramePlayingFlag())
        s_Manager->RunStage(StageNumber);
}
void GraphChanges() { s_Manager->RunManualEvaluations(); }
void Stage5()
{
    if (GetFramePlayingFlag())
        s_Manager->RunStage(5);
    // Runs even when the frame is not playing, so destroyed nodes and queued commands do not pile
    // up.
    s_Manager->FlushAndProcess();
}
void Stage6()
{
    // This stage depends on rendering and a valid device, not on the playing flag that governs the
    // others.
    GfxDevice* device = GetGfxDevicePtr();
    if (IsRenderingEnabled() && device && device->IsValidState())
        s_Manager->RunStage(6);
}

void EngineCleanup()
{
    if (s_Manager)
        s_Manager->OnEngineCleanup();
}
// Both installing and removing go through this one table, so a step added here is also taken out
// again at cleanup.
const struct
{
    PlayerLoopSlot slot;
    PlayerLoopStep step;
} kDirectorSteps[] = {
    {kPlayerLoopDirectorFrameTimes, &FrameTimes},
    {kPlayerLoopDirectorFixedTimes, &FixedTimes},
    {kPlayerLoopDirectorFixedStage0, &StageStep<0>},
    {kPlayerLoopDirectorFixedStage1, &StageStep<1>},
    {kPlayerLoopDirectorStage2, &StageStep<2>},
    {kPlayerLoopDirectorStage3, &StageStep<3>},
    {kPlayerLoopDirectorStage4, &StageStep<4>},
    {kPlayerLoopDirectorGraphChanges, &GraphChanges},
    {kPlayerLoopDirectorStage5, &Stage5},
    {kPlayerLoopDirectorStage6, &Stage6},
};

// A new audio output restarts its sample clock: both records start again from the device.
void AudioConfigurationChanged()
{
    if (s_Manager)
        s_Manager->ResetAudioClock();
}

void InitializeDirector(void*)
{
    // The manager has to exist before the steps are installed, since they use it without a test.
    s_Manager = OrvixNew<DirectorManager>(kMemDirector);
    for (const auto& entry : kDirectorSteps)
        SetPlayerLoopStep(entry.slot, entry.step);
    EngineCallbacks& events = GetEngineCallbacks();
    // A level's objects are gone as well after the level reset: commands naming them run now.
    for (EngineCallbackList* list : {&events.beforeObjectCleanup, &events.afterObjectCleanup, &events.resetLevelState})
        if (!list->IsRegistered(&EngineCleanup))
            list->Register(&EngineCleanup);
    if (!GetAudioConfigurationChangedCallbacks().IsRegistered(&AudioConfigurationChanged))
        GetAudioConfigurationChangedCallbacks().Register(&AudioConfigurationChanged);
}

// Callbacks and steps are removed before the manager is deleted, so none of them can run without
// it.
void CleanupDirector(void*)
{
    EngineCallbacks& events = GetEngineCallbacks();
    for (EngineCallbackList* list : {&events.beforeObjectCleanup, &events.afterObjectCleanup, &events.resetLevelState})
        list->Unregister(&EngineCleanup);
    GetAudioConfigurationChangedCallbacks().Unregister(&AudioConfigurationChanged);
    // A slot that has since been given another step is left as it is.
    for (const auto& entry : kDirectorSteps)
        if (GetPlayerLoopStep(entry.slot) == entry.step)
            ClearPlayerLoopStep(entry.slot);
    OrvixDelete(s_Manager, kMemDirector);
    // Cleared only after the deletion, because commands run by the manager's destructor can still
    // reach it through GetDirectorManager.
    s_Manager = nullptr;
}

// Its construction at program start registers the pair of functions with the runtime.
RuntimeInitializeAndCleanupRegistrar s_Director(&InitializeDirector, &CleanupDirector);
} // namespace

// Queued commands run while the objects they concern can still be dealt with, and only then are
// the cached script methods dropped, because those commands might still use them.
void DirectorManager::OnEngineCleanup()
{
    ProcessCommands();
    // Managed classes may be reloaded after the object clean-up: their cached methods go with it.
    m_ScriptCallbacks.Clear();
}

// Valid only between initialize and cleanup. Code that may run outside that time should use the
// pointer version and test it for null.
DirectorManager& GetDirectorManager()
{
    return *s_Manager;
}

DirectorManager* GetDirectorManagerPtr() { return s_Manager; }
