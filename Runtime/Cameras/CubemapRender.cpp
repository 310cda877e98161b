/*
 * Renders what surrounds a camera into the faces of a cube, one after another, through a single
 * flat temporary texture. CameraRenderToCubemap checks the target, borrows the camera and the
 * device state, and gives each selected face the view from GetCubemapFaceViewMatrix. The picture
 * then moves into the face by a blit for a render texture, or by reading pixels back for a
 * Cubemap. The early returns all come before the camera is changed; past that point control must
 * reach the restoring steps at the end.
 */
#include "Runtime/Cameras/StandaloneRender.h"

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture2DPixels.h"

namespace
{
constexpr int32_t kCubeDimension = 4;

// The camera's axes in world space for each face (+X, -X, +Y, -Y, +Z, -Z): the rows of its view rotation.
const float kFaceBases[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}},
    {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// Texture formats a cubemap face can be read back into.
bool CanReadBackInto(int32_t format, int32_t renderer)
{
    switch (format)
    {
    case 3: case 4: case 5: case 6: case 17: case 20:
        return true;
    // Depends on the renderer; with no device the caller passes 0, which refuses this format.
    case 1:
        return renderer == 8 || renderer == 11 || renderer == 16;
    default:
        return false;
    }
}

const char* const kNoTemporary = "Error while rendering to cubemap - failed to get temporary render texture";
} // namespace

Matrix4x4f GetCubemapFaceViewMatrix(int32_t face, const Vector3f& position)
{
    Matrix4x4f view = Matrix4x4f::identity;
    for (int32_t row = 0; row < 3; ++row)
    {
        const float* axis = kFaceBases[face][row];
        for (int32_t column = 0; column < 3; ++column)
            view.Get(row, column) = axis[column];
        // The translation is the position measured along each axis, negated. With the camera at
        // (2, 0, 0), face 0's third row gives +2, so a point at (5, 0, 0) lands at z = -5 + 2 =
        // -3: in front, as the view looks down negative z.
        view.Get(row, 3) = -(axis[0] * position.x + axis[1] * position.y + axis[2] * position.z);
    }
    return view;
}

