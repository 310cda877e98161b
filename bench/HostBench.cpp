// The host layer's hot paths: display-link ticks on the virtual clock, and presenting a 750x1334 frame with
// read-back. Each reports its figure beside the bare operation it wraps, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Host/GL/GL.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"

using host::ClockMode;
using host::DisplayLink;
using host::EAGLContext;
using host::EAGLFrame;
using host::EAGLLayer;
using host::HostClock;
using host::kEAGLRenderingAPIOpenGLES3;
using host::kRunLoopCommonModes;
using host::kRunLoopDefaultMode;
using host::Layer;
using host::LogLevel;
using host::Rect;
using host::RunLoop;
using host::SetLogSink;
using host::View;

// Run loop + display link on virtual ticks against advancing the clock and calling the frame directly.
static void BM_HostVirtualTicks(benchmark::State& state)
{
    const int ticks = static_cast<int>(state.range(0));
    HostClock::Get().SetMode(ClockMode::Virtual);
    RunLoop& loop = RunLoop::Main();
    // Clears whatever was left on the shared main loop, so that the passes timed below serve only
    // this link.
    loop.RemoveAll();
    uint64_t frames = 0;
    // The link's callback and the direct call bump the same counter, so both sides do the same
    // work per tick.
    auto link = DisplayLink::Create([&](DisplayLink&) { ++frames; });
    link->AddToRunLoop(loop, kRunLoopCommonModes);
    std::function<void()> direct = [&] { ++frames; };

    double hostSeconds = 0, directSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        // The target is relative because the counter is never reset. With 600 ticks the link takes
        // it from 0 to 600, the direct loop to 1,200, and the next target is 1,800.
        uint64_t target = frames + static_cast<uint64_t>(ticks);
        // Counts callbacks, not passes: a pass that fires nothing is simply repeated, and the loop
        // ends only if the link keeps firing.
        while (frames < target)
            loop.RunOnce(kRunLoopDefaultMode, true);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < ticks; ++i)
        {
            HostClock::Get().AdvanceOneRefresh();
            direct();
        }
        auto t2 = std::chrono::steady_clock::now();
        hostSeconds += std::chrono::duration<double>(t1 - t0).count();
        directSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(frames);
    // The callback holds frames by reference, so the link is invalidated while that local is still
    // alive.
    link->Invalidate();
    loop.RemoveAll();
    double n = static_cast<double>(state.iterations()) * ticks;
    state.counters["host_ticks_per_s"] = hostSeconds > 0 ? n / hostSeconds : 0;
    state.counters["direct_ticks_per_s"] = directSeconds > 0 ? n / directSeconds : 0;
    // Host time over direct time, so lower is better: 2 means a tick through the run loop costs
    // twice the direct one.
    state.counters["time_vs_direct"] = directSeconds > 0 ? hostSeconds / directSeconds : 0;
}
BENCHMARK(BM_HostVirtualTicks)->Arg(600);

namespace
{
class GLView : public View
{
public:
    using View::View;

protected:
    // This override is what makes the static_casts from the view's layer to EAGLLayer valid, here
    // and in the benchmarks.
    std::shared_ptr<Layer> CreateLayer() override { return std::make_shared<EAGLLayer>(); }
};

// Owns the context, view and GL names for one benchmark. Make must return true before Paint or any
// present.
struct Surface
{
    std::shared_ptr<EAGLContext> context;
    std::shared_ptr<GLView> view;
    GLuint color = 0, framebuffer = 0;
    int width = 0, height = 0;

