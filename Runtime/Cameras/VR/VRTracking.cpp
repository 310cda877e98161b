/*
 * Turns the plug-in's raw node and controller records into engine state through the optional
 * callbacks of one device block. Node states land in a fixed set of slots, which the pose getters
 * search by type and the node update compares with the nodes known from earlier updates to work
 * out events. Controller states become key and axis values in the input manager under joystick
 * numbers taken from the name registry. Camera transforms are saved when tracking starts; the
 * saved pose serves as the origin of the node poses and is written back when tracking ends or is
 * reset.
 */
#include "Runtime/Cameras/VR/VRTracking.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Containers/JoystickNameRegistry.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Found on first use and forgotten when the scripting domain goes, so a reload finds it again.
ScriptingMethodPtr s_TrackingEventMethod = nullptr;
void ForgetTrackingEventMethod() { s_TrackingEventMethod = nullptr; }

void InvokeManagedTrackingEvent(int32_t eventType, int32_t nodeType, uint64_t uniqueId, bool tracked)
{
    // The method is looked up once and cached. While the class or method can't be found, the event
    // is dropped and the next event tries the lookup again.
    if (!s_TrackingEventMethod)
    {
        RegisterScriptingCallbackPair(nullptr, &ForgetTrackingEventMethod);
        if (ScriptingClassPtr klass = ScriptingFindClass("OrvixEngine.dll", "OrvixEngine.XR", "InputTracking"))
            s_TrackingEventMethod = ScriptingFindMethodByNameAndArgCount(klass, "InvokeTrackingEvent", 4);
        if (!s_TrackingEventMethod)
            return;
    }
    ScriptCall call;
    ScriptCallInitWithMethod(call, s_TrackingEventMethod);
    ScriptCallAddEnum(call, eventType);
    ScriptCallAddEnum(call, nodeType);
    ScriptCallAddULong(call, uniqueId);
    ScriptCallAddBool(call, tracked);
    ScriptingExceptionPtr exception = nullptr;
    // An exception is reported by the call record itself; the walk goes on.
    ScriptCallInvoke(call, &exception);
}

VRTrackingEventSink s_Sink = &InvokeManagedTrackingEvent;

void SendNodeEvent(int32_t eventType, int32_t nodeType, uint64_t id, bool tracked)
{
    if (s_Sink)
        s_Sink(eventType, nodeType, id, tracked);
}

VRNodeState UnusedNode()
{
    VRNodeState node;
    memset(&node, 0, sizeof(node));
    node.type = kVRNodeUnused;
    // With the other components zeroed, w = 1 makes this the identity rotation, so an unused slot
    // still holds a valid quaternion.
    node.rotation[3] = 1.0f;
    return node;
}

Transform* LiveTransform(int32_t transformId)
{
    // Callers hold only an instance id, so the object is resolved on each use; null means there is
    // no transform to act on.
    return dynamic_object_cast<Transform>(PPtrGetObject(transformId));
}

Transform* TrackedCameraTransform(Camera& camera)
{
    GameObject* go = camera.GetGameObjectPtr();
    return go ? go->QueryComponent<Transform>() : nullptr;
}

const VRNodeState* FirstOfType(const dynamic_array<VRNodeState>& nodes, int32_t type)
{
    for (const VRNodeState& n : nodes)
        if (n.type == type)
            return &n;
    return nullptr;
}

Vector3f NodePosition(const VRNodeState& n) { return Vector3f(n.position[0], n.position[1], n.position[2]); }
Quaternionf NodeRotation(const VRNodeState& n) { return Quaternionf(n.rotation[0], n.rotation[1], n.rotation[2], n.rotation[3]); }

constexpr int32_t kNodeCapacity = 20;
constexpr int32_t kControllerCapacity = 12;
// Has to equal the length of m_PreviousGenericButtons, which is filled by a memcpy of a local
// array of this size.
constexpr int32_t kGenericButtons = 20;
// Marks a button for which no controller gave a state. It differs from 0, which is a reported
// release.
constexpr uint8_t kNoButtonState = 255;
} // namespace

void SetVRTrackingEventSink(VRTrackingEventSink sink) { s_Sink = sink ? sink : &InvokeManagedTrackingEvent; }

bool& VRTrackingEventsReady()
{
    static bool s_Ready = false;
    return s_Ready;
}

VRTrackingManager::VRTrackingManager(VRDeviceBlock* block) : m_Block(block)
{
    memset(m_PreviousGenericButtons, 0, sizeof(m_PreviousGenericButtons));
    m_Nodes.resize(kNodeCapacity, UnusedNode());
}

void VRTrackingManager::ResetTrackingState()
{
    // Puts each camera back to the pose it had before tracking. Ids whose transform no longer
    // resolves are skipped, and their origins are dropped with the rest.
    for (const auto& [id, origin] : m_CameraOrigins)
        if (Transform* t = LiveTransform(id))
        {
            TransformSetLocalPosition(*t, origin.position);
            TransformSetLocalRotation(*t, origin.rotation);
        }
    m_CameraOrigins.clear();
    // Clearing first makes the resize refill each slot; a resize to the same size would keep the
    // old nodes. m_KnownNodes is left alone, so a later update can still report nodes that went
    // away.
    m_Nodes.clear();
    m_Nodes.resize(kNodeCapacity, UnusedNode());
    if (m_Block->ResetTracking)
        m_Block->ResetTracking();
}

