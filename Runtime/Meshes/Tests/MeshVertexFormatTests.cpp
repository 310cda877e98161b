#include <gtest/gtest.h>

#include <vector>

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
            return reinterpret_cast<VertexDeclaration*>(base + 16 * static_cast<uintptr_t>(++created));
        }
        void DestroyVertexDeclaration(VertexDeclaration*) override {}
    };
    Cache m_Cache;
};

TEST(MeshVertexFormatTest, DeclarationsAreAskedAgainOfADeviceMadeAfterTheLastOneWent)
{
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    MeshVertexFormat format(1, layout);
    const uint32_t positions = 1u << kShaderChannelVertex;

    VertexDeclaration* first = nullptr;
    {
        DeclaringDevice device(0x10000);
        first = format.GetVertexDeclaration(device, positions, nullptr);
        EXPECT_EQ(format.GetVertexDeclaration(device, positions, nullptr), first);
        EXPECT_EQ(device.Created(), 1);
    }
    DeclaringDevice next(0x20000);
    VertexDeclaration* second = format.GetVertexDeclaration(next, positions, nullptr);
    EXPECT_EQ(next.Created(), 1) << "the format kept the gone device's declaration";
    EXPECT_NE(second, first);
    EXPECT_EQ(format.GetVertexDeclaration(next, positions, nullptr), second);
}

// A device that makes its declarations without a cache (as the trace devices do): its going is enough.
TEST(MeshVertexFormatTest, DeclarationsOfAGoneDeviceWithoutACacheAreNotHandedOn)
{
    struct OwnDeclarations final : TraceGfxDevice
    {
        explicit OwnDeclarations(uintptr_t p) : pointer(p) {}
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
} // namespace
