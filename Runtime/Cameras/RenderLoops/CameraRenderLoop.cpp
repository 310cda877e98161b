#include "Runtime/Cameras/RenderLoops/CameraRenderLoop.h"

CameraRenderLoop* CreateCameraRenderLoop() { return new CameraRenderLoop(); }

void DestroyCameraRenderLoop(CameraRenderLoop* loop) { delete loop; }
