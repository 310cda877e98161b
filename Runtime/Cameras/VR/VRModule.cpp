// The device manager lives from the runtime's initialisation to its clean-up: the player runs no other
// start-up list before the graphics device is made, and the manager must hear that event.
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
void InitializeVRModule(void*) { CreateVRDeviceManager(); }
void CleanupVRModule(void*) { DestroyVRDeviceManager(); }

RuntimeInitializeAndCleanupRegistrar s_Registrar(&InitializeVRModule, &CleanupVRModule);
} // namespace
