#include "Modules/Networking/Legacy/NetworkTransport.h"

#include <cstring>
#include <ctime>
#include <new>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
NetworkTransportManager* s_TransportManager = nullptr;
std::mutex s_RandomMutex;
bool s_RandomSeeded = false;
uint32_t s_X[4];

// The module interface a created transport publishes; no operation of it is reached through the slot.
class TransportInterface final : public INetworkTransport
{
};
TransportInterface s_Interface;

void OnPauseChanged(bool paused) { NetworkTransportOnPause(paused); }
} // namespace

// ---- packets and pools

void NetworkTransportReleasePacket(NetworkTransportPacket* packet)
{
    if (packet && packet->references.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0 && packet->pool)
        packet->pool->Return(packet);
}

NetworkTransportPool::NetworkTransportPool(size_t capacity)
{
    m_Blocks.reserve(capacity);
    for (size_t i = 0; i < capacity; ++i)
    {
        m_Blocks.push_back(std::make_unique<NetworkTransportPacket>());
        m_Blocks.back()->pool = this;
        m_Blocks.back()->nextFree = m_Free;
        m_Free = m_Blocks.back().get();
    }
}

NetworkTransportPool::~NetworkTransportPool()
{
    if (HandedOut() != 0)
        ErrorStringFormat("A network transport pool is destroyed with %d packets still out.", HandedOut());
}

NetworkTransportPacket* NetworkTransportPool::Acquire()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    NetworkTransportPacket* packet = m_Free;
    if (!packet)
        return nullptr;
    m_Free = packet->nextFree;
    packet->nextFree = nullptr;
    packet->references.store(1, std::memory_order_relaxed);
    m_HandedOut.fetch_add(1, std::memory_order_acq_rel);
    return packet;
}

void NetworkTransportPool::Return(NetworkTransportPacket* packet)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    packet->references.store(0, std::memory_order_relaxed);
    packet->nextFree = m_Free;
    m_Free = packet;
    m_HandedOut.fetch_sub(1, std::memory_order_acq_rel);
}

// ---- single-producer single-consumer queue

NetworkTransportQueue::NetworkTransportQueue(std::atomic<int32_t>* sharedCount) : m_Shared(sharedCount ? sharedCount : &m_OwnCount)
{
    Node* first = NewNode();
    m_Head = first;
    m_Tail.store(first, std::memory_order_relaxed);
    m_CacheFirst = first;
    m_CacheUntil.store(first, std::memory_order_relaxed);
}

NetworkTransportQueue::~NetworkTransportQueue()
{
    // Every node from the oldest cached one to the tail is still owned by the queue.
    for (Node* node = m_CacheFirst; node;)
    {
        Node* next = node->next.load(std::memory_order_relaxed);
        node->~Node();
        ORVIX_FREE(kMemNetworkTransport, node);
        node = next;
    }
}

NetworkTransportQueue::Node* NetworkTransportQueue::NewNode()
{
    // Consumed nodes come back first; only an empty cache allocates.
    if (m_CacheFirst != m_CacheUntil.load(std::memory_order_acquire))
    {
        Node* node = m_CacheFirst;
        m_CacheFirst = node->next.load(std::memory_order_relaxed);
        node->next.store(nullptr, std::memory_order_relaxed);
        node->value = nullptr;
        return node;
    }
    void* memory = ORVIX_MALLOC_ALIGNED(kMemNetworkTransport, sizeof(Node), 16);
    ++m_Nodes;
    return new (memory) Node();
}

void NetworkTransportQueue::Enqueue(void* value)
{
    Node* node = NewNode();
    node->value = value;
    m_Tail.load(std::memory_order_relaxed)->next.store(node, std::memory_order_release);
    m_Tail.store(node, std::memory_order_relaxed);
    m_Shared->fetch_add(1, std::memory_order_acq_rel);
}

