#include <algorithm>
#include <cmath>
#include <functional>

#include "Runtime/Foundation/Containers/CityHash.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/DynamicVBOMetal.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/metal/PluginInterfaceMetal.h"
#include "Runtime/GfxDevice/metal/Tests/MetalTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Testing/EyeSurfaceVRDevice.h"
#include "Testing/LogCapture.h"

namespace
{
const float kOrange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
}

TEST_F(MetalDeviceTest, FramesInFlightAreLimitedToFourAndCompletionFreesOne)
{
    for (int32_t i = 0; i < 4; ++i)
        device->PresentFrame();
    EXPECT_EQ(device->GetFrameSemaphore().GetCount(), 0);
    EXPECT_EQ(mtl->PendingCount(), 4u);
    EXPECT_EQ(device->GetLastCompletedFrame(), 0u);
    ASSERT_TRUE(mtl->CompleteNext());
    // The handler ran on completion: the first frame is done and one more may be submitted.
    EXPECT_EQ(device->GetLastCompletedFrame(), 1u);
    EXPECT_EQ(device->GetFrameSemaphore().GetCount(), 1);
    device->PresentFrame();
    EXPECT_EQ(device->GetFrameSemaphore().GetCount(), 0);
    mtl->CompleteAll();
    EXPECT_EQ(device->GetFrameSemaphore().GetCount(), 4);
}

TEST_F(MetalDeviceTest, TheFramesFirstPassClearsTheNewDrawableWhenTheEngineSetsTheBackBufferAgain)
{
    // The engine's first setting of the back buffer finds the surfaces' pending bytes taken by the frame start.
    RenderSurfaceBase* backBuffer = device->GetBackBufferColorSurface();
    EXPECT_EQ(backBuffer->loadAction, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(backBuffer, device->GetBackBufferDepthSurface()));
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    DrawQuad();
    const std::vector<std::string> trace = Flush();
    ASSERT_EQ(Count(trace, "render.begin"), 1u);
    EXPECT_NE(trace[0].find(" load2 "), std::string::npos) << trace[0];
}

TEST(MetalFrameSemaphore, SignalsStopAtTheCeilingAndWakeOnePerWaiter)
{
    InFlightFrameSemaphore semaphore(4);
    semaphore.Signal(3);
    EXPECT_EQ(semaphore.GetCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
        semaphore.Wait();
    EXPECT_EQ(semaphore.GetCount(), 0);
    std::thread waiter([&] { semaphore.Wait(); });
    // The waiter either blocks (count -1) or has not started; one signal lets it through either way.
    semaphore.Signal(1);
    waiter.join();
    EXPECT_EQ(semaphore.GetCount(), 0);
}

TEST_F(MetalDeviceTest, AClearAtPassStartIsALoadActionAndASecondClearDrawsTheQuad)
{
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    EXPECT_TRUE(device->IsPassOpen());
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    const std::vector<std::string> trace = Flush();
    ASSERT_EQ(Count(trace, "render.begin"), 1u);
    EXPECT_NE(trace[0].find("load2"), std::string::npos) << trace[0];
    EXPECT_NE(trace[0].find("clear0=1,0,0,1"), std::string::npos) << trace[0];
    EXPECT_EQ(Count(trace, "drawPrimitives"), 0u);
    EXPECT_EQ(Count(trace, "drawIndexedPrimitives 3 6"), 1u); // only the second clear draws: its quad as two triangles
    EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu); // blue, through the clear shader's natives
    EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), 0xFF0000FFu);
}

TEST_F(MetalDeviceTest, SameTargetsKeepThePassAndOtherTargetsEndIt)
{
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    RenderTargetSetup setup = device->GetActiveSetup();
    setup.colorLoadAction[0] = 2; // only the intentions differ
    device->SetRenderTargets(setup);
    EXPECT_TRUE(device->IsPassOpen());
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), 256, 128, 1, 1, 2, 7, kSurfaceHasMipmaps);
    RenderTargetSetup other = {};
    other.color[0] = texture;
    other.colorCount = 1;
    other.mipLevel = 3;
    device->SetRenderTargets(other);
    EXPECT_FALSE(device->IsPassOpen());
    // Mip 3 of 256 x 128.
    EXPECT_EQ(device->GetViewport().width, 32);
    EXPECT_EQ(device->GetViewport().height, 16);
    device->DisableScissor();
    EXPECT_EQ(device->GetScissorRect().width, 32);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "render.begin"), 1u);
    device->DestroyRenderSurface(texture);
}

// Before the shell hands over its surfaces, the back buffer is a pair of single-sample 2D records.
TEST_F(MetalDeviceTest, BackBufferRecordsExistFromConstruction)
{
    std::unique_ptr<GfxDeviceMetal> fresh(new GfxDeviceMetal(mtl.get(), queue.get()));
    const RenderSurfaceBase* c = fresh->GetBackBufferColorSurface();
    const RenderSurfaceBase* d = fresh->GetBackBufferDepthSurface();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    for (const RenderSurfaceBase* s : {c, d})
    {
        EXPECT_EQ(s->samples, 1);
        EXPECT_EQ(s->dimension, 2);
        EXPECT_EQ(s->backBuffer, 1);
    }
    EXPECT_EQ(c->colorSurface, 1);
    EXPECT_EQ(d->colorSurface, 0);
}

TEST_F(MetalDeviceTest, ViewportsFlipOnTheBackBufferOnly)
{
    device->EnsureRenderPass();
    device->SetViewport(RectInt{0, 0, 4, 1});
    EXPECT_EQ(device->GetViewport().y, 0); // as given
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 7, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(texture, nullptr));
    device->EnsureRenderPass();
    device->SetViewport(RectInt{0, 0, 4, 1});
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setViewport 0 3 4 1"), 1u); // back buffer: y = 4 - 0 - 1
    EXPECT_EQ(Count(trace, "setViewport 0 0 4 1"), 1u); // render texture: unchanged
    device->DestroyRenderSurface(texture);
}

// Setting the scissor in an open pass sends the scissor alone; the viewport is the one the pass opened with.
TEST_F(MetalDeviceTest, AScissorSetInAnOpenPassSendsOnlyTheScissor)
{
    device->EnsureRenderPass();
    device->SetScissorRect(RectInt{1, 0, 2, 1});
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setViewport"), 1u);
    EXPECT_EQ(Count(trace, "setScissorRect 1 3 2 1"), 1u); // flipped on the back buffer
}

TEST_F(MetalDeviceTest, ColorProgramDrawsWithItsConstantsAtTheBoundOffsets)
{
    MakeColorPrograms();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    // The fragment stage's FGlobals holds _Color where the layout put it.
    const uint8_t* region = device->GetConstantRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(memcmp(region + device->GetConstantOffset(kShaderFragment, 0), kOrange, 16), 0);
    DrawQuad(-1, -1, 0, 1); // the left half
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setRenderPipelineState"), 1u);
    EXPECT_EQ(Count(trace, "setFragmentBuffer"), 1u);
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 1"), 1u); // the stream after the one constant buffer
    EXPECT_EQ(Count(trace, "drawPrimitives 3 0 6 1"), 1u);
    EXPECT_EQ(Pixel(0, 0), 0xFFFF8000u);
    EXPECT_EQ(Pixel(kWidth / 2 - 1, kHeight - 1), 0xFFFF8000u);
    EXPECT_EQ(Pixel(kWidth / 2, 0), 0xFF000000u);
    EXPECT_EQ(device->GetFrameStats().drawCalls, 1u);
    EXPECT_EQ(device->GetFrameStats().triangles, 2u);
    EXPECT_EQ(device->GetFrameStats().primitives, 2u);
}

// The object transform is written before every draw; the camera's matrices only after the camera changed,
// else the value the programs were set with stays.
TEST_F(MetalDeviceTest, DrawsWriteTheCameraMatricesOnlyAfterTheCameraChanged)
{
    MakeColorPrograms();
    Matrix4x4f given = Matrix4x4f::identity;
    given.Get(0, 0) = 0.5f;
    Matrix4x4f world = Matrix4x4f::identity;
    world.Get(1, 3) = 0.25f;
    device->SetWorldMatrix(world);
    SetColorPrograms(kOrange, &given);
    device->ClearTransformChanges(); // as pass application does once the programs are set
    DrawQuad();
    const uint8_t* vglobals = device->GetConstantRegion() + device->GetConstantOffset(kShaderVertex, 0);
    EXPECT_EQ(memcmp(vglobals, world.GetPtr(), 64), 0);
    EXPECT_EQ(memcmp(vglobals + 64, given.GetPtr(), 64), 0);

    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(2, 3) = -3.0f;
    device->SetViewMatrix(view);
    DrawQuad();
    vglobals = device->GetConstantRegion() + device->GetConstantOffset(kShaderVertex, 0);
    EXPECT_EQ(memcmp(vglobals + 64, device->GetViewProjectionMatrix().GetPtr(), 64), 0);
    EXPECT_NE(memcmp(vglobals + 64, given.GetPtr(), 64), 0);
    Flush();
}

// A constant buffer without a bind index still takes its place in the region's layout.
TEST_F(MetalDeviceTest, UnboundConstantBuffersTakeTheirPlaceInTheLayout)
{
    MakeColorPrograms();
    GpuProgramParameters withUnbound;
    withUnbound.AddConstantBuffer("Unbound", 96, -1);
    withUnbound.AddConstantBuffer("VGlobals", 128, 0);
    withUnbound.MakeReady();
    ShaderPrograms p = {};
    p.programs[kShaderVertex] = vertexProgram;
    p.programs[kShaderFragment] = fragmentProgram;
    p.parameters[kShaderVertex] = &withUnbound;
    p.parameters[kShaderFragment] = &fragmentParams;
    device->SetShadersThreadable(p);
    EXPECT_EQ(device->GetConstantOffset(kShaderVertex, 0), 128u); // 96 bytes, rounded to 64
    EXPECT_EQ(device->GetConstantOffset(kShaderFragment, 0), 256u);
    // A new frame's block starts with nothing laid out.
    device->PresentFrame();
    EXPECT_EQ(device->GetConstantOffset(kShaderVertex, 0), 0u);
    EXPECT_EQ(device->GetConstantOffset(kShaderFragment, 0), 0u);
    Flush();
}

// The pipeline cache keys by the content hash of the key's raw bytes.
TEST(MetalPipelineKeyTest, KeysHashAsRawBytes)
{
    PipelineKeyMetal key;
    memset(&key, 0, sizeof(key));
    key.formatIndex = 3;
    key.strides[1] = 24;
    EXPECT_EQ(PipelineKeyHashMetal()(key), static_cast<size_t>(CityHash64(&key, sizeof(key))));
}

TEST_F(MetalDeviceTest, PipelinesAreMadeOncePerKeyAndStatesAreSentWhenTheyChange)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    DrawQuad();
    SetColorPrograms(kOrange);
    DrawQuad();
    EXPECT_EQ(device->GetPipelineCount(), 1u);
    GfxBlendStateDesc blend = {};
    for (GfxBlendTargetDesc& t : blend.targets)
        t = {15, 5, 10, 1, 0, 0, 0, 0}; // alpha-blended colour, alpha kept
    device->SetBlendState(device->CreateBlendState(blend));
    EXPECT_EQ(device->CreateBlendState(blend), device->CreateBlendState(blend));
    SetColorPrograms(kOrange);
    DrawQuad();
    EXPECT_EQ(device->GetPipelineCount(), 2u);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setRenderPipelineState"), 2u);
    EXPECT_EQ(Count(trace, "setDepthStencilState"), 0u); // the back buffer here has no depth
    EXPECT_EQ(Count(trace, "setStencilReferenceValue"), 1u);
    // Deleting a program drops exactly its pipelines.
    device->DestroyGpuProgram(fragmentProgram);
    programs = {vertexProgram};
    EXPECT_EQ(device->GetPipelineCount(), 0u);
}

// Blending is enabled only for the device's own set of blendable formats, whatever else the platform
// would blend.
TEST_F(MetalDeviceTest, PipelinesBlendOnlyIntoTheBlendableFormats)
{
    const struct
    {
        uint32_t pixelFormat;
        bool blends;
    } rows[] = {{host::MTLPixelFormatBGRA8Unorm, true}, {host::MTLPixelFormatA8Unorm, false}, {43, false}};
    MakeColorPrograms();
    GfxBlendStateDesc blend = {};
    for (GfxBlendTargetDesc& t : blend.targets)
        t = {15, 5, 10, 1, 0, 0, 0, 0}; // alpha-blended colour, alpha kept
    device->SetBlendState(device->CreateBlendState(blend));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.pixelFormat);
        host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(row.pixelFormat, kWidth, kHeight, false);
        d.usage = host::MTLTextureUsageRenderTarget;
        host::Strong<host::MTLTexture> target = mtl->newTextureWithDescriptor(d);
        SetMetalSurfaceTexture(color, target.get());
        device->StartFrame(color, depth);
        ConsoleCapture console;
        SetColorPrograms(kOrange);
        DrawQuad();
        Flush();
        EXPECT_EQ(console.Take(), row.blends ? "" : "Metal: Blending not supported for format " + std::to_string(row.pixelFormat) + "\n");
    }
}

// Blend descriptions are 68 bytes interned by every byte: eight 8-byte target records (mask, four factors,
// two operations, a spare), the per-target byte, alpha-to-coverage and two spares.
TEST_F(MetalDeviceTest, BlendDescriptionsAreInternedByTheirBytesAndReadAtTheirOffsets)
{
    uint8_t bytes[68] = {};
    for (int32_t target = 0; target < 8; ++target)
    {
        bytes[target * 8] = 15;
        bytes[target * 8 + 1] = bytes[target * 8 + 3] = 1;
    }
    const uint8_t alphaBlend[7] = {15, 5, 10, 1, 0, 0, 0};
    memcpy(bytes, alphaBlend, sizeof(alphaBlend));
    bytes[65] = 1; // alpha-to-coverage, which a single-sampled target ignores
    GfxBlendStateDesc desc;
    memcpy(&desc, bytes, sizeof(bytes));
    const DeviceBlendState* state = device->CreateBlendState(desc);
    EXPECT_EQ(device->CreateBlendState(desc), state);
    for (int32_t spare : {7, 66, 67})
    {
        GfxBlendStateDesc other = desc;
        reinterpret_cast<uint8_t*>(&other)[spare] = 1;
        EXPECT_NE(device->CreateBlendState(other), state) << spare;
    }

    MakeColorPrograms();
    device->SetBlendState(state);
    SetColorPrograms(kOrange);
    DrawQuad();
    ASSERT_NE(device->GetCurrentPipeline(), nullptr);
    const host::MTLRenderPipelineDescriptor& d = device->GetCurrentPipeline()->descriptor();
    EXPECT_TRUE(d.colorAttachments[0].blendingEnabled);
    EXPECT_EQ(d.colorAttachments[0].sourceRGBBlendFactor, static_cast<uint32_t>(host::MTLBlendFactorSourceAlpha));
    EXPECT_EQ(d.colorAttachments[0].destinationRGBBlendFactor, static_cast<uint32_t>(host::MTLBlendFactorOneMinusSourceAlpha));
    EXPECT_EQ(d.colorAttachments[0].sourceAlphaBlendFactor, static_cast<uint32_t>(host::MTLBlendFactorOne));
    EXPECT_EQ(d.colorAttachments[0].destinationAlphaBlendFactor, static_cast<uint32_t>(host::MTLBlendFactorZero));
    EXPECT_FALSE(d.alphaToCoverageEnabled);
    Flush();
}

TEST_F(MetalDeviceTest, DepthComparesAreMirroredForReversedDepth)
{
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 2, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, depthRT));
    MakeColorPrograms();
    GfxDepthStateDesc less = {1, 2};
    device->SetDepthState(device->CreateDepthState(less));
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad();
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setDepthStencilState"), 1u);
    ASSERT_EQ(Count(trace, "render.begin"), 1u);
    EXPECT_NE(trace[0].find("depth0=252"), std::string::npos) << trace[0];
    EXPECT_NE(trace[0].find("stencil0=253"), std::string::npos) << trace[0];
    EXPECT_NE(trace[0].find("clearDepth=0"), std::string::npos) << trace[0]; // 1 - d
    EXPECT_EQ(device->GetDepthStencilStateCount(), 1u);
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);
}

// A stencil face tests when its compare function is set, whatever the enable byte says; a face whose
// function is 0 gets no descriptor and tests nothing (Metal's "always").
TEST_F(MetalDeviceTest, StencilFacesAreBuiltForTheirCompareFunctions)
{
    const struct
    {
        uint8_t enable, frontFunc, backFunc;
        const char* sent;
    } rows[] = {
        {0, 3, 0, "stencil=1 front=2 back=7"},
        {1, 0, 5, "stencil=1 front=7 back=4"},
        {1, 0, 0, "stencil=0 front=7 back=7"},
    };
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 2, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, depthRT));
    MakeColorPrograms();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.sent);
        const GfxStencilStateDesc stencil = {row.enable, 0xFF, 0xFF, 0, row.frontFunc, 0, 0, 0, row.backFunc, 0, 0, 0};
        device->SetStencilState(device->CreateStencilState(stencil), 0);
        SetColorPrograms(kOrange);
        DrawQuad();
        const std::vector<std::string> trace = Flush();
        std::string sent;
        for (const std::string& line : trace)
            if (line.compare(0, 20, "setDepthStencilState") == 0)
                sent = line;
        EXPECT_NE(sent.find(row.sent), std::string::npos) << sent;
    }
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);
}

// A shadow map's surfaces: a colour surface without textures and a depth surface whose texture is the
// render texture's own. A caster drawn into them lands in the texture bound by that identifier, at the
// reversed depth of its projection (0.5 forward is 0.25 reversed), the clear's far end around it.
TEST_F(MetalDeviceTest, ACasterDrawnIntoADepthOnlyTargetLandsInTheTextureSampledByItsIdentifier)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(0, 8, 4, 1, 1, 2, 3, kSurfaceBackBufferKind);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(id, 8, 4, 1, 1, 2, 1, 0x8);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, depthRT));
    MakeColorPrograms();
    Matrix4x4f projection = Matrix4x4f::identity;
    projection.Get(2, 3) = 0.5f;
    device->SetProjectionMatrix(projection);
    device->SetViewMatrix(Matrix4x4f::identity);
    device->SetDepthState(device->CreateDepthState(GfxDepthStateDesc{1, 2}));
    device->Clear(kGfxClearDepth, ColorRGBA(1, 1, 1, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad(-1, -1, 0, 1);
    Flush();
    host::MTLTexture* map = device->LookupTexture(id);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map, static_cast<RenderSurfaceMetal*>(depthRT)->texture);
    float texel[4];
    map->ReadTexel(0, 0, 0, 1, 2, 0, texel);
    EXPECT_FLOAT_EQ(texel[0], 0.25f);
    map->ReadTexel(0, 0, 0, 6, 2, 0, texel);
    EXPECT_FLOAT_EQ(texel[0], 0.0f);
    EXPECT_TRUE(mtl->Violations().empty());
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);
}

