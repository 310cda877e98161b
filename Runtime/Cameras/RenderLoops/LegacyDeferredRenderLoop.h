#pragma once
// The legacy deferred lighting path: objects with a "PREPASSBASE" pass write normals and specular into a
// screen-size texture while marking the stencil; every visible light accumulates into a light buffer with
// the legacy deferred shader; objects then draw their "PREPASSFINAL" pass, which reads that buffer.
// Objects without those passes go back as leftovers for the forward loop.
//
// Threads: main thread.
#include "Runtime/Cameras/RenderLoops/DeferredShadingRenderLoop.h"

// The path's order: sorting key, queue, static batches first; then, front to back, coarse depth and
// lightmaps; among equal batch keys geometry (larger first) and nearer first, else the batch key (the
// top of the material's sort key over the renderer's property summary).
bool LegacyDeferredLess(const RenderObjectEntry& a, const RenderObjectEntry& b, const RenderNodeQueue& queue, bool frontToBack);

// outputs.depthTexture is the normals texture, or on OpenGL ES 2.0 the base pass's depth texture
// (depthFromBasePass set). Without the legacy deferred shader (two passes) no light
// buffer is made and the final pass reads a plain one (white for LDR, black for HDR).
void RunLegacyDeferredLighting(Camera& camera, CameraStackState& stack, RenderTexture* target, CullingResults& results,
    dynamic_array<RenderObjectEntry>& opaque, dynamic_array<RenderObjectEntry>& leftovers, GfxDevice& device, ShaderPropertySheet& globals,
    DeferredOutputs& outputs);
