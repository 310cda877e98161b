#pragma once
// Two list-drawing passes that fill a camera's depth textures. The depth pass draws every opaque object
// (queue 2500 or less) with the shadow-caster pass of its shader, or of a replacement shader; the
// replacement pass draws every object with the sub-shader of a replacement shader whose tag matches the
// object's value of that tag (the depth-normals texture: the depth-normals shader and "RenderType").
// Each collects records, sorts them on a job and draws them in ranges of at least 256 records.
// Also here: the replacement sub-shader choice and the draw-state key comparison other loops share.
//
// Threads: the pass calls run on the main thread with their target already bound.
#include <cstdint>
#include <cstring>

#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

class GfxDevice;
class RenderNodeQueue;
class Shader;
class ShaderPropertySheet;
struct RenderNode;
struct SharedRenderData;

// A null shader means no replacement.
struct ReplacementRecord
{
    Shader* shader = nullptr;
    int32_t tagName = 0;
};

// The state a run of draws shares. The material stands for its shared data (the material seam's id).
struct DrawStateKey
{
    int32_t material;
    const Shader* shader;
    int32_t pass;
    // Depth pass: sub-shader in bits 0-14, odd negative scale in bit 15, LOD fading in bit 16, its sign in 17.
    uint32_t flags;
    uint16_t extra[2];
};
// What a cached key is before the first draw: nothing matches it.
DrawStateKey EmptyDrawStateKey();
// The key of one pass of a node in the G-buffer and prepass loops: winding and LOD fading with its sign in
// the flags, the lightmap indices as the extra words.
DrawStateKey NodeDrawStateKey(int32_t material, int32_t pass, const RenderNode& node);
// A float's bits, for sort keys and sign tests.
inline uint32_t FloatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}
// 0 when a run may go on; else why it breaks: 3 material, 4 pass, 14 extra word, 5 winding, 6 bit 18,
// 1 other flags. The shader takes no part.
int32_t CompareDrawKeys(const DrawStateKey& a, const DrawStateKey& b);
// Keys followed by a stencil word: 8 when the stencils differ in bits 0-3, 1 when elsewhere.
int32_t CompareDrawKeysWithStencil(const DrawStateKey& a, uint32_t stencilA, const DrawStateKey& b, uint32_t stencilB);

// Orders records by sub-shader, static batch, coarse depth d (most negative view z first), material and
// geometry.
uint64_t MakePassSortKey(const RenderNode& node, uint32_t materialSortKey, int32_t subShader, float d);

// The sub-shader an object draws with: the material shader's active one without a replacement, 0 for a
// replacement without a tag, else the replacement's first sub-shader whose tag carries the material's
// value (its own, else its shader's). -1: the object is skipped.
int32_t ChooseReplacementSubShader(int32_t materialID, const ReplacementRecord& replacement);

enum DepthPassFlags : uint32_t
{
    kDepthPassNoDynamicBatching = 1,
};

// shared: the render data the queue belongs to, held by the pass (counted) until the device's jobs are done
// with it; null for a queue of the caller's own.
// Over every node of the queue (shadows-only nodes left out); nothing for an empty queue.
void RenderDepthPassForNodes(const RenderNodeQueue& queue, const ReplacementRecord& replacement, uint32_t flags, const Matrix4x4f& view,
    GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared = nullptr);
// Over entries of a render loop (their sort distance is the depth).
void RenderDepthPassForEntries(const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue, const ReplacementRecord& replacement,
    uint32_t flags, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals, SharedRenderData* shared = nullptr);
// The tag text becomes its tag identifier.
void RenderReplacementPassForNodes(const RenderNodeQueue& queue, Shader* shader, const char* tag, const Matrix4x4f& view, GfxDevice& device,
    const ShaderPropertySheet& globals, SharedRenderData* shared = nullptr);
void RenderReplacementPassForEntries(const dynamic_array<RenderObjectEntry>& entries, const RenderNodeQueue& queue,
    const ReplacementRecord& replacement, const Matrix4x4f& view, GfxDevice& device, const ShaderPropertySheet& globals,
    SharedRenderData* shared = nullptr);