// An array target's depth has a texture slice for each of its own, so slice 1 is drawn with depth.
TEST_F(MetalDeviceTest, ArrayTargetsDrawIntoSlicesPastTheFirstWithDepth)
{
    constexpr int32_t kArray = 5;
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 2, kArray, 0, 0);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 2, kArray, 2, 0);
    ASSERT_NE(static_cast<RenderSurfaceMetal*>(depthRT)->texture, nullptr);
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(depthRT)->texture->arrayLength(), 2u);
    RenderTargetSetup setup = MakeSingleTargetSetup(colorRT, depthRT);
    setup.depthSlice = 1;
    device->SetRenderTargets(setup);
    MakeColorPrograms();
    device->SetDepthState(device->CreateDepthState(GfxDepthStateDesc{1, 2}));
    device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad();
    EXPECT_EQ(Count(Flush(), "render.begin"), 1u);
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);
}

// An eye surface allocated with the VR device: the device is handed the texture it presents from, and
// hears of the surface's end.
TEST_F(MetalDeviceTest, TheVRDeviceLearnsOfTheTexturesOfItsEyeSurfaces)
{
    EyeSurfaceVRDevice vr;
    SetVRDevice(&vr);
    RenderSurfaceBase* eye = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, kSurfaceAllocateWithVRDevice);
    ASSERT_EQ(vr.created.size(), 1u);
    ASSERT_NE(static_cast<RenderSurfaceMetal*>(eye)->texture, nullptr);
    EXPECT_EQ(vr.created[0].first, reinterpret_cast<intptr_t>(static_cast<RenderSurfaceMetal*>(eye)->texture));
    EXPECT_EQ(vr.created[0].second, eye);
    RenderSurfaceBase* plain = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    EXPECT_EQ(vr.created.size(), 1u);
    const RenderSurfaceBase* handed = eye;
    device->DestroyRenderSurface(eye);
    device->DestroyRenderSurface(plain);
    EXPECT_EQ(vr.released, std::vector<const RenderSurfaceBase*>{handed});
    SetVRDevice(nullptr);
}

namespace
{
// A VR device that may present through its own queue.
struct PresentingVRDevice : EyeSurfaceVRDevice
{
    bool active = false, presents = false;
    bool IsActive() const override { return active; }
    bool SubmitAndPresent() override { return presents; }
};
} // namespace

// While a VR device presents through its own queue, what is drawn onto the screen goes to the second
// queue, and switching queues submits what the other one holds first; otherwise every pass stays on the main one.
TEST_F(MetalDeviceTest, AVRDevicePresentingItselfGetsTheScreensPassesOnTheSecondQueue)
{
    host::Strong<host::MTLCommandQueue> second = mtl->newCommandQueue();
    device->SetSecondCommandQueue(second.get());
    PresentingVRDevice vr;
    SetVRDevice(&vr);
    RenderSurfaceBase* eye = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    const uint8_t rgb[2 * 2 * 3] = {};
    const TextureID from = device->CreateTextureID(), to = device->CreateTextureID();
    for (const TextureID id : {from, to})
        device->UploadTexture2D(id, 2, rgb, sizeof(rgb), 2, 2, 3, 2, 0, 0);
    for (const bool presents : {false, true})
    {
        vr.active = vr.presents = presents;
        device->SetRenderTargets(MakeSingleTargetSetup(eye, nullptr));
        device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        EXPECT_EQ(device->GetCurrentCommandQueue(), queue.get()) << presents;
        host::MTLCommandBuffer* eyeBuffer = device->GetCommandBuffer();
        device->SetBackBufferActive();
        device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
        EXPECT_EQ(device->GetCurrentCommandQueue(), presents ? second.get() : queue.get()) << presents;
        ASSERT_NE(device->GetCommandBuffer(), nullptr);
        EXPECT_EQ(device->GetCommandBuffer()->commandQueue(), device->GetCurrentCommandQueue()) << presents;
        EXPECT_EQ(device->GetCommandBuffer() != eyeBuffer, presents) << "a new buffer only after a switch";
        // A blit after the targets moved off the screen, before another pass, stays with the last pass's queue.
        host::MTLCommandBuffer* screenBuffer = device->GetCommandBuffer();
        device->SetRenderTargets(MakeSingleTargetSetup(eye, nullptr));
        device->CopyTexture(from, to);
        EXPECT_EQ(device->GetCommandBuffer(), screenBuffer) << presents;
        Flush();
    }
    device->DestroyRenderSurface(eye);
    device->DeleteTexture(from);
    device->DeleteTexture(to);
    SetVRDevice(nullptr);
}

TEST(MetalSubpassRemap, WordsCountAttachmentsWithoutTheDepthAttachment)
{
    const struct
    {
        std::vector<int32_t> attachments;
        int32_t depth;
        bool inputs;
        uint32_t word;
    } cases[] = {
        {{0, 2}, 1, false, 0x76543210u}, // depth at 1: attachment 2 is the second colour target
        {{2}, 1, false, 0x76543211u},
        {{0, 1}, 1, true, 0x76543260u}, // the depth input stands as 7, lowered past the depth index
        {{3, 0}, -1, false, 0x76543203u},
        {{}, 0, true, 0x76543210u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MetalSubpassRemapWord(c.attachments.data(), static_cast<int32_t>(c.attachments.size()), c.depth, c.inputs), c.word)
            << std::hex << c.word;
}

// The first attachment's target word holds three signed fields: depth slice 0-19, mip 20-27, cube face 28-31.
TEST_F(MetalDeviceTest, RenderPassTargetWordsReadThreeSignedFields)
{
    RenderSurfaceBase* target = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    const struct
    {
        uint32_t word;
        int32_t slice, mip, face;
    } rows[] = {
        {(3u << 20) | (5u << 28) | 7u, 7, 3, 5},
        {0xFFu << 20, 0, -1, 0},
        {0xFFFFFu | (0x80u << 20) | (0xFu << 28), -1, -128, -1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.word);
        RenderPassAttachment attachment = {target, 0, 0, {}, row.word, 0};
        RenderPassSubPass subPass = {};
        subPass.colorCount = 1;
        RenderPassSetup rp = {&subPass, 1, &attachment, 1, -1};
        device->BeginRenderPass(rp);
        EXPECT_EQ(device->GetActiveSetup().depthSlice, row.slice);
        EXPECT_EQ(device->GetActiveSetup().mipLevel, row.mip);
        EXPECT_EQ(device->GetActiveSetup().cubemapFace, row.face);
        const RectInt viewport = device->GetViewport();
        EXPECT_EQ(viewport.width, row.mip > 0 ? 8 >> row.mip : 8);
        device->EndRenderPass();
    }
    Flush();
    device->DestroyRenderSurface(target);
}

TEST_F(MetalDeviceTest, SubpassesShareOnePassAndSelectFunctionsByRemapping)
{
    RenderSurfaceBase* a0 = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* a1 = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 2, 0);
    RenderSurfaceBase* a2 = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderPassAttachment attachments[3] = {};
    attachments[0] = {a0, 1, 0, {1, 0, 0, 1}, 0, 0};
    attachments[1] = {a1, 1, 0, {1, 0, 0, 0}, 0, 0};
    attachments[2] = {a2, 0, 0, {}, 0, 0};
    RenderPassSubPass subPasses[2] = {};
    subPasses[0].colorCount = 2;
    subPasses[0].colors[0] = 0;
    subPasses[0].colors[1] = 2;
    subPasses[1].colorCount = 1;
    subPasses[1].colors[0] = 2;
    subPasses[1].inputCount = 2;
    subPasses[1].inputs[0] = 0;
    subPasses[1].inputs[1] = 1;
    RenderPassSetup rp = {subPasses, 2, attachments, 3, 1};
    MakeColorPrograms();
    device->BeginRenderPass(rp);
    EXPECT_EQ(device->GetActiveRenderTargetCount(), 2);
    EXPECT_EQ(device->GetRemapOutputs(), 0x76543210u);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->NextSubPass();
    EXPECT_EQ(device->GetRemapOutputs(), 0x76543211u);
    EXPECT_EQ(device->GetRemapInputs(), 0x76543260u);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->EndRenderPass();
    EXPECT_EQ(device->GetRemapInputs(), kMetalNoRemapWord);
    EXPECT_EQ(device->GetRemapOutputs(), kMetalNoRemapWord);
    const std::vector<std::string> trace = Flush();
    ASSERT_EQ(Count(trace, "render.begin"), 1u);
    EXPECT_NE(trace[0].find("clear0=1,0,0,1"), std::string::npos) << trace[0];
    EXPECT_EQ(Count(trace, "drawPrimitives"), 2u);
    EXPECT_EQ(device->GetPipelineCount(), 2u); // one per remapping
    device->DestroyRenderSurface(a0);
    device->DestroyRenderSurface(a1);
    device->DestroyRenderSurface(a2);
}

TEST_F(MetalDeviceTest, SinglePassStereoDrawsEachEyeInItsViewportWithItsEyeIndex)
{
    MakeColorPrograms();
    // The fragment reads the device-filled eye index: red for the left eye, blue for the right.
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        size_t available = 0;
        int32_t eye = -1;
        if (const uint8_t* g = in.Bytes(1, &available); g && available >= 4)
            memcpy(&eye, g, 4);
        const float rgba[4] = {eye == 0 ? 1.0f : 0.0f, 0.0f, eye == 1 ? 1.0f : 0.0f, 1.0f};
        memcpy(color, rgba, 16);
    });
    const int32_t e = fragmentParams.AddConstantBuffer("OrvixStereoEyeIndex", 16, 1);
    fragmentParams.constantBuffers[e].kind = kConstantBufferDeviceFilled;
    fragmentParams.MakeReady();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    device->SetStereoViewport(0, RectInt{0, 0, kWidth / 2, kHeight});
    device->SetStereoViewport(1, RectInt{kWidth / 2, 0, kWidth / 2, kHeight});
    device->SetActiveStereoEyes(3);
    SetColorPrograms(kOrange);
    device->SetSinglePassStereo(2);
    DrawQuad(); // the left eye's index over the whole target: the instances place the eyes
    device->SetSinglePassStereo(1);
    DrawQuad();
    // A plug-in that draws both eyes itself gets one draw.
    AddShaderCompilerExtEventHook(ShaderCompilerExtEventHook{nullptr, nullptr, [](int32_t query) { return query == kPluginQueryStereoDrawOnce ? 1u : 0u; }});
    DrawQuad();
    ResetShaderCompilerExtensions();
    device->SetSinglePassStereo(0);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "drawPrimitives 3 0 6 1"), 3u);
    EXPECT_EQ(Count(trace, "drawPrimitives 3 0 6 2"), 1u); // instanced: both eyes in one draw
    EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), 0xFF0000FFu);
}

// Instanced stereo draws only the eyes of the eye mask: the other eye's projection and view-projection are
// zero while the draw reads them and the layer's values are back for the next draw.
// Targets set while each eye is drawn apart: the next draws are the left eye's, in the left eye's viewport.
TEST_F(MetalDeviceTest, NewTargetsInPerEyeStereoDrawTheLeftEyeInItsViewport)
{
    MakeColorPrograms();
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 7, 0);
    device->SetStereoViewport(0, RectInt{0, 0, kWidth / 2, kHeight});
    device->SetStereoViewport(1, RectInt{kWidth / 2, 0, kWidth / 2, kHeight});
    device->SetActiveStereoEyes(1);
    device->SetSinglePassStereo(1);
    device->SetRenderTargets(MakeSingleTargetSetup(texture, nullptr));
    SetColorPrograms(kOrange);
    DrawQuad();
    const std::vector<std::string> trace = Flush();
    std::string viewportOfDraw;
    for (const std::string& line : trace)
        if (line.compare(0, 11, "setViewport") == 0)
            viewportOfDraw = line;
        else if (line.compare(0, 14, "drawPrimitives") == 0)
            break;
    EXPECT_EQ(viewportOfDraw, "setViewport 0 0 4 4 0 1");
    device->SetSinglePassStereo(0);
    device->SetActiveStereoEyes(3);
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(texture);
}

TEST_F(MetalDeviceTest, InstancedStereoCollapsesTheEyeOutsideTheMaskForOneDraw)
{
    MakeColorPrograms();
    // Red when the right eye's projection is zero, green when it is there.
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        size_t available = 0;
        const uint8_t* g = in.Bytes(1, &available);
        if (!g || available < 1088)
            return;
        const bool collapsed = std::all_of(g + 64, g + 128, [](uint8_t b) { return b == 0; }) && std::all_of(g + 448, g + 512, [](uint8_t b) { return b == 0; });
        const float rgba[4] = {collapsed ? 1.0f : 0.0f, collapsed ? 0.0f : 1.0f, 0.0f, 1.0f};
        memcpy(color, rgba, 16);
    });
    const int32_t e = fragmentParams.AddConstantBuffer("OrvixStereoGlobals", 1088, 1);
    fragmentParams.constantBuffers[e].kind = kConstantBufferDeviceFilled;
    fragmentParams.MakeReady();
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        device->SetStereoMatrix(eye, kStereoMatrixProjection, Matrix4x4f::identity);
        device->SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
    }
    device->SetSinglePassStereo(2);
    // One draw per third of the target.
    const struct
    {
        uint32_t mask;
        uint32_t pixel;
    } rows[] = {{3, 0xFF00FF00u}, {1, 0xFFFF0000u}, {3, 0xFF00FF00u}};
    for (int32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        device->SetActiveStereoEyes(rows[i].mask);
        SetColorPrograms(kOrange);
        DrawQuad(-1.0f + 2.0f * i / 3.0f, -1.0f, -1.0f + 2.0f * (i + 1) / 3.0f, 1.0f);
        const uint8_t* globals = device->GetConstantRegion() + device->GetConstantOffset(kShaderFragment, 1);
        EXPECT_EQ(memcmp(globals + 64, device->GetStereoState().bothEyes.deviceProjection[1].GetPtr(), 64), 0);
        EXPECT_EQ(memcmp(globals + 448, device->GetStereoState().bothEyes.viewProjection[1].GetPtr(), 64), 0);
    }
    device->SetSinglePassStereo(0);
    Flush();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Pixel(kWidth * (2 * i + 1) / 6, kHeight / 2), rows[i].pixel) << i;
}

// Each eye draws within its own scissor; the scissor the engine set stays what it reads back.
TEST_F(MetalDeviceTest, StereoScissorsApplyPerEyeAndKeepTheEnginesScissor)
{
    MakeColorPrograms();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    const RectInt engine = {0, 0, kWidth, kHeight};
    device->SetScissorRect(engine);
    device->SetStereoViewport(0, RectInt{0, 0, kWidth / 2, kHeight});
    device->SetStereoViewport(1, RectInt{kWidth / 2, 0, kWidth / 2, kHeight});
    device->SetActiveStereoEyes(3);
    device->SetSinglePassStereo(1);
    device->SetStereoScissorRects(StereoScissorRects{{RectInt{0, 0, kWidth / 4, kHeight}, RectInt{kWidth / 2, 0, kWidth / 4, kHeight}}});
    const RectInt kept = device->GetScissorRect();
    EXPECT_EQ(kept.x, engine.x);
    EXPECT_EQ(kept.y, engine.y);
    EXPECT_EQ(kept.width, engine.width);
    EXPECT_EQ(kept.height, engine.height);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->SetSinglePassStereo(0);
    Flush();
    const uint32_t black = 0xFF000000u;
    for (int32_t x = 0; x < kWidth; ++x)
        EXPECT_EQ(Pixel(x, 0) == black, (x % (kWidth / 2)) >= kWidth / 4) << x;
}

TEST_F(MetalDeviceTest, IndirectMeshDrawsBindTheirStreamsAndRepeatPerEyeInStereo)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    const float quad[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    GfxBufferDesc desc = {sizeof(quad), kGfxBufferVertex, 0, 12};
    GfxBuffer* buffer = device->CreateBuffer(desc, quad, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    const VertexStreamSource stream = {buffer, 12, 0};
    const ComputeBufferID args = device->CreateComputeBufferID();
    device->CreateComputeBuffer(args, 16);
    const uint32_t words[4] = {6, 1, 0, 0};
    device->SetComputeBufferData(args, words, sizeof(words), 0);

    GetMetalCaps().indirectDraws = false;
    device->DrawBuffersIndirect(nullptr, &stream, 1, declaration, 1, kPrimitiveTriangles, args, 0);
    GetMetalCaps().indirectDraws = true;
    device->SetActiveStereoEyes(3);
    device->SetSinglePassStereo(2);
    device->DrawBuffersIndirect(nullptr, &stream, 1, declaration, 1, kPrimitiveTriangles, args, 0);
    device->SetSinglePassStereo(0);
    device->DrawBuffersIndirect(nullptr, &stream, 1, declaration, 1, kPrimitiveTriangles, args, 4); // past the buffer: nothing
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "drawPrimitives 3 0 6 1"), 1u);
    EXPECT_EQ(Count(trace, "drawPrimitivesIndirect"), 2u);
    EXPECT_EQ(Pixel(0, 0), 0xFFFF8000u); // the CPU-read draw rasterised from the bound stream
    device->DeleteBuffer(buffer);
    device->FreeComputeBufferID(args);
}

TEST_F(MetalDeviceTest, EachRangeReadsItsInstancesFromTheDrawCallInfo)
{
    MakeColorPrograms();
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        size_t available = 0;
        uint32_t info[2] = {};
        if (const uint8_t* g = in.Bytes(1, &available); g && available >= 8)
            memcpy(info, g, 8);
        const float rgba[4] = {info[1] == 1 ? 1.0f : 0.0f, info[0] == 5 ? 1.0f : 0.0f, info[1] == 3 ? 1.0f : 0.0f, 1.0f};
        memcpy(color, rgba, 16);
    });
    const int32_t e = fragmentParams.AddConstantBuffer("OrvixDrawCallInfo", 16, 1);
    fragmentParams.constantBuffers[e].kind = kConstantBufferDeviceFilled;
    fragmentParams.MakeReady();
    SetColorPrograms(kOrange);
    const float quads[] = {-1, 1, 0, -1, -1, 0, 0, 1, 0, 0, 1, 0, -1, -1, 0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 1, 1, 0, 1, 1, 0, 0, -1, 0, 1, -1, 0};
    GfxBufferDesc desc = {sizeof(quads), kGfxBufferVertex, 0, 12};
    GfxBuffer* buffer = device->CreateBuffer(desc, quads, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    const VertexStreamSource stream = {buffer, 12, 0};
    DrawBuffersRange ranges[2] = {};
    ranges[0] = {kPrimitiveTriangles, 0, 0, 0, 0, 6, 0, 0};
    ranges[1] = {kPrimitiveTriangles, 0, 0, 0, 6, 6, 3, 5};
    device->DrawBuffers(nullptr, &stream, 1, ranges, 2, device->GetVertexDeclaration(layout), 1);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "drawPrimitives 3 6 6 3"), 1u);
    EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);          // the left half: one instance
    EXPECT_EQ(Pixel(kWidth - 1, 0), 0xFF00FFFFu); // the right half: three, from instance 5
    device->DeleteBuffer(buffer);
}

