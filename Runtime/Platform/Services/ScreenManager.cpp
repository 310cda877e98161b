/*
 * Keeps the process-wide screen record and the one screen manager that works on it. Size reports
 * enter through ScreenRecordSetScreenSize, which settles the orientation and derives the screen
 * size that the iPhone manager's getters then return. Requests from the game are stored in the
 * manager, and the requested size and orientation in the record as well; ApplyRequestedResolution
 * consumes only the manager's resolution request. Both paths meet in AlignRequestedRenderingSize,
 * which keeps the requested size in the shape of the orientation.
 */
#include "Runtime/Platform/Services/ScreenManager.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Platform/Services/ApplicationInfo.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
ScreenRecord s_Record = {};
ScreenManager* s_ScreenManager = nullptr;
const LowerResBlitTextureHooks* s_BlitHooks = nullptr;

bool IsPortrait(int32_t orientation) { return orientation == kPortrait || orientation == kPortraitUpsideDown; }
bool IsLandscape(int32_t orientation) { return orientation == kLandscapeRight || orientation == kLandscapeLeft; }
} // namespace

ScreenRecord& GetScreenRecord() { return s_Record; }
void ResetScreenRecord() { s_Record = ScreenRecord(); }

ScreenManager::ScreenManager() = default;

ScreenManager::~ScreenManager()
{
    // The texture is looked up by its identifier, so one that the object cleanup already destroyed
    // is not destroyed again.
    if (Object* texture = m_LowerResBlitTexture ? PPtrGetObject(m_LowerResBlitTexture) : nullptr)
        DestroyObjectAndFree(texture);
}

Object* ScreenManager::GetLowerResBlitTexture()
{
    // An identifier that no longer resolves counts as no texture: a new one is made below and its
    // identifier replaces the old.
    if (Object* existing = m_LowerResBlitTexture ? PPtrGetObject(m_LowerResBlitTexture) : nullptr)
        return existing;
    const Type* type = TypeOf(LowerResBlitTexture);
    Object* texture = ObjectProduce(type, type, 0, kMemBaseObject, kCreateObjectDefault);
    if (!texture)
        return nullptr;
    texture->Reset();
    texture->AwakeFromLoad(kAwakeFromLoadQueue);
    texture->SetHideFlags(61);
    m_LowerResBlitTexture = texture->GetInstanceID();
    return texture;
}

void ScreenManager::RequestResolution(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate)
{
    // Only stored here, with -1 for a value not requested. A later request replaces all four,
    // including values that an earlier one had set.
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullScreen = fullScreen;
    m_RequestedRefreshRate = refreshRate;
}

void ScreenManager::RequestFullScreen(bool fullScreen)
{
    // A pending request counts as the value in force. While windowed with 1 pending, asking for
    // false therefore stores 0 and takes the request back; asking for true again changes nothing.
    const bool inForce = m_RequestedFullScreen != -1 ? m_RequestedFullScreen != 0 : IsFullScreen();
    if (fullScreen != inForce)
        m_RequestedFullScreen = fullScreen ? 1 : 0;
}

bool ScreenManager::ApplyRequestedResolution()
{
    if (m_RequestedWidth == -1 && m_RequestedHeight == -1 && m_RequestedFullScreen == -1 && m_RequestedRefreshRate == -1)
        return false;
    // Values not requested come from the current state: with only a width of 800 requested on a
    // 1334 by 750 screen, 800 by 750 is passed on.
    const int32_t width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int32_t height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    const int32_t fullScreen = m_RequestedFullScreen != -1 ? m_RequestedFullScreen : (IsFullScreen() ? 1 : 0);
    const int32_t refreshRate = m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate;
    SetResolutionImmediate(width, height, fullScreen, refreshRate);
    // Cleared so that the next call finds nothing to do. The return value tells that a request was
    // consumed, whatever SetResolutionImmediate answered.
    m_RequestedWidth = m_RequestedHeight = m_RequestedFullScreen = m_RequestedRefreshRate = -1;
    return true;
}

