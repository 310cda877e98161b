#pragma once
// Work a renderer type does once per camera, after culling and before render nodes are prepared, with the
// visible renderers of that type (trails lay out their camera-facing geometry there); types 0..11 are called.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

class BaseRenderer;
class RendererScene;
class Transform;

typedef void (*RendererBeforeRenderCallback)(BaseRenderer* const* renderers, int32_t count, const Matrix4x4f& worldToCamera);

// One callback per type (0..15); false for a type outside, or when the slot is taken by another.
bool RegisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
void UnregisterRendererBeforeRender(uint32_t rendererType, RendererBeforeRenderCallback callback);
bool HasRendererBeforeRender(uint32_t rendererType);
// The type's callback with its visible renderers, when it has one.
void InvokeRendererBeforeRender(uint32_t rendererType, BaseRenderer* const* renderers, int32_t count, const Matrix4x4f& worldToCamera);

// A type whose world matrix and bounds do not follow from its transform and a local box (particle renderers
// take their box from the system and their frame from its scaling mode) computes them itself when the
// renderer's transform data is brought up to date, the scene's bounds entry included.
typedef void (*RendererTransformChangedCallback)(RendererScene& scene, Transform* const* transforms, int32_t count);
bool RegisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback);
void UnregisterRendererTransformChanged(uint32_t rendererType, RendererTransformChangedCallback callback);
RendererTransformChangedCallback GetRendererTransformChanged(uint32_t rendererType);
