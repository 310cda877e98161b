#pragma once
// The value types and records the device operations take. Records that travel through the command stream
// have the byte layout the stream carries; each states its size.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

typedef int32_t TextureID; // 0: none
typedef int32_t ComputeBufferID;

struct RectInt
{
    int32_t x, y, width, height;
};
static_assert(sizeof(RectInt) == 16, "a rectangle is four 32-bit integers");

enum GfxClearFlags : uint32_t
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
    kGfxClearAll = 7,
};

// Shader stage slots; 1 is the vertex stage, 4 and 5 the two tessellation stages.
enum ShaderType : int32_t
{
    kShaderNone = 0,
    kShaderVertex = 1,
    kShaderFragment = 2,
    kShaderGeometry = 3,
    kShaderHull = 4,
    kShaderDomain = 5,
    kShaderTypeCount = 6,
};

enum GfxPrimitiveType : int32_t
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
};

enum StereoscopicEye : int32_t
{
    kStereoscopicEyeLeft = 0,
    kStereoscopicEyeRight = 1,
};

// Numbered as the built-in matrix parameters.
enum StereoMatrixType : int32_t
{
    kStereoMatrixProjection = 0,
    kStereoMatrixView = 1,
    kStereoMatrixViewProjection = 3, // read only
    kStereoMatrixWorldToCamera = 4,
    kStereoMatrixCameraToWorld = 5,
    kStereoMatrixCameraProjection = 16,
    kStereoMatrixCameraInverseProjection = 17,
};

// Fixed-function state descriptions and the device's cached objects for them.
struct GfxBlendTargetDesc
{
    uint8_t writeMask, srcColor, dstColor, srcAlpha, dstAlpha, colorOp, alphaOp;
    uint8_t reserved;
};
// Interned by its bytes, so every byte (the reserved ones too) is part of its identity.
struct GfxBlendStateDesc
{
    GfxBlendTargetDesc targets[8];
    uint8_t separateTargets; // 0: target 0's record applies to every target
    uint8_t alphaToMask;
    uint8_t reserved[2];
};
static_assert(sizeof(GfxBlendStateDesc) == 68, "a blend description is 68 bytes");
struct GfxDepthStateDesc
{
    uint8_t depthWrite;
    int8_t depthFunc;
};
struct GfxStencilStateDesc
{
    uint8_t stencilEnable, readMask, writeMask, padding;
    uint8_t frontFunc, frontPass, frontFail, frontZFail;
    uint8_t backFunc, backPass, backFail, backZFail;
};
static_assert(sizeof(GfxStencilStateDesc) == 12, "a stencil description is twelve bytes");
struct GfxRasterStateDesc
{
    int32_t cullMode;
    float depthBias;
    float slopeScaledDepthBias;
    uint8_t depthClip;
    uint8_t reserved[3]; // explicit, so copies and comparisons see every byte
};
struct DeviceBlendState { GfxBlendStateDesc sourceState; };
struct DeviceDepthState { GfxDepthStateDesc sourceState; };
struct DeviceStencilState { GfxStencilStateDesc sourceState; };
struct DeviceRasterState { GfxRasterStateDesc sourceState; };

// One texture binding of a stage: unit, sampler index, texture.
struct GfxTextureParam
{
    int32_t textureUnit;
    int32_t samplerIndex;
    TextureID texture;
};
static_assert(sizeof(GfxTextureParam) == 12, "a texture binding is three 32-bit values");
constexpr int32_t kMaxShaderResources = 16;

// A texture's sampling settings, copied as given (40 bytes).
struct GfxTextureSamplingSettings
{
    int32_t filterMode, anisoLevel;
    float mipBias;
    int32_t wrapU, wrapV, wrapW;
    int32_t dimension;
    int32_t compareMode;
    int32_t mipCount;
    int32_t reserved;
};
static_assert(sizeof(GfxTextureSamplingSettings) == 40, "texture settings are 40 bytes");

