#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <pthread.h>

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceOpsMacros.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Testing/LogCapture.h"

// Records the interface takes by reference travel as their address even where a file sees them defined,
// as here: the client and the worker, which may not, lay out and wait on their commands alike.
static_assert(kGfxRecordByAddress<ProgramSource>);
static_assert(kGfxRecordByAddress<ShaderPropertySheet>);
static_assert(kGfxRecordByAddress<VertexChannelsInfo>);

namespace
{
// A client around a trace device, in the threading mode asked for; the worker thread runs when threaded.
struct ClientFixture
{
    explicit ClientFixture(int32_t mode, uint32_t ring = 0x10000, TraceGfxDevice* real = nullptr)
    {
        SetGfxThreadingMode(mode);
        client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, 0u, mode == kGfxThreadingModeThreaded ? 0u : kGfxCreateRealDeviceOnly, ring);
        trace = real ? real : OrvixNew<TraceGfxDevice>(kMemGfxDevice);
        client->AttachRealDevice(trace);
        if (mode == kGfxThreadingModeThreaded)
        {
            client->StartWorkerThread();
            Drain(); // the render thread has taken the device
        }
        trace->ClearLog();
    }
    ~ClientFixture()
    {
        OrvixDelete(client, kMemGfxDevice); // the worker destroys the trace device
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    // Everything recorded so far has run.
    void Drain() { client->FinishRendering(); }
    GfxDeviceClient* client;
    TraceGfxDevice* trace;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}
uint32_t F(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
std::vector<uint8_t> RecordedBytes(GfxDeviceClient& c)
{
    const uint8_t* p = static_cast<const uint8_t*>(c.CurrentStream().GetReadBufferPointer());
    return std::vector<uint8_t>(p, p + c.CurrentStream().GetCurrentSize());
}
std::vector<uint8_t> ListBytes(GfxDisplayList* list)
{
    const uint8_t* p = static_cast<const uint8_t*>(list->GetData());
    return std::vector<uint8_t>(p, p + list->GetSize());
}

// Each command as the payload table lays it out, written down by hand: a recorder and a worker that agree
// with each other but not with the table fail here.
TEST(GfxCommandStreamTest, CommandsHaveTheTablesBytes)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    GfxDisplayList* list = nullptr;

    ASSERT_TRUE(c.BeginRecording());
    c.Clear(kGfxClearAll, ColorRGBA(1, 0, 0.5f, 1), 1.0f, 5);
    ASSERT_TRUE(c.EndRecording(&list));
    EXPECT_EQ(ListBytes(list), Bytes({10003, 7, F(1), F(0), F(0.5f), F(1), F(1), 5, 10125}));
    list->Release();

    // A present: signal byte, eye, present count.
    c.BeginRecording();
    c.PresentFrameForEye(-1);
    c.EndRecording(&list);
    EXPECT_EQ(ListBytes(list), Bytes({10089, 1, 0xFFFFFFFFu, 1, 10125}));
    list->Release();

    // An empty name has length 1 and one word of name data.
    // Names and uploads run once: the recording's bytes are read before it ends, and no list is kept.
    c.BeginRecording();
    c.SetTextureName(9, "");
    c.SetTextureName(9, "abcd");
    EXPECT_EQ(RecordedBytes(c), Bytes({10186, 9, 1, 0, 10186, 9, 5, 0x64636261, 0}));
    EXPECT_FALSE(c.EndRecording(&list));
    EXPECT_EQ(list, nullptr);

    // The 112-byte target record starts at an 8-byte position: 4 undefined bytes after the id.
    RenderTargetSetup setup = {};
    setup.colorCount = 1;
    setup.color[0] = c.GetBackBufferColorSurface();
    setup.depth = c.GetBackBufferDepthSurface();
    setup.mipLevel = 2;
    setup.cubemapFace = -1;
    setup.flags = 0x40;
    setup.colorLoadAction[0] = 1;
    setup.depthStoreAction = 3;
    c.BeginRecording();
    c.SetRenderTargets(setup);
    c.EndRecording(&list);
    std::vector<uint8_t> bytes = ListBytes(list);
    ASSERT_EQ(bytes.size(), 8u + 112u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), Bytes({10067}));
    const uint8_t* rec = bytes.data() + 8;
    uint64_t color0, depth;
    memcpy(&color0, rec + 0, 8);
    memcpy(&depth, rec + 64, 8);
    EXPECT_EQ(color0, reinterpret_cast<uint64_t>(setup.color[0]));
    EXPECT_EQ(depth, reinterpret_cast<uint64_t>(setup.depth));
    EXPECT_EQ(std::vector<uint8_t>(rec + 72, rec + 92), Bytes({1, 2, 0xFFFFFFFFu, 0, 0x40}));
    EXPECT_EQ(rec[92], 1);
    EXPECT_EQ(rec[108], 0);
    EXPECT_EQ(rec[109], 3);
    list->Release();

    // A draw: the 32-byte record, then (8-aligned) the stream sources and the ranges. Draws go into a list
    // where a render thread would have had them.
    VertexStreamSource streams[1] = {{nullptr, 24, 0}};
    DrawBuffersRange ranges[1] = {{0, 0, 36, 0, 0, 24, 1, 0}};
    ClientFixture threaded(kGfxThreadingModeThreaded);
    threaded.client->BeginRecording();
    threaded.client->DrawBuffers(nullptr, streams, 1, ranges, 1, nullptr, 0x81);
    threaded.client->EndRecording(&list);
    threaded.Drain();
    bytes = ListBytes(list);
    ASSERT_EQ(bytes.size(), 8u + 32u + 16u + 32u + 4u);
    // Bytes 28-31 are padding.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 36), Bytes({0, 0, 1, 1, 0, 0, 0x81}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 56), Bytes({0, 0, 24, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 56, bytes.begin() + 88), Bytes({0, 0, 36, 0, 0, 24, 1, 0}));
    list->Release();

    // A texture upload into a list goes in place however large: nine words, then the data.
    const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
    c.BeginRecording();
    c.UploadTexture2D(3, 2, pixels, 6, 1, 1, 4, 1, 0, 77);
    EXPECT_EQ(RecordedBytes(c), Bytes({10075, 3, 2, 6, 1, 1, 4, 1, 0, 77, 0x04030201, 0x0605}));
    EXPECT_FALSE(c.EndRecording(&list));
}

// Words of a recorded stream against the table's, skipping the padding words marked kPad.
constexpr uint32_t kPad = 0xDEADBEEFu;
void ExpectWords(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& words)
{
    ASSERT_EQ(bytes.size(), words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
    {
        uint32_t w;
        memcpy(&w, bytes.data() + i * 4, 4);
        if (words[i] != kPad)
        {
            EXPECT_EQ(w, words[i]) << "word " << i;
        }
    }
}
uint32_t Lo(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Hi(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uint64_t>(p) >> 32); }

// Arguments the table gives as one record start it at an 8-byte position, each field at its offset.
TEST(GfxCommandStreamTest, RecordPayloadsHaveTheTablesBytes)
{
    {
        ClientFixture f(kGfxThreadingModeThreaded);
        GfxDeviceClient& c = *f.client;
        ASSERT_TRUE(c.BeginRecording());
        c.SetStereoConstantBuffers(1, 2, 3, 64);
        c.BeginDynamicBatching(3, 7, 24, nullptr, 100, 200, 1);
        c.RegisterNativeTexture(9, 0x1122334455, 2);
        c.WaitForAsyncResourceUpload(5, nullptr, 6, 7);
        // The surface-flags record is 16 bytes: the next command starts after its 4 padding bytes.
        RenderSurfaceBase* surface = c.GetBackBufferColorSurface();
        c.SetSurfaceFlags(surface, 0x55);
        c.SetStereoTarget(1);
        ExpectWords(RecordedBytes(c), {10040, kPad, 1, 2, 3, kPad, 64, 0,                          //
                                          10046, kPad, 3, 7, 24, kPad, 0, 0, 100, 0, 200, 0, 1, kPad, //
                                          10073, kPad, 9, kPad, 0x22334455, 0x11, 2, kPad,             //
                                          10193, 5, 0, 0, 6, 0, 7,                                     //
                                          10071, Lo(surface), Hi(surface), 0x55, kPad, 10176, 1});
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.EndRecording(&list));
        list->Release();
        f.Drain();
    }
    // The operations that wait carry their result slot as the record's last field.
    ThreadedStreamBuffer buffer(ThreadedStreamBuffer::kModeGrowable, 0, kMemTempAlloc);
    GfxStreamWriter writer(buffer);
    SparseTextureInfo info = {};
    bool captured = false;
    uint8_t pixels[4] = {};
    const Matrix4x4f world = Matrix4x4f::identity;
    DynamicBatchVertexData vertices = {};
    vertices.channels[7] = VertexChannelDesc{0, 99, 0, 4};
    vertices.streams[0].stride = 36;
    const uint16_t indices[3] = {0, 1, 2};
    int32_t id = 10082;
    writer.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::CreateSparseTexture), 10082> sparse;
    sparse.Set(7, 64, 32, 5, 3);
    sparse.result = &info;
    sparse.Transfer(writer);
    id = 10101;
    writer.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::CaptureScreenshot), 10101> capture;
    capture.Set(1, 2, 3, 4, pixels);
    capture.result = &captured;
    capture.Transfer(writer);
    id = 10047;
    writer.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::DynamicBatchMesh), 10047> mesh;
    mesh.Set(world, vertices, 11, 12, indices, 13, 14, 15);
    mesh.Transfer(writer);
    // Not a record, but the table's order: buffer, size, offset, then the destination.
    id = 10154;
    writer.Item(id);
    GfxCmdGetComputeBufferData readback = {21, 48, 16, pixels};
    readback.Transfer(writer);
    // The resource resolution's record is 40 bytes: four pointers, then the pre-resolved byte at 32.
    alignas(8) uint8_t kernelStorage[8], constantsStorage[8], parametersStorage[8];
    ComputeKernelRecord& kernel = *reinterpret_cast<ComputeKernelRecord*>(kernelStorage);
    ComputeConstantBufferList& constants = *reinterpret_cast<ComputeConstantBufferList*>(constantsStorage);
    ComputeParameterList& parameters = *reinterpret_cast<ComputeParameterList*>(parametersStorage);
    const ComputeProgramHandle program = reinterpret_cast<ComputeProgramHandle>(&info);
    id = 10162;
    writer.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::ResolveComputeProgramResources), 10162> resolve;
    resolve.Set(program, kernel, constants, parameters, true);
    resolve.Transfer(writer);
    id = 10176;
    writer.Item(id);
    const uint8_t* p = static_cast<const uint8_t*>(buffer.GetReadBufferPointer());
    const std::vector<uint8_t> bytes(p, p + buffer.GetCurrentSize());
    ASSERT_EQ(bytes.size(), 40u + 40u + 8u + 200u + 32u + 48u + 4u);
    ExpectWords(std::vector<uint8_t>(bytes.begin() + 288, bytes.begin() + 320), {10154, 21, 48, 0, 16, 0, Lo(pixels), Hi(pixels)});
    ExpectWords(std::vector<uint8_t>(bytes.begin() + 320, bytes.end()), {10162, kPad, Lo(program), Hi(program), Lo(&kernel), Hi(&kernel), Lo(&constants),
                                                                            Hi(&constants), Lo(&parameters), Hi(&parameters), 1, kPad, 10176});
    ExpectWords(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 80),
        {10082, kPad, 7, 64, 32, 5, 3, kPad, Lo(&info), Hi(&info), 10101, kPad, 1, 2, 3, 4, Lo(pixels), Hi(pixels), Lo(&captured), Hi(&captured)});
    const uint8_t* rec = bytes.data() + 88;
    uint32_t word;
    EXPECT_EQ(rec[64 + 28 + 1], 99u) << "the vertex data record at 64: the tangent channel's offset";
    EXPECT_EQ(rec[64 + 32 + 10], 36u) << "the first stream's stride after the eight channels";
    const uint32_t rest[] = {11, 12, Lo(indices), Hi(indices), 13, 14, 15};
    for (size_t i = 0; i < 7; ++i)
    {
        memcpy(&word, rec + 168 + 4 * i, 4);
        EXPECT_EQ(word, rest[i]) << "argument word " << i << " from 168";
    }

    // The reader takes the same fields back.
    ThreadedStreamBuffer view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    GfxStreamReader reader(view);
    reader.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::CreateSparseTexture), 10082> sparseBack;
    sparseBack.Transfer(reader);
    EXPECT_EQ(sparseBack.result, &info);
    EXPECT_EQ(std::get<4>(sparseBack.args), 3);
    reader.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::CaptureScreenshot), 10101> captureBack;
    captureBack.Transfer(reader);
    EXPECT_EQ(captureBack.result, &captured);
    EXPECT_EQ(std::get<4>(captureBack.args), pixels);
    reader.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::DynamicBatchMesh), 10047> meshBack;
    meshBack.Transfer(reader);
    EXPECT_EQ(std::get<4>(meshBack.args), indices);
    EXPECT_EQ(std::get<7>(meshBack.args), 15u);
}

// A waiting operation's answer comes back through the slot inside its record.
struct AnsweringDevice : TraceGfxDevice
{
    SparseTextureInfo CreateSparseTexture(TextureID, int32_t width, int32_t height, int32_t, int32_t) override { return {width / 2, height / 2}; }
    bool CaptureScreenshot(int32_t left, int32_t, int32_t, int32_t, uint8_t* rgba) override
    {
        rgba[0] = static_cast<uint8_t>(left);
        return true;
    }
    void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t size, size_t offset) override
    {
        memset(destination, static_cast<int>(buffer + offset), size);
    }
};

TEST(GfxDeviceClientTest, ThreadedWaitingRecordsReturnTheirAnswers)
{
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, OrvixNew<AnsweringDevice>(kMemGfxDevice));
    const SparseTextureInfo info = f.client->CreateSparseTexture(1, 64, 32, 4, 1);
    EXPECT_EQ(info.tileWidth, 32);
    EXPECT_EQ(info.tileHeight, 16);
    uint8_t pixels[4] = {};
    EXPECT_TRUE(f.client->CaptureScreenshot(9, 0, 1, 1, pixels));
    EXPECT_EQ(pixels[0], 9);
    f.client->GetComputeBufferData(3, pixels, 4, 2);
    EXPECT_EQ(pixels[3], 5);
}

// Calls every recorded operation that passes its arguments as they are, with the values of a seed.
void CallEveryArgumentCommand(GfxDevice& device)
{
    alignas(16) static unsigned char dummy[256];
    auto value = [](auto* tag, int32_t i) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if constexpr (std::is_pointer_v<T> || std::is_function_v<std::remove_pointer_t<T>>)
            return T();
        else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
            return static_cast<T>(i % 3);
        else
        {
            // Records that hold objects stay zero; plain ones carry the seed.
            T t;
            memset(static_cast<void*>(&t), 0, sizeof(T));
            if constexpr (std::is_same_v<T, Matrix4x4f> || std::is_same_v<T, RectInt> || std::is_same_v<T, ColorRGBA> || std::is_same_v<T, GfxTextureSamplingSettings>)
                memcpy(static_cast<void*>(&t), &i, sizeof(i));
            return t;
        }
    };
    auto call = [&](auto method, int32_t seed) {
        using Payload = GfxArgsPayload<decltype(method)>;
        if constexpr (!Payload::kWaits)
        {
            [&]<class Ret, class... P>(Ret (GfxDevice::*m)(P...)) {
                int32_t i = seed;
                auto arg = [&](auto tag) -> decltype(auto) {
                    using Param = typename decltype(tag)::type;
                    using Bare = std::remove_cvref_t<Param>;
                    static Bare storage;
                    storage = value(static_cast<Bare*>(nullptr), ++i);
                    if constexpr (std::is_reference_v<Param>)
                        return static_cast<Param>(storage);
                    else
                        return storage;
                };
                (void)arg;
                (device.*m)(arg(std::type_identity<P>{})...);
            }(method);
        }
    };
    (void)dummy;
// Operations with payloads or client work of their own have their own tests; the sheet operations
// travel by address and wait.
#define GFX_SCRIPT_SKIP_CopyRenderSurfaceDesc ~, 1
#define GFX_SCRIPT_SKIP_AllocRenderSurface ~, 1
#define GFX_SCRIPT_SKIP_DeallocRenderSurface ~, 1
#define GFX_SCRIPT_SKIP_CreateColorSurface ~, 1
#define GFX_SCRIPT_SKIP_CreateDepthSurface ~, 1
#define GFX_SCRIPT_SKIP_DestroyRenderSurfacePlatform ~, 1
#define GFX_SCRIPT_SKIP_DiscardContents ~, 1
#define GFX_SCRIPT_SKIP_CreateBuffer ~, 1
#define GFX_SCRIPT_SKIP_UpdateBuffer ~, 1
#define GFX_SCRIPT_SKIP_EndBufferWrite ~, 1
#define GFX_SCRIPT_SKIP_DeleteBuffer ~, 1
#define GFX_SCRIPT_SKIP_DeleteGPUSkinPoseBuffer ~, 1
#define GFX_SCRIPT_SKIP_BeginBufferWrite ~, 1
// Geometry jobs are scheduled and completed by the client (their own test below).
#define GFX_SCRIPT_SKIP_ScheduleGeometryJobs ~, 1
#define GFX_SCRIPT_SKIP_PutGeometryJobFence ~, 1
#define GFX_SCRIPT_SKIP_SetBackBufferColorDepthSurface ~, 1
#define GFX_SCRIPT_SKIP_CreateBlendState ~, 1
#define GFX_SCRIPT_SKIP_CreateDepthState ~, 1
#define GFX_SCRIPT_SKIP_CreateStencilState ~, 1
#define GFX_SCRIPT_SKIP_CreateRasterState ~, 1
#define GFX_SCRIPT_SKIP_SetTextures ~, 1
#define GFX_SCRIPT_SKIP_DrawBuffers ~, 1
#define GFX_SCRIPT_SKIP_UpdateConstantBuffer ~, 1
#define GFX_SCRIPT_SKIP_SetShaderResourceList ~, 1
#define GFX_SCRIPT_SKIP_UploadTexture2D ~, 1
#define GFX_SCRIPT_SKIP_SetShadersMainThread ~, 1
#define GFX_SCRIPT_SKIP_InsertCPUFence ~, 1
#define GFX_SCRIPT_SKIP_AcquireThreadOwnership ~, 1
#define GFX_SCRIPT_SKIP_ReleaseThreadOwnership ~, 1
#define GFX_SCRIPT_SKIP_FinishRendering ~, 1
#define GFX_SCRIPT_SKIP_BeginRenderPassImpl ~, 1
#define GFX_SCRIPT_SKIP_NextSubPassImpl ~, 1
#define GFX_SCRIPT_SKIP_EndRenderPassImpl ~, 1
#define GFX_SCRIPT_SKIP_PresentFrame ~, 1
#define GFX_SCRIPT_SKIP_SetTextureName ~, 1
#define GFX_SCRIPT_SKIP_SetRenderSurfaceName ~, 1
#define GFX_SCRIPT_SKIP_SetBufferName ~, 1
#define GFX_SCRIPT_SKIP_SetGpuProgramName ~, 1
#define GFX_SCRIPT_SKIP_SetComputeProgramName ~, 1
#define GFX_SCRIPT_SKIP_SetShaderPropertiesCopied ~, 1
#define GFX_SCRIPT_SKIP_SetShaderPropertiesShared ~, 1
#define GFX_SCRIPT_SKIP_IssuePluginCustomBlit ~, 1
#define GFX_SCRIPT_SKIP_IssuePluginCustomTextureUpdate ~, 1
#define GFX_SCRIPT_SKIP_UpdateComputeResources ~, 1
// A dispatch without its program records nothing (the compute test below gives it one).
#define GFX_SCRIPT_SKIP_BeginComputeDispatch ~, 1
#define GFX_SCRIPT_SKIP_DispatchComputeProgram ~, 1
#define GFX_SCRIPT_SKIP_DispatchComputeProgramIndirect ~, 1
// The worker answers it from its own copy of the statistics; the real device is not called.
#define GFX_SCRIPT_SKIP_SynchronizeStats ~, 1
// The worker drops the handed-over reference itself (tested alone).
#define GFX_SCRIPT_SKIP_ReleaseAsyncCommandArg ~, 1
// The worker binds through the base binding, missing surfaces taking the back buffer's (tested alone).
#define GFX_SCRIPT_SKIP_SetRenderTargetsImpl ~, 1
#define GFX_SCRIPT_CALL_0(Name, Id) call(&GfxDevice::Name, Id);
#define GFX_SCRIPT_CALL_1(Name, Id)
#define GFX_SCRIPT_CALL(Name, Id) GFX_PP_CAT(GFX_SCRIPT_CALL_, GFX_PP_PROBE(GFX_SCRIPT_SKIP_##Name))(Name, Id)
#define GFX_SCRIPT_REC(Name, Id) GFX_PP_IF_COMMAND(Id, GFX_SCRIPT_CALL(Name, Id), )
#define GFX_SCRIPT_REC_IF_REC(Client, Name, Id) GFX_PP_CAT(GFX_SCRIPT_IF_, Client)(Name, Id)
#define GFX_SCRIPT_IF_REC(Name, Id) GFX_SCRIPT_REC(Name, Id)
#define GFX_SCRIPT_IF_FWD(Name, Id)
#define GFX_SCRIPT_IF_LOCAL(Name, Id)
#define GFX_SCRIPT_IF_SHARED(Name, Id)
#define GFX_SCRIPT_IF_IGNORE(Name, Id)
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_SCRIPT_REC_IF_REC(Client, Name, Id)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
}

