/*
 * Maps vertex layouts to shared format objects and turns those into device vertex declarations on
 * demand. Layouts are looked up in one map kept by a runtime-managed object, so equal layouts
 * yield the same format until clean-up. For a set of shader channels and an optional second
 * format, a format merges both layouts, fills gaps with default streams and caches the device's
 * declaration until the declaration generation changes. Static slots link themselves into a list
 * when constructed, are resolved once graphics is initialised, and are reset before the formats
 * are freed.
 */
#include "Runtime/Meshes/MeshVertexFormat.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace
{
struct VertexFormatManager
{
    typedef LabelledAllocator<std::pair<const VertexChannelsInfo, MeshVertexFormat*>, kMemGeometry> NodeAllocator;
    std::map<VertexChannelsInfo, MeshVertexFormat*, VertexChannelLayoutLess, NodeAllocator> formats;
    // Incremented before use, so the first format gets 1. Zero stays free to mean "no additional
    // format" in the declaration key.
    int32_t lastID = 0;

    ~VertexFormatManager() { MeshVertexFormatManagerCleanup(); }
};

// Made by the runtime initialisation and destroyed, with every format, by its clean-up.
RuntimeStatic<VertexFormatManager> s_FormatManager(kMemDefault, "Managers", "MeshVertexFormatManager");
} // namespace

MeshVertexFormat::MeshVertexFormat(uint32_t id, const VertexChannelsInfo& layout, bool renderThreadDevice)
    : m_ID(id), m_ChannelMask(0), m_Layout(layout), m_RenderThreadDevice(renderThreadDevice)
{
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if (layout.channels[c].dimension != 0)
            m_ChannelMask |= 1u << c;
}

// Counts up to the highest stream in use, gaps included: channels in streams 0 and 2 give 3. A
// layout without channels gives 1.
uint32_t MeshVertexFormat::GetStreamCount() const
{
    uint32_t highest = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
        if (m_Layout.channels[c].dimension != 0)
            highest = std::max<uint32_t>(highest, m_Layout.channels[c].stream);
    return highest + 1;
}

// Normal and tangent share one default stream, packed (1) or float (2); all other channels share
// kind 0. The result indexes three-element arrays in AddDefaultStreams and BuildDeclarationLayout,
// which must grow with any new kind.
int32_t DefaultStreamKind(int32_t channel, bool floatDefaults)
{
    if (channel == kShaderChannelNormal || channel == kShaderChannelTangent)
        return floatDefaults ? 2 : 1;
    return 0;
}

namespace
{
// Where a channel sits in its default stream's element (GfxDevice::GetDefaultVertexBuffer's contents).
ChannelInfo DefaultChannel(int32_t channel, uint8_t stream, bool floatDefaults)
{
    // The float element holds the normal in bytes 0 to 11 and the tangent from 12; the packed one
    // puts them at 0 and 4. In kind 0 the colour sits at 0 and every other channel reads the four
    // bytes at 4.
    if (channel == kShaderChannelNormal)
        return floatDefaults ? ChannelInfo{stream, 0, kVertexFormatFloat32, 3} : ChannelInfo{stream, 0, kVertexFormatColor32, 4};
    if (channel == kShaderChannelTangent)
        return floatDefaults ? ChannelInfo{stream, 12, kVertexFormatFloat32, 4} : ChannelInfo{stream, 4, kVertexFormatColor32, 4};
    return ChannelInfo{stream, static_cast<uint8_t>(channel == kShaderChannelColor ? 0 : 4), kVertexFormatColor32, 4};
}
} // namespace