// Buffers. The device keeps every buffer it made in one intrusive list.
// Kind bits: vertex and index, and a compute kind; a vertex buffer with the compute bit is one that the
// compute skinning kernel may also read, under its skinning identifier.
enum GfxBufferTarget : int32_t
{
    kGfxBufferVertex = 1,
    kGfxBufferIndex = 2,
    kGfxBufferCompute = 4,
    kGfxBufferVertexSkinnable = kGfxBufferVertex | kGfxBufferCompute,
};
// Flags of CreateBuffer and UpdateBuffer. With kGfxBufferDataPersistent the caller keeps the bytes alive
// until the device has consumed them, so a recording client need not copy them at the call.
enum GfxBufferDataFlags : uint32_t
{
    kGfxBufferDataPersistent = 1,
};
struct GfxBufferDesc
{
    uint64_t size;
    int32_t target;
    int32_t usage;
    uint32_t stride;
    // A second usage hint from the buffer's owner; buffers differing in it are not interchangeable.
    int32_t usageHint = 0;
    // The compute-buffer identifier of a skinnable vertex buffer; 0 for every other buffer.
    uint32_t skinningID = 0;
};
static_assert(sizeof(GfxBufferDesc) == 32, "a buffer description is 32 bytes");
inline bool GfxBufferIsVertexBuffer(int32_t target) { return target == kGfxBufferVertex || target == kGfxBufferVertexSkinnable; }
class GfxBuffer
{
public:
    explicit GfxBuffer(const GfxBufferDesc& desc) : m_Desc(desc) {}
    virtual ~GfxBuffer() {}
    const GfxBufferDesc& GetDesc() const { return m_Desc; }
    uint64_t GetBufferSize() const { return m_Desc.size; }
    // Live-list links; a buffer outside any list links to itself.
    GfxBuffer* m_Prev = this;
    GfxBuffer* m_Next = this;
protected:
    GfxBufferDesc m_Desc;
};

struct VertexStreamSource
{
    GfxBuffer* buffer;
    uint32_t stride;
    uint32_t offset;
};
static_assert(sizeof(VertexStreamSource) == 16, "a vertex stream source is 16 bytes");

struct DrawBuffersRange
{
    int32_t topology;
    uint32_t firstIndexByte;
    uint32_t indexCount;
    uint32_t baseVertex;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t instanceCount;
    uint32_t instanceOffset; // read by Metal (the draw-call record); OpenGL ES draws from instance 0
};
static_assert(sizeof(DrawBuffersRange) == 32, "a draw range is 32 bytes");

// Types whose owners are the shader, texture, mesh and compute layers; the device passes them through.
class GpuProgram;
class ShaderPropertySheet;
class VertexDeclaration;
class DynamicVBO;
// A buffer of bone matrices for skinning on the GPU; back ends derive their own.
class GPUSkinPoseBuffer
{
public:
    virtual ~GPUSkinPoseBuffer() = default;
    virtual int32_t GetBoneCapacity() const { return m_BoneCapacity; }

protected:
    int32_t m_BoneCapacity = 0;
};
class GfxDisplayList;
struct GpuProgramParameters;
struct VertexChannelsInfo;
struct GfxDeviceStats;
struct ComputeProgram;
struct ComputeConstantBuffer;
struct SharedMeshData;
// Texture data shared between the threads: its count and label lead the record, and the holder of the last
// reference frees it under that label (ReleaseSharedTextureData).
struct SharedTextureData
{
    explicit SharedTextureData(MemoryLabel memoryLabel) : label(memoryLabel) {}
    std::atomic<int32_t> refCount{1};
    MemoryLabel label;
};
struct GeometryJobInstruction;
struct DynamicVBOJobData;
struct DynamicVBOChunkHandle;
struct GPUSkinRecord;
struct ImageReference;
struct AsyncUploadRequest;
struct ProgramSource;
struct CreateGpuProgramOutput;
struct ComputeKernelRecord;
struct ComputeKernelDesc;
struct ComputeParameterRecord;
struct ComputeConstantBufferList;
struct ComputeParameterList;
struct GfxDeviceState; // the base state block of SaveState/RestoreState

