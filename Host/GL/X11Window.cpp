// The optional on-screen view of presented frames. Mouse buttons become touches in the key window.
#include <cstdlib>
#include <cstring>

#include "Host/GL/EAGL.h"
#include "Host/GL/X11Window.h"
#include "Host/Platform/Application.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Touch.h"

// After the host headers: the X11 headers define macros (Bool, None, Status) that would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace host
{

std::unique_ptr<EAGLLayer::X11Window> EAGLLayer::X11Window::Open(int width, int height)
{
    const char* name = getenv("DISPLAY");
    if (!name || !*name)
    {
        Log(LogLevel::Warning, "No display is set; frames are not shown in a window.");
        return nullptr;
    }
    Display* display = XOpenDisplay(name);
    if (!display)
    {
        Log(LogLevel::Warning, "The display %s cannot be opened; frames are not shown in a window.", name);
        return nullptr;
    }
    int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) < 24)
    {
        Log(LogLevel::Warning, "The display has fewer than 24 bits per pixel; frames are not shown in a window.");
        XCloseDisplay(display);
        return nullptr;
    }
    auto w = std::make_unique<X11Window>();
    w->display = display;
    w->width = width;
    w->height = height;
    w->window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                    BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, w->window, "Skivdorn");
    XSelectInput(display, w->window, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, w->window, &deleteAtom, 1);
    w->deleteAtom = deleteAtom;
    XMapWindow(display, w->window);
    XFlush(display);
    return w;
}

EAGLLayer::X11Window::~X11Window()
{
    Display* d = static_cast<Display*>(display);
    if (d)
    {
        XDestroyWindow(d, window);
        XCloseDisplay(d);
    }
}

void EAGLLayer::X11Window::Pump()
{
    Display* d = static_cast<Display*>(display);
    while (XPending(d))
    {
        XEvent e;
        XNextEvent(d, &e);
        TouchInput input;
        input.finger = 0;
        switch (e.type)
        {
        case ButtonPress:
            if (e.xbutton.button != Button1)
                continue;
            buttonDown = true;
            input.phase = TouchPhase::Began;
            input.location = {e.xbutton.x / pointScale, e.xbutton.y / pointScale};
            TouchRouter::Get().Post(input);
            break;
        case MotionNotify:
            if (!buttonDown)
                continue;
            input.phase = TouchPhase::Moved;
            input.location = {e.xmotion.x / pointScale, e.xmotion.y / pointScale};
            TouchRouter::Get().Post(input);
            break;
        case ButtonRelease:
            if (e.xbutton.button != Button1 || !buttonDown)
                continue;
            buttonDown = false;
            input.phase = TouchPhase::Ended;
            input.location = {e.xbutton.x / pointScale, e.xbutton.y / pointScale};
            TouchRouter::Get().Post(input);
            break;
        case ClientMessage:
            if (static_cast<unsigned long>(e.xclient.data.l[0]) == deleteAtom)
                RunLoop::Main().PerformBlock([] {
                    if (Application* app = Application::Shared())
                        app->SimulateTerminate();
                });
            break;
        default:
            break;
        }
    }
}

void EAGLLayer::X11Window::Show(const EAGLFrame& frame)
{
    Display* d = static_cast<Display*>(display);
    Pump();
    if (frame.width != width || frame.height != height)
    {
        width = frame.width;
        height = frame.height;
        XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    // The image owns its buffer and frees it with free().
    size_t bytes = static_cast<size_t>(frame.width) * frame.height * 4;
    auto* pixels = static_cast<uint8_t*>(malloc(bytes));
    if (!pixels)
        return;
    for (size_t i = 0; i < bytes; i += 4)
    {
        pixels[i + 0] = frame.rgba[i + 2];
        pixels[i + 1] = frame.rgba[i + 1];
        pixels[i + 2] = frame.rgba[i + 0];
        pixels[i + 3] = 0xFF;
    }
    int screen = DefaultScreen(d);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels), static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), 32, 0);
    if (!image)
    {
        free(pixels);
        return;
    }
    XPutImage(d, window, DefaultGC(d, screen), image, 0, 0, 0, 0, static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
    XDestroyImage(image);
    XFlush(d);
}
} // namespace host
