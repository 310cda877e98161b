#pragma once
// A camera's depth textures: its opaque objects drawn with their shadow-caster passes into a pooled depth
// texture, published as "_CameraDepthTexture" (and "_LastCameraDepthTexture"), and every object drawn
// with the depth-normals shader's matching "RenderType" sub-shader into "_CameraDepthNormalsTexture",
// for the passes and effects that follow. The camera keeps them until its next render.
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class Camera;
class GfxDevice;
class ShaderPropertySheet;
struct CullingResults;

// Nothing unless the camera's depth texture mode asks for them and the device has depth textures; the
// depth-normals texture also needs its built-in shader setting on and its shader.
void CameraRenderDepthTextures(Camera& camera, CullingResults& results, GfxDevice& device, ShaderPropertySheet& globals);
// Gives the camera's depth textures back to the pool.
void CameraReleaseDepthTextures(Camera& camera);
