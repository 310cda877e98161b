/*
 * Runs the start-up splash as a small state machine that UpdateSplash advances by at most one
 * stage per call. The constructor makes the camera and the root; the first update makes the image
 * quad and may start the first scene's load. Later updates hold the image for its display time,
 * fade it, hide it, and then either let the held load activate or load the scene on the spot.
 * Scene access goes through a shared table of function pointers, and scene objects are kept as
 * instance ids, since the scene's arrival destroys them while the splash still runs.
 */
#include "Runtime/Cameras/VR/VRSplashScreen.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// The player's own first-scene load, as the start-up would have made it.
void LoadFirstSceneNow()
{
    // Without a path nothing is loaded and the caller gets no sign of it.
    if (const char* path = FirstScenePath())
        LoadFirstSceneFile(path, false);
}

// The first scene's background load, its activation held back until the splash lets it in.
void* StartFirstSceneLoad()
{
    const char* path = FirstScenePath();
    AsyncOperation* operation = path ? LoadFirstSceneFile(path, true) : nullptr;
    // Activation is held before the handle leaves this function, so the splash can't be replaced
    // before UpdateSplash allows it.
    if (operation)
        operation->SetAllowSceneActivation(false);
    // The handle becomes a void pointer from exactly AsyncOperation*, so the functions below must
    // cast it back to that type first, before going to any derived class.
    return operation;
}
void AllowFirstSceneActivation(void* operation) { static_cast<AsyncOperation*>(operation)->SetAllowSceneActivation(true); }
bool FirstSceneLoadDone(void* operation) { return static_cast<AsyncOperation*>(operation)->IsDone(); }
int32_t FirstSceneLoadState(void* operation)
{
    // Just preload operations carry a state. Any other kind of operation is reported as performed
    // rather than failing the cast.
    const auto* load = dynamic_cast<PreloadManagerOperation*>(static_cast<AsyncOperation*>(operation));
    return load ? load->GetState() : kPreloadPerformed;
}
void ReleaseFirstSceneLoad(void* operation) { static_cast<AsyncOperation*>(operation)->Release(); }

bool EscapePressedThisFrame()
{
    InputManager* input = GetInputManagerPtr();
    // Either edge of the key counts, so a key already held when the splash began still skips it on
    // release.
    return input && (input->GetKeyDown(27) || input->GetKeyUp(27));
}

Texture* SplashImage()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    // The image set in the player settings comes first; the built-in one stands in when there are
    // no settings or the id resolves to nothing. The result is null if the object found isn't a
    // texture.
    Object* image = settings ? PPtrGetObject(settings->GetSplashScreen().m_VirtualRealitySplashScreen.instanceID) : nullptr;
    if (!image)
        image = GetBuiltinResourceManager().GetBuiltinResource(TypeOf(Texture2D), "OrvixSplash-cube.png");
    return dynamic_object_cast<Texture>(image);
}

bool SplashImageSize(int32_t& width, int32_t& height)
{
    Texture* image = SplashImage();
    // On false the outputs are left as the caller set them.
    if (!image)
        return false;
    width = image->GetDataWidth();
    height = image->GetDataHeight();
    return true;
}

VRSplashSceneOps MakeDefaultSceneOps()
{
    VRSplashSceneOps ops;
    ops.startBackgroundLoad = &StartFirstSceneLoad;
    ops.allowActivation = &AllowFirstSceneActivation;
    ops.isDone = &FirstSceneLoadDone;
    ops.state = &FirstSceneLoadState;
    ops.release = &ReleaseFirstSceneLoad;
    ops.loadSynchronously = &LoadFirstSceneNow;
    ops.escapePressed = &EscapePressedThisFrame;
    ops.imageSize = &SplashImageSize;
    return ops;
}

// One mutable table for the whole program: GetVRSplashSceneOps hands out a reference, and the
// entries are read at the moment of each use, so a replaced entry takes effect from the next
// update.
VRSplashSceneOps s_SceneOps = MakeDefaultSceneOps();

