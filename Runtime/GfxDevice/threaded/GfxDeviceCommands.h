#pragma once
// Command identifiers and payloads of the device's command stream. A recorded operation's payload is its
// arguments in order, each one item (GfxCommandStream.h), unless the operation has its own payload below.
// Object arguments are main-thread proxies; the worker resolves them to the real objects.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <tuple>
#include <type_traits>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

enum GfxCommand : int32_t
{
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) kGfxCmd_##Name = Id,
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
    kGfxCmdQuit = 10113,
    kGfxCmdDynamicVBOReleaseChunk = 10121,
    kGfxCmdDynamicVBODrawChunk = 10122,
    kGfxCmdCallDisplayList = 10124,
    kGfxCmdEndRecording = 10125,
};

// The name of a command identifier; null for one the table does not have.
const char* GetGfxCommandName(int32_t id);

// Main-thread proxies of device objects.
struct ClientBlendState : DeviceBlendState { const DeviceBlendState* real; };
struct ClientDepthState : DeviceDepthState { const DeviceDepthState* real; };
struct ClientStencilState : DeviceStencilState { const DeviceStencilState* real; };
struct ClientRasterState : DeviceRasterState { const DeviceRasterState* real; };

// The client's surface record (48 bytes): the shared part, the real surface behind it, and what the
// client knows of its contents.
struct ClientDeviceRenderSurface : RenderSurfaceBase
{
    RenderSurfaceBase* real;
    int32_t extra;
    int32_t contentsState;
};
static_assert(sizeof(ClientDeviceRenderSurface) == 48, "the client's surface record is 48 bytes");

class alignas(16) ThreadedBuffer : public GfxBuffer
{
public:
    explicit ThreadedBuffer(const GfxBufferDesc& desc) : GfxBuffer(desc) {}
    void* staging = nullptr;
    size_t stagingOffset = 0;
    size_t stagingSize = 0;
    GfxBuffer* real = nullptr;
};

// A pose buffer handed out at once; the real one follows on the render thread.
class ThreadedGPUSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    // The main thread reads the capacity from the proxy, before the real buffer has been updated.
    void SetBoneCapacity(int32_t capacity) { m_BoneCapacity = capacity; }
    GPUSkinPoseBuffer* real = nullptr;
};

// A vertex declaration handed out at once for its layout; the real one is asked of the render-thread
// device the first time a command needs it there, and stays that device's.
struct ThreadedVertexDeclaration
{
    explicit ThreadedVertexDeclaration(const VertexChannelsInfo& layout) : key(layout) {}
    VertexDeclaration* real = nullptr;
    VertexChannelsInfo key;
};

// The client's declarations: proxies only, made without a command.
class ThreadedVertexDeclarationCache final : public VertexDeclarationCache
{
public:
    ~ThreadedVertexDeclarationCache() override { ClearDeclarations(); }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& key) override;
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override;
};

// The client's compute program, handed out as the program handle at once; the real program follows on the
// render thread.
struct ClientComputeProgram
{
    ComputeProgramHandle real;
};
// The client's compute constant buffer: the real buffer, made on the render thread, and its size.
struct ClientComputeConstantBuffer
{
    ComputeConstantBuffer* real;
    uint32_t size;
};
// The most constant buffers one call creates, destroys or updates (both sides collect the real ones in an
// array of this size).
constexpr int32_t kGfxMaxComputeConstantBuffers = 16;

// A recorded display list: the commands' bytes, replayed on the real device, and where each call writes
// the current values of the properties the recording took from outside the material (the patches).
// Made under the device's label, which the last reference frees it with.
class alignas(16) GfxDisplayList
{
public:
    // Made under label, which the last release frees it with.
    GfxDisplayList(MemoryLabel label, const void* data, uint32_t size);
    ~GfxDisplayList();
    void AddRef() { m_RefCount.fetch_add(1); }
    void Release();
    int32_t GetReferenceCount() const { return m_RefCount.load(); }
    const void* GetData() const { return m_Data; }
    uint8_t* GetMutableData() { return static_cast<uint8_t*>(m_Data); }
    uint32_t GetSize() const { return m_Size; }

    ParameterPatchList patches;
    bool shadersSet = false;
    bool stageShaders[kShaderTypeCount] = {};
    int32_t stencilRef = 0;

private:
    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount{1};
    void* m_Data;
    uint32_t m_Size;
};

// The bytes of one call's patch values: floats, vectors and matrices by their element totals, then 12
// bytes a texture and 4 a buffer.
uint32_t DisplayListPatchBytes(const ParameterPatchList& patches);
// Every patch's value from the sheet (or the device's built-in values) into out, in block order; what a
// sheet lacks is zero (matrices: identity).
void ResolveDisplayListPatches(const ParameterPatchList& patches, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* out);
// The same, each value straight into the recorded bytes at its patch's location (slices past the end are dropped).
void ResolveDisplayListPatchesInPlace(const ParameterPatchList& patches, const ShaderPropertySheet* sheet, const GfxDevice& device, uint8_t* bytes, uint32_t size);
// Each patch's slice of the values into the recorded bytes at its location (slices past the end are dropped).
void ApplyDisplayListPatches(const ParameterPatchList& patches, const uint8_t* values, uint8_t* bytes, uint32_t size);

// Commands a display list cannot repeat: a list that recorded one is played once and not kept.
constexpr bool GfxCommandRunsOnce(int32_t id)
{
    return id == 10038 || id == 10175 || (id >= 10075 && id <= 10080) || (id >= 10082 && id <= 10086) || id == 10153 || id == 10160 ||
        (id >= 10186 && id <= 10190);
}

