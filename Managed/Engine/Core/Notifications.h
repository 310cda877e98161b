#pragma once
// Wrappers owning a native notification object of the platform, released when they are finalised.
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
namespace iOS
{
// The finaliser releases the native object; the base finaliser runs even when that raised, and the
// exception goes on afterwards.
class LocalNotification : public System::Object
{
    MR_CLASS(LocalNotification, System::Object)
    void* notificationWrapper;
    // Ticks of 2001-01-01 00:00:00 UTC, the platform's reference date for notification times.
    static inline int64_t m_NSReferenceDateTicks;
    static void cctor();
    ~LocalNotification() noexcept(false) { Destroy(); }
    void Destroy() { MR_INTERNAL_CALL(Destroy, this); }
};

class RemoteNotification : public System::Object
{
    MR_CLASS(RemoteNotification, System::Object)
    void* notificationWrapper;
    ~RemoteNotification() noexcept(false) { Destroy(); }
    void Destroy() { MR_INTERNAL_CALL(Destroy, this); }
};
} // namespace iOS
} // namespace OrvixEngine

