#include "Host/VR/VRHeadset.h"

#include <cmath>
#include <cstring>

// The engine's record types by name only: the plug-in writes them by offset.
class VRDevice;
struct VRDeviceBlock;
struct VRNodeState;
struct VRControllerState;
struct VRNativeEventCallbacks;
struct VREyeSurfaceDesc;

namespace
{
StandInHeadsetConfig s_Config;
std::vector<std::string> s_Log;

// Descriptor offsets.
constexpr size_t kDescriptorSize = 832;
constexpr size_t kDescName = 0, kDescDisplayName = 64, kDescInitialize = 792, kDescIsPresent = 800;
// Block offsets.
constexpr size_t kBlockModel = 0, kBlockFieldOfView = 64, kBlockAspect = 68, kBlockRefreshRate = 88;
constexpr size_t kBlockSupportedLayouts = 96, kBlockEyeWidth = 100, kBlockEyeHeight = 104, kBlockSetCount = 108;
constexpr size_t kBlockDepthFormat = 116, kBlockEyeFlags = 120, kBlockMirrorMode = 144, kBlockSubmitMode = 156;
constexpr size_t kBlockDrawsBackground = 164, kBlockSwapEyeSign = 165, kBlockHasTracking = 166, kBlockForbidsSuspension = 171, kBlockOwnsPause = 172;
constexpr size_t kBlockCannotUnload = 173, kBlockRenderScaleOffset = 200;
constexpr size_t kBlockOnEvent = 216, kBlockOnRenderEvent = 224, kBlockGetNodeStates = 232, kBlockCreateEyeSurface = 248;
constexpr size_t kBlockReleaseEyeSurface = 256, kBlockWantsPause = 280, kBlockWaitWhilePaused = 296, kBlockOnCameraOrigin = 344;
constexpr size_t kBlockResetTracking = 352, kBlockGetControllerStates = 376, kBlockNeedsRestart = 384;
// Node record offsets.
constexpr size_t kNodeSize = 160, kNodeName = 0, kNodeId = 64, kNodeType = 72, kNodeAvailability = 76, kNodePosition = 80;
constexpr size_t kNodeRotation = 92, kNodeTracked = 156;
// Controller record offsets.
constexpr size_t kControllerAxes = 72, kControllerButtons = 184;
// Native event callbacks: begin, end.
constexpr size_t kCallbackBegin = 0, kCallbackEnd = 8;

template<class T>
void Put(void* record, size_t offset, const T& value)
{
    memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}
template<class T>
T Get(const void* record, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
    return value;
}

void Note(const char* kind, long long a, long long b) { s_Log.push_back(std::string(kind) + " " + std::to_string(a) + " " + std::to_string(b)); }

void OnEvent(int32_t code, intptr_t data, int32_t flagA, int32_t flagB)
{
    Note("event", code, static_cast<long long>(data));
    if (flagA != 0 || flagB != 0)
        s_Log.back() += " flags " + std::to_string(flagA) + " " + std::to_string(flagB);
}

void OnRenderEvent(int32_t code, intptr_t data, const VRNativeEventCallbacks* callbacks)
{
    Note("render", code, static_cast<long long>(data));
    // A render-thread event that touches the graphics state brackets itself with the engine's pair.
    if (code == 2)
    {
        Get<void (*)()>(callbacks, kCallbackBegin)();
        s_Log.push_back("begin");
        Get<void (*)()>(callbacks, kCallbackEnd)();
        s_Log.push_back("end");
    }
}

// Rotates v by the unit quaternion q.
void Rotate(const float* q, const float* v, float* out)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    out[0] = v[0] + w * tx + (y * tz - z * ty);
    out[1] = v[1] + w * ty + (z * tx - x * tz);
    out[2] = v[2] + w * tz + (x * ty - y * tx);
}

void WriteNode(VRNodeState* nodes, int32_t index, const char* name, uint64_t id, int32_t type, float offsetX, bool tracked)
{
    void* record = reinterpret_cast<unsigned char*>(nodes) + index * kNodeSize;
    memset(record, 0, kNodeSize);
    strncpy(static_cast<char*>(record) + kNodeName, name, 63);
    Put<uint64_t>(record, kNodeId, id);
    Put<int32_t>(record, kNodeType, type);
    Put<int32_t>(record, kNodeAvailability, 3);
    const float local[3] = {offsetX, 0, 0};
    float p[3];
    Rotate(s_Config.headRotation, local, p);
    for (int i = 0; i < 3; ++i)
        Put<float>(record, kNodePosition + 4 * i, p[i] + s_Config.headPosition[i]);
    for (int i = 0; i < 4; ++i)
        Put<float>(record, kNodeRotation + 4 * i, s_Config.headRotation[i]);
    Put<uint8_t>(record, kNodeTracked, tracked ? 1 : 0);
}

void GetNodeStates(VRNodeState* nodes, int32_t count)
{
    if (count < 3)
        return;
    const float half = s_Config.ipd * 0.5f;
    WriteNode(nodes, 0, "Left Eye", 100, 0, -half, true);
    int32_t next = 1;
    if (s_Config.reportRightEye)
        WriteNode(nodes, next++, "Right Eye", 101, 1, half, s_Config.rightEyeTracked);
    WriteNode(nodes, next++, "Center Eye", 102, 2, 0.0f, true);
}

