#pragma once
// The vertex block of a mesh: eight attribute channels spread over up to four interleaved streams, each
// channel with its own element format and component count. The channel placement record is the device
// layer's own (VertexChannelDesc), so a layout hands straight to vertex declarations.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

enum VertexFormat : uint8_t
{
    kVertexFormatFloat32 = 0,
    kVertexFormatFloat16 = 1,
    kVertexFormatColor32 = 2,
    kVertexFormatUNorm8 = 3,
    kVertexFormatSNorm8 = 4,
    kVertexFormatUNorm16 = 5,
    kVertexFormatSNorm16 = 6,
    kVertexFormatUInt8 = 7,
    kVertexFormatSInt8 = 8,
    kVertexFormatUInt16 = 9,
    kVertexFormatSInt16 = 10,
    kVertexFormatUInt32 = 11,
    kVertexFormatSInt32 = 12,
    kVertexFormatKinds = 13,
};

enum ShaderChannel : int32_t
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTexCoord2 = 5,
    kShaderChannelTexCoord3 = 6,
    kShaderChannelTangent = 7,
    kShaderChannelCount = 8,
};

enum : uint32_t
{
    kMaxVertexStreams = 4,
    kShaderChannelsAll = 0xFFu,
    kShaderChannelsSkinnable = 0x83u, // positions, normals, tangents
    kShaderChannelsNotSkinnable = 0x7Cu,
    kShaderChannelsTexCoords = 0x78u,
    kVertexDataBlockPadding = 16,
    kVertexDataBlockAlignment = 32,
};

typedef VertexChannelDesc ChannelInfo;
static_assert(sizeof(ChannelInfo) == 4, "a channel record is four bytes");

typedef VertexStreamDesc VertexStreamInfo;
static_assert(sizeof(VertexStreamInfo) == 12, "a stream record is twelve bytes");

// One channel's element: format code and component count (0 = absent).
struct VertexChannelFormat
{
    uint8_t format;
    uint8_t dimension;
};

struct VertexStreamsLayout
{
    uint32_t channelMasks[kMaxVertexStreams];
};
inline constexpr VertexStreamsLayout kVertexStreamsDefault = {{kShaderChannelsAll, 0, 0, 0}};
inline constexpr VertexStreamsLayout kVertexStreamsSkinnedSplit = {{kShaderChannelsSkinnable, kShaderChannelsNotSkinnable, 0, 0}};

// Bytes of one component of the format; 0 for a code outside the table.
uint32_t VertexFormatComponentSize(uint32_t format);
// The eight default elements (positions Float32 x 3 ... tangents Float32 x 4).
const VertexChannelFormat* GetDefaultChannelFormats();
// The channel's word in messages ("vertices", "normals", ...), "unknown" outside 0..7.
const char* GetShaderChannelName(int32_t channel);

// A strided walk over one channel: the value of the first vertex and the step in bytes.
struct StrideIterator
{
    uint8_t* pointer;
    uint32_t stride;
};

class VertexData
{
public:
    explicit VertexData(MemoryLabel label = kMemVertexData);
    VertexData(const VertexData& other);
    ~VertexData();
    VertexData& operator=(const VertexData&) = delete;
    void Swap(VertexData& other);

    // Rebuilds channels, streams, strides and the data size by the layout rule; the data block is not touched.
    void LayoutStreams(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
        const VertexChannelFormat formats[kShaderChannelCount]);
    // The layout change with data: kept channels keep (converted where their format changes) the values of
    // the first min(old, new) vertices, everything else is zero. A vertex count of 0 frees the block.
    void CreateChannels(uint32_t vertexCount, uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
        const VertexChannelFormat formats[kShaderChannelCount]);
    // A one-channel, one-stream layout over storage the record does not own.
    void InitSingleChannel(void* buffer, uint32_t vertexCount, int32_t channel, VertexChannelFormat element);
    // Replaces the block with a zero-filled one of the given size (no allocation for 0).
    void AllocateBlock(uint64_t size);
    void FreeBlock();

