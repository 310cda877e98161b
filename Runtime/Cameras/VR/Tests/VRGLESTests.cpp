// Cardboard on the shell's OpenGL ES device: what cameras draw into an eye texture lands in the swap
// chain's framebuffer of that eye.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/GL/GL.h"
#include "Host/VR/VRIntegration.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Cameras/VR/VREyeTextures.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Textures/RenderTargets.h"

namespace
{
// At namespace scope because the lambda given to the shell callbacks has no captures and still has
// to reach it. Null also tells TearDown that SetUp never got a context.
std::shared_ptr<host::EAGLContext> s_Context;

// A swap chain of real GL objects: per buffer a 32 x 16 colour texture in a framebuffer of its own.
struct GLSwapChain
{
    // The state is static because the function table entries carry no object of ours. CreateChain
    // writes n names into each array, so n must not exceed 2.
    static inline GLuint textures[2] = {};
    static inline GLuint framebuffers[2] = {};
    static inline int count = 0;
    // The handles 1, 2 and 3 are only non-null markers. None of these functions dereferences one.
    static void* Create() { return reinterpret_cast<void*>(1); }
    static void Destroy(void*) {}
    static void Size(void*, int* w, int* h) { *w = 32, *h = 16; }
    static void* CreateChain(void*, const GoogleVRBufferSpec*, int n)
    {
        count = n;
        glGenTextures(n, textures);
        glGenFramebuffers(n, framebuffers);
        for (int i = 0; i < n; ++i)
        {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
            // Opaque black is neither colour the test expects, so a buffer nobody drew into reads
            // back as 0x000000FF and fails the comparison.
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return reinterpret_cast<void*>(2);
    }
    static void DestroyChain(void*)
    {
        // Both deletes need the old count and a current GL context. Zeroing count afterwards makes
        // Framebuffer answer 0 for every index.
        glDeleteFramebuffers(count, framebuffers);
        glDeleteTextures(count, textures);
        count = 0;
    }
    static void* Acquire(void*) { return reinterpret_cast<void*>(3); }
    // Submitting leaves the buffers untouched, so their contents are still there for Pixel after
    // the frame ends.
    static void Submit(void*, const float*) {}
    static unsigned Framebuffer(void*, int buffer) { return buffer < count ? framebuffers[buffer] : 0u; }
    static bool Load(const char* library, void* table, size_t size)
    {
        // The table is filled by a raw copy, so a size that differs from this struct is refused
        // before anything is written.
        if (strcmp(library, "gvr") != 0 || size != sizeof(GoogleVRFunctionTable))
            return false;
        // Zeroed first, so an entry that isn't assigned below reaches the caller as null.
        GoogleVRFunctionTable t = {};
        t.createContext = &Create;
        t.destroyContext = &Destroy;
        t.getRecommendedSize = &Size;
        t.createSwapChain = &CreateChain;
        t.destroySwapChain = &DestroyChain;
        t.acquireFrame = &Acquire;
        t.submitFrame = &Submit;
        t.getFramebufferObject = &Framebuffer;
        memcpy(table, &t, sizeof(t));
        return true;
    }
    // The colour of buffer i at (x, y), read back from its framebuffer.
    static uint32_t Pixel(int i, int x, int y)
    {
        uint8_t rgba[4] = {};
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Red ends up in the top byte: 255, 0, 0, 255 becomes 0xFF0000FF. The casts come before
        // the shifts because a plain uint8_t promotes to int, where 255 << 24 doesn't fit.
        return static_cast<uint32_t>(rgba[0]) << 24 | static_cast<uint32_t>(rgba[1]) << 16 | static_cast<uint32_t>(rgba[2]) << 8 | rgba[3];
    }
};

// Builds the context, graphics device, screen and build settings for each test and returns the
// globals it touched afterwards.
class VRGLESTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!host::EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        s_Context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
        ASSERT_TRUE(s_Context && host::EAGLContext::SetCurrentContext(s_Context));
        ShellCallbacks& shell = GetShellCallbacks();
        shell.selectedRenderingAPI = [] { return static_cast<int32_t>(apiOpenGLES3); };
        shell.initMainDisplayRendering = [] { host::EAGLContext::SetCurrentContext(s_Context); };
        const RenderSurfaceDesc desc = {64, 32, 1, 1, 0};
        m_MainColor = CreatePlaceholderRenderBuffer(nullptr, true, desc);
        m_MainDepth = CreatePlaceholderRenderBuffer(nullptr, false, desc);
        RegisterGfxDeviceGLES();
        GfxDeviceCreationContext context = {};
        context.shellAPI = OrvixSelectedRenderingAPI();
        ASSERT_NE(InitializeGfxDevice(0, context), nullptr);
        GfxDeviceSetBackBuffer(m_MainColor, m_MainDepth);
        // GetScreenRecord hands out the shared record itself, so a copy is kept before the size is
        // overwritten to match the 64 x 32 main buffers.
        m_SavedScreen = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 32;
        CreateScreenManager();
        m_Build = ObjectProduce<BuildSettings>();
        m_Build->m_EnabledVRDevices.push_back(CoreString("cardboard"));
        SetGameManager(kBuildSettingsSlot, m_Build);
        m_Viewer = {&GLSwapChain::Load, nullptr, nullptr};
        // The registry is given the address of a fixture member, so TearDown must register null
        // before the fixture dies.
        VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", &m_Viewer);
    }
    void TearDown() override
    {
        if (!s_Context)
            return;
        // VR goes first, while the graphics device and GL context still exist, because
        // DestroyChain makes GL calls.
        DestroyVRDeviceManager();
        ClearVRDeviceRegistry();
        VRIntegrationRegisterClass("OrvixGoogleVRCardboardIntegration", nullptr);
        // The slot is emptied before the object is freed, so it never points at a destroyed
        // BuildSettings.
        SetGameManager(kBuildSettingsSlot, nullptr);
        if (m_Build)
            DestroyObjectAndFree(m_Build);
        DestroyScreenManager();
        GetScreenRecord() = m_SavedScreen;
        DestroyGfxDevice();
        for (RenderSurfaceBase* s : {m_MainColor, m_MainDepth})
            DestroyRenderBuffer(s);
        host::EAGLContext::SetCurrentContext(nullptr);
        // Dropping the context also restores the null that the next test's TearDown relies on if
        // its SetUp skips.
        s_Context.reset();
        GetShellCallbacks() = ShellCallbacks();
        ResetEngineEntryPointState();
    }
    RenderSurfaceBase* m_MainColor = nullptr;
    RenderSurfaceBase* m_MainDepth = nullptr;
    ScreenRecord m_SavedScreen;
    BuildSettings* m_Build = nullptr;
    VRIntegrationClass m_Viewer = {};
};
} // namespace

