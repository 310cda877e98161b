#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTrace.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Testing/LogCapture.h"

namespace
{
using gfxdevicetest::Translation;

// Every operation of the table is a virtual of the device, in the table's order.
TEST(GfxDeviceTest, TheTableGivesEveryOperationOnce)
{
    int32_t count = 0;
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) ++count;
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP
    // 250 with the two destructor slots.
    EXPECT_EQ(count + 2, 250);
}

namespace
{
std::atomic<bool> s_DependencyDone{false};
void DependencyJob(void*) { s_DependencyDone = true; }
struct AsyncScratch : GfxDeviceAsyncCommandArg
{
    std::string* log;
    char name;
    AsyncScratch(std::string* l, char n) : log(l), name(n) {}
    void ReleaseScratch() override { *log += std::string("release ") + name + "\n"; }
};
void AsyncJob(void* data, const void* argument)
{
    AsyncScratch& s = *static_cast<AsyncScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(data));
    *s.log += std::string("job ") + s.name + (s_DependencyDone ? " after" : " before") + (s.device == argument ? " on the device\n" : "\n");
}
} // namespace

// The jobs run after the fence they depend on, in order, each told the device it records into and each
// scratch released right after its job.
TEST(GfxDeviceTest, ExecuteAsyncWaitsForItsFenceAndHandsEachScratchTheDevice)
{
    TraceGfxDevice device;
    s_DependencyDone = false;
    JobCompletionFence fence = {};
    if (!ScheduleJob(fence, &DependencyJob, nullptr))
        DependencyJob(nullptr);
    std::string log;
    AsyncScratch a(&log, 'a'), b(&log, 'b');
    GfxDeviceAsyncCommandArg* scratches[2] = {&a, &b};
    device.ExecuteAsync(2, &AsyncJob, scratches, &device, fence);
    EXPECT_EQ(log, "job a after on the device\nrelease a\njob b after on the device\nrelease b\n");
}

// Without graphics jobs a renderer does its items in one job, job system or not: the base device runs the
// jobs one after another on the calling thread, so more of them would only break its batches.
TEST(GfxDeviceTest, ParallelJobsAreOneWithoutGraphicsJobs)
{
    TraceGfxDevice device;
    ASSERT_FALSE(GfxGraphicsJobsEnabled());
    const bool hadQueue = IsJobQueueCreated();
    if (!hadQueue)
    {
        EXPECT_EQ(device.GetParallelJobCount(1000), 1);
        InitializeJobSystem(3);
    }
    EXPECT_EQ(device.GetParallelJobCount(1000), 1);
    if (!hadQueue)
        ShutdownJobSystem();
    EXPECT_EQ(device.GetParallelJobBatchSize(), 128);
}

TEST(GfxDeviceTest, IdentifiersStartAtOneAndAreNeverReused)
{
    TraceGfxDevice device;
    const TextureID first = device.CreateTextureID();
    EXPECT_GE(first, 1);
    device.FreeTextureID(first);
    EXPECT_EQ(device.CreateTextureID(), first + 1);
    const ComputeBufferID buffer = device.CreateComputeBufferID();
    EXPECT_GE(buffer, 1);
}

// The two operations any thread may call stay out of the trace, which belongs to the thread that owns the
// device: a loading thread making textures while the owner draws neither races its log nor shows in it.
TEST(GfxDeviceTest, IdentifiersMadeOnAnotherThreadStayOutOfTheTrace)
{
    TraceGfxDevice device;
    std::thread loader([&device] {
        for (int32_t i = 0; i < 1000; ++i)
        {
            device.CreateTextureID();
            device.CreateComputeBufferID();
        }
    });
    for (int32_t i = 0; i < 1000; ++i)
        device.SetWorldMatrix(Matrix4x4f::identity);
    loader.join();
    EXPECT_EQ(device.GetCallCount(), 1000);
    EXPECT_EQ(device.GetLog().find("CreateTextureID"), std::string::npos);
    EXPECT_EQ(device.GetLog().find("CreateComputeBufferID"), std::string::npos);
}

