// The callers that copy part of the bound target into a texture get the rows drawn under their rectangle on
// both devices: the OpenGL ES device over llvmpipe and the Metal device over its software stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/Metal/Metal.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture.h"

namespace
{
constexpr int32_t kWidth = 8, kHeight = 4;

// One device for the test, and whether a texel of a render texture's memory row (row 0 is where a viewport
// at y 0 draws, on either device) is red.
struct TestDevice
{
    GfxDevice* device = nullptr;
    std::function<bool(RenderTexture&, int32_t row)> rowIsRed;
    std::function<void()> finish;
    std::function<void()> stop;
};

bool StartGL(TestDevice& out, std::string& reason)
{
    struct GL
    {
        std::shared_ptr<host::EAGLContext> context;
        std::unique_ptr<GfxDeviceGLES> device;
        GLTestTarget target;
    };
    auto gl = std::make_shared<GL>();
    StartMesaDevice(gl->context, gl->device, gl->target, reason);
    if (!gl->context || !gl->device)
        return false;
    out.device = gl->device.get();
    out.rowIsRed = [gl](RenderTexture& texture, int32_t row) {
        RenderTextureSetActive(&texture, 0, -1, 0, 0);
        uint8_t rgba[4 * kWidth] = {};
        ImageReference image;
        ImageReferenceInit(image, kWidth, 1, 4 * kWidth, kTexFormatRGBA32, rgba);
        EXPECT_TRUE(gl->device->ReadbackImage(image, 0, row, kWidth, 1, 0, 0));
        return rgba[0] == 0xFF && rgba[1] == 0x00;
    };
    out.finish = [] {};
    out.stop = [gl] {
        gl->target.Destroy(gl->device->GetApi());
        gl->device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    };
    return true;
}

bool StartMetal(TestDevice& out, std::string&)
{
    struct Metal
    {
        host::Strong<host::MTLDevice> mtl;
        host::Strong<host::MTLCommandQueue> queue;
        std::unique_ptr<GfxDeviceMetal> device;
        RenderSurfaceMetal* color = nullptr;
        RenderSurfaceMetal* depth = nullptr;
        bool ownsMap = false;
    };
    auto m = std::make_shared<Metal>();
    host::MTLDeviceConfig config;
    config.stepMode = true;
    m->mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
    m->queue = m->mtl->newCommandQueue();
    InitMetalCaps(*m->mtl, 120000, 256.0f);
    m->ownsMap = GetTextureIdMap() == nullptr;
    if (m->ownsMap)
        CreateTextureIdMap();
    LookupMetalClasses();
    m->device = std::make_unique<GfxDeviceMetal>(m->mtl.get(), m->queue.get());
    // A frame on a back buffer of the display's kind, as the shell starts it.
    m->color = NewMetalDisplaySurface(true, kWidth, kHeight);
    m->depth = NewMetalDisplaySurface(false, kWidth, kHeight);
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatBGRA8Unorm, kWidth, kHeight, false);
    d.usage = host::MTLTextureUsageRenderTarget;
    host::Strong<host::MTLTexture> backBuffer = m->mtl->newTextureWithDescriptor(d);
    SetMetalSurfaceTexture(m->color, backBuffer.get());
    m->device->StartFrame(m->color, m->depth);
    out.device = m->device.get();
    out.finish = [m] {
        m->device->FlushGPU();
        m->mtl->CompleteAll();
        m->device->EnsureCommandBuffer();
    };
    out.rowIsRed = [m](RenderTexture& texture, int32_t row) {
        host::MTLTexture* t = static_cast<RenderSurfaceMetal*>(texture.GetColorSurface())->texture;
        EXPECT_EQ(t->pixelFormat(), static_cast<uint32_t>(host::MTLPixelFormatBGRA8Unorm));
        const uint8_t* bgra = t->Texel(0, 0, 0, 3, static_cast<uint32_t>(row));
        return bgra[2] == 0xFF && bgra[1] == 0x00;
    };
    out.stop = [m] {
        m->device.reset();
        DeleteMetalDisplaySurface(m->color);
        DeleteMetalDisplaySurface(m->depth);
        m->mtl->CompleteAll();
        if (m->ownsMap)
            DestroyTextureIdMap();
        EXPECT_TRUE(m->mtl->Violations().empty());
    };
    return true;
}

RenderTexture* MakeTexture(int32_t width, int32_t height)
{
    RenderTexture* texture = ObjectProduce<RenderTexture>();
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(kRTFormatRGBA8);
    texture->SetDepthFormat(kDepthFormatNone);
    texture->Create();
    return texture;
}

