/*
 * Drives the script-side texture classes through the scripting bridge and checks each result twice
 * where it can: on the managed object and on the native one behind it. The fixture sets global
 * graphics capabilities and installs a tracing device, and natives looked up through NativeOf are
 * destroyed before that device is removed. One test swaps in its own device to control what a
 * read-back delivers. The tests cover 2D textures, render textures made directly or taken from the
 * pool, and the descriptor record that scripts share with the engine.
 */
#include <gtest/gtest.h>

#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Textures/Textures.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Objects/Managers/Tests/ScopedPlayerSettings.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/DrawingTraceDevice.h"

using mr::Ref;
using OrvixEngine::Color;

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new BridgeTestEnvironment);

class TextureBindingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The capabilities are global, so whatever ran before is cleared before the values for
        // these tests go in.
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxTextureSize = 4096;
        caps.npotSupport = 2;
        for (int32_t& c : caps.formatCaps)
            c = kFormatCapSample | kFormatCapRender;
        SetGfxDevice(&m_Device);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
    }
    void TearDown() override
    {
        // The natives go first, while m_Device is still installed.
        for (Object* object : m_Made)
            DestroyObjectAndFree(object);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Follows the managed object's cached pointer to its native and enters that in m_Made, which
    // leaves its destruction to TearDown. A native of another type gives null and is not entered.
    // Call it once per object, since a second call would list the same native twice.
    template<class T>
    T* NativeOf(mr::Object* managed)
    {
        T* native = dynamic_object_cast<T>(static_cast<Object*>(ScriptingObjectCachedPtr(managed)));
        if (native)
            m_Made.push_back(native);
        return native;
    }

    DrawingTraceDevice m_Device;
    std::vector<Object*> m_Made;
};

// Covers a texture made from a size alone, its pixel round trip, and three refusals: a new size, a
// negative size, and writing to an unreadable texture.
TEST_F(TextureBindingsTest, ScriptsCreateTexturesAndReadBackTheirPixels)
{
    Ref<OrvixEngine::Texture2D> texture = mr::New<OrvixEngine::Texture2D>(4, 2);
    Texture2D* native = NativeOf<Texture2D>(texture.Get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(texture->get_width(), 4);
    EXPECT_EQ(texture->get_height(), 2);
    // One texel of a width of 4 is 1 / 4 in texture coordinates.
    EXPECT_FLOAT_EQ(texture->get_texelSize().x, 0.25f);
    EXPECT_EQ(native->GetStoredColorSpace(), 1);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x)
            texture->SetPixel(x, y, Color{1, 0, 0, 1});
    texture->Apply();
    // All eight texels are red, so blending neighbours gives red wherever the sample falls.
    const Color read = texture->GetPixelBilinear(0.3f, 0.6f);
    EXPECT_FLOAT_EQ(read.r, 1.0f);
    EXPECT_FLOAT_EQ(read.g, 0.0f);
    texture->set_filterMode(OrvixEngine::FilterMode::Point);
    EXPECT_EQ(native->GetSettings().m_FilterMode, 0);

    // Only render textures take a new size; through the base class a 2D texture refuses it.
    Ref<OrvixEngine::Texture> base = texture;
    // Both setters are called through base class member pointers, the way a script that only holds
    // a Texture reaches them.
    for (auto set : {&OrvixEngine::Texture::set_width, &OrvixEngine::Texture::set_height})
        EXPECT_EQ(RaisedBy([&] { (base.Get()->*set)(8); }).Text(), "System.Exception: A texture's size is fixed when it is made: only a render texture's width and height can be set.");
    EXPECT_EQ(texture->get_width(), 4);

    // Counts native objects, so it would also find one left over after its managed constructor
    // raised.
    const auto liveTextures = [] {
        dynamic_array<Object*> textures(kMemTempAlloc);
        CollectObjectsOfType(TypeOf(Texture2D), textures, false);
        return textures.size();
    };
    // Taken right before the failing call; the 4 x 2 texture made above is part of both counts.
    const size_t before = liveTextures();
    EXPECT_EQ(RaisedBy([] { mr::New<OrvixEngine::Texture2D>(-1, 4); }).Text(),
        "OrvixEngine.OrvixException: Failed to create texture because of invalid parameters.");
    EXPECT_EQ(liveTextures(), before) << "a refused size leaves no texture behind";

    // Comes last, because SetPixel refuses this texture from here on. The name is set to check
    // that the message carries it.
    native->SetReadable(false);
    native->SetName("Locked");
    EXPECT_EQ(RaisedBy([&] { texture->SetPixel(0, 0, Color{0, 0, 1, 1}); }).message,
        "Texture 'Locked' is not readable, the texture memory can not be accessed from scripts. You can make the texture readable in the Texture "
        "Import Settings.");
}

