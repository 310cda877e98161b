#pragma once
// The Metal device: the device operations turned into Metal command-buffer and encoder calls. A frame
// records into one command buffer committed at present; at most four frames are in flight (a counting
// semaphore signalled by the completion handlers). Setting targets never opens a pass: the render encoder
// opens at the first draw or clear that needs it, and clears at pass start are load actions. Constant
// data goes into per-frame scratch memory, copied forward after each draw so the GPU's copy is never
// overwritten; buffers the GPU may still read are replaced rather than written.
//
// Threads: the thread that owns the real device (the render thread when the client runs threaded). The
// completion handlers run on Metal's thread and touch only the completed-frame number and the semaphore.
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sparsehash/dense_hash_map>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/PluginInterfaceMetal.h"

class GpuProgramMetal;

// Both remapping words outside a render pass with subpasses: functions compile as stored.
constexpr uint32_t kMetalNoRemapWord = 0x01234567u;

// Render surfaces: the textures are plain pointers because surface records are copied byte for byte; the
// device retains them at creation and releases them at destruction.
struct RenderSurfaceMetal : RenderSurfaceBase
{
    host::MTLTexture* texture; // the attachment (multisampled when samples > 1)
    uint32_t metalFlags;
    host::MTLTexture* resolveTexture; // the single-sample copy of a multisampled colour surface
    host::MTLTexture* stencilTexture; // depth surfaces with stencil
    int32_t depthFormat;              // what the depth textures were made for
    host::MTLTexture* resolvedDepth;
    host::MTLTexture* resolvedStencil;
    // A buffer of a display's: the display's surface, asked for its drawable by the first pass that
    // renders into the buffer (then forgotten).
    void* displaySurface;
};
enum : uint32_t
{
    kSurfaceUseResolvedBuffer = 4, // of the Metal flags
    kSurfaceHasMipmaps = 0x02,
    kSurfaceSRGB = 0x04,
    kSurfaceRandomWrite = 0x10,
    kSurfaceBackBufferKind = 0x40,
    kSurfaceAutoGenerateMips = 0x80,
};

// Interned states.
struct DeviceBlendStateMetal : DeviceBlendState
{
};
struct DeviceDepthStateMetal : DeviceDepthState
{
};
struct DeviceStencilStateMetal : DeviceStencilState
{
};
struct DeviceRasterStateMetal : DeviceRasterState
{
};

// A vertex declaration: a copy of the channel layout, which pipeline creation reads.
struct alignas(16) VertexDeclarationMetal
{
    VertexChannelsInfo layout;
};

// Where a sampler key keeps its settings: four zero bytes lead, two trail.
enum : int32_t
{
    kSamplerKeyFilter = 4,
    kSamplerKeyWrapU = 5,
    kSamplerKeyWrapV = 6,
    kSamplerKeyWrapW = 7,
    kSamplerKeyAnisotropy = 8,
    kSamplerKeyFlags = 9, // bit 0 from the texture settings; part of the key only
};

// What the device reads of a texture identifier.
struct TextureMetal
{
    host::Strong<host::MTLTexture> texture;
    host::Strong<host::MTLTexture> resolveTexture;
    uint8_t samplerKey[12]; // compared byte for byte; laid out by the kSamplerKey offsets, the rest zero
    int32_t engineFormat;
};

// The frames-in-flight limit: a signed count with a ceiling over a counting semaphore.
class InFlightFrameSemaphore
{
public:
    explicit InFlightFrameSemaphore(int32_t ceiling);
    void Wait();
    void Signal(int32_t count = 1);
    int32_t GetCount() const { return m_Count.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> m_Count{0};
    int32_t m_Ceiling;
    Semaphore m_Semaphore;
};

// The pipeline key: everything a render pipeline state depends on.
struct PipelineKeyMetal
{
    const void* vertexProgram;
    const void* fragmentProgram;
    const void* declaration;
    const void* blend;
    uint32_t remapInputs, remapOutputs;
    // Bit 0 default attributes needed, bits 1-5 first vertex-stream buffer index, bits 6-13 channel mask.
    uint32_t packed;
    // Wide, so that any number of target format combinations keeps its own index.
    uint32_t formatIndex;
    uint8_t strides[4];
    bool operator==(const PipelineKeyMetal& o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};
struct PipelineKeyHashMetal
{
    size_t operator()(const PipelineKeyMetal& key) const;
};

// The depth-stencil key, 24 bytes compared as raw bytes: depth state and stencil state (interned pointers),
// then the invert-projection, has-depth and has-stencil bytes.
using DepthStencilKeyMetal = std::array<uint8_t, 24>;

class alignas(16) GfxDeviceMetal : public GfxThreadableDevice, private ISinglePassStereoImpl
{
public:
    // The Metal device and queue come from the shell; the device must outlive this object.
    GfxDeviceMetal(host::MTLDevice* device, host::MTLCommandQueue* queue);
    ~GfxDeviceMetal() override;

