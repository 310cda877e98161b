// The two device plug-ins that come with the engine. Neither SDK is part of it: each is reached through a
// function table that an optional application-shell class fills; without the class the plug-in does not
// initialise and the device manager moves on to the next name.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <xxhash.h>

#include "Host/VR/VRIntegration.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Cameras/VR/VRSplashScreen.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"

namespace
{
const char kCardboardClass[] = "OrvixGoogleVRCardboardIntegration";
const char kVuforiaClass[] = "OrvixVuforiaVRIntegration";

// The shell's optional integration classes: an absent class (or one without the operation) does nothing,
// and a load through it answers false.
void NotifyCardboardVREnableStatus(bool enabled) { VRIntegrationOnVRChangedEnableStatus(kCardboardClass, enabled); }
void SetCardboardTransitionViewEnabled(bool enabled) { VRIntegrationSetEnableTransitionView(kCardboardClass, enabled); }
bool LoadCardboardVRPlugin(void* table, size_t tableSize) { return VRIntegrationLoadPlugin(kCardboardClass, "gvr", table, tableSize); }
bool LoadVuforiaVRPlugin(void* table, size_t tableSize) { return VRIntegrationLoadPlugin(kVuforiaClass, "VuforiaWrapper", table, tableSize); }
constexpr uint32_t kCardboardHashSeed = 0x8f37154b;
constexpr int32_t kMetalRenderer = 16;
constexpr float kPi = 3.1415927f;
float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Fills all 64 bytes: the memset leaves the last byte zero and strncpy writes at most 63, so the
// result is terminated and longer text is cut. The array-reference parameter rejects buffers of
// another size at compile time.
void CopyName(char (&out)[64], const char* text)
{
    memset(out, 0, sizeof(out));
    strncpy(out, text, sizeof(out) - 1);
}

// ---- Cardboard ----

struct CardboardContext
{
    float renderScaleOffset = -0.3f;
    float daydreamRenderScaleOffset = -0.3f;
    // Borrowed from the device manager: CardboardInitialize stores it, later events write through
    // it, and nothing here frees it.
    VRDeviceBlock* block = nullptr;
    GoogleVRFunctionTable gvr = {};
    void* gvrContext = nullptr;
    // Per eye four half-angles in degrees, in the order CardboardGetEyeProjection uses them: left,
    // right, bottom, top, all measured outwards from the view axis.
    float fieldOfView[2][4] = {};
    int32_t recommendedWidth = 0, recommendedHeight = 0;
    // Maps tracking space into head space, so it has to be inverted to give a position. It is
    // written by the predictions and by CardboardSetHeadPose, and read for the node states and for
    // frame submission.
    float headPose[16] = {};
    float renderViewportScale = 1.0f;
    // A one-shot latch: the event that ends a pause sets it and CardboardConsumeDistortionChanged
    // clears it.
    bool resumed = false;
    // The Daydream variant is never selected.
    bool daydream = false;
    int32_t antiAliasing = 1;
    int32_t colorSpace = 0;
    uint64_t deviceId = 0;
    uint64_t controllerId = 0;
    // Swap chain (OpenGL ES only).
    int32_t bufferSpecCount = 0;
    void* swapChain = nullptr;
    // Valid only between acquire and submit. Null means that no frame is held, which makes
    // CardboardCreateEyeSurface acquire one.
    void* frame = nullptr;
    // The acquired frame's buffer, -1 while none is known.
    int32_t bufferIndex = -1;
    uint32_t eyeFramebuffers[2] = {};
    // Stays set when stereo is switched off, so switching it on again recreates the swap chain but
    // does not initialise graphics a second time for the same context.
    bool graphicsInitialised = false;
    bool multiview = false;
    bool paused = false;
    // False until the first size has gone into the block, so that this first report does not count
    // as a change.
    bool sizeReported = false;
    int32_t depthStencilFormat = 2;
    int32_t colorFormat = 0;
};
// The one Cardboard instance. CardboardInitialize creates it, and the shutdown event or a failed
// initialisation deletes it. The block's callbacks are plain functions without a context argument,
// so those that use this state test the pointer first.
CardboardContext* s_Cardboard;

// Without a graphics device this answers false, so callers then take the OpenGL ES path.
bool OnMetal()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device && device->GetRenderer() == kMetalRenderer;
}

// Needs a live s_Cardboard. A frame still held is dropped without being submitted, and clearing
// the handles stops later calls from using a buffer of the destroyed chain.
void CardboardDestroySwapChain()
{
    CardboardContext& c = *s_Cardboard;
    if (c.swapChain && c.gvr.destroySwapChain)
        c.gvr.destroySwapChain(c.swapChain);
    c.swapChain = nullptr;
    c.frame = nullptr;
    c.bufferIndex = -1;
    c.eyeFramebuffers[0] = c.eyeFramebuffers[1] = 0;
}

// The swap chain goes before the context it was created from, and both go before the table holding
// the functions that destroy them. A context that was never created is skipped, so the failure
// paths of CardboardInitialize can call this too.
void CardboardDestroy()
{
    if (s_Cardboard)
        CardboardDestroySwapChain();
    if (s_Cardboard && s_Cardboard->gvrContext && s_Cardboard->gvr.destroyContext)
        s_Cardboard->gvr.destroyContext(s_Cardboard->gvrContext);
    OrvixDelete(s_Cardboard, kMemVR);
    s_Cardboard = nullptr;
}

// Without the function the stored size stays as it was, which is 0 by 0 at first.
void CardboardUpdateRecommendedSize()
{
    CardboardContext& c = *s_Cardboard;
    if (c.gvr.getRecommendedSize)
        c.gvr.getRecommendedSize(c.gvrContext, &c.recommendedWidth, &c.recommendedHeight);
}

