#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Host/GL/DriverMutexGuard.h"
#include "Host/GL/GL.h"
#include "Host/Platform/Capture.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Testing/TestFolder.h"

using host::EAGLContext;
using host::EAGLFrame;
using host::EAGLLayer;
using host::Layer;
using host::LogLevel;
using host::ReadPNG;
using host::Rect;
using host::RequestScreenshot;
using host::SetLogSink;
using host::View;

namespace
{
class GLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!EAGLContext::Available(&reason))
            GTEST_SKIP() << "EGL is not available here: " << reason;
        SetLogSink([this](LogLevel, const char* text) { logs.push_back(text); });
        char pattern[] = "/tmp/orvix-gl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        EAGLContext::SetCurrentContext(nullptr);
        SetLogSink(nullptr);
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    bool Logged(const std::string& part) const
    {
        for (const auto& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> logs;
    std::string dir;
};

class GLView : public View
{
public:
    using View::View;

protected:
    std::shared_ptr<Layer> CreateLayer() override { return std::make_shared<EAGLLayer>(); }
};

// A renderbuffer with the layer's storage in a framebuffer, bottom half green and top half red.
struct Target
{
    explicit Target(EAGLContext& context, EAGLLayer& layer)
    {
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        ok = context.RenderbufferStorage(GL_RENDERBUFFER, &layer);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    }
    void Paint(int width, int height)
    {
        glViewport(0, 0, width, height);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, width, height / 2);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    ~Target()
    {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &color);
    }
    GLuint color = 0, framebuffer = 0;
    bool ok = false;
};
} // namespace

TEST_F(GLTest, ContextsHaveTheirAPIAndAreCurrentPerThread)
{
    auto es3 = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    auto es2 = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES2);
    ASSERT_TRUE(es3 && es2);
    EXPECT_EQ(es3->API(), 3);
    EXPECT_EQ(es2->API(), 2);
    EXPECT_EQ(EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES1), nullptr);
    EXPECT_TRUE(Logged("OpenGL ES API 1 is not available"));

    ASSERT_TRUE(EAGLContext::SetCurrentContext(es3));
    EXPECT_EQ(EAGLContext::CurrentContext(), es3);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_EQ(major, 3);
    EXPECT_GE(minor, 2) << EAGLContext::RendererDescription();

    std::atomic<bool> otherSawNone{false}, otherCouldTake{true}, otherTookSpare{false};
    std::thread other([&] {
        otherSawNone = EAGLContext::CurrentContext() == nullptr;
        otherCouldTake = EAGLContext::SetCurrentContext(es3);
        otherTookSpare = EAGLContext::SetCurrentContext(es2);
        EAGLContext::SetCurrentContext(nullptr);
    });
    other.join();
    EXPECT_TRUE(otherSawNone);
    EXPECT_FALSE(otherCouldTake);
    EXPECT_TRUE(Logged("current on another thread"));
    EXPECT_TRUE(otherTookSpare);
    EXPECT_EQ(EAGLContext::CurrentContext(), es3);
}

// A rasterizer thread of the software driver can still be inside a fence's signal when the drawing thread
// frees the fence (a damaged heap, or a draw that never returns, in long sessions). Where the driver's mutex
// destroys reach the guard that waits for the signaller, the driver keeps its own threads; elsewhere it draws
// on the calling thread. (The race itself is widened and caught by orvix_gl_fence_race.)
TEST_F(GLTest, TheSoftwareDriverRasterizesOnItsThreadsOnlyBehindTheFenceGuard)
{
    auto context = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(context && EAGLContext::SetCurrentContext(context));
    const bool software = EAGLContext::RendererDescription().find("llvmpipe") != std::string::npos;
    const host::DriverMutexGuardCounts before = host::DriverMutexGuardCountsNow();
    GLuint color = 0, framebuffer = 0;
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 64);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    for (int frame = 0; frame < 4; ++frame)
    {
        glClearColor(0.25f * frame, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        glDeleteSync(sync);
    }
    glFinish();
    std::vector<std::string> rasterizers;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string name;
        if (FILE* comm = std::fopen((task.path() / "comm").c_str(), "r"))
        {
            char text[32] = {};
            if (std::fgets(text, sizeof(text), comm))
                name = text;
            std::fclose(comm);
        }
        if (name.rfind("llvmpipe-", 0) == 0)
            rasterizers.push_back(name);
    }
    const char* threads = getenv("LP_NUM_THREADS");
    const bool guarded = host::DriverMutexGuardInterposed() && !host::ExpectedSoftwareDriverPath().empty();
#ifdef ORVIX_SANITIZER_BUILD
    EXPECT_FALSE(guarded);
#endif
    if (!guarded || (threads && strcmp(threads, "0") == 0))
        EXPECT_TRUE(rasterizers.empty()) << rasterizers.size() << " rasterizer threads on " << EAGLContext::RendererDescription();
    else if (software)
    {
        EXPECT_FALSE(rasterizers.empty()) << EAGLContext::RendererDescription();
        // The finished scenes' fences were freed through the guard.
        EXPECT_GT(host::DriverMutexGuardCountsNow().driverDestroys, before.driverDestroys);
    }
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &color);
}