TEST_F(MetalDeviceTest, TextureBindsSkipRepeatsAndUnknownIdentifiersAreNotRemembered)
{
    device->EnsureRenderPass();
    const TextureID id = device->CreateTextureID();
    const GfxTextureParam binding = {0, 0, id};
    device->SetTextures(kShaderFragment, 1, &binding); // not registered yet: the default texture
    const uint8_t pixels[4 * 4] = {};
    device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    device->SetTextures(kShaderFragment, 1, &binding); // now the real one must reach the encoder
    device->SetTextures(kShaderFragment, 1, &binding); // and a repeat sends nothing
    const std::vector<std::string> trace = Flush();
    // The default texture and its clamped sampler, then the real texture and its own sampler (after the
    // pass's own all-zero key).
    EXPECT_EQ(Count(trace, "setFragmentTexture 0"), 2u);
    EXPECT_EQ(Count(trace, "setFragmentSamplerState 0"), 3u);
    EXPECT_NE(device->LookupTexture(id), nullptr);
    device->DeleteTexture(id);
}

// A new encoder gets all sixteen sampler units of both stages, never-used ones with the all-zero key, so a
// bind whose key a unit already holds sends nothing and only a changed key is sent.
TEST_F(MetalDeviceTest, ANewPassSetsEverySamplerUnitAndBindsSendOnlyChangedKeys)
{
    device->EnsureRenderPass();
    const TextureID id = device->CreateTextureID();
    const uint8_t pixels[4 * 4] = {};
    device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    const GfxTextureParam binding = {0, 3, id};
    device->SetTextures(kShaderFragment, 1, &binding); // point filtering, repeat: unit 3 already has it
    GfxTextureSamplingSettings settings = {};
    settings.filterMode = 1;
    settings.wrapU = 1;
    settings.wrapW = 2;
    device->SetTextureParams(id, settings);
    device->SetTextures(kShaderFragment, 1, &binding);
    device->SetTextures(kShaderFragment, 1, &binding);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setVertexSamplerState"), 16u);
    EXPECT_EQ(Count(trace, "setFragmentSamplerState"), 17u);
    EXPECT_EQ(Count(trace, "setFragmentSamplerState 3"), 2u); // the pass's all-zero key, then the changed one
    EXPECT_EQ(Count(trace, "setFragmentTexture 0"), 1u);
    device->DeleteTexture(id);
}

// A new encoder is given every remembered texture, unit by unit with the vertex stage first, and only then
// the sampler units, each unit's vertex sampler before its fragment one.
TEST_F(MetalDeviceTest, ANewPassRebindsEveryTextureBeforeAnySampler)
{
    device->EnsureRenderPass();
    const TextureID id = device->CreateTextureID();
    const uint8_t pixels[4 * 4] = {};
    device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    const GfxTextureParam fragment = {2, 0, id}, vertex = {1, 0, id};
    device->SetTextures(kShaderFragment, 1, &fragment);
    device->SetTextures(kShaderVertex, 1, &vertex);
    Flush();
    device->EnsureRenderPass();
    std::vector<std::string> binds;
    for (const std::string& line : Flush())
        if (line.compare(0, 3, "set") == 0 && (line.find("Texture ") != std::string::npos || line.find("SamplerState ") != std::string::npos))
            binds.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    std::vector<std::string> expected = {"setVertexTexture 1", "setFragmentTexture 2"};
    for (int unit = 0; unit < 16; ++unit)
        for (const char* stage : {"setVertexSamplerState ", "setFragmentSamplerState "})
            expected.push_back(stage + std::to_string(unit));
    EXPECT_EQ(binds, expected);
    device->DeleteTexture(id);
}

// A 2D upload of no pixels is skipped; any other shape of size 0 fails to be made and drops the record.
TEST_F(MetalDeviceTest, EmptyUploadsSkipOnlyTheTwoDimensionalOne)
{
    const TextureID flat = device->CreateTextureID(), cube = device->CreateTextureID(), array = device->CreateTextureID();
    const std::vector<uint8_t> pixels(6 * 4 * 4 * 4, 0);
    device->UploadTexture2D(flat, 2, pixels.data(), 64, 4, 4, 4, 1, 0, 0);
    device->UploadTextureCube(cube, pixels.data(), static_cast<int32_t>(pixels.size()), 64, 4, 4, 1, 0);
    device->UploadTexture2DArray(array, pixels.data(), 64, 4, 4, 2, 4, 1, 0);
    device->UploadTexture2D(flat, 2, pixels.data(), 0, 0, 4, 4, 1, 0, 0);
    device->UploadTextureCube(cube, pixels.data(), 0, 0, 0, 4, 1, 0);
    device->UploadTexture2DArray(array, pixels.data(), 64, 4, 4, 0, 4, 1, 0);
    EXPECT_NE(device->LookupTexture(flat), nullptr);
    EXPECT_EQ(device->LookupTexture(cube), nullptr);
    EXPECT_EQ(device->LookupTexture(array), nullptr);
    for (const TextureID id : {flat, cube, array})
        device->DeleteTexture(id);
}

// Mips below a format's smallest usable size are dropped from the request (16 for PVRTC 4 bpp cubes), and
// PVRTC blocks go up without row sizes.
TEST_F(MetalDeviceTest, UploadsDropMipsBelowTheFormatsSmallestSize)
{
    struct Case
    {
        int32_t dimension, format, size, requested;
        uint32_t mips;
    };
    const Case cases[] = {
        {2, 30, 256, 9, 5}, // PVRTC 2 bpp: nothing below 16 x 16
        {2, 48, 256, 9, 9}, // ASTC keeps every requested mip
        {2, 33, 64, 7, 4},  // PVRTC 4 bpp: nothing below 8 x 8
        {4, 33, 64, 7, 3},  // ... and nothing below 16 x 16 in a cube
    };
    for (const Case& c : cases)
    {
        const TextureID id = device->CreateTextureID();
        const size_t level0 = ComputeTextureSize(c.size, c.size, c.format);
        const std::vector<uint8_t> data(12 * level0, 0x5A);
        if (c.dimension == 4)
            device->UploadTextureCube(id, data.data(), static_cast<int32_t>(data.size()), static_cast<int32_t>(2 * level0), c.size, c.format, c.requested, 0);
        else
            device->UploadTexture2D(id, 2, data.data(), static_cast<int32_t>(data.size()), c.size, c.size, c.format, c.requested, 0, 0);
        host::MTLTexture* t = device->LookupTexture(id);
        ASSERT_NE(t, nullptr) << c.format;
        EXPECT_EQ(t->mipmapLevelCount(), c.mips) << c.dimension << " " << c.format;
        EXPECT_EQ(t->Texel(c.mips - 1, c.dimension == 4 ? 5 : 0, 0, 0, 0)[0], 0x5A) << c.dimension << " " << c.format;
        device->DeleteTexture(id);
    }
}

TEST_F(MetalDeviceTest, UploadsConvertFormatsAndRegionUploadsConvertTheSameWay)
{
    const TextureID id = device->CreateTextureID();
    const uint8_t rgb[2 * 2 * 3] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    device->UploadTexture2D(id, 2, rgb, sizeof(rgb), 2, 2, 3, 1, 0, 0);
    host::MTLTexture* t = device->LookupTexture(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatRGBA8Unorm));
    const uint8_t expected[4] = {40, 50, 60, 255};
    EXPECT_EQ(memcmp(t->Texel(0, 0, 0, 1, 0), expected, 4), 0);
    const uint8_t region[3] = {1, 2, 3};
    device->UploadTextureSubData2D(id, region, sizeof(region), 0, 1, 1, 1, 1, 3);
    const uint8_t updated[4] = {1, 2, 3, 255};
    EXPECT_EQ(memcmp(t->Texel(0, 0, 0, 1, 1), updated, 4), 0);
    // Data shorter than the texture needs is refused before anything is read.
    device->UploadTextureSubData2D(id, region, 2, 0, 0, 0, 1, 1, 3);
    EXPECT_EQ(t->Texel(0, 0, 0, 0, 0)[0], 10);
    device->DeleteTexture(id);
}

namespace
{
std::vector<int32_t> s_WarnedFormats;
bool FillWithPattern(int32_t, int32_t width, int32_t height, const uint8_t*, size_t, uint8_t* rgba)
{
    for (int32_t i = 0; i < width * height; ++i)
        memcpy(rgba + 4 * i, "\x01\x02\x03\x04", 4);
    return true;
}
const CompressedTextureDecoding kPatternDecoding = {[](int32_t format) { s_WarnedFormats.push_back(format); }, &FillWithPattern};
} // namespace

// A compressed format the GPU cannot sample is warned about and goes up decompressed as 8-bit RGBA, every
// face and layer through the installed decoder; without a decoder the texture is transparent black.
TEST_F(MetalDeviceTest, CompressedFormatsTheGpuCannotSampleAreUploadedDecompressed)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t astc = GetGfxFormatOfTextureFormat(48, false), saved = caps.formatCaps[astc];
    caps.formatCaps[astc] = 0;
    s_WarnedFormats.clear();
    SetCompressedTextureDecoding(&kPatternDecoding);
    const TextureID cube = device->CreateTextureID();
    const size_t face = ComputeTextureSize(8, 8, 48);
    const std::vector<uint8_t> blocks(6 * face, 0xAB);
    device->UploadTextureCube(cube, blocks.data(), static_cast<int32_t>(blocks.size()), static_cast<int32_t>(face), 8, 48, 1, 0);
    host::MTLTexture* t = device->LookupTexture(cube);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatRGBA8Unorm));
    EXPECT_EQ(memcmp(t->Texel(0, 5, 0, 7, 7), "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(s_WarnedFormats, std::vector<int32_t>{48});
    device->DeleteTexture(cube);

    SetCompressedTextureDecoding(nullptr);
    const TextureID dxt = device->CreateTextureID();
    const std::vector<uint8_t> dxtBlocks(ComputeTextureSize(4, 4, 10), 0xFF);
    device->UploadTexture2D(dxt, 2, dxtBlocks.data(), static_cast<int32_t>(dxtBlocks.size()), 4, 4, 10, 1, 0, 0);
    t = device->LookupTexture(dxt);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatRGBA8Unorm));
    EXPECT_EQ(memcmp(t->Texel(0, 0, 0, 3, 3), "\0\0\0\0", 4), 0);
    device->DeleteTexture(dxt);
    caps.formatCaps[astc] = saved;
}

// Texture records come from a pooled allocator whose free list hands the last freed record out first.
TEST_F(MetalDeviceTest, TextureRecordsComeFromAPoolThatHandsTheLastFreedOutFirst)
{
    const uint8_t pixel[4] = {};
    auto make = [&] {
        const TextureID id = device->CreateTextureID();
        device->UploadTexture2D(id, 2, pixel, sizeof(pixel), 1, 1, 4, 1, 0, 0);
        return id;
    };
    // Records deleted in some order come back in the reverse order.
    std::vector<TextureID> ids;
    for (int32_t i = 0; i < 4; ++i)
        ids.push_back(make());
    std::vector<uint8_t*> records;
    for (const TextureID id : ids)
        records.push_back(static_cast<uint8_t*>(GetTextureIdMap()->Query(id)));
    for (const int32_t i : {2, 0, 3})
        device->DeleteTexture(ids[i]);
    for (const int32_t i : {3, 0, 2})
    {
        ids[i] = make();
        EXPECT_EQ(GetTextureIdMap()->Query(ids[i]), records[i]);
    }
    for (const TextureID id : ids)
        device->DeleteTexture(id);
}

TEST_F(MetalDeviceTest, ScreenshotsReadTheDrawnRowsBottomUp)
{
    MakeColorPrograms();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad(-1, 0, 1, 1); // the top half
    std::vector<uint8_t> rgba(kWidth * kHeight * 4);
    ASSERT_TRUE(device->CaptureScreenshot(0, 0, kWidth, kHeight, rgba.data()));
    // Row 0 of the capture is the bottom of the picture: blue; the last row orange.
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[2], 255);
    const uint8_t* top = rgba.data() + (kHeight - 1) * kWidth * 4;
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[1], 128);
    EXPECT_EQ(top[2], 0);
    // A read into an image: a rectangle outside it is refused.
    std::vector<uint8_t> pixels(4 * 4 * 4);
    ImageReference image;
    ImageReferenceInit(image, 4, 4, 16, 4, pixels.data());
    EXPECT_FALSE(device->ReadbackImage(image, 0, 0, 4, 4, 1, 0));
    EXPECT_TRUE(device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
}

// Sources the CPU or a blit cannot read are refused with an error naming the setting to change, and the
// destination is left as it was; a memoryless target is refused by a read into an image without a word.
TEST_F(MetalDeviceTest, RestrictedAndMemorylessSourcesAreRefused)
{
    const std::string readMessage = "Metal: Cannot read pixels from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in PlayerSettings.";
    const std::string grabRestricted = "Metal: Cannot grab pixels into RenderTexture from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in PlayerSettings.";
    const std::string grabMemoryless = "Metal: Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from Texture.";
    device->Clear(kGfxClearColor, ColorRGBA(1, 0.5f, 0, 1), 1.0f, 0);
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), kWidth, kHeight, 1, 1, 2, 0, 0);
    host::MTLTexture* grabbed = static_cast<RenderSurfaceMetal*>(texture)->texture;
    ASSERT_NE(grabbed, nullptr);
    BackBufferTexture()->SetFramebufferOnly(true);
    {
        LogCapture log;
        std::vector<uint8_t> rgba(kWidth * kHeight * 4, 7);
        EXPECT_FALSE(device->CaptureScreenshot(0, 0, kWidth, kHeight, rgba.data()));
        EXPECT_EQ(rgba[0], 7);
        device->GrabIntoRenderTexture(texture, nullptr, 0, 0, kWidth, kHeight);
        Flush();
        EXPECT_EQ(log.Count(readMessage), 1u);
        EXPECT_EQ(log.Count(grabRestricted), 1u);
        EXPECT_EQ(log.Count(), 2u);
        for (const CapturedLogMessage& m : log.Messages())
            EXPECT_EQ(m.type, kLogTypeError);
        EXPECT_EQ(grabbed->Texel(0, 0, 0, 0, 0)[2], 0);
    }
    BackBufferTexture()->SetFramebufferOnly(false);

    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.memoryless = true;
    RenderSurfaceBase* memoryless = device->CreateRenderColorSurface(0, kWidth, kHeight, 1, 1, 2, 0, kSurfaceCreateMemoryless);
    device->SetRenderTargets(MakeSingleTargetSetup(memoryless, nullptr));
    {
        LogCapture log;
        device->GrabIntoRenderTexture(texture, nullptr, 0, 0, kWidth, kHeight);
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        ImageReference image;
        ImageReferenceInit(image, kWidth, kHeight, kWidth * 4, 4, pixels.data());
        EXPECT_FALSE(device->ReadbackImage(image, 0, 0, kWidth, kHeight, 0, 0));
        EXPECT_EQ(log.Count(grabMemoryless), 1u);
        EXPECT_EQ(log.Count(), 1u);
    }
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(memoryless);
    device->DestroyRenderSurface(texture);
    caps = saved;
}

// How a surface's textures are described: the render-texture format's pixel format (its sRGB twin with the
// flag), multisampling up to four samples with a single-sample resolve that is never memoryless, depth as
// Depth32Float beside a separate Stencil8, and a 3D depth surface made 2D.
TEST_F(MetalDeviceTest, SurfaceTexturesFollowTheirSurfacesDescription)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.memoryless = true;
    caps.depthResolve = false;
    struct Row
    {
        bool color;
        int32_t samples, dimension, format;
        uint32_t flags;
        uint32_t pixelFormat, textureType, sampleCount, storage;
        bool resolve;          // colour: a resolve texture
        uint32_t stencilFormat; // depth: the stencil texture's, 0 for none
    } rows[] = {
        {true, 1, 2, 0, 0, 80, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 0},
        {true, 1, 2, 0, kSurfaceSRGB, 81, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 0},
        {true, 1, 2, 11, 0, 125, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 0},
        {true, 4, 2, 0, kSurfaceCreateMemoryless, 80, host::MTLTextureType2DMultisample, 4, host::MTLStorageModeMemoryless, true, 0},
        {true, 8, 2, 2, 0, 115, host::MTLTextureType2DMultisample, 4, host::MTLStorageModeShared, true, 0},
        {true, 1, 4, 7, kSurfaceSRGB, 71, host::MTLTextureTypeCube, 1, host::MTLStorageModeShared, false, 0},
        {false, 1, 2, 2, 0, 252, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 253},
        {false, 1, 2, 1, 0, 252, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 0},
        {false, 1, 3, 2, 0, 252, host::MTLTextureType2D, 1, host::MTLStorageModeShared, false, 253},
        {false, 4, 2, 2, 0, 252, host::MTLTextureType2DMultisample, 4, host::MTLStorageModeShared, false, 253},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "color " << row.color << " samples " << row.samples << " dimension " << row.dimension << " format " << row.format);
        RenderSurfaceBase* surface = row.color ? device->CreateRenderColorSurface(0, 8, 4, row.samples, 2, row.dimension, row.format, row.flags)
                                               : device->CreateRenderDepthSurface(0, 8, 4, row.samples, 2, row.dimension, row.format, row.flags);
        const RenderSurfaceMetal* s = static_cast<const RenderSurfaceMetal*>(surface);
        ASSERT_NE(s->texture, nullptr);
        EXPECT_EQ(s->texture->pixelFormat(), row.pixelFormat);
        EXPECT_EQ(s->texture->textureType(), row.textureType);
        EXPECT_EQ(s->texture->sampleCount(), row.sampleCount);
        EXPECT_EQ(s->texture->storageMode(), row.storage);
        ASSERT_EQ(s->resolveTexture != nullptr, row.resolve);
        if (s->resolveTexture)
        {
            EXPECT_EQ(s->resolveTexture->pixelFormat(), row.pixelFormat);
            EXPECT_EQ(s->resolveTexture->textureType(), static_cast<uint32_t>(host::MTLTextureType2D));
            EXPECT_EQ(s->resolveTexture->sampleCount(), 1u);
            EXPECT_NE(s->resolveTexture->storageMode(), static_cast<uint32_t>(host::MTLStorageModeMemoryless));
            device->SetRenderSurfaceName(surface, "Scene");
            EXPECT_EQ(s->texture->label, "Scene MSAA");
            EXPECT_EQ(s->resolveTexture->label, "Scene MSAA resolved");
        }
        EXPECT_EQ(s->stencilTexture ? s->stencilTexture->pixelFormat() : 0u, row.stencilFormat);
        if (s->stencilTexture)
        {
            EXPECT_EQ(s->stencilTexture->sampleCount(), row.sampleCount);
        }
        device->DestroyRenderSurface(surface);
    }
    caps = saved;
}