TEST_F(VRGLESTest, WhatIsDrawnIntoAnEyeTextureLandsInThatEyesSwapChainFramebuffer)
{
    GfxDevice& device = GetGfxDevice();
    RegisterBuiltinVRDevices();
    CreateVRDeviceManager();
    GetVRDeviceManager()->LoadFirstAvailableDevice({"cardboard"}, true);
    VRDevice* vr = GetCurrentVRDevice();
    ASSERT_NE(vr, nullptr);
    ASSERT_TRUE(vr->IsActive());
    // Only CreateChain sets count to a non-zero value, so this shows that loading the device built
    // its chain through the fake table, with one buffer per eye.
    ASSERT_EQ(GLSwapChain::count, 2);
    const VREyeTextureSet& set = vr->GetEyeTextures()->GetDeviceSets().at(0);
    ASSERT_TRUE(set.textures[0] && set.textures[1]);

    device.BeginFrame();
    // Different colours per eye, so swapped eyes fail as well as missing output.
    const ColorRGBA colours[2] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0, 1, 1)};
    for (int eye = 0; eye < 2; ++eye)
    {
        ASSERT_TRUE(RenderTextureSetActive(set.textures[eye], 0, -1, 0, 0));
        device.Clear(kGfxClearColor, colours[eye], 1.0f, 0);
    }
    // Deselects the second eye's texture before the frame ends, so it is no longer the active
    // target.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    device.EndFrame();
    glFinish();
    // A clear fills the whole target, so one corner pixel is enough. Red in eye 0 packs to
    // 0xFF0000FF and blue in eye 1 to 0x0000FFFF.
    EXPECT_EQ(GLSwapChain::Pixel(0, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(GLSwapChain::Pixel(1, 0, 0), 0x0000FFFFu);
    // Unloading has to follow the reads, since DestroyChain deletes the framebuffers that Pixel
    // binds.
    GetVRDeviceManager()->UnloadDevice();
}
