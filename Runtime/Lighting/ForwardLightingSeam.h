#pragma once
// Lighting's half of the forward render loop's seam (RenderLoopSeams.h), installed with the lighting
// module's start-up and removed at its clean-up.
#include <cstddef>
#include <cstdint>

class Camera;
struct ActiveLightList;
struct CullingParameters;
struct CullingResults;
struct LightAssignment;
struct LightCullingCamera;
struct RendererLightPair;

void InstallForwardLighting();
void UninstallForwardLighting();
// What light culling reads of a camera: its culling planes and scene mask as the camera culled its renderers
// (planes from its culling matrix when the parameters hold none).
void MakeLightCullingCamera(Camera& camera, const CullingParameters& culling, LightCullingCamera& out);
// The active lights the camera culled with its renderers, once the light-culling job is done; null when it
// culled none.
const ActiveLightList* GetCulledActiveLights(const CullingResults& results);
// The ranked lights assigned to prepared node `node` (after the assignment's jobs): false when the node
// has no list of its own, as a deferred camera's nodes that its path lights have none.
bool GetAssignedLights(LightAssignment& assignment, size_t node, const RendererLightPair*& pairs, int32_t& count);
