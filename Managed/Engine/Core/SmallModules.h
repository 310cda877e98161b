#pragma once
// The faces of the engine's smallest modules: the XR switch and tracking notifications, the input notification hooks, the 2D ray-hit
// record and its module's statics, and the tile classes of the tilemap module.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/Events.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
namespace XR
{
class XRSettings : public System::Object
{
    MR_CLASS(XRSettings, System::Object)
    static bool get_enabled() { MR_INTERNAL_CALL(get_enabled); }
};

// A tracked node as a tracking notification gives it: the pose fields stay zero.
struct XRNodeTrackingState
{
    int32_t m_Type;
    Vector3 m_Position;
    Quaternion m_Rotation;
    Vector3 m_Velocity;
    Vector3 m_AngularVelocity;
    Vector3 m_Acceleration;
    Vector3 m_AngularAcceleration;
    int32_t m_AvailableFields;
    int32_t m_Tracked;
    uint64_t m_UniqueID;

    void set_nodeType(int32_t value) { m_Type = value; }
    void set_uniqueID(uint64_t value) { m_UniqueID = value; }
    void set_tracked(bool value) { m_Tracked = value ? 1 : 0; }
};

// The device layer's tracking notifications, forwarded to managed subscribers by event type.
class InputTracking : public System::Object
{
    MR_CLASS(InputTracking, System::Object)
    typedef Events::OrvixAction<XRNodeTrackingState> Subscribers;
    static inline Ref<Subscribers> trackingAcquired;
    static inline Ref<Subscribers> trackingLost;
    static inline Ref<Subscribers> nodeAdded;
    static inline Ref<Subscribers> nodeRemoved;

    static void cctor();
    // Called by the engine by name: 0 node added, 1 node removed, 2 tracking acquired, 3 tracking lost.
    static void InvokeTrackingEvent(int32_t eventType, int32_t nodeType, int64_t uniqueID, bool tracked);
};
} // namespace XR

struct InputDeviceInfo
{
    int32_t m_DeviceId;
    Ref<String> m_Descriptor;
};

// Which update an input hook is told about. The managed input system that subscribes names the kinds;
// the engine here names none, so a value passes through as given.
enum class InputUpdateType : int32_t
{
};
} // namespace OrvixEngine

// Declared before the hook's callback type, whose signature names it.
MR_DECLARE_VALUE_TYPE(OrvixEngine::InputUpdateType)

namespace OrvixEngine
{

// Hooks for an input system written in managed code; the engine here never calls them.
class NativeInputHooks : public System::Object
{
    MR_CLASS(NativeInputHooks, System::Object)
    class InputBeforeUpdateCallback : public mr::DelegateOf<InputBeforeUpdateCallback, void, InputUpdateType>
    {
        MR_CLASS(InputBeforeUpdateCallback, System::MulticastDelegate)
    };
    class InputUpdateCallback : public mr::DelegateOf<InputUpdateCallback, void, int32_t, void*>
    {
        MR_CLASS(InputUpdateCallback, System::MulticastDelegate)
    };
    class InputDeviceDiscoveredCallback : public mr::DelegateOf<InputDeviceDiscoveredCallback, void, InputDeviceInfo>
    {
        MR_CLASS(InputDeviceDiscoveredCallback, System::MulticastDelegate)
    };

    static inline Ref<InputBeforeUpdateCallback> onBeforeUpdate;
    static inline Ref<InputUpdateCallback> onUpdate;
    static inline Ref<InputDeviceDiscoveredCallback> onDeviceDiscovered;

    static void NotifyBeforeUpdate(InputUpdateType updateType);
    static void NotifyUpdate(int32_t updateType, void* buffer);
    static bool HasDeviceDiscoveredCallback();
    static void NotifyDeviceDiscovered(InputDeviceInfo deviceInfo);
};

class Collider2D : public Behaviour
{
    MR_CLASS(Collider2D, Behaviour)
};

struct RaycastHit2D
{
    Vector2 m_Centroid;
    Vector2 m_Point;
    Vector2 m_Normal;
    float m_Distance;
    float m_Fraction;
    Ref<Collider2D> m_Collider;

    Vector2 get_point() const { return m_Point; }
    Vector2 get_normal() const { return m_Normal; }
    float get_distance() const { return m_Distance; }
    Ref<Collider2D> get_collider() const { return m_Collider; }
};
static_assert(offsetof(RaycastHit2D, m_Point) == 8 && offsetof(RaycastHit2D, m_Distance) == 24 && offsetof(RaycastHit2D, m_Collider) == 32,
    "the 2D hit record is laid out as the engine fills it");

class Rigidbody2D : public Component
{
    MR_CLASS(Rigidbody2D, Component)
};

class Physics2D : public System::Object
{
    MR_CLASS(Physics2D, System::Object)
    static inline Ref<System::Collections::Generic::List<Rigidbody2D>> m_LastDisabledRigidbodies;
    static void cctor();
};
} // namespace OrvixEngine

namespace OrvixEngine::Tilemaps
{
class TileBase : public ScriptableObject
{
    MR_CLASS(TileBase, ScriptableObject)
};

class Tile : public TileBase
{
    MR_CLASS(Tile, TileBase)
    Color m_Color;
    Matrix4x4 m_Transform;
    int32_t m_Flags;
    int32_t m_ColliderType;

    void ctor()
    {
        m_Color = Color::get_white();
        m_Transform = Matrix4x4::get_identity();
        m_Flags = 1;
        m_ColliderType = 1;
        Super::ctor();
    }
};
} // namespace OrvixEngine::Tilemaps

MR_DECLARE_VALUE_TYPE(OrvixEngine::InputDeviceInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::XR::XRNodeTrackingState)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RaycastHit2D)
