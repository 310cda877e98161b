#pragma once
// Native plug-in list: the graphics device and audio start-up reach native plug-ins through it. Nothing
// adds a plug-in in this engine, so the dispatchers only forward device events to the engine's own
// listeners.
#include <cstdint>

#include "Runtime/Foundation/Strings/FixedCallbackList.h"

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

// The engine's own device-event listeners, called with the event type.
typedef FixedCallbackList<void(int32_t eventType)> DeviceEventCallbackList;
DeviceEventCallbackList& GetDeviceEventCallbacks();

void NativePluginDeviceEvent(void* device, int32_t rendererType, int32_t eventType);
// The renderer type stored by the last initialise event; the graphics plug-in interface answers with it.
int32_t GetNativePluginRendererType();
int GetNativePluginCount();
int32_t GetNativePluginAudioEffectDefinitions(int index, void* out);