// Proxies to real objects. Identity for everything that is not a proxy.
template<class T>
T GfxResolve(T value) { return value; }
inline const DeviceBlendState* GfxResolve(const DeviceBlendState* s) { return s ? static_cast<const ClientBlendState*>(s)->real : nullptr; }
inline const DeviceDepthState* GfxResolve(const DeviceDepthState* s) { return s ? static_cast<const ClientDepthState*>(s)->real : nullptr; }
inline const DeviceStencilState* GfxResolve(const DeviceStencilState* s) { return s ? static_cast<const ClientStencilState*>(s)->real : nullptr; }
inline const DeviceRasterState* GfxResolve(const DeviceRasterState* s) { return s ? static_cast<const ClientRasterState*>(s)->real : nullptr; }
inline RenderSurfaceBase* GfxResolve(RenderSurfaceBase* s) { return s ? static_cast<ClientDeviceRenderSurface*>(s)->real : nullptr; }
inline const RenderSurfaceBase* GfxResolve(const RenderSurfaceBase* s) { return s ? static_cast<const ClientDeviceRenderSurface*>(s)->real : nullptr; }
inline GfxBuffer* GfxResolve(GfxBuffer* b) { return b ? static_cast<ThreadedBuffer*>(b)->real : nullptr; }
inline GPUSkinPoseBuffer* GfxResolve(GPUSkinPoseBuffer* b) { return b ? static_cast<ThreadedGPUSkinPoseBuffer*>(b)->real : nullptr; }
inline ComputeProgramHandle GfxResolve(ComputeProgramHandle p) { return p ? reinterpret_cast<ClientComputeProgram*>(p)->real : nullptr; }
RenderTargetSetup GfxResolve(const RenderTargetSetup& setup);
// As GfxResolve, with the back-buffer records (whose real surface the device may make only after the client
// attached to it) and empty slots standing for the device's current back buffer.
RenderTargetSetup GfxResolveTargets(const RenderTargetSetup& setup, GfxDevice& device);
struct GfxCmdBeginRenderPass;
// The pass's attachments on the real device's surfaces.
void GfxResolveRenderPass(GfxCmdBeginRenderPass& pass);
// Realises the proxy on first use, on the thread that drives the real device.
VertexDeclaration* GfxResolve(VertexDeclaration* declaration);
inline VertexStreamSource GfxResolve(const VertexStreamSource& s) { return {GfxResolve(s.buffer), s.stride, s.offset}; }
inline GPUSkinningArgs GfxResolve(const GPUSkinningArgs& a)
{
    GPUSkinningArgs r = a;
    r.source = GfxResolve(a.source);
    r.skinBuffer = GfxResolve(a.skinBuffer);
    r.destination = GfxResolve(a.destination);
    r.poseBuffer = GfxResolve(a.poseBuffer);
    return r;
}

// An argument on its way to the real device: objects and the records that hold them resolved, arguments
// the device writes back passed as they are. A is the parameter's own type (as the worker reads it back):
// callers holding the arguments in variables pass them cast to it.
template<class A>
decltype(auto) GfxResolveArg(A&& a)
{
    using Bare = std::remove_cvref_t<A>;
    if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
        return std::forward<A>(a);
    else if constexpr (std::is_pointer_v<Bare> || std::is_same_v<Bare, RenderTargetSetup> || std::is_same_v<Bare, VertexStreamSource> ||
                       std::is_same_v<Bare, GPUSkinningArgs>)
        return GfxResolve(a);
    else
        return std::forward<A>(a);
}

// How an argument travels: plain values and records as themselves, objects as their address.
template<class T>
inline constexpr bool kGfxIsComplete = requires { sizeof(T); };
// Records the device interface only names travel as their address, the opaque ones even where a file
// sees them defined, so that the client and the worker lay out (and wait on) their commands alike.
template<class T>
inline constexpr bool kGfxRecordByAddress = kGfxOpaqueRecord<T> || !kGfxIsComplete<T>;
template<class P>
struct GfxArg
{
    using Bare = std::remove_cvref_t<P>;
    static constexpr bool kByAddress = std::is_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
    static constexpr bool kIncomplete = kGfxRecordByAddress<Bare>;
    using Stored = std::conditional_t<kByAddress || kIncomplete, std::remove_reference_t<P>*, Bare>;
    static Stored Store(P value)
    {
        if constexpr (kByAddress || kIncomplete)
            return &value;
        else
            return value;
    }
    static P Back(Stored& stored)
    {
        if constexpr (kByAddress || kIncomplete)
            return *stored;
        else
            return stored;
    }
};

// Pointers that carry the caller's data (not objects): the operation waits for the worker, since the
// stream holds only their address.
template<class P>
inline constexpr bool kGfxArgIsCallerData = [] {
    using Bare = std::remove_cvref_t<P>;
    if constexpr (std::is_reference_v<P>)
        return GfxArg<P>::kByAddress || GfxArg<P>::kIncomplete;
    else if constexpr (std::is_pointer_v<Bare>)
    {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<Bare>>;
        if constexpr (std::is_function_v<Pointee>)
            return false;
        else if constexpr (std::is_void_v<Pointee> || std::is_arithmetic_v<Pointee> || std::is_pointer_v<Pointee>)
            return true;
        else if constexpr (kGfxRecordByAddress<Pointee>)
            return false; // an object of another layer
        else if constexpr (std::is_same_v<Pointee, GpuProgramParameters>)
            return false; // handed over: the device frees the table, the caller never reads it again
        else if constexpr (std::is_polymorphic_v<Pointee> || std::is_same_v<Pointee, RenderSurfaceBase> || std::is_same_v<Pointee, DeviceBlendState> ||
                           std::is_same_v<Pointee, DeviceDepthState> || std::is_same_v<Pointee, DeviceStencilState> || std::is_same_v<Pointee, DeviceRasterState>)
            return false;
        else
            return true;
    }
    else
        return false;
}();

