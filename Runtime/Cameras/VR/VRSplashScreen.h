#pragma once
// The splash a headset shows while the first scene loads behind it: a camera and a floating root of its
// own, timed display and fade, optionally kept in front of the head, then the first scene's load or
// activation. Main thread only.
#include <cstddef>
#include <cstdint>

#include "Runtime/Cameras/VR/VRMemory.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"

class GameObject;
class VRDevice;
struct VRDeviceDescriptor;

struct VRSplashSettings
{
    int32_t placementMode = 1;
    uint8_t loadInBackground = 1;
    float displayTime = 4.5f;
    float backgroundColor[4] = {0.3019608f, 0.3019608f, 0.3019608f, 1.0f};
    float distance = 1.0f;
    float cameraPosition[3] = {0, 0, 0};
    float fadeTime = 0.0f;
    uint8_t skippable = 0;
};

// How the splash reaches the first scene; empty entries are skipped.
struct VRSplashSceneOps
{
    // Starts loading "level0" asynchronously with its activation held back; the operation, or null.
    void* (*startBackgroundLoad)() = nullptr;
    void (*allowActivation)(void* operation) = nullptr;
    bool (*isDone)(void* operation) = nullptr;
    // State 1: the load reached the point where only its activation waits.
    int32_t (*state)(void* operation) = nullptr;
    void (*release)(void* operation) = nullptr;
    void (*loadSynchronously)() = nullptr;
    bool (*escapePressed)() = nullptr;
    // The splash image's size in pixels; false when there is none (the root then gets no image).
    bool (*imageSize)(int32_t& width, int32_t& height) = nullptr;
};
VRSplashSceneOps& GetVRSplashSceneOps();

// The image's size and the overlay's aspect numbers for an image of width x height at scale s: the width
// (and for wide images the height) from the image's aspect as a float.
Vector2f VRSplashQuadSize(int32_t width, int32_t height, float scale, float& aspect);

class VRSplashScreen : public VRLabelledAllocation
{
public:
    explicit VRSplashScreen(const VRSplashSettings& settings);
    virtual ~VRSplashScreen();
    static VRSplashSettings DefaultSettings(const VRDeviceDescriptor& descriptor);
    // The player settings ask for the engine splash or hold a VR splash image.
    static bool IsWanted();

    // False ends the splash.
    bool UpdateSplash(VRDevice& device);

    bool IsStarted() const { return m_Started; }
    bool IsVisible() const { return m_Visible; }
    float GetFade() const { return m_Fade; }
    GameObject* GetRoot() const;
    GameObject* GetCamera() const;

private:
    void CreateQuad(VRDevice& device);
    void Follow(double now);

    int32_t m_Camera = 0;
    int32_t m_Root = 0;
    int32_t m_Quad = 0;
    void* m_LoadOperation = nullptr;
    bool m_Started = false;
    bool m_Visible = true;
    bool m_LoadInBackground;
    bool m_ActivationAllowed = false;
    bool m_Finished = false;
    double m_StartTime = 0;
    double m_DisplayTime;
    double m_FadeTime;
    float m_Distance;
    bool m_KeepInFront;
    float m_FollowSpeed = 0.0f;
    float m_FollowBlend = 0.0f;
    double m_LastUpdateTime = -1.0;
    double m_DisplayEnd = 0;
    double m_FadeEnd = 0;
    float m_BackgroundColor[4];
    bool m_Skippable;
    float m_Fade = 0.0f;
};
