#pragma once
// The video module's registration with the engine: at start-up it installs its two frame steps, at
// shut-down it removes the texture step (the manager step stays, and does nothing once the manager is gone).
struct GlobalCallbacks;

// Adds one callback to each of the start-up, per-module and shut-down lists of the registry.
void RegisterVideoModule(GlobalCallbacks& callbacks);
