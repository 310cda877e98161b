#pragma once
// The registration of the modules linked into the engine, run once by the first engine start-up.

// Calls every module's registration, in a fixed order.
void RegisterStaticallyLinkedModules();
