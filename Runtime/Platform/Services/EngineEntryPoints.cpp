/*
 * Holds the state that the shell and the engine share, and turns shell calls into changes or reads
 * of it. One static record keeps the data folder, the keyboard request and the display slots;
 * another keeps the player settings, first as defaults and then as loaded. Requests such as the
 * keyboard's are raised by one call and cleared by a later one. Calls that change render targets
 * look the graphics device up each time, and on a threaded device they mind which thread owns it.
 */
#include "Runtime/Platform/Services/EngineEntryPoints.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Host/Platform/Bundle.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Strings/PathUtils.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/PlayerPause.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/AssetCatalogFileSystem.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/PlayerPrefs.h"
#include "Runtime/Platform/Services/PluginMessageQueue.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
const size_t kPathCapacity = 1040;

// Zero-filled at start and on reset, so all zeros must stay a valid empty state: no folder set, no
// request, no displays.
struct EntryState
{
    char dataFolder[kPathCapacity];
    bool dataFolderSet;
    bool keyboardShowRequested;
    bool displayListChanged;
    // The number of slots ever taken, not of displays present: it grows when a slot is appended
    // and isn't lowered when a display leaves.
    int32_t displayCount;
    EngineDisplayEntry displays[kMaxEngineDisplays];
    // Parallel to displays. False makes the next EngineActivateDisplay ask the shell for that
    // slot's rendering size again.
    bool activated[kMaxEngineDisplays];
};

EntryState s_State = {};
GraphicsAPIListSource s_APIListSource = nullptr;
int32_t s_PreferredAPI = apiNone;

// Builds the record both for start-up and for ResetEngineEntryPointState, so the two can't drift
// apart.
PlatformPlayerSettings MakeDefaultPlayerSettings()
{
    PlatformPlayerSettings s = {};
    s.defaultScreenOrientation = 0;
    s.accelerometerFrequency = 60;
    s.iosAppInBackgroundBehavior = 0;
    s.allowedAutorotateToPortrait = true;
    s.allowedAutorotateToPortraitUpsideDown = true;
    s.allowedAutorotateToLandscapeRight = true;
    s.allowedAutorotateToLandscapeLeft = true;
    s.useOSAutorotation = true;
    s.hideHomeButton = false;
    s.deferSystemGesturesMode = 0;
    s.disableDepthAndStencilBuffers = false;
    s.metalFramebufferOnly = false;
    s.activeColorSpace = 0;
    return s;
}
PlatformPlayerSettings s_PlayerSettings = MakeDefaultPlayerSettings();

// The loaded player settings into the record the shell reads; without them it keeps its defaults.
void FillPlatformPlayerSettings()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (!settings)
        return;
    PlatformPlayerSettings& p = s_PlayerSettings;
    p.defaultScreenOrientation = settings->defaultScreenOrientation;
    p.accelerometerFrequency = settings->accelerometerFrequency;
    p.iosAppInBackgroundBehavior = settings->iosAppInBackgroundBehavior;
    p.allowedAutorotateToPortrait = settings->allowedAutorotateToPortrait;
    p.allowedAutorotateToPortraitUpsideDown = settings->allowedAutorotateToPortraitUpsideDown;
    p.allowedAutorotateToLandscapeRight = settings->allowedAutorotateToLandscapeRight;
    p.allowedAutorotateToLandscapeLeft = settings->allowedAutorotateToLandscapeLeft;
    p.useOSAutorotation = settings->useOSAutorotation;
    p.hideHomeButton = settings->hideHomeButton;
    p.deferSystemGesturesMode = settings->deferSystemGesturesMode;
    p.disableDepthAndStencilBuffers = settings->disableDepthAndStencilBuffers;
    p.metalFramebufferOnly = settings->metalFramebufferOnly;
    p.activeColorSpace = settings->m_ActiveColorSpace;
}