    host::MTLDevice* GetMTLDevice() const { return m_MTLDevice; }
    host::MTLCommandBuffer* GetCommandBuffer() const { return m_CommandBuffer.get(); }
    // The display's second queue, which frames drawn onto the screen go to while a VR device presents
    // through it; the queue the device records on now.
    void SetSecondCommandQueue(host::MTLCommandQueue* queue) { m_SecondQueue = host::Strong<host::MTLCommandQueue>(queue); }
    host::MTLCommandQueue* GetCurrentCommandQueue() const { return m_CurrentQueue; }
    uint32_t GetFrameNumber() const { return static_cast<uint32_t>(m_ScratchContext.frameNumber.load(std::memory_order_acquire)); }
    uint32_t GetLastCompletedFrame() const { return static_cast<uint32_t>(m_ScratchContext.lastCompletedFrame.load(std::memory_order_acquire)); }
    InFlightFrameSemaphore& GetFrameSemaphore() { return m_InFlight; }
    MetalScratchBuffer& GetScratchBuffer() { return *m_Scratch; }
    MetalScratchContext& GetScratchContext() { return m_ScratchContext; }
    // Dynamic geometry taken from the device-wide pool: allocations and bytes, vertices and indices apart.
    struct DynamicAllocationStats
    {
        uint32_t count = 0;
        uint64_t bytes = 0;
    };
    void CountDynamicAllocation(bool indices, uint32_t bytes)
    {
        DynamicAllocationStats& stats = indices ? m_DynamicIndexStats : m_DynamicVertexStats;
        ++stats.count;
        stats.bytes += bytes;
    }
    const DynamicAllocationStats& GetDynamicVertexStats() const { return m_DynamicVertexStats; }
    const DynamicAllocationStats& GetDynamicIndexStats() const { return m_DynamicIndexStats; }
    size_t GetPipelineCount() const { return m_Pipelines.size(); }
    size_t GetDepthStencilStateCount() const { return m_DepthStencilStates.size(); }
    const host::MTLRenderPipelineState* GetCurrentPipeline() const { return m_CurrentPipeline; }
    bool IsPassOpen() const { return m_PassOpen; }
    const RenderTargetSetup& GetActiveSetup() const { return m_Active; }
    host::MTLTexture* LookupTexture(TextureID id) const;
    host::MTLTexture* LookupTextureContents(TextureID id) const;
    // Used by the worker around each command: one autorelease pool per call.
    static void CallInAutoreleasePool(void (*function)(void*), void* argument);

    // The frame (StartFrame is also what the shell calls when it makes or changes its surface).
    void StartFrame(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    void EnsureCommandBuffer();
    void CommitCommandBuffer(int32_t waitMode);
    // The render-thread commits a VR device asks for: the open pass ends (finished targets get their mip
    // maps) and what was recorded goes to the GPU; the renewing form opens the next command buffer at once.
    void CommitCommandBuffer();
    void CommitAndRenewCommandBuffer();
    void EnsureRenderPass();
    void EndCurrentPass(bool keepTargets);
    host::Strong<host::MTLBlitCommandEncoder> NewBlitEncoder();
    host::MTLRenderCommandEncoder* GetRenderEncoder() const { return m_RenderEncoder.get(); }

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override;
    const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthStateDesc& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterStateDesc& state) override;
    void SetBlendState(const DeviceBlendState* state) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override;
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool invert) override;
    void SetForceCullMode(int32_t cullMode) override;
    void SetInvertProjection(bool invert) override;
    void UpdateViewProjectionMatrix() override;
    void SetWireframe(bool wire) override;
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    bool GetWireframe() override { return m_Wireframe; }
    void SetMirroredWorld(bool mirrored) override;

    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override { return m_ScissorEnabled; }
    RectInt GetScissorRect() override { return m_Scissor; }

