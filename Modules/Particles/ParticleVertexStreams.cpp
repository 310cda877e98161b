/*
 * Turns a list of stream ids into the vertex layout a particle renderer uses. Position, normal,
 * colour and tangent have places of their own, while the other streams are packed as floats into
 * one block that the shader reads through up to four texture coordinate channels. A list is a byte
 * array closed by an end marker, and the catalogue gives the float count of an id. The builder
 * picks the list, measures it, assigns offsets and then describes the channels, in that order,
 * because each step needs the totals of the one before.
 */
#include "Modules/Particles/ParticleVertexStreams.h"

#include <cstring>
#include <xxhash.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Meshes/VertexData.h"

// Indexed directly by stream id, so the rows must stay in the order of the ids. For block streams
// the third column is four times the float count, such as 3 and 12 for Center; fixed fields have 0
// there because they take no room in the block.
const ParticleStreamInfo kParticleStreamCatalogue[kParticleStreamCount] = {
    {"Position", 3, 0, kStreamFixedField},
    {"Normal", 3, 0, kStreamFixedField},
    {"Tangent", 4, 0, kStreamFixedField},
    {"VertexColor", 1, 0, kStreamFixedField},
    {"Uv0", 2, 8, kStreamPerVertex},
    {"Uv1", 2, 8, kStreamPerVertex},
    {"Uv2", 2, 8, kStreamPerVertex},
    {"Uv3", 2, 8, kStreamPerVertex},
    {"SheetBlend", 1, 4, kStreamPerParticle},
    {"SheetFrame", 1, 4, kStreamPerParticle},
    {"Center", 3, 12, kStreamPerVertex},
    {"CornerIndex", 1, 4, kStreamPerVertex},
    {"Size1", 1, 4, kStreamPerParticle},
    {"Size2", 2, 8, kStreamPerParticle},
    {"Size3", 3, 12, kStreamPerParticle},
    {"Rotation1", 1, 4, kStreamPerParticle},
    {"Rotation3", 3, 12, kStreamPerParticle},
    {"Spin1", 1, 4, kStreamPerParticle},
    {"Spin3", 3, 12, kStreamPerParticle},
    {"Velocity", 3, 12, kStreamPerParticle},
    {"Speed", 1, 4, kStreamPerParticle},
    {"AgeFraction", 1, 4, kStreamPerParticle},
    {"InverseStartLifetime", 1, 4, kStreamPerParticle},
    {"SeedRandom1", 1, 4, kStreamPerParticle},
    {"SeedRandom2", 2, 8, kStreamPerParticle},
    {"SeedRandom3", 3, 12, kStreamPerParticle},
    {"SeedRandom4", 4, 16, kStreamPerParticle},
    {"AgeRandom1", 1, 4, kStreamPerParticle},
    {"AgeRandom2", 2, 8, kStreamPerParticle},
    {"AgeRandom3", 3, 12, kStreamPerParticle},
    {"AgeRandom4", 4, 16, kStreamPerParticle},
    {"CustomA1", 1, 4, kStreamPerParticle},
    {"CustomA2", 2, 8, kStreamPerParticle},
    {"CustomA3", 3, 12, kStreamPerParticle},
    {"CustomA4", 4, 16, kStreamPerParticle},
    {"CustomB1", 1, 4, kStreamPerParticle},
    {"CustomB2", 2, 8, kStreamPerParticle},
    {"CustomB3", 3, 12, kStreamPerParticle},
    {"CustomB4", 4, 16, kStreamPerParticle},
    {"NoiseSum1", 1, 4, kStreamPerParticle},
    {"NoiseSum2", 2, 8, kStreamPerParticle},
    {"NoiseSum3", 3, 12, kStreamPerParticle},
    {"NoiseValue1", 1, 4, kStreamPerParticle},
    {"NoiseValue2", 2, 8, kStreamPerParticle},
    {"NoiseValue3", 3, 12, kStreamPerParticle},
};

namespace
{
constexpr uint32_t kStreamListHashSeed = 0x8F37154Bu;
} // namespace

void ReportUnexpectedParticleStream(int32_t id) { ErrorStringFormat("Unexpected Particle System vertex stream (%d)", id); }

