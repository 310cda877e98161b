#pragma once
// Tracked nodes (eyes, head, controllers) read from the plug-in each frame: node events for managed code,
// the Center Eye pose driving every stereo camera's transform, and the plug-in's controllers fed to the
// input manager as joysticks. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime/Cameras/VR/VRDeviceTypes.h"
#include "Runtime/Cameras/VR/VRMemory.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

class Camera;

enum VRNodeEvent : int32_t
{
    kVRNodeAdded = 0,
    kVRNodeRemoved = 1,
    kVRNodeTrackingAcquired = 2,
    kVRNodeTrackingLost = 3,
};

// Where node events go: the managed "OrvixEngine.XR.InputTracking.InvokeTrackingEvent".
typedef void (*VRTrackingEventSink)(int32_t eventType, int32_t nodeType, uint64_t uniqueId, bool tracked);
// Test seam: tests catch the events here instead; null puts the managed call back.
void SetVRTrackingEventSink(VRTrackingEventSink sink);
// Set by the scene-loaded notification and never cleared: node events are computed only from then on.
bool& VRTrackingEventsReady();

class VRTrackingManager : public VRLabelledAllocation
{
public:
    explicit VRTrackingManager(VRDeviceBlock* block);

    void ResetTrackingState();
    void UpdateNodes();
    void UpdateControllers();
    void AddTrackedCamera(Camera& camera);
    void RemoveTrackedCamera(Camera& camera);
    Vector3f GetNodePosition(int32_t nodeType, int32_t transformId) const;
    Quaternionf GetNodeRotation(int32_t nodeType, int32_t transformId) const;
    float GetTrackedEyeSeparation() const;

    const dynamic_array<VRNodeState>& GetNodes() const { return m_Nodes; }
    VRControllerNamesListeners& GetControllerNamesListeners() { return m_ControllerNamesListeners; }
    bool IsTrackedCamera(int32_t transformId) const { return m_CameraOrigins.count(transformId) != 0; }

private:
    struct Origin
    {
        Vector3f position;
        Quaternionf rotation;
    };
    struct KnownNode
    {
        int32_t type;
        bool tracked;
    };

    std::map<uint64_t, KnownNode> m_KnownNodes;
    std::vector<std::string> m_ControllerNames;
    VRControllerNamesListeners m_ControllerNamesListeners;
    VRDeviceBlock* m_Block;
    std::map<int32_t, Origin> m_CameraOrigins;
    dynamic_array<VRNodeState> m_Nodes{kMemDynamicArray};
    std::map<std::string, bool> m_KnownControllerNames;
    uint8_t m_PreviousGenericButtons[20];
};
