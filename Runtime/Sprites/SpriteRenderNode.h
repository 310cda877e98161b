#pragma once
// The sprite renderer's side of the render nodes: what a node of kind 3 carries, its drawing through the
// dynamic vertex buffer with colour and flips baked into the vertices, the mask stencil states and the
// colour conversion.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"

class GfxDevice;
class MeshVertexFormat;
struct DeviceStencilState;
struct MeshBuffers;
struct SharedMeshData;

// One node's data, released by the node's clean-up: the two references keep the geometry drawable even
// when the sprite changes or goes meanwhile.
struct SpriteNodeData
{
    MeshBuffers* buffers;
    SharedMeshData* mesh;
    ColorRGBA color;
    uint8_t flipX;
    uint8_t flipY;
    int32_t maskInteraction;
};
static_assert(sizeof(SpriteNodeData) == 40, "a sprite node takes 40 bytes of the queue's pages");

struct InstancedGeometry;
struct InstancingNode;
struct RenderNode;
// The node's device buffers as an instanced draw's geometry: the index buffer, the vertex streams up to the
// first empty one and the single sub-mesh's range (quads drawn as their triangulated copy). False without
// a vertex format, vertices or an index buffer.
bool SpriteRenderNodeFillInstancedDraw(const SpriteNodeData& data, uint32_t requestedChannels, GfxDevice& device, InstancedGeometry& out);
// What instancing reads of a sprite node: its transform, colour and flips, keyed by its sprite.
void SpriteRenderNodeInstancingNode(const RenderNode& node, InstancingNode& out);

void RegisterSpriteRenderNodeCallbacks();
// Packed RGBA bytes; red, green and blue go to linear space first when the player renders linear.
uint32_t SpriteColorToDeviceColor(const ColorRGBA& color);
uint32_t SpriteColorToDeviceColor(const ColorRGBA& color, bool linear);
// The shared format for positions, colour and texture coordinates, with normals and tangents as asked.
MeshVertexFormat* GetSpriteVertexFormat(uint32_t requestedChannels);
// The state of a mask mode (0, 1 or 2) on the device, made on first use; null for other modes.
const DeviceStencilState* GetSpriteMaskStencilState(GfxDevice& device, int32_t mode);
void SetSpriteMaskStencilState(GfxDevice& device, const DeviceStencilState* state);
// Forgets the states (the device is going away).
void ReleaseSpriteMaskStencilStates();