    bool Make()
    {
        // Log output is silenced just while the context is created; a failure is reported by the
        // caller's skip message instead.
        SetLogSink([](LogLevel, const char*) {});
        context = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
        SetLogSink(nullptr);
        if (!context || !EAGLContext::SetCurrentContext(context))
            return false;
        view = std::make_shared<GLView>(Rect(0, 0, 375, 667));
        // 375 x 667 points at scale 2 give the 750 x 1334 pixels written into width and height
        // below. Those are fixed numbers, so a new view size or scale must change them too.
        view->SetContentScaleFactor(2);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        // Storage is allocated from the layer for the bound renderbuffer, so the bind and the
        // scale factor have to come first.
        if (!context->RenderbufferStorage(GL_RENDERBUFFER, static_cast<EAGLLayer*>(&view->GetLayer())))
            return false;
        glGenFramebuffers(1, &framebuffer);
        // Framebuffer and renderbuffer both stay bound after Make: Paint and glReadPixels work on
        // the first, PresentRenderbuffer on the second.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        width = 750;
        height = 1334;
        return true;
    }
    void Paint(int i)
    {
        // Red steps through seven levels, so consecutive frames differ; frame 8 has the same 1/7
        // as frame 1.
        glClearColor((i % 7) / 7.0f, 0.5f, 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~Surface()
    {
        if (context)
        {
            // The names are deleted while the context is still current, as GL calls need one.
            // Names still 0 after a partial Make are ignored by GL.
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &color);
            EAGLContext::SetCurrentContext(nullptr);
        }
    }
};
} // namespace

// Present with read-back against reading the same pixels with glReadPixels alone.
static void BM_HostPresentReadback750x1334(benchmark::State& state)
{
    Surface s;
    if (!s.Make())
    {
        state.SkipWithError("No OpenGL ES context here.");
        return;
    }
    auto& layer = static_cast<EAGLLayer&>(s.view->GetLayer());
    // Four bytes per pixel, 4,002,000 in all. A row is 3,000 bytes, a multiple of GL's default
    // pack alignment of 4, so glReadPixels adds no padding.
    std::vector<uint8_t> raw(static_cast<size_t>(s.width) * s.height * 4);
    size_t checksum = 0;
    double presentSeconds = 0, readSeconds = 0;
    int i = 0;
    for (auto _ : state)
    {
        // Painting is outside both timed spans, but a driver may defer the clear into the call
        // that follows. Each side therefore gets its own Paint first.
        s.Paint(i++);
        auto t0 = std::chrono::steady_clock::now();
        // Requested before the present that serves it. Reading a byte into checksum gives the
        // pixels a use, as raw[0] does for the direct read.
        layer.RequestFrame([&](const EAGLFrame& f) { checksum += f.rgba[0]; });
        s.context->PresentRenderbuffer(GL_RENDERBUFFER);
        auto t1 = std::chrono::steady_clock::now();
        s.Paint(i++);
        auto t2 = std::chrono::steady_clock::now();
        glReadPixels(0, 0, s.width, s.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        checksum += raw[0];
        auto t3 = std::chrono::steady_clock::now();
        presentSeconds += std::chrono::duration<double>(t1 - t0).count();
        readSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    benchmark::DoNotOptimize(checksum);
    double n = static_cast<double>(state.iterations());
    state.counters["present_ms"] = presentSeconds / n * 1e3;
    state.counters["readpixels_ms"] = readSeconds / n * 1e3;
    state.counters["time_vs_readpixels"] = readSeconds > 0 ? presentSeconds / readSeconds : 0;
}
BENCHMARK(BM_HostPresentReadback750x1334)->Unit(benchmark::kMillisecond);

// A screenshot (present, read-back and PNG file) against the present with read-back alone.
static void BM_HostScreenshotPNG750x1334(benchmark::State& state)
{
    Surface s;
    if (!s.Make())
    {
        state.SkipWithError("No OpenGL ES context here.");
        return;
    }
    auto& layer = static_cast<EAGLLayer&>(s.view->GetLayer());
    // The process id keeps runs at the same time from writing to the same file. Iterations reuse
    // the one path.
    std::string path = "/tmp/orvix-bench-" + std::to_string(getpid()) + ".png";
    double shotSeconds = 0, presentSeconds = 0;
    int i = 0;
    for (auto _ : state)
    {
        s.Paint(i++);
        auto t0 = std::chrono::steady_clock::now();
        layer.RequestScreenshot(path);
        s.context->PresentRenderbuffer(GL_RENDERBUFFER);
        auto t1 = std::chrono::steady_clock::now();
        s.Paint(i++);
        auto t2 = std::chrono::steady_clock::now();
        // The callback does nothing, but the request still asks for the read-back, so the gap
        // between the two times is what the screenshot adds.
        layer.RequestFrame([](const EAGLFrame&) {});
        s.context->PresentRenderbuffer(GL_RENDERBUFFER);
        auto t3 = std::chrono::steady_clock::now();
        shotSeconds += std::chrono::duration<double>(t1 - t0).count();
        presentSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    // Deleted once after the loop, so removing the file is never timed.
    remove(path.c_str());
    double n = static_cast<double>(state.iterations());
    state.counters["screenshot_ms"] = shotSeconds / n * 1e3;
    // Here 3 would mean that a screenshot takes three times as long as a present with read-back.
    state.counters["time_vs_readback"] = presentSeconds > 0 ? shotSeconds / presentSeconds : 0;
}
BENCHMARK(BM_HostScreenshotPNG750x1334)->Unit(benchmark::kMillisecond);
