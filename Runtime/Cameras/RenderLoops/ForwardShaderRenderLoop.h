#pragma once
// The forward loop: every visible (node, material slot) becomes an entry and each of its usable passes a
// draw item. Opaque items sort on their own (see ForwardOpaqueSortKey); transparent entries sort by sorting
// key, queue and back to front, their items following them. Each entry draws its base pass lit by forward
// lighting, or its unlit passes when it has no base pass, and one additive pass per extra per-pixel light.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

class Camera;
class GfxDevice;
class RenderNodeQueue;
class ShaderPropertySheet;
struct CullingResults;

class Shader;
struct RenderNode;

// One material slot of a visible node as every loop of the camera's render sees it: a plain record that
// the loops sort and copy, its keys filled once when the lists are built.
struct RenderObjectEntry
{
    // The replacement shader of a replacement render, else the material's.
    Shader* shader;
    // The material's state key in the top 12 bits, the node's own values below (left out for an instancing
    // material, whose instances carry them): entries that can share a batch meet.
    uint32_t batchKey;
    uint32_t nodeIndex;
    int16_t renderQueue;
    uint16_t subsetIndex;
    // The replacement sub-shader, or a loop's choice of a sub-shader of the material's shader other than
    // its active one, which later passes of the render keep; -1: the active one.
    int16_t subShaderIndex;
    uint16_t materialSlot;
    // Larger is nearer.
    float sortDistance;
    // How far in front of the camera the sort centre lies.
    float viewDepth;
    // The node's mesh (its custom value) over the subset.
    uint32_t geometryOrderKey;
    // The node's sort key, or its sorting group's: lists sort by it before anything else.
    uint32_t sortingKey;
    // The node's sorting group and its order inside it.
    uint32_t groupWord;
    // The slot's material, by which the material passes are found.
    int32_t materialID;
};
static_assert(sizeof(void*) != 8 || sizeof(RenderObjectEntry) == 48, "an entry packs without holes");
// A new entry at the end of the list, left uninitialised; the capacity doubles (from 1) as the list fills.
// Null when the memory runs out, which the memory manager reports. Inline: the list builder calls it per entry.
inline RenderObjectEntry* RenderObjectEntryListAppend(dynamic_array<RenderObjectEntry>& list)
{
    if (list.size() == list.capacity())
        list.reserve(list.capacity() == 0 ? 1 : list.capacity() * 2);
    if (list.size() == list.capacity())
        return nullptr;
    list.resize_uninitialized(list.size() + 1);
    return &list.back();
}
// The shader whose chosen sub-shader the entry draws; null: the material's active sub-shader.
inline Shader* EntryChosenShader(const RenderObjectEntry& entry) { return entry.subShaderIndex >= 0 ? entry.shader : nullptr; }

enum : int32_t
{
    kRenderQueueOpaqueLast = 2500,
};

// How a render sorts by distance: the camera's view and position, and the mode (1 perspective, 2
// orthographic, 3 along the axis).
struct TransparencySort
{
    Matrix4x4f view;
    Vector3f position;
    Vector3f axis;
    int32_t mode;
};
// The camera's, with the graphics settings' mode and axis as they are now; their default mode follows the
// camera's projection.
TransparencySort CameraTransparencySort(Camera& camera);
// The entries of every visible node, split at queue 2500.
void BuildRenderObjectEntries(const TransparencySort& sort, CullingResults& results, dynamic_array<RenderObjectEntry>& opaque,
    dynamic_array<RenderObjectEntry>& transparent);
inline void BuildRenderObjectEntries(Camera& camera, CullingResults& results, dynamic_array<RenderObjectEntry>& opaque,
    dynamic_array<RenderObjectEntry>& transparent)
{
    BuildRenderObjectEntries(CameraTransparencySort(camera), results, opaque, transparent);
}
// Sorts a list's entries: by sorting key, then opaque by queue, material and near to far, transparent by
// queue and far to near (then, given the nodes' queue, by their group words and canvas order); ties keep
// their order. The forward loop orders transparent objects so; its opaque items sort by their own keys.
void SortRenderObjectEntries(dynamic_array<RenderObjectEntry>& entries, bool opaque, const RenderNodeQueue* queue = nullptr);
// The keys an entry takes from its node and material slot: batch key, geometry order and group word.
void SetRenderObjectEntryKeys(RenderObjectEntry& entry, const RenderNode& node);