// Commands whose arguments travel as one record: it starts at an 8-byte position and holds each argument at
// its natural offset, then the result slot of an operation that answers.
constexpr bool GfxCommandIsRecord(int32_t id)
{
    return id == 10046 || id == 10047 || id == 10071 || id == 10073 || id == 10082 || id == 10101 || id == 10162;
}

// Commands whose memory the caller keeps alive until the render thread has run them (mesh data held until
// its release command, skin records dropped through their own callback) or gives up to it (a
// sub-program's parameters): they go on without waiting, and a display list may hold them.
constexpr bool GfxCommandHandsOverMemory(int32_t id)
{
    return id == 10038 || id == 10047 || id == 10055 || id == 10057;
}

// The payload of an operation that has no payload of its own: its arguments, one item each, or one record.
template<class Signature, int32_t Id = 0>
struct GfxArgsPayload;
template<class Ret, class... P, int32_t Id>
struct GfxArgsPayload<Ret (GfxDevice::*)(P...), Id>
{
    using Result = std::conditional_t<std::is_void_v<Ret>, void*, Ret*>;
    std::tuple<typename GfxArg<P>::Stored...> args;
    // The result slot, carried inside the record (the item form writes it after the payload).
    Result result = nullptr;
    static constexpr bool kWaits = !std::is_void_v<Ret> || ((kGfxArgIsCallerData<P> || ...) && !GfxCommandHandsOverMemory(Id));
    static constexpr bool kRecord = GfxCommandIsRecord(Id);

    void Set(P... values) { args = std::tuple<typename GfxArg<P>::Stored...>(GfxArg<P>::Store(values)...); }
    template<class S>
    void Transfer(S& s)
    {
        if constexpr (kRecord)
            TransferRecord(s, std::index_sequence_for<P...>{});
        else
            std::apply([&](auto&... a) { (s.Item(a), ...); }, args);
    }
    // Calls the operation on a device with the proxies resolved.
    template<class Call>
    Ret Invoke(Call call)
    {
        return std::apply([&](auto&... a) { return call(GfxArg<P>::Back(a)...); }, args);
    }

private:
    static constexpr size_t kFieldCount = sizeof...(P) + (std::is_void_v<Ret> ? 0 : 1);
    struct Layout
    {
        size_t offsets[kFieldCount + 1];
        size_t size;
    };
    static constexpr Layout MakeLayout()
    {
        Layout layout = {};
        size_t at = 0, i = 0;
        const auto place = [&](size_t size, size_t alignment) {
            at = (at + alignment - 1) & ~(alignment - 1);
            layout.offsets[i++] = at;
            at += size;
        };
        (place(sizeof(typename GfxArg<P>::Stored), alignof(typename GfxArg<P>::Stored)), ...);
        if constexpr (!std::is_void_v<Ret>)
            place(sizeof(Result), alignof(Result));
        layout.size = (at + 7) & ~size_t{7};
        return layout;
    }
    static constexpr Layout kLayout = MakeLayout();
    template<class S, size_t... I>
    void TransferRecord(S& s, std::index_sequence<I...>)
    {
        if constexpr (S::kWriting)
        {
            uint8_t* p = static_cast<uint8_t*>(s.GetStream().GetWriteDataPointer(static_cast<uint32_t>(kLayout.size), 8));
            if (!p)
                return;
            memset(p, 0, kLayout.size);
            (memcpy(p + kLayout.offsets[I], &std::get<I>(args), sizeof(std::get<I>(args))), ...);
            if constexpr (!std::is_void_v<Ret>)
                memcpy(p + kLayout.offsets[sizeof...(P)], &result, sizeof(result));
        }
        else
        {
            const uint8_t* p = static_cast<const uint8_t*>(s.GetStream().GetReadDataPointer(static_cast<uint32_t>(kLayout.size), 8));
            if (!p)
                return;
            (memcpy(&std::get<I>(args), p + kLayout.offsets[I], sizeof(std::get<I>(args))), ...);
            if constexpr (!std::is_void_v<Ret>)
                memcpy(&result, p + kLayout.offsets[sizeof...(P)], sizeof(result));
        }
    }
};

// Operations with payloads of their own. Each struct is written by the client and read by the worker
// through the same Transfer; pointers into the stream stay valid until the worker releases.

// Reports an array longer than the device takes; the command then carries none of it.
void GfxReportArrayOverflow(int32_t count, int32_t max);

// A count, then that many records in place; more than the device takes is refused on both sides.
template<class T, int32_t Max>
struct GfxCountedArray
{
    int32_t count = 0;
    const T* items = nullptr;
    template<class S>
    void Transfer(S& s)
    {
        if constexpr (S::kWriting)
            if (count < 0 || count > Max)
            {
                GfxReportArrayOverflow(count, Max);
                count = 0;
            }
        s.Item(count);
        if (count < 0 || count > Max)
        {
            GfxReportArrayOverflow(count, Max);
            count = 0;
        }
        if constexpr (S::kWriting)
            s.Bytes(items, static_cast<uint32_t>(count * sizeof(T)));
        else
            items = static_cast<const T*>(s.Bytes(static_cast<uint32_t>(count * sizeof(T))));
    }
};

// A render pass as the stream carries it: per sub-pass its input and colour-output attachment indices
// and its flag, then the 40-byte attachments (client surfaces) and the depth attachment index. The
// payload keeps its own copy, so the caller's arrays may go once it is written.
struct GfxCmdBeginRenderPass
{
    RenderPassSubPass subPasses[kMaxRenderPassAttachments] = {};
    RenderPassAttachment attachments[kMaxRenderPassAttachments] = {};
    int32_t subPassCount = 0, attachmentCount = 0, depthAttachment = -1;

