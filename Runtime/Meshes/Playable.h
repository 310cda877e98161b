#pragma once
// Nodes of playable graphs: a local clock, numbered inputs (with weights) and outputs, a play state, all
// named through versioned handles so that a reference kept past the node's end is detected.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <typeinfo>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/ScriptingHandles.h"
#include "Runtime/Foundation/Threads/AtomicStack.h"

class IAnimatedPropertyEvaluator;
class Playable;
class PlayableGraph;
class PlayableOutput;

// A pooled record naming one object; releasing the object raises the version.
struct PlayableHandleRecord
{
    uint32_t version = 10;
    void* owner = nullptr;
};

template<class T>
struct VersionedHandle
{
    PlayableHandleRecord* record = nullptr;
    uint32_t version = 0;

    bool IsValid() const { return record && record->version == version && record->owner; }
    T* Get() const { return IsValid() ? static_cast<T*>(record->owner) : nullptr; }
    bool operator==(const VersionedHandle& o) const { return record == o.record && version == o.version; }
};
typedef VersionedHandle<Playable> PlayableHandle;
typedef VersionedHandle<PlayableGraph> PlayableGraphHandle;
typedef VersionedHandle<PlayableOutput> PlayableOutputHandle;

enum PlayableHandleKind
{
    kPlayableHandleNode,
    kPlayableHandleGraph,
    kPlayableHandleOutput,
};
PlayableHandleRecord* AcquirePlayableHandleRecord(PlayableHandleKind kind, void* owner);
// The owner is forgotten and the version raised: every handle taken before is stale.
void RetirePlayableHandleRecord(PlayableHandleKind kind, PlayableHandleRecord* record);
// Puts count free node records at version 11 on the node stack (the director does so at its creation).
void PrefillPlayableHandleRecords(int32_t count);
int32_t GetFreePlayableHandleRecordCount(PlayableHandleKind kind);

// A connection entry holds a node, nothing, or this marker.
Playable* const kPlayableConnectionMarker = reinterpret_cast<Playable*>(uintptr_t(2));

struct PlayablePort
{
    float weight = 0.0f;
    Playable* connection = nullptr;
};

// A node's input and output arrays, pooled by size class (room for 4 << class entries each; the largest
// class doubles in place).
struct PlayablePorts : AtomicNode
{
    dynamic_array<PlayablePort> inputs{kMemDynamicArray};
    dynamic_array<PlayablePort> outputs{kMemDynamicArray};
    int32_t sizeClass = 0;
    size_t capacity = 0;
};

constexpr int32_t kPlayablePortClassCount = 5;
// From any thread. An empty class creates a record and asks for a refill at the next frame start.
PlayablePorts* PlayablePortsAcquire(int32_t sizeClass);
void PlayablePortsRelease(PlayablePorts* ports);
// Below the largest class: a record of the next class with both arrays copied, the old one released.
PlayablePorts* PlayablePortsGrow(PlayablePorts* ports);
// Frame start: when asked, every empty class that has created records gets as many again on its free list.
void PlayablePortsRefill();
// At the director's end: the free records are freed (records in use return to the pool as before).
void PlayablePortsFreeIdle();
struct PlayablePortsClassCounts
{
    uint32_t created;
    uint32_t inUse;
};
PlayablePortsClassCounts PlayablePortsGetCounts(int32_t sizeClass);
bool PlayablePortsRefillRequested();

enum PlayablePlayState : int32_t
{
    kPlayablePaused = 0,
    kPlayablePlaying = 1,
};

enum PlayableWrapMode : int32_t
{
    kPlayableWrapHold = 0,
    kPlayableWrapLoop = 1,
    kPlayableWrapNone = 2,
};

enum PlayableFlags : uint32_t
{
    kPlayableDestroyed = 1u << 0,
    kPlayableTimeSet = 1u << 1,
    kPlayablePropagateSetTime = 1u << 2,
    kPlayableStartReported = 1u << 3,
    kPlayableStopReported = 1u << 4,
    kPlayableReachedEnd = 1u << 5,
    kPlayableTimeAdvanced = 1u << 6,
    kPlayableConnectionsChanged = 1u << 7,
    kPlayableLooped = 1u << 8,
    kPlayableHeld = 1u << 9,
    // Cleaned up by the destroy pass and about to be freed.
    kPlayableReleased = 1u << 10,
};

// What a traversal hands each node (updated in place as it descends).
struct PlayableFrameInfo
{
    uint64_t evaluationID = 0;
    double deltaTime = 0.0;
    double rootTime = 0.0;
    float weightFactor = 1.0f;
    uint64_t samplePosition = 0;
    int32_t sampleRate = 0;
    float effectiveWeight = 1.0f;
    float inputWeight = 1.0f;
    float effectiveSpeed = 1.0f;
    int32_t effectivePlayState = kPlayablePlaying;
    int32_t evaluationType = 0;
    int32_t workerThread = 0;
};

