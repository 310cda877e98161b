#pragma once
// The engine's calls into the managed camera notifications: scripts hear of each camera's culling and
// render through the three delegates of the managed Camera. Nothing happens while managed code does not run.
class Camera;

enum ManagedCameraEvent
{
    kManagedCameraPreCull,
    kManagedCameraPreRender,
    kManagedCameraPostRender,
};
void FireManagedCameraEvent(Camera& camera, ManagedCameraEvent event);
