#pragma once
// What the back end's tests share: log and console capture, the command line of a test, and a Mesa
// context (headless, a fixed rasteriser thread count) made current for the test's duration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

// Reports through LogCapture; console lines into one text.
class GLTestCapture : public LogCapture
{
public:
    GLTestCapture()
    {
        Console().clear();
        m_Previous = GetConsoleHook();
        SetConsoleHook(&Record);
    }
    ~GLTestCapture() { SetConsoleHook(m_Previous); }
    const std::string& ConsoleText() const { return Console(); }

private:
    static std::string& Console()
    {
        static std::string s_Text;
        return s_Text;
    }
    static bool Record(int32_t, const char* format, va_list args)
    {
        char buffer[4096];
        vsnprintf(buffer, sizeof(buffer), format, args);
        Console() += buffer;
        return false;
    }
    ConsoleHook m_Previous = nullptr;
};

// A fixture file's text ("" when missing).
inline std::string ReadGLTestFixture(const char* name)
{
    std::ifstream file(TestFixturePath(ORVIX_TEST_FIXTURES, name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The command line holds the given options while alive.
class ScopedCommandLine
{
public:
    explicit ScopedCommandLine(std::vector<std::string> options) : m_Storage(std::move(options))
    {
        m_Storage.insert(m_Storage.begin(), "tests");
        for (const std::string& s : m_Storage)
            m_Arguments.push_back(s.c_str());
        CommandLineInit(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }
    ~ScopedCommandLine()
    {
        static const char* const kNone[] = {"tests"};
        CommandLineInit(1, kNone);
    }

private:
    std::vector<std::string> m_Storage;
    std::vector<const char*> m_Arguments;
};

// A current OpenGL ES context on llvmpipe; null (the test skips) where EGL does not work.
inline std::shared_ptr<host::EAGLContext> MakeMesaContext(int api, std::string* reason)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    if (!host::EAGLContext::Available(reason))
        return nullptr;
    std::shared_ptr<host::EAGLContext> context = host::EAGLContext::Create(api);
    if (context && !host::EAGLContext::SetCurrentContext(context))
        return nullptr;
    return context;
}

// A square RGBA8 framebuffer (4 x 4 unless set before Create) bound for drawing and reading, with the
// viewport over it.
struct GLTestTarget
{
    GLuint renderbuffer = 0;
    GLuint framebuffer = 0;
    GLsizei size = 4;

    void Create(GLApi& api)
    {
        auto& gl = api.gl;
        gl.glGenRenderbuffers(1, &renderbuffer);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
        gl.glGenFramebuffers(1, &framebuffer);
        api.BindFramebuffer(0, framebuffer);
        api.BindFramebuffer(1, framebuffer);
        gl.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        gl.glViewport(0, 0, size, size);
    }
    // Back-buffer records of the target (colour RGBA8, no depth storage), as the shell would hand over.
    void Describe(RenderSurfaceGLES& color, RenderSurfaceGLES& depth) const
    {
        memset(static_cast<void*>(&color), 0, sizeof(color));
        color.width = color.height = size;
        color.samples = 1;
        color.dimension = 2;
        color.colorSurface = 1;
        color.backBuffer = 1;
        color.renderbuffer = renderbuffer;
        color.format = 8;
        depth = color;
        depth.colorSurface = 0;
        depth.renderbuffer = 0;
        depth.format = 0;
        depth.flags = kSurfaceGLESPlaceholder;
    }
    void Destroy(GLApi& api)
    {
        api.gl.glDeleteFramebuffers(1, &framebuffer);
        api.gl.glDeleteRenderbuffers(1, &renderbuffer);
    }
};

// A current OpenGL ES 3.0 context on llvmpipe, the device started on it and the test target of this size as
// its back buffer. The context stays null where EGL does not work (the test skips), the device when it did not
// start.
inline void StartMesaDevice(std::shared_ptr<host::EAGLContext>& context, std::unique_ptr<GfxDeviceGLES>& device, GLTestTarget& target,
    std::string& reason, GLsizei size = 4)
{
    context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
    if (!context)
        return;
    ResetGraphicsCaps();
    device = std::make_unique<GfxDeviceGLES>(11);
    {
        GLTestCapture quiet;
        if (!device->Init())
        {
            device.reset();
            return;
        }
    }
    target.size = size;
    target.Create(device->GetApi());
    RenderSurfaceGLES color, depth;
    target.Describe(color, depth);
    device->SetDefaultFramebuffer(&color, &depth, target.framebuffer);
}

// The device over the counting fakes as an OpenGL ES 3.0 driver, its start-up's calls forgotten.
inline bool StartFakeDevice(GfxDeviceGLES& device)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLTestCapture quiet;
    const bool started = device.Init(&FakeGLLookup);
    ClearFakeGLCalls();
    return started;
}

// A test on llvmpipe: a current OpenGL ES 3.0 context, a GLApi started on it and the 4 x 4 target bound;
// the test skips where EGL does not work.
class MesaGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        m_Context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ResetGraphicsCaps();
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(m_Api, level));
        m_Target.Create(m_Api);
    }
    // Derived tests release their GL objects first, then call this.
    void TearDown() override
    {
        if (!m_Context)
            return;
        m_Target.Destroy(m_Api);
        SetCurrentGLApi(nullptr);
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    GLApi m_Api;
    GLTestTarget m_Target;
};