// One buffer per eye, or one of two layers for both with multiview.
void CardboardCreateSwapChain()
{
    CardboardContext& c = *s_Cardboard;
    // Any earlier chain is released first, so this can be called repeatedly and a frame of the old
    // chain is not carried over.
    CardboardDestroySwapChain();
    GoogleVRBufferSpec specs[2];
    // With multiview one spec with two layers serves both eyes; otherwise there are two specs with
    // one layer each. An anti-aliasing setting of 0 becomes 1 sample, while 4 stays 4.
    c.bufferSpecCount = c.multiview ? 1 : 2;
    for (int32_t i = 0; i < c.bufferSpecCount; ++i)
        specs[i] = {c.recommendedWidth, c.recommendedHeight, c.antiAliasing < 1 ? 1 : c.antiAliasing, c.depthStencilFormat, c.colorFormat,
            c.multiview ? 2 : 1};
    if (c.gvr.createSwapChain)
        c.swapChain = c.gvr.createSwapChain(c.gvrContext, specs, c.bufferSpecCount);
}

// Without a swap chain the frame becomes null and the index -1, and the frame counter in the block
// is then left alone.
void CardboardAcquireFrame()
{
    CardboardContext& c = *s_Cardboard;
    c.frame = c.swapChain && c.gvr.acquireFrame ? c.gvr.acquireFrame(c.swapChain) : nullptr;
    c.bufferIndex = c.frame && c.gvr.getBufferIndex ? c.gvr.getBufferIndex(c.frame) : -1;
}

// Sends the head pose as it stands at this moment along with the frame. Both handles are reset
// even when nothing was sent, so a frame cannot be submitted twice.
void CardboardSubmitFrame()
{
    CardboardContext& c = *s_Cardboard;
    if (c.frame && c.gvr.submitFrame)
        c.gvr.submitFrame(c.frame, c.headPose);
    c.frame = nullptr;
    c.bufferIndex = -1;
}

// Without the function the angles keep their last values, which are zero at first.
void CardboardReadViewports()
{
    for (int32_t eye = 0; eye < 2; ++eye)
        if (s_Cardboard->gvr.getEyeFieldOfView)
            s_Cardboard->gvr.getEyeFieldOfView(s_Cardboard->gvrContext, eye, s_Cardboard->fieldOfView[eye]);
}

// Asks for the pose expected aheadNs nanoseconds from now and overwrites the stored one. Without a
// clock function the offset alone is passed as the time.
void CardboardPredictHeadPose(long long aheadNs)
{
    const GoogleVRFunctionTable& g = s_Cardboard->gvr;
    if (g.getHeadPose)
        g.getHeadPose(s_Cardboard->gvrContext, (g.now ? g.now() : 0) + aheadNs, s_Cardboard->headPose);
}

void CardboardOnEvent(int32_t code, intptr_t data, int32_t, int32_t)
{
    if (!s_Cardboard)
        return;
    switch (code)
    {
    case kVREventTrackingUpdate:
        // Predicts 50 ms ahead; the frame event below replaces this pose with one predicted 33 ms
        // ahead.
        CardboardPredictHeadPose(50000000);
        break;
    case kVREventWaitedForGpu:
    {
        // The current level is read only when the list has entries; otherwise the last known
        // sample count stays in use.
        if (QualitySettings* q = GetQualitySettingsIfExists(); q && !q->GetLevels().empty())
            s_Cardboard->antiAliasing = q->GetCurrent().antiAliasing;
        // 33 ms is about two frames at the 60 Hz that CardboardUpdateDeviceInfo reports.
        CardboardPredictHeadPose(33000000);
        // The render thread updates the recommended size; the block follows it here, once per frame.
        VRDeviceBlock& block = *s_Cardboard->block;
        // The comparison must come before the block is overwritten, or no change would be seen. If
        // the block holds 1000 by 1000 and the new size is 1200 by 1200, the eye textures are
        // marked dirty below, except on the first report.
        const int32_t w = s_Cardboard->recommendedWidth, h = s_Cardboard->recommendedHeight;
        const bool changed = s_Cardboard->sizeReported && (w != block.eyeWidth || h != block.eyeHeight);
        s_Cardboard->sizeReported = true;
        block.eyeWidth = w;
        block.eyeHeight = h;
        // The engine picks the eye texture set from the frame counter: the buffer the swap chain handed
        // out is the set this frame renders into.
        if (s_Cardboard->bufferIndex >= 0)
            block.frameCounter = static_cast<uint32_t>(s_Cardboard->bufferIndex);
        // Multiview support is known only after the render thread has handled the stereo-enabled
        // event, so the array layout is added here and not in CardboardInitialize. Setting the
        // same bits again each frame changes nothing.
        if (s_Cardboard->multiview)
        {
            block.supportedLayouts |= kVRLayoutArray;
            block.eyeTextureFlags |= kVREyeFlagArrayForMultiview;
        }
        // Comes after the block has the new size, so textures rebuilt in response find the current
        // values.
        if (changed)
            GetVRPluginInterface().MarkCurrentEyeTexturesDirty();
        break;
    }
    case kVREventViewportScale:
        s_Cardboard->renderViewportScale = VREventDataToFloat(data);
        break;
    case kVREventStereoEnabled:
    case kVREventStereoDisabled:
        NotifyCardboardVREnableStatus(code == kVREventStereoEnabled);
        break;
    case kVREventShutdown:
        // Deletes the context that every other case uses, so nothing may touch s_Cardboard after
        // this call. Later events return at the test at the top.
        CardboardDestroy();
        break;
    case kVREventPauseChanged:
        // Zero means that the pause has ended. The next distortion query then answers true once,
        // because the viewer may have been changed meanwhile.
        if (data == 0)
            s_Cardboard->resumed = true;
        break;
    default:
        break;
    }
}