// Those of the records above that the interface takes by reference. Whether a file sees one defined
// depends on what else it includes, so the command stream and the trace treat them as opaque everywhere.
template<class T>
inline constexpr bool kGfxOpaqueRecord = false;
template<>
inline constexpr bool kGfxOpaqueRecord<ShaderPropertySheet> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<VertexChannelsInfo> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<GPUSkinRecord> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ImageReference> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ProgramSource> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<CreateGpuProgramOutput> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ComputeKernelRecord> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ComputeParameterRecord> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ComputeConstantBufferList> = true;
template<>
inline constexpr bool kGfxOpaqueRecord<ComputeParameterList> = true;

typedef ComputeProgram* ComputeProgramHandle;

// Render surfaces: the first part of every device's surface record.
enum RenderSurfaceFlags : uint32_t
{
    kSurfaceCreateFailed = 0x40,
    kSurfaceAllocateWithVRDevice = 0x400, // the VR device may make the storage (its eye textures)
    kSurfaceCreateMemoryless = 0x2000,
};
struct RenderSurfaceBase
{
    TextureID textureID;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    uint32_t flags;
    int32_t dimension;
    uint8_t loadAction;  // 0 load, 1 clear, 2 don't care
    uint8_t storeAction; // 0 store, 3 don't care
    uint8_t colorSurface;
    uint8_t backBuffer;
};
typedef RenderSurfaceBase* RenderSurfaceHandle;

constexpr int32_t kMaxSupportedRenderTargets = 8;
// 112 bytes, as the stream carries it.
struct RenderTargetSetup
{
    RenderSurfaceBase* color[kMaxSupportedRenderTargets];
    RenderSurfaceBase* depth;
    int32_t colorCount;
    int32_t mipLevel;
    int32_t cubemapFace;
    int32_t depthSlice;
    uint32_t flags;
    uint8_t colorLoadAction[kMaxSupportedRenderTargets];
    uint8_t colorStoreAction[kMaxSupportedRenderTargets];
    uint8_t depthLoadAction;
    uint8_t depthStoreAction;
    uint8_t reserved[2];
};
static_assert(sizeof(RenderTargetSetup) == 112, "a render-target setup is 112 bytes");

struct RenderPassAttachment
{
    RenderSurfaceBase* surface;
    int32_t loadAction;
    int32_t storeAction;
    float clearValue[4]; // colour; or depth then the stencil bits
    uint32_t target;     // depth slice bits 0-19, mip 20-27, cube face 28-31 (all signed but the mip)
    uint32_t padding;
};
static_assert(sizeof(RenderPassAttachment) == 40, "an attachment record is 40 bytes");
constexpr int32_t kMaxRenderPassAttachments = 8;
struct RenderPassSubPass
{
    int32_t inputCount;
    int32_t inputs[kMaxRenderPassAttachments];
    int32_t colorCount;
    int32_t colors[kMaxRenderPassAttachments];
    bool addFlag40;
};
struct RenderPassSetup
{
    const RenderPassSubPass* subPasses;
    int32_t subPassCount;
    const RenderPassAttachment* attachments;
    int32_t attachmentCount;
    int32_t depthAttachment; // -1: none
};

struct StereoScissorRects
{
    RectInt rects[2];
};

// The programs and resolved parameter buffers of every stage for SetShadersMainThread.
struct ShaderPrograms
{
    GpuProgram* programs[kShaderTypeCount];
    const GpuProgramParameters* parameters[kShaderTypeCount];
    const uint8_t* parameterValues[kShaderTypeCount];
    int32_t parameterValueSizes[kShaderTypeCount];
};

// Where a vertex channel lies: its stream, its offset within that stream's vertex, its element format and
// component count (0: absent).
struct VertexChannelDesc
{
    uint8_t stream, offset, format, dimension;
};

