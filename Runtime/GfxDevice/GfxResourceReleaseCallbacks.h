#pragma once
// The graphics layer's resource release notification: parts that hold device resources across frames
// (render lists, stereo eye textures) subscribe to let them go when the graphics layer asks.
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

typedef FixedCallbackList<void()> GfxResourceReleaseCallbacks;
GfxResourceReleaseCallbacks& GetGfxResourceReleaseCallbacks();

// Around a reset of the device (a lost device brought back): the cleanup list runs before the device is
// torn down, the recreated list once it works again. Device objects made before the reset are gone.
GfxResourceReleaseCallbacks& GetGfxDeviceCleanupCallbacks();
GfxResourceReleaseCallbacks& GetGfxDeviceRecreatedCallbacks();