// Calls that may touch graphics state, and the pause handling, run between callbacks->begin() and
// callbacks->end(). A new case that leaves early has to keep the two paired.
void CardboardOnRenderEvent(int32_t code, intptr_t data, const VRNativeEventCallbacks* callbacks)
{
    if (!s_Cardboard)
        return;
    CardboardContext& c = *s_Cardboard;
    switch (code)
    {
    case kVRRenderFrameBegin:
        if (!c.paused)
            CardboardReadViewports();
        break;
    case kVRRenderCamerasRendered:
        // While paused no frame is submitted or acquired, so a frame already held stays held.
        if (c.paused)
            break;
        callbacks->begin();
        // The finished frame is submitted before the next is acquired, because acquiring
        // overwrites the handle. The new buffer index reaches the block at the next
        // kVREventWaitedForGpu.
        CardboardSubmitFrame();
        CardboardAcquireFrame();
        callbacks->end();
        break;
    case kVRRenderStereoEnabled:
        callbacks->begin();
        // Runs once per context and must precede the creation of the swap chain, whose layout
        // depends on multiview. On Metal it is skipped, so multiview stays false there.
        if (!c.graphicsInitialised && !OnMetal())
        {
            if (c.gvr.initializeGraphics)
                c.gvr.initializeGraphics(c.gvrContext);
            c.multiview = c.gvr.isMultiviewSupported && c.gvr.isMultiviewSupported(c.gvrContext);
            c.graphicsInitialised = true;
        }
        // The swap chain takes its buffer size from this call, so the order matters.
        CardboardUpdateRecommendedSize();
        if (!OnMetal())
            CardboardCreateSwapChain();
        callbacks->end();
        break;
    case kVRRenderStereoDisabled:
        callbacks->begin();
        CardboardDestroySwapChain();
        callbacks->end();
        break;
    case kVRRenderPauseChanged:
        callbacks->begin();
        if (data == 1)
        {
            if (c.gvr.pauseTracking)
                c.gvr.pauseTracking(c.gvrContext);
            c.paused = true;
        }
        else
        {
            // The viewer profile is refreshed before the size is queried, so that the size belongs
            // to the viewer in use after the pause.
            if (c.gvr.refreshViewerProfile)
                c.gvr.refreshViewerProfile(c.gvrContext);
            CardboardUpdateRecommendedSize();
            if (c.gvr.resumeTracking)
                c.gvr.resumeTracking(c.gvrContext);
            c.paused = false;
        }
        callbacks->end();
        break;
    default:
        break;
    }
}

// The eye's surface is the swap chain's framebuffer for that eye in the frame being rendered.
bool CardboardCreateEyeSurface(int32_t eye, int32_t, intptr_t, int32_t, VREyeSurfaceDesc* desc)
{
    if (!s_Cardboard || OnMetal())
        return false;
    CardboardContext& c = *s_Cardboard;
    // No frame is held right after the chain is created, because frames are otherwise acquired
    // only once the cameras have rendered. Whichever eye asks first acquires it and the second eye
    // shares it.
    if (!c.frame)
        CardboardAcquireFrame();
    if (!c.frame || !c.gvr.getFramebufferObject || eye < 0 || eye > 1)
        return false;
    // With multiview both eyes get framebuffer 0 of the frame, whose two layers are the eyes;
    // otherwise the eye number picks the buffer.
    const uint32_t framebuffer = c.gvr.getFramebufferObject(c.frame, c.multiview ? 0 : eye);
    // In OpenGL ES name 0 is the default framebuffer and not an eye buffer, so it counts as a
    // failure.
    if (framebuffer == 0)
        return false;
    c.eyeFramebuffers[eye] = framebuffer;
    desc->framebuffer = framebuffer;
    return true;
}

// Normalised so that rounding in the matrix still gives a unit quaternion.
Quaternionf RotationOf(const Matrix4x4f& m) { return Normalize(ExtractRotationQuaternion(m)); }

// Clears the whole record first, so fields not set here are zero and a name cut to fit is still
// terminated.
void FillNode(VRNodeState& n, const char* name, int32_t type, uint64_t id, const Vector3f& p, const Quaternionf& q)
{
    memset(&n, 0, sizeof(n));
    strncpy(n.name, name, sizeof(n.name) - 1);
    n.uniqueId = id;
    n.type = type;
    n.availability = 3;
    n.position[0] = p.x, n.position[1] = p.y, n.position[2] = p.z;
    n.rotation[0] = q.x, n.rotation[1] = q.y, n.rotation[2] = q.z, n.rotation[3] = q.w;
    n.tracked = 1;
}

