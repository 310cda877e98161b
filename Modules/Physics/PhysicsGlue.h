#pragma once
// What the kit needs of the engine (allocator, error stream, job dispatcher, in-memory stream, the
// completion task) and the module's own start-up pieces: the player-loop steps, the raycast service,
// the controller manager and the module interface.
#include <atomic>

#include "Host/Physics/Physics.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class NovodexAllocator : public PxAllocatorCallback
{
public:
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* memory) override;
};

class ErrorStream : public PxErrorCallback
{
public:
    void reportError(PxErrorCode::Enum code, const char* message, const char* file, int line) override;
};

class PhysxJobDispatcher : public PxCpuDispatcher
{
public:
    void submitTask(PxBaseTask& task) override;
    uint32_t getWorkerCount() const override;
};

// A growable byte stream for cooking; reads stop at the written size.
class MemoryStream : public PxOutputStream, public PxInputStream
{
public:
    explicit MemoryStream(MemoryLabel label);
    // Wraps size bytes (owned by the caller), or owns a fresh buffer of that size when bytes is null.
    MemoryStream(const void* bytes, uint32_t size, MemoryLabel label);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    uint32_t write(const void* source, uint32_t count) override;
    uint32_t read(void* destination, uint32_t count) override;
    const uint8_t* GetData() const { return m_Buffer; }
    uint32_t GetSize() const { return m_Size; }
    uint32_t GetCapacity() const { return m_Capacity; }
    uint8_t* GetWritableData() { return m_Buffer; }

private:
    bool m_OwnsBuffer;
    MemoryLabel m_Label;
    uint32_t m_ReadPosition = 0;
    uint32_t m_Size = 0;
    uint32_t m_Capacity = 0;
    uint8_t* m_Buffer = nullptr;
};

// The task whose run marks the end of a step.
class CompletionTask : public PxLightCpuTask
{
public:
    // The simulating thread may prepare the task for its next step as soon as it sees it done, while the
    // runner still releases it; the kit's release only reads the continuation, atomically.
    void run() override { m_Done.store(true, std::memory_order_release); }
    const char* getName() const override { return "Completion Task"; }
    bool IsDone() const { return m_Done.load(std::memory_order_acquire); }

private:
    friend void PrepareCompletionTask(CompletionTask& task, PxScene& scene);
    std::atomic<bool> m_Done{false};
    PxScene* m_Scene = nullptr;
};

void PrepareCompletionTask(CompletionTask& task, PxScene& scene);
// Runs queued jobs on the calling thread until the task has run.
bool WaitForCompletionTask(CompletionTask& task);
CompletionTask& GetCompletionTask();

NovodexAllocator& GetPhysicsAllocator();
ErrorStream& GetPhysicsErrorStream();
PhysxJobDispatcher& GetPhysicsJobDispatcher();
PxCookingParams MakeCookingParams();

// The visual debugger, connected at each scene creation of an interactive run when something listens on
// the debugger's host; released when the scene goes.
void ConnectVisualDebugger();
bool IsVisualDebuggerConnected();
void DisconnectVisualDebugger();
// The debugger's host is the local loopback address; tests listen on another one.
void SetVisualDebuggerAddressForTests(const char* address);

void InstallPhysicsPlayerLoopSteps();
void RemovePhysicsPlayerLoopSteps();
void CreateRaycastInterface();
void DestroyRaycastInterface();

PxControllerManager* GetControllerManager();
void CreateControllerManager();
void ReleaseControllerManager();
void RecreateControllerManager();
