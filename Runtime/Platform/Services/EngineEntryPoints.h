#pragma once
// The flat set of functions through which the shell drives the engine: start-up stages, the frame, pause
// and focus, input, screen state, the display list and the rendering glue. The shell never reaches into
// engine objects; each entry is a small adapter over an engine service. Main thread only.
#include <cstdarg>
#include <cstdint>

struct RenderSurfaceBase;

// Process start.
void EngineRecordStartTime();
// Where "boot.config", the managers and the managed folder are. The shell sets it from its data folder
// before EngineRuntimeInit; by default it is the bundle path + "/Data".
void EngineSetDataFolder(const char* path);
const char* EngineDataFolder();
void EngineRuntimeInit(int argc, const char* const* argv);
// The graphics threading mode the switches chose: 0 direct, 1 multi-threaded, 2 single-threaded, 3 default.
int32_t EngineGraphicsThreadingMode();

// The managed runtime as start-up sees it, installed by the scripting layer. Without one the engine starts
// without managed code and says so once.
struct ManagedRuntimeStartup
{
    const char* name;
    bool (*initialize)(const char* dataDirectory, const char* configDirectory, int argc, const char* const* argv);
    void (*cleanup)();
};
void SetManagedRuntimeStartup(const ManagedRuntimeStartup* startup);

// Start-up failures end the process: the message, then exit code 1. Tests put a handler in front that
// records the message; after it returns the stage answers false.
typedef void (*EngineFatalHandler)(const char* message);
void SetEngineFatalHandler(EngineFatalHandler handler);

// The stages, in the order the shell calls them. Each answers false only when a fatal handler returned.
bool EngineInitWithoutGraphics(const char* bundlePath);
bool EngineInitGraphics();
void EngineLoadFirstScene();
void EngineShutdown();
// The engine runtime's clean-up, once the application and its platform objects are gone.
void EngineRuntimeCleanup();
bool EngineIsInitializedWithoutGraphics();

// Frame.
void EngineRunFrame();
void EngineRunFrameWithMode(bool batch);
void EngineUpdateInput();
void EngineRepaintHook();
// Player-loop passes run through EngineRunFrame since start-up.
uint64_t EngineFrameCount();
// A quit request for the end of the frame: the input manager's, or the engine's own while none exists.
void EngineRequestQuit();
bool EngineQuitRequested();

// Pause, focus and activity.
void EngineCheckMainThread();
void EnginePause(int32_t paused);
bool EngineIsPaused();
void EngineWillResignActive();
void EngineDidBecomeActive();
void EngineSetFocus(bool focused);
void EngineLowMemory();
// The early player-loop hook: display list change and scheduled pause messages.
void EngineFrameHook();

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
void EngineNotifyDisplaysUpdated();
bool EngineIsMainDisplay(int32_t index);
int32_t EngineMouseAtDisplay(float* x, float* y);
int32_t EngineDisplayCount();
// The frame's display loop: slot count (at least 1) and whether a slot holds a display (0 always does).
int32_t EngineDisplaySlotCount();
bool EngineIsDisplayActive(int32_t index);
bool EngineDisplayListChanged();

// Rendering glue.
// The build settings' graphics API codes (8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal), installed with them.
typedef int32_t (*GraphicsAPIListSource)(const int32_t** codes);
// Without a source the list is the build settings' graphics APIs.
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

// Keyboard and touch forwarding.
void EngineRequestKeyboardShow();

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

// Puts the module state back to a fresh process's (tests).
void ResetEngineEntryPointState();