// The guard waits only on the driver's own mutexes: a destroy from anywhere else keeps the C library's
// answer, here that the mutex is still held, at once.
TEST(DriverMutexGuard, LeavesOtherCallersMutexesAlone)
{
    if (!host::DriverMutexGuardInterposed())
        GTEST_SKIP() << "the guard is not interposed in this build";
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        pthread_mutex_lock(&mutex);
        held = true;
        for (int i = 0; i < 2000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_mutex_unlock(&mutex);
    });
    while (!held)
        std::this_thread::yield();
    const host::DriverMutexGuardCounts before = host::DriverMutexGuardCountsNow();
    EXPECT_EQ(pthread_mutex_destroy(&mutex), EBUSY);
    release = true;
    holder.join();
    const host::DriverMutexGuardCounts after = host::DriverMutexGuardCountsNow();
    EXPECT_EQ(after.driverDestroys, before.driverDestroys);
    EXPECT_EQ(after.otherDestroys, before.otherDestroys + 1);
    EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

// The driver keeps its own threads only when the library the loader will take is the system's, for whose
// fences the guard is reasoned: the first folder of LIBGL_DRIVERS_PATH holding one decides, as for the loader.
TEST(DriverMutexGuard, TrustsOnlyTheSystemDriverTheLoaderWillTake)
{
    const char* saved = getenv("LIBGL_DRIVERS_PATH");
    const std::string savedValue = saved ? saved : "";
    unsetenv("LIBGL_DRIVERS_PATH");
    const std::string system = host::ExpectedSoftwareDriverPath();
    if (system.empty())
        GTEST_SKIP() << "the build found no system software driver";
    const std::string systemDir = std::filesystem::path(system).parent_path().string();
    const std::string root = orvix_test::MakeFolder("drivers");
    ASSERT_FALSE(root.empty());
    const std::string other = root + "/other", linked = root + "/linked", empty = root + "/empty";
    for (const std::string& dir : {other, linked, empty})
        std::filesystem::create_directory(dir);
    FILE* file = fopen((other + "/swrast_dri.so").c_str(), "w"); // another build's library
    ASSERT_NE(file, nullptr);
    fputs("not the system driver", file);
    fclose(file);
    std::filesystem::create_symlink(system, linked + "/swrast_dri.so");
    const struct
    {
        std::string path, expected;
    } cases[] = {
        {other, ""},
        {other + ":" + systemDir, ""},
        {empty + "::" + systemDir, systemDir + "/swrast_dri.so"},
        {linked, linked + "/swrast_dri.so"},
        {empty, ""},
        {root + "/missing", ""},
    };
    for (const auto& c : cases)
    {
        setenv("LIBGL_DRIVERS_PATH", c.path.c_str(), 1);
        EXPECT_EQ(host::ExpectedSoftwareDriverPath(), c.expected) << c.path;
    }
    if (saved)
        setenv("LIBGL_DRIVERS_PATH", savedValue.c_str(), 1);
    else
        unsetenv("LIBGL_DRIVERS_PATH");
}

TEST_F(GLTest, ShareGroupMembersSeeEachOthersObjects)
{
    auto first = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(first);
    auto member = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3, first->Sharegroup());
    auto stranger = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(member && stranger);
    EXPECT_EQ(member->Sharegroup(), first->Sharegroup());
    EXPECT_NE(stranger->Sharegroup(), first->Sharegroup());

    EAGLContext::SetCurrentContext(first);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glFinish();
    EAGLContext::SetCurrentContext(member);
    EXPECT_TRUE(glIsTexture(texture));
    EAGLContext::SetCurrentContext(stranger);
    EXPECT_FALSE(glIsTexture(texture));

    // The group outlives its first member.
    EAGLContext::SetCurrentContext(nullptr);
    first.reset();
    auto late = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3, member->Sharegroup());
    ASSERT_TRUE(late);
    EAGLContext::SetCurrentContext(late);
    EXPECT_TRUE(glIsTexture(texture));
}

