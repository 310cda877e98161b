#pragma once
// Lighting's half of the forward render loop's seam (RenderLoopSeams.h), installed with the lighting
// module's start-up and removed at its clean-up.
class Camera;
struct LightCullingCamera;

void InstallForwardLighting();
void UninstallForwardLighting();
// What light culling reads of a camera.
void MakeLightCullingCamera(Camera& camera, LightCullingCamera& out);
