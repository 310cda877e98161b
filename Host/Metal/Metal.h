#pragma once
// Metal-shaped objects for a platform without Metal. Data operations (buffers, textures, blits, load and
// store actions, mipmaps, resolves) run in software; every encoder call is recorded per command buffer and
// checked, and what breaks a rule goes into the device's violations list instead of touching memory.
// Draws rasterise only when both pipeline functions are natives registered by entry name; other draws
// are recorded. The numeric values of the enumerations are the platform's, so tables written against it
// apply unchanged.
//
// Threads: objects are made and encoded on one thread at a time (the device owner's); committed command
// buffers execute in order on the device's GPU thread, which also runs the completion handlers. In step
// mode nothing runs until CompleteNext() (tests).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Platform/AutoreleasePool.h"

namespace host
{
// A reference-counted object; a new object holds one reference, owned by whoever made it.
class NSObject
{
public:
    NSObject() = default;
    virtual ~NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    void retain() { m_Refs.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int32_t retainCount() const { return m_Refs.load(std::memory_order_relaxed); }
    // Hands one reference to the calling thread's innermost autorelease pool.
    NSObject* autorelease()
    {
        AutoreleasePoolAdd(this, [](void* object) { static_cast<NSObject*>(object)->release(); });
        return this;
    }
    std::string label;

private:
    std::atomic<int32_t> m_Refs{1};
};

// A strong reference.
template <class T>
class Strong
{
public:
    Strong() = default;
    Strong(std::nullptr_t) {}
    // Retains: the caller keeps its own reference.
    explicit Strong(T* object) : m_Object(object)
    {
        if (m_Object)
            m_Object->retain();
    }
    // Takes over the creation reference.
    static Strong Adopt(T* object)
    {
        Strong s;
        s.m_Object = object;
        return s;
    }
    Strong(const Strong& other) : Strong(other.m_Object) {}
    Strong(Strong&& other) noexcept : m_Object(other.m_Object) { other.m_Object = nullptr; }
    template <class U>
    Strong(const Strong<U>& other) : Strong(static_cast<T*>(other.get()))
    {
    }
    ~Strong() { reset(); }
    Strong& operator=(const Strong& other)
    {
        Strong copy(other);
        std::swap(m_Object, copy.m_Object);
        return *this;
    }
    Strong& operator=(Strong&& other) noexcept
    {
        std::swap(m_Object, other.m_Object);
        return *this;
    }
    void reset()
    {
        if (m_Object)
            m_Object->release();
        m_Object = nullptr;
    }
    T* get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    T& operator*() const { return *m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }
    bool operator==(const Strong& other) const { return m_Object == other.m_Object; }
    bool operator!=(const Strong& other) const { return m_Object != other.m_Object; }

private:
    T* m_Object = nullptr;
};


struct NSError
{
    std::string localizedDescription;
    std::string localizedFailureReason;
};

enum MTLPixelFormat : uint32_t
{
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatA8Unorm = 1,
    MTLPixelFormatR8Unorm = 10,
    MTLPixelFormatR8Unorm_sRGB = 11,
    MTLPixelFormatR16Unorm = 20,
    MTLPixelFormatR16Float = 25,
    MTLPixelFormatRG8Unorm = 30,
    MTLPixelFormatRG8Unorm_sRGB = 31,
    MTLPixelFormatB5G6R5Unorm = 40,
    MTLPixelFormatA1BGR5Unorm = 41,
    MTLPixelFormatABGR4Unorm = 42,
    MTLPixelFormatBGR5A1Unorm = 43,
    MTLPixelFormatR32Uint = 53,
    MTLPixelFormatR32Float = 55,
    MTLPixelFormatRG16Unorm = 60,
    MTLPixelFormatRG16Float = 65,
    MTLPixelFormatRGBA8Unorm = 70,
    MTLPixelFormatRGBA8Unorm_sRGB = 71,
    MTLPixelFormatBGRA8Unorm = 80,
    MTLPixelFormatBGRA8Unorm_sRGB = 81,
    MTLPixelFormatRGB10A2Unorm = 90,
    MTLPixelFormatRG11B10Float = 92,
    MTLPixelFormatRGB9E5Float = 93,
    MTLPixelFormatRG32Float = 105,
    MTLPixelFormatRGBA16Unorm = 110,
    MTLPixelFormatRGBA16Float = 115,
    MTLPixelFormatRGBA32Float = 125,
    MTLPixelFormatPVRTC_RGB_2BPP = 160,
    MTLPixelFormatPVRTC_RGBA_4BPP_sRGB = 167,
    MTLPixelFormatEAC_R11Unorm = 170,
    MTLPixelFormatETC2_RGB8A1_sRGB = 183,
    MTLPixelFormatASTC_4x4_sRGB = 186,
    MTLPixelFormatASTC_12x12_LDR = 218,
    MTLPixelFormatDepth32Float = 252,
    MTLPixelFormatStencil8 = 253,
    MTLPixelFormatDepth32Float_Stencil8 = 260,
    MTLPixelFormatBGRA10_XR = 552,
    MTLPixelFormatBGRA10_XR_sRGB = 553,
    MTLPixelFormatBGR10_XR = 554,
    MTLPixelFormatBGR10_XR_sRGB = 555,
};

// Block size and bytes of a format (1 x 1 for uncompressed ones); false for formats this layer lacks.
bool MTLPixelFormatBlockInfo(uint32_t format, uint32_t& blockWidth, uint32_t& blockHeight, uint32_t& blockBytes);
bool MTLPixelFormatIsDepth(uint32_t format);
bool MTLPixelFormatHasStencil(uint32_t format);
bool MTLPixelFormatIsBlendable(uint32_t format);

enum MTLTextureType : uint32_t
{
    MTLTextureType1D = 0,
    MTLTextureType1DArray = 1,
    MTLTextureType2D = 2,
    MTLTextureType2DArray = 3,
    MTLTextureType2DMultisample = 4,
    MTLTextureTypeCube = 5,
    MTLTextureType3D = 7,
};
enum MTLTextureUsage : uint32_t
{
    MTLTextureUsageShaderRead = 1,
    MTLTextureUsageShaderWrite = 2,
    MTLTextureUsageRenderTarget = 4,
    MTLTextureUsagePixelFormatView = 0x10,
};
enum MTLStorageMode : uint32_t
{
    MTLStorageModeShared = 0,
    MTLStorageModeManaged = 1,
    MTLStorageModePrivate = 2,
    MTLStorageModeMemoryless = 3,
};
// Resource options carry the storage mode at bit 4.
enum : uint32_t
{
    MTLResourceStorageModeShift = 4,
    MTLResourceCPUCacheModeWriteCombined = 1,
};
enum MTLLoadAction : uint32_t
{
    MTLLoadActionDontCare = 0,
    MTLLoadActionLoad = 1,
    MTLLoadActionClear = 2,
};
enum MTLStoreAction : uint32_t
{
    MTLStoreActionDontCare = 0,
    MTLStoreActionStore = 1,
    MTLStoreActionMultisampleResolve = 2,
    MTLStoreActionStoreAndMultisampleResolve = 3,
};
enum MTLPrimitiveType : uint32_t
{
    MTLPrimitiveTypePoint = 0,
    MTLPrimitiveTypeLine = 1,
    MTLPrimitiveTypeLineStrip = 2,
    MTLPrimitiveTypeTriangle = 3,
    MTLPrimitiveTypeTriangleStrip = 4,
};
enum MTLIndexType : uint32_t
{
    MTLIndexTypeUInt16 = 0,
    MTLIndexTypeUInt32 = 1,
};
enum MTLCompareFunction : uint32_t
{
    MTLCompareFunctionNever = 0,
    MTLCompareFunctionLess = 1,
    MTLCompareFunctionEqual = 2,
    MTLCompareFunctionLessEqual = 3,
    MTLCompareFunctionGreater = 4,
    MTLCompareFunctionNotEqual = 5,
    MTLCompareFunctionGreaterEqual = 6,
    MTLCompareFunctionAlways = 7,
};
enum MTLStencilOperation : uint32_t
{
    MTLStencilOperationKeep = 0,
    MTLStencilOperationZero = 1,
    MTLStencilOperationReplace = 2,
    MTLStencilOperationIncrementClamp = 3,
    MTLStencilOperationDecrementClamp = 4,
    MTLStencilOperationInvert = 5,
    MTLStencilOperationIncrementWrap = 6,
    MTLStencilOperationDecrementWrap = 7,
};
enum MTLBlendFactor : uint32_t
{
    MTLBlendFactorZero = 0,
    MTLBlendFactorOne = 1,
    MTLBlendFactorSourceColor = 2,
    MTLBlendFactorOneMinusSourceColor = 3,
    MTLBlendFactorSourceAlpha = 4,
    MTLBlendFactorOneMinusSourceAlpha = 5,
    MTLBlendFactorDestinationColor = 6,
    MTLBlendFactorOneMinusDestinationColor = 7,
    MTLBlendFactorDestinationAlpha = 8,
    MTLBlendFactorOneMinusDestinationAlpha = 9,
    MTLBlendFactorSourceAlphaSaturated = 10,
};
enum MTLBlendOperation : uint32_t
{
    MTLBlendOperationAdd = 0,
    MTLBlendOperationSubtract = 1,
    MTLBlendOperationReverseSubtract = 2,
    MTLBlendOperationMin = 3,
    MTLBlendOperationMax = 4,
};
enum MTLColorWriteMask : uint32_t
{
    MTLColorWriteMaskNone = 0,
    MTLColorWriteMaskAlpha = 1,
    MTLColorWriteMaskBlue = 2,
    MTLColorWriteMaskGreen = 4,
    MTLColorWriteMaskRed = 8,
    MTLColorWriteMaskAll = 15,
};
enum MTLCullMode : uint32_t
{
    MTLCullModeNone = 0,
    MTLCullModeFront = 1,
    MTLCullModeBack = 2,
};
enum MTLWinding : uint32_t
{
    MTLWindingClockwise = 0,
    MTLWindingCounterClockwise = 1,
};
enum MTLTriangleFillMode : uint32_t
{
    MTLTriangleFillModeFill = 0,
    MTLTriangleFillModeLines = 1,
};
enum MTLVertexFormat : uint32_t
{
    MTLVertexFormatInvalid = 0,
    MTLVertexFormatUChar2 = 1,
    MTLVertexFormatUChar4 = 3,
    MTLVertexFormatChar4 = 6,
    MTLVertexFormatUChar2Normalized = 7,
    MTLVertexFormatUChar4Normalized = 9,
    MTLVertexFormatChar4Normalized = 12,
    MTLVertexFormatUShort2 = 13,
    MTLVertexFormatShort2 = 16,
    MTLVertexFormatShort4 = 18,
    MTLVertexFormatUShort2Normalized = 19,
    MTLVertexFormatShort2Normalized = 22,
    MTLVertexFormatShort4Normalized = 24,
    MTLVertexFormatHalf2 = 25,
    MTLVertexFormatHalf4 = 27,
    MTLVertexFormatFloat = 28,
    MTLVertexFormatFloat2 = 29,
    MTLVertexFormatFloat3 = 30,
    MTLVertexFormatFloat4 = 31,
};
enum MTLVertexStepFunction : uint32_t
{
    MTLVertexStepFunctionConstant = 0,
    MTLVertexStepFunctionPerVertex = 1,
    MTLVertexStepFunctionPerInstance = 2,
};
enum MTLSamplerMinMagFilter : uint32_t
{
    MTLSamplerMinMagFilterNearest = 0,
    MTLSamplerMinMagFilterLinear = 1,
};
enum MTLSamplerMipFilter : uint32_t
{
    MTLSamplerMipFilterNotMipmapped = 0,
    MTLSamplerMipFilterNearest = 1,
    MTLSamplerMipFilterLinear = 2,
};
enum MTLSamplerAddressMode : uint32_t
{
    MTLSamplerAddressModeClampToEdge = 0,
    MTLSamplerAddressModeMirrorClampToEdge = 1,
    MTLSamplerAddressModeRepeat = 2,
    MTLSamplerAddressModeMirrorRepeat = 3,
    MTLSamplerAddressModeClampToZero = 4,
};
enum MTLCommandBufferStatus : uint32_t
{
    MTLCommandBufferStatusNotEnqueued = 0,
    MTLCommandBufferStatusEnqueued = 1,
    MTLCommandBufferStatusCommitted = 2,
    MTLCommandBufferStatusScheduled = 3,
    MTLCommandBufferStatusCompleted = 4,
    MTLCommandBufferStatusError = 5,
};
// supportsFeatureSet: values.
enum MTLFeatureSet : uint32_t
{
    MTLFeatureSet_iOS_GPUFamily1_v1 = 0,
    MTLFeatureSet_iOS_GPUFamily2_v1 = 1,
    MTLFeatureSet_iOS_GPUFamily1_v2 = 2,
    MTLFeatureSet_iOS_GPUFamily2_v2 = 3,
    MTLFeatureSet_iOS_GPUFamily3_v1 = 4,
    MTLFeatureSet_iOS_GPUFamily3_v2 = 7,
};

struct MTLOrigin
{
    uint32_t x, y, z;
};
struct MTLSize
{
    uint32_t width, height, depth;
};
struct MTLRegion
{
    MTLOrigin origin;
    MTLSize size;
};
inline MTLRegion MTLRegionMake2D(uint32_t x, uint32_t y, uint32_t width, uint32_t height) { return {{x, y, 0}, {width, height, 1}}; }
struct MTLViewport
{
    double originX, originY, width, height, znear, zfar;
};
struct MTLScissorRect
{
    uint32_t x, y, width, height;
};
struct MTLClearColor
{
    double red, green, blue, alpha;
};

class MTLDevice;
class MTLTexture;
class MTLFunction;

class MTLBuffer : public NSObject
{
public:
    size_t length() const { return m_Bytes.size(); }
    void* contents() { return m_Bytes.data(); }
    const void* contents() const { return m_Bytes.data(); }
    uint32_t resourceOptions() const { return m_Options; }
    MTLDevice* device() const { return m_Device; }

private:
    friend class MTLDevice;
    MTLBuffer(MTLDevice* device, size_t length, uint32_t options) : m_Device(device), m_Bytes(length), m_Options(options) {}
    MTLDevice* m_Device;
    std::vector<uint8_t> m_Bytes;
    uint32_t m_Options;
};

struct MTLClass;
struct MTLTextureDescriptor
{
    uint32_t textureType = MTLTextureType2D;
    uint32_t pixelFormat = MTLPixelFormatRGBA8Unorm;
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t mipmapLevelCount = 1;
    uint32_t sampleCount = 1;
    uint32_t arrayLength = 1;
    uint32_t usage = MTLTextureUsageShaderRead;
    uint32_t storageMode = MTLStorageModeShared;
    static MTLTextureDescriptor texture2DDescriptorWithPixelFormat(uint32_t format, uint32_t width, uint32_t height, bool mipmapped);
    // The same, made through a class object (empty when the class is missing).
    static std::unique_ptr<MTLTextureDescriptor> texture2DDescriptorWithPixelFormat(
        const MTLClass* cls, uint32_t format, uint32_t width, uint32_t height, bool mipmapped);
};

// Storage: one plane per (slice, mip, sample), slices being array elements, cube faces or both.
class MTLTexture : public NSObject
{
public:
    uint32_t textureType() const { return m_Desc.textureType; }
    uint32_t pixelFormat() const { return m_Format; }
    uint32_t width() const { return m_Desc.width; }
    uint32_t height() const { return m_Desc.height; }
    uint32_t depth() const { return m_Desc.depth; }
    uint32_t mipmapLevelCount() const { return m_Desc.mipmapLevelCount; }
    uint32_t sampleCount() const { return m_Desc.sampleCount; }
    uint32_t arrayLength() const { return m_Desc.arrayLength; }
    uint32_t usage() const { return m_Desc.usage; }
    uint32_t storageMode() const { return m_Desc.storageMode; }
    bool framebufferOnly() const { return m_FramebufferOnly; }
    // Slices of the storage: array length, times 6 for cubes.
    uint32_t sliceCount() const;
    uint32_t levelWidth(uint32_t level) const;
    uint32_t levelHeight(uint32_t level) const;
    uint32_t levelDepth(uint32_t level) const;
    // Bytes of one row of a level, rounded to whole blocks.
    size_t levelRowBytes(uint32_t level) const;
    size_t levelImageBytes(uint32_t level) const;