// Works from the loaded settings when there are some, otherwise from the shell's record. Without a
// screen manager nothing is applied or remembered.
void ApplyDefaultOrientation()
{
    ScreenManager* screen = GetScreenManagerPtr();
    if (!screen)
        return;
    if (const PlayerSettings* settings = GetPlayerSettingsPtr())
    {
        // In the settings' index order: portrait, upside down, their right landscape, their left one.
        const uint32_t enabled = settings->GetEnabledOrientationMask();
        // Each bit is written whether on or off, so an orientation the settings disable is
        // withdrawn even if it was allowed before.
        for (uint32_t bit : {kAutorotateToPortrait, kAutorotateToPortraitUpsideDown, kAutorotateToLandscapeLeft, kAutorotateToLandscapeRight})
            screen->SetOrientationAllowed(bit, (enabled & bit) != 0);
        // Zero requests nothing and leaves the screen manager's request as it was.
        if (const int32_t requested = settings->GetRequestedLaunchOrientation())
            screen->RequestOrientation(requested);
        return;
    }
    const PlatformPlayerSettings& p = s_PlayerSettings;
    screen->SetOrientationAllowed(kAutorotateToPortrait, p.allowedAutorotateToPortrait);
    screen->SetOrientationAllowed(kAutorotateToPortraitUpsideDown, p.allowedAutorotateToPortraitUpsideDown);
    // The settings' right landscape is the system's left one, and the reverse.
    screen->SetOrientationAllowed(kAutorotateToLandscapeLeft, p.allowedAutorotateToLandscapeRight);
    screen->SetOrientationAllowed(kAutorotateToLandscapeRight, p.allowedAutorotateToLandscapeLeft);
    // Indexed by defaultScreenOrientation: 2 requests kLandscapeLeft and 4 requests kAutoRotation.
    // The range test below keeps a value such as 5 or -1 from reading outside the table.
    static const int32_t kRequested[] = {kPortrait, kPortraitUpsideDown, kLandscapeLeft, kLandscapeRight, kAutoRotation};
    if (p.defaultScreenOrientation >= 0 && p.defaultScreenOrientation <= 4)
        screen->RequestOrientation(kRequested[p.defaultScreenOrientation]);
}
} // namespace

void EngineApplyLoadedPlayerSettings()
{
    FillPlatformPlayerSettings();
    ApplyDefaultOrientation();
}

void EngineRecordStartTime() { GetTimeSinceStartup(); }

void EngineSetDataFolder(const char* path)
{
    // A null path counts as an empty folder that has been set, so it does not bring the bundle
    // default back.
    const char* folder = path ? path : "";
    // One byte is left for the terminator: a path of more than 1039 bytes is cut to 1039.
    const size_t length = strnlen(folder, kPathCapacity - 1);
    memcpy(s_State.dataFolder, folder, length);
    s_State.dataFolder[length] = '\0';
    s_State.dataFolderSet = true;
}

const char* EngineDataFolder()
{
    // Until a folder is set, the default is written again on each call. The result points into the
    // static record, so a later EngineSetDataFolder changes the text behind a pointer already
    // handed out.
    if (!s_State.dataFolderSet)
        snprintf(s_State.dataFolder, kPathCapacity, "%s/%s", host::Bundle::Main().BundlePath().c_str(), "Data");
    return s_State.dataFolder;
}

int32_t EngineGraphicsThreadingMode() { return GetRequestedGfxThreading(); }

void EngineRepaintHook()
{
    if (!s_State.keyboardShowRequested)
        return;
    if (GetShellCallbacks().showKeyboard)
        GetShellCallbacks().showKeyboard();
    // Cleared even when the shell has no callback, so the request isn't saved for later. Several
    // requests before one repaint show the keyboard once, and a request raised inside the callback
    // is dropped here.
    s_State.keyboardShowRequested = false;
}

bool EngineIsGyroAvailable()
{
    const ShellCallbacks& shell = GetShellCallbacks();
    return shell.isGyroAvailable && shell.isGyroAvailable();
}

void EngineRequestKeyboardShow() { s_State.keyboardShowRequested = true; }
void EngineSetViewTouchPolicy(host::View* view, int32_t policy) { SetViewTouchPolicy(view, policy); }