    GfxCmdBeginRenderPass() = default;
    explicit GfxCmdBeginRenderPass(const RenderPassSetup& setup);
    RenderPassSetup Setup() const { return {subPasses, subPassCount, attachments, attachmentCount, depthAttachment}; }
    template<class S>
    void Transfer(S& s)
    {
        uint64_t passes = static_cast<uint64_t>(subPassCount);
        s.Item(passes);
        subPassCount = static_cast<int32_t>(std::min<uint64_t>(passes, kMaxRenderPassAttachments));
        for (int32_t p = 0; p < subPassCount; ++p)
        {
            RenderPassSubPass& sub = subPasses[p];
            TransferIndices(s, sub.inputCount, sub.inputs);
            TransferIndices(s, sub.colorCount, sub.colors);
            s.Item(sub.addFlag40);
        }
        uint64_t count = static_cast<uint64_t>(attachmentCount);
        s.Item(count);
        attachmentCount = static_cast<int32_t>(std::min<uint64_t>(count, kMaxRenderPassAttachments));
        for (int32_t a = 0; a < attachmentCount; ++a)
            s.Item(attachments[a]);
        s.Item(depthAttachment);
    }

private:
    template<class S>
    static void TransferIndices(S& s, int32_t& count, int32_t (&indices)[kMaxRenderPassAttachments])
    {
        uint64_t n = static_cast<uint64_t>(std::clamp(count, 0, kMaxRenderPassAttachments));
        s.Item(n);
        count = static_cast<int32_t>(std::min<uint64_t>(n, kMaxRenderPassAttachments));
        for (int32_t i = 0; i < count; ++i)
            s.Item(indices[i]);
    }
};

struct GfxCmdSetTextures
{
    int32_t shaderType;
    GfxCountedArray<GfxTextureParam, 64> textures;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(shaderType);
        textures.Transfer(s);
    }
};

// Item pointers at 4-byte positions, as a run of bytes.
struct GfxCmdSetShaderResourceList
{
    int32_t shaderType;
    GfxCountedArray<const void*, kMaxShaderResources> items;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(shaderType);
        items.Transfer(s);
    }
};

struct GfxCmdUpdateConstantBuffer
{
    struct Header
    {
        int32_t bufferNameId;
        uint64_t size;
        uint8_t hasData;
    } header;
    const void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if (!header.hasData)
            return;
        if constexpr (S::kWriting)
            s.Bytes(data, static_cast<uint32_t>(header.size));
        else
            data = s.Bytes(static_cast<uint32_t>(header.size));
    }
};
static_assert(sizeof(GfxCmdUpdateConstantBuffer::Header) == 24, "the constant-buffer record is 24 bytes");

struct GfxCmdDrawBuffers
{
    struct Header
    {
        GfxBuffer* indexBuffer;
        int32_t streamCount;
        int32_t rangeCount;
        VertexDeclaration* declaration;
        uint32_t channelMask;
    } header;
    const VertexStreamSource* streams = nullptr;
    const DrawBuffersRange* ranges = nullptr;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if (header.streamCount < 0 || header.streamCount > 8)
            header.streamCount = 0;
        // Every range travels, however many a mesh has; only what the stream cannot hold at all is lost,
        // reported by the stream, and then the draw is left out.
        if (header.rangeCount < 0 || static_cast<uint64_t>(header.rangeCount) * sizeof(DrawBuffersRange) > 0x7FFFFFFFu)
            header.rangeCount = 0;
        ItemArray(s, streams, header.streamCount);
        ItemArray(s, ranges, header.rangeCount);
    }
    template<class S, class T>
    static void ItemArray(S& s, const T*& items, int32_t count)
    {
        // Records of 8-aligned arrays: the first at an 8-byte position, the rest packed after it.
        const uint32_t size = static_cast<uint32_t>(count * sizeof(T));
        if (count == 0)
            return;
        if constexpr (S::kWriting)
        {
            if (void* p = s.GetStream().GetWriteDataPointer(size, 8))
                memcpy(p, items, size);
        }
        else
            items = static_cast<const T*>(s.GetStream().GetReadDataPointer(size, 8));
    }
};
static_assert(sizeof(GfxCmdDrawBuffers::Header) == 32, "the draw record is 32 bytes");

// An indirect draw: its record, then the vertex streams by value, so that neither side waits for the other.
struct GfxCmdDrawBuffersIndirect
{
    struct Header
    {
        GfxBuffer* indexBuffer;
        int32_t streamCount;
        VertexDeclaration* declaration;
        uint32_t channelMask;
        int32_t primitiveType;
        ComputeBufferID argsBuffer;
        uint32_t argsOffset;
    } header;
    const VertexStreamSource* streams = nullptr;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if (header.streamCount < 0 || header.streamCount > 8)
            header.streamCount = 0;
        GfxCmdDrawBuffers::ItemArray(s, streams, header.streamCount);
    }
};
static_assert(sizeof(GfxCmdDrawBuffersIndirect::Header) == 40, "the indirect draw record is 40 bytes");

// A per-draw property sheet by value: its flat form, rebuilt on the render thread, so that the main thread
// goes on changing the sheet without waiting.
struct GfxCmdSetShaderPropertiesCopied
{
    uint64_t size = 0;
    const ShaderPropertySheet* sheet = nullptr; // written
    const void* data = nullptr;                 // read
    template<class S>
    void Transfer(S& s)
    {
        s.Item(size);
        if constexpr (S::kWriting)
        {
            const uint32_t bytes = static_cast<uint32_t>(size);
            if (s.BlockStreams(bytes))
            {
                uint8_t* flat = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempAlloc, bytes));
                sheet->WriteFlat(flat);
                s.Stream(flat, bytes);
                ORVIX_FREE(kMemTempAlloc, flat);
            }
            else if (void* p = s.GetStream().GetWriteDataPointer(ThreadedStreamBuffer::AlignUp(bytes, 4), 4))
            {
                sheet->WriteFlat(static_cast<uint8_t*>(p));
                memset(static_cast<uint8_t*>(p) + bytes, 0, ThreadedStreamBuffer::AlignUp(bytes, 4) - bytes);
            }
        }
        else
            data = s.Block(static_cast<uint32_t>(size), false);
    }
};

