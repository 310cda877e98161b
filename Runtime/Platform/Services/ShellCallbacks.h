#pragma once
// What the engine asks of the application shell. The shell fills the record at launch; the engine calls
// through the Shell* wrappers, each of which does nothing (or answers its stated default) while the entry
// is empty, so the engine's platform code runs and is tested without a shell.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace host
{
class EAGLContext;
class ViewController;
}
struct RenderSurfaceBase;

struct ShellCallbacks
{
    // Graphics device life and frames.
    void (*notifyGfxInited)();
    void (*presentFrame)(const void* frameStats);
    void (*framerateChanged)(int32_t framesPerSecond);
    int32_t (*selectedRenderingAPI)();
    void (*initMainDisplayRendering)();
    // The context the shell chose the rendering API with, and the main display's (null before its surface).
    std::shared_ptr<host::EAGLContext> (*selectionContext)();
    std::shared_ptr<host::EAGLContext> (*mainDisplayContext)();
    // The main display surface's engine buffers (null before the surface exists).
    RenderSurfaceBase* (*mainSurfaceColorBuffer)();
    RenderSurfaceBase* (*mainSurfaceDepthBuffer)();
    // Makes those buffers the device's render target; the Metal device calls it at the end of each frame,
    // on the thread that runs it.
    void (*setMainSurfaceAsBackbuffer)();
    // Requests the engine raises after a frame.
    void (*quit)();
    // Ends the process at once, abnormally and without clean-up (after an unhandled managed exception).
    void (*crashImmediately)();
    // The enabled autorotation set changed (the screen manager's SetOrientationAllowed).
    void (*enabledOrientationsChanged)();
    // Display table: the rendering size of a display the shell listed, made ready on first use.
    bool (*displayRenderingSize)(const void* display, int32_t* width, int32_t* height);
    // The same display's size on the system's own screen.
    bool (*displaySystemSize)(const void* display, int32_t* width, int32_t* height);
    // Makes the display's context current for the frame's work on it (null: the main display).
    bool (*makeDisplayCurrent)(const void* display);
    // The game view's multiple-touch switch.
    bool (*isMultipleTouchEnabled)();
    // The engine asked for the on-screen keyboard (shown at the next repaint).
    void (*showKeyboard)();
    // Engine buffers of every display, destroyed before the graphics device goes.
    void (*destroyAllDisplayEngineBuffers)();
    // The shell's one on-screen keyboard. Indices are the engine's keyboard type (0-10); the text the
    // keyboard answers stays valid until its next call, and its byte length (zero bytes included) goes
    // through the argument.
    void (*keyboardSetParams)(int32_t keyboardType, bool autocorrection, bool multiline, bool secure, bool alert, const char* text, const char* placeholder);
    void (*keyboardLostFocus)();
    void (*keyboardSetText)(const char* text);
    const char* (*keyboardText)(size_t* length);
    bool (*keyboardIsActive)();
    bool (*keyboardIsDone)();
    bool (*keyboardWasCanceled)();
    bool (*keyboardExists)();
    void (*keyboardSetInputHidden)(bool hide);
    void (*keyboardSelection)(int32_t* location, int32_t* length);
    // Font names for text the game's fonts cannot show, null-terminated, kept by the shell.
    const char* const* (*fallbackFontNames)();
    // Connected game controllers and their names (written into a buffer of that many bytes).
    int32_t (*joystickCount)();
    void (*joystickName)(int32_t index, char* buffer, int32_t size);
    // The shell's controller poll, at the end of each frame's touch input.
    void (*updateJoysticks)();
    // The shell's motion sensors: started by the engine's graphics stage (the accelerometer at the player
    // settings' frequency), then polled in each frame's input step before the touches settle.
    void (*startMotionSensors)();
    void (*updateMotionSensors)();
    // Whether the device has a gyroscope; the shell knows only once its motion manager exists.
    bool (*isGyroAvailable)();
    // The view controller that hosts the game view; native plug-ins present their own controllers on it.
    host::ViewController* (*rootViewController)();
};

ShellCallbacks& GetShellCallbacks();

void ShellNotifyGfxInited();
void ShellPresentFrame(const void* frameStats);
void ShellFramerateChanged(int32_t framesPerSecond);
// Scripts' frame rate (-1 asks for the platform default): kept in the frame state, and the shell re-times its
// display link.
void SetTargetFrameRate(int32_t framesPerSecond);
// 0 until the shell chose one.
int32_t OrvixSelectedRenderingAPI();
void ShellInitMainDisplayRendering();
std::shared_ptr<host::EAGLContext> ShellSelectionContext();
std::shared_ptr<host::EAGLContext> ShellMainDisplayContext();
RenderSurfaceBase* ShellMainSurfaceColorBuffer();
RenderSurfaceBase* ShellMainSurfaceDepthBuffer();
void ShellSetMainSurfaceAsBackbuffer();
void ShellQuit();
// Never returns: without a shell (or should the shell's entry return) the process aborts.
[[noreturn]] void ShellCrashImmediately();
bool ShellMakeDisplayCurrent(const void* display);
// Null without a shell.
host::ViewController* OrvixGetRootViewController();

// Rendering API values.
enum : int32_t
{
    apiNone = 0,
    apiOpenGLES2 = 2,
    apiOpenGLES3 = 3,
    apiMetal = 4,
};
