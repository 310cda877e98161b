// Drives a player run in a window the way a user would, on a private virtual X server:
//   window_driver [--colour RRGGBB] <player> <arguments...>
// It starts the player, waits for its window and for the first "Screenshot written: <file>" line, checks
// that the window shows the same pixels as that file (and, with --colour, that the frame's centre and
// corners have that colour, so that two black frames cannot pass), drags across the window with mouse
// button 1, then closes the window and passes the player's output and exit code on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Host/GL/EAGL.h"

#include "Host/GL/Tests/VirtualDisplay.h"

static int Fail(pid_t player, const char* why)
{
    fprintf(stderr, "window driver: %s\n", why);
    if (player > 0)
    {
        kill(player, SIGTERM);
        waitpid(player, nullptr, 0);
    }
    return 2;
}

// Whether the window shows the frame, pixel for pixel.
static bool Matches(testx::Client& client, Window w, const host::EAGLFrame& frame, std::string& why)
{
    int width = 0, height = 0;
    client.Size(w, width, height);
    if (width != frame.width || height != frame.height)
    {
        why = "the window is " + std::to_string(width) + "x" + std::to_string(height) + ", the screenshot " + std::to_string(frame.width) + "x" +
              std::to_string(frame.height);
        return false;
    }
    Display* d = client.display;
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
    {
        why = "the window cannot be read";
        return false;
    }
    bool same = true;
    for (int row = 0; row < height && same; ++row)
        for (int column = 0; column < width && same; ++column)
        {
            const uint8_t* p = &frame.rgba[(static_cast<size_t>(row) * width + column) * 4];
            unsigned long expected = (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
            unsigned long shown = XGetPixel(image, column, row) & 0xFFFFFFul;
            if (shown != expected)
            {
                char text[128];
                snprintf(text, sizeof text, "pixel %d,%d is %06lx on screen, %06lx in the screenshot", column, row, shown, expected);
                why = text;
                same = false;
            }
        }
    XDestroyImage(image);
    return same;
}

// Whether the frame's centre and corners show the colour, each channel within 1 of it (rounding of the
// device's clear colour may differ by one step).
static bool ShowsColour(const host::EAGLFrame& frame, unsigned long colour, std::string& why)
{
    const int points[5][2] = {{frame.width / 2, frame.height / 2}, {0, 0}, {frame.width - 1, 0}, {0, frame.height - 1},
        {frame.width - 1, frame.height - 1}};
    for (const auto& point : points)
    {
        const uint8_t* p = &frame.rgba[(static_cast<size_t>(point[1]) * frame.width + point[0]) * 4];
        for (int channel = 0; channel < 3; ++channel)
        {
            const int expected = static_cast<int>((colour >> (16 - 8 * channel)) & 0xFF);
            if (abs(p[channel] - expected) > 1)
            {
                char text[128];
                snprintf(text, sizeof text, "pixel %d,%d is %02x%02x%02x, not %06lx", point[0], point[1], p[0], p[1], p[2], colour);
                why = text;
                return false;
            }
        }
    }
    return true;
}

// Xlib's default ends the process at once; the driver reports and ends the player first.
static int ReportXError(Display* d, XErrorEvent* e)
{
    char text[256] = "";
    XGetErrorText(d, e->error_code, text, sizeof text);
    fprintf(stderr, "window driver: the server refused request %d: %s\n", static_cast<int>(e->request_code), text);
    return 0;
}

int main(int argc, char** argv)
{
    XSetErrorHandler(&ReportXError);
    bool checkColour = false;
    unsigned long colour = 0;
    if (argc >= 3 && strcmp(argv[1], "--colour") == 0)
    {
        checkColour = true;
        colour = strtoul(argv[2], nullptr, 16);
        argv += 2;
        argc -= 2;
    }
    if (argc < 2)
        return Fail(-1, "usage: window_driver [--colour RRGGBB] <player> <arguments...>");
    testx::VirtualDisplay server;
    std::string reason;
    if (!server.Start(reason))
    {
        printf("No virtual X server can be started here: %s\n", reason.c_str());
        return 0;
    }
    setenv("DISPLAY", server.Name().c_str(), 1);
    testx::Client client(server.Name());
    if (!client.display)
        return Fail(-1, "the virtual X server cannot be reached");

    int out[2];
    if (pipe(out) != 0)
        return Fail(-1, "no pipe");
    pid_t player = fork();
    if (player == 0)
    {
        close(out[0]);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[1]);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(out[1]);
    if (player < 0)
        return Fail(-1, "fork failed");

    // Everything waits on the player's output or on the server's events; the bound only guards
    // against a player that hangs.
    Window shown = 0;
    std::string pending, screenshot;
    bool checked = false, open = true;
    int fd = ConnectionNumber(client.display);
    while (open)
    {
        while (XPending(client.display))
        {
            XEvent e;
            XNextEvent(client.display, &e);
            if (e.type == MapNotify && !shown && client.Title(e.xmap.window) == "Skivdorn")
                shown = e.xmap.window;
        }
        if (shown && !screenshot.empty() && !checked)
        {
            checked = true;
            host::EAGLFrame frame;
            if (!host::ReadPNG(screenshot, frame))
                return Fail(player, "the screenshot cannot be read");
            if (!Matches(client, shown, frame, reason))
                return Fail(player, ("the window does not show the frame: " + reason).c_str());
            if (checkColour && !ShowsColour(frame, colour, reason))
                return Fail(player, ("the frame is not the colour expected: " + reason).c_str());
            printf("window driver: the window shows the frame of %s\n", screenshot.c_str());
            fflush(stdout);
            client.Mouse(shown, ButtonPress, Button1, 100, 200);
            client.Mouse(shown, MotionNotify, Button1, 300, 200);
            client.Mouse(shown, ButtonRelease, Button1, 500, 200);
            client.Close(shown);
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(fds, 2, 60000) <= 0)
            return Fail(player, "the player neither wrote nor showed anything for a minute");
        if (fds[0].revents & (POLLIN | POLLHUP))
        {
            char buffer[4096];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                open = false;
            else
            {
                fwrite(buffer, 1, static_cast<size_t>(n), stdout);
                pending.append(buffer, static_cast<size_t>(n));
                const std::string marker = "Screenshot written: ";
                size_t at = pending.find(marker);
                size_t end = at == std::string::npos ? at : pending.find('\n', at);
                if (screenshot.empty() && end != std::string::npos)
                    screenshot = pending.substr(at + marker.size(), end - at - marker.size());
            }
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(player, &status, 0);
    if (!checked)
        return Fail(-1, shown ? "the player wrote no screenshot" : "the player showed no window");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