void GetControllerStates(VRControllerState* records, int32_t maxCount)
{
    if (maxCount < 1 || s_Config.controllerName.empty())
        return;
    void* record = records;
    strncpy(static_cast<char*>(record), s_Config.controllerName.c_str(), 63);
    Put<float>(record, kControllerAxes, s_Config.controllerAxis0);
    Put<uint8_t>(record, kControllerButtons, s_Config.controllerButton0);
}

bool CreateEyeSurface(int32_t eye, int32_t set, intptr_t, int32_t, VREyeSurfaceDesc*)
{
    Note("surface", eye, set);
    return true;
}

bool ReleaseEyeSurface(int32_t eye, int32_t set, void*)
{
    Note("release", eye, set);
    return true;
}

bool WantsPause() { return s_Config.wantsPause; }
void WaitWhilePaused() { s_Log.push_back("wait"); }
bool NeedsRestart()
{
    const bool restart = s_Config.needsRestart;
    s_Config.needsRestart = false;
    return restart;
}
void ResetTracking() { s_Log.push_back("reset"); }
void OnCameraOrigin(int32_t transformId, const float*, const float*) { Note("origin", transformId, 0); }

int32_t Initialize(VRDeviceBlock* block, int32_t)
{
    if (!s_Config.initializeSucceeds)
        return 0;
    strncpy(reinterpret_cast<char*>(block) + kBlockModel, "Stand-in Headset", 63);
    Put<float>(block, kBlockFieldOfView, s_Config.fieldOfView);
    Put<float>(block, kBlockAspect, s_Config.aspect);
    Put<float>(block, kBlockRefreshRate, s_Config.refreshRate);
    Put<int32_t>(block, kBlockSupportedLayouts, s_Config.supportedLayouts);
    Put<int32_t>(block, kBlockEyeWidth, s_Config.eyeWidth);
    Put<int32_t>(block, kBlockEyeHeight, s_Config.eyeHeight);
    Put<int32_t>(block, kBlockSetCount, s_Config.setCount);
    Put<int32_t>(block, kBlockDepthFormat, s_Config.depthFormatCode);
    Put<int32_t>(block, kBlockEyeFlags, s_Config.eyeTextureFlags);
    Put<int32_t>(block, kBlockMirrorMode, s_Config.mirrorMode);
    Put<int32_t>(block, kBlockSubmitMode, s_Config.submitMode);
    Put<uint8_t>(block, kBlockDrawsBackground, s_Config.drawsStereoBackground);
    Put<uint8_t>(block, kBlockSwapEyeSign, s_Config.swapEyeOffsetSign);
    Put<uint8_t>(block, kBlockHasTracking, s_Config.tracking ? 1 : 0);
    Put<uint8_t>(block, kBlockForbidsSuspension, s_Config.forbidsRenderingOnlySuspension);
    Put<uint8_t>(block, kBlockOwnsPause, s_Config.ownsPauseState);
    Put<uint8_t>(block, kBlockCannotUnload, s_Config.cannotBeUnloaded);
    Put<float>(block, kBlockRenderScaleOffset, s_Config.renderScaleOffset);
    Put(block, kBlockOnEvent, &OnEvent);
    Put(block, kBlockOnRenderEvent, &OnRenderEvent);
    if (s_Config.tracking)
        Put(block, kBlockGetNodeStates, &GetNodeStates);
    Put(block, kBlockCreateEyeSurface, &CreateEyeSurface);
    Put(block, kBlockReleaseEyeSurface, &ReleaseEyeSurface);
    if (s_Config.hasWantsPause)
        Put(block, kBlockWantsPause, &WantsPause);
    if (s_Config.hasWaitWhilePaused)
        Put(block, kBlockWaitWhilePaused, &WaitWhilePaused);
    Put(block, kBlockOnCameraOrigin, &OnCameraOrigin);
    Put(block, kBlockResetTracking, &ResetTracking);
    Put(block, kBlockGetControllerStates, &GetControllerStates);
    Put(block, kBlockNeedsRestart, &NeedsRestart);
    s_Log.push_back("initialize");
    return 1;
}

bool IsPresent(VRDevice*) { return s_Config.present; }
} // namespace

StandInHeadsetConfig& StandInHeadset() { return s_Config; }

void StandInHeadsetReset()
{
    s_Config = StandInHeadsetConfig();
    s_Log.clear();
}

std::vector<std::string>& StandInHeadsetLog() { return s_Log; }
void StandInHeadsetClearLog() { s_Log.clear(); }

void StandInHeadsetFillDescriptor(void* descriptor, const char* name)
{
    memset(descriptor, 0, kDescriptorSize);
    strncpy(static_cast<char*>(descriptor) + kDescName, name, 63);
    strncpy(static_cast<char*>(descriptor) + kDescDisplayName, name, 63);
    Put(descriptor, kDescInitialize, &Initialize);
    Put(descriptor, kDescIsPresent, &IsPresent);
}
