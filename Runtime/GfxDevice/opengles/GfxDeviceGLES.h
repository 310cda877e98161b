#pragma once
// The OpenGL ES device: the device operations turned into GL calls through its GLApi. Render states are
// translated once into immutable objects kept for the device's life (an unchanged state costs a pointer
// comparison, a changed one only the GL calls of the fields that differ); textures live in the device's
// records; render surfaces are textures or renderbuffers drawn into through the current context's
// framebuffer manager, which binds lazily (at the next draw, clear, resolve or copy); read-back is clipped
// to image and framebuffer. How a frame is presented belongs to the shell's side (a derived device).
//
// Threads: the thread that owns the GL context (OpenGL ES runs direct, on the main thread).
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"

class ContextRegistryGLES;
class SkinningGLES;
class GlslProgramGLES;
class VertexDeclarationCacheGLES;
struct VertexChannelDesc;
void DeleteVertexDeclarationCacheGLES(VertexDeclarationCacheGLES* cache);

// Points and enables the attribute arrays of the channels in the program's mask (dense locations in channel
// order), disables every other location but 0; each pointer call goes through the GLApi's cache. A channel
// on the stream after the given ones reads the device's default stream (normals and tangents share one,
// the other channels another) sized for defaultStreamVertexCount vertices; with 0 it stays unbound.
void SetupVertexAttributesGLES(GLApi& api, uint32_t channelMask, const VertexChannelDesc channels[8], const VertexStreamSource* streams,
    uint32_t firstVertex, uint32_t streamCount, GfxDevice* device = nullptr, size_t defaultStreamVertexCount = 0);

struct DeviceBlendStateGLES : DeviceBlendState
{
    uint16_t gl[8][7]; // src colour, dst colour, src alpha, dst alpha, colour equation, alpha equation, class
    uint8_t blendEnabled;
    uint8_t padding;
};
struct DeviceDepthStateGLES : DeviceDepthState
{
    uint16_t glFunc;
};
struct DeviceStencilStateGLES : DeviceStencilState
{
    GLStencilState gl;
};
struct DeviceRasterStateGLES : DeviceRasterState
{
};

// The renderer kind of a requested context level: 8 for OpenGL ES 2.0, 11 for the 3.x levels, 17 for the
// desktop ones; otherwise for any other value.
int32_t GLESRendererForLevel(uint32_t level, int32_t otherwise);
// The start-up lines of a device whose context came up at a level: the debug marker when the caps
// insert debug messages, and the console line with the version, level name and context handle.
void LogGLESDeviceStart(GLApi& api, uint32_t level);

class GfxDeviceGLES : public GfxThreadableDevice, public FramebufferClientGLES, public ConstantBufferTargetGLES, private ISinglePassStereoImpl
{
public:
    explicit GfxDeviceGLES(int32_t renderer);
    ~GfxDeviceGLES() override;

    // Loads the GL table and probes the driver at the renderer's level (OpenGL ES 3.0 for renderer 11,
    // 2.0 for 8), then makes the default state current. False when the process lacks what OpenGL ES 2.0
    // needs; the device must not be used then.
    bool Init(GLProcLookup lookup = &GetGLProcAddress);
    // The same at a chosen context level (kGLES20 ... kGLES31AEP); the driver may answer lower.
    bool InitAtLevel(uint32_t level, GLProcLookup lookup = &GetGLProcAddress);
    GLApi& GetApi() { return m_Api; }
    TextureMapGLES& GetTextures() { return m_Textures; }
    SamplerObjectsGLES& GetSamplers() { return m_Samplers; }
    const TextureUnitsGLES& GetTextureUnits() const { return m_TextureUnits; }
    ContextRegistryGLES& GetContexts() { return *m_Contexts; }
    // The current context's framebuffer manager.
    FramebufferManagerGLES& GetFramebuffers();
    // The back buffer is the given records over someone else's framebuffer (the shell's, a test's).
    void SetDefaultFramebuffer(const RenderSurfaceGLES* color, const RenderSurfaceGLES* depth, GLuint framebuffer);
    void SetActiveContext(void* context) override;

