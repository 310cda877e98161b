#pragma once
// The managed side of a scriptable render pipeline for the shaders' built-in materials: whether the graphics
// settings' pipeline asset resolves, and the default materials its managed methods hand out. The managed
// render loop itself has no managed class here, so a pipeline render finds nothing to call.
void InstallScriptablePipelineHooks();
void RemoveScriptablePipelineHooks();
