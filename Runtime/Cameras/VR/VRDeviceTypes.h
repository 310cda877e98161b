#pragma once
// The records a VR device plug-in shares with the engine. Plug-ins are compiled apart from the engine and
// write into these by byte offset, so every size and offset here is fixed; a function left null means the
// plug-in does not support that operation and the engine skips it or takes its fallback.
#include <cstddef>
#include <cstdint>

class VRDevice;
struct VRDeviceBlock;
struct VRNodeState;
struct VRControllerState;

// The begin/end native plug-in event pair handed to the render-thread event function.
struct VRNativeEventCallbacks
{
    void (*begin)();
    void (*end)();
};

// The points a plug-in writes for FillDeviceInfoList: at most capacity, three floats each.
struct VRDeviceInfoPoints
{
    float* points;
    int32_t capacity;
    int32_t count;
};

// What a device-allocated eye surface looks like when the plug-in is asked to create it. The plug-in may
// answer with a framebuffer of its own that renders into the surface (0: the engine's).
struct VREyeSurfaceDesc
{
    int32_t x, y, width, height;
    uint8_t sRGB;
    uint32_t framebuffer;
};

struct VRDeviceDescriptor
{
    char name[64];
    char displayName[64];
    char libraryNames[5][64];
    int32_t libraryCount;
    uint8_t unread[780 - 452];
    uint8_t flag780;
    uint8_t flag781;
    uint8_t managesEyeTargets; // 782
    uint8_t flag783;
    uint8_t splashHasNoFollow; // 784
    uint8_t reserved[7];
    int32_t (*Initialize)(VRDeviceBlock* block, int32_t enable);
    bool (*IsPresent)(VRDevice* device);
    int32_t (*CheckWindowContext)();
    const uint8_t* (*GetAudioOutputId)();
    const uint8_t* (*GetAudioInputId)();
};
static_assert(sizeof(VRDeviceDescriptor) == 832, "the descriptor is 832 bytes");
static_assert(offsetof(VRDeviceDescriptor, libraryCount) == 448 && offsetof(VRDeviceDescriptor, flag780) == 780
        && offsetof(VRDeviceDescriptor, splashHasNoFollow) == 784 && offsetof(VRDeviceDescriptor, Initialize) == 792
        && offsetof(VRDeviceDescriptor, GetAudioInputId) == 824,
    "descriptor offsets are an interface");

