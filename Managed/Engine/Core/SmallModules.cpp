// The smallest module faces: XR switch, input hooks, the 2D hit record, tiles.
#include "Managed/Engine/Core/SmallModules.h"

namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";
const char kTilemapModule[] = "OrvixEngine.TilemapModule.dll";
} // namespace

namespace OrvixEngine
{
void NativeInputHooks::NotifyBeforeUpdate(int32_t updateType)
{
    MR_STATICS();
    if (Ref<InputBeforeUpdateCallback> callback = onBeforeUpdate)
        callback->Invoke(updateType);
}

void NativeInputHooks::NotifyUpdate(int32_t updateType, void* buffer)
{
    MR_STATICS();
    if (Ref<InputUpdateCallback> callback = onUpdate)
        callback->Invoke(updateType, buffer);
}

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
MR_DESCRIBE(XRSettings, kCoreModule, "OrvixEngine.XR") { MR_METHOD(get_enabled); }
} // namespace XR

MR_DESCRIBE(NativeInputHooks, kCoreModule, "OrvixEngine")
{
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
    b.template Method<&InputBeforeUpdateCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE_NESTED(NativeInputHooks::InputUpdateCallback, NativeInputHooks)
{
    b.template Method<&InputUpdateCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE_NESTED(NativeInputHooks::InputDeviceDiscoveredCallback, NativeInputHooks)
{
    b.template Method<&InputDeviceDiscoveredCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE(Collider2D, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Rigidbody2D, kCoreModule, "OrvixEngine") { MR_CTOR(); }
MR_DESCRIBE(Physics2D, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(m_LastDisabledRigidbodies, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
}

namespace Tilemaps
{
MR_DESCRIBE(TileBase, kTilemapModule, "OrvixEngine.Tilemaps") { MR_CTOR(); }
MR_DESCRIBE(Tile, kTilemapModule, "OrvixEngine.Tilemaps")
{
    MR_FIELD(m_Color, mr::kFieldPrivate);
    MR_FIELD(m_Transform, mr::kFieldPrivate);
    MR_FIELD(m_Flags, mr::kFieldPrivate);
    MR_FIELD(m_ColliderType, mr::kFieldPrivate);
    MR_CTOR();
}
} // namespace Tilemaps
} // namespace OrvixEngine

using namespace OrvixEngine;
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::InputDeviceInfo, kCoreModule, "OrvixEngine")
{
    MR_FIELD(m_DeviceId, mr::kFieldAssembly);
    MR_FIELD(m_Descriptor, mr::kFieldAssembly);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RaycastHit2D, kCoreModule, "OrvixEngine")
{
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
