#include "Runtime/Meshes/Playable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Meshes/PlayableGraph.h"

namespace
{
constexpr int32_t kLargestPortClass = kPlayablePortClassCount - 1;

// A handle record with the link of the free stack in front. Records are never freed while the process
// runs, so a stale handle always points at a live record whose version tells it apart.
struct HandleRecordNode
{
    AtomicNode link;
    PlayableHandleRecord record;
};

AtomicStack* HandleStack(PlayableHandleKind kind)
{
    static AtomicStack* s_Stacks[3] = {CreateAtomicStack(), CreateAtomicStack(), CreateAtomicStack()};
    return s_Stacks[kind];
}

HandleRecordNode* NodeOf(PlayableHandleRecord* record)
{
    return reinterpret_cast<HandleRecordNode*>(reinterpret_cast<uint8_t*>(record) - offsetof(HandleRecordNode, record));
}

struct PortClass
{
    AtomicStack* free = CreateAtomicStack();
    uint32_t created = 0; // atomic
    uint32_t inUse = 0;   // atomic
    float growthFactor = 1.0f;
};

struct PortPools
{
    PortClass classes[kPlayablePortClassCount];
    uint32_t refillNeeded = 0; // atomic
};

PortPools& Ports()
{
    static PortPools s_Pools;
    return s_Pools;
}

PlayablePorts* CreatePorts(int32_t sizeClass)
{
    PlayablePorts* ports = OrvixNew<PlayablePorts>(kMemDirector);
    ports->sizeClass = sizeClass;
    ports->capacity = size_t(4) << sizeClass;
    ports->inputs.reserve(ports->capacity);
    ports->outputs.reserve(ports->capacity);
    return ports;
}
} // namespace

PlayableHandleRecord* AcquirePlayableHandleRecord(PlayableHandleKind kind, void* owner)
{
    HandleRecordNode* node = reinterpret_cast<HandleRecordNode*>(AtomicStackPop(HandleStack(kind)));
    if (node == nullptr)
        node = OrvixNew<HandleRecordNode>(kMemDirector);
    node->record.owner = owner;
    return &node->record;
}

void RetirePlayableHandleRecord(PlayableHandleKind kind, PlayableHandleRecord* record)
{
    if (record == nullptr)
        return;
    record->owner = nullptr;
    ++record->version;
    AtomicStackPush(HandleStack(kind), &NodeOf(record)->link);
}

void PrefillPlayableHandleRecords(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        HandleRecordNode* node = OrvixNew<HandleRecordNode>(kMemDirector);
        node->record.version = 11;
        AtomicStackPush(HandleStack(kPlayableHandleNode), &node->link);
    }
}

int32_t GetFreePlayableHandleRecordCount(PlayableHandleKind kind)
{
    // Main thread only: the stack is walked without taking its records.
    int32_t count = 0;
    for (AtomicNode* n = AtomicTaggedLoad(HandleStack(kind)->head).node; n; n = n->Next())
        ++count;
    return count;
}