// A plug-in callback and its 32-byte argument record, copied: the caller's record may change or go away as
// soon as the call returns.
struct GfxCmdPluginRecord
{
    struct Header
    {
        void* callback;
        uint8_t record[32];
    } header;
    template<class S>
    void Transfer(S& s) { s.Item(header); }
};
static_assert(sizeof(GfxCmdPluginRecord::Header) == 40, "a plug-in record command is a pointer and 32 bytes");

// A compute dispatch's resources by value: four counted lists whose entries hold the values of the
// bindings' parallel arrays, every field 4-aligned. The worker unpacks them into arrays of its own.
struct GfxCmdUpdateComputeResources
{
    static constexpr int32_t kMaxEntries = 16;
    ComputeResourceBindings bindings = {};
    TextureID textures[kMaxEntries];
    int32_t textureBindings[kMaxEntries], textureMips[kMaxEntries];
    uint32_t samplers[kMaxEntries];
    ComputeBufferID buffers[kMaxEntries];
    int32_t bufferBindings[kMaxEntries];
    intptr_t bufferCounters[kMaxEntries];
    ComputeBufferID uavs[kMaxEntries];
    int32_t uavBindings[kMaxEntries], uavCounterModes[kMaxEntries], uavFlags[kMaxEntries];
    intptr_t uavCounters[kMaxEntries];

    template<class S>
    void Transfer(S& s)
    {
        Group(s, bindings.textureCount, [&](int32_t i) {
            Field(s, bindings.textures, textures, i);
            Field(s, bindings.textureBindings, textureBindings, i);
            Field(s, bindings.textureMips, textureMips, i);
        });
        Group(s, bindings.samplerCount, [&](int32_t i) { Field(s, bindings.samplers, samplers, i); });
        Group(s, bindings.bufferCount, [&](int32_t i) {
            Field(s, bindings.buffers, buffers, i);
            Field(s, bindings.bufferBindings, bufferBindings, i);
            Field(s, bindings.bufferCounters, bufferCounters, i);
        });
        Group(s, bindings.uavCount, [&](int32_t i) {
            Field(s, bindings.uavs, uavs, i);
            Field(s, bindings.uavBindings, uavBindings, i);
            Field(s, bindings.uavCounterModes, uavCounterModes, i);
            Field(s, bindings.uavFlags, uavFlags, i);
            Field(s, bindings.uavCounters, uavCounters, i);
        });
        if constexpr (!S::kWriting)
        {
            bindings.textures = textures, bindings.textureBindings = textureBindings, bindings.textureMips = textureMips;
            bindings.samplers = samplers;
            bindings.buffers = buffers, bindings.bufferBindings = bufferBindings, bindings.bufferCounters = bufferCounters;
            bindings.uavs = uavs, bindings.uavBindings = uavBindings, bindings.uavCounterModes = uavCounterModes;
            bindings.uavFlags = uavFlags, bindings.uavCounters = uavCounters;
        }
    }

private:
    template<class S, class Each>
    static void Group(S& s, int32_t& count, Each each)
    {
        if (count < 0 || count > kMaxEntries)
        {
            if constexpr (S::kWriting)
                GfxReportArrayOverflow(count, kMaxEntries);
            count = 0;
        }
        s.Item(count);
        if (count < 0 || count > kMaxEntries)
        {
            GfxReportArrayOverflow(count, kMaxEntries);
            count = 0;
        }
        for (int32_t i = 0; i < count; ++i)
            each(i);
    }
    // One value of a parallel array; a caller's missing array travels as zeroes, a missing counter array
    // as -1 (no counter), which is how the back ends read an absent one.
    template<class S, class T>
    static void Field(S& s, const T* source, T* unpacked, int32_t i)
    {
        if constexpr (S::kWriting)
        {
            T value = source ? source[i] : std::is_same_v<T, intptr_t> ? T(-1) : T(0);
            if constexpr (sizeof(T) == 8)
                s.Bytes(&value, 8); // 64-bit values are not rounded to an 8-byte position
            else
                s.Item(value);
        }
        else if constexpr (sizeof(T) == 8)
        {
            if (const void* p = s.Bytes(8))
                memcpy(&unpacked[i], p, 8);
            else
                unpacked[i] = T(-1);
        }
        else
            s.Item(unpacked[i]);
    }
};

// A name: the length with its terminating zero, then the bytes.
struct GfxCmdName
{
    uint32_t length;
    const char* name;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(length);
        if constexpr (S::kWriting)
            s.Bytes(name, length);
        else
        {
            name = static_cast<const char*>(s.Bytes(length));
            if (name && length > 0 && name[length - 1] != '\0')
                name = nullptr;
        }
    }
};
struct GfxCmdSetTextureName
{
    uint32_t texture;
    GfxCmdName name;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(texture);
        name.Transfer(s);
    }
};
// Surface, buffer and program names: the object and the length as one 16-byte record, then the bytes.
struct GfxCmdObjectName
{
    struct Header
    {
        const void* object;
        uint32_t length;
    } header;
    const char* name;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if constexpr (S::kWriting)
            s.Bytes(name, header.length);
        else
        {
            name = static_cast<const char*>(s.Bytes(header.length));
            if (name && header.length > 0 && name[header.length - 1] != '\0')
                name = nullptr;
        }
    }
};

struct GfxCmdPresentFrameForEye
{
    uint8_t signal;
    int32_t eye;
    uint32_t presentCount;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(signal);
        s.Item(eye);
        s.Item(presentCount);
    }
};

