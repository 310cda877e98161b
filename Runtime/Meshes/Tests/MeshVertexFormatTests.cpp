/*
 * Checks how a mesh vertex format obtains vertex declarations from a graphics device, keeps them
 * for reuse and lets them go with the device. Small fake devices stand in for real ones: they
 * return made-up pointers that identify who made a declaration and on which request, so comparing
 * pointers or counting requests is enough. Further tests cover the layout built for channels the
 * device fills in, and static slots that resolve to shared formats. Some tests change global
 * state, namely the render-thread device, the device capabilities and the format manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Meshes/MeshVertexFormat.h"

namespace
{
// A device whose declarations come from its own cache and die with it, as a real back end's do; each
// device hands out pointers of its own range so a stale one is told apart.
class DeclaringDevice final : public TraceGfxDevice
{
public:
    explicit DeclaringDevice(uintptr_t base) : m_Cache(base) {}
    // Cleared while m_Cache is still whole: a virtual call made from its base class's destructor
    // would no longer reach the overrides in Cache.
    ~DeclaringDevice() override { m_Cache.ClearDeclarations(); }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override { return m_Cache.GetVertexDeclaration(channels); }
    int32_t Created() const { return m_Cache.created; }

private:
    struct Cache final : VertexDeclarationCache
    {
        explicit Cache(uintptr_t b) : base(b) {}
        uintptr_t base;
        int32_t created = 0;
        VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo&) override
        {
            // The count rises first, so a base of 0x10000 gives 0x10010, then 0x10020. These
            // pointers are only compared and must never be dereferenced.
            return reinterpret_cast<VertexDeclaration*>(base + 16 * static_cast<uintptr_t>(++created));
        }
        // Nothing was allocated for a declaration, so there is nothing to free.
        void DestroyVertexDeclaration(VertexDeclaration*) override {}
    };
    Cache m_Cache;
};

TEST(MeshVertexFormatTest, DeclarationsAreAskedAgainOfADeviceMadeAfterTheLastOneWent)
{
    VertexChannelsInfo layout = {};
    // In order: stream, offset, format and dimension, so three components at the start of stream
    // 0.
    layout.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    MeshVertexFormat format(1, layout);
    const uint32_t positions = 1u << kShaderChannelVertex;

    VertexDeclaration* first = nullptr;
    {
        // The scope ends this device before the next one is built. The second may then occupy the
        // same address, so a format that knew devices by address alone could mistake one for the
        // other.
        DeclaringDevice device(0x10000);
        first = format.GetVertexDeclaration(device, positions, nullptr);
        // The repeated request must be answered from what the format kept, so the device has still
        // made only one declaration.
        EXPECT_EQ(format.GetVertexDeclaration(device, positions, nullptr), first);
        EXPECT_EQ(device.Created(), 1);
    }
    DeclaringDevice next(0x20000);
    VertexDeclaration* second = format.GetVertexDeclaration(next, positions, nullptr);
    EXPECT_EQ(next.Created(), 1) << "the format kept the gone device's declaration";
    EXPECT_NE(second, first);
    // Having dropped the old declaration, the format keeps the new device's one in the same way.
    EXPECT_EQ(format.GetVertexDeclaration(next, positions, nullptr), second);
}

// A device that makes its declarations without a cache (as the trace devices do): its going is enough.
TEST(MeshVertexFormatTest, DeclarationsOfAGoneDeviceWithoutACacheAreNotHandedOn)
{
    struct OwnDeclarations final : TraceGfxDevice
    {
        explicit OwnDeclarations(uintptr_t p) : pointer(p) {}
        // Returns one fixed pointer whatever the layout, so the result tells which device was
        // asked, not how often.
        VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(pointer); }
        uintptr_t pointer;
    };
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    MeshVertexFormat format(1, layout);
    const uint32_t positions = 1u << kShaderChannelVertex;
    {
        OwnDeclarations gone(0x10000);
        EXPECT_EQ(format.GetVertexDeclaration(gone, positions, nullptr), reinterpret_cast<VertexDeclaration*>(0x10000));
    }
    OwnDeclarations next(0x20000);
    EXPECT_EQ(format.GetVertexDeclaration(next, positions, nullptr), reinterpret_cast<VertexDeclaration*>(0x20000));
}

// A format whose declarations are made on the render thread takes them from the render-thread device, not
// from the device the draw names; other formats keep to the latter.
TEST(MeshVertexFormatTest, ARenderThreadFormatAsksTheRenderThreadDevice)
{
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    const uint32_t positions = 1u << kShaderChannelVertex;
    DeclaringDevice main(0x10000), renderThread(0x20000);
    // The render-thread device is global and renderThread is a local, so the former pointer is
    // kept and put back before the local is destroyed.
    GfxDevice* before = GetRenderThreadGfxDevicePtr();
    SetRenderThreadGfxDevice(&renderThread);
    // Both formats have the same layout and are later given the same device, so only the third
    // argument can make their answers differ.
    MeshVertexFormat threaded(1, layout, true), direct(2, layout);
    VertexDeclaration* fromThread = threaded.GetVertexDeclaration(main, positions, nullptr);
    VertexDeclaration* fromMain = direct.GetVertexDeclaration(main, positions, nullptr);
    SetRenderThreadGfxDevice(before);
    EXPECT_EQ(renderThread.Created(), 1);
    EXPECT_EQ(main.Created(), 1);
    // The first declaration of a device is its base plus 16, hence 0x20010 here and 0x10010 for
    // the main device.
    EXPECT_EQ(fromThread, reinterpret_cast<VertexDeclaration*>(0x20010));
    EXPECT_EQ(fromMain, reinterpret_cast<VertexDeclaration*>(0x10010));
}
} // namespace

namespace
{
ChannelInfo At(uint8_t stream, uint8_t offset, uint8_t format, uint8_t dimension) { return ChannelInfo{stream, offset, format, dimension}; }

// Compares all bytes, so stream, offset, format and dimension must agree together. An undeclared
// channel is expected to equal a zeroed ChannelInfo.
bool Same(const ChannelInfo& a, const ChannelInfo& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// Channels the device supplies are declared on default streams numbered after the meshes' own, in the
// element layout of the device's default buffers; one that would need a fifth stream stays undeclared.
TEST(MeshVertexFormatTest, MissingChannelsTheDeviceSuppliesAreDeclaredOnDefaultStreams)
{
    VertexChannelsInfo positionsAndUV = {};
    positionsAndUV.channels[kShaderChannelVertex] = At(0, 0, kVertexFormatFloat32, 3);
    positionsAndUV.channels[kShaderChannelTexCoord0] = At(0, 12, kVertexFormatFloat32, 2);
    VertexChannelsInfo positions = {};
    positions.channels[kShaderChannelVertex] = At(0, 0, kVertexFormatFloat32, 3);
    VertexChannelsInfo fourStreams = positions;
    // Texture coordinates take streams 1 to 3 beside the positions on stream 0, which leaves no
    // stream for defaults.
    for (uint8_t s = 1; s < 4; ++s)
        fourStreams.channels[kShaderChannelTexCoord0 + s - 1] = At(s, 0, kVertexFormatFloat32, 2);
    VertexChannelsInfo uvOnly = {};
    uvOnly.channels[kShaderChannelTexCoord1] = At(0, 0, kVertexFormatFloat32, 2);
    // Its only channel sits on its own stream 0. Used as the additional format it comes after the
    // first mesh's stream, so it takes stream 1 and the defaults start at 2.
    MeshVertexFormat secondMesh(9, uvOnly);

    const ChannelInfo none = {};
    // Packed normal and tangent take four bytes each and share a stream, the tangent at offset 4.
    // As floats the normal takes 12 bytes, which moves the tangent to offset 12.
    const ChannelInfo packedNormal = At(1, 0, kVertexFormatColor32, 4), packedTangent = At(1, 4, kVertexFormatColor32, 4);
    const struct
    {
        const char* name;
        const VertexChannelsInfo* layout;
        const MeshVertexFormat* additional;
        // The channels asked for and those the device can supply. A missing channel needs its bit
        // in both: 0x0F with 0x04 gains the colour (bit 2) but not the normal (bit 1), and 0x83
        // with 0x86 leaves the colour out because it was not asked for.
        uint32_t channels, defaults;
        bool floatDefaults;
        ChannelInfo normal, colour, tangent;
    } cases[] = {
        {"normal not supplied, colour is", &positionsAndUV, nullptr, 0x0F, 0x04, false, none, At(1, 0, kVertexFormatColor32, 4), none},
        {"normal and tangent share a stream", &positions, nullptr, 0x87, 0x86, false, packedNormal, At(2, 0, kVertexFormatColor32, 4), packedTangent},
        {"float defaults", &positions, nullptr, 0x83, 0x86, true, At(1, 0, kVertexFormatFloat32, 3), none, At(1, 12, kVertexFormatFloat32, 4)},
        {"after a second mesh's stream", &positions, &secondMesh, 0x13, 0x86, false, At(2, 0, kVertexFormatColor32, 4), none, none},
        {"no fifth stream", &fourStreams, nullptr, 0x03, 0x86, false, none, none, none},
        {"nothing supplied", &positions, nullptr, 0x87, 0, false, none, none, none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshVertexFormat format(1, *c.layout);
        const VertexChannelsInfo declared = format.BuildDeclarationLayout(c.channels, c.additional, c.defaults, c.floatDefaults);
        EXPECT_TRUE(Same(declared.channels[kShaderChannelNormal], c.normal));
        EXPECT_TRUE(Same(declared.channels[kShaderChannelColor], c.colour));
        EXPECT_TRUE(Same(declared.channels[kShaderChannelTangent], c.tangent));
        // Adding defaults must not disturb a channel the mesh itself provides.
        EXPECT_TRUE(Same(declared.channels[kShaderChannelVertex], c.layout->channels[kShaderChannelVertex]));
    }
}

// The lookup drops what neither the format nor the device has before keying its cache, so asking for an
// unsupplied normal costs no second declaration.
TEST(MeshVertexFormatTest, LookupKeysOnTheChannelsTheDeviceCanDeclare)
{
    struct RecordingDevice final : TraceGfxDevice
    {
        VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& channels) override
        {
            asked.push_back(channels);
            // Each request gets a new pointer, so a lookup that wrongly reached the device again
            // would show as a different result.
            return reinterpret_cast<VertexDeclaration*>(0x1000 + 16 * asked.size());
        }
        std::vector<VertexChannelsInfo> asked;
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    const int32_t saved = caps.vertexChannelMask;
    // The device now supplies the colour only (bit 2).
    caps.vertexChannelMask = 0x04;
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = At(0, 0, kVertexFormatFloat32, 3);
    layout.channels[kShaderChannelTexCoord0] = At(0, 12, kVertexFormatFloat32, 2);
    MeshVertexFormat format(1, layout);
    {
        RecordingDevice device;
        VertexDeclaration* all = format.GetVertexDeclaration(device, 0x0F, nullptr);
        // The layout has bits 0 and 3 and the device bit 2, so the normal (bit 1) falls out of
        // 0x0F and leaves 0x0D. Both lookups therefore share one key and the device is asked once.
        EXPECT_EQ(format.GetVertexDeclaration(device, 0x0D, nullptr), all);
        ASSERT_EQ(device.asked.size(), 1u);
        EXPECT_EQ(device.asked[0].channels[kShaderChannelNormal].dimension, 0);
        EXPECT_TRUE(Same(device.asked[0].channels[kShaderChannelColor], At(1, 0, kVertexFormatColor32, 4)));
        EXPECT_NE(format.GetVertexDeclaration(device, 0x0F, nullptr, true), all) << "float defaults are a key of their own";
    }
    caps.vertexChannelMask = saved;
}
} // namespace

namespace
{
// Built from its mask alone during static initialisation; the test resolves it to a format later.
StaticVertexFormat s_StaticSlot(0x0D);
} // namespace

TEST(MeshVertexFormatTest, AStaticSlotResolvesToTheSharedFormatOfItsMaskAndLetsGoAtCleanUp)
{
    ResolveStaticVertexFormats();
    MeshVertexFormat* format = s_StaticSlot.Get();
    ASSERT_NE(format, nullptr);
    // Equal pointers mean that the manager keeps one format per layout and the slot refers to that
    // one instead of owning a copy.
    EXPECT_EQ(format, MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(0x0D)));
    EXPECT_EQ(format->GetChannelMask(), 0x0Du);
    // The formats go: the slot asks again rather than handing out the freed one.
    MeshVertexFormatManagerCleanup();
    MeshVertexFormat* again = s_StaticSlot.Get();
    ASSERT_NE(again, nullptr);
    // Compared with the manager's current format and not with the old pointer, since the freed
    // address may be handed out again.
    EXPECT_EQ(again, MeshVertexFormatManagerGetFormat(VertexChannelLayoutFromMask(0x0D)));
}