PlayablePorts* PlayablePortsAcquire(int32_t sizeClass)
{
    sizeClass = std::clamp(sizeClass, 0, kLargestPortClass);
    PortClass& pool = Ports().classes[sizeClass];
    __atomic_add_fetch(&pool.inUse, 1, __ATOMIC_RELAXED);
    if (AtomicNode* node = AtomicStackPop(pool.free))
        return static_cast<PlayablePorts*>(node);
    __atomic_add_fetch(&pool.created, 1, __ATOMIC_RELAXED);
    uint32_t idle = 0;
    __atomic_compare_exchange_n(&Ports().refillNeeded, &idle, 1u, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
    return CreatePorts(sizeClass);
}

void PlayablePortsRelease(PlayablePorts* ports)
{
    if (ports == nullptr)
        return;
    ports->inputs.clear();
    ports->outputs.clear();
    PortClass& pool = Ports().classes[ports->sizeClass];
    __atomic_sub_fetch(&pool.inUse, 1, __ATOMIC_RELAXED);
    AtomicStackPush(pool.free, ports);
}

PlayablePorts* PlayablePortsGrow(PlayablePorts* ports)
{
    if (ports->sizeClass >= kLargestPortClass)
    {
        ports->capacity *= 2;
        ports->inputs.reserve(ports->capacity);
        ports->outputs.reserve(ports->capacity);
        return ports;
    }
    PlayablePorts* grown = PlayablePortsAcquire(ports->sizeClass + 1);
    grown->inputs = ports->inputs;
    grown->outputs = ports->outputs;
    PlayablePortsRelease(ports);
    return grown;
}

void PlayablePortsRefill()
{
    PortPools& pools = Ports();
    if (__atomic_load_n(&pools.refillNeeded, __ATOMIC_ACQUIRE) == 0)
        return;
    for (int32_t c = 0; c < kPlayablePortClassCount; ++c)
    {
        PortClass& pool = pools.classes[c];
        const uint32_t created = __atomic_load_n(&pool.created, __ATOMIC_RELAXED);
        if (created == 0 || !AtomicStackIsEmpty(pool.free))
            continue;
        const uint32_t add = static_cast<uint32_t>(static_cast<float>(created) * pool.growthFactor);
        for (uint32_t i = 0; i < add; ++i)
            AtomicStackPush(pool.free, CreatePorts(c));
        __atomic_add_fetch(&pool.created, add, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&pools.refillNeeded, 0u, __ATOMIC_RELEASE);
}

void PlayablePortsFreeIdle()
{
    for (PortClass& pool : Ports().classes)
        for (AtomicNode* n = AtomicStackPopAll(pool.free); n;)
        {
            PlayablePorts* ports = static_cast<PlayablePorts*>(n);
            n = n->_next;
            OrvixDelete(ports, kMemDirector);
            __atomic_sub_fetch(&pool.created, 1, __ATOMIC_RELAXED);
        }
}

PlayablePortsClassCounts PlayablePortsGetCounts(int32_t sizeClass)
{
    const PortClass& pool = Ports().classes[std::clamp(sizeClass, 0, kLargestPortClass)];
    return {__atomic_load_n(&pool.created, __ATOMIC_RELAXED), __atomic_load_n(&pool.inUse, __ATOMIC_RELAXED)};
}

bool PlayablePortsRefillRequested() { return __atomic_load_n(&Ports().refillNeeded, __ATOMIC_ACQUIRE) != 0; }

namespace
{
// Filled once per kind, at its first construction (under that kind's static guard) and before any of its
// nodes can be walked; read by the walks through the entries the nodes carry.
constexpr uint8_t kPlainFrameKindCapacity = 16;
const std::type_info* s_PlainFrameKinds[kPlainFrameKindCapacity] = {nullptr, &typeid(Playable)};
uint8_t s_PlainFrameKindCount = 2;
std::mutex s_PlainFrameKindLock;
} // namespace

uint8_t PlayableRegisterPlainFrameKind(const std::type_info& kind)
{
    std::lock_guard<std::mutex> lock(s_PlainFrameKindLock);
    for (uint8_t i = 1; i < s_PlainFrameKindCount; ++i)
        if (*s_PlainFrameKinds[i] == kind)
            return i;
    if (s_PlainFrameKindCount == kPlainFrameKindCapacity)
        return 0;
    s_PlainFrameKinds[s_PlainFrameKindCount] = &kind;
    return s_PlainFrameKindCount++;
}

const std::type_info* PlayablePlainFrameKind(uint8_t entry)
{
    return s_PlainFrameKinds[entry];
}

Playable::Playable(int32_t outputKind) : m_Ports(PlayablePortsAcquire(0)), m_OutputKind(outputKind)
{
    m_Ports->outputs.push_back(PlayablePort());
}

namespace
{
constexpr size_t kPlayableBlockHeader = (sizeof(PlayableBlock) + 15) & ~size_t(15);
}

uint8_t* PlayableBlockStorage(PlayableBlock* block)
{
    return reinterpret_cast<uint8_t*>(block) + kPlayableBlockHeader;
}

PlayableBlock* PlayableBlockCreate(size_t bytes, MemoryLabel label)
{
    void* memory = AllocateWithLabel(kPlayableBlockHeader + bytes, 16, label, kAllowFailure, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    PlayableBlock* block = new (memory) PlayableBlock();
    block->label = label;
    return block;
}

void PlayableBlockReleaseIfEmpty(PlayableBlock* block)
{
    if (block == nullptr || block->live != 0)
        return;
    FreeWithLabel(block, block->label);
}

void DeletePlayable(Playable* playable, MemoryLabel label)
{
    if (playable == nullptr)
        return;
    // The node's destructor still gives back what it drew from the block.
    PlayableBlock* block = playable->m_HeldBlock;
    OrvixDelete(playable, label);
    if (block == nullptr)
        return;
    --block->live;
    PlayableBlockReleaseIfEmpty(block);
}

Playable::~Playable()
{
    ReleaseAnimationData();
    PlayablePortsRelease(m_Ports);
    RetirePlayableHandleRecord(kPlayableHandleNode, m_Handle);
}

PlayableHandle Playable::GetHandle()
{
    if (m_Handle == nullptr)
        m_Handle = AcquirePlayableHandleRecord(kPlayableHandleNode, this);
    return PlayableHandle{m_Handle, m_Handle->version};
}

void Playable::GrowPorts(size_t needed)
{
    while (m_Ports->capacity < needed)
        m_Ports = PlayablePortsGrow(m_Ports);
}

void Playable::MarkConnectionsChanged()
{
    m_Flags |= kPlayableConnectionsChanged;
    if (m_Graph)
        m_Graph->MarkStructureChanged();
}

bool Playable::SetInputCount(int32_t count)
{
    if (count < 0)
    {
        ErrorString("Playable Input Count cannot be a negative number.");
        return false;
    }
    GrowPorts(static_cast<size_t>(count));
    m_Ports->inputs.resize(static_cast<size_t>(count));
    if (m_Graph)
        m_Graph->NoteShapeChange();
    return true;
}

bool Playable::SetOutputCount(int32_t count)
{
    if (count < 0)
    {
        ErrorString("Playable Output Count cannot be a negative number.");
        return false;
    }
    GrowPorts(static_cast<size_t>(count));
    m_Ports->outputs.resize(static_cast<size_t>(count));
    return true;
}

void Playable::SetInputWeight(int32_t index, float weight)
{
    if (weight >= 0.0f && index >= 0 && index < GetInputCount())
        m_Ports->inputs[static_cast<size_t>(index)].weight = weight;
}

float Playable::GetInputWeight(int32_t index) const
{
    return index >= 0 && index < GetInputCount() ? m_Ports->inputs[static_cast<size_t>(index)].weight : -1.0f;
}

void Playable::SetTime(double seconds)
{
    m_Time = seconds;
    m_Flags |= kPlayableTimeSet;
    if (m_Flags & kPlayablePropagateSetTime)
        for (const PlayablePort& input : m_Ports->inputs)
            if (input.connection && input.connection != kPlayableConnectionMarker)
                input.connection->SetTime(seconds);
}

void Playable::ForwardToInputs(void* first, void* second)
{
    for (const PlayablePort& input : m_Ports->inputs)
        if (input.connection && input.connection != kPlayableConnectionMarker)
            input.connection->ForwardToInputs(first, second);
}

void Playable::UpdateTime(double delta)
{
    AdvanceTime(delta);
}

bool Playable::SetInputConnection(Playable* source, int32_t index)
{
    if (index == -1)
    {
        if (m_Ports->inputs.size() + 1 >= m_Ports->capacity)
            GrowPorts(m_Ports->capacity + 1);
        PlayablePort port;
        port.weight = 1.0f;
        port.connection = source;
        m_Ports->inputs.push_back(port);
        MarkConnectionsChanged();
        return true;
    }
    if (index < -1 || index >= GetInputCount() || m_Ports->inputs[static_cast<size_t>(index)].connection == kPlayableConnectionMarker)
        return false;
    m_Ports->inputs[static_cast<size_t>(index)].connection = source;
    MarkConnectionsChanged();
    return true;
}

bool Playable::SetOutputConnection(Playable* destination, int32_t index)
{
    if (index == -1)
        index = 0;
    if (index < 0 || index >= GetOutputCount())
    {
        ErrorString("attempting to explicitely set an output connection to a non-existing port");
        return false;
    }
    PlayablePort& port = m_Ports->outputs[static_cast<size_t>(index)];
    if (port.connection != nullptr && port.connection != kPlayableConnectionMarker)
    {
        ErrorStringFormat("Cannot connect output %d, it is already connected, the tree topology will be invalid. Disconnect it first", index);
        return false;
    }
    port.connection = destination;
    MarkConnectionsChanged();
    return true;
}

void Playable::DisconnectInput(int32_t index)
{
    if (index < 0 || index >= GetInputCount())
    {
        ErrorStringFormat("Attempt to disconnect invalid input (%d)", index);
        return;
    }
    m_Ports->inputs[static_cast<size_t>(index)] = PlayablePort{1.0f, nullptr};
    MarkConnectionsChanged();
}

void Playable::DisconnectOutput(int32_t index)
{
    if (index < 0 || index >= GetOutputCount())
    {
        ErrorStringFormat("Attempt to disconnect invalid output (%d)", index);
        return;
    }
    m_Ports->outputs[static_cast<size_t>(index)] = PlayablePort{1.0f, nullptr};
    MarkConnectionsChanged();
}

void Playable::ClearOutputPort(int32_t index)
{
    if (index < 0 || index >= GetOutputCount())
        return;
    // The weight stays; the node's next visit still hears that its connections changed.
    m_Ports->outputs[static_cast<size_t>(index)].connection = nullptr;
    MarkConnectionsChanged();
}

void Playable::SetAnimationData(IAnimatedPropertyEvaluator* evaluator)
{
    if (evaluator == m_AnimationData)
        return;
    ReleaseAnimationData();
    m_AnimationData = evaluator;
}

void Playable::ReleaseAnimationData()
{
    if (m_AnimationData == nullptr)
        return;
    if (IAnimation* animation = GetAnimationInterface())
        animation->DestroyAnimatedPropertyEvaluator(m_AnimationData);
    else
    {
        // The module went first; its evaluators are still freed as it would free them.
        OrvixDelete(m_AnimationData, kMemAnimation);
        m_AnimationData = nullptr;
    }
}

bool Playable::IsType(ScriptingClassPtr klass) const
{
    ScriptingClassPtr own = GetManagedClass();
    return klass != nullptr && klass == (own ? own : GetCoreModuleScriptingClasses().playable);
}

void Playable::Cleanup()
{
    ReleaseAnimationData();
    m_CallbackIndex = 0;
    RetirePlayableHandleRecord(kPlayableHandleNode, m_Handle);
    m_Handle = nullptr;
}

bool PlayableConnect(Playable* source, Playable* destination, int32_t destinationInput, int32_t sourceOutput)
{
    if (destination && destination != kPlayableConnectionMarker)
    {
        const int32_t port = sourceOutput == -1 ? 0 : sourceOutput;
        // A refused input puts back what the output port held (a marker stays a marker).
        Playable* const held = source && port >= 0 && port < source->GetOutputCount() ? source->GetOutputPort(port).connection : nullptr;
        if (source && !source->SetOutputConnection(destination, sourceOutput))
            return false;
        const bool connected = destination->SetInputConnection(source, destinationInput);
        if (!connected && source)
            source->m_Ports->outputs[static_cast<size_t>(port)].connection = held;
        return connected;
    }
    if (source == nullptr || destination == nullptr)
        return true;
    return source->SetOutputConnection(kPlayableConnectionMarker, sourceOutput);
}

void PlayableDisconnect(Playable& playable, int32_t inputIndex)
{
    if (inputIndex < 0 || inputIndex >= playable.GetInputCount())
    {
        ErrorStringFormat("Attempt to disconnect invalid input (%d)", inputIndex);
        return;
    }
    Playable* connected = playable.GetInput(inputIndex).connection;
    playable.DisconnectInput(inputIndex);
    if (connected && connected != kPlayableConnectionMarker)
        connected->ClearOutputPort(0);
}

void PlayableDisconnectAllInputs(Playable& playable)
{
    for (int32_t i = 0; i < playable.GetInputCount(); ++i)
        if (playable.GetInput(i).connection)
            PlayableDisconnect(playable, i);
}

void PlayableDisconnectFromConsumers(Playable& playable)
{
    for (int32_t o = 0; o < playable.GetOutputCount(); ++o)
    {
        Playable* consumer = playable.GetOutputPort(o).connection;
        if (consumer == nullptr || consumer == kPlayableConnectionMarker)
            continue;
        for (int32_t i = 0; i < consumer->GetInputCount(); ++i)
            if (consumer->GetInput(i).connection == &playable)
            {
                PlayableDisconnect(*consumer, i);
                break;
            }
    }
}

void PlayableOnGraphStart(Playable& playable)
{
    if (playable.GetFlags() & kPlayableStartReported)
        return;
    playable.OnGraphStart();
    playable.SetFlags((playable.GetFlags() & ~(kPlayableStopReported | kPlayableReachedEnd)) | kPlayableStartReported);
}

void PlayableOnGraphStop(Playable& playable)
{
    if ((playable.GetFlags() & (kPlayableStartReported | kPlayableStopReported)) != kPlayableStartReported)
        return;
    playable.OnGraphStop();
    playable.SetFlags((playable.GetFlags() & ~kPlayableStartReported) | kPlayableStopReported);
}