std::string DirectLog()
{
    TraceGfxDevice direct;
    CallEveryArgumentCommand(direct);
    return direct.GetLog();
}

// The same calls give one log directly, through a display list replayed on one thread and through the
// threaded ring.
TEST(GfxCommandStreamTest, ThreadedRingAndDisplayListReplayEveryCommandAsDirectCalls)
{
    const std::string expected = DirectLog();
    ASSERT_GT(expected.size(), 1000u);
    {
        // Without a render thread the operations only a render thread records run at once; the recording
        // runs the rest once when it ends and, holding commands that cannot repeat (destructions among
        // them), is not kept.
        std::set<std::string> threadOnly;
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) \
    if (std::string(#When) == "T")                               \
        threadOnly.insert(#Name);
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
        std::string atOnce, atEnd;
        std::istringstream lines(expected);
        for (std::string line; std::getline(lines, line);)
            (threadOnly.count(line.substr(0, line.find('('))) ? atOnce : atEnd) += line + "\n";
        ASSERT_FALSE(atOnce.empty());
        ClientFixture f(kGfxThreadingModeNonThreaded);
        f.trace->ClearLog();
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(f.client->BeginRecording());
        CallEveryArgumentCommand(*f.client);
        EXPECT_EQ(f.trace->GetLog(), atOnce);
        EXPECT_FALSE(f.client->EndRecording(&list));
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(f.trace->GetLog(), atOnce + atEnd);
    }
    {
        ClientFixture f(kGfxThreadingModeThreaded);
        f.trace->ClearLog();
        CallEveryArgumentCommand(*f.client);
        f.Drain();
        std::string log = f.trace->GetLog();
        const std::string finish = "FinishRendering()\n";
        ASSERT_GE(log.size(), finish.size());
        EXPECT_EQ(log.substr(log.size() - finish.size()), finish);
        EXPECT_EQ(log.substr(0, log.size() - finish.size()), expected);
    }
}

// A checking device: what arrives through the stream against what was sent.
struct UploadCheck : TraceGfxDevice
{
    std::vector<std::vector<uint8_t>> uploads;
    void UploadTexture2D(TextureID, int32_t, const uint8_t* data, int32_t size, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t) override
    {
        uploads.emplace_back(data, data + size);
    }
};

TEST(GfxCommandStreamTest, ThreadedBlocksGoInPlaceUpToHalfTheRingAndStreamBeyond)
{
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, 4096u);
    UploadCheck* real = OrvixNew<UploadCheck>(kMemGfxDevice);
    client->AttachRealDevice(real);
    ASSERT_TRUE(client->StartWorkerThread());
    std::mt19937 random(17);
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t size : {2048u, 2049u, 100u, 9000u, 2044u, 4096u, 1u})
    {
        std::vector<uint8_t> data(size);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(random());
        client->UploadTexture2D(1, 2, data.data(), static_cast<int32_t>(size), 1, 1, 4, 1, 0, 0);
        sent.push_back(std::move(data));
    }
    client->FinishRendering();
    EXPECT_EQ(real->uploads, sent);
    OrvixDelete(client, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

// The ring's wire form at the boundary, which the data alone does not show (both sides could agree on a
// wrong one): a block of exactly half the ring lies in place after its header; four bytes more go as a
// length word and chunks of at most 4096 bytes. No render thread runs, so the ring keeps what was written.
TEST(GfxCommandStreamTest, RingBlocksStreamOnlyPastHalfTheRing)
{
    constexpr uint32_t kRing = 8192;
    struct Case
    {
        uint32_t size;
        bool streamed;
    };
    for (const Case c : {Case{kRing / 2, false}, Case{kRing / 2 + 4, true}})
    {
        SCOPED_TRACE(c.size);
        SetGfxThreadingMode(kGfxThreadingModeThreaded);
        GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, kRing);
        std::vector<uint8_t> pixels(c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            pixels[i] = static_cast<uint8_t>(i * 13 + 1);
        client->UploadTexture2D(1, 2, pixels.data(), static_cast<int32_t>(c.size), 1, 1, 4, 1, 0, 9);
        const uint8_t* ring = static_cast<const uint8_t*>(client->CurrentStream().GetReadBufferPointer());
        EXPECT_EQ(std::vector<uint8_t>(ring, ring + 40), Bytes({10075, 1, 2, c.size, 1, 1, 4, 1, 0, 9}));
        const uint8_t* data = ring + 40;
        if (c.streamed)
        {
            EXPECT_EQ(std::vector<uint8_t>(data, data + 4), Bytes({c.size}));
            // The first chunk, then the rest at once after it (every chunk is a multiple of 4).
            EXPECT_EQ(std::vector<uint8_t>(data + 4, data + 4 + 4096), std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4096));
            EXPECT_EQ(std::vector<uint8_t>(data + 4 + 4096, data + 4 + c.size), std::vector<uint8_t>(pixels.begin() + 4096, pixels.end()));
            EXPECT_EQ(client->CurrentStream().GetUnsubmittedSize(), 0u);
        }
        else
        {
            EXPECT_EQ(std::vector<uint8_t>(data, data + c.size), pixels);
            EXPECT_EQ(client->CurrentStream().GetUnsubmittedSize(), 0u) << "an in-place block publishes itself";
        }
        OrvixDelete(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
}

// An upload that names a size but gives no pixels reaches the device as that many zeroes, whichever way
// its block travels: in place, streamed, as an address, or inside a display list.
TEST(GfxCommandStreamTest, BlocksWithoutBytesCarryZeroesOfTheirSize)
{
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, 4096u);
    UploadCheck* real = OrvixNew<UploadCheck>(kMemGfxDevice);
    client->AttachRealDevice(real);
    ASSERT_TRUE(client->StartWorkerThread());
    std::vector<std::vector<uint8_t>> sent;
    const struct
    {
        int32_t size;
        uint32_t flags;
    } uploads[] = {{100, 0}, {3000, 0}, {64, kUploadTextureByAddress}};
    for (const auto& upload : uploads)
    {
        client->UploadTexture2D(1, 2, nullptr, upload.size, 1, 1, 4, 1, upload.flags, 0);
        sent.emplace_back(static_cast<size_t>(upload.size), 0);
    }
    ASSERT_TRUE(client->BeginRecording());
    client->UploadTexture2D(1, 2, nullptr, 40, 1, 1, 4, 1, kUploadTextureByAddress, 0);
    sent.emplace_back(40, 0);
    GfxDisplayList* list = nullptr;
    EXPECT_FALSE(client->EndRecording(&list)); // an upload runs once
    client->FinishRendering();
    EXPECT_EQ(real->uploads, sent);
    OrvixDelete(client, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

// The caller may free its pixels as soon as a call returns, also when it asked for them to travel by
// address: the render thread, held back until then, still gets what was given.
struct OwnedBytesCheck : UploadCheck
{
    GfxBuffer buffer{GfxBufferDesc{16, kGfxBufferVertex, 0, 0}};
    GfxBuffer* CreateBuffer(const GfxBufferDesc&, const void*, uint32_t) override { return &buffer; }
    void UpdateBuffer(GfxBuffer*, const void* data, uint32_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uploads.emplace_back(bytes, bytes + 16);
    }
    void DeleteBuffer(GfxBuffer*) override {}
};
Semaphore s_HoldWorker;

// The device behind a client takes the winding that the flipped-target flag makes of the user mode,
// while the client reads back the user's own mode.
TEST(GfxDeviceClientTest, TheRealDeviceTakesTheUserModeCombinedWithTheFlippedTarget)
{
    for (const int32_t mode : {kGfxThreadingModeNonThreaded, kGfxThreadingModeThreaded})
    {
        ClientFixture f(mode);
        f.client->SetUserBackfaceMode(true);
        f.client->SetTargetFlipped(true);
        f.client->SetUserBackfaceMode(false);
        f.client->SetTargetFlipped(false);
        f.Drain();
        std::string log;
        std::istringstream lines(f.trace->GetLog());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("SetUserBackfaceMode", 0) == 0)
                log += line + "\n";
        EXPECT_EQ(log, "SetUserBackfaceMode(true)\nSetUserBackfaceMode(false)\nSetUserBackfaceMode(true)\nSetUserBackfaceMode(false)\n") << mode;
        EXPECT_FALSE(f.client->GetUserBackfaceMode());
        f.client->SetUserBackfaceMode(true);
        EXPECT_TRUE(f.client->GetUserBackfaceMode());
    }
}

TEST(GfxDeviceClientTest, ThreadedUploadsOwnTheirBytesOnceTheCallReturns)
{
    OwnedBytesCheck* real = OrvixNew<OwnedBytesCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    s_HoldWorker.Create();
    GfxBuffer* buffer = f.client->CreateBuffer(GfxBufferDesc{16, kGfxBufferVertex, 0, 0}, nullptr, 0);
    f.client->IssuePluginEvent([](int32_t) { s_HoldWorker.WaitForSignal(); }, 0);
    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t flags : {1u, 3u, 0u})
    {
        std::vector<uint8_t>* pixels = new std::vector<uint8_t>(flags == 3 ? 40000 : 64);
        for (size_t i = 0; i < pixels->size(); ++i)
            (*pixels)[i] = static_cast<uint8_t>(i * 13 + flags);
        f.client->UploadTexture2D(5, 2, pixels->data(), static_cast<int32_t>(pixels->size()), 4, 4, 4, 1, flags, 0);
        sent.push_back(*pixels);
        std::fill(pixels->begin(), pixels->end(), 0xCC); // reused, then freed, before the worker runs
        delete pixels;
    }
    std::vector<uint8_t>* contents = new std::vector<uint8_t>(16, 0x5A);
    f.client->UpdateBuffer(buffer, contents->data(), 1);
    sent.push_back(*contents);
    delete contents;
    s_HoldWorker.Signal();
    f.Drain();
    EXPECT_EQ(real->uploads, sent);
    f.client->DeleteBuffer(buffer);
    f.Drain();
    s_HoldWorker.Destroy();
}

// What a buffer update brings to the real device, and from where.
struct BufferUpdateCheck : TraceGfxDevice
{
    GfxBuffer buffer{GfxBufferDesc{3000, kGfxBufferVertex, 0, 0}};
    std::vector<std::vector<uint8_t>> updates;
    std::vector<const uint8_t*> from;
    GfxBuffer* CreateBuffer(const GfxBufferDesc&, const void*, uint32_t) override { return &buffer; }
    void UpdateBuffer(GfxBuffer*, const void* data, uint32_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        from.push_back(bytes);
        updates.emplace_back(bytes, bytes ? bytes + 3000 : bytes);
    }
    void DeleteBuffer(GfxBuffer*) override {}
};

// A list's buffer update, larger than half the ring and also one sent by address, plays from the list's
// own bytes at every call: a list holds every block in place, which its playback must not take for a
// streamed one or an address.
TEST(GfxDeviceClientTest, ThreadedListsPlayTheirBufferUpdatesFromTheirOwnBytes)
{
    BufferUpdateCheck* real = OrvixNew<BufferUpdateCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 4096, real);
    GfxBuffer* buffer = f.client->CreateBuffer(GfxBufferDesc{3000, kGfxBufferVertex, 0, 0}, nullptr, 0);
    std::vector<std::vector<uint8_t>> sent;
    ASSERT_TRUE(f.client->BeginRecording());
    for (uint32_t flags : {0u, 1u})
    {
        std::vector<uint8_t> contents(3000);
        for (size_t i = 0; i < contents.size(); ++i)
            contents[i] = static_cast<uint8_t>(i * 7 + flags);
        f.client->UpdateBuffer(buffer, contents.data(), flags);
        sent.push_back(contents);
    }
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(f.client->EndRecording(&list));
    ASSERT_NE(list, nullptr);
    f.Drain();
    real->updates.clear();
    real->from.clear();
    f.client->CallDisplayList(list);
    f.client->CallDisplayList(list);
    f.Drain();
    ASSERT_EQ(real->updates.size(), 4u);
    const uint8_t* begin = static_cast<const uint8_t*>(list->GetData());
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(real->updates[i], sent[i % 2]);
        EXPECT_TRUE(real->from[i] >= begin && real->from[i] + 3000 <= begin + list->GetSize()) << "read from the list's bytes";
    }
    list->Release();
    f.client->DeleteBuffer(buffer);
    f.Drain();
}

// What an indirect draw brings to the real device.
struct IndirectDrawCheck : TraceGfxDevice
{
    std::vector<uint32_t> seen; // per draw: primitive, arguments offset, then stride and offset per stream
    void DrawBuffersIndirect(GfxBuffer*, const VertexStreamSource* streams, int32_t count, VertexDeclaration*, uint32_t, int32_t primitive, ComputeBufferID,
        uint32_t argsOffset) override
    {
        seen.push_back(static_cast<uint32_t>(primitive));
        seen.push_back(argsOffset);
        for (int32_t i = 0; i < count; ++i)
            seen.insert(seen.end(), {streams[i].stride, streams[i].offset});
    }
};

// An indirect draw carries its streams by value, as the table lays them out: it records into a display
// list like any draw, and the caller's array may change as soon as the call returns.
TEST(GfxDeviceClientTest, ThreadedIndirectDrawsCarryTheirStreamsByValue)
{
    IndirectDrawCheck* real = OrvixNew<IndirectDrawCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    VertexStreamSource streams[2] = {{nullptr, 32, 4}, {nullptr, 12, 8}};
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.BeginRecording());
    c.DrawBuffersIndirect(nullptr, streams, 2, nullptr, 0x81, 1, 7, 16);
    std::vector<uint8_t> bytes = RecordedBytes(c);
    ASSERT_EQ(bytes.size(), 80u);
    for (size_t undefined : {4, 20}) // before the 8-aligned record, and after the stream count
        memset(&bytes[undefined], 0, 4);
    EXPECT_EQ(bytes, Bytes({10120, 0, 0, 0, 2, 0, 0, 0, 0x81, 1, 7, 16, 0, 0, 32, 4, 0, 0, 12, 8}));
    streams[0].stride = 0;
    ASSERT_TRUE(c.EndRecording(&list));
    c.DrawBuffersIndirect(nullptr, streams + 1, 1, nullptr, 0x81, 3, 7, 32);
    streams[1].stride = 0;
    f.Drain();
    EXPECT_EQ(real->seen, (std::vector<uint32_t>{1, 16, 32, 4, 12, 8, 3, 32, 12, 8}));
    list->Release();
}

// A draw of a mesh with many parts takes every one of its ranges to the render thread, as a direct device
// would draw them.
struct RangeCountCheck : TraceGfxDevice
{
    std::vector<uint32_t> seen; // per draw: the range count, then the index count of its last range
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* ranges, int32_t count, VertexDeclaration*, uint32_t) override
    {
        seen.push_back(static_cast<uint32_t>(count));
        if (count > 0)
            seen.push_back(ranges[count - 1].indexCount);
    }
};

TEST(GfxDeviceClientTest, ThreadedDrawsCarryEveryRange)
{
    RangeCountCheck* real = OrvixNew<RangeCountCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    std::vector<DrawBuffersRange> ranges(1500);
    for (size_t i = 0; i < ranges.size(); ++i)
        ranges[i].indexCount = static_cast<uint32_t>(3 * (i + 1));
    VertexStreamSource stream = {nullptr, 12, 0};
    f.client->DrawBuffers(nullptr, &stream, 1, ranges.data(), 1500, nullptr, 1);
    f.client->DrawBuffers(nullptr, &stream, 1, ranges.data(), 1, nullptr, 1);
    f.Drain();
    EXPECT_EQ(real->seen, (std::vector<uint32_t>{1500, 4500, 1, 3}));
}

// One writer thread and one reader on a 4 KiB ring: items of seeded sizes and alignments, wrapping many
// laps, arrive unchanged and in order.
TEST(GfxCommandStreamTest, StressSeededItemsCrossA4KiBRingBetweenTwoThreads)
{
    ThreadedStreamBuffer ring(ThreadedStreamBuffer::kModeThreaded, 4096, kMemGfxThread);
    constexpr int32_t kItems = 20000;
    struct Reader
    {
        ThreadedStreamBuffer* ring;
        bool ok = true;
        static void* Run(void* self)
        {
            Reader& r = *static_cast<Reader*>(self);
            GfxStreamReader reader(*r.ring);
            std::mt19937 random(5);
            for (int32_t i = 0; i < kItems && r.ok; ++i)
            {
                const uint32_t size = 4 * (1 + random() % 300);
                uint64_t tag = 0;
                reader.Item(tag);
                const uint8_t* bytes = static_cast<const uint8_t*>(size > 1024 ? reader.Stream(size) : reader.Bytes(size));
                r.ok = tag == static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull && bytes && bytes[0] == static_cast<uint8_t>(i) && bytes[size - 1] == static_cast<uint8_t>(i + 1);
                reader.Release();
            }
            return nullptr;
        }
    } reader{&ring};
    Thread thread;
    ASSERT_TRUE(thread.Run(&Reader::Run, &reader));
    GfxStreamWriter writer(ring);
    std::mt19937 random(5);
    std::vector<uint8_t> data(1200);
    for (int32_t i = 0; i < kItems; ++i)
    {
        const uint32_t size = 4 * (1 + random() % 300);
        data[0] = static_cast<uint8_t>(i);
        data[size - 1] = static_cast<uint8_t>(i + 1);
        writer.Item(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull);
        if (size > 1024)
            writer.Stream(data.data(), size);
        else
            writer.Bytes(data.data(), size);
        // Two items at most stay unpublished: together they always fit the ring.
        if (i % 2 == 1)
            writer.Submit();
    }
    writer.Submit();
    thread.WaitForExit(false);
    EXPECT_TRUE(reader.ok);
}

TEST(GfxDeviceClientTest, ThreadedFencesPacingOwnershipAndShutdown)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    // Fences count on from wherever they are, also across the wrap of the 32-bit count.
    const uint32_t first = c.InsertCPUFence();
    c.WaitOnCPUFence(first);
    EXPECT_EQ(c.GetNextCPUFence(), first + 1);
    for (int32_t i = 0; i < 40; ++i)
        c.WaitOnCPUFence(c.InsertCPUFence());
    EXPECT_EQ(f.trace->GetLog().find("InsertCPUFence"), std::string::npos) << "the worker counts fences itself";
    {
        // A fence ahead of the last one inserted is refused at once, not waited for.
        LogCapture log;
        c.WaitOnCPUFence(c.GetNextCPUFence() + 3);
        EXPECT_TRUE(log.Has("CPU fence is invalid or very old!"));
    }
    // The 32-bit count wraps: a fence is done once the completed count is not behind it.
    EXPECT_TRUE(GfxCPUFenceDone(5, 0xFFFFFFFEu));
    EXPECT_FALSE(GfxCPUFenceDone(0xFFFFFFFEu, 5));
    EXPECT_TRUE(GfxCPUFenceDone(7, 7));
    // Half the range away either way counts as passed: neither waited for nor refused.
    EXPECT_TRUE(GfxCPUFenceDone(0x80000000u, 0));
    EXPECT_TRUE(GfxCPUFenceDone(0, 0x80000000u));
    // Both sides number fences alike, and the count passes 0 by: 0 is never a fence.
    EXPECT_EQ(GfxNextCPUFence(0xFFFFFFFFu), 1u);
    EXPECT_EQ(GfxNextCPUFence(0), 1u);
    EXPECT_EQ(GfxNextCPUFence(41), 42u);

    // Two frames: the second BeginFrame waits for the first present.
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        c.BeginFrame();
        c.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        c.EndFrame();
        c.PresentFrameForEye(-1);
    }

    // Nested ownership acts on the outermost pair; in between calls go to the real device at once.
    c.AcquireThreadOwnership();
    c.AcquireThreadOwnership();
    f.trace->ClearLog();
    c.SetStereoTarget(1);
    EXPECT_EQ(f.trace->GetLog(), "SetStereoTarget(1)\n");
    c.ReleaseThreadOwnership();
    c.SetStereoTarget(0);
    EXPECT_EQ(f.trace->GetLog(), "SetStereoTarget(1)\nSetStereoTarget(0)\n");
    c.ReleaseThreadOwnership();
    c.SetStereoTarget(1);
    f.Drain();
    EXPECT_NE(f.trace->GetLog().find("ReleaseThreadOwnership()\nAcquireThreadOwnership()\nSetStereoTarget(1)\nFinishRendering()"), std::string::npos)
        << f.trace->GetLog();
}

// The native-object queries run on the real device from the main thread, which owns it for the call.
TEST(GfxDeviceClientTest, NativeQueriesOwnTheDeviceForTheCall)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    f.Drain();
    f.trace->ClearLog();
    c.GetNativeTexturePointer(7);
    f.Drain();
    const std::string log = f.trace->GetLog();
    const size_t query = log.find("GetNativeTexturePointer(7)\n");
    ASSERT_NE(query, std::string::npos) << log;
    EXPECT_NE(log.rfind("AcquireThreadOwnership()\n", query), std::string::npos) << log;
    EXPECT_EQ(log.find("ReleaseThreadOwnership()\n", query), query + strlen("GetNativeTexturePointer(7)\n")) << log;
}