// What an operation only writes is the caller's scratch on entry: the trace logs it as "out" and reads
// none of it, so the same calls log the same text whatever the scratch held.
TEST(GfxDeviceTest, TheTraceLogsOutputParametersWithoutReadingThem)
{
    TraceGfxDevice device;
    device.SetStereoMatrix(0, kStereoMatrixView, Translation(1, 2, 3));
    std::string logs[2];
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        device.ClearLog();
        Matrix4x4f matrix;
        Matrix4x4SetTranslate(matrix, Vector3f(static_cast<float>(pass) + 7.0f, 0, 0));
        device.GetStereoMatrix(0, kStereoMatrixView, matrix);
        EXPECT_FLOAT_EQ(matrix[13], 2.0f);
        float bias = static_cast<float>(pass) + 3.0f, slopeBias = bias;
        device.GetGlobalDepthBias(bias, slopeBias);
        GfxDeviceState state;
        memset(&state, pass ? 0xff : 0, sizeof(state));
        device.SaveState(state);
        // A buffer description's padding is no field: descriptions equal in their fields log alike.
        GfxBufferDesc desc;
        memset(&desc, pass ? 0xff : 0, sizeof(desc));
        desc.size = 64;
        desc.target = kGfxBufferVertex;
        desc.usage = 0;
        desc.stride = 16;
        desc.usageHint = 0;
        desc.skinningID = 0;
        device.DeleteBuffer(device.CreateBuffer(desc, nullptr, 0));
        logs[pass] = device.GetLog();
    }
    EXPECT_EQ(logs[0].rfind("GetStereoMatrix(0, " + std::to_string(kStereoMatrixView) + ", out)\nGetGlobalDepthBias(out, out)\nSaveState(out)\n", 0), 0u);
    // The description's 28 bytes of fields, without the four of padding after them.
    const size_t open = logs[0].find("CreateBuffer(<");
    ASSERT_NE(open, std::string::npos) << logs[0];
    EXPECT_EQ(logs[0].find('>', open) - (open + 14), 2 * 28u) << logs[0];
    EXPECT_EQ(logs[1], logs[0]);
}

