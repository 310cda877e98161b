#include "Host/GL/EAGL.h"
#include "Host/GL/DriverMutexGuard.h"
#include "Host/GL/GLThreadCheck.h"
#include "Host/GL/X11Window.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "Host/Platform/Capture.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";
const char* const kEAGLColorFormatRGB565 = "EAGLColorFormatRGB565";


namespace
{
struct EGLState
{
    bool tried = false;
    bool ok = false;
    std::string reason;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool surfaceless = false;
    std::string renderer;
};

std::mutex g_EGLMutex;
EGLState g_EGL;
uint64_t g_TotalPresents = 0;
uint64_t g_FirstPresentTime = 0;
EAGLLayer* g_LastPresented = nullptr;
std::vector<EAGLLayer*> g_Layers;

thread_local std::shared_ptr<EAGLContext> t_Current;

bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    size_t n = strlen(name);
    for (const char* p = list; (p = strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
            return true;
    return false;
}

// The display's start-up (loading the driver and its compiler) may run on a thread of its own while the
// application starts; whoever needs the display first waits for it.
std::mutex g_PrepareMutex;
std::thread g_Prepare;
std::atomic<bool> g_Preparing{false};

void JoinPrepare()
{
    if (!g_Preparing.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(g_PrepareMutex);
    if (g_Prepare.joinable())
        g_Prepare.join();
    g_Preparing.store(false, std::memory_order_release);
}

// The driver registers its static destructors with the exit handlers while it loads, so a handler of ours
// registered before the load runs after them, with the thread perhaps still inside the driver. A thread's
// own thread_local objects are destroyed before any exit handler runs when it calls exit or returns from
// main; this one, on the thread that started the preparation, makes each of its exits wait for it first.
struct PrepareJoinAtExit
{
    bool armed = false;
    ~PrepareJoinAtExit()
    {
        if (armed)
            JoinPrepare();
    }
};
thread_local PrepareJoinAtExit t_PrepareJoinAtExit;

// The software driver (llvmpipe) rasterizes on threads of its own, and there the thread that recycles a
// finished scene, or answers a sync poll, can free the scene's fence while a rasterizer thread is still inside
// the fence's signal (counted done, not yet through its broadcast and unlock): the late writes then land in a
// freed block, which later corrupts the C heap or leaves a draw waiting forever. The driver mutex guard
// (DriverMutexGuard.h) makes the free wait for the signaller, so the driver keeps the thread count the user or
// a script sets, or its own default. Where the guard is not there or not reached (the sanitizer builds,
// whose runtimes intercept the pthread functions; an executable that does not export it; a software driver
// other than the one it is reasoned for) the driver rasterizes on the calling thread, where the signal ends
// before anyone can see the fence done. The driver reads the setting once, when the display is initialised;
// a background start sets it before its thread exists.
std::atomic<bool> g_RasterizerThreadsGuarded{false};

void ChooseRasterizerThreads()
{
    bool guarded = DriverMutexGuardInterposed() && !ExpectedSoftwareDriverPath().empty();
    g_RasterizerThreadsGuarded.store(guarded, std::memory_order_relaxed);
    if (guarded)
        return;
    const char* threads = getenv("LP_NUM_THREADS");
    if (threads == nullptr || strcmp(threads, "0") != 0)
        setenv("LP_NUM_THREADS", "0", 1);
}

EGLState& InitEGLOnce()
{
    std::lock_guard<std::mutex> lock(g_EGLMutex);
    EGLState& s = g_EGL;
    if (s.tried)
        return s;
    s.tried = true;
    ChooseRasterizerThreads();
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
    {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    EGLint major = 0, minor = 0;
    if (s.display == EGL_NO_DISPLAY || !eglInitialize(s.display, &major, &minor))
    {
        s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (s.display == EGL_NO_DISPLAY || !eglInitialize(s.display, &major, &minor))
        {
            s.reason = "no EGL display could be initialised";
            return s;
        }
    }
    // The driver is loaded now, and its rasterizer threads start with the first context.
    if (g_RasterizerThreadsGuarded.load(std::memory_order_relaxed))
        GuardSoftwareDriver();
    if (!eglBindAPI(EGL_OPENGL_ES_API))
    {
        s.reason = "EGL has no OpenGL ES API";
        return s;
    }
    s.surfaceless = HasExtension(eglQueryString(s.display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(s.display, attributes, &s.config, 1, &count) || count < 1)
    {
        s.reason = "EGL offers no RGBA8 OpenGL ES configuration";
        return s;
    }
    s.ok = true;
    return s;
}

EGLState& InitEGL()
{
    JoinPrepare();
    return InitEGLOnce();
}

// Attaches a renderbuffer to the context's read framebuffer for a read-back, keeping the previous read binding
// for `DetachReadSource`; false when the attachment cannot be read.
bool AttachReadSource(unsigned& framebuffer, unsigned renderbuffer, GLint& previous)
{
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    if (!framebuffer)
        glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    return glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void DetachReadSource(GLint previous)
{
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}
} // namespace

EAGLSharegroup::~EAGLSharegroup()
{
    // Layers may outlive the group that backed them; they must not reach back into it.
    for (auto& d : m_Drawables)
        d.second->m_Sharegroup = nullptr;
}

void EAGLContext::PrepareInBackground()
{
    std::lock_guard<std::mutex> lock(g_PrepareMutex);
    {
        std::lock_guard<std::mutex> state(g_EGLMutex);
        if (g_EGL.tried || g_Prepare.joinable())
            return;
    }
    ChooseRasterizerThreads(); // here, before the preparing thread reads it
    t_PrepareJoinAtExit.armed = true;
    // An exit on another thread leaves this thread's objects alone; the handler still joins the thread
    // before `g_Prepare` is destroyed, which would end the process with the thread joinable.
    static const bool s_JoinAtExit = [] { return std::atexit(JoinPrepare) == 0; }();
    (void)s_JoinAtExit;
    g_Prepare = std::thread([] {
        pthread_setname_np(pthread_self(), "EGLPrepare");
        InitEGLOnce();
    });
    g_Preparing.store(true, std::memory_order_release);
}

void EAGLContext::FinishPreparing() { JoinPrepare(); }

bool EAGLContext::Available(std::string* reason)
{
    EGLState& s = InitEGL();
    if (!s.ok && reason)
        *reason = s.reason;
    return s.ok;
}

void* EAGLContext::ExtensionFunction(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

std::string EAGLContext::RendererDescription()
{
    return g_EGL.renderer;
}

std::shared_ptr<EAGLContext> EAGLContext::Create(int api)
{
    return Create(api, nullptr);
}

std::shared_ptr<EAGLContext> EAGLContext::Create(int api, const std::shared_ptr<EAGLSharegroup>& sharegroup)
{
    EGLState& s = InitEGL();
    if (!s.ok)
    {
        Log(LogLevel::Error, "Could not create an OpenGL ES context: %s.", s.reason.c_str());
        return nullptr;
    }
    if (api != kEAGLRenderingAPIOpenGLES2 && api != kEAGLRenderingAPIOpenGLES3)
    {
        Log(LogLevel::Error, "OpenGL ES API %d is not available.", api);
        return nullptr;
    }
    std::shared_ptr<EAGLSharegroup> group = sharegroup ? sharegroup : std::make_shared<EAGLSharegroup>();
    EGLContext share = group->m_Members.empty() ? EGL_NO_CONTEXT : static_cast<EGLContext>(group->m_Members.front());
    // API 3 takes the newest 3.x the driver has; API 2 a 2.0 context.
    EGLContext context = EGL_NO_CONTEXT;
    if (api == kEAGLRenderingAPIOpenGLES3)
    {
        for (int minor : {2, 1, 0})
        {
            const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, minor, EGL_NONE};
            context = eglCreateContext(s.display, s.config, share, attributes);
            if (context != EGL_NO_CONTEXT)
                break;
        }
    }
    else
    {
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context = eglCreateContext(s.display, s.config, share, attributes);
    }
    if (context == EGL_NO_CONTEXT)
    {
        Log(LogLevel::Error, "Could not create an OpenGL ES %d context (EGL error 0x%x).", api, eglGetError());
        return nullptr;
    }
    std::shared_ptr<EAGLContext> result(new EAGLContext);
    result->m_API = api;
    result->m_Context = context;
    result->m_Sharegroup = group;
    group->m_Members.push_back(context);
    if (!s.surfaceless)
    {
        const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        result->m_Surface = eglCreatePbufferSurface(s.display, s.config, attributes);
        if (result->m_Surface == EGL_NO_SURFACE)
        {
            Log(LogLevel::Error, "Could not create the 1x1 surface an OpenGL ES context needs here (EGL error 0x%x).", eglGetError());
            return nullptr;
        }
    }
    return result;
}

EAGLContext::~EAGLContext()
{
    EGLState& s = g_EGL;
    if (m_ReadFramebuffer && t_Current.get() == this)
    {
        GLCallScope scope("glDeleteFramebuffers");
        glDeleteFramebuffers(1, &m_ReadFramebuffer);
    }
    if (eglGetCurrentContext() == m_Context)
        eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // Shared objects live while any member does; later members share with a live one.
    if (m_Sharegroup)
    {
        auto& members = m_Sharegroup->m_Members;
        members.erase(std::remove(members.begin(), members.end(), m_Context), members.end());
    }
    if (m_Context)
        eglDestroyContext(s.display, static_cast<EGLContext>(m_Context));
    if (m_Surface)
        eglDestroySurface(s.display, static_cast<EGLSurface>(m_Surface));
}

bool EAGLContext::SetCurrentContext(const std::shared_ptr<EAGLContext>& context)
{
    EGLState& s = InitEGL();
    if (!s.ok)
        return !context;
    if (!context)
    {
        eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_Current.reset();
        return true;
    }
    EGLSurface surface = context->m_Surface ? static_cast<EGLSurface>(context->m_Surface) : EGL_NO_SURFACE;
    if (!eglMakeCurrent(s.display, surface, surface, static_cast<EGLContext>(context->m_Context)))
    {
        EGLint error = eglGetError();
        if (error == EGL_BAD_ACCESS)
            Log(LogLevel::Error, "The OpenGL ES context is current on another thread and cannot be made current here.");
        else
            Log(LogLevel::Error, "Could not make the OpenGL ES context current (EGL error 0x%x).", error);
        return false;
    }
    t_Current = context;
    if (g_EGL.renderer.empty())
    {
        GLCallScope scope("glGetString");
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::lock_guard<std::mutex> lock(g_EGLMutex);
        g_EGL.renderer = std::string(version ? version : "?") + " on " + (renderer ? renderer : "?");
    }
    return true;
}

std::shared_ptr<EAGLContext> EAGLContext::CurrentContext()
{
    return t_Current;
}

bool EAGLContext::HasCurrentContext() { return t_Current != nullptr; }

bool EAGLContext::RenderbufferStorage(unsigned target, EAGLLayer* drawable)
{
    if (t_Current.get() != this)
    {
        Log(LogLevel::Error, "Drawable storage needs its context to be current.");
        return false;
    }
    if (target != GL_RENDERBUFFER)
    {
        Log(LogLevel::Error, "Drawable storage goes only to GL_RENDERBUFFER, not 0x%x.", target);
        return false;
    }
    GLCallScope scope("RenderbufferStorage");
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    if (!bound)
    {
        Log(LogLevel::Error, "No renderbuffer is bound to receive the drawable's storage.");
        return false;
    }
    auto& drawables = m_Sharegroup->m_Drawables;
    unsigned name = static_cast<unsigned>(bound);
    // Whatever layer this renderbuffer had goes first; a layer has one renderbuffer at a time.
    for (auto it = drawables.begin(); it != drawables.end();)
    {
        if (it->first == name || it->second == drawable)
        {
            it->second->m_Sharegroup = nullptr;
            it = drawables.erase(it);
        }
        else
            ++it;
    }
    if (!drawable)
    {
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 0, 0);
        return true;
    }
    Size size = drawable->PixelSize();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (size.width < 1 || size.height < 1 || size.width > maxSize || size.height > maxSize)
    {
        Log(LogLevel::Error, "The layer's drawable size %gx%g cannot back a renderbuffer.", size.width, size.height);
        return false;
    }
    GLenum format = drawable->ColorFormat() == kEAGLColorFormatRGB565 ? GL_RGB565 : GL_RGBA8;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, format, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        Log(LogLevel::Error, "Could not give the renderbuffer the drawable's storage (GL error 0x%x).", error);
        return false;
    }
    drawable->m_Width = static_cast<int>(size.width);
    drawable->m_Height = static_cast<int>(size.height);
    drawable->m_Sharegroup = m_Sharegroup.get();
    drawables.emplace_back(name, drawable);
    return true;
}

bool EAGLContext::PresentRenderbuffer(unsigned target)
{
    if (t_Current.get() != this || target != GL_RENDERBUFFER)
    {
        Log(LogLevel::Error, "Presenting needs the context current and the GL_RENDERBUFFER target.");
        return false;
    }
    GLCallScope scope("PresentRenderbuffer");
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    EAGLLayer* layer = nullptr;
    for (auto& d : m_Sharegroup->m_Drawables)
        if (d.first == static_cast<unsigned>(bound))
            layer = d.second;
    if (!layer)
    {
        Log(LogLevel::Error, "The bound renderbuffer has no drawable to present.");
        return false;
    }
    ++layer->m_PresentCount;
    ++g_TotalPresents;
    g_LastPresented = layer;
    // The window reads the frame into memory the server shares; only a wanted copy of the pixels (or a
    // window without shared memory) takes the read-back in the layer's layout.
    const bool shown = layer->m_Window && ReadIntoWindow(*layer, static_cast<unsigned>(bound));
    bool result = true;
    if (!layer->m_Screenshots.empty() || !layer->m_FrameRequests.empty() || (layer->m_Window && !shown))
        result = ReadBack(*layer, static_cast<unsigned>(bound), !shown);
    else if (!shown)
        glFlush();
    if (g_FirstPresentTime == 0)
        g_FirstPresentTime = SystemMonotonicNanoseconds();
    return result;
}

bool EAGLContext::ReadIntoWindow(EAGLLayer& layer, unsigned renderbuffer)
{
    EAGLLayer::X11Window& window = *layer.m_Window;
    // The window's layout comes straight from the driver only where it reads in B, G, R order and top row
    // first.
    static const bool readsWindowLayout = [] {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        return HasExtension(extensions, "GL_EXT_read_format_bgra") && HasExtension(extensions, "GL_ANGLE_pack_reverse_row_order");
    }();
    if (window.sharedFailed || !readsWindowLayout)
        return false;
    window.Pump();
    if (window.Lost())
        return true;
    window.Fit(layer.m_Width, layer.m_Height);
    uint8_t* pixels = window.SharedPixels();
    if (!pixels)
        return false;
    GLint previousRead = 0, previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    bool ok = AttachReadSource(m_ReadFramebuffer, renderbuffer, previousRead);
    if (ok)
    {
        while (glGetError() != GL_NO_ERROR)
        {
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_REVERSE_ROW_ORDER_ANGLE, GL_TRUE);
        glReadPixels(0, 0, window.width, window.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels);
        // A drawable format the driver cannot read that way (RGB565) takes the read-back from now on.
        if (glGetError() != GL_NO_ERROR)
            ok = false, window.sharedFailed = true;
        glPixelStorei(GL_PACK_REVERSE_ROW_ORDER_ANGLE, GL_FALSE);
        glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
    }
    DetachReadSource(previousRead);
    if (!ok)
        return false;
    window.PutShared();
    return true;
}

bool EAGLContext::ReadBack(EAGLLayer& layer, unsigned renderbuffer, bool showInWindow)
{
    // The layer's frame buffer is reused from present to present.
    EAGLFrame& frame = layer.m_Frame;
    frame.width = layer.m_Width;
    frame.height = layer.m_Height;
    frame.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
    GLint previousRead = 0, previousPack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousPack);
    bool ok = AttachReadSource(m_ReadFramebuffer, renderbuffer, previousRead);
    if (ok)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
        glPixelStorei(GL_PACK_ALIGNMENT, previousPack);
        // GL rows run bottom up; the frame's run top down.
        size_t row = static_cast<size_t>(frame.width) * 4;
        std::vector<uint8_t>& swap = layer.m_RowBuffer;
        swap.resize(row);
        for (int y = 0, z = frame.height - 1; y < z; ++y, --z)
        {
            uint8_t* a = &frame.rgba[static_cast<size_t>(y) * row];
            uint8_t* b = &frame.rgba[static_cast<size_t>(z) * row];
            memcpy(swap.data(), a, row);
            memcpy(a, b, row);
            memcpy(b, swap.data(), row);
        }
    }
    else
        Log(LogLevel::Error, "The presented renderbuffer cannot be read back.");
    DetachReadSource(previousRead);

    // The window first: whoever hears of a screenshot can find the same frame on screen.
    if (ok && showInWindow && layer.m_Window)
        layer.m_Window->Show(frame);
    auto screenshots = std::move(layer.m_Screenshots);
    auto requests = std::move(layer.m_FrameRequests);
    layer.m_Screenshots.clear();
    layer.m_FrameRequests.clear();
    for (auto& s : screenshots)
    {
        bool written = ok && WritePNG(s.first, frame.width, frame.height, frame.rgba.data());
        if (s.second)
            s.second(written);
    }
    if (ok)
    {
        for (auto& r : requests)
            r(frame);
    }
    return ok;
}

EAGLLayer::EAGLLayer()
{
    g_Layers.push_back(this);
    SetScreenshotProvider([](const std::string& path) {
        EAGLLayer* target = g_LastPresented ? g_LastPresented : (g_Layers.empty() ? nullptr : g_Layers.back());
        if (!target)
        {
            Log(LogLevel::Error, "No rendering surface can take the screenshot %s.", path.c_str());
            return false;
        }
        target->RequestScreenshot(path);
        return true;
    });
}

EAGLLayer::~EAGLLayer()
{
    g_Layers.erase(std::remove(g_Layers.begin(), g_Layers.end(), this), g_Layers.end());
    if (g_LastPresented == this)
        g_LastPresented = nullptr;
    if (m_Sharegroup)
    {
        auto& d = m_Sharegroup->m_Drawables;
        d.erase(std::remove_if(d.begin(), d.end(), [this](const auto& e) { return e.second == this; }), d.end());
    }
    for (auto& s : m_Screenshots)
        if (s.second)
            s.second(false);
    if (g_Layers.empty())
        SetScreenshotProvider(nullptr);
}

void EAGLLayer::SetDrawableProperties(bool retainedBacking, const std::string& colorFormat)
{
    m_RetainedBacking = retainedBacking;
    if (colorFormat == kEAGLColorFormatRGBA8 || colorFormat == kEAGLColorFormatRGB565)
        m_ColorFormat = colorFormat;
    else
        Log(LogLevel::Warning, "Unknown drawable colour format %s; keeping %s.", colorFormat.c_str(), m_ColorFormat.c_str());
}

void EAGLLayer::RequestScreenshot(const std::string& path, std::function<void(bool)> done)
{
    m_Screenshots.emplace_back(path, std::move(done));
}

void EAGLLayer::RequestFrame(std::function<void(const EAGLFrame&)> callback)
{
    m_FrameRequests.push_back(std::move(callback));
}

bool EAGLLayer::ShowInWindow(bool show)
{
    if (!show)
    {
        m_Window.reset();
        return true;
    }
    if (m_Window)
        return true;
    Size size = PixelSize();
    m_Window = X11Window::Open(*this, static_cast<int>(size.width), static_cast<int>(size.height));
    if (m_Window)
        m_Window->pointScale = ContentsScale() > 0 ? ContentsScale() : 1.0;
    return m_Window != nullptr;
}

bool EAGLLayer::WindowSharesMemory() const
{
    return m_Window && m_Window->sharedImage;
}

uint64_t EAGLLayer::TotalPresentCount()
{
    return g_TotalPresents;
}

uint64_t EAGLLayer::FirstPresentTime() { return g_FirstPresentTime; }

EAGLLayer* EAGLLayer::LastPresented()
{
    return g_LastPresented;
}
} // namespace host
