#pragma once
// The per-object values a draw walk keeps while it goes through its nodes: each cache remembers what it
// last wrote and writes (flushing the pending batch first) only when a node needs something else, so
// nodes with equal values stay in one batch.
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

class BatchRenderer;
struct RenderNode;

struct LightmapSTState
{
    BatchRenderer* batches = nullptr;
    bool identitySet = false;
};
// Both scale-offsets start as the identity.
void LightmapSTStateInit(LightmapSTState& state, BatchRenderer& batches);
void SetNodeLightmapST(LightmapSTState& state, const RenderNode& node);
// The vertex-lit lightmap passes' matrix: the node's baked scale on the diagonal, its offset as the
// translation (the identity for nodes without lightmaps or in a static batch).
Matrix4x4f GetVertexLitLightmapMatrix(const RenderNode& node);

struct LODFadeState
{
    BatchRenderer* batches = nullptr;
    float last = 0.0f;
};
void LODFadeStateInit(LODFadeState& state, BatchRenderer& batches);
// (|x|, |x| in sixteenths, 0, 0); the sixteenths never reach 1.
Vector4f LODFadeValue(float x);
// Whether x needs another value than last: a sign change, a negative value moving by more than 1e-6, or
// a positive one entering another sixteenth.
bool LODFadeChanged(float last, float x);
void SetLODFade(LODFadeState& state, float x);

struct ProbesOcclusionState
{
    BatchRenderer* batches = nullptr;
    Vector4f last;
};
void ProbesOcclusionStateInit(ProbesOcclusionState& state, BatchRenderer& batches);
void SetProbesOcclusion(ProbesOcclusionState& state, const Vector4f& occlusion);