// A back buffer of half-float pixels is read as such and converted to the 8-bit RGBA the caller takes.
TEST_F(MetalDeviceTest, ScreenshotsOfAHalfFloatBackBufferConvertItsPixels)
{
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatRGBA16Float, kWidth, kHeight, false);
    d.usage = host::MTLTextureUsageRenderTarget;
    host::Strong<host::MTLTexture> target = mtl->newTextureWithDescriptor(d);
    SetMetalSurfaceTexture(color, target.get());
    device->SetBackBufferColorDepthSurface(color, depth);
    device->Clear(kGfxClearColor, ColorRGBA(1, 0.5f, 0, 1), 1.0f, 0);
    std::vector<uint8_t> rgba(kWidth * kHeight * 4);
    ASSERT_TRUE(device->CaptureScreenshot(0, 0, kWidth, kHeight, rgba.data()));
    for (const size_t at : {size_t(0), rgba.size() - 4})
    {
        EXPECT_EQ(rgba[at + 0], 255);
        EXPECT_EQ(rgba[at + 1], 128);
        EXPECT_EQ(rgba[at + 2], 0);
        EXPECT_EQ(rgba[at + 3], 255);
    }
}

// Reading back, grabbing and screenshots end the pass; colour target 0 and the depth target then keep what
// was drawn when it reopens, whatever surface was read.
TEST_F(MetalDeviceTest, ReadBackMakesColourTargetZeroAndTheDepthTargetLoad)
{
    RenderSurfaceBase* target = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depthTarget = device->CreateRenderDepthSurface(0, 4, 4, 1, 1, 2, 1, 0);
    RenderSurfaceBase* grabbed = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    std::vector<uint8_t> pixels(4 * 4 * 4), rgba(kWidth * kHeight * 4);
    ImageReference image;
    ImageReferenceInit(image, 4, 4, 16, 4, pixels.data());
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"read pixels", [&] { device->ReadbackImage(image, 0, 0, 4, 4, 0, 0); }},
        {"grab", [&] { device->GrabIntoRenderTexture(grabbed, nullptr, 0, 0, 4, 4); }},
        {"screenshot", [&] { device->CaptureScreenshot(0, 0, kWidth, kHeight, rgba.data()); }},
    };
    for (const auto& [name, read] : reads)
    {
        device->SetRenderTargets(MakeSingleTargetSetup(target, depthTarget));
        device->Clear(kGfxClearColor | kGfxClearDepth, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        device->DiscardContents(target);
        device->DiscardContents(depthTarget);
        read();
        EXPECT_EQ(target->loadAction, 0) << name;
        EXPECT_EQ(depthTarget->loadAction, 0) << name;
    }
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    for (RenderSurfaceBase* s : {target, depthTarget, grabbed})
        device->DestroyRenderSurface(s);
}

// A render texture's surface deleted while a unit holds its identifier: the unit forgets it, so a texture
// registered again under that identifier reaches the encoder.
TEST_F(MetalDeviceTest, ADestroyedSurfaceTextureIsForgottenByTheUnitsThatHeldIt)
{
    const TextureID id = device->CreateTextureID();
    RenderSurfaceBase* surface = device->CreateRenderColorSurface(id, 4, 4, 1, 1, 2, 0, 0);
    ASSERT_NE(surface, nullptr);
    device->EnsureRenderPass();
    const GfxTextureParam binding = {0, -1, id};
    device->SetTextures(kShaderFragment, 1, &binding);
    device->DestroyRenderSurface(surface);
    const uint8_t pixels[4 * 4] = {};
    device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    device->SetTextures(kShaderFragment, 1, &binding);
    EXPECT_EQ(Count(Flush(), "setFragmentTexture 0"), 2u);
    device->DeleteTexture(id);
}

// A chunk serves one frame and comes back once the GPU completed a later frame; with every chunk in
// flight and the queue full the oldest record gets a new buffer, and a request above the minimum size
// gets a power-of-two buffer.
TEST_F(MetalDeviceTest, ScratchChunksServeOneFrameAndReturnAfterIt)
{
    MetalScratchContext context;
    context.device = mtl.get();
    MetalScratchBuffer pool(context, 0, 1024, 16, 1);
    auto step = [&](MetalScratchBuffer& p, int32_t frame, int32_t completed) {
        context.frameNumber = frame;
        context.lastCompletedFrame = completed;
        p.NewFrame();
    };
    step(pool, 1, 0);
    BufferRegion first, second, region;
    ASSERT_TRUE(pool.Allocate(100, &first, 64));
    ASSERT_TRUE(pool.Allocate(100, &second, 64));
    EXPECT_EQ(first.buffer.get(), second.buffer.get());
    EXPECT_EQ(second.offset, 128u);
    EXPECT_EQ(first.buffer->label, "ScratchBuffer0_0");
    // One chunk a frame: reuse waits for three frames' worth in the queue and for the frame to complete.
    for (int32_t frame = 2; frame <= 3; ++frame)
    {
        step(pool, frame, 0);
        ASSERT_TRUE(pool.Allocate(100, &region, 64));
        EXPECT_NE(region.buffer.get(), first.buffer.get()) << frame;
    }
    step(pool, 4, 2);
    ASSERT_TRUE(pool.Allocate(100, &region, 64));
    EXPECT_EQ(region.buffer.get(), first.buffer.get());
    EXPECT_EQ(region.offset, 0u);
    EXPECT_EQ(pool.GetTargetQueueLength(), 3u);

    // A full queue whose chunks are all in flight: the oldest record gets a new power-of-two buffer.
    MetalScratchBuffer small(context, 1, 1024, 1, 1);
    step(small, 5, 0);
    ASSERT_TRUE(small.Allocate(100, &first, 1));
    step(small, 6, 0);
    ASSERT_TRUE(small.Allocate(3000, &region, 1));
    EXPECT_NE(region.buffer.get(), first.buffer.get());
    EXPECT_EQ(region.buffer->length(), 4096u);
    EXPECT_EQ(region.buffer->label, "ScratchBuffer1_1");
    EXPECT_EQ(small.GetQueueLength(), 0u);
}

// Trimming frees a third of the surplus of free chunks every 60 frame steps, never below the chunks kept;
// a pool that dies with its chunk in flight retires it, and the device frees retired chunks on frames that
// are multiples of 10 (all of them when forced).
TEST_F(MetalDeviceTest, ScratchPoolsTrimAndRetireTheirChunks)
{
    MetalScratchContext context;
    context.device = mtl.get();
    {
        MetalScratchBuffer pool(context, 1, 256, 16, 4);
        // Eight frames that each take two chunks, all in flight: the queue grows to the maximum.
        for (int32_t frame = 1; frame <= 8; ++frame)
        {
            context.frameNumber = frame;
            pool.NewFrame();
            ASSERT_TRUE(pool.Allocate(200, nullptr, 1));
            ASSERT_TRUE(pool.Allocate(200, nullptr, 1));
        }
        EXPECT_EQ(pool.GetQueueLength(), 15u);
        // Every 60th step frees up to a third of the lowest free count less one, down to the target of
        // three frames' worth (2 chunks a frame).
        context.lastCompletedFrame = 100;
        EXPECT_EQ(pool.GetTargetQueueLength(), 6u);
        int32_t frame = 9;
        for (size_t expected : {11u, 8u, 6u, 6u})
        {
            for (int32_t step = 0; step < 60; ++step, ++frame)
            {
                context.frameNumber = frame;
                pool.NewFrame();
            }
            EXPECT_EQ(pool.GetQueueLength(), expected) << "at frame " << frame;
        }
        context.frameNumber = 200;
        ASSERT_TRUE(pool.Allocate(10, nullptr, 1)); // the current chunk is in flight when the pool goes
    }
    ASSERT_EQ(context.retired.size(), 1u);
    context.lastCompletedFrame = 300;
    context.frameNumber = 301;
    FreeRetiredChunks(context, false);
    EXPECT_EQ(context.retired.size(), 1u);
    context.frameNumber = 310;
    FreeRetiredChunks(context, false);
    EXPECT_TRUE(context.retired.empty());
}

TEST_F(MetalDeviceTest, BuffersTheGpuMayReadAreReplacedNotOverwritten)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    const float quad[18] = {};
    GfxBufferDesc desc = {sizeof(quad), kGfxBufferVertex, 1, 12};
    BufferMetal* buffer = static_cast<BufferMetal*>(device->CreateBuffer(desc, quad, 0));
    host::MTLBuffer* first = buffer->GetMTLBuffer();
    buffer->MarkUsed(static_cast<int32_t>(device->GetFrameNumber())); // as a draw this frame leaves it
    const float changed[18] = {1.0f};
    device->UpdateBuffer(buffer, changed, 0);
    EXPECT_NE(buffer->GetMTLBuffer(), first);
    EXPECT_EQ(reinterpret_cast<const float*>(buffer->region.contents + buffer->region.offset)[0], 1.0f);
    device->DeleteBuffer(buffer);
}

// A dynamic buffer whose region is in flight moves to a fresh region holding the old bytes under the new
// ones, flagged relocated until the write ends; once its frame completed it is written in place. Static
// buffers are always written in place.
TEST_F(MetalDeviceTest, DynamicBuffersMoveOnWriteOnlyWhileTheGpuMayReadThem)
{
    MetalScratchContext context;
    context.device = mtl.get();
    context.frameNumber = 5;
    context.lastCompletedFrame = 3;
    uint8_t initial[256];
    for (int32_t i = 0; i < 256; ++i)
        initial[i] = static_cast<uint8_t>(i);
    BufferMetal dynamicBuffer(context, GfxBufferDesc{256, kGfxBufferVertex, 1, 0}, initial, false);
    BufferMetal staticBuffer(context, GfxBufferDesc{256, kGfxBufferIndex, 0, 0}, initial, false);
    dynamicBuffer.SetLabel("Particles");
    ASSERT_NE(dynamicBuffer.GetMTLBuffer(), nullptr);
    ASSERT_NE(staticBuffer.GetMTLBuffer(), nullptr);
    EXPECT_EQ(dynamicBuffer.GetPool()->GetCurrentChunk()->length, 256u);

    host::MTLBuffer* old = dynamicBuffer.GetMTLBuffer();
    uint8_t* write = dynamicBuffer.BeginWrite(32, 16);
    ASSERT_NE(write, nullptr);
    memset(write, 0xEE, 16);
    EXPECT_TRUE(dynamicBuffer.IsRelocated());
    EXPECT_NE(dynamicBuffer.GetMTLBuffer(), old);
    EXPECT_EQ(dynamicBuffer.GetMTLBuffer()->label, "Particles");
    dynamicBuffer.EndWrite();
    EXPECT_FALSE(dynamicBuffer.IsRelocated());
    EXPECT_FALSE(dynamicBuffer.HasOpenWrite());
    const uint8_t* bytes = dynamicBuffer.region.contents + dynamicBuffer.region.offset;
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(bytes[i], i >= 32 && i < 48 ? 0xEE : i) << i;

    // Frame 5 completed: the next write stays where it is.
    context.frameNumber = 7;
    context.lastCompletedFrame = 6;
    host::MTLBuffer* current = dynamicBuffer.GetMTLBuffer();
    ASSERT_NE(dynamicBuffer.BeginWrite(0, 0), nullptr);
    EXPECT_FALSE(dynamicBuffer.IsRelocated());
    EXPECT_EQ(dynamicBuffer.GetMTLBuffer(), current);
    dynamicBuffer.EndWrite();

    host::MTLBuffer* fixed = staticBuffer.GetMTLBuffer();
    staticBuffer.MarkUsed(7);
    staticBuffer.Update(initial + 128, 64);
    EXPECT_EQ(staticBuffer.GetMTLBuffer(), fixed);
    EXPECT_EQ(staticBuffer.region.contents[staticBuffer.region.offset], 128);
    // Ranges outside the buffer give nothing.
    EXPECT_EQ(staticBuffer.BeginWrite(250, 16), nullptr);
    EXPECT_EQ(device->BeginBufferWrite(nullptr, 0, 4), nullptr);
}

TEST_F(MetalDeviceTest, ZeroSizeBuffersSayItAndHoldOneByte)
{
    ConsoleCapture console;
    GfxBuffer* buffer = device->CreateBuffer(GfxBufferDesc{0, kGfxBufferVertex, 0, 0}, nullptr, 0);
    EXPECT_EQ(console.Take(), "Metal: buffer with 0 size was requested\n");
    BufferMetal* b = static_cast<BufferMetal*>(buffer);
    EXPECT_EQ(b->GetAllocationSize(), 1u);
    ASSERT_NE(b->GetMTLBuffer(), nullptr);
    EXPECT_NE(device->BeginBufferWrite(buffer, 0, 1), nullptr);
    device->EndBufferWrite(buffer, 1);
    EXPECT_EQ(device->BeginBufferWrite(buffer, 0, 2), nullptr);
    device->DeleteBuffer(buffer);
}

// Chunks of one frame share the device-wide pool's chunk, each aligned to its stride, and the draws carry
// the regions' offsets; a new frame forgets every chunk.
TEST_F(MetalDeviceTest, DynamicGeometryComesFromTheDeviceWidePool)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    auto* vbo = static_cast<MetalDynamicVBO*>(device->GetDynamicVBO());
    ASSERT_NE(vbo, nullptr);
    const uint32_t vertexAllocations = device->GetDynamicVertexStats().count;
    DynamicVBOChunkHandle first, second;
    ASSERT_TRUE(vbo->GetChunk(12, 3, 0, kPrimitiveTriangles, &first));
    vbo->ReleaseChunk(first, 3, 0);
    ASSERT_TRUE(vbo->GetChunk(20, 4, 6, kPrimitiveTriangles, &second));
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    memcpy(second.indices, indices, sizeof(indices));
    vbo->ReleaseChunk(second, 4, 6);
    const DynamicChunkRecord* a = vbo->GetChunkRecord(first, false);
    const DynamicChunkRecord* b = vbo->GetChunkRecord(second, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->vertices.buffer.get(), b->vertices.buffer.get());
    EXPECT_EQ(b->vertices.offset % 20u, 0u);
    EXPECT_GE(b->vertices.offset, a->vertices.offset + 36u);
    EXPECT_EQ(b->indices.offset % 20u, 0u);
    EXPECT_EQ(device->GetDynamicVertexStats().count, vertexAllocations + 2);
    EXPECT_EQ(device->GetDynamicIndexStats().bytes, 12u);

    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    vbo->DrawChunk(second, 0x01, 0x01, device->GetVertexDeclaration(layout), nullptr, 0);
    const std::vector<std::string> trace = Flush();
    const std::string draw = "drawIndexedPrimitives 3 6 0 " + std::to_string(b->indices.offset) + " 1";
    EXPECT_EQ(Count(trace, draw), 1u) << draw;
    EXPECT_EQ(Count(trace, "setVertexBuffer " + std::to_string(b->vertices.offset) + " "), 1u);

    vbo->ResetFrameUsage(device->GetFrameNumber());
    EXPECT_EQ(vbo->GetChunkRecord(second, false), nullptr);
    EXPECT_EQ(vbo->GetRecordCount(), 0u);
}

// Immediate-mode drawing holds its chunk until it ends; another user that takes a chunk meanwhile ends it
// first, as on every device: the batch draws the vertices sent before, and none after.
TEST_F(MetalDeviceTest, AChunkTakenDuringImmediateDrawingEndsTheImmediateBatchFirst)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    device->ImmediateBegin(kPrimitiveTriangles, -1);
    for (int32_t i = 0; i < 3; ++i)
        device->ImmediateVertex(static_cast<float>(i), 0.0f, 0.0f);
    DynamicVBO* vbo = device->GetDynamicVBO();
    DynamicVBOChunkHandle other;
    ASSERT_TRUE(vbo->GetChunk(12, 3, 0, kPrimitiveTriangles, &other));
    vbo->ReleaseChunk(other, 3, 0);
    for (int32_t i = 0; i < 3; ++i)
        device->ImmediateVertex(0.0f, static_cast<float>(i), 0.0f);
    device->ImmediateEnd();
    std::vector<std::string> draws;
    for (const std::string& line : Flush())
        if (line.compare(0, 15, "drawPrimitives ") == 0)
            draws.push_back(line);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].substr(draws[0].rfind(' ', draws[0].size() - 3)), " 3 1") << draws[0];
}

// Without GPU indirect draws a mesh draw reads its arguments on the CPU: the instance count as stored (0
// draws nothing), an indexed draw with its first index and base vertex. Draws without vertex buffers
// always go through the indirect call.
TEST_F(MetalDeviceTest, IndirectArgumentsReadOnTheCpuKeepTheirInstanceCount)
{
    GetMetalCaps().indirectDraws = false;
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    const float quad[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    GfxBuffer* vertices = device->CreateBuffer(GfxBufferDesc{sizeof(quad), kGfxBufferVertex, 0, 12}, quad, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    const VertexStreamSource stream = {vertices, 12, 0};
    const uint16_t indices[12] = {};
    GfxBuffer* indexBuffer = device->CreateBuffer(GfxBufferDesc{sizeof(indices), kGfxBufferIndex, 0, 2}, indices, 0);
    const ComputeBufferID args = device->CreateComputeBufferID();
    device->CreateComputeBuffer(args, 40);
    const uint32_t words[10] = {6, 2, 3, static_cast<uint32_t>(-1), 0, 6, 0, 0, 0, 0};
    device->SetComputeBufferData(args, words, sizeof(words), 0);
    device->DrawBuffersIndirect(indexBuffer, &stream, 1, declaration, 1, kPrimitiveTriangles, args, 0);
    device->DrawBuffersIndirect(nullptr, &stream, 1, declaration, 1, kPrimitiveTriangles, args, 20); // no instances
    device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indexBuffer, args, 0);
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, args, 20);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "drawIndexedPrimitives 3 6 0 6 2 base -1 0"), 1u);
    EXPECT_EQ(Count(trace, "drawPrimitives 3 0 6"), 0u);
    EXPECT_EQ(Count(trace, "drawIndexedPrimitivesIndirect"), 1u);
    EXPECT_EQ(Count(trace, "drawPrimitivesIndirect"), 1u);
    device->DeleteBuffer(indexBuffer);
    device->DeleteBuffer(vertices);
    device->FreeComputeBufferID(args);
    GetMetalCaps().indirectDraws = true;
}

