#pragma once
// A camera's depth texture: its opaque objects drawn with their shadow-caster passes into a pooled depth
// texture, published as "_CameraDepthTexture" (and "_LastCameraDepthTexture") for the passes and effects
// that follow. The camera keeps it until its next render.
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class Camera;
class GfxDevice;
class ShaderPropertySheet;
struct CullingResults;

// Nothing unless the camera's depth texture mode asks for depth and the device has depth textures.
void CameraRenderDepthTextures(Camera& camera, CullingResults& results, const dynamic_array<RenderObjectEntry>& opaque, GfxDevice& device,
    ShaderPropertySheet& globals);
// Gives the camera's depth texture back to the pool.
void CameraReleaseDepthTextures(Camera& camera);