    void SetTextures(int32_t shaderType, int32_t count, const GfxTextureParam* textures) override;
    void SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings) override;
    void SetShadersThreadable(const ShaderPrograms& programs) override;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override;
    bool IsShaderActive(int32_t shaderType) override;
    void DestroySubProgram(GpuProgramParameters* parameters) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override;
    void BeforeDrawCall() override;
    // The single-pass stereo layer's after-draw step; nothing else.
    void AfterDrawCall();
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channelMask) override;
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
    void DrawIndexedNullGeometry(int32_t topology, GfxBuffer* indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t firstIndex) override;
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBuffer* indexBuffer, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    void DrawNullGeometryIndirect(int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, VertexDeclaration* declaration,
        uint32_t channelMask, int32_t primitiveType, ComputeBufferID argsBuffer, uint32_t argsOffset) override;

    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasActiveRandomWriteTarget() override { return m_RandomWriteHighest != -1; }
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset) override;
    void FreeComputeBufferID(ComputeBufferID buffer) override;
    void SetComputeBufferCounterValue(ComputeBufferID buffer, uint32_t value) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destinationOffset) override;
    void* GetNativeVertexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeIndexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeComputeBufferPointer(ComputeBufferID buffer) override;
    // Buffers made for compute identifiers (indirect arguments, random writes); a buffer already made
    // for the identifier goes.
    void CreateComputeBuffer(ComputeBufferID id, size_t size, bool counter = false);
    BufferMetal* FindComputeBuffer(ComputeBufferID id) const;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t size) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    void DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z) override;
    void DispatchComputeProgramIndirect(ComputeProgramHandle program, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    // Ends any pass and opens the compute encoder the next constants, resources and dispatch go to.
    void BeginComputeDispatch(ComputeProgramHandle program) override;
    void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers, uint32_t dirtyMask, size_t dataSize, const uint8_t* data,
        const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints) override;
    void UpdateComputeResources(const ComputeResourceBindings& bindings) override;
    size_t GetComputePipelineCount() const { return m_ComputePipelines.size(); }

    void UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t format,
        int32_t mipCount, uint32_t uploadFlags, int32_t extra) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y, int32_t width,
        int32_t height, int32_t format) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params) override;
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTexture, int32_t dimension) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void DeleteTexture(TextureID texture) override;
    void SetTextureName(TextureID texture, const char* name) override;
    void GenerateMips(RenderSurfaceHandle surface) override;
    void CopyTexture(TextureID source, TextureID destination) override;
    void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, TextureID destination,
        int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra) override;
    void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, int32_t sourceX, int32_t sourceY,
        int32_t width, int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra,
        int32_t destinationX, int32_t destinationY) override;

    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override;
    void BeginRenderPassImpl(const RenderPassSetup& setup) override;
    void NextSubPassImpl() override;
    void EndRenderPassImpl() override;
    uint32_t GetRemapInputs() const { return m_RemapInputs; }
    uint32_t GetRemapOutputs() const { return m_RemapOutputs; }
    RenderSurfaceHandle GetActiveRenderColorSurface(int32_t index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return m_Active.depth; }
    int32_t GetActiveRenderTargetCount() override { return m_Active.colorCount; }
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    int32_t GetRenderSurfaceRecordSize(bool) override { return static_cast<int32_t>(sizeof(RenderSurfaceMetal)); }
    bool CreateColorSurface(RenderSurfaceBase* surface, int32_t format) override;
    bool CreateDepthSurface(RenderSurfaceBase* surface, int32_t format) override;
    void DestroyRenderSurfacePlatform(RenderSurfaceBase* surface) override;
    // A record goes with the references it still holds.
    void DeallocRenderSurface(RenderSurfaceBase* surface) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void SetRenderSurfaceName(RenderSurfaceHandle surface, const char* name) override;
    // A record copied from another surface shares its textures: it takes references of its own, and its
    // texture identifier names the same texture.
    void AliasRenderSurface(RenderSurfaceBase* surface, uint32_t sourceTextureID) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool CaptureScreenshot(int32_t left, int32_t bottom, int32_t width, int32_t height, uint8_t* rgba) override;
    bool ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY) override;
    // Sets the surface's Metal flags; kSurfaceUseResolvedBuffer is refused once the surface is an attachment
    // of the active setup on a GPU that cannot store and resolve together.
    void SetSurfaceFlags(RenderSurfaceHandle surface, uint32_t flags) override;

    bool IsReadyForFrame() override { return true; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    void FlushGPU() override;
    void FinishRendering() override;
    void RebuildDeviceResources() override {}
    DynamicVBO* CreateDynamicVBO() override;
    int32_t GetDefaultRenderTextureFormat() override { return 0; }
    void* GetNativeGfxDevice() override { return m_MTLDevice; }
    intptr_t GetNativeTexturePointer(TextureID texture) override { return reinterpret_cast<intptr_t>(LookupTexture(texture)); }

    // A buffer that points back to a display surface takes the surface's drawable in place of its proxy and
    // forgets the pointer; without a drawable it keeps the proxy. True when the buffer took a drawable.
    bool AcquireDisplayDrawable(RenderSurfaceMetal* surface);
    // Draws source onto target with the final-blit shader; fit keeps the source's aspect with black bars.
    bool BlitTexture(host::MTLTexture* source, host::MTLTexture* target, bool fit);
    // The same from one slice and level of the source into one of the target.
    bool BlitTexture(host::MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel, host::MTLTexture* target, uint32_t targetSlice,
        uint32_t targetLevel, bool fit);
    // Elements and mips from the given ones on, as far as both textures hold them: a blit-encoder copy where
    // the formats allow it, else drawn with the final blit into a destination that can be drawn into.
    void CopyTextureLevels(TextureID source, TextureID destination, uint32_t sourceSlice, uint32_t sourceMip, uint32_t destinationSlice,
        uint32_t destinationMip, uint32_t slices, uint32_t mips);
    // Textures made outside the engine (the shell's display buffers, with the resolve texture of a
    // multisampled one): a new identifier when id is 0.
    TextureID RegisterSurfaceTexture(TextureID id, host::MTLTexture* texture, host::MTLTexture* resolve = nullptr);
    void ReleaseSurfaceTextureId(TextureID id);
    // What the draws read; tests look at them.
    const uint8_t* GetConstantRegion() const;
    uint32_t GetConstantOffset(int32_t stage, int32_t bindIndex) const { return m_ConstantOffsets[stage][bindIndex]; }

    // Multisampled surfaces new in their slot of the incoming setup (any multisampled one when forced) drop
    // their Metal flags.
    void ResetResolvedBufferFlags(const RenderTargetSetup& incoming, const RenderTargetSetup& previous, bool force);
protected:
    // The shell's side of the frame: present each display's drawable on the command buffer, end and
    // start frame rendering on the displays (new placeholders; the main display's surfaces out).
    virtual void ShellPresent(host::MTLCommandBuffer* commandBuffer) { (void)commandBuffer; }
    virtual void ShellEndFrameRendering() {}
    virtual void ShellStartFrameRendering(RenderSurfaceBase*& color, RenderSurfaceBase*& depth)
    {
        color = m_BackBufferColor;
        depth = m_BackBufferDepth;
    }
    // Once the next frame started on them: the shell makes the main display's buffers the render target.
    virtual void ShellSetMainSurfaceAsBackbuffer() {}
    // The drawable's texture of the display surface a buffer points back to (null: none this frame).
    virtual host::MTLTexture* ShellAcquireDrawable(void* displaySurface)
    {
        (void)displaySurface;
        return nullptr;
    }
    // Before the back buffer is read: the main display's surfaces (and its drawable) become the back buffer.
    virtual void ShellPrepareMainDisplaySurface(RenderSurfaceBase*& color, RenderSurfaceBase*& depth)
    {
        (void)color;
        (void)depth;
    }

private:
    friend class GpuProgramMetal;
    struct ClearShader;
    void AdoptBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    void ReleaseBackBuffer();
    static void ReleaseSurfaceTextures(RenderSurfaceBase* surface);
    void OpenRenderPass(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil);
    void ApplySetup(const RenderTargetSetup& setup, const ColorRGBA* clearColors, const float* depthStencil);
    void SendViewportAndScissor();
    void SendScissor();
    RectInt FlipForBackBuffer(const RectInt& rect) const;
    RectInt WholeTarget() const;
    void CreateClearShader();
    void DestroyClearShader();
    void DrawClearQuad(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil);

    // Constants.
    void BeginConstantBlock(size_t need);
    void NewConstantRegion();
    void FinishConstantLayout();
    void AppendConstantData(const void* bytes, size_t length);
    void CopyConstantRegionForward();
    void CommitConstantBuffers();
    void WriteDrawCallInfo(uint32_t instanceOffset, uint32_t instanceCount);
    void WriteBuiltinMatrices();
    uint8_t* ConstantDestination(int32_t stage, int32_t bindIndex);

    // Draws.
    bool PrepareDraw(VertexDeclaration* declaration, const VertexStreamSource* streams, int32_t streamCount, uint32_t channelMask, PipelineKeyMetal& key);
    host::MTLRenderPipelineState* GetPipeline(const PipelineKeyMetal& key, const VertexDeclarationMetal* declaration, const uint32_t* strides);
    host::MTLDepthStencilState* GetDepthStencilState(bool hasDepth, bool hasStencil);
    uint32_t GetFormatIndex();
    void BindBuffer(int32_t stage, host::MTLBuffer* buffer, size_t offset, uint32_t index);
    // Binds a compute buffer's data and records the use in the current command buffer.
    void BindComputeBuffer(int32_t stage, ComputeBufferID id, uint32_t index, bool writable);
    void CountDraw(int32_t topology, uint32_t count, uint32_t vertices, uint32_t instances, bool firstRange);
    void DrawIndirect(GfxBuffer* indexBuffer, int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset, bool allowCpu,
        VertexDeclaration* declaration = nullptr, const VertexStreamSource* streams = nullptr, int32_t streamCount = 0, uint32_t channelMask = 0);
    void BindStreams(const VertexStreamSource* streams, int32_t count, uint32_t firstIndex, uint32_t baseVertex);

    // Compute.
    host::MTLComputePipelineState* GetComputePipeline(host::MTLFunction* function);
    bool EnsureComputeState();
    void EndComputeEncoder();

    // Textures.
    TextureMetal* FindTexture(TextureID id) const;
    TextureMetal& RegisterTexture(TextureID id, host::Strong<host::MTLTexture> texture);
    void UnregisterTexture(TextureID id);
    void CreateTexture(TextureID id, int32_t dimension, int32_t format, const uint8_t* data, size_t dataSize, size_t sliceStride, int32_t width,
        int32_t height, int32_t depth, int32_t mipCount, int32_t colorSpace);
    bool BindTexture(int32_t stage, int32_t unit, int32_t sampler, TextureID id);
    host::MTLSamplerState* GetSamplerState(const uint8_t key[12]);
    void RebindAllTextures();
    host::MTLTexture* DefaultTexture();
    bool CreateSurfaceTextures(RenderSurfaceMetal* surface, uint32_t pixelFormat, bool depth);
    // Single-sample depth (and stencil, format 2) textures a multisampled depth surface that uses its
    // resolved buffers draws into where the GPU cannot resolve depth; labelled like the textures they stand for.
    void CreateResolvedDepthTextures(RenderSurfaceMetal* surface, int32_t depthFormat);

    bool ReadSurfacePixels(RenderSurfaceMetal* surface, int32_t x, int32_t y, int32_t width, int32_t height, std::vector<uint8_t>& pixels, int32_t& format);
    // As ReadSurfacePixels, with y counted from the bottom of the surface when bottomUp, else from the top of
    // its memory.
    bool ReadSurfaceRows(RenderSurfaceMetal* surface, int32_t x, int32_t y, int32_t width, int32_t height, bool bottomUp, std::vector<uint8_t>& pixels,
        int32_t& format);

    // Single-pass stereo.
    template <class Draw>
    void ForEachStereoDraw(const Draw& draw, bool perEyeWhenInstanced = false);
    void SwitchStereoEye(bool commit);
    int32_t UntargetedStereoEye() const; // -1: every eye drawn
    void WriteUntargetedEye(uint8_t* globals, bool collapse) const;
    uint32_t m_StereoInstanceShift = 0;

    // ISinglePassStereoImpl: the stereo blocks live in the layer's record and are written into the
    // device-filled constant buffers at each draw, so the uploads need nothing here.
    void StereoSetViewport(const RectInt& rect) override;
    void StereoEnableScissor() override { m_ScissorEnabled = true; }
    void StereoSetScissorRect(const RectInt& rect) override;
    void StereoSetupEyeConstants(int32_t, bool) override {}
    void StereoCreateConstantBuffer(int32_t, const char*, int32_t, const void*) override {}
    void StereoUploadBlock(int32_t, const GfxStereoBlock&) override {}
    void StereoUploadMatrix(int32_t, int32_t, const Matrix4x4f&) override {}
    void StereoUploadVector(int32_t, int32_t, const Vector4f&) override {}
    void StereoDrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
        int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask, bool bothEyes) override;

    host::MTLDevice* m_MTLDevice;
    host::Strong<host::MTLCommandQueue> m_Queue;
    host::Strong<host::MTLCommandQueue> m_SecondQueue;
    host::MTLCommandQueue* m_CurrentQueue = nullptr;
    host::Strong<host::MTLCommandBuffer> m_CommandBuffer;
    host::Strong<host::MTLRenderCommandEncoder> m_RenderEncoder;
    host::Strong<host::MTLComputeCommandEncoder> m_ComputeEncoder;
    bool m_RendersToBackBuffer = false;
    // The frame numbers and the retired chunks, which the scratch pools read.
    MetalScratchContext m_ScratchContext;
    InFlightFrameSemaphore m_InFlight{4};
    MetalScratchBuffer* m_Scratch; // the device-wide pool
    DynamicAllocationStats m_DynamicVertexStats;
    DynamicAllocationStats m_DynamicIndexStats;

    // Targets and pass.
    RenderTargetSetup m_Active = {};
    ColorRGBA m_ClearColors[8];
    float m_ClearDepth = 1.0f;
    int32_t m_ClearStencil = 0;
    bool m_PassOpen = false;
    RectInt m_Viewport = {};
    RectInt m_Scissor = {};
    RectInt m_ViewportInForce = {};
    RectInt m_ScissorInForce = {};
    bool m_ScissorEnabled = false;
    uint32_t m_RemapInputs = kMetalNoRemapWord, m_RemapOutputs = kMetalNoRemapWord;

    // States.
    // Interned by their bytes: map nodes stay put, so equal descriptions share one pointer for the device's life.
    template <class Desc>
    using StateBytes = std::array<uint8_t, sizeof(Desc)>;
    std::map<StateBytes<GfxBlendStateDesc>, DeviceBlendStateMetal> m_BlendStates;
    std::map<StateBytes<GfxDepthStateDesc>, DeviceDepthStateMetal> m_DepthStates;
    std::map<StateBytes<GfxStencilStateDesc>, DeviceStencilStateMetal> m_StencilStates;
    std::map<StateBytes<GfxRasterStateDesc>, DeviceRasterStateMetal> m_RasterStates;
    const DeviceBlendStateMetal* m_Blend = nullptr;
    const DeviceDepthStateMetal* m_Depth = nullptr;
    const DeviceStencilStateMetal* m_Stencil = nullptr;
    const DeviceRasterStateMetal* m_Raster = nullptr;
    bool m_RasterDirty = true;
    bool m_DepthStencilDirty = true;
    host::MTLRenderPipelineState* m_CurrentPipeline = nullptr;
    int32_t m_FormatIndex = -1;
    std::map<std::vector<uint16_t>, uint32_t> m_FormatKeys;
    std::vector<const std::vector<uint16_t>*> m_FormatTable; // the keys of m_FormatKeys by index
    google::dense_hash_map<PipelineKeyMetal, host::Strong<host::MTLRenderPipelineState>, PipelineKeyHashMetal> m_Pipelines;
    std::map<DepthStencilKeyMetal, host::Strong<host::MTLDepthStencilState>> m_DepthStencilStates;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    bool m_Mirrored = false;

    // Programs and constants.
    GpuProgramMetal* m_Programs[kShaderTypeCount] = {};
    const GpuProgramParameters* m_Params[kShaderTypeCount] = {};
    host::MTLBuffer* m_ConstantBlock = nullptr;
    host::Strong<host::MTLBuffer> m_ConstantBlockRef;
    uint8_t* m_ConstantCpu = nullptr;
    size_t m_ConstantBlockOffset = 0, m_ConstantBlockSize = 0;
    size_t m_ConstantPosition = 0, m_ConstantRegionSize = 0;
    uint32_t m_ConstantOffsets[kShaderTypeCount][31] = {};
    [[maybe_unused]] uint32_t m_BuiltinDirty = ~0u;
    bool m_HasDrawCallInfo = false; // a current program reads the per-draw instance info
    ParameterValueStream m_Scratch2;
    host::Strong<host::MTLBuffer> m_DefaultAttributes;

    // Vertex declarations.
    class DeclarationCache;
    DeclarationCache* m_Declarations;

    // Textures and samplers.
    // The shell registers its buffers' textures from the main thread too.
    mutable std::mutex m_TexturesLock;
    std::unordered_map<TextureID, TextureMetal*> m_Textures;
    std::map<std::vector<uint8_t>, host::Strong<host::MTLSamplerState>> m_Samplers;
    TextureID m_BoundTextures[3][32] = {};
    uint8_t m_BoundSamplers[3][16][12] = {};
    host::Strong<host::MTLTexture> m_DefaultTexture;
    TextureMetal m_DefaultRecord = {};

    // Compute buffers and random-write targets.
    std::map<uint32_t, BufferMetal*>& m_ComputeBuffers = m_ScratchContext.computeBuffers;
    ComputeBufferID m_RandomWriteBuffers[8] = {};
    TextureID m_RandomWriteTextures[8] = {};
    int32_t m_RandomWriteHighest = -1;
    struct ComputePipelineEntry
    {
        host::Strong<host::MTLFunction> function; // keeps the key's address from being reused
        host::Strong<host::MTLComputePipelineState> pipeline;
    };
    std::map<const host::MTLFunction*, ComputePipelineEntry> m_ComputePipelines;
    ComputeProgramHandle m_ComputeProgram = nullptr;
    host::MTLComputePipelineState* m_ComputePipelineSet = nullptr;

    ClearShader* m_ClearShader = nullptr;
};

