// The smallest module faces: XR switch, input hooks, the 2D hit record, tiles.
#include "Managed/Engine/Core/SmallModules.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
// Module name under which TileBase and Tile are described at the end of this namespace; the other
// types here go under kCoreModule.
const char kTilemapModule[] = "OrvixEngine.TilemapModule.dll";
const char kUnknownTrackingEvent[] = "Unknown tracking event type: {0}";
} // namespace

namespace OrvixEngine
{
void NativeInputHooks::NotifyBeforeUpdate(InputUpdateType updateType)
{
    MR_STATICS();
    // The hook is copied into a local reference, so the null test and the call see the same
    // delegate even if a handler reassigns onBeforeUpdate while it runs.
    if (Ref<InputBeforeUpdateCallback> callback = onBeforeUpdate)
        callback->Invoke(updateType);
}

// Takes the kind as a plain integer, unlike NotifyBeforeUpdate. The buffer is handed on untouched,
// null included; nothing here reads, copies or frees it.
void NativeInputHooks::NotifyUpdate(int32_t updateType, void* buffer)
{
    MR_STATICS();
    if (Ref<InputUpdateCallback> callback = onUpdate)
        callback->Invoke(updateType, buffer);
}

// Tells whether a discovery would be heard at this moment. NotifyDeviceDiscovered makes its own
// test, so calling this first is optional.
bool NativeInputHooks::HasDeviceDiscoveredCallback()
{
    MR_STATICS();
    return onDeviceDiscovered.Get() != nullptr;
}

void NativeInputHooks::NotifyDeviceDiscovered(InputDeviceInfo deviceInfo)
{
    MR_STATICS();
    if (Ref<InputDeviceDiscoveredCallback> callback = onDeviceDiscovered)
        callback->Invoke(deviceInfo);
}

void Physics2D::cctor() { m_LastDisabledRigidbodies = mr::New<System::Collections::Generic::List<Rigidbody2D>>(); }

namespace XR
{
MR_DESCRIBE(XRSettings, kCoreModule, "OrvixEngine.XR")
{
    // Abstract together with sealed is how .NET metadata spells a static class: it can be neither
    // instantiated nor derived from.
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_METHOD(get_enabled);
}

void InputTracking::cctor()
{
    trackingAcquired = nullptr;
    trackingLost = nullptr;
    nodeAdded = nullptr;
    nodeRemoved = nullptr;
}

// Packs the arguments into one state record, picks the event's subscribers and invokes them. For
// example (2, 4, 7, true) calls trackingAcquired with m_Type 4, m_UniqueID 7 and m_Tracked 1.
void InputTracking::InvokeTrackingEvent(int32_t eventType, int32_t nodeType, int64_t uniqueID, bool tracked)
{
    MR_STATICS();
    // The braces matter: the three setters below leave m_AvailableFields and the pose alone, so
    // without them subscribers would read indeterminate values.
    XRNodeTrackingState state{};
    state.set_nodeType(nodeType);
    // The cast keeps all 64 bits: an id of -1 arrives as 18446744073709551615, and casting it back
    // gives -1 again.
    state.set_uniqueID(static_cast<uint64_t>(uniqueID));
    state.set_tracked(tracked);
    Ref<Subscribers> subscribers;
    switch (eventType)
    {
        case 0:
            subscribers = nodeAdded;
            break;
        case 1:
            subscribers = nodeRemoved;
            break;
        case 2:
            subscribers = trackingAcquired;
            break;
        case 3:
            subscribers = trackingLost;
            break;
        default:
            // An unknown number raises before anyone is invoked; 4 gives "Unknown tracking event
            // type: 4".
            mr::Raise(mr::CreateException(System::ArgumentException::StaticClass(),
                String::Format(mr::Str(kUnknownTrackingEvent), eventType)));
    }
    // A null reference here means a known event that nobody subscribed to, which is no error.
    if (subscribers)
        subscribers->Invoke(state);
}

MR_DESCRIBE(InputTracking, kCoreModule, "OrvixEngine.XR")
{
    MR_STATIC_FIELD(trackingAcquired, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(trackingLost, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(nodeAdded, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(nodeRemoved, mr::kFieldPublic | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(InvokeTrackingEvent, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace XR

MR_DESCRIBE(NativeInputHooks, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_STATIC_FIELD(onBeforeUpdate, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(onUpdate, mr::kFieldPublic | mr::kFieldStatic);
    MR_STATIC_FIELD(onDeviceDiscovered, mr::kFieldPublic | mr::kFieldStatic);
    MR_METHOD(NotifyBeforeUpdate);
    MR_METHOD(NotifyUpdate);
    MR_METHOD(HasDeviceDiscoveredCallback);
    MR_METHOD(NotifyDeviceDiscovered);
}
MR_DESCRIBE_NESTED(NativeInputHooks::InputBeforeUpdateCallback, NativeInputHooks)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(NativeInputHooks::InputUpdateCallback, NativeInputHooks)
{
    DescribeInvoke(b);
}
MR_DESCRIBE_NESTED(NativeInputHooks::InputDeviceDiscoveredCallback, NativeInputHooks)
{
    DescribeInvoke(b);
}
MR_DESCRIBE(Collider2D, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Rigidbody2D, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Physics2D, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_STATIC_FIELD(m_LastDisabledRigidbodies, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
}

namespace Tilemaps
{
MR_DESCRIBE(TileBase, kTilemapModule, "OrvixEngine.Tilemaps") { MR_CTOR(); }
MR_DESCRIBE(Tile, kTilemapModule, "OrvixEngine.Tilemaps")
{
    // These are the four members that Tile's constructor fills: white, the identity matrix, 1 and
    // 1.
    MR_FIELD(m_Color, mr::kFieldPrivate);
    MR_FIELD(m_Transform, mr::kFieldPrivate);
    MR_FIELD(m_Flags, mr::kFieldPrivate);
    MR_FIELD(m_ColliderType, mr::kFieldPrivate);
    MR_CTOR();
}
} // namespace Tilemaps
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::XR::XRNodeTrackingState, kCoreModule, "OrvixEngine.XR")
{
    // The fields follow the struct's declaration order, from m_Type to m_UniqueID.
    MR_FIELD(m_Type, mr::kFieldPrivate);
    MR_FIELD(m_Position, mr::kFieldPrivate);
    MR_FIELD(m_Rotation, mr::kFieldPrivate);
    MR_FIELD(m_Velocity, mr::kFieldPrivate);
    MR_FIELD(m_AngularVelocity, mr::kFieldPrivate);
    MR_FIELD(m_Acceleration, mr::kFieldPrivate);
    MR_FIELD(m_AngularAcceleration, mr::kFieldPrivate);
    MR_FIELD(m_AvailableFields, mr::kFieldPrivate);
    MR_FIELD(m_Tracked, mr::kFieldPrivate);
    MR_FIELD(m_UniqueID, mr::kFieldPrivate);
    MR_METHOD(set_nodeType);
    MR_METHOD(set_uniqueID);
    MR_METHOD(set_tracked);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::InputDeviceInfo, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_DeviceId, mr::kFieldAssembly);
    MR_FIELD(m_Descriptor, mr::kFieldAssembly);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::InputUpdateType, kCoreModule, "OrvixEngine") {}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RaycastHit2D, kCoreModule, "OrvixEngine")
{
    // Also in declaration order, which the header's static_assert ties to the engine's layout:
    // m_Point at byte 8, m_Distance at 24, m_Collider at 32. Moving or resizing a member breaks
    // that check. m_Centroid and m_Fraction have no getter.
    MR_FIELD(m_Centroid, mr::kFieldPrivate);
    MR_FIELD(m_Point, mr::kFieldPrivate);
    MR_FIELD(m_Normal, mr::kFieldPrivate);
    MR_FIELD(m_Distance, mr::kFieldPrivate);
    MR_FIELD(m_Fraction, mr::kFieldPrivate);
    MR_FIELD(m_Collider, mr::kFieldPrivate);
    MR_METHOD(get_point);
    MR_METHOD(get_normal);
    MR_METHOD(get_distance);
    MR_METHOD(get_collider);
}
