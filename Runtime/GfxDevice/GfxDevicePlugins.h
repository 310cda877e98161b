#pragma once
// How the device reaches the native plug-ins' device events. The plug-in list belongs to the player; it
// installs the dispatcher when it starts, so the device layer needs nothing of the player.
#include <cstdint>

class GfxDevice;

// Called for NotifyPluginsOfDeviceEvent: for each plug-in with a device-event callback, the dispatcher
// brackets the callback with the device's BeforePluginEvent and AfterPluginEvent.
typedef void (*GfxPluginDeviceEventDispatcher)(GfxDevice& device, int32_t eventType);
void SetGfxPluginDeviceEventDispatcher(GfxPluginDeviceEventDispatcher dispatcher);
// The dispatcher (when installed), then the callbacks plug-ins subscribed through the graphics interface,
// bracketed the same way. An initialise event (0) also announces the device's renderer to the interface.
void GfxDevicePluginsDeviceEvent(GfxDevice& device, int32_t eventType);
