/*
 * Keeps the registry of device descriptors and turns engine callbacks into device changes. The
 * manager's constructor hooks free functions into start-up, scene loading, shutdown, audio changes
 * and the frame loop; these reach the manager through s_Manager or the device through
 * GetCurrentVRDevice. Before the graphics device exists, the first requested name with a
 * descriptor gets a device that is not yet initialised; before the first scene it is initialised
 * in place or replaced. Later requests are only recorded, and FrameStart carries them out.
 */
#include "Runtime/Cameras/VR/VRDeviceManager.h"

#include <cstring>

#include "Runtime/Cameras/VR/VRDevice.h"
#include "Runtime/Cameras/VR/VRSplashScreen.h"
#include "Runtime/Cameras/VR/VRTracking.h"
#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/AudioConfigurationCallbacks.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
// Made on first use, so that it is freed at exit before the memory manager it allocates from.
VRDeviceRegistry& Registry()
{
    static VRDeviceRegistry s_Registry;
    return s_Registry;
}

// Stays null while the constructor runs, because it is assigned from the result of OrvixNew; the
// callbacks test it for that reason.
VRDeviceManager* s_Manager;

constexpr int32_t kNullRenderer = 4;

// Lowers ASCII letters only, so the result does not depend on the locale. The limit bounds the
// read, since a 64-byte descriptor name that fills its field has no terminator.
std::string Lowered(const char* text, size_t limit)
{
    std::string s(text, strnlen(text, limit));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Empty without build settings, in which case RegisterVRDevice keeps no descriptor and
// BuildRequestedDeviceList answers "None".
std::vector<std::string> EnabledVRDevices()
{
    std::vector<std::string> names;
    if (BuildSettings* settings = GetBuildSettingsPtr())
        for (const CoreString& name : settings->m_EnabledVRDevices)
            names.emplace_back(name.c_str());
    return names;
}

void PluginRegister(const VRDeviceDescriptor* descriptor)
{
    if (descriptor)
        RegisterVRDevice(*descriptor);
}

void PluginMarkDirty()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->MarkEyeTexturesDirty();
}

// Filled by position, so the order must follow the fields of VRPluginInterface.
const VRPluginInterface kPluginInterface = {&PluginRegister, &PluginMarkDirty};

void OnBeforeGfxDeviceCreation()
{
    if (s_Manager)
        s_Manager->BeforeGfxDeviceCreation();
}
void OnBeforeFirstScene()
{
    if (s_Manager)
        s_Manager->PrepareBeforeFirstScene();
}
// Engine shutdown and the graphics layer's resource release both end stereo.
void OnShutdown()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->StopStereo();
}
void OnAudioConfigurationChanged()
{
    if (VRDevice* device = GetCurrentVRDevice())
        device->ApplyAudioDevices();
}
// Tracking events become ready on every load, even without a device; only load mode 0 also resets
// the tracking state.
void OnSceneLoaded(RuntimeScene*, SceneLoadInfo*, int32_t loadMode)
{
    VRTrackingEventsReady() = true;
    if (loadMode == 0)
        if (VRDevice* device = GetCurrentVRDevice(); device && device->GetTracking())
            device->GetTracking()->ResetTrackingState();
}
void StepFrameStart()
{
    if (s_Manager)
        s_Manager->FrameStart();
}
} // namespace

const VRPluginInterface& GetVRPluginInterface() { return kPluginInterface; }

// Keeps a descriptor only when build settings enable its name, ignoring ASCII case. There is one
// entry per name: a later registration replaces the earlier one and moves to the end.
void RegisterVRDevice(const VRDeviceDescriptor& descriptor)
{
    const std::string name = Lowered(descriptor.name, sizeof(descriptor.name));
    bool listed = false;
    for (const std::string& enabled : EnabledVRDevices())
        listed = listed || Lowered(enabled.c_str(), enabled.size()) == name;
    if (!listed)
        return;
    VRDeviceRegistry& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (Lowered(it->name, sizeof(it->name)) == name)
        {
            registry.erase(it);
            // The erase invalidated the iterator, and no second entry of this name can exist.
            break;
        }
    registry.push_back(descriptor);
}

// The name must not be null. The result points into the registry's vector, so a later registration
// or ClearVRDeviceRegistry can invalidate it.
const VRDeviceDescriptor* FindVRDeviceDescriptor(const char* name)
{
    const std::string wanted = Lowered(name, strlen(name));
    for (const VRDeviceDescriptor& d : Registry())
        if (Lowered(d.name, sizeof(d.name)) == wanted)
            return &d;
    return nullptr;
}

