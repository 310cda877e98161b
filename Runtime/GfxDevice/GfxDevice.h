#pragma once
// The abstract graphics device. Its operations come from GfxDeviceOps.def, in that order; the base class
// keeps the state every device shares (transforms, built-in values, frame and target bookkeeping) so a
// back end only applies what changed (the state-changed and built-in-values-changed flags).
//
// Threads: a device is driven by the one thread that owns it (IsGfxDeviceOwnerThread for the real device;
// the main thread for a client). CreateTextureID and CreateComputeBufferID may be called from any thread.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/GfxDevice/GfxDeviceStereo.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Sizes of the built-in parameter tables shaders read.
enum : int32_t
{
    kBuiltinVectorCount = 114,
    kBuiltinMatrixCount = 22,
    kBuiltinTextureCount = 23,
};
enum BuiltinMatrix : int32_t
{
    kBuiltinMatrixProjection = 0,
    kBuiltinMatrixView = 1,
    kBuiltinMatrixInverseView = 2,
    kBuiltinMatrixViewProjection = 3,
};
enum : int32_t
{
    kBuiltinVectorProjectionParams = 38,
    kBuiltinVectorStereoEyeIndex = 111,
};

struct GfxBuiltinTexture
{
    int32_t texture, sampler, dimension, unused, mip;
};

struct Vector4fPacked
{
    float x, y, z, w;
};

// The state block of SaveState/RestoreState/CopyStateFrom.
struct GfxDeviceState
{
    uint8_t builtinValuesChanged;
    Vector4fPacked vectors[kBuiltinVectorCount];
    Matrix4x4f matrices[kBuiltinMatrixCount];
    GfxBuiltinTexture textures[kBuiltinTextureCount];
    Matrix4x4f world;
    Matrix4x4f projection;
    Matrix4x4f worldView;
    uint8_t worldViewDirty;
    uint8_t insideFrame;
    int32_t activeCubeFace;
    int32_t activeMipLevel;
    int32_t activeDepthSlice;
    int32_t stereoEyeIndex;
    int32_t singlePassStereo;
    int32_t activeStereoEyes;
    uint8_t invertProjection;
    uint8_t userBackfaceMode;
    int32_t forceCullMode;
    float globalDepthBias;
    float globalSlopeDepthBias;
    uint8_t stateChanged;
};
// A fresh block: zero but for the light positions' x (1) and the texture entries (0, 0, 1, 0, -1).
void MakeFreshGfxDeviceState(GfxDeviceState& state);

// What a frame cost. The render group is counted by the device that draws (the render thread's when
// threaded), the main group by the main thread; each instance is written by one thread only.
struct GfxDeviceStats
{
    GfxDeviceStats();
    // Negative bytes-per-pixel values keep the previous ones.
    virtual void SetScreenParameters(int32_t width, int32_t height, int32_t a, int32_t b, int32_t c);
    // A hook for records that derive from this one; the base has nothing to do.
    virtual void Changed() {}
    // Every counter of both groups; screen fields, render-texture bytes, times and the frame flag stay.
    void ResetCounters();
    void ResetMainCounters();
    void BeginTiming();
    void EndTiming();
    void EndTimingOnRenderThread();
    // Bit 0 a vertex upload, bit 1 an index upload.
    void AddBufferUpload(uint32_t flags, uint64_t bytes);
    static void CopyRenderCounters(GfxDeviceStats& destination, const GfxDeviceStats& source);
    static void CopyMainCounters(GfxDeviceStats& destination, const GfxDeviceStats& source);