// Invalidating the state forgets the stencil reference with the pipelines: the next stencil state sends one.
TEST_F(MetalDeviceTest, InvalidatingTheStateForgetsTheStencilReference)
{
    device->SetStencilState(device->CreateStencilState(GfxStencilStateDesc{}), 3);
    EXPECT_EQ(device->GetStencilRef(), 3);
    device->InvalidateState();
    EXPECT_EQ(device->GetStencilRef(), -1);
    // Every new pass does the same, and leaves the engine's cull settings as they were.
    device->SetStencilState(device->CreateStencilState(GfxStencilStateDesc{}), 5);
    device->SetForceCullMode(1);
    Flush();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    EXPECT_TRUE(device->IsPassOpen());
    EXPECT_EQ(device->GetStencilRef(), -1);
    EXPECT_EQ(device->GetForceCullMode(), 1);
    Flush();
}

TEST_F(MetalDeviceTest, RandomWriteSlotsHoldOneKindAndRefuseSlotEight)
{
    device->SetRandomWriteTargetTexture(3, 5);
    device->SetRandomWriteTargetBuffer(3, 9);
    EXPECT_TRUE(device->HasActiveRandomWriteTarget());
    device->SetRandomWriteTargetBuffer(8, 9); // reported, nothing changes
    device->ClearRandomWriteTargets();
    EXPECT_FALSE(device->HasActiveRandomWriteTarget());
}

namespace
{
std::vector<uint8_t> ComputeCode(const std::string& text, uint32_t x, uint32_t y, uint32_t z)
{
    std::vector<uint8_t> code(text.begin(), text.end());
    const uint32_t threads[3] = {x, y, z};
    code.resize(code.size() + 12);
    memcpy(code.data() + text.size(), threads, 12);
    return code;
}
const char kKernel[] = "kernel void computeMain(device float* d [[buffer(0)]]) {}\n";
} // namespace

TEST_F(MetalDeviceTest, ComputeProgramsAreRefusedForBadCodeAndTooManyThreads)
{
    const std::vector<uint8_t> noKernel = ComputeCode("float nothing;", 8, 8, 1);
    EXPECT_EQ(device->CreateComputeProgram(noKernel.data(), noKernel.size()), nullptr);
    // 8 x 8 x 16 = 1024 threads where the pipeline allows 512: no program, and no pipeline left cached.
    const std::vector<uint8_t> wide = ComputeCode(kKernel, 8, 8, 16);
    EXPECT_EQ(device->CreateComputeProgram(wide.data(), wide.size()), nullptr);
    EXPECT_EQ(device->GetComputePipelineCount(), 0u);
    const std::vector<uint8_t> code = ComputeCode(kKernel, 8, 8, 8);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(device->GetComputePipelineCount(), 1u);
    device->DestroyComputeProgram(program);
    EXPECT_EQ(program, nullptr);
    EXPECT_EQ(device->GetComputePipelineCount(), 0u);
}

TEST_F(MetalDeviceTest, ComputeDispatchBindsConstantsAndResourcesOnItsOwnEncoder)
{
    const std::vector<uint8_t> code = ComputeCode(kKernel, 8, 4, 1);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    ASSERT_NE(program, nullptr);
    const TextureID texture = device->CreateTextureID();
    const uint8_t pixels[16] = {};
    device->UploadTexture2D(texture, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    const ComputeBufferID input = device->CreateComputeBufferID(), output = device->CreateComputeBufferID();
    device->CreateComputeBuffer(input, 64);
    device->CreateComputeBuffer(output, 64);
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    ASSERT_TRUE(device->IsPassOpen());

    // Binding before the program is set does nothing.
    const uint8_t values[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const uint32_t sizes[3] = {8, 16, 4}, offsets[3] = {16, 0, 20};
    const int32_t binds[3] = {2, -1, 5};
    device->UpdateComputeConstantBuffers(3, nullptr, ~0u, sizeof(values), values, sizes, offsets, binds);

    device->BeginComputeDispatch(program);
    EXPECT_FALSE(device->IsPassOpen());
    device->UpdateComputeConstantBuffers(3, nullptr, ~0u, sizeof(values), values, sizes, offsets, binds);
    // The bytes sit at the offsets bound, taken from each buffer's source offset.
    EXPECT_EQ(memcmp(device->GetConstantRegion() + device->GetConstantOffset(0, 2), values + 16, 8), 0);
    EXPECT_EQ(memcmp(device->GetConstantRegion() + device->GetConstantOffset(0, 5), values + 20, 4), 0);
    const TextureID textures[1] = {texture};
    const int32_t textureBinds[1] = {1 | (2 << 16)};
    const ComputeBufferID buffers[1] = {input};
    const int32_t bufferBinds[1] = {4};
    const ComputeBufferID uavs[2] = {static_cast<ComputeBufferID>(texture), output};
    const int32_t uavBinds[2] = {static_cast<int32_t>(0x80000003u), 6};
    ComputeResourceBindings bindings = {};
    bindings.textureCount = 1;
    bindings.textures = textures;
    bindings.textureBindings = textureBinds;
    bindings.bufferCount = 1;
    bindings.buffers = buffers;
    bindings.bufferBindings = bufferBinds;
    bindings.uavCount = 2;
    bindings.uavs = uavs;
    bindings.uavBindings = uavBinds;
    device->UpdateComputeResources(bindings);
    device->DispatchComputeProgram(program, 2, 3, 1);
    // The dispatch ended the encoder: binding now does nothing until the next program is set.
    device->UpdateComputeResources(bindings);

    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setComputePipelineState"), 1u);
    EXPECT_EQ(Count(trace, "setBuffer"), 4u);
    // Compute data starts after the counter word.
    EXPECT_EQ(Count(trace, "setBuffer 4 4"), 1u);
    EXPECT_EQ(Count(trace, "setBuffer 4 6"), 1u);
    EXPECT_EQ(Count(trace, "setTexture 1"), 1u);
    EXPECT_EQ(Count(trace, "setSamplerState 2"), 1u);
    EXPECT_EQ(Count(trace, "setTexture 3"), 1u);
    EXPECT_EQ(Count(trace, "setSamplerState"), 1u);
    EXPECT_EQ(Count(trace, "dispatchThreadgroups 2 3 1 / 8 4 1"), 1u);
    device->DestroyComputeProgram(program);
    device->FreeComputeBufferID(input);
    device->FreeComputeBufferID(output);
    device->DeleteTexture(texture);
}

TEST_F(MetalDeviceTest, IndirectComputeDispatchReadsItsGroupsOnTheCpuWithoutGpuSupport)
{
    const std::vector<uint8_t> code = ComputeCode(kKernel, 4, 4, 1);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    ASSERT_NE(program, nullptr);
    const ComputeBufferID args = device->CreateComputeBufferID();
    device->CreateComputeBuffer(args, 16);
    const uint32_t groups[4] = {0, 4, 2, 1};
    device->SetComputeBufferData(args, groups, sizeof(groups), 0);
    GetMetalCaps().indirectDraws = false;
    device->BeginComputeDispatch(program);
    device->DispatchComputeProgramIndirect(program, args, 4);
    GetMetalCaps().indirectDraws = true;
    device->BeginComputeDispatch(program);
    device->DispatchComputeProgramIndirect(program, args, 4);
    device->BeginComputeDispatch(program);
    device->DispatchComputeProgramIndirect(program, args, 8); // 8 bytes left: refused
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "dispatchThreadgroups 4 2 1 / 4 4 1"), 1u);
    EXPECT_EQ(Count(trace, "dispatchThreadgroupsWithIndirectBuffer 8 / 4 4 1"), 1u); // after the counter word
    EXPECT_EQ(Count(trace, "dispatchThreadgroupsWithIndirectBuffer"), 1u);
    device->DestroyComputeProgram(program);
    device->FreeComputeBufferID(args);
}

// A dispatch runs only on the encoder BeginComputeDispatch opened for it: without one (never begun, or
// already ended by an earlier dispatch) nothing is dispatched.
TEST_F(MetalDeviceTest, ComputeDispatchWithoutItsOwnEncoderDoesNothing)
{
    const std::vector<uint8_t> code = ComputeCode(kKernel, 4, 4, 1);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    ASSERT_NE(program, nullptr);
    const ComputeBufferID args = device->CreateComputeBufferID();
    device->CreateComputeBuffer(args, 12);
    const uint32_t groups[3] = {4, 2, 1};
    device->SetComputeBufferData(args, groups, sizeof(groups), 0);
    for (const bool indirectSupport : {false, true})
    {
        SCOPED_TRACE(indirectSupport);
        GetMetalCaps().indirectDraws = indirectSupport;
        device->DispatchComputeProgram(program, 1, 1, 1);
        device->DispatchComputeProgramIndirect(program, args, 0);
        device->BeginComputeDispatch(program);
        device->DispatchComputeProgram(program, 2, 2, 2);
        device->DispatchComputeProgram(program, 3, 3, 3);
        device->DispatchComputeProgramIndirect(program, args, 0);
        const std::vector<std::string> trace = Flush();
        EXPECT_EQ(Count(trace, "dispatchThreadgroups"), 1u);
        EXPECT_EQ(Count(trace, "dispatchThreadgroups 2 2 2 / 4 4 1"), 1u);
    }
    GetMetalCaps().indirectDraws = true;
    device->DestroyComputeProgram(program);
    device->FreeComputeBufferID(args);
}

// An input buffer's data is only read, but a counter it carries may be changed by the kernel.
TEST_F(MetalDeviceTest, ComputeInputBuffersWithACounterMarkTheirCounterWritten)
{
    const std::vector<uint8_t> code = ComputeCode(kKernel, 4, 4, 1);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    ASSERT_NE(program, nullptr);
    for (const bool counter : {false, true})
    {
        SCOPED_TRACE(counter);
        const ComputeBufferID id = device->CreateComputeBufferID();
        device->CreateComputeBuffer(id, 16, counter);
        BufferMetal* b = device->FindComputeBuffer(id);
        device->BeginComputeDispatch(program);
        const ComputeBufferID buffers[1] = {id};
        const int32_t binds[1] = {1};
        ComputeResourceBindings bindings = {};
        bindings.bufferCount = 1;
        bindings.buffers = buffers;
        bindings.bufferBindings = binds;
        device->UpdateComputeResources(bindings);
        EXPECT_EQ(b->GetDataCommandBuffer(), device->GetCommandBuffer());
        EXPECT_EQ(b->GetCounterCommandBuffer(), counter ? device->GetCommandBuffer() : nullptr);
        EXPECT_EQ(b->IsGpuWritePending(), counter);
        device->DispatchComputeProgram(program, 1, 1, 1);
        Flush();
        device->FreeComputeBufferID(id);
    }
    device->DestroyComputeProgram(program);
}

// A compute buffer of n bytes holds n + 4 zeroed bytes, the counter word first; reading data a dispatch in
// the current command buffer writes commits that command buffer and waits for it.
TEST_F(MetalDeviceTest, ComputeBuffersKeepTheirCounterFirstAndReadsWaitForTheGpu)
{
    const ComputeBufferID id = device->CreateComputeBufferID();
    device->CreateComputeBuffer(id, 12, true);
    BufferMetal* b = device->FindComputeBuffer(id);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->HasCounter());
    EXPECT_EQ(b->GetAllocationSize(), 16u);
    EXPECT_EQ(b->GetDataSize(), 12u);
    EXPECT_EQ(b->GetMTLBuffer()->label, "Compute_" + std::to_string(id));
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(b->region.contents[b->region.offset + i], 0) << i;
    const uint32_t words[3] = {7, 8, 9};
    device->SetComputeBufferData(id, words, sizeof(words), 0);
    b = device->FindComputeBuffer(id);
    uint32_t counter = 1;
    memcpy(&counter, b->region.contents + b->region.offset, 4);
    EXPECT_EQ(counter, 0u);
    device->SetComputeBufferData(id, words, sizeof(words), 4); // past the end: refused
    uint32_t back[3] = {};
    device->GetComputeBufferData(id, back, sizeof(back), 0);
    EXPECT_EQ(back[2], 9u);
    // A read running past the data's end gets what there is.
    uint32_t tail[3] = {1, 1, 1};
    device->GetComputeBufferData(id, tail, sizeof(tail), 4);
    EXPECT_EQ(tail[0], 8u);
    EXPECT_EQ(tail[1], 9u);
    EXPECT_EQ(tail[2], 1u);

    const std::vector<uint8_t> code = ComputeCode(kKernel, 4, 4, 1);
    ComputeProgramHandle program = device->CreateComputeProgram(code.data(), code.size());
    device->BeginComputeDispatch(program);
    const ComputeBufferID uavs[1] = {id};
    const int32_t uavBinds[1] = {0};
    ComputeResourceBindings bindings = {};
    bindings.uavCount = 1;
    bindings.uavs = uavs;
    bindings.uavBindings = uavBinds;
    device->UpdateComputeResources(bindings);
    host::Strong<host::MTLCommandBuffer> recording(device->GetCommandBuffer());
    EXPECT_EQ(b->GetDataCommandBuffer(), recording.get());
    EXPECT_EQ(b->GetCounterCommandBuffer(), recording.get());
    EXPECT_TRUE(b->IsGpuWritePending());
    device->DispatchComputeProgram(program, 1, 1, 1);
    std::thread gpu([&] {
        while (recording->status() < host::MTLCommandBufferStatusCommitted)
            std::this_thread::yield();
        mtl->CompleteAll();
    });
    device->GetComputeBufferData(id, back, sizeof(back), 0);
    gpu.join();
    EXPECT_EQ(recording->status(), host::MTLCommandBufferStatusCompleted);
    EXPECT_NE(device->GetCommandBuffer(), recording.get());
    EXPECT_FALSE(b->IsGpuWritePending());
    EXPECT_EQ(b->GetDataCommandBuffer(), nullptr);
    device->DestroyComputeProgram(program);
    device->FreeComputeBufferID(id);
    EXPECT_EQ(device->FindComputeBuffer(id), nullptr);
}

// A blit pipeline that cannot be made is reported once for its target format and not tried again; another
// format gets its own attempt.
TEST_F(MetalDeviceTest, AFailedBlitPipelineIsRememberedPerFormat)
{
    auto texture = [&](uint32_t format) {
        host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, 2, 2, false);
        d.usage = host::MTLTextureUsageRenderTarget | host::MTLTextureUsageShaderRead;
        return mtl->newTextureWithDescriptor(d);
    };
    host::Strong<host::MTLTexture> source = texture(host::MTLPixelFormatRGBA8Unorm), rgba = texture(host::MTLPixelFormatRGBA8Unorm),
                                   half = texture(host::MTLPixelFormatRGBA16Float);
    mtl->Config().failingPipelineFunction = "vprog";
    ConsoleCapture console;
    EXPECT_FALSE(device->BlitTexture(source.get(), rgba.get(), false));
    EXPECT_FALSE(device->BlitTexture(source.get(), rgba.get(), false));
    const std::string once = console.Take();
    EXPECT_EQ(once.find("Metal: Error creating pipeline state: "), 0u) << once;
    EXPECT_EQ(once.find("Metal: Error creating pipeline state: ", 1), std::string::npos) << once;
    EXPECT_FALSE(device->BlitTexture(source.get(), half.get(), false));
    EXPECT_NE(console.Take().find("Metal: Error creating pipeline state: "), std::string::npos);
    mtl->Config().failingPipelineFunction.clear();
    EXPECT_FALSE(device->BlitTexture(source.get(), rgba.get(), false)) << "not tried again";
    Flush();
}

// Copies keep at least a compressed format's block per level; a rectangle between formats is drawn whole.
TEST_F(MetalDeviceTest, CopiesKeepTheBlockSizeAndDrawBetweenFormats)
{
    const struct
    {
        uint32_t format, size;
    } sizes[] = {{160, 16}, {163, 8}, {170, 4}, {181, 4}, {186, 4}, {190, 6}, {199, 12}, {204, 4}, {213, 10}, {218, 12}, {70, 1}, {191, 1}};
    for (const auto& row : sizes)
        EXPECT_EQ(MetalMinimumCopySize(row.format), row.size) << row.format;

    std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const TextureID rgba = device->CreateTextureID(), other = device->CreateTextureID(), half = device->CreateTextureID();
    device->UploadTexture2D(rgba, 2, pixels.data(), 64, 4, 4, 4, 1, 0, 0);
    device->UploadTexture2D(other, 2, pixels.data(), 64, 4, 4, 4, 1, 0, 0);
    std::vector<uint8_t> halves(4 * 4 * 8, 0);
    device->UploadTexture2D(half, 2, halves.data(), static_cast<int32_t>(halves.size()), 4, 4, 17, 1, 0, 0);
    ASSERT_NE(device->LookupTexture(half), nullptr);
    ASSERT_NE(device->LookupTexture(half)->pixelFormat(), device->LookupTexture(rgba)->pixelFormat());
    Flush();
    device->CopyTextureRegion(rgba, 0, 0, 0, 1, 1, 2, 2, other, 0, 0, 0, 0, 0);
    device->CopyTextureRegion(rgba, 0, 0, 0, 1, 1, 2, 2, half, 0, 0, 0, 0, 0);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "copyFromTexture 0 0 1,1 2x2 -> 0 0 0,0"), 1u);
    EXPECT_EQ(Count(trace, "drawIndexedPrimitives"), 1u) << "the other format by the final blit";
    for (const TextureID id : {rgba, other, half})
        device->DeleteTexture(id);
}

TEST_F(MetalDeviceTest, FinalBlitFitsTheSourceWithBlackBars)
{
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatRGBA8Unorm, 2, 2, false);
    host::Strong<host::MTLTexture> source = mtl->newTextureWithDescriptor(d);
    const uint8_t white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    source->replaceRegion(host::MTLRegionMake2D(0, 0, 2, 2), 0, white, 8);
    ASSERT_TRUE(device->BlitTexture(source.get(), BackBufferTexture(), true));
    Flush();
    // A square into 8 x 4: the middle 4 x 4 is white, the sides black.
    EXPECT_EQ(Pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(Pixel(3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(7, 2), 0xFF000000u);
}

TEST_F(MetalDeviceTest, FinalBlitFitsOnWholePixels)
{
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatRGBA8Unorm, 5, 3, false);
    host::Strong<host::MTLTexture> source = mtl->newTextureWithDescriptor(d);
    ASSERT_TRUE(device->BlitTexture(source.get(), BackBufferTexture(), true));
    // 5 x 3 into 8 x 4 is 6.67 pixels wide: the rectangle keeps whole pixels, 6 wide from x 1.
    EXPECT_EQ(Count(Flush(), "setViewport 1 0 6 4 0 1"), 1u);
}