// Small commands wait for the next publish: that of a publishing command or of a call that waits for the
// render thread.
TEST(GfxDeviceClientTest, ThreadedSmallCommandsReachTheRenderThreadWithTheNextPublishingCommandOrWait)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    struct Case
    {
        const char* name;
        void (*end)(GfxDeviceClient&);
    };
    const Case cases[] = {
        {"publishing command", [](GfxDeviceClient& d) { d.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0); }},
        {"data block", [](GfxDeviceClient& d) {
             const uint8_t pixels[4] = {1, 2, 3, 4};
             d.UploadTexture2D(3, 2, pixels, 4, 1, 1, 4, 1, 0, 0);
         }},
        {"present", [](GfxDeviceClient& d) { d.EndFrame(), d.PresentFrameForEye(-1); }},
        {"fence wait", [](GfxDeviceClient& d) { d.WaitOnCPUFence(d.InsertCPUFence()); }},
        {"ownership", [](GfxDeviceClient& d) { d.AcquireThreadOwnership(), d.ReleaseThreadOwnership(); }},
        {"finish", [](GfxDeviceClient& d) { d.FinishRendering(); }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c.BeginFrame();
        c.SetStereoTarget(1);
        EXPECT_GT(c.CurrentStream().GetUnsubmittedSize(), 0u) << "a small command waits for a publish";
        k.end(c);
        EXPECT_EQ(c.CurrentStream().GetUnsubmittedSize(), 0u);
        if (c.IsInsideFrame())
            c.EndFrame();
    }
    f.Drain();
}

// Each fence the render thread passes signals once, waited for or not; a wait takes signals until its own
// fence is passed, those left by earlier fences among them.
TEST(GfxDeviceClientTest, ThreadedFencesSignalOncePerFence)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    GfxDeviceWorker& worker = *c.GetWorker();
    for (int32_t i = 0; i < 100; ++i)
        c.InsertCPUFence();
    f.Drain();
    int32_t signals = 0;
    while (worker.m_FenceDone.TryWait())
        ++signals;
    EXPECT_EQ(signals, 100);
    for (int32_t round = 0; round < 50; ++round)
    {
        for (int32_t i = 0; i < round % 5; ++i)
            c.InsertCPUFence(); // left for the wait below to run through
        const uint32_t fence = c.InsertCPUFence();
        c.WaitOnCPUFence(fence);
        EXPECT_TRUE(GfxCPUFenceDone(worker.m_CompletedFence.load(), fence)) << round;
        c.WaitOnCPUFence(fence); // already done: returns without a signal
    }
    f.Drain();
}

// A program made while a list is being recorded is made at once, by the real device, and leaves nothing
// in the list.
struct ProgramDevice final : TraceGfxDevice
{
    GpuProgram program;
    int32_t made = 0;
    bool madeOnMainThread = false;
    std::string source;
    GpuProgram* CreateGpuProgram(int32_t, const ProgramSource& text, CreateGpuProgramOutput&) override
    {
        ++made;
        madeOnMainThread = CurrentThreadIsMainThread();
        source.assign(reinterpret_cast<const char*>(text.data), text.size);
        return &program;
    }
};

TEST(GfxDeviceClientTest, ThreadedProgramCreationDuringARecordingIsNotRecorded)
{
    ProgramDevice* real = OrvixNew<ProgramDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    ASSERT_TRUE(c.BeginRecording());
    c.Clear(kGfxClearAll, ColorRGBA(1, 0, 0.5f, 1), 1.0f, 5);
    const uint8_t text[] = "ok";
    CreateGpuProgramOutput output;
    EXPECT_EQ(c.CreateGpuProgram(4, ProgramSource{text, sizeof(text)}, output), &real->program);
    EXPECT_EQ(real->made, 1);
    EXPECT_FALSE(real->madeOnMainThread) << "the render thread keeps the device and makes the program";
    EXPECT_EQ(real->source, std::string("ok", sizeof(text)));
    EXPECT_EQ(f.trace->GetLog().find("ThreadOwnership"), std::string::npos);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    EXPECT_EQ(ListBytes(list), Bytes({10003, 7, F(1), F(0), F(0.5f), F(1), F(1), 5, 10125}));
    list->Release();
    f.Drain();
}

// What the client already knows is not recorded again: a state description seen before, a projection or
// eye mask that does not change, a buffer write of nothing (whose staging block was still the whole buffer).
TEST(GfxDeviceClientTest, KnownStatesAndEmptyWritesRecordNothing)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    GfxBuffer* buffer = c.CreateBuffer(GfxBufferDesc{1024, kGfxBufferVertex, 0, 16}, nullptr, 0);
    GfxBlendStateDesc desc = {};
    desc.targets[0].writeMask = 7;
    ASSERT_TRUE(c.BeginRecording());
    const DeviceBlendState* state = c.CreateBlendState(desc);
    EXPECT_EQ(c.CreateBlendState(desc), state);
    c.SetInvertProjection(c.GetInvertProjection());
    c.SetActiveStereoEyes(c.GetActiveStereoEyes());
    void* staging = c.BeginBufferWrite(buffer, 0, 0);
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(static_cast<ThreadedBuffer*>(buffer)->stagingSize, 1024u);
    memset(staging, 0xAB, 1024);
    c.EndBufferWrite(buffer, 0);
    EXPECT_EQ(static_cast<ThreadedBuffer*>(buffer)->staging, nullptr);
    ExpectWords(RecordedBytes(c), {10008, kPad, Lo(state), Hi(state)});
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    list->Release();
    c.DeleteBuffer(buffer);
}

TEST(GfxDeviceClientTest, ProxiesReachTheirRealObjects)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    GfxBlendStateDesc desc = {};
    desc.targets[0].writeMask = 15;
    const DeviceBlendState* a = c.CreateBlendState(desc);
    EXPECT_EQ(c.CreateBlendState(desc), a);
    RenderSurfaceBase* color = c.CreateRenderColorSurface(4, 32, 16, 1, 1, 2, 0, 0);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(c.GetRenderSurfaceRecordSize(true), 48);
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.colorCount = 1;
    c.SetRenderTargets(setup);
    EXPECT_EQ(c.GetCurrentTargetWidth(), 32);
    f.Drain();
    RenderSurfaceBase* real = c.GetRealRenderSurface(color);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->width, 32);
    EXPECT_EQ(f.trace->GetActiveRenderColorSurface(0), real);
    c.DestroyRenderSurface(color);
    EXPECT_EQ(color, nullptr);

    GfxBufferDesc bufferDesc = {64, kGfxBufferVertex, 0, 16};
    GfxBuffer* buffer = c.CreateBuffer(bufferDesc, nullptr, 0);
    EXPECT_EQ(c.GetLiveBufferCount(), 1);
    void* write = c.BeginBufferWrite(buffer, 0, 0);
    ASSERT_NE(write, nullptr);
    memset(write, 1, 64);
    c.EndBufferWrite(buffer, 64);
    c.DeleteBuffer(buffer);
    EXPECT_EQ(c.GetLiveBufferCount(), 0);
    f.Drain();
}

// While a frame's statistics run the client knows which surfaces were cleared (1), drawn to (2), or left the
// targets with known contents (3); outside a frame nothing changes.
TEST(GfxDeviceClientTest, SurfacesRecordWhatIsKnownOfTheirContentsDuringAFrame)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        ClientFixture f(mode);
        GfxDeviceClient& c = *f.client;
        RenderSurfaceBase* a = c.CreateRenderColorSurface(4, 8, 8, 1, 1, 2, 0, 0);
        RenderSurfaceBase* b = c.CreateRenderColorSurface(5, 8, 8, 1, 1, 2, 0, 0);
        RenderSurfaceBase* depth = c.CreateRenderDepthSurface(6, 8, 8, 1, 1, 2, 1, 0);
        ASSERT_TRUE(a && b && depth);
        auto state = [](RenderSurfaceBase* s) { return static_cast<ClientDeviceRenderSurface*>(s)->contentsState; };
        RenderTargetSetup setup = {};
        setup.color[0] = a;
        setup.colorCount = 1;
        setup.depth = depth;
        c.SetRenderTargets(setup);
        c.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(state(a), 0) << "no frame: nothing recorded";
        c.BeginFrameStats();
        c.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(state(a), 1);
        EXPECT_EQ(state(depth), 0);
        c.Clear(kGfxClearStencil, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(state(depth), 1);
        c.BeforeDrawCall();
        EXPECT_EQ(state(a), 2);
        EXPECT_EQ(state(depth), 2);
        setup.color[0] = b;
        c.SetRenderTargets(setup);
        EXPECT_EQ(state(a), 3) << "left the targets";
        EXPECT_EQ(state(depth), 2) << "still a target";
        EXPECT_EQ(state(b), 0);
        c.IgnoreNextUnresolveOnSurface(a);
        EXPECT_EQ(state(a), 0);
        c.ImmediateBegin(0, 1);
        c.ImmediateEnd();
        EXPECT_EQ(state(b), 2) << "an immediate draw draws to the targets";
        c.EndFrameStats();
        f.Drain();
        for (RenderSurfaceBase* s : {a, b, depth})
            c.DestroyRenderSurface(s);
        f.Drain();
    }
}

// The real device maps its own buffer, on the thread that drives it, and the job writes into that mapping.
struct WriteRecordingDevice : TraceGfxDevice
{
    struct Buffer : GfxBuffer
    {
        explicit Buffer(const GfxBufferDesc& desc) : GfxBuffer(desc) {}
    };
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void*, uint32_t) override { return new Buffer(desc); }
    void DeleteBuffer(GfxBuffer* buffer) override { delete static_cast<Buffer*>(buffer); }
    std::vector<uint8_t> storage = std::vector<uint8_t>(64);
    std::vector<GfxBuffer*> written;
    std::vector<uint8_t> received;
    ThreadId mappedOn = {};
    void* BeginBufferWrite(GfxBuffer* buffer, size_t, size_t) override
    {
        written.push_back(buffer);
        mappedOn = CurrentThreadId();
        return storage.data();
    }
    void EndBufferWrite(GfxBuffer*, size_t bytes) override { received.assign(storage.begin(), storage.begin() + static_cast<ptrdiff_t>(bytes)); }
};
void FillWithSevens(void* output)
{
    GeometryJobOutput* out = static_cast<GeometryJobOutput*>(output);
    if (out->vertices)
        memset(out->vertices, 7, out->vertexSize);
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

TEST(GfxDeviceClientTest, GeometryJobsFillTheClientsBuffersThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        WriteRecordingDevice* real = OrvixNew<WriteRecordingDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        GfxBuffer* buffer = c.CreateBuffer(GfxBufferDesc{64, kGfxBufferVertex, 1, 16}, nullptr, 0);
        GeometryJobOutput out = {};
        GeometryJobInstruction job = {1, buffer, 0, 64, nullptr, 0, 0, &out};
        c.ScheduleGeometryJobs(&FillWithSevens, &job, 1);
        c.PutGeometryJobFence(2); // never scheduled
        c.PutGeometryJobFence(1);
        f.Drain();
        EXPECT_EQ(out.vertices, real->storage.data()) << mode << ": the job writes into the real device's mapping";
        ASSERT_EQ(real->written.size(), 1u) << mode;
        EXPECT_EQ(real->written[0], static_cast<ThreadedBuffer*>(buffer)->real) << mode;
        EXPECT_EQ(real->received, std::vector<uint8_t>(64, 7)) << mode;
        if (mode == kGfxThreadingModeThreaded)
        {
            EXPECT_FALSE(pthread_equal(real->mappedOn, CurrentThreadId())) << "mapped on the render thread";
            EXPECT_EQ(Occurrences(real->GetLog(), "PutGeometryJobFence("), 1u) << "a fence the client never scheduled is not recorded";
        }
        static_cast<ThreadedBuffer*>(buffer)->real = nullptr;
        c.DeleteBuffer(buffer);
        f.Drain();
    }
}

// A device that has no back buffer until its first frame, as one that adopts its drawable then: the
// client's back-buffer records, taken when it attached, resolve to the surfaces the device has by the time
// the render thread sets the targets.
struct LateBackBufferDevice : TraceGfxDevice
{
    RenderSurfaceBase* lateColor;
    RenderSurfaceBase* lateDepth;
    LateBackBufferDevice() : lateColor(std::exchange(m_BackBufferColor, nullptr)), lateDepth(std::exchange(m_BackBufferDepth, nullptr)) {}
    ~LateBackBufferDevice() override
    {
        m_BackBufferColor = lateColor;
        m_BackBufferDepth = lateDepth;
    }
    void BeginFrame() override
    {
        TraceGfxDevice::BeginFrame();
        m_BackBufferColor = lateColor;
        m_BackBufferDepth = lateDepth;
    }
};

TEST(GfxDeviceClientTest, ThreadedTargetsResolveToABackBufferMadeAfterAttaching)
{
    LateBackBufferDevice* real = OrvixNew<LateBackBufferDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    EXPECT_EQ(f.client->GetRealRenderSurface(f.client->GetBackBufferColorSurface()), nullptr);
    f.client->BeginFrame();
    f.client->SetBackBufferActive();
    f.Drain();
    EXPECT_EQ(real->GetActiveRenderColorSurface(0), real->lateColor);
    EXPECT_EQ(real->GetActiveRenderDepthSurface(), real->lateDepth);
    f.client->EndFrame();
    f.Drain();
}

// A real surface that could not be made marks the client's record too; targets bound on the render thread
// go through the base binding, a missing depth taking the back buffer's.
struct FailingSurfaceDevice : TraceGfxDevice
{
    bool CreateColorSurface(RenderSurfaceBase*, int32_t) override { return false; }
};

TEST(GfxDeviceClientTest, ThreadedFailedSurfacesAndTargetsWithoutDepth)
{
    FailingSurfaceDevice* real = OrvixNew<FailingSurfaceDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    RenderSurfaceBase* color = f.client->CreateRenderColorSurface(f.client->CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    ASSERT_NE(color, nullptr);
    f.Drain();
    EXPECT_NE(color->flags & kSurfaceCreateFailed, 0u);
    RenderSurfaceBase* realColor = f.client->GetRealRenderSurface(color);
    ASSERT_NE(realColor, nullptr);
    EXPECT_NE(realColor->flags & kSurfaceCreateFailed, 0u);
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.colorCount = 1;
    setup.mipLevel = 2;
    setup.cubemapFace = -1;
    f.client->SetRenderTargets(setup);
    f.Drain();
    EXPECT_EQ(real->GetActiveRenderColorSurface(0), realColor);
    EXPECT_EQ(real->GetActiveRenderDepthSurface(), real->GetBackBufferDepthSurface());
    EXPECT_EQ(real->GetActiveMipLevel(), 2);
    f.client->SetBackBufferActive();
    f.client->DestroyRenderSurface(color);
    // No record names no real surface: nothing to destroy, on either side.
    f.client->DestroyRenderSurfacePlatform(nullptr);
    f.Drain();
    ClientFixture direct(kGfxThreadingModeNonThreaded);
    direct.client->DestroyRenderSurfacePlatform(nullptr);
}

// The thread that holds the real device is its owner: the render thread once the main thread gives it
// back, and the main thread again once the worker is gone.
TEST(GfxDeviceClientTest, ThreadedOwnershipFollowsTheRealDevice)
{
    {
        ClientFixture f(kGfxThreadingModeThreaded);
        f.client->AcquireThreadOwnership();
        SetGfxDeviceOwnerThread();
        f.client->ReleaseThreadOwnership();
        f.Drain();
        EXPECT_FALSE(IsGfxDeviceOwnerThread());
    }
    EXPECT_TRUE(IsGfxDeviceOwnerThread());
}

// Starting the render thread hands the device over before it returns: the starting thread, which was the
// owner, has let go of the device, so a program it asks for at once is made by the render thread.
TEST(GfxDeviceClientTest, ThreadedStartReturnsOnceTheRenderThreadOwnsTheDevice)
{
    struct StartDevice final : TraceGfxDevice
    {
        GpuProgram program;
        pthread_t madeOn = {};
        GpuProgram* CreateGpuProgram(int32_t, const ProgramSource&, CreateGpuProgramOutput&) override
        {
            madeOn = pthread_self();
            return &program;
        }
    };
    SetGfxDeviceOwnerThread();
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, 0u, 0u, 0x10000u);
    StartDevice* real = OrvixNew<StartDevice>(kMemGfxDevice);
    client->AttachRealDevice(real);
    ASSERT_TRUE(client->StartWorkerThread());
    EXPECT_FALSE(IsGfxDeviceOwnerThread());
    const uint8_t text[] = "ok";
    CreateGpuProgramOutput output;
    EXPECT_EQ(client->CreateGpuProgram(4, ProgramSource{text, sizeof(text)}, output), &real->program);
    EXPECT_EQ(pthread_equal(real->madeOn, pthread_self()), 0) << "made on the thread that had let go of the device";
    client->FinishRendering();
    OrvixDelete(client, kMemGfxDevice);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

// Pose buffers (and states): the caller gets a proxy at once and every later use reaches the real object
// behind it.
struct PoseDevice final : TraceGfxDevice
{
    struct Pose final : GPUSkinPoseBuffer
    {
    };
    std::vector<GPUSkinPoseBuffer*> made, updated, skinned, deleted;
    int blendState = 0;
    const DeviceBlendState* blendSet = nullptr;
    const DeviceBlendState* CreateBlendState(const GfxBlendStateDesc&) override { return reinterpret_cast<const DeviceBlendState*>(&blendState); }
    void SetBlendState(const DeviceBlendState* state) override { blendSet = state; }
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        made.push_back(new Pose);
        return made.back();
    }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const GPUSkinRecord&) override { updated.push_back(buffer); }
    void SkinOnGPU(const GPUSkinningArgs& args) override { skinned.push_back(args.poseBuffer); }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override
    {
        deleted.push_back(buffer);
        delete buffer;
    }
};

TEST(GfxDeviceClientTest, PoseBuffersAndStatesReachTheirRealObjectsThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        PoseDevice* real = OrvixNew<PoseDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GPUSkinPoseBuffer* proxy = f.client->CreateGPUSkinPoseBuffer();
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->GetBoneCapacity(), 0);
        // The proxy answers the new capacity at once, before the render thread has run the update.
        GPUSkinRecord skin = {};
        skin.boneCount = 37;
        f.client->UpdateSkinPoseBuffer(proxy, skin);
        EXPECT_EQ(proxy->GetBoneCapacity(), 37);
        f.Drain();
        GPUSkinningArgs args = {};
        args.poseBuffer = proxy;
        f.client->SkinOnGPU(args);
        f.client->DeleteGPUSkinPoseBuffer(proxy);
        f.Drain();
        ASSERT_EQ(real->made.size(), 1u);
        EXPECT_NE(real->made[0], proxy);
        EXPECT_EQ(real->updated, real->made);
        EXPECT_EQ(real->skinned, real->made);
        EXPECT_EQ(real->deleted, real->made);

        const GfxBlendStateDesc desc = {};
        f.client->SetBlendState(f.client->CreateBlendState(desc));
        f.Drain();
        EXPECT_EQ(real->blendSet, reinterpret_cast<const DeviceBlendState*>(&real->blendState));
    }
}

// Declarations the device hands out: one per layout (its first channel's offset tells them apart), and
// the declarations that reach its draws, with the thread that first asked for each.
struct DeclarationDevice final : TraceGfxDevice
{
    int32_t declarations[4] = {};
    std::vector<ThreadId> askedOn;
    std::vector<VertexDeclaration*> drawn;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override
    {
        askedOn.push_back(CurrentThreadId());
        return reinterpret_cast<VertexDeclaration*>(&declarations[channels.channels[0].offset & 3]);
    }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration* declaration, uint32_t) override
    {
        drawn.push_back(declaration);
    }
    void DrawBuffersIndirect(GfxBuffer*, const VertexStreamSource*, int32_t, VertexDeclaration* declaration, uint32_t, int32_t, ComputeBufferID, uint32_t) override
    {
        drawn.push_back(declaration);
    }
};

// The client answers a layout with a proxy of its own at once; the real declaration is asked for on the
// render thread by the first draw that needs it, and every draw of the proxy gets that one.
TEST(GfxDeviceClientTest, VertexDeclarationsAreProxiesRealisedWhereTheDeviceRuns)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        DeclarationDevice* real = OrvixNew<DeclarationDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        SetRenderThreadGfxDevice(real);
        VertexChannelsInfo a = {}, b = {};
        b.channels[0].offset = 1;
        VertexDeclaration* proxyA = f.client->GetVertexDeclaration(a);
        EXPECT_EQ(f.client->GetVertexDeclaration(a), proxyA);
        VertexDeclaration* proxyB = f.client->GetVertexDeclaration(b);
        EXPECT_NE(proxyA, proxyB);
        f.Drain();
        EXPECT_TRUE(real->askedOn.empty()) << "asking the client records nothing";
        const DrawBuffersRange range = {};
        f.client->DrawBuffers(nullptr, nullptr, 0, &range, 1, proxyB, 1);
        f.client->DrawBuffers(nullptr, nullptr, 0, &range, 1, proxyB, 1);
        f.client->DrawBuffersIndirect(nullptr, nullptr, 0, proxyA, 1, kPrimitiveTriangles, 1, 0);
        f.Drain();
        VertexDeclaration* const realA = reinterpret_cast<VertexDeclaration*>(&real->declarations[0]);
        VertexDeclaration* const realB = reinterpret_cast<VertexDeclaration*>(&real->declarations[1]);
        EXPECT_EQ(real->drawn, (std::vector<VertexDeclaration*>{realB, realB, realA}));
        ASSERT_EQ(real->askedOn.size(), 2u) << "once a proxy";
        if (mode == kGfxThreadingModeThreaded)
        {
            EXPECT_FALSE(pthread_equal(real->askedOn[0], CurrentThreadId())) << "made on the render thread";
        }
        SetRenderThreadGfxDevice(nullptr);
    }
}

