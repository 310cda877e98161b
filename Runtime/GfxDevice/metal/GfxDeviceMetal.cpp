// The Metal device: creation, the frame cycle and its command buffers, states and the small operations.
//
// The device operations are the one list of GfxDeviceOps.def. Names used elsewhere for the same
// operations on this back end, and where they live here:
//   CreateGpuBuffer / UpdateGpuBuffer / DeleteGpuBuffer  -> CreateBuffer / UpdateBuffer / DeleteBuffer
//   UpdateTextureRegion2D                                -> UploadTextureSubData2D
//   CopyTextureRect                                      -> CopyTextureRegion
//   FlushCommands / FinishCommands                       -> FlushGPU / FinishRendering
//   ReadbackBackBuffer / ReadPixels                      -> CaptureScreenshot / ReadbackImage
//   SetInvertWinding                                     -> SetMirroredWorld
//   SetBackBufferSurfaces                                -> SetBackBufferColorDepthSurface
//   UpdateTextureFromPlugin                              -> IssuePluginCustomTextureUpdate
//   DrawProcedural / DrawProceduralIndexed (+Indirect)   -> DrawNullGeometry / DrawIndexedNullGeometry (+Indirect)
//   HasRandomWriteTargets                                -> HasActiveRandomWriteTarget
//   GetNativeDevice                                      -> GetNativeGfxDevice
//   SetGpuPrograms                                       -> SetShadersThreadable
//   ApplyShaderProperties                                -> SetShaderPropertiesCopied
//   RegisterConstantBuffer                               -> UpdateConstantBuffer
//   DestroyProgramParameterRecord / DeleteGpuProgram     -> DestroySubProgram / DestroyGpuProgram
//   SetComputeProgram / SetComputeConstants              -> BeginComputeDispatch / UpdateComputeConstantBuffers
//   SetComputeResources / DispatchCompute                -> UpdateComputeResources / DispatchComputeProgram
//   CreateComputeBuffers                                 -> CreateComputeConstantBuffers
// Operations the list lacks are functions of this device: RegisterSurfaceTexture, ReleaseSurfaceTextureId.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include <climits>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/metal/DynamicVBOMetal.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/PluginInterfaceMetal.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

InFlightFrameSemaphore::InFlightFrameSemaphore(int32_t ceiling) : m_Ceiling(ceiling) { Signal(ceiling); }

void InFlightFrameSemaphore::Wait()
{
    int32_t count = m_Count.load(std::memory_order_acquire);
    for (;;)
    {
        if (count == INT_MIN + 1)
            break; // the count never reaches the lowest value
        if (m_Count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            break;
    }
    if (count <= 0)
        m_Semaphore.WaitForSignal();
}

void InFlightFrameSemaphore::Signal(int32_t n)
{
    int32_t count = m_Count.load(std::memory_order_acquire);
    int32_t next;
    do
        next = count + n < m_Ceiling ? count + n : m_Ceiling;
    while (!m_Count.compare_exchange_weak(count, next, std::memory_order_acq_rel));
    // One wake per blocked waiter passed over (each negative count is one).
    const int32_t wakes = count < 0 ? (next < 0 ? next : 0) - count : 0;
    if (wakes > 0)
        m_Semaphore.Signal(wakes);
}

class GfxDeviceMetal::DeclarationCache : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& key) override
    {
        VertexDeclarationMetal* d = OrvixNew<VertexDeclarationMetal>(kMemGfxDevice, VertexDeclarationMetal{key});
        return reinterpret_cast<VertexDeclaration*>(d);
    }
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override
    {
        OrvixDelete(reinterpret_cast<VertexDeclarationMetal*>(declaration), kMemGfxDevice);
    }
};

VertexDeclaration* GfxDeviceMetal::GetVertexDeclaration(const VertexChannelsInfo& channels) { return m_Declarations->GetVertexDeclaration(channels); }

