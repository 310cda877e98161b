#pragma once
// Immediate-mode drawing: a current vertex copied into the device's dynamic VBO each time a position
// arrives, drawn at the end of the batch or whenever a chunk of 768 vertices fills. The record belongs to
// the base device and is touched only by the thread that owns it.
#include <cstdint>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

// One stream of seven channels: position, normal, colour, four texture coordinates.
struct ImmediateVertexData
{
    float position[3];
    float normal[3];
    float color[4];
    float texCoords[4][3];
};
static_assert(sizeof(ImmediateVertexData) == 88, "the immediate vertex is 88 bytes");

enum : uint32_t
{
    kImmediateChunkVertices = 768,
    kImmediateAllChannels = 127,
};

struct GfxImmediateState
{
    uint32_t channelMask = kImmediateAllChannels;
    uint8_t* write = nullptr; // null: no batch open
    // Another user took the buffer meanwhile: the chunk was released with what it held and ImmediateEnd only
    // draws it.
    bool released = false;
    DynamicVBOChunkHandle chunk;
    ImmediateVertexData current;
    ImmediateVertexData saved;
    int32_t primitiveType = 0;
    uint32_t vertexCount = 0;
    // Declarations by channel mask, made on first use.
    VertexDeclaration* declarations[kImmediateAllChannels + 1] = {};

    GfxImmediateState() { ResetVertex(); }
    void ResetVertex();
};

// The channel layout of the immediate vertex for a channel mask (bit i: channel i above).
VertexChannelsInfo ImmediateChannelLayout(uint32_t channelMask);
// Primitives of n vertices of a type: triangles n/3, strip n-2, quads n/4, lines n/2, line strip n-1, points n.
uint32_t ImmediatePrimitiveCount(int32_t primitiveType, uint32_t vertexCount);