// One stream of a vertex block: the channels it holds, where it starts in the block, and its vertex stride.
struct VertexStreamDesc
{
    uint32_t channelMask;
    uint32_t offset;
    uint8_t reserved0, reserved1;
    uint8_t stride;
    uint8_t reserved2;
};
static_assert(sizeof(VertexStreamDesc) == 12, "a stream record is twelve bytes");

// The source vertices of one mesh added to a dynamic batch: the mesh's vertex block as its layout describes
// it, with the number of vertices the caller reads.
struct DynamicBatchVertexData
{
    VertexChannelDesc channels[8];
    VertexStreamDesc streams[4];
    const uint8_t* data;
    uint64_t dataSize;
    uint32_t vertexCount;
};
static_assert(sizeof(DynamicBatchVertexData) == 104, "the source vertex record is 104 bytes");

// A batch copies a mesh's vertex as its streams one after another, in stream order: where stream s starts
// within that vertex, and the bytes of the whole vertex.
inline uint32_t BatchStreamStart(const DynamicBatchVertexData& v, uint32_t stream)
{
    uint32_t start = 0;
    for (uint32_t s = 0; s < stream && s < 4; ++s)
        if (v.streams[s].channelMask != 0)
            start += v.streams[s].stride;
    return start;
}
inline uint32_t BatchVertexSize(const DynamicBatchVertexData& v) { return BatchStreamStart(v, 4); }
// Whether every stream holding channels is the positions' one; a batch asks this of each mesh it takes.
inline bool BatchVerticesInterleaved(const DynamicBatchVertexData& v)
{
    const uint32_t used = static_cast<uint32_t>(v.streams[0].channelMask != 0) | static_cast<uint32_t>(v.streams[1].channelMask != 0) << 1 |
        static_cast<uint32_t>(v.streams[2].channelMask != 0) << 2 | static_cast<uint32_t>(v.streams[3].channelMask != 0) << 3;
    const uint32_t own = v.channels[0].stream < 4 ? 1u << v.channels[0].stream : 0u;
    return (used & ~own) == 0;
}
// A channel's offset within the batch's copy of a vertex, kBatchChannelAbsent where the channel is absent.
constexpr uint16_t kBatchChannelAbsent = 0xFFFF;
inline uint16_t BatchChannelOffset(const DynamicBatchVertexData& v, int32_t channel)
{
    const VertexChannelDesc& c = v.channels[channel];
    if (c.dimension == 0 || c.stream >= 4)
        return kBatchChannelAbsent;
    return static_cast<uint16_t>(BatchStreamStart(v, c.stream) + c.offset);
}
// The positions' stream vertex stride.
inline uint32_t BatchVertexStride(const DynamicBatchVertexData& v) { return v.channels[0].stream < 4 ? v.streams[v.channels[0].stream].stride : 0; }
// Vertex firstVertex of the channel's stream; null when the channel is absent, there is no block, or the
// stream's vertices firstVertex .. firstVertex + count - 1 are not all inside the block.
inline const uint8_t* BatchStreamVertices(const DynamicBatchVertexData& v, int32_t channel, uint32_t firstVertex, uint32_t count)
{
    const VertexChannelDesc& c = v.channels[channel];
    if (v.data == nullptr || c.dimension == 0 || c.stream >= 4)
        return nullptr;
    const VertexStreamDesc& s = v.streams[c.stream];
    const uint64_t start = s.offset + static_cast<uint64_t>(firstVertex) * s.stride;
    return start + static_cast<uint64_t>(count) * s.stride <= v.dataSize ? v.data + start : nullptr;
}

struct GPUSkinningArgs
{
    VertexStreamSource source;
    GfxBuffer* skinBuffer;
    GPUSkinPoseBuffer* poseBuffer;
    GfxBuffer* destination;
    int32_t vertexCount;
    int32_t bonesPerVertex;
    uint32_t channelMask;
    uint8_t lastThisFrame;
    uint8_t reserved[3];
};
static_assert(sizeof(GPUSkinningArgs) == 56, "the skinning record is 56 bytes");