// Fills exactly five records, and writes nothing when the caller has room for fewer.
void CardboardGetNodeStates(VRNodeState* nodes, int32_t count)
{
    if (!s_Cardboard || count < 5)
        return;
    Matrix4x4f head;
    memcpy(head.m_Data, s_Cardboard->headPose, sizeof(head.m_Data));
    Vector3f positions[2];
    Quaternionf rotations[2];
    for (int32_t eye = 0; eye < 2; ++eye)
    {
        Matrix4x4f eyeFromHead = Matrix4x4f::identity;
        if (s_Cardboard->gvr.getEyeFromHead)
            s_Cardboard->gvr.getEyeFromHead(s_Cardboard->gvrContext, eye, eyeFromHead.m_Data);
        // Tracking space goes to head space and then to eye space, and the inverse is the eye's
        // pose in tracking space. With an identity head and an eyeFromHead that shifts x by +0.03,
        // the eye ends up at x = -0.03.
        const Matrix4x4f eyeMatrix = MultiplyMatrices(eyeFromHead, head);
        Matrix4x4f pose;
        // A matrix that cannot be inverted puts the eye at the origin, unrotated.
        if (!InvertAffineMatrix(eyeMatrix, pose))
            pose = Matrix4x4f::identity;
        positions[eye] = pose.GetPosition();
        rotations[eye] = RotationOf(pose);
    }
    Quaternionf second = rotations[1];
    // q and -q are the same rotation, but summed with opposite signs they cancel: (0,0,0,1) and
    // (0,0,0,-1) would leave nothing to normalise. Flipping one keeps the average between the two
    // eyes.
    if (Dot(rotations[0], second) < 0.0f)
        second = -second;
    const Vector3f centre = (positions[0] + positions[1]) * 0.5f;
    const Quaternionf centreRotation = Normalize(rotations[0] + second);
    // Every node gets an id of its own: the node events key nodes by id, and one shared id would make the
    // five records a single node.
    const uint64_t base = s_Cardboard->deviceId;
    // With a device id of 9 the eyes and the head get 9, 10, 11 and 12. The controller's id is
    // hashed separately from its name.
    FillNode(nodes[0], "Left Eye", kVRNodeLeftEye, base, positions[0], rotations[0]);
    FillNode(nodes[1], "Right Eye", kVRNodeRightEye, base + 1, positions[1], rotations[1]);
    FillNode(nodes[2], "Center Eye", kVRNodeCenterEye, base + 2, centre, centreRotation);
    FillNode(nodes[3], "Head", kVRNodeHead, base + 3, centre, centreRotation);
    // No controller pose is read here, so this node is reported at the origin without rotation.
    FillNode(nodes[4], "Daydream Controller", kVRNodeHandController, s_Cardboard->controllerId, Vector3f(0, 0, 0), Quaternionf::identity);
}

// Writes 16 floats to out and works from the angles last read by CardboardReadViewports. Eye 1 is
// the right eye, 2 a combined view, and any other value is treated as the left eye.
bool CardboardGetEyeProjection(int32_t eye, float* out, float nearPlane, float farPlane)
{
    if (!s_Cardboard)
        return false;
    float angles[4];
    if (eye == 2)
    {
        // The combined view takes the wider of the two eyes' angles on the left and on the right,
        // so it covers both horizontally. Top and bottom come from the left eye.
        angles[0] = std::fmax(s_Cardboard->fieldOfView[0][0], s_Cardboard->fieldOfView[1][0]);
        angles[1] = std::fmax(s_Cardboard->fieldOfView[0][1], s_Cardboard->fieldOfView[1][1]);
        angles[2] = s_Cardboard->fieldOfView[0][2];
        angles[3] = s_Cardboard->fieldOfView[0][3];
    }
    else
        memcpy(angles, s_Cardboard->fieldOfView[eye == 1 ? 1 : 0], sizeof(angles));
    Matrix4x4f m;
    // Turns the half-angles into edges on the near plane: 45 degrees at a near distance of 0.3
    // gives tan(45) * 0.3 = 0.3, negated for left and bottom.
    Matrix4x4SetFrustum(m, -std::tan(Radians(angles[0])) * nearPlane, std::tan(Radians(angles[1])) * nearPlane,
        -std::tan(Radians(angles[2])) * nearPlane, std::tan(Radians(angles[3])) * nearPlane, nearPlane, farPlane);
    memcpy(out, m.m_Data, sizeof(m.m_Data));
    return true;
}

void CardboardUpdateDeviceInfo(VRDeviceBlock* block)
{
    if (!s_Cardboard)
        return;
    const GoogleVRFunctionTable& g = s_Cardboard->gvr;
    const char* vendor = g.getViewerVendor ? g.getViewerVendor(s_Cardboard->gvrContext) : "";
    const char* model = g.getViewerModel ? g.getViewerModel(s_Cardboard->gvrContext) : "";
    // A missing function or a null result becomes an empty part, and snprintf cuts text that is
    // too long for the field.
    snprintf(block->model, sizeof(block->model), "%s - %s", vendor ? vendor : "", model ? model : "");
    block->refreshRate = 60.0f;
    // The calculations below use the stored angles, so they are read again first.
    CardboardReadViewports();
    const float (&fov)[2][4] = s_Cardboard->fieldOfView;
    // Twice the largest vertical half-angle of either eye: with a largest value of 50 degrees the
    // result is 100, which covers the taller half on both sides of the axis.
    const float v = std::fmax(std::fmax(2 * fov[0][2], 2 * fov[0][3]), std::fmax(2 * fov[1][2], 2 * fov[1][3]));
    block->fieldOfView = v;
    const float t = std::tan(Radians(v) * 0.5f);
    // The horizontal part averages the outer half-angles, left for the left eye and right for the
    // right eye. With both at 45 degrees and v = 90 the aspect is 1 / 1 = 1. If all vertical
    // angles are zero the fallback of 1 avoids a division by zero.
    block->aspect = t != 0.0f ? std::tan(Radians((fov[0][0] + fov[1][1]) * 0.5f)) / t : 1.0f;
}

// Without the function a point maps to itself. Undistort then meets its target at the first test,
// and the mesh becomes a plain grid.
void Distort(int32_t eye, const float* p, float* out)
{
    if (s_Cardboard->gvr.distort)
        s_Cardboard->gvr.distort(s_Cardboard->gvrContext, eye, p, out);
    else
        out[0] = p[0], out[1] = p[1];
}