    void replaceRegion(const MTLRegion& region, uint32_t level, uint32_t slice, const void* bytes, size_t bytesPerRow, size_t bytesPerImage);
    void replaceRegion(const MTLRegion& region, uint32_t level, const void* bytes, size_t bytesPerRow);
    void getBytes(void* bytes, size_t bytesPerRow, size_t bytesPerImage, const MTLRegion& region, uint32_t level, uint32_t slice) const;
    void getBytes(void* bytes, size_t bytesPerRow, const MTLRegion& region, uint32_t level) const;
    // A view shares this texture's storage.
    Strong<MTLTexture> newTextureViewWithPixelFormat(uint32_t format);
    Strong<MTLTexture> newTextureViewWithPixelFormat(uint32_t format, uint32_t textureType, uint32_t firstLevel, uint32_t levelCount, uint32_t firstSlice,
        uint32_t sliceCount);
    MTLDevice* device() const { return m_Device; }
    bool SharesStorageWith(const MTLTexture& other) const { return m_Storage == other.m_Storage; }

    // The stand-in's own access (execution and tests): a texel's bytes, or null outside the texture.
    uint8_t* Texel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z = 0) const;
    // A texel as RGBA floats (depth in r, stencil in g); formats without a conversion read zeros.
    void ReadTexel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z, float rgba[4]) const;
    void WriteTexel(uint32_t level, uint32_t slice, uint32_t sample, uint32_t x, uint32_t y, uint32_t z, const float rgba[4]) const;
    // Bytes from one texel of a row to the next, or 0 for formats of larger blocks.
    uint32_t TexelStride() const;
    // Fills a plane with a byte (don't-care contents).
    void FillPlane(uint32_t level, uint32_t slice, uint32_t sample, uint8_t value) const;
    void SetFramebufferOnly(bool only) { m_FramebufferOnly = only; }

private:
    friend class MTLDevice;
    struct Storage;
    MTLTexture(MTLDevice* device, const MTLTextureDescriptor& desc);
    MTLTexture(MTLTexture& parent, uint32_t format, uint32_t type, uint32_t firstLevel, uint32_t levels, uint32_t firstSlice, uint32_t slices);
    ~MTLTexture() override;
    bool CheckRegion(const char* call, const MTLRegion& region, uint32_t level, uint32_t slice, size_t bytesPerRow) const;
    void CacheGeometry();

