#pragma once
// The render-thread worker: reads the client's command stream and replays each command on the real
// device. With a render thread it runs "OrvixGfxDeviceWorker"; without one the client replays display
// lists through it on the main thread. Only the worker's thread calls the real device while it runs.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"

class GfxDevice;
class GfxStreamReader;
class ThreadedStreamBuffer;
struct AtomicQueue;

// One program the main thread waits for while the render thread makes it: the source is the request's own
// copy, the result is stored at the caller's address before done is signalled.
struct GpuProgramCreationRequest
{
    GpuProgramCreationRequest(int32_t type, const ProgramSource& programSource, CreateGpuProgramOutput& creationOutput, GpuProgram** resultAddress);
    int32_t programType;
    dynamic_array<uint8_t> source;
    CreateGpuProgramOutput* output;
    GpuProgram** result;
    Semaphore done;
};

// Runs each replayed command inside a scope of the back end's (Metal: an autorelease pool per command);
// none installed runs the commands as they are.
typedef void (*GfxWorkerCommandScope)(void (*run)(void*), void* argument);
void SetGfxWorkerCommandScope(GfxWorkerCommandScope scope);

// The render thread's blocked time while it waits for commands (host clock ticks), process-wide: the
// stream calls the callback with true before the thread blocks and false once it wakes. A frame's
// render-thread time leaves it out.
void GfxWorkerIdleTimeCallback(bool beginWait);
uint64_t GetGfxWorkerIdleTicks();

// The fence after another: the count wraps from 0xFFFFFFFF to 1, as 0 means no fence.
inline uint32_t GfxNextCPUFence(uint32_t fence) { return fence == 0xFFFFFFFFu ? 1u : fence + 1u; }

class GfxDeviceWorker
{
public:
    explicit GfxDeviceWorker(ThreadedStreamBuffer* ring);
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;
    virtual ~GfxDeviceWorker(); // joins the thread (the client sent the quit command), then destroys the real device

    // The render thread's loop over the client's stream, until the quit command.
    virtual void RunLoop(GfxStreamReader& reader) { RunCommands(reader, false); }
    // An id the client never records: reported with the one before it; its payload is not read.
    virtual void ReportUnknownCommand(int32_t id, GfxStreamReader& reader);
    // Where and how urgently the render thread runs: any processor, the highest priority.
    virtual int32_t GetThreadProcessor() const { return -1; }
    virtual int32_t GetThreadPriority() const { return kThreadPriorityHighest; }

    void SetRealDevice(GfxDevice* device) { m_Device = device; }
    GfxDevice* GetRealDevice() const { return m_Device; }
    bool StartThread();
    bool IsThreaded() const { return m_Thread && m_Thread->IsRunning(); }

    // Replays commands until the quit command (ring) or the end of a display list. An unknown command is
    // reported with the one before it (known or not), and the next word is read as the next command.
    bool RunCommands(GfxStreamReader& reader, bool displayList);

    // Signalled after every command the client waits for.
    Semaphore m_CallDone;
    // Signalled after a present whose command asked for it.
    Semaphore m_PresentDone;
    // Signalled once per CPU fence passed, after the count is stored: a waiter takes signals until the
    // count reaches its fence, those of fences nobody waited for among them.
    Semaphore m_FenceDone;
    std::atomic<uint32_t> m_CompletedFence{0};

    // The real device's statistics as of the last replayed SynchronizeStats.
    void CopyStats(GfxDeviceStats& out);
    // Queues a program request; the command CreateGpuProgram makes the render thread take every queued one.
    void PushProgramRequest(GpuProgramCreationRequest* request);

private:
    static void* ThreadMain(void* worker);
    bool Execute(int32_t id, GfxStreamReader& reader);
    void ReleaseDynamicVBOChunk(GfxStreamReader& reader);
    void DrawDynamicVBOChunk(GfxStreamReader& reader);
    void ScheduleDynamicVBOJobs(GfxStreamReader& reader);
    void ScheduleGeometryJobs(GfxStreamReader& reader);
    void ProcessProgramRequests(GfxDevice& device);

    // The real chunks behind the client's recent chunk handles, by the client's chunk number: a draw names
    // the handle the main thread got, the real dynamic VBO knows its own.
    struct ChunkLink
    {
        int32_t chunk = -1;
        uint32_t frame = 0;
        DynamicVBOChunkHandle real;
        bool fromJobs = false; // batch jobs fill it: the device finishes them before the draw
    };
    static constexpr uint32_t kChunkLinks = 64;
    ChunkLink m_ChunkLinks[kChunkLinks];

    ThreadedStreamBuffer* m_Ring;
    GfxDevice* m_Device = nullptr;
    Thread* m_Thread = nullptr;
    uint32_t m_CommandsSinceRelease = 0;
    // Written by the render thread and by a main thread that plays a list in place while it owns the device.
    std::atomic<int32_t> m_LastCommand{0};
    Mutex m_StatsMutex;
    GfxDeviceStats m_Stats;
    AtomicQueue* m_ProgramRequests = nullptr;
};