// The point whose distorted image is target, by a secant search per axis.
void Undistort(int32_t eye, const float* target, float* out)
{
    // A secant needs two different points. Targets within about 0.32 of the centre start from 0.7
    // and the others from 0.5, so the target (0.5, 0.5) does not begin with two equal points.
    const float dx = target[0] - 0.5f, dy = target[1] - 0.5f;
    const float start = dx * dx + dy * dy < 0.1f ? 0.7f : 0.5f;
    float previous[2] = {start, start}, guess[2] = {target[0], target[1]};
    float previousImage[2], image[2];
    Distort(eye, previous, previousImage);
    Distort(eye, guess, image);
    // Bounded: a distortion the search cannot invert leaves the last guess.
    for (int32_t step = 0; step < 100; ++step)
    {
        const float ex = image[0] - target[0], ey = image[1] - target[1];
        // Stops once the image lies within 0.001 of the target; comparing squares saves the square
        // root.
        if (ex * ex + ey * ey <= 0.001f * 0.001f)
            break;
        float next[2];
        for (int32_t a = 0; a < 2; ++a)
        {
            const float change = guess[a] - previous[a];
            const float imageChange = image[a] - previousImage[a];
            float slope = 0.01f;
            // The step is 0.7 of the secant slope, limited to the range -1 to 1. A change of 0.2
            // that moved the image by 0.1 gives 1.4, limited to 1. If the guess or its image
            // hardly moved on this axis, the quotient would be meaningless, and the small fixed
            // slope keeps the search going.
            if (std::fabs(change) >= 1e-8f * std::fmax(std::fabs(guess[a]), 1e-8f) && imageChange != 0.0f)
                slope = std::fmin(std::fmax(0.7f * change / imageChange, -1.0f), 1.0f);
            next[a] = guess[a] + slope * (target[a] - image[a]);
        }
        // The current pair must be saved before the guess is replaced, since the next slope is
        // taken between the two.
        previous[0] = guess[0], previous[1] = guess[1];
        previousImage[0] = image[0], previousImage[1] = image[1];
        guess[0] = next[0], guess[1] = next[1];
        Distort(eye, guess, image);
    }
    out[0] = guess[0], out[1] = guess[1];
}

// The caller provides columns * rows pairs in vertices and in uvs, and 6 * (columns - 1) * (rows -
// 1) indices. A grid with fewer than two points on a side is refused, which also keeps the
// divisions by columns - 1 and rows - 1 from dividing by zero.
void CardboardGetDistortionMesh(int32_t eye, int32_t columns, int32_t rows, float* vertices, float* uvs, uint16_t* indices)
{
    if (!s_Cardboard || columns < 2 || rows < 2)
        return;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t k = 0; k < columns; ++k)
        {
            const int32_t v = i * columns + k;
            // Spreads the points from 0 to 1 inclusive: with 20 columns k = 19 gives exactly 1.
            const float uv[2] = {static_cast<float>(k) / static_cast<float>(columns - 1), static_cast<float>(i) / static_cast<float>(rows - 1)};
            uvs[v * 2] = uv[0];
            uvs[v * 2 + 1] = uv[1];
            Undistort(eye, uv, vertices + v * 2);
        }
    int32_t n = 0;
    for (int32_t i = 1; i < rows; ++i)
    {
        const int32_t s = i * columns;
        for (int32_t j = 1; j < columns; ++j)
        {
            // Two triangles for the cell that ends at column j and row i. With 3 columns, i = 1
            // and j = 1 the indices are 4, 1, 0 and 0, 3, 4, so both wind the same way and share
            // the diagonal.
            const uint16_t t[6] = {static_cast<uint16_t>(s + j), static_cast<uint16_t>(s + j - columns), static_cast<uint16_t>(s + j - columns - 1),
                static_cast<uint16_t>(s + j - columns - 1), static_cast<uint16_t>(s + j - 1), static_cast<uint16_t>(s + j)};
            for (uint16_t index : t)
                indices[n++] = index;
        }
    }
}

// Reading clears the latch, so one resume leads to one true answer.
bool CardboardConsumeDistortionChanged()
{
    const bool resumed = s_Cardboard && s_Cardboard->resumed;
    if (s_Cardboard)
        s_Cardboard->resumed = false;
    return resumed;
}

// Copies 16 floats. The pose holds until the next prediction overwrites it.
void CardboardSetHeadPose(const float* matrix)
{
    if (s_Cardboard)
        memcpy(s_Cardboard->headPose, matrix, sizeof(s_Cardboard->headPose));
}

// There is nothing to free: the framebuffers belong to the swap chain and go with it.
bool CardboardReleaseEyeSurface(int32_t, int32_t, void*) { return true; }

VRSplashScreen* CardboardSplash(VRDevice&)
{
    VRSplashSettings s;
    s.placementMode = 0;
    s.distance = 2.0f;
    s.fadeTime = 1.5f;
    s.skippable = 1;
    return new VRSplashScreen(s);
}