    // Render group, vertexUploadBytes through spareTotal in one run.
    uint64_t vertexUploadBytes = 0;
    uint64_t indexUploadBytes = 0;
    uint32_t vertexUploads = 0;
    uint32_t indexUploads = 0;
    uint32_t renderTargetChanges = 0;
    uint32_t batches = 0;
    uint32_t drawCalls = 0;
    uint32_t triangles = 0;
    uint32_t primitives = 0;
    uint32_t vertices = 0;
    uint32_t dynamicBatches = 0;
    uint32_t dynamicBatchedDraws = 0;
    uint32_t dynamicBatchedPrimitives = 0;
    uint32_t dynamicBatchedVertices = 0;
    uint32_t batchingCounters[9] = {}; // the renderers'; AddBatchingStats counts the last
    uint64_t reportedCounter = 0;
    uint64_t dynamicBatchTicks = 0;
    // Kept, cleared and copied with the group; nothing counts into them.
    uint32_t spareCount = 0;
    uint64_t spareTotal = 0;
    // Main group.
    uint32_t shadowCasters = 0;
    uint64_t setPassCalls = 0; // shader passes applied (RecordSetPass)
    uint64_t mainTicks = 0; // host clock ticks the camera code spends
    // Screen and memory.
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t perPixelA = 0;
    int32_t perPixelB = 0;
    int32_t perPixelC = 0;
    int32_t screenBytes = 0;
    uint64_t renderTextureBytes = 0;
    uint64_t memoryTotals[8] = {};
    double frameStartTime = 0.0;
    float mainThreadTime = 0.0f;
    float renderThreadTime = 0.0f;
    uint8_t inFrame = 0;
};
// The upload flags of a buffer's content: vertex buffers count as vertex uploads, index buffers as index uploads.
inline uint32_t GfxBufferUploadFlags(const GfxBufferDesc& desc)
{
    return GfxBufferIsVertexBuffer(desc.target) ? 1u : (desc.target == kGfxBufferIndex ? 2u : 0u);
}

// The largest rectangle of the source's aspect that fits the target, centred (letterboxing).
RectInt FitRectCentered(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight);

struct GfxGeometryJobState;
struct GfxImmediateState;

constexpr int32_t kDefaultAsyncUploadTimeSlice = 2;
constexpr int32_t kDefaultAsyncUploadBufferSize = 4;

class GfxDevice
{
public:
    explicit GfxDevice(MemoryLabel label);
    virtual ~GfxDevice();
    GfxDevice(const GfxDevice&) = delete;
    GfxDevice& operator=(const GfxDevice&) = delete;

#define GFX_OP_ABSTRACT(Ret, Name, Params) virtual Ret Name Params = 0;
#define GFX_OP_BASE(Ret, Name, Params) virtual Ret Name Params;
#define GFX_OP_NOOP(Ret, Name, Params) virtual Ret Name Params;
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_OP_##Base(Ret, Name, Params)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
#undef GFX_OP_ABSTRACT
#undef GFX_OP_BASE
#undef GFX_OP_NOOP

    // Non-virtual: check, keep the bookkeeping, then the Impl operations.
    void SetRenderTargets(const RenderTargetSetup& setup);
    void BeginRenderPass(const RenderPassSetup& setup);
    void NextSubPass();
    void EndRenderPass();
    // The back buffer as the only target (mip 0, no face).
    void SetBackBufferActive();

    // The device's dynamic vertex buffer, created on first use (by either thread, once). Asked for on every
    // chunk taken and drawn: the one already made is answered here.
    DynamicVBO* GetDynamicVBO()
    {
        if (DynamicVBO* existing = m_DynamicVBO.load(std::memory_order_acquire))
            return existing;
        return MakeDynamicVBO();
    }
    // Also called by the dynamic VBO before it hands out a new chunk.
    void FinishDynamicVBOJob();
    // Before another user takes or draws a chunk: the batch job's chunk and the one immediate-mode drawing
    // holds are released with what was written, so the buffer places what follows after them.
    void EndPendingDynamicChunk();
    // A job whose results the device must have before it flushes (FlushPendingJobs waits for it).
    void AddPendingJobFence(const JobCompletionFence& fence);

    // Destroys the dynamic vertex buffer; the next GetDynamicVBO makes a new one. Back ends call it before
    // their buffers go (destruction, lost context).
    void DeleteDynamicVBO();

    void RegisterBuffer(GfxBuffer* buffer);
    void UnregisterBuffer(GfxBuffer* buffer);
    int32_t GetLiveBufferCount() const;

