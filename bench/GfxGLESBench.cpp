// The OpenGL ES back end on llvmpipe against hand-written GL doing the same work, in the same run:
// - a 1024 x 1024 RGBA32 texture uploaded through the checked upload path, against one glTexImage2D of
//   the same bytes (both finished with glFinish);
// - 1,000 draws with the same states each time and one changed colour uniform, through the state cache
//   and the program's value cache, against the minimal GL sequence for them. The GL calls per draw come
//   from a counting table wrapped around the driver's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return false; }

// A current llvmpipe context and a GLApi at OpenGL ES 3.0 for one benchmark.
struct MesaSetup
{
    std::shared_ptr<host::EAGLContext> context;
    GLApi api;
    bool ok = false;
    MesaSetup()
    {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LP_NUM_THREADS", "2", 0);
        if (!host::EAGLContext::Available())
            return;
        context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
        if (!context || !host::EAGLContext::SetCurrentContext(context))
            return;
        ConsoleHook previous = GetConsoleHook();
        SetConsoleHook(&Quiet);
        uint32_t level = kGLES30;
        ok = GLApiInit(api, level);
        SetConsoleHook(previous);
    }
    ~MesaSetup()
    {
        SetCurrentGLApi(nullptr);
        host::EAGLContext::SetCurrentContext(nullptr);
    }
};

void BM_GfxGLESTextureUpload(benchmark::State& state)
{
    MesaSetup mesa;
    if (!mesa.ok)
    {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    constexpr int32_t kSize = 1024;
    std::vector<uint8_t> pixels(static_cast<size_t>(kSize) * kSize * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    TextureMapGLES textures(mesa.api);
    GLuint reference = 0;
    mesa.api.gl.glGenTextures(1, &reference);
    double deviceSeconds = 0, referenceSeconds = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        textures.UploadTexture(1, 2, kTexFormatRGBA32, pixels.data(), pixels.size(), kSize, kSize, 1, 1, false);
        mesa.api.gl.glFinish();
        auto t1 = std::chrono::steady_clock::now();
        mesa.api.BindTexture(0, reference, GL_TEXTURE_2D);
        mesa.api.gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        mesa.api.gl.glFinish();
        auto t2 = std::chrono::steady_clock::now();
        deviceSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_vs_glTexImage2D"] = deviceSeconds > 0 ? referenceSeconds / deviceSeconds : 0;
    GLuint name = reference;
    DeleteGLTexture(mesa.api, name);
}
BENCHMARK(BM_GfxGLESTextureUpload)->Unit(benchmark::kMillisecond);

// Every entry of the table counted on its way to the driver.
int64_t s_GLCalls = 0;
GLFunctions s_Real;
template <auto Member, typename F>
struct Counted;
template <auto Member, typename R, typename... A>
struct Counted<Member, R (*)(A...)>
{
    static R Call(A... args)
    {
        ++s_GLCalls;
        return (s_Real.*Member)(args...);
    }
};
void CountCalls(GLApi& api)
{
    s_Real = api.gl;
#define GL_CORE(name, needed) \
    if (api.gl.name)          \
        api.gl.name = &Counted<&GLFunctions::name, decltype(GLFunctions::name)>::Call;
#define GL_EXT(name, type, needed) GL_CORE(name, needed)
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
}

const char* const kProgram = "#version 300 es\nuniform highp vec4 _Color;\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                             "void main() { gl_Position = _glesVertex; }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\n"
                             "void main() { c = _Color; }\n#endif\n";

void BM_GfxGLESDraws(benchmark::State& state)
{
    MesaSetup mesa;
    if (!mesa.ok)
    {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    GLApi& api = mesa.api;
    constexpr int32_t kDraws = 1000;
    GLuint renderbuffer = 0, framebuffer = 0, vertices = 0;
    api.gl.glGenRenderbuffers(1, &renderbuffer);
    api.gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    api.gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    api.gl.glGenFramebuffers(1, &framebuffer);
    api.BindFramebuffer(0, framebuffer);
    api.gl.glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    api.gl.glViewport(0, 0, 4, 4);
    static const float kTriangle[12] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
    api.gl.glGenBuffers(1, &vertices);
    api.BindBuffer(kGLBufferArray, vertices);
    api.gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kTriangle), kTriangle, GL_STATIC_DRAW);
    api.gl.glEnableVertexAttribArray(0);
    api.gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    GlslProgramGLES program(api);
    if (!program.Create(kProgram))
    {
        state.SkipWithError("the program did not build");
        return;
    }
    const int32_t color = program.FindUniform("_Color");
    const GLint location = program.GetUniforms()[static_cast<size_t>(color)].location;
    GLStencilState stencil = {};
    stencil.frontFunc = stencil.backFunc = GL_ALWAYS;
    stencil.frontPass = stencil.frontFail = stencil.frontZFail = GL_KEEP;
    stencil.backPass = stencil.backFail = stencil.backZFail = GL_KEEP;
    stencil.source[1] = stencil.source[2] = 0xFF;
    auto deviceFrame = [&](int32_t frame) {
        for (int32_t i = 0; i < kDraws; ++i)
        {
            api.Disable(kGLCapBlend);
            api.Disable(kGLCapDepthTest);
            api.SetCullMode(0);
            api.ApplyStencil(&stencil, 0);
            api.BindBuffer(kGLBufferArray, vertices);
            program.Bind();
            const float value[4] = {static_cast<float>(i) / kDraws, static_cast<float>(frame & 1), 0, 1};
            program.SetValues(color, value, 1);
            api.DrawArrays(kPrimitiveTriangles, 0, 3, 1);
        }
    };
    // The reference knows its states never change: one program bind, then a uniform and a draw each.
    auto referenceFrame = [&](int32_t frame) {
        s_Real.glUseProgram(program.GetProgram());
        for (int32_t i = 0; i < kDraws; ++i)
        {
            const float value[4] = {static_cast<float>(i) / kDraws, static_cast<float>(frame & 1), 0, 1};
            s_Real.glUniform4fv(location, 1, value);
            s_Real.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    };
    CountCalls(api);
    deviceFrame(0);
    s_GLCalls = 0;
    deviceFrame(1);
    const double callsPerDraw = static_cast<double>(s_GLCalls) / kDraws;
    double deviceSeconds = 0, referenceSeconds = 0;
    int32_t frame = 0;
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        deviceFrame(frame);
        api.gl.glFinish();
        auto t1 = std::chrono::steady_clock::now();
        referenceFrame(frame);
        s_Real.glFinish();
        auto t2 = std::chrono::steady_clock::now();
        ++frame;
        deviceSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_vs_hand_written_gl"] = deviceSeconds > 0 ? referenceSeconds / deviceSeconds : 0;
    state.counters["gl_calls_per_draw"] = callsPerDraw;
    api.gl = s_Real;
    api.gl.glDeleteBuffers(1, &vertices);
    api.gl.glDeleteFramebuffers(1, &framebuffer);
    api.gl.glDeleteRenderbuffers(1, &renderbuffer);
}
BENCHMARK(BM_GfxGLESDraws)->Unit(benchmark::kMillisecond);
} // namespace
