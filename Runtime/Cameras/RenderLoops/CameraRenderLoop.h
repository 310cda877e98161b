#pragma once
// What one camera's render loops keep from render to render: the context of the render in progress and
// the image effects of its scripts. Made and freed with the camera.
#include "Runtime/Cameras/ImageFilters.h"

struct RenderLoopContext;

struct CameraRenderLoop
{
    // Null between renders.
    RenderLoopContext* currentContext = nullptr;
    ImageFilters imageFilters;
};

CameraRenderLoop* CreateCameraRenderLoop();
// Null is ignored.
void DestroyCameraRenderLoop(CameraRenderLoop* loop);
inline ImageFilters& CameraRenderLoopImageFilters(CameraRenderLoop& loop) { return loop.imageFilters; }
