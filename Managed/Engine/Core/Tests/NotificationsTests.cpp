// The notification wrappers' release.
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/Notifications.h"

namespace NotificationsTests
{
using mr::Ref;

TEST(Notifications, ReleasingANotificationClearsItsLinkAndAReleasedOneStaysReleased)
{
    Ref<OrvixEngine::iOS::LocalNotification> local = mr::New<OrvixEngine::iOS::LocalNotification>();
    // The value is no real address, so the test also depends on Destroy clearing the link without
    // reading through it.
    local->notificationWrapper = reinterpret_cast<void*>(0x40);
    local->Destroy();
    EXPECT_EQ(local->notificationWrapper, nullptr);
    // The second call meets a null link and must leave it null, so releasing twice is allowed.
    local->Destroy();
    EXPECT_EQ(local->notificationWrapper, nullptr);
    Ref<OrvixEngine::iOS::RemoteNotification> remote = mr::New<OrvixEngine::iOS::RemoteNotification>();
    remote->Destroy();
    EXPECT_EQ(remote->notificationWrapper, nullptr);
    // Bound under the bare method name, so every signature of it resolves.
    for (const char* name : {"OrvixEngine.iOS.LocalNotification::Destroy", "OrvixEngine.iOS.RemoteNotification::Destroy"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;
    // The class initialiser is called directly, so the static field is set here whether or not
    // anything ran it earlier.
    OrvixEngine::iOS::LocalNotification::cctor();
    EXPECT_EQ(OrvixEngine::iOS::LocalNotification::m_NSReferenceDateTicks, 631139040000000000);
}
} // namespace NotificationsTests