enum PlayableEvaluationType : int32_t
{
    kPlayableEvaluateFrame = 0,
    kPlayableEvaluateStart = 1,
    kPlayableEvaluateStop = 2,
    kPlayableEvaluateManual = 3,
    kPlayableEvaluateDestroy = 4,
};

// Memory the nodes of a sub-graph built at once draw on (their first bindings) beside their own allocations:
// each node holds one count of it, and the last holder to go frees it, so a node destroyed alone never frees
// what its neighbours still use.
struct PlayableBlock
{
    int32_t live = 0;
    MemoryLabel label = kMemDirector;
};
// A block with room for `bytes` (16-aligned) after its header, under the label; null when it cannot be had.
PlayableBlock* PlayableBlockCreate(size_t bytes, MemoryLabel label);
uint8_t* PlayableBlockStorage(PlayableBlock* block);
// Frees the block when nothing holds it any more.
void PlayableBlockReleaseIfEmpty(PlayableBlock* block);

// The table of plain frame kinds: entry 1 is the base playable; a kind registered again keeps its entry; 0
// when the table is full (the kind then keeps its virtual calls).
uint8_t PlayableRegisterPlainFrameKind(const std::type_info& kind);
const std::type_info* PlayablePlainFrameKind(uint8_t entry);

class Playable
{
public:
    explicit Playable(int32_t outputKind = 3);
    virtual ~Playable();

    virtual bool CanRunOnWorker() const { return m_CallbackIndex == 0; }
    // False for a negative count (left unchanged).
    virtual bool SetInputCount(int32_t count);
    virtual bool SetOutputCount(int32_t count);
    virtual void SetInputWeight(int32_t index, float weight);
    virtual float GetInputWeight(int32_t index) const;
    virtual void PrepareFrame(const PlayableFrameInfo&) {}
    virtual void SetTime(double seconds);
    virtual double GetTime() const { return m_Time; }
    virtual void SetPlayState(int32_t state) { m_PlayState = state; }
    virtual int32_t GetPlayState() const { return m_PlayState; }
    // Hands both arguments to every connected input; the base does nothing else with them.
    virtual void ForwardToInputs(void* first, void* second);
    // A disabled node is traversed as if paused, while the play state a script gave it is kept.
    void SetEnabledFlag(bool enabled) { m_Enabled = enabled; }
    bool GetEnabledFlag() const { return m_Enabled; }
    virtual void ProcessFrame(const PlayableFrameInfo&, void*) {}
    virtual void NotifyApplicationPause(bool) {}
    virtual void OnPlayStateChanged(int32_t) {}
    // The traversal's report of a changed effective play state, with the frame that changed it.
    virtual void OnEffectivePlayStateChanged(const PlayableFrameInfo& info) { OnPlayStateChanged(info.effectivePlayState); }
    virtual void OnGraphStart() {}
    virtual void OnGraphStop() {}
    virtual void Cleanup();
    virtual void UpdateTime(double delta);
    virtual bool SetInputConnection(Playable* source, int32_t index);
    virtual bool SetOutputConnection(Playable* destination, int32_t index);
    virtual void DisconnectInput(int32_t index);
    virtual void DisconnectOutput(int32_t index);
    // The class of the node's managed object; none for nodes without one (scripts see the engine's
    // Playable type then).
    virtual ScriptingClassPtr GetManagedClass() const { return nullptr; }
    // Whether scripts see the node as of this class: its managed class, or the engine's Playable class.
    bool IsType(ScriptingClassPtr klass) const;

    PlayableHandle GetHandle();
    int32_t GetInputCount() const { return static_cast<int32_t>(m_Ports->inputs.size()); }
    int32_t GetOutputCount() const { return static_cast<int32_t>(m_Ports->outputs.size()); }
    const PlayablePort& GetInput(int32_t index) const { return m_Ports->inputs[static_cast<size_t>(index)]; }
    const PlayablePort& GetOutputPort(int32_t index) const { return m_Ports->outputs[static_cast<size_t>(index)]; }
    // Asks the memory for the node's input ports ahead of a walk that reads them; only a hint.
    void PrefetchInputs() const
    {
        __builtin_prefetch(m_Ports);
        __builtin_prefetch(m_Ports->inputs.data());
    }
    // The size class of the port arrays (room for 4 << class entries).
    int32_t GetPortSizeClass() const { return m_Ports->sizeClass; }
    // Forgets the port's consumer and marks the node's connections as changed.
    void ClearOutputPort(int32_t index);

    double GetPreviousTime() const { return m_PreviousTime; }
    double GetDuration() const { return m_Duration; }
    void SetDuration(double duration) { m_Duration = duration; }
    double GetSpeed() const { return m_Speed; }
    void SetSpeed(double speed) { m_Speed = speed; }
    int32_t GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int32_t mode) { m_WrapMode = mode; }
    // How the animation system walks the node (1 clip, 3 controller, 7 the nodes a controller makes); the
    // graph itself does not read it.
    int32_t GetTraversalMode() const { return m_TraversalMode; }
    void SetTraversalMode(int32_t mode) { m_TraversalMode = mode; }
    uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    int32_t GetOutputKind() const { return m_OutputKind; }
    PlayableGraph* GetGraph() const { return m_Graph; }
    // The animation module's evaluator of the node's animated script fields; the node owns it from here on
    // (a previous one is released) and releases it through the module at clean-up.
    void SetAnimationData(IAnimatedPropertyEvaluator* evaluator);
    IAnimatedPropertyEvaluator* GetAnimationData() const { return m_AnimationData; }

    // Evaluation bookkeeping, written by the traversal.
    uint64_t m_LastVisit = ~0ull;
    int32_t m_NotifiedPlayState = -1;
    int16_t m_CallbackIndex = 0;