GfxDeviceMetal::GfxDeviceMetal(host::MTLDevice* device, host::MTLCommandQueue* queue)
    : GfxThreadableDevice(kMemGfxDevice), m_MTLDevice(device), m_Queue(queue)
{
    SetRenderer(kRendererMetal);
    m_UsesOpenGLClipSpace = false;
    m_UsesReverseZ = true;
    m_MaxRenderTextureSize = 4096;
    m_ScratchContext.device = device;
    m_Scratch = OrvixNew<MetalScratchBuffer>(kMemGfxDevice, m_ScratchContext, 0u, 4194304u, 16u, 4u);
    m_Declarations = new DeclarationCache();
    m_FormatTable.reserve(16);
    // No stored key lacks its programs, so the all-zero key marks empty buckets; a vertex program at
    // address 1 marks erased ones.
    PipelineKeyMetal marker = {};
    m_Pipelines.set_empty_key(marker);
    marker.vertexProgram = reinterpret_cast<const void*>(uintptr_t(1));
    m_Pipelines.set_deleted_key(marker);
    ClearRandomWriteTargets();
    InvalidateState();
    ResetFrameStats();
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    m_DefaultAttributes = device->newBufferWithBytes(ones, sizeof(ones), 0);
    // The back buffer's records exist from the start: a pass that ends before the shell hands over its
    // surfaces still returns to them.
    m_BackBufferColor = AllocRenderSurface(true);
    m_BackBufferDepth = AllocRenderSurface(false);
    for (RenderSurfaceBase* s : {m_BackBufferColor, m_BackBufferDepth})
    {
        s->dimension = kTexDim2D;
        s->backBuffer = 1;
    }
    SetStereoImpl(this);
    SetGfxWorkerCommandScope(&CallInAutoreleasePool);
}

GfxDeviceMetal::~GfxDeviceMetal()
{
    DestroyClearShader();
    // The dynamic buffer's own buffers go next, through the device that made them.
    DeleteDynamicVBO();
    ReleaseBackBuffer();
    // The back-buffer records are the device's own.
    if (m_BackBufferColor)
        DeallocRenderSurface(m_BackBufferColor);
    if (m_BackBufferDepth)
        DeallocRenderSurface(m_BackBufferDepth);
    m_BackBufferColor = m_BackBufferDepth = nullptr;
    ReleaseBaseResources();
    if (m_RenderEncoder)
        m_RenderEncoder->endEncoding();
    m_RenderEncoder.reset();
    if (m_ComputeEncoder)
        m_ComputeEncoder->endEncoding();
    m_ComputeEncoder.reset();
    // What was recorded is submitted, so nothing the GPU still reads goes before it finished.
    if (m_CommandBuffer)
        CommitCommandBuffer(2);
    SetStereoImpl(nullptr);
    SetGfxWorkerCommandScope(nullptr);
    m_Declarations->ClearDeclarations();
    delete m_Declarations;
    // Records go back to their pool and leave the shared identifier map.
    while (!m_Textures.empty())
        UnregisterTexture(m_Textures.begin()->first);
    m_Pipelines.clear();
    while (!m_ComputeBuffers.empty())
        delete m_ComputeBuffers.begin()->second; // leaves the registry
    OrvixDelete(m_Scratch, kMemGfxDevice);
    FreeRetiredChunks(m_ScratchContext, true);
}

void GfxDeviceMetal::CallInAutoreleasePool(void (*function)(void*), void* argument)
{
    host::AutoreleasePoolPush();
    function(argument);
    host::AutoreleasePoolPop();
}

// ---- command buffers and frames

void GfxDeviceMetal::EnsureCommandBuffer()
{
    // A VR device presenting through its own queue takes what is drawn onto the screen there: the last
    // pass begun decides, also for the blits and commits that follow it.
    host::MTLCommandQueue* queue = m_Queue.get();
    if (m_SecondQueue && m_RendersToBackBuffer)
        if (IVRDevice* vr = GetVRDevice(); vr && vr->IsActive() && vr->SubmitAndPresent())
            queue = m_SecondQueue.get();
    if (m_CommandBuffer && m_CurrentQueue && queue != m_CurrentQueue)
    {
        InvalidateState();
        CommitCommandBuffer(0);
    }
    m_CurrentQueue = queue;
    if (m_CommandBuffer)
        return;
    m_CommandBuffer = queue->commandBuffer();
    m_CommandBuffer->enqueue();
}

void GfxDeviceMetal::CommitCommandBuffer(int32_t waitMode)
{
    if (!m_CommandBuffer)
        return;
    if (m_ComputeEncoder)
    {
        m_ComputeEncoder->endEncoding();
        m_ComputeEncoder.reset();
    }
    if (m_RenderEncoder)
    {
        m_RenderEncoder->endEncoding();
        m_RenderEncoder.reset();
        m_PassOpen = false;
    }
    // The constant block's memory returns to the scratch buffer with this frame.
    m_ConstantBlock = nullptr;
    m_ConstantBlockRef.reset();
    m_ConstantCpu = nullptr;
    m_ConstantBlockSize = m_ConstantPosition = m_ConstantRegionSize = 0;
    host::Strong<host::MTLCommandBuffer> buffer = std::move(m_CommandBuffer);
    m_CommandBuffer.reset();
    buffer->commit();
    if (waitMode == 2)
        buffer->waitUntilCompleted();
    else if (waitMode == 1)
        buffer->waitUntilScheduled();
}