// Clients share one declaration cache: a second client answers the first one's proxy, which stays while
// any client holds the cache.
TEST(GfxDeviceClientTest, ClientsShareOneVertexDeclarationCache)
{
    VertexChannelsInfo layout = {};
    layout.channels[0].dimension = 3;
    ClientFixture first(kGfxThreadingModeNonThreaded);
    VertexDeclaration* proxy = first.client->GetVertexDeclaration(layout);
    first.client->FlushThreadedResources();
    {
        ClientFixture second(kGfxThreadingModeNonThreaded);
        EXPECT_EQ(second.client->GetVertexDeclaration(layout), proxy);
    }
    EXPECT_EQ(first.client->GetVertexDeclaration(layout), proxy);
    ClientFixture third(kGfxThreadingModeNonThreaded);
    EXPECT_EQ(third.client->GetVertexDeclaration(layout), proxy);
}

// A frame's statistics are timed on the thread that counts them: the main thread's on the client, the render
// thread's on the real device.
std::atomic<double> s_FakeClock{0.0};
TEST(GfxDeviceClientTest, ThreadedFrameStatsTimeEachThread)
{
    SetTimeSinceStartupSource([](void*) { return s_FakeClock.fetch_add(0.5) + 0.5; });
    {
        ClientFixture f(kGfxThreadingModeThreaded);
        f.client->BeginFrameStats();
        f.client->EndFrameStats();
        f.Drain();
        EXPECT_GT(f.client->GetFrameStats().mainThreadTime, 0.0f);
        EXPECT_EQ(f.trace->GetFrameStats().mainThreadTime, 0.0f);
        EXPECT_GT(f.trace->GetFrameStats().renderThreadTime, 0.0f);

        // A frame that ends while the main thread holds the real device is still the main thread's frame.
        f.client->ResetFrameStats();
        f.client->BeginFrameStats();
        f.client->AcquireThreadOwnership();
        f.client->EndFrameStats();
        f.client->ReleaseThreadOwnership();
        EXPECT_GT(f.client->GetFrameStats().mainThreadTime, 0.0f);
        EXPECT_EQ(f.client->GetFrameStats().inFrame, 0);
    }
    SetTimeSinceStartupSource(nullptr);
}

// The client's own reset, save and restore touch only what the main thread counts (its frame time
// included); the render-thread counters it holds are the last synchronised copy, and the device that
// draws gets the command for its own.
TEST(GfxDeviceClientTest, ClientStatsResetAndSaveOnlyTheMainThreadsCounters)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ClientFixture f(mode);
        GfxDeviceStats& stats = f.client->GetFrameStats();
        stats.drawCalls = 7;
        stats.shadowCasters = 3;
        stats.mainThreadTime = 0.5f;
        f.client->SaveStats();
        f.client->ResetFrameStats();
        EXPECT_EQ(stats.drawCalls, 7u);
        EXPECT_EQ(stats.shadowCasters, 0u);
        EXPECT_EQ(stats.mainThreadTime, 0.0f) << "each frame's main-thread time starts from 0";
        stats.drawCalls = 9;
        f.client->RestoreStats();
        EXPECT_EQ(stats.drawCalls, 9u);
        EXPECT_EQ(stats.shadowCasters, 3u);
        EXPECT_EQ(stats.mainThreadTime, 0.5f);
        f.trace->GetFrameStats().drawCalls = 4;
        f.client->ResetFrameStats();
        f.Drain();
        EXPECT_EQ(f.trace->GetFrameStats().drawCalls, 0u) << "the device that draws resets its own";
    }
}

// Time blocked on a full ring is left out of the main thread's frame time: here the writer reports a wait
// of at least 20 ms inside a frame that lasts hardly longer.
TEST(GfxDeviceClientTest, ThreadedFrameTimesLeaveOutTheirWaits)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    const double frameStart = GetTimeSinceStartup();
    f.client->BeginFrameStats();
    EXPECT_EQ(GetGfxClientWaitTicks(), 0u);
    GfxClientWaitTimeCallback(true);
    const uint64_t start = PlatformMonotonicTicks();
    while (MachTicksToNanoseconds(PlatformMonotonicTicks() - start) < 20000000u)
        ThreadYieldProcessor();
    GfxClientWaitTimeCallback(false);
    EXPECT_GE(MachTicksToNanoseconds(GetGfxClientWaitTicks()), 20000000u);
    f.client->EndFrameStats();
    // Bounded by the frame as seen from outside, so a preempted test thread cannot fail it.
    const double frameLength = GetTimeSinceStartup() - frameStart;
    f.Drain();
    EXPECT_LE(f.client->GetFrameStats().mainThreadTime, frameLength - 0.020 + 1e-4);
    EXPECT_GE(f.client->GetFrameStats().mainThreadTime, -0.001f);
}

// What the render thread sees of the caller's plug-in records and compute bindings.
struct CallerDataDevice : TraceGfxDevice
{
    uint8_t blitRecord[32] = {};
    const RenderSurfaceBase* blitDestination = nullptr;
    TextureUpdateParams updateRecord = {};
    std::vector<int32_t> textures, textureBindings, samplers, buffers, uavs, uavFlags;
    std::vector<intptr_t> bufferCounters, uavCounters;
    void IssuePluginCustomBlit(GfxPluginEventAndDataCallback, const PluginCustomBlitParams* params) override
    {
        memcpy(blitRecord, params, 32);
        blitDestination = params->destination;
    }
    void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback, TextureUpdateParams* params) override { updateRecord = *params; }
    void UpdateComputeResources(const ComputeResourceBindings& b) override
    {
        textures.assign(b.textures, b.textures + b.textureCount);
        textureBindings.assign(b.textureBindings, b.textureBindings + b.textureCount);
        samplers.assign(b.samplers, b.samplers + b.samplerCount);
        buffers.assign(b.buffers, b.buffers + b.bufferCount);
        bufferCounters.assign(b.bufferCounters, b.bufferCounters + b.bufferCount);
        uavs.assign(b.uavs, b.uavs + b.uavCount);
        uavFlags.assign(b.uavFlags, b.uavFlags + b.uavCount);
        uavCounters.assign(b.uavCounters, b.uavCounters + b.uavCount);
    }
};

// The caller's records and arrays travel by value: the threaded client does not wait for the render
// thread, the caller overwrites them at once, and the real device still gets what was passed. A blit's
// destination surface reaches the device as its real surface.
TEST(GfxDeviceClientTest, PluginRecordsAndComputeBindingsAreCopiedIntoTheStream)
{
    CallerDataDevice* real = OrvixNew<CallerDataDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    RenderSurfaceBase* surface = c.CreateRenderColorSurface(1, 4, 4, 1, 1, 2, 0, 0);
    f.Drain();

    PluginCustomBlitParams blit = {7, 3, surface, 9, 1, {0, 0}};
    c.IssuePluginCustomBlit(nullptr, &blit);
    memset(&blit, 0xEE, sizeof(blit));
    uint8_t pixels[4] = {};
    TextureUpdateParams update = {pixels, 7, 42, 4, 16, 8, 4};
    c.IssuePluginCustomTextureUpdate(nullptr, &update);
    memset(&update, 0xEE, sizeof(update));

    TextureID textures[2] = {11, 12};
    int32_t textureBindings[2] = {1, 2}, mips[2] = {0, 0};
    uint32_t samplers[1] = {5};
    ComputeBufferID buffers[1] = {21}, uavs[2] = {31, 32};
    int32_t bufferBindings[1] = {3}, uavBindings[2] = {4, 5}, uavFlags[2] = {6, 7};
    intptr_t uavCounters[2] = {40, 41};
    ComputeResourceBindings bindings = {};
    bindings.textureCount = 2, bindings.textures = textures, bindings.textureBindings = textureBindings, bindings.textureMips = mips;
    bindings.samplerCount = 1, bindings.samplers = samplers;
    bindings.bufferCount = 1, bindings.buffers = buffers, bindings.bufferBindings = bufferBindings; // no counters
    bindings.uavCount = 2, bindings.uavs = uavs, bindings.uavBindings = uavBindings, bindings.uavFlags = uavFlags, bindings.uavCounters = uavCounters;
    c.UpdateComputeResources(bindings);
    for (int32_t* a : {textures, textureBindings, bufferBindings, uavBindings, uavFlags, buffers, uavs})
        a[0] = -99;
    samplers[0] = 99, uavCounters[0] = 99;
    f.Drain();

    PluginCustomBlitParams seen;
    memcpy(&seen, real->blitRecord, sizeof(seen));
    EXPECT_EQ(seen.command, 7u);
    EXPECT_EQ(seen.source, 3);
    EXPECT_EQ(seen.commandParam, 9u);
    EXPECT_EQ(real->blitDestination, c.GetRealRenderSurface(surface));
    EXPECT_NE(real->blitDestination, nullptr);
    const TextureUpdateParams& got = real->updateRecord;
    EXPECT_EQ(got.texData, pixels);
    EXPECT_EQ(std::vector<uint32_t>({got.userData, got.textureId, got.format, got.width, got.height, got.rowPitch}),
        std::vector<uint32_t>({7, 42, 4, 16, 8, 4}));
    EXPECT_EQ(real->textures, (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(real->textureBindings, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(real->samplers, (std::vector<int32_t>{5}));
    EXPECT_EQ(real->buffers, (std::vector<int32_t>{21}));
    EXPECT_EQ(real->bufferCounters, (std::vector<intptr_t>{-1}));
    EXPECT_EQ(real->uavs, (std::vector<int32_t>{31, 32}));
    EXPECT_EQ(real->uavFlags, (std::vector<int32_t>{6, 7}));
    EXPECT_EQ(real->uavCounters, (std::vector<intptr_t>{40, 41}));
    c.DestroyRenderSurface(surface);
    f.Drain();
}

// What the render thread's device was asked of render passes, each step with the sub-pass it was at.
struct RenderPassDevice : TraceGfxDevice
{
    std::vector<std::string> steps;
    std::vector<const RenderSurfaceBase*> surfaces;
    std::vector<int32_t> loads, colorOutputs;
    int32_t depthAttachment = -2;
    void BeginRenderPassImpl(const RenderPassSetup& rp) override
    {
        steps.push_back("begin " + std::to_string(m_CurrentSubPass) + " of " + std::to_string(m_SubPassCount));
        for (int32_t a = 0; a < rp.attachmentCount; ++a)
        {
            surfaces.push_back(rp.attachments[a].surface);
            loads.push_back(rp.attachments[a].loadAction);
        }
        for (int32_t p = 0; p < rp.subPassCount; ++p)
            colorOutputs.insert(colorOutputs.end(), rp.subPasses[p].colors, rp.subPasses[p].colors + rp.subPasses[p].colorCount);
        depthAttachment = rp.depthAttachment;
    }
    void NextSubPassImpl() override { steps.push_back("next " + std::to_string(m_CurrentSubPass)); }
    void EndRenderPassImpl() override { steps.push_back("end"); }
};

// A device that runs render passes itself gets the pass through the stream, copied (the caller's arrays
// change at once) and on its real surfaces, and keeps the current sub-pass; without, the client emulates
// the pass with targets and the device sees none.
TEST(GfxDeviceClientTest, NativeRenderPassesReachTheRealDevice)
{
    for (const bool native : {true, false})
    {
        SCOPED_TRACE(native);
        GetGraphicsCaps().hasNativeRenderPasses = native ? 1 : 0;
        RenderPassDevice* real = OrvixNew<RenderPassDevice>(kMemGfxDevice);
        ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        RenderSurfaceBase* color = c.CreateRenderColorSurface(1, 4, 4, 1, 1, 2, 0, 0);
        RenderSurfaceBase* depth = c.CreateRenderDepthSurface(2, 4, 4, 1, 1, 2, 0, 0);
        f.Drain();
        RenderPassAttachment attachments[2] = {};
        attachments[0].surface = color;
        attachments[0].loadAction = 1;
        attachments[1].surface = depth;
        attachments[1].loadAction = 2;
        RenderPassSubPass subPasses[2] = {};
        subPasses[0].colorCount = 1;
        subPasses[1].colorCount = 1;
        subPasses[1].inputCount = 1;
        subPasses[1].inputs[0] = 1;
        const RenderPassSetup setup = {subPasses, 2, attachments, 2, 1};
        c.BeginRenderPass(setup);
        memset(attachments, 0xEE, sizeof(attachments));
        memset(subPasses, 0xEE, sizeof(subPasses));
        c.NextSubPass();
        // Inside the pass the client answers with the subpass's attachments.
        EXPECT_EQ(c.GetActiveRenderColorSurface(0), color);
        EXPECT_EQ(c.GetActiveRenderDepthSurface(), depth);
        EXPECT_EQ(c.GetActiveRenderTargetCount(), 1);
        c.EndRenderPass();
        f.Drain();
        if (native)
        {
            EXPECT_EQ(real->steps, (std::vector<std::string>{"begin 0 of 2", "next 1", "end"}));
            EXPECT_EQ(real->surfaces, (std::vector<const RenderSurfaceBase*>{c.GetRealRenderSurface(color), c.GetRealRenderSurface(depth)}));
            EXPECT_NE(real->surfaces[0], nullptr);
            EXPECT_EQ(real->loads, (std::vector<int32_t>{1, 2}));
            EXPECT_EQ(real->colorOutputs, (std::vector<int32_t>{0, 0}));
            EXPECT_EQ(real->depthAttachment, 1);
        }
        else
            EXPECT_TRUE(real->steps.empty());
        c.DestroyRenderSurface(color);
        c.DestroyRenderSurface(depth);
        f.Drain();
    }
    GetGraphicsCaps().hasNativeRenderPasses = 0;
}

// The first float of every sheet the render thread is given.
struct PerDrawSheetDevice : TraceGfxDevice
{
    std::vector<float> copied, shared;
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override { copied.push_back(sheet.GetFloat(0)); }
    void SetShaderPropertiesShared(const ShaderPropertySheet& sheet) override { shared.push_back(sheet.GetFloat(0)); }
};

// A draw's properties do not make the threaded client wait: a copied sheet reaches the render thread with
// the values it had at the call although the caller changes it straight after, a shared one holds a
// reference until the render thread used it, an empty one sets nothing, and both record into display lists.
TEST(GfxDeviceClientTest, PerDrawSheetsTravelByValueOrReferenceWithoutWaiting)
{
    PerDrawSheetDevice* real = OrvixNew<PerDrawSheetDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    const ShaderPropertyName name = gfxdevicetest::Name("_PerDraw");
    ShaderPropertySheet sheet(kMemShader);
    ShaderPropertySheet* shared = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    ShaderPropertySheet empty(kMemShader);
    shared->SetFloat(name, 0, 7.0f);
    for (float v : {1.0f, 2.0f, 3.0f})
    {
        sheet.SetFloat(name, 0, v);
        c.SetShaderPropertiesCopied(sheet);
    }
    sheet.SetFloat(name, 0, 4.0f);
    c.SetShaderPropertiesShared(*shared);
    EXPECT_GE(shared->GetRefCount(), 1);
    shared->Release(); // the caller's reference; the render thread's keeps the sheet alive
    c.SetShaderPropertiesCopied(empty);
    c.SetShaderPropertiesShared(empty);
    f.Drain();
    EXPECT_EQ(real->copied, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(real->shared, (std::vector<float>{7.0f}));

    LogCapture log;
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.BeginRecording());
    c.SetShaderPropertiesCopied(sheet);
    ASSERT_TRUE(c.EndRecording(&list));
    ASSERT_NE(list, nullptr);
    sheet.SetFloat(name, 0, 5.0f);
    c.CallDisplayList(list);
    list->Release();
    f.Drain();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(real->copied, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 4.0f}));
}

// The first bytes of each upload's pixels as the render thread gets them.
struct UploadDevice : TraceGfxDevice
{
    std::vector<std::vector<uint8_t>> pixels;
    void Keep(const uint8_t* data, size_t size) { pixels.emplace_back(data, data + size); }
    void UploadTextureSubData2D(TextureID, const uint8_t* data, int32_t size, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { Keep(data, size); }
    void UploadTextureCube(TextureID, const uint8_t* data, int32_t size, int32_t, int32_t, int32_t, int32_t, uint32_t) override { Keep(data, size); }
    void UploadTexture3D(TextureID, const uint8_t* data, int32_t size, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) override { Keep(data, size); }
    void UploadTexture2DArray(TextureID, const uint8_t* data, size_t element, int32_t, int32_t, int32_t depth, int32_t, int32_t, uint32_t) override
    {
        Keep(data, element * static_cast<size_t>(depth));
    }
    void UploadTextureCubeArray(TextureID, const uint8_t* data, size_t element, int32_t, int32_t cubes, int32_t, int32_t, uint32_t) override
    {
        Keep(data, element * static_cast<size_t>(cubes) * 6);
    }
    void UploadSparseTextureTile(TextureID, int32_t, int32_t, int32_t, const uint8_t* data, int32_t size, int32_t) override { Keep(data, size); }
};

// Texture uploads carry their pixels in the stream, by value or (upload flag 1) as a copy, so the caller
// may overwrite them at once and the threaded client does not wait.
TEST(GfxDeviceClientTest, TextureUploadsCarryTheirPixels)
{
    UploadDevice* real = OrvixNew<UploadDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    std::vector<uint8_t> pixels(48);
    auto fill = [&](uint8_t v) { std::fill(pixels.begin(), pixels.end(), v); };
    fill(1), c.UploadTextureSubData2D(5, pixels.data(), 16, 0, 0, 0, 2, 2, 4), fill(0xEE);
    fill(2), c.UploadTextureCube(5, pixels.data(), 48, 8, 1, 4, 1, 1), fill(0xEE);
    fill(3), c.UploadTexture3D(5, pixels.data(), 32, 2, 2, 2, 4, 1, 0), fill(0xEE);
    fill(4), c.UploadTexture2DArray(5, pixels.data(), 8, 1, 2, 3, 4, 1, 1), fill(0xEE);
    fill(5), c.UploadTextureCubeArray(5, pixels.data(), 4, 1, 2, 4, 1, 0), fill(0xEE);
    fill(6), c.UploadSparseTextureTile(5, 0, 0, 0, pixels.data(), 12, 4), fill(0xEE);
    f.Drain();
    const std::vector<std::pair<uint8_t, size_t>> expected = {{1, 16}, {2, 48}, {3, 32}, {4, 24}, {5, 48}, {6, 12}};
    ASSERT_EQ(real->pixels.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(real->pixels[i], std::vector<uint8_t>(expected[i].second, expected[i].first)) << i;
}

TEST(GfxDeviceClientTest, ResourceListsLongerThanTheDeviceTakesAreRefused)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    const void* items[17] = {};
    LogCapture log;
    f.client->SetShaderResourceList(1, 17, items);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(f.trace->GetLog().find("SetShaderResourceList"), std::string::npos);
    f.client->SetShaderResourceList(1, 16, items);
    EXPECT_NE(f.trace->GetLog().find("SetShaderResourceList(1, 16"), std::string::npos);
}

// An id the client never records is reported with the command before it, and the replay goes on.
TEST(GfxDeviceClientTest, AnUnknownCommandIsReportedAndTheReplayGoesOn)
{
    ThreadedStreamBuffer list(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    GfxStreamWriter writer(list);
    for (int32_t word : {10087, 10045, 10090, 10088, 10125})
        writer.Item(word);
    writer.Submit();
    TraceGfxDevice* trace = OrvixNew<TraceGfxDevice>(kMemGfxDevice);
    GfxDeviceWorker worker(nullptr);
    worker.SetRealDevice(trace);
    ThreadedStreamBuffer view(list.GetReadBufferPointer(), list.GetCurrentSize());
    GfxStreamReader reader(view);
    LogCapture log;
    EXPECT_TRUE(worker.RunCommands(reader, true));
    EXPECT_EQ(trace->GetLog(), "BeginFrame()\nEndFrame()\n");
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_NE(log.Messages()[0].message.find("Gfx command not handled: 10045 (Last command: 10087)"), std::string::npos);
    // The unknown word is the last command the next report names.
    EXPECT_NE(log.Messages()[1].message.find("Gfx command not handled: 10090 (Last command: 10045)"), std::string::npos);
    // A list's end is a command too.
    worker.ReportUnknownCommand(10045, reader);
    ASSERT_EQ(log.Count(), 3u);
    EXPECT_NE(log.Messages()[2].message.find("(Last command: 10125)"), std::string::npos);
}

// A sub-program's parameter table is handed to the device, which frees it: the command neither waits nor
// signals, so it may be recorded like any other (a list holding it plays once).
TEST(GfxDeviceClientTest, ASubProgramsParametersAreHandedOverWithoutAWait)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    LogCapture log;
    ASSERT_TRUE(f.client->BeginRecording());
    f.client->DestroySubProgram(NewGpuProgramParameters());
    GfxDisplayList* list = nullptr;
    EXPECT_FALSE(f.client->EndRecording(&list));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_NE(f.trace->GetLog().find("DestroySubProgram"), std::string::npos);

    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    GfxStreamWriter writer(stream);
    int32_t id = kGfxCmd_DestroySubProgram;
    writer.Item(id);
    GfxArgsPayload<decltype(&GfxDevice::DestroySubProgram), kGfxCmd_DestroySubProgram> payload;
    payload.Set(NewGpuProgramParameters());
    payload.Transfer(writer);
    id = kGfxCmdEndRecording;
    writer.Item(id);
    writer.Submit();
    GfxDeviceWorker worker(nullptr);
    worker.SetRealDevice(OrvixNew<TraceGfxDevice>(kMemGfxDevice));
    ThreadedStreamBuffer view(stream.GetReadBufferPointer(), stream.GetCurrentSize());
    GfxStreamReader reader(view);
    EXPECT_TRUE(worker.RunCommands(reader, true));
    EXPECT_FALSE(worker.m_CallDone.TryWait()) << "nobody waits for it";
}

// An asynchronous command's argument shared with the render thread: each release drops one reference, on
// the render thread when there is one (where the real device has no part in it), and the last destroys it
// and frees it under its own label.
struct CountedAsyncArg : GfxDeviceAsyncCommandArg
{
    explicit CountedAsyncArg(int32_t* destroyed) : destroyed(destroyed) { label = kMemGfxThread; }
    ~CountedAsyncArg() override { ++*destroyed; }
    int32_t* destroyed;
};

TEST(GfxDeviceClientTest, AnAsyncArgumentGoesWithItsLastReferenceThreadedOrNot)
{
    for (const int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ClientFixture f(mode);
        int32_t destroyed = 0;
        CountedAsyncArg* argument = OrvixNew<CountedAsyncArg>(kMemGfxThread, &destroyed);
        argument->AddRef(); // the job's and the caller's
        f.client->ReleaseAsyncCommandArg(argument);
        f.Drain();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(argument->refCount.load(), 1);
        f.client->ReleaseAsyncCommandArg(argument);
        f.Drain();
        EXPECT_EQ(destroyed, 1);
        if (mode == kGfxThreadingModeThreaded)
        {
            EXPECT_EQ(f.trace->GetLog().find("ReleaseAsyncCommandArg"), std::string::npos);
        }
    }
}

// Shared texture data loses one reference per release and goes with its last one (a leak or a double free
// shows in the sanitizer run).
TEST(GfxDeviceClientTest, SharedTextureDataGoesWithItsLastReferenceThreadedOrNot)
{
    for (const int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ClientFixture f(mode);
        SharedTextureData* data = OrvixNew<SharedTextureData>(kMemTexture, kMemTexture);
        data->refCount.fetch_add(1); // the render thread's and the caller's
        f.client->ReleaseSharedTextureData(data);
        f.Drain();
        EXPECT_EQ(data->refCount.load(), 1);
        f.client->ReleaseSharedTextureData(data);
        f.Drain();
    }
}

// A plug-in event's data with a size lies in the stream and reaches the device in place; with none, the
// pointer that follows is passed as it is.
struct PluginDataDevice : TraceGfxDevice
{
    std::vector<std::pair<int32_t, void*>> events;
    void IssuePluginEventAndData(GfxPluginEventAndDataCallback, int32_t eventId, void* data) override { events.emplace_back(eventId, data); }
};

TEST(GfxDeviceClientTest, APluginEventsDataWithASizeIsReadFromTheStream)
{
    ThreadedStreamBuffer list(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    GfxStreamWriter writer(list);
    int dataByAddress = 0;
    const uint8_t inStream[6] = {1, 2, 3, 4, 5, 6};
    GfxCmdPluginEventAndData sized = {nullptr, 3, sizeof(inStream), const_cast<uint8_t*>(inStream)};
    GfxCmdPluginEventAndData unsized = {nullptr, 4, 0, &dataByAddress};
    writer.Item(int32_t{kGfxCmd_IssuePluginEventAndData});
    sized.Transfer(writer);
    writer.Item(int32_t{kGfxCmd_IssuePluginEventAndData});
    unsized.Transfer(writer);
    writer.Item(int32_t{kGfxCmdEndRecording});
    writer.Submit();
    const uint8_t* start = static_cast<const uint8_t*>(list.GetReadBufferPointer());
    const std::vector<uint8_t> bytes(start, start + list.GetCurrentSize());
    // callback at 8, event at 16, size at 24, the six bytes at 32 padded to 40; the next event's pointer at 72
    ASSERT_EQ(bytes.size(), 84u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.begin() + 38), std::vector<uint8_t>(inStream, inStream + 6));

    PluginDataDevice* device = OrvixNew<PluginDataDevice>(kMemGfxDevice);
    GfxDeviceWorker worker(nullptr);
    worker.SetRealDevice(device);
    ThreadedStreamBuffer view(list.GetReadBufferPointer(), list.GetCurrentSize());
    GfxStreamReader reader(view);
    EXPECT_TRUE(worker.RunCommands(reader, true));
    ASSERT_EQ(device->events.size(), 2u);
    EXPECT_EQ(device->events[0].first, 3);
    EXPECT_EQ(device->events[0].second, static_cast<const uint8_t*>(list.GetReadBufferPointer()) + 32) << "in place";
    EXPECT_EQ(device->events[1].first, 4);
    EXPECT_EQ(device->events[1].second, &dataByAddress);
}

// A buffer write the worker is handed reaches the real buffer only inside it: a range past its end, an
// offset beyond it or one whose sum wraps is reported and dropped, and the commands after it still run.
TEST(GfxDeviceClientTest, TheWorkerDropsBufferWritesOutsideTheRealBuffer)
{
    struct Case
    {
        uint64_t offset, size;
        bool written;
    };
    const Case cases[] = {{0, 64, true}, {48, 16, true}, {48, 32, false}, {65, 0, false}, {~0ull - 7, 16, false}};
    for (const Case& c : cases)
    {
        WriteRecordingDevice* trace = OrvixNew<WriteRecordingDevice>(kMemGfxDevice);
        const GfxBufferDesc desc = {64, kGfxBufferVertex, 0, 16};
        ThreadedBuffer proxy(desc);
        proxy.real = trace->CreateBuffer(desc, nullptr, 0);
        const std::vector<uint8_t> data(static_cast<size_t>(c.size), 3);
        ThreadedStreamBuffer list(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
        GfxStreamWriter writer(list);
        writer.Item(int32_t{10117});
        GfxCmdEndBufferWrite payload = {{&proxy, c.offset, c.size}, data.data()};
        payload.Transfer(writer);
        for (int32_t word : {10087, 10125})
            writer.Item(word);
        writer.Submit();
        GfxDeviceWorker worker(nullptr);
        worker.SetRealDevice(trace);
        ThreadedStreamBuffer view(list.GetReadBufferPointer(), list.GetCurrentSize());
        GfxStreamReader reader(view);
        LogCapture log;
        EXPECT_TRUE(worker.RunCommands(reader, true)) << c.offset;
        EXPECT_EQ(trace->written.size(), c.written ? 1u : 0u) << c.offset;
        EXPECT_EQ(log.Count(), c.written ? 0u : 1u) << c.offset;
        if (!c.written && log.Count() == 1)
        {
            EXPECT_EQ(log.Messages()[0].message, "Illegal offset/size in BeginBufferWrite()");
        }
        EXPECT_NE(trace->GetLog().find("BeginFrame()"), std::string::npos) << c.offset;
        trace->DeleteBuffer(proxy.real);
    }
}

// A dynamic VBO that keeps what reaches it.
struct RecordingVBO : DynamicVBO
{
    std::vector<uint8_t> vertexMemory = std::vector<uint8_t>(4096);
    std::vector<uint16_t> indexMemory = std::vector<uint16_t>(1024);
    std::string log;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    int32_t chunks = 0;
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override
    {
        log += "get " + std::to_string(stride) + " " + std::to_string(vertexCount) + " " + std::to_string(indexCount) + " " + std::to_string(primitiveType) + "\n";
        *handle = DynamicVBOChunkHandle();
        handle->chunk = 100 + chunks++;
        handle->vertices = vertexCount ? vertexMemory.data() : nullptr;
        handle->indices = indexCount ? indexMemory.data() : nullptr;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t v, uint32_t i) override
    {
        log += "release " + std::to_string(handle.chunk) + " " + std::to_string(v) + " " + std::to_string(i) + "\n";
        if (v == 0)
            return;
        vertices.assign(vertexMemory.begin(), vertexMemory.begin() + v * 8);
        indices.assign(indexMemory.begin(), indexMemory.begin() + i);
    }
    void DrawChunk(DynamicVBOChunkHandle& handle, uint32_t required, uint32_t available, VertexDeclaration*,
        const DynamicVBODrawRange* params, int32_t count) override
    {
        log += "draw " + std::to_string(handle.chunk) + " " + std::to_string(required) + " " + std::to_string(available) + " " + std::to_string(count) +
            (params ? " first " + std::to_string(params[0].vertexCount) : std::string()) + "\n";
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};
struct VBODevice : TraceGfxDevice
{
    RecordingVBO* vbo = nullptr;
    DynamicVBO* CreateDynamicVBO() override { return vbo = new RecordingVBO; }
    ~VBODevice() override { delete m_DynamicVBO.exchange(nullptr); }
};

// With the render thread the chunk is main-thread memory whose written part reaches the real dynamic VBO
// on release; without it the real one serves the caller directly. Either way the draw lands on the chunk
// the real buffer gave out.
TEST(GfxDeviceClientTest, ThreadedDynamicVBOShipsWrittenChunksToTheRealOne)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        VBODevice* real = OrvixNew<VBODevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        DynamicVBO* vbo = f.client->GetDynamicVBO();
        ASSERT_NE(vbo, nullptr);
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(vbo->GetChunk(8, 4, 6, kPrimitiveTriangles, &chunk));
        ASSERT_NE(chunk.vertices, nullptr);
        ASSERT_NE(chunk.indices, nullptr);
        std::vector<uint8_t> vertices(32);
        for (size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = static_cast<uint8_t>(i * 7 + 1);
        memcpy(chunk.vertices, vertices.data(), vertices.size());
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        memcpy(chunk.indices, indices, sizeof(indices));
        // An overstated count ships only what the chunk held.
        vbo->ReleaseChunk(chunk, mode == kGfxThreadingModeThreaded ? 9 : 4, 6);
        vbo->DrawChunk(chunk, 1, 3, nullptr, nullptr, 0);
        const DynamicVBODrawRange one = {8, 0, 3, 0, 3};
        vbo->DrawChunk(chunk, 1, 3, nullptr, &one, 1);
        // A chunk released empty is dropped: nothing shipped, nothing drawn.
        DynamicVBOChunkHandle empty;
        ASSERT_TRUE(vbo->GetChunk(8, 4, 0, kPrimitiveTriangles, &empty));
        vbo->ReleaseChunk(empty, 0, 0);
        vbo->DrawChunk(empty, 1, 3, nullptr, nullptr, 0);
        f.Drain();
        ASSERT_NE(real->vbo, nullptr);
        const char* expected = mode == kGfxThreadingModeThreaded
            ? "get 8 4 6 0\nrelease 100 4 6\ndraw 100 1 3 0\ndraw 100 1 3 1 first 3\n"
            : "get 8 4 6 0\nrelease 100 4 6\ndraw 100 1 3 0\ndraw 100 1 3 1 first 3\nget 8 4 0 0\nrelease 101 0 0\ndraw 101 1 3 0\n";
        EXPECT_EQ(real->vbo->log, expected);
        EXPECT_EQ(real->vbo->vertices.size(), 32u);
        EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), real->vbo->vertexMemory.begin()));
        EXPECT_EQ(real->vbo->indices, std::vector<uint16_t>(indices, indices + 6));
    }
}