struct VRDeviceBlock
{
    char model[64];
    float fieldOfView;       // 64
    float aspect;            // 68
    float mirrorRect[4];     // 72
    float refreshRate;       // 88
    uint32_t frameCounter;   // 92
    int32_t supportedLayouts; // 96
    int32_t eyeWidth;        // 100
    int32_t eyeHeight;       // 104
    int32_t setCount;        // 108
    int32_t colorFormat;     // 112
    int32_t depthFormatCode; // 116
    int32_t eyeTextureFlags; // 120
    uint8_t reserved124[12];
    int32_t distortionColumns; // 136
    int32_t distortionRows;    // 140
    int32_t mirrorMode;        // 144
    int32_t mirrorLetterbox;   // 148
    uint8_t controlsFrameTiming; // 152
    uint8_t presentsFrame;       // 153
    uint8_t reserved154[2];
    int32_t submitMode;          // 156
    int32_t renderThreadHookMode; // 160
    uint8_t drawsStereoBackground; // 164
    uint8_t swapEyeOffsetSign;     // 165
    uint8_t hasTracking;           // 166
    uint8_t suppliesFieldOfView;   // 167
    uint8_t suppliesEyeAspect;     // 168
    uint8_t suppliesEyeSeparation; // 169
    uint8_t useMirrorRect;         // 170
    uint8_t forbidsRenderingOnlySuspension; // 171
    uint8_t ownsPauseState;        // 172
    uint8_t cannotBeUnloaded;      // 173
    uint8_t reserved174[26];
    float renderScaleOffset;       // 200
    uint8_t reserved204[4];
    void* context;                 // 208
    // The tracking update sets both trailing flags to 1; every other event passes 0.
    void (*OnEvent)(int32_t code, intptr_t data, int32_t flagA, int32_t flagB);                      // 216
    void (*OnRenderEvent)(int32_t code, intptr_t data, const VRNativeEventCallbacks* callbacks);    // 224
    void (*GetNodeStates)(VRNodeState* nodes, int32_t count);                                        // 232
    void (*UpdateDeviceInfo)(VRDeviceBlock* block);                                                  // 240
    bool (*CreateEyeSurface)(int32_t eye, int32_t set, intptr_t nativeId, int32_t layout, VREyeSurfaceDesc* desc);       // 248
    bool (*ReleaseEyeSurface)(int32_t eye, int32_t set, void* surface);                              // 256
    bool (*GetEyeProjection)(int32_t eye, float* outMatrix, float nearPlane, float farPlane);        // 264
    bool (*GetCameraProjection)(const float* view, float* outProjection);                            // 272
    bool (*WantsPause)();                                                                            // 280
    bool (*ConsumesInput)();                                                                         // 288
    void (*WaitWhilePaused)();                                                                       // 296
    void (*GetOcclusionMesh)(int32_t eye, const float** vertices, const uint16_t** indices, int32_t* indexCount); // 304
    void (*GetDistortionMesh)(int32_t eye, int32_t columns, int32_t rows, float* vertices, float* uvs, uint16_t* indices); // 312
    bool (*ConsumeDistortionChanged)();                                                              // 320
    uint8_t reserved328[8];
    void (*SetOcclusionEye)(int32_t eye);                                                            // 336
    void (*OnCameraOrigin)(int32_t transformId, const float* position, const float* rotation);       // 344
    void (*ResetTracking)();                                                                         // 352
    bool (*ShowOverlay)(void* texture, const float* position, const float* size, float aspect, float one, float inverseAspect); // 360
    void (*HideOverlay)();                                                                           // 368
    void (*GetControllerStates)(VRControllerState* records, int32_t maxCount);                      // 376
    bool (*NeedsRestart)();                                                                          // 384
    uint8_t reserved392[16];
    int32_t (*GetDisplayId)();                                                                       // 408
    void (*GetDeviceInfoVector)(float* out, int32_t selector);                                       // 416
    uint8_t reserved424[16];
    void (*FillDeviceInfoList)(int32_t selector, VRDeviceInfoPoints* list);                          // 440
    uint8_t reserved448[8];
    void (*SetHeadPose)(const float* matrix);                                                        // 456
    uint8_t reserved464[32];
    void (*GetEyeViewportRect)(VRDevice* device, int32_t eye, float* out);                          // 496
    void (*PassThrough)();                                                                           // 504
};
static_assert(sizeof(VRDeviceBlock) == 512, "the device block is 512 bytes");
static_assert(offsetof(VRDeviceBlock, frameCounter) == 92 && offsetof(VRDeviceBlock, eyeTextureFlags) == 120
        && offsetof(VRDeviceBlock, distortionColumns) == 136 && offsetof(VRDeviceBlock, controlsFrameTiming) == 152
        && offsetof(VRDeviceBlock, submitMode) == 156 && offsetof(VRDeviceBlock, drawsStereoBackground) == 164
        && offsetof(VRDeviceBlock, cannotBeUnloaded) == 173 && offsetof(VRDeviceBlock, renderScaleOffset) == 200
        && offsetof(VRDeviceBlock, OnEvent) == 216 && offsetof(VRDeviceBlock, ConsumeDistortionChanged) == 320
        && offsetof(VRDeviceBlock, SetOcclusionEye) == 336 && offsetof(VRDeviceBlock, NeedsRestart) == 384
        && offsetof(VRDeviceBlock, GetDisplayId) == 408 && offsetof(VRDeviceBlock, FillDeviceInfoList) == 440
        && offsetof(VRDeviceBlock, SetHeadPose) == 456 && offsetof(VRDeviceBlock, GetEyeViewportRect) == 496,
    "block offsets are an interface");