    bool HasChannel(int32_t channel) const { return channel >= 0 && channel < kShaderChannelCount && m_Channels.channels[channel].dimension != 0; }
    const ChannelInfo& GetChannel(int32_t channel) const { return m_Channels.channels[channel]; }
    const VertexChannelsInfo& GetChannels() const { return m_Channels; }
    const VertexStreamInfo& GetStream(int32_t stream) const { return m_Streams[stream]; }
    void GetChannelFormats(VertexChannelFormat out[kShaderChannelCount]) const;
    VertexStreamsLayout GetStreamsLayout() const;
    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint32_t GetVertexSize() const { return m_VertexSize; }
    uint64_t GetDataSize() const { return m_DataSize; }
    // The size the layout needs: the end of the last non-empty stream.
    uint64_t GetLayoutSize() const;
    uint8_t* GetData() const { return m_Data; }
    bool IsFloatLayout() const { return m_FloatLayout; }
    uint32_t GetChannelStride(int32_t channel) const { return m_Streams[m_Channels.channels[channel].stream].stride; }
    MemoryLabel GetLabel() const { return m_Label; }
    // A value the record keeps for its owner; swaps exchange it.
    uint32_t GetTag() const { return m_Tag; }
    void SetTag(uint32_t tag) { m_Tag = tag; }

    // {address of the channel's value for firstVertex, stride}; {null, 1} for an absent channel or no data.
    StrideIterator GetChannelIterator(int32_t channel, uint32_t firstVertex = 0) const;
    // {null, 0} unless the channel has exactly that format and at least that many components.
    StrideIterator GetChannelChecked(int32_t channel, uint32_t format, uint32_t minDimension) const;
    // The same check, positioned one past the last vertex.
    StrideIterator GetChannelCheckedEnd(int32_t channel, uint32_t format, uint32_t minDimension) const;

    // Transfer helpers of the stored form: the channel records read from a stored array of 0, 6 or 8
    // entries; false (with the record emptied of channels) for any other count.
    bool SetStoredChannels(const ChannelInfo* stored, uint32_t storedCount);
    // Data read from a file of the other byte order: every component of every channel has its bytes
    // reversed (components the block does not wholly hold are left).
    void SwapComponentBytes();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    void RecomputeFloatLayout();
    bool RequestsCurrentLayout(uint32_t addChannels, uint32_t removeChannels, const VertexStreamsLayout& streams,
        const VertexChannelFormat formats[kShaderChannelCount]) const;
    bool OwnsData() const { return m_OwnsData; }

    VertexChannelsInfo m_Channels;
    VertexStreamInfo m_Streams[kMaxVertexStreams];
    uint32_t m_VertexSize = 0;
    uint8_t* m_Data = nullptr;
    uint32_t m_CurrentChannels = 0;
    uint32_t m_VertexCount = 0;
    uint64_t m_DataSize = 0;
    bool m_FloatLayout = true;
    bool m_OwnsData = true;
    // Channels, streams and data size are what LayoutStreams made of the current channel masks and formats,
    // over a block of that size: the same request then lays out the same again.
    bool m_LaidOut = false;
    uint32_t m_Tag = 0;
    MemoryLabel m_Label;
};

// Converts the channels of mask from one layout and block into another, vertex by vertex; an unsupported
// format pair is reported and leaves that destination channel as it was. False when any pair failed.
bool ConvertVertexChannels(uint32_t vertexCount, uint32_t channelMask, const VertexStreamInfo* sourceStreams, const ChannelInfo* sourceChannels,
    const uint8_t* sourceData, const VertexStreamInfo* destinationStreams, const ChannelInfo* destinationChannels, uint8_t* destinationData);
// A fresh destination, tagged with tag, laid out with the source's streams and elements for the given
// channels and filled from it.
void VertexDataCopyWithChannels(VertexData& destination, const VertexData& source, uint32_t channels, uint32_t tag);
// Per-vertex normals from strided positions and 32-bit triangle indices; zero-length sums stay (0, 0, 0).
// The block as a dynamic batch reads it: this layout's channels and streams, the data and its size, and the
// vertices the caller adds.
DynamicBatchVertexData GetDynamicBatchVertexData(const VertexData& data, uint32_t vertexCount);
void MeshComputeNormals(StrideIterator positions, const uint32_t* indices, uint32_t vertexCount, uint32_t triangleCount, StrideIterator normals);
