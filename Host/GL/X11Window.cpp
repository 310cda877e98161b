// The optional on-screen view of presented frames. Mouse buttons become touches in the key window.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Host/GL/EAGL.h"
#include "Host/GL/X11Window.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Touch.h"

// After the host headers: the X11 headers define macros (Bool, None, Status) that would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace host
{
namespace
{
// Between frames (or while none come) the window's events are handled at the screen's refresh rate.
constexpr uint64_t kPumpInterval = 1000000000ull / kRefreshRate;

// Displays whose connection broke: nothing but closing is asked of them again.
std::vector<Display*> g_LostDisplays;

bool IsLost(Display* d) { return std::find(g_LostDisplays.begin(), g_LostDisplays.end(), d) != g_LostDisplays.end(); }

// Xlib's default handlers end the process; a failed request is reported instead.
int ReportXError(Display* d, XErrorEvent* e)
{
    char text[256] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    Log(LogLevel::Error, "The display refused request %d of the window: %s.", static_cast<int>(e->request_code), text);
    return 0;
}

// Set while a shared-memory segment is offered: a server that cannot map it refuses, which is no error.
bool g_AttachRefused = false;
int NoteRefusedAttach(Display*, XErrorEvent*)
{
    g_AttachRefused = true;
    return 0;
}

// Xlib's default prints and ends the process; the report comes from the exit handler below.
int IgnoreIOError(Display*) { return 0; }

// Returning from here keeps the process alive; the window stops using the display.
void NoteLostDisplay(Display* d, void*)
{
    if (!IsLost(d))
    {
        g_LostDisplays.push_back(d);
        Log(LogLevel::Error, "The connection to the display was lost; the window is gone.");
    }
}

void Terminate()
{
    RunLoop::Main().PerformBlock([] {
        if (Application* app = Application::Shared())
            app->SimulateTerminate();
    });
}
} // namespace

struct EAGLLayer::X11Window::PumpSource : RunLoopTimedSource
{
    X11Window* owner = nullptr;
    uint64_t next = 0;
    uint64_t NextFireTime() const override { return owner ? next : UINT64_MAX; }
    void Fire(uint64_t now) override
    {
        next = now + kPumpInterval;
        if (owner)
            owner->Pump();
    }
    uint32_t Modes() const override { return kRunLoopCommonModes; }
};

std::unique_ptr<EAGLLayer::X11Window> EAGLLayer::X11Window::Open(EAGLLayer& layer, int width, int height)
{
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
    {
        Log(LogLevel::Warning, "No display is set; frames are not shown in a window.");
        return nullptr;
    }
    static bool handlersSet = false;
    if (!handlersSet)
    {
        XSetErrorHandler(&ReportXError);
        XSetIOErrorHandler(&IgnoreIOError);
        handlersSet = true;
    }
    Display* display = XOpenDisplay(name);
    if (!display)
    {
        Log(LogLevel::Warning, "The display %s cannot be opened; frames are not shown in a window.", name);
        return nullptr;
    }
    XSetIOErrorExitHandler(display, &NoteLostDisplay, nullptr);
    int screen = DefaultScreen(display);
    // Frames are written as 32-bit 0x00RRGGBB pixels, the layout of every common true-colour visual.
    Visual* visual = DefaultVisual(display, screen);
    int formats = 0;
    XPixmapFormatValues* list = XListPixmapFormats(display, &formats);
    int bitsPerPixel = 0;
    for (int i = 0; i < formats; ++i)
        if (list[i].depth == DefaultDepth(display, screen))
            bitsPerPixel = list[i].bits_per_pixel;
    if (list)
        XFree(list);
    if (DefaultDepth(display, screen) != 24 || bitsPerPixel != 32 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF)
    {
        Log(LogLevel::Warning, "The display %s has no 24-bit true-colour visual of 32-bit pixels; frames are not shown in a window.", name);
        XCloseDisplay(display);
        return nullptr;
    }
    auto w = std::make_unique<X11Window>();
    w->layer = &layer;
    w->display = display;
    w->width = std::max(width, 1);
    w->height = std::max(height, 1);
    w->window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(w->width), static_cast<unsigned>(w->height), 0,
                                    BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, w->window, "Skivdorn");
    XSelectInput(display, w->window, ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | StructureNotifyMask);
    w->protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, w->window, &deleteAtom, 1);
    w->deleteAtom = deleteAtom;
    XMapWindow(display, w->window);
    XFlush(display);
    w->pump = std::make_shared<PumpSource>();
    w->pump->owner = w.get();
    w->pump->next = HostMonotonicNanoseconds() + kPumpInterval;
    RunLoop::Main().AddTimedSource(w->pump);
    return w;
}