TEST(GfxDeviceTest, ViewResetsWorldAndMirroringFollowsTheTransformType)
{
    TraceGfxDevice device;
    device.SetWorldMatrix(Translation(1, 2, 3));
    device.SetViewMatrix(Translation(0, 0, -5));
    EXPECT_EQ(memcmp(&device.GetWorldMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_FLOAT_EQ(device.GetBuiltinMatrix(kBuiltinMatrixInverseView)[14], 5.0f);

    device.SetWorldMatrix(Translation(1, 0, 0));
    EXPECT_FLOAT_EQ(device.GetWorldViewMatrix()[12], 1.0f);
    EXPECT_FLOAT_EQ(device.GetWorldViewMatrix()[14], -5.0f);

    device.ClearLog();
    device.SetWorldMatrixAndType(Matrix4x4f::identity, 4);
    device.SetWorldMatrixAndType(Matrix4x4f::identity, 3);
    EXPECT_NE(device.GetLog().find("SetWorldMatrixAndType("), std::string::npos);
    // The nested calls of the base are not separate lines.
    EXPECT_EQ(device.GetCallCount(), 2);
}

TEST(GfxDeviceTest, DeviceProjectionFollowsTheClipSpaceAndInversionIsAppliedOnce)
{
    Matrix4x4f p = Matrix4x4f::identity;
    p.Get(2, 2) = 2.0f;
    p.Get(2, 3) = 1.0f;
    p.Get(3, 2) = -1.0f;
    p.Get(3, 3) = 0.0f;
    TraceGfxDevice gl;
    gl.SetProjectionMatrix(p);
    EXPECT_EQ(memcmp(&gl.GetDeviceProjectionMatrix(), &p, sizeof(p)), 0);

    TraceGfxDevice other;
    other.m_UsesOpenGLClipSpace = false;
    other.SetProjectionMatrix(p);
    // Third row: 0.5 * row 3 + 0.5 * row 4.
    EXPECT_FLOAT_EQ(other.GetDeviceProjectionMatrix().Get(2, 2), 0.5f * 2.0f + 0.5f * -1.0f);
    EXPECT_FLOAT_EQ(other.GetDeviceProjectionMatrix().Get(2, 3), 0.5f);

    p.Get(1, 1) = 3.0f;
    gl.SetProjectionMatrix(p);
    gl.SetInvertProjection(true);
    gl.SetInvertProjection(true);
    EXPECT_FLOAT_EQ(gl.GetDeviceProjectionMatrix().Get(1, 1), -3.0f);
    EXPECT_FLOAT_EQ(gl.GetBuiltinVector(kBuiltinVectorProjectionParams).x, -1.0f);
    gl.SetInvertProjection(false);
    EXPECT_FLOAT_EQ(gl.GetDeviceProjectionMatrix().Get(1, 1), 3.0f);
}

TEST(GfxDeviceTest, CopyStateFromTakesMatricesAndFrameStateOnly)
{
    TraceGfxDevice a, b;
    a.SetViewMatrix(Translation(0, 1, 0));
    a.BeginFrame();
    a.SetGlobalDepthBias(1.0f, 2.0f);
    a.SetStereoMatrix(0, kStereoMatrixView, Translation(9, 9, 9));
    b.CopyStateFrom(a);
    EXPECT_TRUE(b.IsInsideFrame());
    EXPECT_FLOAT_EQ(b.GetViewMatrix()[13], 1.0f);
    float bias = 0, slope = 0;
    b.GetGlobalDepthBias(bias, slope);
    EXPECT_FLOAT_EQ(slope, 2.0f);
    EXPECT_FLOAT_EQ(b.GetStereoMatrixRef(0, kStereoMatrixView)[12], 0.0f);
}

// A new device's shader values are those of a fresh state block: nothing a shader reads is made up before
// the engine sets it, only the world starts as the identity.
TEST(GfxDeviceTest, ANewDeviceStartsFromAFreshStateBlock)
{
    TraceGfxDevice device;
    GfxDeviceState fresh, state;
    MakeFreshGfxDeviceState(fresh);
    device.SaveState(state);
    EXPECT_EQ(memcmp(state.vectors, fresh.vectors, sizeof(fresh.vectors)), 0);
    EXPECT_EQ(memcmp(state.matrices, fresh.matrices, sizeof(fresh.matrices)), 0);
    EXPECT_EQ(memcmp(state.textures, fresh.textures, sizeof(fresh.textures)), 0);
    EXPECT_EQ(memcmp(&state.world, &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    EXPECT_EQ(memcmp(&state.projection, &Matrix4x4f::zero, sizeof(Matrix4x4f)), 0);
    EXPECT_FLOAT_EQ(state.vectors[8].x, 1.0f);
    EXPECT_FLOAT_EQ(state.vectors[kBuiltinVectorProjectionParams].x, 0.0f);
    EXPECT_EQ(state.builtinValuesChanged, 0);
    EXPECT_EQ(state.stateChanged, 1);
    EXPECT_EQ(state.activeCubeFace, -1);
    EXPECT_EQ(state.activeStereoEyes, 3);
    EXPECT_EQ(state.forceCullMode, -1);
}

// The capability value a device sets lands in the capabilities record.
TEST(GfxDeviceTest, SetCapsValueWritesTheCapabilitiesRecord)
{
    int32_t& value = GetGraphicsCaps().clipSpaceValue;
    const int32_t saved = value;
    TraceGfxDevice device;
    device.SetCapsValue(saved + 7);
    EXPECT_EQ(value, saved + 7);
    value = saved;
}

// A device that leaves the end-of-frame flush to the frame step numbers its dynamic VBO frames from the one
// fence counter the player loop also takes from.
struct FrameFenceDevice : TraceGfxDevice
{
    std::vector<uint32_t> fences;
    bool NeedsEndOfFrameFlush() override { return false; }
    void SetDynamicVBOFrame(uint32_t fence) override { fences.push_back(fence); }
};

TEST(GfxDeviceTest, EndOfFrameJobsTakeTheNextDynamicVBOFrameFence)
{
    GfxDevice* previous = GetGfxDevicePtr();
    FrameFenceDevice device;
    SetGfxDevice(&device);
    EndFrameGfxDeviceJobs();
    const uint32_t between = DynamicVBOBeginMainFrame();
    EndFrameGfxDeviceJobs();
    SetGfxDevice(previous);
    ASSERT_EQ(device.fences.size(), 2u);
    EXPECT_EQ(between, device.fences[0] + 1);
    EXPECT_EQ(device.fences[1], between + 1);
    // The main thread's chunks (a recording client's among them) are numbered anew in the next frame.
    const DynamicVBOChunkHandle next = NewMainThreadChunkHandle();
    EXPECT_EQ(next.chunk, 0);
    EXPECT_EQ(next.frame, (device.fences[1] + 1) & 0x7FFFFFFFu);
}

TEST(GfxDeviceTest, PluginBlitReachesTheCallbackAsEventSix)
{
    static int32_t s_Event;
    static void* s_Data;
    TraceGfxDevice device;
    PluginCustomBlitParams params = {};
    device.IssuePluginCustomBlit([](int32_t e, void* d) { s_Event = e, s_Data = d; }, &params);
    EXPECT_EQ(s_Event, 6);
    EXPECT_EQ(s_Data, &params);
}

TEST(GfxDeviceTest, SurfacesAndTargetsKeepTheirChecks)
{
    TraceGfxDevice device;
    RenderSurfaceBase* color = device.CreateRenderColorSurface(5, 64, 32, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device.CreateRenderDepthSurface(6, 64, 32, 1, 1, 2, 0, 0);
    ASSERT_TRUE(color && depth);
    EXPECT_EQ(color->samples, 1);
    EXPECT_TRUE(color->colorSurface);
    RenderTargetSetup setup = {};
    setup.color[0] = depth;
    setup.colorCount = 1;
    device.ClearLog();
    device.SetRenderTargets(setup);
    EXPECT_EQ(device.GetLog(), ""); // refused before the device saw it
    setup.color[0] = color;
    setup.depth = depth;
    setup.mipLevel = 2;
    setup.cubemapFace = -1;
    device.SetRenderTargets(setup);
    EXPECT_EQ(device.GetCurrentTargetWidth(), 64);
    EXPECT_EQ(device.GetActiveMipLevel(), 2);
    EXPECT_FALSE(device.IsRenderingToBackBuffer());
    device.SetBackBufferActive();
    EXPECT_TRUE(device.IsRenderingToBackBuffer());

    RenderSurfaceHandle back = device.GetBackBufferColorSurface();
    device.DestroyRenderSurface(back);
    EXPECT_EQ(back, device.GetBackBufferColorSurface());
    device.DestroyRenderSurface(color);
    device.DestroyRenderSurface(depth);
    EXPECT_EQ(color, nullptr);
}

// The trace device forgets an active target that is destroyed, as a back end does: a caller asking for the
// active target afterwards (a render texture's release does) gets no freed record.
TEST(GfxDeviceTest, TheTraceDeviceForgetsADestroyedActiveTarget)
{
    TraceGfxDevice device;
    RenderSurfaceBase* color = device.CreateRenderColorSurface(5, 16, 16, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device.CreateRenderDepthSurface(6, 16, 16, 1, 1, 2, 0, 0);
    ASSERT_TRUE(color && depth);
    RenderTargetSetup setup = {};
    setup.color[0] = color;
    setup.colorCount = 1;
    setup.depth = depth;
    setup.cubemapFace = -1;
    device.SetRenderTargets(setup);
    ASSERT_EQ(device.GetActiveRenderColorSurface(0), color);
    device.DestroyRenderSurface(color);
    EXPECT_EQ(device.GetActiveRenderColorSurface(0), nullptr);
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), depth);
    device.DestroyRenderSurface(depth);
    EXPECT_EQ(device.GetActiveRenderDepthSurface(), nullptr);
}

// Counts what the pass emulation does inside its own operations.
struct PassDevice : TraceGfxDevice
{
    int32_t clears = 0;
    std::string stores;
    void Clear(uint32_t flags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        ++clears;
        TraceGfxDevice::Clear(flags, color, depth, stencil);
    }
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        stores += static_cast<char>('0' + setup.colorStoreAction[0]);
        TraceGfxDevice::SetRenderTargetsImpl(setup);
    }
};

TEST(GfxDeviceTest, RenderPassEmulationClearsOnFirstUseAndStoresInputs)
{
    PassDevice device;
    RenderSurfaceBase* a = device.CreateRenderColorSurface(1, 16, 16, 1, 1, 2, 0, 0);
    RenderSurfaceBase* b = device.CreateRenderColorSurface(2, 8, 8, 1, 1, 2, 0, 0);
    RenderPassAttachment attachments[2] = {};
    attachments[0] = {a, 1, 3, {0.5f, 0, 0, 1}, 0, 0};
    attachments[1] = {b, 0, 0, {}, 0, 0};
    RenderPassSubPass passes[2] = {};
    passes[0].colorCount = 1;
    passes[0].colors[0] = 0;
    passes[1].colorCount = 1;
    passes[1].colors[0] = 0;
    passes[1].inputCount = 1;
    passes[1].inputs[0] = 0;
    RenderPassSetup rp = {passes, 2, attachments, 2, -1};
    static ShaderPropertySheet* s_Globals;
    ShaderPropertySheet globals;
    s_Globals = &globals;
    SetGfxGlobalShaderPropertiesQuery([] { return s_Globals; });
    device.BeginRenderPass(rp); // 16x16 against 8x8: refused
    EXPECT_EQ(device.GetLog().find("BeginRenderPassImpl"), std::string::npos);
    rp.attachmentCount = 1;
    device.BeginRenderPass(rp);
    device.NextSubPass();
    device.NextSubPass(); // already at the last
    device.EndRenderPass();
    const std::string& log = device.GetLog();
    EXPECT_NE(log.find("BeginRenderPassImpl"), std::string::npos);
    // One clear, at the attachment's first use; stored in both subpasses although it said don't care,
    // since the second reads it.
    EXPECT_EQ(device.clears, 1);
    EXPECT_EQ(device.stores, "00");
    // The second subpass reads the attachment as its first framebuffer input.
    const int32_t input = globals.Find(GetFramebufferInputName(0), kShaderPropTexture);
    ASSERT_GE(input, 0);
    EXPECT_EQ(globals.GetTexture(input).textureID, 1);
    EXPECT_EQ(globals.GetTexture(input).dimension, kTexDim2D);
    SetGfxGlobalShaderPropertiesQuery(nullptr);
    device.DestroyRenderSurface(a);
    device.DestroyRenderSurface(b);
}

// A device's construction registers the eight framebuffer-input names, before any pass runs.
TEST(GfxDeviceTest, ConstructionRegistersTheFramebufferInputNames)
{
    TraceGfxDevice device;
    for (int32_t i = 0; i < 8; ++i)
    {
        const std::string name = "_OrvixFBInput" + std::to_string(i);
        ShaderPropertyName found = kShaderPropertyNameUnset;
        ShaderPropertyNameFindByHash(found, ShaderPropertyNameHash(name.c_str()));
        EXPECT_NE(found, kShaderPropertyNameUnset) << name;
    }
}

TEST(GfxDeviceTest, MemorylessAndAliasSurfaces)
{
    TraceGfxDevice device;
    for (bool supported : {false, true})
    {
        GetGraphicsCaps().hasMemorylessRenderTargets = supported;
        RenderSurfaceBase* color = device.CreateRenderColorSurface(5, 8, 8, 1, 1, 2, 0, kSurfaceCreateMemoryless);
        RenderSurfaceBase* depth = device.CreateRenderDepthSurface(6, 8, 8, 1, 1, 2, 0, kSurfaceCreateMemoryless);
        RenderSurfaceBase* plain = device.CreateRenderColorSurface(7, 8, 8, 1, 1, 2, 0, 0);
        for (RenderSurfaceBase* s : {color, depth})
        {
            EXPECT_EQ(s->loadAction, supported ? 2 : 0);
            EXPECT_EQ(s->storeAction, supported ? 3 : 0);
        }
        EXPECT_EQ(plain->loadAction, 0);
        for (RenderSurfaceBase* s : {color, depth, plain})
            device.DestroyRenderSurface(s);
    }
    GetGraphicsCaps().hasMemorylessRenderTargets = 0;

    // An alias takes the source's description under its own texture and names the source's to the device.
    RenderSurfaceBase* source = device.CreateRenderColorSurface(9, 32, 16, 1, 1, 2, 0, 0);
    device.ClearLog();
    RenderSurfaceBase* alias = CreateAliasRenderSurface(device, 12, *source);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->textureID, 12);
    EXPECT_EQ(alias->width, 32);
    EXPECT_TRUE(alias->colorSurface);
    EXPECT_NE(device.GetLog().find("AliasRenderSurface("), std::string::npos);
    EXPECT_NE(device.GetLog().find(", 9)\n"), std::string::npos) << device.GetLog();
    device.DestroyRenderSurface(alias);
    device.DestroyRenderSurface(source);
}

TEST(GfxDeviceTest, RectanglesFlipToTheTopLeftWithinTheTarget)
{
    struct Case
    {
        RectInt rect;
        int32_t height;
        RectInt flipped;
    };
    const Case cases[] = {
        {{3, 10, 100, 20}, 100, {3, 70, 100, 20}},
        {{0, 0, 50, 100}, 100, {0, 0, 50, 100}},
        {{0, 90, 10, 20}, 100, {0, 0, 10, 10}},   // past the top: clamped
        {{0, -10, 10, 30}, 100, {0, 80, 10, 30}},
        {{0, 0, 10, -5}, 100, {0, 100, 10, 5}},
    };
    for (const Case& c : cases)
    {
        const RectInt r = FlipRectToTopLeft(c.rect, c.height);
        EXPECT_EQ(memcmp(&r, &c.flipped, sizeof(r)), 0) << c.rect.y << " " << c.rect.height << " -> " << r.y << " " << r.height;
    }
}
} // namespace

namespace
{
// The record's shape: a virtual screen-parameter setter, 32-bit draw counters, and a 32-bit and a 64-bit
// counter between the batching ticks and the main group.
static_assert(std::is_polymorphic_v<GfxDeviceStats>, "the statistics record has a virtual table");
static_assert(sizeof(GfxDeviceStats::triangles) == 4 && sizeof(GfxDeviceStats::primitives) == 4 && sizeof(GfxDeviceStats::vertices) == 4,
    "draw counters are 32-bit");
static_assert(sizeof(GfxDeviceStats::spareCount) == 4 && sizeof(GfxDeviceStats::spareTotal) == 8, "one 32-bit and one 64-bit spare counter");

TEST(GfxDeviceStatsTest, CountersResetWithoutTheScreenAndTimes)
{
    TraceGfxDevice device;
    GfxDeviceStats& stats = device.GetFrameStats();
    EXPECT_EQ(stats.screenBytes, 49152);
    stats.SetScreenParameters(1920, 1080, -1, -1, -1);
    EXPECT_EQ(stats.screenBytes, 1920 * 1080 * 12);
    stats.SetScreenParameters(10, 10, 1, 2, -1); // a goes to the second size, b to the first
    EXPECT_EQ(stats.perPixelA, 2);
    EXPECT_EQ(stats.perPixelB, 1);
    EXPECT_EQ(stats.perPixelC, 4);
    EXPECT_EQ(stats.screenBytes, 700);

    stats.AddBufferUpload(3, 100);
    stats.AddBufferUpload(2, 8);
    EXPECT_EQ(stats.vertexUploads, 1u);
    EXPECT_EQ(stats.vertexUploadBytes, 100u);
    EXPECT_EQ(stats.indexUploads, 2u);
    EXPECT_EQ(stats.indexUploadBytes, 108u);
    stats.drawCalls = 5;
    stats.spareTotal = 9;
    stats.shadowCasters = 3;
    device.SaveStats();
    device.BeginFrameStats();
    EXPECT_EQ(stats.inFrame, 1);
    device.EndFrameStats();
    EXPECT_EQ(stats.inFrame, 0);
    stats.mainThreadTime = 0.25f;
    stats.renderThreadTime = 0.5f;
    stats.renderTextureBytes = 77;
    device.ResetFrameStats();
    EXPECT_EQ(stats.drawCalls, 0u);
    EXPECT_EQ(stats.spareTotal, 0u);
    EXPECT_EQ(stats.vertexUploadBytes, 0u);
    EXPECT_EQ(stats.shadowCasters, 0u);
    EXPECT_EQ(stats.mainThreadTime, 0.25f);
    EXPECT_EQ(stats.renderThreadTime, 0.5f);
    EXPECT_EQ(stats.renderTextureBytes, 77u);
    EXPECT_EQ(stats.screenBytes, 700);
    device.RestoreStats();
    EXPECT_EQ(stats.drawCalls, 5u);
    EXPECT_EQ(stats.spareTotal, 9u);
    EXPECT_EQ(stats.shadowCasters, 3u);
    device.AddBatchingStats();
    EXPECT_EQ(stats.batchingCounters[8], 1u);
}

TEST(GfxDeviceStatsTest, FitRectCenteredLetterboxes)
{
    struct Case
    {
        int32_t sw, sh, tw, th;
        RectInt fit;
    };
    const Case cases[] = {
        {4, 3, 1920, 1080, {240, 0, 1440, 1080}},
        {16, 9, 1000, 1000, {0, 219, 1000, 562}},
        {1, 1, 10, 10, {0, 0, 10, 10}},
        {0, 3, 10, 10, {5, 0, 0, 10}},
    };
    for (const Case& c : cases)
    {
        const RectInt r = FitRectCentered(c.sw, c.sh, c.tw, c.th);
        EXPECT_EQ(memcmp(&r, &c.fit, sizeof(r)), 0) << c.sw << "x" << c.sh << " -> " << r.x << " " << r.y << " " << r.width << " " << r.height;
    }
}
// Buffers it makes keep a copy of their contents; the device goes with them.
struct CopyingBufferDevice : TraceGfxDevice
{
    struct Buffer : GfxBuffer
    {
        Buffer(const GfxBufferDesc& desc, const void* data) : GfxBuffer(desc), bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + desc.size) {}
        std::vector<uint8_t> bytes;
    };
    ~CopyingBufferDevice() override { ReleaseBaseResources(); }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* data, uint32_t) override
    {
        Buffer* b = new Buffer(desc, data);
        RegisterBuffer(b);
        return b;
    }
    void DeleteBuffer(GfxBuffer* b) override
    {
        UnregisterBuffer(b);
        delete static_cast<Buffer*>(b);
        ++deleted;
    }
    int32_t deleted = 0;
};

