// Plug-ins find the VR interface in the plug-in interface registry from the runtime's initialisation on;
// the device manager lives from the engine's start-up list to its shutdown list, so that it is there when
// the graphics device is about to be made and gone before the modules it shuts its device down with.
#include "Runtime/Cameras/VR/VRModule.h"

#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/GlobalCallbacks.h"

namespace
{
void InitializeVRPluginInterface(void*) { RegisterVRPluginInterface(); }

RuntimeInitializeAndCleanupRegistrar s_Registrar(&InitializeVRPluginInterface, nullptr);
} // namespace

void RegisterVRPluginInterface()
{
    GetPluginInterfaces()->RegisterInterface(kVRPluginInterfaceGUID, const_cast<VRPluginInterface*>(&GetVRPluginInterface()));
}

void RegisterVRModule(GlobalCallbacks& callbacks)
{
    callbacks.initialize.Register(&CreateVRDeviceManager);
    callbacks.cleanup.Register(&DestroyVRDeviceManager);
}
