#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Host/GL/GLThreadCheck.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/TestFixtures.h"

namespace
{
std::shared_ptr<host::EAGLContext> s_Context;
void HandOverContext(bool makeCurrent) { host::EAGLContext::SetCurrentContext(makeCurrent ? s_Context : nullptr); }

// One frame through a device: a cleared target, the fixture program over a vertex buffer's triangle, the
// pixels read back. The client is the process's device while it records (its values are written there).
std::vector<uint8_t> DrawFrame(GfxDevice& device, GfxDeviceGLES& real, bool throughClient)
{
    SetGfxDevice(&device);
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);

    const std::string text = ReadGLTestFixture("color.glsl");
    const ProgramSource source{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    CreateGpuProgramOutput output;
    GpuProgram* program = device.CreateGpuProgram(kGpuProgramGLFirst + 2, source, output);
    EXPECT_TRUE(program && program->IsSupported() && output.parameters);
    if (!program || !output.parameters)
        return {};
    const GpuProgramParameters params = *output.parameters;
    ShaderPropertySheet sheet;
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    sheet.SetVector(color, Vector4f(0.75f, 0.25f, 0.5f, 1.0f), 0);
    ShaderPrograms programs = {};
    programs.programs[kShaderVertex] = program;
    programs.parameters[kShaderVertex] = &params;
    ParameterValueStream stream;
    WriteValues(params, &sheet, nullptr, stream, 0, nullptr, nullptr);
    programs.parameterValues[kShaderVertex] = stream.Data();
    programs.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(stream.Size());
    // The client carries the values to the render thread, which sets them as a direct caller does.
    if (throughClient)
        device.SetShadersMainThread(programs, &sheet, nullptr);
    else
        real.SetShadersThreadable(programs);

    static const float kTriangle[] = {-1, -1, 0, -1, 3, 0, 3, -1, 0};
    GfxBuffer* buffer = device.CreateBuffer(GfxBufferDesc{sizeof(kTriangle), kGfxBufferVertex, 0, 12}, kTriangle, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    const VertexStreamSource streamSource = {buffer, 12, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    device.DrawBuffers(nullptr, &streamSource, 1, &range, 1, device.GetVertexDeclaration(layout), static_cast<uint32_t>(output.vertexInputMask));

    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    ImageReference image;
    ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
    EXPECT_TRUE(device.ReadbackImage(image, 0, 0, 4, 4, 0, 0));
    device.DeleteBuffer(buffer);
    device.DestroyGpuProgram(program);
    device.FinishRendering();
    return pixels;
}

// The device driven from the render thread through the client, the context handed over to it and back
// for program creation, draws the pixels it draws when called directly; neither thread calls GL without the
// context or while the other is inside GL.
TEST(GfxDeviceGLESRenderThreadTest, TheClientOnARenderThreadDrawsWhatTheDeviceDrawsDirectly)
{
    std::string reason;
    s_Context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!s_Context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    ResetGraphicsCaps();
    host::SetGLThreadCheck(true);
    host::ResetGLThreadCheck();
    SetGLThreadContextHook(&HandOverContext);
    GfxDeviceGLES* real = OrvixNew<GfxDeviceGLES>(kMemGfxDevice, 11);
    {
        GLTestCapture quiet;
        ASSERT_TRUE(real->Init());
    }
    SetRenderThreadGfxDevice(real);
    GLTestTarget target;
    target.Create(real->GetApi());
    RenderSurfaceGLES color, depth;
    target.Describe(color, depth);
    real->SetDefaultFramebuffer(&color, &depth, target.framebuffer);

    const std::vector<uint8_t> direct = DrawFrame(*real, *real, false);
    ASSERT_EQ(direct.size(), 64u);
    EXPECT_NEAR(direct[0], 191, 1);
    EXPECT_NEAR(direct[1], 64, 1);
    EXPECT_NEAR(direct[2], 128, 1);

    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, 0u, 0u, 0x40000u);
    client->AttachRealDevice(real);
    ASSERT_TRUE(client->StartWorkerThread());
    client->FinishRendering();
    EXPECT_EQ(host::EAGLContext::CurrentContext(), nullptr) << "the render thread holds the context";
    real->GetFrameStats() = GfxDeviceStats();
    const std::vector<uint8_t> threaded = DrawFrame(*client, *real, true);
    EXPECT_EQ(real->GetFrameStats().drawCalls, 1u);
    EXPECT_EQ(threaded, direct);

    // The main thread takes the context back to destroy the device and the target on it.
    client->AcquireThreadOwnership();
    EXPECT_EQ(host::EAGLContext::CurrentContext(), s_Context);
    target.Destroy(real->GetApi());
    SetGfxDevice(nullptr);
    OrvixDelete(client, kMemGfxDevice); // the worker destroys the real device
    SetRenderThreadGfxDevice(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    SetGLThreadContextHook(nullptr);
    host::EAGLContext::SetCurrentContext(nullptr);
    s_Context.reset();
    EXPECT_EQ(host::GLThreadFaultCount(host::kGLFaultNoContext), 0u);
    EXPECT_EQ(host::GLThreadFaultCount(host::kGLFaultConcurrent), 0u);
    host::SetGLThreadCheck(false);
    host::ResetGLThreadCheck();
}
} // namespace