// Returns 1 on success and 0 on failure, after deleting the context. The block is filled only once
// the table is loaded and the GVR context exists, so a failed attempt installs no callbacks.
int32_t CardboardInitialize(VRDeviceBlock* block, int32_t)
{
    if (!s_Cardboard)
        s_Cardboard = OrvixNew<CardboardContext>(kMemVR);
    // Has to come before any use of the gvr table, which is all null until then.
    if (!LoadCardboardVRPlugin(&s_Cardboard->gvr, sizeof(s_Cardboard->gvr)))
    {
        CardboardDestroy();
        return 0;
    }
    const PlayerSettings* player = GetPlayerSettingsPtr();
    SetCardboardTransitionViewEnabled(player && player->vrSettings.cardboard.enableTransitionView);
    s_Cardboard->gvrContext = s_Cardboard->gvr.createContext ? s_Cardboard->gvr.createContext() : nullptr;
    if (!s_Cardboard->gvrContext)
    {
        CardboardDestroy();
        return 0;
    }
    s_Cardboard->block = block;
    block->controlsFrameTiming = 0;
    block->presentsFrame = s_Cardboard->daydream;
    block->submitMode = 2;
    block->renderThreadHookMode = 0;
    block->hasTracking = block->suppliesFieldOfView = block->suppliesEyeAspect = block->suppliesEyeSeparation = 1;
    block->renderScaleOffset = s_Cardboard->renderScaleOffset;
    block->context = s_Cardboard->gvrContext;
    block->OnEvent = &CardboardOnEvent;
    block->OnRenderEvent = &CardboardOnRenderEvent;
    block->GetNodeStates = &CardboardGetNodeStates;
    block->UpdateDeviceInfo = &CardboardUpdateDeviceInfo;
    block->CreateEyeSurface = &CardboardCreateEyeSurface;
    block->ReleaseEyeSurface = &CardboardReleaseEyeSurface;
    block->GetEyeProjection = &CardboardGetEyeProjection;
    block->GetDistortionMesh = &CardboardGetDistortionMesh;
    block->ConsumeDistortionChanged = &CardboardConsumeDistortionChanged;
    block->SetHeadPose = &CardboardSetHeadPose;
    block->mirrorMode = OnMetal() ? 4 : 0;
    // The array layout is added later, once the render thread knows that multiview is supported.
    block->supportedLayouts = kVRLayoutSeparate;
    block->setCount = s_Cardboard->daydream ? 3 : 1;
    // A 16-bit display buffer asks for 16-bit eyes.
    block->colorFormat = !player || player->use32BitDisplayBuffer ? 0 : 4;
    s_Cardboard->colorFormat = block->colorFormat;
    block->eyeTextureFlags = 0;
    const int32_t depthSetting = player ? player->vrSettings.cardboard.depthFormat : 0;
    // Maps the player's depth setting to the engine's code for eye textures, while kDepthStencil
    // below maps it to the swap chain's code. Setting 0 gives 2 and 1, and an out-of-range 7 gives
    // 3 and 0. A new setting needs an entry in both tables and wider range tests.
    static const int32_t kDepthCodes[3] = {2, 1, 0};
    block->depthFormatCode = depthSetting >= 0 && depthSetting <= 2 ? kDepthCodes[depthSetting] : 3;
    // The swap chain's depth buffer follows the same setting: 16-bit, 24-bit, 24-bit with stencil, else none.
    static const int32_t kDepthStencil[3] = {1, 2, 3};
    s_Cardboard->depthStencilFormat = depthSetting >= 0 && depthSetting <= 2 ? kDepthStencil[depthSetting] : 0;
    if (VRDevice* vr = GetCurrentVRDevice())
        vr->SetSplashFactory(&CardboardSplash);
    // Makes the angles available to projection requests that arrive before the first render event.
    CardboardReadViewports();
    if (QualitySettings* q = GetQualitySettingsIfExists(); q && !q->GetLevels().empty())
        s_Cardboard->antiAliasing = q->GetCurrent().antiAliasing;
    s_Cardboard->colorSpace = GetActiveColorSpace();
    const char* model = s_Cardboard->gvr.getViewerModel ? s_Cardboard->gvr.getViewerModel(s_Cardboard->gvrContext) : "";
    // The same model text gives the same id on every run, and 9 stands in when there is no model
    // name. The hash has 32 bits, so adding up to 3 for the other nodes cannot wrap the 64-bit id.
    s_Cardboard->deviceId = model && *model ? XXH32(model, strlen(model), kCardboardHashSeed) : 9;
    s_Cardboard->controllerId = XXH32("Daydream Controller", strlen("Daydream Controller"), kCardboardHashSeed);
    return 1;
}

// Whether Cardboard can be used is decided by CardboardInitialize, which fails if the table cannot
// be loaded.
bool CardboardIsPresent(VRDevice*) { return true; }

// ---- Vuforia ----

// An eye's mesh as the wrapper gave it at its last distortion change; empty until then.
struct VuforiaMesh
{
    // Two floats per vertex, as in uvs. The values run from -1 to 1 and are rescaled only when
    // copied out.
    dynamic_array<float> positions{kMemVR};
    dynamic_array<float> uvs{kMemVR};
    dynamic_array<uint16_t> indices{kMemVR};
};

struct VuforiaContext
{
    VRDeviceBlock* block = nullptr;
    VuforiaWrapperTable wrapper = {};
    // Set as the last step of VuforiaInitialize; the callbacks that call the wrapper test it
    // together with the pointer.
    bool loaded = false;
    VuforiaMesh meshes[2];
    // As a plug-in outside the engine learns it: from the graphics interface of the registry.
    int32_t renderer = 0;
};
VuforiaContext* s_Vuforia;

void VuforiaOnEvent(int32_t code, intptr_t, int32_t, int32_t)
{
    if (code == kVREventShutdown)
    {
        // Frees the copied meshes along with the context. Later calls find a null pointer and
        // report failure.
        OrvixDelete(s_Vuforia, kMemVR);
        s_Vuforia = nullptr;
    }
}