// The client's chunks are numbered like a main-thread buffer's: one count a frame, from 0 again once the
// main thread has begun its next frame, with that frame as their stamp.
TEST(GfxDeviceClientTest, ThreadedDynamicVBOChunksTakeTheMainThreadNumbering)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    DynamicVBO* vbo = f.client->GetDynamicVBO();
    const uint32_t ended = DynamicVBOBeginMainFrame();
    DynamicVBOChunkHandle a, b;
    ASSERT_TRUE(vbo->GetChunk(4, 3, 0, kPrimitiveTriangles, &a));
    vbo->ReleaseChunk(a, 0, 0);
    ASSERT_TRUE(vbo->GetChunk(4, 3, 0, kPrimitiveTriangles, &b));
    vbo->ReleaseChunk(b, 0, 0);
    EXPECT_EQ(a.chunk, 0);
    EXPECT_EQ(b.chunk, 1);
    EXPECT_EQ(a.frame, (ended + 1) & 0x7FFFFFFFu);
    EXPECT_EQ(b.frame, (ended + 1) & 0x7FFFFFFFu);
}

// Batch jobs scheduled through the client write into the chunk the real dynamic VBO gives on the render
// thread; the client's draw of its reserved handle reaches that chunk only after the jobs are done and it
// is released.
std::atomic<int32_t> s_JobsRun{0};
void FillJob(void* data)
{
    DynamicVBOJobData& job = *static_cast<DynamicVBOJobData*>(data);
    ++s_JobsRun;
    if (!job.vertices || !job.indices)
        return;
    memset(job.vertices, 0x5A, static_cast<size_t>(job.stride) * job.vertexCount);
    for (uint32_t i = 0; i < job.indexCount; ++i)
        job.indices[i] = static_cast<uint16_t>(i);
}
std::atomic<int32_t> s_JobReleases{0};
void ReleaseFillJobs(void*) { ++s_JobReleases; }

TEST(GfxDeviceClientTest, ThreadedBatchJobsFillTheRealChunkBeforeItIsDrawn)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        VBODevice* real = OrvixNew<VBODevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        s_JobsRun = s_JobReleases = 0;
        DynamicVBOJobData jobs[2] = {{nullptr, nullptr, 2, 3, 8, 0}, {nullptr, nullptr, 1, 3, 8, 1}};
        DynamicVBOChunkHandle chunk;
        f.client->ScheduleDynamicVBOGeometryJobs(&FillJob, &ReleaseFillJobs, nullptr, jobs, 2, kPrimitiveTriangles, &chunk);
        const DynamicVBODrawRange draws[2] = {{8, 0, 2, 0, 3}, {8, 16, 1, 6, 3}};
        f.client->GetDynamicVBO()->DrawChunk(chunk, 1, 1, nullptr, draws, 2);
        f.Drain();
        ASSERT_NE(real->vbo, nullptr);
        EXPECT_EQ(real->vbo->log, "get 8 3 6 0\nrelease 100 3 6\ndraw 100 1 1 2 first 2\n");
        EXPECT_EQ(s_JobsRun.load(), 2);
        EXPECT_EQ(s_JobReleases.load(), 1);
        EXPECT_EQ(real->vbo->vertices, std::vector<uint8_t>(24, 0x5A));
        EXPECT_EQ(real->vbo->indices, (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
    }
}

// A lost device recovers on the thread that asked, while it owns the device: the open frame ends first and
// begins again once the device is back; a device that stays lost leaves the frame closed.
struct LostDevice : TraceGfxDevice
{
    bool IsValidState() override { return valid; }
    bool HandleInvalidState() override
    {
        m_Log += "HandleInvalidState()\n";
        valid = recovers;
        return recovers;
    }
    bool valid = false;
    bool recovers = true;
};

TEST(GfxDeviceClientTest, ALostDeviceRecoversOnlyWhileTheCallerOwnsIt)
{
    struct Row
    {
        int32_t mode;
        bool recovers;
        const char* log;
    } const rows[] = {
        {kGfxThreadingModeThreaded, true,
            "EndFrame()\nReleaseThreadOwnership()\nAcquireThreadOwnership()\nHandleInvalidState()\nReleaseThreadOwnership()\nAcquireThreadOwnership()\n"
            "BeginFrame()\n"},
        {kGfxThreadingModeThreaded, false,
            "EndFrame()\nReleaseThreadOwnership()\nAcquireThreadOwnership()\nHandleInvalidState()\nReleaseThreadOwnership()\nAcquireThreadOwnership()\n"},
        {kGfxThreadingModeNonThreaded, true, "EndFrame()\nHandleInvalidState()\nBeginFrame()\n"},
    };
    for (const Row& row : rows)
    {
        LostDevice* lost = OrvixNew<LostDevice>(kMemGfxDevice);
        lost->recovers = row.recovers;
        ClientFixture f(row.mode, 0x10000, lost);
        GfxDeviceClient& c = *f.client;
        c.BeginFrame();
        f.Drain();
        f.trace->ClearLog();
        EXPECT_EQ(c.HandleInvalidState(), row.recovers);
        f.Drain();
        std::string log = f.trace->GetLog();
        // Only the calls of the recovery: the geometry-job wait and the drain's own call are left out.
        for (const char* noise : {"WaitOnAllGeometryJobs()\n", "FinishRendering()\n"})
            for (size_t at; (at = log.find(noise)) != std::string::npos;)
                log.erase(at, strlen(noise));
        EXPECT_EQ(log, row.log) << row.mode << row.recovers;
        // A valid device is left alone.
        lost->valid = true;
        f.trace->ClearLog();
        EXPECT_TRUE(c.HandleInvalidState());
        f.Drain();
        EXPECT_EQ(f.trace->GetLog().find("HandleInvalidState"), std::string::npos);
    }
}

// The render thread's counters reach the client at the next synchronisation after the one the worker
// replayed; without a render thread they come from the real device at once. The client's own main-thread
// counters stay.
TEST(GfxDeviceClientTest, SynchronizeStatsFetchesTheRenderThreadsCountersThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ClientFixture f(mode);
        f.client->GetFrameStats().shadowCasters = 4;
        f.Drain();
        f.trace->GetFrameStats().drawCalls = 9;
        f.trace->GetFrameStats().vertexUploadBytes = 640;
        f.client->SynchronizeStats();
        f.Drain();
        f.client->SynchronizeStats();
        EXPECT_EQ(f.client->GetFrameStats().drawCalls, 9u);
        EXPECT_EQ(f.client->GetFrameStats().vertexUploadBytes, 640u);
        EXPECT_EQ(f.client->GetFrameStats().shadowCasters, 4u);
    }
}

// A device that keeps the vertex stage's value bytes of every program set.
struct ValueCapture : TraceGfxDevice
{
    std::vector<std::vector<uint8_t>> values;
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet*, const ShaderPropertySheet*) override
    {
        const uint8_t* v = programs.parameterValues[kShaderVertex];
        values.emplace_back(v, v + programs.parameterValueSizes[kShaderVertex]);
    }
};
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float f = 0;
    if (offset + 4 <= bytes.size())
        memcpy(&f, bytes.data() + offset, 4);
    return f;
}

// A list plays with the values of each call's sheet, even when two calls wait for the render thread at
// once; a matrix array the sheet holds one element of is filled up with identities. The list's end state
// (stencil reference, active stages) is the client's after a call.
TEST(GfxDeviceClientTest, DisplayListPatchesTakeEachCallsValuesThreadedOrNot)
{
    ShaderPropertyName tint = kShaderPropertyNameUnset, matrices = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(tint, "_ListTint");
    ShaderPropertyNameInit(matrices, "_ListMatrices");
    GpuProgramParameters params;
    params.AddVectorParam("_ListTint", 0, 0, 0, 4, -1, nullptr);
    params.AddMatrixParam("_ListMatrices", 1, 3, 0, 4, 4, -1, kValueParamMatrix, nullptr);
    params.MakeReady();
    GpuProgram program;
    program.implKind = kShaderVertex;
    ShaderPrograms programs = {};
    programs.programs[kShaderVertex] = &program;
    programs.parameters[kShaderVertex] = &params;
    ShaderPropertySheet recorded, first, second;
    recorded.SetVector(tint, Vector4f(1, 1, 1, 1), 0);
    first.SetVector(tint, Vector4f(2, 0, 0, 1), 0);
    Matrix4x4f three = Matrix4x4f::identity;
    three[0] = 3.0f;
    first.SetArray(matrices, kShaderPropMatrix, &three, 1);
    second.SetVector(tint, Vector4f(5, 0, 0, 1), 0);
    // Values: [count, index] and the tint at 4, [count, index] and three matrices from 24.
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ValueCapture* real = OrvixNew<ValueCapture>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(f.client->BeginRecording());
        f.client->SetShadersMainThread(programs, nullptr, &recorded);
        f.client->SetStencilRef(6);
        ASSERT_TRUE(f.client->EndRecording(&list, &recorded));
        ASSERT_NE(list, nullptr);
        f.client->SetStencilRef(0);
        f.client->CallDisplayList(list, &first);
        f.client->CallDisplayList(list, &second);
        f.Drain();
        list->Release();
        ASSERT_EQ(real->values.size(), 3u);
        EXPECT_EQ(FloatAt(real->values[0], 4), 1.0f);
        EXPECT_EQ(FloatAt(real->values[1], 4), 2.0f);
        EXPECT_EQ(FloatAt(real->values[1], 24), 3.0f);
        EXPECT_EQ(FloatAt(real->values[1], 24 + 64), 1.0f);
        EXPECT_EQ(FloatAt(real->values[1], 24 + 128 + 20), 1.0f);
        EXPECT_EQ(FloatAt(real->values[2], 4), 5.0f);
        EXPECT_EQ(FloatAt(real->values[2], 24), 1.0f); // nothing in the sheet: identities
        EXPECT_EQ(f.client->GetStencilRef(), 6);
        EXPECT_TRUE(f.client->IsShaderActive(kShaderVertex));
    }
}