struct GfxCmdUploadTexture2D
{
    int32_t texture, dimension, dataSize, width, height, format, mipCount;
    uint32_t uploadFlags;
    int32_t extra;
    const uint8_t* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(texture), s.Item(dimension), s.Item(dataSize), s.Item(width), s.Item(height), s.Item(format), s.Item(mipCount);
        s.Item(uploadFlags), s.Item(extra);
        const bool byAddress = (uploadFlags & 1) != 0;
        const uint32_t size = dataSize > 0 ? static_cast<uint32_t>(dataSize) : 0;
        if constexpr (S::kWriting)
            s.Block(data, size, byAddress);
        else
            data = static_cast<const uint8_t*>(s.Block(size, byAddress));
    }
};

// The other texture uploads: their arguments as one record, then the pixels as a data block, by address
// when the record's upload flags ask for it. The caller's pixels may change as soon as the call returns.
template<class Header>
struct GfxCmdTextureUpload
{
    Header header;
    const uint8_t* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        const uint64_t size = header.BlockSize();
        if (size == 0)
        {
            data = nullptr;
            return;
        }
        if constexpr (S::kWriting)
            s.Block(data, static_cast<uint32_t>(size), header.ByAddress());
        else
            data = static_cast<const uint8_t*>(s.Block(static_cast<uint32_t>(size), header.ByAddress()));
    }
};
struct GfxUploadSubData2D
{
    int32_t texture, size, mip, x, y, width, height, format;
    uint64_t BlockSize() const { return size > 0 ? static_cast<uint64_t>(size) : 0; }
    bool ByAddress() const { return false; }
};
struct GfxUploadCube
{
    int32_t texture, size, faceSize, width, format, mipCount;
    uint32_t flags;
    uint64_t BlockSize() const { return size > 0 ? static_cast<uint64_t>(size) : 0; }
    bool ByAddress() const { return (flags & 1) != 0; }
};
struct GfxUpload3D
{
    int32_t texture, size, width, height, depth, format, mipCount;
    uint32_t flags;
    uint64_t BlockSize() const { return size > 0 ? static_cast<uint64_t>(size) : 0; }
    bool ByAddress() const { return (flags & 1) != 0; }
};
struct GfxUpload2DArray
{
    int32_t texture;
    uint64_t elementSize;
    int32_t width, height, depth, format, mipCount;
    uint32_t flags;
    uint64_t BlockSize() const { return depth > 0 ? elementSize * static_cast<uint64_t>(depth) : 0; }
    bool ByAddress() const { return (flags & 1) != 0; }
};
static_assert(sizeof(GfxUpload2DArray) == 40, "the array upload record is 40 bytes");
struct GfxUploadCubeArray
{
    int32_t texture;
    uint64_t elementSize;
    int32_t width, cubeCount, format, mipCount;
    uint32_t flags;
    uint64_t BlockSize() const { return cubeCount > 0 ? elementSize * static_cast<uint64_t>(cubeCount) * 6 : 0; }
    bool ByAddress() const { return (flags & 1) != 0; }
};
static_assert(sizeof(GfxUploadCubeArray) == 40, "the cube-array upload record is 40 bytes");
struct GfxUploadSparseTile
{
    int32_t texture, tileX, tileY, mip, size, rowPitch;
    uint64_t BlockSize() const { return size > 0 ? static_cast<uint64_t>(size) : 0; }
    bool ByAddress() const { return false; }
};

// Proxy creation and use: the proxy's address, the worker fills in or uses the real object.
struct GfxCmdCreateState
{
    void* proxy;
    template<class S>
    void Transfer(S& s) { s.Item(proxy); }
};
struct GfxCmdAllocRenderSurface
{
    ClientDeviceRenderSurface* surface;
    uint8_t color;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(surface);
        s.Item(color);
    }
};
struct GfxCmdSurfaceFormat
{
    ClientDeviceRenderSurface* surface;
    int32_t format;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(surface);
        s.Item(format);
    }
};
struct GfxCmdSurfacePair
{
    ClientDeviceRenderSurface* first;
    ClientDeviceRenderSurface* second;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(first);
        s.Item(second);
    }
};
struct GfxCmdCreateBuffer
{
    ThreadedBuffer* buffer;
    uint8_t hasData;
    uint32_t flags;
    const void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(buffer), s.Item(hasData), s.Item(flags);
        if (!hasData)
            return;
        if constexpr (S::kWriting)
            s.Block(data, buffer->GetBufferSize(), (flags & 1) != 0);
        else
            data = s.Block(buffer->GetBufferSize(), (flags & 1) != 0);
    }
};
struct GfxCmdUpdateBuffer
{
    struct Header
    {
        ThreadedBuffer* buffer;
        uint32_t flags;
        uint32_t hasData;
    } header;
    const void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if (!header.hasData)
            return;
        if constexpr (S::kWriting)
            s.Block(data, header.buffer->GetBufferSize(), (header.flags & 1) != 0);
        else
            data = s.Block(header.buffer->GetBufferSize(), (header.flags & 1) != 0);
    }
};
struct GfxCmdEndBufferWrite
{
    struct Header
    {
        ThreadedBuffer* buffer;
        uint64_t offset;
        uint64_t size;
    } header;
    const void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if constexpr (S::kWriting)
            s.Block(data, static_cast<uint32_t>(header.size), false);
        else
            data = s.Block(static_cast<uint32_t>(header.size), false);
    }
};
struct GfxCmdPointer
{
    void* pointer;
    template<class S>
    void Transfer(S& s) { s.Item(pointer); }
};

