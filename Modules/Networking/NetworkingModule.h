#pragma once
struct GlobalCallbacks;

// The networking module's start-up and shut-down work (web requests).
void RegisterNetworkingModule(GlobalCallbacks& callbacks);