// A stage without a program reaches the device with no values, whatever the reader's record held before.
TEST(GfxCommandStreamTest, ProgramStagesWithoutAProgramCarryNoValues)
{
    ThreadedStreamBuffer list(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    GfxStreamWriter writer(list);
    GpuProgram program;
    const uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ShaderPrograms bound = {};
    bound.programs[kShaderFragment] = &program;
    bound.parameterValues[kShaderFragment] = values;
    bound.parameterValueSizes[kShaderFragment] = 8;
    GfxCmdSetShaders sent = GfxCmdSetShaders::From(bound);
    sent.Transfer(writer);
    writer.Submit();

    ThreadedStreamBuffer view(list.GetReadBufferPointer(), list.GetCurrentSize());
    GfxStreamReader reader(view);
    GfxCmdSetShaders read;
    memset(static_cast<void*>(&read), 0xAB, sizeof(read)); // what an earlier command left in the worker's frame
    read.Transfer(reader);
    const ShaderPrograms programs = read.ToPrograms();
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
    {
        SCOPED_TRACE(stage);
        if (stage == kShaderFragment)
        {
            EXPECT_EQ(programs.programs[stage], &program);
            ASSERT_EQ(programs.parameterValueSizes[stage], 8);
            EXPECT_EQ(memcmp(programs.parameterValues[stage], values, 8), 0);
            continue;
        }
        EXPECT_EQ(programs.programs[stage], nullptr);
        EXPECT_EQ(programs.parameterValues[stage], nullptr);
        EXPECT_EQ(programs.parameterValueSizes[stage], 0);
    }
}

// A stage answers active when the program bound to it is of that stage's type; an OpenGL ES program holds
// the vertex and the fragment stage wherever it is bound.
TEST(GfxDeviceClientTest, ActiveStagesFollowTheBoundProgramsTypes)
{
    struct Case
    {
        std::vector<std::pair<int32_t, int32_t>> bound; // (slot, program type)
        std::vector<int32_t> active;
    };
    const Case cases[] = {
        {{{kShaderVertex, kShaderVertex}, {kShaderFragment, kShaderFragment}}, {kShaderVertex, kShaderFragment}},
        {{{kShaderVertex, kGpuProgramImplGLES}}, {kShaderVertex, kShaderFragment}},
        {{{kShaderHull, kShaderVertex}, {kShaderDomain, kGpuProgramImplNone}}, {}},
        {{{kShaderHull, kShaderHull}}, {kShaderHull}},
    };
    ClientFixture f(kGfxThreadingModeNonThreaded);
    for (const Case& c : cases)
    {
        GpuProgram programs[kShaderTypeCount];
        ShaderPrograms bound = {};
        for (const auto& [slot, type] : c.bound)
        {
            programs[slot].implKind = type;
            bound.programs[slot] = &programs[slot];
        }
        f.client->SetShadersMainThread(bound, nullptr, nullptr);
        std::vector<int32_t> active;
        for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
            if (f.client->IsShaderActive(stage))
                active.push_back(stage);
        EXPECT_EQ(active, c.active) << c.bound.size() << " programs, the first in slot " << c.bound[0].first;
    }
}

// A recording that calls another list holds one reference of it, which its play drops: it plays once and
// is not kept, so the called list keeps exactly its owner's reference.
TEST(GfxDeviceClientTest, ARecordingThatCallsAListPlaysOnceThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ClientFixture f(mode);
        GfxDisplayList* inner = nullptr;
        ASSERT_TRUE(f.client->BeginRecording());
        f.client->Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        ASSERT_TRUE(f.client->EndRecording(&inner));
        GfxDisplayList* outer = nullptr;
        ASSERT_TRUE(f.client->BeginRecording());
        f.client->CallDisplayList(inner);
        EXPECT_FALSE(f.client->EndRecording(&outer));
        EXPECT_EQ(outer, nullptr);
        f.Drain();
        EXPECT_EQ(inner->GetReferenceCount(), 1);
        inner->Release();
    }
}

// A list carries the stencil reference its own recording set, 0 when it set none, and hands it on at each
// call; the device reports recording while a list records.
TEST(GfxDeviceClientTest, AListCarriesItsOwnStencilReferenceAndTheDeviceReportsRecording)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    c.SetStencilRef(9);
    EXPECT_FALSE(c.IsRecording());
    ASSERT_TRUE(c.BeginRecording());
    EXPECT_TRUE(c.IsRecording());
    c.Clear(kGfxClearAll, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    EXPECT_FALSE(c.IsRecording());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->stencilRef, 0);
    EXPECT_EQ(c.GetStencilRef(), 0) << "the call hands on the list's";
    list->Release();
}

// A list recorded while the main thread owns the device keeps its draws behind the state it sets up, and
// replays them: played on this thread while it owns the device, else on the render thread.
TEST(GfxDeviceClientTest, ThreadedARecordingWhileOwningTheDeviceKeepsItsDraws)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    c.AcquireThreadOwnership();
    f.trace->ClearLog();
    ASSERT_TRUE(c.BeginRecording());
    c.SetStereoTarget(1);
    const DrawBuffersRange range = {};
    c.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, 1);
    EXPECT_EQ(f.trace->GetLog(), "") << "the draw ran before the list's state";
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    const auto drawAfterState = [](const std::string& log) {
        const size_t state = log.find("SetStereoTarget(1)\n");
        return state != std::string::npos && log.find("DrawBuffers(", state) != std::string::npos;
    };
    EXPECT_TRUE(drawAfterState(f.trace->GetLog())) << f.trace->GetLog();
    f.trace->ClearLog();
    c.CallDisplayList(list);
    EXPECT_TRUE(drawAfterState(f.trace->GetLog())) << "replayed without its draw: " << f.trace->GetLog();
    c.ReleaseThreadOwnership();
    f.trace->ClearLog();
    c.CallDisplayList(list);
    f.Drain();
    EXPECT_TRUE(drawAfterState(f.trace->GetLog())) << f.trace->GetLog();
    list->Release();
}

// Recordings do not nest, and an end without a recording ends nothing: each misuse is reported and fails,
// leaving the open recording as it was.
TEST(GfxDeviceClientTest, MisusedRecordingsAreReportedAndFail)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    {
        LogCapture log;
        GfxDisplayList* list = reinterpret_cast<GfxDisplayList*>(&c);
        EXPECT_FALSE(c.EndRecording(&list));
        EXPECT_EQ(list, nullptr);
        EXPECT_TRUE(log.Has("EndRecording was called while no display list is being recorded."));
    }
    ASSERT_TRUE(c.BeginRecording());
    c.SetStereoTarget(1);
    {
        LogCapture log;
        EXPECT_FALSE(c.BeginRecording());
        EXPECT_TRUE(log.Has("A display list is already being recorded; display-list recordings do not nest."));
    }
    c.SetStereoTarget(2);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ListBytes(list), Bytes({10176, 1, 10176, 2, 10125})) << "the refused begin left the open list as it was";
    EXPECT_FALSE(c.IsRecordingList());
    list->Release();
    // A caller that keeps no list still has its commands played once.
    ASSERT_TRUE(c.BeginRecording());
    c.SetStereoTarget(3);
    f.trace->ClearLog();
    c.EndRecording(nullptr);
    EXPECT_EQ(f.trace->GetLog(), "SetStereoTarget(3)\n");
}

// Texture and buffer patches: a texture with no sheet entry to come from is twelve zero bytes; a built-in
// texture takes the device's; a buffer the sheet lacks is 0.
TEST(GfxDeviceClientTest, TextureAndBufferPatchesResolveFromTheSheetOrTheBuiltins)
{
    struct BuiltinDevice : TraceGfxDevice
    {
        BuiltinDevice() { m_State.textures[2].texture = 41; }
    } device;
    ShaderPropertyName tex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(tex, "_ListBuffer");
    ParameterPatchList patches;
    patches.patches[kPatchTexture].push_back(ParameterPatch{0, tex, -1, 3, 2, 1, 1});
    patches.patches[kPatchTexture].push_back(ParameterPatch{12, static_cast<int32_t>(kShaderPropBuiltinTexture | 2u), 2, 4, 1, 1, 1});
    patches.patches[kPatchBuffer].push_back(ParameterPatch{24, tex, -1, 0, 0, 1, 1});
    ASSERT_EQ(DisplayListPatchBytes(patches), 28u);
    std::vector<uint8_t> values(28, 0xAB);
    ShaderPropertySheet empty;
    ResolveDisplayListPatches(patches, &empty, device, values.data());
    EXPECT_EQ(values, Bytes({0, 0, 0, 4, 1, 41, 0}));
    std::vector<uint8_t> bytes(30, 0xCD);
    ApplyDisplayListPatches(patches, values.data(), bytes.data(), 26); // the buffer slice would pass the end
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), std::vector<uint8_t>(values.begin(), values.begin() + 24));
    EXPECT_EQ(bytes[24], 0xCD);
}

// A recording device for OpenGL ES 3 and Metal, none for any other renderer.
GfxDevice* FakeFactory(int32_t renderer)
{
    return renderer == kGfxRendererOpenGLES3 || renderer == kGfxRendererMetal ? OrvixNew<TraceGfxDevice>(kMemGfxDevice) : nullptr;
}

// The native objects are the render thread's: the caller takes the device for the question, and a buffer
// is asked about as the real one behind its proxy.
struct NativeDevice : TraceGfxDevice
{
    void* GetNativeVertexBufferPointer(GfxBuffer* buffer) override
    {
        asked = buffer;
        askedByOwner = IsGfxDeviceOwnerThread();
        return this;
    }
    GfxBuffer* asked = nullptr;
    bool askedByOwner = false;
};

TEST(GfxDeviceClientTest, NativePointersAreAskedWhileTheCallerOwnsTheDevice)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        NativeDevice* real = OrvixNew<NativeDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        GfxBufferDesc desc = {};
        desc.size = 64;
        desc.target = kGfxBufferVertex;
        GfxBuffer* buffer = c.CreateBuffer(desc, nullptr, 0);
        f.Drain();
        GfxBuffer realBuffer(desc);
        static_cast<ThreadedBuffer*>(buffer)->real = &realBuffer;
        EXPECT_EQ(c.GetNativeVertexBufferPointer(buffer), real);
        EXPECT_EQ(real->asked, &realBuffer);
        EXPECT_TRUE(real->askedByOwner);
        if (mode == kGfxThreadingModeThreaded)
        {
            EXPECT_FALSE(IsGfxDeviceOwnerThread()) << "the render thread has the device back";
        }
        c.DeleteBuffer(buffer);
        f.Drain();
    }
}

// Surface proxies carry a surface's description and point at it; current target sizes come from the real
// surface while the client's record knows none; random-write targets count only where the device has them;
// a copied state keeps none of the other client's targets.
TEST(GfxDeviceClientTest, SurfaceProxiesTargetsAndRandomWritesAnswerFromTheClient)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    void* proxy = c.AllocSurfaceProxy();
    ASSERT_NE(proxy, nullptr);
    const ClientDeviceRenderSurface* record = static_cast<const ClientDeviceRenderSurface*>(proxy);
    EXPECT_EQ(record->samples, 1);
    EXPECT_EQ(record->dimension, 2);
    EXPECT_EQ(record->real, nullptr);
    RenderSurfaceBase surface = {};
    surface.width = 320;
    surface.height = 200;
    surface.colorSurface = 1;
    c.BindSurfaceProxy(&proxy, &surface, 7);
    EXPECT_EQ(record->width, 320);
    EXPECT_EQ(record->colorSurface, 1);
    EXPECT_EQ(record->real, &surface);
    EXPECT_EQ(record->extra, 7);
    EXPECT_EQ(record->contentsState, 0);
    c.FreeSurfaceProxy(&proxy);
    EXPECT_EQ(proxy, nullptr);

    RenderSurfaceBase* target = c.AllocRenderSurface(true);
    static_cast<ClientDeviceRenderSurface*>(target)->real = &surface;
    RenderTargetSetup setup = {};
    setup.color[0] = target;
    setup.colorCount = 1;
    c.SetRenderTargets(setup);
    EXPECT_EQ(c.GetCurrentTargetWidth(), 320);
    EXPECT_EQ(c.GetCurrentTargetHeight(), 200);
    target->width = 64;
    EXPECT_EQ(c.GetCurrentTargetWidth(), 64) << "the client's own size first";
    {
        ClientFixture other(kGfxThreadingModeNonThreaded);
        other.client->SetSRGBWrite(true);
        c.CopyStateFrom(*other.client);
        EXPECT_TRUE(c.GetSRGBWrite());
        EXPECT_EQ(c.GetActiveRenderTargetCount(), 0);
        EXPECT_EQ(c.GetActiveRenderColorSurface(0), nullptr);
    }
    static_cast<ClientDeviceRenderSurface*>(target)->real = nullptr;
    c.DeallocRenderSurface(target);

    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t bits = caps.shaderFeatureBits;
    c.SetRandomWriteTargetTexture(0, 5);
    caps.shaderFeatureBits = bits & ~kShaderFeatureRandomWrite;
    EXPECT_FALSE(c.HasActiveRandomWriteTarget());
    caps.shaderFeatureBits = bits | kShaderFeatureRandomWrite;
    EXPECT_TRUE(c.HasActiveRandomWriteTarget());
    c.ClearRandomWriteTargets();
    EXPECT_FALSE(c.HasActiveRandomWriteTarget());
    caps.shaderFeatureBits = bits;
}

// The client's state starts over like the device's: matrices identity, the frame's end marks the state
// changed.
TEST(GfxDeviceClientTest, InvalidateStateAndFrameEndsResetTheClientsOwnState)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    // A new client's matrices are the identity, as after an invalidation.
    for (const Matrix4x4f* m : {&c.GetViewMatrix(), &c.GetProjectionMatrix(), &c.GetDeviceProjectionMatrix(), &c.GetWorldMatrix()})
        EXPECT_EQ(memcmp(m, &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(c.GetActiveCubeFace(), -1);
    c.SetViewMatrix(gfxdevicetest::Translation(1, 2, 3));
    c.SetWorldMatrix(gfxdevicetest::Translation(4, 5, 6));
    c.InvalidateState();
    EXPECT_EQ(memcmp(&c.GetViewMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(memcmp(&c.GetWorldMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_NE(f.trace->GetLog().find("InvalidateState()"), std::string::npos);
    c.BeginFrame();
    c.ClearStateChanged();
    c.EndFrame();
    EXPECT_TRUE(c.IsStateChanged());
}

// The client's own view-projection, which the main thread's built-in values read, is the fused product of
// the device projection and the view; the device behind still gets the command.
TEST(GfxDeviceClientTest, TheClientsViewProjectionRoundsEachTermOnce)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    Matrix4x4f projection, view;
    for (int i = 0; i < 16; ++i)
    {
        projection[i] = 1.0f / static_cast<float>(i + 3) + 0.1f * static_cast<float>(i % 5);
        view[i] = 0.7f / static_cast<float>(17 - i) - 0.3f * static_cast<float>(i % 3);
    }
    c.SetProjectionMatrix(projection);
    c.SetViewMatrix(view);
    f.trace->ClearLog();
    c.UpdateViewProjectionMatrix();

    Matrix4x4f fused = c.GetDeviceProjectionMatrix();
    Matrix4x4MultiplyInPlace(fused, view);
    Matrix4x4f unfused;
    MultiplyMatrices4x4(c.GetDeviceProjectionMatrix(), view, unfused);
    ASSERT_NE(memcmp(&fused, &unfused, sizeof(Matrix4x4f)), 0) << "the fixture must tell the two roundings apart";
    EXPECT_EQ(memcmp(&c.GetViewProjectionMatrix(), &fused, sizeof(Matrix4x4f)), 0);
    EXPECT_NE(f.trace->GetLog().find("UpdateViewProjectionMatrix()"), std::string::npos) << f.trace->GetLog();
}

// Another context has back buffers of its own: the client's back-buffer records follow them, set by the
// render thread before the call returns when it is threaded.
struct ContextDevice : TraceGfxDevice
{
    RenderSurfaceBase otherColor = {};
    RenderSurfaceBase otherDepth = {};
    void SetActiveContext(void*) override
    {
        m_BackBufferColor = &otherColor;
        m_BackBufferDepth = &otherDepth;
    }
    RenderSurfaceBase* ownColor = m_BackBufferColor;
    RenderSurfaceBase* ownDepth = m_BackBufferDepth;
    ~ContextDevice() override
    {
        m_BackBufferColor = ownColor;
        m_BackBufferDepth = ownDepth;
    }
};

TEST(GfxDeviceClientTest, AnotherContextsBackBufferBecomesTheClientsThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ContextDevice* real = OrvixNew<ContextDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        int context = 0;
        c.SetActiveContext(&context);
        EXPECT_EQ(c.GetRealRenderSurface(c.GetBackBufferColorSurface()), &real->otherColor);
        EXPECT_EQ(c.GetRealRenderSurface(c.GetBackBufferDepthSurface()), &real->otherDepth);
    }
}

// Work the client does before it records: a texture is deleted only once the device's queued jobs, which
// may read it, are done, and an empty compute-buffer update is no command at all.
void SlowJob(void* done)
{
    ThreadSleep(0.05);
    static_cast<std::atomic<bool>*>(done)->store(true);
}

TEST(GfxDeviceClientTest, TextureDeletionWaitsForQueuedJobsAndEmptyComputeUpdatesRecordNothing)
{
    {
        const bool hadQueue = IsJobQueueCreated();
        if (!hadQueue)
            InitializeJobSystem(2);
        ClientFixture f(kGfxThreadingModeNonThreaded);
        std::atomic<bool> done{false};
        JobCompletionFence fence;
        ASSERT_TRUE(ScheduleJob(fence, &SlowJob, &done));
        f.client->AddPendingJobFence(fence);
        f.client->DeleteTexture(3);
        EXPECT_TRUE(done.load());
        SyncFence(fence);
        if (!hadQueue)
            ShutdownJobSystem();
    }
    {
        ClientFixture f(kGfxThreadingModeThreaded);
        f.client->UpdateComputeConstantBuffers(0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
        f.Drain();
        EXPECT_EQ(f.trace->GetLog(), "FinishRendering()\n");
    }
}

// What the client does itself when it calls the real device: an empty sheet is no call, a surface to alias
// carries its description to the real one, and the back-buffer records take the given descriptions without
// a call of their own.
TEST(GfxDeviceClientTest, ForwardedCallsDoTheClientsOwnWorkFirst)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    ShaderPropertySheet empty(kMemShader);
    c.SetShaderPropertiesCopied(empty);
    c.SetShaderPropertiesShared(empty);
    EXPECT_EQ(f.trace->GetLog(), "");

    RenderSurfaceBase* surface = c.AllocRenderSurface(true);
    ASSERT_NE(c.GetRealRenderSurface(surface), nullptr);
    surface->width = 33;
    c.AliasRenderSurface(surface, 5);
    EXPECT_EQ(c.GetRealRenderSurface(surface)->width, 33);

    f.trace->ClearLog();
    c.SetBackBufferColorDepthSurface(surface, nullptr);
    EXPECT_EQ(f.trace->GetLog().find("CopyRenderSurfaceDesc"), std::string::npos) << f.trace->GetLog();
    EXPECT_EQ(c.GetBackBufferColorSurface()->width, 33);
    EXPECT_EQ(c.GetBackBufferColorSurface()->backBuffer, 1);
    c.DeallocRenderSurface(surface);
}

// An alias made through the client answers to the texture the caller gave it also on the render thread:
// the real record takes the caller's description before the real device aliases it.
struct AliasDevice : TraceGfxDevice
{
    TextureID aliasID = 0, sharedID = 0;
    int32_t width = 0;
    void AliasRenderSurface(RenderSurfaceBase* surface, uint32_t sourceTextureID) override
    {
        aliasID = surface->textureID;
        width = surface->width;
        sharedID = static_cast<TextureID>(sourceTextureID);
    }
};

TEST(GfxDeviceClientTest, AnAliasTakesTheCallersDescriptionThreadedOrNot)
{
    for (const int32_t mode : {kGfxThreadingModeNonThreaded, kGfxThreadingModeThreaded})
    {
        SCOPED_TRACE(mode);
        AliasDevice* real = OrvixNew<AliasDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        RenderSurfaceBase* source = f.client->AllocRenderSurface(true);
        source->textureID = 7;
        source->width = 64;
        RenderSurfaceBase* alias = CreateAliasRenderSurface(*f.client, 12, *source);
        ASSERT_NE(alias, nullptr);
        f.Drain();
        EXPECT_EQ(real->aliasID, 12);
        EXPECT_EQ(real->sharedID, 7);
        EXPECT_EQ(real->width, 64);
        f.client->DeallocRenderSurface(alias);
        f.client->DeallocRenderSurface(source);
        f.Drain();
    }
}

// A plug-in event and compute-buffer contents do not make the main thread wait, so they also go into display
// lists: the event's list is kept, the contents' plays once (it cannot repeat) with the bytes as they were.
struct ComputeDataDevice : TraceGfxDevice
{
    std::vector<uint8_t> received;
    void SetComputeBufferData(ComputeBufferID, const void* data, size_t size, size_t) override
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        received.assign(bytes, bytes + size);
    }
};
std::atomic<int32_t> s_PluginEvents{0};
void CountPluginEvent(int32_t eventId, void* data)
{
    if (eventId == 7 && data != nullptr)
        s_PluginEvents.fetch_add(1);
}

TEST(GfxDeviceClientTest, PluginEventsAndComputeDataRecordWithoutWaitingThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        s_PluginEvents = 0;
        ComputeDataDevice* real = OrvixNew<ComputeDataDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        LogCapture log;
        int32_t token = 0;
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.BeginRecording());
        c.IssuePluginEventAndData(&CountPluginEvent, 7, &token);
        ASSERT_TRUE(c.EndRecording(&list));
        ASSERT_NE(list, nullptr);
        c.CallDisplayList(list);
        f.Drain();
        EXPECT_EQ(s_PluginEvents.load(), 2);
        list->Release();

        std::vector<uint8_t> bytes(6000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        const std::vector<uint8_t> sent = bytes;
        ASSERT_TRUE(c.BeginRecording());
        c.SetComputeBufferData(3, bytes.data(), bytes.size(), 0);
        std::fill(bytes.begin(), bytes.end(), 0);
        EXPECT_FALSE(c.EndRecording(&list));
        f.Drain();
        EXPECT_EQ(real->received, sent);
        EXPECT_EQ(log.Count(), 0u);
    }
}

// Compute programs and constant buffers are the client's records, handed out at once: the render thread
// makes the real objects into them and every later command reaches the real ones.
struct ComputeObjectsDevice : TraceGfxDevice
{
    char programStorage = 0;
    char bufferStorage[2] = {};
    // Threaded: the creation looks whether the main thread went on without it.
    const std::atomic<bool>* creatorReturned = nullptr;
    bool creatorWentOn = true;
    std::vector<uint8_t> code, values;
    std::vector<std::string> calls;

    std::string Name(const void* p) const
    {
        if (p == &programStorage)
            return "P";
        for (int i = 0; i < 2; ++i)
            if (p == &bufferStorage[i])
                return "B" + std::to_string(i);
        return p ? "?" : "null";
    }
    ComputeProgramHandle CreateComputeProgram(const uint8_t* bytes, size_t size) override
    {
        if (creatorReturned)
        {
            for (int i = 0; i < 5000 && !creatorReturned->load(); ++i)
                ThreadSleep(0.001);
            creatorWentOn = creatorReturned->load();
        }
        code.assign(bytes, bytes + size);
        return reinterpret_cast<ComputeProgramHandle>(&programStorage);
    }
    void DestroyComputeProgram(ComputeProgramHandle& program) override { calls.push_back("destroy " + Name(program)); }
    void CreateComputeConstantBuffers(int32_t count, const uint32_t* sizes, ComputeConstantBuffer** out) override
    {
        std::string line = "create";
        for (int32_t i = 0; i < count; ++i)
        {
            line += " " + std::to_string(sizes[i]);
            out[i] = reinterpret_cast<ComputeConstantBuffer*>(&bufferStorage[i]);
        }
        calls.push_back(line);
    }
    void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers) override
    {
        std::string line = "destroy";
        for (int32_t i = 0; i < count; ++i)
            line += " " + Name(buffers[i]);
        calls.push_back(line);
    }
    void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBuffer** buffers, uint32_t dirtyMask, size_t dataSize, const uint8_t* data,
        const uint32_t* sizes, const uint32_t* offsets, const int32_t* bindPoints) override
    {
        std::string line = "update " + std::to_string(dirtyMask);
        for (int32_t i = 0; i < count; ++i)
            line += " " + Name(buffers[i]) + ":" + std::to_string(sizes[i]) + "@" + std::to_string(offsets[i]) + "->" + std::to_string(bindPoints[i]);
        calls.push_back(line);
        values.assign(data, data + dataSize);
    }
    void BeginComputeDispatch(ComputeProgramHandle program) override { calls.push_back("begin " + Name(program)); }
    void DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z) override
    {
        calls.push_back("dispatch " + Name(program) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
    void DispatchComputeProgramIndirect(ComputeProgramHandle program, ComputeBufferID args, uint32_t offset) override
    {
        calls.push_back("indirect " + Name(program) + " " + std::to_string(args) + " " + std::to_string(offset));
    }
    void SetComputeProgramName(ComputeProgramHandle program, const char* name) override { calls.push_back("name " + Name(program) + " " + name); }
};

TEST(GfxDeviceClientTest, ComputeProgramsAndConstantBuffersAreClientRecordsThreadedOrNot)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ComputeObjectsDevice* real = OrvixNew<ComputeObjectsDevice>(kMemGfxDevice);
        std::atomic<bool> returned{false};
        if (mode == kGfxThreadingModeThreaded)
            real->creatorReturned = &returned;
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        LogCapture log;

        // Code longer than one chunk of the streamed write.
        std::vector<uint8_t> code(10001);
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<uint8_t>(i * 13);
        ComputeProgramHandle program = c.CreateComputeProgram(code.data(), code.size());
        returned = true;
        ASSERT_NE(program, nullptr);
        uint32_t sizes[2] = {16, 32}, offsets[2] = {0, 16};
        int32_t bindPoints[2] = {3, 4};
        ComputeConstantBuffer* buffers[2] = {};
        c.CreateComputeConstantBuffers(2, sizes, buffers);
        ASSERT_NE(buffers[0], nullptr);
        ASSERT_NE(buffers[1], nullptr);
        std::vector<uint8_t> values(48);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<uint8_t>(i + 1);
        const std::vector<uint8_t> sent = values;

        c.BeginComputeDispatch(program);
        c.UpdateComputeConstantBuffers(2, buffers, 3, values.size(), values.data(), sizes, offsets, bindPoints);
        std::fill(values.begin(), values.end(), 0);
        c.DispatchComputeProgram(program, 1, 2, 3);
        c.DispatchComputeProgramIndirect(program, 5, 8);
        c.BeginComputeDispatch(nullptr);
        c.DispatchComputeProgram(nullptr, 1, 1, 1);
        c.SetComputeProgramName(program, "k");
        c.DestroyComputeConstantBuffers(2, buffers);
        c.DestroyComputeProgram(program);
        EXPECT_EQ(program, nullptr);
        EXPECT_EQ(buffers[0], nullptr);
        EXPECT_EQ(buffers[1], nullptr);
        f.Drain();

        EXPECT_TRUE(real->creatorWentOn);
        EXPECT_EQ(real->code, code);
        EXPECT_EQ(real->values, sent);
        const std::vector<std::string> expected = {"create 16 32", "begin P", "update 3 B0:16@0->3 B1:32@16->4", "dispatch P 1 2 3", "indirect P 5 8",
            "name P k", "destroy B0 B1", "destroy P"};
        EXPECT_EQ(real->calls, expected);
        EXPECT_EQ(log.Count(), 0u);
    }
}