    // Every texel a draw touches is addressed through Texel: its levels' sizes are worked out once.
    struct LevelGeometry
    {
        uint32_t width, height, depth;
        size_t rowBytes, imageBytes;
    };

    MTLDevice* m_Device;
    MTLTextureDescriptor m_Desc;
    uint32_t m_Format;
    uint32_t m_FirstLevel = 0;
    uint32_t m_FirstSlice = 0;
    bool m_FramebufferOnly = false;
    std::shared_ptr<Storage> m_Storage;
    std::vector<LevelGeometry> m_Levels;
    uint32_t m_Slices = 1;
    uint32_t m_StorageSlices = 1;
};

struct MTLSamplerDescriptor
{
    uint32_t minFilter = MTLSamplerMinMagFilterNearest;
    uint32_t magFilter = MTLSamplerMinMagFilterNearest;
    uint32_t mipFilter = MTLSamplerMipFilterNotMipmapped;
    uint32_t maxAnisotropy = 1;
    uint32_t sAddressMode = MTLSamplerAddressModeClampToEdge;
    uint32_t tAddressMode = MTLSamplerAddressModeClampToEdge;
    uint32_t rAddressMode = MTLSamplerAddressModeClampToEdge;
    float lodMinClamp = 0.0f;
    float lodMaxClamp = 1000.0f;
    uint32_t compareFunction = MTLCompareFunctionNever;
};
class MTLSamplerState : public NSObject
{
public:
    const MTLSamplerDescriptor& descriptor() const { return m_Desc; }

private:
    friend class MTLDevice;
    explicit MTLSamplerState(const MTLSamplerDescriptor& desc) : m_Desc(desc) {}
    MTLSamplerDescriptor m_Desc;
};

