#pragma once
// What one camera's render loops keep from render to render: the image effects of its scripts. Made and
// freed with the camera.
#include "Runtime/Cameras/ImageFilters.h"

struct CameraRenderLoop
{
    ImageFilters imageFilters;
};

CameraRenderLoop* CreateCameraRenderLoop();
// Null is ignored.
void DestroyCameraRenderLoop(CameraRenderLoop* loop);
inline ImageFilters& CameraRenderLoopImageFilters(CameraRenderLoop& loop) { return loop.imageFilters; }
