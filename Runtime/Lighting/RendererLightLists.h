#pragma once
// Per-renderer light lists: for each visible renderer, the active lights that can reach it, ranked by
// weight (highest first). Runs as a parallel job over the renderers with a combine step; the caller waits
// on the returned fence before reading the output.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Lighting/ForwardLights.h"

struct ActiveLight;
struct ActiveLightList;

// What the light lists read of a visible renderer.
struct LightListRenderNode
{
    AABB worldBounds = ZeroAABB;
    AABB localBounds = ZeroAABB;
    Matrix4x4f localToWorld = Matrix4x4f::identity;
    uint32_t transformKind = kMatrixNonUniformScale; // how localToWorld scales (the general form unless told)
    uint32_t layer = 0;
    uint16_t lightmapIndex = 0xFFFF;
    uint8_t lightingModeBits = 0; // the two lighting-mode bits of the node's flags
    // For the deferred paths: the highest queue among the renderer's materials (custom queue when set,
    // else the shader's) and whether some shader lacks the pass of deferred path 2 or 3.
    int32_t maxMaterialQueue = 2000;
    bool lacksDeferredPass[2] = {false, false};
};

struct RendererLightLists
{
    dynamic_array<RendererLightPair> pairs{kMemRenderer};
    // One per renderer plus the total; bit 31 marks lists that took off-screen lights.
    dynamic_array<uint32_t> offsets{kMemRenderer};

    int32_t Begin(int32_t renderer) const { return static_cast<int32_t>(offsets[static_cast<size_t>(renderer)] & 0x7FFFFFFFu); }
    int32_t End(int32_t renderer) const { return static_cast<int32_t>(offsets[static_cast<size_t>(renderer) + 1] & 0x7FFFFFFFu); }
    bool HoldsOffScreen(int32_t renderer) const { return (offsets[static_cast<size_t>(renderer)] & 0x80000000u) != 0; }
};

enum : uint32_t
{
    kRendererLightListOffScreenBit = 0x80000000u,
};

// The inputs must stay unchanged, and `out` alive, until the fence completes. With no renderers or no
// lights nothing is scheduled and the output stays empty.
void PrepareRendererLightLists(int32_t renderingPath, const LightListRenderNode* nodes, int32_t nodeCount, const ActiveLightList& lights,
    int32_t maxSimultaneousRenderTargets, RendererLightLists& out, JobCompletionFence& fence);
// Whether a renderer gets a list: on a deferred path (2 or 3) only one that path cannot light does.
bool RendererWantsLightList(int32_t renderingPath, const LightListRenderNode& node, const ActiveLightList& lights, int32_t maxSimultaneousRenderTargets);
// One renderer's list appended to pairs (the job's per-renderer step); true when it took off-screen lights.
bool AppendRendererLightList(const LightListRenderNode& node, const ActiveLightList& lights, dynamic_array<RendererLightPair>& pairs);
void AddLightToRendererList(const ActiveLightList& lights, const Vector3f& rendererCentre, int32_t lightIndex, dynamic_array<RendererLightPair>& pairs);