// What a native function reads: the buffers, textures and samplers bound to its stage, and the vertex
// attributes through the pipeline's vertex descriptor.
struct MTLVertexDescriptor;
struct MTLNativeStageInput
{
    const MTLBuffer* buffers[31];
    size_t offsets[31];
    const MTLTexture* textures[31];
    const MTLSamplerState* samplers[16];
    const MTLVertexDescriptor* vertexDescriptor;
    // The bytes of buffer index from its bound offset; null (and 0) when none is bound.
    const uint8_t* Bytes(uint32_t index, size_t* available = nullptr) const;
    // Attribute a of a vertex as four floats (missing components 0, 0, 0, 1); false without the attribute.
    bool Attribute(uint32_t attribute, uint32_t vertex, uint32_t instance, float out[4]) const;
    // Samples texture unit at (u, v) with the unit's sampler (nearest or bilinear, level 0).
    void Sample(uint32_t unit, float u, float v, float out[4]) const;
    // The share of the four texels around (u, v) whose first component passes the compare function
    // (reference against texel), weighted as bilinear filtering weighs them, or whether the texel at (u, v)
    // passes when the unit's sampler filters nearest; 1 without a texture. The function is the shader's
    // own, as a sampler declared in its text would give it.
    float SampleCompare(uint32_t unit, float u, float v, float reference, uint32_t function) const;
};
constexpr int32_t kMTLNativeVaryingCount = 8;
struct MTLNativeVertexOut
{
    float position[4];
    float varyings[kMTLNativeVaryingCount][4];
};
typedef std::function<void(const MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, MTLNativeVertexOut& out)> MTLNativeVertexFunction;
typedef std::function<void(const MTLNativeStageInput& in, const MTLNativeVertexOut& interpolated, float color[4])> MTLNativeFragmentFunction;
// A fragment function that gives each colour attachment its own colour (all start as 0, 0, 0, 1) and,
// when it declares so, the pixel's depth (which starts as the interpolated depth); the depth test of such
// a function runs after it, on the depth it gave.
struct MTLNativeFragmentOut
{
    float colors[8][4];
    float depth;
};
typedef std::function<void(const MTLNativeStageInput& in, const MTLNativeVertexOut& interpolated, MTLNativeFragmentOut& out)> MTLNativeFragmentTargetsFunction;
struct MTLNativeFragmentTargets
{
    MTLNativeFragmentTargetsFunction function;
    bool writesDepth = false;
    explicit operator bool() const { return static_cast<bool>(function); }
};
// Natives stand in for compiled functions of the given entry names, for every device.
void MTLRegisterNativeVertexFunction(const std::string& name, MTLNativeVertexFunction function);
void MTLRegisterNativeFragmentFunction(const std::string& name, MTLNativeFragmentFunction function);
// A factory makes the native for each library that declares the name, from that library's source (which
// carries the variant's definitions and the layout of what the function reads); it answers an empty
// function when the source does not suit it. A plain native of the same name goes first.
typedef std::function<MTLNativeVertexFunction(const std::string& source)> MTLNativeVertexFactory;
typedef std::function<MTLNativeFragmentFunction(const std::string& source)> MTLNativeFragmentFactory;
void MTLRegisterNativeVertexFactory(const std::string& name, MTLNativeVertexFactory factory);
void MTLRegisterNativeFragmentFactory(const std::string& name, MTLNativeFragmentFactory factory);
// The same for fragment functions with several outputs or a depth output; a single-colour native of the
// name goes first.
typedef std::function<MTLNativeFragmentTargets(const std::string& source)> MTLNativeFragmentTargetsFactory;
void MTLRegisterNativeFragmentTargetsFactory(const std::string& name, MTLNativeFragmentTargetsFactory factory);

