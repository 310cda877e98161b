#pragma once
// Private to Host/GL: the window a layer shows its frames in.
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/GL/EAGL.h"

namespace host
{
struct EAGLLayer::X11Window
{
    // Null (with a report) when there is no usable display.
    static std::unique_ptr<X11Window> Open(EAGLLayer& layer, int width, int height);
    ~X11Window();
    // Shows a frame read back in the layer's layout (RGBA, top row first), through the connection.
    void Show(const EAGLFrame& frame);
    // Gives the window the frame's size.
    void Fit(int frameWidth, int frameHeight);
    bool Lost() const;
    // A shared-memory image of the window's size for the frame to be read into in the window's own layout
    // (B, G, R, X bytes, top row first), so that neither a copy nor the connection carries the pixels; null
    // where the server shares no memory with us (another machine's display).
    uint8_t* SharedPixels();
    // Shows the shared image (the frame read into it last).
    void PutShared();
    void ReleaseShared();
    // Handles what the server sent: exposure repaints the last frame, mouse button 1 becomes touches,
    // closing the window (or losing the display) terminates the application. The main run loop calls it
    // between frames too, so a window that is not presenting still answers.
    void Pump();
    // Draws the last frame.
    void Put();

    struct PumpSource;
    EAGLLayer* layer = nullptr;
    void* display = nullptr;
    unsigned long window = 0;
    int width = 0, height = 0;
    double pointScale = 1.0;
    unsigned long protocolsAtom = 0, deleteAtom = 0;
    bool buttonDown = false;
    bool closing = false;
    std::vector<uint32_t> pixels; // the last frame shown, as the window's 0x00RRGGBB pixels
    std::shared_ptr<PumpSource> pump;
    void* sharedImage = nullptr;   // XImage over the segment
    void* sharedSegment = nullptr; // XShmSegmentInfo
    bool sharedFailed = false;
};
} // namespace host
