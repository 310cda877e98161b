#pragma once
// The shell services' half of the flat set of functions through which the shell drives the engine: input,
// screen state, the display list, the rendering glue and the player settings the shell reads. The start-up
// stages, the frame, pause and focus are the player's (Runtime/Player/PlayerEntryPoints.h). The shell never
// reaches into engine objects; each entry is a small adapter over an engine service. Main thread only.
#include <cstdarg>
#include <cstdint>

struct RenderSurfaceBase;
namespace host
{
class View;
}

// Process start.
void EngineRecordStartTime();
// Where "boot.config", the managers and the managed folder are. The shell sets it from its data folder
// before EngineRuntimeInit; by default it is the bundle path + "/Data".
void EngineSetDataFolder(const char* path);
const char* EngineDataFolder();
// The graphics threading mode the switches chose: 0 direct, 1 multi-threaded, 2 single-threaded, 3 default.
int32_t EngineGraphicsThreadingMode();

void EngineRepaintHook();
// Screen and orientation.
int32_t EngineSetScreenSize(int32_t width, int32_t height, int32_t orientation);
void EngineSetSafeArea(float x, float y, float width, float height);
void EngineRequestedRenderingSize(int32_t* width, int32_t* height);
int32_t EngineRequestedOrientation();
bool EngineOrientationRequestPending();
bool EngineAutorotationRequested();
void EngineClearOrientationRequest();
bool EngineIsOrientationEnabled(int32_t orientation);
void EngineFinishRendering();
void EngineMainSurfaceRecreated(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer);
// A shell change to what the render thread draws with (a surface rebuild on the main thread) takes the
// device from that thread first, which drains it; true when taken, to be given back by
// EngineReturnGraphicsDevice. False with no device or on the thread that already owns it.
bool EngineTakeGraphicsDevice();
void EngineReturnGraphicsDevice();
// Makes a display's pair of engine buffers the device's render target (one colour buffer, mip 0, no face).
// On the main thread, or on the thread that runs the real Metal device (its frame end, when threaded).
void SetActiveRenderBuffers(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer);

// Displays. An entry holds the shell's display handle (null: free) and its rendering size.
constexpr int32_t kMaxEngineDisplays = 8;
struct EngineDisplayEntry
{
    const void* display;
    int32_t renderingWidth;
    int32_t renderingHeight;
};
void EngineUpdateDisplayList(const void* const* displays, int32_t count);
const EngineDisplayEntry* EngineActivateDisplay(int32_t index);
void EngineDisplaySurfaceRecreated(const void* display);
bool EngineIsMainDisplay(int32_t index);
int32_t EngineMouseAtDisplay(float* x, float* y);
int32_t EngineDisplayCount();
// The frame's display loop: slot count (at least 1) and whether the frame renders a slot's display.
int32_t EngineDisplaySlotCount();
bool EngineIsDisplayActive(int32_t index);
bool EngineDisplayListChanged();
void EngineClearDisplayListChanged();
// The display handles of every slot (null: free) into out (kMaxEngineDisplays entries); returns the count.
int32_t EngineDisplayHandles(const void** out);

// Rendering glue.
// The build settings' graphics API codes (8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal), installed with them.
typedef int32_t (*GraphicsAPIListSource)(const int32_t** codes);
// Without a source the list is the build settings' graphics APIs.
// Test seam: tests give their own API list; null reads the build settings again.
void SetGraphicsAPIListSource(GraphicsAPIListSource source);
// The player's choice (an api* value, apiNone for none) goes before the list, which keeps it once.
void SetPreferredGraphicsAPI(int32_t api);
int32_t EngineGraphicsAPIList(int32_t max, int32_t* out);
int32_t EngineFramerateForDisplayLink();
int32_t EngineSelectedRenderingAPI();
bool EngineGLESHasExtension(const char* name);
void EngineGLESBindFramebuffer(int32_t target, uint32_t framebuffer);
void EngineGLESContextChanged(void* context);
void EngineRegisterFramebuffer(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer, uint32_t framebuffer);
typedef bool (*EngineLogHook)(int32_t level, const char* format, va_list args);
void EngineSetLogCallback(EngineLogHook hook);

// Sensors: false until the shell's motion manager exists (the graphics stage starts it).
bool EngineIsGyroAvailable();

// Keyboard and touch forwarding.
void EngineRequestKeyboardShow();
// How touches on one of the shell's own views reach the game (the keyboard's toolbars).
void EngineSetViewTouchPolicy(host::View* view, int32_t policy);

// The player settings the shell reads. They hold a new project's defaults until the player settings carry
// them; the settings write the record when they load.
struct PlatformPlayerSettings
{
    int32_t defaultScreenOrientation; // 0-3 fixed, 4 autorotation
    int32_t accelerometerFrequency;
    int32_t iosAppInBackgroundBehavior;
    bool allowedAutorotateToPortrait;
    bool allowedAutorotateToPortraitUpsideDown;
    bool allowedAutorotateToLandscapeRight;
    bool allowedAutorotateToLandscapeLeft;
    bool useOSAutorotation;
    bool hideHomeButton;
    int32_t deferSystemGesturesMode;
    bool disableDepthAndStencilBuffers;
    bool metalFramebufferOnly;
    int32_t activeColorSpace; // 0 gamma, 1 linear
};
PlatformPlayerSettings& GetPlatformPlayerSettings();
bool EngineUseOSAutorotation();
int32_t EngineAccelerometerFrequency();
int32_t EngineBackgroundBehavior();
bool EngineHideHomeButton();
bool EngineDeferSystemGesturesTopEdge();
bool EngineDeferSystemGesturesLeftEdge();
bool EngineDeferSystemGesturesBottomEdge();
bool EngineDeferSystemGesturesRightEdge();
// The Info.plist's launch storyboard, read once; null without one.
const char* EngineLaunchStoryboardName();
// A capability query with a fixed answer on this platform: true.
bool EngineAlwaysTrue();

// After the no-graphics start-up: the loaded player settings into the record above, and the screen's
// allowed and requested orientations from them.
void EngineApplyLoadedPlayerSettings();
// Puts the module state back to a fresh process's (tests).
void ResetEngineEntryPointState();