enum MTLFunctionType : uint32_t
{
    MTLFunctionTypeVertex = 1,
    MTLFunctionTypeFragment = 2,
    MTLFunctionTypeKernel = 3,
};
class MTLFunction : public NSObject
{
public:
    const std::string& name() const { return m_Name; }
    uint32_t functionType() const { return m_Type; }
    const MTLNativeVertexFunction* nativeVertex() const { return m_Vertex; }
    const MTLNativeFragmentFunction* nativeFragment() const { return m_Fragment; }
    const MTLNativeFragmentTargets* nativeFragmentTargets() const { return m_Targets; }

private:
    friend class MTLLibrary;
    MTLFunction(std::string name, uint32_t type, const std::string& source);
    std::string m_Name;
    uint32_t m_Type;
    const MTLNativeVertexFunction* m_Vertex = nullptr;
    const MTLNativeFragmentFunction* m_Fragment = nullptr;
    const MTLNativeFragmentTargets* m_Targets = nullptr;
    // A native a factory made for this function's library.
    MTLNativeVertexFunction m_OwnVertex;
    MTLNativeFragmentFunction m_OwnFragment;
    MTLNativeFragmentTargets m_OwnTargets;
};

struct MTLCompileOptions
{
    bool fastMathEnabled = true;
};
// Keeps the source and the functions it declares; nothing is compiled.
class MTLLibrary : public NSObject
{
public:
    const std::string& source() const { return m_Source; }
    const std::vector<std::string>& functionNames() const { return m_Names; }
    Strong<MTLFunction> newFunctionWithName(const std::string& name) const;

private:
    friend class MTLDevice;
    explicit MTLLibrary(std::string source);
    std::string m_Source;
    std::vector<std::string> m_Names;
    std::vector<uint32_t> m_Types;
};

struct MTLVertexAttributeDescriptor
{
    uint32_t format = MTLVertexFormatInvalid;
    uint32_t offset = 0;
    uint32_t bufferIndex = 0;
};
struct MTLVertexBufferLayoutDescriptor
{
    uint32_t stride = 0;
    uint32_t stepFunction = MTLVertexStepFunctionPerVertex;
    uint32_t stepRate = 1;
};
struct MTLVertexDescriptor
{
    MTLVertexAttributeDescriptor attributes[31];
    MTLVertexBufferLayoutDescriptor layouts[31];
};
struct MTLRenderPipelineColorAttachmentDescriptor
{
    uint32_t pixelFormat = MTLPixelFormatInvalid;
    bool blendingEnabled = false;
    uint32_t sourceRGBBlendFactor = MTLBlendFactorOne;
    uint32_t destinationRGBBlendFactor = MTLBlendFactorZero;
    uint32_t rgbBlendOperation = MTLBlendOperationAdd;
    uint32_t sourceAlphaBlendFactor = MTLBlendFactorOne;
    uint32_t destinationAlphaBlendFactor = MTLBlendFactorZero;
    uint32_t alphaBlendOperation = MTLBlendOperationAdd;
    uint32_t writeMask = MTLColorWriteMaskAll;
};
struct MTLRenderPipelineDescriptor
{
    Strong<MTLFunction> vertexFunction;
    Strong<MTLFunction> fragmentFunction;
    MTLVertexDescriptor vertexDescriptor;
    bool hasVertexDescriptor = false;
    MTLRenderPipelineColorAttachmentDescriptor colorAttachments[8];
    uint32_t depthAttachmentPixelFormat = MTLPixelFormatInvalid;
    uint32_t stencilAttachmentPixelFormat = MTLPixelFormatInvalid;
    uint32_t sampleCount = 1;
    bool alphaToCoverageEnabled = false;
    std::string label;
};
class MTLRenderPipelineState : public NSObject
{
public:
    const MTLRenderPipelineDescriptor& descriptor() const { return m_Desc; }

private:
    friend class MTLDevice;
    explicit MTLRenderPipelineState(const MTLRenderPipelineDescriptor& desc) : m_Desc(desc) {}
    MTLRenderPipelineDescriptor m_Desc;
};
struct MTLComputePipelineDescriptor
{
    Strong<MTLFunction> computeFunction;
    std::string label;
};
class MTLComputePipelineState : public NSObject
{
public:
    uint32_t maxTotalThreadsPerThreadgroup() const { return m_MaxThreads; }
    const MTLFunction* function() const { return m_Function.get(); }

private:
    friend class MTLDevice;
    MTLComputePipelineState(Strong<MTLFunction> function, uint32_t maxThreads) : m_Function(std::move(function)), m_MaxThreads(maxThreads) {}
    Strong<MTLFunction> m_Function;
    uint32_t m_MaxThreads;
};

struct MTLStencilDescriptor
{
    uint32_t stencilCompareFunction = MTLCompareFunctionAlways;
    uint32_t stencilFailureOperation = MTLStencilOperationKeep;
    uint32_t depthFailureOperation = MTLStencilOperationKeep;
    uint32_t depthStencilPassOperation = MTLStencilOperationKeep;
    uint32_t readMask = 0xFF;
    uint32_t writeMask = 0xFF;
};
struct MTLDepthStencilDescriptor
{
    uint32_t depthCompareFunction = MTLCompareFunctionAlways;
    bool depthWriteEnabled = false;
    MTLStencilDescriptor frontFaceStencil;
    MTLStencilDescriptor backFaceStencil;
    bool stencilEnabled = false;
    std::string label;
};
class MTLDepthStencilState : public NSObject
{
public:
    const MTLDepthStencilDescriptor& descriptor() const { return m_Desc; }

private:
    friend class MTLDevice;
    explicit MTLDepthStencilState(const MTLDepthStencilDescriptor& desc) : m_Desc(desc) {}
    MTLDepthStencilDescriptor m_Desc;
};

struct MTLRenderPassAttachmentDescriptor
{
    Strong<MTLTexture> texture;
    uint32_t level = 0, slice = 0, depthPlane = 0;
    uint32_t loadAction = MTLLoadActionDontCare;
    uint32_t storeAction = MTLStoreActionDontCare;
    Strong<MTLTexture> resolveTexture;
    uint32_t resolveLevel = 0, resolveSlice = 0, resolveDepthPlane = 0;
};
struct MTLRenderPassColorAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    MTLClearColor clearColor = {0.0, 0.0, 0.0, 1.0};
};
struct MTLRenderPassDepthAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    double clearDepth = 1.0;
};
struct MTLRenderPassStencilAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
{
    uint32_t clearStencil = 0;
};
struct MTLRenderPassDescriptor
{
    MTLRenderPassColorAttachmentDescriptor colorAttachments[8];
    MTLRenderPassDepthAttachmentDescriptor depthAttachment;
    MTLRenderPassStencilAttachmentDescriptor stencilAttachment;
};