int32_t EngineSetScreenSize(int32_t width, int32_t height, int32_t orientation) { return ScreenRecordSetScreenSize(width, height, orientation); }

void EngineSetSafeArea(float x, float y, float width, float height) { GetScreenRecord().safeArea = {x, y, width, height}; }

void EngineRequestedRenderingSize(int32_t* width, int32_t* height)
{
    const ScreenRecord& r = GetScreenRecord();
    // Both sides must be positive. A request of 1280 by 0 counts as none, and width and height
    // both come from the screen, so the two sources are never mixed.
    const bool requested = r.requestedRenderingWidth > 0 && r.requestedRenderingHeight > 0;
    *width = requested ? r.requestedRenderingWidth : r.screenWidth;
    *height = requested ? r.requestedRenderingHeight : r.screenHeight;
}

int32_t EngineRequestedOrientation()
{
    const ScreenRecord& r = GetScreenRecord();
    // The request wins while it is pending; once EngineClearOrientationRequest has run, the
    // current orientation is the answer.
    return r.orientationRequestPending ? r.requestedOrientation : r.currentOrientation;
}

bool EngineOrientationRequestPending() { return GetScreenRecord().orientationRequestPending; }
bool EngineAutorotationRequested() { return GetScreenRecord().autorotationRequested; }

void EngineClearOrientationRequest()
{
    // autorotationRequested is left as it is; only the pending flag and its orientation are
    // dropped.
    GetScreenRecord().orientationRequestPending = false;
    GetScreenRecord().requestedOrientation = kOrientationUnknown;
}

bool EngineIsOrientationEnabled(int32_t orientation)
{
    ScreenManager* screen = GetScreenManagerPtr();
    // Without a screen manager no orientation counts as enabled.
    return screen && screen->IsOrientationEnabled(orientation);
}

void EngineFinishRendering()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->FinishRendering();
}

void EngineMainSurfaceRecreated(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer)
{
    // The new screen size is read from the colour buffer, so without one nothing is changed. The
    // depth buffer is not tested.
    if (!colorBuffer)
        return;
    // With no device yet, the steps below still update the screen size and tell the listeners;
    // only the device calls are skipped.
    GfxDevice* device = IsGfxDeviceCreated() ? GetGfxDevicePtr() : nullptr;
    // A threaded device renders on its own thread: it hands its context over for the change.
    const bool acquired = device && !IsGfxDeviceOwnerThread();
    if (acquired)
        device->AcquireThreadOwnership();
    // Metal takes the pair itself (its copies keep their own references to the new textures); OpenGL ES
    // finds the framebuffer the shell registered for it. Either way the frame that follows the rebuild
    // already draws into the new buffers, not only the one after the next present.
    const bool metal = device && device->GetRenderer() == kGfxRendererMetal;
    if (metal)
        device->SetBackBufferColorDepthSurface(colorBuffer, depthBuffer);
    else if (device)
        GfxDeviceSetBackBuffer(colorBuffer, depthBuffer);
    // Written before the callbacks so that a listener reading the screen record finds the new
    // size.
    ScreenRecord& r = GetScreenRecord();
    r.screenWidth = colorBuffer->width;
    r.screenHeight = colorBuffer->height;
    // Cameras that follow the screen take the new shape now, not at their next change.
    GetEngineCallbacks().mainSurfaceSetUp.Invoke();
    // Comes after the callbacks so that the main surface is the target left active, whatever a
    // listener bound.
    if (metal)
        device->SetBackBufferActive();
    else if (device)
        GfxDeviceSetActiveRenderTarget(colorBuffer, depthBuffer);
    // Given back only if it was taken here, and after the last device call. Released earlier, the
    // render thread could draw while its targets are still changing.
    if (acquired)
        device->ReleaseThreadOwnership();
}

