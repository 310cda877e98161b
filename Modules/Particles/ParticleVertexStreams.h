#pragma once
// The per-vertex values a particle shader can ask for, and the vertex layout a renderer's stream list
// turns into. The renderer and the geometry jobs both take stride, field offsets and the per-particle block
// size from BuildRendererVertexLayout, so what a job writes always matches what the draw reads.
#include <cstdint>

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

class MeshVertexFormat;

enum ParticleVertexStream : uint8_t
{
    kStreamPosition = 0,
    kStreamNormal = 1,
    kStreamTangent = 2,
    kStreamVertexColor = 3,
    kStreamUv0 = 4,
    kStreamUv1 = 5,
    kStreamUv2 = 6,
    kStreamUv3 = 7,
    kStreamSheetBlend = 8,
    kStreamSheetFrame = 9,
    kStreamCenter = 10,
    kStreamCornerIndex = 11,
    kStreamSize1 = 12,
    kStreamSize2 = 13,
    kStreamSize3 = 14,
    kStreamRotation1 = 15,
    kStreamRotation3 = 16,
    kStreamSpin1 = 17,
    kStreamSpin3 = 18,
    kStreamVelocity = 19,
    kStreamSpeed = 20,
    kStreamAgeFraction = 21,
    kStreamInverseStartLifetime = 22,
    kStreamSeedRandom1 = 23,
    kStreamSeedRandom4 = 26,
    kStreamAgeRandom1 = 27,
    kStreamAgeRandom4 = 30,
    kStreamCustomA1 = 31,
    kStreamCustomA4 = 34,
    kStreamCustomB1 = 35,
    kStreamCustomB4 = 38,
    kStreamNoiseSum1 = 39,
    kStreamNoiseSum3 = 41,
    kStreamNoiseValue1 = 42,
    kStreamNoiseValue3 = 44,
    kParticleStreamCount = 45,
    kParticleStreamListEnd = 45,
};

// A stream list: up to 45 ids, always followed by the end value.
constexpr int32_t kParticleStreamListBytes = 46;
constexpr int32_t kParticleStreamListMax = 45;

enum ParticleStreamWriter : uint8_t
{
    kStreamFixedField, // a fixed vertex field the generator writes
    kStreamPerVertex,  // in the per-particle block, filled by the generator per vertex or per particle
    kStreamPerParticle,
};

struct ParticleStreamInfo
{
    const char* name;
    uint8_t floats;      // 32-bit floats the stream adds (colour: one packed word)
    uint8_t blockBytes;  // bytes in the per-particle block; 0 for the fixed fields
    ParticleStreamWriter writer;
};
// Indexed by stream id.
extern const ParticleStreamInfo kParticleStreamCatalogue[kParticleStreamCount];

// The layout of an active stream list. Field order in a vertex: position, normal, colour, the per-particle
// block (packed into texture coordinate channels), tangent, then the unfilled bytes of fixed ids listed twice.
struct ParticleVertexLayout
{
    uint8_t activeStreams[kParticleStreamListBytes];
    uint16_t vertexStride = 0;
    uint16_t blockBytes = 0;     // bytes of streams 4-44 (the per-particle block)
    uint16_t uvStreamCount = 0;  // streams 4-7, or the texture channels of a default mesh layout
    uint16_t normalOffset = 0, colorOffset = 0, blockOffset = 0, tangentOffset = 0;
    bool hasPosition = false, hasNormal = false, hasColor = false, hasTangent = false;
    bool needsNoiseSum = false, needsNoiseSample = false;
    uint32_t channelMask = 0;
    VertexChannelsInfo channels = {};
    int32_t streamListHash = 0;
};

// What a default mesh layout reads of the renderer's first mesh.
struct ParticleMeshLayoutInfo
{
    bool present = false;
    bool hasNormals = false;
    bool hasTangents = false;
    uint32_t texCoordMask = 0; // bit c: texture channel c exists
};

// The quad list 0, 1, 3, 4 every non-mesh renderer uses without custom streams.
void SetDefaultParticleStreams(uint8_t list[kParticleStreamListBytes]);
// Copies up to 45 ids of a list (stopping at the end value) and terminates it; returns the id count.
int32_t CopyParticleStreamList(uint8_t destination[kParticleStreamListBytes], const uint8_t* source, int32_t sourceCount);

// Builds the layout: the active list (the stored one with custom streams, else the default for the render
// mode and mesh), stride, block size, texture channel packing and hash. Unknown ids are reported and
// skipped. Each fixed field exists only when its id is in the list; the writers skip absent ones.
void BuildRendererVertexLayout(const uint8_t storedStreams[kParticleStreamListBytes], bool useCustomStreams, int32_t renderMode,
    const ParticleMeshLayoutInfo& mesh, ParticleVertexLayout& out);

// Logged for a stream id outside the catalogue.
void ReportUnexpectedParticleStream(int32_t id);