// Picks a source for each requested channel in this order: the additional format, this format, the
// nearest lower texture coordinate present, then a default stream. A channel with none of these
// stays undeclared.
VertexChannelsInfo MeshVertexFormat::BuildDeclarationLayout(uint32_t channels, const MeshVertexFormat* additional, uint32_t defaultChannels,
    bool floatDefaults) const
{
    VertexChannelsInfo extra = {};
    uint32_t nextStream = GetStreamCount();
    if (additional)
    {
        extra = additional->m_Layout;
        // Works on a copy, so the additional format keeps its own numbering. If this format has
        // two streams, the other's stream 0 becomes 2, and with one stream there the defaults
        // start at 3.
        for (ChannelInfo& c : extra.channels)
            if (c.dimension != 0)
                c.stream = static_cast<uint8_t>(c.stream + nextStream);
        nextStream += additional->GetStreamCount();
    }
    int32_t kindStream[3] = {-1, -1, -1};
    VertexChannelsInfo declared = {};
    const ChannelInfo* lastTexCoord = nullptr;
    for (int32_t i = 0; i < kShaderChannelCount && (1u << i) <= channels; ++i)
    {
        const ChannelInfo* candidate = &m_Layout.channels[i];
        if (additional && extra.channels[i].dimension != 0)
            candidate = &extra.channels[i];
        const bool texCoord = i >= kShaderChannelTexCoord0 && i <= kShaderChannelTexCoord3;
        // Remembered before the test for requested channels, so an unrequested coordinate can
        // still stand in. A mesh with only the first texture coordinate serves a request for the
        // second from the first one's data.
        if (texCoord && candidate->dimension != 0)
            lastTexCoord = candidate;
        if ((channels & (1u << i)) == 0)
            continue;
        if (candidate->dimension != 0)
            declared.channels[i] = *candidate;
        else if (texCoord && lastTexCoord)
            declared.channels[i] = *lastTexCoord;
        else if (defaultChannels & (1u << i))
        {
            // The first channel of a kind takes the next stream number and later ones of that kind
            // reuse it.
            int32_t& stream = kindStream[DefaultStreamKind(i, floatDefaults)];
            if (stream < 0)
                stream = static_cast<int32_t>(nextStream++);
            // A draw binds four streams; a default stream past them is not bound, so the channel stays undeclared.
            if (stream < static_cast<int32_t>(kMaxVertexStreams))
                declared.channels[i] = DefaultChannel(i, static_cast<uint8_t>(stream), floatDefaults);
        }
    }
    return declared;
}

VertexDeclaration* MeshVertexFormat::GetVertexDeclaration(GfxDevice& device, uint32_t channels, const MeshVertexFormat* additional, bool floatDefaults)
{
    const uint32_t defaultChannels = static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) & kShaderChannelsAll;
    // Drops channels that nothing can supply, so requests differing only in those share one cache
    // entry. Texture coordinates stay because a lower one may stand in for them.
    channels &= m_ChannelMask | (additional ? additional->m_ChannelMask : 0u) | defaultChannels | kShaderChannelsTexCoords;
    // Channels fill the low bits, the float flag is bit 24 and the additional format's identifier
    // starts at bit 32. Channels 0x3 with float defaults and identifier 5 give 0x501000003.
    const uint64_t key = channels | (floatDefaults ? 1ull << 24 : 0) | (additional ? static_cast<uint64_t>(additional->m_ID) << 32 : 0);
    const uint32_t generation = GetVertexDeclarationGeneration();
    // Cached declarations belong to one generation, so all of them are forgotten once it has moved
    // on.
    if (generation != m_DeclarationGeneration)
    {
        m_Declarations.clear();
        m_DeclarationGeneration = generation;
    }
    // The entries are sorted by key; on a miss, the position found is also where the new one must
    // go to keep this search working.
    CachedDeclaration* found = std::lower_bound(m_Declarations.begin(), m_Declarations.end(), key,
        [](const CachedDeclaration& entry, uint64_t k) { return entry.key < k; });
    if (found != m_Declarations.end() && found->key == key)
        return found->declaration;
    GfxDevice& maker = m_RenderThreadDevice && GetRenderThreadGfxDevicePtr() ? GetRenderThreadGfxDevice() : device;
    VertexDeclaration* declaration = maker.GetVertexDeclaration(BuildDeclarationLayout(channels, additional, defaultChannels, floatDefaults));
    const size_t at = static_cast<size_t>(found - m_Declarations.begin());
    m_Declarations.insert(m_Declarations.begin() + at, CachedDeclaration{key, declaration});
    return declaration;
}

