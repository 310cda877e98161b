// The device manager lives from the engine's start-up callbacks to its shut-down callbacks.
#include "Runtime/Cameras/VR/VRDeviceManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Loading/GlobalCallbacks.h"

namespace
{
void InitializeVRModule(void*)
{
    GetGlobalCallbacks().initialize.Register(&CreateVRDeviceManager);
    GetGlobalCallbacks().cleanup.Register(&DestroyVRDeviceManager);
}

RuntimeInitializeAndCleanupRegistrar s_Registrar(&InitializeVRModule, nullptr);
} // namespace
