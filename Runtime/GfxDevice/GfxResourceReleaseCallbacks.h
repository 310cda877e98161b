#pragma once
// The graphics layer's resource release notification: parts that hold device resources across frames
// (render lists, stereo eye textures) subscribe to let them go when the graphics layer asks.
#include "Runtime/Foundation/Strings/FixedCallbackList.h"

typedef FixedCallbackList<void()> GfxResourceReleaseCallbacks;
GfxResourceReleaseCallbacks& GetGfxResourceReleaseCallbacks();