    // The stream bound for a shader channel a mesh lacks: kind 0 white colours, kind 1 (0x00FF0000,
    // 0x000000FF) pairs, both 8-byte elements; kind 2 normal (0, 0, -1) and tangent (1, 0, 0, -1), 28
    // bytes. Holds at least vertexCount elements (grown to a power of two); null buffer when the device
    // made none.
    VertexStreamSource GetDefaultVertexBuffer(int32_t kind, int32_t vertexCount);

    // After the device's resources were lost: bit 2 uploads every texture again, bit 1 reports that
    // shaders cannot be reloaded, bit 0 makes the back buffer active and drops the render textures' GPU
    // surfaces (they come back on their next use).
    void ReloadGraphicsResources(uint32_t flags);

    // The quality level's asynchronous upload budget (milliseconds per frame, staging ring in megabytes),
    // handed over at the start of every frame; values of 0 or less are replaced by the defaults.
    void SetAsyncUploadSettings(int32_t timeSliceMs, int32_t bufferSizeMB);
    int32_t GetAsyncUploadTimeSlice() const { return m_AsyncUploadTimeSlice; }
    int32_t GetAsyncUploadBufferSize() const { return m_AsyncUploadBufferSize; }

    // Both back ends present right after rendering; the player loop keeps its deferred road for a device
    // that does not.
    bool PresentsImmediately() const { return m_PresentsImmediately; }
    // Whether ReadbackImage leaves rows top-down, so that readers must flip them; both back ends here
    // turn them bottom-up as images store them.
    bool ReadbackImagesFlipped() const { return m_ReadbackImagesFlipped; }
    bool IsInsideFrame() const { return m_State.insideFrame != 0; }
    bool IsStateChanged() const { return m_State.stateChanged != 0; }
    void ClearStateChanged() { m_State.stateChanged = 0; }
    bool IsBuiltinValuesChanged() const { return m_State.builtinValuesChanged != 0; }
    void ClearBuiltinValuesChanged() { m_State.builtinValuesChanged = 0; }
    bool GetInvertProjection() const { return m_State.invertProjection != 0; }
    bool GetUserBackfaceMode() const { return m_State.userBackfaceMode != 0; }
    // A target drawn mirrored (a cubemap's faces) reverses the front-face winding on top of the user
    // back-face mode: the winding is reversed while exactly one of them is set, so turning the user mode
    // off inside such a render keeps the target's reversal. Not an operation of its own: the back end
    // takes it through SetUserBackfaceMode.
    bool IsTargetFlipped() const { return m_TargetFlipped; }
    void SetTargetFlipped(bool flipped);
    int32_t GetForceCullMode() const { return m_State.forceCullMode; }
    int32_t GetStencilRef() const { return m_StencilRef; }
    // Stencil bits the platform keeps for itself; the deferred loops OR them into the references they mark.
    int32_t GetReservedStencilBits() const { return m_ReservedStencilBits; }
    void SetReservedStencilBits(int32_t bits) { m_ReservedStencilBits = bits; }
    int32_t GetSinglePassStereo() const { return m_State.singlePassStereo; }
    uint32_t GetActiveStereoEyes() const { return static_cast<uint32_t>(m_State.activeStereoEyes); }
    int32_t GetActiveCubeFace() const { return m_State.activeCubeFace; }
    int32_t GetActiveMipLevel() const { return m_State.activeMipLevel; }
    int32_t GetActiveDepthSlice() const { return m_State.activeDepthSlice; }
    int32_t GetRenderer() const { return m_Renderer; }
    void SetRenderer(int32_t renderer) { m_Renderer = renderer; }
    int32_t GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    bool IsRecording() const { return m_IsRecording; }
    bool IsThreadableDevice() const { return m_IsThreadable; }
    uint32_t GetTransformChanges() const { return m_TransformChanges; }
    void ClearTransformChanges() { m_TransformChanges = 0; }
    const Vector4fPacked& GetBuiltinVector(int32_t index) const { return m_State.vectors[index]; }
    // Values the engine provides every shader (time, fog, ...); the next program binding uploads them.
    void SetBuiltinVector(int32_t index, const Vector4fPacked& value)
    {
        m_State.vectors[index] = value;
        m_State.builtinValuesChanged = 1;
    }
    const Matrix4x4f& GetBuiltinMatrix(int32_t index) const { return m_State.matrices[index]; }
    const GfxBuiltinTexture& GetBuiltinTexture(int32_t index) const { return m_State.textures[index]; }
    // The textures shaders get for the built-in names ("white", "bump", ...); set once at graphics start.
    void SetBuiltinTexture(int32_t index, int32_t texture, int32_t dimension)
    {
        m_State.textures[index].texture = texture;
        m_State.textures[index].dimension = dimension;
        m_State.builtinValuesChanged = 1;
    }
    const Matrix4x4f& GetViewProjectionMatrix() const { return m_State.matrices[kBuiltinMatrixViewProjection]; }
    // Built-in matrices the engine writes directly (the light's world-to-light, shadow matrices).
    void SetBuiltinMatrix(int32_t index, const Matrix4x4f& value)
    {
        m_State.matrices[index] = value;
        m_State.builtinValuesChanged = 1;
    }
    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    // One shader pass applied. Passes are applied on the main thread, so the count sits with the main
    // group, which a threaded client keeps itself rather than fetching it from the render thread.
    void RecordSetPass() { ++m_Stats.setPassCalls; }
    // Stereo: the CPU copy of a matrix (eye 2 reads the left eye's), the blocks and the eye state.
    const Matrix4x4f& GetStereoMatrixRef(int32_t eye, int32_t type) const;
    const RectInt& GetStereoViewportRef(int32_t eye) const { return m_Stereo.viewports[eye == 1 ? 1 : 0]; }
    RectInt GetStereoViewport(int32_t eye) const { return GetStereoViewportRef(eye); }
    const GfxStereoState& GetStereoState() const { return m_Stereo; }
    bool IsStereoEnabled() const { return m_StereoEnabled; }
    void SetStereoEnabled(bool enabled) { m_StereoEnabled = enabled; m_Stereo.enabled = enabled; }
    void SetStereoEyeIndex(int32_t eye);
    int32_t GetStereoEyeIndex() const { return m_State.stereoEyeIndex; }
    // A device with its own single-pass stereo implementation hands it over (null: the one doing nothing).
    void SetStereoImpl(ISinglePassStereoImpl* impl);
    // The client keeps CPU copies only; its device-side halves run on the render thread.
    void UpdateStereoViewProjection(int32_t eye, bool cpuOnly);
    void SetStereoViewportStored(int32_t eye, const RectInt& rect, bool storeOnly);
    MemoryLabel GetMemoryLabel() const { return m_MemoryLabel; }