    void InvalidateState() override;
    void BeforePluginEvent() override;
    void AfterPluginEvent() override;
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override;

    const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc& state) override;
    const DeviceDepthState* CreateDepthState(const GfxDepthStateDesc& state) override;
    const DeviceStencilState* CreateStencilState(const GfxStencilStateDesc& state) override;
    const DeviceRasterState* CreateRasterState(const GfxRasterStateDesc& state) override;
    void SetBlendState(const DeviceBlendState* state) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int32_t stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool invert) override;
    void SetForceCullMode(int32_t cullMode) override;
    // No wireframe rasterisation: a request is dropped and the answer is always off.
    void SetWireframe(bool) override {}
    bool GetWireframe() override { return false; }
    // Render textures share the back buffer's orientation here, so no draw is ever turned over.
    void SetInvertProjection(bool) override {}
    void SetMirroredWorld(bool mirrored) override;

    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override { return m_ScissorEnabled; }
    RectInt GetScissorRect() override { return m_Scissor; }

    void SetTextures(int32_t shaderType, int32_t count, const GfxTextureParam* textures) override;
    void SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings) override;
    // The vertex stage's entry decides: a GLSL program becomes current with its parameter values applied;
    // anything else leaves no program current.
    void SetShadersThreadable(const ShaderPrograms& programs) override;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& properties) override;
    bool IsShaderActive(int32_t shaderType) override;
    void DestroySubProgram(GpuProgramParameters* parameters) override;
    void DestroyGpuProgram(GpuProgram* program) override;
    GlslProgramGLES* GetCurrentProgram() const { return m_Program; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void UpdateViewProjectionMatrix() override;
    void UpdateConstantBuffer(int32_t bufferNameId, int32_t size, const void* data) override;
    void SetStereoConstantBuffers(int32_t leftNameId, int32_t rightNameId, int32_t nameId, int32_t size) override;
    void UpdateStereoInstancingConstants() override;
    ConstantBufferSetGLES& GetConstantBuffers() { return m_ConstantBuffers; }
    BarrierStateGLES& GetBarriers() { return m_Barriers; }

    // Random-write targets: bound before each draw where the driver has random writes.
    void SetRandomWriteTargetTexture(int32_t index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int32_t index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    bool HasActiveRandomWriteTarget() override { return m_RandomWrites.highest != -1; }
    // Compute programs: none where the driver lacks compute shaders.
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t size) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    // The kernel's resource lists from the linked program; merging (preResolved) updates the bindings of
    // the entries a kernel already lists.
    void ResolveComputeProgramResources(ComputeProgramHandle program, ComputeKernelRecord& kernel, ComputeConstantBufferList& constantBuffers,
        ComputeParameterList& parameters, bool preResolved) override;
    void DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z) override;
    void DispatchComputeProgramIndirect(ComputeProgramHandle program, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    void SetComputeUniform(ComputeProgramHandle program, const ComputeParameterRecord& parameter, size_t size, const void* data) override;
    void CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ComputeConstantBuffer** out) override;
    void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers) override;
    void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers, uint32_t dirtyMask, size_t dataSize, const uint8_t* data,
        const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints) override;
    void UpdateComputeResources(const ComputeResourceBindings& bindings) override;
    // Storage for a compute buffer id (the id from CreateComputeBufferID); false where the driver has no
    // compute buffers. DestroyComputeBuffer frees it. Freeing the id itself does nothing, as on every device:
    // ids are never reused, and a caller may let go of one while its buffer still serves it.
    bool CreateComputeBuffer(ComputeBufferID id, size_t size, bool counter, bool indirectArguments);
    void DestroyComputeBuffer(ComputeBufferID buffer);
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset) override;
    void SetComputeBufferCounterValue(ComputeBufferID buffer, uint32_t value) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t destinationOffset) override;
    void* GetNativeComputeBufferPointer(ComputeBufferID buffer) override;
    ComputeBufferGLES* FindComputeBuffer(ComputeBufferID buffer);

    // Transform-feedback skinning, where the caps offer it (null pose buffers otherwise).
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    // The bones (their matrices) of a pose buffer this device made.
    void UpdateSkinPoseBones(GPUSkinPoseBuffer* buffer, const Matrix4x4f* bones, int32_t boneCount);
    // The same from a skinned mesh's pose: its matrix job waited for, its reference dropped after.
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const GPUSkinRecord& skin) override;
    void SkinOnGPU(const GPUSkinningArgs& args) override;
    SkinningGLES* GetSkinning() { return m_Skinning; }
    // The eye being drawn: 0 left, 1 right, 2 the single view.
    int32_t GetCurrentEye() const { return m_Stereo.currentEye; }

    // ConstantBufferTargetGLES
    void ResetConstantBufferBindings() override { m_ConstantBuffers.ResetBindPoints(); }
    int32_t BindConstantBuffer(const ConstantBuffer& block) override;
    void WriteConstants(int32_t handle, int32_t offset, const void* bytes, size_t length) override;
    void BindProgramBuffer(uint32_t handle, const BufferParameter& parameter) override;

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t) override;
    void UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t flags) override;
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override;
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override;
    void DeleteBuffer(GfxBuffer* buffer) override;
    // The pool of this device's GL API, made on the first buffer request.
    DataBufferPoolGLES& GetBufferPool() { return DataBufferPoolGLES::Get(m_Api); }

    void UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t format,
        int32_t mipCount, uint32_t uploadFlags, int32_t extra) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y, int32_t width,
        int32_t height, int32_t format) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    // elementSize: the bytes of one layer's (one cube's) whole mip chain.
    void UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    void UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override;
    SparseTextureInfo CreateSparseTexture(TextureID texture, int32_t width, int32_t height, int32_t format, int32_t mipCount) override;
    void UploadSparseTextureTile(TextureID texture, int32_t tileX, int32_t tileY, int32_t mip, const uint8_t* data, int32_t dataSize,
        int32_t rowPitch) override;
    void DeleteTexture(TextureID texture) override;
    // The plug-in is told the texture's description at event 7 and may hand back mip 0's pixels in its
    // engine format; event 8 follows the upload.
    void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params) override;
    // The id names a GL texture someone else made (of the dimension's target); unregistering it drops the
    // record, the GL texture stays with whoever made it.
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTexture, int32_t dimension) override;
    void UnregisterNativeTexture(TextureID texture) override;
    // Debug labels of the GL objects, where the caps have object labels; objects without storage get none.
    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceHandle surface, const char* name) override;
    void SetBufferName(GfxBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    // GL names; 0 for an unknown texture or a buffer without storage.
    intptr_t GetNativeTexturePointer(TextureID texture) override;
    void* GetNativeVertexBufferPointer(GfxBuffer* buffer) override;
    void* GetNativeIndexBufferPointer(GfxBuffer* buffer) override;

    bool CaptureScreenshot(int32_t left, int32_t bottom, int32_t width, int32_t height, uint8_t* rgba) override;
    bool ReadbackImage(ImageReference& image, int32_t left, int32_t bottom, int32_t width, int32_t height, int32_t destX, int32_t destY) override;
    // After a lost context: pooled buffers, the dynamic vertex buffer and every context's framebuffers
    // are dropped (their GL objects went with the context), then the main context is current again.
    void RebuildDeviceResources() override;
    // Asks the platform whether the context is usable and was lost; a loss rebuilds the resources.
    bool HandleInvalidState() override;

    // Render surfaces and targets.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int32_t index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    int32_t GetActiveRenderTargetCount() override;
    RenderSurfaceHandle GetBackBufferColorSurface() override;
    RenderSurfaceHandle GetBackBufferDepthSurface() override;
    void SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    int32_t GetRenderSurfaceRecordSize(bool) override { return static_cast<int32_t>(sizeof(RenderSurfaceGLES)); }
    bool CreateColorSurface(RenderSurfaceBase* surface, int32_t format) override;
    bool CreateDepthSurface(RenderSurfaceBase* surface, int32_t format) override;
    void DestroyRenderSurfacePlatform(RenderSurfaceBase* surface) override;
    void AliasRenderSurface(RenderSurfaceBase* surface, uint32_t sourceTextureID) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    void DiscardDepthStencil(int32_t value) override;
    // Quad-buffered stereo: the bound framebuffer draws into the eye's back buffer.
    void SetStereoTarget(int32_t eye) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void GenerateMips(RenderSurfaceHandle surface) override;
    void CopyTexture(TextureID source, TextureID destination) override;
    void CopyTextureElement(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, TextureID destination,
        int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra) override;
    void CopyTextureRegion(TextureID source, int32_t sourceElement, int32_t sourceMip, int32_t sourceExtra, int32_t sourceX, int32_t sourceY,
        int32_t width, int32_t height, TextureID destination, int32_t destinationElement, int32_t destinationMip, int32_t destinationExtra,
        int32_t destinationX, int32_t destinationY) override;
    // Every draw binds what was asked for first, then sends the built-in matrices that changed.
    void BeforeDrawCall() override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override;
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channelMask) override;
    // Draws without vertex buffers (the program makes its vertices); no statistics.
    void DrawNullGeometry(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
    void DrawIndexedNullGeometry(int32_t topology, GfxBuffer* indexBuffer, int32_t indexCount, int32_t instanceCount, int32_t firstIndex) override;
    void SetStereoViewport(int32_t eye, const RectInt& rect) override;
    // Indirect draws read their counts from a compute buffer; an unknown buffer draws nothing.
    void DrawBuffersIndirect(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, VertexDeclaration* declaration,
        uint32_t channelMask, int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    void DrawNullGeometryIndirect(int32_t topology, ComputeBufferID argsBuffer, uint32_t argsOffset) override;
    void DrawIndexedNullGeometryIndirect(int32_t topology, GfxBuffer* indexBuffer, ComputeBufferID argsBuffer, uint32_t argsOffset) override;

    // The size of what is bound for drawing (read-back clips to it).
    virtual void GetTargetSize(int32_t& width, int32_t& height);

    bool IsReadyForFrame() override { return true; }
    void BeginFrame() override;
    // The frame's end drops the back buffer's depth and advances the buffer pool's frame (and its fence).
    void EndFrame() override;
    // Where the driver needs an opaque back buffer, its alpha is cleared to 1 first.
    void PresentFrame() override;
    // The platform never loses the context, so the player never drops the device's resources over it.
    bool IsValidState() override { return true; }
    // The master context current on the calling thread (the render thread takes the device), or, after
    // a flush, none (it hands it back).
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
    void FlushGPU() override { m_Api.Submit(0); }
    void FinishRendering() override { m_Api.Submit(1); }
    // The context level the caps probe settled on.
    int32_t GetBackendCapsValue() override;
    int32_t GetDefaultRenderTextureFormat() override;
    // Half-float RGBA where it can be rendered to, else the default format.
    int32_t GetDefaultHDRRenderTextureFormat() override;
    // Advanced blend equations that are not coherent need a barrier between overlapping draws.
    void BlendBarrier() override;
    DynamicVBO* CreateDynamicVBO() override;

    // FramebufferClientGLES
    void ClearBoundTarget(uint32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
    void ClearForLoadAction(uint32_t clearFlags, const float color[4], float depth, int32_t stencil) override;
    void GeneratePendingMips() override;
    void QueueMipGeneration(RenderSurfaceGLES* surface) override;

protected:
    // Everything the device made in GL, in the order of the device's shutdown: the skinning programs, the
    // base's resources, constant buffers, the dynamic buffer, the pooled buffers, vertex arrays, samplers and
    // the context entries. Runs once; the destructor runs it when a derived shutdown did not.
    void ReleaseGLResources();

    GLApi m_Api;
    TextureMapGLES m_Textures;
    SamplerObjectsGLES m_Samplers;
    TextureUnitsGLES m_TextureUnits;
    ConstantBufferSetGLES m_ConstantBuffers;
    ContextRegistryGLES* m_Contexts = nullptr;
    VertexDeclarationCacheGLES* m_VertexDeclarations = nullptr;

private:
    void ApplyBlend(const DeviceBlendStateGLES* state);
    void ApplySRGBWrite();
    void CreateVertexDeclarationCache();
    void SetupBuiltinBindings();
    void SendBuiltinMatrices();
    void SendBuiltinMatrix(int32_t which, const Matrix4x4f& matrix);
    void CreateStereoBuffers();
    // Draws the items once per targeted eye (mode 1), once with doubled instances (mode 2), or once.
    void DrawItems(GfxBuffer* indexBuffer, const VertexStreamSource* streams, uint32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        const VertexChannelDesc* channels, uint32_t channelMask);
    // The argument buffer's storage with the indirect draw's barrier mask set; null for an unknown buffer.
    DataBufferGLES* PrepareIndirectArguments(ComputeBufferID argsBuffer);
    void DrawItemsOnce(GfxBuffer* indexBuffer, const VertexStreamSource* streams, uint32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        const VertexChannelDesc* channels, uint32_t channelMask, bool doubleInstances, bool& first);
    void SwitchEye();
    // Reported once per device: a draw whose topology is not what the program's geometry stage takes.
    void CheckGeometryInputTopology(int32_t topology);
    bool m_GeometryTopologyReported = false;
    void BindRandomWriteTexture(TextureID texture, int32_t unit);
    void BindComputeBuffer(ComputeBufferID handle, uint32_t binding, intptr_t counterInfo, bool markUsed, bool written);
    // Before a draw: the random-write slots, buffers only where the program has a storage block there.
    void BindRandomWriteTargetsForDraw();
    void BindComputeCounter(ComputeBufferGLES& buffer, int32_t binding, int32_t offset);
    // Hands compute storage back to the pool; with destroy the records go too (device teardown).
    void ReleaseComputeStorage(bool destroy);
    DataBufferGLES* EnsureComputeStorage(ComputeBufferGLES& buffer);
    // A compute-kind device buffer's record under its description's compute id (none without an id).
    void RegisterComputeBuffer(BufferGLES& buffer);
    DataBufferGLES* EnsureCounterStorage(ComputeBufferGLES& buffer);
    // Before an upload replaces what shaders may have written.
    void NoteTextureUpload(TextureID texture);
    const DeviceBlendStateGLES* ColorOffState();
    // Modes 2 and 3 with one eye targeted: the other eye's projections read zero during the draw.
    void CollapseUntargetedEye(bool collapse);

    // ISinglePassStereoImpl
    void StereoSetViewport(const RectInt& rect) override;
    // Binding render targets does the same as a new eye viewport: the stereo mode's steps run again.
    void ReapplyStereoMode();
    void StereoEnableScissor() override;
    void StereoSetScissorRect(const RectInt& rect) override;
    void StereoSetupEyeConstants(int32_t eye, bool apply) override;
    void StereoCreateConstantBuffer(int32_t set, const char* name, int32_t size, const void* data) override;
    void StereoUploadBlock(int32_t set, const GfxStereoBlock& block) override;
    void StereoUploadMatrix(int32_t set, int32_t offset, const Matrix4x4f& matrix) override;
    void StereoUploadVector(int32_t set, int32_t offset, const Vector4f& vector) override;
    void StereoDrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges,
        int32_t rangeCount, VertexDeclaration* declaration, uint32_t channelMask, bool bothEyes) override;
    void ApplyFrontFace();
    // A resolve into a temporary colour surface when the bound surface is multisampled or differs in
    // float-ness (null when none is needed, or when none can be made, which sets unresolvable); the read
    // binding is left on it.
    RenderSurfaceGLES* ResolveForRead(RenderSurfaceGLES* bound, int32_t destinationFormat, bool full, bool* unresolvable = nullptr);
    // The driver has an entry point for a colour resolve of such a source.
    bool CanResolveColor(bool multisampled);
    // A single-sampled 2D colour texture surface of its own, for a resolve to pass through.
    RenderSurfaceGLES* CreateTemporaryColorSurface(int32_t width, int32_t height, int32_t format);
    void ReleaseTemporarySurface(RenderSurfaceGLES* surface);
    // The colour resolve between two framebuffers of the same size: the Apple resolve of a multisampled
    // source on OpenGL ES 2.0, where no blit may exist, else a blit where the driver has one.
    void ResolveColorFramebuffer(const GLFramebufferGLES& read, int32_t readKind, const GLFramebufferGLES& draw, bool multisampled, int32_t width,
        int32_t height);
    bool FindCopyTextures(TextureID source, TextureID destination, TextureGLES*& from, TextureGLES*& to);

    std::deque<DeviceBlendStateGLES> m_BlendStates;
    std::deque<DeviceDepthStateGLES> m_DepthStates;
    std::deque<DeviceStencilStateGLES> m_StencilStates;
    std::deque<DeviceRasterStateGLES> m_RasterStates;
    const DeviceBlendStateGLES* m_Blend = nullptr;
    const DeviceDepthStateGLES* m_Depth = nullptr;
    const DeviceStencilStateGLES* m_Stencil = nullptr;
    const DeviceRasterStateGLES* m_Raster = nullptr;
    const DeviceRasterStateGLES* m_RasterRequested = nullptr;
    const DeviceDepthStateGLES* m_NoDepth = nullptr;
    const DeviceBlendStateGLES* m_ColorOff = nullptr;
    // What the caller last set: targets without colour or depth storage apply a substitute, and the
    // request comes back when the targets change.
    const DeviceBlendStateGLES* m_BlendRequested = nullptr;
    const DeviceDepthStateGLES* m_DepthRequested = nullptr;
    const DeviceBlendStateGLES* m_ColorOffBlended = nullptr; // for drivers that mishandle a zero write mask
    bool m_FinishedBeforeUpload = false; // this frame's texture uploads were preceded by glFinish
    int32_t m_StencilRefApplied = -1;
    RectInt m_Viewport = {};
    RectInt m_Scissor = {};
    bool m_ScissorEnabled = false;
    bool m_Mirrored = false;
    // The flipped-target flag the last glFrontFace was issued for.
    bool m_FrontFaceTargetFlipped = false;
    bool m_SRGBWrite = false;  // the request
    int32_t m_SRGBApplied = -1; // what GL has; -1 unknown
    int32_t m_SRGBGate = -1;    // 1 while the bound targets take no sRGB writes
    dynamic_array<RenderSurfaceGLES*> m_PendingMips{kMemDynamicArray};
    bool m_GLResourcesReleased = false;

    // The draw's program and the parameters its values were written for.
    GlslProgramGLES* m_Program = nullptr;
    const GpuProgramParameters* m_ProgramParams = nullptr;
    const BuiltinMatrixParam* m_Builtins[kPerDrawMatrixCount] = {};
    int32_t m_BuiltinBuffers[kPerDrawMatrixCount] = {-1, -1, -1, -1, -1, -1}; // the buffer of a block member
    int32_t m_StereoBuffers[2] = {-1, -1}; // the single view's and both eyes' blocks
    bool m_MatricesDirty = true;
    uint32_t m_BuiltinMask = ~0u; // bit 0 view, bit 1 projection: what the program has not been sent
    ParameterValueStream m_Scratch;
    BarrierStateGLES m_Barriers;
    RandomWriteTargetsGLES m_RandomWrites;
    std::map<ComputeBufferID, ComputeBufferGLES*> m_ComputeBuffers;
    std::set<ComputeConstantBuffer*> m_ComputeConstantBuffers;
    DataBufferGLES* m_SharedCounters = nullptr; // 256 counters; made on first use
    ComputeBufferGLES* m_CounterOwners[kSharedCounterSlots] = {};
    SkinningGLES* m_Skinning = nullptr;
};

// The platform's answer about the GL context: usable, and whether it was lost (out). This platform always
// answers usable and not lost.
typedef bool (*GLContextStateQuery)(bool* lost);
// Test seam: tests install a query that reports a loss; null restores the platform's answer.
void SetGLContextStateQuery(GLContextStateQuery query);

// The platform makes its master GL context current on the calling thread (true) or makes none current
// (false). Without one installed the context stays where it is (the device runs on one thread).
typedef void (*GLThreadContextHook)(bool makeCurrent);
void SetGLThreadContextHook(GLThreadContextHook hook);

// The file and lines the plug-in bracket reports GL errors under.
extern const char* const kGLESPluginErrorContext;
