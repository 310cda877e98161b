#pragma once
// The managed side of a scriptable render pipeline for the shaders' built-in materials and the render
// manager: whether the graphics settings' pipeline asset resolves, the default materials its managed
// methods hand out, and the call of the managed render loop with the cameras a render hands over.
void InstallScriptablePipelineHooks();
void RemoveScriptablePipelineHooks();
// The managed pipeline manager lets the instances of its current asset go (the asset is no longer named).
void CleanupManagedRenderPipeline();