// The source: black, with its bottom row (the rows a viewport at y 0 draws) red.
void DrawBottomRowRed(GfxDevice& device, RenderTexture& source)
{
    RenderTextureSetActive(&source, 0, -1, 0, 0);
    device.SetViewport(RectInt{0, 0, kWidth, kHeight});
    device.Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    device.SetViewport(RectInt{0, 0, kWidth, 1});
    device.SetScissorRect(RectInt{0, 0, kWidth, 1});
    device.Clear(kGfxClearColor, ColorRGBA(1, 0, 0, 1), 1.0f, 0);
    device.DisableScissor();
    device.SetViewport(RectInt{0, 0, kWidth, kHeight});
}
} // namespace

TEST(TargetGrabTest, EachCallerCopiesTheRowsUnderItsRectangleOnBothDevices)
{
    const struct
    {
        const char* name;
        bool (*start)(TestDevice&, std::string&);
    } devices[] = {{"OpenGL ES", &StartGL}, {"Metal", &StartMetal}};
    // Each caller grabs from the source and answers the texture and the rows of it that should be red and
    // black.
    struct Grabbed
    {
        RenderTexture* texture;
        int32_t red, black; // black -1: no row to check
        bool pooled;        // given back with the grab textures, else destroyed here
    };
    const struct
    {
        const char* name;
        std::function<Grabbed(RenderTexture& source)> grab;
    } callers[] = {
        // Without a camera the rectangle is the destination's size from the origin: the bottom row.
        {"blit without a source",
            [](RenderTexture&) {
                RenderTexture* destination = MakeTexture(kWidth, 1);
                GraphicsBlit(GetDefaultPassContext(), nullptr, destination, 0, Vector2f(1, 1), Vector2f(0, 0), false);
                return Grabbed{destination, 0, -1, false};
            }},
        // On a render texture a grab pass copies the whole of it, the right way up.
        {"grab pass",
            [](RenderTexture&) {
                bool existed = false;
                RenderTexture* grabbed = GrabPassGetTexture(GetGrabTextureName(), true, true, existed);
                return Grabbed{grabbed, 0, kHeight - 1, true};
            }},
    };
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    // The OpenGL ES grab draws its source with the source's sampler: a forced anisotropic filter (a quality
    // level's) would blend the rows.
    const int32_t savedAniso = GetAnisotropicFilteringMode();
    SetAnisotropicFilteringMode(0, false);
    GfxDevice* savedDevice = GetGfxDevicePtr();
    GfxDevice* savedRenderThreadDevice = GetRenderThreadGfxDevicePtr();
    const bool ownsPool = GetTemporaryRenderTexturePoolPtr() == nullptr;
    if (ownsPool)
        CreateTemporaryRenderTexturePool();
    // Textures an earlier test left in the pool belong to the device that made them: they go back to it
    // before another device is current.
    GrabPassReleaseAll();
    GetTemporaryRenderTexturePool().ReleaseAll();
    for (const auto& d : devices)
    {
        SCOPED_TRACE(d.name);
        TestDevice device;
        std::string reason;
        if (!d.start(device, reason))
        {
            // Where EGL does not work there is no OpenGL ES context; the Metal stand-in always starts.
            GetGraphicsCaps() = savedCaps;
            continue;
        }
        SetGfxDevice(device.device);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
        SetRenderThreadGfxDevice(device.device);
        for (const auto& c : callers)
        {
            SCOPED_TRACE(c.name);
            RenderTexture* source = MakeTexture(kWidth, kHeight);
            DrawBottomRowRed(*device.device, *source);
            device.finish();
            const Grabbed grabbed = c.grab(*source);
            device.finish();
            EXPECT_NE(grabbed.texture, nullptr);
            if (grabbed.texture)
            {
                EXPECT_TRUE(device.rowIsRed(*grabbed.texture, grabbed.red)) << "the row drawn under the rectangle";
                if (grabbed.black >= 0)
                {
                    EXPECT_FALSE(device.rowIsRed(*grabbed.texture, grabbed.black)) << "a row drawn elsewhere";
                }
            }
            RenderTextureSetActive(nullptr, 0, -1, 0, 0);
            GrabPassReleaseAll();
            GetTemporaryRenderTexturePool().ReleaseAll();
            if (grabbed.texture && !grabbed.pooled)
                DestroyObjectAndFree(grabbed.texture);
            DestroyObjectAndFree(source);
        }
        SetGfxDevice(savedDevice);
        SetRenderThreadGfxDevice(savedRenderThreadDevice);
        device.stop();
        GetGraphicsCaps() = savedCaps;
    }
    if (ownsPool)
        DestroyTemporaryRenderTexturePool();
    SetAnisotropicFilteringMode(savedAniso, false);
}
