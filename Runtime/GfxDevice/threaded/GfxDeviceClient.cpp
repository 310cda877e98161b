/*
 * Turns device calls made on the main thread into commands that a render thread plays on the real
 * device, handing out proxies at once whose real objects follow later. Records decides, from
 * threading mode, device ownership and list recording, whether a call goes into the current stream
 * or straight to the real device. The current stream is the ring, or the list buffer between
 * BeginRecording and EndRecording. Calls that need an answer submit and then block on the worker's
 * signal. State that getters report is kept here too, so that reading it needs no wait.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/GfxDeviceOpsMacros.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// Stands in s_WaitStart for "no wait is open", so that an end without a matching begin adds no
// time.
constexpr int64_t kClientNotWaiting = -2;
// Ticks the main thread has spent blocked on a full ring since the last BeginFrameStats, which
// sets it to zero. EndFrameStats takes it off the main thread's frame time. Relaxed order is
// enough because the value is a plain sum that guards no other data.
std::atomic<uint64_t> s_WaitTicks{0};
int64_t s_WaitStart = kClientNotWaiting; // the main thread's own

// Also instantiated for void, where returning T() is legal, so Dispatch and the generated methods
// can end in the same statement whether or not the operation has a result. Pointers come back null
// and numbers as zero.
template<class T>
T Neutral()
{
    return T();
}


// Commands after which the client makes the stream visible to the render thread at once.
constexpr bool Publishes(int32_t id)
{
    // The numbers are the operation ids that Dispatch gets as its Id argument. A command whose id
    // is not listed is still written, but it stays invisible to the render thread until something
    // later submits the stream. An id missing from here therefore costs latency, not the command.
    switch (id)
    {
    case 10003: case 10008: case 10009: case 10010: case 10011: case 10034: case 10037: case 10041: case 10043: case 10044:
    case 10047: case 10048: case 10053: case 10054: case 10055: case 10056: case 10057: case 10067: case 10070: case 10073:
    case 10074: case 10082: case 10089: case 10091: case 10092: case 10093: case 10094: case 10099: case 10100: case 10101:
    case 10102: case 10103: case 10104: case 10113: case 10114: case 10115: case 10119: case 10120: case 10123: case 10137:
    case 10138: case 10149: case 10150: case 10151: case 10154: case 10162: case 10180: case 10181: case 10182: case 10185:
    case 10191: case 10192: case 10193:
        return true;
    default:
        return false;
    }
}

// The generic road of a recorded operation: its arguments as the payload; an operation that answers or
// hands over caller memory waits for the worker.
template<int32_t Id, int32_t When, class Ret, class... P, class... A>
Ret Dispatch(GfxDeviceClient& client, Ret (GfxDevice::*method)(P...), A&&... args)
{
    using Payload = GfxArgsPayload<Ret (GfxDevice::*)(P...), Id>;
    // When and the client's state together choose between the two roads: written to the stream as
    // a payload, or called on the real device further down.
    if (client.Records(When))
    {
        // A list is played later and possibly several times, so nobody would be there to receive
        // the answer. The operation is reported and skipped before anything reaches the stream,
        // and the caller gets the neutral value.
        if (Payload::kWaits && client.IsRecordingList())
        {
            ErrorStringFormat("The device operation %s waits for its result and cannot be recorded into a display list.", GetGfxCommandName(Id));
            return Neutral<Ret>();
        }
        Payload payload;
        payload.Set(args...);
        if constexpr (!std::is_void_v<Ret>)
        {
            // The worker writes the answer through this pointer into a local of the waiting call.
            // That is sound only because the call does not return before WaitForWorker has seen
            // the signal; returning earlier would leave the worker writing into a dead stack
            // frame.
            Ret result = Ret();
            Ret* slot = &result;
            payload.result = slot;
            client.Write(Id, payload);
            // A payload that is not a plain record does not carry the slot itself, so the address
            // follows as an item of its own. It has to come right after the payload and before
            // Submit, where the reading side expects it.
            if constexpr (!Payload::kRecord)
                GfxStreamWriter(client.CurrentStream()).Item(slot);
            client.Submit();
            client.WaitForWorker();
            return result;
        }
        else
        {
            client.Write(Id, payload);
            // An operation without a result can still wait, when it hands over memory of the
            // caller that must stay valid until the worker is done with it. The others at most
            // publish and go on.
            if (Payload::kWaits)
            {
                client.Submit();
                client.WaitForWorker();
            }
            else if (Publishes(Id))
                client.Publish();
        }
        return Neutral<Ret>();
    }
    // Direct road: the caller's thread may use the real device now. Proxies among the arguments
    // are replaced by the real objects behind them, since the real device knows nothing of the
    // client's records.
    GfxDevice* real = client.GetRealDevice();
    if (!real)
        return Neutral<Ret>();
    // Named by the parameters' types: a proxy held in the caller's variable still resolves, an out-argument stays one.
    return (real->*method)(GfxResolveArg(static_cast<P&&>(args))...);
}

// Finds or makes the one client object for a state description. The Create...State methods hand
// out the address of the map's element and also send it to the render thread, so the map has to
// keep its elements in place when others are added.
template<class Map, class Desc>
auto& CachedState(Map& cache, const Desc& desc, bool& inserted)
{
    // The raw bytes of the description are the key, so two descriptions share an object only if
    // they match byte for byte, padding included. A caller that leaves padding unset can get a
    // second object for the same settings.
    std::string key(reinterpret_cast<const char*>(&desc), sizeof(Desc));
    auto found = cache.find(key);
    inserted = found == cache.end();
    if (inserted)
    {
        // Value-initialised, so the pointer to the real state starts out null. It is filled
        // afterwards, by the direct path or by the render thread when the creation command reaches
        // it.
        typename Map::mapped_type state = {};
        state.sourceState = desc;
        found = cache.emplace(std::move(key), state).first;
    }
    return found->second;
}
} // namespace

// The ring calls this around each stretch in which the writer has to wait for room: true at its
// start, false at its end. A wait that begins at tick 100 and ends at tick 140 adds 40 to the sum.
void GfxClientWaitTimeCallback(bool beginWait)
{
    const int64_t now = static_cast<int64_t>(PlatformMonotonicTicks());
    if (beginWait)
        s_WaitStart = now;
    else
    {
        // Adds nothing when no begin was seen or when the clock did not advance; the second test
        // also keeps the unsigned conversion from turning a negative difference into a huge one.
        if (s_WaitStart != kClientNotWaiting && now > s_WaitStart)
            s_WaitTicks.fetch_add(static_cast<uint64_t>(now - s_WaitStart), std::memory_order_relaxed);
        s_WaitStart = kClientNotWaiting;
    }
}

uint64_t GetGfxClientWaitTicks() { return s_WaitTicks.load(std::memory_order_relaxed); }

namespace
{
// One vertex declaration cache for all clients, made by the first acquire and destroyed by the
// last release. A declaration obtained through one client is thus found by the others too.
ThreadedVertexDeclarationCache* s_SharedDeclarations = nullptr;
std::atomic<int32_t> s_SharedDeclarationReferences{0};
} // namespace

// Clients are made and destroyed on the main thread; the count is atomic all the same.
ThreadedVertexDeclarationCache* GfxClientAcquireVertexDeclarationCache()
{
    // fetch_add returns the count before the addition, so 0 means this caller is the first and has
    // to make the cache. Each acquire needs one matching release: the constructor does the one,
    // the destructor the other.
    if (s_SharedDeclarationReferences.fetch_add(1) == 0)
    {
        void* memory = AllocateWithLabel(sizeof(ThreadedVertexDeclarationCache), 16, kMemGfxDevice, kAllocateOptionNone, __FILE__, __LINE__);
        s_SharedDeclarations = new (memory) ThreadedVertexDeclarationCache();
    }
    return s_SharedDeclarations;
}

void GfxClientReleaseVertexDeclarationCache()
{
    // The value before the subtraction is compared: 1 means that this was the last reference. With
    // two clients alive, the first release sees 2 and leaves the cache alone.
    if (s_SharedDeclarationReferences.fetch_sub(1) != 1)
        return;
    OrvixDelete(s_SharedDeclarations, kMemGfxDevice);
    s_SharedDeclarations = nullptr;
}

// Sets up the streams first, then the worker that reads the ring, then the back-buffer records
// that serve as the initial render targets. No real device exists for the client yet;
// AttachRealDevice supplies it later.
GfxDeviceClient::GfxDeviceClient(MemoryLabel label, uint32_t flags, uint32_t queueCapacity) : GfxDevice(label), m_Flags(flags)
{
    // Without threading there is no ring, and operations go to the real device directly unless a
    // list is being recorded. The recording flag follows the mode here and is later switched off
    // and on by taking and giving back ownership.
    m_Threaded = GetGfxThreadingMode() != kGfxThreadingModeNonThreaded;
    m_RecordingFlag = m_Threaded;
    if (m_Threaded)
    {
        m_Ring = OrvixNew<ThreadedStreamBuffer>(kMemGfxThread, ThreadedStreamBuffer::kModeThreaded, queueCapacity, label);
        m_Ring->SetWriterBlockingCallback(&GfxClientWaitTimeCallback);
    }
    // Made in both modes, because display lists can be recorded without a render thread as well.
    // Where there is no ring this buffer is also the current stream, so that m_CurrentStream is
    // not null.
    m_ListBuffer = OrvixNew<ThreadedStreamBuffer>(kMemGfxThread, ThreadedStreamBuffer::kModeGrowable, 0u, label);
    m_CurrentStream = m_Ring ? m_Ring : m_ListBuffer;
    m_State.activeCubeFace = -1;
    m_State.activeMipLevel = m_State.activeDepthSlice = 0;
    m_State.stateChanged = 1;
    ResetMatrices();
    // The worker and the two back-buffer records come from the global allocation.
    m_Worker = OrvixNew<GfxDeviceWorker>(kMemNewDelete, m_Ring);
    m_BackBufferColor = NewSurfaceRecord(true, kMemNewDelete);
    m_BackBufferDepth = NewSurfaceRecord(false, kMemNewDelete);
    m_BackBufferColor->backBuffer = m_BackBufferDepth->backBuffer = 1;
    m_ActiveColor[0] = m_BackBufferColor;
    m_ActiveDepth = m_BackBufferDepth;
    m_Declarations = GfxClientAcquireVertexDeclarationCache();
}

// The order matters. Base resources are released while the stream still works, the render thread
// is told to quit and waited for, the worker is destroyed before the ring it reads from, and the
// back-buffer records are freed last of the surfaces, once no command can name them any more.
GfxDeviceClient::~GfxDeviceClient()
{
    m_Declarations->MergePending();
    ReleaseBaseResources();
    // Not DeleteDynamicVBO: the client's buffer comes from the global allocation, not the device's label.
    OrvixDelete(m_DynamicVBO.exchange(nullptr), kMemNewDelete);
    if (m_Threaded && m_Worker->IsThreaded())
    {
        // Submit and WaitForWorker act on the current stream. Pointing it at the ring makes the
        // quit command visible and the wait real, even if a list recording was left open; with the
        // list buffer current, WaitForWorker would return at once.
        m_CurrentStream = m_Ring;
        int32_t quit = kGfxCmdQuit;
        GfxStreamWriter(*m_Ring).Item(quit);
        Submit();
        WaitForWorker();
    }
    OrvixDelete(m_Worker, kMemNewDelete); // joins the render thread and destroys the real device
    OrvixDelete(m_Ring, kMemGfxThread);
    OrvixDelete(m_ListBuffer, kMemGfxThread);
    // Freed with the label they were allocated with in the constructor. They are plain memory from
    // NewSurfaceRecord, without a constructor run, so they are freed and not deleted.
    ORVIX_FREE(kMemNewDelete, m_BackBufferColor);
    ORVIX_FREE(kMemNewDelete, m_BackBufferDepth);
    m_BackBufferColor = m_BackBufferDepth = nullptr;
    GfxClientReleaseVertexDeclarationCache();
    m_Declarations = nullptr;
}

// Connects the client to the device that does the work. Renderer, frame limit and frame value are
// copied so that the main thread can read them without asking the device, and the two back-buffer
// records are pointed at the real back buffers. Passing null puts those three values back to fixed
// defaults.
void GfxDeviceClient::AttachRealDevice(GfxDevice* real)
{
    m_RealDevice = real;
    m_Worker->SetRealDevice(real);
    if (!real)
    {
        SetRenderer(4);
        m_MaxBufferedFrames = 1;
        m_BackendFrameValue = 0;
        return;
    }
    SetRenderer(real->GetRenderer());
    m_MaxBufferedFrames = real->GetMaxBufferedFrames();
    m_BackendFrameValue = real->GetBackendFrameValue();
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferColor)->real = real->GetBackBufferColorSurface();
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferDepth)->real = real->GetBackBufferDepthSurface();
}

// False without threading, where there is nothing to start, and otherwise whatever the worker
// reports. Until it has succeeded the worker is not threaded and the waits in this class return at
// once.
bool GfxDeviceClient::StartWorkerThread() { return m_Threaded && m_Worker->StartThread(); }

// A display list takes every R operation, and the T ones only where the render thread would have had them:
// without one they run at once. While the main thread owns the device the T ones run here too, since the
// render thread has let go of it, except into a list being recorded: run at once they would come before the
// state the list sets up for them and be missing from its replays.
bool GfxDeviceClient::Records(int32_t when) const
{
    // Worked cases: threaded and not owned, R and T are both recorded. Threaded and owned by the
    // main thread with no list open, neither is. Owned with a list open, both are. Without
    // threading and with a list open, R is recorded and T runs at once.
    const bool recording = m_RecordingFlag || m_RecordingDepth > 0;
    return ((when & kGfxWhen_R) && recording) || ((when & kGfxWhen_T) && m_Threaded && (m_OwnershipDepth == 0 || m_RecordingDepth > 0));
}

// Acts on whichever stream is current, so during a list recording it submits the list buffer and
// leaves the ring untouched. Code that has to reach the render thread regardless writes to m_Ring
// itself.
void GfxDeviceClient::Submit()
{
    m_CurrentStream->WriteSubmitData();
}

void GfxDeviceClient::Publish() { m_CurrentStream->WriteSubmitData(); }

// Blocks until the worker signals that a call is done. Returns at once while a list is being
// recorded or when no render thread runs. It must follow a submitted command that makes the worker
// raise this signal; after any other command the main thread would wait for a signal that does not
// come.
void GfxDeviceClient::WaitForWorker()
{
    if (m_CurrentStream == m_Ring && m_Worker->IsThreaded())
        m_Worker->m_CallDone.WaitForSignal();
}

// Raw zeroed memory and no constructor, so each field not set below starts as 0 or null, including
// the pointer to the real surface. Whoever frees the record has to use the same label. The 16-byte
// alignment goes with the aligned allocation call.
ClientDeviceRenderSurface* GfxDeviceClient::NewSurfaceRecord(bool color, MemoryLabel label)
{
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(ORVIX_MALLOC_ALIGNED(label, sizeof(ClientDeviceRenderSurface), 16));
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->samples = 1;
    s->dimension = 2;
    s->colorSurface = color ? 1 : 0;
    return s;
}

// Display lists.
namespace
{
// Empties the patches of each kind together with their totals. The two describe the same list and
// have to be cleared together, or a new recording would count values of the one before.
void ClearPatches(ParameterPatchList& list)
{
    for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
    {
        list.patches[kind].clear();
        list.totals[kind] = 0;
    }
}
} // namespace

// Redirects the stream to the list buffer, so that operations recorded from here on land in the
// list and not in the ring. The per-list flags start clean, because EndRecording copies them into
// the finished list.
bool GfxDeviceClient::BeginRecording()
{
    // One recording queue: a second recording would write into the first one's list.
    if (m_RecordingDepth > 0)
    {
        ErrorString("A display list is already being recorded; display-list recordings do not nest.");
        return false;
    }
    // From here on Records answers true for R operations even without a render thread, and for T
    // operations on a threaded client even while the main thread owns the device.
    ++m_RecordingDepth;
    m_ListBuffer->ResetGrowable();
    ClearPatches(m_ListPatches);
    m_ListShadersSet = false;
    m_ListNotCacheable = false;
    m_ListStencilRef = 0;
    m_IsRecording = true;
    m_CurrentStream = m_ListBuffer;
    return true;
}

// Closes the recording, wraps its bytes and what was noted about it into a display list, and plays
// that list once. The caller gets the list with a reference, or null if it cannot be repeated. The
// result is false for a recording that was not open or cannot repeat.
bool GfxDeviceClient::EndRecording(GfxDisplayList** list, const ShaderPropertySheet* sheet)
{
    if (m_RecordingDepth == 0)
    {
        ErrorString("EndRecording was called while no display list is being recorded.");
        if (list)
            *list = nullptr;
        return false;
    }
    // The list ends with a command of its own, by which the player knows where to stop, since
    // nothing in the stream describes its length. It has to be written before the size is taken
    // below.
    int32_t end = kGfxCmdEndRecording;
    GfxStreamWriter(*m_ListBuffer).Item(end);
    m_ListBuffer->WriteSubmitData();
    GfxDisplayList* made = OrvixNew<GfxDisplayList>(kMemGfxDevice, kMemGfxDevice, m_ListBuffer->GetReadBufferPointer(), m_ListBuffer->GetCurrentSize());
    // What the commands alone do not tell: which values to patch on each call, the shader stages
    // that are active at the end, and the stencil reference. CallDisplayList uses the last two to
    // bring the client's own state to where the list leaves it.
    made->patches = m_ListPatches;
    made->shadersSet = m_ListShadersSet;
    std::copy(m_ShaderStages, m_ShaderStages + kShaderTypeCount, made->stageShaders);
    made->stencilRef = m_ListStencilRef;
    // Saved before the flags are reset, and the recording is closed before the list is played.
    // Otherwise the call below would be written into the buffer the list was just made from, and
    // would mark the list itself as unrepeatable.
    const bool once = m_ListNotCacheable;
    m_ListBuffer->ResetGrowable();
    ClearPatches(m_ListPatches);
    m_ListShadersSet = m_ListNotCacheable = false;
    m_ListStencilRef = 0;
    --m_RecordingDepth;
    m_IsRecording = m_RecordingDepth > 0;
    m_CurrentStream = m_Ring ? m_Ring : m_ListBuffer;
    // The recorded commands run once now; a recording that cannot repeat is not kept.
    CallDisplayList(made, sheet);
    if (once || !list)
    {
        // Drops the creator's reference. If the call above was recorded, it holds a reference of
        // its own, so the list stays alive until the render thread has played it; if it ran
        // directly, the list is already finished with.
        made->Release();
        if (list)
            *list = nullptr;
        // A null list pointer is no failure: a repeatable recording that the caller did not want
        // to keep still returns true, having been played once.
        return !once;
    }
    *list = made;
    return true;
}

// Plays a list, through the stream or right here, with its patched values resolved for this call
// from the given sheet and the client's state. Afterwards the client's shader stages and stencil
// reference are set as the list leaves them, so that getters are right before the render thread
// gets there.
void GfxDeviceClient::CallDisplayList(GfxDisplayList* list, const ShaderPropertySheet* sheet)
{
    if (!list)
        return;
    // The worker drops the call's reference each time it plays it: a list that calls another would drop
    // it at every replay of its own, so such a recording plays once and is not kept.
    if (IsRecordingList())
        m_ListNotCacheable = true;
    if (Records(kGfxWhen_R))
    {
        // The reference keeps the list alive while the command waits in the stream. It must be
        // taken before the command is written, because the render thread may otherwise play the
        // list and drop a reference that was not yet counted.
        list->AddRef();
        GfxCmdPointer payload = {list};
        Write(kGfxCmdCallDisplayList, payload);
        // Each value is resolved once, into the stream (slices are multiples of 4 bytes).
        if (const uint32_t patchBytes = DisplayListPatchBytes(list->patches))
            if (void* values = m_CurrentStream->GetWriteDataPointer(patchBytes, 4))
                ResolveDisplayListPatches(list->patches, sheet, *this, static_cast<uint8_t*>(values));
        Submit();
    }
    else
    {
        // Nothing else is playing the list here, so the values are written straight into its own
        // bytes instead of beside the command. The list is then read like any stream and run on
        // the calling thread by the worker's command loop.
        ResolveDisplayListPatchesInPlace(list->patches, sheet, *this, list->GetMutableData(), list->GetSize());
        ThreadedStreamBuffer view(list->GetData(), list->GetSize());
        GfxStreamReader reader(view);
        m_Worker->RunCommands(reader, true);
    }
    // Only a list that set shaders changes the stages; one without leaves the caller's stages as
    // they were.
    if (list->shadersSet)
        std::copy(list->stageShaders, list->stageShaders + kShaderTypeCount, m_ShaderStages);
    SetStencilRef(list->stencilRef);
}

// Operations the table says the client forwards, ignores, or records through the generic road.
#define GFX_CLIENT_OWN_CreateBlendState ~, 1
// A name defined this way makes GFX_PP_PROBE yield 1 in GFX_OP below, which selects a definition
// macro that expands to nothing. The method then needs a body written by hand in this file. A
// hand-written body for a recorded, forwarded or ignored operation without its entry here would be
// a second definition.
#define GFX_CLIENT_OWN_CreateDepthState ~, 1
#define GFX_CLIENT_OWN_CreateStencilState ~, 1
#define GFX_CLIENT_OWN_CreateRasterState ~, 1
#define GFX_CLIENT_OWN_SetInvertProjection ~, 1
#define GFX_CLIENT_OWN_SetActiveStereoEyes ~, 1
#define GFX_CLIENT_OWN_SetUserBackfaceMode ~, 1
#define GFX_CLIENT_OWN_SetForceCullMode ~, 1
#define GFX_CLIENT_OWN_SetWireframe ~, 1
#define GFX_CLIENT_OWN_SetSRGBWrite ~, 1
#define GFX_CLIENT_OWN_SetViewport ~, 1
#define GFX_CLIENT_OWN_SetScissorRect ~, 1
#define GFX_CLIENT_OWN_DisableScissor ~, 1
#define GFX_CLIENT_OWN_SetTextures ~, 1
#define GFX_CLIENT_OWN_SetShaderResourceList ~, 1
#define GFX_CLIENT_OWN_CreateGpuProgram ~, 1
#define GFX_CLIENT_OWN_DestroyGpuProgram ~, 1
#define GFX_CLIENT_OWN_UpdateConstantBuffer ~, 1
#define GFX_CLIENT_OWN_CreateBuffer ~, 1
#define GFX_CLIENT_OWN_UpdateBuffer ~, 1
#define GFX_CLIENT_OWN_BeginBufferWrite ~, 1
#define GFX_CLIENT_OWN_EndBufferWrite ~, 1
#define GFX_CLIENT_OWN_DeleteBuffer ~, 1
#define GFX_CLIENT_OWN_DrawBuffers ~, 1
#define GFX_CLIENT_OWN_DrawBuffersIndirect ~, 1
#define GFX_CLIENT_OWN_DiscardContents ~, 1
#define GFX_CLIENT_OWN_SetBackBufferColorDepthSurface ~, 1
#define GFX_CLIENT_OWN_AllocRenderSurface ~, 1
#define GFX_CLIENT_OWN_DeallocRenderSurface ~, 1
#define GFX_CLIENT_OWN_CreateColorSurface ~, 1
#define GFX_CLIENT_OWN_CreateDepthSurface ~, 1
#define GFX_CLIENT_OWN_DestroyRenderSurfacePlatform ~, 1
#define GFX_CLIENT_OWN_CopyRenderSurfaceDesc ~, 1
#define GFX_CLIENT_OWN_UploadTexture2D ~, 1
#define GFX_CLIENT_OWN_UploadTextureSubData2D ~, 1
#define GFX_CLIENT_OWN_UploadTextureCube ~, 1
#define GFX_CLIENT_OWN_UploadTexture3D ~, 1
#define GFX_CLIENT_OWN_UploadTexture2DArray ~, 1
#define GFX_CLIENT_OWN_UploadTextureCubeArray ~, 1
#define GFX_CLIENT_OWN_UploadSparseTextureTile ~, 1
#define GFX_CLIENT_OWN_BeginFrame ~, 1
#define GFX_CLIENT_OWN_EndFrame ~, 1
#define GFX_CLIENT_OWN_PresentFrame ~, 1
#define GFX_CLIENT_OWN_PresentFrameForEye ~, 1
#define GFX_CLIENT_OWN_FinishRendering ~, 1
#define GFX_CLIENT_OWN_InsertCPUFence ~, 1
#define GFX_CLIENT_OWN_AcquireThreadOwnership ~, 1
#define GFX_CLIENT_OWN_ReleaseThreadOwnership ~, 1
#define GFX_CLIENT_OWN_SetTextureName ~, 1
#define GFX_CLIENT_OWN_SetRenderSurfaceName ~, 1
#define GFX_CLIENT_OWN_SetBufferName ~, 1
#define GFX_CLIENT_OWN_SetGpuProgramName ~, 1
#define GFX_CLIENT_OWN_SetComputeProgramName ~, 1
#define GFX_CLIENT_OWN_SetRenderTargetsImpl ~, 1
#define GFX_CLIENT_OWN_BeginRenderPassImpl ~, 1
#define GFX_CLIENT_OWN_NextSubPassImpl ~, 1
#define GFX_CLIENT_OWN_EndRenderPassImpl ~, 1
#define GFX_CLIENT_OWN_SetRandomWriteTargetTexture ~, 1
#define GFX_CLIENT_OWN_IssuePluginCustomBlit ~, 1
#define GFX_CLIENT_OWN_SetShaderPropertiesCopied ~, 1
#define GFX_CLIENT_OWN_SetShaderPropertiesShared ~, 1
#define GFX_CLIENT_OWN_IssuePluginCustomTextureUpdate ~, 1
#define GFX_CLIENT_OWN_UpdateComputeResources ~, 1
#define GFX_CLIENT_OWN_SetRandomWriteTargetBuffer ~, 1
#define GFX_CLIENT_OWN_ClearRandomWriteTargets ~, 1
#define GFX_CLIENT_OWN_SetShadersMainThread ~, 1
#define GFX_CLIENT_OWN_IsReadyForFrame ~, 1
#define GFX_CLIENT_OWN_IsValidState ~, 1
#define GFX_CLIENT_OWN_Clear ~, 1
#define GFX_CLIENT_OWN_HandleInvalidState ~, 1
#define GFX_CLIENT_OWN_GetRealRenderSurface ~, 1
#define GFX_CLIENT_OWN_NeedsEndOfFrameFlush ~, 1
#define GFX_CLIENT_OWN_ResetDynamicResources ~, 1
#define GFX_CLIENT_OWN_CreateGPUSkinPoseBuffer ~, 1
#define GFX_CLIENT_OWN_DeleteGPUSkinPoseBuffer ~, 1
#define GFX_CLIENT_OWN_UpdateSkinPoseBuffer ~, 1
#define GFX_CLIENT_OWN_ScheduleDynamicVBOGeometryJobs ~, 1
#define GFX_CLIENT_OWN_ScheduleGeometryJobs ~, 1
#define GFX_CLIENT_OWN_PutGeometryJobFence ~, 1
#define GFX_CLIENT_OWN_WaitOnAllGeometryJobs ~, 1
#define GFX_CLIENT_OWN_SynchronizeStats ~, 1
#define GFX_CLIENT_OWN_BeginFrameStats ~, 1
#define GFX_CLIENT_OWN_EndFrameStats ~, 1
#define GFX_CLIENT_OWN_InvalidateState ~, 1
#define GFX_CLIENT_OWN_SetStencilRef ~, 1
#define GFX_CLIENT_OWN_IssuePluginEventAndData ~, 1
#define GFX_CLIENT_OWN_SetComputeBufferData ~, 1
#define GFX_CLIENT_OWN_AliasRenderSurface ~, 1
#define GFX_CLIENT_OWN_DeleteTexture ~, 1
#define GFX_CLIENT_OWN_ImmediateEnd ~, 1
#define GFX_CLIENT_OWN_SetActiveContext ~, 1
#define GFX_CLIENT_OWN_UpdateComputeConstantBuffers ~, 1
#define GFX_CLIENT_OWN_CreateComputeProgram ~, 1
#define GFX_CLIENT_OWN_GetComputeBufferData ~, 1
#define GFX_CLIENT_OWN_SetStereoConstantBuffers ~, 1
#define GFX_CLIENT_OWN_WaitForAsyncResourceUpload ~, 1
#define GFX_CLIENT_OWN_DestroyComputeProgram ~, 1
#define GFX_CLIENT_OWN_CreateComputeConstantBuffers ~, 1
#define GFX_CLIENT_OWN_DestroyComputeConstantBuffers ~, 1
#define GFX_CLIENT_OWN_BeginComputeDispatch ~, 1
#define GFX_CLIENT_OWN_DispatchComputeProgram ~, 1
#define GFX_CLIENT_OWN_DispatchComputeProgramIndirect ~, 1
#define GFX_CLIENT_OWN_GetNativeGfxDevice ~, 1
#define GFX_CLIENT_OWN_GetNativeTexturePointer ~, 1
#define GFX_CLIENT_OWN_GetNativeVertexBufferPointer ~, 1
#define GFX_CLIENT_OWN_GetNativeIndexBufferPointer ~, 1
#define GFX_CLIENT_OWN_GetNativeComputeBufferPointer ~, 1
#define GFX_CLIENT_OWN_GetCurrentTargetWidth ~, 1
#define GFX_CLIENT_OWN_GetCurrentTargetHeight ~, 1
#define GFX_CLIENT_OWN_CopyStateFrom ~, 1
#define GFX_CLIENT_OWN_BindSurfaceProxy ~, 1
#define GFX_CLIENT_OWN_FreeSurfaceProxy ~, 1
#define GFX_CLIENT_OWN_ResetFrameStats ~, 1
#define GFX_CLIENT_OWN_SaveStats ~, 1
#define GFX_CLIENT_OWN_RestoreStats ~, 1
#define GFX_CLIENT_OWN_UpdateViewProjectionMatrix ~, 1
// Recorded operations whose base work also runs on the client's own state first, so its getters answer
// at once.
#define GFX_CLIENT_STATE_SetMaxBufferedFrames ~, 1
// Entries of this second table keep the generated body. They only add a call of the base class in
// front of it, through GFX_CLIENT_STATE_FIRST.
#define GFX_CLIENT_STATE_SetWorldMatrix ~, 1
#define GFX_CLIENT_STATE_SetViewMatrix ~, 1
#define GFX_CLIENT_STATE_SetProjectionMatrix ~, 1
#define GFX_CLIENT_STATE_UpdateStereoViewProjectionMatrix ~, 1
#define GFX_CLIENT_STATE_SetStereoMatrix ~, 1
#define GFX_CLIENT_STATE_SetStereoViewport ~, 1
#define GFX_CLIENT_STATE_SetStereoScissorRects ~, 1
#define GFX_CLIENT_STATE_SaveStereoConstants ~, 1
#define GFX_CLIENT_STATE_RestoreStereoConstants ~, 1
#define GFX_CLIENT_STATE_SetSinglePassStereo ~, 1
#define GFX_CLIENT_STATE_SetGlobalDepthBias ~, 1

#define GFX_CLIENT_STATE_FIRST_0(Name, Args)
#define GFX_CLIENT_STATE_FIRST_1(Name, Args) GfxDevice::Name Args;
// Expands to the base call for operations with a GFX_CLIENT_STATE_ entry and to nothing for the
// rest. For SetWorldMatrix it gives GfxDevice::SetWorldMatrix with the method's arguments; the
// qualified name keeps the call from coming back to the client's override.
#define GFX_CLIENT_STATE_FIRST(Name, Args) GFX_PP_CAT(GFX_CLIENT_STATE_FIRST_, GFX_PP_PROBE(GFX_CLIENT_STATE_##Name))(Name, Args)

// Body of a recorded operation: the client's own state first where the table asks for it, then
// Dispatch with the operation's id and recording condition, which either writes the command or
// calls the real device.
#define GFX_CLIENT_DEF_REC_0(Ret, Name, Params, Args, Base, Id, When)                                                      \
    Ret GfxDeviceClient::Name Params                                                                                       \
    {                                                                                                                      \
        GFX_CLIENT_STATE_FIRST(Name, Args)                                                                                 \
        return Dispatch<Id, kGfxWhen_##When>(*this, &GfxDevice::Name GFX_PP_COMMA_ARGS Args);                               \
    }
// Body of a forwarded operation: called on the real device from the calling thread, past the
// stream and without waiting. It can therefore overtake commands still in the ring. Without a
// device it answers the neutral value.
#define GFX_CLIENT_DEF_FWD_0(Ret, Name, Params, Args, Base, Id, When) \
    Ret GfxDeviceClient::Name Params                                  \
    {                                                                 \
        if (!m_RealDevice)                                            \
            return Neutral<Ret>();                                    \
        return m_RealDevice->Name Args;                               \
    }
#define GFX_CLIENT_DEF_IGNORE_0(Ret, Name, Params, Args, Base, Id, When) \
    Ret GfxDeviceClient::Name Params { return Neutral<Ret>(); }
// A local operation is answered by the client alone. With a base implementation the override calls
// it; for the abstract and no-op kinds nothing is generated.
#define GFX_CLIENT_DEF_LOCAL_0(Ret, Name, Params, Args, Base, Id, When) GFX_CLIENT_DEF_LOCAL_##Base(Ret, Name, Params, Args)
#define GFX_CLIENT_DEF_LOCAL_BASE(Ret, Name, Params, Args) \
    Ret GfxDeviceClient::Name Params { return GfxDevice::Name Args; }
#define GFX_CLIENT_DEF_LOCAL_ABSTRACT(Ret, Name, Params, Args)
#define GFX_CLIENT_DEF_LOCAL_NOOP(Ret, Name, Params, Args)
#define GFX_CLIENT_DEF_SHARED_0(Ret, Name, Params, Args, Base, Id, When)
#define GFX_CLIENT_DEF_REC_1(Ret, Name, Params, Args, Base, Id, When)
#define GFX_CLIENT_DEF_FWD_1(Ret, Name, Params, Args, Base, Id, When)
#define GFX_CLIENT_DEF_IGNORE_1(Ret, Name, Params, Args, Base, Id, When)
#define GFX_CLIENT_DEF_LOCAL_1(Ret, Name, Params, Args, Base, Id, When)
#define GFX_CLIENT_DEF_SHARED_1(Ret, Name, Params, Args, Base, Id, When)
// Pastes the table's Client column and the probe's 0 or 1 into the name of a macro above. A REC
// operation without an own entry becomes GFX_CLIENT_DEF_REC_0 and gets a body; with an entry it
// becomes GFX_CLIENT_DEF_REC_1 and gets none. Each row of the included table goes through this
// once.
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) \
    GFX_PP_CAT(GFX_PP_CAT(GFX_CLIENT_DEF_, Client), GFX_PP_CAT(_, GFX_PP_PROBE(GFX_CLIENT_OWN_##Name)))(Ret, Name, Params, Args, Base, Id, When)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP

// Fixed-function state: one client object per description, created on the render thread once.
#define GFX_CLIENT_CREATE_STATE(Kind, Desc, Cache)                                       \
    const Device##Kind##State* GfxDeviceClient::Create##Kind##State(const Desc& state)    \
    {                                                                                    \
        bool inserted = false;                                                           \
        auto& object = CachedState(Cache, state, inserted);                              \
        if (inserted)                                                                    \
        {                                                                                \
            if (Records(kGfxWhen_R))                                                     \
            {                                                                            \
                GfxCmdCreateState payload = {&object};                                   \
                Write(kGfxCmd_Create##Kind##State, payload);                             \
                Publish();                                                               \
            }                                                                            \
            else if (m_RealDevice)                                                       \
                object.real = m_RealDevice->Create##Kind##State(state);                  \
        }                                                                                \
        return &object;                                                                  \
    }
// Asking again for a known description returns the same pointer and records nothing. The pointer
// can be used in later commands at once, although its real state may still be null, because the
// creation command comes ahead of them in the stream.
GFX_CLIENT_CREATE_STATE(Blend, GfxBlendStateDesc, m_BlendStates)
GFX_CLIENT_CREATE_STATE(Depth, GfxDepthStateDesc, m_DepthStates)
GFX_CLIENT_CREATE_STATE(Stencil, GfxStencilStateDesc, m_StencilStates)
GFX_CLIENT_CREATE_STATE(Raster, GfxRasterStateDesc, m_RasterStates)
#undef GFX_CLIENT_CREATE_STATE

// Geometry jobs are mapped, scheduled and completed on the render thread, on the real buffers behind the
// client's proxies: the jobs write straight into the real device's memory. The client keeps the fences it
// has recorded and not yet put, so that a fence it never scheduled records nothing.
void GfxDeviceClient::ScheduleGeometryJobs(GeometryJobFunction function, const GeometryJobInstruction* jobs, int32_t count)
{
    // Hands geometry jobs to whichever side can reach the real buffers: the render thread, the
    // base class when there is no device, or the real device directly. An empty request does
    // nothing and notes no fence.
    if (count <= 0 || jobs == nullptr)
        return;
    if (Records(kGfxWhen_T))
    {
        // One command holds at most kMaxJobs jobs, so a longer request is split. With a limit of
        // 64, for example, 150 jobs would go as 64, 64 and 22. Each part is published at once, so
        // that the render thread can start on it while the next is written.
        for (int32_t first = 0; first < count; first += GfxCmdScheduleGeometryJobs::kMaxJobs)
        {
            GfxCmdScheduleGeometryJobs payload;
            payload.function = function;
            payload.count = std::min(count - first, GfxCmdScheduleGeometryJobs::kMaxJobs);
            payload.jobs = jobs + first;
            Write(kGfxCmd_ScheduleGeometryJobs, payload);
            Publish();
        }
        NoteGeometryJobFences(jobs, count);
        return;
    }
    if (!m_RealDevice)
    {
        // Nowhere else to run: the jobs write through the client's own buffer writes.
        GfxDevice::ScheduleGeometryJobs(function, jobs, count);
        return;
    }
    // A fence scheduled while the main thread owns the device may be put once the render thread has it back.
    NoteGeometryJobFences(jobs, count);
    // The proxies are replaced in a copy, because the caller's array is const and goes on naming
    // the client's buffers. The rest of each job is passed on unchanged.
    dynamic_array<GeometryJobInstruction> real(kMemTempAlloc);
    real.assign(jobs, jobs + count);
    for (GeometryJobInstruction& job : real)
    {
        job.vertexBuffer = GfxResolve(job.vertexBuffer);
        job.indexBuffer = GfxResolve(job.indexBuffer);
    }
    m_RealDevice->ScheduleGeometryJobs(function, real.data(), count);
}

// Keeps each fence once, however many jobs share it, so that the single erase in
// PutGeometryJobFence removes it completely. The search is linear over the fences not yet put.
void GfxDeviceClient::NoteGeometryJobFences(const GeometryJobInstruction* jobs, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (std::find(m_GeometryJobFences.begin(), m_GeometryJobFences.end(), jobs[i].fence) == m_GeometryJobFences.end())
            m_GeometryJobFences.push_back(jobs[i].fence);
}

// Waits, on the side that runs the jobs, for those scheduled under this fence. Taking the fence
// off the list first means that putting it a second time records nothing.
void GfxDeviceClient::PutGeometryJobFence(uint32_t fence)
{
    const auto found = std::find(m_GeometryJobFences.begin(), m_GeometryJobFences.end(), fence);
    const bool scheduled = found != m_GeometryJobFences.end();
    if (scheduled)
        m_GeometryJobFences.erase(found);
    if (Records(kGfxWhen_T))
    {
        // The recorded command carries the low 24 bits of the fence: 0x01000005 travels as 5. Id
        // 10042 is not among the published ones, so the command stays in the stream until a later
        // submit makes it visible.
        if (scheduled)
            Dispatch<10042, kGfxWhen_T>(*this, &GfxDevice::PutGeometryJobFence, fence & 0xFFFFFFu);
        return;
    }
    if (!m_RealDevice)
    {
        GfxDevice::PutGeometryJobFence(fence);
        return;
    }
    m_RealDevice->PutGeometryJobFence(fence);
}

// After this no fence counts as outstanding, so a later put of an old one records no command. The
// wait itself is published at once but does not hold up the main thread when it is recorded.
void GfxDeviceClient::WaitOnAllGeometryJobs()
{
    m_GeometryJobFences.clear();
    // Jobs the client ran itself, without a real device.
    GfxDevice::WaitOnAllGeometryJobs();
    Dispatch<10041, kGfxWhen_T>(*this, &GfxDevice::WaitOnAllGeometryJobs);
}

void GfxDeviceClient::ScheduleDynamicVBOGeometryJobs(GeometryJobFunction function, GeometryJobReleaseFunction release, void* userData,
    DynamicVBOJobData* jobs, int32_t count, int32_t primitiveType, DynamicVBOChunkHandle* chunk)
{
    // Three ways: record for the render thread, pass to the real device, or run the jobs right
    // here. In each of them the release function goes along with the jobs or is called after them,
    // so the caller must not free userData itself.
    if (!Records(kGfxWhen_T))
    {
        if (m_RealDevice)
        {
            m_RealDevice->ScheduleDynamicVBOGeometryJobs(function, release, userData, jobs, count, primitiveType, chunk);
            return;
        }
        // Nowhere to write: the jobs still run (with null outputs) and their records are freed.
        if (chunk)
            *chunk = DynamicVBOChunkHandle();
        // The job function has to cope with null vertex and index pointers, which is what it gets
        // here. The chunk handle was reset above, so nothing can be drawn from it.
        for (int32_t i = 0; i < count; ++i)
        {
            jobs[i].vertices = nullptr;
            jobs[i].indices = nullptr;
            function(&jobs[i]);
        }
        if (release)
            release(userData);
        return;
    }
    // The handle is reserved on the main thread, so the caller can already name the chunk in later
    // draws although the jobs have not run. The cast relies on CreateDynamicVBO, which makes a
    // ThreadedDynamicVBO for this client.
    const DynamicVBOChunkHandle handle = static_cast<ThreadedDynamicVBO*>(GetDynamicVBO())->ReserveChunkHandle();
    if (chunk)
        *chunk = handle;
    GfxCmdScheduleDynamicVBOJobs payload = {function, release, userData, count, jobs, primitiveType, handle};
    Write(kGfxCmd_ScheduleDynamicVBOGeometryJobs, payload);
    Publish();
}

// Brings the render counters into the client's statistics. When recorded, they are taken from the
// worker's copy as it stands now, without waiting for commands still in the ring; the command
// written afterwards serves a later call. With direct access they come from the real device.
void GfxDeviceClient::SynchronizeStats()
{
    if (Records(kGfxWhen_T) && m_Worker)
    {
        GfxDeviceStats copy;
        m_Worker->CopyStats(copy);
        GfxDeviceStats::CopyRenderCounters(m_Stats, copy);
        Dispatch<kGfxCmd_SynchronizeStats, kGfxWhen_T>(*this, &GfxDevice::SynchronizeStats);
        return;
    }
    if (m_RealDevice)
        GfxDeviceStats::CopyRenderCounters(m_Stats, m_RealDevice->GetFrameStats());
}

void GfxDeviceClient::SetInvertProjection(bool invert)
{
    // The client's own value is compared, so setting the same value again costs no command. The
    // base call comes before Dispatch so that the getter answers correctly at once.
    if (GetInvertProjection() == invert)
        return;
    GfxDevice::SetInvertProjection(invert);
    Dispatch<kGfxCmd_SetInvertProjection, kGfxWhen_R>(*this, &GfxDevice::SetInvertProjection, invert);
}

void GfxDeviceClient::SetActiveStereoEyes(uint32_t eyeMask)
{
    if (GetActiveStereoEyes() == eyeMask)
        return;
    GfxDevice::SetActiveStereoEyes(eyeMask);
    Dispatch<kGfxCmd_SetActiveStereoEyes, kGfxWhen_R>(*this, &GfxDevice::SetActiveStereoEyes, eyeMask);
}

// The client keeps the mode as it was asked for, while the device gets it combined with the
// target's orientation. With invert true and a flipped target the device is told false; with
// invert false and a flipped target it is told true.
void GfxDeviceClient::SetUserBackfaceMode(bool invert)
{
    m_State.userBackfaceMode = invert ? 1 : 0;
    MarkStateChanged();
    // The device behind takes the winding the flipped-target flag makes of it.
    Dispatch<kGfxCmd_SetUserBackfaceMode, kGfxWhen_R>(*this, &GfxDevice::SetUserBackfaceMode, invert != IsTargetFlipped());
}

void GfxDeviceClient::SetForceCullMode(int32_t cullMode)
{
    m_State.forceCullMode = cullMode;
    MarkStateChanged();
    Dispatch<kGfxCmd_SetForceCullMode, kGfxWhen_R>(*this, &GfxDevice::SetForceCullMode, cullMode);
}

// Remembered here because the command may reach the device much later. GetWireframe answers from
// this copy without a wait, and the sRGB switch below works the same way.
void GfxDeviceClient::SetWireframe(bool wire)
{
    m_Wireframe = wire;
    Dispatch<kGfxCmd_SetWireframe, kGfxWhen_R>(*this, &GfxDevice::SetWireframe, wire);
}
void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    Dispatch<kGfxCmd_SetSRGBWrite, kGfxWhen_R>(*this, &GfxDevice::SetSRGBWrite, enable);
}
bool GfxDeviceClient::GetSRGBWrite() { return m_SRGBWrite; }
bool GfxDeviceClient::GetWireframe() { return m_Wireframe; }

// The client's copy is what GetViewport returns, so it follows the order of calls on the main
// thread and not the progress of the render thread.
void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    Dispatch<kGfxCmd_SetViewport, kGfxWhen_R>(*this, &GfxDevice::SetViewport, rect);
}
RectInt GfxDeviceClient::GetViewport() { return m_Viewport; }
void GfxDeviceClient::SetScissorRect(const RectInt& rect)
{
    m_Scissor = rect;
    m_ScissorState = 1;
    Dispatch<kGfxCmd_SetScissorRect, kGfxWhen_R>(*this, &GfxDevice::SetScissorRect, rect);
}
// Only the switch is cleared. The rectangle stays, so GetScissorRect still returns the last one
// set while IsScissorEnabled answers false.
void GfxDeviceClient::DisableScissor()
{
    m_ScissorState = 0;
    Dispatch<kGfxCmd_DisableScissor, kGfxWhen_R>(*this, &GfxDevice::DisableScissor);
}
bool GfxDeviceClient::IsScissorEnabled() { return m_ScissorState == 1; }
RectInt GfxDeviceClient::GetScissorRect() { return m_Scissor; }

// Written without publishing: bindings wait in the stream until a command such as a draw
// publishes, which spares a submit for each binding.
void GfxDeviceClient::SetTextures(int32_t shaderType, int32_t count, const GfxTextureParam* textures)
{
    if (Records(kGfxWhen_R))
    {
        GfxCmdSetTextures payload = {shaderType, {count, textures}};
        Write(kGfxCmd_SetTextures, payload);
    }
    else if (m_RealDevice)
        m_RealDevice->SetTextures(shaderType, count, textures);
}

void GfxDeviceClient::SetShaderResourceList(int32_t shaderType, int32_t count, const void* const* items)
{
    // Checked before either road is taken, so that a count outside 0 to kMaxShaderResources
    // reaches neither the stream nor the device. The whole call is dropped and reported, not cut
    // short.
    if (count < 0 || count > kMaxShaderResources)
    {
        GfxReportArrayOverflow(count, kMaxShaderResources);
        return;
    }
    if (Records(kGfxWhen_R))
    {
        GfxCmdSetShaderResourceList payload = {shaderType, {count, items}};
        Write(kGfxCmd_SetShaderResourceList, payload);
    }
    else if (m_RealDevice)
        m_RealDevice->SetShaderResourceList(shaderType, count, items);
}

void GfxDeviceClient::SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps)
{
    // A stage is active when the program bound to it is of that stage's type; an OpenGL ES program (type 6)
    // holds the vertex and the fragment stage.
    std::fill(m_ShaderStages, m_ShaderStages + kShaderTypeCount, false);
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
        if (const GpuProgram* program = programs.programs[stage])
        {
            if (program->implKind == stage)
                m_ShaderStages[stage] = true;
            if (program->implKind == kGpuProgramImplGLES)
                m_ShaderStages[kShaderVertex] = m_ShaderStages[kShaderFragment] = true;
        }
    // The list case has to be asked first: Records is true during a list recording as well, and
    // the plain command would lose the information which values must be patched on each call.
    if (IsRecordingList())
        WriteShadersIntoList(programs, localProps, globalProps);
    else if (Records(kGfxWhen_R))
    {
        GfxCmdSetShaders payload = GfxCmdSetShaders::From(programs);
        Write(kGfxCmd_SetShadersMainThread, payload);
        Publish();
    }
    else if (m_RealDevice)
    {
        // A threadable device takes the programs with their already gathered parameters. Another
        // one gets the property sheets and works the values out itself. Either way the change
        // flags for its transforms are cleared afterwards, since the values have now been used.
        if (m_RealDevice->IsThreadableDevice())
            static_cast<GfxThreadableDevice*>(m_RealDevice)->SetShadersThreadable(programs);
        else
            m_RealDevice->SetShadersMainThread(programs, localProps, globalProps);
        m_RealDevice->ClearTransformChanges();
    }
}
// Into a display list the values are written again, here, so that the list knows which of them came from
// outside the material: those are patched with the values of each call.
void GfxDeviceClient::WriteShadersIntoList(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps)
{
    // Writes each stage's values into a stream of its own, records them with the programs as one
    // command, and then moves the patches into the list's collection. The streams are locals that
    // the payload points into, so they must live until Write is done.
    GfxCmdSetShaders payload = GfxCmdSetShaders::From(programs);
    ParameterValueStream streams[kShaderTypeCount];
    ParameterPatchList stagePatches[kShaderTypeCount];
    uint64_t offsets[kShaderTypeCount] = {};
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
    {
        if (!programs.programs[stage] || !programs.parameters[stage])
            continue;
        bool missingTexture = false;
        WriteValues(*programs.parameters[stage], localProps, globalProps, streams[stage], 0, &stagePatches[stage], &missingTexture);
        // A texture that could not be found now might exist at a later call, so a list holding
        // such a binding plays once and is not kept.
        if (missingTexture)
            m_ListNotCacheable = true;
        payload.values[stage] = streams[stage].Data();
        payload.sizes[stage] = static_cast<int32_t>(streams[stage].Size());
    }
    // Write fills this array with the position at which each stage's values landed in the list. It
    // is therefore read only after the call.
    payload.valueOffsets = offsets;
    Write(kGfxCmd_SetShadersMainThread, payload);
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
        for (int32_t kind = 0; kind < kPatchKindCount; ++kind)
        {
            for (ParameterPatch patch : stagePatches[stage].patches[kind])
            {
                // Patch locations are relative to the stage's own value stream until here. A patch
                // at 16 in a stage whose values begin at 240 in the list becomes 256, the place
                // that is overwritten on each call.
                patch.location += offsets[stage];
                m_ListPatches.patches[kind].push_back(patch);
            }
            m_ListPatches.totals[kind] += stagePatches[stage].totals[kind];
        }
    m_ListShadersSet = true;
}

bool GfxDeviceClient::IsShaderActive(int32_t shaderType) { return shaderType >= 0 && shaderType < kShaderTypeCount && m_ShaderStages[shaderType]; }

// Programs are made on the thread that owns the real device.
GpuProgram* GfxDeviceClient::CreateGpuProgram(int32_t programType, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    // Made synchronously, because the caller needs the program and its output at once. The call
    // runs directly when there is no render thread or when this thread already owns the device;
    // otherwise the request goes to the worker and this thread waits.
    if (!m_RealDevice)
        return nullptr;
    if (!m_Threaded || IsGfxDeviceOwnerThread() || !m_Worker->IsThreaded())
        return m_RealDevice->CreateGpuProgram(programType, source, output);
    // The request goes beside the stream and its command into the ring itself, so that a display list
    // being recorded neither holds nor repeats it.
    GpuProgram* program = nullptr;
    // The request holds the address of the local result, so this function must not return before
    // the worker has finished with it. The wait on the request's own event below ensures that.
    GpuProgramCreationRequest* request = OrvixNew<GpuProgramCreationRequest>(kMemTempJobAlloc, programType, source, output, &program);
    // Pushed before the command is written, so that the worker finds the request waiting when it
    // reads the command.
    m_Worker->PushProgramRequest(request);
    int32_t id = kGfxCmd_CreateGpuProgram;
    GfxStreamWriter(*m_Ring).Item(id);
    m_Ring->WriteSubmitData();
    request->done.WaitForSignal();
    OrvixDelete(request, kMemTempJobAlloc);
    return program;
}

// The thread that owns the device (the render thread itself) destroys at once: it reads the stream and
// cannot also write into it.
void GfxDeviceClient::DestroyGpuProgram(GpuProgram* program)
{
    if (IsGfxDeviceOwnerThread())
    {
        if (m_RealDevice)
            m_RealDevice->DestroyGpuProgram(program);
        return;
    }
    Dispatch<kGfxCmd_DestroyGpuProgram, kGfxWhen_T>(*this, &GfxDevice::DestroyGpuProgram, program);
}

// A negative size travels as 0, since the field in the stream is unsigned. A flag says whether
// data follows, which keeps a null pointer apart from an empty block.
void GfxDeviceClient::UpdateConstantBuffer(int32_t bufferNameId, int32_t size, const void* data)
{
    if (Records(kGfxWhen_R))
    {
        GfxCmdUpdateConstantBuffer payload = {};
        payload.header.bufferNameId = bufferNameId;
        payload.header.size = size > 0 ? static_cast<uint64_t>(size) : 0;
        payload.header.hasData = data != nullptr;
        payload.data = data;
        Write(kGfxCmd_UpdateConstantBuffer, payload);
    }
    else if (m_RealDevice)
        m_RealDevice->UpdateConstantBuffer(bufferNameId, size, data);
}

// Buffers: the proxy is handed out at once; the real buffer follows on the render thread.
GfxBuffer* GfxDeviceClient::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t flags)
{
    // The proxy is registered and returned whether or not a real buffer exists yet. Its real
    // pointer is filled by the render thread or right below, and without any device it stays null,
    // which the direct paths test before using it.
    ThreadedBuffer* buffer = OrvixNew<ThreadedBuffer>(kMemGfxThread, desc);
    RegisterBuffer(buffer);
    if (Records(kGfxWhen_R))
    {
        GfxCmdCreateBuffer payload = {buffer, static_cast<uint8_t>(initialData != nullptr), flags, initialData};
        Write(kGfxCmd_CreateBuffer, payload);
        Publish();
    }
    else if (m_RealDevice)
        buffer->real = m_RealDevice->CreateBuffer(desc, initialData, flags);
    return buffer;
}

void GfxDeviceClient::UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t flags)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (Records(kGfxWhen_R))
    {
        GfxCmdUpdateBuffer payload = {{proxy, flags, data != nullptr ? 1u : 0u}, data};
        Write(kGfxCmd_UpdateBuffer, payload);
    }
    else if (m_RealDevice && proxy->real)
        m_RealDevice->UpdateBuffer(proxy->real, data, flags);
}

// Gives the caller memory to fill. On the direct road that is the real buffer's own; when
// recording it is a staging block that EndBufferWrite sends through the stream. The proxy holds
// one staging block, so a write has to be ended before the next one on the same buffer begins.
void* GfxDeviceClient::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (!Records(kGfxWhen_R))
        return m_RealDevice && proxy->real ? m_RealDevice->BeginBufferWrite(proxy->real, offset, size) : nullptr;
    // Offset 0 with size 0 means the whole buffer: for one of 1024 bytes that gives 1024. A size
    // of 0 at another offset stays an empty range.
    const size_t bytes = offset == 0 && size == 0 ? proxy->GetBufferSize() : size;
    if (offset + bytes > proxy->GetBufferSize())
    {
        ErrorString("A buffer write reaches past the end of its buffer.");
        return nullptr;
    }
    // At least one byte is allocated even for an empty range, because a non-null staging pointer
    // is what tells EndBufferWrite that the write was begun on this road.
    proxy->staging = ORVIX_MALLOC_ALIGNED(kMemGfxThread, bytes > 0 ? bytes : 1, 32);
    proxy->stagingOffset = offset;
    proxy->stagingSize = bytes;
    return proxy->staging;
}

void GfxDeviceClient::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    // The proxy decides, not Records: a write has to end on the road it began on, even if
    // ownership or recording changed in between. No staging means the memory belonged to the real
    // buffer, or that the begin was refused.
    if (!proxy->staging)
    {
        if (m_RealDevice && proxy->real)
            m_RealDevice->EndBufferWrite(proxy->real, bytesWritten);
        return;
    }
    // Limits the copy to the staging block: 300 bytes reported for a block of 256 send 256. With
    // nothing written no command is recorded, and the block is still freed below.
    if (bytesWritten > proxy->stagingSize)
        bytesWritten = proxy->stagingSize;
    if (bytesWritten != 0)
    {
        GfxCmdEndBufferWrite payload = {{proxy, proxy->stagingOffset, bytesWritten}, proxy->staging};
        Write(kGfxCmd_EndBufferWrite, payload);
    }
    // Write has copied the bytes by now, so the staging block can go. Clearing the pointer makes
    // the proxy ready for the next write on either road.
    ORVIX_FREE(kMemGfxThread, proxy->staging);
    proxy->staging = nullptr;
    proxy->stagingOffset = proxy->stagingSize = 0;
}

// Takes the proxy out of the registry at once. When recorded, the proxy itself is left to the
// render thread, because earlier commands in the stream may still name it; freeing it here would
// leave them with a dangling pointer.
void GfxDeviceClient::DeleteBuffer(GfxBuffer* buffer)
{
    if (!buffer)
        return;
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    UnregisterBuffer(proxy);
    if (Records(kGfxWhen_R))
    {
        GfxCmdPointer payload = {proxy};
        Write(kGfxCmd_DeleteBuffer, payload);
        Publish();
        return;
    }
    if (m_RealDevice && proxy->real)
        m_RealDevice->DeleteBuffer(proxy->real);
    OrvixDelete(proxy, kMemGfxThread);
}

// Recorded, the command carries the proxies and is published so that the render thread can start
// drawing. On the direct road the streams, index buffer and declaration are resolved first.
void GfxDeviceClient::DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask)
{
    if (Records(kGfxWhen_T))
    {
        GfxCmdDrawBuffers payload = {{indexBuffer, streamCount, rangeCount, declaration, channelMask}, streams, ranges};
        Write(kGfxCmd_DrawBuffers, payload);
        Publish();
        return;
    }
    if (!m_RealDevice)
        return;
    VertexStreamSource real[8];
    // The local array holds eight streams, so the count is limited to 0 to 8: ten are cut to eight
    // and a negative count becomes none.
    const int32_t count = streamCount < 0 ? 0 : (streamCount > 8 ? 8 : streamCount);
    for (int32_t i = 0; i < count; ++i)
        real[i] = GfxResolve(streams[i]);
    m_RealDevice->DrawBuffers(GfxResolve(indexBuffer), real, count, ranges, rangeCount, GfxResolve(declaration), channelMask);
}

// The client counts only the main thread's share; the device that draws resets, saves and restores the
// rest (the client's copy of it is what the last SynchronizeStats fetched).
void GfxDeviceClient::ResetFrameStats()
{
    m_Stats.ResetMainCounters();
    Dispatch<kGfxCmd_ResetFrameStats, kGfxWhen_R>(*this, &GfxDevice::ResetFrameStats);
}
void GfxDeviceClient::SaveStats()
{
    GfxDeviceStats::CopyMainCounters(m_SavedStats, m_Stats);
    Dispatch<kGfxCmd_SaveStats, kGfxWhen_R>(*this, &GfxDevice::SaveStats);
}
void GfxDeviceClient::RestoreStats()
{
    GfxDeviceStats::CopyMainCounters(m_Stats, m_SavedStats);
    Dispatch<kGfxCmd_RestoreStats, kGfxWhen_R>(*this, &GfxDevice::RestoreStats);
}

void GfxDeviceClient::DrawBuffersIndirect(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, VertexDeclaration* declaration,
    uint32_t channelMask, int32_t primitiveType, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    if (Records(kGfxWhen_T))
    {
        GfxCmdDrawBuffersIndirect payload = {{indexBuffer, streamCount, declaration, channelMask, primitiveType, argsBuffer, argsOffset}, streams};
        Write(kGfxCmd_DrawBuffersIndirect, payload);
        Publish();
        return;
    }
    if (!m_RealDevice)
        return;
    VertexStreamSource real[8];
    const int32_t count = streamCount < 0 ? 0 : (streamCount > 8 ? 8 : streamCount);
    for (int32_t i = 0; i < count; ++i)
        real[i] = GfxResolve(streams[i]);
    // The argument buffer goes through as it is: it is named by an id and not by a proxy, so there
    // is nothing to resolve.
    m_RealDevice->DrawBuffersIndirect(GfxResolve(indexBuffer), real, count, GfxResolve(declaration), channelMask, primitiveType, argsBuffer, argsOffset);
}

// The main thread's frame time leaves out what it spent blocked on a full ring.
void GfxDeviceClient::BeginFrameStats()
{
    // A new frame knows nothing about what the back buffers hold, and the time spent waiting
    // starts again from zero. EndFrameStats depends on that reset to subtract this frame's waits
    // alone.
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferColor)->contentsState = 0;
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferDepth)->contentsState = 0;
    GfxDevice::BeginFrameStats();
    s_WaitTicks.store(0, std::memory_order_relaxed);
    Dispatch<kGfxCmd_BeginFrameStats, kGfxWhen_R>(*this, &GfxDevice::BeginFrameStats);
}

void GfxDeviceClient::EndFrameStats()
{
    // The client's frame is always the main thread's, also while the main thread holds the real device.
    m_Stats.EndTiming();
    if (Records(kGfxWhen_R))
    {
        // Ticks become nanoseconds and then seconds, the unit of the frame time. A frame of 16 ms
        // in which the ring was full for 4 ms is reported as 12 ms. Without recording there is no
        // ring wait to take off.
        const double waited = static_cast<double>(MachTicksToNanoseconds(s_WaitTicks.load(std::memory_order_relaxed))) * 1e-9;
        m_Stats.mainThreadTime = static_cast<float>(static_cast<double>(m_Stats.mainThreadTime) - waited);
    }
    Dispatch<kGfxCmd_EndFrameStats, kGfxWhen_R>(*this, &GfxDevice::EndFrameStats);
}

// Pose buffers: the proxy at once, the real buffer made and deleted on the render thread.
GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    // The proxy is returned before a real buffer stands behind it. Commands that use it are
    // written after the creation command, so the render thread has filled it in by the time it
    // plays them.
    ThreadedGPUSkinPoseBuffer* proxy = OrvixNew<ThreadedGPUSkinPoseBuffer>(kMemGfxThread);
    if (Records(kGfxWhen_T))
    {
        GfxCmdPointer payload = {proxy};
        Write(kGfxCmd_CreateGPUSkinPoseBuffer, payload);
        Publish();
    }
    else if (m_RealDevice)
        proxy->real = m_RealDevice->CreateGPUSkinPoseBuffer();
    return proxy;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (!buffer)
        return;
    // As with buffers, a recorded delete leaves the proxy to the render thread, while the direct
    // road frees the real buffer first and then the proxy.
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(buffer);
    if (Records(kGfxWhen_T))
    {
        GfxCmdPointer payload = {proxy};
        Write(kGfxCmd_DeleteGPUSkinPoseBuffer, payload);
        Publish();
        return;
    }
    if (m_RealDevice && proxy->real)
        m_RealDevice->DeleteGPUSkinPoseBuffer(proxy->real);
    OrvixDelete(proxy, kMemGfxThread);
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const GPUSkinRecord& skin)
{
    // The proxy learns the bone count here, so that its capacity is known on the main thread
    // before the update has been played.
    if (buffer)
        static_cast<ThreadedGPUSkinPoseBuffer*>(buffer)->SetBoneCapacity(skin.boneCount);
    Dispatch<kGfxCmd_UpdateSkinPoseBuffer, kGfxWhen_T>(*this, &GfxDevice::UpdateSkinPoseBuffer, buffer, skin);
}

// Surfaces: client records, each with the real record behind it.
RenderSurfaceBase* GfxDeviceClient::AllocRenderSurface(bool color)
{
    // The record is usable at once as a target or in other surface commands. Its real surface is
    // set by the render thread, or directly below, and is null until then.
    ClientDeviceRenderSurface* s = NewSurfaceRecord(color);
    if (Records(kGfxWhen_R))
    {
        GfxCmdAllocRenderSurface payload = {s, static_cast<uint8_t>(color)};
        Write(kGfxCmd_AllocRenderSurface, payload);
    }
    else if (m_RealDevice)
        s->real = m_RealDevice->AllocRenderSurface(color);
    return s;
}

void GfxDeviceClient::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(surface);
    if (Records(kGfxWhen_R))
    {
        GfxCmdPointer payload = {s};
        Write(kGfxCmd_DeallocRenderSurface, payload);
        return;
    }
    // The real surface goes before the record, which holds the only pointer to it here. In the
    // recorded case neither is touched on this thread, since commands ahead in the stream may
    // still use both.
    if (m_RealDevice && s->real)
        m_RealDevice->DeallocRenderSurface(s->real);
    ORVIX_FREE(kMemGfxThread, s);
}

void GfxDeviceClient::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    ClientDeviceRenderSurface* d = static_cast<ClientDeviceRenderSurface*>(destination);
    const ClientDeviceRenderSurface* s = static_cast<const ClientDeviceRenderSurface*>(source);
    // Copies the shared description and the extra value but leaves the destination's real pointer
    // and contents state alone. Copying the whole record would make two records name one real
    // surface.
    memcpy(static_cast<void*>(d), static_cast<const RenderSurfaceBase*>(s), sizeof(RenderSurfaceBase));
    d->extra = s->extra;
    if (Records(kGfxWhen_R))
    {
        GfxCmdSurfacePair payload = {d, const_cast<ClientDeviceRenderSurface*>(s)};
        Write(kGfxCmd_CopyRenderSurfaceDesc, payload);
    }
    else if (m_RealDevice && d->real && s->real)
        m_RealDevice->CopyRenderSurfaceDesc(d->real, s->real);
}

// On the recorded road true means that the command was written, not that the surface exists; a
// failure on the render thread does not come back through this result. The direct road returns the
// device's own answer.
bool GfxDeviceClient::CreateColorSurface(RenderSurfaceBase* surface, int32_t format)
{
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(surface);
    if (Records(kGfxWhen_R))
    {
        GfxCmdSurfaceFormat payload = {s, format};
        Write(kGfxCmd_CreateColorSurface, payload);
        return true;
    }
    if (!m_RealDevice || !s->real)
        return false;
    // The real record may have been allocated before the client's description was filled in, so it
    // takes the current one just before the device creates storage from it.
    memcpy(static_cast<void*>(s->real), static_cast<const RenderSurfaceBase*>(s), sizeof(RenderSurfaceBase));
    return m_RealDevice->CreateColorSurface(s->real, format);
}

bool GfxDeviceClient::CreateDepthSurface(RenderSurfaceBase* surface, int32_t format)
{
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(surface);
    if (Records(kGfxWhen_R))
    {
        GfxCmdSurfaceFormat payload = {s, format};
        Write(kGfxCmd_CreateDepthSurface, payload);
        return true;
    }
    if (!m_RealDevice || !s->real)
        return false;
    memcpy(static_cast<void*>(s->real), static_cast<const RenderSurfaceBase*>(s), sizeof(RenderSurfaceBase));
    return m_RealDevice->CreateDepthSurface(s->real, format);
}

void GfxDeviceClient::DestroyRenderSurfacePlatform(RenderSurfaceBase* surface)
{
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(surface);
    // The client must stop reporting the surface as a target, or the getters would hand out a
    // surface that is about to lose its storage. The record itself stays and is freed by
    // DeallocRenderSurface.
    for (RenderSurfaceBase*& active : m_ActiveColor)
        if (active == surface)
            active = nullptr;
    if (m_ActiveDepth == surface)
        m_ActiveDepth = nullptr;
    if (Records(kGfxWhen_R))
    {
        GfxCmdPointer payload = {s};
        Write(kGfxCmd_DestroyRenderSurfacePlatform, payload);
    }
    else if (m_RealDevice && s && s->real)
        m_RealDevice->DestroyRenderSurfacePlatform(s->real);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& surface)
{
    if (!surface)
        return;
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(surface);
    // Marks the contents as unknown on the client right away; the device is told through the
    // stream or directly. A null handle is ignored.
    s->contentsState = 0;
    s->loadAction = 2;
    if (Records(kGfxWhen_R))
    {
        GfxCmdPointer payload = {s};
        Write(kGfxCmd_DiscardContents, payload);
    }
    else if (m_RealDevice && s->real)
        m_RealDevice->DiscardContents(s->real);
}

// The client's back-buffer records take the descriptions here; the real device has its own call.
void GfxDeviceClient::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    Dispatch<kGfxCmd_SetBackBufferColorDepthSurface, kGfxWhen_R>(*this, &GfxDevice::SetBackBufferColorDepthSurface, color, depth);
    // Copies a given surface's description into one of the client's back-buffer records; null
    // leaves that record as it is. The given surface must be a client record too, because its
    // extra value is read through the cast.
    const auto take = [](RenderSurfaceBase* record, const RenderSurfaceBase* given) {
        if (!given)
            return;
        memcpy(static_cast<void*>(record), given, sizeof(RenderSurfaceBase));
        static_cast<ClientDeviceRenderSurface*>(record)->extra = static_cast<const ClientDeviceRenderSurface*>(given)->extra;
    };
    take(m_BackBufferColor, color);
    take(m_BackBufferDepth, depth);
    // The copy above overwrote this mark with that of the given surface, so it has to be set
    // again. SetRenderTargetsImpl relies on it to leave the back buffer out of its size check.
    m_BackBufferColor->backBuffer = m_BackBufferDepth->backBuffer = 1;
}

// The real surface takes the record's description before it aliases another texture.
void GfxDeviceClient::AliasRenderSurface(RenderSurfaceBase* surface, uint32_t sourceTextureID)
{
    const ClientDeviceRenderSurface* s = static_cast<const ClientDeviceRenderSurface*>(surface);
    // Done here only on the direct road. When recording, the real surface belongs to the render
    // thread and may not even exist yet.
    if (!Records(kGfxWhen_R) && s && s->real)
        memcpy(static_cast<void*>(s->real), static_cast<const RenderSurfaceBase*>(s), sizeof(RenderSurfaceBase));
    Dispatch<kGfxCmd_AliasRenderSurface, kGfxWhen_R>(*this, &GfxDevice::AliasRenderSurface, surface, sourceTextureID);
}

// Inside a render pass the targets are the current subpass's attachments (a device with passes of its own
// never sets them on the client).
RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int32_t index)
{
    // A subpass lists attachment numbers, not surfaces. With colors {2, 0}, index 0 gives
    // attachment 2 and index 1 gives attachment 0. A negative number, or one past the attachments
    // of the pass, stands for no target and yields null.
    if (m_CurrentSubPass >= 0)
    {
        const RenderPassSubPass& pass = m_SubPasses[m_CurrentSubPass];
        if (index < 0 || index >= pass.colorCount)
            return nullptr;
        const int32_t a = pass.colors[index];
        return a >= 0 && a < m_AttachmentCount ? m_Attachments[a].surface : nullptr;
    }
    return index >= 0 && index < kMaxSupportedRenderTargets ? m_ActiveColor[index] : nullptr;
}
RenderSurfaceHandle GfxDeviceClient::GetActiveRenderDepthSurface()
{
    // Within a pass one depth attachment serves each subpass, so no subpass lookup is needed here.
    if (m_CurrentSubPass >= 0)
        return m_DepthAttachment >= 0 && m_DepthAttachment < m_AttachmentCount ? m_Attachments[m_DepthAttachment].surface : nullptr;
    return m_ActiveDepth;
}
int32_t GfxDeviceClient::GetActiveRenderTargetCount() { return m_CurrentSubPass >= 0 ? m_SubPasses[m_CurrentSubPass].colorCount : m_ActiveColorCount; }
int32_t GfxDeviceClient::GetRenderSurfaceRecordSize(bool) { return static_cast<int32_t>(sizeof(ClientDeviceRenderSurface)); }
RenderSurfaceBase* GfxDeviceClient::GetRealRenderSurface(RenderSurfaceHandle surface) { return GfxResolve(surface); }
// Sets the contents of the active targets to "nothing known", the same mark a new frame or a
// present gives the back buffers.
void GfxDeviceClient::IgnoreNextUnresolveOnActiveTargets()
{
    for (RenderSurfaceBase* s : m_ActiveColor)
        if (s)
            static_cast<ClientDeviceRenderSurface*>(s)->contentsState = 0;
    if (m_ActiveDepth)
        static_cast<ClientDeviceRenderSurface*>(m_ActiveDepth)->contentsState = 0;
}
void GfxDeviceClient::IgnoreNextUnresolveOnSurface(RenderSurfaceHandle surface)
{
    if (surface)
        static_cast<ClientDeviceRenderSurface*>(surface)->contentsState = 0;
}
// What the client knows of each surface's contents while a frame's statistics run: 1 cleared, 2 drawn to,
// 3 left the active targets with known contents (0 nothing known).
namespace
{
void SetContentsState(RenderSurfaceBase* surface, int32_t state)
{
    if (surface)
        static_cast<ClientDeviceRenderSurface*>(surface)->contentsState = state;
}
} // namespace

void GfxDeviceClient::Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil)
{
    // Contents are tracked only while a frame's statistics run. A colour clear marks the colour
    // targets in use, and a clear of depth or of stencil alone marks the depth surface.
    if (m_Stats.inFrame)
    {
        if (clearFlags & kGfxClearColor)
            for (int32_t i = 0; i < m_ActiveColorCount && i < kMaxSupportedRenderTargets; ++i)
                SetContentsState(m_ActiveColor[i], 1);
        if (clearFlags & (kGfxClearDepth | kGfxClearStencil))
            SetContentsState(m_ActiveDepth, 1);
    }
    Dispatch<kGfxCmd_Clear, kGfxWhen_R>(*this, &GfxDevice::Clear, clearFlags, color, depth, stencil);
}

// Marks each active target as drawn to, replacing an earlier "cleared" mark. ImmediateEnd calls it
// too, since ending an immediate batch also draws.
void GfxDeviceClient::BeforeDrawCall()
{
    if (!m_Stats.inFrame)
        return;
    for (RenderSurfaceBase* s : m_ActiveColor)
        SetContentsState(s, 2);
    SetContentsState(m_ActiveDepth, 2);
}

void GfxDeviceClient::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    // Keeps the count within the arrays: a negative count binds no colour target and a larger one
    // is cut to the limit. Slots past the count are set to null below.
    const int32_t count = setup.colorCount < 0 ? 0 : (setup.colorCount > kMaxSupportedRenderTargets ? kMaxSupportedRenderTargets : setup.colorCount);
    if (m_Stats.inFrame)
    {
        // Surfaces leaving the targets keep what is known of their contents.
        for (int32_t i = 0; i < kMaxSupportedRenderTargets; ++i)
        {
            ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(m_ActiveColor[i]);
            // A surface counts as staying only in the slot it already had. If two targets swap
            // slots 0 and 1, both are marked 3. This has to run before the new targets overwrite
            // the old ones below.
            if (s && s->contentsState != 0 && !(i < count && setup.color[i] == s))
                s->contentsState = 3;
        }
        ClientDeviceRenderSurface* depth = static_cast<ClientDeviceRenderSurface*>(m_ActiveDepth);
        if (depth && depth->contentsState != 0 && setup.depth != depth)
            depth->contentsState = 3;
    }
    for (int32_t i = 0; i < kMaxSupportedRenderTargets; ++i)
        m_ActiveColor[i] = i < count ? setup.color[i] : nullptr;
    m_ActiveDepth = setup.depth;
    m_ActiveColorCount = count;
    const RenderSurfaceBase* color = count > 0 ? setup.color[0] : nullptr;
    // Reported but not refused: the targets are set all the same. Only the first colour target is
    // compared, and a back buffer is left out of the check.
    if (color && !color->backBuffer && setup.depth && (color->width != setup.depth->width || color->height != setup.depth->height))
        ErrorString("Dimensions of color surface does not match dimensions of depth surface");
    if (Records(kGfxWhen_R))
    {
        Dispatch<kGfxCmd_SetRenderTargetsImpl, kGfxWhen_R>(*this, &GfxDevice::SetRenderTargetsImpl, setup);
        return;
    }
    if (m_RealDevice)
    {
        // The setup names client records, so it is resolved first. The public SetRenderTargets is
        // called, not the Impl method, so that the real device goes through its own checks and
        // bookkeeping.
        m_RealDevice->SetRenderTargets(GfxResolveTargets(setup, *m_RealDevice));
    }
}

// A device without render passes of its own has the base emulation run here, which records its targets
// and clears; one with them gets the pass itself, its surfaces made real on the way.
void GfxDeviceClient::BeginRenderPassImpl(const RenderPassSetup& setup)
{
    if (!GetGraphicsCaps().hasNativeRenderPasses)
    {
        GfxDevice::BeginRenderPassImpl(setup);
        return;
    }
    // The payload makes its own copy of the setup, which allows the direct road below to put real
    // surfaces into it without changing what the caller passed.
    GfxCmdBeginRenderPass payload(setup);
    if (Records(kGfxWhen_R))
    {
        Write(kGfxCmd_BeginRenderPassImpl, payload);
        Publish();
    }
    else if (m_RealDevice)
    {
        GfxResolveRenderPass(payload);
        m_RealDevice->BeginRenderPass(payload.Setup());
    }
}

void GfxDeviceClient::NextSubPassImpl()
{
    if (!GetGraphicsCaps().hasNativeRenderPasses)
        GfxDevice::NextSubPassImpl();
    else if (Records(kGfxWhen_R))
        Dispatch<kGfxCmd_NextSubPassImpl, kGfxWhen_R>(*this, &GfxDevice::NextSubPassImpl);
    else if (m_RealDevice)
        m_RealDevice->NextSubPass();
}

void GfxDeviceClient::EndRenderPassImpl()
{
    // The emulated pass has nothing left to end on the device. With native passes the end is
    // recorded, or the real device's public method is called so that its own pass state is closed
    // as well.
    if (!GetGraphicsCaps().hasNativeRenderPasses)
        return;
    if (Records(kGfxWhen_R))
        Dispatch<kGfxCmd_EndRenderPassImpl, kGfxWhen_R>(*this, &GfxDevice::EndRenderPassImpl);
    else if (m_RealDevice)
        m_RealDevice->EndRenderPass();
}

// A draw's properties travel in the stream (copied) or as a reference the render thread drops (shared);
// an empty sheet sets nothing.
void GfxDeviceClient::SetShaderPropertiesCopied(const ShaderPropertySheet& properties)
{
    if (properties.GetCount() == 0)
        return;
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->SetShaderPropertiesCopied(properties);
        return;
    }
    // The flattened size is taken now and travels with the values, so the caller may change the
    // sheet as soon as this returns.
    GfxCmdSetShaderPropertiesCopied payload;
    payload.size = properties.FlatSize();
    payload.sheet = &properties;
    Write(kGfxCmd_SetShaderPropertiesCopied, payload);
}

void GfxDeviceClient::SetShaderPropertiesShared(const ShaderPropertySheet& properties)
{
    if (properties.GetCount() == 0)
        return;
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->SetShaderPropertiesShared(properties);
        return;
    }
    ShaderPropertySheet* shared = const_cast<ShaderPropertySheet*>(&properties);
    // The reference keeps the sheet alive until the render thread has applied it and dropped the
    // reference. The values are not copied, so they must stay unchanged until then; the const is
    // cast away for the count alone.
    shared->AddRef();
    GfxCmdPointer payload = {shared};
    Write(kGfxCmd_SetShaderPropertiesShared, payload);
}

// The plug-in's record is copied into the stream, so the caller may reuse it at once.
void GfxDeviceClient::IssuePluginCustomBlit(GfxPluginEventAndDataCallback callback, const PluginCustomBlitParams* params)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
        {
            // The callback needs the real destination, which is resolved in a local copy because
            // the caller's record is const. A null record is passed on as null.
            PluginCustomBlitParams resolved;
            if (params)
            {
                resolved = *params;
                resolved.destination = GfxResolve(resolved.destination);
            }
            m_RealDevice->IssuePluginCustomBlit(callback, params ? &resolved : nullptr);
        }
        return;
    }
    // The payload starts zeroed, so a null record arrives as zeroes and not as leftover memory.
    // The blit's parameters must fit into the record field, which is sized for the texture-update
    // parameters.
    GfxCmdPluginRecord payload = {};
    payload.header.callback = reinterpret_cast<void*>(callback);
    if (params)
        memcpy(payload.header.record, params, sizeof(PluginCustomBlitParams));
    Write(kGfxCmd_IssuePluginCustomBlit, payload);
    Publish();
}

void GfxDeviceClient::IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->IssuePluginCustomTextureUpdate(callback, params);
        return;
    }
    // The plug-in on the render thread works on the copy in the stream, so what it writes there
    // does not show up in the caller's params. On the direct road it gets the caller's own record.
    GfxCmdPluginRecord payload = {};
    payload.header.callback = reinterpret_cast<void*>(callback);
    static_assert(sizeof(payload.header.record) == sizeof(TextureUpdateParams), "the stream carries the whole record");
    if (params)
        memcpy(payload.header.record, params, sizeof(TextureUpdateParams));
    Write(kGfxCmd_IssuePluginCustomTextureUpdate, payload);
    Publish();
}

// The bindings' arrays belong to the caller: their values travel in the stream.
void GfxDeviceClient::UpdateComputeResources(const ComputeResourceBindings& bindings)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->UpdateComputeResources(bindings);
        return;
    }
    GfxCmdUpdateComputeResources payload;
    payload.bindings = bindings;
    Write(kGfxCmd_UpdateComputeResources, payload);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int32_t index, TextureID texture)
{
    // Remembers that some target was set, not which one. ClearRandomWriteTargets is what resets
    // it, so setting an empty target in a slot still counts as active.
    m_RandomWriteTargets = true;
    Dispatch<kGfxCmd_SetRandomWriteTargetTexture, kGfxWhen_R>(*this, &GfxDevice::SetRandomWriteTargetTexture, index, texture);
}
void GfxDeviceClient::SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer)
{
    m_RandomWriteTargets = true;
    Dispatch<kGfxCmd_SetRandomWriteTargetBuffer, kGfxWhen_R>(*this, &GfxDevice::SetRandomWriteTargetBuffer, index, buffer);
}
void GfxDeviceClient::ClearRandomWriteTargets()
{
    m_RandomWriteTargets = false;
    Dispatch<kGfxCmd_ClearRandomWriteTargets, kGfxWhen_R>(*this, &GfxDevice::ClearRandomWriteTargets);
}
bool GfxDeviceClient::HasActiveRandomWriteTarget()
{
    return (GetGraphicsCaps().shaderFeatureBits & kShaderFeatureRandomWrite) != 0 && m_RandomWriteTargets;
}

void GfxDeviceClient::UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t format, int32_t mipCount, uint32_t uploadFlags, int32_t extra)
{
    // Recorded when either condition holds: as part of a list, or on a threaded client that has
    // not taken the device. The command is not published by itself and becomes visible with the
    // next submit.
    if (Records(kGfxWhen_RT))
    {
        GfxCmdUploadTexture2D payload = {texture, dimension, dataSize, width, height, format, mipCount, uploadFlags, extra, data};
        Write(kGfxCmd_UploadTexture2D, payload);
        return;
    }
    if (m_RealDevice)
        m_RealDevice->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags, extra);
}

namespace
{
// Pixels that do not fit in 32 bits of block size cannot travel in the stream. An upload without pixels
// gives the render thread zeroes of the size it names.
template<class Header>
bool WriteTextureUpload(GfxDeviceClient& client, int32_t id, const Header& header, const uint8_t* data)
{
    // The stream's block sizes are 32 bits wide. A block of 4294967295 bytes still travels, and
    // one byte more is reported and dropped whole; cutting it short would have the device read
    // pixels that were not sent.
    const uint64_t size = header.BlockSize();
    if (size > 0xFFFFFFFFull)
    {
        ErrorStringFormat("The texture upload %s is larger than the command stream carries; it is dropped.", GetGfxCommandName(id));
        return false;
    }
    // Declared outside the condition because the payload points into it until Write has copied the
    // block. It stays empty when pixels were given.
    std::vector<uint8_t> zeroes;
    if (data == nullptr && size != 0)
    {
        zeroes.resize(static_cast<size_t>(size));
        data = zeroes.data();
    }
    GfxCmdTextureUpload<Header> payload = {header, data};
    client.Write(id, payload);
    return true;
}
} // namespace

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y, int32_t width,
    int32_t height, int32_t format)
{
    if (Records(kGfxWhen_RT))
        WriteTextureUpload(*this, kGfxCmd_UploadTextureSubData2D, GfxUploadSubData2D{texture, dataSize, mipLevel, x, y, width, height, format}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    if (Records(kGfxWhen_RT))
        WriteTextureUpload(*this, kGfxCmd_UploadTextureCube, GfxUploadCube{texture, dataSize, faceDataSize, size, format, mipCount, uploadFlags}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    if (Records(kGfxWhen_RT))
        WriteTextureUpload(*this, kGfxCmd_UploadTexture3D, GfxUpload3D{texture, dataSize, width, height, depth, format, mipCount, uploadFlags}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
}

void GfxDeviceClient::UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth,
    int32_t format, int32_t mipCount, uint32_t uploadFlags)
{
    if (Records(kGfxWhen_RT))
        WriteTextureUpload(*this, kGfxCmd_UploadTexture2DArray, GfxUpload2DArray{texture, elementSize, width, height, depth, format, mipCount, uploadFlags}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadTexture2DArray(texture, data, elementSize, width, height, depth, format, mipCount, uploadFlags);
}

void GfxDeviceClient::UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
    int32_t mipCount, uint32_t uploadFlags)
{
    if (Records(kGfxWhen_RT))
        WriteTextureUpload(*this, kGfxCmd_UploadTextureCubeArray, GfxUploadCubeArray{texture, elementSize, width, cubeCount, format, mipCount, uploadFlags}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadTextureCubeArray(texture, data, elementSize, width, cubeCount, format, mipCount, uploadFlags);
}

// A tile without pixels carries no block.
void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const uint8_t* data, int32_t dataSize, int32_t rowPitch)
{
    // The size is set to 0 when there are no pixels, which keeps WriteTextureUpload from making
    // zeroes for it. A tile without data and a tile of zero pixels thus stay different: on OpenGL
    // ES the first is decommitted and the second is committed and filled.
    if (Records(kGfxWhen_R))
        WriteTextureUpload(*this, kGfxCmd_UploadSparseTextureTile, GfxUploadSparseTile{texture, tileX, tileY, mip, data ? dataSize : 0, rowPitch}, data);
    else if (m_RealDevice)
        m_RealDevice->UploadSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, rowPitch);
}

// Frames: the main thread runs at most one present ahead of the render thread.
void GfxDeviceClient::BeginFrame()
{
    // Opens the frame on the client first, then holds the main thread until the render thread has
    // finished the last present. Without that wait the main thread could run several frames ahead
    // and fill the ring.
    m_State.insideFrame = 1;
    MarkStateChanged();
    if (Records(kGfxWhen_R))
    {
        // A running VR device paces the frames itself.
        const IVRDevice* vr = GetVRDevice();
        const bool vrPaces = vr && vr->IsActive();
        if (!vrPaces && m_PresentPending && m_Worker->IsThreaded())
            m_Worker->m_PresentDone.WaitForSignal();
        m_PresentPending = false;
    }
    Dispatch<kGfxCmd_BeginFrame, kGfxWhen_R>(*this, &GfxDevice::BeginFrame);
    // Refreshed every frame, also while the render thread drives the device: a back end answers it from a
    // value the main thread may read at any time.
    if (m_RealDevice)
        m_BackendFrameValue = m_RealDevice->GetBackendFrameValue();
}

void GfxDeviceClient::EndFrame()
{
    // An end without an open frame is ignored, so HandleInvalidState and others can end a frame
    // without a second end reaching the device. Declarations are merged here only when graphics
    // jobs are off.
    if (!m_State.insideFrame)
        return;
    m_State.insideFrame = 0;
    MarkStateChanged();
    Dispatch<kGfxCmd_EndFrame, kGfxWhen_R>(*this, &GfxDevice::EndFrame);
    if (!GfxGraphicsJobsEnabled())
        FlushThreadedResources();
}

// Eye -1 stands for a present that is not for one particular eye.
void GfxDeviceClient::PresentFrame() { PresentFrameForEye(-1); }

void GfxDeviceClient::PresentFrameForEye(int32_t eye)
{
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferColor)->contentsState = 0;
    static_cast<ClientDeviceRenderSurface*>(m_BackBufferDepth)->contentsState = 0;
    if (Records(kGfxWhen_R))
    {
        // Also a present recorded into a display list: the list plays once at its end and signals then, so
        // the next frame's begin takes that signal as it would a present of the ring.
        GfxCmdPresentFrameForEye payload = {static_cast<uint8_t>(m_PresentPending ? 0 : 1), eye, ++m_PresentCount};
        // Set after the payload was built, which asks for a signal only if no present was pending
        // yet. Two presents in one frame, one for each eye, therefore raise one signal, matching
        // the single wait in BeginFrame. A second signal would let a later frame start too early.
        m_PresentPending = true;
        Write(kGfxCmd_PresentFrameForEye, payload);
        Submit();
        return;
    }
    if (m_RealDevice)
        m_RealDevice->PresentFrameForEye(eye);
}

void GfxDeviceClient::FinishRendering()
{
    if (Records(kGfxWhen_R))
    {
        // The command has no payload, so its id is written as a bare item. While a list is being
        // recorded it lands in the list and the wait returns at once.
        int32_t id = kGfxCmd_FinishRendering;
        GfxStreamWriter(*m_CurrentStream).Item(id);
        Submit();
        WaitForWorker();
        return;
    }
    if (m_RealDevice)
        m_RealDevice->FinishRendering();
}

// A threaded client is ready without asking, since BeginFrame does the pacing. Otherwise the real
// device decides, and without a device the answer is yes.
bool GfxDeviceClient::IsReadyForFrame() { return m_Threaded || !m_RealDevice || m_RealDevice->IsReadyForFrame(); }
bool GfxDeviceClient::IsValidState() { return !m_RealDevice || m_RealDevice->IsValidState(); }
// Recovery needs the real device on this thread: the frame is ended, the device taken from the render thread
// for the attempt and given back, and a frame that was open is begun again when the device came back.
bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    // The jobs write into the real device's memory, so they have to be finished before the device
    // is taken away and possibly rebuilt.
    WaitOnAllGeometryJobs();
    const bool insideFrame = m_State.insideFrame != 0;
    if (insideFrame)
        EndFrame();
    AcquireThreadOwnership();
    // Without a real device there is nothing to recover, which counts as success. Ownership is
    // given back whatever the outcome, so that the render thread does not stay locked out after a
    // failed attempt.
    const bool recovered = m_RealDevice == nullptr || m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    if (insideFrame && recovered)
        BeginFrame();
    return recovered;
}
bool GfxDeviceClient::NeedsEndOfFrameFlush() { return !GfxGraphicsJobsEnabled(); }
void GfxDeviceClient::ResetDynamicResources()
{
    if (m_RealDevice)
        m_RealDevice->ResetDynamicResources();
}
// Declarations made since the last flush become visible without the lock.
void GfxDeviceClient::FlushThreadedResources() { m_Declarations->MergePending(); }
VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelsInfo& channels) { return m_Declarations->GetVertexDeclaration(channels); }
// Allocated with the label the destructor uses to delete it. The two have to stay the same.
DynamicVBO* GfxDeviceClient::CreateDynamicVBO() { return OrvixNew<ThreadedDynamicVBO>(kMemNewDelete, *this); }
// Geometry jobs still writing may read the texture: they finish first.
void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    FlushPendingJobs();
    Dispatch<kGfxCmd_DeleteTexture, kGfxWhen_R>(*this, &GfxDevice::DeleteTexture, texture);
}

void GfxDeviceClient::ImmediateEnd()
{
    BeforeDrawCall();
    Dispatch<kGfxCmd_ImmediateEnd, kGfxWhen_R>(*this, &GfxDevice::ImmediateEnd);
}

// A context has back buffers of its own: the client's two records are pointed at them, by the render thread
// when it records.
void GfxDeviceClient::SetActiveContext(void* context)
{
    ClientDeviceRenderSurface* color = static_cast<ClientDeviceRenderSurface*>(m_BackBufferColor);
    ClientDeviceRenderSurface* depth = static_cast<ClientDeviceRenderSurface*>(m_BackBufferDepth);
    if (Records(kGfxWhen_R))
    {
        // The call has to wait for the new back buffers, which a list cannot do, so it is refused
        // before anything is written.
        if (IsRecordingList())
        {
            ErrorStringFormat("The device operation %s waits for its result and cannot be recorded into a display list.", GetGfxCommandName(kGfxCmd_SetActiveContext));
            return;
        }
        // The two records travel with the command so that the render thread can point them at the
        // new context's back buffers. After the wait their real pointers belong to the new
        // context.
        GfxCmdSetActiveContext payload = {context, color, depth};
        Write(kGfxCmd_SetActiveContext, payload);
        Submit();
        WaitForWorker();
        return;
    }
    if (!m_RealDevice)
        return;
    m_RealDevice->SetActiveContext(context);
    color->real = m_RealDevice->GetBackBufferColorSurface();
    depth->real = m_RealDevice->GetBackBufferDepthSurface();
}

// Compute programs and constant buffers are the client's records, handed out at once; the render thread
// makes the real objects into them, and the main thread never waits for one.
ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t size)
{
    // A size above 32 bits is refused on both roads, before a record is made, so the caller gets
    // null and has nothing to destroy.
    if (size > 0xFFFFFFFFu)
    {
        ErrorStringFormat("The compute program of %zu bytes is larger than the command stream carries; it is not created.", size);
        return nullptr;
    }
    // The handle given out is the address of this record and not a real program. It may be used in
    // dispatches at once, because they follow the creation command in the stream.
    ClientComputeProgram* program = static_cast<ClientComputeProgram*>(ORVIX_MALLOC(kMemGfxThread, sizeof(ClientComputeProgram)));
    program->real = nullptr;
    if (Records(kGfxWhen_R))
    {
        GfxCmdCreateComputeProgram payload = {program, code ? static_cast<uint64_t>(size) : 0u, code};
        Write(kGfxCmd_CreateComputeProgram, payload);
    }
    else if (m_RealDevice)
        program->real = m_RealDevice->CreateComputeProgram(code, size);
    return reinterpret_cast<ComputeProgramHandle>(program);
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& handle)
{
    ClientComputeProgram* program = reinterpret_cast<ClientComputeProgram*>(handle);
    if (!program)
        return;
    // The caller's handle is cleared before the record goes, so a second destroy through the same
    // variable does nothing. When recorded, the render thread disposes of the record, since
    // dispatches ahead of the command still use it.
    handle = nullptr;
    if (Records(kGfxWhen_R))
    {
        GfxCmdPointer payload = {program};
        Write(kGfxCmd_DestroyComputeProgram, payload);
        return;
    }
    if (m_RealDevice && program->real)
        m_RealDevice->DestroyComputeProgram(program->real);
    ORVIX_FREE(kMemGfxThread, program);
}

void GfxDeviceClient::CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ComputeConstantBuffer** out)
{
    if (count <= 0 || !out)
        return;
    // More buffers than one command can hold are refused as a whole, and the caller's output array
    // is left untouched.
    if (count > kGfxMaxComputeConstantBuffers)
    {
        GfxReportArrayOverflow(count, kGfxMaxComputeConstantBuffers);
        return;
    }
    GfxCmdComputeConstantBuffers payload = {count, {}};
    for (int32_t i = 0; i < count; ++i)
    {
        ClientComputeConstantBuffer* record = static_cast<ClientComputeConstantBuffer*>(ORVIX_MALLOC(kMemGfxThread, sizeof(ClientComputeConstantBuffer)));
        record->real = nullptr;
        // The size is kept in the record because the real buffer may be made later, by the render
        // thread, from the record alone. Without a size array it is 0.
        record->size = sizes ? sizes[i] : 0;
        payload.records[i] = record;
        out[i] = reinterpret_cast<ComputeConstantBuffer*>(record);
    }
    if (Records(kGfxWhen_R))
    {
        Write(kGfxCmd_CreateComputeConstantBuffers, payload);
        return;
    }
    if (!m_RealDevice)
        return;
    uint32_t realSizes[kGfxMaxComputeConstantBuffers];
    ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
    for (int32_t i = 0; i < count; ++i)
        realSizes[i] = payload.records[i]->size;
    // The real buffers come back in an array of their own, zeroed beforehand, and are then put
    // behind the records. The caller keeps the records, which were stored in its array above.
    m_RealDevice->CreateComputeConstantBuffers(count, realSizes, real);
    for (int32_t i = 0; i < count; ++i)
        payload.records[i]->real = real[i];
}

void GfxDeviceClient::DestroyComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers)
{
    if (count <= 0 || !buffers)
        return;
    if (count > kGfxMaxComputeConstantBuffers)
    {
        GfxReportArrayOverflow(count, kGfxMaxComputeConstantBuffers);
        return;
    }
    GfxCmdComputeConstantBuffers payload = {count, {}};
    for (int32_t i = 0; i < count; ++i)
    {
        // The caller's entries are cleared as they are taken over. Null entries are allowed: they
        // give a null real buffer below and are skipped when the records are freed.
        payload.records[i] = reinterpret_cast<ClientComputeConstantBuffer*>(buffers[i]);
        buffers[i] = nullptr;
    }
    if (Records(kGfxWhen_R))
    {
        Write(kGfxCmd_DestroyComputeConstantBuffers, payload);
        return;
    }
    ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
    for (int32_t i = 0; i < count; ++i)
        real[i] = payload.records[i] ? payload.records[i]->real : nullptr;
    if (m_RealDevice)
        m_RealDevice->DestroyComputeConstantBuffers(count, real);
    for (int32_t i = 0; i < count; ++i)
        if (payload.records[i])
            ORVIX_FREE(kMemGfxThread, payload.records[i]);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers, uint32_t dirtyMask, size_t dataSize, const uint8_t* data,
    const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints)
{
    // A count of zero is ordinary and ends quietly, while a negative count, one above the limit or
    // a null array is reported. Both tests come before the fixed-size arrays of the payload are
    // filled.
    if (count == 0)
        return;
    if (count < 0 || count > kGfxMaxComputeConstantBuffers || !buffers)
    {
        GfxReportArrayOverflow(count, kGfxMaxComputeConstantBuffers);
        return;
    }
    if (dataSize > 0xFFFFFFFFu)
    {
        ErrorStringFormat("The compute constant data of %zu bytes is larger than the command stream carries; it is dropped.", dataSize);
        return;
    }
    GfxCmdUpdateComputeConstantBuffers payload = {};
    payload.count = count;
    payload.dirtyMask = dirtyMask;
    for (int32_t i = 0; i < count; ++i)
    {
        payload.records[i] = reinterpret_cast<ClientComputeConstantBuffer*>(buffers[i]);
        // Missing arrays get defaults: size 0, offset 0 and bind point -1. The direct call below
        // passes the payload's arrays and not the caller's, so the device gets valid pointers on
        // that road too.
        payload.sizes[i] = sizes ? sizes[i] : 0;
        payload.offsets[i] = offsets ? offsets[i] : 0;
        payload.bindPoints[i] = bindPoints ? bindPoints[i] : -1;
    }
    payload.dataSize = data ? static_cast<uint64_t>(dataSize) : 0u;
    payload.data = data;
    if (Records(kGfxWhen_R))
    {
        Write(kGfxCmd_UpdateComputeConstantBuffers, payload);
        return;
    }
    if (!m_RealDevice)
        return;
    ComputeConstantBuffer* real[kGfxMaxComputeConstantBuffers] = {};
    for (int32_t i = 0; i < count; ++i)
        real[i] = payload.records[i] ? payload.records[i]->real : nullptr;
    m_RealDevice->UpdateComputeConstantBuffers(count, real, dirtyMask, dataSize, data, payload.sizes, payload.offsets, payload.bindPoints);
}

// The render thread copies the bytes into the destination before the main thread goes on.
void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->GetComputeBufferData(buffer, destination, size, offset);
        return;
    }
    // Refused inside a list, in which case the destination is left unwritten. The pointer could
    // not be kept for later replays.
    if (IsRecordingList())
    {
        ErrorStringFormat("The device operation %s waits for its result and cannot be recorded into a display list.", GetGfxCommandName(kGfxCmd_GetComputeBufferData));
        return;
    }
    GfxCmdGetComputeBufferData payload = {buffer, static_cast<uint64_t>(size), static_cast<uint64_t>(offset), destination};
    Write(kGfxCmd_GetComputeBufferData, payload);
    Submit();
    WaitForWorker();
}

void GfxDeviceClient::SetStereoConstantBuffers(int32_t leftNameId, int32_t rightNameId, int32_t nameId, int32_t size)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->SetStereoConstantBuffers(leftNameId, rightNameId, nameId, size);
        return;
    }
    // The size goes through an unsigned 32-bit value before it is widened, so no sign bits fill
    // the upper half: -1 travels as 4294967295.
    GfxCmdSetStereoConstantBuffers payload = {{leftNameId, rightNameId, nameId, static_cast<uint64_t>(static_cast<uint32_t>(size))}};
    Write(kGfxCmd_SetStereoConstantBuffers, payload);
}

void GfxDeviceClient::WaitForAsyncResourceUpload(uint32_t flags, AsyncUploadRequest* request, int32_t pendingStatus, int32_t bufferSizeMB)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->WaitForAsyncResourceUpload(flags, request, pendingStatus, bufferSizeMB);
        return;
    }
    // Despite the name the main thread does not block here: the command is published and the
    // waiting is done where it is played. The request must stay valid until then, because only its
    // address travels.
    GfxCmdWaitForAsyncResourceUpload payload = {flags, {request, pendingStatus}, bufferSizeMB};
    Write(kGfxCmd_WaitForAsyncResourceUpload, payload);
    Publish();
}

// A dispatch without a program records nothing.
void GfxDeviceClient::BeginComputeDispatch(ComputeProgramHandle program)
{
    if (program)
        Dispatch<kGfxCmd_BeginComputeDispatch, kGfxWhen_R>(*this, &GfxDevice::BeginComputeDispatch, program);
}
void GfxDeviceClient::DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z)
{
    if (program)
        Dispatch<kGfxCmd_DispatchComputeProgram, kGfxWhen_R>(*this, &GfxDevice::DispatchComputeProgram, program, x, y, z);
}
void GfxDeviceClient::DispatchComputeProgramIndirect(ComputeProgramHandle program, ComputeBufferID argsBuffer, uint32_t argsOffset)
{
    if (program)
        Dispatch<kGfxCmd_DispatchComputeProgramIndirect, kGfxWhen_R>(*this, &GfxDevice::DispatchComputeProgramIndirect, program, argsBuffer, argsOffset);
}

// The plug-in's data is its own: only the pointer travels, and the main thread does not wait.
void GfxDeviceClient::IssuePluginEventAndData(GfxPluginEventAndDataCallback callback, int32_t eventId, void* data)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->IssuePluginEventAndData(callback, eventId, data);
        return;
    }
    // The callback runs later, on the render thread, so data has to stay valid until it has run.
    // Nothing here tells the caller when that is.
    GfxCmdPluginEventAndData payload = {reinterpret_cast<void*>(callback), eventId, 0, data};
    Write(kGfxCmd_IssuePluginEventAndData, payload);
    Publish();
}

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset)
{
    if (!Records(kGfxWhen_R))
    {
        if (m_RealDevice)
            m_RealDevice->SetComputeBufferData(buffer, data, size, offset);
        return;
    }
    // The limit belongs to the stream's 32-bit block sizes and is therefore checked on the
    // recorded road only. Data that is too large is dropped whole.
    if (size > 0xFFFFFFFFu)
    {
        ErrorStringFormat("The compute buffer data of %zu bytes is larger than the command stream carries; it is dropped.", size);
        return;
    }
    GfxCmdSetComputeBufferData payload = {buffer, data ? static_cast<uint64_t>(size) : 0u, static_cast<uint64_t>(offset), data};
    Write(kGfxCmd_SetComputeBufferData, payload);
}

// A list remembers the stencil reference its own recording set (0 when none).
void GfxDeviceClient::SetStencilRef(int32_t stencilRef)
{
    GfxDevice::SetStencilRef(stencilRef);
    // Later settings replace earlier ones, so the list ends up with the last value.
    // CallDisplayList sets it again after each play and thereby also passes it on to an outer list
    // that is being recorded.
    if (IsRecordingList())
        m_ListStencilRef = stencilRef;
}

// Surface proxies stand for a surface the caller owns: the record carries its description and points at it.
void* GfxDeviceClient::AllocSurfaceProxy()
{
    // Allocated with the same label that FreeSurfaceProxy frees with. It must not be given to
    // DeallocRenderSurface, which uses another one.
    ClientDeviceRenderSurface* s = static_cast<ClientDeviceRenderSurface*>(ORVIX_MALLOC(kMemGfxDevice, sizeof(ClientDeviceRenderSurface)));
    memset(static_cast<void*>(s), 0, sizeof(*s));
    s->samples = 1;
    s->dimension = 2;
    return s;
}
void GfxDeviceClient::BindSurfaceProxy(void** proxy, void* surface, int32_t value)
{
    ClientDeviceRenderSurface* p = proxy ? static_cast<ClientDeviceRenderSurface*>(*proxy) : nullptr;
    if (!p)
        return;
    // The description is a copy taken at this moment; later changes to the surface show only after
    // binding again. A null surface unbinds the proxy: its real pointer becomes null while the old
    // description stays.
    if (surface)
        memcpy(static_cast<void*>(p), surface, sizeof(RenderSurfaceBase));
    p->real = static_cast<RenderSurfaceBase*>(surface);
    p->extra = value;
    p->contentsState = 0;
}
void GfxDeviceClient::FreeSurfaceProxy(void** proxy)
{
    if (!proxy)
        return;
    if (*proxy)
        ORVIX_FREE(kMemGfxDevice, *proxy);
    *proxy = nullptr;
}

// A record made before its real surface knows no size yet; the real one answers then.
int32_t GfxDeviceClient::GetCurrentTargetWidth()
{
    const ClientDeviceRenderSurface* s = static_cast<const ClientDeviceRenderSurface*>(GetActiveRenderColorSurface(0));
    if (!s)
        return 0;
    // A width of 0 with a real surface behind it means that the record was not filled in yet: 0 on
    // the record and 1280 on the real surface gives 1280. Without a real surface the record's own
    // value is returned, be it 0.
    return s->width != 0 || !s->real ? s->width : s->real->width;
}
int32_t GfxDeviceClient::GetCurrentTargetHeight()
{
    const ClientDeviceRenderSurface* s = static_cast<const ClientDeviceRenderSurface*>(GetActiveRenderColorSurface(0));
    if (!s)
        return 0;
    return s->height != 0 || !s->real ? s->height : s->real->height;
}

// The targets are this client's own records: a copied state starts without any.
void GfxDeviceClient::CopyStateFrom(GfxDevice& other)
{
    GfxDevice::CopyStateFrom(other);
    std::fill(m_ActiveColor, m_ActiveColor + kMaxSupportedRenderTargets, nullptr);
    m_ActiveDepth = nullptr;
    m_ActiveColorCount = 0;
    // Only another client has this copy of the sRGB switch; from any other device the client keeps
    // the value it had.
    if (const GfxDeviceClient* client = dynamic_cast<const GfxDeviceClient*>(&other))
        m_SRGBWrite = client->m_SRGBWrite;
}

// The native objects belong to the render thread: the main thread takes the device for the question.
template<class Result, class Ask>
static Result AskRealDeviceOwning(GfxDeviceClient& client, GfxDevice* real, Ask ask)
{
    if (!real)
        return Result();
    // Taking ownership waits until the render thread has worked through the commands ahead in the
    // ring. An object created just before the question therefore exists by the time it is asked.
    // The price is a full round trip, so this is not for use in each frame.
    client.AcquireThreadOwnership();
    const Result result = ask(*real);
    client.ReleaseThreadOwnership();
    return result;
}
void* GfxDeviceClient::GetNativeGfxDevice()
{
    return AskRealDeviceOwning<void*>(*this, m_RealDevice, [](GfxDevice& d) { return d.GetNativeGfxDevice(); });
}
intptr_t GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    return AskRealDeviceOwning<intptr_t>(*this, m_RealDevice, [&](GfxDevice& d) { return d.GetNativeTexturePointer(texture); });
}
void* GfxDeviceClient::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    // The proxy is resolved inside the callback, after ownership was taken. Resolved any earlier,
    // it could still be without its real buffer, because the creation command might not have been
    // played.
    return AskRealDeviceOwning<void*>(*this, m_RealDevice, [&](GfxDevice& d) { return d.GetNativeVertexBufferPointer(GfxResolve(buffer)); });
}
void* GfxDeviceClient::GetNativeIndexBufferPointer(GfxBuffer* buffer)
{
    return AskRealDeviceOwning<void*>(*this, m_RealDevice, [&](GfxDevice& d) { return d.GetNativeIndexBufferPointer(GfxResolve(buffer)); });
}
void* GfxDeviceClient::GetNativeComputeBufferPointer(ComputeBufferID buffer)
{
    return AskRealDeviceOwning<void*>(*this, m_RealDevice, [&](GfxDevice& d) { return d.GetNativeComputeBufferPointer(buffer); });
}

// The client's matrices start over with the state, so its getters answer as the device will.
void GfxDeviceClient::ResetMatrices()
{
    const int32_t builtins[] = {kBuiltinMatrixProjection, kBuiltinMatrixView, kBuiltinMatrixViewProjection};
    for (int32_t m : builtins)
    {
        m_State.matrices[m] = Matrix4x4f::identity;
        m_State.builtinValuesChanged = 1;
    }
    m_State.world = m_State.projection = m_State.worldView = Matrix4x4f::identity;
    m_State.builtinValuesChanged = 1;
}

// The main thread's view-projection rounds each product term once (fused); the device behind computes its
// own when the command reaches it.
void GfxDeviceClient::UpdateViewProjectionMatrix()
{
    // Starts from the projection and multiplies the view onto it in place, so the result is
    // projection times view. It is worked out in a local, which leaves the stored projection
    // unchanged.
    Matrix4x4f viewProjection = m_State.matrices[kBuiltinMatrixProjection];
    Matrix4x4MultiplyInPlace(viewProjection, m_State.matrices[kBuiltinMatrixView]);
    m_State.matrices[kBuiltinMatrixViewProjection] = viewProjection;
    m_State.builtinValuesChanged = 1;
    Dispatch<kGfxCmd_UpdateViewProjectionMatrix, kGfxWhen_R>(*this, &GfxDevice::UpdateViewProjectionMatrix);
}

void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    ResetMatrices();
    // With world and view both identity, the world-view matrix set by ResetMatrices is already
    // right, so there is nothing to work out again.
    m_State.worldViewDirty = 0;
    Dispatch<kGfxCmd_InvalidateState, kGfxWhen_R>(*this, &GfxDevice::InvalidateState);
}
int32_t GfxDeviceClient::GetBackendFrameValue() { return m_BackendFrameValue; }

// CPU fences: numbered on the main thread, completed in order by the render thread.
uint32_t GfxDeviceClient::InsertCPUFence()
{
    // The fence goes into the ring itself even while a list is recorded, as a replayed fence would
    // be counted again. The number does not travel: the render thread counts the commands as it
    // passes them, so each one must be written exactly once. Without threading the answer is 0.
    if (!m_Threaded)
        return 0;
    m_LastCPUFence = GfxNextCPUFence(m_LastCPUFence);
    int32_t id = kGfxCmd_InsertCPUFence;
    GfxStreamWriter writer(*m_Ring);
    writer.Item(id);
    m_Ring->WriteSubmitData();
    return m_LastCPUFence;
}
uint32_t GfxDeviceClient::GetNextCPUFence() { return m_Threaded ? GfxNextCPUFence(m_LastCPUFence) : 0; }
void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded || !m_Worker->IsThreaded())
        return;
    // A fence not yet inserted is never waited for.
    if (!GfxCPUFenceDone(m_LastCPUFence, fence))
    {
        // The test above is the one the loop below uses, with the last number handed out in place
        // of the last one completed. A fence beyond it has no command in the ring, so the loop
        // would wait for a signal that does not come.
        ErrorString("CPU fence is invalid or very old!");
        return;
    }
    // Makes what was written so far visible first; waiting on work the render thread cannot see
    // yet would not end.
    Submit();
    // Every fence passed signals once after its count is stored, so a fence not yet done has a signal
    // still to come.
    while (!GfxCPUFenceDone(m_Worker->m_CompletedFence.load(), fence))
        m_Worker->m_FenceDone.WaitForSignal();
}

// Ownership: the outermost acquire takes the real device from the render thread, the outermost release
// gives it back; calls in between go straight to the real device.
void GfxDeviceClient::AcquireThreadOwnership()
{
    // The depth is counted in threaded mode only. A nested acquire just raises it, because the
    // device is already held, so three acquires need three releases before the render thread gets
    // it back.
    if (!m_Threaded || ++m_OwnershipDepth != 1)
        return;
    // The render thread signals when it reaches the command and has let go of the device. The
    // command is written to the ring and not to the current stream, so it works during a list
    // recording as well.
    if (m_Worker->IsThreaded())
    {
        int32_t id = kGfxCmd_AcquireThreadOwnership;
        GfxStreamWriter(*m_Ring).Item(id);
        m_Ring->WriteSubmitData();
        m_Worker->m_CallDone.WaitForSignal();
    }
    // Recording stops only after the render thread has let go. Switched off any earlier, a call
    // could reach the real device while the other thread was still using it.
    m_RecordingFlag = false;
    if (m_RealDevice)
        m_RealDevice->AcquireThreadOwnership();
    SetGfxDeviceOwnerThread();
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    // A release without an acquire is ignored, as is one that only closes a nested acquire. The
    // steps then run in the reverse order of the acquire: this thread lets go of the device first,
    // recording resumes, and the render thread is told to take over.
    if (!m_Threaded || m_OwnershipDepth == 0 || --m_OwnershipDepth != 0)
        return;
    if (m_RealDevice)
        m_RealDevice->ReleaseThreadOwnership();
    m_RecordingFlag = true;
    if (m_Worker->IsThreaded())
    {
        int32_t id = kGfxCmd_ReleaseThreadOwnership;
        GfxStreamWriter(*m_Ring).Item(id);
        m_Ring->WriteSubmitData();
        // Waits until the render thread holds the device again, so that the handover is complete
        // when this returns.
        m_Worker->m_CallDone.WaitForSignal();
    }
}

// Names.
void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    const char* text = name ? name : "";
    if (Records(kGfxWhen_R))
    {
        // The length includes the terminating zero, so "Sky" travels as 4 bytes and a null name as
        // an empty string of 1 byte. The text is copied into the stream; the direct road passes
        // the caller's pointer on unchanged, null included.
        GfxCmdSetTextureName payload = {static_cast<uint32_t>(texture), {static_cast<uint32_t>(strlen(text) + 1), text}};
        Write(kGfxCmd_SetTextureName, payload);
    }
    else if (m_RealDevice)
        m_RealDevice->SetTextureName(texture, name);
}

// Same scheme for objects named by a pointer. The recorded command carries the client's object, to
// be resolved when it is played; the Resolved argument is the expression used for the direct call.
#define GFX_CLIENT_OBJECT_NAME(Op, Type, Resolved)                                                \
    void GfxDeviceClient::Op(Type object, const char* name)                                       \
    {                                                                                             \
        const char* text = name ? name : "";                                                      \
        if (Records(kGfxWhen_R))                                                                  \
        {                                                                                         \
            GfxCmdObjectName payload = {{object, static_cast<uint32_t>(strlen(text) + 1)}, text}; \
            Write(kGfxCmd_##Op, payload);                                                         \
        }                                                                                         \
        else if (m_RealDevice)                                                                    \
            m_RealDevice->Op(Resolved, name);                                                     \
    }
// GPU programs are the exception among these four: CreateGpuProgram returns the real program and
// not a proxy, so the object is passed on as it is.
GFX_CLIENT_OBJECT_NAME(SetRenderSurfaceName, RenderSurfaceHandle, GfxResolve(object))
GFX_CLIENT_OBJECT_NAME(SetBufferName, GfxBuffer*, GfxResolve(object))
GFX_CLIENT_OBJECT_NAME(SetGpuProgramName, GpuProgram*, object)
GFX_CLIENT_OBJECT_NAME(SetComputeProgramName, ComputeProgramHandle, GfxResolve(object))
#undef GFX_CLIENT_OBJECT_NAME
