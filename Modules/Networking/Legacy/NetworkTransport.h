#pragma once
// The engine's low-level network transport: a manager of hosts, each with its connections and outgoing
// queue, a worker thread, pooled packets and messages. Nothing in this engine creates the manager; what is
// here is what its teardown and the connection reset rely on, so that a transport built later fits them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/ThreadsafeLinearAllocator.h"
#include "Runtime/Foundation/Threads/Semaphore.h"

class NetworkTransportPool;

// A packet is shared by the messages that carry it; it returns to its pool when the last goes.
struct NetworkTransportPacket
{
    std::atomic<int32_t> references{0};
    NetworkTransportPool* pool = nullptr;
    NetworkTransportPacket* nextFree = nullptr;
    uint16_t size = 0;
    uint8_t bytes[1472] = {};
};
void NetworkTransportReleasePacket(NetworkTransportPacket* packet);

// Fixed blocks of packets with a count of those handed out.
class NetworkTransportPool
{
public:
    explicit NetworkTransportPool(size_t capacity);
    ~NetworkTransportPool();
    NetworkTransportPool(const NetworkTransportPool&) = delete;
    NetworkTransportPool& operator=(const NetworkTransportPool&) = delete;

    // Null when every block is out; the packet starts with one reference.
    NetworkTransportPacket* Acquire();
    void Return(NetworkTransportPacket* packet);
    int32_t HandedOut() const { return m_HandedOut.load(std::memory_order_acquire); }

private:
    std::vector<std::unique_ptr<NetworkTransportPacket>> m_Blocks;
    std::mutex m_Mutex;
    NetworkTransportPacket* m_Free = nullptr;
    std::atomic<int32_t> m_HandedOut{0};
};

// Unbounded single-producer single-consumer queue of pointers: 16-byte nodes (next, value), a cache of
// consumed nodes, new ones taken 16-byte aligned under the transport's label; the shared item count moves
// with every enqueue and dequeue (the queue's own count when it is given none).
class NetworkTransportQueue
{
public:
    explicit NetworkTransportQueue(std::atomic<int32_t>* sharedCount = nullptr);
    ~NetworkTransportQueue();
    NetworkTransportQueue(const NetworkTransportQueue&) = delete;
    NetworkTransportQueue& operator=(const NetworkTransportQueue&) = delete;

    void Enqueue(void* value);
    // False when empty.
    bool Dequeue(void*& value);
    int32_t NodeCount() const { return m_Nodes; }
    int32_t ItemCount() const { return m_Shared->load(std::memory_order_acquire); }

private:
    struct alignas(16) Node
    {
        std::atomic<Node*> next{nullptr};
        void* value = nullptr;
    };
    Node* NewNode();

    Node* m_Head = nullptr;                 // consumer side: the node before the first item
    std::atomic<Node*> m_Tail{nullptr};     // producer side
    Node* m_CacheFirst = nullptr;           // consumed nodes the producer takes again
    std::atomic<Node*> m_CacheUntil{nullptr};
    std::atomic<int32_t> m_OwnCount{0};
    std::atomic<int32_t>* m_Shared;
    int32_t m_Nodes = 0;
};

// A message on a host's outgoing queue: a pooled header, with or without a payload packet; kind 1 came from
// the manager's linear allocator, kind 0 from the host's free queue.
struct NetworkTransportMessage
{
    int32_t kind = 1;
    NetworkTransportPacket* payload = nullptr;
    int32_t connection = -1;
};

class NetworkTransportManager;

// One connection of a host; the close test reads the shared state through `sharedState`.
struct NetworkTransportConnection
{
    uint32_t lastSent = 0, lastReceived = 0, connectedAt = 0;
    uint32_t counters[4] = {};
    uint8_t statistics[132] = {};
    uint64_t acknowledged[8] = {}; // 512 bits
    uint16_t acknowledgedPosition = 0;
    uint16_t headerSize = 0;
    uint32_t random = 0;
    std::vector<NetworkTransportPacket*> queued, pending, partial;
    std::vector<std::vector<NetworkTransportPacket*>> channelWindows;
    std::unique_ptr<uint8_t[]> buffer;
    uint8_t bufferReleased = 0;
    std::atomic<uint32_t> sharedWord{0};
    uint8_t* statusByte = nullptr;
    int32_t state = 0;
    int32_t* sharedState = nullptr;
};

struct NetworkTransportHostConfig
{
    // 1-4 widen the per-connection header from 6 bytes to 12, 16, 20 or 24.
    int32_t headerSizeOption = 0;
    int32_t connections = 1;
    int32_t channels = 1;
};