void VRTrackingManager::UpdateNodes()
{
    if (!m_Block->GetNodeStates)
        return;
    // Only the type is reset, so a slot the plug-in doesn't write keeps its old pose but is no
    // longer found by type.
    for (VRNodeState& n : m_Nodes)
        n.type = kVRNodeUnused;
    m_Block->GetNodeStates(m_Nodes.data(), static_cast<int32_t>(m_Nodes.size()));
    if (!VRTrackingEventsReady() || m_Nodes.empty())
        return;

    std::set<uint64_t> seen;
    for (const VRNodeState& n : m_Nodes)
    {
        // The first unused slot ends the list, so the plug-in has to fill the slots from the front
        // without gaps. Removals are worked out here, once the current nodes have all been seen.
        if (n.type == kVRNodeUnused)
        {
            // Each seen id is in m_KnownNodes by now, so equal sizes mean that nothing went away.
            // With 3 known and 2 seen, the walk below finds the one to remove.
            if (seen.size() < m_KnownNodes.size())
            {
                for (auto it = m_KnownNodes.begin(); it != m_KnownNodes.end();)
                {
                    if (seen.count(it->first))
                    {
                        ++it;
                        continue;
                    }
                    // A node that was still tracked reports the loss of tracking before its
                    // removal.
                    if (it->second.tracked)
                        SendNodeEvent(kVRNodeTrackingLost, it->second.type, it->first, true);
                    SendNodeEvent(kVRNodeRemoved, it->second.type, it->first, it->second.tracked);
                    // erase returns the next valid iterator; advancing the erased one would be
                    // undefined.
                    it = m_KnownNodes.erase(it);
                }
            }
            return;
        }
        seen.insert(n.uniqueId);
        const bool tracked = n.tracked != 0;
        auto known = m_KnownNodes.find(n.uniqueId);
        if (known == m_KnownNodes.end())
        {
            SendNodeEvent(kVRNodeAdded, n.type, n.uniqueId, tracked);
            if (tracked)
                SendNodeEvent(kVRNodeTrackingAcquired, n.type, n.uniqueId, true);
            // The type is kept because the removal event needs it when the node no longer has a
            // slot.
            m_KnownNodes[n.uniqueId] = KnownNode{n.type, tracked};
        }
        else if (known->second.tracked != tracked)
        {
            SendNodeEvent(tracked ? kVRNodeTrackingAcquired : kVRNodeTrackingLost, n.type, n.uniqueId, tracked);
            known->second.tracked = tracked;
        }
    }
}

void VRTrackingManager::UpdateControllers()
{
    if (!m_Block->GetControllerStates)
        return;
    // Each record starts with an empty name and with marker values in its axes and buttons, so
    // that whatever the plug-in leaves unwritten can be told apart and skipped below.
    VRControllerState records[kControllerCapacity];
    for (VRControllerState& r : records)
    {
        memset(&r, 0, sizeof(r));
        for (float& a : r.axes)
            a = 255.0f;
        memset(r.buttons, 0xFF, sizeof(r.buttons));
    }
    InputManager* input = GetInputManagerPtr();
    bool remembered[kGenericButtons] = {};
    uint8_t combined[kGenericButtons];
    memset(combined, kNoButtonState, sizeof(combined));
    char key[48];
    for (int32_t k = 0; k < kGenericButtons; ++k)
    {
        snprintf(key, sizeof(key), "joystick button %d", k);
        remembered[k] = input && input->GetKey(StringToKey(key));
    }

    m_Block->GetControllerStates(records, kControllerCapacity);

    // Marks all known names as disconnected; the loop sets those reported now back to true. Names
    // stay in the map, so a controller that went away is passed to the registry as disconnected at
    // the end.
    for (auto& [name, connected] : m_KnownControllerNames)
        connected = false;
    std::vector<std::string> names;
    for (const VRControllerState& r : records)
    {
        // An empty name ends the list, so records after a gap are not read.
        if (r.name[0] == '\0')
            break;
        const std::string name(r.name, strnlen(r.name, sizeof(r.name)));
        names.push_back(name);
        int32_t number = JoystickNameRegistryFind(name.c_str());
        if (number < 0)
            number = JoystickNameRegistryFindOrAdd(name.c_str());
        m_KnownControllerNames[name] = true;
        for (int32_t k = 0; k < kGenericButtons; ++k)
        {
            const uint8_t state = r.buttons[k];
            if (state == 0xFF)
                continue;
            // Registry numbers start at 0 and joystick numbers in key names at 1: number 0 with k
            // = 3 gives "joystick 1 button 3".
            snprintf(key, sizeof(key), "joystick %d button %d", number + 1, k);
            if (input)
                input->SetKeyState(StringToKey(key), state != 0);
            // The first reported state replaces the marker and later ones are OR-ed in, so a
            // button held on one controller counts even if another reports it as 0: 0 then 1 gives
            // 1.
            combined[k] = combined[k] == kNoButtonState ? state : static_cast<uint8_t>(combined[k] | state);
        }
        for (int32_t k = 0; k < 28; ++k)
            if (r.axes[k] < 255.0f && input)
                input->SetJoystickPosition(number + 1, k, r.axes[k]);
    }
    // Order counts too: the same two controllers reported the other way round also notify the
    // listeners.
    if (names != m_ControllerNames)
    {
        m_ControllerNames = names;
        const std::vector<std::string> copy = names;
        m_ControllerNamesListeners.Invoke(copy);
    }
    for (int32_t k = 0; k < kGenericButtons; ++k)
    {
        if (combined[k] == kNoButtonState)
            continue;
        snprintf(key, sizeof(key), "joystick button %d", k);
        const bool down = m_PreviousGenericButtons[k] != 0 ? combined[k] != 0 : remembered[k];
        if (input)
            input->SetKeyState(StringToKey(key), down);
    }
    memcpy(m_PreviousGenericButtons, combined, sizeof(combined));
    for (const auto& [name, connected] : m_KnownControllerNames)
        JoystickNameRegistrySetConnected(name.c_str(), connected);
}