// The null entry ends the list; CreateGameObjectWithComponents is given no count.
const char* const kCameraComponents[] = {"Transform", "Camera", nullptr};
const char* const kRootComponents[] = {"Transform", nullptr};

template<class T>
T* ComponentOf(int32_t gameObjectId)
{
    // The id is resolved anew on each call, so an object destroyed since the last update gives
    // null here and not a stale pointer.
    GameObject* go = dynamic_object_cast<GameObject>(PPtrGetObject(gameObjectId));
    return go ? go->QueryComponent<T>() : nullptr;
}

// True just for an image set in the player settings. The built-in image that SplashImage falls
// back to doesn't count, which is why the two can disagree.
bool HasVRSplashImage()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return settings && PPtrGetObject(settings->GetSplashScreen().m_VirtualRealitySplashScreen.instanceID) != nullptr;
}

Vector3f Forward(const Quaternionf& q) { return RotateVectorByQuat(q, Vector3f(0, 0, 1)); }
} // namespace

VRSplashSceneOps& GetVRSplashSceneOps() { return s_SceneOps; }

// The longer side is not always the one held at scale. At scale 1, a 300 x 200 image has aspect
// 1.5 and gives 1.5 by 1, while a 400 x 100 image has aspect 4 and gives 1 by 0.25. A size of zero
// or less counts as square, which also keeps the caller's 1 / aspect finite.
Vector2f VRSplashQuadSize(int32_t width, int32_t height, float scale, float& aspect)
{
    // The image's own aspect as a float: an integer quotient would make a 300 x 200 image square and give
    // a tall image width 0 and an infinite reciprocal.
    aspect = width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    if (aspect < 2.0f)
        return Vector2f(aspect * scale, scale);
    return Vector2f(scale, scale / aspect);
}

VRSplashSettings VRSplashScreen::DefaultSettings(const VRDeviceDescriptor& descriptor)
{
    VRSplashSettings s;
    // Mode 1 is the value the constructor tests to keep the image in front of the head; 0 leaves
    // the root where it was placed.
    s.placementMode = descriptor.splashHasNoFollow ? 0 : 1;
    return s;
}

bool VRSplashScreen::IsWanted()
{
    PlayerSettings* settings = GetPlayerSettingsPtr();
    return (settings && settings->GetSplashScreen().GetShowSplashScreen()) || HasVRSplashImage();
}

VRSplashScreen::VRSplashScreen(const VRSplashSettings& settings)
    : m_LoadInBackground(settings.loadInBackground != 0), m_DisplayTime(settings.displayTime), m_FadeTime(settings.fadeTime),
      m_Distance(settings.distance), m_KeepInFront(settings.placementMode == 1), m_Skippable(settings.skippable != 0)
{
    std::copy(settings.backgroundColor, settings.backgroundColor + 4, m_BackgroundColor);
    const Vector3f position(settings.cameraPosition[0], settings.cameraPosition[1], settings.cameraPosition[2]);
    if (GameObject* cameraObject = CreateGameObjectWithComponents("camera", kCameraComponents))
    {
        // Keeping the id lets UpdateSplash notice that the camera is gone: once the object is
        // destroyed, GetCamera returns null.
        m_Camera = cameraObject->GetInstanceID();
        if (Transform* t = cameraObject->QueryComponent<Transform>())
            TransformSetLocalPosition(*t, position);
        if (Camera* camera = cameraObject->QueryComponent<Camera>())
        {
            camera->SetClearFlags(kCameraClearSolidColor);
            // With an image from the settings the camera clears to transparent black; otherwise
            // the background colour from the settings passed in is used.
            camera->SetBackgroundColor(HasVRSplashImage() ? ColorRGBA(0, 0, 0, 0)
                                                          : ColorRGBA(m_BackgroundColor[0], m_BackgroundColor[1], m_BackgroundColor[2], m_BackgroundColor[3]));
        }
    }
    if (GameObject* root = CreateGameObjectWithComponents("SplashRootObject", kRootComponents))
    {
        m_Root = root->GetInstanceID();
        if (Transform* t = root->QueryComponent<Transform>())
            TransformSetLocalPosition(*t, position);
    }
}