void VuforiaOnRenderEvent(int32_t code, intptr_t, const VRNativeEventCallbacks* callbacks)
{
    if (code == kVRRenderShutdown)
    {
        callbacks->begin();
        callbacks->end();
    }
}

void VuforiaUpdateDeviceInfo(VRDeviceBlock* block)
{
    if (!s_Vuforia || !s_Vuforia->loaded)
    {
        ErrorString("VRVuforia: Update device info failed, can't update device info from VRVuforia.");
        return;
    }
    CopyName(block->model, "Vuforia");
    // Used when the wrapper cannot give a size; it matches the size set in VuforiaInitialize.
    int32_t w = 1024, h = 1024;
    if (s_Vuforia->wrapper.getRenderTargetSize)
        s_Vuforia->wrapper.getRenderTargetSize(&w, &h);
    float a = 0, b = 0;
    if (s_Vuforia->wrapper.getProjectionHalfAngles)
        s_Vuforia->wrapper.getProjectionHalfAngles(&a, &b);
    const float aspect = h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
    block->aspect = aspect;
    // Averages the two horizontal half-angles, in radians, and converts the result to a full
    // vertical angle in degrees. Two angles of pi/4 give 90 degrees at aspect 1, and about 53
    // degrees at aspect 2, since atan(0.5) is about 26.6.
    block->fieldOfView = 2.0f * std::atan(std::tan((a + b) * 0.5f) / aspect) * 180.0f / kPi;
    block->eyeWidth = w;
    block->eyeHeight = h;
    block->setCount = 1;
    block->eyeTextureFlags = 0;
}

void VuforiaGetNodeStates(VRNodeState* nodes, int32_t count)
{
    if (!s_Vuforia || !s_Vuforia->loaded)
    {
        ErrorString("VRVuforia: Update tracking failed, can't update tracking from VRVuforia.");
        return;
    }
    if (count < 3)
        return;
    const char* const names[3] = {"Left Eye", "Right Eye", "Center Eye"};
    for (int32_t i = 0; i < 3; ++i)
    {
        // The identity pose is reported when the wrapper has no pose function.
        float p[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1};
        if (s_Vuforia->wrapper.getEyePose)
            s_Vuforia->wrapper.getEyePose(i, p, q);
        // The loop index serves as pose index, node type and id at once, so the order of names is
        // fixed. The centre eye takes its position from the wrapper but keeps an identity
        // rotation.
        FillNode(nodes[i], names[i], i, static_cast<uint64_t>(i), Vector3f(p[0], p[1], p[2]), i == 2 ? Quaternionf::identity : Quaternionf(q[0], q[1], q[2], q[3]));
    }
}

// Answers for the two real eyes only; a request for the combined view returns false.
bool VuforiaGetEyeProjection(int32_t eye, float* out, float nearPlane, float farPlane)
{
    return s_Vuforia && s_Vuforia->loaded && (eye == 0 || eye == 1) && s_Vuforia->wrapper.getEyeProjection
        && s_Vuforia->wrapper.getEyeProjection(eye, nearPlane, farPlane, out);
}

bool VuforiaGetCameraProjection(const float* view, float* out)
{
    return s_Vuforia && s_Vuforia->loaded && s_Vuforia->wrapper.getCameraProjection && s_Vuforia->wrapper.getCameraProjection(view, out);
}

void VuforiaRebuildMesh(int32_t eye)
{
    VuforiaMesh& mesh = s_Vuforia->meshes[eye];
    // Emptied before the wrapper is asked, so a failed request leaves no old mesh behind and
    // VuforiaGetDistortionMesh reports the error.
    mesh.positions.clear();
    mesh.uvs.clear();
    mesh.indices.clear();
    int vertexCount = 0, indexCount = 0;
    const float* positions = nullptr;
    const float* uvs = nullptr;
    const unsigned short* indices = nullptr;
    if (!s_Vuforia->wrapper.getDistortionMesh
        || !s_Vuforia->wrapper.getDistortionMesh(eye, &vertexCount, &positions, &uvs, &indexCount, &indices) || !positions || !uvs
        || !indices || vertexCount <= 0 || indexCount < 0)
        return;
    // The data is copied, so the wrapper's pointers are needed only during this call.
    mesh.positions.assign(positions, positions + vertexCount * 2);
    mesh.uvs.assign(uvs, uvs + vertexCount * 2);
    mesh.indices.assign(indices, indices + indexCount);
}

// Besides answering the query, this is the only place that fills the meshes, so it has to report a
// change before VuforiaGetDistortionMesh can succeed.
bool VuforiaConsumeDistortionChanged()
{
    if (!s_Vuforia || !s_Vuforia->loaded || !s_Vuforia->wrapper.distortionChanged || !s_Vuforia->wrapper.distortionChanged())
        return false;
    VuforiaRebuildMesh(0);
    VuforiaRebuildMesh(1);
    return true;
}