class MTLCommandBuffer;
class MTLCommandQueue;
class MTLDrawable;

// Shared by the three encoder kinds: the open/ended state and the call record.
class MTLCommandEncoder : public NSObject
{
public:
    void endEncoding();
    bool isEnded() const { return m_Ended; }

protected:
    // An encoder keeps its command buffer alive.
    explicit MTLCommandEncoder(MTLCommandBuffer* buffer);
    ~MTLCommandEncoder() override;
    // False (with a violation) once ended; records the call otherwise.
    bool Begin(const char* call, const std::string& arguments = std::string());
    void Violation(const std::string& text) const;
    MTLCommandBuffer* m_Buffer;
    Strong<NSObject> m_KeepBuffer;
    bool m_Ended = false;
};

class MTLRenderCommandEncoder : public MTLCommandEncoder
{
public:
    void setRenderPipelineState(MTLRenderPipelineState* state);
    void setDepthStencilState(MTLDepthStencilState* state);
    void setStencilReferenceValue(uint32_t value);
    void setCullMode(uint32_t mode);
    void setFrontFacingWinding(uint32_t winding);
    void setDepthBias(float bias, float slopeScale, float clamp);
    void setTriangleFillMode(uint32_t mode);
    void setViewport(const MTLViewport& viewport);
    void setScissorRect(const MTLScissorRect& rect);
    void setVertexBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void setFragmentBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void setVertexBytes(const void* bytes, size_t length, uint32_t index);
    void setFragmentBytes(const void* bytes, size_t length, uint32_t index);
    void setVertexTexture(MTLTexture* texture, uint32_t index);
    void setFragmentTexture(MTLTexture* texture, uint32_t index);
    void setVertexSamplerState(MTLSamplerState* sampler, uint32_t index);
    void setFragmentSamplerState(MTLSamplerState* sampler, uint32_t index);
    void drawPrimitives(uint32_t type, uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount = 1);
    void drawIndexedPrimitives(uint32_t type, uint32_t indexCount, uint32_t indexType, MTLBuffer* indexBuffer, size_t indexBufferOffset,
        uint32_t instanceCount = 1, int32_t baseVertex = 0, uint32_t baseInstance = 0);
    void drawPrimitivesIndirect(uint32_t type, MTLBuffer* indirectBuffer, size_t indirectBufferOffset);
    void drawIndexedPrimitivesIndirect(uint32_t type, uint32_t indexType, MTLBuffer* indexBuffer, size_t indexBufferOffset, MTLBuffer* indirectBuffer,
        size_t indirectBufferOffset);
    const MTLRenderPassDescriptor& passDescriptor() const { return m_Pass; }

private:
    friend class MTLCommandBuffer;
    struct State;
    MTLRenderCommandEncoder(MTLCommandBuffer* buffer, const MTLRenderPassDescriptor& pass);
    ~MTLRenderCommandEncoder() override;
    bool CheckDraw(const char* call);
    bool CheckBufferRange(const char* call, const MTLBuffer* buffer, size_t offset, size_t bytes);
    void QueueDraw(uint32_t type, uint32_t first, uint32_t count, uint32_t instances, Strong<MTLBuffer> indices, size_t indexOffset, uint32_t indexType,
        int32_t baseVertex);
    MTLRenderPassDescriptor m_Pass;
    State* m_State;
};

class MTLBlitCommandEncoder : public MTLCommandEncoder
{
public:
    void copyFromTexture(MTLTexture* source, uint32_t sourceSlice, uint32_t sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize, MTLTexture* destination,
        uint32_t destinationSlice, uint32_t destinationLevel, MTLOrigin destinationOrigin);
    void copyFromBuffer(MTLBuffer* source, size_t sourceOffset, MTLBuffer* destination, size_t destinationOffset, size_t size);
    void copyFromBufferToTexture(MTLBuffer* source, size_t sourceOffset, size_t sourceBytesPerRow, size_t sourceBytesPerImage, MTLSize sourceSize,
        MTLTexture* destination, uint32_t destinationSlice, uint32_t destinationLevel, MTLOrigin destinationOrigin);
    void generateMipmapsForTexture(MTLTexture* texture);

private:
    friend class MTLCommandBuffer;
    using MTLCommandEncoder::MTLCommandEncoder;
};

class MTLComputeCommandEncoder : public MTLCommandEncoder
{
public:
    void setComputePipelineState(MTLComputePipelineState* state);
    void setBuffer(MTLBuffer* buffer, size_t offset, uint32_t index);
    void setTexture(MTLTexture* texture, uint32_t index);
    void setSamplerState(MTLSamplerState* sampler, uint32_t index);
    void dispatchThreadgroups(MTLSize groups, MTLSize threadsPerGroup);
    void dispatchThreadgroupsWithIndirectBuffer(MTLBuffer* buffer, size_t offset, MTLSize threadsPerGroup);

private:
    friend class MTLCommandBuffer;
    using MTLCommandEncoder::MTLCommandEncoder;
    Strong<MTLComputePipelineState> m_Pipeline;
    std::vector<Strong<NSObject>> m_Bound;
};