enum VRNodeType : int32_t
{
    kVRNodeLeftEye = 0,
    kVRNodeRightEye = 1,
    kVRNodeCenterEye = 2,
    kVRNodeHead = 3,
    kVRNodeHandController = 5,
    kVRNodeUnused = 9,
};

struct VRNodeState
{
    char name[64];
    uint64_t uniqueId;
    int32_t type;
    int32_t availability;
    float position[3];
    float rotation[4];
    float further[12];
    uint8_t tracked;
    uint8_t padding[3];
};
static_assert(sizeof(VRNodeState) == 160 && offsetof(VRNodeState, type) == 72 && offsetof(VRNodeState, position) == 80
        && offsetof(VRNodeState, rotation) == 92 && offsetof(VRNodeState, tracked) == 156,
    "node records are an interface");

struct VRControllerState
{
    char name[64];
    uint8_t reserved[8];
    float axes[28];
    uint8_t buttons[20];
    uint8_t padding[4];
};
static_assert(sizeof(VRControllerState) == 208 && offsetof(VRControllerState, axes) == 72 && offsetof(VRControllerState, buttons) == 184,
    "controller records are an interface");

// Device events (OnEvent).
enum VRDeviceEvent : int32_t
{
    kVREventTrackingUpdate = 0,
    kVREventFixedUpdate = 1,
    kVREventWaitedForGpu = 2,
    kVREventFrameBegin = 3,
    kVREventViewportScale = 4,
    kVREventFirstEye = 5,
    kVREventFrameBeginEnd = 6,
    kVREventBeginCameraRender = 7,
    kVREventCamerasRendered = 8,
    kVREventAfterPresent = 9,
    kVREventStereoEnabled = 10,
    kVREventStereoDisabled = 11,
    kVREventRenderScale = 12,
    kVREventShutdown = 15,
    kVREventPauseChanged = 16,
};

// Render-thread events (OnRenderEvent).
enum VRRenderEvent : int32_t
{
    kVRRenderFrameBegin = 0,
    kVRRenderEndEye = 1,
    kVRRenderCamerasRendered = 2,
    kVRRenderAfterPresent = 3,
    kVRRenderStereoEnabled = 4,
    kVRRenderStereoDisabled = 5,
    kVRRenderPauseChanged = 6,
    kVRRenderFirstEyeScale = 7,
    kVRRenderFirstEyeFrame = 8,
    kVRRenderShutdown = 9,
};

// What the engine asks the native graphics plug-ins during stereo (asked in mode 1: any plug-in saying yes).
enum VRNativePluginQuery : int32_t
{
    kVRQueryPluginDrawsOcclusionMesh = 4,
    kVRQueryEyeTextureKeepsFullCameraRect = 8,
    kVRQuerySetEyeTextureFlag3 = 16,
    kVRQueryWantsEyeTextureMarkers = 32,
};
// The events plug-ins get around each eye of a multi-pass stereo render, with the eye as data.
enum VRNativePluginEvent : int32_t
{
    kVRPluginEventEyeBegun = 0,
    kVRPluginEventEyeBeginning = 1,
};
// The markers' command word (the record is the custom blit one): the resolve names a texture of the
// device set receiving the image and its layout; the mirror names the left eye texture, the mirror mode and
// the letterbox flag.
enum VRNativePluginMarker : uint32_t
{
    kVRMarkerResolve = 1,
    kVRMarkerMirror = 2,
};

// Float event data travels as its bit pattern in the low 32 bits.
intptr_t VREventDataFromFloat(float value);
float VREventDataToFloat(intptr_t data);

enum VRStereoLayout : int32_t
{
    kVRLayoutSeparate = 1,
    kVRLayoutDoubleWide = 2,
    kVRLayoutArray = 4,
};

// Eye texture flag: the device takes array textures for the multiview path.
constexpr int32_t kVREyeFlagArrayForMultiview = 1 << 2;