bool EngineTakeGraphicsDevice()
{
    GfxDevice* device = IsGfxDeviceCreated() ? GetGfxDevicePtr() : nullptr;
    if (!device || IsGfxDeviceOwnerThread())
        return false;
    device->AcquireThreadOwnership();
    return true;
}

void EngineReturnGraphicsDevice()
{
    // Releases without testing who owns the device, so call it only after EngineTakeGraphicsDevice
    // returned true.
    if (GfxDevice* device = IsGfxDeviceCreated() ? GetGfxDevicePtr() : nullptr)
        device->ReleaseThreadOwnership();
}

void SetActiveRenderBuffers(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer)
{
    // One buffer is enough to go on: a depth buffer alone is a valid target and gives a colour
    // count of 0 below.
    if (!colorBuffer && !depthBuffer)
        return;
    GfxDevice* device = IsGfxDeviceCreated() ? GetGfxDevicePtr() : nullptr;
    // The render thread of a threaded device calls only from the real Metal device's own frame end: that
    // device sets its own targets, over the surfaces behind the display's handles.
    GfxDevice* real = GetRenderThreadGfxDevicePtr();
    // All the tests must hold: a real device exists, it isn't the one the engine normally calls,
    // and this thread owns it without being the main thread. The last test keeps the main thread
    // on its usual device even while it holds ownership.
    const bool deviceThread = real && real != device && IsGfxDeviceOwnerThread() && !CurrentThreadIsMainThread();
    if (deviceThread)
        device = real;
    if (!device)
        return;
    if (device->GetRenderer() != kGfxRendererMetal)
    {
        GfxDeviceSetActiveRenderTarget(colorBuffer, depthBuffer);
        return;
    }
    // The Metal device holds its back buffer as copies of the main display's pair: that pair is the back buffer.
    if (colorBuffer && colorBuffer == ShellMainSurfaceColorBuffer())
    {
        // The colour buffer alone decides this; the depth buffer passed with it is not looked at.
        device->SetBackBufferActive();
        return;
    }
    RenderTargetSetup setup = {};
    setup.color[0] = deviceThread ? RealDisplaySurface(colorBuffer) : colorBuffer;
    setup.colorCount = colorBuffer ? 1 : 0;
    setup.depth = deviceThread ? RealDisplaySurface(depthBuffer) : depthBuffer;
    setup.mipLevel = 0;
    setup.cubemapFace = -1;
    device->SetRenderTargets(setup);
}

// Brings the slots in line with the shell's list in two passes: slots whose display has gone are
// freed, then new displays fill the gaps. Displays that stay keep their index. With A, B, C in the
// slots and a list of A, C, D, slot 1 is freed, D takes slot 1 and C stays at 2.
void EngineUpdateDisplayList(const void* const* displays, int32_t count)
{
    if (count < 0)
        count = 0;
    for (int32_t e = 0; e < s_State.displayCount; ++e)
    {
        bool listed = false;
        for (int32_t i = 0; i < count && !listed; ++i)
            listed = s_State.displays[e].display == displays[i];
        // The slot is emptied rather than closed up, since moving later entries would change their
        // indices.
        if (!listed)
            s_State.displays[e] = EngineDisplayEntry();
    }
    for (int32_t i = 0; i < count; ++i)
    {
        const void* display = displays[i];
        bool held = false;
        // Also catches a display listed twice: by the second time, the first has already taken a
        // slot.
        for (int32_t e = 0; e < s_State.displayCount && !held; ++e)
            held = s_State.displays[e].display == display;
        if (held || display == nullptr)
            continue;
        int32_t slot = -1;
        for (int32_t e = 0; e < s_State.displayCount && slot < 0; ++e)
            if (s_State.displays[e].display == nullptr)
                slot = e;
        // Appends only when there is no gap. With all kMaxEngineDisplays slots taken, the slot
        // stays -1 and the new display is left out.
        if (slot < 0 && s_State.displayCount < kMaxEngineDisplays)
            slot = s_State.displayCount++;
        // The size stays 0 by 0 until EngineActivateDisplay asks the shell for it.
        if (slot >= 0)
            s_State.displays[slot] = {display, 0, 0};
    }
    // Displays that stayed are included, so their sizes are asked again too.
    for (bool& activated : s_State.activated)
        activated = false;
    // Raised on every update, even one that changed no slot, and stays up until
    // EngineClearDisplayListChanged.
    s_State.displayListChanged = true;
}