struct SparseTextureInfo
{
    int32_t tileWidth;
    int32_t tileHeight;
};

// What IssuePluginCustomBlit hands the plug-in (32 bytes, copied).
struct PluginCustomBlitParams
{
    uint32_t command;
    TextureID source;
    RenderSurfaceBase* destination;
    uint32_t commandParam;
    uint32_t commandFlags;
    uint32_t reserved[2];
};
static_assert(sizeof(PluginCustomBlitParams) == 32, "custom blit parameters are 32 bytes");

// What a plug-in's texture update is given: the device fills in the texture's description before the
// begin event, and the plug-in may point texData at mip 0's pixels.
struct TextureUpdateParams
{
    void* texData;
    uint32_t userData; // the event identifier the update was issued with
    uint32_t textureId;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t rowPitch; // bytes of one row of mip 0; of one pixel on the Metal device
};
static_assert(sizeof(TextureUpdateParams) == 32, "texture update parameters are 32 bytes");

// The four groups of a compute dispatch's resources, each as parallel arrays.
struct ComputeResourceBindings
{
    int32_t textureCount;
    int32_t textureCountPadding;
    const TextureID* textures;
    const int32_t* textureBindings;
    const int32_t* textureMips;
    int32_t samplerCount;
    int32_t samplerCountPadding;
    const uint32_t* samplers;
    int32_t bufferCount;
    int32_t bufferCountPadding;
    const ComputeBufferID* buffers;
    const int32_t* bufferBindings;
    const intptr_t* bufferCounters;
    int32_t uavCount;
    int32_t uavCountPadding;
    const ComputeBufferID* uavs;
    const int32_t* uavBindings;
    const int32_t* uavCounterModes;
    const int32_t* uavFlags;
    const intptr_t* uavCounters;
};
// Upload flags of whole-texture uploads: bit 0 the data is read by address (it outlives the command),
// bit 2 the pixels are sRGB-encoded and the device takes the sRGB variant of the format where it has one.
enum : uint32_t
{
    kUploadTextureByAddress = 1u << 0,
    kUploadTextureSRGB = 1u << 2,
};
typedef void (*GfxPluginEventCallback)(int32_t eventId);
typedef void (*GfxPluginEventAndDataCallback)(int32_t eventId, void* data);
typedef void (*GfxPluginTextureUpdateCallback)(int32_t eventId, void* data);
// The events a plug-in's texture update is called with, the record as data.
enum { kGfxPluginEventTextureUpdateBegin = 7, kGfxPluginEventTextureUpdateEnd = 8 };
typedef void (*GeometryJobFunction)(void* data);
typedef void (*GeometryJobReleaseFunction)(void* data);
typedef void (*GfxAsyncCommandFunction)(void* scratch, const void* argument);
class GfxDevice;
// What an asynchronous recording command waits for before its jobs run.
using JobFence = JobCompletionFence;
// The per-job scratch of an asynchronous recording command: the device writes itself in as the device the
// job records into right before the job runs, and runs the scratch's release step right after it. One
// handed to the render thread is shared: each holder keeps a reference, and the last release destroys it
// and frees it under its label.
struct GfxDeviceAsyncCommandArg
{
    GfxDeviceAsyncCommandArg() = default;
    // A copy is an argument of its own, with one reference.
    GfxDeviceAsyncCommandArg(const GfxDeviceAsyncCommandArg& other) : device(other.device), label(other.label) {}
    GfxDeviceAsyncCommandArg& operator=(const GfxDeviceAsyncCommandArg& other)
    {
        device = other.device;
        label = other.label;
        return *this;
    }
    virtual ~GfxDeviceAsyncCommandArg() = default;
    virtual void ReleaseScratch() {}
    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    GfxDevice* device = nullptr;
    std::atomic<int32_t> refCount{1};
    MemoryLabel label = kMemTempJobAlloc;
};
// Drops one reference; the last one destroys the argument and frees it under its label.
void GfxReleaseAsyncCommandArg(GfxDeviceAsyncCommandArg* argument);