void SetDefaultParticleStreams(uint8_t list[kParticleStreamListBytes])
{
    memset(list, kParticleStreamListEnd, kParticleStreamListBytes);
    list[0] = kStreamPosition;
    list[1] = kStreamNormal;
    list[2] = kStreamVertexColor;
    list[3] = kStreamUv0;
}

// Stops at the count, at the maximum or at an end marker, whichever comes first, and returns the
// number of ids kept. Ids are not checked here; the layout builder reports and skips unknown ones.
int32_t CopyParticleStreamList(uint8_t destination[kParticleStreamListBytes], const uint8_t* source, int32_t sourceCount)
{
    int32_t n = 0;
    for (; n < sourceCount && n < kParticleStreamListMax && source[n] != kParticleStreamListEnd; ++n)
        destination[n] = source[n];
    // Filling the whole tail, not just one byte, gives equal lists equal bytes, which the hash
    // over the full array relies on.
    memset(destination + n, kParticleStreamListEnd, static_cast<size_t>(kParticleStreamListBytes - n));
    return n;
}

void BuildRendererVertexLayout(const uint8_t storedStreams[kParticleStreamListBytes], bool useCustomStreams, int32_t renderMode,
    const ParticleMeshLayoutInfo& mesh, ParticleVertexLayout& out)
{
    ParticleVertexLayout layout;
    memcpy(layout.activeStreams, storedStreams, kParticleStreamListBytes);
    layout.activeStreams[kParticleStreamListMax] = kParticleStreamListEnd;
    const bool defaultMeshLayout = !useCustomStreams && renderMode == 4 && mesh.present;
    // Without custom streams the stored list is replaced, except in render mode 4 with no mesh
    // present, where it is used as it stands.
    if (!useCustomStreams)
    {
        if (renderMode != 4)
            SetDefaultParticleStreams(layout.activeStreams);
        else if (mesh.present)
        {
            uint8_t* list = layout.activeStreams;
            memset(list, kParticleStreamListEnd, kParticleStreamListBytes);
            int32_t n = 0;
            list[n++] = kStreamPosition;
            if (mesh.hasNormals)
                list[n++] = kStreamNormal;
            list[n++] = kStreamVertexColor;
            if (mesh.hasTangents)
                list[n++] = kStreamTangent;
        }
    }

    // Which fields exist and how many floats the block packs, in list order.
    int32_t pendingFloats = 0;
    // A fixed id listed again adds its bytes to the stride once more; no writer fills them.
    uint32_t repeatedFixedBytes = 0;
    const auto fixedField = [&](bool& present, uint32_t bytes) {
        if (present)
            repeatedFixedBytes += bytes;
        present = true;
    };
    int32_t texChannel = 0;
    uint8_t texDimensions[8] = {};
    int32_t texOffsetsInBlock[8] = {};
    int32_t blockFloats = 0;
    // Closes a channel over the oldest floats not yet assigned. Uv0 followed by Center makes 5
    // floats: the first channel takes 4 at byte 0, and the remaining one goes out after the loop
    // as a 1-float channel at (5 - 1) * 4 = 16.
    const auto emitTexChannel = [&](int32_t dimension) {
        const int32_t slot = texChannel < 4 ? texChannel : 3; // channels past the fourth all land on the last one
        texDimensions[slot] = static_cast<uint8_t>(dimension);
        texOffsetsInBlock[slot] = (blockFloats - pendingFloats) * 4;
        ++texChannel;
    };
    for (int32_t i = 0; i < kParticleStreamListMax; ++i)
    {
        const uint8_t id = layout.activeStreams[i];
        if (id == kParticleStreamListEnd)
            break;
        if (id > kParticleStreamCount - 1)
        {
            // An unknown id takes no room in the vertex, and the ids after it are still read.
            ReportUnexpectedParticleStream(id);
            continue;
        }
        switch (id)
        {
        case kStreamPosition: fixedField(layout.hasPosition, 12); break;
        case kStreamNormal: fixedField(layout.hasNormal, 12); break;
        case kStreamTangent: fixedField(layout.hasTangent, 16); break;
        case kStreamVertexColor: fixedField(layout.hasColor, 4); break;
        default:
        {
            const int32_t floats = kParticleStreamCatalogue[id].floats;
            layout.blockBytes = static_cast<uint16_t>(layout.blockBytes + floats * 4);
            blockFloats += floats;
            pendingFloats += floats;
            if (id >= kStreamUv0 && id <= kStreamUv3)
                ++layout.uvStreamCount;
            if (id >= kStreamNoiseSum1 && id <= kStreamNoiseSum3)
                layout.needsNoiseSum = true;
            if (id >= kStreamNoiseValue1 && id <= kStreamNoiseValue3)
                layout.needsNoiseSample = true;
            while (pendingFloats >= 4)
            {
                emitTexChannel(4);
                pendingFloats -= 4;
            }
        }
        }
    }
    if (pendingFloats > 0)
        emitTexChannel(pendingFloats);

    // Offsets follow this fixed order, whatever the order of the list. The default streams give
    // position at 0, normal at 12, colour at 24 and the block at 28; Uv0 adds 8 bytes, for a
    // stride of 36.
    uint32_t offset = layout.hasPosition ? 12 : 0;
    if (layout.hasNormal)
    {
        layout.normalOffset = static_cast<uint16_t>(offset);
        offset += 12;
    }
    if (layout.hasColor)
    {
        layout.colorOffset = static_cast<uint16_t>(offset);
        offset += 4;
    }
    layout.blockOffset = static_cast<uint16_t>(offset);
    uint32_t texBytes = layout.blockBytes;
    if (defaultMeshLayout)
    {
        // The default mesh list names no block streams, so the block is derived from the mesh's
        // own channels, up to the highest one present. A mask with bits 0 and 2 gives a count of 3
        // and 8 * 3 + 8 = 32 bytes: two floats at 0, four at 8 and two at 24.
        for (int32_t c = 0; c < 4; ++c)
            if (mesh.texCoordMask & (1u << c))
                layout.uvStreamCount = static_cast<uint16_t>(c + 1 > layout.uvStreamCount ? c + 1 : layout.uvStreamCount);
        texBytes = 8u * layout.uvStreamCount + (layout.uvStreamCount >= 2 ? 8u : 0u);
        uint32_t at = 0;
        for (int32_t c = 0; c < layout.uvStreamCount; ++c)
        {
            texDimensions[c] = c == 1 ? 4 : 2;
            texOffsetsInBlock[c] = static_cast<int32_t>(at);
            at += texDimensions[c] * 4u;
        }
    }
    offset += texBytes;
    if (layout.hasTangent)
    {
        layout.tangentOffset = static_cast<uint16_t>(offset);
        offset += 16;
    }
    // Added behind all real fields, so a repeated id lengthens the vertex without moving any
    // offset. A second Position adds 12 bytes.
    offset += repeatedFixedBytes;
    layout.vertexStride = static_cast<uint16_t>(offset);

    const auto setChannel = [&](int32_t channel, uint32_t at, uint8_t format, uint8_t dimension) {
        layout.channels.channels[channel] = VertexChannelDesc{0, static_cast<uint8_t>(at), format, dimension};
        layout.channelMask |= 1u << channel;
    };
    if (layout.hasPosition)
        setChannel(kShaderChannelVertex, 0, kVertexFormatFloat32, 3);
    if (layout.hasNormal)
        setChannel(kShaderChannelNormal, layout.normalOffset, kVertexFormatFloat32, 3);
    if (layout.hasColor)
        setChannel(kShaderChannelColor, layout.colorOffset, kVertexFormatUNorm8, 4);
    // A dimension of 0 marks a channel that nothing was packed into, and it stays out of the mask.
    for (int32_t c = 0; c < 4; ++c)
        if (texDimensions[c])
            setChannel(kShaderChannelTexCoord0 + c, layout.blockOffset + static_cast<uint32_t>(texOffsetsInBlock[c]), kVertexFormatFloat32, texDimensions[c]);
    if (layout.hasTangent)
        setChannel(kShaderChannelTangent, layout.tangentOffset, kVertexFormatFloat32, 4);

    // Covers the whole array including the end markers, so lists that differ only behind the first
    // marker hash differently. Built-in layouts use 0 instead of a hash.
    layout.streamListHash = useCustomStreams ? static_cast<int32_t>(XXH32(layout.activeStreams, kParticleStreamListBytes, kStreamListHashSeed)) : 0;
    out = layout;
}
