#pragma once
// One shared vertex format per distinct channel layout, numbered from 1, with the device declarations
// made for it, keyed by the channels a draw asks for and the id of a second mesh's format.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Meshes/VertexData.h"

class VertexDeclaration;
class GfxDevice;

class MeshVertexFormat
{
public:
    // A format whose declarations are made on the render thread asks the render-thread device for them.
    MeshVertexFormat(uint32_t id, const VertexChannelsInfo& layout, bool renderThreadDevice = false);

    uint32_t GetID() const { return m_ID; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    const VertexChannelsInfo& GetLayout() const { return m_Layout; }
    // 1 + the highest stream of a present channel (1 when none).
    uint32_t GetStreamCount() const;
    // The declared layout for the requested channels; a missing texture coordinate repeats the last
    // present one. A second format's channels go on the streams after this format's and override them.
    // Other missing channels the device supplies (defaultChannels) go on its default streams, numbered
    // after those in the order AddDefaultStreams appends them.
    VertexChannelsInfo BuildDeclarationLayout(uint32_t channels, const MeshVertexFormat* additional, uint32_t defaultChannels = 0,
        bool floatDefaults = false) const;
    // Channels are first reduced to those present, the texture coordinates and the ones the current
    // capabilities say the device supplies. A render-thread format asks the render-thread device instead.
    VertexDeclaration* GetVertexDeclaration(GfxDevice& device, uint32_t channels, const MeshVertexFormat* additional, bool floatDefaults = false);

private:
    struct CachedDeclaration
    {
        uint64_t key;
        VertexDeclaration* declaration;
    };
    uint32_t m_ID;
    uint32_t m_ChannelMask;
    VertexChannelsInfo m_Layout;
    bool m_RenderThreadDevice;
    dynamic_array<CachedDeclaration> m_Declarations{kMemGeometry};
    // The declaration generation the cached pointers belong to: formats outlive devices.
    uint32_t m_DeclarationGeneration = 0;
};

// The device's default-stream kind for a channel: normals and tangents share one (kind 2 holds floats,
// kind 1 packed bytes), every other channel takes kind 0.
int32_t DefaultStreamKind(int32_t channel, bool floatDefaults);

// The shared format of a layout, created when new; formats live until the manager is cleaned up.
MeshVertexFormat* MeshVertexFormatManagerGetFormat(const VertexChannelsInfo& layout);
// The channels of the mask packed in stream 0 with their default elements.
VertexChannelsInfo VertexChannelLayoutFromMask(uint32_t channelMask);
void MeshVertexFormatManagerCleanup();

// A vertex format named by its channel mask from static initialisation on, before any device exists. The
// slots resolve to the shared format of the mask's packed layout once graphics have started (or on first
// use) and let go of it when the formats are cleaned up.
class StaticVertexFormat
{
public:
    explicit StaticVertexFormat(uint32_t channelMask);
    ~StaticVertexFormat();
    StaticVertexFormat(const StaticVertexFormat&) = delete;
    StaticVertexFormat& operator=(const StaticVertexFormat&) = delete;

    uint32_t GetChannelMask() const { return m_ChannelMask; }
    MeshVertexFormat* Get();

private:
    friend void ResolveStaticVertexFormats();
    friend void MeshVertexFormatManagerCleanup();
    uint32_t m_ChannelMask;
    MeshVertexFormat* m_Format = nullptr;
    StaticVertexFormat* m_Next = nullptr;
};
// Every registered slot, in registration order; run after the graphics device has started.
void ResolveStaticVertexFormats();