bool CameraRenderToCubemap(Camera& camera, Texture& target, uint32_t faceMask, ScriptableRenderCallback callback, void* userData, int32_t sizeFactor)
{
    // For a valid target exactly one of these two pointers is set, and the later steps choose
    // their way by it.
    Cubemap* cubemap = dynamic_object_cast<Cubemap>(&target);
    RenderTexture* cubeTexture = cubemap ? nullptr : dynamic_object_cast<RenderTexture>(&target);
    GfxDevice* devicePtr = GetGfxDevicePtr();
    int32_t renderFormat = 0;
    if (cubemap)
    {
        // The faces are read back into the Cubemap's own pixels, so it needs pixels that can be
        // reached.
        if (!cubemap->IsReadable())
        {
            ErrorString("Unable to render to cubemap, make sure it's marked as'Readable'");
            return false;
        }
        if (!CanReadBackInto(cubemap->GetTextureFormat(), devicePtr ? devicePtr->GetRenderer() : 0))
        {
            ErrorStringObject("Unsupported texture format to render to cubemap - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or RGBAHalf",
                camera.GetInstanceID());
            return false;
        }
        renderFormat = GetDefaultRenderTextureFormat();
    }
    else if (cubeTexture)
    {
        if (cubeTexture->GetDimension() != kCubeDimension)
        {
            ErrorStringObject("Render texture must be a cubemap", camera.GetInstanceID());
            return false;
        }
        renderFormat = cubeTexture->GetColorFormat();
    }
    else
    {
        ErrorStringObject("A valid Cubemap texture or render texture must be provided", camera.GetInstanceID());
        return false;
    }
    if (devicePtr == nullptr || !GetGraphicsCaps().hasRenderToTexture)
        return false;
    GfxDevice& device = *devicePtr;
    // A frame is opened only when the caller has none open, and each return from here on has to
    // close it under the same condition.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    if (!device.IsValidState())
    {
        if (beganFrame)
            device.EndFrame();
        return false;
    }
    // Brought up to date without starting a frame of their own: what moved this frame keeps its motion.
    GetRenderManager().UpdateRendererState();
    const int32_t face = target.GetDataWidth();
    // Faces can be drawn larger than the cube and shrunk afterwards: a 128 face with factor 2 is
    // rendered at 256. Anything below 1 counts as 1.
    const int32_t factor = sizeFactor < 1 ? 1 : sizeFactor;
    RenderTexture* temporary = GetTemporaryRenderTexture(GetTemporaryRenderTexturePool(), face * factor, face * factor, kDepthFormat24Stencil,
        renderFormat, 0, 1, 0, cubeTexture ? cubeTexture->GetAntiAliasing() : 1, 0);
    // The camera is still untouched here, so a frame begun above is all there is to undo.
    if (temporary == nullptr)
    {
        ErrorStringObject(kNoTemporary, camera.GetInstanceID());
        if (beganFrame)
            device.EndFrame();
        return false;
    }

    // Must be saved before the target, the stack and the current camera change, or the restore
    // would bring back this function's own state.
    RenderStateBackup backup;
    RenderStateBackupSave(backup);
    // Kept as an ID and looked up again at the end, so no pointer is held across the rendering,
    // during which the callback may run.
    const int32_t previousTarget = camera.GetTargetTextureID();
    camera.SetTargetTexture(temporary);
    // A stack of its own, as a scripted render has.
    CameraStackState stack;
    // The stack is a local whose address becomes the current state, so it must not remain current
    // after this function returns.
    stack.BeginLoneCamera(camera);
    SetCurrentCameraStackState(&stack);
    GetRenderManager().SetCurrentCamera(&camera);

    // This is the camera's own setting, put back at the end; the path worked out below only
    // decides whether forward has to be forced.
    const int32_t savedPath = camera.GetRenderingPath();
    const float savedFieldOfView = camera.GetFieldOfView(), savedUserFieldOfView = camera.GetSavedFieldOfView(), savedAspect = camera.GetAspect();
    const bool savedImplicitAspect = camera.HasImplicitAspect();
    // Six square views of 90 degrees meet edge to edge around the camera; another angle would
    // leave gaps or overlaps.
    camera.OverrideFieldOfView(90.0f);
    camera.SetAspect(1.0f);
    const int32_t path = CameraGetRenderingPath(camera);
    if (path != kRenderingPathForward && path != kRenderingPathDeferred)
        camera.SetRenderingPath(kRenderingPathForward);
    // The face bases mirror the picture, which turns the winding around.
    const bool wasTargetFlipped = device.IsTargetFlipped();
    device.SetTargetFlipped(true);
    if (cubeTexture)
        cubeTexture->Create();

    // The faces' culling holds the renderer scene's changes back until the faces are done.
    RendererScene& scene = GetRendererScene();
    // If the caller was already culling, ending that hold is the caller's business, so EndCulling
    // below runs only when this is false.
    const bool sceneWasHeld = scene.IsCulling();
    // Read once, so that all faces share one centre even if the camera is moved between them.
    const Vector3f position = camera.GetPosition();
    for (int32_t i = 0; i < 6; ++i)
    {
        if ((faceMask & (1u << i)) == 0)
            continue;
        camera.SetWorldToCameraMatrix(GetCubemapFaceViewMatrix(i, position));
        if (IsScriptablePipelineActive())
        {
            camera.UpdateVelocity();
            CameraRenderThroughPipeline(camera, kRenderFlagBindTargets | kRenderFlagEvenIfDisabled, callback, userData);
        }
        else
        {
            // Each face looks another way and needs its own culling. The flags here and below let
            // a disabled camera render too.
            CullingResults results;
            CameraCullWithReplacement(camera, nullptr, 0, results, kCullEvenIfCameraIsDisabled);
            camera.UpdateVelocity();
            CameraRenderDefault(camera, results, GetDefaultPassContext(), kRenderFlagBindTargets | kRenderFlagEvenIfDisabled);
            results.Clear();
            // Intermediate renderers made for this camera go after each face, so the next face
            // starts without them.
            ClearCameraIntermediateRenderers(camera.GetInstanceID());
        }
        if (cubeTexture)
        {
            // Without the blit material this face is left as it was and the loop carries on.
            if (Material* blit = GetBlitMaterial(0))
                GraphicsBlitWithMaterial(GetDefaultPassContext(), temporary, cubeTexture, 0, *blit, -1, kBlitSetRenderTarget | kBlitSetMainTexture, i,
                    Vector2f(1, 1), Vector2f(0, 0));
        }
        else if (factor < 2)
        {
            // Pixels are read from the active target, so the temporary is bound again whatever the
            // rendering left bound.
            RenderTextureSetActive(temporary, 0, -1, 0, 0);
            Texture2DReadPixels(*cubemap, i, 0, 0, face, face, 0, 0, 0);
        }
        else if (RenderTexture* face1 =
                     GetTemporaryRenderTextureDefault(GetTemporaryRenderTexturePool(), face, face, kDepthFormatNone, renderFormat, 0, 0, 1, 0))
        {
            // Reading back does not scale, so the larger picture is first shrunk to the face size,
            // 256 to 128 for factor 2. If this second temporary cannot be had, the error is
            // logged, the face keeps its old pixels and the remaining faces are still rendered.
            GraphicsBlit(GetDefaultPassContext(), temporary, face1, 0, Vector2f(1, 1), Vector2f(0, 0), false);
            RenderTextureSetActive(face1, 0, -1, 0, 0);
            Texture2DReadPixels(*cubemap, i, 0, 0, face, face, 0, 0, 0);
            GetTemporaryRenderTexturePool().Release(face1);
        }
        else
            ErrorStringObject(kNoTemporary, camera.GetInstanceID());
    }

    if (!sceneWasHeld)
        scene.EndCulling();
    camera.SetRenderingPath(savedPath);
    camera.OverrideFieldOfView(savedFieldOfView, savedUserFieldOfView);
    camera.ResetWorldToCameraMatrix();
    // The camera lets go of the temporary before the pool gets it back, so it never points at a
    // texture another user may take.
    camera.SetTargetTexture(dynamic_object_cast<RenderTexture>(PPtrGetObject(previousTarget)));
    // An implicit aspect is reset rather than written back as a number, which would turn it into
    // an explicit one.
    if (savedImplicitAspect)
        camera.ResetAspect();
    else
        camera.SetAspect(savedAspect);
    RenderStateBackupRestore(backup);
    device.SetTargetFlipped(wasTargetFlipped);
    stack.ReleaseTemporaries();
    GetTemporaryRenderTexturePool().Release(temporary);
    // What a camera renders is sRGB colour: the faces are sampled as such.
    if (cubemap)
    {
        // The colour space is set ahead of the upload, and one upload after the loop sends all the
        // faces read back.
        cubemap->SetColorSpaceNoApply(1);
        cubemap->UploadTexture();
    }
    if (beganFrame)
        device.EndFrame();
    return true;
}
