#pragma once
// A Metal device over a step-mode stand-in with a small back buffer, and the colour-program fixture: a
// vertex and a fragment program whose natives draw the vertex positions in FGlobals' _Color.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "Host/Metal/Metal.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

inline RenderTargetSetup MakeSingleTargetSetup(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    RenderTargetSetup s = {};
    s.color[0] = color;
    s.colorCount = color ? 1 : 0;
    s.depth = depth;
    s.cubemapFace = -1;
    return s;
}

class MetalDeviceTest : public ::testing::Test
{
protected:
    static constexpr int32_t kWidth = 8, kHeight = 4;

    void SetUp() override
    {
        host::MTLDeviceConfig config;
        config.stepMode = true;
        mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
        queue = mtl->newCommandQueue();
        InitMetalCaps(*mtl, 120000, 256.0f);
        CreateTextureIdMap();
        LookupMetalClasses(); // as device creation does
        device = new GfxDeviceMetal(mtl.get(), queue.get());
        SetRenderThreadGfxDevice(device);
        // The draws here are given in clip space.
        for (int32_t i = 0; i < kBuiltinMatrixCount; ++i)
            device->SetBuiltinMatrix(i, Matrix4x4f::identity);
        color = NewMetalDisplaySurface(true, kWidth, kHeight);
        depth = NewMetalDisplaySurface(false, kWidth, kHeight);
        host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatBGRA8Unorm, kWidth, kHeight, false);
        d.usage = host::MTLTextureUsageRenderTarget;
        host::Strong<host::MTLTexture> target = mtl->newTextureWithDescriptor(d);
        SetMetalSurfaceTexture(color, target.get());
        device->StartFrame(color, depth);
        mtl->TakeTrace();
    }

    void TearDown() override
    {
        for (GpuProgramMetal* p : programs)
            device->DestroyGpuProgram(p);
        delete device;
        SetRenderThreadGfxDevice(nullptr);
        DeleteMetalDisplaySurface(color);
        DeleteMetalDisplaySurface(depth);
        DestroyTextureIdMap();
        const std::vector<std::string> v = mtl->Violations();
        EXPECT_TRUE(v.empty()) << (v.empty() ? "" : v.front());
    }

    // Commits what was recorded and runs it.
    std::vector<std::string> Flush()
    {
        device->FlushGPU();
        mtl->CompleteAll();
        device->EnsureCommandBuffer();
        return mtl->TakeTrace();
    }

    host::MTLTexture* BackBufferTexture() const { return static_cast<RenderSurfaceMetal*>(device->GetBackBufferColorSurface())->texture; }

    // BGRA bytes of the back buffer at (x, y), y from the top, as 0xAARRGGBB.
    uint32_t Pixel(int32_t x, int32_t y) const
    {
        uint32_t v;
        memcpy(&v, BackBufferTexture()->Texel(0, 0, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)), 4);
        return v;
    }

    static size_t Count(const std::vector<std::string>& trace, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : trace)
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    // Code bytes as shader assets store them: source offset, entry name, text.
    static std::vector<uint8_t> ProgramCode(const std::string& entry, const std::string& text)
    {
        std::vector<uint8_t> code(4);
        code.insert(code.end(), entry.begin(), entry.end());
        code.push_back(0);
        const uint32_t offset = static_cast<uint32_t>(code.size());
        memcpy(code.data(), &offset, 4);
        code.insert(code.end(), text.begin(), text.end());
        return code;
    }

    void MakeColorPrograms();
    // Programs current with _Color in FGlobals and the view-projection (the device's unless given) in
    // VGlobals; the streams the engine would write for them.
    void SetColorPrograms(const float rgba[4], const Matrix4x4f* viewProjection = nullptr);
    // A quad over the whole target, two triangles, positions only.
    void DrawQuad(float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1);

    host::Strong<host::MTLDevice> mtl;
    host::Strong<host::MTLCommandQueue> queue;
    GfxDeviceMetal* device = nullptr;
    RenderSurfaceMetal* color = nullptr;
    RenderSurfaceMetal* depth = nullptr;
    std::vector<GpuProgramMetal*> programs;
    GpuProgramMetal* vertexProgram = nullptr;
    GpuProgramMetal* fragmentProgram = nullptr;
    GpuProgramParameters vertexParams, fragmentParams;
    std::vector<uint8_t> vertexValues, fragmentValues;
};