class MTLCommandBuffer : public NSObject
{
public:
    MTLCommandQueue* commandQueue() const { return m_Queue; }
    typedef std::function<void(MTLCommandBuffer*)> Handler;
    void enqueue();
    void commit();
    void waitUntilScheduled();
    void waitUntilCompleted();
    void addCompletedHandler(Handler handler);
    uint32_t status() const { return m_Status.load(std::memory_order_acquire); }
    void presentDrawable(MTLDrawable* drawable);
    // Null (with a violation) while another encoder is open or after commit.
    Strong<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(const MTLRenderPassDescriptor& pass);
    Strong<MTLBlitCommandEncoder> blitCommandEncoder();
    Strong<MTLComputeCommandEncoder> computeCommandEncoder();
    MTLDevice* device() const { return m_Device; }
    // Every call encoded into this buffer, one line each, in order.
    const std::vector<std::string>& trace() const { return m_Trace; }

private:
    friend class MTLCommandQueue;
    friend class MTLDevice;
    friend class MTLCommandEncoder;
    friend class MTLRenderCommandEncoder;
    friend class MTLBlitCommandEncoder;
    friend class MTLComputeCommandEncoder;
    MTLCommandBuffer(MTLDevice* device, uint64_t serial);
    bool CheckOpen(const char* call);
    void Record(const std::string& line);
    // Work for the GPU thread, in encoding order; it keeps what it captured alive.
    void Queue(std::function<void()> work) { m_Work.push_back(std::move(work)); }
    void Execute();

    MTLDevice* m_Device;
    MTLCommandQueue* m_Queue = nullptr;
    uint64_t m_Serial;
    std::atomic<uint32_t> m_Status{MTLCommandBufferStatusNotEnqueued};
    MTLCommandEncoder* m_OpenEncoder = nullptr;
    std::vector<std::string> m_Trace;
    std::vector<std::function<void()>> m_Work;
    std::vector<Handler> m_Handlers;
    std::vector<Strong<NSObject>> m_Retained;
};

class MTLCommandQueue : public NSObject
{
public:
    // Each buffer knows the queue that made it (commandQueue).
    Strong<MTLCommandBuffer> commandBuffer();
    MTLDevice* device() const { return m_Device; }

private:
    friend class MTLDevice;
    explicit MTLCommandQueue(MTLDevice* device) : m_Device(device) {}
    MTLDevice* m_Device;
};

// What a device answers and which faults it injects.
struct MTLDeviceConfig
{
    std::string name = "Host Software GPU";
    // supportsFeatureSet: answers true for these (bit n: feature set n).
    uint32_t featureSets = (1u << MTLFeatureSet_iOS_GPUFamily1_v1) | (1u << MTLFeatureSet_iOS_GPUFamily2_v1) | (1u << MTLFeatureSet_iOS_GPUFamily3_v1) |
                           (1u << MTLFeatureSet_iOS_GPUFamily3_v2);
    // supportsTextureSampleCount: answers true for these counts (bit n); see respondsToSampleCount.
    uint64_t sampleCounts = (1ull << 1) | (1ull << 2) | (1ull << 4);
    bool respondsToSampleCount = true;
    bool encoderHasSetVertexBufferOffset = true;
    bool textureHasViewWithLevelsAndSlices = true;
    bool textureDescriptorHasUsage = true;
    uint32_t maxTotalThreadsPerThreadgroup = 512;
    // Sources containing this text fail to make a library (and report an error).
    std::string failingLibraryMarker = "#error";
    // Pipelines whose vertex function has this name fail.
    std::string failingPipelineFunction;
    // Buffer creation fails for this many further requests.
    int32_t failingBufferCount = 0;
    // Committed buffers wait for CompleteNext() instead of a GPU thread.
    bool stepMode = false;
    // Threads that rasterise the bands of a draw (or resolve those of a target), the executing thread
    // included; 0: one per core the process may run on, at most eight.
    uint32_t rasterThreads = 0;
    bool validation = true;
    bool recordTrace = true;
};

class MTLDevice : public NSObject
{
public:
    explicit MTLDevice(const MTLDeviceConfig& config = MTLDeviceConfig());
    ~MTLDevice() override;

    const std::string& name() const { return m_Config.name; }
    bool supportsFeatureSet(uint32_t featureSet) const { return featureSet < 32 && ((m_Config.featureSets >> featureSet) & 1u) != 0; }
    bool supportsTextureSampleCount(uint32_t count) const { return count < 64 && ((m_Config.sampleCounts >> count) & 1u) != 0; }
    // Presence checks of methods and properties by their selector or property name.
    bool respondsToSelector(const char* selector) const;
    bool instancesRespondToSelector(const char* protocol, const char* selector) const;
    bool classHasProperty(const char* className, const char* property) const;

    Strong<MTLCommandQueue> newCommandQueue();
    // Null for length 0 and while failing buffers are configured.
    Strong<MTLBuffer> newBufferWithLength(size_t length, uint32_t options);
    Strong<MTLBuffer> newBufferWithBytes(const void* bytes, size_t length, uint32_t options);
    Strong<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& desc);
    Strong<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor& desc);
    Strong<MTLLibrary> newLibraryWithSource(const std::string& source, const MTLCompileOptions& options, NSError* error);
    Strong<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(const MTLRenderPipelineDescriptor& desc, NSError* error);
    Strong<MTLComputePipelineState> newComputePipelineStateWithDescriptor(const MTLComputePipelineDescriptor& desc, NSError* error);
    Strong<MTLDepthStencilState> newDepthStencilStateWithDescriptor(const MTLDepthStencilDescriptor& desc);

    // Test and tool access.
    MTLDeviceConfig& Config() { return m_Config; }
    void AddViolation(const std::string& text);
    std::vector<std::string> Violations() const;
    void ClearViolations();
    // The trace lines of every buffer committed since the last call ("commit" ends each buffer's lines).
    std::vector<std::string> TakeTrace();
    // Step mode: runs the oldest committed buffer; false when none waits.
    bool CompleteNext();
    // Runs (step mode) or waits for every committed buffer.
    void CompleteAll();
    size_t PendingCount() const;
    uint64_t CompletedCount() const { return m_Completed.load(std::memory_order_acquire); }
    // The rasteriser's: runs work(band) for every band of a draw's or a resolve's rows, on the device's raster workers
    // (started on first use) and the calling thread; returns once every band is done.
    void RunBands(uint32_t bands, const std::function<void(uint32_t)>& work);

