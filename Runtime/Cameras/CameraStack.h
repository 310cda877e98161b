#pragma once
// Cameras drawing into the same target one after another form a stack. Its state says where they
// actually draw (straight into their target, the back buffer, or an intermediate texture copied out at
// the end), and holds the built-in temporary textures a stack's render loops ask for by type, released
// when the stack is done.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/StereoRenderTexture.h"

class Camera;
class RenderTexture;

enum CameraTargetType : uint32_t
{
    kCameraTargetIntermediate = 0, // an intermediate texture, copied to the target afterwards
    kCameraTargetDirect = 1,       // the target texture itself
    kCameraTargetBackBuffer = 2,
    kCameraTargetStereoIntermediate = 3,
    kCameraTargetStereoDevice = 4,
    kCameraTargetStereoCopied = 5,
};

enum : int32_t
{
    kBuiltinRenderTextureTypeCount = 20,
    kBuiltinRenderTextureActive = 1, // never cached
};

struct CameraStackOptions
{
    bool forceIntoTexture = false;
    bool hdr = false;
    bool deferred = false;
    bool msaa = false;
    bool firstStack = false;
    bool hasCommandBuffers = false;
};

// What a camera draws into: its target texture, or the colour and depth buffers a script gave it (null
// buffers are the back buffer's).
struct CameraTargetDescription
{
    static constexpr int32_t kMaxColorBuffers = 8;
    Rectf viewport;
    int32_t targetTexture = 0; // instance id
    RenderSurfaceHandle colorBuffers[kMaxColorBuffers] = {};
    int32_t colorBufferCount = 1;
    RenderSurfaceHandle depthBuffer = nullptr;
    int32_t targetDisplay = 0;
    int32_t stereo = 0;
    int32_t singlePassStereo = 0;
    int32_t nonBackBufferColorBuffers = 0;
};
bool operator==(const CameraTargetDescription& a, const CameraTargetDescription& b);
CameraTargetDescription CameraGetTargetDescription(const Camera& camera);

struct CameraStack
{
    dynamic_array<int32_t> cameras{kMemDynamicArray}; // instance ids in render order; lives for one pass
    CameraTargetDescription target;
    CameraStackOptions options; // the first-stack flag is the stack state's
};

// Groups consecutive existing, enabled cameras of the list whose target descriptions are equal.
void BuildCameraStacks(const dynamic_array<int32_t>& cameras, dynamic_array<CameraStack>& stacks);
// The quality level's sample count, 1 when the device has no multisampled render textures.
int32_t GetQualityMSAASampleCount();
// Colour format of the textures a camera draws through before its target: the tier's high-range format
// when hdr is asked for and allowed, else the ten-bit format unless flags bit 0 refuses it, else the VR
// eye textures' format or the default one. Mode 1 keeps an OpenGL ES 2 device out of high range.
int32_t CameraGetIntermediateColorFormat(bool hdr, int32_t mode, uint32_t flags);

class CameraStackState
{
public:
    CameraStackState() = default;
    ~CameraStackState() { ReleaseTemporaries(); }
    CameraStackState(const CameraStackState&) = delete;
    CameraStackState& operator=(const CameraStackState&) = delete;

    void Reset();
    void BeginStack(const CameraStack& stack, bool isFirstStack);
    void BeginLoneCamera(Camera& camera);
    // The current camera's target changed while it renders: the stack draws into the new one.
    void Retarget(RenderTexture* texture);
    // A stereo stack tells the VR device its last camera rendered and has it draw the mirror view.
    void EndStack();
    void SetCurrentCamera(Camera* camera) { m_Current = camera; }
    Camera* GetCurrentCamera() const { return m_Current; }
    bool IsLastCamera() const { return m_Current != nullptr && m_Current == m_Last; }
    bool IsLoneCamera() const { return m_First == m_Last; }
    Camera* GetLeftEyeCamera() const { return m_LeftEye; }
    Camera* GetRightEyeCamera() const { return m_RightEye; }
    void SetEye(uint32_t eye) { m_Eye = eye; }
    uint32_t GetTargetType() const { return m_TargetType; }
    const CameraStackOptions& GetOptions() const { return m_Options; }

    // What the current camera draws into; null is the back buffer (or the explicit buffers).
    RenderTexture* GetTarget(bool forceIntermediate);
    // The explicit colour and depth buffers the stack draws into directly; false when it has none.
    bool GetTargetBuffers(const CameraTargetDescription** out) const;
    // Where the current camera binds itself: the intermediate texture for every camera of a stack that
    // renders through one, the last included (its final effects copy it out).
    RenderTexture* GetCameraTarget();
    // Where its picture ends: the camera's own target texture, null for the back buffer.
    RenderTexture* GetOutputTarget() const;
    // The camera-sized texture the stack renders through, made on first request; a stereo stack's is
    // the current eye's of its stereo set.
    RenderTexture* GetIntermediateTarget();
    // Where the current camera draws an eye of a stereo stack: the eye's texture of the stack's stereo set
    // (one per eye when the device's eye textures are separate) or the VR device's eye texture.
    RenderTexture* GetStereoTarget(int32_t eye, bool forceIntermediate);
    // Cached per stack by type; null (with a warning) when the pool cannot make it.
    RenderTexture* GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
        uint32_t flags, int32_t readWrite, int32_t antiAliasing);
    // The texture of the type made for this stack so far, null when none was asked for.
    RenderTexture* PeekTemporaryBuiltinRenderTexture(int32_t type) const
    {
        return type >= 0 && type < kBuiltinRenderTextureTypeCount ? m_Temporaries[type] : nullptr;
    }
    void ReleaseTemporaries();

private:
    // The stack's stereo set, made in the eye textures' layout on first request.
    RenderTexture* GetStereoSetTexture(int32_t eye);

    RenderTexture* m_Temporaries[kBuiltinRenderTextureTypeCount] = {};
    RenderTexture* m_Intermediate = nullptr;
    StereoRenderTexture m_StereoTargets;
    uint32_t m_TargetType = kCameraTargetBackBuffer;
    Camera* m_Current = nullptr;
    Camera* m_First = nullptr;
    Camera* m_Last = nullptr;
    Camera* m_LeftEye = nullptr;
    Camera* m_RightEye = nullptr;
    CameraTargetDescription m_Description;
    RenderTexture* m_TargetTexture = nullptr;
    uint32_t m_Eye = 0;
    CameraStackOptions m_Options;
};

// The rules that choose a stack's target type from its options and target (stereo stacks: 3 unless the
// VR device's eye textures take the rendering directly).
uint32_t ChooseCameraTargetType(const CameraStackOptions& options, const RenderTexture* target, bool stereo, const Rectf& viewport,
    int32_t nonBackBufferColorBuffers);

// The stack state of the camera being rendered (null outside a camera render).
CameraStackState* GetCurrentCameraStackState();
void SetCurrentCameraStackState(CameraStackState* state);

// What a command buffer's built-in target type names for the camera: 2 its target texture (null: the back
// buffer), 3 and 4 its depth and depth-normals textures; while its stack renders, 1 the active texture and
// the others the textures its stack's render loops made this frame by type. Null when there is none.
RenderTexture* CameraGetCommandBufferTarget(const Camera& camera, int32_t type);