// The place of one draw item (a usable pass of an object) in an opaque list's drawing order, as one string of
// bits: fields in the order they decide, each laid so that a lower value draws earlier. Keys compare word by
// word; two items never tie, as the object index and the pass come last.
struct ForwardOpaqueSortKey
{
    uint64_t words[7];
};
inline bool operator<(const ForwardOpaqueSortKey& a, const ForwardOpaqueSortKey& b)
{
    for (int i = 0; i < 7; ++i)
        if (a.words[i] != b.words[i])
            return a.words[i] < b.words[i];
    return false;
}
// The key of pass passIndex of the entry at objectIndex of the list, drawn over node; firstPass: it is the
// object's first usable pass. The low 16 bits of the last word stay zero for the caller's use. frontToBack puts coarse near-to-far buckets before lightmaps and materials; a
// GPU that removes hidden surfaces goes without them.
ForwardOpaqueSortKey MakeForwardOpaqueSortKey(const RenderObjectEntry& entry, uint32_t objectIndex, const RenderNode& node, uint32_t passIndex,
    bool firstPass, bool frontToBack);

// One draw item of a transparent list among those of objects at one distance (equal sorting key, queue
// and sort distance): a sorting group's order, then canvas order, then the material slot for two slots of
// one node, first passes before the others, static batches, lightmaps, shader, batch key, pass and the
// object's place in the list decide, in that order.
struct ForwardTieItem
{
    const RenderObjectEntry* entry;
    const RenderNode* node;
    uint32_t objectIndex;
    uint32_t passIndex;
    bool firstPass;
};
bool ForwardTransparentTieLess(const ForwardTieItem& a, const ForwardTieItem& b);

// What a camera runs inside a forward loop once the objects' light sets are made and before they draw:
// for its opaque list its shadow maps and its target bound again and cleared, for either list the events
// before its objects. end runs once the objects are drawn and the camera's view is set again, before the
// loop lets go of the list's shadows: the events after its objects still find the maps and masks bound.
struct ForwardListStart
{
    void (*run)(void* data) = nullptr;
    void* data = nullptr;
    void (*end)(void* data) = nullptr;
    void* endData = nullptr;
};

// Draws one list of a camera (its opaque or its transparent entries, in any order). Every usable pass of
// an entry becomes a draw item; a sort job puts the items in drawing order and the device's draw jobs walk
// them in ranges. Vertex-lit cameras draw the "VERTEX" passes ("VERTEXLM" ones for lightmapped nodes), others the "FORWARDBASE" ones and, per
// extra pixel light, the "FORWARDADD" ones (with or without a base pass); an entry without a lit pass
// draws its "ALWAYS" passes unlit. Nodes batch dynamically when the build settings allow it, except for
// the leftovers drawn after deferred shading (afterDeferred). The queue's callback nodes (appended after the
// prepared ones, their render queue in their layer) draw between the items by queue: opaque calls those up to
// 2500, transparent ones those from 2501 below 5000, even when the list is empty. An entry that draws a
// sub-shader of its own shader other than the active one keeps that choice (shader and sub-shader), so the
// passes that draw the list later in the camera's render use the same sub-shader.
// listStart: run once the list is prepared and its sort started, before its jobs are made (they take the
// target then bound); its end once the jobs are done.
void RunForwardShaderLoop(Camera& camera, CullingResults& results, dynamic_array<RenderObjectEntry>& entries, GfxDevice& device,
    ShaderPropertySheet& globals, bool vertexLit, bool opaque, bool afterDeferred = false, const ForwardListStart* listStart = nullptr);