    // Capability bits the base transforms read; the back end sets them at creation.
    bool m_UsesOpenGLClipSpace = true;
    bool m_UsesReverseZ = false;
    bool m_PresentsImmediately = true;
    bool m_ReadbackImagesFlipped = false;
    // The capabilities' maximum render-texture size; each real device sets it from its own capabilities.
    int32_t m_MaxRenderTextureSize = 4096;

private:
    bool m_TargetFlipped = false;

protected:
    GfxGeometryJobState& GeometryJobs();
    GfxImmediateState& Immediate();
    bool OpenImmediateChunk();
    void DrawImmediateChunk();
    void CompleteGeometryJob(uint32_t index);
    void DestroyGeometryJobs();

    // Every device destructor calls it: the base's own GPU resources go while the back end still works.
    void ReleaseBaseResources();
    void MarkStateChanged() { m_State.stateChanged = 1; }

    MemoryLabel m_MemoryLabel;
    GfxDeviceState m_State;
    int32_t m_StencilRef = 0;
    int32_t m_ReservedStencilBits = 0;
    uint32_t m_TransformChanges = 0;
    int32_t m_Renderer = 0;
    int32_t m_MaxBufferedFrames = 1;
    bool m_IsRecording = false;
    bool m_IsThreadable = false;
    bool m_StereoEnabled = false;
    int32_t m_AsyncUploadTimeSlice = kDefaultAsyncUploadTimeSlice;
    int32_t m_AsyncUploadBufferSize = kDefaultAsyncUploadBufferSize;
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    GfxStereoState m_Stereo;
    std::atomic<DynamicVBO*> m_DynamicVBO{nullptr};
    [[gnu::noinline]] DynamicVBO* MakeDynamicVBO();
    GfxGeometryJobState* m_GeometryJobs = nullptr;
    GfxImmediateState* m_Immediate = nullptr;
    RenderSurfaceBase* m_BackBufferColor = nullptr;
    RenderSurfaceBase* m_BackBufferDepth = nullptr;
    GfxBuffer m_LiveBuffers; // the list head; never a real buffer
    GfxBuffer* m_DefaultVertexBuffers[3] = {};

