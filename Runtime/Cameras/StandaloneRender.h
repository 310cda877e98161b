#pragma once
// A camera rendered on demand (a script's Camera.Render) outside the frame's walk over the cameras: the
// device and render-manager state it disturbs is saved first and put back afterwards.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Strings/FixedCallbackList.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

class Camera;
class Shader;
class CameraStackState;

struct RenderStateBackup
{
    RectInt viewport = {};
    RectInt scissor = {};
    bool scissorEnabled = false;
    int32_t activeRenderTexture = 0;
    bool sRGBWrite = false;
    int32_t camera = 0;
    CameraStackState* stack = nullptr;
    Matrix4x4f world, view, projection;
    // The camera depth and depth-normals textures shaders read, as the interrupted render left them.
    SheetTexture depthTextures[2] = {};
    bool hasDepthTexture[2] = {};
};
void RenderStateBackupSave(RenderStateBackup& backup);
// The saved camera publishes its matrices and screen values to shaders again: a render made inside its
// render (a script's, in one of its messages) does not leave its own behind.
void RenderStateBackupRestore(const RenderStateBackup& backup);

// Run with the camera before a scripted render, after the canvases' placement and rebuild: what a
// subsystem draws through that camera alone goes into its list here (the canvases' camera batches).
typedef FixedCallbackList<void(Camera& camera), 64> BeforeCameraRenderCallbackList;
BeforeCameraRenderCallbackList& GetBeforeCameraRenderCallbacks();

// Culls and renders the camera once; a camera already rendering this way is not rendered again. The
// canvas placement and will-render hooks and the before-render list run first; the camera's own
// intermediate renderers go afterwards.
void CameraStandaloneRender(Camera& camera);
// With a replacement shader and tag for this render (null: the camera's own, if any).
void CameraStandaloneRender(Camera& camera, Shader* replacement, int32_t tagName);

class Texture;
class ScriptableRenderContext;
typedef void (*ScriptableRenderCallback)(ScriptableRenderContext& context, void* userData);
// The view of cube face 0-5 (+X, -X, +Y, -Y, +Z, -Z) from position.
Matrix4x4f GetCubemapFaceViewMatrix(int32_t face, const Vector3f& position);
// Renders the faces of faceMask into a readable Cubemap or a cube render texture, at sizeFactor times
// the face size (then scaled down into the face); the camera's settings and the render state come back
// afterwards. False, with an error, for a target that cannot take the faces. Under a scripted pipeline
// every face's render context carries the callback and its data.
bool CameraRenderToCubemap(Camera& camera, Texture& target, uint32_t faceMask, ScriptableRenderCallback callback, void* userData, int32_t sizeFactor);