TEST(GfxDeviceTest, DefaultVertexBuffersGrowToPowersOfTwoAndGoWithTheBaseResources)
{
    CopyingBufferDevice device;
    const VertexStreamSource normals = device.GetDefaultVertexBuffer(2, 100);
    ASSERT_NE(normals.buffer, nullptr);
    EXPECT_EQ(normals.stride, 28u);
    EXPECT_EQ(normals.buffer->GetBufferSize(), 128u * 28u);
    EXPECT_EQ(device.GetDefaultVertexBuffer(2, 50).buffer, normals.buffer);
    const std::vector<uint8_t>& bytes = static_cast<CopyingBufferDevice::Buffer*>(normals.buffer)->bytes;
    const float expected[7] = {0, 0, -1, 1, 0, 0, -1};
    EXPECT_EQ(memcmp(bytes.data() + 127 * 28, expected, 28), 0) << "the last element too";

    // Each kind has its own buffer and contents; zero or negative counts still make one element.
    const struct
    {
        int32_t kind, count;
        uint32_t elements, first, second;
    } colours[] = {{0, 0, 1, 0xFFFFFFFFu, 0u}, {1, 3, 4, 0x00FF0000u, 0x000000FFu}};
    for (const auto& c : colours)
    {
        const VertexStreamSource s = device.GetDefaultVertexBuffer(c.kind, c.count);
        ASSERT_NE(s.buffer, nullptr);
        EXPECT_EQ(s.stride, 8u);
        EXPECT_EQ(s.buffer->GetBufferSize(), c.elements * 8u);
        uint32_t words[2];
        memcpy(words, static_cast<CopyingBufferDevice::Buffer*>(s.buffer)->bytes.data() + (c.elements - 1) * 8, 8);
        EXPECT_EQ(words[0], c.first);
        EXPECT_EQ(words[1], c.second);
    }
    EXPECT_EQ(device.GetDefaultVertexBuffer(3, 1).buffer, nullptr);

    // A larger request replaces the buffer.
    EXPECT_NE(device.GetDefaultVertexBuffer(0, 2).buffer, nullptr);
    EXPECT_EQ(device.deleted, 1);
    EXPECT_EQ(device.GetLiveBufferCount(), 3);
}