TEST_F(MetalDeviceTest, GrabbingIntoAnotherFormatConvertsToTheDestinationsFormat)
{
    device->Clear(kGfxClearColor, ColorRGBA(1, 0.5f, 0, 1), 1.0f, 0);
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 1, 1, 2, 7, 0);
    device->GrabIntoRenderTexture(texture, nullptr, 0, 0, 4, 2);
    Flush();
    host::MTLTexture* t = static_cast<RenderSurfaceMetal*>(texture)->texture;
    ASSERT_EQ(t->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatRGBA8Unorm));
    // The back buffer's BGRA pixels arrive as the destination's RGBA bytes, not as half floats.
    const uint8_t orange[4] = {255, 128, 0, 255};
    EXPECT_EQ(memcmp(t->Texel(0, 0, 0, 3, 1), orange, 4), 0);
    device->DestroyRenderSurface(texture);
}

// A program reading normals from a mesh without them: with the device's default stream for normals and
// tangents (as the mesh layer binds it) the normal is that stream's (0, 0, 1); with no stream at all the
// four-ones buffer stands in at the fifth stream index.
TEST_F(MetalDeviceTest, MissingNormalsComeFromTheDefaultStreamOrTheFourOnesBuffer)
{
    MakeColorPrograms();
    host::MTLRegisterNativeVertexFunction("vmain", [](const host::MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, host::MTLNativeVertexOut& out) {
        float p[4] = {};
        in.Attribute(0, vertex, instance, p);
        const float position[4] = {p[0], p[1], 0, 1};
        memcpy(out.position, position, sizeof(position));
        in.Attribute(1, vertex, instance, out.varyings[0]);
    });
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput&, const host::MTLNativeVertexOut& v, float color[4]) {
        const float normal[4] = {v.varyings[0][0], v.varyings[0][1], v.varyings[0][2], 1};
        memcpy(color, normal, sizeof(normal));
    });
    vertexProgram->channelBindings[1] = 1; // normal to attribute 1
    SetColorPrograms(kOrange);
    const float quad[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    GfxBuffer* positions = device->CreateBuffer(GfxBufferDesc{sizeof(quad), kGfxBufferVertex, 0, 12}, quad, 0);
    const VertexStreamSource normals = device->GetDefaultVertexBuffer(1, 6);
    ASSERT_NE(normals.buffer, nullptr);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexChannelsInfo withDefault = layout;
    withDefault.channels[1] = {1, 0, 2, 4}; // colour-format bytes at the start of the element
    const VertexStreamSource streams[2] = {{positions, 12, 0}, normals};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 6;

    device->DrawBuffers(nullptr, streams, 2, &range, 1, device->GetVertexDeclaration(withDefault), 0x03);
    std::vector<std::string> trace = Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 2"), 1u); // the stream after the positions
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 5"), 0u);

    device->DrawBuffers(nullptr, streams, 1, &range, 1, device->GetVertexDeclaration(layout), 0x03);
    trace = Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 5"), 1u);
    device->DeleteBuffer(positions);
}

// A dynamic-VBO chunk declared with a normal it lacks gets the default stream bound after its own, long
// enough for a chunk that starts past the buffer's first vertices.
TEST_F(MetalDeviceTest, AChunkLackingNormalsReadsTheDefaultStream)
{
    MakeColorPrograms();
    host::MTLRegisterNativeVertexFunction("vmain", [](const host::MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, host::MTLNativeVertexOut& out) {
        float p[4] = {};
        in.Attribute(0, vertex, instance, p);
        const float position[4] = {p[0], p[1], 0, 1};
        memcpy(out.position, position, sizeof(position));
        in.Attribute(1, vertex, instance, out.varyings[0]);
    });
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput&, const host::MTLNativeVertexOut& v, float color[4]) {
        const float normal[4] = {v.varyings[0][0], v.varyings[0][1], v.varyings[0][2], 1};
        memcpy(color, normal, sizeof(normal));
    });
    vertexProgram->channelBindings[1] = 1;
    SetColorPrograms(kOrange);
    const float quad[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
    DynamicVBO* vbo = device->GetDynamicVBO();
    ASSERT_NE(vbo, nullptr);
    DynamicVBOChunkHandle before, chunk;
    ASSERT_TRUE(vbo->GetChunk(12, 100, 0, kPrimitiveTriangles, &before));
    vbo->ReleaseChunk(before, 100, 0);
    ASSERT_TRUE(vbo->GetChunk(12, 6, 0, kPrimitiveTriangles, &chunk));
    memcpy(chunk.vertices, quad, sizeof(quad));
    vbo->ReleaseChunk(chunk, 6, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[1] = {1, 0, 2, 4};
    vbo->DrawChunk(chunk, 0x03, 0x01, device->GetVertexDeclaration(layout), nullptr, 0);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 2"), 1u);
    EXPECT_EQ(Count(trace, "setVertexBuffer 0 5"), 0u);
    EXPECT_GE(device->GetDefaultVertexBuffer(1, 1).buffer->GetBufferSize(), 106u * 8u);
}

// A plug-in asking the registry for the Metal interface gets the nine functions, which read the device as
// it is at the call: the encoder only inside a pass, and each surface's own textures.
TEST_F(MetalDeviceTest, PluginsReachTheDeviceThroughTheMetalInterface)
{
    RegisterMetalPluginInterface();
    auto* metal = static_cast<OrvixGraphicsMetalInterface*>(
        GetPluginInterfaces()->GetInterfaceSplit(kOrvixGraphicsMetalInterfaceGUID.high, kOrvixGraphicsMetalInterfaceGUID.low));
    ASSERT_NE(metal, nullptr);
    EXPECT_EQ(metal->MetalBundle(), host::MTLFrameworkBundle::Get());
    EXPECT_EQ(metal->MetalDevice(), mtl.get());
    EXPECT_EQ(metal->CurrentCommandBuffer(), device->GetCommandBuffer());
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 2, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, depthRT));
    EXPECT_EQ(metal->CurrentCommandEncoder(), nullptr); // no pass open yet
    device->EnsureRenderPass();
    ASSERT_NE(metal->CurrentCommandEncoder(), nullptr);
    EXPECT_EQ(metal->CurrentCommandEncoder(), device->GetRenderEncoder());
    metal->EndCurrentCommandEncoder();
    EXPECT_EQ(metal->CurrentCommandEncoder(), nullptr);

    RenderSurfaceBase* c = metal->RenderSurfaceFromHandle(colorRT);
    RenderSurfaceBase* d = metal->RenderSurfaceFromHandle(depthRT);
    EXPECT_EQ(metal->SurfaceTexture(c), static_cast<RenderSurfaceMetal*>(colorRT)->texture);
    EXPECT_NE(metal->SurfaceTexture(d), nullptr);
    EXPECT_EQ(metal->SurfaceStencilTexture(d), static_cast<RenderSurfaceMetal*>(depthRT)->stencilTexture);
    EXPECT_EQ(metal->SurfaceResolveTexture(d), nullptr); // depth surfaces have no resolve texture here
    EXPECT_EQ(metal->SurfaceStencilTexture(c), nullptr); // nor colour surfaces a stencil texture
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);

    // The descriptor classes were looked up when the device was made; a class the bundle lacks stays null.
    LookupMetalClasses();
    EXPECT_NE(GetMetalClass(kMetalClassRenderPipelineDescriptor), nullptr);
    host::MTLFrameworkBundle::Get()->HideClass("MTLCompileOptions", true);
    LookupMetalClasses();
    EXPECT_EQ(GetMetalClass(kMetalClassCompileOptions), nullptr);
    host::MTLFrameworkBundle::Get()->HideClass("MTLCompileOptions", false);
    LookupMetalClasses();
}

// What a plug-in is handed stays alive until its autorelease pool drains, though the device lets go of it
// first; without a pool on the thread nothing is held.
TEST_F(MetalDeviceTest, PluginResultsLiveUntilTheirPoolDrains)
{
    RegisterMetalPluginInterface();
    auto* metal = static_cast<OrvixGraphicsMetalInterface*>(
        GetPluginInterfaces()->GetInterfaceSplit(kOrvixGraphicsMetalInterfaceGUID.high, kOrvixGraphicsMetalInterfaceGUID.low));
    ASSERT_NE(metal, nullptr);
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, nullptr));
    device->EnsureRenderPass();
    host::Strong<host::MTLRenderCommandEncoder> encoder(device->GetRenderEncoder());
    ASSERT_TRUE(encoder);
    const int32_t unpooled = encoder->retainCount();
    EXPECT_EQ(metal->CurrentCommandEncoder(), encoder.get());
    EXPECT_EQ(encoder->retainCount(), unpooled);
    host::MTLTexture* texture = static_cast<RenderSurfaceMetal*>(colorRT)->texture;
    int32_t held = 0;
    {
        host::AutoreleasePoolScope pool;
        metal->CurrentCommandEncoder();
        EXPECT_EQ(encoder->retainCount(), unpooled + 1);
        metal->EndCurrentCommandEncoder();
        held = encoder->retainCount();
        const int32_t textureRefs = texture->retainCount();
        EXPECT_EQ(metal->SurfaceTexture(metal->RenderSurfaceFromHandle(colorRT)), texture);
        EXPECT_EQ(texture->retainCount(), textureRefs + 1);
    }
    EXPECT_EQ(encoder->retainCount(), held - 1);
    device->DestroyRenderSurface(colorRT);
}

namespace
{
int32_t s_DescriptorsMade[kMetalClassCount];
template <class D, MetalClassIndex I>
void* MakeCountedDescriptor()
{
    ++s_DescriptorsMade[I];
    return new D();
}
template <class D, MetalClassIndex I>
constexpr host::MTLClass CountedClass(const char* name)
{
    return host::MTLClassOf<D>(name, &MakeCountedDescriptor<D, I>);
}
const host::MTLClass kCountedClasses[] = {
    CountedClass<host::MTLRenderPassDescriptor, kMetalClassRenderPassDescriptor>("MTLRenderPassDescriptor"),
    CountedClass<host::MTLRenderPipelineDescriptor, kMetalClassRenderPipelineDescriptor>("MTLRenderPipelineDescriptor"),
    CountedClass<host::MTLVertexDescriptor, kMetalClassVertexDescriptor>("MTLVertexDescriptor"),
    CountedClass<host::MTLDepthStencilDescriptor, kMetalClassDepthStencilDescriptor>("MTLDepthStencilDescriptor"),
    CountedClass<host::MTLCompileOptions, kMetalClassCompileOptions>("MTLCompileOptions"),
    CountedClass<host::MTLTextureDescriptor, kMetalClassTextureDescriptor>("MTLTextureDescriptor"),
    CountedClass<host::MTLSamplerDescriptor, kMetalClassSamplerDescriptor>("MTLSamplerDescriptor"),
};
} // namespace

TEST_F(MetalDeviceTest, DescriptorsAreMadeByTheClassesLookedUpAtCreation)
{
    std::fill(std::begin(s_DescriptorsMade), std::end(s_DescriptorsMade), 0);
    for (const host::MTLClass& c : kCountedClasses)
        host::MTLFrameworkBundle::Get()->ReplaceClass(c.name, &c);
    // Replacing alone changes nothing: the device uses what creation looked up.
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(s_DescriptorsMade[kMetalClassRenderPassDescriptor], 0);
    device->EndCurrentPass(true);

    LookupMetalClasses();
    MakeColorPrograms();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad(-1, -1, 0, 1);
    const TextureID id = device->CreateTextureID();
    const uint8_t pixels[4 * 4] = {};
    device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
    // A key the first pass's sampler units did not already make.
    GfxTextureSamplingSettings settings = {};
    settings.filterMode = 1;
    device->SetTextureParams(id, settings);
    const GfxTextureParam binding = {0, 0, id};
    device->SetTextures(kShaderFragment, 1, &binding);
    Flush();
    for (const host::MTLClass& c : kCountedClasses)
    {
        int32_t index = 0;
        while (index < kMetalClassCount && GetMetalClass(static_cast<MetalClassIndex>(index)) != &c)
            ++index;
        ASSERT_LT(index, kMetalClassCount) << c.name;
        EXPECT_GT(s_DescriptorsMade[index], 0) << c.name;
    }
    EXPECT_EQ(Pixel(0, 0), 0xFFFF8000u); // what the classes made draws as the framework's would
    device->DeleteTexture(id);
    for (const host::MTLClass& c : kCountedClasses)
        host::MTLFrameworkBundle::Get()->ReplaceClass(c.name, nullptr);
    LookupMetalClasses();
}

TEST_F(MetalDeviceTest, AMissingDescriptorClassFailsWhatNeedsItAndNothingElse)
{
    struct Case
    {
        const char* name;
        bool drawn;            // the quad reaches the target
        bool textureMade; // an upload yields a texture
    };
    const Case cases[] = {
        {"MTLRenderPassDescriptor", false, true},
        {"MTLRenderPipelineDescriptor", false, true},
        {"MTLTextureDescriptor", true, false},
        {"MTLSamplerDescriptor", true, true},
        {"MTLStencilDescriptor", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host::MTLFrameworkBundle::Get()->HideClass(c.name, true);
        LookupMetalClasses();
        // A fresh device, as one made now would be, so no state survives from the last case.
        TearDown();
        SetUp();
        MakeColorPrograms();
        device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        SetColorPrograms(kOrange);
        DrawQuad();
        const TextureID id = device->CreateTextureID();
        const uint8_t pixels[4 * 4] = {};
        device->UploadTexture2D(id, 2, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0);
        EXPECT_EQ(device->LookupTexture(id) != nullptr, c.textureMade);
        device->EnsureRenderPass();
        const GfxTextureParam binding = {0, 0, id};
        device->SetTextures(kShaderFragment, 1, &binding);
        const std::vector<std::string> trace = Flush();
        EXPECT_EQ(Pixel(0, 0) == 0xFFFF8000u, c.drawn);
        EXPECT_EQ(Count(trace, "drawPrimitives") != 0, c.drawn);
        device->DeleteTexture(id);
        host::MTLFrameworkBundle::Get()->HideClass(c.name, false);
    }
    LookupMetalClasses();
}

// Multisampled depth with stencil: the resolved stencil texture sits beside the resolved depth where the GPU
// resolves depth, and each resolved texture is labelled after the texture it stands for.
TEST_F(MetalDeviceTest, ResolvedDepthAndStencilTexturesAreMadeAndLabelled)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.depthResolve = true;
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 8, 4, 4, 1, 2, 2, 0);
    RenderSurfaceMetal* d = static_cast<RenderSurfaceMetal*>(depth);
    ASSERT_NE(d->stencilTexture, nullptr);
    ASSERT_NE(d->resolvedDepth, nullptr);
    ASSERT_NE(d->resolvedStencil, nullptr);
    device->SetRenderSurfaceName(depth, "Shadows");
    EXPECT_EQ(d->texture->label, "Shadows MSAA");
    EXPECT_EQ(d->resolvedDepth->label, "Shadows MSAA resolved");
    EXPECT_EQ(d->resolvedStencil->label, "Shadows MSAA resolved");
    device->DestroyRenderSurface(depth);

    // Without depth resolve, a surface drawing through its resolved buffers gets single-sample stand-ins
    // when its pass opens.
    caps.depthResolve = false;
    caps.storeAndResolve = false;
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 4, 1, 2, 0, 0);
    depth = device->CreateRenderDepthSurface(0, 8, 4, 4, 1, 2, 2, 0);
    d = static_cast<RenderSurfaceMetal*>(depth);
    EXPECT_EQ(d->resolvedDepth, nullptr);
    device->SetRenderSurfaceName(depth, "Scene");
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
    device->SetSurfaceFlags(depth, kSurfaceUseResolvedBuffer);
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    ASSERT_NE(d->resolvedDepth, nullptr);
    EXPECT_EQ(d->resolvedDepth->sampleCount(), 1u);
    EXPECT_EQ(d->resolvedDepth->label, "Scene MSAA");
    ASSERT_NE(d->resolvedStencil, nullptr);
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(color);
    device->DestroyRenderSurface(depth);

    // The stand-ins are described as the surface is, only single-sample: a memoryless surface's stay memoryless.
    caps.memoryless = true;
    color = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 4, 1, 2, 0, 0);
    depth = device->CreateRenderDepthSurface(0, 8, 4, 4, 1, 2, 2, kSurfaceCreateMemoryless);
    d = static_cast<RenderSurfaceMetal*>(depth);
    ASSERT_NE(d->texture, nullptr);
    EXPECT_EQ(d->texture->storageMode(), host::MTLStorageModeMemoryless);
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
    device->SetSurfaceFlags(depth, kSurfaceUseResolvedBuffer);
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    ASSERT_NE(d->resolvedDepth, nullptr);
    ASSERT_NE(d->resolvedStencil, nullptr);
    EXPECT_EQ(d->resolvedDepth->sampleCount(), 1u);
    EXPECT_EQ(d->resolvedDepth->storageMode(), host::MTLStorageModeMemoryless);
    EXPECT_EQ(d->resolvedStencil->storageMode(), host::MTLStorageModeMemoryless);
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(color);
    device->DestroyRenderSurface(depth);
    caps = saved;
}

// The single-sample stand-ins a surface drawing through its resolved buffers gets are described as the
// surface is: its mip chain, its random-write usage and its memoryless storage.
TEST_F(MetalDeviceTest, ResolvedBufferStandInsAreDescribedAsTheirSurface)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.depthResolve = caps.storeAndResolve = false;
    caps.memoryless = caps.descriptorUsage = true;
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 4, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 8, 4, 4, 1, 2, 2, kSurfaceHasMipmaps | kSurfaceRandomWrite | kSurfaceCreateMemoryless);
    RenderSurfaceMetal* d = static_cast<RenderSurfaceMetal*>(depth);
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
    device->SetSurfaceFlags(depth, kSurfaceUseResolvedBuffer);
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 1.0f, 0);
    for (host::MTLTexture* t : {d->resolvedDepth, d->resolvedStencil})
    {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->sampleCount(), 1u);
        EXPECT_EQ(t->mipmapLevelCount(), 4u);
        EXPECT_NE(t->usage() & host::MTLTextureUsageShaderWrite, 0u);
        EXPECT_EQ(t->storageMode(), static_cast<uint32_t>(host::MTLStorageModeMemoryless));
    }
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(color);
    device->DestroyRenderSurface(depth);
    caps = saved;
}