void GfxDeviceMetal::CommitCommandBuffer()
{
    EndCurrentPass(true);
    CommitCommandBuffer(0);
}

void GfxDeviceMetal::CommitAndRenewCommandBuffer()
{
    CommitCommandBuffer();
    EnsureCommandBuffer();
}

host::Strong<host::MTLBlitCommandEncoder> GfxDeviceMetal::NewBlitEncoder()
{
    EnsureCommandBuffer();
    return m_CommandBuffer->blitCommandEncoder();
}

// The frame's command buffer comes with its first need, not with the frame.
void GfxDeviceMetal::BeginFrame()
{
    m_State.insideFrame = 1;
    m_State.stateChanged = 1;
}

void GfxDeviceMetal::EndFrame()
{
    m_State.insideFrame = 0;
    m_State.stateChanged = 1;
}

void GfxDeviceMetal::StartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    m_ScratchContext.frameNumber.fetch_add(1, std::memory_order_acq_rel);
    m_Scratch->NewFrame();
    FreeRetiredChunks(m_ScratchContext, false);
    EnsureCommandBuffer();
    if (color || depth)
        AdoptBackBuffer(color, depth);
    // A new drawable holds nothing worth loading.
    if (m_BackBufferColor)
        m_BackBufferColor->loadAction = 1;
    if (m_BackBufferDepth)
        m_BackBufferDepth->loadAction = 1;
    if (GetMetalCaps().depthResolve)
    {
        if (m_BackBufferColor)
            m_BackBufferColor->flags = 0;
        if (m_BackBufferDepth)
            m_BackBufferDepth->flags = 0;
    }
    EndCurrentPass(false);
    m_Active = {};
    // As the engine sets targets: the surfaces' pending load and store bytes move into the setup, so the
    // frame's first pass clears the new drawable and a later setting of the same targets keeps that.
    RenderTargetSetup setup = {};
    setup.color[0] = m_BackBufferColor;
    setup.colorCount = m_BackBufferColor ? 1 : 0;
    setup.depth = m_BackBufferDepth;
    setup.cubemapFace = -1;
    if (m_BackBufferColor)
    {
        setup.colorLoadAction[0] = m_BackBufferColor->loadAction;
        setup.colorStoreAction[0] = m_BackBufferColor->storeAction;
        m_BackBufferColor->loadAction = m_BackBufferColor->storeAction = 0;
    }
    if (m_BackBufferDepth)
    {
        setup.depthLoadAction = m_BackBufferDepth->loadAction;
        setup.depthStoreAction = m_BackBufferDepth->storeAction;
        m_BackBufferDepth->loadAction = m_BackBufferDepth->storeAction = 0;
    }
    SetRenderTargets(setup);
    // The frame's constants start in a fresh block with no buffer laid out yet.
    BeginConstantBlock(512);
    memset(m_ConstantOffsets, 0, sizeof(m_ConstantOffsets));
}

void GfxDeviceMetal::PresentFrame()
{
    EndCurrentPass(false);
    EnsureCommandBuffer();
    ShellPresent(m_CommandBuffer.get());
    ShellEndFrameRendering();
    m_InFlight.Wait();
    if (m_CommandBuffer)
    {
        const uint32_t frame = GetFrameNumber();
        m_CommandBuffer->addCompletedHandler([this, frame](host::MTLCommandBuffer*) {
            m_ScratchContext.lastCompletedFrame.store(static_cast<int32_t>(frame), std::memory_order_release);
            m_InFlight.Signal(1);
        });
    }
    else
        m_InFlight.Signal(1);
    CommitCommandBuffer(0);
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    ShellStartFrameRendering(color, depth);
    StartFrame(color, depth);
    ShellSetMainSurfaceAsBackbuffer();
}

void GfxDeviceMetal::FlushGPU()
{
    EndCurrentPass(true);
    CommitCommandBuffer(0);
}

void GfxDeviceMetal::FinishRendering()
{
    FlushGPU();
    EnsureCommandBuffer();
}

// Per-frame geometry takes its memory from the device-wide pool, as the constants do.
DynamicVBO* GfxDeviceMetal::CreateDynamicVBO() { return OrvixNew<MetalDynamicVBO>(kMemGfxDevice, *this, *m_Scratch); }

// ---- states

void GfxDeviceMetal::InvalidateState()
{
    GfxThreadableDevice::InvalidateState();
    m_RasterDirty = m_DepthStencilDirty = true;
    m_CurrentPipeline = nullptr;
    m_ComputePipelineSet = nullptr;
    // No reference is known until a stencil state sets one again.
    m_StencilRef = -1;
}