struct OwnedVBODevice : TraceGfxDevice
{
    struct CountingVBO : DynamicVBO
    {
        explicit CountingVBO(int32_t& destroyed) : destroyed(destroyed) {}
        ~CountingVBO() override { ++destroyed; }
        bool GetChunk(uint32_t, uint32_t, uint32_t, int32_t, DynamicVBOChunkHandle*) override { return false; }
        void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
        void DrawChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override { }
        void ResetFrameUsage(uint32_t) override {}
        void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
        void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
        void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
        void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
        int32_t& destroyed;
    };
    DynamicVBO* CreateDynamicVBO() override { return OrvixNew<CountingVBO>(kMemGfxDevice, destroyed); }
    ~OwnedVBODevice() override { DeleteDynamicVBO(); }
    int32_t destroyed = 0;
};

TEST(GfxDeviceTest, ADeletedDynamicVBOIsMadeAgainOnItsNextUse)
{
    OwnedVBODevice device;
    ASSERT_NE(device.GetDynamicVBO(), nullptr);
    device.DeleteDynamicVBO();
    EXPECT_EQ(device.destroyed, 1);
    device.DeleteDynamicVBO();
    EXPECT_EQ(device.destroyed, 1) << "nothing left to destroy";
    EXPECT_NE(device.GetDynamicVBO(), nullptr);
}

