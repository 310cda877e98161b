#pragma once
// Where the cameras of a stack draw (straight into their target, the back buffer, or an intermediate
// texture copied out at the end), and the built-in temporary textures a stack's render loops ask for by
// type, released when the stack is done. The render manager renders every camera as a stack of its own.
#include <cstdint>

#include "Runtime/Foundation/Math/Rect.h"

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

class CameraStackState
{
public:
    CameraStackState() = default;
    ~CameraStackState() { ReleaseTemporaries(); }
    CameraStackState(const CameraStackState&) = delete;
    CameraStackState& operator=(const CameraStackState&) = delete;

    void Reset();
    void BeginLoneCamera(Camera& camera);
    void SetCurrentCamera(Camera* camera) { m_Current = camera; }
    Camera* GetCurrentCamera() const { return m_Current; }
    bool IsLastCamera() const { return m_Current != nullptr && m_Current == m_Last; }
    uint32_t GetTargetType() const { return m_TargetType; }
    const CameraStackOptions& GetOptions() const { return m_Options; }

    // What the current camera draws into; null is the back buffer.
    RenderTexture* GetTarget(bool forceIntermediate);
    // Where its picture ends: the camera's own target texture, null for the back buffer.
    RenderTexture* GetOutputTarget() const;
    // The camera-sized texture the stack renders through, made on first request.
    RenderTexture* GetIntermediateTarget();
    // Cached per stack by type; null (with a warning) when the pool cannot make it.
    RenderTexture* GetTemporaryBuiltinRenderTexture(int32_t type, int32_t width, int32_t height, int32_t depthFormat, int32_t colorFormat,
        uint32_t flags, int32_t readWrite, int32_t antiAliasing);
    void ReleaseTemporaries();

private:
    RenderTexture* m_Temporaries[kBuiltinRenderTextureTypeCount] = {};
    RenderTexture* m_Intermediate = nullptr;
    uint32_t m_TargetType = kCameraTargetBackBuffer;
    Camera* m_Current = nullptr;
    Camera* m_First = nullptr;
    Camera* m_Last = nullptr;
    Rectf m_Viewport;
    RenderTexture* m_TargetTexture = nullptr;
    CameraStackOptions m_Options;
};

// The rules that choose a stack's target type from its options and target (stereo stacks: 3 unless the
// VR device's eye textures take the rendering directly).
uint32_t ChooseCameraTargetType(const CameraStackOptions& options, const RenderTexture* target, bool stereo, const Rectf& viewport,
    int32_t nonBackBufferColorBuffers);

// The stack state of the camera being rendered (null outside a camera render).
CameraStackState* GetCurrentCameraStackState();
void SetCurrentCameraStackState(CameraStackState* state);
