#include "Runtime/Meshes/Playable.h"

#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Meshes/PlayableGraph.h"

namespace
{
constexpr int32_t kLargestPortClass = 4;

// Free handle records per kind. Records are never freed while the process runs, so a stale handle
// always points at a live record whose version tells it apart.
struct HandleRecordPool
{
    Mutex mutex;
    dynamic_array<PlayableHandleRecord*> free{kMemDirector};
};

HandleRecordPool& Pool(PlayableHandleKind kind)
{
    static HandleRecordPool s_Pools[3];
    static const bool s_Filled = [] {
        // The node pool starts with records made up front, at version 11.
        for (int i = 0; i < 128; ++i)
        {
            PlayableHandleRecord* record = OrvixNew<PlayableHandleRecord>(kMemDirector);
            record->version = 11;
            s_Pools[kPlayableHandleNode].free.push_back(record);
        }
        return true;
    }();
    (void)s_Filled;
    return s_Pools[kind];
}
} // namespace

PlayableHandleRecord* AcquirePlayableHandleRecord(PlayableHandleKind kind, void* owner)
{
    HandleRecordPool& pool = Pool(kind);
    PlayableHandleRecord* record = nullptr;
    {
        Mutex::AutoLock lock(pool.mutex);
        if (!pool.free.empty())
        {
            record = pool.free.back();
            pool.free.pop_back();
        }
    }
    if (record == nullptr)
        record = OrvixNew<PlayableHandleRecord>(kMemDirector);
    record->owner = owner;
    return record;
}

void RetirePlayableHandleRecord(PlayableHandleKind kind, PlayableHandleRecord* record)
{
    if (record == nullptr)
        return;
    record->owner = nullptr;
    ++record->version;
    HandleRecordPool& pool = Pool(kind);
    Mutex::AutoLock lock(pool.mutex);
    pool.free.push_back(record);
}

Playable::Playable(int32_t outputKind) : m_Inputs(kMemDirector), m_Outputs(kMemDirector), m_OutputKind(outputKind)
{
    m_Inputs.reserve(4);
    m_Outputs.reserve(4);
    m_Outputs.push_back(PlayablePort());
}

Playable::~Playable()
{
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
    // Size classes hold 4, 8, 16, 32 and 64 entries; the largest doubles in place.
    size_t capacity = size_t(4) << m_PortSizeClass;
    while (capacity < needed)
    {
        if (m_PortSizeClass < kLargestPortClass)
            ++m_PortSizeClass;
        capacity *= 2;
    }
    m_Inputs.reserve(capacity);
    m_Outputs.reserve(capacity);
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
    m_Inputs.resize(static_cast<size_t>(count));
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
    m_Outputs.resize(static_cast<size_t>(count));
    return true;
}

void Playable::SetInputWeight(int32_t index, float weight)
{
    if (weight >= 0.0f && index >= 0 && index < GetInputCount())
        m_Inputs[static_cast<size_t>(index)].weight = weight;
}

float Playable::GetInputWeight(int32_t index) const
{
    return index >= 0 && index < GetInputCount() ? m_Inputs[static_cast<size_t>(index)].weight : -1.0f;
}

void Playable::SetTime(double seconds)
{
    m_Time = seconds;
    m_Flags |= kPlayableTimeSet;
    if (m_Flags & kPlayablePropagateSetTime)
        for (const PlayablePort& input : m_Inputs)
            if (input.connection && input.connection != kPlayableConnectionMarker)
                input.connection->SetTime(seconds);
}

void Playable::UpdateTime(double delta)
{
    m_Flags &= ~(kPlayableLooped | kPlayableHeld);
    if ((m_Flags & kPlayableTimeSet) == 0)
    {
        const double old = m_Time;
        m_PreviousTime = m_Time;
        if (m_WrapMode == kPlayableWrapNone)
        {
            m_Time = std::min(m_Time + delta, m_Duration);
            if (std::fabs(m_Time - m_Duration) <= 1e-30)
                m_Flags |= kPlayableReachedEnd;
        }
        else
        {
            double t = m_Time + delta;
            if (m_WrapMode == kPlayableWrapLoop && t >= m_Duration)
                t = std::fabs(m_Duration) <= 1e-6 ? 0.0 : std::fmod(t, m_Duration);
            else if (m_WrapMode == kPlayableWrapHold && t > m_Duration)
                t = m_Duration;
            m_Time = t;
            if (m_WrapMode == kPlayableWrapLoop && old >= m_Time)
                m_Flags |= kPlayableLooped;
            if (m_WrapMode == kPlayableWrapHold && m_Time == m_Duration)
                m_Flags |= kPlayableHeld;
        }
    }
    if (m_Flags & kPlayableTimeSet)
        m_Flags &= ~kPlayableTimeAdvanced;
    else
        m_Flags |= kPlayableTimeAdvanced;
    m_Flags &= ~kPlayableTimeSet;
}

bool Playable::SetInputConnection(Playable* source, int32_t index)
{
    if (index == -1)
    {
        if (m_Inputs.size() + 1 >= (size_t(4) << m_PortSizeClass))
            GrowPorts((size_t(4) << m_PortSizeClass) + 1);
        PlayablePort port;
        port.weight = 1.0f;
        port.connection = source;
        m_Inputs.push_back(port);
        MarkConnectionsChanged();
        return true;
    }
    if (index < -1 || index >= GetInputCount() || m_Inputs[static_cast<size_t>(index)].connection == kPlayableConnectionMarker)
        return false;
    m_Inputs[static_cast<size_t>(index)].connection = source;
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
    PlayablePort& port = m_Outputs[static_cast<size_t>(index)];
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
    m_Inputs[static_cast<size_t>(index)] = PlayablePort{1.0f, nullptr};
    MarkConnectionsChanged();
}

void Playable::DisconnectOutput(int32_t index)
{
    if (index < 0 || index >= GetOutputCount())
    {
        ErrorStringFormat("Attempt to disconnect invalid output (%d)", index);
        return;
    }
    m_Outputs[static_cast<size_t>(index)] = PlayablePort{1.0f, nullptr};
    MarkConnectionsChanged();
}

void Playable::ClearOutputPort(int32_t index)
{
    if (index >= 0 && index < GetOutputCount())
        m_Outputs[static_cast<size_t>(index)].connection = nullptr;
}

void Playable::Cleanup()
{
    m_CallbackIndex = 0;
    RetirePlayableHandleRecord(kPlayableHandleNode, m_Handle);
    m_Handle = nullptr;
}

bool PlayableConnect(Playable* source, Playable* destination, int32_t destinationInput, int32_t sourceOutput)
{
    if (destination && destination != kPlayableConnectionMarker)
    {
        if (source && !source->SetOutputConnection(destination, sourceOutput))
            return false;
        const bool connected = destination->SetInputConnection(source, destinationInput);
        if (!connected && source)
            source->ClearOutputPort(sourceOutput == -1 ? 0 : sourceOutput);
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