private:
    friend class MTLCommandBuffer;
    friend class MTLCommandQueue;
    friend class MTLCommandEncoder;
    friend class MTLRenderCommandEncoder;
    void Submit(MTLCommandBuffer* buffer);
    void WaitFor(MTLCommandBuffer* buffer, uint32_t status);
    void GpuThread();
    struct Gpu;
    MTLDeviceConfig m_Config;
    mutable std::mutex m_ViolationLock;
    std::vector<std::string> m_Violations;
    std::vector<std::string> m_Trace;
    std::atomic<uint64_t> m_Serial{0};
    std::atomic<uint64_t> m_Committed{0};
    std::atomic<uint64_t> m_Completed{0};
    Gpu* m_Gpu;
};

// The process's default device: made on first call with the configuration set before it; null while the
// platform is told to have none.
MTLDevice* MTLCreateSystemDefaultDevice();
void MTLSetSystemDefaultDeviceConfig(const MTLDeviceConfig& config, bool available = true);
void MTLDestroySystemDefaultDevice();

// A descriptor class object: makes default instances of one descriptor type. A missing class makes nothing,
// as messaging nil answers nil.
template <class D>
const void* MTLDescriptorTypeKey()
{
    static const char key = 0;
    return &key;
}
struct MTLClass
{
    const char* name;
    const void* type; // MTLDescriptorTypeKey of what make() returns
    void* (*make)();  // a new default instance the caller owns
};
template <class D>
constexpr MTLClass MTLClassOf(const char* name, void* (*make)() = []() -> void* { return new D(); })
{
    return {name, MTLDescriptorTypeKey<D>(), make};
}
// The descriptor a class makes; empty for a missing class or one that makes another type.
template <class D>
std::unique_ptr<D> MTLNewDescriptor(const MTLClass* cls)
{
    if (!cls || !cls->make || cls->type != MTLDescriptorTypeKey<D>())
        return nullptr;
    return std::unique_ptr<D>(static_cast<D*>(cls->make()));
}

// The framework bundle: descriptor classes by name (null for names it lacks).
class MTLFrameworkBundle
{
public:
    static MTLFrameworkBundle* Get(); // null while the framework is absent
    const MTLClass* classNamed(const char* name) const;
    bool load() { return m_Loaded = true; }
    bool unload() { m_Loaded = false; return true; }
    // Tests take names away to see a missing class handled.
    void HideClass(const char* name, bool hidden);
    // Tests put their own class in place of a named one (null restores the framework's).
    void ReplaceClass(const char* name, const MTLClass* replacement);

private:
    bool m_Loaded = false;
    std::vector<std::string> m_Hidden;
    std::vector<const MTLClass*> m_Replaced;
};

class CAMetalLayer;
// The colour spaces a layer's background colour can be given in.
enum CGColorSpaceName : int32_t
{
    kCGColorSpaceSRGB,
    kCGColorSpaceExtendedSRGB,
    kCGColorSpaceExtendedLinearSRGB,
};
// A drawable: its texture is rendered into and handed to the layer's frame sink when presented.
class MTLDrawable : public NSObject
{
public:
    MTLTexture* texture() const { return m_Texture.get(); }
    CAMetalLayer* layer() const { return m_Layer.get(); }
    void present();
    // A command buffer took the drawable for presenting: it is the layer's next in presenting order.
    void SchedulePresent();

private:
    friend class CAMetalLayer;
    MTLDrawable(CAMetalLayer* layer, Strong<MTLTexture> texture);
    ~MTLDrawable() override;
    Strong<CAMetalLayer> m_Layer;
    Strong<MTLTexture> m_Texture;
    std::atomic<bool> m_Presented{false};
    uint64_t m_Sequence = 0;
};

class CAMetalLayer : public NSObject
{
public:
    CAMetalLayer() = default;
    ~CAMetalLayer() override;
    MTLDevice* device = nullptr;
    uint32_t pixelFormat = MTLPixelFormatBGRA8Unorm;
    bool framebufferOnly = true;
    // The view sets the size on the main thread while a threaded device takes drawables on the render
    // thread: both sides go through the layer's lock.
    void SetDrawableSize(uint32_t width, uint32_t height);
    uint32_t DrawableWidth() const;
    uint32_t DrawableHeight() const;
    // Composition settings: kept for whoever composites the layer; the software path presents alike.
    bool presentsWithTransaction = false;
    bool drawsAsynchronously = false;
    float backgroundColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    CGColorSpaceName backgroundColorSpace = kCGColorSpaceSRGB;
    uint32_t maximumDrawableCount = 3;
    // While every drawable is in use, waits up to a second for one to come back, as the platform does;
    // null after that (or when none can be made).
    Strong<MTLDrawable> nextDrawable();
    // Presented textures go here (on the GPU thread); the automation screenshot reads them.
    typedef std::function<void(const MTLTexture& texture)> FrameSink;
    void SetFrameSink(FrameSink sink);
    uint64_t PresentedCount() const { return m_Presented.load(std::memory_order_acquire); }
    // Drawables taken for presenting so far (when the command buffer was encoded, not run), and the place
    // in that order of the one the frame sink is given now.
    uint64_t ScheduledCount() const { return m_Scheduled.load(std::memory_order_acquire); }
    uint64_t PresentingSequence() const { return m_PresentingSequence; }
    // Tests: the next requests find no free drawable.
    void SetDrawablesUnavailable(bool unavailable) { m_Unavailable = unavailable; }
    // The lock a caller synchronizes on the layer object with (re-entrant, as the platform's is); the
    // layer itself never takes it.
    std::recursive_mutex& ObjectLock() { return m_ObjectLock; }

private:
    friend class MTLDrawable;
    std::recursive_mutex m_ObjectLock;
    void Returned(Strong<MTLTexture> texture, bool presented, uint64_t sequence);
    std::atomic<uint64_t> m_Scheduled{0};
    uint64_t m_PresentingSequence = 0;
    mutable std::mutex m_Lock;
    std::condition_variable m_Freed; // a drawable came back
    uint32_t m_DrawableWidth = 0, m_DrawableHeight = 0;
    std::vector<Strong<MTLTexture>> m_Free;
    uint32_t m_InUse = 0;
    uint32_t m_PoolWidth = 0, m_PoolHeight = 0, m_PoolFormat = 0;
    FrameSink m_Sink;
    std::atomic<uint64_t> m_Presented{0};
    bool m_Unavailable = false;
};
} // namespace host