void VuforiaGetDistortionMesh(int32_t eye, int32_t columns, int32_t rows, float* vertices, float* uvs, uint16_t* indices)
{
    const VuforiaMesh* mesh = s_Vuforia && s_Vuforia->loaded && (eye == 0 || eye == 1) ? &s_Vuforia->meshes[eye] : nullptr;
    // The engine's buffers hold the grid it asked for; a mesh of another size is not copied past them.
    const size_t vertexCount = mesh ? mesh->uvs.size() / 2 : 0;
    const size_t indexCount = mesh ? mesh->indices.size() : 0;
    // For the 20 by 20 grid set in VuforiaInitialize the limits are 400 vertices and 6 * 19 * 19 =
    // 2166 indices. A smaller mesh is accepted, and the rest of the caller's buffers is left
    // untouched.
    if (vertexCount == 0 || columns < 2 || rows < 2 || vertexCount > static_cast<size_t>(columns) * static_cast<size_t>(rows)
        || indexCount > 6 * static_cast<size_t>(columns - 1) * static_cast<size_t>(rows - 1))
    {
        ErrorString("VRVuforia: Get distortion mesh failed, can't get distortion mesh from VRVuforia.");
        return;
    }
    for (size_t v = 0; v < vertexCount; ++v)
    {
        uvs[v * 2] = mesh->uvs[v * 2];
        uvs[v * 2 + 1] = mesh->uvs[v * 2 + 1];
        // Moves positions from the range -1 to 1 into 0 to 1: -1 becomes 0, 0 becomes 0.5 and 1
        // stays 1.
        vertices[v * 2] = mesh->positions[v * 2] * 0.5f + 0.5f;
        vertices[v * 2 + 1] = mesh->positions[v * 2 + 1] * 0.5f + 0.5f;
    }
    // An index past the last vertex is replaced by 0, so the drawn mesh does not refer to vertices
    // that were not written.
    for (size_t i = 0; i < indexCount; ++i)
        indices[i] = mesh->indices[i] < vertexCount ? mesh->indices[i] : 0;
}

int32_t VuforiaInitialize(VRDeviceBlock* block, int32_t)
{
    const auto* graphics =
        static_cast<const OrvixGraphicsInterface*>(GetPluginInterfaces()->GetInterface(kOrvixGraphicsInterfaceGUID));
    s_Vuforia = OrvixNew<VuforiaContext>(kMemVR);
    s_Vuforia->renderer = graphics ? graphics->GetRenderer() : 0;
    if (!LoadVuforiaVRPlugin(&s_Vuforia->wrapper, sizeof(s_Vuforia->wrapper)))
    {
        ErrorString("VRVuforia: Loading Vuforia Plugin failed.");
        ErrorString("VRVuforia: Initialization failed, can't initialize VRVuforia.");
        // The context was created before the load because it holds the table to be filled, so a
        // failed load has to delete it again.
        OrvixDelete(s_Vuforia, kMemVR);
        s_Vuforia = nullptr;
        return 0;
    }
    s_Vuforia->block = block;
    // Sets the grid size that bounds the meshes VuforiaGetDistortionMesh accepts.
    block->distortionColumns = block->distortionRows = 20;
    block->supportedLayouts = kVRLayoutSeparate;
    block->eyeWidth = block->eyeHeight = 1024;
    block->setCount = 1;
    block->eyeTextureFlags = 0;
    block->mirrorMode = 4;
    block->submitMode = 2;
    block->drawsStereoBackground = block->hasTracking = block->suppliesFieldOfView = block->suppliesEyeAspect = block->suppliesEyeSeparation = 1;
    block->swapEyeOffsetSign = block->useMirrorRect = block->forbidsRenderingOnlySuspension = block->cannotBeUnloaded = 0;
    block->context = nullptr;
    block->OnEvent = &VuforiaOnEvent;
    block->OnRenderEvent = &VuforiaOnRenderEvent;
    block->GetNodeStates = &VuforiaGetNodeStates;
    block->UpdateDeviceInfo = &VuforiaUpdateDeviceInfo;
    block->GetEyeProjection = &VuforiaGetEyeProjection;
    block->GetCameraProjection = &VuforiaGetCameraProjection;
    block->GetDistortionMesh = &VuforiaGetDistortionMesh;
    block->ConsumeDistortionChanged = &VuforiaConsumeDistortionChanged;
    s_Vuforia->loaded = true;
    return 1;
}

// Answers true only after VuforiaInitialize has succeeded, because the question goes through the
// loaded wrapper table.
bool VuforiaIsPresent(VRDevice*) { return s_Vuforia && s_Vuforia->loaded && s_Vuforia->wrapper.isPresent && s_Vuforia->wrapper.isPresent(); }
} // namespace

// Registers Cardboard, Vuforia and then None. Each descriptor is zeroed first, so callbacks and
// library names not set here are null or empty.
void RegisterBuiltinVRDevices()
{
    VRDeviceDescriptor cardboard;
    memset(&cardboard, 0, sizeof(cardboard));
    CopyName(cardboard.name, "cardboard");
    CopyName(cardboard.displayName, "Cardboard");
    CopyName(cardboard.libraryNames[0], "gvr");
    CopyName(cardboard.libraryNames[1], "libprotobuf-java-nano");
    CopyName(cardboard.libraryNames[2], "orvixgvr");
    // Must match the number of libraryNames entries filled above.
    cardboard.libraryCount = 3;
    cardboard.flag781 = 1;
    cardboard.Initialize = &CardboardInitialize;
    cardboard.IsPresent = &CardboardIsPresent;
    RegisterVRDevice(cardboard);

    VRDeviceDescriptor vuforia;
    memset(&vuforia, 0, sizeof(vuforia));
    CopyName(vuforia.name, "Vuforia");
    CopyName(vuforia.displayName, "Vuforia");
    vuforia.flag780 = 1;
    vuforia.flag781 = 1;
    vuforia.Initialize = &VuforiaInitialize;
    vuforia.IsPresent = &VuforiaIsPresent;
    RegisterVRDevice(vuforia);

    // Has a name but no Initialize or IsPresent function, so code that calls these has to allow
    // for null.
    VRDeviceDescriptor none;
    memset(&none, 0, sizeof(none));
    CopyName(none.name, "None");
    CopyName(none.displayName, "None");
    RegisterVRDevice(none);
}
