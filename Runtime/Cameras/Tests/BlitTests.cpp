#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

namespace
{
class BlitDevice : public DrawingTraceDevice
{
public:
    bool HasActiveRandomWriteTarget() override { return randomWrites; }
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        boundSetup = setup;
        DrawingTraceDevice::SetRenderTargetsImpl(setup);
    }
    RenderSurfaceHandle GetActiveRenderColorSurface(int32_t index) override
    {
        return index == 0 && boundColor ? boundColor : DrawingTraceDevice::GetActiveRenderColorSurface(index);
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        ++bufferWrites;
        void* memory = DrawingTraceDevice::BeginBufferWrite(buffer, offset, size);
        return refuseWrites ? nullptr : memory;
    }
    bool randomWrites = false;
    bool refuseWrites = false; // the dynamic vertex buffer has no room
    RenderSurfaceHandle boundColor = nullptr; // answers for the bound colour target when set
    int32_t bufferWrites = 0;
    RenderTargetSetup boundSetup = {}; // the last binding
};

class BlitTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        m_Blit.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Blit);
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
        m_Shader = MakeShader(shadertest::MakeForm("BlitTwoPasses", {{shadertest::PassSpec(), shadertest::PassSpec()}}));
        m_Material = Track(MaterialCreate(m_Shader, 61));
    }

    RenderTexture& Target(int32_t vrUsage, int32_t slices, int32_t colorFormat = 0)
    {
        RenderTexture* t = Track(ObjectProduce<RenderTexture>());
        t->Reset();
        RenderTextureDesc d;
        d.width = d.height = 4;
        d.dimension = slices > 1 ? 5 : 2;
        d.volumeDepth = slices;
        d.vrUsage = vrUsage;
        d.depthFormat = kDepthFormatNone;
        d.colorFormat = colorFormat;
        t->SetDesc(d);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return *t;
    }

    static size_t Count(const std::string& log, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }

    BlitDevice m_Blit;
    Shader* m_Shader = nullptr;
    Material* m_Material = nullptr;
};
} // namespace

