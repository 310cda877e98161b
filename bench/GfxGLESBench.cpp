// The OpenGL ES back end on llvmpipe against hand-written GL doing the same work, in the same run:
// - a 1024 x 1024 RGBA32 texture uploaded through the checked upload path, against one glTexImage2D of
//   the same bytes (both finished with glFinish);
// - 1,000 draws through the device with the same state objects each time and one changed colour in a
//   per-draw property sheet, against the minimal GL sequence for them. The GL calls per draw come
//   from a counting table wrapped around the driver's;
// - the same frame through the threaded device client with the device on its render thread, against the
//   device called directly: the main thread's time recording it (record_vs_direct, goal <= 1.1: the
//   threaded road adds at most a tenth to the main thread's part of the frame) and the whole frame until
//   the render thread has finished it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// Answers false to every message. It is installed only around the GL and device start-up, and the
// hook it replaced is put back straight after.
bool Quiet(int32_t, const char*, va_list) { return false; }

// A current llvmpipe context and a GLApi at OpenGL ES 3.0 for one benchmark.
struct MesaSetup
{
    // Shared, because the threaded benchmark keeps a second reference for handing the context
    // between threads.
    std::shared_ptr<host::EAGLContext> context;
    GLApi api;
    // Becomes true only when GLApiInit succeeds. Each early return in the constructor leaves it
    // false, so callers check it before they touch the api.
    bool ok = false;
    // Leaves the new context current on the constructing thread. A benchmark declares this object
    // first, so it is destroyed last and the context outlives the local objects that still hold GL
    // names.
    MesaSetup()
    {
        ExecuteRuntimeInitializations(); // the graphics caps the GL set-up fills
        // The last argument 0 keeps a value already in the environment. Both variables are set
        // before the first EGL call here, so that Mesa finds them when it starts: surfaceless
        // needs no window system, and llvmpipe gets two threads.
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
    // Clears the current api pointer before the context is let go, so the pointer does not outlast
    // the table inside this object. It also runs after a failed set-up.
    ~MesaSetup()
    {
        SetCurrentGLApi(nullptr);
        host::EAGLContext::SetCurrentContext(nullptr);
    }
};

// Uploads the same 4 MB twice per iteration, once through TextureMapGLES and once with plain GL,
// each into one texture that is reused throughout.
void BM_GfxGLESTextureUpload(benchmark::State& state)
{
    MesaSetup mesa;
    if (!mesa.ok)
    {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    constexpr int32_t kSize = 1024;
    // The cast comes first so the product is computed in size_t: 1024 * 1024 * 4 = 4,194,304
    // bytes.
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
        // Waiting inside the timed span charges each upload to its own side; without it, work the
        // driver had put off could land in the other side's time.
        mesa.api.gl.glFinish();
        auto t1 = std::chrono::steady_clock::now();
        mesa.api.BindTexture(0, reference, GL_TEXTURE_2D);
        mesa.api.gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        mesa.api.gl.glFinish();
        auto t2 = std::chrono::steady_clock::now();
        deviceSeconds += std::chrono::duration<double>(t1 - t0).count();
        referenceSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Reference over device, so higher is better: 4 ms for glTexImage2D against 5 ms through the
    // upload path gives 0.8.
    state.counters["ratio_vs_glTexImage2D"] = deviceSeconds > 0 ? referenceSeconds / deviceSeconds : 0;
    // This texture was generated with the raw entry point, outside the texture map, so it is
    // deleted by hand while the context is still current.
    GLuint name = reference;
    DeleteGLTexture(mesa.api, name);
}
BENCHMARK(BM_GfxGLESTextureUpload)->Unit(benchmark::kMillisecond);

// Every entry of the table counted on its way to the driver.
int64_t s_GLCalls = 0;
// The driver's table as it was before counting. The wrappers forward to it, and the reference
// frame calls it directly, so its calls are neither counted nor slowed.
GLFunctions s_Real;
// Only declared: the specialisation below takes the function pointer type apart into its result
// and arguments.
template <auto Member, typename F>
struct Counted;
// A GL entry is a bare function pointer with no room for state, so each entry needs a function of
// its own. The member pointer in the template arguments tells Call which entry of s_Real to
// forward to.
template <auto Member, typename R, typename... A>
struct Counted<Member, R (*)(A...)>
{
    static R Call(A... args)
    {
        // A plain increment, so the counting table suits only a device whose GL calls come from
        // one thread.
        ++s_GLCalls;
        return (s_Real.*Member)(args...);
    }
};
// Swaps each entry of the table for its counting wrapper. The copy into s_Real has to come first,
// and the table must not be wrapped already, or a wrapper would forward to itself without end.
void CountCalls(GLApi& api)
{
    s_Real = api.gl;
// An entry the driver did not supply stays null, so a test for a missing function gives the same
// answer as before. Extension entries go through the same macro with their type dropped.
#define GL_CORE(name, needed) \
    if (api.gl.name)          \
        api.gl.name = &Counted<&GLFunctions::name, decltype(GLFunctions::name)>::Call;
#define GL_EXT(name, type, needed) GL_CORE(name, needed)
#include "Runtime/GfxDevice/opengles/GLEntryPoints.def"
#undef GL_CORE
#undef GL_EXT
}

// Both stages share one text, each in its own #ifdef. The position passes through unchanged, so
// vertices are given in clip space, and the colour uniform is the only value that varies between
// draws.
const char* const kProgram = "#version 300 es\nuniform highp vec4 _Color;\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                             "void main() { gl_Position = _glesVertex; }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\n"
                             "void main() { c = _Color; }\n#endif\n";

// Sets up one device and one program, counts the GL calls of a warmed-up frame, then times a
// device frame and a reference frame in turn. Everything runs on one thread.
void BM_GfxGLESDraws(benchmark::State& state)
{
    MesaSetup mesa;
    if (!mesa.ok)
    {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    constexpr int32_t kDraws = 1000;
    ResetGraphicsCaps();
    // Declared after mesa, so it is destroyed before it, while the context is still current.
    GfxDeviceGLES device(11);
    {
        ConsoleHook previous = GetConsoleHook();
        SetConsoleHook(&Quiet);
        const bool started = device.Init();
        SetConsoleHook(previous);
        if (!started)
        {
            state.SkipWithError("the device did not start");
            return;
        }
    }
    SetGfxDevice(&device);
    SetRenderThreadGfxDevice(&device);
    GLApi& api = device.GetApi();
    // The target is tiny, so a draw fills few pixels and the time goes mostly into the calls being
    // measured.
    RenderSurfaceBase* target = device.CreateRenderColorSurface(device.CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    device.SetRenderTargets(MakeSingleTargetSetup(target, nullptr));

    const std::string text = kProgram;
    CreateGpuProgramOutput output;
    GpuProgram* program = device.CreateGpuProgram(kGpuProgramGLFirst + 2, ProgramSource{reinterpret_cast<const uint8_t*>(text.data()), text.size()}, output);
    // All three are checked because the parameters are dereferenced right below.
    if (!program || !program->IsSupported() || !output.parameters)
    {
        state.SkipWithError("the program did not build");
        return;
    }
    // The programs structure keeps a pointer to this copy, so it has to live as long as the frames
    // that draw with it.
    const GpuProgramParameters params = *output.parameters;
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    ShaderPropertySheet sheet;
    sheet.SetVector(color, Vector4f(0, 0, 0, 1), 0);
    ParameterValueStream values;
    // The colour is put in the sheet before this, so that a value exists to write. The stream must
    // be complete before its address and size are taken below, since a later write could move or
    // outgrow them.
    WriteValues(params, &sheet, nullptr, values, 0, nullptr, nullptr);
    ShaderPrograms programs = {};
    programs.programs[kShaderVertex] = program;
    programs.parameters[kShaderVertex] = &params;
    programs.parameterValues[kShaderVertex] = values.Data();
    programs.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(values.Size());
    device.SetShadersThreadable(programs);
    const GLint location = api.gl.glGetUniformLocation(static_cast<GlslProgramGLES*>(program)->GetProgram(), "_Color");

    // One triangle that covers the whole clip square: its long edge runs from (-1, 3) to (3, -1)
    // and passes exactly through the corner (1, 1). Each vertex is four floats, hence the stride
    // of 16 bytes.
    static const float kTriangle[12] = {-1, -1, 0, 1, -1, 3, 0, 1, 3, -1, 0, 1};
    GfxBuffer* vertices = device.CreateBuffer(GfxBufferDesc{sizeof(kTriangle), kGfxBufferVertex, 0, 16}, kTriangle, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 4};
    VertexDeclaration* declaration = device.GetVertexDeclaration(layout);
    const VertexStreamSource stream = {vertices, 16, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 3;
    GfxBlendStateDesc blendDesc = {};
    for (GfxBlendTargetDesc& t : blendDesc.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = 1;
    }
    const DeviceBlendState* blend = device.CreateBlendState(blendDesc);
    const DeviceDepthState* depth = device.CreateDepthState({0, 8});
    const DeviceRasterState* raster = device.CreateRasterState({0, 0.0f, 0.0f, 1, {}});
    GfxStencilStateDesc stencilDesc = {};
    stencilDesc.readMask = stencilDesc.writeMask = 0xFF;
    const DeviceStencilState* stencil = device.CreateStencilState(stencilDesc);

    // Sets the same four states before every draw, so the device's handling of unchanged state is
    // part of the cost. Only the colour changes: draw 250 has red 0.25, and green flips between 0
    // and 1 from frame to frame, so no draw repeats the colour of the one before.
    auto deviceFrame = [&](int32_t frame) {
        for (int32_t i = 0; i < kDraws; ++i)
        {
            device.SetBlendState(blend);
            device.SetDepthState(depth);
            device.SetRasterState(raster);
            device.SetStencilState(stencil, 0);
            sheet.SetVector(color, Vector4f(static_cast<float>(i) / kDraws, static_cast<float>(frame & 1), 0, 1), 0);
            device.SetShaderPropertiesCopied(sheet);
            device.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
        }
    };
    // The reference knows its states never change: one program bind, then a uniform and a draw each.
    auto referenceFrame = [&](int32_t frame) {
        // Only the program is bound here. Vertex input, target and render states are those the
        // device frame left behind, so this frame has to run after a device frame.
        s_Real.glUseProgram(static_cast<GlslProgramGLES*>(program)->GetProgram());
        for (int32_t i = 0; i < kDraws; ++i)
        {
            const float value[4] = {static_cast<float>(i) / kDraws, static_cast<float>(frame & 1), 0, 1};
            s_Real.glUniform4fv(location, 1, value);
            s_Real.glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    };
    // The first counted frame only settles the state; the counter is then zeroed and the second
    // frame gives the steady figure. 3,000 calls in that frame would read as 3 per draw.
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
        // Each side finishes its own GL work inside its span, as in the upload benchmark. The
        // device still goes through the counting table here, so its time includes the small cost
        // of counting.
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
    // The driver's own entries go back before the clean-up, so the device releases its objects
    // through them.
    api.gl = s_Real;
    device.DeleteBuffer(vertices);
    device.DestroyGpuProgram(program);
    // The device leaves the render target before the target is destroyed.
    device.SetBackBufferActive();
    device.DestroyRenderSurface(target);
    // The device is a local about to go out of scope, so the global pointers to it are cleared
    // first.
    SetGfxDevice(nullptr);
    SetRenderThreadGfxDevice(nullptr);
}
BENCHMARK(BM_GfxGLESDraws)->Unit(benchmark::kMillisecond);
// One device's objects for the draw frame: made through the device that will draw with them.
struct DrawFrameObjects
{
    GpuProgram* program = nullptr;
    GpuProgramParameters params;
    ParameterValueStream values;
    // Holds pointers into params and values of this same object, so an object that has been made
    // must stay where it is: a copy would still point into the first one.
    ShaderPrograms programs = {};
    GfxBuffer* vertices = nullptr;
    VertexDeclaration* declaration = nullptr;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;

    // Evaluates the program's parameters from the sheet as it stands at the call, so the colour
    // must be set beforehand. On false the program may still be set, which Release copes with.
    bool Make(GfxDevice& device, const ShaderPropertySheet& sheet)
    {
        const std::string text = kProgram;
        CreateGpuProgramOutput output;
        program = device.CreateGpuProgram(kGpuProgramGLFirst + 2, ProgramSource{reinterpret_cast<const uint8_t*>(text.data()), text.size()}, output);
        if (!program || !program->IsSupported() || !output.parameters)
            return false;
        params = *output.parameters;
        WriteValues(params, &sheet, nullptr, values, 0, nullptr, nullptr);
        programs.programs[kShaderVertex] = program;
        programs.parameters[kShaderVertex] = &params;
        programs.parameterValues[kShaderVertex] = values.Data();
        programs.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(values.Size());
        static const float kTriangle[12] = {-1, -1, 0, 1, -1, 3, 0, 1, 3, -1, 0, 1};
        vertices = device.CreateBuffer(GfxBufferDesc{sizeof(kTriangle), kGfxBufferVertex, 0, 16}, kTriangle, 0);
        VertexChannelsInfo layout = {};
        layout.channels[0] = {0, 0, 0, 4};
        declaration = device.GetVertexDeclaration(layout);
        GfxBlendStateDesc blendDesc = {};
        for (GfxBlendTargetDesc& t : blendDesc.targets)
        {
            t.writeMask = 15;
            t.srcColor = t.srcAlpha = 1;
        }
        blend = device.CreateBlendState(blendDesc);
        depth = device.CreateDepthState({0, 8});
        raster = device.CreateRasterState({0, 0.0f, 0.0f, 1, {}});
        GfxStencilStateDesc stencilDesc = {};
        stencilDesc.readMask = stencilDesc.writeMask = 0xFF;
        stencil = device.CreateStencilState(stencilDesc);
        return true;
    }
    // Tests each pointer, so it also works after a Make that stopped early. The device has to be
    // the one given to Make.
    void Release(GfxDevice& device)
    {
        if (vertices)
            device.DeleteBuffer(vertices);
        if (program)
            device.DestroyGpuProgram(program);
    }
};

// Global because the context hook is a plain function pointer and cannot carry the context along.
std::shared_ptr<host::EAGLContext> s_HandedContext;
// Acts on the calling thread. A context can be current on only one thread at a time, so the thread
// giving it up has to call this with false before the other calls it with true.
void HandOverContext(bool makeCurrent) { host::EAGLContext::SetCurrentContext(makeCurrent ? s_HandedContext : nullptr); }

// Draws the same frame directly on the GLES device and through the client, whose render thread
// replays it onto that same device. Since both roads share one context, it passes between the
// threads around every direct frame.
void BM_GfxClientOverGLESFrame(benchmark::State& state)
{
    MesaSetup mesa;
    if (!mesa.ok)
    {
        state.SkipWithError("no OpenGL ES context");
        return;
    }
    constexpr int32_t kDraws = 1000;
    ResetGraphicsCaps();
    s_HandedContext = mesa.context;
    // Installed before the device and the client exist, so it is there for every later change of
    // thread.
    SetGLThreadContextHook(&HandOverContext);
    // Allocated on the heap, unlike in the benchmark above, because the client takes it over and
    // its worker destroys it.
    GfxDeviceGLES* real = OrvixNew<GfxDeviceGLES>(kMemGfxDevice, 11);
    {
        ConsoleHook previous = GetConsoleHook();
        SetConsoleHook(&Quiet);
        const bool started = real->Init();
        SetConsoleHook(previous);
        if (!started)
        {
            // No client holds the device yet, so it is deleted here directly.
            OrvixDelete(real, kMemGfxDevice);
            SetGLThreadContextHook(nullptr);
            state.SkipWithError("the device did not start");
            return;
        }
    }
    SetGfxDevice(real);
    SetRenderThreadGfxDevice(real);
    RenderSurfaceBase* target = real->CreateRenderColorSurface(real->CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    real->SetRenderTargets(MakeSingleTargetSetup(target, nullptr));
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    ShaderPropertySheet sheet;
    sheet.SetVector(color, Vector4f(0, 0, 0, 1), 0);
    DrawFrameObjects direct;
    // A failure is only remembered, not returned on, so that the client is still made and the
    // shared clean-up at the end runs in one order for every outcome.
    const bool directMade = direct.Make(*real, sheet);

    // The frame as a caller draws it: programs once, then states, one changed colour and a draw each.
    auto frame = [&](GfxDevice& device, DrawFrameObjects& objects, bool throughClient, int32_t number) {
        // The client takes the programs with the property sheet, while the direct road hands over
        // the parameter values that Make already evaluated.
        if (throughClient)
            device.SetShadersMainThread(objects.programs, &sheet, nullptr);
        else
            static_cast<GfxDeviceGLES&>(device).SetShadersThreadable(objects.programs);
        const VertexStreamSource stream = {objects.vertices, 16, 0};
        DrawBuffersRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 3;
        for (int32_t i = 0; i < kDraws; ++i)
        {
            device.SetBlendState(objects.blend);
            device.SetDepthState(objects.depth);
            device.SetRasterState(objects.raster);
            device.SetStencilState(objects.stencil, 0);
            // The sheet is shared by all draws and overwritten for the next one, so a device must
            // have taken its values by the time SetShaderPropertiesCopied returns.
            sheet.SetVector(color, Vector4f(static_cast<float>(i) / kDraws, static_cast<float>(number & 1), 0, 1), 0);
            device.SetShaderPropertiesCopied(sheet);
            device.DrawBuffers(nullptr, &stream, 1, &range, 1, objects.declaration, 1);
        }
    };

    // The direct road before any render thread exists, as a player without one draws: the paired runs below
    // hand the context over between the roads, and this shows what that costs the direct road.
    double aloneSeconds = 0;
    constexpr int32_t kAloneFrames = 5;
    if (directMade)
    {
        // Frame 0 warms up outside the timing; frames 1 to 5 are then timed, each up to the end of
        // its rendering.
        frame(*real, direct, false, 0);
        real->FinishRendering();
        for (int32_t i = 1; i <= kAloneFrames; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            frame(*real, direct, false, i);
            real->FinishRendering();
            aloneSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }

    // The mode is switched before the client is made, and the device attached before the worker
    // starts. From then on the main thread uses the real device only between
    // AcquireThreadOwnership and ReleaseThreadOwnership.
    SetGfxThreadingMode(kGfxThreadingModeThreaded);
    GfxDeviceClient* client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, kMemGfxDevice, 0u, 0x800000u);
    client->AttachRealDevice(real);
    client->StartWorkerThread();
    SetGfxDevice(client);
    DrawFrameObjects threaded;
    const bool threadedMade = threaded.Make(*client, sheet);

    double directSeconds = 0, recordSeconds = 0, threadedSeconds = 0;
    if (!directMade || !threadedMade)
        state.SkipWithError("the program did not build");
    else
    {
        // Both roads warm up once: the driver compiles its variants at the first draws.
        client->AcquireThreadOwnership();
        frame(*real, direct, false, 0);
        real->FinishRendering();
        client->ReleaseThreadOwnership();
        frame(*client, threaded, true, 0);
        client->FinishRendering();
    }
    int32_t number = 1;
    for (auto _ : state)
    {
        if (!directMade || !threadedMade)
            break;
        // The main thread takes the context for the direct road (outside the timing) and hands it back.
        client->AcquireThreadOwnership();
        // The global device follows the road about to draw, and is switched before the clock
        // starts.
        SetGfxDevice(real);
        const auto t0 = std::chrono::steady_clock::now();
        frame(*real, direct, false, number);
        real->FinishRendering();
        const auto t1 = std::chrono::steady_clock::now();
        client->ReleaseThreadOwnership();
        SetGfxDevice(client);
        // A fresh reading instead of t1, so that handing the context back counts for neither road.
        const auto t2 = std::chrono::steady_clock::now();
        frame(*client, threaded, true, number);
        // Splits the threaded road: t2 to t3 is the main thread's recording, t2 to t4 the whole
        // frame. If recording takes 300 us and the wait 500 us more, record_us gets 300 and
        // threaded_frame_us 800.
        const auto t3 = std::chrono::steady_clock::now();
        client->FinishRendering();
        const auto t4 = std::chrono::steady_clock::now();
        ++number;
        directSeconds += std::chrono::duration<double>(t1 - t0).count();
        recordSeconds += std::chrono::duration<double>(t3 - t2).count();
        threadedSeconds += std::chrono::duration<double>(t4 - t2).count();
    }
    // At least 1, so the divisions below hold even when the loop never ran.
    const double iterations = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["direct_us"] = directSeconds * 1e6 / iterations;
    // Divided by its own five frames, not by the iterations. It reads 0 when the direct objects
    // could not be made.
    state.counters["direct_alone_us"] = aloneSeconds * 1e6 / kAloneFrames;
    state.counters["record_us"] = recordSeconds * 1e6 / iterations;
    state.counters["threaded_frame_us"] = threadedSeconds * 1e6 / iterations;
    // Recording over direct, so lower is better here: 550 us recorded against 500 us direct gives
    // 1.1, just at the goal.
    state.counters["record_vs_direct"] = directSeconds > 0 ? recordSeconds / directSeconds : 0;
    state.counters["threaded_frame_vs_direct"] = directSeconds > 0 ? threadedSeconds / directSeconds : 0;
    // Released through the client that made them, while the worker still holds the context; the
    // direct objects follow once ownership is back on the main thread.
    threaded.Release(*client);
    // The main thread takes the context back to free what it made directly; the worker destroys the device.
    client->AcquireThreadOwnership();
    direct.Release(*real);
    real->SetBackBufferActive();
    real->DestroyRenderSurface(target);
    // Cleared before the client is deleted, so the global pointer never refers to a deleted
    // device.
    SetGfxDevice(nullptr);
    OrvixDelete(client, kMemGfxDevice);
    SetRenderThreadGfxDevice(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    // The hook and the context it hands over stay in place until the client and its worker are
    // gone, since a change of thread during the shutdown still needs them.
    SetGLThreadContextHook(nullptr);
    s_HandedContext.reset();
}
BENCHMARK(BM_GfxClientOverGLESFrame)->Unit(benchmark::kMillisecond);
} // namespace