namespace
{
// Read-back rows carry their row number; the device says whether they arrive top-down.
class RowsReadbackDevice : public DrawingTraceDevice
{
public:
    explicit RowsReadbackDevice(bool flipped) { m_ReadbackImagesFlipped = flipped; }
    // Row r of the delivered image gets 10 + r in the first byte of each pixel; the other bytes
    // are left alone. The factor 4 fits only formats of four bytes per pixel, which the test
    // asserts before it reads.
    bool ReadbackImage(ImageReference& image, int32_t, int32_t, int32_t width, int32_t height, int32_t destX, int32_t destY) override
    {
        for (int32_t row = 0; row < height; ++row)
            for (int32_t x = 0; x < width; ++x)
                image.Row(destY + row)[(destX + x) * 4] = static_cast<uint8_t>(10 + row);
        return true;
    }
};
} // namespace

// The three rows arrive as 10, 11, 12. From a bottom-up device they must stay that way, from a
// top-down one the texture must hold 12, 11, 10.
TEST_F(TextureBindingsTest, ScriptReadPixelsFlipsRowsTheDeviceDeliversTopDown)
{
    for (const bool flipped : {false, true})
    {
        SCOPED_TRACE(flipped ? "top-down" : "bottom-up");
        RowsReadbackDevice device(flipped);
        SetGfxDevice(&device);
        Ref<OrvixEngine::Texture2D> texture = mr::New<OrvixEngine::Texture2D>(1, 3);
        Texture2D* native = NativeOf<Texture2D>(texture.Get());
        ASSERT_NE(native, nullptr);
        ASSERT_EQ(TextureFormatBytesPerPixel(native->GetTextureFormat()), 4);
        device.BeginFrame();
        texture->ReadPixels(OrvixEngine::Rect{0, 0, 1, 3}, 0, 0);
        device.EndFrame();
        // With one four-byte texel per row, offsets 0, 4 and 8 are the marked bytes of rows 0, 1
        // and 2. The middle row is 11 either way.
        const uint8_t* pixels = native->GetTextureData()->GetData();
        EXPECT_EQ(pixels[0], flipped ? 12 : 10);
        EXPECT_EQ(pixels[4], 11);
        EXPECT_EQ(pixels[8], flipped ? 10 : 12);
        // The texture is destroyed while its own device is installed, and m_Made is emptied so
        // that TearDown does not destroy it again. m_Device goes back in before the local device
        // leaves scope.
        DestroyObjectAndFree(native);
        m_Made.clear();
        SetGfxDevice(&m_Device);
    }
}

