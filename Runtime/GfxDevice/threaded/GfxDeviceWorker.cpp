/*
 * Replays recorded graphics commands against the real device on a thread of its own. StartThread
 * hands the device over and waits until ThreadMain has taken it; from then on RunCommands reads an
 * id from the stream, Execute reads that command's arguments, swaps client records for the real
 * objects they stand for and calls the device. Ring space goes back to the recording side through
 * Release, either in batches or straight after certain commands, and a command that a caller waits
 * for releases first and signals a semaphore afterwards. GPU program requests travel beside the
 * ring in an atomic queue, and a small table links client vertex chunks to real ones between their
 * release and their draw. The destructor joins the thread before it deletes the device and the
 * semaphores that thread uses.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include <utility>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/AtomicQueue.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceOpsMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// How many ring commands may run before RunCommands hands their space back in one go. A release
// made by a command itself does not restart that count.
constexpr uint32_t kCommandsPerRelease = 64;
// Marks that no wait is open, so an end of wait that had no beginning adds nothing to the total.
constexpr int64_t kWorkerNotIdle = -2;
// Atomic because the total can be read from outside the render thread. Relaxed order is enough, as
// no other data is published through it.
std::atomic<uint64_t> s_IdleTicks{0};
int64_t s_IdleStart = kWorkerNotIdle; // the render thread's own
constexpr uint32_t kWorkerStackSize = 0x40000;


// Tells whether the ring space of a command is handed back at once rather than with the next
// batch. Commands such as FinishRendering are not listed because their case in Execute releases
// the ring itself, before it signals.
bool ReleasesAfter(int32_t id)
{
    switch (id)
    {
    case kGfxCmd_UpdateConstantBuffer:
    case kGfxCmd_DynamicBatchMesh:
    case kGfxCmd_SetColorSurfaceInUse:
    case kGfxCmd_SetDepthSurfaceInUse:
    case kGfxCmd_SetColorSurfaceSamplerParams:
    case kGfxCmd_SetDepthSurfaceSamplerParams:
    case kGfxCmd_FlushGPU:
    case kGfxCmd_DrawBuffersIndirect:
    case kGfxCmd_BeginRenderPassImpl:
    case kGfxCmd_NextSubPassImpl:
    case kGfxCmd_EndRenderPassImpl:
        return true;
    default:
        return false;
    }
}

// Reads a payload from the stream, makes the call with its arguments and, for a method that
// returns something, stores the value at the address the client recorded. The payload type decides
// at compile time whether there is a result and whether a caller waits for it.
template<class Payload, class Call>
void ReplayArgs(GfxStreamReader& reader, GfxDeviceWorker& worker, Call call)
{
    Payload payload;
    payload.Transfer(reader);
    using Ret = decltype(payload.Invoke(call));
    if constexpr (!std::is_void_v<Ret>)
    {
        // Unless the payload is a record, the result address follows the arguments as an item of
        // its own. It has to be read even when it turns out to be null, or the next command id
        // would be read from the wrong place.
        Ret* result = payload.result;
        if constexpr (!Payload::kRecord)
            reader.Item(result);
        Ret value = payload.Invoke(call);
        if (result)
            *result = value;
    }
    else
        payload.Invoke(call);
    if constexpr (Payload::kWaits)
    {
        // The result is already stored at this point, so the woken caller can read it. Releasing
        // before the signal means the caller also finds the ring space free when it goes on.
        reader.Release();
        worker.m_CallDone.Signal();
    }
}
// The same for a command named by its identifier (the payload's type is the tag).
template<int32_t Id, class Method>
GfxArgsPayload<Method, Id> GfxPayloadOf(Method) { return {}; }
template<class Payload, class Call>
void ReplayCommand(Payload, GfxStreamReader& reader, GfxDeviceWorker& worker, Call call) { ReplayArgs<Payload>(reader, worker, call); }
} // namespace

// Installed on the ring by ThreadMain and run on the render thread around a blocking read. A wait
// that begins at tick 1000 and ends at tick 1600 adds 600 to the idle total.
void GfxWorkerIdleTimeCallback(bool beginWait)
{
    const int64_t now = static_cast<int64_t>(PlatformMonotonicTicks());
    if (beginWait)
        s_IdleStart = now;
    else
    {
        // The second test also protects the unsigned cast: a clock that had not moved forward
        // would otherwise give zero or a huge number.
        if (s_IdleStart != kWorkerNotIdle && now > s_IdleStart)
            s_IdleTicks.fetch_add(static_cast<uint64_t>(now - s_IdleStart), std::memory_order_relaxed);
        s_IdleStart = kWorkerNotIdle;
    }
}

// The value is in raw platform ticks, not nanoseconds, and counts from the last BeginFrameStats
// command, which sets it back to zero.
uint64_t GetGfxWorkerIdleTicks() { return s_IdleTicks.load(std::memory_order_relaxed); }

// The ring is borrowed: the destructor leaves it alone, so it has to outlive the worker and its
// thread.
GfxDeviceWorker::GfxDeviceWorker(ThreadedStreamBuffer* ring) : m_Ring(ring)
{
    m_CallDone.Create();
    m_PresentDone.Create();
    m_FenceDone.Create();
    m_Stats.ResetCounters();
    m_ProgramRequests = CreateAtomicQueue(kMemThread);
}

// The source bytes are copied, so the caller's buffer may go away once this returns. The output
// and the result address are kept as pointers and must stay valid until done is signalled. A
// source with no data or no size leaves the copy empty.
GpuProgramCreationRequest::GpuProgramCreationRequest(int32_t type, const ProgramSource& programSource, CreateGpuProgramOutput& creationOutput,
    GpuProgram** resultAddress)
    : programType(type), source(kMemDynamicArray), output(&creationOutput), result(resultAddress)
{
    if (programSource.data && programSource.size)
        source.assign(programSource.data, programSource.data + programSource.size);
    done.Create();
}

// Wraps the request in a queue node. Ownership of the node passes to ProcessProgramRequests, which
// frees it with the same memory label; the request itself stays with the caller and is not freed
// there.
void GfxDeviceWorker::PushProgramRequest(GpuProgramCreationRequest* request)
{
    void* memory = AllocateWithLabel(sizeof(AtomicNode), 16, kMemThread, kAllocateOptionNone, __FILE__, __LINE__);
    AtomicNode* node = new (memory) AtomicNode();
    node->SetData(0, request);
    AtomicQueueEnqueue(m_ProgramRequests, node);
}

// Empties the queue rather than taking one entry, so commands and requests need not pair up. With
// three requests queued, the first CreateGpuProgram command can build all three, and the two
// commands after it find the queue empty and do nothing.
void GfxDeviceWorker::ProcessProgramRequests(GfxDevice& device)
{
    while (AtomicNode* node = AtomicQueueDequeue(m_ProgramRequests))
    {
        // The request pointer has to be taken out before the node that holds it is freed.
        GpuProgramCreationRequest* request = static_cast<GpuProgramCreationRequest*>(node->GetData(0));
        FreeWithLabel(node, kMemThread);
        *request->result = device.CreateGpuProgram(request->programType, ProgramSource{request->source.data(), request->source.size()}, *request->output);
        // The program and its output are written before this signal. Nothing may touch the request
        // afterwards, since the thread that waits for it is then free to destroy it.
        request->done.Signal();
    }
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    // A render thread that has left its loop is joined all the same.
    if (m_Thread)
    {
        // The join comes first because the thread uses the device, the semaphores and the request
        // queue that are torn down below. It lasts until ThreadMain returns, so the command loop
        // must have been told to quit.
        m_Thread->WaitForExit(true);
        OrvixDelete(std::exchange(m_Thread, nullptr), kMemNewDelete);
    }
    // The device goes on the thread that destroys the worker.
    SetGfxDeviceOwnerThread();
    if (m_Device)
    {
        GfxDevice* device = std::exchange(m_Device, nullptr);
        // The global pointer is cleared before the delete, so that it is not left pointing at a
        // destroyed device. A pointer to some other device is left as it is.
        if (GetRenderThreadGfxDevicePtr() == device)
            SetRenderThreadGfxDevice(nullptr);
        OrvixDelete(device, device->GetMemoryLabel());
    }
    m_CallDone.Destroy();
    m_PresentDone.Destroy();
    m_FenceDone.Destroy();
    AtomicQueueDestroy(m_ProgramRequests, kMemThread);
}

// Starts the render thread and returns once that thread owns the device. Returns false, with
// nothing changed, when there is no ring or a thread already exists, and false with the device
// back on the calling thread when the thread cannot be started.
bool GfxDeviceWorker::StartThread()
{
    if (!m_Ring || m_Thread)
        return false;
    // The thread record exists only for a client that has a render thread.
    m_Thread = OrvixNew<Thread>(kMemNewDelete);
    m_Thread->SetName("OrvixGfxDeviceWorker");
    // The caller lets go before Run, because taking the device is the first thing the new thread
    // does.
    if (m_Device)
        m_Device->ReleaseThreadOwnership();
    m_Thread->SetPriority(GetThreadPriority());
    if (!m_Thread->Run(&ThreadMain, this, kWorkerStackSize, GetThreadProcessor()))
    {
        // No render thread will take the device: the main thread holds it again, and the worker is left
        // as one that never had a thread.
        OrvixDelete(std::exchange(m_Thread, nullptr), kMemNewDelete);
        if (m_Device)
            m_Device->AcquireThreadOwnership();
        return false;
    }
    // The caller has let go of the device but stays its recorded owner until the render thread takes it:
    // a call in between would reach the real device from a thread that no longer holds its context.
    m_CallDone.WaitForSignal();
    return true;
}

// Entry point of the render thread. The order matters: take the device, record this thread as its
// owner, mark it as the render thread's, install the idle callback, and then signal, which lets
// StartThread return.
void* GfxDeviceWorker::ThreadMain(void* data)
{
    GfxDeviceWorker* worker = static_cast<GfxDeviceWorker*>(data);
    if (worker->m_Device)
        worker->m_Device->AcquireThreadOwnership();
    SetGfxDeviceOwnerThread();
    if (worker->m_Device)
    {
        if (worker->m_Device->IsThreadableDevice())
            static_cast<GfxThreadableDevice*>(worker->m_Device)->SetIsRenderThread(true);
    }
    // Set before the first read, so that time spent waiting for the very first command is counted
    // as idle too.
    worker->m_Ring->SetReaderBlockingCallback(&GfxWorkerIdleTimeCallback);
    // From here the starting thread may go on and record commands, so the setup that the client
    // relies on has to be finished above.
    worker->m_CallDone.Signal();
    GfxStreamReader reader(*worker->m_Ring);
    worker->RunLoop(reader);
    return nullptr;
}

namespace
{
// Optional hook that wraps the execution of a command. It is atomic because it may be set while
// the render thread is running: the release store pairs with the acquire load in RunCommands.
std::atomic<GfxWorkerCommandScope> s_CommandScope{nullptr};
}

// Takes effect from the next command the worker reads, since the pointer is loaded anew for each
// one. Null removes the hook.
void SetGfxWorkerCommandScope(GfxWorkerCommandScope scope) { s_CommandScope.store(scope, std::memory_order_release); }

// Runs commands from the ring or from a display list until a quit or an end mark; the loop has no
// other way out, so a display list has to end with one of them. Returns true for a quit and for
// the end of a display list, and false when the end mark came from the ring, which lets the caller
// tell an ended recording from a request to stop.
bool GfxDeviceWorker::RunCommands(GfxStreamReader& reader, bool displayList)
{
    for (;;)
    {
        int32_t id = 0;
        reader.Item(id);
        if (id == kGfxCmdQuit)
        {
            m_LastCommand.store(id, std::memory_order_relaxed);
            // Quitting is a call that its sender can wait for: the space goes back first, then the
            // semaphore is signalled, and no further command is read.
            reader.Release();
            m_CallDone.Signal();
            return true;
        }
        if (id == kGfxCmdEndRecording)
        {
            m_LastCommand.store(id, std::memory_order_relaxed);
            reader.Release();
            return displayList;
        }
        bool executed;
        if (GfxWorkerCommandScope scope = s_CommandScope.load(std::memory_order_acquire))
        {
            // The hook takes a plain function and one pointer, so what Execute needs is bundled
            // here. The bundle lives on this stack, which means the hook has to run the function
            // before it returns, and exactly once. If it did not run it, executed would stay
            // false, the command would be reported as unknown and its arguments would be taken for
            // the next id.
            struct Call
            {
                GfxDeviceWorker* worker;
                int32_t id;
                GfxStreamReader* reader;
                bool executed;
            } call = {this, id, &reader, false};
            scope([](void* argument) {
                Call& c = *static_cast<Call*>(argument);
                c.executed = c.worker->Execute(c.id, *c.reader);
            }, &call);
            executed = call.executed;
        }
        else
            executed = Execute(id, reader);
        // An id the client never records is reported and still becomes the last command; the next word is
        // read as the next command.
        if (!executed)
            ReportUnknownCommand(id, reader);
        // Commands after which a main thread waiting for ring space can go on at once.
        else if (ReleasesAfter(id))
            reader.Release();
        m_LastCommand.store(id, std::memory_order_relaxed);
        // On the ring, the 64th command since the last batch brings the count to the limit, hands
        // the space back and starts again from zero. A display list is read from its own memory,
        // where no writer waits for space, so its commands are not counted; the call that plays it
        // counts as one.
        if (!displayList && ++m_CommandsSinceRelease >= kCommandsPerRelease)
        {
            m_CommandsSinceRelease = 0;
            reader.Release();
        }
    }
}

// The reader is not used, because the length of an unknown command's arguments cannot be told.
// RunCommands stores the last command after this report, so the second number is the one that ran
// before: id 900 after id 12 prints 900 and then 12.
void GfxDeviceWorker::ReportUnknownCommand(int32_t id, GfxStreamReader&)
{
    ErrorStringFormat("Gfx command not handled: %d (Last command: %d)", id, m_LastCommand.load(std::memory_order_relaxed));
}

// Runs one command whose id has already been read. True means that the id has a case, even if the
// operation was skipped for want of a real object; false comes from the default case alone and
// leads to the error report. A case must read its whole payload before it returns early, or the
// stream falls out of step.
bool GfxDeviceWorker::Execute(int32_t id, GfxStreamReader& reader)
{
    GfxDevice& device = *m_Device;
    switch (id)
    {
// Every recorded operation the table does not give a payload of its own: its arguments, resolved.
#define GFX_WORKER_OWN_CreateBlendState ~, 1
#define GFX_WORKER_OWN_CreateDepthState ~, 1
#define GFX_WORKER_OWN_CreateStencilState ~, 1
#define GFX_WORKER_OWN_CreateRasterState ~, 1
#define GFX_WORKER_OWN_SetTextures ~, 1
#define GFX_WORKER_OWN_SetShaderResourceList ~, 1
#define GFX_WORKER_OWN_UpdateConstantBuffer ~, 1
#define GFX_WORKER_OWN_DrawBuffers ~, 1
#define GFX_WORKER_OWN_DrawBuffersIndirect ~, 1
#define GFX_WORKER_OWN_AllocRenderSurface ~, 1
#define GFX_WORKER_OWN_DeallocRenderSurface ~, 1
#define GFX_WORKER_OWN_CopyRenderSurfaceDesc ~, 1
#define GFX_WORKER_OWN_CreateColorSurface ~, 1
#define GFX_WORKER_OWN_CreateDepthSurface ~, 1
#define GFX_WORKER_OWN_DestroyRenderSurfacePlatform ~, 1
#define GFX_WORKER_OWN_AliasRenderSurface ~, 1
#define GFX_WORKER_OWN_DiscardContents ~, 1
#define GFX_WORKER_OWN_CreateBuffer ~, 1
#define GFX_WORKER_OWN_UpdateBuffer ~, 1
#define GFX_WORKER_OWN_EndBufferWrite ~, 1
#define GFX_WORKER_OWN_IssuePluginCustomBlit ~, 1
#define GFX_WORKER_OWN_SetShaderPropertiesCopied ~, 1
#define GFX_WORKER_OWN_SetShaderPropertiesShared ~, 1
#define GFX_WORKER_OWN_IssuePluginCustomTextureUpdate ~, 1
#define GFX_WORKER_OWN_UpdateComputeResources ~, 1
#define GFX_WORKER_OWN_DeleteBuffer ~, 1
#define GFX_WORKER_OWN_UploadTexture2D ~, 1
#define GFX_WORKER_OWN_UploadTextureSubData2D ~, 1
#define GFX_WORKER_OWN_UploadTextureCube ~, 1
#define GFX_WORKER_OWN_UploadTexture3D ~, 1
#define GFX_WORKER_OWN_UploadTexture2DArray ~, 1
#define GFX_WORKER_OWN_UploadTextureCubeArray ~, 1
#define GFX_WORKER_OWN_UploadSparseTextureTile ~, 1
#define GFX_WORKER_OWN_PresentFrameForEye ~, 1
#define GFX_WORKER_OWN_SetTextureName ~, 1
#define GFX_WORKER_OWN_SetRenderSurfaceName ~, 1
#define GFX_WORKER_OWN_SetBufferName ~, 1
#define GFX_WORKER_OWN_SetGpuProgramName ~, 1
#define GFX_WORKER_OWN_SetComputeProgramName ~, 1
#define GFX_WORKER_OWN_InsertCPUFence ~, 1
#define GFX_WORKER_OWN_AcquireThreadOwnership ~, 1
#define GFX_WORKER_OWN_ReleaseThreadOwnership ~, 1
#define GFX_WORKER_OWN_FinishRendering ~, 1
#define GFX_WORKER_OWN_IssuePluginEventAndData ~, 1
#define GFX_WORKER_OWN_SetComputeBufferData ~, 1
#define GFX_WORKER_OWN_CreateComputeProgram ~, 1
#define GFX_WORKER_OWN_GetComputeBufferData ~, 1
#define GFX_WORKER_OWN_SetStereoConstantBuffers ~, 1
#define GFX_WORKER_OWN_WaitForAsyncResourceUpload ~, 1
#define GFX_WORKER_OWN_DestroyComputeProgram ~, 1
#define GFX_WORKER_OWN_CreateComputeConstantBuffers ~, 1
#define GFX_WORKER_OWN_DestroyComputeConstantBuffers ~, 1
#define GFX_WORKER_OWN_UpdateComputeConstantBuffers ~, 1
#define GFX_WORKER_OWN_CreateGpuProgram ~, 1
#define GFX_WORKER_OWN_SetActiveContext ~, 1
#define GFX_WORKER_OWN_SetShadersMainThread ~, 1
#define GFX_WORKER_OWN_SetRenderTargetsImpl ~, 1
#define GFX_WORKER_OWN_BeginRenderPassImpl ~, 1
#define GFX_WORKER_OWN_NextSubPassImpl ~, 1
#define GFX_WORKER_OWN_EndRenderPassImpl ~, 1
#define GFX_WORKER_OWN_CreateGPUSkinPoseBuffer ~, 1
#define GFX_WORKER_OWN_DeleteGPUSkinPoseBuffer ~, 1
#define GFX_WORKER_OWN_ScheduleDynamicVBOGeometryJobs ~, 1
#define GFX_WORKER_OWN_ScheduleGeometryJobs ~, 1
#define GFX_WORKER_OWN_SynchronizeStats ~, 1
#define GFX_WORKER_OWN_BeginFrameStats ~, 1
#define GFX_WORKER_OWN_EndFrameStats ~, 1
#define GFX_WORKER_OWN_ReleaseAsyncCommandArg ~, 1
// The general case: the payload is derived from the signature of the device method, and its
// arguments pass through GfxResolveArg on their way to the real device. Result and waiting are
// left to ReplayArgs.
#define GFX_WORKER_CASE_0(Name, Id)                                                                                         \
    case Id:                                                                                                               \
        ReplayCommand(GfxPayloadOf<Id>(&GfxDevice::Name), reader, *this, [&](auto&&... a) { return device.Name(GfxResolveArg(std::forward<decltype(a)>(a))...); }); \
        return true;
// Expands to nothing, leaving the id to the case written by hand further down.
#define GFX_WORKER_CASE_1(Name, Id)
// Picks the variant by probing for a GFX_WORKER_OWN_ macro with the operation's name. The list
// above and the cases below have to agree: a case without its entry gives the switch two equal
// labels and fails to compile, while an entry without its case sends the id to the default and has
// it reported as unknown.
#define GFX_WORKER_CASE(Name, Id) GFX_PP_CAT(GFX_WORKER_CASE_, GFX_PP_PROBE(GFX_WORKER_OWN_##Name))(Name, Id)
// Operations in the table that have no command id produce no case at all.
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_PP_IF_COMMAND(Id, GFX_WORKER_CASE(Name, Id), )
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP

    case kGfxCmd_CreateBlendState:
    {
        // The client's record carries the description, and the real state is written back into it.
        // Commands replay in recording order, so a later command that names this record finds the
        // real state filled in. The depth, stencil and raster states work the same way.
        GfxCmdCreateState p;
        p.Transfer(reader);
        ClientBlendState* s = static_cast<ClientBlendState*>(p.proxy);
        s->real = device.CreateBlendState(s->sourceState);
        return true;
    }
    case kGfxCmd_CreateDepthState:
    {
        GfxCmdCreateState p;
        p.Transfer(reader);
        ClientDepthState* s = static_cast<ClientDepthState*>(p.proxy);
        s->real = device.CreateDepthState(s->sourceState);
        return true;
    }
    case kGfxCmd_CreateStencilState:
    {
        GfxCmdCreateState p;
        p.Transfer(reader);
        ClientStencilState* s = static_cast<ClientStencilState*>(p.proxy);
        s->real = device.CreateStencilState(s->sourceState);
        return true;
    }
    case kGfxCmd_CreateRasterState:
    {
        GfxCmdCreateState p;
        p.Transfer(reader);
        ClientRasterState* s = static_cast<ClientRasterState*>(p.proxy);
        s->real = device.CreateRasterState(s->sourceState);
        return true;
    }
    case kGfxCmd_SetTextures:
    {
        GfxCmdSetTextures p;
        p.Transfer(reader);
        device.SetTextures(p.shaderType, p.textures.count, p.textures.items);
        return true;
    }
    case kGfxCmd_SetShaderResourceList:
    {
        GfxCmdSetShaderResourceList p;
        p.Transfer(reader);
        const void* items[kMaxShaderResources];
        memcpy(items, p.items.items, p.items.count * sizeof(void*));
        device.SetShaderResourceList(p.shaderType, p.items.count, items);
        return true;
    }
    case kGfxCmd_UpdateConstantBuffer:
    {
        GfxCmdUpdateConstantBuffer p;
        p.Transfer(reader);
        // A recorded null is kept apart from recorded bytes by hasData, so the device sees a null
        // pointer when the caller gave no data.
        device.UpdateConstantBuffer(p.header.bufferNameId, static_cast<int32_t>(p.header.size), p.header.hasData ? p.data : nullptr);
        return true;
    }
    case kGfxCmd_DrawBuffers:
    {
        GfxCmdDrawBuffers p;
        p.Transfer(reader);
        // A draw that announces ranges but carries none is dropped. It still returns true, because
        // its payload has been read and the id is a known one.
        if (p.header.rangeCount > 0 && p.ranges == nullptr)
            return true;
        VertexStreamSource streams[8];
        for (int32_t i = 0; i < p.header.streamCount; ++i)
        {
            // The entry is copied out bytewise, which asks nothing of its alignment in the stream,
            // and the copy is then changed to name the real vertex buffer. The recorded bytes stay
            // as they were.
            VertexStreamSource s;
            memcpy(&s, &p.streams[i], sizeof(s));
            streams[i] = GfxResolve(s);
        }
        device.DrawBuffers(GfxResolve(p.header.indexBuffer), streams, p.header.streamCount, p.ranges, p.header.rangeCount, GfxResolve(p.header.declaration), p.header.channelMask);
        return true;
    }
    case kGfxCmd_DrawBuffersIndirect:
    {
        GfxCmdDrawBuffersIndirect p;
        p.Transfer(reader);
        VertexStreamSource streams[8];
        for (int32_t i = 0; i < p.header.streamCount; ++i)
        {
            VertexStreamSource s;
            memcpy(&s, &p.streams[i], sizeof(s));
            streams[i] = GfxResolve(s);
        }
        device.DrawBuffersIndirect(GfxResolve(p.header.indexBuffer), streams, p.header.streamCount, GfxResolve(p.header.declaration), p.header.channelMask,
            p.header.primitiveType, p.header.argsBuffer, p.header.argsOffset);
        return true;
    }
    case kGfxCmd_AllocRenderSurface:
    {
        GfxCmdAllocRenderSurface p;
        p.Transfer(reader);
        p.surface->real = device.AllocRenderSurface(p.color != 0);
        return true;
    }
    case kGfxCmd_DeallocRenderSurface:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        ClientDeviceRenderSurface* surface = static_cast<ClientDeviceRenderSurface*>(p.pointer);
        // The real surface may be missing if its allocation gave none. The client's record is
        // freed either way, and here rather than on the recording side, because commands recorded
        // earlier may still have pointed to it until now.
        if (surface->real)
            device.DeallocRenderSurface(surface->real);
        ORVIX_FREE(kMemGfxThread, surface);
        return true;
    }
    case kGfxCmd_CopyRenderSurfaceDesc:
    {
        GfxCmdSurfacePair p;
        p.Transfer(reader);
        // Both real surfaces have to exist; with one missing the copy is skipped.
        if (p.first->real && p.second->real)
            device.CopyRenderSurfaceDesc(p.first->real, p.second->real);
        return true;
    }
    case kGfxCmd_CreateColorSurface:
    case kGfxCmd_CreateDepthSurface:
    {
        // Colour and depth surfaces share one payload, and the command id decides which device
        // call is made.
        GfxCmdSurfaceFormat p;
        p.Transfer(reader);
        RenderSurfaceBase* real = p.surface->real;
        if (!real)
            return true;
        // The description the client filled in goes to the real record first.
        memcpy(static_cast<void*>(real), static_cast<const RenderSurfaceBase*>(p.surface), sizeof(RenderSurfaceBase));
        const bool created = id == kGfxCmd_CreateColorSurface ? device.CreateColorSurface(real, p.format) : device.CreateDepthSurface(real, p.format);
        if (!created)
        {
            // The failure is marked on the client's record as well as on the real one, since the
            // client looks at its own record and gets no return value from this command.
            real->flags |= kSurfaceCreateFailed;
            p.surface->flags |= kSurfaceCreateFailed;
        }
        return true;
    }
    case kGfxCmd_AliasRenderSurface:
        // Goes through ReplayArgs with the method's usual payload, so reading and waiting stay the
        // same as in a generated case; only the call differs.
        ReplayArgs<GfxArgsPayload<decltype(&GfxDevice::AliasRenderSurface)>>(reader, *this, [&](RenderSurfaceBase* surface, uint32_t sourceTextureID) {
            RenderSurfaceBase* real = GfxResolve(surface);
            // The alias is made from what the caller set on its record (the texture it will answer to among
            // them), which the real record has not seen.
            if (real)
                memcpy(static_cast<void*>(real), static_cast<const RenderSurfaceBase*>(surface), sizeof(RenderSurfaceBase));
            device.AliasRenderSurface(real, sourceTextureID);
        });
        return true;
    case kGfxCmd_DestroyRenderSurfacePlatform:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        // This destroys the real surface's platform side alone. The client's record lives on until
        // a DeallocRenderSurface command frees it.
        if (RenderSurfaceBase* real = GfxResolve(static_cast<RenderSurfaceBase*>(p.pointer)))
            device.DestroyRenderSurfacePlatform(real);
        return true;
    }
    case kGfxCmd_DiscardContents:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        RenderSurfaceHandle real = GfxResolve(static_cast<RenderSurfaceBase*>(p.pointer));
        if (real)
            device.DiscardContents(real);
        return true;
    }
    case kGfxCmd_CreateBuffer:
    {
        GfxCmdCreateBuffer p;
        p.Transfer(reader);
        p.buffer->real = device.CreateBuffer(p.buffer->GetDesc(), p.hasData ? p.data : nullptr, p.flags);
        return true;
    }
    case kGfxCmd_UpdateBuffer:
    {
        GfxCmdUpdateBuffer p;
        p.Transfer(reader);
        if (p.header.buffer->real)
            device.UpdateBuffer(p.header.buffer->real, p.header.hasData ? p.data : nullptr, p.header.flags);
        return true;
    }
    case kGfxCmd_EndBufferWrite:
    {
        // The client's written bytes arrive with this one command, so both halves of the real
        // write, begin and end, happen here around a copy.
        GfxCmdEndBufferWrite p;
        p.Transfer(reader);
        GfxBuffer* real = p.header.buffer->real;
        if (!real)
            return true;
        const uint64_t size = real->GetBufferSize();
        // In a buffer of 256 bytes, offset 192 with size 64 ends at 256 and passes, while offset
        // 192 with size 128 ends at 320 and is refused. The two single tests catch an operand so
        // large that the sum would wrap round and look small.
        if (p.header.offset + p.header.size > size || p.header.offset > size || p.header.size > size)
        {
            ErrorString("Illegal offset/size in BeginBufferWrite()");
            return true;
        }
        // A null target means the device opened no write, so there is nothing to copy and no write
        // to end.
        if (void* target = device.BeginBufferWrite(real, p.header.offset, p.header.size))
        {
            memcpy(target, p.data, p.header.size);
            device.EndBufferWrite(real, p.header.size);
        }
        return true;
    }
    case kGfxCmd_SetShaderPropertiesCopied:
    {
        GfxCmdSetShaderPropertiesCopied p;
        p.Transfer(reader);
        // The sheet is rebuilt from its flat bytes and lives for this call only. If the bytes
        // cannot be read back, the properties are not set.
        ShaderPropertySheet sheet(kMemTempAlloc);
        if (p.data && sheet.ReadFlat(static_cast<const uint8_t*>(p.data), static_cast<uint32_t>(p.size)))
            device.SetShaderPropertiesCopied(sheet);
        return true;
    }
    case kGfxCmd_SetShaderPropertiesShared:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        ShaderPropertySheet* sheet = static_cast<ShaderPropertySheet*>(p.pointer);
        device.SetShaderPropertiesShared(*sheet);
        // Gives back the reference that came with the command, so the recording side has to hold
        // one for the worker. It goes last because the device reads the sheet in the call above.
        sheet->Release();
        return true;
    }
    case kGfxCmd_IssuePluginCustomBlit:
    {
        GfxCmdPluginRecord p;
        p.Transfer(reader);
        PluginCustomBlitParams params;
        memcpy(&params, p.header.record, sizeof(params));
        // The recorded destination is a client surface. The plugin has to be given the real one,
        // so it is replaced in the local copy.
        params.destination = GfxResolve(params.destination);
        device.IssuePluginCustomBlit(reinterpret_cast<GfxPluginEventAndDataCallback>(p.header.callback), &params);
        return true;
    }
    case kGfxCmd_IssuePluginEventAndData:
    {
        GfxCmdPluginEventAndData p;
        p.Transfer(reader);
        device.IssuePluginEventAndData(reinterpret_cast<GfxPluginEventAndDataCallback>(p.callback), p.eventId, p.data);
        return true;
    }
    case kGfxCmd_SetComputeBufferData:
    {
        GfxCmdSetComputeBufferData p;
        p.Transfer(reader);
        device.SetComputeBufferData(p.buffer, p.size ? p.data : nullptr, static_cast<size_t>(p.size), static_cast<size_t>(p.offset));
        return true;
    }
    case kGfxCmd_GetComputeBufferData:
    {
        // The destination is memory of the calling thread, which waits for m_CallDone. It is
        // filled before the signal and has to stay valid until then.
        GfxCmdGetComputeBufferData p;
        p.Transfer(reader);
        device.GetComputeBufferData(p.buffer, p.destination, static_cast<size_t>(p.size), static_cast<size_t>(p.offset));
        reader.Release();
        m_CallDone.Signal();
        return true;
    }
    case kGfxCmd_SetStereoConstantBuffers:
    {
        GfxCmdSetStereoConstantBuffers p;
        p.Transfer(reader);
        device.SetStereoConstantBuffers(p.header.leftNameId, p.header.rightNameId, p.header.nameId, static_cast<int32_t>(p.header.size));
        return true;
    }
    case kGfxCmd_WaitForAsyncResourceUpload:
    {
        GfxCmdWaitForAsyncResourceUpload p;
        p.Transfer(reader);
        device.WaitForAsyncResourceUpload(p.flags, p.header.request, static_cast<int32_t>(p.header.pendingStatus), p.bufferSizeMB);
        return true;
    }
    // Compute programs and constant buffers: the real objects go into the client's records, which the
    // destructions free.
    case kGfxCmd_CreateComputeProgram:
    {
        GfxCmdCreateComputeProgram p;
        p.Transfer(reader);
        ComputeProgramHandle real = device.CreateComputeProgram(p.size ? p.code : nullptr, static_cast<size_t>(p.size));
        if (p.program)
            p.program->real = real;
        return true;
    }
    case kGfxCmd_DestroyComputeProgram:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        ClientComputeProgram* program = static_cast<ClientComputeProgram*>(p.pointer);
        if (!program)
            return true;
        if (program->real)
            device.DestroyComputeProgram(program->real);
        ORVIX_FREE(kMemGfxThread, program);
        return true;
    }
    case kGfxCmd_CreateComputeConstantBuffers:
    {
        GfxCmdComputeConstantBuffers p;
        p.Transfer(reader);
        // The arrays run in step with the client's records, and a null record keeps its place with
        // size 0. Records of 64 and 32 bytes with a null between them give the sizes 64, 0, 32,
        // and the real buffers at index 0 and 2 are stored back.
        uint32_t sizes[kGfxMaxComputeConstantBuffers];
        ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
        for (int32_t i = 0; i < p.count; ++i)
            sizes[i] = p.records[i] ? p.records[i]->size : 0;
        if (p.count > 0)
            device.CreateComputeConstantBuffers(p.count, sizes, real);
        for (int32_t i = 0; i < p.count; ++i)
            if (p.records[i])
                p.records[i]->real = real[i];
        return true;
    }
    case kGfxCmd_DestroyComputeConstantBuffers:
    {
        GfxCmdComputeConstantBuffers p;
        p.Transfer(reader);
        ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
        for (int32_t i = 0; i < p.count; ++i)
            if (p.records[i])
            {
                // The real pointer is saved before its record is freed, because the device is
                // called once for the whole array after the loop.
                real[i] = p.records[i]->real;
                ORVIX_FREE(kMemGfxThread, p.records[i]);
            }
        if (p.count > 0)
            device.DestroyComputeConstantBuffers(p.count, real);
        return true;
    }
    case kGfxCmd_UpdateComputeConstantBuffers:
    {
        GfxCmdUpdateComputeConstantBuffers p;
        p.Transfer(reader);
        // Slots keep the client's indices, since sizes, offsets and bind points are passed
        // alongside by the same position. A null record becomes a null buffer rather than shifting
        // the ones after it.
        ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
        for (int32_t i = 0; i < p.count; ++i)
            real[i] = p.records[i] ? p.records[i]->real : nullptr;
        if (p.count > 0)
            device.UpdateComputeConstantBuffers(p.count, real, p.dirtyMask, static_cast<size_t>(p.dataSize), p.dataSize ? p.data : nullptr, p.sizes,
                p.offsets, p.bindPoints);
        return true;
    }
    case kGfxCmd_IssuePluginCustomTextureUpdate:
    {
        GfxCmdPluginRecord p;
        p.Transfer(reader);
        TextureUpdateParams params;
        memcpy(&params, p.header.record, sizeof(params));
        device.IssuePluginCustomTextureUpdate(reinterpret_cast<GfxPluginTextureUpdateCallback>(p.header.callback), &params);
        return true;
    }
    case kGfxCmd_UpdateComputeResources:
    {
        GfxCmdUpdateComputeResources p;
        p.Transfer(reader);
        device.UpdateComputeResources(p.bindings);
        return true;
    }
    case kGfxCmd_DeleteBuffer:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        ThreadedBuffer* buffer = static_cast<ThreadedBuffer*>(p.pointer);
        // As with surfaces, the client's buffer record is deleted here, after the commands
        // recorded before this one, whether or not a real buffer was made.
        if (buffer->real)
            device.DeleteBuffer(buffer->real);
        OrvixDelete(buffer, kMemGfxThread);
        return true;
    }
    case kGfxCmd_UploadTextureSubData2D:
    {
        GfxCmdTextureUpload<GfxUploadSubData2D> p;
        p.Transfer(reader);
        const GfxUploadSubData2D& h = p.header;
        device.UploadTextureSubData2D(h.texture, p.data, h.size, h.mip, h.x, h.y, h.width, h.height, h.format);
        // The block is closed after the device has taken the data, as the data pointer may lead
        // into it. The other upload cases keep the same order.
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadTextureCube:
    {
        GfxCmdTextureUpload<GfxUploadCube> p;
        p.Transfer(reader);
        const GfxUploadCube& h = p.header;
        device.UploadTextureCube(h.texture, p.data, h.size, h.faceSize, h.width, h.format, h.mipCount, h.flags);
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadTexture3D:
    {
        GfxCmdTextureUpload<GfxUpload3D> p;
        p.Transfer(reader);
        const GfxUpload3D& h = p.header;
        device.UploadTexture3D(h.texture, p.data, h.size, h.width, h.height, h.depth, h.format, h.mipCount, h.flags);
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadTexture2DArray:
    {
        GfxCmdTextureUpload<GfxUpload2DArray> p;
        p.Transfer(reader);
        const GfxUpload2DArray& h = p.header;
        device.UploadTexture2DArray(h.texture, p.data, static_cast<size_t>(h.elementSize), h.width, h.height, h.depth, h.format, h.mipCount, h.flags);
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadTextureCubeArray:
    {
        GfxCmdTextureUpload<GfxUploadCubeArray> p;
        p.Transfer(reader);
        const GfxUploadCubeArray& h = p.header;
        device.UploadTextureCubeArray(h.texture, p.data, static_cast<size_t>(h.elementSize), h.width, h.cubeCount, h.format, h.mipCount, h.flags);
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadSparseTextureTile:
    {
        GfxCmdTextureUpload<GfxUploadSparseTile> p;
        p.Transfer(reader);
        const GfxUploadSparseTile& h = p.header;
        device.UploadSparseTextureTile(h.texture, h.tileX, h.tileY, h.mip, p.data, h.size, h.rowPitch);
        reader.EndBlock();
        return true;
    }
    case kGfxCmd_UploadTexture2D:
    {
        GfxCmdUploadTexture2D p;
        p.Transfer(reader);
        device.UploadTexture2D(p.texture, p.dimension, p.data, p.dataSize, p.width, p.height, p.format, p.mipCount, p.uploadFlags, p.extra);
        reader.EndBlock();
        return true;
    }
    // The real device keeps the pass and its current sub-pass, as its own calls would.
    case kGfxCmd_BeginRenderPassImpl:
    {
        GfxCmdBeginRenderPass p;
        p.Transfer(reader);
        // The surfaces in the payload are replaced in place, and must be before Setup builds from
        // them what the device receives.
        GfxResolveRenderPass(p);
        device.BeginRenderPass(p.Setup());
        return true;
    }
    case kGfxCmd_NextSubPassImpl:
        ReplayArgs<GfxArgsPayload<decltype(&GfxDevice::NextSubPassImpl)>>(reader, *this, [&] { device.NextSubPass(); });
        return true;
    case kGfxCmd_EndRenderPassImpl:
        ReplayArgs<GfxArgsPayload<decltype(&GfxDevice::EndRenderPassImpl)>>(reader, *this, [&] { device.EndRenderPass(); });
        return true;
    case kGfxCmd_SetRenderTargetsImpl:
        // The recorded targets name client surfaces, and GfxResolveTargets turns them into ones
        // the real device knows. The payload follows the Impl method's signature, while the call
        // goes to the device's SetRenderTargets.
        ReplayArgs<GfxArgsPayload<decltype(&GfxDevice::SetRenderTargetsImpl)>>(reader, *this, [&](const RenderTargetSetup& setup) {
            device.SetRenderTargets(GfxResolveTargets(setup, device));
        });
        return true;
    case kGfxCmd_PresentFrameForEye:
    {
        GfxCmdPresentFrameForEye p;
        p.Transfer(reader);
        // Eye -1 is the whole display: the device's plain present, which a stereo back end keeps apart. The
        // present count is the client's own; the worker reads past it.
        if (p.eye == -1)
            device.PresentFrame();
        else
            device.PresentFrameForEye(p.eye);
        reader.Release();
        // The signal is sent only when the recorded command asks for it, after the present has
        // been made and the ring space handed back.
        if (p.signal)
            m_PresentDone.Signal();
        return true;
    }
    case kGfxCmd_SetTextureName:
    {
        GfxCmdSetTextureName p;
        p.Transfer(reader);
        // Textures are named by id and have no client record, so there is nothing to resolve here.
        device.SetTextureName(static_cast<TextureID>(p.texture), p.name.name);
        return true;
    }
    case kGfxCmd_SetRenderSurfaceName:
    case kGfxCmd_SetBufferName:
    case kGfxCmd_SetGpuProgramName:
    case kGfxCmd_SetComputeProgramName:
    {
        // Four naming commands share this payload, and the id tells what kind of object the
        // pointer is. Surfaces, buffers and compute programs are client records and get resolved;
        // a GPU program pointer is passed on as it is.
        GfxCmdObjectName p;
        p.Transfer(reader);
        void* object = const_cast<void*>(p.header.object);
        if (id == kGfxCmd_SetRenderSurfaceName)
            device.SetRenderSurfaceName(GfxResolve(static_cast<RenderSurfaceBase*>(object)), p.name);
        else if (id == kGfxCmd_SetBufferName)
            device.SetBufferName(GfxResolve(static_cast<GfxBuffer*>(object)), p.name);
        else if (id == kGfxCmd_SetGpuProgramName)
            device.SetGpuProgramName(static_cast<GpuProgram*>(object), p.name);
        else
            device.SetComputeProgramName(GfxResolve(static_cast<ComputeProgramHandle>(object)), p.name);
        return true;
    }
    case kGfxCmd_BeginFrameStats:
        device.BeginFrameStats();
        // Idle time starts from zero together with the device's frame, so that EndFrameStats
        // subtracts waits from that frame alone.
        s_IdleTicks.store(0, std::memory_order_relaxed);
        return true;
    case kGfxCmd_EndFrameStats:
    {
        // The device has to close its frame first, because that settles the time corrected below.
        // Ticks become nanoseconds and then seconds: a render thread time of 0.016 with 5 ms of
        // waiting becomes 0.011.
        device.EndFrameStats();
        GfxDeviceStats& stats = device.GetFrameStats();
        const double idle = static_cast<double>(MachTicksToNanoseconds(s_IdleTicks.load(std::memory_order_relaxed))) * 1e-9;
        stats.renderThreadTime = static_cast<float>(static_cast<double>(stats.renderThreadTime) - idle);
        return true;
    }
    case kGfxCmd_InsertCPUFence:
    {
        // Fences are numbered in recording order on both sides; the real device is not asked.
        const uint32_t fence = GfxNextCPUFence(m_CompletedFence.load());
        reader.Release();
        // The number is stored before the signal, so a thread woken by it already sees this fence
        // as completed.
        m_CompletedFence.store(fence);
        m_FenceDone.Signal();
        return true;
    }
    case kGfxCmd_SetShadersMainThread:
    {
        GfxCmdSetShaders p;
        p.Transfer(reader);
        const ShaderPrograms programs = p.ToPrograms();
        // A threadable device takes the whole set of programs through its own entry point. Others
        // get the main thread call, with null for its last two arguments.
        if (device.IsThreadableDevice())
            static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs);
        else
            device.SetShadersMainThread(programs, nullptr, nullptr);
        device.ClearTransformChanges();
        return true;
    }
    case kGfxCmdCallDisplayList:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        // The patch values follow the list pointer in the calling stream, so they are read from
        // that reader and not from the list's. They are written into the list's own data, which
        // means a later call of the same list overwrites them with its own values.
        GfxDisplayList* list = static_cast<GfxDisplayList*>(p.pointer);
        // The call's values, resolved when it was made, go into the list before it plays.
        if (const uint32_t patchBytes = DisplayListPatchBytes(list->patches))
            if (const void* values = reader.Bytes(patchBytes))
                ApplyDisplayListPatches(list->patches, static_cast<const uint8_t*>(values), list->GetMutableData(), list->GetSize());
        // The list is played through a temporary stream over its own memory. The result is not
        // needed, since RunCommands returns true for a list however it ends; a list that calls
        // another simply nests here.
        ThreadedStreamBuffer view(list->GetData(), list->GetSize());
        GfxStreamReader listReader(view);
        RunCommands(listReader, true);
        // Drops the reference held for this call. It has to come after the replay, because the
        // view reads straight from the list's memory.
        list->Release();
        return true;
    }
    case kGfxCmd_AcquireThreadOwnership:
        // The main thread takes the device: the worker lets go of it and waits for it to come back.
        device.ReleaseThreadOwnership();
        reader.Release();
        m_CallDone.Signal();
        return true;
    case kGfxCmd_ReleaseThreadOwnership:
        // The way back: the main thread must have let go of the device by the time this runs. The
        // worker takes it and records itself as owner before the signal, so the caller does not go
        // on while ownership is still changing.
        device.AcquireThreadOwnership();
        SetGfxDeviceOwnerThread();
        reader.Release();
        m_CallDone.Signal();
        return true;
    case kGfxCmd_ReleaseAsyncCommandArg:
    {
        // The reference the main thread handed over; the real device has no part in it.
        GfxCmdPointer p;
        p.Transfer(reader);
        GfxReleaseAsyncCommandArg(static_cast<GfxDeviceAsyncCommandArg*>(p.pointer));
        return true;
    }
    case kGfxCmd_CreateGPUSkinPoseBuffer:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        static_cast<ThreadedGPUSkinPoseBuffer*>(p.pointer)->real = device.CreateGPUSkinPoseBuffer();
        return true;
    }
    case kGfxCmd_DeleteGPUSkinPoseBuffer:
    {
        GfxCmdPointer p;
        p.Transfer(reader);
        ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(p.pointer);
        if (proxy->real)
            device.DeleteGPUSkinPoseBuffer(proxy->real);
        OrvixDelete(proxy, kMemGfxThread);
        return true;
    }
    case kGfxCmdDynamicVBOReleaseChunk:
        ReleaseDynamicVBOChunk(reader);
        return true;
    case kGfxCmdDynamicVBODrawChunk:
        DrawDynamicVBOChunk(reader);
        return true;
    case kGfxCmd_ScheduleDynamicVBOGeometryJobs:
        ScheduleDynamicVBOJobs(reader);
        return true;
    case kGfxCmd_ScheduleGeometryJobs:
        ScheduleGeometryJobs(reader);
        return true;
    case kGfxCmd_SynchronizeStats:
    {
        // CopyStats reads the same snapshot from outside this thread, and the lock keeps it from
        // seeing half a copy.
        Mutex::AutoLock lock(m_StatsMutex);
        m_Stats = device.GetFrameStats();
        return true;
    }
    case kGfxCmd_FinishRendering:
        device.FinishRendering();
        reader.Release();
        m_CallDone.Signal();
        return true;
    case kGfxCmd_CreateGpuProgram:
        // The command carries no arguments, as the requests wait in the queue. Their callers are
        // woken through each request's own semaphore, so m_CallDone is not signalled.
        ProcessProgramRequests(device);
        reader.Release();
        return true;
    case kGfxCmd_SetActiveContext:
    {
        GfxCmdSetActiveContext p;
        p.Transfer(reader);
        device.SetActiveContext(p.context);
        // The back buffer surfaces are asked for again after the switch, since they depend on the
        // active context. Either client record may be null, and then that surface is not updated.
        if (p.color)
            p.color->real = device.GetBackBufferColorSurface();
        if (p.depth)
            p.depth->real = device.GetBackBufferDepthSurface();
        reader.Release();
        m_CallDone.Signal();
        return true;
    }
    default:
        return false;
    }
}

// Replays a chunk the client has filled: gets a real chunk of the same size, reads the recorded
// vertices and indices straight into it, gives it back to the device's VBO and remembers it for
// DrawDynamicVBOChunk.
void GfxDeviceWorker::ReleaseDynamicVBOChunk(GfxStreamReader& reader)
{
    GfxCmdDynamicVBOReleaseChunk p = {};
    p.TransferHeader(reader);
    const DynamicVBOChunkHandle client = p.header.handle;
    DynamicVBOChunkHandle real;
    DynamicVBO* vbo = m_Device->IsValidState() ? m_Device->GetDynamicVBO() : nullptr;
    const bool got = vbo && vbo->GetChunk(p.header.stride, p.header.vertexCount, p.header.indexCount, p.header.primitiveType, &real);
    // A chunk counts as granted if it has vertex memory and, when there are indices, index memory
    // too. With 4 vertices and no indices, a null index pointer is fine; with 6 indices it is not.
    const bool granted = got && real.vertices && (p.header.indexCount == 0 || real.indices);
    p.vertices = granted ? real.vertices : nullptr;
    p.indices = granted ? real.indices : nullptr;
    // Runs even when no chunk was granted, with null targets, so that the reader still gets past
    // the recorded data.
    p.TransferData(reader);
    // Chunk numbers share a fixed table by remainder: with 8 slots, chunks 3 and 11 would both use
    // slot 3. The slot is cleared before the outcome is known, so a chunk that was not granted
    // leaves no old link behind for its draw to find.
    ChunkLink& link = m_ChunkLinks[static_cast<uint32_t>(client.chunk) % kChunkLinks];
    link = ChunkLink();
    if (!granted)
    {
        // The VBO did hand out a chunk, but without the memory needed. It is given back with zero
        // vertices and indices used, so that it does not stay open.
        if (got)
            vbo->ReleaseChunk(real, 0, 0);
        return;
    }
    vbo->ReleaseChunk(real, p.header.vertexCount, p.header.indexCount);
    link.chunk = client.chunk;
    link.frame = client.frame;
    link.real = real;
}

void GfxDeviceWorker::DrawDynamicVBOChunk(GfxStreamReader& reader)
{
    GfxCmdDynamicVBODrawChunk p = {};
    p.Transfer(reader);
    const DynamicVBOChunkHandle& client = p.header.handle;
    if (client.chunk < 0 || !m_Device->IsValidState())
        return;
    ChunkLink& link = m_ChunkLinks[static_cast<uint32_t>(client.chunk) % kChunkLinks];
    // Comparing the frame as well as the number keeps a draw from using a chunk of another frame
    // that happens to have the same number, and the number itself tells apart chunks that share a
    // slot.
    if (link.chunk != client.chunk || link.frame != client.frame)
        return; // dropped on release, or too long ago
    // The contents of such a chunk are written by jobs, which have to be finished before the draw
    // reads them.
    if (link.fromJobs)
        m_Device->FinishDynamicVBOJob();
    if (DynamicVBO* vbo = m_Device->GetDynamicVBO())
        vbo->DrawChunk(link.real, p.header.requiredChannels, p.header.availableChannels, GfxResolve(p.header.declaration), p.params, p.header.paramCount);
}

void GfxDeviceWorker::ScheduleGeometryJobs(GfxStreamReader& reader)
{
    GfxCmdScheduleGeometryJobs p;
    p.Transfer(reader);
    // The instructions are copied because the ring space is handed back before they are used, and
    // the client may then write over it.
    dynamic_array<GeometryJobInstruction> jobs(kMemTempAlloc);
    if (p.jobs != nullptr && p.count > 0)
        jobs.assign(p.jobs, p.jobs + p.count);
    reader.Release();
    for (GeometryJobInstruction& job : jobs)
    {
        // Resolving works on the copies and on this thread, where buffer creations recorded
        // earlier have already run and filled in the real buffers.
        job.vertexBuffer = GfxResolve(job.vertexBuffer);
        job.indexBuffer = GfxResolve(job.indexBuffer);
    }
    if (!jobs.empty())
        m_Device->ScheduleGeometryJobs(p.function, jobs.data(), static_cast<int32_t>(jobs.size()));
}

void GfxDeviceWorker::ScheduleDynamicVBOJobs(GfxStreamReader& reader)
{
    GfxCmdScheduleDynamicVBOJobs p = {};
    p.Transfer(reader);
    DynamicVBOChunkHandle real;
    // Here the recorded jobs are passed on without a copy, so unlike in ScheduleGeometryJobs the
    // ring may be released only after the device call.
    m_Device->ScheduleDynamicVBOGeometryJobs(p.function, p.release, p.userData, p.jobs, p.count, p.primitiveType, &real);
    reader.Release();
    // A negative chunk number means the client has no chunk to draw later, so there is no link to
    // keep.
    if (p.handle.chunk < 0)
        return;
    ChunkLink& link = m_ChunkLinks[static_cast<uint32_t>(p.handle.chunk) % kChunkLinks];
    link = ChunkLink();
    if (real.chunk < 0 && real.vertices == nullptr)
        return; // no chunk: the jobs ran with nowhere to write, and the draw finds no link
    link.chunk = p.handle.chunk;
    link.frame = p.handle.frame;
    link.real = real;
    // Tells DrawDynamicVBOChunk to finish the jobs before it draws from this chunk.
    link.fromJobs = true;
}

// Gives the snapshot taken by the last SynchronizeStats command, not live numbers. Before the
// first one, these are the counters as the constructor reset them.
void GfxDeviceWorker::CopyStats(GfxDeviceStats& out)
{
    Mutex::AutoLock lock(m_StatsMutex);
    out = m_Stats;
}
