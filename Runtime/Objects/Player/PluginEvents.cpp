/*
 * Fans device, audio and rendering events out to the registered native plug-ins, in registration
 * order. The dispatchers share one list that exists only between the runtime initialisation and
 * its clean-up, and they treat a missing list as one without plug-ins. Registration has to end
 * before the device runs, because the readers take no lock.
 */
#include "Runtime/Objects/Player/PluginEvents.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"

namespace
{
struct NativePluginList
{
    dynamic_array<NativePluginEntry> entries{kMemManager};
};

// The list does not change once the device runs, so the device thread reads it without a lock.
RuntimeStatic<NativePluginList> s_Plugins(kMemManager, nullptr, nullptr, kRuntimeStaticCreateOnInitialize, 0);
// Stays -1 until the first initialise event; a shutdown event leaves the last type in place.
int32_t s_RendererType = -1;
const NativePluginDeviceHooks* s_DeviceHooks = nullptr;

// Empty before the runtime initialisation and after the clean-up.
const dynamic_array<NativePluginEntry>* Plugins()
{
    NativePluginList* list = s_Plugins.Get();
    return list ? &list->entries : nullptr;
}
} // namespace

bool RegisterNativePlugin(const NativePluginEntry& entry)
{
    NativePluginList* list = s_Plugins.Get();
    if (list == nullptr)
        return false;
    list->entries.push_back(entry);
    return true;
}

void ForgetNativePlugins()
{
    if (NativePluginList* list = s_Plugins.Get())
        list->entries.clear();
}

void NativePluginDeviceEvent(void* device, int32_t rendererType, int32_t eventType)
{
    // Stored before the listeners run, so one that asks for the renderer type while handling the
    // initialise event gets the new value. The engine's own listeners are called even when the
    // plug-in list does not exist.
    if (eventType == kNativePluginDeviceInitialize)
        s_RendererType = rendererType;
    GetEngineCallbacks().deviceEvent.Invoke(eventType);
    if (const dynamic_array<NativePluginEntry>* plugins = Plugins())
        for (const NativePluginEntry& entry : *plugins)
            if (entry.deviceEvent)
                entry.deviceEvent(device, rendererType, eventType);
}

// Neither stores the renderer type nor reaches the engine's own listeners. A plug-in without a
// callback is skipped together with its bracket. Both bracket functions are called unchecked, so
// they must not be null.
void NativePluginDeviceEventBracketed(void* device, int32_t rendererType, int32_t eventType, void (*before)(void*), void (*after)(void*), void* context)
{
    const dynamic_array<NativePluginEntry>* plugins = Plugins();
    if (plugins == nullptr)
        return;
    for (const NativePluginEntry& entry : *plugins)
    {
        if (entry.deviceEvent == nullptr)
            continue;
        before(context);
        entry.deviceEvent(device, rendererType, eventType);
        after(context);
    }
}

int32_t GetNativePluginRendererType() { return s_RendererType; }

int GetNativePluginCount()
{
    const dynamic_array<NativePluginEntry>* plugins = Plugins();
    return plugins ? static_cast<int>(plugins->size()) : 0;
}

int32_t GetNativePluginAudioEffectDefinitions(int index, void* out)
{
    const dynamic_array<NativePluginEntry>* plugins = Plugins();
    // The negative test comes before the cast to size_t. With two plug-ins, indices -1 and 2 both
    // give 0, as does a plug-in without the callback.
    if (plugins == nullptr || index < 0 || static_cast<size_t>(index) >= plugins->size() || (*plugins)[index].audioEffectDefinitions == nullptr)
        return 0;
    return (*plugins)[index].audioEffectDefinitions(out);
}

// Keeps the pointer itself, so the structure must stay alive until another one or null replaces
// it.
void SetNativePluginDeviceHooks(const NativePluginDeviceHooks* hooks) { s_DeviceHooks = hooks; }

void NativePluginRenderEvent(int32_t eventID)
{
    const NativePluginDeviceHooks* device = s_DeviceHooks;
    const dynamic_array<NativePluginEntry>* plugins = Plugins();
    if (device == nullptr || plugins == nullptr)
        return;
    for (const NativePluginEntry& entry : *plugins)
    {
        if (entry.renderEvent == nullptr)
            continue;
        if (device->beforeNativePluginEvent)
            device->beforeNativePluginEvent();
        entry.renderEvent(eventID);
        if (device->afterNativePluginEvent)
            device->afterNativePluginEvent();
    }
}
