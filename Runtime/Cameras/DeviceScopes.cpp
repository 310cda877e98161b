/*
 * Saves device state in constructors and writes it back in destructors, and loads the orthographic
 * matrices used for full-screen and pixel-space drawing. The scopes hold a reference to the
 * device, which must outlive them. The load functions restore nothing, so a caller that still
 * needs the old matrices opens a scope around them first.
 */
#include "Runtime/Cameras/DeviceScopes.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Platform/Services/ScreenManager.h"

DeviceMatrixState::DeviceMatrixState(GfxDevice& device)
    : m_Device(device), m_World(device.GetWorldMatrix()), m_View(device.GetViewMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

DeviceMatrixState::~DeviceMatrixState()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
    m_Device.SetWorldMatrix(m_World);
}

DeviceViewProjectionState::DeviceViewProjectionState(GfxDevice& device)
    : m_Device(device), m_View(device.GetViewMatrix()), m_Projection(device.GetProjectionMatrix())
{
}

// The world matrix is not saved here, and setting the view resets it, so a caller that needs its
// own must set it again afterwards.
DeviceViewProjectionState::~DeviceViewProjectionState()
{
    m_Device.SetProjectionMatrix(m_Projection);
    m_Device.SetViewMatrix(m_View);
}

SuspendStereoRenderingScope::SuspendStereoRenderingScope(GfxDevice& device) : m_Device(device), m_Mode(device.GetSinglePassStereo())
{
    if (m_Mode != 0)
        m_Device.SetSinglePassStereo(0);
}

// A scope that began with stereo off makes no call here, even if the mode was changed inside it.
SuspendStereoRenderingScope::~SuspendStereoRenderingScope()
{
    if (m_Mode != 0)
        m_Device.SetSinglePassStereo(m_Mode);
}

void LoadOrthoMatrix(GfxDevice& device, float zNear, float zFar)
{
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, 0.0f, 1.0f, 0.0f, 1.0f, zNear, zFar);
    // The projection first: setting the view is what recomputes view-projection.
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(Matrix4x4f::identity);
}

void LoadOrthoMatrixStereo(GfxDevice& device, float zNear, float zFar)
{
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, 0.0f, 1.0f, 0.0f, 1.0f, zNear, zFar);
    // Only the per-eye matrices change; the device's ordinary view and projection stay as they
    // were.
    for (int32_t eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
    {
        device.SetStereoMatrix(eye, kStereoMatrixProjection, ortho);
        device.SetStereoMatrix(eye, kStereoMatrixView, Matrix4x4f::identity);
    }
}

void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView)
{
    // A rectangle at (10, 20) of size 100 by 50 gives left 10, right 110, bottom 20 and top 70, so
    // y grows upwards.
    Matrix4x4f ortho;
    Matrix4x4SetOrtho(ortho, rect.x, rect.x + rect.width, rect.y, rect.y + rect.height, -1.0f, 100.0f);
    device.SetProjectionMatrix(ortho);
    if (setIdentityView)
        device.SetViewMatrix(Matrix4x4f::identity);
}

void SetViewportAndPixelMatrixForDisplay(int32_t display)
{
    (void)display;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const ScreenRecord& screen = GetScreenRecord();
    const Rectf rect(0, 0, static_cast<float>(screen.screenWidth), static_cast<float>(screen.screenHeight));
    SetViewportFromRect(rect);
    LoadPixelMatrix(rect, *device, true);
}

void SetViewportFromRect(const Rectf& rect)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetViewport(RectfRoundToRectInt(rect));
}