int32_t s_ReloadSteps = 0;
void ReloadTexturesStep() { s_ReloadSteps = s_ReloadSteps * 10 + 1; }
void ReleaseRenderTexturesStep() { s_ReloadSteps = s_ReloadSteps * 10 + 2; }

TEST(GfxDeviceTest, ReloadingResourcesActsOnEachFlagInTurn)
{
    const GfxResourceReloadHooks hooks = {&ReloadTexturesStep, &ReleaseRenderTexturesStep};
    const GfxResourceReloadHooks* previous = GetGfxResourceReloadHooks();
    SetGfxResourceReloadHooks(&hooks);
    TraceGfxDevice device;
    {
        LogCapture log;
        s_ReloadSteps = 0;
        device.ReloadGraphicsResources(7);
        EXPECT_EQ(s_ReloadSteps, 12) << "textures first, render textures last";
        EXPECT_EQ(log.Count("Cannot reload shaders on this platform"), 1u);
    }
    {
        LogCapture log;
        s_ReloadSteps = 0;
        device.ReloadGraphicsResources(4);
        EXPECT_EQ(s_ReloadSteps, 1);
        EXPECT_EQ(log.Count(), 0u);
    }
    // Without the texture layer only the back buffer is made active.
    SetGfxResourceReloadHooks(nullptr);
    device.ClearLog();
    device.ReloadGraphicsResources(5);
    EXPECT_NE(device.GetLog().find("SetRenderTargetsImpl("), std::string::npos);
    SetGfxResourceReloadHooks(previous);
}

} // namespace
