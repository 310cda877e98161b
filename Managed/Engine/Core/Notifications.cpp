/*
 * Describes the two notification wrappers to the runtime and fills in the reference date they
 * share a platform with.
 */
#include "Managed/Engine/Core/Notifications.h"

#include "Managed/Engine/Core/CoreModule.h"

namespace
{
// 2001-01-01 00:00:00 in 100-nanosecond ticks since the start of year 1.
constexpr int64_t kReferenceDateTicks = 631139040000000000;
} // namespace

namespace OrvixEngine
{
namespace iOS
{
// One second is 10,000,000 ticks, so a time 2 seconds after the reference date is this value plus
// 20,000,000.
void LocalNotification::cctor() { m_NSReferenceDateTicks = kReferenceDateTicks; }

MR_DESCRIBE(LocalNotification, kCoreModule, "OrvixEngine.iOS")
{
    MR_FIELD(notificationWrapper, mr::kFieldPrivate);
    MR_STATIC_FIELD(m_NSReferenceDateTicks, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(Destroy, mr::kMethodPrivate);
}
MR_DESCRIBE(RemoteNotification, kCoreModule, "OrvixEngine.iOS")
{
    MR_FIELD(notificationWrapper, mr::kFieldPrivate);
    MR_METHOD(Destroy, mr::kMethodPrivate);
}
} // namespace iOS
} // namespace OrvixEngine