// In a list the creation is the client's record and the code streamed: no result slot, nothing waited for.
TEST(GfxCommandStreamTest, ComputeCreationsHaveTheTablesBytes)
{
    ClientFixture f(kGfxThreadingModeNonThreaded);
    GfxDeviceClient& c = *f.client;
    const uint8_t code[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(c.BeginRecording());
    ComputeProgramHandle program = c.CreateComputeProgram(code, 5);
    uint32_t sizes[1] = {64};
    ComputeConstantBuffer* buffers[1] = {};
    c.CreateComputeConstantBuffers(1, sizes, buffers);
    const std::vector<uint8_t> bytes = RecordedBytes(c);
    const uint64_t record = reinterpret_cast<uint64_t>(program), buffer = reinterpret_cast<uint64_t>(buffers[0]);
    const auto lo = [](uint64_t v) { return static_cast<uint32_t>(v); };
    const auto hi = [](uint64_t v) { return static_cast<uint32_t>(v >> 32); };
    // 10160, padding, the record, the size, then the streamed length and one chunk; 10163, its count, the record.
    const std::vector<uint8_t> expected = Bytes({10160, 0, lo(record), hi(record), 5, 0, 5, 0x04030201, 5, 10163, 1, 0, lo(buffer), hi(buffer)});
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 44), std::vector<uint8_t>(expected.begin() + 8, expected.begin() + 44));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.end()), std::vector<uint8_t>(expected.begin() + 48, expected.end()));
    GfxDisplayList* list = nullptr;
    EXPECT_FALSE(c.EndRecording(&list)); // a creation cannot repeat
    c.DestroyComputeConstantBuffers(1, buffers);
    c.DestroyComputeProgram(program);
}

// A running VR device paces the frames itself: the next frame does not wait for the last present.
struct HeldPresentDevice : TraceGfxDevice
{
    void PresentFrame() override
    {
        for (int32_t i = 0; i < 5000 && !release.load(); ++i)
            ThreadSleep(0.001);
        presented.store(true);
    }
    std::atomic<bool> release{false};
    std::atomic<bool> presented{false};
};
struct ActiveVR : IVRDevice
{
    bool IsActive() const override { return true; }
    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return false; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
};

TEST(GfxDeviceClientTest, ThreadedFramesDoNotWaitForThePresentWhileAVRDeviceRuns)
{
    HeldPresentDevice* real = OrvixNew<HeldPresentDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    ActiveVR vr;
    IVRDevice* previous = GetVRDevice();
    SetVRDevice(&vr);
    c.BeginFrame();
    c.EndFrame();
    c.PresentFrameForEye(-1);
    c.BeginFrame();
    EXPECT_FALSE(real->presented.load()) << "the frame began while the present was held";
    real->release.store(true);
    SetVRDevice(previous);
    c.EndFrame();
    f.Drain();
    EXPECT_TRUE(real->presented.load());
}

// The render thread carries the worker's name; a client without one replays on the calling thread.
struct ThreadNameDevice : TraceGfxDevice
{
    void SetStereoTarget(int32_t) override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        threadName = name;
    }
    std::string threadName;
};

TEST(GfxDeviceClientTest, TheRenderThreadRunsUnderTheWorkersNameOnlyWhenThreaded)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        ThreadNameDevice* real = OrvixNew<ThreadNameDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceWorker& worker = *f.client->GetWorker();
        EXPECT_EQ(worker.IsThreaded(), mode == kGfxThreadingModeThreaded);
        EXPECT_EQ(f.client->StartWorkerThread(), false) << "started once, or never without a ring";
        f.client->SetStereoTarget(1);
        f.Drain();
        char expected[kThreadMaxPlatformNameLength + 1];
        ThreadPlatformName("OrvixGfxDeviceWorker", expected);
        if (mode == kGfxThreadingModeThreaded)
            EXPECT_EQ(real->threadName, expected);
        else
            EXPECT_NE(real->threadName, expected);
    }
}

// A present recorded into a display list plays with the list at the recording's end: the next frame begins
// once it has, taking its one signal, and a further present before that frame signals nothing.
TEST(GfxDeviceClientTest, ThreadedAPresentInARecordingPacesTheNextFrame)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    GfxDeviceWorker& worker = *c.GetWorker();
    for (const bool presentAgain : {false, true})
    {
        SCOPED_TRACE(presentAgain);
        c.BeginFrame();
        c.EndFrame();
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.BeginRecording());
        c.PresentFrameForEye(-1);
        ASSERT_TRUE(c.EndRecording(&list));
        if (presentAgain)
            c.PresentFrameForEye(-1);
        f.Drain();
        c.BeginFrame();
        EXPECT_FALSE(worker.m_PresentDone.TryWait()) << "a present signalled with no frame begin to wait for it";
        c.EndFrame();
        f.Drain();
        list->Release();
    }
}

// The render thread presents the whole display with the device's plain present and an eye with the eye's.
TEST(GfxDeviceClientTest, ThreadedPresentsTheDisplayOrAnEye)
{
    ClientFixture f(kGfxThreadingModeThreaded);
    GfxDeviceClient& c = *f.client;
    for (int32_t eye : {-1, 0, 1})
    {
        c.BeginFrame();
        c.EndFrame();
        c.PresentFrameForEye(eye);
    }
    f.Drain();
    const std::string& log = f.trace->GetLog();
    const size_t display = log.find("PresentFrame()\n"), left = log.find("PresentFrameForEye(0)\n"), right = log.find("PresentFrameForEye(1)\n");
    ASSERT_NE(display, std::string::npos) << log;
    ASSERT_NE(left, std::string::npos) << log;
    ASSERT_NE(right, std::string::npos) << log;
    EXPECT_LT(display, left);
    EXPECT_LT(left, right);
    EXPECT_EQ(log.find("PresentFrameForEye(-1)"), std::string::npos) << log;
}

namespace
{
// Commands whose memory stays valid without the main thread's help: what reaches the device behind.
struct HandOverDevice : TraceGfxDevice
{
    std::vector<std::string> calls;
    void DestroySubProgram(GpuProgramParameters* parameters) override
    {
        calls.push_back("DestroySubProgram");
        DeleteGpuProgramParameters(parameters); // the table lies inside its block, past the block's own word
    }
    void DynamicBatchMesh(const Matrix4x4f&, const DynamicBatchVertexData&, uint32_t, uint32_t vertexCount, const uint16_t* indices, uint32_t, uint32_t,
        uint32_t) override
    {
        calls.push_back("DynamicBatchMesh " + std::to_string(vertexCount) + " " + std::to_string(indices[2]));
    }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer*, const GPUSkinRecord& skin) override { calls.push_back("UpdateSkinPoseBuffer " + std::to_string(skin.boneCount)); }
    void UpdateSkinBonePoses(ComputeBufferID buffer, const GPUSkinRecord& skin) override
    {
        calls.push_back("UpdateSkinBonePoses " + std::to_string(buffer) + " " + std::to_string(skin.boneCount));
    }
};
} // namespace

// A sub-program's parameters are given up, and mesh data and skin records stay valid until the render
// thread has run their commands: none of the four waits for it, so a display list holds them too.
TEST(GfxDeviceClientTest, ThreadedHandedOverMemoryRecordsWithoutWaiting)
{
    HandOverDevice* real = OrvixNew<HandOverDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    GfxDeviceClient& c = *f.client;
    const Matrix4x4f bones[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    const GPUSkinRecord skin = {bones, 2, nullptr, nullptr, nullptr};
    const uint16_t indices[3] = {0, 1, 9};
    const DynamicBatchVertexData vertices = {};
    GPUSkinPoseBuffer* pose = c.CreateGPUSkinPoseBuffer();
    LogCapture log;
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.BeginRecording());
    c.DestroySubProgram(NewGpuProgramParameters());
    c.DynamicBatchMesh(Matrix4x4f::identity, vertices, 0, 3, indices, 3, 0, 0);
    c.UpdateSkinPoseBuffer(pose, skin);
    c.UpdateSkinBonePoses(4, skin);
    EXPECT_FALSE(c.EndRecording(&list)) << "a destroyed sub-program plays once";
    f.Drain();
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : "");
    const std::vector<std::string> expected = {"DestroySubProgram", "DynamicBatchMesh 3 9", "UpdateSkinPoseBuffer 2", "UpdateSkinBonePoses 4 2"};
    EXPECT_EQ(real->calls, expected);
    c.DeleteGPUSkinPoseBuffer(pose);
    f.Drain();
}

namespace
{
// A program destroyed by the thread that owns the device goes to the device at once, also when that is
// the render thread, which cannot write into the stream it reads.
struct ProgramDestroyDevice : TraceGfxDevice
{
    std::atomic<int32_t> destroyed{0};
    void DestroyGpuProgram(GpuProgram* program) override
    {
        delete program;
        destroyed.fetch_add(1);
    }
};
GfxDeviceClient* s_DestroyingClient = nullptr;
ProgramDestroyDevice* s_DestroyingDevice = nullptr;
std::atomic<bool> s_DestroyedAtOnce{false};

// The client answers the back end's frame value as of the last frame begun, whichever thread drives it.
struct FrameValueDevice : TraceGfxDevice
{
    std::atomic<int32_t> value{0};
    int32_t GetBackendFrameValue() override { return value.load(); }
};
} // namespace

TEST(GfxDeviceClientTest, TheDeviceOwnerThreadDestroysProgramsAtOnce)
{
    ProgramDestroyDevice* real = OrvixNew<ProgramDestroyDevice>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 0x10000, real);
    s_DestroyingClient = f.client;
    s_DestroyingDevice = real;
    s_DestroyedAtOnce = false;
    f.client->IssuePluginEvent(
        [](int32_t) {
            s_DestroyingClient->DestroyGpuProgram(new GpuProgram());
            s_DestroyedAtOnce = s_DestroyingDevice->destroyed.load() == 1;
        },
        0);
    f.Drain();
    EXPECT_TRUE(s_DestroyedAtOnce.load());
    // The main thread, which does not own the device, records the destruction.
    f.client->DestroyGpuProgram(new GpuProgram());
    f.Drain();
    EXPECT_EQ(real->destroyed.load(), 2);
    s_DestroyingClient = nullptr;
    s_DestroyingDevice = nullptr;
}

TEST(GfxDeviceClientTest, EveryFrameBegunRefreshesTheBackendFrameValue)
{
    for (int32_t mode : {kGfxThreadingModeThreaded, kGfxThreadingModeNonThreaded})
    {
        SCOPED_TRACE(mode);
        FrameValueDevice* real = OrvixNew<FrameValueDevice>(kMemGfxDevice);
        ClientFixture f(mode, 0x10000, real);
        GfxDeviceClient& c = *f.client;
        int32_t cached = 0;
        for (int32_t value : {7, 8})
        {
            real->value = value;
            EXPECT_EQ(c.GetBackendFrameValue(), cached) << "kept until the next frame begins";
            c.BeginFrame();
            EXPECT_EQ(c.GetBackendFrameValue(), value);
            c.EndFrame();
            cached = value;
        }
        f.Drain();
    }
}

TEST(GfxDeviceSetupTest, CreationFlagsFollowTheTable)
{
    struct Case
    {
        int32_t api, processors, requested;
        bool settings, baked;
        uint32_t flags;
        int32_t requestedAfter;
    };
    const Case cases[] = {
        {4, 1, kGfxRequestNone, false, false, 0, kGfxRequestNone},                                     // client without render thread
        {4, 1, kGfxRequestThreaded, false, false, kGfxCreateThreaded, kGfxRequestThreaded},            // force-gfx-mt on one processor
        {4, 4, kGfxRequestNone, true, true, kGfxCreateThreaded, kGfxRequestNone},                      // threaded by default
        {4, 4, kGfxRequestDirect, true, true, kGfxCreateThreaded | kGfxCreateRealDeviceOnly, kGfxRequestDirect},
        {3, 4, kGfxRequestThreaded, false, false, kGfxCreateThreaded | kGfxCreateRealDeviceOnly, kGfxRequestThreaded}, // OpenGL ES runs direct
        {4, 4, kGfxRequestThreaded, true, false, kGfxCreateRealDeviceOnly, kGfxRequestDirect},         // not baked: direct
        {4, 4, kGfxRequestNoRenderThread, false, false, 0, kGfxRequestNoRenderThread},
        {9, 4, kGfxRequestNone, false, false, kGfxCreateThreaded, kGfxRequestNone}, // renderer 4 is in the threadable mask
    };
    for (const Case& c : cases)
    {
        SetRequestedGfxThreading(c.requested);
        GfxDeviceCreationContext context = {c.api, c.settings, c.baked, c.processors, nullptr, false, nullptr, nullptr, 0};
        const int32_t renderer = GfxRendererFromShellAPI(c.api);
        EXPECT_EQ(ComputeGfxCreationFlags(0, renderer, context), c.flags) << c.api << " " << c.processors << " " << c.requested;
        EXPECT_EQ(GetRequestedGfxThreading(), c.requestedAfter);
    }
    SetRequestedGfxThreading(kGfxRequestNone);
}

// The first of "force-gfx-direct", "force-gfx-st", "force-gfx-mt" on the command line is the request, in
// that order whatever order they are given in; a run in batch mode gets no render thread unless asked.
TEST(GfxDeviceSetupTest, CommandLineOptionsChooseTheThreadingMode)
{
    struct Case
    {
        std::vector<const char*> arguments;
        int32_t requested;
        uint32_t metalFlags;
    };
    const Case cases[] = {
        {{}, kGfxRequestNone, kGfxCreateThreaded},
        {{"-force-gfx-mt", "-force-gfx-direct"}, kGfxRequestDirect, kGfxCreateThreaded | kGfxCreateRealDeviceOnly},
        {{"-force-gfx-mt", "-force-gfx-st"}, kGfxRequestNoRenderThread, 0},
        {{"-FORCE-GFX-MT"}, kGfxRequestThreaded, kGfxCreateThreaded},
        {{"-batchmode"}, kGfxRequestNone, 0},
        {{"-runTests", "-force-gfx-mt"}, kGfxRequestThreaded, kGfxCreateThreaded},
    };
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"/bin/skivdorn"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        CommandLineInit(static_cast<int>(argv.size()), argv.data());
        SetRequestedGfxThreading(kGfxRequestNone);
        ReadGfxThreadingOptions();
        EXPECT_EQ(GetRequestedGfxThreading(), c.requested) << argv.size() << " " << argv.back();
        const GfxDeviceCreationContext context = {4, true, true, 4, nullptr, false, nullptr, nullptr, 0};
        EXPECT_EQ(ComputeGfxCreationFlags(0, kGfxRendererMetal, context), c.metalFlags) << argv.size() << " " << argv.back();
    }
    CommandLineInit(0, nullptr);
    SetRequestedGfxThreading(kGfxRequestNone);
}

