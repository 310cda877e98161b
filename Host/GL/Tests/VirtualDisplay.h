#pragma once
// Test support: a private virtual X server for the tests of one executable (its screen is large enough for
// the tallest game view), and a client connection to it that finds, reads and pokes the windows under
// test. The server picks a free display number itself, so parallel test runs never meet.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testx
{
class VirtualDisplay
{
public:
    // False with the reason when no server can be started here.
    bool Start(std::string& reason)
    {
        int fds[2];
        if (pipe(fds) != 0)
        {
            reason = "no pipe";
            return false;
        }
        m_Pid = fork();
        if (m_Pid == 0)
        {
            close(fds[0]);
            // A test that crashes takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::string fd = std::to_string(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
            {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1600x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_Pid < 0)
        {
            close(fds[0]);
            reason = "fork failed";
            return false;
        }
        // The server writes its display number once it accepts connections; a bounded wait guards
        // against a server that hangs before that.
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
        {
            Stop();
            reason = "Xvfb is not installed or did not start";
            return false;
        }
        m_Name = ":" + number;
        return true;
    }
    void Stop()
    {
        if (m_Pid > 0)
        {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
        m_Pid = -1;
    }
    ~VirtualDisplay() { Stop(); }
    const std::string& Name() const { return m_Name; }

private:
    pid_t m_Pid = -1;
    std::string m_Name;
};

// A second client of the server: it sees windows the way a user and a window manager would.
class Client
{
public:
    explicit Client(const std::string& name) : display(XOpenDisplay(name.c_str()))
    {
        if (display)
        {
            // Synced, so that no window mapped after this returns goes unseen.
            XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
            XSync(display, False);
        }
    }
    ~Client()
    {
        if (display)
            XCloseDisplay(display);
    }
    // Waits for the next top-level window to be mapped (select before the window is made).
    Window WaitForMappedWindow()
    {
        XEvent e;
        for (;;)
        {
            XNextEvent(display, &e);
            if (e.type == MapNotify)
                return e.xmap.window;
        }
    }
    std::string Title(Window w)
    {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display, w, &name) && name)
        {
            title = name;
            XFree(name);
        }
        return title;
    }
    // 0x00RRGGBB of a pixel of the window as the screen shows it.
    unsigned long Pixel(Window w, int x, int y)
    {
        Window root = DefaultRootWindow(display), child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display, w, root, x, y, &rx, &ry, &child);
        XImage* image = XGetImage(display, root, rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return ~0ul;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
        XDestroyImage(image);
        return pixel;
    }
    void Size(Window w, int& width, int& height)
    {
        XWindowAttributes a;
        XGetWindowAttributes(display, w, &a);
        width = a.width;
        height = a.height;
    }
    // Mouse events as the server would send them; type is ButtonPress, ButtonRelease or MotionNotify.
    void Mouse(Window w, int type, unsigned button, int x, int y)
    {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.type = type;
        long mask = 0;
        if (type == MotionNotify)
        {
            e.xmotion.window = w;
            e.xmotion.root = DefaultRootWindow(display);
            e.xmotion.x = x;
            e.xmotion.y = y;
            e.xmotion.state = button == Button1 ? Button1Mask : 0;
            e.xmotion.same_screen = True;
            mask = button == Button1 ? Button1MotionMask : PointerMotionMask;
        }
        else
        {
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow(display);
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.button = button;
            e.xbutton.same_screen = True;
            mask = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
        }
        XSendEvent(display, w, False, mask, &e);
        XSync(display, False);
    }
    // What a window manager sends when the user closes the window.
    void Close(Window w)
    {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &e);
        XSync(display, False);
    }
    Display* display;
};
} // namespace testx
