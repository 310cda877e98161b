#include "Runtime/Objects/Player/PluginEvents.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
DeviceEventCallbackList* s_DeviceEvents = nullptr;
// No plug-in registers in this engine; the list stays empty and is never changed after start-up, so
// the device thread reads it without a lock.
dynamic_array<NativePluginEntry>* s_Plugins = nullptr;
int32_t s_RendererType = -1;

const dynamic_array<NativePluginEntry>& Plugins()
{
    if (s_Plugins == nullptr)
        s_Plugins = OrvixNew<dynamic_array<NativePluginEntry>>(kMemManager, kMemManager);
    return *s_Plugins;
}
} // namespace

DeviceEventCallbackList& GetDeviceEventCallbacks()
{
    if (s_DeviceEvents == nullptr)
        s_DeviceEvents = OrvixNew<DeviceEventCallbackList>(kMemPermanent);
    return *s_DeviceEvents;
}

void NativePluginDeviceEvent(void* device, int32_t rendererType, int32_t eventType)
{
    if (eventType == kNativePluginDeviceInitialize)
        s_RendererType = rendererType;
    GetDeviceEventCallbacks().Invoke(eventType);
    for (const NativePluginEntry& entry : Plugins())
        if (entry.deviceEvent)
            entry.deviceEvent(device, rendererType, eventType);
}

int32_t GetNativePluginRendererType() { return s_RendererType; }
int GetNativePluginCount() { return static_cast<int>(Plugins().size()); }

int32_t GetNativePluginAudioEffectDefinitions(int index, void* out)
{
    const dynamic_array<NativePluginEntry>& plugins = Plugins();
    if (index < 0 || static_cast<size_t>(index) >= plugins.size() || plugins[index].audioEffectDefinitions == nullptr)
        return 0;
    return plugins[index].audioEffectDefinitions(out);
}