EAGLLayer::X11Window::~X11Window()
{
    if (pump)
    {
        pump->owner = nullptr;
        RunLoop::Main().RemoveTimedSource(pump.get());
    }
    Display* d = static_cast<Display*>(display);
    if (!d)
        return;
    ReleaseShared();
    if (IsLost(d))
    {
        // Closing a broken connection only frees it (it may report the loss again meanwhile).
        XCloseDisplay(d);
        g_LostDisplays.erase(std::remove(g_LostDisplays.begin(), g_LostDisplays.end(), d), g_LostDisplays.end());
        return;
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

uint8_t* EAGLLayer::X11Window::SharedPixels()
{
    Display* d = static_cast<Display*>(display);
    if (sharedFailed || IsLost(d))
        return nullptr;
    XImage* image = static_cast<XImage*>(sharedImage);
    if (image && image->width == width && image->height == height)
        return reinterpret_cast<uint8_t*>(image->data);
    ReleaseShared();
    if (!XShmQueryExtension(d))
    {
        sharedFailed = true;
        return nullptr;
    }
    int screen = DefaultScreen(d);
    auto* segment = new XShmSegmentInfo{};
    image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr, segment,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image && image->bytes_per_line == width * 4)
        segment->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    else
        segment->shmid = -1;
    void* memory = segment->shmid >= 0 ? shmat(segment->shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    bool attached = false;
    if (memory != reinterpret_cast<void*>(-1))
    {
        segment->shmaddr = image->data = static_cast<char*>(memory);
        segment->readOnly = True;
        g_AttachRefused = false;
        XSetErrorHandler(&NoteRefusedAttach);
        attached = XShmAttach(d, segment);
        XSync(d, False);
        XSetErrorHandler(&ReportXError);
        attached = attached && !g_AttachRefused;
    }
    // Marked for removal at once: the segment goes when both sides detach, even if the process dies.
    if (segment->shmid >= 0)
        shmctl(segment->shmid, IPC_RMID, nullptr);
    if (!attached || IsLost(d))
    {
        if (memory != reinterpret_cast<void*>(-1))
            shmdt(memory);
        if (image)
        {
            image->data = nullptr;
            XDestroyImage(image);
        }
        delete segment;
        Log(LogLevel::Warning, "The display shares no memory with the player; frames reach the window through its connection.");
        sharedFailed = true;
        return nullptr;
    }
    sharedImage = image;
    sharedSegment = segment;
    return reinterpret_cast<uint8_t*>(image->data);
}

void EAGLLayer::X11Window::PutShared()
{
    Display* d = static_cast<Display*>(display);
    XImage* image = static_cast<XImage*>(sharedImage);
    if (!image || IsLost(d))
        return;
    XShmPutImage(d, window, DefaultGC(d, DefaultScreen(d)), image, 0, 0, 0, 0, static_cast<unsigned>(image->width), static_cast<unsigned>(image->height), False);
    // The server has read the image (and a grab of the window sees it) before the next frame is written.
    XSync(d, False);
}

void EAGLLayer::X11Window::ReleaseShared()
{
    Display* d = static_cast<Display*>(display);
    auto* segment = static_cast<XShmSegmentInfo*>(sharedSegment);
    auto* image = static_cast<XImage*>(sharedImage);
    if (segment)
    {
        if (!IsLost(d))
        {
            XShmDetach(d, segment);
            XSync(d, False);
        }
        shmdt(segment->shmaddr);
        delete segment;
    }
    if (image)
    {
        image->data = nullptr;
        XDestroyImage(image);
    }
    sharedSegment = nullptr;
    sharedImage = nullptr;
}


void EAGLLayer::X11Window::Pump()
{
    Display* d = static_cast<Display*>(display);
    bool repaint = false;
    // A round trip first: whatever the server did before now (a close request, an exposure) is queued.
    if (!IsLost(d))
        XSync(d, False);
    while (!IsLost(d) && XPending(d))
    {
        XEvent e;
        XNextEvent(d, &e);
        TouchInput input;
        input.finger = 0;
        int x = 0, y = 0;
        switch (e.type)
        {
        case Expose:
            repaint = repaint || e.xexpose.count == 0;
            continue;
        case ButtonPress:
            if (e.xbutton.button != Button1 || buttonDown)
                continue;
            buttonDown = true;
            input.phase = TouchPhase::Began;
            x = e.xbutton.x, y = e.xbutton.y;
            break;
        case MotionNotify:
            if (!buttonDown)
                continue;
            input.phase = TouchPhase::Moved;
            x = e.xmotion.x, y = e.xmotion.y;
            break;
        case ButtonRelease:
            if (e.xbutton.button != Button1 || !buttonDown)
                continue;
            buttonDown = false;
            input.phase = TouchPhase::Ended;
            x = e.xbutton.x, y = e.xbutton.y;
            break;
        case ClientMessage:
            if (e.xclient.message_type == protocolsAtom && e.xclient.format == 32 && static_cast<unsigned long>(e.xclient.data.l[0]) == deleteAtom &&
                !closing)
            {
                closing = true;
                Terminate();
            }
            continue;
        default:
            continue;
        }
        // Window pixels are the layer's pixels; touches are points in the key window.
        input.location = {x / pointScale, y / pointScale};
        if (View* view = layer ? layer->Delegate() : nullptr)
            input.location = view->ConvertPointToView(input.location, nullptr);
        TouchRouter::Get().Post(input);
    }
    if (IsLost(d))
    {
        if (!closing)
        {
            closing = true;
            if (buttonDown)
            {
                buttonDown = false;
                TouchRouter::Get().CancelAll();
            }
            Terminate();
        }
        return;
    }
    if (repaint)
        Put();
}

void EAGLLayer::X11Window::Put()
{
    Display* d = static_cast<Display*>(display);
    if (sharedImage)
    {
        PutShared();
        return;
    }
    if (pixels.empty() || IsLost(d))
        return;
    int screen = DefaultScreen(d);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image)
        return;
    // The pixels are host-order words; Xlib swaps them where the server's order differs.
    const uint32_t probe = 1;
    image->byte_order = *reinterpret_cast<const uint8_t*>(&probe) == 1 ? LSBFirst : MSBFirst;
    XPutImage(d, window, DefaultGC(d, screen), image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr; // ours, not Xlib's to free
    XDestroyImage(image);
    // Once Show returns, the server has the frame (a grab of the window sees it).
    XSync(d, False);
}

void EAGLLayer::X11Window::Fit(int frameWidth, int frameHeight)
{
    Display* d = static_cast<Display*>(display);
    if (IsLost(d) || frameWidth <= 0 || frameHeight <= 0 || (frameWidth == width && frameHeight == height))
        return;
    width = frameWidth;
    height = frameHeight;
    XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

bool EAGLLayer::X11Window::Lost() const
{
    return IsLost(static_cast<Display*>(display));
}

void EAGLLayer::X11Window::Show(const EAGLFrame& frame)
{
    Display* d = static_cast<Display*>(display);
    Pump();
    if (IsLost(d) || frame.width <= 0 || frame.height <= 0)
        return;
    Fit(frame.width, frame.height);
    pixels.resize(static_cast<size_t>(width) * height);
    const uint8_t* rgba = frame.rgba.data();
    for (size_t i = 0; i < pixels.size(); ++i, rgba += 4)
        pixels[i] = (uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) | rgba[2];
    Put();
}
} // namespace host
