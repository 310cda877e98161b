#pragma once
// Which VR device plug-in runs: the registry of descriptors that plug-ins register, the requested names
// from "enabledVRDevices" and "-vrmode", loading the first that initialises, unloading, and the render
// scales of unloaded devices kept for their next load. Main thread only.
#include <map>
#include <string>
#include <vector>

#include "Runtime/Cameras/VR/VRDeviceTypes.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"

class VRDevice;

// The table plug-ins reach the engine through.
struct VRPluginInterface
{
    void (*RegisterVRDevice)(const VRDeviceDescriptor* descriptor);
    void (*MarkCurrentEyeTexturesDirty)();
};
const VRPluginInterface& GetVRPluginInterface();
// Its identifier in the plug-in interface registry, and the registration (at runtime initialisation).
inline constexpr OrvixInterfaceGUID kVRPluginInterfaceGUID = {0x3c1feeff22f14e65ull, 0x80ccba4f19682df3ull};
void RegisterVRPluginInterface();

void RegisterVRDevice(const VRDeviceDescriptor& descriptor);
const VRDeviceDescriptor* FindVRDeviceDescriptor(const char* name);
using VRDeviceRegistry = std::vector<VRDeviceDescriptor, LabelledAllocator<VRDeviceDescriptor, kMemVR>>;
const VRDeviceRegistry& GetVRDeviceRegistry();
void ClearVRDeviceRegistry();
std::vector<std::string> BuildRequestedDeviceList();
// Registers the engine's own plug-ins (Cardboard, Vuforia) and the "None" descriptor, in that order.
void RegisterBuiltinVRDevices();

class VRDeviceManager
{
public:
    VRDeviceManager();
    ~VRDeviceManager();

    void LoadFirstAvailableDevice(const std::vector<std::string>& names, bool initialize);
    void UnloadDevice();
    void RequestDevices(const std::vector<std::string>& names, bool enabled);
    void PrepareBeforeFirstScene();
    void FrameStart();
    // The graphics device is about to be made: built-in plug-ins register, the first device is created.
    void BeforeGfxDeviceCreation();

    const char* GetCurrentDeviceName() const { return m_CurrentName.c_str(); }
    bool IsInitialized() const { return m_Initialized; }
    bool IsLoadRequested() const { return m_LoadRequested; }

private:
    struct SavedSettings
    {
        float renderScale;
        float renderViewportScale;
    };
    bool m_LoadRequested = false;
    bool m_EnableRequested = false;
    std::vector<std::string> m_RequestedDevices;
    std::string m_CurrentName = "None";
    bool m_Initialized = false;
    std::map<std::string, SavedSettings> m_SavedSettings;
    VRDevice* m_Device = nullptr;
};

// Null before start-up made it and after shut-down.
VRDeviceManager* GetVRDeviceManager();
void CreateVRDeviceManager();
void DestroyVRDeviceManager();
// The request path of a device whose headset came back.
void VRDeviceManagerRequestDevices(const std::vector<std::string>& names, bool enabled);
bool XRSettingsGetEnabled();
