#pragma once
// Rendering contexts over EGL (OpenGL ES on Mesa, headless: surfaceless, or a 1×1 pbuffer where the
// display has no surfaceless contexts). A share group is the set of contexts that share objects; one
// context is current per thread. A layer's drawable storage is an ordinary renderbuffer of the layer's
// bounds × scale; presenting counts the frame and, when asked, reads it back to a PNG file or shows it in
// an X11 window.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/View.h"

namespace host
{
enum EAGLRenderingAPI : int
{
    kEAGLRenderingAPIOpenGLES1 = 1,
    kEAGLRenderingAPIOpenGLES2 = 2,
    kEAGLRenderingAPIOpenGLES3 = 3
};

extern const char* const kEAGLColorFormatRGBA8;
extern const char* const kEAGLColorFormatRGB565;

class EAGLContext;
class EAGLLayer;

class EAGLSharegroup
{
public:
    ~EAGLSharegroup();

private:
    friend class EAGLContext;
    friend class EAGLLayer;
    std::vector<void*> m_Members; // EGL contexts of the group; a new one shares with the first
    // Renderbuffer names whose storage is a layer's drawable (renderbuffers are shared objects).
    std::vector<std::pair<unsigned, EAGLLayer*>> m_Drawables;
};

class EAGLContext : public std::enable_shared_from_this<EAGLContext>
{
public:
    // Null (with a report) when the API is not available. Contexts made with a share group share its
    // objects; without one they start a new group.
    static std::shared_ptr<EAGLContext> Create(int api);
    static std::shared_ptr<EAGLContext> Create(int api, const std::shared_ptr<EAGLSharegroup>& sharegroup);
    ~EAGLContext();
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;

    int API() const { return m_API; }
    const std::shared_ptr<EAGLSharegroup>& Sharegroup() const { return m_Sharegroup; }

    // Per thread. False (with a report) when the context is current on another thread.
    static bool SetCurrentContext(const std::shared_ptr<EAGLContext>& context);
    static std::shared_ptr<EAGLContext> CurrentContext();
    // Whether this thread has a context current (no reference taken: cheap enough for every GL call).
    static bool HasCurrentContext();

    // Gives the renderbuffer bound to target (GL_RENDERBUFFER) the layer's storage: RGBA8 (or RGB565) at
    // the layer's pixel size. A null layer detaches the storage. This context must be current.
    bool RenderbufferStorage(unsigned target, EAGLLayer* drawable);
    // Presents the bound renderbuffer's layer. False when it has no layer.
    bool PresentRenderbuffer(unsigned target);

    // Starts the display's initialisation on a thread of its own, so that it runs beside the application's
    // start; the first call that needs the display waits for it, and so does every exit of the calling
    // thread (exit or the return from main) before the exit handlers run. Call it from the main thread
    // before the process has other threads that may end it.
    static void PrepareInBackground();
    // Waits for that thread: for an end of the process that first undoes what started (the thread
    // allocates through the global allocator the undoing takes apart).
    static void FinishPreparing();
    // Whether EGL works here at all, and why not when it does not.
    static bool Available(std::string* reason = nullptr);
    // The GL version and renderer strings (after the first context was made).
    static std::string RendererDescription();
    // An extension's entry point (null when the driver has none); the library exports only the core ones.
    static void* ExtensionFunction(const char* name);

private:
    EAGLContext() = default;
    bool ReadBack(EAGLLayer& layer, unsigned renderbuffer, bool showInWindow);
    // Reads the frame straight into the layer's window's shared image and shows it; false when the window
    // has none (the frame is then read back and sent through the connection).
    bool ReadIntoWindow(EAGLLayer& layer, unsigned renderbuffer);

    int m_API = 0;
    void* m_Context = nullptr;
    void* m_Surface = nullptr; // pbuffer when surfaceless is unavailable
    std::shared_ptr<EAGLSharegroup> m_Sharegroup;
    unsigned m_ReadFramebuffer = 0;
};

struct EAGLFrame
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; // top row first
};

class EAGLLayer : public Layer
{
public:
    EAGLLayer();
    ~EAGLLayer() override;

    bool RetainedBacking() const { return m_RetainedBacking; }
    const std::string& ColorFormat() const { return m_ColorFormat; }
    void SetDrawableProperties(bool retainedBacking, const std::string& colorFormat);

    uint64_t PresentCount() const { return m_PresentCount; }
    // The next present writes the frame to the PNG file (the callback gets whether it worked).
    void RequestScreenshot(const std::string& path, std::function<void(bool)> done = nullptr);
    // The next present hands the frame to the callback.
    void RequestFrame(std::function<void(const EAGLFrame&)> callback);
    // Every present shows the frame in an X11 window; false (with a report) without a display.
    bool ShowInWindow(bool show);
    // Whether the window's frames are read into memory it shares with the display's server.
    bool WindowSharesMemory() const;

    // Presents counted over all layers.
    static uint64_t TotalPresentCount();
    // The system's monotonic time in nanoseconds when the process's first present was shown (0 before).
    static uint64_t FirstPresentTime();
    // The layer presented last (the screenshot target of the automation script).
    static EAGLLayer* LastPresented();

private:
    friend class EAGLContext;
    friend class EAGLSharegroup;
    bool m_RetainedBacking = false;
    std::string m_ColorFormat = kEAGLColorFormatRGBA8;
    uint64_t m_PresentCount = 0;
    int m_Width = 0, m_Height = 0;
    std::vector<std::pair<std::string, std::function<void(bool)>>> m_Screenshots;
    std::vector<std::function<void(const EAGLFrame&)>> m_FrameRequests;
    struct X11Window;
    std::unique_ptr<X11Window> m_Window;
    EAGLSharegroup* m_Sharegroup = nullptr;
    EAGLFrame m_Frame;
    std::vector<uint8_t> m_RowBuffer;
};

// A PNG of RGBA pixels, top row first; false (with a report) when it cannot be written.
bool WritePNG(const std::string& path, int width, int height, const uint8_t* rgba);
bool ReadPNG(const std::string& path, EAGLFrame& frame);
} // namespace host
