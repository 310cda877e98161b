#pragma once
// Native plug-in list: the graphics device and audio start-up reach native plug-ins through it. Nothing
// adds a plug-in in this engine, so the dispatchers only forward device events to the engine's own
// listeners.
#include <cstdint>


struct NativePluginEntry
{
    void (*deviceEvent)(void* device, int32_t rendererType, int32_t eventType) = nullptr;
    void (*renderEvent)(int32_t eventID) = nullptr;
    int32_t (*audioEffectDefinitions)(void* out) = nullptr;
};

enum NativePluginDeviceEventType : int32_t
{
    kNativePluginDeviceInitialize = 0,
    kNativePluginDeviceShutdown = 1,
};

// Appends a plug-in; only at start-up, before the graphics device exists, since the device thread reads
// the list without a lock. False when the list does not exist (before the runtime initialisation).
bool RegisterNativePlugin(const NativePluginEntry& entry);
// Empties the list, as the runtime clean-up does; for tests that register plug-ins of their own.
void ForgetNativePlugins();

// The device event every listener hears (the engine's device-event callbacks, then each plug-in's).
void NativePluginDeviceEvent(void* device, int32_t rendererType, int32_t eventType);
// The device's own notification of its plug-ins: each plug-in that has a device-event callback, in
// registration order, between before(context) and after(context).
void NativePluginDeviceEventBracketed(void* device, int32_t rendererType, int32_t eventType, void (*before)(void* context),
    void (*after)(void* context), void* context);
// The renderer type stored by the last initialise event; the graphics plug-in interface answers with it.
int32_t GetNativePluginRendererType();
int GetNativePluginCount();
int32_t GetNativePluginAudioEffectDefinitions(int index, void* out);

// The bracket of the device that drives the GPU (the render-thread device when rendering is threaded)
// around a plug-in's own graphics calls. The device sets it when it is created and clears it (null) before
// it goes, so a set bracket means the device exists.
struct NativePluginDeviceHooks
{
    void (*beforeNativePluginEvent)();
    void (*afterNativePluginEvent)();
};
void SetNativePluginDeviceHooks(const NativePluginDeviceHooks* hooks);

// Calls every plug-in's rendering event with the identifier, each between the device's bracket; nothing
// while no device exists.
void NativePluginRenderEvent(int32_t eventID);