private:
    // The plain frame kind the constructors declared (see DeclarePlainFrameKind), by its entry in the kinds'
    // table; 0 for none. Kept in the room before the next field.
    uint8_t m_PlainFrameKind = 1;

public:
    // A block the node draws on and holds one count of, given back once the node is freed; null for none.
    PlayableBlock* m_HeldBlock = nullptr;

protected:
    // Names the kind as one whose frame-walk calls (worker eligibility, play state, time, its update and the
    // frame's preparation) are all the base's: a kept visiting order calls them directly for a node of exactly
    // that kind. A kind derived from it by others is not of it and keeps the virtual calls.
    template<class Kind>
    void DeclarePlainFrameKind()
    {
        static const uint8_t entry = PlayableRegisterPlainFrameKind(typeid(Kind));
        m_PlainFrameKind = entry;
    }

private:
    friend class PlayableGraph;
    friend bool PlayableConnect(Playable*, Playable*, int32_t, int32_t);
    // The base's time update, which the kept visiting order takes inline for a plain kind.
    void AdvanceTime(double delta);
    // Whether the node is of the kind its constructors declared plain.
    bool IsPlainFrameKind() const { return m_PlainFrameKind != 0 && typeid(*this) == *PlayablePlainFrameKind(m_PlainFrameKind); }
    void GrowPorts(size_t needed);
    void MarkConnectionsChanged();

    void ReleaseAnimationData();

    // Membership in the graph's playable list, in the order the nodes joined.
    Playable* m_GraphPrevious = nullptr;
    Playable* m_GraphNext = nullptr;
    PlayablePorts* m_Ports;
    IAnimatedPropertyEvaluator* m_AnimationData = nullptr;
    double m_Time = 0.0;
    double m_PreviousTime = 0.0;
    double m_Duration = std::numeric_limits<double>::max();
    double m_Speed = 1.0;
    int32_t m_PlayState = kPlayablePlaying;
    bool m_Enabled = true;
    int32_t m_OutputKind;
    PlayableHandleRecord* m_Handle = nullptr;
    PlayableGraph* m_Graph = nullptr;
    uint32_t m_Flags = kPlayableConnectionsChanged;
    int32_t m_WrapMode = kPlayableWrapNone;
    int32_t m_TraversalMode = 0;
};

inline void Playable::AdvanceTime(double delta)
{
    // Every node of every evaluated tree passes here each frame: the flags are worked on in a local and stored
    // once.
    uint32_t flags = m_Flags & ~(kPlayableLooped | kPlayableHeld);
    if ((flags & kPlayableTimeSet) == 0)
    {
        const double old = m_Time;
        m_PreviousTime = old;
        if (m_WrapMode == kPlayableWrapNone)
        {
            m_Time = std::min(old + delta, m_Duration);
            if (std::fabs(m_Time - m_Duration) <= 1e-30)
                flags |= kPlayableReachedEnd;
        }
        else
        {
            double t = old + delta;
            if (m_WrapMode == kPlayableWrapLoop && t >= m_Duration)
                t = std::fabs(m_Duration) <= 1e-6 ? 0.0 : std::fmod(t, m_Duration);
            else if (m_WrapMode == kPlayableWrapHold && t > m_Duration)
                t = m_Duration;
            m_Time = t;
            if (m_WrapMode == kPlayableWrapLoop && old >= t)
                flags |= kPlayableLooped;
            if (m_WrapMode == kPlayableWrapHold && t == m_Duration)
                flags |= kPlayableHeld;
        }
        flags |= kPlayableTimeAdvanced;
    }
    else
        flags &= ~kPlayableTimeAdvanced;
    m_Flags = flags & ~kPlayableTimeSet;
}

// Destroys and frees a node the graph owns: its own allocation, or its share of its block.
void DeletePlayable(Playable* playable, MemoryLabel label);

// Once until the next stop: a start clears the stop and end marks; a stop needs a start before it.
void PlayableOnGraphStart(Playable& playable);
void PlayableOnGraphStop(Playable& playable);

// Connects source's output port to destination's input (-1 appends an input, -1 output means port 0).
bool PlayableConnect(Playable* source, Playable* destination, int32_t destinationInput, int32_t sourceOutput);
void PlayableDisconnect(Playable& playable, int32_t inputIndex);
void PlayableDisconnectAllInputs(Playable& playable);
void PlayableDisconnectFromConsumers(Playable& playable);
