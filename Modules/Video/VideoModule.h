#pragma once
// The video module's registration with the engine: at start-up it installs its two frame steps, at
// shut-down it removes the texture step (the manager step stays, and does nothing once the manager is gone).
struct GlobalCallbacks;

// Adds the step installation to the start-up list and the texture step's removal to the shut-down list.
void RegisterVideoModule(GlobalCallbacks& callbacks);

// The video unit's own entries: one empty callback in the per-module, start-up and shut-down lists, in
// that order.
void VideoUnitRegisterCallbacks(GlobalCallbacks& callbacks);