// A plug-in event and its data: the callback, the event and the data size, then that many bytes; a size of
// 0 (all the interface's callers send, having no size to give) is followed by the caller's pointer, which
// the plug-in keeps valid itself.
struct GfxCmdPluginEventAndData
{
    void* callback;
    int32_t eventId;
    uint64_t size;
    void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(callback);
        s.Item(eventId);
        s.Item(size);
        // Data with a size travels in the stream and is handed over in place; without one, its address.
        const uint32_t bytes = size <= 0xFFFFFFFFu ? static_cast<uint32_t>(size) : 0u;
        if (bytes == 0)
            s.Item(data);
        else if constexpr (S::kWriting)
            s.Bytes(data, bytes);
        else
            data = const_cast<void*>(s.Bytes(bytes));
    }
};

// The stereo constant buffers' names and size as one record, the size 64-bit.
struct GfxCmdSetStereoConstantBuffers
{
    struct Header
    {
        int32_t leftNameId;
        int32_t rightNameId;
        int32_t nameId;
        uint64_t size;
    } header;
    template<class S>
    void Transfer(S& s) { s.Item(header); }
};
static_assert(sizeof(GfxCmdSetStereoConstantBuffers::Header) == 24, "the stereo constant-buffer record is 24 bytes");

// The flags, the request and its pending status as one record (the status 64-bit), then the buffer size.
struct GfxCmdWaitForAsyncResourceUpload
{
    uint32_t flags;
    struct Header
    {
        AsyncUploadRequest* request;
        int64_t pendingStatus;
    } header;
    int32_t bufferSizeMB;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(flags);
        s.Item(header);
        s.Item(bufferSizeMB);
    }
};
static_assert(sizeof(GfxCmdWaitForAsyncResourceUpload::Header) == 16, "the upload request record is 16 bytes");

// A compute buffer read back: the buffer, the size and offset, then where the bytes go.
struct GfxCmdGetComputeBufferData
{
    int32_t buffer;
    uint64_t size;
    uint64_t offset;
    void* destination;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(buffer);
        s.Item(size);
        s.Item(offset);
        s.Item(destination);
    }
};

// A compute program: the client's record, then the code, streamed.
struct GfxCmdCreateComputeProgram
{
    ClientComputeProgram* program;
    uint64_t size;
    const uint8_t* code;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(program);
        s.Item(size);
        if constexpr (S::kWriting)
            s.Stream(code, static_cast<uint32_t>(size));
        else
            code = static_cast<const uint8_t*>(s.Stream(static_cast<uint32_t>(size)));
    }
};

// Constant buffers made or destroyed: the count, then the client's records.
struct GfxCmdComputeConstantBuffers
{
    int32_t count;
    ClientComputeConstantBuffer* records[kGfxMaxComputeConstantBuffers];
    template<class S>
    void Transfer(S& s)
    {
        s.Item(count);
        if (count < 0 || count > kGfxMaxComputeConstantBuffers)
        {
            GfxReportArrayOverflow(count, kGfxMaxComputeConstantBuffers);
            count = 0;
        }
        for (int32_t i = 0; i < count; ++i)
            s.Item(records[i]);
    }
};

// A constant-buffer update: count and dirty mask, per buffer its record, size, offset and bind point, then
// the values of all of them, streamed.
struct GfxCmdUpdateComputeConstantBuffers
{
    int32_t count;
    uint32_t dirtyMask;
    ClientComputeConstantBuffer* records[kGfxMaxComputeConstantBuffers];
    uint32_t sizes[kGfxMaxComputeConstantBuffers];
    uint32_t offsets[kGfxMaxComputeConstantBuffers];
    int32_t bindPoints[kGfxMaxComputeConstantBuffers];
    uint64_t dataSize;
    const uint8_t* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(count);
        s.Item(dirtyMask);
        if (count < 0 || count > kGfxMaxComputeConstantBuffers)
        {
            GfxReportArrayOverflow(count, kGfxMaxComputeConstantBuffers);
            count = 0;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            s.Item(records[i]);
            s.Item(sizes[i]);
            s.Item(offsets[i]);
            s.Item(bindPoints[i]);
        }
        s.Item(dataSize);
        if constexpr (S::kWriting)
            s.Stream(data, static_cast<uint32_t>(dataSize));
        else
            data = static_cast<const uint8_t*>(s.Stream(static_cast<uint32_t>(dataSize)));
    }
};

// Compute-buffer contents travel in the stream in chunks, so the caller may reuse its memory at once.
struct GfxCmdSetComputeBufferData
{
    int32_t buffer;
    uint64_t size;
    uint64_t offset;
    const void* data;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(buffer);
        s.Item(size);
        s.Item(offset);
        if constexpr (S::kWriting)
            s.Stream(data, static_cast<uint32_t>(size));
        else
            data = s.Stream(static_cast<uint32_t>(size));
    }
};

// The context, then the client's two back-buffer records, which the worker points at the context's real
// back buffer before the client goes on.
struct GfxCmdSetActiveContext
{
    void* context;
    ClientDeviceRenderSurface* color;
    ClientDeviceRenderSurface* depth;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(context);
        s.Item(color);
        s.Item(depth);
    }
};

// The programs of every stage and, for each stage that has one, its resolved parameter values.
struct GfxCmdSetShaders
{
    struct Header
    {
        GpuProgram* programs[kShaderTypeCount];
        const GpuProgramParameters* parameters[kShaderTypeCount];
    } header;
    const uint8_t* values[kShaderTypeCount];
    int32_t sizes[kShaderTypeCount];
    // Filled while writing when set: where each stage's values start in the stream.
    uint64_t* valueOffsets = nullptr;

