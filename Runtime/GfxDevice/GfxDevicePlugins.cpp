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
    // Each callback is bracketed alone: the one before it may have left any state behind.
    const PluginDeviceEventCallbacks& subscribed = GetPluginDeviceEventCallbacks();
    for (uint32_t i = 0; i < subscribed.GetCount(); ++i)
    {
        const PluginDeviceEventCallbacks::Entry entry = subscribed.GetEntry(i);
        device.BeforePluginEvent();
        if (entry.hasUserData)
            reinterpret_cast<PluginDeviceEventCallbacks::CallbackWithUserData>(entry.callback)(entry.userData, eventType);
        else
            reinterpret_cast<PluginDeviceEventCallbacks::Callback>(entry.callback)(eventType);
        device.AfterPluginEvent();
    }
}