bool NetworkTransportQueue::Dequeue(void*& value)
{
    Node* next = m_Head->next.load(std::memory_order_acquire);
    if (!next)
        return false;
    value = next->value;
    m_Head = next;
    m_CacheUntil.store(next, std::memory_order_release);
    m_Shared->fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// ---- hosts

NetworkTransportHost::NetworkTransportHost(NetworkTransportManager& manager, const NetworkTransportHostConfig& config)
    : m_Manager(manager), m_Config(config), m_Outgoing(&m_QueuedCount), m_Packets(64), m_Acknowledgements(16)
{
    const int32_t count = config.connections > 0 ? config.connections : 1;
    m_SharedStates.assign(static_cast<size_t>(count), 0);
    m_StatusBytes.assign(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i)
    {
        m_Connections.push_back(std::make_unique<NetworkTransportConnection>());
        NetworkTransportConnection& c = *m_Connections.back();
        c.sharedState = &m_SharedStates[static_cast<size_t>(i)];
        c.statusByte = &m_StatusBytes[static_cast<size_t>(i)];
        c.channelWindows.resize(static_cast<size_t>(config.channels > 0 ? config.channels : 1));
        ResetConnection(c);
    }
}

NetworkTransportHost::~NetworkTransportHost()
{
    DrainOutgoing();
    // Connections not closed by their peer give their packets back and are reset.
    for (auto& connection : m_Connections)
    {
        if (*connection->sharedState != 1)
        {
            for (NetworkTransportPacket* p : connection->queued)
                NetworkTransportReleasePacket(p);
            for (NetworkTransportPacket* p : connection->pending)
                NetworkTransportReleasePacket(p);
            for (NetworkTransportPacket* p : connection->partial)
                NetworkTransportReleasePacket(p);
            for (auto& window : connection->channelWindows)
                for (NetworkTransportPacket* p : window)
                    NetworkTransportReleasePacket(p);
            connection->queued.clear();
            connection->pending.clear();
            connection->partial.clear();
            for (auto& window : connection->channelWindows)
                window.clear();
            ResetConnection(*connection);
        }
        for (NetworkTransportPacket* p : connection->queued)
            NetworkTransportReleasePacket(p);
        connection->queued.clear();
    }
    m_Connections.clear();
    void* value = nullptr;
    while (m_FreeMessages.Dequeue(value))
        delete static_cast<NetworkTransportMessage*>(value);
}

bool NetworkTransportHost::Send(int32_t connection, NetworkTransportPacket* payload)
{
    if (connection < 0 || static_cast<size_t>(connection) >= m_Connections.size())
        return false;
    NetworkTransportMessage* message = nullptr;
    void* reused = nullptr;
    if (m_FreeMessages.Dequeue(reused))
        message = static_cast<NetworkTransportMessage*>(reused);
    else
        message = m_Manager.NewMessage();
    if (!message)
        return false;
    message->connection = connection;
    message->payload = payload;
    if (payload)
        payload->references.fetch_add(1, std::memory_order_acq_rel);
    m_Outgoing.Enqueue(message);
    return true;
}

void NetworkTransportHost::ReturnMessage(NetworkTransportMessage* message)
{
    if (message->kind == 1)
        m_Manager.FreeMessage(message);
    else
        m_FreeMessages.Enqueue(message);
}

void NetworkTransportHost::DrainOutgoing()
{
    void* value = nullptr;
    while (m_Outgoing.Dequeue(value))
    {
        NetworkTransportMessage* message = static_cast<NetworkTransportMessage*>(value);
        // A pooled header alone always goes back to the linear allocator.
        if (message->payload == nullptr)
        {
            m_Manager.FreeMessage(message);
            continue;
        }
        NetworkTransportReleasePacket(message->payload);
        message->payload = nullptr;
        ReturnMessage(message);
    }
}

void NetworkTransportHost::ResetConnection(NetworkTransportConnection& c)
{
    static const uint16_t kHeaderSizes[] = {6, 12, 16, 20, 24};
    const int32_t option = m_Config.headerSizeOption;
    c.headerSize = option >= 1 && option <= 4 ? kHeaderSizes[option] : kHeaderSizes[0];
    const uint32_t now = NetworkTransportNow();
    c.lastSent = c.lastReceived = now - 1500u;
    c.connectedAt = now;
    memset(c.counters, 0, sizeof(c.counters));
    memset(c.statistics, 0, sizeof(c.statistics));
    for (uint64_t& word : c.acknowledged)
        word = ~uint64_t(0);
    c.acknowledgedPosition = 0;
    c.random = NetworkTransportRandom();
    c.buffer.reset();
    c.bufferReleased = 1;
    uint32_t expected = c.sharedWord.load(std::memory_order_relaxed);
    while (!c.sharedWord.compare_exchange_weak(expected, 0u, std::memory_order_acq_rel))
    {
    }
    if (c.statusByte)
        *c.statusByte = 255;
    c.state = 3;
}

// ---- manager

NetworkTransportManager::NetworkTransportManager(int32_t threadingMode, uint8_t hostSlots)
    : m_ThreadingMode(threadingMode), m_Timing(std::make_unique<Timing>()), m_Buffer(std::make_unique<uint8_t[]>(1500)), m_Hosts(hostSlots)
{
    m_Allocators[0] = std::make_unique<ThreadsafeLinearAllocator>(16 * 1024, 16, "NetworkTransportMessages");
    m_Allocators[1] = std::make_unique<ThreadsafeLinearAllocator>(16 * 1024, 16, "NetworkTransportPayloads");
    for (auto& pool : m_Pools)
        pool = std::make_unique<NetworkTransportPool>(32);
    m_MessageQueues.push_back(std::make_unique<NetworkTransportQueue>());
    m_WakeUp.Create();
    if (threadingMode != kThreadingNoWorker)
        m_Worker = std::thread([this] { WorkerLoop(); });
}

void NetworkTransportManager::WorkerLoop()
{
    while (!m_Quit.load(std::memory_order_acquire))
        m_WakeUp.WaitForSignal();
}

NetworkTransportManager::~NetworkTransportManager()
{
    // 1: stop and join the worker.
    if (m_ThreadingMode != kThreadingNoWorker && m_Worker.joinable())
    {
        m_Quit.store(true, std::memory_order_release);
        m_Timing->milliseconds = NetworkTransportNow();
        memset(m_Timing->counters, 0, sizeof(m_Timing->counters));
        m_WakeUp.Signal();
        m_Worker.join();
    }
    // 2: what open hosts still mean to send goes back to the pools.
    {
        std::lock_guard<std::mutex> lock(m_HostMutex);
        for (HostSlot& slot : m_Hosts)
            if (slot.host && slot.state == 1)
                slot.host->DrainOutgoing();
    }
    // 3: buffers, the worker's record, the message queues, the hosts, the owned object.
    m_Buffer.reset();
    m_Timing.reset();
    for (auto& queue : m_MessageQueues)
    {
        void* value = nullptr;
        while (queue->Dequeue(value))
            FreeMessage(static_cast<NetworkTransportMessage*>(value));
    }
    m_MessageQueues.clear();
    {
        std::lock_guard<std::mutex> lock(m_HostMutex);
        for (HostSlot& slot : m_Hosts)
            slot.host.reset();
        m_Hosts.clear();
    }
    m_OwnedObject.reset();
    // 4: no longer running, then the allocators and pools.
    m_Running.store(0, std::memory_order_release);
    m_WakeUp.Destroy();
    for (auto& allocator : m_Allocators)
        allocator.reset();
    for (auto& pool : m_Pools)
        pool.reset();
}

int32_t NetworkTransportManager::OpenHost(const NetworkTransportHostConfig& config)
{
    std::lock_guard<std::mutex> lock(m_HostMutex);
    for (size_t i = 0; i < m_Hosts.size(); ++i)
        if (m_Hosts[i].state != 1)
        {
            m_Hosts[i].host = std::make_unique<NetworkTransportHost>(*this, config);
            m_Hosts[i].state = 1;
            return static_cast<int32_t>(i);
        }
    return -1;
}

NetworkTransportHost* NetworkTransportManager::GetHost(int32_t slot)
{
    std::lock_guard<std::mutex> lock(m_HostMutex);
    return slot >= 0 && static_cast<size_t>(slot) < m_Hosts.size() ? m_Hosts[static_cast<size_t>(slot)].host.get() : nullptr;
}

NetworkTransportMessage* NetworkTransportManager::NewMessage()
{
    void* memory = m_Allocators[0]->Allocate(sizeof(NetworkTransportMessage), alignof(NetworkTransportMessage), kMemNetworkTransport, 0, __FILE__, __LINE__);
    return memory ? new (memory) NetworkTransportMessage() : nullptr;
}

void NetworkTransportManager::FreeMessage(NetworkTransportMessage* message)
{
    message->~NetworkTransportMessage();
    m_Allocators[0]->Deallocate(message);
}

// ---- the module's globals

NetworkTransportManager* GetNetworkTransportManager() { return s_TransportManager; }

void SetNetworkTransportManager(NetworkTransportManager* manager)
{
    s_TransportManager = manager;
    SetNetworkTransportInterface(manager ? &s_Interface : nullptr);
    PlayerPauseCallbackList& pause = GetEngineCallbacks().playerPauseChanged;
    if (manager && !pause.IsRegistered(&OnPauseChanged))
        pause.Register(&OnPauseChanged);
}

void NetworkTransportCleanup()
{
    if (s_TransportManager == nullptr)
        return;
    ClearPlayerLoopStep(kPlayerLoopEmpty72);
    SetNetworkTransportInterface(nullptr);
    GetEngineCallbacks().playerPauseChanged.Unregister(&OnPauseChanged);
    delete s_TransportManager;
    s_TransportManager = nullptr;
}

void NetworkTransportRuntimeCleanup(void*) { NetworkTransportCleanup(); }

void NetworkTransportOnPause(bool paused)
{
    if (paused && s_TransportManager != nullptr && s_TransportManager->IsRunning())
        LogString("Network layer will still work after application suspends");
}

void NetworkTransportSeedRandom(uint32_t seconds)
{
    std::lock_guard<std::mutex> lock(s_RandomMutex);
    s_X[0] = seconds;
    for (int i = 1; i < 4; ++i)
        s_X[i] = 1812433253u * s_X[i - 1] + 1u;
    s_RandomSeeded = true;
}

uint32_t NetworkTransportRandom()
{
    if (!s_RandomSeeded)
        NetworkTransportSeedRandom(static_cast<uint32_t>(time(nullptr)));
    std::lock_guard<std::mutex> lock(s_RandomMutex);
    const uint32_t t = s_X[0] ^ (s_X[0] << 11);
    s_X[0] = s_X[1];
    s_X[1] = s_X[2];
    s_X[2] = s_X[3];
    s_X[3] = s_X[3] ^ (s_X[3] >> 19) ^ t ^ (t >> 8);
    return s_X[3];
}

uint32_t NetworkTransportNow() { return static_cast<uint32_t>(GetTimeSinceStartup() * 1000.0); }
