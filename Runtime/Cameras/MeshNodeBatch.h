#pragma once
// The mesh renderer's multi-draw: a run of mesh nodes described to the device's batched mesh draw, which
// draws them instanced, joins static-batch ranges, transforms small meshes into dynamic batches or draws
// each node alone.
#include <cstdint>

#include "Runtime/Cameras/RenderNode.h"

void DrawMeshNodeBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device);