namespace
{
template <class Record, class Desc>
const Record* Intern(std::map<std::array<uint8_t, sizeof(Desc)>, Record>& records, const Desc& desc)
{
    std::array<uint8_t, sizeof(Desc)> bytes;
    memcpy(bytes.data(), &desc, sizeof(Desc));
    auto [it, added] = records.try_emplace(bytes);
    if (added)
        it->second.sourceState = desc;
    return &it->second;
}
} // namespace

const DeviceBlendState* GfxDeviceMetal::CreateBlendState(const GfxBlendStateDesc& state) { return Intern(m_BlendStates, state); }
const DeviceDepthState* GfxDeviceMetal::CreateDepthState(const GfxDepthStateDesc& state) { return Intern(m_DepthStates, state); }
const DeviceStencilState* GfxDeviceMetal::CreateStencilState(const GfxStencilStateDesc& state) { return Intern(m_StencilStates, state); }
const DeviceRasterState* GfxDeviceMetal::CreateRasterState(const GfxRasterStateDesc& state) { return Intern(m_RasterStates, state); }

void GfxDeviceMetal::SetBlendState(const DeviceBlendState* state) { m_Blend = static_cast<const DeviceBlendStateMetal*>(state); }

void GfxDeviceMetal::SetRasterState(const DeviceRasterState* state)
{
    if (state != m_Raster)
        m_RasterDirty = true;
    m_Raster = static_cast<const DeviceRasterStateMetal*>(state);
}

void GfxDeviceMetal::SetDepthState(const DeviceDepthState* state)
{
    if (state != m_Depth)
        m_DepthStencilDirty = true;
    m_Depth = static_cast<const DeviceDepthStateMetal*>(state);
}

void GfxDeviceMetal::SetStencilState(const DeviceStencilState* state, int32_t stencilRef)
{
    if (state != m_Stencil || stencilRef != m_StencilRef)
        m_DepthStencilDirty = true;
    m_Stencil = static_cast<const DeviceStencilStateMetal*>(state);
    m_StencilRef = stencilRef;
}

void GfxDeviceMetal::SetUserBackfaceMode(bool invert)
{
    // Also called to apply a changed flipped-target flag: the winding is worked out again either way.
    m_RasterDirty = true;
    if ((m_State.userBackfaceMode != 0) == invert)
        return;
    m_State.userBackfaceMode = invert ? 1 : 0;
    m_State.stateChanged = 1;
}

void GfxDeviceMetal::SetForceCullMode(int32_t cullMode)
{
    if (m_State.forceCullMode == cullMode)
        return;
    m_State.forceCullMode = cullMode;
    m_State.stateChanged = 1;
    m_RasterDirty = true;
}

void GfxDeviceMetal::SetInvertProjection(bool invert)
{
    if ((m_State.invertProjection != 0) == invert)
        return;
    m_RasterDirty = m_DepthStencilDirty = true;
    GfxThreadableDevice::SetInvertProjection(invert);
    // The eyes' device projections were made for the other orientation.
    if (IsStereoEnabled())
        for (int32_t eye = 0; eye < 2; ++eye)
        {
            const Matrix4x4f given = GetStereoMatrixRef(eye, kStereoMatrixProjection);
            SetStereoMatrix(eye, kStereoMatrixProjection, given);
            UpdateStereoViewProjection(eye, false);
        }
}

// Each eye's view-projection follows the engine's, from the eye's own matrices.
void GfxDeviceMetal::UpdateViewProjectionMatrix()
{
    GfxThreadableDevice::UpdateViewProjectionMatrix();
    if (IsStereoEnabled())
        for (int32_t eye = 0; eye < 2; ++eye)
            UpdateStereoViewProjection(eye, false);
}

// The biases go out with the raster state, which is sent again after every setting.
void GfxDeviceMetal::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_RasterDirty = true;
    GfxThreadableDevice::SetGlobalDepthBias(bias, slopeBias);
}

void GfxDeviceMetal::SetWireframe(bool wire)
{
    if (m_Wireframe != wire)
        m_RasterDirty = true;
    m_Wireframe = wire;
}

void GfxDeviceMetal::SetMirroredWorld(bool mirrored)
{
    if (m_Mirrored != mirrored)
        m_RasterDirty = true;
    m_Mirrored = mirrored;
}

// ---- creation

GfxDevice* CreateMetalGfxDevice(host::MTLDevice* device, host::MTLCommandQueue* queue)
{
    if (!device || !queue)
        return nullptr;
    LookupMetalClasses();
    return OrvixNew<GfxDeviceMetal>(kMemGfxDevice, device, queue);
}