class NetworkTransportHost
{
public:
    NetworkTransportHost(NetworkTransportManager& manager, const NetworkTransportHostConfig& config);
    ~NetworkTransportHost();
    NetworkTransportHost(const NetworkTransportHost&) = delete;
    NetworkTransportHost& operator=(const NetworkTransportHost&) = delete;

    // Queues a payload for a connection (the message holds one reference of the packet).
    bool Send(int32_t connection, NetworkTransportPacket* payload);
    void DrainOutgoing();
    void ResetConnection(NetworkTransportConnection& connection);
    NetworkTransportConnection& Connection(int32_t index) { return *m_Connections[static_cast<size_t>(index)]; }
    size_t ConnectionCount() const { return m_Connections.size(); }
    NetworkTransportPool& Packets() { return m_Packets; }
    int32_t QueuedMessages() const { return m_QueuedCount.load(); }

private:
    void ReturnMessage(NetworkTransportMessage* message);

    NetworkTransportManager& m_Manager;
    NetworkTransportHostConfig m_Config;
    std::atomic<int32_t> m_QueuedCount{0};
    NetworkTransportQueue m_Outgoing;
    NetworkTransportQueue m_FreeMessages;
    NetworkTransportPool m_Packets;
    NetworkTransportPool m_Acknowledgements;
    std::vector<std::unique_ptr<NetworkTransportConnection>> m_Connections;
    std::vector<int32_t> m_SharedStates;
    std::vector<uint8_t> m_StatusBytes;
};

// An object the manager owns besides its hosts and pools; it goes after the hosts, while the manager
// still runs.
class NetworkTransportOwnedObject
{
public:
    virtual ~NetworkTransportOwnedObject() = default;
};

class NetworkTransportManager
{
public:
    enum : int32_t
    {
        kThreadingNoWorker = 2,
    };
    // Threading mode 2 runs no worker thread; the host table has `hostSlots` slots.
    NetworkTransportManager(int32_t threadingMode, uint8_t hostSlots);
    ~NetworkTransportManager();
    NetworkTransportManager(const NetworkTransportManager&) = delete;
    NetworkTransportManager& operator=(const NetworkTransportManager&) = delete;

    // -1 when every slot is open.
    int32_t OpenHost(const NetworkTransportHostConfig& config);
    NetworkTransportHost* GetHost(int32_t slot);
    bool IsRunning() const { return m_Running.load() != 0; }
    bool WorkerRunning() const { return m_Worker.joinable(); }
    ThreadsafeLinearAllocator& MessageAllocator() { return *m_Allocators[0]; }
    void SetOwnedObject(std::unique_ptr<NetworkTransportOwnedObject> object) { m_OwnedObject = std::move(object); }
    NetworkTransportMessage* NewMessage();
    void FreeMessage(NetworkTransportMessage* message);

private:
    void WorkerLoop();

    std::atomic<int32_t> m_Running{1};
    int32_t m_ThreadingMode;
    std::thread m_Worker;
    std::atomic<bool> m_Quit{false};
    Semaphore m_WakeUp;
    struct Timing
    {
        uint32_t milliseconds = 0;
        uint32_t counters[5] = {};
    };
    std::unique_ptr<Timing> m_Timing;
    std::unique_ptr<uint8_t[]> m_Buffer;
    struct HostSlot
    {
        std::unique_ptr<NetworkTransportHost> host;
        int32_t state = 0; // 1 open
    };
    std::mutex m_HostMutex;
    std::vector<HostSlot> m_Hosts;
    std::vector<std::unique_ptr<NetworkTransportQueue>> m_MessageQueues;
    std::unique_ptr<NetworkTransportOwnedObject> m_OwnedObject;
    std::unique_ptr<ThreadsafeLinearAllocator> m_Allocators[2];
    std::unique_ptr<NetworkTransportPool> m_Pools[3];
};

// Null unless a transport was created; a created manager is published with this (and its interface set).
NetworkTransportManager* GetNetworkTransportManager();
void SetNetworkTransportManager(NetworkTransportManager* manager);
// Shut-down: clears the transport's player-loop slot, its module interface and its pause callback, then
// destroys the manager. Nothing happens without one.
void NetworkTransportCleanup();
// The same, as the module registers it with the runtime's initialise-and-clean-up registry.
void NetworkTransportRuntimeCleanup(void* userData);
// The transport's pause callback.
void NetworkTransportOnPause(bool paused);

// The transport's random source: xorshift128 seeded from the wall clock on first use.
uint32_t NetworkTransportRandom();
void NetworkTransportSeedRandom(uint32_t seconds);
// Milliseconds since the engine started.
uint32_t NetworkTransportNow();
