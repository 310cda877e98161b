#pragma once
// A camera's depth textures: its opaque objects drawn with their shadow-caster passes into a pooled depth
// texture, published as "_CameraDepthTexture" (and "_LastCameraDepthTexture"), and every object drawn
// with the depth-normals shader's matching "RenderType" sub-shader into "_CameraDepthNormalsTexture",
// for the passes and effects that follow. The camera keeps them until its next render.
#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Camera;
class GfxDevice;
class RenderNodeQueue;
class RenderTexture;
class ShaderPropertySheet;
struct CullingResults;
struct SharedRenderData;

// Particles fade into the scene's depth ("SOFTPARTICLES_ON") while a perspective camera of a quality level
// with soft particles has a depth texture, or draws deferred; the render clears it otherwise.
constexpr int32_t kKeywordSoftParticlesOn = 21;
// Nothing unless the camera's depth texture mode asks for them and the device has depth textures; the
// depth-normals texture also needs its built-in shader setting on and its shader.
// Render flags of a single-pass stereo render draw both eyes into them at once.
void CameraRenderDepthTextures(Camera& camera, CullingResults& results, GfxDevice& device, ShaderPropertySheet& globals, uint32_t renderFlags = 0);
// Gives the camera's depth textures back to the pool.
void CameraReleaseDepthTextures(Camera& camera);

// After a screen-space path: forward-drawn objects (its leftovers, the transparent list) join the depth
// texture it made (unless skipDepth) and the depth-normals texture, over the camera target's depth.
// Nothing without a depth texture or for an empty list. shared: the render data the queue belongs to, held
// by the passes while the device may draw them.
void AddForwardObjectsToDepthTextures(Camera& camera, RenderTexture* target, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
    const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue, bool depthBufferFlag, bool skipDepth, GfxDevice& device,
    ShaderPropertySheet& globals, SharedRenderData* shared = nullptr);
