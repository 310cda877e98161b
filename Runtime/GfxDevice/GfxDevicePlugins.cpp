#include "Runtime/GfxDevice/GfxDevicePlugins.h"

namespace
{
GfxPluginDeviceEventDispatcher s_Dispatcher = nullptr;
}

void SetGfxPluginDeviceEventDispatcher(GfxPluginDeviceEventDispatcher dispatcher) { s_Dispatcher = dispatcher; }

void GfxDevicePluginsDeviceEvent(GfxDevice& device, int32_t eventType)
{
    if (s_Dispatcher)
        s_Dispatcher(device, eventType);
}
