#include "Runtime/GfxDevice/GfxDevicePlugins.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"

namespace
{
GfxPluginDeviceEventDispatcher s_Dispatcher = nullptr;
}

void SetGfxPluginDeviceEventDispatcher(GfxPluginDeviceEventDispatcher dispatcher) { s_Dispatcher = dispatcher; }

void GfxDevicePluginsDeviceEvent(GfxDevice& device, int32_t eventType)
{
    // The graphics interface answers plug-ins with the renderer the last initialise event announced.
    if (eventType == 0)
        SetPluginInterfaceRenderer(device.GetRenderer());
    if (s_Dispatcher)
        s_Dispatcher(device, eventType);
    const PluginDeviceEventCallbacks& subscribed = GetPluginDeviceEventCallbacks();
    if (subscribed.IsEmpty())
        return;
    device.BeforePluginEvent();
    subscribed.Invoke(eventType);
    device.AfterPluginEvent();
}
