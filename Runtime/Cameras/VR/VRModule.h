#pragma once
// The VR layer's part of the engine's start-up and shutdown.
struct GlobalCallbacks;

// Creates the device manager on the start-up list and destroys it on the shutdown list.
void RegisterVRModule(GlobalCallbacks& callbacks);