const EngineDisplayEntry* EngineActivateDisplay(int32_t index)
{
    // A free slot inside the range is refused like an index outside it, so callers looping over
    // slots must expect null.
    if (index < 0 || index >= s_State.displayCount || s_State.displays[index].display == nullptr)
        return nullptr;
    EngineDisplayEntry& entry = s_State.displays[index];
    if (!s_State.activated[index])
    {
        // The shell is asked once per activation; further calls return the size already held.
        // Without a callback the slot still counts as activated and its size is unchanged.
        s_State.activated[index] = true;
        if (GetShellCallbacks().displayRenderingSize)
            GetShellCallbacks().displayRenderingSize(entry.display, &entry.renderingWidth, &entry.renderingHeight);
    }
    // Points into the static slots, so a later EngineUpdateDisplayList can empty or refill the
    // entry behind it.
    return &entry;
}

void EngineDisplaySurfaceRecreated(const void* display)
{
    for (int32_t e = 0; e < s_State.displayCount; ++e)
        if (s_State.displays[e].display == display)
            s_State.activated[e] = false;
}

bool EngineIsMainDisplay(int32_t index) { return index == 0; }

int32_t EngineMouseAtDisplay(float* x, float* y)
{
    *x = 0.0f;
    *y = 0.0f;
    return 0;
}

int32_t EngineDisplayCount()
{
    int32_t count = 0;
    for (int32_t e = 0; e < s_State.displayCount; ++e)
        count += s_State.displays[e].display != nullptr;
    // Counts displays, not slots: with A, a free slot and C this gives 2, while
    // EngineDisplaySlotCount gives 3. An empty table answers 1.
    return count > 0 ? count : 1;
}

// Slots up to the last one in use; a display that left keeps its slot empty, so the ones after it
// keep their indices and the frame's loop over the slots still reaches them.
int32_t EngineDisplaySlotCount()
{
    int32_t count = 1;
    for (int32_t e = 0; e < s_State.displayCount; ++e)
        if (s_State.displays[e].display != nullptr)
            count = e + 1;
    return count;
}

// The frame drives the main display alone; an external screen shows what the game renders into its
// display's buffers as a render target.
bool EngineIsDisplayActive(int32_t index) { return EngineIsMainDisplay(index); }

bool EngineDisplayListChanged() { return s_State.displayListChanged; }
void EngineClearDisplayListChanged() { s_State.displayListChanged = false; }

int32_t EngineDisplayHandles(const void** out)
{
    // Free slots are written as null so that a position in out is also the slot index.
    for (int32_t e = 0; e < s_State.displayCount; ++e)
        out[e] = s_State.displays[e].display;
    return s_State.displayCount;
}

void SetGraphicsAPIListSource(GraphicsAPIListSource source) { s_APIListSource = source; }
void SetPreferredGraphicsAPI(int32_t api) { s_PreferredAPI = api; }

namespace
{
// The codes stay in the build settings' own array, so the pointer is good only while that array is
// unchanged. Without settings, codes is not written, which is why the caller starts it at null.
int32_t BuildSettingsGraphicsAPIs(const int32_t** codes)
{
    const BuildSettings* settings = GetBuildSettingsPtr();
    if (!settings)
        return 0;
    *codes = settings->m_GraphicsAPIs.data();
    return static_cast<int32_t>(settings->m_GraphicsAPIs.size());
}
} // namespace