// A multisampled surface new in its slot of the incoming targets drops its Metal flags; forced, every
// multisampled one does, and single-sample surfaces keep theirs.
TEST_F(MetalDeviceTest, IncomingMultisampledSurfacesNewInTheirSlotDropTheirFlags)
{
    RenderSurfaceBase* a = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 2, 1, 2, 0, 0);
    RenderSurfaceBase* b = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceMetal* ma = static_cast<RenderSurfaceMetal*>(a);
    RenderSurfaceMetal* mb = static_cast<RenderSurfaceMetal*>(b);
    const RenderTargetSetup before = MakeSingleTargetSetup(b, nullptr);
    const RenderTargetSetup after = MakeSingleTargetSetup(a, nullptr);
    ma->metalFlags = mb->metalFlags = kSurfaceUseResolvedBuffer;
    device->ResetResolvedBufferFlags(after, before, false);
    EXPECT_EQ(ma->metalFlags, 0u);
    ma->metalFlags = kSurfaceUseResolvedBuffer;
    device->ResetResolvedBufferFlags(after, after, false);
    EXPECT_EQ(ma->metalFlags, static_cast<uint32_t>(kSurfaceUseResolvedBuffer)) << "the same surface in its slot keeps its flags";
    device->ResetResolvedBufferFlags(after, after, true);
    EXPECT_EQ(ma->metalFlags, 0u);
    device->ResetResolvedBufferFlags(before, after, true);
    EXPECT_EQ(mb->metalFlags, static_cast<uint32_t>(kSurfaceUseResolvedBuffer));
    device->DestroyRenderSurface(a);
    device->DestroyRenderSurface(b);
}

// Grabbing a whole render texture into a renderable texture of another format is a device copy, drawn so
// that the channels convert (BGRA red lands as RGBA red).
TEST_F(MetalDeviceTest, GrabbingAWholeSurfaceOfAnotherFormatIsADeviceCopy)
{
    RenderSurfaceBase* source = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 1, 1, 2, 0, 0);
    RenderSurfaceBase* target = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 1, 1, 2, 7, 0);
    ASSERT_NE(static_cast<RenderSurfaceMetal*>(source)->texture->pixelFormat(), static_cast<RenderSurfaceMetal*>(target)->texture->pixelFormat());
    device->SetRenderTargets(MakeSingleTargetSetup(source, nullptr));
    device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    Flush();
    device->GrabIntoRenderTexture(target, nullptr, 0, 0, 4, 2);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "drawIndexedPrimitives"), 1u);
    EXPECT_EQ(Count(trace, "replaceRegion"), 0u);
    const uint8_t* texel = static_cast<RenderSurfaceMetal*>(target)->texture->Texel(0, 0, 0, 3, 1, 0);
    ASSERT_NE(texel, nullptr);
    EXPECT_EQ(texel[0], 0xFF);
    EXPECT_EQ(texel[2], 0x00);
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(source);
    device->DestroyRenderSurface(target);
}

// Array and cube-array textures take one element (a layer, or a face with its mips) after another; an
// element copy moves one layer at one mip, a whole copy every layer and mip, each by a blit-encoder copy.
TEST_F(MetalDeviceTest, ArrayUploadsFillTheirElementsAndCopiesMoveElementsAndMips)
{
    // Three 4 x 4 layers of RGBA32 with two mips (64 + 16 bytes each), layer n filled with n + 1.
    std::vector<uint8_t> layers(3 * 80);
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i] = static_cast<uint8_t>(i / 80 + 1);
    const TextureID array = device->CreateTextureID(), other = device->CreateTextureID();
    device->UploadTexture2DArray(array, layers.data(), 80, 4, 4, 3, 4, 2, 0);
    device->UploadTexture2DArray(other, std::vector<uint8_t>(3 * 80, 0).data(), 80, 4, 4, 3, 4, 2, 0);
    host::MTLTexture* t = device->LookupTexture(array);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->textureType(), static_cast<uint32_t>(host::MTLTextureType2DArray));
    EXPECT_EQ(t->sliceCount(), 3u);
    EXPECT_EQ(t->mipmapLevelCount(), 2u);
    EXPECT_EQ(t->Texel(0, 2, 0, 3, 3)[0], 3);
    EXPECT_EQ(t->Texel(1, 1, 0, 1, 1)[0], 2);

    device->CopyTextureElement(array, 2, 1, 2, other, 0, 1, 2);
    std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "copyFromTexture 2 1 0,0 2x2 -> 0 1 0,0"), 1u);
    host::MTLTexture* o = device->LookupTexture(other);
    EXPECT_EQ(o->Texel(1, 0, 0, 1, 1)[0], 3);
    EXPECT_EQ(o->Texel(0, 0, 0, 0, 0)[0], 0) << "only the one mip";
    device->CopyTexture(array, other);
    trace = Flush();
    EXPECT_EQ(Count(trace, "copyFromTexture"), 6u);
    EXPECT_EQ(o->Texel(0, 1, 0, 2, 2)[0], 2);

    // A cube array: two cubes, one 2 x 2 face of one mip (16 bytes) per element, face f of cube c filled with 6c + f.
    std::vector<uint8_t> faces(12 * 16);
    for (size_t i = 0; i < faces.size(); ++i)
        faces[i] = static_cast<uint8_t>(i / 16);
    const TextureID cubes = device->CreateTextureID();
    device->UploadTextureCubeArray(cubes, faces.data(), 16, 2, 2, 4, 1, 0);
    host::MTLTexture* c = device->LookupTexture(cubes);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sliceCount(), 12u);
    EXPECT_EQ(c->Texel(0, 7, 0, 1, 1)[0], 7);
    for (TextureID id : {array, other, cubes})
        device->DeleteTexture(id);
}

// A native texture is drawn under its engine identifier until it is unregistered; the native texture
// itself stays its owner's.
TEST_F(MetalDeviceTest, NativeTexturesAreRegisteredUnderEngineIdentifiers)
{
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatRGBA8Unorm, 2, 2, false);
    host::Strong<host::MTLTexture> native = mtl->newTextureWithDescriptor(d);
    const TextureID id = device->CreateTextureID();
    device->RegisterNativeTexture(id, reinterpret_cast<intptr_t>(native.get()), 2);
    EXPECT_EQ(device->LookupTexture(id), native.get());
    EXPECT_EQ(device->GetNativeTexturePointer(id), reinterpret_cast<intptr_t>(native.get()));
    device->UnregisterNativeTexture(id);
    EXPECT_EQ(device->LookupTexture(id), nullptr);
    EXPECT_EQ(native->width(), 2u);
}

// Textures made outside the engine take a new identifier unless they bring one; a null texture takes
// none, and under a given identifier it drops the texture the record held.
TEST_F(MetalDeviceTest, PlatformTexturesTakeIdentifiersAndANullTextureEmptiesTheRecord)
{
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatRGBA8Unorm, 2, 2, false);
    host::Strong<host::MTLTexture> native = mtl->newTextureWithDescriptor(d);
    EXPECT_EQ(device->RegisterSurfaceTexture(0, nullptr), 0);
    const TextureID id = device->RegisterSurfaceTexture(0, native.get());
    ASSERT_NE(id, 0);
    EXPECT_EQ(device->LookupTexture(id), native.get());
    EXPECT_EQ(device->RegisterSurfaceTexture(id, nullptr), id);
    EXPECT_EQ(device->LookupTexture(id), nullptr);
    device->ReleaseSurfaceTextureId(id);
}

namespace
{
// What a texture-updating plug-in saw; it hands out its pixels only when it has some.
struct PluginTextureUpdates
{
    std::vector<int32_t> events;
    TextureUpdateParams atBegin = {};
    const uint8_t* pixels = nullptr;
};
PluginTextureUpdates s_Updates;
void UpdateTextureInPlugin(int32_t eventId, void* data)
{
    TextureUpdateParams* params = static_cast<TextureUpdateParams*>(data);
    s_Updates.events.push_back(eventId);
    if (eventId == kGfxPluginEventTextureUpdateBegin)
    {
        s_Updates.atBegin = *params;
        params->texData = const_cast<uint8_t*>(s_Updates.pixels);
    }
}
} // namespace

// The plug-in is told the texture's engine description, its pixels go into mip 0 in that format (RGB24
// widened as the texture holds it), and unknown textures call nothing.
TEST_F(MetalDeviceTest, PluginTextureUpdatesDescribeTheTextureAndFillMipZero)
{
    const TextureID id = device->CreateTextureID();
    const uint8_t rgb[2 * 2 * 3] = {};
    device->UploadTexture2D(id, 2, rgb, sizeof(rgb), 2, 2, 3, 2, 0, 0);
    host::MTLTexture* t = device->LookupTexture(id);
    ASSERT_NE(t, nullptr);
    const uint8_t pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s_Updates = {};
    s_Updates.pixels = pixels;
    TextureUpdateParams params = {};
    params.userData = 99;
    params.textureId = static_cast<uint32_t>(id);
    params.texData = reinterpret_cast<void*>(uintptr_t{1}); // cleared before the plug-in sees it
    device->IssuePluginCustomTextureUpdate(&UpdateTextureInPlugin, &params);
    EXPECT_EQ(s_Updates.events, (std::vector<int32_t>{7, 8}));
    const TextureUpdateParams& seen = s_Updates.atBegin;
    EXPECT_EQ(seen.texData, nullptr);
    EXPECT_EQ(seen.userData, 99u);
    EXPECT_EQ(seen.format, 3u);
    EXPECT_EQ(seen.width, 2u);
    EXPECT_EQ(seen.height, 2u);
    EXPECT_EQ(seen.rowPitch, 3u) << "the bytes of one RGB24 texel";
    const uint8_t last[4] = {10, 11, 12, 255};
    EXPECT_EQ(memcmp(t->Texel(0, 0, 0, 1, 1), last, 4), 0);

    // No pixels from the plug-in: both events, the texture as it was.
    s_Updates = {};
    params.textureId = static_cast<uint32_t>(id);
    device->IssuePluginCustomTextureUpdate(&UpdateTextureInPlugin, &params);
    EXPECT_EQ(s_Updates.events, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(t->Texel(0, 0, 0, 1, 1)[0], 10);

    s_Updates = {};
    params.textureId = static_cast<uint32_t>(device->CreateTextureID());
    device->IssuePluginCustomTextureUpdate(&UpdateTextureInPlugin, &params);
    EXPECT_TRUE(s_Updates.events.empty());
    device->DeleteTexture(id);
}

// A counter is written on the CPU and copied into another buffer's data on the GPU; native pointers of
// buffers are their Metal buffers, stamped as used in this frame.
TEST_F(MetalDeviceTest, CountersAreSetAndCopiedAndBuffersGiveTheirNativePointers)
{
    const ComputeBufferID counted = device->CreateComputeBufferID(), into = device->CreateComputeBufferID();
    device->CreateComputeBuffer(counted, 16, true);
    device->CreateComputeBuffer(into, 16);
    device->SetComputeBufferCounterValue(counted, 7);
    device->SetComputeBufferCounterValue(into, 9); // no counter: nothing
    device->CopyComputeBufferCount(counted, into, 8);
    device->CopyComputeBufferCount(counted, into, 13); // would leave the data: refused
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "copyFromBuffer"), 1u);
    uint32_t words[4] = {};
    device->GetComputeBufferData(into, words, sizeof(words), 0);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[2], 7u);
    BufferMetal* b = device->FindComputeBuffer(counted);
    EXPECT_EQ(device->GetNativeComputeBufferPointer(counted), b->GetMTLBuffer());
    EXPECT_EQ(device->GetNativeComputeBufferPointer(0), nullptr);
    GfxBuffer* vertices = device->CreateBuffer(GfxBufferDesc{64, kGfxBufferVertex, 0, 0}, nullptr, 0);
    static_cast<BufferMetal*>(vertices)->MarkUsed(-5);
    EXPECT_EQ(device->GetNativeVertexBufferPointer(vertices), static_cast<BufferMetal*>(vertices)->GetMTLBuffer());
    EXPECT_EQ(static_cast<BufferMetal*>(vertices)->region.frameStamp, static_cast<int32_t>(device->GetFrameNumber()));
    EXPECT_EQ(device->GetNativeIndexBufferPointer(nullptr), nullptr);
    device->DeleteBuffer(vertices);
    device->FreeComputeBufferID(counted);
    device->FreeComputeBufferID(into);
}

// The active depth goes into a depth texture of its size; names carry " MSAA" and the resolve texture's
// " resolved"; a blit from another level without texture views says so and draws nothing.
TEST_F(MetalDeviceTest, DepthResolvesNamesAndBlitsFromLevelsFollowTheDevice)
{
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 4, 2, 1, 1, 2, 1, 0);
    RenderSurfaceBase* copy = device->CreateRenderDepthSurface(0, 4, 2, 1, 1, 2, 1, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 0.25f, 0);
    device->ResolveDepthIntoTexture(nullptr, copy);
    std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "copyFromTexture 0 0 0,0 4x2 -> 0 0 0,0"), 1u);
    EXPECT_FALSE(device->IsPassOpen());
    float stored[4] = {};
    static_cast<RenderSurfaceMetal*>(copy)->texture->ReadTexel(0, 0, 0, 3, 1, 0, stored);
    EXPECT_FLOAT_EQ(stored[0], 0.75f); // reversed depth
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));

    RenderSurfaceBase* msaa = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, 0, 0);
    device->SetTextureName(msaa->textureID, "Scene");
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(msaa)->texture->label, "Scene MSAA");
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(msaa)->resolveTexture->label, "Scene MSAA resolved");

    std::vector<uint8_t> mips(64 + 16 + 4, 9);
    const TextureID source = device->CreateTextureID(), target = device->CreateTextureID();
    device->UploadTexture2D(source, 2, mips.data(), static_cast<int32_t>(mips.size()), 4, 4, 4, 3, 0, 0);
    device->UploadTexture2D(target, 2, mips.data(), static_cast<int32_t>(mips.size()), 4, 4, 4, 3, 0, 0);
    MetalCaps& caps = GetMetalCaps();
    caps.textureViewsWithLevels = false;
    {
        ConsoleCapture console;
        EXPECT_FALSE(device->BlitTexture(device->LookupTexture(source), 0, 1, device->LookupTexture(target), 0, 1, false));
        EXPECT_EQ(console.Take(), "Metal: device doesn't support creating texture view with specific slice and level, skipping blit\n");
    }
    caps.textureViewsWithLevels = true;
    EXPECT_TRUE(device->BlitTexture(device->LookupTexture(source), 0, 1, device->LookupTexture(target), 0, 1, false));
    trace = Flush();
    EXPECT_EQ(Count(trace, "drawIndexedPrimitives"), 1u);
    for (RenderSurfaceBase* s : {color, depth, copy, msaa})
        device->DestroyRenderSurface(s);
    device->DeleteTexture(source);
    device->DeleteTexture(target);
}

// Procedural draws follow the stereo mode as mesh draws do: indexed ones double their instances when
// instanced and repeat per eye otherwise; indirect ones, whose instances the GPU reads, repeat per eye.
TEST_F(MetalDeviceTest, ProceduralIndexedAndIndirectDrawsFollowTheStereoMode)
{
    MakeColorPrograms();
    SetColorPrograms(kOrange);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    GfxBuffer* index = device->CreateBuffer(GfxBufferDesc{sizeof(indices), kGfxBufferIndex, 0, 0}, indices, 0);
    const ComputeBufferID args = device->CreateComputeBufferID();
    device->CreateComputeBuffer(args, 20);
    const uint32_t words[5] = {6, 1, 0, 0, 0};
    device->SetComputeBufferData(args, words, sizeof(words), 0);
    device->SetStereoViewport(0, RectInt{0, 0, kWidth / 2, kHeight});
    device->SetStereoViewport(1, RectInt{kWidth / 2, 0, kWidth / 2, kHeight});
    device->SetActiveStereoEyes(3);
    for (const int32_t mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        device->SetSinglePassStereo(mode);
        device->DrawIndexedNullGeometry(kPrimitiveTriangles, index, 6, 1, 0);
        device->DrawNullGeometryIndirect(kPrimitiveTriangles, args, 0);
        device->DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, index, args, 0);
        device->SetSinglePassStereo(0);
        const std::vector<std::string> trace = Flush();
        EXPECT_EQ(Count(trace, "drawIndexedPrimitives 3 6 0 0 1"), mode == 1 ? 2u : 0u);
        EXPECT_EQ(Count(trace, "drawIndexedPrimitives 3 6 0 0 2"), mode == 2 ? 1u : 0u);
        EXPECT_EQ(Count(trace, "drawPrimitivesIndirect"), mode == 1 ? 2u : 1u);
        EXPECT_EQ(Count(trace, "drawIndexedPrimitivesIndirect"), mode == 1 ? 2u : 1u);
    }
    device->DeleteBuffer(index);
    device->FreeComputeBufferID(args);
}

// On a GPU that resolves depth but cannot store and resolve together, a multisampled depth buffer is
// never stored and resolves into its single-sample copy as the pass ends; target changes are counted.
TEST_F(MetalDeviceTest, MultisampledDepthResolvesIntoItsCopyWhereTheGpuResolvesDepth)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.depthResolve = true;
    caps.storeAndResolve = false;
    RenderSurfaceBase* color = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 4, 2, 4, 1, 2, 1, 0);
    RenderSurfaceMetal* d = static_cast<RenderSurfaceMetal*>(depth);
    ASSERT_NE(d->resolvedDepth, nullptr);
    const uint32_t changes = device->GetFrameStats().renderTargetChanges;
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth)); // the same targets: no change
    EXPECT_EQ(device->GetFrameStats().renderTargetChanges, changes + 1);
    device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 0.25f, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    Flush();
    float stored[4] = {};
    d->resolvedDepth->ReadTexel(0, 0, 0, 3, 1, 0, stored);
    EXPECT_FLOAT_EQ(stored[0], 0.75f);
    device->DestroyRenderSurface(color);
    device->DestroyRenderSurface(depth);
    caps = saved;
}

// Resolving makes the target's identifier name the source's single-sample texture (a plain source's own
// texture): nothing is copied and the open pass stays open.
TEST_F(MetalDeviceTest, ResolvingAColorSurfaceNamesTheSourcesSingleSampleTextureUnderTheTargetsIdentifier)
{
    RenderSurfaceBase* msaa = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, 0, 0);
    RenderSurfaceBase* plain = device->CreateRenderColorSurface(device->CreateTextureID(), 2, 2, 1, 1, 2, 0, 0);
    RenderSurfaceBase* target = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 1, 1, 2, 0, 0);
    ASSERT_NE(static_cast<RenderSurfaceMetal*>(msaa)->resolveTexture, nullptr);
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    ASSERT_TRUE(device->IsPassOpen());
    device->ResolveColorSurface(msaa, target);
    EXPECT_EQ(device->LookupTexture(target->textureID), static_cast<RenderSurfaceMetal*>(msaa)->resolveTexture);
    EXPECT_TRUE(device->IsPassOpen());
    device->ResolveColorSurface(plain, target);
    EXPECT_EQ(device->LookupTexture(target->textureID), static_cast<RenderSurfaceMetal*>(plain)->texture);
    EXPECT_EQ(Count(Flush(), "copyFromTexture"), 0u);
    device->DestroyRenderSurface(target);
    device->DestroyRenderSurface(plain);
    device->DestroyRenderSurface(msaa);
}