// The Metal-specific switches of the capabilities, set with the capabilities record.
struct MetalCaps
{
    bool storeAndResolve;        // store-and-multisample-resolve
    bool clearResolvedFlags;     // clear the resolved-buffer flags when targets are left
    bool depthResolve;
    bool indirectDraws;
    bool exchangeStencilFaces;   // under inverted projection
    bool offsetOnlyBinding;
    bool textureViewsWithLevels; // views with slices and levels
    bool descriptorUsage;        // texture descriptors take a usage
    bool memoryless;
    bool memorylessMSAA;
    uint64_t sampleCounts;       // bit n: n samples supported
    // The GPU's maker, from its name in any case.
    bool vendorAMD, vendorApple, vendorIntel, vendorNVIDIA;
};
MetalCaps& GetMetalCaps();

// A subpass's attachment list as a remapping word: field i (bits 4i-4i+3) holds entry i's attachment
// index counted without the depth attachment (an input of the depth attachment stands as 7); fields
// past the list hold i.
uint32_t MetalSubpassRemapWord(const int32_t* attachments, int32_t count, int32_t depthAttachment, bool inputs);

// The renderer type of this device (the plug-in and device events report it).
constexpr int32_t kRendererMetal = 16;
// The device over the shell's Metal device and queue, or null without a Metal device.
GfxDevice* CreateMetalGfxDevice(host::MTLDevice* device, host::MTLCommandQueue* queue);
// Fills the capabilities record from the Metal device; osVersion is major * 10000 + minor * 100 + patch.
void InitMetalCaps(host::MTLDevice& device, int32_t osVersion, float videoMemoryMB);
// Called by it: the per-format capability words from the support tables it filled.
void FillMetalFormatCaps(struct GraphicsCaps& caps);
// Engine texture format (and sRGB) to Metal pixel format; uploadFormat gets the format the pixels are
// handed over in (the input unless the table converts).
uint32_t GetMetalPixelFormat(int32_t format, bool sRGB, int32_t* uploadFormat);
// Engine render-texture format to Metal pixel format.
uint32_t GetMetalRenderTexturePixelFormat(int32_t format, bool sRGB);
// Surfaces whose textures the display supplies (its drawables and placeholders): back-buffer records
// the shell owns; the device copies them when they become its back buffer.
RenderSurfaceMetal* NewMetalDisplaySurface(bool color, int32_t width, int32_t height);
bool IsMetalPixelFormatColorRenderable(uint32_t format);
bool IsMetalPixelFormatBlendable(uint32_t format);
// The smallest width and height a texture copy of the format moves (its block for compressed formats).
uint32_t MetalMinimumCopySize(uint32_t format);
// Retains the new texture and releases the old one.
void SetMetalSurfaceTexture(RenderSurfaceMetal* surface, host::MTLTexture* texture);
void DeleteMetalDisplaySurface(RenderSurfaceMetal* surface);