// Returns a borrowed pointer that stays valid until MeshVertexFormatManagerCleanup; callers must
// not delete it.
MeshVertexFormat* MeshVertexFormatManagerGetFormat(const VertexChannelsInfo& layout)
{
    VertexFormatManager& manager = *s_FormatManager;
    auto it = manager.formats.find(layout);
    if (it != manager.formats.end())
        return it->second;
    MeshVertexFormat* format = OrvixNew<MeshVertexFormat>(kMemGeometry, ++manager.lastID, layout);
    manager.formats.emplace(layout, format);
    return format;
}

// Packs the channels of the mask into stream 0 in channel order, using the default formats. A
// channel of three 4-byte components puts the next one 12 bytes further on. Offsets are stored in
// eight bits, so each has to stay below 256.
VertexChannelsInfo VertexChannelLayoutFromMask(uint32_t channelMask)
{
    VertexChannelsInfo layout = {};
    const VertexChannelFormat* defaults = GetDefaultChannelFormats();
    uint32_t offset = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        layout.channels[c] = {0, static_cast<uint8_t>(offset), defaults[c].format, defaults[c].dimension};
        offset += VertexFormatComponentSize(defaults[c].format) * defaults[c].dimension;
    }
    return layout;
}

namespace
{
// Constant-initialised: slots register from static initialisers of any file.
StaticVertexFormat* s_FirstStaticFormat = nullptr;
} // namespace

StaticVertexFormat::StaticVertexFormat(uint32_t channelMask) : m_ChannelMask(channelMask)
{
    // Walking the links themselves rather than the slots lets an empty list and the end of a
    // longer one be handled alike.
    StaticVertexFormat** at = &s_FirstStaticFormat;
    while (*at)
        at = &(*at)->m_Next;
    *at = this;
}

// Unlinks the slot so that later walks for resolving or clean-up do not reach a destroyed object.
StaticVertexFormat::~StaticVertexFormat()
{
    for (StaticVertexFormat** at = &s_FirstStaticFormat; *at; at = &(*at)->m_Next)
        if (*at == this)
        {
            *at = m_Next;
            break;
        }
}

// Resolves on first use and again after a clean-up has reset the slot. The manager must exist when
// it does.
MeshVertexFormat* StaticVertexFormat::Get()
{
    if (!m_Format)
        m_Format = MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(m_ChannelMask));
    return m_Format;
}

void ResolveStaticVertexFormats()
{
    for (StaticVertexFormat* slot = s_FirstStaticFormat; slot; slot = slot->m_Next)
        slot->Get();
}

void MeshVertexFormatManagerCleanup()
{
    // Slots are reset first, even when no manager exists, so none keeps a pointer to a format
    // freed below.
    for (StaticVertexFormat* slot = s_FirstStaticFormat; slot; slot = slot->m_Next)
        slot->m_Format = nullptr;
    // Only a manager that exists has formats to free.
    if (s_FormatManager.IsNull())
        return;
    VertexFormatManager& manager = *s_FormatManager;
    for (auto& entry : manager.formats)
        OrvixDelete(entry.second, kMemGeometry);
    manager.formats.clear();
    // Identifiers may restart because the caches whose keys contain old ones were deleted with
    // their formats.
    manager.lastID = 0;
}

namespace
{
void ResolveAfterGraphics() { ResolveStaticVertexFormats(); }
void InitializeFormats(void*)
{
    EngineCallbackList& list = GetEngineCallbacks().afterEngineInitGraphics;
    // Keeps a repeated initialisation from registering the callback twice.
    if (!list.IsRegistered(&ResolveAfterGraphics))
        list.Register(&ResolveAfterGraphics);
}
RuntimeInitializeAndCleanupRegistrar s_FormatsRegistrar(&InitializeFormats, nullptr);
} // namespace