    static GfxCmdSetShaders From(const ShaderPrograms& programs)
    {
        GfxCmdSetShaders p = {};
        for (int32_t i = 0; i < kShaderTypeCount; ++i)
        {
            p.header.programs[i] = programs.programs[i];
            p.header.parameters[i] = programs.parameters[i];
            p.values[i] = programs.parameterValues[i];
            p.sizes[i] = programs.parameterValueSizes[i] > 0 ? programs.parameterValueSizes[i] : 0;
        }
        return p;
    }
    ShaderPrograms ToPrograms() const
    {
        ShaderPrograms programs = {};
        for (int32_t i = 0; i < kShaderTypeCount; ++i)
        {
            programs.programs[i] = header.programs[i];
            programs.parameters[i] = header.parameters[i];
            programs.parameterValues[i] = values[i];
            programs.parameterValueSizes[i] = sizes[i];
        }
        return programs;
    }
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        for (int32_t i = 0; i < kShaderTypeCount; ++i)
        {
            if (!header.programs[i])
            {
                // A stage without a program carries no values: the device is handed none.
                if constexpr (!S::kWriting)
                    values[i] = nullptr, sizes[i] = 0;
                continue;
            }
            s.Item(sizes[i]);
            if (sizes[i] < 0)
                sizes[i] = 0;
            if constexpr (S::kWriting)
            {
                if (valueOffsets)
                    valueOffsets[i] = ThreadedStreamBuffer::AlignUp(s.GetStream().GetCurrentSize(), 4);
                s.Bytes(values[i], static_cast<uint32_t>(sizes[i]));
            }
            else
                values[i] = static_cast<const uint8_t*>(s.Bytes(static_cast<uint32_t>(sizes[i])));
        }
    }
};
static_assert(sizeof(GfxCmdSetShaders::Header) == 96, "the program record is 96 bytes");

// A released chunk of the client's dynamic VBO: the counts and the main-thread handle, then the vertex and
// (when there are any) index bytes as streamed blocks. The reader streams them into the destinations it
// sets between the two halves (null: read and dropped).
struct GfxCmdDynamicVBOReleaseChunk
{
    struct Header
    {
        uint32_t stride;
        uint32_t vertexCount;
        uint32_t indexCount;
        int32_t primitiveType;
        DynamicVBOChunkHandle handle;
    } header;
    void* vertices;
    uint16_t* indices;
    template<class S>
    void TransferHeader(S& s) { s.Item(header); }
    template<class S>
    void TransferData(S& s)
    {
        const uint64_t vertexBytes = static_cast<uint64_t>(header.stride) * header.vertexCount;
        StreamBlock(s, vertices, vertexBytes <= 0x7FFFFFFFu ? static_cast<uint32_t>(vertexBytes) : 0u);
        if (header.indexCount != 0)
            StreamBlock(s, indices, header.indexCount <= 0x3FFFFFFFu ? header.indexCount * 2u : 0u);
    }
    template<class S>
    void Transfer(S& s)
    {
        TransferHeader(s);
        TransferData(s);
    }
    template<class S>
    static void StreamBlock(S& s, const void* data, uint32_t size)
    {
        if constexpr (S::kWriting)
            s.Stream(data, size);
        else
            s.GetStream().ReadStreamingData(const_cast<void*>(data), size, 4, kGfxStreamChunk);
    }
};
static_assert(sizeof(GfxCmdDynamicVBOReleaseChunk::Header) == 40, "the chunk release record is 40 bytes");

// Batch jobs that write into one chunk of the real dynamic VBO: the job records stay the caller's until
// the release function frees them; the handle is the main thread's reservation the worker links the real
// chunk to.
struct GfxCmdScheduleDynamicVBOJobs
{
    GeometryJobFunction function;
    GeometryJobReleaseFunction release;
    void* userData;
    int32_t count;
    DynamicVBOJobData* jobs;
    int32_t primitiveType;
    DynamicVBOChunkHandle handle;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(function);
        s.Item(release);
        s.Item(userData);
        s.Item(count);
        s.Item(jobs);
        s.Item(primitiveType);
        s.Item(handle);
    }
};

// Geometry jobs the worker maps and schedules on the real device: the job function, then the instructions
// in place at an 8-byte position (their buffers are the client's proxies, their output records the
// caller's, which it keeps until it puts the fences).
struct GfxCmdScheduleGeometryJobs
{
    static constexpr int32_t kMaxJobs = 1024;
    GeometryJobFunction function = nullptr;
    int32_t count = 0;
    const GeometryJobInstruction* jobs = nullptr;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(function);
        s.Item(count);
        if (count < 0 || count > kMaxJobs)
            count = 0;
        const uint32_t bytes = static_cast<uint32_t>(count) * static_cast<uint32_t>(sizeof(GeometryJobInstruction));
        if constexpr (S::kWriting)
        {
            if (void* p = s.GetStream().GetWriteDataPointer(bytes, 8); p && bytes != 0)
                memcpy(p, jobs, bytes);
        }
        else
            jobs = static_cast<const GeometryJobInstruction*>(s.GetStream().GetReadDataPointer(bytes, 8));
    }
};

// A draw of a released chunk: the channel masks, the declaration, the main-thread handle and the count of
// draw records that follow (0: the dynamic VBO's own default record).
struct GfxCmdDynamicVBODrawChunk
{
    struct Header
    {
        uint32_t requiredChannels;
        uint32_t availableChannels;
        VertexDeclaration* declaration;
        DynamicVBOChunkHandle handle;
        int32_t paramCount;
    } header;
    const DynamicVBODrawRange* params;
    template<class S>
    void Transfer(S& s)
    {
        s.Item(header);
        if (header.paramCount < 0 || header.paramCount > 1024)
            header.paramCount = 0;
        const uint32_t size = static_cast<uint32_t>(header.paramCount) * sizeof(DynamicVBODrawRange);
        if (size == 0)
            params = nullptr;
        else if constexpr (S::kWriting)
            s.Bytes(params, size);
        else
            params = static_cast<const DynamicVBODrawRange*>(s.Bytes(size));
    }
};
static_assert(sizeof(GfxCmdDynamicVBODrawChunk::Header) == 48, "the chunk draw record is 48 bytes");