const VRDeviceRegistry& GetVRDeviceRegistry() { return Registry(); }
void ClearVRDeviceRegistry() { Registry().clear(); }

// The names from -vrmode go in front of the enabled ones: enabled {A, None} with "-vrmode B,C"
// gives {B, C, A, None}. As the registry holds enabled devices only, the switch changes which is
// tried first but cannot add one. With nothing enabled it is ignored.
std::vector<std::string> BuildRequestedDeviceList()
{
    std::vector<std::string> names = EnabledVRDevices();
    if (names.empty())
        return {"None"};
    if (CommandLineHasArgument("vrmode"))
    {
        const CoreString value = CommandLineGetValue("vrmode");
        const std::string text(value.c_str());
        if (!text.empty())
        {
            std::vector<std::string> pieces;
            size_t start = 0;
            // Empty pieces are kept: "A,,B" gives three names, the middle one empty.
            for (;;)
            {
                const size_t comma = text.find(',', start);
                pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            names.insert(names.begin(), pieces.begin(), pieces.end());
        }
    }
    return names;
}

VRDeviceManager::VRDeviceManager()
{
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.beforeGfxDeviceCreation.Register(&OnBeforeGfxDeviceCreation);
    callbacks.beforeFirstSceneLoad.Register(&OnBeforeFirstScene);
    callbacks.beforePlayerShutdown.Register(&OnShutdown);
    GetSceneLoadedCallbacks().Register(&OnSceneLoaded);
    GetAudioConfigurationChangedCallbacks().Register(&OnAudioConfigurationChanged);
    GetGfxResourceReleaseCallbacks().Register(&OnShutdown);
    SetPlayerLoopStep(kPlayerLoopVRFrameBegin, &StepFrameStart);
}

// Undoes each registration of the constructor; one left behind would still be called after the
// manager is gone.
VRDeviceManager::~VRDeviceManager()
{
    UnloadDevice();
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.beforeGfxDeviceCreation.Unregister(&OnBeforeGfxDeviceCreation);
    callbacks.beforeFirstSceneLoad.Unregister(&OnBeforeFirstScene);
    callbacks.beforePlayerShutdown.Unregister(&OnShutdown);
    GetSceneLoadedCallbacks().Unregister(&OnSceneLoaded);
    GetAudioConfigurationChangedCallbacks().Unregister(&OnAudioConfigurationChanged);
    GetGfxResourceReleaseCallbacks().Unregister(&OnShutdown);
    ClearPlayerLoopStep(kPlayerLoopVRFrameBegin);
}

void VRDeviceManager::BeforeGfxDeviceCreation()
{
    // Must come first, because the load looks names up in the registry. Passing false then accepts
    // the first name found without calling Initialize, which waits for PrepareBeforeFirstScene.
    RegisterBuiltinVRDevices();
    LoadFirstAvailableDevice(BuildRequestedDeviceList(), false);
}

// The running device is unloaded first, even if none of the names can then be loaded. Names
// without a descriptor are passed over.
void VRDeviceManager::LoadFirstAvailableDevice(const std::vector<std::string>& names, bool initialize)
{
    UnloadDevice();
    VRDevice* loaded = nullptr;
    const VRDeviceDescriptor* descriptor = nullptr;
    for (const std::string& name : names)
    {
        descriptor = FindVRDeviceDescriptor(name.c_str());
        if (!descriptor)
            continue;
        // "None" ends the search as a valid choice of no device, so names after it are not tried.
        if (strncmp(descriptor->name, "None", 64) == 0)
        {
            m_CurrentName = "None";
            m_Initialized = false;
            return;
        }
        VRDevice* device = new VRDevice(descriptor);
        m_Device = device;
        // Current before Initialize, so that whatever runs inside it and asks for the current
        // device gets this one.
        SetCurrentVRDevice(device);
        // The argument is false only while a request with enabled == false is pending; without any
        // request it is true.
        if (!initialize || device->Initialize(!(m_LoadRequested && !m_EnableRequested)))
        {
            loaded = device;
            break;
        }
        device->Shutdown();
        SetCurrentVRDevice(nullptr);
        m_Device = nullptr;
        delete device;
    }
    // Nothing was found or initialised: UnloadDevice has already set the name to "None" and the
    // flag to false.
    if (!loaded)
        return;
    m_CurrentName = std::string(descriptor->name, strnlen(descriptor->name, sizeof(descriptor->name)));
    m_Initialized = initialize;
    auto saved = m_SavedSettings.find(m_CurrentName);
    if (saved != m_SavedSettings.end())
    {
        loaded->SetRenderScale(saved->second.renderScale);
        loaded->SetRenderViewportScale(saved->second.renderViewportScale);
    }
    if (initialize)
        ConsolePrint("[VRDevice] Successfully created device %s.\n", m_CurrentName.c_str());
}

// Safe to call without a device, when it only resets the name and flag. The scales are read before
// Shutdown and kept under the device's name, replacing those of an earlier unload.
void VRDeviceManager::UnloadDevice()
{
    m_CurrentName = "None";
    m_Initialized = false;
    VRDevice* device = m_Device;
    if (!device)
        return;
    const std::string name(device->GetDeviceName(), strnlen(device->GetDeviceName(), 64));
    m_SavedSettings[name] = SavedSettings{device->GetRenderScale(), device->GetRenderViewportScale()};
    device->Shutdown();
    SetCurrentVRDevice(nullptr);
    m_Device = nullptr;
    delete device;
}

// Only records the request; a second one before the next FrameStart replaces the first. A refused
// request leaves the earlier state as it was.
void VRDeviceManager::RequestDevices(const std::vector<std::string>& names, bool enabled)
{
    if (m_Device && m_Device->GetBlock().cannotBeUnloaded)
    {
        char message[256];
        snprintf(message, sizeof(message), "VRDevice %s cannot be unloaded on this platform. Requested VRDevice %s will not be loaded.",
            m_Device->GetDeviceName(), names.empty() ? "" : names[0].c_str());
        WarningString(message);
        return;
    }
    m_LoadRequested = true;
    m_RequestedDevices = names;
    m_EnableRequested = enabled;
}

void VRDeviceManager::PrepareBeforeFirstScene()
{
    const std::vector<std::string> requested = BuildRequestedDeviceList();
    // The names are compared as written: a device found under another spelling is loaded again.
    if (m_Device && (requested.empty() || strncmp(m_Device->GetDeviceName(), requested[0].c_str(), 64) != 0))
        UnloadDevice();
    if (m_Initialized)
        return;
    // Initialised in place, the device was created earlier: only a load announces it.
    if (m_Device)
        m_Initialized = m_Device->Initialize(!(m_LoadRequested && !m_EnableRequested));
    // A failed Initialize in place also ends here: the device is unloaded and the whole list is
    // tried from its start.
    if (!m_Initialized)
        LoadFirstAvailableDevice(requested, true);
}

// The running device gets its frame first, then a pending load, then stereo, so a device loaded
// here can be enabled in the same frame.
void VRDeviceManager::FrameStart()
{
    if (m_Device)
    {
        m_Device->FrameStartInputAndPause();
        m_Device->UpdateDeviceFrame();
    }
    if (m_LoadRequested)
    {
        GfxDevice* gfx = GetGfxDevicePtr();
        if (gfx && gfx->GetRenderer() != kNullRenderer)
        {
            // Copied so that the list being walked stays the same if m_RequestedDevices is
            // assigned during the load.
            const std::vector<std::string> names = m_RequestedDevices;
            LoadFirstAvailableDevice(names, true);
        }
        // Cleared only after the load, which reads the flag to choose the argument of Initialize.
        // It is cleared without a usable renderer too, so the request is not repeated.
        m_LoadRequested = false;
    }
    if (m_EnableRequested && m_Device)
    {
        if (!m_Device->IsActive())
            m_Device->EnableStereo();
        // If EnableStereo did not make the device active, the request stands and is tried again
        // next frame.
        if (m_Device->IsActive())
            m_EnableRequested = false;
    }
    if (m_Device && m_Device->GetSplash() && !m_Device->GetSplash()->UpdateSplash(*m_Device))
        m_Device->DestroySplash();
}

VRDeviceManager* GetVRDeviceManager() { return s_Manager; }

void CreateVRDeviceManager()
{
    if (!s_Manager)
        s_Manager = OrvixNew<VRDeviceManager>(kMemVR);
}

void DestroyVRDeviceManager()
{
    OrvixDelete(s_Manager, kMemVR);
    s_Manager = nullptr;
}

void VRDeviceManagerRequestDevices(const std::vector<std::string>& names, bool enabled)
{
    if (s_Manager)
        s_Manager->RequestDevices(names, enabled);
}

bool XRSettingsGetEnabled()
{
    VRDevice* device = GetCurrentVRDevice();
    return device && device->GetStereoEnabled();
}