void ScreenManager::RequestCurrentResolution()
{
    // This call is virtual, so on the iPhone manager the completed size also reaches the record
    // and is aligned there. The next ApplyRequestedResolution then has work even if nothing was
    // pending before.
    RequestResolution(m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth(), m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight(),
                      m_RequestedFullScreen != -1 ? m_RequestedFullScreen : (IsFullScreen() ? 1 : 0),
                      m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate);
}

void ScreenManager::SetMouseInside(bool inside)
{
    m_MouseInside = inside;
    // Lock state 1 hides the cursor; in any other state GetShowCursor decides. Applied on each
    // report, changed or not.
    ApplyShowCursor(GetShowCursor() && GetCursorLockState() != 1);
}

void ScreenManager::UpdateMouseInside()
{
    const InputManager* input = GetInputManagerPtr();
    if (!input)
        return;
    const float x = input->GetMouseX(), y = input->GetMouseY();
    // Both edges count as inside: on a screen 800 wide, x = 800 is inside and 800.5 is not.
    SetMouseInside(x >= 0.0f && x <= static_cast<float>(GetWidth()) && y >= 0.0f && y <= static_cast<float>(GetHeight()));
}

bool ScreenManager::SetResolutionImmediate(int32_t, int32_t, int32_t, int32_t) { return false; }

ScreenResolution ScreenManager::GetCurrentResolution() const { return {GetWidth(), GetHeight(), 0}; }