VRSplashScreen::~VRSplashScreen() = default;

GameObject* VRSplashScreen::GetRoot() const { return dynamic_object_cast<GameObject>(PPtrGetObject(m_Root)); }
GameObject* VRSplashScreen::GetCamera() const { return dynamic_object_cast<GameObject>(PPtrGetObject(m_Camera)); }

namespace
{
const float kQuadColor[4] = {0.5f, 0.5f, 0.5f, 0.5f};

// Scales the quad's grey by 1 - f: f 0 gives 0.5 in all four channels, f 0.25 gives 0.375 and f 1
// gives 0. Each call starts from kQuadColor, so fades don't accumulate.
void SetQuadColors(Mesh& mesh, float f)
{
    const uint32_t count = mesh.GetVertexCount();
    dynamic_array<float> colors(kMemTempAlloc);
    // The array starts with undefined contents; the loops below fill all four channels of each
    // vertex before it is used.
    colors.resize_uninitialized(count * 4);
    // Towards the fade target (0, 0, 0, 0).
    for (uint32_t v = 0; v < count; ++v)
        for (int c = 0; c < 4; ++c)
            colors[v * 4 + c] = kQuadColor[c] * (1.0f - f);
    MeshSetColors(mesh, colors.data(), count);
}
} // namespace

