#pragma once
// A camera's screen-size motion-vector texture, drawn after its opaque objects and skybox: a full-screen
// pass of the built-in motion-vector material writes the motion of the camera alone (previous and
// current non-jittered view-projections), then the opaque objects that moved, animate or force no motion
// are drawn again with their previous world matrices. The texture becomes "_CameraMotionVectorsTexture"
// and this frame's matrix the camera's current view-projection, which the next frame takes as previous.
//
// Threads: main thread; only the record sort runs on a job.
#include <cstdint>

#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"

class Camera;
class CameraStackState;
class GfxDevice;
class RenderNodeQueue;
class RenderTexture;
class ShaderPropertySheet;

// The motion-vector setting is on, its shader is loaded and the device renders the texture's format.
bool MotionVectorsSupported();
// Nothing unless the camera's depth texture mode has both depth and motion vectors and the feature is
// supported; without a usable built-in shader (three passes, one of them "MOTIONVECTORS") the whole
// pass is skipped and the camera's current view-projection stays. target is what the camera renders
// into (null: the back buffer); the texture comes from the stack's temporaries. True when it drew: the
// caller binds its target again.
bool RenderCameraMotionVectors(Camera& camera, CameraStackState& stack, RenderTexture* target, const RenderNodeQueue& queue,
    const dynamic_array<RenderObjectEntry>& opaque, GfxDevice& device, ShaderPropertySheet& globals);

// How a node asks for object motion (its renderer flags' motion-vector bits).
enum MotionVectorMode : uint32_t
{
    kMotionVectorCamera = 0,
    kMotionVectorObject = 1,
    kMotionVectorForceNoMotion = 2,
};
