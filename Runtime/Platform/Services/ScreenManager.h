#pragma once
// How big the screen is, which way it is turned and what the game may change about it. The shell keeps the
// screen record current through the engine entry points; requests the game makes are applied by the shell
// at its next repaint. One instance per process, made with the engine's managers.
#include <cstdint>
#include <vector>

class Object;

struct ScreenResolution
{
    int32_t width;
    int32_t height;
    int32_t refreshRate;
};

struct ScreenRect
{
    float x, y, width, height;
};

// Interface orientations; 5 asks for autorotation, 0 is not yet known.
enum ScreenOrientation : int32_t
{
    kOrientationUnknown = 0,
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeRight = 3,
    kLandscapeLeft = 4,
    kAutoRotation = 5,
};

// The autorotation mask bits of SetOrientationAllowed.
enum : uint32_t
{
    kAutorotateToPortrait = 1,
    kAutorotateToPortraitUpsideDown = 2,
    kAutorotateToLandscapeRight = 4,
    kAutorotateToLandscapeLeft = 8,
};

class ScreenManager
{
public:
    ScreenManager();
    virtual ~ScreenManager();

    virtual void RequestResolution(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate);
    virtual bool ApplyRequestedResolution();
    virtual bool SetResolutionImmediate(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate);
    // The selectable resolutions: none on these screens, whatever the list held.
    virtual void GetResolutions(std::vector<ScreenResolution>& resolutions) const { resolutions.clear(); }
    virtual ScreenResolution GetCurrentResolution() const;
    virtual int32_t GetSleepTimeout() const { return -1; }
    virtual void SetSleepTimeout(int32_t) {}
    // Whether the cursor may show, and its application: shown only while it may and is not locked.
    virtual bool GetShowCursor() const { return true; }
    virtual void ApplyShowCursor(bool) {}
    virtual bool GetMouseInside() const { return m_MouseInside; }
    virtual void SetMouseInside(bool inside);
    // Whether the input manager's mouse position lies on the screen, passed to SetMouseInside.
    void UpdateMouseInside();
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual ScreenRect GetSafeArea() const;
    // Asks again for the resolution in force, each value not requested taken from the current state.
    virtual void RequestCurrentResolution();
    virtual float GetDPI() const { return 0.0f; }
    virtual bool IsFullScreen() const { return m_FullScreen; }
    // A request only when the value differs from the one in force: the pending request, else the state.
    void RequestFullScreen(bool fullScreen);
    int32_t GetRequestedFullScreen() const { return m_RequestedFullScreen; }
    virtual void RequestOrientation(int32_t orientation) { m_RequestedOrientation = orientation; }
    virtual int32_t GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(int32_t orientation) { m_ScreenOrientation = orientation; }
    // Enables (or disables) the mask's orientations for autorotation.
    virtual void SetOrientationAllowed(uint32_t mask, bool enabled);
    virtual int32_t GetCursorLockState() const { return 0; }
    virtual void SetCursorLockState(int32_t) {}
    // Whether the screen wants the frame presented at the frame's end (a device that defers presents).
    virtual bool WantsPresent() const { return false; }
    virtual bool IsStereoOutput() const { return false; }
    // Renders the next work into the display of the engine's display table.
    virtual bool MakeDisplayCurrent(int32_t) { return true; }
    // The player paused or runs again; and the quit, which gives the screen back as the game found it.
    virtual void OnPause() { SetAllowCursorLock(false); }
    virtual void OnResume() { SetAllowCursorLock(true); }
    virtual void RestoreDisplaySettings() { SetAllowCursorLock(false); }

    uint32_t GetEnabledOrientations() const { return m_EnabledOrientations; }
    bool IsOrientationEnabled(int32_t orientation) const;
    int32_t GetRequestedOrientation() const { return m_RequestedOrientation; }
    // (0, 0, width, height) for the main display; another display's activated rendering size.
    ScreenRect GetDisplayRect(int32_t index) const;
    // Set by the pause-state change and the clean-up; a lock in force is released when it is cleared.
    void SetAllowCursorLock(bool allow);
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }
    // The texture the device binds the back buffer to for the lower-resolution blit: made through the type
    // registry on first use (null when no texture module is linked), the same object afterwards.
    Object* GetLowerResBlitTexture();

protected:
    int32_t m_RequestedWidth = -1;
    int32_t m_RequestedHeight = -1;
    int32_t m_RequestedFullScreen = -1;
    int32_t m_RequestedRefreshRate = -1;
    bool m_AllowCursorLock = true;
    bool m_MouseInside = false;
    bool m_FullScreen = false;
    uint32_t m_EnabledOrientations = 0;
    int32_t m_ScreenOrientation = kPortrait;
    int32_t m_RequestedOrientation = kOrientationUnknown;
    // By instance identifier: the object cleanup at shutdown destroys it before the screen manager goes.
    int32_t m_LowerResBlitTexture = 0;
};

// The screen record the shell's reports fill (process-wide; zero at start).
struct ScreenRecord
{
    int32_t systemWidth, systemHeight;
    int32_t screenWidth, screenHeight;
    ScreenRect safeArea;
    int32_t currentOrientation;
    int32_t requestedRenderingWidth, requestedRenderingHeight;
    int32_t requestedOrientation;
    bool autorotationRequested;
    bool orientationRequestPending;
};
ScreenRecord& GetScreenRecord();

class ScreenManagerIPhone : public ScreenManager
{
public:
    void RequestResolution(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate) override;
    bool SetResolutionImmediate(int32_t, int32_t, int32_t, int32_t) override { return true; }
    ScreenResolution GetCurrentResolution() const override;
    int32_t GetSleepTimeout() const override;
    void SetSleepTimeout(int32_t timeout) override;
    int32_t GetWidth() const override { return GetScreenRecord().screenWidth; }
    int32_t GetHeight() const override { return GetScreenRecord().screenHeight; }
    ScreenRect GetSafeArea() const override { return GetScreenRecord().safeArea; }
    float GetDPI() const override;
    void RequestOrientation(int32_t orientation) override;
    int32_t GetScreenOrientation() const override { return GetScreenRecord().currentOrientation; }
    // A programming error on this platform: reported, nothing changes.
    void SetScreenOrientation(int32_t orientation) override;
    bool MakeDisplayCurrent(int32_t index) override;
};

// What the device side needs of the blit texture, whose class lives above this layer; installed by the
// texture module.
struct LowerResBlitTextureHooks
{
    uint32_t (*textureID)(Object* texture);
    void (*setDataSize)(Object* texture, int32_t width, int32_t height, bool flipVertical);
};
void SetLowerResBlitTextureHooks(const LowerResBlitTextureHooks* hooks);
const LowerResBlitTextureHooks* GetLowerResBlitTextureHooks();

// Null before the managers exist and after their shutdown.
ScreenManager* GetScreenManagerPtr();
ScreenManager& GetScreenManager();
void CreateScreenManager();
void DestroyScreenManager();

// Swaps the requested rendering size to the shape of the orientation in force.
void AlignRequestedRenderingSize();
// The shell's size report: returns the orientation after the shape check (0 for orientation 0).
int32_t ScreenRecordSetScreenSize(int32_t width, int32_t height, int32_t orientation);
// Resets the record to zero (a fresh process, in tests).
void ResetScreenRecord();