// Runs once, from the first update. It offers the image to the device as an overlay and then
// builds a textured quad under the root. Any early return leaves m_Quad at 0 or the quad unbuilt,
// and the later stages cope with that by looking components up and testing for null.
void VRSplashScreen::CreateQuad(VRDevice& device)
{
    Texture* image = SplashImage();
    int32_t width = 0, height = 0;
    if (!s_SceneOps.imageSize || !s_SceneOps.imageSize(width, height))
        return; // no image: timing and loading run as usual
    float aspect = 1.0f;
    const Vector2f size = VRSplashQuadSize(width, height, 1.0f, aspect);
    const float position[3] = {0, 0, 3.0f};
    const float extent[3] = {size.x, size.y, 1.0f};
    Vector2f quadSize = size;
    if (device.ShowOverlay(image, position, extent, aspect, 1.0f, 1.0f / aspect))
    {
        // When the device accepts the overlay, the quad gets half its width, so a 300 x 200 image
        // yields 0.75 by 1 instead of 1.5 by 1, and the splash camera is taken off the device's
        // tracked cameras.
        quadSize.x *= 0.5f;
        if (Camera* camera = ComponentOf<Camera>(m_Camera))
        {
            camera->SetTargetEye(0);
            device.RemoveTrackedCamera(*camera);
        }
    }
    Mesh* builtin = dynamic_object_cast<Mesh>(GetBuiltinResourceManager().GetBuiltinResource(TypeOf(Mesh), "Quad.fbx"));
    Shader* shader = FindShaderByName("Hidden/Internal-GUITexture");
    Transform* root = ComponentOf<Transform>(m_Root);
    if (!builtin || !shader || !root)
        return;
    static const char* const kQuadComponents[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* quad = CreateGameObjectWithComponents("Quad", kQuadComponents);
    if (!quad)
        return;
    m_Quad = quad->GetInstanceID();
    MeshFilter* filter = quad->QueryComponent<MeshFilter>();
    filter->SetSharedMesh(builtin->GetInstanceID());
    // f 0 is the unfaded start of the same ramp that UpdateSplash walks during the fade.
    if (Mesh* mesh = filter->GetInstanceMesh())
        SetQuadColors(*mesh, 0.0f);
    Material* material = MaterialCreate(shader, 61);
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    MaterialSetTexture(*material, mainTex, image);
    MeshRenderer* renderer = quad->QueryComponent<MeshRenderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
    Transform& t = *quad->QueryComponent<Transform>();
    // Parenting comes first because it keeps the world position by rewriting the local one. The
    // local position and scale set afterwards are what place the quad relative to the root.
    TransformSetParent(t, root, kWorldPositionStays);
    TransformSetLocalPosition(t, Vector3f(0, 0, m_Distance));
    TransformSetLocalScale(t, Vector3f(quadSize.x, quadSize.y, 1.0f));
}

// Eases the root towards the head's direction instead of locking it there. m_FollowSpeed changes
// with the angle between the two, m_FollowBlend integrates that speed, and the blend is the share
// of the remaining turn made in one call.
void VRSplashScreen::Follow(double now)
{
    Transform* cameraTransform = ComponentOf<Transform>(m_Camera);
    Transform* root = ComponentOf<Transform>(m_Root);
    if (!cameraTransform || !root)
        return;
    const Quaternionf cameraRotation = TransformGetWorldRotation(*cameraTransform);
    Quaternionf rotation = cameraRotation;
    // The first call has no earlier time to measure from, so the root takes the camera's rotation
    // directly.
    if (m_LastUpdateTime >= 0.0)
    {
        const float dt = static_cast<float>(now - m_LastUpdateTime);
        const Quaternionf rootRotation = TransformGetLocalRotation(*root);
        // Rounding can push the dot product of two unit vectors just past 1, where acos returns
        // NaN; that NaN would then stay in m_FollowSpeed and m_FollowBlend for good.
        const float dot = std::clamp(Dot(Forward(cameraRotation), Forward(rootRotation)), -1.0f, 1.0f);
        const float angle = std::acos(dot) * 57.295776f;
        // From 7.5 degrees up the speed grows by 0.05 per second, and below that it falls in
        // proportion to the angle. Starting from rest with the head held 20 degrees or more away,
        // the speed reaches its limit after 1 second with the blend at 0.025, and the blend
        // reaches 0.05 half a second later.
        m_FollowSpeed = std::clamp(m_FollowSpeed + dt * (angle < 7.5f ? -0.05f * angle : 0.05f), -0.05f, 0.05f);
        m_FollowBlend += dt * m_FollowSpeed;
        // The speed is cleared along with the blend, so the next turn of the head starts from rest
        // and needn't first work off a negative speed.
        if (m_FollowBlend < 0.0f)
            m_FollowBlend = m_FollowSpeed = 0.0f;
        else if (m_FollowBlend > 0.05f)
            m_FollowBlend = 0.05f;
        Vector3f euler = QuaternionToEuler(QuaternionSlerp(rootRotation, cameraRotation, m_FollowBlend), 4);
        // Dropping the roll keeps the image level when the head tilts sideways.
        euler.z = 0.0f;
        rotation = EulerToQuaternion(euler, 4);
    }
    m_LastUpdateTime = now;
    // The constructor gives the root no parent, so a world position can be written as its local
    // one.
    TransformSetLocalPosition(*root, TransformGetWorldPosition(*cameraTransform) + RotateVectorByQuat(rotation, Vector3f(0, 0, m_Distance)));
    TransformSetLocalRotation(*root, rotation);
}

// Stages are told apart by m_Started, the two end times, m_Visible and m_Finished. A stage that
// finishes the splash normally still returns true; the following call sees m_Finished and returns
// false.
bool VRSplashScreen::UpdateSplash(VRDevice& device)
{
    if (m_Finished)
        return false;
    if (m_Skippable && s_SceneOps.escapePressed && s_SceneOps.escapePressed())
    {
        InputManagerResetInputAxes();
        // A skipped splash still lets the first scene in: its background load is allowed to activate, and
        // without one (skipped before it started any) the scene loads now.
        if (m_LoadOperation)
        {
            if (s_SceneOps.allowActivation)
                s_SceneOps.allowActivation(m_LoadOperation);
            if (s_SceneOps.release)
                s_SceneOps.release(m_LoadOperation);
            m_LoadOperation = nullptr;
        }
        else if (s_SceneOps.loadSynchronously)
            s_SceneOps.loadSynchronously();
        m_Finished = true;
        return false;
    }
    if (!GetCamera())
    {
        // The first scene's activation destroys the splash's objects along with the rest of the start-up
        // level: the load it finished is given back here, with the overlay, as the splash ends.
        if (m_LoadOperation)
        {
            if (s_SceneOps.allowActivation)
                s_SceneOps.allowActivation(m_LoadOperation);
            device.HideOverlay();
            if (s_SceneOps.release)
                s_SceneOps.release(m_LoadOperation);
            // Cleared after the release, so a further call comes back here and returns false
            // without touching the operation again.
            m_LoadOperation = nullptr;
        }
        return false;
    }
    const double now = GetTimeSinceStartup();
    if (!m_Started)
    {
        CreateQuad(device);
        if (m_LoadInBackground && s_SceneOps.startBackgroundLoad)
            m_LoadOperation = s_SceneOps.startBackgroundLoad();
        m_StartTime = now;
        // The fade is part of the display time, not added to it: with 4.5 seconds of display and a
        // 1 second fade, the fade runs from 3.5 to 4.5. The clock was read before CreateQuad, so
        // the time spent building the quad counts too.
        m_DisplayEnd = now + m_DisplayTime - m_FadeTime;
        m_FadeEnd = m_DisplayEnd + m_FadeTime;
        m_Started = true;
        return true;
    }
    if (now < m_DisplayEnd)
    {
        // Following ends with this stage, so the image keeps its last pose while it fades.
        if (m_Visible && m_KeepInFront)
            Follow(now);
        return true;
    }
    if (m_Visible)
    {
        if (m_FadeTime > 0.0)
        {
            // Runs from 0 at m_DisplayEnd to 1 at m_FadeEnd: with a 1 second fade and 0.75 seconds
            // left, f is 0.25. Once f passes 1 the code falls through to the hiding step, even if
            // no update landed exactly on 1.
            const float f = static_cast<float>(1.0 - (m_FadeEnd - now) / m_FadeTime);
            if (f <= 1.0f)
            {
                m_Fade = f;
                if (MeshFilter* filter = ComponentOf<MeshFilter>(m_Quad))
                    if (Mesh* mesh = filter->GetInstanceMesh())
                        SetQuadColors(*mesh, f);
                if (Camera* camera = ComponentOf<Camera>(m_Camera))
                {
                    const float* c = m_BackgroundColor;
                    camera->SetBackgroundColor(ColorRGBA(c[0] * (1 - f), c[1] * (1 - f), c[2] * (1 - f), c[3] * (1 - f)));
                    camera->SetClearFlags(kCameraClearSolidColor);
                }
                return true;
            }
        }
        // A slow load keeps the splash up past its display time, until the load reports that just
        // its activation is left. Without an operation or a state entry there is no such wait.
        if (m_LoadInBackground && m_LoadOperation && s_SceneOps.state && s_SceneOps.state(m_LoadOperation) != 1)
            return true;
        if (GameObject* root = GetRoot())
            root->Deactivate();
        m_Visible = false;
        // Hiding takes a call of its own; the scene is let in on the next one.
        return true;
    }
    // Without a background load to activate (none could be started) the scene loads now.
    if (m_LoadInBackground && m_LoadOperation)
    {
        // The flag keeps activation from being requested again on each update spent waiting for
        // the load to finish.
        if (!m_ActivationAllowed && s_SceneOps.allowActivation)
            s_SceneOps.allowActivation(m_LoadOperation);
        m_ActivationAllowed = true;
        // An empty isDone entry counts as done, so the operation is released in the same call that
        // allowed it.
        if (!s_SceneOps.isDone || s_SceneOps.isDone(m_LoadOperation))
        {
            device.HideOverlay();
            if (s_SceneOps.release)
                s_SceneOps.release(m_LoadOperation);
            m_LoadOperation = nullptr;
            m_Finished = true;
        }
        return true;
    }
    device.HideOverlay();
    // The splash's own objects leave with the rest of the start-up level before the first scene loads.
    DestroyLevelObjectsAndReport();
    if (s_SceneOps.loadSynchronously)
        s_SceneOps.loadSynchronously();
    m_Finished = true;
    return true;
}
