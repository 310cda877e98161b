#pragma once
// Small scopes every full-screen pass wraps around the device: the matrices it changes come back, and
// single-pass stereo is off while one quad covers the target.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"

class GfxDevice;

// World, view and projection; restoring sets projection, then view (which recomputes the combined
// matrices and resets the world), then world.
class DeviceMatrixState
{
public:
    explicit DeviceMatrixState(GfxDevice& device);
    ~DeviceMatrixState();
    DeviceMatrixState(const DeviceMatrixState&) = delete;
    DeviceMatrixState& operator=(const DeviceMatrixState&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_World, m_View, m_Projection;
};

// Only view and projection, in the same order.
class DeviceViewProjectionState
{
public:
    explicit DeviceViewProjectionState(GfxDevice& device);
    ~DeviceViewProjectionState();
    DeviceViewProjectionState(const DeviceViewProjectionState&) = delete;
    DeviceViewProjectionState& operator=(const DeviceViewProjectionState&) = delete;

private:
    GfxDevice& m_Device;
    Matrix4x4f m_View, m_Projection;
};

// Single-pass stereo switched off for the scope, when it was on.
class SuspendStereoRenderingScope
{
public:
    explicit SuspendStereoRenderingScope(GfxDevice& device);
    ~SuspendStereoRenderingScope();
    SuspendStereoRenderingScope(const SuspendStereoRenderingScope&) = delete;
    SuspendStereoRenderingScope& operator=(const SuspendStereoRenderingScope&) = delete;

private:
    GfxDevice& m_Device;
    int32_t m_Mode;
};

// The unit square (left 0, right 1, bottom 0, top 1) with an identity view; the stereo form gives both
// eyes the same.
void LoadOrthoMatrix(GfxDevice& device, float zNear, float zFar);
void LoadOrthoMatrixStereo(GfxDevice& device, float zNear, float zFar);
// Pixel coordinates of the rectangle, near -1, far 100.
void LoadPixelMatrix(const Rectf& rect, GfxDevice& device, bool setIdentityView);
// The whole display in pixels: its viewport and its pixel matrix with an identity view. This player has
// one display, the screen; another index gets the screen's size too.
void SetViewportAndPixelMatrixForDisplay(int32_t display);
// The device's viewport from a pixel rectangle, its edges rounded to whole pixels.
void SetViewportFromRect(const Rectf& rect);