// A multisampled render texture is sampled through its single-sample copy, also when a new pass binds
// the units again.
TEST_F(MetalDeviceTest, MultisampledTexturesAreSampledThroughTheirResolvedCopyInEveryPass)
{
    RenderSurfaceBase* msaa = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, 0, 0);
    ASSERT_NE(static_cast<RenderSurfaceMetal*>(msaa)->resolveTexture, nullptr);
    MakeColorPrograms();
    // Green when texture 0 is single-sampled, red otherwise.
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        const bool single = in.textures[0] && in.textures[0]->sampleCount() == 1;
        const float rgba[4] = {single ? 0.0f : 1.0f, single ? 1.0f : 0.0f, 0.0f, 1.0f};
        memcpy(color, rgba, 16);
    });
    SetColorPrograms(kOrange);
    const GfxTextureParam binding = {0, -1, msaa->textureID};
    device->SetTextures(kShaderFragment, 1, &binding);
    device->EndCurrentPass(true); // the next draw opens a new pass, which binds the units again
    DrawQuad();
    Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
    device->DestroyRenderSurface(msaa);
}

// Copying a multisampled render texture reads its single-sample resolved copy, whichever copy is asked.
TEST_F(MetalDeviceTest, CopiesOfAMultisampledTextureReadItsResolvedCopy)
{
    RenderSurfaceBase* msaa = device->CreateRenderColorSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, 0, 0);
    host::MTLTexture* resolved = static_cast<RenderSurfaceMetal*>(msaa)->resolveTexture;
    ASSERT_NE(resolved, nullptr);
    const std::vector<uint32_t> texels(8, 0xFF336699u);
    resolved->replaceRegion(host::MTLRegionMake2D(0, 0, 4, 2), 0, texels.data(), 16);
    const std::function<void(TextureID)> copies[] = {
        [&](TextureID to) { device->CopyTexture(msaa->textureID, to); },
        [&](TextureID to) { device->CopyTextureElement(msaa->textureID, 0, 0, -1, to, 0, 0, -1); },
        [&](TextureID to) { device->CopyTextureRegion(msaa->textureID, 0, 0, -1, 0, 0, 4, 2, to, 0, 0, -1, 0, 0); },
    };
    for (const auto& copy : copies)
    {
        const TextureID to = device->CreateTextureID();
        device->UploadTexture2D(to, 2, nullptr, 0, 4, 2, 14, 1, 0, 0); // BGRA8, the surface's pixel format
        copy(to);
        Flush();
        uint32_t v = 0;
        memcpy(&v, device->LookupTexture(to)->Texel(0, 0, 0, 3, 1), 4);
        EXPECT_EQ(v, 0xFF336699u);
        device->DeleteTexture(to);
    }
    device->DestroyRenderSurface(msaa);
}

// A multisampled depth surface sampled by its identifier reads the single-sample resolved depth, with or
// without a stencil texture beside it.
TEST_F(MetalDeviceTest, MultisampledDepthIsSampledThroughItsResolvedDepth)
{
    ASSERT_TRUE(GetMetalCaps().depthResolve);
    MakeColorPrograms();
    // Green when texture 0 is the single-sample depth, red otherwise.
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        const bool resolved = in.textures[0] && in.textures[0]->sampleCount() == 1 && in.textures[0]->pixelFormat() == host::MTLPixelFormatDepth32Float;
        const float rgba[4] = {resolved ? 0.0f : 1.0f, resolved ? 1.0f : 0.0f, 0.0f, 1.0f};
        memcpy(color, rgba, 16);
    });
    for (const int32_t depthFormat : {1, 2})
    {
        SCOPED_TRACE(depthFormat);
        RenderSurfaceBase* msaa = device->CreateRenderDepthSurface(device->CreateTextureID(), 4, 2, 4, 1, 2, depthFormat, 0);
        ASSERT_NE(static_cast<RenderSurfaceMetal*>(msaa)->resolvedDepth, nullptr);
        device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        SetColorPrograms(kOrange);
        const GfxTextureParam binding = {0, -1, msaa->textureID};
        device->SetTextures(kShaderFragment, 1, &binding);
        DrawQuad();
        Flush();
        EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
        device->DestroyRenderSurface(msaa);
    }
}

// The global depth bias travels with the raster state: every setting, changed or not, sends it again
// before the next draw.
TEST_F(MetalDeviceTest, AGlobalDepthBiasSettingIsSentWithTheNextDraw)
{
    MakeColorPrograms();
    device->SetRasterState(device->CreateRasterState(GfxRasterStateDesc{}));
    SetColorPrograms(kOrange);
    DrawQuad();
    device->SetGlobalDepthBias(1.0f, 2.0f);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->SetGlobalDepthBias(1.0f, 2.0f);
    SetColorPrograms(kOrange);
    DrawQuad();
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setDepthBias"), 3u);
}

// Culling settings mark the device state changed when they change it, and only then.
TEST_F(MetalDeviceTest, CullingSettingsMarkTheDeviceStateChangedOnlyWhenTheyChangeIt)
{
    struct Case
    {
        const char* name;
        void (*set)(GfxDeviceMetal&);
    };
    const Case cases[] = {
        {"user backface mode", [](GfxDeviceMetal& d) { d.SetUserBackfaceMode(true); }},
        {"forced cull mode", [](GfxDeviceMetal& d) { d.SetForceCullMode(1); }},
    };
    for (const Case& c : cases)
    {
        device->ClearStateChanged();
        c.set(*device);
        EXPECT_TRUE(device->IsStateChanged()) << c.name;
        device->ClearStateChanged();
        c.set(*device);
        EXPECT_FALSE(device->IsStateChanged()) << c.name << " again";
    }
}

// Frames bracket the work: outside them the device says so, which read-back and warm-up ask; entering one
// opens no command buffer before something needs it. An empty property sheet sets nothing, so it opens no
// pass either.
TEST_F(MetalDeviceTest, EndFrameLeavesTheFrameAndEmptyPropertiesOpenNoPass)
{
    device->FlushGPU();
    mtl->CompleteAll();
    device->BeginFrame();
    EXPECT_TRUE(device->IsInsideFrame());
    EXPECT_EQ(device->GetCommandBuffer(), nullptr);
    device->EndFrame();
    EXPECT_FALSE(device->IsInsideFrame());
    ASSERT_FALSE(device->IsPassOpen());
    const ShaderPropertySheet empty;
    device->SetShaderPropertiesCopied(empty);
    EXPECT_FALSE(device->IsPassOpen());
}

// A clear inside a pass fills the whole target even in wireframe, and the engine's raster state comes back.
// A clear inside a pass is an immediate-mode draw of the device's own programs, bracketed so that the
// engine's programs, their constants and states come back: the next draw needs nothing set again.
TEST_F(MetalDeviceTest, AClearInsideAPassIsADrawThatGivesTheEngineItsProgramsAndConstantsBack)
{
    MakeColorPrograms();
    device->SetRasterState(device->CreateRasterState(GfxRasterStateDesc{}));
    SetColorPrograms(kOrange);
    DrawQuad();
    const uint32_t draws = device->GetFrameStats().drawCalls;
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    EXPECT_EQ(device->GetFrameStats().drawCalls, draws + 1);
    DrawQuad(-1, -1, 0, 1); // the left half, with what was set before the clear
    Flush();
    EXPECT_EQ(Pixel(0, 0), 0xFFFF8000u);
    EXPECT_EQ(Pixel(kWidth / 2 - 1, kHeight - 1), 0xFFFF8000u);
    EXPECT_EQ(Pixel(kWidth - 1, 0), 0xFF0000FFu);
}

TEST_F(MetalDeviceTest, AClearInsideAPassFillsTheTargetInWireframeToo)
{
    MakeColorPrograms();
    device->SetRasterState(device->CreateRasterState(GfxRasterStateDesc{}));
    device->SetWireframe(true);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->Clear(kGfxClearColor, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    SetColorPrograms(kOrange);
    DrawQuad();
    device->SetWireframe(false);
    const std::vector<std::string> trace = Flush();
    EXPECT_EQ(Count(trace, "setTriangleFillMode 0"), 1u); // the clear's
    EXPECT_EQ(Count(trace, "setTriangleFillMode 1"), 2u); // the engine's, sent again after it

    // Stencil cleared inside a pass is zeroed with reference 0, whatever value was asked for.
    RenderSurfaceBase* colorRT = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depthRT = device->CreateRenderDepthSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 2, 0);
    device->SetRenderTargets(MakeSingleTargetSetup(colorRT, depthRT));
    SetColorPrograms(kOrange);
    DrawQuad();
    device->Clear(kGfxClearStencil, ColorRGBA(0, 0, 0, 0), 1.0f, 5);
    const std::vector<std::string> stencil = Flush();
    EXPECT_EQ(Count(stencil, "setStencilReferenceValue 0"), 1u); // the clear's
    EXPECT_EQ(Count(stencil, "setStencilReferenceValue 5"), 0u);
    device->SetBackBufferActive();
    device->DestroyRenderSurface(colorRT);
    device->DestroyRenderSurface(depthRT);
}

// Buffer creation with data, updates and closed writes count as uploads of their kind.
TEST_F(MetalDeviceTest, BufferUploadsAreCountedByKind)
{
    const GfxDeviceStats before = device->GetFrameStats();
    const uint8_t bytes[64] = {};
    GfxBuffer* vertices = device->CreateBuffer(GfxBufferDesc{64, kGfxBufferVertex, 1, 0}, bytes, 0);
    GfxBuffer* indices = device->CreateBuffer(GfxBufferDesc{32, kGfxBufferIndex, 1, 0}, nullptr, 0);
    device->UpdateBuffer(indices, bytes, 0);
    ASSERT_NE(device->BeginBufferWrite(vertices, 0, 16), nullptr);
    device->EndBufferWrite(vertices, 16);
    const GfxDeviceStats& after = device->GetFrameStats();
    EXPECT_EQ(after.vertexUploads - before.vertexUploads, 2u);
    EXPECT_EQ(after.vertexUploadBytes - before.vertexUploadBytes, 80u);
    EXPECT_EQ(after.indexUploads - before.indexUploads, 1u);
    EXPECT_EQ(after.indexUploadBytes - before.indexUploadBytes, 32u);
    device->DeleteBuffer(vertices);
    device->DeleteBuffer(indices);
}

// Inverting the projection also flips the eyes' device projections of single-pass stereo.
TEST_F(MetalDeviceTest, InvertingTheProjectionFlipsTheEyeProjections)
{
    device->SetStereoEnabled(true);
    Matrix4x4f projection = Matrix4x4f::identity;
    projection.Get(1, 1) = 2.0f;
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        device->SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
        device->SetStereoMatrix(eye, kStereoMatrixProjection, projection);
    }
    const float upright = device->GetStereoState().bothEyes.deviceProjection[1].Get(1, 1);
    device->SetInvertProjection(true);
    EXPECT_FLOAT_EQ(device->GetStereoState().bothEyes.deviceProjection[1].Get(1, 1), -upright);
    EXPECT_FLOAT_EQ(device->GetStereoState().bothEyes.deviceProjection[0].Get(1, 1), -upright);
    // The eyes' view-projections follow, there and when the engine's is brought up to date.
    EXPECT_FLOAT_EQ(device->GetStereoState().bothEyes.viewProjection[1].Get(1, 1), -upright);
    device->SetInvertProjection(false);
    EXPECT_FLOAT_EQ(device->GetStereoState().bothEyes.deviceProjection[1].Get(1, 1), upright);
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(1, 1) = 3.0f;
    device->SetStereoMatrix(0, kStereoMatrixView, view);
    Matrix4x4f wider = projection;
    wider.Get(1, 1) = 4.0f;
    device->SetStereoMatrix(0, kStereoMatrixProjection, wider);
    const float widerDevice = device->GetStereoState().bothEyes.deviceProjection[0].Get(1, 1);
    device->UpdateViewProjectionMatrix();
    EXPECT_FLOAT_EQ(device->GetStereoState().bothEyes.viewProjection[0].Get(1, 1), 3.0f * widerDevice);
    device->SetStereoEnabled(false);
}

// A surface aliased onto another's storage samples the same texture under its own identifier and keeps it
// alive on its own, so either record can go first.
TEST_F(MetalDeviceTest, AnAliasedSurfaceSharesTheTextureAndHoldsItsOwnReference)
{
    RenderSurfaceBase* source = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    host::MTLTexture* texture = reinterpret_cast<host::MTLTexture*>(device->GetNativeTexturePointer(source->textureID));
    ASSERT_NE(texture, nullptr);
    const int32_t references = texture->retainCount();
    const TextureID aliasID = device->CreateTextureID();
    RenderSurfaceBase* alias = CreateAliasRenderSurface(*device, aliasID, *source);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(device->GetNativeTexturePointer(aliasID), reinterpret_cast<intptr_t>(texture));
    EXPECT_GT(texture->retainCount(), references);
    texture->retain();
    device->DestroyRenderSurface(source);
    EXPECT_EQ(device->GetNativeTexturePointer(aliasID), reinterpret_cast<intptr_t>(texture));
    EXPECT_GT(texture->retainCount(), 1);
    device->DestroyRenderSurface(alias);
    EXPECT_EQ(texture->retainCount(), 1);
    texture->release();
}

// Where the GPU cannot store and resolve together, a texture an open pass draws into cannot switch to its
// resolved buffer, through its own surface or an alias of it.
TEST_F(MetalDeviceTest, TheResolvedBufferFlagIsRefusedForATextureThePassDrawsInto)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.storeAndResolve = false;
    RenderSurfaceBase* source = device->CreateRenderColorSurface(device->CreateTextureID(), 8, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* alias = CreateAliasRenderSurface(*device, device->CreateTextureID(), *source);
    ASSERT_NE(alias, nullptr);
    device->SetRenderTargets(MakeSingleTargetSetup(source, nullptr));
    device->EnsureRenderPass();
    for (RenderSurfaceBase* s : {source, alias})
    {
        device->SetSurfaceFlags(s, kSurfaceUseResolvedBuffer | 1u);
        EXPECT_EQ(static_cast<RenderSurfaceMetal*>(s)->metalFlags, 1u);
    }
    Flush();
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(alias);
    device->DestroyRenderSurface(source);
    caps = saved;
}

// A record freed without being destroyed first still lets go of every texture it holds.
TEST_F(MetalDeviceTest, AFreedSurfaceRecordReleasesItsTextures)
{
    MetalCaps& caps = GetMetalCaps();
    const MetalCaps saved = caps;
    caps.depthResolve = true;
    RenderSurfaceBase* color = device->CreateRenderColorSurface(0, 8, 4, 4, 1, 2, 0, 0);
    RenderSurfaceBase* depth = device->CreateRenderDepthSurface(0, 8, 4, 4, 1, 2, 2, 0);
    std::vector<host::MTLTexture*> held;
    for (RenderSurfaceBase* surface : {color, depth})
    {
        const RenderSurfaceMetal* s = static_cast<const RenderSurfaceMetal*>(surface);
        for (host::MTLTexture* t : {s->texture, s->resolveTexture, s->stencilTexture, s->resolvedDepth, s->resolvedStencil})
            if (t)
            {
                t->retain();
                held.push_back(t);
            }
    }
    ASSERT_EQ(held.size(), 6u);
    device->DeallocRenderSurface(color);
    device->DeallocRenderSurface(depth);
    for (host::MTLTexture* t : held)
    {
        EXPECT_EQ(t->retainCount(), 1);
        t->release();
    }
    caps = saved;
}

// A grab reads the rows a viewport of its rectangle draws, as the OpenGL ES device does: flipped on the
// back buffer, whose viewport the device flips, and not on a render texture, whose viewport it keeps;
// through the blit copy (same format) and through the CPU (another format) alike.
TEST_F(MetalDeviceTest, AGrabReadsTheRowsDrawnUnderItsRectangle)
{
    RenderSurfaceBase* texture = device->CreateRenderColorSurface(device->CreateTextureID(), kWidth, kHeight, 1, 1, 2, 0, 0);
    RenderSurfaceBase* same = device->CreateRenderColorSurface(device->CreateTextureID(), kWidth, 1, 1, 1, 2, 0, 0);
    RenderSurfaceBase* half = device->CreateRenderColorSurface(device->CreateTextureID(), kWidth, 1, 1, 1, 2, 2, 0);
    const struct
    {
        const char* name;
        RenderSurfaceBase* drawn;
        RenderSurfaceBase* grabbed;
        size_t redByte; // of the first texel: BGRA8 byte 2, the high byte of RGBA half red
        uint8_t red;
    } cases[] = {
        {"render texture, blit copy", texture, same, 2, 0xFF},
        {"render texture, through the CPU", texture, half, 1, 0x3C},
        {"back buffer, blit copy", device->GetBackBufferColorSurface(), same, 2, 0xFF},
        {"back buffer, through the CPU", device->GetBackBufferColorSurface(), half, 1, 0x3C},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* depthSurface = c.drawn == texture ? nullptr : device->GetBackBufferDepthSurface();
        device->SetRenderTargets(MakeSingleTargetSetup(c.drawn, depthSurface));
        device->SetViewport(RectInt{0, 0, kWidth, kHeight});
        device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        device->SetViewport(RectInt{0, 0, kWidth, 1});
        device->SetScissorRect(RectInt{0, 0, kWidth, 1});
        device->Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
        device->DisableScissor();
        Flush();
        host::MTLTexture* copy = static_cast<RenderSurfaceMetal*>(c.grabbed)->texture;
        for (const int32_t y : {0, kHeight - 1})
        {
            device->GrabIntoRenderTexture(c.grabbed, nullptr, 0, y, kWidth, 1);
            Flush();
            EXPECT_EQ(copy->Texel(0, 0, 0, 3, 0)[c.redByte], y == 0 ? c.red : 0x00) << "grabbed at y " << y;
        }
    }
    device->SetRenderTargets(MakeSingleTargetSetup(device->GetBackBufferColorSurface(), device->GetBackBufferDepthSurface()));
    device->DestroyRenderSurface(texture);
    device->DestroyRenderSurface(same);
    device->DestroyRenderSurface(half);
}
