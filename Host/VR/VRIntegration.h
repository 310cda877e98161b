#pragma once
// The application shell's optional integration classes, by class name: each fills a VR SDK's function
// table when asked to load it ("loadPlugin:withName:"). The player links none, so every load answers
// false; tests install a class with a loader of their own.
#include <cstddef>

struct VRIntegrationClass
{
    // Fills table (tableSize bytes) for the named library; false when it cannot.
    bool (*loadPlugin)(const char* libraryName, void* table, size_t tableSize);
    void (*setEnableTransitionView)(bool enabled);
    void (*onVRChangedEnableStatus)(bool enabled);
};

// Null removes the class.
void VRIntegrationRegisterClass(const char* className, const VRIntegrationClass* integration);
bool VRIntegrationLoadPlugin(const char* className, const char* libraryName, void* table, size_t tableSize);
void VRIntegrationSetEnableTransitionView(const char* className, bool enabled);
void VRIntegrationOnVRChangedEnableStatus(const char* className, bool enabled);

// One buffer of a swap chain: an eye (or both eyes as two layers).
struct GoogleVRBufferSpec
{
    int width, height;
    int samples;
    int depthStencilFormat; // 0 none, 1 depth 16, 2 depth 24, 3 depth 24 with stencil 8
    int colorFormat;
    int layers;
};

// The Google VR function table as the Cardboard integration class fills it; times in nanoseconds,
// matrices column-major, angles in degrees (left, right, bottom, top).
struct GoogleVRFunctionTable
{
    void* (*createContext)();
    void (*destroyContext)(void* context);
    long long (*now)();
    void (*getHeadPose)(void* context, long long timeNs, float* matrix);
    void (*getEyeFromHead)(void* context, int eye, float* matrix);
    void (*getEyeFieldOfView)(void* context, int eye, float* angles);
    void (*getRecommendedSize)(void* context, int* width, int* height);
    const char* (*getViewerVendor)(void* context);
    const char* (*getViewerModel)(void* context);
    // The lens distortion of an eye: where the point uv (0..1) appears.
    void (*distort)(void* context, int eye, const float* uv, float* out);
    // OpenGL ES only: the graphics support (once, on the render thread) and the swap chain. A frame is
    // acquired, rendered into through its buffers' framebuffers, and gone once submitted.
    void (*initializeGraphics)(void* context);
    bool (*isMultiviewSupported)(void* context);
    void* (*createSwapChain)(void* context, const GoogleVRBufferSpec* specs, int count);
    void (*destroySwapChain)(void* swapChain);
    void* (*acquireFrame)(void* swapChain);
    void (*submitFrame)(void* frame, const float* headPose);
    unsigned (*getFramebufferObject)(void* frame, int buffer);
    // Which of the swap chain's buffers an acquired frame renders into.
    int (*getBufferIndex)(void* frame);
    void (*pauseTracking)(void* context);
    void (*resumeTracking)(void* context);
    void (*refreshViewerProfile)(void* context);
};

// The eyewear part of the "VuforiaWrapper" library.
struct VuforiaWrapperTable
{
    bool (*isPresent)();
    void (*getRenderTargetSize)(int* width, int* height);
    void (*getProjectionHalfAngles)(float* a, float* b);
    // Eyes 0 and 1, and 2 for the point between them.
    void (*getEyePose)(int eye, float* position, float* rotation);
    bool (*getEyeProjection)(int eye, float nearPlane, float farPlane, float* matrix);
    bool (*getCameraProjection)(const float* view, float* projection);
    // True when the meshes changed since it was last asked, and the first time it is asked.
    bool (*distortionChanged)();
    // The eye's distortion mesh: vertex count, positions (x, y in -1..1), uvs, 16-bit triangle list; the
    // arrays stay the wrapper's and may change with the next distortion change.
    bool (*getDistortionMesh)(int eye, int* vertexCount, const float** positions, const float** uvs, int* indexCount, const unsigned short** indices);
};
