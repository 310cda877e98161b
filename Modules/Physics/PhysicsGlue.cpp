/*
 * Adapts the engine's services to the callbacks the physics kit expects and plugs the physics
 * manager into the frame. The kit's memory, messages and tasks go through the allocator, error
 * stream and job dispatcher, which are created on first use and shared by the process. A step is
 * followed through the completion task: it is prepared before the step starts, run by whichever
 * thread finishes the work, and waited for by the simulating thread, which runs queued jobs
 * meanwhile. The player-loop steps look the manager up on each call and do nothing without one.
 */
#include "Modules/Physics/PhysicsGlue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Modules/Physics/PhysicsManager.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

void* NovodexAllocator::allocate(size_t size, const char*, const char*, int)
{
    // The kit requires 16-byte alignment from its allocator. The type and file names it passes are
    // dropped, so its blocks are all attributed to this line.
    return AllocateWithLabel(size, 16, kMemPhysics, kAllocateOptionNone, __FILE__, __LINE__);
}

void NovodexAllocator::deallocate(void* memory) { FreeWithLabel(memory, kMemPhysics); }

void ErrorStream::reportError(PxErrorCode::Enum code, const char* message, const char* file, int line)
{
    // These two codes are dropped before any text is formatted.
    if (code == PxErrorCode::eDEBUG_WARNING || code == PxErrorCode::ePERF_WARNING)
        return;
    char text[10240];
    // snprintf cuts a message that does not fit and still ends it with a zero, so a long kit
    // message is shortened, not overrun.
    snprintf(text, sizeof(text), "[Physics.PhysX] %s", message ? message : "");
    // Debug information is a plain log line, once; only the other codes are errors.
    if (code == PxErrorCode::eDEBUG_INFO)
    {
        ReportLogMessage(text, 0, "", 0, kLogModeLog, 0);
        return;
    }
    ReportLogMessage(text, 0, file ? file : "", line, kLogModeError, 0);
}

namespace
{
void RunKitTask(void* data)
{
    PxBaseTask* task = static_cast<PxBaseTask*>(data);
    task->run();
    // Release comes last because the kit may reuse or free the task from then on; it also lets the
    // task that follows become ready.
    task->release();
}
} // namespace

void PhysxJobDispatcher::submitTask(PxBaseTask& task)
{
    // Without a job queue the task runs here, inside the kit's own call, so the step still makes
    // progress on one thread.
    if (!IsJobQueueCreated())
    {
        RunKitTask(&task);
        return;
    }
    JobCompletionFence fence = {nullptr, 0};
    // A job that could not be scheduled runs here instead. Dropping it would leave the completion
    // task waiting for a reference that never goes.
    if (!ScheduleJob(fence, &RunKitTask, &task, kJobReleaseImmediately))
        RunKitTask(&task);
    // Nobody waits for the fence: the completion task is the only wait.
    JobCompletionFenceClear(fence);
}

uint32_t PhysxJobDispatcher::getWorkerCount() const
{
    // The added one stands for the simulating thread, which runs jobs while it waits: 3 workers
    // report 4, and no queue reports 1, never 0.
    return static_cast<uint32_t>((IsJobQueueCreated() ? GetJobQueueWorkerCount() : 0) + 1);
}

MemoryStream::MemoryStream(MemoryLabel label) : m_OwnsBuffer(true), m_Label(label) {}