ScreenRect ScreenManager::GetSafeArea() const
{
    return {0.0f, 0.0f, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
}

void ScreenManager::SetOrientationAllowed(uint32_t mask, bool enabled)
{
    if (enabled)
        m_EnabledOrientations |= mask;
    else
        m_EnabledOrientations &= ~mask;
    // Called after the mask is updated, so a callback that reads it gets the new value. It is
    // called even when the mask stayed the same.
    if (GetShellCallbacks().enabledOrientationsChanged)
        GetShellCallbacks().enabledOrientationsChanged();
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_AllowCursorLock = allow;
    // Allowing the lock again later does not bring back the one released here.
    if (!allow)
        SetCursorLockState(0);
}

bool ScreenManager::IsOrientationEnabled(int32_t orientation) const
{
    // Unknown (0) and autorotation (5) have no mask bit; leaving early also keeps the shift below
    // within range.
    if (orientation < kPortrait || orientation > kLandscapeLeft)
        return false;
    // Orientations count from 1, bits from 0: kLandscapeRight is 3 and tests 1 << 2, which is
    // kAutorotateToLandscapeRight.
    return (m_EnabledOrientations & (1u << (orientation - 1))) != 0;
}

ScreenRect ScreenManager::GetDisplayRect(int32_t index) const
{
    if (index == 0)
        return {0.0f, 0.0f, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
    const EngineDisplayEntry* entry = EngineActivateDisplay(index);
    if (!entry)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    return {0.0f, 0.0f, static_cast<float>(entry->renderingWidth), static_cast<float>(entry->renderingHeight)};
}

void ScreenManagerIPhone::RequestResolution(int32_t width, int32_t height, int32_t fullScreen, int32_t refreshRate)
{
    ScreenManager::RequestResolution(width, height, fullScreen, refreshRate);
    // The record takes the size as given, -1 included. The alignment skips sizes that are not
    // positive, and ScreenRecordSetScreenSize uses the reported size in their place.
    s_Record.requestedRenderingWidth = width;
    s_Record.requestedRenderingHeight = height;
    AlignRequestedRenderingSize();
}

ScreenResolution ScreenManagerIPhone::GetCurrentResolution() const { return {s_Record.screenWidth, s_Record.screenHeight, 60}; }

// SetSleepTimeout passes on only whether its value is -1, so a timeout of 30 reads back as 15
// while the idle timer is enabled.
int32_t ScreenManagerIPhone::GetSleepTimeout() const { return IsIdleTimerEnabled() ? 15 : -1; }

void ScreenManagerIPhone::SetSleepTimeout(int32_t timeout) { SetIdleTimerEnabled(timeout != -1); }

float ScreenManagerIPhone::GetDPI() const { return GetScreenDPI(); }

void ScreenManagerIPhone::RequestOrientation(int32_t orientation)
{
    ScreenManager::RequestOrientation(orientation);
    s_Record.requestedOrientation = orientation;
    s_Record.autorotationRequested = orientation == kAutoRotation;
    // Must be set before the alignment, which looks at the requested orientation only while this
    // flag is set.
    s_Record.orientationRequestPending = true;
    AlignRequestedRenderingSize();
}

void ScreenManagerIPhone::SetScreenOrientation(int32_t) { ConsolePrint("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n"); }

// Display 0 is the main display even before the shell listed it.
bool ScreenManagerIPhone::MakeDisplayCurrent(int32_t index)
{
    const void* display = nullptr;
    if (index != 0)
    {
        const EngineDisplayEntry* entry = EngineActivateDisplay(index);
        if (!entry)
            return false;
        display = entry->display;
    }
    return ShellMakeDisplayCurrent(display);
}

void SetLowerResBlitTextureHooks(const LowerResBlitTextureHooks* hooks) { s_BlitHooks = hooks; }
const LowerResBlitTextureHooks* GetLowerResBlitTextureHooks() { return s_BlitHooks; }

ScreenManager* GetScreenManagerPtr() { return s_ScreenManager; }
// Valid only between CreateScreenManager and DestroyScreenManager; elsewhere use
// GetScreenManagerPtr and test for null.
ScreenManager& GetScreenManager() { return *s_ScreenManager; }

void CreateScreenManager()
{
    if (!s_ScreenManager)
        s_ScreenManager = OrvixNew<ScreenManagerIPhone>(kMemManager);
}

void DestroyScreenManager()
{
    OrvixDelete(s_ScreenManager, kMemManager);
    s_ScreenManager = nullptr;
}

void AlignRequestedRenderingSize()
{
    int32_t& width = s_Record.requestedRenderingWidth;
    int32_t& height = s_Record.requestedRenderingHeight;
    if (width <= 0 || height <= 0)
        return;
    // A pending request decides the shape before the screen has turned. Autorotation names no
    // shape, so the current orientation decides then.
    const int32_t orientation = s_Record.orientationRequestPending && s_Record.requestedOrientation != kAutoRotation
        ? s_Record.requestedOrientation : s_Record.currentOrientation;
    // With kLandscapeLeft in force, 750 by 1334 becomes 1334 by 750. Square sizes and orientation
    // 0 match neither test and stay as they are.
    if ((IsPortrait(orientation) && height < width) || (IsLandscape(orientation) && width < height))
    {
        const int32_t swap = width;
        width = height;
        height = swap;
    }
}

int32_t ScreenRecordSetScreenSize(int32_t width, int32_t height, int32_t orientation)
{
    s_Record.systemWidth = width;
    s_Record.systemHeight = height;
    s_Record.currentOrientation = orientation;
    // With no orientation known, the screen size and the requested size keep their earlier values.
    if (orientation == kOrientationUnknown)
        return 0;
    // The reported size outweighs the reported orientation: 1334 by 750 with kPortrait becomes
    // kLandscapeRight, and 750 by 1334 with kLandscapeRight becomes kPortraitUpsideDown.
    if (height < width && IsPortrait(orientation))
        orientation = orientation == kPortrait ? kLandscapeRight : kLandscapeLeft;
    else if (width < height && IsLandscape(orientation))
        orientation = orientation == kLandscapeRight ? kPortraitUpsideDown : kPortrait;
    // Stored before the alignment, which reads it when no orientation request is pending.
    s_Record.currentOrientation = orientation;
    AlignRequestedRenderingSize();
    // Taken after the alignment, each side on its own: a request of 640 by -1 on a 750 by 1334
    // screen gives 640 by 1334.
    s_Record.screenWidth = s_Record.requestedRenderingWidth > 0 ? s_Record.requestedRenderingWidth : width;
    s_Record.screenHeight = s_Record.requestedRenderingHeight > 0 ? s_Record.requestedRenderingHeight : height;
    return orientation;
}
