#pragma once
// The physics module's registration: at start-up it publishes its module interface, at shut-down it
// withdraws it. The kit itself starts and stops with the PhysicsManager class.
struct GlobalCallbacks;

void RegisterPhysicsModule(GlobalCallbacks& callbacks);