MemoryStream::MemoryStream(const void* bytes, uint32_t size, MemoryLabel label)
    : m_OwnsBuffer(bytes == nullptr), m_Label(label), m_Size(size), m_Capacity(size)
{
    // The const is cast away but write does not touch the caller's bytes: size equals capacity
    // here, so the first write moves to an owned buffer.
    if (bytes)
        m_Buffer = static_cast<uint8_t*>(const_cast<void*>(bytes));
    else if (size > 0)
    {
        m_Buffer = static_cast<uint8_t*>(AllocateWithLabel(size, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
        // A fresh buffer starts as zeros and already counts as written: GetSize returns the full
        // size, and write appends after it. If the allocation fails the stream is empty.
        if (m_Buffer)
            memset(m_Buffer, 0, size);
        else
            m_Size = m_Capacity = 0;
    }
}

MemoryStream::~MemoryStream()
{
    if (m_OwnsBuffer)
        FreeWithLabel(m_Buffer, m_Label);
}

uint32_t MemoryStream::write(const void* source, uint32_t count)
{
    // The sum is taken in 64 bits so it cannot wrap. An exact fit grows as well: 96 bytes after
    // 4000 in a capacity of 4096 reallocates.
    if (static_cast<uint64_t>(m_Size) + count >= m_Capacity)
    {
        // Small writes add 4096 bytes, larger ones twice their size, so the new capacity holds the
        // data: from empty, 10 bytes give 4096 and 5000 give 10000.
        const uint64_t grown = static_cast<uint64_t>(m_Capacity) + (count <= 4096 ? 4096u : 2ull * count);
        if (grown > 0xffffffffull)
            return 0;
        uint8_t* buffer = static_cast<uint8_t*>(AllocateWithLabel(static_cast<size_t>(grown), 16, m_Label, kAllocateOptionNone, __FILE__, __LINE__));
        if (!buffer)
            return 0;
        if (m_Size)
            memcpy(buffer, m_Buffer, m_Size);
        // Bytes wrapped for a caller are left to that caller; from here on the stream owns its
        // buffer.
        if (m_OwnsBuffer)
            FreeWithLabel(m_Buffer, m_Label);
        m_Buffer = buffer;
        m_OwnsBuffer = true;
        m_Capacity = static_cast<uint32_t>(grown);
    }
    memcpy(m_Buffer + m_Size, source, count);
    m_Size += count;
    return count;
}

uint32_t MemoryStream::read(void* destination, uint32_t count)
{
    // Only written bytes are read: the rest of the capacity holds nothing.
    const uint32_t left = m_Size > m_ReadPosition ? m_Size - m_ReadPosition : 0;
    // Asking for 100 bytes with 30 left copies 30 and returns 30; at the end the result is 0.
    const uint32_t n = std::min(count, left);
    if (n)
        memcpy(destination, m_Buffer + m_ReadPosition, n);
    m_ReadPosition += n;
    return n;
}

void PrepareCompletionTask(CompletionTask& task, PxScene& scene)
{
    // Gives the task one reference, held by the caller. The kit adds its own during simulate, and
    // the task cannot run until both are gone. Done is cleared here, before the step starts, or
    // the wait would see the previous step's result.
    task.setContinuation(*scene.getTaskManager(), nullptr);
    task.m_Scene = &scene;
    task.m_Done.store(false, std::memory_order_release);
}

bool WaitForCompletionTask(CompletionTask& task)
{
    // Helping with queued jobs matters when the workers are busy: the kit's own tasks may be among
    // them. With nothing to run, the thread yields and looks again.
    while (!task.IsDone())
        if (!IsJobQueueCreated() || !ExecuteOneJobIfAny())
            ThreadYieldProcessor();
    return true;
}

namespace
{
// One task serves every step; it lives from static initialisation to program exit.
CompletionTask s_CompletionTask;
} // namespace

CompletionTask& GetCompletionTask() { return s_CompletionTask; }

NovodexAllocator& GetPhysicsAllocator()
{
    static NovodexAllocator s_Allocator;
    return s_Allocator;
}

ErrorStream& GetPhysicsErrorStream()
{
    static ErrorStream s_Stream;
    return s_Stream;
}

PhysxJobDispatcher& GetPhysicsJobDispatcher()
{
    static PhysxJobDispatcher s_Dispatcher;
    return s_Dispatcher;
}

PxCookingParams MakeCookingParams()
{
    PxTolerancesScale scale;
    PxCookingParams params(scale);
    params.targetPlatform = 3;
    // Derived from the tolerance scale: with a length of 1 the skin is 0.025 and the area epsilon
    // 0.06, the latter scaled by the length squared because it is an area.
    params.skinWidth = 0.025f * scale.length;
    params.areaTestEpsilon = 0.06f * scale.length * scale.length;
    params.meshSizePerformanceTradeOff = 0.55f;
    return params;
}

namespace
{
enum : int32_t
{
    kVisualDebuggerPort = 5425,
    kVisualDebuggerTimeoutMilliseconds = 10,
};

CoreString& VisualDebuggerAddress()
{
    static CoreString s_Address("127.0.0.1", kMemPhysics);
    return s_Address;
}
} // namespace

void SetVisualDebuggerAddressForTests(const char* address) { VisualDebuggerAddress().assign(address ? address : "127.0.0.1"); }

void ConnectVisualDebugger()
{
    PxPhysics* physics = GetKitPhysics();
    PxVisualDebuggerConnectionManager* connections = physics ? physics->getPvdConnectionManager() : nullptr;
    // An existing connection is kept, so calling this again for a new scene does not open a second
    // one.
    if (!connections || connections->getConnection() || !IsInteractiveRun())
        return;
    const uint32_t channels = PxVisualDebuggerConnectionFlag::eDEBUG | PxVisualDebuggerConnectionFlag::ePROFILE | PxVisualDebuggerConnectionFlag::eMEMORY;
    // A debugger that does not answer leaves no connection; the next scene creation tries again.
    if (!connections->connect(VisualDebuggerAddress().c_str(), kVisualDebuggerPort, kVisualDebuggerTimeoutMilliseconds, channels))
        return;
    if (PxVisualDebugger* debugger = physics->getVisualDebugger())
    {
        debugger->setVisualDebuggerFlag(PxVisualDebuggerFlag::eTRANSMIT_CONTACTS, true);
        debugger->setVisualDebuggerFlag(PxVisualDebuggerFlag::eTRANSMIT_SCENEQUERIES, true);
        debugger->setVisualDebuggerFlag(PxVisualDebuggerFlag::eTRANSMIT_CONSTRAINTS, true);
    }
}

bool IsVisualDebuggerConnected()
{
    PxPhysics* physics = GetKitPhysics();
    PxVisualDebugger* debugger = physics ? physics->getVisualDebugger() : nullptr;
    PxVisualDebuggerConnection* connection = debugger ? debugger->getPvdConnection() : nullptr;
    return connection && connection->isConnected();
}

void DisconnectVisualDebugger()
{
    PxPhysics* physics = GetKitPhysics();
    PxVisualDebuggerConnectionManager* connections = physics ? physics->getPvdConnectionManager() : nullptr;
    if (PxVisualDebuggerConnection* connection = connections ? connections->getConnection() : nullptr)
    {
        // Closed first, then released; the pointer is not used after that.
        connection->disconnect();
        connection->release();
    }
}

namespace
{
void PhysicsResetInterpolatedPosesStep()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // The frame's own playing flag, taken when the frame began.
    if (manager && TimeManagerIsFixedStepDue() && GetFramePlayingFlag())
        manager->ResetInterpolatedPoses();
}

void PhysicsFixedUpdateStep()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->FixedUpdate();
}

void PhysicsInterpolateStep()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager && GetWorldPlayingFlag())
        manager->Interpolate();
}
} // namespace

void InstallPhysicsPlayerLoopSteps()
{
    // The three slots belong together: simulated poses are restored before the fixed steps, the
    // step runs in the middle, and blended poses are written after it.
    SetPlayerLoopStep(kPlayerLoopPhysicsPreFixed, &PhysicsResetInterpolatedPosesStep);
    SetPlayerLoopStep(kPlayerLoopPhysicsSimulate, &PhysicsFixedUpdateStep);
    SetPlayerLoopStep(kPlayerLoopPhysicsAfterFixed, &PhysicsInterpolateStep);
}

void RemovePhysicsPlayerLoopSteps()
{
    ClearPlayerLoopStep(kPlayerLoopPhysicsPreFixed);
    ClearPlayerLoopStep(kPlayerLoopPhysicsSimulate);
    ClearPlayerLoopStep(kPlayerLoopPhysicsAfterFixed);
}