// From the command line to the installed device: the threading mode it runs in, the console line (only a
// client prints one), the request as it stands afterwards, and which thread drives the real device.
TEST(GfxDeviceSetupTest, OptionsAndSettingsGiveTheRunningModeAndItsConsoleLine)
{
    struct Case
    {
        std::vector<const char*> arguments;
        int32_t api, processors;
        bool settings, baked;
        int32_t mode;
        const char* console;
        int32_t requestedAfter;
    };
    const char* const kClientLine = "GfxDevice: creating device client; threaded=0\n";
    const char* const kThreadedLine = "GfxDevice: creating device client; threaded=1\n";
    const Case cases[] = {
        {{}, 4, 1, true, true, kGfxThreadingModeNonThreaded, kClientLine, kGfxRequestNone},
        {{"-force-gfx-mt"}, 4, 1, true, true, kGfxThreadingModeThreaded, kThreadedLine, kGfxRequestThreaded},
        {{}, 4, 4, false, false, kGfxThreadingModeThreaded, kThreadedLine, kGfxRequestNone}, // no settings: threaded
        {{"-force-gfx-direct", "-force-gfx-mt"}, 4, 4, true, true, kGfxThreadingModeDirect, "", kGfxRequestDirect},
        {{"-force-gfx-st"}, 4, 4, true, true, kGfxThreadingModeNonThreaded, kClientLine, kGfxRequestNoRenderThread},
        {{"-force-gfx-mt"}, 3, 4, true, true, kGfxThreadingModeDirect, "", kGfxRequestThreaded},
        {{"-force-gfx-mt"}, 4, 4, true, false, kGfxThreadingModeDirect, "", kGfxRequestDirect},
        {{"-batchmode"}, 4, 4, true, true, kGfxThreadingModeNonThreaded, kClientLine, kGfxRequestNone},
    };
    SetRealGfxDeviceFactory(&FakeFactory);
    static std::string s_Console;
    const ConsoleHook saved = GetConsoleHook();
    for (const Case& c : cases)
    {
        std::vector<const char*> argv = {"/bin/skivdorn"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::Message() << c.api << " " << c.processors << " " << c.baked << " " << argv.back());
        CommandLineInit(static_cast<int>(argv.size()), argv.data());
        SetRequestedGfxThreading(kGfxRequestNone);
        ReadGfxThreadingOptions();
        s_Console.clear();
        SetConsoleHook([](int32_t, const char* format, va_list args) {
            char text[256];
            vsnprintf(text, sizeof(text), format, args);
            s_Console += text;
            return true;
        });
        const GfxDeviceCreationContext context = {c.api, c.settings, c.baked, c.processors, nullptr, false, [] {}, [](void (*)()) {}, 0};
        GfxDevice* device = InitializeGfxDevice(0, context);
        SetConsoleHook(saved);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(GetGfxThreadingMode(), c.mode);
        EXPECT_EQ(s_Console, c.console);
        EXPECT_EQ(GetRequestedGfxThreading(), c.requestedAfter);
        EXPECT_EQ(&GetRenderThreadGfxDevice() == device, c.mode == kGfxThreadingModeDirect);
        EXPECT_EQ(IsGfxDeviceOwnerThread(), c.mode != kGfxThreadingModeThreaded);
        device->FinishRendering();
        DestroyGfxDevice();
        SetGfxDeviceOwnerThread();
    }
    CommandLineInit(0, nullptr);
    SetRequestedGfxThreading(kGfxRequestNone);
    SetRealGfxDeviceFactory(nullptr);
}

TEST(GfxDeviceSetupTest, CreationInstallsTheDeviceOrNothing)
{
    SetRealGfxDeviceFactory(&FakeFactory);
    static int32_t s_Notified;
    s_Notified = 0;
    // The back buffer becomes the active target, the player loop gets the end-of-frame hook, and only then
    // does the shell hear that graphics are up.
    static std::string s_Steps;
    s_Steps.clear();
    GfxDeviceCreationContext context = {3, false, false, 4, [] { ++s_Notified; s_Steps += "notified;"; }, false,
        [] { s_Steps += "back buffer;"; },
        [](void (*hook)()) { s_Steps += hook == &EndFrameGfxDeviceJobs ? "frame hook;" : "another hook;"; }, 0};
    DestroyRenderSurfaceToTextureMap();
    ASSERT_NE(InitializeGfxDevice(0, context), nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(&GetRenderThreadGfxDevice(), &GetGfxDevice());
    EXPECT_EQ(s_Notified, 1);
    // The surfaces' owners are looked up from the first target on: the map is there with its 32 buckets.
    ASSERT_TRUE(IsRenderSurfaceToTextureMapCreated());
    EXPECT_EQ(RenderSurfaceToTextureMapBucketCount(), 32u);
    EXPECT_EQ(s_Steps, "back buffer;frame hook;notified;");
    GetGraphicsCaps().rendererText = "Some GPU";
    GetGraphicsCaps().driverText = "Some driver";
    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_FALSE(IsRenderSurfaceToTextureMapCreated()) << "the surface map goes with the device";
    EXPECT_TRUE(GetGraphicsCaps().rendererText.empty()) << "the capability texts go with the device";
    EXPECT_TRUE(GetGraphicsCaps().driverText.empty());

    // Metal gets a threaded client around the real device; the render thread owns the real device.
    context.shellAPI = 4;
    static std::string s_Console;
    s_Console.clear();
    const ConsoleHook saved = GetConsoleHook();
    SetConsoleHook([](int32_t, const char* format, va_list args) {
        char text[256];
        vsnprintf(text, sizeof(text), format, args);
        s_Console += text;
        return true;
    });
    GfxDevice* client = InitializeGfxDevice(0, context);
    SetConsoleHook(saved);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    EXPECT_NE(&GetRenderThreadGfxDevice(), client);
    EXPECT_FALSE(IsGfxDeviceOwnerThread());
    EXPECT_EQ(s_Console, "GfxDevice: creating device client; threaded=1\n");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(client) % 32, 0u);
    // Without graphics jobs the player loop flushes at the frame's end.
    EXPECT_TRUE(client->NeedsEndOfFrameFlush());
    client->Clear(kGfxClearColor, ColorRGBA(), 1.0f, 0);
    client->FinishRendering();
    DestroyGfxDevice();
    // With them, the end-of-frame flush is left to EndFrameGfxDeviceJobs.
    context.graphicsJobs = true;
    client = InitializeGfxDevice(0, context);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(GfxGraphicsJobsEnabled());
    EXPECT_FALSE(client->NeedsEndOfFrameFlush());
    // And a renderer's items spread over the job system's workers, asked of the real device.
    const bool hadQueue = IsJobQueueCreated();
    if (!hadQueue)
        InitializeJobSystem(3);
    EXPECT_EQ(client->GetParallelJobCount(1000), std::max(1, GetJobQueueWorkerCount()));
    if (!hadQueue)
    {
        EXPECT_EQ(client->GetParallelJobCount(1000), 3);
        ShutdownJobSystem();
    }
    client->FinishRendering();
    DestroyGfxDevice();
    context.graphicsJobs = false;
    EXPECT_FALSE(IsGfxDeviceCreated());
    SetGfxDeviceOwnerThread();

    // A renderer nobody makes: no device, direct mode, no notice to the shell, no surface map.
    context.shellAPI = 7;
    EXPECT_EQ(InitializeGfxDevice(0, context), nullptr);
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_FALSE(IsRenderSurfaceToTextureMapCreated());
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(s_Notified, 3);
    SetRealGfxDeviceFactory(nullptr);
}

// Once the device is installed the deferred paths are worked out for it and the machine's memory, and the
// caps-ready listeners find the engine's device (the client when there is one) already in place. A failed
// creation announces no capabilities.
TEST(GfxDeviceSetupTest, CapabilitiesAreFinishedForTheInstalledDevice)
{
    SetRealGfxDeviceFactory(&FakeFactory);
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps saved = caps;
    caps.shaderFeatureBits |= 0x80;
    caps.textureFormatSupport[65] = 1;
    caps.simultaneousRenderTargets = 4;
    static int32_t s_Ready;
    static GfxDevice* s_SeenDevice;
    void (*const listener)() = [] {
        ++s_Ready;
        s_SeenDevice = GetGfxDevicePtr();
    };
    ASSERT_TRUE(GetEngineCallbacks().graphicsCapsReady.Register(listener));
    const struct
    {
        int32_t shellAPI;
        int32_t memory;
        bool deferred;
    } rows[] = {{3, 0, true}, {3, 449, false}, {3, 450, true}, {4, 2048, true}};
    for (const auto& row : rows)
    {
        s_Ready = 0;
        s_SeenDevice = nullptr;
        caps.hasDeferredLighting = caps.hasDeferredShading = row.deferred ? 0 : 1;
        GfxDeviceCreationContext context = {row.shellAPI, false, false, 4, nullptr, false, nullptr, nullptr, row.memory};
        GfxDevice* device = InitializeGfxDevice(0, context);
        ASSERT_NE(device, nullptr) << row.shellAPI;
        EXPECT_EQ(s_Ready, 1) << row.shellAPI << " " << row.memory;
        EXPECT_EQ(s_SeenDevice, device) << row.shellAPI << " " << row.memory;
        EXPECT_EQ(caps.hasDeferredLighting != 0, row.deferred) << row.shellAPI << " " << row.memory;
        if (row.shellAPI == 3)
        {
            EXPECT_EQ(caps.hasDeferredShading != 0, row.deferred) << row.memory;
        }
        device->FinishRendering();
        DestroyGfxDevice();
        SetGfxDeviceOwnerThread();
    }
    s_Ready = 0;
    GfxDeviceCreationContext context = {7, false, false, 4, nullptr, false, nullptr, nullptr, 0};
    EXPECT_EQ(InitializeGfxDevice(0, context), nullptr);
    EXPECT_EQ(s_Ready, 0);
    GetEngineCallbacks().graphicsCapsReady.Unregister(listener);
    SetRealGfxDeviceFactory(nullptr);
    caps.shaderFeatureBits = saved.shaderFeatureBits;
    caps.textureFormatSupport[65] = saved.textureFormatSupport[65];
    caps.simultaneousRenderTargets = saved.simultaneousRenderTargets;
    caps.hasDeferredLighting = saved.hasDeferredLighting;
    caps.hasDeferredShading = saved.hasDeferredShading;
}

// A surface leads to the texture it was entered for until it is erased; the map's two marker addresses and
// null are never entered, and without the map nothing is.
TEST(GfxDeviceSetupTest, SurfaceMapLeadsFromSurfacesToTheirTextures)
{
    RenderSurfaceBase* const surfaces[] = {reinterpret_cast<RenderSurfaceBase*>(0x1000), reinterpret_cast<RenderSurfaceBase*>(0x2000)};
    RenderTexture* const texture = reinterpret_cast<RenderTexture*>(0x3000);
    DestroyRenderSurfaceToTextureMap();
    RenderSurfaceToTextureMapInsert(surfaces[0], texture);
    EXPECT_EQ(RenderSurfaceToTextureMapFind(surfaces[0]), nullptr);

    CreateRenderSurfaceToTextureMap();
    for (RenderSurfaceBase* s : surfaces)
        RenderSurfaceToTextureMapInsert(s, texture);
    CreateRenderSurfaceToTextureMap(); // a second creation keeps what is entered
    EXPECT_EQ(RenderSurfaceToTextureMapFind(surfaces[0]), texture);
    RenderSurfaceToTextureMapErase(surfaces[0]);
    EXPECT_EQ(RenderSurfaceToTextureMapFind(surfaces[0]), nullptr);
    EXPECT_EQ(RenderSurfaceToTextureMapFind(surfaces[1]), texture);
    for (uintptr_t marker : {~uintptr_t{0}, ~uintptr_t{0} - 1, uintptr_t{0}})
    {
        RenderSurfaceBase* const m = reinterpret_cast<RenderSurfaceBase*>(marker);
        RenderSurfaceToTextureMapInsert(m, texture);
        EXPECT_EQ(RenderSurfaceToTextureMapFind(m), nullptr) << marker;
        RenderSurfaceToTextureMapErase(m);
    }
    EXPECT_EQ(RenderSurfaceToTextureMapSize(), 1u);
    DestroyRenderSurfaceToTextureMap();
    EXPECT_EQ(RenderSurfaceToTextureMapFind(surfaces[1]), nullptr);
}

// Who holds the real device at each step of creation, on which thread: the main thread lets go of it before
// the render thread runs, the render thread takes it and learns what it is, and the main thread borrows it
// once to say it is not the render thread. Without a render thread only that last word reaches the device.
template<class T> T Neutral() { return T(); }
struct HandoverDevice final : GfxThreadableDevice
{
    HandoverDevice() : GfxThreadableDevice(kMemGfxDevice) {}
    // Every operation a device must have answers the neutral value; their parameters go unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define GFX_OP_ABSTRACT(Ret, Name, Params) Ret Name Params override { return Neutral<Ret>(); }
#define GFX_OP_BASE(Ret, Name, Params)
#define GFX_OP_NOOP(Ret, Name, Params)
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_OP_##Base(Ret, Name, Params)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
#undef GFX_OP_NOOP
#undef GFX_OP_BASE
#undef GFX_OP_ABSTRACT
#pragma GCC diagnostic pop
    void AcquireThreadOwnership() override { Note("acquire"); }
    void ReleaseThreadOwnership() override { Note("release"); }
    void SetIsRenderThread(bool renderThread) override { Note(renderThread ? "render thread" : "not render thread"); }
    void Note(const char* step)
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps += step;
        steps += pthread_equal(pthread_self(), creator) ? "@main;" : "@render;";
    }
    ~HandoverDevice() override
    {
        ++s_HandoverDevicesDestroyed;
        s_StepsOfDestroyed = steps;
    }
    std::mutex mutex;
    std::string steps;
    pthread_t creator = pthread_self();
    static int32_t s_HandoverDevicesDestroyed;
    static std::string s_StepsOfDestroyed;
};
int32_t HandoverDevice::s_HandoverDevicesDestroyed = 0;
std::string HandoverDevice::s_StepsOfDestroyed;
HandoverDevice* s_HandoverDevice = nullptr;
GfxDevice* HandoverFactory(int32_t) { return s_HandoverDevice = OrvixNew<HandoverDevice>(kMemGfxDevice); }

TEST(GfxDeviceSetupTest, CreationHandsTheRealDeviceToTheThreadThatDrivesIt)
{
    struct Case
    {
        uint32_t flags;
        const char* steps;
        bool mainOwns;
    };
    const Case cases[] = {
        {kGfxCreateThreaded,
            "release@main;acquire@render;render thread@render;"
            "release@render;acquire@main;not render thread@main;release@main;acquire@render;",
            false},
        {0u, "not render thread@main;", true},
        {kGfxCreateThreaded | kGfxCreateRealDeviceOnly, "", true},
    };
    SetRealGfxDeviceFactory(&HandoverFactory);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        GfxDevice* device = CreateGfxDevice(kGfxRendererMetal, c.flags);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(&GetRenderThreadGfxDevice(), s_HandoverDevice);
        EXPECT_EQ(IsGfxDeviceOwnerThread(), c.mainOwns);
        {
            std::lock_guard<std::mutex> lock(s_HandoverDevice->mutex);
            EXPECT_EQ(s_HandoverDevice->steps, c.steps);
        }
        if (device == s_HandoverDevice)
            SetRenderThreadGfxDevice(nullptr); // direct: no worker to clear it
        OrvixDelete(device, kMemGfxDevice); // a client's worker destroys the real device on this thread
        EXPECT_TRUE(IsGfxDeviceOwnerThread());
    }
    s_HandoverDevice = nullptr;
    SetRealGfxDeviceFactory(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

// A render thread that cannot be made: creation fails as for a missing real device, said as an error. The
// main thread holds the real device again, the worker destroys it with the client, and nothing is
// installed; the shell then ends start-up.
TEST(GfxDeviceSetupTest, ARenderThreadThatCannotStartFailsCreationAloud)
{
    SetRealGfxDeviceFactory(&HandoverFactory);
    SetThreadCreateFunction([](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
    const int32_t destroyed = HandoverDevice::s_HandoverDevicesDestroyed;
    {
        LogCapture log;
        EXPECT_EQ(CreateGfxDevice(kGfxRendererMetal, kGfxCreateThreaded), nullptr);
        EXPECT_EQ(log.Count("GfxDevice: the render thread could not be started; no graphics device is created."), 1u);
        for (const LogCapture::Entry& e : log.Entries())
            EXPECT_EQ(e.type, kLogTypeError) << e.message;
    }
    EXPECT_EQ(HandoverDevice::s_HandoverDevicesDestroyed, destroyed + 1);
    EXPECT_EQ(HandoverDevice::s_StepsOfDestroyed, "release@main;acquire@main;");
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(GetRenderThreadGfxDevicePtr(), nullptr);
    EXPECT_TRUE(IsGfxDeviceOwnerThread());

    static int32_t s_Notified;
    s_Notified = 0;
    GfxDeviceCreationContext context = {4, true, true, 4, [] { ++s_Notified; }, false, [] {}, [](void (*)()) {}, 0};
    {
        LogCapture log;
        EXPECT_EQ(InitializeGfxDevice(0, context), nullptr);
        EXPECT_TRUE(log.Has("GfxDevice: the render thread could not be started; no graphics device is created."));
    }
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_EQ(s_Notified, 0);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    SetThreadCreateFunction(nullptr);

    // Once threads can be made again the same request gets its threaded client.
    GfxDevice* client = InitializeGfxDevice(0, context);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    EXPECT_EQ(s_Notified, 1);
    client->FinishRendering();
    DestroyGfxDevice();
    SetGfxDeviceOwnerThread();
    s_HandoverDevice = nullptr;
    SetRealGfxDeviceFactory(nullptr);
}
} // namespace

// A block that lies in the ring is read after what came before it has been given up: the writer, waiting
// for room for the block behind a run of small commands the reader has read but not yet released, would
// otherwise never get it.
TEST(GfxCommandStreamTest, ThreadedInPlaceBlocksBehindUnreleasedCommandsArrive)
{
    UploadCheck* real = OrvixNew<UploadCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 4096u, real);
    for (const uint32_t flags : {0u, 1u})
    {
        SCOPED_TRACE(flags);
        real->uploads.clear();
        const Matrix4x4f matrix = Matrix4x4f::identity;
        for (int32_t i = 0; i < 35; ++i) // 35 x 68 bytes, fewer commands than a periodic release waits for
            f.client->SetWorldMatrix(matrix);
        const std::vector<uint8_t> pixels(2048, static_cast<uint8_t>(0x30 + flags));
        f.client->UploadTexture2D(1, 2, pixels.data(), 2048, 16, 32, 4, 1, flags, 0);
        for (int32_t i = 0; i < 35; ++i)
            f.client->SetWorldMatrix(matrix);
        f.client->UploadTexture2D(1, 2, pixels.data(), 2048, 16, 32, 4, 1, 0, 0);
        f.Drain();
        EXPECT_EQ(real->uploads, (std::vector<std::vector<uint8_t>>{pixels, pixels}));
    }
}

// A block too large for the ring streams through a scratch area of the reader's, which the upload's end
// gives back: one large texture does not keep its size allocated for the rest of the run.
struct ScratchCheck : UploadCheck
{
    bool inDynamicArrays = false;
    bool aligned = false;
    void UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t format,
        int32_t mipCount, uint32_t flags, int32_t extra) override
    {
        inDynamicArrays = GetAllocatorContainingPtr(data) == GetAllocatorForLabel(kMemDynamicArray);
        aligned = reinterpret_cast<uintptr_t>(data) % 16 == 0;
        UploadCheck::UploadTexture2D(texture, dimension, data, size, width, height, format, mipCount, flags, extra);
    }
};

TEST(GfxCommandStreamTest, ThreadedStreamedBlocksFreeTheirScratchAtTheUploadsEnd)
{
    ScratchCheck* real = OrvixNew<ScratchCheck>(kMemGfxDevice);
    ClientFixture f(kGfxThreadingModeThreaded, 4096u, real);
    std::set<BaseAllocator*> allocators = {GetAllocatorForLabel(kMemDynamicArray), GetAllocatorForLabel(kMemGfxThread)};
    auto allocated = [&] {
        uint64_t bytes = 0;
        for (BaseAllocator* allocator : allocators)
            bytes += allocator ? allocator->GetAllocatedMemorySize() : 0;
        return bytes;
    };
    const uint32_t size = 1u << 20;
    std::vector<uint8_t> pixels(size);
    for (uint32_t i = 0; i < size; ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    real->uploads.reserve(1);
    const uint64_t before = allocated();
    f.client->UploadTexture2D(1, 2, pixels.data(), static_cast<int32_t>(size), 512, 512, 4, 1, 0, 0);
    f.Drain();
    ASSERT_EQ(real->uploads.size(), 1u);
    EXPECT_EQ(real->uploads[0], pixels);
    EXPECT_TRUE(real->inDynamicArrays);
    EXPECT_TRUE(real->aligned);
    real->uploads[0] = std::vector<uint8_t>(); // the device's own copy
    EXPECT_LT(allocated(), before + size / 2) << "the streamed block's scratch outlived the upload";
}