    // The open render pass; -1 outside one.
    int32_t m_CurrentSubPass = -1;
    RenderPassSubPass m_SubPasses[kMaxRenderPassAttachments] = {};
    int32_t m_SubPassCount = 0;
    RenderPassAttachment m_Attachments[kMaxRenderPassAttachments] = {};
    int32_t m_AttachmentCount = 0;
    int32_t m_DepthAttachment = -1;
    uint8_t m_SubPassLoad[kMaxRenderPassAttachments][kMaxRenderPassAttachments + 1] = {};
    uint8_t m_SubPassStore[kMaxRenderPassAttachments][kMaxRenderPassAttachments + 1] = {};
};

// The device a real back end derives from: it can be driven from the render thread.
class GfxThreadableDevice : public GfxDevice
{
public:
    explicit GfxThreadableDevice(MemoryLabel label) : GfxDevice(label) { m_IsThreadable = true; }
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps) override;
    virtual void SetIsRenderThread(bool renderThread) { (void)renderThread; }
    virtual void SetShadersThreadable(const ShaderPrograms& programs) { (void)programs; }
};

// Threading modes.
enum GfxThreadingMode : int32_t
{
    kGfxThreadingModeDirect = 0,
    kGfxThreadingModeThreaded = 1,
    kGfxThreadingModeNonThreaded = 2,
};

// The process-wide device. Written at creation, shutdown and render-thread start only.
GfxDevice& GetGfxDevice();
GfxDevice* GetGfxDevicePtr();
bool IsGfxDeviceCreated();
GfxDevice& GetRenderThreadGfxDevice();
GfxDevice* GetRenderThreadGfxDevicePtr();
void SetGfxDevice(GfxDevice* device);
void SetRenderThreadGfxDevice(GfxDevice* device);
void SetGfxDeviceOwnerThread();
bool IsGfxDeviceOwnerThread();
void SetGfxThreadingMode(int32_t mode);
int32_t GetGfxThreadingMode();
// Destroys the current device (and, in direct mode, the render-thread one with it); nothing without one.
void DestroyGfxDevice();
void DestroyRenderThreadGfxDevice();
void FlushGfxDevicePendingJobs();
// The colour a display no camera draws into is cleared to; the shell sets it.
void SetGfxDisplayClearColor(const ColorRGBA& color);
const ColorRGBA& GetGfxDisplayClearColor();
// The texture layer's part of ReloadGraphicsResources: textures uploaded again, and the back buffer made
// active with every render texture's GPU surfaces released. Null: the device makes the back buffer active.
struct GfxResourceReloadHooks
{
    void (*reloadAllTextures)();
    void (*releaseAllRenderTextures)();
};
void SetGfxResourceReloadHooks(const GfxResourceReloadHooks* hooks);
const GfxResourceReloadHooks* GetGfxResourceReloadHooks();
// The per-frame hook: flushes pending jobs and advances the dynamic VBO's frame when the device does not
// ask the player loop to do it.
void EndFrameGfxDeviceJobs();