// A two-eye VR destination draws both eyes in one go: double-wide draws every pass once per eye with that
// eye, an instanced array target draws once; the device's mode and the caller's keywords
// come back afterwards.
TEST_F(BlitTest, ATwoEyeDestinationDrawsWithSinglePassStereoAndPutsTheStateBack)
{
    const struct
    {
        const char* name;
        int32_t vrUsage, slices, mode;
        size_t draws;
    } cases[] = {
        {"plain", 0, 1, 0, 2},
        {"double-wide", 2, 1, 1, 4},
        {"instanced", 2, 2, 2, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& source = Target(0, 1);
        RenderTexture& destination = Target(c.vrUsage, c.slices);
        ShaderPassContext context;
        m_Blit.SetSinglePassStereo(0);
        m_Blit.ClearLog();
        GraphicsBlitWithMaterial(context, &source, &destination, 0, *m_Material, -1, kBlitSetRenderTarget, -1, Vector2f(1, 1), Vector2f(0, 0));
        const std::string& log = m_Blit.GetLog();
        EXPECT_EQ(Count(log, "DrawBuffers"), c.draws) << log;
        if (c.mode != 0)
        {
            EXPECT_NE(log.find("SetSinglePassStereo(" + std::to_string(c.mode) + ")"), std::string::npos) << log;
            EXPECT_EQ(m_Blit.GetSinglePassStereo(), 0);
        }
        EXPECT_TRUE(context.keywords.IsEmpty());
    }
}

// Random-write targets and a multisampled bound target (a texture or the back buffer) need the
// destination bound even when the caller did not ask for it.
TEST_F(BlitTest, BoundRandomWriteTargetsAndMultisampledTargetsBindTheDestination)
{
    BlitDevice& device = m_Blit;
    RenderSurfaceBase backBuffer = {};
    backBuffer.colorSurface = 1;
    backBuffer.backBuffer = 1;
    const struct
    {
        const char* name;
        bool randomWrites;
        int32_t backBufferSamples; // 0: the trace's own bound target
        bool binds;
    } cases[] = {
        {"nothing asks", false, 0, false},
        {"random writes", true, 0, true},
        {"plain back buffer", false, 1, false},
        {"multisampled back buffer", false, 4, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& source = Target(0, 1);
        RenderTexture& destination = Target(0, 1);
        device.randomWrites = c.randomWrites;
        backBuffer.samples = c.backBufferSamples;
        device.boundColor = c.backBufferSamples > 0 ? &backBuffer : nullptr;
        device.ClearLog();
        GraphicsBlitWithMaterial(GetDefaultPassContext(), &source, &destination, 0, *m_Material, 0, 0, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(device.GetLog().find("SetRenderTargetsImpl") != std::string::npos, c.binds) << device.GetLog();
    }
    device.boundColor = nullptr;
    device.randomWrites = false;
}

// Shut-down forgets the cached blit materials, so an engine started again makes its own instead of taking
// whatever object later holds a remembered identity.
TEST_F(BlitTest, ShutDownForgetsTheBlitMaterials)
{
    MakeShader(shadertest::MakeForm("Hidden/BlitCopy", {{shadertest::PassSpec()}}));
    Material* first = Track(GetBlitMaterial(0));
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(GetBlitMaterial(0), first);
    const RuntimeInitializeRegistry& registry = GetRuntimeInitializeRegistry();
    bool hooked = false;
    for (int32_t i = 0; i < registry.GetCount(); ++i)
        if (registry.GetEntry(i).cleanup == &ForgetBlitMaterials)
        {
            registry.GetEntry(i).cleanup(registry.GetEntry(i).userData);
            hooked = true;
        }
    ASSERT_TRUE(hooked);
    Material* again = Track(GetBlitMaterial(0));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
}

// Every pass draws the one quad the blit wrote: two passes write no more vertices than one.
TEST_F(BlitTest, EveryPassDrawsTheSameQuad)
{
    RenderTexture& source = Target(0, 1);
    RenderTexture& destination = Target(0, 1);
    int32_t writes[2] = {};
    for (int32_t pass : {0, -1})
    {
        m_Blit.ClearLog();
        m_Blit.bufferWrites = 0;
        GraphicsBlitWithMaterial(GetDefaultPassContext(), &source, &destination, 0, *m_Material, pass, kBlitSetRenderTarget, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(Count(m_Blit.GetLog(), "DrawBuffers"), pass == -1 ? 2u : 1u) << m_Blit.GetLog();
        writes[pass == -1] = m_Blit.bufferWrites;
    }
    EXPECT_GT(writes[0], 0);
    EXPECT_EQ(writes[1], writes[0]);
}

// Pass -1 draws every pass, a valid pass draws alone, and a pass outside the shader is refused with the
// message before any device state is touched.
TEST_F(BlitTest, APassOutsideTheShaderIsRefused)
{
    m_Material->SetName("Two");
    const struct
    {
        int32_t pass;
        size_t draws;
    } cases[] = {{-1, 2}, {1, 1}, {2, 0}, {-2, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pass);
        RenderTexture& source = Target(0, 1);
        RenderTexture& destination = Target(0, 1);
        m_Blit.ClearLog();
        LogCapture log;
        GraphicsBlitWithMaterial(GetDefaultPassContext(), &source, &destination, 0, *m_Material, c.pass, kBlitSetRenderTarget, -1, Vector2f(1, 1), Vector2f(0, 0));
        EXPECT_EQ(Count(m_Blit.GetLog(), "DrawBuffers"), c.draws) << m_Blit.GetLog();
        const bool refused = c.draws == 0;
        EXPECT_EQ(log.Has("Invalid pass number (" + std::to_string(c.pass) + ") for Graphics.Blit (Material \"Two\" with 2 passes)"), refused);
        if (refused)
        {
            EXPECT_EQ(m_Blit.GetLog().find("Set"), std::string::npos) << m_Blit.GetLog();
        }
    }
}

// A depth-format source is copied through "Hidden/BlitCopyDepth" (two passes here), any other through
// "Hidden/BlitCopy" (one).
TEST_F(BlitTest, ADepthSourceCopiesThroughTheDepthBlit)
{
    MakeShader(shadertest::MakeForm("Hidden/BlitCopy", {{shadertest::PassSpec()}}));
    MakeShader(shadertest::MakeForm("Hidden/BlitCopyDepth", {{shadertest::PassSpec(), shadertest::PassSpec()}}));
    Track(GetBlitMaterial(0));
    Track(GetBlitMaterial(2));
    for (int32_t format : {0, static_cast<int32_t>(kRTFormatDepth)})
    {
        SCOPED_TRACE(format);
        RenderTexture& source = Target(0, 1, format);
        RenderTexture& destination = Target(0, 1);
        m_Blit.ClearLog();
        GraphicsBlit(GetDefaultPassContext(), &source, &destination, 0, Vector2f(1, 1), Vector2f(0, 0), false);
        EXPECT_EQ(Count(m_Blit.GetLog(), "DrawBuffers"), format == 0 ? 1u : 2u) << m_Blit.GetLog();
    }
    ForgetBlitMaterials();
}

// Effect temporaries take the camera's intermediate format: in high range the tier's packed float format
// for HDR mode 2 when the device has it, else half floats; otherwise the ten-bit format when the device has
// it, else the default one. A tier without HDR, or no settings, is low range.
TEST_F(BlitTest, TemporariesTakeTheCamerasIntermediateFormat)
{
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    uint8_t* support = GetGraphicsCaps().renderTextureFormatSupport;
    const uint8_t saved[3] = {support[kRTFormatRGBA16SFloat], support[kRTFormatRGB111110Float], support[kRTFormatARGB2101010]};
    const int32_t ldr = GetDefaultRenderTextureFormat();
    const struct
    {
        bool settings, hdr, useHDR;
        int32_t mode;
        uint8_t half, packed, tenBit;
        int32_t format;
    } cases[] = {
        {true, true, true, 1, 1, 1, 1, kRTFormatRGBA16SFloat},
        {true, true, true, 2, 1, 1, 1, kRTFormatRGB111110Float},
        {true, true, true, 2, 1, 0, 1, kRTFormatRGBA16SFloat},
        {true, true, true, 2, 0, 0, 1, kRTFormatARGB2101010},
        {true, true, true, 2, 0, 0, 0, ldr},
        {true, true, false, 2, 1, 1, 1, kRTFormatARGB2101010},
        {true, false, true, 1, 1, 1, 0, ldr},
        {false, true, true, 1, 1, 1, 1, kRTFormatARGB2101010},
    };
    RenderTexture& like = Target(0, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(&c - cases);
        SetGameManager(kGraphicsSettingsSlot, c.settings ? graphics : nullptr);
        TierGraphicsSettings& tier = graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier);
        tier.useHDR = c.useHDR;
        tier.hdrMode = c.mode;
        support[kRTFormatRGBA16SFloat] = c.half;
        support[kRTFormatRGB111110Float] = c.packed;
        support[kRTFormatARGB2101010] = c.tenBit;
        RenderTexture* temp = GetImageEffectTempLike(like, c.hdr);
        ASSERT_NE(temp, nullptr);
        EXPECT_EQ(temp->GetColorFormat(), c.format);
        EXPECT_STREQ(temp->GetName(), "ImageEffects Temp");
        GetTemporaryRenderTexturePool().Release(temp);
    }

    // Mode 1 keeps an OpenGL ES 2 device in low range; flags bit 0 refuses the ten-bit format.
    SetGameManager(kGraphicsSettingsSlot, graphics);
    TierGraphicsSettings& tier = graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier);
    tier.useHDR = true;
    tier.hdrMode = 1;
    support[kRTFormatRGBA16SFloat] = support[kRTFormatARGB2101010] = 1;
    EXPECT_EQ(CameraGetIntermediateColorFormat(true, 1, 0), kRTFormatRGBA16SFloat);
    m_Blit.SetRenderer(kGfxRendererOpenGLES2);
    EXPECT_EQ(CameraGetIntermediateColorFormat(true, 1, 0), kRTFormatARGB2101010);
    EXPECT_EQ(CameraGetIntermediateColorFormat(true, 0, 0), kRTFormatRGBA16SFloat);
    EXPECT_EQ(CameraGetIntermediateColorFormat(true, 1, 1), kRTFormatDefault);
    EXPECT_EQ(CameraGetIntermediateColorFormat(false, 0, 1), kRTFormatDefault);
    m_Blit.SetRenderer(kGfxRendererOpenGLES3);

    SetGameManager(kGraphicsSettingsSlot, nullptr);
    support[kRTFormatRGBA16SFloat] = saved[0];
    support[kRTFormatRGB111110Float] = saved[1];
    support[kRTFormatARGB2101010] = saved[2];
    GetTemporaryRenderTexturePool().ReleaseAll();
    DestroyObjectAndFree(graphics);
}

// The source reaches _MainTex as the texture it is: an array eye texture keeps its dimension and VR usage,
// an encoded texture its HDR decoding, beside its identifier and texel size.
TEST_F(BlitTest, TheSourceBindsWithItsDimensionUsageAndDecoding)
{
    const struct
    {
        const char* name;
        int32_t vrUsage, slices, lightmapFormat;
        Vector4f hdr;
    } cases[] = {
        {"plain", 0, 1, 0, Vector4f(1, 1, 0, 0)},
        {"eye array", 2, 2, 0, Vector4f(1, 1, 0, 0)},
        {"double low range", 0, 1, 1, Vector4f(2, 1, 0, 0)},
        {"multiplier", 0, 1, 2, Vector4f(5, 1, 0, 1)},
    };
    const RenderPropertyNames& names = GetRenderPropertyNames();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& source = Target(c.vrUsage, c.slices);
        source.SetLightmapFormat(c.lightmapFormat);
        ShaderPropertySheet sheet(kMemTempAlloc);
        BlitBindSource(sheet, source);
        const int32_t texture = sheet.Find(names.mainTex, kShaderPropTexture);
        ASSERT_GE(texture, 0);
        const SheetTexture& bound = sheet.GetTexture(texture);
        EXPECT_EQ(bound.textureID, static_cast<int32_t>(source.GetTextureID()));
        EXPECT_EQ(bound.dimension, c.slices > 1 ? 5 : 2);
        EXPECT_EQ(bound.bindValue, c.vrUsage);
        const int32_t hdr = sheet.Find(names.mainTexHDR, kShaderPropVector);
        const int32_t texel = sheet.Find(names.mainTexTexelSize, kShaderPropVector);
        ASSERT_GE(hdr, 0);
        ASSERT_GE(texel, 0);
        const Vector4f decode = sheet.GetVector(hdr);
        EXPECT_EQ(decode.x, c.hdr.x);
        EXPECT_EQ(decode.y, c.hdr.y);
        EXPECT_EQ(decode.z, c.hdr.z);
        EXPECT_EQ(decode.w, c.hdr.w);
        EXPECT_EQ(sheet.GetVector(texel).z, 4.0f);
        EXPECT_EQ(sheet.GetVector(texel).w, 4.0f);
    }
}

// The blit and flare texture names are made at start-up; after the runtime's clean-up the names come from the new registry, not the old one's
// identifiers.
TEST(RenderPropertyNames, MadeAtStartUpAndAgainAfterTheCleanUp)
{
    const char* const texts[9] = {"_FlareTexture", "_MainTex", "_MainTex_ST", "_MainTex_TexelSize", "_MainTex_HDR", "_CameraDepthTexture_ST",
        "_CameraDepthNormalsTexture_ST", "_LastCameraDepthTexture_ST", "_LastCameraDepthNormalsTexture_ST"};
    auto held = [] {
        const RenderPropertyNames& n = GetRenderPropertyNames();
        return std::vector<ShaderPropertyName>{n.flareTexture, n.mainTex, n.mainTexST, n.mainTexTexelSize, n.mainTexHDR, n.eyeScaleOffsets[0],
            n.eyeScaleOffsets[1], n.eyeScaleOffsets[2], n.eyeScaleOffsets[3]};
    };
    // Looked up without being made: each name is there before anything draws.
    const std::vector<ShaderPropertyName> names = held();
    for (int32_t i = 0; i < 9; ++i)
    {
        ShaderPropertyName found = kShaderPropertyNameUnset;
        ShaderPropertyNameFindByHash(found, ShaderPropertyNameHash(texts[i]));
        EXPECT_EQ(found, names[i]) << texts[i];
        EXPECT_STREQ(ShaderPropertyNameGetName(names[i]), texts[i]);
    }

    EXPECT_EXIT(
        {
            ExecuteRuntimeCleanups();
            std::string seen;
            for (ShaderPropertyName name : held())
                seen += std::string(ShaderPropertyNameGetName(name)) + " ";
            fprintf(stderr, "%s\n", seen.c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "_FlareTexture _MainTex _MainTex_ST _MainTex_TexelSize _MainTex_HDR _CameraDepthTexture_ST _CameraDepthNormalsTexture_ST "
        "_LastCameraDepthTexture_ST _LastCameraDepthNormalsTexture_ST");
}

// The blit's own values fit the room its sheet is made with: binding the source and its companions costs
// no allocation beyond those of a blit that binds none.
TEST_F(BlitTest, TheBlitsValuesFitItsSheet)
{
    RenderTexture& source = Target(0, 1);
    RenderTexture& destination = Target(0, 1);
    SharedMaterialData* data = MaterialGetSharedData(*m_Material);
    ASSERT_NE(data, nullptr);
    uint64_t allocations[2] = {};
    for (uint32_t flags : {uint32_t{kBlitSetRenderTarget}, uint32_t{kBlitSetRenderTarget | kBlitSetMainTexture}})
    {
        const uint64_t before = GetThreadTempAllocationCount();
        GraphicsBlitPasses(GetDefaultPassContext(), &source, &destination, 0, *data, "", m_Shader, 0, flags, Vector2f(1, 1), Vector2f(0, 0));
        allocations[(flags & kBlitSetMainTexture) != 0] = GetThreadTempAllocationCount() - before;
    }
    data->Release();
    EXPECT_GT(allocations[0], 0u);
    EXPECT_EQ(allocations[1], allocations[0]);
}

// The chain's temporaries stay high range until an effect says it leaves it; the last effect's mark is not
// consulted. Only a chain whose last effect would read its own destination renders into a temporary that
// is then copied back.
TEST_F(BlitTest, TheChainCarriesHighRangeUntilAnEffectLeavesIt)
{
    MakeShader(shadertest::MakeForm("Hidden/BlitCopy", {{shadertest::PassSpec()}}));
    GraphicsSettings* graphics = ObjectProduce<GraphicsSettings>();
    graphics->Reset();
    SetGameManager(kGraphicsSettingsSlot, graphics);
    TierGraphicsSettings& tier = graphics->GetTierSettingsForWrite(GetGraphicsCaps().graphicsTier);
    tier.useHDR = true;
    tier.hdrMode = 1;
    uint8_t* support = GetGraphicsCaps().renderTextureFormatSupport;
    const uint8_t saved[2] = {support[kRTFormatRGBA16SFloat], support[kRTFormatARGB2101010]};
    support[kRTFormatRGBA16SFloat] = 1;
    support[kRTFormatARGB2101010] = 0;

    struct Call
    {
        RenderTexture* source;
        RenderTexture* destination;
    };
    static std::vector<Call> calls;
    const ImageFilterCallback record = [](Component*, RenderTexture* source, RenderTexture* destination) {
        calls.push_back({source, destination});
    };
    const int32_t ldr = GetDefaultRenderTextureFormat();
    const int32_t hdr = kRTFormatRGBA16SFloat;
    constexpr int32_t kDestination = -1; // the effect writes the chain's destination itself
    const struct
    {
        const char* name;
        bool inPlace;
        std::vector<bool> toLDR;
        std::vector<int32_t> written; // per effect: the temporary's format, or kDestination
        size_t copies;
    } cases[] = {
        {"first leaves high range", false, {true, false}, {ldr, kDestination}, 0},
        {"high range through the middle", false, {false, true, false}, {hdr, ldr, kDestination}, 0},
        {"in place, one marked effect", true, {true}, {hdr}, 1},
        {"in place, two effects", true, {false, false}, {hdr, kDestination}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& source = Target(0, 1, hdr);
        RenderTexture& destination = c.inPlace ? source : Target(0, 1);
        ImageFilterList list;
        for (bool toLDR : c.toLDR)
            list.push_back({nullptr, record, toLDR, false});
        calls.clear();
        m_Blit.ClearLog();
        ImageFiltersRun(GetDefaultPassContext(), &source, &destination, list);
        ASSERT_EQ(calls.size(), c.written.size());
        for (size_t i = 0; i < calls.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(calls[i].source, i == 0 ? &source : calls[i - 1].destination);
            if (c.written[i] == kDestination)
            {
                EXPECT_EQ(calls[i].destination, &destination);
                continue;
            }
            ASSERT_NE(calls[i].destination, &destination);
            EXPECT_STREQ(calls[i].destination->GetName(), "ImageEffects Temp");
            EXPECT_EQ(calls[i].destination->GetColorFormat(), c.written[i]);
        }
        // The effects here draw nothing of their own: every draw is a copy into the destination.
        EXPECT_EQ(Count(m_Blit.GetLog(), "DrawBuffers"), c.copies) << m_Blit.GetLog();
    }
    calls.clear();
    ForgetBlitMaterials();
    GetTemporaryRenderTexturePool().ReleaseAll();
    support[kRTFormatRGBA16SFloat] = saved[0];
    support[kRTFormatARGB2101010] = saved[1];
    SetGameManager(kGraphicsSettingsSlot, nullptr);
    DestroyObjectAndFree(graphics);
}

// A blit without a source grabs what is bound into the destination: the current camera's pixels, or the
// whole destination when no camera renders; a blit from nothing into nothing does nothing.
TEST_F(BlitTest, ABlitWithoutASourceGrabsTheCurrentCamerasPixels)
{
    const ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    RenderTexture& destination = Target(0, 1);
    destination.SetWidth(16);
    destination.SetHeight(8);
    const struct
    {
        const char* name;
        Camera* current;
        Rectf viewport;
        const char* grab;
    } cases[] = {
        {"no camera", nullptr, Rectf(0, 0, 1, 1), "0, 0, 16, 8)"},
        {"inside", &camera, Rectf(0.125f, 0.0625f, 0.0625f, 0.0625f), "8, 4, 4, 4)"},
        {"left of it", &camera, Rectf(-0.125f, 0.0f, 0.25f, 0.0625f), "0, 0, 8, 4)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        camera.SetNormalizedViewportRect(c.viewport);
        GetRenderManager().SetCurrentCamera(c.current);
        m_Blit.ClearLog();
        GraphicsBlit(GetDefaultPassContext(), nullptr, &destination, 0, Vector2f(1, 1), Vector2f(0, 0), false);
        const std::string& log = m_Blit.GetLog();
        EXPECT_EQ(Count(log, "GrabIntoRenderTexture"), 1u) << log;
        EXPECT_NE(log.find(c.grab), std::string::npos) << log;
        EXPECT_EQ(Count(log, "DrawBuffers"), 0u) << log;
    }
    GetRenderManager().SetCurrentCamera(nullptr);
    m_Blit.ClearLog();
    GraphicsBlit(GetDefaultPassContext(), nullptr, nullptr, 0, Vector2f(1, 1), Vector2f(0, 0), false);
    EXPECT_EQ(m_Blit.GetLog(), "");
    DestroyGameObjectHierarchy(*go);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// Without room for the quad in the dynamic vertex buffer no pass is applied, so the shader and render
// states stay as the blit found them; the saved switches and matrices still come back.
TEST_F(BlitTest, WithoutRoomForTheQuadNoPassIsApplied)
{
    RenderTexture& source = Target(0, 1);
    RenderTexture& destination = Target(0, 1);
    for (bool room : {true, false})
    {
        SCOPED_TRACE(room);
        m_Blit.refuseWrites = !room;
        m_Blit.ClearLog();
        GraphicsBlitWithMaterial(GetDefaultPassContext(), &source, &destination, 0, *m_Material, -1, kBlitSetRenderTarget, -1, Vector2f(1, 1), Vector2f(0, 0));
        const std::string& log = m_Blit.GetLog();
        EXPECT_EQ(Count(log, "SetShaders"), room ? 2u : 0u) << log;
        EXPECT_EQ(Count(log, "DrawBuffers"), room ? 2u : 0u) << log;
        EXPECT_EQ(Count(log, "SetWireframe("), 2u) << log;
        EXPECT_EQ(Count(log, "SetProjectionMatrix("), 2u) << log;
    }
    m_Blit.refuseWrites = false;
}

// The chain lets go of a target's colour, then has the device forget what it knew of the depth surface,
// then lets go of the depth.
TEST_F(BlitTest, TheChainLetsTheDepthGoAfterTheColour)
{
    RenderTexture& source = Target(0, 1);
    RenderTexture& destination = Target(0, 1);
    ASSERT_TRUE(destination.Create());
    ImageFilterList list;
    list.push_back({nullptr, [](Component*, RenderTexture*, RenderTexture*) {}, false, false});
    m_Blit.ClearLog();
    ImageFiltersRun(GetDefaultPassContext(), &source, &destination, list);
    char expected[160];
    const void* color = destination.GetColorSurface();
    const void* depth = destination.GetDepthSurface();
    snprintf(expected, sizeof(expected), "DiscardContents(%p)\nIgnoreNextUnresolveOnSurface(%p)\nDiscardContents(%p)\n", color, depth, depth);
    EXPECT_NE(m_Blit.GetLog().find(expected), std::string::npos) << m_Blit.GetLog();
}

// With no effects the picture is copied once: into the camera's pixel rectangle when the camera is the last
// of its stack and the destination is a texture, else over the whole target; an array destination is bound
// whole; the caller's viewport comes back either way.
TEST_F(BlitTest, WithoutEffectsThePictureIsCopiedOnce)
{
    MakeShader(shadertest::MakeForm("Hidden/BlitCopy", {{shadertest::PassSpec()}}));
    const ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0.25f, 0.5f, 0.5f));
    const uint32_t features = GetGraphicsCaps().shaderFeatureBits;
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    CameraStackState stack;
    const ImageFilterList none;
    RenderTexture& source = Target(0, 1);
    const struct
    {
        const char* name;
        bool lastCamera;
        int32_t slices;
        const char* drawViewport;
        int32_t depthSlice;
    } cases[] = {
        {"last camera", true, 1, "SetViewport({16 16 32 32})", 0},
        {"outside a stack", false, 1, "SetViewport({0 0 64 64})", 0},
        {"last camera, array", true, 2, "SetViewport({16 16 32 32})", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderTexture& destination = Target(0, c.slices);
        destination.SetWidth(64);
        destination.SetHeight(64);
        if (c.lastCamera)
        {
            stack.BeginLoneCamera(camera);
            SetCurrentCameraStackState(&stack);
            GetRenderManager().SetCurrentCamera(&camera);
        }
        m_Blit.SetViewport(RectInt{1, 2, 3, 4});
        m_Blit.ClearLog();
        ImageFiltersRun(GetDefaultPassContext(), &source, &destination, none);
        const std::string& log = m_Blit.GetLog();
        EXPECT_EQ(Count(log, "DrawBuffers"), 1u) << log;
        const size_t draw = log.find("DrawBuffers");
        const size_t viewport = log.rfind("SetViewport(", draw);
        EXPECT_TRUE(viewport != std::string::npos && log.compare(viewport, strlen(c.drawViewport), c.drawViewport) == 0) << log;
        EXPECT_EQ(m_Blit.boundSetup.color[0], destination.GetColorSurface()) << log;
        EXPECT_EQ(m_Blit.boundSetup.depthSlice, c.depthSlice);
        const RectInt after = m_Blit.GetViewport();
        EXPECT_TRUE(after.x == 1 && after.y == 2 && after.width == 3 && after.height == 4) << log;
        SetCurrentCameraStackState(nullptr);
        GetRenderManager().SetCurrentCamera(nullptr);
    }
    // Nothing to copy onto itself.
    m_Blit.ClearLog();
    ImageFiltersRun(GetDefaultPassContext(), &source, &source, none);
    EXPECT_EQ(Count(m_Blit.GetLog(), "DrawBuffers"), 0u) << m_Blit.GetLog();
    GetGraphicsCaps().shaderFeatureBits = features;
    ForgetBlitMaterials();
    DestroyGameObjectHierarchy(*go);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
