#pragma once
// Private to Host/GL: the window a layer shows its frames in.
#include <memory>

#include "Host/GL/EAGL.h"

namespace host
{
struct EAGLLayer::X11Window
{
    // Null (with a report) when there is no usable display.
    static std::unique_ptr<X11Window> Open(int width, int height);
    ~X11Window();
    void Show(const EAGLFrame& frame);
    // Mouse button 1 becomes touches; closing the window terminates the application.
    void Pump();
    void* display = nullptr;
    unsigned long window = 0;
    int width = 0, height = 0;
    double pointScale = 1.0;
    unsigned long deleteAtom = 0;
    bool buttonDown = false;
};
} // namespace host