TEST_F(GLTest, DrawableIsBoundsTimesScaleAndPresentReadsTheFrameBackToPNG)
{
    auto context = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(context && EAGLContext::SetCurrentContext(context));
    auto view = std::make_shared<GLView>(Rect(0, 0, 375, 667));
    view->SetContentScaleFactor(2);
    auto& layer = static_cast<EAGLLayer&>(view->GetLayer());
    layer.SetDrawableProperties(false, host::kEAGLColorFormatRGBA8);
    Target target(*context, layer);
    ASSERT_TRUE(target.ok);
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    EXPECT_EQ(width, 750);
    EXPECT_EQ(height, 1334);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    target.Paint(width, height);
    uint64_t before = EAGLLayer::TotalPresentCount();
    const uint64_t beforeTime = host::SystemMonotonicNanoseconds();
    EXPECT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_EQ(layer.PresentCount(), 1u);
    // The process's first present keeps its time; later ones leave it.
    const uint64_t firstPresent = EAGLLayer::FirstPresentTime();
    EXPECT_NE(firstPresent, 0u);
    EXPECT_LE(firstPresent, host::SystemMonotonicNanoseconds());
    if (before == 0)
    {
        EXPECT_GE(firstPresent, beforeTime);
    }

    // Through the platform's screenshot request, as the automation script asks for one.
    std::string path = dir + "/frame.png";
    ASSERT_TRUE(RequestScreenshot(path));
    bool written = false;
    layer.RequestScreenshot(dir + "/second.png", [&](bool ok) { written = ok; });
    EXPECT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_TRUE(written);
    EXPECT_EQ(EAGLLayer::TotalPresentCount(), before + 2);
    EXPECT_EQ(EAGLLayer::FirstPresentTime(), firstPresent);
    EXPECT_EQ(EAGLLayer::LastPresented(), &layer);

    EAGLFrame frame;
    ASSERT_TRUE(ReadPNG(path, frame));
    ASSERT_EQ(frame.width, 750);
    ASSERT_EQ(frame.height, 1334);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    // The image is top row first: red on top, green at the bottom, as on screen.
    EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(749, 666), 0xFF0000FFu);
    EXPECT_EQ(pixel(0, 667), 0x00FF00FFu);
    EXPECT_EQ(pixel(749, 1333), 0x00FF00FFu);

    // Reading back left the engine's bindings alone.
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(read), target.framebuffer);

    // Detached, the renderbuffer has nothing to present.
    EXPECT_TRUE(context->RenderbufferStorage(GL_RENDERBUFFER, nullptr));
    EXPECT_FALSE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_TRUE(Logged("no drawable to present"));
}

TEST_F(GLTest, BadDrawablesAndPathsAreReportedNotFatal)
{
    auto context = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES2);
    ASSERT_TRUE(context);
    auto empty = std::make_shared<GLView>(Rect(0, 0, 0, 10));
    auto& emptyLayer = static_cast<EAGLLayer&>(empty->GetLayer());

    // Not current.
    EXPECT_FALSE(context->RenderbufferStorage(GL_RENDERBUFFER, &emptyLayer));
    EXPECT_TRUE(Logged("needs its context to be current"));
    ASSERT_TRUE(EAGLContext::SetCurrentContext(context));
    // Nothing bound.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_FALSE(context->RenderbufferStorage(GL_RENDERBUFFER, &emptyLayer));
    EXPECT_TRUE(Logged("No renderbuffer is bound"));
    // Zero size.
    Target zero(*context, emptyLayer);
    EXPECT_FALSE(zero.ok);
    EXPECT_TRUE(Logged("cannot back a renderbuffer"));

    auto view = std::make_shared<GLView>(Rect(0, 0, 8, 8));
    auto& layer = static_cast<EAGLLayer&>(view->GetLayer());
    Target target(*context, layer);
    ASSERT_TRUE(target.ok);
    target.Paint(8, 8);
    bool result = true;
    layer.RequestScreenshot(dir + "/no/such/dir/x.png", [&](bool ok) { result = ok; });
    EXPECT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    EXPECT_FALSE(result);
    EXPECT_TRUE(Logged("Could not write the screenshot"));

    // Without a display the window request is refused and presenting goes on headless.
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
    {
        EXPECT_FALSE(layer.ShowInWindow(true));
        EXPECT_TRUE(context->PresentRenderbuffer(GL_RENDERBUFFER));
    }
}

TEST_F(GLTest, ALayerOutlivesTheContextThatBackedIt)
{
    auto view = std::make_shared<GLView>(Rect(0, 0, 8, 8));
    {
        auto context = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES2);
        ASSERT_TRUE(context && EAGLContext::SetCurrentContext(context));
        Target target(*context, static_cast<EAGLLayer&>(view->GetLayer()));
        ASSERT_TRUE(target.ok);
        EAGLContext::SetCurrentContext(nullptr);
    }
    // Its share group is gone; the layer must not reach into it (the sanitizer build sees it).
    view.reset();
}

// Each case in a fresh process, where nothing has started the display yet: a context asked for while the
// display starts on its own thread waits for it, and a process that ends at once, with the thread inside
// the driver, waits for it before the driver's exit handlers run (an exit from start-up on damaged data).
TEST(EAGLPrepareDeathTest, TheDisplayStartsOnItsOwnThreadAndAnEarlyExitWaitsForIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EAGLContext::PrepareInBackground();
            EAGLContext::PrepareInBackground();
            const std::shared_ptr<EAGLContext> context = EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
            if (context == nullptr)
                std::exit(EAGLContext::Available() ? 3 : 0);
            std::exit(EAGLContext::SetCurrentContext(context) && glGetString(GL_VERSION) != nullptr ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    // The driver's load takes long enough that an exit right after the start lands inside it; a few
    // processes give each its own timing.
    for (int run = 0; run < 4; ++run)
        EXPECT_EXIT(
            {
                EAGLContext::PrepareInBackground();
                std::exit(1);
            },
            ::testing::ExitedWithCode(1), "");
}
