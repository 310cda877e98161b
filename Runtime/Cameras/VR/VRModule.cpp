// The device manager lives from the runtime's initialisation to its clean-up: the player runs no other
// start-up list before the graphics device is made, and the manager must hear that event. Plug-ins find
// the VR interface in the plug-in interface registry from the same step on.
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
void InitializeVRModule(void*)
{
    RegisterVRPluginInterface();
    CreateVRDeviceManager();
}
void CleanupVRModule(void*) { DestroyVRDeviceManager(); }

RuntimeInitializeAndCleanupRegistrar s_Registrar(&InitializeVRModule, &CleanupVRModule);
} // namespace

void RegisterVRPluginInterface()
{
    GetPluginInterfaces()->RegisterInterface(kVRPluginInterfaceGUID, const_cast<VRPluginInterface*>(&GetVRPluginInterface()));
}