// Writes at most max entries, the preferred API first. With codes 16, 11, 8, a preference for
// apiOpenGLES3 and room for 3, the result is OpenGL ES 3, Metal, OpenGL ES 2.
int32_t EngineGraphicsAPIList(int32_t max, int32_t* out)
{
    const int32_t* codes = nullptr;
    const int32_t count = s_APIListSource ? s_APIListSource(&codes) : BuildSettingsGraphicsAPIs(&codes);
    int32_t result = 0;
    if (s_PreferredAPI != apiNone && max > 0)
        out[result++] = s_PreferredAPI;
    for (int32_t i = 0; i < count && i < max && result < max && codes; ++i)
    {
        // A code other than these three becomes apiNone and is left out.
        const int32_t api = codes[i] == 16 ? apiMetal : codes[i] == 11 ? apiOpenGLES3 : codes[i] == 8 ? apiOpenGLES2 : apiNone;
        if (api != apiNone && api != s_PreferredAPI)
            out[result++] = api;
    }
    // Covers an empty list and one with only unknown codes: the caller gets at least one API
    // whenever max is above 0.
    if (result == 0 && max > 0)
        out[result++] = apiOpenGLES2;
    return result;
}

int32_t EngineFramerateForDisplayLink()
{
    // A set target wins over any VR device and is capped: 45 stays 45, 120 becomes 60. With
    // neither a target nor a device the answer is 30.
    const int32_t target = GetTargetFrameRate();
    if (target > 0)
        return target > 60 ? 60 : target;
    IVRDevice* vr = GetVRDevice();
    if (!vr)
        return 30;
    // A device that paces frames itself gets the default; otherwise the display link follows its refresh.
    return vr->DrivesFrameRate() ? 30 : static_cast<int32_t>(vr->GetRefreshRate());
}

int32_t EngineSelectedRenderingAPI() { return OrvixSelectedRenderingAPI(); }
bool EngineGLESHasExtension(const char* name) { return GfxDeviceGLESHasExtension(name); }
void EngineGLESBindFramebuffer(int32_t target, uint32_t framebuffer) { GfxDeviceGLESBindFramebuffer(target, framebuffer); }
void EngineGLESContextChanged(void* context) { GfxDeviceGLESContextChanged(context); }
void EngineRegisterFramebuffer(RenderSurfaceBase* colorBuffer, RenderSurfaceBase* depthBuffer, uint32_t framebuffer)
{
    GfxDeviceRegisterFramebuffer(colorBuffer, depthBuffer, framebuffer);
}
void EngineSetLogCallback(EngineLogHook hook) { SetConsoleHook(hook); }

// A writable reference to the one record, so a change made through it shows at once in the getters
// below.
PlatformPlayerSettings& GetPlatformPlayerSettings() { return s_PlayerSettings; }
bool EngineUseOSAutorotation() { return s_PlayerSettings.useOSAutorotation; }
int32_t EngineAccelerometerFrequency() { return s_PlayerSettings.accelerometerFrequency; }
int32_t EngineBackgroundBehavior() { return s_PlayerSettings.iosAppInBackgroundBehavior; }
bool EngineHideHomeButton() { return s_PlayerSettings.hideHomeButton; }
// The mode is a set of bits, one for each edge: 5 is 1 + 4 and defers the top and bottom edges.
bool EngineDeferSystemGesturesTopEdge() { return (s_PlayerSettings.deferSystemGesturesMode & 1) != 0; }
bool EngineDeferSystemGesturesLeftEdge() { return (s_PlayerSettings.deferSystemGesturesMode & 2) != 0; }
bool EngineDeferSystemGesturesBottomEdge() { return (s_PlayerSettings.deferSystemGesturesMode & 4) != 0; }
bool EngineDeferSystemGesturesRightEdge() { return (s_PlayerSettings.deferSystemGesturesMode & 8) != 0; }
const char* EngineLaunchStoryboardName() { return GetLaunchStoryboardName(); }
bool EngineAlwaysTrue() { return true; }

void ResetEngineEntryPointState()
{
    // Also marks the data folder as unset, so EngineDataFolder goes back to the bundle's path.
    s_State = EntryState();
    s_PlayerSettings = MakeDefaultPlayerSettings();
    s_PreferredAPI = apiNone;
    UnmountAssetCatalogFileSystem();
}
