#pragma once
// What the engine asks of the managed side, filled in when the managed runtime starts and taken away when
// it stops: the managed-heap walk of the unused-asset collection, the run-on-load method calls, the
// managed instance of a cloned script component, and the player's calls into managed code
// (ManagedEngineServices.h).

void InstallEngineScriptingHooks();
void RemoveEngineScriptingHooks();