TEST_F(TextureBindingsTest, RenderTexturesFromScriptsAndFromThePool)
{
    Ref<OrvixEngine::RenderTexture> target = mr::New<OrvixEngine::RenderTexture>(64, 32, 24);
    RenderTexture* native = NativeOf<RenderTexture>(target.Get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(target->get_width(), 64);
    EXPECT_EQ(native->GetHeight(), 32);
    Ref<OrvixEngine::Texture> base = target;
    // The setter a 2D texture refuses works on a render texture through the same base class.
    base->set_height(48);
    EXPECT_EQ(native->GetHeight(), 48);
    base->set_height(32);
    EXPECT_EQ(native->GetDesc().depthFormat, kDepthFormat24Stencil);
    EXPECT_NE(native->GetFlags() & kRTFlagCreatedOnDemand, 0u);
    // Maps depth bits to a format, with a negative count meaning no depth. 24 stands last, so the
    // target is created below with depth and stencil.
    for (const auto& c : {std::pair<int32_t, int32_t>{16, kDepthFormat16}, {-5, kDepthFormatNone}, {24, kDepthFormat24Stencil}})
    {
        target->set_depth(c.first);
        EXPECT_EQ(native->GetDesc().depthFormat, c.second) << c.first;
    }
    EXPECT_FALSE(target->IsCreated());
    ASSERT_TRUE(target->Create());
    EXPECT_TRUE(target->IsCreated());
    // Set from the script side and checked on the native side, then cleared again so that the
    // target is no longer active when it is released.
    OrvixEngine::RenderTexture::set_active(target);
    EXPECT_EQ(RenderTextureGetActive(0), native);
    OrvixEngine::RenderTexture::set_active(nullptr);
    EXPECT_EQ(RenderTextureGetActive(0), nullptr);
    target->Release();
    EXPECT_FALSE(target->IsCreated());

    Ref<OrvixEngine::RenderTexture> temporary = OrvixEngine::RenderTexture::GetTemporary(32, 32);
    ASSERT_TRUE(temporary);
    // Read straight from the cached pointer and not through NativeOf, so m_Made does not list it
    // and TearDown leaves it to the pool.
    RenderTexture* pooled = static_cast<RenderTexture*>(ScriptingObjectCachedPtr(temporary.Get()));
    ASSERT_NE(pooled, nullptr);
    EXPECT_NE(pooled->GetFlags() & kRTFlagCreatedOnDemand, 0u);
    OrvixEngine::RenderTexture::ReleaseTemporary(temporary);
}

TEST_F(TextureBindingsTest, RenderTexturesReadAndWriteInTheColourSpaceTheyAreAskedFor)
{
    using OrvixEngine::RenderTextureFormat;
    ScopedPlayerSettings settings;
    for (const int32_t space : {0, 1})
    {
        settings->m_ActiveColorSpace = space;
        Ref<OrvixEngine::RenderTexture> target = mr::New<OrvixEngine::RenderTexture>(8, 8, 0);
        RenderTexture* native = NativeOf<RenderTexture>(target.Get());
        ASSERT_NE(native, nullptr);
        // Without a read-write argument the constructor follows the active colour space: the flag
        // is set in space 1 and absent in space 0.
        EXPECT_EQ((native->GetFlags() & kRTFlagSRGB) != 0, space == 1) << space;
    }

    // In linear rendering the pool keeps what the script asked for: only the linear mode reads without sRGB.
    settings->m_ActiveColorSpace = 1;
    using OrvixEngine::RenderTextureReadWrite;
    for (const auto mode : {RenderTextureReadWrite::Default, RenderTextureReadWrite::Linear, RenderTextureReadWrite::sRGB})
    {
        Ref<OrvixEngine::RenderTexture> target = OrvixEngine::RenderTexture::GetTemporary(16, 16, 0, RenderTextureFormat::ARGB32, mode, 4);
        ASSERT_TRUE(target);
        const RenderTexture* pooled = static_cast<RenderTexture*>(ScriptingObjectCachedPtr(target.Get()));
        // Default behaves like sRGB here, so two of the three modes must carry the flag.
        EXPECT_EQ((pooled->GetFlags() & kRTFlagSRGB) != 0, mode != RenderTextureReadWrite::Linear) << static_cast<int32_t>(mode);
        EXPECT_NE(pooled->GetFlags() & kRTFlagCreatedOnDemand, 0u);
        EXPECT_EQ(pooled->GetDesc().antiAliasing, 4);
        OrvixEngine::RenderTexture::ReleaseTemporary(target);
    }

    // The four-argument form: read-write default, no anti-aliasing.
    Ref<OrvixEngine::RenderTexture> temporary = OrvixEngine::RenderTexture::GetTemporary(16, 16, 16, RenderTextureFormat::Default);
    ASSERT_TRUE(temporary);
    const RenderTexture* pooled = static_cast<RenderTexture*>(ScriptingObjectCachedPtr(temporary.Get()));
    EXPECT_EQ(pooled->GetDesc().antiAliasing, 1);
    EXPECT_EQ(pooled->GetDesc().depthFormat, kDepthFormat16);
    OrvixEngine::RenderTexture::ReleaseTemporary(temporary);
}

TEST_F(TextureBindingsTest, TheInternalCallLeavesTheCallersDescriptorAsItWas)
{
    ScopedPlayerSettings settings;
    settings->m_ActiveColorSpace = 0;
    OrvixEngine::RenderTextureDescriptor descriptor;
    descriptor.ctor(24, 24);
    descriptor.set_sRGB(true);
    // Gamma rendering has no sRGB targets: the pool clears the bit, in its own copy of the record.
    Ref<OrvixEngine::RenderTexture> temporary = OrvixEngine::RenderTexture::INTERNAL_CALL_GetTemporary_Internal(descriptor);
    ASSERT_TRUE(temporary);
    // The two checks belong together: the missing flag on the native shows that the bit was
    // cleared, and the bit still set here shows that it was not cleared in the caller's record.
    EXPECT_TRUE(descriptor.get_sRGB());
    EXPECT_EQ(NativeOf<RenderTexture>(temporary.Get())->GetFlags() & kRTFlagSRGB, 0u);
    OrvixEngine::RenderTexture::ReleaseTemporary(temporary);
}

// Checks the record's memory layout first, then the arguments GetTemporary refuses, then the table
// behind the depth property.
TEST_F(TextureBindingsTest, DescriptorsAreCheckedBeforeTheEngineSeesThem)
{
    OrvixEngine::RenderTextureDescriptor d{};
    d.ctor(16, 16);
    EXPECT_EQ(d.flags, 0x82);
    // The engine reads the record as eleven 32-bit signed integers, four bytes apart (offsets count the box's header).
    const mr::Class* descriptorClass = mr::ClassOf<OrvixEngine::RenderTextureDescriptor>::Get();
    // Counting starts at the first field's own offset, so the size of the header drops out of the
    // comparison.
    int32_t offset = descriptorClass->fields.front().offset;
    const int32_t first = offset;
    for (const mr::Field& field : descriptorClass->fields)
    {
        // Static fields such as depthFormatBits take no room in the record and must not advance
        // the expected offset.
        if (field.IsStatic())
            continue;
        EXPECT_EQ(field.offset, offset) << field.name;
        EXPECT_EQ(field.typeClass, mr::ClassOf<int32_t>::Get()) << field.name;
        offset += 4;
    }
    // Eleven fields of four bytes. The loop alone would accept an extra or missing integer at the
    // end; this total does not.
    EXPECT_EQ(offset - first, 44);
    EXPECT_EQ(d.get_depthBufferBits(), 0);
    // 17 is more than 16 bits can hold, so the setter goes up to the 24-bit code.
    d.set_depthBufferBits(17);
    EXPECT_EQ(d.get_depthBufferBits(), 24);
    struct Case
    {
        void (*spoil)(OrvixEngine::RenderTextureDescriptor&);
        const char* parameter;
    };
    const Case cases[] = {
        {[](OrvixEngine::RenderTextureDescriptor& x) { x.width = 0; }, "desc.width"},
        {[](OrvixEngine::RenderTextureDescriptor& x) { x.height = -2; }, "desc.height"},
        {[](OrvixEngine::RenderTextureDescriptor& x) { x.volumeDepth = 0; }, "desc.volumeDepth"},
        {[](OrvixEngine::RenderTextureDescriptor& x) { x.msaaSamples = 3; }, "desc.msaaSamples"},
    };
    for (const Case& c : cases)
    {
        // Each case spoils a fresh copy of the valid descriptor, so exactly one field is wrong and
        // the message has to name that one.
        OrvixEngine::RenderTextureDescriptor bad = d;
        c.spoil(bad);
        const RaisedException raised = RaisedBy([&] { OrvixEngine::RenderTexture::GetTemporary(bad); });
        EXPECT_EQ(raised.type, "System.ArgumentException");
        EXPECT_NE(raised.message.find(c.parameter), std::string::npos) << raised.message;
    }
    // The table has three entries, so code 5 lies outside it and reading the property raises.
    d.depthCode = 5;
    EXPECT_EQ(RaisedBy([&] { d.get_depthBufferBits(); }).type, "System.IndexOutOfRangeException");

    // The codes' bits are a static table of the type, made by its static constructor and read by the property.
    const mr::Field* table = mr::ClassOf<OrvixEngine::RenderTextureDescriptor>::Get()->FindField("depthFormatBits");
    ASSERT_TRUE(table && table->IsStatic());
    d.depthCode = 1;
    EXPECT_EQ(d.get_depthBufferBits(), 16);
    Ref<System::Array<int32_t>> bits = OrvixEngine::RenderTextureDescriptor::depthFormatBits;
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->get_Length(), 3);
    (*bits)[1] = 15;
    // The property returns the changed entry, so it reads the shared array on each call and keeps
    // no copy. The old value is put back afterwards because the array is static and outlives this
    // test.
    EXPECT_EQ(d.get_depthBufferBits(), 15);
    (*bits)[1] = 16;
}
} // namespace
