#include <gtest/gtest.h>
#include <cstring>
#include <functional>

#include "Runtime/Cameras/CubemapFilters.h"
#include "Runtime/Cameras/GUITexture.h"
#include "Runtime/Cameras/ImageFilters.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Testing/DrawingTraceDevice.h"

namespace
{
class HeldMaterialTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
    }

public:
    RenderTexture& Target(int32_t dimension)
    {
        RenderTexture* t = Track(ObjectProduce<RenderTexture>());
        t->Reset();
        RenderTextureDesc d;
        d.width = d.height = 4;
        d.dimension = dimension;
        d.depthFormat = kDepthFormatNone;
        t->SetDesc(d);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return *t;
    }
    static Material* MaterialOf(const char* shaderName) { return shadertest::MaterialOfShader(shaderName); }
    // Made current by the tests that read what a blit applies; it outlives the tear-down.
    DrawingTraceDevice m_Drawing;
};
} // namespace

// The engine keeps these hidden materials from one draw to the next; destroying every object (as a
// teardown does) must not leave a draw using a freed one.
TEST_F(HeldMaterialTest, AHiddenMaterialDestroyedUnderItsCacheIsMadeAgainOnTheNextDraw)
{
    const struct
    {
        const char* shader;
        std::function<bool(HeldMaterialTest&)> draw;
    } cases[] = {
        {"Hidden/CubeBlend", [](HeldMaterialTest& t) { return CubemapBlend(nullptr, nullptr, t.Target(4), 0.5f); }},
        {"Hidden/BlitCopy",
            [](HeldMaterialTest& t) {
                GraphicsBlit(GetDefaultPassContext(), &t.Target(2), &t.Target(2), 0, Vector2f(1, 1), Vector2f(0, 0), false);
                return true;
            }},
        {"Hidden/Internal-GUITexture",
            [](HeldMaterialTest& t) {
                DrawGUITextureFullRect(Rectf(0, 0, 4, 4), &t.Target(2), ColorRGBA32(255, 255, 255, 255), nullptr, 0);
                return true;
            }},
    };
    // A device with a dynamic vertex buffer: a blit without room for its quad applies no pass at all.
    DrawingTraceDevice& device = m_Drawing;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shader);
        MakeShader(shadertest::MakeForm(c.shader, {{shadertest::PassSpec()}}));
        ASSERT_TRUE(c.draw(*this));
        Material* first = MaterialOf(c.shader);
        ASSERT_NE(first, nullptr);
        const int32_t firstID = first->GetInstanceID();
        DestroyObjectAndFree(first);

        device.ClearLog();
        ASSERT_TRUE(c.draw(*this));
        EXPECT_NE(device.GetLog().find("SetShaders"), std::string::npos) << device.GetLog();
        Material* again = MaterialOf(c.shader);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->GetInstanceID(), firstID);
        Track(again);
    }
}

// The materials engine code falls back on are handed out again after they are destroyed, as new ones.
TEST_F(HeldMaterialTest, ABuiltinMaterialDestroyedUnderItsAccessorIsMadeAgain)
{
    MakeShader(shadertest::MakeForm("Standard", {{shadertest::PassSpec()}}));
    GetEngineCallbacks().afterEngineInitGraphics.Invoke();
    for (Material* (*get)() : {&GetDefaultRendererMaterial, &GetStandardMaterial, &GetStencilWriteMaterial})
    {
        Material* first = get();
        ASSERT_NE(first, nullptr);
        const int32_t firstID = first->GetInstanceID();
        DestroyObjectAndFree(first);
        Material* again = get();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->GetInstanceID(), firstID);
        EXPECT_EQ(PPtrGetObject(again->GetInstanceID()), again);
        EXPECT_EQ(get(), again);
        Track(again);
    }
    ForgetBuiltinMaterials();
}

namespace
{
// Programs whose code reads "inputs=N" report N as the channels they read.
GpuProgram* InputsFactory(int32_t type, const ProgramSource& source, CreateGpuProgramOutput& output)
{
    const std::string text(reinterpret_cast<const char*>(source.data), source.size);
    const size_t at = text.find("inputs=");
    if (at != std::string::npos)
        output.vertexInputMask = std::atoi(text.c_str() + at + 7);
    return shadertest::TestFactory(type, source, output);
}


// Records the channels of each layout it is asked to declare.
class LayoutRecordingDevice : public TraceGfxDevice
{
public:
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        uint32_t mask = 0;
        for (int32_t c = 0; c < 8; ++c)
            if (layout.channels[c].dimension != 0)
                mask |= 1u << c;
        asked.push_back(mask);
        return TraceGfxDevice::GetVertexDeclaration(layout);
    }
    std::vector<uint32_t> asked;
};
} // namespace

// A GUI texture pass binds the channels it reads, not every channel the GUI vertex carries.
TEST_F(HeldMaterialTest, AGUITexturePassDrawsWithTheDeclarationOfItsOwnChannels)
{
    SetGpuProgramFactory(kGpuProgramFamilyGL, &InputsFactory);
    LayoutRecordingDevice device;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetGfxDevice(&device);
    for (const char* code : {"inputs=1", "inputs=13"})
    {
        SCOPED_TRACE(code);
        shadertest::PassSpec pass;
        pass.codes = {code};
        Shader* shader = MakeShader(shadertest::MakeForm("GUIChannels", {{pass}}));
        Material* material = Track(MaterialCreate(shader, 61));
        // Declarations kept from earlier draws would hide the request.
        AdvanceVertexDeclarationGeneration();
        device.asked.clear();
        DrawGUITextureFullRect(Rectf(0, 0, 4, 4), &Target(2), ColorRGBA32(255, 255, 255, 255), material, 0);
        EXPECT_EQ(device.asked, std::vector<uint32_t>{static_cast<uint32_t>(std::atoi(code + 7))});
    }
    SetGfxDevice(&m_Device);
}