void VRTrackingManager::AddTrackedCamera(Camera& camera)
{
    Transform* t = TrackedCameraTransform(camera);
    // A second call for the same camera must not save again, since its transform may by then hold
    // a tracked pose instead of the original one.
    if (!t || m_CameraOrigins.count(t->GetInstanceID()))
        return;
    Origin origin{TransformGetLocalPosition(*t), TransformGetLocalRotation(*t)};
    m_CameraOrigins[t->GetInstanceID()] = origin;
    if (m_Block->OnCameraOrigin)
    {
        const float p[3] = {origin.position.x, origin.position.y, origin.position.z};
        const float q[4] = {origin.rotation.x, origin.rotation.y, origin.rotation.z, origin.rotation.w};
        m_Block->OnCameraOrigin(t->GetInstanceID(), p, q);
    }
}

void VRTrackingManager::RemoveTrackedCamera(Camera& camera)
{
    Transform* t = TrackedCameraTransform(camera);
    if (!t)
        return;
    auto it = m_CameraOrigins.find(t->GetInstanceID());
    if (it == m_CameraOrigins.end())
        return;
    // Restore before the erase, because the iterator's origin is gone afterwards.
    TransformSetLocalPosition(*t, it->second.position);
    TransformSetLocalRotation(*t, it->second.rotation);
    m_CameraOrigins.erase(it);
}

Vector3f VRTrackingManager::GetNodePosition(int32_t nodeType, int32_t transformId) const
{
    if (nodeType >= 6)
        return Vector3f(0, 0, 0);
    const VRNodeState* n = FirstOfType(m_Nodes, nodeType);
    if (!n)
        return Vector3f(0, 0, 0);
    // Without a live transform the pose is returned as the plug-in gave it, with no origin
    // applied.
    if (!LiveTransform(transformId))
        return NodePosition(*n);
    auto it = m_CameraOrigins.find(transformId);
    const Vector3f originPosition = it != m_CameraOrigins.end() ? it->second.position : Vector3f(0, 0, 0);
    const Quaternionf originRotation = it != m_CameraOrigins.end() ? it->second.rotation : Quaternionf::identity;
    // The node offset is turned into the origin's frame and then added. With origin (0, 1, 0), no
    // rotation and a node at (0, 0.5, 0), the result is (0, 1.5, 0).
    return originPosition + RotateVectorByQuat(originRotation, NodePosition(*n));
}

Quaternionf VRTrackingManager::GetNodeRotation(int32_t nodeType, int32_t transformId) const
{
    const VRNodeState* n = nodeType > 5 ? nullptr : FirstOfType(m_Nodes, nodeType);
    if (!n)
        return Quaternionf::identity;
    if (!LiveTransform(transformId))
        return NodeRotation(*n);
    auto it = m_CameraOrigins.find(transformId);
    const Quaternionf originRotation = it != m_CameraOrigins.end() ? it->second.rotation : Quaternionf::identity;
    // The order matters: the node's rotation applies first, then the camera's origin rotation.
    return originRotation * NodeRotation(*n);
}

float VRTrackingManager::GetTrackedEyeSeparation() const
{
    if (m_Nodes.size() < 2)
        return 0.0f;
    // Takes the first two slots by place, not by type.
    const VRNodeState& l = m_Nodes[0];
    const VRNodeState& r = m_Nodes[1];
    // Undoing each node's own rotation gives its x along its own sideways axis, so turning the
    // head doesn't change the distance. For -0.032 and 0.032 the result is 0.064.
    const float xL = RotateVectorByQuat(Inverse(NodeRotation(l)), NodePosition(l)).x;
    const float xR = RotateVectorByQuat(Inverse(NodeRotation(r)), NodePosition(r)).x;
    return std::fabs(xR - xL);
}
