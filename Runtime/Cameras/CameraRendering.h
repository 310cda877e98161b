#pragma once
// One camera's render: culling the renderer scene into culling results, publishing the camera's matrices
// and screen values, clearing, and handing the visible nodes to the forward loop.
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Math/Plane.h"

class ScriptableRenderContext;
typedef void (*ScriptableRenderCallback)(ScriptableRenderContext& context, void* userData);

class Camera;
struct CameraRenderLoop;
class GfxDevice;
class Mesh;
class Shader;
class ShaderPropertySheet;
struct MessageIdentifier;
struct ShaderPassContext;
struct ShadowMapCache;

// Sent to the camera's game object around its culling and its render.
extern MessageIdentifier kPreCull;
extern MessageIdentifier kPreRender;
extern MessageIdentifier kPostRender;
// The hide flag a camera carries while its "OnPreRender" message runs.
constexpr uint32_t kHideFlagInPreRender = 0x40;

// The mesh renderer's draw: one sub-mesh of the MeshRenderData in the node's custom data; command buffers
// draw meshes with it too. The cleanup drops the record's references.
void DrawMeshNode(const RenderNode& node, int32_t subset, GfxDevice& device);
void MeshNodeCleanup(RenderNode& node);
// The channels a mesh node binds: those the applied pass reads, else (no pass recorded) the mesh's own.
uint32_t MeshNodeChannels(uint32_t meshChannels);

// The renderer's type's will-render callbacks for it alone, with the render manager's current camera (the
// identity view without one).
void InvokeWillRenderCallbacksForCurrentCamera(BaseRenderer& renderer);

// The camera's own path, else its graphics tier's; paths this player does not build render forward.
int32_t CameraGetRenderingPath(Camera& camera);
enum CullingFlags : uint32_t
{
    kCullEvenIfCameraIsDisabled = 1, // scripted renders cull cameras the frame's walk skips
    kCullLights = 4,                 // the camera's visible lights are culled with its renderers
    kCullStereo = 8,                 // one culling serves both eyes of a stereo render
};
// Sends "OnPreCull", then culls the renderer scene for the camera (its layers and its frustum) and tells
// the renderers that came into view.
void CameraCullForFrame(Camera& camera, CullingResults& results, uint32_t cullingFlags = 0);
// The same for a scripted render with its own replacement shader and tag (null: the camera's own).
void CameraCullWithReplacement(Camera& camera, Shader* replacement, int32_t tagName, CullingResults& results, uint32_t cullingFlags);
// Sends "OnPreRender", prepares the visible nodes, sets up targets, matrices and values, clears, draws
// and sends "OnPostRender". Render flag 2 (double-wide) or 0x100 (instanced) draws both eyes of a stereo
// camera at once: every pass is bracketed by the device's single-pass stereo set-up.
enum : uint32_t
{
    kRenderFlagEvenIfDisabled = 1, // scripted and cubemap renders draw a disabled camera too
    kRenderFlagBindTargets = 4,
    // A render with a replacement shader: no "OnPreRender" / "OnPostRender" and no GUI layer.
    kRenderFlagReplacement = 0x40,
};
void CameraRender(Camera& camera, CullingResults& results, ShaderPassContext& passContext, uint32_t renderFlags, Camera::PerformRenderFunction& performRender);
// The render with the shared Camera::DefaultPerformRenderFunction.
void CameraRenderDefault(Camera& camera, CullingResults& results, ShaderPassContext& passContext, uint32_t renderFlags = kRenderFlagBindTargets);
// One camera's frame by its rendering path: the visible nodes' entries, the opaque part of the path, the
// skybox, motion vectors, halos, opaque effects, the transparent list and the forward objects' depth. Its
// caller is the default perform-render function; outside a camera render it draws nothing.
void DispatchRenderingPath(CameraRenderLoop& loop, int32_t path, CullingResults& results, ShadowMapCache* shadowMapCache);
// The colour a camera clears to: its background colour, taken out of gamma (alpha kept) in a linear project.
ColorRGBA CameraClearColor(const ColorRGBA& background, bool linear);
// Clears the rectangle of the bound target as the camera's clear flags say, timed into the device's
// statistics; colourOnly keeps depth and stencil (and clears nothing where only they would be cleared).
void CameraClear(Camera& camera, GfxDevice& device, const RectInt& rect, bool colourOnly = false);
// A camera with an enabled GUI layer draws the GUI elements of its culling mask over its final picture.
void CameraRenderGUILayer(Camera& camera);
// Hands the camera alone to the scripted render pipeline (no "OnPreRender": the pipeline renders it as it
// will), then runs what follows every render of it. The render context carries the callback and its data.
void CameraRenderThroughPipeline(Camera& camera, uint32_t renderFlags, ScriptableRenderCallback callback = nullptr, void* userData = nullptr);
// What a scripted pipeline's render context does for a camera: bind its target, viewport, matrices and
// shader values; clear as its clear flags say; cull it and draw what it sees, opaque then transparent.
void CameraPipelineSetupProperties(Camera& camera);
// The camera draws into target (none: the back buffer or its buffers): its HDR state and the pass keyword
// of floating-point targets follow the target's format.
void CameraSetTargetHDR(Camera& camera, const RenderTexture* target);
// The camera's matrices on the device and its shader values, its targets left as they are.
void CameraSetupShaderParameters(Camera& camera);
// Binds where the camera itself draws: its current target texture, else the buffers a script gave it,
// else the back buffer.
void CameraBindOwnTargets(Camera& camera);
// The six world-space planes of the device's current projection and view, for shaders that clip by them.
void SetCameraClipPlanesFromDevice(GfxDevice& device);
void CameraPipelineClear(Camera& camera);
void CameraPipelineDrawRenderers(Camera& camera);
// The global shader values a camera render sets ("_WorldSpaceCameraPos", "_ProjectionParams",
// "_ScreenParams", "_ZBufferParams", the camera matrices): the shaders' global property sheet.
ShaderPropertySheet& GetCameraShaderProperties();
