#pragma once
// Channel-layout operations shared by meshes, sprites, lines, UI geometry and the device code: packed
// single-stream layouts from a channel mask, strides and offsets, default fills, byte swapping and copies
// between vertex records of different layouts.
#include <cstdint>

#include "Runtime/Meshes/VertexData.h"

struct VertexChannelsInfo;

// Packs the channels of mask into stream 0 in channel order with their elements from formats; entries of
// channels outside the mask are left as they are. Returns the stride.
uint32_t VertexChannelLayoutFromMask(uint32_t channelMask, const VertexChannelFormat formats[kShaderChannelCount], ChannelInfo out[kShaderChannelCount]);
// The same over maskA | maskB, a channel of maskA taking its element from formatsA, the others from formatsB.
uint32_t VertexChannelLayoutFromTwoSources(uint32_t maskA, const VertexChannelFormat formatsA[kShaderChannelCount], uint32_t maskB,
    const VertexChannelFormat formatsB[kShaderChannelCount], ChannelInfo out[kShaderChannelCount]);
// The packed stride of mask; offsets (may be null) receives each present channel's offset.
uint32_t VertexChannelStride(uint32_t channelMask, const VertexChannelFormat formats[kShaderChannelCount], uint32_t* offsets);

// Vertices firstVertex .. firstVertex + count - 1 of the channels in mask get their defaults: 0xFF bytes for
// colours (opaque white), zero bytes for every other channel. Vertices past the record's count are not touched.
void VertexDataFillDefaults(VertexData& data, uint32_t firstVertex, uint32_t count, uint32_t channelMask);
// Turns the byte order of every 32- and 16-bit float component of the block; other formats are bytes or stay.
void VertexDataSwapBytes(VertexData& data);
// Copies count vertices (at most what both records hold) of the channels in mask, converting their formats;
// false when a format pair could not be converted (that channel keeps its old values).
bool VertexDataCopyVertices(uint32_t count, uint32_t channelMask, const VertexData& source, VertexData& destination);

// The vertex record of lines and trails, one stream: position, then normal, colour, uv and tangent when lit
// (40 bytes), else colour and uv (24 bytes). info is cleared first; channels receives the channel mask.
void LineVertexChannels(bool lit, VertexChannelsInfo& info, uint32_t& channels);
